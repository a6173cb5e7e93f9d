// numparse.cpp - the number scanner: every notation, the flags, end pointers,
// exact integers of any size and the messages of failed parses.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// The decimal text of a value's big integer, computed by libtommath itself.
std::string BigText(Rux_Obj *objPtr) {
    mp_int big;
    RuxUnpackBignum(objPtr, &big);
    // The size from mp_radix_size has room for a minus sign and the closing NUL.
    int size;
    EXPECT_EQ(mp_radix_size(&big, 10, &size), MP_OKAY);
    std::string text(static_cast<size_t>(size), '\0');
    size_t written;
    EXPECT_EQ(mp_to_radix(&big, text.data(), text.size(), &written, 10), MP_OKAY);
    // The written count includes the NUL, so "42" reports 3 and the string is cut to 2 characters.
    text.resize(written - 1);
    return text;
}

// The same text read by libtommath in the given radix, as decimal.
std::string Decimal(const std::string &digits, int radix, bool negative = false) {
    // The digits come without a prefix and the sign is applied afterwards, so nothing of the
    // notation under test is involved in the expected value. This mp_int is initialised here and
    // must be cleared here.
    mp_int big;
    EXPECT_EQ(mp_init(&big), MP_OKAY);
    EXPECT_EQ(mp_read_radix(&big, digits.c_str(), radix), MP_OKAY);
    if (negative) {
        EXPECT_EQ(mp_neg(&big, &big), MP_OKAY);
    }
    int size;
    EXPECT_EQ(mp_radix_size(&big, 10, &size), MP_OKAY);
    std::string text(static_cast<size_t>(size), '\0');
    size_t written;
    EXPECT_EQ(mp_to_radix(&big, text.data(), text.size(), &written, 10), MP_OKAY);
    text.resize(written - 1);
    mp_clear(&big);
    return text;
}

// Comparing bits separates what == cannot: 0.0 equals -0.0, and a NaN does not equal itself. The
// copy through memcpy is the well-defined way to look at a double's bytes.
uint64_t Bits(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

// No end pointer is passed, so the whole text has to be one number, apart from white space where
// the flags allow it. No message can be collected, as there is no interpreter.
int Parse(Rux_Obj *objPtr, int flags = 0) {
    return RuxParseNumber(nullptr, objPtr, "number", nullptr, -1, nullptr, flags);
}

// ------------------------------------------------------------ integers

struct IntCase {
    const char *text;
    int flags;
    long value;
};

// A leading zero means octal, so "017" is 15, but with NUMBER_DECIMAL_ONLY "010" is 10. The flags
// for a single radix make the prefix optional: "ff" and "0x1f" are both read under
// NUMBER_HEX_ONLY. Leading zeros do not count towards the size, and the smallest long fits in each
// radix although its magnitude is one more than the largest.
const IntCase kIntegers[] = {
    {"0", 0, 0},
    {"-0", 0, 0},
    {"12", 0, 12},
    {" \t12\n ", 0, 12},
    {"+7", 0, 7},
    {"-42", 0, -42},
    {"1000", 0, 1000},
    {"0000", 0, 0},
    {"0x10", 0, 16},
    {"0X1f", 0, 31},
    {"-0xA", 0, -10},
    {"0x00000000000000000000001", 0, 1},
    {"0o17", 0, 15},
    {"0O17", 0, 15},
    {"017", 0, 15},
    {"00017", 0, 15},
    {"0170", 0, 120},
    {"0b101", 0, 5},
    {"0B11", 0, 3},
    {"0b1000", 0, 8},
    {"9223372036854775807", 0, INT64_MAX},
    {"-9223372036854775808", 0, INT64_MIN},
    {"0x7FFFFFFFFFFFFFFF", 0, INT64_MAX},
    {"-0x8000000000000000", 0, INT64_MIN},
    {"-0b1000000000000000000000000000000000000000000000000000000000000000", 0, INT64_MIN},
    {"-0o1000000000000000000000", 0, INT64_MIN},
    {"1000000000000000000", 0, 1000000000000000000L},
    {"010", NUMBER_DECIMAL_ONLY, 10},
    {"0", NUMBER_DECIMAL_ONLY, 0},
    {"12", NUMBER_INTEGER_ONLY, 12},
    {"0x1f", NUMBER_SCAN_PREFIXES, 31},
    {"017", NUMBER_SCAN_PREFIXES, 15},
    {"ff", NUMBER_HEX_ONLY, 255},
    {"0ff", NUMBER_HEX_ONLY, 255},
    {"0x1f", NUMBER_HEX_ONLY, 31},
    {"17", NUMBER_OCTAL_ONLY, 15},
    {"101", NUMBER_BINARY_ONLY, 5},
    {"0101", NUMBER_BINARY_ONLY, 5},
    {"12", NUMBER_NO_WHITESPACE, 12},
};

TEST(ParseInteger, NotationsGiveInts) {
    for (const IntCase &c : kIntegers) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        ASSERT_EQ(Parse(v, c.flags), RUX_OK);
        ASSERT_EQ(v->typePtr, &ruxIntType);
        EXPECT_EQ(v->internalRep.longValue, c.value);
        EXPECT_STREQ(v->bytes, c.text) << "the string form is not touched";
    }
}

