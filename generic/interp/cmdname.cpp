// cmdname.cpp - values used as command names remember the command they
// named.
//
// The cache is trusted while the command's epoch, and for a relative name
// the current namespace's identity and command-reference epoch, are what
// they were when it was made: a handful of comparisons instead of a full
// look-up.  The cache holds the command record, which outlives the command's
// deletion until the last cache lets go.
#include "interp/interpInt.h"

namespace {

void FreeCmdNameInternalRep(Rux_Obj *objPtr);
void DupCmdNameInternalRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
int SetCmdNameFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

inline CommandNameCache *CacheOf(Rux_Obj *objPtr) {
    return static_cast<CommandNameCache *>(objPtr->internalRep.twoPtrValue.ptr1);
}

void SetCache(Rux_Obj *objPtr, CommandNameCache *cachePtr);

// Records where the name was resolved from: nowhere for a fully qualified
// name, else the current namespace as it is now.
void FillContext(CommandNameCache *cachePtr, Interp *iPtr, const char *name, Command *cmdPtr) {
    cachePtr->command = cmdPtr;
    cachePtr->commandEpoch = cmdPtr->epoch;
    cachePtr->callInterp = nullptr;
    if (name[0] == ':' && name[1] == ':') {
        cachePtr->contextNs = nullptr;
        cachePtr->contextNsId = 0;
        cachePtr->contextNsEpoch = 0;
    } else {
        Namespace *nsPtr = RuxCurrentNamespace(iPtr);
        cachePtr->contextNs = nsPtr;
        cachePtr->contextNsId = nsPtr->id;
        cachePtr->contextNsEpoch = nsPtr->commandRefEpoch;
    }
}

CommandNameCache *NewCache() {
    auto *cachePtr = reinterpret_cast<CommandNameCache *>(Rux_Alloc(sizeof(CommandNameCache)));
    cachePtr->useCount = 1;
    return cachePtr;
}

void FreeCmdNameInternalRep(Rux_Obj *objPtr) {
    CommandNameCache *cachePtr = CacheOf(objPtr);
    if (cachePtr != nullptr && --cachePtr->useCount <= 0) {
        RuxCleanupCommand(cachePtr->command);
        Rux_Free(reinterpret_cast<char *>(cachePtr));
    }
    objPtr->typePtr = nullptr;
}

void DupCmdNameInternalRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    CommandNameCache *cachePtr = CacheOf(srcPtr);
    if (cachePtr != nullptr) {
        cachePtr->useCount++;
    }
    SetCache(dupPtr, cachePtr);
}

void SetCache(Rux_Obj *objPtr, CommandNameCache *cachePtr) {
    objPtr->internalRep.twoPtrValue.ptr1 = cachePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &ruxCmdNameType;
}

int SetCmdNameFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    // A value that cannot have text names no command; it keeps its form.
    if (RuxCheckText(nullptr, objPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Interp *iPtr = RuxAsInterp(interp);
    const char *name = Rux_GetString(objPtr);
    Command *cmdPtr = Rux_FindCommand(interp, name, nullptr, 0);
    if (cmdPtr == nullptr) {
        RuxFreeIntRep(objPtr);
        SetCache(objPtr, nullptr);
        return RUX_OK;
    }

    cmdPtr->refCount++;
    CommandNameCache *cachePtr = objPtr->typePtr == &ruxCmdNameType ? CacheOf(objPtr) : nullptr;
    if (cachePtr != nullptr && cachePtr->useCount == 1) {
        // Only this value uses the record: refresh it in place.
        RuxCleanupCommand(cachePtr->command);
    } else {
        RuxFreeIntRep(objPtr);
        cachePtr = NewCache();
        SetCache(objPtr, cachePtr);
    }
    FillContext(cachePtr, iPtr, name, cmdPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

const Rux_ObjType ruxCmdNameType = {"cmdName", FreeCmdNameInternalRep, DupCmdNameInternalRep,
                                    nullptr, SetCmdNameFromAny};
static RuxStartupObjType cmdNameAtStartup{&ruxCmdNameType, RUX_TYPE_PLACE_CMD_NAME};

Rux_Command *Rux_GetCommandFromObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (Command *cmdPtr = RuxCachedCommand(RuxAsInterp(interp), objPtr)) {
        return cmdPtr;
    }
    if (SetCmdNameFromAny(interp, objPtr) != RUX_OK) {
        return nullptr;
    }
    CommandNameCache *cachePtr = CacheOf(objPtr);
    return cachePtr != nullptr ? cachePtr->command : nullptr;
}

void RuxSetCmdNameObj(Rux_Interp *interp, Rux_Obj *objPtr, Command *cmdPtr) {
    if (objPtr->typePtr == &ruxCmdNameType) {
        return;
    }
    const char *name = Rux_GetString(objPtr);
    cmdPtr->refCount++;
    CommandNameCache *cachePtr = NewCache();
    FillContext(cachePtr, RuxAsInterp(interp), name, cmdPtr);
    RuxFreeIntRep(objPtr);
    SetCache(objPtr, cachePtr);
}

} // extern "C"
