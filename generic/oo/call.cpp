// call.cpp - call chains, method dispatch and the contexts of running calls.
//
// A method call runs a chain: filters first, then every implementation the
// name reaches through mixins, the object and its class hierarchy, each
// once and as late as the hierarchy allows.  Building one walks the class
// graph, so a chain is kept in the very value that named the method (the
// literal of a compiled call), in a table of the object or, for objects
// without definitions of their own, of their class, and is reused while its
// stamps (the change epoch, the stamp object's creation number and epoch)
// and flags still match.  A repeated call with a literal name therefore
// reaches its chain without a lookup, and allocates only its context on the
// evaluation stack.
#include "oo/ooInt.h"

#include <algorithm>
#include <cstring>

namespace {

// ------------------------------------------------------- method-name values

void FreeMethodNameRep(Rux_Obj *objPtr) {
    // The value owns one reference on its chain. Dropping it frees the chain only when no table,
    // context or other value still holds one.
    RuxOODeleteChain(static_cast<RuxOOCallChain *>(objPtr->internalRep.twoPtrValue.ptr1));
    objPtr->typePtr = nullptr;
}

void DupMethodNameRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr);

// Only StashCallChain gives a value this type: it has no string update and
// no conversion from a string.
const Rux_ObjType methodNameType = {"RuxOO method name", FreeMethodNameRep, DupMethodNameRep,
                                    nullptr, nullptr};

// A duplicate shares the chain instead of copying it, so each copy of the value adds its own
// reference, to be dropped by FreeMethodNameRep.
void DupMethodNameRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    auto *callPtr = static_cast<RuxOOCallChain *>(srcPtr->internalRep.twoPtrValue.ptr1);
    callPtr->refCount++;
    dupPtr->internalRep.twoPtrValue.ptr1 = callPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    dupPtr->typePtr = &methodNameType;
}

// Puts a chain into a value while keeping its text. The value takes a reference of its own, and
// the one the caller holds stays with the caller.
void StashCallChain(Rux_Obj *objPtr, RuxOOCallChain *callPtr) {
    // Counted before the old representation goes: if the value already holds this same chain,
    // freeing that representation first could drop its last reference.
    callPtr->refCount++;
    // The text must exist before the old representation is freed, as nothing could rebuild it from
    // a chain afterwards.
    Rux_GetString(objPtr);
    RuxFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = callPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &methodNameType;
}

// ------------------------------------------------------------ chain records

struct ChainBuilder {
    // The chain being filled; the builder borrows it and changes no reference count.
    RuxOOCallChain *callPtr;
    // Entries below this index are finished filters that later additions neither search nor move.
    // It is 0 while the filters themselves are collected.
    int filterLength;
    // The object the chain is built for; its class decides which private methods are let in.
    RuxOOObject *oPtr;
};

// Either bit in the flags of a path says that the first definition of the name was met there, so
// later ones are taken whatever their visibility.
constexpr int SETTLED = CALL_SETTLED_PRIVATE | CALL_SETTLED_PUBLIC;

// Objects flagged OBJ_CLASS_CACHE share chains through their class, so the stamps must come from
// the class's own object; stamps of one instance would fail for the next.
RuxOOObject *StampObject(RuxOOObject *oPtr) {
    return (oPtr->flags & OBJ_CLASS_CACHE) ? oPtr->selfClass->thisPtr : oPtr;
}

// Tells whether a chain may serve this object and these flags without rebuilding. The mask names
// the flag bits that must agree. CALL_CLASS_CACHE is added in the same way as InitCallChain does,
// so that a chain shared by a class is not taken for an object with definitions of its own.
bool IsStillValid(RuxOOCallChain *callPtr, RuxOOObject *oPtr, int flags, int mask) {
    RuxOOObject *stampPtr = oPtr;
    if (oPtr->flags & OBJ_CLASS_CACHE) {
        stampPtr = oPtr->selfClass->thisPtr;
        flags |= CALL_CLASS_CACHE;
    }
    // All three stamps must match: the creation number tells apart two objects that use the same
    // name value, the foundation epoch covers changes across classes, and the object epoch covers
    // changes to the stamp object alone.
    return callPtr->objectCreationEpoch == stampPtr->creationEpoch &&
           callPtr->epoch == oPtr->foundation->epoch && callPtr->objectEpoch == stampPtr->epoch &&
           ((callPtr->flags ^ flags) & mask) == 0;
}

// The new chain carries one reference, which belongs to the caller and normally passes to the
// context made by NewContext.
RuxOOCallChain *NewChain() {
    auto *callPtr = reinterpret_cast<RuxOOCallChain *>(Rux_Alloc(sizeof(RuxOOCallChain)));
    memset(callPtr, 0, sizeof(RuxOOCallChain));
    // The entries start inside the record itself, so a record must not be copied bytewise: the
    // copy would point into the original.
    callPtr->chain = callPtr->staticChain;
    callPtr->refCount = 1;
    return callPtr;
}

void InitCallChain(RuxOOCallChain *callPtr, RuxOOObject *oPtr, int flags) {
    // Only the bits that describe the kind of call are recorded. The settled bits belong to one
    // path of the walk and would spoil the comparison in IsStillValid.
    callPtr->flags = flags & (CALL_PUBLIC | CALL_PRIVATE | CALL_CONSTRUCTOR | CALL_DESTRUCTOR |
                              CALL_FORCE_UNKNOWN | CALL_IN_FILTER);
    if (oPtr->flags & OBJ_CLASS_CACHE) {
        callPtr->flags |= CALL_CLASS_CACHE;
    }
    RuxOOObject *stampPtr = StampObject(oPtr);
    callPtr->epoch = oPtr->foundation->epoch;
    callPtr->objectCreationEpoch = stampPtr->creationEpoch;
    callPtr->objectEpoch = stampPtr->epoch;
}

