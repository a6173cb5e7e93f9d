// evalfile.cpp - reading a script file through the virtual file system and
// evaluating it, parsing the access modes of open, and turning errno into a
// script-level error.
//
// A script file is read whole, stopping at a Control-Z so a file may carry
// data after its script, and a leading byte-order mark is dropped; the text
// is evaluated with the interpreter told that it comes from the file, so
// error lines and frames name file lines.
#include "fs/fsInt.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>

namespace {

// Turns the access argument of open into open flags, reads script files whole, and evaluates them.
// RuxGetOpenModeEx accepts either a short letter form, parsed by AccessStringMode, or a list of
// flag words. Both evaluation routes share ReadScriptFile, EnterScriptFile, LeaveScriptFile and
// FinishFile: Rux_FSEvalFileEx runs them in sequence, while RuxNREvalFile leaves the last two to
// EvalFileCallback. The interpreter's previous script file is handed from the enter step to the
// leave step, so each enter needs exactly one leave.
int AccessStringMode(Rux_Interp *interp, const char *modeString, int *seekFlagPtr,
                     int *binaryPtr) {
    int mode;
    switch (modeString[0]) {
    case 'r':
        mode = O_RDONLY;
        break;
    case 'w':
        mode = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        mode = O_WRONLY | O_CREAT | O_APPEND;
        *seekFlagPtr = 1;
        break;
    default:
        mode = -1;
        break;
    }
    for (int i = 1; mode != -1 && modeString[i] != '\0'; i++) {
        char c = modeString[i];
        // At most two modifiers, and not the same one twice in a row: "r+b" and "rb+" pass, while
        // "r++" and "rb+b" are refused.
        if (i > 2 || (c != '+' && c != 'b') || c == modeString[i - 1]) {
            mode = -1;
        } else if (c == '+') {
            // Replaces the access but keeps creation and truncation, so "w+" is O_RDWR | O_CREAT |
            // O_TRUNC. For "a+" O_APPEND is dropped while the seek flag stays set.
            mode &= ~(O_RDONLY | O_WRONLY | O_APPEND);
            mode |= O_RDWR;
        } else {
            *binaryPtr = 1;
        }
    }
    // The flags may already be set when a later character is refused, as in "ax", so they are
    // cleared again.
    if (mode == -1) {
        *seekFlagPtr = 0;
        *binaryPtr = 0;
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"illegal access mode \"", modeString, "\""});
        }
    }
    return mode;
}

// Finishes the evaluation of a file: a return at its top level ends it, and
// an error names the file and line.
int FinishFile(Rux_Interp *interp, Rux_Obj *pathPtr, int result) {
    if (result == RUX_RETURN) {
        // Turns the return into the code it stands for, so it does not also end the caller of the
        // file evaluation.
        result = RuxUpdateReturnInfo(interp);
    } else if (result == RUX_ERROR) {
        int length;
        const char *bytes = Rux_GetStringFromObj(pathPtr, &length);
        // Limits the path in the error trace to 150 bytes; a 200-byte path shows its first 150
        // followed by "...".
        int limit = length > 150 ? 150 : length;
        Rux_Obj *note = Rux_ObjPrintf("\n    (file \"%.*s%s\" line %d)", limit, bytes,
                                      length > 150 ? "..." : "", Rux_GetErrorLine(interp));
        Rux_IncrRefCount(note);
        Rux_AppendObjToErrorInfo(interp, note);
        Rux_DecrRefCount(note);
    }
    return result;
}

