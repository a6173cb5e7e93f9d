// alloc.cpp - the bucket allocator: size classes, in-place resizing, the
// batches that move between a thread's cache and the shared cache, value
// cells, thread exit and the statistics text.
//
// Counts that depend on a cache's history are checked in a fresh thread, so
// that earlier tests cannot shift them.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "unixInt.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A death test run in "threadsafe" style starts the program afresh, which
// gives it an allocator with no history.
class FreshProcessDeath {
public:
    // Saves the current style before replacing it, so an object of this type has to be declared
    // ahead of the death statement it is meant to affect and live in the same scope.
    FreshProcessDeath() : saved_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // Puts the saved style back on leaving the scope, also when a failed assertion returns from
    // the test early, so later death tests keep the style they were started with.
    ~FreshProcessDeath() { GTEST_FLAG_SET(death_test_style, saved_); }

private:
    std::string saved_;
};

// One size class as the report prints it: seven numbers, read in the order of these fields. The
// counts are signed because totalAssigned drops below zero in a thread that frees more than it
// allocated; three foreign blocks of 200 bytes leave it at -600.
struct ClassInfo {
    unsigned long blockSize;
    long numFree, numRemoves, numInserts, totalAssigned, numLocks, numWaits;
};

// One cache of the report. The position in classes is the class number, 0 to 9; class 10, used for
// requests above 16368 bytes, has no entry, so at(10) throws.
struct CacheInfo {
    std::string name;
    std::vector<ClassInfo> classes;
};

// Splits list text whose elements are plain words or braced groups.
std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        // Strips just the outer pair of braces and keeps inner ones, so an element can be passed
        // to this function again to split the next level. Depth tracks nesting, and spaces inside
        // a group do not end it.
        if (text[i] == '{') {
            int depth = 1;
            size_t start = ++i;
            while (i < text.size() && depth > 0) {
                depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
                i++;
            }
            // Here i is one past the closing brace, hence the extra -1. For "{ab} c" start is 1
            // and i ends at 4, which gives the two characters "ab".
            words.emplace_back(text.substr(start, i - start - 1));
        } else {
            size_t start = i;
            while (i < text.size() && text[i] != ' ') {
                i++;
            }
            words.emplace_back(text.substr(start, i - start));
        }
    }
    return words;
}

// Parses the statistics text in two levels: each top element is a cache, whose first word is its
// name and whose remaining words are its classes. The result is a snapshot; building the text can
// itself take blocks from the allocator, so tests compare just the classes the text does not
// disturb.
std::vector<CacheInfo> MemoryInfo() {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_GetMemoryInfo(&ds);
    std::vector<CacheInfo> caches;
    for (const std::string &element : SplitList(Rux_DStringValue(&ds))) {
        std::vector<std::string> parts = SplitList(element);
        CacheInfo info;
        info.name = parts.at(0);
        for (size_t i = 1; i < parts.size(); i++) {
            ClassInfo c{};
            // All seven conversions must succeed, so a change in the text's layout fails here
            // rather than as odd counts later. EXPECT is used because the ASSERT forms return
            // without a value, which this function cannot do.
            EXPECT_EQ(sscanf(parts[i].c_str(), "%lu %ld %ld %ld %ld %ld %ld", &c.blockSize,
                             &c.numFree, &c.numRemoves, &c.numInserts, &c.totalAssigned,
                             &c.numLocks, &c.numWaits),
                      7)
                << parts[i];
            info.classes.push_back(c);
        }
        caches.push_back(info);
    }
    // The words were copied into strings, so the text can be freed before the result is returned.
    Rux_DStringFree(&ds);
    return caches;
}

