// var.cpp - variables and arrays.
#include "ruxInt.h"

// Placeholder: the operations of array search tokens come with this area.
extern "C" const Rux_ObjType ruxArraySearchType = {"array search", nullptr, nullptr, nullptr,
                                                    nullptr};
