// exit.cpp - process start-up, exit handlers, finalisation and thread start.
//
// The process initialises its subsystems once, in a fixed order, and tears
// them down in a fixed order at full finalisation.  Exit handlers come at
// three levels (process, late, per thread); every list is pushed at the head,
// so the handler registered last runs first, and each handler is unlinked
// before it is called, so it may register or delete handlers itself.
#include "events/eventsInt.h"

#include <stdlib.h>

#include <atomic>

namespace {

struct ExitHandler {
    Rux_ExitProc *proc;
    Rux_ClientData clientData;
    ExitHandler *nextPtr;
};

// Process and late handlers, and the application's exit procedure, under exitMutex.
ExitHandler *firstExitPtr;
ExitHandler *firstLateExitPtr;
Rux_ExitProc *appExitPtr;
Rux_Mutex exitMutex;

std::atomic<int> inExit{0};

// Threads started by Rux_CreateThread that have not ended.  Full finalisation
// frees what every thread shares (values, locks, encodings, the allocator),
// so it tears that down only in a process where no such thread still runs.
std::atomic<int> runningThreads{0};
thread_local constinit bool countedThread = false;

// `subsystemsInitialized` is set under the start-up lock before the
// initialisers run; `subsystemsReady` is published only after they finished,
// so a thread that skips the lock never sees half-made subsystems.
int subsystemsInitialized;
std::atomic<int> subsystemsReady{0};
std::atomic<Rux_ThreadId> initializingThread{nullptr};

struct ThreadSpecificData {
    ExitHandler *firstExitPtr;
    int inExit;
};
Rux_ThreadDataKey dataKey;

ThreadSpecificData *ThreadExitData() {
    return static_cast<ThreadSpecificData *>(
        Rux_GetThreadData(&dataKey, sizeof(ThreadSpecificData)));
}

ExitHandler *NewHandler(Rux_ExitProc *proc, Rux_ClientData clientData,
                        ExitHandler *nextPtr) {
    auto *handler = reinterpret_cast<ExitHandler *>(Rux_Alloc(sizeof(ExitHandler)));
    *handler = ExitHandler{proc, clientData, nextPtr};
    return handler;
}

// Unlinks the first handler with both values equal; the list's lock, if any,
// is the caller's.
void DeleteHandler(ExitHandler **headPtr, Rux_ExitProc *proc,
                   Rux_ClientData clientData) {
    for (ExitHandler **linkPtr = headPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        ExitHandler *handler = *linkPtr;
        if (handler->proc == proc && handler->clientData == clientData) {
            *linkPtr = handler->nextPtr;
            Rux_Free(reinterpret_cast<char *>(handler));
            return;
        }
    }
}

// Runs a list guarded by exitMutex with the mutex released around each call.
void RunLockedList(ExitHandler **headPtr) {
    Rux_MutexLock(&exitMutex);
    while (ExitHandler *handler = *headPtr) {
        *headPtr = handler->nextPtr;
        Rux_MutexUnlock(&exitMutex);
        handler->proc(handler->clientData);
        Rux_Free(reinterpret_cast<char *>(handler));
        Rux_MutexLock(&exitMutex);
    }
    Rux_MutexUnlock(&exitMutex);
}

void InvokeExitHandlers() {
    Rux_MutexLock(&exitMutex);
    inExit.store(1, std::memory_order_release);
    Rux_MutexUnlock(&exitMutex);
    RunLockedList(&firstExitPtr);
}

struct ThreadStartRecord {
    Rux_ThreadCreateProc *proc;
    Rux_ClientData clientData;
};

void *NewThreadProc(Rux_ClientData clientData) {
    auto *record = static_cast<ThreadStartRecord *>(clientData);
    ThreadStartRecord start = *record;
    Rux_Free(reinterpret_cast<char *>(record));
    countedThread = true;
    void *result = start.proc(start.clientData);
    RuxThreadEnded();
    return result;
}

} // namespace

