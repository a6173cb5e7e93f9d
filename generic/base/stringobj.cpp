// stringobj.cpp - string values with 16-bit characters.
#include "ruxInt.h"

// Placeholder: the operations of string values come with this area.
extern "C" const Rux_ObjType ruxStringType = {"string", nullptr, nullptr, nullptr, nullptr};
