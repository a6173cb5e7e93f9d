// threadPoolCmd.cpp - thread pools and the tpool:: commands: worker
// threads, each with an interpreter of its own, take scripts from a queue
// and keep their results until a client fetches them.
//
// A thread that must wait for a pool (for an idle worker, finished jobs or
// departing workers) waits in its own event loop, so that it keeps serving
// its messages, until a worker queues it a small wake-up event.  A pool
// found by its handle carries a use count under listMutex, and its record
// is freed only when tear-down has ended and that count is back to zero:
// a release in one thread never frees a pool that another is using.  No
// lock is held while scripts run or while a thread serves events, so that
// init, exit and job scripts may use pools themselves.
#include <cstdio>
#include <cstring>

#include "threadInt.h"

namespace {

struct ThreadPool;

struct TpoolResult {
    int detached;
    Rux_WideInt jobId;
    char *script;
    int scriptLen;
    int retcode;
    char *result;
    char *errorCode;
    char *errorInfo;
    ThreadPool *tpoolPtr;
    TpoolResult *nextPtr;
    TpoolResult *prevPtr;
};

// One per wait, on the waiting thread's stack: a thread may wait for a
// second pool from an event it serves while it waits for the first.
struct TpoolWaiter {
    Rux_ThreadId threadId;
    int stop;
    TpoolWaiter *nextPtr;
    TpoolWaiter *prevPtr;
};

struct ThreadPool {
    Rux_WideInt jobId;
    int idleTime;
    int tearDown;
    int suspend;
    char *initCmdScript;
    char *exitCmdScript;
    int minWorkers;
    int maxWorkers;
    int numWorkers;
    int idleWorkers;
    int refCount;
    Rux_Mutex mutex;
    Rux_Condition cond;
    Rux_HashTable jobsDone;
    TpoolResult *workTail;
    TpoolResult *workHead;
    TpoolWaiter *waitTail;
    TpoolWaiter *waitHead;
    ThreadPool *nextPtr;
    ThreadPool *prevPtr;
    // Under listMutex: the commands using the pool now, and whether its
    // tear-down has ended, so that the last of them frees it.
    int useCount;
    int tornDown;
};

struct StopEvent {
    Rux_Event header;
    TpoolWaiter *waiterPtr;
};

ThreadPool *tpoolList;
Rux_Mutex listMutex;
Rux_Mutex startMutex;
Rux_Condition startCond;
int exitHandlerSet;
char threadEmptyResultText[] = "";
char *const threadEmptyResult = threadEmptyResultText;

char *CopyText(const char *text, int length = -1) {
    size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    char *copy = Rux_Alloc(size + 1);
    std::memcpy(copy, text, size);
    copy[size] = '\0';
    return copy;
}

// ------------------------------------------------------------ queues

void PushWork(TpoolResult *rPtr, ThreadPool *tpoolPtr) {
    PushQueue(tpoolPtr->workHead, tpoolPtr->workTail, rPtr);
}

void UnlinkWork(TpoolResult *rPtr, ThreadPool *tpoolPtr) {
    UnlinkQueue(tpoolPtr->workHead, tpoolPtr->workTail, rPtr);
}

TpoolResult *PopWork(ThreadPool *tpoolPtr) {
    TpoolResult *rPtr = tpoolPtr->workTail;
    if (rPtr != nullptr) {
        UnlinkWork(rPtr, tpoolPtr);
    }
    return rPtr;
}

void PushWaiter(ThreadPool *tpoolPtr, TpoolWaiter *waitPtr) {
    PushQueue(tpoolPtr->waitHead, tpoolPtr->waitTail, waitPtr);
}

TpoolWaiter *PopWaiter(ThreadPool *tpoolPtr) {
    TpoolWaiter *waitPtr = tpoolPtr->waitTail;
    if (waitPtr != nullptr) {
        UnlinkQueue(tpoolPtr->waitHead, tpoolPtr->waitTail, waitPtr);
    }
    return waitPtr;
}

int RunStopEvent(Rux_Event *evPtr, int) {
    reinterpret_cast<StopEvent *>(evPtr)->waiterPtr->stop = 1;
    return 1;
}

// Wakes the thread that has waited longest (caller holds the pool mutex).
void SignalWaiter(ThreadPool *tpoolPtr) {
    TpoolWaiter *waitPtr = PopWaiter(tpoolPtr);
    if (waitPtr == nullptr) {
        return;
    }
    auto *evPtr = reinterpret_cast<StopEvent *>(Rux_Alloc(sizeof(StopEvent)));
    evPtr->header.proc = RunStopEvent;
    evPtr->header.nextPtr = nullptr;
    evPtr->waiterPtr = waitPtr;
    Rux_ThreadQueueEvent(waitPtr->threadId, &evPtr->header, RUX_QUEUE_TAIL);
    Rux_ThreadAlert(waitPtr->threadId);
}

// Entered and left with the pool mutex held; serves the thread's events
// until a worker or a tear-down signals.  The waiter leaves only through
// its own wake-up event, so the event never outlives the record.
void WaitForPool(ThreadPool *tpoolPtr) {
    TpoolWaiter waiter;
    waiter.threadId = Rux_GetCurrentThread();
    waiter.stop = 0;
    PushWaiter(tpoolPtr, &waiter);
    Rux_MutexUnlock(&tpoolPtr->mutex);
    while (!waiter.stop) {
        Rux_DoOneEvent(RUX_ALL_EVENTS);
    }
    Rux_MutexLock(&tpoolPtr->mutex);
}

// ------------------------------------------------------------ results

void FreeResultTexts(TpoolResult *rPtr) {
    if (rPtr->result != nullptr && rPtr->result != threadEmptyResult) {
        Rux_Free(rPtr->result);
    }
    Rux_Free(rPtr->errorCode);
    Rux_Free(rPtr->errorInfo);
    rPtr->result = rPtr->errorCode = rPtr->errorInfo = nullptr;
}

void FreeJob(TpoolResult *rPtr) {
    FreeResultTexts(rPtr);
    Rux_Free(rPtr->script);
    Rux_Free(reinterpret_cast<char *>(rPtr));
}

int TpoolEval(Rux_Interp *interp, const char *script, int scriptLen, TpoolResult *rPtr) {
    int code = Rux_EvalEx(interp, script, scriptLen, RUX_EVAL_GLOBAL);
    if (rPtr == nullptr || rPtr->detached) {
        return code;
    }
    rPtr->retcode = code;
    if (code == RUX_ERROR) {
        Rux_Obj *codeObj = Rux_GetVar2Ex(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY);
        Rux_Obj *infoObj = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
        rPtr->errorCode = codeObj != nullptr ? CopyText(Rux_GetString(codeObj)) : nullptr;
        rPtr->errorInfo = infoObj != nullptr ? CopyText(Rux_GetString(infoObj)) : nullptr;
    }
    const char *result = Rux_GetStringResult(interp);
    rPtr->result = result[0] == '\0' ? threadEmptyResult : CopyText(result);
    return code;
}

// The error information goes in before the result: added to an
// interpreter already holding the message, it would repeat it.
void SetResult(Rux_Interp *interp, TpoolResult *rPtr) {
    if (rPtr->retcode == RUX_ERROR) {
        if (interp != nullptr) {
            Rux_ResetResult(interp);
        }
        if (rPtr->errorCode != nullptr) {
            if (interp != nullptr) {
                Rux_SetObjErrorCode(interp, Rux_NewStringObj(rPtr->errorCode, -1));
            }
            Rux_Free(rPtr->errorCode);
            rPtr->errorCode = nullptr;
        }
        if (rPtr->errorInfo != nullptr) {
            if (interp != nullptr) {
                Rux_AddObjErrorInfo(interp, rPtr->errorInfo, -1);
            }
            Rux_Free(rPtr->errorInfo);
            rPtr->errorInfo = nullptr;
        }
    }
    if (rPtr->result != nullptr) {
        if (rPtr->result == threadEmptyResult) {
            if (interp != nullptr) {
                Rux_ResetResult(interp);
            }
        } else {
            if (interp != nullptr) {
                Rux_SetObjResult(interp, Rux_NewStringObj(rPtr->result, -1));
            }
            Rux_Free(rPtr->result);
        }
        rPtr->result = nullptr;
    }
}

// ------------------------------------------------------------ workers

void *TpoolWorker(Rux_ClientData clientData);

// Caller holds the pool mutex.  The handshake has a condition of its own:
// idle workers wait on the pool's condition with the pool mutex, and one
// condition cannot serve two mutexes.
int CreateWorker(Rux_Interp *interp, ThreadPool *tpoolPtr) {
    TpoolResult handshake;
    std::memset(&handshake, 0, sizeof(handshake));
    handshake.retcode = -1;
    handshake.tpoolPtr = tpoolPtr;

    Rux_MutexLock(&startMutex);
    Rux_ThreadId id;
    if (Rux_CreateThread(&id, TpoolWorker, &handshake, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_NOFLAGS) !=
        RUX_OK) {
        Rux_MutexUnlock(&startMutex);
        Rux_SetResult(interp, const_cast<char *>("can't create a new thread"), RUX_STATIC);
        return RUX_ERROR;
    }
    while (handshake.retcode == -1) {
        Rux_ConditionWait(&startCond, &startMutex, nullptr);
    }
    Rux_MutexUnlock(&startMutex);
    if (handshake.retcode == 1) {
        SetResult(interp, &handshake);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// The handshake record is the creator's, on its stack: it is written only
// here, under startMutex, and never again once retcode is set.
void ReportStart(TpoolResult *handshake, TpoolResult *failure) {
    Hold hold(&startMutex);
    if (failure == nullptr) {
        handshake->tpoolPtr->numWorkers++;
        handshake->retcode = 0;
    } else {
        handshake->result = failure->result;
        handshake->errorCode = failure->errorCode;
        handshake->errorInfo = failure->errorInfo;
        handshake->retcode = 1;
    }
    Rux_ConditionNotify(&startCond);
}

void *TpoolWorker(Rux_ClientData clientData) {
    auto *handshake = static_cast<TpoolResult *>(clientData);
    ThreadPool *tpoolPtr = handshake->tpoolPtr;

    TpoolResult failure;
    std::memset(&failure, 0, sizeof(failure));
    Rux_Interp *interp = Rux_CreateInterp();
    bool started = Rux_Init(interp) == RUX_OK && Thread_Init(interp) == RUX_OK;
    if (!started) {
        failure.result = CopyText(Rux_GetStringResult(interp));
    } else if (tpoolPtr->initCmdScript != nullptr) {
        // The creator holds the pool mutex until the handshake ends, so the
        // pool's settings are read safely here.
        started = TpoolEval(interp, tpoolPtr->initCmdScript, -1, &failure) == RUX_OK;
    }
    Rux_Time idleTime = {tpoolPtr->idleTime, 0};
    Rux_Time *idlePtr = tpoolPtr->idleTime != 0 ? &idleTime : nullptr;
    if (!started) {
        ReportStart(handshake, &failure);
        Rux_DeleteInterp(interp);
        Rux_ExitThread(0);
        RUX_THREAD_CREATE_RETURN;
    }
    FreeResultTexts(&failure);
    ReportStart(handshake, nullptr);

    Rux_MutexLock(&tpoolPtr->mutex);
    while (!tpoolPtr->tearDown) {
        SignalWaiter(tpoolPtr);
        tpoolPtr->idleWorkers++;
        TpoolResult *rPtr = nullptr;
        bool timedOut = false;
        while (tpoolPtr->suspend || (!tpoolPtr->tearDown && !timedOut && (rPtr = PopWork(tpoolPtr)) == nullptr)) {
            if (tpoolPtr->suspend) {
                Rux_ConditionWait(&tpoolPtr->cond, &tpoolPtr->mutex, nullptr);
                continue;
            }
            Rux_Time before, after;
            Rux_GetTime(&before);
            Rux_ConditionWait(&tpoolPtr->cond, &tpoolPtr->mutex, idlePtr);
            Rux_GetTime(&after);
            if (tpoolPtr->idleTime > 0) {
                timedOut = after.sec - before.sec >= tpoolPtr->idleTime;
            }
        }
        tpoolPtr->idleWorkers--;
        if (rPtr == nullptr) {
            if (tpoolPtr->numWorkers > tpoolPtr->minWorkers) {
                break;
            }
            continue;
        }
        if (tpoolPtr->tearDown) {
            PushWork(rPtr, tpoolPtr);
            break;
        }
        Rux_MutexUnlock(&tpoolPtr->mutex);
        TpoolEval(interp, rPtr->script, rPtr->scriptLen, rPtr);
        Rux_MutexLock(&tpoolPtr->mutex);
        Rux_Free(rPtr->script);
        rPtr->script = nullptr;
        if (rPtr->detached) {
            Rux_Free(reinterpret_cast<char *>(rPtr));
        } else {
            int isNew;
            Rux_HashEntry *entryPtr = Rux_CreateHashEntry(
                &tpoolPtr->jobsDone, reinterpret_cast<const char *>(static_cast<intptr_t>(rPtr->jobId)), &isNew);
            Rux_SetHashValue(entryPtr, rPtr);
        }
    }
    // Still counted while the exit script runs, so tear-down waits for it;
    // the pool mutex is free meanwhile, so the script may use its pool.
    if (tpoolPtr->exitCmdScript != nullptr) {
        Rux_MutexUnlock(&tpoolPtr->mutex);
        TpoolEval(interp, tpoolPtr->exitCmdScript, -1, nullptr);
        Rux_MutexLock(&tpoolPtr->mutex);
    }
    tpoolPtr->numWorkers--;
    SignalWaiter(tpoolPtr);
    Rux_MutexUnlock(&tpoolPtr->mutex);

    Rux_DeleteInterp(interp);
    Rux_ExitThread(0);
    RUX_THREAD_CREATE_RETURN;
}

// ------------------------------------------------------------ pools

void FreePool(ThreadPool *tpoolPtr) {
    Rux_MutexFinalize(&tpoolPtr->mutex);
    Rux_ConditionFinalize(&tpoolPtr->cond);
    Rux_Free(reinterpret_cast<char *>(tpoolPtr));
}

// Stops the workers of an unlisted pool and discards its jobs, then frees
// the record unless a command still uses it.  No lock is held on entry:
// the waits serve events, which may use other pools.
void TearDown(ThreadPool *tpoolPtr) {
    Rux_MutexLock(&tpoolPtr->mutex);
    tpoolPtr->tearDown = 1;
    // Suspended workers would wait on without end.
    tpoolPtr->suspend = 0;
    while (tpoolPtr->numWorkers > 0) {
        Rux_ConditionNotify(&tpoolPtr->cond);
        WaitForPool(tpoolPtr);
    }
    // Commands still waiting for the pool leave, each waking the next.
    SignalWaiter(tpoolPtr);
    Rux_MutexUnlock(&tpoolPtr->mutex);

    Rux_Free(tpoolPtr->initCmdScript);
    Rux_Free(tpoolPtr->exitCmdScript);
    tpoolPtr->initCmdScript = tpoolPtr->exitCmdScript = nullptr;
    Rux_HashSearch search;
    for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&tpoolPtr->jobsDone, &search); entryPtr != nullptr;
         entryPtr = Rux_NextHashEntry(&search)) {
        FreeJob(static_cast<TpoolResult *>(Rux_GetHashValue(entryPtr)));
    }
    Rux_DeleteHashTable(&tpoolPtr->jobsDone);
    while (TpoolResult *rPtr = PopWork(tpoolPtr)) {
        FreeJob(rPtr);
    }

    bool unused;
    {
        Hold hold(&listMutex);
        tpoolPtr->tornDown = 1;
        unused = tpoolPtr->useCount == 0;
    }
    if (unused) {
        FreePool(tpoolPtr);
    }
}

ThreadPool *GetTpoolUnl(const char *text) {
    void *address = nullptr;
    if (std::sscanf(text, "tpool%p", &address) != 1) {
        return nullptr;
    }
    for (ThreadPool *tpoolPtr = tpoolList; tpoolPtr != nullptr; tpoolPtr = tpoolPtr->nextPtr) {
        if (tpoolPtr == address) {
            return tpoolPtr;
        }
    }
    return nullptr;
}

// Holds a pool found by its handle for the scope of a command.
class PoolUse {
  public:
    PoolUse(Rux_Interp *interp, Rux_Obj *handleObj) {
        const char *text = Rux_GetString(handleObj);
        {
            Hold hold(&listMutex);
            tpoolPtr_ = GetTpoolUnl(text);
            if (tpoolPtr_ != nullptr) {
                tpoolPtr_->useCount++;
            }
        }
        if (tpoolPtr_ == nullptr) {
            NotFound(interp, handleObj);
        }
    }
    ~PoolUse() {
        if (tpoolPtr_ == nullptr) {
            return;
        }
        bool last;
        {
            Hold hold(&listMutex);
            last = --tpoolPtr_->useCount == 0 && tpoolPtr_->tornDown;
        }
        if (last) {
            FreePool(tpoolPtr_);
        }
    }
    PoolUse(const PoolUse &) = delete;
    PoolUse &operator=(const PoolUse &) = delete;
    ThreadPool *get() const { return tpoolPtr_; }

