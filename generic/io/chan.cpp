// chan.cpp - the chan ensemble.
//
// Channels come with the event loop and channel layer; until then a new
// interpreter has no chan command.
#include "ruxInt.h"

extern "C" {

Rux_Command *RuxInitChanCmd(Rux_Interp *) { return nullptr; }

} // extern "C"