// Steps common to both evaluations: the whole file as a new value with one
// reference, or null with the error left.
Rux_Obj *ReadScriptFile(Rux_Interp *interp, Rux_Obj *pathPtr, const char *encodingName) {
    if (Rux_FSGetNormalizedPath(interp, pathPtr) == nullptr) {
        return nullptr;
    }
    Rux_StatBuf statBuf;
    // Checked before opening, so a missing file is reported from errno with the path in the
    // message.
    if (Rux_FSStat(pathPtr, &statBuf) == -1) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"couldn't read file \"", Rux_GetString(pathPtr), "\": ", message});
        return nullptr;
    }
    Rux_Channel chan = Rux_FSOpenFileChannel(interp, pathPtr, "r", 0644);
    if (chan == nullptr) {
        // Resetting the result may disturb errno, so it is kept aside and put back for
        // Rux_PosixError. The reset discards whatever message the open left, in favour of the
        // uniform one.
        int err = errno;
        Rux_ResetResult(interp);
        errno = err;
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"couldn't read file \"", Rux_GetString(pathPtr), "\": ", message});
        return nullptr;
    }
    // An open channel means the channel layer is there.
    Rux_SetChannelOption(interp, chan, "-eofchar", "\x1a");
    if (encodingName != nullptr &&
        Rux_SetChannelOption(interp, chan, "-encoding", encodingName) != RUX_OK) {
        Rux_Close(interp, chan);
        return nullptr;
    }
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    // Reads one character first, to see whether it is a byte-order mark. An empty file is no
    // failure: the count is 0, not negative, and the script becomes empty.
    bool failed = Rux_ReadChars(chan, objPtr, 1, 0) < 0;
    if (!failed) {
        // A byte-order mark read as its character is replaced by the rest.
        int length;
        const char *bytes = Rux_GetStringFromObj(objPtr, &length);
        bool bom = length == 3 && memcmp(bytes, "\xef\xbb\xbf", 3) == 0;
        // The last argument chooses between appending to the first character and overwriting it;
        // only a mark is overwritten.
        failed = Rux_ReadChars(chan, objPtr, -1, bom ? 0 : 1) < 0;
    }
    if (failed) {
        // The message is taken before closing, which could change errno.
        const char *message = Rux_PosixError(interp);
        Rux_Close(interp, chan);
        RuxSetResultPieces(interp, {"couldn't read file \"", Rux_GetString(pathPtr), "\": ", message});
        Rux_DecrRefCount(objPtr);
        return nullptr;
    }
    // A failed close fails the whole read, and the text already read is released.
    if (Rux_Close(interp, chan) != RUX_OK) {
        Rux_DecrRefCount(objPtr);
        return nullptr;
    }
    return objPtr;
}

// The file being evaluated becomes the interpreter's script file, and the
// next evaluation is told that it comes from a file; returns the previous one.
Rux_Obj *EnterScriptFile(Interp *iPtr, Rux_Obj *pathPtr) {
    // The reference held by scriptFile passes to the caller with the old pointer, which is why its
    // count is not changed here or when LeaveScriptFile puts it back.
    Rux_Obj *oldScriptFile = iPtr->scriptFile;
    iPtr->scriptFile = pathPtr;
    Rux_IncrRefCount(pathPtr);
    iPtr->evalFlags |= EVAL_FROM_FILE;
    return oldScriptFile;
}

void LeaveScriptFile(Interp *iPtr, Rux_Obj *oldScriptFile) {
    // Releases whatever is current, which need not be the path that was entered if the script
    // changed it.
    if (iPtr->scriptFile != nullptr) {
        Rux_DecrRefCount(iPtr->scriptFile);
    }
    iPtr->scriptFile = oldScriptFile;
}

// Second half of RuxNREvalFile, run once the script has ended, whatever its result. It restores
// the script file and drops the references to path and text taken there.
int EvalFileCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_Obj *oldScriptFile = static_cast<Rux_Obj *>(data[0]);
    Rux_Obj *pathPtr = static_cast<Rux_Obj *>(data[1]);
    Rux_Obj *objPtr = static_cast<Rux_Obj *>(data[2]);
    LeaveScriptFile(iPtr, oldScriptFile);
    result = FinishFile(interp, pathPtr, result);
    Rux_DecrRefCount(pathPtr);
    Rux_DecrRefCount(objPtr);
    return result;
}

} // namespace

extern "C" {

// Returns the open flags, or -1 with a message if interp is given. A lowercase first letter
// selects the short form; anything else is split as a list, so an empty string reaches the
// complaint about a missing access word.
int RuxGetOpenModeEx(Rux_Interp *interp, const char *modeString, int *seekFlagPtr,
                     int *binaryPtr) {
    *seekFlagPtr = 0;
    *binaryPtr = 0;
    if (modeString[0] >= 'a' && modeString[0] <= 'z') {
        return AccessStringMode(interp, modeString, seekFlagPtr, binaryPtr);
    }
    int modeArgc;
    const char **modeArgv;
    if (Rux_SplitList(interp, modeString, &modeArgc, &modeArgv) != RUX_OK) {
        if (interp != nullptr) {
            Rux_AddErrorInfo(interp, "\n    while processing open access modes \"");
            Rux_AddErrorInfo(interp, modeString);
            Rux_AddErrorInfo(interp, "\"");
        }
        return -1;
    }
    struct Flag {
        const char *word;
        int access; // -1: adds bits instead of choosing the access
        int bits;
    };
    static constexpr Flag flags[] = {
        {"RDONLY", O_RDONLY, 0},   {"WRONLY", O_WRONLY, 0}, {"RDWR", O_RDWR, 0},
        {"APPEND", -1, O_APPEND},  {"CREAT", -1, O_CREAT},  {"EXCL", -1, O_EXCL},
        {"NOCTTY", -1, O_NOCTTY},  {"NONBLOCK", -1, O_NONBLOCK},
        {"TRUNC", -1, O_TRUNC},    {"BINARY", -1, 0},
    };
    int mode = 0;
    // Tracked apart from mode because O_RDONLY is commonly zero and would leave no trace in the
    // bits.
    bool gotRW = false;
    for (int i = 0; i < modeArgc; i++) {
        const Flag *found = nullptr;
        for (const Flag &flag : flags) {
            if (strcmp(modeArgv[i], flag.word) == 0) {
                found = &flag;
                break;
            }
        }
        if (found == nullptr) {
            if (interp != nullptr) {
                RuxSetResultPieces(interp, {"invalid access mode \"", modeArgv[i],
                                            "\": must be RDONLY, WRONLY, RDWR, APPEND, BINARY, "
                                            "CREAT, EXCL, NOCTTY, NONBLOCK, or TRUNC"});
            }
            Rux_Free(reinterpret_cast<char *>(modeArgv));
            return -1;
        }
        if (found->access != -1) {
            // A later access word replaces an earlier one, so "RDONLY RDWR" opens for both, while
            // bits such as O_CREAT survive.
            mode = (mode & ~O_ACCMODE) | found->access;
            gotRW = true;
        } else {
            mode |= found->bits;
            // APPEND also asks the caller to seek to the end. BINARY adds no open bits, so it is
            // recognised by its word.
            if (found->bits == O_APPEND) {
                *seekFlagPtr = 1;
            } else if (strcmp(found->word, "BINARY") == 0) {
                *binaryPtr = 1;
            }
        }
    }
    Rux_Free(reinterpret_cast<char *>(modeArgv));
    if (!gotRW) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp,
                               {"access mode must include either RDONLY, WRONLY, or RDWR"});
        }
        return -1;
    }
    return mode;
}

