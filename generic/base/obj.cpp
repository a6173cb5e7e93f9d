// obj.cpp - the value object, its life cycle, and the process-wide registry of value types.
//
// A value carries a string form and, beside it, an internal form owned by its
// type; whoever drops the last reference frees it.  Freeing never recurses:
// values released while another value is being freed wait on a per-thread
// list threaded through their dead string pointers, so a structure nested to
// any depth is taken apart with constant machine stack.
#include "base/baseInt.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

class MutexGuard {
public:
    explicit MutexGuard(Rux_Mutex *mutexPtr) : mutexPtr_(mutexPtr) { Rux_MutexLock(mutexPtr_); }
    ~MutexGuard() { Rux_MutexUnlock(mutexPtr_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    Rux_Mutex *mutexPtr_;
};

// ------------------------------------------------------ per-thread state

struct PendingObjData {
    int freeDepth;          // frees running on this thread, outermost first
    Rux_Obj *pendingList;   // values whose internal form waits to be freed
};
Rux_ThreadDataKey pendingObjDataKey;

// Most values never have continuation lines recorded, yet every free of a
// value would look it up once the thread has recorded any.  Each record is
// also counted in the slot its value's address picks; a value whose slot is 0
// has no record, and its free makes no lookup.  A slot that reaches the
// counter's limit stays there, so a count never falls below the truth.
constexpr size_t kContLineSlots = 4096;
constexpr unsigned char kContLineSlotFull = 255;

inline size_t ContLineSlot(const Rux_Obj *objPtr) {
    const auto address = reinterpret_cast<uintptr_t>(objPtr);
    return ((address >> 4) ^ (address >> 16)) & (kContLineSlots - 1);
}

struct ThreadSpecificData {
    Rux_HashTable *contLineTable;
    unsigned char recordsBySlot[kContLineSlots];
};
Rux_ThreadDataKey dataKey;

// What the two keys lead to, copied so that freeing a value makes no key
// lookup.  The keys stay the record of truth: the copy is taken again when
// the thread-data epoch has moved on, and dropped (epoch 0) whenever this
// file changes what the continuation-line block holds.
struct ObjThreadCache {
    unsigned epoch;
    PendingObjData *pending;       // null until the key has a block
    Rux_HashTable *contLineTable;  // null while the thread has none
    const unsigned char *recordsBySlot; // with the table
};
thread_local constinit ObjThreadCache objCache __attribute__((tls_model("initial-exec"))) = {
    0, nullptr, nullptr, nullptr};

[[gnu::noinline]] void RefreshObjCache(unsigned epoch) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
    objCache.contLineTable = tsdPtr == nullptr ? nullptr : tsdPtr->contLineTable;
    objCache.recordsBySlot = tsdPtr == nullptr ? nullptr : tsdPtr->recordsBySlot;
    objCache.pending = static_cast<PendingObjData *>(RuxThreadDataKeyGet(&pendingObjDataKey));
    objCache.epoch = epoch;
}

inline ObjThreadCache &CurrentObjCache() {
    unsigned epoch = ruxThreadDataEpoch.load(std::memory_order_acquire);
    if (objCache.epoch != epoch) {
        RefreshObjCache(epoch);
    }
    return objCache;
}

// ---------------------------------------------------------- the registry

Rux_HashTable typeTable;
Rux_Mutex tableMutex;
int typeTableInitialized = 0;

// The table's own walk order depends on the names' hashes; callers that list
// the types get them in the order they were registered instead.
Rux_HashEntry **typeOrder = nullptr;
int typeOrderCount = 0;
int typeOrderSpace = 0;

// The start-up types of every folder, by place.  Filled while the library
// is loaded, before any other thread can reach it, so it needs no lock.
RuxStartupObjType *startupTypes = nullptr;

void RegisterTypeLocked(const Rux_ObjType *typePtr) {
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&typeTable, typePtr->name, &isNew);
    Rux_SetHashValue(hPtr, const_cast<Rux_ObjType *>(typePtr));
    if (!isNew) {
        return;
    }
    if (typeOrderCount == typeOrderSpace) {
        typeOrderSpace = typeOrderSpace == 0 ? 32 : typeOrderSpace * 2;
        typeOrder = reinterpret_cast<Rux_HashEntry **>(Rux_Realloc(
            reinterpret_cast<char *>(typeOrder),
            static_cast<unsigned>(typeOrderSpace * sizeof(Rux_HashEntry *))));
    }
    typeOrder[typeOrderCount++] = hPtr;
}

