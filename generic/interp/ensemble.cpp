// ensemble.cpp - commands whose first argument picks a subcommand, and the
// built-in ensembles made from static map tables.
//
// The subcommand table is rebuilt only when the namespace's export look-up
// epoch moves; a dispatched subcommand word caches its target, so a repeated
// call costs three comparisons and no hashing.
#include "interp/interpInt.h"


#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Dispatches one ensemble call: it brings the subcommand table up to date, turns the subcommand
// word into a target list and evaluates that list with the call's remaining words. Settings
// changed through the configuration functions move the namespace's export look-up epoch, and the
// next dispatch sees the difference and rebuilds. Built-in ensembles stay in a pending form, a
// static table plus a name prefix, until something needs a real dictionary. The compile procedure
// at the end picks targets from the same settings, so changes that affect it also move the
// interpreter's compile epoch.
int NsEnsembleImplementationCmdNR(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                  Rux_Obj *const objv[]);

// Identity matters as much as behaviour here: EnsembleOf, Rux_FindEnsemble and Rux_IsEnsemble
// recognise an ensemble by comparing a command's objectProc with this function.
RUX_NR_OBJ_PROC(NsEnsembleImplementationCmd, NsEnsembleImplementationCmdNR)

// ------------------------------------------------------ "ensembleCommand"

// The cached target is not held.  A subcommand word is often a literal
// shared by all compiled code, the code of a lambda or script inside its own
// target among it, and a held target would keep that code, and so the word,
// alive.  The cache is used only while its namespace, epoch and ensemble all
// match, and the ensemble lets its targets go only when it is rebuilt, which
// moves its epoch past that of every cache made before, or when it dies.
void FreeEnsembleCmdRep(Rux_Obj *objPtr) {
    // The record owns its copy of the name and one count on the namespace. The command token and
    // the target are borrowed, so they are left alone here.
    auto *repPtr = static_cast<EnsembleCmdRep *>(objPtr->internalRep.otherValuePtr);
    Rux_Free(repPtr->fullSubcmdName);
    RuxNsDecrRefCount(repPtr->namespacePtr);
    Rux_Free(reinterpret_cast<char *>(repPtr));
    objPtr->typePtr = nullptr;
}

char *CopyString(const char *string) {
    size_t len = strlen(string);
    char *copy = Rux_Alloc(static_cast<unsigned>(len + 1));
    memcpy(copy, string, len + 1);
    return copy;
}

// Gives the duplicate its own name copy and its own namespace count, because FreeEnsembleCmdRep
// releases both for each value separately.
void DupEnsembleCmdRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    auto *srcRep = static_cast<EnsembleCmdRep *>(srcPtr->internalRep.otherValuePtr);
    auto *repPtr = reinterpret_cast<EnsembleCmdRep *>(Rux_Alloc(sizeof(EnsembleCmdRep)));
    repPtr->namespacePtr = srcRep->namespacePtr;
    repPtr->namespacePtr->refCount++;
    repPtr->epoch = srcRep->epoch;
    repPtr->token = srcRep->token;
    repPtr->fullSubcmdName = CopyString(srcRep->fullSubcmdName);
    // Copied without taking a reference, as in the source; the duplicate's cache has to pass the
    // same three comparisons before this pointer is used.
    repPtr->realPrefixObj = srcRep->realPrefixObj;
    dupPtr->typePtr = &ruxEnsembleCmdType;
    dupPtr->internalRep.otherValuePtr = repPtr;
}

// Writes the full subcommand name, not an abbreviation. MakeCachedEnsembleCommand makes sure the
// word has its text first, so a word written "len" and cached for "length" still reads "len".
void StringOfEnsembleCmdRep(Rux_Obj *objPtr) {
    auto *repPtr = static_cast<EnsembleCmdRep *>(objPtr->internalRep.otherValuePtr);
    size_t len = strlen(repPtr->fullSubcmdName);
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(len + 1));
    memcpy(objPtr->bytes, repPtr->fullSubcmdName, len + 1);
    objPtr->length = static_cast<int>(len);
}

// Makes subcommandName's target the cached meaning of the word objPtr. The target must already be
// held by the ensemble's subcommand table, since the cache takes no reference. The name must not
// be the word's own cached copy, because that copy is freed before the new one is made.
void MakeCachedEnsembleCommand(Rux_Obj *objPtr, EnsembleConfig *ensemblePtr,
                               const char *subcommandName, Rux_Obj *prefixObjPtr) {
    EnsembleCmdRep *repPtr;
    // Forces the text to exist before the old internal form goes, since that form may be the only
    // thing the text could be made from.
    Rux_GetString(objPtr);
    // A word that already carries this type keeps its record and has just the owned parts
    // released; other types are freed in full and get a new record.
    if (objPtr->typePtr == &ruxEnsembleCmdType) {
        repPtr = static_cast<EnsembleCmdRep *>(objPtr->internalRep.otherValuePtr);
        Rux_Free(repPtr->fullSubcmdName);
        RuxNsDecrRefCount(repPtr->namespacePtr);
    } else {
        RuxFreeIntRep(objPtr);
        repPtr = reinterpret_cast<EnsembleCmdRep *>(Rux_Alloc(sizeof(EnsembleCmdRep)));
        objPtr->internalRep.otherValuePtr = repPtr;
        objPtr->typePtr = &ruxEnsembleCmdType;
    }
    repPtr->namespacePtr = ensemblePtr->namespacePtr;
    repPtr->namespacePtr->refCount++;
    repPtr->epoch = ensemblePtr->epoch;
    // Several ensembles can share one namespace and so one epoch, which makes the command token
    // necessary to tell their caches apart.
    repPtr->token = ensemblePtr->command;
    repPtr->fullSubcmdName = CopyString(subcommandName);
    repPtr->realPrefixObj = prefixObjPtr;
}

// ------------------------------------------------------ the subcommand table

void ClearTable(EnsembleConfig *ensemblePtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&ensemblePtr->subcommandTable, &search);
         hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
        // A null value marks a pending row of a built-in table, which has no target to release
        // yet.
        if (auto *targetPtr = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr))) {
            Rux_DecrRefCount(targetPtr);
        }
    }
    Rux_DeleteHashTable(&ensemblePtr->subcommandTable);
    // The table is made usable again at once, so callers may add entries straight after;
    // DeleteEnsembleConfig deletes it once more for good.
    Rux_InitHashTable(&ensemblePtr->subcommandTable, RUX_STRING_KEYS);
    // The sorted array holds pointers to the table's own keys, so it cannot outlive them. The
    // strings belong to the table and just the array is freed.
    if (ensemblePtr->sortedNames != nullptr) {
        Rux_Free(reinterpret_cast<char *>(ensemblePtr->sortedNames));
        ensemblePtr->sortedNames = nullptr;
    }
}

// A one-word target list naming cmd in the ensemble's namespace.
Rux_Obj *QualifiedTarget(Namespace *nsPtr, Interp *iPtr, const char *cmd) {
    // Joins namespace and command with a separator, except for the global namespace: "b" in "::a"
    // becomes "::a::b". The name is wrapped in a list so that one containing spaces stays a single
    // word. The result carries no reference; AddTarget takes it.
    Rux_Obj *namePtr = Rux_NewStringObj(nsPtr->fullName, -1);
    if (nsPtr != iPtr->globalNamespace) {
        Rux_AppendToObj(namePtr, "::", 2);
    }
    Rux_AppendToObj(namePtr, cmd, -1);
    return Rux_NewListObj(1, &namePtr);
}

// A null target is one of a built-in ensemble's table still left for later:
// the implementation namespace's command of the subcommand's own name, made
// when first dispatched to.
void AddTarget(EnsembleConfig *ensemblePtr, const char *name, Rux_Obj *targetPtr) {
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&ensemblePtr->subcommandTable, name, &isNew);
    // The new reference is taken before the old target is released, so storing the same value
    // again under its name cannot free it in between.
    if (targetPtr != nullptr) {
        Rux_IncrRefCount(targetPtr);
    }
    // An entry that was already there may hold a target to release. This happens when an added
    // mapping takes the place of a built-in row of the same name, whose value is null.
    if (!isNew) {
        if (auto *oldPtr = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr))) {
            Rux_DecrRefCount(oldPtr);
        }
    }
    Rux_SetHashValue(hPtr, targetPtr);
}

// The target of a table row left for later, made and kept in the row.
Rux_Obj *PendingRowTarget(EnsembleConfig *ensemblePtr, Rux_HashEntry *hPtr) {
    Rux_DString buf;
    Rux_DStringInit(&buf);
    // The stored prefix ends in "::", so prefix "::rux::foo::" and key "bar" give
    // "::rux::foo::bar". A null row exists only while the prefix does, because DropPendingMap
    // fills such rows before freeing it.
    Rux_DStringAppend(&buf, ensemblePtr->pendingPrefix, -1);
    Rux_DStringAppend(&buf,
                      static_cast<const char *>(Rux_GetHashKey(&ensemblePtr->subcommandTable, hPtr)),
                      -1);
    Rux_Obj *targetPtr = Rux_NewStringObj(buf.string, buf.length);
    Rux_DStringFree(&buf);
    // This reference belongs to the table row and is released by ClearTable. Keeping the value in
    // the row is also what lets a subcommand word cache it without holding it.
    Rux_IncrRefCount(targetPtr);
    Rux_SetHashValue(hPtr, targetPtr);
    return targetPtr;
}

// Orders names bytewise for qsort, which passes the addresses of array elements, hence the extra
// level of pointer. The abbreviation search in the dispatcher depends on this order when it stops
// early.
int NsEnsembleStringOrder(const void *strPtr1, const void *strPtr2) {
    return strcmp(*static_cast<const char *const *>(strPtr1),
                  *static_cast<const char *const *>(strPtr2));
}

// Ends the pending state and releases what belongs to it, leaving the static table itself alone.
// Rows that already have a target keep the same value, so words that cached one stay valid without
// an epoch change. With nothing pending it does nothing.
void DropPendingMap(EnsembleConfig *ensemblePtr) {
    if (ensemblePtr->pendingPrefix != nullptr) {
        // The rows left for later need the prefix that goes here.
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&ensemblePtr->subcommandTable, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            if (Rux_GetHashValue(hPtr) == nullptr) {
                PendingRowTarget(ensemblePtr, hPtr);
            }
        }
        Rux_Free(ensemblePtr->pendingPrefix);
        ensemblePtr->pendingPrefix = nullptr;
    }
    if (ensemblePtr->pendingExtra != nullptr) {
        Rux_DecrRefCount(ensemblePtr->pendingExtra);
        ensemblePtr->pendingExtra = nullptr;
    }
    if (ensemblePtr->pendingTargets != nullptr) {
        // The target array has one slot per table row and no end mark of its own, so the table's
        // closing null name bounds the loop. That is why pendingMap is cleared last.
        for (int i = 0; ensemblePtr->pendingMap[i].name != nullptr; i++) {
            if (ensemblePtr->pendingTargets[i] != nullptr) {
                Rux_DecrRefCount(ensemblePtr->pendingTargets[i]);
            }
        }
        Rux_Free(reinterpret_cast<char *>(ensemblePtr->pendingTargets));
        ensemblePtr->pendingTargets = nullptr;
    }
    ensemblePtr->pendingMap = nullptr;
}

