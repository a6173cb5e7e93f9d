// resolve.cpp - qualified names, command look-up, command paths, exporting
// and importing.
//
// A relative name is looked for twice: below the context namespace and below
// the global one, so a::b used in ::x finds ::x::a::b before ::a::b.  An
// imported command is a forwarding command in the importing namespace; the
// command it forwards to lists it, so deleting the original deletes every
// import of it.
#include "interp/interpInt.h"

#include <string.h>

namespace {

// The && stops at the terminator, so name[1] is not read for an empty name. "::a" and ":::a" count
// as global, ":a" does not.
inline bool StartsGlobal(const char *name) { return name[0] == ':' && name[1] == ':'; }

// Looks in this one table, with no fallback to a parent, a command path or the global namespace,
// so simpleName must already be free of qualifiers. A command whose deletion has begun may still
// be found here; DoImport tests COMMAND_DELETED itself for that reason.
Command *LookUp(Namespace *nsPtr, const char *simpleName) {
    Rux_HashEntry *entryPtr = Rux_FindHashEntry(&nsPtr->commandTable, simpleName);
    return entryPtr == nullptr ? nullptr : static_cast<Command *>(Rux_GetHashValue(entryPtr));
}

// Splits name from context with flags and looks the simple name up in the
// namespace found, unless that is dying (and not the context itself).
Command *LookUpSplit(Rux_Interp *interp, const char *name, Namespace *cxtNsPtr, int flags,
                     bool allowDyingContext) {
    Namespace *nsPtr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *simpleName;
    // The alternate namespace is ignored: callers pass RUX_NAMESPACE_ONLY or RUX_GLOBAL_ONLY, and
    // under either of them it comes back null.
    RuxGetNamespaceForQualName(interp, name, cxtNsPtr, flags, &nsPtr, &altNsPtr, &actualCxtPtr,
                               &simpleName);
    if (nsPtr == nullptr || simpleName == nullptr) {
        return nullptr;
    }
    // A dying namespace hides its commands from look-ups that reach it from elsewhere, while code
    // still running inside it can go on finding them. Rux_FindCommand allows this for the context,
    // not for the namespaces on its path.
    if ((nsPtr->flags & NS_DYING) && !(allowDyingContext && nsPtr == cxtNsPtr)) {
        return nullptr;
    }
    return LookUp(nsPtr, simpleName);
}

// Namespace ::a and tail b give ::a::b. The global namespace gets no added separator, because its
// full name already serves as one. The text is appended, so dsPtr must be initialised by the
// caller, who also frees it.
void AppendFullName(Rux_DString *dsPtr, Interp *iPtr, Namespace *nsPtr, const char *tail) {
    Rux_DStringAppend(dsPtr, nsPtr->fullName, -1);
    if (nsPtr != iPtr->globalNamespace) {
        Rux_DStringAppend(dsPtr, "::", 2);
    }
    Rux_DStringAppend(dsPtr, tail, -1);
}

// Runs a call made through an imported command by handing it on to the command it forwards to. One
// step is taken per call: when that command is itself an import, its own procedure takes the next.
int InvokeImportedNRCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                        Rux_Obj *const objv[]) {
    auto *dataPtr = static_cast<ImportedCmdData *>(clientData);
    Command *realCmdPtr = dataPtr->realCommand;
    if (realCmdPtr->objectProc == nullptr && realCmdPtr->nrProc == nullptr) {
        // The original is deleted and only its importers' delete traces are
        // still to run.
        const char *name = Rux_GetString(objv[0]);
        return RuxRaise(interp, {"invalid command name \"", name, "\""},
                        {"RUX", "LOOKUP", "COMMAND", name});
    }
    RuxAsInterp(interp)->evalFlags |= EVAL_REDIRECTED;
    // The words are passed on unchanged, so objv[0] is still the name the caller used, not the
    // name of the real command.
    return Rux_NRCmdSwap(interp, realCmdPtr, objc, objv, 0);
}

// DoImport registers both forms, the plain one made here and the non-recursive one it is made
// from.
RUX_NR_OBJ_PROC(InvokeImportedCmd, InvokeImportedNRCmd)

void DeleteImportedCmd(Rux_ClientData clientData) {
    // Undoes what DoImport set up: the entry in the real command's list, the forwarding data and
    // the reference held on the real command.
    auto *dataPtr = static_cast<ImportedCmdData *>(clientData);
    Command *realCmdPtr = dataPtr->realCommand;
    // linkPtr addresses the link rather than the node, so the head needs no case of its own. In a
    // list A, B, C, removing B stores C in A's next, and removing A stores B in importRefs.
    for (ImportRef **linkPtr = &realCmdPtr->importRefs; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->next) {
        ImportRef *refPtr = *linkPtr;
        if (refPtr->importedCommand == dataPtr->selfCommand) {
            *linkPtr = refPtr->next;
            Rux_Free(reinterpret_cast<char *>(refPtr));
            Rux_Free(reinterpret_cast<char *>(dataPtr));
            // Gives back the reference taken in DoImport and may free the real command. It comes
            // last because the list just edited hangs from that command.
            RuxCleanupCommand(realCmdPtr);
            return;
        }
    }
    // DoImport links an entry for each import it completes, so a miss means that the list and the
    // command no longer agree, and going on would leave a dangling entry behind.
    Rux_Panic("DeleteImportedCmd: did not find cmd in real cmd's list of import references");
}

