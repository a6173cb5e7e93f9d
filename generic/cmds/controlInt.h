// controlInt.h - what the control, error, switch and evaluation commands
// share: reading their words, lines of error information and the location
// their scripts are written at.
//
// These commands never evaluate a script or an expression by recursion: each
// step queues the next one as a callback and returns the scheduled
// evaluation, so the words and state a step reads must outlive the step that
// queued it.  The words are the invocation's own and stay valid until its
// callbacks have run.
#ifndef RUX_CMDS_CONTROLINT_H
#define RUX_CMDS_CONTROLINT_H

#include "ruxInt.h"

#include <cstdarg>
#include <string_view>

namespace ruxcontrol {

inline std::string_view StringOf(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return {bytes, static_cast<size_t>(length)};
}

inline bool IsWord(Rux_Obj *objPtr, std::string_view word) { return StringOf(objPtr) == word; }

// Adds a formatted line to the error information.
__attribute__((format(printf, 2, 3))) inline void AddErrorLine(Rux_Interp *interp,
                                                               const char *format, ...) {
    Rux_Obj *linePtr = Rux_NewObj();
    va_list argList;
    va_start(argList, format);
    AppendPrintfToObjVA(linePtr, format, argList);
    va_end(argList);
    Rux_AppendObjToErrorInfo(interp, linePtr);
}

// The location a command's script words are written at, for the line
// numbers of the scripts.
inline CommandFrame *CurrentFrame(Rux_Interp *interp) { return RuxAsInterp(interp)->commandFrame; }

// Whether the evaluation is being torn down or has used up a limit: then
// catching commands only pass the error on.
inline bool Unwinding(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->execEnv->rewinding) {
        return true;
    }
    return Rux_LimitExceeded(interp) != 0;
}

} // namespace ruxcontrol

#endif // RUX_CMDS_CONTROLINT_H
