// execmath.h - the expression operators as the bytecode loop runs them:
// reading numbers and truth values off the stack, the fast paths for machine
// integers and doubles, and the doors to the slow paths for big integers,
// text still to be parsed, overflow and exponentiation.
//
// Each group of instructions has one call here that says what became of its
// operands, so the loop's handler stays a few lines long:
//   - nullptr: the left (or only) operand is the result, changed in place or
//     left as it was; it stays in its slot;
//   - RUX_MATH_FAILED: the message (and error code) are in the interpreter;
//   - any other pointer: the result value, with no reference taken; it may be
//     one of the environment's two shared constants.
// Machine-integer and double work on an unshared left operand never
// allocates: the result is written into that operand.
#ifndef RUX_EXECMATH_H
#define RUX_EXECMATH_H

#include "ruxCompile.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>

// The marks the slow paths give back in place of a value; the loop's calls
// below turn the first two into their messages, so the loop itself only ever
// sees RUX_MATH_FAILED.
#define RUX_MATH_DIVIDED_BY_ZERO (static_cast<Rux_Obj *>(RuxIntToPtr(-1)))
#define RUX_MATH_EXPONENT_OF_ZERO (static_cast<Rux_Obj *>(RuxIntToPtr(-2)))
#define RUX_MATH_FAILED (static_cast<Rux_Obj *>(RuxIntToPtr(-3)))

// The slow paths read constant zero and one as constants[0] and constants[1];
// the loop passes the address of the environment's constantZero.
static_assert(offsetof(ExecEnv, constantOne) == offsetof(ExecEnv, constantZero) + sizeof(Rux_Obj *),
              "the shared constants must lie side by side");

static inline Rux_Obj **RuxMathConstants(ExecEnv *eePtr) { return &eePtr->constantZero; }

