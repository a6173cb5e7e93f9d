// bytearray.cpp - byte-array values: text to bytes and back, growth on
// append, lengths, duplication, byte arrays under the string calls, and the
// sharing and length panics.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

using Bytes = std::vector<unsigned char>;

// Copies the bytes out, so later changes to the value leave the result alone. Asking for the bytes
// of a text value converts it to the byte-array type, which Rec relies on.
Bytes Content(Rux_Obj *objPtr) {
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(objPtr, &length);
    return Bytes(bytes, bytes + length);
}

Rux_Obj *NewBytes(const Bytes &bytes) {
    return Rux_NewByteArrayObj(bytes.data(), static_cast<int>(bytes.size()));
}

// The value must already be a byte array, so a text value goes through Content or another byte
// call first. A type mismatch is reported without stopping the test.
ByteArrayRecord *Rec(Rux_Obj *objPtr) {
    EXPECT_EQ(objPtr->typePtr, &ruxByteArrayType);
    return RuxGetByteArrayRecord(objPtr);
}

// ------------------------------------------------------- bytes and text

TEST(ByteArrayText, BytesBecomeCharactersOfTheirCode) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // A zero byte is written as C0 80, which keeps embedded zeros out of the text. Bytes from 0x80
    // up also take two bytes each, so 0xFF becomes C3 BF.
    const Case cases[] = {
        {{0x00, 0x41, 0xFF}, "\xC0\x80\x41\xC3\xBF"},
        {{'a', 'b', 'c'}, "abc"},
        {{0x7F, 0x80}, "\x7F\xC2\x80"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        Value obj(NewBytes(c.bytes));
        EXPECT_EQ(obj->bytes, nullptr);
        EXPECT_EQ(Text(obj), c.text);
        if (c.text.empty()) {
            EXPECT_EQ(obj->bytes, ruxEmptyStringRep);
        }
        // The text reads back as the same bytes.
        Value back(Rux_NewStringObj(c.text.data(), static_cast<int>(c.text.size())));
        EXPECT_EQ(Content(back), c.bytes);
    }
}

