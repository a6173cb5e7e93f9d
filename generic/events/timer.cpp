// timer.cpp - one-shot timers, idle calls, and the after command.
//
// Timers are an event source: before a wait it lowers the block time to the
// first deadline, after the wait it queues one timer event once that
// deadline has passed, and that event runs every due timer that already
// existed when it started.  Idle calls carry the generation they were made
// in, so a call registered by an idle procedure waits for the next round.
#include "events/eventsInt.h"

#include <string_view>

// Keeps per-thread lists of pending timers and idle calls and builds the script-level after
// command on top of them. InitTimer yields the shared state and registers the event source on
// first use, so the functions that need that state go through it first. TimerSetupProc shortens
// the wait, TimerCheckProc queues an event, and TimerHandlerEventProc runs the due handlers; idle
// calls are run by RuxServiceIdle instead. A scheduled script is an AfterInfo that serves as
// client data of one timer or idle call, with AfterProc as the callback. Handlers are unlinked
// before their callback runs, so a callback may add or delete entries freely.
struct Rux_TimerToken_;

namespace {

// A pending timer, owned by the list in TimerData from its creation until it fires, is deleted, or
// the thread exits.
struct TimerHandler {
    Rux_Time time;
    Rux_TimerProc *proc;
    Rux_ClientData clientData;
    Rux_TimerToken token;
    TimerHandler *nextPtr;
};

struct IdleHandler {
    Rux_IdleProc *proc;
    Rux_ClientData clientData;
    // Value of idleGeneration when the call was registered; RuxServiceIdle stops at the first
    // entry newer than the round it is running.
    int generation;
    IdleHandler *nextPtr;
};

// State of one thread. InitTimer relies on the block starting out zeroed, which makes both lists
// empty and the counters zero.
struct TimerData {
    // Sorted by deadline, earliest first, so looking at the head is enough to know how long to
    // wait.
    TimerHandler *firstTimerHandlerPtr;
    int lastTimerId;
    // Set while a timer event is queued but not yet handled, so at most one is queued at a time.
    int timerPending;
    IdleHandler *idleList;
    // Tail of idleList, for appending in constant time. It must be null exactly when the list is
    // empty, because Rux_DoWhenIdle chooses between the two cases by it.
    IdleHandler *lastIdlePtr;
    int idleGeneration;
    // Next number for "after#N". It is counted per thread, so interpreters sharing a thread do not
    // get the same number, although each can look up only its own scripts.
    int afterId;
    int initialized;
};

struct AfterAssocData;

// One script waiting under the after command. It holds a reference to commandPtr and sits on its
// interpreter's list until it runs or is cancelled.
struct AfterInfo {
    AfterAssocData *assocPtr;
    Rux_Obj *commandPtr;
    int id;
    // Null for an idle script. Cancelling and "after info" rely on this to tell the two kinds
    // apart.
    Rux_TimerToken token;
    AfterInfo *nextPtr;
};

// The pending scripts of one interpreter, newest first, kept as interpreter association data and
// freed by AfterCleanupProc.
struct AfterAssocData {
    Rux_Interp *interp;
    AfterInfo *firstAfterPtr;
};

Rux_ThreadDataKey dataKey;

void TimerSetupProc(Rux_ClientData clientData, int flags);
void TimerCheckProc(Rux_ClientData clientData, int flags);
void TimerExitProc(Rux_ClientData clientData);

TimerData *InitTimer() {
    auto *tsdPtr = static_cast<TimerData *>(Rux_GetThreadData(&dataKey, sizeof(TimerData)));
    if (!tsdPtr->initialized) {
        // Set before the registrations, so a nested call made while they run would not register a
        // second time.
        tsdPtr->initialized = 1;
        Rux_CreateEventSource(TimerSetupProc, TimerCheckProc, nullptr);
        Rux_CreateThreadExitHandler(TimerExitProc, nullptr);
    }
    return tsdPtr;
}

// A token is the integer id dressed as a pointer and must not be dereferenced; IdOf turns it back.
inline Rux_TimerToken TokenOf(int id) {
    return reinterpret_cast<Rux_TimerToken>(static_cast<intptr_t>(id));
}

inline int IdOf(Rux_TimerToken token) {
    return static_cast<int>(reinterpret_cast<intptr_t>(token));
}

// later - earlier, with a negative result clamped to zero.
Rux_Time Remaining(const Rux_Time &deadline, const Rux_Time &now) {
    Rux_Time diff = {deadline.sec - now.sec, deadline.usec - now.usec};
    // Borrows a second when the microseconds go negative: deadline 5.200000 minus now 3.900000
    // gives {2, -700000}, which becomes {1, 300000}. For a deadline already past, the borrow
    // leaves sec negative, and the next test turns that into zero.
    if (diff.usec < 0) {
        diff.usec += 1000000;
        diff.sec--;
    }
    if (diff.sec < 0) {
        diff = {0, 0};
    }
    return diff;
}

// Turns a delay into an absolute time, carrying surplus microseconds: 1500 ms from 10.700000 gives
// 11 s and 1200000 us, normalised to 12.200000.
Rux_Time DeadlineIn(Rux_WideInt ms) {
    Rux_Time time;
    Rux_GetTime(&time);
    time.sec += static_cast<long>(ms / 1000);
    time.usec += static_cast<long>(ms % 1000) * 1000;
    if (time.usec >= 1000000) {
        time.usec -= 1000000;
        time.sec++;
    }
    return time;
}

// Besides being the setup half of the event source, this is called directly after timers are added
// or run, to make the block time fit the new list head.
void TimerSetupProc(Rux_ClientData, int flags) {
    TimerData *tsdPtr = InitTimer();
    Rux_Time blockTime;
    // Work that is ready now, either idle calls or an already queued timer event, asks for a wait
    // of zero. With neither work nor timers the block time is left alone, so other sources decide
    // it.
    if (((flags & RUX_IDLE_EVENTS) && tsdPtr->idleList != nullptr) ||
        ((flags & RUX_TIMER_EVENTS) && tsdPtr->timerPending)) {
        blockTime = {0, 0};
    } else if ((flags & RUX_TIMER_EVENTS) && tsdPtr->firstTimerHandlerPtr != nullptr) {
        Rux_Time now;
        Rux_GetTime(&now);
        blockTime = Remaining(tsdPtr->firstTimerHandlerPtr->time, now);
    } else {
        return;
    }
    Rux_SetMaxBlockTime(&blockTime);
}

// Runs the due timers in deadline order. If timer events are not wanted it returns 0 with
// timerPending still set, so TimerCheckProc does not queue a duplicate.
int TimerHandlerEventProc(Rux_Event *, int flags) {
    if (!(flags & RUX_TIMER_EVENTS)) {
        return 0;
    }
    TimerData *tsdPtr = InitTimer();
    // Highest id handed out so far. Timers created by the procs below get larger ids and are left
    // for a later event, so a proc that keeps rescheduling itself with no delay cannot hold this
    // loop forever.
    const int currentTimerId = tsdPtr->lastTimerId;
    // Cleared before any proc runs, so that an event loop entered from a proc can queue a timer
    // event of its own.
    tsdPtr->timerPending = 0;
    Rux_Time now;
    Rux_GetTime(&now);
    while (TimerHandler *timerPtr = tsdPtr->firstTimerHandlerPtr) {
        // Ids are compared by the sign of their difference: with currentTimerId 7, a timer with id
        // 8 gives -1 and ends the loop. Older due timers behind such a new one wait for the next
        // event as well.
        if (RuxTimeBefore(now, timerPtr->time) ||
            static_cast<int>(static_cast<unsigned>(currentTimerId) -
                             static_cast<unsigned>(IdOf(timerPtr->token))) < 0) {
            break;
        }
        // Unlinked before the call, so a proc that deletes its own token finds nothing and the
        // node is freed just once, below.
        tsdPtr->firstTimerHandlerPtr = timerPtr->nextPtr;
        timerPtr->proc(timerPtr->clientData);
        Rux_Free(reinterpret_cast<char *>(timerPtr));
    }
    // The head may have changed, or may be a due timer skipped above, so the block time is worked
    // out again for what remains.
    TimerSetupProc(nullptr, RUX_TIMER_EVENTS);
    return 1;
}

// Checks only the head after a wait, since no other timer can be due earlier. The event itself
// carries no data; its proc rereads the list when it is served.
void TimerCheckProc(Rux_ClientData, int flags) {
    TimerData *tsdPtr = InitTimer();
    if (!(flags & RUX_TIMER_EVENTS) || tsdPtr->firstTimerHandlerPtr == nullptr) {
        return;
    }
    Rux_Time now;
    Rux_GetTime(&now);
    Rux_Time blockTime = Remaining(tsdPtr->firstTimerHandlerPtr->time, now);
    if (blockTime.sec == 0 && blockTime.usec == 0 && !tsdPtr->timerPending) {
        tsdPtr->timerPending = 1;
        auto *evPtr = reinterpret_cast<Rux_Event *>(Rux_Alloc(sizeof(Rux_Event)));
        evPtr->proc = TimerHandlerEventProc;
        Rux_QueueEvent(evPtr, RUX_QUEUE_TAIL);
    }
}

void TimerExitProc(Rux_ClientData) {
    // Reads the thread data directly, because InitTimer could register the event source again
    // during exit.
    auto *tsdPtr = static_cast<TimerData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr == nullptr) {
        return;
    }
    Rux_DeleteEventSource(TimerSetupProc, TimerCheckProc, nullptr);
    // Timers and idle calls still waiting are dropped without running their procs.
    while (TimerHandler *timerPtr = tsdPtr->firstTimerHandlerPtr) {
        tsdPtr->firstTimerHandlerPtr = timerPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(timerPtr));
    }
    while (IdleHandler *idlePtr = tsdPtr->idleList) {
        tsdPtr->idleList = idlePtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(idlePtr));
    }
    tsdPtr->lastIdlePtr = nullptr;
    // Lets a later InitTimer in this thread register the source and the exit handler afresh.
    tsdPtr->initialized = 0;
}