// For each exponent 2 ... 16, the largest base whose power is below 2^63.
// Exp64Value holds a^n for a = 3 ... 13 and n = 17, 18, ... while below 2^63,
// base by base; Exp64Index[a - 3] is where base a starts, and its last entry
// the end.
namespace ruxmath {

constexpr unsigned long kPowerLimit = 1UL << 63;

// base^exponent when it is below 2^63, else 0.
constexpr unsigned long PowerBelowLimit(unsigned long base, long exponent) {
    unsigned long power = 1;
    for (long i = 0; i < exponent; i++) {
        if (base != 0 && power > (kPowerLimit - 1) / base) {
            return 0;
        }
        power *= base;
    }
    return power;
}

constexpr long LargestBase(long exponent) {
    unsigned long low = 1, high = 1UL << 32; // low fits, high does not
    while (high - low > 1) {
        unsigned long middle = low + (high - low) / 2;
        if (PowerBelowLimit(middle, exponent) != 0) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return static_cast<long>(low);
}

constexpr std::array<long, 15> MakeMaxBase64() {
    std::array<long, 15> table{};
    for (int i = 0; i < 15; i++) {
        table[static_cast<size_t>(i)] = LargestBase(i + 2);
    }
    return table;
}

constexpr int CountExp64(bool index, std::array<unsigned short, 12> *starts,
                         std::array<long, 76> *values) {
    int count = 0;
    for (unsigned long base = 3; base <= 13; base++) {
        if (index) {
            (*starts)[base - 3] = static_cast<unsigned short>(count);
        }
        for (long n = 17; PowerBelowLimit(base, n) != 0; n++) {
            if (values != nullptr) {
                (*values)[static_cast<size_t>(count)] = static_cast<long>(PowerBelowLimit(base, n));
            }
            count++;
        }
    }
    if (index) {
        (*starts)[11] = static_cast<unsigned short>(count);
    }
    return count;
}

static_assert(CountExp64(false, nullptr, nullptr) == 76);

constexpr std::array<unsigned short, 12> MakeExp64Index() {
    std::array<unsigned short, 12> starts{};
    CountExp64(true, &starts, nullptr);
    return starts;
}

constexpr std::array<long, 76> MakeExp64Value() {
    std::array<long, 76> values{};
    std::array<unsigned short, 12> starts{};
    CountExp64(true, &starts, &values);
    return values;
}

} // namespace ruxmath

inline constexpr std::array<long, 15> MaxBase64 = ruxmath::MakeMaxBase64();
inline constexpr std::array<unsigned short, 12> Exp64Index = ruxmath::MakeExp64Index();
inline constexpr std::array<long, 76> Exp64Value = ruxmath::MakeExp64Value();

static_assert(MaxBase64[0] == 3037000499L && MaxBase64[5] == 511 && MaxBase64[14] == 15);
static_assert(Exp64Index[1] == 23 && Exp64Value[22] == 4052555153018976267L);

// ------------------------------------------------------- slow paths

RUX_INT_EXTERN Rux_Obj *ExecuteExtendedBinaryMathOp(Rux_Interp *interp, int opcode,
                                                    Rux_Obj **constants, Rux_Obj *valuePtr,
                                                    Rux_Obj *value2Ptr);
RUX_INT_EXTERN Rux_Obj *ExecuteExtendedUnaryMathOp(int opcode, Rux_Obj *valuePtr);
// -1, 0 or 1; both operands are numbers and neither is a NaN.
RUX_INT_EXTERN int RuxCompareTwoNumbers(Rux_Obj *valuePtr, Rux_Obj *value2Ptr);
// The comparison of a list that has no text yet with the empty string, in
// *cmpPtr, when it can be had without writing the text: only an empty list
// has empty text.  False when it does not apply, or when the text might not
// fit a value: the comparison then writes it, and fails where it would.
RUX_INT_EXTERN bool RuxListComparedWithEmpty(Rux_Obj *valuePtr, Rux_Obj *value2Ptr,
                                             int *cmpPtr);
// RuxCheckRead of a compared value's text, objPtr's, when it has none or a
// long one; otherPtr is the value it is compared with.
RUX_INT_EXTERN int RuxCheckComparedText(Rux_Interp *interp, Rux_Obj *objPtr,
                                        Rux_Obj *otherPtr);
// Negative, zero or positive as a orders before, with or after b; with
// equalityOnly set only zero or not zero means anything.
RUX_INT_EXTERN int RuxCompareStringValues(Rux_Obj *valuePtr, Rux_Obj *value2Ptr,
                                          int equalityOnly);
RUX_INT_EXTERN void IllegalExprOperandType(Rux_Interp *interp, int opcode, Rux_Obj *opndPtr);
// Turns a slow path's mark into its message; other results pass unchanged.
RUX_INT_EXTERN Rux_Obj *RuxReportMathMark(Rux_Interp *interp, Rux_Obj *resultPtr);

// --------------------------------------------------- reading operands

// Integers and doubles are read from their internal form; a value with no
// text and no type, or with empty text, is no number; anything else is
// parsed.  A big integer read here lives in a per-thread scratch record that
// the next read overwrites.
static inline int RuxGetNumberFast(Rux_Obj *objPtr, Rux_ClientData *ptrPtr, int *kindPtr) {
    if (objPtr->typePtr == &ruxIntType) {
        *ptrPtr = &objPtr->internalRep.longValue;
        *kindPtr = RUX_NUMBER_LONG;
        return RUX_OK;
    }
    if (objPtr->typePtr == &ruxDoubleType) {
        *ptrPtr = &objPtr->internalRep.doubleValue;
        double d = objPtr->internalRep.doubleValue;
        *kindPtr = d != d ? RUX_NUMBER_NAN : RUX_NUMBER_DOUBLE;
        return RUX_OK;
    }
    if ((objPtr->bytes == nullptr && objPtr->typePtr == nullptr) ||
        (objPtr->bytes != nullptr && objPtr->length == 0)) {
        return RUX_ERROR;
    }
    return RuxGetNumberFromObj(nullptr, objPtr, ptrPtr, kindPtr);
}

static inline int RuxGetBooleanFast(Rux_Obj *objPtr, int *boolPtr) {
    if (objPtr->typePtr == &ruxIntType || objPtr->typePtr == &ruxBooleanType) {
        *boolPtr = objPtr->internalRep.longValue != 0;
        return RUX_OK;
    }
    return Rux_GetBooleanFromObj(nullptr, objPtr, boolPtr);
}

// ----------------------------------------------------- storing results

// The operand is an "int" already or is about to lose its form: its text
// goes and the new number takes its place.
[[gnu::always_inline]] static inline void RuxStoreLongInPlace(Rux_Obj *objPtr, long value) {
    if (objPtr->typePtr != &ruxIntType) {
        RuxFreeIntRep(objPtr);
        objPtr->typePtr = &ruxIntType;
    }
    if (objPtr->bytes != nullptr) {
        RuxFreeString(objPtr);
        objPtr->bytes = nullptr;
    }
    objPtr->internalRep.longValue = value;
}

// A new integer value as Rux_NewLongObj makes it, with no call: most
// arithmetic results are new integers.
[[gnu::always_inline]] static inline Rux_Obj *RuxNewLongValue(long value) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    objPtr->bytes = nullptr;
    objPtr->internalRep.longValue = value;
    objPtr->typePtr = &ruxIntType;
    return objPtr;
}

