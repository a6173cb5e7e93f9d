// result.cpp - the interpreter result and error code (interim form: value
// results only; the string-result interface comes with the interpreter core).
#include "ruxInt.h"

namespace {

void ResetObjResult(Interp *iPtr) {
    Rux_Obj *objPtr = iPtr->objResult;
    if (Rux_IsShared(objPtr)) {
        Rux_DecrRefCount(objPtr);
        iPtr->objResult = Rux_NewObj();
        Rux_IncrRefCount(iPtr->objResult);
        return;
    }
    if (objPtr->bytes != ruxEmptyStringRep) {
        RuxFreeString(objPtr);
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
    }
    if (objPtr->typePtr != nullptr) {
        if (objPtr->typePtr->freeIntRepProc != nullptr) {
            objPtr->typePtr->freeIntRepProc(objPtr);
        }
        objPtr->typePtr = nullptr;
    }
}

} // namespace

extern "C" {

void Rux_SetObjResult(Rux_Interp *interp, Rux_Obj *objPtr) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_Obj *oldPtr = iPtr->objResult;
    iPtr->objResult = objPtr;
    Rux_IncrRefCount(objPtr);
    Rux_DecrRefCount(oldPtr);
}

Rux_Obj *Rux_GetObjResult(Rux_Interp *interp) {
    return reinterpret_cast<Interp *>(interp)->objResult;
}

const char *Rux_GetStringResult(Rux_Interp *interp) {
    return Rux_GetString(Rux_GetObjResult(interp));
}

void Rux_ResetResult(Rux_Interp *interp) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    ResetObjResult(iPtr);
    if (iPtr->errorCode != nullptr) {
        Rux_DecrRefCount(iPtr->errorCode);
        iPtr->errorCode = nullptr;
    }
    if (iPtr->errorInfo != nullptr) {
        Rux_DecrRefCount(iPtr->errorInfo);
        iPtr->errorInfo = nullptr;
    }
}

void Rux_SetObjErrorCode(Rux_Interp *interp, Rux_Obj *errorObjPtr) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_IncrRefCount(errorObjPtr);
    if (iPtr->errorCode != nullptr) {
        Rux_DecrRefCount(iPtr->errorCode);
    }
    iPtr->errorCode = errorObjPtr;
}

void Rux_SetErrorCodeVA(Rux_Interp *interp, va_list argList) {
    Rux_Obj *errorObj = Rux_NewObj();
    for (const char *elem = va_arg(argList, const char *); elem != nullptr;
         elem = va_arg(argList, const char *)) {
        Rux_ListObjAppendElement(nullptr, errorObj, Rux_NewStringObj(elem, -1));
    }
    Rux_SetObjErrorCode(interp, errorObj);
}

void Rux_SetErrorCode(Rux_Interp *interp, ...) {
    va_list ap;
    va_start(ap, interp);
    Rux_SetErrorCodeVA(interp, ap);
    va_end(ap);
}

} // extern "C"
