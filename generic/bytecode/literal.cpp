// literal.cpp - the interpreter's table of literal values.
//
// Every constant word of compiled code is shared through this table: one
// value per distinct text, and for command names one per namespace, so a
// word parsed into a number or resolved to a command once serves all
// bytecode of the interpreter.  Entries are counted by the compiled units
// that use them and go when the last use is given back.
#include "ruxCompile.h"

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline LiteralTable *TableOf(Rux_Interp *interp) { return &RuxAsInterp(interp)->literalTable; }

// Procedure bodies are literals too, so a start-up hashes tens of kilobytes
// here, each long text again at every growth of the tables it is in.  Eight
// bytes are folded at a step, in lanes that cannot carry into each other:
// byte pairs b*9+b' fit 16 bits, pairs of pairs p*81+p' fit 32, and the two
// halves join as q*9^4+q', the sum h*9+b would have reached byte by byte.
// Where vector registers hold sixteen bytes, the same folds run on two
// eight-byte halves at once, joined as o*9^8+o'.
unsigned int HashString(const char *bytes, int length) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    unsigned int hash = 0;
    int i = 0;
#ifdef __SSE2__
    constexpr unsigned int kNine8 = 43046721u;
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairWeights = _mm_set1_epi32(0x00010009);
    const __m128i quadWeights = _mm_set1_epi32(0x00010051);
    const __m128i halfWeights = _mm_set_epi32(0, 6561, 0, 6561);
    for (; i + 16 <= length; i += 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(text, zero), pairWeights);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(text, zero), pairWeights);
        const __m128i pairs = _mm_packs_epi32(low, high);
        const __m128i quads = _mm_madd_epi16(pairs, quadWeights);
        const __m128i halves =
            _mm_add_epi64(_mm_mul_epu32(quads, halfWeights), _mm_srli_epi64(quads, 32));
        const auto first = static_cast<unsigned int>(_mm_cvtsi128_si32(halves));
        const auto second =
            static_cast<unsigned int>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
        hash = (hash * kNine8 + first) * kNine8 + second;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kBytes = 0x00FF00FF00FF00FFull;
        constexpr std::uint64_t kPairs = 0x0000FFFF0000FFFFull;
        for (; i + 8 <= length; i += 8) {
            std::uint64_t word;
            memcpy(&word, p + i, sizeof(word));
            std::uint64_t pairs = (word & kBytes) * 9 + ((word >> 8) & kBytes);
            std::uint64_t quads = (pairs & kPairs) * 81 + ((pairs >> 16) & kPairs);
            auto folded = static_cast<unsigned int>(quads) * 6561u +
                          static_cast<unsigned int>(quads >> 32);
            hash = hash * 43046721u + folded;
        }
    }
    for (; i < length; i++) {
        hash = hash * 9 + p[i];
    }
    return hash;
}

bool SameText(Rux_Obj *objPtr, const char *bytes, int length) {
    int objLength;
    const char *objBytes = Rux_GetStringFromObj(objPtr, &objLength);
    return objLength == length &&
           (length == 0 || (objBytes[0] == bytes[0] && memcmp(objBytes, bytes, length) == 0));
}

LiteralEntry *FindLiteral(LiteralTable *tablePtr, const char *bytes, int length,
                          unsigned int hash, Namespace *nsPtr) {
    for (LiteralEntry *entryPtr = tablePtr->buckets[hash & tablePtr->mask]; entryPtr != nullptr;
         entryPtr = entryPtr->next) {
        if (entryPtr->namespacePtr == nsPtr && SameText(entryPtr->value, bytes, length)) {
            return entryPtr;
        }
    }
    return nullptr;
}

