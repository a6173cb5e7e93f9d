// coroutine.cpp - tail calls and coroutines: commands that rearrange the
// callback stack instead of nesting on the machine stack.
//
// A tail call is a callback record kept aside in its procedure's frame and
// spliced in under that procedure's invocation when the frame is popped, so
// the command runs once the invocation has completed, in the caller's
// context.  A coroutine runs on an execution environment of its own; every
// switch to it or back is a callback that changes which environment the
// trampoline reads next, with the interpreter's frames saved and restored
// around it.  Nothing of a suspended coroutine lives on the machine stack.
#include "interp/engine.h"
#include "interp/interpInt.h"

namespace {

// Activation types: a plain switch (creation, resume, yield) and a yield
// that lets the resume take any number of arguments.
constexpr int kActivatePlain = 0;
constexpr int kActivateYieldTo = 1;

// The evaluation stack a coroutine starts with, in words.
constexpr int kCoroutineStackWords = 200;

// The stack marker of a coroutine while it is made: a command written in C
// runs at once then, on the coroutine's stack, and must find the coroutine
// running (neither to be resumed, injected into nor unwound).  No frame
// lies at this address.
void *const kBeingMade = reinterpret_cast<void *>(static_cast<uintptr_t>(1));

void SaveContext(Interp *iPtr, CoroutineContext *contextPtr) {
    contextPtr->frame = iPtr->currentFrame;
    contextPtr->variableFrame = iPtr->variableFrame;
    contextPtr->commandFrame = iPtr->commandFrame;
    contextPtr->literalArgsBC = iPtr->literalArgsBC;
}

void RestoreContext(Interp *iPtr, const CoroutineContext *contextPtr) {
    iPtr->currentFrame = contextPtr->frame;
    iPtr->variableFrame = contextPtr->variableFrame;
    iPtr->commandFrame = contextPtr->commandFrame;
    iPtr->literalArgsBC = contextPtr->literalArgsBC;
}

// The full name of the variable frame's namespace as a held value, for a
// command that is to run there later.  A namespace deleted under its running
// procedure no longer answers to its name: that is an error of the script,
// not of the interpreter.
int HeldFrameNamespaceName(Rux_Interp *interp, Rux_Obj **namePtrPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *namePtr = Rux_NewStringObj(iPtr->variableFrame->namespacePtr->fullName, -1);
    Rux_IncrRefCount(namePtr);
    Namespace *nsPtr;
    if (RuxGetNamespaceFromObj(interp, namePtr, &nsPtr) != RUX_OK) {
        Rux_DecrRefCount(namePtr);
        return RUX_ERROR;
    }
    *namePtrPtr = namePtr;
    return RUX_OK;
}

// ------------------------------------------------------------ tail calls

int TailcallCleanup(Rux_ClientData data[], Rux_Interp *, int result) {
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[0]));
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[1]));
    return result;
}

// -------------------------------------------------- coroutine switching

int NRCoroutineCallerCallback(Rux_ClientData data[], Rux_Interp *interp, int result);
int RewindCoroutine(Rux_Interp *interp, CoroutineRecord *corPtr, int result);

void QueueActivation(Interp *iPtr, CoroutineRecord *corPtr, int type,
                     Rux_Obj *listPtr = nullptr, Rux_Obj *nsNamePtr = nullptr) {
    RuxPushCallback(iPtr, RuxNRCoroutineActivateCallback, corPtr, RuxIntToPtr(type), listPtr,
                    nsNamePtr);
}

// The bottom record of a coroutine's callback stack: its command has
// finished, and so has the coroutine.
int NRCoroutineExitCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *corPtr = static_cast<CoroutineRecord *>(data[0]);
    Command *cmdPtr = corPtr->command;

    cmdPtr->deleteProc = nullptr;
    Rux_DeleteCommandFromToken(interp, cmdPtr);
    RuxCleanupCommand(cmdPtr);
    corPtr->command = nullptr;

    ExecEnv *envPtr = corPtr->env;
    envPtr->coroutine = nullptr;
    corPtr->env = nullptr;
    RuxDeleteExecEnv(envPtr);
    corPtr->stackMarker = nullptr;
    Rux_DeleteHashTable(corPtr->literalArgsBC);
    Rux_Free(reinterpret_cast<char *>(corPtr->literalArgsBC));
    corPtr->literalArgsBC = nullptr;

    RestoreContext(iPtr, &corPtr->caller);
    iPtr->execEnv = corPtr->callerEnv;
    // The completion of the coroutine's first command took a level the
    // coroutine had given back when it was made.
    iPtr->nestingLevel++;
    return result;
}

