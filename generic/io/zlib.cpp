// zlib.cpp - the zlib command and the zlib package.
//
// Compression comes with the channel layer; until then interpreter creation
// installs nothing here and succeeds.
#include "ruxInt.h"

extern "C" {

int RuxZlibInit(Rux_Interp *) { return RUX_OK; }

} // extern "C"
