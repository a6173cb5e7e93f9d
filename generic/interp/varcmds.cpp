// varcmds.cpp - the variable commands: set, unset, append, lappend, global,
// variable, upvar, and the array ensemble with its element searches.
#include "interp/interpInt.h"
#include "ruxOOInt.h"

#include <cstring>
#include <initializer_list>

namespace {

// Takes a null frame as "not a procedure". The commands below branch on this test: outside a
// procedure, global and info locals do nothing, variable makes no local link, and info vars lists
// a namespace instead of locals.
inline bool IsProcFrame(const CallFrame *framePtr) {
    return framePtr != nullptr && (framePtr->frameFlags & FRAME_IS_PROC) != 0;
}

// Passes null through as null, so callers can hand over a walk's next entry without first checking
// whether there is one.
inline Rux_Var *EntryVar(Rux_HashEntry *hPtr) {
    return hPtr != nullptr ? RuxVarHashGetValue(hPtr) : nullptr;
}

// Lets go of the element of a table entry and cleans it up.
void LetGoEntry(Rux_HashEntry *hPtr) {
    // The hold is released before the cleanup, since a record that is still held has to stay.
    // After this call the entry may be gone, so a caller that needs its key must read it first.
    Rux_Var *varPtr = EntryVar(hPtr);
    if (varPtr != nullptr) {
        RuxLetGoVar(varPtr);
        RuxCleanupVar(varPtr, nullptr);
    }
}

// ------------------------------------------------------ array helpers

// Finds the variable an array subcommand names, after its array traces.
int LocateArray(Rux_Interp *interp, Rux_Obj *varNameObj, Rux_Var **varPtrPtr, bool *isArrayPtr) {
    // The lookup neither creates the variable nor leaves a message, so an unknown name gives a
    // null record and RUX_OK. Callers tell that case from a real array by isArrayPtr, and decide
    // themselves whether it is an error.
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, varNameObj, nullptr, 0, nullptr, 0, 0, &arrayPtr);
    // Array traces run for a record that is an array or has no value yet, which lets a trace fill
    // the array just before it is inspected. A scalar with such a trace is passed over.
    if (varPtr != nullptr && (varPtr->flags & VF_TRACED_ARRAY) &&
        (RuxIsVarArray(varPtr) || RuxIsVarUndefined(varPtr))) {
        // The trace runs script that may unset this very variable. The hold keeps the record valid
        // so that its flags can still be read after the call.
        RuxHoldVar(varPtr);
        int code = RuxObjCallVarTraces(interp, arrayPtr, varPtr, varNameObj, nullptr,
                                       RUX_LEAVE_ERR_MSG | RUX_NAMESPACE_ONLY | RUX_GLOBAL_ONLY |
                                           RUX_VTRACE_ARRAY,
                                       1, -1);
        RuxLetGoVar(varPtr);
        // A trace that unset the variable, or deleted its namespace, leaves
        // a record to clean up, and the name counts as unknown.
        if (RuxIsVarUndefined(varPtr)) {
            RuxCleanupVar(varPtr, arrayPtr);
            varPtr = nullptr;
        }
        // On this path neither output has been written, so a caller must return at once and not
        // look at its varPtr or isArray. The check comes after the release and cleanup, so a
        // failing trace does not leave the hold behind.
        if (code == RUX_ERROR) {
            return RUX_ERROR;
        }
    }
    *varPtrPtr = varPtr;
    // An undefined record does not count as an array, even when it exists because of a trace or a
    // link. Once this flag is true, callers use varPtr->value.tablePtr without further checks.
    if (isArrayPtr != nullptr) {
        *isArrayPtr = varPtr != nullptr && !RuxIsVarUndefined(varPtr) && RuxIsVarArray(varPtr);
    }
    return RUX_OK;
}

// Returns what RuxRaise returns, so a command can return this call directly; SearchOf, which
// returns a pointer, calls it for the message alone.
int NotArrayError(Rux_Interp *interp, Rux_Obj *varNameObj) {
    const char *name = Rux_GetString(varNameObj);
    return RuxRaise(interp, {"\"", name, "\" isn't an array"}, {"RUX", "LOOKUP", "ARRAY", name});
}

// Turns a handle such as s-2-a into its open search. The handle must carry the same variable name
// as the command's array argument, and its number must be in the list kept for that variable.
// Failure gives null, with a message in the interpreter.
ArraySearchRecord *ParseSearchId(Rux_Interp *interp, Rux_Var *varPtr, Rux_Obj *varNamePtr,
                                 Rux_Obj *handleObj) {
    Interp *iPtr = RuxAsInterp(interp);
    // The conversion is skipped when the handle already has the search type, so a loop that passes
    // the same object to nextelement does not parse the text again.
    if (handleObj->typePtr != &ruxArraySearchType &&
        Rux_ConvertToType(interp, handleObj, &ruxArraySearchType) != RUX_OK) {
        return nullptr;
    }
    // The internal form holds two plain integers stored in pointer fields: the search number, and
    // the offset in the text where the variable name starts. For s-2-a these are 2 and 4, for
    // s-12-a they are 12 and 5.
    auto id = RuxPtrToInt<long>(handleObj->internalRep.twoPtrValue.ptr1);
    auto offset = RuxPtrToInt<size_t>(handleObj->internalRep.twoPtrValue.ptr2);
    const char *handle = Rux_GetString(handleObj);
    const char *varName = Rux_GetString(varNamePtr);
    // The names are compared as text. A search started under one name is therefore refused under
    // another name, even if both lead to the same array, as with an upvar link.
    if (strcmp(handle + offset, varName) != 0) {
        RuxRaise(interp,
                 {"search identifier \"", handle, "\" isn't for variable \"", varName, "\""},
                 {"RUX", "LOOKUP", "ARRAYSEARCH", handle});
        return nullptr;
    }
    // The flag says that varSearches has an entry for this variable, so the table lookup is spared
    // for arrays without open searches. Starting and ending searches must keep the flag and the
    // entry in step.
    if (varPtr->flags & VF_SEARCHED) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varSearches, varPtr);
        if (hPtr != nullptr) {
            for (auto *searchPtr = static_cast<ArraySearchRecord *>(Rux_GetHashValue(hPtr));
                 searchPtr != nullptr; searchPtr = searchPtr->next) {
                if (searchPtr->id == id) {
                    return searchPtr;
                }
            }
        }
    }
    RuxRaise(interp, {"couldn't find search \"", handle, "\""},
             {"RUX", "LOOKUP", "ARRAYSEARCH", handle});
    return nullptr;
}

// The shared start of anymore, nextelement and donesearch.
ArraySearchRecord *SearchOf(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Rux_Var **varPtrPtr) {
    // A null return means that the message is already set, so callers just return RUX_ERROR. On
    // success varPtrPtr holds the array's record, which donesearch needs to find the head of the
    // list.
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName searchId");
        return nullptr;
    }
    // Array traces run here, before the handle is resolved. A trace that ends the search or unsets
    // the array is thus noticed, and no search pointer is kept across script.
    bool isArray;
    if (LocateArray(interp, objv[1], varPtrPtr, &isArray) != RUX_OK) {
        return nullptr;
    }
    if (!isArray) {
        NotArrayError(interp, objv[1]);
        return nullptr;
    }
    return ParseSearchId(interp, *varPtrPtr, objv[1], objv[2]);
}

