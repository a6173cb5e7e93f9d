// stringcmd.cpp - the string ensemble on values a script cannot spell: pure
// byte arrays, dictionaries without text and numbers without text.
#include "support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace testsupport;

namespace {

// Invokes one command from its words; the words are held for the call only.
int Invoke(Rux_Interp *interp, std::initializer_list<Rux_Obj *> words) {
    // The elements of an initializer_list are constant, so the words are copied into an array that
    // the evaluation can take.
    std::vector<Rux_Obj *> objv(words);
    // Words fresh from S, Bytes or Dict have a count of zero. Taking a reference here and dropping
    // it after the call frees them, so a caller must not use such a word afterwards unless it
    // holds a reference.
    for (Rux_Obj *objPtr : objv) {
        Rux_IncrRefCount(objPtr);
    }
    int code = Rux_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    for (Rux_Obj *objPtr : objv) {
        Rux_DecrRefCount(objPtr);
    }
    return code;
}

Rux_Obj *S(const char *text) { return Rux_NewStringObj(text, -1); }

Rux_Obj *Bytes(std::initializer_list<unsigned char> bytes) {
    return Rux_NewByteArrayObj(std::data(bytes), static_cast<int>(bytes.size()));
}

// Takes keys and values in turn and needs an even number of them, since the loop reads two per
// step. The dictionary keeps insertion order, which the map test depends on.
Rux_Obj *Dict(std::initializer_list<const char *> pairs) {
    Rux_Obj *dictPtr = Rux_NewDictObj();
    for (auto it = pairs.begin(); it != pairs.end(); it += 2) {
        Rux_DictObjPut(nullptr, dictPtr, S(it[0]), S(it[1]));
    }
    return dictPtr;
}

} // namespace

// At each position the first key in dictionary order that matches wins, not the longest. For abc,
// with a before ab, the a becomes x and bc is copied, giving xbc. With ab first, ab becomes y and
// c is left, giving yc.
TEST(StringCmd, MapReadsADictionaryInItsOwnOrder) {
    TestInterp interp;
    struct Case {
        std::initializer_list<const char *> pairs;
        const char *string;
        const char *expected;
    };
    const Case cases[] = {
        {{"a", "x", "ab", "y"}, "abc", "xbc"},
        {{"ab", "y", "a", "x"}, "abc", "yc"},
        {{"b", "1"}, "abba", "a11a"},
        {{}, "abc", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.string);
        Rux_Obj *mapPtr = Dict(c.pairs);
        // A null bytes pointer shows that the dictionary has no text yet. With text present, the
        // case would no longer test what it is meant to.
        ASSERT_EQ(mapPtr->bytes, nullptr);
        ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("map"), mapPtr, S(c.string)}));
        EXPECT_EQ(c.expected, interp.Result());
    }
}

TEST(StringCmd, ByteArraysAreIndexedMeasuredAndComparedAsBytes) {
    TestInterp interp;
    // Read as UTF-8, 0xC3 0xA9 would be one character. The length of 3 shows that bytes are
    // counted.
    ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("length"), Bytes({0xC3, 0xA9, 0xFF})}));
    EXPECT_EQ("3", interp.Result());

    ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("index"), Bytes({1, 0xFE, 3}), S("1")}));
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    ASSERT_TRUE(RuxIsPureByteArray(resultPtr));
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(resultPtr, &length);
    ASSERT_EQ(1, length);
    EXPECT_EQ(0xFE, bytes[0]);

    // Both ends are included, so 1 to end of four bytes gives the three bytes 2, 3 and 4.
    ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("range"), Bytes({1, 2, 3, 4}), S("1"), S("end")}));
    resultPtr = Rux_GetObjResult(interp);
    ASSERT_TRUE(RuxIsPureByteArray(resultPtr));
    bytes = Rux_GetByteArrayFromObj(resultPtr, &length);
    ASSERT_EQ(3, length);
    EXPECT_EQ(2, bytes[0]);

    struct Case {
        const char *subcommand;
        std::initializer_list<unsigned char> left, right;
        const char *expected;
    };
    // Bytes compare as unsigned values, so 0x01 sorts before 0xFF. When one array begins with the
    // whole of the other, the longer one is greater. A zero byte does not end the comparison: {0,
    // 1} and {0, 2} differ only after it.
    const Case cases[] = {
        {"compare", {0x01}, {0xFF}, "-1"},
        {"compare", {0xFF, 0x00}, {0xFF}, "1"},
        {"compare", {0x80, 0x00}, {0x80, 0x00}, "0"},
        {"equal", {0x00, 0x01}, {0x00, 0x02}, "0"},
        {"equal", {0x00, 0x01}, {0x00, 0x01}, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subcommand);
        ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S(c.subcommand), Bytes(c.left), Bytes(c.right)}));
        EXPECT_EQ(c.expected, interp.Result());
    }

    ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("reverse"), Bytes({1, 2, 3})}));
    resultPtr = Rux_GetObjResult(interp);
    ASSERT_TRUE(RuxIsPureByteArray(resultPtr));
    EXPECT_EQ(3, Rux_GetByteArrayFromObj(resultPtr, nullptr)[0]);
}

TEST(StringCmd, NumbersWithoutTextAreNumbersAtOnce) {
    TestInterp interp;
    struct Case {
        const char *subcommand;
        // A function rather than a ready object, because Invoke frees its words. Each case makes
        // its number just before the call.
        Rux_Obj *(*make)();
        const char *expected;
    };
    // 1LL << 40 is 1099511627776, too large for 32 bits, so it is a wideinteger and an entier but
    // not an integer. A double is no entier even when whole, as 2.0 shows, and of the numbers 1
    // and 2 only 1 is a boolean.
    const Case cases[] = {
        {"double", [] { return Rux_NewDoubleObj(1.5); }, "1"},
        {"double", [] { return Rux_NewIntObj(7); }, "1"},
        {"entier", [] { return Rux_NewWideIntObj(1LL << 40); }, "1"},
        {"entier", [] { return Rux_NewDoubleObj(2.0); }, "0"},
        {"integer", [] { return Rux_NewWideIntObj(1LL << 40); }, "0"},
        {"wideinteger", [] { return Rux_NewWideIntObj(1LL << 40); }, "1"},
        {"boolean", [] { return Rux_NewIntObj(1); }, "1"},
        {"boolean", [] { return Rux_NewIntObj(2); }, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subcommand);
        ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("is"), S(c.subcommand), c.make()}));
        EXPECT_EQ(c.expected, interp.Result());
    }
}

TEST(StringCmd, RepeatBuildsOneBlockOfTheWholeSize) {
    TestInterp interp;
    ASSERT_EQ(RUX_OK, Invoke(interp, {S("string"), S("repeat"), S("abc"), S("7")}));
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    EXPECT_EQ("abcabcabcabcabcabcabc", Text(resultPtr));
    // Seven times three bytes make 21, so the terminating zero sits at index 21, just past the
    // counted text.
    EXPECT_EQ(21, resultPtr->length);
    EXPECT_EQ('\0', resultPtr->bytes[21]);
}