// Builds the name the report gives the calling thread's cache. It has to match that format
// exactly, as FindCache compares whole strings.
std::string ThisThreadName() {
    char buf[64];
    snprintf(buf, sizeof(buf), "thread%p", static_cast<void *>(Rux_GetCurrentThread()));
    return buf;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// Null means that no cache of that name is listed, which is what the thread-exit tests look for.
const CacheInfo *FindCache(const std::vector<CacheInfo> &caches, const std::string &name) {
    for (const CacheInfo &c : caches) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// Takes a new report for each call and returns a copy, so two results can be compared as before
// and after. If the calling thread has no cache, the test is marked failed and zeros come back
// instead of a null dereference.
ClassInfo OwnClass(int bucket) {
    std::vector<CacheInfo> caches = MemoryInfo();
    const CacheInfo *own = FindCache(caches, ThisThreadName());
    EXPECT_NE(own, nullptr);
    return own != nullptr ? own->classes.at(bucket) : ClassInfo{};
}

// Relies on the shared cache being the last one listed, a rule that
// MemoryInfoListsOwnCacheFirstAndSharedLast checks.
ClassInfo SharedClass(int bucket) { return MemoryInfo().back().classes.at(bucket); }

// Tests that read block headers, size classes or cache counts have nothing
// to read where blocks and cells come straight from the system allocator.
#ifdef RUX_SANITIZE
#define SKIP_WITHOUT_CACHES() GTEST_SKIP() << "the sanitizer build has no block headers or caches"
#else
// Expands to a harmless statement so that the semicolon after the macro fits both variants. The
// skipping variant returns from the function it stands in, so it belongs directly in the test
// body, not in a lambda or helper.
#define SKIP_WITHOUT_CACHES() (void)0
#endif

// Joins before returning, so a body may capture locals by reference and the thread's key
// destructors have finished by then. A failed ASSERT inside the body leaves just the body; the
// code after this call still runs.
template <typename F> void InFreshThread(F body) {
    std::thread t(body);
    t.join();
}

// Reads the 16-byte header in front of the block: bytes 0 and 3 hold the marker 0xEF, byte 1 the
// class, and the last eight bytes the requested size. The cast to unsigned keeps the class from
// turning negative.
int BlockClass(const char *ptr) { return static_cast<unsigned char>(ptr[-16 + 1]); }

// The size is the one asked for, not the block's capacity. It is copied out with memcpy because
// the bytes are reached through a char pointer.
uint64_t BlockRequest(const char *ptr) {
    uint64_t reqSize;
    memcpy(&reqSize, ptr - 8, sizeof(reqSize));
    return reqSize;
}

// Writes a pattern that depends on position and seed, so shifted or foreign contents show up. With
// seed 1 the bytes run 1, 8, 15 and so on. It repeats after 256 bytes, and seeds equal modulo 256
// give the same pattern.
void Fill(char *ptr, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++) {
        ptr[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    }
}

// Counterpart of Fill and needs the same seed; n may be shorter than what was filled, as after a
// shrinking resize. The expected byte is cast to char so that both sides have the same sign. A
// length of 0 holds trivially.
bool Holds(const char *ptr, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++) {
        if (ptr[i] != static_cast<char>((i * 7 + seed) & 0xFF)) {
            return false;
        }
    }
    return true;
}

struct SizeCase {
    unsigned request;
    int bucket;
};
// Pairs on both sides of class limits. Class i has blocks of 32 << i bytes, 16 of them header, so
// it serves requests up to (32 << i) - 16: 48 + 16 = 64 still fits class 1, while 49 needs class
// 2. From 16369 on the class is 10.
const SizeCase kSizes[] = {
    {0, 0},    {16, 0},   {17, 1},    {48, 1},     {49, 2},     {100, 2},
    {112, 2},  {113, 3},  {1008, 5},  {1009, 6},   {8176, 8},   {8177, 9},
    {16368, 9}, {16369, 10}, {100000, 10},
};

TEST(Alloc, RequestPicksSmallestClassThatHoldsItWithHeader) {
    SKIP_WITHOUT_CACHES();
    for (const SizeCase &c : kSizes) {
        char *p = Rux_Alloc(c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(BlockClass(p), c.bucket) << c.request;
        EXPECT_EQ(static_cast<unsigned char>(p[-16]), 0xEF);
        EXPECT_EQ(static_cast<unsigned char>(p[-16 + 3]), 0xEF);
        EXPECT_EQ(BlockRequest(p), c.request);
        // Callers may store types of any ordinary alignment, so the address after the header must
        // itself be a multiple of 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.request;
        // Writes the full requested length, so a block smaller than promised would damage its
        // neighbours.
        Fill(p, c.request, c.request);
        EXPECT_TRUE(Holds(p, c.request, c.request));
        Rux_Free(p);
    }
}

TEST(Alloc, ZeroSizeIsAClassZeroBlock) {
    SKIP_WITHOUT_CACHES();
    char *p = Rux_Alloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(BlockClass(p), 0);
    // Resizing to zero does not free: the same block comes back and still has to be freed.
    char *q = Rux_Realloc(p, 0);
    EXPECT_EQ(q, p);
    Rux_Free(q);
    // A null block makes the resize a plain allocation; 30 + 16 = 46 bytes need class 1.
    char *r = Rux_Realloc(nullptr, 30);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(BlockClass(r), 1);
    Rux_Free(r);
    Rux_Free(nullptr);
}

TEST(Alloc, ReallocStaysInClassAndMovesWhenLeavingIt) {
    SKIP_WITHOUT_CACHES();
    char *p = Rux_Alloc(100);
    Fill(p, 100, 1);
    // 110 + 16 = 126 still fits the 128-byte block, so the address stays and just the recorded
    // request changes.
    char *same = Rux_Realloc(p, 110);
    EXPECT_EQ(same, p);
    EXPECT_EQ(BlockRequest(same), 110u);
    EXPECT_TRUE(Holds(same, 100, 1));

    // 40 + 16 fits class 1, so the block moves down rather than pin 128 bytes.
    char *smaller = Rux_Realloc(same, 40);
    EXPECT_NE(smaller, same);
    EXPECT_EQ(BlockClass(smaller), 1);
    EXPECT_TRUE(Holds(smaller, 40, 1));
    Rux_Free(smaller);

    char *q = Rux_Alloc(100);
    Fill(q, 100, 2);
    // 20000 is past the largest cached class, so the contents must be copied from a bucket block
    // to one of class 10.
    char *big = Rux_Realloc(q, 20000);
    EXPECT_NE(big, q);
    EXPECT_EQ(BlockClass(big), 10);
    EXPECT_TRUE(Holds(big, 100, 2));
    Rux_Free(big);
}

// One resize: stays tells whether the address must be unchanged, and bucket is the class expected
// afterwards.
struct ResizeCase {
    unsigned from, to;
    bool stays;
    int bucket;
};
// The block stays exactly when old and new size pick the same class. From 100 to 49 needs 65
// bytes, still class 2; from 100 to 48 needs 64, which class 1 holds, so the block moves. Likewise
// 16368 to 8177 needs 8193 bytes, one more than class 8 has.
const ResizeCase kResizes[] = {
    {100, 49, true, 2},   {100, 48, false, 1}, {100, 112, true, 2}, {100, 113, false, 3},
    {0, 16, true, 0},     {10, 17, false, 1},  {16368, 8177, true, 9},
    {16368, 16369, false, 10}, {8000, 0, false, 0},
};

TEST(Alloc, ResizeStaysExactlyWhileTheClassIsTheSmallestThatFits) {
    SKIP_WITHOUT_CACHES();
    for (const ResizeCase &c : kResizes) {
        char *p = Rux_Alloc(c.from);
        Fill(p, c.from, c.to);
        char *q = Rux_Realloc(p, c.to);
        EXPECT_EQ(q == p, c.stays) << c.from << " -> " << c.to;
        EXPECT_EQ(BlockClass(q), c.bucket) << c.from << " -> " << c.to;
        // Only the shorter of the two lengths is promised to survive a resize, so no more than
        // that is compared.
        EXPECT_TRUE(Holds(q, std::min(c.from, c.to), c.to)) << c.from << " -> " << c.to;
        Rux_Free(q);
    }
}

TEST(Alloc, SystemBlockResizesInPlaceClassOrMovesToBucket) {
    SKIP_WITHOUT_CACHES();
    char *p = Rux_Alloc(20000);
    ASSERT_EQ(BlockClass(p), 10);
    Fill(p, 20000, 3);
    // Between two sizes of class 10 the address may change or not, so the test checks class,
    // request and contents but not the pointer.
    char *grown = Rux_Realloc(p, 40000);
    EXPECT_EQ(BlockClass(grown), 10);
    EXPECT_EQ(BlockRequest(grown), 40000u);
    EXPECT_TRUE(Holds(grown, 20000, 3));
    // 16369 is the smallest request of class 10, so this shrink must not yet move into a bucket.
    char *shrunk = Rux_Realloc(grown, 16369);
    EXPECT_EQ(BlockClass(shrunk), 10);
    EXPECT_TRUE(Holds(shrunk, 16369, 3));
    // 1000 + 16 = 1016 bytes fit the 1024-byte class 5, so the block leaves class 10 and the first
    // 1000 bytes have to come along.
    char *small = Rux_Realloc(shrunk, 1000);
    EXPECT_EQ(BlockClass(small), 5);
    EXPECT_TRUE(Holds(small, 1000, 3));
    Rux_Free(small);
}

TEST(Alloc, SizesPastThe32BitLimitFailWithoutWrapping) {
    // Adding the 16-byte header to UINT_MAX - 15 gives exactly 2^32, which is 0 in 32 bits, and
    // UINT_MAX gives 15. A wrapped sum would look like a tiny request and succeed.
    for (unsigned request : {UINT_MAX, UINT_MAX - 15}) {
        EXPECT_EQ(Rux_AttemptAlloc(request), nullptr) << request;
        EXPECT_EQ(Rux_AttemptDbCkalloc(request, "x.c", 1), nullptr) << request;
        // One start size lies in a bucket and the other in class 10, so both resize paths meet the
        // oversized request.
        for (unsigned start : {100u, 20000u}) {
            char *p = Rux_Alloc(start);
            Fill(p, start, 4);
            EXPECT_EQ(Rux_AttemptRealloc(p, request), nullptr);
            EXPECT_EQ(Rux_AttemptDbCkrealloc(p, request, "x.c", 1), nullptr);
#ifndef RUX_SANITIZE
            // A failed resize must leave the old block alone, its recorded request included, since
            // the caller still owns it and frees it below.
            EXPECT_EQ(BlockRequest(p), start);
#endif
            EXPECT_TRUE(Holds(p, start, 4));
            Rux_Free(p);
        }
    }
}

TEST(AllocDeathTest, PlainCallsPanicWhenNoMemoryCanBeHad) {
    // Each statement runs in a child process, so the panic and the blocks allocated there do not
    // touch this one. The Db variants add the caller's file and line to the message.
    EXPECT_DEATH(Rux_Alloc(UINT_MAX), "unable to alloc 4294967295 bytes\n");
    EXPECT_DEATH(Rux_Realloc(Rux_Alloc(10), UINT_MAX), "unable to realloc 4294967295 bytes\n");
    EXPECT_DEATH(Rux_DbCkalloc(UINT_MAX, "load.c", 42),
                 "unable to alloc 4294967295 bytes, load\\.c line 42\n");
    EXPECT_DEATH(Rux_DbCkrealloc(Rux_Alloc(20000), UINT_MAX - 15, "io.c", 7),
                 "unable to realloc 4294967280 bytes, io\\.c line 7\n");
}

TEST(AllocDeathTest, BrokenHeaderPanicsWithItsBytes) {
    SKIP_WITHOUT_CACHES();
    char *p = Rux_Alloc(10);
    char expected[128];
    // The message shows the header's address and then the two marker bytes in hex without padding,
    // which is why a zeroed second marker reads "ef 0" further down.
    snprintf(expected, sizeof(expected), "alloc: invalid block: %p: 12 ef",
             static_cast<void *>(p - 16));
    // The header is damaged in this process, outside the death statement, so it has to be repaired
    // before the block is really freed at the end.
    p[-16] = 0x12;
    EXPECT_DEATH(Rux_Free(p), expected);
    EXPECT_DEATH(Rux_Realloc(p, 20), expected);
    p[-16] = static_cast<char>(0xEF);
    p[-16 + 3] = 0;
    snprintf(expected, sizeof(expected), "alloc: invalid block: %p: ef 0",
             static_cast<void *>(p - 16));
    EXPECT_DEATH(Rux_Free(p), expected);
    p[-16 + 3] = static_cast<char>(0xEF);
    // The markers are whole again here, so the class number alone must be rejected: 10 is the
    // highest one.
    p[-16 + 1] = 11;
    EXPECT_DEATH(Rux_Free(p), "alloc: invalid block: ");
    // Restores the true class, as 10 + 16 = 26 bytes fit the 32-byte class 0; with another number
    // the block would be filed under the wrong size.
    p[-16 + 1] = 0;
    Rux_Free(p);
}

TEST(AllocDeathTest, FreeingABlockTwicePanics) {
    SKIP_WITHOUT_CACHES();
    // A free block is chained through its header, which breaks the magic.
    char *p = Rux_Alloc(200);
    // This free counts in the test's own process. The second one happens in the child, so the list
    // here is not corrupted.
    Rux_Free(p);
    EXPECT_DEATH(Rux_Free(p), "alloc: invalid block: ");
}

TEST(Alloc, MemoryInfoListsOwnCacheFirstAndSharedLast) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        char *p = Rux_Alloc(100);
        std::vector<CacheInfo> caches = MemoryInfo();
        ASSERT_GE(caches.size(), 2u);
        EXPECT_EQ(caches.front().name, ThisThreadName());
        EXPECT_EQ(caches.back().name, "shared");
        for (const CacheInfo &cache : caches) {
            // Ten classes, from 32 to 16384 bytes. Class 10 is not cached and is not listed.
            ASSERT_EQ(cache.classes.size(), 10u) << cache.name;
            for (int i = 0; i < 10; i++) {
                EXPECT_EQ(cache.classes[i].blockSize, 32ul << i);
                EXPECT_EQ(cache.classes[i].numWaits, 0);
            }
        }
        const ClassInfo &c2 = caches.front().classes[2];
        EXPECT_EQ(c2.numRemoves, 1);
        EXPECT_EQ(c2.numInserts, 0);
        // Counts the bytes requested, 100, and not the 128 of the block.
        EXPECT_EQ(c2.totalAssigned, 100);
        Rux_Free(p);
        EXPECT_EQ(OwnClass(2).totalAssigned, 0);
    });
}