// Hosts may touch values before process start-up has run, so every registry
// call sets the table up on first use; start-up itself then finds it ready.
void InitTypeTableLocked() {
    if (typeTableInitialized) {
        return;
    }
    typeTableInitialized = 1;
    Rux_InitHashTable(&typeTable, RUX_STRING_KEYS);
    for (RuxStartupObjType *entryPtr = startupTypes; entryPtr != nullptr;
         entryPtr = entryPtr->nextPtr) {
        RegisterTypeLocked(entryPtr->typePtr);
    }
}

RuxStartupObjType baseStartupTypes[] = {
    {&ruxByteArrayType, RUX_TYPE_PLACE_BYTEARRAY}, {&ruxDoubleType, RUX_TYPE_PLACE_DOUBLE},
    {&ruxEndOffsetType, RUX_TYPE_PLACE_END_OFFSET}, {&ruxIntType, RUX_TYPE_PLACE_INT},
    {&ruxStringType, RUX_TYPE_PLACE_STRING},       {&ruxListType, RUX_TYPE_PLACE_LIST},
    {&ruxDictType, RUX_TYPE_PLACE_DICT},           {&oldBooleanType, RUX_TYPE_PLACE_BOOLEAN},
};

// ------------------------------------------------ continuation-line records

void ContLineLocFree(void *clientData) {
    Rux_Free(static_cast<char *>(clientData));
}

// Whether a value may have a record: false only when it surely has none.  It
// only looks: a thread that never recorded continuations has no table, and a
// value being freed must not create one.
inline bool MayHaveContinuations(const ObjThreadCache &cache, const Rux_Obj *objPtr) {
    return cache.contLineTable != nullptr && cache.recordsBySlot[ContLineSlot(objPtr)] != 0;
}

void ForgetContinuations(const ObjThreadCache &cache, Rux_Obj *objPtr) {
    if (!MayHaveContinuations(cache, objPtr)) {
        return;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(cache.contLineTable, objPtr);
    if (hPtr != nullptr) {
        Rux_EventuallyFree(Rux_GetHashValue(hPtr), ContLineLocFree);
        Rux_DeleteHashEntry(hPtr);
        auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
        unsigned char &count = tsdPtr->recordsBySlot[ContLineSlot(objPtr)];
        if (count != kContLineSlotFull) {
            count--;
        }
    }
}

// ---------------------------------------------------------- duplication

// Copies the string form first, so a type's dup operation may read the
// duplicate's string.
void CopyInto(Rux_Obj *dupPtr, Rux_Obj *objPtr) {
    if (objPtr->bytes == nullptr) {
        dupPtr->bytes = nullptr;
    } else if (objPtr->length == 0) {
        dupPtr->bytes = ruxEmptyStringRep;
        dupPtr->length = 0;
    } else {
        size_t length = static_cast<size_t>(objPtr->length);
        dupPtr->bytes = Rux_Alloc(static_cast<unsigned>(length + 1));
        memcpy(dupPtr->bytes, objPtr->bytes, length);
        dupPtr->bytes[length] = '\0';
        dupPtr->length = objPtr->length;
    }

    const Rux_ObjType *typePtr = objPtr->typePtr;
    if (typePtr == nullptr) {
        return;
    }
    if (typePtr->dupIntRepProc == nullptr) {
        dupPtr->internalRep = objPtr->internalRep;
        dupPtr->typePtr = typePtr;
    } else {
        typePtr->dupIntRepProc(objPtr, dupPtr);
    }
}

} // namespace

RuxStartupObjType::RuxStartupObjType(const Rux_ObjType *type, RuxStartupObjTypePlace at)
    : typePtr(type), place(at), nextPtr(nullptr) {
    RuxStartupObjType **linkPtr = &startupTypes;
    while (*linkPtr != nullptr && (*linkPtr)->place < place) {
        linkPtr = &(*linkPtr)->nextPtr;
    }
    nextPtr = *linkPtr;
    *linkPtr = this;
    // Values made by another initialiser may have set the registry up already.
    if (typeTableInitialized) {
        MutexGuard guard(&tableMutex);
        RegisterTypeLocked(typePtr);
    }
}

extern "C" {

char ruxEmptyString = '\0';
char *ruxEmptyStringRep = &ruxEmptyString;

Rux_Obj *ruxFreeObjList = nullptr;
Rux_Mutex ruxObjMutex = nullptr;

// ------------------------------------------------------ creating, sharing

Rux_Obj *Rux_NewObj(void) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    return objPtr;
}

