// threadSvCmd.cpp - the package's shared variables.
//
// The commands are not built yet: initialising the group creates nothing,
// so that Thread_Init's order of start-up is already the final one.
#include "threadInt.h"

int Sv_Init(Rux_Interp *) {
    return RUX_OK;
}