// ------------------------------------------------------------------ after

void FreeAfterPtr(AfterInfo *afterPtr) {
    AfterAssocData *assocPtr = afterPtr->assocPtr;
    for (AfterInfo **linkPtr = &assocPtr->firstAfterPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        if (*linkPtr == afterPtr) {
            *linkPtr = afterPtr->nextPtr;
            break;
        }
    }
    Rux_DecrRefCount(afterPtr->commandPtr);
    Rux_Free(reinterpret_cast<char *>(afterPtr));
}

// Runs one script when its timer or idle call fires.
void AfterProc(Rux_ClientData clientData) {
    auto *afterPtr = static_cast<AfterInfo *>(clientData);
    AfterAssocData *assocPtr = afterPtr->assocPtr;
    // Leaves the list before the evaluation, so the script cannot cancel itself, and deleting the
    // interpreter from within it does not make AfterCleanupProc free this entry too.
    for (AfterInfo **linkPtr = &assocPtr->firstAfterPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        if (*linkPtr == afterPtr) {
            *linkPtr = afterPtr->nextPtr;
            break;
        }
    }
    Rux_Interp *interp = assocPtr->interp;
    // The script may delete its interpreter; preserving it keeps interp usable for the error
    // report. assocPtr is not touched after the evaluation because AfterCleanupProc may have freed
    // it by then.
    Rux_Preserve(interp);
    int result = Rux_EvalObjEx(interp, afterPtr->commandPtr, RUX_EVAL_GLOBAL);
    // No caller is waiting for the result, so anything but RUX_OK, including break or return
    // codes, is reported as a background exception.
    if (result != RUX_OK) {
        Rux_AddErrorInfo(interp, "\n    (\"after\" script)");
        Rux_BackgroundException(interp, result);
    }
    Rux_Release(interp);
    Rux_DecrRefCount(afterPtr->commandPtr);
    Rux_Free(reinterpret_cast<char *>(afterPtr));
}

