// command.cpp - command records: creating, replacing, renaming, deleting,
// hiding and exposing commands, their procedures, and their rename and
// delete traces.
//
// Every command has an object and a string procedure, one of them an adapter
// to the other, so old and new callers reach it alike.  A record outlives its
// deletion while anyone holds it (a cached look-up, a running invocation);
// its epoch tells holders that it is stale.
#include "interp/interpInt.h"

namespace {

inline Namespace *GlobalNs(Interp *iPtr) { return iPtr->globalNamespace; }

// A change to a namespace's commands changes what its exports and its
// path-dependent look-ups give.
void BumpLookupEpochs(Namespace *nsPtr) {
    RuxNsCallSitesStale(nsPtr);
    if (nsPtr->exportPatterns != nullptr) {
        nsPtr->exportLookupEpoch++;
    }
    if (nsPtr->commandPathLength > 0) {
        nsPtr->commandRefEpoch++;
    }
}

// Where a new command goes: qualified names may create their namespaces, a
// simple name goes to the global namespace.
bool PlaceCommand(Rux_Interp *interp, const char *cmdName, Namespace **nsPtrPtr,
                  const char **tailPtr) {
    if (strstr(cmdName, "::") == nullptr) {
        *nsPtrPtr = GlobalNs(RuxAsInterp(interp));
        *tailPtr = cmdName;
        return true;
    }
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    RuxGetNamespaceForQualName(interp, cmdName, nullptr, RUX_CREATE_NS_IF_UNKNOWN, nsPtrPtr,
                               &altNsPtr, &actualCxtPtr, tailPtr);
    return *nsPtrPtr != nullptr && *tailPtr != nullptr;
}

// The table entry for a new command of this name; null when the interpreter
// is being deleted or the name's namespace cannot be made.
Rux_HashEntry *CommandSlot(Rux_Interp *interp, const char *cmdName, Namespace **nsPtrPtr,
                           const char **tailPtr, int *isNewPtr) {
    if (RuxAsInterp(interp)->flags & INTERP_DELETED) {
        return nullptr;
    }
    if (!PlaceCommand(interp, cmdName, nsPtrPtr, tailPtr)) {
        return nullptr;
    }
    return RuxCreateCommandEntry(*nsPtrPtr, *tailPtr, isNewPtr);
}

// How a deletion treats what hangs from the record.  A command replaced by
// one of its name keeps its importers for its successor; a command a trace
// made again while its name was being replaced is discarded without running
// trace scripts, so that a trace that always remakes it cannot loop.
enum class DeleteMode { Full, KeepImporters, Quiet };

void DeleteCommand(Interp *iPtr, Command *cmdPtr, DeleteMode mode);
void ReleaseCommandTraces(Interp *iPtr, Command *cmdPtr, bool quiet);

// Every command that imports cmdPtr goes with it.  Each importer's delete
// procedure takes its reference off the list; one already being deleted
// further up keeps it until its turn comes.
void DeleteImporters(Interp *iPtr, Command *cmdPtr) {
    for (;;) {
        ImportRef *refPtr = cmdPtr->importRefs;
        while (refPtr != nullptr && (refPtr->importedCommand->flags & COMMAND_DELETED)) {
            refPtr = refPtr->next;
        }
        if (refPtr == nullptr) {
            break;
        }
        DeleteCommand(iPtr, refPtr->importedCommand, DeleteMode::Full);
    }
}

// Takes the command out of the way of a new one of its name.  The caller
// holds both the command and the namespace: the command's delete traces may
// delete either.  Returns the entry for the new record, or null when the
// namespace is gone and the name can no longer be placed.  A record that
// kept coming back is left in *strayPtrPtr, out of the table, for the caller
// to drop once the new record holds the entry.
Rux_HashEntry *ReplaceCommand(Interp *iPtr, Namespace *nsPtr, const char *tail,
                              Command *oldPtr, Command **strayPtrPtr) {
    DeleteCommand(iPtr, oldPtr, DeleteMode::KeepImporters);
    if (nsPtr->flags & NS_DEAD) {
        return nullptr;
    }
    int isNew;
    Rux_HashEntry *hPtr = RuxCreateCommandEntry(nsPtr, tail, &isNew);
    // Only delete procedures can make the name again now; a few rounds of
    // that at most.
    for (int again = 0; !isNew && again < 4; again++) {
        DeleteCommand(iPtr, static_cast<Command *>(Rux_GetHashValue(hPtr)), DeleteMode::Quiet);
        if (nsPtr->flags & NS_DEAD) {
            return nullptr;
        }
        hPtr = RuxCreateCommandEntry(nsPtr, tail, &isNew);
    }
    if (!isNew) {
        // One that keeps coming back is dropped without a deletion of its
        // own; anyone still holding it finds it deleted rather than freed
        // under them.
        auto *strayPtr = static_cast<Command *>(Rux_GetHashValue(hPtr));
        strayPtr->entry = nullptr;
        strayPtr->flags |= COMMAND_DELETED;
        strayPtr->objectProc = nullptr;
        strayPtr->nrProc = nullptr;
        strayPtr->epoch++;
        RuxCallSitesStale(iPtr);
        *strayPtrPtr = strayPtr;
    }
    return hPtr;
}

// What a trace told of it now can do to the name reaches the new record,
// never the entry being filled.
void DropStrayCommand(Interp *iPtr, Command *strayPtr) {
    ReleaseCommandTraces(iPtr, strayPtr, true);
    RuxCleanupCommand(strayPtr);
}

Command *NewCommand(Rux_HashEntry *hPtr, Namespace *nsPtr) {
    auto *cmdPtr = reinterpret_cast<Command *>(Rux_Alloc(sizeof(Command)));
    memset(cmdPtr, 0, sizeof(Command));
    cmdPtr->entry = hPtr;
    cmdPtr->namespacePtr = nsPtr;
    cmdPtr->refCount = 1;
    Rux_SetHashValue(hPtr, cmdPtr);
    return cmdPtr;
}

// The importers of the replaced command now forward to its successor, and
// hold it instead.
void TakeImporters(Command *cmdPtr, Command *oldPtr) {
    cmdPtr->importRefs = oldPtr->importRefs;
    oldPtr->importRefs = nullptr;
    for (ImportRef *refPtr = cmdPtr->importRefs; refPtr != nullptr; refPtr = refPtr->next) {
        auto *dataPtr = static_cast<ImportedCmdData *>(refPtr->importedCommand->deleteData);
        dataPtr->realCommand = cmdPtr;
        cmdPtr->refCount++;
        RuxCleanupCommand(oldPtr);
    }
}

// Puts a new command into the entry of its name, replacing the one there
// unless isNew; fill sets its procedures.  Null when the replaced command's
// traces took the namespace away.
template <typename Fill>
Command *PlaceNewCommand(Rux_Interp *interp, Rux_HashEntry *hPtr, Namespace *nsPtr,
                         const char *tail, int isNew, Fill fill) {
    Interp *iPtr = RuxAsInterp(interp);
    Command *oldPtr = nullptr;
    Command *strayPtr = nullptr;
    if (isNew) {
        RuxInvalidateCmdLiteral(interp, tail, nsPtr);
        BumpLookupEpochs(nsPtr);
    } else {
        oldPtr = static_cast<Command *>(Rux_GetHashValue(hPtr));
        oldPtr->refCount++;
        nsPtr->refCount++;
        hPtr = ReplaceCommand(iPtr, nsPtr, tail, oldPtr, &strayPtr);
        if (hPtr == nullptr) {
            // Its importers would have gone with it had it been deleted.
            DeleteImporters(iPtr, oldPtr);
            RuxCleanupCommand(oldPtr);
            RuxNsDecrRefCount(nsPtr);
            return nullptr;
        }
    }

    Command *cmdPtr = NewCommand(hPtr, nsPtr);
    fill(cmdPtr);
    if (oldPtr != nullptr) {
        TakeImporters(cmdPtr, oldPtr);
        RuxCleanupCommand(oldPtr);
        if (strayPtr != nullptr) {
            DropStrayCommand(iPtr, strayPtr);
        }
        RuxNsDecrRefCount(nsPtr);
    }
    RuxResetShadowedCmdRefs(interp, cmdPtr);
    return cmdPtr;
}

// Runs the rename or delete traces of a command.  The interpreter's outcome
// is saved before the first trace and restored after the last, so traces
// never change what the rename or delete reports.  A quiet call only tells
// each registration that it goes away, without the event that would run
// its script.
void CallCommandTraces(Interp *iPtr, Command *cmdPtr, const char *oldName, const char *newName,
                       int flags, bool quiet = false) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    if (cmdPtr->flags & COMMAND_TRACE_ACTIVE) {
        // A rename trace never fires while another trace of the command runs.
        flags &= ~RUX_TRACE_RENAME;
        if ((flags & (RUX_TRACE_RENAME | RUX_TRACE_DELETE)) == 0) {
            return;
        }
    }
    cmdPtr->flags |= COMMAND_TRACE_ACTIVE;
    cmdPtr->refCount++;
    RunningCmdTrace active;
    active.command = cmdPtr;
    active.reverseScan = 0;
    active.nextTrace = cmdPtr->traces;
    active.next = iPtr->activeCommandTraces;
    iPtr->activeCommandTraces = &active;
    if (flags & RUX_TRACE_DELETE) {
        flags |= RUX_TRACE_DESTROYED;
    }
    const int procFlags = quiet ? RUX_TRACE_DESTROYED : flags;
    Rux_Preserve(iPtr);

