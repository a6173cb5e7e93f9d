// basic.cpp - creating and copying objects, the data extensions hang on
// them, the built-in methods of the two root classes, and the helpers next,
// nextto, self and oo::copy.
//
// Construction runs the constructor chain inside the non-recursive engine;
// the object exists, with its command, before its constructor starts, and a
// construction that fails destroys it through that command.  A copy is made
// in three stages (structure, metadata, the <cloned> method), and a failure
// at any stage destroys the partial copy the same way.
#include "oo/ooInt.h"
#include "interp/engine.h"

#include <cstring>

namespace {

// ------------------------------------------------------------ helpers

Interp *AsInterp(Rux_Interp *interp) { return RuxAsInterp(interp); }

// Keeps an object record allocated (not alive) for the rest of a scope in
// which scripts may destroy it.
class ObjectHold {
  public:
    // The pointer must not be null, since the count is raised straight through it. The destructor
    // gives the reference back, and copying is deleted because a second holder would drop a
    // reference it never took.
    explicit ObjectHold(RuxOOObject *oPtr) : oPtr_(oPtr) { oPtr_->refCount++; }
    ~ObjectHold() { RuxOODelObjectRef(oPtr_); }
    ObjectHold(const ObjectHold &) = delete;
    ObjectHold &operator=(const ObjectHold &) = delete;

