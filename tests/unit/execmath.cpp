// execmath.cpp - the expression operators as the bytecode loop runs them:
// integer fast paths, big-integer and double slow paths, exponentiation,
// comparisons across number kinds, string comparison and the messages of
// bad operands.
#include "base/baseInt.h"
#include "bytecode/execmath.h"
#include "codebuilder.h"
#include "support.h"

#include <cerrno>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Fixture that calls the operator routines directly, without bytecode. They report in three ways:
// RUX_MATH_FAILED with a message in the interpreter, null when the result was written into the
// left operand, or another value that is the result. Describe turns all three into text, so that
// tables of cases can be compared as strings.
class ExecMathTest : public ::testing::Test {
protected:
    // The shared constants of the execution environment. Entry 0 is the value 0 and entry 1 is the
    // value 1, as the tests of zero results and of strcmp show.
    Rux_Obj **Constants() { return RuxMathConstants(I(interp)->execEnv); }

    // Runs a binary operator on two fresh values, each held once as a stack
    // slot would hold it; gives the result's text, or "error: message
    // {code}" after a failure.
    std::string Binary(int opcode, Rux_Obj *a, Rux_Obj *b) {
        // Each Value holds the one reference to its object, so the left operand counts as unshared
        // and the operator may overwrite it.
        Value left(a), right(b);
        Rux_Obj *r = RuxExecBinaryMath(interp, opcode, Constants(), left, right);
        return Describe(r, left);
    }
    // The operands start as plain strings, so the operator has to recognise the number itself, as
    // with "0x10".
    std::string Binary(int opcode, const char *a, const char *b) {
        return Binary(opcode, Rux_NewStringObj(a, -1), Rux_NewStringObj(b, -1));
    }
    // Takes over the operand: its one reference goes with the local Value, so an object can be
    // passed in just once.
    std::string Unary(int opcode, Rux_Obj *a) {
        Value operand(a);
        return Describe(RuxExecUnaryMath(interp, opcode, operand), operand);
    }
    std::string Unary(int opcode, const char *a) { return Unary(opcode, Rux_NewStringObj(a, -1)); }

    // The failure mark is compared first, since it is not a value that can be read. Null comes
    // next and means that the left operand now carries the result.
    std::string Describe(Rux_Obj *r, Rux_Obj *left) {
        if (r == RUX_MATH_FAILED) {
            return "error: " + interp.Result() + " {" + interp.ErrorCode() + "}";
        }
        if (r == nullptr) {
            return Text(left);
        }
        // Holding the result frees a fresh object at the end of the scope, while a shared constant
        // merely gets its count back to what it was.
        Value held(r);
        return Text(r);
    }

    TestInterp interp;
};

// ------------------------------------------------------------- arithmetic

struct BinaryCase {
    int opcode;
    const char *a;
    const char *b;
    const char *expected;
};

// Division rounds towards minus infinity: 7 / -2 is -3.5 and gives -4, and the remainder is 7 -
// (-2 * -4) = -1, with the divisor's sign. The smallest machine integer divided by -1 is 2^63,
// which needs a big integer. 1180591620717411303424 is 2^70, so -5 modulo it is 2^70 - 5. A right
// shift rounds down as well: -3 >> 1 is -2, and a negative number shifted very far ends at -1, not
// 0. Zero can be shifted left by any count.
const BinaryCase kArithmetic[] = {
    // Floor division and a remainder with the divisor's sign.
    {INST_DIV, "7", "-2", "-4"},
    {INST_MOD, "7", "-2", "-1"},
    {INST_DIV, "-7", "2", "-4"},
    {INST_MOD, "-7", "2", "1"},
    {INST_DIV, "-6", "2", "-3"},
    {INST_DIV, "1", "-3", "-1"},
    {INST_DIV, "0", "-3", "0"},
    {INST_MOD, "-9223372036854775808", "-1", "0"},
    {INST_DIV, "-9223372036854775808", "-1", "9223372036854775808"},
    {INST_DIV, "-1180591620717411303424", "3", "-393530540239137101142"},
    {INST_MOD, "-5", "1180591620717411303424", "1180591620717411303419"},
    {INST_MOD, "5", "1180591620717411303424", "5"},
    {INST_MOD, "1180591620717411303424", "-3", "-2"},
    // Overflow out of machine words and back.
    {INST_ADD, "9223372036854775807", "1", "9223372036854775808"},
    {INST_SUB, "-9223372036854775808", "1", "-9223372036854775809"},
    {INST_MULT, "4294967296", "4294967296", "18446744073709551616"},
    {INST_MULT, "-3037000499", "3037000499", "-9223372030926249001"},
    {INST_SUB, "9223372036854775808", "1", "9223372036854775807"},
    {INST_ADD, "0x10", "1", "17"},
    // Double contagion.
    {INST_ADD, "1", "0.5", "1.5"},
    {INST_DIV, "1.0", "0", "Inf"},
    {INST_DIV, "-1", "0.0", "-Inf"},
    {INST_MULT, "1180591620717411303424", "0.5", "5.902958103587057e+20"},
    // Shifts.
    {INST_LSHIFT, "1", "63", "9223372036854775808"},
    {INST_LSHIFT, "1", "62", "4611686018427387904"},
    {INST_LSHIFT, "-1", "63", "-9223372036854775808"},
    {INST_LSHIFT, "3", "70", "3541774862152233910272"},
    {INST_LSHIFT, "0", "9223372036854775807", "0"},
    {INST_RSHIFT, "-1", "100", "-1"},
    {INST_RSHIFT, "5", "100", "0"},
    {INST_RSHIFT, "-3", "1", "-2"},
    {INST_RSHIFT, "1180591620717411303424", "3", "147573952589676412928"},
    {INST_RSHIFT, "-1180591620717411303425", "1", "-590295810358705651713"},
    {INST_RSHIFT, "-1180591620717411303424", "1180591620717411303424", "-1"},
    {INST_RSHIFT, "1180591620717411303424", "1180591620717411303424", "0"},
    // Bitwise operators with two's-complement semantics at any size.
    {INST_BITAND, "-1180591620717411303424", "-1", "-1180591620717411303424"},
    {INST_BITOR, "-18446744073709551616", "1", "-18446744073709551615"},
    {INST_BITXOR, "-1", "1180591620717411303424", "-1180591620717411303425"},
    {INST_BITAND, "1180591620717411303423", "-18446744073709551616", "1162144876643701751808"},
    {INST_BITXOR, "-1180591620717411303424", "-36893488147419103232", "1143698132569992200192"},
    {INST_BITAND, "-1180591620717411303429", "18446744073709551623", "18446744073709551619"},
    {INST_BITAND, "-9223372036854775808", "9223372036854775808", "9223372036854775808"},
    {INST_BITOR, "12", "3", "15"},
    {INST_BITXOR, "-1", "5", "-6"},
};

