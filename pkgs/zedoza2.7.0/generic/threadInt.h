// threadInt.h - what the sources of the thread package share: the entry
// points of its command groups, each run by Thread_Init in every
// interpreter the package is loaded into or creates.
#ifndef THREADINT_H
#define THREADINT_H

#include "rux.h"

int Sv_Init(Rux_Interp *interp);
int Sp_Init(Rux_Interp *interp);
int Tpool_Init(Rux_Interp *interp);

extern "C" __attribute__((visibility("default"))) int Thread_Init(Rux_Interp *interp);

#endif
