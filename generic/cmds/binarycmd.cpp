// binarycmd.cpp - the binary ensemble.
//
// Comes with the built-in commands; until then a new interpreter has no
// binary command.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitBinaryCmd(Rux_Interp *) { return nullptr; }

} // extern "C"
