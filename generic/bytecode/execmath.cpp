// execmath.cpp - the slow paths of the expression operators: big integers,
// doubles, overflow out of machine words, exponentiation, comparisons across
// number kinds, string comparison, and the messages of bad operands and
// failed floating-point operations.
//
// A result follows one rule everywhere: an unshared left operand is turned
// into the result in place (big integers narrowed back to machine integers
// whenever they fit), a shared one is left alone and a new value made.
#include "execmath.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// RuxReportMathMark gives this text both as the message and as the last word of the error code, so
// a change here alters both.
constexpr char kDivideByZero[] = "divide by zero";
constexpr char kZeroToNegative[] = "exponentiation of zero by negative power";
// Powers through big integers take exponents below 2^28, whatever the digit
// size of the big-integer library: one 28-bit digit's worth.
constexpr long kMaxBigExponent = 1L << 28;
constexpr char kTooLarge[] = "integer value too large to represent";

// One operand, read once: a machine integer, a double, or a big integer
// that has to be fetched from the value (the reader's scratch record does
// not survive the next read).
struct Operand {
    Rux_Obj *objPtr;
    // The kind decides which of the fields below holds the number; l and d are 0 for the kinds
    // that do not use them.
    int kind;
    long l;
    double d;
};

// A big integer that clears itself; a value that takes its digits over
// leaves it empty, and clearing that is harmless.
class Big {
public:
    Big() { Check(mp_init(&big_)); }
    explicit Big(const Operand &op);
    // The integer part of a finite double.
    explicit Big(double d) {
        // A double that cannot be converted leaves big_ unset, so it becomes zero here; the
        // destructor clears big_ in any case and needs it initialised.
        if (Rux_InitBignumFromDouble(nullptr, d, &big_) != RUX_OK) {
            Check(mp_init(&big_));
        }
    }
    ~Big() { mp_clear(&big_); }
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    mp_int *get() { return &big_; }
    // Lets a Big be passed straight to the mp_ functions, as in mp_add(x, y, r).
    operator mp_int *() { return &big_; }

    static void Check(mp_err status) { RuxBNCheck(status, "the expression operators"); }

private:
    mp_int big_;
};

// Fills in the kind and the machine value with a single read and returns false when the value is
// no number. A big integer gets only its kind; its digits are fetched later through objPtr, so
// objPtr must stay alive and unchanged while the operand is in use.
bool ReadOperand(Rux_Obj *objPtr, Operand *opPtr) {
    Rux_ClientData ptr;
    opPtr->objPtr = objPtr;
    if (RuxGetNumberFast(objPtr, &ptr, &opPtr->kind) != RUX_OK) {
        return false;
    }
    // The number is copied out of ptr at once, because reading the second operand may overwrite
    // what ptr refers to.
    opPtr->l = opPtr->kind == RUX_NUMBER_LONG ? *static_cast<long *>(ptr) : 0;
    opPtr->d = opPtr->kind == RUX_NUMBER_DOUBLE || opPtr->kind == RUX_NUMBER_NAN
                   ? *static_cast<double *>(ptr)
                   : 0.0;
    return true;
}

// The operand as a fresh big integer that the caller owns; out is
// uninitialised on entry.
void ReadBig(const Operand &op, mp_int *out) {
    // A machine integer is converted from the copy in op, without going back to the value. Kinds
    // other than the two integer ones must not get here: a failed fetch panics.
    if (op.kind == RUX_NUMBER_LONG) {
        RuxBNInitBignumFromLong(out, op.l);
        return;
    }
    if (Rux_GetBignumFromObj(nullptr, op.objPtr, out) != RUX_OK) {
        Rux_Panic("unexpected number type");
    }
}

Big::Big(const Operand &op) {
    ReadBig(op, &big_);
}

bool IsNegative(const Operand &op) {
    if (op.kind == RUX_NUMBER_LONG) {
        return op.l < 0;
    }
    if (op.kind == RUX_NUMBER_BIG) {
        mp_int big;
        // The digits still belong to the value, so this record is not cleared; clearing it would
        // free digits the value goes on using.
        RuxUnpackBignum(op.objPtr, &big);
        return big.sign == MP_NEG;
    }
    return op.d < 0.0;
}

// For integer operands only: whatever is not a machine integer is unpacked as a big one. The bit
// test holds for negative numbers too, as -3 & 1 is 1 in two's complement.
bool IsOdd(const Operand &op) {
    if (op.kind == RUX_NUMBER_LONG) {
        return (op.l & 1) != 0;
    }
    mp_int big;
    RuxUnpackBignum(op.objPtr, &big);
    return mp_isodd(&big);
}

