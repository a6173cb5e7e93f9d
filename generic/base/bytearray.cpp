// bytearray.cpp - byte-array values: counted bytes with spare room for appends.
//
// A byte is the character of the same code and a character gives its low
// 8 bits, so text converts both ways without failing.  A byte array without
// a string form is pure: the string calls treat it as bytes and no text is
// built until somebody asks for it.
#include "base/baseInt.h"

#include <climits>
#include <cstdint>

namespace {

// The record hangs off ptr1 and nothing here checks the type, so a caller must first make sure
// that typePtr is &ruxByteArrayType.
inline ByteArrayRecord *GetByteArray(Rux_Obj *objPtr) { return RuxGetByteArrayRecord(objPtr); }

inline void SetByteArray(Rux_Obj *objPtr, ByteArrayRecord *byteArrayPtr) {
    objPtr->internalRep.twoPtrValue.ptr1 = byteArrayPtr;
}

// The length comes in as 64 bits so that the sum with the record's header is worked out before it
// is narrowed; a total that does not fit an unsigned panics instead of wrapping to a small block.
inline unsigned ByteArraySize(int64_t length) {
    uint64_t size = RUX_BYTEARRAY_SIZE(length);
    if (size > UINT_MAX) {
        Rux_Panic("attempt to allocate a bigger buffer than we can handle");
    }
    return static_cast<unsigned>(size);
}

// The bytes are left unset for the caller to fill. A fresh record has no spare room: used and
// allocated both equal length.
inline ByteArrayRecord *AllocByteArray(int length) {
    auto *byteArrayPtr = reinterpret_cast<ByteArrayRecord *>(Rux_Alloc(ByteArraySize(length)));
    byteArrayPtr->used = length;
    byteArrayPtr->allocated = length;
    return byteArrayPtr;
}

void FreeByteArrayInternalRep(Rux_Obj *objPtr) {
    Rux_Free(reinterpret_cast<char *>(GetByteArray(objPtr)));
    objPtr->typePtr = nullptr;
}

// Only the used bytes are copied, so spare room stays with the source: a record with used 4 and
// allocated 40 gives a copy with 4 and 4.
void DupByteArrayInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    ByteArrayRecord *srcArrayPtr = GetByteArray(srcPtr);
    ByteArrayRecord *copyArrayPtr = AllocByteArray(srcArrayPtr->used);
    memcpy(copyArrayPtr->bytes, srcArrayPtr->bytes, static_cast<size_t>(srcArrayPtr->used));
    SetByteArray(copyPtr, copyArrayPtr);
    copyPtr->typePtr = &ruxByteArrayType;
}

// Runs in two passes, first measuring the text and then writing it. The bytes 41 00 E9 (hex)
// measure 3 + 2 = 5 and become 41 C0 80 C3 A9. Zero is written as C0 80, so the text holds no zero
// byte before its terminator.
void UpdateStringOfByteArray(Rux_Obj *objPtr) {
    ByteArrayRecord *byteArrayPtr = GetByteArray(objPtr);
    const unsigned char *src = byteArrayPtr->bytes;
    int used = byteArrayPtr->used;

    // 0x00 and 0x80..0xFF take two bytes of text each.
    int64_t size = used;
    for (int i = 0; i < used; i++) {
        size += (src[i] == 0 || src[i] >= 0x80);
    }
    // The sum is 64 bits wide because up to INT_MAX bytes can double in size, while the length
    // field is an int.
    if (size > INT_MAX) {
        Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    }
    // An empty value points at the shared empty text, so nothing is allocated for it.
    if (size == 0) {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        return;
    }

    char *dst = Rux_Alloc(static_cast<unsigned>(size) + 1);
    // Equal sizes mean that every byte lies in 0x01..0x7F, where byte and text are the same, so a
    // plain copy will do.
    if (size == used) {
        memcpy(dst, src, static_cast<size_t>(used));
    } else {
        char *p = dst;
        for (int i = 0; i < used; i++) {
            unsigned ch = src[i];
            if (ch != 0 && ch < 0x80) {
                *p++ = static_cast<char>(ch);
            } else {
                *p++ = static_cast<char>(0xC0 | (ch >> 6));
                *p++ = static_cast<char>(0x80 | (ch & 0x3F));
            }
        }
    }
    dst[size] = '\0';
    objPtr->bytes = dst;
    objPtr->length = static_cast<int>(size);
}

