// mivoEnsemble.cpp - the class extension's ensembles: commands with named
// parts, each part native, scripted or an ensemble itself, callable by any
// unique abbreviation.
//
// Each ensemble is a core ensemble whose mapping sends every part name to an
// implementation command in a namespace of the ensemble's own; deleting that
// namespace deletes the parts and then the ensemble record.  The core does
// the dispatch and its prefix matching; a word it cannot place comes to
// EnsembleUnknownCmd, which words the error from the sorted part table.
#include "mivoInt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Declared ahead because the two records point at each other: an ensemble lists its parts, and a
// part names the ensemble that owns it and, through that ensemble's parentPart, the chain above
// it.
struct EnsemblePart;

// The registry of one interpreter, reached through the package's MivoObjectInfo. It owns its two
// tables but not the ensembles listed in them; those are freed by DeleteEnsemble, which also takes
// their entries out.
struct EnsembleInfo {
    // Command token to Ensemble, for top-level ensembles and sub-ensembles alike. A core ensemble
    // that was not made here has no entry, which is how RegisteredEnsemble tells the two apart.
    Rux_HashTable ensemblesByCmd;
    // Keyed by the address of the name value kept in the parent part's subEnsNamePtr, not by its
    // text. A lookup must pass that very value; an equal string in another value finds nothing.
    Rux_HashTable subEnsemblesByName;
    // Raised before each ensemble is made and not lowered on deletion, so the first serial is 1
    // and the namespace names built from serials do not come round again.
    int ensembleCounter;
    Rux_Namespace *registryNsPtr;
};

namespace {

// One ensemble, allocated zeroed as raw memory with no constructor run. It is the client data of
// its implementation namespace, so deleting that namespace is what ends it, through
// DeleteEnsemble.
struct Ensemble {
    Rux_Interp *interp;
    // Sorted by ComparePartNames with no duplicate names. Both binary searches and the neighbour
    // test in ComputeMinChars depend on that order.
    EnsemblePart **partList;
    int partCount;
    int partCapacity;
    // Names this ensemble's own namespace, and also the namespace that holds the commands of its
    // direct sub-ensembles.
    int serial;
    Rux_Command *ensembleCmd;
    // The part in the parent ensemble that stands for this one, or null for a top-level ensemble.
    // DeleteSubEnsembleTree clears it before the namespace goes.
    EnsemblePart *parentPart;
    Rux_Namespace *implNsPtr;
    Rux_Obj *namePtr;
    // The registry, or null once the package's teardown freed it: an
    // ensemble that outlives it is deleted without it.
    EnsembleInfo *infoPtr;
    // The full name of ensembleCmd, by which the token is looked up again
    // before it is used: the command may have gone in the meantime.
    Rux_Obj *cmdNamePtr;
    // Set when the namespace went; the record itself stays while a body
    // that defines parts in it holds it (Rux_Preserve).
    int deleted;
};

} // namespace

// One part, in one of two forms. A native or scripted part has objProc, clientData and implNamePtr
// set; a part that stands for a sub-ensemble has subEnsCmd and subEnsNamePtr instead, and no
// implementation command.
struct EnsemblePart {
    char *name;
    Rux_Obj *namePtr;
    Rux_Command *subEnsCmd;
    char *usageText;
    Ensemble *ownerEnsemble;
    Rux_ObjCmdProc *objProc;
    Rux_ClientData clientData;
    // Runs on clientData when the part is deleted, provided clientData is not null.
    // AddEnsemblePart clears it when it has to undo a part, so the caller still owns the data
    // after an error.
    Rux_CmdDeleteProc *deleteProc;
    // The fewest characters of the name that tell it from its neighbours in the table, at most the
    // length of the name itself. FindEnsemblePart compares the typed length with it.
    int minChars;
    // Holds kNativePart or kScriptPart, and stays 0 for a sub-ensemble. EnsembleSubCmd chooses the
    // way to call the part from it.
    int flags;
    Rux_Interp *interp;
    Rux_Obj *implNamePtr;
    // A counted reference that also serves as the key in subEnsemblesByName, so the value has to
    // stay alive as long as that entry may be looked up.
    Rux_Obj *subEnsNamePtr;
};

namespace {

constexpr const char *kCommandsNs = "::mivo::internal::commands";
constexpr int kNativePart = 1;
constexpr int kScriptPart = 2;

// Null when the package's record is gone from the interpreter, and also once MivoFinishEnsemble
// has cleared the registry pointer in it. RegisteredEnsemble accepts such a null and finds
// nothing.
EnsembleInfo *GetEnsembleInfo(Rux_Interp *interp) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    return infoPtr == nullptr ? nullptr : infoPtr->ensembleInfo;
}

// The copy, terminator included, belongs to the caller and is released with Rux_Free;
// DeleteEnsemblePart does that for name and usageText.
char *CopyText(const char *text) {
    size_t length = std::strlen(text);
    char *copy = Rux_Alloc(static_cast<unsigned>(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The order of the part table: the first byte as a signed value, then the
// whole names as strcmp orders them.
int ComparePartNames(const char *a, const char *b) {
    // With a signed first byte, a name that starts with a byte of 0x80 or more sorts before the
    // ASCII names: 0xC3 counts as -61 and 'a' as 97. FindEnsemblePart compares the first byte the
    // same way, and the two must stay in step or its binary search takes wrong turns.
    int c = static_cast<signed char>(a[0]) - static_cast<signed char>(b[0]);
    return c != 0 ? c : std::strcmp(a, b);
}

// Checks a stored token without reading through it: the command is looked up by its recorded full
// name and must turn out to be the same token. A command that was deleted, renamed or replaced
// under that name therefore gives null.
Rux_Command *LiveCommand(Rux_Interp *interp, Rux_Obj *cmdNamePtr, Rux_Command *token) {
    if (cmdNamePtr == nullptr || token == nullptr) {
        return nullptr;
    }
    Rux_Command *found = Rux_FindCommand(interp, Rux_GetString(cmdNamePtr), nullptr, RUX_GLOBAL_ONLY);
    return found == token ? found : nullptr;
}

// Returns the name with one reference already taken for the caller, who has to drop it.
// DeleteEnsemble does so for cmdNamePtr.
Rux_Obj *CommandFullName(Rux_Interp *interp, Rux_Command *token) {
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_GetCommandFullName(interp, token, namePtr);
    Rux_IncrRefCount(namePtr);
    return namePtr;
}

// Builds the name under which Mivo_EnsembleInit creates the command for unplaced words; the two
// spellings must agree. The value comes back without a reference.
Rux_Obj *UnknownHandlerValue() {
    Rux_Obj *handlerPtr = Rux_NewStringObj(kCommandsNs, -1);
    Rux_AppendToObj(handlerPtr, "::ensembles::unknown", -1);
    return handlerPtr;
}

// The mapping of an ensemble as a value the caller may change and store back.
Rux_Obj *MappingOf(Rux_Interp *interp, Rux_Command *token) {
    // Works on a duplicate, because the value the core hands out may be shared and must not be
    // changed in place. The result has no reference yet, so callers take one before they store it.
    // An ensemble without a mapping starts from an empty dictionary.
    Rux_Obj *dictPtr = nullptr;
    Rux_GetEnsembleMappingDict(interp, token, &dictPtr);
    return dictPtr == nullptr ? Rux_NewDictObj() : Rux_DuplicateObj(dictPtr);
}

// Exact search of the sorted table. On a hit posPtr receives the part's index; on a miss it
// receives the index where the name would have to go, which CreateEnsemblePart uses directly. With
// "add" and "set" in the table, "get" gives false and position 1; an empty table gives position 0.
bool FindEnsemblePartIndex(Ensemble *ensPtr, const char *partName, int *posPtr) {
    int first = 0;
    int last = ensPtr->partCount - 1;
    while (first <= last) {
        int pos = (first + last) / 2;
        int cmp = ComparePartNames(partName, ensPtr->partList[pos]->name);
        if (cmp == 0) {
            *posPtr = pos;
            return true;
        }
        if (cmp < 0) {
            last = pos - 1;
        } else {
            first = pos + 1;
        }
    }
    *posPtr = first;
    return false;
}

int CommonPrefix(const char *a, const char *b) {
    int n = 0;
    // Testing a for its end is enough: if b ends first, its terminator differs from the byte in a
    // and the loop stops there too.
    while (a[n] != '\0' && a[n] == b[n]) {
        n++;
    }
    return n;
}

// Because the table is sorted, the names that share the longest prefix with a part stand next to
// it, so two comparisons replace one with every part. A position outside the table is ignored,
// which lets callers pass pos - 1 and pos + 1 unchecked.
void ComputeMinChars(Ensemble *ensPtr, int pos) {
    if (pos < 0 || pos >= ensPtr->partCount) {
        return;
    }
    EnsemblePart *partPtr = ensPtr->partList[pos];
    int minChars = 1;
    if (pos > 0) {
        int n = 1 + CommonPrefix(partPtr->name, ensPtr->partList[pos - 1]->name);
        minChars = n > minChars ? n : minChars;
    }
    if (pos + 1 < ensPtr->partCount) {
        int n = 1 + CommonPrefix(partPtr->name, ensPtr->partList[pos + 1]->name);
        minChars = n > minChars ? n : minChars;
    }
    int length = static_cast<int>(std::strlen(partPtr->name));
    // The cap keeps a full name usable when it is the beginning of another. For "config" and
    // "configure" the common prefix is 6, so both come to 7; "config" is cut back to its length 6,
    // while "configure" needs 7 characters.
    partPtr->minChars = minChars > length ? length : minChars;
}

// Appends one usage line to objPtr: the outermost command, the parts on the way down, then the
// argument text. For part c of sub-ensemble b in ensemble a the result starts "a b c".
void GetEnsemblePartUsage(Rux_Interp *interp, EnsemblePart *partPtr, Rux_Obj *objPtr) {
    // The chain of parts from the outermost ensemble down to this one, as
    // deep as the sub-ensembles go.
    int depth = 0;
    Ensemble *ensPtr = partPtr->ownerEnsemble;
    // Besides counting, this walk leaves ensPtr at the outermost ensemble, whose command name
    // opens the line further down.
    for (EnsemblePart *p = partPtr; p != nullptr; p = ensPtr->parentPart) {
        depth++;
        ensPtr = p->ownerEnsemble;
    }
    auto **chain = reinterpret_cast<EnsemblePart **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(EnsemblePart *) * static_cast<size_t>(depth))));
    int n = 0;
    // Fills the chain from the innermost part outwards; the loop that prints it takes it from the
    // end, which turns the order round. For a, b and c above, chain[0] is c and chain[1] is b.
    for (EnsemblePart *p = partPtr; p != nullptr; p = p->ownerEnsemble->parentPart) {
        chain[n++] = p;
    }
    Rux_DString buffer;
    Rux_DStringInit(&buffer);
    // Names go in as list elements, so one with blanks is quoted and the line can be read back as
    // words. The usage text is appended raw, since it is already a finished phrase.
    Rux_DStringAppendElement(&buffer, Rux_GetCommandName(interp, ensPtr->ensembleCmd));
    while (n > 0) {
        Rux_DStringAppendElement(&buffer, chain[--n]->name);
    }
    Rux_Free(reinterpret_cast<char *>(chain));
    if (partPtr->usageText != nullptr && partPtr->usageText[0] != '\0') {
        Rux_DStringAppend(&buffer, " ", 1);
        Rux_DStringAppend(&buffer, partPtr->usageText, -1);
    }
    // A sub-ensemble has no argument text of its own, so a general phrase stands in for it.
    if (partPtr->subEnsCmd != nullptr && Rux_IsEnsemble(partPtr->subEnsCmd)) {
        Rux_DStringAppend(&buffer, " option ?arg arg ...?", -1);
    }
    Rux_AppendToObj(objPtr, Rux_DStringValue(&buffer), Rux_DStringLength(&buffer));
    Rux_DStringFree(&buffer);
}

