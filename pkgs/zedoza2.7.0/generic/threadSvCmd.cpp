// threadSvCmd.cpp - the shared-variable store and the tsv:: commands that
// reach it from every interpreter of the process.
//
// Arrays live in 31 buckets, each under one recursive lock; an array lives
// in the bucket its name hashes to, and every operation on an array or its
// elements runs with that bucket locked.  A value object belongs to the
// thread that made it, so nothing crosses by reference: values are deep
// copied into the store and deep copied out again, or handed over whole
// when their element is removed.
#include <cstdio>
#include <cstring>

#include "threadInt.h"

namespace {

// An array name picks one of this many buckets, so two arrays can share a lock. Element records
// are allocated this many at a time, per bucket.
constexpr int NUMBUCKETS = 31;
constexpr int NUMCONTAINERS = 100;

// Declared ahead because Container, which lies outside the unnamed namespace, points to both.
struct Bucket;
struct Array;

} // namespace

// The record of one element. Records are reused but not freed before process exit, and one stays
// with its bucket for good, so a handle to a removed element can still read bucket and generation.
// array, entry and value are null while the record is on the free list. chunkStart is set only in
// the first record of each chunk.
struct Container {
    Bucket *bucket;
    Array *array;
    Rux_HashEntry *entry;
    Rux_HashEntry *handleEntry;
    Rux_Obj *value;
    Container *chunkStart;
    Container *nextFree;
    // Counts the elements this record has held: a handle made for one of
    // them names it, so it never reaches a later element of the record.
    int generation;
};

namespace {

// lock has to be recursive: a handle command holds it while the command it calls locks again, and
// so does a script under tsv::lock. handles lists, by address, the records that have a script
// handle; freeList holds this bucket's unused records.
struct Bucket {
    Sp_RecursiveMutex lock;
    Rux_HashTable arrays;
    Rux_HashTable handles;
    Container *freeList;
};

// store is null for an array kept in memory only. bindAddress is the text the array was bound
// with; it outlives an unbind, so store alone tells whether the array is bound now.
struct Array {
    char *bindAddress;
    PsStore *store;
    Bucket *bucket;
    Rux_HashEntry *entry;
    Rux_HashTable elements;
};

// name and cmdName point into the same text behind the record: cmdName is the full command, name
// the part after "tsv::" that is used as a method of handles.
struct SvCmdInfo {
    const char *name;
    const char *cmdName;
    Rux_ObjCmdProc *objProc;
    Rux_CmdDeleteProc *deleteProc;
    SvCmdInfo *next;
};

// Tells how values of one type are copied for another thread. Types are matched by address.
struct RegType {
    const Rux_ObjType *type;
    SvDupProc *dupProc;
    RegType *next;
};

// The client data of a handle command: the element's record, and which of
// the elements it has held the handle was made for.
struct SvHandle {
    Container *container;
    int generation;
};

// Null until the first Sv_Init has built the table, and null again after SvFinalize.
Bucket *buckets;
// bucketsMutex guards the making and freeing of the bucket table, svMutex the three registration
// lists below. initMutex guards stdRegistered and is held while commands are registered, so the
// order is initMutex first, then svMutex.
Rux_Mutex bucketsMutex;
Rux_Mutex svMutex;
SvCmdInfo *svCmdInfo;
RegType *regType;
PsStore *psStore;
Rux_Mutex initMutex;
int stdRegistered;

const Rux_ObjType *booleanObjTypePtr;
const Rux_ObjType *byteArrayObjTypePtr;
const Rux_ObjType *doubleObjTypePtr;
const Rux_ObjType *intObjTypePtr;
const Rux_ObjType *stringObjTypePtr;
char *Sv_ruxEmptyStringRep;

void UnlockBucket(Bucket *bucketPtr) {
    Sp_RecursiveMutexUnlock(&bucketPtr->lock);
}

// ------------------------------------------------------------ store

Bucket *BucketOf(const char *name) {
    unsigned hash = 0;
    if (*name != '\0') {
        const char *p = name;
        do {
            // Advances before it reads, so the closing zero takes part and the first character
            // does not. For "ab" the hash is 98 after 'b' and 9 * 98 + 0 = 882 after the end mark;
            // 882 % 31 is 14. A name of one character lands in bucket 0.
            hash = 9 * hash + static_cast<unsigned>(static_cast<signed char>(*++p));
        } while (*p != '\0');
    }
    return buckets + hash % NUMBUCKETS;
}

// Returns the array of that name, making an empty one if there is none. The bucket must be locked
// by the caller.
Array *CreateArray(Bucket *bucketPtr, const char *name) {
    int isNew;
    Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&bucketPtr->arrays, name, &isNew);
    if (!isNew) {
        return static_cast<Array *>(Rux_GetHashValue(entryPtr));
    }
    auto *arrayPtr = reinterpret_cast<Array *>(Rux_Alloc(sizeof(Array)));
    std::memset(arrayPtr, 0, sizeof(Array));
    arrayPtr->bucket = bucketPtr;
    arrayPtr->entry = entryPtr;
    Rux_InitHashTable(&arrayPtr->elements, RUX_STRING_KEYS);
    Rux_SetHashValue(entryPtr, arrayPtr);
    return arrayPtr;
}

// On success the array's bucket is left locked and the caller must unlock it. On null it is
// already unlocked, and a message is set unless LOCK_QUIET is given. With LOCK_CREATE_ARRAY the
// result is not null.
Array *LockArray(Rux_Interp *interp, const char *name, int flags) {
    Bucket *bucketPtr = BucketOf(name);
    Sp_RecursiveMutexLock(&bucketPtr->lock);
    if (flags & LOCK_CREATE_ARRAY) {
        return CreateArray(bucketPtr, name);
    }
    Rux_HashEntry *entryPtr = Rux_FindHashEntry(&bucketPtr->arrays, name);
    if (entryPtr != nullptr) {
        return static_cast<Array *>(Rux_GetHashValue(entryPtr));
    }
    UnlockBucket(bucketPtr);
    if (!(flags & LOCK_QUIET)) {
        Rux_AppendResult(interp, "\"", name, "\" is not a thread shared array", static_cast<char *>(nullptr));
    }
    return nullptr;
}

// Called when the free list is empty. The records are chained backwards: the list starts at record
// 99, runs down to record 0 and ends in what the list held before. Only record 0 notes the start
// of the chunk, which lets SvFinalize free each chunk once.
void SvAllocateContainers(Bucket *bucketPtr) {
    auto *chunk = reinterpret_cast<Container *>(Rux_Alloc(NUMCONTAINERS * sizeof(Container)));
    std::memset(chunk, 0, NUMCONTAINERS * sizeof(Container));
    chunk[0].chunkStart = chunk;
    for (int i = 1; i < NUMCONTAINERS; i++) {
        chunk[i].nextFree = &chunk[i - 1];
    }
    chunk[0].nextFree = bucketPtr->freeList;
    bucketPtr->freeList = &chunk[NUMCONTAINERS - 1];
}

Container *CreateContainer(Array *arrayPtr, Rux_HashEntry *entryPtr, Rux_Obj *value) {
    Bucket *bucketPtr = arrayPtr->bucket;
    if (bucketPtr->freeList == nullptr) {
        SvAllocateContainers(bucketPtr);
    }
    // generation is left alone when a record is taken from the list: it went up when the last
    // element was removed, and old handles are told apart by it.
    Container *svObj = bucketPtr->freeList;
    bucketPtr->freeList = svObj->nextFree;
    svObj->nextFree = nullptr;
    svObj->array = arrayPtr;
    svObj->bucket = bucketPtr;
    svObj->entry = entryPtr;
    svObj->value = value;
    Rux_IncrRefCount(value);
    svObj->handleEntry = nullptr;
    return svObj;
}

