// bgerror.cpp - background errors: errors raised where no caller can take
// them, queued per interpreter and reported from an idle call through the
// interpreter's handler command prefix (by default ::rux::Bgerror, which
// calls the script-level bgerror).
//
// One idle call serves an interpreter's whole queue; the record is freed
// through Rux_EventuallyFree, so that deleting the interpreter from inside
// a handler leaves the running report intact.
#include "events/eventsInt.h"

#include <unistd.h>

namespace {

// One queued background error. The entry owns a reference to both objects, so whoever unlinks it
// must drop the two references before freeing the block.
struct BgError {
    Rux_Obj *errorMsg;
    Rux_Obj *returnOpts;
    BgError *nextPtr;
};

// The per-interpreter record, stored as association data and passed to the idle call as its client
// data. It owns one reference to cmdPrefix.
struct ErrAssocData {
    Rux_Interp *interp;
    Rux_Obj *cmdPrefix;
    BgError *firstBgPtr;
    // Meaningful only while firstBgPtr is not null; emptiness is tested on firstBgPtr alone.
    BgError *lastBgPtr;
};

constexpr const char *kAssocKey = "ruxBgError";

// Reports go to the standard error channel; a process started with its
// standard error closed has none, and then nothing is reported.
class ErrorStream {
  public:
    // Write and Flush use the channel unchecked, so callers must test Exists first.
    ErrorStream() : channel_(Rux_GetStdChannel(RUX_STDERR)) {}
    bool Exists() const { return channel_ != nullptr; }
    void Write(const char *text, int length = -1) {
        Rux_WriteChars(channel_, text, length);
    }
    void Write(Rux_Obj *objPtr) {
        int length;
        const char *text = Rux_GetStringFromObj(objPtr, &length);
        Write(text, length);
    }
    void Flush() { Rux_Flush(channel_); }

