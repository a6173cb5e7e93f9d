// notifier.cpp - the built-in notifier: one thread selects on behalf of all.
//
// A thread that waits puts itself on the waiting list with the descriptors
// it watches and sleeps on its own condition variable; the notifier thread
// merges every waiter's descriptor sets into one select and wakes the
// waiters whose descriptors became ready.  A waiter that joins or leaves the
// list writes a byte to the trigger pipe so that the notifier thread
// rebuilds its sets.  The sets are the library's own bit arrays, as wide as
// the descriptor range the notifier serves, not the platform's fd_set.
#include "events/eventsInt.h"
#include "unixInt.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr int kMaxDescriptors = 65536;
constexpr int kWordBits = 64;
constexpr int kSetWords = kMaxDescriptors / kWordBits;

// A descriptor set laid out as select expects: bit n of the array is
// descriptor n.
struct DescriptorSet {
    uint64_t words[kSetWords];

    void Clear() { memset(words, 0, sizeof(words)); }
    void Set(int fd) { words[fd / kWordBits] |= uint64_t{1} << (fd % kWordBits); }
    void Unset(int fd) { words[fd / kWordBits] &= ~(uint64_t{1} << (fd % kWordBits)); }
    bool Has(int fd) const { return (words[fd / kWordBits] >> (fd % kWordBits)) & 1; }
    // Only the words that hold descriptors below limit.
    void ClearBelow(int limit) {
        memset(words, 0, static_cast<size_t>((limit + kWordBits - 1) / kWordBits) * sizeof(uint64_t));
    }
    void OrBelow(const DescriptorSet &other, int limit) {
        for (int i = 0, n = (limit + kWordBits - 1) / kWordBits; i < n; i++) {
            words[i] |= other.words[i];
        }
    }
    fd_set *AsFdSet() { return reinterpret_cast<fd_set *>(words); }
};

struct FileHandler {
    int fd;
    int mask;
    int readyMask;
    Rux_FileProc *proc;
    Rux_ClientData clientData;
    FileHandler *nextPtr;
};

struct FileHandlerEvent {
    Rux_Event header;
    int fd;
};

enum { kReadable, kWritable, kException };
constexpr int kMaskOfSet[3] = {RUX_READABLE, RUX_WRITABLE, RUX_EXCEPTION};

constexpr unsigned kPollWanted = 1;
constexpr unsigned kPollDone = 2;

// The sets take 48 KB, so a thread gets them only when it first watches a
// descriptor or waits: one that runs a script to its end never touches them.
struct DescriptorMasks {
    DescriptorSet check[3];
    DescriptorSet ready[3];
};

struct UnixNotifierData {
    FileHandler *firstFileHandlerPtr;
    DescriptorMasks *masks;
    int numFdBits;
    int onList;
    unsigned pollState;
    UnixNotifierData *nextPtr;
    UnixNotifierData *prevPtr;
    Rux_Condition waitCV;
    int eventReady;
};

Rux_ThreadDataKey dataKey;

inline UnixNotifierData *Tsd() {
    return static_cast<UnixNotifierData *>(
        Rux_GetThreadData(&dataKey, sizeof(UnixNotifierData)));
}

DescriptorMasks *Masks(UnixNotifierData *tsdPtr) {
    if (tsdPtr->masks == nullptr) {
        tsdPtr->masks = reinterpret_cast<DescriptorMasks *>(Rux_Alloc(sizeof(DescriptorMasks)));
        memset(tsdPtr->masks, 0, sizeof(DescriptorMasks));
    }
    return tsdPtr->masks;
}

// Process-wide, under notifierMutex.
Rux_Mutex notifierMutex;
int notifierCount;
int notifierRunning;
Rux_ThreadId notifierThread;
Rux_Condition notifierCV;
int triggerPipe = -1;
UnixNotifierData *waitingListPtr;

pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

// With no notifier running there is no one to wake (the caller holds
// notifierMutex, so one cannot be stopping half-way).
void Trigger(const char *where) {
    if (triggerPipe < 0) {
        return;
    }
    if (write(triggerPipe, "", 1) != 1 && errno != EAGAIN) {
        Rux_Panic("%s: %s", where, "unable to write to triggerPipe");
    }
}

void *NotifierThreadProc(Rux_ClientData);

// Starts the notifier thread and waits until its trigger pipe is open.
void StartNotifierThreadLocked() {
    if (RuxpThreadCreate(&notifierThread, NotifierThreadProc, nullptr, RUX_THREAD_DEFAULT_STACK,
                         RUX_THREAD_JOINABLE) != RUX_OK) {
        Rux_Panic("Rux_InitNotifier: unable to start notifier thread");
    }
    notifierRunning = 1;
    while (triggerPipe < 0) {
        Rux_ConditionWait(&notifierCV, &notifierMutex, nullptr);
    }
}

