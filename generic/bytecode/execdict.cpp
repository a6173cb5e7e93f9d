// execdict.cpp - the dictionary instructions: key-path reads, updates of a
// local's dictionary, the walk of "dict for" and the variable round trips of
// "dict update" and "dict with".
//
// An update works on the variable's own value when nothing else holds it and
// on a copy otherwise, so a loop of "dict set" on one variable stays linear.
// Whatever may run a trace - a read or write through the variable subsystem -
// can change or free what was read before it: a variable record is held
// across such calls, a dictionary read before them carries a reference of
// ours, and list elements are fetched again afterwards.
#include "bytecode/execdict.h"
#include "interp/engine.h"

#include <climits>

namespace {

inline Rux_Var *LocalVar(Rux_Interp *interp, int index) {
    Rux_Var *varPtr = &RuxAsInterp(interp)->variableFrame->compiledLocals[index];
    while (varPtr->flags & VF_LINK) {
        varPtr = varPtr->value.linkPtr;
    }
    return varPtr;
}

inline bool ReadableDirectly(const Rux_Var *varPtr) {
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ)) &&
           varPtr->value.objPtr != nullptr;
}

inline bool WritableDirectly(const Rux_Var *varPtr) {
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_ENTRY_GONE | VF_TRACED_WRITE));
}

inline bool UnsettableDirectly(const Rux_Var *varPtr) {
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_ENTRY_GONE | VF_TRACED_READ |
                              VF_TRACED_WRITE | VF_TRACED_UNSET | VF_HASHED));
}

// The value of a variable without a message, or null when it has none.
inline Rux_Obj *ReadQuietly(Rux_Interp *interp, Rux_Var *varPtr, int index, bool *calledPtr) {
    if (ReadableDirectly(varPtr)) {
        return varPtr->value.objPtr;
    }
    *calledPtr = true;
    return RuxPtrGetVar(interp, varPtr, nullptr, nullptr, nullptr, 0, index);
}

// Frees a value nobody took.
inline void DiscardIfUnheld(Rux_Obj *objPtr) {
    if (objPtr->refCount == 0) {
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
    }
}

// Writes a dictionary the caller holds a reference on back into its
// variable.  An owned dictionary is one the variable did not hold before.
int StoreDict(Rux_Interp *interp, Rux_Var *varPtr, int index, Rux_Obj *dictPtr, bool owned,
              bool *calledPtr) {
    if (WritableDirectly(varPtr)) {
        if (owned) {
            Rux_Obj *oldPtr = varPtr->value.objPtr;
            varPtr->value.objPtr = dictPtr;
            Rux_IncrRefCount(dictPtr);
            if (oldPtr != nullptr) {
                Rux_DecrRefCount(oldPtr);
            }
        }
        return RUX_OK;
    }
    *calledPtr = true;
    return RuxPtrSetVar(interp, varPtr, nullptr, nullptr, nullptr, dictPtr, RUX_LEAVE_ERR_MSG,
                        index) != nullptr
               ? RUX_OK
               : RUX_ERROR;
}

// ------------------------------------------------- changes of one entry