// Adds one implementation at the end of the chain, or moves it there if it is already present. A
// non-null doneFilters marks the entry as a filter. The chain takes no reference on the method;
// HoldMethods does that for the time of a call.
void AddMethodToCallChain(RuxOOMethod *mPtr, ChainBuilder *cbPtr, Rux_HashTable *doneFilters,
                          RuxOOClass *filterDecl) {
    // The method is null when a class has no constructor or destructor. A record without a type
    // can still decide visibility in Settle, but has nothing to run.
    if (mPtr == nullptr || mPtr->typePtr == nullptr) {
        return;
    }
    RuxOOCallChain *callPtr = cbPtr->callPtr;
    // A private class method counts only when the object's own class declares it, unless the call
    // has CALL_PRIVATE. One declared by an object has no declaring class and passes.
    if (!(callPtr->flags & CALL_PRIVATE) && (mPtr->flags & PRIVATE_METHOD) &&
        mPtr->declaringClassPtr != nullptr && mPtr->declaringClassPtr != cbPtr->oPtr->selfClass) {
        return;
    }
    const int isFilter = doneFilters != nullptr ? 1 : 0;
    // Moving a repeated entry puts shared ancestors last. With D inheriting from B and C, and both
    // from A, the walk meets D, B, A, C, A: the chain D B A C becomes D B C A. A method already
    // used as a filter may still appear once more as an ordinary entry.
    for (int i = cbPtr->filterLength; i < callPtr->numChain; i++) {
        if (callPtr->chain[i].mPtr == mPtr && callPtr->chain[i].isFilter == isFilter) {
            // Met again on a later path: it moves behind everything it must
            // follow, keeping the class that named it as a filter.
            RuxOOClass *declPtr = callPtr->chain[i].filterDeclarer;
            for (; i < callPtr->numChain - 1; i++) {
                callPtr->chain[i] = callPtr->chain[i + 1];
            }
            // The loop has left i at the last slot, whose old content was shifted down or was this
            // very entry, so the length stays the same.
            callPtr->chain[i] = {mPtr, isFilter, declPtr};
            return;
        }
    }
    // The record has room for four entries. The fifth moves them to the heap, and from then on the
    // block grows by one entry for each addition.
    if (callPtr->numChain == 4) {
        auto *heapPtr =
            reinterpret_cast<RuxOOChainEntry *>(Rux_Alloc(5 * sizeof(RuxOOChainEntry)));
        memcpy(heapPtr, callPtr->staticChain, 4 * sizeof(RuxOOChainEntry));
        callPtr->chain = heapPtr;
    } else if (callPtr->numChain > 4) {
        callPtr->chain = reinterpret_cast<RuxOOChainEntry *>(
            Rux_Realloc(reinterpret_cast<char *>(callPtr->chain),
                        static_cast<unsigned>((callPtr->numChain + 1) * sizeof(RuxOOChainEntry))));
    }
    callPtr->chain[callPtr->numChain++] = {mPtr, isFilter, filterDecl};
}

RuxOOMethod *FindMethod(Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    // An object without methods of its own has no table at all.
    if (tablePtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, reinterpret_cast<char *>(nameObj));
    return hPtr != nullptr ? static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// The first definition found decides visibility; returns false when a public
// call must take nothing more from this path.
bool Settle(RuxOOMethod *mPtr, int &flags) {
    // The flags are changed in the caller's copy, which it then hands on to the superclasses.
    // Sibling paths have their own copies and settle for themselves.
    if (flags & SETTLED) {
        return true;
    }
    // A call that is not public accepts the first definition whatever its visibility, and thereby
    // all later ones on the path.
    if (!(flags & CALL_PUBLIC)) {
        flags |= CALL_SETTLED_PRIVATE;
        return true;
    }
    if (mPtr->flags & PUBLIC_METHOD) {
        flags |= CALL_SETTLED_PUBLIC;
        return true;
    }
    // The first definition met is not public, so it hides the name: a public definition further up
    // this path must not be reached either.
    return false;
}

// The class graph is walked depth-first on a stack of its own, never on the
// machine stack: a script may make it as deep as it likes.
template <typename T> class WorkStack {
  public:
    WorkStack() = default;
    WorkStack(const WorkStack &) = delete;
    WorkStack &operator=(const WorkStack &) = delete;
    ~WorkStack() {
        if (items_ != inline_) {
            Rux_Free(reinterpret_cast<char *>(items_));
        }
    }
    // Growth copies the items bytewise and runs no constructors or destructors on the new block,
    // so T must be a plain type such as ClassTask. The 17th push moves from the 16 inline slots to
    // a heap block of 32.
    void Push(const T &item) {
        if (count_ == room_) {
            auto *bigger = reinterpret_cast<T *>(
                Rux_Alloc(static_cast<unsigned>(2 * room_ * sizeof(T))));
            memcpy(static_cast<void *>(bigger), items_, static_cast<size_t>(count_) * sizeof(T));
            if (items_ != inline_) {
                Rux_Free(reinterpret_cast<char *>(items_));
            }
            items_ = bigger;
            room_ *= 2;
        }
        items_[count_++] = item;
    }
    // The last item pushed comes out first, which is why the pushing functions run through their
    // lists backwards.
    bool Pop(T &item) {
        if (count_ == 0) {
            return false;
        }
        item = items_[--count_];
        return true;
    }

  private:
    T inline_[16];
    T *items_ = inline_;
    int count_ = 0;
    int room_ = 16;
};

// A class to visit (its mixins first), or, once they are done, the class's
// own step and then its superclasses; each with the flags of its path.
struct ClassTask {
    RuxOOClass *clsPtr;
    int flags;
    bool own;
};

// Pushes a class's visit: its own step goes below the visits of its mixins,
// so that they, in order, run first.
void PushVisit(WorkStack<ClassTask> &stack, RuxOOClass *clsPtr, int flags) {
    // For a class C with mixins M1 and M2 the stack holds, from the bottom, C's own step, M2, M1.
    // All that M1 pushes is finished before M2 comes up, and C's step follows both. Each item has
    // a copy of the flags, so what a mixin settles does not reach C.
    stack.Push({clsPtr, flags, true});
    for (int i = clsPtr->mixins.num - 1; i >= 0; i--) {
        stack.Push({clsPtr->mixins.list[i], flags, false});
    }
}

// Called after the class's own step with the flags as that step left them, so a visibility settled
// in the class holds for everything above it.
void PushSuperclasses(WorkStack<ClassTask> &stack, RuxOOClass *clsPtr, int flags) {
    for (int i = clsPtr->superclasses.num - 1; i >= 0; i--) {
        stack.Push({clsPtr->superclasses.list[i], flags, false});
    }
}

void AddSimpleClassChainToCallContext(RuxOOClass *startPtr, Rux_Obj *nameObj, ChainBuilder *cbPtr,
                                      Rux_HashTable *doneFilters, int startFlags,
                                      RuxOOClass *filterDecl) {
    // No record of visited classes is kept: a class reached by several paths is visited on each,
    // and AddMethodToCallChain keeps its last position. The walk therefore needs a class graph
    // without cycles to come to an end.
    WorkStack<ClassTask> stack;
    stack.Push({startPtr, startFlags, false});
    ClassTask task;
    while (stack.Pop(task)) {
        if (!task.own) {
            PushVisit(stack, task.clsPtr, task.flags);
            continue;
        }
        RuxOOClass *clsPtr = task.clsPtr;
        int flags = task.flags;
        // Constructors and destructors are taken straight from the class, without name or
        // visibility; nameObj is not read here and may be null.
        if (flags & CALL_CONSTRUCTOR) {
            AddMethodToCallChain(clsPtr->constructorPtr, cbPtr, doneFilters, filterDecl);
        } else if (flags & CALL_DESTRUCTOR) {
            AddMethodToCallChain(clsPtr->destructorPtr, cbPtr, doneFilters, filterDecl);
        } else if (RuxOOMethod *mPtr = FindMethod(&clsPtr->classMethods, nameObj)) {
            if (!Settle(mPtr, flags)) {
                // Leaving the step here also leaves out the superclasses, so the hidden name takes
                // nothing more from this path. Tasks already on the stack for other paths go on.
                continue;
            }
            AddMethodToCallChain(mPtr, cbPtr, doneFilters, filterDecl);
        }
        // Also reached when the class does not define the name; the flags are then unchanged and
        // the decision falls to a superclass.
        PushSuperclasses(stack, clsPtr, flags);
    }
}

// Collects every implementation of one name for an object in running order: the object's mixins,
// its own method, then its class hierarchy. It serves both ordinary methods and filters, the
// latter told by a non-null doneFilters.
void AddSimpleChainToCallContext(RuxOOObject *oPtr, Rux_Obj *nameObj, ChainBuilder *cbPtr,
                                 Rux_HashTable *doneFilters, int flags, RuxOOClass *filterDecl) {
    const bool special = (flags & (CALL_CONSTRUCTOR | CALL_DESTRUCTOR | CALL_FORCE_UNKNOWN)) != 0;
    RuxOOMethod *mPtr = nullptr;
    if (!special) {
        // The object's own method is looked up first although it runs after the mixins, because
        // its visibility decides for all of them. If a public call meets one that is not public,
        // nothing at all is added.
        mPtr = FindMethod(oPtr->methodsPtr, nameObj);
        if (mPtr != nullptr && !Settle(mPtr, flags)) {
            return;
        }
    }
    // The object's mixins take part in its destruction as in its method
    // calls.  A constructor chain is its class's alone: it is cached on the
    // class, and built before the object can have mixins of its own.
    if (!(flags & (CALL_CONSTRUCTOR | CALL_FORCE_UNKNOWN))) {
        for (int i = 0; i < oPtr->mixins.num; i++) {
            AddSimpleClassChainToCallContext(oPtr->mixins.list[i], nameObj, cbPtr, doneFilters,
                                             flags, filterDecl);
        }
    }
    // Added after the mixins so that they wrap the object's own method, which in turn comes before
    // those of the class.
    if (mPtr != nullptr) {
        AddMethodToCallChain(mPtr, cbPtr, doneFilters, filterDecl);
    }
    AddSimpleClassChainToCallContext(oPtr->selfClass, nameObj, cbPtr, doneFilters, flags,
                                     filterDecl);
}

// Walks the hierarchy from one class and turns each filter name found there into implementations
// looked up on the object itself, not just on the class that named the filter.
void AddClassFiltersToCallContext(RuxOOObject *oPtr, RuxOOClass *startPtr, ChainBuilder *cbPtr,
                                  Rux_HashTable *doneFilters) {
    WorkStack<ClassTask> stack;
    stack.Push({startPtr, 0, false});
    ClassTask task;
    while (stack.Pop(task)) {
        if (!task.own) {
            PushVisit(stack, task.clsPtr, 0);
            continue;
        }
        RuxOOClass *clsPtr = task.clsPtr;
        for (int i = 0; i < clsPtr->filters.num; i++) {
            Rux_Obj *filterObj = clsPtr->filters.list[i];
            int isNew;
            Rux_CreateHashEntry(doneFilters, reinterpret_cast<char *>(filterObj), &isNew);
            // The first class on the walk to name a filter becomes its declarer; a later class
            // with the same filter name adds nothing.
            if (isNew) {
                // The flags are 0, so a filter may be a method that is not public.
                AddSimpleChainToCallContext(oPtr, filterObj, cbPtr, doneFilters, 0, clsPtr);
            }
        }
        PushSuperclasses(stack, clsPtr, 0);
    }
}

// Fills the front of the chain while filterLength is still 0. The table of names is shared by all
// the class walks, so one filter name is expanded by only one of them.
void CollectFilters(RuxOOObject *oPtr, ChainBuilder *cbPtr) {
    Rux_HashTable doneFilters;
    Rux_InitObjHashTable(&doneFilters);
    for (int i = 0; i < oPtr->mixins.num; i++) {
        AddClassFiltersToCallContext(oPtr, oPtr->mixins.list[i], cbPtr, &doneFilters);
    }
    for (int i = 0; i < oPtr->filters.num; i++) {
        // The object's own filters neither look at the table nor enter it. If a class names the
        // same filter as well, its implementations move to the later position but keep the
        // declarer first recorded.
        AddSimpleChainToCallContext(oPtr, oPtr->filters.list[i], cbPtr, &doneFilters, 0, nullptr);
    }
    AddClassFiltersToCallContext(oPtr, oPtr->selfClass, cbPtr, &doneFilters);
    Rux_DeleteHashTable(&doneFilters);
}

Rux_HashTable *NewChainTable() {
    auto *tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitObjHashTable(tablePtr);
    return tablePtr;
}

// The table takes a reference of its own and gives up the one it had on an older chain under the
// same name.
void StoreInTable(Rux_HashTable *tablePtr, Rux_Obj *nameObj, RuxOOCallChain *callPtr) {
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, reinterpret_cast<char *>(nameObj), &isNew);
    // An entry may exist with a null value, left behind when a lookup dropped a stale chain.
    if (!isNew && Rux_GetHashValue(hPtr) != nullptr) {
        RuxOODeleteChain(static_cast<RuxOOCallChain *>(Rux_GetHashValue(hPtr)));
    }
    callPtr->refCount++;
    Rux_SetHashValue(hPtr, callPtr);
}

