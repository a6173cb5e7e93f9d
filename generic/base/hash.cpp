// hash.cpp - hash tables keyed by strings, single words, word arrays or custom key types.
//
// Each entry keeps its full 32-bit hash, so a rebuild moves entries without
// touching their keys; tables grow fourfold once chains average three entries.
// String and one-word tables get their own instantiations of the lookup so the
// two commonest kinds never go through the key type's procedure pointers.
#include "base/baseInt.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>

namespace {

// Key-type argument of Rux_InitCustomHashTable meaning "leave typePtr alone".
const Rux_HashKeyType *const kKeepTypePtr =
    reinterpret_cast<const Rux_HashKeyType *>(~uintptr_t{0});

constexpr int kNumCounters = 10;

// Entries store their key inline from this offset; short keys still get the
// eight bytes the record itself reserves.
constexpr size_t kKeyOffset = offsetof(Rux_HashEntry, key);

size_t EntrySizeForKeyBytes(size_t keyBytes) {
    return kKeyOffset + std::max(keyBytes, sizeof(Rux_HashEntry) - kKeyOffset);
}

char *KeyStorage(Rux_HashEntry *hPtr) {
    return reinterpret_cast<char *>(hPtr) + kKeyOffset;
}

unsigned HashStringKey(Rux_HashTable *, void *keyPtr) {
    const unsigned char *p = static_cast<const unsigned char *>(keyPtr);
    unsigned result = *p;
    if (result != 0) {
        while (*++p != 0) {
            result += (result << 3) + *p;
        }
    }
    return result;
}

int CompareStringKeys(void *keyPtr, Rux_HashEntry *hPtr) {
    return strcmp(static_cast<const char *>(keyPtr), KeyStorage(hPtr)) == 0;
}

Rux_HashEntry *AllocStringEntry(Rux_HashTable *, void *keyPtr) {
    const char *string = static_cast<const char *>(keyPtr);
    size_t size = strlen(string) + 1;
    auto *hPtr = reinterpret_cast<Rux_HashEntry *>(
        Rux_Alloc(static_cast<unsigned>(EntrySizeForKeyBytes(size))));
    memcpy(KeyStorage(hPtr), string, size);
    hPtr->clientData = nullptr;
    return hPtr;
}

unsigned HashArrayKey(Rux_HashTable *tablePtr, void *keyPtr) {
    const int *words = static_cast<const int *>(keyPtr);
    unsigned result = 0;
    for (int i = 0; i < tablePtr->keyType; i++) {
        result += static_cast<unsigned>(words[i]);
    }
    return result;
}

int CompareArrayKeys(void *keyPtr, Rux_HashEntry *hPtr) {
    size_t count = static_cast<size_t>(hPtr->tablePtr->keyType);
    return memcmp(keyPtr, KeyStorage(hPtr), count * sizeof(int)) == 0;
}

Rux_HashEntry *AllocArrayEntry(Rux_HashTable *tablePtr, void *keyPtr) {
    size_t size = static_cast<size_t>(tablePtr->keyType) * sizeof(int);
    auto *hPtr = reinterpret_cast<Rux_HashEntry *>(
        Rux_Alloc(static_cast<unsigned>(EntrySizeForKeyBytes(size))));
    memcpy(KeyStorage(hPtr), keyPtr, size);
    hPtr->clientData = nullptr;
    return hPtr;
}

const Rux_HashKeyType *KeyTypeOf(const Rux_HashTable *tablePtr) {
    switch (tablePtr->keyType) {
    case RUX_STRING_KEYS:
        return &ruxStringHashKeyType;
    case RUX_ONE_WORD_KEYS:
        return &ruxOneWordHashKeyType;
    case RUX_CUSTOM_PTR_KEYS:
    case RUX_CUSTOM_TYPE_KEYS:
        return tablePtr->typePtr;
    default:
        return &ruxArrayHashKeyType;
    }
}

// A type whose hash is not trusted to spread its low bits gets the
// multiplicative scramble; the high bits of the product pick the bucket.
bool UsesRandomIndex(const Rux_HashKeyType *typePtr) {
    return typePtr->hashKeyProc == nullptr ||
           (typePtr->flags & RUX_HASH_KEY_RANDOMIZE_HASH) != 0;
}

int BucketIndex(const Rux_HashTable *tablePtr, bool randomized, unsigned hash) {
    if (randomized) {
        uint64_t scrambled = static_cast<uint64_t>(hash) * 1103515245u;
        return static_cast<int>((scrambled >> tablePtr->downShift) &
                                static_cast<uint64_t>(tablePtr->mask));
    }
    return static_cast<int>(hash & static_cast<unsigned>(tablePtr->mask));
}

void FreeEntry(const Rux_HashKeyType *typePtr, Rux_HashEntry *hPtr) {
    if (typePtr->freeEntryProc != nullptr) {
        typePtr->freeEntryProc(hPtr);
    } else {
        Rux_Free(reinterpret_cast<char *>(hPtr));
    }
}

void RebuildTable(Rux_HashTable *tablePtr) {
    const Rux_HashKeyType *typePtr = KeyTypeOf(tablePtr);
    bool systemAlloc = (typePtr->flags & RUX_HASH_KEY_SYSTEM_HASH) != 0;
    bool randomized = UsesRandomIndex(typePtr);
    int oldSize = tablePtr->numBuckets;
    Rux_HashEntry **oldBuckets = tablePtr->buckets;

    tablePtr->numBuckets *= 4;
    size_t bytes = static_cast<size_t>(tablePtr->numBuckets) * sizeof(Rux_HashEntry *);
    if (systemAlloc) {
        tablePtr->buckets = static_cast<Rux_HashEntry **>(malloc(bytes));
        if (tablePtr->buckets == nullptr) {
            Rux_Panic("unable to alloc %u bytes", static_cast<unsigned>(bytes));
        }
    } else {
        tablePtr->buckets = reinterpret_cast<Rux_HashEntry **>(
            Rux_Alloc(static_cast<unsigned>(bytes)));
    }
    std::fill_n(tablePtr->buckets, tablePtr->numBuckets, nullptr);
    tablePtr->rebuildSize *= 4;
    tablePtr->downShift -= 2;
    tablePtr->mask = (tablePtr->mask << 2) + 3;

    for (int i = 0; i < oldSize; i++) {
        for (Rux_HashEntry *hPtr = oldBuckets[i]; hPtr != nullptr;) {
            Rux_HashEntry *next = hPtr->nextPtr;
            int index = BucketIndex(tablePtr, randomized, static_cast<unsigned>(hPtr->hash));
            hPtr->nextPtr = tablePtr->buckets[index];
            tablePtr->buckets[index] = hPtr;
            hPtr = next;
        }
    }

    if (oldBuckets != tablePtr->staticBuckets) {
        if (systemAlloc) {
            free(oldBuckets);
        } else {
            Rux_Free(reinterpret_cast<char *>(oldBuckets));
        }
    }
}

// The shapes of key handling the lookup is instantiated for.  StringKeys and
// OneWordKeys are exactly what ruxStringHashKeyType and ruxOneWordHashKeyType
// describe, resolved at compile time.
struct StringKeys {
    static unsigned Hash(Rux_HashTable *t, const char *key) {
        return HashStringKey(t, const_cast<char *>(key));
    }
    static bool Randomized(const Rux_HashTable *) { return false; }
    static bool Equal(const Rux_HashTable *, const char *key, Rux_HashEntry *hPtr) {
        return strcmp(key, KeyStorage(hPtr)) == 0;
    }
    static Rux_HashEntry *Alloc(Rux_HashTable *t, const char *key) {
        return AllocStringEntry(t, const_cast<char *>(key));
    }
};

struct OneWordKeys {
    static unsigned Hash(Rux_HashTable *, const char *key) {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(key));
    }
    static bool Randomized(const Rux_HashTable *) { return true; }
    static bool Equal(const Rux_HashTable *, const char *key, Rux_HashEntry *hPtr) {
        return hPtr->key.oneWordValue == key;
    }
    static Rux_HashEntry *Alloc(Rux_HashTable *, const char *key) {
        auto *hPtr = reinterpret_cast<Rux_HashEntry *>(Rux_Alloc(sizeof(Rux_HashEntry)));
        hPtr->key.oneWordValue = const_cast<char *>(key);
        hPtr->clientData = nullptr;
        return hPtr;
    }
};