int IncrEntry(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *keyPtr, int increment) {
    Rux_Obj *valuePtr;
    if (Rux_DictObjGet(interp, dictPtr, keyPtr, &valuePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (valuePtr == nullptr) {
        return Rux_DictObjPut(interp, dictPtr, keyPtr, Rux_NewIntObj(increment));
    }
    if (Rux_IsShared(valuePtr)) {
        valuePtr = Rux_DuplicateObj(valuePtr);
        Rux_DictObjPut(nullptr, dictPtr, keyPtr, valuePtr);
    }
    // A counter kept in a dictionary is mostly a machine integer: no
    // increment value needs to be made for it.
    long sum;
    if (valuePtr->typePtr == &ruxIntType &&
        !__builtin_add_overflow(valuePtr->internalRep.longValue, static_cast<long>(increment),
                                &sum)) {
        Rux_SetLongObj(valuePtr, sum);
        Rux_InvalidateStringRep(dictPtr);
        return RUX_OK;
    }
    Rux_Obj *incrPtr = Rux_NewIntObj(increment);
    Rux_IncrRefCount(incrPtr);
    int code = RuxIncrObj(interp, valuePtr, incrPtr);
    Rux_DecrRefCount(incrPtr);
    if (code == RUX_OK) {
        Rux_InvalidateStringRep(dictPtr);
    }
    return code;
}

int AppendEntry(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *keyPtr, Rux_Obj *appendPtr,
                bool asElement) {
    Rux_Obj *valuePtr;
    if (Rux_DictObjGet(interp, dictPtr, keyPtr, &valuePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (valuePtr == nullptr) {
        return Rux_DictObjPut(interp, dictPtr, keyPtr,
                              asElement ? Rux_NewListObj(1, &appendPtr) : appendPtr);
    }
    const bool copied = Rux_IsShared(valuePtr);
    if (copied) {
        valuePtr = Rux_DuplicateObj(valuePtr);
    }
    if (!asElement) {
        Rux_AppendObjToObj(valuePtr, appendPtr);
    } else if (Rux_ListObjAppendElement(interp, valuePtr, appendPtr) != RUX_OK) {
        if (copied) {
            DiscardIfUnheld(valuePtr);
        }
        return RUX_ERROR;
    }
    if (copied) {
        return Rux_DictObjPut(interp, dictPtr, keyPtr, valuePtr);
    }
    // Changed where it lies: only the dictionary's text is out of date.
    Rux_InvalidateStringRep(dictPtr);
    return RUX_OK;
}

int ChangeDict(Rux_Interp *interp, int opcode, Rux_Obj *dictPtr, Rux_Obj *const objv[], int objc,
               int increment) {
    switch (opcode) {
    case INST_DICT_SET:
        return Rux_DictObjPutKeyList(interp, dictPtr, objc - 1, objv, objv[objc - 1]);
    case INST_DICT_UNSET:
        return Rux_DictObjRemoveKeyList(interp, dictPtr, objc, objv);
    case INST_DICT_INCR_IMM:
        return IncrEntry(interp, dictPtr, objv[0], increment);
    case INST_DICT_APPEND:
        return AppendEntry(interp, dictPtr, objv[0], objv[1], false);
    case INST_DICT_LAPPEND:
        return AppendEntry(interp, dictPtr, objv[0], objv[1], true);
    default:
        Rux_Panic("Should not happen!");
    }
    return RUX_ERROR;
}

// ------------------------------------------------------------- the walk

void ReleaseDictIterator(Rux_Obj *objPtr) {
    auto *searchPtr = static_cast<Rux_DictSearch *>(objPtr->internalRep.twoPtrValue.ptr1);
    auto *dictPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr2);
    Rux_DictObjDone(searchPtr);
    Rux_Free(reinterpret_cast<char *>(searchPtr));
    Rux_DecrRefCount(dictPtr);
    objPtr->typePtr = nullptr;
}

// A walk cannot be shared: a copy made of one (only hand-assembled code can
// let a script reach it) is a plain empty value, where copying the record
// would end the same walk twice.
void DupDictIterator(Rux_Obj *, Rux_Obj *copyPtr) { copyPtr->typePtr = nullptr; }

// The walk held in a local, or null when the local holds none.
Rux_Obj *IteratorOf(Rux_Var *varPtr) {
    if (varPtr->flags & VF_ARRAY) {
        return nullptr;
    }
    Rux_Obj *objPtr = varPtr->value.objPtr;
    return objPtr != nullptr && objPtr->typePtr == &ruxDictIteratorType ? objPtr : nullptr;
}

inline void GiveEntry(Rux_Obj *keyPtr, Rux_Obj *valuePtr, int done, Rux_Obj **valuePtrPtr,
                      Rux_Obj **keyPtrPtr) {
    if (done) {
        keyPtr = valuePtr = Rux_NewObj();
    }
    *valuePtrPtr = valuePtr;
    *keyPtrPtr = keyPtr;
}

// ------------------------------------------------------ dict update

// The values of the variables in the slots of infoPtr, each with a reference
// or null, read before the dictionary is touched so that no trace runs
// while its entries are written.
Rux_Obj **ReadSlots(Rux_Interp *interp, const DictUpdateInfo *infoPtr, int count) {
    if (count == 0) {
        return nullptr;
    }
    auto *values = static_cast<Rux_Obj **>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *) * static_cast<size_t>(count))));
    for (int i = 0; i < count; i++) {
        const int slot = infoPtr->varIndices[i];
        bool called = false;
        values[i] = ReadQuietly(interp, LocalVar(interp, slot), slot, &called);
        if (values[i] != nullptr) {
            Rux_IncrRefCount(values[i]);
        }
    }
    return values;
}

} // namespace

