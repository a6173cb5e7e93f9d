// encoding.cpp - the encoding registry, the built-in converters with their
// flags, result codes and counts, growing conversions, the system encoding
// taken from a child's locale, start-up of the standard descriptors and the
// library path.
#include "base/baseInt.h"
#include "fs/fsInt.h"
#include "interp/interpInt.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using namespace std::string_literals;

namespace {

// Starting the subsystems in the suite-wide hook means it is done once, before the first test of
// each suite built on this fixture, and not again per test. Fixtures derived from this one inherit
// the hook.
class Encodings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RuxInitSubsystems(); }
};

// Owns the one reference that a lookup by name hands out and gives it back at the end of the
// scope, so a failing ASSERT that leaves the test early still releases it. The handle is null when
// the name is unknown.
struct Held {
    Rux_Encoding encoding;
    explicit Held(const char *name) : encoding(Rux_GetEncoding(nullptr, name)) {}
    ~Held() { Rux_FreeEncoding(encoding); }
};

enum Direction { kToUtf, kFromUtf };
constexpr int kOneShot = -1; // no state: the call adds FIRST and LAST

// One row of the table: the input and buffer size of a single call, then what the call must
// report. A row describes one piece, so a result of PARTIAL or FULL is an expected outcome here
// and not a failed conversion.
struct Conversion {
    const char *name;
    const char *encoding;
    Direction direction;
    std::string src;
    // Either kOneShot, which makes the test pass no state at all, or real flag bits passed along
    // with a state. Plain 0 therefore differs from kOneShot: it means a middle piece, after which
    // more bytes may come.
    int flags;
    // Size of the whole destination, terminator included, so less than this is usable for text.
    int dstLen;
    int result;
    // Source bytes consumed, which is where a caller would resume. For "cut-internal" it is 1: the
    // "a" is taken and the two bytes of the unfinished character stay behind.
    int read;
    // The bytes written without the terminator; its length doubles as the expected write count.
    std::string out;
};

