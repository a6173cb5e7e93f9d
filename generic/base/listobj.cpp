// listobj.cpp - list values: counted element references in a record that any
// number of list values may share.
//
// Copying a list value costs one reference on its record; whoever changes a
// record that another value still uses first makes a private copy of it.
// Appends double the slots, so building a list element by element is linear.
#include "base/baseInt.h"
#include "listtext.h"

#include <climits>
#include <functional>

namespace {

void FreeListInternalRep(Rux_Obj *listPtr);
void DupListInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
void UpdateStringOfList(Rux_Obj *listPtr);
int SetListFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

// Slots a new record gets beyond the exact need when doubling is refused.
constexpr int kMinElementGrowth = 128;

unsigned RecordBytes(int slots) {
    return static_cast<unsigned>(offsetof(ListRecord, elements) +
                                 static_cast<size_t>(slots) * sizeof(Rux_Obj *));
}

// Error returns give back the references they took without freeing: a value
// the caller passed in with no reference must survive a failed call.
void GiveBack(int objc, Rux_Obj *const objv[]) {
    for (int i = 0; i < objc; i++) {
        objv[i]->refCount--;
    }
}

int MaxLengthError(Rux_Interp *interp) {
    return RuxRaise(interp,
                    {"max length of a Rux list (", RuxDecimal(LIST_MAX), " elements) exceeded"},
                    {"RUX", "MEMORY"});
}

int BadIndexError(Rux_Interp *interp) {
    return RuxRaise(interp, {"list index out of range"}, {"RUX", "OPERATION", "LSET", "BADINDEX"});
}

void ListSetIntRep(Rux_Obj *objPtr, ListRecord *listRepPtr) {
    listRepPtr->refCount++;
    objPtr->internalRep.twoPtrValue.ptr1 = listRepPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &ruxListType;
}

// The rest of a record's release once an element must be freed: apart, so
// that releasing elements that live on saves no registers for the calls.
[[gnu::noinline]] void ReleaseFrom(ListRecord *listRepPtr, int i) {
    RuxFreeObj(listRepPtr->elements[i]);
    for (i++; i < listRepPtr->elemCount; i++) {
        Rux_DecrRefCount(listRepPtr->elements[i]);
    }
    RuxpFree(reinterpret_cast<char *>(listRepPtr));
}

// Drops one user of a record; the last one releases the elements.
void ReleaseRecord(ListRecord *listRepPtr) {
    if (--listRepPtr->refCount > 0) {
        return;
    }
    for (int i = 0; i < listRepPtr->elemCount; i++) {
        if (--listRepPtr->elements[i]->refCount <= 0) [[unlikely]] {
            ReleaseFrom(listRepPtr, i);
            return;
        }
    }
    RuxpFree(reinterpret_cast<char *>(listRepPtr));
}

// What NewListIntRep leaves: a count out of range, a refused block.  Apart,
// so that the common path saves no registers for these calls.
[[gnu::noinline, gnu::cold]] ListRecord *NewListRefused(int objc, bool panicOnFail) {
    if (objc <= 0) {
        Rux_Panic("NewListIntRep: expects postive element count");
        return nullptr;
    }
    if (panicOnFail) {
        if (objc > LIST_MAX) {
            Rux_Panic("max length of a Rux list (%d elements) exceeded", LIST_MAX);
        }
        Rux_Panic("list creation failed: unable to alloc %u bytes", RecordBytes(objc));
    }
    return nullptr;
}

// In line: a new list value is made on every run of many loops.
[[gnu::always_inline]] inline ListRecord *NewListIntRep(int objc, Rux_Obj *const objv[],
                                                     bool panicOnFail, bool takeRefs = false) {
    if (objc <= 0 || objc > LIST_MAX) [[unlikely]] {
        return NewListRefused(objc, panicOnFail);
    }
    auto *listRepPtr = reinterpret_cast<ListRecord *>(RuxpAlloc(RecordBytes(objc)));
    if (listRepPtr == nullptr) [[unlikely]] {
        return NewListRefused(objc, panicOnFail);
    }
    listRepPtr->refCount = 0;
    listRepPtr->maxElemCount = objc;
    listRepPtr->canonicalFlag = 0;
    if (objv == nullptr) {
        listRepPtr->elemCount = 0;
    } else {
        listRepPtr->elemCount = objc;
        for (int i = 0; i < objc; i++) {
            listRepPtr->elements[i] = objv[i];
            if (!takeRefs) {
                Rux_IncrRefCount(objv[i]);
            }
        }
    }
    return listRepPtr;
}

ListRecord *AttemptNewList(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    ListRecord *listRepPtr = NewListIntRep(objc, objv, false);
    if (listRepPtr == nullptr && interp != nullptr) {
        if (objc > LIST_MAX) {
            MaxLengthError(interp);
        } else {
            RuxRaise(
                interp,
                {"list creation failed: unable to alloc ", RuxDecimal(RecordBytes(objc)), " bytes"},
                {"RUX", "MEMORY"});
        }
    }
    return listRepPtr;
}

// Slot counts a growing list tries in turn: double, a little headroom, exact.
struct Growth {
    int attempts[3];
};

Growth GrowthFor(int numRequired) {
    long long doubled = 2LL * numRequired;
    long long headroom = static_cast<long long>(numRequired) + 1 + kMinElementGrowth;
    return {{doubled <= LIST_MAX ? static_cast<int>(doubled) : 0,
             static_cast<int>(headroom > LIST_MAX ? LIST_MAX : headroom), numRequired}};
}

// --------------------------------------------------------- the type's operations

// The value lets go of the record first, so that the release is the last
// step and keeps nothing of the value live across it.
void FreeListInternalRep(Rux_Obj *listPtr) {
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    listPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    listPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    ReleaseRecord(listRepPtr);
}

void DupListInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    ListSetIntRep(copyPtr, ListRepPtr(srcPtr));
}

int SetListFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    ListRecord *listRepPtr;

    if (objPtr->typePtr == &ruxDictType && objPtr->bytes == nullptr) {
        // No text to parse: walking the entries gives the same elements.
        int size;
        Rux_DictObjSize(nullptr, objPtr, &size);
        int slots = size == 0 ? 1 : size > LIST_MAX / 2 ? LIST_MAX + 1 : 2 * size;
        listRepPtr = AttemptNewList(interp, slots, nullptr);
        if (listRepPtr == nullptr) {
            return RUX_ERROR;
        }
        Rux_Obj **elemPtrs = listRepPtr->elements;
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        Rux_DictObjFirst(nullptr, objPtr, &search, &keyPtr, &valuePtr, &done);
        while (!done) {
            *elemPtrs++ = keyPtr;
            Rux_IncrRefCount(keyPtr);
            *elemPtrs++ = valuePtr;
            Rux_IncrRefCount(valuePtr);
            Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done);
        }
        listRepPtr->elemCount = static_cast<int>(elemPtrs - listRepPtr->elements);
    } else {
        int length;
        const char *nextElem = Rux_GetStringFromObj(objPtr, &length);
        const char *limit = nextElem + length;
        int estCount = RuxMaxListLength(nextElem, length, nullptr);
        listRepPtr = AttemptNewList(interp, estCount == 0 ? 1 : estCount, nullptr);
        if (listRepPtr == nullptr) {
            return RUX_ERROR;
        }
        Rux_Obj **elemPtrs = listRepPtr->elements;
        while (nextElem < limit) {
            const char *elemStart;
            int elemSize, literal;
            if (RuxFindElement(interp, nextElem, static_cast<int>(limit - nextElem), &elemStart,
                               &nextElem, &elemSize, &literal) != RUX_OK) {
                listRepPtr->elemCount = static_cast<int>(elemPtrs - listRepPtr->elements);
                listRepPtr->refCount = 1;
                ReleaseRecord(listRepPtr);
                return RUX_ERROR;
            }
            if (elemStart == limit) {
                break;
            }
            if (elemPtrs == listRepPtr->elements + listRepPtr->maxElemCount) {
                Rux_Panic("SetListFromAny: more elements than the text can hold");
            }
            Rux_Obj *elemPtr = RuxNewListElement(elemStart, elemSize, literal);
            Rux_IncrRefCount(elemPtr);
            *elemPtrs++ = elemPtr;
        }
        listRepPtr->elemCount = static_cast<int>(elemPtrs - listRepPtr->elements);
    }

    RuxFreeIntRep(objPtr);
    ListSetIntRep(objPtr, listRepPtr);
    return RUX_OK;
}

// False, with no text written, when the text would pass the largest int.
bool WriteListText(Rux_Obj *listPtr) {
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    // The flag speaks for the text of every value sharing the record, and the
    // others may hold text parsed from elsewhere: claim it only for a sole user.
    if (listRepPtr->refCount == 1) {
        listRepPtr->canonicalFlag = 1;
    }
    int numElems = listRepPtr->elemCount;
    if (numElems == 0) {
        listPtr->bytes = ruxEmptyStringRep;
        listPtr->length = 0;
        return true;
    }

    Rux_Obj *const *elements = listRepPtr->elements;
    int length = 0;
    char *bytes = RuxJoinElements(
        numElems,
        [elements, numElems](auto &&visit) {
            for (int i = 0; i < numElems; i++) {
                Rux_Obj *elemPtr = elements[i];
                if (RuxTextWaitsOnElements(elemPtr)) {
                    RuxWriteNestedTexts(elemPtr);
                }
                int length;
                const char *elem = Rux_GetStringFromObj(elemPtr, &length);
                visit(elem, length);
            }
        },
        &length);
    if (bytes == nullptr) {
        return false;
    }
    listPtr->bytes = bytes;
    listPtr->length = length;
    return true;
}

void UpdateStringOfList(Rux_Obj *listPtr) {
    if (!WriteListText(listPtr)) {
        RuxListTextTooLarge();
    }
}

// One value whose text waits on its elements, and how far its elements have
// been looked at.
struct TextFrame {
    Rux_Obj *objPtr;
    void *cursor; // a dictionary's entry reached
    int next;     // a list's element to look at next
};

// The frames of one walk: the first few on the machine stack, a deep
// walk's on the heap.
class TextFrames {
  public:
    TextFrames() = default;
    ~TextFrames() {
        if (frames_ != local_) {
            Rux_Free(reinterpret_cast<char *>(frames_));
        }
    }
    TextFrames(const TextFrames &) = delete;
    TextFrames &operator=(const TextFrames &) = delete;

    bool Empty() const { return count_ == 0; }
    TextFrame &Top() { return frames_[count_ - 1]; }
    void Pop() { count_--; }
    void Push(Rux_Obj *objPtr) {
        if (count_ == space_) {
            Grow();
        }
        frames_[count_++] = {objPtr, nullptr, 0};
    }

  private:
    void Grow() {
        if (static_cast<size_t>(space_) > UINT_MAX / 2 / sizeof(TextFrame)) {
            RuxListTextTooLarge();
        }
        space_ *= 2;
        auto bytes = static_cast<unsigned>(static_cast<size_t>(space_) * sizeof(TextFrame));
        if (frames_ == local_) {
            frames_ = reinterpret_cast<TextFrame *>(Rux_Alloc(bytes));
            memcpy(frames_, local_, sizeof(local_));
        } else {
            frames_ = reinterpret_cast<TextFrame *>(
                Rux_Realloc(reinterpret_cast<char *>(frames_), bytes));
        }
    }