// Finishes each big-integer operation by the in-place rule: nullptr when the left operand took the
// result, otherwise a new value. In both cases the digits are handed over, so the caller must not
// read big afterwards.
Rux_Obj *BigResult(Rux_Obj *leftPtr, mp_int *big) {
    if (!Rux_IsShared(leftPtr)) {
        Rux_SetBignumObj(leftPtr, big);
        return nullptr;
    }
    return Rux_NewBignumObj(big);
}

// q = floor(a / b), r = a - q * b; b is not zero.
void FloorDivide(mp_int *a, mp_int *b, mp_int *q, mp_int *r) {
    // mp_div rounds towards zero, which differs from the floor when the division is inexact and
    // the signs differ. For -7 / 2 it gives q = -3 and r = -1; the remainder's sign is not the
    // divisor's, so q becomes -4 and r becomes -1 + 2 = 1.
    Big::Check(mp_div(a, b, q, r));
    if (!mp_iszero(r) && r->sign != b->sign) {
        Big::Check(mp_sub_d(q, 1, q));
        Big::Check(mp_add(r, b, r));
    }
}

Rux_Obj *BitwiseOp(int opcode, const Operand &a, const Operand &b) {
    // Two machine integers always give a machine integer here, so no overflow check is needed.
    if (a.kind == RUX_NUMBER_LONG && b.kind == RUX_NUMBER_LONG) {
        long r = opcode == INST_BITAND ? (a.l & b.l) : opcode == INST_BITOR ? (a.l | b.l) : (a.l ^ b.l);
        return RuxLongResult(a.objPtr, r);
    }
    // Two's-complement semantics on integers of any size.
    Big x(a), y(b), r;
    switch (opcode) {
    case INST_BITAND:
        Big::Check(mp_and(x, y, r));
        break;
    case INST_BITOR:
        Big::Check(mp_or(x, y, r));
        break;
    default:
        Big::Check(mp_xor(x, y, r));
        break;
    }
    return BigResult(a.objPtr, r);
}

Rux_Obj *ShiftOp(Rux_Interp *interp, int opcode, Rux_Obj **constants, const Operand &a,
                 const Operand &b) {
    // Tested before the shortcut for a zero left operand, so that 0 << -1 is still an error.
    if (IsNegative(b)) {
        RuxSetResultPieces(interp, {"negative shift argument"});
        return RUX_MATH_FAILED;
    }
    // Zero stays zero under any count. Without this, a zero shifted left by a huge count would end
    // in the "too large" error below.
    if (a.kind == RUX_NUMBER_LONG && a.l == 0) {
        return constants[0];
    }
    // The big-integer shifts take their count as an int, so larger counts have to be settled
    // without them.
    bool huge = b.kind != RUX_NUMBER_LONG || b.l > INT_MAX;
    if (opcode == INST_RSHIFT) {
        // When the count pushes out every bit, only the sign is left: -1 for a negative number and
        // 0 otherwise. Counts of 64 and more must not reach the machine shift below, where they
        // would be undefined behaviour.
        if (huge || (a.kind == RUX_NUMBER_LONG && b.l >= 64)) {
            return IsNegative(a) ? RuxLongResult(a.objPtr, -1) : constants[0];
        }
        if (a.kind == RUX_NUMBER_LONG) {
            return RuxLongResult(a.objPtr, a.l >> b.l);
        }
        Big x(a), r;
        Big::Check(mp_signed_rsh(x, static_cast<int>(b.l), r));
        return BigResult(a.objPtr, r);
    }
    if (huge) {
        RuxSetResultPieces(interp, {kTooLarge});
        return RUX_MATH_FAILED;
    }
    // The shift fits when the bits pushed out, and the new sign bit, all equal the old sign. For 3
    // << 61 the test is 3 >> 2 = 0, so it fits; for 3 << 62 it is 3 >> 1 = 1, so the big-integer
    // path takes over. The test b.l < 64 comes first to keep 63 - b.l from going negative.
    if (a.kind == RUX_NUMBER_LONG && b.l < 64 && (a.l >> (63 - b.l)) == (a.l < 0 ? -1L : 0L)) {
        // Shifted as unsigned, so that a negative number is moved bit by bit without relying on
        // signed left shifts.
        return RuxLongResult(a.objPtr, static_cast<long>(static_cast<unsigned long>(a.l) << b.l));
    }
    Big x(a), r;
    Big::Check(mp_mul_2d(x, static_cast<int>(b.l), r));
    return BigResult(a.objPtr, r);
}