    Rux_InterpState state = nullptr;
    Rux_Obj *oldNamePtr = nullptr;
    while (active.nextTrace != nullptr) {
        CmdTraceEntry *tracePtr = active.nextTrace;
        active.nextTrace = tracePtr->next;
        if ((tracePtr->flags & flags) == 0) {
            continue;
        }
        int added = tracePtr->flags & ~cmdPtr->flags;
        cmdPtr->flags |= added;
        if (oldName == nullptr) {
            oldNamePtr = Rux_NewObj();
            Rux_IncrRefCount(oldNamePtr);
            Rux_GetCommandFullName(interp, cmdPtr, oldNamePtr);
            oldName = Rux_GetString(oldNamePtr);
        }
        tracePtr->refCount++;
        if (state == nullptr) {
            state = Rux_SaveInterpState(interp, RUX_OK);
        }
        tracePtr->proc(tracePtr->clientData, interp, oldName, newName, procFlags);
        cmdPtr->flags &= ~added;
        if (--tracePtr->refCount <= 0) {
            Rux_Free(reinterpret_cast<char *>(tracePtr));
        }
    }

    if (state != nullptr) {
        Rux_RestoreInterpState(interp, state);
    }
    cmdPtr->flags &= ~COMMAND_TRACE_ACTIVE;
    RuxCleanupCommand(cmdPtr);
    iPtr->activeCommandTraces = active.next;
    if (oldNamePtr != nullptr) {
        Rux_DecrRefCount(oldNamePtr);
    }
    Rux_Release(iPtr);
}