// Called when the association data is dropped. Each timer or idle call is withdrawn before its
// AfterInfo is freed, or it would fire later with a dangling pointer.
void AfterCleanupProc(Rux_ClientData clientData, Rux_Interp *) {
    auto *assocPtr = static_cast<AfterAssocData *>(clientData);
    while (AfterInfo *afterPtr = assocPtr->firstAfterPtr) {
        assocPtr->firstAfterPtr = afterPtr->nextPtr;
        if (afterPtr->token != nullptr) {
            Rux_DeleteTimerHandler(afterPtr->token);
        } else {
            Rux_CancelIdleCall(AfterProc, afterPtr);
        }
        Rux_DecrRefCount(afterPtr->commandPtr);
        Rux_Free(reinterpret_cast<char *>(afterPtr));
    }
    Rux_Free(reinterpret_cast<char *>(assocPtr));
}

// The id of "after#N" among this interpreter's pending scripts.
AfterInfo *GetAfterEvent(AfterAssocData *assocPtr, Rux_Obj *commandPtr) {
    std::string_view text = Rux_GetString(commandPtr);
    constexpr std::string_view prefix = "after#";
    // Needs at least one character after the prefix, so a bare "after#" is no id.
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) {
        return nullptr;
    }
    long id = 0;
    for (char c : text.substr(prefix.size())) {
        // Only digits are accepted, so a sign or space yields null. "after#12" builds 1, then 12;
        // leading zeros do no harm, and "after#012" finds the same script.
        if (c < '0' || c > '9' || id > 0x7fffffffL) {
            return nullptr;
        }
        id = id * 10 + (c - '0');
    }
    for (AfterInfo *afterPtr = assocPtr->firstAfterPtr; afterPtr != nullptr;
         afterPtr = afterPtr->nextPtr) {
        if (afterPtr->id == id) {
            return afterPtr;
        }
    }
    return nullptr;
}

