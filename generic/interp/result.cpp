// result.cpp - the interpreter result in its two forms, saving and restoring
// it, handing it to and from dynamic strings, and the usage message of a
// wrong number of arguments.
//
// The value result is the real one.  The string result in the public prefix
// serves older callers: when it is not empty it is the result and the value
// is stale, and reading the value moves the string into it.  Short strings
// live in the record's own 201 bytes and appended elements in a growable
// buffer, so neither form allocates for the common small results.
#include "interp/interpInt.h"

#include <initializer_list>
#include <string_view>

namespace {

// Frees the string result according to its free mode; the caller points the
// result somewhere valid again.
void FreeStringResult(Interp *iPtr) {
    Rux_FreeProc *freeProc = iPtr->stringResultFree;
    if (freeProc != RUX_STATIC) {
        if (freeProc == RUX_DYNAMIC) {
            Rux_Free(iPtr->stringResult);
        } else {
            freeProc(iPtr->stringResult);
        }
        iPtr->stringResultFree = RUX_STATIC;
    }
}

void EmptyStringResult(Interp *iPtr) {
    iPtr->resultSpace[0] = '\0';
    iPtr->stringResult = iPtr->resultSpace;
    iPtr->stringResultFree = RUX_STATIC;
}

// Clears the value result in place when only the interpreter holds it, so
// a command that sets a fresh result does not allocate.
void ResetObjResult(Interp *iPtr) {
    Rux_Obj *objPtr = iPtr->objResult;
    if (Rux_IsShared(objPtr)) {
        Rux_DecrRefCount(objPtr);
        iPtr->objResult = RuxNewResultValue(iPtr);
        return;
    }
    RuxClearResultValue(objPtr);
}

// Hands a pending error value to its global variable when the legacy
// interface made it visible there, then lets it go.
void FlushErrorValue(Interp *iPtr, Rux_Obj **valuePtr, Rux_Obj *varName) {
    if (*valuePtr == nullptr) {
        return;
    }
    if (iPtr->flags & ERROR_LEGACY_COPY) {
        Rux_ObjSetVar2(reinterpret_cast<Rux_Interp *>(iPtr), varName, nullptr, *valuePtr,
                       RUX_GLOBAL_ONLY);
    }
    Rux_DecrRefCount(*valuePtr);
    *valuePtr = nullptr;
}

// Replaces a held value by another (either may be null).
void ReplaceHeld(Rux_Obj **slotPtr, Rux_Obj *newPtr) {
    if (newPtr != nullptr) {
        Rux_IncrRefCount(newPtr);
    }
    if (*slotPtr != nullptr) {
        Rux_DecrRefCount(*slotPtr);
    }
    *slotPtr = newPtr;
}

// Makes the append buffer the string result with room for needed more bytes.
void SetupAppendBuffer(Interp *iPtr, int needed) {
    if (iPtr->stringResult != iPtr->appendBuffer) {
        // A big buffer from an earlier run of appends is not kept for good.
        if (iPtr->appendAvailable > 500) {
            Rux_Free(iPtr->appendBuffer);
            iPtr->appendBuffer = nullptr;
            iPtr->appendAvailable = 0;
        }
        iPtr->appendUsed = static_cast<int>(strlen(iPtr->stringResult));
    } else if (iPtr->appendBuffer[iPtr->appendUsed] != '\0') {
        // Someone wrote into the buffer behind our back.
        iPtr->appendUsed = static_cast<int>(strlen(iPtr->appendBuffer));
    }

    int total = needed + iPtr->appendUsed;
    if (total >= iPtr->appendAvailable) {
        int room = total < 100 ? 200 : 2 * total;
        char *newBuffer = Rux_Alloc(static_cast<unsigned>(room));
        memcpy(newBuffer, iPtr->stringResult, static_cast<size_t>(iPtr->appendUsed) + 1);
        if (iPtr->appendBuffer != nullptr) {
            Rux_Free(iPtr->appendBuffer);
        }
        iPtr->appendBuffer = newBuffer;
        iPtr->appendAvailable = room;
    } else if (iPtr->stringResult != iPtr->appendBuffer) {
        memcpy(iPtr->appendBuffer, iPtr->stringResult, static_cast<size_t>(iPtr->appendUsed) + 1);
    }

    // The buffer is the interpreter's own, so the string result that points
    // at it has the static free mode.
    if (iPtr->stringResult != iPtr->appendBuffer) {
        FreeStringResult(iPtr);
    }
    iPtr->stringResultFree = RUX_STATIC;
    ResetObjResult(iPtr);
    iPtr->stringResult = iPtr->appendBuffer;
}

Rux_Obj *JoinPieces(std::initializer_list<std::string_view> pieces) {
    Rux_Obj *objPtr = Rux_NewObj();
    for (std::string_view piece : pieces) {
        if (!piece.empty()) {
            Rux_AppendToObj(objPtr, piece.data(), static_cast<int>(piece.size()));
        }
    }
    return objPtr;
}

// Both the message and the code are copied before either is set, so a piece
// or a word may point into the result or the error code it replaces.
int RaiseWith(Rux_Interp *interp, Rux_Obj *messagePtr,
              std::initializer_list<std::string_view> code) {
    Rux_Obj *codePtr = Rux_NewObj();
    for (std::string_view word : code) {
        Rux_ListObjAppendElement(
            nullptr, codePtr,
            Rux_NewStringObj(word.empty() ? "" : word.data(), static_cast<int>(word.size())));
    }
    Rux_SetObjResult(interp, messagePtr);
    Rux_SetObjErrorCode(interp, codePtr);
    return RUX_ERROR;
}

} // namespace