// Takes over the caller's reference on the chain without counting again, and adds one on the
// object so that it outlives the call. RuxOODeleteContext gives both back.
RuxOOCallContext *NewContext(RuxOOObject *oPtr, RuxOOCallChain *callPtr) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(
        RuxStackAlloc(oPtr->foundation->interp, sizeof(RuxOOCallContext)));
    oPtr->refCount++;
    contextPtr->oPtr = oPtr;
    contextPtr->index = 0;
    // The object and the method name are two words the method does not get as arguments. In a call
    // "obj foo a" it sees only a; for an unknown handler the count drops to 1, so that it sees foo
    // and a.
    contextPtr->skip = 2;
    contextPtr->callPtr = callPtr;
    return contextPtr;
}

// --------------------------------------------------------------- dispatch

// A running call holds every method of its chain and the records that
// declared them: a method may destroy its own class, and its body, its error
// lines and self still read the declarer afterwards.
void HoldMethods(RuxOOCallChain *callPtr) {
    for (int i = 0; i < callPtr->numChain; i++) {
        RuxOOMethod *mPtr = callPtr->chain[i].mPtr;
        mPtr->refCount++;
        // The class record and the object that stands for it are counted separately, so both need
        // a hold.
        if (RuxOOClass *clsPtr = mPtr->declaringClassPtr) {
            clsPtr->refCount++;
            clsPtr->thisPtr->refCount++;
        }
        if (RuxOOObject *oPtr = mPtr->declaringObjectPtr) {
            oPtr->refCount++;
        }
    }
}

// Undoes HoldMethods entry by entry and must run exactly once for each hold, while the chain
// itself is still alive.
void ReleaseMethods(RuxOOCallChain *callPtr) {
    for (int i = 0; i < callPtr->numChain; i++) {
        RuxOOMethod *mPtr = callPtr->chain[i].mPtr;
        // The declarers are read before the method's reference goes, as that may free the record
        // they are read from. The class's object is fetched before the class is released for the
        // same reason.
        RuxOOClass *clsPtr = mPtr->declaringClassPtr;
        RuxOOObject *oPtr = mPtr->declaringObjectPtr;
        RuxOODelMethodRef(mPtr);
        if (clsPtr != nullptr) {
            RuxOOObject *clsObjPtr = clsPtr->thisPtr;
            RuxOODelClassRef(clsPtr);
            RuxOODelObjectRef(clsObjPtr);
        }
        if (oPtr != nullptr) {
            RuxOODelObjectRef(oPtr);
        }
    }
}