void ForkPrepare() {
    RuxAsyncForkPrepare();
    RuxNotifierForkPrepare();
    Rux_MutexLock(&notifierMutex);
}

void ForkParent() {
    Rux_MutexUnlock(&notifierMutex);
    RuxNotifierForkParent();
    RuxAsyncForkParent();
}

// The child has no notifier thread; it starts one again when it first waits.
// The trigger pipe and condition variables belong to the parent's threads.
void ForkChild() {
    notifierCount = 0;
    notifierRunning = 0;
    triggerPipe = -1;
    waitingListPtr = nullptr;
    if (auto *tsdPtr = static_cast<UnixNotifierData *>(RuxThreadDataKeyGet(&dataKey))) {
        tsdPtr->onList = 0;
        tsdPtr->pollState = 0;
        tsdPtr->nextPtr = tsdPtr->prevPtr = nullptr;
    }
    Rux_MutexUnlock(&notifierMutex);
    if (RuxNotifierForkChild()) {
        notifierCount = 1;
    }
    RuxAsyncForkChild();
}

void RegisterForkHandlers() { pthread_atfork(ForkPrepare, ForkParent, ForkChild); }

void RemoveFromWaitingList(UnixNotifierData *tsdPtr) {
    if (tsdPtr->prevPtr != nullptr) {
        tsdPtr->prevPtr->nextPtr = tsdPtr->nextPtr;
    } else {
        waitingListPtr = tsdPtr->nextPtr;
    }
    if (tsdPtr->nextPtr != nullptr) {
        tsdPtr->nextPtr->prevPtr = tsdPtr->prevPtr;
    }
    tsdPtr->nextPtr = tsdPtr->prevPtr = nullptr;
    tsdPtr->onList = 0;
}

void *NotifierThreadProc(Rux_ClientData) {
    int fds[2];
    if (pipe(fds) != 0) {
        Rux_Panic("NotifierThreadProc: %s", "could not create trigger pipe");
    }
    const int receivePipe = fds[0];
    if (RuxUnixSetBlockingMode(receivePipe, RUX_MODE_NONBLOCKING) < 0) {
        Rux_Panic("NotifierThreadProc: %s", "could not make receive pipe non blocking");
    }
    if (RuxUnixSetBlockingMode(fds[1], RUX_MODE_NONBLOCKING) < 0) {
        Rux_Panic("NotifierThreadProc: %s", "could not make trigger pipe non blocking");
    }
    if (fcntl(receivePipe, F_SETFD, FD_CLOEXEC) < 0) {
        Rux_Panic("NotifierThreadProc: %s", "could not make receive pipe close-on-exec");
    }
    if (fcntl(fds[1], F_SETFD, FD_CLOEXEC) < 0) {
        Rux_Panic("NotifierThreadProc: %s", "could not make trigger pipe close-on-exec");
    }

    Rux_MutexLock(&notifierMutex);
    triggerPipe = fds[1];
    Rux_ConditionNotify(&notifierCV);
    Rux_MutexUnlock(&notifierMutex);

    // Large sets stay off the thread's stack.
    auto *sets = reinterpret_cast<DescriptorSet *>(Rux_Alloc(3 * sizeof(DescriptorSet)));
    int lastLimit = kMaxDescriptors;
    while (true) {
        for (int i = 0; i < 3; i++) {
            sets[i].ClearBelow(lastLimit);
        }
        int numFdBits = 0;
        bool poll = false;
        Rux_MutexLock(&notifierMutex);
        for (UnixNotifierData *tsdPtr = waitingListPtr; tsdPtr != nullptr;
             tsdPtr = tsdPtr->nextPtr) {
            for (int i = 0; i < 3; i++) {
                sets[i].OrBelow(tsdPtr->masks->check[i], tsdPtr->numFdBits);
            }
            if (tsdPtr->numFdBits > numFdBits) {
                numFdBits = tsdPtr->numFdBits;
            }
            if (tsdPtr->pollState & kPollWanted) {
                tsdPtr->pollState |= kPollDone;
                poll = true;
            }
        }
        Rux_MutexUnlock(&notifierMutex);

        sets[kReadable].Set(receivePipe);
        if (receivePipe >= numFdBits) {
            numFdBits = receivePipe + 1;
        }
        const int asyncFd = RuxAsyncWakeFd();
        if (asyncFd >= 0 && asyncFd < kMaxDescriptors) {
            sets[kReadable].Set(asyncFd);
            if (asyncFd >= numFdBits) {
                numFdBits = asyncFd + 1;
            }
        }
        lastLimit = numFdBits;

        struct timeval zero = {0, 0};
        if (select(numFdBits, sets[kReadable].AsFdSet(), sets[kWritable].AsFdSet(),
                   sets[kException].AsFdSet(), poll ? &zero : nullptr) == -1) {
            continue;
        }

        Rux_MutexLock(&notifierMutex);
        for (UnixNotifierData *tsdPtr = waitingListPtr; tsdPtr != nullptr;) {
            UnixNotifierData *nextPtr = tsdPtr->nextPtr;
            bool found = false;
            for (int fd = tsdPtr->numFdBits - 1; fd >= 0; fd--) {
                for (int i = 0; i < 3; i++) {
                    if (tsdPtr->masks->check[i].Has(fd) && sets[i].Has(fd)) {
                        tsdPtr->masks->ready[i].Set(fd);
                        found = true;
                    }
                }
            }
            if (found || (tsdPtr->pollState & kPollDone)) {
                tsdPtr->eventReady = 1;
                if (tsdPtr->onList) {
                    RemoveFromWaitingList(tsdPtr);
                    tsdPtr->pollState = 0;
                }
                Rux_ConditionNotify(&tsdPtr->waitCV);
            }
            tsdPtr = nextPtr;
        }
        Rux_MutexUnlock(&notifierMutex);

        if (asyncFd >= 0 && asyncFd < kMaxDescriptors && sets[kReadable].Has(asyncFd)) {
            char buf[64];
            while (read(asyncFd, buf, sizeof(buf)) > 0) {
            }
            RuxAsyncAlertMarkedThreads();
        }

        if (sets[kReadable].Has(receivePipe)) {
            char buf[1];
            ssize_t n = read(receivePipe, buf, 1);
            if (n == 0 || (n == 1 && buf[0] == 'q')) {
                break;
            }
        }
    }

    // The write end is the stopping thread's to close, after the join: by
    // then a new notifier may already own triggerPipe.
    Rux_Free(reinterpret_cast<char *>(sets));
    close(receivePipe);
    return nullptr;
}