[[gnu::always_inline]] static inline Rux_Obj *RuxLongResult(Rux_Obj *leftPtr, long value) {
    if (!Rux_IsShared(leftPtr)) {
        RuxStoreLongInPlace(leftPtr, value);
        return nullptr;
    }
    return RuxNewLongValue(value);
}

// A new double value as Rux_NewDoubleObj makes it, with no call.
[[gnu::always_inline]] static inline Rux_Obj *RuxNewDoubleValue(double d) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    objPtr->bytes = nullptr;
    objPtr->internalRep.doubleValue = d;
    objPtr->typePtr = &ruxDoubleType;
    return objPtr;
}

// An integer or double value only its holder sees takes the double d.
[[gnu::always_inline]] static inline void RuxStoreDoubleInPlace(Rux_Obj *objPtr, double d) {
    if (objPtr->typePtr != &ruxDoubleType) {
        RuxFreeIntRep(objPtr);
        objPtr->typePtr = &ruxDoubleType;
    }
    RuxFreeString(objPtr);
    objPtr->bytes = nullptr;
    objPtr->internalRep.doubleValue = d;
}

// A NaN is a domain error; infinities are results like any other.  An
// unshared left operand takes the result into its own cell, so a chain of
// double operations in one expression allocates once at most.
static inline Rux_Obj *RuxDoubleResult(Rux_Interp *interp, Rux_Obj *leftPtr, double d) {
    if (d != d) {
        RuxExprFloatError(interp, d);
        return RUX_MATH_FAILED;
    }
    if (!Rux_IsShared(leftPtr)) {
        RuxStoreDoubleInPlace(leftPtr, d);
        return nullptr;
    }
    return Rux_NewDoubleObj(d);
}


// The double result of + - * / when the left operand is shared and no store
// after the operator takes it into its variable's own value (the loop
// looks for that first): a NaN is the domain error; an unshared right
// operand takes the result (returned as it); else a new value.  In a chain
// of operations in one expression only the first, on shared operands,
// allocates; a result stored into a variable holding a double allocates
// nothing and frees nothing.
[[gnu::always_inline]] static inline Rux_Obj *RuxArithDoubleResult(Rux_Interp *interp,
                                                                   Rux_Obj *rightPtr, double d) {
    if (d != d) {
        RuxExprFloatError(interp, d);
        return RUX_MATH_FAILED;
    }
    if (!Rux_IsShared(rightPtr)) {
        RuxStoreDoubleInPlace(rightPtr, d);
        return rightPtr;
    }
    return RuxNewDoubleValue(d);
}