// Once a thread's cache and classes are set up, an allocation and its free
// take the inline path; its counts must stay what the memory report shows.
// Only the classes below the memory report's own buffer are read.
TEST(Alloc, WarmAllocationAndFreeKeepTheClassCountsExact) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        for (const SizeCase &c : kSizes) {
            if (c.bucket > 3) {
                continue;
            }
            // Sets up the cache and the class beforehand, so the pair measured below starts from a
            // class that already has a free block.
            Rux_Free(Rux_Alloc(c.request));
            const ClassInfo before = OwnClass(c.bucket);
            char *p = Rux_Alloc(c.request);
            const ClassInfo taken = OwnClass(c.bucket);
            EXPECT_EQ(taken.numRemoves, before.numRemoves + 1) << c.request;
            // Exactly one block leaves the free count, so no refill may happen in between; a
            // refill would raise the count instead.
            EXPECT_EQ(taken.numFree, before.numFree - 1) << c.request;
            EXPECT_EQ(taken.totalAssigned, before.totalAssigned + c.request) << c.request;
            Rux_Free(p);
            const ClassInfo after = OwnClass(c.bucket);
            EXPECT_EQ(after.numInserts, taken.numInserts + 1) << c.request;
            EXPECT_EQ(after.numFree, before.numFree) << c.request;
            EXPECT_EQ(after.totalAssigned, before.totalAssigned) << c.request;
        }
    });
}

