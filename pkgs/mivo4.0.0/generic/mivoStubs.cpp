// mivoStubs.cpp - auto-load stubs: commands standing for classes whose
// definitions the auto-loader has not read yet.
//
// A stub is marked by its delete procedure alone, so that defining the real
// class over it can tell it from a command that must not be replaced.  Its
// first call loads the definition and makes the same call again, now of the
// class command that replaced it.
#include "mivoInt.h"

namespace {

void MivoDeleteStub(Rux_ClientData) {}

int MivoHandleStubCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *cmdPtr = static_cast<Rux_Command *>(clientData);
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_IncrRefCount(namePtr);
    Rux_GetCommandFullName(interp, cmdPtr, namePtr);
    // The auto-load replaces this command: nothing of it is read after it.
    Rux_Obj *words[2] = {Rux_NewStringObj("::auto_load", -1), namePtr};
    Rux_IncrRefCount(words[0]);
    int result = Rux_EvalObjv(interp, 2, words, 0);
    Rux_DecrRefCount(words[0]);
    if (result != RUX_OK) {
        Rux_DecrRefCount(namePtr);
        return result;
    }
    int loaded = 0;
    if (Rux_GetIntFromObj(nullptr, Rux_GetObjResult(interp), &loaded) == RUX_OK && loaded != 0) {
        Rux_Obj *argsPtr = Mivo_CreateArgs(interp, Rux_GetString(namePtr), objc - 1, objv + 1);
        Rux_IncrRefCount(argsPtr);
        int callObjc = 0;
        Rux_Obj *const *callObjv = MivoWordsOf(argsPtr, &callObjc);
        Rux_ResetResult(interp);
        result = Rux_EvalObjv(interp, callObjc - 1, callObjv + 1, RUX_EVAL_DIRECT);
        Rux_DecrRefCount(argsPtr);
    } else {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "can't autoload \"", Rux_GetString(namePtr), "\"", nullptr);
        result = RUX_ERROR;
    }
    Rux_DecrRefCount(namePtr);
    return result;
}

} // namespace

extern "C" {

int Mivo_StubCreateCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    // Command creation puts an unqualified name in the global namespace; a
    // stub belongs where it is declared.
    const char *name = Rux_GetString(objv[1]);
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_IncrRefCount(namePtr);
    Rux_Namespace *nsPtr = Rux_GetCurrentNamespace(interp);
    if (!(name[0] == ':' && name[1] == ':') && nsPtr != Rux_GetGlobalNamespace(interp)) {
        Rux_AppendStringsToObj(namePtr, nsPtr->fullName, "::", nullptr);
    }
    Rux_AppendToObj(namePtr, name, -1);
    Rux_Command *cmdPtr =
        Rux_CreateObjCommand(interp, Rux_GetString(namePtr), MivoHandleStubCmd, nullptr, MivoDeleteStub);
    Rux_DecrRefCount(namePtr);
    Rux_CommandInfo info;
    if (cmdPtr != nullptr && Rux_GetCommandInfoFromToken(cmdPtr, &info)) {
        info.objectProcData = cmdPtr;
        Rux_SetCommandInfoFromToken(cmdPtr, &info);
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

int Mivo_StubExistsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    Rux_Command *cmdPtr = Rux_FindCommand(interp, Rux_GetString(objv[1]), nullptr, 0);
    Rux_SetObjResult(interp, Rux_NewIntObj(cmdPtr != nullptr && Mivo_IsStub(cmdPtr)));
    return RUX_OK;
}

int Mivo_IsStub(Rux_Command *cmdPtr) {
    Rux_CommandInfo info;
    return Rux_GetCommandInfoFromToken(cmdPtr, &info) && info.deleteProc == MivoDeleteStub;
}

} // extern "C"