// Ends only the holds taken by RuxOOInvokeContext. The context is not deleted here and stays with
// whoever created it.
int FinalizeMethodRefs(Rux_ClientData data[], Rux_Interp *, int result) {
    ReleaseMethods(static_cast<RuxOOCallContext *>(data[0])->callPtr);
    return result;
}

// The end of a call made through an object's command: the method holds and
// then the context go in one step, as two callbacks scheduled back to back
// would release them.
int FinalizeObjectCall(Rux_ClientData data[], Rux_Interp *, int result) {
    // The methods are released first because that walk reads the chain through the context, and
    // deleting the context may free both.
    auto *contextPtr = static_cast<RuxOOCallContext *>(data[0]);
    ReleaseMethods(contextPtr->callPtr);
    RuxOODeleteContext(contextPtr);
    return result;
}

int SetFilterFlags(Rux_ClientData data[], Rux_Interp *, int result) {
    static_cast<RuxOOCallContext *>(data[0])->oPtr->flags |= OBJ_IN_FILTER;
    return result;
}

int ResetFilterFlags(Rux_ClientData data[], Rux_Interp *, int result) {
    static_cast<RuxOOCallContext *>(data[0])->oPtr->flags &= ~OBJ_IN_FILTER;
    return result;
}

// Runs the implementation at the context's position, the filter state of
// the object set for it and restored after it.
int InvokeStep(RuxOOCallContext *contextPtr, Rux_Interp *interp, int objc,
               Rux_Obj *const objv[]) {
    // Starts one entry of the chain and leaves the index alone. The caller must have taken the
    // holds and made sure that the index lies within the chain.
    RuxOOCallChain *callPtr = contextPtr->callPtr;
    RuxOOChainEntry *entryPtr = &callPtr->chain[contextPtr->index];
    RuxOOMethod *mPtr = entryPtr->mPtr;
    RuxOOObject *oPtr = contextPtr->oPtr;
    // The callback is picked by the flag as it stands now, before the lines below change it, and
    // puts it back when the step is over. Callbacks run last in, first out, so this one runs
    // before those that release the methods or the context it reads.
    Rux_NRAddCallback(interp, (oPtr->flags & OBJ_IN_FILTER) ? SetFilterFlags : ResetFilterFlags,
                      contextPtr, nullptr, nullptr, nullptr);
    // While the flag is set, RuxOOGetCallContext builds chains without filters, so a filter that
    // calls methods of its own object does not start itself again.
    if (entryPtr->isFilter || (callPtr->flags & CALL_IN_FILTER)) {
        oPtr->flags |= OBJ_IN_FILTER;
    } else {
        // Once the filters have led on to the method proper, its calls to the object are filtered
        // again.
        oPtr->flags &= ~OBJ_IN_FILTER;
    }
    return mPtr->typePtr->callProc(mPtr->clientData, interp, contextPtr, objc, objv);
}

int NoSuchMethod(Rux_Interp *interp, Rux_Obj *nameObj, const char *kind) {
    // A missing name appears as an empty string in both the message and the error code.
    const char *name = nameObj != nullptr ? Rux_GetString(nameObj) : "";
    return RuxRaise(interp,
                    {"impossible to invoke method \"", name,
                     "\": no defined method or unknown method"},
                    {"RUX", "LOOKUP", kind, name});
}

int CmpStr(const void *ptr1, const void *ptr2) {
    const char *a = *static_cast<const char *const *>(ptr1);
    const char *b = *static_cast<const char *const *>(ptr2);
    // The length takes in the terminating null of the first string. For "get" and "getAll" four
    // characters are compared, so the null meets the "A" and the two do not pass for equal.
    return RuxpUtfNcmp2(a, b, static_cast<unsigned long>(strlen(a) + 1));
}

// Set when the first definition met under a name is one the caller may see.
constexpr intptr_t IN_LIST = 1;
// Set while the definitions met so far have no type and so nothing to run; a later definition with
// a type clears it.
constexpr intptr_t NO_IMPLEMENTATION = 2;

// The bits are stored in the hash value itself instead of a pointer, so the names table has
// nothing to free but its own entries.
intptr_t Bits(Rux_HashEntry *hPtr) { return reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)); }
void SetBits(Rux_HashEntry *hPtr, intptr_t bits) {
    Rux_SetHashValue(hPtr, reinterpret_cast<Rux_ClientData>(bits));
}

void AddMethodNamesOf(RuxOOClass *clsPtr, int flags, Rux_HashTable *namesPtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&clsPtr->classMethods, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
        auto *nameObj = reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(&clsPtr->classMethods, hPtr));
        int isNew;
        Rux_HashEntry *namePtr =
            Rux_CreateHashEntry(namesPtr, reinterpret_cast<char *>(nameObj), &isNew);
        // As in a call, the first definition met decides whether the name is listed. Later ones
        // can only show that there is something to run, which is why the order of the walks
        // matters.
        if (isNew) {
            bool listed = !(flags & CALL_PUBLIC) || (mPtr->flags & PUBLIC_METHOD);
            SetBits(namePtr, listed ? IN_LIST : 0);
        } else if ((Bits(namePtr) & NO_IMPLEMENTATION) && mPtr->typePtr != nullptr) {
            SetBits(namePtr, Bits(namePtr) & ~NO_IMPLEMENTATION);
        }
    }
}

// A class's mixins, then the class and its line of single superclasses
// (whose mixins are not visited), then each superclass where that line forks.
void AddClassMethodNames(RuxOOClass *startPtr, int flags, Rux_HashTable *namesPtr) {
    WorkStack<ClassTask> stack;
    stack.Push({startPtr, flags, false});
    ClassTask task;
    while (stack.Pop(task)) {
        if (!task.own) {
            PushVisit(stack, task.clsPtr, flags);
            continue;
        }
        RuxOOClass *clsPtr = task.clsPtr;
        for (;;) {
            AddMethodNamesOf(clsPtr, flags, namesPtr);
            // Without superclasses the push below adds nothing and the path ends. With two or
            // more, each gets a full visit, its mixins included.
            if (clsPtr->superclasses.num != 1) {
                break;
            }
            clsPtr = clsPtr->superclasses.list[0];
        }
        PushSuperclasses(stack, clsPtr, flags);
    }
}

// Takes over the names table and deletes it, so the caller must not use it again. When the result
// is above 0 the caller owns the array and frees it with Rux_Free; at 0 the caller's pointer is
// left untouched.
int SortedNames(Rux_HashTable *namesPtr, int flags, const char ***stringsPtr) {
    int count = 0;
    const char **strings = nullptr;
    if (namesPtr->numEntries > 0) {
        strings = reinterpret_cast<const char **>(
            Rux_Alloc(static_cast<unsigned>(namesPtr->numEntries * sizeof(char *))));
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(namesPtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            intptr_t bits = Bits(hPtr);
            // A public listing needs IN_LIST, any other takes every name; in both cases a name
            // without anything to run is left out.
            if (((bits & IN_LIST) || !(flags & CALL_PUBLIC)) && !(bits & NO_IMPLEMENTATION)) {
                // The strings are not copied but belong to the name values, so they are good only
                // as long as those values live.
                strings[count++] =
                    Rux_GetString(reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(namesPtr, hPtr)));
            }
        }
    }
    if (count > 1) {
        qsort(strings, static_cast<size_t>(count), sizeof(char *), CmpStr);
    }
    if (count == 0) {
        // The array was sized for all names, so it may exist although each of them was left out.
        if (strings != nullptr) {
            Rux_Free(reinterpret_cast<char *>(strings));
        }
    } else {
        *stringsPtr = strings;
    }
    Rux_DeleteHashTable(namesPtr);
    return count;
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ chains

