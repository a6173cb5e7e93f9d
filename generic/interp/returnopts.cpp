// returnopts.cpp - return options and error information.
//
// Beyond its result value, a command that ends abnormally leaves a pending
// return (code and level), a dictionary of return options, the growing error
// information text, the error code, the error line and the error stack.  The
// global variables errorInfo and errorCode are not written on every error:
// read traces copy the interpreter's values into them when a script looks.
#include "interp/interpInt.h"

#include <climits>
#include <cstdio>

namespace {

// The option names, made once per thread and shared by every dictionary.
enum ReturnKey {
    // The values index both kKeyNames and ReturnKeys::keys, so the order here and the order of the
    // names must stay the same. A new option goes before KEY_COUNT, with its name at the same
    // position below.
    KEY_CODE,
    KEY_ERRORCODE,
    KEY_ERRORINFO,
    KEY_ERRORLINE,
    KEY_LEVEL,
    KEY_OPTIONS,
    KEY_ERRORSTACK,
    KEY_COUNT
};
constexpr const char *kKeyNames[KEY_COUNT] = {
    "-code", "-errorcode", "-errorinfo", "-errorline", "-level", "-options", "-errorstack",
};

// One thread's key objects, with one counted reference held in each slot. Option dictionaries
// built on the thread use these same objects as keys.
struct ReturnKeys {
    Rux_Obj *keys[KEY_COUNT];
};

Rux_ThreadDataKey returnKeysKey;

// Runs at thread exit and drops the references GetKeys took. The slots go back to null because
// GetKeys reads a null first slot as "not made yet".
void ReleaseKeys(Rux_ClientData clientData) {
    auto *keysPtr = static_cast<ReturnKeys *>(clientData);
    for (Rux_Obj *&keyPtr : keysPtr->keys) {
        Rux_DecrRefCount(keyPtr);
        keyPtr = nullptr;
    }
}

Rux_Obj *const *GetKeys() {
    auto *keysPtr =
        static_cast<ReturnKeys *>(Rux_GetThreadData(&returnKeysKey, sizeof(ReturnKeys)));
    // Relies on thread data starting out zeroed: a null first slot means this thread has no keys
    // yet. The exit handler is therefore registered once for each time the slots are filled.
    if (keysPtr->keys[0] == nullptr) {
        for (int i = 0; i < KEY_COUNT; i++) {
            keysPtr->keys[i] = Rux_NewStringObj(kKeyNames[i], -1);
            Rux_IncrRefCount(keysPtr->keys[i]);
        }
        Rux_CreateThreadExitHandler(ReleaseKeys, keysPtr);
    }
    return keysPtr->keys;
}

void ReleasePlainOptions(Rux_ClientData) {
    Rux_DecrRefCount(ruxPlainReturnOptions);
    ruxPlainReturnOptions = nullptr;
}

// Returns null when the key is missing. The value still belongs to the dictionary, so a caller
// that removes the entry or keeps the value longer must take its own reference first.
Rux_Obj *DictGet(Rux_Obj *dictPtr, Rux_Obj *keyPtr) {
    Rux_Obj *valuePtr = nullptr;
    Rux_DictObjGet(nullptr, dictPtr, keyPtr, &valuePtr);
    return valuePtr;
}

// Sets a message of the form <before>"<value>" with the error code given.
void QuotedError(Rux_Interp *interp, const char *before, Rux_Obj *valuePtr, const char *c3) {
    int length;
    const char *bytes = Rux_GetStringFromObj(valuePtr, &length);
    RuxRaise(interp, {before, "\"", {bytes, static_cast<size_t>(length)}, "\""},
             {"RUX", "RESULT", c3});
}

// Prepares an object held in a counted slot for changes in place. If others hold it too, the
// slot's reference moves to a private copy, so that result objects and option dictionaries sharing
// the old one do not change. The decrement cannot free the old object, since being shared means
// another reference remains.
void MakeUnshared(Rux_Obj **objPtrPtr) {
    if (Rux_IsShared(*objPtrPtr)) {
        Rux_Obj *copy = Rux_DuplicateObj(*objPtrPtr);
        Rux_DecrRefCount(*objPtrPtr);
        *objPtrPtr = copy;
        Rux_IncrRefCount(copy);
    }
}

// Empties the list in place, so callers run MakeUnshared on it first.
void ClearList(Rux_Obj *listPtr) {
    int length;
    if (Rux_ListObjLength(nullptr, listPtr, &length) == RUX_OK && length > 0) {
        Rux_ListObjReplace(nullptr, listPtr, 0, length, 0, nullptr);
    }
}

// The variable traces that keep errorInfo and errorCode current.
char *ErrorVarRead(Rux_Interp *interp, Rux_Obj *varNamePtr, Rux_Obj *valuePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    // Without ERROR_LEGACY_COPY no error has asked to be shown, and the variable keeps whatever
    // the script stored there.
    if ((iPtr->flags & INTERP_DELETED) || !(iPtr->flags & ERROR_LEGACY_COPY)) {
        return nullptr;
    }
    if (valuePtr != nullptr) {
        Rux_ObjSetVar2(interp, varNamePtr, nullptr, valuePtr, RUX_GLOBAL_ONLY);
        return nullptr;
    }
    Rux_Var *arrayPtr;
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, varNamePtr, nullptr, RUX_GLOBAL_ONLY, nullptr, 0, 0, &arrayPtr);
    // The interpreter has no value to offer. An undefined variable is created empty so that the
    // read succeeds, while an existing value is left alone.
    if (varPtr == nullptr || RuxIsVarUndefined(varPtr)) {
        Rux_ObjSetVar2(interp, varNamePtr, nullptr, Rux_NewObj(), RUX_GLOBAL_ONLY);
    }
    return nullptr;
}

