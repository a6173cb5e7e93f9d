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

// The three members that the exclusive, recursive and read-write records all start with, in this
// order. Code that only asks whether a lock is held casts any of them to this type, so a change to
// these members has to be made in all four structs. A lockcount of 0 means free, a positive one
// counts holds, and -1 marks a writer.
struct Sp_AnyMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
};

// Holds two platform mutexes: lock guards the fields for a few instructions at a time, while mutex
// stays locked for as long as the lock is held and is where other lockers block.
struct Sp_ExclusiveMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
    Rux_Mutex mutex;
};

// No platform mutex stays locked while this lock is held. The holder is only noted in owner, and
// other threads sleep on cond until owner is null again.
struct Sp_RecursiveMutex_ {
    int lockcount;
    Rux_Mutex lock;
    Rux_ThreadId owner;
    Rux_Condition cond;
};

// With two readers lockcount is 2 and owner is null; with a writer lockcount is -1 and owner names
// it. numrd and numwr count the threads asleep on rcond and wcond, which is how an unlock knows
// whom to wake.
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

// Guards the creation of lock records, the counter behind handle names and the one-time setup in
// Sp_Init. Code that runs under it must not call Materialize or GetName, which would wait for a
// mutex their own thread holds.
Rux_Mutex initMutex;

// Threads test a handle before any lock is taken, so it is read and
// published atomically: a record is never seen before it is zeroed.
template <typename Record> Record *Peek(Record **handlePtr) {
    return __atomic_load_n(handlePtr, __ATOMIC_ACQUIRE);
}

// Returns the record behind a handle, making it on first use. Once the record exists the atomic
// read is enough and initMutex is not touched.
template <typename Record> Record *Materialize(Record **handlePtr) {
    Record *record = Peek(handlePtr);
    if (record == nullptr) {
        Rux_MutexLock(&initMutex);
        // Read again under initMutex: another thread may have made the record between the first
        // look and here, and a second record would split the lock in two.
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

// Tells whether any thread holds the lock. A handle that was never locked has no record and counts
// as free, so asking does not create one.
template <typename Record> int IsHeld(Record **handlePtr) {
    return AnyMutexIsLocked(reinterpret_cast<Sp_AnyMutex_ *>(Peek(handlePtr)), nullptr);
}

// Drops one hold (caller holds the record's lock); true when that left the
// lock free.
template <typename Record> bool DropHold(Record *record) {
    // A recursive lock at 3 goes to 2 and stays held. A reader count of 1 goes to 0, and a
    // writer's -1 goes to -2; both fail the test and are set to 0 below, so one routine serves all
    // kinds of hold.
    if (--record->lockcount > 0) {
        return false;
    }
    record->lockcount = 0;
    record->owner = nullptr;
    return true;
}

} // namespace

// A null threadId asks whether anyone holds the lock; otherwise the answer is 1 only if that
// thread is the noted owner. Read holds have a null owner, so they show up only in the first form.
// A null record answers 0.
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
    // A second lock by the holder would block forever on its own mutex, so it is refused with 0.
    // Only the calling thread ever writes its own id into owner, so the answer still holds after
    // the record's lock is let go.
    if (record->lockcount && record->owner == self) {
        Rux_MutexUnlock(&record->lock);
        return 0;
    }
    Rux_MutexUnlock(&record->lock);
    // Blocks here, outside the record's lock, so that queries and the
    // holder's unlock are never held up by a waiting locker.
    Rux_MutexLock(&record->mutex);
    // The platform mutex is ours now, and only now may the fields say so. Between the two steps a
    // query can still find the lock free.
    Hold hold(&record->lock);
    record->lockcount = 1;
    record->owner = self;
    return 1;
}

int Sp_ExclusiveMutexIsLocked(Sp_ExclusiveMutex *muxPtr) {
    return IsHeld(muxPtr);
}