// Makes the text that GetAfterEvent parses; the two formats must stay in step.
Rux_Obj *AfterIdText(int id) {
    char buf[32];
    snprintf(buf, sizeof buf, "after#%d", id);
    return Rux_NewStringObj(buf, -1);
}

// The blocking form: sleeps in slices, so that asynchronous handlers,
// cancellation and the time limit are looked at on the way.
int AfterDelay(Rux_Interp *interp, Rux_WideInt ms) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_Time endTime = DeadlineIn(ms);
    Rux_Time now;
    Rux_GetTime(&now);

    // False when an asynchronous handler fails or the evaluation was cancelled; the delay then
    // ends with RUX_ERROR.
    auto checks = [&]() -> bool {
        if (Rux_AsyncReady() && Rux_AsyncInvoke(interp, RUX_OK) != RUX_OK) {
            return false;
        }
        if (Rux_Canceled(interp, RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
            return false;
        }
        return true;
    };
    // Compares against the captured now, so now must be refreshed after each sleep for this test
    // to mean anything. A null timeEvent means no time limit applies. A limit that has passed ends
    // the delay only if Rux_LimitCheck then reports a failure.
    auto limitExpired = [&]() -> bool {
        if (iPtr->limits.timeEvent == nullptr || !RuxTimeBefore(iPtr->limits.timeLimit, now)) {
            return false;
        }
        iPtr->limits.tickCounter = 0;
        return Rux_LimitCheck(interp) != RUX_OK;
    };

    // The body runs at least once, so even a delay of zero performs the checks before returning
    // without a sleep.
    do {
        if (!checks() || limitExpired()) {
            return RUX_ERROR;
        }
        // With no limit, or one later than the end, the sleep aims at endTime; otherwise it aims
        // at the limit.
        if (iPtr->limits.timeEvent == nullptr || RuxTimeBefore(endTime, iPtr->limits.timeLimit)) {
            // Rounds up to whole milliseconds so as not to wake early: 1200 us left gives (1200 +
            // 999) / 1000 = 2.
            long long diff = static_cast<long long>(endTime.sec - now.sec) * 1000 +
                             (endTime.usec - now.usec + 999) / 1000;
            // Caps a slice at half a second, which bounds how long a cancellation goes unnoticed;
            // a 1200 ms delay sleeps about 500, 500 and 200.
            if (diff > 500) {
                diff = 500;
            }
            if (diff == 0 && RuxTimeBefore(now, endTime)) {
                diff = 1;
            }
            if (diff <= 0) {
                return RUX_OK;
            }
            Rux_Sleep(static_cast<int>(diff));
            // Such a short slice was the last one, so it returns without reading the clock again.
            if (diff < 20) {
                return RUX_OK;
            }
        } else {
            const Rux_Time &limit = iPtr->limits.timeLimit;
            long long diff = static_cast<long long>(limit.sec - now.sec) * 1000 +
                             (limit.usec - now.usec) / 1000;
            if (diff > 500) {
                diff = 500;
            }
            if (diff > 0) {
                Rux_Sleep(static_cast<int>(diff));
            }
            // The clock is read again before the checks, since limitExpired must see the time
            // after the sleep. If the limit still lets the evaluation go on, the loop continues
            // towards endTime.
            Rux_GetTime(&now);
            if (!checks() || limitExpired()) {
                return RUX_ERROR;
            }
        }
        Rux_GetTime(&now);
    } while (RuxTimeBefore(now, endTime));
    return RUX_OK;
}