// Grows the table fourfold, keeping about three entries per bucket.
void RebuildLiteralTable(LiteralTable *tablePtr) {
    LiteralEntry **oldBuckets = tablePtr->buckets;
    int oldSize = tablePtr->numBuckets;
    tablePtr->numBuckets *= 4;
    tablePtr->rebuildSize *= 4;
    tablePtr->mask = tablePtr->mask * 4 + 3;
    size_t bytes = static_cast<size_t>(tablePtr->numBuckets) * sizeof(LiteralEntry *);
    tablePtr->buckets = reinterpret_cast<LiteralEntry **>(Rux_Alloc(static_cast<unsigned>(bytes)));
    memset(tablePtr->buckets, 0, bytes);
    for (int i = 0; i < oldSize; i++) {
        LiteralEntry *entryPtr = oldBuckets[i];
        while (entryPtr != nullptr) {
            LiteralEntry *next = entryPtr->next;
            int length;
            const char *text = Rux_GetStringFromObj(entryPtr->value, &length);
            LiteralEntry **bucketPtr = &tablePtr->buckets[HashString(text, length) & tablePtr->mask];
            entryPtr->next = *bucketPtr;
            *bucketPtr = entryPtr;
            entryPtr = next;
        }
    }
    if (oldBuckets != tablePtr->staticBuckets) {
        Rux_Free(reinterpret_cast<char *>(oldBuckets));
    }
}

// Doubles a compilation's literal array.  Rows of the local table chain
// into the array itself, so when the rows move every chain link and bucket
// head is carried over to the new place.
void ExpandLocalLiteralArray(CompileEnv *envPtr) {
    auto oldBase = reinterpret_cast<std::uintptr_t>(envPtr->literalArray);
    RuxGrowCompileArray(envPtr->literalArray, envPtr->literalCapacity, envPtr->literalsOnHeap,
                        envPtr->literalCount);
    auto newBase = reinterpret_cast<std::uintptr_t>(envPtr->literalArray);
    if (newBase == oldBase) {
        return;
    }
    // Addresses only: the old rows may already be gone.
    auto rebase = [oldBase, newBase](LiteralEntry *&link) {
        if (link != nullptr) {
            link = reinterpret_cast<LiteralEntry *>(reinterpret_cast<std::uintptr_t>(link) -
                                                    oldBase + newBase);
        }
    };
    for (int i = 0; i < envPtr->literalCount; i++) {
        rebase(envPtr->literalArray[i].next);
    }
    LiteralTable *localPtr = &envPtr->localLitTable;
    for (int i = 0; i < localPtr->numBuckets; i++) {
        rebase(localPtr->buckets[i]);
    }
}

} // namespace