int FileHandlerEventProc(Rux_Event *evPtr, int flags) {
    if (!(flags & RUX_FILE_EVENTS)) {
        return 0;
    }
    const int fd = reinterpret_cast<FileHandlerEvent *>(evPtr)->fd;
    for (FileHandler *filePtr = Tsd()->firstFileHandlerPtr; filePtr != nullptr;
         filePtr = filePtr->nextPtr) {
        if (filePtr->fd != fd) {
            continue;
        }
        int mask = filePtr->readyMask & filePtr->mask;
        filePtr->readyMask = 0;
        if (mask != 0) {
            filePtr->proc(filePtr->clientData, mask);
        }
        break;
    }
    return 1;
}

} // namespace

extern "C" {

Rux_ClientData Rux_InitNotifier(void) {
    if (ruxNotifierHooks.initNotifierProc != nullptr) {
        return ruxNotifierHooks.initNotifierProc();
    }
    pthread_once(&forkHandlersOnce, RegisterForkHandlers);
    UnixNotifierData *tsdPtr = Tsd();
    RuxMutexGuard guard(&notifierMutex);
    tsdPtr->eventReady = 0;
    // The notifier thread starts when a thread first waits: a program that
    // never waits for an event (a script run to its end) is spared starting
    // and joining it.
    notifierCount++;
    return tsdPtr;
}

void Rux_FinalizeNotifier(Rux_ClientData clientData) {
    if (ruxNotifierHooks.finalizeNotifierProc != nullptr) {
        ruxNotifierHooks.finalizeNotifierProc(clientData);
        return;
    }
    auto *tsdPtr = static_cast<UnixNotifierData *>(clientData);
    Rux_MutexLock(&notifierMutex);
    notifierCount--;
    bool join = false;
    int oldPipe = -1;
    Rux_ThreadId oldThread = nullptr;
    if (notifierCount <= 0) {
        notifierCount = 0;
        // Threads that never waited (or a forked child) have no notifier
        // thread to stop.
        if (notifierRunning) {
            if (triggerPipe < 0) {
                Rux_Panic("Rux_FinalizeNotifier: %s", "notifier pipe not initialized");
            }
            if (write(triggerPipe, "q", 1) != 1) {
                Rux_Panic("Rux_FinalizeNotifier: %s", "unable to write q to triggerPipe");
            }
            // Unpublished at once and closed only once the thread is gone,
            // so that a thread waiting meanwhile never writes to a closed
            // (or reused) descriptor: it starts a notifier of its own.
            oldPipe = triggerPipe;
            oldThread = notifierThread;
            triggerPipe = -1;
            notifierRunning = 0;
            join = true;
            // Threads still waiting on the stopped notifier's select would
            // never hear from it again; they return, as from any wake-up.
            while (UnixNotifierData *waiterPtr = waitingListPtr) {
                RemoveFromWaitingList(waiterPtr);
                waiterPtr->pollState = 0;
                waiterPtr->eventReady = 1;
                Rux_ConditionNotify(&waiterPtr->waitCV);
            }
        }
    }
    Rux_MutexUnlock(&notifierMutex);
    if (join) {
        if (Rux_JoinThread(oldThread, nullptr) != RUX_OK) {
            Rux_Panic("Rux_FinalizeNotifier: %s", "unable to join notifier thread");
        }
        close(oldPipe);
    }
    if (tsdPtr != nullptr) {
        // Handlers still registered die with the thread.
        while (FileHandler *filePtr = tsdPtr->firstFileHandlerPtr) {
            tsdPtr->firstFileHandlerPtr = filePtr->nextPtr;
            Rux_Free(reinterpret_cast<char *>(filePtr));
        }
        tsdPtr->numFdBits = 0;
        Rux_Free(reinterpret_cast<char *>(tsdPtr->masks));
        tsdPtr->masks = nullptr;
        Rux_ConditionFinalize(&tsdPtr->waitCV);
    }
}

void Rux_AlertNotifier(Rux_ClientData clientData) {
    if (ruxNotifierHooks.alertNotifierProc != nullptr) {
        ruxNotifierHooks.alertNotifierProc(clientData);
        return;
    }
    auto *tsdPtr = static_cast<UnixNotifierData *>(clientData);
    RuxMutexGuard guard(&notifierMutex);
    tsdPtr->eventReady = 1;
    Rux_ConditionNotify(&tsdPtr->waitCV);
}

void Rux_SetTimer(const Rux_Time *timePtr) {
    if (ruxNotifierHooks.setTimerProc != nullptr) {
        ruxNotifierHooks.setTimerProc(timePtr);
    }
}

void Rux_ServiceModeHook(int mode) {
    if (ruxNotifierHooks.serviceModeHookProc != nullptr) {
        ruxNotifierHooks.serviceModeHookProc(mode);
    }
}

void Rux_CreateFileHandler(int fd, int mask, Rux_FileProc *proc, Rux_ClientData clientData) {
    if (ruxNotifierHooks.createFileHandlerProc != nullptr) {
        ruxNotifierHooks.createFileHandlerProc(fd, mask, proc, clientData);
        return;
    }
    // Descriptors outside the sets cannot be watched; the channel layer
    // refuses to open channels on them.
    if (fd < 0 || fd >= kMaxDescriptors) {
        return;
    }
    UnixNotifierData *tsdPtr = Tsd();
    FileHandler *filePtr = tsdPtr->firstFileHandlerPtr;
    while (filePtr != nullptr && filePtr->fd != fd) {
        filePtr = filePtr->nextPtr;
    }
    if (filePtr == nullptr) {
        filePtr = reinterpret_cast<FileHandler *>(Rux_Alloc(sizeof(FileHandler)));
        filePtr->fd = fd;
        filePtr->readyMask = 0;
        filePtr->nextPtr = tsdPtr->firstFileHandlerPtr;
        tsdPtr->firstFileHandlerPtr = filePtr;
    }
    filePtr->proc = proc;
    filePtr->clientData = clientData;
    filePtr->mask = mask;
    DescriptorMasks *masks = Masks(tsdPtr);
    for (int i = 0; i < 3; i++) {
        if (mask & kMaskOfSet[i]) {
            masks->check[i].Set(fd);
        } else {
            masks->check[i].Unset(fd);
        }
    }
    if (tsdPtr->numFdBits <= fd) {
        tsdPtr->numFdBits = fd + 1;
    }
}

void Rux_DeleteFileHandler(int fd) {
    if (ruxNotifierHooks.deleteFileHandlerProc != nullptr) {
        ruxNotifierHooks.deleteFileHandlerProc(fd);
        return;
    }
    if (fd < 0 || fd >= kMaxDescriptors) {
        return;
    }
    UnixNotifierData *tsdPtr = Tsd();
    FileHandler **linkPtr = &tsdPtr->firstFileHandlerPtr;
    while (*linkPtr != nullptr && (*linkPtr)->fd != fd) {
        linkPtr = &(*linkPtr)->nextPtr;
    }
    FileHandler *filePtr = *linkPtr;
    if (filePtr == nullptr) {
        return;
    }
    // A thread with a handler has its sets.
    DescriptorSet *check = tsdPtr->masks->check;
    for (int i = 0; i < 3; i++) {
        if (filePtr->mask & kMaskOfSet[i]) {
            check[i].Unset(fd);
        }
    }
    if (fd + 1 == tsdPtr->numFdBits) {
        int numFdBits = 0;
        for (int i = fd - 1; i >= 0; i--) {
            if (check[kReadable].Has(i) || check[kWritable].Has(i) || check[kException].Has(i)) {
                numFdBits = i + 1;
                break;
            }
        }
        tsdPtr->numFdBits = numFdBits;
    }
    *linkPtr = filePtr->nextPtr;
    Rux_Free(reinterpret_cast<char *>(filePtr));
}

int Rux_WaitForEvent(const Rux_Time *timePtr) {
    if (ruxNotifierHooks.waitForEventProc != nullptr) {
        return ruxNotifierHooks.waitForEventProc(timePtr);
    }
    UnixNotifierData *tsdPtr = Tsd();
    DescriptorMasks *masks = Masks(tsdPtr);
    Rux_Time myTime;
    const Rux_Time *waitTimePtr = nullptr;
    bool poll = false;
    if (timePtr != nullptr) {
        if (timePtr->sec == 0 && timePtr->usec == 0) {
            poll = true;
        } else {
            myTime = *timePtr;
            Rux_ScaleTimeProc *scaleProc;
            Rux_ClientData timeClientData;
            Rux_QueryTimeProc(nullptr, &scaleProc, &timeClientData);
            scaleProc(&myTime, timeClientData);
            waitTimePtr = &myTime;
        }
    }

    Rux_MutexLock(&notifierMutex);
    // The first wait of the process (or of a forked child) starts the
    // notifier thread.
    if (!notifierRunning) {
        StartNotifierThreadLocked();
    }
    bool watching;
    if (poll) {
        tsdPtr->pollState = kPollWanted;
        watching = true;
    } else {
        tsdPtr->pollState = 0;
        watching = tsdPtr->numFdBits > 0;
    }
    if (watching) {
        tsdPtr->nextPtr = waitingListPtr;
        tsdPtr->prevPtr = nullptr;
        if (waitingListPtr != nullptr) {
            waitingListPtr->prevPtr = tsdPtr;
        }
        waitingListPtr = tsdPtr;
        tsdPtr->onList = 1;
        Trigger("Rux_WaitForEvent");
    }
    for (int i = 0; i < 3; i++) {
        masks->ready[i].ClearBelow(tsdPtr->numFdBits);
    }
    if (!tsdPtr->eventReady) {
        Rux_ConditionWait(&tsdPtr->waitCV, &notifierMutex, waitTimePtr);
    }
    tsdPtr->eventReady = 0;
    if (watching && tsdPtr->onList) {
        RemoveFromWaitingList(tsdPtr);
        tsdPtr->pollState = 0;
        Trigger("Rux_WaitForEvent");
    }
    Rux_MutexUnlock(&notifierMutex);

    // Off the waiting list the ready masks are this thread's alone.
    for (FileHandler *filePtr = tsdPtr->firstFileHandlerPtr; filePtr != nullptr;
         filePtr = filePtr->nextPtr) {
        int mask = 0;
        for (int i = 0; i < 3; i++) {
            if (masks->ready[i].Has(filePtr->fd)) {
                mask |= kMaskOfSet[i];
            }
        }
        if (mask == 0) {
            continue;
        }
        if (filePtr->readyMask == 0) {
            auto *fileEvPtr =
                reinterpret_cast<FileHandlerEvent *>(Rux_Alloc(sizeof(FileHandlerEvent)));
            fileEvPtr->header.proc = FileHandlerEventProc;
            fileEvPtr->fd = filePtr->fd;
            Rux_QueueEvent(&fileEvPtr->header, RUX_QUEUE_TAIL);
        }
        filePtr->readyMask = mask;
    }
    return 0;
}

int RuxUnixSetBlockingMode(int fd, int mode) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    if (mode == RUX_MODE_BLOCKING) {
        flags &= ~O_NONBLOCK;
    } else {
        flags |= O_NONBLOCK;
    }
    return fcntl(fd, F_SETFL, flags);
}

} // extern "C"
