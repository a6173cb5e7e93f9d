// util.cpp - indexes and string utilities.
#include "ruxInt.h"

// Placeholder: the operations of end-relative index values come with this area.
extern "C" const Rux_ObjType ruxEndOffsetType = {"end-offset", nullptr, nullptr, nullptr, nullptr};
