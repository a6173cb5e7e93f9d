// resolvers.cpp - installing the procedures through which an extension takes
// over command and variable look-up, for one namespace or a whole interpreter.
//
// The look-ups themselves ask the resolvers (resolve.cpp, var.cpp, proc.cpp);
// what this file owns is the invalidation: a new command resolver may answer
// differently for any name already cached, and a compiled-variable resolver
// for any compiled body, so installing one moves the epochs those caches
// are checked against.
#include "interp/interpInt.h"

#include <cstring>
#include <vector>

namespace {

// Every command name cached anywhere below rootPtr is looked up afresh.  The
// walk keeps its own stack: a namespace tree may be deeper than the C stack.
void BumpCmdRefEpochs(Namespace *rootPtr) {
    std::vector<Namespace *> pending{rootPtr};
    while (!pending.empty()) {
        Namespace *nsPtr = pending.back();
        pending.pop_back();
        nsPtr->commandRefEpoch++;
        RuxNsCallSitesStale(nsPtr);
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->childTable, &search);
             entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
            pending.push_back(static_cast<Namespace *>(Rux_GetHashValue(entryPtr)));
        }
        RuxInvalidateNsPath(nsPtr);
    }
}

ResolverEntry **FindSet(Interp *iPtr, const char *name) {
    ResolverEntry **linkPtr = &iPtr->resolvers;
    while (*linkPtr != nullptr) {
        const char *setName = (*linkPtr)->name;
        if (*setName == *name && strcmp(setName, name) == 0) {
            break;
        }
        linkPtr = &(*linkPtr)->next;
    }
    return linkPtr;
}

} // namespace

extern "C" {

void Rux_AddInterpResolvers(Rux_Interp *interp, const char *name, Rux_ResolveCmdProc *cmdProc,
                            Rux_ResolveVarProc *varProc,
                            Rux_ResolveCompiledVarProc *compiledVarProc) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxCallSitesStale(iPtr);
    if (compiledVarProc != nullptr) {
        iPtr->compileEpoch++;
    }
    if (cmdProc != nullptr) {
        BumpCmdRefEpochs(iPtr->globalNamespace);
    }
    ResolverEntry *setPtr = *FindSet(iPtr, name);
    if (setPtr == nullptr) {
        setPtr = reinterpret_cast<ResolverEntry *>(Rux_Alloc(sizeof(ResolverEntry)));
        size_t length = strlen(name);
        setPtr->name = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(setPtr->name, name, length + 1);
        setPtr->next = iPtr->resolvers;
        iPtr->resolvers = setPtr;
    }
    setPtr->cmdResProc = cmdProc;
    setPtr->varResProc = varProc;
    setPtr->compiledVarResProc = compiledVarProc;
}

int Rux_GetInterpResolvers(Rux_Interp *interp, const char *name, Rux_ResolverProcs *resInfo) {
    ResolverEntry *setPtr = *FindSet(RuxAsInterp(interp), name);
    if (setPtr == nullptr) {
        return 0;
    }
    resInfo->cmdResProc = setPtr->cmdResProc;
    resInfo->varResProc = setPtr->varResProc;
    resInfo->compiledVarResProc = setPtr->compiledVarResProc;
    return 1;
}

int Rux_RemoveInterpResolvers(Rux_Interp *interp, const char *name) {
    Interp *iPtr = RuxAsInterp(interp);
    ResolverEntry **linkPtr = FindSet(iPtr, name);
    ResolverEntry *setPtr = *linkPtr;
    if (setPtr == nullptr) {
        return 0;
    }
    RuxCallSitesStale(iPtr);
    if (setPtr->compiledVarResProc != nullptr) {
        iPtr->compileEpoch++;
    }
    if (setPtr->cmdResProc != nullptr) {
        BumpCmdRefEpochs(iPtr->globalNamespace);
    }
    *linkPtr = setPtr->next;
    Rux_Free(setPtr->name);
    Rux_Free(reinterpret_cast<char *>(setPtr));
    return 1;
}

void Rux_SetNamespaceResolvers(Rux_Namespace *namespacePtr, Rux_ResolveCmdProc *cmdProc,
                               Rux_ResolveVarProc *varProc,
                               Rux_ResolveCompiledVarProc *compiledVarProc) {
    auto *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    // Moved even when all three are null: removing a resolver changes
    // answers as much as installing one.
    nsPtr->commandRefEpoch++;
    nsPtr->resolverEpoch++;
    RuxNsCallSitesStale(nsPtr);
    nsPtr->cmdResProc = cmdProc;
    nsPtr->varResProc = varProc;
    nsPtr->compiledVarResProc = compiledVarProc;
    RuxInvalidateNsPath(nsPtr);
}

int Rux_GetNamespaceResolvers(Rux_Namespace *namespacePtr, Rux_ResolverProcs *resInfo) {
    auto *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    resInfo->cmdResProc = nsPtr->cmdResProc;
    resInfo->varResProc = nsPtr->varResProc;
    resInfo->compiledVarResProc = nsPtr->compiledVarResProc;
    return nsPtr->cmdResProc != nullptr || nsPtr->varResProc != nullptr ||
           nsPtr->compiledVarResProc != nullptr;
}

} // extern "C"