  private:
    RuxOOObject *oPtr_;
};

// A null command marks an object whose command has already gone, so failure paths can call this
// after a script has destroyed the object itself, and nothing is deleted twice.
void DeleteObjectCommand(Rux_Interp *interp, RuxOOObject *oPtr) {
    if (oPtr->command != nullptr) {
        Rux_DeleteCommandFromToken(interp, oPtr->command);
    }
}

int StillbornError(Rux_Interp *interp) {
    return RuxRaise(interp, {"object deleted in constructor"}, {"RUX", "OO", "STILLBORN"});
}

// ----------------------------------------------------------- metadata

// A datum that a copy shares with its source (its type has no clone
// operation) is deleted only by its last holder: this counts, per datum,
// the holders beyond the first.  Objects belong to their interpreter's
// thread, so the count is per thread too.
thread_local Rux_HashTable *sharedMetadata = nullptr;

// Called once for each holder added beyond the first. With a source and two copies the stored
// count goes 1, then 2. Three releases then take it to 1, remove the entry, and finally find no
// entry and run the type's delete.
void ShareDatum(Rux_ClientData datum) {
    if (sharedMetadata == nullptr) {
        sharedMetadata = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(sharedMetadata, RUX_ONE_WORD_KEYS);
    }
    int isNew;
    // The datum's address is itself the key. An existing entry is returned with isNew at 0, and
    // its count is carried on; a fresh entry has no meaningful value yet, so the sum starts from
    // 0.
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(sharedMetadata, static_cast<const char *>(datum), &isNew);
    Rux_SetHashValue(hPtr, RuxIntToPtr((isNew ? 0 : RuxPtrToInt(Rux_GetHashValue(hPtr))) + 1));
}

// Lets one holder go of a datum: the type's delete runs for the last.
void ReleaseDatum(const Rux_ObjectMetadataType *typePtr, Rux_ClientData datum) {
    // No table, or no entry for this datum, means it has a single holder, and control falls
    // through to deleteProc. A datum that was never shared therefore costs no table entry.
    if (sharedMetadata != nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(sharedMetadata, static_cast<const char *>(datum));
        if (hPtr != nullptr) {
            // The stored number counts extra holders, so reaching 0 here still leaves one holder
            // alive. That is why this branch returns without running deleteProc even when it
            // removes the entry.
            int extra = RuxPtrToInt(Rux_GetHashValue(hPtr)) - 1;
            if (extra > 0) {
                Rux_SetHashValue(hPtr, RuxIntToPtr(extra));
            } else {
                // The entry is removed rather than kept at 0, because its absence is what tells
                // the next release that it is the last. The table goes with its last entry, and
                // the pointer is reset so that ShareDatum builds a new one when needed.
                Rux_DeleteHashEntry(hPtr);
                if (sharedMetadata->numEntries == 0) {
                    Rux_DeleteHashTable(sharedMetadata);
                    Rux_Free(reinterpret_cast<char *>(sharedMetadata));
                    sharedMetadata = nullptr;
                }
            }
            return;
        }
    }
    typePtr->deleteProc(datum);
}

// Attaches, replaces or removes the datum stored under one type. A null datum means removal, and
// the table is created on the first real datum, so an owner that has never had one keeps a null
// table pointer.
void SetMetadata(Rux_HashTable **tablePtrPtr, const Rux_ObjectMetadataType *typePtr,
                 Rux_ClientData metadata) {
    if (*tablePtrPtr == nullptr) {
        if (metadata == nullptr) {
            return;
        }
        *tablePtrPtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(*tablePtrPtr, RUX_ONE_WORD_KEYS);
    }
    // The address of the type record is the key, so an owner holds at most one datum per type
    // record, and lookups must pass the same record, not an equal copy of it.
    const char *key = reinterpret_cast<const char *>(typePtr);
    if (metadata == nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(*tablePtrPtr, key);
        if (hPtr != nullptr) {
            // The datum is read out of the entry, so it has to be released before the entry is
            // deleted.
            ReleaseDatum(typePtr, Rux_GetHashValue(hPtr));
            Rux_DeleteHashEntry(hPtr);
        }
        return;
    }
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(*tablePtrPtr, key, &isNew);
    // The entry already held a datum of this type. That one loses a holder before the new value
    // overwrites the last pointer this table has to it.
    if (!isNew) {
        ReleaseDatum(typePtr, Rux_GetHashValue(hPtr));
    }
    Rux_SetHashValue(hPtr, metadata);
}

// Null is the answer both for an owner without a table and for a type that has no entry.
// SetMetadata stores no null values, so the two cases need no telling apart.
Rux_ClientData GetMetadata(Rux_HashTable *tablePtr, const Rux_ObjectMetadataType *typePtr) {
    if (tablePtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, reinterpret_cast<const char *>(typePtr));
    return hPtr != nullptr ? Rux_GetHashValue(hPtr) : nullptr;
}

// The data of a copy: each datum's clone, or the datum itself, shared.
// A failed clone leaves its error.
int CopyMetadata(Rux_Interp *interp, Rux_HashTable *fromPtr, Rux_HashTable **toPtrPtr) {
    // A source without data leaves the target's table pointer untouched. On a failed clone, the
    // data copied so far stays in the target's table, and the caller disposes of it by destroying
    // the whole copy.
    if (fromPtr == nullptr) {
        return RUX_OK;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(fromPtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *typePtr =
            static_cast<const Rux_ObjectMetadataType *>(Rux_GetHashKey(fromPtr, hPtr));
        Rux_ClientData datum = Rux_GetHashValue(hPtr);
        Rux_ClientData copy = datum;
        // Three outcomes are possible: the type clones the datum, the type has no clone operation
        // and the same pointer is shared, or the clone reports success with a null copy, in which
        // case the target gets no entry for that type.
        if (typePtr->cloneProc != nullptr) {
            if (typePtr->cloneProc(interp, datum, &copy) != RUX_OK) {
                return RUX_ERROR;
            }
        } else if (copy != nullptr) {
            // The extra holder is counted before the pointer enters the second table, so that
            // either owner can later release it without deleting it under the other.
            ShareDatum(copy);
        }
        if (copy != nullptr) {
            SetMetadata(toPtrPtr, typePtr, copy);
        }
    }
    return RUX_OK;
}

// ---------------------------------------------------------- creation

// Steps shared by both ways of making an instance: the object of class
// clsPtr, made a class when clsPtr is one, or null with the error left.
RuxOOObject *AllocInstance(Rux_Interp *interp, RuxOOClass *clsPtr, const char *nameStr,
                           const char *nsNameStr) {
    // Checked before anything is allocated, so a name clash leaves nothing to undo. A null name
    // skips the test, and the naming is then left to RuxOOAllocObject.
    if (nameStr != nullptr &&
        Rux_FindCommand(interp, nameStr, nullptr, RUX_NAMESPACE_ONLY) != nullptr) {
        RuxRaise(interp, {"can't create object \"", nameStr, "\": command already exists with that name"},
                 {"RUX", "OO", "OVERWRITE_OBJECT"});
        return nullptr;
    }
    RuxOOObject *oPtr = RuxOOAllocObject(interp, nameStr, nsNameStr);
    // The instance link and selfClass are set together. The copying code relies on this link being
    // in place when it compares mixins with selfClass.
    oPtr->selfClass = clsPtr;
    RuxOOAddToInstances(oPtr, clsPtr);
    RuxOOFoundation *fPtr = oPtr->foundation;
    // When clsPtr is the class of classes or descends from it, its instances are classes
    // themselves. The object then gets a class record as well, which is what later makes its
    // classPtr non-null.
    if (RuxOOIsReachable(fPtr->classClass, clsPtr)) {
        RuxOOClass *newClsPtr = RuxOOAllocClass(interp, oPtr);
        // Set again after the class record is made, so that the object counts as an instance of
        // clsPtr whatever RuxOOAllocClass left there. The new class starts out below the root
        // object class.
        oPtr->selfClass = clsPtr;
        RuxOOAddToSubclasses(newClsPtr, fPtr->objectClass);
    }
    return oPtr;
}

// Readies a constructor context: usage messages of the constructor show the
// words of the creating command.
void PrepareConstructor(Rux_Interp *interp, RuxOOCallContext *contextPtr, int skip) {
    // The flag is what NothingNext and ShownMethodName test later to speak of a constructor
    // instead of a named method.
    contextPtr->callPtr->flags |= CALL_CONSTRUCTOR;
    contextPtr->skip = skip;
    EnsembleRewrite &rewrite = AsInterp(interp)->ensembleRewrite;
    // Both counts grow by the same amount, so their difference stays as it was. With a skip of 3,
    // as when a class, a method and an object name precede the arguments, each grows by 2. Without
    // a rewrite in progress there is nothing to adjust.
    if (rewrite.sourceWords != nullptr) {
        rewrite.removedCount += skip - 1;
        rewrite.insertedCount += skip - 1;
    }
}

// After the constructor chain: a construction that failed, or whose object
// a constructor destroyed, destroys the object and drops the state saved
// before the chain; a construction that succeeded gets that state back.
int EndConstruction(Rux_Interp *interp, RuxOOCallContext *contextPtr, RuxOOObject *oPtr,
                    Rux_InterpState state, int result) {
    // The constructor may finish without error and still have destroyed its object, which shows as
    // a null command. The caller must hold a reference to the object, or this read would touch a
    // freed record.
    if (result != RUX_ERROR && oPtr->command == nullptr) {
        result = StillbornError(interp);
    }
    RuxOODeleteContext(contextPtr);
    // Codes other than RUX_OK count as failure here, not just RUX_ERROR. The saved state is
    // discarded rather than restored, which leaves the constructor's error message in the
    // interpreter for the caller.
    if (result != RUX_OK) {
        Rux_DiscardInterpState(state);
        DeleteObjectCommand(interp, oPtr);
        return RUX_ERROR;
    }
    // Restoring the state also removes whatever result the constructor left, so a constructor's
    // return value does not reach the creating command.
    Rux_RestoreInterpState(interp, state);
    return RUX_OK;
}

// The four data words must match the order in which RuxNRNewObjectInstance pushes them: context,
// object, saved state, and the place for the result. That place is written on success alone.
int FinalizeAlloc(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(data[0]);
    auto *oPtr = static_cast<RuxOOObject *>(data[1]);
    auto state = static_cast<Rux_InterpState>(data[2]);
    auto *objectPtr = static_cast<Rux_Object *>(data[3]);
    result = EndConstruction(interp, contextPtr, oPtr, state, result);
    if (result == RUX_OK) {
        *objectPtr = oPtr;
    }
    // Gives back the reference taken before the constructor was started. It comes last because
    // EndConstruction still reads the object's command, even if a constructor destroyed the
    // object.
    RuxOODelObjectRef(oPtr);
    return result;
}

// ------------------------------------------------------------- copying

int CloneObjectMethod(Rux_Interp *interp, RuxOOObject *oPtr, RuxOOMethod *mPtr,
                      Rux_Obj *nameObj) {
    // Just the public mark is carried over from the method's flags; the other bits belong to the
    // source's record.
    int flags = mPtr->flags & PUBLIC_METHOD;
    // A method record without a type has no implementation to clone, but its name and visibility
    // still matter, so an equally empty record is made on the copy.
    if (mPtr->typePtr == nullptr) {
        Rux_NewInstanceMethod(interp, oPtr, nameObj, flags, nullptr, nullptr);
        return RUX_OK;
    }
    // Starts as the source's own data, so a type without a cloneProc passes the same pointer on to
    // the new method. A cloneProc replaces it with the copy's own data.
    Rux_ClientData clientData = mPtr->clientData;
    if (mPtr->typePtr->cloneProc != nullptr &&
        mPtr->typePtr->cloneProc(interp, mPtr->clientData, &clientData) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_NewInstanceMethod(interp, oPtr, nameObj, flags, mPtr->typePtr, clientData);
    return RUX_OK;
}

// Serves ordinary methods, constructors and destructors alike. The latter two come with a null
// name and are handed back through newMPtrPtr, so that the caller can store them in their own
// fields; for named methods that argument is null.
int CloneClassMethod(Rux_Interp *interp, RuxOOClass *clsPtr, RuxOOMethod *mPtr,
                     Rux_Obj *nameObj, RuxOOMethod **newMPtrPtr) {
    int flags = mPtr->flags & PUBLIC_METHOD;
    Rux_ClientData clientData = mPtr->clientData;
    if (mPtr->typePtr != nullptr && mPtr->typePtr->cloneProc != nullptr &&
        mPtr->typePtr->cloneProc(interp, mPtr->clientData, &clientData) != RUX_OK) {
        return RUX_ERROR;
    }
    // Without a type there is nothing that could interpret the data, so the new record gets none.
    if (mPtr->typePtr == nullptr) {
        clientData = nullptr;
    }
    RuxOOMethod *newPtr = Rux_NewMethod(interp, clsPtr, nameObj, flags, mPtr->typePtr, clientData);
    if (newMPtrPtr != nullptr) {
        *newMPtrPtr = newPtr;
    }
    return RUX_OK;
}

// A copy of a list of name values, each gaining a reference, replacing
// (and letting go of) what the target held.
template <typename List> void CopyNameList(List &to, const List &from) {
    // The two lists must belong to different records, as the target's array is freed before the
    // source is read. A name present in both survives the decrement here because the source holds
    // its own reference.
    for (int i = 0; i < to.num; i++) {
        Rux_DecrRefCount(to.list[i]);
    }
    if (to.list != nullptr) {
        Rux_Free(reinterpret_cast<char *>(to.list));
    }
    to.num = from.num;
    // An empty source leaves a null pointer and a count of 0, with no allocation, and that null is
    // what the test before Rux_Free looks for the next time.
    to.list = nullptr;
    if (from.num > 0) {
        to.list = reinterpret_cast<Rux_Obj **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Obj *) * static_cast<size_t>(from.num))));
        for (int i = 0; i < from.num; i++) {
            to.list[i] = from.list[i];
            Rux_IncrRefCount(to.list[i]);
        }
    }
}

// Replaces the array of class pointers and nothing else: it takes no references and touches no
// back links. Callers must unlink the target from the old classes beforehand and link it to the
// new ones afterwards.
template <typename List> void CopyClassList(List &to, const List &from) {
    if (to.list != nullptr) {
        Rux_Free(reinterpret_cast<char *>(to.list));
    }
    to.num = from.num;
    to.list = nullptr;
    if (from.num > 0) {
        to.list = reinterpret_cast<RuxOOClass **>(Rux_Alloc(
            static_cast<unsigned>(sizeof(RuxOOClass *) * static_cast<size_t>(from.num))));
        memcpy(to.list, from.list, sizeof(RuxOOClass *) * static_cast<size_t>(from.num));
    }
}

