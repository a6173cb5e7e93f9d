// execute.cpp - the door between the evaluation engine and bytecode; for now
// only the in-place integer increment that incr and the variable code use.
//
// Machine integers are added directly; a big integer on either side, or a
// sum that overflows, is done with big integers and narrowed back when the
// result fits.
#include "ruxInt.h"


namespace {

// The fast number test: integer and double values are read from their
// internal form, a value with no text and no type or with empty text is
// not a number, anything else is parsed.
int GetNumberFast(Rux_Obj *objPtr, Rux_ClientData *ptrPtr, int *kindPtr) {
    if (objPtr->typePtr == &ruxIntType) {
        *ptrPtr = &objPtr->internalRep.longValue;
        *kindPtr = RUX_NUMBER_LONG;
        return RUX_OK;
    }
    if (objPtr->typePtr == &ruxDoubleType) {
        *ptrPtr = &objPtr->internalRep.doubleValue;
        double d = objPtr->internalRep.doubleValue;
        *kindPtr = d != d ? RUX_NUMBER_NAN : RUX_NUMBER_DOUBLE;
        return RUX_OK;
    }
    if ((objPtr->bytes == nullptr && objPtr->typePtr == nullptr) ||
        (objPtr->bytes != nullptr && objPtr->length == 0)) {
        return RUX_ERROR;
    }
    return RuxGetNumberFromObj(nullptr, objPtr, ptrPtr, kindPtr);
}

int IncrementError(Rux_Interp *interp, Rux_Obj *incrPtr) {
    int dummy;
    Rux_GetIntFromObj(interp, incrPtr, &dummy);
    Rux_AddErrorInfo(interp, "\n    (reading increment)");
    return RUX_ERROR;
}

} // namespace

extern "C" {

int RuxIncrObj(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *incrPtr) {
    if (Rux_IsShared(valuePtr)) {
        Rux_Panic("%s called with shared object", "RuxIncrObj");
    }
    Rux_ClientData ptr1, ptr2;
    int kind1, kind2;
    int dummy;
    if (GetNumberFast(valuePtr, &ptr1, &kind1) != RUX_OK) {
        return Rux_GetIntFromObj(interp, valuePtr, &dummy);
    }
    if (GetNumberFast(incrPtr, &ptr2, &kind2) != RUX_OK) {
        return IncrementError(interp, incrPtr);
    }
    if (kind1 == RUX_NUMBER_LONG && kind2 == RUX_NUMBER_LONG) {
        long sum;
        if (!__builtin_add_overflow(*static_cast<long *>(ptr1), *static_cast<long *>(ptr2), &sum)) {
            Rux_SetLongObj(valuePtr, sum);
            return RUX_OK;
        }
    }
    if (kind1 == RUX_NUMBER_DOUBLE || kind1 == RUX_NUMBER_NAN) {
        return Rux_GetIntFromObj(interp, valuePtr, &dummy);
    }
    if (kind2 == RUX_NUMBER_DOUBLE || kind2 == RUX_NUMBER_NAN) {
        return IncrementError(interp, incrPtr);
    }
    mp_int value, incr;
    Rux_TakeBignumFromObj(nullptr, valuePtr, &value);
    Rux_GetBignumFromObj(nullptr, incrPtr, &incr);
    if (mp_add(&value, &incr, &value) != MP_OKAY) {
        Rux_Panic("unable to add big integers");
    }
    mp_clear(&incr);
    Rux_SetBignumObj(valuePtr, &value);
    return RUX_OK;
}

} // extern "C"