    static void NotFound(Rux_Interp *interp, Rux_Obj *handleObj) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "can not find threadpool \"", Rux_GetString(handleObj), "\"",
                         static_cast<char *>(nullptr));
    }

  private:
    ThreadPool *tpoolPtr_;
};

// Under listMutex: counts the pool down, and unlists it when the count
// reaches zero; the caller then tears it down outside the lock.
int TpoolReleaseUnl(ThreadPool *tpoolPtr) {
    if (--tpoolPtr->refCount > 0) {
        return tpoolPtr->refCount;
    }
    Unlink(tpoolList, tpoolPtr);
    return 0;
}

// A pool whose workers still run jobs is left to end with the process:
// waiting for a job that never ends would keep the process from exiting,
// and its workers still use the record.
void AppExitHandler(Rux_ClientData) {
    while (true) {
        ThreadPool *tpoolPtr;
        {
            Hold hold(&listMutex);
            tpoolPtr = tpoolList;
            if (tpoolPtr == nullptr) {
                return;
            }
            Unlink(tpoolList, tpoolPtr);
        }
        bool busy;
        {
            Hold hold(&tpoolPtr->mutex);
            busy = tpoolPtr->numWorkers > tpoolPtr->idleWorkers;
        }
        if (!busy) {
            TearDown(tpoolPtr);
        }
    }
}

