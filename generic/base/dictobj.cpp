// dictobj.cpp - dictionary values: keys mapped to values, in the order the
// keys were first added.
//
// Each entry of the hash table is also a link of a doubly linked chain, so
// walking and writing a dictionary follow insertion order whatever the hash.
// A record belongs to one value; its epoch counts changes so that a search
// can tell that the dictionary moved under it.
#include "base/baseInt.h"
#include "listtext.h"

#include <climits>

namespace {

// The hash entry must stay the first member: pointers to it are cast to ChainEntry and back
// throughout.
struct ChainEntry {
    Rux_HashEntry entry; // key: the key value; clientData: the value
    ChainEntry *prevPtr;
    ChainEntry *nextPtr;
};

// The table finds entries by key and the chain gives their order; both hold the same entries, so
// each insertion or removal has to update the two together.
struct DictRecord {
    Rux_HashTable table;
    ChainEntry *entryChainHead;
    ChainEntry *entryChainTail;
    int epoch;
    int refCount;    // the owning value, plus one per running search
    Rux_Obj *chain;  // during a nested update: the dictionary one level up
};

void FreeDictInternalRep(Rux_Obj *dictPtr);
void DupDictInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
void UpdateStringOfDict(Rux_Obj *dictPtr);
int SetDictFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

// Called by the hash table for a new key. It allocates room for the links as well as the entry and
// takes the table's reference on the key. Null links matter: CreateChainEntry sets prevPtr only
// when there is a tail and never sets nextPtr.
Rux_HashEntry *AllocChainEntry(Rux_HashTable *, void *keyPtr) {
    auto *objPtr = static_cast<Rux_Obj *>(keyPtr);
    auto *cPtr = reinterpret_cast<ChainEntry *>(Rux_Alloc(sizeof(ChainEntry)));
    cPtr->entry.key.objPtr = objPtr;
    Rux_IncrRefCount(objPtr);
    cPtr->entry.clientData = nullptr;
    cPtr->prevPtr = nullptr;
    cPtr->nextPtr = nullptr;
    return &cPtr->entry;
}

// Keys are the same when their texts are.
const Rux_HashKeyType chainHashType = {
    RUX_HASH_KEY_TYPE_VERSION, 0, RuxHashObjKey, RuxCompareObjKeys, AllocChainEntry,
    RuxFreeObjEntry,
};

inline DictRecord *DictRep(Rux_Obj *dictPtr) {
    return static_cast<DictRecord *>(dictPtr->internalRep.twoPtrValue.ptr1);
}

inline Rux_Obj *KeyOf(ChainEntry *cPtr) { return cPtr->entry.key.objPtr; }
inline Rux_Obj *ValueOf(ChainEntry *cPtr) { return static_cast<Rux_Obj *>(cPtr->entry.clientData); }

// Overwrites the internal form without freeing what was there, so callers release the old one
// first.
void DictSetIntRep(Rux_Obj *objPtr, DictRecord *dict) {
    objPtr->internalRep.twoPtrValue.ptr1 = dict;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &ruxDictType;
}

// The count starts at 1 for the value that will own the record.
DictRecord *NewDictRecord() {
    auto *dict = reinterpret_cast<DictRecord *>(Rux_Alloc(sizeof(DictRecord)));
    Rux_InitCustomHashTable(&dict->table, RUX_CUSTOM_PTR_KEYS, &chainHashType);
    dict->entryChainHead = nullptr;
    dict->entryChainTail = nullptr;
    dict->epoch = 0;
    dict->refCount = 1;
    dict->chain = nullptr;
    return dict;
}

// A new key goes to the end of the order; a known one keeps its place.
ChainEntry *CreateChainEntry(DictRecord *dict, Rux_Obj *keyPtr, int *newPtr) {
    auto *cPtr = reinterpret_cast<ChainEntry *>(Rux_CreateHashEntry(&dict->table, keyPtr, newPtr));
    // For a new key clientData is still null here. The caller must store a value straight away,
    // because ValueOf results are used elsewhere without a null check.
    if (*newPtr) {
        if (dict->entryChainTail == nullptr) {
            dict->entryChainHead = cPtr;
        } else {
            dict->entryChainTail->nextPtr = cPtr;
            cPtr->prevPtr = dict->entryChainTail;
        }
        dict->entryChainTail = cPtr;
    }
    return cPtr;
}

// Returns 1 when the key was there and 0 when not. The neighbours are joined around the entry,
// with head or tail moved when it stood at an end, and only then is the entry freed, since its
// links are read until that point.
int DeleteChainEntry(DictRecord *dict, Rux_Obj *keyPtr) {
    auto *cPtr = reinterpret_cast<ChainEntry *>(Rux_FindHashEntry(&dict->table, keyPtr));
    if (cPtr == nullptr) {
        return 0;
    }
    Rux_DecrRefCount(ValueOf(cPtr));
    if (cPtr->nextPtr != nullptr) {
        cPtr->nextPtr->prevPtr = cPtr->prevPtr;
    } else {
        dict->entryChainTail = cPtr->prevPtr;
    }
    if (cPtr->prevPtr != nullptr) {
        cPtr->prevPtr->nextPtr = cPtr->nextPtr;
    } else {
        dict->entryChainHead = cPtr->nextPtr;
    }
    Rux_DeleteHashEntry(&cPtr->entry);
    return 1;
}

// Stores value under an entry, referencing the new value before the old one
// goes: they may be the same.
void SetEntryValue(ChainEntry *cPtr, int isNew, Rux_Obj *valuePtr) {
    Rux_IncrRefCount(valuePtr);
    if (!isNew) {
        Rux_DecrRefCount(ValueOf(cPtr));
    }
    Rux_SetHashValue(&cPtr->entry, valuePtr);
}

// Values are released by walking the chain, then the table frees the entries with their keys. The
// order matters, as the walk reads links stored inside those entries.
void DeleteChainTable(DictRecord *dict) {
    for (ChainEntry *cPtr = dict->entryChainHead; cPtr != nullptr; cPtr = cPtr->nextPtr) {
        Rux_DecrRefCount(ValueOf(cPtr));
    }
    Rux_DeleteHashTable(&dict->table);
}

void DeleteDict(DictRecord *dict) {
    DeleteChainTable(dict);
    Rux_Free(reinterpret_cast<char *>(dict));
}

// ------------------------------------------------------ the type's operations

void FreeDictInternalRep(Rux_Obj *dictPtr) {
    DictRecord *dict = DictRep(dictPtr);
    // A running search holds a count of its own, so the record can outlive the value's dictionary
    // form; the last holder deletes it.
    if (--dict->refCount <= 0) {
        DeleteDict(dict);
    }
    dictPtr->internalRep.twoPtrValue.ptr1 = nullptr;
}

// Copies the table and the order but shares the key and value objects, each gaining a reference.
// The copy starts with epoch 0, no chain and no searches.
void DupDictInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    DictRecord *oldDict = DictRep(srcPtr);
    DictRecord *newDict = NewDictRecord();
    for (ChainEntry *cPtr = oldDict->entryChainHead; cPtr != nullptr; cPtr = cPtr->nextPtr) {
        int isNew;
        ChainEntry *newPtr = CreateChainEntry(newDict, KeyOf(cPtr), &isNew);
        // Keys in the source are distinct, so each one is new here and there is no old value to
        // release.
        SetEntryValue(newPtr, 1, ValueOf(cPtr));
    }
    DictSetIntRep(copyPtr, newDict);
}

