// mivoBuiltin.cpp - the built-in methods of every class.
//
// They come with the object records they work on; until then the info
// ensemble keeps its own "vars", and classes import an empty set of
// built-in commands.
#include "mivoInt.h"

extern "C" {

// Stands in for the built-ins' set-up: makes only their empty namespace,
// which every class imports from.
int Mivo_BiInit(Rux_Interp *interp, MivoObjectInfo *) {
    if (Rux_FindNamespace(interp, "::mivo::builtin", nullptr, 0) == nullptr &&
        Rux_CreateNamespace(interp, "::mivo::builtin", nullptr, nullptr) == nullptr) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Stands in for the installation of built-in methods: installs none.
int Mivo_InstallBiMethods(Rux_Interp *, MivoClass *) { return RUX_OK; }

} // extern "C"
