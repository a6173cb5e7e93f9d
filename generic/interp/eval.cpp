// eval.cpp - the evaluation engine: command invocation and the callback
// trampoline.
//
// Work that must follow a command (its completion, error logging, leave
// traces, a non-recursive procedure's own call) is queued as an NRCallback on
// the current execution environment and run by RuxNRRunCallbacks, never by
// nesting calls on the machine stack.  A script-level call chain therefore
// grows the callback stack, not the C stack; only commands without a
// non-recursive procedure are called from inside the invocation itself.
#include "interp/engine.h"
#include "interp/interpInt.h"

#include <cstdint>

static_assert(sizeof(NRCallback) <= sizeof(Rux_Obj),
              "callback records are recycled as value cells");
static_assert(sizeof(void *) == 8, "a callback word packs two 32-bit ints");

namespace {

// ---------------------------------------------------------- callback records

inline NRCallback *&TopCallback(Interp *iPtr) { return iPtr->execEnv->pendingCallbacks; }

inline void PushCallback(Interp *iPtr, Rux_NRPostProc *procPtr, Rux_ClientData d0 = nullptr,
                         Rux_ClientData d1 = nullptr, Rux_ClientData d2 = nullptr,
                         Rux_ClientData d3 = nullptr) {
    RuxPushCallback(iPtr, procPtr, d0, d1, d2, d3);
}

[[gnu::noinline]] void PushCallbackOutOfLine(Interp *iPtr, Rux_NRPostProc *procPtr,
                                             Rux_ClientData d0, Rux_ClientData d1,
                                             Rux_ClientData d2, Rux_ClientData d3) {
    PushCallback(iPtr, procPtr, d0, d1, d2, d3);
}

// The leave-trace callback needs five words; the trace code and the word
// count share one.
inline Rux_ClientData PackInts(int high, int low) {
    return RuxIntToPtr(static_cast<intptr_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low)));
}
inline int HighInt(Rux_ClientData data) {
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data) >> 32));
}
inline int LowInt(Rux_ClientData data) {
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}

// ------------------------------------------------------- command look-up

// Resolves a command word as if the variable frame's namespace were
// lookupNsPtr (when given), which is how invocations on behalf of another
// namespace find their commands.
Command *LookupCmdFromObj(Interp *iPtr, Rux_Obj *namePtr, Namespace *lookupNsPtr) {
    CallFrame *varFramePtr = iPtr->variableFrame;
    Namespace *savedNsPtr = varFramePtr->namespacePtr;
    if (lookupNsPtr != nullptr) {
        varFramePtr->namespacePtr = lookupNsPtr;
        iPtr->lookupNamespace = nullptr;
    }
    Command *cmdPtr = reinterpret_cast<Command *>(
        Rux_GetCommandFromObj(reinterpret_cast<Rux_Interp *>(iPtr), namePtr));
    if (lookupNsPtr != nullptr) {
        varFramePtr->namespacePtr = savedNsPtr;
    }
    return cmdPtr;
}

// ------------------------------------------------------------- callbacks

int NRRunObjProc(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *cmdPtr = static_cast<Command *>(data[0]);
    const int objc = RuxPtrToInt(data[1]);
    auto *objv = static_cast<Rux_Obj *const *>(data[2]);
    return cmdPtr->nrProc(cmdPtr->objectProcData, interp, objc, objv);
}

int REOV_RestoreVarFrame(Rux_ClientData data[], Rux_Interp *interp, int result) {
    RuxAsInterp(interp)->variableFrame = static_cast<CallFrame *>(data[0]);
    return result;
}

// Logs the words of a failing command, joined as a list, as its text.
int REOV_Error(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    const int objc = RuxPtrToInt(data[0]);
    auto *objv = static_cast<Rux_Obj *const *>(data[1]);
    if (result == RUX_ERROR && !(iPtr->flags & ERROR_ALREADY_LOGGED)) {
        Rux_Obj *listPtr = Rux_NewListObj(objc, objv);
        Rux_IncrRefCount(listPtr);
        // Words too long to be joined are shown by the first one alone, or
        // not at all: the error itself is what counts.
        Rux_Obj *shownPtr = listPtr;
        if (RuxCheckText(nullptr, listPtr) != RUX_OK) {
            shownPtr = objc > 0 && RuxCheckText(nullptr, objv[0]) == RUX_OK ? objv[0] : nullptr;
        }
        int length = 0;
        const char *command = shownPtr != nullptr ? Rux_GetStringFromObj(shownPtr, &length) : "";
        Rux_LogCommandInfo(interp, command, command, length);
        Rux_DecrRefCount(listPtr);
    }
    iPtr->flags &= ~ERROR_ALREADY_LOGGED;
    return result;
}

