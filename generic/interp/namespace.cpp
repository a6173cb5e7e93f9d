// namespace.cpp - call frames, and namespaces from creation to freeing.
//
// A namespace that frames still run in cannot vanish under them: deleting it
// only marks it dying and takes it out of its parent, and the last frame
// popped from it finishes the job.  Values that cache a namespace hold it by
// its reference count, so a torn-down record may live on, marked dead, until
// they let go.
#include "interp/interpInt.h"

namespace {

Rux_ThreadDataKey namespaceIdKey;

long NextNamespaceId() {
    auto *counterPtr = static_cast<long *>(Rux_GetThreadData(&namespaceIdKey, sizeof(long)));
    return ++*counterPtr;
}

char *CopyString(std::string_view text) {
    char *copy = Rux_Alloc(static_cast<unsigned>(text.size()) + 1);
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The global variables errorInfo and errorCode read the interpreter's error
// state through traces, set again whenever the global namespace is emptied.
void EstablishErrorTraces(Rux_Interp *interp) {
    EstablishErrorInfoTraces(nullptr, interp, nullptr, nullptr, 0);
    EstablishErrorCodeTraces(nullptr, interp, nullptr, nullptr, 0);
}

void NamespaceFree(Namespace *nsPtr) {
    Rux_Free(nsPtr->name);
    Rux_Free(nsPtr->fullName);
    Rux_Free(reinterpret_cast<char *>(nsPtr));
}

// Takes the namespace out of its parent's table of children, if it is still
// there under its name.
void DetachFromParent(Namespace *nsPtr) {
    if (nsPtr->parent != nullptr) {
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(&nsPtr->parent->childTable, nsPtr->name);
        if (entryPtr != nullptr && Rux_GetHashValue(entryPtr) == nsPtr) {
            Rux_DeleteHashEntry(entryPtr);
        }
    }
    nsPtr->parent = nullptr;
}

// Deletes, one at a time and from the first entry again each time (delete
// procedures may remove others), every command that matches.  The caller
// holds the namespace; the walk ends when a trace deleted it.
template <typename Match> void DeleteCommandsWhere(Namespace *nsPtr, Match match) {
    Rux_Interp *interp = nsPtr->interp;
    bool again = true;
    while (again && !(nsPtr->flags & NS_DEAD)) {
        again = false;
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->commandTable, &search);
             entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
            auto *cmdPtr = static_cast<Command *>(Rux_GetHashValue(entryPtr));
            if (match(cmdPtr)) {
                Rux_DeleteCommandFromToken(interp, cmdPtr);
                again = true;
                break;
            }
        }
    }
}

void DeleteNamespaceHeld(Interp *iPtr, Namespace *nsPtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    Namespace *globalNsPtr = iPtr->globalNamespace;

    if (nsPtr->earlyDeleteProc != nullptr) {
        Rux_NamespaceDeleteProc *proc = nsPtr->earlyDeleteProc;
        nsPtr->earlyDeleteProc = nullptr;
        nsPtr->activationCount++;
        proc(nsPtr->clientData);
        nsPtr->activationCount--;
    }

    DeleteCommandsWhere(nsPtr, [](Command *cmdPtr) {
        return cmdPtr->nrProc == RuxNRInterpCoroutine;
    });

    while (nsPtr->ensembles != nullptr && !(nsPtr->flags & NS_DEAD)) {
        EnsembleConfig *ensemblePtr = nsPtr->ensembles;
        nsPtr->ensembles = ensemblePtr->next;
        ensemblePtr->next = ensemblePtr;
        Rux_DeleteCommandFromToken(interp, ensemblePtr->command);
    }
    if (nsPtr->flags & NS_DEAD) {
        return;
    }

    if (nsPtr->unknownHandler != nullptr) {
        Rux_DecrRefCount(nsPtr->unknownHandler);
        nsPtr->unknownHandler = nullptr;
    }

    if (nsPtr->activationCount - (nsPtr == globalNsPtr ? 1 : 0) > 0) {
        nsPtr->flags |= NS_DYING;
        RuxCallSitesStale(iPtr);
        DetachFromParent(nsPtr);
        return;
    }
    if (nsPtr->flags & NS_KILLED) {
        return;
    }

    nsPtr->flags |= NS_DYING | NS_KILLED;
    RuxCallSitesStale(iPtr);
    RuxTeardownNamespace(nsPtr);
    if (nsPtr != globalNsPtr || (iPtr->flags & INTERP_DELETED)) {
        RuxDeleteNamespaceVars(nsPtr);
        Rux_DeleteHashTable(&nsPtr->childTable);
        Rux_DeleteHashTable(&nsPtr->commandTable);
        // Freed by the caller once its own hold goes, unless values hold
        // it longer.
        nsPtr->flags |= NS_DEAD;
        RuxCallSitesStale(iPtr);
    } else {
        // The global namespace of a live interpreter is only emptied.
        EstablishErrorTraces(interp);
        nsPtr->flags &= ~(NS_DYING | NS_KILLED);
    }
}

} // namespace

