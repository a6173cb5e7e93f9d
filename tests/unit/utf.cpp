// utf.cpp - UTF-8 of 16-bit characters: conversions, walking, case mapping,
// character classes and comparisons.
#include "ruxInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The returned byte count sets the string's length, so the helper does not rely on a terminator in
// buf. U+0000 comes back as the two bytes C0 80 rather than as an empty string.
std::string Utf(int ch) {
    char buf[RUX_UTF_MAX];
    int n = Rux_UniCharToUtf(ch, buf);
    return std::string(buf, static_cast<size_t>(n));
}

// ------------------------------------------------------------ conversions

struct EncodeCase {
    // An int rather than a Rux_UniChar, because the table also holds 0x10000 and -1, which a
    // 16-bit character could not carry to the encoder.
    int ch;
    const char *bytes;
};
// The rows sit on both sides of each change of width: 0x7F takes one byte and 0x80 two, 0x7FF two
// and 0x800 three. For 0x20AC the bits split as 0010, 000010 and 101100, giving E2 82 AC. The two
// codes that do not fit in 16 bits, 0x10000 and -1, both come out as EF BF BD, the encoding of
// U+FFFD.
const EncodeCase kEncodings[] = {
    {0x0000, "\xC0\x80"},     {0x0041, "A"},            {0x007F, "\x7F"},
    {0x0080, "\xC2\x80"},     {0x07FF, "\xDF\xBF"},     {0x0800, "\xE0\xA0\x80"},
    {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xEF\xBF\xBD"},
    {-1, "\xEF\xBF\xBD"},
};

TEST(UtfEncode, WritesAtMostThreeBytesAndZeroAsC080) {
    for (const auto &c : kEncodings) {
        // Comparing with a plain C string works even for U+0000, since its expected bytes C0 80
        // contain no zero byte that would end the text early.
        EXPECT_EQ(Utf(c.ch), c.bytes) << "U+" << std::hex << c.ch;
    }
}

struct DecodeCase {
    const char *bytes;
    Rux_UniChar ch;
    int read;
};
// A sequence that is malformed or cut short yields its first byte as the character and a count of
// 1, so a caller moves on by at least one byte. For E2 82 AC the payload bits give 0x2000 + 0x80 +
// 0x2C = 0x20AC. The literal "\xC3" "A" is split because A is a hex digit and would otherwise be
// read as part of the escape.
const DecodeCase kDecodings[] = {
    {"A", 0x41, 1},
    {"\x80", 0x80, 1},             // stray continuation byte stands for itself
    {"\xC3" "A", 0xC3, 1},         // lead byte without its continuation
    {"\xC3\xA9", 0xE9, 2},
    {"\xE2\x82\xAC", 0x20AC, 3},
    {"\xE2\x82", 0xE2, 1},         // cut short by the terminator
    {"\xF0\x9F\x98\x80", 0xF0, 1}, // no four-byte forms
    {"\xFF", 0xFF, 1},
    {"\xC0\x80", 0x0000, 2},       // overlong forms are accepted
    {"\xE0\x80\x80", 0x0000, 3},
};

TEST(UtfDecode, FollowsTheLenientRules) {
    for (const auto &c : kDecodings) {
        // 0xDEAD is not an expected character in the table, so a decoder that returned the right
        // count without storing a character would still fail.
        Rux_UniChar ch = 0xDEAD;
        EXPECT_EQ(Rux_UtfToUniChar(c.bytes, &ch), c.read) << c.bytes;
        EXPECT_EQ(ch, c.ch) << c.bytes;
        Rux_UniChar inl = 0xDEAD;
        // The second entry point must agree with the first on both the count and the character,
        // malformed input included, so it is held to the same row.
        EXPECT_EQ(RuxUtfToUniChar(c.bytes, &inl), c.read);
        EXPECT_EQ(inl, c.ch);
    }
}

TEST(UtfDecode, EveryCharacterRoundTrips) {
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end. The range includes the surrogates, which are encoded here like other three-byte
    // characters.
    for (int ch = 0; ch <= 0xFFFF; ch++) {
        std::string bytes = Utf(ch);
        Rux_UniChar back;
        // The assertions stop at the first bad code; with expectations a broken conversion could
        // report tens of thousands of failures.
        ASSERT_EQ(Rux_UtfToUniChar(bytes.c_str(), &back), static_cast<int>(bytes.size()));
        ASSERT_EQ(back, ch);
        // Without a zero byte in the output, encoded text can pass through zero-terminated
        // strings, as the c_str() call above already does for U+0000.
        ASSERT_EQ(bytes.find('\0'), std::string::npos);
    }
}

// --------------------------------------------------------- dynamic strings

TEST(UtfDString, EncodesAfterExistingText) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // The text already present shows that the conversion appends and that its result points at the
    // new part, one byte in, not at the start of the string.
    Rux_DStringAppend(&ds, "x", 1);
    const Rux_UniChar chars[] = {0x0000, 'a', 0x20AC, 0x00E9};
    char *appended = Rux_UniCharToUtfDString(chars, 4, &ds);
    EXPECT_EQ(appended, Rux_DStringValue(&ds) + 1);
    // The length is 1 + 2 + 1 + 3 + 2 = 9 bytes. The expected literal is split before "a" because
    // that letter would extend the hex escape in front of it.
    EXPECT_EQ(std::string(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds))),
              "x\xC0\x80" "a\xE2\x82\xAC\xC3\xA9");
    Rux_DStringFree(&ds);
}

