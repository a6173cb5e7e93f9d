// channames.cpp - channel names, the accessors of driver tables, passing a
// driver's error message to the interpreter, and the "channel" value type.
//
// A driver's message is a list in the form of return options: option and
// value pairs, then the message.  It is stored as an ordinary error at the
// level of the operation that failed, whatever code and level the driver's
// script gave.
#include "io/ioInt.h"

namespace {

Rux_HashTable *ChannelTable(Rux_Interp *interp) {
    return static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, "ruxIO", nullptr));
}

// The name a standard channel is listed under, whatever it was created as.
const char *ListedName(ChannelThreadData *tsdPtr, ChannelState *statePtr) {
    Rux_Channel top = AsHandle(statePtr->topChanPtr);
    if (top == tsdPtr->stdinChannel) {
        return "stdin";
    }
    if (top == tsdPtr->stdoutChannel) {
        return "stdout";
    }
    if (top == tsdPtr->stderrChannel) {
        return "stderr";
    }
    return statePtr->channelName;
}

int Version(const Rux_ChannelType *typePtr) {
    intptr_t version = reinterpret_cast<intptr_t>(typePtr->version);
    return version >= 2 && version <= 5 ? static_cast<int>(version) : 1;
}

inline bool HaveVersion(const Rux_ChannelType *typePtr, int minimum) {
    return Version(typePtr) >= minimum;
}

Rux_Obj *FixLevelCode(Rux_Obj *msg) {
    int lc;
    Rux_Obj **lv;
    if (Rux_ListObjGetElements(nullptr, msg, &lc, &lv) != RUX_OK) {
        Rux_Panic("Rux_SetChannelError: bad syntax of message");
    }
    int pairs = lc / 2;
    if (pairs == 0) {
        return msg;
    }
    bool newCode = false, newLevel = false;
    for (int i = 0; i < 2 * pairs; i += 2) {
        const char *option = Rux_GetString(lv[i]);
        if (strcmp(option, "-code") == 0) {
            int code;
            if (Rux_GetIntFromObj(nullptr, lv[i + 1], &code) == RUX_OK) {
                newCode = newCode || code != 1;
            } else {
                newCode = newCode || strcmp(Rux_GetString(lv[i + 1]), "error") != 0;
            }
        } else if (strcmp(option, "-level") == 0) {
            int level;
            newLevel = newLevel ||
                       Rux_GetIntFromObj(nullptr, lv[i + 1], &level) != RUX_OK || level != 0;
        }
    }
    if (!newCode && !newLevel) {
        return msg;
    }
    Rux_Obj *result = Rux_NewListObj(0, nullptr);
    bool codeSeen = false, levelSeen = false;
    for (int i = 0; i < 2 * pairs; i += 2) {
        const char *option = Rux_GetString(lv[i]);
        if (newCode && strcmp(option, "-code") == 0) {
            if (codeSeen) {
                continue;
            }
            codeSeen = true;
            Rux_ListObjAppendElement(nullptr, result, lv[i]);
            Rux_ListObjAppendElement(nullptr, result, Rux_NewIntObj(1));
        } else if (newLevel && strcmp(option, "-level") == 0) {
            if (levelSeen) {
                continue;
            }
            levelSeen = true;
            Rux_ListObjAppendElement(nullptr, result, lv[i]);
            Rux_ListObjAppendElement(nullptr, result, Rux_NewIntObj(0));
        } else {
            Rux_ListObjAppendElement(nullptr, result, lv[i]);
            Rux_ListObjAppendElement(nullptr, result, lv[i + 1]);
        }
    }
    if (lc % 2 != 0) {
        Rux_ListObjAppendElement(nullptr, result, lv[lc - 1]);
    }
    return result;
}

void StoreMessage(Rux_Obj **slotPtr, Rux_Obj *msg) {
    if (*slotPtr != nullptr) {
        Rux_DecrRefCount(*slotPtr);
        *slotPtr = nullptr;
    }
    if (msg != nullptr) {
        Rux_IncrRefCount(msg);
        Rux_Obj *fixed = FixLevelCode(msg);
        Rux_IncrRefCount(fixed);
        Rux_DecrRefCount(msg);
        *slotPtr = fixed;
    }
}

void UnmarshallErrorResult(Rux_Interp *interp, Rux_Obj *msgObj) {
    int lc;
    Rux_Obj **lv;
    if (Rux_ListObjGetElements(nullptr, msgObj, &lc, &lv) != RUX_OK) {
        Rux_Panic("RuxChanCaughtErrorBypass: Bad syntax of caught result");
    }
    if (interp == nullptr) {
        return;
    }
    int explicitResult = lc % 2;
    int numOptions = lc - explicitResult;
    if (explicitResult) {
        Rux_SetObjResult(interp, lv[lc - 1]);
    }
    Rux_SetReturnOptions(interp, Rux_NewListObj(numOptions, lv));
    RuxAsInterp(interp)->flags &= ~ERROR_ALREADY_LOGGED;
}

// ------------------------------------------------------ channel value type