extern "C" {

// ------------------------------------------------------------ start-up

void RuxInitSubsystems(void) {
    // A thread still starting up while the process exits (a pool's worker,
    // say) finds everything set up and carries on until the process ends;
    // only setting the subsystems up anew at exit is a fault.
    if (inExit.load(std::memory_order_acquire) && !subsystemsReady.load(std::memory_order_acquire)) {
        Rux_Panic("RuxInitSubsystems called while exiting");
    }
    // An initialiser that reaches here again must not wait on its own lock.
    if (!subsystemsReady.load(std::memory_order_acquire) &&
        initializingThread.load(std::memory_order_relaxed) != Rux_GetCurrentThread()) {
        RuxpInitLock();
        if (subsystemsInitialized == 0) {
            subsystemsInitialized = 1;
            initializingThread.store(Rux_GetCurrentThread(), std::memory_order_relaxed);
            RuxInitThreadStorage();
            RuxpInitPlatform();
            // The number conversion tables wait for the first conversion
            // that reads them: a script may never convert a double.
            RuxInitObjSubsystem();
            RuxInitIOSubsystem();
            RuxSetEncodingFileReader(RuxReadEncodingFile);
            RuxInitEncodingSubsystem();
            RuxpSetInterfaces();
            RuxInitNamespaceSubsystem();
            initializingThread.store(nullptr, std::memory_order_relaxed);
            subsystemsReady.store(1, std::memory_order_release);
        }
        RuxpInitUnlock();
    }
    RuxInitNotifier();
}

void Rux_FindExecutable(const char *argv0) {
    RuxInitSubsystems();
    RuxpSetInitialEncodings();
    RuxpFindExecutable(argv0);
}

int RuxFullFinalizationRequested(void) {
    const char *value = getenv("RUX_FINALIZE_ON_EXIT");
    return value != nullptr && strcmp(value, "0") != 0;
}

int RuxInExit(void) { return inExit.load(std::memory_order_acquire); }

int RuxInThreadExit(void) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
    return tsdPtr == nullptr ? 0 : tsdPtr->inExit;
}

// ------------------------------------------------------------ exit handlers

void Rux_CreateExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    RuxMutexGuard guard(&exitMutex);
    firstExitPtr = NewHandler(proc, clientData, firstExitPtr);
}

void Rux_DeleteExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    RuxMutexGuard guard(&exitMutex);
    DeleteHandler(&firstExitPtr, proc, clientData);
}

void RuxCreateLateExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    RuxMutexGuard guard(&exitMutex);
    firstLateExitPtr = NewHandler(proc, clientData, firstLateExitPtr);
}

void RuxDeleteLateExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    RuxMutexGuard guard(&exitMutex);
    DeleteHandler(&firstLateExitPtr, proc, clientData);
}

void Rux_CreateThreadExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    ThreadSpecificData *tsdPtr = ThreadExitData();
    tsdPtr->firstExitPtr = NewHandler(proc, clientData, tsdPtr->firstExitPtr);
}

void Rux_DeleteThreadExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr != nullptr) {
        DeleteHandler(&tsdPtr->firstExitPtr, proc, clientData);
    }
}

Rux_ExitProc *Rux_SetExitProc(Rux_ExitProc *proc) {
    RuxMutexGuard guard(&exitMutex);
    Rux_ExitProc *prevExitProc = appExitPtr;
    appExitPtr = proc;
    return prevExitProc;
}

// ------------------------------------------------------- exit, finalisation

void Rux_Exit(int status) {
    Rux_ExitProc *currentAppExitPtr;
    {
        RuxMutexGuard guard(&exitMutex);
        currentAppExitPtr = appExitPtr;
    }
    if (currentAppExitPtr != nullptr) {
        currentAppExitPtr(RuxIntToPtr(status));
        Rux_Panic("AppExitProc returned unexpectedly");
    }

    if (RuxFullFinalizationRequested()) {
        Rux_Finalize();
    } else {
        // Only this thread's channels get flushed and closed; the operating
        // system takes back everything else.
        InvokeExitHandlers();
        ThreadExitData(); // so the thread's channels and notifier are finalised too
        Rux_FinalizeThread();
    }
    exit(status);
}