// The delete procedure is the mark of an import; there is no flag. A command registered with
// DeleteImportedCmd must therefore carry an ImportedCmdData as its deleteData, since FirstLink
// casts it unchecked.
inline bool IsImportedCommand(Command *cmdPtr) {
    return cmdPtr->deleteProc == DeleteImportedCmd;
}

// Goes one step along a chain of imports. The caller must have tested IsImportedCommand first.
inline Command *FirstLink(Command *cmdPtr) {
    return static_cast<ImportedCmdData *>(cmdPtr->deleteData)->realCommand;
}

// Imports one command of the source namespace into nsPtr, when the source
// exports it.
int DoImport(Rux_Interp *interp, Namespace *nsPtr, Command *realCmdPtr, const char *cmdName,
             const char *pattern, Namespace *importNsPtr, int allowOverwrite) {
    Interp *iPtr = RuxAsInterp(interp);
    bool exported = false;
    // One matching pattern is enough. A name that matches none is passed over with RUX_OK, not an
    // error, so a glob import simply takes what is exported.
    for (int i = 0; i < importNsPtr->exportPatternCount; i++) {
        if (Rux_StringMatch(cmdName, importNsPtr->exportPatterns[i])) {
            exported = true;
            break;
        }
    }
    // A command whose deletion has begun is not there to import.
    if (!exported || (realCmdPtr->flags & COMMAND_DELETED)) {
        return RUX_OK;
    }

    // One being deleted (from whose delete trace this import runs) is only
    // in the way of its name until that deletion ends.
    Command *existingPtr = LookUp(nsPtr, cmdName);
    if (existingPtr != nullptr && (existingPtr->flags & COMMAND_DELETED)) {
        existingPtr = nullptr;
    }
    // Importing the same command again changes nothing and succeeds. The test looks at the direct
    // link alone, so a command of that name that reaches the same original through another import
    // still counts as a conflict.
    if (existingPtr != nullptr && !allowOverwrite) {
        if (IsImportedCommand(existingPtr) && FirstLink(existingPtr) == realCmdPtr) {
            return RUX_OK;
        }
        return RuxRaise(interp, {"can't import command \"", cmdName, "\": already exists"},
                        {"RUX", "IMPORT", "OVERWRITE"});
    }

    // A loop needs both an existing command to replace and a source that is itself an import. Say
    // ::a::x forwards to ::b::x, and ::b now imports ::a::x with overwriting: the walk from ::a::x
    // reaches ::b::x, the command to be replaced, and the import is refused. Otherwise the two
    // would forward to each other for ever.
    if (existingPtr != nullptr && IsImportedCommand(realCmdPtr)) {
        for (Command *linkPtr = realCmdPtr; IsImportedCommand(linkPtr);) {
            linkPtr = FirstLink(linkPtr);
            if (linkPtr == existingPtr) {
                Rux_DString ds;
                Rux_DStringInit(&ds);
                AppendFullName(&ds, iPtr, nsPtr, cmdName);
                RuxRaise(interp,
                         {"import pattern \"", pattern,
                          "\" would create a loop containing command \"", Rux_DStringValue(&ds),
                          "\""},
                         {"RUX", "IMPORT", "LOOP"});
                Rux_DStringFree(&ds);
                return RUX_ERROR;
            }
        }
    }

    // Replacing a command of the name runs its delete traces, which may
    // delete the command being imported, its name or either namespace.  The
    // import goes into nsPtr itself: by name, a namespace deleted while in use
    // would be made anew.
    Rux_DString name;
    Rux_DStringInit(&name);
    Rux_DStringAppend(&name, cmdName, -1);
    // Keeps the real command's structure allocated while delete traces run. On success the
    // reference belongs to the import until DeleteImportedCmd releases it.
    realCmdPtr->refCount++;
    auto *dataPtr = reinterpret_cast<ImportedCmdData *>(Rux_Alloc(sizeof(ImportedCmdData)));
    dataPtr->realCommand = realCmdPtr;
    dataPtr->selfCommand = nullptr;
    Command *importedPtr = RuxCreateObjCommandIn(
        interp, reinterpret_cast<Rux_Namespace *>(nsPtr), Rux_DStringValue(&name),
        InvokeImportedCmd, InvokeImportedNRCmd, dataPtr, DeleteImportedCmd);
    Rux_DStringFree(&name);
    // Nothing was created to take over the data and the reference, so both are given back here.
    // The import then counts as done, not as failed.
    if (importedPtr == nullptr) {
        Rux_Free(reinterpret_cast<char *>(dataPtr));
        RuxCleanupCommand(realCmdPtr);
        return RUX_OK;
    }
    // DeleteImportedCmd finds its list entry by comparing with selfCommand, so this has to be set
    // before the new command can be deleted.
    dataPtr->selfCommand = importedPtr;
    // Shares the compile procedure, so a call through the import can be compiled in the same way
    // as a call of the real command.
    importedPtr->compileProc = realCmdPtr->compileProc;
    // Puts the import at the head of the real command's list, through which the deletion of that
    // command finds its importers.
    auto *refPtr = reinterpret_cast<ImportRef *>(Rux_Alloc(sizeof(ImportRef)));
    refPtr->importedCommand = importedPtr;
    refPtr->next = realCmdPtr->importRefs;
    realCmdPtr->importRefs = refPtr;
    // This test has to follow the linking above: the deletion runs DeleteImportedCmd, which panics
    // when the entry is not in the list.
    if (realCmdPtr->flags & COMMAND_DELETED) {
        // Deleted meanwhile: its importers go with it, this one too.
        Rux_DeleteCommandFromToken(interp, importedPtr);
    }
    return RUX_OK;
}

