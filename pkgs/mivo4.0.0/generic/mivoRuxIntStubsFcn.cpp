// mivoRuxIntStubsFcn.cpp - the few calls of the core's internal tables that
// the class extension makes, each forwarded unchanged.
//
// The rest of the extension names none of them: a change in the internal
// interface is mended here alone.
#include "mivoInt.h"

extern "C" {

Rux_Command *_Rux_GetOriginalCommand(Rux_Command *command) { return RuxGetOriginalCommand(command); }

int _Rux_CreateProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *procName,
                    Rux_Obj *argsPtr, Rux_Obj *bodyPtr, Proc **procPtrPtr) {
    return RuxCreateProc(interp, reinterpret_cast<Namespace *>(nsPtr), procName, argsPtr, bodyPtr,
                         procPtrPtr);
}

Rux_ObjCmdProc *_Rux_GetObjInterpProc(void) { return RuxGetObjInterpProc(); }

void _Rux_ProcDeleteProc(Rux_ClientData clientData) { RuxProcDeleteProc(clientData); }

int Mivo_RenameCommand(Rux_Interp *interp, const char *oldName, const char *newName) {
    return RuxRenameCommand(interp, oldName, newName);
}

int Mivo_PushCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr, Rux_Namespace *nsPtr,
                       int isProcCallFrame) {
    return Rux_PushCallFrame(interp, framePtr, nsPtr, isProcCallFrame);
}

void Mivo_PopCallFrame(Rux_Interp *interp) { Rux_PopCallFrame(interp); }

void Mivo_GetVariableFullName(Rux_Interp *interp, Rux_Var *variable, Rux_Obj *objPtr) {
    Rux_GetVariableFullName(interp, variable, objPtr);
}

Rux_Var *Mivo_FindNamespaceVar(Rux_Interp *interp, const char *name, Rux_Namespace *contextNsPtr,
                               int flags) {
    return Rux_FindNamespaceVar(interp, name, contextNsPtr, flags);
}

void Mivo_SetNamespaceResolvers(Rux_Namespace *nsPtr, Rux_ResolveCmdProc *cmdProc,
                                Rux_ResolveVarProc *varProc,
                                Rux_ResolveCompiledVarProc *compiledVarProc) {
    Rux_SetNamespaceResolvers(nsPtr, cmdProc, varProc, compiledVarProc);
}

Rux_HashTable *Mivo_GetNamespaceCommandTable(Rux_Namespace *nsPtr) {
    return RuxGetNamespaceCommandTable(nsPtr);
}

Rux_HashTable *Mivo_GetNamespaceChildTable(Rux_Namespace *nsPtr) {
    return RuxGetNamespaceChildTable(nsPtr);
}

int Mivo_InitRewriteEnsemble(Rux_Interp *interp, int removed, int inserted, int,
                             Rux_Obj *const *objv) {
    return RuxInitRewriteEnsemble(interp, removed, inserted, objv);
}

void Mivo_ResetRewriteEnsemble(Rux_Interp *interp, int isRootEnsemble) {
    RuxResetRewriteEnsemble(interp, isRootEnsemble);
}

// This core has no resolver records of that kind; the class namespaces get
// their resolvers through Mivo_SetNamespaceResolvers instead.
int _Rux_SetNamespaceResolver(Rux_Namespace *nsPtr, void *) { return nsPtr == nullptr; }

} // extern "C"