    static constexpr int kLocal = 16;
    TextFrame local_[kLocal];
    TextFrame *frames_ = local_;
    int count_ = 0;
    int space_ = kLocal;
};

// Dictionary keys always have their text: it is what they are found by.
Rux_Obj *NextElement(TextFrame &frame) {
    if (frame.objPtr->typePtr == &ruxDictType) {
        return RuxDictNextValue(frame.objPtr, &frame.cursor);
    }
    ListRecord *listRepPtr = ListRepPtr(frame.objPtr);
    return frame.next < listRepPtr->elemCount ? listRepPtr->elements[frame.next++] : nullptr;
}

// Writes the text of rootPtr and of every list and dictionary below it that
// waits, deepest first.  An attempt stops, false, at the first text that
// would pass the largest int, its own or that of a byte array or of 16-bit
// characters among the elements; the texts written before it stay.
template <bool kAttempt>
bool WalkNestedTexts(Rux_Obj *rootPtr) {
    TextFrames frames;
    frames.Push(rootPtr);
    while (!frames.Empty()) {
        Rux_Obj *elemPtr = NextElement(frames.Top());
        if (elemPtr != nullptr) {
            if (RuxTextWaitsOnElements(elemPtr)) {
                frames.Push(elemPtr);
            } else if (kAttempt && elemPtr->bytes == nullptr && !RuxTextCanBeMade(elemPtr)) {
                return false;
            }
            continue;
        }
        Rux_Obj *donePtr = frames.Top().objPtr;
        frames.Pop();
        if (donePtr->bytes != nullptr) {
            continue;
        }
        if (!kAttempt) {
            Rux_GetString(donePtr);
        } else if (!(donePtr->typePtr == &ruxDictType ? RuxWriteDictText(donePtr)
                                                      : WriteListText(donePtr))) {
            return false;
        }
    }
    return true;
}

// Makes a value a list, or reports that it cannot be one.
inline int EnsureList(Rux_Interp *interp, Rux_Obj *listPtr) {
    return listPtr->typePtr == &ruxListType ? RUX_OK : SetListFromAny(interp, listPtr);
}

// The empty value, untyped, becomes a list of the words.
[[gnu::always_inline]] inline void SetEmptyToList(Rux_Obj *objPtr, int objc,
                                                  Rux_Obj *const objv[]) {
    ListSetIntRep(objPtr, NewListIntRep(objc, objv, true));
    objPtr->bytes = nullptr;
    objPtr->length = 0;
}

} // namespace

extern "C" {

const Rux_ObjType ruxListType = {
    "list", FreeListInternalRep, DupListInternalRep, UpdateStringOfList, SetListFromAny,
};

// A value is written once every element below it that waits has been: its
// own string procedure then finds all its elements written and goes no
// deeper.
void RuxWriteNestedTexts(Rux_Obj *rootPtr) {
    WalkNestedTexts<false>(rootPtr);
}

int RuxAttemptNestedTexts(Rux_Obj *rootPtr) {
    // The texts its elements have already are a floor under its own: past
    // the limit with them alone, nothing needs scanning or writing.
    long long least = 0;
    if (rootPtr->typePtr == &ruxListType) {
        const ListRecord *listRepPtr = ListRepPtr(rootPtr);
        for (int i = 0; i < listRepPtr->elemCount; i++) {
            const Rux_Obj *elemPtr = listRepPtr->elements[i];
            least += elemPtr->bytes != nullptr ? elemPtr->length + 1 : 1;
        }
    } else if (rootPtr->typePtr == &ruxDictType) {
        least = RuxDictTextFloor(rootPtr);
    }
    if (least - 1 > INT_MAX) {
        return 0;
    }
    return WalkNestedTexts<true>(rootPtr);
}

// -------------------------------------------------------- creation

Rux_Obj *Rux_NewListObj(int objc, Rux_Obj *const objv[]) {
    if (objc <= 0) {
        Rux_Obj *listPtr;
        RuxNewObj(listPtr);
        return listPtr;
    }
    // RuxNewObj's fields but the text, which a non-empty list does not have
    // yet.
    Rux_Obj *listPtr = RuxAllocCell();
    listPtr->refCount = 0;
    listPtr->bytes = nullptr;
    listPtr->length = 0;
    ListSetIntRep(listPtr, NewListIntRep(objc, objv, true));
    return listPtr;
}

void RuxListFromStack(Rux_Obj **objv, int objc) {
    Rux_Obj *listPtr;
    if (objc <= 0) {
        RuxNewObj(listPtr);
    } else {
        listPtr = RuxAllocCell();
        listPtr->bytes = nullptr;
        listPtr->length = 0;
        ListSetIntRep(listPtr, NewListIntRep(objc, objv, true, true));
    }
    listPtr->refCount = 1;
    *objv = listPtr;
}

// The list command lives beside the records it makes so that building its
// list in the empty result costs no call beyond the command's own.
int Rux_ListObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 1) {
        // The empty result the command began with, held by the interpreter
        // alone, is as new a value as a fresh one: it becomes the list.
        Interp *iPtr = RuxAsInterp(interp);
        Rux_Obj *resultPtr = iPtr->objResult;
        if (resultPtr->refCount == 1 && resultPtr->bytes == ruxEmptyStringRep &&
            resultPtr->typePtr == nullptr && iPtr->stringResultFree == RUX_STATIC &&
            *iPtr->stringResult == '\0') {
            SetEmptyToList(resultPtr, objc - 1, objv + 1);
        } else {
            Rux_SetObjResult(interp, Rux_NewListObj(objc - 1, objv + 1));
        }
    }
    return RUX_OK;
}