void RuxSetResultPieces(Rux_Interp *interp, std::initializer_list<std::string_view> pieces) {
    Rux_SetObjResult(interp, JoinPieces(pieces));
}

int RuxRaise(Rux_Interp *interp, std::initializer_list<std::string_view> message,
             std::initializer_list<std::string_view> code) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    return RaiseWith(interp, JoinPieces(message), code);
}

int RuxRaise(Rux_Interp *interp, Rux_Obj *messagePtr,
             std::initializer_list<std::string_view> code) {
    if (interp == nullptr) {
        Rux_IncrRefCount(messagePtr);
        Rux_DecrRefCount(messagePtr);
        return RUX_ERROR;
    }
    return RaiseWith(interp, messagePtr, code);
}

extern "C" {

void RuxClearResultValue(Rux_Obj *objPtr) {
    if (char *bytes = objPtr->bytes; bytes != ruxEmptyStringRep) {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        if (bytes != nullptr) {
            Rux_Free(bytes);
        }
    }
    // A list, the common result, lets go of its record without looking at
    // its type again, so that the release can be this function's last step.
    if (objPtr->typePtr == &ruxListType) {
        objPtr->typePtr = nullptr;
        ruxListType.freeIntRepProc(objPtr);
        return;
    }
    RuxFreeIntRep(objPtr);
}

void Rux_SetObjResult(Rux_Interp *interp, Rux_Obj *objPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxReplaceResultValue(iPtr, objPtr);
    FreeStringResult(iPtr);
    EmptyStringResult(iPtr);
}

Rux_Obj *Rux_GetObjResult(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (*iPtr->stringResult != '\0') {
        ResetObjResult(iPtr);
        Rux_Obj *objPtr = iPtr->objResult;
        int length = static_cast<int>(strlen(iPtr->stringResult));
        objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(objPtr->bytes, iPtr->stringResult, static_cast<size_t>(length) + 1);
        objPtr->length = length;
        FreeStringResult(iPtr);
        EmptyStringResult(iPtr);
    }
    return iPtr->objResult;
}

void Rux_SetResult(Rux_Interp *interp, char *result, Rux_FreeProc *freeProc) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_FreeProc *oldFreeProc = iPtr->stringResultFree;
    char *oldResult = iPtr->stringResult;

    if (result == nullptr) {
        iPtr->resultSpace[0] = '\0';
        iPtr->stringResult = iPtr->resultSpace;
        iPtr->stringResultFree = RUX_STATIC;
    } else if (freeProc == RUX_VOLATILE) {
        size_t length = strlen(result);
        char *target;
        if (length > RUX_RESULT_SIZE) {
            target = Rux_Alloc(static_cast<unsigned>(length) + 1);
            iPtr->stringResultFree = RUX_DYNAMIC;
        } else {
            target = iPtr->resultSpace;
            iPtr->stringResultFree = RUX_STATIC;
        }
        // The text may already sit in the static buffer.
        memmove(target, result, length + 1);
        iPtr->stringResult = target;
    } else {
        iPtr->stringResult = result;
        iPtr->stringResultFree = freeProc;
    }

    // The old string goes only now, since the new one may have been copied
    // from it.
    if (oldFreeProc != RUX_STATIC && oldResult != iPtr->stringResult) {
        if (oldFreeProc == RUX_DYNAMIC) {
            Rux_Free(oldResult);
        } else {
            oldFreeProc(oldResult);
        }
    }
    ResetObjResult(iPtr);
}