TEST(UtfDString, DecodesWholeTextWithZeroUnit) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // A length of -1 means the text runs to its terminator. The C0 80 inside does not end it, and
    // becomes a zero unit in the middle of the result.
    Rux_UniChar *u = Rux_UtfToUniCharDString("a\xE2\x82\xAC\xC3\xA9\xC0\x80z", -1, &ds);
    const Rux_UniChar want[] = {'a', 0x20AC, 0x00E9, 0x0000, 'z'};
    // The dynamic string counts bytes even when it holds 16-bit units: five characters of two
    // bytes make 10.
    ASSERT_EQ(Rux_DStringLength(&ds), 10);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(u[i], want[i]) << i;
    }
    // One zero unit follows the counted ones, so the result can also serve as a zero-terminated
    // 16-bit string.
    EXPECT_EQ(u[5], 0);
    Rux_DStringFree(&ds);
}

// Input in a block of exactly its own size, so a read past it trips the
// address sanitizer.
std::vector<char> Exact(const char *bytes, size_t n) { return std::vector<char>(bytes, bytes + n); }

TEST(UtfDString, CutOffLastCharacterIsDecodedWithinTheLength) {
    // E2 announces three bytes but only two are left. Each of them then stands for itself, so
    // three bytes give the three units 'a', 0xE2 and 0x82, or 6 bytes of output.
    std::vector<char> text = Exact("a\xE2\x82", 3);
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_UniChar *u = Rux_UtfToUniCharDString(text.data(), 3, &ds);
    ASSERT_EQ(Rux_DStringLength(&ds), 6);
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[1], 0xE2);
    EXPECT_EQ(u[2], 0x82);
    EXPECT_EQ(u[3], 0);
    Rux_DStringFree(&ds);
}

TEST(UtfDString, LongTextRoundTripsThroughTheHeap) {
    std::vector<Rux_UniChar> chars;
    // Steps of 7 give 9363 characters, from 0 to 65534, that cover the one-, two- and three-byte
    // forms. They encode to more than 27,000 bytes, so both strings have to grow many times over.
    for (int ch = 0; ch <= 0xFFFF; ch += 7) {
        chars.push_back(static_cast<Rux_UniChar>(ch));
    }
    Rux_DString utf, back;
    Rux_DStringInit(&utf);
    Rux_DStringInit(&back);
    Rux_UniCharToUtfDString(chars.data(), static_cast<int>(chars.size()), &utf);
    EXPECT_EQ(Rux_NumUtfChars(Rux_DStringValue(&utf), Rux_DStringLength(&utf)),
              static_cast<int>(chars.size()));
    Rux_UniChar *u = Rux_UtfToUniCharDString(Rux_DStringValue(&utf), Rux_DStringLength(&utf), &back);
    ASSERT_EQ(Rux_DStringLength(&back), static_cast<int>(2 * chars.size()));
    // Rux_UniCharLen stops at the first zero unit, so it has to start after u[0]. No later
    // character is zero, which leaves size - 1 units to count.
    EXPECT_EQ(Rux_UniCharLen(u + 1), static_cast<int>(chars.size()) - 1); // u[0] is U+0000
    for (size_t i = 0; i < chars.size(); i++) {
        ASSERT_EQ(u[i], chars[i]) << i;
    }
    Rux_DStringFree(&utf);
    Rux_DStringFree(&back);
}