// Literals are split, as in "\x80" "b", because a hex escape swallows every hex digit after it;
// the s suffix keeps zero bytes inside a string. The sizes can be worked out: "ascii-room" has 17
// bytes, less 1 for the terminator, so 16. After 13 characters 3 bytes are left, enough for one
// more; after 14 only 2 are left, so it stops at 14. "pair-out-no-room" has 5 - 1 = 4, the "a"
// takes one, and the 3 left cannot hold a four-byte character.
const Conversion kConversions[] = {
    {"nul-in", "utf-8", kToUtf, "a\0b"s, kOneShot, 16, 0, 3, "a\xC0\x80" "b"},
    {"nul-out", "utf-8", kFromUtf, "a\xC0\x80" "b", kOneShot, 16, 0, 4, "a\0b"s},
    {"euro-fallback", "iso8859-1", kFromUtf, "\xE2\x82\xAC", kOneShot, 16, 0, 3, "?"},
    {"euro-strict", "iso8859-1", kFromUtf, "ab\xE2\x82\xAC" "c", RUX_ENCODING_STRICT, 16,
     RUX_CONVERT_UNMAPPED, 2, "ab"},
    {"stray-continuation", "iso8859-1", kFromUtf, "\x85", kOneShot, 16, 0, 1, "\x85"},
    {"latin1-in", "iso8859-1", kToUtf, "\xE9\0"s, kOneShot, 16, 0, 2, "\xC3\xA9\xC0\x80"},
    {"odd-unicode", "unicode", kToUtf, "A\0B"s, kOneShot, 16, RUX_CONVERT_PARTIAL, 2, "A"},
    {"identity-room", "identity", kToUtf, "0123456789ab", kOneShot, 10, RUX_CONVERT_FULL, 7,
     "0123456"},
    {"identity-fits", "identity", kToUtf, "0123456", kOneShot, 10, 0, 7, "0123456"},
    // Tiny destinations: nothing written, no terminator beyond the buffer.
    {"zero-room-in", "utf-8", kToUtf, "abc", kOneShot, 0, RUX_CONVERT_FULL, 0, ""},
    {"one-byte-in", "utf-8", kToUtf, "abc", kOneShot, 1, RUX_CONVERT_FULL, 0, ""},
    {"zero-room-out", "iso8859-1", kFromUtf, "abc", kOneShot, 0, RUX_CONVERT_FULL, 0, ""},
    {"unicode-no-room", "unicode", kFromUtf, "A", kOneShot, 3, RUX_CONVERT_FULL, 0, ""},
    {"unicode-one-byte", "unicode", kFromUtf, "A", kOneShot, 1, RUX_CONVERT_FULL, 0, ""},
    {"identity-zero", "identity", kFromUtf, "abc", kOneShot, 0, RUX_CONVERT_FULL, 0, ""},
    {"empty-source", "utf-8", kToUtf, "", kOneShot, 0, 0, 0, ""},
    // Partial sequences wait for more bytes unless the piece is the last.
    {"cut-internal", "utf-8", kFromUtf, "a\xE2\x82", 0, 16, RUX_CONVERT_PARTIAL, 1, "a"},
    {"cut-internal-last", "utf-8", kFromUtf, "a\xE2\x82", RUX_ENCODING_LAST, 16, 0, 3,
     "a\xC3\xA2\xC2\x82"},
    {"cut-external-4", "utf-8", kToUtf, "x\xF0\x9F\x98", RUX_ENCODING_FIRST, 16,
     RUX_CONVERT_PARTIAL, 1, "x"},
    {"cut-external-4-last", "utf-8", kToUtf, "\xF0\x9F", RUX_ENCODING_LAST, 16, 0, 2,
     "\xC3\xB0\xC2\x9F"},
    {"cut-latin1", "iso8859-1", kFromUtf, "a\xC3", 0, 16, RUX_CONVERT_PARTIAL, 1, "a"},
    {"cut-unicode", "unicode", kFromUtf, "a\xE2\x82", 0, 16, RUX_CONVERT_PARTIAL, 1, "a\0"s},
    // Beyond 16 bits: a surrogate pair inside, the same four bytes outside.
    {"astral-in", "utf-8", kToUtf, "\xF0\x9F\x98\x80", kOneShot, 16, 0, 4,
     "\xED\xA0\xBD\xED\xB8\x80"},
    {"astral-out", "utf-8", kFromUtf, "\xED\xA0\xBD\xED\xB8\x80", kOneShot, 16, 0, 6,
     "\xF0\x9F\x98\x80"},
    {"astral-in-no-room", "utf-8", kToUtf, "a\xF0\x9F\x98\x80", kOneShot, 7, RUX_CONVERT_FULL, 1,
     "a"},
    {"astral-in-room", "utf-8", kToUtf, "\xF0\x9F\x98\x80", kOneShot, 7, 0, 4,
     "\xED\xA0\xBD\xED\xB8\x80"},
    {"high-half-waits", "utf-8", kFromUtf, "x\xED\xA0\xBD", 0, 16, RUX_CONVERT_PARTIAL, 1, "x"},
    {"high-half-last", "utf-8", kFromUtf, "\xED\xA0\xBD" "a", RUX_ENCODING_LAST, 16, 0, 4,
     "\xED\xA0\xBD" "a"},
    {"astral-latin1", "iso8859-1", kFromUtf, "\xED\xA0\xBD\xED\xB8\x80", kOneShot, 16, 0, 6, "??"},
    {"malformed-in", "utf-8", kToUtf, "\xFF\x80", kOneShot, 16, 0, 2, "\xC3\xBF\xC2\x80"},
    // Where each converter finds its destination full: room for 3 more
    // bytes before a character to UTF-8, for 1 to "iso8859-1", for the 4
    // bytes of a pair of halves to external UTF-8; the room is the
    // destination less its terminator.
    {"ascii-room", "utf-8", kToUtf, std::string(40, 'x'), kOneShot, 17, RUX_CONVERT_FULL, 14,
     std::string(14, 'x')},
    {"latin1-in-room", "iso8859-1", kToUtf, "ABC", kOneShot, 4, RUX_CONVERT_FULL, 1, "A"},
    {"latin1-out-room", "iso8859-1", kFromUtf, "ABC", kOneShot, 3, RUX_CONVERT_FULL, 2, "AB"},
    {"unicode-in-room", "unicode", kToUtf, "A\0B\0C\0"s, kOneShot, 4, RUX_CONVERT_FULL, 2, "A"},
    {"pair-out-no-room", "utf-8", kFromUtf, "a\xED\xA0\x80\xED\xB0\x80", kOneShot, 5,
     RUX_CONVERT_FULL, 1, "a"},
    {"pair-out-room", "utf-8", kFromUtf, "a\xED\xA0\x80\xED\xB0\x80", kOneShot, 6, 0, 7,
     "a\xF0\x90\x80\x80"},
    // A high half waits for a low half only while the bytes so far can
    // begin one.
    {"high-half-waits-5", "utf-8", kFromUtf, "x\xED\xA0\xBD\xED\xB8", 0, 16,
     RUX_CONVERT_PARTIAL, 1, "x"},
    {"high-half-then-other", "utf-8", kFromUtf, "x\xED\xA0\xBD\xED\x80", 0, 16,
     RUX_CONVERT_PARTIAL, 4, "x\xED\xA0\xBD"},
    {"odd-unicode-1", "unicode", kToUtf, "A", kOneShot, 16, RUX_CONVERT_PARTIAL, 0, ""},
    // Without a state the piece is the last: a cut character converts byte by byte.
    {"one-shot-is-last", "utf-8", kFromUtf, "a\xE2\x82", kOneShot, 16, 0, 3,
     "a\xC3\xA2\xC2\x82"},
    // A cut character waits only while its bytes so far can begin one.
    {"lead-then-ascii", "utf-8", kToUtf, "a\xE9\n", 0, 16, 0, 3, "a\xC3\xA9\n"},
    {"lead-cont-then-ascii", "utf-8", kToUtf, "\xF0\x9F\n", 0, 16, 0, 3,
     "\xC3\xB0\xC2\x9F\n"},
    {"lead-then-lead", "utf-8", kToUtf, "a\xE9\xE9", 0, 16, RUX_CONVERT_PARTIAL, 2,
     "a\xC3\xA9"},
    {"internal-lead-then-ascii", "utf-8", kFromUtf, "a\xE2x", 0, 16, 0, 3, "a\xC3\xA2x"},
};

