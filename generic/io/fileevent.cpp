// fileevent.cpp - channel handlers and the fileevent command whose scripts
// run through them.
//
// A handler being deleted while a delivery is walking the list moves every
// running walk past it, so nested event loops started by a handler stay
// safe.
#include "interp/builtins.h"
#include "io/ioInt.h"

namespace {

// Rebuilds the channel's interest as the union of its handlers' masks. It starts from 0 rather
// than adjusting bits, because two handlers may want the same event and removing one must not
// cancel it for the other.
void RecomputeInterest(ChannelState *statePtr) {
    int mask = 0;
    for (ChannelHandler *chPtr = statePtr->chPtr; chPtr != nullptr; chPtr = chPtr->nextPtr) {
        mask |= chPtr->mask;
    }
    statePtr->interestMask = mask;
    UpdateInterest(statePtr->topChanPtr);
}

void DeleteScriptRecord(Rux_Interp *interp, Channel *chanPtr, int mask);

} // namespace

// Extensions reach it through the internal function table as well.
void RuxChannelEventScriptInvoker(Rux_ClientData clientData, int) {
    // The needed fields are copied out first: the script may delete or replace its own fileevent,
    // and the record is then freed while the script is still running.
    auto *esPtr = static_cast<EventScriptRecord *>(clientData);
    Channel *chanPtr = esPtr->chanPtr;
    Rux_Interp *interp = esPtr->interp;
    int mask = esPtr->mask;
    // Keeps the interpreter and the channel structure in memory even if the script deletes the one
    // or closes the other.
    Rux_Preserve(interp);
    Rux_Preserve(chanPtr);
    int result = Rux_EvalObjEx(interp, esPtr->scriptPtr, RUX_EVAL_GLOBAL);
    if (result != RUX_OK) {
        // Removed first, so that a background-error handler may set it again.
        if (chanPtr->typePtr != nullptr) {
            DeleteScriptRecord(interp, chanPtr, mask);
        }
        Rux_BackgroundException(interp, result);
    }
    Rux_Release(chanPtr);
    Rux_Release(interp);
}

namespace {

// Keeps at most one script per interpreter and event on a channel. Setting it again swaps the
// script in place, and the handler stays registered because it refers to the record and not to the
// script.
void CreateScriptRecord(Channel *chanPtr, Rux_Interp *interp, int mask, Rux_Obj *scriptPtr) {
    ChannelState *statePtr = chanPtr->state;
    for (EventScriptRecord *esPtr = statePtr->scriptRecordPtr; esPtr != nullptr;
         esPtr = esPtr->nextPtr) {
        if (esPtr->interp == interp && esPtr->mask == mask) {
            // The new script is retained before the old one is released. If both are the same
            // value with a count of 1, the reverse order would free it before it is stored again.
            Rux_IncrRefCount(scriptPtr);
            Rux_DecrRefCount(esPtr->scriptPtr);
            esPtr->scriptPtr = scriptPtr;
            return;
        }
    }
    auto *esPtr = reinterpret_cast<EventScriptRecord *>(Rux_Alloc(sizeof(EventScriptRecord)));
    Rux_IncrRefCount(scriptPtr);
    *esPtr = EventScriptRecord{chanPtr, scriptPtr, interp, mask, statePtr->scriptRecordPtr};
    statePtr->scriptRecordPtr = esPtr;
    Rux_CreateChannelHandler(AsHandle(chanPtr), mask, RuxChannelEventScriptInvoker, esPtr);
}

// Does nothing if no script is set. The record is unlinked and its handler deleted before the
// memory is freed, so no later event can reach it.
void DeleteScriptRecord(Rux_Interp *interp, Channel *chanPtr, int mask) {
    ChannelState *statePtr = chanPtr->state;
    for (EventScriptRecord **linkPtr = &statePtr->scriptRecordPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        EventScriptRecord *esPtr = *linkPtr;
        if (esPtr->interp == interp && esPtr->mask == mask) {
            *linkPtr = esPtr->nextPtr;
            Rux_DeleteChannelHandler(AsHandle(chanPtr), RuxChannelEventScriptInvoker, esPtr);
            Rux_DecrRefCount(esPtr->scriptPtr);
            Rux_Free(reinterpret_cast<char *>(esPtr));
            return;
        }
    }
}

} // namespace

