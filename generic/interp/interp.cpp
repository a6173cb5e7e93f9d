// interp.cpp - interpreter creation and deletion (interim form: a record with
// just the result and error state, so lower layers can report errors).
#include "ruxInt.h"

extern "C" {

Rux_Interp *Rux_CreateInterp(void) {
    Interp *iPtr = reinterpret_cast<Interp *>(Rux_Alloc(sizeof(Interp)));
    memset(iPtr, 0, sizeof(Interp));
    iPtr->stringResult = iPtr->resultSpace;
    iPtr->objResult = Rux_NewObj();
    Rux_IncrRefCount(iPtr->objResult);
    return reinterpret_cast<Rux_Interp *>(iPtr);
}

void Rux_DeleteInterp(Rux_Interp *interp) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_ResetResult(interp);
    Rux_DecrRefCount(iPtr->objResult);
    if (iPtr->literalTable.buckets != nullptr) {
        RuxDeleteLiteralTable(interp, &iPtr->literalTable);
    }
    if (iPtr->appendBuffer != nullptr) {
        Rux_Free(iPtr->appendBuffer);
    }
    Rux_Free(reinterpret_cast<char *>(iPtr));
}

} // extern "C"