struct BigCase {
    const char *text;
    const char *decimal;
};

// The first two rows lie just one step outside the range of a long. 0xFFFFFFFFFFFFFFFF would fit
// 64 unsigned bits, but a long is signed, so it becomes a big integer instead of wrapping to -1.
// 0x1 with twenty zeros is 16^20, or 2^80.
const BigCase kBigIntegers[] = {
    {"9223372036854775808", "9223372036854775808"},
    {"-9223372036854775809", "-9223372036854775809"},
    {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
    {"0x8000000000000000", "9223372036854775808"},
    {"0o1777777777777777777777", "18446744073709551615"},
    {"0b1111111111111111111111111111111111111111111111111111111111111111",
     "18446744073709551615"},
    {"100000000000000000000", "100000000000000000000"},
    {"18446744073709551616", "18446744073709551616"},
    {"0x100000000000000000000", "1208925819614629174706176"},
    {"-123456789012345678901234567890", "-123456789012345678901234567890"},
};

TEST(ParseInteger, WideOnesBecomeExactBigIntegers) {
    for (const BigCase &c : kBigIntegers) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        ASSERT_EQ(Parse(v), RUX_OK);
        ASSERT_EQ(v->typePtr, &ruxBignumType);
        EXPECT_EQ(BigText(v), c.decimal);
    }
}

// Long texts, runs of zeros inside and at the end, in every radix: the
// scanner must agree digit for digit with libtommath's own reader.
TEST(ParseInteger, LongTextsAgreeWithTheLibrary) {
    struct Radix {
        const char *prefix;
        int radix;
        const char *alphabet;
    };
    const Radix radixes[] = {{"", 10, "0123456789"},
                             {"0x", 16, "0123456789abcdef"},
                             {"0o", 8, "01234567"},
                             {"0b", 2, "01"}};
    // A generator with a fixed seed gives the same texts on each run, so a failure can be
    // repeated. The unsigned arithmetic wraps by definition, and the result is taken from the
    // higher bits, giving 0 to 32767.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (const Radix &r : radixes) {
        for (int round = 0; round < 6; round++) {
            // Starting with 1 keeps a decimal text from opening with a zero, which the scanner
            // would take for octal.
            std::string digits = "1";
            size_t alphabetSize = strlen(r.alphabet);
            int length = 20 + static_cast<int>(next() % 1500);
            for (int i = 0; i < length; i++) {
                // Runs of zeros of every length, including very long ones.
                if (next() % 40 == 0) {
                    // A run may have 0 to 299 zeros and stands in front of the next random digit.
                    digits.append(next() % 300, '0');
                }
                digits += r.alphabet[next() % alphabetSize];
            }
            // Odd rounds add up to 199 more zeros at the very end, where no further nonzero digit
            // follows them.
            if (round % 2 == 1) {
                digits.append(next() % 200, '0');
            }
            // Rounds 0 and 3 are negative. Round 3 is odd as well, so the sign also meets a text
            // with added zeros at its end.
            bool negative = round % 3 == 0;
            // The sign goes before the prefix, as in "-0x1f". Decimal gets the bare digits and the
            // sign separately.
            std::string text = (negative ? "-" : "") + std::string(r.prefix) + digits;
            SCOPED_TRACE(text.substr(0, 40));
            Value v(text);
            ASSERT_EQ(Parse(v), RUX_OK);
            ASSERT_EQ(v->typePtr, &ruxBignumType);
            EXPECT_EQ(BigText(v), Decimal(digits, r.radix, negative));
        }
    }
}