TEST(Alloc, OverfullClassMovesABatchToTheSharedCache) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        std::vector<char *> held;
        // One more than the limit of 512. Even if no block were left free, 512 of these could fill
        // the list and one would remain for the free that overflows it.
        for (int i = 0; i < 513; i++) {
            held.push_back(Rux_Alloc(16));
        }
        long numFree = OwnClass(0).numFree;
        ASSERT_LE(numFree, 511);
        // Brings the list to exactly its limit, which must not yet trigger a move; the assertion
        // below confirms the count kept here by hand.
        while (numFree < 512) {
            Rux_Free(held.back());
            held.pop_back();
            numFree++;
        }
        ClassInfo before = OwnClass(0);
        ASSERT_EQ(before.numFree, 512);
        long sharedBefore = SharedClass(0).numFree;

        Rux_Free(held.back());
        held.pop_back();
        ClassInfo after = OwnClass(0);
        // The block freed makes 513, and a batch of 256 goes to the shared cache: 513 - 256 = 257.
        // The move costs a single lock.
        EXPECT_EQ(after.numFree, 257);
        EXPECT_EQ(after.numLocks, before.numLocks + 1);
        EXPECT_EQ(SharedClass(0).numFree, sharedBefore + 256);
        for (char *p : held) {
            Rux_Free(p);
        }
    });
}

