// execlist.h - the list, string and loop instructions as the bytecode loop
// runs them: indexing, ranges and changes of lists, the inline string
// operations, and one step of a compiled foreach or lmap loop.
//
// The calls answer as the expression operators of execmath.h do:
//   - nullptr: the first operand is the result, changed in place; it stays
//     in its slot;
//   - RUX_MATH_FAILED: the message (and error code) are in the interpreter;
//   - any other pointer: the result value, with no reference taken for the
//     caller; it may be one of the operands.
// Immediate index operands use the compile-time encoding: 0 and above is an
// absolute index, -1 lies before the first element, -2 - k lies k before
// the end.
#ifndef RUX_EXECLIST_H
#define RUX_EXECLIST_H

#include "execmath.h"

// The loop hands the whole group to one call, kept out of its own body so
// that its hot paths are compiled as if the group were not there.  The step
// says where to go on: at pc with the operand-stack top tosPtr, or, with pc
// null, on the error path with the stack as tosPtr leaves it.  A loop step
// may run traces; the caller sets its check-interp flag after one.
struct RuxListStep {
    const unsigned char *pc;
    Rux_Obj **tosPtr;
};
RuxListStep RuxExecListInstruction(Rux_Interp *interp, ByteCode *codePtr, const unsigned char *pc,
                                   Rux_Obj **tosPtr);

// ------------------------------------------------------------------ lists

// An encoded immediate index as a position among count elements; -1 (before
// the first) stays -1, and end-relative ones may fall below it.
inline int RuxDecodeListIndex(int encoded, int count) {
    return encoded < -1 ? encoded + count + 1 : encoded;
}

// listLength: the element count as a new integer.
Rux_Obj *RuxExecListLength(Rux_Interp *interp, Rux_Obj *listPtr);

// listIndex: one index word, or a list of them.
Rux_Obj *RuxExecListIndex(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *indexPtr);

// listIndexImm: the element at an encoded index, a new empty value outside.
Rux_Obj *RuxExecListIndexImm(Rux_Interp *interp, Rux_Obj *listPtr, int encoded);

// lindexMulti: the list followed by indexCount index words.
Rux_Obj *RuxExecLindexMulti(Rux_Interp *interp, Rux_Obj *listPtr, int indexCount,
                            Rux_Obj *const indices[]);

// listRangeImm: elements first ... last (both encoded).  An unshared list
// whose range keeps its head is cut in place (nullptr).
Rux_Obj *RuxExecListRangeImm(Rux_Interp *interp, Rux_Obj *listPtr, int first, int last);

// lsetList and lsetFlat.  The old list's stack reference is handed over to
// the call, which lets go of it before the change, so that a list held only
// by its variable and the stack is changed in place.
Rux_Obj *RuxExecLsetList(Rux_Interp *interp, Rux_Obj *indexListPtr, Rux_Obj *valuePtr,
                         Rux_Obj *oldPtr);
Rux_Obj *RuxExecLsetFlat(Rux_Interp *interp, int indexCount, Rux_Obj *const indices[],
                         Rux_Obj *valuePtr, Rux_Obj *oldPtr);

// ---------------------------------------------------------------- strings

// strlen: the character count as a new integer.
Rux_Obj *RuxExecStrLen(Rux_Interp *interp, Rux_Obj *valuePtr);

// strindex: the character at an index word, a new empty value outside.
Rux_Obj *RuxExecStrIndex(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *indexPtr);

// strmatch: 1 when the string matches the glob pattern, -1 with the error
// left when a value is too large to be read.
int RuxExecStrMatch(Rux_Interp *interp, Rux_Obj *patternPtr, Rux_Obj *valuePtr, int nocase);

// strmap: every occurrence of from in the string replaced by to.
Rux_Obj *RuxExecStrMap(Rux_Interp *interp, Rux_Obj *fromPtr, Rux_Obj *toPtr, Rux_Obj *valuePtr);

// strfind (last false) and strrfind (last true): the character index of the
// first or last occurrence of the needle, -1 when there is none, as a new
// integer.
Rux_Obj *RuxExecStrFind(Rux_Interp *interp, Rux_Obj *needlePtr, Rux_Obj *haystackPtr, bool last);

// strrangeImm (encoded indices) and strrange (index words).
Rux_Obj *RuxExecStrRangeImm(Rux_Interp *interp, Rux_Obj *valuePtr, int first, int last);
Rux_Obj *RuxExecStrRange(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *firstPtr,
                         Rux_Obj *lastPtr);

// ------------------------------------------------------------------ loops

// foreach_start4: the loop's iteration counter back to -1.
void RuxExecForeachStart(Rux_Interp *interp, const ForeachInfo *infoPtr);

// foreach_step4: the next iteration's values into the loop variables.  1
// when the loop goes on, 0 when it is over, -1 on an error (a bad list or a
// failing variable trace; lmap says which command the error information
// then names).  The caller stores the operand-stack top first: the
// assignments may run traces.
int RuxExecForeachStep(Rux_Interp *interp, const ForeachInfo *infoPtr, bool lmap);

#endif // RUX_EXECLIST_H