Rux_Obj *Rux_DbNewListObj(int objc, Rux_Obj *const objv[], const char *, int) {
    return Rux_NewListObj(objc, objv);
}

void Rux_SetListObj(Rux_Obj *objPtr, int objc, Rux_Obj *const objv[]) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetListObj");
    // The new elements may be held only by the old form, so they are
    // referenced before it goes.
    ListRecord *listRepPtr = objc > 0 ? NewListIntRep(objc, objv, true) : nullptr;
    RuxFreeIntRep(objPtr);
    Rux_InvalidateStringRep(objPtr);
    if (listRepPtr != nullptr) {
        ListSetIntRep(objPtr, listRepPtr);
    } else {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
    }
}

Rux_Obj *RuxNewListObjAttempt(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    ListRecord *listRepPtr = AttemptNewList(interp, objc, objv);
    if (listRepPtr == nullptr) {
        return nullptr;
    }
    Rux_Obj *listPtr;
    RuxNewObj(listPtr);
    Rux_InvalidateStringRep(listPtr);
    ListSetIntRep(listPtr, listRepPtr);
    return listPtr;
}

Rux_Obj *RuxListObjCopy(Rux_Interp *interp, Rux_Obj *listPtr) {
    if (EnsureList(interp, listPtr) != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *copyPtr;
    RuxNewObj(copyPtr);
    Rux_InvalidateStringRep(copyPtr);
    DupListInternalRep(listPtr, copyPtr);
    return copyPtr;
}

Rux_Obj *RuxListObjRange(Rux_Obj *listPtr, int fromIdx, int toIdx) {
    int listLen;
    Rux_Obj **elemPtrs;
    if (Rux_ListObjGetElements(nullptr, listPtr, &listLen, &elemPtrs) != RUX_OK) {
        return nullptr;
    }
    if (fromIdx < 0) {
        fromIdx = 0;
    }
    if (toIdx >= listLen) {
        toIdx = listLen - 1;
    }
    if (fromIdx > toIdx) {
        return Rux_NewObj();
    }
    int newLen = toIdx - fromIdx + 1;
    if (Rux_IsShared(listPtr) || ListRepPtr(listPtr)->refCount > 1) {
        return Rux_NewListObj(newLen, &elemPtrs[fromIdx]);
    }

    // Even when every element stays, the text is regenerated canonically.
    Rux_InvalidateStringRep(listPtr);
    for (int i = 0; i < fromIdx; i++) {
        Rux_DecrRefCount(elemPtrs[i]);
    }
    for (int i = toIdx + 1; i < listLen; i++) {
        Rux_DecrRefCount(elemPtrs[i]);
    }
    if (fromIdx > 0) {
        memmove(elemPtrs, &elemPtrs[fromIdx], static_cast<size_t>(newLen) * sizeof(Rux_Obj *));
    }
    ListRepPtr(listPtr)->elemCount = newLen;
    return listPtr;
}

// --------------------------------------------------------- reading

int Rux_ListObjGetElements(Rux_Interp *interp, Rux_Obj *listPtr, int *objcPtr,
                           Rux_Obj ***objvPtr) {
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes == ruxEmptyStringRep) {
            *objcPtr = 0;
            *objvPtr = nullptr;
            return RUX_OK;
        }
        if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    *objcPtr = listRepPtr->elemCount;
    *objvPtr = listRepPtr->elements;
    return RUX_OK;
}

int Rux_ListObjLength(Rux_Interp *interp, Rux_Obj *listPtr, int *lengthPtr) {
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes == ruxEmptyStringRep) {
            *lengthPtr = 0;
            return RUX_OK;
        }
        if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    *lengthPtr = ListRepPtr(listPtr)->elemCount;
    return RUX_OK;
}

int Rux_ListObjIndex(Rux_Interp *interp, Rux_Obj *listPtr, int index, Rux_Obj **objPtrPtr) {
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes == ruxEmptyStringRep) {
            *objPtrPtr = nullptr;
            return RUX_OK;
        }
        if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    *objPtrPtr = index < 0 || index >= listRepPtr->elemCount ? nullptr
                                                             : listRepPtr->elements[index];
    return RUX_OK;
}

// -------------------------------------------------------- changing

int Rux_ListObjAppendElement(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *objPtr) {
    RUX_CHECK_UNSHARED(listPtr, "Rux_ListObjAppendElement");
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes != nullptr && listPtr->length == 0) {
            Rux_SetListObj(listPtr, 1, &objPtr);
            return RUX_OK;
        }
        if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }

    ListRecord *listRepPtr = ListRepPtr(listPtr);
    int numElems = listRepPtr->elemCount;
    int numRequired = numElems + 1;
    if (numRequired > LIST_MAX) {
        return MaxLengthError(interp);
    }
    bool needGrow = numRequired > listRepPtr->maxElemCount;
    bool isShared = listRepPtr->refCount > 1;
    Growth growth = GrowthFor(numRequired);

    if (needGrow && !isShared) {
        for (int attempt : growth.attempts) {
            if (attempt == 0) {
                continue;
            }
            auto *newPtr = reinterpret_cast<ListRecord *>(
                Rux_AttemptRealloc(reinterpret_cast<char *>(listRepPtr), RecordBytes(attempt)));
            if (newPtr != nullptr) {
                listRepPtr = newPtr;
                listRepPtr->maxElemCount = attempt;
                needGrow = false;
                break;
            }
        }
    }
    if (isShared || needGrow) {
        // Either others use the record and it must not change under them, or
        // it could not grow where it is.
        ListRecord *newPtr = nullptr;
        for (int i = 0; i < 3 && newPtr == nullptr; i++) {
            if (growth.attempts[i] != 0) {
                newPtr = AttemptNewList(i == 2 ? interp : nullptr, growth.attempts[i], nullptr);
            }
        }
        if (newPtr == nullptr) {
            listPtr->internalRep.twoPtrValue.ptr1 = listRepPtr;
            return RUX_ERROR;
        }
        newPtr->refCount = 1;
        newPtr->canonicalFlag = listRepPtr->canonicalFlag;
        newPtr->elemCount = numElems;
        if (isShared) {
            for (int i = 0; i < numElems; i++) {
                newPtr->elements[i] = listRepPtr->elements[i];
                Rux_IncrRefCount(newPtr->elements[i]);
            }
            listRepPtr->refCount--;
        } else {
            memcpy(newPtr->elements, listRepPtr->elements,
                   static_cast<size_t>(numElems) * sizeof(Rux_Obj *));
            Rux_Free(reinterpret_cast<char *>(listRepPtr));
        }
        listRepPtr = newPtr;
    }
    listPtr->internalRep.twoPtrValue.ptr1 = listRepPtr;

    listRepPtr->elements[listRepPtr->elemCount++] = objPtr;
    Rux_IncrRefCount(objPtr);
    Rux_InvalidateStringRep(listPtr);
    return RUX_OK;
}

