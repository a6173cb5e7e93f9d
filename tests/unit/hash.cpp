// hash.cpp - hash tables: growth, bucket placement, key kinds, walks, deletion and statistics.
#include "base/baseInt.h"
#include "ruxInt.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

namespace {

// Rux_HashStats hands back an allocated string that the caller must release with Rux_Free. Copying
// it into a std::string first lets the tests compare it freely with nothing left to release.
std::string Stats(Rux_HashTable *tablePtr) {
    char *text = Rux_HashStats(tablePtr);
    std::string result(text);
    Rux_Free(text);
    return result;
}

// Builds the statistics text expected for a table. counts[i] is the number of buckets holding
// exactly i entries, and overflow covers the buckets with ten or more. The average is passed as
// text because its rounding to one decimal is part of what is compared. The last line has no
// newline.
std::string StatsText(int entries, int buckets, const std::vector<int> &counts, int overflow,
                      const char *average) {
    std::string s = std::to_string(entries) + " entries in table, " + std::to_string(buckets) +
                    " buckets\n";
    for (int i = 0; i < 10; i++) {
        // Positions past the end of counts read as zero, so {2, 1, 0, 1} describes chains of
        // length 0 to 3 and leaves the lines for 4 to 9 at 0.
        s += "number of buckets with " + std::to_string(i) + " entries: " +
             std::to_string(i < static_cast<int>(counts.size()) ? counts[i] : 0) + "\n";
    }
    s += "number of buckets with 10 or more entries: " + std::to_string(overflow) + "\n";
    s += std::string("average search distance for entry: ") + average;
    return s;
}

// Finds the bucket by searching the chains for the entry's address. It does not use the hash, the
// mask or the shift, so its answer is independent of the index formulas that the tests compare it
// with.
int BucketOf(Rux_HashTable *tablePtr, Rux_HashEntry *entry) {
    for (int i = 0; i < tablePtr->numBuckets; i++) {
        for (Rux_HashEntry *h = tablePtr->buckets[i]; h != nullptr; h = h->nextPtr) {
            if (h == entry) {
                return i;
            }
        }
    }
    // An entry that is linked nowhere gives -1, which no masked index can equal, so a lost entry
    // fails the comparison.
    return -1;
}

// Turns a number into a pointer-sized key or value. No memory stands behind such a pointer, so it
// may be compared and stored but not dereferenced.
void *Word(uintptr_t w) {
    return reinterpret_cast<void *>(w);
}

// The table fields expected once a given number of entries exists. In the rows used here
// rebuildSize is three times buckets, mask is buckets - 1, and downShift drops by 2 with each
// fourfold growth.
struct Geometry {
    int entries, buckets, rebuildSize, downShift, mask;
};

TEST(HashTable, GrowsFourfoldAtThreeEntriesPerBucket) {
    // The rows sit on both sides of the limits. With 11 entries the table still has 4 buckets; the
    // 12th reaches rebuildSize 12 and gives 16. Likewise 47 entries keep 16 buckets and the 48th
    // gives 64, and the 192nd gives 256.
    const Geometry kSteps[] = {
        {11, 4, 12, 28, 3},   {12, 16, 48, 26, 15},   {47, 16, 48, 26, 15},
        {48, 64, 192, 24, 63}, {192, 256, 768, 22, 255},
    };
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int created = 0;
    for (const Geometry &step : kSteps) {
        // The count carries over from one step to the next, so the rows must be in ascending order
        // of entries.
        while (created < step.entries) {
            int isNew = 0;
            std::string key = "key" + std::to_string(created);
            Rux_HashEntry *h = Rux_CreateHashEntry(&table, key.c_str(), &isNew);
            ASSERT_EQ(isNew, 1);
            // Values start at 1, so that even the first key has a non-null value and a value lost
            // in a rebuild would show.
            Rux_SetHashValue(h, Word(static_cast<uintptr_t>(created) + 1));
            created++;
        }
        SCOPED_TRACE(step.entries);
        EXPECT_EQ(table.numEntries, step.entries);
        EXPECT_EQ(table.numBuckets, step.buckets);
        EXPECT_EQ(table.rebuildSize, step.rebuildSize);
        EXPECT_EQ(table.downShift, step.downShift);
        EXPECT_EQ(table.mask, step.mask);
        // Only the four-bucket table uses the array inside the struct itself. After any growth the
        // buckets pointer must lead elsewhere.
        EXPECT_EQ(table.buckets == table.staticBuckets, step.buckets == 4);
    }
    // By now the table has been rebuilt three times, 4 to 16 to 64 to 256 buckets. Each key must
    // still be reachable under the new mask with its own value and text.
    for (int i = 0; i < created; i++) {
        std::string key = "key" + std::to_string(i);
        Rux_HashEntry *h = Rux_FindHashEntry(&table, key.c_str());
        ASSERT_NE(h, nullptr) << key;
        EXPECT_EQ(Rux_GetHashValue(h), Word(static_cast<uintptr_t>(i) + 1));
        EXPECT_STREQ(static_cast<char *>(Rux_GetHashKey(&table, h)), key.c_str());
    }
    Rux_DeleteHashTable(&table);
}

TEST(HashTable, CreateReturnsExistingEntry) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    // Neither result of a create call is -1, so the checks below prove that the flag was written.
    int isNew = -1;
    Rux_HashEntry *first = Rux_CreateHashEntry(&table, "alpha", &isNew);
    EXPECT_EQ(isNew, 1);
    // A new entry starts with a null value until the caller sets one.
    EXPECT_EQ(Rux_GetHashValue(first), nullptr);
    EXPECT_EQ(first->tablePtr, &table);
    Rux_HashEntry *again = Rux_CreateHashEntry(&table, "alpha", &isNew);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(table.numEntries, 1);
    // Neither a shorter nor a longer text may match: the comparison has to cover the whole key,
    // including where it ends.
    EXPECT_EQ(Rux_FindHashEntry(&table, "alph"), nullptr);
    EXPECT_EQ(Rux_FindHashEntry(&table, "alphab"), nullptr);
    Rux_DeleteHashTable(&table);
}