// ------------------------------------------------ comparing numbers

static inline bool RuxHasFraction(double d) {
    double whole;
    return std::modf(d, &whole) != 0.0;
}

// Whether a long survives the round trip through a double.
static inline bool RuxLongIsExactDouble(long l) {
    double d = static_cast<double>(l);
    return d < 0x1p63 && static_cast<long>(d) == l;
}

static inline int RuxSign3(long a, long b) {
    return (a > b) - (a < b);
}

// -1, 0 or 1; d is no NaN.
static inline int RuxCompareLongDouble(long l, double d) {
    if (RuxLongIsExactDouble(l) || RuxHasFraction(d)) {
        double dl = static_cast<double>(l);
        return (dl > d) - (dl < d);
    }
    // From here d is a whole number; beyond the long range it decides alone.
    // 2^63 itself is no long, so it too lies above every l.
    if (d < -0x1p63) {
        return 1;
    }
    if (d >= 0x1p63) {
        return -1;
    }
    return RuxSign3(l, static_cast<long>(d));
}

// ------------------------------------------------ the loop's handlers

// a mod b for b other than 0 and -1: the remainder takes the divisor's sign.
static inline long RuxFloorRemainder(long a, long b) {
    long r = a % b;
    if (r != 0 && (r < 0) != (b < 0)) {
        r += b;
    }
    return r;
}

// b is neither 0 nor, with a the most negative long, -1.
static inline long RuxFloorQuotient(long a, long b) {
    long r = a / b;
    // Floor, not truncation: a quotient rounded toward zero from below zero
    // is one too large.
    if ((r < 0 || (r == 0 && (a < 0) != (b < 0))) && r * b != a) {
        r--;
    }
    return r;
}

// + - * / on two values that hold a machine integer or a double (no NaN)
// already: done here with the opcode fixed, so the loop pays for no call, no
// conversion and, with an unshared operand, no allocation.  Anything else
// (text still to parse, big integers, NaN operands, overflow, integer
// division by zero) is kSlow, left to RuxExecBinaryMath, which decides every
// case of these operators the same way.  A double result that an unshared
// left operand cannot take (a NaN included) is kDouble, left in *doublePtr
// for the loop to place in one place for all four operators.
enum class RuxArith { kSlow, kDone, kDouble };

template <int opcode>
[[gnu::always_inline]] inline RuxArith RuxExecArithFast(Rux_Obj *valuePtr, Rux_Obj *value2Ptr,
                                                        Rux_Obj **resultPtr, double *doublePtr) {
    static_assert(opcode == INST_ADD || opcode == INST_SUB || opcode == INST_MULT ||
                  opcode == INST_DIV);
    const Rux_ObjType *type1 = valuePtr->typePtr;
    const Rux_ObjType *type2 = value2Ptr->typePtr;
    double a, b;
    if (type1 == &ruxIntType) {
        long l = valuePtr->internalRep.longValue;
        if (type2 == &ruxIntType) {
            long m = value2Ptr->internalRep.longValue;
            long r;
            if constexpr (opcode == INST_ADD) {
                if (__builtin_add_overflow(l, m, &r)) {
                    return RuxArith::kSlow;
                }
            } else if constexpr (opcode == INST_SUB) {
                if (__builtin_sub_overflow(l, m, &r)) {
                    return RuxArith::kSlow;
                }
            } else if constexpr (opcode == INST_MULT) {
                if (__builtin_mul_overflow(l, m, &r)) {
                    return RuxArith::kSlow;
                }
            } else {
                if (m == 0 || (l == LONG_MIN && m == -1)) {
                    return RuxArith::kSlow;
                }
                r = RuxFloorQuotient(l, m);
            }
            // The left operand is an "int" already: only its text can be stale.
            if (!Rux_IsShared(valuePtr)) {
                RuxFreeString(valuePtr);
                valuePtr->bytes = nullptr;
                valuePtr->internalRep.longValue = r;
                *resultPtr = nullptr;
            } else {
                *resultPtr = RuxNewLongValue(r);
            }
            return RuxArith::kDone;
        }
        a = static_cast<double>(l);
    } else if (type1 == &ruxDoubleType) {
        a = valuePtr->internalRep.doubleValue;
        if (a != a) {
            return RuxArith::kSlow;
        }
    } else {
        return RuxArith::kSlow;
    }
    if (type2 == &ruxDoubleType) {
        b = value2Ptr->internalRep.doubleValue;
        if (b != b) {
            return RuxArith::kSlow;
        }
    } else if (type2 == &ruxIntType) {
        b = static_cast<double>(value2Ptr->internalRep.longValue);
    } else {
        return RuxArith::kSlow;
    }
    // An integer counts as its double; division by zero gives an infinity
    // (or a NaN for 0.0 / 0), never the integer error.
    double r;
    if constexpr (opcode == INST_ADD) {
        r = a + b;
    } else if constexpr (opcode == INST_SUB) {
        r = a - b;
    } else if constexpr (opcode == INST_MULT) {
        r = a * b;
    } else {
        r = a / b;
    }
    if (r == r && !Rux_IsShared(valuePtr)) {
        RuxStoreDoubleInPlace(valuePtr, r);
        *resultPtr = nullptr;
        return RuxArith::kDone;
    }
    *doublePtr = r;
    return RuxArith::kDouble;
}