void FreeChannelIntRep(Rux_Obj *objPtr) {
    Rux_Release(objPtr->internalRep.twoPtrValue.ptr1);
    objPtr->typePtr = nullptr;
}

void DupChannelIntRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    copyPtr->internalRep.twoPtrValue = srcPtr->internalRep.twoPtrValue;
    Rux_Preserve(copyPtr->internalRep.twoPtrValue.ptr1);
    copyPtr->typePtr = srcPtr->typePtr;
}

void UpdateStringOfChannel(Rux_Obj *objPtr) {
    auto *statePtr = static_cast<ChannelState *>(objPtr->internalRep.twoPtrValue.ptr1);
    const char *name = statePtr->channelName != nullptr ? statePtr->channelName : "";
    size_t length = strlen(name);
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(objPtr->bytes, name, length + 1);
    objPtr->length = static_cast<int>(length);
}

int SetChannelFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    if (objPtr->typePtr == &ruxChannelType) {
        auto *statePtr = static_cast<ChannelState *>(objPtr->internalRep.twoPtrValue.ptr1);
        // A name whose channel was closed or left the interpreter, or was
        // looked up in another one, is looked up afresh.
        if (GotFlag(statePtr, CHANNEL_TAINTED | CHANNEL_CLOSED) ||
            objPtr->internalRep.twoPtrValue.ptr2 != interp) {
            ResetFlag(statePtr, CHANNEL_TAINTED);
            if (objPtr->bytes == nullptr) {
                UpdateStringOfChannel(objPtr);
            }
            FreeChannelIntRep(objPtr);
        }
    }
    if (objPtr->typePtr == &ruxChannelType) {
        return RUX_OK;
    }
    const char *name = Rux_GetString(objPtr);
    Rux_Channel chan = Rux_GetChannel(interp, name, nullptr);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    ChannelState *statePtr = AsChannel(chan)->state;
    RuxFreeIntRep(objPtr);
    Rux_Preserve(statePtr);
    objPtr->internalRep.twoPtrValue.ptr1 = statePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = interp;
    objPtr->typePtr = &ruxChannelType;
    return RUX_OK;
}

} // namespace

const Rux_ObjType ruxChannelType = {"channel", FreeChannelIntRep, DupChannelIntRep,
                                    UpdateStringOfChannel, nullptr};

extern "C" {

int RuxGetChannelFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Channel *channelPtr,
                         int *modePtr, int) {
    if (SetChannelFromAny(interp, objPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *statePtr = static_cast<ChannelState *>(objPtr->internalRep.twoPtrValue.ptr1);
    *channelPtr = AsHandle(statePtr->bottomChanPtr);
    if (modePtr != nullptr) {
        *modePtr = statePtr->flags & (RUX_READABLE | RUX_WRITABLE);
    }
    return RUX_OK;
}

void RuxUnmarshallErrorResult(Rux_Interp *interp, Rux_Obj *msgObj) {
    UnmarshallErrorResult(interp, msgObj);
}

int RuxChanCaughtErrorBypass(Rux_Interp *interp, Rux_Channel chan) {
    if (interp == nullptr && chan == nullptr) {
        return 0;
    }
    Rux_Obj *msgc = nullptr;
    Rux_Obj *msgi = nullptr;
    if (chan != nullptr) {
        Rux_GetChannelError(chan, &msgc);
    }
    if (interp != nullptr) {
        Rux_GetChannelErrorInterp(interp, &msgi);
    }
    Rux_Obj *msg = msgc != nullptr ? msgc : msgi;
    if (msg == nullptr) {
        return 0;
    }
    UnmarshallErrorResult(interp, msg);
    if (msgc != nullptr) {
        Rux_DecrRefCount(msgc);
    }
    if (msgi != nullptr) {
        Rux_DecrRefCount(msgi);
    }
    return 1;
}

// ------------------------------------------------------------------- names

int Rux_GetChannelNames(Rux_Interp *interp) { return Rux_GetChannelNamesEx(interp, nullptr); }

int Rux_GetChannelNamesEx(Rux_Interp *interp, const char *pattern) {
    if (interp == nullptr) {
        return RUX_OK;
    }
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    Rux_HashTable *tablePtr = GetChannelTable(interp);
    Rux_Obj *resultPtr = Rux_NewListObj(0, nullptr);
    Rux_IncrRefCount(resultPtr);
    int code = RUX_OK;
    if (pattern != nullptr && RuxIsGlobFree(pattern) && strncmp(pattern, "std", 3) != 0) {
        // A plain name: that one channel or none.
        if (Rux_FindHashEntry(tablePtr, pattern) != nullptr) {
            code = Rux_ListObjAppendElement(interp, resultPtr, Rux_NewStringObj(pattern, -1));
        }
    } else {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search);
             hPtr != nullptr && code == RUX_OK; hPtr = Rux_NextHashEntry(&search)) {
            ChannelState *statePtr = static_cast<Channel *>(Rux_GetHashValue(hPtr))->state;
            const char *name = ListedName(tsdPtr, statePtr);
            if (pattern == nullptr || Rux_StringMatch(name, pattern)) {
                code = Rux_ListObjAppendElement(interp, resultPtr, Rux_NewStringObj(name, -1));
            }
        }
    }
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, resultPtr);
    }
    Rux_DecrRefCount(resultPtr);
    return code;
}

