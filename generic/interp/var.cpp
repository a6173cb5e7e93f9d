// var.cpp - variable records, their tables, name look-up, links and teardown,
// and the record-level read, write, increment and unset operations.
//
// A variable lives in a namespace table, a frame's run-time table, an array's
// element table (all VarEntry records, counted) or a compiled-local slot (a
// plain Rux_Var).  A record is only freed once it is undefined, untraced and
// no link, declaration or running operation holds it; until then an undefined
// record stays in its table, and one whose table went away lives on marked
// VF_ENTRY_GONE for the links that still reach it.
#include "interp/interpInt.h"


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {

// These are the reason texts that end the messages RuxObjVarErrMsg builds: a failed read of x
// gives: can't read "x": no such variable. Look-ups hand them back by pointer, so a caller that
// wants no message pays nothing for one.
const char noSuchVar[] = "no such variable";
const char isArray[] = "variable is array";
const char needArray[] = "variable isn't array";
const char noSuchElement[] = "no such element in array";
const char danglingElement[] = "upvar refers to element in deleted array";
const char danglingVar[] = "upvar refers to variable in deleted namespace";
const char badNamespace[] = "parent namespace doesn't exist";
const char missingName[] = "missing variable name";
const char isArrayElement[] = "name refers to an element in an array";

} // extern "C"

namespace {

// Either of these flags sends a look-up to a namespace table, past the compiled slots and run-time
// table of a procedure frame. The name caches refuse to answer when one is set, and the traces
// receive them along with the operation.
constexpr int kScopeFlags = RUX_GLOBAL_ONLY | RUX_NAMESPACE_ONLY;

// Passed to HeldName for element names, where null means there is no element part. Turning null
// into an empty value would instead name the element with the empty name, as "a()" does.
constexpr bool kNullStaysNull = true;

// Runs the read or write traces of the variable and of its array.  The test
// for there being any is inline: every read and write passes here.
inline int CallAccessTraces(Rux_Interp *interp, Rux_Var *arrayPtr, Rux_Var *varPtr,
                            Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags, int tracedFlag,
                            int operation, int index) {
    // An element access also fires the traces set on its whole array, so the flags of both records
    // count. arrayPtr is null for a variable that is not an element.
    if (!(varPtr->flags & tracedFlag) && (arrayPtr == nullptr || !(arrayPtr->flags & tracedFlag))) {
        return RUX_OK;
    }
    // Only the scope flags and the operation are passed on as flags. The wish for a message
    // travels as its own argument.
    return RuxObjCallVarTraces(interp, arrayPtr, varPtr, part1Ptr, part2Ptr,
                               (flags & kScopeFlags) | operation,
                               (flags & RUX_LEAVE_ERR_MSG) != 0, index);
}

// A name given as a C string, held as a value for the length of one call.
class HeldName {
public:
    // The reference taken here keeps the name alive while the called code takes and drops
    // references of its own. A record created under the name holds a further reference to it as
    // its key, so the key outlives this object.
    explicit HeldName(const char *name, bool nullStaysNull = false)
        : objPtr_(name == nullptr && nullStaysNull ? nullptr : Rux_NewStringObj(name, -1)) {
        if (objPtr_ != nullptr) {
            Rux_IncrRefCount(objPtr_);
        }
    }
    ~HeldName() {
        if (objPtr_ != nullptr) {
            Rux_DecrRefCount(objPtr_);
        }
    }
    // A copy would drop the single reference a second time.
    HeldName(const HeldName &) = delete;
    HeldName &operator=(const HeldName &) = delete;
    // The pointer is borrowed: it stays valid for as long as this object lives, so it must not be
    // kept beyond the call unless another reference is taken.
    operator Rux_Obj *() const { return objPtr_; }

private:
    Rux_Obj *objPtr_;
};

// Drops a value the caller handed over with no references of its own.
inline void DiscardIfUnreferenced(Rux_Obj *objPtr) {
    // Raising the count to 1 and dropping it back to 0 makes the ordinary release free the value.
    // A value with a holder is left alone.
    if (objPtr->refCount == 0) {
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
    }
}

// A null frame counts as no procedure frame, so callers may pass the interpreter's current frame
// without a test of their own.
inline bool IsProcFrame(const CallFrame *framePtr) {
    return framePtr != nullptr && (framePtr->frameFlags & FRAME_IS_PROC) != 0;
}

// ------------------------------------------------------ "localVarName"

// The name was last found as slot `index` of a frame whose local cache has
// serial `serial`.  A cache never changes its names and a serial is never
// used twice, so the same serial means the same slot of the same name.  The
// slot's own name value is not held: it is a literal shared by all code, and
// a list element or a copy made from it, cached here, would hold it and be
// held by it.
static_assert(sizeof(void *) >= sizeof(unsigned long long), "a serial fits the pointer word");

inline unsigned long long CachedSerial(const Rux_Obj *objPtr) {
    return reinterpret_cast<std::uintptr_t>(objPtr->internalRep.ptrAndLongRep.ptr);
}

// Both words are overwritten without releasing what was there, so the value must have no internal
// form that owns something. LookupVar frees the old form first. Neither the serial nor the index
// owns anything, which is why localVarNameType has no free procedure.
void SetLocalVarName(Rux_Obj *objPtr, unsigned long long serial, unsigned long index) {
    objPtr->internalRep.ptrAndLongRep.ptr =
        reinterpret_cast<void *>(static_cast<std::uintptr_t>(serial));
    objPtr->internalRep.ptrAndLongRep.value = index;
    objPtr->typePtr = &localVarNameType;
}

void DupLocalVarName(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    SetLocalVarName(dupPtr, CachedSerial(srcPtr), srcPtr->internalRep.ptrAndLongRep.value);
}

// The cached forms cannot give back the name's text. LookupVar therefore makes the text before it
// installs such a form, and a value that arrives here without one has broken that rule.
void PanicOnUpdateVarName(Rux_Obj *objPtr) {
    Rux_Panic("%s of type %s should not be called", "updateStringProc", objPtr->typePtr->name);
}

// Conversion names the target type, which the value does not have yet.
template <const Rux_ObjType *typePtr>
int PanicOnSetVarName(Rux_Interp *, Rux_Obj *) {
    Rux_Panic("%s of type %s should not be called", "setFromAnyProc", typePtr->name);
}

// ------------------------------------------------------ "varEntryName"

// Every removal of a record from a table, of any interpreter of the thread,
// starts a new generation of the thread's tables.
[[gnu::tls_model("initial-exec")]] thread_local unsigned long tableGeneration;

void DupVarEntryName(Rux_Obj *srcPtr, Rux_Obj *dupPtr);

// The name was last found as a record of a frame's run-time table or of the
// table of the frame's namespace, by the lookup that a name without "::"
// takes when there are no resolvers and no scope flags.  Internal form: the
// record (no count: the cache must not keep it alive) and the generation of
// the thread's tables at the time.  While the generation is unchanged the
// record still sits in its table, and while that table is the one the
// current frame would search, a new lookup would find the same record.
const Rux_ObjType varEntryNameType = {"varEntryName", nullptr, DupVarEntryName,
                                      PanicOnUpdateVarName, PanicOnSetVarName<&varEntryNameType>};

void DupVarEntryName(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    dupPtr->internalRep.ptrAndLongRep = srcPtr->internalRep.ptrAndLongRep;
    dupPtr->typePtr = &varEntryNameType;
}

// The table a plain name is searched in by the current frame, when the
// lookup is one the cache can stand for.
inline VarHashTable *CacheableTable(Interp *iPtr, CallFrame *varFramePtr, int flags) {
    // No frame yet, or none any more: the interpreter is being made or
    // deleted.
    if ((flags & (kScopeFlags | RUX_VAR_NO_RESOLVERS)) || iPtr->resolvers != nullptr ||
        varFramePtr == nullptr) {
        return nullptr;
    }
    // A resolver could send the name to a different record each time, so with one in place neither
    // storing nor using a cached record is allowed.
    Namespace *nsPtr = varFramePtr->namespacePtr;
    if (nsPtr->varResProc != nullptr) {
        return nullptr;
    }
    // A procedure frame has no run-time table until its first run-time variable is made. The null
    // returned until then simply means that nothing can be cached.
    return IsProcFrame(varFramePtr) ? varFramePtr->variableTable : &nsPtr->varTable;
}

inline Rux_Var *CachedTableVar(Interp *iPtr, CallFrame *varFramePtr, Rux_Obj *namePtr,
                               int flags) {
    // The generation has to be compared before the record is touched. After any removal from a
    // table the pointer may lead to freed memory, and finding the record's table already reads the
    // record.
    if (namePtr->internalRep.ptrAndLongRep.value != tableGeneration) {
        return nullptr;
    }
    auto *varPtr = static_cast<Rux_Var *>(namePtr->internalRep.ptrAndLongRep.ptr);
    VarHashTable *tablePtr = CacheableTable(iPtr, varFramePtr, flags);
    // The same name value can be used from several frames. A name cached as a global and then read
    // in a procedure fails this comparison of tables, and the caller goes on to a look-up by name.
    return tablePtr != nullptr && RuxVarHashTableOf(varPtr) == tablePtr ? varPtr : nullptr;
}

// Whether a record found by name in a namespace's table was found by its
// simple name: a qualified name is longer than the simple one it ends in.
inline bool FoundBySimpleName(Rux_Var *varPtr, Rux_Obj *namePtr) {
    Rux_Obj *keyPtr = RuxVarHashGetKey(varPtr);
    int keyLength;
    // The record was found through this very name, so equal length is enough to show equal text:
    // "::x" has length 3 while its key "x" has length 1. namePtr's length is read directly, so its
    // text must exist already.
    return keyPtr == namePtr ||
           (Rux_GetStringFromObj(keyPtr, &keyLength), keyLength == namePtr->length);
}

// The slot a "localVarName" value names in the current frame, or null when
// the frame's slot of that number has another name.
inline Rux_Var *CachedLocalVar(CallFrame *varFramePtr, Rux_Obj *namePtr, int flags) {
    // Slots belong to procedure frames, and a scope flag asks for a namespace variable even when a
    // slot has the same name.
    if (!IsProcFrame(varFramePtr) || (flags & kScopeFlags) || varFramePtr->localCache == nullptr) {
        return nullptr;
    }
    long localIndex = static_cast<long>(namePtr->internalRep.ptrAndLongRep.value);
    // The serial proves that the slot number still means this name. The count guards the slot
    // itself: RuxDeleteCompiledLocalVars sets it to 0 when the slots are released, so a remembered
    // index no longer yields one.
    if (varFramePtr->localCache->serial == CachedSerial(namePtr) &&
        localIndex < varFramePtr->compiledLocalCount) {
        return &varFramePtr->compiledLocals[localIndex];
    }
    return nullptr;
}

Rux_Var *LookupVar(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags,
                   const char *operation, int createPart1, int createPart2,
                   Rux_Var **arrayPtrPtr);

// Caches a record that the plain lookup of namePtr just returned, when it is
// one a later lookup can be spared; the namespace path also serves qualified
// names, whose meaning can change with the namespace tree, so they are not.
bool CacheTableVar(Interp *iPtr, CallFrame *varFramePtr, Rux_Obj *namePtr, Rux_Var *varPtr,
                   int flags) {
    // Only a record that sits in a table can be asked for that table. Compiled slots are never in
    // one, and a gone record has left its own.
    if (!RuxIsVarHashed(varPtr) || RuxIsVarEntryGone(varPtr)) {
        return false;
    }
    VarHashTable *tablePtr = CacheableTable(iPtr, varFramePtr, flags);
    // A record found through the second namespace ObjFindNamespaceVar searches fails the table
    // test. That matters because a variable of the same name created later in the current
    // namespace must win, and creating one does not change the generation.
    if (tablePtr == nullptr || RuxVarHashTableOf(varPtr) != tablePtr ||
        (!IsProcFrame(varFramePtr) && !FoundBySimpleName(varPtr, namePtr))) {
        return false;
    }
    // The old internal form is simply overwritten; LookupVar has freed it just before the look-up.
    namePtr->typePtr = &varEntryNameType;
    namePtr->internalRep.ptrAndLongRep.ptr = varPtr;
    namePtr->internalRep.ptrAndLongRep.value = tableGeneration;
    return true;
}

// ------------------------------------------------------ "parsedVarName"

void FreeParsedVarName(Rux_Obj *objPtr) {
    // ptr1 is the array's name, with a reference, and ptr2 the element's name as an allocated
    // string. Both are null for a name known to have no element part, which spares the next
    // look-up the search for parentheses.
    auto *arrayPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr1);
    if (arrayPtr != nullptr) {
        Rux_DecrRefCount(arrayPtr);
        Rux_Free(static_cast<char *>(objPtr->internalRep.twoPtrValue.ptr2));
    }
    objPtr->typePtr = nullptr;
}