char *ErrorInfoRead(Rux_ClientData, Rux_Interp *interp, const char *, const char *, int) {
    Interp *iPtr = RuxAsInterp(interp);
    return ErrorVarRead(interp, iPtr->errorInfoVarName, iPtr->errorInfo);
}

char *ErrorCodeRead(Rux_ClientData, Rux_Interp *interp, const char *, const char *, int) {
    Interp *iPtr = RuxAsInterp(interp);
    return ErrorVarRead(interp, iPtr->errorCodeVarName, iPtr->errorCode);
}

// Writes the error information into errorInfo at once when somebody else
// traces the variable: their trace must see every step of a growing trace.
void CopyErrorInfoForTracers(Interp *iPtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, iPtr->errorInfoVarName, nullptr, RUX_GLOBAL_ONLY,
                                        nullptr, 0, 0, &arrayPtr);
    // With no variable or no traces on it there is nobody to notify, and the read trace can do the
    // copy later.
    if (varPtr == nullptr || !RuxIsVarTraced(varPtr)) {
        return;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
    if (hPtr == nullptr) {
        return;
    }
    auto *tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr));
    // Only the head of the trace list is examined. EstablishErrorInfoTraces adds its unset trace
    // last, so with new traces placed in front, finding that procedure at the head means nobody
    // has added a trace since.
    if (tracePtr != nullptr && tracePtr->proc != EstablishErrorInfoTraces) {
        Rux_ObjSetVar2(interp, iPtr->errorInfoVarName, nullptr, iPtr->errorInfo, RUX_GLOBAL_ONLY);
    }
}

} // namespace

// The thread's options dictionary for plain returns, null until RuxNewPlainReturnOptions makes it.
// The variable owns one reference, which ReleasePlainOptions drops at thread exit.
thread_local constinit Rux_Obj *ruxPlainReturnOptions = nullptr;