// The first base brings the suite set-up, the second the table row.
class Converts : public Encodings, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Converts, GivesTheResultCountsAndBytes) {
    const Conversion &c = GetParam();
    Held held(c.encoding);
    // This has to stop the test: a null handle stands for the system encoding, so a row would
    // otherwise go on and check the wrong converter.
    ASSERT_NE(held.encoding, nullptr);
    // Exactly dstLen bytes, so the sanitizer sees any write past them.
    std::unique_ptr<char[]> dst(new char[static_cast<size_t>(c.dstLen)]);
    Rux_EncodingState state = nullptr;
    // Several rows expect a count of 0, so starting at -1 keeps a count that was never stored from
    // passing as a correct one.
    int read = -1, wrote = -1, chars = -1;
    int flags = c.flags == kOneShot ? 0 : c.flags;
    // The null pointer is what makes a call one-shot; compare "cut-internal", which waits, with
    // "one-shot-is-last", which converts the same bytes to the end.
    Rux_EncodingState *statePtr = c.flags == kOneShot ? nullptr : &state;
    // Both functions share one signature, so a single call below serves either direction.
    auto call = c.direction == kToUtf ? Rux_ExternalToUtf : Rux_UtfToExternal;
    // The length is given explicitly because some sources contain zero bytes, at which a measured
    // length would end too early.
    int result = call(nullptr, held.encoding, c.src.data(), static_cast<int>(c.src.size()), flags,
                      statePtr, dst.get(), c.dstLen, &read, &wrote, &chars);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(std::string(dst.get(), static_cast<size_t>(wrote)), c.out);
    // With no byte left after the text there is no terminator to look at. For a destination of 0
    // bytes both sides are 0 and dst[0] is never read; for 1 byte with nothing written, dst[0]
    // must be zero.
    if (wrote < c.dstLen) {
        EXPECT_EQ(dst[static_cast<size_t>(wrote)], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Converts, ::testing::ValuesIn(kConversions),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and the names must differ within the table, so
                             // "nul-in" becomes "nul_in" and two rows must not differ just in dash
                             // against underscore.
                             std::string name = info.param.name;
                             for (char &ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

// Copies the memory of each unit unchanged, so the bytes follow the order of the machine: on a
// little-endian one 0x41 becomes 41 00. Expected values built this way hold on either byte order.
std::string Units(std::initializer_list<Rux_UniChar> units) {
    std::string bytes;
    for (Rux_UniChar u : units) {
        bytes.append(reinterpret_cast<const char *>(&u), sizeof u);
    }
    return bytes;
}

TEST_F(Encodings, UnicodeCarriesSurrogatesAsUnitsInNativeOrder) {
    Held unicode("unicode");
    Rux_DString ds;
    // The conversion sets up ds itself, so the string needs no initialising before it and can be
    // used for the next conversion once it has been freed.
    Rux_UtfToExternalDString(unicode.encoding, "A\xED\xA0\xBD\xED\xB8\x80", -1, &ds);
    // The middle bytes of the source are U+1F600 held as two halves. Less 0x10000 that is 0xF600;
    // its upper ten bits are 0x3D, giving 0xD83D, and its lower ten are 0x200, giving 0xDE00.
    std::string units = Units({0x41, 0xD83D, 0xDE00});
    // The comparison carries the length, since each ASCII unit has a zero byte in it. It is an
    // ASSERT because the two checks after it index just past the expected size.
    ASSERT_EQ(std::string(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds))),
              units);
    // The terminator is as wide as a unit: after 6 bytes of text, bytes 6 and 7 must both be zero.
    EXPECT_EQ(Rux_DStringValue(&ds)[units.size()], '\0');
    EXPECT_EQ(Rux_DStringValue(&ds)[units.size() + 1], '\0');
    Rux_DStringFree(&ds);

    // A negative length stops at the first 16-bit zero unit, not at a zero byte.
    for (const std::string &text : {Units({0x42, 0x20AC, 0}), Units({0x100, 0x41, 0})}) {
        Rux_UniChar first;
        // Copied rather than read through a cast pointer, as the characters of a string need not
        // be aligned for a 16-bit unit.
        memcpy(&first, text.data(), sizeof first);
        // The two texts put a zero byte inside the first unit on either byte order: 0x0100 begins
        // with one on a little-endian machine, 0x0042 on a big-endian one. Ending at a zero byte
        // would lose text in both.
        std::string expected = first == 0x42 ? "B\xE2\x82\xAC" : "\xC4\x80" "A";
        Rux_ExternalToUtfDString(unicode.encoding, text.data(), -1, &ds);
        EXPECT_EQ(std::string(Rux_DStringValue(&ds)), expected);
        Rux_DStringFree(&ds);
        char dst[16];
        int wrote = 0;
        // The call on a fixed buffer has to measure the source by the same rule as the one on a
        // dynamic string. The null arguments show that the state and the counts a caller does not
        // want may be left out.
        Rux_ExternalToUtf(nullptr, unicode.encoding, text.data(), -1, 0, nullptr, dst, sizeof dst,
                          nullptr, &wrote, nullptr);
        EXPECT_EQ(std::string(dst, static_cast<size_t>(wrote)), expected);
    }
    // A piece to "unicode" ends in a zero unit.
    char piece[8];
    // Filling the buffer with a non-zero pattern proves that the zeros checked below come from the
    // conversion.
    memset(piece, 0x55, sizeof piece);
    int wrote = 0;
    Rux_UtfToExternal(nullptr, unicode.encoding, "A", 1, 0, nullptr, piece, sizeof piece, nullptr,
                      &wrote, nullptr);
    // One unit of two bytes was written, so its terminator takes bytes 2 and 3.
    ASSERT_EQ(wrote, 2);
    EXPECT_EQ(piece[2], 0);
    EXPECT_EQ(piece[3], 0);
}

TEST_F(Encodings, LongConversionsGrowTheDynamicString) {
    std::string text;
    for (int i = 0; i < 700; i++) {
        // Each round adds 6 external bytes: two letters and one four-byte character. That makes
        // 4200 bytes for the whole text.
        text += "ab\xF0\x9F\x98\x80";
    }
    Held utf8("utf-8");
    Rux_DString in;
    Rux_ExternalToUtfDString(utf8.encoding, text.data(), static_cast<int>(text.size()), &in);
    // Inside, the four-byte character becomes two halves of three bytes each, so a round takes 2 +
    // 6 = 8 bytes and the result is longer than its source.
    ASSERT_EQ(Rux_DStringLength(&in), 700 * 8);
    Rux_DString out;
    // Going back the text shrinks again, and a pair of halves that was split where the string grew
    // would not come back as its four bytes.
    Rux_UtfToExternalDString(utf8.encoding, Rux_DStringValue(&in), Rux_DStringLength(&in), &out);
    EXPECT_EQ(std::string(Rux_DStringValue(&out), static_cast<size_t>(Rux_DStringLength(&out))),
              text);
    Rux_DStringFree(&in);
    Rux_DStringFree(&out);
}

TEST_F(Encodings, UnknownNamesFailWithTheLookupError) {
    Rux_Interp *interp = Rux_CreateInterp();
    // With an interpreter given, the failed lookup leaves both a message and an error code in it;
    // the two checks below read them before anything else can overwrite them.
    EXPECT_EQ(Rux_GetEncoding(interp, "nosuch"), nullptr);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "unknown encoding \"nosuch\"");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP ENCODING nosuch");

    Rux_Obj *name = Rux_NewStringObj("nosuch", -1);
    // The test takes a reference of its own, so the value outlives the call and is freed by the
    // matching decrement.
    Rux_IncrRefCount(name);
    Rux_Encoding encoding = nullptr;
    EXPECT_EQ(Rux_GetEncodingFromObj(interp, name, &encoding), RUX_ERROR);
    Rux_DecrRefCount(name);
    Rux_DeleteInterp(interp);
}

TEST_F(Encodings, TheSystemEncodingServesNullHandles) {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_DString saved;
    Rux_DStringInit(&saved);
    // The name is copied, since asking again with a null handle after the change would give the
    // new encoding's name and there would be nothing left to restore.
    Rux_DStringAppend(&saved, Rux_GetEncodingName(nullptr), -1);

    ASSERT_EQ(Rux_SetSystemEncoding(interp, "utf-8"), RUX_OK);
    EXPECT_STREQ(Rux_GetEncodingName(nullptr), "utf-8");
    char buf[8];
    // The null in second place is the encoding. While the system encoding is "utf-8" the two bytes
    // of U+00E9 come out unchanged; after the change further down the same call yields the single
    // byte E9.
    Rux_UtfToExternal(nullptr, nullptr, "\xC3\xA9", -1, 0, nullptr, buf, sizeof buf, nullptr,
                      nullptr, nullptr);
    EXPECT_STREQ(buf, "\xC3\xA9");

    EXPECT_EQ(Rux_SetSystemEncoding(interp, "nosuch"), RUX_ERROR);
    // A failed change must leave the system encoding as it was.
    EXPECT_STREQ(Rux_GetEncodingName(nullptr), "utf-8");
    ASSERT_EQ(Rux_SetSystemEncoding(interp, ""), RUX_OK);
    EXPECT_STREQ(Rux_GetEncodingName(nullptr), "iso8859-1");
    Rux_UtfToExternal(nullptr, nullptr, "\xC3\xA9", -1, 0, nullptr, buf, sizeof buf, nullptr,
                      nullptr, nullptr);
    EXPECT_STREQ(buf, "\xE9");

    // The system encoding belongs to the process, not to the interpreter, so it has to be put back
    // for the tests that run later.
    Rux_SetSystemEncoding(interp, Rux_DStringValue(&saved));
    Rux_DStringFree(&saved);
    Rux_DeleteInterp(interp);
}

// A converter whose effect is easy to see: it clears bit 0x20, which turns "a" (0x61) into "A"
// (0x41). It is meant for letters, as other characters change too. One byte gives one character,
// so the three counts are equal. It writes no terminator and stores through all three count
// pointers without testing them, so the caller must supply them.
int ShoutToUtf(Rux_ClientData, const char *src, int srcLen, int, Rux_EncodingState *, char *dst,
               int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    // Takes what fits into the destination; any source left over is reported as FULL.
    int n = srcLen < dstLen ? srcLen : dstLen;
    for (int i = 0; i < n; i++) {
        dst[i] = static_cast<char>(src[i] & ~0x20);
    }
    *srcReadPtr = *dstWrotePtr = *dstCharsPtr = n;
    return n < srcLen ? RUX_CONVERT_FULL : 0;
}

TEST_F(Encodings, ANewerEncodingTakesTheNameAndTheOlderLivesOn) {
    Rux_EncodingType type = {"shout", ShoutToUtf, ShoutToUtf, nullptr, nullptr, 1};
    Rux_Encoding first = Rux_CreateEncoding(&type);
    // Same name, new encoding: the registry now leads to this one, while the first can be reached
    // only through the handle held here.
    Rux_Encoding second = Rux_CreateEncoding(&type);
    Rux_Encoding found = Rux_GetEncoding(nullptr, "shout");
    EXPECT_EQ(found, second);
    // Each successful lookup adds a reference, separate from the one that creation returned, and
    // both have to be freed.
    Rux_FreeEncoding(found);

    Rux_DString ds;
    // The replaced encoding still converts through its handle, since its creator's reference keeps
    // it alive.
    Rux_ExternalToUtfDString(first, "abc", -1, &ds);
    EXPECT_STREQ(Rux_DStringValue(&ds), "ABC");
    Rux_DStringFree(&ds);
    // Freeing the older encoding must not take the name away from the newer one, which the next
    // lookup checks.
    Rux_FreeEncoding(first);

    found = Rux_GetEncoding(nullptr, "shout");
    EXPECT_EQ(found, second);
    Rux_FreeEncoding(found);
    Rux_FreeEncoding(second);
    // Once the last reference is gone the name is gone as well, and with no interpreter the
    // failure shows only as a null handle.
    EXPECT_EQ(Rux_GetEncoding(nullptr, "shout"), nullptr);
}

TEST_F(Encodings, ValuesCacheTheirEncodingAndCopiesShareIt) {
    Rux_Obj *name = Rux_NewStringObj("unicode", -1);
    Rux_IncrRefCount(name);
    Rux_Encoding encoding = nullptr;
    ASSERT_EQ(Rux_GetEncodingFromObj(nullptr, name, &encoding), RUX_OK);
    // The copy is made after the lookup, when the original already carries its encoding, so the
    // copy has to bring a valid share of it along.
    Rux_Obj *copy = Rux_DuplicateObj(name);
    Rux_IncrRefCount(copy);
    Rux_Encoding again = nullptr;
    ASSERT_EQ(Rux_GetEncodingFromObj(nullptr, copy, &again), RUX_OK);
    EXPECT_EQ(again, encoding);
    EXPECT_STREQ(Rux_GetEncodingName(again), "unicode");
    // Two lookups gave the same handle twice, so it is freed twice, once for each. What the two
    // values hold themselves is separate and goes with them below.
    Rux_FreeEncoding(again);
    Rux_FreeEncoding(encoding);
    Rux_DecrRefCount(copy);
    Rux_DecrRefCount(name);
}

TEST_F(Encodings, AValueKeepsTheEncodingItFoundUnderItsName) {
    Rux_EncodingType type = {"twice", ShoutToUtf, ShoutToUtf, nullptr, nullptr, 1};
    Rux_Encoding first = Rux_CreateEncoding(&type);
    Rux_Obj *name = Rux_NewStringObj("twice", -1);
    Rux_IncrRefCount(name);
    Rux_Encoding found = nullptr;
    ASSERT_EQ(Rux_GetEncodingFromObj(nullptr, name, &found), RUX_OK);
    EXPECT_EQ(found, first);
    Rux_FreeEncoding(found);
    // From here on a lookup by name would find the second encoding, yet the value goes on giving
    // the first, which it kept from its earlier lookup.
    Rux_Encoding second = Rux_CreateEncoding(&type);
    ASSERT_EQ(Rux_GetEncodingFromObj(nullptr, name, &found), RUX_OK);
    EXPECT_EQ(found, first);
    Rux_FreeEncoding(found);
    // The value is dropped before the creators' references, so no value still holds an encoding of
    // this test when it ends.
    Rux_DecrRefCount(name);
    Rux_FreeEncoding(first);
    Rux_FreeEncoding(second);
}

TEST_F(Encodings, NamesListTheBuiltInOnes) {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_GetEncodingNames(interp);
    // The spaces at both ends let each name be searched for as a whole word, including the first
    // and the last of the list; a name that is merely part of a longer one does not count.
    std::string names = " " + Text(Rux_GetObjResult(interp)) + " ";
    for (const char *name : {"identity", "utf-8", "unicode", "iso8859-1"}) {
        EXPECT_NE(names.find(" "s + name + " "), std::string::npos) << name;
    }
    Rux_DeleteInterp(interp);
}

// Produces the value on demand and hands over what it makes: a block from Rux_Alloc and a
// reference to the encoding the bytes are in. The block is 3 bytes because memcpy takes the
// terminator along, while the reported length of 2 leaves it out.
void InitInUtf8(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr) {
    *valuePtr = Rux_Alloc(3);
    memcpy(*valuePtr, "\xC3\xA9", 3);
    *lengthPtr = 2;
    *encodingPtr = Rux_GetEncoding(nullptr, "utf-8");
}

// Holds no value at first, so whatever is read from it has been made by InitInUtf8.
ProcessGlobalValue madeInUtf8 = {0, 0, nullptr, nullptr, InitInUtf8, nullptr, nullptr};

TEST_F(Encodings, ProcessGlobalValuesFollowTheSystemEncoding) {
    Rux_Interp *interp = Rux_CreateInterp();
    ASSERT_EQ(Rux_SetSystemEncoding(interp, "utf-8"), RUX_OK);
    EXPECT_EQ(Text(RuxGetProcessGlobalValue(&madeInUtf8)), "\xC3\xA9");
    // The bytes were U+00E9 in UTF-8; read as Latin-1 they are two characters.
    ASSERT_EQ(Rux_SetSystemEncoding(interp, "iso8859-1"), RUX_OK);
    // Each byte is now a character of its own: C3 is U+00C3, written C3 83, and A9 is U+00A9,
    // written C2 A9. The value has thus been converted anew instead of being kept from the first
    // call.
    EXPECT_EQ(Text(RuxGetProcessGlobalValue(&madeInUtf8)), "\xC3\x83\xC2\xA9");
    Rux_DeleteInterp(interp);
}

TEST_F(Encodings, TheSearchPathIsAListAndTheDefaultDirectoryItsHead) {
    Rux_Obj *saved = Rux_GetEncodingSearchPath();
    // The reference keeps the old path alive while another one replaces it.
    Rux_IncrRefCount(saved);
    // An open brace without its partner does not parse as a list, so the path is refused.
    Rux_Obj *bad = Rux_NewStringObj("{a", -1);
    Rux_IncrRefCount(bad);
    EXPECT_EQ(Rux_SetEncodingSearchPath(bad), RUX_ERROR);
    Rux_DecrRefCount(bad);
    Rux_SetDefaultEncodingDir("/nowhere/encoding");
    EXPECT_STREQ(Rux_GetDefaultEncodingDir(), "/nowhere/encoding");
    Rux_SetEncodingSearchPath(saved);
    Rux_DecrRefCount(saved);
}

TEST_F(Encodings, TheLibraryPathAddsTheVersionedSibling) {
    struct Case {
        const char *library;
        std::string expected;
    };
    // The leading space separates this directory from the entries before it in the expected lists.
    const std::string dflt = std::string(" ") + RUX_LIBRARY_DIR;
    // A directory of another version is followed by its sibling for this version, so "rux8.5"
    // brings in "rux8.6" beside it. "RUX8.6" already names this version, in whatever case, and
    // gets no sibling. The built-in directory comes last.
    const Case cases[] = {
        {"/opt/x/lib/rux8.5", "/opt/x/lib/rux8.5 /opt/x/lib/rux8.6" + dflt},
        {"/opt/x/RUX8.6", "/opt/x/RUX8.6" + dflt},
        {"", dflt.substr(1)},
    };
    for (const Case &c : cases) {
        setenv("RUX_LIBRARY", c.library, 1);
        char *value = nullptr;
        int length = 0;
        Rux_Encoding encoding = nullptr;
        // The caller receives a block and an encoding reference and owns both, hence the two calls
        // that free them in each round.
        RuxpInitLibraryPath(&value, &length, &encoding);
        EXPECT_EQ(std::string(value, static_cast<size_t>(length)), c.expected) << c.library;
        EXPECT_NE(encoding, nullptr);
        Rux_Free(value);
        Rux_FreeEncoding(encoding);
    }
    unsetenv("RUX_LIBRARY");
}

// ------------------------------------------------- in a child process

// The child is this program again, started with an environment of our
// choosing; it reports on descriptor 3.
std::string RunChild(const char *probe, std::vector<std::string> env, bool closeStdout = false) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end may itself be descriptor 3, so it goes first.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (closeStdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    }
    // The vector was passed by value, so adding the probe does not change the caller's table.
    env.push_back("RUX_PROBE="s + probe);
    std::vector<char *> envp;
    // The pointers are collected only after the last string has been added; growing the vector
    // later would move the strings and leave the pointers dangling.
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    // posix_spawn finds the end of the environment by this null pointer.
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    // The child runs this one test only, so it does not start children of its own.
    std::string filter = "--gtest_filter=Probe.Child";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its write end before it reads: as long as any copy is open, read
    // would wait for more and never report the end.
    close(fds[1]);
    std::string report;
    // posix_spawn returns an error number and does not set errno. After a failure the report stays
    // empty, which matches none of the expected texts.
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            report.append(buf, static_cast<size_t>(n));
        }
        int status;
        // Collects the exit status so that no zombie remains. It comes after the reading, so a
        // child that is still writing can never be stuck against a parent that only waits.
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return report;
}

