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

void Check(mp_err err) {
    if (err != MP_OKAY) {
        ConversionFailure();
    }
}

// Writes the decimal digits of the magnitude x, which it consumes, at out:
// exactly pad digits (zeros first) when pad is not 0, else as many as the
// number has.  Gives the end of the digits.  Cutting the text off a
// digit-full at a time, rather than one decimal digit per pass, keeps this
// quick for the small numbers it is used on; it is quadratic in the length.
char *SmallDecimal(mp_int *x, size_t pad, char *out) {
    size_t maxChunks = static_cast<size_t>(mp_count_bits(x)) / kChunkBits + 1;
    auto *chunks = reinterpret_cast<mp_digit *>(
        Rux_Alloc(static_cast<unsigned>(maxChunks * sizeof(mp_digit))));
    size_t count = 0;
    while (x->used > 0) {
        if (count == maxChunks) {
            ConversionFailure();
        }
        Check(mp_div_d(x, kChunk, x, &chunks[count]));
        count++;
    }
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
    size_t length = static_cast<size_t>(topLength) + (count - 1) * static_cast<size_t>(kChunkDigits);
    if (pad != 0) {
        if (length > pad) {
            ConversionFailure();
        }
        for (; length < pad; length++) {
            *out++ = '0';
        }
    }
    while (topLength > 0) {
        *out++ = top[--topLength];
    }
    for (size_t i = count - 1; i-- > 0;) {
        v = chunks[i];
        for (int j = kChunkDigits - 1; j >= 0; j--) {
            out[j] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        out += kChunkDigits;
    }
    Rux_Free(reinterpret_cast<char *>(chunks));
    return out;
}

// Long numbers are converted by halving: x = q * 10^E + r, with E the
// digits of the low half (kBaseDigits doubled k times), each half converted
// on its own and the low one padded with zeros, so the cost is that of a
// few multiplications of the whole number instead of one pass over it per
// digit-full.  The library's division is quadratic itself, so each power of
// ten carries its reciprocal, scaled by 2^(2 bits), made once by Newton's
// iteration, and a division becomes two multiplications and a correction.
constexpr size_t kBaseDigits = 1000;

struct DecimalPower {
    mp_int power;      // 10^(kBaseDigits * 2^k)
    mp_int reciprocal; // about 2^(2 bits) / power
    int bits;          // of power
    size_t digits;     // kBaseDigits * 2^k
};

class DecimalPowers {
public:
    ~DecimalPowers() {
        for (int k = 0; k < count_; k++) {
            mp_clear_multi(&powers_[k].power, &powers_[k].reciprocal, nullptr);
        }
    }

    // Makes powers up to the first whose square exceeds x; gives the index of
    // the largest power not above x, or -1 when x is below the first.
    int PrepareFor(const mp_int *x) {
        while (true) {
            if (count_ == kMaxPowers) {
                ConversionFailure();
            }
            DecimalPower &next = powers_[count_];
            Check(mp_init_multi(&next.power, &next.reciprocal, nullptr));
            if (count_ == 0) {
                mp_set(&next.power, 10);
                Check(mp_expt_u32(&next.power, static_cast<uint32_t>(kBaseDigits), &next.power));
                next.digits = kBaseDigits;
            } else {
                Check(mp_sqr(&powers_[count_ - 1].power, &next.power));
                next.digits = powers_[count_ - 1].digits * 2;
            }
            next.bits = mp_count_bits(&next.power);
            count_++;
            if (mp_cmp_mag(&next.power, x) == MP_GT) {
                return count_ - 2;
            }
        }
    }

    const DecimalPower &operator[](int k) {
        DecimalPower &p = powers_[k];
        if (p.reciprocal.used == 0) {
            MakeReciprocal(k);
        }
        return p;
    }

private:
    void MakeReciprocal(int k) {
        DecimalPower &p = powers_[k];
        const int scale = 2 * p.bits;
        mp_int one, t;
        Check(mp_init_multi(&one, &t, nullptr));
        Check(mp_2expt(&one, scale));
        if (k == 0) {
            // Small enough for the library's own division.
            Check(mp_div(&one, &p.power, &p.reciprocal, nullptr));
        } else {
            // The square of the previous reciprocal has half the precision
            // wanted; one step of y += y * (2^scale - power * y) / 2^scale
            // doubles it.  What is left is a few units, squared at the next
            // power, so the remainder settles it exactly here.
            const DecimalPower &prev = (*this)[k - 1];
            Check(mp_sqr(&prev.reciprocal, &p.reciprocal));
            Check(mp_div_2d(&p.reciprocal, 4 * prev.bits - scale, &p.reciprocal, nullptr));
            Check(mp_mul(&p.power, &p.reciprocal, &t));
            Check(mp_sub(&one, &t, &t));
            Check(mp_mul(&t, &p.reciprocal, &t));
            Check(mp_div_2d(&t, scale, &t, nullptr));
            Check(mp_add(&p.reciprocal, &t, &p.reciprocal));
            Check(mp_mul(&p.power, &p.reciprocal, &t));
            Check(mp_sub(&one, &t, &t));
            while (mp_isneg(&t)) {
                Check(mp_add(&t, &p.power, &t));
                Check(mp_sub_d(&p.reciprocal, 1, &p.reciprocal));
            }
            while (mp_cmp_mag(&t, &p.power) != MP_LT) {
                Check(mp_sub(&t, &p.power, &t));
                Check(mp_add_d(&p.reciprocal, 1, &p.reciprocal));
            }
        }
        mp_clear_multi(&one, &t, nullptr);
    }

    // 10^(1000 * 2^40) has more digits than any text can hold.
    static constexpr int kMaxPowers = 40;
    DecimalPower powers_[kMaxPowers];
    int count_ = 0;
};

// q = x / power and r = x mod power for 0 <= x < power^2.
void DivideByPower(const mp_int *x, const DecimalPower &p, mp_int *q, mp_int *r) {
    Check(mp_mul(x, &p.reciprocal, q));
    Check(mp_div_2d(q, 2 * p.bits, q, nullptr));
    Check(mp_mul(q, &p.power, r));
    Check(mp_sub(x, r, r));
    // The reciprocal is off by a few units at most, and so is the quotient.
    while (mp_isneg(r)) {
        Check(mp_add(r, &p.power, r));
        Check(mp_sub_d(q, 1, q));
    }
    while (mp_cmp_mag(r, &p.power) != MP_LT) {
        Check(mp_sub(r, &p.power, r));
        Check(mp_add_d(q, 1, q));
    }
}

// The digits of 0 <= x < power[k+1] at out, as SmallDecimal writes them; x
// is consumed.  The recursion is as deep as the number of powers.
char *LargeDecimal(DecimalPowers &powers, int k, mp_int *x, size_t pad, char *out) {
    if (k < 0) {
        return SmallDecimal(x, pad, out);
    }
    const DecimalPower &p = powers[k];
    if (pad == 0 && mp_cmp_mag(x, &p.power) == MP_LT) {
        return LargeDecimal(powers, k - 1, x, 0, out);
    }
    mp_int q, r;
    Check(mp_init_multi(&q, &r, nullptr));
    DivideByPower(x, p, &q, &r);
    mp_clear(x);
    out = LargeDecimal(powers, k - 1, &q, pad == 0 ? 0 : pad - p.digits, out);
    out = LargeDecimal(powers, k - 1, &r, p.digits, out);
    mp_clear_multi(&q, &r, nullptr);
    return out;
}

} // namespace