void UpdateStringOfDict(Rux_Obj *dictPtr) {
    if (!RuxWriteDictText(dictPtr)) {
        RuxListTextTooLarge();
    }
}

// Builds a separate record from list elements or from text and installs it only when all went
// well, so a failed conversion leaves the value in its old form. A repeated key keeps its first
// place and takes its last value: "a 1 b 2 a 3" gives a=3, b=2, in that order, while the text
// stays as written.
int SetDictFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    DictRecord *dict = NewDictRecord();
    bool missingValue = false;
    int result = RUX_OK;

    if (objPtr->typePtr == &ruxListType) {
        int objc;
        Rux_Obj **objv;
        Rux_ListObjGetElements(nullptr, objPtr, &objc, &objv);
        // An odd count means that the last key has no value.
        if (objc & 1) {
            missingValue = true;
        } else {
            for (int i = 0; i < objc; i += 2) {
                // Keys are known by their text.
                if (RuxCheckText(interp, objv[i]) != RUX_OK) {
                    DeleteDict(dict);
                    return RUX_ERROR;
                }
                int isNew;
                ChainEntry *cPtr = CreateChainEntry(dict, objv[i], &isNew);
                if (!isNew) {
                    // A repeated key: only the list's text still shows it,
                    // so that text must exist before the list form goes.
                    Rux_GetString(objPtr);
                }
                SetEntryValue(cPtr, isNew, objv[i + 1]);
            }
        }
    } else {
        int length;
        const char *nextElem = Rux_GetStringFromObj(objPtr, &length);
        const char *limit = nextElem + length;
        while (nextElem < limit) {
            const char *elemStart;
            int elemSize, literal;
            result = RuxFindElement(interp, nextElem, static_cast<int>(limit - nextElem),
                                    &elemStart, &nextElem, &elemSize, &literal);
            if (result != RUX_OK) {
                break;
            }
            // Only trailing space was left, so the text ended properly after a pair.
            if (elemStart == limit) {
                break;
            }
            // The key was the last element and nothing follows that could be its value.
            if (nextElem == limit) {
                missingValue = true;
                break;
            }
            Rux_Obj *keyPtr = RuxNewListElement(elemStart, elemSize, literal);

            result = RuxFindElement(interp, nextElem, static_cast<int>(limit - nextElem),
                                    &elemStart, &nextElem, &elemSize, &literal);
            if (result != RUX_OK) {
                // The key is not in the table yet and nobody else refers to it, so it must be
                // freed by hand.
                RuxFreeObj(keyPtr);
                break;
            }
            Rux_Obj *valuePtr = RuxNewListElement(elemStart, elemSize, literal);

            int isNew;
            ChainEntry *cPtr = CreateChainEntry(dict, keyPtr, &isNew);
            // The table kept its earlier, equal key and took no reference on this one.
            if (!isNew) {
                RuxFreeObj(keyPtr);
            }
            SetEntryValue(cPtr, isNew, valuePtr);
        }
    }

    if (missingValue) {
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj("missing value to go with key", -1));
        }
        result = RUX_ERROR;
    }
    // Both the missing value and a parse error end here, and the half-built record goes with the
    // references it took.
    if (result != RUX_OK) {
        if (interp != nullptr) {
            Rux_SetErrorCode(interp, "RUX", "VALUE", "DICTIONARY", nullptr);
        }
        DeleteDict(dict);
        return RUX_ERROR;
    }

    // Safe for list elements too: the new record already holds its own references to them.
    RuxFreeIntRep(objPtr);
    DictSetIntRep(objPtr, dict);
    return RUX_OK;
}