// The mapping dictionary, made now from a built-in ensemble's table when it
// was left for later: each subcommand maps to its command in the ensemble's
// implementation namespace.
Rux_Obj *MappingDict(EnsembleConfig *ensemblePtr) {
    // Returns a borrowed dictionary, or null when the ensemble has no mapping. With a pending
    // table it builds the dictionary, stores it and ends the pending state, so a later call just
    // returns the stored one.
    const EnsembleMapEntry *map = ensemblePtr->pendingMap;
    if (map == nullptr) {
        return ensemblePtr->mappingDict;
    }
    Rux_DString buf;
    Rux_DStringInit(&buf);
    Rux_DStringAppend(&buf, ensemblePtr->pendingPrefix, -1);
    const int prefixLen = buf.length;
    Rux_Obj *mapDict = Rux_NewDictObj();
    for (int i = 0; map[i].name != nullptr; i++) {
        // Cuts the buffer back to the prefix, so one buffer serves each row in turn.
        Rux_DStringSetLength(&buf, prefixLen);
        Rux_DStringAppend(&buf, map[i].name, -1);
        Rux_DictObjPut(nullptr, mapDict, Rux_NewStringObj(map[i].name, -1),
                       Rux_NewStringObj(buf.string, buf.length));
    }
    Rux_DStringFree(&buf);
    // The added entries go in after the table's rows, so an added name that equals a row's name
    // replaces that row's target.
    if (ensemblePtr->pendingExtra != nullptr) {
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        Rux_DictObjFirst(nullptr, ensemblePtr->pendingExtra, &search, &keyPtr, &valuePtr, &done);
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            Rux_DictObjPut(nullptr, mapDict, keyPtr, valuePtr);
        }
        Rux_DictObjDone(&search);
    }
    Rux_IncrRefCount(mapDict);
    // No old dictionary is released, because a pending table and a mapping dictionary are not set
    // together: each place that sets one clears the other first.
    ensemblePtr->mappingDict = mapDict;
    DropPendingMap(ensemblePtr);
    return mapDict;
}

// The target a built-in ensemble's mapping, still left for later, gives the
// name at map[index], as a new value: what the dictionary would hold.
Rux_Obj *PendingTarget(const EnsembleConfig *ensemblePtr, int index) {
    // The result has no reference of its own; whoever stores it must take one.
    Rux_DString buf;
    Rux_DStringInit(&buf);
    Rux_DStringAppend(&buf, ensemblePtr->pendingPrefix, -1);
    Rux_DStringAppend(&buf, ensemblePtr->pendingMap[index].name, -1);
    Rux_Obj *targetPtr = Rux_NewStringObj(buf.string, buf.length);
    Rux_DStringFree(&buf);
    return targetPtr;
}

// The same target, made once and kept with the table: each command that
// compiles a subcommand inline would otherwise build its name and resolve
// the command again.
Rux_Obj *CompiledPendingTarget(EnsembleConfig *ensemblePtr, int index) {
    // The array is made on first use with exactly one slot per named row. Index must therefore
    // come from a search of the same table, as it does in FindCompiledTarget.
    if (ensemblePtr->pendingTargets == nullptr) {
        size_t rows = 0;
        while (ensemblePtr->pendingMap[rows].name != nullptr) {
            rows++;
        }
        const size_t bytes = rows * sizeof(Rux_Obj *);
        ensemblePtr->pendingTargets =
            reinterpret_cast<Rux_Obj **>(Rux_Alloc(static_cast<unsigned>(bytes)));
        // A null slot means the target has not been made yet, so the new array has to start out
        // cleared.
        memset(ensemblePtr->pendingTargets, 0, bytes);
    }
    // A reference to the slot itself, so the assignment below stores the new target in the array.
    // The count taken with it is dropped by DropPendingMap.
    Rux_Obj *&targetPtr = ensemblePtr->pendingTargets[index];
    if (targetPtr == nullptr) {
        targetPtr = PendingTarget(ensemblePtr, index);
        Rux_IncrRefCount(targetPtr);
    }
    return targetPtr;
}

void SortSubcommandNames(EnsembleConfig *ensemblePtr);

// Refills the subcommand table from the first source that applies: the subcommand list, else the
// mapping, else the commands the namespace exports. A built-in ensemble without a subcommand list
// takes a shorter way that enters its rows with null targets. Both ways end by copying the
// namespace's epoch, which marks the table as current.
void BuildEnsembleConfig(EnsembleConfig *ensemblePtr) {
    Namespace *nsPtr = ensemblePtr->namespacePtr;
    Interp *iPtr = RuxAsInterp(nsPtr->interp);
    ClearTable(ensemblePtr);
    // A table of subcommands alone needs no dictionary made from it.
    if (ensemblePtr->pendingMap != nullptr && ensemblePtr->subcommandList == nullptr) {
        for (int i = 0; ensemblePtr->pendingMap[i].name != nullptr; i++) {
            AddTarget(ensemblePtr, ensemblePtr->pendingMap[i].name, nullptr);
        }
        // Added entries follow the rows, so they override a null row of the same name with a real
        // target.
        if (ensemblePtr->pendingExtra != nullptr) {
            Rux_DictSearch search;
            Rux_Obj *keyPtr, *valuePtr;
            int done;
            Rux_DictObjFirst(nullptr, ensemblePtr->pendingExtra, &search, &keyPtr, &valuePtr,
                             &done);
            for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
                AddTarget(ensemblePtr, Rux_GetString(keyPtr), valuePtr);
            }
            Rux_DictObjDone(&search);
        }
        // This early return must record the epoch too; otherwise the next dispatch would find a
        // mismatch and rebuild again.
        ensemblePtr->epoch = nsPtr->exportLookupEpoch;
        return;
    }
    // A pending table gets this far only when a subcommand list restricts it, and then its
    // dictionary is made, since the list has to be looked up in it.
    Rux_Obj *mapDict = MappingDict(ensemblePtr);

    if (ensemblePtr->subcommandList != nullptr) {
        int subc;
        Rux_Obj **subv;
        Rux_ListObjGetElements(nullptr, ensemblePtr->subcommandList, &subc, &subv);
        for (int i = 0; i < subc; i++) {
            const char *name = Rux_GetString(subv[i]);
            // A name repeated in the list is entered once, which also avoids building its target a
            // second time.
            if (Rux_FindHashEntry(&ensemblePtr->subcommandTable, name) != nullptr) {
                continue;
            }
            Rux_Obj *targetPtr = nullptr;
            if (mapDict != nullptr) {
                Rux_DictObjGet(nullptr, mapDict, subv[i], &targetPtr);
            }
            // A listed name without a mapping stands for the command of that name in the
            // ensemble's namespace.
            if (targetPtr == nullptr) {
                targetPtr = QualifiedTarget(nsPtr, iPtr, name);
            }
            AddTarget(ensemblePtr, name, targetPtr);
        }
    } else if (mapDict != nullptr) {
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        Rux_DictObjFirst(nullptr, mapDict, &search, &keyPtr, &valuePtr, &done);
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            AddTarget(ensemblePtr, Rux_GetString(keyPtr), valuePtr);
        }
        Rux_DictObjDone(&search);
    } else {
        // With neither list nor mapping, the subcommands are the namespace's commands whose names
        // match an export pattern.
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&nsPtr->commandTable, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            const char *name =
                static_cast<const char *>(Rux_GetHashKey(&nsPtr->commandTable, hPtr));
            for (int i = 0; i < nsPtr->exportPatternCount; i++) {
                if (Rux_StringMatch(name, nsPtr->exportPatterns[i])) {
                    AddTarget(ensemblePtr, name, QualifiedTarget(nsPtr, iPtr, name));
                    // One matching pattern is enough; without the break a name matching two
                    // patterns would have its target built twice.
                    break;
                }
            }
        }
    }

    // From here until the namespace's epoch moves again, dispatches use this table and words
    // cached against it.
    ensemblePtr->epoch = nsPtr->exportLookupEpoch;
}

// The names are sorted only when a word that is not one of them is looked up.
void SortSubcommandNames(EnsembleConfig *ensemblePtr) {
    int count = ensemblePtr->subcommandTable.numEntries;
    // An empty table leaves sortedNames null, so callers must look at the entry count before
    // reading the array. An existing array is kept, as ClearTable drops it whenever the table
    // changes.
    if (count > 0 && ensemblePtr->sortedNames == nullptr) {
        auto **names = reinterpret_cast<char **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(char *) * static_cast<size_t>(count))));
        // Filling from both ends keeps qsort away from its worst case on
        // tables whose walk order is already nearly sorted.
        int front = 0, back = count - 1;
        bool toFront = true;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&ensemblePtr->subcommandTable, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            char *key = static_cast<char *>(Rux_GetHashKey(&ensemblePtr->subcommandTable, hPtr));
            // Five names walked as a b c d e land as a c e d b: a at 0, b at 4, c at 1, d at 3, e
            // at 2. The two indices meet exactly when count names are placed.
            names[toFront ? front++ : back--] = key;
            toFront = !toFront;
        }
        if (count > 1) {
            qsort(names, static_cast<size_t>(count), sizeof(char *), NsEnsembleStringOrder);
        }
        ensemblePtr->sortedNames = names;
    }
}

// Runs as the ensemble command's delete procedure, and directly from Rux_CreateEnsemble when no
// command could be made. It unlinks the record, drops its references and gives up the memory.
void DeleteEnsembleConfig(Rux_ClientData clientData) {
    auto *ensemblePtr = static_cast<EnsembleConfig *>(clientData);
    Namespace *nsPtr = ensemblePtr->namespacePtr;
    // A record whose next points to itself is not in the namespace's list, so there is nothing to
    // unlink and the namespace is not searched.
    if (ensemblePtr->next != ensemblePtr) {
        // Walking the address of each link lets the head and a middle element be unlinked by the
        // same assignment.
        EnsembleConfig **linkPtr = &nsPtr->ensembles;
        while (*linkPtr != nullptr && *linkPtr != ensemblePtr) {
            linkPtr = &(*linkPtr)->next;
        }
        // The walk may reach the end without meeting this record, in which case there is no link
        // to change.
        if (*linkPtr == ensemblePtr) {
            *linkPtr = ensemblePtr->next;
        }
        ensemblePtr->next = ensemblePtr;
    }
    // EnsembleUnknownCallback tests this flag after running a handler, to learn that the handler
    // deleted the ensemble it was serving.
    ensemblePtr->flags |= ENSEMBLE_DEAD;
    ClearTable(ensemblePtr);
    Rux_DeleteHashTable(&ensemblePtr->subcommandTable);
    for (Rux_Obj **objPtrPtr : {&ensemblePtr->subcommandList, &ensemblePtr->parameterList,
                                &ensemblePtr->mappingDict, &ensemblePtr->unknownHandler}) {
        if (*objPtrPtr != nullptr) {
            Rux_DecrRefCount(*objPtrPtr);
            *objPtrPtr = nullptr;
        }
    }
    DropPendingMap(ensemblePtr);
    ensemblePtr->command = nullptr;
    // The memory stays until the last Rux_Release when a handler call has the record preserved, so
    // that call can still read the flags.
    Rux_EventuallyFree(ensemblePtr, RUX_DYNAMIC);
}