extern "C" {

// A handler is identified by channel, procedure and client data together. Registering the same
// three again changes the mask of the existing entry instead of adding a second one; a new entry
// goes to the head of the list.
void Rux_CreateChannelHandler(Rux_Channel chan, int mask, Rux_ChannelProc *proc,
                              Rux_ClientData clientData) {
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    ChannelHandler *chPtr = statePtr->chPtr;
    while (chPtr != nullptr &&
           !(chPtr->chanPtr == chanPtr && chPtr->proc == proc && chPtr->clientData == clientData)) {
        chPtr = chPtr->nextPtr;
    }
    if (chPtr == nullptr) {
        chPtr = reinterpret_cast<ChannelHandler *>(Rux_Alloc(sizeof(ChannelHandler)));
        *chPtr = ChannelHandler{chanPtr, 0, proc, clientData, statePtr->chPtr};
        statePtr->chPtr = chPtr;
    }
    // The mask replaces the old one and is not added to it: a handler registered for reading and
    // then for writing is left with writing alone.
    chPtr->mask = mask;
    RecomputeInterest(statePtr);
}

void Rux_DeleteChannelHandler(Rux_Channel chan, Rux_ChannelProc *proc, Rux_ClientData clientData) {
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    ChannelHandler **linkPtr = &statePtr->chPtr;
    while (*linkPtr != nullptr && !((*linkPtr)->chanPtr == chanPtr && (*linkPtr)->proc == proc &&
                                    (*linkPtr)->clientData == clientData)) {
        linkPtr = &(*linkPtr)->nextPtr;
    }
    ChannelHandler *chPtr = *linkPtr;
    if (chPtr == nullptr) {
        return;
    }
    // Event loops can be nested, so several walks may be under way in this thread. Each one about
    // to visit the doomed entry is moved to its successor, which has to happen before the entry is
    // freed.
    for (NextChannelHandler *nhPtr = RuxChannelThreadData()->nestedHandlerPtr; nhPtr != nullptr;
         nhPtr = nhPtr->nestedHandlerPtr) {
        if (nhPtr->nextHandlerPtr == chPtr) {
            nhPtr->nextHandlerPtr = chPtr->nextPtr;
        }
    }
    *linkPtr = chPtr->nextPtr;
    Rux_Free(reinterpret_cast<char *>(chPtr));
    // With the driver type gone there is nothing to notify, so the mask is recomputed without
    // calling UpdateInterest.
    if (statePtr->topChanPtr->typePtr != nullptr) {
        RecomputeInterest(statePtr);
    } else {
        int mask = 0;
        for (ChannelHandler *hPtr = statePtr->chPtr; hPtr != nullptr; hPtr = hPtr->nextPtr) {
            mask |= hPtr->mask;
        }
        statePtr->interestMask = mask;
    }
}

// With three words it returns the current script, or an empty result if there is none; with four
// it sets the script, and an empty one removes it.
int Rux_FileEventObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kEvents[] = {"readable", "writable", nullptr};
    static const int kMasks[] = {RUX_READABLE, RUX_WRITABLE};
    if (objc != 3 && objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId event ?script?");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[2], kEvents, "event name", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    int mask = kMasks[index];
    int modeMask;
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[1]), &modeMask);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    // Waiting for an event the channel was not opened for is refused: "writable" on a read-only
    // channel is an error.
    if ((modeMask & mask) == 0) {
        RuxSetResultPieces(interp, {"channel is not ", kEvents[index]});
        return RUX_ERROR;
    }
    if (objc == 3) {
        // Scripts set by other interpreters sharing the channel are passed over, so a caller sees
        // just its own.
        for (EventScriptRecord *esPtr = statePtr->scriptRecordPtr; esPtr != nullptr;
             esPtr = esPtr->nextPtr) {
            if (esPtr->interp == interp && esPtr->mask == mask) {
                Rux_SetObjResult(interp, esPtr->scriptPtr);
                break;
            }
        }
        return RUX_OK;
    }
    int length;
    Rux_GetStringFromObj(objv[3], &length);
    if (length == 0) {
        DeleteScriptRecord(interp, chanPtr, mask);
    } else {
        CreateScriptRecord(chanPtr, interp, mask, objv[3]);
    }
    return RUX_OK;
}

} // extern "C"
