// stringobj.cpp - string values: character counts and indexing over mixed
// widths, ranges, lengths, the append family with its growth, the 16-bit form
// kept in step, limited appends, reversal, duplication and sharing panics.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

using Chars = std::vector<Rux_UniChar>;

// The record exists only while the value has the string type. A fresh string has no type, so tests
// first ask for its count or its 16-bit form, or convert it.
StringRecord *Rec(Rux_Obj *objPtr) {
    EXPECT_EQ(objPtr->typePtr, &ruxStringType);
    return RuxGetStringRecord(objPtr);
}

// Asking for the characters builds the 16-bit form when it is missing. Checks on hasUnicode or
// bytes therefore belong before this call. The result is a copy and stays valid when the value
// changes.
Chars Unicode(Rux_Obj *objPtr) {
    int n;
    Rux_UniChar *u = Rux_GetUnicodeFromObj(objPtr, &n);
    return Chars(u, u + n);
}

// The explicit count keeps zero characters inside the value, where a length of -1 would stop at
// the first one.
Rux_Obj *NewUnicode(const Chars &chars) {
    return Rux_NewUnicodeObj(chars.data(), static_cast<int>(chars.size()));
}

// ------------------------------------------------------------ creating

TEST(StringNew, LengthRules) {
    struct Case {
        const char *bytes;
        int length;
        std::string text;
    };
    // A length of -1 takes the bytes up to the terminating zero, and other lengths are taken as
    // given. Null bytes give the empty value whatever the length. The last case has a zero byte
    // inside, so its expected text needs an explicit size as well.
    const Case cases[] = {
        {"hello", -1, "hello"},
        {"hello", 3, "hel"},
        {"hello", 0, ""},
        {nullptr, 5, ""},
        {nullptr, -1, ""},
        {"a\0b", 3, std::string("a\0b", 3)},
    };
    for (const Case &c : cases) {
        Value obj(Rux_NewStringObj(c.bytes, c.length));
        // A new string has no type. The record with its counts is made only when something needs
        // it.
        EXPECT_EQ(obj->typePtr, nullptr);
        EXPECT_EQ(Text(obj), c.text);
        if (c.text.empty()) {
            // Empty values point at one shared representation and not at a buffer of their own.
            EXPECT_EQ(obj->bytes, ruxEmptyStringRep);
        }
    }
}

TEST(StringNew, UnicodeValueHasNoStringFormUntilAsked) {
    const Chars chars = {'a', 0xE9, 0x20AC, 0};
    // With -1 the final 0 ends the characters and is not counted, hence the count of 3 below.
    Value obj(Rux_NewUnicodeObj(chars.data(), -1));
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Rec(obj)->numChars, 3);
    EXPECT_TRUE(Rec(obj)->hasUnicode);
    EXPECT_EQ(Text(obj), "a\xC3\xA9\xE2\x82\xAC");

    Value empty(Rux_NewUnicodeObj(chars.data(), 0));
    EXPECT_EQ(Text(empty), "");
    EXPECT_EQ(empty->bytes, ruxEmptyStringRep);
}

// Encoding zero as 0xC0 0x80 keeps zero bytes out of the text, so the expected literal can be
// written as an ordinary C string.
TEST(StringNew, CharacterZeroEncodesAsTwoBytes) {
    const Chars chars = {'x', 0, 'y'};
    Value obj(NewUnicode(chars));
    EXPECT_EQ(Text(obj), std::string("x\xC0\x80y"));
}

// ------------------------------------------------- counting and indexing

struct IndexCase {
    const char *text;
    Chars chars;
};
// The second literal after \xAC is needed because b is a hex digit and would be read as part of
// the escape. That text has seven bytes but four characters. Bytes that form no valid sequence
// count as one character each, with the byte as its value.
const IndexCase kIndexCases[] = {
    {"", {}},
    {"abc", {'a', 'b', 'c'}},
    {"a\xC3\xA9\xE2\x82\xAC" "b", {'a', 0xE9, 0x20AC, 'b'}},
    {"\xE2\x82\xAC\xE2\x82\xAC", {0x20AC, 0x20AC}},
    {"\xC0\x80z", {0, 'z'}},
    {"x\x80y\xC3\xA9", {'x', 0x80, 'y', 0xE9}},       // a stray continuation byte
    {"\xC3\x41", {0xC3, 'A'}},                         // a lead byte without its follower
    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", {0x5E9, 0x5DC, 0x5D5, 0x5DD}},
};

TEST(StringIndex, CountAndCharactersOverMixedWidths) {
    for (const IndexCase &c : kIndexCases) {
        SCOPED_TRACE(c.text);
        Value obj(Rux_NewStringObj(c.text, -1));
        // Counting comes first because it gives the value the string type, which Rec requires, and
        // stores the count checked next.
        EXPECT_EQ(Rux_GetCharLength(obj), static_cast<int>(c.chars.size()));
        EXPECT_EQ(Rec(obj)->numChars, static_cast<int>(c.chars.size()));
        for (size_t i = 0; i < c.chars.size(); i++) {
            EXPECT_EQ(Rux_GetUniChar(obj, static_cast<int>(i)), c.chars[i]) << "index " << i;
        }
        EXPECT_EQ(Unicode(obj), c.chars);
        // The string form survives building the 16-bit form.
        EXPECT_EQ(Text(obj), c.text);
    }
}