TEST_F(ExecMathTest, ArithmeticGivesExactResults) {
    for (const BinaryCase &c : kArithmetic) {
        // Results are compared as text, which makes no difference between a machine integer and a
        // big integer of the same value.
        EXPECT_EQ(Binary(c.opcode, c.a, c.b), c.expected)
            << c.a << " " << ruxInstructionTable[c.opcode].name << " " << c.b;
    }
}

// The cases sit on both sides of a limit. 3037000499 squared is 9223372030926249001 and fits in 64
// bits, while 3037000500 squared is 9223372037000250000 and does not. Integer bases with negative
// exponents give integers: 2 ** -1 is 0, and -1 gives -1 or 1 by the parity of the exponent, even
// a big one. With a double on either side the result is a double, so 2.0 ** -1 is 0.5. An exponent
// of 1 leaves the left operand untouched, so "0x10" keeps its spelling.
const BinaryCase kExponentiation[] = {
    {INST_EXPON, "3", "39", "4052555153018976267"},
    // The power table ends at 3^39: the next powers are big integers.
    {INST_EXPON, "3", "40", "12157665459056928801"},
    {INST_EXPON, "3", "41", "36472996377170786403"},
    {INST_EXPON, "-3", "39", "-4052555153018976267"},
    {INST_EXPON, "-3", "38", "1350851717672992089"},
    {INST_EXPON, "13", "17", "8650415919381337933"},
    {INST_EXPON, "13", "18", "112455406951957393129"},
    {INST_EXPON, "10", "18", "1000000000000000000"},
    {INST_EXPON, "3037000499", "2", "9223372030926249001"},
    {INST_EXPON, "3037000500", "2", "9223372037000250000"},
    {INST_EXPON, "-2", "63", "-9223372036854775808"},
    {INST_EXPON, "2", "63", "9223372036854775808"},
    {INST_EXPON, "-2", "3", "-8"},
    {INST_EXPON, "2", "-1", "0"},
    {INST_EXPON, "-1", "-3", "-1"},
    {INST_EXPON, "-1", "-4", "1"},
    {INST_EXPON, "1", "-1180591620717411303424", "1"},
    {INST_EXPON, "-1", "1180591620717411303425", "-1"},
    {INST_EXPON, "1180591620717411303424", "-1", "0"},
    {INST_EXPON, "7", "0", "1"},
    {INST_EXPON, "0x10", "1", "0x10"},
    {INST_EXPON, "0", "5", "0"},
    {INST_EXPON, "2.0", "-1", "0.5"},
    {INST_EXPON, "4", "0.5", "2.0"},
    {INST_EXPON, "1180591620717411303424", "2", "1393796574908163946345982392040522594123776"},
};

TEST_F(ExecMathTest, ExponentiationUsesTablesThenBigIntegers) {
    for (const BinaryCase &c : kExponentiation) {
        EXPECT_EQ(Binary(c.opcode, c.a, c.b), c.expected) << c.a << " ** " << c.b;
    }
}

TEST_F(ExecMathTest, PowerTablesHoldTheLastPowersBelowTwoToThe63) {
    // Entry i is for exponent i + 2 and holds the largest base whose power still fits. For
    // exponent 2 that is 3037000499: its square lies below 2^63, and the square of the next
    // integer lies above.
    for (size_t i = 0; i < MaxBase64.size(); i++) {
        long exponent = static_cast<long>(i) + 2;
        double base = static_cast<double>(MaxBase64[i]);
        // pow works in doubles and may round across the limit, so both comparisons allow a
        // relative error of 1e-12. The gap between neighbouring bases is far wider than that.
        EXPECT_LT(std::pow(base, static_cast<double>(exponent)), 0x1p63 * (1 + 1e-12)) << exponent;
        EXPECT_GE(std::pow(base + 1, static_cast<double>(exponent)), 0x1p63 * (1 - 1e-12))
            << exponent;
    }
    // Exp64Index gives the place in Exp64Value where a base's powers begin, with base 3 at index 0
    // and base 13 at index 10.
    EXPECT_EQ(Exp64Index.front(), 0);
    EXPECT_EQ(Exp64Index.back(), 76);
    long power = 1;
    // Seventeen factors of 13 give 8650415919381337933, which is below 2^63, so the product does
    // not overflow a long.
    for (int n = 0; n < 17; n++) {
        power *= 13;
    }
    EXPECT_EQ(Exp64Value[Exp64Index[10]], power);
    // The entry just before the second row is the last one of base 3, which is 3^39.
    EXPECT_EQ(Exp64Value[Exp64Index[1] - 1], 4052555153018976267L);
}

// The expected text has the form made by Describe: the message, then the error code in braces.
struct ErrorCase {
    int opcode;
    const char *a;
    const char *b;
    const char *expected;
};