// Returns the record behind a command, or null when the command is not itself an ensemble. The
// procedure comparison is what makes the cast of objectProcData valid. A null interp asks for the
// same test without an error message. Imported commands are not followed here; Rux_FindEnsemble
// does that.
EnsembleConfig *EnsembleOf(Rux_Interp *interp, Rux_Command *token) {
    if (token == nullptr || token->objectProc != NsEnsembleImplementationCmd) {
        if (interp != nullptr) {
            RuxRaise(interp, {"command is not an ensemble"}, {"RUX", "ENSEMBLE", "NOT_ENSEMBLE"});
        }
        return nullptr;
    }
    return static_cast<EnsembleConfig *>(token->objectProcData);
}

// Only the ensemble compiler is taken away when the flag goes: a compile
// procedure a host installed on the command itself stays.
void SetEnsembleCompileProc(EnsembleConfig *ensemblePtr) {
    // Requires the record's command to be set, which Rux_CreateEnsemble does before calling.
    Rux_Command *cmdPtr = ensemblePtr->command;
    if (ensemblePtr->flags & ENSEMBLE_COMPILE) {
        // An occupied slot is left as it is, so turning the flag on does not replace a compile
        // procedure already there.
        if (cmdPtr->compileProc == nullptr) {
            cmdPtr->compileProc = RuxCompileEnsemble;
        }
    } else if (cmdPtr->compileProc == RuxCompileEnsemble) {
        cmdPtr->compileProc = nullptr;
    }
}

// Leaves the error for a word that selects no subcommand. With names a, b and c, the prefix flag
// and the word x, the message is: unknown or ambiguous subcommand "x": must be a, b, or c.
void UnknownSubcommand(Rux_Interp *interp, EnsembleConfig *ensemblePtr, Rux_Obj *subObj) {
    const char *subName = Rux_GetString(subObj);
    Rux_ResetResult(interp);
    // Set after the reset, which would otherwise wipe the error code along with the result.
    Rux_SetErrorCode(interp, "RUX", "LOOKUP", "SUBCOMMAND", subName, nullptr);
    // The sorted array may not exist yet, as a failed exact look-up without the prefix flag gets
    // here without sorting.
    SortSubcommandNames(ensemblePtr);
    Rux_Obj *msgPtr;
    int count = ensemblePtr->subcommandTable.numEntries;
    if (count == 0) {
        msgPtr = Rux_NewStringObj("unknown subcommand \"", -1);
        Rux_AppendStringsToObj(msgPtr, subName, "\": namespace ",
                               ensemblePtr->namespacePtr->fullName,
                               " does not export any commands", nullptr);
    } else {
        msgPtr = Rux_NewStringObj("unknown", -1);
        Rux_AppendStringsToObj(msgPtr,
                               (ensemblePtr->flags & RUX_ENSEMBLE_PREFIX) ? " or ambiguous" : "",
                               " subcommand \"", subName, "\": must be ", nullptr);
        if (count == 1) {
            Rux_AppendToObj(msgPtr, ensemblePtr->sortedNames[0], -1);
        } else {
            // Each name but the last is followed by a comma, and the last gets "or ", so two names
            // read "a, or b".
            for (int i = 0; i < count - 1; i++) {
                Rux_AppendStringsToObj(msgPtr, ensemblePtr->sortedNames[i], ", ", nullptr);
            }
            Rux_AppendStringsToObj(msgPtr, "or ", ensemblePtr->sortedNames[count - 1], nullptr);
        }
    }
    Rux_SetObjResult(interp, msgPtr);
}

// Gives the word for a completion code the handler should not return, or null for codes without
// one, which the caller then prints as a number.
const char *CodeName(int code) {
    switch (code) {
    case RUX_RETURN:
        return "return";
    case RUX_BREAK:
        return "break";
    case RUX_CONTINUE:
        return "continue";
    default:
        return nullptr;
    }
}

// Runs the unknown-subcommand handler with the call's words.  RUX_OK leaves a
// held target prefix in *prefixObjPtr; RUX_CONTINUE asks for a new dispatch
// (the handler changed the ensemble); RUX_ERROR reports.
int EnsembleUnknownCallback(Rux_Interp *interp, EnsembleConfig *ensemblePtr, int objc,
                            Rux_Obj *const objv[], Rux_Obj **prefixObjPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    // The words are appended to a copy, so the stored handler setting keeps its original length
    // for the next call.
    Rux_Obj *cmdPtr = Rux_DuplicateObj(ensemblePtr->unknownHandler);
    Rux_IncrRefCount(cmdPtr);
    Rux_Obj *namePtr = Rux_NewObj();
    // The handler gets the ensemble's full name in place of the first word, then the remaining
    // words unchanged. With handler h, the call "ens a b" on a global ensemble runs "h ::ens a b".
    Rux_GetCommandFullName(interp, ensemblePtr->command, namePtr);
    Rux_ListObjAppendElement(nullptr, cmdPtr, namePtr);
    for (int i = 1; i < objc; i++) {
        Rux_ListObjAppendElement(nullptr, cmdPtr, objv[i]);
    }
    int cmdc;
    Rux_Obj **cmdv;
    Rux_ListObjGetElements(nullptr, cmdPtr, &cmdc, &cmdv);

    // The handler may delete the ensemble. Preserving the record keeps it readable for the flag
    // test below.
    Rux_Preserve(ensemblePtr);
    iPtr->evalFlags |= EVAL_REDIRECTED;
    int result = Rux_EvalObjv(interp, cmdc, cmdv, 0);
    // Read after the evaluation because the handler may also delete the interpreter; in that case
    // no message is written and the code alone reports the failure.
    bool interpDeleted = (iPtr->flags & INTERP_DELETED) != 0;
    // A handler that succeeded but deleted its ensemble is reported as an error whatever it
    // answered, since the ensemble can no longer be dispatched.
    if (result == RUX_OK && (ensemblePtr->flags & ENSEMBLE_DEAD)) {
        if (!interpDeleted) {
            RuxRaise(interp, {"unknown subcommand handler deleted its ensemble"},
                     {"RUX", "ENSEMBLE", "UNKNOWN_DELETED"});
        }
        result = RUX_ERROR;
    } else if (result == RUX_OK) {
        Rux_Obj *answerPtr = Rux_GetObjResult(interp);
        // Held before the reset, which drops the interpreter's own hold on its result.
        Rux_IncrRefCount(answerPtr);
        Rux_ResetResult(interp);
        int length;
        if (Rux_ListObjLength(interp, answerPtr, &length) != RUX_OK) {
            Rux_AddErrorInfo(interp,
                             "\n    while parsing result of ensemble unknown subcommand handler");
            Rux_DecrRefCount(answerPtr);
            result = RUX_ERROR;
        } else if (length == 0) {
            Rux_DecrRefCount(answerPtr);
            result = RUX_CONTINUE;
        } else {
            *prefixObjPtr = answerPtr;
        }
    } else if (result == RUX_ERROR) {
        if (!interpDeleted) {
            Rux_AddErrorInfo(interp, "\n    (ensemble unknown subcommand handler)");
        }
    } else {
        // Codes such as break or return are turned into an error, so they do not reach the caller
        // as if the subcommand itself had produced them.
        if (!interpDeleted) {
            Rux_ResetResult(interp);
            const char *name = CodeName(result);
            RuxRaise(interp,
                     {"unknown subcommand handler returned bad code: ",
                      name != nullptr ? std::string_view(name) : std::string_view(RuxDecimal(result))},
                     {"RUX", "ENSEMBLE", "UNKNOWN_RESULT"});
            Rux_AddErrorInfo(interp, "\n    result of ensemble unknown subcommand handler: ");
            Rux_AppendObjToErrorInfo(interp, cmdPtr);
        }
        result = RUX_ERROR;
    }
    // The record may be freed here if the handler deleted the ensemble, so nothing after this line
    // may touch it.
    Rux_Release(ensemblePtr);
    Rux_DecrRefCount(cmdPtr);
    return result;
}

