// numparse.cpp - the one scanner for every numeric notation of the language.
//
// A character-by-character state machine remembers where the last complete
// number ended, so a caller can either insist that the whole text is a number
// or learn where one stopped.  Integers stay exact at any size: a machine word
// while they fit, a big integer after that.  Decimal fractions are handed on
// as a significand and a power of ten, which the decimal conversion turns into
// the correctly rounded double.
#include "base/baseInt.h"

#include <math.h>

namespace {

// The numbers appear in a panic message, so the order is fixed.
enum ParseState : int {
    INITIAL, SIGNUM, ZERO, ZERO_X, ZERO_O, ZERO_B, BINARY, HEXADECIMAL, OCTAL,
    BAD_OCTAL, DECIMAL, LEADING_RADIX_POINT, FRACTION, EXPONENT_START,
    EXPONENT_SIGNUM, EXPONENT, sI, sIN, sINF, sINFI, sINFIN, sINFINI, sINFINIT,
    sINFINITY, sN, sNA, sNAN, sNANPAREN, sNANHEX, sNANFINISH,
};

constexpr Rux_WideUInt kMaxWideUInt = ~static_cast<Rux_WideUInt>(0);
constexpr Rux_WideUInt kMaxWideInt = kMaxWideUInt >> 1;

// Beyond this an exponent is pinned rather than risk overflow of the next
// digit: (2^63 - 1 - 9) / 10.
constexpr Rux_WideInt kExponentLimit = (static_cast<Rux_WideInt>(kMaxWideInt) - 9) / 10;

// NaN payloads carry at most 52 bits.
constexpr int kMaxPayloadDigits = 13;

constexpr Rux_WideUInt kPow10Wide[] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
    1000000000000ull, 10000000000000ull, 100000000000000ull,
    1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull,
};
constexpr long kMaxPow10Wide = 19;

// The most decimal digits whose power of ten still fits one big-integer
// digit: digits are folded into a big integer that many at a time.
constexpr int DecimalDigitsPerDigit() {
    int n = 0;
    while (n + 1 <= kMaxPow10Wide && kPow10Wide[n + 1] <= MP_MASK) {
        n++;
    }
    return n;
}
constexpr int kDecimalChunk = DecimalDigitsPerDigit();
static_assert(kDecimalChunk >= 1, "a big-integer digit must hold a decimal digit");

