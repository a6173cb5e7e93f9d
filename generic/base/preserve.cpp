// preserve.cpp - deferred freeing (interim form: frees at once).
#include "ruxInt.h"

extern "C" {

void Rux_Preserve(Rux_ClientData) {}
void Rux_Release(Rux_ClientData) {}
void Rux_EventuallyFree(Rux_ClientData clientData, Rux_FreeProc *freeProc) {
    if (freeProc == RUX_DYNAMIC) {
        Rux_Free(static_cast<char *>(clientData));
    } else {
        freeProc(clientData);
    }
}

} // extern "C"
