// bytearray.cpp - byte-array values.
#include "ruxInt.h"

// Placeholder: the operations of byte-array values come with this area.
extern "C" const Rux_ObjType ruxByteArrayType = {"bytearray", nullptr, nullptr, nullptr, nullptr};