extern "C" const Rux_ObjType ruxDictIteratorType = {"dictIterator", ReleaseDictIterator,
                                                    DupDictIterator, nullptr, nullptr};

// ------------------------------------------------------------- reading

Rux_Obj *RuxExecDictGet(Rux_Interp *interp, Rux_Obj *const objv[], int keyc) {
    Rux_Obj *dictPtr = RuxTraceDictPath(interp, objv[0], keyc - 1, objv + 1, 0);
    if (dictPtr == nullptr) {
        return nullptr;
    }
    Rux_Obj *keyPtr = objv[keyc];
    Rux_Obj *valuePtr;
    if (Rux_DictObjGet(interp, dictPtr, keyPtr, &valuePtr) != RUX_OK) {
        return nullptr;
    }
    if (valuePtr == nullptr) {
        int length;
        const char *key = Rux_GetStringFromObj(keyPtr, &length);
        const std::string_view keyText(key, static_cast<size_t>(length));
        RuxRaise(interp, {"key \"", keyText, "\" not known in dictionary"},
                 {"RUX", "LOOKUP", "DICT", keyText});
    }
    return valuePtr;
}

int RuxExecDictExists(Rux_Obj *const objv[], int keyc) {
    Rux_Obj *dictPtr = RuxTraceDictPath(nullptr, objv[0], keyc - 1, objv + 1, PATH_EXISTS);
    if (dictPtr == nullptr || dictPtr == PATH_MISSING) {
        return 0;
    }
    Rux_Obj *valuePtr = nullptr;
    return Rux_DictObjGet(nullptr, dictPtr, objv[keyc], &valuePtr) == RUX_OK && valuePtr != nullptr;
}

// ------------------------------------------------------------ updating

Rux_Obj *RuxExecDictUpdate(Rux_Interp *interp, int opcode, int index, Rux_Obj *const objv[],
                           int objc, int increment, bool *calledPtr) {
    Rux_Var *varPtr = LocalVar(interp, index);
    // A read trace may unset a linked variable, and the store comes after.
    RuxHoldVar(varPtr);
    Rux_Obj *dictPtr = ReadQuietly(interp, varPtr, index, calledPtr);
    bool owned = true;
    if (dictPtr == nullptr) {
        dictPtr = Rux_NewDictObj();
    } else if (Rux_IsShared(dictPtr)) {
        dictPtr = Rux_DuplicateObj(dictPtr);
    } else {
        owned = false;
    }
    int code = ChangeDict(interp, opcode, dictPtr, objv, objc, increment);
    // The loop's reference, taken before the store: a write trace that
    // unsets the variable must not free the result.
    Rux_IncrRefCount(dictPtr);
    if (code == RUX_OK) {
        code = StoreDict(interp, varPtr, index, dictPtr, owned, calledPtr);
    }
    RuxLetGoVar(varPtr);
    if (*calledPtr) {
        RuxCleanupVar(varPtr, nullptr);
    }
    if (code != RUX_OK) {
        Rux_DecrRefCount(dictPtr);
        return nullptr;
    }
    return dictPtr;
}

// ------------------------------------------------------------- the walk

int RuxExecDictFirst(Rux_Interp *interp, int index, Rux_Obj *dictPtr, Rux_Obj **valuePtrPtr,
                     Rux_Obj **keyPtrPtr, int *donePtr) {
    Rux_Var *varPtr = LocalVar(interp, index);
    if (varPtr->flags & VF_ARRAY) {
        // Only hand-assembled code can aim a walk at an array.
        RuxObjVarErrMsg(interp, nullptr, nullptr, "set", "variable is array", index);
        Rux_SetErrorCode(interp, "RUX", "WRITE", "VARNAME", nullptr);
        return RUX_ERROR;
    }
    auto *searchPtr = reinterpret_cast<Rux_DictSearch *>(Rux_Alloc(sizeof(Rux_DictSearch)));
    Rux_Obj *keyPtr = nullptr;
    Rux_Obj *valuePtr = nullptr;
    if (Rux_DictObjFirst(interp, dictPtr, searchPtr, &keyPtr, &valuePtr, donePtr) != RUX_OK) {
        Rux_Free(reinterpret_cast<char *>(searchPtr));
        return RUX_ERROR;
    }
    Rux_Obj *iteratorPtr = Rux_NewObj();
    iteratorPtr->typePtr = &ruxDictIteratorType;
    iteratorPtr->internalRep.twoPtrValue.ptr1 = searchPtr;
    iteratorPtr->internalRep.twoPtrValue.ptr2 = dictPtr;
    if (Rux_Obj *oldPtr = varPtr->value.objPtr; oldPtr != nullptr) {
        if (oldPtr->typePtr == &ruxDictIteratorType) {
            Rux_Panic("mis-issued dictFirst!");
        }
        Rux_DecrRefCount(oldPtr);
    }
    varPtr->value.objPtr = iteratorPtr;
    Rux_IncrRefCount(iteratorPtr);
    GiveEntry(keyPtr, valuePtr, *donePtr, valuePtrPtr, keyPtrPtr);
    return RUX_OK;
}

