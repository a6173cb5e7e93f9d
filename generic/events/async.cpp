// async.cpp - asynchronous handlers: work marked by a signal handler or
// another thread, run by the owning thread at its next safe point.
//
// Marking takes no lock, so that a signal handler may do it: it sets the
// handler's flag and its thread's flag, and wakes the thread by a byte on a
// process-wide pipe that the notifier thread watches; the notifier thread
// then alerts every thread with a fresh mark.  The handler list itself is
// changed and walked only under the owning thread's mutex.
#include "events/eventsInt.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <new>

struct AsyncData;

struct Rux_AsyncHandler_ {
    std::atomic<int> ready;
    Rux_AsyncHandler_ *nextPtr;
    Rux_AsyncProc *proc;
    Rux_ClientData clientData;
    AsyncData *originTsd;
    Rux_ThreadId originThrdId;
};

struct AsyncData {
    Rux_AsyncHandler_ *firstHandler;
    Rux_AsyncHandler_ *lastHandler;
    int asyncReady; // read without a call by the evaluation engine
    int asyncActive;
    Rux_Mutex asyncMutex;
    // What the notifier thread needs to wake this thread.
    Rux_ThreadId threadId;
    std::atomic<int> alertPending;
    int onList;
    AsyncData *nextPtr;
};

namespace {

Rux_ThreadDataKey dataKey;

// Threads that own handlers, and the wake-up pipe, under asyncListLock.
Rux_Mutex asyncListLock;
AsyncData *firstAsyncData;
std::atomic<int> wakeReadFd{-1};
std::atomic<int> wakeWriteFd{-1};

inline AsyncData *Tsd() {
    return static_cast<AsyncData *>(Rux_GetThreadData(&dataKey, sizeof(AsyncData)));
}

inline std::atomic_ref<int> ReadyFlag(AsyncData *tsdPtr) {
    return std::atomic_ref<int>(tsdPtr->asyncReady);
}

void OpenWakePipeLocked() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wakeReadFd.store(fds[0]);
    wakeWriteFd.store(fds[1]);
}

void AlertMarkedThreadsLocked() {
    for (AsyncData *tsdPtr = firstAsyncData; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        if (tsdPtr->alertPending.exchange(0) != 0) {
            Rux_ThreadAlert(tsdPtr->threadId);
        }
    }
}

} // namespace