// The entries of a path lie in one array owned by nsPtr, but each is also threaded into the
// pathUsers list of the namespace it names. They are taken out of those lists before the array is
// freed. The path fields of nsPtr itself are left stale, for the caller to overwrite.
void UnlinkNsPath(Namespace *nsPtr) {
    for (int i = 0; i < nsPtr->commandPathLength; i++) {
        NamespacePathEntry *entryPtr = &nsPtr->commandPath[i];
        // An entry without a namespace is in no list any more, so there is nothing to unlink.
        if (entryPtr->namespacePtr == nullptr) {
            continue;
        }
        // No previous entry means that this one is the head, which the target namespace points to
        // directly.
        if (entryPtr->prev != nullptr) {
            entryPtr->prev->next = entryPtr->next;
        } else {
            entryPtr->namespacePtr->pathUsers = entryPtr->next;
        }
        if (entryPtr->next != nullptr) {
            entryPtr->next->prev = entryPtr->prev;
        }
    }
    Rux_Free(reinterpret_cast<char *>(nsPtr->commandPath));
}

} // namespace

// RuxResetShadowedCmdRefs returns early for the interpreter set here. Being per thread, the value
// does not affect interpreters on other threads, and constinit makes its initial null a static
// initialisation.
thread_local constinit Interp *ruxBuildingInterp = nullptr;

