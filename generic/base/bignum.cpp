// bignum.cpp - big-integer values: integers too wide for a long.
//
// Two rules keep the rest of the library simple.  An integer that fits a
// long is always an "int", never a "bignum", so every setter normalises and
// a "bignum" is never zero.  And the usual sizes live in the value's two
// internal words with no header of their own: the digit array in one, the
// sign and both digit counts packed into the other.
//
// The digit arrays belong to libtommath and go back to it (mp_clear); only
// the header of an unpacked integer comes from Rux_Alloc.
#include "base/baseInt.h"

#include <limits.h>

namespace {

void FreeBignum(Rux_Obj *objPtr);
void DupBignum(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
void UpdateStringOfBignum(Rux_Obj *objPtr);

} // namespace

// Not registered, and without set-from-any: text becomes a big integer only
// through the number parser.
extern "C" const Rux_ObjType ruxBignumType = {"bignum", FreeBignum, DupBignum,
                                              UpdateStringOfBignum, nullptr};

namespace {

constexpr Rux_WideUInt kMaxWideInt = ~static_cast<Rux_WideUInt>(0) >> 1;

// Takes over big's digits into the value's internal words.
void PackBignum(Rux_Obj *objPtr, mp_int *big, const char *where) {
    if (big->used > RUX_BIGNUM_PACK_MAX) {
        auto *header = reinterpret_cast<mp_int *>(Rux_Alloc(sizeof(mp_int)));
        *header = *big;
        objPtr->internalRep.twoPtrValue.ptr1 = header;
        objPtr->internalRep.twoPtrValue.ptr2 = RUX_BIGNUM_UNPACKED;
        return;
    }
    if (big->alloc > RUX_BIGNUM_PACK_MAX) {
        RuxBNCheck(mp_shrink(big), where);
    }
    objPtr->internalRep.twoPtrValue.ptr1 = big->dp;
    objPtr->internalRep.twoPtrValue.ptr2 = reinterpret_cast<void *>(
        static_cast<uintptr_t>(big->sign) << 30 | static_cast<uintptr_t>(big->alloc) << 15 |
        static_cast<uintptr_t>(big->used));
}

bool IsUnpacked(const Rux_Obj *objPtr) {
    return objPtr->internalRep.twoPtrValue.ptr2 == RUX_BIGNUM_UNPACKED;
}

void FreeBignum(Rux_Obj *objPtr) {
    mp_int big;
    RuxUnpackBignum(objPtr, &big);
    mp_clear(&big);
    if (IsUnpacked(objPtr)) {
        Rux_Free(static_cast<char *>(objPtr->internalRep.twoPtrValue.ptr1));
    }
    objPtr->typePtr = nullptr;
}

void DupBignum(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    dupPtr->typePtr = &ruxBignumType;
    mp_int big, copy;
    RuxUnpackBignum(srcPtr, &big);
    if (mp_init_copy(&copy, &big) != MP_OKAY) {
        Rux_Panic("initialization failure in DupBignum");
    }
    PackBignum(dupPtr, &copy, "DupBignum");
}

// The largest power of ten that fits one digit: the decimal text is cut off
// that many digits per pass over the integer.
constexpr int ChunkDigits() {
    int n = 0;
    mp_digit power = 1;
    while (power <= MP_MASK / 10) {
        power *= 10;
        n++;
    }
    return n;
}
constexpr int kChunkDigits = ChunkDigits();
constexpr mp_digit ChunkPower() {
    mp_digit power = 1;
    for (int i = 0; i < kChunkDigits; i++) {
        power *= 10;
    }
    return power;
}
constexpr mp_digit kChunk = ChunkPower();
// Bits each chunk surely covers, rounded down: bounds the number of chunks.
constexpr int ChunkBits() {
    int bits = 0;
    while ((static_cast<mp_digit>(2) << bits) <= kChunk) {
        bits++;
    }
    return bits;
}
constexpr int kChunkBits = ChunkBits();

void ConversionFailure() {
    Rux_Panic("conversion failure in UpdateStringOfBignum");
}

void UpdateStringOfBignum(Rux_Obj *objPtr) {
    mp_int big;
    RuxUnpackBignum(objPtr, &big);

    // Cutting the text off a digit-full at a time, rather than one decimal
    // digit per pass, turns a printing of a million bits from most of a
    // minute into about a second.
    mp_int rest;
    if (mp_init_copy(&rest, &big) != MP_OKAY) {
        ConversionFailure();
    }
    rest.sign = MP_ZPOS;
    size_t maxChunks = static_cast<size_t>(mp_count_bits(&big)) / kChunkBits + 1;
    auto *chunks = reinterpret_cast<mp_digit *>(
        Rux_Alloc(static_cast<unsigned>(maxChunks * sizeof(mp_digit))));
    size_t count = 0;
    while (rest.used > 0) {
        if (count == maxChunks || mp_div_d(&rest, kChunk, &rest, &chunks[count]) != MP_OKAY) {
            ConversionFailure();
        }
        count++;
    }
    mp_clear(&rest);
    if (count == 0) {
        chunks[count++] = 0;
    }

    char top[kChunkDigits + 1];
    int topLength = 0;
    mp_digit v = chunks[count - 1];
    do {
        top[topLength++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    size_t length = (big.sign == MP_NEG) + static_cast<size_t>(topLength) +
                    (count - 1) * static_cast<size_t>(kChunkDigits);
    if (length >= static_cast<size_t>(INT_MAX)) {
        Rux_Panic("UpdateStringOfBignum: string length limit exceeded");
    }

    char *bytes = Rux_Alloc(static_cast<unsigned>(length + 1));
    char *p = bytes;
    if (big.sign == MP_NEG) {
        *p++ = '-';
    }
    while (topLength > 0) {
        *p++ = top[--topLength];
    }
    for (size_t i = count - 1; i-- > 0;) {
        v = chunks[i];
        for (int j = kChunkDigits - 1; j >= 0; j--) {
            p[j] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        p += kChunkDigits;
    }
    *p = '\0';
    Rux_Free(reinterpret_cast<char *>(chunks));

    objPtr->bytes = bytes;
    objPtr->length = static_cast<int>(length);
}

int GetBignumFromObj(Rux_Interp *interp, Rux_Obj *objPtr, bool copy, mp_int *bignumValue,
                     const char *where) {
    for (;;) {
        if (objPtr->typePtr == &ruxBignumType) {
            if (copy || Rux_IsShared(objPtr)) {
                mp_int temp;
                RuxUnpackBignum(objPtr, &temp);
                if (mp_init_copy(bignumValue, &temp) != MP_OKAY) {
                    Rux_Panic("initialization failure in %s", where);
                }
                return RUX_OK;
            }
            // The caller is about to overwrite the value: hand the digits over.
            RuxUnpackBignum(objPtr, bignumValue);
            if (IsUnpacked(objPtr)) {
                Rux_Free(static_cast<char *>(objPtr->internalRep.twoPtrValue.ptr1));
            }
            objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
            objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
            objPtr->typePtr = nullptr;
            if (objPtr->bytes == nullptr) {
                objPtr->bytes = ruxEmptyStringRep;
                objPtr->length = 0;
            }
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxIntType) {
            RuxBNInitBignumFromLong(bignumValue, objPtr->internalRep.longValue);
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxDoubleType) {
            RuxExpectedIntegerError(interp, objPtr);
            return RUX_ERROR;
        }
        if (RuxParseNumber(interp, objPtr, "integer", nullptr, -1, nullptr,
                           NUMBER_INTEGER_ONLY) != RUX_OK) {
            return RUX_ERROR;
        }
    }
}

// Initialises big with room for any 64-bit magnitude and stores v in it.
void InitFromMagnitude(mp_int *big, Rux_WideUInt v, const char *where) {
    if (mp_init_size(big, RUX_BIGNUM_WORD_DIGITS) != MP_OKAY) {
        Rux_Panic("initialization failure in %s", where);
    }
    mp_digit *p = big->dp;
    while (v != 0) {
        *p++ = static_cast<mp_digit>(v & MP_MASK);
        v >>= MP_DIGIT_BIT;
    }
    big->used = static_cast<int>(p - big->dp);
}

} // namespace

extern "C" {

void RuxBNCheck(mp_err status, const char *where) {
    if (status != MP_OKAY) {
        Rux_Panic("big integer operation failed in %s: %s", where, mp_error_to_string(status));
    }
}

void RuxSetBignumIntRep(Rux_Obj *objPtr, mp_int *bignumValue) {
    objPtr->typePtr = &ruxBignumType;
    PackBignum(objPtr, bignumValue, "RuxSetBignumIntRep");
    // Emptied, not cleared: the digits now belong to the value.
    bignumValue->dp = nullptr;
    bignumValue->used = 0;
    bignumValue->alloc = 0;
    bignumValue->sign = MP_NEG;
}

void Rux_SetBignumObj(Rux_Obj *objPtr, mp_int *bignumValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetBignumObj");
    Rux_WideUInt magnitude;
    bool negative = bignumValue->sign == MP_NEG;
    if (RuxBignumMagnitude(bignumValue, &magnitude) && magnitude <= kMaxWideInt + negative) {
        long value = static_cast<long>(negative ? 0 - magnitude : magnitude);
        mp_clear(bignumValue);
        RuxFreeIntRep(objPtr);
        Rux_InvalidateStringRep(objPtr);
        objPtr->internalRep.longValue = value;
        objPtr->typePtr = &ruxIntType;
        return;
    }
    Rux_InvalidateStringRep(objPtr);
    RuxFreeIntRep(objPtr);
    RuxSetBignumIntRep(objPtr, bignumValue);
}

Rux_Obj *Rux_NewBignumObj(mp_int *bignumValue) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    objPtr->bytes = nullptr;
    Rux_SetBignumObj(objPtr, bignumValue);
    return objPtr;
}

Rux_Obj *Rux_DbNewBignumObj(mp_int *bignumValue, const char *, int) {
    return Rux_NewBignumObj(bignumValue);
}

int Rux_GetBignumFromObj(Rux_Interp *interp, Rux_Obj *objPtr, mp_int *bignumValue) {
    return GetBignumFromObj(interp, objPtr, true, bignumValue, "Rux_GetBignumFromObj");
}

int Rux_TakeBignumFromObj(Rux_Interp *interp, Rux_Obj *objPtr, mp_int *bignumValue) {
    return GetBignumFromObj(interp, objPtr, false, bignumValue, "Rux_TakeBignumFromObj");
}

void RuxBNInitBignumFromLong(mp_int *bignumValue, long initVal) {
    Rux_WideUInt magnitude = initVal < 0 ? 0 - static_cast<Rux_WideUInt>(initVal)
                                         : static_cast<Rux_WideUInt>(initVal);
    InitFromMagnitude(bignumValue, magnitude, "RuxBNInitBignumFromLong");
    bignumValue->sign = initVal < 0 ? MP_NEG : MP_ZPOS;
}

void RuxBNInitBignumFromWideUInt(mp_int *bignumValue, Rux_WideUInt initVal) {
    InitFromMagnitude(bignumValue, initVal, "RuxBNInitBignumFromWideUInt");
    bignumValue->sign = MP_ZPOS;
}

void RuxBNInitBignumFromWideInt(mp_int *bignumValue, Rux_WideInt initVal) {
    Rux_WideUInt magnitude = initVal < 0 ? 0 - static_cast<Rux_WideUInt>(initVal)
                                         : static_cast<Rux_WideUInt>(initVal);
    RuxBNInitBignumFromWideUInt(bignumValue, magnitude);
    if (initVal < 0) {
        RuxBNCheck(mp_neg(bignumValue, bignumValue), "RuxBNInitBignumFromWideInt");
    }
}

int RuxBN_epoch(void) {
    return 0;
}

int RuxBN_revision(void) {
    return 0;
}

} // extern "C"