// ------------------------------------------------------------- doubles

struct DoubleCase {
    const char *text;
    int flags;
    double value;
};

// A fraction or an exponent makes a text decimal even after a leading zero, so "017.5" is 17.5 and
// "08e1" is 80. The exponent 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and give 10
// instead of infinity. A zero significand stays zero whatever the exponent, and "1000e-3" is a
// double although its value is whole.
const DoubleCase kDoubles[] = {
    {"1.5", 0, 1.5},
    {".5", 0, 0.5},
    {"5.", 0, 5.0},
    {"1e3", 0, 1000.0},
    {"1E+3", 0, 1000.0},
    {"1e-3", 0, 0.001},
    {"-2.5e2", 0, -250.0},
    {"0.05", 0, 0.05},
    {"100.5", 0, 100.5},
    {"1.50", 0, 1.5},
    {"1000e-3", 0, 1.0},
    {"08.5", 0, 8.5},
    {"08e1", 0, 80.0},
    {"09.", 0, 9.0},
    {"017.5", 0, 17.5},
    {"0.5", NUMBER_SCAN_PREFIXES, 0.5},
    {"010.5", NUMBER_DECIMAL_ONLY, 10.5},
    {" 0.1 ", 0, 0.1},
    {"123456789012345678901234567890.0", 0, 1.2345678901234568e29},
    {"1e4294967297", 0, HUGE_VAL},
    {"1e99999999999999999999", 0, HUGE_VAL},
    {"1e-99999999999999999999", 0, 0.0},
    {"1000e99999999999999999999", 0, HUGE_VAL},
    {"0e99999999999999999999", 0, 0.0},
    {"Inf", 0, HUGE_VAL},
    {"-infinity", 0, -HUGE_VAL},
    {"INF", 0, HUGE_VAL},
    {"+InFiNiTy", 0, HUGE_VAL},
};

TEST(ParseDouble, NotationsGiveDoubles) {
    for (const DoubleCase &c : kDoubles) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        ASSERT_EQ(Parse(v, c.flags), RUX_OK);
        ASSERT_EQ(v->typePtr, &ruxDoubleType);
        EXPECT_EQ(v->internalRep.doubleValue, c.value);
    }
}

TEST(ParseDouble, NegativeZeroKeepsItsSign) {
    Value v("-0.0");
    ASSERT_EQ(Parse(v), RUX_OK);
    ASSERT_EQ(v->typePtr, &ruxDoubleType);
    EXPECT_EQ(v->internalRep.doubleValue, 0.0);
    // The equality above also holds for a positive zero, so only the sign bit shows that the minus
    // was kept.
    EXPECT_TRUE(signbit(v->internalRep.doubleValue));
}