// On the caller's stack, under what a yield or the coroutine's end hands
// back to it.
int NRCoroutineCallerCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *corPtr = static_cast<CoroutineRecord *>(data[0]);
    if (corPtr->env == nullptr) {
        Rux_Free(reinterpret_cast<char *>(corPtr));
        return result;
    }
    SaveContext(iPtr, &corPtr->running);
    RestoreContext(iPtr, &corPtr->caller);
    if (corPtr->command->flags & COMMAND_DELETED) {
        // Deleted while it ran: it could only be unwound once it was back
        // here.
        return RewindCoroutine(interp, corPtr, result);
    }
    return result;
}

// After yieldto, on the caller's stack: the command it named runs as a tail
// call of the invocation that resumed the coroutine.
int YieldToCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxSpliceTailcall(interp, RuxNewCallback(iPtr, RuxNRTailcallEval, data[0], data[1], nullptr,
                                             nullptr));
    return result;
}

int RewindCoroutineCallback(Rux_ClientData data[], Rux_Interp *interp, int) {
    return Rux_RestoreInterpState(interp, static_cast<Rux_InterpState>(data[0]));
}

// Unwinds a suspended coroutine to its end without running any more of its
// commands: resumed with its environment marked, every evaluation in it
// fails at once and its bytecode ends, so its stack drains to the exit
// record.  The interpreter's state as it is now comes back afterwards.
int RewindCoroutine(Rux_Interp *interp, CoroutineRecord *corPtr, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_InterpState state = Rux_SaveInterpState(interp, result);
    corPtr->env->rewinding = 1;
    RuxPushCallback(iPtr, RewindCoroutineCallback, state);
    QueueActivation(iPtr, corPtr, kActivatePlain);
    return RUX_OK;
}

void DeleteCoroutine(Rux_ClientData clientData) {
    auto *corPtr = static_cast<CoroutineRecord *>(clientData);
    if (corPtr->stackMarker != nullptr) {
        // Running: its caller's record unwinds it once control is back.
        return;
    }
    Rux_Interp *interp = corPtr->env->interp;
    NRCallback *rootPtr = RuxAsInterp(interp)->execEnv->pendingCallbacks;
    int result = RewindCoroutine(interp, corPtr, RUX_OK);
    RuxNRRunCallbacks(interp, result, rootPtr);
}

// An injected command, queued on a suspended coroutine's stack: it runs in
// the coroutine's context when the coroutine is next resumed.
int InjectCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *listPtr = static_cast<Rux_Obj *>(data[0]);
    if (result == RUX_OK) {
        result = Rux_NREvalObj(interp, listPtr, 0);
    }
    Rux_DecrRefCount(listPtr);
    return result;
}

// A code the coroutine's first command gave while the coroutine was made,
// for what follows it on the coroutine's stack.
int FirstCommandCode(Rux_ClientData data[], Rux_Interp *, int) {
    return RuxPtrToInt(data[0]);
}

} // namespace