// When the count equals the length in bytes, an index is also a byte offset, so the text can be
// read directly. The second value has three bytes and two characters, so index 1 needs the 16-bit
// form.
TEST(StringIndex, OneByteTextIsReadWithoutBuildingTheUnicodeForm) {
    Value obj(Rux_NewStringObj("plain text", -1));
    EXPECT_EQ(Rux_GetUniChar(obj, 6), 't');
    EXPECT_FALSE(Rec(obj)->hasUnicode);

    Value wide(Rux_NewStringObj("a\xC3\xA9", -1));
    EXPECT_EQ(Rux_GetUniChar(wide, 1), 0xE9);
    EXPECT_TRUE(Rec(wide)->hasUnicode);
}

TEST(StringIndex, LatinOneBytesIndexAsTheirOwnCodes) {
    // Every byte below 0xC0 is a character of its own value.
    Value obj(Rux_NewStringObj("\xA0\xBF", -1));
    EXPECT_EQ(Rux_GetCharLength(obj), 2);
    EXPECT_EQ(Rux_GetUniChar(obj, 0), 0xA0);
    EXPECT_EQ(Rux_GetUniChar(obj, 1), 0xBF);
}

// ------------------------------------------------------------------ ranges

TEST(StringRange, CutsCharactersNotBytes) {
    struct Case {
        const char *text;
        // Character indexes, both included.
        int first, last;
        const char *expected;
    };
    // In the four-character text, 1..2 selects a two-byte and a three-byte character, five bytes
    // in all. A last index below the first gives the empty value. For abc, -2..1 is treated as
    // 0..1 and 1..99 as 1..2.
    const Case cases[] = {
        {"hello world", 0, 4, "hello"},
        {"hello world", 6, 10, "world"},
        {"hello", 2, 1, ""},
        {"a\xC3\xA9\xE2\x82\xAC" "b", 1, 2, "\xC3\xA9\xE2\x82\xAC"},
        {"a\xC3\xA9\xE2\x82\xAC" "b", 2, 3, "\xE2\x82\xAC" "b"},
        {"a\xC3\xA9\xE2\x82\xAC" "b", 0, 0, "a"},
        {"a\xC3\xA9\xE2\x82\xAC" "b", 3, 2, ""},
        // Out-of-range indexes are kept inside the value.
        {"abc", -2, 1, "ab"},
        {"abc", 1, 99, "bc"},
        {"a\xC3\xA9", 1, 7, "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.first) + ".." +
                     std::to_string(c.last));
        Value obj(Rux_NewStringObj(c.text, -1));
        Value range(Rux_GetRange(obj, c.first, c.last));
        EXPECT_EQ(Text(range), c.expected);
        EXPECT_EQ(Text(obj), c.text);
    }
}

TEST(StringRange, AsciiRangeKnowsItsCount) {
    Value obj(Rux_NewStringObj("abcdef", -1));
    Value range(Rux_GetRange(obj, 1, 3));
    // A fatal check, since the record must not be read from a value of another type.
    ASSERT_EQ(range->typePtr, &ruxStringType);
    EXPECT_EQ(Rec(range)->numChars, 3);
    EXPECT_EQ(Text(range), "bcd");
}

TEST(StringRange, WideRangeIsAUnicodeValue) {
    Value obj(Rux_NewStringObj("\xE2\x82\xAC" "ab", -1));
    Value range(Rux_GetRange(obj, 0, 1));
    // The range is made from the 16-bit characters, and its text has not been built yet.
    EXPECT_EQ(range->bytes, nullptr);
    EXPECT_EQ(Unicode(range), (Chars{0x20AC, 'a'}));
}

TEST(StringRange, ByteArrayRangeIsAByteArray) {
    const unsigned char bytes[] = {0x00, 0xFF, 0x41, 0x80};
    Value obj(Rux_NewByteArrayObj(bytes, 4));
    Value range(Rux_GetRange(obj, 1, 2));
    EXPECT_TRUE(RuxIsPureByteArray(range));
    // Taking the range must not give the source a string form either, or it would stop being a
    // pure byte array.
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    int length;
    unsigned char *got = Rux_GetByteArrayFromObj(range, &length);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0x41);
}

// ------------------------------------------------------- setting lengths