// Only the holder may release: the platform's mutex cannot be unlocked by
// another thread than the one that locked it.
int Sp_ExclusiveMutexUnlock(Sp_ExclusiveMutex *muxPtr) {
    Sp_ExclusiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return 0;
    }
    {
        // The fields are cleared while the platform mutex is still held. In the other order the
        // next holder could set lockcount to 1 and owner to itself, and this thread would then
        // wipe both out.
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

// Frees the record and the two mutexes in it. No thread may hold the lock or wait for it, and the
// handle must not be used again, since it is not set back to null.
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
    // Tested in a loop because another thread can take the lock between the wake-up and this
    // thread getting the record's lock back. The wait gives up that lock while it sleeps, so the
    // holder can get in to unlock.
    while (record->owner != nullptr) {
        Rux_ConditionWait(&record->cond, &record->lock, nullptr);
    }
    record->owner = self;
    record->lockcount = 1;
    return 1;
}

int Sp_RecursiveMutexIsLocked(Sp_RecursiveMutex *muxPtr) {
    return IsHeld(muxPtr);
}

// Drops one hold and returns 0 if there was none. After three locks by one thread, the first two
// unlocks leave it held and the third frees it.
int Sp_RecursiveMutexUnlock(Sp_RecursiveMutex *muxPtr) {
    Sp_RecursiveMutex_ *record = Peek(muxPtr);
    if (record == nullptr) {
        return 0;
    }
    Hold hold(&record->lock);
    if (record->lockcount == 0) {
        return 0;
    }
    // Only the last unlock has anything to announce. A null cond means that no thread has had to
    // wait yet.
    if (DropHold(record) && record->cond != nullptr) {
        Rux_ConditionNotify(&record->cond);
    }
    return 1;
}

// The condition is finalized only if a wait ever made it. As with the exclusive kind, the lock has
// to be free and the handle is dead afterwards.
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
    // A writer that asked for a read hold would wait for its own release, so it is refused with 0.
    if (record->lockcount == -1 && record->owner == self) {
        return 0;
    }
    // Waiting writers do not hold a new reader back; only a holding one does.
    while (record->lockcount < 0) {
        record->numrd++;
        Rux_ConditionWait(&record->rcond, &record->lock, nullptr);
        record->numrd--;
    }
    // Readers are counted, not named. From 0 the first reader brings lockcount to 1 and a second
    // to 2, and each unlock takes one away.
    record->owner = nullptr;
    record->lockcount++;
    return 1;
}

// Takes the lock only when lockcount is 0, so a writer waits for readers and for another writer
// alike. Returns 0 if the caller is already the writer.
int Sp_ReadWriteMutexWLock(Sp_ReadWriteMutex *muxPtr) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    Sp_ReadWriteMutex_ *record = Materialize(muxPtr);
    Hold hold(&record->lock);
    if (record->owner == self && record->lockcount == -1) {
        return 0;
    }
    while (record->lockcount != 0) {
        // Raised under the record's lock before sleeping, so a thread that unlocks later sees the
        // waiter and notifies wcond. It goes down again only after waking, with the lock held once
        // more.
        record->numwr++;
        Rux_ConditionWait(&record->wcond, &record->lock, nullptr);
        record->numwr--;
    }
    record->owner = self;
    record->lockcount = -1;
    return 1;
}

int Sp_ReadWriteMutexIsLocked(Sp_ReadWriteMutex *muxPtr) {
    return IsHeld(muxPtr);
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
    // The result is not needed here: a release that leaves readers behind still goes on to the
    // wake-up below. With two readers the first release leaves lockcount at 1, and a writer has to
    // wait for the second.
    DropHold(record);
    // Writers are preferred at every release; a woken writer that still
    // finds readers waits again.
    if (record->numwr > 0) {
        // Only one of the two conditions is notified per release. Readers that stay asleep get
        // their turn at a later release that finds no writer waiting.
        Rux_ConditionNotify(&record->wcond);
    } else if (record->numrd > 0) {
        Rux_ConditionNotify(&record->rcond);
    }
    return 1;
}

// Either condition may be null, since each comes into being only when a reader or a writer has had
// to wait.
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

// ------------------------------------------------ handles for scripts