// The parser's space test, inline: it runs on the first byte of every number.
inline bool IsSpace(char c) {
    return (CHAR_TYPE(c) & CHAR_SPACE) || c == '\n';
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void Check(mp_err status) {
    RuxBNCheck(status, "RuxParseNumber");
}

// big *= 10^n.  A long run of zeros costs one product with the shared
// powers of five and one shift, not a pass over the big integer per zero.
void MulPow10(mp_int *big, long n) {
    RuxMulPow10(big, static_cast<int>(n));
}

// big *= 2^n, for shifts that may exceed what one call takes.
void MulPow2(mp_int *big, long n) {
    constexpr long kStep = 1L << 30;
    for (; n > kStep; n -= kStep) {
        Check(mp_mul_2d(big, static_cast<int>(kStep), big));
    }
    Check(mp_mul_2d(big, static_cast<int>(n), big));
}

// A significand being scanned: a machine word while it fits, then a big
// integer.  Once big, digits are gathered in one big-integer digit and folded
// in a digit's worth at a time, so long numbers cost one pass per digit-full
// rather than one per character.
class Significand {
public:
    Significand() = default;
    Significand(const Significand &) = delete;
    Significand &operator=(const Significand &) = delete;
    ~Significand() {
        if (isBig_) {
            mp_clear(&big_);
        }
        Rux_Free(reinterpret_cast<char *>(chunks_));
    }

    bool IsBig() const { return isBig_; }
    Rux_WideUInt Word() const { return word_; }

    // Appends a decimal digit after `zeros` pending zeros.
    void AppendDecimal(unsigned digit, long zeros) {
        if (!isBig_) {
            if (word_ == 0) {
                word_ = digit;
                return;
            }
            if (zeros < kMaxPow10Wide) {
                Rux_WideUInt scale = kPow10Wide[zeros + 1];
                if (word_ <= (kMaxWideUInt - digit) / scale) {
                    word_ = word_ * scale + digit;
                    return;
                }
            }
            ToBig();
        }
        long n = zeros + 1;
        if (pendingCount_ + n <= kDecimalChunk) {
            pending_ = pending_ * static_cast<mp_digit>(kPow10Wide[n]) + digit;
            pendingCount_ += static_cast<int>(n);
            return;
        }
        if (n <= kDecimalChunk) {
            // The leading digits of the group are zeros: they complete the
            // pending chunk, the digit starts the next one.
            int room = kDecimalChunk - pendingCount_;
            PushChunk(pending_ * static_cast<mp_digit>(kPow10Wide[room]));
            pending_ = digit;
            pendingCount_ = static_cast<int>(n) - room;
            return;
        }
        Flush();
        MulPow10(&big_, n);
        Check(mp_add_d(&big_, digit, &big_));
    }

    // Appends a digit of `width` bits after `zeros` pending zero digits.
    void AppendBits(unsigned digit, int width, long zeros) {
        long shift = width * (zeros + 1);
        bitRadix_ = true;
        if (!isBig_) {
            if (word_ == 0) {
                word_ = digit;
                return;
            }
            if (shift < 64 && word_ <= (kMaxWideUInt >> shift)) {
                word_ = (word_ << shift) | digit;
                return;
            }
            ToBig();
        }
        if (pendingCount_ + shift <= MP_DIGIT_BIT) {
            pending_ = (pending_ << shift) | digit;
            pendingCount_ += static_cast<int>(shift);
            return;
        }
        Flush();
        if (shift <= MP_DIGIT_BIT) {
            pending_ = digit;
            pendingCount_ = static_cast<int>(shift);
            return;
        }
        MulPow2(&big_, shift);
        Check(mp_add_d(&big_, digit, &big_));
    }

    // Multiplies in the zeros that followed the last non-zero digit.
    void ApplyDecimalZeros(long zeros) {
        if (zeros == 0) {
            return;
        }
        if (!isBig_) {
            if (word_ == 0) {
                return;
            }
            if (zeros <= kMaxPow10Wide && word_ <= kMaxWideUInt / kPow10Wide[zeros]) {
                word_ *= kPow10Wide[zeros];
                return;
            }
            ToBig();
        }
        Flush();
        MulPow10(&big_, zeros);
    }

    // Shifts in trailing zero digits; the word gives way to a big integer as
    // soon as the result would not fit a signed long of the given sign.
    void ApplyBitZeros(int width, long zeros, bool negative) {
        long shift = width * zeros;
        if (shift == 0) {
            return;
        }
        if (!isBig_) {
            if (word_ == 0) {
                return;
            }
            if (shift < 64 && word_ <= ((kMaxWideInt + negative) >> shift)) {
                word_ <<= shift;
                return;
            }
            ToBig();
        }
        Flush();
        MulPow2(&big_, shift);
    }

    mp_int *Big() {
        Flush();
        return &big_;
    }

    // Stores the signed integer into the value, as an "int" when it fits.
    void StoreInteger(Rux_Obj *objPtr, bool negative) {
        RuxFreeIntRep(objPtr);
        if (!isBig_ && word_ <= kMaxWideInt + negative) {
            objPtr->internalRep.longValue =
                static_cast<long>(negative ? 0 - word_ : word_);
            objPtr->typePtr = &ruxIntType;
            return;
        }
        if (!isBig_) {
            ToBig();
        }
        Flush();
        if (negative) {
            Check(mp_neg(&big_, &big_));
        }
        RuxSetBignumIntRep(objPtr, &big_);
        isBig_ = false;
    }

private:
    void ToBig() {
        RuxBNInitBignumFromWideUInt(&big_, word_);
        isBig_ = true;
    }

    // Full chunks of decimal digits wait in chunks_, most significant
    // first, and are folded in together: by halves, so that a long number
    // costs a few products of its halves instead of one pass over the whole
    // integer per chunk.
    void PushChunk(mp_digit chunk) {
        if (chunkCount_ == chunkRoom_) {
            chunkRoom_ = chunkRoom_ == 0 ? 64 : chunkRoom_ * 2;
            chunks_ = reinterpret_cast<mp_digit *>(Rux_Realloc(
                reinterpret_cast<char *>(chunks_),
                static_cast<unsigned>(static_cast<size_t>(chunkRoom_) * sizeof(mp_digit))));
        }
        chunks_[chunkCount_++] = chunk;
    }

    void FoldChunks() {
        if (chunkCount_ == 0) {
            return;
        }
        const mp_digit chunkScale = static_cast<mp_digit>(kPow10Wide[kDecimalChunk]);
        // Leaves of kLeafChunks chunks by Horner's rule, counted from the
        // least significant end; the most significant one starts from the
        // integer so far and may be short.
        constexpr int kLeafChunks = 32;
        int leafCount = (chunkCount_ + kLeafChunks - 1) / kLeafChunks;
        auto *leaves = reinterpret_cast<mp_int *>(
            Rux_Alloc(static_cast<unsigned>(static_cast<size_t>(leafCount) * sizeof(mp_int))));
        for (int i = 0; i < leafCount; i++) {
            int end = chunkCount_ - i * kLeafChunks;
            int begin = end - kLeafChunks < 0 ? 0 : end - kLeafChunks;
            mp_int *leaf = &leaves[i];
            if (i == leafCount - 1) {
                *leaf = big_;
            } else {
                Check(mp_init(leaf));
            }
            for (int j = begin; j < end; j++) {
                Check(mp_mul_d(leaf, chunkScale, leaf));
                Check(mp_add_d(leaf, chunks_[j], leaf));
            }
        }
        mp_int scale;
        Check(mp_init(&scale));
        mp_set(&scale, chunkScale);
        Check(mp_expt_u32(&scale, kLeafChunks, &scale));
        // Pairs of neighbours, the more significant scaled, until one is left.
        while (leafCount > 1) {
            int out = 0;
            for (int i = 0; i + 1 < leafCount; i += 2) {
                Check(mp_mul(&leaves[i + 1], &scale, &leaves[i + 1]));
                Check(mp_add(&leaves[i], &leaves[i + 1], &leaves[out]));
                if (out != i) {
                    mp_clear(&leaves[i]);
                }
                mp_clear(&leaves[i + 1]);
                out++;
            }
            if (leafCount % 2 != 0) {
                leaves[out++] = leaves[leafCount - 1];
            }
            leafCount = out;
            if (leafCount > 1) {
                Check(mp_sqr(&scale, &scale));
            }
        }
        mp_clear(&scale);
        big_ = leaves[0];
        Rux_Free(reinterpret_cast<char *>(leaves));
        chunkCount_ = 0;
    }

    void Flush() {
        FoldChunks();
        if (pendingCount_ == 0) {
            return;
        }
        if (bitRadix_) {
            Check(mp_mul_2d(&big_, pendingCount_, &big_));
        } else {
            Check(mp_mul_d(&big_, static_cast<mp_digit>(kPow10Wide[pendingCount_]), &big_));
        }
        Check(mp_add_d(&big_, pending_, &big_));
        pending_ = 0;
        pendingCount_ = 0;
    }

    Rux_WideUInt word_ = 0;
    bool isBig_ = false;
    bool bitRadix_ = false;
    mp_int big_;
    mp_digit pending_ = 0;
    int pendingCount_ = 0;
    mp_digit *chunks_ = nullptr;
    int chunkCount_ = 0;
    int chunkRoom_ = 0;
};

void StoreDouble(Rux_Obj *objPtr, double value) {
    RuxFreeIntRep(objPtr);
    objPtr->internalRep.doubleValue = value;
    objPtr->typePtr = &ruxDoubleType;
}

// Adds without leaving the 64-bit range: a pinned exponent stays pinned.
Rux_WideInt SaturatingAdd(Rux_WideInt a, Rux_WideInt b) {
    Rux_WideInt sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? static_cast<Rux_WideInt>(kMaxWideInt) : -static_cast<Rux_WideInt>(kMaxWideInt) - 1;
    }
    return sum;
}