// Finds the interpreter's list, creating it on the first use of after and tying its lifetime to
// the interpreter through AfterCleanupProc.
AfterAssocData *AfterAssoc(Rux_Interp *interp) {
    auto *assocPtr = static_cast<AfterAssocData *>(Rux_GetAssocData(interp, "ruxAfter", nullptr));
    if (assocPtr == nullptr) {
        assocPtr = reinterpret_cast<AfterAssocData *>(Rux_Alloc(sizeof(AfterAssocData)));
        assocPtr->interp = interp;
        assocPtr->firstAfterPtr = nullptr;
        Rux_SetAssocData(interp, "ruxAfter", AfterCleanupProc, assocPtr);
    }
    return assocPtr;
}

// The script of the remaining words: the one word, or their concatenation;
// null, with the error in interp, when their joined text would not fit.
Rux_Obj *ScriptOf(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // A single word is returned as it is, not copied, so the caller must take its own reference
    // before keeping it.
    if (objc == 1) {
        return objv[0];
    }
    if (RuxCheckConcatSize(interp, objc, objv) != RUX_OK) {
        return nullptr;
    }
    return Rux_ConcatObj(objc, objv);
}

// Takes a reference to the script and links the entry at the front. The token stays null, which
// means idle, until the caller stores a timer token.
AfterInfo *NewAfterInfo(AfterAssocData *assocPtr, Rux_Obj *commandPtr) {
    auto *afterPtr = reinterpret_cast<AfterInfo *>(Rux_Alloc(sizeof(AfterInfo)));
    afterPtr->assocPtr = assocPtr;
    afterPtr->commandPtr = commandPtr;
    Rux_IncrRefCount(commandPtr);
    afterPtr->id = InitTimer()->afterId++;
    afterPtr->token = nullptr;
    afterPtr->nextPtr = assocPtr->firstAfterPtr;
    assocPtr->firstAfterPtr = afterPtr;
    return afterPtr;
}

} // namespace

