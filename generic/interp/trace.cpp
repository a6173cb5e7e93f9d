// trace.cpp - traces that watch commands: renames and deletions, the calls
// before and after a command runs (and before and after each command run
// inside it), interpreter-wide traces, and the trace command.
//
// A command's registrations hang from its record, newest first; the
// interpreter's own traces from the interpreter.  Walks in progress are on
// the caller's stack and are moved on when a registration goes, so a trace
// may remove itself, other traces, its command or the interpreter.  Nothing
// here runs unless a trace exists: the engine tests the interpreter's list
// and the command's COMMAND_HAS_EXEC_TRACES first.
#include "interp/interpInt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Runs scripts and C procedures when commands are renamed, deleted or executed. The trace command
// wraps a script in a reference-counted ScriptCmdTrace and lists it on the command with
// TraceCommandProc, whose address also marks an entry as a script registration.
// RuxCheckExecutionTraces calls TraceExecutionProc for the traced command itself; on entry that
// may create an interpreter-wide step trace, through which RuxCheckInterpTraces calls the same
// procedure for commands run inside. The caller sets currentFlags and currentCode just before such
// a call. Walks link a stack record into the interpreter so that a removal can correct their next
// entry.
constexpr int kExecBits =
    RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE | RUX_XTRACE_ENTERSTEP | RUX_XTRACE_LEAVESTEP;
constexpr int kStepBits = RUX_XTRACE_ENTERSTEP | RUX_XTRACE_LEAVESTEP;
constexpr int kCommandBits = RUX_TRACE_RENAME | RUX_TRACE_DELETE;

// The flags a script registration is made and taken off with: every one
// hears its command's deletion, and step traces need the direct calls to
// start and end them.
constexpr int RegistrationFlags(int operations) {
    // A script for enterstep alone is registered with enterstep, enter, leave and delete, while
    // its operationFlags keep enterstep only. TraceExecutionProc compares the two to tell a
    // bookkeeping call from one the script asked for.
    return operations | RUX_TRACE_DELETE |
           ((operations & kStepBits) ? RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE : 0);
}

bool LimitExceeded(Interp *iPtr) { return iPtr->limits.exceededTypes != 0; }

// Drops one reference and frees the record with the last. References are held by the registration,
// by a live step trace, and by each call in progress.
void ReleaseScriptTrace(ScriptCmdTrace *tcmdPtr) {
    if (--tcmdPtr->refCount <= 0) {
        if (tcmdPtr->startCommand != nullptr) {
            Rux_Free(tcmdPtr->startCommand);
        }
        Rux_Free(reinterpret_cast<char *>(tcmdPtr));
    }
}

// Ends the step trace, if there is one, and forgets the command text that started it. The caller
// must hold a reference of its own: deleting the trace runs CommandObjTraceDeleted, which drops
// the step trace's reference, and the record is still used afterwards.
void DeleteStepTrace(Rux_Interp *interp, ScriptCmdTrace *tcmdPtr) {
    if (tcmdPtr->stepTrace != nullptr) {
        Rux_Trace stepTrace = tcmdPtr->stepTrace;
        // Cleared before the deletion, so nothing reached from Rux_DeleteTrace finds the old token
        // here.
        tcmdPtr->stepTrace = nullptr;
        Rux_DeleteTrace(interp, stepTrace);
    }
    if (tcmdPtr->startCommand != nullptr) {
        Rux_Free(tcmdPtr->startCommand);
        tcmdPtr->startCommand = nullptr;
    }
}

// The entry before tracePtr in a list, or null for the head.
template <typename Entry> Entry *Before(Entry *headPtr, Entry *tracePtr) {
    if (headPtr == tracePtr) {
        return nullptr;
    }
    Entry *prevPtr = headPtr;
    // The lists are singly linked, so each step of a reverse walk searches again from the head.
    // tracePtr must be in the list, or be null to find the last entry; otherwise the search runs
    // off the end.
    while (prevPtr->next != tracePtr) {
        prevPtr = prevPtr->next;
    }
    return prevPtr;
}

// The last entry is the one before null, so Before does the search. An empty list gives null.
template <typename Entry> Entry *Last(Entry *headPtr) {
    return headPtr != nullptr ? Before<Entry>(headPtr, nullptr) : nullptr;
}

// Copies the script into the same block as the record, so one Rux_Free releases both. The initial
// reference belongs to the registration.
ScriptCmdTrace *NewScriptCmdTrace(int operationFlags, const char *script, int length) {
    // The block ends with the script and its terminator: a script of 5 bytes takes the offset of
    // script plus 6.
    auto *tcmdPtr = reinterpret_cast<ScriptCmdTrace *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(ScriptCmdTrace, script) + length + 1)));
    tcmdPtr->operationFlags = operationFlags;
    tcmdPtr->scriptLength = length;
    tcmdPtr->stepTrace = nullptr;
    tcmdPtr->startLevel = 0;
    tcmdPtr->startCommand = nullptr;
    tcmdPtr->currentFlags = 0;
    tcmdPtr->currentCode = 0;
    tcmdPtr->refCount = 1;
    memcpy(tcmdPtr->script, script, static_cast<size_t>(length));
    tcmdPtr->script[length] = '\0';
    return tcmdPtr;
}