  private:
    Rux_Channel channel_;
};

inline bool IsSafe(Rux_Interp *interp) {
    return (reinterpret_cast<Interp *>(interp)->flags & INTERP_IS_SAFE) != 0;
}

// Returns a borrowed pointer, or null when the option is absent. It is good only while the
// dictionary keeps the value, so a caller holds the options object for as long as it uses the
// result.
Rux_Obj *LookupOption(Rux_Obj *options, const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_Obj *objPtr = nullptr;
    Rux_DictObjGet(nullptr, options, keyPtr, &objPtr);
    Rux_DecrRefCount(keyPtr);
    return objPtr;
}

// Drops all queued errors unreported and leaves both ends of the queue null. HandleBgErrors relies
// on that to notice that the queue was freed under it.
void FreeEntries(ErrAssocData *assocPtr) {
    while (BgError *errPtr = assocPtr->firstBgPtr) {
        assocPtr->firstBgPtr = errPtr->nextPtr;
        Rux_DecrRefCount(errPtr->errorMsg);
        Rux_DecrRefCount(errPtr->returnOpts);
        Rux_Free(reinterpret_cast<char *>(errPtr));
    }
    assocPtr->lastBgPtr = nullptr;
}

void FreeAssoc(void *blockPtr) { Rux_Free(static_cast<char *>(blockPtr)); }

// Reports the queue from the head. An entry stays linked while its handler runs, so an error
// raised meanwhile finds a non-empty queue, is appended without a second idle call, and is picked
// up by this same loop.
void HandleBgErrors(Rux_ClientData clientData) {
    auto *assocPtr = static_cast<ErrAssocData *>(clientData);
    Rux_Interp *interp = assocPtr->interp;
    // The handler may delete the interpreter; both blocks are still used after it returns, so they
    // are held until the end.
    Rux_Preserve(assocPtr);
    Rux_Preserve(interp);

    while (BgError *errPtr = assocPtr->firstBgPtr) {
        // The two arguments are appended to a copy, which leaves the configured prefix unchanged
        // for the next error. The prefix is read afresh for each entry, so a handler replaced
        // during one report serves the next.
        Rux_Obj *copyObj = Rux_DuplicateObj(assocPtr->cmdPrefix);
        Rux_IncrRefCount(copyObj);
        Rux_Obj *errorMsg = errPtr->errorMsg;
        Rux_Obj *returnOpts = errPtr->returnOpts;
        // These references are separate from the entry's own, which vanish if the handler deletes
        // the interpreter.
        Rux_IncrRefCount(errorMsg);
        Rux_IncrRefCount(returnOpts);
        Rux_ListObjAppendElement(nullptr, copyObj, errorMsg);
        Rux_ListObjAppendElement(nullptr, copyObj, returnOpts);
        int prefixObjc;
        Rux_Obj **prefixObjv;
        // prefixObjv points into the list held by copyObj, so copyObj is released only after the
        // evaluation.
        Rux_ListObjGetElements(nullptr, copyObj, &prefixObjc, &prefixObjv);

        Rux_AllowExceptions(interp);
        int code = Rux_EvalObjv(interp, prefixObjc, prefixObjv, RUX_EVAL_GLOBAL);

        Rux_DecrRefCount(copyObj);
        Rux_DecrRefCount(errorMsg);
        Rux_DecrRefCount(returnOpts);

        // Deleting the interpreter meanwhile has already freed the queue.
        if (assocPtr->firstBgPtr != errPtr) {
            break;
        }
        assocPtr->firstBgPtr = errPtr->nextPtr;
        Rux_DecrRefCount(errPtr->errorMsg);
        Rux_DecrRefCount(errPtr->returnOpts);
        Rux_Free(reinterpret_cast<char *>(errPtr));

        // A break from the handler discards the rest: with three errors queued and a break on the
        // first, the second and third are never reported.
        if (code == RUX_BREAK) {
            FreeEntries(assocPtr);
        } else if (code == RUX_ERROR && !IsSafe(interp)) {
            ErrorStream stream;
            if (stream.Exists()) {
                Rux_Obj *options = Rux_GetReturnOptions(interp, code);
                Rux_IncrRefCount(options);
                Rux_Obj *valuePtr = LookupOption(options, "-errorinfo");
                stream.Write("error in background error handler:\n");
                stream.Write(valuePtr != nullptr ? valuePtr : Rux_GetObjResult(interp));
                stream.Write("\n");
                stream.Flush();
                Rux_DecrRefCount(options);
            }
        }
    }
    // The loop advances only firstBgPtr, so the tail may still hold the address of a freed entry.
    assocPtr->lastBgPtr = nullptr;
    Rux_Release(interp);
    Rux_Release(assocPtr);
}

// Runs when the association goes away. The pending idle call is cancelled because its client data
// is this record, while the final free waits for a HandleBgErrors that still preserves it.
void BgErrorDeleteProc(Rux_ClientData clientData, Rux_Interp *) {
    auto *assocPtr = static_cast<ErrAssocData *>(clientData);
    FreeEntries(assocPtr);
    Rux_CancelIdleCall(HandleBgErrors, assocPtr);
    Rux_DecrRefCount(assocPtr->cmdPrefix);
    Rux_EventuallyFree(assocPtr, FreeAssoc);
}

// Takes its own reference to prefix, so a newly created object can be passed directly.
ErrAssocData *NewAssoc(Rux_Interp *interp, Rux_Obj *prefix) {
    auto *assocPtr = reinterpret_cast<ErrAssocData *>(Rux_Alloc(sizeof(ErrAssocData)));
    *assocPtr = ErrAssocData{interp, prefix, nullptr, nullptr};
    Rux_IncrRefCount(prefix);
    Rux_SetAssocData(interp, kAssocKey, BgErrorDeleteProc, assocPtr);
    return assocPtr;
}

ErrAssocData *Assoc(Rux_Interp *interp) {
    return static_cast<ErrAssocData *>(Rux_GetAssocData(interp, kAssocKey, nullptr));
}

// One return option as an integer: 1 with the message when the options are
// no dictionary, or the option is missing or no integer.
int GetOption(Rux_Interp *interp, Rux_Obj *options, const char *name, int *valuePtr) {
    // The size is not used. The call is made to get an error message for a malformed dictionary,
    // since LookupOption passes no interpreter to receive one.
    int size;
    if (Rux_DictObjSize(interp, options, &size) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *objPtr = LookupOption(options, name);
    if (objPtr == nullptr) {
        return RuxRaise(interp, {"missing return option \"", name, "\""},
                        {"RUX", "ARGUMENT", "MISSING"});
    }
    return Rux_GetIntFromObj(interp, objPtr, valuePtr);
}

} // namespace

extern "C" {

// Captures the result and return options before the interpreter's result is reset. The idle call
// is registered only when the queue goes from empty to non-empty.
void Rux_BackgroundException(Rux_Interp *interp, int code) {
    if (code == RUX_OK) {
        return;
    }
    auto *errPtr = reinterpret_cast<BgError *>(Rux_Alloc(sizeof(BgError)));
    errPtr->errorMsg = Rux_GetObjResult(interp);
    Rux_IncrRefCount(errPtr->errorMsg);
    errPtr->returnOpts = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(errPtr->returnOpts);
    errPtr->nextPtr = nullptr;

    // Called for its side effect: it creates the record if there is none, so the Assoc lookup that
    // follows finds one.
    RuxGetBgErrorHandler(interp);
    ErrAssocData *assocPtr = Assoc(interp);
    if (assocPtr->firstBgPtr == nullptr) {
        assocPtr->firstBgPtr = errPtr;
        Rux_DoWhenIdle(HandleBgErrors, assocPtr);
    } else {
        assocPtr->lastBgPtr->nextPtr = errPtr;
    }
    assocPtr->lastBgPtr = errPtr;
    Rux_ResetResult(interp);
}

void Rux_BackgroundError(Rux_Interp *interp) { Rux_BackgroundException(interp, RUX_ERROR); }

void RuxSetBgErrorHandler(Rux_Interp *interp, Rux_Obj *cmdPrefix) {
    if (cmdPrefix == nullptr) {
        Rux_Panic("RuxSetBgErrorHandler: NULL cmdPrefix argument");
    }
    ErrAssocData *assocPtr = Assoc(interp);
    if (assocPtr == nullptr) {
        NewAssoc(interp, cmdPrefix);
        return;
    }
    // The new reference is taken before the old one is dropped, so setting the same object again
    // does not free it. Errors already queued stay queued and go to the new prefix.
    Rux_IncrRefCount(cmdPrefix);
    Rux_DecrRefCount(assocPtr->cmdPrefix);
    assocPtr->cmdPrefix = cmdPrefix;
}

// Installs the default prefix on first use. The returned object is borrowed from the record.
Rux_Obj *RuxGetBgErrorHandler(Rux_Interp *interp) {
    ErrAssocData *assocPtr = Assoc(interp);
    if (assocPtr == nullptr) {
        assocPtr = NewAssoc(interp, Rux_NewStringObj("::rux::Bgerror", -1));
    }
    return assocPtr->cmdPrefix;
}

int RuxDefaultBgErrorHandlerObjCmd(Rux_ClientData, Rux_Interp *interp, int objc,
                                   Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "msg options");
        return RUX_ERROR;
    }
    int level;
    int code;
    if (GetOption(interp, objv[2], "-level", &level) != RUX_OK ||
        GetOption(interp, objv[2], "-code", &code) != RUX_OK) {
        return RUX_ERROR;
    }
    // A non-zero level overrides the code: level 1 with code RUX_OK is still reported, through the
    // default case below, while level 0 with RUX_OK ends silently.
    if (level != 0) {
        code = RUX_RETURN;
    }
    Rux_Obj *message;
    switch (code) {
    case RUX_OK:
        return RUX_OK;
    case RUX_ERROR:
        message = objv[1];
        break;
    case RUX_BREAK:
        message = Rux_NewStringObj("invoked \"break\" outside of a loop", -1);
        break;
    case RUX_CONTINUE:
        message = Rux_NewStringObj("invoked \"continue\" outside of a loop", -1);
        break;
    default:
        message = Rux_ObjPrintf("command returned bad code: %d", code);
        break;
    }
    // The message is either borrowed from objv or newly made; this reference lets both be released
    // alike at the end.
    Rux_IncrRefCount(message);
    if (code != RUX_ERROR) {
        Rux_SetObjResult(interp, message);
    }
    if (Rux_Obj *errorCode = LookupOption(objv[2], "-errorcode")) {
        Rux_SetObjErrorCode(interp, errorCode);
    }
    if (Rux_Obj *errorInfo = LookupOption(objv[2], "-errorinfo")) {
        Rux_AppendObjToErrorInfo(interp, errorInfo);
    }
    // For a real error the message becomes the result only after the error info is appended, just
    // before the state is saved.
    if (code == RUX_ERROR) {
        Rux_SetObjResult(interp, message);
    }