// Lists the parts in table order, one to a line and with no newline after the last. The part
// "@error" is not listed but turns into a closing remark that there are further options, and
// "@mivo-builtin_info" is left out without a trace.
void GetEnsembleUsage(Rux_Interp *interp, Ensemble *ensPtr, Rux_Obj *objPtr) {
    bool openEnded = false;
    bool first = true;
    for (int i = 0; i < ensPtr->partCount; i++) {
        EnsemblePart *partPtr = ensPtr->partList[i];
        if (std::strcmp(partPtr->name, "@error") == 0) {
            openEnded = true;
            continue;
        }
        if (std::strcmp(partPtr->name, "@mivo-builtin_info") == 0) {
            continue;
        }
        Rux_AppendToObj(objPtr, first ? "  " : "\n  ", -1);
        first = false;
        GetEnsemblePartUsage(interp, partPtr, objPtr);
    }
    if (openEnded) {
        Rux_AppendToObj(objPtr, "\n...and others described on the man page", -1);
    }
}

// Finds a part by its name or an abbreviation of it. No match is not an error: the result is
// RUX_OK with *rensPart null, and the caller words its own message. RUX_ERROR means the word is
// ambiguous, and the candidates are then in the interpreter's result.
int FindEnsemblePart(Rux_Interp *interp, Ensemble *ensPtr, const char *partName,
                     EnsemblePart **rensPart) {
    *rensPart = nullptr;
    size_t length = std::strlen(partName);
    int first = 0;
    int last = ensPtr->partCount - 1;
    int pos = -1;
    while (first <= last) {
        int mid = (first + last) / 2;
        const char *name = ensPtr->partList[mid]->name;
        int cmp = static_cast<signed char>(partName[0]) - static_cast<signed char>(name[0]);
        if (cmp == 0) {
            // Only the typed length is compared, so any name that begins with the word counts as a
            // hit. Such names stand together in the table, and the search may land on any one of
            // them.
            cmp = std::strncmp(partName, name, length);
        }
        if (cmp == 0) {
            pos = mid;
            break;
        }
        if (cmp < 0) {
            last = mid - 1;
        } else {
            first = mid + 1;
        }
    }
    if (pos < 0) {
        return RUX_OK;
    }
    int nameLength = static_cast<int>(length);
    // The word is too short for the part the search landed on, so step back to the first name with
    // this prefix. With "foo" and "foobar" in the table, "foo" may land on "foobar", which needs 4
    // characters; one step back gives "foo", which needs 3 and is accepted below.
    if (nameLength < ensPtr->partList[pos]->minChars) {
        while (pos > 0 && std::strncmp(partName, ensPtr->partList[pos - 1]->name, length) == 0) {
            pos--;
        }
    }
    // Still too short for the first candidate, so the word is really ambiguous. With "create" and
    // "crop", both needing 3 characters, "cr" arrives here and both usage lines are listed.
    if (nameLength < ensPtr->partList[pos]->minChars) {
        Rux_Obj *resultPtr = Rux_NewStringObj("ambiguous option \"", -1);
        Rux_AppendStringsToObj(resultPtr, partName, "\": should be one of...", nullptr);
        // Names with the same prefix are adjacent, so the first one that differs ends the list.
        for (int i = pos; i < ensPtr->partCount; i++) {
            if (std::strncmp(partName, ensPtr->partList[i]->name, length) != 0) {
                break;
            }
            Rux_AppendToObj(resultPtr, "\n  ", -1);
            GetEnsemblePartUsage(interp, ensPtr->partList[i], resultPtr);
        }
        Rux_SetObjResult(interp, resultPtr);
        return RUX_ERROR;
    }
    *rensPart = ensPtr->partList[pos];
    return RUX_OK;
}

// Joins up to three pieces into a new result, replacing whatever was there. A null piece is
// skipped.
void SetResultText(Rux_Interp *interp, const char *a, const char *b = nullptr,
                   const char *c = nullptr) {
    Rux_Obj *resultPtr = Rux_NewStringObj(a, -1);
    if (b != nullptr) {
        Rux_AppendToObj(resultPtr, b, -1);
    }
    if (c != nullptr) {
        Rux_AppendToObj(resultPtr, c, -1);
    }
    Rux_SetObjResult(interp, resultPtr);
}

// Maps a command token to its record, or to null for a null token, a finished package or a command
// that this registry does not know.
Ensemble *RegisteredEnsemble(EnsembleInfo *infoPtr, Rux_Command *token) {
    if (infoPtr == nullptr || token == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->ensemblesByCmd, token);
    return hPtr == nullptr ? nullptr : static_cast<Ensemble *>(Rux_GetHashValue(hPtr));
}

// Quotes the first count words as a list, so the message shows the name up to and including the
// word that failed.
void SetInvalidName(Rux_Interp *interp, int count, const char **words) {
    char *merged = Rux_Merge(count, words);
    SetResultText(interp, "invalid ensemble name \"", merged, "\"");
    Rux_Free(merged);
}

