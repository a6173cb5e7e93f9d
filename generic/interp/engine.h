// engine.h - what the evaluation engine's own files share.
#ifndef RUX_INTERP_ENGINE_H
#define RUX_INTERP_ENGINE_H

#include "interp/builtins.h"
#include "interp/interpInt.h"
#include "bytecode/ruxCompile.h"
#include "interp/proccall.h"

// Holds the interpreter for the rest of the scope when an evaluation starts
// at the outermost level, so that a command deleting its own interpreter
// only marks it: the record is freed when the outermost evaluation returns.
// Nested evaluations are covered by the outermost hold.
class RuxEvalPreserve {
  public:
    explicit RuxEvalPreserve(Rux_Interp *interp)
        : interp_(RuxAsInterp(interp)->nestingLevel == 0 ? interp : nullptr) {
        if (interp_ != nullptr) {
            Rux_Preserve(interp_);
        }
    }
    ~RuxEvalPreserve() {
        if (interp_ != nullptr) {
            Rux_Release(interp_);
        }
    }
    RuxEvalPreserve(const RuxEvalPreserve &) = delete;
    RuxEvalPreserve &operator=(const RuxEvalPreserve &) = delete;

  private:
    Rux_Interp *interp_;
};

// A callback record, on no list yet.  A record fits in a value cell: it is
// taken from the free cells of the interpreter's allocator cache and goes
// back to them (RuxFreeCallback).
[[gnu::always_inline]] inline NRCallback *RuxNewCallback(Interp *iPtr, Rux_NRPostProc *procPtr, Rux_ClientData d0,
                                  Rux_ClientData d1, Rux_ClientData d2, Rux_ClientData d3) {
    auto *callbackPtr = reinterpret_cast<NRCallback *>(RuxAllocCellFrom(iPtr->allocCache));
    callbackPtr->procedure = procPtr;
    callbackPtr->data[0] = d0;
    callbackPtr->data[1] = d1;
    callbackPtr->data[2] = d2;
    callbackPtr->data[3] = d3;
    callbackPtr->next = nullptr;
    return callbackPtr;
}

inline void RuxFreeCallback(Interp *iPtr, NRCallback *callbackPtr) {
    RuxFreeCellTo(iPtr->allocCache, reinterpret_cast<Rux_Obj *>(callbackPtr));
}

// Queues a callback on the current environment's callback stack, as
// Rux_NRAddCallback does, for the engine's own callers (whose procedure is
// never null); gives the record.
[[gnu::always_inline]] inline NRCallback *RuxPushCallback(Interp *iPtr, Rux_NRPostProc *procPtr,
                                   Rux_ClientData d0 = nullptr, Rux_ClientData d1 = nullptr,
                                   Rux_ClientData d2 = nullptr, Rux_ClientData d3 = nullptr) {
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, d3);
    NRCallback *&topPtr = iPtr->execEnv->pendingCallbacks;
    callbackPtr->next = topPtr;
    topPtr = callbackPtr;
    return callbackPtr;
}

// Queues a callback right above markPtr on eePtr's callback stack, below
// whatever was queued since.
inline void RuxInsertCallbackAbove(Interp *iPtr, ExecEnv *eePtr, NRCallback *markPtr,
                                   Rux_NRPostProc *procPtr, Rux_ClientData d0 = nullptr,
                                   Rux_ClientData d1 = nullptr, Rux_ClientData d2 = nullptr,
                                   Rux_ClientData d3 = nullptr) {
    NRCallback **linkPtr = &eePtr->pendingCallbacks;
    while (*linkPtr != markPtr) {
        if (*linkPtr == nullptr) {
            Rux_Panic("callback record not on the callback stack");
        }
        linkPtr = &(*linkPtr)->next;
    }
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, d3);
    callbackPtr->next = markPtr;
    *linkPtr = callbackPtr;
}

inline void RuxInsertCallbackAbove(Interp *iPtr, NRCallback *markPtr, Rux_NRPostProc *procPtr,
                                   Rux_ClientData d0 = nullptr, Rux_ClientData d1 = nullptr,
                                   Rux_ClientData d2 = nullptr, Rux_ClientData d3 = nullptr) {
    RuxInsertCallbackAbove(iPtr, iPtr->execEnv, markPtr, procPtr, d0, d1, d2, d3);
}

// Queues a callback on deferredCallbacks: the next invocation places it right
// above its completion callback, so it runs once that command's own work is
// done.
inline void RuxPushDeferredCallback(Interp *iPtr, Rux_NRPostProc *procPtr, Rux_ClientData d0,
                                    Rux_ClientData d1, Rux_ClientData d2) {
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, nullptr);
    callbackPtr->next = iPtr->deferredCallbacks;
    iPtr->deferredCallbacks = callbackPtr;
}

