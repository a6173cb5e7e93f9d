// threads.cpp - threads, lazily created mutexes and conditions, and thread data.
//
// Mutexes, conditions and thread-data keys are plain zero words that need no
// set-up call: the first lock, wait or store fills them in.  Every mutex and
// condition made that way is remembered so that process finalisation can
// destroy it; every thread keeps its data in a slot table indexed by the
// number its key was given the first time any thread stored under it.
#include "unixInt.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

// ------------------------------------------------------------ process locks

pthread_mutex_t masterLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t initLock = PTHREAD_MUTEX_INITIALIZER;

struct MasterLocker {
    MasterLocker() { pthread_mutex_lock(&masterLock); }
    ~MasterLocker() { pthread_mutex_unlock(&masterLock); }
    MasterLocker(const MasterLocker &) = delete;
    MasterLocker &operator=(const MasterLocker &) = delete;
};

// ------------------------------------------------ remembered sync objects

// The addresses of the handle words, not the OS objects: finalisation must be
// able to zero the handle so that a later lock creates the object anew.
template <typename Handle> struct SyncObjRecord {
    int num;       // slots in use; the used slots are the first `num`
    int max;       // slots allocated
    Handle **list; // a slot is null once its object was finalised
};

SyncObjRecord<Rux_Mutex> mutexRecord;
SyncObjRecord<Rux_Condition> condRecord;

template <typename Handle>
void RememberSyncObject(Handle *objPtr, SyncObjRecord<Handle> &rec) {
    for (int i = 0; i < rec.num; i++) {
        if (rec.list[i] == nullptr) {
            rec.list[i] = objPtr;
            return;
        }
    }
    if (rec.num >= rec.max) {
        // Compact while growing, so slots freed long ago do not pile up.
        int newMax = rec.max + 8;
        auto *newList = reinterpret_cast<Handle **>(
            Rux_Alloc(static_cast<unsigned>(newMax * sizeof(Handle *))));
        int j = 0;
        for (int i = 0; i < rec.num; i++) {
            if (rec.list[i] != nullptr) {
                newList[j++] = rec.list[i];
            }
        }
        Rux_Free(reinterpret_cast<char *>(rec.list));
        rec.list = newList;
        rec.num = j;
        rec.max = newMax;
    }
    rec.list[rec.num++] = objPtr;
}

template <typename Handle>
void ForgetSyncObject(Handle *objPtr, SyncObjRecord<Handle> &rec) {
    for (int i = 0; i < rec.num; i++) {
        if (rec.list[i] == objPtr) {
            rec.list[i] = nullptr;
            return;
        }
    }
}

template <typename Handle, typename Finalizer>
void FinalizeRecord(SyncObjRecord<Handle> &rec, Finalizer finalize) {
    for (int i = 0; i < rec.num; i++) {
        if (rec.list[i] != nullptr) {
            finalize(rec.list[i]);
        }
    }
    Rux_Free(reinterpret_cast<char *>(rec.list));
    rec.list = nullptr;
    rec.num = 0;
    rec.max = 0;
}

// The handle word is read without a lock on every lock and wait; only the
// creation is serialised, so the word is published with release semantics.
template <typename Handle> Handle LoadHandle(Handle *handlePtr) {
    return __atomic_load_n(handlePtr, __ATOMIC_ACQUIRE);
}

template <typename Handle> void StoreHandle(Handle *handlePtr, Handle value) {
    __atomic_store_n(handlePtr, value, __ATOMIC_RELEASE);
}

pthread_mutex_t *OsMutex(Rux_Mutex *mutexPtr) {
    return reinterpret_cast<pthread_mutex_t *>(LoadHandle(mutexPtr));
}

pthread_cond_t *OsCondition(Rux_Condition *condPtr) {
    return reinterpret_cast<pthread_cond_t *>(LoadHandle(condPtr));
}

pthread_mutex_t *CreateMutex(Rux_Mutex *mutexPtr) {
    MasterLocker locker;
    if (*mutexPtr == nullptr) {
        auto *osMutex = reinterpret_cast<pthread_mutex_t *>(
            Rux_Alloc(sizeof(pthread_mutex_t)));
        pthread_mutex_init(osMutex, nullptr);
        StoreHandle(mutexPtr, reinterpret_cast<Rux_Mutex>(osMutex));
        RuxRememberMutex(mutexPtr);
    }
    return reinterpret_cast<pthread_mutex_t *>(*mutexPtr);
}