void DupParsedVarName(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    auto *arrayPtr = static_cast<Rux_Obj *>(srcPtr->internalRep.twoPtrValue.ptr1);
    char *elemCopy = nullptr;
    if (arrayPtr != nullptr) {
        // The array name is shared by reference while the element string is copied, because
        // FreeParsedVarName drops one reference and frees one string for each value of this type.
        Rux_IncrRefCount(arrayPtr);
        const char *elem = static_cast<const char *>(srcPtr->internalRep.twoPtrValue.ptr2);
        size_t len = strlen(elem);
        elemCopy = Rux_Alloc(static_cast<unsigned>(len + 1));
        memcpy(elemCopy, elem, len + 1);
    }
    dupPtr->internalRep.twoPtrValue.ptr1 = arrayPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 = elemCopy;
    dupPtr->typePtr = &ruxParsedVarNameType;
}

void UpdateParsedVarName(Rux_Obj *objPtr) {
    auto *arrayPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr1);
    // A name without an element part keeps nothing from which its text could be rebuilt, so it
    // must never lose its text.
    if (arrayPtr == nullptr) {
        Rux_Panic("scalar parsedVarName without a string rep");
    }
    const char *elem = static_cast<const char *>(objPtr->internalRep.twoPtrValue.ptr2);
    int len1;
    const char *part1 = Rux_GetStringFromObj(arrayPtr, &len1);
    size_t len2 = strlen(elem);
    // For array "a" and element "key" the lengths are 1 and 3, so total is 6 for "a(key)". The
    // bracket goes to index 1, the closing one to index 5, the end mark to index 6, and 7 bytes
    // are allocated.
    size_t total = static_cast<size_t>(len1) + len2 + 2;
    char *p = Rux_Alloc(static_cast<unsigned>(total + 1));
    memcpy(p, part1, static_cast<size_t>(len1));
    p[len1] = '(';
    memcpy(p + len1 + 1, elem, len2);
    p[total - 1] = ')';
    p[total] = '\0';
    objPtr->bytes = p;
    objPtr->length = static_cast<int>(total);
}

// ------------------------------------------------------ table entries

Rux_HashEntry *AllocVarEntry(Rux_HashTable *, void *keyPtr) {
    auto *objPtr = static_cast<Rux_Obj *>(keyPtr);
    auto *entryPtr = reinterpret_cast<VarEntry *>(Rux_Alloc(sizeof(VarEntry)));
    // VF_HASHED tells the rest of the code that the variable lies inside a VarEntry, so that its
    // count, key and table may be reached. With no kind bit and a null value the new record starts
    // out undefined.
    entryPtr->var.flags = VF_HASHED;
    entryPtr->var.value.objPtr = nullptr;
    // This first count is the table's own. Links, declarations and running operations add to it,
    // so a count of 1 on a record in a table means nobody else holds it.
    entryPtr->refCount = 1;
    Rux_HashEntry *hPtr = &entryPtr->entry;
    // The back pointer lets FreeVarEntry get from the table's entry to the whole record.
    hPtr->clientData = entryPtr;
    hPtr->key.objPtr = objPtr;
    // The table keeps the key value itself, not a copy, so it needs a reference. FreeVarEntry
    // gives it back.
    Rux_IncrRefCount(objPtr);
    return hPtr;
}

// The slot sets of the top-level units running on the thread.
[[gnu::tls_model("initial-exec")]] thread_local RuxTopSlots *runningTopSlots;

// Top-level slots take no count on the record they point at, so a removal has to be pushed out to
// them. Each slot of each running set that points at the departing record is turned to its set's
// own placeholder; without that it would be left pointing at freed memory.
[[gnu::noinline]] void UnbindTopSlots(Rux_Var *varPtr) {
    for (RuxTopSlots *setPtr = runningTopSlots; setPtr != nullptr; setPtr = setPtr->next) {
        for (int i = 0; i < setPtr->count; i++) {
            Rux_Var *slotPtr = &setPtr->slots[i];
            // A slot without VF_TOP_SLOT is passed over: if it is an ordinary link, it holds a
            // count that keeps its target alive.
            if ((slotPtr->flags & VF_TOP_SLOT) && slotPtr->value.linkPtr == varPtr) {
                slotPtr->value.linkPtr = &setPtr->unbound;
            }
        }
    }
}

// The table calls this for each entry it drops, whether one at a time or with the whole table. It
// either frees the record or cuts it loose for its remaining holders.
void FreeVarEntry(Rux_HashEntry *hPtr) {
    auto *entryPtr = static_cast<VarEntry *>(hPtr->clientData);
    Rux_Var *varPtr = &entryPtr->var;
    // Read before anything is freed, since the entry may be gone by the time the key's reference
    // is dropped.
    Rux_Obj *keyPtr = hPtr->key.objPtr;
    // Raising the generation makes every record pointer cached in a name value of this thread
    // stale at once, without having to find those values.
    tableGeneration++;
    if (runningTopSlots != nullptr) {
        UnbindTopSlots(varPtr);
    }
    // A count of 1 is the table's own. A trace also keeps the record, because its registration is
    // found by the record's address.
    if (RuxIsVarUndefined(varPtr) && !RuxIsVarTraced(varPtr) && entryPtr->refCount == 1) {
        Rux_Free(reinterpret_cast<char *>(entryPtr));
    } else {
        // Still held: it outlives its table.  A scalar value it still had is
        // released here, since nothing can reach it through the table again.
        if (RuxIsVarScalar(varPtr) && varPtr->value.objPtr != nullptr) {
            Rux_DecrRefCount(varPtr->value.objPtr);
        }
        varPtr->flags = (varPtr->flags | VF_ENTRY_GONE) & ~VF_KIND_BITS;
        varPtr->value.objPtr = nullptr;
        // The table's count goes, and those of the holders remain. A global with one link has
        // count 2: it drops to 1 here, and when the link lets go it reaches 0 and CleanupOne frees
        // the record.
        entryPtr->refCount--;
    }
    Rux_DecrRefCount(keyPtr);
}

int CompareVarKeys(void *keyPtr, Rux_HashEntry *hPtr) {
    auto *objPtr1 = static_cast<Rux_Obj *>(keyPtr);
    Rux_Obj *objPtr2 = hPtr->key.objPtr;
    // The same name value is often used again, so comparing pointers settles many look-ups.
    // Otherwise length and bytes decide, which also tells apart names containing null bytes.
    if (objPtr1 == objPtr2) {
        return 1;
    }
    int l1, l2;
    const char *p1 = Rux_GetStringFromObj(objPtr1, &l1);
    const char *p2 = Rux_GetStringFromObj(objPtr2, &l2);
    return l1 == l2 && memcmp(p1, p2, static_cast<size_t>(l1)) == 0;
}

inline void VarHashDeleteEntry(Rux_Var *varPtr) {
    Rux_DeleteHashEntry(&RuxVarEntryOf(varPtr)->entry);
}

inline void VarHashDeleteTable(VarHashTable *tablePtr) {
    Rux_DeleteHashTable(&tablePtr->table);
}

VarHashTable *NewVarHashTable(Namespace *nsPtr) {
    // The namespace stored with the table is what OwningNamespace reports later. It is null for a
    // procedure's run-time table, and an array's element table takes that of the array.
    auto *tablePtr = reinterpret_cast<VarHashTable *>(Rux_Alloc(sizeof(VarHashTable)));
    RuxInitVarHashTable(tablePtr, nsPtr);
    return tablePtr;
}

// The namespace owning a record's table, or null (not hashed, or gone: a
// gone record's table may no longer exist).
Namespace *OwningNamespace(Rux_Var *varPtr) {
    if (!RuxIsVarHashed(varPtr) || RuxIsVarEntryGone(varPtr)) {
        return nullptr;
    }
    // This is null as well for a record of a procedure's run-time table, which is made with no
    // namespace. ObjMakeUpvar depends on that to recognise procedure variables.
    return RuxVarHashTableOf(varPtr)->namespacePtr;
}

// ------------------------------------------------------ messages

void SetLookupErrorCode(Rux_Interp *interp, const char *kind, Rux_Obj *namePtr) {
    Rux_SetErrorCode(interp, "RUX", "LOOKUP", kind, Rux_GetString(namePtr), nullptr);
}

// A failed look-up of an array's element; the error code names the array.
void ArrayLookupError(Rux_Interp *interp, Rux_Obj *arrayNamePtr, Rux_Obj *elNamePtr,
                      const char *operation, const char *reason, int index) {
    RuxObjVarErrMsg(interp, arrayNamePtr, elNamePtr, operation, reason, index);
    // A compiled local may come without a name value, and then its slot number finds the name. A
    // slot with no name gives an empty string in the error code.
    Rux_Obj *namePtr = arrayNamePtr != nullptr ? arrayNamePtr : RuxLocalVarName(interp, index);
    Rux_SetErrorCode(interp, "RUX", "LOOKUP", "VARNAME",
                     namePtr != nullptr ? Rux_GetString(namePtr) : "", nullptr);
}

// ------------------------------------------------------ resolvers

// Runs the namespace's variable resolver and then each registered set's.
// Returns RUX_OK with *varPtrPtr set, RUX_CONTINUE when none decided, or an
// error code (the resolver left its message).
int RunVarResolvers(Interp *iPtr, Namespace *cxtNsPtr, const char *name, int flags,
                    Rux_Var **varPtrPtr) {
    // With no resolver anywhere the answer is RUX_CONTINUE, which sends the caller on to the
    // ordinary tables.
    if (cxtNsPtr->varResProc == nullptr && iPtr->resolvers == nullptr) {
        return RUX_CONTINUE;
    }
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    auto *nsPtr = reinterpret_cast<Rux_Namespace *>(cxtNsPtr);
    int result = RUX_CONTINUE;
    if (cxtNsPtr->varResProc != nullptr) {
        result = cxtNsPtr->varResProc(interp, name, nsPtr, flags, varPtrPtr);
    }
    // The namespace's own resolver is asked first. The sets follow in list order, and the first
    // answer other than RUX_CONTINUE ends the search, whether it is a record or an error.
    for (ResolverEntry *resPtr = iPtr->resolvers; resPtr != nullptr && result == RUX_CONTINUE;
         resPtr = resPtr->next) {
        if (resPtr->varResProc != nullptr) {
            result = resPtr->varResProc(interp, name, nsPtr, flags, varPtrPtr);
        }
    }
    return result;
}

// ------------------------------------------------------ traces on records

// Frees every registration of a record (they were taken out of its hands by
// a teardown) and stops the running walks over them.
void FreeTraceList(Interp *iPtr, Rux_Var *walkedVarPtr, VarTraceEntry *tracePtr) {
    for (RunningVarTrace *activePtr = iPtr->activeVarTraces; activePtr != nullptr;
         activePtr = activePtr->next) {
        // A walk in progress remembers the registration it will visit next. Clearing that ends the
        // walk after the current trace, where it would otherwise step onto a registration freed
        // below.
        if (activePtr->variable == walkedVarPtr) {
            activePtr->nextTrace = nullptr;
        }
    }
    while (tracePtr != nullptr) {
        // The next pointer is read first, because the registration may not exist after the call.
        VarTraceEntry *nextPtr = tracePtr->next;
        Rux_EventuallyFree(tracePtr, RUX_DYNAMIC);
        tracePtr = nextPtr;
    }
}

// Takes a record's registrations out of the trace table and frees them.
void DropVarTraces(Interp *iPtr, Rux_Var *varPtr) {
    if (!RuxIsVarTraced(varPtr)) {
        return;
    }
    // Registrations are filed under the record's address. An entry left behind would attach itself
    // to whatever variable is later placed at that address.
    Rux_HashEntry *tPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
    VarTraceEntry *tracePtr = nullptr;
    if (tPtr != nullptr) {
        tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(tPtr));
        Rux_DeleteHashEntry(tPtr);
    }
    FreeTraceList(iPtr, varPtr, tracePtr);
    // The flags say that the trace table has an entry for the record, so they are cleared together
    // with it.
    varPtr->flags &= ~VF_ALL_TRACES;
}