// Takes one registration off a command record.
void UntraceRecord(Interp *iPtr, Command *cmdPtr, int flags, Rux_CommandTraceProc *proc,
                   Rux_ClientData clientData) {
    // Both sides are compared under the same mask, so the caller must pass the full set the entry
    // was registered with, as RegistrationFlags builds it; a subset finds nothing.
    flags &= RUX_CMDTRACE_FLAGS;
    CmdTraceEntry *prevPtr = nullptr;
    CmdTraceEntry *tracePtr = cmdPtr->traces;
    for (; tracePtr != nullptr; prevPtr = tracePtr, tracePtr = tracePtr->next) {
        if (tracePtr->proc == proc && (tracePtr->flags & RUX_CMDTRACE_FLAGS) == flags &&
            tracePtr->clientData == clientData) {
            break;
        }
    }
    if (tracePtr == nullptr) {
        return;
    }
    // A walk that was about to visit this entry is moved past it in its own direction. With the
    // list C, B, A and B removed, a forward walk goes on to A and a reverse walk to C. Without
    // this the walk would follow freed memory.
    for (RunningCmdTrace *activePtr = iPtr->activeCommandTraces; activePtr != nullptr;
         activePtr = activePtr->next) {
        if (activePtr->nextTrace == tracePtr) {
            activePtr->nextTrace = activePtr->reverseScan ? prevPtr : tracePtr->next;
        }
    }
    if (prevPtr == nullptr) {
        cmdPtr->traces = tracePtr->next;
    } else {
        prevPtr->next = tracePtr->next;
    }
    // Read before the flags are cleared and the entry possibly freed, because the code below must
    // know whether an execution trace went.
    const int hadExec = tracePtr->flags & kExecBits;
    tracePtr->flags = 0;
    if (--tracePtr->refCount <= 0) {
        Rux_Free(reinterpret_cast<char *>(tracePtr));
    }
    if (hadExec) {
        // The mark on the command stays while another execution trace is listed. Only when the
        // last one goes are call sites refreshed, and compiled code is made stale if the command
        // has an inline form that may be used again.
        for (tracePtr = cmdPtr->traces; tracePtr != nullptr; tracePtr = tracePtr->next) {
            if (tracePtr->flags & kExecBits) {
                return;
            }
        }
        cmdPtr->flags &= ~COMMAND_HAS_EXEC_TRACES;
        RuxCallSitesStale(iPtr);
        if (cmdPtr->compileProc != nullptr) {
            iPtr->compileEpoch++;
        }
    }
}


// Called by Rux_DeleteTrace for a step trace; gives back the reference TraceExecutionProc took
// when creating it.
void CommandObjTraceDeleted(Rux_ClientData clientData) {
    auto *tcmdPtr = static_cast<ScriptCmdTrace *>(clientData);
    // Deleted from elsewhere (the interpreter going), the token is stale.
    tcmdPtr->stepTrace = nullptr;
    ReleaseScriptTrace(tcmdPtr);
}

// Runs the rename and delete scripts, and takes a script registration off
// its command when the command goes.
void TraceCommandProc(Rux_ClientData clientData, Rux_Interp *interp, const char *oldName,
                      const char *newName, int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *tcmdPtr = static_cast<ScriptCmdTrace *>(clientData);
    // Held across the script, which may remove this registration and drop the reference that
    // belongs to it.
    tcmdPtr->refCount++;
    // Taken before the script runs, because operationFlags may be marked or zeroed by the time the
    // removal below needs the registered set.
    const int operations = tcmdPtr->operationFlags & RUX_CMDTRACE_FLAGS;
    // The record whose traces are being called, held by the caller's walk.
    // The registration comes off that record, not off whatever the old name
    // leads to once the script ran: a command made under the name meanwhile
    // would keep this registration listed on the record after it was freed.
    Command *cmdPtr = iPtr->activeCommandTraces != nullptr ? iPtr->activeCommandTraces->command
                                                           : nullptr;

    // A registration for execution operations has neither command bit, so it skips the script and
    // uses this call just for the cleanup on deletion.
    if ((tcmdPtr->operationFlags & flags & kCommandBits) && !(iPtr->flags & INTERP_DELETED) &&
        !LimitExceeded(iPtr)) {
        Rux_DString cmd;
        Rux_DStringInit(&cmd);
        // With the script cb, renaming foo to bar evaluates "cb foo bar rename". A deletion
        // without a new name passes an empty element in its place, so the script receives three
        // arguments either way.
        Rux_DStringAppend(&cmd, tcmdPtr->script, tcmdPtr->scriptLength);
        Rux_DStringAppendElement(&cmd, oldName);
        Rux_DStringAppendElement(&cmd, newName != nullptr ? newName : "");
        Rux_DStringAppend(&cmd, (flags & RUX_TRACE_RENAME) ? " rename" : " delete", -1);
        // The mark keeps trace remove from matching the registration while
        // its delete script runs: the removal below drops that reference.
        if (flags & RUX_TRACE_DESTROYED) {
            tcmdPtr->operationFlags |= RUX_TRACE_DESTROYED;
        }
        // The return code is not used: a failing script does not stop the rename or deletion from
        // here.
        Rux_EvalEx(interp, Rux_DStringValue(&cmd), Rux_DStringLength(&cmd), 0);
        Rux_DStringFree(&cmd);
    }

    if (flags & (RUX_TRACE_DELETE | RUX_TRACE_DESTROYED)) {
        DeleteStepTrace(interp, tcmdPtr);
        if (tcmdPtr->operationFlags & RUX_XTRACE_RUNNING) {
            // The running script finishes the removal when it returns.
            tcmdPtr->operationFlags = 0;
        }
        const int registered = RegistrationFlags(operations);
        // The removal is bracketed so that the interpreter's result stays as it was before it.
        Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
        if (cmdPtr != nullptr) {
            UntraceRecord(iPtr, cmdPtr, registered, TraceCommandProc, clientData);
        } else {
            Rux_UntraceCommand(interp, oldName, registered, TraceCommandProc, clientData);
        }
        Rux_RestoreInterpState(interp, state);
        // This drops the registration's reference; the release after the block drops the one taken
        // on entry.
        ReleaseScriptTrace(tcmdPtr);
    }
    ReleaseScriptTrace(tcmdPtr);
}