void RuxExecDictNext(Rux_Interp *interp, int index, Rux_Obj **valuePtrPtr, Rux_Obj **keyPtrPtr,
                     int *donePtr) {
    Rux_Obj *iteratorPtr = IteratorOf(LocalVar(interp, index));
    if (iteratorPtr == nullptr) {
        Rux_Panic("mis-issued dictNext!");
    }
    Rux_Obj *keyPtr = nullptr;
    Rux_Obj *valuePtr = nullptr;
    Rux_DictObjNext(static_cast<Rux_DictSearch *>(iteratorPtr->internalRep.twoPtrValue.ptr1),
                    &keyPtr, &valuePtr, donePtr);
    GiveEntry(keyPtr, valuePtr, *donePtr, valuePtrPtr, keyPtrPtr);
}

void RuxExecDictDone(Rux_Interp *interp, int index, bool *calledPtr) {
    Rux_Var *varPtr = LocalVar(interp, index);
    if (UnsettableDirectly(varPtr)) {
        if (Rux_Obj *objPtr = varPtr->value.objPtr; objPtr != nullptr) {
            varPtr->value.objPtr = nullptr;
            Rux_DecrRefCount(objPtr);
        }
        return;
    }
    *calledPtr = true;
    RuxPtrUnsetVar(interp, varPtr, nullptr, nullptr, nullptr, 0, index);
}

// ---------------------------------------------------------- dict update