// Finds an element, first in memory and then in the array's store. One found in the store is
// brought into memory whatever the flags say; one found nowhere is made, with an empty value, only
// under ACQUIRE_CREATE_ELEMENT. Otherwise the result is null and nothing has changed.
Container *AcquireContainer(Array *arrayPtr, const char *key, int flags) {
    Rux_HashEntry *entryPtr = Rux_FindHashEntry(&arrayPtr->elements, key);
    if (entryPtr != nullptr) {
        return static_cast<Container *>(Rux_GetHashValue(entryPtr));
    }
    Rux_Obj *value = nullptr;
    if (PsStore *psPtr = arrayPtr->store) {
        char *bytes;
        size_t length;
        if (psPtr->getProc(psPtr->storeHandle, key, &bytes, &length) == 0) {
            value = Rux_NewStringObj(bytes, static_cast<int>(length));
            // The bytes belong to the store and go back through its own function, once the value
            // object has been made from them.
            psPtr->freeValueProc(bytes);
        }
    }
    if (value == nullptr && !(flags & ACQUIRE_CREATE_ELEMENT)) {
        return nullptr;
    }
    int isNew;
    entryPtr = Rux_CreateHashEntry(&arrayPtr->elements, key, &isNew);
    Container *svObj = CreateContainer(arrayPtr, entryPtr, value != nullptr ? value : Rux_NewObj());
    Rux_SetHashValue(entryPtr, svObj);
    return svObj;
}

// The key of an element, as its array's table holds it.
const char *KeyOf(Container *svObj) {
    // The pointer lies in the hash entry and is good only until that entry is deleted.
    return static_cast<const char *>(Rux_GetHashKey(&svObj->array->elements, svObj->entry));
}

// Removes an element and puts its record on the bucket's free list. The store is asked first: if
// it refuses, the result is 1 and the element is untouched. The bucket must be locked, and on
// success svObj may be read only for its bucket.
int DeleteContainer(Container *svObj) {
    if (PsStore *psPtr = svObj->array->store) {
        if (psPtr->deleteKeyProc(psPtr->storeHandle, KeyOf(svObj)) == -1) {
            return 1;
        }
    }
    Rux_DecrRefCount(svObj->value);
    if (svObj->handleEntry != nullptr) {
        // Taking the record out of handles is what makes Sv_GetContainer answer "key has been
        // deleted".
        Rux_DeleteHashEntry(svObj->handleEntry);
    }
    if (svObj->entry != nullptr) {
        Rux_DeleteHashEntry(svObj->entry);
    }
    svObj->array = nullptr;
    svObj->entry = nullptr;
    svObj->handleEntry = nullptr;
    svObj->value = nullptr;
    // A later element in this record may get a handle entry under the same address; the new number
    // keeps handles of the old element from reaching it.
    svObj->generation++;
    svObj->nextFree = svObj->bucket->freeList;
    svObj->bucket->freeList = svObj;
    return 0;
}

// Removes the elements one by one, deleting each table entry while the walk stands on it. It stops
// at the first one the store refuses, and those before it are gone by then.
int FlushArray(Array *arrayPtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&arrayPtr->elements, &search); entryPtr != nullptr;
         entryPtr = Rux_NextHashEntry(&search)) {
        if (DeleteContainer(static_cast<Container *>(Rux_GetHashValue(entryPtr))) != 0) {
            return 1;
        }
    }
    return 0;
}

// Closes the array's store and unbinds it; 1 when the store refused.
int CloseStore(Array *arrayPtr) {
    PsStore *psPtr = arrayPtr->store;
    if (psPtr->closeProc(psPtr->storeHandle) == -1) {
        return 1;
    }
    Rux_Free(reinterpret_cast<char *>(psPtr));
    arrayPtr->store = nullptr;
    return 0;
}

// In a bound array the elements are deleted through the store, so their keys leave the store too.
// A caller that wants to keep them has to close the store first. On 1 the array still exists; on 0
// its memory is freed and the bucket stays locked.
int DeleteArray(Array *arrayPtr) {
    if (FlushArray(arrayPtr) != 0) {
        return 1;
    }
    if (arrayPtr->store != nullptr && CloseStore(arrayPtr) != 0) {
        return 1;
    }
    Rux_Free(arrayPtr->bindAddress);
    if (arrayPtr->entry != nullptr) {
        Rux_DeleteHashEntry(arrayPtr->entry);
    }
    Rux_DeleteHashTable(&arrayPtr->elements);
    Rux_Free(reinterpret_cast<char *>(arrayPtr));
    return 0;
}

// Asks the store for its last error, so it must be called while the store is still open.
void StoreError(Rux_Interp *interp, PsStore *psPtr) {
    Rux_SetObjResult(interp, Rux_NewStringObj(psPtr->errorProc(psPtr->storeHandle), -1));
}

// Ends the work on an element without unlocking. RELEASE_CHANGED writes the value to the array's
// store, if it has one. RELEASE_ERROR matches neither case and gives RUX_ERROR, so a failing
// command can return the result directly.
int ReleaseContainer(Rux_Interp *interp, Container *svObj, int mode) {
    switch (mode) {
    case RELEASE_UNCHANGED:
        return RUX_OK;
    case RELEASE_CHANGED: {
        PsStore *psPtr = svObj->array != nullptr ? svObj->array->store : nullptr;
        if (psPtr == nullptr) {
            return RUX_OK;
        }
        int length;
        char *bytes = Rux_GetStringFromObj(svObj->value, &length);
        if (psPtr->putProc(psPtr->storeHandle, KeyOf(svObj), bytes, static_cast<size_t>(length)) == -1) {
            StoreError(interp, psPtr);
            return RUX_ERROR;
        }
        return RUX_OK;
    }
    }
    return RUX_ERROR;
}

// A copy of the first handler of the binding's type, with its store
// opened; null when no handler opens it or another array has the binding.
PsStore *GetPsStore(const char *binding) {
    for (int i = 0; i < NUMBUCKETS; i++) {
        Bucket *bucketPtr = &buckets[i];
        Sp_RecursiveMutexLock(&bucketPtr->lock);
        Rux_HashSearch search;
        bool taken = false;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&bucketPtr->arrays, &search);
             entryPtr != nullptr && !taken; entryPtr = Rux_NextHashEntry(&search)) {
            auto *arrayPtr = static_cast<Array *>(Rux_GetHashValue(entryPtr));
            // The address alone is not enough: an array that was unbound still has its text, and
            // only an open store makes the binding taken.
            taken = arrayPtr->bindAddress != nullptr && arrayPtr->store != nullptr &&
                    std::strcmp(arrayPtr->bindAddress, binding) == 0;
        }
        UnlockBucket(bucketPtr);
        if (taken) {
            return nullptr;
        }
    }
    // The text is split at the first colon: "abc:x:y" has type "abc" and address "x:y". Without a
    // colon the whole text is the type and the address passed on is null.
    const char *colon = std::strchr(binding, ':');
    size_t typeLength = colon != nullptr ? static_cast<size_t>(colon - binding) : std::strlen(binding);
    const char *address = colon != nullptr ? colon + 1 : nullptr;
    Hold hold(&svMutex);
    for (PsStore *psPtr = psStore; psPtr != nullptr; psPtr = psPtr->next) {
        // The lengths are compared first, otherwise a type "abc" would also match a handler named
        // "abcd".
        if (std::strlen(psPtr->typeName) != typeLength || std::strncmp(psPtr->typeName, binding, typeLength) != 0) {
            continue;
        }
        // The opened handle goes into the listed record only to be copied from there, under
        // svMutex. Each array gets a copy of its own, because several can use the same handler
        // with different stores.
        psPtr->storeHandle = psPtr->openProc(address);
        // A handler that matches but cannot open ends the search; handlers registered earlier
        // under the same type are not tried.
        if (psPtr->storeHandle == nullptr) {
            return nullptr;
        }
        auto *copy = reinterpret_cast<PsStore *>(Rux_Alloc(sizeof(PsStore)));
        *copy = *psPtr;
        copy->next = nullptr;
        return copy;
    }
    return nullptr;
}