// Looks the subcommand up in four steps, each tried when the one before fails: the word's cache,
// an exact name, a unique abbreviation, and the unknown handler. The target found is joined with
// the parameters and trailing words, and the new command is handed to the non-recursive evaluator
// instead of being run from this stack frame.
int NsEnsembleImplementationCmdNR(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                  Rux_Obj *const objv[]) {
    auto *ensemblePtr = static_cast<EnsembleConfig *>(clientData);
    Interp *iPtr = RuxAsInterp(interp);
    bool handlerCalled = false;
    Rux_Obj *handlerPrefixObj = nullptr;
// Everything below is read afresh after the handler asks for another try, since it may have
// changed the parameters, the mapping or the namespace. The two variables above the label keep
// their values across the jump.
restart:
    int paramCount = ensemblePtr->parameterCount;
    // Parameters stand between the ensemble name and the subcommand. With two of them the words
    // are "ens p1 p2 sub a", so the subcommand is at index 3 and at least four words are needed.
    int subIdx = 1 + paramCount;

    if (objc < 2 + paramCount) {
        Rux_Obj *usagePtr = Rux_NewObj();
        Rux_IncrRefCount(usagePtr);
        if (paramCount > 0) {
            int paramc;
            Rux_Obj **paramv;
            // The list form was checked when the parameters were set, so a failure here is treated
            // as an internal error.
            if (Rux_ListObjGetElements(nullptr, ensemblePtr->parameterList, &paramc, &paramv) !=
                RUX_OK) {
                Rux_Panic("List of ensemble parameters is not a list");
            }
            for (int i = 0; i < paramc; i++) {
                Rux_AppendObjToObj(usagePtr, paramv[i]);
                Rux_AppendToObj(usagePtr, " ", 1);
            }
        }
        Rux_AppendToObj(usagePtr, "subcommand ?arg ...?", -1);
        Rux_WrongNumArgs(interp, 1, objv, Rux_GetString(usagePtr));
        Rux_DecrRefCount(usagePtr);
        return RUX_ERROR;
    }

    // A namespace being deleted can no longer supply commands for the table, so the call ends
    // here. A deleted interpreter gets the error code without a message.
    if (ensemblePtr->namespacePtr->flags & NS_DYING) {
        if (!(iPtr->flags & INTERP_DELETED)) {
            RuxRaise(interp, {"ensemble activated for deleted namespace"},
                     {"RUX", "ENSEMBLE", "DEAD"});
        }
        return RUX_ERROR;
    }

    Rux_Obj *subObj = objv[subIdx];
    Rux_Obj *prefixObj = nullptr;
    // A rebuild releases the old targets, and a word cached before it may point at one of them.
    // The cache is therefore consulted only when no rebuild was needed.
    if (ensemblePtr->epoch != ensemblePtr->namespacePtr->exportLookupEpoch) {
        BuildEnsembleConfig(ensemblePtr);
    } else if (subObj->typePtr == &ruxEnsembleCmdType) {
        auto *repPtr = static_cast<EnsembleCmdRep *>(subObj->internalRep.otherValuePtr);
        if (repPtr->namespacePtr == ensemblePtr->namespacePtr &&
            repPtr->epoch == ensemblePtr->epoch && repPtr->token == ensemblePtr->command) {
            prefixObj = repPtr->realPrefixObj;
        }
    }

    if (prefixObj == nullptr) {
        // No subcommand name is too long to be text.
        if (RuxCheckRead(interp, subObj, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        int subLen;
        const char *subName = Rux_GetStringFromObj(subObj, &subLen);
        const char *fullName = nullptr;
        // The exact name goes first, so "a" selects the subcommand a even when "ab" exists too.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&ensemblePtr->subcommandTable, subName);
        if (hPtr != nullptr) {
            fullName = static_cast<const char *>(Rux_GetHashKey(&ensemblePtr->subcommandTable, hPtr));
        } else if (ensemblePtr->flags & RUX_ENSEMBLE_PREFIX) {
            SortSubcommandNames(ensemblePtr);
            int count = ensemblePtr->subcommandTable.numEntries;
            for (int i = 0; i < count; i++) {
                // Compares just the length of the written word. With first, for and last, "la"
                // passes the first two names and selects last, while "f" matches two names and is
                // ambiguous. An empty word matches each name, so it selects the subcommand of a
                // one-entry table.
                int cmp = strncmp(subName, ensemblePtr->sortedNames[i], static_cast<size_t>(subLen));
                if (cmp == 0) {
                    if (fullName != nullptr) {
                        fullName = nullptr; // ambiguous
                        break;
                    }
                    fullName = ensemblePtr->sortedNames[i];
                } else if (cmp < 0) {
                    break;
                }
            }
            if (fullName != nullptr) {
                // The array gives a name but not its entry, so the entry is looked up again. Both
                // are discarded together in ClearTable, which is why a miss is treated as an
                // internal error.
                hPtr = Rux_FindHashEntry(&ensemblePtr->subcommandTable, fullName);
                if (hPtr == nullptr) {
                    Rux_Panic("full name %s not found in supposedly synchronized hash", fullName);
                }
            }
        }
        if (fullName != nullptr) {
            prefixObj = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
            // A built-in row gets its target at its first dispatch. This has to come before the
            // caching below, which needs a target held by the row.
            if (prefixObj == nullptr) {
                prefixObj = PendingRowTarget(ensemblePtr, hPtr);
            }
            MakeCachedEnsembleCommand(subObj, ensemblePtr, fullName, prefixObj);
        } else if (ensemblePtr->unknownHandler != nullptr && !handlerCalled) {
            // The handler runs at most once a dispatch, so one that keeps
            // answering "try again" ends in the ordinary error.
            handlerCalled = true;
            // This is also where an ambiguous abbreviation goes, since it leaves no full name.
            int code = EnsembleUnknownCallback(interp, ensemblePtr, objc, objv, &handlerPrefixObj);
            if (code == RUX_CONTINUE) {
                goto restart;
            }
            if (code != RUX_OK) {
                return code;
            }
            // The answer serves this call alone and is not cached in the word; its reference is
            // kept until the new command has been assembled.
            prefixObj = handlerPrefixObj;
        } else {
            UnknownSubcommand(interp, ensemblePtr, subObj);
            return RUX_ERROR;
        }
    }

    // The target's words, the parameters, then the words after the subcommand.
    int prefixObjc;
    Rux_Obj **prefixObjv;
    // Reading the target as a list can still fail: its list form may need
    // memory that is not there.
    if (Rux_ListObjGetElements(interp, prefixObj, &prefixObjc, &prefixObjv) != RUX_OK) {
        if (handlerPrefixObj != nullptr) {
            Rux_DecrRefCount(handlerPrefixObj);
        }
        return RUX_ERROR;
    }
    // For target {::n::c x}, one parameter and the call "ens p sub a b", this is 2 + 1 + 2 = 5
    // words: ::n::c x p a b.
    int total = prefixObjc + paramCount + (objc - subIdx - 1);
    Rux_Obj *smallWords[16];
    std::vector<Rux_Obj *> bigWords;
    Rux_Obj **words = smallWords;
    // Commands of up to 16 words are assembled on the stack; longer ones use the vector, which
    // must live until the list is made.
    if (total > 16) {
        bigWords.resize(static_cast<size_t>(total));
        words = bigWords.data();
    }
    int n = 0;
    for (int i = 0; i < prefixObjc; i++) {
        words[n++] = prefixObjv[i];
    }
    for (int i = 1; i <= paramCount; i++) {
        words[n++] = objv[i];
    }
    for (int i = subIdx + 1; i < objc; i++) {
        words[n++] = objv[i];
    }
    // The list is made before the handler's answer is released, because the first words point to
    // elements of that answer.
    Rux_Obj *copyPtr = Rux_NewListObj(total, words);
    if (handlerPrefixObj != nullptr) {
        Rux_DecrRefCount(handlerPrefixObj);
    }

    EnsembleRewrite *rewritePtr = &iPtr->ensembleRewrite;
    // The outermost ensemble records the words as written, how many leading ones were removed and
    // how many were put in their place. "ens sub a b" with target {::n::c x} gives removed 2 and
    // inserted 2.
    if (rewritePtr->sourceWords == nullptr) {
        rewritePtr->sourceWords = objv;
        rewritePtr->removedCount = subIdx + 1;
        rewritePtr->insertedCount = prefixObjc + paramCount;
        // The outermost call clears the record when it finishes; nested ones only adjust it and
        // add no callback.
        Rux_NRAddCallback(interp, RuxClearRootEnsemble, nullptr, nullptr, nullptr, nullptr);
    } else {
        int ni = rewritePtr->insertedCount;
        // Without parameters, a nested ensemble consumes two words. If one inserted word was
        // there, the second comes from the written words: removed 2, inserted 1 and a one-word
        // target become removed 3, inserted 1. If two were there, both are replaced: inserted 2
        // becomes 1 and removed stays.
        if (ni < subIdx + 1) {
            rewritePtr->removedCount += subIdx + 1 - ni;
            rewritePtr->insertedCount = ni + prefixObjc - 1;
        } else {
            rewritePtr->insertedCount = ni + prefixObjc - 2;
        }
    }
    iPtr->evalFlags |= EVAL_REDIRECTED;
    return RuxNREvalObjEx(interp, copyPtr, RUX_EVAL_INVOKE, nullptr, RUX_NO_LOCATION_WORD);
}

// A target that is still plain text of one word beginning with "::" (the
// built-in ensembles' every target) passes the mapping check as it is,
// without being made a list: creating an interpreter checks some two hundred.
bool IsQualifiedWord(Rux_Obj *objPtr) {
    // False does not mean the target is bad, just that the list form must decide: "::a::b" passes
    // here, while "::a b" is left to the caller's list check. A value with an internal type is
    // refused, because its text may not be what defines it.
    if (objPtr->typePtr != nullptr || objPtr->bytes == nullptr || objPtr->length < 2 ||
        objPtr->bytes[0] != ':' || objPtr->bytes[1] != ':') {
        return false;
    }
    for (int i = 2; i < objPtr->length; i++) {
        char c = objPtr->bytes[i];
        if ((CHAR_TYPE(c) & CHAR_SPACE) || c == '\n' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

// The last slot is null because a word cannot be converted to this type on request; it gets the
// type from MakeCachedEnsembleCommand or by duplication.
const Rux_ObjType ruxEnsembleCmdType = {"ensembleCommand", FreeEnsembleCmdRep, DupEnsembleCmdRep,
                                        StringOfEnsembleCmdRep, nullptr};

// Creates the command and its record, and links the record into the namespace. A relative name is
// placed in that namespace, so "b" in "::a" becomes "::a::b" and in the global one "::b"; a null
// namespace means the current variable frame's. Null is returned when the command could not be
// made or its namespace was killed meanwhile.
Rux_Command *Rux_CreateEnsemble(Rux_Interp *interp, const char *name,
                                Rux_Namespace *namespacePtr, int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    if (nsPtr == nullptr) {
        nsPtr = iPtr->variableFrame->namespacePtr;
    }
    Rux_DString qualified;
    Rux_DStringInit(&qualified);
    if (strncmp(name, "::", 2) != 0) {
        if (nsPtr != iPtr->globalNamespace) {
            Rux_DStringAppend(&qualified, nsPtr->fullName, -1);
        }
        Rux_DStringAppend(&qualified, "::", 2);
    }
    Rux_DStringAppend(&qualified, name, -1);

    auto *ensemblePtr = reinterpret_cast<EnsembleConfig *>(Rux_Alloc(sizeof(EnsembleConfig)));
    // Zero is the starting state of each setting: no lists, no mapping, no parameters and nothing
    // pending.
    memset(ensemblePtr, 0, sizeof(EnsembleConfig));
    ensemblePtr->namespacePtr = nsPtr;
    Rux_InitHashTable(&ensemblePtr->subcommandTable, RUX_STRING_KEYS);
    // The dead mark is the deletion code's own, so it is stripped from flags passed in.
    ensemblePtr->flags = flags & ~ENSEMBLE_DEAD;
    // Marked unlinked until it is listed: the command this one replaces may
    // delete the namespace, and a record that never got its command is freed
    // without looking for it there.
    ensemblePtr->next = ensemblePtr;
    // Creating the command may delete one of the same name, and that may delete the namespace. The
    // hold keeps nsPtr readable for the checks further down.
    RuxNamespaceHold hold(nsPtr);
    Rux_Command *token =
        Rux_NRCreateCommand(interp, qualified.string, NsEnsembleImplementationCmd,
                            NsEnsembleImplementationCmdNR, ensemblePtr, DeleteEnsembleConfig);
    Rux_DStringFree(&qualified);
    if (token == nullptr) {
        // With no command there is nothing whose deletion would free the record, so the delete
        // procedure is called by hand.
        DeleteEnsembleConfig(ensemblePtr);
        return nullptr;
    }
    // Must be stored before the next call, which reads the compile procedure through it.
    ensemblePtr->command = token;
    SetEnsembleCompileProc(ensemblePtr);
    if (nsPtr->flags & NS_KILLED) {
        // Its namespace is past deleting its ensembles: it would outlive it.
        Rux_DeleteCommandFromToken(interp, token);
        return nullptr;
    }
    ensemblePtr->next = nsPtr->ensembles;
    nsPtr->ensembles = ensemblePtr;
    // The new record's epoch is 0, so moving the namespace's makes them differ and the first
    // dispatch builds the table. It also outdates words cached for an earlier ensemble whose token
    // had the same address.
    nsPtr->exportLookupEpoch++;
    return ensemblePtr->command;
}

// Replaces the mapping; a null or empty dictionary removes it. Every target is checked before
// anything changes, so an error leaves the old mapping in force.
int Rux_SetEnsembleMappingDict(Rux_Interp *interp, Rux_Command *token, Rux_Obj *mapDict) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    if (mapDict != nullptr) {
        int size;
        if (Rux_DictObjSize(interp, mapDict, &size) != RUX_OK) {
            return RUX_ERROR;
        }
        if (size == 0) {
            mapDict = nullptr;
        } else {
            Rux_DictSearch search;
            Rux_Obj *keyPtr, *valuePtr;
            int done;
            Rux_DictObjFirst(nullptr, mapDict, &search, &keyPtr, &valuePtr, &done);
            for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
                if (IsQualifiedWord(valuePtr)) {
                    continue;
                }
                Rux_Obj *cmdPtr;
                // The first word of the target is the command and has to start with "::". An empty
                // target yields no word, is read as empty text and fails the same test.
                if (Rux_ListObjIndex(interp, valuePtr, 0, &cmdPtr) != RUX_OK) {
                    Rux_DictObjDone(&search);
                    return RUX_ERROR;
                }
                const char *cmd = cmdPtr != nullptr ? Rux_GetString(cmdPtr) : "";
                if (cmd[0] != ':' || cmd[1] != ':') {
                    Rux_DictObjDone(&search);
                    return RuxRaise(interp, {"ensemble target is not a fully-qualified command"},
                                    {"RUX", "ENSEMBLE", "UNQUALIFIED_TARGET"});
                }
            }
            Rux_DictObjDone(&search);
        }
    }
    // The new dictionary is held before the old one is released, as EnsembleConfigure may pass
    // back the very dictionary that is already set.
    if (mapDict != nullptr) {
        Rux_IncrRefCount(mapDict);
    }
    if (ensemblePtr->mappingDict != nullptr) {
        Rux_DecrRefCount(ensemblePtr->mappingDict);
    }
    DropPendingMap(ensemblePtr);
    ensemblePtr->mappingDict = mapDict;
    ensemblePtr->namespacePtr->exportLookupEpoch++;
    // Compiled code may have a target of the old mapping built in, so the compile epoch moves
    // along with the mapping.
    if (ensemblePtr->command->compileProc != nullptr) {
        RuxAsInterp(interp)->compileEpoch++;
        RuxCallSitesStale(RuxAsInterp(interp));
    }
    return RUX_OK;
}

// Adds name and target pairs, given as one flat array that ends with a null name. It returns 1
// once added, and 0 when the command is no ensemble or has no mapping to add to. A pending table
// stays pending: the pairs collect in a small dictionary beside it.
int RuxAddEnsembleMapping(Rux_Interp *interp, Rux_Command *ensemble,
                          const char *const *pairs) {
    EnsembleConfig *ensemblePtr = EnsembleOf(nullptr, ensemble);
    if (ensemblePtr == nullptr ||
        (ensemblePtr->pendingMap == nullptr && ensemblePtr->mappingDict == nullptr)) {
        return 0;
    }
    Rux_Obj *mapDict;
    if (ensemblePtr->pendingMap == nullptr) {
        // Works on a copy, because the stored dictionary may be shared with other holders and is
        // released when the setter installs the new one.
        mapDict = Rux_DuplicateObj(ensemblePtr->mappingDict);
    } else if (ensemblePtr->pendingExtra == nullptr) {
        mapDict = Rux_NewDictObj();
    } else {
        mapDict = ensemblePtr->pendingExtra;
    }
    Rux_IncrRefCount(mapDict);
    for (int i = 0; pairs[i] != nullptr; i += 2) {
        Rux_DictObjPut(nullptr, mapDict, Rux_NewStringObj(pairs[i], -1),
                       Rux_NewStringObj(pairs[i + 1], -1));
    }
    if (ensemblePtr->pendingMap == nullptr) {
        Rux_SetEnsembleMappingDict(interp, ensemble, mapDict);
        Rux_DecrRefCount(mapDict);
        return 1;
    }
    if (ensemblePtr->pendingExtra == nullptr) {
        // The reference taken above becomes pendingExtra's own and is released by DropPendingMap.
        ensemblePtr->pendingExtra = mapDict;
    } else {
        Rux_DecrRefCount(mapDict);
    }
    ensemblePtr->namespacePtr->exportLookupEpoch++;
    if (ensemblePtr->command->compileProc != nullptr) {
        RuxAsInterp(interp)->compileEpoch++;
        RuxCallSitesStale(RuxAsInterp(interp));
    }
    return 1;
}

// Replaces all flags except the dead mark, which is kept from the record and ignored in the
// argument. A caller that wants to change one bit must pass the others too, as EnsembleConfigure
// does.
int Rux_SetEnsembleFlags(Rux_Interp *interp, Rux_Command *token, int flags) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    int wasCompiled = ensemblePtr->flags & ENSEMBLE_COMPILE;
    ensemblePtr->flags = (ensemblePtr->flags & ENSEMBLE_DEAD) | (flags & ~ENSEMBLE_DEAD);
    ensemblePtr->namespacePtr->exportLookupEpoch++;
    // Both sides are masked to the same bit, so installing or removing the compile procedure
    // happens just when that bit changes.
    if ((flags & ENSEMBLE_COMPILE) != wasCompiled) {
        SetEnsembleCompileProc(ensemblePtr);
        RuxAsInterp(interp)->compileEpoch++;
        RuxCallSitesStale(RuxAsInterp(interp));
    }
    return RUX_OK;
}

} // extern "C"

namespace {

// Stores a list setting (an empty list clears it) and makes the next call
// rebuild the subcommand table.
int SetListSetting(Rux_Interp *interp, Rux_Command *token, Rux_Obj *valuePtr,
                   Rux_Obj *EnsembleConfig::*field, bool recompile, int *lengthPtr = nullptr) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    int length = 0;
    if (valuePtr != nullptr) {
        // The value is checked before the old one is touched, so a malformed list leaves the
        // setting as it was.
        if (Rux_ListObjLength(interp, valuePtr, &length) != RUX_OK) {
            return RUX_ERROR;
        }
        if (length == 0) {
            valuePtr = nullptr;
        } else {
            // Taken before the old value is released below, since both can be the same object when
            // a setting is written back unchanged.
            Rux_IncrRefCount(valuePtr);
        }
    }
    if (ensemblePtr->*field != nullptr) {
        Rux_DecrRefCount(ensemblePtr->*field);
    }
    ensemblePtr->*field = valuePtr;
    if (lengthPtr != nullptr) {
        *lengthPtr = length;
    }
    ensemblePtr->namespacePtr->exportLookupEpoch++;
    // Moving the compile epoch is needed just for settings that FindCompiledTarget or the compile
    // procedure depends on.
    if (recompile && ensemblePtr->command->compileProc != nullptr) {
        RuxAsInterp(interp)->compileEpoch++;
        RuxCallSitesStale(RuxAsInterp(interp));
    }
    return RUX_OK;
}

// Hands out the stored value without a new reference, or null when unset. A caller that keeps it
// past the next change must hold it.
int GetSetting(Rux_Interp *interp, Rux_Command *token, Rux_Obj *EnsembleConfig::*field,
               Rux_Obj **valuePtrPtr) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    *valuePtrPtr = ensemblePtr->*field;
    return RUX_OK;
}

} // namespace

