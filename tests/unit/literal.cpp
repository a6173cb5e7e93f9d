// literal.cpp - the interpreter's shared literal table.
#include "ruxInt.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Literals : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        tablePtr = &reinterpret_cast<Interp *>(interp)->literalTable;
        if (tablePtr->buckets == nullptr) {
            RuxInitLiteralTable(tablePtr);
        }
        base = tablePtr->numEntries;
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    Rux_Obj *Create(const char *text, Namespace *nsPtr, int *newPtr,
                    LiteralEntry **entryPtr = nullptr) {
        return RuxCreateLiteral(interp, const_cast<char *>(text), static_cast<int>(strlen(text)),
                                static_cast<unsigned>(-1), newPtr, nsPtr, 0, entryPtr);
    }

    Rux_Interp *interp = nullptr;
    LiteralTable *tablePtr = nullptr;
    int base = 0;
    // Only its address matters: literals compare namespaces by pointer.
    Namespace *fakeNs = reinterpret_cast<Namespace *>(&base);
};

TEST_F(Literals, TheSameTextIsSharedAndCounted) {
    int isNew;
    LiteralEntry *entryPtr;
    Rux_Obj *first = Create("puts", nullptr, &isNew, &entryPtr);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(entryPtr->refCount, 1);
    EXPECT_EQ(first->refCount, 1);
    Rux_Obj *second = Create("puts", nullptr, &isNew);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(entryPtr->refCount, 2);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, first), entryPtr);
}

TEST_F(Literals, CommandNamesAreKeptPerNamespace) {
    int isNew;
    Rux_Obj *plain = Create("set", nullptr, &isNew);
    Rux_Obj *command = Create("set", fakeNs, &isNew);
    EXPECT_EQ(isNew, 1);
    EXPECT_NE(plain, command);
    EXPECT_EQ(Create("set", fakeNs, &isNew), command);
    EXPECT_EQ(tablePtr->numEntries, base + 2);
}

TEST_F(Literals, LookingUpOnlyCreatesNothing) {
    EXPECT_EQ(Create("absent", nullptr, nullptr), nullptr);
    EXPECT_EQ(tablePtr->numEntries, base);
    RuxInvalidateCmdLiteral(interp, "absent", fakeNs);
    EXPECT_EQ(tablePtr->numEntries, base);
}

TEST_F(Literals, HeapTextIsAdoptedOrFreed) {
    int isNew;
    char *text = Rux_Alloc(6);
    memcpy(text, "adopt", 6);
    Rux_Obj *objPtr = RuxCreateLiteral(interp, text, 5, static_cast<unsigned>(-1), &isNew,
                                       nullptr, LITERAL_ON_HEAP, nullptr);
    EXPECT_EQ(objPtr->bytes, text);
    char *again = Rux_Alloc(6);
    memcpy(again, "adopt", 6);
    // The duplicate text is freed (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(RuxCreateLiteral(interp, again, 5, static_cast<unsigned>(-1), &isNew, nullptr,
                               LITERAL_ON_HEAP, nullptr),
              objPtr);
}

TEST_F(Literals, TheTwelfthEntryGrowsTheTableFourfold) {
    ASSERT_EQ(base, 0);
    int isNew;
    std::vector<Rux_Obj *> values;
    for (int i = 0; i < 11; i++) {
        values.push_back(Create(("w" + std::to_string(i)).c_str(), nullptr, &isNew));
    }
    EXPECT_EQ(tablePtr->numBuckets, 4);
    values.push_back(Create("w11", nullptr, &isNew));
    EXPECT_EQ(tablePtr->numBuckets, 16);
    EXPECT_EQ(tablePtr->rebuildSize, 48);
    EXPECT_EQ(tablePtr->mask, 15);
    // Every entry is still found after the move.
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(Create(("w" + std::to_string(i)).c_str(), nullptr, &isNew), values[i]);
        EXPECT_EQ(isNew, 0);
    }
}

TEST_F(Literals, ReleasingTheLastUseRemovesTheEntry) {
    int isNew;
    Rux_Obj *objPtr = Create("gone", nullptr, &isNew);
    Rux_IncrRefCount(objPtr); // the use
    Rux_IncrRefCount(objPtr); // the test's own hold
    RuxReleaseLiteral(interp, objPtr);
    EXPECT_EQ(tablePtr->numEntries, base);
    EXPECT_EQ(objPtr->refCount, 1);
    Rux_Obj *fresh = Create("gone", nullptr, &isNew);
    EXPECT_EQ(isNew, 1);
    EXPECT_NE(fresh, objPtr);
    Rux_DecrRefCount(objPtr);

    // A value the table does not hold only loses the caller's reference.
    Rux_Obj *privateValue = Rux_NewStringObj("gone", -1);
    Rux_IncrRefCount(privateValue);
    Rux_IncrRefCount(privateValue);
    RuxReleaseLiteral(interp, privateValue);
    EXPECT_EQ(privateValue->refCount, 1);
    Rux_DecrRefCount(privateValue);
    EXPECT_EQ(tablePtr->numEntries, base + 1);
}

TEST_F(Literals, InvalidatingACommandLiteralDropsItsCachedCommand) {
    int isNew;
    Rux_Obj *objPtr = Create("cmd", fakeNs, &isNew);
    objPtr->typePtr = &ruxCmdNameType;
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    RuxInvalidateCmdLiteral(interp, "cmd", nullptr);
    EXPECT_EQ(objPtr->typePtr, &ruxCmdNameType);
    RuxInvalidateCmdLiteral(interp, "cmd", fakeNs);
    EXPECT_EQ(objPtr->typePtr, nullptr);
}

} // namespace