// Walks a name that was split into words. The first is looked up as a command; each later one is a
// part of the ensemble reached so far and may be abbreviated. For "a b c" it finds the command a,
// its part b, then part c of b. *rensData is set only when the whole path resolves.
int FindEnsemble(Rux_Interp *interp, const char **nameArgv, int nameArgc, Ensemble **rensData) {
    *rensData = nullptr;
    if (nameArgc < 1) {
        Rux_AppendResult(interp, "invalid ensemble name \"\"", nullptr);
        return RUX_ERROR;
    }
    EnsembleInfo *infoPtr = GetEnsembleInfo(interp);
    Rux_Obj *wordPtr = Rux_NewStringObj(nameArgv[0], -1);
    // The word needs a reference for the time of the lookup, as the core may take and drop one of
    // its own; it is released right after.
    Rux_IncrRefCount(wordPtr);
    Rux_Command *token = Rux_FindEnsemble(interp, wordPtr, 0);
    Rux_DecrRefCount(wordPtr);
    Ensemble *ensPtr = RegisteredEnsemble(infoPtr, token);
    if (ensPtr == nullptr) {
        SetResultText(interp, "command \"", nameArgv[0], "\" is not an ensemble");
        return RUX_ERROR;
    }
    for (int i = 1; i < nameArgc; i++) {
        EnsemblePart *partPtr = nullptr;
        if (FindEnsemblePart(interp, ensPtr, nameArgv[i], &partPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        if (partPtr == nullptr) {
            SetInvalidName(interp, i + 1, nameArgv);
            return RUX_ERROR;
        }
        Ensemble *nextPtr = nullptr;
        if (partPtr->subEnsCmd != nullptr && Rux_IsEnsemble(partPtr->subEnsCmd)) {
            // The part's own token leads to the next record. A native or scripted part has no such
            // token, so nextPtr stays null and the message below says that the part is not an
            // ensemble.
            nextPtr = RegisteredEnsemble(infoPtr, partPtr->subEnsCmd);
        }
        if (nextPtr == nullptr) {
            SetResultText(interp, "part \"", nameArgv[i], "\" is not an ensemble");
            return RUX_ERROR;
        }
        ensPtr = nextPtr;
    }
    *rensData = ensPtr;
    return RUX_OK;
}

// Adds an empty part at its sorted place and refuses a name that is already there. Only the table
// knows the part afterwards: the command and the mapping entry are left to the caller.
int CreateEnsemblePart(Rux_Interp *interp, Ensemble *ensPtr, const char *partName,
                       EnsemblePart **rensPart) {
    int pos = 0;
    if (FindEnsemblePartIndex(ensPtr, partName, &pos)) {
        SetResultText(interp, "part \"", partName, "\" already exists in ensemble");
        return RUX_ERROR;
    }
    // A full table doubles, from the 10 slots of CreateEnsemble to 20, then 40. The old block is
    // freed after its pointers are copied; the parts themselves do not move, so pointers to them
    // stay valid.
    if (ensPtr->partCount == ensPtr->partCapacity) {
        int capacity = ensPtr->partCapacity * 2;
        auto *partList = reinterpret_cast<EnsemblePart **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(EnsemblePart *) * capacity)));
        std::memcpy(partList, ensPtr->partList, sizeof(EnsemblePart *) * ensPtr->partCount);
        Rux_Free(reinterpret_cast<char *>(ensPtr->partList));
        ensPtr->partList = partList;
        ensPtr->partCapacity = capacity;
    }
    // Opens a gap at pos by moving the tail up one slot. The growth above has made sure there is
    // room for the extra entry.
    std::memmove(ensPtr->partList + pos + 1, ensPtr->partList + pos,
                 sizeof(EnsemblePart *) * (ensPtr->partCount - pos));
    ensPtr->partCount++;
    auto *partPtr = reinterpret_cast<EnsemblePart *>(Rux_Alloc(sizeof(EnsemblePart)));
    std::memset(partPtr, 0, sizeof(EnsemblePart));
    partPtr->name = CopyText(partName);
    partPtr->namePtr = Rux_NewStringObj(partName, -1);
    Rux_IncrRefCount(partPtr->namePtr);
    partPtr->ownerEnsemble = ensPtr;
    partPtr->interp = interp;
    ensPtr->partList[pos] = partPtr;
    // A new name can lengthen the abbreviation its two neighbours need, so all three are worked
    // out again, after the part is in its slot. Adding "crop" beside "create" raises the latter
    // from 1 to 3.
    ComputeMinChars(ensPtr, pos);
    ComputeMinChars(ensPtr, pos - 1);
    ComputeMinChars(ensPtr, pos + 1);
    *rensPart = partPtr;
    return RUX_OK;
}

void DeleteEnsemblePart(Rux_ClientData clientData);

void RemovePartFromTable(EnsemblePart *partPtr) {
    Ensemble *ensPtr = partPtr->ownerEnsemble;
    int pos = 0;
    // Comparing the pointer as well as the name makes a second call for the same part harmless,
    // and leaves alone another part that has taken the name.
    if (FindEnsemblePartIndex(ensPtr, partPtr->name, &pos) && ensPtr->partList[pos] == partPtr) {
        std::memmove(ensPtr->partList + pos, ensPtr->partList + pos + 1,
                     sizeof(EnsemblePart *) * (ensPtr->partCount - pos - 1));
        ensPtr->partCount--;
    }
}

// Takes a part's name out of the core's mapping, so that dispatch no longer leads to it. When the
// ensemble command has already gone there is no mapping left to change, and the call does nothing.
void RemoveFromMapping(Rux_Interp *interp, Ensemble *ensPtr, Rux_Obj *keyPtr) {
    Rux_Command *token = LiveCommand(interp, ensPtr->cmdNamePtr, ensPtr->ensembleCmd);
    if (token == nullptr) {
        return;
    }
    Rux_Obj *dictPtr = nullptr;
    Rux_GetEnsembleMappingDict(interp, token, &dictPtr);
    if (dictPtr == nullptr) {
        return;
    }
    // Held across the store, which a dying ensemble refuses.
    dictPtr = Rux_DuplicateObj(dictPtr);
    Rux_IncrRefCount(dictPtr);
    Rux_DictObjRemove(nullptr, dictPtr, keyPtr);
    Rux_SetEnsembleMappingDict(interp, token, dictPtr);
    Rux_DecrRefCount(dictPtr);
}

void FreeEnsembleRecord(void *blockPtr) { Rux_Free(static_cast<char *>(blockPtr)); }

// Runs when the implementation namespace is deleted, by whatever route. It also serves a
// half-built record: CreateEnsemble deletes the namespace when the part cannot be added, and
// cmdNamePtr is still null then.
void DeleteEnsemble(Rux_ClientData clientData) {
    auto *ensPtr = static_cast<Ensemble *>(clientData);
    Rux_Interp *interp = ensPtr->interp;
    Rux_Command *token = LiveCommand(interp, ensPtr->cmdNamePtr, ensPtr->ensembleCmd);
    if (token != nullptr) {
        // With the handler gone, a word that the core cannot place during the teardown no longer
        // comes to MivoEnsembleUnknownCmd, which would read the shrinking part table.
        Rux_SetEnsembleUnknownHandler(interp, token, nullptr);
    }
    // DeleteEnsemblePart takes the part out of the table, so slot 0 holds another one each time
    // and the loop ends. Parts that stand for sub-ensembles are left for this loop, as they have
    // no implementation command in the namespace to delete them.
    while (ensPtr->partCount > 0) {
        DeleteEnsemblePart(ensPtr->partList[0]);
    }
    // The namespace that held the commands of its sub-ensembles is empty now.
    char buffer[96];
    snprintf(buffer, sizeof buffer, "%s::ensembles::subensembles::%d", kCommandsNs, ensPtr->serial);
    if (Rux_Namespace *subNsPtr = Rux_FindNamespace(interp, buffer, nullptr, 0)) {
        Rux_DeleteNamespace(subNsPtr);
    }
    Rux_DecrRefCount(ensPtr->namePtr);
    Rux_Free(reinterpret_cast<char *>(ensPtr->partList));
    ensPtr->partCount = 0;
    // A sub-ensemble whose namespace goes first (a teardown deletes sibling
    // namespaces in any order) must not stay listed for its parent part.
    if (ensPtr->infoPtr != nullptr) {
        for (Rux_HashTable *tablePtr : {&ensPtr->infoPtr->ensemblesByCmd, &ensPtr->infoPtr->subEnsemblesByName}) {
            Rux_HashSearch search;
            Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search);
            while (hPtr != nullptr) {
                // The next entry is fetched before the current one may be deleted, since a deleted
                // entry cannot be used to continue the search.
                Rux_HashEntry *nextPtr = Rux_NextHashEntry(&search);
                if (Rux_GetHashValue(hPtr) == ensPtr) {
                    Rux_DeleteHashEntry(hPtr);
                }
                hPtr = nextPtr;
            }
        }
    }
    if (ensPtr->cmdNamePtr != nullptr) {
        Rux_DecrRefCount(ensPtr->cmdNamePtr);
    }
    // Marks the record for those who still hold it: BodyEnsemble refuses to add parts to it, and
    // DeleteSubEnsembleTree passes over it. The memory itself goes when the last Rux_Preserve is
    // released, or at once if there is none.
    ensPtr->deleted = 1;
    Rux_EventuallyFree(ensPtr, FreeEnsembleRecord);
}