// The delete traces of a command going away run, or are only told so when
// quiet, and their records are freed.
void ReleaseCommandTraces(Interp *iPtr, Command *cmdPtr, bool quiet) {
    if (cmdPtr->traces == nullptr) {
        return;
    }
    CallCommandTraces(iPtr, cmdPtr, nullptr, nullptr, RUX_TRACE_DELETE, quiet);
    // A walk over the list still running further up the stack (an
    // execution trace deleted its command) must not step onto a record
    // freed here.
    for (RunningCmdTrace *activePtr = iPtr->activeCommandTraces; activePtr != nullptr;
         activePtr = activePtr->next) {
        if (activePtr->command == cmdPtr) {
            activePtr->nextTrace = nullptr;
        }
    }
    CmdTraceEntry *tracePtr = cmdPtr->traces;
    cmdPtr->traces = nullptr;
    while (tracePtr != nullptr) {
        CmdTraceEntry *next = tracePtr->next;
        if (--tracePtr->refCount <= 0) {
            Rux_Free(reinterpret_cast<char *>(tracePtr));
        }
        tracePtr = next;
    }
}

void DeleteCommand(Interp *iPtr, Command *cmdPtr, DeleteMode mode) {
    cmdPtr->epoch++;
    RuxCallSitesStale(iPtr);

    // Deleted again from its own delete procedure or trace: only the entry
    // may still have to go.
    if (cmdPtr->flags & COMMAND_DELETED) {
        if (cmdPtr->entry != nullptr) {
            Rux_DeleteHashEntry(cmdPtr->entry);
            cmdPtr->entry = nullptr;
        }
        return;
    }
    cmdPtr->flags |= COMMAND_DELETED;
    // The traces may delete the namespace; a command being deleted is never
    // renamed into another one.
    Namespace *nsPtr = cmdPtr->namespacePtr;
    RuxNamespaceHold hold(nsPtr);

    ReleaseCommandTraces(iPtr, cmdPtr, mode == DeleteMode::Quiet);

    BumpLookupEpochs(nsPtr);
    if (cmdPtr->compileProc != nullptr) {
        iPtr->compileEpoch++;
        RuxCallSitesStale(iPtr);
    }
    if (cmdPtr->deleteProc != nullptr) {
        Rux_CmdDeleteProc *deleteProc = cmdPtr->deleteProc;
        cmdPtr->deleteProc = nullptr;
        deleteProc(cmdPtr->deleteData);
    }
    // Its client data is gone: from here on neither its name nor a token
    // held by an importer or a caller can reach its procedures, while the
    // importers' delete traces still run.
    if (cmdPtr->entry != nullptr) {
        Rux_DeleteHashEntry(cmdPtr->entry);
        cmdPtr->entry = nullptr;
    }
    cmdPtr->objectProc = nullptr;
    cmdPtr->nrProc = nullptr;

    if (mode != DeleteMode::KeepImporters) {
        DeleteImporters(iPtr, cmdPtr);
    }
    RuxCleanupCommand(cmdPtr);
}