void RuxOODeleteChain(RuxOOCallChain *callPtr) {
    // Null is accepted, so an empty cache slot can be passed without a test. The methods are not
    // touched: a chain holds no references on them, and the entries of a cached chain may be read
    // only after its stamps have been found to match.
    if (callPtr == nullptr || --callPtr->refCount >= 1) {
        return;
    }
    if (callPtr->chain != callPtr->staticChain) {
        Rux_Free(reinterpret_cast<char *>(callPtr->chain));
    }
    Rux_Free(reinterpret_cast<char *>(callPtr));
}

// Frees the table structure too, so the caller must clear its own pointer to it. Entries emptied
// by a lookup have a null value, which RuxOODeleteChain accepts.
void RuxOODeleteChainCache(Rux_HashTable *tablePtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        RuxOODeleteChain(static_cast<RuxOOCallChain *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

void RuxOOStashContext(Rux_Obj *objPtr, RuxOOCallContext *contextPtr) {
    StashCallChain(objPtr, contextPtr->callPtr);
}

// Finds or builds the chain for a call and wraps it in a new context, or returns null when nothing
// can be run. The name value is tried first, then the table, then a fresh build. A non-null
// cacheInThisObj is the value that remembers the chain in place of the name looked up, as
// RuxOOObjectCmdCore needs for mapped names.
RuxOOCallContext *RuxOOGetCallContext(RuxOOObject *oPtr, Rux_Obj *methodNameObj, int flags,
                                      Rux_Obj *cacheInThisObj) {
    RuxOOFoundation *fPtr = oPtr->foundation;
    if (cacheInThisObj == nullptr) {
        cacheInThisObj = methodNameObj;
    }
    // Special calls take no filters and use neither the name value nor the chain tables.
    // Constructors and destructors have their own slots in the class.
    const bool special =
        (flags & (CALL_CONSTRUCTOR | CALL_DESTRUCTOR | CALL_FORCE_UNKNOWN | CALL_IN_FILTER)) ||
        (oPtr->flags & OBJ_IN_FILTER);
    RuxOOCallChain *callPtr;

    if (special) {
        RuxOOClass *clsPtr = oPtr->selfClass;
        RuxOOCallChain *cachedPtr = nullptr;
        if (flags & CALL_CONSTRUCTOR) {
            // An object's own mixins take part in its destruction, so the chain in the class
            // serves only objects without any.
            cachedPtr = clsPtr->constructorChainPtr;
        } else if ((flags & CALL_DESTRUCTOR) && oPtr->mixins.num == 0) {
            cachedPtr = clsPtr->destructorChainPtr;
        }
        if (cachedPtr != nullptr && cachedPtr->objectEpoch == clsPtr->thisPtr->epoch &&
            cachedPtr->epoch == fPtr->epoch) {
            cachedPtr->refCount++;
            return NewContext(oPtr, cachedPtr);
        }
    } else {
        // A public call needs a chain built for a public call. Another call may also use that one:
        // with cached flags CALL_PUBLIC and call flags 0 the difference is just CALL_PUBLIC, which
        // the mask removes.
        const int reuseMask = (flags & CALL_PUBLIC) ? ~0 : ~CALL_PUBLIC;
        // The value is read without a null test, so a call without a method name must come with a
        // special flag such as CALL_FORCE_UNKNOWN.
        if (cacheInThisObj->typePtr == &methodNameType) {
            callPtr = static_cast<RuxOOCallChain *>(cacheInThisObj->internalRep.twoPtrValue.ptr1);
            if (IsStillValid(callPtr, oPtr, flags, reuseMask)) {
                callPtr->refCount++;
                return NewContext(oPtr, callPtr);
            }
            // The value keeps its text, which StashCallChain had made sure of, and is free to take
            // the new chain.
            RuxFreeIntRep(cacheInThisObj);
        }
        // Must choose the table by the same rule as the storing step at the end, or chains would
        // be kept where they are not looked for.
        Rux_HashTable *tablePtr = (oPtr->flags & OBJ_CLASS_CACHE)
                                      ? oPtr->selfClass->classChainCache
                                      : oPtr->chainCache;
        if (tablePtr != nullptr) {
            Rux_HashEntry *hPtr =
                Rux_FindHashEntry(tablePtr, reinterpret_cast<char *>(methodNameObj));
            if (hPtr != nullptr && Rux_GetHashValue(hPtr) != nullptr) {
                callPtr = static_cast<RuxOOCallChain *>(Rux_GetHashValue(hPtr));
                if (IsStillValid(callPtr, oPtr, flags, reuseMask)) {
                    // The name value learns the chain too, so that a caller
                    // passing it again skips this lookup.
                    StashCallChain(cacheInThisObj, callPtr);
                    // This reference is for the context and comes on top of those of the table and
                    // the value.
                    callPtr->refCount++;
                    return NewContext(oPtr, callPtr);
                }
                // The entry is emptied before the chain goes, so that it does not point to freed
                // memory. It stays in the table for StoreInTable to fill again.
                Rux_SetHashValue(hPtr, nullptr);
                RuxOODeleteChain(callPtr);
            }
        }
    }

    callPtr = NewChain();
    InitCallChain(callPtr, oPtr, flags);
    ChainBuilder cb = {callPtr, 0, oPtr};

    if (flags & CALL_FORCE_UNKNOWN) {
        AddSimpleChainToCallContext(oPtr, fPtr->unknownMethodName, &cb, nullptr, 0, nullptr);
        callPtr->flags |= CALL_UNKNOWN;
        // An epoch of -1 keeps the chain from matching the foundation's epoch, so that even if it
        // is stashed in a value through RuxOOStashContext it is not reused for a later call.
        callPtr->epoch = -1;
        if (callPtr->numChain == 0) {
            RuxOODeleteChain(callPtr);
            return nullptr;
        }
        return NewContext(oPtr, callPtr);
    }

    if (!special) {
        CollectFilters(oPtr, &cb);
    }
    // From here on the filters are fixed. For special calls the value is 0, as none were
    // collected.
    cb.filterLength = callPtr->numChain;
    AddSimpleChainToCallContext(oPtr, methodNameObj, &cb, nullptr, flags, nullptr);

    if (callPtr->numChain == cb.filterLength) {
        // A class hierarchy without a constructor or destructor is normal: null tells the caller
        // there is nothing to run, and no unknown handler is tried.
        if (flags & (CALL_CONSTRUCTOR | CALL_DESTRUCTOR)) {
            RuxOODeleteChain(callPtr);
            return nullptr;
        }
        // The unknown handler goes behind the filters, so they see these calls too. The flags are
        // 0, so it need not be public.
        AddSimpleChainToCallContext(oPtr, fPtr->unknownMethodName, &cb, nullptr, 0, nullptr);
        callPtr->flags |= CALL_UNKNOWN;
        callPtr->epoch = -1;
        // Filters alone do not make a call; without a method or unknown handler behind them the
        // chain is dropped.
        if (callPtr->numChain == cb.filterLength) {
            RuxOODeleteChain(callPtr);
            return nullptr;
        }
        return NewContext(oPtr, callPtr);
    }

    if (!special) {
        Rux_HashTable **tablePtrPtr = (oPtr->flags & OBJ_CLASS_CACHE)
                                          ? &oPtr->selfClass->classChainCache
                                          : &oPtr->chainCache;
        if (*tablePtrPtr == nullptr) {
            *tablePtrPtr = NewChainTable();
        }
        // The table is keyed by the name that was looked up, while the chain is stashed in the
        // value the caller will pass again. The count is then 3: the table, the value, and the
        // context made below.
        StoreInTable(*tablePtrPtr, methodNameObj, callPtr);
        StashCallChain(cacheInThisObj, callPtr);
    } else if (!(flags & CALL_IN_FILTER) && !(oPtr->flags & OBJ_IN_FILTER)) {
        RuxOOClass *clsPtr = oPtr->selfClass;
        if (flags & CALL_CONSTRUCTOR) {
            RuxOODeleteChain(clsPtr->constructorChainPtr);
            // The class slot needs a reference of its own, since the first one passes to the
            // context.
            callPtr->refCount++;
            clsPtr->constructorChainPtr = callPtr;
        } else if ((flags & CALL_DESTRUCTOR) && oPtr->mixins.num == 0) {
            RuxOODeleteChain(clsPtr->destructorChainPtr);
            callPtr->refCount++;
            clsPtr->destructorChainPtr = callPtr;
        }
    }
    return NewContext(oPtr, callPtr);
}

// Gives the chain that an instance of the class without definitions of its own would use, with no
// such instance needed. The caller gets a reference and must give it back with RuxOODeleteChain;
// null means that not even an unknown handler exists.
RuxOOCallChain *RuxOOGetStereotypeCallChain(RuxOOClass *clsPtr, Rux_Obj *methodNameObj,
                                            int flags) {
    RuxOOFoundation *fPtr = clsPtr->thisPtr->foundation;
    RuxOOObject templateObj;
    memset(&templateObj, 0, sizeof(templateObj));
    templateObj.foundation = fPtr;
    templateObj.selfClass = clsPtr;
    templateObj.refCount = 1;
    templateObj.flags = OBJ_CLASS_CACHE;

    const int reuseMask = (flags & CALL_PUBLIC) ? ~0 : ~CALL_PUBLIC;
    Rux_HashTable *tablePtr = clsPtr->classChainCache;
    if (tablePtr != nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, reinterpret_cast<char *>(methodNameObj));
        if (hPtr != nullptr && Rux_GetHashValue(hPtr) != nullptr) {
            auto *callPtr = static_cast<RuxOOCallChain *>(Rux_GetHashValue(hPtr));
            if (IsStillValid(callPtr, &templateObj, flags, reuseMask)) {
                callPtr->refCount++;
                return callPtr;
            }
            Rux_SetHashValue(hPtr, nullptr);
            RuxOODeleteChain(callPtr);
        }
    }

    RuxOOCallChain *callPtr = NewChain();
    callPtr->flags = flags & (CALL_PUBLIC | CALL_PRIVATE | CALL_IN_FILTER);
    callPtr->epoch = fPtr->epoch;
    callPtr->objectCreationEpoch = fPtr->counterBlock->nsCount;
    callPtr->objectEpoch = clsPtr->thisPtr->epoch;
    ChainBuilder cb = {callPtr, 0, &templateObj};

    Rux_HashTable doneFilters;
    Rux_InitObjHashTable(&doneFilters);
    AddClassFiltersToCallContext(&templateObj, clsPtr, &cb, &doneFilters);
    Rux_DeleteHashTable(&doneFilters);
    cb.filterLength = callPtr->numChain;
    AddSimpleChainToCallContext(&templateObj, methodNameObj, &cb, nullptr, flags, nullptr);

    if (callPtr->numChain == cb.filterLength) {
        AddSimpleChainToCallContext(&templateObj, fPtr->unknownMethodName, &cb, nullptr, 0,
                                    nullptr);
        callPtr->flags |= CALL_UNKNOWN;
        callPtr->epoch = -1;
        if (callPtr->numChain == cb.filterLength) {
            RuxOODeleteChain(callPtr);
            return nullptr;
        }
        // The chain is returned without being cached, so the caller's reference is its only one.
        return callPtr;
    }
    if (clsPtr->classChainCache == nullptr) {
        clsPtr->classChainCache = NewChainTable();
    }
    StoreInTable(clsPtr->classChainCache, methodNameObj, callPtr);
    StashCallChain(methodNameObj, callPtr);
    return callPtr;
}

// Returns 1 when the target is the start class itself or is reached from it through superclasses
// or mixins in any mix. Visited classes are not marked, so a search that fails ends only if the
// graph has no cycles.
int RuxOOIsReachable(RuxOOClass *targetPtr, RuxOOClass *startPtr) {
    // Depth-first over superclasses and mixins with a stack of its own: a
    // script may make the class graph as deep as it likes.  A single
    // superclass without mixins, the common case, needs no stack at all.
    RuxOOClass *inlineStack[16];
    RuxOOClass **stack = inlineStack;
    int depth = 0;
    int room = 16;
    int found = 0;
    for (;;) {
        while (startPtr != targetPtr && startPtr->superclasses.num == 1 &&
               startPtr->mixins.num == 0) {
            startPtr = startPtr->superclasses.list[0];
        }
        if (startPtr == targetPtr) {
            found = 1;
            break;
        }
        const int more = startPtr->superclasses.num + startPtr->mixins.num;
        if (depth + more > room) {
            // Room is made for all neighbours at once, so the pushes below need no checks. With 10
            // classes waiting and 8 to add, 18 exceeds 16 and the new room is 36.
            room = 2 * (depth + more);
            auto **bigger = reinterpret_cast<RuxOOClass **>(
                Rux_Alloc(static_cast<unsigned>(room * sizeof(RuxOOClass *))));
            memcpy(bigger, stack, static_cast<size_t>(depth) * sizeof(RuxOOClass *));
            if (stack != inlineStack) {
                Rux_Free(reinterpret_cast<char *>(stack));
            }
            stack = bigger;
        }
        // Pushed in reverse, so that they are tried in order: the
        // superclasses, then the mixins.
        for (int i = startPtr->mixins.num - 1; i >= 0; i--) {
            stack[depth++] = startPtr->mixins.list[i];
        }
        for (int i = startPtr->superclasses.num - 1; i >= 0; i--) {
            stack[depth++] = startPtr->superclasses.list[i];
        }
        // Tested after the pushes: the stack is empty only when this class had no neighbours and
        // no other path is waiting, so the target was not found.
        if (depth == 0) {
            break;
        }
        startPtr = stack[--depth];
    }
    if (stack != inlineStack) {
        Rux_Free(reinterpret_cast<char *>(stack));
    }
    return found;
}

// Gathers names from the object, then its class, then its mixins, into one table where the first
// entry decides whether a name is listed. The array follows the ownership rules of SortedNames.
int RuxOOGetSortedMethodList(RuxOOObject *oPtr, int flags, const char ***stringsPtr) {
    Rux_HashTable names;
    Rux_InitObjHashTable(&names);
    if (oPtr->methodsPtr != nullptr) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(oPtr->methodsPtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
            if ((mPtr->flags & PRIVATE_METHOD) && !(flags & CALL_PRIVATE)) {
                continue;
            }
            auto *nameObj = reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(oPtr->methodsPtr, hPtr));
            int isNew;
            Rux_HashEntry *namePtr =
                Rux_CreateHashEntry(&names, reinterpret_cast<char *>(nameObj), &isNew);
            if (isNew) {
                intptr_t bits = 0;
                if (!(flags & CALL_PUBLIC) || (mPtr->flags & PUBLIC_METHOD)) {
                    bits |= IN_LIST;
                }
                // A record of the object without a type settles only visibility. The name is left
                // out unless a class walked later has something to run.
                if (mPtr->typePtr == nullptr) {
                    bits |= NO_IMPLEMENTATION;
                }
                SetBits(namePtr, bits);
            }
        }
    }
    // Private methods of the object's own class are entered ahead of the general walk and listed
    // whatever their public flag says.
    if (flags & CALL_PRIVATE) {
        RuxOOClass *clsPtr = oPtr->selfClass;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&clsPtr->classMethods, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
            if (!(mPtr->flags & PRIVATE_METHOD)) {
                continue;
            }
            auto *nameObj =
                reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(&clsPtr->classMethods, hPtr));
            int isNew;
            Rux_HashEntry *namePtr =
                Rux_CreateHashEntry(&names, reinterpret_cast<char *>(nameObj), &isNew);
            if (isNew) {
                SetBits(namePtr, IN_LIST | (mPtr->typePtr == nullptr ? NO_IMPLEMENTATION : 0));
            } else if (mPtr->typePtr != nullptr) {
                SetBits(namePtr, Bits(namePtr) & ~NO_IMPLEMENTATION);
            }
        }
    }
    // The class goes before the object's mixins here, so for a name found in both, the class
    // decides whether it is listed.
    AddClassMethodNames(oPtr->selfClass, flags, &names);
    for (int i = 0; i < oPtr->mixins.num; i++) {
        AddClassMethodNames(oPtr->mixins.list[i], flags, &names);
    }
    return SortedNames(&names, flags, stringsPtr);
}