const char *Rux_GetStringResult(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (*iPtr->stringResult == '\0') {
        Rux_SetResult(interp, Rux_GetString(iPtr->objResult), RUX_VOLATILE);
    }
    return iPtr->stringResult;
}

void Rux_AppendResultVA(Rux_Interp *interp, va_list argList) {
    Rux_Obj *objPtr = Rux_GetObjResult(interp);
    if (Rux_IsShared(objPtr)) {
        objPtr = Rux_DuplicateObj(objPtr);
    }
    Rux_AppendStringsToObjVA(objPtr, argList);
    Rux_SetObjResult(interp, objPtr);
}

void Rux_AppendResult(Rux_Interp *interp, ...) {
    va_list argList;
    va_start(argList, interp);
    Rux_AppendResultVA(interp, argList);
    va_end(argList);
}

void Rux_AppendElement(Rux_Interp *interp, const char *element) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_GetStringResult(interp);

    int flags;
    int size = Rux_ScanElement(element, &flags);
    if (iPtr->stringResult != iPtr->appendBuffer ||
        iPtr->appendBuffer[iPtr->appendUsed] != '\0' ||
        size + iPtr->appendUsed + 1 >= iPtr->appendAvailable) {
        SetupAppendBuffer(iPtr, size + iPtr->appendUsed + 1);
    }

    char *dst = iPtr->appendBuffer + iPtr->appendUsed;
    if (RuxNeedSpace(iPtr->appendBuffer, dst)) {
        iPtr->appendUsed++;
        *dst++ = ' ';
        // After a separator a leading hash cannot start a comment.
        flags |= ELEMENT_HASH_OK;
    }
    iPtr->appendUsed += Rux_ConvertElement(element, dst, flags);
}

void Rux_FreeResult(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    FreeStringResult(iPtr);
    ResetObjResult(iPtr);
}

void Rux_ResetResult(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    // Every invocation starts here; the value result is usually the empty
    // one the previous command left, with nothing to clear.
    Rux_Obj *objPtr = iPtr->objResult;
    if (Rux_IsShared(objPtr) || objPtr->bytes != ruxEmptyStringRep || objPtr->typePtr != nullptr) {
        ResetObjResult(iPtr);
    }
    FreeStringResult(iPtr);
    EmptyStringResult(iPtr);
    if (iPtr->errorCode != nullptr || iPtr->errorInfo != nullptr) {
        FlushErrorValue(iPtr, &iPtr->errorCode, iPtr->errorCodeVarName);
        FlushErrorValue(iPtr, &iPtr->errorInfo, iPtr->errorInfoVarName);
    }
    iPtr->resetErrorStack = 1;
    iPtr->returnLevel = 1;
    iPtr->returnCode = RUX_OK;
    if (iPtr->returnOptions != nullptr) {
        Rux_DecrRefCount(iPtr->returnOptions);
        iPtr->returnOptions = nullptr;
    }
    iPtr->flags &= ~(ERROR_ALREADY_LOGGED | ERROR_LEGACY_COPY);
}

