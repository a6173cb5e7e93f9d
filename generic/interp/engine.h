// engine.h - what the evaluation engine's own files share.
#ifndef RUX_INTERP_ENGINE_H
#define RUX_INTERP_ENGINE_H

#include "interp/builtins.h"
#include "interp/interpInt.h"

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

// Whether the periodic checks would find nothing to do: no cancellation
// requested, no limit enabled, no asynchronous handler marked.
[[gnu::always_inline]] inline bool RuxNothingPending(Interp *iPtr) {
    return ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) | iPtr->limits.activeTypes) == 0 &&
           (iPtr->asyncReady == nullptr || *iPtr->asyncReady == 0);
}

// A `return` with a result word or none and no options, its command cmdPtr
// (with Rux_ReturnObjCmd as its procedure) the cached one of an invocation
// nothing watches or redirects, which the general path would only get
// ready for, count and hand to Rux_ReturnObjCmd: done here, the command's
// plain case included, when nothing the readiness checks or the checks after
// the command look at is set, so that neither could do anything.  The
// command changes none of that itself, so the checks after it are made
// before it (only another thread's mark of a handler could come between, and
// the loop's check at its next instruction sees it).  Gives false, having
// done nothing, when the general path must run.
[[gnu::always_inline]] inline bool RuxInvokePlainReturn(Interp *iPtr, Command *cmdPtr, int objc,
                                                        Rux_Obj *const objv[], int *codePtr) {
    if (objc > 2 || cmdPtr->nrProc != nullptr ||
        (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES) || (iPtr->flags & INTERP_DELETED) ||
        iPtr->execEnv->rewinding || iPtr->nestingLevel >= iPtr->nestingLimit ||
        iPtr->limits.exceededTypes != 0 || !RuxNothingPending(iPtr)) {
        return false;
    }
    RuxResetResult(iPtr);
    iPtr->ensembleRewrite.sourceWords = nullptr;
    iPtr->commandCount++;
    // Rux_ReturnObjCmd's own plain case.
    *codePtr = RuxProcessPlainReturn(reinterpret_cast<Rux_Interp *>(iPtr));
    if (objc == 2) {
        Rux_SetObjResult(reinterpret_cast<Rux_Interp *>(iPtr), objv[1]);
    }
    return true;
}

// Rux_EvalObjv for callers that already hold the interpreter.
extern "C" int RuxEvalObjvNoPreserve(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                                     int flags);

#endif // RUX_INTERP_ENGINE_H
