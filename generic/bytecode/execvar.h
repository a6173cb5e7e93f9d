// execvar.h - the variable instructions past the bytecode loop's fast paths:
// writes and increments that meet a trace, an array, a link or a name still
// to look up, existence tests, unsets, links to other frames and
// namespaces, and the array tests.
//
// The loop keeps the paths that touch a plain value in a compiled local and
// calls here for everything else.  Each call reads its operands from the
// instruction at pc and from the operand words ending at tosPtr, and leaves
// the stack to the loop, which drops the instruction's operand words
// (ruxInstructionPops) afterwards.  Every call may run traces, so the loop
// stores its stack top before and sets check-interp after.
#ifndef RUX_EXECVAR_H
#define RUX_EXECVAR_H

#include "ruxCompile.h"

// Makes sum the machine integer a variable holds, whose value is an integer
// already: in place when only the variable holds its value, else in a new
// value, so that the value's other holders keep the old number.  Gives the
// variable's value.
[[gnu::always_inline]] inline Rux_Obj *RuxSetVarSum(Rux_Var *varPtr, long sum) {
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    if (Rux_IsShared(valuePtr)) {
        valuePtr->refCount--;
        valuePtr = Rux_NewLongObj(sum);
        Rux_IncrRefCount(valuePtr);
        varPtr->value.objPtr = valuePtr;
    } else {
        // An integer already: only its text, which no longer says it, goes.
        RuxFreeString(valuePtr);
        valuePtr->bytes = nullptr;
        valuePtr->internalRep.longValue = sum;
    }
    return valuePtr;
}

// The name of a top-level unit's slot (VF_TOP_SLOT).
[[gnu::always_inline]] inline Rux_Obj *RuxTopSlotName(Interp *iPtr, int index) {
    return iPtr->variableFrame->localCache->names[index];
}

// The read of a top-level unit's slot that its fast path does not take,
// done as loadStk does it: the value, or null with the message in the
// interpreter.
Rux_Obj *RuxTopSlotRead(Rux_Interp *interp, int index);

// Stores, appends, list appends and increments of every form: the value the
// instruction leaves (no reference taken), or null with the message in the
// interpreter.
Rux_Obj *RuxExecWriteVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

// existScalar, existArray, existArrayStk, existStk: 1 when the variable has a
// value once its read traces ran, else 0.  Never fails.
int RuxExecVarExists(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

// unsetScalar, unsetArray, unsetArrayStk, unsetStk: RUX_ERROR (message in
// the interpreter) only when the instruction's flag asks for complaints.
int RuxExecUnsetVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

// upvar, nsupvar, variable: links the instruction's local to the variable
// the name on top finds; RUX_OK or RUX_ERROR with the message.
int RuxExecLinkVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

// arrayExistsStk, arrayExistsImm: 0 or 1 after the array traces, -1 when
// one of them failed.
int RuxExecArrayExists(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

// arrayMakeStk, arrayMakeImm: RUX_OK once the variable is an array, or
// RUX_ERROR with the message.
int RuxExecArrayMake(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr);

#endif // RUX_EXECVAR_H
