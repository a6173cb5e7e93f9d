// numobj.cpp - integer, double and boolean values: constructors, setters,
// the getters with their exact messages and error codes, and the boolean
// words.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <limits.h>
#include <math.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// ------------------------------------------------------ making numbers

TEST(NumberValue, ConstructorsLeaveNoStringForm) {
    // The case table below borrows plain pointers from these Value objects, so they must stay in
    // scope until the loop ends. Each one holds a single reference, which is the refCount of 1 the
    // loop expects.
    Value i(Rux_NewIntObj(-5));
    Value l(Rux_NewLongObj(LONG_MIN));
    Value w(Rux_NewWideIntObj(INT64_MAX));
    // Any nonzero argument is stored as 1, so 5 gives an integer value whose text is "1". There is
    // no separate type for a boolean made from a number.
    Value b(Rux_NewBooleanObj(5));
    Value d(Rux_NewDoubleObj(2.5));
    Value dl(Rux_DbNewLongObj(3, "x.c", 1));
    Value dw(Rux_DbNewWideIntObj(4, "x.c", 1));
    Value db(Rux_DbNewBooleanObj(0, "x.c", 1));
    Value dd(Rux_DbNewDoubleObj(-1.0, "x.c", 1));
    // Since objPtr takes no reference of its own, building the table leaves the counts unchanged.
    struct Case {
        Rux_Obj *objPtr;
        const Rux_ObjType *type;
        const char *text;
    };
    const Case cases[] = {
        {i, &ruxIntType, "-5"},
        {l, &ruxIntType, "-9223372036854775808"},
        {w, &ruxIntType, "9223372036854775807"},
        {b, &ruxIntType, "1"},
        {d, &ruxDoubleType, "2.5"},
        {dl, &ruxIntType, "3"},
        {dw, &ruxIntType, "4"},
        {db, &ruxIntType, "0"},
        {dd, &ruxDoubleType, "-1.0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.objPtr->refCount, 1);
        EXPECT_EQ(c.objPtr->typePtr, c.type);
        // This check has to come before Rux_GetString, which creates the text on demand and fills
        // in bytes and length. Asking for the string first would make the null check fail for each
        // row.
        EXPECT_EQ(c.objPtr->bytes, nullptr);
        EXPECT_STREQ(Rux_GetString(c.objPtr), c.text);
        EXPECT_EQ(c.objPtr->length, static_cast<int>(strlen(c.text)));
    }
}

// The value starts as a parsed 30-digit integer, so the first setter has both an old text and an
// old big integer to replace. The later setters then run on the same value, each over the form the
// one before it left.
TEST(NumberValue, SettersReplaceTextAndInternalForm) {
    Value v("123456789012345678901234567890");
    // With a null text and a length of -1 the parser reads the value's own string form to its end.
    ASSERT_EQ(RuxParseNumber(nullptr, v, nullptr, nullptr, -1, nullptr, 0), RUX_OK);
    ASSERT_EQ(v->typePtr, &ruxBignumType);

    Rux_SetIntObj(v, -7);
    EXPECT_EQ(v->typePtr, &ruxIntType);
    // If the old text survived here, Rux_GetString would return the 30 digits instead of "-7".
    EXPECT_EQ(v->bytes, nullptr);
    EXPECT_STREQ(Rux_GetString(v), "-7");

    Rux_SetDoubleObj(v, 0.5);
    EXPECT_EQ(v->typePtr, &ruxDoubleType);
    EXPECT_STREQ(Rux_GetString(v), "0.5");

    Rux_SetBooleanObj(v, -3);
    // The stored number itself is checked, as the normalising happens in the setter: -3 becomes 1
    // before any text is made.
    EXPECT_EQ(v->internalRep.longValue, 1);
    Rux_SetLongObj(v, LONG_MAX);
    EXPECT_STREQ(Rux_GetString(v), "9223372036854775807");
    Rux_SetWideIntObj(v, -1);
    EXPECT_STREQ(Rux_GetString(v), "-1");
}

using Setter = void (*)(Rux_Obj *);
// The name doubles as the start of the expected panic message, so it must match the function
// called by set exactly.
struct SetterCase {
    const char *name;
    Setter set;
};
// The setters take different second parameter types, so each is wrapped in a lambda that captures
// nothing and therefore converts to the common Setter pointer.
const SetterCase kSetters[] = {
    {"Rux_SetIntObj", [](Rux_Obj *o) { Rux_SetIntObj(o, 1); }},
    {"Rux_SetLongObj", [](Rux_Obj *o) { Rux_SetLongObj(o, 1); }},
    {"Rux_SetWideIntObj", [](Rux_Obj *o) { Rux_SetWideIntObj(o, 1); }},
    {"Rux_SetBooleanObj", [](Rux_Obj *o) { Rux_SetBooleanObj(o, 1); }},
    {"Rux_SetDoubleObj", [](Rux_Obj *o) { Rux_SetDoubleObj(o, 1.0); }},
};

// EXPECT_DEATH runs its statement in a child process. The abort ends only that child, so the loop
// goes on in the parent with the value unharmed. Googletest runs suites whose names end in
// DeathTest ahead of the others.
TEST(NumberValueDeathTest, SettersRefuseSharedValues) {
    for (const SetterCase &c : kSetters) {
        Value v("5");
        // A second reference is what makes the value shared. It has to be dropped again after the
        // check so that the count balances when the Value goes out of scope.
        Rux_IncrRefCount(v);
        EXPECT_DEATH(c.set(v), std::string(c.name) + " called with shared object");
        Rux_DecrRefCount(v);
    }
}

// The name "boolean" leads to oldBooleanType and not to ruxBooleanType, which is the type the
// getters leave on a word such as "yes". The conversion tests further down build on that
// difference.
TEST(NumberValue, RegistryKnowsTheRegisteredTypesOnly) {
    EXPECT_EQ(Rux_GetObjType("int"), &ruxIntType);
    EXPECT_EQ(Rux_GetObjType("double"), &ruxDoubleType);
    EXPECT_EQ(Rux_GetObjType("boolean"), &oldBooleanType);
    EXPECT_EQ(Rux_GetObjType("booleanString"), nullptr);
}

// ---------------------------------------------------------- integers

struct IntGetCase {
    const char *text;
    int value;
};

// A magnitude up to 4294967295 is accepted with either sign and cut to its low 32 bits. So
// 4294967295 is 0xFFFFFFFF and reads as -1, its negative reads as 1, and 2147483648 becomes
// INT_MIN. A leading zero means octal, which is why "012" gives 10.
TEST(GetInt, ReadsAnyIntegerWithinThirtyTwoBits) {
    const IntGetCase cases[] = {
        {"4294967295", -1}, {"-4294967295", 1}, {"2147483648", INT_MIN},
        {"012", 10},        {" 12 ", 12},       {"0x10", 16},
        {"-0b11", -3},
    };
    for (const IntGetCase &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        // Zero is not the expected answer of any row, so a getter that returns RUX_OK without
        // storing a number is caught.
        int value = 0;
        ASSERT_EQ(Rux_GetIntFromObj(nullptr, v, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
        value = 0;
        ASSERT_EQ(Rux_GetInt(nullptr, c.text, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
    }
}

// The table type is shared by the integer, double and boolean failure tests. The error code is
// compared as one string, with the braces that a list puts around an element containing spaces.
struct ErrorCase {
    const char *text;
    const char *message;
    const char *errorCode;
};

// Two limits have their own messages. 4294967296 is 2^32, which fits a long but not 32 bits, and
// is reported as too large for a non-long integer. 18446744073709551616 is 2^64, which is too
// large for the long read as well and gets the shorter message.
TEST(GetInt, FailuresCarryTheirMessages) {
    const ErrorCase cases[] = {
        {"4294967296", "integer value too large to represent as non-long integer",
         "ARITH IOVERFLOW {integer value too large to represent as non-long integer}"},
        {"-4294967296", "integer value too large to represent as non-long integer",
         "ARITH IOVERFLOW {integer value too large to represent as non-long integer}"},
        {"18446744073709551616", "integer value too large to represent",
         "ARITH IOVERFLOW {integer value too large to represent}"},
        {"1.5", "expected integer but got \"1.5\"", "RUX VALUE NUMBER"},
        {"08", "expected integer but got \"08\"", "RUX VALUE NUMBER"},
        {"x", "expected integer but got \"x\"", "RUX VALUE NUMBER"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        TestInterp interp;
        Value v(c.text);
        // The 99 must still be there afterwards, since a failing getter may not touch the caller's
        // variable.
        int value = 99;
        ASSERT_EQ(Rux_GetIntFromObj(interp, v, &value), RUX_ERROR);
        EXPECT_EQ(value, 99);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);

        // A fresh interpreter is used so that the message left by the first getter cannot satisfy
        // the check on the second.
        TestInterp interp2;
        ASSERT_EQ(Rux_GetInt(interp2, c.text, &value), RUX_ERROR);
        EXPECT_EQ(interp2.Result(), c.message);
        // A null interpreter is allowed on failure too, in which case the return code is all the
        // caller gets.
        EXPECT_EQ(Rux_GetInt(nullptr, c.text, &value), RUX_ERROR);
    }
}

struct LongGetCase {
    const char *text;
    long value;
};

// Integers wider than a long are accepted as long as the magnitude stays below 2^64, and keep
// their low 64 bits. 18446744073709551615 is 2^64 - 1 and reads as -1, while 9223372036854775808
// is 2^63 and reads as LONG_MIN. The expected values assume a 64-bit long.
TEST(GetLong, BigIntegersBelowTwoToTheSixtyFourWrap) {
    const LongGetCase cases[] = {
        {"18446744073709551615", -1},
        {"-18446744073709551615", 1},
        {"-9223372036854775808", LONG_MIN},
        {"9223372036854775808", LONG_MIN},
        {"9223372036854775807", LONG_MAX},
        {"0xFFFFFFFFFFFFFFFE", -2},
    };
    for (const LongGetCase &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        long value = 0;
        ASSERT_EQ(Rux_GetLongFromObj(nullptr, v, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
        // The value has already been read once, so the wide getter starts from what the first
        // getter left behind and must still reach the same number.
        Rux_WideInt wide = 0;
        ASSERT_EQ(Rux_GetWideIntFromObj(nullptr, v, &wide), RUX_OK);
        EXPECT_EQ(wide, c.value);
    }
}

// 2^64 is the first magnitude that needs 65 bits, and the limit is the same on the negative side.
TEST(GetLong, TwoToTheSixtyFourIsTooLarge) {
    for (const char *text : {"18446744073709551616", "-18446744073709551616"}) {
        TestInterp interp;
        Value v(text);
        long value;
        ASSERT_EQ(Rux_GetLongFromObj(interp, v, &value), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "integer value too large to represent");
        EXPECT_EQ(interp.ErrorCode(), "ARITH IOVERFLOW {integer value too large to represent}");
        EXPECT_EQ(v->typePtr, &ruxBignumType) << "the parsed big integer stays";
    }
}

// A double is refused even when it is a whole number such as 2.0. The error code ends in INTEGER
// here, whereas a text that fails to parse gives NUMBER. The value keeps its double form, so the
// second getter meets the same situation.
TEST(GetLong, DoubleIsNotAnInteger) {
    TestInterp interp;
    Value v(Rux_NewDoubleObj(2.0));
    long value;
    ASSERT_EQ(Rux_GetLongFromObj(interp, v, &value), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "expected integer but got \"2.0\"");
    EXPECT_EQ(interp.ErrorCode(), "RUX VALUE INTEGER");
    EXPECT_EQ(v->typePtr, &ruxDoubleType);

    TestInterp interp2;
    int i;
    ASSERT_EQ(Rux_GetIntFromObj(interp2, v, &i), RUX_ERROR);
    EXPECT_EQ(interp2.Result(), "expected integer but got \"2.0\"");
}

TEST(GetLong, SecondReadUsesTheCachedInteger) {
    Value v("0x7b");
    long value;
    ASSERT_EQ(Rux_GetLongFromObj(nullptr, v, &value), RUX_OK);
    EXPECT_EQ(v->typePtr, &ruxIntType);
    // 0x7b is 123, so a getter that went back to the text would return 123 and not the 321 planted
    // here.
    v->internalRep.longValue = 321; // not reparsed: the text is not looked at
    ASSERT_EQ(Rux_GetLongFromObj(nullptr, v, &value), RUX_OK);
    EXPECT_EQ(value, 321);
}

// ------------------------------------------------------------ doubles

struct DoubleGetCase {
    const char *text;
    double value;
};

// Plain equality is enough, because the doubles expected here are exactly representable;
// 18446744073709551616, for example, is 2^64, a power of two.
TEST(GetDouble, ReadsEveryNumber) {
    const DoubleGetCase cases[] = {
        {"0x10", 16.0}, {"1e3", 1000.0}, {"-2.5", -2.5}, {" 7 ", 7.0},
        {"18446744073709551616", 18446744073709551616.0}, {"-Inf", -HUGE_VAL},
    };
    for (const DoubleGetCase &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        double value = 0;
        ASSERT_EQ(Rux_GetDoubleFromObj(nullptr, v, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
        value = 0;
        ASSERT_EQ(Rux_GetDouble(nullptr, c.text, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
    }
    // Reading an integer value as a double converts only the result. The value stays an integer,
    // so later integer reads still work on it.
    Value i(Rux_NewLongObj(-3));
    double value;
    ASSERT_EQ(Rux_GetDoubleFromObj(nullptr, i, &value), RUX_OK);
    EXPECT_EQ(value, -3.0);
    EXPECT_EQ(i->typePtr, &ruxIntType);
}

// "NaN" is a well-formed number that the getter refuses afterwards, hence its own message and
// code. The other two texts fail in the parse.
TEST(GetDouble, FailuresCarryTheirMessages) {
    const ErrorCase cases[] = {
        {"NaN", "floating point value is Not a Number", "RUX VALUE DOUBLE NAN"},
        {"abc", "expected floating-point number but got \"abc\"", "RUX VALUE NUMBER"},
        {"1.5.", "expected floating-point number but got \"1.5.\"", "RUX VALUE NUMBER"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        TestInterp interp;
        double value = 9.0;
        ASSERT_EQ(Rux_GetDouble(interp, c.text, &value), RUX_ERROR);
        EXPECT_EQ(value, 9.0);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
    }
}

// ----------------------------------------------------------- booleans

struct BoolCase {
    const char *text;
    int value;
};

// Any unambiguous beginning of a word counts, in any mix of case. Two letters are needed to tell
// "on" from "off", so "of" is accepted.
const BoolCase kBooleanWords[] = {
    {"f", 0},  {"fa", 0},  {"FALSE", 0}, {"n", 0},    {"no", 0},   {"y", 1},
    {"Ye", 1}, {"yes", 1}, {"on", 1},    {"of", 0},   {"off", 0},  {"true", 1},
    {"tRuE", 1}, {"t", 1}, {"0", 0},     {"1", 1},    {"ON", 1},   {"oFF", 0},
};

// "o" could begin either "on" or "off" and is refused. Spaces around a word are not skipped, and
// of the numbers only the single digits 0 and 1 pass. "2" and "0x1" are listed here although the
// value getter accepts them.
const char *const kNotBooleanWords[] = {
    "o", "nay", "truee", " yes", "yes ", "2", "0x1", "", "10", "falsee", "01", "tr ue", "x",
};

TEST(Boolean, WordsAndDigits) {
    for (const BoolCase &c : kBooleanWords) {
        SCOPED_TRACE(c.text);
        // The start value is -1 because both 0 and 1 are real answers.
        int value = -1;
        ASSERT_EQ(Rux_GetBoolean(nullptr, c.text, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
        Value v(c.text);
        value = -1;
        ASSERT_EQ(Rux_GetBooleanFromObj(nullptr, v, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
        // Looking at the first character is sufficient, as "0" and "1" are the only entries that
        // begin with a digit. Those become integers, and the words get the boolean type.
        EXPECT_EQ(v->typePtr, (c.text[0] == '0' || c.text[0] == '1') ? &ruxIntType : &ruxBooleanType);
        EXPECT_STREQ(v->bytes, c.text) << "the word keeps its text";
    }
}

TEST(Boolean, OnlyWordsAndDigitsPassTheStringGetter) {
    for (const char *text : kNotBooleanWords) {
        // The quotes make the empty text and those with spaces at an end recognisable in the
        // trace.
        SCOPED_TRACE(std::string("'") + text + "'");
        TestInterp interp;
        int value = -1;
        ASSERT_EQ(Rux_GetBoolean(interp, text, &value), RUX_ERROR);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(interp.Result(), std::string("expected boolean value but got \"") + text + "\"");
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE BOOLEAN");
    }
}

TEST(Boolean, MessageQuotesAtMostFiftyBytes) {
    TestInterp interp;
    // The three-byte character fills bytes 49 to 51, so a cut at 50 would split it. The quote
    // therefore backs up to the 48 bytes before it.
    std::string text = std::string(48, 'y') + "\xE2\x82\xAC" + std::string(100, 'z');
    int value;
    ASSERT_EQ(Rux_GetBoolean(interp, text.c_str(), &value), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "expected boolean value but got \"" + std::string(48, 'y') + "\"");
}

// A text that is no boolean word is tried as a number, and every nonzero number is true. "-0.0"
// compares equal to zero and is false. "08.5" passes because its fraction makes it a decimal
// number despite the leading zero.
TEST(Boolean, AnyNumberIsABooleanForTheValueGetter) {
    const BoolCase cases[] = {{"0x0", 0}, {"1e3", 1}, {"-0.0", 0}, {"2", 1}, {"0x1", 1},
                              {"123456789012345678901234567890", 1}, {"08.5", 1}};
    for (const BoolCase &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        int value = -1;
        ASSERT_EQ(Rux_GetBooleanFromObj(nullptr, v, &value), RUX_OK);
        EXPECT_EQ(value, c.value);
    }
    Value i(Rux_NewLongObj(5));
    Value d(Rux_NewDoubleObj(0.0));
    int value = -1;
    ASSERT_EQ(Rux_GetBooleanFromObj(nullptr, i, &value), RUX_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(Rux_GetBooleanFromObj(nullptr, d, &value), RUX_OK);
    EXPECT_EQ(value, 0);
}

// The value getter reports the parser's NUMBER code for a bad text, where the string getter
// reports BOOLEAN. A NaN parses but has no truth value, so it fails with the code for NaN.
TEST(Boolean, ValueGetterFailures) {
    const ErrorCase cases[] = {
        {"NaN", "floating point value is Not a Number", "RUX VALUE DOUBLE NAN"},
        {"maybe", "expected boolean value but got \"maybe\"", "RUX VALUE NUMBER"},
        {"08", "expected boolean value but got \"08\" (looks like invalid octal number)",
         "RUX VALUE NUMBER"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        TestInterp interp;
        Value v(c.text);
        int value = -1;
        ASSERT_EQ(Rux_GetBooleanFromObj(interp, v, &value), RUX_ERROR);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
    }
}

TEST(Boolean, WordKeepsItsText) {
    Value v("Off");
    int value = -1;
    ASSERT_EQ(Rux_GetBooleanFromObj(nullptr, v, &value), RUX_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(v->typePtr, &ruxBooleanType);
    EXPECT_STREQ(Rux_GetString(v), "Off");
}

// Conversion by type looks at numbers without text strictly: only 0 and 1.
TEST(Boolean, ConversionByTypeAcceptsOnlyZeroAndOneWithoutText) {
    // This is oldBooleanType, yet converting to it never leaves that type on the value: a number
    // stays an integer and a word gets ruxBooleanType.
    const Rux_ObjType *booleanType = Rux_GetObjType("boolean");
    {
        Value v(Rux_NewLongObj(1));
        ASSERT_EQ(Rux_ConvertToType(nullptr, v, booleanType), RUX_OK);
        EXPECT_EQ(v->typePtr, &ruxIntType);
        EXPECT_EQ(v->bytes, nullptr);
    }
    {
        Value v("yes");
        ASSERT_EQ(Rux_ConvertToType(nullptr, v, booleanType), RUX_OK);
        EXPECT_EQ(v->typePtr, &ruxBooleanType) << "never the registered older type";
    }
    struct Case {
        Rux_Obj *objPtr;
        const char *text;
    };
    mp_int big;
    ASSERT_EQ(mp_init(&big), MP_OKAY);
    // The shift turns 1 into 2^70, which is 1180591620717411303424 and far outside a long.
    mp_set(&big, 1);
    ASSERT_EQ(mp_mul_2d(&big, 70, &big), MP_OKAY);
    Value two(Rux_NewLongObj(2));
    // The double is numerically one and is refused all the same: without a text, only an integer 0
    // or 1 passes.
    Value half(Rux_NewDoubleObj(1.0));
    Value huge(Rux_NewBignumObj(&big));
    const Case failures[] = {{two, "2"}, {half, "1.0"}, {huge, "1180591620717411303424"}};
    for (const Case &c : failures) {
        TestInterp interp;
        ASSERT_EQ(Rux_ConvertToType(interp, c.objPtr, &ruxBooleanType), RUX_ERROR);
        EXPECT_EQ(interp.Result(), std::string("expected boolean value but got \"") + c.text + "\"");
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE BOOLEAN");
    }
}

// ------------------------------------------------------- type operations

TEST(Conversion, IntAndDoubleSetFromAny) {
    {
        Value v(" 42 ");
        ASSERT_EQ(Rux_ConvertToType(nullptr, v, &ruxIntType), RUX_OK);
        EXPECT_EQ(v->typePtr, &ruxIntType);
        EXPECT_EQ(v->internalRep.longValue, 42);
    }
    {
        TestInterp interp;
        Value v("1.5");
        ASSERT_EQ(Rux_ConvertToType(interp, v, &ruxIntType), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected integer but got \"1.5\"");
    }
    {
        // Success does not promise that doubleValue is filled in. A caller that converts to the
        // double type has to look at typePtr before it reads the internal form.
        Value v("12");
        ASSERT_EQ(Rux_ConvertToType(nullptr, v, &ruxDoubleType), RUX_OK);
        EXPECT_EQ(v->typePtr, &ruxIntType) << "a double conversion keeps an integer";
    }
    {
        Value v("1.25");
        ASSERT_EQ(Rux_ConvertToType(nullptr, v, &ruxDoubleType), RUX_OK);
        EXPECT_EQ(v->typePtr, &ruxDoubleType);
        EXPECT_EQ(v->internalRep.doubleValue, 1.25);
    }
    {
        TestInterp interp;
        Value v("one");
        ASSERT_EQ(Rux_ConvertToType(interp, v, &ruxDoubleType), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected floating-point number but got \"one\"");
    }
}

// The first value has no text, so its copy shows that the internal form is carried over. The
// second has text and a cached integer, and both must arrive in the copy.
TEST(Conversion, DuplicatesShareNothing) {
    Value d(Rux_NewDoubleObj(0.25));
    Value copy(Rux_DuplicateObj(d));
    EXPECT_EQ(copy->typePtr, &ruxDoubleType);
    EXPECT_EQ(copy->internalRep.doubleValue, 0.25);
    Value i("77");
    long value;
    // This read gives the value its integer form; before it, there would be only text to
    // duplicate.
    ASSERT_EQ(Rux_GetLongFromObj(nullptr, i, &value), RUX_OK);
    Value copy2(Rux_DuplicateObj(i));
    EXPECT_EQ(copy2->typePtr, &ruxIntType);
    EXPECT_STREQ(copy2->bytes, "77");
}

// ------------------------------------------------------- number kinds

TEST(NumberKind, PointsAtTheNumberAndNamesItsKind) {
    {
        Value v("5");
        Rux_ClientData data;
        int kind;
        ASSERT_EQ(RuxGetNumberFromObj(nullptr, v, &data, &kind), RUX_OK);
        EXPECT_EQ(kind, RUX_NUMBER_LONG);
        EXPECT_EQ(*static_cast<long *>(data), 5);
        // The pointer leads into the value itself, so it is good only while the value lives and
        // keeps this internal form.
        EXPECT_EQ(data, &v->internalRep.longValue);
    }
    {
        Value v("1.5");
        Rux_ClientData data;
        int kind;
        ASSERT_EQ(RuxGetNumberFromObj(nullptr, v, &data, &kind), RUX_OK);
        EXPECT_EQ(kind, RUX_NUMBER_DOUBLE);
        EXPECT_EQ(*static_cast<double *>(data), 1.5);
    }
    {
        // A NaN is a success here and is told apart by its kind, whereas the double getter turns
        // it into an error.
        Value v("-nan");
        Rux_ClientData data;
        int kind;
        ASSERT_EQ(RuxGetNumberFromObj(nullptr, v, &data, &kind), RUX_OK);
        EXPECT_EQ(kind, RUX_NUMBER_NAN);
    }
    {
        Value v("-18446744073709551616");
        Rux_ClientData data;
        int kind;
        ASSERT_EQ(RuxGetNumberFromObj(nullptr, v, &data, &kind), RUX_OK);
        EXPECT_EQ(kind, RUX_NUMBER_BIG);
        auto *big = static_cast<mp_int *>(data);
        // The digit array still belongs to the value, so a caller may read through this mp_int but
        // must not clear it.
        EXPECT_EQ(big->dp, v->internalRep.twoPtrValue.ptr1) << "lent, not copied";
        EXPECT_EQ(big->sign, MP_NEG);
        // The magnitude is 2^64, a one followed by 64 zero bits, which makes 65 bits. The sign is
        // kept apart from it.
        EXPECT_EQ(mp_count_bits(big), 65);
    }
    {
        TestInterp interp;
        Value v("1,5");
        Rux_ClientData data;
        int kind;
        ASSERT_EQ(RuxGetNumberFromObj(interp, v, &data, &kind), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected number but got \"1,5\"");
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE NUMBER");
    }
}

} // namespace