// Moves a search to its next defined element, or null when it is done.
Rux_HashEntry *PeekSearch(ArraySearchRecord *searchPtr) {
    // Two entries are held between calls: nextEntry, the element to hand out next, and
    // walk.nextEntryPtr, the one the walk steps to after it. With A and B chained in one bucket
    // and C in a later one, the start holds A and B; once A is consumed, B moves up with its hold;
    // once B is consumed, the walk has no next entry, so C is fetched and held anew.
    for (;;) {
        if (searchPtr->nextEntry == nullptr) {
            // The walk's next entry, when it has one, is held already: the
            // hold passes on to nextEntry.
            const bool held = searchPtr->walk.nextEntryPtr != nullptr;
            // This call overwrites walk.nextEntryPtr, which is why held is worked out beforehand.
            // Afterwards it can no longer be told whether the returned entry came with a hold.
            searchPtr->nextEntry = Rux_NextHashEntry(&searchPtr->walk);
            if (searchPtr->nextEntry == nullptr) {
                return nullptr;
            }
            if (!held) {
                RuxHoldVar(EntryVar(searchPtr->nextEntry));
            }
            // The walk now points at a new following entry, and it needs its own hold so that it
            // is still there when the search comes back, possibly after much other script has run.
            RuxHoldVar(EntryVar(searchPtr->walk.nextEntryPtr));
        }
        // An element unset since it was fetched stays in the table while held, but without a
        // value. It is released and the loop goes on, so neither anymore nor nextelement reports
        // it.
        if (!RuxIsVarUndefined(RuxVarHashGetValue(searchPtr->nextEntry))) {
            return searchPtr->nextEntry;
        }
        LetGoEntry(searchPtr->nextEntry);
        searchPtr->nextEntry = nullptr;
    }
}

// ------------------------------------------------------ array subcommands

int ArrayAnyMoreCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The element found stays in nextEntry and is not consumed, so repeated calls give the same
    // answer and the following nextelement returns that very element.
    Rux_Var *varPtr;
    ArraySearchRecord *searchPtr = SearchOf(interp, objc, objv, &varPtr);
    if (searchPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(PeekSearch(searchPtr) != nullptr));
    return RUX_OK;
}

int ArrayNextElementCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Var *varPtr;
    ArraySearchRecord *searchPtr = SearchOf(interp, objc, objv, &varPtr);
    if (searchPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_HashEntry *hPtr = PeekSearch(searchPtr);
    // At the end of the walk the result is left untouched and the command still succeeds. A script
    // tells the end from an element with an empty name by asking anymore.
    if (hPtr != nullptr) {
        // The key goes into the result before the entry is let go, because the cleanup may remove
        // the entry and its key with it.
        Rux_SetObjResult(interp, RuxVarHashGetKey(RuxVarHashGetValue(hPtr)));
        // Clearing nextEntry is what consumes the element: the next PeekSearch then steps the
        // walk. It also keeps RuxFreeArraySearch from releasing the same hold twice.
        searchPtr->nextEntry = nullptr;
        LetGoEntry(hPtr);
    }
    return RUX_OK;
}

int ArrayDoneSearchCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *varPtr;
    ArraySearchRecord *searchPtr = SearchOf(interp, objc, objv, &varPtr);
    if (searchPtr == nullptr) {
        return RUX_ERROR;
    }
    // No null check is needed here: SearchOf found the search through this same entry, so the
    // entry exists and its list contains searchPtr.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varSearches, varPtr);
    auto *headPtr = static_cast<ArraySearchRecord *>(Rux_GetHashValue(hPtr));
    if (headPtr == searchPtr) {
        // When the last search goes, the table entry and VF_SEARCHED go together. An entry left
        // behind would point to a freed record, and a flag left behind would promise an entry that
        // is not there.
        if (searchPtr->next == nullptr) {
            Rux_DeleteHashEntry(hPtr);
            varPtr->flags &= ~VF_SEARCHED;
        } else {
            Rux_SetHashValue(hPtr, searchPtr->next);
        }
    } else {
        // The list is singly linked, so the predecessor is found by walking from the head. The
        // loop has no end test because searchPtr is known to be in the list. With searches 3, 2, 1
        // and search 2 ending, prevPtr stops at 3, which is then linked to 1.
        ArraySearchRecord *prevPtr = headPtr;
        while (prevPtr->next != searchPtr) {
            prevPtr = prevPtr->next;
        }
        prevPtr->next = searchPtr->next;
    }
    // The record is freed after it has been unlinked, as RuxFreeArraySearch does not touch the
    // list.
    RuxFreeArraySearch(searchPtr);
    return RUX_OK;
}

// Opens a search, puts it at the front of the variable's list and returns a handle of the form
// s-number-name. The first element is fetched here already, so the search starts with nextEntry
// filled.
int ArrayStartSearchCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName");
        return RUX_ERROR;
    }
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!isArray) {
        return NotArrayError(interp, objv[1]);
    }
    // No path after this allocation returns early, so the record always ends up in varSearches,
    // from where donesearch can free it.
    auto *searchPtr = reinterpret_cast<ArraySearchRecord *>(Rux_Alloc(sizeof(ArraySearchRecord)));
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&iPtr->varSearches, varPtr, &isNew);
    if (isNew) {
        searchPtr->id = 1;
        searchPtr->next = nullptr;
        varPtr->flags |= VF_SEARCHED;
    } else {
        auto *headPtr = static_cast<ArraySearchRecord *>(Rux_GetHashValue(hPtr));
        // New searches go in at the head, so the head has the highest number and adding one cannot
        // clash with an open search. A number can come back: with 1 and 2 open, ending 2 makes the
        // next search 2 again.
        searchPtr->id = headPtr->id + 1;
        searchPtr->next = headPtr;
    }
    searchPtr->array = varPtr;
    searchPtr->nextEntry = Rux_FirstHashEntry(&varPtr->value.tablePtr->table, &searchPtr->walk);
    // These two holds set up what PeekSearch relies on: both the element to hand out and the
    // walk's following entry are held from the start.
    RuxHoldVar(EntryVar(searchPtr->nextEntry));
    RuxHoldVar(EntryVar(searchPtr->walk.nextEntryPtr));
    Rux_SetHashValue(hPtr, searchPtr);

    char idText[24];
    snprintf(idText, sizeof idText, "%d", searchPtr->id);
    // The name is the one given in this call, not a full name, since ParseSearchId later compares
    // it with the array argument as written. Number 1 on array a gives s-1-a.
    RuxSetResultPieces(interp, {"s-", idText, "-", Rux_GetString(objv[1])});
    return RUX_OK;
}