void DeleteArray(Interp *iPtr, Rux_Obj *arrayNamePtr, Rux_Var *varPtr, int flags, int index) {
    // varPtr is the copy UnsetVarStruct works on, not the caller's record, which is undefined by
    // now. The table taken from it belongs to this call and is freed at the end.
    if (varPtr->flags & VF_SEARCHED) {
        RuxDeleteSearches(iPtr, varPtr);
    }
    VarHashTable *tablePtr = varPtr->value.tablePtr;
    Rux_HashSearch search;
    // An unset trace may reach elements of this table through links and let
    // go of them, which deletes an undefined one: the element the walk steps
    // to next is held until it gets there.  No new element can join, since
    // the table is no longer the array's.
    Rux_Var *followPtr = nullptr;
    for (Rux_Var *elPtr = VarHashFirstVar(tablePtr, &search); elPtr != nullptr;
         elPtr = VarHashNextVar(&search)) {
        if (followPtr != nullptr) {
            // Only the table's own count is left; deleting the table drops it.
            RuxLetGoVar(followPtr);
        }
        // The search already knows its next entry, and that is the one to hold: a trace run for
        // the current element could otherwise delete it and leave the walk standing on freed
        // memory.
        followPtr =
            search.nextEntryPtr != nullptr ? RuxVarHashGetValue(search.nextEntryPtr) : nullptr;
        RuxHoldVar(followPtr);
        // The value goes before the unset traces run, so they find the element already without
        // one.
        if (RuxIsVarScalar(elPtr) && elPtr->value.objPtr != nullptr) {
            Rux_DecrRefCount(elPtr->value.objPtr);
            elPtr->value.objPtr = nullptr;
        }
        // Links into this array now see a deleted element.
        elPtr->flags |= VF_ENTRY_GONE;
        if (RuxIsVarTraced(elPtr)) {
            if (elPtr->flags & VF_TRACED_UNSET) {
                elPtr->flags &= ~VF_IN_TRACE;
                RuxObjCallVarTraces(reinterpret_cast<Rux_Interp *>(iPtr), nullptr, elPtr,
                                    arrayNamePtr, RuxVarHashGetKey(elPtr), flags, 0, index);
            }
            DropVarTraces(iPtr, elPtr);
        }
        // Writes through a link fail once the element is marked gone, since RuxPtrSetVar refuses
        // such a record. Here the kind is cleared too, and the element ends up undefined whatever
        // it was.
        elPtr->flags &= ~VF_KIND_BITS;
        elPtr->value.objPtr = nullptr;
        // A declaration holds one count. It must be given back before the table goes, or the
        // record would keep a holder that never lets go.
        if (elPtr->flags & VF_DECLARED) {
            elPtr->flags &= ~VF_DECLARED;
            (*RuxVarHashRefCount(elPtr))--;
        }
    }
    // FreeVarEntry runs for the elements still in the table. Those that links still hold live on
    // as gone records, the others are freed.
    VarHashDeleteTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

// Records whose holders have all let go are released (step shared by
// RuxCleanupVar for the record and its array).
void CleanupOne(Rux_Var *varPtr) {
    // A record stays while it has a value or traces. Compiled slots are skipped, since their
    // storage belongs to the frame.
    if (!RuxIsVarUndefined(varPtr) || !RuxIsVarHashed(varPtr) || RuxIsVarTraced(varPtr)) {
        return;
    }
    int count = *RuxVarHashRefCount(varPtr);
    // The two cases differ by the table's own count. A gone record has already lost it, so 0 means
    // no holder is left; a record still in its table has it, so there the mark is 1.
    if (RuxIsVarEntryGone(varPtr)) {
        if (count == 0) {
            Rux_Free(reinterpret_cast<char *>(RuxVarEntryOf(varPtr)));
        }
    } else if (count == 1) {
        // Removing the entry frees the record: it is undefined, untraced and at count 1, which are
        // just the conditions FreeVarEntry tests.
        VarHashDeleteEntry(varPtr);
    }
}

// Makes my record a link to the target (step 5 of linking).
int LinkRecords(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *otherPtr, Rux_Obj *myNamePtr) {
    // Look-ups follow links until they reach a record that is not a link. A record linked to
    // itself would keep them going round for ever.
    if (varPtr == otherPtr) {
        return RuxRaise(interp, {"can't upvar from variable to itself"}, {"RUX", "UPVAR", "SELF"});
    }
    const char *myName = myNamePtr != nullptr ? Rux_GetString(myNamePtr) : "";
    if (RuxIsVarTraced(varPtr)) {
        return RuxRaise(interp, {"variable \"", myName, "\" has traces: can't use for upvar"},
                        {"RUX", "UPVAR", "TRACED"});
    }
    // A variable that has a value is not silently replaced by a link. An undefined record may
    // become one, and an existing link may be turned to a new target.
    if (!RuxIsVarUndefined(varPtr)) {
        if (!RuxIsVarLink(varPtr)) {
            return RuxRaise(interp, {"variable \"", myName, "\" already exists"},
                            {"RUX", "UPVAR", "EXISTS"});
        }
        Rux_Var *linkPtr = varPtr->value.linkPtr;
        // Linking again to the same target changes nothing, and in particular must not count the
        // link twice.
        if (linkPtr == otherPtr) {
            return RUX_OK;
        }
        // The old target loses this link's count, and if it is undefined it may now have no reason
        // to exist. Targets that are compiled slots carry no count.
        if (RuxIsVarHashed(linkPtr)) {
            (*RuxVarHashRefCount(linkPtr))--;
            if (RuxIsVarUndefined(linkPtr)) {
                RuxCleanupVar(linkPtr, nullptr);
            }
        }
    }
    varPtr->flags = (varPtr->flags & ~VF_ARRAY) | VF_LINK;
    varPtr->value.linkPtr = otherPtr;
    // The count keeps the target in its table even while it is undefined. Linking to a variable
    // that does not exist yet takes its count from 1 to 2, and CleanupOne then leaves it for the
    // link to set later.
    if (RuxIsVarHashed(otherPtr)) {
        (*RuxVarHashRefCount(otherPtr))++;
    }
    return RUX_OK;
}

// ------------------------------------------------------ "array search"

// Parses "s-<id>-<array name>"; the internal form keeps the id and the byte
// offset of the array name.
int SetArraySearchObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    const char *string = Rux_GetString(objPtr);
    // For "s-12-abc" parsing starts at index 2 and reads id 12. The dash is at index 4, so the
    // stored offset is 5, where "abc" begins.
    const char *p = string + 2;
    long id = 0;
    if (string[0] != 's' || string[1] != '-' || *p < '0' || *p > '9') {
        goto syntax;
    }
    for (; *p >= '0' && *p <= '9'; p++) {
        // Once the number has passed INT32_MAX further digits are skipped rather than added, so a
        // long run of digits cannot make it grow without bound.
        if (id <= INT32_MAX) {
            id = id * 10 + (*p - '0');
        }
    }
    if (*p != '-') {
        goto syntax;
    }
    // The old internal form is freed only after the text has parsed, so a failed conversion leaves
    // the value as it was.
    RuxFreeIntRep(objPtr);
    objPtr->typePtr = &ruxArraySearchType;
    objPtr->internalRep.twoPtrValue.ptr1 = RuxIntToPtr(id);
    objPtr->internalRep.twoPtrValue.ptr2 = RuxIntToPtr(p + 1 - string);
    return RUX_OK;

syntax:
    return RuxRaise(interp, {"illegal search identifier \"", string, "\""},
                    {"RUX", "LOOKUP", "ARRAYSEARCH", string});
}

// Tears down compiled local i of a frame that is being popped.
[[gnu::noinline]] void DeleteCompiledLocal(Interp *iPtr, CallFrame *framePtr, Rux_Var *varPtr,
                                           int i) {
    // The name is wanted for traces and messages. A slot beyond the cached names, or a frame with
    // no cache, is torn down without one.
    LocalCache *cachePtr = framePtr->localCache;
    Rux_Obj *namePtr =
        (cachePtr != nullptr && i < cachePtr->nameCount) ? cachePtr->names[i] : nullptr;
    UnsetVarStruct(varPtr, nullptr, iPtr, namePtr, nullptr, RUX_VTRACE_UNSET, i);
    // The slot's storage goes with the frame: a trace left behind would
    // be inherited by whatever reuses the address.
    DropVarTraces(iPtr, varPtr);
    // An unset trace can give the slot a value again. The slot's traces are gone by now, so the
    // second pass releases that value without running them once more.
    if (!RuxIsVarUndefined(varPtr)) {
        UnsetVarStruct(varPtr, nullptr, iPtr, namePtr, nullptr, RUX_VTRACE_UNSET, i);
        DropVarTraces(iPtr, varPtr);
    }
}

} // namespace

extern "C" {

// The internal form is two plain numbers that own nothing, so there is nothing to free.
const Rux_ObjType ruxArraySearchType = {"array search", nullptr, nullptr, nullptr,
                                        SetArraySearchObj};
static RuxStartupObjType arraySearchAtStartup{&ruxArraySearchType, RUX_TYPE_PLACE_ARRAY_SEARCH};

void RuxDeleteSearches(Interp *iPtr, Rux_Var *arrayVarPtr) {
    // A search remembers a place in the element table, so the searches end when a new element
    // joins or the array is torn down. The flag makes the common case, an array with no search, a
    // single test.
    if (arrayVarPtr->flags & VF_SEARCHED) {
        Rux_HashEntry *sPtr = Rux_FindHashEntry(&iPtr->varSearches, arrayVarPtr);
        if (sPtr != nullptr) {
            auto *searchPtr = static_cast<ArraySearchRecord *>(Rux_GetHashValue(sPtr));
            while (searchPtr != nullptr) {
                // The next pointer is read first, because the search record is freed by the
                // following call.
                ArraySearchRecord *nextPtr = searchPtr->next;
                RuxFreeArraySearch(searchPtr);
                searchPtr = nextPtr;
            }
            Rux_DeleteHashEntry(sPtr);
        }
        arrayVarPtr->flags &= ~VF_SEARCHED;
    }
}

const Rux_ObjType localVarNameType = {"localVarName", nullptr, DupLocalVarName,
                                      PanicOnUpdateVarName, PanicOnSetVarName<&localVarNameType>};

// Unlike the two cache types, this one owns its parts. It therefore has a free procedure, and it
// can rebuild the text of a name that has an element part.
const Rux_ObjType ruxParsedVarNameType = {"parsedVarName", FreeParsedVarName, DupParsedVarName,
                                          UpdateParsedVarName,
                                          PanicOnSetVarName<&ruxParsedVarNameType>};

// Through these procedures a table allocates its entries as whole VarEntry records and gives them
// up by way of FreeVarEntry. Any removal therefore respects the holders of a record and raises the
// generation.
const Rux_HashKeyType ruxVarHashKeyType = {
    RUX_HASH_KEY_TYPE_VERSION, 0, RuxHashObjKey, CompareVarKeys, AllocVarEntry, FreeVarEntry,
};

// ------------------------------------------------------ tables

void RuxInitVarHashTable(VarHashTable *tablePtr, Namespace *nsPtr) {
    Rux_InitCustomHashTable(&tablePtr->table, RUX_CUSTOM_TYPE_KEYS, &ruxVarHashKeyType);
    tablePtr->namespacePtr = nsPtr;
}

Rux_Var *RuxVarHashFindByText(VarHashTable *tablePtr, Rux_Obj *key) {
    if (RuxCheckText(nullptr, key) != RUX_OK) {
        // Every key of a table has text, so one that cannot is in none.
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&tablePtr->table, key);
    return hPtr != nullptr ? RuxVarHashGetValue(hPtr) : nullptr;
}

// An element named by an integer, as in a($i), is looked for by its digits alone, so the integer
// need not be given a text for a mere look-up. Other values take the ordinary way.
Rux_Var *RuxVarHashFindUntexted(VarHashTable *tablePtr, Rux_Obj *key) {
    if (key->typePtr != &ruxIntType) {
        return RuxVarHashFindByText(tablePtr, key);
    }
    // The digits as the integer's text would have them, written from the end.
    const long n = key->internalRep.longValue;
    // The subtraction is done unsigned because the smallest long has no positive counterpart:
    // negating it as a signed number would overflow, while this gives its true magnitude.
    unsigned long magnitude =
        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    // A 64-bit long needs at most 19 digits and a sign, so 24 characters are enough. No end mark
    // is written; the length is passed instead.
    char digits[24];
    char *end = digits + sizeof(digits);
    char *p = end;
    // The body runs at least once, so 0 gives "0". For -42 it writes 2, then 4, then the sign, and
    // end - p is 3.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0) {
        *--p = '-';
    }
    return RuxVarHashFindText(tablePtr, key, p, static_cast<size_t>(end - p));
}