extern "C" {

// ------------------------------------------------------------ return options

int RuxMergeReturnOptions(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                          Rux_Obj **optionsPtrPtr, int *codePtr, int *levelPtr) {
    Rux_Obj *const *keys = GetKeys();
    // These defaults describe a plain return: code OK, one level up. They stand when -code or
    // -level is absent.
    int code = RUX_OK;
    int level = 1;
    // A new dictionary without references: the receiver takes its own.
    Rux_Obj *returnOpts = Rux_NewDictObj();
    Rux_Obj *valuePtr;
    int optionsLength;
    const char *optionsName = Rux_GetStringFromObj(keys[KEY_OPTIONS], &optionsLength);

    // Takes the words in pairs; a single word left at the end is ignored. A later pair replaces an
    // earlier one with the same key.
    for (; objc > 1; objv += 2, objc -= 2) {
        int optLength;
        const char *opt = Rux_GetStringFromObj(objv[0], &optLength);
        if (optLength != optionsLength ||
            memcmp(opt, optionsName, static_cast<size_t>(optLength))) {
            Rux_DictObjPut(nullptr, returnOpts, objv[0], objv[1]);
            continue;
        }
        // -options merges a whole dictionary, and -options entries inside it
        // are merged in turn.
        Rux_Obj *dictPtr = objv[1];
        // This reference keeps the dictionary alive during the walk. From the second round on it
        // is an entry already removed from returnOpts, and nothing else need be holding it.
        Rux_IncrRefCount(dictPtr);
        for (;;) {
            Rux_DictSearch search;
            Rux_Obj *keyPtr;
            int done;
            if (Rux_DictObjFirst(nullptr, dictPtr, &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
                Rux_DecrRefCount(dictPtr);
                int length;
                const char *bytes = Rux_GetStringFromObj(objv[1], &length);
                const std::string_view optionsText(bytes, static_cast<size_t>(length));
                RuxRaise(interp,
                         {"bad -options value: expected dictionary but got \"", optionsText, "\""},
                         {"RUX", "RESULT", "ILLEGAL_OPTIONS"});
                goto error;
            }
            for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
                // Inner entries are merged after outer ones and so win. For -options {-level 2
                // -options {-level 0}}, the first round stores -level 2 and the second overwrites
                // it with 0.
                Rux_DictObjPut(nullptr, returnOpts, keyPtr, valuePtr);
            }
            Rux_DecrRefCount(dictPtr);
            dictPtr = DictGet(returnOpts, keys[KEY_OPTIONS]);
            if (dictPtr == nullptr) {
                break;
            }
            // The reference must come before the removal, which drops the one returnOpts held.
            // Removing the key also ends the loop once a round brings in no further -options
            // entry.
            Rux_IncrRefCount(dictPtr);
            Rux_DictObjRemove(nullptr, returnOpts, keys[KEY_OPTIONS]);
        }
    }

    // The code and level leave the dictionary once parsed and travel through codePtr and levelPtr
    // instead. Rux_GetReturnOptions puts them back from the interpreter's state.
    valuePtr = DictGet(returnOpts, keys[KEY_CODE]);
    if (valuePtr != nullptr) {
        if (RuxGetCompletionCodeFromObj(interp, valuePtr, &code) != RUX_OK) {
            goto error;
        }
        Rux_DictObjRemove(nullptr, returnOpts, keys[KEY_CODE]);
    }

    valuePtr = DictGet(returnOpts, keys[KEY_LEVEL]);
    if (valuePtr != nullptr) {
        // The conversion gets no interpreter, so the message set is the one below. Level 0 is
        // allowed and makes the code take effect at once.
        if (Rux_GetIntFromObj(nullptr, valuePtr, &level) != RUX_OK || level < 0) {
            QuotedError(interp, "bad -level value: expected non-negative integer but got ",
                        valuePtr, "ILLEGAL_LEVEL");
            goto error;
        }
        // -code return raises the level by one below; the largest level
        // has no level above it.
        if (code == RUX_RETURN && level == INT_MAX) {
            QuotedError(interp,
                        "bad -level value: expected non-negative integer below 2147483647 with "
                        "-code return but got ",
                        valuePtr, "ILLEGAL_LEVEL");
            goto error;
        }
        Rux_DictObjRemove(nullptr, returnOpts, keys[KEY_LEVEL]);
    }

    // Only the list form is checked here. The value stays in the dictionary for RuxProcessReturn
    // to apply.
    valuePtr = DictGet(returnOpts, keys[KEY_ERRORCODE]);
    if (valuePtr != nullptr) {
        int length;
        if (Rux_ListObjLength(nullptr, valuePtr, &length) != RUX_OK) {
            QuotedError(interp, "bad -errorcode value: expected a list but got ", valuePtr,
                        "ILLEGAL_ERRORCODE");
            goto error;
        }
    }

    valuePtr = DictGet(returnOpts, keys[KEY_ERRORSTACK]);
    if (valuePtr != nullptr) {
        int length;
        if (Rux_ListObjLength(nullptr, valuePtr, &length) != RUX_OK) {
            QuotedError(interp, "bad -errorstack value: expected a list but got ", valuePtr,
                        "NONLIST_ERRORSTACK");
            goto error;
        }
        // The error stack is a flat list of pairs, a marker word followed by its value, as
        // RuxLogCommandInfo appends them. An odd length would leave a marker without a value.
        if (length % 2) {
            QuotedError(interp, "forbidden odd-sized list for -errorstack: ", valuePtr,
                        "ODDSIZEDLIST_ERRORSTACK");
            goto error;
        }
    }

    // Returning with code "return" is the same as returning from one level further up. With -code
    // return and -level 1 the outputs are level 2 and code OK.
    if (code == RUX_RETURN) {
        level++;
        code = RUX_OK;
    }
    *codePtr = code;
    *levelPtr = level;
    if (optionsPtrPtr != nullptr) {
        *optionsPtrPtr = returnOpts;
        return RUX_OK;
    }
    // Nobody wants the dictionary. Taking and dropping a reference frees an object whose count is
    // still zero.
    Rux_IncrRefCount(returnOpts);
    Rux_DecrRefCount(returnOpts);
    return RUX_OK;

// Each failure arrives here with its message already set. The unreferenced dictionary is freed,
// and none of the output parameters has been written.
error:
    Rux_IncrRefCount(returnOpts);
    Rux_DecrRefCount(returnOpts);
    return RUX_ERROR;
}

// Makes the merged options the interpreter's current ones and, for an error, unpacks them into its
// error fields. A nonzero level is then parked for RuxUpdateReturnInfo to count down; level 0
// yields the code directly.
int RuxProcessReturn(Rux_Interp *interp, int code, int level, Rux_Obj *returnOpts) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->returnOptions != returnOpts) {
        Rux_IncrRefCount(returnOpts);
        if (iPtr->returnOptions != nullptr) {
            Rux_DecrRefCount(iPtr->returnOptions);
        }
        iPtr->returnOptions = returnOpts;
    }

    if (code == RUX_ERROR) {
        Rux_Obj *const *keys = GetKeys();
        // The trace of an earlier error must go, or the new one would be appended to it. While
        // errorInfo is null, Rux_AddObjErrorInfo starts again from the result.
        if (iPtr->errorInfo != nullptr) {
            Rux_DecrRefCount(iPtr->errorInfo);
            iPtr->errorInfo = nullptr;
        }
        Rux_Obj *valuePtr = DictGet(returnOpts, keys[KEY_ERRORINFO]);
        if (valuePtr != nullptr) {
            int length;
            Rux_GetStringFromObj(valuePtr, &length);
            // A trace supplied by the caller is taken as complete for this command, and the flag
            // makes RuxLogCommandInfo skip its next entry. An empty -errorinfo counts as none.
            if (length > 0) {
                iPtr->errorInfo = valuePtr;
                Rux_IncrRefCount(valuePtr);
                iPtr->flags |= ERROR_ALREADY_LOGGED;
            }
        }
        valuePtr = DictGet(returnOpts, keys[KEY_ERRORSTACK]);
        if (valuePtr != nullptr) {
            int valueObjc;
            Rux_Obj **valueObjv;
            // This must come before the elements are fetched. The option value can be the
            // interpreter's own stack object, put there by Rux_GetReturnOptions; separating them
            // first keeps the replacement below from altering the list that valueObjv points into.
            MakeUnshared(&iPtr->errorStack);
            if (Rux_ListObjGetElements(interp, valuePtr, &valueObjc, &valueObjv) != RUX_OK) {
                return RUX_ERROR;
            }
            // Clearing the mark stops the next logged command from emptying the stack just
            // supplied.
            iPtr->resetErrorStack = 0;
            int length;
            Rux_ListObjLength(nullptr, iPtr->errorStack, &length);
            Rux_ListObjReplace(nullptr, iPtr->errorStack, 0, length, valueObjc, valueObjv);
        }
        valuePtr = DictGet(returnOpts, keys[KEY_ERRORCODE]);
        if (valuePtr != nullptr) {
            Rux_SetObjErrorCode(interp, valuePtr);
        } else {
            Rux_SetErrorCode(interp, "NONE", nullptr);
        }
        valuePtr = DictGet(returnOpts, keys[KEY_ERRORLINE]);
        if (valuePtr != nullptr) {
            int line;
            // A value that is not an integer is passed over, and the previous line number stays.
            if (Rux_GetIntFromObj(nullptr, valuePtr, &line) == RUX_OK) {
                iPtr->errorLineNumber = line;
            }
        }
    }
    if (level != 0) {
        iPtr->returnLevel = level;
        iPtr->returnCode = code;
        return RUX_RETURN;
    }
    // The error takes effect now, so the variable traces may copy it. For a parked error
    // RuxUpdateReturnInfo sets the same flag later.
    if (code == RUX_ERROR) {
        iPtr->flags |= ERROR_LEGACY_COPY;
    }
    return code;
}