// The payload reaches the NaN's significand; the sign its sign bit.
TEST(ParseDouble, NaNsCarryTheirPayloadAndSign) {
    // The payload is written in hexadecimal, and spaces among its digits are skipped, so "NaN(1
    // 2)" carries 0x12.
    struct Case {
        const char *text;
        bool negative;
        uint64_t payload;
    };
    const Case cases[] = {
        {"NaN", false, 0},
        {"nan", false, 0},
        {"-NaN", true, 0},
        {"NaN( 1f )", false, 0x1F},
        {"NaN(1 2)", false, 0x12},
        {"-nan(abc)", true, 0xABC},
        {"NaN(123456789abcd)", false, 0x123456789abcdull & ((1ull << 51) - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        ASSERT_EQ(Parse(v), RUX_OK);
        ASSERT_EQ(v->typePtr, &ruxDoubleType);
        double d = v->internalRep.doubleValue;
        EXPECT_TRUE(isnan(d));
        EXPECT_EQ(signbit(d) != 0, c.negative);
        // The mask keeps the low 51 bits of the significand. Bit 51, which marks a quiet NaN, is
        // left out because it is not part of the payload. The longest row, 0x123456789abcd, needs
        // 49 bits and passes through whole.
        EXPECT_EQ(Bits(d) & ((1ull << 51) - 1), c.payload);
    }
}

// The significand, the digit count and the power of ten reach the decimal
// conversion intact: random texts read exactly as the C library reads them.
TEST(ParseDouble, DecimalTextsReadAsTheNearestDouble) {
    unsigned seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    auto digits = [&](int count) {
        std::string out;
        for (int i = 0; i < count; i++) {
            // One digit in five is forced to zero and the others can be zero by chance, so about
            // 28 percent are zeros and runs of them are common.
            out += next() % 5 == 0 ? '0' : static_cast<char>('0' + next() % 10);
        }
        return out;
    };
    for (int i = 0; i < 3000; i++) {
        std::string text = next() % 2 ? "-" : "";
        // The count may be 0, which produces texts such as ".5". Every third round allows up to 39
        // digits, more than a double or a 64-bit integer can hold exactly.
        text += digits(static_cast<int>(next() % (i % 3 == 0 ? 40 : 12)));
        text += ".";
        // At least one digit follows the point, since a lone "." is not a number.
        text += digits(1 + static_cast<int>(next() % (i % 5 == 0 ? 60 : 10)));
        if (next() % 2) {
            // The exponent runs from -350 to 349, past both ends of a double's range, so overflow
            // to infinity and underflow to zero are covered too.
            text += "e" + std::to_string(static_cast<int>(next() % 700) - 350);
        }
        SCOPED_TRACE(text);
        Value v(text);
        ASSERT_EQ(Parse(v), RUX_OK);
        ASSERT_EQ(v->typePtr, &ruxDoubleType);
        // strtod is the reference, so the test counts on a C library that rounds correctly and on
        // a locale whose decimal point is ".". Comparing bits also checks the sign of a zero
        // result.
        EXPECT_EQ(Bits(v->internalRep.doubleValue), Bits(strtod(text.c_str(), nullptr)));
    }
}

// ------------------------------------------------------------ failures

struct FailCase {
    const char *text;
    int flags;
    bool badOctal;
};

// Only a text that looks like octal with a digit 8 or 9 earns the extra remark, and "08" loses it
// under NUMBER_INTEGER_ONLY. NUMBER_SCAN_PREFIXES refuses "0b" and "0o", although it accepts "0x"
// and a plain leading zero. A NaN payload of 14 hex digits is one too many, as 13 are still
// accepted.
const FailCase kFailures[] = {
    {"08", 0, true},
    {"0779", 0, true},
    {"08", NUMBER_INTEGER_ONLY, false},
    {"", 0, false},
    {"   ", 0, false},
    {"0x", 0, false},
    {"0b", 0, false},
    {"0o", 0, false},
    {"0o18", 0, false},
    {"0o17.5", 0, false},
    {"0o8", 0, false},
    {"+-1", 0, false},
    {"--1", 0, false},
    {"infin", 0, false},
    {"in", 0, false},
    {"1e", 0, false},
    {"1.5e+", 0, false},
    {".", 0, false},
    {"-", 0, false},
    {"abc", 0, false},
    {"12 x", 0, false},
    {"1 2", 0, false},
    {"0b102", 0, false},
    {"0d10", 0, false},
    {"NaN()", 0, false},
    {"NaN(", 0, false},
    {"NaN(1", 0, false},
    {"NaN(12345678901234)", 0, false},
    {"NaN(x)", 0, false},
    {"1.5", NUMBER_INTEGER_ONLY, false},
    {"1e3", NUMBER_INTEGER_ONLY, false},
    {"Inf", NUMBER_INTEGER_ONLY, false},
    {"NaN", NUMBER_INTEGER_ONLY, false},
    {"0b101", NUMBER_SCAN_PREFIXES, false},
    {"0o17", NUMBER_SCAN_PREFIXES, false},
    {" 1", NUMBER_NO_WHITESPACE, false},
    {"1 ", NUMBER_NO_WHITESPACE, false},
    {"0x10", NUMBER_DECIMAL_ONLY, false},
    {"18", NUMBER_OCTAL_ONLY | NUMBER_INTEGER_ONLY, false},
    {"12", NUMBER_BINARY_ONLY, false},
    {"fg", NUMBER_HEX_ONLY, false},
};

// Without an end pointer, anything left over after a number is a failure, so "12 x" fails although
// "12" alone would parse. The word "integer" in the message is the caller's argument and does not
// limit what is accepted; the flags do that.
TEST(ParseFailure, MessagesQuoteTheWholeTextAndLeaveTheValueAlone) {
    for (const FailCase &c : kFailures) {
        SCOPED_TRACE(std::string("'") + c.text + "' flags " + std::to_string(c.flags));
        TestInterp interp;
        Value v(c.text);
        ASSERT_EQ(RuxParseNumber(interp, v, "integer", nullptr, -1, nullptr, c.flags), RUX_ERROR);
        // A null type shows that no partial result, such as the 12 of "12 x", was stored.
        EXPECT_EQ(v->typePtr, nullptr);
        std::string expected = std::string("expected integer but got \"") + c.text + "\"";
        if (c.badOctal) {
            expected += " (looks like invalid octal number)";
        }
        EXPECT_EQ(interp.Result(), expected);
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE NUMBER");
        // Without an interpreter the same text only fails.
        EXPECT_EQ(RuxParseNumber(nullptr, v, "integer", nullptr, -1, nullptr, c.flags), RUX_ERROR);
    }
}

TEST(ParseFailure, TypedValueKeepsItsNumber) {
    TestInterp interp;
    Value v(Rux_NewLongObj(7));
    // The text is passed separately, so "zz" is scanned and quoted while the value is only the
    // place for a result. As the parse fails, its old integer must survive.
    ASSERT_EQ(RuxParseNumber(interp, v, "number", "zz", -1, nullptr, 0), RUX_ERROR);
    EXPECT_EQ(v->typePtr, &ruxIntType);
    EXPECT_EQ(v->internalRep.longValue, 7);
    EXPECT_EQ(interp.Result(), "expected number but got \"zz\"");
}

// Quoted text stops at 50 bytes, or earlier so that no character is cut.
TEST(ParseFailure, LongTextIsQuotedInAtMostFiftyBytes) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // A two-byte character after 49 bytes would end at byte 51 and is left out whole. The
    // three-byte one is dropped after 48 bytes for the same reason, but after 47 it ends exactly
    // at byte 50 and stays.
    const Case cases[] = {
        {std::string(200, 'x'), std::string(50, 'x')},
        {std::string(50, 'x'), std::string(50, 'x')},
        {std::string(51, 'x'), std::string(50, 'x')},
        {std::string(49, 'a') + "\xC3\xA9" + std::string(150, 'b'), std::string(49, 'a')},
        {std::string(48, 'a') + "\xE2\x82\xAC" + std::string(150, 'b'), std::string(48, 'a')},
        {std::string(47, 'a') + "\xE2\x82\xAC" + std::string(150, 'b'),
         std::string(47, 'a') + "\xE2\x82\xAC"},
    };
    for (const Case &c : cases) {
        TestInterp interp;
        Value v(c.text);
        ASSERT_EQ(RuxParseNumber(interp, v, "integer", nullptr, -1, nullptr, 0), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected integer but got \"" + c.quoted + "\"");
    }
}

TEST(ParseFailure, BadOctalRemarkFollowsTheLimitedQuote) {
    TestInterp interp;
    // The text has 81 bytes. The quote takes the first 50, and the remark comes on top of that
    // limit, so it is never cut.
    std::string text = "0" + std::string(80, '9');
    Value v(text);
    ASSERT_EQ(RuxParseNumber(interp, v, "integer", nullptr, -1, nullptr, 0), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "expected integer but got \"" + text.substr(0, 50) +
                                   "\" (looks like invalid octal number)");
}

TEST(ParseFailure, OnlyTheCountedBytesAreQuoted) {
    TestInterp interp;
    // The count ends the text at three bytes although more characters follow in memory. A null
    // value is allowed, since the text is given directly.
    ASSERT_EQ(RuxParseNumber(interp, nullptr, "number", "12x456", 3, nullptr, 0), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "expected number but got \"12x\"");
}

// ---------------------------------------------------------- end pointers

TEST(ParseEnd, EndPointerAllowsTextAfterTheNumber) {
    // When the caller asks for the end, the longest beginning that forms a number is accepted and
    // the rest is left to the caller. Each end is a byte offset from the start of the text.
    struct Case {
        const char *text;
        int flags;
        int end;
        const Rux_ObjType *type;
        double value; // read through the type
    };
    // "0x" falls back to the zero before the x. "01708" stops at the 8 and reads 0170, which is 64
    // + 56 = 120, and "infin" is cut back to "inf". White space after the number counts as
    // consumed unless NUMBER_NO_WHITESPACE is set, so "12 abc" ends at 3 or at 2.
    const Case cases[] = {
        {"0x", 0, 1, &ruxIntType, 0},
        {"08", 0, 1, &ruxIntType, 0},
        {"08", NUMBER_INTEGER_ONLY, 1, &ruxIntType, 0},
        {"0o8", 0, 1, &ruxIntType, 0},
        {"01708", NUMBER_INTEGER_ONLY, 4, &ruxIntType, 120},
        {"01708", 0, 4, &ruxIntType, 120},
        {"infin", 0, 3, &ruxDoubleType, HUGE_VAL},
        {"12 abc", 0, 3, &ruxIntType, 12},
        {"12 abc", NUMBER_NO_WHITESPACE, 2, &ruxIntType, 12},
        {"1e", 0, 1, &ruxIntType, 1},
        {"1.5e+x", 0, 3, &ruxDoubleType, 1.5},
        {"12.x", 0, 3, &ruxDoubleType, 12.0},
        {"7)", 0, 1, &ruxIntType, 7},
        {"1.5", NUMBER_INTEGER_ONLY, 1, &ruxIntType, 1},
        {"0b102", 0, 4, &ruxIntType, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        const char *end = nullptr;
        ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, nullptr, -1, &end, c.flags), RUX_OK);
        // No separate text was given, so the scan ran over the value's own bytes and the end
        // points into them.
        EXPECT_EQ(end - v->bytes, c.end);
        ASSERT_EQ(v->typePtr, c.type);
        if (c.type == &ruxIntType) {
            EXPECT_EQ(v->internalRep.longValue, static_cast<long>(c.value));
        } else {
            EXPECT_EQ(v->internalRep.doubleValue, c.value);
        }
    }
}