// --------------------------------------------------- walking and counting

// "a", U+20AC (3 bytes), U+00E9 (2 bytes), "b"
const char kMixed[] = "a\xE2\x82\xAC\xC3\xA9" "b";

// In kMixed "a" is at offset 0, the euro sign at 1 to 3, the e acute at 4 and 5, "b" at 6 and the
// terminator at 7. A length of 6 therefore stops just before "b" and gives 3.
TEST(UtfWalk, CountsMixedWidths) {
    EXPECT_EQ(Rux_NumUtfChars(kMixed, -1), 4);
    EXPECT_EQ(Rux_NumUtfChars(kMixed, 7), 4);
    EXPECT_EQ(Rux_NumUtfChars(kMixed, 6), 3);
    EXPECT_EQ(Rux_NumUtfChars("a\xC3\xA9", 3), 2);
    EXPECT_EQ(Rux_NumUtfChars("a\xC3\xA9", -1), 2);
    EXPECT_EQ(Rux_NumUtfChars("", -1), 0);
    EXPECT_EQ(Rux_NumUtfChars("\xE2" "A", 2), 2); // a lone lead byte is a character
}

TEST(UtfWalk, CharacterCutByTheLengthCountsOnceWithoutReadingPast) {
    std::vector<char> text = Exact("a\xE2\x82", 3);
    // The cut sequence E2 82 counts as one character here, although Rux_UtfToUniCharDString turns
    // the same three bytes into three units. Do not size a decode buffer from this count.
    EXPECT_EQ(Rux_NumUtfChars(text.data(), 3), 2);
    EXPECT_EQ(Rux_NumUtfChars(text.data(), 2), 2);
}

TEST(UtfWalk, IndexesByCharacter) {
    EXPECT_EQ(Rux_UtfAtIndex(kMixed, 0), kMixed);
    // A negative index is clamped to the start by Rux_UtfAtIndex, while Rux_UniCharAtIndex answers
    // 0 for it, as it does for an index past the end.
    EXPECT_EQ(Rux_UtfAtIndex(kMixed, -3), kMixed);
    EXPECT_EQ(Rux_UtfAtIndex(kMixed, 2), kMixed + 4);
    EXPECT_EQ(Rux_UtfAtIndex(kMixed, 3), kMixed + 6);
    EXPECT_EQ(Rux_UtfAtIndex(kMixed, 99), kMixed + 7); // stops at the terminator
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, 0), 'a');
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, 1), 0x20AC);
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, 2), 0x00E9);
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, 3), 'b');
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, -1), 0);
    EXPECT_EQ(Rux_UniCharAtIndex(kMixed, 99), 0);
}

TEST(UtfWalk, NextAndPrev) {
    EXPECT_EQ(Rux_UtfNext(kMixed), kMixed + 1);
    EXPECT_EQ(Rux_UtfNext(kMixed + 1), kMixed + 4);
    // Offset 2 holds 0x82, a continuation byte with no lead before it from this starting point, so
    // the step is a single byte.
    EXPECT_EQ(Rux_UtfNext(kMixed + 2), kMixed + 3); // from inside a character
    const char lone[] = "\xC3" "A";
    EXPECT_EQ(Rux_UtfNext(lone), lone + 1);

    EXPECT_EQ(Rux_UtfPrev(kMixed + 7, kMixed), kMixed + 6);
    EXPECT_EQ(Rux_UtfPrev(kMixed + 6, kMixed), kMixed + 4);
    EXPECT_EQ(Rux_UtfPrev(kMixed + 4, kMixed), kMixed + 1);
    EXPECT_EQ(Rux_UtfPrev(kMixed + 1, kMixed), kMixed);
    // Stepping back from the start stays there, so a backward loop must test for the start itself
    // to finish.
    EXPECT_EQ(Rux_UtfPrev(kMixed, kMixed), kMixed);
    const char euro[] = "a\xE2\x82\xAC";
    EXPECT_EQ(Rux_UtfPrev(euro + 4, euro), euro + 1);
    const char stray[] = "a\x80\x80\x80";
    // No lead byte precedes the continuation bytes, so they are not joined into one character and
    // the step back is one byte.
    EXPECT_EQ(Rux_UtfPrev(stray + 4, stray), stray + 3);
    // The look-back never passes start.
    EXPECT_EQ(Rux_UtfPrev(euro + 4, euro + 2), euro + 3);
}