// The record of a value made a dictionary, or null with the error left.
DictRecord *GetDict(Rux_Interp *interp, Rux_Obj *dictPtr) {
    if (dictPtr->typePtr != &ruxDictType && SetDictFromAny(interp, dictPtr) != RUX_OK) {
        return nullptr;
    }
    return DictRep(dictPtr);
}

// The key-list calls index keyv[keyc - 1], so at least one key is required. Breaking this rule
// panics, as it is a caller's mistake and not bad data.
void CheckKeyListCall(Rux_Obj *dictPtr, int keyc, const char *name) {
    RUX_CHECK_UNSHARED(dictPtr, name);
    if (keyc < 1) {
        Rux_Panic("%s called with empty key list", name);
    }
}

} // namespace

extern "C" {

// Adds up what is known without building any text: each key or value counts its length plus one,
// or just one when it has no text yet. A key "a" beside a value without text gives 2 + 1 = 3. The
// value must already be a dictionary.
long long RuxDictTextFloor(Rux_Obj *dictPtr) {
    long long least = 0;
    for (ChainEntry *cPtr = DictRep(dictPtr)->entryChainHead; cPtr != nullptr;
         cPtr = cPtr->nextPtr) {
        for (const Rux_Obj *objPtr : {KeyOf(cPtr), ValueOf(cPtr)}) {
            least += objPtr->bytes != nullptr ? objPtr->length + 1 : 1;
        }
    }
    return least;
}

// Returns 0 when the text cannot be made and leaves the value's text fields alone;
// UpdateStringOfDict then reports it. The value must already have its dictionary form.
int RuxWriteDictText(Rux_Obj *dictPtr) {
    DictRecord *dict = DictRep(dictPtr);
    int numEntries = dict->table.numEntries;
    if (numEntries == 0) {
        dictPtr->bytes = ruxEmptyStringRep;
        dictPtr->length = 0;
        return 1;
    }
    // The join is given two elements per entry. The limit is 536870911 entries, which keeps the
    // doubled count at 1073741822 and so within an int.
    if (numEntries > ((1 << 30) - 1) / 2) {
        return 0;
    }
    int length = 0;
    char *bytes = RuxJoinElements(
        2 * numEntries,
        [dict](auto &&visit) {
            for (ChainEntry *cPtr = dict->entryChainHead; cPtr != nullptr; cPtr = cPtr->nextPtr) {
                // This length belongs to one element; the outer variable of the same name receives
                // the length of the joined text.
                int length;
                const char *elem = Rux_GetStringFromObj(KeyOf(cPtr), &length);
                visit(elem, length);
                Rux_Obj *valuePtr = ValueOf(cPtr);
                // Such a value has its nested texts written first, before its own text is asked
                // for.
                if (RuxTextWaitsOnElements(valuePtr)) {
                    RuxWriteNestedTexts(valuePtr);
                }
                elem = Rux_GetStringFromObj(valuePtr, &length);
                visit(elem, length);
            }
        },
        &length);
    if (bytes == nullptr) {
        return 0;
    }
    dictPtr->bytes = bytes;
    dictPtr->length = length;
    return 1;
}

const Rux_ObjType ruxDictType = {
    "dict", FreeDictInternalRep, DupDictInternalRep, UpdateStringOfDict, SetDictFromAny,
};

Rux_Obj *Rux_NewDictObj(void) {
    Rux_Obj *dictPtr;
    RuxNewObj(dictPtr);
    // The new value has no text, so its text will come from the record when wanted.
    Rux_InvalidateStringRep(dictPtr);
    DictSetIntRep(dictPtr, NewDictRecord());
    return dictPtr;
}

Rux_Obj *Rux_DbNewDictObj(const char *, int) {
    return Rux_NewDictObj();
}

// Steps through the values in key order. The cursor starts as null and then holds the entry last
// returned. At the end it is left alone, so a further call gives null again. No epoch is checked,
// so the dictionary must not change between calls.
Rux_Obj *RuxDictNextValue(Rux_Obj *dictPtr, void **cursorPtr) {
    auto *cPtr = static_cast<ChainEntry *>(*cursorPtr);
    cPtr = cPtr == nullptr ? DictRep(dictPtr)->entryChainHead : cPtr->nextPtr;
    if (cPtr == nullptr) {
        return nullptr;
    }
    *cursorPtr = cPtr;
    return ValueOf(cPtr);
}

// Adds the pair or replaces the value of a known key; the dictionary must be unshared.
int Rux_DictObjPut(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *keyPtr, Rux_Obj *valuePtr) {
    RUX_CHECK_UNSHARED(dictPtr, "Rux_DictObjPut");
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr || RuxCheckText(interp, keyPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // Dropped only after the conversion, which may have read it, and after the key check, so a
    // failed call keeps the text.
    Rux_InvalidateStringRep(dictPtr);
    int isNew;
    ChainEntry *cPtr = CreateChainEntry(dict, keyPtr, &isNew);
    SetEntryValue(cPtr, isNew, valuePtr);
    // Counted even when only a value was replaced, so a running search panics at its next step.
    dict->epoch++;
    return RUX_OK;
}

// A missing key is no error: the call returns RUX_OK with a null value. A found value comes
// without a new reference, so a caller that keeps it has to take one.
int Rux_DictObjGet(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *keyPtr, Rux_Obj **valuePtrPtr) {
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr || RuxCheckText(interp, keyPtr) != RUX_OK) {
        *valuePtrPtr = nullptr;
        return RUX_ERROR;
    }
    auto *cPtr = reinterpret_cast<ChainEntry *>(Rux_FindHashEntry(&dict->table, keyPtr));
    *valuePtrPtr = cPtr == nullptr ? nullptr : ValueOf(cPtr);
    return RUX_OK;
}

// Removing an unknown key succeeds. The text is dropped all the same, but the epoch moves only
// when an entry went.
int Rux_DictObjRemove(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_Obj *keyPtr) {
    RUX_CHECK_UNSHARED(dictPtr, "Rux_DictObjRemove");
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr || RuxCheckText(interp, keyPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_InvalidateStringRep(dictPtr);
    if (DeleteChainEntry(dict, keyPtr)) {
        dict->epoch++;
    }
    return RUX_OK;
}

int Rux_DictObjSize(Rux_Interp *interp, Rux_Obj *dictPtr, int *sizePtr) {
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr) {
        return RUX_ERROR;
    }
    *sizePtr = dict->table.numEntries;
    return RUX_OK;
}

char *RuxDictHashStats(Rux_Interp *interp, Rux_Obj *dictPtr) {
    DictRecord *dict = GetDict(interp, dictPtr);
    return dict == nullptr ? nullptr : Rux_HashStats(&dict->table);
}

// ------------------------------------------------------------- searches

int Rux_DictObjFirst(Rux_Interp *interp, Rux_Obj *dictPtr, Rux_DictSearch *searchPtr,
                     Rux_Obj **keyPtrPtr, Rux_Obj **valuePtrPtr, int *donePtr) {
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr) {
        return RUX_ERROR;
    }
    ChainEntry *cPtr = dict->entryChainHead;
    if (cPtr == nullptr) {
        // An epoch of -1 marks a finished search. No count was taken for it, so later Next and
        // Done calls do nothing more than say so.
        searchPtr->epoch = -1;
        *donePtr = 1;
        return RUX_OK;
    }
    *donePtr = 0;
    searchPtr->dictionaryPtr = reinterpret_cast<Rux_Dict>(dict);
    searchPtr->epoch = dict->epoch;
    searchPtr->next = cPtr->nextPtr;
    // Keeps the record alive even if its value is freed or converted during the search.
    dict->refCount++;
    if (keyPtrPtr != nullptr) {
        *keyPtrPtr = KeyOf(cPtr);
    }
    if (valuePtrPtr != nullptr) {
        *valuePtrPtr = ValueOf(cPtr);
    }
    return RUX_OK;
}

