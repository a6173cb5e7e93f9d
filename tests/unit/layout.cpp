// layout.cpp - the records that extensions read directly keep their layout.
#include "rux.h"

#include <cstddef>
#include <gtest/gtest.h>

TEST(Layout, ObjIs48BytesWithFixedOffsets) {
    EXPECT_EQ(sizeof(Rux_Obj), 48u);
    EXPECT_EQ(offsetof(Rux_Obj, refCount), 0u);
    EXPECT_EQ(offsetof(Rux_Obj, bytes), 8u);
    EXPECT_EQ(offsetof(Rux_Obj, length), 16u);
    EXPECT_EQ(offsetof(Rux_Obj, typePtr), 24u);
    EXPECT_EQ(offsetof(Rux_Obj, internalRep), 32u);
}

TEST(Layout, ObjTypeHasFivePointerFields) {
    EXPECT_EQ(sizeof(Rux_ObjType), 5 * sizeof(void *));
    EXPECT_EQ(offsetof(Rux_ObjType, setFromAnyProc), 4 * sizeof(void *));
}

TEST(Layout, HashRecordsKeepFieldOrder) {
    EXPECT_EQ(offsetof(Rux_HashTable, buckets), 0u);
    EXPECT_EQ(offsetof(Rux_HashTable, staticBuckets), 8u);
    EXPECT_EQ(offsetof(Rux_HashTable, numBuckets), 40u);
    EXPECT_EQ(offsetof(Rux_HashTable, keyType), 60u);
    EXPECT_EQ(offsetof(Rux_HashTable, findProc), 64u);
    EXPECT_EQ(offsetof(Rux_HashTable, typePtr), 80u);
    EXPECT_EQ(offsetof(Rux_HashEntry, nextPtr), 0u);
    EXPECT_EQ(offsetof(Rux_HashEntry, tablePtr), 8u);
    EXPECT_EQ(offsetof(Rux_HashEntry, hash), 16u);
    EXPECT_EQ(offsetof(Rux_HashEntry, clientData), 24u);
    EXPECT_EQ(offsetof(Rux_HashEntry, key), 32u);
    EXPECT_EQ(offsetof(Rux_HashSearch, nextIndex), 8u);
    EXPECT_EQ(offsetof(Rux_HashSearch, nextEntryPtr), 16u);
}

TEST(Layout, DStringHas200InlineBytes) {
    EXPECT_EQ(offsetof(Rux_DString, string), 0u);
    EXPECT_EQ(offsetof(Rux_DString, length), 8u);
    EXPECT_EQ(offsetof(Rux_DString, spaceAvl), 12u);
    EXPECT_EQ(offsetof(Rux_DString, staticSpace), 16u);
    EXPECT_EQ(sizeof(((Rux_DString *)nullptr)->staticSpace), 200u);
}