extern "C" {

Rux_AsyncHandler Rux_AsyncCreate(Rux_AsyncProc *proc, Rux_ClientData clientData) {
    AsyncData *tsdPtr = Tsd();
    auto *asyncPtr = new (Rux_Alloc(sizeof(Rux_AsyncHandler_))) Rux_AsyncHandler_;
    asyncPtr->ready.store(0, std::memory_order_relaxed);
    asyncPtr->nextPtr = nullptr;
    asyncPtr->proc = proc;
    asyncPtr->clientData = clientData;
    asyncPtr->originTsd = tsdPtr;
    asyncPtr->originThrdId = Rux_GetCurrentThread();

    if (!tsdPtr->onList) {
        RuxMutexGuard guard(&asyncListLock);
        tsdPtr->threadId = asyncPtr->originThrdId;
        tsdPtr->nextPtr = firstAsyncData;
        firstAsyncData = tsdPtr;
        tsdPtr->onList = 1;
    }

    RuxMutexGuard guard(&tsdPtr->asyncMutex);
    if (tsdPtr->firstHandler == nullptr) {
        tsdPtr->firstHandler = asyncPtr;
    } else {
        tsdPtr->lastHandler->nextPtr = asyncPtr;
    }
    tsdPtr->lastHandler = asyncPtr;
    return asyncPtr;
}

// Safe in a signal handler: atomic stores and one write, no lock.
void Rux_AsyncMark(Rux_AsyncHandler async) {
    int savedErrno = errno;
    AsyncData *tsdPtr = async->originTsd;
    async->ready.store(1);
    ReadyFlag(tsdPtr).store(1);
    // Even the owner thread needs the wake-up: a signal handler may have
    // interrupted its own wait.
    if (tsdPtr->alertPending.exchange(1) == 0) {
        int fd = wakeWriteFd.load();
        if (fd >= 0) {
            // A full pipe already holds a wake-up.
            ssize_t ignored = write(fd, "", 1);
            (void)ignored;
        }
    }
    errno = savedErrno;
}

int Rux_AsyncInvoke(Rux_Interp *interp, int code) {
    AsyncData *tsdPtr = Tsd();
    RuxMutexGuard guard(&tsdPtr->asyncMutex);
    if (ReadyFlag(tsdPtr).load() == 0) {
        return code;
    }
    ReadyFlag(tsdPtr).store(0);
    tsdPtr->asyncActive = 1;
    if (interp == nullptr) {
        code = 0;
    }
    while (true) {
        Rux_AsyncHandler_ *asyncPtr = tsdPtr->firstHandler;
        while (asyncPtr != nullptr && asyncPtr->ready.load() == 0) {
            asyncPtr = asyncPtr->nextPtr;
        }
        if (asyncPtr == nullptr) {
            break;
        }
        asyncPtr->ready.store(0);
        Rux_MutexUnlock(&tsdPtr->asyncMutex);
        code = asyncPtr->proc(asyncPtr->clientData, interp, code);
        Rux_MutexLock(&tsdPtr->asyncMutex);
    }
    tsdPtr->asyncActive = 0;
    // Another thread may have marked a handler after the last look and
    // before its own flag store landed; the flag stays set for it.
    ReadyFlag(tsdPtr).store(0);
    for (Rux_AsyncHandler_ *asyncPtr = tsdPtr->firstHandler; asyncPtr != nullptr;
         asyncPtr = asyncPtr->nextPtr) {
        if (asyncPtr->ready.load()) {
            ReadyFlag(tsdPtr).store(1);
            break;
        }
    }
    return code;
}

int Rux_AsyncReady(void) { return ReadyFlag(Tsd()).load(std::memory_order_relaxed); }

int *RuxGetAsyncReadyPtr(void) { return &Tsd()->asyncReady; }

void Rux_AsyncDelete(Rux_AsyncHandler async) {
    AsyncData *tsdPtr = async->originTsd;
    if (async->originThrdId != Rux_GetCurrentThread()) {
        Rux_Panic("Rux_AsyncDelete: async handler deleted by the wrong thread");
    }
    RuxMutexGuard guard(&tsdPtr->asyncMutex);
    if (tsdPtr->firstHandler != nullptr) {
        Rux_AsyncHandler_ *prevPtr = nullptr;
        Rux_AsyncHandler_ *thisPtr = tsdPtr->firstHandler;
        while (thisPtr != nullptr && thisPtr != async) {
            prevPtr = thisPtr;
            thisPtr = thisPtr->nextPtr;
        }
        if (thisPtr == nullptr) {
            Rux_Panic("Rux_AsyncDelete: cannot find async handler");
        }
        if (prevPtr == nullptr) {
            tsdPtr->firstHandler = async->nextPtr;
        } else {
            prevPtr->nextPtr = async->nextPtr;
        }
        if (tsdPtr->lastHandler == async) {
            tsdPtr->lastHandler = prevPtr;
        }
    }
    async->~Rux_AsyncHandler_();
    Rux_Free(reinterpret_cast<char *>(async));
}

void RuxFinalizeAsync(void) {
    auto *tsdPtr = static_cast<AsyncData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr == nullptr) {
        return;
    }
    if (tsdPtr->onList) {
        RuxMutexGuard guard(&asyncListLock);
        for (AsyncData **linkPtr = &firstAsyncData; *linkPtr != nullptr;
             linkPtr = &(*linkPtr)->nextPtr) {
            if (*linkPtr == tsdPtr) {
                *linkPtr = tsdPtr->nextPtr;
                break;
            }
        }
        tsdPtr->onList = 0;
    }
    if (tsdPtr->asyncMutex != nullptr) {
        Rux_MutexFinalize(&tsdPtr->asyncMutex);
    }
}

int RuxAsyncWakeFd(void) {
    int fd = wakeReadFd.load();
    if (fd < 0) {
        RuxMutexGuard guard(&asyncListLock);
        if (wakeReadFd.load() < 0) {
            OpenWakePipeLocked();
            // A mark made before the pipe existed wrote no byte, and its
            // pending alert would keep every later mark from writing one:
            // the thread would sleep through them all.
            AlertMarkedThreadsLocked();
        }
        fd = wakeReadFd.load();
    }
    return fd;
}

void RuxAsyncAlertMarkedThreads(void) {
    RuxMutexGuard guard(&asyncListLock);
    AlertMarkedThreadsLocked();
}

void RuxAsyncForkPrepare(void) { Rux_MutexLock(&asyncListLock); }

void RuxAsyncForkParent(void) { Rux_MutexUnlock(&asyncListLock); }

// The child gets a wake-up pipe of its own (the inherited one would wake the
// parent's notifier thread) and forgets the parent's other threads.
void RuxAsyncForkChild(void) {
    AsyncData *tsdPtr = static_cast<AsyncData *>(RuxThreadDataKeyGet(&dataKey));
    firstAsyncData = nullptr;
    if (tsdPtr != nullptr && tsdPtr->onList) {
        tsdPtr->nextPtr = nullptr;
        firstAsyncData = tsdPtr;
    }
    int readFd = wakeReadFd.exchange(-1);
    int writeFd = wakeWriteFd.exchange(-1);
    if (readFd >= 0) {
        close(readFd);
        close(writeFd);
    }
    Rux_MutexUnlock(&asyncListLock);
}

} // extern "C"
