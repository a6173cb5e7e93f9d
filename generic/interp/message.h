// message.h - error messages of the interpreter core's record keepers.
//
// Messages are built from pieces rather than formats: most quote a name the
// caller gave, and the pieces keep that text out of any format string.
#ifndef RUX_INTERP_MESSAGE_H
#define RUX_INTERP_MESSAGE_H

#include "ruxInt.h"

#include <initializer_list>
#include <string_view>

// Makes the pieces, joined, the interpreter result.
inline void RuxSetResultPieces(Rux_Interp *interp, std::initializer_list<std::string_view> pieces) {
    Rux_Obj *objPtr = Rux_NewObj();
    for (std::string_view piece : pieces) {
        Rux_AppendToObj(objPtr, piece.data(), static_cast<int>(piece.size()));
    }
    Rux_SetObjResult(interp, objPtr);
}

// Frees a value's internal form and leaves it untyped.
inline void RuxFreeIntRep(Rux_Obj *objPtr) {
    if (objPtr->typePtr != nullptr && objPtr->typePtr->freeIntRepProc != nullptr) {
        objPtr->typePtr->freeIntRepProc(objPtr);
    }
    objPtr->typePtr = nullptr;
}

inline Interp *RuxAsInterp(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

// The namespace of the current variable frame (the global one while the
// root frame is still being made).
inline Namespace *RuxCurrentNamespace(Interp *iPtr) {
    return iPtr->variableFrame != nullptr ? iPtr->variableFrame->namespacePtr
                                          : iPtr->globalNamespace;
}

#endif // RUX_INTERP_MESSAGE_H
