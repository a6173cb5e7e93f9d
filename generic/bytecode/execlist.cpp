// execlist.cpp - the list, string and loop instructions: what lindex,
// lrange, lset, the inline string subcommands and compiled foreach loops
// do when the compiler has turned them into instructions.
//
// Their results must be exactly what the commands give; the instructions
// only save the command dispatch and, where a value is unshared, a copy.
// The calls the variable and list layers offer hand their results back with
// a reference held; the loop's protocol wants none, so those references are
// given up here without freeing, and the loop takes its own at once.
#include "execlist.h"
#include "interp/engine.h"

#include <cstring>

namespace {

// A result that came with a reference for the caller, returned under the
// loop's protocol.  The count may reach zero: the loop takes a reference
// before anything else can let go of the value.
inline Rux_Obj *WithoutReference(Rux_Obj *objPtr) {
    objPtr->refCount--;
    return objPtr;
}


// The old list of an lset is changed in place when nothing but its variable
// holds it besides the stack.  Its stack reference is let go before the
// change unless that would free it, or unless it is also an index or the
// value: a list changed in place while being read, or put into itself,
// would be ruined.
inline bool ReleaseOldList(Rux_Obj *oldPtr, Rux_Obj *valuePtr, int indexCount,
                           Rux_Obj *const indices[]) {
    if (oldPtr->refCount <= 1 || oldPtr == valuePtr) {
        return false;
    }
    for (int i = 0; i < indexCount; i++) {
        if (indices[i] == oldPtr) {
            return false;
        }
    }
    oldPtr->refCount--;
    return true;
}

// The list layer's result, under the loop's protocol, with the old list's
// stack reference let go if that was left until now.
inline Rux_Obj *FinishLset(Rux_Obj *resultPtr, Rux_Obj *oldPtr, bool released) {
    if (resultPtr == nullptr) {
        if (!released) {
            Rux_DecrRefCount(oldPtr);
        }
        return RUX_MATH_FAILED;
    }
    if (!released) {
        if (resultPtr == oldPtr) {
            oldPtr->refCount--;
        } else {
            Rux_DecrRefCount(oldPtr);
        }
    }
    return WithoutReference(resultPtr);
}

inline bool SameUnits(const Rux_UniChar *a, const Rux_UniChar *b, int count) {
    return a[0] == b[0] && memcmp(a, b, static_cast<size_t>(count) * sizeof(Rux_UniChar)) == 0;
}

// Loop counters and list temporaries are slots of the frame that no script
// can name; a counter is only ever held by its slot, so it is changed in
// place.
void SetCounter(Rux_Var *varPtr, long value) {
    Rux_Obj *objPtr = varPtr->value.objPtr;
    if (objPtr != nullptr && !Rux_IsShared(objPtr)) {
        Rux_SetLongObj(objPtr, value);
        return;
    }
    if (objPtr != nullptr) {
        Rux_DecrRefCount(objPtr);
    }
    objPtr = Rux_NewLongObj(value);
    Rux_IncrRefCount(objPtr);
    varPtr->value.objPtr = objPtr;
}

long ReadCounter(Rux_Var *varPtr) {
    Rux_Obj *objPtr = varPtr->value.objPtr;
    if (objPtr == nullptr) {
        return -1;
    }
    if (objPtr->typePtr == &ruxIntType) {
        return objPtr->internalRep.longValue;
    }
    long value = -1;
    Rux_GetLongFromObj(nullptr, objPtr, &value);
    return value;
}

// A loop variable with nothing to see its write takes the value directly.
inline void AssignPlainVariable(Rux_Var *varPtr, Rux_Obj *valuePtr) {
    Rux_Obj *oldPtr = varPtr->value.objPtr;
    if (oldPtr != valuePtr) {
        Rux_IncrRefCount(valuePtr);
        varPtr->value.objPtr = valuePtr;
        if (oldPtr != nullptr) {
            Rux_DecrRefCount(oldPtr);
        }
    }
}

// One loop variable receives one value: directly when nothing watches it,
// through the variable layer (traces, arrays, messages) otherwise.  The
// answer is RUX_OK or RUX_ERROR, or RUX_CONTINUE when the value went in
// directly, so that no script can have run.
int AssignLoopVariable(Rux_Interp *interp, Rux_Var *varPtr, Rux_Obj *valuePtr, int slot) {
    Rux_Var *slotPtr = varPtr;
    while (varPtr->flags & VF_LINK) {
        varPtr = varPtr->value.linkPtr;
    }
    if (!(varPtr->flags & (VF_ARRAY | VF_ENTRY_GONE | VF_TRACED_WRITE))) {
        AssignPlainVariable(varPtr, valuePtr);
        return RUX_CONTINUE;
    }
    // Held across the call, so that a fresh empty value a failing trace
    // refuses is not left behind.
    Rux_IncrRefCount(valuePtr);
    Rux_Obj *resultPtr;
    if (slotPtr->flags & VF_TOP_SLOT) {
        // A top-level unit's slot: set as the command sets it, by name.
        Rux_Obj *namePtr = RuxAsInterp(interp)->variableFrame->localCache->names[slot];
        resultPtr = Rux_ObjSetVar2(interp, namePtr, nullptr, valuePtr, RUX_LEAVE_ERR_MSG);
        if (resultPtr != nullptr) {
            RuxBindTopSlot(interp, slotPtr, namePtr);
        }
    } else {
        resultPtr = RuxPtrSetVar(interp, varPtr, nullptr, nullptr, nullptr, valuePtr,
                                 RUX_LEAVE_ERR_MSG, slot);
    }
    Rux_DecrRefCount(valuePtr);
    return resultPtr != nullptr ? RUX_OK : RUX_ERROR;
}

// A reference for the length of a scope; none for a null value.
class HeldValue {
  public:
    explicit HeldValue(Rux_Obj *objPtr) : objPtr_(objPtr) {
        if (objPtr_ != nullptr) {
            Rux_IncrRefCount(objPtr_);
        }
    }
    ~HeldValue() {
        if (objPtr_ != nullptr) {
            Rux_DecrRefCount(objPtr_);
        }
    }
    HeldValue(const HeldValue &) = delete;
    HeldValue &operator=(const HeldValue &) = delete;

