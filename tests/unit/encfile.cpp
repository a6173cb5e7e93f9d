// encfile.cpp - encoding files: single-byte, double-byte, multi-byte and
// escape encodings built from in-memory texts, malformed and truncated
// files, and the files the library ships, round-tripped through the
// conversion calls and the encoding command.
#include "base/baseInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;
using namespace std::string_literals;

namespace {

class EncodingFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RuxInitSubsystems(); }
};

// An encoding for the length of a test.
struct Held {
    Rux_Encoding encoding;
    explicit Held(Rux_Encoding e) : encoding(e) {}
    ~Held() { Rux_FreeEncoding(encoding); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

// One page of a table file: the page number, then the 256 characters.
std::string Page(int number, const std::vector<std::pair<int, int>> &codes) {
    int chars[256] = {};
    for (auto [low, ch] : codes) {
        chars[low] = ch;
    }
    char buf[8];
    snprintf(buf, sizeof buf, "%02X\n", number);
    std::string page = buf;
    for (int line = 0; line < 16; line++) {
        for (int i = 0; i < 16; i++) {
            snprintf(buf, sizeof buf, "%04X", chars[line * 16 + i]);
            page += buf;
        }
        page += '\n';
    }
    return page;
}

std::string Ascii() {
    std::vector<std::pair<int, int>> codes;
    for (int c = 1; c < 0x80; c++) {
        codes.push_back({c, c});
    }
    return Page(0, codes);
}

Rux_Encoding Load(Rux_Interp *interp, const char *name, const std::string &text) {
    // An exact-size copy, without terminator, so that reading past the
    // text is caught by the sanitizer.
    std::vector<char> bytes(text.begin(), text.end());
    return RuxLoadEncodingText(interp, name, bytes.data(), static_cast<int>(bytes.size()));
}

std::string ToExternal(Rux_Encoding encoding, const std::string &utf, bool keepNul = false) {
    Rux_DString ds;
    Rux_UtfToExternalDString(encoding, utf.data(), static_cast<int>(utf.size()), &ds);
    int length = Rux_DStringLength(&ds) + (keepNul ? 2 : 0);
    std::string out(Rux_DStringValue(&ds), static_cast<size_t>(length));
    Rux_DStringFree(&ds);
    return out;
}

std::string ToUtf(Rux_Encoding encoding, const std::string &external) {
    Rux_DString ds;
    Rux_ExternalToUtfDString(encoding, external.data(), static_cast<int>(external.size()), &ds);
    std::string out(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds)));
    Rux_DStringFree(&ds);
    return out;
}

// A one-piece conversion with flags; the result code, bytes read and output.
struct Piece {
    int result;
    int read;
    std::string out;
};
Piece Convert(Rux_Encoding encoding, bool toUtf, const std::string &src, int flags,
              Rux_EncodingState *state, int dstLen = 64) {
    std::vector<char> dst(static_cast<size_t>(dstLen));
    int read = 0, wrote = 0, chars = 0;
    int result = (toUtf ? Rux_ExternalToUtf : Rux_UtfToExternal)(
        nullptr, encoding, src.data(), static_cast<int>(src.size()), flags, state, dst.data(),
        dstLen, &read, &wrote, &chars);
    return {result, read, std::string(dst.data(), static_cast<size_t>(wrote))};
}