pthread_cond_t *CreateCondition(Rux_Condition *condPtr) {
    MasterLocker locker;
    if (*condPtr == nullptr) {
        auto *osCond = reinterpret_cast<pthread_cond_t *>(
            Rux_Alloc(sizeof(pthread_cond_t)));
        pthread_cond_init(osCond, nullptr);
        StoreHandle(condPtr, reinterpret_cast<Rux_Condition>(osCond));
        RuxRememberCondition(condPtr);
    }
    return reinterpret_cast<pthread_cond_t *>(*condPtr);
}

// ------------------------------------------------------------- thread data

struct TSDTable {
    int allocated; // slot count; slot 0 is never used
    void **tablePtr;
};

constexpr int TSD_INITIAL_SLOTS = 8;

struct TSDMaster {
    std::atomic<void *> key; // OS key of each thread's TSDTable
    int counter;             // last slot number given out
    Rux_Mutex mutex;         // guards counter
};

TSDMaster tsdMaster;

// The slot number lives in the first four bytes of the key word; once set
// it never changes, so readers need no lock.
int *KeyNumberPtr(Rux_ThreadDataKey *keyPtr) {
    return reinterpret_cast<int *>(keyPtr);
}

int KeyNumber(Rux_ThreadDataKey *keyPtr) {
    return __atomic_load_n(KeyNumberPtr(keyPtr), __ATOMIC_ACQUIRE);
}

// Hosts and tests use thread data before any start-up has run, so the master
// key is made on first need as well as by RuxInitThreadStorage.
void *MasterKey() {
    void *key = tsdMaster.key.load(std::memory_order_acquire);
    if (key == nullptr) {
        MasterLocker locker;
        key = tsdMaster.key.load(std::memory_order_relaxed);
        if (key == nullptr) {
            key = RuxpThreadCreateKey();
            tsdMaster.key.store(key, std::memory_order_release);
        }
    }
    return key;
}

// What the master key holds for this thread, copied so that a thread-data
// lookup makes no key lookup; current while its epoch is.
struct TableCopy {
    unsigned epoch;
    TSDTable *table;
};
thread_local constinit TableCopy tableCopy __attribute__((tls_model("initial-exec"))) = {0,
                                                                                         nullptr};

TSDTable *CurrentTable() {
    // The epoch is read first: a key deleted after it was read moves it on,
    // and the copy taken below is then already stale.
    unsigned epoch = ruxThreadDataEpoch.load(std::memory_order_acquire);
    if (tableCopy.epoch == epoch) {
        return tableCopy.table;
    }
    void *key = tsdMaster.key.load(std::memory_order_acquire);
    auto *table = key == nullptr ? nullptr : static_cast<TSDTable *>(RuxpThreadGetMasterTSD(key));
    tableCopy = {epoch, table};
    return table;
}

TSDTable *NewTable() {
    auto *table = static_cast<TSDTable *>(malloc(sizeof(TSDTable)));
    void **slots = static_cast<void **>(
        calloc(TSD_INITIAL_SLOTS, sizeof(void *)));
    if (table == nullptr || slots == nullptr) {
        Rux_Panic("unable to allocate TSDTable");
    }
    table->allocated = TSD_INITIAL_SLOTS;
    table->tablePtr = slots;
    return table;
}

void GrowTable(TSDTable *table, int number) {
    int newAllocated = table->allocated * 2;
    if (newAllocated <= number) {
        newAllocated = number + 10;
    }
    void **slots = static_cast<void **>(
        realloc(table->tablePtr, static_cast<size_t>(newAllocated) * sizeof(void *)));
    if (slots == nullptr) {
        Rux_Panic("unable to reallocate TSDTable");
    }
    memset(slots + table->allocated, 0,
           static_cast<size_t>(newAllocated - table->allocated) * sizeof(void *));
    table->allocated = newAllocated;
    table->tablePtr = slots;
}

Rux_ThreadDataKey inetNtoaKey;

} // namespace

std::atomic<unsigned> ruxThreadDataEpoch{1};

