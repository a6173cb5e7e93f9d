// config.cpp - the core's build configuration, queried through
// ::rux::pkgconfig.
//
// Comes with packages; until then nothing is registered.
#include "ruxInt.h"

extern "C" {

void RuxInitEmbeddedConfigurationInformation(Rux_Interp *) {}

} // extern "C"