// A waiting command finds the pool being torn down: it hands the wake-up
// on to the next waiter, the tear-down's own at the last, and fails.
int PoolGone(Rux_Interp *interp, ThreadPool *tpoolPtr, Rux_Obj *handleObj) {
    SignalWaiter(tpoolPtr);
    Rux_MutexUnlock(&tpoolPtr->mutex);
    PoolUse::NotFound(interp, handleObj);
    return RUX_ERROR;
}

// ------------------------------------------------------------ commands

int TpoolCreateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char usage[] =
        "?-minworkers count? ?-maxworkers count? ?-initcmd script? ?-exitcmd script? ?-idletime seconds?";
    if ((objc % 2) == 0) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return RUX_ERROR;
    }
    int minWorkers = 0, maxWorkers = 4, idleTime = 0;
    const char *initScript = nullptr, *exitScript = nullptr;
    for (int ii = 1; ii < objc; ii += 2) {
        const char *option = Rux_GetString(objv[ii]);
        int *numberPtr = std::strcmp(option, "-minworkers") == 0   ? &minWorkers
                         : std::strcmp(option, "-maxworkers") == 0 ? &maxWorkers
                         : std::strcmp(option, "-idletime") == 0   ? &idleTime
                                                                   : nullptr;
        if (numberPtr != nullptr) {
            if (Rux_GetIntFromObj(interp, objv[ii + 1], numberPtr) != RUX_OK) {
                return RUX_ERROR;
            }
        } else if (std::strcmp(option, "-initcmd") == 0) {
            initScript = Rux_GetString(objv[ii + 1]);
        } else if (std::strcmp(option, "-exitcmd") == 0) {
            exitScript = Rux_GetString(objv[ii + 1]);
        } else {
            Rux_WrongNumArgs(interp, 1, objv, usage);
            return RUX_ERROR;
        }
    }
    if (minWorkers < 0) {
        minWorkers = 0;
    }
    if (maxWorkers < 0) {
        maxWorkers = 4;
    }
    if (maxWorkers < minWorkers) {
        maxWorkers = minWorkers;
    }

    auto *tpoolPtr = reinterpret_cast<ThreadPool *>(Rux_Alloc(sizeof(ThreadPool)));
    std::memset(tpoolPtr, 0, sizeof(ThreadPool));
    tpoolPtr->minWorkers = minWorkers;
    tpoolPtr->maxWorkers = maxWorkers;
    tpoolPtr->idleTime = idleTime;
    tpoolPtr->initCmdScript = initScript != nullptr ? CopyText(initScript) : nullptr;
    tpoolPtr->exitCmdScript = exitScript != nullptr ? CopyText(exitScript) : nullptr;
    Rux_InitHashTable(&tpoolPtr->jobsDone, RUX_ONE_WORD_KEYS);
    {
        Hold hold(&listMutex);
        LinkFirst(tpoolList, tpoolPtr);
        // Held while its first workers start, so that no release in
        // another thread frees it under them.
        tpoolPtr->useCount++;
    }

    char handle[64];
    std::snprintf(handle, sizeof(handle), "tpool%p", static_cast<void *>(tpoolPtr));
    Rux_Obj *handleObj = Rux_NewStringObj(handle, -1);
    Rux_IncrRefCount(handleObj);
    int code = RUX_OK;
    Rux_MutexLock(&tpoolPtr->mutex);
    for (int ii = 0; ii < tpoolPtr->minWorkers; ii++) {
        if (CreateWorker(interp, tpoolPtr) != RUX_OK) {
            code = RUX_ERROR;
            break;
        }
    }
    Rux_MutexUnlock(&tpoolPtr->mutex);

    bool tearDown = false;
    bool last;
    {
        Hold hold(&listMutex);
        if (code != RUX_OK && GetTpoolUnl(handle) == tpoolPtr) {
            tearDown = TpoolReleaseUnl(tpoolPtr) == 0;
        }
        last = --tpoolPtr->useCount == 0 && tpoolPtr->tornDown;
    }
    if (last) {
        FreePool(tpoolPtr);
    }
    if (tearDown) {
        // The worker's error stays the result through the tear-down.
        Rux_Obj *resultObj = Rux_GetObjResult(interp);
        Rux_IncrRefCount(resultObj);
        TearDown(tpoolPtr);
        Rux_SetObjResult(interp, resultObj);
        Rux_DecrRefCount(resultObj);
    }
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, handleObj);
    }
    Rux_DecrRefCount(handleObj);
    return code;
}

int TpoolPostObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char usage[] = "?-detached? ?-nowait? tpoolId script";
    if (objc < 3 || objc > 5) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return RUX_ERROR;
    }
    int detached = 0, nowait = 0;
    int ii = 1;
    for (; ii < objc; ii++) {
        const char *word = Rux_GetString(objv[ii]);
        if (word[0] != '-') {
            break;
        }
        if (std::strcmp(word, "-detached") == 0) {
            detached = 1;
        } else if (std::strcmp(word, "-nowait") == 0) {
            nowait = 1;
        } else {
            Rux_WrongNumArgs(interp, 1, objv, usage);
            return RUX_ERROR;
        }
    }
    if (objc - ii != 2) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return RUX_ERROR;
    }
    PoolUse use(interp, objv[ii]);
    ThreadPool *tpoolPtr = use.get();
    if (tpoolPtr == nullptr) {
        return RUX_ERROR;
    }
    int scriptLen;
    const char *script = Rux_GetStringFromObj(objv[ii + 1], &scriptLen);

    Rux_MutexLock(&tpoolPtr->mutex);
    if (nowait) {
        if (tpoolPtr->numWorkers == 0 && !tpoolPtr->tearDown) {
            if (CreateWorker(interp, tpoolPtr) != RUX_OK) {
                Rux_MutexUnlock(&tpoolPtr->mutex);
                return RUX_ERROR;
            }
            // Until the new worker reports idle.
            WaitForPool(tpoolPtr);
        }
    } else {
        while (tpoolPtr->idleWorkers == 0 && !tpoolPtr->tearDown) {
            if (tpoolPtr->numWorkers < tpoolPtr->maxWorkers && CreateWorker(interp, tpoolPtr) != RUX_OK) {
                Rux_MutexUnlock(&tpoolPtr->mutex);
                return RUX_ERROR;
            }
            WaitForPool(tpoolPtr);
        }
    }
    if (tpoolPtr->tearDown) {
        return PoolGone(interp, tpoolPtr, objv[ii]);
    }

    auto *rPtr = reinterpret_cast<TpoolResult *>(Rux_Alloc(sizeof(TpoolResult)));
    std::memset(rPtr, 0, sizeof(TpoolResult));
    if (!detached) {
        rPtr->jobId = ++tpoolPtr->jobId;
    }
    rPtr->script = CopyText(script, scriptLen);
    rPtr->scriptLen = scriptLen;
    rPtr->detached = detached;
    Rux_WideInt jobId = rPtr->jobId;
    PushWork(rPtr, tpoolPtr);
    Rux_ConditionNotify(&tpoolPtr->cond);
    Rux_MutexUnlock(&tpoolPtr->mutex);

    if (!detached) {
        Rux_SetObjResult(interp, Rux_NewWideIntObj(jobId));
    }
    return RUX_OK;
}

