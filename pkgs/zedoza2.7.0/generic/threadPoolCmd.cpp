// threadPoolCmd.cpp - the package's thread pools.
//
// The commands are not built yet: initialising the group creates nothing,
// so that Thread_Init's order of start-up is already the final one.
#include "threadInt.h"

int Tpool_Init(Rux_Interp *) {
    return RUX_OK;
}