Rux_Obj *Rux_DbNewObj(const char *, int) {
    return Rux_NewObj();
}

void Rux_DbIncrRefCount(Rux_Obj *objPtr, const char *, int) {
    Rux_IncrRefCount(objPtr);
}

void Rux_DbDecrRefCount(Rux_Obj *objPtr, const char *, int) {
    Rux_DecrRefCount(objPtr);
}

int Rux_DbIsShared(Rux_Obj *objPtr, const char *, int) {
    return Rux_IsShared(objPtr);
}

namespace {

[[gnu::noinline]] void FreeObjFull(Rux_Obj *objPtr) {
    const Rux_ObjType *typePtr = objPtr->typePtr;

    RuxFreeString(objPtr);
    objPtr->bytes = nullptr;
    objPtr->length = -1;

    // Dropped before the cell goes back: once it is reused, its address may
    // already key a record of the new value.
    ObjThreadCache &cache = CurrentObjCache();
    ForgetContinuations(cache, objPtr);

    if (typePtr == nullptr || typePtr->freeIntRepProc == nullptr) {
        RuxFreeCell(objPtr);
        return;
    }

    PendingObjData *context = cache.pending;
    if (context == nullptr) {
        context = static_cast<PendingObjData *>(
            Rux_GetThreadData(&pendingObjDataKey, sizeof(PendingObjData)));
        cache.pending = context;
    }
    if (context->freeDepth > 0) {
        // The string form is gone, so its pointer is free to link the list.
        objPtr->bytes = reinterpret_cast<char *>(context->pendingList);
        context->pendingList = objPtr;
        return;
    }

    context->freeDepth++;
    typePtr->freeIntRepProc(objPtr);
    RuxFreeCell(objPtr);
    while (context->pendingList != nullptr) {
        Rux_Obj *pendingPtr = context->pendingList;
        context->pendingList = reinterpret_cast<Rux_Obj *>(pendingPtr->bytes);
        const Rux_ObjType *pendingType = pendingPtr->typePtr;
        if (pendingType != nullptr && pendingType->freeIntRepProc != nullptr) {
            pendingType->freeIntRepProc(pendingPtr);
        }
        RuxFreeCell(pendingPtr);
    }
    context->freeDepth--;
}

} // namespace

namespace {

inline void FreeStringAndCell(Rux_Obj *objPtr) {
    char *bytes = objPtr->bytes;
    if (bytes != nullptr && bytes != ruxEmptyStringRep) {
        RuxpFree(bytes);
    }
    RuxFreeCell(objPtr);
}

// A value whose free is its cell and string alone: no representation to
// release and no continuation-line record to forget.
inline bool IsLeafValue(const Rux_Obj *objPtr) {
    const Rux_ObjType *typePtr = objPtr->typePtr;
    return (typePtr == nullptr || typePtr->freeIntRepProc == nullptr) && !MayHaveContinuations(objCache, objPtr);
}

// The rest of a release that met a dying element at `first`, those before
// it already let go of: it goes on when every dying element is a leaf
// among the first 64, the usual case for a row of fresh numbers and
// strings, and frees those with the record.  A leaf that occurs twice dies
// at its last occurrence only, so each dying one is marked once.  Any other
// element undoes the release.  Apart, so that the release of a list whose
// elements all live on saves no registers for it.
[[gnu::noinline]] bool ReleaseDyingLeaves(ListRecord *listRepPtr, int first) {
    Rux_Obj *const *elements = listRepPtr->elements;
    const int elemCount = listRepPtr->elemCount;
    uint64_t dying = 0;
    for (int i = first; i < elemCount; i++) {
        if (elements[i]->refCount <= 1) {
            if (i >= 64 || !IsLeafValue(elements[i])) {
                while (--i >= 0) {
                    elements[i]->refCount++;
                }
                return false;
            }
            dying |= uint64_t{1} << i;
        }
        elements[i]->refCount--;
    }
    while (dying != 0) {
        FreeStringAndCell(elements[std::countr_zero(dying)]);
        dying &= dying - 1;
    }
    RuxpFree(reinterpret_cast<char *>(listRepPtr));
    return true;
}

// The last user of a list record lets go of it here when every element
// outlives the release, the usual case for a list of shared words, or dies
// with it as a leaf.  Any other element leaves the record as it found it,
// for the full release, which takes nested values apart without recursion.
inline bool ReleaseSurvivingList(ListRecord *listRepPtr) {
    if (listRepPtr->refCount > 1) {
        listRepPtr->refCount--;
        return true;
    }
    Rux_Obj *const *elements = listRepPtr->elements;
    const int elemCount = listRepPtr->elemCount;
    for (int i = 0; i < elemCount; i++) {
        if (elements[i]->refCount <= 1) [[unlikely]] {
            return ReleaseDyingLeaves(listRepPtr, i);
        }
        elements[i]->refCount--;
    }
    RuxpFree(reinterpret_cast<char *>(listRepPtr));
    return true;
}

// What RuxFreeObj leaves to a call: a string of its own to free, a list
// record to let go of.  Apart, so that the commonest free saves no registers.
[[gnu::noinline]] void FreeWithString(Rux_Obj *objPtr) {
    FreeStringAndCell(objPtr);
}

[[gnu::noinline]] void FreeList(Rux_Obj *objPtr) {
    if (ReleaseSurvivingList(ListRepPtr(objPtr))) {
        FreeStringAndCell(objPtr);
        return;
    }
    FreeObjFull(objPtr);
}

} // namespace