  private:
    Rux_Obj *objPtr_;
};

// What the command adds when it cannot set a loop variable.
void AddLoopVariableNote(Rux_Interp *interp, bool lmap, int slot) {
    const CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    const LocalCache *cachePtr = framePtr->localCache;
    Rux_Obj *namePtr =
        cachePtr != nullptr && slot < cachePtr->nameCount ? cachePtr->names[slot] : nullptr;
    Rux_Obj *notePtr = Rux_NewObj();
    Rux_IncrRefCount(notePtr);
    Rux_AppendPrintfToObj(notePtr, "\n    (setting %s loop variable \"%s\")",
                          lmap ? "lmap" : "foreach",
                          namePtr != nullptr ? Rux_GetString(namePtr) : "");
    Rux_AppendObjToErrorInfo(interp, notePtr);
    Rux_DecrRefCount(notePtr);
}

} // namespace

// ------------------------------------------------------------------ lists

Rux_Obj *RuxExecListLength(Rux_Interp *interp, Rux_Obj *listPtr) {
    int count;
    if (Rux_ListObjLength(interp, listPtr, &count) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    return Rux_NewIntObj(count);
}

Rux_Obj *RuxExecListIndex(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Obj *indexPtr) {
    int count;
    Rux_Obj **elems;
    int index;
    // The index is read without a list form: a list of indexes, and an index
    // that is the list value itself, take the general path.
    if (indexPtr->typePtr != &ruxListType &&
        Rux_ListObjGetElements(nullptr, listPtr, &count, &elems) == RUX_OK &&
        indexPtr->typePtr != &ruxListType &&
        RuxGetIntForIndex(nullptr, indexPtr, count - 1, &index) == RUX_OK) {
        return index >= 0 && index < count ? elems[index] : Rux_NewObj();
    }
    Rux_Obj *resultPtr = RuxLindexList(interp, listPtr, indexPtr);
    return resultPtr != nullptr ? WithoutReference(resultPtr) : RUX_MATH_FAILED;
}

Rux_Obj *RuxExecListIndexImm(Rux_Interp *interp, Rux_Obj *listPtr, int encoded) {
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, listPtr, &count, &elems) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    const int index = RuxDecodeListIndex(encoded, count);
    return index >= 0 && index < count ? elems[index] : Rux_NewObj();
}