TEST(ByteArrayText, CharactersKeepTheirLowEightBits) {
    struct Case {
        const char *text;
        Bytes bytes;
    };
    // Codes are cut to their low byte: U+0100 gives 0x00 and U+20AC gives 0xAC. A lone 0x80, which
    // starts no valid sequence, counts as the character 0x80.
    const Case cases[] = {
        {"\xC3\xA9\xC4\x80", {0xE9, 0x00}},           // U+00E9 U+0100
        {"\xE2\x82\xAC" "A", {0xAC, 'A'}},            // U+20AC
        {"\xC0\x80" "z", {0x00, 'z'}},
        {"x\x80", {'x', 0x80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Value obj(Rux_NewStringObj(c.text, -1));
        EXPECT_EQ(Content(obj), c.bytes);
        // The text stays what it was; the record's room is the text's size.
        EXPECT_EQ(Text(obj), c.text);
        // The first text is four bytes long but holds two characters, so its record uses 2 of 4
        // allocated bytes. strlen can measure the third text too, since its zero is spelled C0 80.
        EXPECT_EQ(Rec(obj)->allocated, static_cast<int>(strlen(c.text)));
    }
}

TEST(ByteArrayNew, NegativeLengthGivesEmpty) {
    const unsigned char bytes[] = {1, 2, 3};
    Value obj(Rux_NewByteArrayObj(bytes, -5));
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    EXPECT_EQ(Content(obj), Bytes{});
    EXPECT_EQ(Rec(obj)->allocated, 0);
}

TEST(ByteArraySet, SetReplacesTextAndType) {
    Value obj(Rux_NewStringObj("text", -1));
    Rux_GetCharLength(obj);
    const unsigned char bytes[] = {9, 8, 7};
    Rux_SetByteArrayObj(obj, bytes, 3);
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    EXPECT_EQ(Content(obj), (Bytes{9, 8, 7}));

    // From the value's own bytes.
    Rux_SetByteArrayObj(obj, Rux_GetByteArrayFromObj(obj, nullptr) + 1, 2);
    // The source lies inside the storage being replaced, so its bytes must be taken before the old
    // record goes. Two bytes from index 1 of {9, 8, 7} leave {8, 7}.
    EXPECT_EQ(Content(obj), (Bytes{8, 7}));

    // No bytes: room for the caller to fill.
    Rux_SetByteArrayObj(obj, nullptr, 4);
    EXPECT_EQ(Rec(obj)->used, 4);
    EXPECT_EQ(Rec(obj)->allocated, 4);
}

// ------------------------------------------------------------ appending

TEST(ByteArrayAppend, RoomGrowsByDoubling) {
    struct Step {
        int length;
        int allocated;
    };
    // Running totals are 10, 12, 13, 22, 23, 123 and 123. Room doubles until the total fits: 22
    // bytes exactly fill 22, the 23rd makes it 44, and 123 bytes take it through 88 to 176.
    // Appending nothing leaves it alone.
    const Step steps[] = {{10, 11}, {2, 22}, {1, 22}, {9, 22}, {1, 44}, {100, 176}, {0, 176}};
    Value obj(Rux_NewByteArrayObj(nullptr, 0));
    Bytes expected;
    unsigned char next = 0;
    for (const Step &s : steps) {
        Bytes piece;
        for (int i = 0; i < s.length; i++) {
            // 123 bytes are appended in all, so the counter never wraps and each byte is distinct;
            // one lost or misplaced shows in the final comparison.
            piece.push_back(next++);
        }
        RuxAppendBytesToByteArray(obj, piece.data(), s.length);
        expected.insert(expected.end(), piece.begin(), piece.end());
        EXPECT_EQ(Rec(obj)->allocated, s.allocated) << "after " << expected.size() << " bytes";
    }
    EXPECT_EQ(Content(obj), expected);
}

TEST(ByteArrayAppend, AppendDropsTheStringForm) {
    Value obj(NewBytes({'a'}));
    EXPECT_EQ(Text(obj), "a");
    const unsigned char more[] = {0xFF};
    RuxAppendBytesToByteArray(obj, more, 1);
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Text(obj), "a\xC3\xBF");
}

TEST(ByteArrayAppend, TextIsConvertedFirst) {
    Value obj(Rux_NewStringObj("\xC3\xA9", -1));
    const unsigned char more[] = {0x01};
    RuxAppendBytesToByteArray(obj, more, 1);
    EXPECT_EQ(Content(obj), (Bytes{0xE9, 0x01}));
}

TEST(ByteArrayAppend, AppendingAByteArrayToItself) {
    Value obj(NewBytes({0x00, 0x80, 0xFF}));
    Rux_AppendObjToObj(obj, obj);
    EXPECT_TRUE(RuxIsPureByteArray(obj));
    EXPECT_EQ(Content(obj), (Bytes{0x00, 0x80, 0xFF, 0x00, 0x80, 0xFF}));

    // The source is the value's own storage, which may move while growing from 6 to 12 bytes, and
    // the copy must still read the right bytes. Index 11 is the end of the second half.
    RuxAppendBytesToByteArray(obj, Rux_GetByteArrayFromObj(obj, nullptr), 6);
    EXPECT_EQ(Content(obj).size(), 12u);
    EXPECT_EQ(Content(obj)[11], 0xFF);
}

// ---------------------------------------------------------------- lengths

TEST(ByteArrayLength, ShorterKeepsRoomAndDropsText) {
    Value obj(NewBytes({1, 2, 3, 4, 5}));
    Text(obj);
    unsigned char *bytes = Rux_SetByteArrayLength(obj, 2);
    EXPECT_EQ(obj->bytes, nullptr);
    EXPECT_EQ(Rec(obj)->allocated, 5);
    EXPECT_EQ(Rec(obj)->used, 2);
    EXPECT_EQ(bytes[1], 2);

    bytes = Rux_SetByteArrayLength(obj, 8);
    // Setting a length gives the room asked for, 8, and not the 10 that doubling 5 would give.
    EXPECT_EQ(Rec(obj)->allocated, 8);
    bytes[7] = 0x41;
    EXPECT_EQ(Content(obj)[7], 0x41);
    EXPECT_EQ(Content(obj)[1], 2);
}

TEST(ByteArrayLength, ConvertsText) {
    Value obj(Rux_NewStringObj("abc", -1));
    Rux_SetByteArrayLength(obj, 1);
    EXPECT_EQ(Content(obj), (Bytes{'a'}));
}

// ------------------------------------------------------------ duplication

TEST(ByteArrayDup, CopyHasExactRoom) {
    // Shortening keeps the room, so the original has 3 bytes used out of 100, and a duplicate that
    // copied the room would show 100.
    Value obj(Rux_NewByteArrayObj(nullptr, 100));
    Rux_SetByteArrayLength(obj, 3);
    unsigned char *bytes = Rux_GetByteArrayFromObj(obj, nullptr);
    bytes[0] = 7;
    bytes[1] = 8;
    bytes[2] = 9;
    Value dup(Rux_DuplicateObj(obj));
    EXPECT_EQ(Rec(dup)->allocated, 3);
    EXPECT_EQ(Rec(dup)->used, 3);
    EXPECT_EQ(Content(dup), (Bytes{7, 8, 9}));
    EXPECT_NE(Rux_GetByteArrayFromObj(dup, nullptr), bytes);
}

// -------------------------------------------- under the string calls

TEST(ByteArrayAsString, MeasuredIndexedAndCutAsBytes) {
    Value obj(NewBytes({0x00, 0xE9, 0xFF, 'a'}));
    EXPECT_EQ(Rux_GetCharLength(obj), 4);
    EXPECT_EQ(Rux_GetUniChar(obj, 1), 0xE9);
    EXPECT_EQ(Rux_GetUniChar(obj, 2), 0xFF);
    Value range(Rux_GetRange(obj, 0, 1));
    EXPECT_EQ(Content(range), (Bytes{0x00, 0xE9}));
    // None of this built text.
    EXPECT_TRUE(RuxIsPureByteArray(obj));
}

TEST(ByteArrayAsString, ByteArrayWithTextIsAString) {
    Value obj(NewBytes({0xE9}));
    Text(obj);
    // The text of 0xE9 is C3 A9, two bytes but one character. Once text exists, measuring turns
    // the value into the string type.
    EXPECT_EQ(Rux_GetCharLength(obj), 1);
    EXPECT_EQ(obj->typePtr, &ruxStringType);
    EXPECT_EQ(Rux_GetUniChar(obj, 0), 0xE9);
}

// ------------------------------------------------------------------ panics

TEST(ByteArrayDeathTest, SharedValuesPanic) {
    struct Case {
        const char *name;
        void (*call)(Rux_Obj *);
    };
    const Case cases[] = {
        {"Rux_SetByteArrayObj", [](Rux_Obj *o) { Rux_SetByteArrayObj(o, nullptr, 1); }},
        {"Rux_SetByteArrayLength", [](Rux_Obj *o) { Rux_SetByteArrayLength(o, 1); }},
        {"RuxAppendBytesToByteArray",
         [](Rux_Obj *o) {
             const unsigned char b[] = {1};
             RuxAppendBytesToByteArray(o, b, 1);
         }},
    };
    for (const Case &c : cases) {
        Value obj(NewBytes({1, 2}));
        // The extra reference is what makes the value shared. EXPECT_DEATH runs the call in a
        // child process, so the value here is unchanged and the reference can be dropped
        // afterwards.
        Rux_IncrRefCount(obj.get());
        EXPECT_DEATH(c.call(obj), std::string(c.name) + " called with shared object") << c.name;
        Rux_DecrRefCount(obj.get());
    }
}

TEST(ByteArrayDeathTest, NegativeLengthsPanic) {
    Value obj(NewBytes({1, 2}));
    // The expected message is a regular expression, so its parentheses and question mark are
    // escaped.
    EXPECT_DEATH(Rux_SetByteArrayLength(obj, -1),
                 "Rux_SetByteArrayLength: negative length requested: -1 \\(integer overflow\\?\\)");
    EXPECT_DEATH(RuxAppendBytesToByteArray(obj, nullptr, -1),
                 "RuxAppendBytesToByteArray must be called with definite number of bytes to append");
}

} // namespace