// Copies what makes the source a class; a failure leaves its error.
int CopyClassParts(Rux_Interp *interp, RuxOOClass *clsPtr, RuxOOClass *cls2Ptr) {
    // A copy of a root is no root: teardown spares the roots' records.
    cls2Ptr->flags = clsPtr->flags & ~(OBJ_ROOT_OBJECT | OBJ_ROOT_CLASS);

    // The class was given a place in the hierarchy when it was allocated. The links kept by those
    // superclasses have to be undone while the old list still exists, because CopyClassList frees
    // it.
    for (int i = 0; i < cls2Ptr->superclasses.num; i++) {
        RuxOORemoveFromSubclasses(cls2Ptr, cls2Ptr->superclasses.list[i]);
    }
    CopyClassList(cls2Ptr->superclasses, clsPtr->superclasses);
    // Now that the list names the source's superclasses, each of them learns of its new subclass.
    // Leaving this out would make the relation one-sided: the copy would know its superclasses,
    // but they would not know it.
    for (int i = 0; i < cls2Ptr->superclasses.num; i++) {
        RuxOOAddToSubclasses(cls2Ptr, cls2Ptr->superclasses.list[i]);
    }

    CopyNameList(cls2Ptr->filters, clsPtr->filters);
    CopyNameList(cls2Ptr->variables, clsPtr->variables);

    // The same three steps as for superclasses, in the same order: unlink from the old list,
    // replace it, link to the new one.
    for (int i = 0; i < cls2Ptr->mixins.num; i++) {
        RuxOORemoveFromMixinSubs(cls2Ptr, cls2Ptr->mixins.list[i]);
    }
    CopyClassList(cls2Ptr->mixins, clsPtr->mixins);
    for (int i = 0; i < cls2Ptr->mixins.num; i++) {
        RuxOOAddToMixinSubs(cls2Ptr, cls2Ptr->mixins.list[i]);
    }

    Rux_HashSearch search;
    // The walk is over the source's table while the clones go into the copy's table, so adding
    // methods does not disturb the search.
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&clsPtr->classMethods, &search);
         hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
        auto *keyPtr = static_cast<Rux_Obj *>(Rux_GetHashKey(&clsPtr->classMethods, hPtr));
        auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
        if (CloneClassMethod(interp, cls2Ptr, mPtr, keyPtr, nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    // Constructor and destructor are not in the method table, so they are cloned separately. A
    // source without one leaves the copy's pointer alone.
    if (clsPtr->constructorPtr != nullptr &&
        CloneClassMethod(interp, cls2Ptr, clsPtr->constructorPtr, nullptr,
                         &cls2Ptr->constructorPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (clsPtr->destructorPtr != nullptr &&
        CloneClassMethod(interp, cls2Ptr, clsPtr->destructorPtr, nullptr,
                         &cls2Ptr->destructorPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // This is the data attached to the class record. The data attached to the object record was
    // copied earlier by Rux_CopyObjectInstance.
    return CopyMetadata(interp, clsPtr->metadataPtr, &cls2Ptr->metadataPtr);
}

// Runs the copy's <cloned> method with the source's name as argument.
int RunPostCopy(Rux_Interp *interp, RuxOOObject *oPtr, RuxOOObject *o2Ptr) {
    RuxOOFoundation *fPtr = o2Ptr->foundation;
    RuxResetRewriteEnsemble(interp, 1);
    // A null context means there is nothing to run for this name, and the copy counts as complete.
    RuxOOCallContext *contextPtr = RuxOOGetCallContext(o2Ptr, fPtr->clonedName, 0, nullptr);
    if (contextPtr == nullptr) {
        return RUX_OK;
    }
    Rux_Obj *args[3] = {RuxOOObjectName(interp, o2Ptr), fPtr->clonedName,
                        RuxOOObjectName(interp, oPtr)};
    // The method is free to rename or destroy either object, so the three words need references of
    // their own until the call has returned.
    for (Rux_Obj *argPtr : args) {
        Rux_IncrRefCount(argPtr);
    }
    int result = Rux_NRCallObjProc(interp, RuxOOInvokeContext, contextPtr, 3, args);
    for (Rux_Obj *argPtr : args) {
        Rux_DecrRefCount(argPtr);
    }
    RuxOODeleteContext(contextPtr);
    // The extra trace line is added for a real error. Other codes are returned as they are, and
    // the caller treats them as a failed copy too, since it accepts nothing but RUX_OK.
    if (result == RUX_ERROR) {
        Rux_AddErrorInfo(interp, "\n    (while performing post-copy callback)");
    }
    return result;
}

// ---------------------------------------------------- built-in methods

RuxOOObject *ContextObject(Rux_ObjectContext context) {
    return static_cast<RuxOOCallContext *>(context)->oPtr;
}

int NotAClassError(Rux_Interp *interp, RuxOOObject *oPtr) {
    return RuxRaise(interp,
                    {"object \"", Rux_GetString(RuxOOObjectName(interp, oPtr)), "\" is not a class"},
                    {"RUX", "OO", "INSTANTIATE_NONCLASS"});
}

// Runs after the construction has ended. On failure it returns before looking at data[0], because
// the place for the object has then not been filled in.
int FinalizeConstruction(Rux_ClientData data[], Rux_Interp *interp, int result) {
    if (result != RUX_OK) {
        return result;
    }
    Rux_SetObjResult(interp, RuxOOObjectName(interp, static_cast<RuxOOObject *>(data[0])));
    return RUX_OK;
}

// The place where construction stores its object: the first data word of
// the callback that turns it into the result.
Rux_Object *AddConstructionFinalizer(Rux_Interp *interp) {
    // Callbacks run last in, first out. This one must be pushed before the construction pushes its
    // own, so that FinalizeAlloc has stored the object by the time the name is read.
    NRCallback *callbackPtr = RuxPushCallback(AsInterp(interp), FinalizeConstruction);
    return reinterpret_cast<Rux_Object *>(&callbackPtr->data[0]);
}

// create and createNs: a named instance, for createNs in a namespace the
// caller names too.
int CreateNamed(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv,
                bool withNamespace) {
    RuxOOObject *oPtr = ContextObject(context);
    int skip = Rux_ObjectContextSkippedArgs(context);
    if (oPtr->classPtr == nullptr) {
        return NotAClassError(interp, oPtr);
    }
    // One or two words name the new object and the rest go to the constructor. For
    // createWithNamespace with skip 2 and six words, four remain; two of them are names, and the
    // constructor is started with a skip of 4 and sees the last two.
    const int namedWords = withNamespace ? 2 : 1;
    if (objc - skip < namedWords) {
        Rux_WrongNumArgs(interp, skip, objv,
                         withNamespace ? "objectName namespaceName ?arg ...?"
                                       : "objectName ?arg ...?");
        return RUX_ERROR;
    }
    int length;
    const char *name = Rux_GetStringFromObj(objv[skip], &length);
    // An empty name is refused here and not passed on, because further down a missing name has a
    // meaning of its own: it asks for an object without a chosen name.
    if (length == 0) {
        return RuxRaise(interp, {"object name must not be empty"}, {"RUX", "OO", "EMPTY_NAME"});
    }
    // Stays null for plain create, which leaves the namespace to RuxOOAllocObject.
    const char *nsName = nullptr;
    if (withNamespace) {
        nsName = Rux_GetStringFromObj(objv[skip + 1], &length);
        if (length == 0) {
            return RuxRaise(interp, {"namespace name must not be empty"},
                            {"RUX", "OO", "EMPTY_NAME"});
        }
    }
    // Pushed after the last argument check, so the error returns above leave no finalizer behind
    // that would expect an object.
    Rux_Object *placePtr = AddConstructionFinalizer(interp);
    return RuxNRNewObjectInstance(interp, oPtr->classPtr, name, nsName, objc, objv,
                                  skip + namedWords, placePtr);
}

int ClassCreate(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                Rux_Obj *const *objv) {
    return CreateNamed(interp, context, objc, objv, false);
}

int ClassCreateNs(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                  Rux_Obj *const *objv) {
    return CreateNamed(interp, context, objc, objv, true);
}

int ClassNew(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
             Rux_Obj *const *objv) {
    RuxOOObject *oPtr = ContextObject(context);
    if (oPtr->classPtr == nullptr) {
        return NotAClassError(interp, oPtr);
    }
    // All words after the method name are constructor arguments here. The null name also bypasses
    // the test for an existing command in AllocInstance.
    Rux_Object *placePtr = AddConstructionFinalizer(interp);
    return RuxNRNewObjectInstance(interp, oPtr->classPtr, nullptr, nullptr, objc, objv,
                                  Rux_ObjectContextSkippedArgs(context), placePtr);
}

// Undoes the three increments made in ClassConstructor once the definition script has finished, on
// success and failure alike, and passes the result through unchanged.
int DecrRefsPostClassConstructor(Rux_ClientData data[], Rux_Interp *, int result) {
    for (int i = 0; i < 3; i++) {
        Rux_DecrRefCount(static_cast<Rux_Obj *>(data[i]));
    }
    return result;
}

int ClassConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                     Rux_Obj *const *objv) {
    RuxOOObject *oPtr = ContextObject(context);
    int skip = Rux_ObjectContextSkippedArgs(context);
    // At most one word may follow the skipped ones. With skip 2, two words mean a class without a
    // definition script, three mean that the last one is the script, and four are an error.
    if (objc - 1 > skip) {
        Rux_WrongNumArgs(interp, skip, objv, "?definitionScript?");
        return RUX_ERROR;
    }
    if (objc == skip) {
        return RUX_OK;
    }
    // The three words live in the data of the callback that lets them go,
    // which outlasts the evaluation.
    NRCallback *callbackPtr =
        RuxPushCallback(AsInterp(interp), DecrRefsPostClassConstructor,
                        oPtr->foundation->defineName, RuxOOObjectName(interp, oPtr),
                        objv[objc - 1]);
    auto **words = reinterpret_cast<Rux_Obj **>(&callbackPtr->data[0]);
    // The increments follow the push directly and precede the evaluation, so the values are held
    // for as long as the script runs and the callback has exactly three references to drop.
    for (int i = 0; i < 3; i++) {
        Rux_IncrRefCount(words[i]);
    }
    // The class is defined by running the define command on its own name, with the script as a
    // single word. It reads as though the user had written those three words.
    return RuxNREvalObjv(interp, 3, words, RUX_EVAL_NOERR, nullptr);
}

// Runs whether the destructor succeeded or failed, so a failing destructor does not keep the
// object alive. The object is taken from the context, which is why the context is deleted second.
int AfterNRDestructor(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(data[0]);
    DeleteObjectCommand(interp, contextPtr->oPtr);
    RuxOODeleteContext(contextPtr);
    // destroy gives nothing back but the destructor's failure.
    if (result == RUX_OK) {
        Rux_ResetResult(interp);
    }
    return result;
}

int ObjectDestroy(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                  Rux_Obj *const *objv) {
    RuxOOObject *oPtr = ContextObject(context);
    int skip = Rux_ObjectContextSkippedArgs(context);
    if (objc != skip) {
        Rux_WrongNumArgs(interp, skip, objv, nullptr);
        return RUX_ERROR;
    }
    // The flag is set before the chain starts. A destructor that calls destroy on its own object
    // therefore skips this block and goes straight to deleting the command, instead of running the
    // destructors again without end.
    if (!(oPtr->flags & OBJ_DESTRUCTOR_RUN)) {
        oPtr->flags |= OBJ_DESTRUCTOR_RUN;
        RuxOOCallContext *contextPtr = RuxOOGetCallContext(oPtr, nullptr, CALL_DESTRUCTOR, nullptr);
        if (contextPtr != nullptr) {
            contextPtr->callPtr->flags |= CALL_DESTRUCTOR;
            // A destructor takes no arguments, so the chain is invoked with zero words and nothing
            // to skip.
            contextPtr->skip = 0;
            // The callback is pushed ahead of the invocation because the destructor merely starts
            // here; deleting the command has to wait until the whole chain is done.
            Rux_NRAddCallback(interp, AfterNRDestructor, contextPtr, nullptr, nullptr, nullptr);
            RuxPushTailcallPoint(interp);
            return RuxOOInvokeContext(contextPtr, interp, 0, nullptr);
        }
    }
    // Reached when there is no destructor to run or when it has already been started.
    DeleteObjectCommand(interp, oPtr);
    return RUX_OK;
}

// The first data word is the object for a public call and null for a private one, which selects
// between the object's name and \"my\" in the trace. The initial length of 2 is that of \"my\".
int FinalizeEval(Rux_ClientData data[], Rux_Interp *interp, int result) {
    if (result == RUX_ERROR) {
        auto *oPtr = static_cast<RuxOOObject *>(data[0]);
        int length = 2;
        const char *name =
            oPtr != nullptr ? Rux_GetStringFromObj(RuxOOObjectName(interp, oPtr), &length) : "my";
        Rux_AppendObjToErrorInfo(interp, Rux_ObjPrintf("\n    (in \"%.*s eval\" script line %d)",
                                                       length, name, Rux_GetErrorLine(interp)));
    }
    // Matches the frame pushed in ObjectEval and runs for each result code. It comes after the
    // trace line is built.
    RuxPopStackFrame(interp);
    return result;
}

int ObjectEval(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
               Rux_Obj *const *objv) {
    Interp *iPtr = AsInterp(interp);
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);
    RuxOOObject *oPtr = contextPtr->oPtr;
    int skip = contextPtr->skip;
    if (objc - 1 < skip) {
        Rux_WrongNumArgs(interp, skip, objv, "arg ?arg ...?");
        return RUX_ERROR;
    }
    // Needed just when several words are to be joined. It is done before the frame is pushed, so
    // this error return has no frame to pop.
    if (objc - skip > 1 && RuxCheckConcatSize(interp, objc - skip, objv + skip) != RUX_OK) {
        return RUX_ERROR;
    }
    CallFrame *framePtr;
    // The script runs in a frame of the object's namespace, which is how its variables and
    // commands resolve there. From here on FinalizeEval is responsible for popping it.
    if (RuxPushStackFrame(interp, &framePtr, reinterpret_cast<Namespace *>(oPtr->namespacePtr),
                          0) != RUX_OK) {
        return RUX_ERROR;
    }
    framePtr->wordCount = objc;
    framePtr->words = objv;

    Rux_Obj *scriptPtr;
    const CommandFrame *invoker = nullptr;
    // A single word is evaluated as it stands, together with the invoking command's frame and its
    // word position. Several words are joined into a new value that corresponds to no one word of
    // the caller, so no invoker is passed.
    if (objc - skip == 1) {
        scriptPtr = objv[skip];
        invoker = iPtr->commandFrame;
    } else {
        scriptPtr = Rux_ConcatObj(objc - skip, objv + skip);
    }
    Rux_NRAddCallback(interp, FinalizeEval,
                      (contextPtr->callPtr->flags & CALL_PUBLIC) ? oPtr : nullptr, nullptr,
                      nullptr, nullptr);
    return RuxNREvalObjEx(interp, scriptPtr, 0, invoker, skip);
}

int ObjectUnknown(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                  Rux_Obj *const *objv) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);
    RuxOOObject *oPtr = contextPtr->oPtr;
    int skip = contextPtr->skip;
    if (objc < skip + 1) {
        Rux_WrongNumArgs(interp, skip, objv, "method ?arg ...?");
        return RUX_ERROR;
    }
    // A call from outside is told about visible methods alone, while a call from within is offered
    // the full list. The wording of the empty case follows the same choice.
    int isPublic = contextPtr->callPtr->flags & CALL_PUBLIC;
    const char **names = nullptr;
    int count = RuxOOGetSortedMethodList(oPtr, isPublic, &names);
    const char *methodName = Rux_GetString(objv[skip]);
    if (count == 0) {
        return RuxRaise(interp,
                        {"object \"", Rux_GetString(RuxOOObjectName(interp, oPtr)), "\" has no ",
                         isPublic ? "visible methods" : "methods"},
                        {"RUX", "LOOKUP", "METHOD", methodName});
    }
    // Names are separated by commas, with \"or\" before the last. The names a, b and c give \"must
    // be a, b or c\", two give \"a or b\", and a single one stands alone because the loop and the
    // \"or\" are both skipped.
    Rux_Obj *messagePtr = Rux_ObjPrintf("unknown method \"%s\": must be ", methodName);
    for (int i = 0; i < count - 1; i++) {
        if (i > 0) {
            Rux_AppendToObj(messagePtr, ", ", 2);
        }
        Rux_AppendToObj(messagePtr, names[i], -1);
    }
    if (count > 1) {
        Rux_AppendToObj(messagePtr, " or ", 4);
    }
    Rux_AppendToObj(messagePtr, names[count - 1], -1);
    // The array was handed over by RuxOOGetSortedMethodList and is freed once, after the last name
    // has been appended. With a count of 0 the function has already returned without freeing
    // anything.
    Rux_Free(reinterpret_cast<char *>(names));
    return RuxRaise(interp, messagePtr, {"RUX", "LOOKUP", "METHOD", methodName});
}

// Runs a lookup in the object's namespace: in the current frame with its
// namespace switched, or in a frame of its own at the outermost level.
template <typename Lookup> Rux_Var *InObjectNamespace(Rux_Interp *interp, RuxOOObject *oPtr,
                                                      Lookup lookup) {
    Interp *iPtr = AsInterp(interp);
    auto *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
    CallFrame *framePtr = iPtr->variableFrame;
    // Without a variable frame there is none whose namespace could be switched, so a temporary one
    // is pushed for the lookup and popped right after it.
    if (framePtr == nullptr) {
        CallFrame *tempPtr;
        RuxPushStackFrame(interp, &tempPtr, nsPtr, 0);
        Rux_Var *varPtr = lookup();
        RuxPopStackFrame(interp);
        return varPtr;
    }
    // The frame belongs to the running code, so its namespace is changed for the lookup alone and
    // put back before returning. The lookup must therefore return normally; leaving it any other
    // way would strand the caller in the object's namespace.
    Namespace *savedNsPtr = framePtr->namespacePtr;
    framePtr->namespacePtr = nsPtr;
    Rux_Var *varPtr = lookup();
    framePtr->namespacePtr = savedNsPtr;
    return varPtr;
}

int ObjectLinkVar(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                  Rux_Obj *const *objv) {
    Interp *iPtr = AsInterp(interp);
    RuxOOObject *oPtr = ContextObject(context);
    int skip = Rux_ObjectContextSkippedArgs(context);
    if (objc < skip) {
        Rux_WrongNumArgs(interp, skip, objv, "?varName ...?");
        return RUX_ERROR;
    }
    // Linking makes a local name for an object variable. Without a variable frame there is nowhere
    // to put that name, and the call succeeds without doing anything.
    if (iPtr->variableFrame == nullptr) {
        return RUX_OK;
    }
    for (int i = skip; i < objc; i++) {
        const char *varName = Rux_GetString(objv[i]);
        // The name serves both as the variable in the object's namespace and as the local name, so
        // it must be a simple one. Words are handled one at a time: links made for earlier words
        // remain when a later one is refused.
        if (strstr(varName, "::") != nullptr) {
            return RuxRaise(interp,
                            {"variable name \"", varName,
                             "\" illegal: must not contain namespace separator"},
                            {"RUX", "UPVAR", "INVERTED"});
        }
        Rux_Var *arrayPtr = nullptr;
        Rux_Var *varPtr = InObjectNamespace(interp, oPtr, [&] {
            return RuxObjLookupVar(interp, objv[i], nullptr, RUX_NAMESPACE_ONLY, "define", 1, 0,
                                   &arrayPtr);
        });
        // A non-null arrayPtr means that the name referred to an element such as a(1), which
        // cannot be linked as a whole variable. If the lookup did produce a variable,
        // RuxCleanupVar is called on it before the error is reported.
        if (varPtr == nullptr || arrayPtr != nullptr) {
            if (varPtr != nullptr) {
                RuxCleanupVar(varPtr, arrayPtr);
            }
            RuxVarErrMsg(interp, varName, nullptr, "define", "name refers to an element in an array");
            Rux_SetErrorCode(interp, "RUX", "UPVAR", "LOCAL_ELEMENT", nullptr);
            return RUX_ERROR;
        }
        // The flag ensures that the variable is held once, however many methods or calls declare
        // it. A second declaration finds VF_DECLARED set and goes straight to the linking.
        if (!(varPtr->flags & VF_DECLARED) && !RuxIsVarEntryGone(varPtr)) {
            varPtr->flags |= VF_DECLARED;
            RuxHoldVar(varPtr);
        }
        // By now InObjectNamespace has restored the frame, so the link is made in the calling
        // method's own frame, under the plain name.
        if (RuxPtrMakeUpvar(interp, varPtr, varName, 0, -1) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int ObjectVarName(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                  Rux_Obj *const *objv) {
    RuxOOObject *oPtr = ContextObject(context);
    int skip = Rux_ObjectContextSkippedArgs(context);
    if (objc != skip + 1) {
        Rux_WrongNumArgs(interp, skip, objv, "varName");
        return RUX_ERROR;
    }
    Rux_Obj *nameObj = objv[objc - 1];
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *varPtr = InObjectNamespace(interp, oPtr, [&] {
        return RuxObjLookupVar(interp, nameObj, nullptr, RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG,
                               "refer to", 1, 1, &arrayPtr);
    });
    // The lookup was asked to leave its message, so just the error code is added here.
    if (varPtr == nullptr) {
        Rux_SetErrorCode(interp, "RUX", "LOOKUP", "VARIABLE", Rux_GetString(nameObj), nullptr);
        return RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_NewObj();
    // An element is reported through its array: for a(k) the array's full name comes first, then
    // the key in parentheses, as in ::ns::a(k). The key can be read from the variable only while
    // it is still in a hash table, hence the test.
    if (arrayPtr != nullptr) {
        Rux_GetVariableFullName(interp, arrayPtr, resultPtr);
        Rux_AppendToObj(resultPtr, "(", 1);
        if (RuxIsVarHashed(varPtr)) {
            Rux_AppendObjToObj(resultPtr, RuxVarHashGetKey(varPtr));
        }
        Rux_AppendToObj(resultPtr, ")", 1);
    } else {
        Rux_GetVariableFullName(interp, varPtr, resultPtr);
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// Builds the type record of a built-in method. Adjacent literals join, so \"eval\" yields the name
// core method: \"eval\". The last two fields are null, in keeping with procedures that take no
// notice of their client data.
#define RUX_OO_CORE_METHOD(name, proc) {RUX_OO_METHOD_VERSION_CURRENT, "core method: \"" name "\"", proc, nullptr, nullptr}

// ------------------------------------------------ next, nextto and self

// The running method frame, or null with the context error left.
CallFrame *MethodFrame(Rux_Interp *interp, Rux_Obj *const *objv) {
    // The flag has to be tested before a caller touches the frame's client data, because the
    // callers cast that pointer to a call context, which it is for method frames.
    CallFrame *framePtr = AsInterp(interp)->variableFrame;
    if (framePtr == nullptr || !(framePtr->frameFlags & FRAME_IS_METHOD)) {
        RuxRaise(interp, {Rux_GetString(objv[0]), " may only be called from inside a method"},
                 {"RUX", "OO", "CONTEXT_REQUIRED"});
        return nullptr;
    }
    return framePtr;
}

// Puts the context back to the calling method's position after the next implementation returns.
// Without it, a second next or a later self in the same method would work from the wrong chain
// entry.
int FinalizeNext(Rux_ClientData data[], Rux_Interp *, int result) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(data[0]);
    contextPtr->index = RuxPtrToInt(data[1]);
    contextPtr->skip = RuxPtrToInt(data[2]);
    return result;
}

// The second data word is null for next, where FinalizeNext has already restored the index. For
// nextto it is the context, because that command moves the index itself before the regular step
// along the chain.
int RestoreFrame(Rux_ClientData data[], Rux_Interp *interp, int result) {
    AsInterp(interp)->variableFrame = static_cast<CallFrame *>(data[0]);
    if (auto *contextPtr = static_cast<RuxOOCallContext *>(data[1])) {
        contextPtr->index = RuxPtrToInt(data[2]);
    }
    return result;
}

int NothingNext(Rux_Interp *interp, RuxOOCallContext *contextPtr) {
    // In an interpreter that is being deleted, running off the end of a chain is taken as success
    // and no error is raised.
    if (Rux_InterpDeleted(interp)) {
        return RUX_OK;
    }
    int flags = contextPtr->callPtr->flags;
    const char *kind = (flags & CALL_CONSTRUCTOR)  ? "constructor"
                       : (flags & CALL_DESTRUCTOR) ? "destructor"
                                                   : "method";
    return RuxRaise(interp, {"no next ", kind, " implementation"}, {"RUX", "OO", "NOTHING_NEXT"});
}

// The name a chain shows for a method: constructors and destructors have
// none of their own.
Rux_Obj *ShownMethodName(RuxOOFoundation *fPtr, int chainFlags, RuxOOMethod *mPtr) {
    // The foundation may be null as long as the chain flags are 0, since it is read in the two
    // flagged cases alone. A method without a name is shown as an empty value.
    if (chainFlags & CALL_CONSTRUCTOR) {
        return fPtr->constructorName;
    }
    if (chainFlags & CALL_DESTRUCTOR) {
        return fPtr->destructorName;
    }
    return mPtr->namePtr != nullptr ? mPtr->namePtr : Rux_NewObj();
}

// {declarer name, method name} of a chain entry; null with the error left
// when the method has no declarer.
Rux_Obj *DescribeEntry(Rux_Interp *interp, RuxOOCallContext *contextPtr, int index,
                       bool byChainFlags) {
    // The index must lie within the chain. With byChainFlags unset the method's own name is shown,
    // even when the chain is one for a constructor or destructor.
    RuxOOMethod *mPtr = contextPtr->callPtr->chain[index].mPtr;
    RuxOOObject *declarerPtr = RuxOODeclarerObject(mPtr);
    if (declarerPtr == nullptr) {
        RuxSetResultPieces(interp, {"method without declarer!"});
        return nullptr;
    }
    Rux_Obj *pair[2] = {RuxOOObjectName(interp, declarerPtr),
                        byChainFlags ? ShownMethodName(contextPtr->oPtr->foundation,
                                                       contextPtr->callPtr->flags, mPtr)
                                     : ShownMethodName(nullptr, 0, mPtr)};
    return Rux_NewListObj(2, pair);
}

int UnmatchedContext(Rux_Interp *interp, const char *message) {
    return RuxRaise(interp, {message}, {"RUX", "OO", "UNMATCHED_CONTEXT"});
}

// The position of each word is its value in SelfSubcommand, since the lookup's index goes straight
// into the switch. A new word needs its enumerator at the same position, and the null entry must
// stay last.
const char *const selfSubcommands[] = {"call",      "caller", "class",  "filter", "method",
                                       "namespace", "next",   "object", "target", nullptr};
enum SelfSubcommand { SELF_CALL, SELF_CALLER, SELF_CLASS, SELF_FILTER, SELF_METHOD, SELF_NS,
                      SELF_NEXT, SELF_OBJECT, SELF_TARGET };

int SelfResult(Rux_Interp *interp, Rux_Obj *objPtr) {
    // Null comes from DescribeEntry, which has already left the error message.
    if (objPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, objPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

// Expects the source's name in originObject and copies into the namespace it runs in. Procedures
// come first, with their argument lists rebuilt so that defaults survive: arguments a and b, where
// b defaults to 5, become {a} {b 5}. Variables follow; arrays are copied by content, scalars by
// value, and a variable that exists without a value is linked but not set.
const char ruxOOClonedBody[] =
    "foreach p [info procs [info object namespace $originObject]::*] {    set args [info args"
    " $p];    set idx -1;    foreach a $args {        lset args [incr idx]             [if {["
    "info default $p $a d]} {list $a $d} {list $a}]    };    set b [info body $p];    set p ["
    "namespace tail $p];    proc $p $args $b;};foreach v [info vars [info object namespace $o"
    "riginObject]::*] {    upvar 0 $v vOrigin;    namespace upvar [namespace current] [namesp"
    "ace tail $v] vNew;    if {[info exists vOrigin]} {        if {[array exists vOrigin]} { "
    "           array set vNew [array get vOrigin];        } else {            set vNew $vOri"
    "gin;        }    }}"
    ;

// The row with the null name ends the table, so new methods go above it.
const BasicMethodEntry ruxOOObjectMethods[] = {
    {"destroy", 1, RUX_OO_CORE_METHOD("destroy", ObjectDestroy)},
    {"eval", 0, RUX_OO_CORE_METHOD("eval", ObjectEval)},
    {"unknown", 0, RUX_OO_CORE_METHOD("unknown", ObjectUnknown)},
    {"variable", 0, RUX_OO_CORE_METHOD("variable", ObjectLinkVar)},
    {"varname", 0, RUX_OO_CORE_METHOD("varname", ObjectVarName)},
    {nullptr, 0, {}},
};

const BasicMethodEntry ruxOOClassMethods[] = {
    {"create", 1, RUX_OO_CORE_METHOD("create", ClassCreate)},
    {"new", 1, RUX_OO_CORE_METHOD("new", ClassNew)},
    {"createWithNamespace", 0, RUX_OO_CORE_METHOD("createWithNamespace", ClassCreateNs)},
    {nullptr, 0, {}},
};

const Rux_MethodType ruxOOClassConstructorType = {RUX_OO_METHOD_VERSION_CURRENT,
                                                  "oo::class constructor", ClassConstructor,
                                                  nullptr, nullptr};

// ------------------------------------------------------------ creation

Rux_Object Rux_NewObjectInstance(Rux_Interp *interp, Rux_Class cls, const char *nameStr,
                                 const char *nsNameStr, int objc, Rux_Obj *const *objv,
                                 int skip) {
    RuxOOObject *oPtr = AllocInstance(interp, cls, nameStr, nsNameStr);
    // A negative word count asks for an object without running a constructor, which is how
    // Rux_CopyObjectInstance gets its blank target. A failed allocation passes through the same
    // return as null.
    if (oPtr == nullptr || objc < 0) {
        return oPtr;
    }
    RuxOOCallContext *contextPtr = RuxOOGetCallContext(oPtr, nullptr, CALL_CONSTRUCTOR, nullptr);
    if (contextPtr == nullptr) {
        return oPtr;
    }
    // The constructor can destroy the object, yet EndConstruction still has to read its command
    // field. The hold lasts until after the return value has been computed.
    ObjectHold hold(oPtr);
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    PrepareConstructor(interp, contextPtr, skip);
    // Unlike RuxNRNewObjectInstance, this call comes back after the whole constructor chain has
    // finished, so the clean-up can follow directly instead of going into a callback.
    int result = Rux_NRCallObjProc(interp, RuxOOInvokeContext, contextPtr, objc, objv);
    return EndConstruction(interp, contextPtr, oPtr, state, result) == RUX_OK ? oPtr : nullptr;
}

int RuxNRNewObjectInstance(Rux_Interp *interp, Rux_Class cls, const char *nameStr,
                           const char *nsNameStr, int objc, Rux_Obj *const *objv, int skip,
                           Rux_Object *objectPtr) {
    RuxOOObject *oPtr = AllocInstance(interp, cls, nameStr, nsNameStr);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOCallContext *contextPtr =
        objc < 0 ? nullptr : RuxOOGetCallContext(oPtr, nullptr, CALL_CONSTRUCTOR, nullptr);
    // With no constructor to run the object is complete, and its place is filled in at once;
    // otherwise FinalizeAlloc does that later.
    if (contextPtr == nullptr) {
        *objectPtr = oPtr;
        return RUX_OK;
    }
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    PrepareConstructor(interp, contextPtr, skip);
    // A scoped hold would end when this function returns, which is before the constructor has
    // finished. The reference is therefore taken by hand and dropped in FinalizeAlloc.
    oPtr->refCount++;
    Rux_NRAddCallback(interp, FinalizeAlloc, contextPtr, oPtr, state, objectPtr);
    RuxPushTailcallPoint(interp);
    return RuxOOInvokeContext(contextPtr, interp, objc, objv);
}

Rux_Object Rux_CopyObjectInstance(Rux_Interp *interp, Rux_Object sourceObject,
                                  const char *targetName, const char *targetNamespaceName) {
    RuxOOObject *oPtr = sourceObject;
    // Tested first, before any target exists, so this refusal has nothing to clean up.
    if (oPtr->flags & OBJ_ROOT_CLASS) {
        RuxRaise(interp, {"may not clone the class of classes"}, {"RUX", "OO", "CLONING_CLASS"});
        return nullptr;
    }
    // The word count of -1 keeps the constructor from running: the copy takes its state from the
    // source. Since it is made from the same class, the copy of a class receives a class record
    // here too.
    RuxOOObject *o2Ptr =
        Rux_NewObjectInstance(interp, oPtr->selfClass, targetName, targetNamespaceName, -1,
                              nullptr, -1);
    if (o2Ptr == nullptr) {
        return nullptr;
    }
    // Each stage below may run code that destroys the copy, and the failure paths and the final
    // test still read its record.
    ObjectHold hold(o2Ptr);

    if (oPtr->methodsPtr != nullptr) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(oPtr->methodsPtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *keyPtr = static_cast<Rux_Obj *>(Rux_GetHashKey(oPtr->methodsPtr, hPtr));
            auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
            if (CloneObjectMethod(interp, o2Ptr, mPtr, keyPtr) != RUX_OK) {
                DeleteObjectCommand(interp, o2Ptr);
                return nullptr;
            }
        }
    }

    // The object is already listed as an instance of its own class. A mixin that is the same class
    // shares that one link, so it is passed over both when unlinking and when linking; otherwise
    // the object would drop off its class's list or appear there twice.
    for (int i = 0; i < o2Ptr->mixins.num; i++) {
        if (o2Ptr->mixins.list[i] != o2Ptr->selfClass) {
            RuxOORemoveFromInstances(o2Ptr, o2Ptr->mixins.list[i]);
        }
    }
    CopyClassList(o2Ptr->mixins, oPtr->mixins);
    for (int i = 0; i < o2Ptr->mixins.num; i++) {
        if (o2Ptr->mixins.list[i] != o2Ptr->selfClass) {
            RuxOOAddToInstances(o2Ptr, o2Ptr->mixins.list[i]);
        }
    }
    CopyNameList(o2Ptr->filters, oPtr->filters);
    CopyNameList(o2Ptr->variables, oPtr->variables);
    // The source may be running a filter at this moment, but the copy is not, so that mark is
    // dropped along with the two that identify the root objects.
    o2Ptr->flags = oPtr->flags & ~(OBJ_ROOT_OBJECT | OBJ_IN_FILTER | OBJ_ROOT_CLASS);

    if (CopyMetadata(interp, oPtr->metadataPtr, &o2Ptr->metadataPtr) != RUX_OK) {
        DeleteObjectCommand(interp, o2Ptr);
        return nullptr;
    }
    // Methods, mixins and data of the object itself are in place by now; what makes it a class
    // comes on top. Both sides are tested because CopyClassParts reads and writes the two class
    // records without checking them.
    if (oPtr->classPtr != nullptr && o2Ptr->classPtr != nullptr &&
        CopyClassParts(interp, oPtr->classPtr, o2Ptr->classPtr) != RUX_OK) {
        DeleteObjectCommand(interp, o2Ptr);
        return nullptr;
    }

    // Comes last so that the <cloned> method finds a copy whose methods, mixins, filters and data
    // are complete.
    if (RunPostCopy(interp, oPtr, o2Ptr) != RUX_OK) {
        DeleteObjectCommand(interp, o2Ptr);
        return nullptr;
    }
    // The <cloned> method may have destroyed the copy: there is none then.
    if (o2Ptr->command == nullptr) {
        RuxRaise(interp, {"object deleted in post-copy callback"}, {"RUX", "OO", "STILLBORN"});
        return nullptr;
    }
    return o2Ptr;
}

// ------------------------------------------------------------ metadata

Rux_ClientData Rux_ObjectGetMetadata(Rux_Object object, const Rux_ObjectMetadataType *typePtr) {
    return GetMetadata(object->metadataPtr, typePtr);
}

void Rux_ObjectSetMetadata(Rux_Object object, const Rux_ObjectMetadataType *typePtr,
                           Rux_ClientData metadata) {
    SetMetadata(&object->metadataPtr, typePtr, metadata);
}

// The table on a class record is separate from the one on its object. For a class, data set
// through Rux_ObjectSetMetadata is not found here, and the reverse holds too.
Rux_ClientData Rux_ClassGetMetadata(Rux_Class clazz, const Rux_ObjectMetadataType *typePtr) {
    return GetMetadata(clazz->metadataPtr, typePtr);
}

void Rux_ClassSetMetadata(Rux_Class clazz, const Rux_ObjectMetadataType *typePtr,
                          Rux_ClientData metadata) {
    SetMetadata(&clazz->metadataPtr, typePtr, metadata);
}

// Lets go of all the data of one owner and frees the table itself, so the owner must not use the
// pointer afterwards. Data that a copy still shares survives, because the release goes through
// ReleaseDatum.
void RuxOOReleaseMetadata(Rux_HashTable *metadataPtr) {
    if (metadataPtr == nullptr) {
        return;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(metadataPtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *typePtr =
            static_cast<const Rux_ObjectMetadataType *>(Rux_GetHashKey(metadataPtr, hPtr));
        ReleaseDatum(typePtr, Rux_GetHashValue(hPtr));
    }
    Rux_DeleteHashTable(metadataPtr);
    Rux_Free(reinterpret_cast<char *>(metadataPtr));
}

// ---------------------------------------------- moving along a chain

int RuxNRObjectContextInvokeNext(Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                 Rux_Obj *const *objv, int skip) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);
    // The test comes before any change to the context, so a failed step leaves it as it was. In a
    // chain of three, index 2 is the last entry, as 2 + 1 is no longer below 3.
    if (contextPtr->index + 1 >= contextPtr->callPtr->numChain) {
        return NothingNext(interp, contextPtr);
    }
    // The old index and skip go into the callback before they are overwritten. The next
    // implementation merely starts here, so they cannot be restored in this function.
    Rux_NRAddCallback(interp, FinalizeNext, contextPtr, RuxIntToPtr(contextPtr->index),
                      RuxIntToPtr(contextPtr->skip), nullptr);
    contextPtr->index++;
    contextPtr->skip = skip;
    return RuxOOInvokeContext(contextPtr, interp, objc, objv);
}

int Rux_ObjectContextInvokeNext(Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                Rux_Obj *const *objv, int skip) {
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);
    if (contextPtr->index + 1 >= contextPtr->callPtr->numChain) {
        return NothingNext(interp, contextPtr);
    }
    // Same step as above for callers that need the result at once. The nested call returns when
    // the implementation is done, so plain locals are enough to restore the context.
    int savedIndex = contextPtr->index;
    int savedSkip = contextPtr->skip;
    contextPtr->index++;
    contextPtr->skip = skip;
    int result = Rux_NRCallObjProc(interp, RuxOOInvokeContext, contextPtr, objc, objv);
    contextPtr->index = savedIndex;
    contextPtr->skip = savedSkip;
    return result;
}

// ------------------------------------------------------ helper commands

int RuxOONextObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    CallFrame *framePtr = MethodFrame(interp, objv);
    if (framePtr == nullptr) {
        return RUX_ERROR;
    }
    auto *contextPtr = static_cast<RuxOOCallContext *>(framePtr->clientData);
    // Pushed before the frame is switched and before the step along the chain, so the method gets
    // its own frame back even when there is no next implementation and the step fails.
    Rux_NRAddCallback(interp, RestoreFrame, framePtr, nullptr, nullptr, nullptr);
    // The next implementation is to see the method's caller as its own caller, not the method that
    // said next. Code in it that reaches for the calling frame then behaves the same at each level
    // of the chain.
    AsInterp(interp)->variableFrame = framePtr->callerVariableFrame;
    return RuxNRObjectContextInvokeNext(interp, contextPtr, objc, objv, 1);
}

int RuxOONextToObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    CallFrame *framePtr = MethodFrame(interp, objv);
    if (framePtr == nullptr) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "class ?arg...?");
        return RUX_ERROR;
    }
    RuxOOObject *classObjPtr = Rux_GetObjectFromObj(interp, objv[1]);
    if (classObjPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOClass *clsPtr = classObjPtr->classPtr;
    const char *className = Rux_GetString(objv[1]);
    if (clsPtr == nullptr) {
        return RuxRaise(interp, {"\"", className, "\" is not a class"},
                        {"RUX", "OO", "CLASS_REQUIRED"});
    }
    auto *contextPtr = static_cast<RuxOOCallContext *>(framePtr->clientData);
    RuxOOCallChain *callPtr = contextPtr->callPtr;
    // Filters are left out, since a class may declare a method that stands in the chain as a
    // filter, and that entry is not the implementation being asked for.
    auto declaredHere = [&](int i) {
        return !callPtr->chain[i].isFilter && callPtr->chain[i].mPtr->declaringClassPtr == clsPtr;
    };
    // The search starts behind the current entry, so nextto can move forward but neither repeat
    // the running method nor go back.
    for (int i = contextPtr->index + 1; i < callPtr->numChain; i++) {
        if (declaredHere(i)) {
            Rux_NRAddCallback(interp, RestoreFrame, framePtr, contextPtr,
                              RuxIntToPtr(contextPtr->index), nullptr);
            // The regular step adds 1 before invoking, so the index is set one short of the goal.
            // From index 0 to entry 3 it becomes 2, and the step makes it 3. On return
            // FinalizeNext brings back 2, and RestoreFrame, pushed earlier and so run later,
            // brings back 0.
            contextPtr->index = i - 1;
            AsInterp(interp)->variableFrame = framePtr->callerVariableFrame;
            // Two words are skipped, the command and the class name, where next skips one.
            return RuxNRObjectContextInvokeNext(interp, contextPtr, objc, objv, 2);
        }
    }
    // This second search just chooses the message: the class does have an implementation in the
    // chain, but at or before the current one.
    for (int i = contextPtr->index; i >= 0; i--) {
        if (declaredHere(i)) {
            RuxSetResultPieces(interp,
                               {"method implementation by \"", className, "\" not reachable from here"});
            return RUX_ERROR;
        }
    }
    RuxSetResultPieces(interp, {"method has no non-filter implementation by \"", className, "\""});
    return RUX_ERROR;
}

int RuxOOSelfObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    CallFrame *framePtr = MethodFrame(interp, objv);
    if (framePtr == nullptr) {
        return RUX_ERROR;
    }
    if (objc >= 3) {
        Rux_WrongNumArgs(interp, 1, objv, "subcommand");
        return RUX_ERROR;
    }
    // Without a subcommand the answer is the object, as for \"self object\".
    int index = SELF_OBJECT;
    if (objc == 2 &&
        Rux_GetIndexFromObj(interp, objv[1], selfSubcommands, "subcommand", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *contextPtr = static_cast<RuxOOCallContext *>(framePtr->clientData);
    RuxOOObject *oPtr = contextPtr->oPtr;
    RuxOOFoundation *fPtr = oPtr->foundation;
    RuxOOCallChain *callPtr = contextPtr->callPtr;
    RuxOOChainEntry &entry = callPtr->chain[contextPtr->index];
    RuxOOMethod *mPtr = entry.mPtr;

    switch (index) {
    case SELF_OBJECT:
        Rux_SetObjResult(interp, RuxOOObjectName(interp, oPtr));
        return RUX_OK;
    case SELF_NS:
        Rux_SetObjResult(interp, Rux_NewStringObj(oPtr->namespacePtr->fullName, -1));
        return RUX_OK;
    case SELF_CLASS:
        // A method defined on an object itself has no declaring class.
        if (mPtr->declaringClassPtr == nullptr) {
            return UnmatchedContext(interp, "method not defined by a class");
        }
        Rux_SetObjResult(interp, RuxOOObjectName(interp, mPtr->declaringClassPtr->thisPtr));
        return RUX_OK;
    case SELF_METHOD:
        Rux_SetObjResult(interp, ShownMethodName(fPtr, callPtr->flags, mPtr));
        return RUX_OK;
    case SELF_FILTER: {
        if (!entry.isFilter) {
            return UnmatchedContext(interp, "not inside a filtering context");
        }
        Rux_Obj *triple[3];
        // Tells where the filter was registered: on a class, or, when there is no such class, on
        // the object itself. The method name that follows is the filter's own.
        if (entry.filterDeclarer != nullptr) {
            triple[0] = RuxOOObjectName(interp, entry.filterDeclarer->thisPtr);
            triple[1] = Rux_NewStringObj("class", 5);
        } else {
            triple[0] = RuxOOObjectName(interp, oPtr);
            triple[1] = Rux_NewStringObj("object", 6);
        }
        triple[2] = ShownMethodName(nullptr, 0, mPtr);
        Rux_SetObjResult(interp, Rux_NewListObj(3, triple));
        return RUX_OK;
    }
    case SELF_CALLER: {
        CallFrame *callerPtr = framePtr->callerVariableFrame;
        // The caller must be running a method too, because its frame's client data is read as a
        // call context just below. A call from a procedure or from the outermost level ends here.
        if (callerPtr == nullptr || !(callerPtr->frameFlags & FRAME_IS_METHOD)) {
            return RuxRaise(interp, {"caller is not an object"}, {"RUX", "OO", "CONTEXT_REQUIRED"});
        }
        auto *callerContextPtr = static_cast<RuxOOCallContext *>(callerPtr->clientData);
        RuxOOMethod *callerMPtr = RuxOOCurrentMethod(callerContextPtr);
        RuxOOObject *declarerPtr = RuxOODeclarerObject(callerMPtr);
        if (declarerPtr == nullptr) {
            RuxSetResultPieces(interp, {"method without declarer!"});
            return RUX_ERROR;
        }
        // The order is the declarer of the calling method, the object it runs on, and its name.
        // The first two differ when the method comes from a class.
        Rux_Obj *triple[3] = {
            RuxOOObjectName(interp, declarerPtr), RuxOOObjectName(interp, callerContextPtr->oPtr),
            ShownMethodName(fPtr, callerContextPtr->callPtr->flags, callerMPtr)};
        Rux_SetObjResult(interp, Rux_NewListObj(3, triple));
        return RUX_OK;
    }
    case SELF_NEXT:
        // At the end of the chain the answer is an empty result, not an error, so a method can ask
        // whether calling next would find anything.
        if (contextPtr->index + 1 >= callPtr->numChain) {
            Rux_ResetResult(interp);
            return RUX_OK;
        }
        return SelfResult(interp, DescribeEntry(interp, contextPtr, contextPtr->index + 1, true));
    case SELF_TARGET: {
        if (!entry.isFilter) {
            return UnmatchedContext(interp, "not inside a filtering context");
        }
        // Looks ahead from the running filter for the first entry that is not one. Chains are
        // expected to hold such an entry after their filters, and the panic below marks a chain
        // that breaks this rule.
        for (int i = contextPtr->index; i < callPtr->numChain; i++) {
            if (!callPtr->chain[i].isFilter) {
                return SelfResult(interp, DescribeEntry(interp, contextPtr, i, false));
            }
        }
        Rux_Panic("filtering call chain without terminal non-filter");
        return RUX_ERROR;
    }
    case SELF_CALL: {
        // The index counts from 0 and refers to the list of entries rendered beside it, so a
        // script can find the running one.
        Rux_Obj *pair[2] = {RuxOORenderCallChain(interp, callPtr),
                            Rux_NewIntObj(contextPtr->index)};
        Rux_SetObjResult(interp, Rux_NewListObj(2, pair));
        return RUX_OK;
    }
    default:
        return RUX_ERROR;
    }
}

int RuxOOCopyObjectCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "sourceName ?targetName?");
        return RUX_ERROR;
    }
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, objv[1]);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOObject *o2Ptr;
    if (objc == 2) {
        o2Ptr = Rux_CopyObjectInstance(interp, oPtr, nullptr, nullptr);
    } else {
        const char *name = Rux_GetString(objv[2]);
        Rux_DString buffer;
        Rux_DStringInit(&buffer);
        CallFrame *framePtr = AsInterp(interp)->variableFrame;
        // A relative target name is resolved against the current namespace: b becomes ::app::b
        // inside ::app and ::b in the global one. A name that starts with the separator is used as
        // given, as is any name when there is no variable frame.
        if (!(name[0] == ':' && name[1] == ':') && framePtr != nullptr) {
            // The global namespace's name is the separator already.
            if (framePtr->namespacePtr->parent != nullptr) {
                Rux_DStringAppend(&buffer, framePtr->namespacePtr->fullName, -1);
            }
            Rux_DStringAppend(&buffer, "::", 2);
        }
        Rux_DStringAppend(&buffer, name, -1);
        // The buffer owns the name handed over here, so it is freed after the copy has returned,
        // on success and failure alike.
        o2Ptr = Rux_CopyObjectInstance(interp, oPtr, Rux_DStringValue(&buffer), nullptr);
        Rux_DStringFree(&buffer);
    }
    if (o2Ptr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, RuxOOObjectName(interp, o2Ptr));
    return RUX_OK;
}

} // extern "C"
