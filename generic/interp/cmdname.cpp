// cmdname.cpp - cached command references.
#include "ruxInt.h"

// Placeholder: the operations of command-name values come with this area.
extern "C" const Rux_ObjType ruxCmdNameType = {"cmdName", nullptr, nullptr, nullptr, nullptr};
