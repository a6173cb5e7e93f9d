// cancel.cpp - stopping an evaluation at the request of any thread.
//
// A request only fills the interpreter's record in the process-wide table
// and marks the interpreter's asynchronous handler; everything else happens
// in the interpreter's own thread.  The handler turns the request into two
// interpreter flags, and the evaluation engine turns the flags into an error
// at its next check.  The table's lock is what makes a request for an
// interpreter being deleted harmless: the teardown removes the record under
// the same lock before anything of the interpreter is freed.
#include "interp/interpInt.h"

namespace {

Rux_HashTable cancelTable;
int cancelTableInitialized;
Rux_Mutex cancelLock;

constexpr int kCancelFlags = EVAL_CANCELED | RUX_CANCEL_UNWIND;

CancelRecord *FindRecordLocked(Rux_Interp *interp) {
    if (!cancelTableInitialized) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&cancelTable, interp);
    return hPtr != nullptr ? static_cast<CancelRecord *>(Rux_GetHashValue(hPtr)) : nullptr;
}

void FreeRecord(CancelRecord *cancelPtr) {
    if (cancelPtr->message != nullptr) {
        Rux_Free(cancelPtr->message);
    }
    Rux_Free(reinterpret_cast<char *>(cancelPtr));
}

} // namespace

extern "C" {

void RuxCreateCancelRecord(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (!cancelTableInitialized) {
        RuxMutexGuard guard(&cancelLock);
        if (!cancelTableInitialized) {
            Rux_InitHashTable(&cancelTable, RUX_ONE_WORD_KEYS);
            cancelTableInitialized = 1;
        }
    }

    // Held by the interpreter alone, so the handler may rewrite it in place.
    iPtr->asyncCancelMessage = Rux_NewObj();
    Rux_IncrRefCount(iPtr->asyncCancelMessage);
    auto *cancelPtr = reinterpret_cast<CancelRecord *>(Rux_Alloc(sizeof(CancelRecord)));
    memset(cancelPtr, 0, sizeof(CancelRecord));
    cancelPtr->interp = interp;
    cancelPtr->async = Rux_AsyncCreate(CancelEvalProc, cancelPtr);
    iPtr->asyncCancel = cancelPtr->async;

    RuxMutexGuard guard(&cancelLock);
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&cancelTable, interp, &isNew);
    Rux_SetHashValue(hPtr, cancelPtr);
}

void RuxDeleteCancelRecord(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxMutexGuard guard(&cancelLock);
    if (cancelTableInitialized) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&cancelTable, interp);
        if (hPtr != nullptr) {
            FreeRecord(static_cast<CancelRecord *>(Rux_GetHashValue(hPtr)));
            Rux_DeleteHashEntry(hPtr);
        }
    }
    if (iPtr->asyncCancel != nullptr) {
        Rux_AsyncDelete(iPtr->asyncCancel);
    }
    iPtr->asyncCancel = nullptr;
    if (iPtr->asyncCancelMessage != nullptr) {
        Rux_DecrRefCount(iPtr->asyncCancelMessage);
        iPtr->asyncCancelMessage = nullptr;
    }
}

void RuxFinalizeEvaluation(void) {
    RuxMutexGuard guard(&cancelLock);
    if (cancelTableInitialized) {
        // Interpreters still alive at finalisation never free their records.
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&cancelTable, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            FreeRecord(static_cast<CancelRecord *>(Rux_GetHashValue(hPtr)));
        }
        Rux_DeleteHashTable(&cancelTable);
        cancelTableInitialized = 0;
    }
}

