// listcmds.cpp - the list commands: llength, lindex, lrange, linsert,
// lreplace, lrepeat, lreverse, lset, lassign and join (list itself sits
// beside the records it makes, in listobj.cpp).
//
// Copy on write throughout: a list word is changed in place only when no one
// else holds it (and, where the elements are rearranged, no other value
// shares its element record); otherwise the command works on a duplicate.
// An index reader may change the internal form of a word that is also the
// list, so lengths are taken first and elements fetched again afterwards.
#include "interp/interpInt.h"

namespace {

// Drops a value the command made for its result when it fails before the
// value has reached anyone.
void DiscardIfNew(Rux_Obj *objPtr, Rux_Obj *originalPtr) {
    if (objPtr != originalPtr) {
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
    }
}

// The result of the list commands that loops call most, set without the
// call of Rux_SetObjResult.
inline void SetResult(Rux_Interp *interp, Rux_Obj *objPtr) {
    RuxSetObjResultIn(RuxAsInterp(interp), objPtr);
}

inline Rux_Obj *Unshared(Rux_Obj *objPtr) {
    return Rux_IsShared(objPtr) ? Rux_DuplicateObj(objPtr) : objPtr;
}

// An index word as RuxGetIntForIndex reads it; an integer, the usual index
// of a loop, is taken without the call.
[[gnu::always_inline]] inline int GetIndex(Rux_Interp *interp, Rux_Obj *objPtr, int endValue,
                                           int *indexPtr) {
    if (objPtr->typePtr == &ruxIntType && objPtr->internalRep.longValue >= INT_MIN &&
        objPtr->internalRep.longValue <= INT_MAX) {
        *indexPtr = static_cast<int>(objPtr->internalRep.longValue);
        return RUX_OK;
    }
    return RuxGetIntForIndex(interp, objPtr, endValue, indexPtr);
}

// Reads the length of the list word objv[1] and the indices objv[2] and
// objv[3] into it, a first index before the list read as 0.
[[gnu::always_inline]] inline int GetListRange(Rux_Interp *interp, Rux_Obj *const objv[],
                                               int *listLenPtr, int *firstPtr, int *lastPtr) {
    if (objv[1]->typePtr == &ruxListType) {
        *listLenPtr = ListRepPtr(objv[1])->elemCount;
    } else if (Rux_ListObjLength(interp, objv[1], listLenPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (GetIndex(interp, objv[2], *listLenPtr - 1, firstPtr) != RUX_OK ||
        GetIndex(interp, objv[3], *listLenPtr - 1, lastPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (*firstPtr < 0) {
        *firstPtr = 0;
    }
    return RUX_OK;
}

// Sets as the result listObj, or its copy when it is shared, with count
// elements from first on replaced by the objc words of objv.
int SetReplacedList(Rux_Interp *interp, Rux_Obj *listObj, int listLen, int first, int count,
                    int objc, Rux_Obj *const objv[]) {
    Rux_Obj *listPtr = Unshared(listObj);
    int code = first == listLen && count == 0 && objc == 1
                   ? Rux_ListObjAppendElement(interp, listPtr, objv[0])
                   : Rux_ListObjReplace(interp, listPtr, first, count, objc, objv);
    if (code != RUX_OK) {
        DiscardIfNew(listPtr, listObj);
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

int Rux_LlengthObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "list");
        return RUX_ERROR;
    }
    int listLen;
    if (Rux_ListObjLength(interp, objv[1], &listLen) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(listLen));
    return RUX_OK;
}

int Rux_LindexObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "list ?index ...?");
        return RUX_ERROR;
    }
    // One index word may itself be a list of indices; several are one each.
    Rux_Obj *elemPtr = objc == 3 ? RuxLindexList(interp, objv[1], objv[2])
                                 : RuxLindexFlat(interp, objv[1], objc - 2, objv + 2);
    if (elemPtr == nullptr) {
        return RUX_ERROR;
    }
    SetResult(interp, elemPtr);
    Rux_DecrRefCount(elemPtr);
    return RUX_OK;
}

int Rux_LrangeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "list first last");
        return RUX_ERROR;
    }
    int listLen, first, last;
    if (GetListRange(interp, objv, &listLen, &first, &last) != RUX_OK) {
        return RUX_ERROR;
    }
    if (last >= listLen) {
        last = listLen - 1;
    }
    if (last < first) {
        return RUX_OK;
    }
    // Cuts an unshared word in place, else copies the range out of it.  A
    // list the index words left as one copies without a second look.
    Rux_Obj *listPtr = objv[1];
    if (listPtr->typePtr == &ruxListType &&
        (Rux_IsShared(listPtr) || ListRepPtr(listPtr)->refCount > 1)) {
        SetResult(interp,
                         Rux_NewListObj(last - first + 1, ListRepPtr(listPtr)->elements + first));
        return RUX_OK;
    }
    SetResult(interp, RuxListObjRange(listPtr, first, last));
    return RUX_OK;
}