// Most values freed have no string of their own and no representation to
// release, and the thread keeps no continuation lines: that case is done
// here without a call.  Values with a string, and lists whose elements live
// on or are leaves, are done with no more than the block frees.
void RuxFreeObj(Rux_Obj *objPtr) {
    if (objCache.epoch == ruxThreadDataEpoch.load(std::memory_order_acquire) &&
        !MayHaveContinuations(objCache, objPtr)) [[likely]] {
        const Rux_ObjType *typePtr = objPtr->typePtr;
        if (typePtr == nullptr || typePtr->freeIntRepProc == nullptr) {
            if (objPtr->bytes == nullptr || objPtr->bytes == ruxEmptyStringRep) {
                RuxFreeCell(objPtr);
                return;
            }
            FreeWithString(objPtr);
            return;
        }
        if (typePtr == &ruxListType) {
            FreeList(objPtr);
            return;
        }
    }
    FreeObjFull(objPtr);
}

int RuxObjBeingDeleted(Rux_Obj *objPtr) {
    return objPtr->length == -1;
}

Rux_Obj *Rux_DuplicateObj(Rux_Obj *objPtr) {
    Rux_Obj *dupPtr;
    RuxNewObj(dupPtr);
    CopyInto(dupPtr, objPtr);
    return dupPtr;
}

void RuxSetDuplicateObj(Rux_Obj *targetPtr, Rux_Obj *srcPtr) {
    RUX_CHECK_UNSHARED(targetPtr, "RuxSetDuplicateObj");
    // Freeing the target first would leave nothing to copy from.
    if (targetPtr == srcPtr) {
        return;
    }
    RuxFreeString(targetPtr);
    targetPtr->bytes = nullptr;
    targetPtr->length = 0;
    RuxFreeIntRep(targetPtr);
    CopyInto(targetPtr, srcPtr);
}

// ------------------------------------------------------------ string form

char *Rux_GetString(Rux_Obj *objPtr) {
    if (objPtr->bytes != nullptr) {
        return objPtr->bytes;
    }
    const Rux_ObjType *typePtr = objPtr->typePtr;
    if (typePtr->updateStringProc == nullptr) {
        Rux_Panic("UpdateStringProc should not be invoked for type %s", typePtr->name);
    }
    typePtr->updateStringProc(objPtr);
    if (objPtr->bytes == nullptr || objPtr->length < 0 ||
        objPtr->bytes[objPtr->length] != '\0') {
        Rux_Panic("UpdateStringProc for type '%s' failed to create a valid string rep",
                  typePtr->name);
    }
    return objPtr->bytes;
}

char *Rux_GetStringFromObj(Rux_Obj *objPtr, int *lengthPtr) {
    char *bytes = Rux_GetString(objPtr);
    if (lengthPtr != nullptr) {
        *lengthPtr = objPtr->length;
    }
    return bytes;
}

void Rux_InvalidateStringRep(Rux_Obj *objPtr) {
    RuxFreeString(objPtr);
    objPtr->bytes = nullptr;
}

// ----------------------------------------------------------------- types

void Rux_RegisterObjType(const Rux_ObjType *typePtr) {
    MutexGuard guard(&tableMutex);
    InitTypeTableLocked();
    RegisterTypeLocked(typePtr);
}

