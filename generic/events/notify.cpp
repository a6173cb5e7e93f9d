// notify.cpp - each thread's event queue and event sources, and the loop
// step that serves them.
//
// A thread owns its queue, but any thread may append to it and wake it, so
// the queue links are kept under a per-thread mutex that is never held while
// an event procedure runs.  An event being run has its procedure cleared:
// nested loop steps skip it, and a deletion made meanwhile is seen because
// the event is then no longer on the queue when the procedure returns.
#include "events/eventsInt.h"

namespace {

struct EventSource {
    Rux_EventSetupProc *setupProc;
    Rux_EventCheckProc *checkProc;
    Rux_ClientData clientData;
    EventSource *nextPtr;
};

struct ThreadNotifier {
    Rux_Event *firstEventPtr;
    Rux_Event *lastEventPtr;
    Rux_Event *markerEventPtr;
    Rux_Mutex queueMutex;
    int serviceMode;
    int blockTimeSet;
    Rux_Time blockTime;
    int inTraversal;
    EventSource *firstEventSourcePtr;
    Rux_ThreadId threadId;
    Rux_ClientData clientData;
    int initialized;
    ThreadNotifier *nextPtr;
};

Rux_ThreadDataKey dataKey;

// Every initialised record, newest first, under listLock.
ThreadNotifier *firstNotifierPtr;
Rux_Mutex listLock;

inline ThreadNotifier *Tsd() {
    return static_cast<ThreadNotifier *>(Rux_GetThreadData(&dataKey, sizeof(ThreadNotifier)));
}

ThreadNotifier *FindNotifier(Rux_ThreadId threadId) {
    for (ThreadNotifier *tsdPtr = firstNotifierPtr; tsdPtr != nullptr; tsdPtr = tsdPtr->nextPtr) {
        if (tsdPtr->threadId == threadId) {
            return tsdPtr;
        }
    }
    return nullptr;
}

void QueueEvent(ThreadNotifier *tsdPtr, Rux_Event *evPtr, int position) {
    RuxMutexGuard guard(&tsdPtr->queueMutex);
    switch (position) {
    case RUX_QUEUE_TAIL:
        evPtr->nextPtr = nullptr;
        if (tsdPtr->firstEventPtr == nullptr) {
            tsdPtr->firstEventPtr = evPtr;
        } else {
            tsdPtr->lastEventPtr->nextPtr = evPtr;
        }
        tsdPtr->lastEventPtr = evPtr;
        break;
    case RUX_QUEUE_HEAD:
        evPtr->nextPtr = tsdPtr->firstEventPtr;
        if (tsdPtr->firstEventPtr == nullptr) {
            tsdPtr->lastEventPtr = evPtr;
        }
        tsdPtr->firstEventPtr = evPtr;
        break;
    case RUX_QUEUE_MARK:
        if (tsdPtr->markerEventPtr == nullptr) {
            evPtr->nextPtr = tsdPtr->firstEventPtr;
            tsdPtr->firstEventPtr = evPtr;
        } else {
            evPtr->nextPtr = tsdPtr->markerEventPtr->nextPtr;
            tsdPtr->markerEventPtr->nextPtr = evPtr;
        }
        tsdPtr->markerEventPtr = evPtr;
        if (evPtr->nextPtr == nullptr) {
            tsdPtr->lastEventPtr = evPtr;
        }
        break;
    default:
        break;
    }
}

// Unlinks evPtr, whose predecessor is prevPtr (null when it is first), and
// moves the last and marker pointers back to that predecessor.
void Unlink(ThreadNotifier *tsdPtr, Rux_Event *prevPtr, Rux_Event *evPtr) {
    if (prevPtr == nullptr) {
        tsdPtr->firstEventPtr = evPtr->nextPtr;
    } else {
        prevPtr->nextPtr = evPtr->nextPtr;
    }
    if (tsdPtr->lastEventPtr == evPtr) {
        tsdPtr->lastEventPtr = prevPtr;
    }
    if (tsdPtr->markerEventPtr == evPtr) {
        tsdPtr->markerEventPtr = prevPtr;
    }
}

// Whether evPtr is still on the queue, with its predecessor.
bool FindQueued(ThreadNotifier *tsdPtr, Rux_Event *evPtr, Rux_Event **prevPtrPtr) {
    Rux_Event *prevPtr = nullptr;
    for (Rux_Event *ePtr = tsdPtr->firstEventPtr; ePtr != nullptr; ePtr = ePtr->nextPtr) {
        if (ePtr == evPtr) {
            *prevPtrPtr = prevPtr;
            return true;
        }
        prevPtr = ePtr;
    }
    return false;
}

inline int NormalizeFlags(int flags) {
    if ((flags & RUX_ALL_EVENTS) == 0) {
        flags |= RUX_ALL_EVENTS;
    }
    return flags;
}

void RunSetupProcs(ThreadNotifier *tsdPtr, int flags) {
    for (EventSource *sourcePtr = tsdPtr->firstEventSourcePtr; sourcePtr != nullptr;
         sourcePtr = sourcePtr->nextPtr) {
        if (sourcePtr->setupProc != nullptr) {
            sourcePtr->setupProc(sourcePtr->clientData, flags);
        }
    }
}

void RunCheckProcs(ThreadNotifier *tsdPtr, int flags) {
    for (EventSource *sourcePtr = tsdPtr->firstEventSourcePtr; sourcePtr != nullptr;
         sourcePtr = sourcePtr->nextPtr) {
        if (sourcePtr->checkProc != nullptr) {
            sourcePtr->checkProc(sourcePtr->clientData, flags);
        }
    }
}

// Restores the thread's service mode on every way out of Rux_DoOneEvent.
class ServiceModeSaver {
  public:
    explicit ServiceModeSaver(ThreadNotifier *tsdPtr)
        : tsdPtr_(tsdPtr), saved_(tsdPtr->serviceMode) {
        tsdPtr->serviceMode = RUX_SERVICE_NONE;
    }
    ~ServiceModeSaver() { tsdPtr_->serviceMode = saved_; }
    ServiceModeSaver(const ServiceModeSaver &) = delete;
    ServiceModeSaver &operator=(const ServiceModeSaver &) = delete;