// Trace procedures are handed a zero-terminated command text; the engine's
// text is a slice.  The copy is on the evaluation stack, freed by the caller.
char *CommandText(Rux_Interp *interp, const char *command, int numChars) {
    char *text = static_cast<char *>(RuxStackAlloc(interp, numChars + 1));
    memcpy(text, command, static_cast<size_t>(numChars));
    text[numChars] = '\0';
    return text;
}

// Saves the interpreter's outcome around one trace call: every trace sees
// the command's own outcome, and only a failing trace leaves its message.
template <typename Call> int CallKeepingState(Rux_Interp *interp, int code, Call call) {
    // The code is saved with the result, so the state restored after a successful trace is that of
    // the traced command.
    Rux_InterpState state = Rux_SaveInterpState(interp, code);
    int traceCode = call();
    // Anything but RUX_OK counts as failing, including codes such as break or return, and is
    // handed back to the walk, which then stops.
    if (traceCode == RUX_OK) {
        Rux_RestoreInterpState(interp, state);
    } else {
        Rux_DiscardInterpState(state);
    }
    return traceCode;
}

// Adapts a string-style trace to the object interface. The argv array lives on the evaluation
// stack with a null after the last word, and its strings belong to the objects in objv, so both
// are valid only during the call. The result is RUX_OK whatever the procedure does, so such a
// trace cannot fail a command through its return.
int StringTraceProc(Rux_ClientData clientData, Rux_Interp *interp, int level, const char *command,
                    Rux_Command *cmdPtr, int objc, Rux_Obj *const objv[]) {
    auto *dataPtr = static_cast<StringTraceData *>(clientData);
    auto **argv = static_cast<const char **>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(char *)) * (objc + 1)));
    for (int i = 0; i < objc; i++) {
        argv[i] = Rux_GetString(objv[i]);
    }
    argv[objc] = nullptr;
    dataPtr->proc(dataPtr->clientData, interp, level, command, cmdPtr->stringProc,
                  cmdPtr->stringProcData, objc, argv);
    RuxStackFree(interp, argv);
    return RUX_OK;
}

// Frees the StringTraceData block that Rux_CreateTrace allocated; the caller's own client data is
// left alone.
void StringTraceDeleteProc(Rux_ClientData clientData) { Rux_Free(static_cast<char *>(clientData)); }

// ------------------------------------------------------ execution scripts