void NumberError(Rux_Interp *interp, const char *expected, const char *bytes,
                 int numBytes, bool badOctal) {
    Rux_Obj *msg = Rux_NewStringObj("expected ", -1);
    Rux_AppendToObj(msg, expected == nullptr ? "number" : expected, -1);
    Rux_AppendToObj(msg, " but got \"", -1);
    Rux_AppendLimitedToObj(msg, bytes, numBytes, 50, "");
    Rux_AppendToObj(msg, "\"", 1);
    if (badOctal) {
        Rux_AppendToObj(msg, " (looks like invalid octal number)", -1);
    }
    RuxRaise(interp, msg, {"RUX", "VALUE", "NUMBER"});
}

} // namespace

extern "C" int RuxParseNumber(Rux_Interp *interp, Rux_Obj *objPtr, const char *expected,
                              const char *bytes, int numBytes, const char **endPtrPtr,
                              int flags) {
    if (bytes == nullptr) {
        if (objPtr == nullptr) {
            bytes = "";
            numBytes = 0;
        } else {
            // A list or dictionary whose text would be too long for a value
            // is no number; it fails here, where the text would be made.
            if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            bytes = Rux_GetString(objPtr);
            // Never scan past the value's own text.
            if (numBytes < 0 || numBytes > objPtr->length) {
                numBytes = objPtr->length;
            }
        }
    } else if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(bytes));
    }

    const bool store = objPtr != nullptr;
    ParseState state = INITIAL;
    ParseState acceptState = INITIAL;
    const char *p = bytes;
    long len = numBytes;
    const char *acceptPoint = nullptr;
    long acceptLen = 0;
    long acceptZeros = 0;

    bool negative = false;
    bool explicitOctal = false;
    bool exponentNegative = false;
    int numSigDigs = 0;
    long numTrailZeros = 0;
    long numDigitsAfterDp = 0;
    Rux_WideInt exponent = 0;
    Rux_WideUInt payload = 0;
    int payloadDigits = 0;
    Significand significand;
    Significand octalSignificand;

    // Octal digits also count towards the decimal reading, which rescues
    // texts such as 017.5; integer-only and explicit octal never need it.
    const bool octalRescue = store && !(flags & NUMBER_INTEGER_ONLY);

    auto accept = [&] {
        acceptState = state;
        acceptPoint = p;
        acceptLen = len;
        acceptZeros = numTrailZeros;
    };
    auto countDigit = [&] {
        numSigDigs = numSigDigs != 0 ? numSigDigs + static_cast<int>(numTrailZeros) + 1 : 1;
        numTrailZeros = 0;
    };

    for (;; p++, len--) {
        char c = len > 0 ? *p : '\0';
        switch (state) {
        case INITIAL:
            if (IsSpace(c)) {
                if (flags & NUMBER_NO_WHITESPACE) {
                    goto endgame;
                }
                break;
            }
            if (c == '+') {
                state = SIGNUM;
                break;
            }
            if (c == '-') {
                negative = true;
                state = SIGNUM;
                break;
            }
            [[fallthrough]];

        case SIGNUM:
            if (c == '0') {
                state = (flags & NUMBER_DECIMAL_ONLY) ? DECIMAL : ZERO;
                break;
            }
            if (flags & NUMBER_HEX_ONLY) {
                goto zerox;
            }
            if (flags & NUMBER_BINARY_ONLY) {
                goto zerob;
            }
            if (flags & NUMBER_OCTAL_ONLY) {
                goto zeroo;
            }
            if (c >= '1' && c <= '9') {
                if (store) {
                    significand.AppendDecimal(static_cast<unsigned>(c - '0'), 0);
                }
                numSigDigs = 1;
                state = DECIMAL;
                break;
            }
            if (flags & NUMBER_INTEGER_ONLY) {
                goto endgame;
            }
            if (c == '.') {
                state = LEADING_RADIX_POINT;
                break;
            }
            if (c == 'I' || c == 'i') {
                state = sI;
                break;
            }
            if (c == 'N' || c == 'n') {
                state = sN;
                break;
            }
            goto endgame;

        case ZERO:
            accept();
            if (c == 'x' || c == 'X') {
                state = ZERO_X;
                break;
            }
            if (flags & NUMBER_HEX_ONLY) {
                goto zerox;
            }
            if (flags & NUMBER_SCAN_PREFIXES) {
                goto zeroo;
            }
            if (c == 'b' || c == 'B') {
                state = ZERO_B;
                break;
            }
            if (flags & NUMBER_BINARY_ONLY) {
                goto zerob;
            }
            if (c == 'o' || c == 'O') {
                explicitOctal = true;
                state = ZERO_O;
                break;
            }
            goto zeroo;

        case OCTAL:
            accept();
            [[fallthrough]];
        case ZERO_O:
        zeroo:
            if (c == '0') {
                numTrailZeros++;
                state = OCTAL;
                break;
            }
            if (c >= '1' && c <= '7') {
                if (store) {
                    octalSignificand.AppendBits(static_cast<unsigned>(c - '0'), 3, numTrailZeros);
                    if (octalRescue && !explicitOctal) {
                        significand.AppendDecimal(static_cast<unsigned>(c - '0'), numTrailZeros);
                    }
                }
                countDigit();
                state = OCTAL;
                break;
            }
            [[fallthrough]];

        case BAD_OCTAL:
            if (explicitOctal || (flags & NUMBER_INTEGER_ONLY)) {
                goto endgame;
            }
            if (c == '0') {
                numTrailZeros++;
                state = BAD_OCTAL;
                break;
            }
            if (IsDigit(c)) {
                if (store) {
                    significand.AppendDecimal(static_cast<unsigned>(c - '0'), numTrailZeros);
                }
                countDigit();
                state = BAD_OCTAL;
                break;
            }
            if (c == '.') {
                state = FRACTION;
                break;
            }
            if (c == 'e' || c == 'E') {
                state = EXPONENT_START;
                break;
            }
            goto endgame;

        case HEXADECIMAL:
            accept();
            [[fallthrough]];
        case ZERO_X:
        zerox:
            if (c == '0') {
                numTrailZeros++;
                state = HEXADECIMAL;
                break;
            }
            if (RuxHexDigitValue(c) >= 0) {
                if (store) {
                    significand.AppendBits(static_cast<unsigned>(RuxHexDigitValue(c)), 4, numTrailZeros);
                }
                numTrailZeros = 0;
                state = HEXADECIMAL;
                break;
            }
            goto endgame;

        case BINARY:
            accept();
            [[fallthrough]];
        case ZERO_B:
        zerob:
            if (c == '0') {
                numTrailZeros++;
                state = BINARY;
                break;
            }
            if (c == '1') {
                if (store) {
                    significand.AppendBits(1, 1, numTrailZeros);
                }
                numTrailZeros = 0;
                state = BINARY;
                break;
            }
            goto endgame;

        case DECIMAL:
            accept();
            if (c == '0') {
                numTrailZeros++;
                break;
            }
            if (IsDigit(c)) {
                if (store) {
                    significand.AppendDecimal(static_cast<unsigned>(c - '0'), numTrailZeros);
                }
                countDigit();
                break;
            }
            if (flags & NUMBER_INTEGER_ONLY) {
                goto endgame;
            }
            if (c == '.') {
                state = FRACTION;
                break;
            }
            if (c == 'e' || c == 'E') {
                state = EXPONENT_START;
                break;
            }
            goto endgame;

        case FRACTION:
            accept();
            if (c == 'e' || c == 'E') {
                state = EXPONENT_START;
                break;
            }
            [[fallthrough]];
        case LEADING_RADIX_POINT:
            if (c == '0') {
                numDigitsAfterDp++;
                numTrailZeros++;
                state = FRACTION;
                break;
            }
            if (IsDigit(c)) {
                numDigitsAfterDp++;
                if (store) {
                    significand.AppendDecimal(static_cast<unsigned>(c - '0'), numTrailZeros);
                }
                countDigit();
                state = FRACTION;
                break;
            }
            goto endgame;

        case EXPONENT_START:
            if (c == '+') {
                state = EXPONENT_SIGNUM;
                break;
            }
            if (c == '-') {
                exponentNegative = true;
                state = EXPONENT_SIGNUM;
                break;
            }
            [[fallthrough]];
        case EXPONENT_SIGNUM:
            if (IsDigit(c)) {
                exponent = c - '0';
                state = EXPONENT;
                break;
            }
            goto endgame;

        case EXPONENT:
            accept();
            if (IsDigit(c)) {
                if (exponent < kExponentLimit) {
                    exponent = exponent * 10 + (c - '0');
                } else {
                    exponent = static_cast<Rux_WideInt>(kMaxWideInt);
                }
                break;
            }
            goto endgame;

        case sI:
            if (c == 'n' || c == 'N') {
                state = sIN;
                break;
            }
            goto endgame;
        case sIN:
            if (c == 'f' || c == 'F') {
                state = sINF;
                break;
            }
            goto endgame;
        case sINF:
            accept();
            if (c == 'i' || c == 'I') {
                state = sINFI;
                break;
            }
            goto endgame;
        case sINFI:
            if (c == 'n' || c == 'N') {
                state = sINFIN;
                break;
            }
            goto endgame;
        case sINFIN:
            if (c == 'i' || c == 'I') {
                state = sINFINI;
                break;
            }
            goto endgame;
        case sINFINI:
            if (c == 't' || c == 'T') {
                state = sINFINIT;
                break;
            }
            goto endgame;
        case sINFINIT:
            if (c == 'y' || c == 'Y') {
                state = sINFINITY;
                break;
            }
            goto endgame;
        case sINFINITY:
            accept();
            goto endgame;

        case sN:
            if (c == 'a' || c == 'A') {
                state = sNA;
                break;
            }
            goto endgame;
        case sNA:
            if (c == 'n' || c == 'N') {
                state = sNAN;
                break;
            }
            goto endgame;
        case sNAN:
            accept();
            if (c == '(') {
                state = sNANPAREN;
                break;
            }
            goto endgame;
        case sNANHEX:
            if (c == ')') {
                state = sNANFINISH;
                break;
            }
            [[fallthrough]];
        case sNANPAREN:
            if (IsSpace(c)) {
                break;
            }
            if (payloadDigits < kMaxPayloadDigits && RuxHexDigitValue(c) >= 0) {
                payload = payload * 16 + static_cast<Rux_WideUInt>(RuxHexDigitValue(c));
                payloadDigits++;
                state = sNANHEX;
                break;
            }
            goto endgame;
        case sNANFINISH:
            accept();
            goto endgame;
        }
    }