int RuxOOGetSortedClassMethodList(RuxOOClass *clsPtr, int flags, const char ***stringsPtr) {
    Rux_HashTable names;
    Rux_InitObjHashTable(&names);
    AddClassMethodNames(clsPtr, flags, &names);
    return SortedNames(&names, flags, stringsPtr);
}

// Describes a chain as a list with one row of four elements for each entry: its kind, the method
// name, the declaring class or the word "object", and the name of the method type.
Rux_Obj *RuxOORenderCallChain(Rux_Interp *interp, RuxOOCallChain *callPtr) {
    RuxOOFoundation *fPtr = RuxOOGetFoundation(interp);
    Rux_Obj *filterLiteral = Rux_NewStringObj("filter", -1);
    Rux_Obj *methodLiteral = Rux_NewStringObj("method", -1);
    Rux_Obj *objectLiteral = Rux_NewStringObj("object", -1);
    // Each literal is held here because a chain need not use all three. Releasing them at the end
    // frees the ones that no row has taken.
    for (Rux_Obj *objPtr : {filterLiteral, methodLiteral, objectLiteral}) {
        Rux_IncrRefCount(objPtr);
    }
    auto **rows = static_cast<Rux_Obj **>(RuxStackAlloc(
        interp, static_cast<int>(std::max(callPtr->numChain, 1) * sizeof(Rux_Obj *))));
    for (int i = 0; i < callPtr->numChain; i++) {
        RuxOOChainEntry *entryPtr = &callPtr->chain[i];
        RuxOOMethod *mPtr = entryPtr->mPtr;
        Rux_Obj *row[4];
        row[0] = entryPtr->isFilter                  ? filterLiteral
                 : (callPtr->flags & CALL_UNKNOWN) ? fPtr->unknownMethodName
                                                   : methodLiteral;
        row[1] = (callPtr->flags & CALL_CONSTRUCTOR)  ? fPtr->constructorName
                 : (callPtr->flags & CALL_DESTRUCTOR) ? fPtr->destructorName
                                                      : mPtr->namePtr;
        row[2] = mPtr->declaringClassPtr != nullptr
                     ? Rux_GetObjectName(interp, mPtr->declaringClassPtr->thisPtr)
                     : objectLiteral;
        // The type can be read without a test, as AddMethodToCallChain lets in no method without
        // one.
        row[3] = Rux_NewStringObj(mPtr->typePtr->name, -1);
        rows[i] = Rux_NewListObj(4, row);
    }
    Rux_Obj *resultObj = Rux_NewListObj(callPtr->numChain, rows);
    RuxStackFree(interp, rows);
    for (Rux_Obj *objPtr : {filterLiteral, methodLiteral, objectLiteral}) {
        Rux_DecrRefCount(objPtr);
    }
    return resultObj;
}