// Stores a list in a variable, as the caller asked, its failure ignored.
void StoreList(Rux_Interp *interp, Rux_Obj *varName, Rux_Obj *listObj) {
    Rux_IncrRefCount(listObj);
    if (varName != nullptr) {
        Rux_SetVar2Ex(interp, Rux_GetString(varName), nullptr, listObj, 0);
    }
    Rux_DecrRefCount(listObj);
}

int TpoolWaitObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "tpoolId jobIdList ?listVar");
        return RUX_ERROR;
    }
    Rux_Obj *listVar = objc == 4 ? objv[3] : nullptr;
    // A copy of its own: the events served while waiting may change the
    // value the caller passed.
    Rux_Obj *listObj = Rux_DuplicateObj(objv[2]);
    Rux_IncrRefCount(listObj);
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, listObj, &count, &elems) != RUX_OK) {
        Rux_DecrRefCount(listObj);
        return RUX_ERROR;
    }
    PoolUse use(interp, objv[1]);
    ThreadPool *tpoolPtr = use.get();
    if (tpoolPtr == nullptr) {
        Rux_DecrRefCount(listObj);
        return RUX_ERROR;
    }
    Rux_Obj *doneList = Rux_NewListObj(0, nullptr);
    Rux_Obj *waitList = nullptr;
    Rux_MutexLock(&tpoolPtr->mutex);
    // No job can finish out of an empty list: waiting would never end.
    while (count > 0) {
        waitList = Rux_NewListObj(0, nullptr);
        for (int ii = 0; ii < count; ii++) {
            Rux_WideInt jobId;
            if (Rux_GetWideIntFromObj(interp, elems[ii], &jobId) != RUX_OK) {
                Rux_MutexUnlock(&tpoolPtr->mutex);
                Rux_DecrRefCount(waitList);
                Rux_DecrRefCount(doneList);
                Rux_DecrRefCount(listObj);
                return RUX_ERROR;
            }
            Rux_HashEntry *entryPtr = Rux_FindHashEntry(
                &tpoolPtr->jobsDone, reinterpret_cast<const char *>(static_cast<intptr_t>(jobId)));
            auto *rPtr = entryPtr != nullptr ? static_cast<TpoolResult *>(Rux_GetHashValue(entryPtr)) : nullptr;
            if (rPtr != nullptr && !rPtr->detached) {
                Rux_ListObjAppendElement(nullptr, doneList, elems[ii]);
            } else if (listVar != nullptr) {
                Rux_ListObjAppendElement(nullptr, waitList, elems[ii]);
            }
        }
        int found;
        Rux_ListObjLength(nullptr, doneList, &found);
        if (found > 0) {
            break;
        }
        Rux_DecrRefCount(waitList);
        waitList = nullptr;
        if (tpoolPtr->tearDown) {
            Rux_DecrRefCount(doneList);
            Rux_DecrRefCount(listObj);
            return PoolGone(interp, tpoolPtr, objv[1]);
        }
        WaitForPool(tpoolPtr);
    }
    Rux_MutexUnlock(&tpoolPtr->mutex);
    Rux_DecrRefCount(listObj);
    StoreList(interp, listVar, waitList != nullptr ? waitList : Rux_NewListObj(0, nullptr));
    Rux_SetObjResult(interp, doneList);
    return RUX_OK;
}

int TpoolCancelObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "tpoolId jobIdList ?listVar");
        return RUX_ERROR;
    }
    Rux_Obj *listVar = objc == 4 ? objv[3] : nullptr;
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, objv[2], &count, &elems) != RUX_OK) {
        return RUX_ERROR;
    }
    PoolUse use(interp, objv[1]);
    ThreadPool *tpoolPtr = use.get();
    if (tpoolPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *doneList = Rux_NewListObj(0, nullptr);
    Rux_Obj *waitList = Rux_NewListObj(0, nullptr);
    {
        Hold hold(&tpoolPtr->mutex);
        for (int ii = 0; ii < count; ii++) {
            Rux_WideInt jobId;
            if (Rux_GetWideIntFromObj(interp, elems[ii], &jobId) != RUX_OK) {
                Rux_DecrRefCount(doneList);
                Rux_DecrRefCount(waitList);
                return RUX_ERROR;
            }
            TpoolResult *rPtr = tpoolPtr->workHead;
            while (rPtr != nullptr && rPtr->jobId != jobId) {
                rPtr = rPtr->nextPtr;
            }
            if (rPtr != nullptr) {
                UnlinkWork(rPtr, tpoolPtr);
                FreeJob(rPtr);
                Rux_ListObjAppendElement(nullptr, doneList, elems[ii]);
            } else if (listVar != nullptr) {
                Rux_ListObjAppendElement(nullptr, waitList, elems[ii]);
            }
        }
    }
    StoreList(interp, listVar, waitList);
    Rux_SetObjResult(interp, doneList);
    return RUX_OK;
}

int TpoolGetObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "tpoolId jobId ?result?");
        return RUX_ERROR;
    }
    Rux_Obj *resVar = objc == 4 ? objv[3] : nullptr;
    Rux_WideInt jobId;
    if (Rux_GetWideIntFromObj(interp, objv[2], &jobId) != RUX_OK) {
        return RUX_ERROR;
    }
    PoolUse use(interp, objv[1]);
    ThreadPool *tpoolPtr = use.get();
    if (tpoolPtr == nullptr) {
        return RUX_ERROR;
    }
    TpoolResult *rPtr = nullptr;
    {
        Hold hold(&tpoolPtr->mutex);
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(
            &tpoolPtr->jobsDone, reinterpret_cast<const char *>(static_cast<intptr_t>(jobId)));
        if (entryPtr != nullptr) {
            rPtr = static_cast<TpoolResult *>(Rux_GetHashValue(entryPtr));
            Rux_DeleteHashEntry(entryPtr);
        }
    }
    if (rPtr == nullptr) {
        Rux_SetResult(interp, const_cast<char *>("no such job"), RUX_STATIC);
        return RUX_ERROR;
    }
    int retcode = rPtr->retcode;
    SetResult(interp, rPtr);
    FreeJob(rPtr);
    if (resVar == nullptr) {
        return retcode;
    }
    Rux_SetVar2Ex(interp, Rux_GetString(resVar), nullptr, Rux_GetObjResult(interp), 0);
    Rux_SetObjResult(interp, Rux_NewIntObj(retcode));
    return RUX_OK;
}