int TraceExecutionProc(Rux_ClientData clientData, Rux_Interp *interp, int level,
                       const char *command, Rux_Command *, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *tcmdPtr = static_cast<ScriptCmdTrace *>(clientData);
    // Copied first, because commands run by the script may reach this registration again and
    // overwrite both fields.
    const int flags = tcmdPtr->currentFlags;
    const int code = tcmdPtr->currentCode;
    // The script of this registration is already running further up the stack; returning here
    // stops it from tracing itself without end.
    if (tcmdPtr->operationFlags & RUX_XTRACE_RUNNING) {
        return RUX_OK;
    }
    if ((iPtr->flags & INTERP_DELETED) || LimitExceeded(iPtr)) {
        return RUX_OK;
    }

    int traceCode = RUX_OK;
    bool destroyed = false;
    // Direct calls come from RuxCheckExecutionTraces, the others from the step trace. A step trace
    // is created with just the wanted bits, so its calls all run the script. A direct call runs it
    // only if enter or leave was asked for: with enterstep alone, the direct enter call skips the
    // script but still starts the step trace below.
    const bool direct = (flags & RUX_XTRACE_DIRECT) != 0;
    const bool call =
        !direct || (flags & tcmdPtr->operationFlags & (RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE));

    // The traced command is returning: its step trace is done.
    if ((flags & RUX_XTRACE_LEAVE) && level == tcmdPtr->startLevel &&
        tcmdPtr->startCommand != nullptr && strcmp(command, tcmdPtr->startCommand) == 0) {
        DeleteStepTrace(interp, tcmdPtr);
    }

    if (call) {
        // With the script cb and the command "set a 1", an enter call evaluates "cb {set a 1}
        // enter". A leave call with code 0 and result 1 evaluates "cb {set a 1} 0 1 leave". The
        // sublist keeps the traced command one argument however many words it has.
        Rux_DString cmd;
        Rux_DStringInit(&cmd);
        Rux_DStringAppend(&cmd, tcmdPtr->script, tcmdPtr->scriptLength);
        Rux_DStringStartSublist(&cmd);
        for (int i = 0; i < objc; i++) {
            Rux_DStringAppendElement(&cmd, Rux_GetString(objv[i]));
        }
        Rux_DStringEndSublist(&cmd);
        if (flags & RUX_XTRACE_ENTER) {
            Rux_DStringAppendElement(&cmd, direct ? "enter" : "enterstep");
        } else if (flags & RUX_XTRACE_LEAVE) {
            char codeText[24];
            snprintf(codeText, sizeof(codeText), "%d", code);
            Rux_DStringAppendElement(&cmd, codeText);
            // The result read here is that of the traced command, because CallKeepingState
            // restores it after each earlier trace that succeeded.
            Rux_DStringAppendElement(&cmd, Rux_GetString(Rux_GetObjResult(interp)));
            Rux_DStringAppendElement(&cmd, direct ? "leave" : "leavestep");
        } else {
            Rux_Panic("TraceExecutionProc: bad flag combination");
        }

        // While this bit is set RuxCheckInterpTraces returns at once, so the script's own commands
        // set off no interpreter-wide or step traces. The old value is kept because trace scripts
        // can nest.
        const int wasActive = iPtr->flags & TRACE_SCRIPT_ACTIVE;
        iPtr->flags |= TRACE_SCRIPT_ACTIVE;
        tcmdPtr->operationFlags |= RUX_XTRACE_RUNNING;
        // The script may remove its registration or delete the command; this reference keeps the
        // record readable until the end of the function.
        tcmdPtr->refCount++;
        traceCode = Rux_EvalEx(interp, Rux_DStringValue(&cmd), Rux_DStringLength(&cmd), 0);
        // Only the bit this call set goes back: the script may have changed
        // other bits of the word, such as the interpreter's deletion.
        iPtr->flags = (iPtr->flags & ~TRACE_SCRIPT_ACTIVE) | wasActive;
        // RUX_XTRACE_RUNNING was set just before the script, so a zero here can only mean that
        // TraceCommandProc or trace remove cleared the word to report the removal.
        if (tcmdPtr->operationFlags == 0) {
            destroyed = true;
        } else {
            tcmdPtr->operationFlags &= ~RUX_XTRACE_RUNNING;
        }
        Rux_DStringFree(&cmd);
    }

    // If the traced command calls itself, a step trace already exists and the inner call starts no
    // second one; the outermost call keeps its level and text as the ones that end it.
    if ((flags & RUX_XTRACE_ENTER) && !destroyed && (tcmdPtr->operationFlags & kStepBits) &&
        tcmdPtr->stepTrace == nullptr) {
        tcmdPtr->startLevel = level;
        // The text is copied because the caller's copy is on the evaluation stack and is gone by
        // the time the command leaves.
        size_t length = strlen(command);
        tcmdPtr->startCommand = Rux_Alloc(static_cast<unsigned>(length + 1));
        memcpy(tcmdPtr->startCommand, command, length + 1);
        // This reference belongs to the step trace and is dropped by CommandObjTraceDeleted.
        tcmdPtr->refCount++;
        // The shift turns enterstep into enter and leavestep into leave, which relies on each step
        // bit lying two places above its plain bit. Level 0 sets no depth limit. Inline
        // compilation is not permitted, so it is switched off while the step trace exists.
        tcmdPtr->stepTrace =
            Rux_CreateObjTrace(interp, 0, (tcmdPtr->operationFlags & kStepBits) >> 2,
                               TraceExecutionProc, tcmdPtr, CommandObjTraceDeleted);
    }
    // The removal may have happened in the script of a step call, while the step trace was still
    // alive.
    if (destroyed) {
        DeleteStepTrace(interp, tcmdPtr);
    }
    // Matches the reference taken before the script, and comes last because the record may be
    // freed here.
    if (call) {
        ReleaseScriptTrace(tcmdPtr);
    }
    return traceCode;
}

// ---------------------------------------------- the trace command's types

Rux_Obj *OperationNames(int flags, std::initializer_list<std::pair<int, const char *>> order) {
    // The order of the names follows the table, not the user's list: a trace added with "leave
    // enter" is reported as "enter leave".
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    for (auto [bit, name] : order) {
        if (flags & bit) {
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name, -1));
        }
    }
    return listPtr;
}

// The add, remove and info subcommands of both command types: they differ
// in their operations, in how a removal matches, and in what info lists.
struct CommandTraceType {
    // Null-terminated list of operation names, parallel to bits: the index found for a name picks
    // its bit.
    const char *const *names;
    const int *bits;
    const char *emptyMessage;
    // Selects the registrations info reports. Both types share one list and one procedure, so each
    // must pass over the other's.
    int infoBits;
    // An initializer_list does not own its elements. The tables below are static and
    // brace-initialised, which keeps the underlying array alive as long as the table.
    std::initializer_list<std::pair<int, const char *>> infoOrder;
    bool execution;
};