int Rux_ListObjAppendList(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *elemListPtr) {
    RUX_CHECK_UNSHARED(listPtr, "Rux_ListObjAppendList");
    int objc;
    Rux_Obj **objv;
    if (Rux_ListObjGetElements(interp, elemListPtr, &objc, &objv) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_ListObjReplace(interp, listPtr, LIST_MAX, 0, objc, objv);
}

int Rux_ListObjReplace(Rux_Interp *interp, Rux_Obj *listPtr, int first, int count, int objc,
                       Rux_Obj *const objv[]) {
    RUX_CHECK_UNSHARED(listPtr, "Rux_ListObjReplace");
    if (objc < 0) {
        objc = 0;
    }
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes == ruxEmptyStringRep) {
            if (objc == 0) {
                return RUX_OK;
            }
            ListRecord *emptyPtr = AttemptNewList(interp, objc, nullptr);
            if (emptyPtr == nullptr) {
                return RUX_ERROR;
            }
            RuxFreeIntRep(listPtr);
            Rux_InvalidateStringRep(listPtr);
            ListSetIntRep(listPtr, emptyPtr);
        } else if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }

    ListRecord *listRepPtr = ListRepPtr(listPtr);
    int numElems = listRepPtr->elemCount;
    if (first < 0) {
        first = 0;
    }
    if (first >= numElems) {
        first = numElems;
    }
    if (count < 0) {
        count = 0;
    } else if (static_cast<long long>(first) + count > numElems) {
        count = numElems - first;
    }
    long long required = static_cast<long long>(numElems) - count + objc;
    if (required > LIST_MAX) {
        return MaxLengthError(interp);
    }
    int numRequired = static_cast<int>(required);

    // Taken before any removed element is released: a value may be put back
    // in the place it is taken from.
    for (int i = 0; i < objc; i++) {
        Rux_IncrRefCount(objv[i]);
    }

    // The new values may come from this very record (a list appended to
    // itself); holding it keeps that array in place until they are stored.
    std::less<Rux_Obj *const *> before;
    ListRecord *heldPtr = nullptr;
    if (objc > 0 && !before(objv, listRepPtr->elements) &&
        before(objv, listRepPtr->elements + listRepPtr->maxElemCount)) {
        heldPtr = listRepPtr;
        heldPtr->refCount++;
    }

    Rux_Obj **elemPtrs = listRepPtr->elements;
    int numAfter = numElems - first - count;
    bool isShared = listRepPtr->refCount > 1;

    if (numRequired <= listRepPtr->maxElemCount && !isShared) {
        for (int j = first; j < first + count; j++) {
            Rux_DecrRefCount(elemPtrs[j]);
        }
        if (count != objc && numAfter > 0) {
            memmove(&elemPtrs[first + objc], &elemPtrs[first + count],
                    static_cast<size_t>(numAfter) * sizeof(Rux_Obj *));
        }
    } else {
        int attempts[3];
        if (numRequired > listRepPtr->maxElemCount) {
            attempts[0] = 2LL * numRequired <= LIST_MAX ? 2 * numRequired : 0;
        } else {
            attempts[0] = listRepPtr->maxElemCount;
        }
        // Removing more than is inserted must not shrink the headroom below
        // the need.
        long long extra = static_cast<long long>(objc) - count + kMinElementGrowth;
        long long limit = LIST_MAX - required;
        attempts[1] = numRequired + static_cast<int>(extra < 0 ? 0 : extra > limit ? limit : extra);
        attempts[2] = numRequired > 0 ? numRequired : 1;
        ListRecord *newPtr = nullptr;
        for (int i = 0; i < 3 && newPtr == nullptr; i++) {
            if (attempts[i] > 0) {
                newPtr = AttemptNewList(i == 2 ? interp : nullptr, attempts[i], nullptr);
            }
        }
        if (newPtr == nullptr) {
            GiveBack(objc, objv);
            if (heldPtr != nullptr) {
                heldPtr->refCount--;
            }
            return RUX_ERROR;
        }
        newPtr->refCount = 1;
        Rux_Obj **newPtrs = newPtr->elements;
        if (isShared) {
            for (int i = 0; i < first; i++) {
                newPtrs[i] = elemPtrs[i];
                Rux_IncrRefCount(newPtrs[i]);
            }
            for (int i = first + count, j = first + objc; i < numElems; i++, j++) {
                newPtrs[j] = elemPtrs[i];
                Rux_IncrRefCount(newPtrs[j]);
            }
            listRepPtr->refCount--;
        } else {
            memcpy(newPtrs, elemPtrs, static_cast<size_t>(first) * sizeof(Rux_Obj *));
            memcpy(&newPtrs[first + objc], &elemPtrs[first + count],
                   static_cast<size_t>(numAfter) * sizeof(Rux_Obj *));
            for (int j = first; j < first + count; j++) {
                Rux_DecrRefCount(elemPtrs[j]);
            }
            Rux_Free(reinterpret_cast<char *>(listRepPtr));
        }
        listRepPtr = newPtr;
        listPtr->internalRep.twoPtrValue.ptr1 = listRepPtr;
        elemPtrs = newPtrs;
    }

    for (int i = 0, j = first; i < objc; i++, j++) {
        elemPtrs[j] = objv[i];
    }
    listRepPtr->elemCount = numRequired;
    if (heldPtr != nullptr) {
        ReleaseRecord(heldPtr);
    }
    Rux_InvalidateStringRep(listPtr);
    return RUX_OK;
}