TEST(StringLength, StringFormLengthIsInBytes) {
    Value obj(Rux_NewStringObj("a\xC3\xA9" "bc", -1));
    // Gives the value both forms, so that shortening has a 16-bit form to throw away.
    Rux_GetUnicode(obj);
    Rux_SetObjLength(obj, 3);
    EXPECT_EQ(Text(obj), "a\xC3\xA9");
    // Cutting the text makes the stored count and characters stale. The count becomes -1, meaning
    // unknown, and is worked out again when it is next asked for: three bytes, two characters.
    EXPECT_EQ(Rec(obj)->numChars, -1);
    EXPECT_FALSE(Rec(obj)->hasUnicode);
    EXPECT_EQ(Rux_GetCharLength(obj), 2);

    // Growing leaves room for the caller to fill and sizes the buffer exactly.
    Rux_SetObjLength(obj, 6);
    // Bytes 3 to 5 have no defined content until they are written here.
    memcpy(obj->bytes + 3, "xyz", 3);
    EXPECT_EQ(Text(obj), "a\xC3\xA9xyz");
    EXPECT_EQ(Rec(obj)->allocated, 6);
}

TEST(StringLength, PureUnicodeLengthIsInCharacters) {
    const Chars chars = {0x20AC, 'a', 0xE9};
    Value obj(NewUnicode(chars));
    // This value has no string form, so the length is counted in characters, whereas the test
    // above cuts bytes.
    Rux_SetObjLength(obj, 2);
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Rec(obj)->numChars, 2);
    EXPECT_EQ(Unicode(obj), (Chars{0x20AC, 'a'}));

    Rux_SetObjLength(obj, 5);
    // The room matches the request exactly. The three new characters have to be filled in before
    // the text is built from them.
    EXPECT_EQ(Rec(obj)->maxChars, 5);
    Rux_UniChar *u = Rux_GetUnicode(obj);
    u[2] = 'x';
    u[3] = 'y';
    u[4] = 'z';
    EXPECT_EQ(Text(obj), "\xE2\x82\xAC" "axyz");
}

TEST(StringLength, ZeroLength) {
    Value empty(Rux_NewObj());
    // The length is already zero, so the call returns before it would give the value the string
    // type.
    Rux_SetObjLength(empty, 0);
    EXPECT_EQ(empty->typePtr, nullptr);  // nothing happened
    EXPECT_EQ(empty->bytes, ruxEmptyStringRep);

    const Chars chars = {'a', 'b'};
    Value obj(NewUnicode(chars));
    Rux_SetObjLength(obj, 0);
    EXPECT_TRUE(Rec(obj)->hasUnicode);
    EXPECT_EQ(Rec(obj)->numChars, 0);
    EXPECT_EQ(Text(obj), "");
}

// Where Rux_SetObjLength panics, the attempt returns 0 and leaves the value as it was. Success
// returns 1.
TEST(StringLength, AttemptRefusesWhatCannotBeHad) {
    Value obj(Rux_NewStringObj("abc", -1));
    EXPECT_EQ(Rux_AttemptSetObjLength(obj, -1), 0);
    EXPECT_EQ(Text(obj), "abc");
    EXPECT_EQ(Rux_AttemptSetObjLength(obj, 1), 1);
    EXPECT_EQ(Text(obj), "a");

    const Chars chars = {'a'};
    Value wide(NewUnicode(chars));
    // One character over the limit is refused.
    EXPECT_EQ(Rux_AttemptSetObjLength(wide, RUX_STRING_MAXCHARS + 1), 0);
    EXPECT_EQ(Unicode(wide), chars);
}

TEST(StringLengthDeathTest, NegativeLengthPanics) {
    Value obj(Rux_NewStringObj("abc", -1));
    // EXPECT_DEATH runs the statement in a child process, so the value here is unchanged. The
    // message is matched as a regular expression, which is why the parentheses and the question
    // mark are escaped.
    EXPECT_DEATH(Rux_SetObjLength(obj, -3),
                 "Rux_SetObjLength: negative length requested: -3 \\(integer overflow\\?\\)");
}

TEST(StringLengthDeathTest, UnicodeLimitPanics) {
    const Chars chars = {'a'};
    Value obj(NewUnicode(chars));
    EXPECT_DEATH(Rux_SetObjLength(obj, RUX_STRING_MAXCHARS + 1),
                 "max length for a Rux unicode value \\(2147483637 chars\\) exceeded");
}

// ---------------------------------------------------------------- appends

TEST(StringAppend, BufferDoublesFromTheFirstAppend) {
    Value obj(Rux_NewObj());
    std::string expected;
    // Appending 1, 2, 3, ... bytes: the room doubles only when outgrown.
    struct Step {
        int bytes;
        int allocated;
    };
    // When the text no longer fits, the room becomes twice the new length. The totals are 1, 2, 3,
    // 6, 7, 14 and 34 bytes: 3 outgrows 2 and gives 6, 7 outgrows 6 and gives 14, and 34 outgrows
    // 14 and gives 68.
    const Step steps[] = {{1, 2}, {1, 2}, {1, 6}, {3, 6}, {1, 14}, {7, 14}, {20, 68}};
    char fill = 'a';
    for (const Step &s : steps) {
        // Each piece uses the next letter, so a piece copied to the wrong place shows in the final
        // text.
        std::string piece(static_cast<size_t>(s.bytes), fill++);
        Rux_AppendToObj(obj, piece.data(), s.bytes);
        expected += piece;
        EXPECT_EQ(Rec(obj)->allocated, s.allocated) << "after " << expected.size() << " bytes";
    }
    EXPECT_EQ(Text(obj), expected);
}