void Rux_DictObjNext(Rux_DictSearch *searchPtr, Rux_Obj **keyPtrPtr, Rux_Obj **valuePtrPtr,
                     int *donePtr) {
    if (searchPtr->epoch == -1) {
        *donePtr = 1;
        return;
    }
    // The next entry may already be gone: no walking on after a change.
    if (reinterpret_cast<DictRecord *>(searchPtr->dictionaryPtr)->epoch != searchPtr->epoch) {
        Rux_Panic("concurrent dictionary modification and search");
    }
    auto *cPtr = static_cast<ChainEntry *>(searchPtr->next);
    if (cPtr == nullptr) {
        // Running off the end closes the search, so a walk that finishes needs no Done call,
        // though an extra one does no harm.
        Rux_DictObjDone(searchPtr);
        *donePtr = 1;
        return;
    }
    searchPtr->next = cPtr->nextPtr;
    *donePtr = 0;
    if (keyPtrPtr != nullptr) {
        *keyPtrPtr = KeyOf(cPtr);
    }
    if (valuePtrPtr != nullptr) {
        *valuePtrPtr = ValueOf(cPtr);
    }
}

void Rux_DictObjDone(Rux_DictSearch *searchPtr) {
    if (searchPtr->epoch == -1) {
        return;
    }
    // Marked finished before the count drops, so a second call cannot release the record twice.
    searchPtr->epoch = -1;
    auto *dict = reinterpret_cast<DictRecord *>(searchPtr->dictionaryPtr);
    if (--dict->refCount <= 0) {
        DeleteDict(dict);
    }
}

