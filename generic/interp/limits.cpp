// limits.cpp - command-count and time limits on an interpreter.
//
// The engine tests readiness in line after every command and in the
// bytecode loop's periodic check; only every n-th test (the granularity)
// comes here, to read the clock and run the handlers.  A limit that stays
// exceeded fails every later check, and neither catch nor try intercept
// that failure, so a limited script cannot go on until its limit is raised.
#include "interp/interpInt.h"

#include <cstring>

namespace {

// Both bits live in LimitHandler::flags. Running marks a handler whose proc is on the stack, so
// nested walks skip it; deleted marks one that has been unlinked, and both together mean that the
// free is still owed.
constexpr int kHandlerRunning = 1;
constexpr int kHandlerDeleted = 2;

// The handler each walk of this thread goes on to once the one it runs
// returns: handlers may remove handlers, themselves included, while they
// run, and a removal moves the walks past the handler it takes away.
struct HandlerWalk {
    // Null once no handler is left. It is kept here rather than in a local of the loop so that
    // RemoveHandler can move it while a handler proc is still on the stack.
    LimitHandler *pending;
    // Walks nest when a handler runs code that reaches the check again; this links to the walk it
    // interrupted.
    HandlerWalk *outer;
};
// Innermost walk of this thread, null when none runs. The records are stack objects of
// RunLimitHandlers, linked from inner to outer.
thread_local HandlerWalk *activeWalks = nullptr;

// Being noreturn, it lets the switches below end in a default branch without a return value.
[[noreturn]] void UnknownType() { Rux_Panic("unknown type of resource limit"); }

// Returns the address of the head pointer, not the head, so that callers can push and unlink in
// place. The type must be exactly one of the two constants; a mask with both bits matches no case
// and panics.
LimitHandler **HandlerList(Interp *iPtr, int type) {
    switch (type) {
    case RUX_LIMIT_TYPE_COMMANDS:
        return &iPtr->limits.commandHandlers;
    case RUX_LIMIT_TYPE_TIME:
        return &iPtr->limits.timeHandlers;
    default:
        UnknownType();
    }
}

// The handler must already be off its list and not running. A null deleteProc leaves clientData to
// whoever registered the handler.
void FreeHandler(LimitHandler *handlerPtr) {
    if (handlerPtr->deleteProc != nullptr) {
        handlerPtr->deleteProc(handlerPtr->clientData);
    }
    Rux_Free(reinterpret_cast<char *>(handlerPtr));
}

// Stands in as the deleteProc of handlers registered with RUX_DYNAMIC, whose clientData must
// therefore come from Rux_Alloc.
void FreeClientData(Rux_ClientData clientData) { Rux_Free(static_cast<char *>(clientData)); }

// A handler without a predecessor is taken to be the head, so headPtr must be the list the handler
// is really on. Both links are cleared at the end, hence anyone who still needs the successor has
// to read it first.
void Unlink(LimitHandler **headPtr, LimitHandler *handlerPtr) {
    if (handlerPtr->prev != nullptr) {
        handlerPtr->prev->next = handlerPtr->next;
    } else {
        *headPtr = handlerPtr->next;
    }
    if (handlerPtr->next != nullptr) {
        handlerPtr->next->prev = handlerPtr->prev;
    }
    handlerPtr->prev = handlerPtr->next = nullptr;
}

// Marks the handler gone and takes it off its list; it is freed now unless
// it runs, in which case the walk running it frees it on its return.
void RemoveHandler(LimitHandler **headPtr, LimitHandler *handlerPtr) {
    // This has to come before Unlink, which clears next. Every nested walk is looked at, since an
    // outer one may be about to go on to the same handler: with A running and B pending, removing
    // B makes C pending.
    for (HandlerWalk *walkPtr = activeWalks; walkPtr != nullptr; walkPtr = walkPtr->outer) {
        if (walkPtr->pending == handlerPtr) {
            walkPtr->pending = handlerPtr->next;
        }
    }
    handlerPtr->flags |= kHandlerDeleted;
    Unlink(headPtr, handlerPtr);
    if (!(handlerPtr->flags & kHandlerRunning)) {
        FreeHandler(handlerPtr);
    }
}

// Runs the handlers in list order, newest first; one that runs already
// (the check was reached again from inside it) is passed over.
void RunLimitHandlers(LimitHandler *headPtr, Rux_Interp *interp) {
    // The record lives in this stack frame, so activeWalks must be set back before the function
    // returns. Handlers added during the walk go in at the head of the list, behind the walk, and
    // are not run by it.
    HandlerWalk walk{nullptr, activeWalks};
    activeWalks = &walk;
    for (LimitHandler *h = headPtr; h != nullptr; h = walk.pending) {
        // Chosen before the proc runs, because h may be unlinked by then and its next cleared.
        // RemoveHandler corrects the choice if that successor is removed meanwhile.
        walk.pending = h->next;
        if (h->flags & (kHandlerRunning | kHandlerDeleted)) {
            continue;
        }
        h->flags |= kHandlerRunning;
        h->handlerProc(h->clientData, interp);
        h->flags &= ~kHandlerRunning;
        // The proc, or something it called, removed this handler; RemoveHandler left the free to
        // this point because h was still in use.
        if (h->flags & kHandlerDeleted) {
            FreeHandler(h);
        }
    }
    activeWalks = walk.outer;
}

// Fires from the event loop shortly after the deadline, so that an interpreter that is only
// waiting for events, and runs no commands, still notices its time limit. There is no caller to
// return the failure to, so it is reported as a background exception.
void TimeLimitCallback(Rux_ClientData clientData) {
    auto *interp = static_cast<Rux_Interp *>(clientData);
    Interp *iPtr = RuxAsInterp(interp);
    // The handlers run by the check may delete the interpreter; this keeps its memory until the
    // error has been reported.
    Rux_Preserve(interp);
    // The timer has fired, so its token is spent. Forgetting it keeps a handler that calls
    // Rux_LimitSetTime from deleting it again.
    iPtr->limits.timeEvent = nullptr;
    // Zero is a multiple of every granularity, so the check below is not put off to a later tick.
    iPtr->limits.tickCounter = 0;
    const int code = Rux_LimitCheck(interp);
    if (code != RUX_OK) {
        Rux_AddErrorInfo(interp, "\n    (while waiting for event)");
        Rux_BackgroundException(interp, code);
    }
    Rux_Release(interp);
}

// ------------------------------------------------------ script callbacks

// The key of a parent's callback table: which child, which limit.  Padded
// out with zeros, since the whole record is hashed.
struct CallbackKey {
    Rux_Interp *interp;
    long type;
};
// Rux_InitHashTable takes the key size in ints. With 8-byte pointers and longs and 4-byte ints,
// the key is 16 bytes, or 4 words; the assertion rules out a remainder that would be left out of
// the hash.
constexpr int kCallbackKeyWords = static_cast<int>(sizeof(CallbackKey) / sizeof(int));
static_assert(sizeof(CallbackKey) % sizeof(int) == 0);

CallbackKey MakeKey(Rux_Interp *limitedInterp, int type) {
    CallbackKey key;
    // Clearing the whole record also clears any padding after type, which assigning the members
    // would leave undefined; two keys for the same child and limit could then differ.
    memset(&key, 0, sizeof key);
    key.interp = limitedInterp;
    key.type = type;
    return key;
}

// Handler proc behind every script callback. The script runs at global level in the interpreter
// that attached it, not in the limited one, and an error in it is reported there as a background
// exception: it does not by itself decide whether the limited evaluation fails, which depends on
// how the limit stands afterwards.
void CallScriptLimitCallback(Rux_ClientData clientData, Rux_Interp *) {
    auto *cbPtr = static_cast<ScriptLimitCallback *>(clientData);
    Rux_Interp *ownerInterp = cbPtr->ownerInterp;
    if (Rux_InterpDeleted(ownerInterp)) {
        return;
    }
    // The script may remove this very callback.
    Rux_Obj *scriptPtr = cbPtr->script;
    Rux_IncrRefCount(scriptPtr);
    // The script may delete its own interpreter, which is still needed for the deletion test and
    // the error report that follow.
    Rux_Preserve(ownerInterp);
    const int code = Rux_EvalObjEx(ownerInterp, scriptPtr, RUX_EVAL_GLOBAL);
    if (code != RUX_OK && !Rux_InterpDeleted(ownerInterp)) {
        Rux_BackgroundException(ownerInterp, code);
    }
    Rux_Release(ownerInterp);
    Rux_DecrRefCount(scriptPtr);
}

// Reached through FreeHandler, so at once on removal, or after the script returns if it was
// running. A null ownerEntry says that the table entry has already gone or now belongs to a newer
// callback and must be left alone.
void DeleteScriptLimitCallback(Rux_ClientData clientData) {
    auto *cbPtr = static_cast<ScriptLimitCallback *>(clientData);
    Rux_DecrRefCount(cbPtr->script);
    if (cbPtr->ownerEntry != nullptr) {
        Rux_DeleteHashEntry(cbPtr->ownerEntry);
    }
    Rux_Free(reinterpret_cast<char *>(cbPtr));
}

// The table belongs to the interpreter that attached the script, so callbacks which other
// interpreters attached to the same child are not found here.
ScriptLimitCallback *FindScriptLimitCallback(Rux_Interp *ownerInterp, int type,
                                             Rux_Interp *limitedInterp) {
    CallbackKey key = MakeKey(limitedInterp, type);
    Rux_HashEntry *entryPtr =
        Rux_FindHashEntry(&RuxAsInterp(ownerInterp)->limits.scriptCallbacks, &key);
    return entryPtr != nullptr ? static_cast<ScriptLimitCallback *>(Rux_GetHashValue(entryPtr))
                               : nullptr;
}

// Attaches script (null: none) in ownerInterp to a limit of limitedInterp.
void SetScriptLimitCallback(Rux_Interp *ownerInterp, int type, Rux_Interp *limitedInterp,
                            Rux_Obj *scriptPtr) {
    // RuxInterpLimitCmd turns this case away with an ordinary error first; getting here with equal
    // interpreters is a mistake in the calling C++ code.
    if (ownerInterp == limitedInterp) {
        Rux_Panic("installing limit callback to the limited interpreter");
    }
    Rux_HashTable *tablePtr = &RuxAsInterp(ownerInterp)->limits.scriptCallbacks;
    CallbackKey key = MakeKey(limitedInterp, type);
    if (scriptPtr == nullptr) {
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(tablePtr, &key);
        if (entryPtr != nullptr) {
            // Removing the handler is enough: its deleteProc releases the script and takes the
            // entry out of the table, and with no entry there is nothing to remove.
            Rux_LimitRemoveHandler(limitedInterp, type, CallScriptLimitCallback,
                                   Rux_GetHashValue(entryPtr));
        }
        return;
    }
    int isNew;
    Rux_HashEntry *entryPtr = Rux_CreateHashEntry(tablePtr, &key, &isNew);
    if (!isNew) {
        auto *oldPtr = static_cast<ScriptLimitCallback *>(Rux_GetHashValue(entryPtr));
        // The entry is about to be reused for the new callback. Without this, freeing the old one,
        // now or after its script returns, would delete the entry from under the new one.
        oldPtr->ownerEntry = nullptr;
        Rux_LimitRemoveHandler(limitedInterp, type, CallScriptLimitCallback, oldPtr);
    }
    auto *cbPtr = reinterpret_cast<ScriptLimitCallback *>(Rux_Alloc(sizeof(ScriptLimitCallback)));
    cbPtr->ownerInterp = ownerInterp;
    cbPtr->script = scriptPtr;
    // The callback holds its own reference until DeleteScriptLimitCallback drops it, as the
    // caller's words may not outlive the command.
    Rux_IncrRefCount(scriptPtr);
    cbPtr->limitType = type;
    cbPtr->ownerEntry = entryPtr;
    Rux_SetHashValue(entryPtr, cbPtr);
    Rux_LimitAddHandler(limitedInterp, type, CallScriptLimitCallback, cbPtr,
                        DeleteScriptLimitCallback);
}

// ------------------------------------------------------------ script level

int BadValue(Rux_Interp *interp, std::string_view message) {
    return RuxRaise(interp, {message}, {"RUX", "OPERATION", "INTERP", "BADVALUE"});
}

// Goes by the string form, so an empty list or dictionary counts as empty too. Empty means "turn
// off" for a limit value and "remove" for a script.
bool IsEmpty(Rux_Obj *objPtr) {
    int length;
    Rux_GetStringFromObj(objPtr, &length);
    return length == 0;
}

// Returns the attached script object itself, or a new empty object, so that having no callback
// reads back as an empty string.
Rux_Obj *AttachedScript(Rux_Interp *interp, Rux_Interp *childInterp, int type) {
    ScriptLimitCallback *cbPtr = FindScriptLimitCallback(interp, type, childInterp);
    return cbPtr != nullptr ? cbPtr->script : Rux_NewObj();
}

// The enumerators must stay in the order of the name table below them: the index found by
// Rux_GetIndexFromObj is cast straight to the enum, and ReportOptions casts its loop counter
// likewise.
enum class CommandOption { Command, Granularity, Value };
constexpr const char *kCommandOptions[] = {"-command", "-granularity", "-value", nullptr};
enum class TimeOption { Command, Granularity, Milliseconds, Seconds };
constexpr const char *kTimeOptions[] = {"-command", "-granularity", "-milliseconds", "-seconds",
                                        nullptr};

Rux_Obj *CommandOptionValue(Rux_Interp *interp, Rux_Interp *childInterp, CommandOption option) {
    switch (option) {
    case CommandOption::Command:
        return AttachedScript(interp, childInterp, RUX_LIMIT_TYPE_COMMANDS);
    case CommandOption::Granularity:
        return Rux_NewIntObj(Rux_LimitGetGranularity(childInterp, RUX_LIMIT_TYPE_COMMANDS));
    case CommandOption::Value:
        break;
    }
    // Going through unsigned undoes the narrowing made when the limit was set: 3000000000 is held
    // in the int as -1294967296 and reads back as 3000000000. A limit that is turned off reads as
    // empty, whatever count is still stored.
    return Rux_LimitTypeEnabled(childInterp, RUX_LIMIT_TYPE_COMMANDS)
               ? Rux_NewWideIntObj(static_cast<unsigned>(Rux_LimitGetCommands(childInterp)))
               : Rux_NewObj();
}

Rux_Obj *TimeOptionValue(Rux_Interp *interp, Rux_Interp *childInterp, TimeOption option) {
    Rux_Time limit;
    Rux_LimitGetTime(childInterp, &limit);
    const bool enabled = Rux_LimitTypeEnabled(childInterp, RUX_LIMIT_TYPE_TIME) != 0;
    switch (option) {
    case TimeOption::Command:
        return AttachedScript(interp, childInterp, RUX_LIMIT_TYPE_TIME);
    case TimeOption::Granularity:
        return Rux_NewIntObj(Rux_LimitGetGranularity(childInterp, RUX_LIMIT_TYPE_TIME));
    case TimeOption::Milliseconds:
        // Only the part below one second, rounded down: a stored usec of 250999 gives 250. The
        // whole seconds are reported by -seconds.
        return enabled ? Rux_NewWideIntObj(limit.usec / 1000) : Rux_NewObj();
    case TimeOption::Seconds:
        break;
    }
    return enabled ? Rux_NewWideIntObj(limit.sec) : Rux_NewObj();
}

template <typename Option, typename ValueOf>
int ReportOptions(Rux_Interp *interp, const char *const *table, int objc, Rux_Obj *const objv[],
                  int first, ValueOf valueOf) {
    // Callers come here with objc equal to first, for a dictionary of all options, or first + 1,
    // for the value of the one option named in objv[first].
    if (objc == first) {
        Rux_Obj *dictPtr = Rux_NewObj();
        for (int i = 0; table[i] != nullptr; i++) {
            Rux_DictObjPut(nullptr, dictPtr, Rux_NewStringObj(table[i], -1),
                           valueOf(static_cast<Option>(i)));
        }
        Rux_SetObjResult(interp, dictPtr);
        return RUX_OK;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[first], table, "option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, valueOf(static_cast<Option>(index)));
    return RUX_OK;
}

// Reads or changes the command limit; first is the index of the first option word. All options are
// parsed and checked before the first change is made, so a bad option or value leaves the child as
// it was. If an option is repeated, the last one counts.
int CommandLimitCmd(Rux_Interp *interp, Rux_Interp *childInterp, int first, int objc,
                    Rux_Obj *const objv[]) {
    auto valueOf = [&](CommandOption option) {
        return CommandOptionValue(interp, childInterp, option);
    };
    if (objc <= first + 1) {
        return ReportOptions<CommandOption>(interp, kCommandOptions, objc, objv, first, valueOf);
    }
    if ((objc - first) % 2 != 0) {
        Rux_WrongNumArgs(interp, first, objv, "?-option value ...?");
        return RUX_ERROR;
    }
    Rux_Obj *scriptPtr = nullptr;
    Rux_Obj *granularityPtr = nullptr;
    Rux_Obj *valuePtr = nullptr;
    int granularity = 0;
    int value = 0;
    for (int i = first; i < objc; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], kCommandOptions, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (static_cast<CommandOption>(index)) {
        case CommandOption::Command:
            scriptPtr = objv[i + 1];
            break;
        case CommandOption::Granularity:
            granularityPtr = objv[i + 1];
            if (Rux_GetIntFromObj(interp, granularityPtr, &granularity) != RUX_OK) {
                return RUX_ERROR;
            }
            if (granularity < 1) {
                return BadValue(interp, "granularity must be at least 1");
            }
            break;
        case CommandOption::Value:
            valuePtr = objv[i + 1];
            if (IsEmpty(valuePtr)) {
                break;
            }
            // Any count the counter reaches, which runs up to 2^32 - 1: the
            // int keeps the low 32 bits.
            if (Rux_GetIntFromObj(interp, valuePtr, &value) != RUX_OK) {
                return RUX_ERROR;
            }
            // The sign cannot be judged from the int, where counts from 2^31 up look negative. The
            // wide value tells 3000000000, which is accepted, from -1, which is refused.
            Rux_WideInt wide;
            if (Rux_GetWideIntFromObj(interp, valuePtr, &wide) != RUX_OK) {
                return RUX_ERROR;
            }
            if (wide < 0) {
                return BadValue(interp, "command limit value must be at least 0");
            }
            break;
        }
    }
    if (scriptPtr != nullptr) {
        SetScriptLimitCallback(interp, RUX_LIMIT_TYPE_COMMANDS, childInterp,
                               IsEmpty(scriptPtr) ? nullptr : scriptPtr);
    }
    if (granularityPtr != nullptr) {
        Rux_LimitSetGranularity(childInterp, RUX_LIMIT_TYPE_COMMANDS, granularity);
    }
    if (valuePtr != nullptr) {
        // An empty value turns the limit off. Otherwise the count is stored before the limit is
        // turned on, as Rux_LimitSetCommands does not enable anything itself.
        if (IsEmpty(valuePtr)) {
            Rux_LimitTypeReset(childInterp, RUX_LIMIT_TYPE_COMMANDS);
        } else {
            Rux_LimitSetCommands(childInterp, value);
            Rux_LimitTypeSet(childInterp, RUX_LIMIT_TYPE_COMMANDS);
        }
    }
    return RUX_OK;
}

// Follows the same parse-first, change-later scheme as CommandLimitCmd, with one more check
// between the two steps because seconds and milliseconds together make up a single deadline. The
// deadline is a point in time on the clock of Rux_GetTime, not a duration.
int TimeLimitCmd(Rux_Interp *interp, Rux_Interp *childInterp, int first, int objc,
                 Rux_Obj *const objv[]) {
    auto valueOf = [&](TimeOption option) { return TimeOptionValue(interp, childInterp, option); };
    if (objc <= first + 1) {
        return ReportOptions<TimeOption>(interp, kTimeOptions, objc, objv, first, valueOf);
    }
    if ((objc - first) % 2 != 0) {
        Rux_WrongNumArgs(interp, first, objv, "?-option value ...?");
        return RUX_ERROR;
    }
    Rux_Obj *scriptPtr = nullptr;
    Rux_Obj *granularityPtr = nullptr;
    Rux_Obj *millisecondsPtr = nullptr;
    Rux_Obj *secondsPtr = nullptr;
    int granularity = 0;
    Rux_WideInt milliseconds = 0;
    Rux_WideInt seconds = 0;
    for (int i = first; i < objc; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], kTimeOptions, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *argPtr = objv[i + 1];
        switch (static_cast<TimeOption>(index)) {
        case TimeOption::Command:
            scriptPtr = argPtr;
            break;
        case TimeOption::Granularity:
            granularityPtr = argPtr;
            if (Rux_GetIntFromObj(interp, argPtr, &granularity) != RUX_OK) {
                return RUX_ERROR;
            }
            if (granularity < 1) {
                return BadValue(interp, "granularity must be at least 1");
            }
            break;
        case TimeOption::Milliseconds:
            millisecondsPtr = argPtr;
            if (IsEmpty(argPtr)) {
                break;
            }
            if (Rux_GetWideIntFromObj(interp, argPtr, &milliseconds) != RUX_OK) {
                return RUX_ERROR;
            }
            if (milliseconds < 0) {
                return BadValue(interp, "milliseconds must be at least 0");
            }
            break;
        case TimeOption::Seconds:
            secondsPtr = argPtr;
            if (IsEmpty(argPtr)) {
                break;
            }
            if (Rux_GetWideIntFromObj(interp, argPtr, &seconds) != RUX_OK) {
                return RUX_ERROR;
            }
            if (seconds < 0) {
                return BadValue(interp, "seconds must be at least 0");
            }
            break;
        }
    }

