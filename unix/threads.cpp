// threads.cpp - threads, lazily created mutexes and thread data (interim form).
#include "ruxInt.h"

#include <pthread.h>
#include <stdlib.h>

#include <unordered_map>

namespace {
pthread_mutex_t masterLock = PTHREAD_MUTEX_INITIALIZER;
thread_local std::unordered_map<Rux_ThreadDataKey *, void *> *threadData;
} // namespace

extern "C" {

Rux_ThreadId Rux_GetCurrentThread(void) {
    return reinterpret_cast<Rux_ThreadId>(pthread_self());
}

void Rux_MutexLock(Rux_Mutex *mutexPtr) {
    if (*mutexPtr == nullptr) {
        pthread_mutex_lock(&masterLock);
        if (*mutexPtr == nullptr) {
            auto *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
            pthread_mutex_init(m, nullptr);
            *mutexPtr = reinterpret_cast<Rux_Mutex>(m);
        }
        pthread_mutex_unlock(&masterLock);
    }
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(*mutexPtr));
}

void Rux_MutexUnlock(Rux_Mutex *mutexPtr) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(*mutexPtr));
}

void *Rux_GetThreadData(Rux_ThreadDataKey *keyPtr, int size) {
    if (threadData == nullptr) {
        threadData = new std::unordered_map<Rux_ThreadDataKey *, void *>();
    }
    void *&slot = (*threadData)[keyPtr];
    if (slot == nullptr) {
        slot = Rux_Alloc(static_cast<unsigned>(size));
        memset(slot, 0, static_cast<size_t>(size));
    }
    return slot;
}

void *RuxThreadDataKeyGet(Rux_ThreadDataKey *keyPtr) {
    if (threadData == nullptr) {
        return nullptr;
    }
    auto it = threadData->find(keyPtr);
    return it == threadData->end() ? nullptr : it->second;
}

} // extern "C"
