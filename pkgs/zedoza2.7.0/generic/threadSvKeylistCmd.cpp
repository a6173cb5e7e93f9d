// threadSvKeylistCmd.cpp - the tsv:: commands that read and change a
// shared element as a keyed list, in place, under its bucket's lock.
#include "threadInt.h"

namespace {

Rux_Mutex initMutex;
// Starts at zero as a static and goes to 1 once, with initMutex held; Sv_RegisterKeylistCommands
// also reads it without the mutex.
int keylistRegistered;

// Ends a command whose key is missing. svObj must still be held on entry; it is released here, so
// callers return the code at once and don't touch the element again.
int NotFound(Rux_Interp *interp, Container *svObj, const char *key) {
    Rux_AppendResult(interp, "key \"", key, "\" not found", static_cast<char *>(nullptr));
    return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
}

int SvKeylsetObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, true)) {
        return RUX_ERROR;
    }
    // off is the index of the first word after those SvLocate used up, so objc - off counts the
    // key and value words. Two pairs give 4 and pass; a key without a value gives an odd count and
    // is refused before anything changes.
    if (objc - off < 2 || (objc - off) % 2 != 0) {
        return SvUsage(interp, svObj, off, objv, "key value ?key value ...?");
    }
    for (int i = off; i < objc; i += 2) {
        // The stored list gets its own deep copy, as the word belongs to the calling interpreter.
        // The reference taken here keeps the copy alive through the call; dropping it frees the
        // copy if the list did not take it.
        Rux_Obj *copy = Sv_DuplicateObj(objv[i + 1]);
        Rux_IncrRefCount(copy);
        int code = RuxX_KeyedListSet(interp, SvContainerValue(svObj), Rux_GetString(objv[i]), copy);
        Rux_DecrRefCount(copy);
        if (code != RUX_OK) {
            return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
        }
    }
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

int SvKeylkeysObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc > off + 1) {
        return SvUsage(interp, svObj, off, objv, "?lkey?");
    }
    const char *key = objc > off ? Rux_GetString(objv[off]) : nullptr;
    Rux_Obj *listObj;
    int code = RuxX_KeyedListGetKeys(interp, SvContainerValue(svObj), key, &listObj);
    // RUX_BREAK means the key isn't there. It is kept apart from RUX_ERROR because only here the
    // message still has to be written.
    if (code == RUX_BREAK) {
        return NotFound(interp, svObj, key);
    }
    if (code != RUX_OK) {
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    Rux_SetObjResult(interp, listObj);
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

// The word count picks one of three forms: no key lists the keys, a key alone returns its value,
// and a key with a variable name returns 1 or 0 for found or not found.
int SvKeylgetObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, true)) {
        return RUX_ERROR;
    }
    if (objc > off + 2) {
        return SvUsage(interp, svObj, off, objv, "?key? ?var?");
    }
    if (objc == off) {
        // SvKeylkeysObjCmd locates the element again from the same words, so this hold has to end
        // first. As objc equals off there too, it runs with a null key.
        if (Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED) != RUX_OK) {
            return RUX_ERROR;
        }
        return SvKeylkeysObjCmd(clientData, interp, objc, objv);
    }
    const char *key = Rux_GetString(objv[off]);
    Rux_Obj *varName = objc > off + 1 ? objv[off + 1] : nullptr;
    Rux_Obj *valuePtr;
    int code = RuxX_KeyedListGet(interp, SvContainerValue(svObj), key, &valuePtr);
    if (code == RUX_ERROR) {
        return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
    }
    if (code == RUX_BREAK) {
        // With a variable name given, a missing key is an ordinary answer: the result is 0 and the
        // variable is left as it was.
        if (varName == nullptr) {
            return NotFound(interp, svObj, key);
        }
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewIntObj(0));
        return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
    }
    // Copied while the element is still held, so that the interpreter never shares an object with
    // the stored list, which other threads may change after the release.
    Rux_Obj *copy = Sv_DuplicateObj(valuePtr);
    if (varName == nullptr) {
        Rux_SetObjResult(interp, copy);
        return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
    }
    // With an empty variable name nothing else takes the copy; this reference and the matching
    // decrement make sure it is freed then.
    Rux_IncrRefCount(copy);
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewIntObj(1));
    int nameLength;
    Rux_GetStringFromObj(varName, &nameLength);
    // An empty name only asks whether the key exists: the script gets its 1 and no variable is
    // written.
    if (nameLength > 0) {
        Rux_ObjSetVar2(interp, varName, nullptr, copy, 0);
    }
    Rux_DecrRefCount(copy);
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

int SvKeyldelObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc < off + 1) {
        return SvUsage(interp, svObj, off, objv, "key ?key ...?");
    }
    for (int i = off; i < objc; i++) {
        const char *key = Rux_GetString(objv[i]);
        int code = RuxX_KeyedListDelete(interp, SvContainerValue(svObj), key);
        if (code == RUX_BREAK) {
            return NotFound(interp, svObj, key);
        }
        if (code != RUX_OK) {
            return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
        }
    }
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

} // namespace

void Sv_RegisterKeylistCommands(void) {
    // The acquire load pairs with the release store below: a thread that reads 1 here also sees
    // all the registrations made before that store, and can skip the mutex.
    if (__atomic_load_n(&keylistRegistered, __ATOMIC_ACQUIRE)) {
        return;
    }
    Rux_MutexLock(&initMutex);
    // Tested again under the mutex, as two threads may both have read 0 above; the second one
    // finds 1 here and registers nothing.
    if (!keylistRegistered) {
        Sv_RegisterCommand("keylset", SvKeylsetObjCmd, nullptr);
        Sv_RegisterCommand("keylget", SvKeylgetObjCmd, nullptr);
        Sv_RegisterCommand("keyldel", SvKeyldelObjCmd, nullptr);
        Sv_RegisterCommand("keylkeys", SvKeylkeysObjCmd, nullptr);
        Sv_RegisterObjType(&keyedListType, DupKeyedListInternalRepShared);
        __atomic_store_n(&keylistRegistered, 1, __ATOMIC_RELEASE);
    }
    Rux_MutexUnlock(&initMutex);
}