// Appends the names of the defined elements that match patternObj (all of
// them when it is null); a pattern without glob characters, or an exact one,
// is looked up instead of walking the table.
void AppendElementNames(Rux_Obj *listPtr, VarHashTable *tablePtr, Rux_Obj *patternObj,
                        bool exact) {
    // With a null pattern the exact flag has no effect and the whole table is walked. No traces
    // run in here, so the table cannot change under the walk.
    const char *pattern = patternObj != nullptr ? Rux_GetString(patternObj) : nullptr;
    if (pattern != nullptr && (exact || RuxIsGlobFree(pattern))) {
        Rux_Var *elPtr = RuxVarHashFindVar(tablePtr, patternObj);
        // A table can contain elements without a value, for instance ones kept by a hold or a
        // trace. They are skipped both here and in the walk, so the two ways give the same names.
        if (elPtr != nullptr && !RuxIsVarUndefined(elPtr)) {
            Rux_ListObjAppendElement(nullptr, listPtr, RuxVarHashGetKey(elPtr));
        }
        return;
    }
    Rux_HashSearch search;
    for (Rux_Var *elPtr = VarHashFirstVar(tablePtr, &search); elPtr != nullptr;
         elPtr = VarHashNextVar(&search)) {
        if (RuxIsVarUndefined(elPtr)) {
            continue;
        }
        Rux_Obj *namePtr = RuxVarHashGetKey(elPtr);
        if (pattern == nullptr || Rux_StringMatch(Rux_GetString(namePtr), pattern)) {
            Rux_ListObjAppendElement(nullptr, listPtr, namePtr);
        }
    }
}

int ArrayExistsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName");
        return RUX_ERROR;
    }
    // An unknown name, a scalar and an unset array all give 0 and no error. An error comes from an
    // array trace that fails.
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(isArray));
    return RUX_OK;
}

int ArrayGetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName ?pattern?");
        return RUX_ERROR;
    }
    Rux_Obj *varNameObj = objv[1];
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, varNameObj, &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    // A name that is no array gives an empty result rather than an error, as it also does for
    // names and unset; startsearch and statistics do raise an error.
    if (!isArray) {
        return RUX_OK;
    }
    Rux_Obj *patternObj = objc == 3 ? objv[2] : nullptr;
    if (patternObj != nullptr && RuxCheckText(interp, patternObj) != RUX_OK) {
        return RUX_ERROR;
    }

    // Names first: read traces may change the array while values are read.
    Rux_Obj *nameListPtr = Rux_NewObj();
    Rux_IncrRefCount(nameListPtr);
    AppendElementNames(nameListPtr, varPtr->value.tablePtr, patternObj, false);

    // Read traces may unset the whole array. The hold keeps the record alive, because the loop
    // reads its flags after a failed read and the end of the command cleans it up.
    RuxHoldVar(varPtr);
    Rux_Obj *dictPtr = Rux_NewDictObj();
    Rux_IncrRefCount(dictPtr);
    int count;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, nameListPtr, &count, &names);
    int result = RUX_OK;
    for (int i = 0; i < count; i++) {
        // The element is read through the names, not through a saved element record, so its read
        // traces run and an element removed in the meantime simply fails to be found.
        Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, varNameObj, names[i], RUX_LEAVE_ERR_MSG);
        if (valuePtr == nullptr) {
            // A failed read has two outcomes. If the record is still an array, this one element is
            // left out and the rest go on; if the array itself is gone, the command fails with the
            // message left by the read.
            if (RuxIsVarArray(varPtr) && !RuxIsVarUndefined(varPtr)) {
                continue;
            }
            result = RUX_ERROR;
            break;
        }
        Rux_DictObjPut(nullptr, dictPtr, names[i], valuePtr);
    }
    RuxLetGoVar(varPtr);
    // Setting the result on success also replaces a message left by an element that was skipped.
    // On failure that message must stay, so the dictionary is just dropped.
    if (result == RUX_OK) {
        Rux_SetObjResult(interp, dictPtr);
    }
    Rux_DecrRefCount(dictPtr);
    Rux_DecrRefCount(nameListPtr);
    RuxCleanupVar(varPtr, nullptr);
    return result;
}

// Gives the names of defined elements, filtered by an exact, glob or regular expression match.
// Glob is the mode when none is named.
int ArrayNamesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-exact", "-glob", "-regexp", nullptr};
    enum { OPT_EXACT, OPT_GLOB, OPT_REGEXP };
    if (objc < 2 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName ?mode? ?pattern?");
        return RUX_ERROR;
    }
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    int mode = OPT_GLOB;
    // The mode word is checked before the array test, so a bad option is an error even when the
    // array does not exist.
    if (objc == 4 && Rux_GetIndexFromObj(interp, objv[2], options, "option", 0, &mode) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!isArray) {
        return RUX_OK;
    }
    // The pattern is the last argument in both forms: objv[2] without a mode and objv[3] with one.
    // Regular expression mode needs the four-word form, so patternObj cannot be null there.
    Rux_Obj *patternObj = objc > 2 ? objv[objc - 1] : nullptr;
    if (patternObj != nullptr && RuxCheckText(interp, patternObj) != RUX_OK) {
        return RUX_ERROR;
    }

    Rux_Obj *resultPtr = Rux_NewObj();
    if (mode == OPT_REGEXP) {
        // The list is counted here so that the error path can free it by dropping that one
        // reference.
        Rux_IncrRefCount(resultPtr);
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            if (RuxIsVarUndefined(elPtr)) {
                continue;
            }
            Rux_Obj *namePtr = RuxVarHashGetKey(elPtr);
            int matched = Rux_RegExpMatchObj(interp, namePtr, patternObj);
            // A negative answer means that the expression could not be matched at all, for
            // instance because it does not compile. This shows up at the first defined element, so
            // an array without any defined elements gives an empty list instead of an error.
            if (matched < 0) {
                Rux_DecrRefCount(resultPtr);
                return RUX_ERROR;
            }
            if (matched) {
                Rux_ListObjAppendElement(nullptr, resultPtr, namePtr);
            }
        }
        Rux_SetObjResult(interp, resultPtr);
        Rux_DecrRefCount(resultPtr);
        return RUX_OK;
    }
    AppendElementNames(resultPtr, varPtr->value.tablePtr, patternObj, mode == OPT_EXACT);
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int ArraySetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName list");
        return RUX_ERROR;
    }
    // The work is in RuxArraySet, which creates the variable if needed. LocateArray is not used,
    // so this command does not run array traces by that route.
    return RuxArraySet(interp, objv[1], objv[2]);
}

int ArraySizeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName");
        return RUX_ERROR;
    }
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    // The elements are counted by a walk, since the table may contain entries without a value that
    // must not be counted. The cost therefore grows with the array, and a name that is no array
    // gives 0.
    int size = 0;
    if (isArray) {
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            if (!RuxIsVarUndefined(elPtr)) {
                size++;
            }
        }
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(size));
    return RUX_OK;
}

int ArrayStatsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName");
        return RUX_ERROR;
    }
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, objv[1], &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!isArray) {
        return NotArrayError(interp, objv[1]);
    }
    // This looks at the raw hash table, so entries without a value are part of the figures, unlike
    // in the size command.
    char *stats = Rux_HashStats(&varPtr->value.tablePtr->table);
    if (stats == nullptr) {
        RuxSetResultPieces(interp, {"error reading array statistics"});
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(stats, -1));
    // The text was allocated by Rux_HashStats and belongs to this command, which has to free it
    // once the result object is made.
    Rux_Free(stats);
    return RUX_OK;
}

int ArrayUnsetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "arrayName ?pattern?");
        return RUX_ERROR;
    }
    Rux_Obj *varNameObj = objv[1];
    Rux_Var *varPtr;
    bool isArray;
    if (LocateArray(interp, varNameObj, &varPtr, &isArray) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!isArray) {
        return RUX_OK;
    }
    // Without a pattern the variable itself is unset, not just its elements, so afterwards the
    // name is no longer an array. With a pattern, even one that matches everything, the array
    // stays and may end up empty.
    if (objc == 2) {
        return RuxObjUnsetVar2(interp, varNameObj, nullptr, 0);
    }
    Rux_Obj *patternObj = objv[2];
    const char *pattern = Rux_GetString(patternObj);
    VarHashTable *tablePtr = varPtr->value.tablePtr;
    // A pattern without glob characters can match one element at most, so a single lookup replaces
    // both walks and the gathering below. A missing element is not an error.
    if (RuxIsGlobFree(pattern)) {
        Rux_Var *elPtr = RuxVarHashFindVar(tablePtr, patternObj);
        if (elPtr != nullptr && !RuxIsVarUndefined(elPtr)) {
            return RuxPtrUnsetVar(interp, elPtr, varPtr, varNameObj, patternObj, 0, -1);
        }
        return RUX_OK;
    }

    // The matching elements are gathered, each held, before any trace can
    // run: a trace that adds elements may rebuild the table and reorder the
    // walk, and one that unsets others must not free what is still to come.
    // An element whose table a trace deleted is gone: it is not unset again.
    int count = 0;
    Rux_HashSearch search;
    for (Rux_Var *elPtr = VarHashFirstVar(tablePtr, &search); elPtr != nullptr;
         elPtr = VarHashNextVar(&search)) {
        // The first walk only counts, to size the block of pointers. For elements a1, a2 and b
        // with the pattern a* it counts 2. No script runs between the two walks, so the second one
        // finds the same elements and cannot write past the block.
        count += !RuxIsVarUndefined(elPtr) &&
                 Rux_StringMatch(Rux_GetString(RuxVarHashGetKey(elPtr)), pattern);
    }
    if (count == 0) {
        return RUX_OK;
    }
    auto **matches = reinterpret_cast<Rux_Var **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Var *) * static_cast<size_t>(count))));
    int held = 0;
    for (Rux_Var *elPtr = VarHashFirstVar(tablePtr, &search); elPtr != nullptr;
         elPtr = VarHashNextVar(&search)) {
        if (RuxIsVarUndefined(elPtr)) {
            // Leftover records without a value are tidied on the way. This may remove the current
            // entry, which the walk allows because it has already noted the entry that follows.
            RuxCleanupVar(elPtr, nullptr);
        } else if (Rux_StringMatch(Rux_GetString(RuxVarHashGetKey(elPtr)), pattern)) {
            RuxHoldVar(elPtr);
            matches[held++] = elPtr;
        }
    }

    // Unset traces may remove the array while the loop runs, and each call below still passes
    // varPtr, so the array record is held as well.
    RuxHoldVar(varPtr);
    int result = RUX_OK;
    for (int i = 0; i < held; i++) {
        Rux_Var *elPtr = matches[i];
        // After the first failure the loop does not stop but skips the unsetting, because the
        // remaining elements still have holds that must be released. Elements that a trace has
        // already unset are skipped in the same way.
        if (result == RUX_OK && !RuxIsVarEntryGone(elPtr) && !RuxIsVarUndefined(elPtr) &&
            RuxPtrUnsetVar(interp, elPtr, varPtr, varNameObj, RuxVarHashGetKey(elPtr), 0, -1) !=
                RUX_OK) {
            result = RUX_ERROR;
        }
        RuxLetGoVar(elPtr);
        RuxCleanupVar(elPtr, nullptr);
    }
    Rux_Free(reinterpret_cast<char *>(matches));
    RuxLetGoVar(varPtr);
    RuxCleanupVar(varPtr, nullptr);
    return result;
}

