// oo.cpp - the object system's root record in every interpreter, and the
// object and class records with their whole life cycle.
//
// An object is three things of the interpreter core bound to one record: a
// namespace, a public command and the private command `my` in that
// namespace.  Whichever of them goes first takes the others with it, and the
// record itself lives on, counted, for as long as a running call, a pending
// construction or a teardown step still holds it.  Teardown is re-entrant
// (destructors and delete traces run scripts), so every step that deletes
// commands holds what it walks, and the class lists are only nulled in place
// while their class is going.
#include "oo/ooInt.h"

#include <cstdio>
#include <cstring>

namespace {

// Set when the namespace of an object is gone and its contents released;
// a class going away later must then not reach back into the record's lists.
constexpr int OBJ_DISMANTLED = 0x100;

Rux_ThreadDataKey counterKey;

void DeletedDefineNamespace(Rux_ClientData clientData) {
    static_cast<RuxOOFoundation *>(clientData)->defineNamespace = nullptr;
}

void DeletedObjdefNamespace(Rux_ClientData clientData) {
    static_cast<RuxOOFoundation *>(clientData)->objdefineNamespace = nullptr;
}

void DeletedHelpersNamespace(Rux_ClientData clientData) {
    static_cast<RuxOOFoundation *>(clientData)->helpersNamespace = nullptr;
}

Rux_Obj *HeldName(const char *text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// Runs one command given as its words, at most seven, ended by a null word
// when fewer.
int EvalWords(Rux_Interp *interp, const char *const words[7]) {
    Rux_Obj *objv[7];
    int objc = 0;
    while (objc < 7 && words[objc] != nullptr) {
        objv[objc] = HeldName(words[objc]);
        objc++;
    }
    const int result = Rux_EvalObjv(interp, objc, objv, 0);
    for (int i = 0; i < objc; i++) {
        Rux_DecrRefCount(objv[i]);
    }
    return result;
}

void KillFoundation(Rux_ClientData, Rux_Interp *interp) {
    RuxOOFoundation *fPtr = RuxOOGetFoundation(interp);
    for (RuxOOClass *rootPtr : {fPtr->objectClass, fPtr->classClass}) {
        RuxOODelObjectRef(rootPtr->thisPtr);
        RuxOODelClassRef(rootPtr);
    }
    for (Rux_Obj *nameObj : {fPtr->unknownMethodName, fPtr->constructorName,
                             fPtr->destructorName, fPtr->clonedName, fPtr->defineName}) {
        Rux_DecrRefCount(nameObj);
    }
    Rux_Free(reinterpret_cast<char *>(fPtr));
}

Namespace *AsNamespace(Rux_Namespace *nsPtr) { return reinterpret_cast<Namespace *>(nsPtr); }

void CreateCommands(Rux_Interp *interp, Rux_Namespace *nsPtr, const DefineCmdEntry *table) {
    for (const DefineCmdEntry *rowPtr = table; rowPtr->name != nullptr; rowPtr++) {
        RuxCreateObjCommandIn(interp, nsPtr, rowPtr->name, rowPtr->objProc, nullptr,
                              reinterpret_cast<Rux_ClientData>(
                                  static_cast<intptr_t>(rowPtr->isInstance)),
                              nullptr);
    }
}

int InitFoundation(Rux_Interp *interp) {
    auto *counterPtr = static_cast<RuxOOThreadCounter *>(
        Rux_GetThreadData(&counterKey, sizeof(RuxOOThreadCounter)));
    auto *fPtr = reinterpret_cast<RuxOOFoundation *>(Rux_Alloc(sizeof(RuxOOFoundation)));
    memset(fPtr, 0, sizeof(RuxOOFoundation));
    RuxAsInterp(interp)->objectFoundation = fPtr;
    fPtr->interp = interp;

    fPtr->ooNamespace = Rux_CreateNamespace(interp, "::oo", fPtr, nullptr);
    Rux_Export(interp, fPtr->ooNamespace, "[a-z]*", 1);
    fPtr->defineNamespace =
        Rux_CreateNamespace(interp, "::oo::define", fPtr, DeletedDefineNamespace);
    fPtr->objdefineNamespace =
        Rux_CreateNamespace(interp, "::oo::objdefine", fPtr, DeletedObjdefNamespace);
    fPtr->helpersNamespace =
        Rux_CreateNamespace(interp, "::oo::Helpers", fPtr, DeletedHelpersNamespace);
    fPtr->counterBlock = counterPtr;
    fPtr->epoch = 0;

    fPtr->unknownMethodName = HeldName("unknown");
    fPtr->constructorName = HeldName("<constructor>");
    fPtr->destructorName = HeldName("<destructor>");
    fPtr->clonedName = HeldName("<cloned>");
    fPtr->defineName = HeldName("::oo::define");

    Rux_CreateObjCommand(interp, "::oo::UnknownDefinition", RuxOOUnknownDefinition, nullptr,
                         nullptr);
    Rux_Obj *handlerObj = HeldName("::oo::UnknownDefinition");
    Rux_SetNamespaceUnknownHandler(interp, fPtr->defineNamespace, handlerObj);
    Rux_SetNamespaceUnknownHandler(interp, fPtr->objdefineNamespace, handlerObj);
    Rux_DecrRefCount(handlerObj);

    CreateCommands(interp, fPtr->defineNamespace, ruxOODefineCmds);
    CreateCommands(interp, fPtr->objdefineNamespace, ruxOOObjdefCmds);

    Rux_CallWhenDeleted(interp, KillFoundation, nullptr);

    fPtr->objectClass = RuxOOAllocClass(interp, RuxOOAllocObject(interp, "::oo::object", nullptr));
    fPtr->classClass = RuxOOAllocClass(interp, RuxOOAllocObject(interp, "::oo::class", nullptr));

    // The two roots are each other's class and superclass; splice them by
    // hand, since neither existed when the other was made.
    RuxOOClass *objectCls = fPtr->objectClass;
    RuxOOClass *classCls = fPtr->classClass;
    objectCls->thisPtr->selfClass = classCls;
    objectCls->thisPtr->flags |= OBJ_ROOT_OBJECT;
    objectCls->flags |= OBJ_ROOT_OBJECT;
    objectCls->superclasses.num = 0;
    Rux_Free(reinterpret_cast<char *>(objectCls->superclasses.list));
    objectCls->superclasses.list = nullptr;
    classCls->thisPtr->selfClass = classCls;
    classCls->thisPtr->flags |= OBJ_ROOT_CLASS;
    classCls->flags |= OBJ_ROOT_CLASS;
    RuxOOAddToInstances(objectCls->thisPtr, classCls);
    RuxOOAddToInstances(classCls->thisPtr, classCls);
    // Both roots stay allocated until the foundation goes: teardown steps
    // of other objects read them after their own dismantling.
    for (RuxOOClass *rootPtr : {objectCls, classCls}) {
        rootPtr->thisPtr->refCount++;
        rootPtr->refCount++;
    }

    for (const BasicMethodEntry *rowPtr = ruxOOObjectMethods; rowPtr->name != nullptr; rowPtr++) {
        RuxOONewBasicMethod(interp, objectCls, rowPtr);
    }
    for (const BasicMethodEntry *rowPtr = ruxOOClassMethods; rowPtr->name != nullptr; rowPtr++) {
        RuxOONewBasicMethod(interp, classCls, rowPtr);
    }

    Rux_Obj *argsObj = HeldName("originObject");
    Rux_Obj *bodyObj = HeldName(ruxOOClonedBody);
    RuxOONewProcMethod(interp, objectCls, 0, fPtr->clonedName, argsObj, bodyObj, nullptr);
    Rux_DecrRefCount(argsObj);
    Rux_DecrRefCount(bodyObj);

    Rux_Obj *newObj = HeldName("new");
    Rux_NewInstanceMethod(interp, classCls->thisPtr, newObj, 0, nullptr, nullptr);
    Rux_DecrRefCount(newObj);

    classCls->constructorPtr =
        Rux_NewMethod(interp, classCls, nullptr, 0, &ruxOOClassConstructorType, nullptr);

    Rux_CreateObjCommand(interp, "::oo::Helpers::next", RuxOONextObjCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::oo::Helpers::nextto", RuxOONextToObjCmd, nullptr, nullptr);
    Rux_Command *selfCmd =
        Rux_CreateObjCommand(interp, "::oo::Helpers::self", RuxOOSelfObjCmd, nullptr, nullptr);
    if (selfCmd != nullptr) {
        selfCmd->compileProc = RuxCompileObjectSelfCmd;
    }

    Rux_CreateObjCommand(interp, "::oo::define", RuxOODefineObjCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::oo::objdefine", RuxOOObjDefObjCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::oo::copy", RuxOOCopyObjectCmd, nullptr, nullptr);

    RuxOOInitInfo(interp);
    if (RuxOODefineSlots(fPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    return RuxOORunSlotCommands(interp);
}

// ------------------------------------------------------- class lists

template <typename T> void AddToVarList(int &num, int &size, T **&list, T *item) {
    if (num >= size) {
        size += 8;
        list = reinterpret_cast<T **>(
            Rux_Realloc(reinterpret_cast<char *>(list), static_cast<unsigned>(size * sizeof(T *))));
    }
    list[num++] = item;
}

// Takes entry i out: the last entry moves into its place while the owner
// lives; while the owner is torn down the entry is only nulled, so that the
// others keep their places.
template <typename T> void RemoveVarListEntry(int &num, T **list, int i, bool ownerLive) {
    if (ownerLive) {
        num--;
        if (i < num) {
            list[i] = list[num];
        }
        list[num] = nullptr;
    } else {
        list[i] = nullptr;
    }
}

// The first place of item in the list, or -1.
template <typename T> int FindInVarList(int num, T *const *list, const T *item) {
    for (int i = 0; i < num; i++) {
        if (list[i] == item) {
            return i;
        }
    }
    return -1;
}

template <typename T>
void RemoveFromVarList(int &num, T **list, T *item, bool ownerLive) {
    int i = FindInVarList(num, list, item);
    if (i >= 0) {
        RemoveVarListEntry(num, list, i, ownerLive);
    }
}

bool ClassLive(RuxOOClass *clsPtr) { return clsPtr->thisPtr->command != nullptr; }

// A class being destroyed still lists what comes to depend on it meanwhile
// (a destructor it runs may copy one of its instances): the release walks
// snapshots, and the class's dismantling then lets go of everything listed.
// Only a dismantled class lists nothing more.
bool ClassListsDependents(RuxOOClass *clsPtr) {
    return !(clsPtr->thisPtr->flags & OBJ_DISMANTLED);
}

// A list of exact size without one entry; no array at all when it empties.
template <typename T> void DropFromList(int &num, T **&list, T *item) {
    int kept = 0;
    for (int i = 0; i < num; i++) {
        if (list[i] != item) {
            list[kept++] = list[i];
        }
    }
    num = kept;
    if (num == 0 && list != nullptr) {
        Rux_Free(reinterpret_cast<char *>(list));
        list = nullptr;
    }
}

// A record whose namespace teardown is still pending (a method of it is
// running), or one made while the class was being destroyed (a copy of one
// of its instances), must not later reach into a class that is going away
// now.  The latter lives on, as a plain object or class.
void ForgetDyingClass(RuxOOObject *oPtr, RuxOOClass *dyingPtr) {
    if (oPtr->flags & OBJ_DISMANTLED) {
        return;
    }
    RuxOOFoundation *fPtr = oPtr->foundation;
    if (oPtr->selfClass == dyingPtr) {
        oPtr->selfClass = oPtr->classPtr != nullptr && fPtr->classClass != dyingPtr
                              ? fPtr->classClass
                              : fPtr->objectClass;
        if (oPtr->selfClass != nullptr) {
            RuxOOAddToInstances(oPtr, oPtr->selfClass);
        }
    }
    DropFromList(oPtr->mixins.num, oPtr->mixins.list, dyingPtr);
    if (RuxOOClass *clsPtr = oPtr->classPtr) {
        const int had = clsPtr->superclasses.num;
        DropFromList(clsPtr->superclasses.num, clsPtr->superclasses.list, dyingPtr);
        if (had != 0 && clsPtr->superclasses.num == 0 && fPtr->objectClass != nullptr &&
            fPtr->objectClass != dyingPtr) {
            clsPtr->superclasses.list =
                reinterpret_cast<RuxOOClass **>(Rux_Alloc(sizeof(RuxOOClass *)));
            clsPtr->superclasses.list[0] = fPtr->objectClass;
            clsPtr->superclasses.num = 1;
            RuxOOAddToSubclasses(clsPtr, fPtr->objectClass);
        }
        DropFromList(clsPtr->mixins.num, clsPtr->mixins.list, dyingPtr);
    }
    // Chains cached meanwhile may name the dying class's methods.
    fPtr->epoch++;
}

void ReleaseNames(int &num, Rux_Obj **&list) {
    for (int i = 0; i < num; i++) {
        Rux_DecrRefCount(list[i]);
    }
    if (list != nullptr) {
        Rux_Free(reinterpret_cast<char *>(list));
    }
    list = nullptr;
    num = 0;
}

template <typename T> void FreeList(int &num, T **&list) {
    if (list != nullptr) {
        Rux_Free(reinterpret_cast<char *>(list));
    }
    list = nullptr;
    num = 0;
}

void DeleteCommandIfPresent(Rux_Interp *interp, RuxOOObject *oPtr) {
    if (oPtr->command != nullptr) {
        Rux_DeleteCommandFromToken(interp, oPtr->command);
    }
}

// ----------------------------------------------------------- teardown

// Destroying a class destroys what depends on it, and each dependent class
// its own dependents: a hierarchy as deep as a script likes.  Instead of
// recursing through the delete traces, a class met while another class of
// the same interpreter is being released is queued on an explicit stack, and
// the outermost release works the stack from its top.  The order is the one
// the recursion would give: a dependent's destructor runs when its command
// is deleted, its own dependents go before the next dependent of its parent,
// and its namespace goes once they are gone.
struct ReleaseFrame {
    ReleaseFrame *below;
    RuxOOObject *oPtr;      // held, as are its class record and the roots
    RuxOOClass *clsPtr;
    RuxOOClass *roots[2];   // oo::class and oo::object, or null
    RuxOOClass **mixinSubs; // snapshots, each entry held
    int mixinCount;
    RuxOOClass **subs;
    int subCount;
    RuxOOObject **insts;
    int instCount;
    bool nsHeld; // the trace holds the object's namespace in use
    int phase;  // 0 classes mixing it in, 1 subclasses, 2 instances, 3 done
    int cursor;
};

struct ReleaseStack {
    ReleaseStack *outer; // of another interpreter of this thread
    RuxOOFoundation *fPtr;
    ReleaseFrame *top;
    bool stepping; // the top frame is deleting one of its dependents
};

thread_local ReleaseStack *releaseStacks = nullptr;

RuxOOClass **SnapshotClasses(int num, RuxOOClass **list, bool skipRoots, int &count) {
    auto **copy = reinterpret_cast<RuxOOClass **>(
        Rux_Alloc(static_cast<unsigned>((num + 1) * sizeof(RuxOOClass *))));
    count = 0;
    for (int i = 0; i < num; i++) {
        RuxOOClass *subPtr = list[i];
        if (subPtr == nullptr ||
            (skipRoots && (subPtr->flags & (OBJ_ROOT_OBJECT | OBJ_ROOT_CLASS)))) {
            continue;
        }
        subPtr->refCount++;
        subPtr->thisPtr->refCount++;
        copy[count++] = subPtr;
    }
    return copy;
}

// The start of releasing a class: what depends on it is taken, with holds,
// before the first deletion changes the lists.
ReleaseFrame *BeginRelease(RuxOOObject *oPtr, RuxOOClass *classCls, RuxOOClass *objectCls) {
    RuxOOClass *clsPtr = oPtr->classPtr;
    if (oPtr->command != nullptr) {
        char buffer[100];
        snprintf(buffer, sizeof(buffer), "deleting class structure for non-deleted %s",
                 (oPtr->flags & OBJ_ROOT_CLASS)    ? "::oo::class"
                 : (oPtr->flags & OBJ_ROOT_OBJECT) ? "::oo::object"
                                                   : "general object");
        Rux_Panic("%s", buffer);
    }
    auto *framePtr = reinterpret_cast<ReleaseFrame *>(Rux_Alloc(sizeof(ReleaseFrame)));
    memset(framePtr, 0, sizeof(ReleaseFrame));
    framePtr->oPtr = oPtr;
    framePtr->clsPtr = clsPtr;
    framePtr->roots[0] = classCls;
    framePtr->roots[1] = objectCls;
    framePtr->mixinSubs = SnapshotClasses(clsPtr->mixinSubs.num, clsPtr->mixinSubs.list, false,
                                          framePtr->mixinCount);
    framePtr->subs = SnapshotClasses(clsPtr->subclasses.num, clsPtr->subclasses.list, true,
                                     framePtr->subCount);
    if (!(oPtr->flags & OBJ_ROOT_CLASS)) {
        framePtr->insts = reinterpret_cast<RuxOOObject **>(
            Rux_Alloc(static_cast<unsigned>((clsPtr->instances.num + 1) * sizeof(RuxOOObject *))));
        for (int i = 0; i < clsPtr->instances.num; i++) {
            RuxOOObject *instPtr = clsPtr->instances.list[i];
            if (instPtr == nullptr || (instPtr->flags & (OBJ_ROOT_OBJECT | OBJ_ROOT_CLASS))) {
                continue;
            }
            instPtr->refCount++;
            framePtr->insts[framePtr->instCount++] = instPtr;
        }
        FreeList(clsPtr->instances.num, clsPtr->instances.list);
        clsPtr->instances.size = 0;
    }
    // The release walks its snapshots: the lists go at once, so that each
    // dependent's teardown finds nothing to search in them (a class with
    // many instances would otherwise go in quadratic time).
    FreeList(clsPtr->mixinSubs.num, clsPtr->mixinSubs.list);
    clsPtr->mixinSubs.size = 0;
    FreeList(clsPtr->subclasses.num, clsPtr->subclasses.list);
    clsPtr->subclasses.size = 0;
    return framePtr;
}

// Deletes a dependent's command; a class deleted so is queued by its trace.
void DeleteDependent(Rux_Interp *interp, ReleaseStack *stackPtr, RuxOOObject *oPtr) {
    if (oPtr->command != nullptr) {
        stackPtr->stepping = true;
        Rux_DeleteCommandFromToken(interp, oPtr->command);
        stackPtr->stepping = false;
    }
}

// One deletion of the frame's dependents; false once there are none left.
// The snapshots keep their holds until the release finishes.
bool StepRelease(Rux_Interp *interp, ReleaseStack *stackPtr, ReleaseFrame *framePtr) {
    for (;;) {
        switch (framePtr->phase) {
        case 0:
        case 1: {
            RuxOOClass **list = framePtr->phase == 0 ? framePtr->mixinSubs : framePtr->subs;
            int count = framePtr->phase == 0 ? framePtr->mixinCount : framePtr->subCount;
            if (framePtr->cursor < count) {
                DeleteDependent(interp, stackPtr, list[framePtr->cursor++]->thisPtr);
                return true;
            }
            framePtr->phase++;
            framePtr->cursor = 0;
            break;
        }
        case 2:
            if (framePtr->insts == nullptr) {
                // oo::class leaves its instances alone and takes oo::object.
                framePtr->phase++;
                RuxOOClass *objectCls = framePtr->oPtr->foundation->objectClass;
                if (objectCls != nullptr && objectCls->thisPtr->command != nullptr) {
                    DeleteDependent(interp, stackPtr, objectCls->thisPtr);
                    return true;
                }
                break;
            }
            if (framePtr->cursor < framePtr->instCount) {
                DeleteDependent(interp, stackPtr, framePtr->insts[framePtr->cursor++]);
                return true;
            }
            framePtr->phase++;
            break;
        default:
            return false;
        }
    }
}

// The rest of releasing the class once its dependents are gone, then the
// end of its command's deletion: its namespace, then the holds.
void FinishRelease(ReleaseFrame *framePtr) {
    RuxOOClass *clsPtr = framePtr->clsPtr;
    // A dependent still here outlives the class only because its own
    // namespace teardown is pending (a method of it is running): it must not
    // reach back into this class once the class is gone.
    for (RuxOOClass **list : {framePtr->mixinSubs, framePtr->subs}) {
        int count = list == framePtr->mixinSubs ? framePtr->mixinCount : framePtr->subCount;
        for (int i = 0; i < count; i++) {
            ForgetDyingClass(list[i]->thisPtr, clsPtr);
            RuxOODelObjectRef(list[i]->thisPtr);
            RuxOODelClassRef(list[i]);
        }
        Rux_Free(reinterpret_cast<char *>(list));
    }
    for (int i = 0; i < framePtr->instCount; i++) {
        ForgetDyingClass(framePtr->insts[i], clsPtr);
        RuxOODelObjectRef(framePtr->insts[i]);
    }
    if (framePtr->insts != nullptr) {
        Rux_Free(reinterpret_cast<char *>(framePtr->insts));
    }
    if (clsPtr->constructorChainPtr != nullptr) {
        RuxOODeleteChain(clsPtr->constructorChainPtr);
        clsPtr->constructorChainPtr = nullptr;
    }
    if (clsPtr->destructorChainPtr != nullptr) {
        RuxOODeleteChain(clsPtr->destructorChainPtr);
        clsPtr->destructorChainPtr = nullptr;
    }
    if (clsPtr->classChainCache != nullptr) {
        RuxOODeleteChainCache(clsPtr->classChainCache);
        clsPtr->classChainCache = nullptr;
    }
    ReleaseNames(clsPtr->filters.num, clsPtr->filters.list);
    if (clsPtr->metadataPtr != nullptr) {
        RuxOOReleaseMetadata(clsPtr->metadataPtr);
        clsPtr->metadataPtr = nullptr;
    }
}

// Whether the deletion of the object's namespace has yet to begin.  A
// destructor may have deleted the namespace meanwhile, and once that
// teardown has dismantled the object the record may be freed: the flag is
// read first.
bool NamespaceDeletionPending(RuxOOObject *oPtr) {
    return !(oPtr->flags & OBJ_DISMANTLED) &&
           AsNamespace(oPtr->namespacePtr)->earlyDeleteProc != nullptr;
}

// The namespace is held in use while the trace runs scripts and releases
// what depends on the object, as a method's frame holds it: a destructor
// that deletes it only marks it, and the deletion is completed here, once
// nothing reads the object's methods and lists any more.
bool HoldNamespace(RuxOOObject *oPtr) {
    if (oPtr->flags & OBJ_DISMANTLED) {
        return false;
    }
    AsNamespace(oPtr->namespacePtr)->activationCount++;
    return true;
}

void DropTraceHolds(RuxOOObject *oPtr, RuxOOClass *clsPtr, RuxOOClass *const roots[2],
                    bool nsHeld) {
    bool marked = false;
    if (nsHeld && !(oPtr->flags & OBJ_DISMANTLED)) {
        Namespace *nsPtr = AsNamespace(oPtr->namespacePtr);
        marked = --nsPtr->activationCount <= 0 && (nsPtr->flags & NS_DYING) &&
                 !(nsPtr->flags & NS_KILLED);
    }
    if (marked || NamespaceDeletionPending(oPtr)) {
        Rux_DeleteNamespace(oPtr->namespacePtr);
    }
    if (clsPtr != nullptr) {
        RuxOODelClassRef(clsPtr);
    }
    for (int i = 0; i < 2; i++) {
        if (roots[i] != nullptr) {
            RuxOODelObjectRef(roots[i]->thisPtr);
        }
    }
    for (int i = 0; i < 2; i++) {
        if (roots[i] != nullptr) {
            RuxOODelClassRef(roots[i]);
        }
    }
    RuxOODelObjectRef(oPtr);
}

// Works the stack until only the frames below depth are left.
void DrainReleases(Rux_Interp *interp, ReleaseStack *stackPtr, ReleaseFrame *untilPtr) {
    while (stackPtr->top != untilPtr) {
        ReleaseFrame *framePtr = stackPtr->top;
        if (StepRelease(interp, stackPtr, framePtr)) {
            continue;
        }
        stackPtr->top = framePtr->below;
        FinishRelease(framePtr);
        DropTraceHolds(framePtr->oPtr, framePtr->clsPtr, framePtr->roots, framePtr->nsHeld);
        Rux_Free(reinterpret_cast<char *>(framePtr));
    }
}

void ObjectRenamedTrace(Rux_ClientData clientData, Rux_Interp *interp, const char *,
                        const char *, int flags) {
    auto *oPtr = static_cast<RuxOOObject *>(clientData);
    if (flags & RUX_TRACE_RENAME) {
        if (oPtr->cachedNameObj != nullptr) {
            Rux_DecrRefCount(oPtr->cachedNameObj);
            oPtr->cachedNameObj = nullptr;
        }
        return;
    }

    RuxOOFoundation *fPtr = oPtr->foundation;
    ReleaseStack *stackPtr = releaseStacks;
    while (stackPtr != nullptr && stackPtr->fPtr != fPtr) {
        stackPtr = stackPtr->outer;
    }
    // Only a deletion made by a release itself is queued; one a destructor
    // script makes meanwhile completes before that script goes on.
    const bool fromRelease = stackPtr != nullptr && stackPtr->stepping;
    if (stackPtr != nullptr) {
        stackPtr->stepping = false;
    }
    // The roots are held as well: a destructor may destroy them, and the
    // steps below still read them.
    RuxOOClass *roots[2] = {fPtr->classClass, fPtr->objectClass};
    oPtr->refCount++;
    for (RuxOOClass *rootPtr : roots) {
        if (rootPtr != nullptr) {
            rootPtr->refCount++;
            rootPtr->thisPtr->refCount++;
        }
    }
    oPtr->command = nullptr;
    const bool nsHeld = HoldNamespace(oPtr);

    const bool interpDying = Rux_InterpDeleted(interp) != 0;
    if (!(oPtr->flags & OBJ_DESTRUCTOR_RUN) && !interpDying) {
        RuxOOCallContext *contextPtr =
            RuxOOGetCallContext(oPtr, nullptr, CALL_DESTRUCTOR, nullptr);
        oPtr->flags |= OBJ_DESTRUCTOR_RUN;
        if (contextPtr != nullptr) {
            contextPtr->callPtr->flags |= CALL_DESTRUCTOR;
            contextPtr->skip = 0;
            Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
            int result = Rux_NRCallObjProc(interp, RuxOOInvokeContext, contextPtr, 0, nullptr);
            if (result != RUX_OK) {
                Rux_BackgroundError(interp);
            }
            Rux_RestoreInterpState(interp, state);
            RuxOODeleteContext(contextPtr);
        }
    }

    if (!interpDying && (oPtr->flags & OBJ_ROOT_OBJECT) && roots[0] != nullptr) {
        DeleteCommandIfPresent(interp, roots[0]->thisPtr);
    }

    RuxOOClass *clsPtr = oPtr->classPtr;
    if (clsPtr == nullptr) {
        DropTraceHolds(oPtr, nullptr, roots, nsHeld);
        return;
    }
    clsPtr->refCount++;
    ReleaseFrame *framePtr = BeginRelease(oPtr, roots[0], roots[1]);
    framePtr->nsHeld = nsHeld;
    if (stackPtr != nullptr) {
        framePtr->below = stackPtr->top;
        stackPtr->top = framePtr;
        // Queued for the release that deleted it, unless the namespace is
        // going now: that teardown needs the class released before it goes
        // on.
        if (fromRelease && NamespaceDeletionPending(oPtr)) {
            return;
        }
        DrainReleases(interp, stackPtr, framePtr->below);
        return;
    }
    ReleaseStack stack = {releaseStacks, fPtr, framePtr, false};
    releaseStacks = &stack;
    DrainReleases(interp, &stack, nullptr);
    releaseStacks = stack.outer;
}

void SquelchedNsFirst(Rux_ClientData clientData) {
    auto *oPtr = static_cast<RuxOOObject *>(clientData);
    if (oPtr->command != nullptr) {
        Rux_DeleteCommandFromToken(oPtr->foundation->interp, oPtr->command);
    }
}

void MyDeleted(Rux_ClientData clientData) {
    static_cast<RuxOOObject *>(clientData)->myCommand = nullptr;
}

void ReleaseMethodTable(Rux_HashTable *tablePtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        RuxOODelMethodRef(static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(tablePtr);
}

void ObjectNamespaceDeleted(Rux_ClientData clientData) {
    auto *oPtr = static_cast<RuxOOObject *>(clientData);
    Rux_Interp *interp = oPtr->foundation->interp;
    oPtr->flags |= OBJ_DISMANTLED;

    DeleteCommandIfPresent(interp, oPtr);
    if (oPtr->myCommand != nullptr) {
        Rux_DeleteCommandFromToken(interp, oPtr->myCommand);
    }

    if (!(oPtr->flags & OBJ_ROOT_OBJECT) && oPtr->selfClass != nullptr) {
        RuxOORemoveFromInstances(oPtr, oPtr->selfClass);
    }
    for (int i = 0; i < oPtr->mixins.num; i++) {
        if (oPtr->mixins.list[i] != nullptr) {
            RuxOORemoveFromInstances(oPtr, oPtr->mixins.list[i]);
        }
    }
    FreeList(oPtr->mixins.num, oPtr->mixins.list);
    ReleaseNames(oPtr->filters.num, oPtr->filters.list);

    if (oPtr->methodsPtr != nullptr) {
        ReleaseMethodTable(oPtr->methodsPtr);
        Rux_Free(reinterpret_cast<char *>(oPtr->methodsPtr));
        oPtr->methodsPtr = nullptr;
    }
    ReleaseNames(oPtr->variables.num, oPtr->variables.list);
    if (oPtr->chainCache != nullptr) {
        RuxOODeleteChainCache(oPtr->chainCache);
        oPtr->chainCache = nullptr;
    }
    if (oPtr->cachedNameObj != nullptr) {
        Rux_DecrRefCount(oPtr->cachedNameObj);
        oPtr->cachedNameObj = nullptr;
    }
    if (oPtr->metadataPtr != nullptr) {
        RuxOOReleaseMetadata(oPtr->metadataPtr);
        oPtr->metadataPtr = nullptr;
    }

    if (RuxOOClass *clsPtr = oPtr->classPtr) {
        if (clsPtr->metadataPtr != nullptr) {
            RuxOOReleaseMetadata(clsPtr->metadataPtr);
            clsPtr->metadataPtr = nullptr;
        }
        ReleaseNames(clsPtr->filters.num, clsPtr->filters.list);
        for (int i = 0; i < clsPtr->mixins.num; i++) {
            RuxOOClass *mixinPtr = clsPtr->mixins.list[i];
            if (mixinPtr != nullptr && ClassLive(mixinPtr)) {
                RuxOORemoveFromMixinSubs(clsPtr, mixinPtr);
            }
        }
        FreeList(clsPtr->mixins.num, clsPtr->mixins.list);
        for (int i = 0; i < clsPtr->superclasses.num; i++) {
            RuxOOClass *superPtr = clsPtr->superclasses.list[i];
            if (superPtr != nullptr && ClassLive(superPtr)) {
                RuxOORemoveFromSubclasses(clsPtr, superPtr);
            }
        }
        FreeList(clsPtr->superclasses.num, clsPtr->superclasses.list);
        // What is still listed here outlives this class only because its own
        // namespace teardown is pending; it must not come back to this record.
        for (int i = 0; i < clsPtr->subclasses.num; i++) {
            if (clsPtr->subclasses.list[i] != nullptr) {
                ForgetDyingClass(clsPtr->subclasses.list[i]->thisPtr, clsPtr);
            }
        }
        for (int i = 0; i < clsPtr->instances.num; i++) {
            RuxOOObject *instPtr = clsPtr->instances.list[i];
            if (instPtr != nullptr && instPtr != oPtr) {
                ForgetDyingClass(instPtr, clsPtr);
            }
        }
        for (int i = 0; i < clsPtr->mixinSubs.num; i++) {
            if (clsPtr->mixinSubs.list[i] != nullptr) {
                ForgetDyingClass(clsPtr->mixinSubs.list[i]->thisPtr, clsPtr);
            }
        }
        FreeList(clsPtr->subclasses.num, clsPtr->subclasses.list);
        clsPtr->subclasses.size = 0;
        FreeList(clsPtr->instances.num, clsPtr->instances.list);
        clsPtr->instances.size = 0;
        FreeList(clsPtr->mixinSubs.num, clsPtr->mixinSubs.list);
        clsPtr->mixinSubs.size = 0;

        ReleaseMethodTable(&clsPtr->classMethods);
        RuxOODelMethodRef(clsPtr->constructorPtr);
        clsPtr->constructorPtr = nullptr;
        RuxOODelMethodRef(clsPtr->destructorPtr);
        clsPtr->destructorPtr = nullptr;
        ReleaseNames(clsPtr->variables.num, clsPtr->variables.list);
        if (clsPtr->refCount <= 1) {
            oPtr->classPtr = nullptr;
        }
        RuxOODelClassRef(clsPtr);
    }
    RuxOODelObjectRef(oPtr);
}

} // namespace

extern "C" {

// ------------------------------------------------------------ foundation

int RuxOOInit(Rux_Interp *interp) {
    // The definition scripts run here are compiled, which moves the error
    // line; a new interpreter starts with the one its record was made with.
    const int errorLine = interp->errorLineNumber;
    if (InitFoundation(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    // The package's load script and its two version variables, declared in
    // ::oo: the commands a script would run for them, given as words, so
    // that every new interpreter is spared parsing and compiling that script.
    static const char *const kIfNeeded[7] = {"package", "ifneeded", "RuxOO", "1.0",
                                             "# Already present, OK?"};
    static const char *const kVersions[7] = {"variable", "::oo::version", "1.0",
                                             "::oo::patchlevel", "1.0"};
    if (EvalWords(interp, kIfNeeded) != RUX_OK || EvalWords(interp, kVersions) != RUX_OK) {
        return RUX_ERROR;
    }
    int result = Rux_PkgProvideEx(interp, "RuxOO", "1.0", const_cast<RuxOOStubs *>(&ruxOOStubs));
    interp->errorLineNumber = errorLine;
    return result;
}

RuxOOFoundation *RuxOOGetFoundation(Rux_Interp *interp) {
    return RuxAsInterp(interp)->objectFoundation;
}

// --------------------------------------------------------------- records

RuxOOObject *RuxOOAllocObject(Rux_Interp *interp, const char *nameStr, const char *nsNameStr) {
    RuxOOFoundation *fPtr = RuxOOGetFoundation(interp);
    Interp *iPtr = RuxAsInterp(interp);
    auto *oPtr = reinterpret_cast<RuxOOObject *>(Rux_Alloc(sizeof(RuxOOObject)));
    memset(oPtr, 0, sizeof(RuxOOObject));

    Rux_Namespace *nsPtr = nullptr;
    if (nsNameStr != nullptr) {
        nsPtr = Rux_CreateNamespace(interp, nsNameStr, oPtr, ObjectNamespaceDeleted);
        if (nsPtr != nullptr) {
            oPtr->creationEpoch = ++fPtr->counterBlock->nsCount;
        } else {
            Rux_ResetResult(interp);
        }
    }
    while (nsPtr == nullptr) {
        // Made for every object not given a namespace: no formatter for it.
        char buffer[32] = "::oo::Obj";
        oPtr->creationEpoch = ++fPtr->counterBlock->nsCount;
        *std::to_chars(buffer + 9, buffer + sizeof(buffer) - 1, oPtr->creationEpoch).ptr = '\0';
        nsPtr = Rux_CreateNamespace(interp, buffer, oPtr, ObjectNamespaceDeleted);
        if (nsPtr == nullptr) {
            Rux_ResetResult(interp);
        }
    }
    oPtr->namespacePtr = nsPtr;
    Namespace *ns = AsNamespace(nsPtr);

    if (fPtr->helpersNamespace != nullptr) {
        Namespace *path[1] = {AsNamespace(fPtr->helpersNamespace)};
        RuxSetNsPath(ns, 1, path);
    }
    RuxOOSetupVariableResolver(nsPtr);
    ns->flags |= NS_NO_INLINE_COMPILE;
    ns->earlyDeleteProc = SquelchedNsFirst;

    oPtr->foundation = fPtr;
    oPtr->selfClass = fPtr->objectClass;
    oPtr->refCount = 1;
    oPtr->flags = OBJ_CLASS_CACHE;

    Rux_DString name;
    Rux_DStringInit(&name);
    if (nameStr == nullptr) {
        Rux_DStringAppend(&name, ns->fullName, -1);
    } else if (nameStr[0] == ':' && nameStr[1] == ':') {
        Rux_DStringAppend(&name, nameStr, -1);
    } else {
        // In the global namespace this makes four colons in a row, which
        // name resolution reads as one separator.
        Rux_DStringAppend(&name, RuxCurrentNamespace(iPtr)->fullName, -1);
        Rux_DStringAppend(&name, "::", 2);
        Rux_DStringAppend(&name, nameStr, -1);
    }
    Command *cmdPtr = Rux_CreateObjCommand(interp, Rux_DStringValue(&name), RuxOOPublicObjectCmd,
                                           oPtr, nullptr);
    Rux_DStringFree(&name);
    oPtr->command = cmdPtr;
    if (cmdPtr != nullptr) {
        cmdPtr->nrProc = RuxOOPublicNRObjectCmd;
        auto *tracePtr = reinterpret_cast<CmdTraceEntry *>(Rux_Alloc(sizeof(CmdTraceEntry)));
        tracePtr->proc = ObjectRenamedTrace;
        tracePtr->clientData = oPtr;
        tracePtr->flags = RUX_TRACE_RENAME | RUX_TRACE_DELETE;
        tracePtr->next = nullptr;
        tracePtr->refCount = 1;
        cmdPtr->traces = tracePtr;
    }

    // Entered straight into the table: a fresh namespace has no lookups to
    // invalidate, and object creation is hot.
    if (!(ns->flags & NS_KILLED)) {
        int isNew;
        Rux_HashEntry *hPtr = RuxCreateCommandEntry(ns, "my", &isNew);
        if (isNew) {
            auto *myPtr = reinterpret_cast<Command *>(Rux_Alloc(sizeof(Command)));
            memset(myPtr, 0, sizeof(Command));
            myPtr->entry = hPtr;
            myPtr->namespacePtr = ns;
            myPtr->refCount = 1;
            myPtr->objectProc = RuxOOPrivateObjectCmd;
            myPtr->objectProcData = oPtr;
            myPtr->nrProc = RuxOOPrivateNRObjectCmd;
            myPtr->stringProc = RuxInvokeObjectCommand;
            myPtr->stringProcData = myPtr;
            myPtr->deleteProc = MyDeleted;
            myPtr->deleteData = oPtr;
            Rux_SetHashValue(hPtr, myPtr);
            oPtr->myCommand = myPtr;
        }
    }
    return oPtr;
}

RuxOOClass *RuxOOAllocClass(Rux_Interp *interp, RuxOOObject *useThisObj) {
    RuxOOFoundation *fPtr = RuxOOGetFoundation(interp);
    auto *clsPtr = reinterpret_cast<RuxOOClass *>(Rux_Alloc(sizeof(RuxOOClass)));
    memset(clsPtr, 0, sizeof(RuxOOClass));
    RuxOOObject *oPtr = useThisObj != nullptr ? useThisObj : RuxOOAllocObject(interp, nullptr,
                                                                              nullptr);
    clsPtr->thisPtr = oPtr;

    Namespace *path[2];
    int pathLength = 0;
    if (fPtr->helpersNamespace != nullptr) {
        path[pathLength++] = AsNamespace(fPtr->helpersNamespace);
    }
    path[pathLength++] = AsNamespace(fPtr->ooNamespace);
    RuxSetNsPath(AsNamespace(oPtr->namespacePtr), pathLength, path);

    oPtr->selfClass = fPtr->classClass;
    clsPtr->superclasses.num = 1;
    clsPtr->superclasses.list =
        reinterpret_cast<RuxOOClass **>(Rux_Alloc(sizeof(RuxOOClass *)));
    clsPtr->superclasses.list[0] = fPtr->objectClass;
    oPtr->classPtr = clsPtr;
    clsPtr->refCount = 1;
    Rux_InitObjHashTable(&clsPtr->classMethods);
    return clsPtr;
}

void RuxOOAddToInstances(RuxOOObject *oPtr, RuxOOClass *clsPtr) {
    if (!ClassListsDependents(clsPtr)) {
        return;
    }
    AddToVarList(clsPtr->instances.num, clsPtr->instances.size, clsPtr->instances.list, oPtr);
    if (clsPtr == oPtr->selfClass) {
        oPtr->instanceIndex = clsPtr->instances.num - 1;
    }
}

void RuxOORemoveFromInstances(RuxOOObject *oPtr, RuxOOClass *clsPtr) {
    auto &instances = clsPtr->instances;
    // An object without mixins is in its own class's list once, so the place
    // it was last given, when it still holds the object, is where a search
    // from the start would find it.  Anything else is searched.
    int i = oPtr->instanceIndex;
    if (clsPtr != oPtr->selfClass || oPtr->mixins.num != 0 || i < 0 || i >= instances.num ||
        instances.list[i] != oPtr) {
        i = FindInVarList(instances.num, instances.list, oPtr);
        if (i < 0) {
            return;
        }
    }
    RemoveVarListEntry(instances.num, instances.list, i, ClassLive(clsPtr));
    if (i < instances.num && instances.list[i] != nullptr &&
        instances.list[i]->selfClass == clsPtr) {
        instances.list[i]->instanceIndex = i;
    }
}

void RuxOOAddToSubclasses(RuxOOClass *subPtr, RuxOOClass *superPtr) {
    if (!ClassListsDependents(superPtr)) {
        return;
    }
    AddToVarList(superPtr->subclasses.num, superPtr->subclasses.size, superPtr->subclasses.list,
                 subPtr);
}

void RuxOORemoveFromSubclasses(RuxOOClass *subPtr, RuxOOClass *superPtr) {
    RemoveFromVarList(superPtr->subclasses.num, superPtr->subclasses.list, subPtr,
                      ClassLive(superPtr));
}

void RuxOOAddToMixinSubs(RuxOOClass *subPtr, RuxOOClass *mixinPtr) {
    if (!ClassListsDependents(mixinPtr)) {
        return;
    }
    AddToVarList(mixinPtr->mixinSubs.num, mixinPtr->mixinSubs.size, mixinPtr->mixinSubs.list,
                 subPtr);
}

void RuxOORemoveFromMixinSubs(RuxOOClass *subPtr, RuxOOClass *mixinPtr) {
    RemoveFromVarList(mixinPtr->mixinSubs.num, mixinPtr->mixinSubs.list, subPtr,
                      ClassLive(mixinPtr));
}

Rux_Obj *RuxOOObjectName(Rux_Interp *interp, RuxOOObject *oPtr) {
    if (oPtr->cachedNameObj != nullptr) {
        return oPtr->cachedNameObj;
    }
    Rux_Obj *nameObj = Rux_NewObj();
    if (oPtr->command != nullptr) {
        Rux_GetCommandFullName(interp, oPtr->command, nameObj);
    }
    Rux_IncrRefCount(nameObj);
    oPtr->cachedNameObj = nameObj;
    return nameObj;
}

Rux_Obj *Rux_GetObjectName(Rux_Interp *interp, Rux_Object object) {
    return RuxOOObjectName(interp, object);
}

void RuxOODelObjectRef(RuxOOObject *oPtr) {
    if (--oPtr->refCount < 1) {
        // A name asked for after the object was dismantled is cached again.
        if (oPtr->cachedNameObj != nullptr) {
            Rux_DecrRefCount(oPtr->cachedNameObj);
        }
        Rux_Free(reinterpret_cast<char *>(oPtr));
    }
}

void RuxOODelClassRef(RuxOOClass *clsPtr) {
    if (--clsPtr->refCount < 1) {
        Rux_Free(reinterpret_cast<char *>(clsPtr));
    }
}

Rux_Object Rux_GetClassAsObject(Rux_Class clazz) { return clazz->thisPtr; }
Rux_Class Rux_GetObjectAsClass(Rux_Object object) { return object->classPtr; }
Rux_Command *Rux_GetObjectCommand(Rux_Object object) { return object->command; }
Rux_Namespace *Rux_GetObjectNamespace(Rux_Object object) { return object->namespacePtr; }
int Rux_ObjectDeleted(Rux_Object object) { return object->command == nullptr ? 1 : 0; }

} // extern "C"