int RuxListObjSetElement(Rux_Interp *interp, Rux_Obj *listPtr, int index, Rux_Obj *valuePtr) {
    RUX_CHECK_UNSHARED(listPtr, "RuxListObjSetElement");
    if (listPtr->typePtr != &ruxListType) {
        if (listPtr->bytes == ruxEmptyStringRep) {
            return BadIndexError(interp);
        }
        if (SetListFromAny(interp, listPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    ListRecord *listRepPtr = ListRepPtr(listPtr);
    int elemCount = listRepPtr->elemCount;
    if (index < 0 || index >= elemCount) {
        return BadIndexError(interp);
    }

    if (listRepPtr->refCount > 1) {
        ListRecord *newPtr = AttemptNewList(nullptr, listRepPtr->maxElemCount, nullptr);
        if (newPtr == nullptr) {
            newPtr = AttemptNewList(interp, elemCount, nullptr);
            if (newPtr == nullptr) {
                return RUX_ERROR;
            }
        }
        for (int i = 0; i < elemCount; i++) {
            newPtr->elements[i] = listRepPtr->elements[i];
            Rux_IncrRefCount(newPtr->elements[i]);
        }
        newPtr->elemCount = elemCount;
        newPtr->canonicalFlag = listRepPtr->canonicalFlag;
        newPtr->refCount = 1;
        listRepPtr->refCount--;
        listRepPtr = newPtr;
        listPtr->internalRep.twoPtrValue.ptr1 = listRepPtr;
    }

    Rux_IncrRefCount(valuePtr);
    Rux_DecrRefCount(listRepPtr->elements[index]);
    listRepPtr->elements[index] = valuePtr;
    return RUX_OK;
}

// --------------------------------------------------------- nested indexes

Rux_Obj *RuxLindexFlat(Rux_Interp *interp, Rux_Obj *listPtr, int indexCount,
                       Rux_Obj *const indexArray[]) {
    Rux_IncrRefCount(listPtr);
    for (int i = 0; i < indexCount && listPtr != nullptr; i++) {
        // A private copy: reading the index may change the list value.
        Rux_Obj *sublistCopy = RuxListObjCopy(interp, listPtr);
        Rux_DecrRefCount(listPtr);
        listPtr = nullptr;
        if (sublistCopy == nullptr) {
            break;
        }
        Rux_IncrRefCount(sublistCopy);

        ListRecord *listRepPtr = ListRepPtr(sublistCopy);
        int index;
        if (RuxGetIntForIndex(interp, indexArray[i], listRepPtr->elemCount - 1, &index) !=
            RUX_OK) {
            Rux_DecrRefCount(sublistCopy);
            return nullptr;
        }
        if (index < 0 || index >= listRepPtr->elemCount) {
            // Past the end the result is empty, but the remaining indexes
            // must still be well formed.
            while (++i < indexCount) {
                if (RuxGetIntForIndex(interp, indexArray[i], -1, &index) != RUX_OK) {
                    Rux_DecrRefCount(sublistCopy);
                    return nullptr;
                }
            }
            listPtr = Rux_NewObj();
        } else {
            listPtr = listRepPtr->elements[index];
        }
        Rux_IncrRefCount(listPtr);
        Rux_DecrRefCount(sublistCopy);
    }
    return listPtr;
}

Rux_Obj *RuxLindexList(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *argPtr) {
    int index;
    if (argPtr->typePtr != &ruxListType && RuxGetIntForIndex(nullptr, argPtr, 0, &index) == RUX_OK) {
        return RuxLindexFlat(interp, listPtr, 1, &argPtr);
    }
    // A copy keeps the indexes alive even when argPtr is the list itself.
    Rux_Obj *indexListCopy = RuxListObjCopy(nullptr, argPtr);
    if (indexListCopy == nullptr) {
        return RuxLindexFlat(interp, listPtr, 1, &argPtr);
    }
    Rux_IncrRefCount(indexListCopy);
    ListRecord *indexRepPtr = ListRepPtr(indexListCopy);
    Rux_Obj *resultPtr =
        RuxLindexFlat(interp, listPtr, indexRepPtr->elemCount, indexRepPtr->elements);
    Rux_DecrRefCount(indexListCopy);
    return resultPtr;
}

Rux_Obj *RuxLsetFlat(Rux_Interp *interp, Rux_Obj *listPtr, int indexCount,
                     Rux_Obj *const indexArray[], Rux_Obj *valuePtr) {
    if (indexCount == 0) {
        Rux_IncrRefCount(valuePtr);
        return valuePtr;
    }

    Rux_Obj *const origPtr = listPtr;
    if (Rux_IsShared(listPtr)) {
        listPtr = Rux_DuplicateObj(listPtr);
    }
    Rux_Obj *retValuePtr = listPtr;
    Rux_Obj *chainPtr = nullptr;
    int result = RUX_OK;
    int index = 0;

    do {
        int elemCount;
        Rux_Obj **elemPtrs;
        if (Rux_ListObjGetElements(interp, listPtr, &elemCount, &elemPtrs) != RUX_OK) {
            result = RUX_ERROR;
            break;
        }
        if (RuxGetIntForIndex(interp, *indexArray, elemCount - 1, &index) != RUX_OK) {
            result = RUX_ERROR;
            break;
        }
        indexArray++;
        if (index < 0 || index > elemCount) {
            result = BadIndexError(interp);
            break;
        }

        if (--indexCount > 0) {
            Rux_Obj *parentList = listPtr;
            Rux_Obj *subListPtr = index == elemCount ? Rux_NewObj() : elemPtrs[index];
            if (Rux_IsShared(subListPtr)) {
                subListPtr = Rux_DuplicateObj(subListPtr);
            }
            // Storing the unshared copy keeps the parent's value and text as
            // they are; if the parent's record was shared, storing copied it
            // and the sublist became shared again, so it is copied once more.
            if (index == elemCount) {
                Rux_ListObjAppendElement(nullptr, parentList, subListPtr);
            } else {
                RuxListObjSetElement(nullptr, parentList, index, subListPtr);
            }
            if (Rux_IsShared(subListPtr)) {
                subListPtr = Rux_DuplicateObj(subListPtr);
                RuxListObjSetElement(nullptr, parentList, index, subListPtr);
            }
            // Every parent's text goes once the new value is in; until then a
            // failure leaves the whole value as it was.
            parentList->internalRep.twoPtrValue.ptr2 = chainPtr;
            chainPtr = parentList;
            listPtr = subListPtr;
        }
    } while (indexCount > 0);

    while (chainPtr != nullptr) {
        Rux_Obj *objPtr = chainPtr;
        if (result == RUX_OK) {
            Rux_InvalidateStringRep(objPtr);
        }
        chainPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr2);
        objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    }

    if (result != RUX_OK) {
        if (retValuePtr != origPtr) {
            Rux_DecrRefCount(retValuePtr);
        }
        return nullptr;
    }

    int len = -1;
    Rux_ListObjLength(nullptr, listPtr, &len);
    if (index == len) {
        Rux_ListObjAppendElement(nullptr, listPtr, valuePtr);
    } else {
        RuxListObjSetElement(nullptr, listPtr, index, valuePtr);
        Rux_InvalidateStringRep(listPtr);
    }
    Rux_IncrRefCount(retValuePtr);
    return retValuePtr;
}

Rux_Obj *RuxLsetList(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *indexArgPtr,
                     Rux_Obj *valuePtr) {
    int index;
    if (indexArgPtr->typePtr != &ruxListType &&
        RuxGetIntForIndex(nullptr, indexArgPtr, 0, &index) == RUX_OK) {
        return RuxLsetFlat(interp, listPtr, 1, &indexArgPtr, valuePtr);
    }
    // The copy holds the indexes while the list, which may be the same
    // value, is changed.
    Rux_Obj *indexListCopy = RuxListObjCopy(nullptr, indexArgPtr);
    if (indexListCopy == nullptr) {
        return RuxLsetFlat(interp, listPtr, 1, &indexArgPtr, valuePtr);
    }
    Rux_IncrRefCount(indexListCopy);
    ListRecord *indexRepPtr = ListRepPtr(indexListCopy);
    Rux_Obj *resultPtr =
        RuxLsetFlat(interp, listPtr, indexRepPtr->elemCount, indexRepPtr->elements, valuePtr);
    Rux_DecrRefCount(indexListCopy);
    return resultPtr;
}

// --------------------------------------------------------- concatenation

Rux_Obj *Rux_ConcatObj(int objc, Rux_Obj *const objv[]) {
    // Lists that read back as their text concatenate as lists: no text is
    // parsed or written.
    int i;
    for (i = 0; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (RuxListObjIsCanonical(objPtr)) {
            continue;
        }
        int length;
        Rux_GetStringFromObj(objPtr, &length);
        if (length > 0) {
            break;
        }
    }
    if (i == objc) {
        Rux_Obj *resPtr = nullptr;
        for (i = 0; i < objc; i++) {
            Rux_Obj *objPtr = objv[i];
            if (objPtr->bytes != nullptr && objPtr->length == 0) {
                continue;
            }
            if (resPtr == nullptr) {
                resPtr = RuxListObjCopy(nullptr, objPtr);
            } else if (Rux_ListObjAppendList(nullptr, resPtr, objPtr) != RUX_OK) {
                Rux_DecrRefCount(resPtr);
                resPtr = nullptr;
                break;
            }
        }
        if (i == objc) {
            return resPtr != nullptr ? resPtr : Rux_NewObj();
        }
    }

    long long bytesNeeded = 0;
    for (i = 0; i < objc; i++) {
        int length;
        Rux_GetStringFromObj(objv[i], &length);
        bytesNeeded += length;
    }
    Rux_Obj *objPtr = Rux_NewObj();
    // Only a presize: should it be refused, appending grows the text anyway.
    if (objc > 0 && bytesNeeded + objc - 1 <= INT_MAX) {
        Rux_AttemptSetObjLength(objPtr, static_cast<int>(bytesNeeded + objc - 1));
    }
    Rux_SetObjLength(objPtr, 0);

    bool needSpace = false;
    for (i = 0; i < objc; i++) {
        int elemLength;
        const char *element = Rux_GetStringFromObj(objv[i], &elemLength);
        elemLength = RuxTrimConcatElement(&element, elemLength);
        if (elemLength == 0) {
            continue;
        }
        if (needSpace) {
            Rux_AppendToObj(objPtr, " ", 1);
        }
        Rux_AppendToObj(objPtr, element, elemLength);
        needSpace = true;
    }
    return objPtr;
}

} // extern "C"

int RuxListTextFits(Rux_Obj *listPtr) {
    // Quoting at most doubles an element's bytes and adds two, and a space
    // follows each; a number without text has at most this many bytes.
    constexpr long long kNumberBytes = 32;
    const ListRecord *listRepPtr = ListRepPtr(listPtr);
    long long bytes = 0;
    for (int i = 0; i < listRepPtr->elemCount; i++) {
        const Rux_Obj *elemPtr = listRepPtr->elements[i];
        long long length;
        if (elemPtr->bytes != nullptr) {
            length = elemPtr->length;
        } else if (elemPtr->typePtr == &ruxIntType || elemPtr->typePtr == &ruxDoubleType) {
            length = kNumberBytes;
        } else {
            return 0;
        }
        bytes += 2 * length + 3;
        if (bytes > INT_MAX) {
            return 0;
        }
    }
    return 1;
}

namespace {

// The join once the words are known to be lists: first is the first word
// with elements, elements their count in all.  Apart, so that words that
// are not all lists are turned away without the registers this needs.
[[gnu::noinline]] Rux_Obj *JoinListWords(int objc, Rux_Obj *const objv[], int first,
                                         long long elements) {
    Rux_Obj *firstPtr = objv[first];
    ListRecord *listRepPtr = ListRepPtr(firstPtr);
    bool inPlace = !Rux_IsShared(firstPtr) && listRepPtr->refCount == 1;
    for (int i = first + 1; inPlace && i < objc; i++) {
        inPlace = objv[i] != firstPtr;
    }
    if (elements == listRepPtr->elemCount) {
        // The other words add nothing: the first is the result, and its
        // text, if it has one, is already the text the result would get.
        return inPlace ? firstPtr : RuxListObjCopy(nullptr, firstPtr);
    }
    Rux_Obj *resultPtr;
    if (inPlace) {
        // Moved to a record of the exact count: a list grown by concat is
        // seldom grown again where it lies, and a refused block leaves the
        // value as it was.
        if (elements > listRepPtr->maxElemCount) {
            ListRecord *grownPtr = NewListIntRep(static_cast<int>(elements), nullptr, false);
            if (grownPtr == nullptr) {
                return nullptr;
            }
            grownPtr->refCount = 1;
            grownPtr->canonicalFlag = listRepPtr->canonicalFlag;
            grownPtr->elemCount = listRepPtr->elemCount;
            for (int i = 0; i < listRepPtr->elemCount; i++) {
                grownPtr->elements[i] = listRepPtr->elements[i];
            }
            Rux_Free(reinterpret_cast<char *>(listRepPtr));
            firstPtr->internalRep.twoPtrValue.ptr1 = grownPtr;
            listRepPtr = grownPtr;
        }
        Rux_InvalidateStringRep(firstPtr);
        resultPtr = firstPtr;
    } else {
        resultPtr = RuxNewListObjAttempt(nullptr, static_cast<int>(elements), nullptr);
        if (resultPtr == nullptr) {
            return nullptr;
        }
        first--;
        listRepPtr = ListRepPtr(resultPtr);
    }
    for (int i = first + 1; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (objPtr->bytes != nullptr && objPtr->length == 0) {
            continue;
        }
        const ListRecord *fromPtr = ListRepPtr(objPtr);
        Rux_Obj **toPtr = listRepPtr->elements + listRepPtr->elemCount;
        for (int j = 0; j < fromPtr->elemCount; j++) {
            toPtr[j] = fromPtr->elements[j];
            Rux_IncrRefCount(toPtr[j]);
        }
        listRepPtr->elemCount += fromPtr->elemCount;
    }
    return resultPtr;
}

} // namespace

Rux_Obj *RuxConcatListWords(int objc, Rux_Obj *const objv[]) {
    long long elements = 0;
    int first = -1;
    for (int i = 0; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (objPtr->bytes != nullptr && objPtr->length == 0) {
            continue;
        }
        if (!RuxListObjIsCanonical(objPtr)) {
            return nullptr;
        }
        elements += ListRepPtr(objPtr)->elemCount;
        if (first < 0) {
            first = i;
        }
    }
    if (first < 0) {
        return Rux_NewObj();
    }
    if (elements > LIST_MAX) {
        return nullptr;
    }
    return JoinListWords(objc, objv, first, elements);
}

int RuxCheckConcatSize(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The same choice Rux_ConcatObj makes: lists join as lists while their
    // element counts fit one, and only otherwise through text.
    long long elements = 0;
    int i;
    for (i = 0; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (RuxListObjIsCanonical(objPtr)) {
            elements += ListRepPtr(objPtr)->elemCount;
            continue;
        }
        if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        int length;
        Rux_GetStringFromObj(objPtr, &length);
        if (length > 0) {
            break;
        }
    }
    if (i == objc && elements <= LIST_MAX) {
        return RUX_OK;
    }

    long long bytesNeeded = 0;
    bool needSpace = false;
    for (i = 0; i < objc; i++) {
        if (RuxCheckRead(interp, objv[i], RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        int length;
        const char *element = Rux_GetStringFromObj(objv[i], &length);
        length = RuxTrimConcatElement(&element, length);
        if (length > 0) {
            bytesNeeded += length + (needSpace ? 1 : 0);
            needSpace = true;
        }
    }
    return RuxCheckValueSize(interp, bytesNeeded);
}