void FullName(Rux_DString *dsPtr, Interp *iPtr, Namespace *nsPtr, const char *tail) {
    Rux_DStringAppend(dsPtr, nsPtr->fullName, -1);
    if (nsPtr != GlobalNs(iPtr)) {
        Rux_DStringAppend(dsPtr, "::", 2);
    }
    Rux_DStringAppend(dsPtr, tail, -1);
}

// The rest of making an object command once its table entry is found.
Command *CreateObjCommandAt(Rux_Interp *interp, Rux_HashEntry *hPtr, Namespace *nsPtr,
                            const char *tail, int isNew, Rux_ObjCmdProc *proc,
                            Rux_ClientData clientData, Rux_CmdDeleteProc *deleteProc) {
    RuxInvalidateNsPath(nsPtr);
    if (!isNew) {
        auto *oldPtr = static_cast<Command *>(Rux_GetHashValue(hPtr));
        if (oldPtr->objectProc == RuxInvokeStringCommand) {
            // A command made from a string procedure gains a native object
            // procedure and keeps its string one.
            RuxNsCallSitesStale(nsPtr);
            oldPtr->objectProc = proc;
            oldPtr->objectProcData = clientData;
            oldPtr->deleteProc = deleteProc;
            oldPtr->deleteData = clientData;
            return oldPtr;
        }
    }
    return PlaceNewCommand(interp, hPtr, nsPtr, tail, isNew, [=](Command *cmdPtr) {
        cmdPtr->objectProc = proc;
        cmdPtr->objectProcData = clientData;
        cmdPtr->stringProc = RuxInvokeObjectCommand;
        cmdPtr->stringProcData = cmdPtr;
        cmdPtr->deleteProc = deleteProc;
        cmdPtr->deleteData = clientData;
    });
}

} // namespace

