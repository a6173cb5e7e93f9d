// threadalloc.cpp - the POSIX layer of the allocator: its mutexes and the
// thread-specific key that holds each thread's cache.
//
// An allocator mutex is a handle word followed by the OS mutex it points to,
// so it locks like any Rux_Mutex but is never created lazily, never
// recorded for finalisation, and never comes from the allocator it guards.
#include "ruxInt.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>

namespace {

struct AllocMutex {
    Rux_Mutex tlock;
    pthread_mutex_t plock;
};

pthread_mutex_t allocLock = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> initialized{false};
pthread_key_t key;

} // namespace

extern "C" {

Rux_Mutex *Rux_GetAllocMutex(void) {
    static Rux_Mutex allocLockHandle = reinterpret_cast<Rux_Mutex>(&allocLock);
    return &allocLockHandle;
}

Rux_Mutex *RuxpNewAllocMutex(void) {
    auto *lockPtr = static_cast<AllocMutex *>(malloc(sizeof(AllocMutex)));
    if (lockPtr == nullptr) {
        Rux_Panic("could not allocate lock");
        return nullptr;
    }
    lockPtr->tlock = reinterpret_cast<Rux_Mutex>(&lockPtr->plock);
    pthread_mutex_init(&lockPtr->plock, nullptr);
    return &lockPtr->tlock;
}

void RuxpFreeAllocMutex(Rux_Mutex *mutex) {
    if (mutex == nullptr) {
        return;
    }
    // The handle word is the record's first member.
    auto *lockPtr = reinterpret_cast<AllocMutex *>(mutex);
    pthread_mutex_destroy(&lockPtr->plock);
    free(lockPtr);
}

void *RuxpGetAllocCache(void) {
    if (!initialized.load(std::memory_order_acquire)) {
        pthread_mutex_t *osMutex = reinterpret_cast<pthread_mutex_t *>(*Rux_GetAllocMutex());
        pthread_mutex_lock(osMutex);
        if (!initialized.load(std::memory_order_relaxed)) {
            pthread_key_create(&key, RuxpFreeAllocCache);
            initialized.store(true, std::memory_order_release);
        }
        pthread_mutex_unlock(osMutex);
    }
    return pthread_getspecific(key);
}

void RuxpSetAllocCache(void *cachePtr) { pthread_setspecific(key, cachePtr); }

// As the key's destructor it gets a dying thread's cache; finalisation calls
// it with null to drop the key itself.
void RuxpFreeAllocCache(void *ptr) {
    if (ptr != nullptr) {
        RuxFreeAllocCache(ptr);
    } else if (initialized.load(std::memory_order_relaxed)) {
        pthread_key_delete(key);
        initialized.store(false, std::memory_order_release);
    }
}

} // extern "C"