extern "C" {

void RuxInitLiteralTable(LiteralTable *tablePtr) {
    tablePtr->buckets = tablePtr->staticBuckets;
    for (LiteralEntry *&bucket : tablePtr->staticBuckets) {
        bucket = nullptr;
    }
    tablePtr->numBuckets = RUX_SMALL_HASH_TABLE;
    tablePtr->numEntries = 0;
    tablePtr->rebuildSize = RUX_SMALL_HASH_TABLE * 3;
    tablePtr->mask = 3;
}

void RuxDeleteLiteralTable(Rux_Interp *, LiteralTable *tablePtr) {
    for (int i = 0; i < tablePtr->numBuckets; i++) {
        LiteralEntry *entryPtr = tablePtr->buckets[i];
        while (entryPtr != nullptr) {
            LiteralEntry *next = entryPtr->next;
            Rux_DecrRefCount(entryPtr->value);
            Rux_Free(reinterpret_cast<char *>(entryPtr));
            entryPtr = next;
        }
        tablePtr->buckets[i] = nullptr;
    }
    if (tablePtr->buckets != tablePtr->staticBuckets) {
        Rux_Free(reinterpret_cast<char *>(tablePtr->buckets));
        tablePtr->buckets = tablePtr->staticBuckets;
    }
    tablePtr->numEntries = 0;
}

Rux_Obj *RuxCreateLiteral(Rux_Interp *interp, char *bytes, int length, unsigned int hash,
                          int *newPtr, Namespace *nsPtr, int flags,
                          LiteralEntry **globalPtrPtr) {
    LiteralTable *tablePtr = TableOf(interp);
    if (hash == static_cast<unsigned int>(-1)) {
        hash = HashString(bytes, length);
    }

    LiteralEntry *entryPtr = FindLiteral(tablePtr, bytes, length, hash, nsPtr);
    if (entryPtr != nullptr) {
        if (newPtr != nullptr) {
            *newPtr = 0;
        }
        if (globalPtrPtr != nullptr) {
            *globalPtrPtr = entryPtr;
        }
        if (flags & LITERAL_ON_HEAP) {
            Rux_Free(bytes);
        }
        entryPtr->refCount++;
        return entryPtr->value;
    }
    if (newPtr == nullptr) {
        if (flags & LITERAL_ON_HEAP) {
            Rux_Free(bytes);
        }
        return nullptr;
    }

    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    Rux_IncrRefCount(objPtr);
    if (flags & LITERAL_ON_HEAP) {
        objPtr->bytes = bytes;
        objPtr->length = length;
    } else if (length > 0) {
        objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(objPtr->bytes, bytes, static_cast<size_t>(length));
        objPtr->bytes[length] = '\0';
        objPtr->length = length;
    }

    entryPtr = reinterpret_cast<LiteralEntry *>(Rux_Alloc(sizeof(LiteralEntry)));
    entryPtr->value = objPtr;
    entryPtr->refCount = 1;
    entryPtr->namespacePtr = nsPtr;
    LiteralEntry **bucketPtr = &tablePtr->buckets[hash & tablePtr->mask];
    entryPtr->next = *bucketPtr;
    *bucketPtr = entryPtr;
    tablePtr->numEntries++;
    if (tablePtr->numEntries >= tablePtr->rebuildSize) {
        RebuildLiteralTable(tablePtr);
    }
    if (globalPtrPtr != nullptr) {
        *globalPtrPtr = entryPtr;
    }
    *newPtr = 1;
    return objPtr;
}

int RuxRegisterLiteral(CompileEnv *envPtr, char *bytes, int length, int flags) {
    if (length < 0) {
        length = bytes == nullptr ? 0 : static_cast<int>(strlen(bytes));
    }
    unsigned int hash = HashString(bytes, length);

    // Locally a text is one row whatever it was registered as first.
    LiteralTable *localPtr = &envPtr->localLitTable;
    for (LiteralEntry *rowPtr = localPtr->buckets[hash & localPtr->mask]; rowPtr != nullptr;
         rowPtr = rowPtr->next) {
        if (SameText(rowPtr->value, bytes, length)) {
            if (flags & LITERAL_ON_HEAP) {
                Rux_Free(bytes);
            }
            return static_cast<int>(rowPtr - envPtr->literalArray);
        }
    }

    Namespace *nsPtr = nullptr;
    if (flags & LITERAL_CMD_NAME) {
        Interp *iPtr = RuxAsInterp(envPtr->interp);
        if (length >= 2 && bytes[0] == ':' && bytes[1] == ':') {
            nsPtr = iPtr->globalNamespace;
        } else {
            nsPtr = iPtr->variableFrame->namespacePtr;
        }
    }

    int isNew;
    Rux_Obj *objPtr =
        RuxCreateLiteral(envPtr->interp, bytes, length, hash, &isNew, nsPtr, flags, nullptr);
    LiteralEntry *rowPtr;
    int index = RuxAddLiteralObj(envPtr, objPtr, &rowPtr);
    LiteralEntry **bucketPtr = &localPtr->buckets[hash & localPtr->mask];
    rowPtr->next = *bucketPtr;
    *bucketPtr = rowPtr;
    localPtr->numEntries++;
    if (localPtr->numEntries >= localPtr->rebuildSize) {
        RebuildLiteralTable(localPtr);
    }
    return index;
}

int RuxAddLiteralObj(CompileEnv *envPtr, Rux_Obj *objPtr, LiteralEntry **litPtrPtr) {
    if (envPtr->literalCount >= envPtr->literalCapacity) {
        ExpandLocalLiteralArray(envPtr);
    }
    int index = envPtr->literalCount++;
    LiteralEntry *rowPtr = &envPtr->literalArray[index];
    rowPtr->next = nullptr;
    rowPtr->value = objPtr;
    Rux_IncrRefCount(objPtr);
    rowPtr->refCount = -1;
    rowPtr->namespacePtr = nullptr;
    if (litPtrPtr != nullptr) {
        *litPtrPtr = rowPtr;
    }
    return index;
}

void RuxHideLiteral(Rux_Interp *interp, CompileEnv *envPtr, int index) {
    LiteralEntry *rowPtr = &envPtr->literalArray[index];
    Rux_Obj *copyPtr = Rux_DuplicateObj(rowPtr->value);
    Rux_IncrRefCount(copyPtr);
    RuxReleaseLiteral(interp, rowPtr->value);
    rowPtr->value = copyPtr;

    // Out of the local table, so the text registered again gets a shared row.
    int length;
    const char *bytes = Rux_GetStringFromObj(copyPtr, &length);
    LiteralTable *localPtr = &envPtr->localLitTable;
    for (LiteralEntry **linkPtr = &localPtr->buckets[HashString(bytes, length) & localPtr->mask];
         *linkPtr != nullptr; linkPtr = &(*linkPtr)->next) {
        if (*linkPtr == rowPtr) {
            *linkPtr = rowPtr->next;
            rowPtr->next = nullptr;
            localPtr->numEntries--;
            break;
        }
    }
}

LiteralEntry *RuxLookupLiteralEntry(Rux_Interp *interp, Rux_Obj *objPtr) {
    LiteralTable *tablePtr = TableOf(interp);
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    for (LiteralEntry *entryPtr = tablePtr->buckets[HashString(bytes, length) & tablePtr->mask];
         entryPtr != nullptr; entryPtr = entryPtr->next) {
        if (entryPtr->value == objPtr) {
            return entryPtr;
        }
    }
    return nullptr;
}

void RuxReleaseLiteral(Rux_Interp *interp, Rux_Obj *objPtr) {
    LiteralTable *tablePtr = TableOf(interp);
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    LiteralEntry **linkPtr = &tablePtr->buckets[HashString(bytes, length) & tablePtr->mask];
    for (LiteralEntry *entryPtr = *linkPtr; entryPtr != nullptr;
         linkPtr = &entryPtr->next, entryPtr = *linkPtr) {
        if (entryPtr->value != objPtr) {
            continue;
        }
        if (--entryPtr->refCount == 0) {
            *linkPtr = entryPtr->next;
            Rux_Free(reinterpret_cast<char *>(entryPtr));
            tablePtr->numEntries--;
            // The caller's use below still holds the value.
            Rux_DecrRefCount(objPtr);
        }
        break;
    }
    Rux_DecrRefCount(objPtr);
}

void RuxInvalidateCmdLiteral(Rux_Interp *interp, const char *name, Namespace *nsPtr) {
    LiteralTable *tablePtr = TableOf(interp);
    // Nothing is compiled yet while an interpreter makes its built-in
    // commands, some four hundred of them.
    if (tablePtr->numEntries == 0) {
        return;
    }
    int length = static_cast<int>(strlen(name));
    LiteralEntry *entryPtr = FindLiteral(tablePtr, name, length, HashString(name, length), nsPtr);
    if (entryPtr == nullptr) {
        return;
    }
    Rux_Obj *objPtr = entryPtr->value;
    if (objPtr->typePtr == &ruxCmdNameType) {
        RuxFreeIntRep(objPtr);
    }
}

} // extern "C"