extern "C" {

// ------------------------------------------------------------ tail calls

void RuxDiscardTailcall(Rux_Interp *interp, CallFrame *framePtr) {
    NRCallback *callbackPtr = framePtr->pendingTailcall;
    if (callbackPtr == nullptr) {
        return;
    }
    framePtr->pendingTailcall = nullptr;
    Rux_DecrRefCount(static_cast<Rux_Obj *>(callbackPtr->data[0]));
    Rux_DecrRefCount(static_cast<Rux_Obj *>(callbackPtr->data[1]));
    RuxFreeCallback(RuxAsInterp(interp), callbackPtr);
}

int RuxNRTailcallObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 1) {
        Rux_WrongNumArgs(interp, 1, objv, "?command? ?arg ...?");
        return RUX_ERROR;
    }
    CallFrame *framePtr = iPtr->variableFrame;
    if (!(framePtr->frameFlags & FRAME_IS_PROC)) {
        return RuxRaise(interp, {"tailcall can only be called from a proc or lambda"},
                        {"RUX", "TAILCALL", "ILLEGAL"});
    }
    RuxDiscardTailcall(interp, framePtr);
    if (objc == 1) {
        return RUX_RETURN;
    }
    Rux_Obj *nsNamePtr;
    if (HeldFrameNamespaceName(interp, &nsNamePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewListObj(objc - 1, objv + 1);
    Rux_IncrRefCount(listPtr);
    framePtr->pendingTailcall =
        RuxNewCallback(iPtr, RuxNRTailcallEval, listPtr, nsNamePtr, nullptr, nullptr);
    return RUX_RETURN;
}

void RuxSpliceTailcall(Rux_Interp *interp, NRCallback *tailcallPtr) {
    // Under the first invocation made in its own right: one made on behalf
    // of another command (an unknown handler, an import, an ensemble) is
    // part of that command's invocation.
    for (NRCallback *runPtr = RuxAsInterp(interp)->execEnv->pendingCallbacks; runPtr != nullptr;
         runPtr = runPtr->next) {
        if (runPtr->procedure == NRCommand && RuxPtrToInt(runPtr->data[1]) == 0) {
            tailcallPtr->next = runPtr->next;
            runPtr->next = tailcallPtr;
            return;
        }
    }
    Rux_Panic("tailcall cannot find the right splicing spot: should not happen!");
}

int RuxNRTailcallEval(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *listPtr = static_cast<Rux_Obj *>(data[0]);
    auto *nsNamePtr = static_cast<Rux_Obj *>(data[1]);
    Namespace *nsPtr = nullptr;
    if (result == RUX_OK) {
        result = RuxGetNamespaceFromObj(interp, nsNamePtr, &nsPtr);
    }
    if (result != RUX_OK) {
        Rux_DecrRefCount(listPtr);
        Rux_DecrRefCount(nsNamePtr);
        return result;
    }
    RuxPushDeferredCallback(iPtr, TailcallCleanup, listPtr, nsNamePtr, nullptr);
    iPtr->lookupNamespace = nsPtr;
    int objc;
    Rux_Obj **objv;
    Rux_ListObjGetElements(nullptr, listPtr, &objc, &objv);
    return RuxNREvalObjv(interp, objc, objv, 0, nullptr);
}

// ------------------------------------------------------------ coroutines

int RuxNRCoroutineObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name cmd ?arg ...?");
        return RUX_ERROR;
    }
    Namespace *lookupNsPtr = iPtr->variableFrame->namespacePtr;

    const char *fullName = Rux_GetString(objv[1]);
    Namespace *nsPtr;
    Namespace *altNsPtr;
    Namespace *cxtNsPtr;
    const char *tail;
    RuxGetNamespaceForQualName(interp, fullName, nullptr, 0, &nsPtr, &altNsPtr, &cxtNsPtr, &tail);
    if (nsPtr == nullptr) {
        return RuxRaise(interp, {"can't create procedure \"", fullName, "\": unknown namespace"},
                        {"RUX", "LOOKUP", "NAMESPACE"});
    }
    if (tail == nullptr || *tail == '\0') {
        return RuxRaise(interp, {"can't create procedure \"", fullName, "\": bad procedure name"},
                        {"RUX", "VALUE", "COMMAND", fullName});
    }
    if (nsPtr != iPtr->globalNamespace && tail[0] == ':') {
        return RuxRaise(interp,
                        {"can't create procedure \"", tail,
                         "\" in non-global namespace with name starting with \":\""},
                        {"RUX", "VALUE", "COMMAND", tail});
    }

    auto *corPtr = reinterpret_cast<CoroutineRecord *>(Rux_Alloc(sizeof(CoroutineRecord)));
    Rux_DString qualified;
    Rux_DStringInit(&qualified);
    if (nsPtr != iPtr->globalNamespace) {
        Rux_DStringAppend(&qualified, nsPtr->fullName, -1);
    }
    Rux_DStringAppend(&qualified, "::", 2);
    Rux_DStringAppend(&qualified, tail, -1);
    Command *cmdPtr = Rux_NRCreateCommand(interp, Rux_DStringValue(&qualified), nullptr,
                                          RuxNRInterpCoroutine, corPtr, DeleteCoroutine);
    if (cmdPtr == nullptr) {
        // The delete traces of the command it replaced deleted the
        // namespace.
        Rux_Free(reinterpret_cast<char *>(corPtr));
        RuxRaise(interp,
                 {"can't create procedure \"", Rux_DStringValue(&qualified),
                  "\": unknown namespace"},
                 {"RUX", "LOOKUP", "NAMESPACE"});
        Rux_DStringFree(&qualified);
        return RUX_ERROR;
    }
    Rux_DStringFree(&qualified);
    cmdPtr->refCount++;
    corPtr->command = cmdPtr;

    // The coroutine's table of literal-word locations starts empty: the
    // caller's records are freed as its commands complete, while the
    // coroutine may outlive every one of them.
    corPtr->literalArgsBC = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(corPtr->literalArgsBC, RUX_ONE_WORD_KEYS);
    corPtr->running.frame = iPtr->rootFrame;
    corPtr->running.variableFrame = iPtr->rootFrame;
    corPtr->running.commandFrame = nullptr;
    corPtr->running.literalArgsBC = corPtr->literalArgsBC;
    corPtr->stackMarker = nullptr;
    corPtr->levelsAside = 0;
    corPtr->resumeArgs = -1;

    corPtr->env = RuxCreateExecEnv(interp, kCoroutineStackWords);
    corPtr->env->coroutine = corPtr;
    corPtr->callerEnv = iPtr->execEnv;

    SaveContext(iPtr, &corPtr->caller);
    RestoreContext(iPtr, &corPtr->running);
    iPtr->execEnv = corPtr->env;
    corPtr->stackMarker = kBeingMade;
    RuxPushCallback(iPtr, NRCoroutineExitCallback, corPtr);
    iPtr->lookupNamespace = lookupNsPtr;
    const int code = Rux_NREvalObj(interp, Rux_NewListObj(objc - 2, objv + 2), 0);
    if (code != RUX_OK) {
        // A command written in C ran already, or the invocation failed: its
        // code is what the trampoline would have carried on with.
        RuxPushCallback(iPtr, FirstCommandCode, RuxIntToPtr(code));
    }
    corPtr->stackMarker = nullptr;
    // The level that invocation took is the coroutine's.
    iPtr->nestingLevel--;
    SaveContext(iPtr, &corPtr->running);
    RestoreContext(iPtr, &corPtr->caller);
    iPtr->execEnv = corPtr->callerEnv;

    QueueActivation(iPtr, corPtr, kActivatePlain);
    return RUX_OK;
}