Rux_Var *VarHashCreateVar(VarHashTable *tablePtr, Rux_Obj *key, int *newPtr) {
    // A null newPtr means look only, and the result may be null. Otherwise the record is found or
    // created, and *newPtr tells which.
    if (newPtr == nullptr) {
        return RuxVarHashFindFast(tablePtr, key);
    }
    return RuxVarHashGetValue(Rux_CreateHashEntry(&tablePtr->table, key, newPtr));
}

Rux_Var *VarHashFirstVar(VarHashTable *tablePtr, Rux_HashSearch *searchPtr) {
    Rux_HashEntry *hPtr = Rux_FirstHashEntry(&tablePtr->table, searchPtr);
    return hPtr != nullptr ? RuxVarHashGetValue(hPtr) : nullptr;
}

Rux_Var *VarHashNextVar(Rux_HashSearch *searchPtr) {
    Rux_HashEntry *hPtr = Rux_NextHashEntry(searchPtr);
    return hPtr != nullptr ? RuxVarHashGetValue(hPtr) : nullptr;
}

Rux_Var *RuxVarHashCreateVar(VarHashTable *tablePtr, const char *key, int *newPtr) {
    Rux_Obj *keyPtr = Rux_NewStringObj(key, -1);
    // Held so that the key survives the call. If a record was created it has a reference of its
    // own, and if not the key is freed below.
    Rux_IncrRefCount(keyPtr);
    Rux_Var *varPtr = VarHashCreateVar(tablePtr, keyPtr, newPtr);
    Rux_DecrRefCount(keyPtr);
    return varPtr;
}

// Either record may be freed here, so a caller must not touch them afterwards unless it holds a
// count. arrayPtr may be null, varPtr may not.
void RuxCleanupVar(Rux_Var *varPtr, Rux_Var *arrayPtr) {
    CleanupOne(varPtr);
    if (arrayPtr != nullptr) {
        CleanupOne(arrayPtr);
    }
}

Rux_Obj *RuxLocalVarName(Rux_Interp *interp, int index) {
    // The index counts slots of the current variable frame, so it has no meaning for any other.
    // The name returned is borrowed from the frame's cache.
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    if (index < 0 || framePtr == nullptr || framePtr->localCache == nullptr ||
        index >= framePtr->localCache->nameCount) {
        return nullptr;
    }
    return framePtr->localCache->names[index];
}

// ------------------------------------------------------ messages

void RuxObjVarErrMsg(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr,
                     const char *operation, const char *reason, int index) {
    // A compiled local may be given by its slot number alone. With neither a name nor an index
    // there is nothing to report on, which is an error of the calling code.
    if (part1Ptr == nullptr) {
        if (index == -1) {
            Rux_Panic("invalid part1Ptr and invalid index together");
        }
        part1Ptr = RuxLocalVarName(interp, index);
    }
    const char *part1 = part1Ptr != nullptr ? Rux_GetString(part1Ptr) : "";
    if (part2Ptr != nullptr) {
        // For array a and element k this gives: can't read "a(k)": no such element in array.
        RuxSetResultPieces(interp, {"can't ", operation, " \"", part1, "(", Rux_GetString(part2Ptr),
                                    ")\": ", reason});
    } else {
        RuxSetResultPieces(interp, {"can't ", operation, " \"", part1, "\": ", reason});
    }
}

void RuxVarErrMsg(Rux_Interp *interp, const char *part1, const char *part2,
                  const char *operation, const char *reason) {
    if (part2 != nullptr) {
        RuxSetResultPieces(interp,
                           {"can't ", operation, " \"", part1, "(", part2, ")\": ", reason});
    } else {
        RuxSetResultPieces(interp, {"can't ", operation, " \"", part1, "\": ", reason});
    }
}

// ------------------------------------------------------ look-up

Rux_Var *ObjFindNamespaceVar(Rux_Interp *interp, Rux_Obj *namePtr, Rux_Namespace *contextNsPtr,
                             int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *cxtNsPtr;
    // The global flag wins over a namespace passed in, and that wins over the namespace of the
    // current frame. The last case needs a frame to exist.
    if (flags & RUX_GLOBAL_ONLY) {
        cxtNsPtr = iPtr->globalNamespace;
    } else if (contextNsPtr != nullptr) {
        cxtNsPtr = reinterpret_cast<Namespace *>(contextNsPtr);
    } else {
        cxtNsPtr = iPtr->variableFrame->namespacePtr;
    }
    const char *name = Rux_GetString(namePtr);

    if (!(flags & RUX_VAR_NO_RESOLVERS)) {
        Rux_Var *resVarPtr = nullptr;
        int result = RunVarResolvers(iPtr, cxtNsPtr, name, flags, &resVarPtr);
        // A resolver's answer is final. When it reports an error its own message stands, and the
        // "unknown variable" text below is not set.
        if (result == RUX_OK) {
            return resVarPtr;
        }
        if (result != RUX_CONTINUE) {
            return nullptr;
        }
    }

    Namespace *nsPtr[2];
    Namespace *actualCxtPtr;
    const char *simpleName;
    // Splits the name into its last part and up to two namespaces to look in. simpleName may come
    // back null, and then no table is searched.
    RuxGetNamespaceForQualName(interp, name, reinterpret_cast<Namespace *>(contextNsPtr),
                               flags & kScopeFlags, &nsPtr[0], &nsPtr[1], &actualCxtPtr,
                               &simpleName);
    Rux_Var *varPtr = nullptr;
    if (simpleName != nullptr) {
        // Tables are keyed by simple names, so "::x" is searched as "x". A name with no qualifier
        // serves as the key itself, which saves making a value.
        Rux_Obj *simplePtr = simpleName != name ? Rux_NewStringObj(simpleName, -1) : namePtr;
        Rux_IncrRefCount(simplePtr);
        // The first namespace that has the variable wins; the second is tried only after a miss in
        // the first.
        for (int search = 0; search < 2 && varPtr == nullptr; search++) {
            if (nsPtr[search] != nullptr) {
                varPtr = RuxVarHashFindVar(&nsPtr[search]->varTable, simplePtr);
            }
        }
        Rux_DecrRefCount(simplePtr);
    }
    if (varPtr == nullptr && (flags & RUX_LEAVE_ERR_MSG)) {
        Rux_ResetResult(interp);
        RuxRaise(interp, {"unknown variable \"", name, "\""}, {"RUX", "LOOKUP", "VARIABLE", name});
    }
    return varPtr;
}

Rux_Var *Rux_FindNamespaceVar(Rux_Interp *interp, const char *name, Rux_Namespace *contextNsPtr,
                              int flags) {
    Rux_Obj *namePtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(namePtr);
    Rux_Var *varPtr = ObjFindNamespaceVar(interp, namePtr, contextNsPtr, flags);
    Rux_DecrRefCount(namePtr);
    return varPtr;
}

// *indexPtr tells where the name belongs: a slot number from 0 up, -1 for a global, -2 for a
// namespace variable, -3 for neither or when a resolver answered. The record is returned as it is,
// without following a link, so that LinkRecords can turn an existing link to a new target.
Rux_Var *RuxLookupSimpleVar(Rux_Interp *interp, Rux_Obj *varNamePtr, int flags, int create,
                            const char **reasonPtr, int *indexPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *varFramePtr = iPtr->variableFrame;
    int varLen;
    const char *varName = Rux_GetStringFromObj(varNamePtr, &varLen);
    *indexPtr = -3;
    *reasonPtr = nullptr;
    Namespace *cxtNsPtr =
        (flags & RUX_GLOBAL_ONLY) ? iPtr->globalNamespace : varFramePtr->namespacePtr;

    if (!(flags & RUX_VAR_NO_RESOLVERS)) {
        Rux_Var *resVarPtr = nullptr;
        int result = RunVarResolvers(iPtr, cxtNsPtr, varName, flags, &resVarPtr);
        if (result == RUX_OK) {
            return resVarPtr;
        }
        // *reasonPtr stays null here, which tells the caller that the resolver has already left
        // the message.
        if (result != RUX_CONTINUE) {
            return nullptr;
        }
    }

    // Three things lead to the namespace tables: a scope flag, a frame that is no procedure's, or
    // "::" in the name. Other names are locals of the procedure.
    if ((flags & kScopeFlags) || !IsProcFrame(varFramePtr) || strstr(varName, "::") != nullptr) {
        bool global = (flags & RUX_GLOBAL_ONLY) || cxtNsPtr == iPtr->globalNamespace ||
                      (varName[0] == ':' && varName[1] == ':');
        if (global) {
            *indexPtr = -1;
            flags = (flags | RUX_GLOBAL_ONLY) & ~RUX_NAMESPACE_ONLY;
        } else {
            // RuxPtrObjMakeUpvar passes RUX_VAR_NO_RESOLVERS for the local name of a link.
            // Restricting the search to the namespace makes the link belong there instead of
            // landing on a variable found elsewhere.
            if (flags & RUX_VAR_NO_RESOLVERS) {
                flags |= RUX_NAMESPACE_ONLY;
            }
            if (flags & RUX_NAMESPACE_ONLY) {
                *indexPtr = -2;
            }
        }
        // The resolvers have been asked already, so they are turned off. No message is wanted
        // either, since the caller builds one from *reasonPtr with the operation's name in it.
        Rux_Var *varPtr = ObjFindNamespaceVar(interp, varNamePtr,
                                              reinterpret_cast<Rux_Namespace *>(cxtNsPtr),
                                              (flags | RUX_VAR_NO_RESOLVERS) & ~RUX_LEAVE_ERR_MSG);
        if (varPtr != nullptr) {
            return varPtr;
        }
        if (!create) {
            *reasonPtr = noSuchVar;
            return nullptr;
        }
        Namespace *varNsPtr, *dummy1Ptr, *dummy2Ptr;
        const char *tail;
        // The name is split again, this time to find where a new variable goes. Creating a::b::x
        // needs the namespace a::b to be there: variables are made on demand, namespaces are not.
        RuxGetNamespaceForQualName(interp, varName, cxtNsPtr, flags & kScopeFlags, &varNsPtr,
                                   &dummy1Ptr, &dummy2Ptr, &tail);
        if (varNsPtr == nullptr) {
            *reasonPtr = badNamespace;
            return nullptr;
        }
        if (tail == nullptr) {
            *reasonPtr = missingName;
            return nullptr;
        }
        // The record is filed under the last part of the name alone, so "a::x" becomes the key "x"
        // in the table of a.
        Rux_Obj *tailPtr = tail != varName ? Rux_NewStringObj(tail, -1) : varNamePtr;
        Rux_IncrRefCount(tailPtr);
        int isNew;
        varPtr = VarHashCreateVar(&varNsPtr->varTable, tailPtr, &isNew);
        Rux_DecrRefCount(tailPtr);
        *indexPtr = global ? -1 : -2;
        return varPtr;
    }

    // A procedure's local: compiled slots first, then the run-time table.
    int localCt = varFramePtr->compiledLocalCount;
    LocalCache *cachePtr = varFramePtr->localCache;
    if (localCt > 0 && cachePtr != nullptr) {
        Rux_Obj **namePtrPtr = cachePtr->names;
        for (int i = 0; i < localCt && i < cachePtr->nameCount; i++) {
            Rux_Obj *objPtr = namePtrPtr[i];
            // A slot can be nameless, and then no name reaches it.
            if (objPtr == nullptr) {
                continue;
            }
            int localLen;
            const char *localName = Rux_GetStringFromObj(objPtr, &localLen);
            // Length and first character reject most slots before the bytes are compared.
            if (localLen == varLen && localName[0] == varName[0] &&
                memcmp(localName, varName, static_cast<size_t>(varLen)) == 0) {
                *indexPtr = i;
                return &varFramePtr->compiledLocals[i];
            }
        }
    }
    VarHashTable *tablePtr = varFramePtr->variableTable;
    if (create) {
        // The table is made when a procedure first needs a variable it has no slot for. The null
        // namespace marks its records as procedure variables.
        if (tablePtr == nullptr) {
            tablePtr = NewVarHashTable(nullptr);
            varFramePtr->variableTable = tablePtr;
        }
        int isNew;
        return VarHashCreateVar(tablePtr, varNamePtr, &isNew);
    }
    // A miss is reported through *reasonPtr, whereas with create set the call above returns an
    // undefined record for a name not yet known.
    Rux_Var *varPtr = tablePtr != nullptr ? RuxVarHashFindVar(tablePtr, varNamePtr) : nullptr;
    if (varPtr == nullptr) {
        *reasonPtr = noSuchVar;
    }
    return varPtr;
}