void NoKey(Rux_Interp *interp, const char *array, const char *key) {
    Rux_AppendResult(interp, "no key ", array, "(", key, ")", static_cast<char *>(nullptr));
}

// At process exit; while other threads may still be working on the store,
// it is left for the system to reclaim with the process.
void SvFinalize(Rux_ClientData) {
    if (ThreadOthersListed()) {
        return;
    }
    {
        Hold hold(&bucketsMutex);
        if (buckets != nullptr) {
            for (int i = 0; i < NUMBUCKETS; i++) {
                Bucket *bucketPtr = &buckets[i];
                Rux_HashSearch search;
                for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&bucketPtr->arrays, &search); entryPtr != nullptr;
                     entryPtr = Rux_NextHashEntry(&search)) {
                    auto *arrayPtr = static_cast<Array *>(Rux_GetHashValue(entryPtr));
                    // The store keeps its keys: closed first, the array
                    // flushes as an unbound one.
                    if (arrayPtr->store != nullptr) {
                        CloseStore(arrayPtr);
                    }
                    DeleteArray(arrayPtr);
                }
                Sp_RecursiveMutexFinalize(&bucketPtr->lock);
                // Every container is free now; each chunk is freed once,
                // through the record that starts it.
                Container *chunks = nullptr;
                for (Container *svObj = bucketPtr->freeList; svObj != nullptr; svObj = svObj->nextFree) {
                    if (svObj->chunkStart != nullptr) {
                        // The entry member is free for use now that the record holds no element,
                        // and it links the chunk starts together. Nothing is freed during this
                        // walk, since the free list runs through the same memory.
                        svObj->chunkStart->entry = reinterpret_cast<Rux_HashEntry *>(chunks);
                        chunks = svObj->chunkStart;
                    }
                }
                while (chunks != nullptr) {
                    Container *next = reinterpret_cast<Container *>(chunks->entry);
                    Rux_Free(reinterpret_cast<char *>(chunks));
                    chunks = next;
                }
                Rux_DeleteHashTable(&bucketPtr->handles);
                Rux_DeleteHashTable(&bucketPtr->arrays);
            }
            Rux_Free(reinterpret_cast<char *>(buckets));
            // Null lets a later Sv_Init build the table again.
            buckets = nullptr;
        }
    }
    Hold hold(&svMutex);
    while (SvCmdInfo *cmdPtr = svCmdInfo) {
        svCmdInfo = cmdPtr->next;
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
    while (RegType *typePtr = regType) {
        regType = typePtr->next;
        Rux_Free(reinterpret_cast<char *>(typePtr));
    }
    while (PsStore *psPtr = psStore) {
        psStore = psPtr->next;
        Rux_Free(reinterpret_cast<char *>(psPtr));
    }
    // The standard commands went with the list above, so they have to be registered again before
    // the next use.
    stdRegistered = 0;
}

// ------------------------------------------------------------ commands

// Locates without creating; when missing, locates again creating both the
// array and the element.  Returns the first call's code when it failed
// outright, else the second's; *createdPtr tells whether it made the element.
int GetOrCreate(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Container **svObjPtr, int *offsetPtr,
                bool *createdPtr) {
    // The container passed in decides how the element is found: null means by the words of the
    // command, otherwise by handle. It is kept so that the second attempt starts the same way. For
    // a removed handle element that attempt fails too, and the result is RUX_ERROR.
    Container *handle = *svObjPtr;
    int code = Sv_GetContainer(interp, objc, objv, svObjPtr, offsetPtr, 0);
    *createdPtr = false;
    if (code != RUX_BREAK) {
        return code;
    }
    // Clears the "no key" or "not an array" message of the first attempt, which is no error here.
    Rux_ResetResult(interp);
    *svObjPtr = handle;
    *createdPtr = true;
    code = Sv_GetContainer(interp, objc, objv, svObjPtr, offsetPtr, LOCK_CREATE_ARRAY | ACQUIRE_CREATE_ELEMENT);
    return code == RUX_OK ? RUX_OK : RUX_ERROR;
}

void SetValue(Container *svObj, Rux_Obj *value) {
    // The copy is made before the old value is dropped, and the element takes its own reference to
    // it. The bucket must be locked; writing to a store is left to ReleaseContainer.
    Rux_Obj *copy = Sv_DuplicateObj(value);
    Rux_IncrRefCount(copy);
    Rux_DecrRefCount(svObj->value);
    svObj->value = copy;
}

// Declared ahead because SvObjObjCmd creates commands that run it.
int SvObjDispatchObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

// Runs when a handle command goes away. It frees only the handle's own data, and the element stays
// in the store.
void SvHandleDeleted(Rux_ClientData clientData) {
    Rux_Free(static_cast<char *>(clientData));
}

int SvObjObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Always array and key by position, also through a handle.
    Container *svObj = nullptr;
    (void)clientData;
    int offset;
    bool created;
    int code = GetOrCreate(interp, objc, objv, &svObj, &offset, &created);
    if (code != RUX_OK) {
        return RUX_ERROR;
    }
    if (created) {
        // The value word is only a default: it is used when the element was just made and ignored
        // when it already existed.
        Rux_Obj *value = objc > 3 ? objv[3] : nullptr;
        if (value != nullptr) {
            SetValue(svObj, value);
        }
    }
    // The entry is made once per element, with the record's address as its key, however many
    // interpreters ask for a handle.
    if (svObj->handleEntry == nullptr) {
        int isNew;
        svObj->handleEntry = Rux_CreateHashEntry(&svObj->bucket->handles, reinterpret_cast<const char *>(svObj), &isNew);
    }
    char name[64];
    // The name is made of the record's address and its generation, so asking twice for one element
    // gives the same name, and a later element in the same record gives another.
    std::snprintf(name, sizeof(name), "::%p.%d", static_cast<void *>(svObj), svObj->generation);
    auto *handle = reinterpret_cast<SvHandle *>(Rux_Alloc(sizeof(SvHandle)));
    handle->container = svObj;
    handle->generation = svObj->generation;
    Rux_CreateObjCommand(interp, name, SvObjDispatchObjCmd, handle, SvHandleDeleted);
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewStringObj(name, -1));
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

int SvObjDispatchObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "args");
        return RUX_ERROR;
    }
    const char *method = Rux_GetString(objv[1]);
    // Methods are looked up in the same list that the tsv:: commands come from. New entries go to
    // the front, so the one registered last under a name is found.
    SvCmdInfo *cmdPtr = svCmdInfo;
    while (cmdPtr != nullptr && std::strcmp(cmdPtr->name, method) != 0) {
        cmdPtr = cmdPtr->next;
    }
    if (cmdPtr == nullptr) {
        Rux_AppendResult(interp, "invalid command name \"", method, "\"", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    // The generation is checked with the bucket held for the whole call, so
    // the command works on the element the handle was made for or on none.
    auto *handle = static_cast<SvHandle *>(clientData);
    Container *svObj = handle->container;
    // Readable before the lock is taken, because a record's bucket does not change when the record
    // is reused.
    Bucket *bucketPtr = svObj->bucket;
    Sp_RecursiveMutexLock(&bucketPtr->lock);
    if (svObj->generation != handle->generation ||
        Rux_FindHashEntry(&bucketPtr->handles, reinterpret_cast<const char *>(svObj)) == nullptr) {
        UnlockBucket(bucketPtr);
        Rux_SetResult(interp, const_cast<char *>("key has been deleted"), RUX_STATIC);
        return RUX_ERROR;
    }
    // The command receives the element as its client data, which makes Sv_GetContainer skip the
    // array and key words: for "handle set 5" the value is word 2.
    int code = cmdPtr->objProc(svObj, interp, objc, objv);
    // The bucket is unlocked through the saved pointer, since the command may have removed the
    // element and put its record on the free list.
    UnlockBucket(bucketPtr);
    return code;
}

int SvSetObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *svObj = static_cast<Container *>(clientData);
    int offset;
    // The first attempt creates nothing, so merely reading a missing element does not leave an
    // empty one behind.
    int code = Sv_GetContainer(interp, objc, objv, &svObj, &offset, 0);
    if (code == RUX_ERROR) {
        return RUX_ERROR;
    }
    // The offset is filled in even when the element is missing: it is 3 for "tsv::set array key
    // value" and 2 through a handle.
    bool hasValue = objc > offset;
    if (code == RUX_BREAK) {
        // The message of the failed lookup is still in the result and becomes the error of the
        // read.
        if (!hasValue) {
            return RUX_ERROR;
        }
        Rux_ResetResult(interp);
        svObj = static_cast<Container *>(clientData);
        if (Sv_GetContainer(interp, objc, objv, &svObj, &offset, LOCK_CREATE_ARRAY | ACQUIRE_CREATE_ELEMENT) !=
            RUX_OK) {
            return RUX_ERROR;
        }
    }
    if (!hasValue) {
        Rux_SetObjResult(interp, Sv_DuplicateObj(svObj->value));
        return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
    }
    // A store that refuses the new value leaves the element as it was.
    Rux_Obj *oldValue = svObj->value;
    // The extra reference keeps the old value alive when SetValue drops the element's own one.
    Rux_IncrRefCount(oldValue);
    SetValue(svObj, objv[offset]);
    Rux_SetObjResult(interp, objv[offset]);
    code = ReleaseContainer(interp, svObj, RELEASE_CHANGED);
    if (code != RUX_OK) {
        Rux_DecrRefCount(svObj->value);
        // The extra reference now serves as the element's, so the count is as it was before. On
        // success it is dropped instead, which lets the old value go.
        svObj->value = oldValue;
    } else {
        Rux_DecrRefCount(oldValue);
    }
    UnlockBucket(svObj->bucket);
    return code;
}

// Locates the element of get and pop, whose optional variable makes a
// missing element the answer 0 instead of an error.  RUX_CONTINUE when it
// was found and its bucket is locked; otherwise the command's code.
int LocateWithVar(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[], Container **svObjPtr,
                  Rux_Obj **varNamePtr) {
    *svObjPtr = static_cast<Container *>(clientData);
    int offset;
    int code = Sv_GetContainer(interp, objc, objv, svObjPtr, &offset, 0);
    if (code == RUX_ERROR) {
        return RUX_ERROR;
    }
    *varNamePtr = objc > offset ? objv[offset] : nullptr;
    if (code == RUX_OK) {
        return RUX_CONTINUE;
    }
    if (*varNamePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_ResetResult(interp);
    // A missing element is no error when a variable is named: the answer is 0 and the variable is
    // left alone.
    Rux_SetObjResult(interp, Rux_NewIntObj(0));
    return RUX_OK;
}

int SvGetObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    Rux_Obj *varName;
    int code = LocateWithVar(clientData, interp, objc, objv, &svObj, &varName);
    if (code != RUX_CONTINUE) {
        return code;
    }
    // Copied while the bucket is locked, so that another thread cannot change the value halfway
    // and the interpreter gets objects of its own.
    Rux_Obj *copy = Sv_DuplicateObj(svObj->value);
    if (varName == nullptr) {
        Rux_SetObjResult(interp, copy);
        return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
    }
    // Held over the assignment, so that the copy is freed by the next step if the variable could
    // not be set.
    Rux_IncrRefCount(copy);
    Rux_Obj *set = Rux_ObjSetVar2(interp, varName, nullptr, copy, 0);
    Rux_DecrRefCount(copy);
    if (set == nullptr) {
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewIntObj(1));
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

// Answers 0 for a missing array, a missing key and a removed handle element alike, since each
// comes back as RUX_BREAK. Only a wrong number of words is an error.
int SvExistsObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *svObj = static_cast<Container *>(clientData);
    int offset;
    int code = Sv_GetContainer(interp, objc, objv, &svObj, &offset, 0);
    if (code == RUX_BREAK) {
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewIntObj(0));
        return RUX_OK;
    }
    if (code == RUX_ERROR) {
        return RUX_ERROR;
    }
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewIntObj(1));
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

int SvIncrObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *svObj = static_cast<Container *>(clientData);
    int offset;
    bool created;
    if (GetOrCreate(interp, objc, objv, &svObj, &offset, &created) != RUX_OK) {
        return RUX_ERROR;
    }
    long count = 1;
    if (objc > offset && Rux_GetLongFromObj(interp, objv[offset], &count) != RUX_OK) {
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    // A new element holds an empty value, which is not a number, so counting starts at 0 without
    // parsing it: "tsv::incr a n 5" on a missing key gives 5, and without the amount it gives 1.
    long current = 0;
    if (!created && Rux_GetLongFromObj(interp, svObj->value, &current) != RUX_OK) {
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    // Added as unsigned, where overflow wraps by definition; as signed it would be undefined. The
    // largest long plus 1 becomes the smallest.
    long sum = static_cast<long>(static_cast<unsigned long>(current) + static_cast<unsigned long>(count));
    Rux_SetLongObj(svObj->value, sum);
    Rux_ResetResult(interp);
    // The result is a new object, because the one in the store must not be shared with the
    // interpreter.
    Rux_SetObjResult(interp, Rux_NewLongObj(sum));
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

int SvAppendObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *svObj = static_cast<Container *>(clientData);
    int offset;
    // Creates at once instead of trying first: an empty new value is already the right start for
    // appending.
    if (Sv_GetContainer(interp, objc, objv, &svObj, &offset, LOCK_CREATE_ARRAY | ACQUIRE_CREATE_ELEMENT) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    if (objc <= offset) {
        Rux_WrongNumArgs(interp, offset, objv, "value ?value ...?");
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    for (int i = offset; i < objc; i++) {
        // Each word is copied before it is appended, so nothing inside the caller's object can end
        // up shared with the stored value.
        Rux_Obj *copy = Sv_DuplicateObj(objv[i]);
        Rux_IncrRefCount(copy);
        Rux_AppendObjToObj(svObj->value, copy);
        Rux_DecrRefCount(copy);
    }
    Rux_SetObjResult(interp, Sv_DuplicateObj(svObj->value));
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

int SvPopObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    Rux_Obj *varName;
    int code = LocateWithVar(clientData, interp, objc, objv, &svObj, &varName);
    if (code != RUX_CONTINUE) {
        return code;
    }
    // The extra reference carries the value past DeleteContainer, which drops the element's own.
    // After that this thread is the only user, so the object is handed over without a copy.
    Rux_Obj *value = svObj->value;
    Rux_IncrRefCount(value);
    // Bucket and store are read now, because DeleteContainer clears the array pointer they are
    // reached through.
    Bucket *bucketPtr = svObj->bucket;
    PsStore *psPtr = svObj->array->store;
    if (DeleteContainer(svObj) != 0) {
        StoreError(interp, psPtr);
        Rux_DecrRefCount(value);
        UnlockBucket(bucketPtr);
        return RUX_ERROR;
    }
    code = RUX_OK;
    if (varName == nullptr) {
        Rux_SetObjResult(interp, value);
    } else if (Rux_ObjSetVar2(interp, varName, nullptr, value, 0) != nullptr) {
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewIntObj(1));
    } else {
        code = RUX_ERROR;
    }
    Rux_DecrRefCount(value);
    UnlockBucket(bucketPtr);
    return code;
}

// Gives an element a new key within its array. The record stays the same, so handles made for it
// go on working under the new key.
int SvMoveObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *svObj = static_cast<Container *>(clientData);
    int offset;
    if (Sv_GetContainer(interp, objc, objv, &svObj, &offset, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc != offset + 1) {
        Rux_WrongNumArgs(interp, offset, objv, "newkey");
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    const char *newKey = Rux_GetString(objv[offset]);
    int isNew;
    // Making the new entry also tests for a clash, and moving an element to its own key counts as
    // one. The entry has no value until the end, which no other thread sees as the bucket is
    // locked.
    Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&svObj->array->elements, newKey, &isNew);
    if (!isNew) {
        Rux_AppendResult(interp, "key \"", newKey, "\" exists", static_cast<char *>(nullptr));
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    if (PsStore *psPtr = svObj->array->store) {
        // KeyOf still gives the old key here. If the store refuses, the new entry is taken out
        // again and the element keeps its place.
        if (psPtr->deleteKeyProc(psPtr->storeHandle, KeyOf(svObj)) == -1) {
            Rux_DeleteHashEntry(entryPtr);
            StoreError(interp, psPtr);
            return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
        }
    }
    Rux_DeleteHashEntry(svObj->entry);
    svObj->entry = entryPtr;
    Rux_SetHashValue(entryPtr, svObj);
    // The element's entry is the new one now, so this writes the value to the store under the new
    // key.
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

// With only an array name the whole array goes; with keys just those elements. Keys are handled in
// order, so when one is missing the ones before it are already removed.
int SvUnsetObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "array ?key ...?");
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[1]);
    Array *arrayPtr = LockArray(interp, name, 0);
    if (arrayPtr == nullptr) {
        return RUX_ERROR;
    }
    Bucket *bucketPtr = arrayPtr->bucket;
    if (objc == 2) {
        // Saved because arrayPtr may be freed by the call. When DeleteArray fails the store is
        // still open, and its message can be read.
        PsStore *psPtr = arrayPtr->store;
        int code = RUX_OK;
        if (DeleteArray(arrayPtr) != 0) {
            StoreError(interp, psPtr);
            code = RUX_ERROR;
        }
        UnlockBucket(bucketPtr);
        return code;
    }
    for (int i = 2; i < objc; i++) {
        const char *key = Rux_GetString(objv[i]);
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(&arrayPtr->elements, key);
        if (entryPtr == nullptr) {
            UnlockBucket(bucketPtr);
            NoKey(interp, name, key);
            return RUX_ERROR;
        }
        if (DeleteContainer(static_cast<Container *>(Rux_GetHashValue(entryPtr))) != 0) {
            StoreError(interp, arrayPtr->store);
            UnlockBucket(bucketPtr);
            return RUX_ERROR;
        }
    }
    UnlockBucket(bucketPtr);
    return RUX_OK;
}

int SvNamesObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
    Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
    // The buckets are locked one after another, not together, so the list is no snapshot: an array
    // made or removed during the walk may be missing or still listed.
    for (int i = 0; i < NUMBUCKETS; i++) {
        Bucket *bucketPtr = &buckets[i];
        Sp_RecursiveMutexLock(&bucketPtr->lock);
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&bucketPtr->arrays, &search); entryPtr != nullptr;
             entryPtr = Rux_NextHashEntry(&search)) {
            auto *key = static_cast<const char *>(Rux_GetHashKey(&bucketPtr->arrays, entryPtr));
            // Names that start with a dot are left out only when the command was called with
            // client data; the tsv:: commands are created without any.
            if (clientData != nullptr && key[0] == '.') {
                continue;
            }
            if (pattern == nullptr || Rux_StringMatch(key, pattern)) {
                Rux_ListObjAppendElement(nullptr, listObj, Rux_NewStringObj(key, -1));
            }
        }
        UnlockBucket(bucketPtr);
    }
    Rux_SetObjResult(interp, listObj);
    return RUX_OK;
}

// Runs a script with the array's bucket locked, so its tsv:: commands on that array form one step
// for other threads. Arrays that share the bucket are locked out for the same time. A missing
// array is created first.
int SvLockObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_AppendResult(interp, "wrong # args: should be \"", Rux_GetString(objv[0]), " array arg ?arg...?\"",
                         static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    Array *arrayPtr = LockArray(interp, Rux_GetString(objv[1]), LOCK_CREATE_ARRAY);
    // Saved because the script may unset the array, and its record could not be asked for the
    // bucket afterwards.
    Bucket *bucketPtr = arrayPtr->bucket;
    Rux_Obj *script = objc == 3 ? Rux_DuplicateObj(objv[2]) : Rux_ConcatObj(objc - 2, objv + 2);
    Rux_IncrRefCount(script);
    Rux_AllowExceptions(interp);
    int code = Rux_EvalObjEx(interp, script, RUX_EVAL_DIRECT);
    Rux_DecrRefCount(script);
    if (code == RUX_ERROR) {
        char message[64];
        std::snprintf(message, sizeof(message), "\n    (\"eval\" body line %d)", Rux_GetErrorLine(interp));
        Rux_AddObjErrorInfo(interp, message, -1);
    }
    // Reached for every result code of the script, so an error or a break also releases the
    // bucket.
    UnlockBucket(bucketPtr);
    return code;
}