// Deletes a sub-ensemble with every sub-ensemble below it, the deepest
// first: each then finds its own sub-ensembles gone, so however deep they
// nest the deletion takes no machine stack for the depth.  The records are
// held meanwhile, since a delete trace may take any of them first.
void DeleteSubEnsembleTree(EnsembleInfo *infoPtr, Ensemble *topPtr) {
    std::vector<Ensemble *> tree{topPtr};
    // The vector grows while it is being read, so this visits the tree level by level and every
    // parent comes before its children. Going through it backwards below therefore deletes
    // children first.
    for (size_t i = 0; i < tree.size(); i++) {
        Ensemble *ensPtr = tree[i];
        Rux_Preserve(ensPtr);
        for (int k = 0; k < ensPtr->partCount; k++) {
            Rux_Obj *keyPtr = ensPtr->partList[k]->subEnsNamePtr;
            // A part without subEnsNamePtr is no sub-ensemble. A key with no entry means that the
            // sub-ensemble is already gone or being deleted.
            Rux_HashEntry *hPtr = keyPtr == nullptr ? nullptr : Rux_FindHashEntry(&infoPtr->subEnsemblesByName, keyPtr);
            if (hPtr != nullptr) {
                tree.push_back(static_cast<Ensemble *>(Rux_GetHashValue(hPtr)));
            }
        }
    }
    for (size_t i = tree.size(); i-- > 0;) {
        Ensemble *ensPtr = tree[i];
        if (!ensPtr->deleted && ensPtr->infoPtr != nullptr) {
            EnsemblePart *parentPtr = ensPtr->parentPart;
            Rux_HashEntry *hPtr = parentPtr == nullptr || parentPtr->subEnsNamePtr == nullptr
                                      ? nullptr
                                      : Rux_FindHashEntry(&ensPtr->infoPtr->subEnsemblesByName,
                                                          parentPtr->subEnsNamePtr);
            if (hPtr != nullptr && Rux_GetHashValue(hPtr) == ensPtr) {
                // Removing the entry first is what stops the recursion: when the parent's own
                // deletion reaches this part, DeleteEnsemblePart finds no entry and does not start
                // another tree.
                Rux_DeleteHashEntry(hPtr);
            }
            ensPtr->parentPart = nullptr;
            Rux_DeleteNamespace(ensPtr->implNsPtr);
        }
    }
    for (Ensemble *ensPtr : tree) {
        Rux_Release(ensPtr);
    }
}

// Ends a part, either as the delete procedure of its implementation command or called directly for
// a sub-ensemble and for an undone addition. The caller's data goes first, then the table entry,
// any sub-ensemble, the mapping entry and finally the memory.
void DeleteEnsemblePart(Rux_ClientData clientData) {
    auto *partPtr = static_cast<EnsemblePart *>(clientData);
    if (partPtr == nullptr) {
        return;
    }
    if (partPtr->deleteProc != nullptr && partPtr->clientData != nullptr) {
        partPtr->deleteProc(partPtr->clientData);
    }
    Ensemble *ownerPtr = partPtr->ownerEnsemble;
    Rux_Interp *interp = partPtr->interp;
    EnsembleInfo *infoPtr = ownerPtr->infoPtr;
    // Out of the table first: deleting a sub-ensemble below can come back
    // here for the same part no more.
    RemovePartFromTable(partPtr);
    if (partPtr->subEnsNamePtr != nullptr) {
        Rux_Command *subToken = LiveCommand(interp, partPtr->subEnsNamePtr, partPtr->subEnsCmd);
        if (subToken != nullptr) {
            Rux_SetEnsembleUnknownHandler(interp, subToken, nullptr);
        }
        if (infoPtr != nullptr) {
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->subEnsemblesByName, partPtr->subEnsNamePtr);
            if (hPtr != nullptr) {
                DeleteSubEnsembleTree(infoPtr, static_cast<Ensemble *>(Rux_GetHashValue(hPtr)));
            }
        }
        // Looked up again: the namespaces deleted above may have taken it.
        subToken = LiveCommand(interp, partPtr->subEnsNamePtr, partPtr->subEnsCmd);
        if (subToken != nullptr) {
            Rux_DeleteCommandFromToken(interp, subToken);
        }
        // The owner's mapping is changed through its own live check, since the owner may be in the
        // middle of its deletion as well. namePtr is the key here and is therefore released
        // further down.
        RemoveFromMapping(interp, ownerPtr, partPtr->namePtr);
        Rux_DecrRefCount(partPtr->subEnsNamePtr);
    } else {
        RemoveFromMapping(interp, ownerPtr, partPtr->namePtr);
    }
    if (partPtr->implNamePtr != nullptr) {
        Rux_DecrRefCount(partPtr->implNamePtr);
    }
    Rux_DecrRefCount(partPtr->namePtr);
    if (partPtr->usageText != nullptr) {
        Rux_Free(partPtr->usageText);
    }
    Rux_Free(partPtr->name);
    Rux_Free(reinterpret_cast<char *>(partPtr));
}

// Drops the reference that CallInvokeEnsembleMethod took and passes the body's result code through
// unchanged.
int ReleaseValueCallback(Rux_ClientData data[], Rux_Interp *, int result) {
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[0]));
    return result;
}

// Runs a scripted part. The slots of data are the caller's namespace, the part, the argument count
// cast to a pointer, and the argument vector, in the order EnsembleSubCmd put them there.
int CallInvokeEnsembleMethod(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *partPtr = static_cast<EnsemblePart *>(data[1]);
    int objc = static_cast<int>(reinterpret_cast<intptr_t>(data[2]));
    auto *const *objv = static_cast<Rux_Obj *const *>(data[3]);
    // The body may delete its own part: the name it reports errors under
    // is held until the body is done, the procedure by the core.
    Rux_Obj *namePtr = partPtr->namePtr;
    Rux_IncrRefCount(namePtr);
    Rux_NRAddCallback(interp, ReleaseValueCallback, namePtr, nullptr, nullptr, nullptr);
    return Mivo_InvokeEnsembleMethod(interp, static_cast<Rux_Namespace *>(data[0]), namePtr,
                                     static_cast<Proc *>(partPtr->clientData), objc, objv);
}

// Runs a native part. It needs no namespace, so its slots start with the part itself, one place
// earlier than in the scripted form.
int CallInvokeEnsembleMethod2(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *partPtr = static_cast<EnsemblePart *>(data[0]);
    int objc = static_cast<int>(reinterpret_cast<intptr_t>(data[1]));
    auto *const *objv = static_cast<Rux_Obj *const *>(data[2]);
    return partPtr->objProc(partPtr->clientData, interp, objc, objv);
}

// The command behind every native or scripted part, with the part as its client data. It queues
// the call that fits the part and then runs the queue itself, so the part is done when this
// returns.
int EnsembleSubCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *partPtr = static_cast<EnsemblePart *>(clientData);
    Rux_Namespace *nsPtr = Rux_GetCurrentNamespace(interp);
    // The top of the callback queue has to be noted before anything is added: Mivo_NRRunCallbacks
    // runs down to this mark and leaves the callbacks of outer calls alone.
    void *callbackPtr = Mivo_GetCurrentCallbackPtr(interp);
    auto objcData = reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(objc));
    if (partPtr->flags & kScriptPart) {
        if (partPtr->clientData == nullptr) {
            return RUX_ERROR;
        }
        Rux_NRAddCallback(interp, CallInvokeEnsembleMethod, nsPtr, partPtr, objcData,
                          const_cast<Rux_Obj **>(objv));
    } else {
        Rux_NRAddCallback(interp, CallInvokeEnsembleMethod2, partPtr, objcData,
                          const_cast<Rux_Obj **>(objv), nullptr);
    }
    return Mivo_NRRunCallbacks(interp, callbackPtr);
}

// Stores the handler under a reference of its own, so that the value is freed here if the core
// refuses it.
int SetUnknownHandler(Rux_Interp *interp, Rux_Command *token) {
    Rux_Obj *handlerPtr = UnknownHandlerValue();
    Rux_IncrRefCount(handlerPtr);
    int code = Rux_SetEnsembleUnknownHandler(interp, token, handlerPtr);
    Rux_DecrRefCount(handlerPtr);
    return code;
}

