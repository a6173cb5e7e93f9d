// stringcmd.cpp - the string ensemble.
//
// Comes with the built-in commands; until then a new interpreter has no
// string command.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitStringCmd(Rux_Interp *) { return nullptr; }

} // extern "C"
