// mivoBuiltin.cpp - the built-in methods of every class.
//
// They come with the object records they work on; until then starting them
// changes nothing, so the info ensemble keeps its own "vars".
#include "mivoInt.h"

extern "C" int Mivo_BiInit(Rux_Interp *, MivoObjectInfo *) { return RUX_OK; }
