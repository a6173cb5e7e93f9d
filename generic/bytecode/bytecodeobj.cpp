// bytecodeobj.cpp - compiled scripts as values.
#include "ruxInt.h"

// Placeholder: the operations of bytecode values come with this area.
extern "C" const Rux_ObjType ruxByteCodeType = {"bytecode", nullptr, nullptr, nullptr, nullptr};