void Rux_SaveResult(Rux_Interp *interp, Rux_SavedResult *statePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    statePtr->objResult = iPtr->objResult;
    iPtr->objResult = Rux_NewObj();
    Rux_IncrRefCount(iPtr->objResult);

    statePtr->stringResultFree = iPtr->stringResultFree;
    statePtr->appendBuffer = nullptr;
    statePtr->appendAvailable = 0;
    statePtr->appendUsed = 0;
    if (iPtr->stringResult == iPtr->resultSpace) {
        statePtr->stringResult = statePtr->resultSpace;
        strcpy(statePtr->resultSpace, iPtr->resultSpace);
    } else if (iPtr->stringResult == iPtr->appendBuffer) {
        statePtr->stringResult = iPtr->appendBuffer;
        statePtr->appendBuffer = iPtr->appendBuffer;
        statePtr->appendAvailable = iPtr->appendAvailable;
        statePtr->appendUsed = iPtr->appendUsed;
        iPtr->appendBuffer = nullptr;
        iPtr->appendAvailable = 0;
        iPtr->appendUsed = 0;
    } else {
        statePtr->stringResult = iPtr->stringResult;
    }
    EmptyStringResult(iPtr);
}

void Rux_RestoreResult(Rux_Interp *interp, Rux_SavedResult *statePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_ResetResult(interp);
    iPtr->stringResultFree = statePtr->stringResultFree;
    if (statePtr->stringResult == statePtr->resultSpace) {
        strcpy(iPtr->resultSpace, statePtr->resultSpace);
        iPtr->stringResult = iPtr->resultSpace;
    } else if (statePtr->appendBuffer != nullptr &&
               statePtr->stringResult == statePtr->appendBuffer) {
        if (iPtr->appendBuffer != nullptr) {
            Rux_Free(iPtr->appendBuffer);
        }
        iPtr->appendBuffer = statePtr->appendBuffer;
        iPtr->appendAvailable = statePtr->appendAvailable;
        iPtr->appendUsed = statePtr->appendUsed;
        iPtr->stringResult = iPtr->appendBuffer;
    } else {
        iPtr->stringResult = statePtr->stringResult;
    }
    Rux_DecrRefCount(iPtr->objResult);
    iPtr->objResult = statePtr->objResult;
}

void Rux_DiscardResult(Rux_SavedResult *statePtr) {
    Rux_DecrRefCount(statePtr->objResult);
    if (statePtr->appendBuffer != nullptr) {
        Rux_Free(statePtr->appendBuffer);
    } else if (statePtr->stringResultFree == RUX_DYNAMIC) {
        Rux_Free(statePtr->stringResult);
    } else if (statePtr->stringResultFree != RUX_STATIC) {
        statePtr->stringResultFree(statePtr->stringResult);
    }
}

Rux_InterpState Rux_SaveInterpState(Rux_Interp *interp, int status) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *statePtr = reinterpret_cast<InterpState *>(Rux_Alloc(sizeof(InterpState)));
    statePtr->status = status;
    statePtr->errorAlreadyLogged = iPtr->flags & ERROR_ALREADY_LOGGED;
    statePtr->returnLevel = iPtr->returnLevel;
    statePtr->returnCode = iPtr->returnCode;
    statePtr->errorInfo = nullptr;
    statePtr->errorCode = nullptr;
    statePtr->returnOptions = nullptr;
    statePtr->errorStack = nullptr;
    statePtr->objResult = nullptr;
    ReplaceHeld(&statePtr->errorInfo, iPtr->errorInfo);
    ReplaceHeld(&statePtr->errorCode, iPtr->errorCode);
    ReplaceHeld(&statePtr->returnOptions, iPtr->returnOptions);
    ReplaceHeld(&statePtr->errorStack, iPtr->errorStack);
    ReplaceHeld(&statePtr->objResult, Rux_GetObjResult(interp));
    statePtr->resetErrorStack = iPtr->resetErrorStack;
    return reinterpret_cast<Rux_InterpState>(statePtr);
}