// The remainder takes the sign of the divisor, to match the floor quotient of ArithOp. There is no
// interpreter here, so division by zero comes back as a mark that RuxReportMathMark turns into the
// error.
Rux_Obj *ModOp(Rux_Obj **constants, const Operand &a, const Operand &b) {
    if (b.kind == RUX_NUMBER_LONG) {
        if (b.l == 0) {
            return RUX_MATH_DIVIDED_BY_ZERO;
        }
        // Besides being quick, this keeps LONG_MIN % -1 away from the machine operator, where it
        // overflows.
        if (b.l == 1 || b.l == -1) {
            return constants[0];
        }
    }
    if (a.kind == RUX_NUMBER_LONG && a.l == 0) {
        return constants[0];
    }
    if (a.kind == RUX_NUMBER_LONG && b.kind == RUX_NUMBER_LONG) {
        long r = a.l % b.l;
        // The C++ remainder follows the dividend, so it is moved over by one divisor when the
        // signs differ: -7 % 2 gives -1 and then 1, and 7 % -2 gives 1 and then -1.
        if (r != 0 && (r < 0) != (b.l < 0)) {
            r += b.l;
        }
        return RuxLongResult(a.objPtr, r);
    }
    Big x(a), y(b), q, r;
    FloorDivide(x, y, q, r);
    return BigResult(a.objPtr, r);
}

// One double operand makes the whole operation a double one. Otherwise machine words are tried
// first, and what does not fit them is computed again from the untouched operands as big integers.
Rux_Obj *ArithOp(Rux_Interp *interp, int opcode, const Operand &a, const Operand &b) {
    if (a.kind == RUX_NUMBER_DOUBLE || b.kind == RUX_NUMBER_DOUBLE) {
        double d1, d2;
        Rux_GetDoubleFromObj(nullptr, a.objPtr, &d1);
        Rux_GetDoubleFromObj(nullptr, b.objPtr, &d2);
        switch (opcode) {
        case INST_ADD:
            return RuxDoubleResult(interp, a.objPtr, d1 + d2);
        case INST_SUB:
            return RuxDoubleResult(interp, a.objPtr, d1 - d2);
        case INST_MULT:
            return RuxDoubleResult(interp, a.objPtr, d1 * d2);
        default:
            // Division by zero gives an infinity (or a NaN for 0.0 / 0),
            // never the integer error.
            return RuxDoubleResult(interp, a.objPtr, d1 / d2);
        }
    }
    if (a.kind == RUX_NUMBER_LONG && b.kind == RUX_NUMBER_LONG) {
        long r;
        switch (opcode) {
        case INST_ADD:
            if (!__builtin_add_overflow(a.l, b.l, &r)) {
                return RuxLongResult(a.objPtr, r);
            }
            break;
        case INST_SUB:
            if (!__builtin_sub_overflow(a.l, b.l, &r)) {
                return RuxLongResult(a.objPtr, r);
            }
            break;
        case INST_DIV:
            if (b.l == 0) {
                return RUX_MATH_DIVIDED_BY_ZERO;
            }
            // The quotient would be 2^63, one more than a long holds, so this single case goes on
            // to the big integers.
            if (a.l == LONG_MIN && b.l == -1) {
                break;
            }
            return RuxLongResult(a.objPtr, RuxFloorQuotient(a.l, b.l));
        // A product of two machine integers is computed as a big integer without trying machine
        // words first.
        default:
            break;
        }
    } else if (opcode == INST_DIV && b.kind == RUX_NUMBER_LONG && b.l == 0) {
        // A zero divisor under a big dividend has to be caught here, since FloorDivide requires a
        // divisor other than zero.
        return RUX_MATH_DIVIDED_BY_ZERO;
    }
    Big x(a), y(b), r;
    switch (opcode) {
    case INST_ADD:
        Big::Check(mp_add(x, y, r));
        break;
    case INST_SUB:
        Big::Check(mp_sub(x, y, r));
        break;
    case INST_MULT:
        Big::Check(mp_mul(x, y, r));
        break;
    default: {
        // FloorDivide needs the remainder to correct the quotient, though only the quotient is
        // returned.
        Big rest;
        FloorDivide(x, y, r, rest);
        break;
    }
    }
    return BigResult(a.objPtr, r);
}