// Dividing a nonzero double by zero gives an infinity, as in the arithmetic cases, but 0.0 / 0 has
// no value and is a domain error; so is a fractional power of a negative number. Bit operators and
// the remainder refuse doubles, even 2.0. The leading zero of "08" announces an octal number, and
// 8 is no octal digit, which gives a description of its own.
const ErrorCase kErrors[] = {
    {INST_DIV, "1", "0", "error: divide by zero {ARITH DIVZERO {divide by zero}}"},
    {INST_MOD, "1180591620717411303424", "0", "error: divide by zero {ARITH DIVZERO {divide by zero}}"},
    {INST_DIV, "1180591620717411303424", "0", "error: divide by zero {ARITH DIVZERO {divide by zero}}"},
    {INST_EXPON, "0", "-1",
     "error: exponentiation of zero by negative power {ARITH DOMAIN {exponentiation of zero by "
     "negative power}}"},
    {INST_EXPON, "0.0", "-2.5",
     "error: exponentiation of zero by negative power {ARITH DOMAIN {exponentiation of zero by "
     "negative power}}"},
    {INST_EXPON, "-8", "0.5",
     "error: domain error: argument not in valid range {ARITH DOMAIN {domain error: argument not "
     "in valid range}}"},
    {INST_DIV, "0.0", "0", "error: domain error: argument not in valid range {ARITH DOMAIN {domain error: argument not in valid range}}"},
    {INST_ADD, "abc", "1", "error: can't use non-numeric string as operand of \"+\" {ARITH DOMAIN {non-numeric string}}"},
    {INST_ADD, "1", "", "error: can't use empty string as operand of \"+\" {ARITH DOMAIN {empty string}}"},
    {INST_BITAND, "1.5", "1", "error: can't use floating-point value as operand of \"&\" {ARITH DOMAIN {floating-point value}}"},
    {INST_MOD, "3", "2.0", "error: can't use floating-point value as operand of \"%\" {ARITH DOMAIN {floating-point value}}"},
    {INST_SUB, "08", "1", "error: can't use invalid octal number as operand of \"-\" {ARITH DOMAIN {invalid octal number}}"},
    {INST_EXPON, "2", "x", "error: can't use non-numeric string as operand of \"**\" {ARITH DOMAIN {non-numeric string}}"},
    // The left operand is checked first.
    {INST_LSHIFT, "a", "1.5", "error: can't use non-numeric string as operand of \"<<\" {ARITH DOMAIN {non-numeric string}}"},
};

TEST_F(ExecMathTest, FailuresLeaveMessageAndCode) {
    for (const ErrorCase &c : kErrors) {
        // Clears the previous case's message and code, so a failure that sets nothing cannot pass
        // on what was left over.
        Rux_ResetResult(interp);
        EXPECT_EQ(Binary(c.opcode, c.a, c.b), c.expected) << c.a << " " << c.b;
    }
}

// These failures set a message but no error code, hence the empty braces in the expected text. The
// loop test further down shows the same kind of failure ending with the code NONE.
TEST_F(ExecMathTest, ShiftAndExponentLimitsSetOnlyTheMessage) {
    // 2147483648 is 2^31, one more than a 32-bit int can hold, and is refused as a count for a
    // nonzero left operand. 268435456 is 2^28 and is refused as an exponent. The checks must also
    // hold for counts and exponents that are themselves big integers.
    const BinaryCase cases[] = {
        {INST_LSHIFT, "1", "-1", "negative shift argument"},
        {INST_RSHIFT, "1", "-1", "negative shift argument"},
        {INST_RSHIFT, "1180591620717411303424", "-1180591620717411303424", "negative shift argument"},
        {INST_LSHIFT, "5", "2147483648", "integer value too large to represent"},
        {INST_LSHIFT, "5", "1180591620717411303424", "integer value too large to represent"},
        {INST_EXPON, "2", "268435456", "exponent too large"},
        {INST_EXPON, "3", "1180591620717411303424", "exponent too large"},
    };
    for (const BinaryCase &c : cases) {
        Rux_ResetResult(interp);
        EXPECT_EQ(Binary(c.opcode, c.a, c.b), std::string("error: ") + c.expected + " {}")
            << c.a << " " << c.b;
    }
}

TEST_F(ExecMathTest, NaNOperandsAreIllegal) {
    // The operand is made as a double object, so the value is not a number from the start and no
    // string has to be parsed.
    EXPECT_EQ(Binary(INST_ADD, Rux_NewDoubleObj(NAN), Rux_NewIntObj(1)),
              "error: can't use non-numeric floating-point value as operand of \"+\" {ARITH DOMAIN "
              "{non-numeric floating-point value}}");
}

TEST_F(ExecMathTest, UnsharedLeftOperandBecomesTheResult) {
    Value left(Rux_NewStringObj("5", -1)), right(Rux_NewStringObj("7", -1));
    // Null says that the sum was stored in left. The operand began as a string, so both its type
    // and its text have to change.
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_ADD, Constants(), left, right), nullptr);
    EXPECT_EQ(left->typePtr, &ruxIntType);
    // The old text "5" must be dropped when the number is replaced, or reading the value would
    // still give 5.
    EXPECT_EQ(left->bytes, nullptr);
    EXPECT_EQ(Text(left), "12");

    // Growing out of a machine word is in place too.
    Value big(Rux_NewLongObj(LONG_MAX));
    // The largest long times 7 does not fit in a machine word. The object stays the same and
    // changes its type to a big integer.
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_MULT, Constants(), big, right), nullptr);
    EXPECT_EQ(big->typePtr, &ruxBignumType);
    EXPECT_EQ(Text(big), "64563604257983430649");

    Value d(Rux_NewDoubleObj(1.5));
    // An integer on the right is converted for a double on the left, 1.5 * 7 = 10.5, and the left
    // object is reused here too.
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_MULT, Constants(), d, right), nullptr);
    EXPECT_EQ(Text(d), "10.5");
}

