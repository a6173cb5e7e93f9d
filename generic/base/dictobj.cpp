// dictobj.cpp - dictionary values.
#include "ruxInt.h"

// Placeholder: the operations of dictionary values come with this area.
extern "C" const Rux_ObjType ruxDictType = {"dict", nullptr, nullptr, nullptr, nullptr};