// The outermost command turns a pending return into its stored code and
// other exceptional codes into errors, unless the caller allowed them.
int REOV_Exception(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    const int evalFlags = RuxPtrToInt(data[0]);
    if (result != RUX_OK) {
        if (result == RUX_RETURN) {
            result = RuxUpdateReturnInfo(interp);
        }
        if (result != RUX_OK && result != RUX_ERROR && !(evalFlags & EVAL_ALLOW_EXCEPTIONS)) {
            ProcessUnexpectedResult(interp, result);
            result = RUX_ERROR;
        }
    }
    iPtr->flags &= ~(EVAL_CANCELED | RUX_CANCEL_UNWIND);
    return result;
}

void PushExceptionHandlers(Interp *iPtr, int objc, Rux_Obj *const objv[], int flags) {
    if (!(flags & RUX_EVAL_INVOKE)) {
        PushCallback(iPtr, REOV_Error, RuxIntToPtr(objc), const_cast<Rux_Obj **>(objv));
    }
    if (iPtr->nestingLevel == 1) {
        PushCallback(iPtr, REOV_Exception, RuxIntToPtr(iPtr->evalFlags));
        // Allowing exceptions was for this evaluation only.
        iPtr->evalFlags &= ~EVAL_ALLOW_EXCEPTIONS;
    }
}

// --------------------------------------------------------- unknown commands

int REOV_NotFoundCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    const int handlerObjc = RuxPtrToInt(data[0]);
    auto **newObjv = static_cast<Rux_Obj **>(data[1]);
    auto *savedNsPtr = static_cast<Namespace *>(data[2]);
    if (savedNsPtr != nullptr) {
        iPtr->variableFrame->namespacePtr = savedNsPtr;
    }
    for (int i = 0; i < handlerObjc; i++) {
        Rux_DecrRefCount(newObjv[i]);
    }
    RuxStackFree(interp, newObjv);
    return result;
}

// Hands the words, after the handler's own words, to the namespace's unknown
// handler; the handler's result and code become the invocation's.
int REOV_NotFound(Interp *iPtr, int objc, Rux_Obj *const objv[], Namespace *lookupNsPtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    if (iPtr->globalNamespace == nullptr) {
        Rux_Panic("Rux_EvalObjv: NULL global namespace pointer");
    }
    // A word that cannot have text names no command, and no handler could
    // be told it or quote it.
    if (RuxCheckText(interp, objv[0]) != RUX_OK) {
        return RUX_ERROR;
    }
    Namespace *currNsPtr = iPtr->variableFrame->namespacePtr;
    if (currNsPtr == nullptr || currNsPtr->unknownHandler == nullptr) {
        currNsPtr = iPtr->globalNamespace;
        if (currNsPtr->unknownHandler == nullptr) {
            currNsPtr->unknownHandler = Rux_NewStringObj("::unknown", -1);
            Rux_IncrRefCount(currNsPtr->unknownHandler);
        }
    }

    int handlerObjc;
    Rux_Obj **handlerObjv;
    if (Rux_ListObjGetElements(nullptr, currNsPtr->unknownHandler, &handlerObjc, &handlerObjv) !=
            RUX_OK ||
        handlerObjc == 0) {
        // Only a handler that the namespace command validated gets here, so
        // this is a broken handler: treat it like none at all.
        handlerObjc = 0;
        handlerObjv = nullptr;
    }
    const int newObjc = handlerObjc + objc;
    auto **newObjv = static_cast<Rux_Obj **>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *)) * newObjc));
    for (int i = 0; i < handlerObjc; i++) {
        newObjv[i] = handlerObjv[i];
        Rux_IncrRefCount(newObjv[i]);
    }
    memcpy(newObjv + handlerObjc, objv, sizeof(Rux_Obj *) * static_cast<size_t>(objc));

    Command *cmdPtr = handlerObjc > 0 ? LookupCmdFromObj(iPtr, newObjv[0], lookupNsPtr) : nullptr;
    if (cmdPtr == nullptr) {
        int length;
        const char *name = Rux_GetStringFromObj(objv[0], &length);
        RuxRaise(interp, {"invalid command name \"", {name, static_cast<size_t>(length)}, "\""},
                 {"RUX", "LOOKUP", "COMMAND", name});
        for (int i = 0; i < handlerObjc; i++) {
            Rux_DecrRefCount(newObjv[i]);
        }
        RuxStackFree(interp, newObjv);
        return RUX_ERROR;
    }

    Namespace *savedNsPtr = nullptr;
    if (lookupNsPtr != nullptr) {
        savedNsPtr = iPtr->variableFrame->namespacePtr;
        iPtr->variableFrame->namespacePtr = lookupNsPtr;
    }
    RuxPushDeferredCallback(iPtr, REOV_NotFoundCallback, RuxIntToPtr(handlerObjc), newObjv,
                            savedNsPtr);
    iPtr->evalFlags |= EVAL_REDIRECTED;
    return RuxNREvalObjv(interp, newObjc, newObjv, RUX_EVAL_NOERR, nullptr);
}