extern "C" {

int Rux_SetEnsembleSubcommandList(Rux_Interp *interp, Rux_Command *token, Rux_Obj *subcmdList) {
    return SetListSetting(interp, token, subcmdList, &EnsembleConfig::subcommandList, true);
}

// The count is stored beside the list so that dispatch need not measure it. It changes only after
// the list was accepted, and becomes 0 when the list is cleared.
int Rux_SetEnsembleParameterList(Rux_Interp *interp, Rux_Command *token, Rux_Obj *paramList) {
    int length = 0;
    int result =
        SetListSetting(interp, token, paramList, &EnsembleConfig::parameterList, true, &length);
    if (result == RUX_OK) {
        static_cast<EnsembleConfig *>(token->objectProcData)->parameterCount = length;
    }
    return result;
}

// Passes false because the handler is consulted at dispatch and not while compiling, so compiled
// code stays valid.
int Rux_SetEnsembleUnknownHandler(Rux_Interp *interp, Rux_Command *token, Rux_Obj *unknownList) {
    return SetListSetting(interp, token, unknownList, &EnsembleConfig::unknownHandler, false);
}

int Rux_GetEnsembleSubcommandList(Rux_Interp *interp, Rux_Command *token,
                                  Rux_Obj **subcmdListPtr) {
    return GetSetting(interp, token, &EnsembleConfig::subcommandList, subcmdListPtr);
}

int Rux_GetEnsembleParameterList(Rux_Interp *interp, Rux_Command *token,
                                 Rux_Obj **paramListPtr) {
    return GetSetting(interp, token, &EnsembleConfig::parameterList, paramListPtr);
}

// Not a plain read: asking a built-in ensemble for its mapping creates the dictionary and ends its
// pending state. The result is borrowed and may be null.
int Rux_GetEnsembleMappingDict(Rux_Interp *interp, Rux_Command *token, Rux_Obj **mapDictPtr) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    *mapDictPtr = MappingDict(ensemblePtr);
    return RUX_OK;
}

int Rux_GetEnsembleUnknownHandler(Rux_Interp *interp, Rux_Command *token,
                                  Rux_Obj **unknownListPtr) {
    return GetSetting(interp, token, &EnsembleConfig::unknownHandler, unknownListPtr);
}

int Rux_GetEnsembleFlags(Rux_Interp *interp, Rux_Command *token, int *flagsPtr) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    *flagsPtr = ensemblePtr->flags;
    return RUX_OK;
}

int Rux_GetEnsembleNamespace(Rux_Interp *interp, Rux_Command *token,
                             Rux_Namespace **namespacePtrPtr) {
    EnsembleConfig *ensemblePtr = EnsembleOf(interp, token);
    if (ensemblePtr == nullptr) {
        return RUX_ERROR;
    }
    *namespacePtrPtr = reinterpret_cast<Rux_Namespace *>(ensemblePtr->namespacePtr);
    return RUX_OK;
}

// Finds an ensemble by name and sees through imports: for an imported command it returns the
// original, so that token's objectProcData is the ensemble record.
Rux_Command *Rux_FindEnsemble(Rux_Interp *interp, Rux_Obj *cmdNameObj, int flags) {
    const char *name = Rux_GetString(cmdNameObj);
    Rux_Command *token = Rux_FindCommand(interp, name, nullptr, flags);
    if (token == nullptr) {
        return nullptr;
    }
    if (token->objectProc != NsEnsembleImplementationCmd) {
        Command *originalPtr = RuxGetOriginalCommand(token);
        if (originalPtr != nullptr && originalPtr->objectProc == NsEnsembleImplementationCmd) {
            return originalPtr;
        }
        if (flags & RUX_LEAVE_ERR_MSG) {
            RuxRaise(interp, {"\"", name, "\" is not an ensemble command"},
                     {"RUX", "LOOKUP", "ENSEMBLE", name});
        }
        return nullptr;
    }
    return token;
}

// The same test as Rux_FindEnsemble for a token already at hand, imports included; null counts as
// no.
int Rux_IsEnsemble(Rux_Command *token) {
    if (token == nullptr) {
        return 0;
    }
    if (token->objectProc == NsEnsembleImplementationCmd) {
        return 1;
    }
    Command *originalPtr = RuxGetOriginalCommand(token);
    return originalPtr != nullptr && originalPtr->objectProc == NsEnsembleImplementationCmd;
}