// Source and target are the same buffer here. Growing it can move the bytes, so the append must
// not go on reading from the old address. The cases cover each combination of forms that a value
// can hold at that moment.
TEST(StringAppend, AppendingAValueToItselfDoublesIt) {
    struct Case {
        const char *name;
        Rux_Obj *(*make)();
        std::string doubled;
        // In characters, not bytes: the mixed text has two characters in three bytes, so doubled
        // it has four in six.
        int numChars;
    };
    const Case cases[] = {
        {"ascii", [] { return Rux_NewStringObj("abc", -1); }, "abcabc", 6},
        {"mixed counted",
         [] {
             Rux_Obj *o = Rux_NewStringObj("a\xC3\xA9", -1);
             // Counting gives the value a type and a known count before it is appended to itself.
             Rux_GetCharLength(o);
             return o;
         },
         "a\xC3\xA9" "a\xC3\xA9", 4},
        {"with unicode form",
         [] {
             Rux_Obj *o = Rux_NewStringObj("\xE2\x82\xAC" "x", -1);
             Rux_GetUnicode(o);
             return o;
         },
         "\xE2\x82\xAC" "x\xE2\x82\xAC" "x", 4},
        {"pure unicode",
         [] {
             const Rux_UniChar u[] = {0xE9, 'z'};
             return Rux_NewUnicodeObj(u, 2);
         },
         "\xC3\xA9z\xC3\xA9z", 4},
        {"long text",
         [] { return Rux_NewStringObj(std::string(5000, 'q').c_str(), -1); },
         std::string(10000, 'q'), 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Value obj(c.make());
        Rux_AppendObjToObj(obj, obj);
        EXPECT_EQ(Text(obj), c.doubled);
        EXPECT_EQ(Rux_GetCharLength(obj), c.numChars);
    }
}

TEST(StringAppend, AppendingOwnBytesThroughAppendToObj) {
    Value obj(Rux_NewStringObj("xyz", -1));
    // The source pointer lies inside the target's own buffer, which the append may have to move.
    Rux_AppendToObj(obj, obj->bytes, obj->length);
    EXPECT_EQ(Text(obj), "xyzxyz");
    // The source starts in the middle of the buffer, so its offset has to survive a move: bytes 1
    // and 2 of xyzxyz are yz.
    Rux_AppendToObj(obj, obj->bytes + 1, 2);
    EXPECT_EQ(Text(obj), "xyzxyzyz");

    const Rux_UniChar u[] = {'p', 0x20AC};
    Value wide(Rux_NewUnicodeObj(u, 2));
    Rux_AppendUnicodeToObj(wide, Rux_GetUnicode(wide), 2);
    EXPECT_EQ(Unicode(wide), (Chars{'p', 0x20AC, 'p', 0x20AC}));
}

TEST(StringAppend, UnicodeFormKeptInStep) {
    Value obj(Rux_NewStringObj("a\xC3\xA9", -1));
    Rux_GetUnicode(obj);

    // Once the 16-bit form exists, appended text is decoded onto it and the string form is dropped
    // instead of being kept up to date. That leaves bytes null, allocated at 0 and the count at 2
    // + 2 = 4.
    Rux_AppendToObj(obj, "\xE2\x82\xAC" "b", -1);
    EXPECT_TRUE(Rec(obj)->hasUnicode);
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Rec(obj)->allocated, 0);
    EXPECT_EQ(Rec(obj)->numChars, 4);

    const Rux_UniChar more[] = {0x5D0, 'c'};
    Rux_AppendUnicodeToObj(obj, more, 2);
    EXPECT_EQ(Rec(obj)->numChars, 6);

    Value tail(Rux_NewStringObj("\xC3\xBC!", -1));
    // An untyped tail and then a typed one are appended, so both kinds of source meet a target in
    // 16-bit form. The count goes from 6 to 8 and then to 9.
    Rux_AppendObjToObj(obj, tail);
    Value typedTail(Rux_NewStringObj("\xE2\x82\xAC", -1));
    Rux_GetCharLength(typedTail);
    Rux_AppendObjToObj(obj, typedTail);

    EXPECT_EQ(Unicode(obj), (Chars{'a', 0xE9, 0x20AC, 'b', 0x5D0, 'c', 0xFC, '!', 0x20AC}));
    EXPECT_EQ(Text(obj), "a\xC3\xA9\xE2\x82\xAC" "b\xD7\x90" "c\xC3\xBC!\xE2\x82\xAC");
    EXPECT_EQ(Rux_GetCharLength(obj), 9);
}

