// regexpobj.cpp - compiled regular expressions as values.
#include "ruxInt.h"

// Placeholder: the operations of regexp values come with this area.
extern "C" const Rux_ObjType ruxRegexpType = {"regexp", nullptr, nullptr, nullptr, nullptr};