Rux_Obj *RuxNewPlainReturnOptions() {
    ruxPlainReturnOptions = Rux_NewDictObj();
    Rux_IncrRefCount(ruxPlainReturnOptions);
    Rux_CreateThreadExitHandler(ReleasePlainOptions, nullptr);
    return ruxPlainReturnOptions;
}

// A short path for a return without options: it leaves the state that RuxProcessReturn would for
// code OK and level 1, but with the thread's shared dictionary. That dictionary is only referenced
// here and must not be changed in place.
int RuxProcessPlainReturn(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *optionsPtr = RuxPlainReturnOptions();
    if (iPtr->returnOptions != optionsPtr) {
        Rux_IncrRefCount(optionsPtr);
        if (iPtr->returnOptions != nullptr) {
            Rux_DecrRefCount(iPtr->returnOptions);
        }
        iPtr->returnOptions = optionsPtr;
    }
    iPtr->returnLevel = 1;
    iPtr->returnCode = RUX_OK;
    return RUX_RETURN;
}

// Takes one level off a pending return. With level 2 and code break, the first call leaves level 1
// and gives RUX_RETURN; the second reaches 0, gives break and restores the defaults of level 1 and
// code OK. Entering with level 0 is a panic.
int RuxUpdateReturnInfo(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    int code = RUX_RETURN;
    iPtr->returnLevel--;
    if (iPtr->returnLevel < 0) {
        Rux_Panic("RuxUpdateReturnInfo: negative return level");
    }
    if (iPtr->returnLevel == 0) {
        code = iPtr->returnCode;
        iPtr->returnLevel = 1;
        iPtr->returnCode = RUX_OK;
        // The parked error becomes a real one at this level, so the variable traces may show it
        // from here on.
        if (code == RUX_ERROR) {
            iPtr->flags |= ERROR_LEGACY_COPY;
        }
    }
    return code;
}

