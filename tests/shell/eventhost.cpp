// eventhost.cpp - a shell whose application-init step registers a main-loop
// procedure, as an extension with an event loop of its own does: typed
// commands then arrive through a readable handler on standard input instead
// of the plain line reader.
//
// The procedure serves events until none is ready, so with a file as
// standard input it returns once the handler has met the end of the file.
#include "rux.h"

namespace {

void ServeReadyEvents() {
    while (Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT)) {
    }
}

int AppInit(Rux_Interp *interp) {
    if (Rux_Init(interp) == RUX_ERROR) {
        return RUX_ERROR;
    }
    Rux_SetMainLoop(ServeReadyEvents);
    return RUX_OK;
}

} // namespace

int main(int argc, char **argv) { Rux_Main(argc, argv, AppInit); }