struct TypedKeys {
    static unsigned Hash(Rux_HashTable *t, const char *key) {
        const Rux_HashKeyType *typePtr = KeyTypeOf(t);
        if (typePtr->hashKeyProc != nullptr) {
            return typePtr->hashKeyProc(t, const_cast<char *>(key));
        }
        return OneWordKeys::Hash(t, key);
    }
    static bool Randomized(const Rux_HashTable *t) { return UsesRandomIndex(KeyTypeOf(t)); }
    static bool Equal(const Rux_HashTable *t, const char *key, Rux_HashEntry *hPtr) {
        const Rux_HashKeyType *typePtr = KeyTypeOf(t);
        if (typePtr->compareKeysProc != nullptr) {
            return typePtr->compareKeysProc(const_cast<char *>(key), hPtr) != 0;
        }
        return hPtr->key.oneWordValue == key;
    }
    static Rux_HashEntry *Alloc(Rux_HashTable *t, const char *key) {
        const Rux_HashKeyType *typePtr = KeyTypeOf(t);
        if (typePtr->allocEntryProc != nullptr) {
            return typePtr->allocEntryProc(t, const_cast<char *>(key));
        }
        return OneWordKeys::Alloc(t, key);
    }
};

template <class Keys>
Rux_HashEntry *LookupEntry(Rux_HashTable *tablePtr, const char *key, int *newPtr,
                           bool create) {
    unsigned hash = Keys::Hash(tablePtr, key);
    int index = BucketIndex(tablePtr, Keys::Randomized(tablePtr), hash);

    for (Rux_HashEntry *hPtr = tablePtr->buckets[index]; hPtr != nullptr;
         hPtr = hPtr->nextPtr) {
        if (static_cast<unsigned>(hPtr->hash) == hash && Keys::Equal(tablePtr, key, hPtr)) {
            if (newPtr != nullptr) {
                *newPtr = 0;
            }
            return hPtr;
        }
    }
    if (!create) {
        return nullptr;
    }

    *newPtr = 1;
    Rux_HashEntry *hPtr = Keys::Alloc(tablePtr, key);
    hPtr->tablePtr = tablePtr;
    hPtr->hash = hash;
    hPtr->nextPtr = tablePtr->buckets[index];
    tablePtr->buckets[index] = hPtr;
    tablePtr->numEntries++;

    if (tablePtr->numEntries >= tablePtr->rebuildSize) {
        RebuildTable(tablePtr);
    }
    return hPtr;
}