TEST_F(ExecMathTest, SharedLeftOperandIsLeftAlone) {
    Value left(Rux_NewStringObj("5", -1)), right(Rux_NewStringObj("7", -1));
    // The second reference makes the operand shared, so the result must be a new object and left
    // must keep its value.
    Rux_IncrRefCount(left.get());
    Rux_Obj *r = RuxExecBinaryMath(interp, INST_SUB, Constants(), left, right);
    // Both special returns are ruled out before the pointer is used as a value.
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r, RUX_MATH_FAILED);
    Value held(r);
    EXPECT_EQ(Text(r), "-2");
    EXPECT_EQ(Text(left), "5");
    Rux_DecrRefCount(left.get());
}

TEST_F(ExecMathTest, ZeroResultsAreTheSharedConstant) {
    Value a(Rux_NewStringObj("0", -1)), b(Rux_NewStringObj("3", -1)), one(Rux_NewIntObj(1));
    // The left operands are unshared and could be overwritten, yet the constants are returned: 0
    // << 3 and 3 % 1 give entry 0, and 3 ** 0 gives entry 1.
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_LSHIFT, Constants(), a, b), Constants()[0]);
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_MOD, Constants(), b, one), Constants()[0]);
    EXPECT_EQ(RuxExecBinaryMath(interp, INST_EXPON, Constants(), b, a), Constants()[1]);
}

// ------------------------------------------------------------------ unary

TEST_F(ExecMathTest, UnaryOperators) {
    // The operand is an object and not a text, so that the cases can include a NaN made as a
    // double.
    struct Case {
        int opcode;
        Rux_Obj *operand;
        const char *expected;
    };
    // The limits of the machine word are crossed both ways: minus -2^63 needs a big integer, and
    // minus 2^63 fits again. Bitwise not is -x - 1 at any size, so 2^70 gives -(2^70 + 1). Unary
    // plus also normalises, turning " 1e3 " into 1000.0. INST_TRY_CVT_TO_NUMERIC accepts text that
    // is no number and leaves it as it is, but it still fails on a NaN.
    const Case cases[] = {
        {INST_UMINUS, Rux_NewStringObj("-9223372036854775808", -1), "9223372036854775808"},
        {INST_UMINUS, Rux_NewStringObj("9223372036854775808", -1), "-9223372036854775808"},
        {INST_UMINUS, Rux_NewStringObj("1.5", -1), "-1.5"},
        {INST_UMINUS, Rux_NewStringObj("0x10", -1), "-16"},
        {INST_BITNOT, Rux_NewStringObj("5", -1), "-6"},
        {INST_BITNOT, Rux_NewStringObj("1180591620717411303424", -1), "-1180591620717411303425"},
        {INST_BITNOT, Rux_NewStringObj("-9223372036854775809", -1), "9223372036854775808"},
        {INST_UPLUS, Rux_NewStringObj("0x10", -1), "16"},
        {INST_UPLUS, Rux_NewStringObj(" 1e3 ", -1), "1000.0"},
        {INST_TRY_CVT_TO_NUMERIC, Rux_NewStringObj("0b101", -1), "5"},
        {INST_TRY_CVT_TO_NUMERIC, Rux_NewStringObj("abc", -1), "abc"},
        {INST_TRY_CVT_TO_NUMERIC, Rux_NewStringObj("", -1), ""},
        {INST_BITNOT, Rux_NewStringObj("1.5", -1),
         "error: can't use floating-point value as operand of \"~\" {ARITH DOMAIN {floating-point "
         "value}}"},
        {INST_UMINUS, Rux_NewStringObj("x", -1),
         "error: can't use non-numeric string as operand of \"-\" {ARITH DOMAIN {non-numeric "
         "string}}"},
        {INST_UPLUS, Rux_NewStringObj("", -1),
         "error: can't use empty string as operand of \"+\" {ARITH DOMAIN {empty string}}"},
        {INST_UPLUS, Rux_NewDoubleObj(NAN),
         "error: can't use non-numeric floating-point value as operand of \"+\" {ARITH DOMAIN "
         "{non-numeric floating-point value}}"},
        {INST_TRY_CVT_TO_NUMERIC, Rux_NewDoubleObj(NAN),
         "error: domain error: argument not in valid range {ARITH DOMAIN {domain error: argument "
         "not in valid range}}"},
    };
    for (const Case &c : cases) {
        Rux_ResetResult(interp);
        // Unary releases the operand, so each object in the table is used by exactly one pass.
        EXPECT_EQ(Unary(c.opcode, c.operand), c.expected) << ruxInstructionTable[c.opcode].name;
    }
}

TEST_F(ExecMathTest, UplusOfASharedValueMakesACanonicalCopy) {
    Value v(Rux_NewStringObj("0x10", -1));
    // With a second holder the text cannot be rewritten in place, so unary plus has to return a
    // new value that reads 16 and leave "0x10" to the other holder.
    Rux_IncrRefCount(v.get());
    Rux_Obj *r = RuxExecUnaryMath(interp, INST_UPLUS, v);
    ASSERT_NE(r, nullptr);
    Value held(r);
    EXPECT_EQ(Text(r), "16");
    EXPECT_EQ(Text(v), "0x10");
    Rux_DecrRefCount(v.get());

    Value plain(Rux_NewLongObj(3));
    // A long made from a number has no other spelling to normalise, so the operand itself is the
    // result.
    EXPECT_EQ(RuxExecUnaryMath(interp, INST_UPLUS, plain), nullptr);
}