// Builds a fresh dictionary without references, which the caller may change or must release.
// Working on a duplicate leaves the interpreter's stored options, possibly the shared plain ones,
// untouched.
Rux_Obj *Rux_GetReturnOptions(Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *const *keys = GetKeys();
    Rux_Obj *options =
        iPtr->returnOptions != nullptr ? Rux_DuplicateObj(iPtr->returnOptions) : Rux_NewDictObj();
    // Only for RUX_RETURN do the parked code and level matter. Another result has already taken
    // effect, which is written as that code at level 0.
    if (result == RUX_RETURN) {
        Rux_DictObjPut(nullptr, options, keys[KEY_CODE], Rux_NewIntObj(iPtr->returnCode));
        Rux_DictObjPut(nullptr, options, keys[KEY_LEVEL], Rux_NewIntObj(iPtr->returnLevel));
    } else {
        Rux_DictObjPut(nullptr, options, keys[KEY_CODE], Rux_NewIntObj(result));
        Rux_DictObjPut(nullptr, options, keys[KEY_LEVEL], Rux_NewIntObj(0));
    }
    if (result == RUX_ERROR) {
        // The empty text adds nothing, but it makes sure a trace has been started from the result,
        // with error code NONE if there was none. The checks below then find both.
        Rux_AddObjErrorInfo(interp, "", -1);
        // The dictionary now shares the stack object, one reason why code that extends the stack
        // calls MakeUnshared first.
        Rux_DictObjPut(nullptr, options, keys[KEY_ERRORSTACK], iPtr->errorStack);
    }
    if (iPtr->errorCode != nullptr) {
        Rux_DictObjPut(nullptr, options, keys[KEY_ERRORCODE], iPtr->errorCode);
    }
    if (iPtr->errorInfo != nullptr) {
        Rux_DictObjPut(nullptr, options, keys[KEY_ERRORINFO], iPtr->errorInfo);
        Rux_DictObjPut(nullptr, options, keys[KEY_ERRORLINE], Rux_NewIntObj(iPtr->errorLineNumber));
    }
    return options;
}

