// exprcmd.cpp - the expr command.
//
// The words after the command name are one expression (joined by spaces
// when there are several), evaluated without recursing on the machine
// stack: the command queues its completion and lets the bytecode run.
#include "ruxInt.h"

namespace {

// The value evaluated into becomes the result; errors pass through as the
// expression raised them.
int ExprCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *exprPtr = static_cast<Rux_Obj *>(data[0]);
    auto *resultPtr = static_cast<Rux_Obj *>(data[1]);
    if (result == RUX_OK) {
        Rux_SetObjResult(interp, resultPtr);
    }
    Rux_DecrRefCount(resultPtr);
    Rux_DecrRefCount(exprPtr);
    return result;
}

} // namespace

extern "C" {

int RuxNRExprObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arg ?arg ...?");
        return RUX_ERROR;
    }
    if (objc > 2 && RuxCheckConcatSize(interp, objc - 1, objv + 1) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *exprPtr = objc == 2 ? objv[1] : Rux_ConcatObj(objc - 1, objv + 1);
    Rux_IncrRefCount(exprPtr);
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_IncrRefCount(resultPtr);
    Rux_NRAddCallback(interp, ExprCallback, exprPtr, resultPtr, nullptr, nullptr);
    return Rux_NRExprObj(interp, exprPtr, resultPtr);
}

RUX_NR_OBJ_PROC(Rux_ExprObjCmd, RuxNRExprObjCmd)

} // extern "C"