    // Every path below must consume the saved state exactly once, by restoring or discarding it.
    Rux_InterpState saved = Rux_SaveInterpState(interp, code);
    Rux_Obj *words[2] = {Rux_NewStringObj("bgerror", -1), message};
    Rux_IncrRefCount(words[0]);
    Rux_AllowExceptions(interp);
    code = Rux_EvalObjv(interp, 2, words, RUX_EVAL_GLOBAL);
    // Only an error from bgerror is handled here and turned into RUX_OK. Other codes are returned,
    // so a break in bgerror reaches HandleBgErrors and empties the queue.
    if (code == RUX_ERROR) {
        if (IsSafe(interp)) {
            // A safe interpreter writes nothing to standard error; the original error is put back
            // and the hidden bgerror is invoked with the same words.
            Rux_RestoreInterpState(interp, saved);
            RuxObjInvoke(interp, 2, words, RUX_INVOKE_HIDDEN);
        } else {
            ErrorStream stream;
            if (!stream.Exists()) {
                Rux_DiscardInterpState(saved);
            } else if (Rux_FindCommand(interp, "bgerror", nullptr, RUX_GLOBAL_ONLY) != nullptr) {
                Rux_Obj *resultPtr = Rux_GetObjResult(interp);
                Rux_IncrRefCount(resultPtr);
                Rux_DiscardInterpState(saved);
                stream.Write("bgerror failed to handle background error.\n");
                stream.Write("    Original error: ");
                stream.Write(message);
                stream.Write("\n");
                stream.Write("    Error in bgerror: ");
                stream.Write(resultPtr);
                stream.Write("\n");
                stream.Flush();
                Rux_DecrRefCount(resultPtr);
            } else {
                Rux_RestoreInterpState(interp, saved);
                if (Rux_Obj *infoPtr =
                        Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY)) {
                    stream.Write(infoPtr);
                }
                stream.Write("\n");
                stream.Flush();
            }
        }
        code = RUX_OK;
    } else {
        Rux_DiscardInterpState(saved);
    }
    Rux_DecrRefCount(words[0]);
    Rux_DecrRefCount(message);
    Rux_ResetResult(interp);
    return code;
}

} // extern "C"