Rux_Var *RuxLookupArrayElement(Rux_Interp *interp, Rux_Obj *arrayNamePtr, Rux_Obj *elNamePtr,
                               int flags, const char *operation, int createArray, int createElem,
                               Rux_Var *arrayPtr, int index) {
    Interp *iPtr = RuxAsInterp(interp);
    // An integer can always have text; it gets it only when it names a new
    // element (or a message names it).
    if (elNamePtr->typePtr != &ruxIntType &&
        RuxCheckText((flags & RUX_LEAVE_ERR_MSG) ? interp : nullptr, elNamePtr) != RUX_OK) {
        return nullptr;
    }
    // An undefined variable may turn into an array here. An element may not: an undefined one
    // fails the array test below and gets the "isn't array" message.
    if (RuxIsVarUndefined(arrayPtr) && !RuxIsVarElement(arrayPtr)) {
        if (!createArray) {
            if (flags & RUX_LEAVE_ERR_MSG) {
                ArrayLookupError(interp, arrayNamePtr, elNamePtr, operation, noSuchVar, index);
            }
            return nullptr;
        }
        // A gone record has lost its place in a table. It is left as it is instead of being made
        // into an array that no name could reach.
        if (RuxIsVarEntryGone(arrayPtr)) {
            if (flags & RUX_LEAVE_ERR_MSG) {
                ArrayLookupError(interp, arrayNamePtr, elNamePtr, operation, danglingVar, index);
            }
            return nullptr;
        }
        arrayPtr->flags = (arrayPtr->flags & ~VF_LINK) | VF_ARRAY;
        // The element table inherits the namespace of the array's own record, which is null for an
        // array in a procedure.
        arrayPtr->value.tablePtr = NewVarHashTable(OwningNamespace(arrayPtr));
    } else if (!RuxIsVarArray(arrayPtr)) {
        if (flags & RUX_LEAVE_ERR_MSG) {
            ArrayLookupError(interp, arrayNamePtr, elNamePtr, operation, needArray, index);
        }
        return nullptr;
    }

    Rux_Var *varPtr;
    if (createElem) {
        // Elements are mostly there already: finding one costs less than
        // the table's find-or-create.
        varPtr = RuxVarHashFindFast(arrayPtr->value.tablePtr, elNamePtr);
        if (varPtr != nullptr) {
            return varPtr;
        }
        int isNew;
        varPtr = VarHashCreateVar(arrayPtr->value.tablePtr, elNamePtr, &isNew);
        // A new element can disturb the order in which a running search walks the table, so the
        // searches end. An element that was there already leaves them running.
        if (isNew) {
            if (arrayPtr->flags & VF_SEARCHED) {
                RuxDeleteSearches(iPtr, arrayPtr);
            }
            varPtr->flags |= VF_ELEMENT;
        }
    } else {
        varPtr = RuxVarHashFindFast(arrayPtr->value.tablePtr, elNamePtr);
        if (varPtr == nullptr && (flags & RUX_LEAVE_ERR_MSG)) {
            RuxObjVarErrMsg(interp, arrayNamePtr, elNamePtr, operation, noSuchElement, index);
            SetLookupErrorCode(interp, "ELEMENT", elNamePtr);
        }
    }
    return varPtr;
}

// A record returned from here has its links followed already. *arrayPtrPtr is the array when an
// element was named and null otherwise; callers need it for traces, messages and cleanup.
Rux_Var *RuxObjLookupVarEx(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags,
                           const char *operation, int createPart1, int createPart2,
                           Rux_Var **arrayPtrPtr) {
    // A plain name that remembers its record costs a few loads and compares;
    // everything else takes the whole way.
    if (part2Ptr == nullptr) {
        Interp *iPtr = RuxAsInterp(interp);
        CallFrame *varFramePtr = iPtr->variableFrame;
        Rux_Var *varPtr = nullptr;
        if (part1Ptr->typePtr == &localVarNameType) {
            varPtr = CachedLocalVar(varFramePtr, part1Ptr, flags);
        } else if (part1Ptr->typePtr == &varEntryNameType) {
            varPtr = CachedTableVar(iPtr, varFramePtr, part1Ptr, flags);
        }
        // The create arguments play no part on a hit, since the record exists. It may still be
        // undefined, which the operation that follows has to deal with.
        if (varPtr != nullptr) {
            *arrayPtrPtr = nullptr;
            while (RuxIsVarLink(varPtr)) {
                varPtr = varPtr->value.linkPtr;
            }
            return varPtr;
        }
    }
    return LookupVar(interp, part1Ptr, part2Ptr, flags, operation, createPart1, createPart2,
                     arrayPtrPtr);
}

// The sets form a stack through their next pointers. The placeholder made here is undefined and
// marked gone, so a write through a slot that points at it is refused by RuxPtrSetVar.
void RuxTopSlotsBegin(RuxTopSlots *setPtr, Rux_Var *slots, int count) {
    setPtr->slots = slots;
    setPtr->count = count;
    setPtr->unbound.flags = VF_ENTRY_GONE;
    setPtr->unbound.value.objPtr = nullptr;
    setPtr->next = runningTopSlots;
    runningTopSlots = setPtr;
}

void RuxTopSlotsEnd(RuxTopSlots *setPtr) {
    RuxTopSlots **linkPtr = &runningTopSlots;
    // The set is taken out wherever it stands in the chain. It must be in there: for a set that
    // was never begun the walk would run past the end.
    while (*linkPtr != setPtr) {
        linkPtr = &(*linkPtr)->next;
    }
    *linkPtr = setPtr->next;
}

void RuxBindTopSlot(Rux_Interp *interp, Rux_Var *slotPtr, Rux_Obj *namePtr) {
    // The global is looked for but not created, and a slot whose variable does not exist keeps its
    // present target. No count is taken on the record, so the slot must belong to a set that is
    // between its begin and its end: FreeVarEntry reaches it through that chain.
    Rux_Var *varPtr = RuxVarHashFindFast(&RuxAsInterp(interp)->globalNamespace->varTable, namePtr);
    if (varPtr != nullptr && !RuxIsVarEntryGone(varPtr)) {
        slotPtr->value.linkPtr = varPtr;
    }
}

Rux_Var *RuxRememberedVar(Rux_Interp *interp, Rux_Obj *namePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *varPtr;
    // This asks the caches alone. Null means that nothing valid is remembered, not that the
    // variable does not exist, so the caller must fall back on a full look-up.
    if (namePtr->typePtr == &varEntryNameType) {
        varPtr = CachedTableVar(iPtr, iPtr->variableFrame, namePtr, 0);
    } else if (namePtr->typePtr == &localVarNameType) {
        varPtr = CachedLocalVar(iPtr->variableFrame, namePtr, 0);
    } else {
        return nullptr;
    }
    if (varPtr != nullptr) {
        while (RuxIsVarLink(varPtr)) {
            varPtr = varPtr->value.linkPtr;
        }
    }
    return varPtr;
}

} // extern "C"

namespace {

// Finds the record in three stages: a cached form of the name answers if it still holds, otherwise
// the text is split into array and element and looked up, and at the end links are followed and
// the element is found. A successful look-up by name leaves a form in the name value that makes
// the next one cheaper.
[[gnu::noinline]] Rux_Var *LookupVar(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr,
                                     int flags, const char *operation, int createPart1,
                                     int createPart2, Rux_Var **arrayPtrPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *varFramePtr = iPtr->variableFrame;
    Rux_Var *varPtr = nullptr;
    Rux_Obj *madePart2Ptr = nullptr; // a temporary element name, released on return
    const char *reason = nullptr;
    int index;

    *arrayPtrPtr = nullptr;
    // A name is its text: one that could not have text names nothing, and
    // nothing can be made under it.
    Rux_Interp *errInterp = (flags & RUX_LEAVE_ERR_MSG) ? interp : nullptr;
    if (part2Ptr != nullptr) {
        if (RuxCheckText(errInterp, part2Ptr) != RUX_OK) {
            return nullptr;
        }
        // The element's text is made now, before the look-up starts to change internal forms.
        Rux_GetString(part2Ptr);
    }

    if (part1Ptr->typePtr == &localVarNameType) {
        goto cachedLocal;
    }
    if (part1Ptr->typePtr == &varEntryNameType) {
        varPtr = CachedTableVar(iPtr, varFramePtr, part1Ptr, flags);
        if (varPtr != nullptr) {
            goto donePart1;
        }
        // The cached record is no longer usable, but a name that once had this form has no element
        // part. The search for parentheses can be skipped.
        goto lookupByName;
    }
    if (part1Ptr->typePtr == &ruxParsedVarNameType) {
        auto *arrayNamePtr = static_cast<Rux_Obj *>(part1Ptr->internalRep.twoPtrValue.ptr1);
        if (arrayNamePtr != nullptr) {
            // The name already holds an element, as in a(b), so a second one cannot be meant as
            // well.
            if (part2Ptr != nullptr) {
                if (flags & RUX_LEAVE_ERR_MSG) {
                    RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, operation, noSuchVar, -1);
                    Rux_SetErrorCode(interp, "RUX", "VALUE", "VARNAME", nullptr);
                }
                return nullptr;
            }
            part2Ptr = madePart2Ptr = Rux_NewStringObj(
                static_cast<const char *>(part1Ptr->internalRep.twoPtrValue.ptr2), -1);
            Rux_IncrRefCount(madePart2Ptr);
            part1Ptr = arrayNamePtr;
            // The array name kept inside a split name carries its own slot cache. A repeated a(k)
            // in a procedure thus finds a without searching the names again.
            if (part1Ptr->typePtr == &localVarNameType) {
                goto cachedLocal;
            }
        }
        goto lookupByName;
    }

    {
        if (RuxCheckText(errInterp, part1Ptr) != RUX_OK) {
            return nullptr;
        }
        int len1;
        const char *part1 = Rux_GetStringFromObj(part1Ptr, &len1);
        // The first opening bracket and a closing one at the very end mark an element. In
        // "a(b(c))" the array is "a", len1 is 7 and arrayLen 1, so elemLen is 4 and the element is
        // "b(c)".
        if (len1 > 0 && part1[len1 - 1] == ')') {
            const char *open = static_cast<const char *>(memchr(part1, '(', static_cast<size_t>(len1)));
            if (open != nullptr) {
                if (part2Ptr != nullptr) {
                    if (flags & RUX_LEAVE_ERR_MSG) {
                        RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, operation, needArray, -1);
                        Rux_SetErrorCode(interp, "RUX", "VALUE", "VARNAME", nullptr);
                    }
                    return nullptr;
                }
                int arrayLen = static_cast<int>(open - part1);
                int elemLen = len1 - arrayLen - 2;
                part2Ptr = madePart2Ptr = Rux_NewStringObj(open + 1, elemLen);
                Rux_IncrRefCount(madePart2Ptr);
                // The element is made twice: as a value for this look-up, released on return, and
                // as a plain string that stays in the split form of the name.
                char *elemCopy = Rux_Alloc(static_cast<unsigned>(elemLen) + 1);
                memcpy(elemCopy, open + 1, static_cast<size_t>(elemLen));
                elemCopy[elemLen] = '\0';
                Rux_Obj *arrayNamePtr = Rux_NewStringObj(part1, arrayLen);
                Rux_IncrRefCount(arrayNamePtr);
                // From here the split form owns the reference to the array name and the element
                // string. The look-up goes on with the array name, which the original name value
                // keeps alive.
                RuxFreeIntRep(part1Ptr);
                part1Ptr->typePtr = &ruxParsedVarNameType;
                part1Ptr->internalRep.twoPtrValue.ptr1 = arrayNamePtr;
                part1Ptr->internalRep.twoPtrValue.ptr2 = elemCopy;
                part1Ptr = arrayNamePtr;
            }
        }
    }