// The bind option; *arrayPtrPtr is the array, locked, or null, and holds
// the array left locked on return.
int Bind(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Array **arrayPtrPtr) {
    if (objc < 4) {
        Rux_WrongNumArgs(interp, 2, objv, "array handle");
        return RUX_ERROR;
    }
    Array *arrayPtr = *arrayPtrPtr;
    if (arrayPtr != nullptr && arrayPtr->store != nullptr) {
        Rux_SetResult(interp, const_cast<char *>("array is already bound"), RUX_STATIC);
        return RUX_ERROR;
    }
    const char *binding = Rux_GetString(objv[3]);
    // The scan of the other arrays' bindings takes every bucket in turn, so
    // the array's own is let go meanwhile and looked up again after.
    if (arrayPtr != nullptr) {
        UnlockBucket(arrayPtr->bucket);
        *arrayPtrPtr = nullptr;
    }
    PsStore *psPtr = GetPsStore(binding);
    if (psPtr == nullptr) {
        Rux_AppendResult(interp, "can't open persistent storage on \"", binding, "\"", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    // Creates the array if it did not exist or was removed while the bucket was unlocked.
    arrayPtr = LockArray(interp, Rux_GetString(objv[2]), LOCK_CREATE_ARRAY);
    *arrayPtrPtr = arrayPtr;
    // Tested a second time because another thread may have bound the array meanwhile. The store
    // just opened is then closed again, and the binding in place stays.
    if (arrayPtr->store != nullptr) {
        psPtr->closeProc(psPtr->storeHandle);
        Rux_Free(reinterpret_cast<char *>(psPtr));
        Rux_SetResult(interp, const_cast<char *>("array is already bound"), RUX_STATIC);
        return RUX_ERROR;
    }
    arrayPtr->store = psPtr;
    size_t length = std::strlen(binding);
    arrayPtr->bindAddress = Rux_Alloc(length + 1);
    std::memcpy(arrayPtr->bindAddress, binding, length + 1);
    Rux_HashSearch search;
    // The array's own elements are written to the store before the store's keys are read. A key
    // that is in both therefore keeps the value from memory.
    for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&arrayPtr->elements, &search); entryPtr != nullptr;
         entryPtr = Rux_NextHashEntry(&search)) {
        if (ReleaseContainer(interp, static_cast<Container *>(Rux_GetHashValue(entryPtr)), RELEASE_CHANGED) !=
            RUX_OK) {
            return RUX_ERROR;
        }
    }
    char *key;
    char *bytes;
    size_t size;
    for (int more = psPtr->firstProc(psPtr->storeHandle, &key, &bytes, &size); more == 0;
         more = psPtr->nextProc(psPtr->storeHandle, &key, &bytes, &size)) {
        // Only the key is of use here. AcquireContainer reads the value itself through the store,
        // and leaves a key that is already in memory as it is.
        psPtr->freeValueProc(bytes);
        AcquireContainer(arrayPtr, key, ACQUIRE_CREATE_ELEMENT);
    }
    return RUX_OK;
}

int SvArrayObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"set",    "reset",   "get",  "names",  "size",
                                          "exists", "isbound", "bind", "unbind", nullptr};
    enum { A_SET, A_RESET, A_GET, A_NAMES, A_SIZE, A_EXISTS, A_ISBOUND, A_BIND, A_UNBIND };
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "option array");
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[2]);
    // Null means that there is no such array and no bucket is locked. Most options can answer that
    // themselves, so the quiet form is used and no error is set.
    Array *arrayPtr = LockArray(interp, name, LOCK_QUIET);
    Rux_ResetResult(interp);
    int index;
    int code = RUX_OK;
    if (Rux_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != RUX_OK) {
        code = RUX_ERROR;
        // Once the lock has been tried, each way out passes through done, which unlocks the bucket
        // if there is an array.
        goto done;
    }
    switch (index) {
    case A_EXISTS:
        Rux_SetObjResult(interp, Rux_NewIntObj(arrayPtr != nullptr));
        break;
    case A_ISBOUND:
        Rux_SetObjResult(interp, Rux_NewIntObj(arrayPtr != nullptr && arrayPtr->store != nullptr));
        break;
    case A_SIZE: {
        int size = arrayPtr != nullptr ? arrayPtr->elements.numEntries : 0;
        Rux_SetObjResult(interp, Rux_NewIntObj(size));
        break;
    }
    case A_GET:
    case A_NAMES: {
        // A missing array gives an empty result, not an error.
        if (arrayPtr == nullptr) {
            break;
        }
        const char *pattern = objc > 3 ? Rux_GetString(objv[3]) : nullptr;
        Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&arrayPtr->elements, &search); entryPtr != nullptr;
             entryPtr = Rux_NextHashEntry(&search)) {
            auto *key = static_cast<const char *>(Rux_GetHashKey(&arrayPtr->elements, entryPtr));
            if (pattern != nullptr && !Rux_StringMatch(key, pattern)) {
                continue;
            }
            Rux_ListObjAppendElement(nullptr, listObj, Rux_NewStringObj(key, -1));
            if (index == A_GET) {
                auto *svObj = static_cast<Container *>(Rux_GetHashValue(entryPtr));
                Rux_ListObjAppendElement(nullptr, listObj, Sv_DuplicateObj(svObj->value));
            }
        }
        Rux_SetObjResult(interp, listObj);
        break;
    }
    case A_SET:
    case A_RESET: {
        int count = objc - 3;
        Rux_Obj *const *pairs = objv + 3;
        Rux_Obj **elems;
        // "set a k v" has two words after the array and uses them as they are. "set a {k v}" has
        // one, which is split as a list and also gives count 2. With no words count is 0 and the
        // array is only created, or emptied by reset.
        if (count == 1) {
            if (Rux_ListObjGetElements(interp, objv[3], &count, &elems) != RUX_OK) {
                code = RUX_ERROR;
                break;
            }
            pairs = elems;
        }
        // Tested before anything is created or flushed, so a bad list leaves the array as it was.
        if (count % 2 != 0) {
            Rux_SetResult(interp, const_cast<char *>("list must have an even number of elements"), RUX_STATIC);
            code = RUX_ERROR;
            break;
        }
        // The pairs of a list word stay valid: its value is held by the
        // caller's word, and nothing here runs a script.
        if (arrayPtr == nullptr) {
            arrayPtr = LockArray(interp, name, LOCK_CREATE_ARRAY);
        }
        if (index == A_RESET && FlushArray(arrayPtr) != 0) {
            StoreError(interp, arrayPtr->store);
            code = RUX_ERROR;
            break;
        }
        // If the store refuses a value the loop ends there; the pairs before it stay set.
        for (int i = 0; i < count; i += 2) {
            Container *svObj = AcquireContainer(arrayPtr, Rux_GetString(pairs[i]), ACQUIRE_CREATE_ELEMENT);
            SetValue(svObj, pairs[i + 1]);
            if (ReleaseContainer(interp, svObj, RELEASE_CHANGED) != RUX_OK) {
                code = RUX_ERROR;
                break;
            }
        }
        break;
    }
    case A_BIND:
        // Passed by address because Bind unlocks the array and looks it up anew, possibly creating
        // it. Whatever it leaves in arrayPtr is unlocked at done.
        code = Bind(interp, objc, objv, &arrayPtr);
        break;
    case A_UNBIND:
        if (arrayPtr != nullptr && arrayPtr->store != nullptr) {
            // Only the store is detached. The elements stay in memory and the array goes on as an
            // unbound one.
            if (CloseStore(arrayPtr) != 0) {
                // CloseStore keeps the record when the store refuses.
                StoreError(interp, arrayPtr->store);
                code = RUX_ERROR;
            }
        } else {
            Rux_SetResult(interp, const_cast<char *>("shared variable is not bound"), RUX_STATIC);
            code = RUX_ERROR;
        }
        break;
    }
done:
    if (arrayPtr != nullptr) {
        UnlockBucket(arrayPtr->bucket);
    }
    return code;
}

// Fills the command list once per process. The flag is tested again under initMutex, so that two
// interpreters starting together do not list each command twice.
void SvRegisterStdCommands() {
    if (__atomic_load_n(&stdRegistered, __ATOMIC_ACQUIRE)) {
        return;
    }
    Hold hold(&initMutex);
    if (stdRegistered) {
        return;
    }
    struct Command {
        const char *name;
        Rux_ObjCmdProc *proc;
    };
    static const Command commands[] = {
        {"var", SvObjObjCmd},       {"object", SvObjObjCmd},  {"set", SvSetObjCmd},       {"unset", SvUnsetObjCmd},
        {"get", SvGetObjCmd},       {"incr", SvIncrObjCmd},   {"exists", SvExistsObjCmd}, {"append", SvAppendObjCmd},
        {"array", SvArrayObjCmd},   {"names", SvNamesObjCmd}, {"pop", SvPopObjCmd},       {"move", SvMoveObjCmd},
        {"lock", SvLockObjCmd}};
    for (const Command &command : commands) {
        Sv_RegisterCommand(command.name, command.proc, nullptr);
    }
    // Set after the last command is listed, so a thread that skips the work finds the list
    // complete.
    __atomic_store_n(&stdRegistered, 1, __ATOMIC_RELEASE);
}

} // namespace