// |a| ^ n in machine words, the caller having checked that it fits.
long PowerOfLong(long a, long n) {
    // Negated as unsigned, because -LONG_MIN does not fit a long.
    unsigned long base = a < 0 ? 0 - static_cast<unsigned long>(a) : static_cast<unsigned long>(a);
    unsigned long power = 1;
    for (long i = 0; i < n; i++) {
        power *= base;
    }
    // The product was built from the magnitude, so the sign is put back for odd exponents: for a =
    // -3 and n = 3, power is 27 and the result -27.
    long r = static_cast<long>(power);
    return a < 0 && (n & 1) ? -r : r;
}

// The special cases run in a fixed order: doubles, exponents 0 and 1, negative exponents, then
// bases 0, 1 and -1. What is left has a base of magnitude 2 or more and an exponent of at least 2,
// which the shift, the tables and the big-integer power below depend on.
Rux_Obj *ExponOp(Rux_Interp *interp, Rux_Obj **constants, const Operand &a, const Operand &b) {
    if (a.kind == RUX_NUMBER_DOUBLE || b.kind == RUX_NUMBER_DOUBLE) {
        double d1, d2;
        Rux_GetDoubleFromObj(nullptr, a.objPtr, &d1);
        Rux_GetDoubleFromObj(nullptr, b.objPtr, &d2);
        if (d1 == 0.0 && d2 < 0.0) {
            return RUX_MATH_EXPONENT_OF_ZERO;
        }
        // Cleared so that an error left by some earlier call is not taken for one of pow;
        // RuxExprFloatError reads errno.
        errno = 0;
        return RuxDoubleResult(interp, a.objPtr, std::pow(d1, d2));
    }
    if (b.kind == RUX_NUMBER_LONG) {
        // Comes before the tests of the base, so 0 ** 0 is 1.
        if (b.l == 0) {
            return constants[1];
        }
        if (b.l == 1) {
            // The left operand is already the answer. Nothing is written to it, so it does not
            // matter whether it is shared.
            return nullptr;
        }
    }
    bool baseIsLong = a.kind == RUX_NUMBER_LONG;
    // An integer base of magnitude 2 or more, big ones included, gives 0 for a negative exponent,
    // as in 2 ** -1. Only 0, 1 and -1 need answers of their own.
    if (IsNegative(b)) {
        if (baseIsLong) {
            switch (a.l) {
            case 0:
                return RUX_MATH_EXPONENT_OF_ZERO;
            case -1:
                return IsOdd(b) ? RuxLongResult(a.objPtr, -1) : constants[1];
            case 1:
                return constants[1];
            default:
                break;
            }
        }
        return constants[0];
    }
    // These bases are settled before the size of the exponent is looked at, so they accept even a
    // big-integer exponent; -1 only needs to know whether it is odd.
    if (baseIsLong) {
        switch (a.l) {
        case 0:
            return constants[0];
        case 1:
            return constants[1];
        case -1:
            return IsOdd(b) ? RuxLongResult(a.objPtr, -1) : constants[1];
        default:
            break;
        }
    }
    if (b.kind != RUX_NUMBER_LONG) {
        RuxSetResultPieces(interp, {"exponent too large"});
        return RUX_MATH_FAILED;
    }
    long n = b.l;
    if (baseIsLong) {
        long base = a.l;
        // A power of two is a single shift, up to 1L << 62. With n = 63 the shift would reach the
        // sign bit, so that case is left to the paths below.
        if ((base == 2 || base == -2) && n < 63) {
            long r = 1L << n;
            return RuxLongResult(a.objPtr, base < 0 && (n & 1) ? -r : r);
        }
        unsigned long magnitude =
            base < 0 ? 0 - static_cast<unsigned long>(base) : static_cast<unsigned long>(base);
        if (n <= 16) {
            // n is at least 2 here, so the index runs from 0 for n = 2 to 14 for n = 16. The entry
            // is the largest magnitude whose n-th power is taken in machine words, which is the
            // check PowerOfLong relies on.
            if (magnitude <= static_cast<unsigned long>(MaxBase64[static_cast<size_t>(n - 2)])) {
                return RuxLongResult(a.objPtr, PowerOfLong(base, n));
            }
        } else if (magnitude >= 3 && magnitude <= 13) {
            // Counted from the base's first entry, so that a huge exponent
            // cannot wrap the sum into the table.
            long first = Exp64Index[magnitude - 3];
            // The base's entries start at n = 17 and end where those of the next base begin. For
            // base 3 they lie between Exp64Index[0] and Exp64Index[1], and n = 17 reads the first
            // of them. The table holds powers of the magnitude, so the sign is added afterwards.
            if (n - 17 < Exp64Index[magnitude - 2] - first) {
                long r = Exp64Value[static_cast<size_t>(first + (n - 17))];
                return RuxLongResult(a.objPtr, base < 0 && (n & 1) ? -r : r);
            }
        }
    }
    // The limit also ensures that the cast to uint32_t below loses nothing.
    if (n >= kMaxBigExponent) {
        RuxSetResultPieces(interp, {"exponent too large"});
        return RUX_MATH_FAILED;
    }
    Big x(a), r;
    Big::Check(mp_expt_u32(x, static_cast<uint32_t>(n), r));
    return BigResult(a.objPtr, r);
}