TEST(StringAppend, UnicodeOntoStringFormKeepsCount) {
    Value obj(Rux_NewStringObj("ab", -1));
    EXPECT_EQ(Rux_GetCharLength(obj), 2);
    const Rux_UniChar u[] = {0x20AC, 0};
    // The target has only its text, so the new character is encoded onto that and no 16-bit form
    // is built. The known count of 2 rises to 3, as the 0 ends the source and is not counted.
    Rux_AppendUnicodeToObj(obj, u, -1);
    EXPECT_FALSE(Rec(obj)->hasUnicode);
    EXPECT_EQ(Rec(obj)->numChars, 3);
    EXPECT_EQ(Text(obj), "ab\xE2\x82\xAC");
}

// Two known counts are added, 1 + 2 = 3, without reading the text again. A source that has not
// been counted makes the total unknown, -1, and the next request counts all five characters.
TEST(StringAppend, ObjCountsAddWhenBothKnown) {
    Value obj(Rux_NewStringObj("\xC3\xA9", -1));
    Rux_GetCharLength(obj);
    Value more(Rux_NewStringObj("\xC3\xA9\xC3\xA9", -1));
    Rux_GetCharLength(more);
    Rux_AppendObjToObj(obj, more);
    EXPECT_EQ(Rec(obj)->numChars, 3);

    Value untyped(Rux_NewStringObj("xy", -1));
    Rux_AppendObjToObj(obj, untyped);
    EXPECT_EQ(Rec(obj)->numChars, -1);
    EXPECT_EQ(Rux_GetCharLength(obj), 5);
}

TEST(StringAppend, EmptyAppendsChangeNothing) {
    Value obj(Rux_NewStringObj("abc", -1));
    Value empty(Rux_NewObj());
    Rux_AppendObjToObj(obj, empty);
    Rux_AppendToObj(obj, "", -1);
    // Null bytes count as nothing to append, even with a length of 5.
    Rux_AppendToObj(obj, nullptr, 5);
    Rux_AppendUnicodeToObj(obj, nullptr, 0);
    // A type that is still null shows that the calls returned before converting the value.
    EXPECT_EQ(obj->typePtr, nullptr);
    EXPECT_EQ(Text(obj), "abc");
}

TEST(StringAppend, ByteArrayOntoEmptyStaysPure) {
    const unsigned char bytes[] = {0x00, 0xFF};
    Value obj(Rux_NewObj());
    Value data(Rux_NewByteArrayObj(bytes, 2));
    // An empty target takes on the kind of its source, so the bytes are not turned into text.
    Rux_AppendObjToObj(obj, data);
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    Rux_AppendObjToObj(obj, data);
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    EXPECT_EQ(Rux_GetCharLength(obj), 4);

    // Onto text the bytes become characters.
    Value textObj(Rux_NewStringObj("a", -1));
    Rux_AppendObjToObj(textObj, data);
    // Byte 0x00 becomes character 0, written 0xC0 0x80, and byte 0xFF becomes character 0xFF,
    // written 0xC3 0xBF.
    EXPECT_EQ(Text(textObj), "a\xC0\x80\xC3\xBF");
}

TEST(StringAppend, StringsList) {
    Value obj(Rux_NewStringObj("<", -1));
    // The null pointer ends the list, while an empty string is just an item that adds nothing. The
    // cast is needed because a variable argument gets no conversion to a pointer.
    Rux_AppendStringsToObj(obj, "a", "", "\xC3\xA9", "bc", static_cast<char *>(nullptr));
    EXPECT_EQ(Text(obj), "<a\xC3\xA9" "bc");
}

TEST(StringAppend, LimitedCutsAtACharacterBoundary) {
    struct Case {
        const char *text;
        // In bytes, with the ellipsis included.
        int limit;
        const char *ellipsis;
        const char *expected;
    };
    // A null ellipsis stands for "...". With a limit of 10 that leaves 10 - 3 = 7 letters, and a
    // text that fits is not cut. In the case with limit 6 and "...", three bytes remain, which
    // would split the three-byte character after ab, so only ab is kept.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", 10, nullptr, "abcdefg..."},
        {"abcdefghijklmnopqrst", 20, nullptr, "abcdefghijklmnopqrst"},
        {"abcdefghijklmnopqrst", 10, "", "abcdefghij"},
        {"abcdefghijklmnopqrst", 5, "~", "abcd~"},
        {"abcdefghijklmnopqrst", 2, "...", "..."},
        {"abcdefghijklmnopqrst", 0, "", ""},
        // The limit falls inside the three-byte character: all of it goes.
        {"ab\xE2\x82\xAC" "cd", 3, "", "ab"},
        {"ab\xE2\x82\xAC" "cd", 4, "", "ab"},
        {"ab\xE2\x82\xAC" "cd", 5, "", "ab\xE2\x82\xAC"},
        {"ab\xE2\x82\xAC" "cd", 6, "...", "ab..."},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "..", "\xC3\xA9\xC3\xA9.."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " limit " + std::to_string(c.limit));
        Value obj(Rux_NewObj());
        Rux_AppendLimitedToObj(obj, c.text, -1, c.limit, c.ellipsis);
        EXPECT_EQ(Text(obj), c.expected);
        // An ellipsis longer than the limit is still written whole: limit 2 with "..." gives three
        // bytes, hence the lower bound of 3.
        EXPECT_LE(static_cast<int>(Text(obj).size()), std::max(c.limit, 3));

        // The same cut onto a value that holds 16-bit characters.
        const Rux_UniChar start[] = {0x5D0};
        Value wide(Rux_NewUnicodeObj(start, 1));
        Rux_AppendLimitedToObj(wide, c.text, -1, c.limit, c.ellipsis);
        // The limit applies to the appended piece only. The two bytes that were there before are
        // not counted against it.
        EXPECT_EQ(Text(wide), std::string("\xD7\x90") + c.expected);
    }
}