static inline bool RuxMathTakesIntegersOnly(int opcode) {
    return opcode == INST_BITOR || opcode == INST_BITXOR || opcode == INST_BITAND ||
           opcode == INST_LSHIFT || opcode == INST_RSHIFT || opcode == INST_MOD;
}

// A NaN is never an operand; doubles only where the operator takes them.
static inline bool RuxMathOperandFits(int opcode, Rux_Obj *objPtr, Rux_ClientData *ptrPtr,
                                      int *kindPtr) {
    if (RuxGetNumberFast(objPtr, ptrPtr, kindPtr) != RUX_OK || *kindPtr == RUX_NUMBER_NAN) {
        return false;
    }
    return *kindPtr != RUX_NUMBER_DOUBLE || !RuxMathTakesIntegersOnly(opcode);
}

// bitor bitxor bitand lshift rshift add sub mult div mod expon.
static inline Rux_Obj *RuxExecBinaryMath(Rux_Interp *interp, int opcode, Rux_Obj **constants,
                                         Rux_Obj *valuePtr, Rux_Obj *value2Ptr) {
    Rux_ClientData ptr1, ptr2;
    int kind1, kind2;
    if (!RuxMathOperandFits(opcode, valuePtr, &ptr1, &kind1)) {
        IllegalExprOperandType(interp, opcode, valuePtr);
        return RUX_MATH_FAILED;
    }
    if (!RuxMathOperandFits(opcode, value2Ptr, &ptr2, &kind2)) {
        IllegalExprOperandType(interp, opcode, value2Ptr);
        return RUX_MATH_FAILED;
    }
    if (kind1 == RUX_NUMBER_LONG && kind2 == RUX_NUMBER_LONG) {
        long a = *static_cast<long *>(ptr1);
        long b = *static_cast<long *>(ptr2);
        long r;
        switch (opcode) {
        case INST_ADD:
            if (!__builtin_add_overflow(a, b, &r)) {
                return RuxLongResult(valuePtr, r);
            }
            break;
        case INST_SUB:
            if (!__builtin_sub_overflow(a, b, &r)) {
                return RuxLongResult(valuePtr, r);
            }
            break;
        case INST_MULT:
            if (!__builtin_mul_overflow(a, b, &r)) {
                return RuxLongResult(valuePtr, r);
            }
            break;
        case INST_DIV:
            if (b == 0) {
                return RuxReportMathMark(interp, RUX_MATH_DIVIDED_BY_ZERO);
            }
            if (a == LONG_MIN && b == -1) {
                break;
            }
            return RuxLongResult(valuePtr, RuxFloorQuotient(a, b));
        case INST_MOD:
            if (b == 0) {
                return RuxReportMathMark(interp, RUX_MATH_DIVIDED_BY_ZERO);
            }
            if (b == 1 || b == -1 || a == 0) {
                return constants[0];
            }
            return RuxLongResult(valuePtr, RuxFloorRemainder(a, b));
        case INST_BITOR:
            return RuxLongResult(valuePtr, a | b);
        case INST_BITXOR:
            return RuxLongResult(valuePtr, a ^ b);
        case INST_BITAND:
            return RuxLongResult(valuePtr, a & b);
        case INST_LSHIFT:
            if (b < 0) {
                break; // the slow path words the error
            }
            if (a == 0) {
                return constants[0];
            }
            // No significant bit may fall off: the top b+1 bits all equal
            // the sign.
            if (b < 64 && (a >> (63 - b)) == (a < 0 ? -1L : 0L)) {
                return RuxLongResult(valuePtr,
                                     static_cast<long>(static_cast<unsigned long>(a) << b));
            }
            break;
        case INST_RSHIFT:
            if (b < 0) {
                break;
            }
            if (a == 0) {
                return constants[0];
            }
            if (b < 64) {
                return RuxLongResult(valuePtr, a >> b);
            }
            return a < 0 ? RuxLongResult(valuePtr, -1) : constants[0];
        default:
            break;
        }
    }
    return RuxReportMathMark(
        interp, ExecuteExtendedBinaryMathOp(interp, opcode, constants, valuePtr, value2Ptr));
}