extern "C" {

// Splits a name into the namespace that should hold it and its last part. From ::x, the name a::b
// gives ::x::a, the alternate ::a and the simple name b; either namespace is null when a component
// is missing. The result code is RUX_OK even then, so callers must test the pointers. The simple
// name points into qualName, and callers rely on that to see whether anything was skipped.
int RuxGetNamespaceForQualName(Rux_Interp *interp, const char *qualName, Namespace *cxtNsPtr,
                               int flags, Namespace **nsPtrPtr, Namespace **altNsPtrPtr,
                               Namespace **actualCxtPtrPtr, const char **simpleNamePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *globalNsPtr = iPtr->globalNamespace;
    Namespace *nsPtr = cxtNsPtr;
    // RUX_GLOBAL_ONLY overrides a context that was given; without it, a null context means the
    // current namespace.
    if ((flags & RUX_GLOBAL_ONLY) || nsPtr == nullptr) {
        nsPtr = (flags & RUX_GLOBAL_ONLY) ? globalNsPtr : RuxCurrentNamespace(iPtr);
    }

    const char *start = qualName;
    if (StartsGlobal(start)) {
        nsPtr = globalNsPtr;
        // A longer run of colons counts as one separator, so ":::a" is read as "::a".
        while (*start == ':') {
            start++;
        }
        // Colons alone name the global namespace itself, with an empty simple name rather than a
        // null one.
        if (*start == '\0') {
            *nsPtrPtr = globalNsPtr;
            *altNsPtrPtr = nullptr;
            *actualCxtPtrPtr = globalNsPtr;
            *simpleNamePtr = start;
            return RUX_OK;
        }
    }
    *actualCxtPtrPtr = nsPtr;

    Namespace *altNsPtr = globalNsPtr;
    // Without this a name would be searched twice in the global namespace, or found there although
    // the caller asked for one namespace alone.
    if (nsPtr == globalNsPtr || (flags & (RUX_NAMESPACE_ONLY | RUX_FIND_ONLY_NS))) {
        altNsPtr = nullptr;
    }
    // A name without a separator, the most common, is the simple name in
    // the context as it stands.
    if (!(flags & RUX_FIND_ONLY_NS) && strchr(start, ':') == nullptr) {
        *nsPtrPtr = nsPtr;
        *altNsPtrPtr = altNsPtr;
        *simpleNamePtr = start;
        return RUX_OK;
    }

    // Only a component before a separator is copied, to look its namespace
    // up; a name may still end without one.
    Rux_DString buffer;
    // The buffer is set up at the first component and reused for later ones. Each way out from
    // here on goes through releaseBuffer.
    bool buffered = false;
    auto releaseBuffer = [&]() {
        if (buffered) {
            Rux_DStringFree(&buffer);
        }
    };
    while (*start != '\0') {
        const char *end = start;
        // Only a double colon separates: "a:b" is a single component, while in "a:::b" the scan
        // below swallows the third colon and leaves a and b.
        while (*end != '\0' && !(end[0] == ':' && end[1] == ':')) {
            end++;
        }
        const char *next = end;
        while (*next == ':') {
            next++;
        }
        // The last piece is the simple name, unless a namespace is wanted; then it is looked up as
        // one more component. For a::b that means stopping with b, or going down into b.
        if (*end == '\0' && !(flags & RUX_FIND_ONLY_NS)) {
            *nsPtrPtr = nsPtr;
            *altNsPtrPtr = altNsPtr;
            *simpleNamePtr = start;
            releaseBuffer();
            return RUX_OK;
        }

        if (buffered) {
            Rux_DStringSetLength(&buffer, 0);
        } else {
            Rux_DStringInit(&buffer);
            buffered = true;
        }
        Rux_DStringAppend(&buffer, start, static_cast<int>(end - start));
        const char *component = Rux_DStringValue(&buffer);

        // The two searches go down side by side and fail separately: once one is null it stays
        // null, while the other goes on.
        if (nsPtr != nullptr) {
            Rux_HashEntry *entryPtr = Rux_FindHashEntry(&nsPtr->childTable, component);
            if (entryPtr != nullptr) {
                nsPtr = static_cast<Namespace *>(Rux_GetHashValue(entryPtr));
            } else if (flags & RUX_CREATE_NS_IF_UNKNOWN) {
                CallFrame *framePtr;
                // The new namespace is made under a relative name, so nsPtr is made current by a
                // frame for the length of the call. Only the primary search creates; the alternate
                // just looks.
                RuxPushStackFrame(interp, &framePtr, nsPtr, 0);
                Rux_Namespace *newPtr = Rux_CreateNamespace(interp, component, nullptr, nullptr);
                RuxPopStackFrame(interp);
                if (newPtr == nullptr) {
                    Rux_Panic("Could not create namespace '%s'", component);
                }
                nsPtr = reinterpret_cast<Namespace *>(newPtr);
            } else {
                nsPtr = nullptr;
            }
        }
        if (altNsPtr != nullptr) {
            Rux_HashEntry *entryPtr = Rux_FindHashEntry(&altNsPtr->childTable, component);
            altNsPtr = entryPtr != nullptr ? static_cast<Namespace *>(Rux_GetHashValue(entryPtr))
                                           : nullptr;
        }
        // Neither search can recover from here. All three results are set to null, which tells
        // this from a name whose last part is merely unknown.
        if (nsPtr == nullptr && altNsPtr == nullptr) {
            *nsPtrPtr = nullptr;
            *altNsPtrPtr = nullptr;
            *simpleNamePtr = nullptr;
            releaseBuffer();
            return RUX_OK;
        }
        start = next;
    }
    releaseBuffer();

    // The name ended in "::", or names a namespace throughout.
    if (flags & RUX_FIND_ONLY_NS) {
        *simpleNamePtr = nullptr;
        // An empty name stands for the global namespace when that is the context, and for no
        // namespace in any other.
        if (*qualName == '\0' && nsPtr != globalNsPtr) {
            nsPtr = nullptr;
        }
    } else {
        *simpleNamePtr = start;
    }
    *nsPtrPtr = nsPtr;
    *altNsPtrPtr = altNsPtr;
    return RUX_OK;
}

// RUX_FIND_ONLY_NS switches the alternate search off, so a relative namespace name is looked for
// below the context alone and not below the global namespace. The result is null when it is
// missing, with a message only under RUX_LEAVE_ERR_MSG.
Rux_Namespace *Rux_FindNamespace(Rux_Interp *interp, const char *name,
                                 Rux_Namespace *contextNsPtr, int flags) {
    Namespace *nsPtr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *simpleName;
    RuxGetNamespaceForQualName(interp, name, reinterpret_cast<Namespace *>(contextNsPtr),
                               flags | RUX_FIND_ONLY_NS, &nsPtr, &altNsPtr, &actualCxtPtr,
                               &simpleName);
    if (nsPtr == nullptr && (flags & RUX_LEAVE_ERR_MSG)) {
        RuxRaise(interp, {"unknown namespace \"", name, "\""},
                 {"RUX", "LOOKUP", "NAMESPACE", name});
    }
    return reinterpret_cast<Rux_Namespace *>(nsPtr);
}

// Resolvers are asked first, the namespace's own before the interpreter's. After them comes either
// the command path or the plain pair of context and global namespace.
Rux_Command *Rux_FindCommand(Rux_Interp *interp, const char *name,
                             Rux_Namespace *contextNsPtr, int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *cxtNsPtr;
    if ((flags & RUX_GLOBAL_ONLY) || StartsGlobal(name)) {
        cxtNsPtr = iPtr->globalNamespace;
    } else if (contextNsPtr != nullptr) {
        cxtNsPtr = reinterpret_cast<Namespace *>(contextNsPtr);
    } else {
        cxtNsPtr = RuxCurrentNamespace(iPtr);
    }

    if (cxtNsPtr->cmdResProc != nullptr || iPtr->resolvers != nullptr) {
        Rux_Command *cmd = nullptr;
        // RUX_CONTINUE means that a resolver leaves the name to the next one. Starting with it
        // lets the interpreter's resolvers run when the namespace has none.
        int result = RUX_CONTINUE;
        if (cxtNsPtr->cmdResProc != nullptr) {
            result = cxtNsPtr->cmdResProc(interp, name, reinterpret_cast<Rux_Namespace *>(cxtNsPtr),
                                          flags, &cmd);
        }
        for (ResolverEntry *resPtr = iPtr->resolvers; resPtr != nullptr && result == RUX_CONTINUE;
             resPtr = resPtr->next) {
            if (resPtr->cmdResProc != nullptr) {
                result = resPtr->cmdResProc(interp, name,
                                            reinterpret_cast<Rux_Namespace *>(cxtNsPtr), flags,
                                            &cmd);
            }
        }
        if (result == RUX_OK) {
            return cmd;
        }
        // Any other code ends the look-up: the ordinary search is not tried, and no message is
        // added here even under RUX_LEAVE_ERR_MSG.
        if (result != RUX_CONTINUE) {
            return nullptr;
        }
    }

    Command *cmdPtr = nullptr;
    // With a path the order is the context, each path namespace in turn, then the global one.
    // RUX_NAMESPACE_ONLY in the single steps keeps a global command from being found before a
    // later path entry has been tried.
    if (cxtNsPtr->commandPathLength > 0 && !StartsGlobal(name) && !(flags & RUX_NAMESPACE_ONLY)) {
        cmdPtr = LookUpSplit(interp, name, cxtNsPtr, RUX_NAMESPACE_ONLY, true);
        for (int i = 0; cmdPtr == nullptr && i < cxtNsPtr->commandPathLength; i++) {
            Namespace *pathNsPtr = cxtNsPtr->commandPath[i].namespacePtr;
            // The slot of a path namespace that is gone stays in the array with a null pointer and
            // is passed over.
            if (pathNsPtr != nullptr) {
                cmdPtr = LookUpSplit(interp, name, pathNsPtr, RUX_NAMESPACE_ONLY, false);
            }
        }
        if (cmdPtr == nullptr) {
            cmdPtr = LookUpSplit(interp, name, nullptr, RUX_GLOBAL_ONLY, false);
        }
    } else {
        Namespace *nsPtr[2];
        Namespace *actualCxtPtr;
        const char *simpleName;
        RuxGetNamespaceForQualName(interp, name, reinterpret_cast<Namespace *>(contextNsPtr), flags,
                                   &nsPtr[0], &nsPtr[1], &actualCxtPtr, &simpleName);
        // Index 0 is the context's search and index 1 the alternate below the global namespace, so
        // the nearer command wins.
        for (int search = 0; search < 2 && cmdPtr == nullptr; search++) {
            if (nsPtr[search] != nullptr && simpleName != nullptr) {
                cmdPtr = LookUp(nsPtr[search], simpleName);
            }
        }
    }

    if (cmdPtr == nullptr && (flags & RUX_LEAVE_ERR_MSG)) {
        RuxRaise(interp, {"unknown command \"", name, "\""}, {"RUX", "LOOKUP", "COMMAND", name});
    }
    return cmdPtr;
}

// Makes cached look-ups stale that a new command now changes. For a new ::a::b::cmd, the first
// pass looks for ::cmd, which ::a::b used to reach as cmd; the second looks for ::b::cmd, which
// ::a used to reach as b::cmd. Where one is found, the namespace of that pass is marked.
void RuxResetShadowedCmdRefs(Rux_Interp *interp, Command *newCmdPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *globalNsPtr = iPtr->globalNamespace;
    Namespace *cmdNsPtr = newCmdPtr->namespacePtr;
    // A global command shadows nothing: look-ups end in the global namespace.
    // Nor does one made before the interpreter has looked anything up.
    if (newCmdPtr->entry == nullptr || cmdNsPtr == globalNsPtr || iPtr == ruxBuildingInterp) {
        return;
    }
    const char *cmdName =
        static_cast<const char *>(Rux_GetHashKey(newCmdPtr->entry->tablePtr, newCmdPtr->entry));

    // The trail holds the namespaces passed so far, innermost first: the
    // same path below the global namespace is where a look-up from an outer
    // namespace used to find its command.
    // Most commands sit a few namespaces deep: the trail starts in place and
    // moves to the evaluation stack only for a deeper one.
    Namespace *shallowTrail[8];
    Namespace **trail = shallowTrail;
    int trailSize = 8;
    int trailCount = 0;
    for (Namespace *nsPtr = cmdNsPtr; nsPtr != nullptr && nsPtr != globalNsPtr;
         nsPtr = nsPtr->parent) {
        Namespace *shadowNsPtr = globalNsPtr;
        bool found = true;
        // The trail was filled from the inside out, so it is read backwards to spell the path from
        // the global namespace down.
        for (int i = trailCount - 1; i >= 0; i--) {
            Rux_HashEntry *entryPtr = Rux_FindHashEntry(&shadowNsPtr->childTable, trail[i]->name);
            if (entryPtr == nullptr) {
                found = false;
                break;
            }
            shadowNsPtr = static_cast<Namespace *>(Rux_GetHashValue(entryPtr));
        }
        if (found) {
            Command *shadowedPtr = LookUp(shadowNsPtr, cmdName);
            if (shadowedPtr != nullptr) {
                nsPtr->commandRefEpoch++;
                RuxNsCallSitesStale(nsPtr);
                // Namespaces with this one on their command path may have found the old command
                // through it, so their look-ups go stale too.
                RuxInvalidateNsPath(nsPtr);
                // Code may have been compiled by the shadowed command's compile procedure, so a
                // new look-up is not enough. Raising resolverEpoch makes BodyIsCurrent fail for
                // bodies compiled in this namespace, and they are compiled again.
                if (shadowedPtr->compileProc != nullptr) {
                    nsPtr->resolverEpoch++;
                }
            }
        }
        if (trailCount == trailSize) {
            const int bytes = static_cast<int>(trailSize * sizeof(Namespace *));
            if (trail == shallowTrail) {
                trail = static_cast<Namespace **>(RuxStackAlloc(interp, 2 * bytes));
                memcpy(trail, shallowTrail, sizeof(shallowTrail));
            } else {
                trail = static_cast<Namespace **>(RuxStackRealloc(interp, trail, bytes));
            }
            trailSize *= 2;
        }
        trail[trailCount++] = nsPtr;
    }
    // The array in place was not taken from the evaluation stack and must not be given back to it.
    if (trail != shallowTrail) {
        RuxStackFree(interp, trail);
    }
}

// Copies the pointers from pathAry and takes no references; the pathUsers lists are what ties the
// namespaces together. A length of 0 removes the path.
void RuxSetNsPath(Namespace *nsPtr, int pathLength, Namespace *pathAry[]) {
    NamespacePathEntry *pathPtr = nullptr;
    if (pathLength > 0) {
        pathPtr = reinterpret_cast<NamespacePathEntry *>(
            Rux_Alloc(static_cast<unsigned>(pathLength * sizeof(NamespacePathEntry))));
        for (int i = 0; i < pathLength; i++) {
            NamespacePathEntry *entryPtr = &pathPtr[i];
            entryPtr->namespacePtr = pathAry[i];
            entryPtr->owner = nsPtr;
            // Each entry becomes the new head of its namespace's list. A namespace that is also on
            // the old path is listed twice until the old entries are unlinked below.
            entryPtr->prev = nullptr;
            entryPtr->next = pathAry[i]->pathUsers;
            if (entryPtr->next != nullptr) {
                entryPtr->next->prev = entryPtr;
            }
            pathAry[i]->pathUsers = entryPtr;
        }
    }
    // UnlinkNsPath reads the old array and length from nsPtr, so it has to run before they are
    // replaced.
    if (nsPtr->commandPathLength != 0) {
        UnlinkNsPath(nsPtr);
    }
    nsPtr->commandPathLength = pathLength;
    nsPtr->commandPath = pathPtr;
    nsPtr->commandRefEpoch++;
    // Bodies compiled under the old path may rest on commands found through it; this makes
    // BodyIsCurrent reject them.
    nsPtr->resolverEpoch++;
    RuxNsCallSitesStale(nsPtr);
}

// Marks the direct users alone. That is enough because a look-up through a path entry does not
// follow that namespace's own path.
void RuxInvalidateNsPath(Namespace *nsPtr) {
    for (NamespacePathEntry *entryPtr = nsPtr->pathUsers; entryPtr != nullptr;
         entryPtr = entryPtr->next) {
        if (entryPtr->namespacePtr != nullptr) {
            entryPtr->owner->commandRefEpoch++;
            RuxNsCallSitesStale(entryPtr->owner);
        }
    }
}

Rux_Obj *Rux_GetNamespaceUnknownHandler(Rux_Interp *interp, Rux_Namespace *namespacePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(iPtr);
    // The global default is made at the first request and kept by the namespace. For others the
    // result may be null, meaning that no handler is set. The caller gets no reference of its own.
    if (nsPtr->unknownHandler == nullptr && nsPtr == iPtr->globalNamespace) {
        nsPtr->unknownHandler = Rux_NewStringObj("::unknown", -1);
        Rux_IncrRefCount(nsPtr->unknownHandler);
    }
    return nsPtr->unknownHandler;
}

int Rux_SetNamespaceUnknownHandler(Rux_Interp *interp, Rux_Namespace *namespacePtr,
                                   Rux_Obj *handlerPtr) {
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(RuxAsInterp(interp));
    if (handlerPtr != nullptr) {
        int length;
        // The handler must be a well-formed list. A malformed one is refused before anything
        // changes, so the old handler stays.
        if (Rux_ListObjLength(interp, handlerPtr, &length) != RUX_OK) {
            return RUX_ERROR;
        }
        // An empty list removes the handler, as null does. For the global namespace the next
        // request then brings "::unknown" back.
        if (length == 0) {
            handlerPtr = nullptr;
        } else {
            Rux_IncrRefCount(handlerPtr);
        }
    }
    // The new reference was taken above, so setting the handler that is already in place does not
    // free it here.
    if (nsPtr->unknownHandler != nullptr) {
        Rux_DecrRefCount(nsPtr->unknownHandler);
    }
    nsPtr->unknownHandler = handlerPtr;
    return RUX_OK;
}

void RuxFreeExportPatterns(Namespace *nsPtr) {
    if (nsPtr->exportPatterns != nullptr) {
        for (int i = 0; i < nsPtr->exportPatternCount; i++) {
            Rux_Free(nsPtr->exportPatterns[i]);
        }
        Rux_Free(reinterpret_cast<char *>(nsPtr->exportPatterns));
        nsPtr->exportPatterns = nullptr;
    }
    // Count and room go back to zero with the array, so that Rux_Export starts with a fresh
    // allocation.
    nsPtr->exportPatternCount = 0;
    nsPtr->exportPatternRoom = 0;
}

int Rux_Export(Rux_Interp *interp, Rux_Namespace *namespacePtr, const char *pattern,
               int resetListFirst) {
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(RuxAsInterp(interp));
    if (resetListFirst && nsPtr->exportPatterns != nullptr) {
        RuxFreeExportPatterns(nsPtr);
        nsPtr->exportLookupEpoch++;
        // With a command path, cached look-ups of this namespace are dropped as well as the export
        // look-ups.
        if (nsPtr->commandPathLength > 0) {
            nsPtr->commandRefEpoch++;
            RuxNsCallSitesStale(nsPtr);
        }
    }

    Namespace *exportNsPtr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *simplePattern;
    RuxGetNamespaceForQualName(interp, pattern, nsPtr, RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG,
                               &exportNsPtr, &altNsPtr, &actualCxtPtr, &simplePattern);
    // The pointers are compared, not the text: simplePattern points into pattern and has moved if
    // any qualifier was skipped. Exporting "::f" from the global namespace names the right
    // namespace but starts two characters on, and is refused.
    if (exportNsPtr != nsPtr || simplePattern != pattern) {
        return RuxRaise(
            interp, {"invalid export pattern \"", pattern, "\": pattern can't specify a namespace"},
            {"RUX", "EXPORT", "INVALID"});
    }

    // A pattern already in the list succeeds without a second entry, and no epoch changes.
    for (int i = 0; i < nsPtr->exportPatternCount; i++) {
        if (strcmp(pattern, nsPtr->exportPatterns[i]) == 0) {
            return RUX_OK;
        }
    }
    // Room starts at 5 and doubles when full: the sixth pattern makes it 10, the eleventh 20.
    if (nsPtr->exportPatterns == nullptr) {
        nsPtr->exportPatternRoom = 5;
        nsPtr->exportPatterns = reinterpret_cast<char **>(
            Rux_Alloc(static_cast<unsigned>(nsPtr->exportPatternRoom * sizeof(char *))));
    } else if (nsPtr->exportPatternCount >= nsPtr->exportPatternRoom) {
        nsPtr->exportPatternRoom *= 2;
        nsPtr->exportPatterns = reinterpret_cast<char **>(
            Rux_Realloc(reinterpret_cast<char *>(nsPtr->exportPatterns),
                        static_cast<unsigned>(nsPtr->exportPatternRoom * sizeof(char *))));
    }
    size_t length = strlen(pattern);
    char *copy = Rux_Alloc(static_cast<unsigned>(length) + 1);
    // The extra byte copies the terminator. The namespace owns the copy, and RuxFreeExportPatterns
    // frees it.
    memcpy(copy, pattern, length + 1);
    nsPtr->exportPatterns[nsPtr->exportPatternCount++] = copy;
    nsPtr->exportLookupEpoch++;
    if (nsPtr->commandPathLength > 0) {
        nsPtr->commandRefEpoch++;
        RuxNsCallSitesStale(nsPtr);
    }
    return RUX_OK;
}

int Rux_AppendExportList(Rux_Interp *interp, Rux_Namespace *namespacePtr, Rux_Obj *objPtr) {
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(RuxAsInterp(interp));
    // Patterns are appended in the order in which they were exported. An error stops the loop and
    // leaves those already appended in the list.
    for (int i = 0; i < nsPtr->exportPatternCount; i++) {
        int result = Rux_ListObjAppendElement(
            interp, objPtr, Rux_NewStringObj(nsPtr->exportPatterns[i], -1));
        if (result != RUX_OK) {
            return result;
        }
    }
    return RUX_OK;
}

int Rux_Import(Rux_Interp *interp, Rux_Namespace *namespacePtr, const char *pattern,
               int allowOverwrite) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(iPtr);

    // A script-level hook may load the commands the pattern names first.
    RuxNamespaceHold hold(nsPtr);
    // Testing for the command first keeps an interpreter without the hook from failing with an
    // unknown command.
    if (Rux_FindHashEntry(&iPtr->globalNamespace->commandTable, "auto_import") != nullptr) {
        Rux_Obj *objv[2] = {Rux_NewStringObj("auto_import", -1), Rux_NewStringObj(pattern, -1)};
        // The references keep both words alive while the script runs, and dropping them afterwards
        // frees the words if nothing else holds them.
        Rux_IncrRefCount(objv[0]);
        Rux_IncrRefCount(objv[1]);
        int result = Rux_EvalObjv(interp, 2, objv, 0);
        Rux_DecrRefCount(objv[0]);
        Rux_DecrRefCount(objv[1]);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
        // Whatever the hook returned must not appear as the result of the import.
        Rux_ResetResult(interp);
        // The hook may have deleted the importing namespace, which leaves nothing to import into.
        if (hold.Dead()) {
            return RUX_OK;
        }
    }

    if (*pattern == '\0') {
        return RuxRaise(interp, {"empty import pattern"}, {"RUX", "IMPORT", "EMPTY"});
    }

    Namespace *importNsPtr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *simplePattern;
    // Resolved after the hook, which may have created the source namespace.
    RuxGetNamespaceForQualName(interp, pattern, nsPtr, RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG,
                               &importNsPtr, &altNsPtr, &actualCxtPtr, &simplePattern);
    if (importNsPtr == nullptr) {
        return RuxRaise(interp, {"unknown namespace in import pattern \"", pattern, "\""},
                        {"RUX", "LOOKUP", "NAMESPACE", pattern});
    }
    if (importNsPtr == nsPtr) {
        // Equal pointers mean that the pattern had no qualifier at all; otherwise it was qualified
        // but led back to the importing namespace.
        if (pattern == simplePattern) {
            RuxRaise(interp, {"no namespace specified in import pattern \"", pattern, "\""},
                     {"RUX", "IMPORT", "ORIGIN"});
        } else {
            RuxRaise(interp,
                     {"import pattern \"", pattern, "\" tries to import from namespace \"",
                      importNsPtr->name, "\" into itself"},
                     {"RUX", "IMPORT", "SELF"});
        }
        return RUX_ERROR;
    }

    // A plain name needs one hash look-up in place of a walk through the table. A missing command
    // is no error, just like a glob that matches nothing.
    if (RuxIsGlobFree(simplePattern)) {
        Command *cmdPtr = LookUp(importNsPtr, simplePattern);
        if (cmdPtr == nullptr) {
            return RUX_OK;
        }
        return DoImport(interp, nsPtr, cmdPtr, simplePattern, pattern, importNsPtr,
                        allowOverwrite);
    }

    // Each import may replace a command whose delete traces change either
    // table: the names are taken first and each looked up again in turn.
    Rux_Obj *namesPtr = Rux_NewListObj(0, nullptr);
    // The list must outlive the loop, since cmdName points into its elements while DoImport runs.
    Rux_IncrRefCount(namesPtr);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&importNsPtr->commandTable, &search);
         hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
        auto *cmdName =
            static_cast<const char *>(Rux_GetHashKey(&importNsPtr->commandTable, hPtr));
        if (Rux_StringMatch(cmdName, simplePattern)) {
            Rux_ListObjAppendElement(nullptr, namesPtr, Rux_NewStringObj(cmdName, -1));
        }
    }
    RuxNamespaceHold sourceHold(importNsPtr);
    int count;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, namesPtr, &count, &names);
    int result = RUX_OK;
    // Both holds are tested before the source table is read again. The first failed import ends
    // the loop, and those made before it stay.
    for (int i = 0; i < count && result == RUX_OK && !hold.Dead() && !sourceHold.Dead(); i++) {
        const char *cmdName = Rux_GetString(names[i]);
        Command *cmdPtr = LookUp(importNsPtr, cmdName);
        if (cmdPtr != nullptr) {
            result = DoImport(interp, nsPtr, cmdPtr, cmdName, pattern, importNsPtr,
                              allowOverwrite);
        }
    }
    Rux_DecrRefCount(namesPtr);
    return result;
}