// The string hash starts at 0 and for each byte becomes hash * 9 + byte. The test checks both the
// number stored in the entry and the bucket chosen from it.
TEST(HashTable, StringKeysHashByNineAndAdd) {
    struct Case { const char *key; unsigned hash; };
    // "ab" gives 97 * 9 + 98 = 971. The last key shows that bytes count as unsigned: \xff adds 255
    // and not -1, giving 255 * 9 + 1 = 2296.
    const Case kCases[] = {{"", 0}, {"a", 97}, {"ab", 971}, {"\xff\x01", 255 * 9 + 1}};
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    for (const Case &c : kCases) {
        int isNew;
        Rux_HashEntry *h = Rux_CreateHashEntry(&table, c.key, &isNew);
        EXPECT_EQ(isNew, 1) << c.key;
        EXPECT_EQ(h->hash, c.hash) << c.key;
        // The string hash is trusted: its low bits pick the bucket.
        EXPECT_EQ(BucketOf(&table, h), static_cast<int>(c.hash & 3u)) << c.key;
    }
    // The empty string is a key like any other, with hash 0 in bucket 0. It must be found again
    // and not be taken for a missing key.
    Rux_HashEntry *empty = Rux_FindHashEntry(&table, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->key.string, "");
    EXPECT_EQ(Rux_FindHashEntry(&table, "b"), nullptr);
    Rux_DeleteHashTable(&table);
}

TEST(HashTable, OneWordKeysUseRandomizedIndexAndFullWord) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_ONE_WORD_KEYS);
    // Equal low 32 bits: same hash, same chain, still two keys.
    void *k1 = Word(0x100000005u);
    // Differs from k1 only above bit 31, which the stored hash does not keep, so just the
    // comparison of the full word can separate the two.
    void *k2 = Word(0x200000005u);
    int isNew;
    Rux_HashEntry *h1 = Rux_CreateHashEntry(&table, k1, &isNew);
    Rux_SetHashValue(h1, Word(1));
    Rux_HashEntry *h2 = Rux_CreateHashEntry(&table, k2, &isNew);
    EXPECT_EQ(isNew, 1);
    Rux_SetHashValue(h2, Word(2));
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1->hash, 5u);
    EXPECT_EQ(h2->hash, 5u);
    // The index is taken from the product and not from the low bits of the hash. 5 * 1103515245 =
    // 5517576225, shifted right by 28 gives 20, and 20 & 3 is bucket 0, whereas 5 & 3 would be
    // bucket 1.
    int expected = static_cast<int>(((uint64_t{5} * 1103515245u) >> 28) & 3u);
    EXPECT_EQ(BucketOf(&table, h1), expected);
    EXPECT_EQ(BucketOf(&table, h2), expected);
    EXPECT_EQ(Rux_FindHashEntry(&table, k1), h1);
    EXPECT_EQ(Rux_FindHashEntry(&table, k2), h2);
    // This word has the same hash and lands in the same chain as both stored keys, so the miss
    // comes from comparing whole words.
    EXPECT_EQ(Rux_FindHashEntry(&table, Word(5)), nullptr);
    // For one-word keys the key itself comes back, not a pointer to a stored copy.
    EXPECT_EQ(Rux_GetHashKey(&table, h2), k2);
    Rux_DeleteHashTable(&table);
}