// The digits of a big-integer operand, lent.
void LendBig(Rux_Obj *objPtr, mp_int *big) {
    RuxUnpackBignum(objPtr, big);
}

// Returns the order of d against the big integer, as -1, 0 or 1. NaN must be ruled out by the
// caller, as RuxCompareTwoNumbers does.
int CompareDoubleBig(double d, Rux_Obj *bigObj) {
    mp_int big;
    LendBig(bigObj, &big);
    // Infinities are answered first, because only a finite double can be turned into a big
    // integer.
    if (std::isinf(d)) {
        return d > 0 ? 1 : -1;
    }
    // A big integer lies outside the long range, so for a double inside it the sign of the big
    // integer decides.
    if (d > -0x1p63 && d < 0x1p63) {
        return big.sign == MP_NEG ? 1 : -1;
    }
    // A double of magnitude 2^63 or more has no fractional part, so the conversion is exact and
    // equality can be trusted to mean equal.
    Big converted(d);
    switch (mp_cmp(converted, &big)) {
    case MP_LT:
        return -1;
    case MP_GT:
        return 1;
    default:
        return 0;
    }
}

// Bytes compared for equality, or for order with the shorter string first.
template <typename Unit, typename Compare>
int CompareRuns(const Unit *s1, int length1, const Unit *s2, int length2, bool equalityOnly,
                Compare compare) {
    // When only equality matters, different lengths settle it without reading the data. The 1 then
    // means "different" and says nothing about the order.
    if (equalityOnly && length1 != length2) {
        return 1;
    }
    int common = length1 < length2 ? length1 : length2;
    int cmp = compare(s1, s2, static_cast<unsigned long>(common));
    // With an equal common part the shorter run sorts first: "abc" against "abcd" gives 3 - 4 =
    // -1. Callers may rely on the sign of the result but not on its size.
    return cmp != 0 ? cmp : length1 - length2;
}

int CompareBytes(const unsigned char *s1, const unsigned char *s2, unsigned long n) {
    // An empty run may come with a null pointer, which memcmp must not be given even for a length
    // of 0.
    return n == 0 ? 0 : memcmp(s1, s2, n);
}

// Compares whole units, since memcmp would follow the byte order of the machine: on a
// little-endian one it would put 0x0100 before 0x00FF.
int CompareUnits(const Rux_UniChar *s1, const Rux_UniChar *s2, unsigned long n) {
    for (unsigned long i = 0; i < n; i++) {
        if (s1[i] != s2[i]) {
            return static_cast<int>(s1[i]) - static_cast<int>(s2[i]);
        }
    }
    return 0;
}

bool HasUnicode(Rux_Obj *objPtr) {
    // The type is tested first, because the string record may be read only from a value of the
    // string type.
    return objPtr->typePtr == &ruxStringType && RuxGetStringRecord(objPtr)->hasUnicode;
}

// As many characters as bytes means that each character takes one byte. The value must already be
// known to have the string type, which the callers establish with HasUnicode.
bool IsPureAscii(Rux_Obj *objPtr) {
    return objPtr->bytes != nullptr && RuxGetStringRecord(objPtr)->numChars == objPtr->length;
}

} // namespace