int Rux_SetReturnOptions(Rux_Interp *interp, Rux_Obj *options) {
    // Lets a caller hand over a new dictionary without references, as Rux_TransferResult does; the
    // matching decrement at the end then frees it. It also keeps the words in objv alive
    // meanwhile.
    Rux_IncrRefCount(options);
    int objc;
    Rux_Obj **objv;
    int code;
    // The value is read as a flat list of keys and values, the form RuxMergeReturnOptions takes,
    // so an odd count is refused here.
    if (Rux_ListObjGetElements(nullptr, options, &objc, &objv) != RUX_OK || (objc % 2)) {
        int length;
        const char *bytes = Rux_GetStringFromObj(options, &length);
        code = RuxRaise(interp,
                        {"expected dict but got \"", {bytes, static_cast<size_t>(length)}, "\""},
                        {"RUX", "RESULT", "ILLEGAL_OPTIONS"});
    } else {
        Rux_Obj *mergedOpts;
        int level;
        if (RuxMergeReturnOptions(interp, objc, objv, &mergedOpts, &code, &level) != RUX_OK) {
            code = RUX_ERROR;
        } else {
            // The merged dictionary arrives without references. This one holds it through
            // RuxProcessReturn, which takes another for the interpreter.
            Rux_IncrRefCount(mergedOpts);
            code = RuxProcessReturn(interp, code, level, mergedOpts);
            Rux_DecrRefCount(mergedOpts);
        }
    }
    Rux_DecrRefCount(options);
    return code;
}

// Changes the dictionary in place and returns the same object, so pass one that is not shared,
// such as a new result of Rux_GetReturnOptions.
Rux_Obj *RuxNoErrorStack(Rux_Interp *interp, Rux_Obj *options) {
    Rux_DictObjRemove(interp, options, GetKeys()[KEY_ERRORSTACK]);
    return options;
}

void Rux_TransferResult(Rux_Interp *sourceInterp, int result, Rux_Interp *targetInterp) {
    // Without this test the reset at the end would wipe the very result being transferred.
    if (sourceInterp == targetInterp) {
        return;
    }
    Interp *tiPtr = RuxAsInterp(targetInterp);
    // A plain success with no options needs no dictionary; dropping the target's old options gives
    // the same outcome more cheaply.
    if (result == RUX_OK && RuxAsInterp(sourceInterp)->returnOptions == nullptr) {
        if (tiPtr->returnOptions != nullptr) {
            Rux_DecrRefCount(tiPtr->returnOptions);
            tiPtr->returnOptions = nullptr;
        }
        tiPtr->flags &= ~ERROR_ALREADY_LOGGED;
    } else {
        Rux_Obj *options = Rux_GetReturnOptions(sourceInterp, result);
        Rux_SetReturnOptions(targetInterp, options);
        // Setting options with a nonempty -errorinfo raises this flag. It is cleared so that
        // commands in the target interpreter still add their own lines to the trace.
        tiPtr->flags &= ~ERROR_ALREADY_LOGGED;
    }
    // The result goes in after the options, since setting those can leave a message of its own in
    // the target. The source is reset last because its result is still being read here.
    Rux_SetObjResult(targetInterp, Rux_GetObjResult(sourceInterp));
    Rux_ResetResult(sourceInterp);
}

