// execenv.cpp - the evaluation stack: last-in-first-out blocks in growing
// segments, with one spare segment kept after the current one.
#include "ruxInt.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr int kWord = static_cast<int>(sizeof(Rux_Obj *));

class ExecStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        saved = iPtr->execEnv;
        iPtr->execEnv = RuxCreateExecEnv(interp, 40);
    }
    void TearDown() override {
        RuxDeleteExecEnv(iPtr->execEnv);
        iPtr->execEnv = saved;
        Rux_DeleteInterp(interp);
    }

    ExecStack *Current() { return iPtr->execEnv->currentSegment; }
    int FreeWords() { return static_cast<int>(Current()->end - Current()->top); }
    // Words the next block's marker and alignment gap take.
    int Overhead() {
        auto marker = reinterpret_cast<uintptr_t>(Current()->top + 1);
        return static_cast<int>((16 - marker % 16) / kWord);
    }
    struct Span {
        Rux_Obj **words, **end;
    };
    static bool Within(Span span, void *p) {
        auto *w = static_cast<Rux_Obj **>(p);
        return w >= span.words && w <= span.end;
    }
    static int Segments(ExecStack *esPtr) {
        while (esPtr->prev != nullptr) {
            esPtr = esPtr->prev;
        }
        int n = 0;
        for (; esPtr != nullptr; esPtr = esPtr->next) {
            n++;
        }
        return n;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    ExecEnv *saved = nullptr;
};

TEST_F(ExecStackTest, BlocksAreAlignedAndFreedInReverseOrder) {
    void *blocks[5];
    for (int i = 0; i < 5; i++) {
        blocks[i] = RuxStackAlloc(interp, 1 + 3 * i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u);
        memset(blocks[i], 0xA5, static_cast<size_t>(1 + 3 * i));
    }
    for (int i = 4; i >= 0; i--) {
        RuxStackFree(interp, blocks[i]);
    }
    EXPECT_EQ(Current()->marker, nullptr);
    EXPECT_EQ(Current()->top, Current()->words - 1);
}

TEST_F(ExecStackTest, AnExactFitStillOpensANewSegment) {
    ExecStack *first = Current();
    // The bounds are kept aside: a segment left empty is freed when the
    // stack moves on to a new one.
    const Span firstSpan{first->words, first->end};
    int fits = FreeWords() - Overhead() - 1;
    void *a = RuxStackAlloc(interp, fits * kWord);
    EXPECT_EQ(Current(), first);
    EXPECT_TRUE(Within(firstSpan, a));
    RuxStackFree(interp, a);

    int exact = FreeWords() - Overhead();
    void *b = RuxStackAlloc(interp, exact * kWord);
    EXPECT_NE(Current(), first);
    EXPECT_FALSE(Within(firstSpan, b));
    RuxStackFree(interp, b);
}