extern "C" {

// Reads both operands once, turns away what the operator cannot take, and passes the rest to the
// function for its group of operators. Besides the usual answers, the result may be a mark for
// division by zero or for zero to a negative power; no message exists for these until
// RuxReportMathMark has seen them.
Rux_Obj *ExecuteExtendedBinaryMathOp(Rux_Interp *interp, int opcode, Rux_Obj **constants,
                                     Rux_Obj *valuePtr, Rux_Obj *value2Ptr) {
    Operand a, b;
    // The loop checks its operands first; a caller that did not still gets
    // the message instead of a wrong result.
    if (!ReadOperand(valuePtr, &a) || a.kind == RUX_NUMBER_NAN) {
        IllegalExprOperandType(interp, opcode, valuePtr);
        return RUX_MATH_FAILED;
    }
    if (!ReadOperand(value2Ptr, &b) || b.kind == RUX_NUMBER_NAN) {
        IllegalExprOperandType(interp, opcode, value2Ptr);
        return RUX_MATH_FAILED;
    }
    if (RuxMathTakesIntegersOnly(opcode) &&
        (a.kind == RUX_NUMBER_DOUBLE || b.kind == RUX_NUMBER_DOUBLE)) {
        // The message names the left operand if that is a double, and the right one only
        // otherwise.
        IllegalExprOperandType(interp, opcode, a.kind == RUX_NUMBER_DOUBLE ? valuePtr : value2Ptr);
        return RUX_MATH_FAILED;
    }
    switch (opcode) {
    case INST_BITOR:
    case INST_BITXOR:
    case INST_BITAND:
        return BitwiseOp(opcode, a, b);
    case INST_LSHIFT:
    case INST_RSHIFT:
        return ShiftOp(interp, opcode, constants, a, b);
    case INST_MOD:
        return ModOp(constants, a, b);
    case INST_ADD:
    case INST_SUB:
    case INST_MULT:
    case INST_DIV:
        return ArithOp(interp, opcode, a, b);
    case INST_EXPON:
        return ExponOp(interp, constants, a, b);
    default:
        Rux_Panic("unexpected opcode");
        return RUX_MATH_FAILED;
    }
}

Rux_Obj *ExecuteExtendedUnaryMathOp(int opcode, Rux_Obj *valuePtr) {
    Operand a;
    if (!ReadOperand(valuePtr, &a) || a.kind == RUX_NUMBER_NAN) {
        // There is no interpreter to leave a message in, so callers must have checked the operand;
        // anything but a number is a fatal error here.
        Rux_Panic("unexpected number type");
    }
    switch (opcode) {
    case INST_UMINUS: {
        if (a.kind == RUX_NUMBER_DOUBLE) {
            return RuxDoubleResult(nullptr, valuePtr, -a.d);
        }
        // -LONG_MIN is 2^63, which does not fit a long, so it is negated as a big integer instead.
        if (a.kind == RUX_NUMBER_LONG && a.l != LONG_MIN) {
            return RuxLongResult(valuePtr, -a.l);
        }
        Big x(a);
        Big::Check(mp_neg(x, x));
        return BigResult(valuePtr, x);
    }
    case INST_BITNOT: {
        if (a.kind == RUX_NUMBER_LONG) {
            // The complement of a long is always a long: ~5 is -6, and ~LONG_MIN is LONG_MAX.
            return RuxLongResult(valuePtr, ~a.l);
        }
        if (a.kind != RUX_NUMBER_BIG) {
            Rux_Panic("unexpected number type");
        }
        Big x(a), r;
        Big::Check(mp_complement(x, r));
        return BigResult(valuePtr, r);
    }
    default:
        Rux_Panic("unexpected opcode");
        return nullptr;
    }
}

// Gives -1, 0 or 1 for any pair of number kinds. Mixed pairs have one routine for one order of the
// operands; the opposite order swaps them and negates the answer. NaN has no place in such an
// order, so it panics and callers have to sort it out beforehand.
int RuxCompareTwoNumbers(Rux_Obj *valuePtr, Rux_Obj *value2Ptr) {
    Operand a, b;
    if (!ReadOperand(valuePtr, &a) || !ReadOperand(value2Ptr, &b) || a.kind == RUX_NUMBER_NAN ||
        b.kind == RUX_NUMBER_NAN) {
        Rux_Panic("unexpected number type");
    }
    switch (a.kind) {
    case RUX_NUMBER_LONG:
        switch (b.kind) {
        case RUX_NUMBER_LONG:
            return RuxSign3(a.l, b.l);
        case RUX_NUMBER_DOUBLE:
            return RuxCompareLongDouble(a.l, b.d);
        default: {
            // A big integer lies outside the long range.
            mp_int big;
            LendBig(value2Ptr, &big);
            return big.sign == MP_NEG ? 1 : -1;
        }
        }
    case RUX_NUMBER_DOUBLE:
        switch (b.kind) {
        case RUX_NUMBER_LONG:
            return -RuxCompareLongDouble(b.l, a.d);
        case RUX_NUMBER_DOUBLE:
            return (a.d > b.d) - (a.d < b.d);
        default:
            return CompareDoubleBig(a.d, value2Ptr);
        }
    case RUX_NUMBER_BIG: {
        mp_int big;
        LendBig(valuePtr, &big);
        switch (b.kind) {
        case RUX_NUMBER_LONG:
            return big.sign == MP_NEG ? -1 : 1;
        case RUX_NUMBER_DOUBLE:
            return -CompareDoubleBig(b.d, valuePtr);
        default: {
            mp_int big2;
            LendBig(value2Ptr, &big2);
            mp_ord ord = mp_cmp(&big, &big2);
            return ord == MP_LT ? -1 : ord == MP_GT ? 1 : 0;
        }
        }
    }
    default:
        Rux_Panic("unexpected number type");
        return 0;
    }
}

namespace {

// RuxListComparedWithEmpty, the question whether the text would fit left
// out when it has been answered already.
bool ListComparedWithEmpty(Rux_Obj *valuePtr, Rux_Obj *value2Ptr, int *cmpPtr, bool fitsKnown) {
    Rux_Obj *listPtr;
    int sign;
    if (value2Ptr->bytes != nullptr && value2Ptr->length == 0) {
        listPtr = valuePtr;
        // Any text sorts after the empty one, so a list with elements on the left gives 1 and, in
        // the other branch, one on the right gives -1.
        sign = 1;
    } else if (valuePtr->bytes != nullptr && valuePtr->length == 0) {
        listPtr = value2Ptr;
        sign = -1;
    } else {
        return false;
    }
    // Unless the caller knows that the text fits, a list whose text would be too long is refused
    // here, so that the normal check can report it.
    if (listPtr->bytes != nullptr || listPtr->typePtr != &ruxListType ||
        !(fitsKnown || RuxListTextFits(listPtr))) {
        return false;
    }
    *cmpPtr = ListRepPtr(listPtr)->elemCount > 0 ? sign : 0;
    return true;
}

} // namespace

bool RuxListComparedWithEmpty(Rux_Obj *valuePtr, Rux_Obj *value2Ptr, int *cmpPtr) {
    return ListComparedWithEmpty(valuePtr, value2Ptr, cmpPtr, false);
}

// Checks only objPtr; otherPtr serves to find out whether its text is needed at all. A comparison
// therefore calls this once for each operand, with the two exchanged.
int RuxCheckComparedText(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *otherPtr) {
    int cmp;
    if (RuxListComparedWithEmpty(objPtr, otherPtr, &cmp)) {
        return RUX_OK;
    }
    return RuxCheckReadSlow(interp, objPtr, RuxRead::Text);
}

// Tries the cheapest form both values share: the same object, raw bytes, Unicode units, a list
// against an empty string, and last the text. The texts must have passed RuxCheckComparedText.
// With equalityOnly set, a result other than 0 means only that they differ.
int RuxCompareStringValues(Rux_Obj *valuePtr, Rux_Obj *value2Ptr, int equalityOnly) {
    if (valuePtr == value2Ptr) {
        return 0;
    }
    if (RuxIsPureByteArray(valuePtr) && RuxIsPureByteArray(value2Ptr)) {
        ByteArrayRecord *r1 = RuxGetByteArrayRecord(valuePtr);
        ByteArrayRecord *r2 = RuxGetByteArrayRecord(value2Ptr);
        return CompareRuns(r1->bytes, r1->used, r2->bytes, r2->used, equalityOnly, CompareBytes);
    }
    if (HasUnicode(valuePtr) && HasUnicode(value2Ptr)) {
        // For pure ASCII the bytes are in the same order as the characters, so memcmp can stand in
        // for the loop over units.
        if (IsPureAscii(valuePtr) && IsPureAscii(value2Ptr)) {
            return CompareRuns(reinterpret_cast<const unsigned char *>(valuePtr->bytes),
                               valuePtr->length,
                               reinterpret_cast<const unsigned char *>(value2Ptr->bytes),
                               value2Ptr->length, equalityOnly, CompareBytes);
        }
        StringRecord *r1 = RuxGetStringRecord(valuePtr);
        StringRecord *r2 = RuxGetStringRecord(value2Ptr);
        return CompareRuns(r1->unicode, r1->numChars, r2->unicode, r2->numChars, equalityOnly,
                           CompareUnits);
    }
    // The texts were checked before the comparison: a list that still has
    // none would fit one.
    if (int cmp; ListComparedWithEmpty(valuePtr, value2Ptr, &cmp, true)) {
        return cmp;
    }
    int length1, length2;
    const char *s1 = Rux_GetStringFromObj(valuePtr, &length1);
    const char *s2 = Rux_GetStringFromObj(value2Ptr, &length2);
    // Equality can be decided on the raw bytes; an ordering goes through RuxpUtfNcmp2, which works
    // on characters.
    if (equalityOnly) {
        return CompareRuns(reinterpret_cast<const unsigned char *>(s1), length1,
                           reinterpret_cast<const unsigned char *>(s2), length2, true,
                           CompareBytes);
    }
    return CompareRuns(s1, length1, s2, length2, false, RuxpUtfNcmp2);
}

void IllegalExprOperandType(Rux_Interp *interp, int opcode, Rux_Obj *opndPtr) {
    const char *operatorText = ruxInstructionOperators[opcode];
    // An instruction without an operator symbol is named in the message by its own name.
    if (*operatorText == '\0') {
        operatorText = ruxInstructionTable[opcode].name;
    }
    const char *description;
    Rux_ClientData ptr;
    int kind;
    if (RuxGetNumberFast(opndPtr, &ptr, &kind) != RUX_OK) {
        // The description reads the text, which may be too long to make.
        if (RuxCheckRead(interp, opndPtr, RuxRead::Text) != RUX_OK) {
            // The failed check has left its own error, which then stands in place of the operand
            // message.
            return;
        }
        int length;
        const char *bytes = Rux_GetStringFromObj(opndPtr, &length);
        if (length == 0) {
            description = "empty string";
        } else if (RuxCheckBadOctal(nullptr, bytes)) {
            description = "invalid octal number";
        } else {
            description = "non-numeric string";
        }
    } else if (kind == RUX_NUMBER_NAN) {
        description = "non-numeric floating-point value";
    } else if (kind == RUX_NUMBER_DOUBLE) {
        description = "floating-point value";
    } else {
        description = "(big) integer";
    }
    RuxRaise(interp, {"can't use ", description, " as operand of \"", operatorText, "\""},
             {"ARITH", "DOMAIN", description});
}

void RuxExprFloatError(Rux_Interp *interp, double value) {
    int error = errno; // the calls below may change it
    // NaN and infinity count as errors even when errno was not set, and the domain error is tested
    // first.
    if (error == EDOM || std::isnan(value)) {
        const char *message = "domain error: argument not in valid range";
        RuxRaise(interp, {message}, {"ARITH", "DOMAIN", message});
    } else if (error == ERANGE || std::isinf(value)) {
        // ERANGE covers both ends of the range, so the value tells them apart: a result of 0 was
        // too small, anything else too large.
        if (value == 0.0) {
            const char *message = "floating-point value too small to represent";
            RuxRaise(interp, {message}, {"ARITH", "UNDERFLOW", message});
        } else {
            const char *message = "floating-point value too large to represent";
            RuxRaise(interp, {message}, {"ARITH", "OVERFLOW", message});
        }
    } else {
        char message[64];
        snprintf(message, sizeof(message), "unknown floating-point error, errno = %d", error);
        RuxRaise(interp, {message}, {"ARITH", "UNKNOWN", message});
    }
}

// Turns the two marks into real errors, on behalf of functions such as ModOp that have no
// interpreter. Every other answer, nullptr and RUX_MATH_FAILED included, passes through unchanged,
// so it can be applied to any result of the operators.
Rux_Obj *RuxReportMathMark(Rux_Interp *interp, Rux_Obj *resultPtr) {
    if (resultPtr == RUX_MATH_DIVIDED_BY_ZERO) {
        RuxRaise(interp, {kDivideByZero}, {"ARITH", "DIVZERO", kDivideByZero});
        return RUX_MATH_FAILED;
    }
    if (resultPtr == RUX_MATH_EXPONENT_OF_ZERO) {
        RuxRaise(interp, {kZeroToNegative}, {"ARITH", "DOMAIN", kZeroToNegative});
        return RUX_MATH_FAILED;
    }
    return resultPtr;
}

} // extern "C"