// Makes a top-level ensemble when parentEnsData is null, otherwise a part of the parent together
// with the sub-ensemble behind it. The record and its namespace come first in both cases; from
// then on the namespace owns the record.
int CreateEnsemble(Rux_Interp *interp, Ensemble *parentEnsData, const char *ensName) {
    EnsembleInfo *infoPtr = GetEnsembleInfo(interp);
    infoPtr->ensembleCounter++;
    auto *ensPtr = reinterpret_cast<Ensemble *>(Rux_Alloc(sizeof(Ensemble)));
    std::memset(ensPtr, 0, sizeof(Ensemble));
    ensPtr->namePtr = Rux_NewStringObj(ensName, -1);
    Rux_IncrRefCount(ensPtr->namePtr);
    ensPtr->partCapacity = 10;
    ensPtr->partList =
        reinterpret_cast<EnsemblePart **>(Rux_Alloc(sizeof(EnsemblePart *) * ensPtr->partCapacity));
    std::memset(ensPtr->partList, 0, sizeof(EnsemblePart *) * ensPtr->partCapacity);
    ensPtr->serial = infoPtr->ensembleCounter;
    ensPtr->interp = interp;
    ensPtr->infoPtr = infoPtr;

    char buffer[80];
    snprintf(buffer, sizeof buffer, "%s::ensembles::%d", kCommandsNs, ensPtr->serial);
    ensPtr->implNsPtr = Rux_CreateNamespace(interp, buffer, ensPtr, DeleteEnsemble);
    if (ensPtr->implNsPtr == nullptr) {
        SetResultText(interp, "error in creating namespace: ", buffer);
        // No namespace means that no delete procedure will run, so the pieces are freed by hand
        // here. Later failures must not do this, because DeleteEnsemble would free them a second
        // time.
        Rux_DecrRefCount(ensPtr->namePtr);
        Rux_Free(reinterpret_cast<char *>(ensPtr->partList));
        Rux_Free(reinterpret_cast<char *>(ensPtr));
        return RUX_ERROR;
    }
    int isNew = 0;
    if (parentEnsData == nullptr) {
        ensPtr->ensembleCmd =
            Rux_CreateEnsemble(interp, ensName, Rux_GetCurrentNamespace(interp), RUX_ENSEMBLE_PREFIX);
        if (ensPtr->ensembleCmd == nullptr) {
            return RUX_ERROR;
        }
        ensPtr->cmdNamePtr = CommandFullName(interp, ensPtr->ensembleCmd);
        Rux_SetHashValue(Rux_CreateHashEntry(&infoPtr->ensemblesByCmd, ensPtr->ensembleCmd, &isNew),
                         ensPtr);
        if (SetUnknownHandler(interp, ensPtr->ensembleCmd) != RUX_OK) {
            return RUX_ERROR;
        }
        // A new top-level ensemble leaves the full name of its implementation namespace as the
        // result; a sub-ensemble sets none.
        Rux_SetObjResult(interp, Rux_NewStringObj(ensPtr->implNsPtr->fullName, -1));
        return RUX_OK;
    }

    EnsemblePart *partPtr = nullptr;
    if (CreateEnsemblePart(interp, parentEnsData, ensName, &partPtr) != RUX_OK) {
        // Deleting the namespace runs DeleteEnsemble, which frees the new record. The message from
        // CreateEnsemblePart, such as a name already in use, stays as the reason.
        Rux_DeleteNamespace(ensPtr->implNsPtr);
        return RUX_ERROR;
    }
    Rux_Obj *subNamePtr = Rux_NewStringObj(infoPtr->registryNsPtr->fullName, -1);
    // The parent's serial keeps equal part names apart. A sub-ensemble "show" of the ensemble with
    // serial 3 becomes the command "show" in
    // "::mivo::internal::commands::ensembles::subensembles::3", the namespace that DeleteEnsemble
    // removes with that parent.
    snprintf(buffer, sizeof buffer, "::subensembles::%d::", parentEnsData->serial);
    Rux_AppendStringsToObj(subNamePtr, buffer, ensName, nullptr);
    // This reference belongs to the part and is dropped in DeleteEnsemblePart. The same value
    // becomes the table key on the next lines and the target in the parent's mapping.
    Rux_IncrRefCount(subNamePtr);
    partPtr->subEnsNamePtr = subNamePtr;
    Rux_SetHashValue(Rux_CreateHashEntry(&infoPtr->subEnsemblesByName, subNamePtr, &isNew), ensPtr);
    partPtr->subEnsCmd = Rux_CreateEnsemble(interp, Rux_GetString(subNamePtr),
                                            Rux_GetCurrentNamespace(interp), RUX_ENSEMBLE_PREFIX);
    ensPtr->ensembleCmd = partPtr->subEnsCmd;
    ensPtr->parentPart = partPtr;
    if (partPtr->subEnsCmd == nullptr) {
        return RUX_ERROR;
    }
    ensPtr->cmdNamePtr = CommandFullName(interp, partPtr->subEnsCmd);
    Rux_SetHashValue(Rux_CreateHashEntry(&infoPtr->ensemblesByCmd, partPtr->subEnsCmd, &isNew), ensPtr);
    if (SetUnknownHandler(interp, partPtr->subEnsCmd) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *dictPtr = MappingOf(interp, parentEnsData->ensembleCmd);
    Rux_IncrRefCount(dictPtr);
    // From here on the parent's dispatch leads the part name straight to the sub-ensemble's
    // command, without passing through EnsembleSubCmd.
    Rux_DictObjPut(nullptr, dictPtr, ensPtr->namePtr, subNamePtr);
    Rux_SetEnsembleMappingDict(interp, parentEnsData->ensembleCmd, dictPtr);
    Rux_DecrRefCount(dictPtr);
    return RUX_OK;
}

// Adds a native or scripted part: the table entry, the implementation command in the ensemble's
// namespace, and the mapping from the one to the other. If it fails, deleteProc has not been run
// and clientData is still the caller's.
int AddEnsemblePart(Rux_Interp *interp, Ensemble *ensData, const char *partName,
                    const char *usageInfo, Rux_ObjCmdProc *objProc, Rux_ClientData clientData,
                    Rux_CmdDeleteProc *deleteProc, int flags, EnsemblePart **rVal) {
    EnsemblePart *partPtr = nullptr;
    if (CreateEnsemblePart(interp, ensData, partName, &partPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (usageInfo != nullptr) {
        partPtr->usageText = CopyText(usageInfo);
    }
    partPtr->objProc = objProc;
    partPtr->clientData = clientData;
    partPtr->deleteProc = deleteProc;
    partPtr->flags = flags;

    Rux_Obj *dictPtr = MappingOf(interp, ensData->ensembleCmd);
    Rux_IncrRefCount(dictPtr);
    Rux_Obj *implNamePtr = Rux_NewStringObj(ensData->implNsPtr->fullName, -1);
    Rux_AppendStringsToObj(implNamePtr, "::", partName, nullptr);
    Rux_IncrRefCount(implNamePtr);
    partPtr->implNamePtr = implNamePtr;
    Rux_DictObjPut(nullptr, dictPtr, partPtr->namePtr, implNamePtr);
    // From here the command owns the part: deleting it, alone or with the namespace, runs
    // DeleteEnsemblePart.
    if (Rux_CreateObjCommand(interp, Rux_GetString(implNamePtr), EnsembleSubCmd, partPtr,
                             DeleteEnsemblePart) == nullptr) {
        Rux_DecrRefCount(dictPtr);
        // Clearing deleteProc first leaves clientData to the caller, who frees it after an error
        // as Mivo_EnsPartCmd does. The changed mapping was not stored yet, so dropping dictPtr is
        // enough to forget it.
        partPtr->deleteProc = nullptr;
        DeleteEnsemblePart(partPtr);
        return RUX_ERROR;
    }
    Rux_SetEnsembleMappingDict(interp, ensData->ensembleCmd, dictPtr);
    Rux_DecrRefCount(dictPtr);
    *rVal = partPtr;
    return RUX_OK;
}

// Adds a line such as (while creating ensemble "a b") to the error trace; the message in the
// result is not touched.
void AddErrorLine(Rux_Interp *interp, const char *what, const char *name) {
    Rux_Obj *linePtr = Rux_NewStringObj("\n    (while ", -1);
    Rux_AppendStringsToObj(linePtr, what, " \"", name, "\")", nullptr);
    Rux_IncrRefCount(linePtr);
    Rux_AppendObjToErrorInfo(interp, linePtr);
    Rux_DecrRefCount(linePtr);
}

// The words of an ensemble name, split as a list; null with the error left.
const char **SplitName(Rux_Interp *interp, const char *ensName, int *countPtr) {
    // The words and their array are one block, so callers release it with a single Rux_Free and
    // must not use a word after that.
    const char **words = nullptr;
    if (Rux_SplitList(interp, ensName, countPtr, &words) != RUX_OK) {
        return nullptr;
    }
    return words;
}

// ------------------------------------------------- ensemble definitions

// Which ensemble the body being evaluated defines parts of.  Bodies run in
// a namespace of their own that holds the body commands part, option and
// ensemble, so that a script's commands of those names stay what they are
// and are what the body sees of them nowhere else.
struct EnsembleParser {
    Rux_Interp *ownerInterp;
    Rux_Interp *bodyInterp;
    // Null outside a body. Mivo_EnsembleCmd sets it before a body runs and puts the outer value
    // back afterwards, so nested definitions work like a stack whose older entries are local
    // variables.
    Ensemble *currentEnsemble;
    Rux_Namespace *bodyNsPtr;
};

constexpr const char *kParserKey = "mivo_ensembleParser";
constexpr const char *kBodyNs = "::mivo::internal::commands::ensembles::body";

EnsembleParser *FindEnsembleParser(Rux_Interp *interp) {
    return static_cast<EnsembleParser *>(Rux_GetAssocData(interp, kParserKey, nullptr));
}

void DeleteEnsParser(Rux_ClientData clientData, Rux_Interp *) {
    Rux_Free(static_cast<char *>(clientData));
}

// Returns the interpreter's record, made on first use along with the body namespace and its three
// commands. The record is stored as associated data, whose delete procedure frees it.
EnsembleParser *GetEnsembleParser(Rux_Interp *interp) {
    EnsembleParser *parserPtr = FindEnsembleParser(interp);
    if (parserPtr != nullptr) {
        return parserPtr;
    }
    parserPtr = reinterpret_cast<EnsembleParser *>(Rux_Alloc(sizeof(EnsembleParser)));
    std::memset(parserPtr, 0, sizeof(EnsembleParser));
    parserPtr->ownerInterp = interp;
    parserPtr->bodyInterp = interp;
    parserPtr->bodyNsPtr = Rux_FindNamespace(interp, kBodyNs, nullptr, 0);
    if (parserPtr->bodyNsPtr == nullptr) {
        parserPtr->bodyNsPtr = Rux_CreateNamespace(interp, kBodyNs, nullptr, nullptr);
    }
    // The commands find the record through the interpreter, never through
    // their client data, so none of them outlives it holding a stale one.
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_IncrRefCount(namePtr);
    for (const char *word : {"part", "option", "ensemble"}) {
        Rux_SetStringObj(namePtr, kBodyNs, -1);
        Rux_AppendStringsToObj(namePtr, "::", word, nullptr);
        Rux_CreateObjCommand(parserPtr->bodyInterp, Rux_GetString(namePtr),
                             word[0] == 'e' ? Mivo_EnsembleCmd : Mivo_EnsPartCmd, nullptr, nullptr);
    }
    Rux_DecrRefCount(namePtr);
    Rux_SetAssocData(interp, kParserKey, DeleteEnsParser, parserPtr);
    return parserPtr;
}

void SetWordResult(Rux_Interp *interp, const char *a, Rux_Obj *wordPtr, const char *b) {
    Rux_Obj *resultPtr = Rux_NewStringObj(a, -1);
    Rux_AppendStringsToObj(resultPtr, Rux_GetString(wordPtr), b, nullptr);
    Rux_SetObjResult(interp, resultPtr);
}

// The ensemble a body command adds to, or null with the error left: none
// outside a body, and none once the body's own ensemble was deleted.
Ensemble *BodyEnsemble(Rux_Interp *interp, Rux_Obj *commandWord) {
    EnsembleParser *parserPtr = FindEnsembleParser(interp);
    Ensemble *ensPtr = parserPtr == nullptr ? nullptr : parserPtr->currentEnsemble;
    if (ensPtr == nullptr) {
        SetWordResult(interp, "\"", commandWord, "\" called outside an ensemble body");
        return nullptr;
    }
    if (ensPtr->deleted) {
        SetWordResult(interp, "\"", commandWord, "\" called in the body of a deleted ensemble");
        return nullptr;
    }
    return ensPtr;
}

// The body may finish the package, which frees the parser record: nothing
// of it is read once the body has run.
int EvalEnsembleBody(Rux_Interp *interp, EnsembleParser *parserPtr, int objc, Rux_Obj *const objv[]) {
    // Copied out of the record before the body runs, because the lines after the evaluation still
    // need the interpreter.
    Rux_Interp *bodyInterp = parserPtr->bodyInterp;
    // The body's own namespace holds its commands; those of the namespace
    // the ensemble is defined from are found through its path.  A nested
    // body keeps the path of the body around it.  The old path is kept by
    // name, since the body may delete any namespace.
    auto *bodyNsPtr = reinterpret_cast<Namespace *>(parserPtr->bodyNsPtr);
    Rux_Namespace *callerNsPtr = Rux_GetCurrentNamespace(bodyInterp);
    const bool setPath = callerNsPtr != parserPtr->bodyNsPtr;
    std::vector<std::string> outerPath;
    if (setPath) {
        for (int i = 0; i < bodyNsPtr->commandPathLength; i++) {
            if (Namespace *entryPtr = bodyNsPtr->commandPath[i].namespacePtr) {
                outerPath.emplace_back(entryPtr->fullName);
            }
        }
        // The path has one entry, the namespace the definition was called from. A command name
        // that the body namespace does not hold is therefore looked up there as well.
        Namespace *path[] = {reinterpret_cast<Namespace *>(callerNsPtr)};
        RuxSetNsPath(bodyNsPtr, 1, path);
    }
    Rux_CallFrame frame;
    if (Rux_PushCallFrame(bodyInterp, &frame, parserPtr->bodyNsPtr, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    int result = RUX_OK;
    // A single argument is a script and is evaluated as such. More arguments are the words of one
    // body command, as in "ensemble e part p {x} {...}", and are joined into a list so that each
    // word stays whole.
    if (objc == 3) {
        result = Rux_EvalObjEx(bodyInterp, objv[2], 0);
    } else {
        Rux_Obj *scriptPtr = Rux_NewListObj(objc - 2, objv + 2);
        Rux_IncrRefCount(scriptPtr);
        result = Rux_EvalObjEx(bodyInterp, scriptPtr, 0);
        Rux_DecrRefCount(scriptPtr);
    }
    Rux_PopCallFrame(bodyInterp);
    if (setPath) {
        // Both the body namespace and the entries of the old path are looked up again by name.
        // Those the body deleted are left out, and the rest keep their order.
        if (Rux_Namespace *nsPtr = Rux_FindNamespace(bodyInterp, kBodyNs, nullptr, 0)) {
            std::vector<Namespace *> path;
            for (const std::string &name : outerPath) {
                if (Rux_Namespace *entryPtr = Rux_FindNamespace(bodyInterp, name.c_str(), nullptr, 0)) {
                    path.push_back(reinterpret_cast<Namespace *>(entryPtr));
                }
            }
            RuxSetNsPath(reinterpret_cast<Namespace *>(nsPtr), static_cast<int>(path.size()), path.data());
        }
    }
    // Line numbers mean something only for a body given as one script, so the one-command form
    // adds no line to the trace.
    if (result == RUX_ERROR && objc == 3) {
        std::string errorLine;
        MivoErrorLineOption(interp, result, &errorLine);
        std::string text = "\n    (\"ensemble\" body line " + (errorLine.empty() ? "0" : errorLine) + ")";
        Rux_AddObjErrorInfo(interp, text.c_str(), static_cast<int>(text.size()));
    }
    return result;
}

} // namespace

extern "C" {

// Sets up the commands and the registry namespace. The package's record with its EnsembleInfo must
// exist already, as infoPtr is used without a test. A registry namespace that is already there is
// used again.
int Mivo_EnsembleInit(Rux_Interp *interp) {
    EnsembleInfo *infoPtr = GetEnsembleInfo(interp);
    Rux_CreateObjCommand(interp, "::mivo::ensemble", Mivo_EnsembleCmd, nullptr, nullptr);
    char buffer[80];
    snprintf(buffer, sizeof buffer, "%s::ensembles", kCommandsNs);
    infoPtr->registryNsPtr = Rux_FindNamespace(interp, buffer, nullptr, 0);
    if (infoPtr->registryNsPtr == nullptr) {
        infoPtr->registryNsPtr = Rux_CreateNamespace(interp, buffer, nullptr, nullptr);
    }
    if (infoPtr->registryNsPtr == nullptr) {
        SetResultText(interp, "error in creating namespace: ", buffer);
        return RUX_ERROR;
    }
    Rux_CreateObjCommand(interp, "::mivo::internal::commands::ensembles::unknown",
                         MivoEnsembleUnknownCmd, nullptr, nullptr);
    return RUX_OK;
}

// The last word is the name to create and those before it must lead to an existing ensemble: "a b
// c" adds c to the sub-ensemble b of a. A single word has no parent and gives a top-level
// ensemble.
int Mivo_CreateEnsemble(Rux_Interp *interp, const char *ensName) {
    int nameArgc = 0;
    const char **nameArgv = SplitName(interp, ensName, &nameArgc);
    int code = RUX_ERROR;
    if (nameArgv != nullptr) {
        Ensemble *parentPtr = nullptr;
        if (nameArgc < 1) {
            // Reached for a name that is an empty list, such as one made of blanks.
            SetResultText(interp, "invalid ensemble name \"", ensName, "\"");
        } else if (nameArgc > 1 && FindEnsemble(interp, nameArgv, nameArgc - 1, &parentPtr) != RUX_OK) {
        } else {
            code = CreateEnsemble(interp, parentPtr, nameArgv[nameArgc - 1]);
        }
        Rux_Free(reinterpret_cast<char *>(nameArgv));
    }
    if (code != RUX_OK) {
        AddErrorLine(interp, "creating ensemble", ensName);
    }
    return code;
}

// Adds a native part to the ensemble that ensName leads to. After RUX_ERROR the caller still owns
// clientData, since deleteProc was not run.
int Mivo_AddEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         const char *usageStr, Rux_ObjCmdProc *objProc, Rux_ClientData clientData,
                         Rux_CmdDeleteProc *deleteProc) {
    int nameArgc = 0;
    const char **nameArgv = SplitName(interp, ensName, &nameArgc);
    int code = RUX_ERROR;
    if (nameArgv != nullptr) {
        Ensemble *ensPtr = nullptr;
        EnsemblePart *partPtr = nullptr;
        if (FindEnsemble(interp, nameArgv, nameArgc, &ensPtr) == RUX_OK) {
            code = AddEnsemblePart(interp, ensPtr, partName, usageStr, objProc, clientData,
                                   deleteProc, kNativePart, &partPtr);
        }
        Rux_Free(reinterpret_cast<char *>(nameArgv));
    }
    if (code != RUX_OK) {
        AddErrorLine(interp, "adding to ensemble", ensName);
    }
    return code;
}

// Fills infoPtr and returns 1 only when the part is a sub-ensemble, whose command it describes;
// other parts and failed lookups give 0. The interpreter's result is put back in every case, so a
// failed search leaves no message.
int Mivo_GetEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         Rux_CommandInfo *infoPtr) {
    Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
    int nameArgc = 0;
    const char **nameArgv = SplitName(interp, ensName, &nameArgc);
    int found = 0;
    if (nameArgv != nullptr) {
        Ensemble *ensPtr = nullptr;
        EnsemblePart *partPtr = nullptr;
        if (FindEnsemble(interp, nameArgv, nameArgc, &ensPtr) == RUX_OK &&
            FindEnsemblePart(interp, ensPtr, partName, &partPtr) == RUX_OK && partPtr != nullptr &&
            partPtr->subEnsCmd != nullptr) {
            found = Rux_GetCommandInfoFromToken(partPtr->subEnsCmd, infoPtr) != 0;
        }
        Rux_Free(reinterpret_cast<char *>(nameArgv));
    }
    Mivo_RestoreInterpState(interp, state);
    return found;
}

int Mivo_IsEnsemble(Rux_CommandInfo *infoPtr) {
    return infoPtr != nullptr && infoPtr->deleteProc == DeleteEnsemble;
}

int Mivo_GetEnsembleUsage(Rux_Interp *interp, const char *ensName, Rux_Obj *objPtr) {
    Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
    int nameArgc = 0;
    const char **nameArgv = SplitName(interp, ensName, &nameArgc);
    int found = 0;
    if (nameArgv != nullptr) {
        Ensemble *ensPtr = nullptr;
        if (FindEnsemble(interp, nameArgv, nameArgc, &ensPtr) == RUX_OK) {
            GetEnsembleUsage(interp, ensPtr, objPtr);
            found = 1;
        }
        Rux_Free(reinterpret_cast<char *>(nameArgv));
    }
    // On success the result stays as it now is and the saved state is dropped. On failure the
    // saved state comes back and hides the lookup's error message.
    if (found) {
        Mivo_DiscardInterpState(state);
    } else {
        Mivo_RestoreInterpState(interp, state);
    }
    return found;
}

int Mivo_GetEnsembleUsageForObj(Rux_Interp *interp, Rux_Obj *ensObjPtr, Rux_Obj *objPtr) {
    if (ensObjPtr == nullptr) {
        return 0;
    }
    Rux_Command *token = Rux_FindCommand(interp, Rux_GetString(ensObjPtr), nullptr, 0);
    Rux_CommandInfo info;
    if (token == nullptr || !Rux_GetCommandInfoFromToken(token, &info) || !Mivo_IsEnsemble(&info)) {
        return 0;
    }
    return Mivo_GetEnsembleUsage(interp, Rux_GetString(ensObjPtr), objPtr);
}

// Takes the ensemble as client data and the rejected word as objv[0]; MivoEnsembleUnknownCmd
// shifts its arguments by two to fit this.
int Mivo_EnsembleErrorCmd(Rux_ClientData clientData, Rux_Interp *interp, int,
                          Rux_Obj *const objv[]) {
    auto *ensPtr = static_cast<Ensemble *>(clientData);
    Rux_Obj *resultPtr = Rux_NewStringObj("bad option \"", -1);
    Rux_AppendStringsToObj(resultPtr, Rux_GetString(objv[0]), "\": should be one of...\n", nullptr);
    GetEnsembleUsage(interp, ensPtr, resultPtr);
    Rux_SetObjResult(interp, resultPtr);
    return RUX_ERROR;
}

// Called with the ensemble's command in objv[1] and the word that could not be placed in objv[2].
// The record is found through the token, so the handler works for sub-ensembles just as for
// top-level ones.
int MivoEnsembleUnknownCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    const char *ensName = objc > 1 ? Rux_GetString(objv[1]) : "";
    Rux_Command *token = objc > 1 ? Rux_GetCommandFromObj(interp, objv[1]) : nullptr;
    if (token == nullptr) {
        SetResultText(interp, "EnsembleUnknownCmd, ensemble not found!", ensName);
        return RUX_ERROR;
    }
    Ensemble *ensPtr = RegisteredEnsemble(GetEnsembleInfo(interp), token);
    if (ensPtr == nullptr) {
        SetResultText(interp, "EnsembleUnknownCmd, ensemble struct not found!", ensName);
        return RUX_ERROR;
    }
    if (objc < 3) {
        Rux_Obj *resultPtr = Rux_NewStringObj("wrong # args: should be one of...\n", -1);
        GetEnsembleUsage(interp, ensPtr, resultPtr);
        Rux_SetObjResult(interp, resultPtr);
        return RUX_ERROR;
    }
    EnsemblePart *partPtr = nullptr;
    if (FindEnsemblePart(interp, ensPtr, "@error", &partPtr) != RUX_OK) {
        SetResultText(interp, "FindEnsemblePart error");
        return RUX_ERROR;
    }
    if (partPtr != nullptr) {
        // An ensemble with an "@error" part handles unknown words itself. The result is the list
        // of ensemble, "@error" and the word, returned with RUX_OK for the core to go on with
        // instead of an error. For the word "foo" in "e" that is "e @error foo".
        Rux_Obj *words[3] = {objv[1], Rux_NewStringObj("@error", -1), objv[2]};
        Rux_SetObjResult(interp, Rux_NewListObj(3, words));
        return RUX_OK;
    }
    return Mivo_EnsembleErrorCmd(ensPtr, interp, objc - 2, objv + 2);
}

// Deletes the named ensembles in order and stops at the first name that is not one; those before
// it are gone by then.
int Mivo_EnsembleDeleteCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    EnsembleInfo *infoPtr = GetEnsembleInfo(interp);
    for (int i = 1; i < objc; i++) {
        const char *name = Rux_GetString(objv[i]);
        Rux_Command *token = Rux_FindCommand(interp, name, nullptr, 0);
        Ensemble *ensPtr = RegisteredEnsemble(infoPtr, token);
        if (ensPtr == nullptr) {
            SetResultText(interp, "no such ensemble \"", name, "\"");
            return RUX_ERROR;
        }
        // The namespace's full name outlives the record its deletion frees.
        Rux_Obj *nsNamePtr = Rux_NewStringObj(ensPtr->implNsPtr->fullName, -1);
        Rux_IncrRefCount(nsNamePtr);
        // Renaming to the empty name deletes the command. Its name comes from the record and not
        // from the argument, which may be relative to the current namespace.
        Mivo_RenameCommand(interp, Rux_GetString(ensPtr->cmdNamePtr), "");
        Rux_Namespace *nsPtr = Rux_FindNamespace(interp, Rux_GetString(nsNamePtr), nullptr, 0);
        // The lookup is repeated because deleting the command can run scripts that have already
        // removed the namespace.
        if (nsPtr != nullptr) {
            Rux_DeleteNamespace(nsPtr);
        }
        Rux_DecrRefCount(nsNamePtr);
    }
    return RUX_OK;
}

// Defines or reopens an ensemble and then runs the body, if there is one. Inside a body the name
// means a part of the ensemble being defined; outside it means a command. An existing ensemble is
// reused, so a later call can add parts to it.
int Mivo_EnsembleCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name ?command arg arg...?");
        return RUX_ERROR;
    }
    EnsembleInfo *infoPtr = GetEnsembleInfo(interp);
    if (infoPtr == nullptr) {
        SetWordResult(interp, "\"", objv[0], "\" called after the package was finished");
        return RUX_ERROR;
    }
    EnsembleParser *parserPtr = GetEnsembleParser(interp);
    // Kept for the restore at the end. The call that is evaluating the outer body holds this
    // record, so the pointer stays valid even if the nested body deletes that ensemble.
    Ensemble *outerPtr = parserPtr->currentEnsemble;
    const char *name = Rux_GetString(objv[1]);
    Ensemble *ensPtr = nullptr;
    if (outerPtr != nullptr) {
        if (BodyEnsemble(interp, objv[0]) == nullptr) {
            return RUX_ERROR;
        }
        EnsemblePart *partPtr = nullptr;
        if (FindEnsemblePart(interp, outerPtr, name, &partPtr) != RUX_OK) {
            // An ambiguous word names a new sub-ensemble of its own.
            Rux_ResetResult(interp);
            partPtr = nullptr;
        }
        if (partPtr == nullptr) {
            if (CreateEnsemble(interp, outerPtr, name) != RUX_OK) {
                return RUX_ERROR;
            }
            // The full name is found even when it is the beginning of a longer one, as
            // ComputeMinChars asks for no more characters than the name has. A miss would mean
            // that the table is damaged, hence the panic.
            if (FindEnsemblePart(interp, outerPtr, name, &partPtr) != RUX_OK || partPtr == nullptr) {
                Rux_Panic("Mivo_EnsembleCmd: can't create ensemble");
            }
        }
        // An existing native or scripted part has a null subEnsCmd, which gives a null record and
        // the error below.
        ensPtr = RegisteredEnsemble(infoPtr, partPtr->subEnsCmd);
        if (ensPtr == nullptr) {
            SetWordResult(interp, "part \"", objv[1], "\" is not an ensemble");
            return RUX_ERROR;
        }
    } else {
        Rux_Command *cmdPtr = Rux_FindCommand(interp, name, nullptr, 0);
        if (cmdPtr == nullptr) {
            if (CreateEnsemble(interp, nullptr, name) != RUX_OK) {
                return RUX_ERROR;
            }
            cmdPtr = Rux_FindCommand(interp, name, nullptr, 0);
        } else if (objc == 2) {
            Rux_ResetResult(interp);
        }
        ensPtr = RegisteredEnsemble(infoPtr, cmdPtr);
        if (ensPtr == nullptr) {
            SetWordResult(interp, "command \"", objv[1], "\" is not an ensemble");
            return RUX_ERROR;
        }
    }
    if (objc == 2) {
        return RUX_OK;
    }
    // The body may delete the ensemble or finish the whole package: the
    // record is held, and the parser looked up again, once it is done.
    Rux_Preserve(ensPtr);
    parserPtr->currentEnsemble = ensPtr;
    int result = EvalEnsembleBody(interp, parserPtr, objc, objv);
    parserPtr = FindEnsembleParser(interp);
    if (parserPtr != nullptr) {
        parserPtr->currentEnsemble = outerPtr;
    }
    Rux_Release(ensPtr);
    return result;
}