int Rux_RestoreInterpState(Rux_Interp *interp, Rux_InterpState state) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *statePtr = reinterpret_cast<InterpState *>(state);
    int status = statePtr->status;
    iPtr->flags = (iPtr->flags & ~ERROR_ALREADY_LOGGED) | statePtr->errorAlreadyLogged;
    iPtr->returnLevel = statePtr->returnLevel;
    iPtr->returnCode = statePtr->returnCode;
    iPtr->resetErrorStack = statePtr->resetErrorStack;
    ReplaceHeld(&iPtr->errorInfo, statePtr->errorInfo);
    ReplaceHeld(&iPtr->errorCode, statePtr->errorCode);
    ReplaceHeld(&iPtr->errorStack, statePtr->errorStack);
    ReplaceHeld(&iPtr->returnOptions, statePtr->returnOptions);
    Rux_SetObjResult(interp, statePtr->objResult);
    Rux_DiscardInterpState(state);
    return status;
}

void Rux_DiscardInterpState(Rux_InterpState state) {
    auto *statePtr = reinterpret_cast<InterpState *>(state);
    for (Rux_Obj *objPtr : {statePtr->errorInfo, statePtr->errorCode, statePtr->returnOptions,
                            statePtr->errorStack, statePtr->objResult}) {
        if (objPtr != nullptr) {
            Rux_DecrRefCount(objPtr);
        }
    }
    Rux_Free(reinterpret_cast<char *>(statePtr));
}

// The error code, part of the outcome that a reset clears.

void Rux_SetObjErrorCode(Rux_Interp *interp, Rux_Obj *errorObjPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_IncrRefCount(errorObjPtr);
    if (iPtr->errorCode != nullptr) {
        Rux_DecrRefCount(iPtr->errorCode);
    }
    iPtr->errorCode = errorObjPtr;
}

void Rux_SetErrorCodeVA(Rux_Interp *interp, va_list argList) {
    Rux_Obj *errorObj = Rux_NewObj();
    for (const char *elem = va_arg(argList, const char *); elem != nullptr;
         elem = va_arg(argList, const char *)) {
        Rux_ListObjAppendElement(nullptr, errorObj, Rux_NewStringObj(elem, -1));
    }
    Rux_SetObjErrorCode(interp, errorObj);
}

void Rux_SetErrorCode(Rux_Interp *interp, ...) {
    va_list ap;
    va_start(ap, interp);
    Rux_SetErrorCodeVA(interp, ap);
    va_end(ap);
}

} // extern "C"

// ------------------------------------------------- dynamic strings as results

namespace {

// Copies text the dynamic string cannot take over: inline when it fits.
void CopyIntoDString(Rux_DString *dsPtr, const char *bytes, int length) {
    if (length < RUX_DSTRING_STATIC_SIZE) {
        dsPtr->string = dsPtr->staticSpace;
        dsPtr->spaceAvl = RUX_DSTRING_STATIC_SIZE;
    } else {
        dsPtr->string = Rux_Alloc(static_cast<unsigned>(length) + 1);
        dsPtr->spaceAvl = length + 1;
    }
    memcpy(dsPtr->string, bytes, static_cast<size_t>(length) + 1);
    dsPtr->length = length;
}

} // namespace

extern "C" {

void Rux_DStringResult(Rux_Interp *interp, Rux_DString *dsPtr) {
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, RuxDStringToObj(dsPtr));
}

void Rux_DStringGetResult(Rux_Interp *interp, Rux_DString *dsPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    if (dsPtr->string != dsPtr->staticSpace) {
        Rux_Free(dsPtr->string);
    }
    Rux_DStringInit(dsPtr);

    if (*iPtr->stringResult == '\0') {
        Rux_Obj *objPtr = iPtr->objResult;
        int length;
        char *bytes = Rux_GetStringFromObj(objPtr, &length);
        if (Rux_IsShared(objPtr)) {
            // Someone else holds the result value, so its bytes stay with
            // it; a copy leaves the interpreter a fresh empty result.
            CopyIntoDString(dsPtr, bytes, length);
            Rux_SetObjResult(interp, Rux_NewObj());
            return;
        }
        if (length > 0) {
            dsPtr->string = bytes;
            dsPtr->length = length;
            dsPtr->spaceAvl = length + 1;
        } else {
            RuxFreeString(objPtr);
        }
        RuxFreeIntRep(objPtr);
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        return;
    }

    int length = static_cast<int>(strlen(iPtr->stringResult));
    if (iPtr->stringResultFree == RUX_DYNAMIC) {
        dsPtr->string = iPtr->stringResult;
        dsPtr->length = length;
        dsPtr->spaceAvl = length + 1;
    } else if (iPtr->stringResultFree != nullptr) {
        dsPtr->string = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(dsPtr->string, iPtr->stringResult, static_cast<size_t>(length) + 1);
        dsPtr->length = length;
        dsPtr->spaceAvl = length + 1;
        iPtr->stringResultFree(iPtr->stringResult);
    } else {
        CopyIntoDString(dsPtr, iPtr->stringResult, length);
    }
    iPtr->stringResult = iPtr->resultSpace;
    iPtr->stringResultFree = nullptr;
    iPtr->resultSpace[0] = '\0';
}

} // extern "C"