int Rux_LinsertObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "list index ?element ...?");
        return RUX_ERROR;
    }
    int listLen, index;
    if (Rux_ListObjLength(interp, objv[1], &listLen) != RUX_OK ||
        RuxGetIntForIndex(interp, objv[2], listLen, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    if (index > listLen) {
        index = listLen;
    }
    return SetReplacedList(interp, objv[1], listLen, index, 0, objc - 3, objv + 3);
}

int Rux_LreplaceObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        Rux_WrongNumArgs(interp, 1, objv, "list first last ?element ...?");
        return RUX_ERROR;
    }
    int listLen, first, last;
    if (GetListRange(interp, objv, &listLen, &first, &last) != RUX_OK) {
        return RUX_ERROR;
    }
    if (first >= listLen && listLen > 0) {
        return RuxRaise(interp, {"list doesn't contain element ", Rux_GetString(objv[2])},
                        {"RUX", "OPERATION", "LREPLACE", "BADIDX"});
    }
    if (last >= listLen) {
        last = listLen - 1;
    }
    int numToDelete = first <= last ? last - first + 1 : 0;
    return SetReplacedList(interp, objv[1], listLen, first, numToDelete, objc - 4, objv + 4);
}

int Rux_LrepeatObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "count ?value ...?");
        return RUX_ERROR;
    }
    int count;
    if (Rux_GetIntFromObj(interp, objv[1], &count) != RUX_OK) {
        return RUX_ERROR;
    }
    if (count < 0) {
        return RuxRaise(interp, {"bad count \"", RuxDecimal(count), "\": must be integer >= 0"},
                        {"RUX", "OPERATION", "LREPEAT", "NEGARG"});
    }
    int valueCount = objc - 2;
    Rux_Obj *const *values = objv + 2;
    if (count == 0 || valueCount == 0) {
        Rux_SetObjResult(interp, Rux_NewObj());
        return RUX_OK;
    }
    // The product is formed in 64 bits: a count near the int limit times a
    // few values must be refused, not wrap round to a small list.
    long long total = static_cast<long long>(count) * valueCount;
    if (total > LIST_MAX) {
        return RuxRaise(interp,
                        {"max length of a Rux list (", RuxDecimal(LIST_MAX), " elements) exceeded"},
                        {"RUX", "MEMORY"});
    }
    Rux_Obj *listPtr = RuxNewListObjAttempt(interp, static_cast<int>(total), nullptr);
    if (listPtr == nullptr) {
        return RUX_ERROR;
    }
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    Rux_Obj **dataArray = listRepPtr->elements;
    if (valueCount == 1) {
        Rux_Obj *valuePtr = values[0];
        for (int i = 0; i < count; i++) {
            dataArray[i] = valuePtr;
        }
        valuePtr->refCount += count;
    } else {
        int k = 0;
        for (int i = 0; i < count; i++) {
            for (int j = 0; j < valueCount; j++) {
                dataArray[k++] = values[j];
                Rux_IncrRefCount(values[j]);
            }
        }
    }
    listRepPtr->elemCount = static_cast<int>(total);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int Rux_LreverseObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "list");
        return RUX_ERROR;
    }
    int elemc;
    Rux_Obj **elemv;
    if (Rux_ListObjGetElements(interp, objv[1], &elemc, &elemv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (elemc == 0) {
        SetResult(interp, objv[1]);
        return RUX_OK;
    }
    if (Rux_IsShared(objv[1]) || ListRepPtr(objv[1])->refCount > 1) {
        Rux_Obj *resultPtr = Rux_NewListObj(elemc, nullptr);
        ListRecord *resultRepPtr = ListRepPtr(resultPtr);
        for (int i = 0, j = elemc - 1; j >= 0; i++, j--) {
            resultRepPtr->elements[i] = elemv[j];
            Rux_IncrRefCount(elemv[j]);
        }
        resultRepPtr->elemCount = elemc;
        SetResult(interp, resultPtr);
        return RUX_OK;
    }
    for (int i = 0, j = elemc - 1; i < j; i++, j--) {
        Rux_Obj *tmp = elemv[i];
        elemv[i] = elemv[j];
        elemv[j] = tmp;
    }
    Rux_InvalidateStringRep(objv[1]);
    SetResult(interp, objv[1]);
    return RUX_OK;
}

int Rux_LsetObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "listVar ?index? ?index ...? value");
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    if (listPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *finalValuePtr = objc == 4
                                 ? RuxLsetList(interp, listPtr, objv[2], objv[3])
                                 : RuxLsetFlat(interp, listPtr, objc - 3, objv + 2, objv[objc - 1]);
    if (finalValuePtr == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_ObjSetVar2(interp, objv[1], nullptr, finalValuePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
        Rux_DecrRefCount(finalValuePtr);
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, finalValuePtr);
    Rux_DecrRefCount(finalValuePtr);
    return RUX_OK;
}

int Rux_LassignObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "list ?varName ...?");
        return RUX_ERROR;
    }
    // A private copy: setting a variable may run traces that change the list.
    Rux_Obj *listCopyPtr = RuxListObjCopy(interp, objv[1]);
    if (listCopyPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_IncrRefCount(listCopyPtr);
    int listObjc;
    Rux_Obj **listObjv;
    Rux_ListObjGetElements(nullptr, listCopyPtr, &listObjc, &listObjv);

    int code = RUX_OK;
    int varCount = objc - 2;
    Rux_Obj *const *varNames = objv + 2;
    while (varCount > 0 && listObjc > 0) {
        if (Rux_ObjSetVar2(interp, *varNames++, nullptr, *listObjv++, RUX_LEAVE_ERR_MSG) ==
            nullptr) {
            code = RUX_ERROR;
            break;
        }
        varCount--;
        listObjc--;
    }
    if (code == RUX_OK && varCount > 0) {
        Rux_Obj *emptyPtr = Rux_NewObj();
        Rux_IncrRefCount(emptyPtr);
        for (; varCount > 0; varCount--) {
            if (Rux_ObjSetVar2(interp, *varNames++, nullptr, emptyPtr, RUX_LEAVE_ERR_MSG) ==
                nullptr) {
                code = RUX_ERROR;
                break;
            }
        }
        Rux_DecrRefCount(emptyPtr);
    }
    if (code == RUX_OK && listObjc > 0) {
        Rux_SetObjResult(interp, Rux_NewListObj(listObjc, listObjv));
    }
    Rux_DecrRefCount(listCopyPtr);
    return code;
}