TEST(StringAppend, LimitedNeverReadsPastTheGivenLength) {
    // A counted piece that ends inside a character is not completed from
    // whatever follows in memory.
    const char text[] = "ab\xE2\x82\xAC";
    const Rux_UniChar start[] = {'x'};
    Value wide(Rux_NewUnicodeObj(start, 1));
    // The three bytes are a, b and a lead byte whose followers lie beyond the count. That lead
    // byte has to become a character of its own, 0xE2.
    Rux_AppendToObj(wide, text, 3);
    EXPECT_EQ(Unicode(wide), (Chars{'x', 'a', 'b', 0xE2}));
}

TEST(StringAppend, CharacterSplitBetweenCountedPiecesDecodesWhole) {
    Value obj(Rux_NewStringObj("a\xE2", -1));
    EXPECT_EQ(Rux_GetCharLength(obj), 2);
    Value rest(Rux_NewStringObj("\x82\xAC", -1));
    EXPECT_EQ(Rux_GetCharLength(rest), 2);
    // Both pieces have a known count of 2, but the joined bytes decode to two characters, not
    // four. Adding the counts is wrong when the end of one piece and the start of the next form a
    // character.
    Rux_AppendObjToObj(obj, rest);
    EXPECT_EQ(Unicode(obj), (Chars{'a', 0x20AC}));
    EXPECT_EQ(Rux_GetCharLength(obj), 2);
}

// ------------------------------------------------------------- setting

TEST(StringSet, SetStringAndUnicodeReplaceEverything) {
    Value obj(Rux_NewStringObj("a\xC3\xA9", -1));
    Rux_GetUnicode(obj);
    Rux_SetStringObj(obj, "new", -1);
    EXPECT_EQ(obj->typePtr, nullptr);
    EXPECT_EQ(Text(obj), "new");

    // From the value's own text.
    Rux_SetStringObj(obj, obj->bytes + 1, -1);
    EXPECT_EQ(Text(obj), "ew");

    const Rux_UniChar u[] = {0x20AC, 'q', 0};
    Rux_SetUnicodeObj(obj, u, -1);
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Rux_GetCharLength(obj), 2);

    // The same overlap in the 16-bit form: the source is the second character of the value itself.
    Rux_SetUnicodeObj(obj, Rux_GetUnicode(obj) + 1, 1);
    EXPECT_EQ(Text(obj), "q");
}

// --------------------------------------------------------------- reversal

#define kHigh "\xED\xA0\xBD"
// The halves are macros so that they join with neighbouring literals in the table. Each is the
// three-byte encoding of one surrogate: 0xD83D for the high half, 0xDE00 and 0xDE01 for the low
// ones.
#define kLow "\xED\xB8\x80"
#define kLow2 "\xED\xB8\x81"

