// format.cpp - the format engine: flags, widths, precisions, sizes and
// conversions over argument values, positional arguments, the error messages
// and codes, rollback of the target, and printf-style native arguments.
#include "ruxInt.h"
#include "support.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

using Args = std::vector<std::string>;

// Result of one Format call. On success errorCode stays empty; on failure text holds the
// interpreter's message instead of formatted output, so code has to be read before text means
// anything.
struct Outcome {
    int code;
    std::string text; // the formatted text, or the error message
    std::string errorCode;
};

// Formats string arguments, as the script-level command sees them.
Outcome Format(const char *format, const Args &args) {
    // A new interpreter for each call keeps the message and error code of one table row from
    // showing up in the next.
    Rux_Interp *interp = Rux_CreateInterp();
    std::vector<Rux_Obj *> objv;
    for (const auto &arg : args) {
        // The explicit length carries the whole std::string across. The reference taken below
        // keeps each argument alive through the call and is matched by the release loop near the
        // end.
        Rux_Obj *objPtr = Rux_NewStringObj(arg.data(), static_cast<int>(arg.size()));
        Rux_IncrRefCount(objPtr);
        objv.push_back(objPtr);
    }
    Outcome outcome;
    Rux_Obj *result = Rux_Format(interp, format, static_cast<int>(objv.size()), objv.data());
    if (result != nullptr) {
        outcome.code = RUX_OK;
        // Rux_Format hands back an object that nobody has claimed yet. The caller takes its own
        // reference before reading it, and dropping that reference then frees it. The text is
        // copied into a std::string before that happens.
        EXPECT_EQ(result->refCount, 0) << format;
        Rux_IncrRefCount(result);
        outcome.text = Text(result);
        Rux_DecrRefCount(result);
    } else {
        outcome.code = RUX_ERROR;
        outcome.text = Rux_GetStringResult(interp);
        // The public handle is cast to the internal Interp to reach the errorCode field. An unset
        // code becomes an empty string, so a missing code shows up as a failed comparison. Message
        // and code are both copied before the interpreter is deleted.
        Rux_Obj *code = reinterpret_cast<Interp *>(interp)->errorCode;
        outcome.errorCode = code == nullptr ? "" : Rux_GetString(code);
    }
    for (Rux_Obj *objPtr : objv) {
        Rux_DecrRefCount(objPtr);
    }
    Rux_DeleteInterp(interp);
    return outcome;
}

// Both powers have all zeros in their low 64 bits, so a conversion that wraps gives 0 while an ll
// conversion gives the full value. 2^70 is 4 * 16^17, hence a 4 and 17 zeros in hexadecimal; 2^64
// is 2 * 8^21, hence a 2 and 21 zeros in octal.
const std::string kTwoTo70 = "1180591620717411303424";
const std::string kTwoTo64 = "18446744073709551616";

// ---------------------------------------------------------------- conversions