int RuxExecDictUpdateStart(Rux_Interp *interp, int index, const DictUpdateInfo *infoPtr,
                           Rux_Obj *keysPtr) {
    Rux_Var *varPtr = LocalVar(interp, index);
    Rux_Obj *dictPtr = ReadableDirectly(varPtr)
                           ? varPtr->value.objPtr
                           : RuxPtrGetVar(interp, varPtr, nullptr, nullptr, nullptr,
                                          RUX_LEAVE_ERR_MSG, index);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    int keyc;
    Rux_Obj **keyv;
    if (Rux_ListObjGetElements(interp, keysPtr, &keyc, &keyv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (keyc != infoPtr->length) {
        Rux_Panic("dictUpdateStart argument length mismatch");
    }
    // The sets below run write traces, which may change the variable.
    Rux_IncrRefCount(dictPtr);
    int code = RUX_OK;
    for (int i = 0; i < keyc && code == RUX_OK; i++) {
        Rux_ListObjGetElements(nullptr, keysPtr, &keyc, &keyv);
        Rux_Obj *valuePtr;
        if (Rux_DictObjGet(interp, dictPtr, keyv[i], &valuePtr) != RUX_OK) {
            code = RUX_ERROR;
            break;
        }
        const int slot = infoPtr->varIndices[i];
        if (valuePtr != nullptr) {
            if (RuxPtrSetVar(interp, LocalVar(interp, slot), nullptr, nullptr, nullptr, valuePtr,
                             RUX_LEAVE_ERR_MSG, slot) == nullptr) {
                code = RUX_ERROR;
            }
        } else if (Rux_Obj *namePtr = RuxLocalVarName(interp, slot); namePtr != nullptr) {
            RuxObjUnsetVar2(interp, namePtr, nullptr, 0);
        } else {
            RuxPtrUnsetVar(interp, LocalVar(interp, slot), nullptr, nullptr, nullptr, 0, slot);
        }
    }
    Rux_DecrRefCount(dictPtr);
    return code;
}

int RuxExecDictUpdateEnd(Rux_Interp *interp, int index, const DictUpdateInfo *infoPtr,
                         Rux_Obj *keysPtr) {
    Rux_Var *varPtr = LocalVar(interp, index);
    RuxHoldVar(varPtr);
    bool called = false;
    Rux_Obj *dictPtr = ReadQuietly(interp, varPtr, index, &called);
    int code = RUX_OK;
    int size, keyc;
    Rux_Obj **keyv;
    if (dictPtr == nullptr) {
        // The body unset the variable: there is nothing to write back to.
    } else if (Rux_DictObjSize(interp, dictPtr, &size) != RUX_OK ||
               Rux_ListObjGetElements(interp, keysPtr, &keyc, &keyv) != RUX_OK) {
        code = RUX_ERROR;
    } else {
        if (keyc > infoPtr->length) {
            Rux_Panic("dictUpdateEnd argument length mismatch");
        }
        Rux_IncrRefCount(dictPtr);
        Rux_Obj **values = ReadSlots(interp, infoPtr, keyc);
        // Ours alone, or the variable's alone: changed in place; otherwise
        // a copy, whoever else took the dictionary while traces ran.
        bool owned = true;
        if (dictPtr->refCount == 2 && !(varPtr->flags & VF_ARRAY) &&
            varPtr->value.objPtr == dictPtr) {
            Rux_DecrRefCount(dictPtr);
            owned = false;
        } else if (dictPtr->refCount > 1) {
            Rux_DecrRefCount(dictPtr);
            dictPtr = Rux_DuplicateObj(dictPtr);
            Rux_IncrRefCount(dictPtr);
        }
        if (keyc > 0) {
            Rux_InvalidateStringRep(dictPtr);
        }
        Rux_ListObjGetElements(nullptr, keysPtr, &keyc, &keyv);
        for (int i = 0; i < keyc; i++) {
            Rux_Obj *valuePtr = values[i];
            if (valuePtr == nullptr) {
                Rux_DictObjRemove(nullptr, dictPtr, keyv[i]);
            } else {
                Rux_DictObjPut(nullptr, dictPtr, keyv[i],
                               valuePtr == dictPtr ? Rux_DuplicateObj(valuePtr) : valuePtr);
            }
        }
        RuxReleaseStackValues(interp, keyc, values);
        if (!owned) {
            // The variable's own value, already where it belongs, unless
            // its write traces are to see the change.
            Rux_IncrRefCount(dictPtr);
        }
        code = StoreDict(interp, varPtr, index, dictPtr, owned, &called);
        Rux_DecrRefCount(dictPtr);
    }
    RuxLetGoVar(varPtr);
    if (called) {
        RuxCleanupVar(varPtr, nullptr);
    }
    return code;
}

// ------------------------------------------------------------ dict with

Rux_Obj *RuxExecDictExpand(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *pathPtr) {
    int pathc;
    Rux_Obj **pathv;
    if (Rux_ListObjGetElements(interp, pathPtr, &pathc, &pathv) != RUX_OK) {
        return nullptr;
    }
    return RuxDictWithInit(interp, dictPtr, pathc, pathv);
}

int RuxExecDictRecombine(Rux_Interp *interp, Rux_Obj *namePtr, int index, Rux_Obj *pathPtr,
                         Rux_Obj *keysPtr) {
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *varPtr;
    if (namePtr != nullptr) {
        varPtr = RuxObjLookupVarEx(interp, namePtr, nullptr, RUX_LEAVE_ERR_MSG, "set", 1, 1,
                                   &arrayPtr);
        if (varPtr == nullptr) {
            return RUX_ERROR;
        }
    } else {
        varPtr = LocalVar(interp, index);
    }
    int pathc;
    Rux_Obj **pathv;
    if (Rux_ListObjGetElements(interp, pathPtr, &pathc, &pathv) != RUX_OK) {
        return RUX_ERROR;
    }
    // The path is walked after the traces of the write back ran, so its
    // elements are read from a list record of our own holding.
    Rux_Obj *heldPathPtr = nullptr;
    if (pathc > 0) {
        heldPathPtr = Rux_DuplicateObj(pathPtr);
        Rux_IncrRefCount(heldPathPtr);
        Rux_ListObjGetElements(nullptr, heldPathPtr, &pathc, &pathv);
    }
    int code = RuxDictWithFinish(interp, varPtr, arrayPtr, namePtr, nullptr,
                                 namePtr != nullptr ? -1 : index, pathc, pathv, keysPtr);
    if (heldPathPtr != nullptr) {
        Rux_DecrRefCount(heldPathPtr);
    }
    return code;
}