extern "C" {

Rux_Command *Rux_CreateObjCommand(Rux_Interp *interp, const char *cmdName, Rux_ObjCmdProc *proc,
                                  Rux_ClientData clientData, Rux_CmdDeleteProc *deleteProc) {
    Namespace *nsPtr;
    const char *tail;
    int isNew;
    Rux_HashEntry *hPtr = CommandSlot(interp, cmdName, &nsPtr, &tail, &isNew);
    if (hPtr == nullptr) {
        return nullptr;
    }
    return CreateObjCommandAt(interp, hPtr, nsPtr, tail, isNew, proc, clientData, deleteProc);
}

Rux_Command *RuxCreateObjCommandIn(Rux_Interp *interp, Rux_Namespace *namespacePtr,
                                   const char *tail, Rux_ObjCmdProc *proc,
                                   Rux_ObjCmdProc *nreProc, Rux_ClientData clientData,
                                   Rux_CmdDeleteProc *deleteProc) {
    auto *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    // A namespace whose teardown has begun may be past deleting its commands.
    if ((RuxAsInterp(interp)->flags & INTERP_DELETED) || (nsPtr->flags & NS_KILLED)) {
        return nullptr;
    }
    int isNew;
    Rux_HashEntry *hPtr = RuxCreateCommandEntry(nsPtr, tail, &isNew);
    Command *cmdPtr =
        CreateObjCommandAt(interp, hPtr, nsPtr, tail, isNew, proc, clientData, deleteProc);
    if (cmdPtr != nullptr && nreProc != nullptr) {
        cmdPtr->nrProc = nreProc;
        RuxNsCallSitesStale(nsPtr);
    }
    return cmdPtr;
}

Rux_Command *Rux_CreateCommand(Rux_Interp *interp, const char *cmdName, Rux_CmdProc *proc,
                               Rux_ClientData clientData, Rux_CmdDeleteProc *deleteProc) {
    Namespace *nsPtr;
    const char *tail;
    int isNew;
    Rux_HashEntry *hPtr = CommandSlot(interp, cmdName, &nsPtr, &tail, &isNew);
    if (hPtr == nullptr) {
        return nullptr;
    }
    if (isNew) {
        RuxInvalidateNsPath(nsPtr);
    }
    return PlaceNewCommand(interp, hPtr, nsPtr, tail, isNew, [=](Command *cmdPtr) {
        cmdPtr->objectProc = RuxInvokeStringCommand;
        cmdPtr->objectProcData = cmdPtr;
        cmdPtr->stringProc = proc;
        cmdPtr->stringProcData = clientData;
        cmdPtr->deleteProc = deleteProc;
        cmdPtr->deleteData = clientData;
    });
}

Rux_Command *Rux_NRCreateCommand(Rux_Interp *interp, const char *cmdName, Rux_ObjCmdProc *proc,
                                 Rux_ObjCmdProc *nreProc, Rux_ClientData clientData,
                                 Rux_CmdDeleteProc *deleteProc) {
    Command *cmdPtr = Rux_CreateObjCommand(interp, cmdName, proc, clientData, deleteProc);
    if (cmdPtr != nullptr) {
        cmdPtr->nrProc = nreProc;
        RuxNsCallSitesStale(cmdPtr->namespacePtr);
    }
    return cmdPtr;
}

int Rux_DeleteCommand(Rux_Interp *interp, const char *cmdName) {
    Command *cmdPtr = Rux_FindCommand(interp, cmdName, nullptr, 0);
    if (cmdPtr == nullptr) {
        return -1;
    }
    return Rux_DeleteCommandFromToken(interp, cmdPtr);
}

int Rux_DeleteCommandFromToken(Rux_Interp *interp, Rux_Command *command) {
    DeleteCommand(RuxAsInterp(interp), command, DeleteMode::Full);
    return 0;
}

void RuxCleanupCommand(Command *cmdPtr) {
    if (--cmdPtr->refCount <= 0) {
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
}

int RuxRenameCommand(Rux_Interp *interp, const char *oldName, const char *newName) {
    Interp *iPtr = RuxAsInterp(interp);
    bool deleting = newName == nullptr || *newName == '\0';
    Command *cmdPtr = Rux_FindCommand(interp, oldName, nullptr, 0);
    // One whose deletion has begun can still be found from its delete
    // traces, but only deleting it again is harmless: moved to another
    // namespace it would outlive the namespace it was deleted with.
    if (cmdPtr == nullptr || (!deleting && (cmdPtr->flags & COMMAND_DELETED))) {
        return RuxRaise(
            interp,
            {"can't ", deleting ? "delete" : "rename", " \"", oldName, "\": command doesn't exist"},
            {"RUX", "LOOKUP", "COMMAND", oldName});
    }

    Rux_Obj *oldFullName = Rux_NewObj();
    Rux_IncrRefCount(oldFullName);
    Rux_GetCommandFullName(interp, cmdPtr, oldFullName);
    int result = RUX_OK;

    if (deleting) {
        Rux_DeleteCommandFromToken(interp, cmdPtr);
    } else {
        Namespace *oldNsPtr = cmdPtr->namespacePtr;
        Namespace *newNsPtr;
        Namespace *altNsPtr;
        Namespace *actualCxtPtr;
        const char *newTail;
        RuxGetNamespaceForQualName(interp, newName, nullptr, RUX_CREATE_NS_IF_UNKNOWN, &newNsPtr,
                                   &altNsPtr, &actualCxtPtr, &newTail);
        if (newNsPtr == nullptr || newTail == nullptr) {
            RuxRaise(interp, {"can't rename to \"", newName, "\": bad command name"},
                     {"RUX", "VALUE", "COMMAND"});
            result = RUX_ERROR;
        } else if (Rux_FindHashEntry(&newNsPtr->commandTable, newTail) != nullptr) {
            RuxRaise(interp, {"can't rename to \"", newName, "\": command already exists"},
                     {"RUX", "OPERATION", "RENAME", "TARGET_EXISTS"});
            result = RUX_ERROR;
        } else {
            Rux_HashEntry *oldHPtr = cmdPtr->entry;
            int isNew;
            Rux_HashEntry *hPtr = RuxCreateCommandEntry(newNsPtr, newTail, &isNew);
            Rux_SetHashValue(hPtr, cmdPtr);
            cmdPtr->entry = hPtr;
            cmdPtr->namespacePtr = newNsPtr;
            RuxCallSitesStale(iPtr);
            RuxResetShadowedCmdRefs(interp, cmdPtr);

            if (RuxPreventAliasLoop(interp, interp, cmdPtr) != RUX_OK) {
                Rux_DeleteHashEntry(hPtr);
                cmdPtr->entry = oldHPtr;
                cmdPtr->namespacePtr = oldNsPtr;
                result = RUX_ERROR;
            } else {
                BumpLookupEpochs(oldNsPtr);
                BumpLookupEpochs(newNsPtr);
                RuxInvalidateCmdLiteral(interp, newTail, newNsPtr);

                // The old name goes before the traces run: an entry left
                // behind would be taken for the command by a trace that makes
                // a command of that name (deleting this one) or deletes the
                // old namespace (whose teardown would never empty it).
                Rux_DeleteHashEntry(oldHPtr);
                cmdPtr->epoch++;
                if (cmdPtr->compileProc != nullptr) {
                    iPtr->compileEpoch++;
                    RuxCallSitesStale(iPtr);
                }

                Rux_DString newFullName;
                Rux_DStringInit(&newFullName);
                FullName(&newFullName, iPtr, newNsPtr, newTail);
                cmdPtr->refCount++;
                CallCommandTraces(iPtr, cmdPtr, Rux_GetString(oldFullName),
                                  Rux_DStringValue(&newFullName), RUX_TRACE_RENAME);
                Rux_DStringFree(&newFullName);
                RuxCleanupCommand(cmdPtr);
            }
        }
    }
    Rux_DecrRefCount(oldFullName);
    return result;
}

int Rux_GetCommandInfo(Rux_Interp *interp, const char *cmdName, Rux_CommandInfo *infoPtr) {
    return Rux_GetCommandInfoFromToken(Rux_FindCommand(interp, cmdName, nullptr, 0), infoPtr);
}

int Rux_GetCommandInfoFromToken(Rux_Command *command, Rux_CommandInfo *infoPtr) {
    Command *cmdPtr = command;
    if (cmdPtr == nullptr) {
        return 0;
    }
    infoPtr->isNativeObjectProc = cmdPtr->objectProc != RuxInvokeStringCommand;
    infoPtr->objectProc = cmdPtr->objectProc;
    infoPtr->objectProcData = cmdPtr->objectProcData;
    infoPtr->stringProc = cmdPtr->stringProc;
    infoPtr->stringProcData = cmdPtr->stringProcData;
    infoPtr->deleteProc = cmdPtr->deleteProc;
    infoPtr->deleteData = cmdPtr->deleteData;
    infoPtr->namespacePtr = reinterpret_cast<Rux_Namespace *>(cmdPtr->namespacePtr);
    return 1;
}

int Rux_SetCommandInfo(Rux_Interp *interp, const char *cmdName, const Rux_CommandInfo *infoPtr) {
    return Rux_SetCommandInfoFromToken(Rux_FindCommand(interp, cmdName, nullptr, 0), infoPtr);
}

int Rux_SetCommandInfoFromToken(Rux_Command *command, const Rux_CommandInfo *infoPtr) {
    Command *cmdPtr = command;
    if (cmdPtr == nullptr) {
        return 0;
    }
    RuxNsCallSitesStale(cmdPtr->namespacePtr);
    cmdPtr->stringProc = infoPtr->stringProc;
    cmdPtr->stringProcData = infoPtr->stringProcData;
    if (infoPtr->objectProc == nullptr) {
        cmdPtr->objectProc = RuxInvokeStringCommand;
        cmdPtr->objectProcData = cmdPtr;
        cmdPtr->nrProc = nullptr;
    } else {
        if (infoPtr->objectProc != cmdPtr->objectProc) {
            cmdPtr->nrProc = nullptr;
            cmdPtr->objectProc = infoPtr->objectProc;
        }
        cmdPtr->objectProcData = infoPtr->objectProcData;
    }
    cmdPtr->deleteProc = infoPtr->deleteProc;
    cmdPtr->deleteData = infoPtr->deleteData;
    return 1;
}

const char *Rux_GetCommandName(Rux_Interp *, Rux_Command *command) {
    Command *cmdPtr = command;
    if (cmdPtr == nullptr || cmdPtr->entry == nullptr) {
        return "";
    }
    return static_cast<const char *>(Rux_GetHashKey(cmdPtr->entry->tablePtr, cmdPtr->entry));
}

void Rux_GetCommandFullName(Rux_Interp *interp, Rux_Command *command, Rux_Obj *objPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Command *cmdPtr = command;
    if (cmdPtr == nullptr || cmdPtr->entry == nullptr) {
        return;
    }
    if (cmdPtr->namespacePtr != nullptr) {
        Rux_AppendToObj(objPtr, cmdPtr->namespacePtr->fullName, -1);
        if (cmdPtr->namespacePtr != GlobalNs(iPtr)) {
            Rux_AppendToObj(objPtr, "::", 2);
        }
    }
    Rux_AppendToObj(objPtr, Rux_GetCommandName(interp, cmdPtr), -1);
}

int Rux_HideCommand(Rux_Interp *interp, const char *cmdName, const char *hiddenCmdToken) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->flags & INTERP_DELETED) {
        return RUX_ERROR;
    }
    if (strstr(hiddenCmdToken, "::") != nullptr) {
        return RuxRaise(interp,
                        {"cannot use namespace qualifiers in hidden command token (rename)"},
                        {"RUX", "VALUE", "HIDDENTOKEN"});
    }
    Command *cmdPtr = Rux_FindCommand(interp, cmdName, nullptr, RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG);
    if (cmdPtr == nullptr) {
        return RUX_ERROR;
    }
    if (cmdPtr->namespacePtr != GlobalNs(iPtr)) {
        return RuxRaise(interp, {"can only hide global namespace commands (use rename then hide)"},
                        {"RUX", "HIDE", "NON_GLOBAL"});
    }
    if (iPtr->hiddenCommands == nullptr) {
        iPtr->hiddenCommands = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(iPtr->hiddenCommands, RUX_STRING_KEYS);
    }
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(iPtr->hiddenCommands, hiddenCmdToken, &isNew);
    if (!isNew) {
        return RuxRaise(interp, {"hidden command named \"", hiddenCmdToken, "\" already exists"},
                        {"RUX", "HIDE", "ALREADY_HIDDEN"});
    }

    if (cmdPtr->entry != nullptr) {
        Rux_DeleteHashEntry(cmdPtr->entry);
    }
    cmdPtr->epoch++;
    BumpLookupEpochs(cmdPtr->namespacePtr);
    cmdPtr->entry = hPtr;
    Rux_SetHashValue(hPtr, cmdPtr);
    if (cmdPtr->compileProc != nullptr) {
        iPtr->compileEpoch++;
        RuxCallSitesStale(iPtr);
    }
    return RUX_OK;
}