namespace {

constexpr int kBuckets = 32;
constexpr int MUTEXID = 1;
constexpr int CONDVID = 2;

// One slot of the handle table. lock guards handles and the use counts of the items listed in it;
// cond is notified when a use ends, for a thread that waits to destroy an item.
struct SpBucket {
    Rux_Mutex lock;
    Rux_Condition cond;
    Rux_HashTable handles;
};

// The part common to mutexes and condition variables, which the table functions work on. It has to
// stay the first member of SpMutex and SpCondv, because pointers to it are cast to those types.
// refcnt counts commands working with the item now, not the script's copies of its name.
struct SpItem {
    int refcnt;
    SpBucket *bucket;
    Rux_HashEntry *hentry;
};

// type says which union member is in use: 'm' exclusive, 'r' recursive, 'w' read-write. It is set
// once in NewMutex, before the handle is listed, so it can be read without a lock.
struct SpMutex {
    SpItem item;
    char type;
    union {
        Sp_ExclusiveMutex exclusive;
        Sp_RecursiveMutex recursive;
        Sp_ReadWriteMutex readWrite;
    } lock;
};

// The three records begin alike, so any of them answers the common query.
Sp_AnyMutex_ *AnyRecord(SpMutex *mutexPtr) {
    switch (mutexPtr->type) {
    case 'm':
        return reinterpret_cast<Sp_AnyMutex_ *>(Peek(&mutexPtr->lock.exclusive));
    case 'r':
        return reinterpret_cast<Sp_AnyMutex_ *>(Peek(&mutexPtr->lock.recursive));
    }
    return reinterpret_cast<Sp_AnyMutex_ *>(Peek(&mutexPtr->lock.readWrite));
}

// mutex is set by the waiting thread and read by destroy in another.
struct SpCondv {
    SpItem item;
    SpMutex *mutex;
    Rux_Condition cond;
};

SpBucket muxBuckets[kBuckets];
SpBucket varBuckets[kBuckets];
int initOnce;
int handleCounter;
// Serializes the scripts of thread::eval calls that name no mutex. Being zero at start it is a
// free lock, and being recursive it lets such a script call thread::eval again.
Sp_RecursiveMutex evalMutex;

// One counter serves all kinds, so no two handles share a number: a first exclusive mutex is
// "mid0", and a condition made next is "cid1".
Rux_Obj *GetName(char type) {
    int number;
    {
        Hold hold(&initMutex);
        number = handleCounter++;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%cid%d", type, number);
    return Rux_NewStringObj(text, -1);
}

// The number after the type letter and "id" picks the bucket; any text
// at all lands in some bucket, where it is simply not found.
SpBucket *GetBucket(int kind, const char *text, size_t length) {
    // Skips the type letter and "id"; a text of fewer than four characters is read from its start
    // so that the pointer cannot pass its end.
    const char *digits = length < 4 ? text : text + 3;
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) {
        digits++;
    }
    bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') {
        digits++;
    }
    unsigned number = 0;
    for (; *digits >= '0' && *digits <= '9'; digits++) {
        // The arithmetic is unsigned, so a long row of digits wraps instead of overflowing. The
        // text is compared in full in the bucket's table, so a wrapped number only affects where
        // the search is made.
        number = number * 10 + static_cast<unsigned>(*digits - '0');
    }
    // "mid37" gives 37 % 32, bucket 5. With a minus sign the index is mirrored: "mid-5" gives 32 -
    // 5, bucket 27, and the second remainder turns 32 back into 0, so the index stays within the
    // table.
    unsigned index = number % kBuckets;
    if (negative) {
        index = (kBuckets - index) % kBuckets;
    }
    return (kind == MUTEXID ? muxBuckets : varBuckets) + index;
}

// Lists an item under its name. It can be found by other threads as soon as the bucket's lock is
// let go, so the caller must have filled in the rest of its record before.
void AddAnyItem(int kind, const char *text, size_t length, SpItem *itemPtr) {
    SpBucket *bucketPtr = GetBucket(kind, text, length);
    Hold hold(&bucketPtr->lock);
    int isNew;
    Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&bucketPtr->handles, text, &isNew);
    Rux_SetHashValue(entryPtr, itemPtr);
    itemPtr->refcnt = 0;
    itemPtr->bucket = bucketPtr;
    itemPtr->hentry = entryPtr;
}

// Finds an item and counts a use of it in the same locked step, so it cannot be freed between the
// two. Each non-null result must be given back once through PutAnyItem. Returns null for an
// unknown name.
SpItem *GetAnyItem(int kind, const char *text, size_t length) {
    SpBucket *bucketPtr = GetBucket(kind, text, length);
    Hold hold(&bucketPtr->lock);
    Rux_HashEntry *entryPtr = Rux_FindHashEntry(&bucketPtr->handles, text);
    if (entryPtr == nullptr) {
        return nullptr;
    }
    auto *itemPtr = static_cast<SpItem *>(Rux_GetHashValue(entryPtr));
    itemPtr->refcnt++;
    return itemPtr;
}