TEST_F(EncodingFiles, ASingleByteTableMapsAndFallsBack) {
    Held e(Load(nullptr, "test-single", "# a comment\n#another\nS\n003F 0 1\n" +
                                            Page(0, {{0x41, 0x41}})));
    ASSERT_NE(e.encoding, nullptr);
    EXPECT_EQ(ToExternal(e.encoding, "\xC3\xA9"), "?");
    EXPECT_EQ(ToExternal(e.encoding, "A"), "A");
    EXPECT_EQ(ToUtf(e.encoding, "B"), "B");
    Rux_EncodingState state = nullptr;
    Piece strict = Convert(e.encoding, true, "AB", RUX_ENCODING_FIRST | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(strict.result, RUX_CONVERT_INVALID);
    EXPECT_EQ(strict.read, 1);
    EXPECT_EQ(strict.out, "A");
    Piece unmapped =
        Convert(e.encoding, false, "A\xC3\xA9", RUX_ENCODING_FIRST | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(unmapped.result, RUX_CONVERT_UNMAPPED);
    EXPECT_EQ(unmapped.read, 1);
}

TEST_F(EncodingFiles, LineEndsOfEveryKindRead) {
    std::string text = "S\n003F 0 1\n" + Page(0, {{0x41, 0x3B1}});
    std::string crlf, cr;
    for (char c : text) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    for (const std::string &t : {crlf, cr}) {
        Held e(Load(nullptr, "test-lines", t));
        ASSERT_NE(e.encoding, nullptr);
        EXPECT_EQ(ToUtf(e.encoding, "A"), "\xCE\xB1");
    }
}

TEST_F(EncodingFiles, ADoubleByteTableWritesTwoBytesForEveryCharacter) {
    Held e(Load(nullptr, "test-double",
                "D\n2129 0 2\n" + Page(0, {{0x41, 0x41}}) + Page(0x21, {{0x21, 0x3000}, {0x29, 0xFF1F}})));
    ASSERT_NE(e.encoding, nullptr);
    EXPECT_EQ(ToExternal(e.encoding, "A\xE3\x80\x80"), "\x00\x41\x21\x21"s);
    EXPECT_EQ(ToExternal(e.encoding, "\xC3\xA9"), "\x21\x29");
    EXPECT_EQ(ToExternal(e.encoding, "A", true), "\x00\x41\x00\x00"s);
    EXPECT_EQ(ToUtf(e.encoding, "\x21\x21\x00\x41"s), "\xE3\x80\x80" "A");
    Rux_EncodingState state = nullptr;
    Piece partial = Convert(e.encoding, true, "\x21\x21\x21", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(partial.result, RUX_CONVERT_PARTIAL);
    EXPECT_EQ(partial.read, 2);
}

TEST_F(EncodingFiles, AMultiByteTableKeepsTheBackslashAndTakesReverseEntries) {
    std::string pages = Page(0, {{0x41, 0x41}, {0x5C, 0xA5}}) + Page(0x81, {{0x5F, 0xFF3C}});
    Held plain(Load(nullptr, "test-multi", "M\n003F 0 2\n" + pages));
    ASSERT_NE(plain.encoding, nullptr);
    EXPECT_EQ(ToExternal(plain.encoding, "\\A\xC2\xA5"), "\\A\\");
    EXPECT_EQ(ToUtf(plain.encoding, "\x81\x5F" "A"), "\xEF\xBC\xBC" "A");
    // An unmapped pair stands for its lead byte, and the second byte is read again.
    EXPECT_EQ(ToUtf(plain.encoding, "\x81\x41"), "\xC2\x81" "A");

    Held reversed(Load(nullptr, "test-multi-r", "M\n003F 0 2\n" + pages + "\n\nR\n815F 005C\n"));
    ASSERT_NE(reversed.encoding, nullptr);
    EXPECT_EQ(ToExternal(reversed.encoding, "\\"), "\x81\x5F");
}

// A reverse entry on a page the table has none of gets a page of its own:
// the page of zeros that absent pages share stays zeros.
TEST_F(EncodingFiles, AReverseEntryOffTheTableLeavesTheSharedPageAlone) {
    Held e(Load(nullptr, "test-reverse", "S\n003F 0 1\n" + Ascii() +
                                             "R\n0041 2211 0000 2212\n00\n0042 22\n0043 2213 221\n"));
    ASSERT_NE(e.encoding, nullptr);
    for (Rux_UniChar entry : ruxEmptyEncodingPage) {
        ASSERT_EQ(entry, 0);
    }
    EXPECT_EQ(ToExternal(e.encoding, "\xE2\x88\x91\xE2\x88\x92\xE2\x88\x93\xE2\x88\x94"), "AAC?");
    EXPECT_EQ(ToExternal(e.encoding, "\xE2\x88\x80"), "?");
    // Groups of 0000 and groups cut short by the end of their line name no
    // character, and a line whose code is 0000 is no entry.
    Held more(Load(nullptr, "test-reverse-2", "S\n003F 0 1\n" + Ascii() +
                                                 "R\n0041 0000 0042\n0043 22\n0044 221\n0000 0045\n"));
    ASSERT_NE(more.encoding, nullptr);
    EXPECT_EQ(ToExternal(more.encoding, "B\xC0\x80\"\xC8\xA1" "E"), "A\0\"?E"s);
}

TEST_F(EncodingFiles, TheSymbolFlagMapsTheBytesOfItsPageToThemselves) {
    Held e(Load(nullptr, "test-symbol", "S\n003F 1 1\n" + Page(0, {{0x61, 0x3B1}})));
    ASSERT_NE(e.encoding, nullptr);
    EXPECT_EQ(ToExternal(e.encoding, "\xCE\xB1" "a"), "aa");
}

TEST_F(EncodingFiles, TheCornersOfTheTableFormat) {
    // Header numbers are read after any white space; a negative page count
    // is no page.
    Held tabs(Load(nullptr, "test-tabs", "S\n003F\t0\t1\n" + Page(0, {{0x41, 0x3B1}})));
    ASSERT_NE(tabs.encoding, nullptr);
    EXPECT_EQ(ToUtf(tabs.encoding, "A"), "\xCE\xB1");
    Held none(Load(nullptr, "test-none", "S\n003F 0 -1\n"));
    ASSERT_NE(none.encoding, nullptr);
    EXPECT_EQ(ToUtf(none.encoding, "A"), "A");
    // When several codes give one character, the last of them wins.
    Held twice(Load(nullptr, "test-twice", "S\n003F 0 1\n" + Page(0, {{0x41, 0x41}, {0x61, 0x41}})));
    ASSERT_NE(twice.encoding, nullptr);
    EXPECT_EQ(ToExternal(twice.encoding, "A"), "a");
    // A multi-byte table's own code for the backslash stays.
    Held yen(Load(nullptr, "test-yen", "M\n003F 0 1\n" + Page(0, {{0x41, 0x41}, {0x80, 0x5C}})));
    ASSERT_NE(yen.encoding, nullptr);
    EXPECT_EQ(ToExternal(yen.encoding, "\\"), "\x80");
    // The symbol flag maps to themselves only the bytes its page gives a character.
    Held symbol(Load(nullptr, "test-symbol-2", "S\n003F 1 1\n" + Page(0, {{0x61, 0x3B1}})));
    ASSERT_NE(symbol.encoding, nullptr);
    EXPECT_EQ(ToExternal(symbol.encoding, "ab"), "a?");
    // A line after the pages that does not begin with R ends the file.
    Held unreversed(Load(nullptr, "test-no-r", "S\n003F 0 1\n" + Ascii() + "X\n0041 005C\n"));
    ASSERT_NE(unreversed.encoding, nullptr);
    EXPECT_EQ(ToExternal(unreversed.encoding, "\\"), "\\");
}

TEST_F(EncodingFiles, TableConvertersAtTheirEdges) {
    Held ascii(Load(nullptr, "test-edges", "M\n003F 0 2\n" + Ascii() + Page(0x81, {{0x40, 0x3000}})));
    ASSERT_NE(ascii.encoding, nullptr);
    const int oneShot = RUX_ENCODING_FIRST | RUX_ENCODING_LAST;
    Rux_EncodingState state = nullptr;
    // The room is the destination less its terminator: 1 byte for a code,
    // 3 before a character to UTF-8.
    Piece out = Convert(ascii.encoding, false, "ABC", oneShot, &state, 3);
    EXPECT_EQ(out.result, RUX_CONVERT_FULL);
    EXPECT_EQ(out.read, 2);
    EXPECT_EQ(out.out, "AB");
    Piece in = Convert(ascii.encoding, true, "ABC", oneShot, &state, 4);
    EXPECT_EQ(in.result, RUX_CONVERT_FULL);
    EXPECT_EQ(in.read, 1);
    EXPECT_EQ(in.out, "A");
    // A zero byte and U+0000 are each other, strict or not.
    Piece zeroIn = Convert(ascii.encoding, true, "a\0b"s, oneShot | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(zeroIn.result, 0);
    EXPECT_EQ(zeroIn.out, "a\xC0\x80" "b");
    Piece zeroOut = Convert(ascii.encoding, false, "a\xC0\x80" "b", oneShot | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(zeroOut.result, 0);
    EXPECT_EQ(zeroOut.out, "a\0b"s);
    // Strict, an invalid two-byte code counts its lead byte as read.
    Piece invalid = Convert(ascii.encoding, true, "A\x81\x41", oneShot | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(invalid.result, RUX_CONVERT_INVALID);
    EXPECT_EQ(invalid.read, 2);
    EXPECT_EQ(invalid.out, "A");
}

TEST_F(EncodingFiles, APageCountAbove256ReadsAs256) {
    std::string text = "S\n003F 0 300\n";
    for (int i = 0; i < 256; i++) {
        text += Page(i, {{1, 0x100 + i}});
    }
    Held e(Load(nullptr, "test-many", text));
    ASSERT_NE(e.encoding, nullptr);
    EXPECT_EQ(ToUtf(e.encoding, "\x05\x01\xFF\x01"), "\xC4\x85\xC7\xBF");
}

struct Malformed {
    const char *name;
    std::string text;
};

TEST_F(EncodingFiles, MalformedFilesAreInvalidAndNeverReadPastTheirText) {
    const Malformed cases[] = {
        {"kind-x", "# comment\nX\n003F 0 1\n"},
        {"empty-kind-line", "#\n\nS\n"},
        {"comments-only", "# one\n# two\n"},
        {"nothing", ""},
        {"short-page", "S\n003F 0 1\n00\n0000"},
        {"missing-page", "M\n003F 0 2\n" + Ascii()},
    };
    for (const Malformed &c : cases) {
        TestInterp interp;
        EXPECT_EQ(Load(interp, "bad", c.text), nullptr) << c.name;
        EXPECT_EQ(interp.Result(), "invalid encoding file \"bad\"") << c.name;
        EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP ENCODING bad") << c.name;
    }
    // Every cut of a file inside its header or pages is invalid.
    std::string whole = "M\n003F 0 2\n" + Ascii() + Page(0x81, {{0x40, 0x3000}}) + "R\n8140 3001\n";
    size_t pagesEnd = whole.find("R\n");
    for (size_t cut = 0; cut < pagesEnd; cut++) {
        Rux_Encoding e = Load(nullptr, "cut", whole.substr(0, cut));
        EXPECT_EQ(e, nullptr) << cut;
        Rux_FreeEncoding(e);
    }
    for (size_t cut = pagesEnd; cut <= whole.size(); cut++) {
        Held e(Load(nullptr, "cut", whole.substr(0, cut)));
        EXPECT_NE(e.encoding, nullptr) << cut;
    }
}

// Two small tables and an escape encoding over them.
class EscapeEncoding : public EncodingFiles {
  protected:
    void SetUp() override {
        ascii_ = Load(nullptr, "test-esc-ascii", "S\n003F 0 1\n" + Ascii());
        wide_ = Load(nullptr, "test-esc-wide",
                     "D\n2129 0 1\n" + Page(0x30, {{0x21, 0x3042}, {0x22, 0x3044}}));
        escape_ = Load(nullptr, "test-esc",
                       "E\nname test-esc\ninit \\x1b<\nfinal \\x1b>\n"
                       "{ broken\nlonely\ntest-esc-ascii \\x1b(B extra\ntest-esc-wide \\x1b$B\n");
    }
    void TearDown() override {
        Rux_FreeEncoding(escape_);
        Rux_FreeEncoding(wide_);
        Rux_FreeEncoding(ascii_);
    }
    Rux_Encoding ascii_ = nullptr, wide_ = nullptr, escape_ = nullptr;
};

TEST_F(EscapeEncoding, WritesTheSequencesAroundTheText) {
    ASSERT_NE(escape_, nullptr);
    EXPECT_EQ(ToExternal(escape_, "abc"), "\x1b<abc\x1b>");
    EXPECT_EQ(ToExternal(escape_, "a\xE3\x81\x82\xE3\x81\x84"),
              "\x1b<a\x1b$B\x30\x21\x30\x22\x1b(B\x1b>");
    EXPECT_EQ(ToExternal(escape_, "\xE2\x82\xAC"), "\x1b<?\x1b>");
    EXPECT_EQ(ToUtf(escape_, "\x1b<a\x1b$B\x30\x21\x1b(Bb\x1b>"), "a\xE3\x81\x82" "b");
}

TEST_F(EscapeEncoding, AStreamCutInsideASequenceWaitsForTheRest) {
    Rux_EncodingState state = nullptr;
    Piece first = Convert(escape_, true, "a\x1b$", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(first.result, RUX_CONVERT_PARTIAL);
    EXPECT_EQ(first.read, 1);
    EXPECT_EQ(first.out, "a");
    Piece second = Convert(escape_, true, "\x1b$B\x30\x22", 0, &state);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.out, "\xE3\x81\x84");
    // An escape byte that begins nothing known is dropped, or fails when strict.
    EXPECT_EQ(ToUtf(escape_, "a\x1bzzb"), "ab");
    Piece strict = Convert(escape_, true, "a\x1bzzz", RUX_ENCODING_FIRST | RUX_ENCODING_LAST |
                                                          RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(strict.result, RUX_CONVERT_INVALID);
    EXPECT_EQ(strict.read, 1);
}

TEST_F(EscapeEncoding, ConvertsInPiecesAndStopsWhereTheRoomEnds) {
    const int oneShot = RUX_ENCODING_FIRST | RUX_ENCODING_LAST;
    Rux_EncodingState state = nullptr;
    // Writing: the state carries the sub-table from one piece to the next,
    // and only the last piece switches back and ends the text.
    Piece first = Convert(escape_, false, "\xE3\x81\x82", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.out, "\x1b<\x1b$B\x30\x21");
    Piece last = Convert(escape_, false, "\xE3\x81\x84", RUX_ENCODING_LAST, &state);
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(last.out, "\x30\x22\x1b(B\x1b>");
    // A character no sub-table has, when strict.
    Piece unmapped = Convert(escape_, false, "a\xE2\x82\xAC", oneShot | RUX_ENCODING_STRICT, &state);
    EXPECT_EQ(unmapped.result, RUX_CONVERT_UNMAPPED);
    EXPECT_EQ(unmapped.read, 1);
    EXPECT_EQ(unmapped.out, "\x1b<a");
    // Each sequence is written whole or not at all; the room is the
    // destination less its terminator.
    struct Room {
        const char *text;
        int dstLen;
        int read;
        std::string out;
    };
    const Room rooms[] = {
        {"a", 2, 0, ""},                                       // no room for the init sequence
        {"a\xE3\x81\x82", 6, 1, "\x1b<a"},                     // nor for a switch
        {"\xE3\x81\x82", 12, 3, "\x1b<\x1b$B\x30\x21"},          // nor for switching back and the end
    };
    for (const Room &r : rooms) {
        Piece piece = Convert(escape_, false, r.text, oneShot, &state, r.dstLen);
        EXPECT_EQ(piece.result, RUX_CONVERT_FULL) << r.dstLen;
        EXPECT_EQ(piece.read, r.read) << r.dstLen;
        EXPECT_EQ(piece.out, r.out) << r.dstLen;
    }
    // Reading: room for 3 more bytes before a character.
    Piece in = Convert(escape_, true, "abc", oneShot, &state, 4);
    EXPECT_EQ(in.result, RUX_CONVERT_FULL);
    EXPECT_EQ(in.out, "a");
    // A sequence that ends exactly where the piece ends is complete, and a
    // lead byte of a two-byte code at the end waits for its second byte.
    Piece ends = Convert(escape_, true, "a\x1b(B", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(ends.result, 0);
    EXPECT_EQ(ends.read, 4);
    Piece lead = Convert(escape_, true, "\x1b$B\x30", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(lead.result, RUX_CONVERT_PARTIAL);
    EXPECT_EQ(lead.read, 3);
}

TEST_F(EscapeEncoding, ASubTableThatCannotBeFoundConvertsToNothing) {
    Held e(Load(nullptr, "test-esc-missing", "E\nno-such-table \\x1b(B\n"));
    ASSERT_NE(e.encoding, nullptr);
    EXPECT_EQ(ToUtf(e.encoding, "ab"), "\xC0\x80\xC0\x80");
    EXPECT_EQ(ToExternal(e.encoding, "ab"), "??");
}

// ---------------------------------------------------- the shipped files

std::string EncodingDir() {
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/")) + "/library/encoding";
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped files by name; the tables an escape encoding needs load first.
class ShippedFiles : public EncodingFiles {
  protected:
    Rux_Encoding Get(const char *name) {
        std::string text = ReadFile(EncodingDir() + "/" + name + ".enc");
        EXPECT_FALSE(text.empty()) << name;
        Rux_Encoding e = Load(nullptr, name, text);
        EXPECT_NE(e, nullptr) << name;
        held_.push_back(e);
        return e;
    }
    void TearDown() override {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            Rux_FreeEncoding(*it);
        }
    }
    std::vector<Rux_Encoding> held_;
};

struct RoundTrip {
    const char *encoding;
    std::string text;
    std::string bytes;
};

TEST_F(ShippedFiles, GeneratedEncodingsRoundTripTheirCharacters) {
    for (const char *table : {"ascii", "jis0201", "jis0208", "jis0212"}) {
        Get(table);
    }
    const RoundTrip cases[] = {
        {"cp1252", "\xE2\x82\xAC\xC5\xA0\xC3\xA9x", "\x80\x8A\xE9x"},
        {"iso8859-2", "\xC5\x81\xC3\xB3\xC5\xBA", "\xA3\xF3\xBC"},
        {"shiftjis", "a\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1", "a\x93\xFA\x96\x7B\xB1"},
        {"euc-jp", "a\xE6\x97\xA5\xE6\x9C\xAC", "a\xC6\xFC\xCB\xDC"},
        {"iso2022-jp", "a\xE6\x97\xA5\xE6\x9C\xAC" "b", "a\x1b$BF|K\\\x1b(Bb"},
    };
    for (const RoundTrip &c : cases) {
        Rux_Encoding e = Get(c.encoding);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ToExternal(e, c.text), c.bytes) << c.encoding;
        EXPECT_EQ(ToUtf(e, c.bytes), c.text) << c.encoding;
    }
    // "\x1b$(" may still become "\x1b$(D" though every shorter sequence
    // failed: the piece waits for more bytes.
    Rux_EncodingState state = nullptr;
    Piece cut = Convert(Get("iso2022-jp"), true, "\x1b$(", RUX_ENCODING_FIRST, &state);
    EXPECT_EQ(cut.result, RUX_CONVERT_PARTIAL);
    EXPECT_EQ(cut.read, 0);
    // The same through the encoding command.
    TestInterp interp;
    ASSERT_EQ(Rux_Eval(interp, "binary encode hex [encoding convertto shiftjis \\u65e5\\u672c]"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "93fa967b");
    ASSERT_EQ(Rux_Eval(interp, "encoding convertfrom cp1252 [encoding convertto cp1252 "
                               "\\u20ac\\u0160\\u00e9]"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "\xE2\x82\xAC\xC5\xA0\xC3\xA9");
    ASSERT_EQ(Rux_Eval(interp, "set old [encoding system]; encoding system cp1252; "
                               "set r [list [encoding system] [binary encode hex "
                               "[encoding convertto \\u20ac]]]; encoding system $old; set r"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "cp1252 80");
}

TEST_F(ShippedFiles, EveryFileLoadsAndItsCharactersComeBack) {
    std::vector<std::string> tables, escapes;
    DIR *dir = opendir(EncodingDir().c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent *entry = readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".enc") == 0) {
            std::string name = file.substr(0, file.size() - 4);
            bool escape = ReadFile(EncodingDir() + "/" + file).find("\nE\n") != std::string::npos;
            (escape ? escapes : tables).push_back(name);
        }
    }
    closedir(dir);
    EXPECT_GE(tables.size(), 60u);
    EXPECT_EQ(escapes.size(), 3u);
    for (const std::string &name : tables) {
        Rux_Encoding e = Get(name.c_str());
        ASSERT_NE(e, nullptr) << name;
        ASSERT_EQ(e->toUtfProc, TableToUtfProc) << name;
        // Every mapped code's character converts back to a code of that
        // same character.
        const auto *record = static_cast<const TableEncodingRecord *>(e->clientData);
        int failures = 0;
        for (int h = 0; h < 256; h++) {
            for (int l = 0; l < 256 && record->toCharPages[h] != ruxEmptyEncodingPage; l++) {
                Rux_UniChar ch = record->toCharPages[h][l];
                if (ch == 0) {
                    continue;
                }
                int code = record->fromCharPages[ch >> 8][ch & 0xFF];
                int back = record->leadBytes[code >> 8] ? record->toCharPages[code >> 8][code & 0xFF]
                                                        : record->toCharPages[0][code & 0xFF];
                failures += back != ch;
            }
        }
        EXPECT_EQ(failures, 0) << name;
    }
    for (const std::string &name : escapes) {
        ASSERT_NE(Get(name.c_str()), nullptr) << name;
    }
    // The escape encodings reach their tables through the registry.
    Held kr(Rux_GetEncoding(nullptr, "iso2022-kr"));
    ASSERT_NE(kr.encoding, nullptr);
    EXPECT_EQ(ToExternal(kr.encoding, "A\xEA\xB0\x80"), "\x1b$)CA\x0e\x30\x21\x0f");
    Held iso2022(Rux_GetEncoding(nullptr, "iso2022"));
    EXPECT_EQ(ToUtf(iso2022.encoding, "a\x1b$A\x30\x21\x1b(Bb"), "a\xE5\x95\x8A" "b");
}

// Reading files through channels: while the channel layer is missing only
// the built-in encodings exist.
TEST_F(EncodingFiles, FilesOnTheSearchPathLoadByName) {
    char dir[] = "/tmp/encfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ofstream(std::string(dir) + "/bad.enc") << "X\n";
    std::ofstream(std::string(dir) + "/short.enc") << "S\n003F 0 1\n00\n00000000";
    std::ofstream(std::string(dir) + "/ok.enc") << "S\n003F 0 1\n" + Page(0, {{0x41, 0x3B1}});
    // An escape file that names itself must not load itself forever.
    std::ofstream(std::string(dir) + "/self.enc") << "E\nself \\x1b(B\n";
    Value saved(Rux_GetEncodingSearchPath());
    Value path(Rux_NewListObj(0, nullptr));
    Rux_ListObjAppendElement(nullptr, path, Rux_NewStringObj(dir, -1));
    ASSERT_EQ(Rux_SetEncodingSearchPath(path), RUX_OK);
    TestInterp interp;
    {
        Held ok(Rux_GetEncoding(interp, "ok"));
        ASSERT_NE(ok.encoding, nullptr) << interp.Result();
        EXPECT_EQ(ToUtf(ok.encoding, "A"), "\xCE\xB1");
        Held self(Rux_GetEncoding(interp, "self"));
        ASSERT_NE(self.encoding, nullptr);
        EXPECT_EQ(ToExternal(self.encoding, "a"), "?");
        for (const char *name : {"bad", "short"}) {
            EXPECT_EQ(Rux_GetEncoding(interp, name), nullptr);
            EXPECT_EQ(interp.Result(), "invalid encoding file \""s + name + "\"");
        }
    }
    EXPECT_EQ(Rux_GetEncoding(interp, "nosuch"), nullptr);
    EXPECT_EQ(interp.Result(), "unknown encoding \"nosuch\"");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP ENCODING nosuch");
    Rux_SetEncodingSearchPath(saved);
    for (const char *file : {"bad.enc", "short.enc", "ok.enc", "self.enc"}) {
        unlink((std::string(dir) + "/" + file).c_str());
    }
    rmdir(dir);
}

// Where a name's file lies is remembered: listing the names walks the
// whole path, and the directory nearest its front wins a name; a directory
// the path has left is forgotten and the path searched again.
TEST_F(EncodingFiles, TheFileMapRemembersTheFrontmostDirectory) {
    std::string dirs[2];
    for (int i = 0; i < 2; i++) {
        char dir[] = "/tmp/encmapXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dirs[i] = dir;
        // Byte 0x41 is alpha in the first directory's file, beta in the second's.
        std::ofstream(dirs[i] + "/twin.enc") << "S\n003F 0 1\n" + Page(0, {{0x41, 0x3B1 + i}});
    }
    std::ofstream(dirs[1] + "/notes.txt") << "S\n";
    Value saved(Rux_GetEncodingSearchPath());
    auto setPath = [&](int first, int second) {
        Rux_Obj *path = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(path);
        for (int i : {first, second}) {
            if (i >= 0) {
                Rux_ListObjAppendElement(nullptr, path, Rux_NewStringObj(dirs[i].c_str(), -1));
            }
        }
        EXPECT_EQ(Rux_SetEncodingSearchPath(path), RUX_OK);
        Rux_DecrRefCount(path);
    };
    auto loadTwin = [](Rux_Interp *interp) {
        Held twin(Rux_GetEncoding(interp, "twin"));
        return twin.encoding == nullptr ? std::string("none") : ToUtf(twin.encoding, "A");
    };
    const std::string alpha = "\xCE\xB1", beta = "\xCE\xB2";
    TestInterp interp;
    setPath(0, 1);
    Rux_GetEncodingNames(interp);
    std::string names = " " + interp.Result() + " ";
    EXPECT_NE(names.find(" twin "), std::string::npos) << names;
    EXPECT_EQ(names.find("notes"), std::string::npos) << names;
    EXPECT_EQ(loadTwin(interp), alpha);
    // The same directories in a new list, the other way round: the
    // remembered one is still on the path, found by its name.
    setPath(1, 0);
    EXPECT_EQ(loadTwin(interp), alpha);
    // Off the path, it is forgotten.
    setPath(1, -1);
    EXPECT_EQ(loadTwin(interp), beta);
    Rux_SetEncodingSearchPath(saved);
    for (const std::string &dir : dirs) {
        unlink((dir + "/twin.enc").c_str());
        unlink((dir + "/notes.txt").c_str());
        rmdir(dir.c_str());
    }
}

} // namespace