TEST(UtfWalk, CharComplete) {
    EXPECT_TRUE(Rux_UtfCharComplete("a", 1));
    EXPECT_FALSE(Rux_UtfCharComplete("\xC3", 1));
    EXPECT_TRUE(Rux_UtfCharComplete("\xC3\xA9", 2));
    EXPECT_FALSE(Rux_UtfCharComplete("\xE2\x82", 2));
    EXPECT_TRUE(Rux_UtfCharComplete("\xE2\x82\xAC", 3));
    // 0xF0 would open a four-byte sequence in full UTF-8, but the decoder takes it as a character
    // of one byte, so nothing more has to be waited for.
    EXPECT_TRUE(Rux_UtfCharComplete("\xF0", 1));
    // With no bytes available even an ASCII character is incomplete; the length is what counts,
    // not the byte behind the pointer.
    EXPECT_FALSE(Rux_UtfCharComplete("a", 0));
}

TEST(UtfWalk, FindFirstAndLast) {
    const char text[] = "a\xE2\x82\xAC" "b\xE2\x82\xAC";
    EXPECT_EQ(Rux_UtfFindFirst(text, 0x20AC), text + 1);
    EXPECT_EQ(Rux_UtfFindLast(text, 0x20AC), text + 5);
    EXPECT_EQ(Rux_UtfFindFirst(text, 'b'), text + 4);
    EXPECT_EQ(Rux_UtfFindFirst(text, 'z'), nullptr);
    EXPECT_EQ(Rux_UtfFindLast(text, 'z'), nullptr);
    const char abc[] = "abc";
    // Searching for 0 finds the terminator, in both directions, instead of reporting failure.
    EXPECT_EQ(Rux_UtfFindFirst(abc, 0), abc + 3);
    EXPECT_EQ(Rux_UtfFindLast(abc, 0), abc + 3);
    // The low 16 bits of 0x10061 are 0x61, the letter "a". The search must compare the whole code,
    // or it would find the first letter of "abc".
    EXPECT_EQ(Rux_UtfFindFirst(abc, 0x10061), nullptr);
}

TEST(UtfWalk, UniCharLen) {
    const Rux_UniChar s[] = {'a', 0x20AC, 0xFFFF, 0};
    EXPECT_EQ(Rux_UniCharLen(s), 3);
    EXPECT_EQ(Rux_UniCharLen(s + 3), 0);
}

// ----------------------------------------------------------- case mapping

struct CaseCase {
    int ch, upper, lower, title;
};
// The mappings are not inverses of each other: U+0131 goes up to "I", whose lower case is "i", and
// final sigma goes up to U+03A3. Title case needs its own column because of digraphs such as
// U+01C6, whose upper case is U+01C4 but whose title case is U+01C5.
const CaseCase kCases[] = {
    {'a', 'A', 'a', 'A'},
    {'Z', 'Z', 'z', 'Z'},
    {'5', '5', '5', '5'},
    {0x00E9, 0x00C9, 0x00E9, 0x00C9}, // é
    {0x00C9, 0x00C9, 0x00E9, 0x00C9},
    {0x00FF, 0x0178, 0x00FF, 0x0178}, // ÿ maps outside Latin-1
    {0x00DF, 0x00DF, 0x00DF, 0x00DF}, // ß has no single-character upper case
    {0x1E9E, 0x1E9E, 0x00DF, 0x1E9E},
    {0x00B5, 0x039C, 0x00B5, 0x039C}, // micro sign
    {0x0130, 0x0130, 0x0069, 0x0130},
    {0x0131, 0x0049, 0x0131, 0x0049},
    {0x0391, 0x0391, 0x03B1, 0x0391}, // Greek
    {0x03B1, 0x0391, 0x03B1, 0x0391},
    {0x03C2, 0x03A3, 0x03C2, 0x03A3}, // final sigma
    {0x0416, 0x0416, 0x0436, 0x0416}, // Cyrillic
    {0x0436, 0x0416, 0x0436, 0x0416},
    {0x0401, 0x0401, 0x0451, 0x0401},
    {0x01C4, 0x01C4, 0x01C6, 0x01C5}, // DŽ, Dž, dž
    {0x01C5, 0x01C4, 0x01C6, 0x01C5},
    {0x01C6, 0x01C4, 0x01C6, 0x01C5},
    {0x01F1, 0x01F1, 0x01F3, 0x01F2},
    {0x01F3, 0x01F1, 0x01F3, 0x01F2},
    {0x1F80, 0x1F88, 0x1F80, 0x1F88}, // alpha with ypogegrammeni
    {0x1F88, 0x1F88, 0x1F80, 0x1F88},
    {0x023A, 0x023A, 0x2C65, 0x023A},
    {0xFF41, 0xFF21, 0xFF41, 0xFF21}, // fullwidth a
    {0x20AC, 0x20AC, 0x20AC, 0x20AC},
    {0x4E00, 0x4E00, 0x4E00, 0x4E00},
    {0x0378, 0x0378, 0x0378, 0x0378}, // unassigned
    {0xD800, 0xD800, 0xD800, 0xD800},
};