// Ends a use. The bucket's lock is held across the count and the notify, so a thread waiting in
// RemoveAnyItem cannot go on and free the item while this one still reads it.
void PutAnyItem(SpItem *itemPtr) {
    Hold hold(&itemPtr->bucket->lock);
    itemPtr->refcnt--;
    Rux_ConditionNotify(&itemPtr->bucket->cond);
}

// Unlisted at once; returned only when no command uses it any more.
SpItem *RemoveAnyItem(int kind, const char *text, size_t length) {
    SpBucket *bucketPtr = GetBucket(kind, text, length);
    Hold hold(&bucketPtr->lock);
    Rux_HashEntry *entryPtr = Rux_FindHashEntry(&bucketPtr->handles, text);
    if (entryPtr == nullptr) {
        return nullptr;
    }
    auto *itemPtr = static_cast<SpItem *>(Rux_GetHashValue(entryPtr));
    Rux_DeleteHashEntry(entryPtr);
    // The bucket's condition is shared by all its items, so a wake-up may concern another one and
    // the count is tested again. The caller must not hold a use itself, or it would wait for its
    // own.
    while (itemPtr->refcnt > 0) {
        Rux_ConditionWait(&bucketPtr->cond, &bucketPtr->lock, nullptr);
    }
    return itemPtr;
}

// Puts a used item back when the scope ends, whichever way it ends.
class ItemUse {
  public:
    // Takes over a use already counted by GetAnyItem and does not count one. Null is allowed and
    // means there is nothing to put back, as in thread::eval without -lock.
    explicit ItemUse(SpItem *itemPtr) : itemPtr_(itemPtr) {}
    ~ItemUse() {
        if (itemPtr_ != nullptr) {
            PutAnyItem(itemPtr_);
        }
    }
    ItemUse(const ItemUse &) = delete;
    ItemUse &operator=(const ItemUse &) = delete;

  private:
    SpItem *itemPtr_;
};

// Passes on the result of the lock function for the mutex's type. Read-write mutexes have two ways
// to lock and are not handled here; the commands turn them away first.
int SpMutexLock(SpMutex *mutexPtr) {
    switch (mutexPtr->type) {
    case 'm':
        return Sp_ExclusiveMutexLock(&mutexPtr->lock.exclusive);
    case 'r':
        return Sp_RecursiveMutexLock(&mutexPtr->lock.recursive);
    }
    return 0;
}

int SpMutexUnlock(SpMutex *mutexPtr) {
    switch (mutexPtr->type) {
    case 'm':
        return Sp_ExclusiveMutexUnlock(&mutexPtr->lock.exclusive);
    case 'r':
        return Sp_RecursiveMutexUnlock(&mutexPtr->lock.recursive);
    }
    return 0;
}

// Returns 0 and frees nothing while any thread holds the lock, otherwise frees the record. The
// SpMutex around it is left to the caller.
int SpMutexFinalize(SpMutex *mutexPtr) {
    if (AnyMutexIsLocked(AnyRecord(mutexPtr), nullptr)) {
        return 0;
    }
    switch (mutexPtr->type) {
    case 'm':
        Sp_ExclusiveMutexFinalize(&mutexPtr->lock.exclusive);
        break;
    case 'r':
        Sp_RecursiveMutexFinalize(&mutexPtr->lock.recursive);
        break;
    case 'w':
        Sp_ReadWriteMutexFinalize(&mutexPtr->lock.readWrite);
        break;
    }
    return 1;
}

