// frame.cpp - level references: which call frame "#n", "n" or a missing
// level word names.
//
// A value used as a level keeps its text and caches the parsed level, so a
// command run in a loop does not parse its level word again.
#include "interp/interpInt.h"

namespace {

// Internal form: ptr is null for an absolute level ("#n") and points at
// relativeMark for a relative one ("n"); value is n.
const Rux_ObjType levelReferenceType = {"levelReference", nullptr, nullptr, nullptr, nullptr};
char relativeMark;

void SetLevelReference(Rux_Obj *objPtr, bool relative, int number) {
    RuxFreeIntRep(objPtr);
    objPtr->internalRep.ptrAndLongRep.ptr = relative ? &relativeMark : nullptr;
    objPtr->internalRep.ptrAndLongRep.value = static_cast<unsigned long>(number);
    objPtr->typePtr = &levelReferenceType;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int BadLevel(Rux_Interp *interp, const char *name) {
    RuxRaise(interp, {"bad level \"", name, "\""}, {"RUX", "VALUE", "STACKLEVEL"});
    return -1;
}

// The frame of the given level on the variable-frame chain, or null.  Levels
// are worked out in long: the integer reader takes words up to the unsigned
// range, so "2147483648" reads as the most negative int, and the current
// level minus that must come out as a level above every frame, not wrap.
CallFrame *FrameAtLevel(Interp *iPtr, long level) {
    if (level < 0) {
        return nullptr;
    }
    for (CallFrame *framePtr = iPtr->variableFrame; framePtr != nullptr;
         framePtr = framePtr->callerVariableFrame) {
        if (framePtr->level == level) {
            return framePtr;
        }
    }
    return nullptr;
}

// Parses a level word that is not cached: sets *levelPtr and *isLevelPtr.
// Returns false for a bad "#" level; a bad number after a digit is left to
// the caller through *numberFailedPtr.
bool ParseLevel(const char *name, long curLevel, long *levelPtr, int *isLevelPtr, bool *relativePtr,
                int *numberPtr, bool *numberFailedPtr) {
    *numberFailedPtr = false;
    if (*name == '#') {
        if (Rux_GetInt(nullptr, name + 1, numberPtr) != RUX_OK || *numberPtr < 0) {
            return false;
        }
        *relativePtr = false;
        *levelPtr = *numberPtr;
        *isLevelPtr = 1;
        return true;
    }
    if (IsDigit(*name)) {
        if (Rux_GetInt(nullptr, name, numberPtr) != RUX_OK) {
            *numberFailedPtr = true;
            return false;
        }
        *relativePtr = true;
        *levelPtr = curLevel - *numberPtr;
        *isLevelPtr = 1;
        return true;
    }
    *relativePtr = true;
    *levelPtr = curLevel - 1;
    *isLevelPtr = 0;
    return true;
}

} // namespace

extern "C" {

int RuxObjGetFrame(Rux_Interp *interp, Rux_Obj *objPtr, CallFrame **framePtrPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    long curLevel = iPtr->variableFrame->level;
    long level;
    int result;

    if (objPtr == nullptr) {
        level = curLevel - 1;
        result = 0;
    } else if (objPtr->typePtr == &levelReferenceType) {
        long number = static_cast<long>(objPtr->internalRep.ptrAndLongRep.value);
        bool relative = objPtr->internalRep.ptrAndLongRep.ptr != nullptr;
        level = relative ? curLevel - number : number;
        result = 1;
    } else if (objPtr->typePtr == &ruxIntType) {
        int number;
        if (Rux_GetIntFromObj(nullptr, objPtr, &number) != RUX_OK || number < 0) {
            return BadLevel(interp, Rux_GetString(objPtr));
        }
        level = curLevel - number;
        result = 1;
    } else {
        const char *name = Rux_GetString(objPtr);
        bool relative;
        bool numberFailed;
        int number;
        if (!ParseLevel(name, curLevel, &level, &result, &relative, &number, &numberFailed)) {
            if (numberFailed) {
                // The integer parser's own message explains a word like 1x.
                Rux_GetInt(interp, name, &number);
                return -1;
            }
            return BadLevel(interp, name);
        }
        if (result) {
            SetLevelReference(objPtr, relative, number);
        }
    }

    CallFrame *framePtr = FrameAtLevel(iPtr, level);
    if (framePtr == nullptr) {
        return BadLevel(interp, objPtr == nullptr ? "1" : Rux_GetString(objPtr));
    }
    *framePtrPtr = framePtr;
    return result;
}

int RuxGetFrame(Rux_Interp *interp, const char *name, CallFrame **framePtrPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    long curLevel = iPtr->variableFrame->level;
    long level;
    int result;
    bool relative;
    bool numberFailed;
    int number;
    if (!ParseLevel(name, curLevel, &level, &result, &relative, &number, &numberFailed)) {
        return BadLevel(interp, name);
    }
    CallFrame *framePtr = FrameAtLevel(iPtr, level);
    if (framePtr == nullptr) {
        return BadLevel(interp, name);
    }
    *framePtrPtr = framePtr;
    return result;
}

} // extern "C"