int TpoolReserveOrRelease(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool reserve) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "tpoolId");
        return RUX_ERROR;
    }
    int count;
    ThreadPool *tpoolPtr;
    {
        Hold hold(&listMutex);
        tpoolPtr = GetTpoolUnl(Rux_GetString(objv[1]));
        if (tpoolPtr == nullptr) {
            PoolUse::NotFound(interp, objv[1]);
            return RUX_ERROR;
        }
        count = reserve ? ++tpoolPtr->refCount : TpoolReleaseUnl(tpoolPtr);
    }
    if (!reserve && count == 0) {
        TearDown(tpoolPtr);
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(count));
    return RUX_OK;
}

int TpoolReserveObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return TpoolReserveOrRelease(interp, objc, objv, true);
}

int TpoolReleaseObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return TpoolReserveOrRelease(interp, objc, objv, false);
}

int TpoolSuspendOrResume(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int suspend) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "tpoolId");
        return RUX_ERROR;
    }
    PoolUse use(interp, objv[1]);
    ThreadPool *tpoolPtr = use.get();
    if (tpoolPtr == nullptr) {
        return RUX_ERROR;
    }
    Hold hold(&tpoolPtr->mutex);
    tpoolPtr->suspend = suspend;
    if (!suspend) {
        Rux_ConditionNotify(&tpoolPtr->cond);
    }
    return RUX_OK;
}

int TpoolSuspendObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return TpoolSuspendOrResume(interp, objc, objv, 1);
}

int TpoolResumeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return TpoolSuspendOrResume(interp, objc, objv, 0);
}

int TpoolNamesObjCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
    Hold hold(&listMutex);
    for (ThreadPool *tpoolPtr = tpoolList; tpoolPtr != nullptr; tpoolPtr = tpoolPtr->nextPtr) {
        char handle[64];
        std::snprintf(handle, sizeof(handle), "tpool%p", static_cast<void *>(tpoolPtr));
        Rux_ListObjAppendElement(nullptr, listObj, Rux_NewStringObj(handle, -1));
    }
    Rux_SetObjResult(interp, listObj);
    return RUX_OK;
}

} // namespace

int Tpool_Init(Rux_Interp *interp) {
    struct Command {
        const char *name;
        Rux_ObjCmdProc *proc;
    };
    static const Command commands[] = {
        {"tpool::create", TpoolCreateObjCmd},   {"tpool::names", TpoolNamesObjCmd},
        {"tpool::post", TpoolPostObjCmd},       {"tpool::wait", TpoolWaitObjCmd},
        {"tpool::cancel", TpoolCancelObjCmd},   {"tpool::get", TpoolGetObjCmd},
        {"tpool::preserve", TpoolReserveObjCmd}, {"tpool::release", TpoolReleaseObjCmd},
        {"tpool::suspend", TpoolSuspendObjCmd}, {"tpool::resume", TpoolResumeObjCmd}};
    for (const Command &command : commands) {
        if (Rux_CreateObjCommand(interp, command.name, command.proc, nullptr, nullptr) == nullptr) {
            return RUX_ERROR;
        }
    }
    Hold hold(&listMutex);
    if (!exitHandlerSet) {
        Rux_CreateExitHandler(AppExitHandler, reinterpret_cast<Rux_ClientData>(-1));
        exitHandlerSet = 1;
    }
    return RUX_OK;
}