// The exclusive mutex counts as free while its holder waits: the core
// releases the mutex proper for the wait and takes it back before return.
int SpCondvWait(SpCondv *condvPtr, SpMutex *mutexPtr, int msec) {
    Rux_Time waitTime;
    Rux_Time *timePtr = nullptr;
    // 1500 milliseconds become 1 second and 500000 microseconds. Zero or a negative number leaves
    // timePtr null, which means waiting without a time limit.
    if (msec > 0) {
        waitTime.sec = msec / 1000;
        waitTime.usec = (msec % 1000) * 1000;
        timePtr = &waitTime;
    }
    Rux_ThreadId self = Rux_GetCurrentThread();
    // Reads the exclusive member of the union, so the caller must have checked that the type is
    // 'm'. A mutex never locked gives a null record, which the test below answers with 0.
    Sp_ExclusiveMutex_ *record = Peek(&mutexPtr->lock.exclusive);
    if (!AnyMutexIsLocked(reinterpret_cast<Sp_AnyMutex_ *>(record), self)) {
        return 0;
    }
    {
        // While this thread sleeps another one may lock the mutex and note itself as owner, so the
        // fields are cleared before the wait. condvPtr->mutex is set along with them to make
        // RemoveCondv refuse the condition.
        Hold hold(&record->lock);
        __atomic_store_n(&condvPtr->mutex, mutexPtr, __ATOMIC_RELAXED);
        record->owner = nullptr;
        record->lockcount = 0;
    }
    Rux_ConditionWait(&condvPtr->cond, &record->mutex, timePtr);
    // The platform mutex is held again, so the fields are made to match it. The result is 1 after
    // a timeout as well as after a notify, so a script has to test its own condition again.
    Hold hold(&record->lock);
    record->lockcount = 1;
    record->owner = self;
    __atomic_store_n(&condvPtr->mutex, nullptr, __ATOMIC_RELAXED);
    return 1;
}

void ErrorNoSuch(Rux_Interp *interp, const char *what, Rux_Obj *handleObj) {
    Rux_AppendResult(interp, "no such ", what, " \"", Rux_GetString(handleObj), "\"",
                     static_cast<char *>(nullptr));
}

void SetMessage(Rux_Interp *interp, const char *message) {
    Rux_SetObjResult(interp, Rux_NewStringObj(message, -1));
}

// Destroys a mutex or condition handle: 1 done, 0 in use, -1 unknown.
int RemoveMutex(const char *text, size_t length) {
    auto *mutexPtr = reinterpret_cast<SpMutex *>(GetAnyItem(MUTEXID, text, length));
    if (mutexPtr == nullptr) {
        return -1;
    }
    // Tested while the handle is still listed, so that a refusal leaves it usable.
    bool held = AnyMutexIsLocked(AnyRecord(mutexPtr), nullptr);
    // The use has to be given back before RemoveAnyItem, which waits until no uses are left.
    PutAnyItem(&mutexPtr->item);
    if (held) {
        return 0;
    }
    mutexPtr = reinterpret_cast<SpMutex *>(RemoveAnyItem(MUTEXID, text, length));
    // Two threads can both pass the checks above; the one that comes second finds the name gone
    // and reports it as unknown.
    if (mutexPtr == nullptr) {
        return -1;
    }
    SpMutexFinalize(mutexPtr);
    Rux_Free(reinterpret_cast<char *>(mutexPtr));
    return 1;
}

// Works like RemoveMutex, with a waiting thread in the place of a holder. A condition that nobody
// has waited on has a null cond and nothing to finalize.
int RemoveCondv(const char *text, size_t length) {
    auto *condvPtr = reinterpret_cast<SpCondv *>(GetAnyItem(CONDVID, text, length));
    if (condvPtr == nullptr) {
        return -1;
    }
    bool waitedOn = __atomic_load_n(&condvPtr->mutex, __ATOMIC_RELAXED) != nullptr;
    PutAnyItem(&condvPtr->item);
    if (waitedOn) {
        return 0;
    }
    condvPtr = reinterpret_cast<SpCondv *>(RemoveAnyItem(CONDVID, text, length));
    if (condvPtr == nullptr) {
        return -1;
    }
    if (condvPtr->cond != nullptr) {
        Rux_ConditionFinalize(&condvPtr->cond);
    }
    Rux_Free(reinterpret_cast<char *>(condvPtr));
    return 1;
}

// Turns the three outcomes into a command result: 1 gives an empty success, 0 the "in use" message
// and -1 the "no such" message.
int Destroy(Rux_Interp *interp, Rux_Obj *handleObj, bool condition) {
    int length;
    const char *text = Rux_GetStringFromObj(handleObj, &length);
    int outcome = condition ? RemoveCondv(text, length) : RemoveMutex(text, length);
    if (outcome == 1) {
        return RUX_OK;
    }
    if (outcome == 0) {
        SetMessage(interp, condition ? "condition variable is in use" : "mutex is in use");
    } else {
        ErrorNoSuch(interp, condition ? "condition variable" : "mutex", handleObj);
    }
    return RUX_ERROR;
}

