// ruxXkeylist.cpp - the keyed-list value type: a list of {key value}
// pairs read as a map, whose values may be keyed lists themselves, so that
// a path a.b.c names key c inside b inside a.
//
// Entries keep their insertion order; the first entry of a key wins.
// Paths are walked in loops, never by recursion: their depth is a script's.
#include <cstring>

#include "threadInt.h"

namespace {

struct KeyedListEntry {
    char *key;
    Rux_Obj *value;
};

struct KeyedListIntRep {
    int allocated;
    int count;
    KeyedListEntry *entries;
};

void FreeKeyedListInternalRep(Rux_Obj *objPtr);
void DupKeyedListInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
void UpdateStringOfKeyedList(Rux_Obj *objPtr);
int SetKeyedListFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

const Rux_ObjType *listType;
const Rux_ObjType *stringType;

KeyedListIntRep *&RepOf(Rux_Obj *objPtr) {
    return reinterpret_cast<KeyedListIntRep *&>(objPtr->internalRep.twoPtrValue.ptr1);
}

char *CopyKey(const char *key, size_t length) {
    char *copy = Rux_Alloc(length + 1);
    std::memcpy(copy, key, length);
    copy[length] = '\0';
    return copy;
}

KeyedListIntRep *AllocKeyedListIntRep() {
    auto *rep = reinterpret_cast<KeyedListIntRep *>(Rux_Alloc(sizeof(KeyedListIntRep)));
    rep->allocated = 0;
    rep->count = 0;
    rep->entries = nullptr;
    return rep;
}

// A grow-only stack on the heap, for walks whose depth a script decides.
template <typename Item> class WalkStack {
  public:
    WalkStack() : items_(nullptr), size_(0), capacity_(0) {}
    ~WalkStack() { Rux_Free(reinterpret_cast<char *>(items_)); }
    WalkStack(const WalkStack &) = delete;
    WalkStack &operator=(const WalkStack &) = delete;
    void Push(const Item &item) {
        if (size_ == capacity_) {
            capacity_ = capacity_ == 0 ? 16 : 2 * capacity_;
            items_ = reinterpret_cast<Item *>(Rux_Realloc(reinterpret_cast<char *>(items_), capacity_ * sizeof(Item)));
        }
        items_[size_++] = item;
    }
    Item &Top() { return items_[size_ - 1]; }
    Item Pop() { return items_[--size_]; }
    bool Empty() const { return size_ == 0; }

  private:
    Item *items_;
    int size_;
    int capacity_;
};

// Inner keyed lists that only this one holds are taken apart here, in a
// loop, rather than by their own free procedure, which would recurse.
void FreeKeyedListData(KeyedListIntRep *rep) {
    WalkStack<KeyedListIntRep *> pending;
    pending.Push(rep);
    while (!pending.Empty()) {
        KeyedListIntRep *current = pending.Pop();
        for (int i = 0; i < current->count; i++) {
            Rux_Free(current->entries[i].key);
            Rux_Obj *value = current->entries[i].value;
            if (value->refCount == 1 && value->typePtr == &keyedListType) {
                pending.Push(RepOf(value));
                value->typePtr = nullptr;
            }
            Rux_DecrRefCount(value);
        }
        Rux_Free(reinterpret_cast<char *>(current->entries));
        Rux_Free(reinterpret_cast<char *>(current));
    }
}

void EnsureKeyedListSpace(KeyedListIntRep *rep, int needed) {
    if (rep->allocated - rep->count >= needed) {
        return;
    }
    rep->allocated += needed + 16;
    rep->entries = reinterpret_cast<KeyedListEntry *>(
        Rux_Realloc(reinterpret_cast<char *>(rep->entries), rep->allocated * sizeof(KeyedListEntry)));
}

void DeleteKeyedListEntry(KeyedListIntRep *rep, int index) {
    Rux_Free(rep->entries[index].key);
    Rux_DecrRefCount(rep->entries[index].value);
    std::memmove(&rep->entries[index], &rep->entries[index + 1],
                 (rep->count - index - 1) * sizeof(KeyedListEntry));
    rep->count--;
}

int FindKeyedListEntry(KeyedListIntRep *rep, const char *key, size_t *keyLengthPtr, const char **nextSubKeyPtr) {
    const char *dot = std::strchr(key, '.');
    size_t length = dot != nullptr ? static_cast<size_t>(dot - key) : std::strlen(key);
    if (keyLengthPtr != nullptr) {
        *keyLengthPtr = length;
    }
    if (nextSubKeyPtr != nullptr) {
        *nextSubKeyPtr = dot != nullptr ? dot + 1 : nullptr;
    }
    for (int i = 0; i < rep->count; i++) {
        if (std::strlen(rep->entries[i].key) == length && std::memcmp(rep->entries[i].key, key, length) == 0) {
            return i;
        }
    }
    return -1;
}

void SetMessage(Rux_Interp *interp, const char *first, const char *second, const char *quoted = nullptr) {
    if (interp == nullptr) {
        return;
    }
    Rux_ResetResult(interp);
    if (quoted != nullptr) {
        Rux_AppendResult(interp, first, second, quoted, "\"", static_cast<char *>(nullptr));
    } else {
        Rux_AppendResult(interp, first, second, static_cast<char *>(nullptr));
    }
}

int ValidateKey(Rux_Interp *interp, const char *key, int keyLength, bool isPath) {
    if (std::strlen(key) != static_cast<size_t>(keyLength)) {
        SetMessage(interp, "keyed list key may not be a ", "binary string");
        return RUX_ERROR;
    }
    if (keyLength == 0) {
        SetMessage(interp, "keyed list key may not be an ", "empty string");
        return RUX_ERROR;
    }
    if (!isPath && std::strchr(key, '.') != nullptr) {
        SetMessage(interp, "keyed list key may not contain a \".\"; ", "it is used as a separator in key paths");
        return RUX_ERROR;
    }
    return RUX_OK;
}

int ObjToKeyedListEntry(Rux_Interp *interp, Rux_Obj *objPtr, KeyedListEntry *entryPtr) {
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(nullptr, objPtr, &count, &elems) != RUX_OK) {
        SetMessage(interp, "keyed list entry not a valid list, ", "found \"", Rux_GetString(objPtr));
        return RUX_ERROR;
    }
    if (count != 2) {
        SetMessage(interp, "keyed list entry must be a two ", "element list, found \"", Rux_GetString(objPtr));
        return RUX_ERROR;
    }
    int keyLength;
    const char *key = Rux_GetStringFromObj(elems[0], &keyLength);
    if (ValidateKey(interp, key, keyLength, false) != RUX_OK) {
        return RUX_ERROR;
    }
    entryPtr->key = CopyKey(key, keyLength);
    entryPtr->value = Rux_DuplicateObj(elems[1]);
    Rux_IncrRefCount(entryPtr->value);
    return RUX_OK;
}

int SetKeyedListFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    int count;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, objPtr, &count, &elems) != RUX_OK) {
        return RUX_ERROR;
    }
    KeyedListIntRep *rep = AllocKeyedListIntRep();
    EnsureKeyedListSpace(rep, count);
    for (int i = 0; i < count; i++) {
        if (ObjToKeyedListEntry(interp, elems[i], &rep->entries[rep->count]) != RUX_OK) {
            FreeKeyedListData(rep);
            return RUX_ERROR;
        }
        rep->count++;
    }
    if (objPtr->typePtr != nullptr && objPtr->typePtr->freeIntRepProc != nullptr) {
        objPtr->typePtr->freeIntRepProc(objPtr);
    }
    RepOf(objPtr) = rep;
    objPtr->typePtr = &keyedListType;
    return RUX_OK;
}

// The string of one keyed list whose inner keyed lists all have theirs.
void BuildString(Rux_Obj *objPtr) {
    KeyedListIntRep *rep = RepOf(objPtr);
    constexpr int kFixed = 32;
    Rux_Obj *fixed[kFixed];
    Rux_Obj **pairs = rep->count <= kFixed ? fixed
                                           : reinterpret_cast<Rux_Obj **>(Rux_Alloc(rep->count * sizeof(Rux_Obj *)));
    for (int i = 0; i < rep->count; i++) {
        Rux_Obj *pair[2] = {Rux_NewStringObj(rep->entries[i].key, -1), rep->entries[i].value};
        pairs[i] = Rux_NewListObj(2, pair);
    }
    Rux_Obj *listObj = Rux_NewListObj(rep->count, pairs);
    Rux_IncrRefCount(listObj);
    int length;
    const char *text = Rux_GetStringFromObj(listObj, &length);
    objPtr->bytes = Rux_Alloc(length + 1);
    std::memcpy(objPtr->bytes, text, length + 1);
    objPtr->length = length;
    Rux_DecrRefCount(listObj);
    if (pairs != fixed) {
        Rux_Free(reinterpret_cast<char *>(pairs));
    }
}

