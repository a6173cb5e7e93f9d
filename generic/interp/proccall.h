// proccall.h - the set-up and tear-down of a procedure call, in line for
// the engine's own callers (the invocation paths and the interpreter loop):
// every procedure call runs them, and apart they cost more in saved
// registers than in work.
#ifndef RUX_INTERP_PROCCALL_H
#define RUX_INTERP_PROCCALL_H

#include "interp/interpInt.h"
#include "bytecode/ruxCompile.h"

namespace ruxproc {

// Out of line, in proc.cpp.
void InitLocalCache(Proc *procPtr);
void InitResolvedLocals(Interp *iPtr, CallFrame *framePtr, ByteCode *codePtr, Rux_Var *firstSlot,
                        Namespace *nsPtr);
int ProcWrongNumArgs(Rux_Interp *interp, int skip);
void MakeProcError(Rux_Interp *interp, Rux_Obj *procNameObj);
// A break or continue that left a procedure's body: the error it becomes.
int LoopCodeError(Rux_Interp *interp, int result, Rux_Obj *procNameObj, ProcErrorProc *errorProc);
// What is left of a direct procedure call's end once something else was
// queued: the invocation's completion (unless done) and the caller's
// resumption go onto eePtr's callback stack right above markPtr, below that
// work.
void RequeueDirectProcEnd(Interp *iPtr, ExecEnv *eePtr, NRCallback *markPtr,
                          Rux_ClientData data[], bool completed, int objc, Rux_Obj *const objv[]);

inline ByteCode *ProcBodyCode(Rux_Obj *bodyPtr) {
    return static_cast<ByteCode *>(bodyPtr->internalRep.twoPtrValue.ptr1);
}

// Where the slots of a frame pushed by PushProcCallFrame lie.  A frame
// pushed by anybody else gets its slots in a block of their own, which never
// starts here: every block follows a marker word.
inline Rux_Var *SlotsRoom(CallFrame *framePtr) { return reinterpret_cast<Rux_Var *>(framePtr + 1); }

inline bool BodyIsCurrent(Interp *iPtr, Rux_Obj *bodyPtr, Namespace *nsPtr) {
    if (bodyPtr->typePtr != &ruxByteCodeType) {
        return false;
    }
    ByteCode *codePtr = ProcBodyCode(bodyPtr);
    return codePtr->interpHandle->ptr == iPtr && codePtr->compileEpoch == iPtr->compileEpoch &&
           codePtr->namespacePtr == nsPtr && codePtr->namespaceEpoch == nsPtr->resolverEpoch;
}

// The set-up and tear-down of a call are forced in line: every procedure
// call runs them, and apart they cost more in saved registers than in work.
[[gnu::always_inline]] inline int PushProcCallFrame(Proc *procPtr, Rux_Interp *interp, int objc,
                                                    Rux_Obj *const objv[], bool isLambda) {
    Interp *iPtr = RuxAsInterp(interp);
    // The command's namespace, so a renamed procedure runs where it now is.
    Namespace *nsPtr = procPtr->command->namespacePtr;
    Rux_Obj *bodyPtr = procPtr->body;

    if (!BodyIsCurrent(iPtr, bodyPtr, nsPtr)) {
        int result = RuxProcCompileProc(interp, procPtr, bodyPtr, nsPtr,
                                        isLambda ? "body of lambda term" : "body of proc",
                                        Rux_GetString(objv[isLambda ? 1 : 0]));
        if (result != RUX_OK) {
            return result;
        }
    }

    // The frame and its compiled-local slots are one block of the evaluation
    // stack: one allocation and one free per call.
    auto *framePtr = static_cast<CallFrame *>(RuxStackAllocIn(
        iPtr, static_cast<int>(sizeof(CallFrame) +
                                 sizeof(Rux_Var) * static_cast<size_t>(procPtr->compiledLocalCount))));
    RuxCheckFrameNamespace(nsPtr);
    RuxPushFrameIn(iPtr, framePtr, nsPtr,
                   isLambda ? (FRAME_IS_PROC | FRAME_IS_LAMBDA) : FRAME_IS_PROC);
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;
    framePtr->compiledLocals = SlotsRoom(framePtr);
    return RUX_OK;
}

// Binds the words after the first skip ones to the formal arguments of the
// procedure of the frame just pushed, and prepares its other locals.
[[gnu::always_inline]] inline int InitArgsAndLocals(Rux_Interp *interp, int skip) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    Proc *procPtr = framePtr->procedure;
    ByteCode *codePtr = ProcBodyCode(procPtr->body);
    int localCount = procPtr->compiledLocalCount;
    int argCount = procPtr->argumentCount;