SpMutex *NewMutex(Rux_Interp *interp, char type) {
    auto *mutexPtr = reinterpret_cast<SpMutex *>(Rux_Alloc(sizeof(SpMutex)));
    // Zeroing makes the handle in the union null, which is a free lock of whichever type is chosen
    // next.
    std::memset(mutexPtr, 0, sizeof(*mutexPtr));
    mutexPtr->type = type;
    Rux_Obj *nameObj = GetName(type);
    int length;
    const char *text = Rux_GetStringFromObj(nameObj, &length);
    AddAnyItem(MUTEXID, text, length, &mutexPtr->item);
    Rux_SetObjResult(interp, nameObj);
    return mutexPtr;
}

// Finds a mutex by its handle text and counts a use, which the caller hands to an ItemUse at once.
// On null nothing was counted and the error message is already set.
SpMutex *GetMutex(Rux_Interp *interp, Rux_Obj *handleObj) {
    int length;
    const char *text = Rux_GetStringFromObj(handleObj, &length);
    auto *mutexPtr = reinterpret_cast<SpMutex *>(GetAnyItem(MUTEXID, text, length));
    if (mutexPtr == nullptr) {
        ErrorNoSuch(interp, "mutex", handleObj);
    }
    return mutexPtr;
}

SpCondv *GetCondv(Rux_Interp *interp, Rux_Obj *handleObj) {
    int length;
    const char *text = Rux_GetStringFromObj(handleObj, &length);
    auto *condvPtr = reinterpret_cast<SpCondv *>(GetAnyItem(CONDVID, text, length));
    if (condvPtr == nullptr) {
        ErrorNoSuch(interp, "condition variable", handleObj);
    }
    return condvPtr;
}

// The option word of a command, or -1 with the core's message.
int GetOption(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *const options[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option ?args?");
        return -1;
    }
    int index;
    if (Rux_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != RUX_OK) {
        return -1;
    }
    return index;
}

int ThreadMutexObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"create", "destroy", "lock", "unlock", nullptr};
    enum { M_CREATE, M_DESTROY, M_LOCK, M_UNLOCK };
    int option = GetOption(interp, objc, objv, options);
    if (option < 0) {
        return RUX_ERROR;
    }
    if (option == M_CREATE) {
        char type = 'm';
        // Three words are accepted only if the last is -recursive; any other third word falls
        // through to the usage error, as does a longer command.
        if (objc == 3 && std::strcmp(Rux_GetString(objv[2]), "-recursive") == 0) {
            type = 'r';
        } else if (objc != 2) {
            Rux_WrongNumArgs(interp, 2, objv, "?-recursive?");
            return RUX_ERROR;
        }
        NewMutex(interp, type);
        return RUX_OK;
    }
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 2, objv, "mutexHandle");
        return RUX_ERROR;
    }
    if (option == M_DESTROY) {
        return Destroy(interp, objv[2], false);
    }
    SpMutex *mutexPtr = GetMutex(interp, objv[2]);
    if (mutexPtr == nullptr) {
        return RUX_ERROR;
    }
    // Keeps the mutex from being freed while this thread may block in the lock call. After the
    // command returns it is the hold itself that makes destroy refuse.
    ItemUse use(&mutexPtr->item);
    if (mutexPtr->type != 'm' && mutexPtr->type != 'r') {
        SetMessage(interp, "wrong mutex type, must be either exclusive or recursive");
        return RUX_ERROR;
    }
    // A lock call can fail only for an exclusive mutex the thread already holds. The unlock
    // message also covers an exclusive mutex that another thread holds.
    if (option == M_LOCK ? !SpMutexLock(mutexPtr) : !SpMutexUnlock(mutexPtr)) {
        SetMessage(interp, option == M_LOCK ? "locking the same exclusive mutex twice from the same thread"
                                            : "mutex is not locked");
        return RUX_ERROR;
    }
    return RUX_OK;
}

int ThreadRWMutexObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"create", "destroy", "rlock", "wlock", "unlock", nullptr};
    enum { W_CREATE, W_DESTROY, W_RLOCK, W_WLOCK, W_UNLOCK };
    int option = GetOption(interp, objc, objv, options);
    if (option < 0) {
        return RUX_ERROR;
    }
    if (option == W_CREATE) {
        if (objc != 2) {
            Rux_WrongNumArgs(interp, 1, objv, "create");
            return RUX_ERROR;
        }
        NewMutex(interp, 'w');
        return RUX_OK;
    }
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 2, objv, "mutexHandle");
        return RUX_ERROR;
    }
    if (option == W_DESTROY) {
        return Destroy(interp, objv[2], false);
    }
    SpMutex *mutexPtr = GetMutex(interp, objv[2]);
    if (mutexPtr == nullptr) {
        return RUX_ERROR;
    }
    ItemUse use(&mutexPtr->item);
    if (mutexPtr->type != 'w') {
        SetMessage(interp, "wrong mutex type, must be readwrite");
        return RUX_ERROR;
    }
    auto *lockPtr = &mutexPtr->lock.readWrite;
    switch (option) {
    case W_RLOCK:
        if (!Sp_ReadWriteMutexRLock(lockPtr)) {
            SetMessage(interp, "read-locking already write-locked mutex from the same thread");
            return RUX_ERROR;
        }
        break;
    case W_WLOCK:
        if (!Sp_ReadWriteMutexWLock(lockPtr)) {
            SetMessage(interp, "write-locking the same read-write mutex twice from the same thread");
            return RUX_ERROR;
        }
        break;
    // Only unlock is left by now, because create and destroy returned above. It releases a read or
    // a write hold, whichever the lock is in.
    default:
        if (!Sp_ReadWriteMutexUnlock(lockPtr)) {
            SetMessage(interp, "mutex is not locked");
            return RUX_ERROR;
        }
        break;
    }
    return RUX_OK;
}

int ThreadCondObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"create", "destroy", "notify", "wait", nullptr};
    enum { C_CREATE, C_DESTROY, C_NOTIFY, C_WAIT };
    int option = GetOption(interp, objc, objv, options);
    if (option < 0) {
        return RUX_ERROR;
    }
    if (option == C_CREATE) {
        if (objc != 2) {
            Rux_WrongNumArgs(interp, 1, objv, "create");
            return RUX_ERROR;
        }
        auto *condvPtr = reinterpret_cast<SpCondv *>(Rux_Alloc(sizeof(SpCondv)));
        // A zeroed record has no uses, no waiting thread and no platform condition yet.
        std::memset(condvPtr, 0, sizeof(*condvPtr));
        Rux_Obj *nameObj = GetName('c');
        int length;
        const char *text = Rux_GetStringFromObj(nameObj, &length);
        AddAnyItem(CONDVID, text, length, &condvPtr->item);
        Rux_SetObjResult(interp, nameObj);
        return RUX_OK;
    }
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 2, objv, "condHandle ?args?");
        return RUX_ERROR;
    }
    if (option == C_DESTROY) {
        return Destroy(interp, objv[2], true);
    }
    SpCondv *condvPtr = GetCondv(interp, objv[2]);
    if (condvPtr == nullptr) {
        return RUX_ERROR;
    }
    ItemUse condvUse(&condvPtr->item);
    if (option == C_NOTIFY) {
        // The core tests, safely against a first wait elsewhere, whether
        // the condition exists yet; a notify before any wait is lost.
        Rux_ConditionNotify(&condvPtr->cond);
        return RUX_OK;
    }
    int timeout = 0;
    if (objc != 4 && objc != 5) {
        Rux_WrongNumArgs(interp, 2, objv, "condHandle mutexHandle ?timeout?");
        return RUX_ERROR;
    }
    // The timeout is parsed before the mutex is looked up, so a bad number returns with only the
    // condition's use to put back, which condvUse does.
    if (objc == 5 && Rux_GetIntFromObj(interp, objv[4], &timeout) != RUX_OK) {
        return RUX_ERROR;
    }
    SpMutex *mutexPtr = GetMutex(interp, objv[3]);
    if (mutexPtr == nullptr) {
        return RUX_ERROR;
    }
    ItemUse mutexUse(&mutexPtr->item);
    // The type is tested first because SpCondvWait reads the exclusive member without looking. A
    // wait needs the mutex locked by the calling thread.
    if (mutexPtr->type != 'm' || !SpCondvWait(condvPtr, mutexPtr, timeout)) {
        SetMessage(interp, "mutex not locked or wrong type");
        return RUX_ERROR;
    }
    return RUX_OK;
}

int ThreadEvalObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    bool withLock = objc > 1 && std::strcmp(Rux_GetString(objv[1]), "-lock") == 0;
    // Without -lock one script word is enough; with it the command needs the option, the handle
    // and at least one script word, four words in all.
    if (objc < 2 || (withLock && objc < 4)) {
        Rux_AppendResult(interp, "wrong # args: should be \"", Rux_GetString(objv[0]),
                         " ?-lock <mutexHandle>? arg ?arg...?\"", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    SpMutex *mutexPtr = nullptr;
    int first = 1;
    if (withLock) {
        mutexPtr = GetMutex(interp, objv[2]);
        if (mutexPtr == nullptr) {
            return RUX_ERROR;
        }
        first = 3;
    }
    // Declared at function level so that the use lasts until after the unlock at the end, even if
    // the script has unlocked the mutex itself.
    ItemUse use(mutexPtr != nullptr ? &mutexPtr->item : nullptr);
    if (mutexPtr != nullptr) {
        if (mutexPtr->type == 'w') {
            SetMessage(interp, "wrong mutex type, must be exclusive or recursive");
            return RUX_ERROR;
        }
        if (!SpMutexLock(mutexPtr)) {
            SetMessage(interp, "locking the same exclusive mutex twice from the same thread");
            return RUX_ERROR;
        }
    } else {
        Sp_RecursiveMutexLock(&evalMutex);
    }

    // A single word is copied and several are joined into one script. The reference taken next
    // keeps that object alive for the whole evaluation.
    Rux_Obj *scriptObj = objc - first == 1 ? Rux_DuplicateObj(objv[first]) : Rux_ConcatObj(objc - first, objv + first);
    Rux_IncrRefCount(scriptObj);
    int code = Rux_EvalObjEx(interp, scriptObj, RUX_EVAL_DIRECT);
    Rux_DecrRefCount(scriptObj);
    // The line number goes into the error trace only. Any code of the script, break and return
    // included, goes back to the caller unchanged after the unlock.
    if (code == RUX_ERROR) {
        char message[64];
        std::snprintf(message, sizeof(message), "\n    (\"eval\" body line %d)", Rux_GetErrorLine(interp));
        Rux_AddObjErrorInfo(interp, message, -1);
    }

    if (mutexPtr != nullptr) {
        SpMutexUnlock(mutexPtr);
    } else {
        Sp_RecursiveMutexUnlock(&evalMutex);
    }
    return code;
}

} // namespace

int Sp_Init(Rux_Interp *interp) {
    // Checked without the lock on the usual path. The flag is set after both tables are ready, so
    // a thread that sees it set also sees the tables filled in.
    if (!__atomic_load_n(&initOnce, __ATOMIC_ACQUIRE)) {
        Hold hold(&initMutex);
        if (!initOnce) {
            for (int i = 0; i < kBuckets; i++) {
                std::memset(&muxBuckets[i], 0, sizeof(SpBucket));
                std::memset(&varBuckets[i], 0, sizeof(SpBucket));
                Rux_InitHashTable(&muxBuckets[i].handles, RUX_STRING_KEYS);
                Rux_InitHashTable(&varBuckets[i].handles, RUX_STRING_KEYS);
            }
            __atomic_store_n(&initOnce, 1, __ATOMIC_RELEASE);
        }
    }
    struct Command {
        const char *name;
        Rux_ObjCmdProc *proc;
    };
    static const Command commands[] = {{"thread::::mutex", ThreadMutexObjCmd},
                                       {"thread::::rwmutex", ThreadRWMutexObjCmd},
                                       {"thread::::cond", ThreadCondObjCmd},
                                       {"thread::::eval", ThreadEvalObjCmd}};
    // The commands belong to one interpreter and are made on each call, unlike the buckets, which
    // the whole process shares. The first failure ends the setup.
    for (const Command &command : commands) {
        if (Rux_CreateObjCommand(interp, command.name, command.proc, nullptr, nullptr) == nullptr) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}
