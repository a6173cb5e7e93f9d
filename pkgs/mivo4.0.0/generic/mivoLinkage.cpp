// mivoLinkage.cpp - native procedures that a host registers by name, for
// method bodies written as "@" and that name.
#include "mivoInt.h"

extern "C" {

// Stands in for the registry: none is kept yet, so no name is registered.
int Mivo_FindC(Rux_Interp *, const char *, Rux_CmdProc **argProcPtr, Rux_ObjCmdProc **objProcPtr,
               Rux_ClientData *cDataPtr) {
    *argProcPtr = nullptr;
    *objProcPtr = nullptr;
    *cDataPtr = nullptr;
    return 0;
}

} // extern "C"