// Builds the whole record before touching the value. The text is kept, even where the bytes cannot
// reproduce it: U+0141 gives byte 0x41, yet the value still reads as U+0141 until something drops
// its text.
int SetByteArrayFromAny(Rux_Interp *, Rux_Obj *objPtr) {
    if (objPtr->typePtr == &ruxByteArrayType) {
        return RUX_OK;
    }
    int length;
    const char *src = Rux_GetStringFromObj(objPtr, &length);
    const char *end = src + length;

    // The text's byte length bounds the character count, so one allocation
    // holds every byte.
    ByteArrayRecord *byteArrayPtr = AllocByteArray(length);
    unsigned char *dst = byteArrayPtr->bytes;
    while (src < end) {
        Rux_UniChar ch;
        src += RuxUtfToUniChar(src, &ch);
        *dst++ = static_cast<unsigned char>(ch);
    }
    // Characters of several bytes leave spare room: the text C3 A9 allocates 2 and uses 1.
    byteArrayPtr->used = static_cast<int>(dst - byteArrayPtr->bytes);

    // The old form can go only now, since getting the text above may have needed it.
    RuxFreeIntRep(objPtr);
    SetByteArray(objPtr, byteArrayPtr);
    objPtr->typePtr = &ruxByteArrayType;
    return RUX_OK;
}

} // namespace

extern "C" {

const Rux_ObjType ruxByteArrayType = {
    "bytearray", FreeByteArrayInternalRep, DupByteArrayInternalRep, UpdateStringOfByteArray,
    SetByteArrayFromAny,
};

Rux_Obj *Rux_NewByteArrayObj(const unsigned char *bytes, int length) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    Rux_SetByteArrayObj(objPtr, bytes, length);
    return objPtr;
}

// The two unnamed parameters are ignored, so this behaves just like Rux_NewByteArrayObj.
Rux_Obj *Rux_DbNewByteArrayObj(const unsigned char *bytes, int length, const char *, int) {
    return Rux_NewByteArrayObj(bytes, length);
}

// Replaces the whole value; it must be unshared. A negative length counts as 0. With null bytes
// and a positive length the record has that length but unset contents, which the caller has to
// fill in.
void Rux_SetByteArrayObj(Rux_Obj *objPtr, const unsigned char *bytes, int length) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetByteArrayObj");
    if (length < 0) {
        length = 0;
    }
    // Filled before the old forms go: the bytes may be the value's own.
    ByteArrayRecord *byteArrayPtr = AllocByteArray(length);
    if (bytes != nullptr && length > 0) {
        memcpy(byteArrayPtr->bytes, bytes, static_cast<size_t>(length));
    }
    RuxFreeIntRep(objPtr);
    Rux_InvalidateStringRep(objPtr);
    SetByteArray(objPtr, byteArrayPtr);
    objPtr->typePtr = &ruxByteArrayType;
}

// Hands out a pointer into the record itself, good only until the record is reallocated or freed.
// Any text is kept, so a caller that writes through the pointer must drop the text itself.
// Conversion changes only the internal form, which is why no unshared check is made.
unsigned char *Rux_GetByteArrayFromObj(Rux_Obj *objPtr, int *lengthPtr) {
    if (objPtr->typePtr != &ruxByteArrayType) {
        SetByteArrayFromAny(nullptr, objPtr);
    }
    ByteArrayRecord *byteArrayPtr = GetByteArray(objPtr);
    if (lengthPtr != nullptr) {
        *lengthPtr = byteArrayPtr->used;
    }
    return byteArrayPtr->bytes;
}

// Grows to exactly the length asked for, with no spare room, and leaves the added bytes unset.
// Shrinking only lowers used: going from 10 to 4 keeps 10 allocated, so growing back to 10 needs
// no reallocation.
unsigned char *Rux_SetByteArrayLength(Rux_Obj *objPtr, int length) {
    if (length < 0) {
        Rux_Panic("Rux_SetByteArrayLength: negative length requested: %d (integer overflow?)",
                  length);
    }
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetByteArrayLength");
    if (objPtr->typePtr != &ruxByteArrayType) {
        SetByteArrayFromAny(nullptr, objPtr);
    }
    ByteArrayRecord *byteArrayPtr = GetByteArray(objPtr);
    if (length > byteArrayPtr->allocated) {
        byteArrayPtr = reinterpret_cast<ByteArrayRecord *>(
            Rux_Realloc(reinterpret_cast<char *>(byteArrayPtr), ByteArraySize(length)));
        byteArrayPtr->allocated = length;
        SetByteArray(objPtr, byteArrayPtr);
    }
    // Dropped even when the length stays the same, as the caller may write through the returned
    // pointer.
    Rux_InvalidateStringRep(objPtr);
    byteArrayPtr->used = length;
    return byteArrayPtr->bytes;
}