// Creates an ensemble, its namespace and its commands from a static table. The name "foo" gives
// the command ::foo with its implementation in ::rux::foo, while "foo bar" gives bar inside
// ::rux::foo with its implementation in ::rux::foo::bar. A name starting with "::" is used as it
// is. The two-word form does not allow abbreviations.
Rux_Command *RuxMakeEnsemble(Rux_Interp *interp, const char *name, const EnsembleMapEntry map[]) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_DString buf, hiddenBuf;
    Rux_DStringInit(&buf);
    Rux_DStringInit(&hiddenBuf);
    Rux_DStringAppend(&hiddenBuf, "rux:", -1);
    Rux_DStringAppend(&hiddenBuf, name, -1);
    Rux_DStringAppend(&hiddenBuf, ":", -1);
    int hiddenLen = hiddenBuf.length;

    int nameCount = 1;
    const char **nameParts = nullptr;
    int ensembleFlags = 0;
    const char *cmdName;
    if (name[0] == ':' && name[1] == ':') {
        Rux_DStringAppend(&buf, name, -1);
        ensembleFlags = RUX_ENSEMBLE_PREFIX;
        cmdName = name;
    } else {
        // The names come from the program itself, so a malformed one stops it instead of raising a
        // script error.
        if (Rux_SplitList(nullptr, name, &nameCount, &nameParts) != RUX_OK || nameCount < 1) {
            Rux_Panic("invalid ensemble name '%s'", name);
        }
        Rux_DStringAppend(&buf, "::rux", -1);
        for (int i = 0; i < nameCount; i++) {
            Rux_DStringAppend(&buf, "::", 2);
            Rux_DStringAppend(&buf, nameParts[i], -1);
        }
        if (nameCount == 1) {
            ensembleFlags = RUX_ENSEMBLE_PREFIX;
            // Skips the five characters of "::rux", turning "::rux::foo" into "::foo". The pointer
            // leads into buf, so it must be used before buf is appended to again.
            cmdName = buf.string + 5;
        } else {
            cmdName = nameParts[nameCount - 1];
        }
    }

    Rux_Namespace *nsPtr =
        Rux_FindNamespace(interp, buf.string, nullptr, RUX_CREATE_NS_IF_UNKNOWN);
    if (nsPtr == nullptr) {
        Rux_Panic("unable to find or create %s namespace!", buf.string);
    }
    // For a name of several words the command belongs in the namespace above its implementation,
    // which is the parent ensemble's.
    Rux_Namespace *ensembleNsPtr = nameCount > 1 ? nsPtr->parent : nsPtr;
    Rux_Command *ensemble = Rux_CreateEnsemble(interp, cmdName, ensembleNsPtr, ensembleFlags);

    Rux_DStringAppend(&buf, "::", 2);
    int prefixLen = buf.length;
    // A separate copy, because buf is reused for each row and freed at the end, while the pending
    // ensemble needs the prefix for as long as targets are left to make.
    auto *prefix = Rux_Alloc(static_cast<unsigned>(prefixLen) + 1);
    memcpy(prefix, buf.string, static_cast<size_t>(prefixLen) + 1);
    bool compile = false;
    for (int i = 0; map[i].name != nullptr; i++) {
        Rux_DStringSetLength(&buf, prefixLen);
        Rux_DStringAppend(&buf, map[i].name, -1);
        // A row without procedures creates no command here, yet stays a subcommand because the
        // whole table becomes the mapping. Its command has to be created elsewhere.
        if (map[i].proc == nullptr && map[i].nreProc == nullptr) {
            continue;
        }
        // Rows marked unsafe are hidden when the interpreter has the INTERP_IS_SAFE flag. They are
        // created under a temporary name and then hidden under one that includes the ensemble,
        // such as "rux:foo:bar", so equal subcommand names of two ensembles do not clash.
        bool hide = map[i].unsafe && (iPtr->flags & INTERP_IS_SAFE);
        const char *createName = hide ? "___tmp" : buf.string;
        Rux_Command *cmdPtr;
        // A plain name can be created directly in the namespace already found; one containing "::"
        // or one to be hidden goes through the ordinary look-up by full name.
        if (!hide && strstr(map[i].name, "::") == nullptr) {
            cmdPtr = RuxCreateObjCommandIn(interp, nsPtr, map[i].name, map[i].proc,
                                           map[i].nreProc, map[i].clientData, nullptr);
        } else if (map[i].nreProc != nullptr) {
            cmdPtr = Rux_NRCreateCommand(interp, createName, map[i].proc, map[i].nreProc,
                                         map[i].clientData, nullptr);
        } else {
            cmdPtr = Rux_CreateObjCommand(interp, createName, map[i].proc, map[i].clientData,
                                          nullptr);
        }
        cmdPtr->compileProc = map[i].compileProc;
        if (map[i].compileProc != nullptr) {
            // One compilable row is enough to turn on compiling for the ensemble; rows without a
            // compile procedure are declined one by one in RuxCompileEnsemble.
            compile = true;
        }
        if (hide) {
            Rux_DStringSetLength(&hiddenBuf, hiddenLen);
            Rux_DStringAppend(&hiddenBuf, map[i].name, -1);
            if (Rux_HideCommand(interp, "___tmp", hiddenBuf.string) != RUX_OK) {
                Rux_Panic("%s", Rux_GetStringResult(interp));
            }
        }
    }
    // What setting the mapping would do, but for making the dictionary: its
    // targets are qualified by construction, and an empty table sets none.
    EnsembleConfig *ensemblePtr = EnsembleOf(nullptr, ensemble);
    if (ensemblePtr != nullptr) {
        DropPendingMap(ensemblePtr);
        if (ensemblePtr->mappingDict != nullptr) {
            Rux_DecrRefCount(ensemblePtr->mappingDict);
            ensemblePtr->mappingDict = nullptr;
        }
        if (map[0].name != nullptr) {
            // Just the pointer is kept, so the table must last as long as the ensemble does.
            ensemblePtr->pendingMap = map;
            ensemblePtr->pendingPrefix = prefix;
            // The prefix now belongs to the ensemble and DropPendingMap frees it; clearing the
            // variable stops the free below from running on it.
            prefix = nullptr;
        }
        ensemblePtr->namespacePtr->exportLookupEpoch++;
        if (ensemblePtr->command->compileProc != nullptr) {
            iPtr->compileEpoch++;
            RuxCallSitesStale(iPtr);
        }
    }
    if (prefix != nullptr) {
        Rux_Free(prefix);
    }
    if (compile) {
        // The flags are replaced as a whole, so the ones given at creation are passed again along
        // with the compile bit.
        Rux_SetEnsembleFlags(interp, ensemble, ensembleFlags | ENSEMBLE_COMPILE);
    }
    Rux_DStringFree(&buf);
    Rux_DStringFree(&hiddenBuf);
    if (nameParts != nullptr) {
        Rux_Free(reinterpret_cast<char *>(nameParts));
    }
    return ensemble;
}

// Records or merges a rewrite made outside the dispatcher. It returns 1 when this is the outermost
// rewrite, and that answer belongs in the matching RuxResetRewriteEnsemble call.
int RuxInitRewriteEnsemble(Rux_Interp *interp, int removed, int inserted,
                           Rux_Obj *const *words) {
    EnsembleRewrite *rewritePtr = &RuxAsInterp(interp)->ensembleRewrite;
    if (rewritePtr->sourceWords == nullptr) {
        rewritePtr->sourceWords = words;
        rewritePtr->removedCount = removed;
        rewritePtr->insertedCount = inserted;
        return 1;
    }
    int ni = rewritePtr->insertedCount;
    // The earlier rewrite left fewer words than this one removes, so the rest come from the
    // written words. With removed 2 and inserted 1 so far, removing 3 and inserting 1 gives
    // removed 4 and inserted 1.
    if (ni < removed) {
        rewritePtr->removedCount += removed - ni;
        rewritePtr->insertedCount = ni + inserted - 1;
    } else {
        rewritePtr->insertedCount = ni + inserted - removed;
    }
    return 0;
}

// A null sourceWords is what marks that no rewrite is in progress. Calls for nested rewrites do
// nothing, so they cannot clear what the outer one still uses.
void RuxResetRewriteEnsemble(Rux_Interp *interp, int isRootEnsemble) {
    if (isRootEnsemble) {
        EnsembleRewrite *rewritePtr = &RuxAsInterp(interp)->ensembleRewrite;
        rewritePtr->sourceWords = nullptr;
        rewritePtr->removedCount = 0;
        rewritePtr->insertedCount = 0;
    }
}

// Passes the command's result code through unchanged, so clearing the record has no effect on the
// outcome.
int RuxClearRootEnsemble(Rux_ClientData[], Rux_Interp *interp, int result) {
    RuxResetRewriteEnsemble(interp, 1);
    return result;
}

} // extern "C"

// ------------------------------------------------------ namespace ensemble

namespace {

// A -map value with every target checked and relative first words qualified
// by the current namespace; *mapPtrPtr is null for an empty map, else a held
// value.
int QualifyMap(Rux_Interp *interp, Rux_Obj *mapObj, Rux_Obj **mapPtrPtr) {
    int size;
    if (Rux_DictObjSize(interp, mapObj, &size) != RUX_OK) {
        return RUX_ERROR;
    }
    *mapPtrPtr = nullptr;
    if (size == 0) {
        return RUX_OK;
    }
    Interp *iPtr = RuxAsInterp(interp);
    Namespace *nsPtr = RuxCurrentNamespace(iPtr);
    // The result is a new dictionary, so the caller's value is not altered. Each error return
    // below has to end the search and release this copy.
    Rux_Obj *copyPtr = Rux_NewDictObj();
    Rux_IncrRefCount(copyPtr);
    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    Rux_DictObjFirst(nullptr, mapObj, &search, &keyPtr, &valuePtr, &done);
    for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
        int length;
        Rux_Obj **words;
        if (Rux_ListObjGetElements(interp, valuePtr, &length, &words) != RUX_OK) {
            Rux_DictObjDone(&search);
            Rux_DecrRefCount(copyPtr);
            return RUX_ERROR;
        }
        if (length < 1) {
            Rux_DictObjDone(&search);
            Rux_DecrRefCount(copyPtr);
            return RuxRaise(interp, {"ensemble subcommand implementations must be non-empty lists"},
                            {"RUX", "ENSEMBLE", "EMPTY_TARGET"});
        }
        const char *cmd = Rux_GetString(words[0]);
        // A target already qualified is shared with the new dictionary as it stands.
        if (cmd[0] == ':' && cmd[1] == ':') {
            Rux_DictObjPut(nullptr, copyPtr, keyPtr, valuePtr);
            continue;
        }
        // A relative target is copied before its first word is replaced. In namespace ::a, {b x}
        // becomes {::a::b x}; the other words stay as they are.
        Rux_Obj *targetPtr = Rux_NewListObj(length, words);
        Rux_Obj *namePtr = Rux_NewStringObj(nsPtr->fullName, -1);
        if (nsPtr != iPtr->globalNamespace) {
            Rux_AppendToObj(namePtr, "::", 2);
        }
        Rux_AppendObjToObj(namePtr, words[0]);
        Rux_ListObjReplace(nullptr, targetPtr, 0, 1, 1, &namePtr);
        Rux_DictObjPut(nullptr, copyPtr, keyPtr, targetPtr);
    }
    Rux_DictObjDone(&search);
    *mapPtrPtr = copyPtr;
    return RUX_OK;
}