// Serves add, remove and info for one type. A registration is tied to its script by the
// ScriptCmdTrace pointer used as client data, so info and remove walk the command's list through
// Rux_CommandTraceInfo, passing the previous pointer to get the next.
int TraceCommandTypeCmd(Rux_Interp *interp, const CommandTraceType &type, int optionIndex,
                        int objc, Rux_Obj *const objv[]) {
    if (optionIndex == TRACE_OPT_INFO) {
        if (objc != 4) {
            Rux_WrongNumArgs(interp, 3, objv, "name");
            return RUX_ERROR;
        }
        const char *name = Rux_GetString(objv[3]);
        // Looked up just for the error message: Rux_CommandTraceInfo gives null both for an
        // unknown command and for one without traces.
        if (Rux_FindCommand(interp, name, nullptr, RUX_LEAVE_ERR_MSG) == nullptr) {
            return RUX_ERROR;
        }
        Rux_Obj *resultPtr = Rux_NewListObj(0, nullptr);
        for (Rux_ClientData data = Rux_CommandTraceInfo(interp, name, 0, TraceCommandProc, nullptr);
             data != nullptr; data = Rux_CommandTraceInfo(interp, name, 0, TraceCommandProc, data)) {
            auto *tcmdPtr = static_cast<ScriptCmdTrace *>(data);
            if (!(tcmdPtr->operationFlags & type.infoBits)) {
                continue;
            }
            Rux_Obj *pair[2] = {OperationNames(tcmdPtr->operationFlags, type.infoOrder),
                                Rux_NewStringObj(tcmdPtr->script, tcmdPtr->scriptLength)};
            Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewListObj(2, pair));
        }
        Rux_SetObjResult(interp, resultPtr);
        return RUX_OK;
    }

    if (objc != 6) {
        Rux_WrongNumArgs(interp, 3, objv, "name opList command");
        return RUX_ERROR;
    }
    // A negative value is the error signal, with the message already left in the interpreter.
    int operations = RuxParseTraceOperations(interp, objv[4], type.names, type.bits, type.emptyMessage);
    if (operations < 0) {
        return RUX_ERROR;
    }
    const int flags = RegistrationFlags(operations);
    const char *name = Rux_GetString(objv[3]);
    int length;
    const char *script = Rux_GetStringFromObj(objv[5], &length);

    if (optionIndex == TRACE_OPT_ADD) {
        ScriptCmdTrace *tcmdPtr = NewScriptCmdTrace(operations, script, length);
        if (Rux_TraceCommand(interp, name, flags, TraceCommandProc, tcmdPtr) != RUX_OK) {
            // Nothing was registered and no step trace can exist yet, so the block is freed
            // directly.
            Rux_Free(reinterpret_cast<char *>(tcmdPtr));
            return RUX_ERROR;
        }
        return RUX_OK;
    }

    if (Rux_FindCommand(interp, name, nullptr, RUX_LEAVE_ERR_MSG) == nullptr) {
        return RUX_ERROR;
    }
    for (Rux_ClientData data = Rux_CommandTraceInfo(interp, name, 0, TraceCommandProc, nullptr);
         data != nullptr; data = Rux_CommandTraceInfo(interp, name, 0, TraceCommandProc, data)) {
        auto *tcmdPtr = static_cast<ScriptCmdTrace *>(data);
        // Command traces match with their destroyed mark, execution traces
        // without their running mark.
        const int held = type.execution ? tcmdPtr->operationFlags & RUX_CMDTRACE_FLAGS
                                         : tcmdPtr->operationFlags;
        // The whole script and the exact set of operations must match: removing "enter" leaves a
        // trace added for "enter leave" in place.
        if (tcmdPtr->scriptLength != length || memcmp(tcmdPtr->script, script, length) != 0 ||
            held != operations) {
            continue;
        }
        Rux_UntraceCommand(interp, name, flags, TraceCommandProc, tcmdPtr);
        // A step trace is on the interpreter's list, not the command's, so taking the registration
        // off does not end it. If the script is running now, the zero tells TraceExecutionProc to
        // clean up when it returns.
        if (type.execution) {
            DeleteStepTrace(interp, tcmdPtr);
            if (tcmdPtr->operationFlags & RUX_XTRACE_RUNNING) {
                tcmdPtr->operationFlags = 0;
            }
        } else {
            tcmdPtr->operationFlags |= RUX_TRACE_DESTROYED;
        }
        // Drops the registration's reference. The walk must stop here, since the record may be
        // gone and could no longer serve as the previous pointer. Of two identical registrations,
        // one call removes the newer.
        ReleaseScriptTrace(tcmdPtr);
        break;
    }
    // Finding no match is not an error.
    return RUX_OK;
}

// The position of a name is its index in the bits that follow: "enterstep" is entry 2 in both. A
// new operation must go into both arrays at the same place, before the null.
const char *const kExecutionOps[] = {"enter", "leave", "enterstep", "leavestep", nullptr};
const int kExecutionBits[] = {RUX_XTRACE_ENTER, RUX_XTRACE_LEAVE, RUX_XTRACE_ENTERSTEP,
                              RUX_XTRACE_LEAVESTEP};
const char *const kCommandOps[] = {"delete", "rename", nullptr};
const int kCommandOpBits[] = {RUX_TRACE_DELETE, RUX_TRACE_RENAME};

// Supplies the execution table, whose last field makes a removal also end the step trace.
int TraceExecutionObjCmd(Rux_Interp *interp, int optionIndex, int objc, Rux_Obj *const objv[]) {
    static const CommandTraceType type = {
        kExecutionOps,
        kExecutionBits,
        "bad operation list \"\": must be one or more of enter, leave, enterstep, or leavestep",
        kExecBits,
        {{RUX_XTRACE_ENTER, "enter"},
         {RUX_XTRACE_LEAVE, "leave"},
         {RUX_XTRACE_ENTERSTEP, "enterstep"},
         {RUX_XTRACE_LEAVESTEP, "leavestep"}},
        true};
    return TraceCommandTypeCmd(interp, type, optionIndex, objc, objv);
}

// Supplies the table for rename and delete. Info lists rename first, although the names are
// declared the other way round.
int TraceCommandObjCmd(Rux_Interp *interp, int optionIndex, int objc, Rux_Obj *const objv[]) {
    static const CommandTraceType type = {
        kCommandOps,
        kCommandOpBits,
        "bad operation list \"\": must be one or more of delete or rename",
        kCommandBits,
        {{RUX_TRACE_RENAME, "rename"}, {RUX_TRACE_DELETE, "delete"}},
        false};
    return TraceCommandTypeCmd(interp, type, optionIndex, objc, objv);
}

} // namespace