TEST_F(ExecMathTest, LogicalOperators) {
    Value yes(Rux_NewStringObj("yes", -1)), zero(Rux_NewStringObj("0", -1)),
        abc(Rux_NewStringObj("abc", -1)), half(Rux_NewStringObj("0.5", -1));
    // The result is 1 or 0 for the truth value and -1 for a failure. Boolean words count as
    // operands, and so do doubles, where 0.5 is true because it is not zero.
    EXPECT_EQ(RuxExecLogical(interp, INST_LOR, yes, zero), 1);
    EXPECT_EQ(RuxExecLogical(interp, INST_LAND, yes, zero), 0);
    EXPECT_EQ(RuxExecLogical(interp, INST_LAND, half, yes), 1);
    EXPECT_EQ(RuxExecNot(interp, zero), 1);
    // The left operand is fine and the right one is not: both have to be valid before a result is
    // given, and the message names the operator.
    EXPECT_EQ(RuxExecLogical(interp, INST_LAND, yes, abc), -1);
    EXPECT_EQ(interp.Result(), "can't use non-numeric string as operand of \"&&\"");
    EXPECT_EQ(interp.ErrorCode(), "ARITH DOMAIN {non-numeric string}");
    Value nan(Rux_NewDoubleObj(NAN));
    EXPECT_EQ(RuxExecNot(interp, nan), -1);
    EXPECT_EQ(interp.Result(), "can't use non-numeric floating-point value as operand of \"!\"");
}

// ------------------------------------------------------------ comparisons

struct CompareCase {
    int opcode;
    const char *a;
    const char *b;
    int expected;
    int numeric;
};

// As numbers 10 < 9 is false, but "10" < "9x" is true, because "9x" is no number and the texts are
// compared. The large cases would go wrong if the integer were simply converted to a double:
// 9223372036854775807 would round up to 2^63 and seem equal to it, though it is smaller.
// 1.8446744073709552e19 is exactly 2^64, so 2^64 + 1 must be greater. Against a NaN, != is true
// and the other comparisons tried are false, yet the comparison still counts as numeric.
const CompareCase kComparisons[] = {
    {INST_LT, "10", "9", 0, 1},
    {INST_LT, "abc", "abd", 1, 0},
    {INST_LT, "10", "9x", 1, 0},
    {INST_EQ, "1", "1.0", 1, 1},
    {INST_EQ, "0x10", "16", 1, 1},
    {INST_EQ, "", "0", 0, 0},
    // 2^53 + 1 has no double: it still compares exactly with 2^53.
    {INST_EQ, "9007199254740993", "9007199254740992.0", 0, 1},
    {INST_GT, "9007199254740993", "9007199254740992.0", 1, 1},
    {INST_LT, "9007199254740992.0", "9007199254740993", 1, 1},
    {INST_LT, "9223372036854775807", "9223372036854775808.0", 1, 1},
    {INST_GE, "9223372036854775807", "9223372036854775808.0", 0, 1},
    {INST_EQ, "-9223372036854775808", "-9223372036854775808.0", 1, 1},
    {INST_LT, "9007199254740993", "9007199254740993.5", 1, 1},
    {INST_EQ, "18446744073709551616", "1.8446744073709552e19", 1, 1},
    {INST_GT, "18446744073709551617", "1.8446744073709552e19", 1, 1},
    {INST_LT, "1e300", "18446744073709551617", 0, 1},
    {INST_LT, "-1e300", "18446744073709551617", 1, 1},
    {INST_GT, "Inf", "1180591620717411303424", 1, 1},
    {INST_LT, "-Inf", "-1180591620717411303424", 1, 1},
    {INST_LT, "1.5", "-1180591620717411303424", 0, 1},
    {INST_GT, "18446744073709551616", "5", 1, 1},
    {INST_LT, "-18446744073709551616", "5", 1, 1},
    {INST_LE, "-18446744073709551616", "-18446744073709551616", 1, 1},
    {INST_LT, "-18446744073709551617", "-18446744073709551616", 1, 1},
    {INST_NEQ, "NaN", "NaN", 1, 1},
    {INST_EQ, "NaN", "1", 0, 1},
    {INST_LE, "1", "NaN", 0, 1},
    {INST_NEQ, "1", "NaN", 1, 1},
};

TEST_F(ExecMathTest, NumericComparisonsAreExact) {
    for (const CompareCase &c : kComparisons) {
        Value a(Rux_NewStringObj(c.a, -1)), b(Rux_NewStringObj(c.b, -1));
        int numeric;
        // The operands go in as strings, so the comparison also decides whether they are numbers.
        EXPECT_EQ(RuxExecCompare(interp, c.opcode, a, b, &numeric), c.expected)
            << c.a << " " << ruxInstructionTable[c.opcode].name << " " << c.b;
        EXPECT_EQ(numeric, c.numeric) << c.a << " " << c.b;
    }
}

TEST_F(ExecMathTest, NaNIsUnequalToItself) {
    Value nan(Rux_NewDoubleObj(NAN));
    int numeric;
    // Both operands are the same object. A shortcut that calls identical objects equal would be
    // wrong for a NaN, while for an ordinary number, as with 1 <= 1 below, it gives the right
    // answer.
    EXPECT_EQ(RuxExecCompare(interp, INST_EQ, nan, nan, &numeric), 0);
    EXPECT_EQ(RuxExecCompare(interp, INST_NEQ, nan, nan, &numeric), 1);
    EXPECT_EQ(RuxExecCompare(interp, INST_GE, nan, nan, &numeric), 0);
    Value one(Rux_NewIntObj(1));
    EXPECT_EQ(RuxExecCompare(interp, INST_LE, one, one, &numeric), 1);
}