TEST(FormatConversions, Table) {
    // One successful call. The arguments are strings, so a numeric conversion has to parse its
    // text first, which is how "0x10" becomes 16 under %d.
    struct Case {
        const char *format;
        Args args;
        std::string expected;
    };
    // Rows that are easy to misread: in "%08.3d" the precision switches zero padding off, so 7
    // becomes five blanks and 007. In "%hd" only the low 16 bits count: 65537 is 65536 + 1 and
    // gives 1, while 32768 gives -32768. "%x" prints a negative value as 64-bit two's complement,
    // but "%llx" prints a minus sign and the magnitude. "%c" of 0 yields the two bytes C0 80, so
    // no zero byte enters the text, and 65536 yields the replacement character U+FFFD. "%2$*s"
    // takes its width from argument 2 and its value from argument 3.
    const Case cases[] = {
        {"%d", {"1", "2"}, "1"},
        {"%i", {"12"}, "12"},
        {"%2$s %1$s", {"a", "b"}, "b a"},
        {"%-5d|", {"42"}, "42   |"},
        {"%05d", {"-42"}, "-0042"},
        {"%+d", {"5"}, "+5"},
        {"% d", {"5"}, " 5"},
        {"%+ d", {"5"}, "+5"},
        {"%.3d", {"7"}, "007"},
        {"%.3d", {"-7"}, "-007"},
        {"%08.3d|", {"7"}, "     007|"},
        {"%ld", {"-9223372036854775808"}, "-9223372036854775808"},
        {"%d", {"18446744073709551615"}, "-1"},
        {"%d", {"0x10"}, "16"},
        {"%u", {"-1"}, "18446744073709551615"},
        {"%x", {"-1"}, "ffffffffffffffff"},
        {"%X", {"48879"}, "BEEF"},
        {"%llx", {"-255"}, "-ff"},
        {"%#X", {"255"}, "0XFF"},
        {"%#o", {"8"}, "010"},
        {"%#o", {"0"}, "0"},
        {"%#.3o", {"8"}, "010"},
        {"%#x", {"0"}, "0x0"},
        {"%#06x", {"255"}, "0x00ff"},
        {"%-#6x|", {"255"}, "0xff  |"},
        {"%+x", {"5"}, "5"},
        {"%b", {"5"}, "101"},
        {"%#b", {"5"}, "0b101"},
        {"%o", {"-1"}, "1777777777777777777777"},
        {"%hd", {"65537"}, "1"},
        {"%hd", {"32768"}, "-32768"},
        {"%hu", {"-1"}, "65535"},
        {"%hx", {"-2"}, "fffe"},
        // Beyond 64 bits: plain conversions wrap, ll ones are exact.
        {"%d", {kTwoTo70}, "0"},
        {"%d", {"-18446744073709551617"}, "-1"},
        {"%lld", {kTwoTo70}, kTwoTo70},
        {"%lld", {"-" + kTwoTo70}, "-" + kTwoTo70},
        {"%lld", {"0"}, "0"},
        {"%+lld", {"5"}, "+5"},
        {"%llx", {kTwoTo70}, "4" + std::string(17, '0')},
        {"%llX", {"-" + kTwoTo70}, "-4" + std::string(17, '0')},
        {"%llo", {kTwoTo64}, "2" + std::string(21, '0')},
        {"%llb", {"18446744073709551617"}, "1" + std::string(63, '0') + "1"},
        {"%#llx", {"-255"}, "-0xff"},
        {"%#llo", {"0"}, "0"},
        {"%.25lld", {kTwoTo70}, "000" + kTwoTo70},
        {"%030lld", {"-" + kTwoTo70}, "-0000000" + kTwoTo70},
        // Characters and strings count characters, not bytes.
        {"%c", {"65"}, "A"},
        {"%c", {"0"}, std::string("\xC0\x80", 2)},
        {"%c", {"65536"}, "\xEF\xBF\xBD"},
        {"%c", {"233"}, "\xC3\xA9"},
        {"%3c|", {"233"}, "  \xC3\xA9|"},
        {"%5s", {"\xC3\xA9"}, "    \xC3\xA9"},
        {"%-3s|", {"\xC3\xA9"}, "\xC3\xA9  |"},
        {"%05s", {"ab"}, "000ab"},
        {"%-05s", {"ab"}, "ab000"},
        {"%-5s|", {"ab"}, "ab   |"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%.2s", {"\xC3\xA9\xC3\xA8\xC3\xA0"}, "\xC3\xA9\xC3\xA8"},
        {"%.0s|", {"abc"}, "|"},
        {"%.9s", {"abc"}, "abc"},
        {"%5.1s|", {"abc"}, "    a|"},
        {"%*d", {"-4", "7"}, "7   "},
        {"%*d", {"4", "7"}, "   7"},
        {"%.*s", {"3", "abcdef"}, "abc"},
        {"%.*s|", {"-3", "abcdef"}, "|"},
        {"%*.*s|", {"5", "2", "abcdef"}, "   ab|"},
        {"%2$*s|", {"x", "4", "ab"}, "  ab|"},
        {"%1$s%1$s", {"ab"}, "abab"},
        // Floating point goes through the C formatter.
        {"%e", {"12345.678"}, "1.234568e+04"},
        {"%E", {"12345.678"}, "1.234568E+04"},
        {"%G", {"1e-10"}, "1E-10"},
        {"%g", {"100000"}, "100000"},
        {"%g", {"1e6"}, "1e+06"},
        {"%f", {"1"}, "1.000000"},
        {"%.3f", {"2.0005"}, "2.001"},
        {"%010.3f", {"-3.14159"}, "-00003.142"},
        {"%-8.2f|", {"3.14159"}, "3.14    |"},
        {"%+.1e", {"0"}, "+0.0e+00"},
        {"%#.0f", {"3"}, "3."},
        {"%f", {"7"}, "7.000000"},
        {"%.1f", {kTwoTo70}, kTwoTo70 + ".0"},
        {"%E", {"Inf"}, "INF"},
        {"%f", {"-Inf"}, "-inf"},
        // Literal text and percent signs.
        {"", {}, ""},
        {"plain text", {}, "plain text"},
        {"%%", {}, "%"},
        {"100%% of %s", {"it"}, "100% of it"},
        {"a%%%d%%b", {"1"}, "a%1%b"},
        {"\xC3\xA9%s\xC3\xA8", {"-"}, "\xC3\xA9-\xC3\xA8"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. If a row fails to
    // format, outcome.text is the error message, which the first expectation prints.
    for (const Case &c : cases) {
        Outcome outcome = Format(c.format, c.args);
        EXPECT_EQ(outcome.code, RUX_OK) << c.format << ": " << outcome.text;
        EXPECT_EQ(outcome.text, c.expected) << c.format;
    }
}

TEST(FormatConversions, NumericValuesWithoutText) {
    // These values are built from numbers instead of strings, so the conversions start from the
    // numeric form, which Format above cannot exercise.
    Rux_Obj *objv[] = {Rux_NewLongObj(-255), Rux_NewDoubleObj(0.5), Rux_NewIntObj(233)};
    for (Rux_Obj *objPtr : objv) {
        Rux_IncrRefCount(objPtr);
    }
    // Three objects fill five slots, so -255 and 233 are each read by two different conversions,
    // and the first reading must not disturb the second. As a 64-bit pattern -255 is
    // ffffffffffffff01; the ll form gives -ff. The temporary vector lives until the end of the
    // full expression, so its data pointer stays valid during the call.
    Rux_Obj *result = Rux_Format(nullptr, "%x %llx %.2f %c %d", 5,
                                 std::vector<Rux_Obj *>{objv[0], objv[0], objv[1], objv[2],
                                                        objv[2]}
                                     .data());
    ASSERT_NE(result, nullptr);
    Rux_IncrRefCount(result);
    EXPECT_EQ(Text(result), "ffffffffffffff01 -ff 0.50 \xC3\xA9 233");
    Rux_DecrRefCount(result);
    for (Rux_Obj *objPtr : objv) {
        Rux_DecrRefCount(objPtr);
    }
}

TEST(FormatConversions, LongPrecisionAndWidth) {
    // Precision 300 for a one-digit number needs 299 leading zeros.
    Outcome zeros = Format("%.300d", {"1"});
    ASSERT_EQ(zeros.code, RUX_OK);
    EXPECT_EQ(zeros.text, std::string(299, '0') + "1");

    Outcome blanks = Format("%1000s|", {"x"});
    ASSERT_EQ(blanks.code, RUX_OK);
    EXPECT_EQ(blanks.text, std::string(999, ' ') + "x|");

    // "1.50" takes four columns, which leaves 596 blanks of the 600.
    Outcome wide = Format("%600.2f", {"1.5"});
    ASSERT_EQ(wide.code, RUX_OK);
    EXPECT_EQ(wide.text, std::string(596, ' ') + "1.50");

    Outcome big = Format("%.400f", {"1e300"});
    ASSERT_EQ(big.code, RUX_OK);
    // 1e300 has 301 digits before the point, then come the point and 400 decimals, 702 characters
    // in all.
    EXPECT_EQ(big.text.size(), 301u + 1 + 400);
    // Only the first two digits are compared, because the double nearest to 1e300 is not exactly
    // that power of ten and its later digits are not all zero.
    EXPECT_EQ(big.text.substr(0, 2), "10");
}

TEST(FormatConversions, HugeBignumDigits) {
    // 2^4000 in hexadecimal: a one and a thousand zeros.
    mp_int big;
    // The number has to be initialised before mp_2expt can store 2^4000 in it.
    ASSERT_EQ(mp_init(&big), MP_OKAY);
    ASSERT_EQ(mp_2expt(&big, 4000), MP_OKAY);
    Rux_Obj *objPtr = Rux_NewBignumObj(&big);
    Rux_IncrRefCount(objPtr);
    // Each hexadecimal digit covers four bits, so 4000 zero bits become 1000 zero digits, while
    // the binary form shows all 4000. The same object is read twice, so the first conversion must
    // leave the value intact for the second.
    Rux_Obj *result = Rux_Format(nullptr, "%llx %llb", 2,
                                 std::vector<Rux_Obj *>{objPtr, objPtr}.data());
    ASSERT_NE(result, nullptr);
    Rux_IncrRefCount(result);
    EXPECT_EQ(Text(result), "1" + std::string(1000, '0') + " 1" + std::string(4000, '0'));
    Rux_DecrRefCount(result);
    Rux_DecrRefCount(objPtr);
}

// ---------------------------------------------------------------- errors

TEST(FormatErrors, MessagesAndCodes) {
    // One failing call with the exact message and error code expected from it.
    struct Case {
        const char *format;
        Args args;
        const char *message;
        const char *errorCode;
    };
    // The messages shared by several rows are named once here, so a change of wording is made in
    // one place.
    const char *kNotEnough = "not enough arguments for all format specifiers";
    const char *kMixed = "cannot mix \"%\" and \"%n$\" conversion specifiers";
    const char *kRange = "\"%n$\" argument index out of range";
    const char *kIncomplete = "format string ended in middle of field specifier";
    const char *kOverflow = "max size for a Rux value exceeded";
    // The rows also fix which error wins. "%q" without arguments reports the bad type, not the
    // missing argument. In "%1$*s" the star uses argument 1 as the width, so the value would be
    // argument 2, which is out of range. In "%lhd" the l is taken as the size, and h is then
    // rejected as a conversion. 2147483648 is one more than INT_MAX; "%+.2147483647d" has a
    // precision equal to INT_MAX, and the sign needs one character more.
    const Case cases[] = {
        {"%d %d", {"1"}, kNotEnough, "RUX FORMAT FIELDVARMISMATCH"},
        {"%s", {}, kNotEnough, "RUX FORMAT FIELDVARMISMATCH"},
        {"%*d", {"5"}, kNotEnough, "RUX FORMAT FIELDVARMISMATCH"},
        {"%.*s", {"5"}, kNotEnough, "RUX FORMAT FIELDVARMISMATCH"},
        {"%1$s %s", {"a", "b"}, kMixed, "RUX FORMAT MIXEDSPECTYPES"},
        {"%s %1$s", {"a", "b"}, kMixed, "RUX FORMAT MIXEDSPECTYPES"},
        {"%3$s", {"a", "b"}, kRange, "RUX FORMAT INDEXRANGE"},
        {"%0$s", {"a"}, kRange, "RUX FORMAT INDEXRANGE"},
        {"%99999999999$s", {"a"}, kRange, "RUX FORMAT INDEXRANGE"},
        {"%1$*s", {"5"}, kRange, "RUX FORMAT INDEXRANGE"},
        {"%q", {"1"}, "bad field specifier \"q\"", "RUX FORMAT BADTYPE"},
        {"%q", {}, "bad field specifier \"q\"", "RUX FORMAT BADTYPE"},
        {"%lhd", {"1"}, "bad field specifier \"h\"", "RUX FORMAT BADTYPE"},
        {"%\xC3\xA9", {"1"}, "bad field specifier \"\xC3\xA9\"", "RUX FORMAT BADTYPE"},
        {"%", {}, kIncomplete, "RUX FORMAT INCOMPLETE"},
        {"abc%", {"1"}, kIncomplete, "RUX FORMAT INCOMPLETE"},
        {"%5", {"1"}, kIncomplete, "RUX FORMAT INCOMPLETE"},
        {"%-#.3ll", {"1"}, kIncomplete, "RUX FORMAT INCOMPLETE"},
        {"%llu", {"1"}, "unsigned bignum format is invalid", "RUX FORMAT BADUNSIGNED"},
        {"%99999999999d", {"1"}, kOverflow, "RUX FORMAT OVERFLOW"},
        {"%2147483648s", {"1"}, kOverflow, "RUX FORMAT OVERFLOW"},
        {"%.2147483647f", {"1"}, kOverflow, "RUX FORMAT OVERFLOW"},
        {"%+.2147483647d", {"1"}, kOverflow, "RUX FORMAT OVERFLOW"},
        // The argument readers keep their own messages and codes.
        {"%.3f", {"NaN"}, "floating point value is Not a Number", "RUX VALUE DOUBLE NAN"},
        {"%d", {"abc"}, "expected integer but got \"abc\"", "RUX VALUE NUMBER"},
        {"%lld", {"1.5"}, "expected integer but got \"1.5\"", "RUX VALUE NUMBER"},
        {"%f", {"abc"}, "expected floating-point number but got \"abc\"", "RUX VALUE NUMBER"},
        {"%c", {"4294967296"}, "integer value too large to represent as non-long integer",
         "ARITH IOVERFLOW {integer value too large to represent as non-long integer}"},
        {"%*d", {"x", "5"}, "expected integer but got \"x\"", "RUX VALUE NUMBER"},
    };
    for (const Case &c : cases) {
        Outcome outcome = Format(c.format, c.args);
        // If a row formats successfully against expectation, the text it produced is printed with
        // the failure.
        EXPECT_EQ(outcome.code, RUX_ERROR) << c.format << " gave " << outcome.text;
        EXPECT_EQ(outcome.text, c.message) << c.format;
        EXPECT_EQ(outcome.errorCode, c.errorCode) << c.format;
    }
}

TEST(FormatErrors, IntegerOfDoubleValue) {
    Rux_Interp *interp = Rux_CreateInterp();
    // Format would pass "2.0" as a string, so the double object is built directly. A value held as
    // a double is refused by %d even when it is whole, and its code ends in INTEGER where the
    // unparsable strings in the table above give NUMBER.
    Rux_Obj *arg = Rux_NewDoubleObj(2.0);
    Rux_IncrRefCount(arg);
    EXPECT_EQ(Rux_Format(interp, "%d", 1, &arg), nullptr);
    EXPECT_STREQ(Rux_GetStringResult(interp), "expected integer but got \"2.0\"");
    EXPECT_STREQ(Rux_GetString(reinterpret_cast<Interp *>(interp)->errorCode),
                 "RUX VALUE INTEGER");
    Rux_DecrRefCount(arg);
    Rux_DeleteInterp(interp);
}

TEST(FormatErrors, TargetKeepsItsTextAfterFailure) {
    // A format that fails late, and how many of the three prepared arguments are passed with it.
    // The second row passes only 2, so its last %s finds nothing.
    struct Case {
        const char *format;
        int objc;
    };
    // Failures in the third specifier, after text and conversions were
    // appended: a bad type, a missing argument, a bad value, an overflow.
    const Case cases[] = {
        {"<%s|%d|%q>", 3},
        {"<%s|%d|%s>", 2},
        {"<%s|%d|%d>", 3},
        {"<%s|%d|%2147483640s>", 3},
    };
    for (const Case &c : cases) {
        // The é takes two bytes, so the prefix is 10 bytes but 9 characters. A rollback that mixed
        // up the two counts would cut the text at the wrong place.
        const char *prefix = "before \xC3\xA9 ";
        Rux_Obj *target = Rux_NewStringObj(prefix, -1);
        Rux_IncrRefCount(target);
        // With both forms present, a rollback has to restore the two together; a stale 16-bit form
        // could show through the character count checked below.
        Rux_GetUnicode(target); // give the target its 16-bit form too
        const Rux_UniChar wide[] = {0x4E2D, 0x6587};
        // The first argument is built from 16-bit characters, so the text appended before the
        // failure comes from a wide value. In the overflow row, the 9 characters of the prefix and
        // the 7 of "<", two wide characters, "|42|" are already present, and 16 + 2147483640
        // exceeds INT_MAX although the width alone fits.
        Rux_Obj *objv[] = {Rux_NewUnicodeObj(wide, 2), Rux_NewLongObj(42),
                           Rux_NewStringObj("x", 1)};
        for (Rux_Obj *objPtr : objv) {
            Rux_IncrRefCount(objPtr);
        }
        EXPECT_EQ(Rux_AppendFormatToObj(nullptr, target, c.format, c.objc, objv), RUX_ERROR)
            << c.format;
        EXPECT_EQ(Text(target), prefix) << c.format;
        // Text compares the bytes; this compares the length in characters, so both views of the
        // target must be back to their earlier state.
        EXPECT_EQ(Rux_GetCharLength(target), 9) << c.format;
        for (Rux_Obj *objPtr : objv) {
            Rux_DecrRefCount(objPtr);
        }
        Rux_DecrRefCount(target);
    }
}

TEST(FormatErrors, EmptyTargetStaysEmptyAfterBinaryWasAppended) {
    const unsigned char bytes[] = {0x01, 0xFF};
    // Binary data appended to an empty target can stay binary, as BinaryOntoEmptyStaysBinary
    // shows, so undoing it has to work for a target that may no longer hold text.
    Rux_Obj *arg = Rux_NewByteArrayObj(bytes, 2);
    Rux_IncrRefCount(arg);
    Rux_Obj *target = Rux_NewObj();
    Rux_IncrRefCount(target);
    // The %s succeeds first and uses up the only argument; the failure then comes from the unknown
    // type q. The target must end up with neither the bytes nor a text form of them.
    EXPECT_EQ(Rux_AppendFormatToObj(nullptr, target, "%s%q", 1, &arg), RUX_ERROR);
    EXPECT_EQ(Text(target), "");
    Rux_DecrRefCount(target);
    Rux_DecrRefCount(arg);
}

TEST(FormatErrors, ErrorWithoutInterpreterOnlyFails) {
    Rux_Obj *target = Rux_NewStringObj("keep", -1);
    Rux_IncrRefCount(target);
    // With a null interpreter there is nowhere to leave a message, so the return code is the only
    // report. The argument array is null as well, so the count of 0 has to be noticed before any
    // element is read.
    EXPECT_EQ(Rux_AppendFormatToObj(nullptr, target, "%d", 0, nullptr), RUX_ERROR);
    EXPECT_EQ(Text(target), "keep");
    Rux_DecrRefCount(target);
}

TEST(FormatErrors, SharedTargetPanics) {
    Rux_Obj *target = Rux_NewStringObj("x", -1);
    // The second reference is what makes the target shared. Appending changes the object in place,
    // which would be visible to every holder.
    Rux_IncrRefCount(target);
    Rux_IncrRefCount(target);
    // EXPECT_DEATH runs the call in a child process, so in this process the target survives with
    // both references, and both are released below. "%%" needs no arguments, so sharing is the
    // only reason to stop.
    EXPECT_DEATH(Rux_AppendFormatToObj(nullptr, target, "%%", 0, nullptr),
                 "Rux_AppendFormatToObj called with shared object");
    Rux_DecrRefCount(target);
    Rux_DecrRefCount(target);
}

// ---------------------------------------------------------------- appending

TEST(FormatAppend, AppendsAfterExistingText) {
    Rux_Obj *target = Rux_NewStringObj("x=", -1);
    // Exactly one reference: the target is kept alive but still counts as unshared, which
    // Rux_AppendFormatToObj insists on.
    Rux_IncrRefCount(target);
    Rux_Obj *arg = Rux_NewStringObj("5", -1);
    Rux_IncrRefCount(arg);
    // The same argument is read as an integer here and as a string in the next call, where it must
    // still print as 5 and not as the padded 005.
    ASSERT_EQ(Rux_AppendFormatToObj(nullptr, target, "%03d;", 1, &arg), RUX_OK);
    ASSERT_EQ(Rux_AppendFormatToObj(nullptr, target, "%s", 1, &arg), RUX_OK);
    EXPECT_EQ(Text(target), "x=005;5");
    Rux_DecrRefCount(arg);
    Rux_DecrRefCount(target);
}

TEST(FormatAppend, BinaryOntoEmptyStaysBinary) {
    // A zero byte and two bytes above 0x7F are values that would not keep their single-byte form
    // in the UTF-8 used for text here.
    const unsigned char bytes[] = {0x00, 0xFF, 0x80};
    Rux_Obj *arg = Rux_NewByteArrayObj(bytes, 3);
    Rux_IncrRefCount(arg);
    Rux_Obj *result = Rux_Format(nullptr, "%s", 1, &arg);
    ASSERT_NE(result, nullptr);
    Rux_IncrRefCount(result);
    // Purity is tested on its own, since equal bytes would not show that the result stayed binary
    // without a text form.
    EXPECT_TRUE(RuxIsPureByteArray(result));
    int length;
    unsigned char *out = Rux_GetByteArrayFromObj(result, &length);
    // The out pointer refers to storage inside result, so the bytes are copied into a vector and
    // compared before the reference is dropped.
    EXPECT_EQ(std::vector<unsigned char>(out, out + length),
              std::vector<unsigned char>(bytes, bytes + 3));
    Rux_DecrRefCount(result);
    Rux_DecrRefCount(arg);
}

// ---------------------------------------------------------------- native arguments

std::string Printf(Rux_Obj *objPtr) {
    // The object arrives unclaimed from Rux_ObjPrintf. Taking and dropping one reference around
    // the copy frees it, so each expectation can call this inline without cleanup.
    Rux_IncrRefCount(objPtr);
    std::string text = Text(objPtr);
    Rux_DecrRefCount(objPtr);
    return text;
}

TEST(FormatPrintf, NativeArguments) {
    // Through a pointer, which carries no format attribute: the compiler's
    // check knows neither %b nor a %hd given a wider int.
    Rux_Obj *(*const unchecked)(const char *, ...) = Rux_ObjPrintf;
    EXPECT_EQ(Printf(Rux_ObjPrintf("%s is %d", "x", 5)), "x is 5");
    // The expected digits assume a 64-bit long. The l size makes the formatter fetch a long from
    // the argument list; fetching an int would lose the upper half.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%ld", LONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%lx", -1L)), "ffffffffffffffff");
    // 4000000000 is above INT_MAX, so the value has to be fetched as unsigned; the same bits read
    // as a signed int would be negative. The %x case below likewise must not gain leading f digits
    // from sign extension.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%u", 4000000000U)), "4000000000");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%x", 0xDEADBEEFU)), "deadbeef");
    EXPECT_EQ(Printf(unchecked("%b", 5U)), "101");
    // The int arrives whole, and h then keeps its low 16 bits: 65537 - 65536 = 1.
    EXPECT_EQ(Printf(unchecked("%hd", 65537)), "1");
    // A char passed through variable arguments is promoted to int, so %c reads an int here.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%c%c", 'o', 'k')), "ok");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%5.2f|%e", 3.14159, 12345.678)), " 3.14|1.234568e+04");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%%v%u", 3U)), "%v3");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%-4d|%04d", 7, 7)), "7   |0007");
    // The star consumes an int of its own before the value, so 4 is the width and 7 the number
    // printed.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%*d|", 4, 7)), "   7|");
    EXPECT_EQ(Printf(Rux_ObjPrintf("\"%s\"->pc %d", "key", 12)), "\"key\"->pc 12");
}

TEST(FormatPrintf, StringPrecisionCountsBytesAndKeepsCharactersWhole) {
    // Here the precision limits bytes, as in C's printf, whereas "%.2s" in the script-level table
    // counts characters.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.3s", "abcdef")), "abc");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.*s", 2, "abcdef")), "ab");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.*s|", 9, "abc")), "abc|");
    // a, then the first byte of a two-byte character: that byte is dropped.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.2s", "a\xC3\xA9")), "a");
    // Three bytes hold the a and both bytes of é, so nothing is dropped; one byte fewer, as above,
    // loses the whole character.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.3s", "a\xC3\xA9")), "a\xC3\xA9");
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.3s", "\xE4\xB8\xAD")), "\xE4\xB8\xAD");
    // Two of the three bytes do not make a character, so the result is empty instead of a broken
    // sequence.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.2s", "\xE4\xB8\xAD")), "");
    // The string stops at its 0 byte whatever the precision.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%.10s|", "ab")), "ab|");
}

TEST(FormatPrintf, AppendsAndReportsFailures) {
    Rux_Obj *target = Rux_NewStringObj("n=", -1);
    Rux_IncrRefCount(target);
    // The return value is not used; the two calls simply build up one text in the same object.
    Rux_AppendPrintfToObj(target, "%d, ", 1);
    Rux_AppendPrintfToObj(target, "%s", "two");
    EXPECT_EQ(Text(target), "n=1, two");
    Rux_DecrRefCount(target);

    // These functions report a failure as text in the returned object: the original format
    // followed by the argument values, separated by blanks. The second argument is listed although
    // the failure is already in the first conversion.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%f and %s", std::nan(""), "x")),
              "Unable to format \"%f and %s\" with supplied arguments: NaN x");
    // Unsigned ll is refused for native arguments just as for script values, yet the argument
    // itself is still fetched and shown as 1.
    EXPECT_EQ(Printf(Rux_ObjPrintf("%llu", 1LL)),
              "Unable to format \"%llu\" with supplied arguments: 1");
}

} // namespace