// The payload lacks its closing parenthesis, so the scan goes back to the end of "NaN". The digit
// already read must not leak into the result, which is why the payload bits are expected to be
// zero.
TEST(ParseEnd, UnfinishedNaNPayloadIsNotPartOfTheNumber) {
    Value v("NaN(1");
    const char *end = nullptr;
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, nullptr, -1, &end, 0), RUX_OK);
    EXPECT_EQ(end - v->bytes, 3);
    EXPECT_TRUE(isnan(v->internalRep.doubleValue));
    EXPECT_EQ(Bits(v->internalRep.doubleValue) & ((1ull << 51) - 1), 0u);
}

TEST(ParseEnd, FailureStillReportsWhereTheScanStopped) {
    const char *text = "  abc";
    const char *end = nullptr;
    EXPECT_EQ(RuxParseNumber(nullptr, nullptr, nullptr, text, -1, &end, 0), RUX_ERROR);
    // Leading white space is skipped before the scan fails, so the end points at the "a" and not
    // at the start of the text.
    EXPECT_EQ(end, text + 2);
}

// ------------------------------------------------------ other arguments

TEST(ParseArguments, CountedBytesStopTheScan) {
    Value v(Rux_NewObj());
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, "123456", 3, nullptr, 0), RUX_OK);
    EXPECT_EQ(v->internalRep.longValue, 123);
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, "12 \n", 4, nullptr, 0), RUX_OK);
    EXPECT_EQ(v->internalRep.longValue, 12);
    // Three bytes of "0x1f" are "0x1", which gives 1; reading one byte too many would give 31.
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, "0x1f", 3, nullptr, 0), RUX_OK);
    EXPECT_EQ(v->internalRep.longValue, 1);
    // A count of zero is an empty text, which is not a number. It must not be confused with -1,
    // which means up to the closing NUL.
    EXPECT_EQ(RuxParseNumber(nullptr, v, nullptr, "12", 0, nullptr, 0), RUX_ERROR);
}

