// representcmd.cpp - ::rux::unsupported::representation value, which
// describes how a value is held, for looking at conversions and sharing
// from a script.
#include "ruxInt.h"

#include <cstdio>

extern "C" int Rux_RepresentationCmd(Rux_ClientData, Rux_Interp *interp, int objc,
                                     Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "value");
        return RUX_ERROR;
    }
    Rux_Obj *valuePtr = objv[1];
    // Addresses go through the C formatter: the value formatter has no %p.
    char buffer[96];
    snprintf(buffer, sizeof(buffer), "%p", static_cast<void *>(valuePtr));
    Rux_Obj *descObj = Rux_ObjPrintf(
        "value is a %s with a refcount of %d, object pointer at %s",
        valuePtr->typePtr != nullptr ? valuePtr->typePtr->name : "pure string",
        valuePtr->refCount, buffer);
    if (valuePtr->typePtr != nullptr) {
        snprintf(buffer, sizeof(buffer), "%p:%p", valuePtr->internalRep.twoPtrValue.ptr1,
                 valuePtr->internalRep.twoPtrValue.ptr2);
        Rux_AppendStringsToObj(descObj, ", internal representation ", buffer,
                               static_cast<char *>(nullptr));
    }
    if (valuePtr->bytes != nullptr) {
        Rux_AppendToObj(descObj, ", string representation \"", -1);
        Rux_AppendLimitedToObj(descObj, valuePtr->bytes, valuePtr->length, 16, "...");
        Rux_AppendToObj(descObj, "\"", -1);
    } else {
        Rux_AppendToObj(descObj, ", no string representation", -1);
    }
    Rux_SetObjResult(interp, descObj);
    return RUX_OK;
}