// ---------------------------------------------------------- wrong # args

namespace {

// Appends one word of a usage message: as the user would write it, quoted
// as a list element unless it is the command word itself.
void AppendUsageWord(Rux_DString *ds, Rux_Obj *wordPtr, bool first) {
    if (!first) {
        Rux_DStringAppend(ds, " ", 1);
    }
    if (const char *name = RuxGetIndexName(wordPtr)) {
        Rux_DStringAppend(ds, name, -1);
        return;
    }
    // An abbreviated subcommand is shown as the subcommand it selected.
    if (wordPtr->typePtr == &ruxEnsembleCmdType) {
        Rux_DStringAppend(ds,
                          static_cast<const EnsembleCmdRep *>(wordPtr->internalRep.otherValuePtr)
                              ->fullSubcmdName,
                          -1);
        return;
    }
    int length;
    const char *text = Rux_GetStringFromObj(wordPtr, &length);
    if (first) {
        Rux_DStringAppend(ds, text, length);
        return;
    }
    int flags = 0;
    int room = RuxScanElement(text, length, &flags);
    int start = ds->length;
    Rux_DStringSetLength(ds, start + room);
    int written = RuxConvertElement(text, length, ds->string + start, flags);
    Rux_DStringSetLength(ds, start + written);
}

} // namespace

extern "C" void Rux_WrongNumArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                                 const char *message) {
    if (interp == nullptr) {
        return;
    }
    Interp *iPtr = RuxAsInterp(interp);
    Rux_DString usage;
    Rux_DStringInit(&usage);
    if (iPtr->flags & INTERP_ALTERNATE_WRONG_ARGS) {
        iPtr->flags &= ~INTERP_ALTERNATE_WRONG_ARGS;
        int length;
        const char *previous = Rux_GetStringFromObj(Rux_GetObjResult(interp), &length);
        Rux_DStringAppend(&usage, previous, length);
        Rux_DStringAppend(&usage, " or \"", -1);
    } else {
        Rux_DStringAppend(&usage, "wrong # args: should be \"", -1);
    }

    // While an ensemble has rewritten the command, the leading words it
    // inserted are shown as the words the user typed in their place.
    Rux_Obj *const *sourceWords = iPtr->ensembleRewrite.sourceWords;
    int numRemoved = iPtr->ensembleRewrite.removedCount;
    int numInserted = iPtr->ensembleRewrite.insertedCount;

    bool first = true;
    if (sourceWords != nullptr && objc >= numInserted) {
        for (int i = 0; i < numRemoved; i++) {
            AppendUsageWord(&usage, sourceWords[i], first);
            first = false;
        }
        objv += numInserted;
        objc -= numInserted;
    }
    for (int i = 0; i < objc; i++) {
        AppendUsageWord(&usage, objv[i], first);
        first = false;
    }
    if (message != nullptr) {
        if (!first) {
            Rux_DStringAppend(&usage, " ", 1);
        }
        Rux_DStringAppend(&usage, message, -1);
    }
    Rux_DStringAppend(&usage, "\"", 1);
    Rux_SetObjResult(interp, Rux_NewStringObj(usage.string, usage.length));
    Rux_DStringFree(&usage);
    Rux_SetErrorCode(interp, "RUX", "WRONGARGS", nullptr);
}