// Inner keyed lists without a string get theirs first, deepest first, so
// that no string is made by recursion.
void UpdateStringOfKeyedList(Rux_Obj *objPtr) {
    struct Level {
        Rux_Obj *list;
        int next;
    };
    WalkStack<Level> levels;
    levels.Push({objPtr, 0});
    while (!levels.Empty()) {
        Level &top = levels.Top();
        KeyedListIntRep *rep = RepOf(top.list);
        if (top.next < rep->count) {
            Rux_Obj *value = rep->entries[top.next++].value;
            if (value->typePtr == &keyedListType && value->bytes == nullptr) {
                levels.Push({value, 0});
            }
            continue;
        }
        BuildString(levels.Pop().list);
    }
}

void CopyRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    KeyedListIntRep *src = RepOf(srcPtr);
    KeyedListIntRep *rep = AllocKeyedListIntRep();
    EnsureKeyedListSpace(rep, src->count);
    for (int i = 0; i < src->count; i++) {
        rep->entries[i].key = CopyKey(src->entries[i].key, std::strlen(src->entries[i].key));
        rep->entries[i].value = src->entries[i].value;
        Rux_IncrRefCount(rep->entries[i].value);
    }
    rep->count = src->count;
    RepOf(copyPtr) = rep;
    copyPtr->typePtr = &keyedListType;
}

void DupKeyedListInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    CopyRep(srcPtr, copyPtr);
}

void FreeKeyedListInternalRep(Rux_Obj *objPtr) {
    FreeKeyedListData(RepOf(objPtr));
}

// The keyed list of a value, converting it; null with the message.
KeyedListIntRep *Convert(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (Rux_ConvertToType(interp, objPtr, &keyedListType) != RUX_OK) {
        return nullptr;
    }
    return RepOf(objPtr);
}

// An entry's value about to change in place: a shared one is replaced by
// a copy of its own first.
Rux_Obj *Unshared(KeyedListEntry *entryPtr) {
    if (Rux_IsShared(entryPtr->value)) {
        Rux_Obj *copy = Rux_DuplicateObj(entryPtr->value);
        Rux_IncrRefCount(copy);
        Rux_DecrRefCount(entryPtr->value);
        entryPtr->value = copy;
    }
    return entryPtr->value;
}

void AddEntry(KeyedListIntRep *rep, const char *key, size_t length, Rux_Obj *value) {
    EnsureKeyedListSpace(rep, 1);
    rep->entries[rep->count].key = CopyKey(key, length);
    rep->entries[rep->count].value = value;
    Rux_IncrRefCount(value);
    rep->count++;
}

} // namespace

const Rux_ObjType keyedListType = {"keyedList", FreeKeyedListInternalRep, DupKeyedListInternalRep,
                                   UpdateStringOfKeyedList, SetKeyedListFromAny};

void RuxX_KeyedListInit(Rux_Interp *) {
    Rux_RegisterObjType(&keyedListType);
    listType = Rux_GetObjType("list");
    stringType = Rux_GetObjType("string");
}

Rux_Obj *RuxX_NewKeyedListObj(void) {
    Rux_Obj *objPtr = Rux_NewObj();
    RepOf(objPtr) = AllocKeyedListIntRep();
    objPtr->typePtr = &keyedListType;
    return objPtr;
}

int RuxX_KeyedListGet(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key, Rux_Obj **valuePtrPtr) {
    *valuePtrPtr = nullptr;
    while (true) {
        KeyedListIntRep *rep = Convert(interp, keylPtr);
        if (rep == nullptr) {
            return RUX_ERROR;
        }
        const char *nextSubKey;
        int index = FindKeyedListEntry(rep, key, nullptr, &nextSubKey);
        if (index < 0) {
            return RUX_BREAK;
        }
        if (nextSubKey == nullptr) {
            *valuePtrPtr = rep->entries[index].value;
            return RUX_OK;
        }
        keylPtr = rep->entries[index].value;
        key = nextSubKey;
    }
}

int RuxX_KeyedListSet(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key, Rux_Obj *valuePtr) {
    // The lists on the path, whose string forms go once the value is set.
    Rux_Obj *outer = keylPtr;
    while (true) {
        KeyedListIntRep *rep = Convert(interp, keylPtr);
        if (rep == nullptr) {
            return RUX_ERROR;
        }
        size_t keyLength;
        const char *nextSubKey;
        int index = FindKeyedListEntry(rep, key, &keyLength, &nextSubKey);
        Rux_InvalidateStringRep(keylPtr);
        if (nextSubKey == nullptr) {
            if (index < 0) {
                AddEntry(rep, key, keyLength, valuePtr);
            } else {
                KeyedListEntry *entryPtr = &rep->entries[index];
                Rux_Free(entryPtr->key);
                entryPtr->key = CopyKey(key, keyLength);
                Rux_IncrRefCount(valuePtr);
                Rux_DecrRefCount(entryPtr->value);
                entryPtr->value = valuePtr;
            }
            break;
        }
        if (index < 0) {
            Rux_Obj *newList = RuxX_NewKeyedListObj();
            AddEntry(rep, key, keyLength, newList);
            keylPtr = newList;
        } else {
            keylPtr = Unshared(&rep->entries[index]);
        }
        key = nextSubKey;
    }
    // Every level was invalidated on the way down; the outermost keeps no
    // stale string either.
    Rux_InvalidateStringRep(outer);
    return RUX_OK;
}