    // Seconds decide whether the limit exists, so "-seconds {}" alone turns it off. "-milliseconds
    // 500 -seconds {}" is refused since it would leave a fraction without seconds, and
    // "-milliseconds {}" is refused unless the seconds are reset with it.
    const bool resetSeconds = secondsPtr != nullptr && IsEmpty(secondsPtr);
    if (millisecondsPtr != nullptr) {
        const char *message = nullptr;
        if (!IsEmpty(millisecondsPtr) && resetSeconds) {
            message = "may only set -milliseconds if -seconds is not also being reset";
        } else if (IsEmpty(millisecondsPtr) && !resetSeconds) {
            message = "may only reset -milliseconds if -seconds is also being reset";
        }
        if (message != nullptr) {
            return RuxRaise(interp, {message}, {"RUX", "OPERATION", "INTERP", "BADUSAGE"});
        }
    }
    if (millisecondsPtr != nullptr || secondsPtr != nullptr) {
        Rux_Time limit;
        // Starts from the stored deadline so that an option left out keeps its part: with 100 s
        // and 250000 usec stored, "-milliseconds 500" gives 100 s and 500000 usec.
        Rux_LimitGetTime(childInterp, &limit);
        Rux_WideInt usec = limit.usec;
        Rux_WideInt sec = limit.sec;
        if (millisecondsPtr != nullptr && !IsEmpty(millisecondsPtr)) {
            usec = milliseconds * 1000;
        }
        if (secondsPtr != nullptr && !IsEmpty(secondsPtr)) {
            sec = seconds;
        }
        // The mixed cases were refused above, so when no value is given here, -seconds was given
        // as empty and the whole limit is turned off.
        const bool anyValue = (millisecondsPtr != nullptr && !IsEmpty(millisecondsPtr)) ||
                              (secondsPtr != nullptr && !IsEmpty(secondsPtr));
        if (anyValue) {
            // Carries whole seconds out of the milliseconds: "-seconds 100 -milliseconds 2500"
            // makes usec 2500000, which becomes 102 s and 500000 usec. Rux_LimitSetTime relies on
            // usec being below one million.
            sec += usec / 1000000;
            usec %= 1000000;
            limit.sec = static_cast<long>(sec);
            limit.usec = static_cast<long>(usec);
            Rux_LimitSetTime(childInterp, &limit);
            Rux_LimitTypeSet(childInterp, RUX_LIMIT_TYPE_TIME);
        } else {
            Rux_LimitTypeReset(childInterp, RUX_LIMIT_TYPE_TIME);
        }
    }
    if (scriptPtr != nullptr) {
        SetScriptLimitCallback(interp, RUX_LIMIT_TYPE_TIME, childInterp,
                               IsEmpty(scriptPtr) ? nullptr : scriptPtr);
    }
    if (granularityPtr != nullptr) {
        Rux_LimitSetGranularity(childInterp, RUX_LIMIT_TYPE_TIME, granularity);
    }
    return RUX_OK;
}

} // namespace