// ------------------------------------------------------------ exported

void Sv_RegisterPsStore(const PsStore *psStorePtr) {
    auto *copy = reinterpret_cast<PsStore *>(Rux_Alloc(sizeof(PsStore)));
    *copy = *psStorePtr;
    Hold hold(&svMutex);
    copy->next = psStore;
    psStore = copy;
}

// Shortens Sv_GetContainer to yes or no for commands that need no distinction between missing and
// wrong. On true the bucket is locked and the caller has to finish with Sv_PutContainer.
bool SvLocate(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
              Container **containerPtr, int *offsetPtr, bool create) {
    *containerPtr = static_cast<Container *>(clientData);
    int flags = create ? LOCK_CREATE_ARRAY | ACQUIRE_CREATE_ELEMENT : 0;
    return Sv_GetContainer(interp, objc, objv, containerPtr, offsetPtr, flags) == RUX_OK;
}

// Reports a usage error after the element was located. offset tells how many words to repeat in
// the message, and the bucket is unlocked on the way out.
int SvUsage(Rux_Interp *interp, Container *container, int offset, Rux_Obj *const objv[], const char *usage) {
    Rux_WrongNumArgs(interp, offset, objv, usage);
    return Sv_PutContainer(interp, container, RELEASE_ERROR);
}

// Gives the stored object itself, neither copied nor counted. It may be used only while the bucket
// is locked, and must go through Sv_DuplicateObj before an interpreter gets it.
Rux_Obj *SvContainerValue(Container *container) {
    return container->value;
}

void Sv_RegisterCommand(const char *cmdName, Rux_ObjCmdProc *objProc, Rux_CmdDeleteProc *deleteProc) {
    size_t length = std::strlen(cmdName);
    // Record and name share one block. sizeof("tsv::") is 6 with its end mark, so "get" needs 6 +
    // 3 = 9 bytes, just enough for "tsv::get" and a closing zero.
    auto *cmdPtr = reinterpret_cast<SvCmdInfo *>(Rux_Alloc(sizeof(SvCmdInfo) + sizeof("tsv::") + length));
    char *fullName = reinterpret_cast<char *>(cmdPtr + 1);
    std::memcpy(fullName, "tsv::", 5);
    std::memcpy(fullName + 5, cmdName, length + 1);
    cmdPtr->cmdName = fullName;
    cmdPtr->name = fullName + 5;
    cmdPtr->objProc = objProc;
    cmdPtr->deleteProc = deleteProc;
    Hold hold(&svMutex);
    // Interpreters get their commands in Sv_Init, so one set up before this call does not get the
    // new command from it.
    cmdPtr->next = svCmdInfo;
    svCmdInfo = cmdPtr;
}

// From here on Sv_DuplicateObj copies values of this type with dupProc; other types unknown to it
// are copied as strings. The newest entry for a type wins.
void Sv_RegisterObjType(const Rux_ObjType *typePtr, SvDupProc *dupProc) {
    auto *regPtr = reinterpret_cast<RegType *>(Rux_Alloc(sizeof(RegType)));
    regPtr->type = typePtr;
    regPtr->dupProc = dupProc;
    Hold hold(&svMutex);
    regPtr->next = regType;
    regType = regPtr;
}

// Locates an element for a command: by handle if *containerPtr is set, else by the array and key
// words. On RUX_OK its bucket is locked and the caller must release it. RUX_BREAK means missing
// and RUX_ERROR too few words; both leave nothing locked and a message in the result. *offsetPtr
// becomes the index of the first argument after the element.
int Sv_GetContainer(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Container **containerPtr, int *offsetPtr,
                    int flags) {
    if (*containerPtr != nullptr) {
        Container *svObj = *containerPtr;
        *offsetPtr = 2;
        Sp_RecursiveMutexLock(&svObj->bucket->lock);
        if (Rux_FindHashEntry(&svObj->bucket->handles, reinterpret_cast<const char *>(svObj)) != nullptr) {
            return RUX_OK;
        }
        UnlockBucket(svObj->bucket);
        Rux_SetResult(interp, const_cast<char *>("key has been deleted"), RUX_STATIC);
        return RUX_BREAK;
    }
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "array key ?args?");
        return RUX_ERROR;
    }
    const char *array = Rux_GetString(objv[1]);
    const char *key = Rux_GetString(objv[2]);
    *offsetPtr = 3;
    // The same flags go to both steps, each of which looks only at its own bits.
    Array *arrayPtr = LockArray(interp, array, flags);
    if (arrayPtr == nullptr) {
        return RUX_BREAK;
    }
    // When the key is missing the array has to be unlocked here, since the caller gets no
    // container to do it through.
    Container *svObj = AcquireContainer(arrayPtr, key, flags);
    if (svObj == nullptr) {
        UnlockBucket(arrayPtr->bucket);
        NoKey(interp, array, key);
        return RUX_BREAK;
    }
    *containerPtr = svObj;
    return RUX_OK;
}

// The counterpart of a successful Sv_GetContainer: finishes the work on the element in the given
// mode and unlocks its bucket once, also when the store refused the value.
int Sv_PutContainer(Rux_Interp *interp, Container *container, int mode) {
    int code = ReleaseContainer(interp, container, mode);
    UnlockBucket(container->bucket);
    return code;
}

