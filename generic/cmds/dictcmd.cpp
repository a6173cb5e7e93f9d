// dictcmd.cpp - the dict ensemble.
//
// Comes with the built-in commands; until then a new interpreter has no dict
// command.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitDictCmd(Rux_Interp *) { return nullptr; }

} // extern "C"