// uplus uminus bitnot tryCvtToNumeric.
static inline Rux_Obj *RuxExecUnaryMath(Rux_Interp *interp, int opcode, Rux_Obj *valuePtr) {
    Rux_ClientData ptr;
    int kind;
    if (RuxGetNumberFast(valuePtr, &ptr, &kind) != RUX_OK) {
        if (opcode == INST_TRY_CVT_TO_NUMERIC) {
            return nullptr;
        }
        IllegalExprOperandType(interp, opcode, valuePtr);
        return RUX_MATH_FAILED;
    }
    if (kind == RUX_NUMBER_NAN) {
        if (opcode == INST_TRY_CVT_TO_NUMERIC) {
            RuxExprFloatError(interp, *static_cast<double *>(ptr));
        } else {
            IllegalExprOperandType(interp, opcode, valuePtr);
        }
        return RUX_MATH_FAILED;
    }
    switch (opcode) {
    case INST_UMINUS:
        if (kind == RUX_NUMBER_LONG && *static_cast<long *>(ptr) != LONG_MIN) {
            return RuxLongResult(valuePtr, -*static_cast<long *>(ptr));
        }
        if (kind == RUX_NUMBER_DOUBLE) {
            return RuxDoubleResult(interp, valuePtr, -*static_cast<double *>(ptr));
        }
        return ExecuteExtendedUnaryMathOp(opcode, valuePtr);
    case INST_BITNOT:
        if (kind == RUX_NUMBER_DOUBLE) {
            IllegalExprOperandType(interp, opcode, valuePtr);
            return RUX_MATH_FAILED;
        }
        if (kind == RUX_NUMBER_LONG) {
            return RuxLongResult(valuePtr, ~*static_cast<long *>(ptr));
        }
        return ExecuteExtendedUnaryMathOp(opcode, valuePtr);
    default: // uplus, tryCvtToNumeric
        break;
    }
    if (valuePtr->bytes == nullptr) {
        return nullptr;
    }
    // The number stays, its text goes, so that it is written anew in
    // canonical form ("0x10" becomes "16").
    if (!Rux_IsShared(valuePtr)) {
        Rux_InvalidateStringRep(valuePtr);
        return nullptr;
    }
    switch (kind) {
    case RUX_NUMBER_LONG:
        return Rux_NewLongObj(*static_cast<long *>(ptr));
    case RUX_NUMBER_DOUBLE:
        return Rux_NewDoubleObj(*static_cast<double *>(ptr));
    default: {
        mp_int big;
        if (mp_init_copy(&big, static_cast<mp_int *>(ptr)) != MP_OKAY) {
            Rux_Panic("initialization failure in %s", "uplus");
        }
        return Rux_NewBignumObj(&big);
    }
    }
}