// Pairs each subcommand name with its procedure; exists, set and unset also have a compile
// procedure. The row of nulls ends the table and must stay last, as RuxInitArrayCmd passes the
// table without a count.
constexpr EnsembleMapEntry arrayImplMap[] = {
    {"anymore", ArrayAnyMoreCmd, nullptr, nullptr, nullptr, 0},
    {"donesearch", ArrayDoneSearchCmd, nullptr, nullptr, nullptr, 0},
    {"exists", ArrayExistsCmd, RuxCompileArrayExistsCmd, nullptr, nullptr, 0},
    {"get", ArrayGetCmd, nullptr, nullptr, nullptr, 0},
    {"names", ArrayNamesCmd, nullptr, nullptr, nullptr, 0},
    {"nextelement", ArrayNextElementCmd, nullptr, nullptr, nullptr, 0},
    {"set", ArraySetCmd, RuxCompileArraySetCmd, nullptr, nullptr, 0},
    {"size", ArraySizeCmd, nullptr, nullptr, nullptr, 0},
    {"startsearch", ArrayStartSearchCmd, nullptr, nullptr, nullptr, 0},
    {"statistics", ArrayStatsCmd, nullptr, nullptr, nullptr, 0},
    {"unset", ArrayUnsetCmd, RuxCompileArrayUnsetCmd, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// Turns an undefined record into an empty array; anything else but an array
// cannot be one.
int MakeSureArray(Rux_Interp *interp, Rux_Obj *arrayNameObj, Rux_Var *varPtr) {
    // A record that is already an array is left as it is, with its elements. This is why array set
    // with an empty list does not clear an array.
    if (RuxIsVarArray(varPtr)) {
        return RUX_OK;
    }
    // A record whose namespace is gone, reached through a link, takes no
    // array, as it takes no value.
    if (RuxIsVarElement(varPtr) || !RuxIsVarUndefined(varPtr) || RuxIsVarEntryGone(varPtr)) {
        // The message separates two cases: an undefined record whose namespace is gone is reported
        // as dangling, while a scalar or an array element is reported as not being an array.
        RuxObjVarErrMsg(interp, arrayNameObj, nullptr, "array set",
                        RuxIsVarEntryGone(varPtr) && RuxIsVarUndefined(varPtr) ? danglingVar
                                                                                : needArray,
                        -1);
        Rux_SetErrorCode(interp, "RUX", "WRITE", "ARRAY", nullptr);
        return RUX_ERROR;
    }
    // The new element table belongs to the same namespace as the table that contains the variable.
    // A variable not stored in a hash table, such as a compiled local, has no such table and gets
    // null.
    Namespace *nsPtr = nullptr;
    if (RuxIsVarHashed(varPtr)) {
        nsPtr = RuxVarHashTableOf(varPtr)->namespacePtr;
    }
    auto *tablePtr = reinterpret_cast<VarHashTable *>(Rux_Alloc(sizeof(VarHashTable)));
    RuxInitVarHashTable(tablePtr, nsPtr);
    // The table is initialized before the record is marked as an array, and the flag and the
    // pointer are set together, since everything that sees VF_ARRAY uses value.tablePtr.
    varPtr->flags = (varPtr->flags & ~VF_LINK) | VF_ARRAY;
    varPtr->value.tablePtr = tablePtr;
    return RUX_OK;
}

// The array record of array set is held while its elements are written: a
// write trace may unset the whole array or delete its namespace, and the
// writes after it then make the record an array again (or report why not).
void LetGoArray(Rux_Var *varPtr) {
    RuxLetGoVar(varPtr);
    RuxCleanupVar(varPtr, nullptr);
}

// Looks the element up, creating it if missing, and then writes it, so write traces run once for
// each pair. Both steps leave their message, and the caller just stops at RUX_ERROR.
int SetElement(Rux_Interp *interp, Rux_Obj *arrayNameObj, Rux_Var *varPtr, Rux_Obj *keyPtr,
               Rux_Obj *valuePtr) {
    Rux_Var *elemVarPtr = RuxLookupArrayElement(interp, arrayNameObj, keyPtr, RUX_LEAVE_ERR_MSG,
                                                "set", 1, 1, varPtr, -1);
    if (elemVarPtr == nullptr ||
        RuxPtrSetVar(interp, elemVarPtr, varPtr, arrayNameObj, keyPtr, valuePtr,
                     RUX_LEAVE_ERR_MSG, -1) == nullptr) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

// ------------------------------------------------------ info helpers

inline bool DefinedOrDeclared(Rux_Var *varPtr) {
    // A variable that was declared by the variable command but never given a value still counts
    // here. The listings of info vars use this test, while info globals asks for a value.
    return !RuxIsVarUndefined(varPtr) || (varPtr->flags & VF_DECLARED);
}

// The defined locals of the current procedure frame that match: compiled
// ones in slot order, then the run-time ones.
void AppendLocals(Rux_Interp *interp, Rux_Obj *listPtr, const char *pattern, bool includeLinks) {
    // includeLinks separates the two callers: info vars passes true and so shows names linked by
    // global, upvar or variable, while info locals passes false and leaves them out.
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    LocalCache *cachePtr = framePtr->localCache;
    Rux_Var *varPtr = framePtr->compiledLocals;
    for (int i = 0; i < framePtr->compiledLocalCount; i++, varPtr++) {
        // Slot i has its name at index i of the cache. Slots beyond the cache's count, or with a
        // null name, have nothing to show and are skipped.
        Rux_Obj *namePtr =
            (cachePtr != nullptr && i < cachePtr->nameCount) ? cachePtr->names[i] : nullptr;
        if (namePtr == nullptr || RuxIsVarUndefined(varPtr) ||
            (!includeLinks && RuxIsVarLink(varPtr))) {
            continue;
        }
        if (pattern == nullptr || Rux_StringMatch(Rux_GetString(namePtr), pattern)) {
            Rux_ListObjAppendElement(interp, listPtr, namePtr);
        }
    }
    // The frame has a table only if variables were added at run time, so a null pointer is normal
    // here.
    if (framePtr->variableTable != nullptr) {
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(framePtr->variableTable, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            if (RuxIsVarUndefined(elPtr) || (!includeLinks && RuxIsVarLink(elPtr))) {
                continue;
            }
            Rux_Obj *namePtr = RuxVarHashGetKey(elPtr);
            if (pattern == nullptr || Rux_StringMatch(Rux_GetString(namePtr), pattern)) {
                Rux_ListObjAppendElement(interp, listPtr, namePtr);
            }
        }
    }
}

// A method body also sees the variables its declarer declared, set or not
// (they resolve to the object's namespace when used): those of the object
// for a per-object method, else those of the class.
void AppendDeclaredVars(Rux_Interp *interp, Rux_Obj *listPtr, const char *pattern) {
    // This must run after AppendLocals, because it leaves out names that are already in the list.
    // Names are added without any check for a value.
    auto *contextPtr = static_cast<RuxOOCallContext *>(RuxAsInterp(interp)->variableFrame->clientData);
    if (contextPtr == nullptr || contextPtr->callPtr == nullptr) {
        return;
    }
    const RuxOOMethod *mPtr = contextPtr->callPtr->chain[contextPtr->index].mPtr;
    int count = 0;
    Rux_Obj *const *names = nullptr;
    if (mPtr->declaringObjectPtr != nullptr) {
        count = mPtr->declaringObjectPtr->variables.num;
        names = mPtr->declaringObjectPtr->variables.list;
    } else if (mPtr->declaringClassPtr != nullptr) {
        count = mPtr->declaringClassPtr->variables.num;
        names = mPtr->declaringClassPtr->variables.list;
    }
    int listed;
    Rux_Obj **elements;
    for (int i = 0; i < count; i++) {
        int length;
        const char *name = Rux_GetStringFromObj(names[i], &length);
        if (pattern != nullptr && !Rux_StringMatch(name, pattern)) {
            continue;
        }
        // The elements are fetched again on each round, because appending to the list may have
        // moved its array of pointers. If x is already listed as a local and the declared names
        // are x and y, just y is added.
        Rux_ListObjGetElements(nullptr, listPtr, &listed, &elements);
        bool seen = false;
        for (int j = 0; j < listed && !seen; j++) {
            int otherLength;
            const char *other = Rux_GetStringFromObj(elements[j], &otherLength);
            // The lengths are compared first, so memcmp never reads past the shorter name, and
            // names with null bytes inside are compared in full.
            seen = otherLength == length && memcmp(other, name, static_cast<size_t>(length)) == 0;
        }
        if (!seen) {
            Rux_ListObjAppendElement(interp, listPtr, names[i]);
        }
    }
}

// Qualified patterns get full names, so that the names can be used from another namespace.
// Unqualified ones get the bare table key.
void AppendVarName(Rux_Interp *interp, Rux_Obj *listPtr, Rux_Var *varPtr, bool fullName) {
    if (fullName) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_GetVariableFullName(interp, varPtr, namePtr);
        Rux_ListObjAppendElement(interp, listPtr, namePtr);
    } else {
        Rux_ListObjAppendElement(interp, listPtr, RuxVarHashGetKey(varPtr));
    }
}

} // namespace

extern "C" {

// Releases the two holds a search keeps, on its pending element and on the walk's following entry,
// and then frees the record. The caller must take the record out of the varSearches list itself.
// Either entry may be null.
void RuxFreeArraySearch(ArraySearchRecord *searchPtr) {
    LetGoEntry(searchPtr->nextEntry);
    LetGoEntry(searchPtr->walk.nextEntryPtr);
    Rux_Free(reinterpret_cast<char *>(searchPtr));
}

// The listing depends on the frame and the pattern. In a procedure, an unqualified pattern lists
// locals and, in a method, declared variables as well. Otherwise the variables of a namespace are
// listed, followed by the globals it does not hide when the pattern is unqualified.
int RuxInfoVarsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    Namespace *globalNsPtr = iPtr->globalNamespace;
    Namespace *nsPtr = iPtr->variableFrame->namespacePtr;
    const char *pattern = nullptr;
    const char *simplePattern = nullptr;
    bool qualified = false;
    if (objc == 2) {
        pattern = Rux_GetString(objv[1]);
        Namespace *dummy1Ptr, *dummy2Ptr;
        RuxGetNamespaceForQualName(interp, pattern, nullptr, 0, &nsPtr, &dummy1Ptr, &dummy2Ptr,
                                   &simplePattern);
        // A pattern that names an unknown namespace matches nothing, so the result stays empty and
        // no error is raised.
        if (nsPtr == nullptr) {
            return RUX_OK;
        }
        // The two pointers are compared, not the texts: the simple part points into the pattern
        // itself. For foo::x* it starts five characters in, so the pattern is qualified; for x*
        // both pointers are equal.
        qualified = simplePattern != pattern;
    }

    Rux_Obj *listPtr = Rux_NewObj();
    if (!IsProcFrame(iPtr->variableFrame) || qualified) {
        // A tail without glob characters names one variable, so a lookup in the namespace, and
        // then perhaps in the global one, replaces the walks.
        if (simplePattern != nullptr && RuxIsGlobFree(simplePattern)) {
            Rux_Obj *simplePtr = Rux_NewStringObj(simplePattern, -1);
            Rux_IncrRefCount(simplePtr);
            Rux_Var *varPtr = RuxVarHashFindVar(&nsPtr->varTable, simplePtr);
            // A record found here hides the global of the same name even if it has no value and is
            // not declared; the global is then not tried. The walk below follows the same rule.
            if (varPtr != nullptr) {
                if (DefinedOrDeclared(varPtr)) {
                    AppendVarName(interp, listPtr, varPtr, qualified);
                }
            } else if (!qualified && nsPtr != globalNsPtr) {
                varPtr = RuxVarHashFindVar(&globalNsPtr->varTable, simplePtr);
                if (varPtr != nullptr && DefinedOrDeclared(varPtr)) {
                    AppendVarName(interp, listPtr, varPtr, false);
                }
            }
            Rux_DecrRefCount(simplePtr);
        } else {
            Rux_HashSearch search;
            for (Rux_Var *varPtr = VarHashFirstVar(&nsPtr->varTable, &search); varPtr != nullptr;
                 varPtr = VarHashNextVar(&search)) {
                if (DefinedOrDeclared(varPtr) &&
                    (simplePattern == nullptr ||
                     Rux_StringMatch(Rux_GetString(RuxVarHashGetKey(varPtr)), simplePattern))) {
                    AppendVarName(interp, listPtr, varPtr, qualified);
                }
            }
            // Globals come second and are left out if the namespace has a record of the same name,
            // so no name is listed twice. When the namespace is the global one, the second walk
            // would repeat the first and is skipped.
            if (!qualified && nsPtr != globalNsPtr) {
                for (Rux_Var *varPtr = VarHashFirstVar(&globalNsPtr->varTable, &search);
                     varPtr != nullptr; varPtr = VarHashNextVar(&search)) {
                    Rux_Obj *namePtr = RuxVarHashGetKey(varPtr);
                    if (DefinedOrDeclared(varPtr) &&
                        (simplePattern == nullptr ||
                         Rux_StringMatch(Rux_GetString(namePtr), simplePattern)) &&
                        RuxVarHashFindVar(&nsPtr->varTable, namePtr) == nullptr) {
                        AppendVarName(interp, listPtr, varPtr, false);
                    }
                }
            }
        }
    } else {
        AppendLocals(interp, listPtr, simplePattern, true);
        // Only method frames reach AppendDeclaredVars, which reads the frame's clientData as a
        // method call context. For another kind of frame that cast would not hold.
        if (iPtr->variableFrame->frameFlags & FRAME_IS_METHOD) {
            AppendDeclaredVars(interp, listPtr, simplePattern);
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int RuxInfoGlobalsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    const char *pattern = nullptr;
    if (objc == 2) {
        pattern = Rux_GetString(objv[1]);
        // Leading colons are dropped because the table keys are bare names: ::x* is matched as x*.
        // A single leading colon is part of the name and stays.
        if (pattern[0] == ':' && pattern[1] == ':') {
            while (*pattern == ':') {
                pattern++;
            }
        }
    }
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_HashSearch search;
    for (Rux_Var *varPtr = VarHashFirstVar(&iPtr->globalNamespace->varTable, &search);
         varPtr != nullptr; varPtr = VarHashNextVar(&search)) {
        // A declared global without a value is left out here, though info vars would list it.
        if (RuxIsVarUndefined(varPtr)) {
            continue;
        }
        Rux_Obj *namePtr = RuxVarHashGetKey(varPtr);
        if (pattern == nullptr || Rux_StringMatch(Rux_GetString(namePtr), pattern)) {
            Rux_ListObjAppendElement(interp, listPtr, namePtr);
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int RuxInfoLocalsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    // Outside a procedure there are no locals, so the result stays empty and the pattern is not
    // looked at.
    if (!IsProcFrame(RuxAsInterp(interp)->variableFrame)) {
        return RUX_OK;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    AppendLocals(interp, listPtr, objc == 2 ? Rux_GetString(objv[1]) : nullptr, false);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// Takes a dictionary or a flat list of names and values, or null to just make the variable an
// array. Pairs are written in order, so a name that occurs twice in a list ends with its last
// value. If a write fails, the pairs before it stay written.
int RuxArraySet(Rux_Interp *interp, Rux_Obj *arrayNameObj, Rux_Obj *arrayElemObj) {
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, arrayNameObj, nullptr, RUX_LEAVE_ERR_MSG, "set",
                                        1, 1, &arrayPtr);
    if (varPtr == nullptr) {
        return RUX_ERROR;
    }
    // An array record here means that the name is itself an element, such as a(b), which cannot be
    // an array. The lookup may just have created that element, so it is cleaned up before the
    // error is raised.
    if (arrayPtr != nullptr) {
        RuxCleanupVar(varPtr, arrayPtr);
        RuxObjVarErrMsg(interp, arrayNameObj, nullptr, "set", needArray, -1);
        Rux_SetErrorCode(interp, "RUX", "LOOKUP", "VARNAME", Rux_GetString(arrayNameObj),
                         nullptr);
        return RUX_ERROR;
    }
    if (arrayElemObj == nullptr) {
        return MakeSureArray(interp, arrayNameObj, varPtr);
    }

    // A value that is already a dictionary is walked as one, so it does not have to be turned into
    // a list.
    if (arrayElemObj->typePtr == &ruxDictType) {
        int size;
        if (Rux_DictObjSize(interp, arrayElemObj, &size) != RUX_OK) {
            return RUX_ERROR;
        }
        // With no pairs the write loop would never touch the variable, so the array is made
        // explicitly. The list branch does the same.
        if (size == 0) {
            return MakeSureArray(interp, arrayNameObj, varPtr);
        }
        // A private copy: write traces may change the caller's dictionary.
        Rux_Obj *copyPtr = Rux_DuplicateObj(arrayElemObj);
        Rux_IncrRefCount(copyPtr);
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        int result = RUX_OK;
        // The hold spans the whole loop, since SetElement gets the same record for each pair and a
        // write trace may have unset it in between.
        RuxHoldVar(varPtr);
        Rux_DictObjFirst(interp, copyPtr, &search, &keyPtr, &valuePtr, &done);
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            if (SetElement(interp, arrayNameObj, varPtr, keyPtr, valuePtr) != RUX_OK) {
                result = RUX_ERROR;
                break;
            }
        }
        // The walk is closed before the copy is released, also after an early break, because the
        // search still refers to the dictionary.
        Rux_DictObjDone(&search);
        Rux_DecrRefCount(copyPtr);
        LetGoArray(varPtr);
        return result;
    }

    int elemLen;
    Rux_Obj **elemPtrs;
    if (Rux_ListObjGetElements(interp, arrayElemObj, &elemLen, &elemPtrs) != RUX_OK) {
        return RUX_ERROR;
    }
    // The parity is checked before anything is written, so a list such as a 1 b fails without
    // setting a.
    if (elemLen & 1) {
        return RuxRaise(interp, {"list must have an even number of elements"},
                        {"RUX", "ARGUMENT", "FORMAT"});
    }
    if (elemLen == 0) {
        return MakeSureArray(interp, arrayNameObj, varPtr);
    }
    // Held on a copy of the list, so traces cannot free the elements.
    Rux_Obj *copyPtr = Rux_NewListObj(elemLen, elemPtrs);
    Rux_IncrRefCount(copyPtr);
    // From here on elemPtrs points into the copy. The pointers fetched before belong to the
    // caller's list, whose element array may go away when a trace changes that list.
    Rux_ListObjGetElements(nullptr, copyPtr, &elemLen, &elemPtrs);
    int result = RUX_OK;
    RuxHoldVar(varPtr);
    for (int i = 0; i < elemLen; i += 2) {
        if (SetElement(interp, arrayNameObj, varPtr, elemPtrs[i], elemPtrs[i + 1]) != RUX_OK) {
            result = RUX_ERROR;
            break;
        }
    }
    Rux_DecrRefCount(copyPtr);
    LetGoArray(varPtr);
    return result;
}

// Creates the array command as an ensemble over arrayImplMap and hands back the command from
// RuxMakeEnsemble.
Rux_Command *RuxInitArrayCmd(Rux_Interp *interp) {
    return RuxMakeEnsemble(interp, "array", arrayImplMap);
}

// ------------------------------------------------------ commands

int Rux_SetObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *valuePtr;
    // Both forms end with the value returned by the variable access. After a write this is the
    // returned object rather than objv[2], so a change made by a write trace can show in the
    // result.
    if (objc == 2) {
        valuePtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    } else if (objc == 3) {
        valuePtr = Rux_ObjSetVar2(interp, objv[1], nullptr, objv[2], RUX_LEAVE_ERR_MSG);
    } else {
        Rux_WrongNumArgs(interp, 1, objv, "varName ?newValue?");
        return RUX_ERROR;
    }
    if (valuePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, valuePtr);
    return RUX_OK;
}

int Rux_UnsetObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc == 1) {
        return RUX_OK;
    }
    // The flags have two uses: they ask for error messages, and in the loop they tell whether a
    // failure ends the command. With -nocomplain they are 0, and every name is tried.
    int flags = RUX_LEAVE_ERR_MSG;
    int i = 1;
    if (RuxCheckText(interp, objv[i]) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[i]);
    // A first word that starts with a dash but is neither -nocomplain nor -- is an ordinary
    // variable name. To unset a variable that is itself called -nocomplain, put -- in front of it.
    if (name[0] == '-') {
        if (strcmp(name, "-nocomplain") == 0) {
            i++;
            // The option without names is accepted and does nothing; without this return, objv[i]
            // would be read past the last argument.
            if (i == objc) {
                return RUX_OK;
            }
            flags = 0;
            // A name that cannot have text is no "--", and names nothing.
            name = RuxCheckText(nullptr, objv[i]) == RUX_OK ? Rux_GetString(objv[i]) : "";
        }
        if (strcmp(name, "--") == 0) {
            i++;
        }
    }
    // Names are handled from left to right. Without -nocomplain the first failure stops the
    // command, and the names before it stay unset.
    for (; i < objc; i++) {
        if (RuxObjUnsetVar2(interp, objv[i], nullptr, flags) != RUX_OK &&
            flags == RUX_LEAVE_ERR_MSG) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int Rux_AppendObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "varName ?value ...?");
        return RUX_ERROR;
    }
    Rux_Obj *varValuePtr = nullptr;
    if (objc == 2) {
        // Without values the command is a plain read, so a missing variable is an error. With
        // values, the lookup below creates the variable.
        varValuePtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
        if (varValuePtr == nullptr) {
            return RUX_ERROR;
        }
    } else {
        Rux_Var *arrayPtr;
        Rux_Var *varPtr = RuxObjLookupVarEx(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG, "set",
                                            1, 1, &arrayPtr);
        if (varPtr == nullptr) {
            return RUX_ERROR;
        }
        // Each value's write traces run before the next value is appended.
        RuxHoldVar(varPtr);
        RuxHoldVar(arrayPtr);
        for (int i = 2; i < objc; i++) {
            // A result of zero or more means that the quick append did the work, or failed with
            // that code. A negative one means that it did not apply, and RuxPtrSetVar does the
            // append instead.
            if (const int code = RuxAppendToVarFast(interp, varPtr, arrayPtr, objv[i]); code >= 0) {
                if (code != RUX_OK) {
                    varValuePtr = nullptr;
                    break;
                }
                // The value is read from the record again after each append, since the append may
                // have put a new object there.
                varValuePtr = varPtr->value.objPtr;
                continue;
            }
            varValuePtr = RuxPtrSetVar(interp, varPtr, arrayPtr, objv[1], nullptr, objv[i],
                                       RUX_VAR_APPEND | RUX_LEAVE_ERR_MSG, -1);
            if (varValuePtr == nullptr || varValuePtr == iPtr->emptyValue) {
                break;
            }
        }
        RuxLetGoVar(varPtr);
        RuxLetGoVar(arrayPtr);
        // Cleanup runs on success as well as on failure, after both holds are gone, so a record
        // created by the lookup does not linger if no value was stored.
        RuxCleanupVar(varPtr, arrayPtr);
        if (varValuePtr == nullptr || varValuePtr == iPtr->emptyValue) {
            return RUX_ERROR;
        }
    }
    Rux_SetObjResult(interp, varValuePtr);
    return RUX_OK;
}

int Rux_LappendObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "varName ?value ...?");
        return RUX_ERROR;
    }
    Rux_Obj *newValuePtr;
    if (objc == 2) {
        // The read passes no flags because a missing variable is not an error here: it is created
        // with an empty list. An existing value has to be a valid list, which the length check
        // establishes without changing it.
        newValuePtr = Rux_ObjGetVar2(interp, objv[1], nullptr, 0);
        if (newValuePtr == nullptr) {
            newValuePtr = Rux_ObjSetVar2(interp, objv[1], nullptr, Rux_NewObj(), RUX_LEAVE_ERR_MSG);
            if (newValuePtr == nullptr) {
                return RUX_ERROR;
            }
        } else {
            int numElems;
            if (Rux_ListObjLength(interp, newValuePtr, &numElems) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        Rux_SetObjResult(interp, newValuePtr);
        return RUX_OK;
    }

    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG, "set", 1, 1,
                                        &arrayPtr);
    if (varPtr == nullptr) {
        return RUX_ERROR;
    }
    // Held across the read and the write: a failing read would otherwise
    // clean the undefined record away under us.
    RuxHoldVar(varPtr);
    RuxHoldVar(arrayPtr);
    Rux_Obj *varValuePtr =
        RuxPtrGetVar(interp, varPtr, arrayPtr, objv[1], nullptr, RUX_LEAVE_ERR_MSG, -1);
    bool createdNew = false;
    if (varValuePtr == nullptr) {
        // Missing is no error of lappend: its message and code go.
        Rux_ResetResult(interp);
        varValuePtr = Rux_NewObj();
        createdNew = true;
    } else if (Rux_IsShared(varValuePtr)) {
        varValuePtr = Rux_DuplicateObj(varValuePtr);
        createdNew = true;
    }
    int numElems;
    int result = Rux_ListObjLength(interp, varValuePtr, &numElems);
    if (result == RUX_OK) {
        // Replacing zero elements at the end is an append. With three elements in the list and two
        // values given, objc is 4, so two objects go in at index 3.
        result = Rux_ListObjReplace(interp, varValuePtr, numElems, 0, objc - 2, objv + 2);
    }
    if (result != RUX_OK) {
        // A new object that was never stored has no owner, and raising and dropping its count
        // frees it. An unshared value taken from the variable still belongs to the variable and
        // must not be touched.
        if (createdNew) {
            Rux_IncrRefCount(varValuePtr);
            Rux_DecrRefCount(varValuePtr);
        }
        newValuePtr = nullptr;
    } else {
        // The write is needed even when the list was changed in place, because it is what runs the
        // write traces and gives the final value.
        newValuePtr = RuxPtrSetVar(interp, varPtr, arrayPtr, objv[1], nullptr, varValuePtr,
                                   RUX_LEAVE_ERR_MSG, -1);
    }
    RuxLetGoVar(varPtr);
    RuxLetGoVar(arrayPtr);
    if (RuxIsVarUndefined(varPtr)) {
        RuxCleanupVar(varPtr, arrayPtr);
    }
    if (newValuePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, newValuePtr);
    return RUX_OK;
}