// A list option's value: null for an empty list.
int ListOption(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj **resultPtr) {
    int length;
    // Checks that the value is a list; the result is the same value without a new reference.
    if (Rux_ListObjLength(interp, valuePtr, &length) != RUX_OK) {
        return RUX_ERROR;
    }
    *resultPtr = length == 0 ? nullptr : valuePtr;
    return RUX_OK;
}

// The settings an ensemble is created or configured with, each held.
struct EnsembleSettings {
    Rux_Obj *subcommands = nullptr;
    Rux_Obj *map = nullptr;
    Rux_Obj *parameters = nullptr;
    Rux_Obj *unknown = nullptr;
    // Abbreviations are allowed unless an option turns them off. An int, because the boolean
    // parser stores its answer through an int pointer.
    int prefixes = 1;

    // Takes the new reference first, so replacing a slot with the value it already holds is
    // harmless.
    static void Replace(Rux_Obj *&slot, Rux_Obj *valuePtr) {
        if (valuePtr != nullptr) {
            Rux_IncrRefCount(valuePtr);
        }
        if (slot != nullptr) {
            Rux_DecrRefCount(slot);
        }
        slot = valuePtr;
    }
    // Releases the references on each way out, including a failed parse halfway through the
    // options. A copy of the struct would release them twice, so it is passed by reference.
    ~EnsembleSettings() {
        for (Rux_Obj *objPtr : {subcommands, map, parameters, unknown}) {
            if (objPtr != nullptr) {
                Rux_DecrRefCount(objPtr);
            }
        }
    }
};

// The options create and configure share, as indices of configure's table.
enum ConfigOption { OPT_MAP, OPT_NAMESPACE, OPT_PARAMETERS, OPT_PREFIXES, OPT_SUBCOMMANDS, OPT_UNKNOWN };

// Parses one option into settings without touching the ensemble. An option given twice takes its
// last value, and an error leaves the slot as it was.
int ParseSetting(Rux_Interp *interp, int option, Rux_Obj *valuePtr, EnsembleSettings &settings) {
    Rux_Obj *parsed;
    switch (option) {
    case OPT_MAP:
        if (QualifyMap(interp, valuePtr, &parsed) != RUX_OK) {
            return RUX_ERROR;
        }
        EnsembleSettings::Replace(settings.map, parsed);
        // QualifyMap returns a held dictionary and Replace took its own reference, so the first
        // one is dropped here. The list options below get a borrowed value and need no such step.
        if (parsed != nullptr) {
            Rux_DecrRefCount(parsed);
        }
        return RUX_OK;
    // Only configure gets here, as create's table does not offer the option.
    case OPT_NAMESPACE:
        return RuxRaise(interp, {"option -namespace is read-only"},
                        {"RUX", "ENSEMBLE", "READ_ONLY"});
    case OPT_PREFIXES:
        return Rux_GetBooleanFromObj(interp, valuePtr, &settings.prefixes);
    default:
        if (ListOption(interp, valuePtr, &parsed) != RUX_OK) {
            return RUX_ERROR;
        }
        EnsembleSettings::Replace(option == OPT_PARAMETERS    ? settings.parameters
                                  : option == OPT_SUBCOMMANDS ? settings.subcommands
                                                              : settings.unknown,
                                  parsed);
        return RUX_OK;
    }
}

// An unset setting reads as an empty value, which is also what clears it when written back.
inline Rux_Obj *OrEmpty(Rux_Obj *objPtr) { return objPtr != nullptr ? objPtr : Rux_NewObj(); }

// Returns a value fit to be an interpreter result for one option. Reading the map of a built-in
// ensemble makes its dictionary.
Rux_Obj *OptionValue(EnsembleConfig *ensemblePtr, int option) {
    switch (option) {
    case OPT_MAP:
        return OrEmpty(MappingDict(ensemblePtr));
    case OPT_NAMESPACE:
        return Rux_NewStringObj(ensemblePtr->namespacePtr->fullName, -1);
    case OPT_PARAMETERS:
        return OrEmpty(ensemblePtr->parameterList);
    case OPT_PREFIXES:
        return Rux_NewBooleanObj((ensemblePtr->flags & RUX_ENSEMBLE_PREFIX) != 0);
    case OPT_SUBCOMMANDS:
        return OrEmpty(ensemblePtr->subcommandList);
    default:
        return OrEmpty(ensemblePtr->unknownHandler);
    }
}

// The order must match ConfigOption, because an index found in this table is used directly as the
// enum value.
constexpr const char *kConfigureOptions[] = {"-map",     "-namespace",   "-parameters",
                                             "-prefixes", "-subcommands", "-unknown", nullptr};
// create's options in its own order, mapped onto configure's.
constexpr const char *kCreateOptions[] = {"-command",  "-map",        "-parameters",
                                          "-prefixes", "-subcommands", "-unknown", nullptr};
// Entry 0 stands for "-command", which EnsembleCreate handles before using this array. For
// instance "-map" is index 1 in create's table and becomes OPT_MAP, which is 0.
constexpr int kCreateToConfigure[] = {-1, OPT_MAP, OPT_PARAMETERS, OPT_PREFIXES, OPT_SUBCOMMANDS,
                                      OPT_UNKNOWN};

// Parses all options before creating anything, so a bad one leaves no half-configured command
// behind.
int EnsembleCreate(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The count includes the command and "create", so complete option and value pairs keep it
    // even.
    if (objc % 2 != 0) {
        Rux_WrongNumArgs(interp, 2, objv, "?option value ...?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = RuxCurrentNamespace(RuxAsInterp(interp));
    // Without "-command" the ensemble takes the full name of the current namespace.
    const char *name = nsPtr->fullName;
    EnsembleSettings settings;
    for (int i = 2; i < objc; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], kCreateOptions, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            name = Rux_GetString(objv[i + 1]);
        } else if (ParseSetting(interp, kCreateToConfigure[index], objv[i + 1], settings) !=
                   RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_Command *token =
        Rux_CreateEnsemble(interp, name, reinterpret_cast<Rux_Namespace *>(nsPtr),
                           settings.prefixes ? RUX_ENSEMBLE_PREFIX : 0);
    if (token == nullptr) {
        // The command it replaced took the namespace of the name with it.
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // The results are not examined, since ParseSetting has already checked the lists and qualified
    // the targets.
    Rux_SetEnsembleSubcommandList(interp, token, settings.subcommands);
    Rux_SetEnsembleMappingDict(interp, token, settings.map);
    Rux_SetEnsembleUnknownHandler(interp, token, settings.unknown);
    Rux_SetEnsembleParameterList(interp, token, settings.parameters);
    Rux_ResetResult(interp);
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_GetCommandFullName(interp, token, namePtr);
    Rux_SetObjResult(interp, namePtr);
    return RUX_OK;
}

// Three words list all options with their values, four read one option, and an odd count from five
// up sets pairs, as in "ensemble configure cmd -prefixes 0".
int EnsembleConfigure(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!(objc == 3 || objc == 4 || (objc >= 5 && objc % 2 == 1))) {
        Rux_WrongNumArgs(interp, 2, objv, "cmdname ?-option value ...? ?arg ...?");
        return RUX_ERROR;
    }
    Rux_Command *token = Rux_FindEnsemble(interp, objv[2], RUX_LEAVE_ERR_MSG);
    if (token == nullptr) {
        return RUX_ERROR;
    }
    auto *ensemblePtr = static_cast<EnsembleConfig *>(token->objectProcData);
    if (objc == 3) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        for (int option = OPT_MAP; option <= OPT_UNKNOWN; option++) {
            Rux_ListObjAppendElement(nullptr, listPtr,
                                     Rux_NewStringObj(kConfigureOptions[option], -1));
            Rux_ListObjAppendElement(nullptr, listPtr, OptionValue(ensemblePtr, option));
        }
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    if (objc == 4) {
        int option;
        if (Rux_GetIndexFromObj(interp, objv[3], kConfigureOptions, "option", 0, &option) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, OptionValue(ensemblePtr, option));
        return RUX_OK;
    }

    // Nothing changes unless every pair is valid.
    EnsembleSettings settings;
    // Starting from the current values keeps the options not named. The extra references matter as
    // well: the setters below release the record's own while storing the same values back.
    EnsembleSettings::Replace(settings.subcommands, ensemblePtr->subcommandList);
    // Setting any option therefore turns a pending built-in table into a real dictionary, even
    // when "-map" is not among the options.
    EnsembleSettings::Replace(settings.map, MappingDict(ensemblePtr));
    EnsembleSettings::Replace(settings.parameters, ensemblePtr->parameterList);
    EnsembleSettings::Replace(settings.unknown, ensemblePtr->unknownHandler);
    settings.prefixes = (ensemblePtr->flags & RUX_ENSEMBLE_PREFIX) != 0;
    for (int i = 3; i < objc; i += 2) {
        int option;
        if (Rux_GetIndexFromObj(interp, objv[i], kConfigureOptions, "option", 0, &option) !=
                RUX_OK ||
            ParseSetting(interp, option, objv[i + 1], settings) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_SetEnsembleSubcommandList(interp, token, settings.subcommands);
    Rux_SetEnsembleMappingDict(interp, token, settings.map);
    Rux_SetEnsembleParameterList(interp, token, settings.parameters);
    Rux_SetEnsembleUnknownHandler(interp, token, settings.unknown);
    // Changes just the prefix bit and carries the others over, the compile bit among them, because
    // the setter replaces the flags as a whole.
    int flags = (ensemblePtr->flags & ~RUX_ENSEMBLE_PREFIX) |
                (settings.prefixes ? RUX_ENSEMBLE_PREFIX : 0);
    Rux_SetEnsembleFlags(interp, token, flags);
    Rux_ResetResult(interp);
    return RUX_OK;
}

} // namespace

extern "C" {

int RuxNamespaceEnsembleCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    // A namespace being deleted cannot take new ensembles. If the interpreter is going too, no
    // message is left.
    if (RuxCurrentNamespace(iPtr)->flags & NS_DYING) {
        if (iPtr->flags & INTERP_DELETED) {
            return RUX_ERROR;
        }
        return RuxRaise(interp, {"tried to manipulate ensemble of deleted namespace"},
                        {"RUX", "ENSEMBLE", "DEAD"});
    }
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return RUX_ERROR;
    }
    // The positions in this table are the case numbers of the switch below.
    static const char *const subcommands[] = {"configure", "create", "exists", nullptr};
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (index) {
    case 0:
        return EnsembleConfigure(interp, objc, objv);
    case 1:
        return EnsembleCreate(interp, objc, objv);
    case 2:
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "cmdname");
            return RUX_ERROR;
        }
        // Flags of 0 ask for no error message, so a name that is missing or not an ensemble just
        // gives false.
        Rux_SetObjResult(interp, Rux_NewBooleanObj(Rux_FindEnsemble(interp, objv[2], 0) != nullptr));
        return RUX_OK;
    default:
        Rux_Panic("unexpected ensemble command");
        return RUX_ERROR;
    }
}

} // extern "C"

