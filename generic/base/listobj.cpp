// listobj.cpp - list values.
#include "ruxInt.h"

// Placeholder: the operations of list values come with this area.
extern "C" const Rux_ObjType ruxListType = {"list", nullptr, nullptr, nullptr, nullptr};