// Repeats the index check after growth. The shift falls as the mask widens: 4 buckets use bits 28
// and 29 of the product, 64 buckets use bits 24 to 29.
TEST(HashTable, RandomizedIndexUsesHighBitsAfterRebuild) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_ONE_WORD_KEYS);
    std::vector<Rux_HashEntry *> entries;
    for (uintptr_t i = 1; i <= 100; i++) {
        int isNew;
        // The entry pointers are collected while the table is still growing, so the test also
        // relies on rebuilds relinking entries without moving them. A moved entry would make
        // BucketOf return -1.
        entries.push_back(Rux_CreateHashEntry(&table, Word(i * 0x9e3779b9u), &isNew));
    }
    // 100 entries pass the limits 12 and 48 but not 192, hence 64 buckets. The shift of 24 and the
    // mask of 63 below hold only for that size.
    ASSERT_EQ(table.numBuckets, 64);
    for (Rux_HashEntry *h : entries) {
        // The hash is cut to unsigned before it is widened, so the product starts from a plain
        // 32-bit number.
        uint64_t product = uint64_t{static_cast<unsigned>(h->hash)} * 1103515245u;
        EXPECT_EQ(BucketOf(&table, h), static_cast<int>((product >> 24) & 63u));
    }
    Rux_DeleteHashTable(&table);
}

TEST(HashTable, ArrayKeysWithEqualSumsAreDistinct) {
    Rux_HashTable table;
    // A key type of 3 means that each key is an array of three ints.
    Rux_InitHashTable(&table, 3);
    const int a[3] = {1, 2, 3};
    const int b[3] = {3, 2, 1};
    // The ints are added as unsigned numbers, so -1 + 0 + 1 wraps round to 0.
    const int c[3] = {-1, 0, 1};
    int isNew;
    Rux_HashEntry *ha = Rux_CreateHashEntry(&table, a, &isNew);
    Rux_HashEntry *hb = Rux_CreateHashEntry(&table, b, &isNew);
    EXPECT_EQ(isNew, 1);
    Rux_HashEntry *hc = Rux_CreateHashEntry(&table, c, &isNew);
    EXPECT_NE(ha, hb);
    // The array hash is the plain sum, so 1 + 2 + 3 and 3 + 2 + 1 collide at 6. The entries differ
    // only because the elements are compared one by one in order.
    EXPECT_EQ(ha->hash, 6u);
    EXPECT_EQ(hb->hash, 6u);
    EXPECT_EQ(hc->hash, 0u);
    // An equal array at another address must find the entry, which shows that contents and not
    // pointers are compared.
    const int copy[3] = {1, 2, 3};
    EXPECT_EQ(Rux_FindHashEntry(&table, copy), ha);
    EXPECT_EQ(Rux_FindHashEntry(&table, b), hb);
    // For array keys the returned key points to the stored ints. Their order, 3 first and 1 last,
    // shows that this is b and not a.
    const int *stored = static_cast<const int *>(Rux_GetHashKey(&table, hb));
    EXPECT_EQ(stored[0], 3);
    EXPECT_EQ(stored[2], 1);
    EXPECT_EQ(table.numEntries, 3);
    Rux_DeleteHashTable(&table);
}

// Uses a key of eight ints and changes only the last one. The sum goes from 36 to 37 and the
// lookup must miss; with the old number back, the same entry must be found.
TEST(HashTable, LongArrayKeysAreStoredWhole) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, 8);
    int key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int isNew;
    Rux_HashEntry *h = Rux_CreateHashEntry(&table, key, &isNew);
    key[7] = 9;
    EXPECT_EQ(Rux_FindHashEntry(&table, key), nullptr);
    key[7] = 8;
    EXPECT_EQ(Rux_FindHashEntry(&table, key), h);
    Rux_DeleteHashTable(&table);
}