// ---------------------------------------------------------------- traces

int REOV_RunLeaveTraces(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    int traceCode = LowInt(data[0]);
    const int objc = HighInt(data[0]);
    auto *commandPtr = static_cast<Rux_Obj *>(data[1]);
    auto *cmdPtr = static_cast<Command *>(data[2]);
    // The words are the invocation's own, still valid here; the command text
    // is only what traces are shown, never split back into words.
    auto *objv = static_cast<Rux_Obj *const *>(data[3]);
    int length;
    const char *command = Rux_GetStringFromObj(commandPtr, &length);

    if (!(cmdPtr->flags & COMMAND_DELETED)) {
        if (traceCode == RUX_OK && (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES)) {
            traceCode = RuxCheckExecutionTraces(interp, command, length, cmdPtr, result,
                                                RUX_XTRACE_LEAVE, objc, objv);
        }
        // The leave calls stop at the first failing trace; the step traces
        // of the traces after it end with this invocation all the same.
        if (traceCode != RUX_OK && cmdPtr->traces != nullptr) {
            RuxEndStepTraces(interp, cmdPtr, command, length);
        }
        if (traceCode == RUX_OK && iPtr->traces != nullptr) {
            traceCode = RuxCheckInterpTraces(interp, command, length, cmdPtr, result,
                                             RUX_XTRACE_LEAVE, objc, objv);
        }
    }
    Rux_DecrRefCount(commandPtr);
    RuxCleanupCommand(cmdPtr);
    return traceCode != RUX_OK ? traceCode : result;
}

// Runs the enter traces; *cmdPtrPtr is looked up again when a trace changed
// the command (and may come back null).
int REOV_RunEnterTraces(Interp *iPtr, Command **cmdPtrPtr, Namespace *lookupNsPtr, int objc,
                        Rux_Obj *const objv[]) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    Command *cmdPtr = *cmdPtrPtr;
    const int cmdEpoch = cmdPtr->epoch;
    Rux_Obj *commandPtr = GetCommandSource(interp, objc, objv, 1);
    int length;
    const char *command = Rux_GetStringFromObj(commandPtr, &length);

    cmdPtr->refCount++;
    int traceCode = RUX_OK;
    if (iPtr->traces != nullptr) {
        traceCode = RuxCheckInterpTraces(interp, command, length, cmdPtr, RUX_OK, RUX_XTRACE_ENTER,
                                         objc, objv);
    }
    if (traceCode == RUX_OK && (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES)) {
        traceCode = RuxCheckExecutionTraces(interp, command, length, cmdPtr, RUX_OK,
                                            RUX_XTRACE_ENTER, objc, objv);
    }
    Command *tracedPtr = cmdPtr;
    if (cmdPtr->epoch != cmdEpoch) {
        cmdPtr = LookupCmdFromObj(iPtr, objv[0], lookupNsPtr);
        *cmdPtrPtr = cmdPtr;
    }
    if ((traceCode != RUX_OK || cmdPtr != tracedPtr) && tracedPtr->traces != nullptr) {
        RuxEndStepTraces(interp, tracedPtr, command, length);
    }
    RuxCleanupCommand(tracedPtr);
    if (cmdPtr == nullptr) {
        Rux_DecrRefCount(commandPtr);
        return traceCode;
    }
    PushCallback(iPtr, REOV_RunLeaveTraces, PackInts(objc, traceCode), commandPtr, cmdPtr,
                 const_cast<Rux_Obj **>(objv));
    cmdPtr->refCount++;
    return traceCode;
}

