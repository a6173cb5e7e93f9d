// threadSpCmd.cpp - the package's locks (exclusive, recursive and
// read-write mutexes) and the thread::mutex, thread::rwmutex, thread::cond
// and thread::eval commands that hand them to scripts by name.
//
// A lock is a pointer-sized handle that stays null until the first lock
// makes its record, so a zeroed handle is a valid, free lock.  Unlike the
// core's mutexes these report misuse (a second lock by the holder, an
// unlock of a free lock) instead of deadlocking.  Scripts reach locks and
// conditions through texts kept in process-wide buckets; a use count keeps
// an item alive while a command works with it outside the bucket's lock.
#include <climits>
#include <cstdio>
#include <cstring>

#include "threadInt.h"

struct Sp_AnyMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
};

struct Sp_ExclusiveMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
    Rux_Mutex mutex;
};

struct Sp_RecursiveMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
    Rux_Condition cond;
};

struct Sp_ReadWriteMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
    int numrd;
    int numwr;
    Rux_Condition rcond;
    Rux_Condition wcond;
};

namespace {

Rux_Mutex initMutex;

// Threads test a handle before any lock is taken, so it is read and
// published atomically: a record is never seen before it is zeroed.
template <typename Record> Record *Peek(Record **handlePtr) {
    return __atomic_load_n(handlePtr, __ATOMIC_ACQUIRE);
}

template <typename Record> Record *Materialize(Record **handlePtr) {
    Record *record = Peek(handlePtr);
    if (record == nullptr) {
        Rux_MutexLock(&initMutex);
        record = *handlePtr;
        if (record == nullptr) {
            record = reinterpret_cast<Record *>(Rux_Alloc(sizeof(Record)));
            std::memset(record, 0, sizeof(Record));
            __atomic_store_n(handlePtr, record, __ATOMIC_RELEASE);
        }
        Rux_MutexUnlock(&initMutex);
    }
    return record;
}

// Holds a core mutex for a scope.
class Hold {
  public:
    explicit Hold(Rux_Mutex *mutexPtr) : mutexPtr_(mutexPtr) { Rux_MutexLock(mutexPtr_); }
    ~Hold() { Rux_MutexUnlock(mutexPtr_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

  private:
    Rux_Mutex *mutexPtr_;
};

} // namespace

int AnyMutexIsLocked(Sp_AnyMutex_ *record, Rux_ThreadId threadId) {
    if (record == nullptr) {
        return 0;
    }
    Hold hold(&record->lock);
    return record->lockcount != 0 && (threadId == nullptr || record->owner == threadId);
}

// --------------------------------------------------------- exclusive

int Sp_ExclusiveMutexLock(Sp_ExclusiveMutex *muxPtr) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    Sp_ExclusiveMutex_ *record = Materialize(muxPtr);
    Rux_MutexLock(&record->lock);
    if (record->lockcount && record->owner == self) {
        Rux_MutexUnlock(&record->lock);
        return 0;
    }
    Rux_MutexUnlock(&record->lock);
    // Blocks here, outside the record's lock, so that queries and the
    // holder's unlock are never held up by a waiting locker.
    Rux_MutexLock(&record->mutex);
    Hold hold(&record->lock);
    record->lockcount = 1;
    record->owner = self;
    return 1;
}

int Sp_ExclusiveMutexIsLocked(Sp_ExclusiveMutex *muxPtr) {
    return AnyMutexIsLocked(reinterpret_cast<Sp_AnyMutex_ *>(Peek(muxPtr)), nullptr);
}

// Only the holder may release: the platform's mutex cannot be unlocked by
// another thread than the one that locked it.
int Sp_ExclusiveMutexUnlock(Sp_ExclusiveMutex *muxPtr) {
    Sp_ExclusiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return 0;
    }
    {
        Hold hold(&record->lock);
        if (record->lockcount == 0 || record->owner != Rux_GetCurrentThread()) {
            return 0;
        }
        record->lockcount = 0;
        record->owner = nullptr;
    }
    Rux_MutexUnlock(&record->mutex);
    return 1;
}

void Sp_ExclusiveMutexFinalize(Sp_ExclusiveMutex *muxPtr) {
    Sp_ExclusiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return;
    }
    Rux_MutexFinalize(&record->lock);
    Rux_MutexFinalize(&record->mutex);
    Rux_Free(reinterpret_cast<char *>(record));
}