TEST(HashTable, StatsOfNewTable) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    // The text is written out in full here instead of coming from StatsText, so the exact wording
    // is checked without the helper. The average must be 0.0 although there are no entries to
    // divide by.
    EXPECT_EQ(Stats(&table),
              "0 entries in table, 4 buckets\n"
              "number of buckets with 0 entries: 4\n"
              "number of buckets with 1 entries: 0\n"
              "number of buckets with 2 entries: 0\n"
              "number of buckets with 3 entries: 0\n"
              "number of buckets with 4 entries: 0\n"
              "number of buckets with 5 entries: 0\n"
              "number of buckets with 6 entries: 0\n"
              "number of buckets with 7 entries: 0\n"
              "number of buckets with 8 entries: 0\n"
              "number of buckets with 9 entries: 0\n"
              "number of buckets with 10 or more entries: 0\n"
              "average search distance for entry: 0.0");
    Rux_DeleteHashTable(&table);
}

// A chain of n entries has a mean search distance of (n + 1) / 2, and each chain is weighted by
// its share of all entries.
TEST(HashTable, StatsCountChainsAndAverageDistance) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    // 'a', 'e', 'i' all hash to 1 mod 4; 'b' to 2.
    for (const char *key : {"a", "e", "i", "b"}) {
        Rux_CreateHashEntry(&table, key, &isNew);
    }
    // (3+1)*(3/4)/2 + (1+1)*(1/4)/2 = 1.5 + 0.25
    EXPECT_EQ(Stats(&table), StatsText(4, 4, {2, 1, 0, 1}, 0, "1.8"));
    Rux_DeleteHashTable(&table);
}

// Pins the order of a walk: buckets by ascending index, and within a chain the newest entry first,
// because new entries are linked in at the head.
TEST(HashTable, WalkGoesBucketByBucketFromChainHeads) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    for (const char *key : {"b", "a", "e", "c"}) {
        Rux_CreateHashEntry(&table, key, &isNew);
    }
    std::string order;
    Rux_HashSearch search;
    for (Rux_HashEntry *h = Rux_FirstHashEntry(&table, &search); h != nullptr;
         h = Rux_NextHashEntry(&search)) {
        order += h->key.string;
    }
    // 'a' and then 'e' went into bucket 1, so they come out as "ea". 'b' follows from bucket 2 and
    // 'c' from bucket 3, although "b" was created first.
    EXPECT_EQ(order, "eabc");
    Rux_DeleteHashTable(&table);
}

// Deleting the entry just returned is allowed during a walk. For that, the search must hold its
// way onward before it hands an entry out, since the entry's own link is gone after the delete.
TEST(HashTable, DeletingEachEntryDuringWalkEmptiesTable) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    for (int i = 0; i < 200; i++) {
        // The temporary string dies at the end of this statement, so the table needs its own copy
        // of the key.
        Rux_CreateHashEntry(&table, ("k" + std::to_string(i)).c_str(), &isNew);
    }
    int seen = 0;
    Rux_HashSearch search;
    for (Rux_HashEntry *h = Rux_FirstHashEntry(&table, &search); h != nullptr;
         h = Rux_NextHashEntry(&search)) {
        Rux_DeleteHashEntry(h);
        seen++;
    }
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(table.numEntries, 0);
    // An emptied table is still in use, not deleted: walks and lookups work and simply find
    // nothing.
    EXPECT_EQ(Rux_FirstHashEntry(&table, &search), nullptr);
    EXPECT_EQ(Rux_FindHashEntry(&table, "k7"), nullptr);
    Rux_DeleteHashTable(&table);
}

// With head insertion the chain in bucket 1 is i, e, a. Removing e must link i to a; otherwise
// "a", the oldest entry, could no longer be reached.
TEST(HashTable, DeleteEntryUnlinksFromMiddleOfChain) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    Rux_HashEntry *a = Rux_CreateHashEntry(&table, "a", &isNew);
    Rux_HashEntry *e = Rux_CreateHashEntry(&table, "e", &isNew);
    Rux_CreateHashEntry(&table, "i", &isNew);
    Rux_DeleteHashEntry(e);
    EXPECT_EQ(Rux_FindHashEntry(&table, "e"), nullptr);
    EXPECT_EQ(Rux_FindHashEntry(&table, "a"), a);
    EXPECT_NE(Rux_FindHashEntry(&table, "i"), nullptr);
    EXPECT_EQ(table.numEntries, 2);
    Rux_DeleteHashTable(&table);
}