const Rux_ObjType *Rux_GetObjType(const char *typeName) {
    MutexGuard guard(&tableMutex);
    InitTypeTableLocked();
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&typeTable, typeName);
    return hPtr == nullptr ? nullptr : static_cast<const Rux_ObjType *>(Rux_GetHashValue(hPtr));
}

int Rux_AppendAllObjTypes(Rux_Interp *interp, Rux_Obj *objPtr) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendAllObjTypes");
    int numElems;
    if (Rux_ListObjLength(interp, objPtr, &numElems) != RUX_OK) {
        return RUX_ERROR;
    }
    MutexGuard guard(&tableMutex);
    InitTypeTableLocked();
    for (int i = 0; i < typeOrderCount; i++) {
        const char *name = static_cast<const char *>(Rux_GetHashKey(&typeTable, typeOrder[i]));
        Rux_ListObjAppendElement(nullptr, objPtr, Rux_NewStringObj(name, -1));
    }
    return RUX_OK;
}

int Rux_ConvertToType(Rux_Interp *interp, Rux_Obj *objPtr, const Rux_ObjType *typePtr) {
    if (objPtr->typePtr == typePtr) {
        return RUX_OK;
    }
    if (typePtr->setFromAnyProc == nullptr) {
        Rux_Panic("may not convert object to type %s", typePtr->name);
    }
    return typePtr->setFromAnyProc(interp, objPtr);
}

void RuxInitObjSubsystem(void) {
    MutexGuard guard(&tableMutex);
    InitTypeTableLocked();
}

void RuxFinalizeObjects(void) {
    {
        MutexGuard guard(&tableMutex);
        if (typeTableInitialized) {
            Rux_DeleteHashTable(&typeTable);
            Rux_Free(reinterpret_cast<char *>(typeOrder));
            typeOrder = nullptr;
            typeOrderCount = 0;
            typeOrderSpace = 0;
            typeTableInitialized = 0;
        }
    }
    MutexGuard guard(&ruxObjMutex);
    ruxFreeObjList = nullptr;
}

void RuxFinalizeThreadObjects(void) {}

void RuxDbDumpActiveObjects(FILE *) {}

void RuxAllocateFreeObjects(void) {
    constexpr int kCellsPerBlock = 100;
    auto *block = reinterpret_cast<Rux_Obj *>(Rux_Alloc(kCellsPerBlock * sizeof(Rux_Obj)));
    MutexGuard guard(&ruxObjMutex);
    // Chained onto whatever is left, so spare cells are never lost.
    Rux_Obj *prevPtr = ruxFreeObjList;
    for (int i = 0; i < kCellsPerBlock; i++) {
        block[i].internalRep.twoPtrValue.ptr1 = prevPtr;
        prevPtr = &block[i];
    }
    ruxFreeObjList = prevPtr;
}

// ------------------------------------------------------ values as hash keys

// A key's text, read in line when it is at hand, as keys mostly are.
static inline const char *KeyText(Rux_Obj *objPtr, int &length) {
    if (objPtr->bytes != nullptr) {
        length = objPtr->length;
        return objPtr->bytes;
    }
    return Rux_GetStringFromObj(objPtr, &length);
}

unsigned int RuxHashObjKey(Rux_HashTable *, void *keyPtr) {
    int length;
    const char *string = KeyText(static_cast<Rux_Obj *>(keyPtr), length);
    if (length <= 0) {
        return 0;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(string);
    unsigned result = p[0];
    for (int i = 1; i < length; i++) {
        result += (result << 3) + p[i];
    }
    return result;
}

int RuxCompareObjKeys(void *keyPtr, Rux_HashEntry *hPtr) {
    auto *objPtr1 = static_cast<Rux_Obj *>(keyPtr);
    Rux_Obj *objPtr2 = hPtr->key.objPtr;
    if (objPtr1 == objPtr2) {
        return 1;
    }
    int length1, length2;
    const char *p1 = KeyText(objPtr1, length1);
    const char *p2 = KeyText(objPtr2, length2);
    return length1 == length2 && memcmp(p1, p2, static_cast<size_t>(length1)) == 0;
}

Rux_HashEntry *AllocObjEntry(Rux_HashTable *, void *keyPtr) {
    auto *objPtr = static_cast<Rux_Obj *>(keyPtr);
    auto *hPtr = reinterpret_cast<Rux_HashEntry *>(Rux_Alloc(sizeof(Rux_HashEntry)));
    hPtr->key.objPtr = objPtr;
    Rux_IncrRefCount(objPtr);
    hPtr->clientData = nullptr;
    return hPtr;
}

void RuxFreeObjEntry(Rux_HashEntry *hPtr) {
    Rux_DecrRefCount(hPtr->key.objPtr);
    Rux_Free(reinterpret_cast<char *>(hPtr));
}

const Rux_HashKeyType ruxObjHashKeyType = {
    RUX_HASH_KEY_TYPE_VERSION, 0, RuxHashObjKey, RuxCompareObjKeys, AllocObjEntry, RuxFreeObjEntry,
};

void Rux_InitObjHashTable(Rux_HashTable *tablePtr) {
    Rux_InitCustomHashTable(tablePtr, RUX_CUSTOM_PTR_KEYS, &ruxObjHashKeyType);
}

// ------------------------------------------------ continuation-line records

Rux_HashTable *RuxGetContLineTable(void) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(
        Rux_GetThreadData(&dataKey, sizeof(ThreadSpecificData)));
    if (tsdPtr->contLineTable == nullptr) {
        tsdPtr->contLineTable = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(tsdPtr->contLineTable, RUX_ONE_WORD_KEYS);
        Rux_CreateThreadExitHandler(RuxThreadFinalizeContLines, nullptr);
        objCache.epoch = 0;
    }
    return tsdPtr->contLineTable;
}