int Rux_IsChannelRegistered(Rux_Interp *interp, Rux_Channel chan) {
    Rux_HashTable *tablePtr = ChannelTable(interp);
    if (tablePtr == nullptr) {
        return 0;
    }
    Channel *chanPtr = AsChannel(chan)->state->bottomChanPtr;
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, chanPtr->state->channelName);
    return hPtr != nullptr && Rux_GetHashValue(hPtr) == chanPtr;
}

int Rux_IsChannelShared(Rux_Channel chan) { return AsChannel(chan)->state->refCount > 1; }

int Rux_IsChannelExisting(const char *channelName) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    for (ChannelState *statePtr = tsdPtr->firstCSPtr; statePtr != nullptr;
         statePtr = statePtr->nextCSPtr) {
        const char *name = ListedName(tsdPtr, statePtr);
        if (name != nullptr && strcmp(name, channelName) == 0) {
            return 1;
        }
    }
    return 0;
}

// ----------------------------------------------------- driver-table slots

const char *Rux_ChannelName(const Rux_ChannelType *chanTypePtr) { return chanTypePtr->typeName; }

Rux_ChannelTypeVersion Rux_ChannelVersion(const Rux_ChannelType *chanTypePtr) {
    return reinterpret_cast<Rux_ChannelTypeVersion>(static_cast<intptr_t>(Version(chanTypePtr)));
}

Rux_DriverBlockModeProc *Rux_ChannelBlockModeProc(const Rux_ChannelType *chanTypePtr) {
    if (HaveVersion(chanTypePtr, 2)) {
        return chanTypePtr->blockModeProc;
    }
    // A version-1 table keeps the operation in its version slot.
    return reinterpret_cast<Rux_DriverBlockModeProc *>(chanTypePtr->version);
}

Rux_DriverCloseProc *Rux_ChannelCloseProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->closeProc;
}

Rux_DriverClose2Proc *Rux_ChannelClose2Proc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->close2Proc;
}

Rux_DriverInputProc *Rux_ChannelInputProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->inputProc;
}

Rux_DriverOutputProc *Rux_ChannelOutputProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->outputProc;
}

Rux_DriverSeekProc *Rux_ChannelSeekProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->seekProc;
}

Rux_DriverSetOptionProc *Rux_ChannelSetOptionProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->setOptionProc;
}

Rux_DriverGetOptionProc *Rux_ChannelGetOptionProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->getOptionProc;
}

Rux_DriverWatchProc *Rux_ChannelWatchProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->watchProc;
}

Rux_DriverGetHandleProc *Rux_ChannelGetHandleProc(const Rux_ChannelType *chanTypePtr) {
    return chanTypePtr->getHandleProc;
}

Rux_DriverFlushProc *Rux_ChannelFlushProc(const Rux_ChannelType *chanTypePtr) {
    return HaveVersion(chanTypePtr, 2) ? chanTypePtr->flushProc : nullptr;
}

Rux_DriverHandlerProc *Rux_ChannelHandlerProc(const Rux_ChannelType *chanTypePtr) {
    return HaveVersion(chanTypePtr, 2) ? chanTypePtr->handlerProc : nullptr;
}

Rux_DriverWideSeekProc *Rux_ChannelWideSeekProc(const Rux_ChannelType *chanTypePtr) {
    return HaveVersion(chanTypePtr, 3) ? chanTypePtr->wideSeekProc : nullptr;
}

Rux_DriverThreadActionProc *Rux_ChannelThreadActionProc(const Rux_ChannelType *chanTypePtr) {
    return HaveVersion(chanTypePtr, 4) ? chanTypePtr->threadActionProc : nullptr;
}

Rux_DriverTruncateProc *Rux_ChannelTruncateProc(const Rux_ChannelType *chanTypePtr) {
    return HaveVersion(chanTypePtr, 5) ? chanTypePtr->truncateProc : nullptr;
}

// ---------------------------------------------------------- error passing

void Rux_SetChannelError(Rux_Channel chan, Rux_Obj *msg) {
    StoreMessage(&AsChannel(chan)->state->chanMsg, msg);
}

void Rux_GetChannelError(Rux_Channel chan, Rux_Obj **msg) {
    ChannelState *statePtr = AsChannel(chan)->state;
    *msg = statePtr->chanMsg;
    statePtr->chanMsg = nullptr;
}

void Rux_SetChannelErrorInterp(Rux_Interp *interp, Rux_Obj *msg) {
    StoreMessage(&RuxAsInterp(interp)->channelMessage, msg);
}

void Rux_GetChannelErrorInterp(Rux_Interp *interp, Rux_Obj **msg) {
    Interp *iPtr = RuxAsInterp(interp);
    *msg = iPtr->channelMessage;
    iPtr->channelMessage = nullptr;
}

} // extern "C"