// The completion of an invocation: the command record, when one is held,
// goes only when its command was deleted while it ran (RuxCleanupCommand in
// line), the nesting level drops back, and the checks after a command are
// made on *resultPtr.  Gives whether they found nothing to do: then nothing
// they run (an asynchronous handler) can have queued work.
[[gnu::always_inline]] inline bool RuxFinishCommand(Interp *iPtr, Command *cmdPtr,
                                                    int *resultPtr) {
    if (cmdPtr != nullptr && --cmdPtr->refCount <= 0) {
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
    iPtr->nestingLevel--;
    if (RuxNothingPending(iPtr)) [[likely]] {
        return true;
    }
    if (RuxRunPendingChecks(iPtr, resultPtr, 1) != RUX_OK) {
        *resultPtr = RUX_ERROR;
    }
    return false;
}

// The completion of an invocation, giving its code.
[[gnu::always_inline]] inline int RuxCompleteCommand(Interp *iPtr, Command *cmdPtr, int result) {
    RuxFinishCommand(iPtr, cmdPtr, &result);
    return result;
}

// The end of a procedure call RuxInvokeDirect made, from the words its body's
// frame (or its end record) keeps: what the general path queues as three
// records (the procedure's end, the invocation's completion, the caller's
// resumption) in that order.
// Gives 1 when the caller's resumption is to follow at once; work queued
// between them, or a switched environment, sends the rest back to the
// callback stack in the same order (and gives 0).  A pending tail call, which
// is spliced in relative to the invocation's own records, gets them all.
[[gnu::always_inline]] inline int RuxEndDirectProcCallIn(Interp *iPtr, Rux_ClientData data[],
                                                         int *resultPtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    ExecEnv *eePtr = iPtr->execEnv;
    NRCallback *markPtr = eePtr->pendingCallbacks;
    CallFrame *framePtr = iPtr->currentFrame;
    const int objc = framePtr->wordCount;
    Rux_Obj *const *objv = framePtr->words;
    if (framePtr->pendingTailcall != nullptr) [[unlikely]] {
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, false, objc, objv);
        *resultPtr = ruxproc::EndProcCall(interp, framePtr->words[0], ruxproc::MakeProcError,
                                          *resultPtr);
        return 0;
    }
    int result =
        ruxproc::EndProcCall(interp, framePtr->words[0], ruxproc::MakeProcError, *resultPtr);
    if (iPtr->execEnv != eePtr || eePtr->pendingCallbacks != markPtr) [[unlikely]] {
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, false, objc, objv);
        *resultPtr = result;
        return 0;
    }
    const bool quiet = RuxFinishCommand(iPtr, static_cast<Command *>(data[2]), &result);
    *resultPtr = result;
    if (!quiet && (iPtr->execEnv != eePtr || eePtr->pendingCallbacks != markPtr)) [[unlikely]] {
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, true, objc, objv);
        return 0;
    }
    return 1;
}

// What an invocation made in line leaves when its command queued work of its
// own: the command's completion and the caller's resumption (resumeProc with
// resumeData and 1) go right above markPtr, below that work.  Gives 2.
extern "C" int RuxQueueCompletionAbove(Interp *iPtr, NRCallback *markPtr, Command *cmdPtr,
                                       int objc, Rux_Obj *const objv[],
                                       Rux_NRPostProc *resumeProc, Rux_ClientData resumeData);

// What is left of a direct procedure call whose body did not start: a call
// that failed before it (started 0, its code an error), or one whose body
// the rewinding environment refused (started 1).  The command is held.
// Answers as RuxInvokeDirect.
extern "C" int RuxProcStartFailed(Interp *iPtr, Command *cmdPtr, NRCallback *markPtr,
                                  int started, int objc, Rux_Obj *const objv[],
                                  Rux_NRPostProc *resumeProc, Rux_ClientData resumeData,
                                  int *codePtr);

// A procedure called straight from compiled code, its command cmdPtr held and
// the invocation's readiness done: its body is left for the caller to enter
// (3, outcomePtr->enterPtr), and carries the end of the call itself, whoever
// runs it.
[[gnu::always_inline]] inline int RuxStartDirectProc(Interp *iPtr, Command *cmdPtr,
                                                     NRCallback *markPtr, int objc,
                                                     Rux_Obj *const objv[],
                                                     Rux_NRPostProc *resumeProc,
                                                     Rux_ClientData resumeData,
                                                     RuxInvokeOutcome *outcomePtr) {
    const int started = ruxproc::InterpProcDirect(static_cast<Proc *>(cmdPtr->objectProcData),
                                                  iPtr, objc, objv, outcomePtr);
    auto *bodyPtr = static_cast<BytecodeFrame *>(outcomePtr->enterPtr);
    if (started && bodyPtr != nullptr) [[likely]] {
        bodyPtr->directEnd[0] = reinterpret_cast<void *>(resumeProc);
        bodyPtr->directEnd[1] = resumeData;
        bodyPtr->directEnd[2] = cmdPtr;
        return 3;
    }
    return RuxProcStartFailed(iPtr, cmdPtr, markPtr, started, objc, objv, resumeProc, resumeData,
                              &outcomePtr->code);
}

