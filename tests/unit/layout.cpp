// layout.cpp - the records that extensions read directly keep their layout.
#include "rux.h"
#include "interp/interpInt.h"
#include "ruxInt.h"

#include <cstddef>
#include <gtest/gtest.h>

// The interpreter's public prefix: stub libraries read the function table
// at offset 24, so the internal record must start with the same four fields.
static_assert(offsetof(Rux_Interp, stringResult) == 0);
static_assert(offsetof(Rux_Interp, stringResultFree) == 8);
static_assert(offsetof(Rux_Interp, errorLineNumber) == 16);
static_assert(offsetof(Rux_Interp, functionTable) == 24);
// The fourth field is a pointer at offset 24, so 24 + 8 = 32 leaves no room for a further public
// field: a field added to the public struct breaks the build here.
static_assert(sizeof(Rux_Interp) == 32);
// These four compare the two structs with each other rather than with numbers, since one address
// is used as both types. Internal fields may be added or moved freely after functionTable, but not
// before it.
static_assert(offsetof(Interp, stringResult) == offsetof(Rux_Interp, stringResult));
static_assert(offsetof(Interp, stringResultFree) == offsetof(Rux_Interp, stringResultFree));
static_assert(offsetof(Interp, errorLineNumber) == offsetof(Rux_Interp, errorLineNumber));
static_assert(offsetof(Interp, functionTable) == offsetof(Rux_Interp, functionTable));
// The operand of sizeof is not evaluated, so the null pointer is never followed. It is just a way
// to name the member without an object.
static_assert(sizeof(((Interp *)nullptr)->resultSpace) == RUX_RESULT_SIZE + 1);

// Extensions fill and read the command-info record themselves.
static_assert(offsetof(Rux_CommandInfo, isNativeObjectProc) == 0);
// The first field takes the whole first eight bytes, padding included, so that the pointers after
// it are aligned.
static_assert(offsetof(Rux_CommandInfo, objectProc) == 8);
static_assert(offsetof(Rux_CommandInfo, objectProcData) == 16);
static_assert(offsetof(Rux_CommandInfo, stringProc) == 24);
static_assert(offsetof(Rux_CommandInfo, stringProcData) == 32);
static_assert(offsetof(Rux_CommandInfo, deleteProc) == 40);
static_assert(offsetof(Rux_CommandInfo, deleteData) == 48);
static_assert(offsetof(Rux_CommandInfo, namespacePtr) == 56);
static_assert(sizeof(Rux_CommandInfo) == 64);

// Extensions allocate frames on their own stacks, so the public storage
// must be exactly the core's frame.
static_assert(sizeof(Rux_CallFrame) == 104);
// Size and alignment both matter. If the core's frame were larger, it would write past the
// caller's stack storage, and if it needed stricter alignment, that storage could be misaligned.
static_assert(sizeof(Rux_CallFrame) == sizeof(CallFrame));
static_assert(alignof(Rux_CallFrame) == alignof(CallFrame));
static_assert(offsetof(Rux_CallFrame, namespacePtr) == 0);
static_assert(offsetof(CallFrame, namespacePtr) == 0);
static_assert(offsetof(CallFrame, frameFlags) == 8);
// frameFlags and wordCount share one eight-byte slot, at 8 and 12, which puts the pointer after
// them at 16 without padding.
static_assert(offsetof(CallFrame, wordCount) == 12);
static_assert(offsetof(CallFrame, words) == 16);
static_assert(offsetof(CallFrame, caller) == 24);
static_assert(offsetof(CallFrame, callerVariableFrame) == 32);
static_assert(offsetof(CallFrame, level) == 40);
static_assert(offsetof(CallFrame, procedure) == 48);
static_assert(offsetof(CallFrame, variableTable) == 56);
static_assert(offsetof(CallFrame, compiledLocalCount) == 64);
static_assert(offsetof(CallFrame, compiledLocals) == 72);
static_assert(offsetof(CallFrame, clientData) == 80);
static_assert(offsetof(CallFrame, localCache) == 88);
// The last field ends at 96 + 8 = 104, the size required of the public frame above. A new field
// therefore needs the public storage to grow too, which changes what extensions allocate.
static_assert(offsetof(CallFrame, pendingTailcall) == 96);