extern "C" {

// --------------------------------------------------------------- set-up

void RuxInitLimitSupport(Rux_Interp *interp) {
    InterpLimits &limits = RuxAsInterp(interp)->limits;
    // Both limits start turned off. The granularities matter once a limit is turned on: commands
    // are then looked at on every tick, while the clock, which is dearer to read, is consulted on
    // every tenth.
    limits.activeTypes = 0;
    limits.tickCounter = 0;
    limits.exceededTypes = 0;
    limits.commandLimit = 0;
    limits.commandHandlers = nullptr;
    limits.commandGranularity = 1;
    limits.timeLimit.sec = 0;
    limits.timeLimit.usec = 0;
    limits.timeHandlers = nullptr;
    limits.timeGranularity = 10;
    limits.timeEvent = nullptr;
    Rux_InitHashTable(&limits.scriptCallbacks, kCallbackKeyWords);
}

// Each removal unlinks the head even if that handler is running, so the loops come to an end.
// Freeing a script callback also deletes its entry in the table of the interpreter that attached
// it, which leaves no key there pointing at this one.
void RuxLimitRemoveAllHandlers(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    for (LimitHandler **headPtr : {&iPtr->limits.commandHandlers, &iPtr->limits.timeHandlers}) {
        while (*headPtr != nullptr) {
            RemoveHandler(headPtr, *headPtr);
        }
    }
    // The timer carries the interpreter as its clientData and must not fire once that is gone.
    if (iPtr->limits.timeEvent != nullptr) {
        Rux_DeleteTimerHandler(iPtr->limits.timeEvent);
        iPtr->limits.timeEvent = nullptr;
    }
}

// Takes back all script callbacks that this interpreter attached to others, then gives up the
// table itself. Nothing may look up or attach a callback through this interpreter afterwards.
void RuxRemoveScriptLimitCallbacks(Rux_Interp *interp) {
    Rux_HashTable *tablePtr = &RuxAsInterp(interp)->limits.scriptCallbacks;
    Rux_HashSearch search;
    Rux_HashEntry *entryPtr;
    // Each round deletes an entry, so the search starts afresh instead of stepping on from an
    // entry that no longer exists.
    while ((entryPtr = Rux_FirstHashEntry(tablePtr, &search)) != nullptr) {
        auto *cbPtr = static_cast<ScriptLimitCallback *>(Rux_GetHashValue(entryPtr));
        const auto *keyPtr = static_cast<const CallbackKey *>(Rux_GetHashKey(tablePtr, entryPtr));
        // Copied out of the key now, since the key is stored in the entry that is deleted next.
        Rux_Interp *limitedInterp = keyPtr->interp;
        const int type = static_cast<int>(keyPtr->type);
        // Detached first, so the entry goes now even if the handler runs.
        cbPtr->ownerEntry = nullptr;
        Rux_DeleteHashEntry(entryPtr);
        Rux_LimitRemoveHandler(limitedInterp, type, CallScriptLimitCallback, cbPtr);
    }
    Rux_DeleteHashTable(tablePtr);
}

void InheritLimitsFromMaster(Rux_Interp *childInterp, Rux_Interp *parentInterp) {
    const InterpLimits &parent = RuxAsInterp(parentInterp)->limits;
    InterpLimits &child = RuxAsInterp(childInterp)->limits;
    // Only limits that are on in the parent are passed on. The child gets a count of 0, not the
    // parent's, so it soon exceeds its limit unless that is raised, whereas the deadline is a
    // point in time and can be shared as it is. Handlers are not inherited.
    if (parent.activeTypes & RUX_LIMIT_TYPE_COMMANDS) {
        child.activeTypes |= RUX_LIMIT_TYPE_COMMANDS;
        child.commandLimit = 0;
        child.commandGranularity = parent.commandGranularity;
    }
    if (parent.activeTypes & RUX_LIMIT_TYPE_TIME) {
        child.activeTypes |= RUX_LIMIT_TYPE_TIME;
        child.timeLimit = parent.timeLimit;
        child.timeGranularity = parent.timeGranularity;
    }
}

int RuxInterpLimitCmd(Rux_Interp *interp, Rux_Interp *childInterp, int consumed, int objc,
                      Rux_Obj *const objv[]) {
    static const char *const types[] = {"commands", "time", nullptr};
    // An interpreter may neither read nor change its own limits here, or a limited script could
    // simply lift them.
    if (childInterp == interp) {
        return RuxRaise(interp, {"limits on current interpreter inaccessible"},
                        {"RUX", "OPERATION", "INTERP", "SELF"});
    }
    int index;
    // consumed is the index of the limit type word, and the caller must have made sure that it
    // exists. The options start one word later.
    if (Rux_GetIndexFromObj(interp, objv[consumed], types, "limit type", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    return index == 0 ? CommandLimitCmd(interp, childInterp, consumed + 1, objc, objv)
                      : TimeLimitCmd(interp, childInterp, consumed + 1, objc, objv);
}

// ------------------------------------------------------------ the check

int Rux_LimitReady(Rux_Interp *interp) {
    InterpLimits *limitsPtr = &RuxAsInterp(interp)->limits;
    // With no limit on, the tick counter is left alone and the test costs a single comparison.
    if (limitsPtr->activeTypes == 0) {
        return 0;
    }
    return RuxLimitDue(limitsPtr, RuxLimitTick(limitsPtr));
}

int RuxLimitExceededError(Rux_Interp *interp) {
    // If both limits are exceeded, the command count is the one reported. Anything else is
    // reported as time, so call this only when some limit is exceeded.
    if (RuxAsInterp(interp)->limits.exceededTypes & RUX_LIMIT_TYPE_COMMANDS) {
        return RuxRaise(interp, {"command count limit exceeded"}, {"RUX", "LIMIT", "COMMANDS"});
    }
    return RuxRaise(interp, {"time limit exceeded"}, {"RUX", "LIMIT", "TIME"});
}

int Rux_LimitCheck(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->flags & INTERP_DELETED) {
        return RUX_OK;
    }
    InterpLimits &limits = iPtr->limits;
    // Taken once, because handlers may run code that moves the counter; both limits are judged at
    // the same tick. A limit already marked as exceeded is looked at on every check, whatever its
    // granularity.
    const int ticks = limits.tickCounter;

    // After the handlers the limit stands as they left it: turned off, or
    // raised (even if not yet past the count: the next check runs them
    // again), it lets the evaluation go on; set again where it was, or
    // lower, it fails it as if untouched, though setting it forgot that it
    // was exceeded.
    if ((limits.activeTypes & RUX_LIMIT_TYPE_COMMANDS) &&
        (RuxLimitTickDue(ticks, limits.commandGranularity) ||
         (limits.exceededTypes & RUX_LIMIT_TYPE_COMMANDS)) &&
        RuxCountAbove(iPtr->commandCount, limits.commandLimit)) {
        // Kept to tell a raised limit from an untouched one. With a count of 150 and a limit of
        // 100, a handler that sets 120 lets evaluation go on although 150 is still above it,
        // whereas one that sets 100 again or 50 does not.
        const int before = limits.commandLimit;
        limits.exceededTypes |= RUX_LIMIT_TYPE_COMMANDS;
        Rux_Preserve(interp);
        RunLimitHandlers(limits.commandHandlers, interp);
        if ((limits.activeTypes & RUX_LIMIT_TYPE_COMMANDS) &&
            RuxCountAbove(iPtr->commandCount, limits.commandLimit) &&
            !RuxCountAbove(limits.commandLimit, before)) {
            // Setting the same or a lower limit in a handler cleared this bit. It goes back on
            // before the error is raised, as RuxLimitExceededError picks its message by it and
            // later checks must keep failing.
            limits.exceededTypes |= RUX_LIMIT_TYPE_COMMANDS;
            RuxLimitExceededError(interp);
            Rux_Release(interp);
            return RUX_ERROR;
        }
        limits.exceededTypes &= ~RUX_LIMIT_TYPE_COMMANDS;
        Rux_Release(interp);
    }

    if ((limits.activeTypes & RUX_LIMIT_TYPE_TIME) &&
        (RuxLimitTickDue(ticks, limits.timeGranularity) ||
         (limits.exceededTypes & RUX_LIMIT_TYPE_TIME))) {
        Rux_Time now;
        Rux_GetTime(&now);
        // The same reading of the clock is used again after the handlers, so the time they take is
        // not held against the new deadline: with now at 101 s, a handler that runs for 5 s and
        // sets 103 s lets evaluation go on.
        if (RuxTimeBefore(limits.timeLimit, now)) {
            const Rux_Time before = limits.timeLimit;
            limits.exceededTypes |= RUX_LIMIT_TYPE_TIME;
            Rux_Preserve(interp);
            RunLimitHandlers(limits.timeHandlers, interp);
            // The same three-part test as for commands: still on, still passed, and not moved
            // later than it was.
            if ((limits.activeTypes & RUX_LIMIT_TYPE_TIME) &&
                RuxTimeBefore(limits.timeLimit, now) && !RuxTimeBefore(before, limits.timeLimit)) {
                limits.exceededTypes |= RUX_LIMIT_TYPE_TIME;
                RuxLimitExceededError(interp);
                Rux_Release(interp);
                return RUX_ERROR;
            }
            limits.exceededTypes &= ~RUX_LIMIT_TYPE_TIME;
            Rux_Release(interp);
        }
    }
    return RUX_OK;
}

int Rux_LimitExceeded(Rux_Interp *interp) {
    return RuxAsInterp(interp)->limits.exceededTypes != 0;
}

int Rux_LimitTypeEnabled(Rux_Interp *interp, int type) {
    return (RuxAsInterp(interp)->limits.activeTypes & type) != 0;
}

int Rux_LimitTypeExceeded(Rux_Interp *interp, int type) {
    return (RuxAsInterp(interp)->limits.exceededTypes & type) != 0;
}

// Turns the limit on with whatever value is stored, so set the value first. It does not touch the
// exceeded mark.
void Rux_LimitTypeSet(Rux_Interp *interp, int type) {
    RuxAsInterp(interp)->limits.activeTypes |= type;
}

// Clears the exceeded mark as well, so that checks stop failing. The stored value, granularity and
// handlers stay, and turning the limit on again picks them up.
void Rux_LimitTypeReset(Rux_Interp *interp, int type) {
    InterpLimits &limits = RuxAsInterp(interp)->limits;
    limits.activeTypes &= ~type;
    limits.exceededTypes &= ~type;
}

// ------------------------------------------------------------ settings

void Rux_LimitSetCommands(Rux_Interp *interp, int commandLimit) {
    InterpLimits &limits = RuxAsInterp(interp)->limits;
    limits.commandLimit = commandLimit;
    // The new limit has yet to be tested, so the failure is forgotten; the next check that is due
    // decides afresh.
    limits.exceededTypes &= ~RUX_LIMIT_TYPE_COMMANDS;
}

int Rux_LimitGetCommands(Rux_Interp *interp) { return RuxAsInterp(interp)->limits.commandLimit; }

void Rux_LimitSetTime(Rux_Interp *interp, Rux_Time *timeLimitPtr) {
    InterpLimits &limits = RuxAsInterp(interp)->limits;
    limits.timeLimit = *timeLimitPtr;
    // One timer at most is kept per interpreter, so the one for the old deadline goes before a new
    // one is made.
    if (limits.timeEvent != nullptr) {
        Rux_DeleteTimerHandler(limits.timeEvent);
    }
    // Just after the deadline, so the check finds it passed.
    Rux_Time fireTime = *timeLimitPtr;
    fireTime.usec += 10;
    // A single carry is enough as long as the caller passes usec below one million: 999995 becomes
    // 1000005, then 5 in the next second.
    if (fireTime.usec > 999999) {
        fireTime.usec -= 1000000;
        fireTime.sec++;
    }
    limits.timeEvent = RuxCreateAbsoluteTimerHandler(&fireTime, TimeLimitCallback, interp);
    limits.exceededTypes &= ~RUX_LIMIT_TYPE_TIME;
}

void Rux_LimitGetTime(Rux_Interp *interp, Rux_Time *timeLimitPtr) {
    *timeLimitPtr = RuxAsInterp(interp)->limits.timeLimit;
}

void Rux_LimitSetGranularity(Rux_Interp *interp, int type, int granularity) {
    // The script commands refuse such values with an error beforehand, so only a C or C++ caller
    // can end up in this panic.
    if (granularity < 1) {
        Rux_Panic("limit granularity must be positive");
    }
    InterpLimits &limits = RuxAsInterp(interp)->limits;
    switch (type) {
    case RUX_LIMIT_TYPE_COMMANDS:
        limits.commandGranularity = granularity;
        return;
    case RUX_LIMIT_TYPE_TIME:
        limits.timeGranularity = granularity;
        return;
    default:
        UnknownType();
    }
}

int Rux_LimitGetGranularity(Rux_Interp *interp, int type) {
    const InterpLimits &limits = RuxAsInterp(interp)->limits;
    switch (type) {
    case RUX_LIMIT_TYPE_COMMANDS:
        return limits.commandGranularity;
    case RUX_LIMIT_TYPE_TIME:
        return limits.timeGranularity;
    default:
        UnknownType();
    }
}

// ------------------------------------------------------------ handlers

void Rux_LimitAddHandler(Rux_Interp *interp, int type, Rux_LimitHandlerProc *handlerProc,
                         Rux_ClientData clientData, Rux_LimitHandlerDeleteProc *deleteProc) {
    LimitHandler **headPtr = HandlerList(RuxAsInterp(interp), type);
    // RUX_DYNAMIC is swapped for a real function here, so that FreeHandler can call any deleteProc
    // that is not null.
    if (deleteProc == reinterpret_cast<Rux_LimitHandlerDeleteProc *>(RUX_DYNAMIC)) {
        deleteProc = FreeClientData;
    }
    auto *handlerPtr = reinterpret_cast<LimitHandler *>(Rux_Alloc(sizeof(LimitHandler)));
    handlerPtr->flags = 0;
    handlerPtr->handlerProc = handlerProc;
    handlerPtr->clientData = clientData;
    handlerPtr->deleteProc = deleteProc;
    // New handlers go in at the head, which gives the newest-first order. Equal pairs of proc and
    // clientData are not looked for: adding one twice makes it run twice and need two removals.
    handlerPtr->prev = nullptr;
    handlerPtr->next = *headPtr;
    if (*headPtr != nullptr) {
        (*headPtr)->prev = handlerPtr;
    }
    *headPtr = handlerPtr;
}

void Rux_LimitRemoveHandler(Rux_Interp *interp, int type, Rux_LimitHandlerProc *handlerProc,
                            Rux_ClientData clientData) {
    LimitHandler **headPtr = HandlerList(RuxAsInterp(interp), type);
    for (LimitHandler *h = *headPtr; h != nullptr; h = h->next) {
        // Proc and clientData must both match; only the newest match is removed, and finding none
        // is not an error. Returning at once matters, because h may have been freed by then and
        // its next must not be read.
        if (h->handlerProc == handlerProc && h->clientData == clientData) {
            if (!(h->flags & kHandlerDeleted)) {
                RemoveHandler(headPtr, h);
            }
            return;
        }
    }
}

} // extern "C"