TEST_F(ExecMathTest, StringComparisons) {
    struct Case {
        int opcode;
        Rux_Obj *a;
        Rux_Obj *b;
        int expected;
    };
    // The arrays contain zero bytes, so their lengths have to be used. b1 is a prefix of b2 and
    // sorts before it; b3 is shorter than b2 but sorts after it, because 3 > 2 in the second byte.
    static const unsigned char b1[] = {1, 2, 0}, b2[] = {1, 2, 0, 0}, b3[] = {1, 3};
    Rux_Obj *ua = Rux_NewStringObj("\xc3\xa9t\xc3\xa9", -1);
    Rux_Obj *ub = Rux_NewStringObj("\xc3\xa9tz", -1);
    // Asks for the Unicode form of both values beforehand, so that the comparison meets operands
    // that already have one. The pair aa and ab does the same for plain ASCII text.
    Rux_GetUnicode(ua);
    Rux_GetUnicode(ub);
    Rux_Obj *aa = Rux_NewStringObj("abc", -1);
    Rux_Obj *ab = Rux_NewStringObj("abcd", -1);
    Rux_GetUnicode(aa);
    Rux_GetUnicode(ab);
    // String comparison ignores numeric value, so "1.0" and "1" differ, while the long 10 equals
    // the text "10". INST_LT, INST_GE and INST_NEQ are included with words that are not numbers,
    // where they have to order by text as well.
    const Case cases[] = {
        {INST_STRCMP, Rux_NewStringObj("abc", -1), Rux_NewStringObj("abd", -1), -1},
        {INST_STRCMP, Rux_NewStringObj("abd", -1), Rux_NewStringObj("abc", -1), 1},
        {INST_STRCMP, Rux_NewStringObj("ab", -1), Rux_NewStringObj("abc", -1), -1},
        {INST_STRCMP, Rux_NewStringObj("1.0", -1), Rux_NewStringObj("1", -1), 1},
        {INST_STREQ, Rux_NewStringObj("1.0", -1), Rux_NewStringObj("1", -1), 0},
        {INST_STRNEQ, Rux_NewStringObj("x", -1), Rux_NewStringObj("x", -1), 0},
        {INST_STREQ, Rux_NewLongObj(10), Rux_NewStringObj("10", -1), 1},
        // A NUL travels as two bytes and still orders below every character.
        {INST_STRCMP, Rux_NewStringObj("a\0", 2), Rux_NewStringObj("a\x01", -1), -1},
        {INST_STRCMP, Rux_NewStringObj("\xc3\xa9", -1), Rux_NewStringObj("z", -1), 1},
        {INST_STRCMP, Rux_NewByteArrayObj(b1, 3), Rux_NewByteArrayObj(b2, 4), -1},
        {INST_STRCMP, Rux_NewByteArrayObj(b3, 2), Rux_NewByteArrayObj(b2, 4), 1},
        {INST_STREQ, Rux_NewByteArrayObj(b1, 3), Rux_NewByteArrayObj(b1, 3), 1},
        {INST_STRCMP, ua, ub, 1},
        {INST_STRCMP, aa, ab, -1},
        {INST_LT, Rux_NewStringObj("b", -1), Rux_NewStringObj("abc", -1), 0},
        {INST_GE, Rux_NewStringObj("b", -1), Rux_NewStringObj("abc", -1), 1},
        {INST_NEQ, Rux_NewStringObj("a", -1), Rux_NewStringObj("ab", -1), 1},
    };
    for (const Case &c : cases) {
        // Takes over both objects of the case, which are therefore usable in this one pass.
        Value a(c.a), b(c.b);
        int numeric;
        // The three string opcodes have their own routine; the general comparisons go through
        // RuxExecCompare, which turns to strings by itself. What it stores in numeric is not
        // looked at here.
        int r = c.opcode == INST_STREQ || c.opcode == INST_STRNEQ || c.opcode == INST_STRCMP
                    ? RuxExecStringCompare(c.opcode, a, b)
                    : RuxExecCompare(interp, c.opcode, a, b, &numeric);
        EXPECT_EQ(r, c.expected) << Text(a) << " " << ruxInstructionTable[c.opcode].name << " "
                                 << Text(b);
    }
}

TEST_F(ExecMathTest, StrcmpPushesConstantsOrMinusOne) {
    EXPECT_EQ(RuxSmallIntResult(Constants(), 0), Constants()[0]);
    EXPECT_EQ(RuxSmallIntResult(Constants(), 1), Constants()[1]);
    // There is no shared constant compared for -1. The Value holds the object while its text is
    // read and then releases it.
    Value minus(RuxSmallIntResult(Constants(), -1));
    EXPECT_EQ(Text(minus), "-1");
}

// ----------------------------------------------------------- the messages

TEST_F(ExecMathTest, IllegalOperandDescriptions) {
    struct Case {
        int opcode;
        Rux_Obj *operand;
        const char *message;
        const char *code;
    };
    // The routine describes whatever operand it is given and does not ask whether the operator
    // would accept it. That is why a plain 3 with || is reported as a (big) integer. An empty
    // string, a malformed octal number and a NaN each have their own description.
    const Case cases[] = {
        {INST_ADD, Rux_NewStringObj("abc", -1), "can't use non-numeric string as operand of \"+\"",
         "ARITH DOMAIN {non-numeric string}"},
        {INST_MULT, Rux_NewStringObj("", -1), "can't use empty string as operand of \"*\"",
         "ARITH DOMAIN {empty string}"},
        {INST_BITOR, Rux_NewStringObj("0o9", -1), "can't use invalid octal number as operand of \"|\"",
         "ARITH DOMAIN {invalid octal number}"},
        {INST_BITAND, Rux_NewDoubleObj(2.5), "can't use floating-point value as operand of \"&\"",
         "ARITH DOMAIN {floating-point value}"},
        {INST_EXPON, Rux_NewDoubleObj(NAN),
         "can't use non-numeric floating-point value as operand of \"**\"",
         "ARITH DOMAIN {non-numeric floating-point value}"},
        {INST_LOR, Rux_NewLongObj(3), "can't use (big) integer as operand of \"||\"",
         "ARITH DOMAIN {(big) integer}"},
        {INST_NOT, Rux_NewStringObj("x", -1), "can't use non-numeric string as operand of \"!\"",
         "ARITH DOMAIN {non-numeric string}"},
    };
    for (const Case &c : cases) {
        Value operand(c.operand);
        IllegalExprOperandType(interp, c.opcode, operand);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.code);
    }
}