Rux_Obj *RuxExecLindexMulti(Rux_Interp *interp, Rux_Obj *listPtr, int indexCount,
                            Rux_Obj *const indices[]) {
    Rux_Obj *resultPtr = RuxLindexFlat(interp, listPtr, indexCount, indices);
    return resultPtr != nullptr ? WithoutReference(resultPtr) : RUX_MATH_FAILED;
}

Rux_Obj *RuxExecListRangeImm(Rux_Interp *interp, Rux_Obj *listPtr, int first, int last) {
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, listPtr, &count, &elems) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    auto decode = [count](int encoded) {
        if (encoded < -1) {
            return encoded + count + 1 < -1 ? -1 : encoded + count + 1;
        }
        return encoded > count ? count : encoded;
    };
    first = decode(first);
    last = decode(last);
    if (first > last || first >= count || last < 0) {
        return Rux_NewObj();
    }
    if (first < 0) {
        first = 0;
    }
    if (last > count - 1) {
        last = count - 1;
    }
    if (first == 0 && last < count - 1 && !Rux_IsShared(listPtr) &&
        listPtr->typePtr == &ruxListType && ListRepPtr(listPtr)->refCount <= 1) {
        // Only the stack holds the list: dropping its tail costs no copy.
        ListRecord *listRepPtr = ListRepPtr(listPtr);
        Rux_InvalidateStringRep(listPtr);
        for (int i = last + 1; i < count; i++) {
            Rux_DecrRefCount(elems[i]);
        }
        listRepPtr->elemCount = last + 1;
        listRepPtr->canonicalFlag = 1;
        return nullptr;
    }
    return Rux_NewListObj(last - first + 1, elems + first);
}

Rux_Obj *RuxExecLsetList(Rux_Interp *interp, Rux_Obj *indexListPtr, Rux_Obj *valuePtr,
                         Rux_Obj *oldPtr) {
    // An integer index of an element of a list that only its variable holds
    // besides the stack, and whose record is its own: the element is
    // replaced where it lies, as the list layer would replace it.
    if (indexListPtr->typePtr == &ruxIntType && oldPtr->typePtr == &ruxListType &&
        oldPtr->refCount == 2 && oldPtr != valuePtr && oldPtr != indexListPtr) {
        ListRecord *listRepPtr = ListRepPtr(oldPtr);
        const long index = indexListPtr->internalRep.longValue;
        if (listRepPtr->refCount == 1 && index >= 0 && index < listRepPtr->elemCount) {
            oldPtr->refCount--;
            Rux_IncrRefCount(valuePtr);
            Rux_DecrRefCount(listRepPtr->elements[index]);
            listRepPtr->elements[index] = valuePtr;
            Rux_InvalidateStringRep(oldPtr);
            return oldPtr;
        }
    }
    const bool released = ReleaseOldList(oldPtr, valuePtr, 1, &indexListPtr);
    return FinishLset(RuxLsetList(interp, oldPtr, indexListPtr, valuePtr), oldPtr, released);
}

Rux_Obj *RuxExecLsetFlat(Rux_Interp *interp, int indexCount, Rux_Obj *const indices[],
                         Rux_Obj *valuePtr, Rux_Obj *oldPtr) {
    const bool released = ReleaseOldList(oldPtr, valuePtr, indexCount, indices);
    return FinishLset(RuxLsetFlat(interp, oldPtr, indexCount, indices, valuePtr), oldPtr,
                      released);
}

// ---------------------------------------------------------------- strings

