// mivoInfo.cpp - the introspection dictionaries of ::mivo::internal::dicts.
//
// The writers are called wherever a class or a member is made or goes; the
// dictionaries' contents come with the info commands that read them.
#include "mivoInt.h"

extern "C" {

// Each stands in for its writer: the dictionary is left as it is.
void MivoAddClassesDictInfo(Rux_Interp *, MivoClass *) {}
void MivoDeleteClassesDictInfo(Rux_Interp *, MivoClass *) {}
void MivoAddClassVariableDictInfo(Rux_Interp *, MivoClass *, MivoVariable *) {}
void MivoAddClassFunctionDictInfo(Rux_Interp *, MivoClass *, MivoMemberFunc *) {}
void MivoAddOptionDictInfo(Rux_Interp *, MivoClass *, MivoOption *) {}
void MivoAddClassComponentDictInfo(Rux_Interp *, MivoClass *, MivoComponent *) {}
void MivoAddClassDelegatedFunctionDictInfo(Rux_Interp *, MivoClass *, MivoDelegatedFunction *) {}
void MivoAddDelegatedOptionDictInfo(Rux_Interp *, MivoClass *, MivoDelegatedOption *) {}
void MivoAddObjectsDictInfo(Rux_Interp *, MivoObject *) {}
void MivoDeleteObjectsDictInfo(Rux_Interp *, MivoObject *) {}

// Stand-ins for the function-table slots, until their commands come.
int Mivo_BiInfoClassCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoInheritCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoHeritageCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoFunctionCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoVariableCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoBodyCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoArgsCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_DefaultInfoCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoUnknownCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoVarsCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoOptionCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }
int Mivo_BiInfoComponentCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }

} // extern "C"
