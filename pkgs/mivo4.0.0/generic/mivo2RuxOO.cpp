// mivo2RuxOO.cpp - the bridge onto the core's object system: procedure and
// forwarding methods with the extension's hooks, method invocation, method
// bodies run in a frame of their own, and the save point of the callback
// stack.
//
// These are the only places that call the object system's internal table or
// the core's internal procedure calls; the rest of the extension calls these.
#include "mivoInt.h"

namespace {

// Every procedure method of the extension is public and runs in the
// namespace of the class or object that declares it.
constexpr int kMivoMethodFlags = 0x1 | USE_DECLARER_NS;

// The core's procedure engine calls an error procedure on every error, so a
// method without an error hook of its own gets the plain line of a method.
void MethodErrorLine(Rux_Interp *interp, Rux_Obj *methodNameObj) {
    Rux_AppendObjToErrorInfo(interp, Rux_ObjPrintf("\n    (method \"%.200s\" line %d)",
                                                   Rux_GetString(methodNameObj), Rux_GetErrorLine(interp)));
}

int CallFinalizePMCall(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *nsPtr = static_cast<Rux_Namespace *>(data[0]);
    auto *postCallProc = reinterpret_cast<RuxOO_PostCallProc *>(data[1]);
    return postCallProc(data[2], interp, nullptr, nsPtr, result);
}

} // namespace

extern "C" {

void *Mivo_GetCurrentCallbackPtr(Rux_Interp *interp) {
    return reinterpret_cast<Interp *>(interp)->execEnv->pendingCallbacks;
}

int Mivo_NRRunCallbacks(Rux_Interp *interp, void *rootPtr) {
    return RuxNRRunCallbacks(interp, RUX_OK, static_cast<NRCallback *>(rootPtr));
}

Rux_Method Mivo_NewProcClassMethod(Rux_Interp *interp, Rux_Class clsPtr,
                                   RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                                   RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                                   Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                   void **clientData2) {
    return RuxOONewProcMethodEx(interp, clsPtr, preCallPtr, postCallPtr, errProc, clientData,
                                nameObj, argsObj, bodyObj, kMivoMethodFlags, clientData2);
}

Rux_Method Mivo_NewProcMethod(Rux_Interp *interp, Rux_Object oPtr, RuxOO_PreCallProc *preCallPtr,
                              RuxOO_PostCallProc *postCallPtr, RuxOO_ErrorHandlerProc *errProc,
                              Rux_ClientData clientData, Rux_Obj *nameObj, Rux_Obj *argsObj,
                              Rux_Obj *bodyObj, void **clientData2) {
    return RuxOONewProcInstanceMethodEx(interp, oPtr, preCallPtr, postCallPtr, errProc, clientData,
                                        nameObj, argsObj, bodyObj, kMivoMethodFlags, clientData2);
}

Rux_Method Mivo_NewForwardClassMethod(Rux_Interp *interp, Rux_Class clsPtr, int flag,
                                      Rux_Obj *nameObj, Rux_Obj *prefixObj) {
    return RuxOONewForwardMethod(interp, reinterpret_cast<RuxOOClass *>(clsPtr), flag, nameObj,
                                 prefixObj);
}

int Mivo_PublicObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, Rux_Class clsPtr,
                         int objc, Rux_Obj *const *objv) {
    return RuxOOInvokeObject(interp, static_cast<Rux_Object>(clientData), clsPtr, 1, objc, objv);
}

int Mivo_InvokeProcedureMethod(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                               Rux_Obj *const *objv) {
    auto *mPtr = static_cast<RuxOOMethod *>(clientData);
    auto *pmPtr = static_cast<RuxOOProcedureMethod *>(mPtr->clientData);
    Rux_Namespace *nsPtr = mPtr->declaringClassPtr != nullptr
                               ? mPtr->declaringClassPtr->thisPtr->namespacePtr
                               : mPtr->declaringObjectPtr->namespacePtr;
    return Rux_InvokeClassProcedureMethod(interp, mPtr->namePtr, nsPtr, pmPtr, objc, objv);
}