// The decimal text of a big integer, with its sign when it is negative, in
// storage of Rux_Alloc; the length goes to lengthPtr.
extern "C" char *RuxBignumToDecimal(const mp_int *big, size_t *lengthPtr) {
    mp_int x;
    Check(mp_init_copy(&x, big));
    x.sign = MP_ZPOS;
    // log10(2) < 0.30103: room for every digit, the sign and the end.
    size_t room = static_cast<size_t>(mp_count_bits(&x)) * 30103 / 100000 + 3;
    if (room >= static_cast<size_t>(INT_MAX)) {
        Rux_Panic("UpdateStringOfBignum: string length limit exceeded");
    }
    char *bytes = Rux_Alloc(static_cast<unsigned>(room));
    char *p = bytes;
    if (big->sign == MP_NEG) {
        *p++ = '-';
    }
    if (mp_count_bits(&x) < 8 * static_cast<int>(kBaseDigits)) {
        p = SmallDecimal(&x, 0, p);
    } else {
        DecimalPowers powers;
        p = LargeDecimal(powers, powers.PrepareFor(&x), &x, 0, p);
    }
    mp_clear(&x);
    *p = '\0';
    *lengthPtr = static_cast<size_t>(p - bytes);
    return bytes;
}

namespace {

void UpdateStringOfBignum(Rux_Obj *objPtr) {
    mp_int big;
    RuxUnpackBignum(objPtr, &big);
    size_t length;
    objPtr->bytes = RuxBignumToDecimal(&big, &length);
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