TEST(Alloc, EmptyClassRefillsFromTheSharedCache) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        // Park a batch of class-1 blocks in the shared cache first.
        InFreshThread([] {
            std::vector<char *> held;
            for (int i = 0; i < 300; i++) {
                held.push_back(Rux_Alloc(40));
            }
            for (char *p : held) {
                Rux_Free(p);
            }
        });
        // The inner thread has been joined, so its exit has already handed over its 300 or more
        // free blocks.
        long shared = SharedClass(1).numFree;
        ASSERT_GE(shared, 300);
        char *p = Rux_Alloc(40);
        ClassInfo own = OwnClass(1);
        // Together with the single lock this shows that the whole batch came in one trip, not
        // block by block.
        EXPECT_EQ(own.numFree, 127) << "a batch of 128, one handed out";
        EXPECT_EQ(own.numLocks, 1);
        EXPECT_EQ(SharedClass(1).numFree, shared - 128);
        Rux_Free(p);
    });
}

TEST(Alloc, BlocksFreedByAnotherThreadJoinItsCache) {
    SKIP_WITHOUT_CACHES();
    std::vector<char *> blocks;
    // The thread exits while its three blocks are still in use; they have to stay valid for the
    // next thread.
    InFreshThread([&] {
        for (int i = 0; i < 3; i++) {
            blocks.push_back(Rux_Alloc(200));
        }
    });
    InFreshThread([&] {
        for (char *p : blocks) {
            Rux_Free(p);
        }
        ClassInfo c3 = OwnClass(3);
        EXPECT_EQ(c3.numFree, 3);
        EXPECT_EQ(c3.numInserts, 3);
        EXPECT_EQ(c3.numRemoves, 0);
        // The bytes are credited to the thread that allocated and deducted in the one that frees,
        // so this cache goes down to 3 * -200. Class 3 is right because 200 + 16 = 216 fits 256
        // bytes.
        EXPECT_EQ(c3.totalAssigned, -600);
    });
}

TEST(Alloc, ThreadExitGivesItsFreeBlocksAndCellsToTheSharedCache) {
    SKIP_WITHOUT_CACHES();
    std::string name;
    long ownFree = 0, sharedFree = 0;
    int ownCells = 0, sharedCells = 0;
    InFreshThread([&] {
        std::vector<char *> held;
        for (int i = 0; i < 5; i++) {
            held.push_back(Rux_Alloc(40));
        }
        for (char *p : held) {
            Rux_Free(p);
        }
        Rux_Obj *cell = RuxThreadAllocObj();
        RuxThreadFreeObj(cell);
        // Name and counts are taken last, after the frees, so they describe what the thread leaves
        // behind at its exit.
        name = ThisThreadName();
        std::vector<CacheInfo> caches = MemoryInfo();
        ownFree = caches.front().classes[1].numFree;
        sharedFree = caches.back().classes[1].numFree;
        RuxGetAllocObjCounts(&ownCells, &sharedCells);
    });
    // Without something to give back, the sums below would hold even if nothing were handed over.
    ASSERT_GT(ownFree, 0);
    ASSERT_GT(ownCells, 0);
    std::vector<CacheInfo> caches = MemoryInfo();
    EXPECT_EQ(FindCache(caches, name), nullptr);
    EXPECT_EQ(caches.back().classes[1].numFree, sharedFree + ownFree);
    int mine, shared;
    RuxGetAllocObjCounts(&mine, &shared);
    EXPECT_EQ(shared, sharedCells + ownCells);
}

TEST(Alloc, CellsBeyond1200MoveABatchOf800) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        std::vector<Rux_Obj *> held;
        for (int i = 0; i < 2000; i++) {
            Rux_Obj *cell = RuxThreadAllocObj();
            ASSERT_NE(cell, nullptr);
            // Numbers each cell through its count field. Had a cell been handed out twice, the
            // later number would have replaced the earlier one and the check below would find it.
            cell->refCount = i;
            held.push_back(cell);
        }
        for (size_t i = 0; i < held.size(); i++) {
            ASSERT_EQ(held[i]->refCount, static_cast<int>(i));
        }
        int mine, shared;
        RuxGetAllocObjCounts(&mine, &shared);
        ASSERT_LT(mine, 800);
        // Frees at most 1200 of the 2000 cells, so enough remain for the one that goes over the
        // limit.
        while (mine < 1200) {
            RuxThreadFreeObj(held.back());
            held.pop_back();
            mine++;
        }
        int check;
        RuxGetAllocObjCounts(&check, &shared);
        ASSERT_EQ(check, 1200);
        RuxThreadFreeObj(held.back());
        held.pop_back();
        int after, sharedAfter;
        RuxGetAllocObjCounts(&after, &sharedAfter);
        // The 1201st free cell sends 800 to the shared cache and leaves 401.
        EXPECT_EQ(after, 401);
        EXPECT_EQ(sharedAfter, shared + 800);
        for (Rux_Obj *cell : held) {
            RuxThreadFreeObj(cell);
        }
    });
}