ContLineLoc *RuxContinuationsEnter(Rux_Obj *objPtr, int num, int *loc) {
    // The new record is filled before the old one goes, so loc may point into
    // the record being replaced.
    size_t size = sizeof(ContLineLoc) + static_cast<size_t>(num) * sizeof(int);
    auto *clLocPtr = reinterpret_cast<ContLineLoc *>(Rux_Alloc(static_cast<unsigned>(size)));
    clLocPtr->count = num;
    if (num > 0) {
        memcpy(clLocPtr->offsets, loc, static_cast<size_t>(num) * sizeof(int));
    }
    clLocPtr->offsets[num] = -1;

    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(RuxGetContLineTable(), objPtr, &isNew);
    if (!isNew) {
        ContLineLocFree(Rux_GetHashValue(hPtr));
    } else {
        auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
        unsigned char &count = tsdPtr->recordsBySlot[ContLineSlot(objPtr)];
        if (count != kContLineSlotFull) {
            count++;
        }
    }
    Rux_SetHashValue(hPtr, clLocPtr);
    return clLocPtr;
}

void RuxContinuationsEnterDerived(Rux_Obj *objPtr, int start, int *clNext) {
    int length;
    Rux_GetStringFromObj(objPtr, &length);
    int end = start + length;

    int num = 0;
    while (clNext[num] >= 0 && clNext[num] < end) {
        num++;
    }
    if (num == 0) {
        return;
    }

    ContLineLoc *clLocPtr = RuxContinuationsEnter(objPtr, num, clNext);
    for (int i = 0; i < num; i++) {
        clLocPtr->offsets[i] -= start;
        if (clLocPtr->offsets[i] < 0) {
            Rux_Panic("Derived ICL data for object using offsets from before the script");
        }
    }
}

void RuxContinuationsCopy(Rux_Obj *objPtr, Rux_Obj *originObjPtr) {
    ContLineLoc *clLocPtr = RuxContinuationsGet(originObjPtr);
    if (clLocPtr != nullptr) {
        RuxContinuationsEnter(objPtr, clLocPtr->count, clLocPtr->offsets);
    }
}

ContLineLoc *RuxContinuationsGet(Rux_Obj *objPtr) {
    const ObjThreadCache &cache = CurrentObjCache();
    if (!MayHaveContinuations(cache, objPtr)) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(cache.contLineTable, objPtr);
    return hPtr == nullptr ? nullptr : static_cast<ContLineLoc *>(Rux_GetHashValue(hPtr));
}

void RuxThreadFinalizeContLines(Rux_ClientData) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr == nullptr || tsdPtr->contLineTable == nullptr) {
        return;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tsdPtr->contLineTable, &search);
         hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
        ContLineLocFree(Rux_GetHashValue(hPtr));
        Rux_DeleteHashEntry(hPtr);
    }
    Rux_DeleteHashTable(tsdPtr->contLineTable);
    Rux_Free(reinterpret_cast<char *>(tsdPtr->contLineTable));
    tsdPtr->contLineTable = nullptr;
    memset(tsdPtr->recordsBySlot, 0, sizeof(tsdPtr->recordsBySlot));
    objCache.epoch = 0;
}

} // extern "C"
