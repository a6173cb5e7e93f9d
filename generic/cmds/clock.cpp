// clock.cpp - the support commands of clock.
//
// Clock support comes with the built-in commands; until then none are made.
#include "ruxInt.h"

extern "C" {

void RuxClockInit(Rux_Interp *) {}

} // extern "C"