// --------------------------------------------------------- recursive

int Sp_RecursiveMutexLock(Sp_RecursiveMutex *muxPtr) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    Sp_RecursiveMutex_ *record = Materialize(muxPtr);
    Hold hold(&record->lock);
    if (record->owner == self) {
        record->lockcount++;
        return 1;
    }
    while (record->owner != nullptr) {
        Rux_ConditionWait(&record->cond, &record->lock, nullptr);
    }
    record->owner = self;
    record->lockcount = 1;
    return 1;
}

int Sp_RecursiveMutexIsLocked(Sp_RecursiveMutex *muxPtr) {
    return AnyMutexIsLocked(reinterpret_cast<Sp_AnyMutex_ *>(Peek(muxPtr)), nullptr);
}

int Sp_RecursiveMutexUnlock(Sp_RecursiveMutex *muxPtr) {
    Sp_RecursiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return 0;
    }
    Hold hold(&record->lock);
    if (record->lockcount == 0) {
        return 0;
    }
    if (--record->lockcount <= 0) {
        record->lockcount = 0;
        record->owner = nullptr;
        if (record->cond != nullptr) {
            Rux_ConditionNotify(&record->cond);
        }
    }
    return 1;
}

void Sp_RecursiveMutexFinalize(Sp_RecursiveMutex *muxPtr) {
    Sp_RecursiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return;
    }
    Rux_MutexFinalize(&record->lock);
    if (record->cond != nullptr) {
        Rux_ConditionFinalize(&record->cond);
    }
    Rux_Free(reinterpret_cast<char *>(record));
}

// -------------------------------------------------------- read-write

int Sp_ReadWriteMutexRLock(Sp_ReadWriteMutex *muxPtr) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    Sp_ReadWriteMutex_ *record = Materialize(muxPtr);
    Hold hold(&record->lock);
    if (record->lockcount == -1 && record->owner == self) {
        return 0;
    }
    // Waiting writers do not hold a new reader back; only a holding one does.
    while (record->lockcount < 0) {
        record->numrd++;
        Rux_ConditionWait(&record->rcond, &record->lock, nullptr);
        record->numrd--;
    }
    record->owner = nullptr;
    record->lockcount++;
    return 1;
}

int Sp_ReadWriteMutexWLock(Sp_ReadWriteMutex *muxPtr) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    Sp_ReadWriteMutex_ *record = Materialize(muxPtr);
    Hold hold(&record->lock);
    if (record->owner == self && record->lockcount == -1) {
        return 0;
    }
    while (record->lockcount != 0) {
        record->numwr++;
        Rux_ConditionWait(&record->wcond, &record->lock, nullptr);
        record->numwr--;
    }
    record->owner = self;
    record->lockcount = -1;
    return 1;
}

int Sp_ReadWriteMutexIsLocked(Sp_ReadWriteMutex *muxPtr) {
    return AnyMutexIsLocked(reinterpret_cast<Sp_AnyMutex_ *>(Peek(muxPtr)), nullptr);
}

int Sp_ReadWriteMutexUnlock(Sp_ReadWriteMutex *muxPtr) {
    Sp_ReadWriteMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return 0;
    }
    Hold hold(&record->lock);
    if (record->lockcount == 0) {
        return 0;
    }
    if (--record->lockcount <= 0) {
        record->lockcount = 0;
        record->owner = nullptr;
    }
    // Writers are preferred at every release; a woken writer that still
    // finds readers waits again.
    if (record->numwr > 0) {
        Rux_ConditionNotify(&record->wcond);
    } else if (record->numrd > 0) {
        Rux_ConditionNotify(&record->rcond);
    }
    return 1;
}

void Sp_ReadWriteMutexFinalize(Sp_ReadWriteMutex *muxPtr) {
    Sp_ReadWriteMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return;
    }
    Rux_MutexFinalize(&record->lock);
    if (record->rcond != nullptr) {
        Rux_ConditionFinalize(&record->rcond);
    }
    if (record->wcond != nullptr) {
        Rux_ConditionFinalize(&record->wcond);
    }
    Rux_Free(reinterpret_cast<char *>(record));
}

// The commands that hand the locks to scripts are not built yet.
int Sp_Init(Rux_Interp *) {
    return RUX_OK;
}