int RuxX_KeyedListDelete(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key) {
    // The entries on the path, to drop the inner lists the deletion empties.
    struct Level {
        Rux_Obj *list;
        int index;
    };
    int depth = 0;
    int capacity = 8;
    auto *levels = reinterpret_cast<Level *>(Rux_Alloc(capacity * sizeof(Level)));
    int code = RUX_OK;
    while (true) {
        KeyedListIntRep *rep = Convert(interp, keylPtr);
        if (rep == nullptr) {
            code = RUX_ERROR;
            break;
        }
        const char *nextSubKey;
        int index = FindKeyedListEntry(rep, key, nullptr, &nextSubKey);
        if (index < 0) {
            code = RUX_BREAK;
            break;
        }
        if (depth == capacity) {
            capacity *= 2;
            levels = reinterpret_cast<Level *>(Rux_Realloc(reinterpret_cast<char *>(levels), capacity * sizeof(Level)));
        }
        levels[depth++] = {keylPtr, index};
        if (nextSubKey == nullptr) {
            break;
        }
        keylPtr = Unshared(&rep->entries[index]);
        key = nextSubKey;
    }
    if (code == RUX_OK) {
        // The innermost entry goes; each outer one goes too when it leaves
        // its keyed list empty.
        for (int level = depth - 1; level >= 0; level--) {
            KeyedListIntRep *rep = RepOf(levels[level].list);
            bool innermost = level == depth - 1;
            if (innermost || RepOf(rep->entries[levels[level].index].value)->count == 0) {
                DeleteKeyedListEntry(rep, levels[level].index);
            }
            Rux_InvalidateStringRep(levels[level].list);
        }
    }
    Rux_Free(reinterpret_cast<char *>(levels));
    return code;
}

int RuxX_KeyedListGetKeys(Rux_Interp *interp, Rux_Obj *keylPtr, const char *key, Rux_Obj **listObjPtrPtr) {
    while (true) {
        KeyedListIntRep *rep = Convert(interp, keylPtr);
        if (rep == nullptr) {
            return RUX_ERROR;
        }
        if (key == nullptr || key[0] == '\0') {
            Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
            for (int i = 0; i < rep->count; i++) {
                Rux_ListObjAppendElement(nullptr, listObj, Rux_NewStringObj(rep->entries[i].key, -1));
            }
            *listObjPtrPtr = listObj;
            return RUX_OK;
        }
        const char *nextSubKey;
        int index = FindKeyedListEntry(rep, key, nullptr, &nextSubKey);
        if (index < 0) {
            return RUX_BREAK;
        }
        keylPtr = rep->entries[index].value;
        key = nextSubKey;
    }
}

int KeyedListCount(Rux_Obj *keylPtr) {
    return RepOf(keylPtr)->count;
}

Rux_Obj *KeyedListValueAt(Rux_Obj *keylPtr, int index) {
    return RepOf(keylPtr)->entries[index].value;
}

void KeyedListFillCopy(Rux_Obj *srcPtr, Rux_Obj *copyPtr, Rux_Obj *const values[]) {
    KeyedListIntRep *src = RepOf(srcPtr);
    KeyedListIntRep *rep = AllocKeyedListIntRep();
    EnsureKeyedListSpace(rep, src->count);
    for (int i = 0; i < src->count; i++) {
        rep->entries[i].key = CopyKey(src->entries[i].key, std::strlen(src->entries[i].key));
        rep->entries[i].value = values[i];
        Rux_IncrRefCount(values[i]);
    }
    rep->count = src->count;
    RepOf(copyPtr) = rep;
    copyPtr->typePtr = &keyedListType;
}

// The store's deep copy walks keyed lists itself, without recursion; this
// hands its result over for callers that reach the registered procedure.
void DupKeyedListInternalRepShared(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    Rux_Obj *deep = Sv_DuplicateObj(srcPtr);
    copyPtr->internalRep = deep->internalRep;
    copyPtr->typePtr = deep->typePtr;
    deep->typePtr = nullptr;
    Rux_IncrRefCount(deep);
    Rux_DecrRefCount(deep);
}