// ------------------------------------------------------- error information

int Rux_GetErrorLine(Rux_Interp *interp) { return RuxAsInterp(interp)->errorLineNumber; }

void Rux_SetErrorLine(Rux_Interp *interp, int lineNum) {
    RuxAsInterp(interp)->errorLineNumber = lineNum;
}

// Appends text to the trace, starting one first if errorInfo is null. A negative length means the
// text runs to its null byte, and a null message then counts as empty.
void Rux_AddObjErrorInfo(Rux_Interp *interp, const char *message, int length) {
    Interp *iPtr = RuxAsInterp(interp);
    iPtr->flags |= ERROR_LEGACY_COPY;
    if (iPtr->errorInfo == nullptr) {
        // The trace starts with the error message itself, unless that is too
        // long to be text.
        if (*iPtr->stringResult != '\0') {
            iPtr->errorInfo = Rux_NewStringObj(iPtr->stringResult, -1);
        } else if (RuxCheckText(nullptr, iPtr->objResult) != RUX_OK) {
            iPtr->errorInfo = Rux_NewObj();
        } else {
            // The trace shares the result object for now; MakeUnshared below separates them before
            // text is appended, so the command's result does not grow with the trace.
            iPtr->errorInfo = iPtr->objResult;
        }
        Rux_IncrRefCount(iPtr->errorInfo);
        // An error code that is already set is kept; NONE fills in only where there is none.
        if (iPtr->errorCode == nullptr) {
            Rux_SetErrorCode(interp, "NONE", nullptr);
        }
    }
    if (length < 0) {
        length = message != nullptr ? static_cast<int>(strlen(message)) : 0;
    }
    if (length != 0) {
        MakeUnshared(&iPtr->errorInfo);
        Rux_AppendToObj(iPtr->errorInfo, message, length);
    }
}

void Rux_AddErrorInfo(Rux_Interp *interp, const char *message) {
    Rux_AddObjErrorInfo(interp, message, -1);
}

void Rux_AppendObjToErrorInfo(Rux_Interp *interp, Rux_Obj *objPtr) {
    // Keeps the object and its text alive through the append, and frees an object that came
    // without references.
    Rux_IncrRefCount(objPtr);
    int length;
    const char *message = Rux_GetStringFromObj(objPtr, &length);
    Rux_AddObjErrorInfo(interp, message, length);
    Rux_DecrRefCount(objPtr);
}