// Deleting an entry finds its chain through the stored hash. If the entry is not in that chain,
// the call must panic and not leave the table half changed.
TEST(HashTableDeathTest, DamagedChainPanics) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    Rux_HashEntry *h = Rux_CreateHashEntry(&table, "a", &isNew);
    h->hash = 98; // now claims bucket 2, but it lives in bucket 1
    // EXPECT_DEATH runs the statement in a child process, so in this process the entry is still
    // linked and the table can be cleaned up afterwards.
    EXPECT_DEATH(Rux_DeleteHashEntry(h), "malformed bucket chain in Rux_DeleteHashEntry");
    // Puts back the true hash of "a", so that the entry and its bucket agree again before the
    // table is deleted.
    h->hash = 97;
    Rux_DeleteHashTable(&table);
}

// Finding or creating in a deleted table panics with a message that names the call. Only a new
// init makes the table usable again.
TEST(HashTableDeathTest, DeletedTableRefusesFindAndCreate) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    int isNew;
    // 30 entries push the table past its first limit of 12, so the deleted table had a bucket
    // array outside the struct.
    for (int i = 0; i < 30; i++) {
        Rux_CreateHashEntry(&table, ("k" + std::to_string(i)).c_str(), &isNew);
    }
    Rux_DeleteHashTable(&table);
    EXPECT_DEATH(Rux_FindHashEntry(&table, "k1"), "called Rux_FindHashEntry on deleted table");
    EXPECT_DEATH(Rux_CreateHashEntry(&table, "k1", &isNew),
                 "called Rux_CreateHashEntry on deleted table");
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    // Nothing of the earlier contents may show through after the new init: "k1" is missing first
    // and then counts as new.
    EXPECT_EQ(Rux_FindHashEntry(&table, "k1"), nullptr);
    Rux_CreateHashEntry(&table, "k1", &isNew);
    EXPECT_EQ(isNew, 1);
    Rux_DeleteHashTable(&table);
}

// After 100 entries the bucket array is a separate one with 64 slots. Deletion must point the
// table back at its built-in four buckets and keep the key type.
TEST(HashTable, DeletedTableHoldsNoFreedMemory) {
    Rux_HashTable table;
    Rux_InitHashTable(&table, RUX_ONE_WORD_KEYS);
    int isNew;
    for (uintptr_t i = 1; i <= 100; i++) {
        Rux_CreateHashEntry(&table, Word(i), &isNew);
    }
    Rux_DeleteHashTable(&table);
    EXPECT_EQ(table.buckets, table.staticBuckets);
    EXPECT_EQ(table.numEntries, 0);
    EXPECT_EQ(table.numBuckets, 4);
    EXPECT_EQ(table.keyType, RUX_ONE_WORD_KEYS);
    Rux_HashSearch search;
    // Walks and statistics still work on a deleted table and see four empty buckets, unlike find
    // and create, which panic.
    EXPECT_EQ(Rux_FirstHashEntry(&table, &search), nullptr);
    EXPECT_EQ(Stats(&table), StatsText(0, 4, {4}, 0, "0.0"));
    Rux_DeleteHashTable(&table); // a second delete has nothing left to free
}

TEST(HashTable, InitLeavesTypePtrAloneWithoutAType) {
    const Rux_HashKeyType *marker = &ruxArrayHashKeyType;
    Rux_HashTable table;
    // typePtr must hold a known value before the init calls; otherwise the test could not tell
    // "left alone" from "never set".
    table.typePtr = marker;
    Rux_InitHashTable(&table, RUX_STRING_KEYS);
    EXPECT_EQ(table.typePtr, marker);
    // The custom init with a null type leaves the field alone as well. Only a real type record, as
    // in the next call, is stored.
    Rux_InitCustomHashTable(&table, RUX_STRING_KEYS, nullptr);
    EXPECT_EQ(table.typePtr, marker);
    Rux_InitCustomHashTable(&table, RUX_CUSTOM_PTR_KEYS, &ruxOneWordHashKeyType);
    EXPECT_EQ(table.typePtr, &ruxOneWordHashKeyType);
    // The custom init sets the same starting geometry as the plain one: 4 buckets, a limit of 12,
    // a shift of 28 and a mask of 3.
    EXPECT_EQ(table.numBuckets, 4);
    EXPECT_EQ(table.rebuildSize, 12);
    EXPECT_EQ(table.downShift, 28);
    EXPECT_EQ(table.mask, 3);
    Rux_DeleteHashTable(&table);
}