int Rux_GlobalObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    // At namespace or global level there is no local scope to link into, so the command succeeds
    // without looking at its arguments.
    if (!IsProcFrame(iPtr->variableFrame)) {
        return RUX_OK;
    }
    for (int i = 1; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (RuxCheckText(interp, objPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        int len;
        const char *varName = Rux_GetStringFromObj(objPtr, &len);
        const char *tail = varName + len;
        // Scans back from the end for the last pair of colons, and the local name is what follows.
        // In ::a::b it stops at index 4, the second colon of the pair, and the step below moves on
        // to b. A name without a pair runs back to the start and is used whole.
        while (tail > varName && (tail[0] != ':' || tail[-1] != ':')) {
            tail--;
        }
        if (*tail == ':' && tail > varName) {
            tail++;
        }
        Rux_Obj *tailPtr = tail == varName ? objPtr : Rux_NewStringObj(tail, -1);
        // The reference covers both cases, the caller's own object and a new one, so that one
        // release after the call fits either.
        Rux_IncrRefCount(tailPtr);
        int result = ObjMakeUpvar(interp, nullptr, objPtr, nullptr, RUX_GLOBAL_ONLY, tailPtr, 0, -1);
        Rux_DecrRefCount(tailPtr);
        if (result != RUX_OK) {
            return result;
        }
    }
    return RUX_OK;
}

// Takes names and values in pairs, where the last name may lack a value. For variable a 1 b, the
// first round sets a to 1, and the second declares b with no value.
int Rux_VariableObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    for (int i = 1; i < objc; i += 2) {
        Rux_Obj *varNamePtr = objv[i];
        Rux_Var *arrayPtr;
        Rux_Var *varPtr = RuxObjLookupVarEx(interp, varNamePtr, nullptr,
                                            RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG, "define", 1,
                                            0, &arrayPtr);
        // A link made by upvar may lead to an element, even one of an array
        // unset since: that is an element as much as a name with parentheses.
        if (arrayPtr != nullptr || (varPtr != nullptr && RuxIsVarElement(varPtr))) {
            // This test comes before the null check below, so a name such as a(b) gets the message
            // about elements even when the lookup gave no record for it.
            if (varPtr != nullptr && arrayPtr != nullptr) {
                RuxCleanupVar(varPtr, arrayPtr);
            }
            RuxObjVarErrMsg(interp, varNamePtr, nullptr, "define", isArrayElement, -1);
            Rux_SetErrorCode(interp, "RUX", "UPVAR", "LOCAL_ELEMENT", nullptr);
            return RUX_ERROR;
        }
        if (varPtr == nullptr) {
            return RUX_ERROR;
        }
        // A record whose namespace is gone, reached through a link, has no
        // table left to release a hold taken here.
        if (!(varPtr->flags & VF_DECLARED) && !RuxIsVarEntryGone(varPtr)) {
            varPtr->flags |= VF_DECLARED;
            RuxHoldVar(varPtr);
        }
        if (i + 1 < objc &&
            RuxPtrSetVar(interp, varPtr, arrayPtr, varNamePtr, nullptr, objv[i + 1],
                         RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG, -1) == nullptr) {
            return RUX_ERROR;
        }
        // In a procedure the variable is also linked to a local of its last name part. This comes
        // after the write, so a failed write leaves no link behind.
        if (IsProcFrame(iPtr->variableFrame)) {
            const char *varName = Rux_GetString(varNamePtr);
            const char *tail = varName;
            for (const char *cp = varName; *cp != '\0';) {
                // A separator is two or more colons: tail moves only when a colon follows another.
                // For a::b and a:::b the local name is b, while a:b has a single colon and is used
                // whole.
                if (*cp++ == ':') {
                    while (*cp == ':') {
                        tail = ++cp;
                    }
                }
            }
            Rux_Obj *tailPtr = tail == varName ? varNamePtr : Rux_NewStringObj(tail, -1);
            Rux_IncrRefCount(tailPtr);
            int result = ObjMakeUpvar(interp, nullptr, varNamePtr, nullptr, RUX_NAMESPACE_ONLY,
                                      tailPtr, 0, -1);
            Rux_DecrRefCount(tailPtr);
            if (result != RUX_OK) {
                return result;
            }
        }
    }
    return RUX_OK;
}