extern "C" {

Rux_TimerToken Rux_CreateTimerHandler(int milliseconds, Rux_TimerProc *proc,
                                      Rux_ClientData clientData) {
    Rux_Time time = DeadlineIn(milliseconds);
    return RuxCreateAbsoluteTimerHandler(&time, proc, clientData);
}

// Inserts the timer in deadline order and returns its token; the time is copied, so timePtr may
// point to a local variable.
Rux_TimerToken RuxCreateAbsoluteTimerHandler(Rux_Time *timePtr, Rux_TimerProc *proc,
                                             Rux_ClientData clientData) {
    TimerData *tsdPtr = InitTimer();
    auto *timerPtr = reinterpret_cast<TimerHandler *>(Rux_Alloc(sizeof(TimerHandler)));
    timerPtr->time = *timePtr;
    timerPtr->proc = proc;
    timerPtr->clientData = clientData;
    // Incremented before use, so the first id is 1 and its token differs from the null that stands
    // for no timer.
    tsdPtr->lastTimerId++;
    timerPtr->token = TokenOf(tsdPtr->lastTimerId);

    TimerHandler **linkPtr = &tsdPtr->firstTimerHandlerPtr;
    // Walks past equal deadlines too, so timers due at the same moment fire in the order they were
    // created.
    while (*linkPtr != nullptr && !RuxTimeBefore(timerPtr->time, (*linkPtr)->time)) {
        linkPtr = &(*linkPtr)->nextPtr;
    }
    timerPtr->nextPtr = *linkPtr;
    *linkPtr = timerPtr;

    // The new timer may be the earliest, so a wait that is being prepared must be shortened to
    // match.
    TimerSetupProc(nullptr, RUX_ALL_EVENTS);
    return timerPtr->token;
}

// A null token, or one whose timer has already fired or been deleted, is quietly ignored. The proc
// is not called.
void Rux_DeleteTimerHandler(Rux_TimerToken token) {
    if (token == nullptr) {
        return;
    }
    TimerData *tsdPtr = InitTimer();
    for (TimerHandler **linkPtr = &tsdPtr->firstTimerHandlerPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        TimerHandler *timerPtr = *linkPtr;
        if (timerPtr->token == token) {
            *linkPtr = timerPtr->nextPtr;
            Rux_Free(reinterpret_cast<char *>(timerPtr));
            return;
        }
    }
}

// Appends to the tail, which keeps idle calls in order of registration and their generations in
// ascending order.
void Rux_DoWhenIdle(Rux_IdleProc *proc, Rux_ClientData clientData) {
    TimerData *tsdPtr = InitTimer();
    auto *idlePtr = reinterpret_cast<IdleHandler *>(Rux_Alloc(sizeof(IdleHandler)));
    *idlePtr = IdleHandler{proc, clientData, tsdPtr->idleGeneration, nullptr};
    if (tsdPtr->lastIdlePtr == nullptr) {
        tsdPtr->idleList = idlePtr;
    } else {
        tsdPtr->lastIdlePtr->nextPtr = idlePtr;
    }
    tsdPtr->lastIdlePtr = idlePtr;
    // Keeps the next wait from blocking, since idle work is now ready.
    const Rux_Time blockTime = {0, 0};
    Rux_SetMaxBlockTime(&blockTime);
}

// Removes every entry matching both proc and clientData, not just the first, as the same pair may
// be registered repeatedly.
void Rux_CancelIdleCall(Rux_IdleProc *idleProc, Rux_ClientData clientData) {
    TimerData *tsdPtr = InitTimer();
    IdleHandler *prevPtr = nullptr;
    for (IdleHandler *idlePtr = tsdPtr->idleList; idlePtr != nullptr;) {
        IdleHandler *nextPtr = idlePtr->nextPtr;
        if (idlePtr->proc == idleProc && idlePtr->clientData == clientData) {
            if (prevPtr == nullptr) {
                tsdPtr->idleList = nextPtr;
            } else {
                prevPtr->nextPtr = nextPtr;
            }
            // If the tail goes, its predecessor takes over, or null when the list is left empty.
            if (tsdPtr->lastIdlePtr == idlePtr) {
                tsdPtr->lastIdlePtr = prevPtr;
            }
            Rux_Free(reinterpret_cast<char *>(idlePtr));
        } else {
            prevPtr = idlePtr;
        }
        idlePtr = nextPtr;
    }
}

// Runs one round of idle calls and returns 1, or returns 0 when there were none.
int RuxServiceIdle(void) {
    TimerData *tsdPtr = InitTimer();
    if (tsdPtr->idleList == nullptr) {
        return 0;
    }
    const int oldGeneration = tsdPtr->idleGeneration;
    // Calls registered from here on carry the new generation: with oldGeneration 4, one added by
    // an idle proc gets 5, and 4 - 5 < 0 ends the loop. As the list is in generation order,
    // nothing older can lie behind it.
    tsdPtr->idleGeneration++;
    while (IdleHandler *idlePtr = tsdPtr->idleList) {
        if (static_cast<int>(static_cast<unsigned>(oldGeneration) -
                             static_cast<unsigned>(idlePtr->generation)) < 0) {
            break;
        }
        tsdPtr->idleList = idlePtr->nextPtr;
        // The tail must be reset before the proc runs, or a Rux_DoWhenIdle inside it would append
        // to a node about to be freed.
        if (tsdPtr->idleList == nullptr) {
            tsdPtr->lastIdlePtr = nullptr;
        }
        idlePtr->proc(idlePtr->clientData);
        Rux_Free(reinterpret_cast<char *>(idlePtr));
    }
    // Calls left for the next round must not wait for some other event to wake the loop.
    if (tsdPtr->idleList != nullptr) {
        const Rux_Time blockTime = {0, 0};
        Rux_SetMaxBlockTime(&blockTime);
    }
    return 1;
}

int Rux_AfterObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return RUX_ERROR;
    }
    AfterAssocData *assocPtr = AfterAssoc(interp);

    static const char *const afterSubCmds[] = {"cancel", "idle", "info", nullptr};
    enum AfterSubCmds { AFTER_CANCEL, AFTER_IDLE, AFTER_INFO };
    int index = -1;
    Rux_WideInt ms = 0;
    // A value already held as an integer skips the subcommand lookup. Both conversions are given
    // no interpreter, so that one message covering both readings can be raised here.
    if (objv[1]->typePtr == &ruxIntType || objv[1]->typePtr == &ruxBignumType ||
        Rux_GetIndexFromObj(nullptr, objv[1], afterSubCmds, "", 0, &index) != RUX_OK) {
        index = -1;
        if (Rux_GetWideIntFromObj(nullptr, objv[1], &ms) != RUX_OK) {
            const char *arg = Rux_GetString(objv[1]);
            return RuxRaise(interp,
                            {"bad argument \"", arg,
                             "\": must be cancel, idle, info, or an integer"},
                            {"RUX", "LOOKUP", "INDEX", "argument", arg});
        }
    }

    if (index < 0) {
        // A negative delay counts as zero, so "after -5 script" is due at once.
        if (ms < 0) {
            ms = 0;
        }
        if (objc == 2) {
            return AfterDelay(interp, ms);
        }
        Rux_Obj *scriptPtr = ScriptOf(interp, objc - 2, objv + 2);
        if (scriptPtr == nullptr) {
            return RUX_ERROR;
        }
        // The AfterInfo must exist first because it is the timer's client data; its token can be
        // filled in only afterwards.
        AfterInfo *afterPtr = NewAfterInfo(assocPtr, scriptPtr);
        Rux_Time deadline = DeadlineIn(ms);
        afterPtr->token = RuxCreateAbsoluteTimerHandler(&deadline, AfterProc, afterPtr);
        Rux_SetObjResult(interp, AfterIdText(afterPtr->id));
        return RUX_OK;
    }

    switch (static_cast<AfterSubCmds>(index)) {
    case AFTER_CANCEL: {
        if (objc < 3) {
            Rux_WrongNumArgs(interp, 2, objv, "id|command");
            return RUX_ERROR;
        }
        Rux_Obj *commandPtr = ScriptOf(interp, objc - 2, objv + 2);
        if (commandPtr == nullptr || RuxCheckRead(interp, commandPtr, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        // Holds the text during the search; for a concatenated script, the matching release below
        // also frees the value.
        Rux_IncrRefCount(commandPtr);
        int length;
        const char *command = Rux_GetStringFromObj(commandPtr, &length);
        AfterInfo *afterPtr = assocPtr->firstAfterPtr;
        // Script text is tried before the id form. The list is newest first, so of two identical
        // scripts the later one is cancelled.
        for (; afterPtr != nullptr; afterPtr = afterPtr->nextPtr) {
            // A script with no possible text equals no text the command was given.
            if (RuxCheckText(nullptr, afterPtr->commandPtr) != RUX_OK) {
                continue;
            }
            int tempLength;
            const char *tempCommand = Rux_GetStringFromObj(afterPtr->commandPtr, &tempLength);
            if (length == tempLength && memcmp(command, tempCommand, static_cast<size_t>(length)) == 0) {
                break;
            }
        }
        if (afterPtr == nullptr) {
            afterPtr = GetAfterEvent(assocPtr, commandPtr);
        }
        Rux_DecrRefCount(commandPtr);
        // Finding no match is no error; the command succeeds and changes nothing.
        if (afterPtr != nullptr) {
            if (afterPtr->token != nullptr) {
                Rux_DeleteTimerHandler(afterPtr->token);
            } else {
                Rux_CancelIdleCall(AfterProc, afterPtr);
            }
            FreeAfterPtr(afterPtr);
        }
        return RUX_OK;
    }
    case AFTER_IDLE: {
        if (objc < 3) {
            Rux_WrongNumArgs(interp, 2, objv, "script ?script ...?");
            return RUX_ERROR;
        }
        Rux_Obj *scriptPtr = ScriptOf(interp, objc - 2, objv + 2);
        if (scriptPtr == nullptr) {
            return RUX_ERROR;
        }
        AfterInfo *afterPtr = NewAfterInfo(assocPtr, scriptPtr);
        Rux_DoWhenIdle(AfterProc, afterPtr);
        Rux_SetObjResult(interp, AfterIdText(afterPtr->id));
        return RUX_OK;
    }
    case AFTER_INFO: {
        if (objc == 2) {
            Rux_Obj *resultObj = Rux_NewObj();
            for (AfterInfo *afterPtr = assocPtr->firstAfterPtr; afterPtr != nullptr;
                 afterPtr = afterPtr->nextPtr) {
                Rux_ListObjAppendElement(interp, resultObj, AfterIdText(afterPtr->id));
            }
            Rux_SetObjResult(interp, resultObj);
            return RUX_OK;
        }
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "?id?");
            return RUX_ERROR;
        }
        // Looks only by id, and only in this interpreter, so another interpreter's script in the
        // same thread does not exist here.
        AfterInfo *afterPtr = GetAfterEvent(assocPtr, objv[2]);
        if (afterPtr == nullptr) {
            const char *eventStr = Rux_GetString(objv[2]);
            return RuxRaise(interp, {"event \"", eventStr, "\" doesn't exist"},
                            {"RUX", "LOOKUP", "EVENT", eventStr});
        }
        Rux_Obj *words[2] = {afterPtr->commandPtr,
                             Rux_NewStringObj(afterPtr->token != nullptr ? "timer" : "idle", -1)};
        Rux_SetObjResult(interp, Rux_NewListObj(2, words));
        return RUX_OK;
    }
    }
    Rux_Panic("Rux_AfterObjCmd: bad subcommand index to afterSubCmds");
}

} // extern "C"