// ------------------------------------------------------------- key paths

Rux_Obj *RuxTraceDictPath(Rux_Interp *interp, Rux_Obj *dictPtr, int keyc, Rux_Obj *const keyv[],
                          int flags) {
    // Follows keyv down through nested dictionaries and returns the innermost one, or dictPtr
    // itself when keyc is 0. Null means failure, while PATH_MISSING answers a missing key under
    // PATH_EXISTS. When updating, each level gets its parent in chain, for InvalidateDictChain to
    // climb later.
    DictRecord *dict = GetDict(interp, dictPtr);
    if (dict == nullptr) {
        return nullptr;
    }
    // The outermost dictionary has no parent, and this null is what ends the climb.
    if (flags & PATH_UPDATE) {
        dict->chain = nullptr;
    }

    for (int i = 0; i < keyc; i++) {
        if (RuxCheckText(interp, keyv[i]) != RUX_OK) {
            return nullptr;
        }
        auto *cPtr = reinterpret_cast<ChainEntry *>(Rux_FindHashEntry(&dict->table, keyv[i]));
        Rux_Obj *tmpObj;
        if (cPtr == nullptr) {
            if (flags & PATH_EXISTS) {
                return PATH_MISSING;
            }
            // Compared with the full mask, so sharing only some of PATH_CREATE's bits is not
            // enough to create levels.
            if ((flags & PATH_CREATE) != PATH_CREATE) {
                if (interp != nullptr) {
                    const char *key = Rux_GetString(keyv[i]);
                    RuxRaise(interp, {"key \"", key, "\" not known in dictionary"},
                             {"RUX", "LOOKUP", "DICT", key});
                }
                return nullptr;
            }
            int isNew;
            cPtr = CreateChainEntry(dict, keyv[i], &isNew);
            tmpObj = Rux_NewDictObj();
            // Passing 1 tells SetEntryValue that there is no old value to release.
            SetEntryValue(cPtr, 1, tmpObj);
        } else {
            tmpObj = ValueOf(cPtr);
            if (GetDict(interp, tmpObj) == nullptr) {
                return nullptr;
            }
        }

        DictRecord *newDict = DictRep(tmpObj);
        if (flags & PATH_UPDATE) {
            // A nested dictionary with other holders is replaced by a copy, so that the coming
            // change shows only along this path. Dropping our reference first is fine: being
            // shared, the object has at least one more.
            if (Rux_IsShared(tmpObj)) {
                Rux_DecrRefCount(tmpObj);
                tmpObj = Rux_DuplicateObj(tmpObj);
                Rux_IncrRefCount(tmpObj);
                Rux_SetHashValue(&cPtr->entry, tmpObj);
                // The parent now holds another object, which a search over it must not miss.
                dict->epoch++;
                newDict = DictRep(tmpObj);
            }
            newDict->chain = dictPtr;
        }
        dict = newDict;
        dictPtr = tmpObj;
    }
    return dictPtr;
}