// ------------------------------------------------ readiness and completion

[[gnu::always_inline]] inline int InterpReady(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxResetResult(iPtr);
    if (iPtr->flags & INTERP_DELETED) {
        const char *message = "attempt to call eval in deleted interpreter";
        return RuxRaise(interp, {message}, {"RUX", "IDELETE", message});
    }
    if (iPtr->execEnv->rewinding) {
        return RUX_ERROR;
    }
    if ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) &&
        Rux_Canceled(interp, RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
        return RUX_ERROR;
    }
    if (iPtr->nestingLevel > iPtr->nestingLimit) {
        return RuxRaise(interp, {"too many nested evaluations (infinite loop?)"},
                        {"RUX", "LIMIT", "STACK"});
    }
    return RUX_OK;
}

} // namespace

extern "C" {

// -------------------------------------------------- the callback stack

void Rux_NRAddCallback(Rux_Interp *interp, Rux_NRPostProc *postProcPtr, Rux_ClientData data0,
                       Rux_ClientData data1, Rux_ClientData data2, Rux_ClientData data3) {
    if (postProcPtr == nullptr) {
        Rux_Panic("Adding a callback without an objProc?!");
    }
    Interp *iPtr = RuxAsInterp(interp);
    if (!RuxCellAtHand(iPtr->allocCache)) {
        // Apart, so that the common case saves no registers for a call.
        PushCallbackOutOfLine(iPtr, postProcPtr, data0, data1, data2, data3);
        return;
    }
    PushCallback(iPtr, postProcPtr, data0, data1, data2, data3);
}

int RuxNRRunCallbacks(Rux_Interp *interp, int result, NRCallback *rootPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    if (*iPtr->stringResult != '\0') {
        // A legacy caller left a string result; later callbacks read values.
        (void)Rux_GetObjResult(interp);
    }
    // The environment is read afresh each round: a callback may switch it.
    while (TopCallback(iPtr) != rootPtr) {
        NRCallback *callbackPtr = TopCallback(iPtr);
        TopCallback(iPtr) = callbackPtr->next;
        result = callbackPtr->procedure(callbackPtr->data, interp, result);
        RuxFreeCallback(iPtr, callbackPtr);
    }
    return result;
}

// The completion callback of every invocation.
int NRCommand(Rux_ClientData data[], Rux_Interp *interp, int result) {
    return RuxCompleteCommand(RuxAsInterp(interp), static_cast<Command *>(data[0]), result);
}

int RuxNRDirectProcEnd(Rux_ClientData data[], Rux_Interp *interp, int result) {
    if (!RuxEndDirectProcCall(interp, data, &result)) {
        return result;
    }
    Rux_ClientData resumeWords[4] = {data[1], RuxIntToPtr(1), nullptr, nullptr};
    return reinterpret_cast<Rux_NRPostProc *>(data[0])(resumeWords, interp, result);
}

// A command without work of its own on the callback stack (most commands
// written in C) leaves only its completion callback above the caller's
// resume record.  Running those two here is what the trampoline would do
// next, minus the return to it and the caller's re-entry; anything else on
// the stack (a non-recursive procedure, leave traces, a spliced tail call, a
// switched execution environment) is left to the trampoline.
int RuxNRCompleteInvocation(Rux_Interp *interp, NRCallback *resumePtr, int *codePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    NRCallback *completionPtr = TopCallback(iPtr);
    if (completionPtr->procedure != NRCommand || completionPtr->next != resumePtr) {
        return 0;
    }
    TopCallback(iPtr) = resumePtr;
    *codePtr = RuxCompleteCommand(iPtr, static_cast<Command *>(completionPtr->data[0]), *codePtr);
    RuxFreeCallback(iPtr, completionPtr);
    // The completion's checks may have queued work of their own.
    if (TopCallback(iPtr) != resumePtr) {
        return 0;
    }
    TopCallback(iPtr) = resumePtr->next;
    RuxFreeCallback(iPtr, resumePtr);
    return 1;
}

// The general path, RuxNREvalObjv with what the trampoline would do next
// done in line, minus the records nothing can see: only when nothing watches
// or redirects the call (no traces, no lookup namespace, no tail call or
// deferred work to splice in).  A command written in C queues no completion
// record unless it queues work of its own; a non-recursive procedure is
// called at once rather than through a record of its own.
RuxInvoked RuxInvokeDirect(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                           Rux_NRPostProc *resumeProc, Rux_ClientData resumeData,
                           RuxInvokeOutcome *outcomePtr, Command *cachedPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    int *codePtr = &outcomePtr->code;
    Command *cmdPtr = cachedPtr;
    if (cmdPtr == nullptr) {
        if (objc == 0 || iPtr->lookupNamespace != nullptr || iPtr->traces != nullptr ||
            iPtr->deferredCallbacks != nullptr || (iPtr->evalFlags & EVAL_REDIRECTED)) {
            return RuxInvoked::kGeneralPath;
        }
        cmdPtr = RuxCachedCommand(iPtr, objv[0]);
        if (cmdPtr == nullptr) {
            cmdPtr = LookupCmdFromObj(iPtr, objv[0], nullptr);
        }
    }
    if (cmdPtr == nullptr || (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES)) {
        return RuxInvoked::kGeneralPath;
    }
    NRCallback *markPtr = TopCallback(iPtr);

    iPtr->nestingLevel++;
    int result = RUX_OK;
    if (cachedPtr != nullptr) {
        // The caller found nothing the readiness checks stop a command for.
        RuxResetResult(iPtr);
    } else {
        result = InterpReady(interp);
    }
    Command *heldPtr = nullptr;
    if (result == RUX_OK) {
        iPtr->ensembleRewrite.sourceWords = nullptr;
        RuxCountCommands(iPtr, 1);
        if (cachedPtr == nullptr && iPtr->limits.exceededTypes != 0) {
            result = RuxLimitExceededError(interp);
        } else if (cmdPtr->nrProc == RuxNRInterpProc) {
            cmdPtr->refCount++;
            return RuxStartDirectProc(iPtr, cmdPtr, markPtr, objc, objv, resumeProc, resumeData,
                                      outcomePtr);
        } else if (cmdPtr->nrProc != nullptr) {
            RuxPushCallback(iPtr, resumeProc, resumeData, RuxIntToPtr(1));
            RuxPushCallback(iPtr, NRCommand, cmdPtr, RuxIntToPtr(0), RuxIntToPtr(objc),
                            const_cast<Rux_Obj **>(objv));
            cmdPtr->refCount++;
            *codePtr = cmdPtr->nrProc(cmdPtr->objectProcData, interp, objc, objv);
            return RuxInvoked::kQueued;
        } else {
            heldPtr = cmdPtr;
            cmdPtr->refCount++;
            result = cmdPtr->objectProc(cmdPtr->objectProcData, interp, objc, objv);
        }
        if (heldPtr != nullptr && TopCallback(iPtr) != markPtr) {
            *codePtr = result;
            return RuxQueueCompletionAbove(iPtr, markPtr, cmdPtr, objc, objv, resumeProc,
                                           resumeData);
        }
    }
    *codePtr = RuxCompleteCommand(iPtr, heldPtr, result);
    if (TopCallback(iPtr) != markPtr) {
        RuxInsertCallbackAbove(iPtr, markPtr, resumeProc, resumeData, RuxIntToPtr(1));
        return RuxInvoked::kQueued;
    }
    return RuxInvoked::kComplete;
}

RuxInvoked RuxProcStartFailed(Interp *iPtr, Command *cmdPtr, NRCallback *markPtr, int started,
                              int objc, Rux_Obj *const objv[], Rux_NRPostProc *resumeProc,
                              Rux_ClientData resumeData, int *codePtr) {
    if (started) {
        // The environment is being rewound: no body, only the call's end.
        RuxPushCallback(iPtr, RuxNRDirectProcEnd, reinterpret_cast<void *>(resumeProc),
                        resumeData, cmdPtr, nullptr);
        return RuxInvoked::kQueued;
    }
    if (TopCallback(iPtr) != markPtr) {
        *codePtr = RUX_ERROR;
        return RuxQueueCompletionAbove(iPtr, markPtr, cmdPtr, objc, objv, resumeProc, resumeData);
    }
    *codePtr = RuxCompleteCommand(iPtr, cmdPtr, RUX_ERROR);
    if (TopCallback(iPtr) != markPtr) {
        RuxInsertCallbackAbove(iPtr, markPtr, resumeProc, resumeData, RuxIntToPtr(1));
        return RuxInvoked::kQueued;
    }
    return RuxInvoked::kComplete;
}

// The command queued work: its completion and the caller's resumption
// follow that work.
RuxInvoked RuxQueueCompletionAbove(Interp *iPtr, NRCallback *markPtr, Command *cmdPtr,
                                   int objc, Rux_Obj *const objv[], Rux_NRPostProc *resumeProc,
                                   Rux_ClientData resumeData) {
    RuxInsertCallbackAbove(iPtr, markPtr, NRCommand, cmdPtr, RuxIntToPtr(0), RuxIntToPtr(objc),
                           const_cast<Rux_Obj **>(objv));
    RuxInsertCallbackAbove(iPtr, markPtr, resumeProc, resumeData, RuxIntToPtr(1));
    return RuxInvoked::kQueued;
}

int RuxRunPendingChecks(Interp *iPtr, int *codePtr, int okOnly) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    if (iPtr->asyncReady != nullptr && RuxAsyncMarked(iPtr)) {
        *codePtr = Rux_AsyncInvoke(interp, *codePtr);
        if (*codePtr == RUX_ERROR) {
            return RUX_ERROR;
        }
    }
    if (okOnly && *codePtr != RUX_OK) {
        return RUX_OK;
    }
    if ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) &&
        Rux_Canceled(interp, RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
        return RUX_ERROR;
    }
    InterpLimits *limitsPtr = &iPtr->limits;
    if (limitsPtr->activeTypes != 0 &&
        RuxLimitDue(limitsPtr, RuxLimitTick(limitsPtr)) && Rux_LimitCheck(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

void ProcessUnexpectedResult(Rux_Interp *interp, int code) {
    Rux_ResetResult(interp);
    const RuxDecimal codeText(code);
    if (code == RUX_BREAK || code == RUX_CONTINUE) {
        RuxRaise(interp,
                 {"invoked \"", code == RUX_BREAK ? "break" : "continue", "\" outside of a loop"},
                 {"RUX", "UNEXPECTED_RESULT_CODE", codeText});
    } else {
        RuxRaise(interp, {"command returned bad code: ", codeText},
                 {"RUX", "UNEXPECTED_RESULT_CODE", codeText});
    }
}

int RuxInterpReady(Rux_Interp *interp) { return InterpReady(interp); }

// The nesting limit counts evaluations, which mostly run on the callback
// stack; those that nest on the machine stack as well may run out of it
// first, and then stop with the same error.
int RuxCheckMachineStack(Rux_Interp *interp) {
    if (!RuxpMachineStackLow()) {
        return RUX_OK;
    }
    return RuxRaise(interp, {"too many nested evaluations (infinite loop?)"},
                    {"RUX", "LIMIT", "STACK"});
}

// ------------------------------------------------------------ invocation

int RuxNREvalObjv(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int flags, Command *cmdPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *lookupNsPtr = iPtr->lookupNamespace;
    iPtr->lookupNamespace = nullptr;

    int tailcallMarker = 0;
    if (iPtr->evalFlags & EVAL_REDIRECTED) {
        tailcallMarker = 1;
        iPtr->evalFlags &= ~EVAL_REDIRECTED;
    }
    PushCallback(iPtr, NRCommand, nullptr, RuxIntToPtr(tailcallMarker), RuxIntToPtr(objc),
                 const_cast<Rux_Obj **>(objv));
    NRCallback *completionPtr = TopCallback(iPtr);
    if (iPtr->deferredCallbacks != nullptr) {
        NRCallback *lastPtr = iPtr->deferredCallbacks;
        while (lastPtr->next != nullptr) {
            lastPtr = lastPtr->next;
        }
        lastPtr->next = TopCallback(iPtr);
        TopCallback(iPtr) = iPtr->deferredCallbacks;
        iPtr->deferredCallbacks = nullptr;
    }

    iPtr->nestingLevel++;
    int result = InterpReady(interp);
    if (result != RUX_OK) {
        return result;
    }
    if (objc == 0) {
        return RUX_OK;
    }

    if (cmdPtr == nullptr) {
        if (!(flags & RUX_EVAL_NOERR)) {
            PushExceptionHandlers(iPtr, objc, objv, flags);
        }
        if (flags & RUX_EVAL_INVOKE) {
            if (lookupNsPtr == nullptr) {
                lookupNsPtr = iPtr->globalNamespace;
            }
        } else if (lookupNsPtr == nullptr) {
            if (flags & RUX_EVAL_GLOBAL) {
                PushCallback(iPtr, REOV_RestoreVarFrame, iPtr->variableFrame);
                iPtr->variableFrame = iPtr->rootFrame;
                lookupNsPtr = iPtr->globalNamespace;
            }
            iPtr->ensembleRewrite.sourceWords = nullptr;
        }

        cmdPtr = LookupCmdFromObj(iPtr, objv[0], lookupNsPtr);
        if (cmdPtr == nullptr) {
            return REOV_NotFound(iPtr, objc, objv, lookupNsPtr);
        }
        RuxCountCommands(iPtr, 1);
        if (iPtr->limits.exceededTypes != 0) {
            return RuxLimitExceededError(interp);
        }
    }

    if (iPtr->traces != nullptr || (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES)) {
        result = REOV_RunEnterTraces(iPtr, &cmdPtr, lookupNsPtr, objc, objv);
        if (cmdPtr == nullptr) {
            return REOV_NotFound(iPtr, objc, objv, lookupNsPtr);
        }
        if (result != RUX_OK) {
            return result;
        }
    }

    completionPtr->data[0] = cmdPtr;
    cmdPtr->refCount++;
    if (cmdPtr->nrProc == nullptr) {
        return cmdPtr->objectProc(cmdPtr->objectProcData, interp, objc, objv);
    }
    PushCallback(iPtr, NRRunObjProc, cmdPtr, RuxIntToPtr(objc), const_cast<Rux_Obj **>(objv));
    return RUX_OK;
}

int Rux_NREvalObjv(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int flags) {
    return RuxNREvalObjv(interp, objc, objv, flags, nullptr);
}

int Rux_NRCmdSwap(Rux_Interp *interp, Rux_Command *command, int objc, Rux_Obj *const objv[],
                  int flags) {
    return RuxNREvalObjv(interp, objc, objv, flags, command);
}

int Rux_NREvalObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    return RuxNREvalObjEx(interp, objPtr, flags, nullptr, RUX_NO_LOCATION_WORD);
}

int RuxEvalObjvNoPreserve(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int flags) {
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    NRCallback *rootPtr = TopCallback(RuxAsInterp(interp));
    int result = RuxNREvalObjv(interp, objc, objv, flags, nullptr);
    return RuxNRRunCallbacks(interp, result, rootPtr);
}

int Rux_EvalObjv(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int flags) {
    RuxEvalPreserve preserve(interp);
    return RuxEvalObjvNoPreserve(interp, objc, objv, flags);
}

int Rux_NRCallObjProc(Rux_Interp *interp, Rux_ObjCmdProc *objProc, Rux_ClientData clientData,
                      int objc, Rux_Obj *const objv[]) {
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    NRCallback *rootPtr = TopCallback(RuxAsInterp(interp));
    int result = objProc(clientData, interp, objc, objv);
    return RuxNRRunCallbacks(interp, result, rootPtr);
}

void RuxPushTailcallPoint(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    PushCallback(iPtr, NRCommand);
    iPtr->nestingLevel++;
}

int Rux_SetRecursionLimit(Rux_Interp *interp, int depth) {
    Interp *iPtr = RuxAsInterp(interp);
    const int old = iPtr->nestingLimit;
    if (depth > 0) {
        iPtr->nestingLimit = depth;
    }
    return old;
}

} // extern "C"