int Rux_JoinObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "list ?joinString?");
        return RUX_ERROR;
    }
    int listLen;
    Rux_Obj **elemPtrs;
    if (Rux_ListObjGetElements(interp, objv[1], &listLen, &elemPtrs) != RUX_OK) {
        return RUX_ERROR;
    }
    if (listLen == 0) {
        return RUX_OK;
    }
    const char *joinString = " ";
    int joinLength = 1;
    if (objc == 3) {
        if (RuxCheckRead(interp, objv[2], RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        joinString = Rux_GetStringFromObj(objv[2], &joinLength);
    }

    // One allocation for the whole text when it can be had; appending still
    // grows the value should the presize be refused.
    long long bytesNeeded = static_cast<long long>(joinLength) * (listLen - 1);
    for (int i = 0; i < listLen; i++) {
        if (RuxCheckRead(interp, elemPtrs[i], RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        int length;
        Rux_GetStringFromObj(elemPtrs[i], &length);
        bytesNeeded += length;
    }
    if (RuxCheckValueSize(interp, bytesNeeded) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_AttemptSetObjLength(resultPtr, static_cast<int>(bytesNeeded));
    Rux_SetObjLength(resultPtr, 0);
    for (int i = 0; i < listLen; i++) {
        if (i > 0 && joinLength > 0) {
            Rux_AppendToObj(resultPtr, joinString, joinLength);
        }
        int length;
        const char *bytes = Rux_GetStringFromObj(elemPtrs[i], &length);
        Rux_AppendToObj(resultPtr, bytes, length);
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

} // extern "C"