// The body command behind both "part" and "option". It turns the arguments and body into a
// procedure and adds that as a scripted part; the argument list is parsed as well, for the usage
// text.
int Mivo_EnsPartCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "name args body");
        return RUX_ERROR;
    }
    Ensemble *ensPtr = BodyEnsemble(interp, objv[0]);
    if (ensPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *partName = Rux_GetString(objv[1]);
    int minArgs = 0;
    int maxArgs = 0;
    Rux_Obj *usagePtr = nullptr;
    MivoArgList *argListPtr = nullptr;
    int result = MivoCreateArgList(interp, Rux_GetString(objv[2]), &minArgs, &maxArgs, &usagePtr,
                                   &argListPtr, nullptr, partName);
    if (usagePtr != nullptr) {
        Rux_IncrRefCount(usagePtr);
    }
    Rux_CommandInfo info;
    Rux_Command *cmdPtr = LiveCommand(interp, ensPtr->cmdNamePtr, ensPtr->ensembleCmd);
    // The ensemble's command may have been deleted earlier in the body. The test also guarantees
    // that info is filled in before its namespace is used for the procedure.
    if (result == RUX_OK && (cmdPtr == nullptr || !Rux_GetCommandInfoFromToken(cmdPtr, &info))) {
        result = RUX_ERROR;
    }
    Proc *procPtr = nullptr;
    if (result == RUX_OK) {
        // The procedure belongs to the namespace of the ensemble's command, so the body of the
        // part finds the commands and variables around the ensemble, not those of the namespace
        // for definitions.
        result = _Rux_CreateProc(interp, info.namespacePtr, partName, objv[2], objv[3], &procPtr);
    }
    if (result == RUX_OK) {
        EnsemblePart *partPtr = nullptr;
        result = AddEnsemblePart(interp, ensPtr, partName, Rux_GetString(usagePtr), _Rux_GetObjInterpProc(),
                                 procPtr, _Rux_ProcDeleteProc, kScriptPart, &partPtr);
        if (result != RUX_OK) {
            // AddEnsemblePart left the procedure alone, so it is deleted here. On success the part
            // owns it and deletes it through the same function.
            _Rux_ProcDeleteProc(procPtr);
        } else {
            Rux_ResetResult(interp);
        }
    }
    if (usagePtr != nullptr) {
        Rux_DecrRefCount(usagePtr);
    }
    MivoDeleteArgList(argListPtr);
    return result;
}