int Rux_ExposeCommand(Rux_Interp *interp, const char *hiddenCmdToken, const char *cmdName) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->flags & INTERP_DELETED) {
        return RUX_ERROR;
    }
    if (strstr(cmdName, "::") != nullptr) {
        return RuxRaise(interp,
                        {"cannot expose to a namespace (use expose to toplevel, then rename)"},
                        {"RUX", "EXPOSE", "NON_GLOBAL"});
    }
    Rux_HashEntry *hiddenPtr = iPtr->hiddenCommands == nullptr
                                   ? nullptr
                                   : Rux_FindHashEntry(iPtr->hiddenCommands, hiddenCmdToken);
    if (hiddenPtr == nullptr) {
        return RuxRaise(interp, {"unknown hidden command \"", hiddenCmdToken, "\""},
                        {"RUX", "LOOKUP", "HIDDENTOKEN", hiddenCmdToken});
    }
    auto *cmdPtr = static_cast<Command *>(Rux_GetHashValue(hiddenPtr));
    Namespace *nsPtr = GlobalNs(iPtr);
    if (cmdPtr->namespacePtr != nsPtr) {
        RuxSetResultPieces(interp, {"trying to expose a non-global command namespace command"});
        return RUX_ERROR;
    }
    int isNew;
    Rux_HashEntry *hPtr = RuxCreateCommandEntry(nsPtr, cmdName, &isNew);
    if (!isNew) {
        return RuxRaise(interp, {"exposed command \"", cmdName, "\" already exists"},
                        {"RUX", "EXPOSE", "COMMAND_EXISTS"});
    }
    RuxInvalidateCmdLiteral(interp, cmdName, nsPtr);
    BumpLookupEpochs(nsPtr);
    Rux_DeleteHashEntry(cmdPtr->entry);
    cmdPtr->entry = hPtr;
    Rux_SetHashValue(hPtr, cmdPtr);
    if (cmdPtr->compileProc != nullptr) {
        iPtr->compileEpoch++;
        RuxCallSitesStale(iPtr);
    }
    return RUX_OK;
}