    if (localCount > 0) {
        if (codePtr->localCache == nullptr) {
            InitLocalCache(procPtr);
        }
        framePtr->localCache = codePtr->localCache;
        framePtr->localCache->refCount++;
    }
    Rux_Var *slots = framePtr->compiledLocals;
    if (slots != SlotsRoom(framePtr)) {
        slots = static_cast<Rux_Var *>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Var) * static_cast<size_t>(localCount))));
        framePtr->compiledLocals = slots;
    }
    framePtr->compiledLocalCount = localCount;

    Rux_Var *varPtr = slots;
    int given = framePtr->wordCount - skip;
    Rux_Obj *const *words = framePtr->words + skip;

    if (argCount > 0) {
        const Rux_Var *protoPtr = RuxLocalCacheArgPrototypes(framePtr->localCache);
        if (given == argCount && !(protoPtr[argCount - 1].flags & VF_ARGS)) [[likely]] {
            // A word for every formal argument, the usual call.
            for (int i = 0; i < argCount; i++, varPtr++) {
                varPtr->flags = 0;
                varPtr->value.objPtr = words[i];
                Rux_IncrRefCount(words[i]);
            }
            goto otherLocals;
        }
        int bound = given < argCount - 1 ? given : argCount - 1;
        int i = 0;
        for (; i < bound; i++, varPtr++) {
            varPtr->flags = 0;
            varPtr->value.objPtr = words[i];
            Rux_IncrRefCount(words[i]);
        }
        for (; i < argCount - 1; i++, varPtr++) {
            Rux_Obj *defaultPtr = protoPtr[i].value.objPtr;
            if (defaultPtr == nullptr) {
                goto incorrectArgs;
            }
            varPtr->flags = 0;
            varPtr->value.objPtr = defaultPtr;
            Rux_IncrRefCount(defaultPtr);
        }

        Rux_Obj *lastPtr;
        if (protoPtr[i].flags & VF_ARGS) {
            int rest = given - i;
            lastPtr = Rux_NewListObj(rest > 0 ? rest : 0, words + i);
        } else if (given == argCount) {
            lastPtr = words[i];
        } else if (given < argCount && protoPtr[i].value.objPtr != nullptr) {
            lastPtr = protoPtr[i].value.objPtr;
        } else {
            goto incorrectArgs;
        }
        varPtr->flags = 0;
        varPtr->value.objPtr = lastPtr;
        Rux_IncrRefCount(lastPtr);
        varPtr++;
    } else if (given > 0) {
        goto incorrectArgs;
    }

otherLocals:
    {
        Namespace *nsPtr = framePtr->namespacePtr;
        if (nsPtr->compiledVarResProc == nullptr && iPtr->resolvers == nullptr) {
            for (Rux_Var *endPtr = slots + localCount; varPtr < endPtr; varPtr++) {
                varPtr->flags = 0;
                varPtr->value.objPtr = nullptr;
            }
        } else {
            InitResolvedLocals(iPtr, framePtr, codePtr, varPtr, nsPtr);
        }
    }
    return RUX_OK;

incorrectArgs:
    // The frame is popped by the caller: every slot must be empty or bound.
    memset(static_cast<void *>(varPtr), 0,
           sizeof(Rux_Var) * static_cast<size_t>(slots + localCount - varPtr));
    return ProcWrongNumArgs(interp, skip);
}

// Pops the procedure frame on top, then frees its slots and the frame
// itself, in the reverse order of their allocation.
[[gnu::always_inline]] inline void PopProcFrame(Rux_Interp *interp) {
    CallFrame *framePtr = RuxAsInterp(interp)->currentFrame;
    Rux_Var *slots = framePtr->compiledLocals;
    RuxPopCallFrameIn(RuxAsInterp(interp));
    if (slots != SlotsRoom(framePtr)) {
        RuxStackFree(interp, slots);
    }
    RuxStackFreeIn(RuxAsInterp(interp), framePtr);
}

// The end of a procedure's call: its result code made final, its frame
// popped.
[[gnu::always_inline]] inline int EndProcCall(Rux_Interp *interp, Rux_Obj *procNameObj,
                                              ProcErrorProc *errorProc, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    Proc *procPtr = iPtr->currentFrame->procedure;

    switch (result) {
    case RUX_RETURN:
        // A return of the procedure itself (level 1, most of them) ends here
        // with its code; others go one level further out.
        if (iPtr->returnLevel == 1) {
            result = iPtr->returnCode;
            iPtr->returnCode = RUX_OK;
            if (result == RUX_ERROR) {
                iPtr->flags |= ERROR_LEGACY_COPY;
            }
        } else {
            result = RuxUpdateReturnInfo(interp);
        }
        break;
    case RUX_BREAK:
    case RUX_CONTINUE:
        result = LoopCodeError(interp, result, procNameObj, errorProc);
        break;
    case RUX_ERROR:
        errorProc(interp, procNameObj);
        break;
    default:
        break;
    }

    PopProcFrame(interp);
    // Only now: unset traces fired while the frame is popped may still look
    // at its procedure, even one whose command was deleted during the call.
    if (--procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
    }
    return result;
}

// A procedure called by the engine's direct invocation: the same call as
// RuxNRInterpProc up to its body, whose activation is left to the caller to
// enter (outcomePtr->enterPtr, null when the environment is being rewound).
// Gives 0 when the call failed before its body, which then ends as a
// command written in C.
[[gnu::always_inline]] inline int InterpProcDirect(Proc *procPtr, Interp *iPtr, int objc,
                                                   Rux_Obj *const objv[],
                                                   RuxInvokeOutcome *outcomePtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    outcomePtr->code = RUX_ERROR;
    outcomePtr->enterPtr = nullptr;
    if (PushProcCallFrame(procPtr, interp, objc, objv, false) != RUX_OK) {
        return 0;
    }
    if (InitArgsAndLocals(interp, 1) != RUX_OK) {
        PopProcFrame(interp);
        return 0;
    }
    procPtr->refCount++;
    outcomePtr->enterPtr = RuxNewActivationIn(iPtr, ProcBodyCode(procPtr->body));
    if (outcomePtr->enterPtr != nullptr) {
        outcomePtr->code = RUX_OK;
    }
    return 1;
}

} // namespace ruxproc

#endif // RUX_INTERP_PROCCALL_H