TEST(HashTable, KeyTypeRecords) {
    EXPECT_EQ(ruxStringHashKeyType.version, 1);
    EXPECT_EQ(ruxStringHashKeyType.flags, 0);
    // The one-word record has no procedures for hashing or allocating, so the table must handle
    // such keys by itself.
    EXPECT_EQ(ruxOneWordHashKeyType.hashKeyProc, nullptr);
    EXPECT_EQ(ruxOneWordHashKeyType.allocEntryProc, nullptr);
    EXPECT_EQ(ruxArrayHashKeyType.flags, RUX_HASH_KEY_RANDOMIZE_HASH);
    Rux_HashTable table;
    Rux_InitHashTable(&table, 2);
    const int key[2] = {40, 2};
    // The call does not pass the key's length; it can only come from the table, which was set up
    // for two ints. Hence 40 + 2 = 42.
    EXPECT_EQ(ruxArrayHashKeyType.hashKeyProc(&table, const_cast<int *>(key)), 42u);
    Rux_DeleteHashTable(&table);
}

// A custom key type: case-blind strings stored in the entry, counting frees.
int caseBlindFrees = 0;

// Keys that compare equal must hash equal, so each letter is lowered before it is mixed in. "Ab"
// and "aB" both give 97 * 31 + 98 = 3105.
unsigned HashCaseBlind(Rux_HashTable *, void *keyPtr) {
    unsigned h = 0;
    for (const char *p = static_cast<const char *>(keyPtr); *p; p++) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, and a plain char above 127 may be negative.
        h = h * 31 + static_cast<unsigned>(tolower(static_cast<unsigned char>(*p)));
    }
    return h;
}
// The table wants nonzero for a match, the reverse of strcasecmp, which returns 0 for equal
// strings.
int CompareCaseBlind(void *keyPtr, Rux_HashEntry *hPtr) {
    return strcasecmp(static_cast<const char *>(keyPtr), hPtr->key.string) == 0;
}
// Allocates the entry and its text as one block. The key member at the end of the struct already
// has room for the terminator, so sizeof plus the length is enough.
Rux_HashEntry *AllocCaseBlind(Rux_HashTable *, void *keyPtr) {
    size_t len = strlen(static_cast<const char *>(keyPtr));
    auto *h = reinterpret_cast<Rux_HashEntry *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_HashEntry) + len)));
    // Copies through the address of the block plus an offset, because the text runs on past the
    // declared size of the key member. The extra byte is the terminator.
    memcpy(reinterpret_cast<char *>(h) + offsetof(Rux_HashEntry, key), keyPtr, len + 1);
    // A marker value: the test checks that Rux_CreateHashEntry keeps what the allocator put here.
    // The hash and the links are left to the table.
    h->clientData = Word(7);
    return h;
}
// Must match AllocCaseBlind: entry and text are one block, so one free releases both. The counter
// shows how often the table called it.
void FreeCaseBlind(Rux_HashEntry *hPtr) {
    caseBlindFrees++;
    Rux_Free(reinterpret_cast<char *>(hPtr));
}
const Rux_HashKeyType kCaseBlindKeys = {RUX_HASH_KEY_TYPE_VERSION, RUX_HASH_KEY_SYSTEM_HASH,
                                        HashCaseBlind, CompareCaseBlind, AllocCaseBlind,
                                        FreeCaseBlind};