int Mivo_InvokeEnsembleMethod(Rux_Interp *interp, Rux_Namespace *nsPtr, Rux_Obj *namePtr,
                              Proc *procPtr, int objc, Rux_Obj *const *objv) {
    RuxOOProcedureMethod pm{};
    pm.procPtr = procPtr;
    pm.flags = USE_DECLARER_NS;
    return Rux_InvokeClassProcedureMethod(interp, namePtr, nsPtr, &pm, objc, objv);
}

int Rux_InvokeClassProcedureMethod(Rux_Interp *interp, Rux_Obj *namePtr, Rux_Namespace *nsPtr,
                                   RuxOOProcedureMethod *pmPtr, int objc, Rux_Obj *const *objv) {
    Proc *procPtr = pmPtr->procPtr;
    // The body compiles against the method's namespace through a command
    // record that lives only as long as the compilation: the procedure's own
    // command is back in place before the body can run.
    Command cmd{};
    cmd.namespacePtr = reinterpret_cast<Namespace *>(nsPtr);
    Command *outerCommand = procPtr->command;
    procPtr->command = &cmd;
    int result = RuxProcCompileProc(interp, procPtr, procPtr->body, reinterpret_cast<Namespace *>(nsPtr),
                                    "body of method", Rux_GetString(namePtr));
    procPtr->command = outerCommand;
    if (result != RUX_OK) {
        return result;
    }
    CallFrame *framePtr = nullptr;
    result = RuxPushStackFrame(interp, &framePtr, reinterpret_cast<Namespace *>(nsPtr),
                               FRAME_IS_PROC | FRAME_IS_METHOD);
    if (result != RUX_OK) {
        return result;
    }
    framePtr->clientData = nullptr;
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;
    if (pmPtr->preCallProc != nullptr) {
        int isFinished = 0;
        result = pmPtr->preCallProc(pmPtr->clientData, interp, nullptr,
                                    reinterpret_cast<Rux_CallFrame *>(framePtr), &isFinished);
        if (isFinished || result != RUX_OK) {
            Rux_PopCallFrame(interp);
            RuxStackFree(interp, framePtr);
            return result;
        }
    }
    if (pmPtr->postCallProc != nullptr) {
        Rux_NRAddCallback(interp, CallFinalizePMCall, nsPtr,
                          reinterpret_cast<Rux_ClientData>(pmPtr->postCallProc), pmPtr->clientData,
                          nullptr);
    }
    return RuxNRInterpProcCore(interp, namePtr, 1,
                               pmPtr->errProc != nullptr ? pmPtr->errProc : MethodErrorLine);
}

Rux_Obj *Mivo_RuxOOObjectName(Rux_Interp *interp, Rux_Object oPtr) {
    auto *objectPtr = reinterpret_cast<RuxOOObject *>(oPtr);
    if (objectPtr->cachedNameObj == nullptr) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_GetCommandFullName(interp, objectPtr->command, namePtr);
        Rux_IncrRefCount(namePtr);
        objectPtr->cachedNameObj = namePtr;
    }
    return objectPtr->cachedNameObj;
}

int Mivo_SelfCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const *objv) {
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->variableFrame;
    // A body run by Rux_InvokeClassProcedureMethod has a method frame but no
    // call context, hence no object of its own.
    auto *contextPtr = framePtr != nullptr && (framePtr->frameFlags & FRAME_IS_METHOD)
                           ? static_cast<RuxOOCallContext *>(framePtr->clientData)
                           : nullptr;
    if (contextPtr != nullptr) {
        if (objc != 1) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, Mivo_RuxOOObjectName(
                                     interp, reinterpret_cast<Rux_Object>(contextPtr->oPtr)));
        return RUX_OK;
    }
    Rux_AppendResult(interp, Rux_GetString(objv[0]), " may only be called from inside a method",
                     nullptr);
    return RUX_ERROR;
}

// ------------------------------------------------ delegation at creation

// A delegation to a component that each object holds for itself forwards
// from the object, so that objects of one class never share its target.
Rux_Method Mivo_NewForwardObjectMethod(Rux_Interp *interp, Rux_Object oPtr, int flag, Rux_Obj *nameObj,
                                       Rux_Obj *prefixObj) {
    return RuxOONewForwardInstanceMethod(interp, reinterpret_cast<RuxOOObject *>(oPtr), flag, nameObj,
                                         prefixObj);
}

} // extern "C"