namespace {

// Null for a type that nobody registered, which the callers treat as a plain value.
SvDupProc *RegisteredDup(const Rux_ObjType *typePtr) {
    for (RegType *regPtr = regType; regPtr != nullptr; regPtr = regPtr->next) {
        if (regPtr->type == typePtr) {
            return regPtr->dupProc;
        }
    }
    return nullptr;
}

// The string form of a copy: its own bytes, or none when the source has
// none; the shared empty string stays as it is.
void CopyString(Rux_Obj *objPtr, Rux_Obj *dupPtr) {
    if (objPtr->bytes == nullptr || objPtr->bytes == Sv_ruxEmptyStringRep) {
        return;
    }
    // The string that the copy already has is dropped first, or its memory would be lost.
    if (dupPtr->bytes != nullptr && dupPtr->bytes != Sv_ruxEmptyStringRep) {
        Rux_InvalidateStringRep(dupPtr);
    }
    dupPtr->bytes = Rux_Alloc(objPtr->length + 1);
    // Copied by length and not up to a zero, so zero bytes inside the string are kept.
    std::memcpy(dupPtr->bytes, objPtr->bytes, objPtr->length);
    dupPtr->bytes[objPtr->length] = '\0';
    dupPtr->length = objPtr->length;
}

// A copy of a value that holds no other values the walk must copy.
Rux_Obj *CopyLeaf(Rux_Obj *objPtr, SvDupProc *dupProc) {
    Rux_Obj *dupPtr = Rux_NewObj();
    const Rux_ObjType *typePtr = objPtr->typePtr;
    if (typePtr != nullptr) {
        // A type without a copy function has an internal form that can be taken over bit by bit.
        if (typePtr->dupIntRepProc == nullptr) {
            dupPtr->internalRep = objPtr->internalRep;
            dupPtr->typePtr = typePtr;
            // A new object starts out with an empty string. It is removed so that the copy does
            // not pass for an empty value, and CopyString then adds the source's own string if
            // there is one.
            Rux_InvalidateStringRep(dupPtr);
        } else if (typePtr == booleanObjTypePtr || typePtr == byteArrayObjTypePtr || typePtr == doubleObjTypePtr ||
                   typePtr == intObjTypePtr || typePtr == stringObjTypePtr) {
            typePtr->dupIntRepProc(objPtr, dupPtr);
            Rux_InvalidateStringRep(dupPtr);
        } else if (dupProc != nullptr) {
            dupProc(objPtr, dupPtr);
            Rux_InvalidateStringRep(dupPtr);
        } else if (objPtr->bytes == nullptr && typePtr->updateStringProc != nullptr) {
            typePtr->updateStringProc(objPtr);
        }
    }
    CopyString(objPtr, dupPtr);
    return dupPtr;
}

// A list or keyed list being copied: its values, the copies made so far.
struct CopyFrame {
    Rux_Obj *src;
    bool keyed;
    int count;
    int next;
    Rux_Obj **elems;
    Rux_Obj **copies;
};

// Lists and keyed lists are walked with a stack of their own rather than
// the machine's: a script decides how deep they nest.
bool IsContainer(Rux_Obj *objPtr, bool *keyedPtr) {
    // The kind is recognized by the copy function registered for the type, so lists and keyed
    // lists have to be registered with exactly these two functions to be walked.
    SvDupProc *dupProc = objPtr->typePtr != nullptr ? RegisteredDup(objPtr->typePtr) : nullptr;
    *keyedPtr = dupProc == DupKeyedListInternalRepShared;
    return dupProc == DupListObjShared || *keyedPtr;
}

void OpenFrame(CopyFrame *framePtr, Rux_Obj *objPtr, bool keyed) {
    framePtr->src = objPtr;
    framePtr->keyed = keyed;
    framePtr->next = 0;
    framePtr->elems = nullptr;
    // Keyed lists give their values one at a time through KeyedListValueAt, so no element array is
    // fetched for them.
    if (keyed) {
        framePtr->count = KeyedListCount(objPtr);
    } else {
        Rux_ListObjGetElements(nullptr, objPtr, &framePtr->count, &framePtr->elems);
    }
    framePtr->copies = framePtr->count > 0
                           ? reinterpret_cast<Rux_Obj **>(Rux_Alloc(framePtr->count * sizeof(Rux_Obj *)))
                           : nullptr;
}

// Builds the copy of a list whose elements are all copied. The string comes from the source, so
// the copy keeps the same spacing and quoting instead of a newly made form.
Rux_Obj *CloseFrame(CopyFrame *framePtr) {
    Rux_Obj *dupPtr = Rux_NewObj();
    if (framePtr->keyed) {
        KeyedListFillCopy(framePtr->src, dupPtr, framePtr->copies);
    } else {
        Rux_SetListObj(dupPtr, framePtr->count, framePtr->copies);
    }
    Rux_InvalidateStringRep(dupPtr);
    CopyString(framePtr->src, dupPtr);
    Rux_Free(reinterpret_cast<char *>(framePtr->copies));
    return dupPtr;
}

} // namespace

// Makes a deep copy that shares nothing with the source, for passing a value between threads. For
// {a {b c}} the outer frame copies a, a second frame copies b and c, and its finished list becomes
// the outer frame's second element. No reference is taken on the result; that is up to the caller.
Rux_Obj *Sv_DuplicateObj(Rux_Obj *objPtr) {
    bool keyed;
    if (!IsContainer(objPtr, &keyed)) {
        return CopyLeaf(objPtr, objPtr->typePtr != nullptr ? RegisteredDup(objPtr->typePtr) : nullptr);
    }
    int depth = 0;
    int capacity = 16;
    auto *frames = reinterpret_cast<CopyFrame *>(Rux_Alloc(capacity * sizeof(CopyFrame)));
    OpenFrame(&frames[depth++], objPtr, keyed);
    Rux_Obj *result = nullptr;
    while (result == nullptr) {
        // Fetched anew in each round, because the array of frames may have moved when it grew from
        // 16 to 32 and so on.
        CopyFrame *top = &frames[depth - 1];
        if (top->next < top->count) {
            Rux_Obj *elemPtr = top->keyed ? KeyedListValueAt(top->src, top->next) : top->elems[top->next];
            if (IsContainer(elemPtr, &keyed)) {
                if (depth == capacity) {
                    capacity *= 2;
                    frames = reinterpret_cast<CopyFrame *>(
                        Rux_Realloc(reinterpret_cast<char *>(frames), capacity * sizeof(CopyFrame)));
                }
                // The parent's next does not move yet. The slot is filled and passed only when
                // this inner list is closed.
                OpenFrame(&frames[depth++], elemPtr, keyed);
            } else {
                top->copies[top->next++] =
                    CopyLeaf(elemPtr, elemPtr->typePtr != nullptr ? RegisteredDup(elemPtr->typePtr) : nullptr);
            }
            continue;
        }
        Rux_Obj *dupPtr = CloseFrame(top);
        // At depth 0 the list just closed was the outermost, so it is the result and ends the
        // loop.
        if (--depth == 0) {
            result = dupPtr;
        } else {
            CopyFrame *parent = &frames[depth - 1];
            parent->copies[parent->next++] = dupPtr;
        }
    }
    Rux_Free(reinterpret_cast<char *>(frames));
    return result;
}

// Sets up one interpreter. Commands have to be registered before the loop that creates them, which
// is why the three registration calls come first.
int Sv_Init(Rux_Interp *interp) {
    RuxX_KeyedListInit(interp);
    Sv_RegisterKeylistCommands();
    SvRegisterStdCommands();
    Sv_RegisterListCommands();
    for (SvCmdInfo *cmdPtr = svCmdInfo; cmdPtr != nullptr; cmdPtr = cmdPtr->next) {
        // Created without client data, which tells the commands to find their element by the array
        // and key words.
        Rux_CreateObjCommand(interp, cmdPtr->cmdName, cmdPtr->objProc, nullptr, nullptr);
    }
    if (__atomic_load_n(&buckets, __ATOMIC_ACQUIRE) == nullptr) {
        Hold hold(&bucketsMutex);
        if (buckets == nullptr) {
            auto *created = reinterpret_cast<Bucket *>(Rux_Alloc(NUMBUCKETS * sizeof(Bucket)));
            std::memset(created, 0, NUMBUCKETS * sizeof(Bucket));
            // Registered together with the buckets, so it is done once for each table that is
            // built.
            Rux_CreateExitHandler(SvFinalize, nullptr);
            for (int i = 0; i < NUMBUCKETS; i++) {
                Rux_InitHashTable(&created[i].arrays, RUX_STRING_KEYS);
                // Handles are keyed by the address of the element's record, not by text.
                Rux_InitHashTable(&created[i].handles, RUX_ONE_WORD_KEYS);
            }
            // The core's types are the same for every interpreter; they
            // are looked up once, before any thread can copy a value.
            booleanObjTypePtr = Rux_GetObjType("boolean");
            byteArrayObjTypePtr = Rux_GetObjType("bytearray");
            doubleObjTypePtr = Rux_GetObjType("double");
            intObjTypePtr = Rux_GetObjType("int");
            stringObjTypePtr = Rux_GetObjType("string");
            Rux_Obj *empty = Rux_NewObj();
            // Only the address of the empty string is kept. CopyString compares against it, to
            // tell a string that needs copying and freeing from the shared one.
            Sv_ruxEmptyStringRep = empty->bytes;
            Rux_DecrRefCount(empty);
            // Stored last, so a thread that finds buckets set also finds the tables and the type
            // pointers ready.
            __atomic_store_n(&buckets, created, __ATOMIC_RELEASE);
        }
    }
    return RUX_OK;
}