endgame:
    int status = RUX_OK;
    if (acceptState == INITIAL) {
        if (endPtrPtr != nullptr) {
            *endPtrPtr = p;
        }
        status = RUX_ERROR;
    } else {
        p = acceptPoint;
        len = acceptLen;
        if (!(flags & NUMBER_NO_WHITESPACE)) {
            while (len > 0 && IsSpace(*p)) {
                p++;
                len--;
            }
        }
        if (endPtrPtr == nullptr) {
            if (len > 0) {
                status = RUX_ERROR;
            }
        } else {
            *endPtrPtr = p;
        }
    }

    if (status == RUX_OK && store) {
        switch (acceptState) {
        case ZERO:
            // Anything scanned after the zero was not part of the number.
            RuxFreeIntRep(objPtr);
            objPtr->internalRep.longValue = 0;
            objPtr->typePtr = &ruxIntType;
            break;
        case DECIMAL:
            significand.ApplyDecimalZeros(acceptZeros);
            significand.StoreInteger(objPtr, negative);
            break;
        case BINARY:
            significand.ApplyBitZeros(1, acceptZeros, negative);
            significand.StoreInteger(objPtr, negative);
            break;
        case HEXADECIMAL:
            significand.ApplyBitZeros(4, acceptZeros, negative);
            significand.StoreInteger(objPtr, negative);
            break;
        case OCTAL:
            octalSignificand.ApplyBitZeros(3, acceptZeros, negative);
            octalSignificand.StoreInteger(objPtr, negative);
            break;
        case FRACTION:
        case EXPONENT: {
            Rux_WideInt scale = SaturatingAdd(
                exponentNegative ? -exponent : exponent,
                static_cast<Rux_WideInt>(acceptZeros) - static_cast<Rux_WideInt>(numDigitsAfterDp));
            double value;
            if (significand.IsBig()) {
                value = MakeHighPrecisionDouble(negative, significand.Big(), numSigDigs, scale);
            } else {
                value = MakeLowPrecisionDouble(negative, significand.Word(), numSigDigs, scale);
            }
            StoreDouble(objPtr, value);
            break;
        }
        case sINF:
        case sINFINITY:
            StoreDouble(objPtr, negative ? -HUGE_VAL : HUGE_VAL);
            break;
        case sNAN:
            // An unfinished payload was not part of the number.
            StoreDouble(objPtr, MakeNaN(negative, 0));
            break;
        case sNANFINISH:
            StoreDouble(objPtr, MakeNaN(negative, payload));
            break;
        case INITIAL:
            Rux_Panic("RuxParseNumber: state INITIAL can't happen here");
            break;
        default:
            Rux_Panic("RuxParseNumber: bad acceptState %d parsing '%.*s'", acceptState, numBytes,
                      bytes);
            break;
        }
    }

    if (status != RUX_OK && interp != nullptr) {
        NumberError(interp, expected, bytes, numBytes, state == BAD_OCTAL);
    }
    return status;
}