extern "C" {

// Turns a list of operation names into the union of their bits, or -1 with an error message.
// Repeated names collapse, so "enter enter" equals "enter".
int RuxParseTraceOperations(Rux_Interp *interp, Rux_Obj *listPtr, const char *const *names,
                            const int *bits, const char *emptyMessage) {
    int count;
    Rux_Obj **elements;
    if (Rux_ListObjGetElements(interp, listPtr, &count, &elements) != RUX_OK) {
        return -1;
    }
    // An empty list would make a registration that never runs its script, so it is refused with
    // the message of the caller's type.
    if (count == 0) {
        RuxRaise(interp, {emptyMessage}, {"RUX", "OPERATION", "TRACE", "NOOPS"});
        return -1;
    }
    int flags = 0;
    for (int i = 0; i < count; i++) {
        int index;
        // RUX_EXACT refuses abbreviations, so "enter" cannot be confused with "enterstep".
        if (Rux_GetIndexFromObj(interp, elements[i], names, "operation", RUX_EXACT, &index) !=
            RUX_OK) {
            return -1;
        }
        flags |= bits[index];
    }
    return flags;
}

// ------------------------------------------------------- command traces

int Rux_TraceCommand(Rux_Interp *interp, const char *cmdName, int flags,
                     Rux_CommandTraceProc *proc, Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
    Command *cmdPtr = Rux_FindCommand(interp, cmdName, nullptr, RUX_LEAVE_ERR_MSG);
    if (cmdPtr == nullptr) {
        return RUX_ERROR;
    }
    if (cmdPtr->flags & COMMAND_DELETED) {
        // Its delete traces have been called already, so a registration made
        // now (from one of them) would never hear of the deletion and never
        // free its client data.
        RuxRaise(interp, {"unknown command \"", cmdName, "\""}, {"RUX", "LOOKUP", "COMMAND", cmdName});
        return RUX_ERROR;
    }
    auto *tracePtr = reinterpret_cast<CmdTraceEntry *>(Rux_Alloc(sizeof(CmdTraceEntry)));
    tracePtr->proc = proc;
    tracePtr->clientData = clientData;
    tracePtr->flags = flags & RUX_CMDTRACE_FLAGS;
    // New entries go to the head, which gives the newest-first order the walks rely on.
    tracePtr->next = cmdPtr->traces;
    tracePtr->refCount = 1;
    cmdPtr->traces = tracePtr;
    if (tracePtr->flags & kExecBits) {
        // Code that compiled the command inline would run past its traces.
        if (cmdPtr->compileProc != nullptr && !(cmdPtr->flags & COMMAND_HAS_EXEC_TRACES)) {
            iPtr->compileEpoch++;
        }
        // Set only after the test above, which must see the old value: a second execution trace
        // need not make compiled code stale again.
        cmdPtr->flags |= COMMAND_HAS_EXEC_TRACES;
        RuxCallSitesStale(iPtr);
    }
    return RUX_OK;
}

// Removes a registration by command name. An unknown name is ignored without a message, as is a
// registration that is not found.
void Rux_UntraceCommand(Rux_Interp *interp, const char *cmdName, int flags,
                        Rux_CommandTraceProc *proc, Rux_ClientData clientData) {
    Command *cmdPtr = Rux_FindCommand(interp, cmdName, nullptr, 0);
    if (cmdPtr != nullptr) {
        UntraceRecord(RuxAsInterp(interp), cmdPtr, flags, proc, clientData);
    }
}

// Steps through the client data registered with one procedure: null asks for the first, and each
// result is passed back for the next. Null ends the walk.
Rux_ClientData Rux_CommandTraceInfo(Rux_Interp *interp, const char *cmdName, int,
                                    Rux_CommandTraceProc *proc, Rux_ClientData prevClientData) {
    Command *cmdPtr = Rux_FindCommand(interp, cmdName, nullptr, 0);
    if (cmdPtr == nullptr) {
        return nullptr;
    }
    return RuxNextTraceData(cmdPtr->traces, proc, prevClientData);
}

// ------------------------------------------------------ execution traces

int RuxCheckExecutionTraces(Rux_Interp *interp, const char *command, int numChars,
                            Command *cmdPtr, int code, int traceFlags, int objc,
                            Rux_Obj *const objv[]) {
    if (cmdPtr->traces == nullptr) {
        return RUX_OK;
    }
    Interp *iPtr = RuxAsInterp(interp);
    // The variable frame's level, as in RuxEndStepTraces, so the startLevel recorded from it can
    // be compared there.
    const int level = iPtr->variableFrame->level;
    // Lives on this stack frame, so it must be unlinked before the function returns; each way out
    // below this point passes that line.
    RunningCmdTrace active;
    active.next = iPtr->activeCommandTraces;
    active.command = cmdPtr;
    // Enter traces run newest first, leave traces oldest first, so they nest.
    active.reverseScan = (traceFlags & RUX_XTRACE_LEAVE) != 0;
    iPtr->activeCommandTraces = &active;
    char *text = CommandText(interp, command, numChars);

    int traceCode = RUX_OK;
    // With traces added as A, B, C the list is C, B, A. Enter runs C, B, A and leave runs A, B, C.
    CmdTraceEntry *tracePtr = active.reverseScan ? Last(cmdPtr->traces) : cmdPtr->traces;
    while (tracePtr != nullptr && traceCode == RUX_OK) {
        // Fetched before the call, because the trace may free tracePtr. UntraceRecord corrects
        // active.nextTrace if that entry goes, so after the call only that field is read.
        active.nextTrace =
            active.reverseScan ? Before(cmdPtr->traces, tracePtr) : tracePtr->next;
        // Entries with another procedure are passed over here. A script record with zero flags has
        // been removed while running and is skipped too.
        if (tracePtr->proc == TraceCommandProc) {
            auto *tcmdPtr = static_cast<ScriptCmdTrace *>(tracePtr->clientData);
            if (tcmdPtr->operationFlags != 0) {
                tcmdPtr->currentFlags = traceFlags | RUX_XTRACE_DIRECT;
                tcmdPtr->currentCode = code;
                // Keeps the record alive until the call is over, even if its script removes the
                // registration.
                tcmdPtr->refCount++;
                traceCode = CallKeepingState(interp, code, [&] {
                    return TraceExecutionProc(tcmdPtr, interp, level, text, cmdPtr, objc, objv);
                });
                ReleaseScriptTrace(tcmdPtr);
            }
        }
        tracePtr = active.nextTrace;
    }
    RuxStackFree(interp, text);
    iPtr->activeCommandTraces = active.next;
    return traceCode;
}

// Ends step traces started by this command at this level with this text, without running any
// script. It changes the interpreter's trace list but not the command's, so the walk needs no
// record of its own.
void RuxEndStepTraces(Rux_Interp *interp, Command *cmdPtr, const char *command, int numChars) {
    const int level = RuxAsInterp(interp)->variableFrame->level;
    const auto length = static_cast<size_t>(numChars);
    for (CmdTraceEntry *tracePtr = cmdPtr->traces; tracePtr != nullptr;
         tracePtr = tracePtr->next) {
        if (tracePtr->proc != TraceCommandProc) {
            continue;
        }
        auto *tcmdPtr = static_cast<ScriptCmdTrace *>(tracePtr->clientData);
        // The command is a slice without a terminator. Comparing its length and then testing for
        // the end of start demands an exact match: "foo 1" does not match a stored "foo 12".
        const char *start = tcmdPtr->startCommand;
        if (tcmdPtr->stepTrace != nullptr && tcmdPtr->startLevel == level && start != nullptr &&
            strncmp(start, command, length) == 0 && start[length] == '\0') {
            DeleteStepTrace(interp, tcmdPtr);
        }
    }
}

// ---------------------------------------------------- interpreter traces

int RuxCheckInterpTraces(Rux_Interp *interp, const char *command, int numChars, Command *cmdPtr,
                         int code, int traceFlags, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    // A trace script is running, and its own commands are not to be traced.
    if (iPtr->traces == nullptr || (iPtr->flags & TRACE_SCRIPT_ACTIVE)) {
        return RUX_OK;
    }
    // This is the evaluation depth, which the level limits of interpreter traces are measured
    // against.
    const int level = iPtr->nestingLevel;
    RunningInterpTrace active;
    active.next = iPtr->activeInterpTraces;
    // Enter calls oldest first, leave calls newest first.
    active.reverseScan = (traceFlags & RUX_XTRACE_ENTER) != 0;
    iPtr->activeInterpTraces = &active;
    char *text = CommandText(interp, command, numChars);

    int traceCode = RUX_OK;
    InterpTraceEntry *tracePtr = active.reverseScan ? Last(iPtr->traces) : iPtr->traces;
    while (tracePtr != nullptr && traceCode == RUX_OK) {
        active.nextTrace = active.reverseScan ? Before(iPtr->traces, tracePtr) : tracePtr->next;
        // A trace with level 2 skips commands at depth 3 and deeper, while 0 means no limit. An
        // entry already being called is skipped, so a trace does not hear of commands it runs
        // itself.
        if ((tracePtr->level > 0 && level > tracePtr->level) ||
            (tracePtr->flags & RUX_XTRACE_RUNNING)) {
            tracePtr = active.nextTrace;
            continue;
        }
        // A trace may delete itself. Rux_DeleteTrace then unlinks the entry, but the memory stays
        // until the release below, which the flag update after the call depends on.
        Rux_Preserve(tracePtr);
        tracePtr->flags |= RUX_XTRACE_RUNNING;
        // String-style and plain traces name neither bit and hear only of
        // commands about to run.
        const int wanted = tracePtr->flags & (RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE);
        if (wanted != 0 ? (wanted & traceFlags) : (traceFlags & RUX_XTRACE_ENTER)) {
            ScriptCmdTrace *tcmdPtr = nullptr;
            if (tracePtr->proc == TraceExecutionProc) {
                // A step trace: its script may remove the registration.
                tcmdPtr = static_cast<ScriptCmdTrace *>(tracePtr->clientData);
                // Set without RUX_XTRACE_DIRECT, which is how TraceExecutionProc knows it was
                // called for a step.
                tcmdPtr->currentFlags = traceFlags;
                tcmdPtr->currentCode = code;
                tcmdPtr->refCount++;
            }
            traceCode = CallKeepingState(interp, code, [&] {
                return tracePtr->proc(tracePtr->clientData, interp, level, text, cmdPtr, objc,
                                      objv);
            });
            if (tcmdPtr != nullptr) {
                ReleaseScriptTrace(tcmdPtr);
            }
        }
        tracePtr->flags &= ~RUX_XTRACE_RUNNING;
        Rux_Release(tracePtr);
        tracePtr = active.nextTrace;
    }
    RuxStackFree(interp, text);
    iPtr->activeInterpTraces = active.next;
    return traceCode;
}

// Adds a trace at the head of the interpreter's list and returns the entry's address as its token.
// delProc may be null; otherwise it is called once with clientData when the trace is deleted.
Rux_Trace Rux_CreateObjTrace(Rux_Interp *interp, int level, int flags, Rux_CmdObjTraceProc *proc,
                             Rux_ClientData clientData, Rux_CmdObjTraceDeleteProc *delProc) {
    Interp *iPtr = RuxAsInterp(interp);
    // Keeps callers from setting internal bits such as the running mark.
    flags &= RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE | RUX_TRACE_KEEP_INLINE;
    if (!(flags & RUX_TRACE_KEEP_INLINE)) {
        // Commands compiled inline would never reach the trace.
        if (iPtr->tracesForbiddingInline == 0) {
            iPtr->compileEpoch++;
            RuxCallSitesStale(iPtr);
            iPtr->flags |= NO_INLINE_COMPILE;
        }
        // Counts the traces that forbid inlining, so the switch changes only when the first
        // arrives and when the last goes.
        iPtr->tracesForbiddingInline++;
    }
    auto *tracePtr = reinterpret_cast<InterpTraceEntry *>(Rux_Alloc(sizeof(InterpTraceEntry)));
    tracePtr->level = level;
    tracePtr->proc = proc;
    tracePtr->clientData = clientData;
    tracePtr->delProc = delProc;
    tracePtr->flags = flags;
    tracePtr->next = iPtr->traces;
    iPtr->traces = tracePtr;
    return reinterpret_cast<Rux_Trace>(tracePtr);
}

// Wraps a string-style procedure in an object trace. The flags are 0, so it hears only of commands
// about to run, and inline compilation is off while it exists.
Rux_Trace Rux_CreateTrace(Rux_Interp *interp, int level, Rux_CmdTraceProc *proc,
                          Rux_ClientData clientData) {
    auto *dataPtr = reinterpret_cast<StringTraceData *>(Rux_Alloc(sizeof(StringTraceData)));
    dataPtr->proc = proc;
    dataPtr->clientData = clientData;
    return Rux_CreateObjTrace(interp, level, 0, StringTraceProc, dataPtr, StringTraceDeleteProc);
}

void Rux_DeleteTrace(Rux_Interp *interp, Rux_Trace trace) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *entryPtr = reinterpret_cast<InterpTraceEntry *>(trace);
    InterpTraceEntry *prevPtr = nullptr;
    InterpTraceEntry *tracePtr = iPtr->traces;
    // The token is only compared until it is found in the list, so one that is no longer listed
    // makes the call do nothing.
    for (; tracePtr != nullptr && tracePtr != entryPtr; prevPtr = tracePtr, tracePtr = tracePtr->next) {
    }
    if (tracePtr == nullptr) {
        return;
    }
    if (prevPtr == nullptr) {
        iPtr->traces = tracePtr->next;
    } else {
        prevPtr->next = tracePtr->next;
    }
    // Walks about to visit this entry are moved past it in their own direction, as UntraceRecord
    // does for command traces.
    for (RunningInterpTrace *activePtr = iPtr->activeInterpTraces; activePtr != nullptr;
         activePtr = activePtr->next) {
        if (activePtr->nextTrace == tracePtr) {
            activePtr->nextTrace = activePtr->reverseScan ? prevPtr : tracePtr->next;
        }
    }
    if (!(tracePtr->flags & RUX_TRACE_KEEP_INLINE)) {
        // When the last forbidding trace goes, code compiled without inlining is made stale, so it
        // can be compiled inline again.
        if (--iPtr->tracesForbiddingInline == 0) {
            iPtr->flags &= ~NO_INLINE_COMPILE;
            iPtr->compileEpoch++;
            RuxCallSitesStale(iPtr);
        }
    }
    // Called once the entry is off the list, so a nested attempt to delete the same trace finds
    // nothing.
    if (tracePtr->delProc != nullptr) {
        tracePtr->delProc(tracePtr->clientData);
    }
    // Frees the entry now, or at the last Rux_Release if RuxCheckInterpTraces is still calling it.
    Rux_EventuallyFree(tracePtr, RUX_DYNAMIC);
}