TEST(HashTable, CustomKeyTypeDrivesHashCompareAllocAndFree) {
    // The counter is a global, so it is reset here to keep the counts right when the test runs
    // more than once in a process.
    caseBlindFrees = 0;
    Rux_HashTable table;
    Rux_InitCustomHashTable(&table, RUX_CUSTOM_TYPE_KEYS, &kCaseBlindKeys);
    int isNew;
    Rux_HashEntry *h = Rux_CreateHashEntry(&table, "Hello", &isNew);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(Rux_GetHashValue(h), Word(7));
    EXPECT_EQ(Rux_FindHashEntry(&table, "hELLO"), h);
    // "Hello" was stored, but its hash equals that of "hello", which is what lets the lookup in
    // another case reach the right bucket.
    EXPECT_EQ(h->hash, HashCaseBlind(&table, const_cast<char *>("hello")));
    // Not randomized: the type's own hash picks the bucket.
    EXPECT_EQ(BucketOf(&table, h), static_cast<int>(h->hash & 3u));
    Rux_DeleteHashEntry(h);
    EXPECT_EQ(caseBlindFrees, 1);
    for (int i = 0; i < 50; i++) {
        Rux_CreateHashEntry(&table, ("Name" + std::to_string(i)).c_str(), &isNew);
    }
    EXPECT_EQ(table.numBuckets, 64); // bucket arrays from the system allocator
    EXPECT_NE(Rux_FindHashEntry(&table, "NAME49"), nullptr);
    Rux_DeleteHashTable(&table);
    // One free came from the single delete above and 50 from deleting the table, which must
    // release each remaining entry through the type's own procedure.
    EXPECT_EQ(caseBlindFrees, 51);
}

// A pointer-key type with only a hash: every key collides, the word tells them apart.
unsigned HashConstant(Rux_HashTable *, void *) { return 7; }
// The null procedures leave comparing, allocating and freeing to the table's defaults.
const Rux_HashKeyType kCollidingKeys = {RUX_HASH_KEY_TYPE_VERSION, 0, HashConstant, nullptr,
                                        nullptr, nullptr};

TEST(HashTable, CustomPointerKeysFallBackToWordCompare) {
    Rux_HashTable table;
    Rux_InitCustomHashTable(&table, RUX_CUSTOM_PTR_KEYS, &kCollidingKeys);
    int isNew;
    // Stops at 11 because a 12th entry would trigger a rebuild and change the bucket count in the
    // expected statistics.
    for (uintptr_t i = 1; i <= 11; i++) {
        Rux_HashEntry *h = Rux_CreateHashEntry(&table, Word(i), &isNew);
        EXPECT_EQ(isNew, 1);
        EXPECT_EQ(Rux_GetHashKey(&table, h), Word(i));
    }
    // Hash 7 & 3 puts everything in bucket 3: three buckets are empty and one falls in the "10 or
    // more" line. The mean distance in a chain of 11 is (11 + 1) / 2 = 6.0.
    EXPECT_EQ(Stats(&table), StatsText(11, 4, {3}, 1, "6.0"));
    EXPECT_EQ(Rux_FindHashEntry(&table, Word(5))->key.oneWordValue, Word(5));
    // Word 12 has the same hash as the stored keys, so the whole chain is compared before the
    // lookup gives up.
    EXPECT_EQ(Rux_FindHashEntry(&table, Word(12)), nullptr);
    Rux_DeleteHashTable(&table);
}

// A randomizing custom type: its hash goes through the scramble.
unsigned HashIdentity(Rux_HashTable *, void *keyPtr) {
    // Only the low 32 bits of the word survive in the hash.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(keyPtr));
}
const Rux_HashKeyType kScrambledKeys = {RUX_HASH_KEY_TYPE_VERSION, RUX_HASH_KEY_RANDOMIZE_HASH,
                                        HashIdentity, nullptr, nullptr, nullptr};

TEST(HashTable, RandomizeFlagScramblesCustomHash) {
    Rux_HashTable table;
    Rux_InitCustomHashTable(&table, RUX_CUSTOM_PTR_KEYS, &kScrambledKeys);
    int isNew;
    for (uintptr_t key : {1u, 2u, 3u, 1000u, 123456789u}) {
        Rux_HashEntry *h = Rux_CreateHashEntry(&table, Word(key), &isNew);
        // Key 1 shows the effect of the flag: its low bits would pick bucket 1, but 1103515245 >>
        // 28 is 4 and 4 & 3 is bucket 0.
        int expected = static_cast<int>(((uint64_t{key} * 1103515245u) >> 28) & 3u);
        EXPECT_EQ(BucketOf(&table, h), expected) << key;
    }
    Rux_DeleteHashTable(&table);
}

} // namespace