int Rux_UpvarObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "?level? otherVar localVar ?otherVar localVar ...?");
        return RUX_ERROR;
    }
    CallFrame *framePtr;
    int first;
    // The count of words tells whether a level was given, since the variables come in pairs. With
    // upvar 1 a b objc is 4 and objv[1] is the level; with upvar a b it is 3 and the pairs start
    // at once.
    if (objc % 2 == 0) {
        int result = RuxObjGetFrame(interp, objv[1], &framePtr);
        if (result == -1) {
            return RUX_ERROR;
        }
        // A result of 0 means that the word is not a level at all, and with an even count it
        // cannot be a variable name either. With -1 the message is already set.
        if (result == 0) {
            const char *level = Rux_GetString(objv[1]);
            return RuxRaise(interp, {"bad level \"", level, "\""}, {"RUX", "VALUE", "LEVEL"});
        }
        first = 2;
    } else {
        // A null level asks for the default frame. No word was offered as a level, so there is
        // just the failure case to check.
        if (RuxObjGetFrame(interp, nullptr, &framePtr) == -1) {
            return RUX_ERROR;
        }
        first = 1;
    }
    // Links are made from left to right in the current frame. If one fails, the links before it
    // remain.
    for (int i = first; i + 1 < objc; i += 2) {
        if (ObjMakeUpvar(interp, framePtr, objv[i], nullptr, 0, objv[i + 1], 0, -1) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

} // extern "C"
