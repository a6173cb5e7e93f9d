// threadCmd.cpp - the thread:: commands: the thread registry, creating and
// ending threads, script messages between them, and handing channels over.
//
// Every thread that has used a thread:: command, or that thread::create made,
// has a record in one process-wide list under one lock, threadMutex.  Other
// threads reach a thread only through that list and only by queuing events
// into its event queue: a script and its result cross as owned texts inside
// such events, a channel as a cut channel that the target splices in.  The
// lock also guards the lists of pending results and transfers, so that a
// thread leaving the list can fail everyone still waiting on it in one step.
#include <cstdio>
#include <cstring>

#include "threadInt.h"

namespace {

// Makes ThreadWait leave its event loop at its next check. ThreadReserve sets it when the use
// count falls to zero or below, and ThreadEventProc when a failing script ends a thread nobody has
// preserved.
constexpr int THREAD_FLAGS_STOPPED = 1;
// While this is set, ThreadSend refuses new messages for the thread with "thread is in error". It
// can be set or cleared by hand through the -errorstate option.
constexpr int THREAD_FLAGS_INERROR = 2;
// Opt-in through -unwindonerror: without it a failing script leaves the thread running and still
// taking messages.
constexpr int THREAD_FLAGS_UNWINDONERROR = 4;

// The sender sleeps until the target has answered. Without it, ThreadSend returns once the event
// is queued, though it may still be held back by the target's event mark.
constexpr int THREAD_SEND_WAIT = 2;
constexpr int THREAD_SEND_HEAD = 4;

constexpr int THREAD_RESERVE = 1;
constexpr int THREAD_RELEASE = 2;

// Room for "tid" and a printed pointer: the usual 64-bit form, 0x and 16 digits, needs 21
// characters and the closing null.
constexpr int kHandleSize = 64;

// One record per thread, kept in that thread's own storage and not allocated here. Another thread
// may use a pointer to it only while holding threadMutex and only after finding it in threadList,
// since the storage goes away with its thread.
struct ThreadSpecificData {
    Rux_ThreadId threadId;
    // The thread's main interpreter, used for jobs that name none. It becomes null when that
    // interpreter is deleted, so code must test it before each use.
    Rux_Interp *interp;
    // Asynchronous senders over the event mark sleep on this. ThreadWait notifies it once per pass
    // of its loop.
    Rux_Condition doOneEvent;
    int flags;
    // Raised by thread::preserve and lowered by thread::release. A thread created without
    // -preserved starts at 0, so a single release takes it to -1 and stops it.
    int refCount;
    // Counted only while maxEventsCount is nonzero: ThreadSend adds one for each event it queues
    // and ThreadWait takes one off per pass.
    int eventsPending;
    // The limit set with -eventmark; 0 means that senders are never held back.
    int maxEventsCount;
    ThreadSpecificData *nextPtr;
    ThreadSpecificData *prevPtr;
    // Set once the thread has been listed: its main interpreter may be
    // deleted (and interp cleared) before the thread ends, and the thread
    // must not be listed a second time then.
    int registered;
};

Rux_ThreadDataKey dataKey;
ThreadSpecificData *threadList;
Rux_Mutex threadMutex;
// Holds major * 10 + minor, so 8.6 becomes 86, and 0 until the first successful ThreadInit. Calls
// that need a newer core are guarded by comparing it.
int ruxVersion;
char threadEmptyResultText[] = "";
// Stands for an empty result without an allocation. It is recognised by its address, not its
// contents, and must never reach Rux_Free; code that frees a result compares the pointer with this
// one first.
char *const threadEmptyResult = threadEmptyResultText;

// Threads created joinable and not yet joined: joining anything else would
// hand the platform a thread it may already have freed.
struct JoinableThread {
    Rux_ThreadId threadId;
    JoinableThread *nextPtr;
};
// Guarded by threadMutex. ThreadCreate adds an entry before the new thread can be reported to
// anyone, and ThreadJoinObjCmd removes it.
JoinableThread *joinableList;

struct ThreadSendData;
typedef int(ThreadSendProc)(Rux_Interp *interp, ThreadSendData *job);
typedef void(ThreadSendFree)(Rux_ClientData clientData);

// A unit of work with its own cleanup, allocated with Rux_Alloc. Whoever holds it last passes it
// to ThreadFreeProc, which calls freeProc on clientData and then frees the block itself.
struct ThreadSendData {
    ThreadSendProc *execProc;
    Rux_ClientData clientData;
    ThreadSendFree *freeProc;
    // The interpreter to run in. Null means the main interpreter of whichever thread handles the
    // event.
    Rux_Interp *interp;
};

// The answer to one message. A synchronous sender allocates it, links it into resultList and frees
// it after waking; an asynchronous callback carries one inside itself, which is not on that list.
struct ThreadEventResult {
    Rux_Condition done;
    int code;
    // Doubles as the ready signal: it stays null until the target or ThreadExitProc fills it in,
    // both under the lock. An answer with no text therefore has to be threadEmptyResult and not
    // null.
    char *result;
    char *errorInfo;
    char *errorCode;
    Rux_ThreadId srcThreadId;
    Rux_ThreadId dstThreadId;
    struct ThreadEvent *eventPtr;
    ThreadEventResult *nextPtr;
    ThreadEventResult *prevPtr;
};

// Starts with the fields of a job, so that it travels back to the sender as one.
struct ThreadClbkData {
    // Must stay the first member: the block is cast between the two types, and ThreadFreeProc
    // frees the whole callback through the address of this field.
    ThreadSendData job;
    // The thread that sent the message and wants the answer.
    Rux_ThreadId threadId;
    ThreadEventResult result;
};

struct ThreadEvent {
    // Must stay first, because the event loop hands back a Rux_Event pointer that is cast to the
    // full type.
    Rux_Event event;
    ThreadSendData *sendData;
    ThreadClbkData *clbkData;
    // Null for asynchronous messages. Otherwise it belongs to the sleeping sender, who may free it
    // as soon as the lock is released after the answer.
    ThreadEventResult *resultPtr;
};

ThreadEventResult *resultList;

// The script prefix set by thread::errorproc, or null when errors are written to standard error.
// It and errorThreadId change together under threadMutex.
char *errorProcString;
Rux_ThreadId errorThreadId;

struct TransferEvent;

struct TransferResult {
    Rux_Condition done;
    // Negative while the transfer is pending, 0 once the target has taken the channel, 1 when it
    // failed. ThreadTransfer loops on this value.
    int resultCode;
    char *resultMsg;
    Rux_ThreadId srcThreadId;
    // Null marks a detached channel that any thread may claim with thread::attach. ThreadExitProc
    // matches on this field, so an exiting thread leaves detached channels alone.
    Rux_ThreadId dstThreadId;
    // For a detached channel this event is never queued; it merely holds the channel until
    // ThreadAttach frees it.
    TransferEvent *eventPtr;
    TransferResult *nextPtr;
    TransferResult *prevPtr;
};

struct TransferEvent {
    Rux_Event event;
    Rux_Channel chan;
    TransferResult *resultPtr;
};

TransferResult *transferList;

// Lives on the stack of ThreadCreate, which stays asleep until script is set to null. The new
// thread must not touch it after it has done that and released the lock.
struct ThreadCtrl {
    const char *script;
    Rux_Condition condWait;
};

// Holds threadMutex for a scope; the core's mutexes are not recursive.
class ListLock {
  public:
    ListLock() { Rux_MutexLock(&threadMutex); }
    ~ListLock() { Rux_MutexUnlock(&threadMutex); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
};

char *CopyText(const char *text) {
    size_t length = std::strlen(text);
    char *copy = Rux_Alloc(length + 1);
    std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeText(Rux_ClientData text) {
    Rux_Free(static_cast<char *>(text));
}

// The pointer is the same on every call within a thread, which is why it can be handed to
// interpreter callbacks and kept across the life of the thread.
ThreadSpecificData *CurrentRecord() {
    return static_cast<ThreadSpecificData *>(Rux_GetThreadData(&dataKey, sizeof(ThreadSpecificData)));
}

// ------------------------------------------------------------- the registry

void ListUpdateInner(ThreadSpecificData *tsdPtr) {
    LinkFirst(threadList, tsdPtr);
    tsdPtr->threadId = Rux_GetCurrentThread();
    tsdPtr->registered = 1;
    threadList = tsdPtr;
}

void ListUpdate(ThreadSpecificData *tsdPtr) {
    if (tsdPtr == nullptr) {
        tsdPtr = CurrentRecord();
    }
    ListLock lock;
    ListUpdateInner(tsdPtr);
}

// The caller must hold threadMutex. One record can arrive here several times, from ThreadWait,
// from the end of NewThread and from ThreadExitProc, so this depends on Unlink accepting a record
// that is already off the list.
void ListRemoveInner(ThreadSpecificData *tsdPtr) {
    Unlink(threadList, tsdPtr);
}

void ListRemove(ThreadSpecificData *tsdPtr) {
    if (tsdPtr == nullptr) {
        tsdPtr = CurrentRecord();
    }
    ListLock lock;
    ListRemoveInner(tsdPtr);
}

// Takes a snapshot of the ids so that callers can work through them without the lock, which
// ThreadSend needs for itself. The caller frees the array. With a count of 0 nothing is allocated
// and the pointer is left as it was.
int ThreadList(Rux_ThreadId **thrIdArray) {
    ListLock lock;
    int count = 0;
    for (ThreadSpecificData *tsdPtr = threadList; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        count++;
    }
    if (count == 0) {
        return 0;
    }
    *thrIdArray = reinterpret_cast<Rux_ThreadId *>(Rux_Alloc(count * sizeof(Rux_ThreadId)));
    int i = 0;
    for (ThreadSpecificData *tsdPtr = threadList; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        (*thrIdArray)[i++] = tsdPtr->threadId;
    }
    return count;
}

// The caller must hold threadMutex, and the record returned is good only until the lock is
// released or waited on.
ThreadSpecificData *ThreadExistsInner(Rux_ThreadId thrId) {
    for (ThreadSpecificData *tsdPtr = threadList; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        if (tsdPtr->threadId == thrId) {
            return tsdPtr;
        }
    }
    return nullptr;
}

} // namespace

// The caller itself does not count, so this is false both for an empty list and when the caller is
// the only thread listed.
bool ThreadOthersListed() {
    ListLock lock;
    Rux_ThreadId self = Rux_GetCurrentThread();
    for (ThreadSpecificData *tsdPtr = threadList; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        if (tsdPtr->threadId != self) {
            return true;
        }
    }
    return false;
}

namespace {

int ThreadExists(Rux_ThreadId thrId) {
    ListLock lock;
    return ThreadExistsInner(thrId) != nullptr;
}

void ThreadGetHandle(Rux_ThreadId thrId, char *handlePtr) {
    // The handle is the id printed as a pointer, which ThreadGetId reads back; the two formats
    // have to change together.
    std::snprintf(handlePtr, kHandleSize, "tid%p", static_cast<void *>(thrId));
}

int ThreadGetId(Rux_Interp *interp, Rux_Obj *handleObj, Rux_ThreadId *thrIdPtr) {
    const char *thrHandle = Rux_GetString(handleObj);
    void *id = nullptr;
    // This only decodes the text. Whether such a thread exists is decided later by a lookup in the
    // list, so a well-formed handle of a finished thread passes here.
    if (std::sscanf(thrHandle, "tid%p", &id) == 1) {
        *thrIdPtr = static_cast<Rux_ThreadId>(id);
        return RUX_OK;
    }
    Rux_AppendResult(interp, "invalid thread handle \"", thrHandle, "\"", static_cast<char *>(nullptr));
    return RUX_ERROR;
}

void ErrorNoSuchThread(Rux_Interp *interp, Rux_ThreadId thrId) {
    char thrHandle[kHandleSize];
    ThreadGetHandle(thrId, thrHandle);
    Rux_AppendResult(interp, "thread \"", thrHandle, "\" does not exist", static_cast<char *>(nullptr));
}

void ThreadExitProc(Rux_ClientData clientData);

// A main interpreter deleted before its thread ends must not be reached
// by messages or cancellation any more.
void MainInterpDeleted(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *tsdPtr = static_cast<ThreadSpecificData *>(clientData);
    ListLock lock;
    // The lock makes this wait for a thread::cancel that is using the interpreter. The comparison
    // keeps the deletion of some other interpreter from clearing the field.
    if (tsdPtr->interp == interp) {
        tsdPtr->interp = nullptr;
    }
}

// The first interpreter to use a command in a thread becomes that thread's main one; later calls
// return at once. Threads made by NewThread are listed there already and so never go past the
// first test.
void Init(Rux_Interp *interp) {
    ThreadSpecificData *tsdPtr = CurrentRecord();
    if (tsdPtr->registered) {
        return;
    }
    std::memset(tsdPtr, 0, sizeof(*tsdPtr));
    tsdPtr->interp = interp;
    Rux_CallWhenDeleted(interp, MainInterpDeleted, tsdPtr);
    ListUpdate(tsdPtr);
    // The exit handler frees its argument when it is a thread's script. This thread has none, so
    // it gets the shared empty text, which the handler leaves alone.
    Rux_CreateThreadExitHandler(ThreadExitProc, threadEmptyResult);
}

// ----------------------------------------------------------------- messages

void ThreadFreeProc(Rux_ClientData clientData) {
    auto *jobPtr = static_cast<ThreadSendData *>(clientData);
    if (jobPtr == nullptr) {
        return;
    }
    if (jobPtr->clientData != nullptr) {
        jobPtr->freeProc(jobPtr->clientData);
    }
    Rux_Free(reinterpret_cast<char *>(jobPtr));
}

int ThreadSendEval(Rux_Interp *interp, ThreadSendData *jobPtr) {
    return Rux_EvalEx(interp, static_cast<const char *>(jobPtr->clientData), -1, RUX_EVAL_GLOBAL);
}

ThreadSendData *NewScriptJob(const char *script) {
    auto *jobPtr = reinterpret_cast<ThreadSendData *>(Rux_Alloc(sizeof(ThreadSendData)));
    jobPtr->execProc = ThreadSendEval;
    jobPtr->freeProc = FreeText;
    jobPtr->clientData = CopyText(script);
    jobPtr->interp = nullptr;
    return jobPtr;
}

// Fills in an answer with copies the receiving thread can own, since the interpreter's own strings
// belong to this thread. A null interpreter becomes an error of its own, whatever code was passed.
// The error texts are gathered only for RUX_ERROR and are otherwise null.
void ThreadSetResult(Rux_Interp *interp, int code, ThreadEventResult *resultPtr) {
    const char *errorCode = nullptr;
    const char *errorInfo = nullptr;
    if (interp == nullptr) {
        resultPtr->result = CopyText("no target interp!");
        code = RUX_ERROR;
        errorCode = "THREAD";
        errorInfo = "";
    } else {
        const char *result = Rux_GetStringResult(interp);
        resultPtr->result = result[0] == '\0' ? threadEmptyResult : CopyText(result);
        if (code == RUX_ERROR) {
            Rux_Obj *codeObj = Rux_GetVar2Ex(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY);
            Rux_Obj *infoObj = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
            errorCode = codeObj != nullptr ? Rux_GetString(codeObj) : nullptr;
            errorInfo = infoObj != nullptr ? Rux_GetString(infoObj) : nullptr;
        }
    }
    resultPtr->code = code;
    resultPtr->errorCode = code == RUX_ERROR && errorCode != nullptr ? CopyText(errorCode) : nullptr;
    resultPtr->errorInfo = code == RUX_ERROR && errorInfo != nullptr ? CopyText(errorInfo) : nullptr;
}

int ThreadSend(Rux_Interp *interp, Rux_ThreadId thrId, ThreadSendData *send, ThreadClbkData *clbk, int flags);

// Reports a failure nobody is waiting for. With no error handler registered it writes to standard
// error; otherwise it builds a command from the handler, this thread's handle and the error trace,
// and sends it without waiting to the thread that registered the handler.
void ThreadErrorProc(Rux_Interp *interp) {
    char thrHandle[kHandleSize];
    Rux_Obj *infoObj = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
    const char *errorInfo = infoObj != nullptr ? Rux_GetString(infoObj) : "";
    ThreadGetHandle(Rux_GetCurrentThread(), thrHandle);

    char *procString = nullptr;
    Rux_ThreadId reportThread;
    {
        ListLock lock;
        if (errorProcString != nullptr) {
            // Copied because another thread can replace or free the string once the lock is
            // released, and the lock cannot be kept: ThreadSend below takes it again.
            procString = CopyText(errorProcString);
        }
        reportThread = errorThreadId;
    }
    if (procString == nullptr) {
        Rux_Channel errChannel = Rux_GetStdChannel(RUX_STDERR);
        if (errChannel == nullptr) {
            return;
        }
        Rux_WriteChars(errChannel, "Error from thread ", -1);
        Rux_WriteChars(errChannel, thrHandle, -1);
        Rux_WriteChars(errChannel, "\n", 1);
        Rux_WriteChars(errChannel, errorInfo, -1);
        Rux_WriteChars(errChannel, "\n", 1);
        return;
    }
    const char *argv[3] = {procString, thrHandle, errorInfo};
    // Merging as a list keeps each part one word, so a trace full of spaces and newlines still
    // reaches the handler as its second argument.
    char *script = Rux_Merge(3, argv);
    Rux_Free(procString);
    // Built by hand and not with NewScriptJob because the merged script is already an owned
    // allocation; the job takes it over without another copy.
    auto *jobPtr = reinterpret_cast<ThreadSendData *>(Rux_Alloc(sizeof(ThreadSendData)));
    jobPtr->execProc = ThreadSendEval;
    jobPtr->freeProc = FreeText;
    jobPtr->clientData = script;
    jobPtr->interp = nullptr;
    ThreadSend(interp, reportThread, jobPtr, nullptr, 0);
}

// Runs back in the sender's thread as the job of a returning callback: it stores the answer in the
// global variable named by clientData. If the remote script failed, the error variables are set as
// well and the failure is raised as a background error, since the send command returned long ago.
int ThreadClbkSetVar(Rux_Interp *interp, ThreadSendData *jobPtr) {
    auto *clbkPtr = reinterpret_cast<ThreadClbkData *>(jobPtr);
    ThreadEventResult *resultPtr = &clbkPtr->result;
    const char *var = static_cast<const char *>(clbkPtr->job.clientData);

    Rux_Obj *valueObj = Rux_NewStringObj(resultPtr->result, -1);
    if (resultPtr->result != threadEmptyResult) {
        Rux_Free(resultPtr->result);
    }
    // Ownership has ended here, so the field is cleared; otherwise FreeCallback would free the
    // same text a second time.
    resultPtr->result = nullptr;
    Rux_IncrRefCount(valueObj);
    if (Rux_SetVar2Ex(interp, var, nullptr, valueObj, RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG) == nullptr) {
        Rux_DecrRefCount(valueObj);
        return RUX_ERROR;
    }
    if (resultPtr->code == RUX_ERROR) {
        if (resultPtr->errorCode != nullptr) {
            Rux_SetVar2Ex(interp, "errorCode", nullptr, Rux_NewStringObj(resultPtr->errorCode, -1),
                          RUX_GLOBAL_ONLY);
            Rux_Free(resultPtr->errorCode);
            resultPtr->errorCode = nullptr;
        }
        if (resultPtr->errorInfo != nullptr) {
            Rux_SetVar2Ex(interp, "errorInfo", nullptr, Rux_NewStringObj(resultPtr->errorInfo, -1),
                          RUX_GLOBAL_ONLY);
            Rux_Free(resultPtr->errorInfo);
            resultPtr->errorInfo = nullptr;
        }
        Rux_SetObjResult(interp, valueObj);
        Rux_BackgroundError(interp);
    }
    Rux_DecrRefCount(valueObj);
    return RUX_OK;
}

// Frees the texts still held and then the block itself. It does not drop the hold on the sender's
// interpreter: callers release that first if ThreadSend had taken it.
void FreeCallback(ThreadClbkData *clbkPtr) {
    ThreadEventResult *resultPtr = &clbkPtr->result;
    if (resultPtr->result != nullptr && resultPtr->result != threadEmptyResult) {
        Rux_Free(resultPtr->result);
    }
    Rux_Free(resultPtr->errorCode);
    Rux_Free(resultPtr->errorInfo);
    ThreadFreeProc(&clbkPtr->job);
}

void FreeCallbackProc(Rux_ClientData clientData) {
    FreeCallback(static_cast<ThreadClbkData *>(clientData));
}

// Runs a job a thread sent to itself without -async's usual event: ThreadSend put it on the idle
// queue, kept the interpreter alive and added an exit handler to free the job.
void ThreadIdleProc(Rux_ClientData clientData) {
    auto *jobPtr = static_cast<ThreadSendData *>(clientData);
    // Removed before the script runs, because the job is freed at the end of this function and the
    // handler would otherwise free it again at thread exit.
    Rux_DeleteThreadExitHandler(ThreadFreeProc, jobPtr);
    Rux_Interp *interp = jobPtr->interp;
    int code = jobPtr->execProc(interp, jobPtr);
    if (code != RUX_OK) {
        ThreadErrorProc(interp);
    }
    Rux_Release(interp);
    ThreadFreeProc(jobPtr);
}

// Runs in the target thread for each message. It picks the interpreter, runs the job, frees it,
// updates the error state and then delivers the outcome one of three ways: to a sleeping sender,
// as a callback sent home, or to the error handler.
int ThreadEventProc(Rux_Event *evPtr, int) {
    ThreadSpecificData *tsdPtr = CurrentRecord();
    auto *eventPtr = reinterpret_cast<ThreadEvent *>(evPtr);
    ThreadSendData *sendPtr = eventPtr->sendData;
    ThreadClbkData *clbkPtr = eventPtr->clbkData;
    ThreadEventResult *resultPtr = eventPtr->resultPtr;
    Rux_ThreadId thrId = Rux_GetCurrentThread();

    // A returning callback names the interpreter that sent the message. A plain script names none
    // and runs in the thread's main interpreter, which may already be gone.
    Rux_Interp *interp = sendPtr != nullptr && sendPtr->interp != nullptr ? sendPtr->interp : tsdPtr->interp;
    int code = RUX_ERROR;
    if (interp != nullptr) {
        // The script may delete its own interpreter. This hold keeps it usable for reading the
        // result, until the matching release at the end.
        Rux_Preserve(interp);
        if (clbkPtr != nullptr && clbkPtr->threadId == thrId) {
            Rux_Release(interp);
            interp = clbkPtr->job.interp;
            Rux_Preserve(interp);
        }
        Rux_ResetResult(interp);
        if (sendPtr != nullptr) {
            // The script may end the thread, in which case execProc never returns. The exit
            // handlers then free the job and its callback; on a normal return they are taken off
            // again.
            Rux_CreateThreadExitHandler(ThreadFreeProc, sendPtr);
            if (clbkPtr != nullptr) {
                Rux_CreateThreadExitHandler(FreeCallbackProc, clbkPtr);
            }
            code = sendPtr->execProc(interp, sendPtr);
            Rux_DeleteThreadExitHandler(ThreadFreeProc, sendPtr);
            if (clbkPtr != nullptr) {
                Rux_DeleteThreadExitHandler(FreeCallbackProc, clbkPtr);
            }
        } else {
            // An event without a job comes from ThreadReserve. It exists only to wake the loop,
            // which then finds the stop flag.
            code = RUX_OK;
        }
    }
    if (sendPtr != nullptr) {
        // A callback that has come home drops the hold its sender took on
        // the interpreter when the message left.
        if (sendPtr->execProc == ThreadClbkSetVar) {
            Rux_Release(sendPtr->interp);
            FreeCallback(reinterpret_cast<ThreadClbkData *>(sendPtr));
        } else {
            ThreadFreeProc(sendPtr);
        }
    }

    // In error before the sender hears of the failure: its next message
    // must find the thread refusing it.
    if (code != RUX_OK) {
        ListLock lock;
        if (tsdPtr->flags & THREAD_FLAGS_UNWINDONERROR) {
            tsdPtr->flags |= THREAD_FLAGS_INERROR;
            // A preserved thread stays alive in its error state so that its holders can look at
            // it; one that nobody preserved has its loop stopped.
            if (tsdPtr->refCount == 0) {
                tsdPtr->flags |= THREAD_FLAGS_STOPPED;
            }
        }
    }
    if (resultPtr != nullptr) {
        {
            ListLock lock;
            ThreadSetResult(interp, code, resultPtr);
            // After the lock is released the sender may wake and free resultPtr, so nothing below
            // may use it.
            Rux_ConditionNotify(&resultPtr->done);
        }
        if (clbkPtr != nullptr) {
            Rux_Release(clbkPtr->job.interp);
            FreeCallback(clbkPtr);
        }
    } else if (clbkPtr != nullptr && clbkPtr->threadId != thrId) {
        // The failure is reported here through the error handler and also travels to the sender
        // with the callback.
        if (code != RUX_OK && interp != nullptr) {
            ThreadErrorProc(interp);
        }
        ThreadSetResult(interp, code, &clbkPtr->result);
        // The callback block itself becomes the job of a new message to the sender. ThreadSend
        // owns it from here on, whether or not it succeeds, so it is not touched again.
        ThreadSend(interp, clbkPtr->threadId, &clbkPtr->job, nullptr, 0);
    } else {
        if (code != RUX_OK && interp != nullptr) {
            ThreadErrorProc(interp);
        }
        if (clbkPtr != nullptr) {
            Rux_Release(clbkPtr->job.interp);
            FreeCallback(clbkPtr);
        }
    }
    if (interp != nullptr) {
        Rux_Release(interp);
    }
    return 1;
}

// Takes ownership of send and clbk in the refusal and queueing paths alike, so callers never free
// them. A message to another thread is queued as an event; one to the calling thread is run at
// once when waiting, or left until the thread is idle. The result or error is left in interp.
int ThreadSend(Rux_Interp *interp, Rux_ThreadId thrId, ThreadSendData *send, ThreadClbkData *clbk, int flags) {
    Rux_MutexLock(&threadMutex);
    ThreadSpecificData *tsdPtr = ThreadExistsInner(thrId);
    if (tsdPtr == nullptr || (tsdPtr->flags & THREAD_FLAGS_INERROR)) {
        int inError = tsdPtr != nullptr;
        Rux_MutexUnlock(&threadMutex);
        if (send != nullptr && send->execProc == ThreadClbkSetVar) {
            // A callback on its way home still carries the hold taken when the original message
            // was queued. The clbk below has no such hold yet, so it is freed without a release.
            Rux_Release(send->interp);
            FreeCallback(reinterpret_cast<ThreadClbkData *>(send));
        } else {
            ThreadFreeProc(send);
        }
        if (clbk != nullptr) {
            FreeCallback(clbk);
        }
        if (inError) {
            Rux_SetResult(interp, const_cast<char *>("thread is in error"), RUX_STATIC);
        } else {
            ErrorNoSuchThread(interp, thrId);
        }
        return RUX_ERROR;
    }

    if (thrId == Rux_GetCurrentThread()) {
        // Released before running the job, since the script may use thread:: commands that take
        // the same lock.
        Rux_MutexUnlock(&threadMutex);
        if (flags & THREAD_SEND_WAIT) {
            int code = send->execProc(interp, send);
            ThreadFreeProc(send);
            return code;
        }
        send->interp = interp;
        Rux_Preserve(interp);
        Rux_DoWhenIdle(ThreadIdleProc, send);
        // A thread that ends before it is idle again never runs the job.
        Rux_CreateThreadExitHandler(ThreadFreeProc, send);
        return RUX_OK;
    }

    auto *eventPtr = reinterpret_cast<ThreadEvent *>(Rux_Alloc(sizeof(ThreadEvent)));
    eventPtr->sendData = send;
    eventPtr->clbkData = clbk;
    if (tsdPtr->maxEventsCount) {
        // Example with a mark of 2: the third waiting event raises this to 3, and its sender
        // sleeps below until ThreadWait brings it back to 2.
        tsdPtr->eventsPending++;
    }
    if (clbk != nullptr) {
        // The sender's interpreter has to outlast the round trip. The hold is dropped when the
        // callback is back home, or wherever the message is discarded.
        Rux_Preserve(clbk->job.interp);
    }

    ThreadEventResult *resultPtr = nullptr;
    if (flags & THREAD_SEND_WAIT) {
        resultPtr = reinterpret_cast<ThreadEventResult *>(Rux_Alloc(sizeof(ThreadEventResult)));
        resultPtr->done = nullptr;
        resultPtr->result = nullptr;
        resultPtr->errorCode = nullptr;
        resultPtr->errorInfo = nullptr;
        resultPtr->dstThreadId = thrId;
        resultPtr->srcThreadId = Rux_GetCurrentThread();
        resultPtr->eventPtr = eventPtr;
        // Linked before the event is queued and under the same lock, so that a target that exits
        // at any moment after this finds the pending result and fails it.
        LinkFirst(resultList, resultPtr);
    }
    eventPtr->resultPtr = resultPtr;
    eventPtr->event.proc = ThreadEventProc;
    Rux_ThreadQueueEvent(thrId, &eventPtr->event, (flags & THREAD_SEND_HEAD) ? RUX_QUEUE_HEAD : RUX_QUEUE_TAIL);
    Rux_ThreadAlert(thrId);

    if (!(flags & THREAD_SEND_WAIT)) {
        // The target is looked up again after every wake-up: it may have left
        // the list, and its record with it, while this sender slept.
        while ((tsdPtr = ThreadExistsInner(thrId)) != nullptr && tsdPtr->maxEventsCount &&
               tsdPtr->eventsPending > tsdPtr->maxEventsCount) {
            Rux_ConditionWait(&tsdPtr->doOneEvent, &threadMutex, nullptr);
        }
        Rux_MutexUnlock(&threadMutex);
        return RUX_OK;
    }

    Rux_ResetResult(interp);
    // The wait releases the lock while it sleeps. The loop is needed because a wake-up alone
    // proves nothing; only a non-null result does.
    while (resultPtr->result == nullptr) {
        Rux_ConditionWait(&resultPtr->done, &threadMutex, nullptr);
    }
    Unlink(resultList, resultPtr);
    Rux_MutexUnlock(&threadMutex);

    // The sender is now the sole owner of the result, which is off the list, so the rest works
    // without the lock.
    if (resultPtr->code == RUX_ERROR) {
        if (resultPtr->errorCode != nullptr) {
            Rux_SetErrorCode(interp, resultPtr->errorCode, static_cast<char *>(nullptr));
            Rux_Free(resultPtr->errorCode);
        }
        if (resultPtr->errorInfo != nullptr) {
            Rux_AddErrorInfo(interp, resultPtr->errorInfo);
            Rux_Free(resultPtr->errorInfo);
        }
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(resultPtr->result, -1));
    Rux_ConditionFinalize(&resultPtr->done);
    if (resultPtr->result != threadEmptyResult) {
        Rux_Free(resultPtr->result);
    }
    int code = resultPtr->code;
    Rux_Free(reinterpret_cast<char *>(resultPtr));
    return code;
}

int TransferEventProc(Rux_Event *evPtr, int);

// Decides for each queued event whether a departing thread drops it, and frees what it carries.
// ThreadExitProc calls it with threadMutex held, so it must not take the lock. Events of other
// kinds are kept, apart from those with no handler.
int ThreadDeleteEvent(Rux_Event *evPtr, Rux_ClientData) {
    if (evPtr->proc == ThreadEventProc) {
        auto *eventPtr = reinterpret_cast<ThreadEvent *>(evPtr);
        ThreadSendData *sendPtr = eventPtr->sendData;
        if (sendPtr != nullptr && sendPtr->execProc == ThreadClbkSetVar) {
            Rux_Release(sendPtr->interp);
            FreeCallback(reinterpret_cast<ThreadClbkData *>(sendPtr));
        } else {
            ThreadFreeProc(sendPtr);
        }
        if (eventPtr->clbkData != nullptr) {
            Rux_Release(eventPtr->clbkData->job.interp);
            FreeCallback(eventPtr->clbkData);
        }
        // The synchronous result is left alone here: its sender is still asleep and is answered by
        // ThreadExitProc.
        eventPtr->sendData = nullptr;
        eventPtr->clbkData = nullptr;
        return 1;
    }
    if (evPtr->proc == TransferEventProc) {
        auto *eventPtr = reinterpret_cast<TransferEvent *>(evPtr);
        // While a result is attached, the sender still has a claim on the channel: ThreadExitProc
        // fails the transfer and ThreadTransfer then takes the channel back.
        if (eventPtr->resultPtr == nullptr) {
            Rux_SpliceChannel(eventPtr->chan);
            Rux_UnregisterChannel(nullptr, eventPtr->chan);
        }
        return 1;
    }
    return evPtr->proc == nullptr;
}

// --------------------------------------------------------------- thread exit

void ThreadExitProc(Rux_ClientData clientData) {
    Rux_ThreadId self = Rux_GetCurrentThread();
    ThreadSpecificData *tsdPtr = CurrentRecord();
    // For a thread made by NewThread this is its start script, kept until now because the script
    // was still being evaluated when the thread ended itself.
    if (clientData != nullptr && clientData != threadEmptyResult) {
        Rux_Free(static_cast<char *>(clientData));
    }
    ListLock lock;
    ListRemoveInner(tsdPtr);
    // Unlisted, the thread can get no new throttled sender; those still
    // waiting are woken, find it gone and never touch the condition again.
    Rux_ConditionNotify(&tsdPtr->doOneEvent);
    Rux_ConditionFinalize(&tsdPtr->doOneEvent);
    // With the record off the list and the lock held, no thread can queue another message here, so
    // none can arrive after this pass.
    Rux_DeleteEvents(ThreadDeleteEvent, nullptr);
    for (ThreadEventResult *resultPtr = resultList; resultPtr != nullptr; resultPtr = resultPtr->nextPtr) {
        // Only unanswered results are filled in. One that already has its text belongs to a sender
        // that has been notified but has not yet run.
        if (resultPtr->dstThreadId == self && resultPtr->result == nullptr) {
            resultPtr->result = CopyText("target thread died");
            resultPtr->code = RUX_ERROR;
            resultPtr->errorCode = nullptr;
            resultPtr->errorInfo = nullptr;
            Rux_ConditionNotify(&resultPtr->done);
        }
    }
    for (TransferResult *resultPtr = transferList; resultPtr != nullptr; resultPtr = resultPtr->nextPtr) {
        if (resultPtr->dstThreadId == self && resultPtr->resultCode < 0) {
            resultPtr->resultMsg = CopyText("target thread died");
            resultPtr->resultCode = 1;
            Rux_ConditionNotify(&resultPtr->done);
        }
    }
}

// ------------------------------------------------------ creation and life

void *NewThread(Rux_ClientData clientData) {
    auto *ctrlPtr = static_cast<ThreadCtrl *>(clientData);
    ThreadSpecificData *tsdPtr = CurrentRecord();

    Rux_Interp *interp = Rux_CreateInterp();
    Rux_Init(interp);
    Thread_Init(interp);
    tsdPtr->interp = interp;
    Rux_CallWhenDeleted(interp, MainInterpDeleted, tsdPtr);

    Rux_MutexLock(&threadMutex);
    ListUpdateInner(tsdPtr);
    // The creator's string is valid only while the creator sleeps, so it is copied before the
    // wake-up. ThreadExitProc frees the copy.
    char *script = CopyText(ctrlPtr->script);
    Rux_CreateThreadExitHandler(ThreadExitProc, script);
    // Null is the signal ThreadCreate loops on. It comes after the listing, so the creator can
    // look the new thread up when it wakes.
    ctrlPtr->script = nullptr;
    Rux_ConditionNotify(&ctrlPtr->condWait);
    Rux_MutexUnlock(&threadMutex);

    Rux_Preserve(interp);
    int code = Rux_EvalEx(interp, script, -1, RUX_EVAL_GLOBAL);
    if (code != RUX_OK) {
        ThreadErrorProc(interp);
    }
    // Unlisted before the interpreter is torn down, so that no new message is accepted for it
    // meanwhile. Waiting senders are answered a little later, by the exit handler.
    ListRemove(tsdPtr);
    Rux_DeleteInterp(interp);
    Rux_Release(interp);
    Rux_ExitThread(code);
    __builtin_unreachable();
}

// Starts a thread and sleeps until it has listed itself and copied its script, then returns its
// handle. Only the start is waited for, not the script, whose errors go to ThreadErrorProc.
int ThreadCreate(Rux_Interp *interp, const char *script, int stackSize, int flags, int preserve) {
    ThreadCtrl ctrl;
    ctrl.script = script;
    ctrl.condWait = nullptr;
    Rux_ThreadId thrId;

    // Taken before the thread is started: NewThread needs this lock to announce itself, so it
    // cannot signal before the creator has recorded the id and begun to wait.
    Rux_MutexLock(&threadMutex);
    if (Rux_CreateThread(&thrId, NewThread, &ctrl, stackSize, flags) != RUX_OK) {
        Rux_MutexUnlock(&threadMutex);
        Rux_SetResult(interp, const_cast<char *>("can't create a new thread"), RUX_STATIC);
        return RUX_ERROR;
    }
    if (flags & RUX_THREAD_JOINABLE) {
        auto *joinPtr = reinterpret_cast<JoinableThread *>(Rux_Alloc(sizeof(JoinableThread)));
        joinPtr->threadId = thrId;
        joinPtr->nextPtr = joinableList;
        joinableList = joinPtr;
    }
    while (ctrl.script != nullptr) {
        Rux_ConditionWait(&ctrl.condWait, &threadMutex, nullptr);
    }
    if (preserve) {
        ThreadSpecificData *tsdPtr = ThreadExistsInner(thrId);
        // A short script may have finished before the creator gets the lock back, so the new
        // thread can already be off the list.
        if (tsdPtr == nullptr) {
            Rux_MutexUnlock(&threadMutex);
            Rux_ConditionFinalize(&ctrl.condWait);
            ErrorNoSuchThread(interp, thrId);
            return RUX_ERROR;
        }
        // Counted before the handle is handed out, so no other thread can release the new one
        // first.
        tsdPtr->refCount++;
    }
    Rux_MutexUnlock(&threadMutex);
    Rux_ConditionFinalize(&ctrl.condWait);

    char thrHandle[kHandleSize];
    ThreadGetHandle(thrId, thrHandle);
    Rux_SetObjResult(interp, Rux_NewStringObj(thrHandle, -1));
    return RUX_OK;
}

// The loop behind thread::wait, the default script of a new thread. It handles events until the
// main interpreter is gone, the script is cancelled, a limit is exceeded or the stop flag is set,
// and then takes the thread off the list.
int ThreadWait(Rux_Interp *interp) {
    ThreadSpecificData *tsdPtr = CurrentRecord();
    int canceled = 0;
    for (;;) {
        {
            ListLock lock;
            if (tsdPtr->maxEventsCount) {
                // Credited before the event is run, so a held-back sender may go on while this
                // thread works.
                tsdPtr->eventsPending--;
                Rux_ConditionNotify(&tsdPtr->doOneEvent);
            }
        }
        Rux_DoOneEvent(RUX_ALL_EVENTS);
        // An event may have deleted the main interpreter, so this has to come before the checks
        // below that use it.
        if (tsdPtr->interp == nullptr) {
            break;
        }
        // Cancellation is asked about only from 8.6 on and limits from 8.5 on, going by the stored
        // version.
        if (ruxVersion > 85 && Rux_Canceled(tsdPtr->interp, RUX_CANCEL_UNWIND | RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
            canceled = 1;
            break;
        }
        if (ruxVersion > 84 && Rux_LimitExceeded(tsdPtr->interp)) {
            canceled = 1;
            break;
        }
        ListLock lock;
        // Checked after an event, which is why ThreadReserve queues an empty one: a thread asleep
        // in Rux_DoOneEvent would not notice the flag by itself.
        if (tsdPtr->flags & THREAD_FLAGS_STOPPED) {
            break;
        }
    }
    if (canceled) {
        Rux_Obj *infoObj = Rux_GetVar2Ex(tsdPtr->interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
        const char *errorInfo = infoObj != nullptr ? Rux_GetString(infoObj) : Rux_GetStringResult(tsdPtr->interp);
        char thrHandle[kHandleSize];
        ThreadGetHandle(Rux_GetCurrentThread(), thrHandle);
        Rux_Obj *message = Rux_NewStringObj("Error from thread ", -1);
        Rux_IncrRefCount(message);
        Rux_AppendToObj(message, thrHandle, -1);
        Rux_AppendToObj(message, "\n", 1);
        Rux_AppendToObj(message, errorInfo, -1);
        Rux_AppendResult(interp, Rux_GetString(message), static_cast<char *>(nullptr));
        Rux_DecrRefCount(message);
    }
    {
        ListLock lock;
        ListRemoveInner(tsdPtr);
        // Senders held back by the event mark must not wait on a loop that
        // no longer runs.
        Rux_ConditionNotify(&tsdPtr->doOneEvent);
    }
    // Senders that are waiting synchronously are not answered here; they sleep on until
    // ThreadExitProc fails their results.
    Rux_DeleteEvents(ThreadDeleteEvent, nullptr);
    return canceled ? RUX_ERROR : RUX_OK;
}

// Changes the use count of a thread and stops the thread when it reaches zero or less. A null
// thrId means the calling thread. The command's result is the new count, shown as 0 when it went
// negative.
int ThreadReserve(Rux_Interp *interp, Rux_ThreadId thrId, int operation, int wait) {
    Rux_MutexLock(&threadMutex);
    ThreadSpecificData *tsdPtr;
    if (thrId != nullptr) {
        tsdPtr = ThreadExistsInner(thrId);
        if (tsdPtr == nullptr) {
            Rux_MutexUnlock(&threadMutex);
            ErrorNoSuchThread(interp, thrId);
            return RUX_ERROR;
        }
    } else {
        tsdPtr = CurrentRecord();
    }
    if (operation == THREAD_RESERVE) {
        tsdPtr->refCount++;
    } else {
        tsdPtr->refCount--;
    }
    int users = tsdPtr->refCount;

    if (users <= 0) {
        tsdPtr->flags |= THREAD_FLAGS_STOPPED;
        // A thread that releases itself only gets the flag and stays listed until its own
        // ThreadWait sees it. Another thread is unlisted at once, so that nobody can send to it
        // any more.
        if (thrId != nullptr && thrId != Rux_GetCurrentThread()) {
            ListRemoveInner(tsdPtr);
            ThreadEventResult *resultPtr = nullptr;
            // The wait covers the target's handling of the wake-up event, or its exit if that
            // comes first. It does not last until the thread has ended; thread::join does that.
            if (operation == THREAD_RELEASE && wait) {
                resultPtr = reinterpret_cast<ThreadEventResult *>(Rux_Alloc(sizeof(ThreadEventResult)));
                std::memset(resultPtr, 0, sizeof(*resultPtr));
                resultPtr->srcThreadId = Rux_GetCurrentThread();
                resultPtr->dstThreadId = thrId;
                LinkFirst(resultList, resultPtr);
            }
            auto *eventPtr = reinterpret_cast<ThreadEvent *>(Rux_Alloc(sizeof(ThreadEvent)));
            eventPtr->event.proc = ThreadEventProc;
            eventPtr->sendData = nullptr;
            eventPtr->clbkData = nullptr;
            eventPtr->resultPtr = resultPtr;
            if (resultPtr != nullptr) {
                resultPtr->eventPtr = eventPtr;
            }
            Rux_ThreadQueueEvent(thrId, &eventPtr->event, RUX_QUEUE_TAIL);
            Rux_ThreadAlert(thrId);
            if (resultPtr != nullptr) {
                while (resultPtr->result == nullptr) {
                    Rux_ConditionWait(&resultPtr->done, &threadMutex, nullptr);
                }
                Unlink(resultList, resultPtr);
                Rux_ConditionFinalize(&resultPtr->done);
                if (resultPtr->result != threadEmptyResult) {
                    Rux_Free(resultPtr->result);
                }
                Rux_Free(resultPtr->errorCode);
                Rux_Free(resultPtr->errorInfo);
                Rux_Free(reinterpret_cast<char *>(resultPtr));
            }
        }
    }
    Rux_MutexUnlock(&threadMutex);
    Rux_SetObjResult(interp, Rux_NewIntObj(users > 0 ? users : 0));
    return RUX_OK;
}

// The options of thread::configure, in the order it lists them.  A name
// must be long enough to tell the options apart and no longer than the
// full name.
enum ThreadOption { OPTION_EVENTMARK, OPTION_UNWINDONERROR, OPTION_ERRORSTATE, OPTION_COUNT };
struct OptionName {
    const char *name;
    // The given name must be longer than this, not equal to it: with 3, "-eve" selects -eventmark
    // while "-ev" is refused.
    size_t minLength;
};
constexpr OptionName kOptions[OPTION_COUNT] = {{"-eventmark", 3}, {"-unwindonerror", 2}, {"-errorstate", 3}};

// The option named, or OPTION_COUNT with the message in the interpreter.
int FindOption(Rux_Interp *interp, const char *option) {
    size_t length = std::strlen(option);
    for (int index = 0; index < OPTION_COUNT; index++) {
        const OptionName &full = kOptions[index];
        // The upper bound rejects a name that merely begins with an option, such as "-eventmarks".
        if (length > full.minLength && length <= std::strlen(full.name) &&
            std::strncmp(option, full.name, length) == 0) {
            return index;
        }
    }
    Rux_AppendResult(interp, "bad option \"", option,
                     "\", should be one of -eventmark, -unwindonerror or -errorstate",
                     static_cast<char *>(nullptr));
    return OPTION_COUNT;
}

// Appends one value when an option is named, or name and value pairs for the whole table when
// option is null.
int ThreadGetOption(Rux_Interp *interp, Rux_ThreadId thrId, const char *option, Rux_DString *dsPtr) {
    char values[OPTION_COUNT][32];
    {
        ListLock lock;
        ThreadSpecificData *tsdPtr = ThreadExistsInner(thrId);
        if (tsdPtr == nullptr) {
            ErrorNoSuchThread(interp, thrId);
            return RUX_ERROR;
        }
        // All values are read in one locked step and as text, so the option name can be examined
        // after the lock is gone and the values belong to the same moment.
        std::snprintf(values[OPTION_EVENTMARK], sizeof(values[0]), "%d", tsdPtr->maxEventsCount);
        std::snprintf(values[OPTION_UNWINDONERROR], sizeof(values[0]), "%d",
                      (tsdPtr->flags & THREAD_FLAGS_UNWINDONERROR) ? 1 : 0);
        std::snprintf(values[OPTION_ERRORSTATE], sizeof(values[0]), "%d",
                      (tsdPtr->flags & THREAD_FLAGS_INERROR) ? 1 : 0);
    }
    if (option != nullptr) {
        int index = FindOption(interp, option);
        if (index == OPTION_COUNT) {
            return RUX_ERROR;
        }
        Rux_DStringAppendElement(dsPtr, values[index]);
        return RUX_OK;
    }
    for (int index = 0; index < OPTION_COUNT; index++) {
        Rux_DStringAppendElement(dsPtr, kOptions[index].name);
        Rux_DStringAppendElement(dsPtr, values[index]);
    }
    return RUX_OK;
}

int ThreadSetOption(Rux_Interp *interp, Rux_ThreadId thrId, const char *option, const char *value) {
    int index = FindOption(interp, option);
    if (index == OPTION_COUNT) {
        return RUX_ERROR;
    }
    // The value is checked before the lock is taken: reading a boolean may
    // leave a message in the interpreter.
    int number = 0;
    if (index == OPTION_EVENTMARK) {
        if (std::sscanf(value, "%d", &number) != 1) {
            Rux_AppendResult(interp, "expected integer but got \"", value, "\"", static_cast<char *>(nullptr));
            return RUX_ERROR;
        }
    } else if (Rux_GetBoolean(interp, value, &number) != RUX_OK) {
        return RUX_ERROR;
    }
    // Used only for the two boolean options; for -eventmark it is computed but not looked at.
    int flag = index == OPTION_UNWINDONERROR ? THREAD_FLAGS_UNWINDONERROR : THREAD_FLAGS_INERROR;

    ListLock lock;
    ThreadSpecificData *tsdPtr = ThreadExistsInner(thrId);
    if (tsdPtr == nullptr) {
        ErrorNoSuchThread(interp, thrId);
        return RUX_ERROR;
    }
    if (index == OPTION_EVENTMARK) {
        tsdPtr->maxEventsCount = number;
    } else if (number) {
        tsdPtr->flags |= flag;
    } else {
        tsdPtr->flags &= ~flag;
    }
    return RUX_OK;
}

// ------------------------------------------------------------ channels

void ThreadCutChannel(Rux_Interp *interp, Rux_Channel chan) {
    Rux_ClearChannelHandlers(chan);
    Rux_DriverWatchProc *watchProc = Rux_ChannelWatchProc(Rux_GetChannelType(chan));
    if (watchProc != nullptr) {
        watchProc(Rux_GetChannelInstanceData(chan), 0);
    }
    // A reference without an interpreter is added before the interpreter's own is dropped; with no
    // reference left the channel would be closed. TakeChannel removes it again on the other side.
    Rux_RegisterChannel(nullptr, chan);
    Rux_UnregisterChannel(interp, chan);
    Rux_CutChannel(chan);
}

// A channel shared with another interpreter could not be moved, as that interpreter would keep a
// reference to it in the old thread.
int CheckMovable(Rux_Interp *interp, Rux_Channel chan) {
    if (!Rux_IsChannelRegistered(interp, chan)) {
        Rux_SetResult(interp, const_cast<char *>("channel is not registered here"), RUX_STATIC);
        return RUX_ERROR;
    }
    if (Rux_IsChannelShared(chan)) {
        Rux_SetResult(interp, const_cast<char *>("channel is shared"), RUX_STATIC);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// The reverse of ThreadCutChannel: the channel joins this thread first, then gets the
// interpreter's reference, and only then loses the temporary one.
void TakeChannel(Rux_Interp *interp, Rux_Channel chan) {
    Rux_SpliceChannel(chan);
    Rux_RegisterChannel(interp, chan);
    Rux_UnregisterChannel(nullptr, chan);
}

// Runs in the target of a transfer. On a refusal the channel stays cut, and the waiting sender
// splices it back into its own thread.
int TransferEventProc(Rux_Event *evPtr, int) {
    auto *eventPtr = reinterpret_cast<TransferEvent *>(evPtr);
    ThreadSpecificData *tsdPtr = CurrentRecord();
    TransferResult *resultPtr = eventPtr->resultPtr;
    Rux_Interp *interp = tsdPtr->interp;
    const char *msg = nullptr;

    if (interp == nullptr) {
        msg = "target interp missing";
    } else if (Rux_IsChannelExisting(Rux_GetChannelName(eventPtr->chan))) {
        msg = "channel already exists in target";
    } else {
        TakeChannel(interp, eventPtr->chan);
    }
    if (resultPtr == nullptr) {
        return 1;
    }
    ListLock lock;
    resultPtr->resultCode = msg != nullptr ? 1 : 0;
    resultPtr->resultMsg = msg != nullptr ? CopyText(msg) : nullptr;
    Rux_ConditionNotify(&resultPtr->done);
    return 1;
}

// Hands a channel to another thread and sleeps until that thread has answered. A transfer to the
// calling thread succeeds with nothing to do.
int ThreadTransfer(Rux_Interp *interp, Rux_ThreadId thrId, Rux_Channel chan) {
    if (CheckMovable(interp, chan) != RUX_OK) {
        return RUX_ERROR;
    }
    if (thrId == Rux_GetCurrentThread()) {
        return RUX_OK;
    }
    Rux_MutexLock(&threadMutex);
    if (ThreadExistsInner(thrId) == nullptr) {
        Rux_MutexUnlock(&threadMutex);
        ErrorNoSuchThread(interp, thrId);
        return RUX_ERROR;
    }
    // Cut only after the target has been found, so a bad handle leaves the channel where it was.
    // The lock is held from the lookup to the wait, so the target cannot leave unseen in between.
    ThreadCutChannel(interp, chan);

    auto *resultPtr = reinterpret_cast<TransferResult *>(Rux_Alloc(sizeof(TransferResult)));
    auto *eventPtr = reinterpret_cast<TransferEvent *>(Rux_Alloc(sizeof(TransferEvent)));
    resultPtr->done = nullptr;
    resultPtr->resultCode = -1;
    resultPtr->resultMsg = nullptr;
    resultPtr->srcThreadId = Rux_GetCurrentThread();
    resultPtr->dstThreadId = thrId;
    resultPtr->eventPtr = eventPtr;
    eventPtr->event.proc = TransferEventProc;
    eventPtr->chan = chan;
    eventPtr->resultPtr = resultPtr;
    LinkFirst(transferList, resultPtr);

    Rux_ThreadQueueEvent(thrId, &eventPtr->event, RUX_QUEUE_TAIL);
    Rux_ThreadAlert(thrId);
    while (resultPtr->resultCode < 0) {
        Rux_ConditionWait(&resultPtr->done, &threadMutex, nullptr);
    }
    Unlink(transferList, resultPtr);
    // The event loop owned the event, which has been handled or deleted by now, so the pointer is
    // no longer valid.
    resultPtr->eventPtr = nullptr;
    Rux_MutexUnlock(&threadMutex);
    Rux_ConditionFinalize(&resultPtr->done);

    if (resultPtr->resultCode == 0) {
        Rux_Free(resultPtr->resultMsg);
        Rux_Free(reinterpret_cast<char *>(resultPtr));
        return RUX_OK;
    }
    // The target refused or died without taking the channel, so it goes back to the interpreter it
    // came from.
    TakeChannel(interp, chan);
    if (resultPtr->resultMsg != nullptr) {
        Rux_AppendResult(interp, "transfer failed: ", resultPtr->resultMsg, static_cast<char *>(nullptr));
        Rux_Free(resultPtr->resultMsg);
    } else {
        Rux_AppendResult(interp, "transfer failed: ", "for reasons unknown", static_cast<char *>(nullptr));
    }
    Rux_Free(reinterpret_cast<char *>(resultPtr));
    return RUX_ERROR;
}

// Parks a cut channel in transferList with no target. Nobody waits, and the entry stays until some
// thread attaches the channel by name.
int ThreadDetach(Rux_Interp *interp, Rux_Channel chan) {
    if (CheckMovable(interp, chan) != RUX_OK) {
        return RUX_ERROR;
    }
    ThreadCutChannel(interp, chan);
    auto *resultPtr = reinterpret_cast<TransferResult *>(Rux_Alloc(sizeof(TransferResult)));
    auto *eventPtr = reinterpret_cast<TransferEvent *>(Rux_Alloc(sizeof(TransferEvent)));
    resultPtr->done = nullptr;
    resultPtr->resultCode = -1;
    resultPtr->resultMsg = nullptr;
    resultPtr->srcThreadId = nullptr;
    resultPtr->dstThreadId = nullptr;
    resultPtr->eventPtr = eventPtr;
    eventPtr->event.proc = nullptr;
    eventPtr->event.nextPtr = nullptr;
    eventPtr->chan = chan;
    eventPtr->resultPtr = resultPtr;
    // Locked only for the linking: the channel is fully cut before any other thread can find it.
    ListLock lock;
    LinkFirst(transferList, resultPtr);
    return RUX_OK;
}

int ThreadAttach(Rux_Interp *interp, const char *chanName) {
    Rux_Channel chan = nullptr;
    {
        ListLock lock;
        for (TransferResult *resultPtr = transferList; resultPtr != nullptr; resultPtr = resultPtr->nextPtr) {
            if (resultPtr->dstThreadId != nullptr) {
                // These entries are transfers on their way to a particular thread, whose sender is
                // waiting, and must not be taken by name.
                continue;
            }
            TransferEvent *eventPtr = resultPtr->eventPtr;
            if (std::strcmp(Rux_GetChannelName(eventPtr->chan), chanName) == 0) {
                Unlink(transferList, resultPtr);
                chan = eventPtr->chan;
                Rux_Free(reinterpret_cast<char *>(eventPtr));
                Rux_Free(reinterpret_cast<char *>(resultPtr));
                break;
            }
        }
    }
    if (chan == nullptr) {
        Rux_AppendResult(interp, "channel not detached", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    // Done after the lock is released; the entry is off the list, so no other thread can claim the
    // same channel.
    TakeChannel(interp, chan);
    return RUX_OK;
}

// ---------------------------------------------------------------- commands

int ThreadCreateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    const char *script = "thread::wait";
    int flags = RUX_THREAD_NOFLAGS;
    int preserve = 0;
    for (int argc = 1; argc < objc; argc++) {
        const char *arg = Rux_GetString(objv[argc]);
        // Everything after -- is the script, even if it looks like an option, and exactly one word
        // must follow.
        if (std::strcmp(arg, "--") == 0) {
            if (argc + 2 != objc) {
                goto usage;
            }
            script = Rux_GetString(objv[argc + 1]);
            break;
        }
        if (std::strcmp(arg, "-joinable") == 0) {
            flags |= RUX_THREAD_JOINABLE;
        } else if (std::strcmp(arg, "-preserved") == 0) {
            preserve = 1;
        } else if (argc + 1 == objc) {
            script = arg;
        } else {
            goto usage;
        }
    }
    return ThreadCreate(interp, script, RUX_THREAD_DEFAULT_STACK, flags, preserve);

usage:
    Rux_WrongNumArgs(interp, 1, objv, "?-joinable? ?script?");
    return RUX_ERROR;
}

// Parses the options, then sends. With a variable the two modes differ: a synchronous send stores
// the result in it and returns the completion code, while an asynchronous one builds a callback
// that fills it in later.
int ThreadSendObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc < 3 || objc > 6) {
        Rux_WrongNumArgs(interp, 1, objv, "?-async? ?-head? id script ?varName?");
        return RUX_ERROR;
    }
    int flags = THREAD_SEND_WAIT;
    int ii = 1;
    for (; ii < objc; ii++) {
        const char *arg = Rux_GetString(objv[ii]);
        if (std::strcmp(arg, "-async") == 0) {
            flags &= ~THREAD_SEND_WAIT;
        } else if (std::strcmp(arg, "-head") == 0) {
            flags |= THREAD_SEND_HEAD;
        } else {
            break;
        }
    }
    if (ii >= objc) {
        Rux_WrongNumArgs(interp, 1, objv, "?-async? ?-head? id script ?varName?");
        return RUX_ERROR;
    }
    Rux_ThreadId thrId;
    if (ThreadGetId(interp, objv[ii], &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    if (++ii >= objc) {
        Rux_WrongNumArgs(interp, 1, objv, "?-async? ?-head? id script ?varName?");
        return RUX_ERROR;
    }
    const char *script = Rux_GetString(objv[ii]);
    Rux_Obj *var = ++ii < objc ? objv[ii] : nullptr;

    ThreadClbkData *clbkPtr = nullptr;
    if (var != nullptr && !(flags & THREAD_SEND_WAIT)) {
        // ThreadSend runs messages to the own thread without an event and does nothing with a
        // callback, so the variable would never be set.
        if (thrId == Rux_GetCurrentThread()) {
            Rux_SetResult(interp, const_cast<char *>("can't notify self"), RUX_STATIC);
            return RUX_ERROR;
        }
        clbkPtr = reinterpret_cast<ThreadClbkData *>(Rux_Alloc(sizeof(ThreadClbkData)));
        std::memset(clbkPtr, 0, sizeof(*clbkPtr));
        clbkPtr->job.execProc = ThreadClbkSetVar;
        clbkPtr->job.freeProc = FreeText;
        // Remembered so that the answer goes to the interpreter that sent the message, which need
        // not be its thread's main one.
        clbkPtr->job.interp = interp;
        clbkPtr->threadId = Rux_GetCurrentThread();
        clbkPtr->job.clientData = CopyText(Rux_GetString(var));
    }
    int code = ThreadSend(interp, thrId, NewScriptJob(script), clbkPtr, flags);
    if (var != nullptr && (flags & THREAD_SEND_WAIT)) {
        Rux_Obj *resultObj = Rux_GetObjResult(interp);
        // Set in the scope of the caller, unlike the asynchronous form, which can reach only
        // global variables. A failing remote script is then no error here: its code is returned as
        // a number.
        if (Rux_SetVar2Ex(interp, Rux_GetString(var), nullptr, resultObj, RUX_LEAVE_ERR_MSG) == nullptr) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, Rux_NewIntObj(code));
        return RUX_OK;
    }
    return code;
}

int ThreadBroadcastObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "script");
        return RUX_ERROR;
    }
    const char *script = Rux_GetString(objv[1]);
    Rux_ThreadId *thrIdArray = nullptr;
    int count = ThreadList(&thrIdArray);
    if (count == 0) {
        return RUX_OK;
    }
    Rux_ThreadId self = Rux_GetCurrentThread();
    for (int ii = 0; ii < count; ii++) {
        if (thrIdArray[ii] != self) {
            // Threads may have ended since the snapshot was taken. Such a failure is ignored, and
            // the message it leaves in the interpreter is cleared after the loop.
            ThreadSend(interp, thrIdArray[ii], NewScriptJob(script), nullptr, THREAD_SEND_HEAD);
        }
    }
    Rux_Free(reinterpret_cast<char *>(thrIdArray));
    Rux_ResetResult(interp);
    return RUX_OK;
}

int ThreadExitObjCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Init(interp);
    // Unlisted first, so that no new message is accepted while the thread shuts down. Those
    // already waiting are answered by ThreadExitProc.
    ListRemove(nullptr);
    Rux_ExitThread(666);
    __builtin_unreachable();
}

int ThreadUnwindObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    // Unwinding is releasing oneself: the loop ends only when no other user holds the thread.
    return ThreadReserve(interp, nullptr, THREAD_RELEASE, 0);
}

int ThreadIdObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    char thrHandle[kHandleSize];
    ThreadGetHandle(Rux_GetCurrentThread(), thrHandle);
    Rux_SetObjResult(interp, Rux_NewStringObj(thrHandle, -1));
    return RUX_OK;
}

int ThreadNamesObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    Rux_ThreadId *thrIdArray = nullptr;
    int count = ThreadList(&thrIdArray);
    if (count == 0) {
        return RUX_OK;
    }
    Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
    for (int ii = 0; ii < count; ii++) {
        char thrHandle[kHandleSize];
        ThreadGetHandle(thrIdArray[ii], thrHandle);
        Rux_ListObjAppendElement(interp, listObj, Rux_NewStringObj(thrHandle, -1));
    }
    Rux_Free(reinterpret_cast<char *>(thrIdArray));
    Rux_SetObjResult(interp, listObj);
    return RUX_OK;
}