// Saved results live in extension storage.
static_assert(offsetof(Rux_SavedResult, stringResult) == 0);
static_assert(offsetof(Rux_SavedResult, stringResultFree) == 8);
static_assert(offsetof(Rux_SavedResult, objResult) == 16);
static_assert(offsetof(Rux_SavedResult, appendBuffer) == 24);
static_assert(offsetof(Rux_SavedResult, appendAvailable) == 32);
// The two append counters take four bytes each, at 32 and 36, so the inline buffer follows
// directly at 40.
static_assert(offsetof(Rux_SavedResult, appendUsed) == 36);
static_assert(offsetof(Rux_SavedResult, resultSpace) == 40);
static_assert(sizeof(((Rux_SavedResult *)nullptr)->resultSpace) == 201);

// What extensions read of a namespace is the head of the core's record.
static_assert(offsetof(Namespace, name) == offsetof(Rux_Namespace, name));
static_assert(offsetof(Namespace, fullName) == offsetof(Rux_Namespace, fullName));
static_assert(offsetof(Namespace, clientData) == offsetof(Rux_Namespace, clientData));
static_assert(offsetof(Namespace, deleteProc) == offsetof(Rux_Namespace, deleteProc));
static_assert(offsetof(Namespace, parent) == offsetof(Rux_Namespace, parent));

// Every function table starts with the magic word and the hooks pointer.
static_assert(offsetof(RuxStubTableHead, magic) == 0);
static_assert(offsetof(RuxStubTableHead, hooks) == 8);
// With eight bytes for each of the two fields, the first table slot after the head lies at offset
// 16.
static_assert(sizeof(RuxStubTableHead) == 16);
static_assert(offsetof(RuxStubHooks, ruxPlatStubs) == 0);
static_assert(offsetof(RuxStubHooks, ruxIntStubs) == 8);
static_assert(offsetof(RuxStubHooks, ruxIntPlatStubs) == 16);

// A table entry's record is its head, and callback records reuse value cells.
static_assert(offsetof(VarEntry, var) == 0);
static_assert(sizeof(Rux_Var) == 16);
// An upper bound is enough here: a callback record may be smaller than the cell it is placed in,
// but growing past 48 bytes would overrun it.
static_assert(sizeof(NRCallback) <= sizeof(Rux_Obj));

// From here on the checks run as tests instead of stopping the build, so one run reports each
// offset that moved along with its actual value.
TEST(Layout, ObjIs48BytesWithFixedOffsets) {
    EXPECT_EQ(sizeof(Rux_Obj), 48u);
    EXPECT_EQ(offsetof(Rux_Obj, refCount), 0u);
    EXPECT_EQ(offsetof(Rux_Obj, bytes), 8u);
    EXPECT_EQ(offsetof(Rux_Obj, length), 16u);
    EXPECT_EQ(offsetof(Rux_Obj, typePtr), 24u);
    // With a total size of 48, the internal representation has the 16 bytes from 32 on, room for
    // two pointers.
    EXPECT_EQ(offsetof(Rux_Obj, internalRep), 32u);
}

TEST(Layout, ObjTypeHasFivePointerFields) {
    EXPECT_EQ(sizeof(Rux_ObjType), 5 * sizeof(void *));
    // The offset is counted in pointers: the fifth field follows four others, which is 32 bytes
    // where pointers have eight.
    EXPECT_EQ(offsetof(Rux_ObjType, setFromAnyProc), 4 * sizeof(void *));
}

TEST(Layout, HashRecordsKeepFieldOrder) {
    EXPECT_EQ(offsetof(Rux_HashTable, buckets), 0u);
    EXPECT_EQ(offsetof(Rux_HashTable, staticBuckets), 8u);
    // The inline buckets fill offsets 8 to 40, which is 32 bytes or four pointers.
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