TEST_F(ExecStackTest, CrossingBackKeepsOneSpareAndReusesIt) {
    void *low = RuxStackAlloc(interp, 8);
    ExecStack *first = Current();
    void *high = RuxStackAlloc(interp, 40 * kWord);
    ExecStack *second = Current();
    ASSERT_NE(first, second);
    EXPECT_EQ(second->prev, first);
    EXPECT_GE(second->end - second->words + 1, 80);

    RuxStackFree(interp, high);
    EXPECT_EQ(Current(), first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(Segments(first), 2);

    // The spare is big enough and is taken again as it is.
    void *again = RuxStackAlloc(interp, 40 * kWord);
    EXPECT_EQ(Current(), second);
    RuxStackFree(interp, again);

    // Too small a spare makes way for one at least twice its size.
    int spareWords = static_cast<int>(second->end - second->words) + 1;
    void *big = RuxStackAlloc(interp, (spareWords + 10) * kWord);
    ExecStack *third = Current();
    EXPECT_EQ(first->next, third);
    EXPECT_GE(third->end - third->words + 1, 2 * spareWords);
    EXPECT_EQ(Segments(first), 2);
    RuxStackFree(interp, big);
    RuxStackFree(interp, low);
    EXPECT_EQ(Segments(Current()), 1);
}

TEST_F(ExecStackTest, ReallocAcrossASegmentMovesTheContents) {
    auto *block = static_cast<unsigned char *>(RuxStackAlloc(interp, 16));
    for (int i = 0; i < 16; i++) {
        block[i] = static_cast<unsigned char>(i);
    }
    ExecStack *first = Current();
    auto *moved = static_cast<unsigned char *>(RuxStackRealloc(interp, block, 100 * kWord));
    EXPECT_NE(moved, block);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(moved[i], i);
    }
    // The old segment held nothing else and is gone.
    EXPECT_NE(Current(), first);
    EXPECT_EQ(Current()->prev, nullptr);
    RuxStackFree(interp, moved);

    // Growing within the segment keeps the block where it is.
    void *small = RuxStackAlloc(interp, 8);
    EXPECT_EQ(RuxStackRealloc(interp, small, 8), small);
    RuxStackFree(interp, nullptr);
    EXPECT_EQ(Current()->marker, nullptr);
}

TEST_F(ExecStackTest, WithoutAnEnvironmentTheHeapServes) {
    void *p = RuxStackAlloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    memset(p, 'x', 100);
    p = RuxStackRealloc(nullptr, p, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<char *>(p)[99], 'x');
    memset(p, 0, 1000);
    RuxStackFree(nullptr, p);

    ExecEnv *env = iPtr->execEnv;
    iPtr->execEnv = nullptr;
    void *q = RuxStackAlloc(interp, 64);
    EXPECT_NE(q, nullptr);
    RuxStackFree(interp, q);
    iPtr->execEnv = env;
    // The interpreter's own stack was not touched by the heap path.
    EXPECT_EQ(Current()->marker, nullptr);
}

TEST_F(ExecStackTest, TheConstantsAreTheIntegersZeroAndOne) {
    ExecEnv *env = iPtr->execEnv;
    EXPECT_EQ(env->constantZero->typePtr, &ruxIntType);
    EXPECT_EQ(env->constantZero->internalRep.longValue, 0);
    EXPECT_EQ(env->constantOne->internalRep.longValue, 1);
    EXPECT_EQ(env->interp, interp);
    EXPECT_EQ(env->pendingCallbacks, nullptr);
}

using ExecStackDeathTest = ExecStackTest;

TEST_F(ExecStackDeathTest, FreeingOutOfOrderPanicsWithBothAddresses) {
    void *a = RuxStackAlloc(interp, 8);
    void *b = RuxStackAlloc(interp, 8);
    char expected[128];
    snprintf(expected, sizeof expected, "incorrect freePtr \\(%p != %p\\)", a, b);
    EXPECT_DEATH(RuxStackFree(interp, a), expected);
    RuxStackFree(interp, b);
    RuxStackFree(interp, a);
    EXPECT_DEATH(RuxStackFree(interp, nullptr), "Call out of sequence");
}

TEST_F(ExecStackDeathTest, ReallocOfAnOlderBlockPanics) {
    void *a = RuxStackAlloc(interp, 8);
    void *b = RuxStackAlloc(interp, 8);
    EXPECT_DEATH(RuxStackRealloc(interp, a, 8), "RuxStackRealloc: incorrect ptr");
    RuxStackFree(interp, b);
    RuxStackFree(interp, a);
}

TEST_F(ExecStackDeathTest, DeletingWithAQueuedCallbackPanics) {
    NRCallback callback{};
    ExecEnv *env = RuxCreateExecEnv(interp, 10);
    env->pendingCallbacks = &callback;
    EXPECT_DEATH(RuxDeleteExecEnv(env), "Deleting execEnv with pending REOV callbacks!");
    env->pendingCallbacks = nullptr;
    RuxDeleteExecEnv(env);
}

} // namespace
