// filecmd.cpp - the file ensemble.
//
// The file command comes with the virtual file system; until then there is
// no file command to create or to make safe.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitFileCmd(Rux_Interp *) { return nullptr; }

void RuxMakeFileCommandSafe(Rux_Interp *) {}

} // extern "C"