// With neither a value nor an interpreter the return code is the only result. The first text has
// 26 hex digits, so even a number too big for a long can be checked with nowhere to store it.
TEST(ParseArguments, SyntaxCheckStoresNothing) {
    EXPECT_EQ(RuxParseNumber(nullptr, nullptr, nullptr, "0x1234567890abcdef1234567890", -1,
                             nullptr, 0),
              RUX_OK);
    EXPECT_EQ(RuxParseNumber(nullptr, nullptr, nullptr, "1.5e10", -1, nullptr, 0), RUX_OK);
    EXPECT_EQ(RuxParseNumber(nullptr, nullptr, nullptr, "1.5e", -1, nullptr, 0), RUX_ERROR);
}

TEST(ParseArguments, ValueWithoutStringFormIsPrinted) {
    // This value has a number but no text, and Parse hands over no text either. The parser
    // therefore has to have "-25" printed first and then reads that back, which leaves the text on
    // the value.
    Value v(Rux_NewLongObj(-25));
    ASSERT_EQ(Parse(v), RUX_OK);
    EXPECT_EQ(v->typePtr, &ruxIntType);
    EXPECT_EQ(v->internalRep.longValue, -25);
    EXPECT_STREQ(v->bytes, "-25");
}

TEST(ParseArguments, ReparsingReplacesTheOldInternalForm) {
    // The 30 digits force a big integer, whose digits are allocated apart from the value. That
    // makes it the form where replacing the internal representation has something to release.
    Value v("123456789012345678901234567890");
    ASSERT_EQ(Parse(v), RUX_OK);
    ASSERT_EQ(v->typePtr, &ruxBignumType);
    // The same value read with other bytes: the big integer must be freed.
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, "5", -1, nullptr, 0), RUX_OK);
    EXPECT_EQ(v->typePtr, &ruxIntType);
    EXPECT_EQ(v->internalRep.longValue, 5);
}

} // namespace