// On RUX_OK foundName is the full name for the given abbreviation, or null if no part matches. It
// points into the part itself, so it must not be freed or used after the part is deleted.
int MivoFindEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         const char **foundName) {
    int nameArgc = 0;
    const char **nameArgv = SplitName(interp, ensName, &nameArgc);
    if (nameArgv == nullptr) {
        return RUX_ERROR;
    }
    Ensemble *ensPtr = nullptr;
    EnsemblePart *partPtr = nullptr;
    int code = FindEnsemble(interp, nameArgv, nameArgc, &ensPtr);
    Rux_Free(reinterpret_cast<char *>(nameArgv));
    if (code == RUX_OK) {
        code = FindEnsemblePart(interp, ensPtr, partName, &partPtr);
    }
    *foundName = partPtr != nullptr ? partPtr->name : nullptr;
    return code;
}

EnsembleInfo *MivoNewEnsembleInfo(void) {
    auto *infoPtr = reinterpret_cast<EnsembleInfo *>(Rux_Alloc(sizeof(EnsembleInfo)));
    std::memset(infoPtr, 0, sizeof(EnsembleInfo));
    Rux_InitHashTable(&infoPtr->ensemblesByCmd, RUX_ONE_WORD_KEYS);
    // One-word keys compare addresses, which matches how CreateEnsemble enters a sub-ensemble:
    // under the name value that its part holds.
    Rux_InitHashTable(&infoPtr->subEnsemblesByName, RUX_ONE_WORD_KEYS);
    return infoPtr;
}