template <class Keys>
Rux_HashEntry *FindEntry(Rux_HashTable *tablePtr, const char *key) {
    return LookupEntry<Keys>(tablePtr, key, nullptr, false);
}

template <class Keys>
Rux_HashEntry *CreateEntry(Rux_HashTable *tablePtr, const char *key, int *newPtr) {
    return LookupEntry<Keys>(tablePtr, key, newPtr, true);
}

Rux_HashEntry *BogusFind(Rux_HashTable *, const char *) {
    Rux_Panic("called %s on deleted table", "Rux_FindHashEntry");
    return nullptr;
}

Rux_HashEntry *BogusCreate(Rux_HashTable *, const char *, int *) {
    Rux_Panic("called %s on deleted table", "Rux_CreateHashEntry");
    return nullptr;
}

void ResetToInlineBuckets(Rux_HashTable *tablePtr) {
    tablePtr->buckets = tablePtr->staticBuckets;
    std::fill_n(tablePtr->staticBuckets, RUX_SMALL_HASH_TABLE, nullptr);
    tablePtr->numBuckets = RUX_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->rebuildSize = RUX_SMALL_HASH_TABLE * 3;
    tablePtr->downShift = 28;
    tablePtr->mask = 3;
}

} // namespace

extern "C" {

const Rux_HashKeyType ruxStringHashKeyType = {
    RUX_HASH_KEY_TYPE_VERSION, 0, HashStringKey, CompareStringKeys, AllocStringEntry, nullptr,
};

const Rux_HashKeyType ruxOneWordHashKeyType = {
    RUX_HASH_KEY_TYPE_VERSION, 0, nullptr, nullptr, nullptr, nullptr,
};

const Rux_HashKeyType ruxArrayHashKeyType = {
    RUX_HASH_KEY_TYPE_VERSION, RUX_HASH_KEY_RANDOMIZE_HASH,
    HashArrayKey, CompareArrayKeys, AllocArrayEntry, nullptr,
};

void Rux_InitHashTable(Rux_HashTable *tablePtr, int keyType) {
    Rux_InitCustomHashTable(tablePtr, keyType, kKeepTypePtr);
}

void Rux_InitCustomHashTable(Rux_HashTable *tablePtr, int keyType,
                             const Rux_HashKeyType *typePtr) {
    ResetToInlineBuckets(tablePtr);
    tablePtr->keyType = keyType;
    switch (keyType) {
    case RUX_STRING_KEYS:
        tablePtr->findProc = FindEntry<StringKeys>;
        tablePtr->createProc = CreateEntry<StringKeys>;
        break;
    case RUX_ONE_WORD_KEYS:
        tablePtr->findProc = FindEntry<OneWordKeys>;
        tablePtr->createProc = CreateEntry<OneWordKeys>;
        break;
    default:
        tablePtr->findProc = FindEntry<TypedKeys>;
        tablePtr->createProc = CreateEntry<TypedKeys>;
        break;
    }
    if (typePtr != nullptr && typePtr != kKeepTypePtr) {
        tablePtr->typePtr = typePtr;
    }
}

Rux_HashEntry *Rux_FindHashEntry(Rux_HashTable *tablePtr, const void *key) {
    return tablePtr->findProc(tablePtr, static_cast<const char *>(key));
}

Rux_HashEntry *Rux_CreateHashEntry(Rux_HashTable *tablePtr, const void *key, int *newPtr) {
    return tablePtr->createProc(tablePtr, static_cast<const char *>(key), newPtr);
}

void Rux_DeleteHashEntry(Rux_HashEntry *entryPtr) {
    Rux_HashTable *tablePtr = entryPtr->tablePtr;
    const Rux_HashKeyType *typePtr = KeyTypeOf(tablePtr);
    int index = BucketIndex(tablePtr, UsesRandomIndex(typePtr),
                            static_cast<unsigned>(entryPtr->hash));

    Rux_HashEntry **linkPtr = &tablePtr->buckets[index];
    while (*linkPtr != entryPtr) {
        if (*linkPtr == nullptr) {
            Rux_Panic("malformed bucket chain in Rux_DeleteHashEntry");
            return;
        }
        linkPtr = &(*linkPtr)->nextPtr;
    }
    *linkPtr = entryPtr->nextPtr;
    tablePtr->numEntries--;
    FreeEntry(typePtr, entryPtr);
}

void Rux_DeleteHashTable(Rux_HashTable *tablePtr) {
    const Rux_HashKeyType *typePtr = KeyTypeOf(tablePtr);
    for (int i = 0; i < tablePtr->numBuckets; i++) {
        for (Rux_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != nullptr;) {
            Rux_HashEntry *next = hPtr->nextPtr;
            FreeEntry(typePtr, hPtr);
            hPtr = next;
        }
    }
    if (tablePtr->buckets != tablePtr->staticBuckets) {
        if (typePtr->flags & RUX_HASH_KEY_SYSTEM_HASH) {
            free(tablePtr->buckets);
        } else {
            Rux_Free(reinterpret_cast<char *>(tablePtr->buckets));
        }
    }

    // Leave an empty, self-contained table behind: walks, stats and a second
    // delete then see no entries instead of freed buckets, while find and
    // create still refuse until the table is initialised again.
    ResetToInlineBuckets(tablePtr);
    tablePtr->findProc = BogusFind;
    tablePtr->createProc = BogusCreate;
}

Rux_HashEntry *Rux_FirstHashEntry(Rux_HashTable *tablePtr, Rux_HashSearch *searchPtr) {
    searchPtr->tablePtr = tablePtr;
    searchPtr->nextIndex = 0;
    searchPtr->nextEntryPtr = nullptr;
    return Rux_NextHashEntry(searchPtr);
}

Rux_HashEntry *Rux_NextHashEntry(Rux_HashSearch *searchPtr) {
    Rux_HashTable *tablePtr = searchPtr->tablePtr;
    while (searchPtr->nextEntryPtr == nullptr) {
        if (searchPtr->nextIndex >= tablePtr->numBuckets) {
            return nullptr;
        }
        searchPtr->nextEntryPtr = tablePtr->buckets[searchPtr->nextIndex];
        searchPtr->nextIndex++;
    }
    Rux_HashEntry *hPtr = searchPtr->nextEntryPtr;
    searchPtr->nextEntryPtr = hPtr->nextPtr;
    return hPtr;
}

char *Rux_HashStats(Rux_HashTable *tablePtr) {
    int count[kNumCounters] = {};
    int overflow = 0;
    double average = 0.0;

    for (int i = 0; i < tablePtr->numBuckets; i++) {
        int length = 0;
        for (Rux_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != nullptr; hPtr = hPtr->nextPtr) {
            length++;
        }
        if (length < kNumCounters) {
            count[length]++;
        } else {
            overflow++;
        }
        if (tablePtr->numEntries != 0) {
            average += (length + 1.0) * (static_cast<double>(length) / tablePtr->numEntries) / 2.0;
        }
    }

    // Each line is well under 64 bytes even with the widest int in it.
    constexpr size_t kSize = (kNumCounters + 3) * 64;
    char *result = Rux_Alloc(kSize);
    size_t used = static_cast<size_t>(snprintf(result, kSize, "%d entries in table, %d buckets\n",
                                               tablePtr->numEntries, tablePtr->numBuckets));
    for (int i = 0; i < kNumCounters; i++) {
        used += static_cast<size_t>(snprintf(result + used, kSize - used,
                                             "number of buckets with %d entries: %d\n", i,
                                             count[i]));
    }
    used += static_cast<size_t>(snprintf(result + used, kSize - used,
                                         "number of buckets with %d or more entries: %d\n",
                                         kNumCounters, overflow));
    snprintf(result + used, kSize - used, "average search distance for entry: %.1f", average);
    return result;
}

} // extern "C"