int RuxInvokeStringCommand(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]) {
    auto *cmdPtr = static_cast<Command *>(clientData);
    auto **argv = static_cast<const char **>(
        RuxStackAlloc(interp, static_cast<int>((objc + 1) * sizeof(char *))));
    for (int i = 0; i < objc; i++) {
        argv[i] = Rux_GetString(objv[i]);
    }
    argv[objc] = nullptr;
    int result = cmdPtr->stringProc(cmdPtr->stringProcData, interp, objc, argv);
    RuxStackFree(interp, argv);
    return result;
}

int RuxInvokeObjectCommand(Rux_ClientData clientData, Rux_Interp *interp, int argc,
                           const char *argv[]) {
    auto *cmdPtr = static_cast<Command *>(clientData);
    auto **objv =
        static_cast<Rux_Obj **>(RuxStackAlloc(interp, static_cast<int>(argc * sizeof(Rux_Obj *))));
    for (int i = 0; i < argc; i++) {
        objv[i] = Rux_NewStringObj(argv[i], -1);
        Rux_IncrRefCount(objv[i]);
    }
    int result;
    if (cmdPtr->objectProc != nullptr) {
        result = cmdPtr->objectProc(cmdPtr->objectProcData, interp, argc, objv);
    } else if (cmdPtr->nrProc != nullptr) {
        result = Rux_NRCallObjProc(interp, cmdPtr->nrProc, cmdPtr->objectProcData, argc, objv);
    } else {
        RuxSetResultPieces(interp, {"invalid command name \"", argc > 0 ? argv[0] : "", "\""});
        result = RUX_ERROR;
    }
    // String callers read the string result.
    Rux_GetStringResult(interp);
    for (int i = 0; i < argc; i++) {
        Rux_DecrRefCount(objv[i]);
    }
    RuxStackFree(interp, objv);
    return result;
}