// Ends the registry but not the ensembles. A second call finds ensembleInfo null and returns at
// once.
void MivoFinishEnsemble(MivoObjectInfo *objInfoPtr) {
    EnsembleInfo *infoPtr = objInfoPtr->ensembleInfo;
    if (infoPtr == nullptr) {
        return;
    }
    Rux_Interp *interp = objInfoPtr->interp;
    // The commands of definitions go with the registry they add to.
    if (FindEnsembleParser(interp) != nullptr) {
        Rux_DeleteAssocData(interp, kParserKey);
    }
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, kBodyNs, nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
    Rux_CommandInfo info;
    // The procedure is compared so that a command which a script has put in place of this one
    // under the same name is left alone.
    if (Rux_GetCommandInfo(interp, "::mivo::ensemble", &info) && info.objectProc == Mivo_EnsembleCmd) {
        Mivo_RenameCommand(interp, "::mivo::ensemble", "");
    }
    // Ensembles that scripts made outlive the registry; they go with their
    // namespaces later and must not reach back into it.
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->ensemblesByCmd, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // Sub-ensembles are entered in this table too, so one pass reaches both kinds. With a null
        // infoPtr, DeleteEnsemble and DeleteEnsemblePart skip the tables that are freed next.
        static_cast<Ensemble *>(Rux_GetHashValue(hPtr))->infoPtr = nullptr;
    }
    Rux_DeleteHashTable(&infoPtr->ensemblesByCmd);
    Rux_DeleteHashTable(&infoPtr->subEnsemblesByName);
    Rux_Free(reinterpret_cast<char *>(infoPtr));
    // From now on GetEnsembleInfo gives null, which Mivo_EnsembleCmd reports as a call after the
    // package was finished.
    objInfoPtr->ensembleInfo = nullptr;
}

} // extern "C"
