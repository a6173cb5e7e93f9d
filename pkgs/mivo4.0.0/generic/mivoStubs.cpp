// mivoStubs.cpp - auto-load stubs: commands standing for classes whose
// definitions the auto-loader has not read yet.
#include "mivoInt.h"

extern "C" {

// Stands in for the stub test: no stubs can be made yet.
int Mivo_IsStub(Rux_Command *) { return 0; }

} // extern "C"