// The max size error, left in interp, where RuxCompareStringValues would
// make a text too long for a value: unless both are bytes or both have
// 16-bit forms, it compares their texts.
static inline int RuxCheckComparedTexts(Rux_Interp *interp, Rux_Obj *valuePtr,
                                        Rux_Obj *value2Ptr) {
    if (valuePtr == value2Ptr) {
        return RUX_OK;
    }
    auto hasUnicode = [](Rux_Obj *objPtr) {
        return objPtr->typePtr == &ruxStringType && RuxGetStringRecord(objPtr)->hasUnicode;
    };
    if ((RuxIsPureByteArray(valuePtr) && RuxIsPureByteArray(value2Ptr)) ||
        (hasUnicode(valuePtr) && hasUnicode(value2Ptr))) {
        return RUX_OK;
    }
    // As RuxCheckRead, but a list compared with the empty string needs no
    // text.
    auto check = [interp](Rux_Obj *objPtr, Rux_Obj *otherPtr) {
        return objPtr->bytes != nullptr && objPtr->length <= RUX_STRING_MAXHELD
                   ? RUX_OK
                   : RuxCheckComparedText(interp, objPtr, otherPtr);
    };
    if (check(valuePtr, value2Ptr) != RUX_OK || check(value2Ptr, valuePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

// eq neq lt gt le ge.  *numericPtr tells whether both were numbers: only
// then may the loop take a following conditional jump directly.  -1 with
// the error left when the values are compared as texts and one is too
// large to be given one.
static inline int RuxExecCompare(Rux_Interp *interp, int opcode, Rux_Obj *valuePtr,
                                 Rux_Obj *value2Ptr, int *numericPtr) {
    Rux_ClientData ptr1, ptr2;
    int kind1, kind2, cmp;
    *numericPtr = 0;
    // Read as a number, the list would be given its text first.
    if (valuePtr->typePtr == &ruxListType && RuxListComparedWithEmpty(valuePtr, value2Ptr, &cmp)) {
        goto mapResult;
    }
    if (RuxGetNumberFast(valuePtr, &ptr1, &kind1) != RUX_OK) {
        goto stringCompare;
    }
    if (kind1 == RUX_NUMBER_NAN) {
        *numericPtr = 1;
        return opcode == INST_NEQ;
    }
    if (valuePtr == value2Ptr) {
        cmp = 0;
    } else {
        if (RuxGetNumberFast(value2Ptr, &ptr2, &kind2) != RUX_OK) {
            goto stringCompare;
        }
        if (kind2 == RUX_NUMBER_NAN) {
            *numericPtr = 1;
            return opcode == INST_NEQ;
        }
        if (kind1 == RUX_NUMBER_LONG && kind2 == RUX_NUMBER_LONG) {
            cmp = RuxSign3(*static_cast<long *>(ptr1), *static_cast<long *>(ptr2));
        } else if (kind1 == RUX_NUMBER_DOUBLE && kind2 == RUX_NUMBER_DOUBLE) {
            double a = *static_cast<double *>(ptr1);
            double b = *static_cast<double *>(ptr2);
            cmp = (a > b) - (a < b);
        } else if (kind1 == RUX_NUMBER_LONG && kind2 == RUX_NUMBER_DOUBLE) {
            cmp = RuxCompareLongDouble(*static_cast<long *>(ptr1), *static_cast<double *>(ptr2));
        } else if (kind1 == RUX_NUMBER_DOUBLE && kind2 == RUX_NUMBER_LONG) {
            cmp = -RuxCompareLongDouble(*static_cast<long *>(ptr2), *static_cast<double *>(ptr1));
        } else {
            cmp = RuxCompareTwoNumbers(valuePtr, value2Ptr);
        }
    }
    *numericPtr = 1;
    goto mapResult;

stringCompare:
    if (RuxCheckComparedTexts(interp, valuePtr, value2Ptr) != RUX_OK) {
        return -1;
    }
    cmp = RuxCompareStringValues(valuePtr, value2Ptr, opcode == INST_EQ || opcode == INST_NEQ);

mapResult:
    switch (opcode) {
    case INST_EQ:
        return cmp == 0;
    case INST_NEQ:
        return cmp != 0;
    case INST_LT:
        return cmp < 0;
    case INST_GT:
        return cmp > 0;
    case INST_LE:
        return cmp <= 0;
    default: // INST_GE
        return cmp >= 0;
    }
}

// streq strneq strcmp: 0 or 1, or for strcmp -1, 0 or 1.
static inline int RuxExecStringCompare(int opcode, Rux_Obj *valuePtr, Rux_Obj *value2Ptr) {
    int cmp = valuePtr == value2Ptr
                  ? 0
                  : RuxCompareStringValues(valuePtr, value2Ptr, opcode != INST_STRCMP);
    switch (opcode) {
    case INST_STREQ:
        return cmp == 0;
    case INST_STRNEQ:
        return cmp != 0;
    default:
        return (cmp > 0) - (cmp < 0);
    }
}

// What strcmp and the boolean instructions push: the constants for 0 and 1,
// a new integer for -1.
static inline Rux_Obj *RuxSmallIntResult(Rux_Obj **constants, int value) {
    return value >= 0 ? constants[value != 0] : Rux_NewLongObj(value);
}

// Where a boolean-producing instruction goes on when the instruction at
// next is a conditional jump: past it or to its target, as value decides,
// without pushing the boolean.  Null when next is no conditional jump.
static inline const unsigned char *RuxFuseConditionalJump(const unsigned char *next, int value) {
    switch (*next) {
    case INST_JUMP_TRUE1:
        return value ? next + RuxGetInt1AtPtr(next + 1) : next + 2;
    case INST_JUMP_FALSE1:
        return value ? next + 2 : next + RuxGetInt1AtPtr(next + 1);
    case INST_JUMP_TRUE4:
        return value ? next + RuxGetInt4AtPtr(next + 1) : next + 5;
    case INST_JUMP_FALSE4:
        return value ? next + 5 : next + RuxGetInt4AtPtr(next + 1);
    default:
        return nullptr;
    }
}

// lor land: 0 or 1, or -1 with the illegal operand reported.
static inline int RuxExecLogical(Rux_Interp *interp, int opcode, Rux_Obj *valuePtr,
                                 Rux_Obj *value2Ptr) {
    int b1, b2;
    if (RuxGetBooleanFast(valuePtr, &b1) != RUX_OK) {
        IllegalExprOperandType(interp, opcode, valuePtr);
        return -1;
    }
    if (RuxGetBooleanFast(value2Ptr, &b2) != RUX_OK) {
        IllegalExprOperandType(interp, opcode, value2Ptr);
        return -1;
    }
    return opcode == INST_LOR ? (b1 || b2) : (b1 && b2);
}

// not: 0 or 1, or -1 with the illegal operand reported.
static inline int RuxExecNot(Rux_Interp *interp, Rux_Obj *valuePtr) {
    int b;
    if (RuxGetBooleanFast(valuePtr, &b) != RUX_OK) {
        IllegalExprOperandType(interp, INST_NOT, valuePtr);
        return -1;
    }
    return !b;
}

#endif // RUX_EXECMATH_H