TEST(StringReverse, CharactersComeOutReversed) {
    struct Case {
        const char *text;
        const char *reversed;
    };
    // Two high halves and a low one first turn into low, high, high. The pair that now stands
    // backwards is put right, giving high, low, high.
    const Case cases[] = {
        {"", ""},
        {"abc", "cba"},
        {"a\xC3\xA9", "\xC3\xA9" "a"},
        {"\xE2\x82\xAC" "x\xC3\xA9", "\xC3\xA9x\xE2\x82\xAC"},
        {"x\x80y", "y\x80x"},
        // A character beyond U+FFFF is a surrogate pair (U+1F600 here): its
        // halves stay in order. Halves that make no pair turn like any
        // other character.
        {"a" kHigh kLow "b", "b" kHigh kLow "a"},
        {kHigh kLow kHigh kLow2, kHigh kLow2 kHigh kLow},
        {kHigh kHigh kLow, kHigh kLow kHigh},
        {kLow kHigh kLow, kHigh kLow kLow},
        {kLow kHigh, kHigh kLow},
        {kHigh "x", "x" kHigh},
        {"x" kHigh, kHigh "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // In place, from the string form.
        {
            Value obj(Rux_NewStringObj(c.text, -1));
            Rux_Obj *result = RuxStringObjReverse(obj);
            // The value has a single reference, so it may be changed in place and comes back as
            // the result.
            EXPECT_EQ(result, obj.get());
            EXPECT_EQ(Text(result), c.reversed);
            // Reversing moves characters but must not change how many there are.
            EXPECT_EQ(Rux_GetCharLength(result), Rux_NumUtfChars(c.text, -1));
        }
        // Shared, from the string form: the given value is untouched.
        {
            Value obj(Rux_NewStringObj(c.text, -1));
            // The second reference makes the value shared, which forces the reversal to build a
            // new one. It is dropped again below, so that the holder's own reference is the last.
            Rux_IncrRefCount(obj.get());
            Value result(RuxStringObjReverse(obj));
            EXPECT_NE(result.get(), obj.get());
            EXPECT_EQ(Text(result), c.reversed);
            EXPECT_EQ(Text(obj), c.text);
            Rux_DecrRefCount(obj.get());
        }
        // Both forms present, in place and shared.
        for (bool shared : {false, true}) {
            Value obj(Rux_NewStringObj(c.text, -1));
            Rux_GetUnicode(obj);
            if (shared) {
                Rux_IncrRefCount(obj.get());
            }
            Rux_Obj *result = RuxStringObjReverse(obj);
            // The result is either a new object without references or obj itself. Taking one
            // reference and dropping it later is balanced in both cases.
            Rux_IncrRefCount(result);
            // A stray byte read as a character is written back canonically
            // by a copy made from the characters, so compare characters.
            Value expected(Rux_NewStringObj(c.reversed, -1));
            EXPECT_EQ(Unicode(result), Unicode(expected));
            EXPECT_EQ(Text(obj), shared ? c.text : c.reversed);
            Rux_DecrRefCount(result);
            if (shared) {
                Rux_DecrRefCount(obj.get());
            }
        }
    }
}

#undef kHigh
#undef kLow
#undef kLow2

TEST(StringReverse, PureUnicodeAndByteArrays) {
    const Rux_UniChar u[] = {'a', 0xE9, 0x20AC};
    Value wide(Rux_NewUnicodeObj(u, 3));
    RuxStringObjReverse(wide);
    EXPECT_EQ(Unicode(wide), (Chars{0x20AC, 0xE9, 'a'}));
    // Holds two proper pairs with a low and a high half between them in the wrong order. Reversed,
    // the pairs change places but keep their inner order, and the two loose halves simply turn
    // round.
    const Rux_UniChar pairs[] = {'a', 0xD83D, 0xDE00, 0xDC00, 0xD800, 0xD83D, 0xDE01};
    Value astral(Rux_NewUnicodeObj(pairs, 7));
    RuxStringObjReverse(astral);
    EXPECT_EQ(Unicode(astral), (Chars{0xD83D, 0xDE01, 0xD800, 0xDC00, 0xD83D, 0xDE00, 'a'}));

    const unsigned char bytes[] = {1, 2, 0xFF};
    Value data(Rux_NewByteArrayObj(bytes, 3));
    // While shared, the byte array is copied. After the extra reference is dropped, the same call
    // further down reverses it in place, so its last byte becomes 1.
    Rux_IncrRefCount(data.get());
    Value copy(RuxStringObjReverse(data));
    Rux_DecrRefCount(data.get());
    EXPECT_TRUE(RuxIsPureByteArray(copy));
    EXPECT_EQ(Rux_GetByteArrayFromObj(copy, nullptr)[0], 0xFF);
    EXPECT_EQ(Rux_GetByteArrayFromObj(data, nullptr)[0], 1);
    RuxStringObjReverse(data);
    EXPECT_EQ(Rux_GetByteArrayFromObj(data, nullptr)[2], 1);
}

// ------------------------------------------------------------ duplication

TEST(StringDup, UncountedDuplicateIsUntyped) {
    Value obj(Rux_NewStringObj("abc", -1));
    // Converts without counting, so the record holds nothing that the text alone does not give.
    // The copy can do without a record.
    Rux_ConvertToType(nullptr, obj, &ruxStringType);
    Value dup(Rux_DuplicateObj(obj));
    EXPECT_EQ(dup->typePtr, nullptr);
    EXPECT_EQ(Text(dup), "abc");
}

TEST(StringDup, DuplicateKeepsCountAndCharacters) {
    Value obj(Rux_NewStringObj("a\xC3\xA9", -1));
    Rux_GetUnicode(obj);
    Value dup(Rux_DuplicateObj(obj));
    EXPECT_EQ(Rec(dup)->numChars, 2);
    EXPECT_TRUE(Rec(dup)->hasUnicode);
    // The copied text takes three bytes, and the copy's room is exactly that.
    EXPECT_EQ(Rec(dup)->allocated, 3);
    EXPECT_EQ(Unicode(dup), (Chars{'a', 0xE9}));

    // A source with room to spare gives the copy twice the count.
    const Rux_UniChar u[] = {'x', 'y'};
    Value grown(Rux_NewUnicodeObj(u, 2));
    // Growing to 10 and cutting back to 2 leaves unused room behind. The copy gets room for 2 * 2
    // = 4 characters and does not inherit the 10.
    Rux_SetObjLength(grown, 10);
    Rux_SetObjLength(grown, 2);
    Value dup2(Rux_DuplicateObj(grown));
    EXPECT_EQ(Rec(dup2)->maxChars, 4);
    EXPECT_EQ(Rec(dup2)->allocated, 0);
    EXPECT_EQ(dup2->bytes, nullptr);
    EXPECT_EQ(Unicode(dup2), (Chars{'x', 'y'}));
}

// ---------------------------------------------------------- shared values

TEST(StringDeathTest, SharedValuesPanic) {
    struct Case {
        const char *name;
        // Takes lambdas without captures, one for each function that changes a value.
        void (*call)(Rux_Obj *);
    };
    const Case cases[] = {
        {"Rux_SetStringObj", [](Rux_Obj *o) { Rux_SetStringObj(o, "x", 1); }},
        {"Rux_SetUnicodeObj",
         [](Rux_Obj *o) {
             const Rux_UniChar c[] = {'a'};
             Rux_SetUnicodeObj(o, c, 1);
         }},
        {"Rux_SetObjLength", [](Rux_Obj *o) { Rux_SetObjLength(o, 1); }},
        {"Rux_AttemptSetObjLength", [](Rux_Obj *o) { Rux_AttemptSetObjLength(o, 1); }},
        {"Rux_AppendToObj", [](Rux_Obj *o) { Rux_AppendToObj(o, "x", 1); }},
        {"Rux_AppendLimitedToObj",
         [](Rux_Obj *o) { Rux_AppendLimitedToObj(o, "x", 1, 10, nullptr); }},
        {"Rux_AppendUnicodeToObj",
         [](Rux_Obj *o) {
             const Rux_UniChar c[] = {'a'};
             Rux_AppendUnicodeToObj(o, c, 1);
         }},
        {"Rux_AppendObjToObj", [](Rux_Obj *o) { Rux_AppendObjToObj(o, o); }},
        {"Rux_AppendStringsToObj",
         [](Rux_Obj *o) { Rux_AppendStringsToObj(o, "x", static_cast<char *>(nullptr)); }},
    };
    for (const Case &c : cases) {
        Value obj(Rux_NewStringObj("abc", -1));
        // The holder has one reference and this adds a second, which is what makes the value
        // shared.
        Rux_IncrRefCount(obj.get());
        // The panic names the function that was called, so the case's name doubles as the start of
        // the expected message.
        EXPECT_DEATH(c.call(obj), std::string(c.name) + " called with shared object") << c.name;
        Rux_DecrRefCount(obj.get());
    }
}

TEST(StringDeathTest, SharedTargetOfObjAppendPanicsOnEveryPath) {
    // The text path used to skip the check; every path refuses now.
    Value target(Rux_NewStringObj("abc", -1));
    Rux_IncrRefCount(target.get());
    Value text(Rux_NewStringObj("def", -1));
    EXPECT_DEATH(Rux_AppendObjToObj(target, text), "Rux_AppendObjToObj called with shared object");
    Rux_DecrRefCount(target.get());
}

// The sizes are faked in the dying child: the checks come before any byte
// is touched, so no two-gigabyte buffer is needed.
TEST(StringDeathTest, TextBeyondTheLargestValuePanics) {
    Value obj(Rux_NewStringObj("abc", -1));
    // Gives the value its string record before its length is faked, so the append starts from a
    // typed value.
    Rux_ConvertToType(nullptr, obj, &ruxStringType);
    // 2147483646 + 2 is one more than the largest size and would also overflow an int, so the
    // check cannot simply add the two.
    EXPECT_DEATH(
        {
            obj->length = 2147483646;
            Rux_AppendToObj(obj, "xy", 2);
        },
        "max size for a Rux value \\(2147483647 bytes\\) exceeded");
}

TEST(StringDeathTest, BytesBeyondTheLargestValuePanic) {
    const unsigned char bytes[] = {1, 2};
    // Pure byte arrays keep their size in a record of their own, so this test fakes the used field
    // where the text test fakes length.
    Value obj(Rux_NewByteArrayObj(bytes, 2));
    Value more(Rux_NewByteArrayObj(bytes, 2));
    EXPECT_DEATH(
        {
            RuxGetByteArrayRecord(obj)->used = 2147483646;
            Rux_AppendObjToObj(obj, more);
        },
        "max size for a Rux value \\(2147483647 bytes\\) exceeded");
}

} // namespace