// Where the trampoline switches to a coroutine or back from it.  It is
// always called by the trampoline, never in line, so its frame tells the
// machine-stack depth of the trampoline that runs it: a yield must find the
// same depth as the resume, or a C frame that evaluated a script lies
// between them and would be unwound from under its own feet.
[[gnu::noinline]] int RuxNRCoroutineActivateCallback(Rux_ClientData data[], Rux_Interp *interp,
                                                     int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *corPtr = static_cast<CoroutineRecord *>(data[0]);
    void *depthMarker = __builtin_frame_address(0);

    if (corPtr->stackMarker == nullptr) {
        RuxPushCallback(iPtr, NRCoroutineCallerCallback, corPtr);
        corPtr->stackMarker = depthMarker;
        const int depth = corPtr->levelsAside;
        corPtr->levelsAside = iPtr->nestingLevel;
        iPtr->nestingLevel += depth;
        SaveContext(iPtr, &corPtr->caller);
        corPtr->callerEnv = iPtr->execEnv;
        RestoreContext(iPtr, &corPtr->running);
        iPtr->execEnv = corPtr->env;
        return result;
    }

    const int type = RuxPtrToInt(data[1]);
    auto *listPtr = static_cast<Rux_Obj *>(data[2]);
    auto *nsNamePtr = static_cast<Rux_Obj *>(data[3]);
    if (corPtr->stackMarker != depthMarker) {
        if (listPtr != nullptr) {
            Rux_DecrRefCount(listPtr);
            Rux_DecrRefCount(nsNamePtr);
        }
        return RuxRaise(interp, {"cannot yield: C stack busy"},
                        {"RUX", "COROUTINE", "CANT_YIELD"});
    }
    if (type == kActivatePlain) {
        corPtr->resumeArgs = -1;
    } else if (type == kActivateYieldTo) {
        corPtr->resumeArgs = -2;
    } else {
        Rux_Panic("Yield received an option which is not implemented");
    }
    corPtr->stackMarker = nullptr;
    const int callerLevel = corPtr->levelsAside;
    corPtr->levelsAside = iPtr->nestingLevel - callerLevel;
    iPtr->nestingLevel = callerLevel;
    iPtr->execEnv = corPtr->callerEnv;
    if (listPtr != nullptr) {
        RuxPushCallback(iPtr, YieldToCallback, listPtr, nsNamePtr);
    }
    return result;
}

