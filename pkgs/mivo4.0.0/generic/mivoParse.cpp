// mivoParse.cpp - the class-definition parser.
//
// Its commands come with the parser itself; until then starting it makes
// nothing, and the package loads without them.
#include "mivoInt.h"

extern "C" int Mivo_ParseInit(Rux_Interp *, MivoObjectInfo *) { return RUX_OK; }