lookupByName:
    // The text must exist before the internal form is freed, since that form may be the one thing
    // the text can be made from.
    Rux_GetString(part1Ptr);
    RuxFreeIntRep(part1Ptr);
    varPtr = RuxLookupSimpleVar(interp, part1Ptr, flags, createPart1, &reason, &index);
    if (varPtr == nullptr) {
        // A null reason means no text was chosen here, as after a resolver that failed with its
        // own message, and nothing may overwrite it.
        if ((flags & RUX_LEAVE_ERR_MSG) && reason != nullptr) {
            RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, operation, reason, -1);
            SetLookupErrorCode(interp, "VARNAME", part1Ptr);
        }
        if (madePart2Ptr != nullptr) {
            Rux_DecrRefCount(madePart2Ptr);
        }
        return nullptr;
    }
    // A slot number is remembered with the serial of the frame's names, so later calls of the same
    // procedure can use it. Otherwise a record in a cacheable table is remembered, and failing
    // that the name is just marked as having no element part.
    if (index >= 0) {
        SetLocalVarName(part1Ptr, varFramePtr->localCache->serial,
                        static_cast<unsigned long>(index));
    } else if (!CacheTableVar(iPtr, varFramePtr, part1Ptr, varPtr, flags)) {
        part1Ptr->typePtr = &ruxParsedVarNameType;
        part1Ptr->internalRep.twoPtrValue.ptr1 = nullptr;
        part1Ptr->internalRep.twoPtrValue.ptr2 = nullptr;
    }
    goto donePart1;

cachedLocal:
    varPtr = CachedLocalVar(varFramePtr, part1Ptr, flags);
    if (varPtr != nullptr) {
        goto donePart1;
    }
    goto lookupByName;

donePart1:
    // The variable itself may be a link, to an array for example, so the links are followed before
    // the element is looked for. The element then belongs to the target's table.
    while (RuxIsVarLink(varPtr)) {
        varPtr = varPtr->value.linkPtr;
    }
    if (part2Ptr != nullptr) {
        *arrayPtrPtr = varPtr;
        varPtr = RuxLookupArrayElement(interp, part1Ptr, part2Ptr, flags, operation, createPart1,
                                       createPart2, varPtr, -1);
    }
    if (madePart2Ptr != nullptr) {
        Rux_DecrRefCount(madePart2Ptr);
    }
    return varPtr;
}

} // namespace

extern "C" {

Rux_Var *RuxObjLookupVar(Rux_Interp *interp, Rux_Obj *part1Ptr, const char *part2, int flags,
                         const char *operation, int createPart1, int createPart2,
                         Rux_Var **arrayPtrPtr) {
    // A null part2 stays null and so asks for the variable as a whole. The temporary name lives
    // until the look-up has returned.
    HeldName part2Ptr(part2, kNullStaysNull);
    return RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, operation, createPart1,
                             createPart2, arrayPtrPtr);
}

Rux_Var *RuxLookupVar(Rux_Interp *interp, const char *part1, const char *part2, int flags,
                      const char *operation, int createPart1, int createPart2,
                      Rux_Var **arrayPtrPtr) {
    HeldName part1Ptr(part1);
    return RuxObjLookupVar(interp, part1Ptr, part2, flags, operation, createPart1, createPart2,
                           arrayPtrPtr);
}

// ------------------------------------------------------ links

int RuxPtrObjMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr, Rux_Obj *myNamePtr, int myFlags,
                       int index) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *varFramePtr = iPtr->variableFrame;
    Rux_Var *varPtr;
    // With an index the link goes into a compiled slot of the current procedure, and the slot's
    // own name replaces the one passed in. That name serves messages only, as the slot needs no
    // look-up.
    if (index >= 0) {
        if (!IsProcFrame(varFramePtr)) {
            Rux_Panic("ObjMakeUpvar called with an index outside from a proc");
        }
        varPtr = &varFramePtr->compiledLocals[index];
        myNamePtr = RuxLocalVarName(interp, index);
    } else {
        int len;
        const char *myName = Rux_GetStringFromObj(myNamePtr, &len);
        // A link called "a(b)" could never be reached by that name, since look-ups split such a
        // text into array and element.
        if (strchr(myName, '(') != nullptr && len > 0 && myName[len - 1] == ')') {
            return RuxRaise(interp,
                            {"bad variable name \"", myName,
                             "\": upvar won't create a scalar variable that looks like an array "
                             "element"},
                            {"RUX", "UPVAR", "LOCAL_ELEMENT"});
        }
        const char *reason = nullptr;
        // The record is created when the name is new, and one that exists already is judged by
        // LinkRecords. Resolvers are bypassed so that the link is made under exactly this name.
        varPtr = RuxLookupSimpleVar(interp, myNamePtr, myFlags | RUX_VAR_NO_RESOLVERS, 1, &reason,
                                    &index);
        if (varPtr == nullptr) {
            if (reason != nullptr) {
                RuxObjVarErrMsg(interp, myNamePtr, nullptr, "create", reason, -1);
                SetLookupErrorCode(interp, "VARNAME", myNamePtr);
            }
            return RUX_ERROR;
        }
    }
    return LinkRecords(interp, varPtr, otherPtr, myNamePtr);
}

int RuxPtrMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr, const char *myName, int myFlags,
                    int index) {
    Rux_Obj *myNamePtr = nullptr;
    if (myName != nullptr) {
        myNamePtr = Rux_NewStringObj(myName, -1);
        Rux_IncrRefCount(myNamePtr);
    }
    int result = RuxPtrObjMakeUpvar(interp, otherPtr, myNamePtr, myFlags, index);
    if (myNamePtr != nullptr) {
        Rux_DecrRefCount(myNamePtr);
    }
    return result;
}

// Looks up the target in the other frame, creating it undefined if need be, checks that the link
// may point at it, and then links the local name or slot to it. Until the link is in place nothing
// counts the target, so the failures after its look-up clean it up.
int ObjMakeUpvar(Rux_Interp *interp, CallFrame *framePtr, Rux_Obj *otherP1Ptr,
                 const char *otherP2, int otherFlags, Rux_Obj *myNamePtr, int myFlags,
                 int index) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *varFramePtr = iPtr->variableFrame;
    // The local name is read as text further on; the other callers of the
    // link give names made from text.
    if (index < 0 && RuxCheckText(interp, myNamePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (framePtr == nullptr) {
        framePtr = iPtr->rootFrame;
    }
    if (!(otherFlags & RUX_NAMESPACE_ONLY)) {
        // Names are looked up relative to the current variable frame, so it is changed for the one
        // look-up and put back before any result is examined. With RUX_NAMESPACE_ONLY the target
        // is sought from the caller's own frame.
        iPtr->variableFrame = framePtr;
    }
    Rux_Var *arrayPtr;
    Rux_Var *otherPtr = RuxObjLookupVar(interp, otherP1Ptr, otherP2,
                                        otherFlags | RUX_LEAVE_ERR_MSG, "access", 1, 1, &arrayPtr);
    if (!(otherFlags & RUX_NAMESPACE_ONLY)) {
        iPtr->variableFrame = varFramePtr;
    }
    if (otherPtr == nullptr) {
        return RUX_ERROR;
    }

    if (index < 0) {
        // An element lasts as long as its array, so it is the array's home that decides.
        Rux_Var *ownerPtr = arrayPtr != nullptr ? arrayPtr : otherPtr;
        // A namespace variable can outlive a procedure's frame, and a link from it to a local
        // would then point at released storage. A target with no owning namespace is therefore
        // accepted only for a link that is itself a procedure's local.
        if (OwningNamespace(ownerPtr) == nullptr &&
            ((myFlags & kScopeFlags) || !IsProcFrame(varFramePtr) ||
             strstr(Rux_GetString(myNamePtr), "::") != nullptr)) {
            RuxRaise(interp,
                     {"bad variable name \"", Rux_GetString(myNamePtr),
                      "\": upvar won't create namespace variable that refers to procedure "
                      "variable"},
                     {"RUX", "UPVAR", "INVERTED"});
            RuxCleanupVar(otherPtr, arrayPtr);
            return RUX_ERROR;
        }
    }
    int result = RuxPtrObjMakeUpvar(interp, otherPtr, myNamePtr, myFlags, index);
    if (result != RUX_OK) {
        RuxCleanupVar(otherPtr, arrayPtr);
    }
    return result;
}

static int UpVarCommon(Rux_Interp *interp, const char *frameName, const char *part1,
                       const char *part2, const char *localName, int flags) {
    CallFrame *framePtr;
    // Only -1 is an error; the other results mean a frame was found. The name's own message is
    // left in place.
    if (RuxGetFrame(interp, frameName, &framePtr) == -1) {
        return RUX_ERROR;
    }
    HeldName part1Ptr(part1);
    HeldName localNamePtr(localName);
    return ObjMakeUpvar(interp, framePtr, part1Ptr, part2, 0, localNamePtr, flags, -1);
}

int Rux_UpVar(Rux_Interp *interp, const char *frameName, const char *varName,
              const char *localName, int flags) {
    return UpVarCommon(interp, frameName, varName, nullptr, localName, flags);
}

int Rux_UpVar2(Rux_Interp *interp, const char *frameName, const char *part1, const char *part2,
               const char *localName, int flags) {
    return UpVarCommon(interp, frameName, part1, part2, localName, flags);
}

void Rux_GetVariableFullName(Rux_Interp *interp, Rux_Var *varPtr, Rux_Obj *objPtr) {
    // Nothing is appended for a variable that has no name of its own to give: none at all, an
    // element, or a record whose table is gone.
    if (varPtr == nullptr || RuxIsVarElement(varPtr)) {
        return;
    }
    Interp *iPtr = RuxAsInterp(interp);
    if (RuxIsVarHashed(varPtr)) {
        if (RuxIsVarEntryGone(varPtr)) {
            return;
        }
        Namespace *nsPtr = RuxVarHashTableOf(varPtr)->namespacePtr;
        // A variable x of namespace ::ns gives "::ns::x". The global namespace's name takes no
        // separator, and a record of a procedure's run-time table gives its bare name.
        if (nsPtr != nullptr) {
            Rux_AppendToObj(objPtr, nsPtr->fullName, -1);
            if (nsPtr != iPtr->globalNamespace) {
                Rux_AppendToObj(objPtr, "::", 2);
            }
        }
        Rux_AppendObjToObj(objPtr, RuxVarHashGetKey(varPtr));
        return;
    }
    // A compiled slot has no link to its name, so its number is worked out from its address within
    // the current frame. A slot of another frame falls outside the range and appends nothing.
    CallFrame *framePtr = iPtr->variableFrame;
    if (IsProcFrame(framePtr) && framePtr->compiledLocals != nullptr &&
        varPtr >= framePtr->compiledLocals &&
        varPtr < framePtr->compiledLocals + framePtr->compiledLocalCount) {
        Rux_Obj *namePtr =
            RuxLocalVarName(interp, static_cast<int>(varPtr - framePtr->compiledLocals));
        if (namePtr != nullptr) {
            Rux_AppendObjToObj(objPtr, namePtr);
        }
    }
}

// ------------------------------------------------------ teardown

void UnsetVarStruct(Rux_Var *varPtr, Rux_Var *arrayPtr, Interp *iPtr, Rux_Obj *part1Ptr,
                    Rux_Obj *part2Ptr, int flags, int index) {
    // The record is used again after trace scripts have run, so the caller must hold a count on
    // one that sits in a table. The array's unset traces count too, since they fire when an
    // element goes.
    bool traced = RuxIsVarTraced(varPtr) ||
                  (arrayPtr != nullptr && (arrayPtr->flags & VF_TRACED_UNSET));
    // Searches are filed under the record's address, so they have to end before the value moves
    // into the copy.
    if (arrayPtr != nullptr && (arrayPtr->flags & VF_SEARCHED)) {
        RuxDeleteSearches(iPtr, arrayPtr);
    } else if (varPtr->flags & VF_SEARCHED) {
        RuxDeleteSearches(iPtr, varPtr);
    }

    // The teardown works on a copy, so scripts run by unset traces find the
    // record itself already undefined (and free to be set again).
    Rux_Var dummyVar;
    // The copy stands on the stack and is no entry of a table, so the entry bits are left out of
    // it.
    dummyVar.flags = varPtr->flags & ~VF_ENTRY_BITS;
    dummyVar.value = varPtr->value;
    varPtr->flags &= ~VF_KIND_BITS;
    varPtr->value.objPtr = nullptr;

    if (traced) {
        VarTraceEntry *tracePtr = nullptr;
        if (RuxIsVarTraced(&dummyVar)) {
            // The registrations leave the record before any script runs. A trace set anew by a
            // script is then a fresh one on the record and is not freed with the old list.
            Rux_HashEntry *tPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
            if (tPtr != nullptr) {
                tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(tPtr));
                Rux_DeleteHashEntry(tPtr);
            }
            varPtr->flags &= ~VF_ALL_TRACES;
            if ((dummyVar.flags & VF_TRACED_UNSET) && tracePtr != nullptr) {
                int isNew;
                // The traces are run for the copy, so for that time the registrations are filed
                // under its address.
                tPtr = Rux_CreateHashEntry(&iPtr->varTraces, &dummyVar, &isNew);
                Rux_SetHashValue(tPtr, tracePtr);
            }
        }
        if ((dummyVar.flags & VF_TRACED_UNSET) ||
            (arrayPtr != nullptr && (arrayPtr->flags & VF_TRACED_UNSET))) {
            dummyVar.flags &= ~VF_IN_TRACE;
            RuxObjCallVarTraces(reinterpret_cast<Rux_Interp *>(iPtr), arrayPtr, &dummyVar,
                                part1Ptr, part2Ptr, (flags & kScopeFlags) | RUX_VTRACE_UNSET, 0,
                                index);
            // The list is fetched again because a script may have removed registrations from it.
            // The entry must go in any case, as its key is a stack address that is about to lose
            // its meaning.
            if (RuxIsVarTraced(&dummyVar)) {
                Rux_HashEntry *tPtr = Rux_FindHashEntry(&iPtr->varTraces, &dummyVar);
                if (tPtr != nullptr) {
                    tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(tPtr));
                    Rux_DeleteHashEntry(tPtr);
                }
            }
        }
        if (tracePtr != nullptr) {
            FreeTraceList(iPtr, varPtr, tracePtr);
        }
        dummyVar.flags &= ~VF_ALL_TRACES;
    }

    // The old value has been kept in the copy until the traces were done, and is released here
    // according to its kind.
    if (RuxIsVarScalar(&dummyVar) && dummyVar.value.objPtr != nullptr) {
        Rux_DecrRefCount(dummyVar.value.objPtr);
    } else if (RuxIsVarArray(&dummyVar)) {
        DeleteArray(iPtr, part1Ptr, &dummyVar, (flags & kScopeFlags) | RUX_VTRACE_UNSET, index);
    } else if (RuxIsVarLink(&dummyVar)) {
        Rux_Var *linkPtr = dummyVar.value.linkPtr;
        // Unsetting a link leaves the target's value alone. The target just loses one holder, and
        // it is removed if it is undefined and nobody else needs it.
        if (RuxIsVarHashed(linkPtr)) {
            (*RuxVarHashRefCount(linkPtr))--;
            RuxCleanupVar(linkPtr, nullptr);
        }
    }

    // A declaration keeps even an undefined variable in its table. Unsetting ends it and returns
    // its count; without that the record could not be cleaned up.
    if (varPtr->flags & VF_DECLARED) {
        varPtr->flags &= ~VF_DECLARED;
        if (RuxIsVarHashed(varPtr)) {
            (*RuxVarHashRefCount(varPtr))--;
        }
    }
}