// Does its work only when RunChild has set RUX_PROBE; in an ordinary run it is skipped. It does
// not use the Encodings fixture, because the subsystems must not be started before the probe has
// looked at the untouched process.
TEST(Probe, Child) {
    const char *probe = getenv("RUX_PROBE");
    if (probe == nullptr) {
        GTEST_SKIP() << "run by the tests below in a child process";
    }
    std::string report;
    if (strcmp(probe, "encoding") == 0) {
        Rux_FindExecutable(nullptr);
        Rux_DString name;
        // The returned name is copied into the report at once, before the dynamic string passed
        // with it is freed.
        report = Rux_GetEncodingNameFromEnvironment(&name);
        report += " "s + Rux_GetEncodingName(nullptr);
        Rux_DStringFree(&name);
    } else if (strcmp(probe, "stdout") == 0) {
        // Must come before the subsystems start, as their start is what opens the descriptor.
        report = fcntl(1, F_GETFD) == -1 ? "closed" : "open";
        RuxInitSubsystems();
        char target[64] = "";
        // readlink adds no terminator and returns -1 on failure, so the length is checked and used
        // below to build the text.
        ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
        report += " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Descriptor 3 keeps the report apart from what GoogleTest prints on standard output, which
    // may even be closed here.
    ssize_t ignored = write(3, report.data(), report.size());
    (void)ignored;
}

TEST(StartUp, TheSystemEncodingFollowsTheLocale) {
    // The name the locale gives, then the system encoding start-up chose:
    // an encoding that needs a file it cannot load leaves the first one.
    struct Case {
        // Apart from the probe this is the child's complete environment, so the locale of the
        // machine running the tests has no influence.
        std::vector<std::string> env;
        const char *expected;
    };
    // LC_ALL outranks LANG, but one set to nothing is passed over and LC_CTYPE decides. For
    // "ja_JP.eucJP" the two words differ: the locale names euc-jp, while the system encoding stays
    // iso8859-1. A locale without a known character set gives iso8859-1 for both.
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, "utf-8 utf-8"},
        {{"LANG=de_DE.utf8"}, "utf-8 utf-8"},
        {{"LANG=ja_JP.eucJP"}, "euc-jp iso8859-1"},
        {{"LC_ALL=ja_JP.eucJP", "LANG=de_DE.UTF-8"}, "euc-jp iso8859-1"},
        {{"LC_ALL=", "LC_CTYPE=de_DE.UTF-8"}, "utf-8 utf-8"},
        {{"LANG=C.UTF-8"}, "utf-8 utf-8"},
        {{}, "iso8859-1 iso8859-1"},
        {{"LANG=zz"}, "iso8859-1 iso8859-1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RunChild("encoding", c.env), c.expected) << (c.env.empty() ? "" : c.env[0]);
    }
}

