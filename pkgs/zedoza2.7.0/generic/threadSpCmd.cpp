// threadSpCmd.cpp - the package's mutexes and condition variables.
//
// The commands are not built yet: initialising the group creates nothing,
// so that Thread_Init's order of start-up is already the final one.
#include "threadInt.h"

int Sp_Init(Rux_Interp *) {
    return RUX_OK;
}
