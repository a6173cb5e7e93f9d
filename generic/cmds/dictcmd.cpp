// dictcmd.cpp - the dict command: building, reading and changing dictionary
// values, walking them with a script, and mapping entries to variables for
// the length of a body.
//
// A word or variable value is changed in place only when no one else holds
// it, so a loop of dict set on one variable costs the same whatever the
// dictionary's size.  The loops and body-running subcommands never evaluate
// a body by recursion: each step queues the next as a callback, keeping its
// cursor on the evaluation stack.  Where a variable read or write may run a
// trace, the dictionary being worked on is held first, so a trace that
// changes the variable cannot free it or change it under a walk.
#include "cmds/cmdsInt.h"
#include "cmds/controlInt.h"

#include <cstring>

using namespace ruxcontrol;

namespace {

// Shared by the script filter and the two loops, so a wrong variable list gives the same message
// in them.
const char kTwoVariables[] = "must have exactly two variable names";

inline void SetIntResult(Rux_Interp *interp, int value) {
    Rux_SetObjResult(interp, Rux_NewIntObj(value));
}

// Where word `index` of this subcommand stands among the words of the
// command as written, which is what line numbers are kept for: when an
// ensemble dispatched here, its own words stand in front of the subcommand's.
// Read before any script runs, since the next command clears the rewrite.
int WrittenWord(Rux_Interp *interp, int index) {
    const EnsembleRewrite &rewrite = RuxAsInterp(interp)->ensembleRewrite;
    // No source words means that no ensemble rewrote the command, so the index already counts
    // words as written.
    if (rewrite.sourceWords == nullptr) {
        return index;
    }
    // For dict for {k v} $d body, the ensemble replaced the two words dict and for with one, so
    // the body, word 3 here, becomes 3 - 1 + 2 = 4, its place in the command as typed.
    return index - rewrite.insertedCount + rewrite.removedCount;
}

// Drops a value made on the way when the command fails before anyone
// took it.
inline void DiscardIfUnheld(Rux_Obj *objPtr) {
    // A count of zero means nobody owns the value, and taking and dropping one reference sends it
    // through the ordinary release. A value with a count belongs to someone else and is left
    // alone, so failure paths can call this without knowing whether they made a copy.
    if (objPtr->refCount == 0) {
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
    }
}

// The value of a dictionary variable ready for a change: a new dictionary
// when the variable does not exist, a copy when its value is shared.
Rux_Obj *VariableDictForChange(Rux_Interp *interp, Rux_Obj *varNamePtr) {
    // Read without an error message, since a variable that can't be read just means starting from
    // an empty dictionary. A new or copied dictionary comes back with no references, so the caller
    // must either store it or pass it to DiscardIfUnheld.
    Rux_Obj *dictPtr = Rux_ObjGetVar2(interp, varNamePtr, nullptr, 0);
    if (dictPtr == nullptr) {
        return Rux_NewDictObj();
    }
    return Rux_IsShared(dictPtr) ? Rux_DuplicateObj(dictPtr) : dictPtr;
}

// Stores a changed dictionary into its variable; the result is what the
// variable then holds.
int StoreDictVariable(Rux_Interp *interp, Rux_Obj *varNamePtr, Rux_Obj *dictPtr) {
    // The returned value is used for the result rather than dictPtr, because a write trace may
    // have put something else in the variable.
    Rux_Obj *valuePtr = Rux_ObjSetVar2(interp, varNamePtr, nullptr, dictPtr, RUX_LEAVE_ERR_MSG);
    if (valuePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, valuePtr);
    return RUX_OK;
}

// ------------------------------------------------- values in, values out

int DictCreateCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The count includes the subcommand word, so complete pairs make it odd: create a 1 b 2 has
    // objc 5. An even count means a key without a value.
    if ((objc & 1) == 0) {
        return RuxWrongArgs(interp, 1, objv, "?key value ...?");
    }
    Rux_Obj *dictPtr = Rux_NewDictObj();
    // Pairs go in from left to right, so a key given twice keeps its last value.
    for (int i = 1; i < objc; i += 2) {
        if (Rux_DictObjPut(interp, dictPtr, objv[i], objv[i + 1]) != RUX_OK) {
            DiscardIfUnheld(dictPtr);
            return RUX_ERROR;
        }
    }
    Rux_SetObjResult(interp, dictPtr);
    return RUX_OK;
}

// With no key the result is the whole content as a flat list; with keys, the ones before the last
// lead through nested dictionaries and the last is looked up in the one reached.
int DictGetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "dictionary ?key ...?");
    }
    if (objc == 2) {
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        // This also checks that the word is a dictionary, so the list is not created until nothing
        // more can fail.
        if (Rux_DictObjFirst(interp, objv[1], &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            Rux_ListObjAppendElement(nullptr, listPtr, keyPtr);
            Rux_ListObjAppendElement(nullptr, listPtr, valuePtr);
        }
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    // The path is the words from objv[2] up to but not including the last key. For dict get $d a
    // b, objc is 4, so the path has one key, a, and b is looked up afterwards. With a single key
    // the path is empty.
    Rux_Obj *dictPtr = RuxTraceDictPath(interp, objv[1], objc - 3, objv + 2, 0);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *valuePtr;
    if (Rux_DictObjGet(interp, dictPtr, objv[objc - 1], &valuePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A missing key is not a failure of the lookup, which returns RUX_OK with a null value; the
    // error and its error code have to be raised here.
    if (valuePtr == nullptr) {
        const std::string_view key = StringOf(objv[objc - 1]);
        return RuxRaise(interp, {"key \"", key, "\" not known in dictionary"},
                        {"RUX", "LOOKUP", "DICT", key});
    }
    Rux_SetObjResult(interp, valuePtr);
    return RUX_OK;
}

// Never an error: whatever is not there, or is no dictionary, does not
// contain the key.
int DictExistsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "dictionary key ?key ...?");
    }
    // The null interpreter keeps a failed step from leaving a message. PATH_EXISTS adds a second
    // way to fail: a missing key gives the PATH_MISSING marker, which is not a dictionary and must
    // be ruled out before the last lookup.
    Rux_Obj *dictPtr = RuxTraceDictPath(nullptr, objv[1], objc - 3, objv + 2, PATH_EXISTS);
    // Starts as null so that a lookup that is skipped counts as not found.
    Rux_Obj *valuePtr = nullptr;
    if (dictPtr != nullptr && dictPtr != PATH_MISSING) {
        Rux_DictObjGet(nullptr, dictPtr, objv[objc - 1], &valuePtr);
    }
    SetIntResult(interp, valuePtr != nullptr);
    return RUX_OK;
}

// Pairs follow the dictionary word, so the count must be even: replace $d k v has objc 4.
int DictReplaceCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || (objc & 1) != 0) {
        return RuxWrongArgs(interp, 1, objv, "dictionary ?key value ...?");
    }
    Rux_Obj *dictPtr = objv[1];
    if (objc > 2) {
        // The word itself is changed when this call is its one holder. A copy has no references
        // yet, so DiscardIfUnheld frees it on failure, while a word still held by the caller
        // survives the same call.
        dictPtr = Rux_IsShared(dictPtr) ? Rux_DuplicateObj(dictPtr) : dictPtr;
        for (int i = 2; i < objc; i += 2) {
            if (Rux_DictObjPut(interp, dictPtr, objv[i], objv[i + 1]) != RUX_OK) {
                DiscardIfUnheld(dictPtr);
                return RUX_ERROR;
            }
        }
    }
    Rux_SetObjResult(interp, dictPtr);
    return RUX_OK;
}

int DictRemoveCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "dictionary ?key ...?");
    }
    Rux_Obj *dictPtr = objv[1];
    if (objc > 2) {
        dictPtr = Rux_IsShared(dictPtr) ? Rux_DuplicateObj(dictPtr) : dictPtr;
        // Keys are removed one by one from the same dictionary, so a copy is made at most once
        // however many keys are given.
        for (int i = 2; i < objc; i++) {
            if (Rux_DictObjRemove(interp, dictPtr, objv[i]) != RUX_OK) {
                DiscardIfUnheld(dictPtr);
                return RUX_ERROR;
            }
        }
    }
    Rux_SetObjResult(interp, dictPtr);
    return RUX_OK;
}

// Folds the later dictionaries into the first, from left to right, so for a key found in several
// of them the last one's value wins: merging {a 1 b 2} with {b 3} gives a 1 b 3.
int DictMergeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc == 1) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    int size;
    // The size is not used; asking for it checks that the first word is a dictionary, which also
    // covers the case where there is nothing to merge into it.
    if (Rux_DictObjSize(interp, objv[1], &size) != RUX_OK) {
        return RUX_ERROR;
    }
    // A word given twice is shared, so the target is never one being read.
    Rux_Obj *targetPtr = objv[1];
    // With a single dictionary nothing is written, so the word can be returned as it is, shared or
    // not.
    if (objc > 2 && Rux_IsShared(targetPtr)) {
        targetPtr = Rux_DuplicateObj(targetPtr);
    }
    for (int i = 2; i < objc; i++) {
        Rux_DictSearch search;
        Rux_Obj *keyPtr, *valuePtr;
        int done;
        if (Rux_DictObjFirst(interp, objv[i], &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
            DiscardIfUnheld(targetPtr);
            return RUX_ERROR;
        }
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            // The target was checked at the start, so no interpreter is passed for an error
            // message.
            Rux_DictObjPut(nullptr, targetPtr, keyPtr, valuePtr);
        }
    }
    Rux_SetObjResult(interp, targetPtr);
    return RUX_OK;
}

int DictKeysCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "dictionary ?pattern?");
    }
    int size;
    // Both checks come before the list is made. Once the word is known to be a dictionary, the
    // lookup and the walk below can run without an interpreter to report to.
    if (Rux_DictObjSize(interp, objv[1], &size) != RUX_OK ||
        (objc == 3 && RuxCheckText(interp, objv[2]) != RUX_OK)) {
        return RUX_ERROR;
    }
    const char *pattern = objc == 3 ? Rux_GetString(objv[2]) : nullptr;
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    // A pattern without glob characters can match one key at most, so a single lookup replaces the
    // walk over the dictionary.
    if (pattern != nullptr && RuxIsGlobFree(pattern)) {
        Rux_Obj *valuePtr;
        Rux_DictObjGet(nullptr, objv[1], objv[2], &valuePtr);
        if (valuePtr != nullptr) {
            // The pattern word stands in for the stored key, as the two have the same text.
            Rux_ListObjAppendElement(nullptr, listPtr, objv[2]);
        }
    } else {
        Rux_DictSearch search;
        Rux_Obj *keyPtr;
        int done;
        Rux_DictObjFirst(nullptr, objv[1], &search, &keyPtr, nullptr, &done);
        for (; !done; Rux_DictObjNext(&search, &keyPtr, nullptr, &done)) {
            if (pattern == nullptr || Rux_StringMatch(Rux_GetString(keyPtr), pattern)) {
                Rux_ListObjAppendElement(nullptr, listPtr, keyPtr);
            }
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// Values are not indexed, so unlike dict keys there is no shortcut for a plain pattern and the
// walk visits the entries one after another. Equal values under different keys are listed once for
// each key.
int DictValuesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "dictionary ?pattern?");
    }
    Rux_DictSearch search;
    Rux_Obj *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, objv[1], &search, nullptr, &valuePtr, &done) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *pattern = objc == 3 ? Rux_GetString(objv[2]) : nullptr;
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    for (; !done; Rux_DictObjNext(&search, nullptr, &valuePtr, &done)) {
        if (pattern == nullptr || Rux_StringMatch(Rux_GetString(valuePtr), pattern)) {
            Rux_ListObjAppendElement(nullptr, listPtr, valuePtr);
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int DictSizeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "dictionary");
    }
    int size;
    if (Rux_DictObjSize(interp, objv[1], &size) != RUX_OK) {
        return RUX_ERROR;
    }
    SetIntResult(interp, size);
    return RUX_OK;
}

int DictInfoCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "dictionary");
    }
    char *stats = RuxDictHashStats(interp, objv[1]);
    if (stats == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(stats, -1));
    // The statistics text is owned by this method, and is freed after the result object has been
    // made from it.
    Rux_Free(stats);
    return RUX_OK;
}

// ------------------------------------------------ changing a variable

// Applies change to the dictionary of the variable objv[1], made ready for
// it, and stores the outcome.
template <typename Change>
int ChangeVariableDict(Rux_Interp *interp, Rux_Obj *const objv[], Change change) {
    // The change works on a dictionary that nobody else holds. If it fails, a dictionary made for
    // this call is dropped and the variable isn't written, while the variable's own dictionary has
    // a reference and stays where it is.
    Rux_Obj *dictPtr = VariableDictForChange(interp, objv[1]);
    if (change(dictPtr) != RUX_OK) {
        DiscardIfUnheld(dictPtr);
        return RUX_ERROR;
    }
    return StoreDictVariable(interp, objv[1], dictPtr);
}

int DictSetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        return RuxWrongArgs(interp, 1, objv, "varName key ?key ...? value");
    }
    return ChangeVariableDict(interp, objv, [&](Rux_Obj *dictPtr) {
        // Keys run from objv[2] to the word before the value: dict set v a b 1 has objc 5, so 5 -
        // 3 = 2 keys, a and b, and the value is objv[4].
        return Rux_DictObjPutKeyList(interp, dictPtr, objc - 3, objv + 2, objv[objc - 1]);
    });
}

int DictUnsetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "varName key ?key ...?");
    }
    return ChangeVariableDict(interp, objv, [&](Rux_Obj *dictPtr) {
        // There is no value word here, so everything after the variable name is the key path: dict
        // unset v a b has objc 4 and 4 - 2 = 2 keys.
        return Rux_DictObjRemoveKeyList(interp, dictPtr, objc - 2, objv + 2);
    });
}

int DictAppendCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "varName key ?value ...?");
    }
    return ChangeVariableDict(interp, objv, [&](Rux_Obj *dictPtr) {
        Rux_Obj *valuePtr;
        if (Rux_DictObjGet(interp, dictPtr, objv[2], &valuePtr) != RUX_OK) {
            return RUX_ERROR;
        }
        // A missing entry starts as an empty value, so dict append v k with no further words still
        // creates the key.
        if (valuePtr == nullptr) {
            valuePtr = Rux_NewObj();
        } else if (Rux_IsShared(valuePtr)) {
            // Text is added in place, so a value also held elsewhere must be copied first or the
            // other holder would see it grow.
            valuePtr = Rux_DuplicateObj(valuePtr);
        }
        for (int i = 3; i < objc; i++) {
            Rux_AppendObjToObj(valuePtr, objv[i]);
        }
        // Needed even when the value was extended in place: putting it back is what tells the
        // dictionary that its own text no longer fits its entries.
        return Rux_DictObjPut(nullptr, dictPtr, objv[2], valuePtr);
    });
}

int DictLappendCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "varName key ?value ...?");
    }
    return ChangeVariableDict(interp, objv, [&](Rux_Obj *dictPtr) {
        Rux_Obj *valuePtr;
        if (Rux_DictObjGet(interp, dictPtr, objv[2], &valuePtr) != RUX_OK) {
            return RUX_ERROR;
        }
        if (valuePtr == nullptr) {
            // The words after the key become the first list directly; with none given the entry is
            // an empty list.
            return Rux_DictObjPut(nullptr, dictPtr, objv[2], Rux_NewListObj(objc - 3, objv + 3));
        }
        // Remembered because it decides two things later: whether a failure has a copy to drop,
        // and whether the entry has to be put back into the dictionary or was already changed
        // there.
        const bool copied = Rux_IsShared(valuePtr);
        if (copied) {
            valuePtr = Rux_DuplicateObj(valuePtr);
        }
        for (int i = 3; i < objc; i++) {
            if (Rux_ListObjAppendElement(interp, valuePtr, objv[i]) != RUX_OK) {
                if (copied) {
                    DiscardIfUnheld(valuePtr);
                }
                return RUX_ERROR;
            }
        }
        if (copied) {
            return Rux_DictObjPut(nullptr, dictPtr, objv[2], valuePtr);
        }
        // Changed where it lies: only the dictionary's text is out of date.
        Rux_InvalidateStringRep(dictPtr);
        return RUX_OK;
    });
}

// Does the reading and storing itself rather than through ChangeVariableDict, because it looks at
// the entry before it decides how to copy a shared dictionary.
int DictIncrCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3 && objc != 4) {
        return RuxWrongArgs(interp, 1, objv, "varName key ?increment?");
    }
    Rux_Obj *dictPtr = Rux_ObjGetVar2(interp, objv[1], nullptr, 0);
    Rux_Obj *valuePtr = nullptr;
    if (dictPtr == nullptr) {
        dictPtr = Rux_NewDictObj();
    } else {
        // Besides finding the entry, this makes sure that the value is held in dictionary form,
        // which the type's own copy procedure below relies on.
        if (Rux_DictObjGet(interp, dictPtr, objv[2], &valuePtr) != RUX_OK) {
            return RUX_ERROR;
        }
        if (Rux_IsShared(dictPtr)) {
            // The copy's text would be out of date at once: copy the
            // entries only.
            Rux_Obj *copyPtr = Rux_NewObj();
            // A new object starts with the empty text. Unless that is dropped, the copy would
            // still read as empty although it has entries.
            Rux_InvalidateStringRep(copyPtr);
            ruxDictType.dupIntRepProc(dictPtr, copyPtr);
            dictPtr = copyPtr;
        }
    }

    int code = RUX_OK;
    // A missing entry counts as zero, so the increment itself becomes the value: dict incr v k 5
    // on a new key stores 5, and without an increment it stores 1.
    if (valuePtr == nullptr) {
        if (objc == 4) {
            mp_int increment;
            // Read just to prove that the word is an integer of some size. The number is thrown
            // away and the word itself is stored, so a bad increment leaves no entry behind.
            code = Rux_GetBignumFromObj(interp, objv[3], &increment);
            if (code != RUX_OK) {
                Rux_AddErrorInfo(interp, "\n    (reading increment)");
            } else {
                mp_clear(&increment);
                Rux_DictObjPut(nullptr, dictPtr, objv[2], objv[3]);
            }
        } else {
            Rux_DictObjPut(nullptr, dictPtr, objv[2], Rux_NewIntObj(1));
        }
    } else {
        // After an entries-only copy, the old and the new dictionary hold the same value object.
        // It tests as shared and gets its own copy here, so the increment doesn't reach the
        // dictionary that others still hold.
        if (Rux_IsShared(valuePtr)) {
            valuePtr = Rux_DuplicateObj(valuePtr);
            Rux_DictObjPut(nullptr, dictPtr, objv[2], valuePtr);
        }
        if (objc == 4) {
            code = RuxIncrObj(interp, valuePtr, objv[3]);
        } else {
            Rux_Obj *onePtr = Rux_NewIntObj(1);
            // The temporary one is held across the call and then released, which frees it on
            // success and failure alike.
            Rux_IncrRefCount(onePtr);
            code = RuxIncrObj(interp, valuePtr, onePtr);
            Rux_DecrRefCount(onePtr);
        }
    }
    if (code != RUX_OK) {
        DiscardIfUnheld(dictPtr);
        return RUX_ERROR;
    }
    // An unshared entry was incremented inside the dictionary without a put, so the dictionary's
    // old text must be dropped by hand before it is stored.
    Rux_InvalidateStringRep(dictPtr);
    return StoreDictVariable(interp, objv[1], dictPtr);
}

// --------------------------------------------------------- filtering

