// preserve.cpp - deferred freeing with Rux_Preserve/Rux_Release and handles.
#include "ruxInt.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Free procedures record which blocks they were asked to free.
std::vector<void *> freed;

// Only notes the address, so tests can hand over the addresses of locals and statics that no
// allocator made.
void RecordFree(void *block) { freed.push_back(block); }

// Counts matches instead of looking for one, so that a block freed twice shows up as 2 and not as
// a plain success.
int Count(void *block) {
    int n = 0;
    for (void *p : freed) {
        n += p == block;
    }
    return n;
}

class Preserve : public ::testing::Test {
  protected:
    // The vector outlives each test, and a local of a later test may have the address of an
    // earlier one, so old entries would be counted for the wrong block.
    void SetUp() override { freed.clear(); }
};

std::string Address(void *p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

TEST_F(Preserve, LastReleaseOfADoomedBlockFreesItOnce) {
    int block;
    Rux_Preserve(&block);
    Rux_Preserve(&block);
    // Two references are held here, so the block is only marked. The releases take the count from
    // 2 to 1 and then to 0, and only the second runs RecordFree.
    Rux_EventuallyFree(&block, RecordFree);
    EXPECT_EQ(Count(&block), 0);
    Rux_Release(&block);
    EXPECT_EQ(Count(&block), 0);
    Rux_Release(&block);
    EXPECT_EQ(Count(&block), 1);
}

TEST_F(Preserve, ReleaseWithoutEventuallyFreeFreesNothing) {
    int block;
    Rux_Preserve(&block);
    Rux_Release(&block);
    EXPECT_TRUE(freed.empty());
    // The row is gone: the block is live again and can be freed at once.
    Rux_EventuallyFree(&block, RecordFree);
    EXPECT_EQ(Count(&block), 1);
}

TEST_F(Preserve, EventuallyFreeOfAnUnpreservedBlockFreesAtOnce) {
    int block;
    Rux_EventuallyFree(&block, RecordFree);
    EXPECT_EQ(Count(&block), 1);
    // RUX_DYNAMIC goes to Rux_Free; the leak checker of the sanitizer build
    // catches a block left behind.
    Rux_EventuallyFree(Rux_Alloc(64), RUX_DYNAMIC);
    // Unlike the 64-byte block above, this one takes the deferred path: it is preserved when it is
    // marked, so the release hands it to Rux_Free.
    char *dynamic = Rux_Alloc(32);
    Rux_Preserve(dynamic);
    Rux_EventuallyFree(dynamic, RUX_DYNAMIC);
    Rux_Release(dynamic);
}

TEST_F(Preserve, StaticFreeProcFreesNothing) {
    static int block;
    Rux_EventuallyFree(&block, RUX_STATIC);
    // The first call met an unpreserved block. This second round takes the deferred path, so both
    // ways of freeing are shown to leave a RUX_STATIC block alone.
    Rux_Preserve(&block);
    Rux_EventuallyFree(&block, RUX_STATIC);
    Rux_Release(&block);
    EXPECT_TRUE(freed.empty());
}

TEST_F(Preserve, PreserveOfADoomedBlockDelaysTheFree) {
    int block;
    Rux_Preserve(&block);
    Rux_EventuallyFree(&block, RecordFree);
    // A marked block can still gain references: the count runs 1, 2, 1, 0, and the free waits for
    // the last step.
    Rux_Preserve(&block);
    Rux_Release(&block);
    EXPECT_EQ(Count(&block), 0);
    Rux_Release(&block);
    EXPECT_EQ(Count(&block), 1);
}

TEST_F(Preserve, RowsStayFoundWhenOthersAreReleasedInAnyOrder) {
    int blocks[5];
    for (int &b : blocks) {
        Rux_Preserve(&b);
        Rux_EventuallyFree(&b, RecordFree);
    }
    // Releasing the first row moves the last one into its place.
    for (int i : {0, 4, 2, 1, 3}) {
        // With that move the rows go from 0 1 2 3 4 to 4 1 2 3, then 3 1 2, then 3 1, then 3.
        // Block 4 is thus looked up after it has moved, and so is block 3.
        Rux_Release(&blocks[i]);
        EXPECT_EQ(Count(&blocks[i]), 1) << i;
    }
    EXPECT_EQ(freed.size(), 5u);
}

// A free procedure that uses the table itself: it would deadlock if the
// table's mutex were still held while it runs.
int helperBlock;
// The first preserve and release pair records nothing, since helperBlock is not marked yet. The
// second pair records it, so each run adds one entry for helperBlock and one for the block passed
// in.
void FreeUsingTheTable(void *block) {
    Rux_Preserve(&helperBlock);
    Rux_Release(&helperBlock);
    Rux_Preserve(&helperBlock);
    Rux_EventuallyFree(&helperBlock, RecordFree);
    Rux_Release(&helperBlock);
    RecordFree(block);
}

TEST_F(Preserve, FreeProcedureMayUseTheTable) {
    int block;
    Rux_Preserve(&block);
    Rux_EventuallyFree(&block, FreeUsingTheTable);
    Rux_Release(&block);
    EXPECT_EQ(Count(&block), 1);
    EXPECT_EQ(Count(&helperBlock), 1);

    int other;
    // With no reference held, the procedure runs from inside Rux_EventuallyFree and not from
    // Rux_Release. The record is not cleared in between, so helperBlock now counts 2.
    Rux_EventuallyFree(&other, FreeUsingTheTable);
    EXPECT_EQ(Count(&other), 1);
    EXPECT_EQ(Count(&helperBlock), 2);
}

TEST_F(Preserve, FinalizeDropsRowsWithoutFreeing) {
    int block;
    Rux_Preserve(&block);
    Rux_EventuallyFree(&block, RecordFree);
    // One reference is still held here. Its row goes away with the table, so no release may follow
    // for it.
    RuxFinalizePreserve();
    EXPECT_TRUE(freed.empty());
    // The table starts over empty.
    Rux_EventuallyFree(&block, RecordFree);
    EXPECT_EQ(Count(&block), 1);
    Rux_Preserve(&block);
    Rux_Release(&block);
}

TEST(PreserveDeathTest, SecondEventuallyFreeWhilePreservedPanics) {
    static int block;
    // The statement runs in a child process, so the row it leaves behind never reaches the table
    // of this process. The anchors make the pattern cover the whole panic text.
    EXPECT_DEATH(
        {
            Rux_Preserve(&block);
            Rux_EventuallyFree(&block, RecordFree);
            Rux_EventuallyFree(&block, RecordFree);
        },
        "^Rux_EventuallyFree called twice for " + Address(&block) + "\n$");
}

TEST(PreserveDeathTest, UnmatchedReleasePanics) {
    static int never, twice;
    EXPECT_DEATH(Rux_Release(&never),
                 "^Rux_Release couldn't find reference for " + Address(&never) + "\n$");
    // Here the first release is matched and removes the row, so the second finds as little as the
    // release of a block that was never preserved.
    EXPECT_DEATH(
        {
            Rux_Preserve(&twice);
            Rux_Release(&twice);
            Rux_Release(&twice);
        },
        "^Rux_Release couldn't find reference for " + Address(&twice) + "\n$");
}

// ------------------------------------------------------------------ handles

TEST(Handle, OwnerFreeWithoutHoldersFreesAtOnce) {
    int record;
    RuxHandle handle = RuxHandleCreate(&record);
    EXPECT_EQ(handle->ptr, &record);
    EXPECT_EQ(handle->refCount, 0);
    RuxHandleFree(handle); // the sanitizer build reports a leak or a double free
}

TEST(Handle, HolderOutlivesTheRecordAndFreesTheHandle) {
    int record;
    RuxHandle handle = RuxHandleCreate(&record);
    EXPECT_EQ(RuxHandlePreserve(handle), handle);
    RuxHandlePreserve(handle);
    RuxHandleFree(handle);
    // The two holders keep the handle's memory alive, and the null pointer is how they learn that
    // the record is gone.
    EXPECT_EQ(handle->ptr, nullptr);
    RuxHandleRelease(handle);
    EXPECT_EQ(handle->refCount, 1);
    EXPECT_EQ(handle->ptr, nullptr);
    // This drops the count from 1 to 0 after the owner has let go, which frees the handle. Nothing
    // may read it from here on.
    RuxHandleRelease(handle);
}

TEST(Handle, ReleaseWhileTheRecordLivesKeepsTheHandle) {
    int record;
    RuxHandle handle = RuxHandleCreate(&record);
    RuxHandlePreserve(handle);
    RuxHandleRelease(handle);
    EXPECT_EQ(handle->ptr, &record);
    // A count of 0 alone does not free the handle: the owner has not given it up yet, so
    // RuxHandleFree is still needed.
    EXPECT_EQ(handle->refCount, 0);
    RuxHandleFree(handle);
}

} // namespace