TEST(Alloc, EmptyCellListTakesUpTo800FromTheSharedCache) {
    SKIP_WITHOUT_CACHES();
    InFreshThread([] {
        int mine, shared;
        RuxGetAllocObjCounts(&mine, &shared);
        ASSERT_EQ(mine, 0);
        Rux_Obj *cell = RuxThreadAllocObj();
        int after, sharedAfter;
        RuxGetAllocObjCounts(&after, &sharedAfter);
        // With cells in the shared cache, up to 800 of them are taken: a stock of 300 leaves 299
        // here after one is handed out and none there. With an empty shared cache, 800 new cells
        // are made, leaving 799, and the shared count does not change.
        int taken = shared > 0 ? std::min(shared, 800) : 800;
        EXPECT_EQ(after, taken - 1);
        EXPECT_EQ(sharedAfter, shared - (shared > 0 ? taken : 0));
        RuxThreadFreeObj(cell);
    });
}

TEST(AllocDeathTest, FreshProcessCutsALargerFreeBlockBeforeTakingMemory) {
    SKIP_WITHOUT_CACHES();
    FreshProcessDeath fresh;
    // The child reports through its exit status, as failed checks inside it are not counted here.
    // 16000 + 16 bytes make one 16384-byte block of class 9. Cut into 32-byte blocks it gives 512,
    // so after one is handed out 511 are free, class 9 is empty and no lock was taken.
    EXPECT_EXIT(
        {
            // The statistics text needs blocks of its own; let it take them
            // before the class-9 block exists.
            MemoryInfo();
            Rux_Free(Rux_Alloc(16000));
            bool ok = OwnClass(9).numFree == 1;
            char *p = Rux_Alloc(0);
            ClassInfo c0 = OwnClass(0);
            ok = ok && OwnClass(9).numFree == 0 && c0.numFree == 511 && c0.numLocks == 0;
            Rux_Free(p);
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A batch for the shared cache and a dying thread's gift take the blocks of
// a fresh chunk still unused along with those freed, and each comes back
// once, whole.
TEST(AllocDeathTest, UnusedBlocksJoinBatchesAndComeBackOnce) {
    SKIP_WITHOUT_CACHES();
    FreshProcessDeath fresh;
    // Two chunks of 512 blocks are in play. The other thread keeps 3 and leaves 509 to the shared
    // cache. Freeing those 3 here takes 511 to 512, then 513 minus a batch of 256 to 257, then
    // 258. Taking 258 + 509 + 256 = 1023 blocks plus the first one accounts for all 1024.
    EXPECT_EXIT(
        {
            char *first = Rux_Alloc(16);
            std::vector<char *> foreign;
            InFreshThread([&] {
                for (int i = 0; i < 3; i++) {
                    foreign.push_back(Rux_Alloc(16));
                }
            });
            bool ok = OwnClass(0).numFree == 511 && SharedClass(0).numFree == 509;
            for (char *p : foreign) {
                Rux_Free(p);
            }
            ok = ok && OwnClass(0).numFree == 258 && SharedClass(0).numFree == 509 + 256;
            std::vector<char *> held;
            for (int i = 0; i < 258 + 509 + 256; i++) {
                held.push_back(Rux_Alloc(16));
                // Fills the whole block with a number of its own turn; the last byte is read back
                // before each free, so overlapping blocks would show as well as repeated
                // addresses.
                memset(held.back(), i & 0xFF, 16);
            }
            std::vector<char *> sorted = held;
            sorted.push_back(first);
            std::sort(sorted.begin(), sorted.end());
            ok = ok && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
            for (size_t i = 0; i < held.size(); i++) {
                ok = ok && static_cast<unsigned char>(held[i][15]) == (i & 0xFF);
                Rux_Free(held[i]);
            }
            Rux_Free(first);
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AllocDeathTest, AllocationAfterFinalisationStartsOver) {
    SKIP_WITHOUT_CACHES();
    FreshProcessDeath fresh;
    // numRemoves must be 1, not 2, which shows that the cache after finalisation is a new one.
    // Finalising twice in a row must do no harm, and a thread started afterwards must still be
    // able to allocate.
    EXPECT_EXIT(
        {
            Rux_Free(Rux_Alloc(100));
            RuxFinalizeThreadAlloc();
            char *p = Rux_Alloc(100);
            Fill(p, 100, 5);
            bool ok = Holds(p, 100, 5);
            std::vector<CacheInfo> caches = MemoryInfo();
            ok = ok && caches.front().name == ThisThreadName() &&
                 caches.front().classes[2].numRemoves == 1 && caches.back().name == "shared";
            Rux_Free(p);
            RuxFinalizeThreadAlloc();
            RuxFinalizeThreadAlloc();
            InFreshThread([&] { Rux_Free(Rux_Alloc(5000)); });
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Threads allocating, handing blocks to each other and freeing them keep
// every block's contents intact while batches move through the shared cache.
TEST(Alloc, ThreadsSharingBlocksKeepTheirContents) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 4000;
    // Carries what Holds needs to check a block in another thread. Whoever receives the record
    // takes over the block and has to free it.
    struct Handoff {
        char *ptr;
        unsigned size;
        unsigned seed;
    };
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed; the joins make the results visible to the next stage.
    std::vector<std::vector<Handoff>> passed(kThreads);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &passed, &failures] {
            // A fixed seed per thread repeats the same sequence of sizes and choices on each run,
            // though the interleaving of the threads still varies.
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            std::vector<Handoff> live;
            std::vector<Rux_Obj *> cells;
            for (int round = 0; round < kRounds; round++) {
                // A quarter of the sizes range up to 19999 and so reach class 10 too; the others
                // stay below 600, where blocks are cached.
                unsigned size = rng() % 4 == 0 ? rng() % 20000 : rng() % 600;
                unsigned seed = rng();
                char *p = Rux_Alloc(size);
                Fill(p, size, seed);
                live.push_back({p, size, seed});
                cells.push_back(RuxThreadAllocObj());
                if (live.size() > 700 || rng() % 3 == 0) {
                    size_t victim = rng() % live.size();
                    Handoff h = live[victim];
                    // Fills the gap with the last record, so removal needs no shifting; the order
                    // of live blocks does not matter.
                    live[victim] = live.back();
                    live.pop_back();
                    if (rng() % 2 == 0) {
                        unsigned newSize = rng() % 3000;
                        h.ptr = Rux_Realloc(h.ptr, newSize);
                        if (!Holds(h.ptr, std::min(h.size, newSize), h.seed)) {
                            failures[t]++;
                        }
                        h.size = newSize;
                        // Writes the pattern again over the full new length, because bytes gained
                        // by growing are not covered by the old one and the next check reads them
                        // all.
                        Fill(h.ptr, h.size, h.seed);
                        live.push_back(h);
                    } else {
                        if (!Holds(h.ptr, h.size, h.seed)) {
                            failures[t]++;
                        }
                        Rux_Free(h.ptr);
                    }
                }
                if (cells.size() > 1500 || rng() % 2 == 0) {
                    RuxThreadFreeObj(cells.back());
                    cells.pop_back();
                }
            }
            // Up to 1500 cells can be left here, so freeing them may push the list over 1200 and
            // send a batch to the shared cache.
            for (Rux_Obj *cell : cells) {
                RuxThreadFreeObj(cell);
            }
            // Copies the records only; the blocks stay allocated and outlive this thread.
            passed[t] = live;
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    // The survivors are freed by other threads than the ones that took them.
    threads.clear();
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &passed, &failures] {
            // Each thread takes its neighbour's list, thread 5 that of thread 0, so each list is
            // freed exactly once and not under the index that made it.
            for (const Handoff &h : passed[(t + 1) % kThreads]) {
                if (!Holds(h.ptr, h.size, h.seed)) {
                    failures[t]++;
                }
                Rux_Free(h.ptr);
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

// ------------------------------------------------------------ thread exit

// What a thread leaves for a key destructor that runs after the allocator's
// own has given the thread's cache back.
struct LateWork {
    Rux_Interp *interp;     // made and used in the thread, used again late
    Rux_Obj *list;          // a typed value made in the thread, freed late
    Rux_Obj *survivor;      // made in the thread, freed after the join
    // The flags start out false, so the test fails if the destructor never runs or stops early.
    bool cacheWasGone = false;
    bool blocksIntact = false;
    bool valuesIntact = false;
    std::string lateResult;
    bool recreatedCache = false;
    bool noTableAfterFinalize = false;
    bool pendingAnew = false;
    // Counts the rounds spent waiting, so that a cache that never goes away cannot keep the
    // destructor registering itself until the system's limit on rounds.
    int waits = 0;
};

// Global because the destructor receives only the value, yet needs the key to register itself for
// another round.
pthread_key_t lateKey;

// Key destructors run in rounds; one that comes before the allocator's in a
// round waits for the next, by which the cache is gone.
void RunAfterTheCacheIsGone(void *arg) {
    auto *work = static_cast<LateWork *>(arg);
    // The system clears a key's value before calling its destructor, so setting it again asks for
    // one more round. After two waits the work goes on regardless, and cacheWasGone then records
    // the failure.
    if (ruxThreadCache != nullptr && work->waits++ < 2) {
        pthread_setspecific(lateKey, work);
        return;
    }
    work->cacheWasGone = ruxThreadCache == nullptr;

    struct BlockCase {
        unsigned size, grown;
    };
    // The pairs cover staying in class 0 and in class 2, moving to a larger bucket, moving from a
    // bucket to class 10, and coming back from class 10 to a bucket.
    const BlockCase kBlocks[] = {{0, 10}, {100, 110}, {100, 3000}, {5000, 20000}, {20000, 40}};
    bool intact = true;
    for (const BlockCase &c : kBlocks) {
        char *p = Rux_Alloc(c.size);
        Fill(p, c.size, c.size);
        p = Rux_Realloc(p, c.grown);
        intact = intact && Holds(p, std::min(c.size, c.grown), c.size);
        Rux_Free(p);
    }
    work->blocksIntact = intact;
    work->recreatedCache = ruxThreadCache != nullptr;

    // Reads the list before its reference is dropped; the value was made from the cache that is
    // now gone.
    work->valuesIntact = Rux_GetString(work->list) == std::string_view("a {b c} 7");
    Rux_DecrRefCount(work->list);
    Rux_Obj *nested = Rux_NewListObj(0, nullptr);
    // Wraps the list 300 times, so that dropping the outermost reference has to release a long
    // chain of typed values.
    for (int i = 0; i < 300; i++) {
        Rux_Obj *inner = Rux_NewListObj(1, &nested);
        nested = inner;
    }
    Rux_IncrRefCount(nested);
    Rux_DecrRefCount(nested);

    // The interpreter's callback records come from the cache it was made
    // with, which is gone: they must come from the thread's new one.
    int code = Rux_EvalEx(work->interp,
                          "proc fib n {if {$n < 2} {return $n}; "
                          "expr {[fib [expr {$n-1}]] + [fib [expr {$n-2}]]}}; fib 15",
                          -1, 0);
    // Joins return code and result into one string; fib 15 gives 610, so success reads "0 610".
    work->lateResult = std::to_string(code) + " " + Rux_GetString(Rux_GetObjResult(work->interp));
    Rux_DeleteInterp(work->interp);

    // After the thread's data is given back, freeing a value must not reach
    // the freed blocks: a plain value needs no thread data, a typed one gets
    // its free list's block anew.
    Rux_FinalizeThread();
    Rux_Obj *plain = Rux_NewStringObj("after", -1);
    Rux_IncrRefCount(plain);
    Rux_DecrRefCount(plain);
    work->noTableAfterFinalize = RuxThreadStorageSlotCount() == 0;
    // A list of a list: a list of plain values alone would go without it.
    Rux_Obj *element = Rux_NewStringObj("e", -1);
    Rux_Obj *inner = Rux_NewListObj(1, &element);
    Rux_Obj *typed = Rux_NewListObj(1, &inner);
    Rux_IncrRefCount(typed);
    Rux_DecrRefCount(typed);
    work->pendingAnew = RuxThreadStorageSlotCount() > 0;
    // The typed value's release has just set up thread data again, after the thread was finalised,
    // so it is given back here.
    RuxFinalizeThreadData();
}

TEST(Alloc, ExitHandlersAfterTheCacheIsGoneStillAllocateAndFree) {
    // The allocator's key must exist before the late one is made.
    int mine, shared;
    Rux_Free(Rux_Alloc(1));
    RuxGetAllocObjCounts(&mine, &shared);
    // Made after the allocator's key, and deleted only once the thread has been joined, since its
    // destructor has to run at that thread's exit.
    ASSERT_EQ(pthread_key_create(&lateKey, RunAfterTheCacheIsGone), 0);

    LateWork work;
    std::string name;
    InFreshThread([&] {
        RuxGetAllocObjCounts(&mine, &shared); // a cache in every build
        name = ThisThreadName();
        work.interp = Rux_CreateInterp();
        Rux_EvalEx(work.interp, "set x [list a {b c}]; lappend x 7; set y [join [lrepeat 40 ab] {}]", -1,
                   0);
        // The variable's own value, not a copy; the extra reference keeps it alive until the
        // destructor drops it.
        work.list = Rux_GetVar2Ex(work.interp, "x", nullptr, 0);
        Rux_IncrRefCount(work.list);
        // A duplicate is independent of the interpreter's variable, so this thread can still read
        // and free it after the interpreter has been deleted.
        work.survivor = Rux_DuplicateObj(Rux_GetVar2Ex(work.interp, "y", nullptr, 0));
        Rux_IncrRefCount(work.survivor);
        int loc[2] = {2, 5};
        RuxContinuationsEnter(work.list, 2, loc);
        // A destructor runs only for a value that is not null, so this registers the late work.
        // The record lives in the test's frame, which outlasts the thread because of the join.
        pthread_setspecific(lateKey, &work);
    });
    pthread_key_delete(lateKey);

    EXPECT_TRUE(work.cacheWasGone);
    EXPECT_TRUE(work.blocksIntact);
    EXPECT_TRUE(work.valuesIntact);
    EXPECT_EQ(work.lateResult, "0 610");
    EXPECT_TRUE(work.noTableAfterFinalize);
    EXPECT_TRUE(work.pendingAnew);
    std::string repeated;
    for (int i = 0; i < 40; i++) {
        repeated += "ab";
    }
    // Read and freed by the main thread: 80 characters made by a thread whose caches, first and
    // second, are both gone.
    EXPECT_EQ(Rux_GetString(work.survivor), repeated);
    Rux_DecrRefCount(work.survivor);
#ifndef RUX_SANITIZE
    // The cache made for the late allocations went back at exit as well.
    EXPECT_TRUE(work.recreatedCache);
    EXPECT_EQ(FindCache(MemoryInfo(), name), nullptr);
#endif
}

} // namespace