// Runs the filter script on one pair; RUX_OK with *keepPtr set tells
// whether the pair stays, RUX_BREAK ends the walk, RUX_CONTINUE skips it.
int FilterOnePair(Rux_Interp *interp, Rux_Obj *keyVarPtr, Rux_Obj *valueVarPtr,
                  Rux_Obj *scriptPtr, int scriptWord, Rux_Obj *keyPtr, Rux_Obj *valuePtr,
                  int *keepPtr) {
    *keepPtr = 0;
    // The two variables are set in order, key first. On failure the general message is replaced by
    // one that names which of the two could not be set, and the script does not run.
    if (Rux_ObjSetVar2(interp, keyVarPtr, nullptr, keyPtr, RUX_LEAVE_ERR_MSG) == nullptr) {
        Rux_ResetResult(interp);
        RuxSetResultPieces(interp, {"couldn't set key variable: \"", StringOf(keyVarPtr), "\""});
        return RUX_ERROR;
    }
    if (Rux_ObjSetVar2(interp, valueVarPtr, nullptr, valuePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
        Rux_ResetResult(interp);
        RuxSetResultPieces(interp,
                           {"couldn't set value variable: \"", StringOf(valueVarPtr), "\""});
        return RUX_ERROR;
    }
    // The script runs by a direct call and its code comes back here, unlike the bodies of dict for
    // and dict map, which are queued.
    int code = RuxEvalObjEx(interp, scriptPtr, 0, CurrentFrame(interp), scriptWord);
    switch (code) {
    case RUX_OK: {
        Rux_Obj *boolPtr = Rux_GetObjResult(interp);
        // Resetting the interpreter drops its hold on the result, so the script's value is held
        // first. The reset comes before the conversion, so that a message about a value that is no
        // boolean stands alone.
        Rux_IncrRefCount(boolPtr);
        Rux_ResetResult(interp);
        code = Rux_GetBooleanFromObj(interp, boolPtr, keepPtr);
        Rux_DecrRefCount(boolPtr);
        return code;
    }
    case RUX_BREAK:
        Rux_ResetResult(interp);
        return RUX_BREAK;
    case RUX_ERROR:
        AddErrorLine(interp, "\n    (\"dict filter\" script line %d)", Rux_GetErrorLine(interp));
        return RUX_ERROR;
    // Continue, return and other codes go to the caller as they are, with *keepPtr still 0.
    // FilterByScript turns continue into skipping the pair and ends the walk on the rest.
    default:
        return code;
    }
}

int FilterByScript(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 5) {
        return RuxWrongArgs(interp, 1, objv, "dictionary script {keyVar valueVar} filterScript");
    }
    int varc;
    Rux_Obj **varv;
    if (Rux_ListObjGetElements(interp, objv[3], &varc, &varv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (varc != 2) {
        RuxSetResultPieces(interp, {kTwoVariables});
        return RUX_ERROR;
    }
    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, objv[1], &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
        return RUX_ERROR;
    }
    const int scriptWord = WrittenWord(interp, 4);
    Rux_Obj *keyVarPtr = varv[0];
    Rux_Obj *valueVarPtr = varv[1];
    Rux_IncrRefCount(keyVarPtr);
    Rux_IncrRefCount(valueVarPtr);
    Rux_Obj *resultPtr = Rux_NewDictObj();
    // One reference is kept for the whole walk. The release at the end then frees the dictionary
    // if an error left it unused, and leaves it to the interpreter if it became the result.
    Rux_IncrRefCount(resultPtr);
    int code = RUX_OK;
    while (!done) {
        // The walk's record holds the pair, but the script may drop every
        // other hold on it.
        Rux_IncrRefCount(keyPtr);
        Rux_IncrRefCount(valuePtr);
        int keep;
        code = FilterOnePair(interp, keyVarPtr, valueVarPtr, objv[4], scriptWord, keyPtr,
                             valuePtr, &keep);
        if (code == RUX_OK && keep) {
            Rux_DictObjPut(nullptr, resultPtr, keyPtr, valuePtr);
        }
        Rux_DecrRefCount(keyPtr);
        Rux_DecrRefCount(valuePtr);
        // Continue and break both end up as success, but break also stops the walk. The pairs kept
        // before the break are still the result: a break on the third pair of {a 1 b 2 c 3} can
        // give a 1 b 2.
        if (code == RUX_CONTINUE) {
            code = RUX_OK;
        } else if (code == RUX_BREAK) {
            code = RUX_OK;
            break;
        } else if (code != RUX_OK) {
            break;
        }
        Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    }
    // Reached by every way out of the loop. A walk that was left early still holds the
    // dictionary's entries until it is closed.
    Rux_DictObjDone(&search);
    Rux_DecrRefCount(keyVarPtr);
    Rux_DecrRefCount(valueVarPtr);
    // For other codes the interpreter's result is left alone, as it carries the error message or
    // the returned value.
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, resultPtr);
    }
    Rux_DecrRefCount(resultPtr);
    return code;
}

// Whether any of the patterns matches the text: 1 or 0, or -1 with the
// error left when the value could not have text.  The patterns' texts are
// known to exist.
int MatchesAny(Rux_Interp *interp, Rux_Obj *objPtr, int patternCount, Rux_Obj *const patterns[]) {
    // Testing for text first lets the caller tell a value that has none, -1, from one that just
    // doesn't match, 0.
    if (RuxCheckText(interp, objPtr) != RUX_OK) {
        return -1;
    }
    const char *text = Rux_GetString(objPtr);
    for (int i = 0; i < patternCount; i++) {
        if (Rux_StringMatch(text, Rux_GetString(patterns[i]))) {
            return 1;
        }
    }
    return 0;
}

int DictFilterCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The order of the names must match the enum below, since the index found in this table is
    // compared with those constants.
    static const char *const filterTypes[] = {"key", "script", "value", nullptr};
    enum { FILTER_KEYS, FILTER_SCRIPT, FILTER_VALUES };
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "dictionary filterType ?arg ...?");
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[2], filterTypes, "filterType", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    // Branches off before a walk is opened here, as the script form checks its own words and opens
    // its own walk.
    if (index == FILTER_SCRIPT) {
        return FilterByScript(interp, objc, objv);
    }

    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, objv[1], &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
        return RUX_ERROR;
    }
    const int patternCount = objc - 3;
    Rux_Obj *const *patterns = objv + 3;
    // Checking the patterns once up front is what allows MatchesAny to fetch their texts without
    // testing them again for each entry. The walk is already open, so a failure has to close it.
    for (int i = 0; i < patternCount; i++) {
        if (RuxCheckText(interp, patterns[i]) != RUX_OK) {
            Rux_DictObjDone(&search);
            return RUX_ERROR;
        }
    }
    // With no patterns no key can match, so the result is empty without looking at the entries.
    if (index == FILTER_KEYS && patternCount == 0) {
        Rux_DictObjDone(&search);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    Rux_Obj *resultPtr = Rux_NewDictObj();
    // One plain pattern on keys names a single entry, so the walk is closed unused and the entry
    // is looked up directly. This doesn't work for values, which can't be looked up, nor for
    // several patterns.
    if (index == FILTER_KEYS && patternCount == 1 && RuxIsGlobFree(Rux_GetString(patterns[0]))) {
        Rux_DictObjDone(&search);
        Rux_DictObjGet(nullptr, objv[1], patterns[0], &valuePtr);
        if (valuePtr != nullptr) {
            Rux_DictObjPut(nullptr, resultPtr, patterns[0], valuePtr);
        }
    } else {
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            // An entry is kept as soon as one pattern matches its key or its value, depending on
            // the filter type. A negative answer is an error, not a mismatch, and drops the
            // entries gathered so far.
            int matched =
                MatchesAny(interp, index == FILTER_KEYS ? keyPtr : valuePtr, patternCount, patterns);
            if (matched < 0) {
                Rux_DictObjDone(&search);
                DiscardIfUnheld(resultPtr);
                return RUX_ERROR;
            }
            if (matched) {
                Rux_DictObjPut(nullptr, resultPtr, keyPtr, valuePtr);
            }
        }
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// ---------------------------------------------------- dict for, dict map

// Reads the {keyVar valueVar} word; the names are fetched again once the
// walk has started, as the dictionary word may be the same value.
int CheckVariablePair(Rux_Interp *interp, Rux_Obj *varListPtr) {
    int varc;
    Rux_Obj **varv;
    if (Rux_ListObjGetElements(interp, varListPtr, &varc, &varv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (varc != 2) {
        RuxSetResultPieces(interp, {kTwoVariables});
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Needs a word that CheckVariablePair has accepted, since neither the return code nor the count is
// looked at again. Call it after the walk has started: if both words are one value, opening the
// walk turns its list form into a dictionary, and element pointers read before that would be
// stale. The caller must release both names.
void HeldVariablePair(Rux_Obj *varListPtr, Rux_Obj **keyVarPtrPtr, Rux_Obj **valueVarPtrPtr) {
    int varc;
    Rux_Obj **varv;
    Rux_ListObjGetElements(nullptr, varListPtr, &varc, &varv);
    *keyVarPtrPtr = varv[0];
    *valueVarPtrPtr = varv[1];
    Rux_IncrRefCount(varv[0]);
    Rux_IncrRefCount(varv[1]);
}

// The value is held while the key is set: a trace on the key variable must
// not be able to free it.
inline int SetLoopVariables(Rux_Interp *interp, Rux_Obj *keyVarPtr, Rux_Obj *valueVarPtr,
                            Rux_Obj *keyPtr, Rux_Obj *valuePtr) {
    Rux_IncrRefCount(valuePtr);
    // If the key variable can't be set, the value variable is not touched. When both names are the
    // same, the value is written last and is what the body sees.
    const bool set =
        Rux_ObjSetVar2(interp, keyVarPtr, nullptr, keyPtr, RUX_LEAVE_ERR_MSG) != nullptr &&
        Rux_ObjSetVar2(interp, valueVarPtr, nullptr, valuePtr, RUX_LEAVE_ERR_MSG) != nullptr;
    Rux_DecrRefCount(valuePtr);
    return set ? RUX_OK : RUX_ERROR;
}

// Moves a walk on after a body run and sets the variables to the next pair;
// *donePtr tells that there is none.
int NextPair(Rux_Interp *interp, Rux_DictSearch *searchPtr, Rux_Obj *keyVarPtr,
             Rux_Obj *valueVarPtr, int *donePtr) {
    Rux_Obj *keyPtr, *valuePtr;
    Rux_DictObjNext(searchPtr, &keyPtr, &valuePtr, donePtr);
    // The end of the walk is reported as RUX_OK with *donePtr set, so callers must test both. If
    // setting the variables fails, *donePtr is 0, and the callers then leave the error message in
    // the result.
    if (*donePtr) {
        return RUX_OK;
    }
    return SetLoopVariables(interp, keyVarPtr, valueVarPtr, keyPtr, valuePtr);
}

// The code a loop ends with after a body that neither went on nor
// continued: break ends it normally, an error gets the body's line.
int EndOfBody(Rux_Interp *interp, int result, const char *lineFormat) {
    // Break clears the result, so the loop ends as an ordinary success with an empty value. Codes
    // such as return pass through with their result untouched.
    if (result == RUX_BREAK) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    if (result == RUX_ERROR) {
        AddErrorLine(interp, lineFormat, Rux_GetErrorLine(interp));
    }
    return result;
}

// The body's place counted from the subcommand: for or map is word 0, then come the variable pair,
// the dictionary and the body. WrittenWord turns it into the place in the source.
constexpr int kForBodyWord = 3;

// The walk of a running dict for, one scratch block of the evaluation stack.
struct DictForState {
    Rux_DictSearch search;
    // Worked out once at the start and kept, because the ensemble's rewrite record is gone by the
    // time later rounds need it.
    int bodyWord;
};

int DictForLoopCallback(Rux_ClientData data[], Rux_Interp *interp, int result);

// The one way to end a walk whose names and script are held. The data slots must be in the order
// used when the callback is queued: state, key name, value name, script. The block is freed last,
// because the search being closed lies inside it.
void EndDictFor(Rux_Interp *interp, Rux_ClientData data[]) {
    auto *searchPtr = static_cast<DictForState *>(data[0]);
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[1]));
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[2]));
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[3]));
    Rux_DictObjDone(&searchPtr->search);
    RuxStackFree(interp, searchPtr);
}