void RuxDeleteNamespaceVars(Namespace *nsPtr) {
    VarHashTable *tablePtr = &nsPtr->varTable;
    Rux_Interp *interp = nsPtr->interp;
    Interp *iPtr = RuxAsInterp(interp);
    int flags = 0;
    // The scope flag is handed to the unset traces, so that a script's access by name goes to the
    // namespace being deleted.
    if (nsPtr == iPtr->globalNamespace) {
        flags = RUX_GLOBAL_ONLY;
    } else if (iPtr->variableFrame != nullptr && nsPtr == iPtr->variableFrame->namespacePtr) {
        flags = RUX_NAMESPACE_ONLY;
    }
    Rux_HashSearch search;
    // The walk starts again from the first record each time, because a script may have added or
    // removed variables in between. Each round removes the record it handled.
    for (Rux_Var *varPtr = VarHashFirstVar(tablePtr, &search); varPtr != nullptr;
         varPtr = VarHashFirstVar(tablePtr, &search)) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_IncrRefCount(namePtr);
        (*RuxVarHashRefCount(varPtr))++;
        // The full name is built while the record is still in its table, since a gone record has
        // none to give.
        Rux_GetVariableFullName(interp, varPtr, namePtr);
        UnsetVarStruct(varPtr, nullptr, iPtr, namePtr, nullptr, flags, -1);
        // An unset trace may have set the variable again or traced it anew;
        // nothing can reach it after this, so let that go too.
        DropVarTraces(iPtr, varPtr);
        if (!RuxIsVarUndefined(varPtr)) {
            UnsetVarStruct(varPtr, nullptr, iPtr, namePtr, nullptr, flags, -1);
            DropVarTraces(iPtr, varPtr);
        }
        Rux_DecrRefCount(namePtr);
        (*RuxVarHashRefCount(varPtr))--;
        // The entry goes even if links still hold the record. FreeVarEntry then marks it gone, and
        // later writes through those links fail.
        VarHashDeleteEntry(varPtr);
    }
    VarHashDeleteTable(tablePtr);
}

// Works like the deletion of a namespace's variables, except that traces get the plain key as the
// name. The contents are released here, while the memory of the table itself stays with the
// caller.
void RuxDeleteVars(Rux_Interp *interp, VarHashTable *tablePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    int flags = RUX_VTRACE_UNSET;
    if (iPtr->globalNamespace != nullptr && tablePtr == &iPtr->globalNamespace->varTable) {
        flags |= RUX_GLOBAL_ONLY;
    } else if (iPtr->variableFrame != nullptr &&
               tablePtr == &iPtr->variableFrame->namespacePtr->varTable) {
        flags |= RUX_NAMESPACE_ONLY;
    }
    Rux_HashSearch search;
    for (Rux_Var *varPtr = VarHashFirstVar(tablePtr, &search); varPtr != nullptr;
         varPtr = VarHashFirstVar(tablePtr, &search)) {
        (*RuxVarHashRefCount(varPtr))++;
        UnsetVarStruct(varPtr, nullptr, iPtr, RuxVarHashGetKey(varPtr), nullptr, flags, -1);
        DropVarTraces(iPtr, varPtr);
        if (!RuxIsVarUndefined(varPtr)) {
            UnsetVarStruct(varPtr, nullptr, iPtr, RuxVarHashGetKey(varPtr), nullptr, flags, -1);
            DropVarTraces(iPtr, varPtr);
        }
        (*RuxVarHashRefCount(varPtr))--;
        VarHashDeleteEntry(varPtr);
    }
    VarHashDeleteTable(tablePtr);
}

// Releases the slots from first on; the ones before it are released already.
void RuxDeleteCompiledLocalVars(Rux_Interp *interp, CallFrame *framePtr, int first) {
    int numLocals = framePtr->compiledLocalCount;
    Rux_Var *varPtr = framePtr->compiledLocals + first;
    for (int i = first; i < numLocals; i++, varPtr++) {
        // Zero flags mean no array, link, trace or declaration, so releasing the value is all
        // there is to do. This is the usual case when a procedure returns.
        if (varPtr->flags == 0) {
            // A plain scalar, or nothing: no trace to run, no count to drop.
            if (varPtr->value.objPtr != nullptr) {
                Rux_DecrRefCount(varPtr->value.objPtr);
                varPtr->value.objPtr = nullptr;
            }
        } else {
            DeleteCompiledLocal(RuxAsInterp(interp), framePtr, varPtr, i);
        }
    }
    // With the count at 0 the caches and look-ups no longer offer any of these slots.
    framePtr->compiledLocalCount = 0;
}

// ------------------------------------------------------ record operations

Rux_Obj *RuxPtrGetVar(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                      Rux_Obj *part2Ptr, int flags, int index) {
    // Read traces run before the value is examined, because they may set, change or unset the
    // variable. If one fails, its message stands and only the error code is set here.
    if (CallAccessTraces(interp, arrayPtr, varPtr, part1Ptr, part2Ptr, flags, VF_TRACED_READ,
                         RUX_VTRACE_READ, index) != RUX_OK) {
        goto errorReturn;
    }
    if (RuxIsVarScalar(varPtr) && !RuxIsVarUndefined(varPtr)) {
        // The value is borrowed from the variable. A caller that needs it after the variable may
        // have changed must take a reference.
        return varPtr->value.objPtr;
    }
    if (flags & RUX_LEAVE_ERR_MSG) {
        const char *reason;
        // An undefined record beside a defined array can only be a missing element, so the message
        // says that instead of calling the variable unknown.
        if (RuxIsVarUndefined(varPtr) && arrayPtr != nullptr && !RuxIsVarUndefined(arrayPtr)) {
            reason = noSuchElement;
        } else if (RuxIsVarArray(varPtr)) {
            reason = isArray;
        } else {
            reason = noSuchVar;
        }
        RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, "read", reason, index);
    }

errorReturn:
    Rux_SetErrorCode(interp, "RUX", "READ", "VARNAME", nullptr);
    // The look-up may have created this record just for the read. It is undefined still, so it is
    // released unless someone holds it.
    if (RuxIsVarUndefined(varPtr)) {
        RuxCleanupVar(varPtr, arrayPtr);
    }
    return nullptr;
}

int RuxAppendToVarFast(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr,
                       Rux_Obj *newValuePtr) {
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    // Returns -1, with nothing changed, when the append needs the full path: the variable has no
    // value or a shared one, a write trace must run, or the new value has no holder and would need
    // discarding. For an array valuePtr is no value at all, which is why the flags are tested
    // before it is used.
    if ((varPtr->flags & (VF_ARRAY | VF_ENTRY_GONE | VF_TRACED_WRITE)) ||
        (arrayPtr != nullptr && (arrayPtr->flags & VF_TRACED_WRITE)) || valuePtr == nullptr ||
        Rux_IsShared(valuePtr) || newValuePtr->refCount == 0) {
        return -1;
    }
    return RuxAppendTextFast(interp, valuePtr, newValuePtr);
}

