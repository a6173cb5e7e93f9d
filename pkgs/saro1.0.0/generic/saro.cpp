// saro.cpp - the connectivity core's entry point and its two commands.
//
// Loading creates ::saro::tokenize and ::saro::mapSqlState and provides
// package saro with its function table, which the drivers bind to.  A second
// load into the same interpreter makes the commands again and provides the
// same version, which the package mechanism accepts.
#include "saro.h"

namespace {

int SaroMapSqlStateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "sqlstate");
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(Saro_MapSqlState(Rux_GetString(objv[1])), -1));
    return RUX_OK;
}

int SaroTokenizeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "statement");
        return RUX_ERROR;
    }
    Rux_Obj *piecesPtr = Saro_TokenizeSql(interp, Rux_GetString(objv[1]));
    if (piecesPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, piecesPtr);
    return RUX_OK;
}

struct CommandRow {
    const char *name;
    Rux_ObjCmdProc *proc;
};

constexpr CommandRow kCommandTable[] = {
    {"::saro::mapSqlState", SaroMapSqlStateObjCmd},
    {"::saro::tokenize", SaroTokenizeObjCmd},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int Saro_Init(Rux_Interp *interp) {
    if (Rux_InitStubs(interp, "8.6", 0) == nullptr) {
        return RUX_ERROR;
    }
    for (const CommandRow &row : kCommandTable) {
        Rux_CreateObjCommand(interp, row.name, row.proc, nullptr, nullptr);
    }
    return Rux_PkgProvideEx(interp, "saro", "1.0.0", const_cast<SaroStubs *>(&saroStubs)) == RUX_ERROR
               ? RUX_ERROR
               : RUX_OK;
}
