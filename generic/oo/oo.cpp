// oo.cpp - installs the object system in an interpreter.
//
// The object system comes later; until then interpreter creation installs
// nothing here and succeeds.
#include "ruxInt.h"

extern "C" {

int RuxOOInit(Rux_Interp *) { return RUX_OK; }

} // extern "C"