TEST(StartUp, AClosedStandardOutputIsOpenedOnDevNull) {
    // The first word proves that the child really began without the descriptor; the second is what
    // number 1 leads to after start-up.
    EXPECT_EQ(RunChild("stdout", {}, true), "closed /dev/null");
}

} // namespace

namespace {

// External UTF-8 read in: ASCII and well-formed sequences stay as they are,
// NUL becomes C0 80; text around them at every alignment of a long run.
TEST_F(Encodings, Utf8InputKeepsWellFormedTextAtEveryAlignment) {
    Held utf8("utf-8");
    const std::pair<std::string, std::string> specials[] = {
        {"\0"s, "\xC0\x80"s},       {"\xC3\xA9"s, "\xC3\xA9"s}, {"\xE2\x82\xAC"s, "\xE2\x82\xAC"s},
        {"\x7F"s, "\x7F"s},         {"\xE0\xA0\x80"s, "\xE0\xA0\x80"s},
    };
    for (const auto &[in, out] : specials) {
        // Prefixes of 0 to 16 bytes move the special sequence across every offset of a 16-byte
        // block, and the 19 bytes behind it leave more than one such block of plain text to
        // follow.
        for (size_t before = 0; before < 17; before++) {
            std::string src = std::string(before, 'a') + in + std::string(19, 'b');
            std::string expected = std::string(before, 'a') + out + std::string(19, 'b');
            char dst[128];
            int srcRead, dstWrote, dstChars;
            ASSERT_EQ(Rux_ExternalToUtf(nullptr, utf8.encoding, src.data(),
                                        static_cast<int>(src.size()), 0, nullptr, dst, sizeof dst,
                                        &srcRead, &dstWrote, &dstChars),
                      0);
            EXPECT_EQ(std::string(dst, static_cast<size_t>(dstWrote)), expected) << before;
            EXPECT_EQ(srcRead, static_cast<int>(src.size()));
            // Characters are counted, not bytes: the three-byte sequences and the NUL that becomes
            // two bytes each add one.
            EXPECT_EQ(dstChars, static_cast<int>(before) + 1 + 19);
        }
    }
    // A full destination stops between characters, as before.
    std::string src(40, 'x');
    // 16 bytes less the terminator leave 15. After 12 characters 3 bytes remain, so a thirteenth
    // goes in; then only 2 remain and the conversion stops at 13.
    char dst[16];
    int srcRead, dstWrote, dstChars;
    EXPECT_EQ(Rux_ExternalToUtf(nullptr, utf8.encoding, src.data(), 40, 0, nullptr, dst,
                                sizeof dst, &srcRead, &dstWrote, &dstChars),
              RUX_CONVERT_FULL);
    EXPECT_EQ(srcRead, 13);
    EXPECT_EQ(dstWrote, 13);
}

} // namespace

