// exit.cpp - process start-up, exit handlers and finalisation (interim form).
#include "ruxInt.h"

extern "C" {

void Rux_CreateThreadExitHandler(Rux_ExitProc *, Rux_ClientData) {}
void Rux_CreateExitHandler(Rux_ExitProc *, Rux_ClientData) {}

} // extern "C"