// Works like Rux_SetByteArrayLength, but reports a negative length or a failed allocation as null.
unsigned char *RuxAttemptSetByteArrayLength(Rux_Obj *objPtr, int length) {
    if (length < 0) {
        return nullptr;
    }
    RUX_CHECK_UNSHARED(objPtr, "RuxAttemptSetByteArrayLength");
    if (objPtr->typePtr != &ruxByteArrayType) {
        SetByteArrayFromAny(nullptr, objPtr);
    }
    ByteArrayRecord *byteArrayPtr = GetByteArray(objPtr);
    if (length > byteArrayPtr->allocated) {
        auto *grown = reinterpret_cast<ByteArrayRecord *>(
            Rux_AttemptRealloc(reinterpret_cast<char *>(byteArrayPtr), ByteArraySize(length)));
        // Nothing has been stored yet, so the value keeps its record, length and text.
        if (grown == nullptr) {
            return nullptr;
        }
        byteArrayPtr = grown;
        byteArrayPtr->allocated = length;
        SetByteArray(objPtr, byteArrayPtr);
    }
    Rux_InvalidateStringRep(objPtr);
    byteArrayPtr->used = length;
    return byteArrayPtr->bytes;
}

// Bytes go after used, and the record grows only when they do not fit. The value must be unshared,
// and a negative length panics.
void RuxAppendBytesToByteArray(Rux_Obj *objPtr, const unsigned char *bytes, int length) {
    RUX_CHECK_UNSHARED(objPtr, "RuxAppendBytesToByteArray");
    if (length < 0) {
        Rux_Panic("%s must be called with definite number of bytes to append",
                  "RuxAppendBytesToByteArray");
    }
    if (objPtr->typePtr != &ruxByteArrayType) {
        SetByteArrayFromAny(nullptr, objPtr);
    }
    ByteArrayRecord *byteArrayPtr = GetByteArray(objPtr);
    // Added in 64 bits, since two int lengths can sum past INT_MAX.
    int64_t needed = int64_t{byteArrayPtr->used} + length;
    if (needed > INT_MAX) {
        Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    }

    if (needed > byteArrayPtr->allocated) {
        // Appending a byte array to itself: the source moves with the record.
        auto src = reinterpret_cast<uintptr_t>(bytes);
        auto start = reinterpret_cast<uintptr_t>(byteArrayPtr->bytes);
        int64_t offset = -1;
        // The place is noted as an offset before the reallocation, because the old address means
        // nothing once the block has moved.
        if (bytes != nullptr && src >= start &&
            src <= start + static_cast<uintptr_t>(byteArrayPtr->allocated)) {
            offset = static_cast<int64_t>(src - start);
        }

        // Room doubles, but never past what an int counts.
        int64_t room;
        // Doubling zero would never reach needed, so an empty record starts from the appended
        // length plus one.
        if (byteArrayPtr->allocated == 0) {
            room = int64_t{length} + 1;
        } else {
            // With 10 allocated and used, appending 25 needs 35, so room goes 10, 20, 40.
            room = byteArrayPtr->allocated;
            while (room < needed) {
                room *= 2;
            }
        }
        if (room > INT_MAX) {
            room = INT_MAX;
        }

        char *raw = reinterpret_cast<char *>(byteArrayPtr);
        auto *ptr = reinterpret_cast<ByteArrayRecord *>(Rux_AttemptRealloc(raw, ByteArraySize(room)));
        // The generous size is only a wish: on failure raw is still the current block, and the
        // exact size is tried with the call that has no null check after it.
        if (ptr == nullptr) {
            room = needed;
            ptr = reinterpret_cast<ByteArrayRecord *>(Rux_Realloc(raw, ByteArraySize(room)));
        }
        byteArrayPtr = ptr;
        byteArrayPtr->allocated = static_cast<int>(room);
        SetByteArray(objPtr, byteArrayPtr);
        if (offset >= 0) {
            bytes = byteArrayPtr->bytes + offset;
        }
    }

    // An append of nothing leaves the text as it is, and bytes may then be null.
    if (length > 0) {
        memmove(byteArrayPtr->bytes + byteArrayPtr->used, bytes, static_cast<size_t>(length));
        byteArrayPtr->used += length;
        Rux_InvalidateStringRep(objPtr);
    }
}

} // extern "C"