namespace {

// Text from the system ends in one zero byte however wide the unit of the
// system encoding is, so a 16-bit system encoding must not look past it for
// a zero unit.  Each text here is allocated to its exact size, so that the
// sanitizer sees any read beyond it.
class WideSystemEncoding : public Encodings {
  protected:
    Rux_Interp *interp = nullptr;
    std::string saved;
    void SetUp() override {
        interp = Rux_CreateInterp();
        saved = Rux_GetEncodingName(nullptr);
        // A failure here skips the test body, but TearDown still runs, so the interpreter and the
        // saved name are set before it.
        ASSERT_EQ(Rux_SetSystemEncoding(interp, "unicode"), RUX_OK);
    }
    void TearDown() override {
        // Restored while the interpreter still exists, since the call is given it for its errors.
        Rux_SetSystemEncoding(interp, saved.c_str());
        Rux_DeleteInterp(interp);
    }
    // What the bytes say as 16-bit units; an odd last byte is left over.
    static std::string Wide(const std::string &bytes) {
        Held unicode("unicode");
        Rux_DString ds;
        Rux_ExternalToUtfDString(unicode.encoding, bytes.data(), static_cast<int>(bytes.size()),
                                 &ds);
        std::string text(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds)));
        Rux_DStringFree(&ds);
        return text;
    }
};