// The opening of a command whose words are its name, a thread handle and a
// fixed number of others: the package's state, the count, the handle.
static int ThreadCommandArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int words,
                             const char *usage, Rux_ThreadId *thrIdPtr) {
    Init(interp);
    if (objc != words) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return RUX_ERROR;
    }
    return ThreadGetId(interp, objv[1], thrIdPtr);
}

int ThreadExistsObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ThreadId thrId;
    if (ThreadCommandArgs(interp, objc, objv, 2, "id", &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(ThreadExists(thrId)));
    return RUX_OK;
}

int ThreadWaitObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    return ThreadWait(interp);
}

int ThreadConfigureObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // One argument asks for all options, two for a single one, and beyond that the words after the
    // handle must form name and value pairs.
    if (objc < 2 || (objc % 2 == 1 && objc != 3)) {
        Rux_WrongNumArgs(interp, 1, objv, "threadlId ?optionName? ?value? ?optionName value?...");
        return RUX_ERROR;
    }
    Init(interp);
    Rux_ThreadId thrId;
    if (ThreadGetId(interp, objv[1], &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc <= 3) {
        Rux_DString ds;
        Rux_DStringInit(&ds);
        if (ThreadGetOption(interp, thrId, objc == 3 ? Rux_GetString(objv[2]) : nullptr, &ds) != RUX_OK) {
            Rux_DStringFree(&ds);
            return RUX_ERROR;
        }
        Rux_DStringResult(interp, &ds);
        return RUX_OK;
    }
    for (int ii = 2; ii < objc; ii += 2) {
        // Pairs are applied in order, so when one is refused those before it remain in force.
        if (ThreadSetOption(interp, thrId, Rux_GetString(objv[ii]), Rux_GetString(objv[ii + 1])) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int ThreadErrorProcObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

// Forgets the error handler when its thread ends, so reports fall back to standard error. If
// another thread has registered itself since, its handler is kept.
void ThreadFreeError(Rux_ClientData) {
    ListLock lock;
    if (errorThreadId == Rux_GetCurrentThread()) {
        Rux_Free(errorProcString);
        errorProcString = nullptr;
        errorThreadId = nullptr;
    }
}

int ThreadErrorProcObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?proc?");
        return RUX_ERROR;
    }
    ListLock lock;
    if (objc == 1) {
        if (errorProcString != nullptr) {
            // The text can be freed by another thread once the lock is released, hence the
            // volatile form of the result.
            Rux_SetResult(interp, errorProcString, RUX_VOLATILE);
        }
        return RUX_OK;
    }
    Rux_Free(errorProcString);
    errorProcString = nullptr;
    const char *proc = Rux_GetString(objv[1]);
    if (proc[0] == '\0') {
        errorThreadId = nullptr;
    } else {
        errorThreadId = Rux_GetCurrentThread();
        errorProcString = CopyText(proc);
        // Removed before it is added, so that repeated calls in one thread leave a single exit
        // handler.
        Rux_DeleteThreadExitHandler(ThreadFreeError, nullptr);
        Rux_CreateThreadExitHandler(ThreadFreeError, nullptr);
    }
    return RUX_OK;
}

int ThreadReserveObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?threadId?");
        return RUX_ERROR;
    }
    Rux_ThreadId thrId = nullptr;
    if (objc == 2 && ThreadGetId(interp, objv[1], &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    return ThreadReserve(interp, thrId, THREAD_RESERVE, 0);
}

int ThreadReleaseObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "?-wait? ?threadId?");
        return RUX_ERROR;
    }
    Rux_ThreadId thrId = nullptr;
    int wait = 0;
    if (objc > 1) {
        // Without a handle after -wait the calling thread itself is released, and then there is
        // nothing to wait for.
        if (std::strcmp(Rux_GetString(objv[1]), "-wait") == 0) {
            wait = 1;
            if (objc > 2 && ThreadGetId(interp, objv[2], &thrId) != RUX_OK) {
                return RUX_ERROR;
            }
        } else if (ThreadGetId(interp, objv[1], &thrId) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return ThreadReserve(interp, thrId, THREAD_RELEASE, wait);
}

int ThreadJoinObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ThreadId thrId;
    if (ThreadCommandArgs(interp, objc, objv, 2, "id", &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    JoinableThread *joinPtr = nullptr;
    {
        // Taken off the registry before the join, so that a second join of
        // the same thread, here or in another thread, is refused.
        ListLock lock;
        for (JoinableThread **linkPtr = &joinableList; *linkPtr != nullptr; linkPtr = &(*linkPtr)->nextPtr) {
            if ((*linkPtr)->threadId == thrId) {
                joinPtr = *linkPtr;
                *linkPtr = joinPtr->nextPtr;
                break;
            }
        }
    }
    int status = 0;
    // The lock is not held during the join: the thread being joined needs it in its exit handler,
    // and both would wait forever.
    if (joinPtr == nullptr || Rux_JoinThread(thrId, &status) != RUX_OK) {
        Rux_Free(reinterpret_cast<char *>(joinPtr));
        Rux_AppendResult(interp, "cannot join thread ", Rux_GetString(objv[1]), static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    Rux_Free(reinterpret_cast<char *>(joinPtr));
    Rux_SetObjResult(interp, Rux_NewIntObj(status));
    return RUX_OK;
}

int ThreadTransferObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ThreadId thrId;
    if (ThreadCommandArgs(interp, objc, objv, 3, "id channel", &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[2]), nullptr);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    return ThreadTransfer(interp, thrId, Rux_GetTopChannel(chan));
}

int ThreadDetachObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "channel");
        return RUX_ERROR;
    }
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[1]), nullptr);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    return ThreadDetach(interp, Rux_GetTopChannel(chan));
}

int ThreadAttachObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Init(interp);
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "channel");
        return RUX_ERROR;
    }
    const char *chanName = Rux_GetString(objv[1]);
    if (Rux_IsChannelExisting(chanName)) {
        // A channel of that name already open in this thread counts as success, and the detached
        // channels are not searched.
        return RUX_OK;
    }
    return ThreadAttach(interp, chanName);
}

int ThreadCancelObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "?-unwind? id ?result?");
        return RUX_ERROR;
    }
    int flags = 0;
    int ii = 1;
    if ((objc == 3 || objc == 4) && std::strcmp(Rux_GetString(objv[ii]), "-unwind") == 0) {
        flags = RUX_CANCEL_UNWIND;
        ii++;
    }
    Rux_ThreadId thrId;
    if (ThreadGetId(interp, objv[ii], &thrId) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *result = ++ii < objc ? Rux_GetString(objv[ii]) : nullptr;

    // Held across the cancellation: MainInterpDeleted needs the same lock, so the interpreter
    // cannot be cleared from the record while it is in use here.
    ListLock lock;
    ThreadSpecificData *tsdPtr = ThreadExistsInner(thrId);
    if (tsdPtr == nullptr || tsdPtr->interp == nullptr) {
        ErrorNoSuchThread(interp, thrId);
        return RUX_ERROR;
    }
    if (ruxVersion <= 85) {
        Rux_AppendResult(interp, "not supported with this Rux version", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    return Rux_CancelEval(tsdPtr->interp, result != nullptr ? Rux_NewStringObj(result, -1) : nullptr, nullptr,
                          flags);
}

struct CommandRow {
    const char *name;
    Rux_ObjCmdProc *proc;
};

constexpr CommandRow kCommandTable[] = {
    {"thread::create", ThreadCreateObjCmd},       {"thread::send", ThreadSendObjCmd},
    {"thread::broadcast", ThreadBroadcastObjCmd}, {"thread::exit", ThreadExitObjCmd},
    {"thread::unwind", ThreadUnwindObjCmd},       {"thread::id", ThreadIdObjCmd},
    {"thread::names", ThreadNamesObjCmd},         {"thread::exists", ThreadExistsObjCmd},
    {"thread::wait", ThreadWaitObjCmd},           {"thread::configure", ThreadConfigureObjCmd},
    {"thread::errorproc", ThreadErrorProcObjCmd}, {"thread::preserve", ThreadReserveObjCmd},
    {"thread::release", ThreadReleaseObjCmd},     {"thread::join", ThreadJoinObjCmd},
    {"thread::transfer", ThreadTransferObjCmd},   {"thread::detach", ThreadDetachObjCmd},
    {"thread::attach", ThreadAttachObjCmd},       {"thread::cancel", ThreadCancelObjCmd},
};

int ThreadInit(Rux_Interp *interp) {
    if (Rux_InitStubs(interp, "8.4", 0) == nullptr) {
        return RUX_ERROR;
    }
    if (ruxVersion == 0) {
        int major, minor;
        Rux_GetVersion(&major, &minor, nullptr, nullptr);
        Rux_Obj *answer;
        // Newer cores are asked through pkgconfig; for 8.4 the answer is in the platform array. A
        // missing or unreadable answer is treated as not threaded.
        if (major > 8 || minor > 4) {
            if (Rux_EvalEx(interp, "::rux::pkgconfig get threaded", -1, RUX_EVAL_GLOBAL) != RUX_OK) {
                return RUX_ERROR;
            }
            answer = Rux_GetObjResult(interp);
        } else {
            answer = Rux_GetVar2Ex(interp, "::rux_platform", "threaded", RUX_GLOBAL_ONLY);
        }
        int threaded = 0;
        if (answer == nullptr || Rux_GetBooleanFromObj(nullptr, answer, &threaded) != RUX_OK || !threaded) {
            Rux_SetResult(interp, const_cast<char *>("Rux core wasn't compiled for threading."), RUX_STATIC);
            return RUX_ERROR;
        }
        ListLock lock;
        // Tested again under the lock, since several threads may load the package at once and
        // reach this point together.
        if (ruxVersion == 0) {
            ruxVersion = major * 10 + minor;
        }
    }
    for (const CommandRow &row : kCommandTable) {
        if (Rux_CreateObjCommand(interp, row.name, row.proc, nullptr, nullptr) == nullptr) {
            return RUX_ERROR;
        }
    }
    Sv_Init(interp);
    Sp_Init(interp);
    Tpool_Init(interp);
    return RUX_OK;
}

} // namespace

// Called for each interpreter that loads the package, including the one NewThread makes. The
// package is announced only after the commands have been created.
int Thread_Init(Rux_Interp *interp) {
    if (ThreadInit(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_PkgProvideEx(interp, "Dirori", "2.7.0", nullptr);
}