TEST_F(ExecMathTest, FloatErrorsByErrnoAndValue) {
    struct Case {
        int error;
        double value;
        const char *message;
        const char *code;
    };
    // The message depends on errno and the value together. EDOM or a NaN is a domain error. ERANGE
    // with 0.0 is an underflow, but with 1e308 it is an overflow, as is an infinity without an
    // errno. A plain value with errno 0 fits none of these and is reported as unknown, with the
    // number in the text.
    const Case cases[] = {
        {EDOM, 1.0, "domain error: argument not in valid range",
         "ARITH DOMAIN {domain error: argument not in valid range}"},
        {0, NAN, "domain error: argument not in valid range",
         "ARITH DOMAIN {domain error: argument not in valid range}"},
        {ERANGE, 0.0, "floating-point value too small to represent",
         "ARITH UNDERFLOW {floating-point value too small to represent}"},
        {0, -INFINITY, "floating-point value too large to represent",
         "ARITH OVERFLOW {floating-point value too large to represent}"},
        {ERANGE, 1e308, "floating-point value too large to represent",
         "ARITH OVERFLOW {floating-point value too large to represent}"},
        {0, 1.0, "unknown floating-point error, errno = 0",
         "ARITH UNKNOWN {unknown floating-point error, errno = 0}"},
    };
    for (const Case &c : cases) {
        // Set directly before the call, because library calls in between could change errno.
        errno = c.error;
        RuxExprFloatError(interp, c.value);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.code);
    }
}

TEST_F(ExecMathTest, OperatorNamesFollowTheOpcodes) {
    // The table is indexed by opcode, so it has to stay in step with the order of the opcodes.
    // Names from separate places in the table are checked, since an entry added or lost would
    // shift those after it. Instructions that are not operators have an empty string.
    EXPECT_STREQ(ruxInstructionOperators[INST_LOR], "||");
    EXPECT_STREQ(ruxInstructionOperators[INST_GE], ">=");
    EXPECT_STREQ(ruxInstructionOperators[INST_MOD], "%");
    EXPECT_STREQ(ruxInstructionOperators[INST_NOT], "!");
    EXPECT_STREQ(ruxInstructionOperators[INST_EXPON], "**");
    EXPECT_STREQ(ruxInstructionOperators[INST_STRLEN], "");
    EXPECT_STREQ(ruxInstructionOperators[INST_CALL_BUILTIN_FUNC1], "");
}

using ExecMathDeathTest = ExecMathTest;

TEST_F(ExecMathDeathTest, SlowPathsRejectOtherOpcodes) {
    Value a(Rux_NewIntObj(1)), b(Rux_NewIntObj(2));
    // INST_POP is no operator at all, and INST_ADD is binary where a unary one is expected. The
    // statement runs in a child process, so the test itself goes on after the abort.
    EXPECT_DEATH(ExecuteExtendedBinaryMathOp(interp, INST_POP, Constants(), a, b),
                 "unexpected opcode");
    EXPECT_DEATH(ExecuteExtendedUnaryMathOp(INST_ADD, a), "unexpected opcode");
}

// ------------------------------------------------ through the bytecode loop

Rux_Obj *made = nullptr;

// num n: a fresh integer value that nothing else holds.
int NumCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    // With a null interpreter a bad number leaves no message, and n keeps its 0.
    long n = 0;
    Rux_GetLongFromObj(nullptr, objv[1], &n);
    // Noted without a reference, for comparing addresses. The result set on the next line is what
    // keeps the value alive.
    made = Rux_NewLongObj(n);
    Rux_SetObjResult(interp, made);
    return RUX_OK;
}

// Runs the same operators as real bytecode, which adds what the direct calls cannot show: the jump
// after a comparison, the use of operands on the stack, and the way a failure leaves the loop.
class MathLoop : public ::testing::Test {
protected:
    void SetUp() override { Rux_CreateObjCommand(interp, "num", NumCmd, nullptr, nullptr); }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }

    // a b op, then the conditional jump: "taken" or "fell" is the result.
    std::string CompareAndJump(const char *a, const char *b, int opcode, int jumpOpcode) {
        testsupport::CodeBuilder code(interp, "");
        code.Push(a);
        code.Push(b);
        // The jump follows the comparison directly, so the loop may decide it without a truth
        // value passing over the stack.
        code.Op(opcode);
        int jump = code.Jump(jumpOpcode);
        code.Push("fell");
        int end = code.Jump(INST_JUMP1);
        code.Land(jump);
        // The builder counts depth along the straight path, where "fell" has already been pushed.
        // Control arrives here by the jump, with both operands consumed and nothing pushed, so the
        // count is put back to 0 before "taken" raises it to 1.
        code.env.stackDepth = 0;
        code.Push("taken");
        code.Land(end);
        Rux_Obj **top = I(interp)->execEnv->currentSegment->top;
        if (code.Run() != RUX_OK) {
            return "error: " + Result();
        }
        // The operands and the truth value must be gone whichever branch was taken.
        EXPECT_EQ(I(interp)->execEnv->currentSegment->top, top);
        return Result();
    }

    TestInterp interp;
};