extern "C" {

// ------------------------------------------------------------------ threads

int RuxpThreadCreate(Rux_ThreadId *idPtr, Rux_ThreadCreateProc *proc,
                     Rux_ClientData clientData, int stackSize, int flags) {
    const int detachState = (flags & RUX_THREAD_JOINABLE)
                                ? PTHREAD_CREATE_JOINABLE
                                : PTHREAD_CREATE_DETACHED;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    if (stackSize != 0) {
        pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize));
    }
    pthread_attr_setdetachstate(&attr, detachState);
    int result = pthread_create(&thread, &attr, proc, clientData);
    pthread_attr_destroy(&attr);

    if (result != 0) {
        // The retry drops the scope and stack size that may have been refused,
        // but keeps the detach state: a caller that asked for a detached
        // thread never joins it, and a joinable one would leak its record.
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, detachState);
        result = pthread_create(&thread, &attr, proc, clientData);
        pthread_attr_destroy(&attr);
        if (result != 0) {
            return RUX_ERROR;
        }
    }
    *idPtr = reinterpret_cast<Rux_ThreadId>(static_cast<uintptr_t>(thread));
    return RUX_OK;
}

int Rux_JoinThread(Rux_ThreadId threadId, int *state) {
    void *status = nullptr;
    int result = pthread_join(
        static_cast<pthread_t>(reinterpret_cast<uintptr_t>(threadId)), &status);
    if (state != nullptr) {
        *state = static_cast<int>(reinterpret_cast<intptr_t>(status));
    }
    return result == 0 ? RUX_OK : RUX_ERROR;
}

void RuxpThreadExit(int status) {
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(status)));
}

void Rux_ExitThread(int status) {
    Rux_FinalizeThread();
    RuxThreadEnded();
    RuxpThreadExit(status);
}

Rux_ThreadId Rux_GetCurrentThread(void) {
    return reinterpret_cast<Rux_ThreadId>(static_cast<uintptr_t>(pthread_self()));
}

// ------------------------------------------------------------ process locks

void RuxpInitLock(void) { pthread_mutex_lock(&initLock); }
void RuxpInitUnlock(void) { pthread_mutex_unlock(&initLock); }
void RuxFinalizeLock(void) { pthread_mutex_unlock(&initLock); }
void RuxpMasterLock(void) { pthread_mutex_lock(&masterLock); }
void RuxpMasterUnlock(void) { pthread_mutex_unlock(&masterLock); }

// -------------------------------------------------- mutexes and conditions

void Rux_MutexLock(Rux_Mutex *mutexPtr) {
    pthread_mutex_t *osMutex = OsMutex(mutexPtr);
    if (osMutex == nullptr) {
        osMutex = CreateMutex(mutexPtr);
    }
    pthread_mutex_lock(osMutex);
}

void Rux_MutexUnlock(Rux_Mutex *mutexPtr) {
    pthread_mutex_unlock(OsMutex(mutexPtr));
}

void RuxpFinalizeMutex(Rux_Mutex *mutexPtr) {
    auto *osMutex = reinterpret_cast<pthread_mutex_t *>(*mutexPtr);
    if (osMutex != nullptr) {
        pthread_mutex_destroy(osMutex);
        Rux_Free(reinterpret_cast<char *>(osMutex));
        StoreHandle(mutexPtr, static_cast<Rux_Mutex>(nullptr));
    }
}

void Rux_MutexFinalize(Rux_Mutex *mutexPtr) {
    RuxpFinalizeMutex(mutexPtr);
    MasterLocker locker;
    ForgetSyncObject(mutexPtr, mutexRecord);
}

void RuxRememberMutex(Rux_Mutex *mutexPtr) {
    RememberSyncObject(mutexPtr, mutexRecord);
}

void Rux_ConditionWait(Rux_Condition *condPtr, Rux_Mutex *mutexPtr,
                       const Rux_Time *timePtr) {
    pthread_cond_t *osCond = OsCondition(condPtr);
    if (osCond == nullptr) {
        osCond = CreateCondition(condPtr);
    }
    pthread_mutex_t *osMutex = OsMutex(mutexPtr);
    if (timePtr == nullptr) {
        pthread_cond_wait(osCond, osMutex);
        return;
    }
    // The interval is real time (callers scale intervals of a replaced
    // time source first), and the condition's clock is the real-time one.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long usec = now.tv_nsec / 1000 + timePtr->usec;
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + timePtr->sec + usec / 1000000;
    deadline.tv_nsec = (usec % 1000000) * 1000;
    pthread_cond_timedwait(osCond, osMutex, &deadline);
}