extern "C" {

void RuxInitNamespaceSubsystem(void) {}

int Rux_PushCallFrame(Rux_Interp *interp, Rux_CallFrame *callFramePtr,
                      Rux_Namespace *namespacePtr, int isProcCallFrame) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *nsPtr;
    if (namespacePtr == nullptr) {
        nsPtr = RuxCurrentNamespace(iPtr);
    } else {
        nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
        RuxCheckFrameNamespace(nsPtr);
    }
    RuxPushFrameIn(iPtr, reinterpret_cast<CallFrame *>(callFramePtr), nsPtr, isProcCallFrame);
    return RUX_OK;
}

void Rux_PopCallFrame(Rux_Interp *interp) { RuxPopCallFrameIn(RuxAsInterp(interp)); }

int RuxPushStackFrame(Rux_Interp *interp, CallFrame **framePtrPtr, Namespace *nsPtr,
                      int frameFlags) {
    auto *framePtr = static_cast<CallFrame *>(RuxStackAlloc(interp, sizeof(CallFrame)));
    *framePtrPtr = framePtr;
    return Rux_PushCallFrame(interp, reinterpret_cast<Rux_CallFrame *>(framePtr),
                             reinterpret_cast<Rux_Namespace *>(nsPtr), frameFlags);
}

void RuxPopStackFrame(Rux_Interp *interp) {
    CallFrame *framePtr = RuxAsInterp(interp)->currentFrame;
    Rux_PopCallFrame(interp);
    RuxStackFree(interp, framePtr);
}

Rux_Namespace *Rux_GetCurrentNamespace(Rux_Interp *interp) {
    return reinterpret_cast<Rux_Namespace *>(RuxCurrentNamespace(RuxAsInterp(interp)));
}

Rux_Namespace *Rux_GetGlobalNamespace(Rux_Interp *interp) {
    return reinterpret_cast<Rux_Namespace *>(RuxAsInterp(interp)->globalNamespace);
}

Rux_Namespace *Rux_CreateNamespace(Rux_Interp *interp, const char *name,
                                   Rux_ClientData clientData,
                                   Rux_NamespaceDeleteProc *deleteProc) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *globalNsPtr = iPtr->globalNamespace;
    Namespace *parentPtr = nullptr;
    const char *simpleName = "";

    if (globalNsPtr != nullptr || iPtr->variableFrame != nullptr) {
        if (*name == '\0') {
            RuxRaise(interp,
                     {"can't create namespace \"\": only global namespace can have empty name"},
                     {"RUX", "OPERATION", "NAMESPACE", "CREATEGLOBAL"});
            return nullptr;
        }
        Namespace *altNsPtr;
        Namespace *actualCxtPtr;
        RuxGetNamespaceForQualName(interp, name, nullptr,
                                   RUX_CREATE_NS_IF_UNKNOWN | RUX_LEAVE_ERR_MSG, &parentPtr,
                                   &altNsPtr, &actualCxtPtr, &simpleName);
        if (parentPtr == nullptr || simpleName == nullptr) {
            return nullptr;
        }
        // A name ending in "::" names the namespace its qualifiers lead to.
        if (*simpleName == '\0') {
            return reinterpret_cast<Rux_Namespace *>(parentPtr);
        }
        if (Rux_FindHashEntry(&parentPtr->childTable, simpleName) != nullptr) {
            RuxRaise(interp, {"can't create namespace \"", name, "\": already exists"},
                     {"RUX", "OPERATION", "NAMESPACE", "CREATEEXISTING"});
            return nullptr;
        }
    }

    auto *nsPtr = reinterpret_cast<Namespace *>(Rux_Alloc(sizeof(Namespace)));
    memset(nsPtr, 0, sizeof(Namespace));
    nsPtr->name = CopyString(simpleName);
    nsPtr->clientData = clientData;
    nsPtr->deleteProc = deleteProc;
    nsPtr->parent = parentPtr;
    Rux_InitHashTable(&nsPtr->childTable, RUX_STRING_KEYS);
    nsPtr->id = NextNamespaceId();
    nsPtr->interp = interp;
    Rux_InitHashTable(&nsPtr->commandTable, RUX_STRING_KEYS);
    RuxInitVarHashTable(&nsPtr->varTable, nsPtr);

    if (parentPtr != nullptr) {
        int isNew;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&parentPtr->childTable, simpleName, &isNew);
        Rux_SetHashValue(entryPtr, nsPtr);
        // The parent's full name already spells the path down to it.
        std::string_view parentName = parentPtr == globalNsPtr ? "" : parentPtr->fullName;
        size_t length = parentName.size() + 2 + strlen(simpleName);
        nsPtr->fullName = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(nsPtr->fullName, parentName.data(), parentName.size());
        memcpy(nsPtr->fullName + parentName.size(), "::", 2);
        strcpy(nsPtr->fullName + parentName.size() + 2, simpleName);
        if (parentPtr->flags & NS_NO_INLINE_COMPILE) {
            nsPtr->flags |= NS_NO_INLINE_COMPILE;
        }
    } else {
        nsPtr->fullName = CopyString("::");
        iPtr->globalNamespace = nsPtr;
        EstablishErrorTraces(interp);
    }
    return reinterpret_cast<Rux_Namespace *>(nsPtr);
}