int Rux_CancelEval(Rux_Interp *interp, Rux_Obj *resultObjPtr, Rux_ClientData clientData,
                   int flags) {
    int code = RUX_ERROR;
    if (interp != nullptr) {
        RuxMutexGuard guard(&cancelLock);
        CancelRecord *cancelPtr = FindRecordLocked(interp);
        if (cancelPtr != nullptr) {
            if (resultObjPtr != nullptr) {
                int length;
                const char *bytes = Rux_GetStringFromObj(resultObjPtr, &length);
                // Never a zero-sized block: a null buffer means the default message.
                cancelPtr->message =
                    Rux_Realloc(cancelPtr->message, static_cast<unsigned>(length > 0 ? length : 1));
                memcpy(cancelPtr->message, bytes, static_cast<size_t>(length));
                cancelPtr->length = length;
            } else {
                if (cancelPtr->message != nullptr) {
                    Rux_Free(cancelPtr->message);
                }
                cancelPtr->message = nullptr;
                cancelPtr->length = 0;
            }
            cancelPtr->clientData = clientData;
            cancelPtr->flags = flags;
            if (cancelPtr->async != nullptr) {
                Rux_AsyncMark(cancelPtr->async);
            }
            code = RUX_OK;
        }
    }
    // The message is the request's to consume even when nobody takes the
    // request: a caller handing over a fresh value must not leak it.
    if (resultObjPtr != nullptr) {
        Rux_DecrRefCount(resultObjPtr);
    }
    return code;
}

int CancelEvalProc(Rux_ClientData clientData, Rux_Interp *, int code) {
    auto *cancelPtr = static_cast<CancelRecord *>(clientData);
    if (cancelPtr == nullptr) {
        return code;
    }
    RuxMutexGuard guard(&cancelLock);
    // The handlers of every interpreter of this thread run together, so the
    // interpreter running them need not be the one asked to stop.
    Rux_Interp *interp = cancelPtr->interp;
    if (interp == nullptr) {
        return code;
    }
    Interp *iPtr = RuxAsInterp(interp);
    iPtr->flags |= EVAL_CANCELED | (cancelPtr->flags & RUX_CANCEL_UNWIND);
    RuxSetSlaveCancelFlags(interp, (cancelPtr->flags & RUX_CANCEL_UNWIND) | EVAL_CANCELED, 0);
    Rux_Obj *messagePtr = iPtr->asyncCancelMessage;
    if (Rux_IsShared(messagePtr)) {
        Rux_DecrRefCount(messagePtr);
        messagePtr = Rux_NewObj();
        Rux_IncrRefCount(messagePtr);
        iPtr->asyncCancelMessage = messagePtr;
    }
    if (cancelPtr->message != nullptr) {
        Rux_SetStringObj(messagePtr, cancelPtr->message, cancelPtr->length);
    } else {
        Rux_SetStringObj(messagePtr, "", 0);
    }
    return code;
}

int Rux_Canceled(Rux_Interp *interp, int flags) {
    if (interp == nullptr) {
        return RUX_OK;
    }
    Interp *iPtr = RuxAsInterp(interp);
    if (!(iPtr->flags & kCancelFlags)) {
        return RUX_OK;
    }
    // The unwind flag stays until level 0, so that every enclosing level
    // reports the error again whatever catches it in between.
    iPtr->flags &= ~EVAL_CANCELED;
    const bool unwinding = (iPtr->flags & RUX_CANCEL_UNWIND) != 0;
    if ((flags & RUX_CANCEL_UNWIND) && !unwinding) {
        return RUX_OK;
    }
    if (flags & RUX_LEAVE_ERR_MSG) {
        int length = 0;
        const char *text = iPtr->asyncCancelMessage != nullptr
                               ? Rux_GetStringFromObj(iPtr->asyncCancelMessage, &length)
                               : "";
        std::string_view message(text, static_cast<size_t>(length));
        if (message.empty()) {
            message = unwinding ? "eval unwound" : "eval canceled";
        }
        RuxRaise(interp, {message}, {"RUX", "CANCEL", unwinding ? "IUNWIND" : "ICANCEL", message});
    }
    return RUX_ERROR;
}

int RuxResetCancellation(Rux_Interp *interp, int force) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    Interp *iPtr = RuxAsInterp(interp);
    if (force || iPtr->nestingLevel == 0) {
        iPtr->flags &= ~kCancelFlags;
    }
    return RUX_OK;
}

} // extern "C"