// Sets up the walk, binds the first pair and queues the first round; DictForLoopCallback does the
// rest. For {a 1 b 2} this command binds a and 1, the first callback binds b and 2 and queues
// itself again, and the second finds no pair and finishes.
int DictForNRCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        return RuxWrongArgs(interp, 1, objv, "{keyVar valueVar} dictionary script");
    }
    if (CheckVariablePair(interp, objv[1]) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *searchPtr = static_cast<DictForState *>(RuxStackAlloc(interp, sizeof(DictForState)));
    // Must come before the variables are set, as a trace on them can run commands.
    searchPtr->bodyWord = WrittenWord(interp, kForBodyWord);
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, objv[2], &searchPtr->search, &keyPtr, &valuePtr, &done) !=
        RUX_OK) {
        // Nothing but the block exists at this point, so EndDictFor, which would release names and
        // a script not yet held, can't be used.
        RuxStackFree(interp, searchPtr);
        return RUX_ERROR;
    }
    // An empty dictionary runs no body and leaves the loop variables as they were.
    if (done) {
        RuxStackFree(interp, searchPtr);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    Rux_Obj *keyVarPtr, *valueVarPtr;
    HeldVariablePair(objv[1], &keyVarPtr, &valueVarPtr);
    // The body may redefine whatever the script came from, so the loop holds it until the walk
    // ends.
    Rux_IncrRefCount(objv[3]);
    if (SetLoopVariables(interp, keyVarPtr, valueVarPtr, keyPtr, valuePtr) != RUX_OK) {
        // Laid out like the callback's data, so that this early failure goes through the same
        // cleanup.
        Rux_ClientData data[4] = {searchPtr, keyVarPtr, valueVarPtr, objv[3]};
        EndDictFor(interp, data);
        return RUX_ERROR;
    }
    // Queued before the body, because queued callbacks run last in, first out: the body's own work
    // runs first and its code is then handed to the loop callback.
    Rux_NRAddCallback(interp, DictForLoopCallback, searchPtr, keyVarPtr, valueVarPtr, objv[3]);
    return RuxNREvalObjEx(interp, objv[3], 0, CurrentFrame(interp), searchPtr->bodyWord);
}

int DictForLoopCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *searchPtr = static_cast<DictForState *>(data[0]);
    auto *keyVarPtr = static_cast<Rux_Obj *>(data[1]);
    auto *valueVarPtr = static_cast<Rux_Obj *>(data[2]);
    auto *scriptPtr = static_cast<Rux_Obj *>(data[3]);
    // Here result is the code of the body that just ran. Normal completion and continue both lead
    // to the next pair.
    if (result == RUX_OK || result == RUX_CONTINUE) {
        int done;
        result = NextPair(interp, &searchPtr->search, keyVarPtr, valueVarPtr, &done);
        if (result == RUX_OK && !done) {
            Rux_NRAddCallback(interp, DictForLoopCallback, searchPtr, keyVarPtr, valueVarPtr,
                              scriptPtr);
            return RuxNREvalObjEx(interp, scriptPtr, 0, CurrentFrame(interp),
                                  searchPtr->bodyWord);
        }
        if (done) {
            // The last body's value is still in the interpreter; dict for gives an empty result
            // instead.
            Rux_ResetResult(interp);
        }
    } else {
        result = EndOfBody(interp, result, "\n    (\"dict for\" body line %d)");
    }
    // Every path that doesn't queue another round comes through here, so the walk's holds are
    // released exactly once.
    EndDictFor(interp, data);
    return result;
}

// The state of a running dict map, one scratch block of the evaluation
// stack.
struct DictMapStorage {
    // A callback carries four data values, too few for all this, so the loop passes a pointer to
    // the block and keeps its names, script and result dictionary here, each with one reference.
    Rux_Obj *keyVarObj;
    Rux_Obj *valueVarObj;
    Rux_DictSearch search;
    Rux_Obj *scriptObj;
    // Collects one entry for each body that completes normally, and becomes the command's result
    // if the walk reaches its end.
    Rux_Obj *accumulatorObj;
    int bodyWord;
};

int DictMapLoopCallback(Rux_ClientData data[], Rux_Interp *interp, int result);

// Counterpart of EndDictFor: it expects all four references to be held and the search to be open,
// and frees the block that contains them last.
void EndDictMap(Rux_Interp *interp, DictMapStorage *storagePtr) {
    Rux_DecrRefCount(storagePtr->keyVarObj);
    Rux_DecrRefCount(storagePtr->valueVarObj);
    Rux_DecrRefCount(storagePtr->scriptObj);
    Rux_DecrRefCount(storagePtr->accumulatorObj);
    Rux_DictObjDone(&storagePtr->search);
    RuxStackFree(interp, storagePtr);
}