void Rux_ConditionNotify(Rux_Condition *condPtr) {
    pthread_cond_t *osCond = OsCondition(condPtr);
    if (osCond != nullptr) {
        pthread_cond_broadcast(osCond);
    }
}

void RuxpFinalizeCondition(Rux_Condition *condPtr) {
    auto *osCond = reinterpret_cast<pthread_cond_t *>(*condPtr);
    if (osCond != nullptr) {
        pthread_cond_destroy(osCond);
        Rux_Free(reinterpret_cast<char *>(osCond));
        StoreHandle(condPtr, static_cast<Rux_Condition>(nullptr));
    }
}

void Rux_ConditionFinalize(Rux_Condition *condPtr) {
    RuxpFinalizeCondition(condPtr);
    MasterLocker locker;
    ForgetSyncObject(condPtr, condRecord);
}

void RuxRememberCondition(Rux_Condition *condPtr) {
    RememberSyncObject(condPtr, condRecord);
}

void RuxFinalizeSynchronization(void) {
    MasterLocker locker;
    RuxFinalizeThreadStorage();
    FinalizeRecord(mutexRecord, RuxpFinalizeMutex);
    FinalizeRecord(condRecord, RuxpFinalizeCondition);
}

// -------------------------------------------------------------- thread data

void *Rux_GetThreadData(Rux_ThreadDataKey *keyPtr, int size) {
    void *result = RuxThreadStorageKeyGet(keyPtr);
    if (result == nullptr) {
        result = Rux_Alloc(static_cast<unsigned>(size));
        memset(result, 0, static_cast<size_t>(size));
        RuxThreadStorageKeySet(keyPtr, result);
    }
    return result;
}

void *RuxThreadDataKeyGet(Rux_ThreadDataKey *keyPtr) {
    return RuxThreadStorageKeyGet(keyPtr);
}

void *RuxThreadStorageKeyGet(Rux_ThreadDataKey *keyPtr) {
    TSDTable *table = CurrentTable();
    int number = KeyNumber(keyPtr);
    if (table == nullptr || number == 0 || number >= table->allocated) {
        return nullptr;
    }
    return table->tablePtr[number];
}

void RuxThreadStorageKeySet(Rux_ThreadDataKey *keyPtr, void *data) {
    unsigned epoch = ruxThreadDataEpoch.load(std::memory_order_acquire);
    void *key = MasterKey();
    auto *table = static_cast<TSDTable *>(RuxpThreadGetMasterTSD(key));
    if (table == nullptr) {
        table = NewTable();
        RuxpThreadSetMasterTSD(key, table);
    }
    tableCopy = {epoch, table};

    int number = KeyNumber(keyPtr);
    if (number == 0) {
        Rux_MutexLock(&tsdMaster.mutex);
        number = *KeyNumberPtr(keyPtr);
        if (number == 0) {
            number = ++tsdMaster.counter;
            __atomic_store_n(KeyNumberPtr(keyPtr), number, __ATOMIC_RELEASE);
        }
        Rux_MutexUnlock(&tsdMaster.mutex);
    }

    if (number >= table->allocated) {
        GrowTable(table, number);
    }
    table->tablePtr[number] = data;
}

int RuxThreadStorageSlotCount(void) {
    TSDTable *table = CurrentTable();
    return table == nullptr ? 0 : table->allocated;
}

void RuxInitThreadStorage(void) { MasterKey(); }

void RuxFinalizeThreadStorage(void) {
    void *key = tsdMaster.key.exchange(nullptr, std::memory_order_acq_rel);
    if (key != nullptr) {
        RuxpThreadDeleteKey(key);
    }
    ruxThreadDataEpoch.fetch_add(1, std::memory_order_release);
}