// Records one step of an unwinding error: a line in the text trace, then entries on the error
// stack. It is meant to run once per level, from the innermost command outwards.
void RuxLogCommandInfo(Rux_Interp *interp, const char *script, const char *command, int length,
                       const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->flags & ERROR_ALREADY_LOGGED) {
        return;
    }
    if (command != nullptr) {
        iPtr->errorLineNumber = 1;
        // Counts the newlines between the script's start and the command, so command must point
        // into script. For a command after two newlines the line is 3.
        for (const char *p = script; p < command; p++) {
            if (*p == '\n') {
                iPtr->errorLineNumber++;
            }
        }
        if (length < 0) {
            length = static_cast<int>(strlen(command));
        }
        constexpr int kLimit = 150;
        // At most 150 bytes are shown, cut so that no character is split. A command of 200 bytes
        // is cut and gets "..." before the closing quote.
        const int shown = RuxCutAtCharBoundary(command, length, kLimit);
        // The wording depends on errorInfo before the append: null means no step has been recorded
        // yet, so this is the command that failed.
        Rux_Obj *messagePtr =
            Rux_NewStringObj(iPtr->errorInfo == nullptr ? "\n    while executing\n\""
                                                        : "\n    invoked from within\n\"",
                             -1);
        Rux_IncrRefCount(messagePtr);
        Rux_AppendToObj(messagePtr, command, shown);
        Rux_AppendToObj(messagePtr, shown < length ? "...\"" : "\"", -1);
        Rux_AppendObjToErrorInfo(interp, messagePtr);
        Rux_DecrRefCount(messagePtr);
        CopyErrorInfoForTracers(iPtr);
    }

    MakeUnshared(&iPtr->errorStack);
    // The mark is set when the stack still belongs to an earlier error. Clearing it here means
    // that outer levels add to the list instead of emptying it again.
    if (iPtr->resetErrorStack) {
        iPtr->resetErrorStack = 0;
        ClearList(iPtr->errorStack);
        // The context worked out from the instruction position is preferred. Without one, the
        // whole command text is stored, not the shortened form used in the trace.
        Rux_Obj *innerContext = pc != nullptr ? RuxGetInnerContext(interp, pc, tosPtr) : nullptr;
        if (innerContext != nullptr) {
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, iPtr->innerLiteral);
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, innerContext);
        } else if (command != nullptr) {
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, iPtr->innerLiteral);
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, Rux_NewStringObj(command, length));
        }
    }

    CallFrame *framePtr = iPtr->currentFrame;
    if (framePtr != nullptr && framePtr->words != nullptr) {
        // The frame is running with another frame's variables, so the distance is recorded: a
        // frame at level 3 using variables of level 1 adds 2. Otherwise the words of the call are
        // recorded, except for the root frame.
        if (iPtr->variableFrame != framePtr) {
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, iPtr->upLiteral);
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack,
                                     Rux_NewIntObj(framePtr->level - iPtr->variableFrame->level));
        } else if (framePtr != iPtr->rootFrame) {
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack, iPtr->callLiteral);
            Rux_ListObjAppendElement(nullptr, iPtr->errorStack,
                                     Rux_NewListObj(framePtr->wordCount, framePtr->words));
        }
    }
}

// With no instruction position the error stack starts from the command text.
void Rux_LogCommandInfo(Rux_Interp *interp, const char *script, const char *command, int length) {
    RuxLogCommandInfo(interp, script, command, length, nullptr, nullptr);
}

// Starts the stack for a new error with the given message as its innermost entry. If a stack has
// already been started for this error, its contents stay as they are.
void RuxErrorStackResetIf(Rux_Interp *interp, const char *message, int length) {
    Interp *iPtr = RuxAsInterp(interp);
    MakeUnshared(&iPtr->errorStack);
    if (iPtr->resetErrorStack) {
        iPtr->resetErrorStack = 0;
        ClearList(iPtr->errorStack);
        Rux_ListObjAppendElement(nullptr, iPtr->errorStack, iPtr->innerLiteral);
        Rux_ListObjAppendElement(nullptr, iPtr->errorStack, Rux_NewStringObj(message, length));
    }
}

// ------------------------------------------- the errorInfo and errorCode variables

char *EstablishErrorInfoTraces(Rux_ClientData, Rux_Interp *interp, const char *, const char *,
                               int) {
    // Unsetting a variable also removes its traces. The unset trace therefore calls this same
    // function, which puts back both itself and the read trace.
    Rux_TraceVar2(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_READ, ErrorInfoRead,
                  nullptr);
    // Keep this one last: CopyErrorInfoForTracers recognises the undisturbed state by finding this
    // procedure at the head of the trace list.
    Rux_TraceVar2(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_UNSET,
                  EstablishErrorInfoTraces, nullptr);
    return nullptr;
}

char *EstablishErrorCodeTraces(Rux_ClientData, Rux_Interp *interp, const char *, const char *,
                               int) {
    // Works as for errorInfo, with the unset trace renewing the pair, but nothing here depends on
    // the order of the two.
    Rux_TraceVar2(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_READ, ErrorCodeRead,
                  nullptr);
    Rux_TraceVar2(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_UNSET,
                  EstablishErrorCodeTraces, nullptr);
    return nullptr;
}

} // extern "C"