// Climbs from the changed dictionary to the outermost one, since every enclosing text contains the
// inner one. Each chain link is cleared on the way, so that none is left pointing at a parent
// after the update.
void InvalidateDictChain(Rux_Obj *dictObj) {
    DictRecord *dict = DictRep(dictObj);
    for (;;) {
        Rux_InvalidateStringRep(dictObj);
        dict->epoch++;
        dictObj = dict->chain;
        if (dictObj == nullptr) {
            break;
        }
        dict->chain = nullptr;
        dict = DictRep(dictObj);
    }
}

// Sets a value below a path of keys: for keys a, b, c the trace covers a and b, creating them if
// missing, and c is stored in the dictionary it returns.
int Rux_DictObjPutKeyList(Rux_Interp *interp, Rux_Obj *dictPtr, int keyc, Rux_Obj *const keyv[],
                          Rux_Obj *valuePtr) {
    CheckKeyListCall(dictPtr, keyc, "Rux_DictObjPutKeyList");
    // The last key is checked before the trace, so a bad one fails before any level is created or
    // copied.
    if (RuxCheckText(interp, keyv[keyc - 1]) != RUX_OK) {
        return RUX_ERROR;
    }
    dictPtr = RuxTraceDictPath(interp, dictPtr, keyc - 1, keyv, PATH_CREATE);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    int isNew;
    ChainEntry *cPtr = CreateChainEntry(DictRep(dictPtr), keyv[keyc - 1], &isNew);
    SetEntryValue(cPtr, isNew, valuePtr);
    InvalidateDictChain(dictPtr);
    return RUX_OK;
}

// The levels above the last key must exist, as PATH_UPDATE alone creates none. A missing last key
// is not an error.
int Rux_DictObjRemoveKeyList(Rux_Interp *interp, Rux_Obj *dictPtr, int keyc,
                             Rux_Obj *const keyv[]) {
    CheckKeyListCall(dictPtr, keyc, "Rux_DictObjRemoveKeyList");
    if (RuxCheckText(interp, keyv[keyc - 1]) != RUX_OK) {
        return RUX_ERROR;
    }
    dictPtr = RuxTraceDictPath(interp, dictPtr, keyc - 1, keyv, PATH_UPDATE);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    DeleteChainEntry(DictRep(dictPtr), keyv[keyc - 1]);
    // Done whether or not an entry was removed, because it also clears the chain links that the
    // trace left.
    InvalidateDictChain(dictPtr);
    return RUX_OK;
}

} // extern "C"