Rux_Obj *RuxExecStrLen(Rux_Interp *interp, Rux_Obj *valuePtr) {
    if (RuxCheckRead(interp, valuePtr, RuxRead::Length) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    return Rux_NewIntObj(Rux_GetCharLength(valuePtr));
}

Rux_Obj *RuxExecStrIndex(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *indexPtr) {
    if (RuxCheckRead(interp, valuePtr, RuxRead::Length) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    const int length = Rux_GetCharLength(valuePtr);
    int index;
    if (RuxGetIntForIndex(interp, indexPtr, length - 1, &index) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    if (index < 0 || index >= length) {
        return Rux_NewObj();
    }
    // The forms are looked at only now: the index word may be the string
    // itself, and reading it as an index may have changed its form.
    if (RuxIsPureByteArray(valuePtr)) {
        unsigned char byte = Rux_GetByteArrayFromObj(valuePtr, nullptr)[index];
        return Rux_NewByteArrayObj(&byte, 1);
    }
    if (Rux_GetCharLength(valuePtr) == valuePtr->length) {
        return Rux_NewStringObj(valuePtr->bytes + index, 1);
    }
    if (RuxCheckRead(interp, valuePtr, RuxRead::Index) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    char buffer[4];
    return Rux_NewStringObj(buffer, Rux_UniCharToUtf(Rux_GetUniChar(valuePtr, index), buffer));
}

int RuxExecStrMatch(Rux_Interp *interp, Rux_Obj *patternPtr, Rux_Obj *valuePtr, int nocase) {
    // A byte array is matched against the pattern's bytes, as the command
    // does, when every pattern character is a byte.
    if (RuxIsPureByteArray(valuePtr) && nocase == 0) {
        if (RuxCheckRead(interp, patternPtr, RuxRead::Text) != RUX_OK) {
            return -1;
        }
        if (RuxPatternFitsBytes(patternPtr)) {
            int length, patternLength;
            const unsigned char *bytes = Rux_GetByteArrayFromObj(valuePtr, &length);
            const unsigned char *pattern = Rux_GetByteArrayFromObj(patternPtr, &patternLength);
            return RuxByteArrayMatch(bytes, length, pattern, patternLength, 0);
        }
    }
    // Reading one of them as 16-bit characters makes it a "string": the
    // choice below stays the one checked for.
    const RuxRead read =
        valuePtr->typePtr == &ruxStringType || patternPtr->typePtr == &ruxStringType
            ? RuxRead::Chars
            : RuxRead::Text;
    if (RuxCheckRead(interp, valuePtr, read) != RUX_OK ||
        RuxCheckRead(interp, patternPtr, read) != RUX_OK) {
        return -1;
    }
    if (valuePtr->typePtr == &ruxStringType || patternPtr->typePtr == &ruxStringType) {
        int length, patternLength;
        const Rux_UniChar *chars = Rux_GetUnicodeFromObj(valuePtr, &length);
        const Rux_UniChar *pattern = Rux_GetUnicodeFromObj(patternPtr, &patternLength);
        return RuxUniCharMatch(chars, length, pattern, patternLength, nocase);
    }
    return Rux_StringCaseMatch(Rux_GetString(valuePtr), Rux_GetString(patternPtr), nocase);
}

Rux_Obj *RuxExecStrMap(Rux_Interp *interp, Rux_Obj *fromPtr, Rux_Obj *toPtr, Rux_Obj *valuePtr) {
    if (fromPtr == toPtr) {
        return valuePtr;
    }
    for (Rux_Obj *objPtr : {valuePtr, fromPtr, toPtr}) {
        if (RuxCheckRead(interp, objPtr, RuxRead::Chars) != RUX_OK) {
            return RUX_MATH_FAILED;
        }
    }
    int length;
    const Rux_UniChar *chars = Rux_GetUnicodeFromObj(valuePtr, &length);
    const Rux_UniChar *end = chars + length;
    if (length == 0) {
        return valuePtr;
    }
    if (valuePtr == fromPtr) {
        return toPtr;
    }
    int fromLength;
    const Rux_UniChar *from = Rux_GetUnicodeFromObj(fromPtr, &fromLength);
    if (fromLength == 0 || fromLength > length) {
        return valuePtr;
    }
    if (fromLength == length) {
        return SameUnits(chars, from, length) ? toPtr : valuePtr;
    }
    int toLength;
    const Rux_UniChar *to = Rux_GetUnicodeFromObj(toPtr, &toLength);
    // A replacement longer than its key grows the text: the result's 16-bit
    // form must stay one allocation the allocator grants.
    constexpr int64_t kMaxChars = RUX_STRING_MAXHELD;
    if (toLength > fromLength) {
        int64_t matches = 0;
        for (const Rux_UniChar *p = chars; end - p >= fromLength;) {
            if (SameUnits(p, from, fromLength)) {
                matches++;
                p += fromLength;
            } else {
                p++;
            }
        }
        if (length + matches * (toLength - fromLength) > kMaxChars) {
            RuxCheckValueSize(interp, int64_t{INT_MAX} + 1);
            return RUX_MATH_FAILED;
        }
    }
    Rux_Obj *resultPtr = Rux_NewUnicodeObj(chars, 0);
    const Rux_UniChar *run = chars;
    for (const Rux_UniChar *p = chars; end - p >= fromLength;) {
        if (SameUnits(p, from, fromLength)) {
            Rux_AppendUnicodeToObj(resultPtr, run, static_cast<int>(p - run));
            Rux_AppendUnicodeToObj(resultPtr, to, toLength);
            p += fromLength;
            run = p;
        } else {
            p++;
        }
    }
    Rux_AppendUnicodeToObj(resultPtr, run, static_cast<int>(end - run));
    return resultPtr;
}

namespace {

int FindUnits(Rux_Obj *needlePtr, Rux_Obj *haystackPtr, bool last) {
    int needleLength, haystackLength;
    const Rux_UniChar *needle = Rux_GetUnicodeFromObj(needlePtr, &needleLength);
    const Rux_UniChar *haystack = Rux_GetUnicodeFromObj(haystackPtr, &haystackLength);
    if (needleLength == 0 || needleLength > haystackLength) {
        return -1;
    }
    const int lastStart = haystackLength - needleLength;
    if (last) {
        for (int p = lastStart; p >= 0; p--) {
            if (SameUnits(haystack + p, needle, needleLength)) {
                return p;
            }
        }
    } else {
        for (int p = 0; p <= lastStart; p++) {
            if (SameUnits(haystack + p, needle, needleLength)) {
                return p;
            }
        }
    }
    return -1;
}

} // namespace

Rux_Obj *RuxExecStrFind(Rux_Interp *interp, Rux_Obj *needlePtr, Rux_Obj *haystackPtr, bool last) {
    if (RuxCheckRead(interp, needlePtr, RuxRead::Chars) != RUX_OK ||
        RuxCheckRead(interp, haystackPtr, RuxRead::Chars) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    return Rux_NewIntObj(FindUnits(needlePtr, haystackPtr, last));
}

Rux_Obj *RuxExecStrRangeImm(Rux_Interp *interp, Rux_Obj *valuePtr, int first, int last) {
    if (RuxCheckRead(interp, valuePtr, RuxRead::Length) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    const int length = Rux_GetCharLength(valuePtr);
    if (first < -1) {
        first += length + 1;
    } else if (first >= length) {
        first = length;
    }
    // The compilers never give -1 as a first index; read as "before the
    // first character", it is the start.
    if (first < 0) {
        first = 0;
    }
    if (last < -1) {
        last += length + 1;
    } else if (last >= length) {
        last = length - 1;
    }
    if (last < first) {
        return Rux_NewObj();
    }
    if (RuxCheckRead(interp, valuePtr, RuxRead::Index) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    return Rux_GetRange(valuePtr, first, last);
}

Rux_Obj *RuxExecStrRange(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *firstPtr,
                         Rux_Obj *lastPtr) {
    if (RuxCheckRead(interp, valuePtr, RuxRead::Length) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    const int end = Rux_GetCharLength(valuePtr) - 1;
    int first, last;
    if (RuxGetIntForIndex(interp, firstPtr, end, &first) != RUX_OK ||
        RuxGetIntForIndex(interp, lastPtr, end, &last) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    if (first < 0) {
        first = 0;
    }
    if (last >= end) {
        last = end;
    }
    if (last < first) {
        return Rux_NewObj();
    }
    if (RuxCheckRead(interp, valuePtr, RuxRead::Index) != RUX_OK) {
        return RUX_MATH_FAILED;
    }
    return Rux_GetRange(valuePtr, first, last);
}

// ------------------------------------------------------------------ loops

void RuxExecForeachStart(Rux_Interp *interp, const ForeachInfo *infoPtr) {
    SetCounter(&RuxAsInterp(interp)->variableFrame->compiledLocals[infoPtr->loopCounterTemp], -1);
}

namespace {

// The counter's next pass number; in place when the counter is a plain
// integer of its own, as it is from the second pass on.
inline long StepCounter(Rux_Var *counterPtr) {
    Rux_Obj *objPtr = counterPtr->value.objPtr;
    if (objPtr != nullptr && objPtr->typePtr == &ruxIntType && objPtr->bytes == nullptr &&
        !Rux_IsShared(objPtr)) [[likely]] {
        return ++objPtr->internalRep.longValue;
    }
    const long iteration = ReadCounter(counterPtr) + 1;
    SetCounter(counterPtr, iteration);
    return iteration;
}

// A list's elements, read straight from a value that is a list already.
inline int LoopListElements(Rux_Interp *interp, Rux_Obj *listPtr, int *countPtr,
                            Rux_Obj ***elemsPtr) {
    if (listPtr->typePtr == &ruxListType) [[likely]] {
        ListRecord *recordPtr = ListRepPtr(listPtr);
        *countPtr = recordPtr->elemCount;
        *elemsPtr = recordPtr->elements;
        return RUX_OK;
    }
    return Rux_ListObjGetElements(interp, listPtr, countPtr, elemsPtr);
}

// The usual loop's step when its variable is a link, as a global or upvar
// variable is: 1 or 0 as the step says, once the variable at the end of the
// links took the element directly; -1 when that variable is not plain.
[[gnu::noinline]] int LinkedElementStep(Rux_Var *varPtr, Rux_Obj *listPtr, long iteration) {
    do {
        varPtr = varPtr->value.linkPtr;
    } while (varPtr->flags & VF_LINK);
    if (varPtr->flags & (VF_ARRAY | VF_ENTRY_GONE | VF_TRACED_WRITE)) {
        return -1;
    }
    const ListRecord *recordPtr = ListRepPtr(listPtr);
    if (iteration >= recordPtr->elemCount) {
        return 0;
    }
    AssignPlainVariable(varPtr, recordPtr->elements[iteration]);
    return 1;
}

} // namespace

int RuxExecForeachStep(Rux_Interp *interp, const ForeachInfo *infoPtr, bool lmap) {
    // Traces run by the assignments never change which frame is current,
    // and the frame's slots stay where they are.
    Rux_Var *locals = RuxAsInterp(interp)->variableFrame->compiledLocals;
    const long iteration = StepCounter(&locals[infoPtr->loopCounterTemp]);

    // One variable over one list, the usual loop: nothing to hold when the
    // variable takes the element directly.
    if (infoPtr->listCount == 1 && infoPtr->listVars[0]->varCount == 1) {
        Rux_Obj *listPtr = locals[infoPtr->firstDataTemp].value.objPtr;
        Rux_Var *varPtr = &locals[infoPtr->listVars[0]->varSlots[0]];
        if (listPtr != nullptr && listPtr->typePtr == &ruxListType &&
            !(varPtr->flags & (VF_LINK | VF_ARRAY | VF_ENTRY_GONE | VF_TRACED_WRITE))) {
            const ListRecord *recordPtr = ListRepPtr(listPtr);
            if (iteration >= recordPtr->elemCount) {
                return 0;
            }
            AssignPlainVariable(varPtr, recordPtr->elements[iteration]);
            return 1;
        }
        if (listPtr != nullptr && listPtr->typePtr == &ruxListType && (varPtr->flags & VF_LINK))
            [[unlikely]] {
            if (const int more = LinkedElementStep(varPtr, listPtr, iteration); more >= 0) {
                return more;
            }
        }
    }

    // Every list a list value already and every variable plain: no
    // assignment can run a script, so the elements are read in place and
    // go straight into the slots.
    bool plain = true;
    for (int i = 0; i < infoPtr->listCount && plain; i++) {
        const Rux_Obj *listPtr = locals[infoPtr->firstDataTemp + i].value.objPtr;
        plain = listPtr != nullptr && listPtr->typePtr == &ruxListType;
        const ForeachVarList *varListPtr = infoPtr->listVars[i];
        for (int j = 0; j < varListPtr->varCount && plain; j++) {
            plain = !(locals[varListPtr->varSlots[j]].flags &
                      (VF_LINK | VF_ARRAY | VF_ENTRY_GONE | VF_TRACED_WRITE));
        }
    }
    if (plain) {
        bool more = false;
        for (int i = 0; i < infoPtr->listCount; i++) {
            const ListRecord *recordPtr = ListRepPtr(locals[infoPtr->firstDataTemp + i].value.objPtr);
            more = more || recordPtr->elemCount > iteration * infoPtr->listVars[i]->varCount;
        }
        if (!more) {
            return 0;
        }
        for (int i = 0; i < infoPtr->listCount; i++) {
            const ListRecord *recordPtr = ListRepPtr(locals[infoPtr->firstDataTemp + i].value.objPtr);
            const ForeachVarList *varListPtr = infoPtr->listVars[i];
            const long base = iteration * varListPtr->varCount;
            for (int j = 0; j < varListPtr->varCount; j++) {
                const long at = base + j;
                AssignPlainVariable(&locals[varListPtr->varSlots[j]],
                                    at < recordPtr->elemCount ? recordPtr->elements[at]
                                                              : Rux_NewObj());
            }
        }
        return 1;
    }

    bool more = false;
    for (int i = 0; i < infoPtr->listCount; i++) {
        Rux_Obj *listPtr = locals[infoPtr->firstDataTemp + i].value.objPtr;
        int count = 0;
        Rux_Obj **elems;
        if (listPtr != nullptr && LoopListElements(interp, listPtr, &count, &elems) != RUX_OK) {
            return -1;
        }
        if (count > iteration * infoPtr->listVars[i]->varCount) {
            more = true;
        }
    }
    if (!more) {
        return 0;
    }

    for (int i = 0; i < infoPtr->listCount; i++) {
        // The list is held while its variables are assigned, since a trace
        // might give its slot another value.  Its elements are read in
        // place, and looked up again after an assignment that ran a script:
        // a trace reading the same value in another way may change its form.
        Rux_Obj *listPtr = locals[infoPtr->firstDataTemp + i].value.objPtr;
        int count = 0;
        Rux_Obj **elems = nullptr;
        if (listPtr != nullptr && LoopListElements(interp, listPtr, &count, &elems) != RUX_OK) {
            return -1;
        }
        const HeldValue held(listPtr);
        const ForeachVarList *varListPtr = infoPtr->listVars[i];
        const long base = iteration * varListPtr->varCount;
        for (int j = 0; j < varListPtr->varCount; j++) {
            const long at = base + j;
            Rux_Obj *valuePtr = at < count ? elems[at] : Rux_NewObj();
            const int slot = varListPtr->varSlots[j];
            const int code = AssignLoopVariable(interp, &locals[slot], valuePtr, slot);
            if (code == RUX_CONTINUE) {
                continue;
            }
            if (code != RUX_OK) {
                AddLoopVariableNote(interp, lmap, slot);
                return -1;
            }
            if (listPtr != nullptr &&
                Rux_ListObjGetElements(interp, listPtr, &count, &elems) != RUX_OK) {
                return -1;
            }
        }
    }
    return 1;
}

// --------------------------------------------------------- the dispatch

namespace {

inline void DropWords(Rux_Obj **&tosPtr, int count) {
    for (Rux_Obj **endPtr = tosPtr - count; tosPtr > endPtr; tosPtr--) {
        Rux_DecrRefCount(*tosPtr);
    }
}

// The step after an instruction of length bytes whose result (a value under
// the protocol above) replaces its count operands.
inline RuxListStep Finish(const unsigned char *pc, int length, Rux_Obj **tosPtr, int count,
                          Rux_Obj *resultPtr) {
    if (resultPtr == RUX_MATH_FAILED) {
        return {nullptr, tosPtr};
    }
    if (resultPtr == nullptr) {
        DropWords(tosPtr, count - 1);
    } else {
        // The result's reference comes first: it may be one of the operands.
        Rux_IncrRefCount(resultPtr);
        DropWords(tosPtr, count);
        *++tosPtr = resultPtr;
    }
    return {pc + length, tosPtr};
}

// A boolean from the instruction ending at last: a conditional jump right
// after it is taken at once, otherwise the shared constant replaces the
// count operands.
inline RuxListStep FinishBoolean(Rux_Interp *interp, const unsigned char *last, Rux_Obj **tosPtr,
                                 int count, int value) {
    if (const unsigned char *target = RuxFuseConditionalJump(last + 1, value)) {
        DropWords(tosPtr, count);
        return {target, tosPtr};
    }
    return Finish(last, 1, tosPtr, count, RuxMathConstants(RuxAsInterp(interp)->execEnv)[value]);
}

inline const AuxData &LoopAux(ByteCode *codePtr, const unsigned char *pc) {
    return codePtr->auxData[RuxGetUInt4AtPtr(pc + 1)];
}

inline const ForeachInfo *LoopInfo(const AuxData &aux) {
    return static_cast<const ForeachInfo *>(aux.clientData);
}

} // namespace

RuxListStep RuxExecListInstruction(Rux_Interp *interp, ByteCode *codePtr, const unsigned char *pc,
                                   Rux_Obj **tosPtr) {
    switch (*pc) {
    case INST_LIST_LENGTH:
        return Finish(pc, 1, tosPtr, 1, RuxExecListLength(interp, *tosPtr));
    case INST_LIST_INDEX:
        return Finish(pc, 1, tosPtr, 2, RuxExecListIndex(interp, tosPtr[-1], *tosPtr));
    case INST_LIST_INDEX_IMM:
        return Finish(pc, 5, tosPtr, 1,
                      RuxExecListIndexImm(interp, *tosPtr, RuxGetInt4AtPtr(pc + 1)));
    case INST_LINDEX_MULTI: {
        const int count = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        return Finish(pc, 5, tosPtr, count,
                      RuxExecLindexMulti(interp, tosPtr[1 - count], count - 1,
                                         tosPtr - count + 2));
    }
    case INST_LIST_RANGE_IMM:
        if (pc[9] == INST_POP) {
            // The range is not wanted, only the check that it is a list.
            int count;
            Rux_Obj **elems;
            if (Rux_ListObjGetElements(interp, *tosPtr, &count, &elems) != RUX_OK) {
                return {nullptr, tosPtr};
            }
            DropWords(tosPtr, 1);
            return {pc + 10, tosPtr};
        }
        return Finish(pc, 9, tosPtr, 1,
                      RuxExecListRangeImm(interp, *tosPtr, RuxGetInt4AtPtr(pc + 1),
                                          RuxGetInt4AtPtr(pc + 5)));
    // The old list on top gives its slot's reference to the call.
    case INST_LSET_LIST: {
        Rux_Obj *resultPtr = RuxExecLsetList(interp, tosPtr[-2], tosPtr[-1], *tosPtr);
        return Finish(pc, 1, tosPtr - 1, 2, resultPtr);
    }
    case INST_LSET_FLAT: {
        const int count = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        Rux_Obj *resultPtr =
            RuxExecLsetFlat(interp, count - 2, tosPtr - count + 1, tosPtr[-1], *tosPtr);
        return Finish(pc, 5, tosPtr - 1, count - 1, resultPtr);
    }
    case INST_STRLEN:
        return Finish(pc, 1, tosPtr, 1, RuxExecStrLen(interp, *tosPtr));
    case INST_STRINDEX:
        return Finish(pc, 1, tosPtr, 2, RuxExecStrIndex(interp, tosPtr[-1], *tosPtr));
    case INST_STRMATCH: {
        const int match = RuxExecStrMatch(interp, tosPtr[-1], *tosPtr, pc[1] != 0);
        if (match < 0) {
            return {nullptr, tosPtr};
        }
        return FinishBoolean(interp, pc + 1, tosPtr, 2, match);
    }
    case INST_STRMAP:
        return Finish(pc, 1, tosPtr, 3, RuxExecStrMap(interp, tosPtr[-2], tosPtr[-1], *tosPtr));
    case INST_STRFIND:
    case INST_STRRFIND:
        return Finish(pc, 1, tosPtr, 2,
                      RuxExecStrFind(interp, tosPtr[-1], *tosPtr, *pc == INST_STRRFIND));
    case INST_STRRANGE_IMM:
        return Finish(pc, 9, tosPtr, 1,
                      RuxExecStrRangeImm(interp, *tosPtr, RuxGetInt4AtPtr(pc + 1),
                                         RuxGetInt4AtPtr(pc + 5)));
    case INST_STRRANGE:
        return Finish(pc, 1, tosPtr, 3, RuxExecStrRange(interp, tosPtr[-2], tosPtr[-1], *tosPtr));

    // A loop step has its conditional jump right after it.
    case INST_FOREACH_START4:
        RuxExecForeachStart(interp, LoopInfo(LoopAux(codePtr, pc)));
        pc += 5;
        if (*pc != INST_FOREACH_STEP4) {
            return {pc, tosPtr};
        }
        [[fallthrough]];
    case INST_FOREACH_STEP4: {
        // The assignments may run traces, which allocate above the operands.
        RuxAsInterp(interp)->execEnv->currentSegment->top = tosPtr;
        const AuxData &aux = LoopAux(codePtr, pc);
        const int more = RuxExecForeachStep(interp, LoopInfo(aux), aux.type == &ruxLmapInfoType);
        if (more < 0) {
            return {nullptr, tosPtr};
        }
        return FinishBoolean(interp, pc + 4, tosPtr, 0, more);
    }
    default:
        Rux_Panic("RuxExecListInstruction: opcode %u is not a list, string or loop instruction",
                  static_cast<unsigned>(*pc));
    }
}
