// proc.cpp - procedures.
#include "ruxInt.h"

// Placeholder: the operations of procedure-body values come with this area.
extern "C" const Rux_ObjType ruxProcBodyType = {"procbody", nullptr, nullptr, nullptr, nullptr};