// --------------------------------------------------------------- contexts

void RuxOODeleteContext(RuxOOCallContext *contextPtr) {
    // The object is copied out because the context's memory goes before its last use here. Its
    // reference is dropped last, since the interpreter that owns the stack is reached through it.
    RuxOOObject *oPtr = contextPtr->oPtr;
    RuxOODeleteChain(contextPtr->callPtr);
    RuxStackFree(oPtr->foundation->interp, contextPtr);
    RuxOODelObjectRef(oPtr);
}

// Runs the context at its present index. Only the start of a chain takes holds; steps at a higher
// index rely on those taken when the call began. Deleting the context is left to its creator.
int RuxOOInvokeContext(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(clientData);
    if (contextPtr->index == 0) {
        // Methods deleted or replaced while the chain runs stay usable until
        // the whole call is over.
        HoldMethods(contextPtr->callPtr);
        Rux_NRAddCallback(interp, FinalizeMethodRefs, contextPtr, nullptr, nullptr, nullptr);
        // The handler must receive the name that was not found, so one word less is skipped.
        if (contextPtr->callPtr->flags & CALL_UNKNOWN) {
            contextPtr->skip--;
        }
    }
    return InvokeStep(contextPtr, interp, objc, objv);
}

// The common path of all calls through an object's command: map the name if the object asks for
// it, get a context, move to the starting class if one is given, then run the first step. Once
// holds and callback are in place, FinalizeObjectCall owns the context.
int RuxOOObjectCmdCore(RuxOOObject *oPtr, Rux_Interp *interp, int objc, Rux_Obj *const *objv,
                       int publicPrivate, RuxOOClass *startCls) {
    // While the object is in a filter, the nested call is marked too, so that InvokeStep keeps the
    // filter state on for its whole chain.
    const int filterFlag = (oPtr->flags & OBJ_IN_FILTER) ? CALL_IN_FILTER : 0;
    RuxOOCallContext *contextPtr = nullptr;
    Rux_Obj *nameObj = objc >= 2 ? objv[1] : nullptr;

    if (nameObj == nullptr) {
        contextPtr =
            RuxOOGetCallContext(oPtr, nullptr, publicPrivate | CALL_FORCE_UNKNOWN, nullptr);
        if (contextPtr == nullptr) {
            return RuxRaise(interp, {"impossible to invoke method: no method name given and "
                                     "no unknown method"},
                            {"RUX", "LOOKUP", "METHOD", ""});
        }
    } else {
        if (Rux_ObjectMapMethodNameProc *mapper = oPtr->mapMethodNameProc) {
            // The mapper works on a copy and may change it freely; the caller's value may be a
            // literal used elsewhere.
            Rux_Obj *mappedObj = Rux_DuplicateObj(nameObj);
            Rux_IncrRefCount(mappedObj);
            Rux_Class mappedCls = startCls;
            int code = mapper(interp, oPtr, &mappedCls, mappedObj);
            if (code == RUX_OK) {
                // The lookup uses the mapped name but the chain is stashed in the original value,
                // because the mapped copy is new for each call.
                contextPtr =
                    RuxOOGetCallContext(oPtr, mappedObj, publicPrivate | filterFlag, nameObj);
                Rux_DecrRefCount(mappedObj);
                if (contextPtr == nullptr) {
                    return NoSuchMethod(interp, nameObj, "METHOD_MAPPED");
                }
                startCls = mappedCls;
            } else {
                Rux_DecrRefCount(mappedObj);
                if (code == RUX_ERROR) {
                    Rux_AddErrorInfo(interp, "\n    (while mapping method name)");
                    return RUX_ERROR;
                }
                // RUX_BREAK means that the mapper declines: the code falls through to the plain
                // lookup with the original name and starting class. Codes other than this, success
                // and error go back to the caller as they are.
                if (code != RUX_BREAK) {
                    return code;
                }
            }
        }
        if (contextPtr == nullptr) {
            contextPtr = RuxOOGetCallContext(oPtr, nameObj, publicPrivate | filterFlag, nullptr);
            if (contextPtr == nullptr) {
                return NoSuchMethod(interp, nameObj, "METHOD");
            }
        }
    }

    if (startCls != nullptr) {
        RuxOOCallChain *callPtr = contextPtr->callPtr;
        // Skips every filter and each implementation declared elsewhere. With a filter, A's method
        // and B's method in the chain, starting at B leaves the index at 2.
        while (contextPtr->index < callPtr->numChain) {
            RuxOOChainEntry *entryPtr = &callPtr->chain[contextPtr->index];
            if (!entryPtr->isFilter && entryPtr->mPtr->declaringClassPtr == startCls) {
                break;
            }
            contextPtr->index++;
        }
        if (contextPtr->index >= callPtr->numChain) {
            const char *name = nameObj != nullptr ? Rux_GetString(nameObj) : "";
            RuxRaise(interp, {"no valid method implementation"}, {"RUX", "LOOKUP", "METHOD", name});
            // No holds have been taken yet, so the context is deleted directly and not through
            // FinalizeObjectCall.
            RuxOODeleteContext(contextPtr);
            return RUX_ERROR;
        }
    }

    // The holds are taken here whatever the index, because a starting class may have moved it past
    // 0, where RuxOOInvokeContext would take none.
    HoldMethods(contextPtr->callPtr);
    if (contextPtr->index == 0 && (contextPtr->callPtr->flags & CALL_UNKNOWN)) {
        contextPtr->skip--;
    }
    // Scheduled before the step runs, so that it comes after every callback of the step and the
    // context lives until then.
    Rux_NRAddCallback(interp, FinalizeObjectCall, contextPtr, nullptr, nullptr, nullptr);
    return InvokeStep(contextPtr, interp, objc, objv);
}

int RuxOOPublicNRObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]) {
    return RuxOOObjectCmdCore(static_cast<RuxOOObject *>(clientData), interp, objc, objv,
                              CALL_PUBLIC, nullptr);
}

int RuxOOPrivateNRObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                            Rux_Obj *const objv[]) {
    // With flags of 0, methods that are not public are reached as well, but private ones of
    // classes other than the object's own are not.
    return RuxOOObjectCmdCore(static_cast<RuxOOObject *>(clientData), interp, objc, objv, 0,
                              nullptr);
}

int RuxOOPublicObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                         Rux_Obj *const objv[]) {
    // Rux_GetObjectFromObj recognises an object's command by the address of this function.
    return Rux_NRCallObjProc(interp, RuxOOPublicNRObjectCmd, clientData, objc, objv);
}

int RuxOOPrivateObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                          Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, RuxOOPrivateNRObjectCmd, clientData, objc, objv);
}

int RuxOOInvokeObject(Rux_Interp *interp, Rux_Object object, Rux_Class startCls,
                      int publicPrivate, int objc, Rux_Obj *const *objv) {
    // 1 asks for public methods only and 2 admits private ones too. Other values give 0, which
    // reaches methods that are not public but keeps the limit on private ones.
    int flags = publicPrivate == 1 ? CALL_PUBLIC : publicPrivate == 2 ? CALL_PRIVATE : 0;
    return RuxOOObjectCmdCore(object, interp, objc, objv, flags, startCls);
}

int Rux_ObjectContextIsFiltering(Rux_ObjectContext context) {
    // This and the next function read the entry at the current index, so they hold only while the
    // index lies within the chain.
    return context->callPtr->chain[context->index].isFilter;
}

Rux_Method Rux_ObjectContextMethod(Rux_ObjectContext context) {
    return context->callPtr->chain[context->index].mPtr;
}

Rux_Object Rux_ObjectContextObject(Rux_ObjectContext context) { return context->oPtr; }

int Rux_ObjectContextSkippedArgs(Rux_ObjectContext context) { return context->skip; }

Rux_ObjectMapMethodNameProc *Rux_ObjectGetMethodNameMapper(Rux_Object object) {
    return object->mapMethodNameProc;
}

void Rux_ObjectSetMethodNameMapper(Rux_Object object,
                                   Rux_ObjectMapMethodNameProc *mapMethodNameProc) {
    // Null turns mapping off, as RuxOOObjectCmdCore tests the pointer before each call.
    object->mapMethodNameProc = mapMethodNameProc;
}

// Resolves a value to an object through its public command. A name that is no command, or a
// command of another kind, leaves an error and returns null; an object's private command is not
// accepted either.
Rux_Object Rux_GetObjectFromObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    Command *cmdPtr = Rux_GetCommandFromObj(interp, objPtr);
    if (cmdPtr != nullptr) {
        if (cmdPtr->objectProc == RuxOOPublicObjectCmd) {
            return static_cast<RuxOOObject *>(cmdPtr->objectProcData);
        }
        // An imported command has a procedure of its own, so the command behind it is tested as
        // well.
        Command *originalPtr = RuxGetOriginalCommand(cmdPtr);
        if (originalPtr != nullptr && originalPtr->objectProc == RuxOOPublicObjectCmd) {
            return static_cast<RuxOOObject *>(originalPtr->objectProcData);
        }
    }
    const char *name = Rux_GetString(objPtr);
    RuxRaise(interp, {name, " does not refer to an object"}, {"RUX", "LOOKUP", "OBJECT", name});
    return nullptr;
}

} // extern "C"