// Runs like dict for, with the body's results gathered under the current key in a new dictionary.
int DictMapNRCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        return RuxWrongArgs(interp, 1, objv, "{keyVar valueVar} dictionary script");
    }
    if (CheckVariablePair(interp, objv[1]) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *storagePtr =
        static_cast<DictMapStorage *>(RuxStackAlloc(interp, sizeof(DictMapStorage)));
    storagePtr->bodyWord = WrittenWord(interp, kForBodyWord);
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, objv[2], &storagePtr->search, &keyPtr, &valuePtr, &done) !=
        RUX_OK) {
        // The block's object fields are not set yet, so the block alone is freed, without going
        // through EndDictMap.
        RuxStackFree(interp, storagePtr);
        return RUX_ERROR;
    }
    if (done) {
        RuxStackFree(interp, storagePtr);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    HeldVariablePair(objv[1], &storagePtr->keyVarObj, &storagePtr->valueVarObj);
    storagePtr->scriptObj = objv[3];
    Rux_IncrRefCount(objv[3]);
    // Created after the empty case has returned, and before the first variable is set, since
    // EndDictMap releases it on that failure.
    storagePtr->accumulatorObj = Rux_NewDictObj();
    Rux_IncrRefCount(storagePtr->accumulatorObj);
    if (SetLoopVariables(interp, storagePtr->keyVarObj, storagePtr->valueVarObj, keyPtr,
                         valuePtr) != RUX_OK) {
        EndDictMap(interp, storagePtr);
        return RUX_ERROR;
    }
    Rux_NRAddCallback(interp, DictMapLoopCallback, storagePtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, objv[3], 0, CurrentFrame(interp), storagePtr->bodyWord);
}

int DictMapLoopCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *storagePtr = static_cast<DictMapStorage *>(data[0]);
    // Continue skips this step, which is how a body leaves its entry out of the result.
    if (result == RUX_OK) {
        // The body may have renamed the entry through the key variable.
        Rux_Obj *keyPtr =
            Rux_ObjGetVar2(interp, storagePtr->keyVarObj, nullptr, RUX_LEAVE_ERR_MSG);
        // A body that unset the key variable leaves no key to store under, and the loop ends with
        // that error.
        if (keyPtr == nullptr) {
            EndDictMap(interp, storagePtr);
            return RUX_ERROR;
        }
        // The body's result becomes the value. If two rounds end with the same key, the later
        // value replaces the earlier, so the result can have fewer entries than the dictionary
        // walked.
        if (Rux_DictObjPut(interp, storagePtr->accumulatorObj, keyPtr,
                           Rux_GetObjResult(interp)) != RUX_OK) {
            EndDictMap(interp, storagePtr);
            return RUX_ERROR;
        }
    }
    if (result == RUX_OK || result == RUX_CONTINUE) {
        int done;
        result = NextPair(interp, &storagePtr->search, storagePtr->keyVarObj,
                          storagePtr->valueVarObj, &done);
        if (result == RUX_OK && !done) {
            Rux_NRAddCallback(interp, DictMapLoopCallback, storagePtr, nullptr, nullptr, nullptr);
            return RuxNREvalObjEx(interp, storagePtr->scriptObj, 0, CurrentFrame(interp),
                                  storagePtr->bodyWord);
        }
        if (done) {
            // The interpreter takes its hold on the dictionary before EndDictMap gives up the
            // loop's.
            Rux_SetObjResult(interp, storagePtr->accumulatorObj);
        }
    } else {
        // A break therefore gives an empty result, not the entries gathered so far, unlike a break
        // in dict filter.
        result = EndOfBody(interp, result, "\n    (\"dict map\" body line %d)");
    }
    EndDictMap(interp, storagePtr);
    return result;
}

// ---------------------------------------- dict update and dict with

// The values of count variables, each held (null for one that does not
// exist), read before a dictionary is changed so that no trace runs
// while entries are being written.
Rux_Obj **ReadVariables(Rux_Interp *interp, int count, Rux_Obj *const names[], int stride) {
    if (count == 0) {
        return nullptr;
    }
    auto *values = static_cast<Rux_Obj **>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *) * static_cast<size_t>(count))));
    for (int i = 0; i < count; i++) {
        // The stride lets one method serve both callers. For dict update the list is k1 x1 k2 x2,
        // so names starts at x1 and a stride of 2 reaches x2; dict with uses 1, as its keys are
        // the variable names. A variable that can't be read is no error here and gives null.
        values[i] = Rux_ObjGetVar2(interp, names[i * stride], nullptr, 0);
        if (values[i] != nullptr) {
            // Reading a later variable may run a trace that changes an earlier one, so each value
            // is held as soon as it is read.
            Rux_IncrRefCount(values[i]);
        }
    }
    return values;
}

// Puts each value read under its key, or removes the key whose variable
// is gone.
void WriteValues(Rux_Obj *dictPtr, int count, Rux_Obj *const keys[], int stride,
                 Rux_Obj *const values[]) {
    for (int i = 0; i < count; i++) {
        Rux_Obj *keyPtr = keys[i * stride];
        Rux_Obj *valuePtr = values[i];
        if (valuePtr == nullptr) {
            // Removing a key that isn't there changes nothing, so a key that was absent before the
            // body and whose variable is still unset stays absent.
            Rux_DictObjRemove(nullptr, dictPtr, keyPtr);
            continue;
        }
        // A dictionary put into itself would hold a reference to itself and never be freed, so a
        // copy of it is stored.
        if (valuePtr == dictPtr) {
            valuePtr = Rux_DuplicateObj(valuePtr);
        }
        Rux_DictObjPut(nullptr, dictPtr, keyPtr, valuePtr);
    }
}

// A dictionary the caller holds one reference on, made ready for a change:
// itself when no one else has it, or when its variable (null when gone) is
// the one other holder; else a copy.  The traces run since it was read may
// have handed it to someone else and given the variable another value.
// heldPtr says whether the caller's reference is still on the result.
Rux_Obj *TakeForChange(Rux_Obj *dictPtr, const Rux_Var *varPtr, bool *heldPtr) {
    // The variable has since been given something else and the caller has the last reference. That
    // reference stays on, and the caller must release it after storing.
    if (dictPtr->refCount == 1) {
        *heldPtr = true;
        return dictPtr;
    }
    *heldPtr = false;
    // Of two references one is the caller's, so the value can be changed in place if the variable
    // has the other. The array flag is tested first because an array variable doesn't keep a plain
    // value in that field.
    const bool shared = dictPtr->refCount > 2 || varPtr == nullptr ||
                        (varPtr->flags & VF_ARRAY) || varPtr->value.objPtr != dictPtr;
    // At least two references exist here, so dropping the caller's can't free the value. If the
    // variable is the one remaining holder, the count is now 1 and the dictionary may be changed;
    // otherwise the copy starts with a count of 0.
    Rux_DecrRefCount(dictPtr);
    return shared ? Rux_DuplicateObj(dictPtr) : dictPtr;
}

// For leaving without storing: drops the caller's reference if it is still there, frees an unused
// copy, and leaves a dictionary owned by its variable alone.
inline void ReleaseTaken(Rux_Obj *dictPtr, bool held) {
    if (held) {
        Rux_DecrRefCount(dictPtr);
    } else {
        DiscardIfUnheld(dictPtr);
    }
}

