// threadInt.h - what the sources of the thread package share: the entry
// points of its command groups, each run by Thread_Init in every
// interpreter the package is loaded into or creates.
#ifndef THREADINT_H
#define THREADINT_H

#include <cstddef>

#include "rux.h"

// Holds one of the core's mutexes for a scope.
class Hold {
  public:
    explicit Hold(Rux_Mutex *mutexPtr) : mutexPtr_(mutexPtr) { Rux_MutexLock(mutexPtr_); }
    ~Hold() { Rux_MutexUnlock(mutexPtr_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    Rux_Mutex *mutexPtr_;
};

// The package's records sit in lists linked both ways through nextPtr and
// prevPtr, newest first; one pair of operations serves them all.
template <typename Record> void LinkFirst(Record *&head, Record *record) {
    record->prevPtr = nullptr;
    record->nextPtr = head;
    if (head != nullptr) {
        head->prevPtr = record;
    }
    head = record;
}

// A record that is in no list is left as it is.
template <typename Record> void Unlink(Record *&head, Record *record) {
    if (record->prevPtr != nullptr) {
        record->prevPtr->nextPtr = record->nextPtr;
    } else if (head == record) {
        head = record->nextPtr;
    } else {
        return;
    }
    if (record->nextPtr != nullptr) {
        record->nextPtr->prevPtr = record->prevPtr;
    }
    record->nextPtr = nullptr;
    record->prevPtr = nullptr;
}

// Queues enter records at the head and serve them from the tail.
template <typename Record> void PushQueue(Record *&head, Record *&tail, Record *record) {
    record->prevPtr = nullptr;
    record->nextPtr = head;
    if (head != nullptr) {
        head->prevPtr = record;
    } else {
        tail = record;
    }
    head = record;
}

template <typename Record> void UnlinkQueue(Record *&head, Record *&tail, Record *record) {
    if (record->prevPtr != nullptr) {
        record->prevPtr->nextPtr = record->nextPtr;
    } else {
        head = record->nextPtr;
    }
    if (record->nextPtr != nullptr) {
        record->nextPtr->prevPtr = record->prevPtr;
    } else {
        tail = record->prevPtr;
    }
    record->nextPtr = record->prevPtr = nullptr;
}

#define THREAD_EXPORT extern "C" __attribute__((visibility("default")))

THREAD_EXPORT int Thread_Init(Rux_Interp *interp);
THREAD_EXPORT int Sv_Init(Rux_Interp *interp);
THREAD_EXPORT int Sp_Init(Rux_Interp *interp);
THREAD_EXPORT int Tpool_Init(Rux_Interp *interp);

// Lock handles: null until the first lock makes the record behind them.
typedef struct Sp_ExclusiveMutex_ *Sp_ExclusiveMutex;
typedef struct Sp_RecursiveMutex_ *Sp_RecursiveMutex;
typedef struct Sp_ReadWriteMutex_ *Sp_ReadWriteMutex;
struct Sp_AnyMutex_;

THREAD_EXPORT int Sp_ExclusiveMutexLock(Sp_ExclusiveMutex *muxPtr);
THREAD_EXPORT int Sp_ExclusiveMutexIsLocked(Sp_ExclusiveMutex *muxPtr);
THREAD_EXPORT int Sp_ExclusiveMutexUnlock(Sp_ExclusiveMutex *muxPtr);
THREAD_EXPORT void Sp_ExclusiveMutexFinalize(Sp_ExclusiveMutex *muxPtr);
THREAD_EXPORT int Sp_RecursiveMutexLock(Sp_RecursiveMutex *muxPtr);
THREAD_EXPORT int Sp_RecursiveMutexIsLocked(Sp_RecursiveMutex *muxPtr);
THREAD_EXPORT int Sp_RecursiveMutexUnlock(Sp_RecursiveMutex *muxPtr);
THREAD_EXPORT void Sp_RecursiveMutexFinalize(Sp_RecursiveMutex *muxPtr);
THREAD_EXPORT int Sp_ReadWriteMutexRLock(Sp_ReadWriteMutex *muxPtr);
THREAD_EXPORT int Sp_ReadWriteMutexWLock(Sp_ReadWriteMutex *muxPtr);
THREAD_EXPORT int Sp_ReadWriteMutexIsLocked(Sp_ReadWriteMutex *muxPtr);
THREAD_EXPORT int Sp_ReadWriteMutexUnlock(Sp_ReadWriteMutex *muxPtr);
THREAD_EXPORT void Sp_ReadWriteMutexFinalize(Sp_ReadWriteMutex *muxPtr);

// The shared-variable store.  Element commands reach an element through
// Sv_GetContainer, which leaves its bucket locked on success, and end with
// one Sv_PutContainer on every path out.
struct Container;
typedef void(SvDupProc)(Rux_Obj *srcPtr, Rux_Obj *dupPtr);

#define LOCK_CREATE_ARRAY 1
#define LOCK_QUIET 2
#define ACQUIRE_CREATE_ELEMENT 4
#define RELEASE_UNCHANGED 0
#define RELEASE_CHANGED 1
#define RELEASE_ERROR (-1)

THREAD_EXPORT void Sv_RegisterCommand(const char *cmdName, Rux_ObjCmdProc *objProc, Rux_CmdDeleteProc *deleteProc);
THREAD_EXPORT void Sv_RegisterObjType(const Rux_ObjType *typePtr, SvDupProc *dupProc);
THREAD_EXPORT int Sv_GetContainer(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Container **containerPtr,
                                  int *offsetPtr, int flags);
THREAD_EXPORT int Sv_PutContainer(Rux_Interp *interp, Container *container, int mode);
THREAD_EXPORT Rux_Obj *Sv_DuplicateObj(Rux_Obj *objPtr);
THREAD_EXPORT void Sv_RegisterListCommands(void);

// A persistent store a host registers under a type name; a shared array
// bound to "type:address" writes its changes through to it.  The fields
// and their order are the registration interface.
typedef void *(PsOpenProc)(const char *address);
typedef int(PsGetProc)(void *handle, const char *key, char **valuePtr, size_t *lengthPtr);
typedef int(PsPutProc)(void *handle, const char *key, char *value, size_t length);
typedef int(PsFirstProc)(void *handle, char **keyPtr, char **valuePtr, size_t *lengthPtr);
typedef int(PsNextProc)(void *handle, char **keyPtr, char **valuePtr, size_t *lengthPtr);
typedef int(PsDeleteProc)(void *handle, const char *key);
typedef int(PsCloseProc)(void *handle);
typedef void(PsFreeProc)(char *value);
typedef const char *(PsErrorProc)(void *handle);

typedef struct PsStore {
    const char *typeName;
    void *storeHandle;
    PsOpenProc *openProc;
    PsGetProc *getProc;
    PsPutProc *putProc;
    PsFirstProc *firstProc;
    PsNextProc *nextProc;
    PsDeleteProc *deleteKeyProc;
    PsCloseProc *closeProc;
    PsFreeProc *freeValueProc;
    PsErrorProc *errorProc;
    struct PsStore *next;
} PsStore;

THREAD_EXPORT void Sv_RegisterPsStore(const PsStore *psStorePtr);

// The keyed-list value type: a list of {key value} pairs read as a map,
// keys of nested keyed lists joined into paths with full stops.
extern "C" __attribute__((visibility("default"))) const Rux_ObjType keyedListType;
THREAD_EXPORT void RuxX_KeyedListInit(Rux_Interp *interp);
THREAD_EXPORT Rux_Obj *RuxX_NewKeyedListObj(void);
THREAD_EXPORT int RuxX_KeyedListGet(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key, Rux_Obj **valuePtrPtr);
THREAD_EXPORT int RuxX_KeyedListSet(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key, Rux_Obj *valuePtr);
THREAD_EXPORT int RuxX_KeyedListDelete(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key);
THREAD_EXPORT int RuxX_KeyedListGetKeys(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key,
                                        Rux_Obj **listObjPtrPtr);
void DupKeyedListInternalRepShared(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
void DupListObjShared(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
// What the store's deep copy walks of a keyed list: its values, and a copy
// with the same keys and the values given (one reference taken on each).
int KeyedListCount(Rux_Obj *keylPtr);
Rux_Obj *KeyedListValueAt(Rux_Obj *keylPtr, int index);
void KeyedListFillCopy(Rux_Obj *srcPtr, Rux_Obj *copyPtr, Rux_Obj *const values[]);
THREAD_EXPORT void Sv_RegisterKeylistCommands(void);

// What the list commands use of a container: its value, changed in place.
Rux_Obj *SvContainerValue(Container *container);

// Locates the element of a list or keyed-list command (the handle's record
// as client data, or the array and key words); false with nothing locked.
bool SvLocate(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
              Container **containerPtr, int *offsetPtr, bool create);
// The command's usage error, releasing the element.
int SvUsage(Rux_Interp *interp, Container *container, int offset, Rux_Obj *const objv[], const char *usage);

// Whether threads other than the calling one are still listed: process
// exit leaves what they may still use to the system.
bool ThreadOthersListed();

// Held at all, or held by the given thread; false for no record.
int AnyMutexIsLocked(Sp_AnyMutex_ *record, Rux_ThreadId threadId);

#endif