void RuxThreadEnded(void) {
    if (!countedThread) {
        return;
    }
    countedThread = false;
    // The cache's key destructor would hand the cache back after the count
    // dropped, when a finalising thread may already have destroyed the
    // allocator's locks; it goes back now.
    if (void *cachePtr = RuxpGetAllocCache()) {
        RuxpSetAllocCache(nullptr);
        RuxFreeAllocCache(cachePtr);
    }
    runningThreads.fetch_sub(1, std::memory_order_release);
}

void Rux_Finalize(void) {
    InvokeExitHandlers();

    // With other threads still running (or with a started thread ending the
    // process, which leaves the thread that started the process running),
    // freeing what they share would pull it from under them.  The process
    // ends anyway: only this thread is finalised, which flushes and closes
    // its channels, and the operating system takes back the rest.
    if (countedThread || runningThreads.load(std::memory_order_acquire) != 0) {
        ThreadExitData(); // so the thread's channels and notifier are finalised too
        Rux_FinalizeThread();
        return;
    }

    RuxpInitLock();
    if (subsystemsInitialized != 0) {
        subsystemsInitialized = 0;
        subsystemsReady.store(0, std::memory_order_release);

        ThreadExitData(); // so the thread's channels and notifier are finalised too
        Rux_FinalizeThread();

        RunLockedList(&firstLateExitPtr);

        RuxFinalizeEvaluation();
        RuxFinalizeExecution();
        RuxFinalizeEnvironment();
        RuxFinalizeFilesystem();
        RuxFinalizeObjects();
        RuxFinalizeEncodingSubsystem();
        Rux_SetPanicProc(nullptr);
        RuxFinalizeThreadData();
        RuxFinalizeDoubleConversion();

        ExitHandler *lateRegistered;
        {
            RuxMutexGuard guard(&exitMutex);
            lateRegistered = firstExitPtr;
        }
        if (lateRegistered != nullptr) {
            Rux_Panic("exit handlers were created during Rux_Finalize");
        }

        RuxFinalizePreserve();
        RuxFinalizeSynchronization();
        RuxFinalizeThreadAlloc();
        RuxFinalizeLoad();
        RuxResetFilesystem();
        RuxFinalizeMemorySubsystem();
    }
    RuxFinalizeLock();
}

void Rux_FinalizeThread(void) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr != nullptr) {
        tsdPtr->inExit = 1;
        while (ExitHandler *handler = tsdPtr->firstExitPtr) {
            tsdPtr->firstExitPtr = handler->nextPtr;
            handler->proc(handler->clientData);
            Rux_Free(reinterpret_cast<char *>(handler));
        }
    }
    // Also for a thread that never registered an exit handler: its event
    // queue is on the process-wide list, and the thread data freed below
    // must not stay linked there.  Each step looks at its own data only.
    RuxFinalizeIOSubsystem();
    RuxFinalizeNotifier();
    RuxFinalizeAsync();
    RuxFinalizeThreadObjects();
    RuxFinalizeThreadData();
}

// ------------------------------------------------------------ thread start

int Rux_CreateThread(Rux_ThreadId *idPtr, Rux_ThreadCreateProc *proc,
                     Rux_ClientData clientData, int stackSize, int flags) {
    auto *record = reinterpret_cast<ThreadStartRecord *>(
        Rux_Alloc(sizeof(ThreadStartRecord)));
    *record = ThreadStartRecord{proc, clientData};
    // Counted before it starts: a finalisation that comes between the start
    // and the thread's first step must already see it.
    runningThreads.fetch_add(1, std::memory_order_relaxed);
    int result = RuxpThreadCreate(idPtr, NewThreadProc, record, stackSize, flags);
    if (result != RUX_OK) {
        runningThreads.fetch_sub(1, std::memory_order_relaxed);
        Rux_Free(reinterpret_cast<char *>(record));
    }
    return result;
}

} // extern "C"