  private:
    ThreadNotifier *tsdPtr_;
    int saved_;
};

} // namespace

// Replaceable platform operations; a null slot leaves the operation to the
// built-in notifier.
Rux_NotifierProcs ruxNotifierHooks;

extern "C" {

void RuxInitNotifier(void) {
    ThreadNotifier *tsdPtr = Tsd();
    Rux_ThreadId threadId = Rux_GetCurrentThread();
    RuxMutexGuard guard(&listLock);
    if (FindNotifier(threadId) == nullptr) {
        tsdPtr->threadId = threadId;
        tsdPtr->clientData = Rux_InitNotifier();
        tsdPtr->initialized = 1;
        tsdPtr->nextPtr = firstNotifierPtr;
        firstNotifierPtr = tsdPtr;
    }
}

void RuxFinalizeNotifier(void) {
    auto *tsdPtr = static_cast<ThreadNotifier *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr == nullptr || !tsdPtr->initialized) {
        return;
    }
    // Off the list first, so that no other thread queues events here any
    // more or alerts this thread.
    {
        RuxMutexGuard guard(&listLock);
        for (ThreadNotifier **linkPtr = &firstNotifierPtr; *linkPtr != nullptr;
             linkPtr = &(*linkPtr)->nextPtr) {
            if (*linkPtr == tsdPtr) {
                *linkPtr = tsdPtr->nextPtr;
                break;
            }
        }
        tsdPtr->initialized = 0;
    }

    Rux_MutexLock(&tsdPtr->queueMutex);
    for (Rux_Event *evPtr = tsdPtr->firstEventPtr; evPtr != nullptr;) {
        Rux_Event *hold = evPtr;
        evPtr = evPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(hold));
    }
    tsdPtr->firstEventPtr = nullptr;
    tsdPtr->lastEventPtr = nullptr;
    tsdPtr->markerEventPtr = nullptr;
    Rux_MutexUnlock(&tsdPtr->queueMutex);

    // Event sources are their owners' to delete; whatever is left goes with
    // the thread.
    while (EventSource *sourcePtr = tsdPtr->firstEventSourcePtr) {
        tsdPtr->firstEventSourcePtr = sourcePtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(sourcePtr));
    }

    // Not under the list lock: stopping the notifier thread waits for it,
    // and that thread may itself be alerting threads under the lock.
    Rux_FinalizeNotifier(tsdPtr->clientData);
    Rux_MutexFinalize(&tsdPtr->queueMutex);
}

// Around a fork the list lock is held, so no other thread is queueing into
// the forking thread's queue; in the child only the forking thread exists,
// and the other threads' records, whose memory belongs to threads that are
// gone there, are forgotten.
void RuxNotifierForkPrepare(void) { Rux_MutexLock(&listLock); }

void RuxNotifierForkParent(void) { Rux_MutexUnlock(&listLock); }