// ------------------------------------------------------ the trace command

int Rux_TraceObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The index found here is compared with the TRACE_OPT constants, so the order of the names
    // must follow them.
    static const char *const options[] = {"add",      "info",    "remove", "variable",
                                          "vdelete",  "vinfo",   nullptr};
    // The positions are the cases of the inner switch: 0 is execution, 1 is command, and variable
    // falls to the default.
    static const char *const types[] = {"execution", "command", "variable", nullptr};
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return RUX_ERROR;
    }
    int optionIndex;
    if (Rux_GetIndexFromObj(interp, objv[1], options, "option", 0, &optionIndex) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (optionIndex) {
    case TRACE_OPT_ADD:
    case TRACE_OPT_REMOVE:
    case TRACE_OPT_INFO: {
        // Info needs a name after the type. Add and remove need only the type here, and their
        // handlers check the rest and report the fuller usage.
        if (optionIndex == TRACE_OPT_INFO ? objc < 4 : objc < 3) {
            Rux_WrongNumArgs(interp, 2, objv,
                             optionIndex == TRACE_OPT_INFO ? "type name" : "type ?arg ...?");
            return RUX_ERROR;
        }
        int typeIndex;
        if (Rux_GetIndexFromObj(interp, objv[2], types, "option", 0, &typeIndex) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (typeIndex) {
        case 0:
            return TraceExecutionObjCmd(interp, optionIndex, objc, objv);
        case 1:
            return TraceCommandObjCmd(interp, optionIndex, objc, objv);
        default:
            return TraceVariableObjCmd(interp, optionIndex, objc, objv);
        }
    }
    // The older spellings variable, vdelete and vinfo name no type and apply to variables alone.
    default:
        return TraceVariableLegacyCmd(interp, optionIndex, objc, objv);
    }
}

} // extern "C"