// Stores the value, runs the write traces and returns what the variable holds afterwards. A value
// that arrives without references is taken over: the variable keeps it, or it is discarded when it
// was only appended or the call fails early.
Rux_Obj *RuxPtrSetVar(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                      Rux_Obj *part2Ptr, Rux_Obj *newValuePtr, int flags, int index) {
    Interp *iPtr = RuxAsInterp(interp);
    // Noted on entry, since the count changes once the value is stored.
    bool cleanupOnEarlyError = newValuePtr->refCount == 0;
    // A value that is no list fails with the list's own error code, as the
    // lappend command reports it.
    bool keepsErrorCode = false;
    Rux_Obj *oldValuePtr;

    // A record without a table could be set but never found by name again, so the write is
    // refused. The reason tells a deleted array from a deleted namespace.
    if (RuxIsVarEntryGone(varPtr)) {
        if (flags & RUX_LEAVE_ERR_MSG) {
            RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, "set",
                            RuxIsVarElement(varPtr) ? danglingElement : danglingVar, index);
        }
        goto earlyError;
    }
    if (RuxIsVarArray(varPtr)) {
        if (flags & RUX_LEAVE_ERR_MSG) {
            RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, "set", isArray, index);
        }
        goto earlyError;
    }

    oldValuePtr = varPtr->value.objPtr;
    if (flags & RUX_VAR_LIST_ELEMENT) {
        Rux_Obj *basePtr;
        if (flags & RUX_VAR_APPEND) {
            // An unset variable counts as an empty list here, so the first append creates it.
            if (oldValuePtr == nullptr) {
                basePtr = Rux_NewObj();
                Rux_IncrRefCount(basePtr);
                varPtr->value.objPtr = basePtr;
            } else if (Rux_IsShared(oldValuePtr)) {
                // Other holders of a shared list must not see it grow, so the variable gets a copy
                // of its own first.
                basePtr = Rux_DuplicateObj(oldValuePtr);
                Rux_IncrRefCount(basePtr);
                varPtr->value.objPtr = basePtr;
                Rux_DecrRefCount(oldValuePtr);
            } else {
                basePtr = oldValuePtr;
            }
            if (Rux_ListObjAppendElement(interp, basePtr, newValuePtr) != RUX_OK) {
                keepsErrorCode = true;
                goto earlyError;
            }
        } else {
            // The old value is released only after the new one is in the
            // list, since the two may be the same value.
            basePtr = Rux_NewObj();
            Rux_IncrRefCount(basePtr);
            // Without the append flag the variable is replaced by a new list whose one element is
            // the value.
            Rux_ListObjAppendElement(interp, basePtr, newValuePtr);
            varPtr->value.objPtr = basePtr;
            if (oldValuePtr != nullptr) {
                Rux_DecrRefCount(oldValuePtr);
            }
        }
    } else if (flags & RUX_VAR_APPEND) {
        // Appending to a variable without a value is the same as setting it.
        if (oldValuePtr == nullptr) {
            varPtr->value.objPtr = newValuePtr;
            Rux_IncrRefCount(newValuePtr);
        } else {
            // The size is checked before anything changes, so a result that would be too long
            // leaves the variable as it was.
            if (RuxCheckAppendSize((flags & RUX_LEAVE_ERR_MSG) ? interp : nullptr, oldValuePtr,
                                   newValuePtr) != RUX_OK) {
                keepsErrorCode = true;
                goto earlyError;
            }
            // Appending a value to itself needs a copy to append to.
            if (Rux_IsShared(oldValuePtr) || oldValuePtr == newValuePtr) {
                Rux_Obj *copyPtr = Rux_DuplicateObj(oldValuePtr);
                RuxContinuationsCopy(copyPtr, oldValuePtr);
                Rux_IncrRefCount(copyPtr);
                varPtr->value.objPtr = copyPtr;
                Rux_AppendObjToObj(copyPtr, newValuePtr);
                Rux_DecrRefCount(oldValuePtr);
            } else {
                Rux_AppendObjToObj(oldValuePtr, newValuePtr);
            }
            // Its text is in the variable now; a value handed over without
            // references is no longer needed.
            if (cleanupOnEarlyError) {
                DiscardIfUnreferenced(newValuePtr);
            }
        }
    } else if (newValuePtr != oldValuePtr) {
        varPtr->value.objPtr = newValuePtr;
        // The new value is counted before the old one is released, because the old one may be what
        // keeps it alive, as a list does its element.
        Rux_IncrRefCount(newValuePtr);
        if (oldValuePtr != nullptr) {
            Rux_DecrRefCount(oldValuePtr);
        }
    }

    // Write traces run after the store, so they see the new value and may replace it.
    if (CallAccessTraces(interp, arrayPtr, varPtr, part1Ptr, part2Ptr, flags, VF_TRACED_WRITE,
                         RUX_VTRACE_WRITE, index) != RUX_OK) {
        // A trace that refused with an error code of its own keeps it.
        if ((flags & RUX_LEAVE_ERR_MSG) && iPtr->errorCode != nullptr) {
            goto traceRefused;
        }
        goto cleanup;
    }
    if (RuxIsVarScalar(varPtr) && !RuxIsVarUndefined(varPtr)) {
        // Read from the record once more, since a trace may have stored something else.
        return varPtr->value.objPtr;
    }
    // A write trace unset the variable, or deleted its namespace and left
    // this the last hold on the record.
    RuxCleanupVar(varPtr, arrayPtr);
    // The write itself succeeded, so the result must not be null, which stands for failure.
    return iPtr->emptyValue;

earlyError:
    if (cleanupOnEarlyError) {
        DiscardIfUnreferenced(newValuePtr);
    }
    if (keepsErrorCode) {
        goto traceRefused;
    }
cleanup:
    // The general code for a failed write. The paths that already have a more exact one jump past
    // it.
    Rux_SetErrorCode(interp, "RUX", "WRITE", "VARNAME", nullptr);
traceRefused:
    // A record created for this write may still be undefined, and then it is released.
    if (RuxIsVarUndefined(varPtr)) {
        RuxCleanupVar(varPtr, arrayPtr);
    }
    return nullptr;
}

int RuxPtrUnsetVar(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                   Rux_Obj *part2Ptr, int flags, int index) {
    Interp *iPtr = RuxAsInterp(interp);
    // Judged first, because after the teardown the record has no value either way. The teardown
    // runs even for an undefined variable, so its traces, declaration and searches go too.
    int result = RuxIsVarUndefined(varPtr) ? RUX_ERROR : RUX_OK;
    // The hold keeps the record alive while unset traces run, as they may drop the other counts on
    // it.
    if (RuxIsVarHashed(varPtr)) {
        (*RuxVarHashRefCount(varPtr))++;
    }
    UnsetVarStruct(varPtr, arrayPtr, iPtr, part1Ptr, part2Ptr, flags, index);
    if (result != RUX_OK && (flags & RUX_LEAVE_ERR_MSG)) {
        RuxObjVarErrMsg(interp, part1Ptr, part2Ptr, "unset",
                        arrayPtr != nullptr ? noSuchElement : noSuchVar, index);
        Rux_SetErrorCode(interp, "RUX", "UNSET", "VARNAME", nullptr);
    }
    if (RuxIsVarHashed(varPtr)) {
        (*RuxVarHashRefCount(varPtr))--;
    }
    // The cleanup comes after the hold is given back: CleanupOne removes a record in a table only
    // at count 1.
    RuxCleanupVar(varPtr, arrayPtr);
    return result;
}

// Reads the variable, adds to it and writes it back through RuxPtrSetVar, so both read and write
// traces run. The result belongs to the variable.
Rux_Obj *RuxPtrIncrObjVar(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr,
                          Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, Rux_Obj *incrPtr, int flags,
                          int index) {
    // Both records are written after read traces ran, which may unset the
    // variable or its whole array, or delete their namespace.
    RuxHoldVar(varPtr);
    RuxHoldVar(arrayPtr);
    Rux_Obj *varValuePtr = RuxPtrGetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, flags, index);
    if (varValuePtr == nullptr) {
        // The failure is no error of the increment, which goes on from 0:
        // nothing of it may outlive the increment's success.
        Rux_ResetResult(interp);
        // A variable that cannot be read counts as 0, so incrementing an unset one by 5 leaves it
        // at 5.
        varValuePtr = Rux_NewIntObj(0);
    } else if (Rux_IsShared(varValuePtr)) {
        varValuePtr = Rux_DuplicateObj(varValuePtr);
    }
    Rux_Obj *resultPtr = nullptr;
    if (RuxIncrObj(interp, varValuePtr, incrPtr) == RUX_OK) {
        resultPtr = RuxPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, varValuePtr, flags,
                                 index);
    } else {
        // A failed increment leaves a copy or a fresh 0 without a holder, and it is freed here.
        // The variable's own value has a reference and is untouched by this.
        DiscardIfUnreferenced(varValuePtr);
    }
    RuxLetGoVar(varPtr);
    RuxLetGoVar(arrayPtr);
    // While held, an undefined record could not be cleaned up by the calls above, so this is done
    // now that the holds are gone.
    RuxCleanupVar(varPtr, arrayPtr);
    return resultPtr;
}

// ------------------------------------------------------ name operations

Rux_Obj *RuxIncrObjVar2(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr,
                        Rux_Obj *incrPtr, int flags) {
    Rux_Var *arrayPtr;
    // Both parts may be created, since the increment will write the variable anyway. A failed
    // increment releases a record that stayed undefined.
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "read", 1, 1, &arrayPtr);
    if (varPtr == nullptr) {
        Rux_AddErrorInfo(interp, "\n    (reading value of variable to increment)");
        return nullptr;
    }
    return RuxPtrIncrObjVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, incrPtr, flags, -1);
}

Rux_Obj *Rux_ObjGetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags) {
    // Flags for appending or list building have no meaning for a read and are dropped.
    flags &= kScopeFlags | RUX_LEAVE_ERR_MSG;
    Rux_Var *arrayPtr;
    // An element is created if missing while an array is not. That gives a read trace on the array
    // a record to fill in; if none does, RuxPtrGetVar releases the undefined element again.
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "read", 0, 1, &arrayPtr);
    if (varPtr == nullptr) {
        return nullptr;
    }
    return RuxPtrGetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, flags, -1);
}

Rux_Obj *Rux_GetVar2Ex(Rux_Interp *interp, const char *part1, const char *part2, int flags) {
    HeldName part1Ptr(part1);
    HeldName part2Ptr(part2, kNullStaysNull);
    return Rux_ObjGetVar2(interp, part1Ptr, part2Ptr, flags);
}

const char *Rux_GetVar2(Rux_Interp *interp, const char *part1, const char *part2, int flags) {
    Rux_Obj *objPtr = Rux_GetVar2Ex(interp, part1, part2, flags);
    // The text belongs to the variable's value. It is valid until the variable is changed or
    // unset, so a caller that needs it longer must copy it.
    return objPtr != nullptr ? Rux_GetString(objPtr) : nullptr;
}

const char *Rux_GetVar(Rux_Interp *interp, const char *varName, int flags) {
    return Rux_GetVar2(interp, varName, nullptr, flags);
}

Rux_Obj *Rux_ObjSetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr,
                        Rux_Obj *newValuePtr, int flags) {
    // Flags outside this set are dropped, among them RUX_VAR_NO_RESOLVERS, so resolvers always
    // have their say in a write by name.
    flags &= kScopeFlags | RUX_LEAVE_ERR_MSG | RUX_VAR_APPEND | RUX_VAR_LIST_ELEMENT;
    // Judged before the lookup: its error message may replace the result,
    // and a value held only as the result is gone after that.
    const bool unreferenced = newValuePtr->refCount == 0;
    Rux_Var *arrayPtr;
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "set", 1, 1, &arrayPtr);
    if (varPtr == nullptr) {
        // The caller gave the value away, so it is freed even though no variable was found to take
        // it.
        if (unreferenced) {
            Rux_IncrRefCount(newValuePtr);
            Rux_DecrRefCount(newValuePtr);
        }
        return nullptr;
    }
    return RuxPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, newValuePtr, flags, -1);
}

Rux_Obj *Rux_SetVar2Ex(Rux_Interp *interp, const char *part1, const char *part2,
                       Rux_Obj *newValuePtr, int flags) {
    HeldName part1Ptr(part1);
    HeldName part2Ptr(part2, kNullStaysNull);
    return Rux_ObjSetVar2(interp, part1Ptr, part2Ptr, newValuePtr, flags);
}

const char *Rux_SetVar2(Rux_Interp *interp, const char *part1, const char *part2,
                        const char *newValue, int flags) {
    // The new value has no references, so the variable becomes its owner, and when the write fails
    // it is discarded on the way. The text returned is the variable's own, after any write trace.
    Rux_Obj *resultPtr =
        Rux_SetVar2Ex(interp, part1, part2, Rux_NewStringObj(newValue, -1), flags);
    return resultPtr != nullptr ? Rux_GetString(resultPtr) : nullptr;
}

const char *Rux_SetVar(Rux_Interp *interp, const char *varName, const char *newValue,
                       int flags) {
    return Rux_SetVar2(interp, varName, nullptr, newValue, flags);
}

int RuxObjUnsetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags) {
    Rux_Var *arrayPtr;
    // Nothing is created for an unset. A name that does not exist fails in the look-up, while an
    // undefined record that does exist goes on to RuxPtrUnsetVar, which reports the failure.
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, flags, "unset", 0, 0, &arrayPtr);
    if (varPtr == nullptr) {
        return RUX_ERROR;
    }
    return RuxPtrUnsetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, flags, -1);
}

int Rux_UnsetVar2(Rux_Interp *interp, const char *part1, const char *part2, int flags) {
    HeldName part1Ptr(part1);
    HeldName part2Ptr(part2, kNullStaysNull);
    // Only the scope flags and the wish for a message are let through from the caller.
    return RuxObjUnsetVar2(interp, part1Ptr, part2Ptr, flags & (kScopeFlags | RUX_LEAVE_ERR_MSG));
}

int Rux_UnsetVar(Rux_Interp *interp, const char *varName, int flags) {
    return Rux_UnsetVar2(interp, varName, nullptr, flags);
}

} // extern "C"