TEST_F(WideSystemEncoding, NativeTextIsMeasuredInBytes) {
    // One text of odd and one of even length, because only the odd one leaves half a unit before
    // the terminator.
    for (const std::string text : {"/ab", "/abc"}) {
        char *native = Rux_Alloc(static_cast<unsigned>(text.size()) + 1);
        memcpy(native, text.c_str(), text.size() + 1);
        Rux_DString ds;
        // No length is passed, so the function has to find the single zero byte itself.
        RuxNativeToUtfDString(native, &ds);
        EXPECT_EQ(std::string(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds))),
                  Wide(text));
        Rux_DStringFree(&ds);
        // The native file system's form of a path, as the working directory takes it.
        Rux_Obj *path = ruxNativeFilesystem.internalToNormalizedProc(native);
        Rux_IncrRefCount(path);
        EXPECT_EQ(Text(path), Wide(text));
        Rux_DecrRefCount(path);
        Rux_Free(native);
    }
    char cwd[1025];
    // The bytes the system reports directly are the reference for what RuxpGetCwd must return once
    // converted.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Rux_DString ds;
    ASSERT_NE(RuxpGetCwd(nullptr, &ds), nullptr);
    EXPECT_EQ(std::string(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds))),
              Wide(cwd));
    Rux_DStringFree(&ds);
}

TEST_F(WideSystemEncoding, EnvironmentEntriesAreMeasuredInBytes) {
    // setenv keeps "name=value" in memory of exactly its size.
    setenv("RUXTEST_WIDE_ODD", "abc", 1);
    setenv("RUXTEST_WIDE_EVEN", "ab", 1);
    Rux_DString ds;
    // No variable has this name, so the search cannot end early at a match and has to get past the
    // entries set above.
    EXPECT_EQ(RuxGetEnv("RUXTEST_WIDE_NONE", &ds), nullptr);
    RuxSetEnv("RUXTEST_WIDE_SET", "1");
    EXPECT_EQ(Rux_PutEnv("RUXTEST_WIDE_PUT=2"), 0);
    unsetenv("RUXTEST_WIDE_ODD");
    unsetenv("RUXTEST_WIDE_EVEN");
}

} // namespace