namespace {

// The target list the written subcommand word selects, or null when the
// ensemble's configuration leaves it to run time.
Rux_Obj *FindCompiledTarget(Rux_Command *ensemble, const char *word, int length) {
    const auto size = static_cast<size_t>(length);
    EnsembleConfig *configPtr = EnsembleOf(nullptr, ensemble);
    if (configPtr != nullptr && configPtr->pendingMap != nullptr &&
        configPtr->subcommandList == nullptr && configPtr->parameterList == nullptr) {
        // A built-in table is searched as its dictionary would be, without
        // making it; an added entry replaces the table's of its name.
        const EnsembleMapEntry *map = configPtr->pendingMap;
        const char *matchName = nullptr;
        Rux_Obj *matchExtra = nullptr;
        int matchIndex = -1;
        bool ambiguous = false;
        // Whether name is the word; else notes it when the word begins it.
        auto exact = [&](const char *name, size_t nameLength) {
            // Rejects names that are shorter than the word or differ within its length. With first
            // and for, "fo" notes for alone, while "f" notes first and then finds a different
            // name, which makes it ambiguous.
            if (nameLength < size || memcmp(name, word, size) != 0) {
                return false;
            }
            if (nameLength == size) {
                return true;
            }
            if (matchName == nullptr) {
                // Meeting the same name again, once as an added entry and once as a table row, is
                // not an ambiguity.
                matchName = name;
            } else if (strcmp(matchName, name) != 0) {
                ambiguous = true;
            }
            return false;
        };
        // Added entries are searched before the table, so for equal names their target is the one
        // returned.
        if (configPtr->pendingExtra != nullptr) {
            Rux_DictSearch search;
            Rux_Obj *keyPtr, *valuePtr;
            int done;
            Rux_DictObjFirst(nullptr, configPtr->pendingExtra, &search, &keyPtr, &valuePtr,
                             &done);
            for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
                int keyLength;
                const char *key = Rux_GetStringFromObj(keyPtr, &keyLength);
                const char *before = matchName;
                if (exact(key, static_cast<size_t>(keyLength))) {
                    Rux_DictObjDone(&search);
                    return valuePtr;
                }
                // The noted name changed from null during this call, so this entry is the
                // abbreviation's first match and its target is kept beside it.
                if (before == nullptr && matchName != nullptr) {
                    matchExtra = valuePtr;
                }
            }
            Rux_DictObjDone(&search);
        }
        for (int i = 0; map[i].name != nullptr; i++) {
            const char *before = matchName;
            if (exact(map[i].name, strlen(map[i].name))) {
                return CompiledPendingTarget(configPtr, i);
            }
            if (before == nullptr && matchName != nullptr) {
                matchIndex = i;
            }
        }
        // An exact word has already returned by now, whatever the flags say. An ambiguous or
        // unknown word is left to run time, where the handler or the error message deals with it.
        if (matchName == nullptr || ambiguous || !(configPtr->flags & RUX_ENSEMBLE_PREFIX)) {
            return nullptr;
        }
        return matchExtra != nullptr ? matchExtra : CompiledPendingTarget(configPtr, matchIndex);
    }
    Rux_Obj *mapDict = nullptr;
    Rux_Obj *params = nullptr;
    Rux_Obj *subcmds = nullptr;
    int flags = 0;
    // Without a mapping the targets depend on the namespace's exports, and with parameters the
    // word after the ensemble is not the subcommand; both are left to run time.
    if (Rux_GetEnsembleMappingDict(nullptr, ensemble, &mapDict) != RUX_OK || mapDict == nullptr ||
        Rux_GetEnsembleParameterList(nullptr, ensemble, &params) != RUX_OK || params != nullptr) {
        return nullptr;
    }
    Rux_GetEnsembleFlags(nullptr, ensemble, &flags);
    Rux_GetEnsembleSubcommandList(nullptr, ensemble, &subcmds);
    const bool prefixes = (flags & RUX_ENSEMBLE_PREFIX) != 0;
    Rux_Obj *targetPtr = nullptr;

    if (subcmds != nullptr) {
        int count;
        Rux_Obj **elems;
        if (Rux_ListObjGetElements(nullptr, subcmds, &count, &elems) != RUX_OK) {
            return nullptr;
        }
        Rux_Obj *matchPtr = nullptr;
        bool exact = false;
        for (int i = 0; i < count; i++) {
            int elemLength;
            const char *elem = Rux_GetStringFromObj(elems[i], &elemLength);
            if (elemLength == length && memcmp(elem, word, size) == 0) {
                matchPtr = elems[i];
                exact = true;
                break;
            }
            if (prefixes && elemLength >= length && memcmp(elem, word, size) == 0) {
                // Gives up at the second match even if an exact name follows in the list. That
                // costs just the inlining, since dispatch looks for the exact name first.
                if (matchPtr != nullptr) {
                    return nullptr;
                }
                matchPtr = elems[i];
            }
        }
        if (matchPtr == nullptr || (!exact && !prefixes)) {
            return nullptr;
        }
        // A listed name without a mapping gives null here, and the call is resolved at run time by
        // the namespace's own command.
        if (Rux_DictObjGet(nullptr, mapDict, matchPtr, &targetPtr) != RUX_OK) {
            return nullptr;
        }
        return targetPtr;
    }

    Rux_Obj *keyPtr = Rux_NewStringObj(word, length);
    Rux_IncrRefCount(keyPtr);
    const int found = Rux_DictObjGet(nullptr, mapDict, keyPtr, &targetPtr);
    Rux_DecrRefCount(keyPtr);
    if (found != RUX_OK) {
        return nullptr;
    }
    // Either the exact key was found or abbreviations are off, and then null correctly says there
    // is no target.
    if (targetPtr != nullptr || !prefixes) {
        return targetPtr;
    }
    Rux_DictSearch search;
    Rux_Obj *key;
    Rux_Obj *value;
    int done;
    if (Rux_DictObjFirst(nullptr, mapDict, &search, &key, &value, &done) != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *matchPtr = nullptr;
    bool ambiguous = false;
    // The dictionary is not sorted by key, so the scan cannot stop early at a first match and has
    // to look for a second one.
    for (; !done; Rux_DictObjNext(&search, &key, &value, &done)) {
        int keyLength;
        const char *keyText = Rux_GetStringFromObj(key, &keyLength);
        if (keyLength >= length && memcmp(keyText, word, size) == 0) {
            if (matchPtr != nullptr) {
                ambiguous = true;
                break;
            }
            matchPtr = value;
        }
    }
    Rux_DictObjDone(&search);
    return ambiguous ? nullptr : matchPtr;
}

} // namespace

extern "C" {

// Compiles the call as if its target had been written in place of the ensemble and subcommand, by
// building a parse for the replaced command and passing it to the target's compile procedure. It
// returns 1 wherever it declines, having handed nothing to the target's compiler.
int RuxCompileEnsemble(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Command *cmdPtr,
                       CompileEnv *envPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    if (parsePtr->wordCount < 2) {
        return 1;
    }
    // Each word is a token followed by its component tokens. With one component in the first word,
    // the second starts at index 0 + 1 + 1 = 2.
    Rux_Token *subPtr = parsePtr->tokens + parsePtr->tokens->componentCount + 1;
    // A word containing substitutions is not known until run time, so it cannot select a target
    // now.
    if (subPtr->type != RUX_TOKEN_SIMPLE_WORD) {
        return 1;
    }
    Rux_Obj *targetList = FindCompiledTarget(cmdPtr, subPtr[1].start, subPtr[1].length);
    if (targetList == nullptr) {
        return 1;
    }
    // The list is held by the mapping, which nothing below can change, but
    // its elements are read while a command is looked up: hold it anyway.
    Rux_IncrRefCount(targetList);
    int targetCount;
    Rux_Obj **targetWords;
    int result = 1;
    // In an interpreter with the INTERP_IS_SAFE flag just one-word targets are compiled inline;
    // longer ones go through ordinary dispatch.
    if (Rux_ListObjGetElements(nullptr, targetList, &targetCount, &targetWords) != RUX_OK ||
        targetCount == 0 || (targetCount > 1 && (iPtr->flags & INTERP_IS_SAFE))) {
        Rux_DecrRefCount(targetList);
        return 1;
    }
    Rux_IncrRefCount(targetWords[0]);
    Rux_Command *targetPtr = Rux_GetCommandFromObj(interp, targetWords[0]);
    Rux_DecrRefCount(targetWords[0]);
    // The target must exist and have a compile procedure, and inlining must be allowed by its
    // namespace, its traces and the interpreter. Otherwise the call has to run as a real command.
    if (targetPtr == nullptr || targetPtr->compileProc == nullptr ||
        (targetPtr->namespacePtr->flags & NS_NO_INLINE_COMPILE) ||
        (targetPtr->flags & COMMAND_HAS_EXEC_TRACES) || (iPtr->flags & NO_INLINE_COMPILE)) {
        Rux_DecrRefCount(targetList);
        return 1;
    }

    // The target's own words first, then the written words after the
    // subcommand, whose tokens still point into the script's text.
    Rux_Parse synthetic;
    RuxParseInit(interp, nullptr, 0, &synthetic);
    // The extent stays the written command's: a target that runs a word as
    // a script names that command when an error leaves it.
    synthetic.commandStart = parsePtr->commandStart;
    synthetic.commandLength = parsePtr->commandLength;
    synthetic.terminator = parsePtr->terminator;
    // Each target word needs two tokens, a simple word and the text inside it.
    RuxEnsureParseTokens(&synthetic, 2 * targetCount);
    for (int i = 0; i < targetCount; i++) {
        int length;
        // The tokens point straight at the target word's text, so targetList has to stay held
        // until the compile procedure has returned.
        const char *bytes = Rux_GetStringFromObj(targetWords[i], &length);
        // Computed anew from synthetic.tokens each time, because making room for more tokens may
        // move the array.
        Rux_Token *tokenPtr = synthetic.tokens + synthetic.tokenCount;
        tokenPtr[0].type = RUX_TOKEN_SIMPLE_WORD;
        tokenPtr[0].start = bytes;
        tokenPtr[0].length = length;
        tokenPtr[0].componentCount = 1;
        tokenPtr[1].type = RUX_TOKEN_TEXT;
        tokenPtr[1].start = bytes;
        tokenPtr[1].length = length;
        tokenPtr[1].componentCount = 0;
        synthetic.tokenCount += 2;
    }
    // Steps over the subcommand and its components to the first argument.
    Rux_Token *wordPtr = subPtr + subPtr->componentCount + 1;
    for (int word = 2; word < parsePtr->wordCount; word++) {
        const int span = wordPtr->componentCount + 1;
        RuxEnsureParseTokens(&synthetic, span);
        // Copies a whole word with its components. Source and destination differ, as wordPtr walks
        // the written command's tokens and not the synthetic ones.
        memcpy(static_cast<void *>(synthetic.tokens + synthetic.tokenCount), wordPtr,
               sizeof(Rux_Token) * static_cast<size_t>(span));
        synthetic.tokenCount += span;
        wordPtr += span;
    }
    // The ensemble and subcommand words go and the target's come in: "ens sub a b" with a two-word
    // target gives 4 - 2 + 2 = 4.
    synthetic.wordCount = parsePtr->wordCount - 2 + targetCount;

    // When the target is itself an ensemble compiled by this function, this call recurses with the
    // synthetic command and resolves the next subcommand word the same way.
    result = targetPtr->compileProc(interp, &synthetic, targetPtr, envPtr);
    Rux_FreeParse(&synthetic);
    Rux_DecrRefCount(targetList);
    return result;
}

} // extern "C"