int RuxNotifierForkChild(void) {
    auto *tsdPtr = static_cast<ThreadNotifier *>(RuxThreadDataKeyGet(&dataKey));
    firstNotifierPtr = nullptr;
    int initialized = tsdPtr != nullptr && tsdPtr->initialized;
    if (initialized) {
        tsdPtr->nextPtr = nullptr;
        firstNotifierPtr = tsdPtr;
    }
    Rux_MutexUnlock(&listLock);
    return initialized;
}

void Rux_SetNotifier(Rux_NotifierProcs *notifierProcPtr) {
    ruxNotifierHooks = *notifierProcPtr;
}

void Rux_CreateEventSource(Rux_EventSetupProc *setupProc, Rux_EventCheckProc *checkProc,
                           Rux_ClientData clientData) {
    ThreadNotifier *tsdPtr = Tsd();
    auto *sourcePtr = reinterpret_cast<EventSource *>(Rux_Alloc(sizeof(EventSource)));
    *sourcePtr = EventSource{setupProc, checkProc, clientData, tsdPtr->firstEventSourcePtr};
    tsdPtr->firstEventSourcePtr = sourcePtr;
}

void Rux_DeleteEventSource(Rux_EventSetupProc *setupProc, Rux_EventCheckProc *checkProc,
                           Rux_ClientData clientData) {
    ThreadNotifier *tsdPtr = Tsd();
    for (EventSource **linkPtr = &tsdPtr->firstEventSourcePtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        EventSource *sourcePtr = *linkPtr;
        if (sourcePtr->setupProc == setupProc && sourcePtr->checkProc == checkProc &&
            sourcePtr->clientData == clientData) {
            *linkPtr = sourcePtr->nextPtr;
            Rux_Free(reinterpret_cast<char *>(sourcePtr));
            return;
        }
    }
}

void Rux_QueueEvent(Rux_Event *evPtr, Rux_QueuePosition position) {
    QueueEvent(Tsd(), evPtr, position);
}

void Rux_ThreadQueueEvent(Rux_ThreadId threadId, Rux_Event *evPtr, Rux_QueuePosition position) {
    RuxMutexGuard guard(&listLock);
    ThreadNotifier *tsdPtr = FindNotifier(threadId);
    if (tsdPtr != nullptr) {
        QueueEvent(tsdPtr, evPtr, position);
    } else {
        Rux_Free(reinterpret_cast<char *>(evPtr));
    }
}

void Rux_ThreadAlert(Rux_ThreadId threadId) {
    RuxMutexGuard guard(&listLock);
    ThreadNotifier *tsdPtr = FindNotifier(threadId);
    if (tsdPtr != nullptr) {
        Rux_AlertNotifier(tsdPtr->clientData);
    }
}

void Rux_DeleteEvents(Rux_EventDeleteProc *proc, Rux_ClientData clientData) {
    ThreadNotifier *tsdPtr = Tsd();
    // A thread that never queued an event has nothing to delete; no other
    // thread reaches its record before it is initialised, and taking the
    // lock would make a mutex that nothing ever frees.
    if (!tsdPtr->initialized && tsdPtr->queueMutex == nullptr) {
        return;
    }
    RuxMutexGuard guard(&tsdPtr->queueMutex);
    Rux_Event *prevPtr = nullptr;
    for (Rux_Event *evPtr = tsdPtr->firstEventPtr; evPtr != nullptr;) {
        Rux_Event *nextPtr = evPtr->nextPtr;
        if (proc(evPtr, clientData) == 1) {
            Unlink(tsdPtr, prevPtr, evPtr);
            Rux_Free(reinterpret_cast<char *>(evPtr));
        } else {
            prevPtr = evPtr;
        }
        evPtr = nextPtr;
    }
}

int Rux_ServiceEvent(int flags) {
    if (Rux_AsyncReady()) {
        Rux_AsyncInvoke(nullptr, 0);
        return 1;
    }
    flags = NormalizeFlags(flags);
    ThreadNotifier *tsdPtr = Tsd();

    Rux_MutexLock(&tsdPtr->queueMutex);
    for (Rux_Event *evPtr = tsdPtr->firstEventPtr; evPtr != nullptr;) {
        Rux_EventProc *proc = evPtr->proc;
        if (proc == nullptr) {
            evPtr = evPtr->nextPtr;
            continue;
        }
        evPtr->proc = nullptr;
        Rux_MutexUnlock(&tsdPtr->queueMutex);
        int result = proc(evPtr, flags);
        Rux_MutexLock(&tsdPtr->queueMutex);

        // The procedure may have deleted its own event; only an event still
        // on the queue is touched again.
        Rux_Event *prevPtr;
        bool queued = FindQueued(tsdPtr, evPtr, &prevPtr);
        if (result == 0) {
            if (!queued) {
                // Its successor is unknown now; start again from the front,
                // where events being run are skipped.
                evPtr = tsdPtr->firstEventPtr;
                continue;
            }
            evPtr->proc = proc;
            evPtr = evPtr->nextPtr;
            continue;
        }
        if (queued) {
            Unlink(tsdPtr, prevPtr, evPtr);
            Rux_Free(reinterpret_cast<char *>(evPtr));
        }
        Rux_MutexUnlock(&tsdPtr->queueMutex);
        return 1;
    }
    Rux_MutexUnlock(&tsdPtr->queueMutex);
    return 0;
}