TEST_F(MathLoop, ComparisonsDecideTheFollowingJump) {
    struct Case {
        const char *a;
        const char *b;
        int opcode;
        int jump;
        const char *expected;
    };
    // The same comparison is paired with jumps of both senses and both widths. 3 > 2 is true, so a
    // jump on true is taken and a jump on false falls through. INST_STRCMP gives -1 for "abc" and
    // "abd", which is not zero and therefore counts as true.
    const Case cases[] = {
        {"3", "2", INST_GT, INST_JUMP_TRUE1, "taken"},
        {"3", "2", INST_GT, INST_JUMP_FALSE1, "fell"},
        {"2", "3", INST_GT, INST_JUMP_TRUE4, "fell"},
        {"2", "3", INST_GT, INST_JUMP_FALSE4, "taken"},
        {"1.5", "1.5", INST_EQ, INST_JUMP_TRUE1, "taken"},
        {"NaN", "NaN", INST_NEQ, INST_JUMP_FALSE1, "fell"},
        // Strings push their boolean, which the jump then reads.
        {"abc", "abd", INST_LT, INST_JUMP_TRUE1, "taken"},
        {"abc", "abd", INST_GE, INST_JUMP_TRUE4, "fell"},
        {"abc", "abc", INST_STREQ, INST_JUMP_FALSE1, "fell"},
        {"abc", "abd", INST_STRCMP, INST_JUMP_TRUE1, "taken"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CompareAndJump(c.a, c.b, c.opcode, c.jump), c.expected)
            << c.a << " " << ruxInstructionTable[c.opcode].name << " " << c.b << " "
            << ruxInstructionTable[c.jump].name;
    }
}

TEST_F(MathLoop, ResultsOfEveryGroup) {
    struct Case {
        const char *a;
        const char *b; // null for the unary instructions
        int opcode;
        const char *expected;
    };
    const Case cases[] = {
        {"7", "-2", INST_DIV, "-4"},
        {"9223372036854775807", "1", INST_ADD, "9223372036854775808"},
        {"3", "40", INST_EXPON, "12157665459056928801"},
        {"abc", "abd", INST_STRCMP, "-1"},
        {"b", "a", INST_STRCMP, "1"},
        {"yes", "0", INST_LAND, "0"},
        {"yes", "0", INST_LOR, "1"},
        {"10", "9", INST_LT, "0"},
        {"0", nullptr, INST_NOT, "1"},
        {"0x10", nullptr, INST_UPLUS, "16"},
        {"0b11", nullptr, INST_TRY_CVT_TO_NUMERIC, "3"},
        {"word", nullptr, INST_TRY_CVT_TO_NUMERIC, "word"},
        {"-9223372036854775808", nullptr, INST_UMINUS, "9223372036854775808"},
        {"5", nullptr, INST_BITNOT, "-6"},
    };
    for (const Case &c : cases) {
        testsupport::CodeBuilder code(interp, "");
        code.Push(c.a);
        // A unary instruction gets a single word, so the stack holds just what the opcode
        // consumes.
        if (c.b != nullptr) {
            code.Push(c.b);
        }
        code.Op(c.opcode);
        ASSERT_EQ(code.Run(), RUX_OK) << Result();
        EXPECT_EQ(Result(), c.expected) << c.a << " " << ruxInstructionTable[c.opcode].name;
    }
}

TEST_F(MathLoop, AnUnsharedOperandIsTheResult) {
    testsupport::CodeBuilder code(interp, "");
    // The value comes from a command and not from Push, since a literal may also be held by the
    // code itself and would then be shared.
    code.Call({"num", "5"});
    code.Push("7");
    code.Op(INST_MULT);
    code.Push("1");
    code.Op(INST_SUB);
    ASSERT_EQ(code.Run(), RUX_OK);
    // Both steps, 5 * 7 = 35 and 35 - 1 = 34, were stored in the object that num made, so its
    // address is still that of the result.
    EXPECT_EQ(Rux_GetObjResult(interp), made);
    EXPECT_EQ(Result(), "34");
}

TEST_F(MathLoop, FailuresGoToTheErrorPath) {
    struct Case {
        const char *a;
        const char *b;
        int opcode;
        const char *message;
        const char *code;
    };
    // One case for each way of failing: a bad operand of an arithmetic, a logical and a unary
    // operator, a division by zero, and a shift that sets just a message. For the last, the return
    // options report the code NONE.
    const Case cases[] = {
        {"abc", "1", INST_ADD, "can't use non-numeric string as operand of \"+\"",
         "ARITH DOMAIN {non-numeric string}"},
        {"1", "0", INST_MOD, "divide by zero", "ARITH DIVZERO {divide by zero}"},
        {"maybe", "1", INST_LOR, "can't use non-numeric string as operand of \"||\"",
         "ARITH DOMAIN {non-numeric string}"},
        {"1", "-1", INST_LSHIFT, "negative shift argument", "NONE"},
        {"1.5", nullptr, INST_BITNOT, "can't use floating-point value as operand of \"~\"",
         "ARITH DOMAIN {floating-point value}"},
    };
    for (const Case &c : cases) {
        testsupport::CodeBuilder code(interp, "x");
        // The instructions are marked as belonging to the one-character command at the start of
        // the source "x", so the error path finds a command for the place where the run failed.
        int cmd = code.BeginCommand(0);
        code.Push(c.a);
        if (c.b != nullptr) {
            code.Push(c.b);
        }
        code.Op(c.opcode);
        code.EndCommand(cmd, 1);
        Rux_Obj **top = I(interp)->execEnv->currentSegment->top;
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(testsupport::ReturnOption(interp, RUX_ERROR, "-errorcode"), c.code) << c.message;
        // The operands still on the stack at the point of failure have to be cleared away by the
        // error path.
        EXPECT_EQ(I(interp)->execEnv->currentSegment->top, top);
        // Clears the error before the next case, whose message and code would otherwise be mixed
        // with this one's.
        Rux_ResetResult(interp);
    }
}

} // namespace