void Rux_DeleteNamespace(Rux_Namespace *namespacePtr) {
    auto *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    Rux_Interp *interp = nsPtr->interp;
    Interp *iPtr = RuxAsInterp(interp);
    // Delete traces of the commands removed first may delete the namespace
    // again: the record is held, and once that deletion finished there is
    // nothing left to do.
    nsPtr->refCount++;
    DeleteNamespaceHeld(iPtr, nsPtr);
    if (--nsPtr->refCount <= 0 && (nsPtr->flags & NS_DEAD)) {
        if (nsPtr == iPtr->globalNamespace) {
            iPtr->globalNamespace = nullptr;
        }
        NamespaceFree(nsPtr);
    }
}

void RuxTeardownNamespace(Namespace *nsPtr) {
    Rux_Interp *interp = nsPtr->interp;

    RuxDeleteNamespaceVars(nsPtr);
    RuxInitVarHashTable(&nsPtr->varTable, nsPtr);

    // The first entry goes each time, since delete traces may create or
    // delete other commands.  Only a new entry can fill a bucket the search
    // has passed, so while none is made the next search goes on from the
    // bucket of the last; once it finds none, one from the start makes sure.
    Rux_HashTable *tablePtr = &nsPtr->commandTable;
    int start = 0;
    for (;;) {
        const bool fromFirst = start == 0;
        Rux_HashEntry *entryPtr = nullptr;
        while (start < tablePtr->numBuckets && (entryPtr = tablePtr->buckets[start]) == nullptr) {
            start++;
        }
        if (entryPtr == nullptr) {
            if (fromFirst) {
                break;
            }
            start = 0;
            continue;
        }
        const unsigned int made = nsPtr->commandEntriesMade;
        Rux_HashEntry **buckets = tablePtr->buckets;
        Rux_DeleteCommandFromToken(interp, static_cast<Command *>(Rux_GetHashValue(entryPtr)));
        if (nsPtr->commandEntriesMade != made || tablePtr->buckets != buckets) {
            start = 0;
        }
    }
    Rux_DeleteHashTable(&nsPtr->commandTable);
    Rux_InitHashTable(&nsPtr->commandTable, RUX_STRING_KEYS);

    DetachFromParent(nsPtr);

    if (nsPtr->commandPathLength > 0) {
        RuxSetNsPath(nsPtr, 0, nullptr);
    }
    for (NamespacePathEntry *entryPtr = nsPtr->pathUsers; entryPtr != nullptr;
         entryPtr = entryPtr->next) {
        entryPtr->owner->commandRefEpoch++;
        RuxNsCallSitesStale(entryPtr->owner);
        entryPtr->namespacePtr = nullptr;
    }
    nsPtr->pathUsers = nullptr;

    for (;;) {
        Rux_HashSearch search;
        Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->childTable, &search);
        if (entryPtr == nullptr) {
            break;
        }
        auto *childPtr = static_cast<Namespace *>(Rux_GetHashValue(entryPtr));
        RuxNamespaceHold childHold(childPtr);
        Rux_DeleteNamespace(reinterpret_cast<Rux_Namespace *>(childPtr));
        // A child whose teardown is already running further up the stack (a
        // delete trace deleted this namespace) stays in the table; it must
        // not hold the loop.
        entryPtr = Rux_FindHashEntry(&nsPtr->childTable, childPtr->name);
        if (entryPtr != nullptr && Rux_GetHashValue(entryPtr) == childPtr &&
            (childPtr->flags & NS_KILLED)) {
            Rux_DeleteHashEntry(entryPtr);
            childPtr->parent = nullptr;
        }
    }

    RuxFreeExportPatterns(nsPtr);

    if (nsPtr->deleteProc != nullptr) {
        nsPtr->deleteProc(nsPtr->clientData);
    }
    nsPtr->deleteProc = nullptr;
    nsPtr->clientData = nullptr;
    nsPtr->id = 0;
}

void RuxNsDecrRefCount(Namespace *nsPtr) {
    if (--nsPtr->refCount <= 0 && (nsPtr->flags & NS_DEAD)) {
        NamespaceFree(nsPtr);
    }
}

Rux_HashTable *RuxGetNamespaceCommandTable(Rux_Namespace *nsPtr) {
    return &reinterpret_cast<Namespace *>(nsPtr)->commandTable;
}

Rux_HashTable *RuxGetNamespaceChildTable(Rux_Namespace *nsPtr) {
    return &reinterpret_cast<Namespace *>(nsPtr)->childTable;
}

} // extern "C"