// Runs after the body, whatever code it ended with, and copies the variables back into the
// dictionary. The body's code and result are what the command returns unless the write back itself
// fails.
int FinalizeDictUpdate(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *varNamePtr = static_cast<Rux_Obj *>(data[0]);
    auto *pairsPtr = static_cast<Rux_Obj *>(data[1]);
    if (result == RUX_ERROR) {
        Rux_AddErrorInfo(interp, "\n    (body of \"dict update\")");
    }
    // Read again, not remembered from before the body, so changes the body made to the dictionary
    // directly are kept and just the named keys are rewritten. If the body removed the variable,
    // there is nothing to update.
    Rux_Obj *dictPtr = Rux_ObjGetVar2(interp, varNamePtr, nullptr, 0);
    if (dictPtr == nullptr) {
        Rux_DecrRefCount(varNamePtr);
        Rux_DecrRefCount(pairsPtr);
        return result;
    }
    // Traces and variable writes below overwrite the interpreter's result, so the body's outcome
    // is put aside. From here on each way out must restore the state or discard it.
    Rux_InterpState state = Rux_SaveInterpState(interp, result);
    int size;
    if (Rux_DictObjSize(interp, dictPtr, &size) != RUX_OK) {
        Rux_DiscardInterpState(state);
        Rux_DecrRefCount(varNamePtr);
        Rux_DecrRefCount(pairsPtr);
        return RUX_ERROR;
    }
    int pairc;
    Rux_Obj **pairv;
    Rux_ListObjGetElements(nullptr, pairsPtr, &pairc, &pairv);
    const int count = pairc / 2;

    // The order matters: hold the dictionary, read the variables, whose traces may run scripts,
    // and only then look up the dictionary variable to learn who still holds the value.
    Rux_IncrRefCount(dictPtr);
    Rux_Obj **values = ReadVariables(interp, count, pairv + 1, 2);
    Rux_Var *arrayPtr;
    bool held;
    dictPtr = TakeForChange(
        dictPtr, RuxObjLookupVarEx(interp, varNamePtr, nullptr, 0, "set", 0, 0, &arrayPtr), &held);
    WriteValues(dictPtr, count, pairv, 2, values);
    RuxReleaseStackValues(interp, count, values);

    Rux_Obj *storedPtr =
        Rux_ObjSetVar2(interp, varNamePtr, nullptr, dictPtr, RUX_LEAVE_ERR_MSG);
    // Released after the store, so the dictionary can't vanish while write traces run.
    if (held) {
        Rux_DecrRefCount(dictPtr);
    }
    Rux_DecrRefCount(varNamePtr);
    Rux_DecrRefCount(pairsPtr);
    if (storedPtr == nullptr) {
        Rux_DiscardInterpState(state);
        return RUX_ERROR;
    }
    return Rux_RestoreInterpState(interp, state);
}

int DictUpdateCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The name, the pairs and the script make the count odd: update v k x body has objc 5, the
    // least allowed.
    if (objc < 5 || (objc & 1) == 0) {
        return RuxWrongArgs(interp, 1, objv, "varName key varName ?key varName ...? script");
    }
    Rux_Obj *dictPtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    int size;
    if (Rux_DictObjSize(interp, dictPtr, &size) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_IncrRefCount(dictPtr);
    for (int i = 2; i < objc - 1; i += 2) {
        Rux_Obj *valuePtr;
        if (Rux_DictObjGet(interp, dictPtr, objv[i], &valuePtr) != RUX_OK) {
            Rux_DecrRefCount(dictPtr);
            return RUX_ERROR;
        }
        // A missing key unsets its variable, so the body can tell it from an empty value. Setting
        // that variable in the body then adds the key.
        if (valuePtr == nullptr) {
            Rux_UnsetVar2(interp, Rux_GetString(objv[i + 1]), nullptr, 0);
        } else if (Rux_ObjSetVar2(interp, objv[i + 1], nullptr, valuePtr, RUX_LEAVE_ERR_MSG) ==
                   nullptr) {
            Rux_DecrRefCount(dictPtr);
            return RUX_ERROR;
        }
    }
    Rux_DecrRefCount(dictPtr);

    // Takes the words between the variable name and the script, in their key and name order. With
    // objc 5 that is 5 - 3 = 2 words. The list holds them until FinalizeDictUpdate has run.
    Rux_Obj *pairsPtr = Rux_NewListObj(objc - 3, objv + 2);
    Rux_IncrRefCount(pairsPtr);
    Rux_IncrRefCount(objv[1]);
    Rux_NRAddCallback(interp, FinalizeDictUpdate, objv[1], pairsPtr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, objv[objc - 1], 0, CurrentFrame(interp),
                          WrittenWord(interp, objc - 1));
}

// Runs after the body, keeps its outcome aside, and lets RuxDictWithFinish write the key variables
// back. A failure there replaces the body's outcome, even when the body itself ended in an error.
int FinalizeDictWith(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *varNamePtr = static_cast<Rux_Obj *>(data[0]);
    auto *keysPtr = static_cast<Rux_Obj *>(data[1]);
    auto *pathPtr = static_cast<Rux_Obj *>(data[2]);
    if (result == RUX_ERROR) {
        Rux_AddErrorInfo(interp, "\n    (body of \"dict with\")");
    }
    Rux_InterpState state = Rux_SaveInterpState(interp, result);
    int pathc = 0;
    Rux_Obj **pathv = nullptr;
    // No path means the keys were opened from the variable's own dictionary; the length then stays
    // 0.
    if (pathPtr != nullptr) {
        Rux_ListObjGetElements(nullptr, pathPtr, &pathc, &pathv);
    }
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, varNamePtr, nullptr, RUX_LEAVE_ERR_MSG, "set", 1,
                                        1, &arrayPtr);
    int code = RUX_ERROR;
    if (varPtr != nullptr) {
        code = RuxDictWithFinish(interp, varPtr, arrayPtr, varNamePtr, nullptr, -1, pathc, pathv,
                                 keysPtr);
    }
    Rux_DecrRefCount(varNamePtr);
    Rux_DecrRefCount(keysPtr);
    if (pathPtr != nullptr) {
        Rux_DecrRefCount(pathPtr);
    }
    if (code != RUX_OK) {
        Rux_DiscardInterpState(state);
        return RUX_ERROR;
    }
    return Rux_RestoreInterpState(interp, state);
}

int DictWithCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "dictVar ?key ...? script");
    }
    Rux_Obj *dictPtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_IncrRefCount(dictPtr);
    // The keys between the variable name and the script lead to the dictionary to open: dict with
    // v a b body has objc 5, so 5 - 3 = 2 path keys.
    Rux_Obj *keysPtr = RuxDictWithInit(interp, dictPtr, objc - 3, objv + 2);
    Rux_DecrRefCount(dictPtr);
    if (keysPtr == nullptr) {
        return RUX_ERROR;
    }
    // The list records which keys were opened as variables, and those alone are written back.
    // Other variables that the body creates don't become entries.
    Rux_IncrRefCount(keysPtr);
    Rux_Obj *pathPtr = nullptr;
    if (objc > 3) {
        pathPtr = Rux_NewListObj(objc - 3, objv + 2);
        Rux_IncrRefCount(pathPtr);
    }
    Rux_IncrRefCount(objv[1]);
    Rux_NRAddCallback(interp, FinalizeDictWith, objv[1], keysPtr, pathPtr, nullptr);
    return RuxNREvalObjEx(interp, objv[objc - 1], 0, CurrentFrame(interp),
                          WrittenWord(interp, objc - 1));
}