int RuxNRInterpCoroutine(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                         Rux_Obj *const objv[]) {
    auto *corPtr = static_cast<CoroutineRecord *>(clientData);
    if (corPtr->stackMarker != nullptr) {
        const char *name = Rux_GetString(objv[0]);
        return RuxRaise(interp, {"coroutine \"", name, "\" is already running"},
                        {"RUX", "COROUTINE", "BUSY"});
    }
    if (corPtr->resumeArgs == -1) {
        if (objc > 2) {
            Rux_WrongNumArgs(interp, 1, objv, "?arg?");
            return RUX_ERROR;
        }
        if (objc == 2) {
            Rux_SetObjResult(interp, objv[1]);
        }
    } else {
        if (corPtr->resumeArgs != -2 && objc != corPtr->resumeArgs + 1) {
            return RuxRaise(interp, {"wrong coro nargs; how did we get here? not implemented!"},
                            {"RUX", "WRONGARGS"});
        }
        if (objc > 1) {
            Rux_SetObjResult(interp, Rux_NewListObj(objc - 1, objv + 1));
        }
    }
    QueueActivation(RuxAsInterp(interp), corPtr, kActivatePlain);
    return RUX_OK;
}

int RuxNRYieldObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?returnValue?");
        return RUX_ERROR;
    }
    CoroutineRecord *corPtr = iPtr->execEnv->coroutine;
    if (corPtr == nullptr) {
        return RuxRaise(interp, {"yield can only be called in a coroutine"},
                        {"RUX", "COROUTINE", "ILLEGAL_YIELD"});
    }
    if (objc == 2) {
        Rux_SetObjResult(interp, objv[1]);
    }
    QueueActivation(iPtr, corPtr, RuxPtrToInt(clientData));
    return RUX_OK;
}

int RuxNRYieldToObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "command ?arg ...?");
        return RUX_ERROR;
    }
    CoroutineRecord *corPtr = iPtr->execEnv->coroutine;
    if (corPtr == nullptr) {
        return RuxRaise(interp, {"yieldto can only be called in a coroutine"},
                        {"RUX", "COROUTINE", "ILLEGAL_YIELD"});
    }
    Rux_Obj *nsNamePtr;
    if (HeldFrameNamespaceName(interp, &nsNamePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewListObj(objc - 1, objv + 1);
    Rux_IncrRefCount(listPtr);
    // The command is queued on the caller's stack only once the yield is
    // sure to happen.
    QueueActivation(iPtr, corPtr, kActivateYieldTo, listPtr, nsNamePtr);
    return RUX_OK;
}

int NRCoroInjectObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "coroName cmd ?arg1 arg2 ...?");
        return RUX_ERROR;
    }
    auto *cmdPtr = reinterpret_cast<Command *>(Rux_GetCommandFromObj(interp, objv[1]));
    if (cmdPtr == nullptr || cmdPtr->nrProc != RuxNRInterpCoroutine) {
        return RuxRaise(interp, {"can only inject a command into a coroutine"},
                        {"RUX", "LOOKUP", "COROUTINE", Rux_GetString(objv[1])});
    }
    auto *corPtr = static_cast<CoroutineRecord *>(cmdPtr->objectProcData);
    if (corPtr->stackMarker != nullptr) {
        return RuxRaise(interp, {"can only inject a command into a suspended coroutine"},
                        {"RUX", "COROUTINE", "ACTIVE"});
    }
    // Queued whole rather than started here: even a command written in C
    // then runs in the coroutine's context, and its level is counted there.
    Rux_Obj *listPtr = Rux_NewListObj(objc - 2, objv + 2);
    Rux_IncrRefCount(listPtr);
    ExecEnv *savedEnvPtr = iPtr->execEnv;
    iPtr->execEnv = corPtr->env;
    RuxPushCallback(iPtr, InjectCallback, listPtr);
    iPtr->execEnv = savedEnvPtr;
    Rux_ResetResult(interp);
    return RUX_OK;
}

} // extern "C"
