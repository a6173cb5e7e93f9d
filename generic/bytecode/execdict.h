// execdict.h - the dictionary instructions as the bytecode loop runs them:
// reading and testing key paths, updating the dictionary of a local
// variable, the walk of "dict for" kept in a local, and the variable round
// trips of "dict update" and "dict with".
//
// Each call says what became of its operands, so the loop's handler stays a
// few lines long:
//   - a call giving a value gives null when it failed, with the message (and
//     error code) in the interpreter; whether the value carries a reference
//     for the loop is said at each call;
//   - a call giving an int gives RUX_OK or RUX_ERROR likewise.
// The operands stay on the stack throughout and the loop drops them.  Calls
// that may reach the variable subsystem (and so run traces) set *calledPtr;
// the loop then looks at the interpreter again before the next command.
#ifndef RUX_EXECDICT_H
#define RUX_EXECDICT_H

#include "ruxCompile.h"

// The value type of the walk that dictFirst starts in a local.
RUX_INT_EXTERN const Rux_ObjType ruxDictIteratorType;

// dictGet: the value the keys objv[1..keyc] lead to in the dictionary
// objv[0] (no reference), or null.
Rux_Obj *RuxExecDictGet(Rux_Interp *interp, Rux_Obj *const objv[], int keyc);

// dictExists: 1 when the keys lead to a value, else 0; never an error.
int RuxExecDictExists(Rux_Obj *const objv[], int keyc);

// dictSet, dictUnset, dictIncrImm, dictAppend, dictLappend on the dictionary
// of the local at index, whose operands are objv[0..objc-1].  Gives the
// dictionary now in the variable with one reference for the loop, or null.
Rux_Obj *RuxExecDictUpdate(Rux_Interp *interp, int opcode, int index, Rux_Obj *const objv[],
                           int objc, int increment, bool *calledPtr);

// dictFirst: starts the walk of dictPtr in the local, which takes the
// stack's reference on dictPtr when the walk begins.  The first value and key
// (no references; one new empty value for both when the dictionary is empty)
// go to *valuePtrPtr and *keyPtrPtr.
int RuxExecDictFirst(Rux_Interp *interp, int index, Rux_Obj *dictPtr, Rux_Obj **valuePtrPtr,
                     Rux_Obj **keyPtrPtr, int *donePtr);

// dictNext: the next entry of the walk in the local, as dictFirst gives it.
void RuxExecDictNext(Rux_Interp *interp, int index, Rux_Obj **valuePtrPtr, Rux_Obj **keyPtrPtr,
                     int *donePtr);

// dictDone: ends the walk by clearing the local.
void RuxExecDictDone(Rux_Interp *interp, int index, bool *calledPtr);

// dictUpdateStart: sets the variables of infoPtr from the dictionary of the
// local for the keys of keysPtr.  dictUpdateEnd: writes them back.
int RuxExecDictUpdateStart(Rux_Interp *interp, int index, const DictUpdateInfo *infoPtr,
                           Rux_Obj *keysPtr);
int RuxExecDictUpdateEnd(Rux_Interp *interp, int index, const DictUpdateInfo *infoPtr,
                         Rux_Obj *keysPtr);

// dictExpand: the key list (no reference) of the dictionary under the path,
// each key now a variable, or null.
Rux_Obj *RuxExecDictExpand(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *pathPtr);

// dictRecombineStk (namePtr given) and dictRecombineImm (the local at
// index): writes the key variables back under the path.
int RuxExecDictRecombine(Rux_Interp *interp, Rux_Obj *namePtr, int index, Rux_Obj *pathPtr,
                         Rux_Obj *keysPtr);

#endif // RUX_EXECDICT_H