// Subcommands without a compile procedure are always invoked.
const EnsembleMapEntry implementationMap[] = {
    {"append", DictAppendCmd, RuxCompileDictAppendCmd, nullptr, nullptr, 0},
    {"create", DictCreateCmd, RuxCompileDictCreateCmd, nullptr, nullptr, 0},
    {"exists", DictExistsCmd, RuxCompileDictExistsCmd, nullptr, nullptr, 0},
    {"filter", DictFilterCmd, nullptr, nullptr, nullptr, 0},
    {"for", nullptr, RuxCompileDictForCmd, DictForNRCmd, nullptr, 0},
    {"get", DictGetCmd, RuxCompileDictGetCmd, nullptr, nullptr, 0},
    {"incr", DictIncrCmd, RuxCompileDictIncrCmd, nullptr, nullptr, 0},
    {"info", DictInfoCmd, nullptr, nullptr, nullptr, 0},
    {"keys", DictKeysCmd, nullptr, nullptr, nullptr, 0},
    {"lappend", DictLappendCmd, RuxCompileDictLappendCmd, nullptr, nullptr, 0},
    {"map", nullptr, RuxCompileDictMapCmd, DictMapNRCmd, nullptr, 0},
    {"merge", DictMergeCmd, RuxCompileDictMergeCmd, nullptr, nullptr, 0},
    {"remove", DictRemoveCmd, nullptr, nullptr, nullptr, 0},
    {"replace", DictReplaceCmd, nullptr, nullptr, nullptr, 0},
    {"set", DictSetCmd, RuxCompileDictSetCmd, nullptr, nullptr, 0},
    {"size", DictSizeCmd, nullptr, nullptr, nullptr, 0},
    {"unset", DictUnsetCmd, RuxCompileDictUnsetCmd, nullptr, nullptr, 0},
    {"update", DictUpdateCmd, RuxCompileDictUpdateCmd, nullptr, nullptr, 0},
    {"values", DictValuesCmd, nullptr, nullptr, nullptr, 0},
    {"with", DictWithCmd, RuxCompileDictWithCmd, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

extern "C" {

Rux_Command *RuxInitDictCmd(Rux_Interp *interp) {
    return RuxMakeEnsemble(interp, "dict", implementationMap);
}

// Sets one variable for each key of the dictionary at the end of the path, and returns the list of
// those keys with no reference on it. Null means failure with the message left; variables set
// before the failure keep their new values.
Rux_Obj *RuxDictWithInit(Rux_Interp *interp, Rux_Obj *dictPtr, int pathc, Rux_Obj *const pathv[]) {
    if (pathc > 0) {
        dictPtr = RuxTraceDictPath(interp, dictPtr, pathc, pathv, 0);
        if (dictPtr == nullptr) {
            return nullptr;
        }
    }
    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    if (Rux_DictObjFirst(interp, dictPtr, &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
        return nullptr;
    }
    // Held through the walk: a write trace that changes the dictionary then
    // changes a copy.
    Rux_IncrRefCount(dictPtr);
    Rux_Obj *keysPtr = Rux_NewListObj(0, nullptr);
    for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
        // Appending first gives the key a second holder before the variable is set, as that may
        // run a trace.
        Rux_ListObjAppendElement(nullptr, keysPtr, keyPtr);
        if (Rux_ObjSetVar2(interp, keyPtr, nullptr, valuePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
            // The walk stops early here, so it has to be closed by hand.
            Rux_DictObjDone(&search);
            DiscardIfUnheld(keysPtr);
            keysPtr = nullptr;
            break;
        }
    }
    Rux_DecrRefCount(dictPtr);
    return keysPtr;
}

} // extern "C"

namespace {

// Puts the key variables back into the dictionary the variable holds now, at the nested level if
// there is a path, and stores the outcome. The caller must keep both variables held, as the reads
// in here may run traces that unset them.
int WriteBackDict(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                  Rux_Obj *part2Ptr, int index, int pathc, Rux_Obj *const pathv[],
                  Rux_Obj *keysPtr) {
    Rux_Obj *dictPtr =
        RuxPtrGetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, RUX_LEAVE_ERR_MSG, index);
    if (dictPtr == nullptr) {
        // The body removed the variable: there is nothing to write back to.
        return RUX_OK;
    }
    int size;
    // The body may have given the variable a value that is no dictionary, and that is an error,
    // unlike an unset variable.
    if (Rux_DictObjSize(interp, dictPtr, &size) != RUX_OK) {
        return RUX_ERROR;
    }
    int keyc;
    Rux_Obj **keyv;
    Rux_ListObjGetElements(nullptr, keysPtr, &keyc, &keyv);

    Rux_IncrRefCount(dictPtr);
    // Done before TakeForChange looks at the variable, so that its answer reflects what the read
    // traces left behind.
    Rux_Obj **values = ReadVariables(interp, keyc, keyv, 1);
    bool held;
    dictPtr = TakeForChange(dictPtr, varPtr, &held);
    Rux_Obj *leafPtr = dictPtr;
    if (pathc > 0) {
        // PATH_UPDATE prepares the nested dictionaries on the way for a change, and PATH_EXISTS
        // reports a missing step as PATH_MISSING and not as an error.
        leafPtr = RuxTraceDictPath(interp, dictPtr, pathc, pathv, PATH_EXISTS | PATH_UPDATE);
        if (leafPtr == nullptr || leafPtr == PATH_MISSING) {
            RuxReleaseStackValues(interp, keyc, values);
            ReleaseTaken(dictPtr, held);
            // Null is a real error. A missing step means the body removed the nested dictionary,
            // so the values are dropped and the variable isn't written.
            return leafPtr == nullptr ? RUX_ERROR : RUX_OK;
        }
    }
    WriteValues(leafPtr, keyc, keyv, 1, values);
    RuxReleaseStackValues(interp, keyc, values);
    if (pathc > 0) {
        // Just the leaf was written to, but the text of the dictionaries around it contains the
        // leaf's, so their old text must go too.
        InvalidateDictChain(leafPtr);
    }

    Rux_Obj *storedPtr = RuxPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, dictPtr,
                                      RUX_LEAVE_ERR_MSG, index);
    if (held) {
        Rux_DecrRefCount(dictPtr);
    }
    return storedPtr == nullptr ? RUX_ERROR : RUX_OK;
}

} // namespace

extern "C" {

int RuxDictWithFinish(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                      Rux_Obj *part2Ptr, int index, int pathc, Rux_Obj *const pathv[],
                      Rux_Obj *keysPtr) {
    // The read traces of the variable and of the key variables run before
    // the write back, and may unset the variable or its whole array.
    RuxHoldVar(varPtr);
    RuxHoldVar(arrayPtr);
    int code = WriteBackDict(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, index, pathc, pathv,
                             keysPtr);
    // The holds are given up before the cleanup, because a variable still held couldn't be
    // removed, and the cleanup comes last because neither pointer may be used after it.
    RuxLetGoVar(varPtr);
    RuxLetGoVar(arrayPtr);
    RuxCleanupVar(varPtr, arrayPtr);
    return code;
}

} // extern "C"