int Rux_GetServiceMode(void) { return Tsd()->serviceMode; }

int Rux_SetServiceMode(int mode) {
    ThreadNotifier *tsdPtr = Tsd();
    int oldMode = tsdPtr->serviceMode;
    tsdPtr->serviceMode = mode;
    Rux_ServiceModeHook(mode);
    return oldMode;
}

void Rux_SetMaxBlockTime(const Rux_Time *timePtr) {
    ThreadNotifier *tsdPtr = Tsd();
    if (!tsdPtr->blockTimeSet || timePtr->sec < tsdPtr->blockTime.sec ||
        (timePtr->sec == tsdPtr->blockTime.sec && timePtr->usec < tsdPtr->blockTime.usec)) {
        tsdPtr->blockTime = *timePtr;
        tsdPtr->blockTimeSet = 1;
    }
    if (!tsdPtr->inTraversal) {
        Rux_SetTimer(tsdPtr->blockTimeSet ? &tsdPtr->blockTime : nullptr);
    }
}

int Rux_DoOneEvent(int flags) {
    if (Rux_AsyncReady()) {
        Rux_AsyncInvoke(nullptr, 0);
        return 1;
    }
    flags = NormalizeFlags(flags);
    ThreadNotifier *tsdPtr = Tsd();
    ServiceModeSaver saver(tsdPtr);

    while (true) {
        int result = 0;
        if ((flags & RUX_ALL_EVENTS) == RUX_IDLE_EVENTS) {
            flags = RUX_IDLE_EVENTS | RUX_DONT_WAIT;
        } else {
            if (Rux_ServiceEvent(flags)) {
                return 1;
            }
            if (flags & RUX_DONT_WAIT) {
                tsdPtr->blockTime = Rux_Time{0, 0};
                tsdPtr->blockTimeSet = 1;
            } else {
                tsdPtr->blockTimeSet = 0;
            }
            tsdPtr->inTraversal = 1;
            RunSetupProcs(tsdPtr, flags);
            tsdPtr->inTraversal = 0;
            if ((flags & RUX_DONT_WAIT) || tsdPtr->blockTimeSet) {
                result = Rux_WaitForEvent(&tsdPtr->blockTime);
            } else {
                result = Rux_WaitForEvent(nullptr);
            }
            if (result < 0) {
                return 0;
            }
            RunCheckProcs(tsdPtr, flags);
            if (Rux_ServiceEvent(flags)) {
                return 1;
            }
        }
        if ((flags & RUX_IDLE_EVENTS) && RuxServiceIdle()) {
            return 1;
        }
        if (flags & RUX_DONT_WAIT) {
            return result;
        }
        if (result != 0) {
            return result;
        }
    }
}

int Rux_ServiceAll(void) {
    ThreadNotifier *tsdPtr = Tsd();
    if (tsdPtr->serviceMode == RUX_SERVICE_NONE) {
        return 0;
    }
    tsdPtr->serviceMode = RUX_SERVICE_NONE;
    if (Rux_AsyncReady()) {
        Rux_AsyncInvoke(nullptr, 0);
    }

    tsdPtr->blockTimeSet = 0;
    tsdPtr->inTraversal = 1;
    RunSetupProcs(tsdPtr, RUX_ALL_EVENTS);
    RunCheckProcs(tsdPtr, RUX_ALL_EVENTS);

    int result = 0;
    while (Rux_ServiceEvent(0)) {
        result = 1;
    }
    if (RuxServiceIdle()) {
        result = 1;
    }
    Rux_SetTimer(tsdPtr->blockTimeSet ? &tsdPtr->blockTime : nullptr);
    tsdPtr->inTraversal = 0;
    tsdPtr->serviceMode = RUX_SERVICE_ALL;
    return result;
}

} // extern "C"
