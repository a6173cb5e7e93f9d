// infocmd.cpp - the info ensemble.
//
// Comes with the built-in commands; until then a new interpreter has no info
// command.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitInfoCmd(Rux_Interp *) { return nullptr; }

} // extern "C"