void RuxFinalizeThreadDataThread(void) {
    void *key = tsdMaster.key.load(std::memory_order_acquire);
    if (key == nullptr) {
        return;
    }
    auto *table = static_cast<TSDTable *>(RuxpThreadGetMasterTSD(key));
    if (table == nullptr) {
        return;
    }
    for (int i = 1; i < table->allocated; i++) {
        if (table->tablePtr[i] != nullptr) {
            Rux_Free(static_cast<char *>(table->tablePtr[i]));
        }
    }
    free(table->tablePtr);
    free(table);
    RuxpThreadSetMasterTSD(key, nullptr);
    // Only once the table is gone: a copy refreshed while blocks were being
    // freed would otherwise pass for current.
    ruxThreadDataEpoch.fetch_add(1, std::memory_order_release);
}

void RuxFinalizeThreadData(void) { RuxFinalizeThreadDataThread(); }

// ------------------------------------------------------------ OS TSD keys

void *RuxpThreadCreateKey(void) {
    auto *key = static_cast<pthread_key_t *>(malloc(sizeof(pthread_key_t)));
    if (key == nullptr) {
        Rux_Panic("unable to allocate thread key!");
    }
    if (pthread_key_create(key, nullptr) != 0) {
        Rux_Panic("unable to create pthread key!");
    }
    return key;
}

void RuxpThreadDeleteKey(void *keyPtr) {
    auto *key = static_cast<pthread_key_t *>(keyPtr);
    if (pthread_key_delete(*key) != 0) {
        Rux_Panic("unable to delete key!");
    }
    free(key);
}

void RuxpThreadSetMasterTSD(void *keyPtr, void *value) {
    if (pthread_setspecific(*static_cast<pthread_key_t *>(keyPtr), value) != 0) {
        Rux_Panic("unable to set master TSD value");
    }
}

void *RuxpThreadGetMasterTSD(void *keyPtr) {
    return pthread_getspecific(*static_cast<pthread_key_t *>(keyPtr));
}

// ------------------------------------------------- thread-safe C-library calls

struct dirent *RuxpReaddir(RuxDir *dir) { return readdir(dir); }

const char *RuxpInetNtoa(struct in_addr addr) {
    constexpr int BUFFER_SIZE = 16;
    char *buffer = static_cast<char *>(Rux_GetThreadData(&inetNtoaKey, BUFFER_SIZE));
    const auto *b = reinterpret_cast<const unsigned char *>(&addr.s_addr);
    snprintf(buffer, BUFFER_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buffer;
}

// The thread's stack, found once per thread.  Some room is kept back below
// the point where nesting stops, for the frames that report the error and
// unwind, and for work that nests a bounded depth between checks.  Code
// running on a stack of its own (a host's coroutine) is outside the range
// and never stopped.
namespace {
struct StackRange {
    uintptr_t low; // 0: not found yet
    uintptr_t stop;
};
[[gnu::tls_model("initial-exec")]] thread_local StackRange stackRange = {0, 0};
constexpr size_t kStackReserve = 128 * 1024;

// The main thread's stack ends just above the program's file name, which
// the kernel stores at its very top, and reaches down as far as the stack
// limit.  Working that out spares the C library's reading of the process's
// memory map, a good part of the shell's start-up.  Any other stack, or a
// limit that cannot be had, is left to the C library.
bool FindMainStackRange(StackRange &range, uintptr_t here) {
    uintptr_t name = getauxval(AT_EXECFN);
    struct rlimit limit;
    if (name == 0 || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t top = name + strlen(reinterpret_cast<const char *>(name)) + 1 + sizeof(void *);
    top = (top + page - 1) & ~(page - 1);
    uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur) & ~(page - 1);
    if (size >= top || here >= top || here < top - size) {
        return false;
    }
    range.low = top - size;
    range.stop = range.low + std::min<uintptr_t>(kStackReserve, size / 4);
    return true;
}

[[gnu::noinline]] void FindStackRange() {
    StackRange range = {1, 0};
    if (FindMainStackRange(range, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)))) {
        stackRange = range;
        return;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low;
        size_t size;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            range.low = reinterpret_cast<uintptr_t>(low);
            range.stop = range.low + std::min(kStackReserve, size / 4);
        }
        pthread_attr_destroy(&attr);
    }
    stackRange = range;
}
} // namespace

int RuxpMachineStackLow(void) {
    if (stackRange.low == 0) {
        FindStackRange();
    }
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here < stackRange.stop && here >= stackRange.low;
}

} // extern "C"
