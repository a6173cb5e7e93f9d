// ruxshMain.cpp - the shell: the library's whole main (finding the executable,
// a new interpreter, the main loop) with an application-init step that loads
// the script library and names the interactive start-up file.
#include "rux.h"

extern "C" __attribute__((visibility("default"))) int Rux_AppInit(Rux_Interp *interp) {
    if (Rux_Init(interp) == RUX_ERROR) {
        return RUX_ERROR;
    }
    Rux_SetVar(interp, "rux_rcFileName", "~/.ruxshrc", RUX_GLOBAL_ONLY);
    return RUX_OK;
}

int main(int argc, char **argv) { Rux_Main(argc, argv, Rux_AppInit); }