int RuxObjInvoke(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    if (objc < 1 || objv == nullptr) {
        RuxSetResultPieces(interp, {"illegal argument vector"});
        return RUX_ERROR;
    }
    if (!(flags & RUX_INVOKE_HIDDEN)) {
        Rux_Panic("RuxObjInvoke: called without RUX_INVOKE_HIDDEN");
    }
    if (RuxInterpReady(interp) == RUX_ERROR) {
        return RUX_ERROR;
    }

    const char *cmdName = Rux_GetString(objv[0]);
    Rux_HashEntry *hPtr =
        iPtr->hiddenCommands == nullptr ? nullptr : Rux_FindHashEntry(iPtr->hiddenCommands, cmdName);
    if (hPtr == nullptr) {
        return RuxRaise(interp, {"invalid hidden command name \"", cmdName, "\""},
                        {"RUX", "LOOKUP", "HIDDENTOKEN", cmdName});
    }
    auto *cmdPtr = static_cast<Command *>(Rux_GetHashValue(hPtr));
    if (cmdPtr->objectProc == nullptr && cmdPtr->nrProc == nullptr) {
        RuxSetResultPieces(interp, {"invalid hidden command name \"", cmdName, "\""});
        return RUX_ERROR;
    }
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return RUX_ERROR;
    }

    RuxCountCommands(iPtr, 1);
    if (iPtr->limits.exceededTypes != 0) {
        return RuxLimitExceededError(interp);
    }
    // A completion record of its own under the command, so that a tail call
    // it makes runs where it completes, before this returns, and not after
    // whatever invocation happens to lie below.
    NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
    cmdPtr->refCount++;
    RuxPushTailcallPoint(interp);
    int result = cmdPtr->objectProc != nullptr
                     ? cmdPtr->objectProc(cmdPtr->objectProcData, interp, objc, objv)
                     : cmdPtr->nrProc(cmdPtr->objectProcData, interp, objc, objv);
    result = RuxNRRunCallbacks(interp, result, rootPtr);
    RuxCleanupCommand(cmdPtr);

    if (result == RUX_ERROR && !(flags & RUX_INVOKE_NO_ERROR_INFO) &&
        !(iPtr->flags & ERROR_ALREADY_LOGGED)) {
        auto **argv = static_cast<const char **>(
            RuxStackAlloc(interp, static_cast<int>(objc * sizeof(char *))));
        for (int i = 0; i < objc; i++) {
            argv[i] = Rux_GetString(objv[i]);
        }
        char *command = Rux_Merge(objc, argv);
        RuxStackFree(interp, argv);
        Rux_LogCommandInfo(interp, command, command, static_cast<int>(strlen(command)));
        Rux_Free(command);
        iPtr->flags &= ~ERROR_ALREADY_LOGGED;
    }
    return result;
}

Rux_Obj *GetCommandSource(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int useSource) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *cmdPtr = Rux_NewListObj(objc, objv);
    Rux_IncrRefCount(cmdPtr);
    CommandFrame *cfPtr = iPtr->commandFrame;
    if (!useSource || cfPtr == nullptr || iPtr->nestingLevel != cfPtr->nestingLevel + 1) {
        return cmdPtr;
    }
    const char *command = nullptr;
    int numChars = 0;
    switch (cfPtr->kind) {
    case LOCATION_EVAL:
    case LOCATION_SOURCE:
        command = cfPtr->commandText;
        numChars = cfPtr->commandLength;
        break;
    case LOCATION_BYTECODE:
    case LOCATION_PREBYTECODE:
        command = GetSrcInfoForPc(cfPtr->pc, cfPtr->code, &numChars, nullptr);
        break;
    default:
        break;
    }
    if (command != nullptr) {
        // The words stay the list's elements; traces read the text as typed.
        Rux_InvalidateStringRep(cmdPtr);
        cmdPtr->bytes = Rux_Alloc(static_cast<unsigned>(numChars) + 1);
        memcpy(cmdPtr->bytes, command, static_cast<size_t>(numChars));
        cmdPtr->bytes[numChars] = '\0';
        cmdPtr->length = numChars;
    }
    return cmdPtr;
}

int RuxObjInvokeNamespace(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                          Rux_Namespace *nsPtr, int flags) {
    CallFrame *framePtr;
    if (RuxPushStackFrame(interp, &framePtr, reinterpret_cast<Namespace *>(nsPtr), 0) != RUX_OK) {
        return RUX_ERROR;
    }
    int result = RuxObjInvoke(interp, objc, objv, flags);
    RuxPopStackFrame(interp);
    return result;
}

} // extern "C"