// An unqualified pattern is matched against the names the imports have here, a qualified one
// against the names their commands have in the source namespace.
int Rux_ForgetImport(Rux_Interp *interp, Rux_Namespace *namespacePtr, const char *pattern) {
    auto *nsPtr = namespacePtr != nullptr ? reinterpret_cast<Namespace *>(namespacePtr)
                                          : RuxCurrentNamespace(RuxAsInterp(interp));
    Namespace *sourceNsPtr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *simplePattern;
    RuxGetNamespaceForQualName(interp, pattern, nsPtr, RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG,
                               &sourceNsPtr, &altNsPtr, &actualCxtPtr, &simplePattern);
    if (sourceNsPtr == nullptr) {
        return RuxRaise(interp, {"unknown namespace in namespace forget pattern \"", pattern, "\""},
                        {"RUX", "LOOKUP", "NAMESPACE", pattern});
    }

    // A plain unqualified name can belong to one command at most, so no walk is needed. A command
    // of that name that is not an import is left alone.
    if (simplePattern == pattern && RuxIsGlobFree(simplePattern)) {
        Command *cmdPtr = LookUp(nsPtr, simplePattern);
        if (cmdPtr != nullptr && IsImportedCommand(cmdPtr)) {
            Rux_DeleteCommandFromToken(interp, cmdPtr);
        }
        return RUX_OK;
    }

    // Deleting a command may delete others (its own importers) and run
    // delete traces that change the table or delete the namespace: the walk
    // starts again after each deletion, while the namespace lasts.
    RuxNamespaceHold hold(nsPtr);
    bool again = true;
    while (again && !hold.Dead()) {
        again = false;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&nsPtr->commandTable, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            auto *cmdPtr = static_cast<Command *>(Rux_GetHashValue(hPtr));
            if (!IsImportedCommand(cmdPtr)) {
                continue;
            }
            const char *matchName;
            if (simplePattern == pattern) {
                matchName = static_cast<const char *>(Rux_GetHashKey(&nsPtr->commandTable, hPtr));
            } else {
                Command *originPtr = RuxGetOriginalCommand(cmdPtr);
                // Take ::c::f importing ::b::f, which imports ::a::f. The pattern ::a::f matches
                // through the original, ::b::f through the first link. In a longer chain the links
                // between those two are not considered.
                if (originPtr->namespacePtr != sourceNsPtr) {
                    Command *firstPtr = FirstLink(cmdPtr);
                    if (firstPtr == originPtr || firstPtr->namespacePtr != sourceNsPtr) {
                        continue;
                    }
                    originPtr = firstPtr;
                }
                // The name comes from the source command, so an import that was renamed here is
                // still forgotten by its source name.
                matchName = Rux_GetCommandName(interp, originPtr);
            }
            if (Rux_StringMatch(matchName, simplePattern)) {
                Rux_DeleteCommandFromToken(interp, cmdPtr);
                again = true;
                break;
            }
        }
    }
    return RUX_OK;
}

// Null tells the caller that the command is not an import; for an import the walk goes on to the
// command at the end of the chain. It ends because DoImport refuses an import that would close a
// loop.
Command *RuxGetOriginalCommand(Command *cmdPtr) {
    if (cmdPtr == nullptr || !IsImportedCommand(cmdPtr)) {
        return nullptr;
    }
    while (IsImportedCommand(cmdPtr)) {
        cmdPtr = FirstLink(cmdPtr);
    }
    return cmdPtr;
}

} // extern "C"
