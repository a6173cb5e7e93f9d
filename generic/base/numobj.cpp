// numobj.cpp - integer, double and boolean values.
#include "ruxInt.h"

// Placeholders: the operations of the numeric types come with this area.
extern "C" const Rux_ObjType ruxDoubleType = {"double", nullptr, nullptr, nullptr, nullptr};
extern "C" const Rux_ObjType ruxIntType = {"int", nullptr, nullptr, nullptr, nullptr};
extern "C" const Rux_ObjType oldBooleanType = {"boolean", nullptr, nullptr, nullptr, nullptr};