// The command compiled code may invoke in line (RuxInvokeInLine): the word's
// cached command, when it is one written in C or a procedure (no other
// non-recursive procedure, no execution traces), nothing watches or
// redirects the call, and none of what the readiness checks stop a command
// for is set, so that they would only have reset the result.  Otherwise
// null, with the cached command in *cachedPtrPtr when one was found, for
// RuxInvokeDirect.
[[gnu::always_inline]] inline Command *RuxInLineCommand(Interp *iPtr, Rux_Obj *const objv[],
                                                        Command **cachedPtrPtr) {
    if (iPtr->lookupNamespace != nullptr || iPtr->traces != nullptr ||
        iPtr->deferredCallbacks != nullptr || (iPtr->evalFlags & EVAL_REDIRECTED) ||
        (iPtr->flags & (INTERP_DELETED | EVAL_CANCELED | RUX_CANCEL_UNWIND)) ||
        iPtr->execEnv->rewinding || iPtr->nestingLevel >= iPtr->nestingLimit ||
        iPtr->limits.exceededTypes != 0) {
        return nullptr;
    }
    Command *cmdPtr = RuxCachedCommand(iPtr, objv[0]);
    if (cmdPtr == nullptr || (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES) ||
        (cmdPtr->nrProc != nullptr && cmdPtr->nrProc != RuxNRInterpProc)) {
        *cachedPtrPtr = cmdPtr;
        return nullptr;
    }
    return cmdPtr;
}

// Whether an in-line command is a `return` with a result word or none and
// no options, with nothing set that the checks after a command look at, so
// that they too could do nothing.  The command changes none of that itself,
// so those checks are made before it (only another thread's mark of a
// handler could come between, and the loop's check at its next instruction
// sees it); it cannot delete commands or queue work, so it is neither held
// nor watched for queued work.
[[gnu::always_inline]] inline bool RuxIsPlainReturn(Interp *iPtr, Command *cmdPtr, int objc) {
    return cmdPtr->objectProc == Rux_ReturnObjCmd && objc <= 2 && RuxNothingPending(iPtr);
}

// The plain return itself, its command's plain case: the result is reset to
// the result word (or left empty), which leaves level 1 and code ok as a
// plain return does, and the return options become the plain ones.  Gives
// RUX_RETURN.
[[gnu::always_inline]] inline int RuxPlainReturnInLine(Interp *iPtr, int objc,
                                                       Rux_Obj *const objv[]) {
    if (objc == 2) {
        RuxResetResultTo(iPtr, objv[1]);
    } else {
        RuxResetResult(iPtr);
    }
    Rux_Obj *optionsPtr = RuxPlainReturnOptions();
    Rux_IncrRefCount(optionsPtr);
    iPtr->returnOptions = optionsPtr;
    iPtr->ensembleRewrite.sourceWords = nullptr;
    iPtr->commandCount++;
    return RUX_RETURN;
}

// RuxInvokeDirect's paths for a command written in C and for a procedure,
// made in line by compiled code for a command RuxInLineCommand gave (a plain
// return is made by RuxPlainReturnInLine instead).  The rest is as
// RuxInvokeDirect does it, in its order; its answers are RuxInvokeDirect's.
[[gnu::always_inline]] inline int RuxInvokeInLine(Interp *iPtr, Command *cmdPtr, int objc,
                                                  Rux_Obj *const objv[],
                                                  Rux_NRPostProc *resumeProc,
                                                  Rux_ClientData resumeData,
                                                  RuxInvokeOutcome *outcomePtr) {
    int *codePtr = &outcomePtr->code;
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    NRCallback *markPtr = iPtr->execEnv->pendingCallbacks;
    if (cmdPtr->nrProc != nullptr) {
        iPtr->nestingLevel++;
        RuxResetResult(iPtr);
        iPtr->ensembleRewrite.sourceWords = nullptr;
        iPtr->commandCount++;
        cmdPtr->refCount++;
        return RuxStartDirectProc(iPtr, cmdPtr, markPtr, objc, objv, resumeProc, resumeData,
                                  outcomePtr);
    }
    iPtr->nestingLevel++;
    RuxResetResult(iPtr);
    iPtr->ensembleRewrite.sourceWords = nullptr;
    iPtr->commandCount++;
    cmdPtr->refCount++;
    int result = cmdPtr->objectProc(cmdPtr->objectProcData, interp, objc, objv);
    if (iPtr->execEnv->pendingCallbacks != markPtr) {
        *codePtr = result;
        return RuxQueueCompletionAbove(iPtr, markPtr, cmdPtr, objc, objv, resumeProc, resumeData);
    }
    const bool quiet = RuxFinishCommand(iPtr, cmdPtr, &result);
    *codePtr = result;
    if (!quiet && iPtr->execEnv->pendingCallbacks != markPtr) {
        RuxInsertCallbackAbove(iPtr, markPtr, resumeProc, resumeData, RuxIntToPtr(1));
        return 2;
    }
    return 1;
}

// Rux_EvalObjv for callers that already hold the interpreter.
extern "C" int RuxEvalObjvNoPreserve(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                                     int flags);

#endif // RUX_INTERP_ENGINE_H
