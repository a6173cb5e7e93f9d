// ruxshMain.cpp - the shell: one interpreter handed to the library's main
// loop, whose application-init step loads the script library and names the
// interactive start-up file.
#include "rux.h"

extern "C" __attribute__((visibility("default"))) int Rux_AppInit(Rux_Interp *interp) {
    if (Rux_Init(interp) == RUX_ERROR) {
        return RUX_ERROR;
    }
    Rux_SetVar(interp, "rux_rcFileName", "~/.ruxshrc", RUX_GLOBAL_ONLY);
    return RUX_OK;
}

int main(int argc, char **argv) {
    Rux_FindExecutable(argv[0]);
    Rux_MainEx(argc, argv, Rux_AppInit, Rux_CreateInterp());
}