// For callers with no use for the binary flag, which is discarded.
int RuxGetOpenMode(Rux_Interp *interp, const char *modeString, int *seekFlagPtr) {
    int binary;
    return RuxGetOpenModeEx(interp, modeString, seekFlagPtr, &binary);
}

// Returns the message for the current errno and, given an interpreter, sets its error code. The
// errno seen on entry is restored at the end, so callers can still inspect it.
const char *Rux_PosixError(Rux_Interp *interp) {
    int err = errno;
    const char *message = Rux_ErrnoMsg(err);
    if (interp != nullptr) {
        // Rux_ErrnoId takes no argument and depends on errno, which the message lookup may have
        // changed.
        errno = err;
        Rux_SetErrorCode(interp, "POSIX", Rux_ErrnoId(), message, nullptr);
    }
    errno = err;
    return message;
}

int Rux_GetErrno(void) { return errno; }

void Rux_SetErrno(int err) { errno = err; }

// Evaluates the file before returning. The caller must hold a reference to pathPtr, because it is
// still used for the error note after LeaveScriptFile has dropped the one taken here.
int Rux_FSEvalFileEx(Rux_Interp *interp, Rux_Obj *pathPtr, const char *encodingName) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_Obj *objPtr = ReadScriptFile(interp, pathPtr, encodingName);
    if (objPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *oldScriptFile = EnterScriptFile(iPtr, pathPtr);
    int length;
    const char *string = Rux_GetStringFromObj(objPtr, &length);
    int result = RuxEvalEx(interp, string, length, 0, 1, nullptr, string);
    LeaveScriptFile(iPtr, oldScriptFile);
    result = FinishFile(interp, pathPtr, result);
    // The evaluated string points into objPtr, so its reference is released only after the
    // evaluation.
    Rux_DecrRefCount(objPtr);
    return result;
}

int Rux_FSEvalFile(Rux_Interp *interp, Rux_Obj *pathPtr) {
    return Rux_FSEvalFileEx(interp, pathPtr, nullptr);
}

int Rux_EvalFile(Rux_Interp *interp, const char *fileName) {
    Rux_Obj *pathPtr = Rux_NewStringObj(fileName, -1);
    // Supplies the reference that Rux_FSEvalFileEx needs its caller to hold.
    Rux_IncrRefCount(pathPtr);
    int result = Rux_FSEvalFile(interp, pathPtr);
    Rux_DecrRefCount(pathPtr);
    return result;
}

// Schedules the evaluation with a callback instead of nesting it on the C stack. Read errors are
// returned at once, before any state has been changed.
int RuxNREvalFile(Rux_Interp *interp, Rux_Obj *pathPtr, const char *encodingName) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Rux_Obj *objPtr = ReadScriptFile(interp, pathPtr, encodingName);
    if (objPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *oldScriptFile = EnterScriptFile(iPtr, pathPtr);
    // The caller may release its path before the callback runs, so the callback gets a reference
    // of its own.
    Rux_IncrRefCount(pathPtr);
    // Added before the script is scheduled, so that it runs after the script and receives its
    // result.
    Rux_NRAddCallback(interp, EvalFileCallback, oldScriptFile, pathPtr, objPtr, nullptr);
    return RuxNREvalObjEx(interp, objPtr, 0, nullptr, 0);
}

} // extern "C"