TEST(UtfCase, MapsSingleCharacters) {
    for (const auto &c : kCases) {
        EXPECT_EQ(Rux_UniCharToUpper(c.ch), c.upper) << "U+" << std::hex << c.ch;
        EXPECT_EQ(Rux_UniCharToLower(c.ch), c.lower) << "U+" << std::hex << c.ch;
        EXPECT_EQ(Rux_UniCharToTitle(c.ch), c.title) << "U+" << std::hex << c.ch;
    }
}

TEST(UtfCase, CodesOutsideTheRangeBecomeTheReplacementCharacter) {
    // Cut to 16 bits, 0x10061 would be "a" and map to "A". The range check has to come before any
    // narrowing.
    EXPECT_EQ(Rux_UniCharToUpper(0x10061), 0xFFFD);
    EXPECT_EQ(Rux_UniCharToLower(-1), 0xFFFD);
}

struct InPlaceCase {
    int (*proc)(char *);
    const char *in;
    const char *out;
};
// A character whose mapped form needs more bytes stays as it is: U+023A has two bytes, its lower
// case U+2C65 three. An encoded zero does not stop the conversion, as the X after C0 80 shows.
// Title case changes the first character of the whole text and lowers the rest, so the second word
// of "Hello world" stays lower.
const InPlaceCase kInPlace[] = {
    {Rux_UtfToUpper, "abc", "ABC"},
    {Rux_UtfToUpper, "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
    {Rux_UtfToUpper, "\xC4\xB1i", "II"},                 // ı shrinks to one byte
    {Rux_UtfToUpper, "\xD0\xB6\xCE\xB1", "\xD0\x96\xCE\x91"},
    {Rux_UtfToLower, "\xC8\xBA" "A", "\xC8\xBA" "a"},   // U+2C65 would need 3 bytes
    {Rux_UtfToLower, "\xC3\x89" "COLE", "\xC3\xA9" "cole"},
    {Rux_UtfToLower, "\xE2\x82\xAC\xC0\x80X", "\xE2\x82\xAC\xC0\x80x"},
    {Rux_UtfToTitle, "hELLO wORLD", "Hello world"},
    {Rux_UtfToTitle, "\xC7\x86" "EMAL", "\xC7\x85" "emal"}, // dž -> Dž
    {Rux_UtfToTitle, "", ""},
};

TEST(UtfCase, ConvertsTextInPlaceWithoutGrowing) {
    for (const auto &c : kInPlace) {
        // The procedures write into their argument, so each row works on a copy of its literal.
        std::string buf = c.in;
        int n = c.proc(buf.data());
        EXPECT_EQ(n, static_cast<int>(strlen(c.out))) << c.in;
        // Going through c_str() cuts the text at the new terminator. The std::string itself keeps
        // its old size: a dotless i and "i" start as three bytes and end as "II", still with size
        // 3.
        EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
    }
}

// -------------------------------------------------------- character classes

constexpr unsigned ALNUM = 1 << 0, ALPHA = 1 << 1, CONTROL = 1 << 2, DIGIT = 1 << 3,
                   GRAPH = 1 << 4, LOWER = 1 << 5, PRINT = 1 << 6, PUNCT = 1 << 7,
                   SPACE = 1 << 8, UPPER = 1 << 9, WORD = 1 << 10;

// One mask for all eleven predicates lets a single comparison check what a character is and also
// what it is not; a predicate that wrongly says yes fails the row too.
unsigned Classes(int ch) {
    return (Rux_UniCharIsAlnum(ch) ? ALNUM : 0u) | (Rux_UniCharIsAlpha(ch) ? ALPHA : 0u) |
           (Rux_UniCharIsControl(ch) ? CONTROL : 0u) | (Rux_UniCharIsDigit(ch) ? DIGIT : 0u) |
           (Rux_UniCharIsGraph(ch) ? GRAPH : 0u) | (Rux_UniCharIsLower(ch) ? LOWER : 0u) |
           (Rux_UniCharIsPrint(ch) ? PRINT : 0u) | (Rux_UniCharIsPunct(ch) ? PUNCT : 0u) |
           (Rux_UniCharIsSpace(ch) ? SPACE : 0u) | (Rux_UniCharIsUpper(ch) ? UPPER : 0u) |
           (Rux_UniCharIsWordChar(ch) ? WORD : 0u);
}

constexpr unsigned kLetter = ALNUM | ALPHA | GRAPH | PRINT | WORD;
constexpr unsigned kDigit = ALNUM | DIGIT | GRAPH | PRINT | WORD;

struct ClassCase {
    int ch;
    unsigned classes;
};
// The rows fix where the classes part. Symbols such as "$" and "+" are graphic but not
// punctuation, a no-break space prints without being graphic, and U+200B is both control and space
// without being printable. Surrogates, unassigned codes and codes beyond 16 bits belong to no
// class.
const ClassCase kClasses[] = {
    {'A', kLetter | UPPER},
    {'z', kLetter | LOWER},
    {0x00E9, kLetter | LOWER},
    {0x03A9, kLetter | UPPER},
    {0x01C5, kLetter},          // title case: neither upper nor lower
    {0x02B0, kLetter},          // modifier letter
    {0x4E00, kLetter},
    {'7', kDigit},
    {0x0660, kDigit},           // Arabic-Indic
    {0x0966, kDigit},           // Devanagari
    {0xFF10, kDigit},           // fullwidth
    {0x00B2, GRAPH | PRINT},    // superscript two is a number, not a digit
    {0x2167, GRAPH | PRINT},    // Roman numeral eight
    {' ', PRINT | SPACE},
    {'\t', CONTROL | SPACE},
    {'\n', CONTROL | SPACE},
    {'\v', CONTROL | SPACE},
    {'\f', CONTROL | SPACE},
    {'\r', CONTROL | SPACE},
    {0x001C, CONTROL},          // not white space to the C library
    {0x00A0, PRINT | SPACE},
    {0x2028, PRINT | SPACE},
    {0x2029, PRINT | SPACE},
    {0x3000, PRINT | SPACE},
    {0x0085, CONTROL | SPACE},
    {0x200B, CONTROL | SPACE},
    {0x2060, CONTROL | SPACE},
    {0xFEFF, CONTROL | SPACE},
    {'_', GRAPH | PRINT | PUNCT | WORD},
    {0x203F, GRAPH | PRINT | PUNCT | WORD}, // undertie connects words too
    {'-', GRAPH | PRINT | PUNCT},
    {'!', GRAPH | PRINT | PUNCT},
    {'(', GRAPH | PRINT | PUNCT},
    {0x00AB, GRAPH | PRINT | PUNCT},
    {0x00BB, GRAPH | PRINT | PUNCT},
    {'$', GRAPH | PRINT},
    {'+', GRAPH | PRINT},
    {0x20AC, GRAPH | PRINT},
    {0x0300, GRAPH | PRINT},    // combining grave accent
    {0x0000, CONTROL},
    {0x007F, CONTROL},
    {0x200E, CONTROL},          // format
    {0xE000, CONTROL},          // private use
    {0xD800, 0},                // surrogate
    {0x0378, 0},                // unassigned
    {0xFFFF, 0},
    {0x10041, 0},               // outside the 16-bit range
    {-1, 0},
};

TEST(UtfClass, MembershipByCategory) {
    for (const auto &c : kClasses) {
        EXPECT_EQ(Classes(c.ch), c.classes) << "U+" << std::hex << c.ch;
    }
}

// ------------------------------------------------------------ comparisons

TEST(UtfCompare, Ncmp2OrdersEncodedZeroFirst) {
    // Compared as plain bytes, C0 would sort after 01. The encoded zero needs special treatment so
    // that the order follows the characters 0 and 1.
    EXPECT_LT(RuxpUtfNcmp2("\xC0\x80", "\x01", 1), 0);
    EXPECT_GT(RuxpUtfNcmp2("\x01", "\xC0\x80", 1), 0);
    EXPECT_EQ(RuxpUtfNcmp2("abc", "abd", 2), 0);
    EXPECT_EQ(RuxpUtfNcmp2("abc", "abd", 3), 'c' - 'd');
    // 0xC3 is 195 and "z" is 122. As a signed char 0xC3 would be negative and the order would turn
    // round.
    EXPECT_GT(RuxpUtfNcmp2("\xC3\xA9", "z", 1), 0); // bytes compare unsigned
}

TEST(UtfCompare, UtfNcmpByCode) {
    EXPECT_EQ(Rux_UtfNcmp("abc", "abd", 2), 0);
    EXPECT_EQ(Rux_UtfNcmp("abc", "abd", 3), -1);
    // The count is in characters, so 1 covers both bytes of the e acute. The result is the
    // difference of the codes, 233 - 101 = 132, not just a sign.
    EXPECT_EQ(Rux_UtfNcmp("\xC3\xA9", "e", 1), 0xE9 - 'e');
    EXPECT_EQ(Rux_UtfNcmp("\xE2\x82\xAC", "\xC3\xA9", 1), 0x20AC - 0xE9);
    EXPECT_LT(Rux_UtfNcmp("\xC0\x80", "\x01", 1), 0);
    // A count beyond both texts stops at their end.
    EXPECT_EQ(Rux_UtfNcmp("ab", "ab", 50), 0);
    EXPECT_LT(Rux_UtfNcmp("ab", "abc", 50), 0);
}

TEST(UtfCompare, UtfNcasecmpFoldsToLowerCase) {
    EXPECT_EQ(Rux_UtfNcasecmp("\xC3\x89" "COLE", "\xC3\xA9" "cole", 5), 0);
    EXPECT_EQ(Rux_UtfNcasecmp("\xD0\x96", "\xD0\xB6", 1), 0);
    EXPECT_EQ(Rux_UtfNcasecmp("Apple", "apricot", 3), 'p' - 'r');
    // The case of the operands affects the sign: folded, "b" - "a" is 1, whereas the raw codes of
    // "B" and "a" would give -31.
    EXPECT_EQ(Rux_UtfNcasecmp("B", "a", 1), 'b' - 'a');
    EXPECT_EQ(Rux_UtfNcasecmp("AB", "ab", 50), 0);
}

TEST(UtfCompare, UniCharNcmpByCodeNotByStoredBytes) {
    const Rux_UniChar high[] = {'a', 0x0100};
    const Rux_UniChar low[] = {'a', 0x0001};
    const Rux_UniChar ff[] = {'a', 0x00FF};
    // On a little-endian machine 0x0100 is stored as 00 01 and 0x0001 as 01 00, so comparing
    // memory would call the larger character smaller. The units have to be compared as numbers.
    EXPECT_GT(Rux_UniCharNcmp(high, low, 2), 0);
    EXPECT_LT(Rux_UniCharNcmp(low, high, 2), 0);
    EXPECT_LT(Rux_UniCharNcmp(ff, high, 2), 0);
    EXPECT_EQ(Rux_UniCharNcmp(high, low, 1), 0);
    EXPECT_EQ(Rux_UniCharNcmp(high, high, 2), 0);
}

TEST(UtfCompare, UniCharNcasecmp) {
    const Rux_UniChar a[] = {0x0416, 'B', 'c'};
    const Rux_UniChar b[] = {0x0436, 'b', 'D'};
    EXPECT_EQ(Rux_UniCharNcasecmp(a, b, 2), 0);
    // "D" is folded to "d" first, which gives -1; the unfolded codes 99 and 68 would give a
    // positive result.
    EXPECT_EQ(Rux_UniCharNcasecmp(a, b, 3), 'c' - 'd');
    const Rux_UniChar high[] = {0x0100};
    const Rux_UniChar low[] = {0x0002};
    EXPECT_GT(Rux_UniCharNcasecmp(high, low, 1), 0);
}

} // namespace
