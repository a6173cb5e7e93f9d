// listsyntax.cpp - list text: splitting, element quoting, merging and the
// parser's backslash and white-space helpers that list text relies on.
#include "base/baseInt.h"
#include "interp/interpInt.h"
#include "ruxInt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Splits with Rux_SplitList; on failure returns the message and error code.
struct SplitResult {
    int code;
    Strings elements;
    // Filled in only on failure, while elements is filled in only on success, so code has to be
    // looked at before either one means anything.
    std::string message;
    std::string errorCode;
};

// Creates and deletes an interpreter for each call, so no result or error code carries over from
// one list to the next. Everything returned is copied into std::string objects first, because the
// argv block and the interpreter are both released before the return.
SplitResult Split(const char *list) {
    SplitResult r;
    Rux_Interp *interp = Rux_CreateInterp();
    int argc = -1;
    const char **argv = nullptr;
    r.code = Rux_SplitList(interp, list, &argc, &argv);
    if (r.code == RUX_OK) {
        for (int i = 0; i < argc; i++) {
            r.elements.emplace_back(argv[i]);
        }
        // The vector has a null pointer after its last element, so argv[argc] is readable even for
        // an empty list.
        EXPECT_EQ(argv[argc], nullptr);
        // One release covers both the pointer array and the element text, so the copies above must
        // be made before it.
        Rux_Free(reinterpret_cast<char *>(argv));
    } else {
        r.message = Rux_GetStringResult(interp);
        // The error code is read from the internal Interp structure. A null pointer there means
        // that no code was set, and it is reported as an empty string.
        Rux_Obj *code = reinterpret_cast<Interp *>(interp)->errorCode;
        r.errorCode = code == nullptr ? "" : Rux_GetString(code);
    }
    Rux_DeleteInterp(interp);
    return r;
}

// Runs the two quoting passes in their required order. The scan gets the caller's flags, returns
// an upper bound on the output size and updates the flags with the form it chose; the conversion
// must get those updated flags and the same bytes. The element goes in with its length, so NUL
// bytes inside it count as data.
std::string Convert(const std::string &element, int callerFlags, int *neededPtr = nullptr) {
    int flags = callerFlags;
    int needed = RuxScanElement(element.data(), static_cast<int>(element.size()), &flags);
    std::string out(static_cast<size_t>(needed) + 1, '\x7f');
    int written = RuxConvertElement(element.data(), static_cast<int>(element.size()), out.data(),
                                    flags);
    EXPECT_LE(written, needed) << element;
    if (neededPtr != nullptr) {
        *neededPtr = needed;
    }
    // The bound may be larger than the real output, so the filler bytes after the written part are
    // cut off here.
    out.resize(static_cast<size_t>(written));
    return out;
}

// The argv entries point into the given strings, which must outlive the call. Elements are passed
// as C strings, so one holding a NUL byte would be cut short there.
std::string Merge(const Strings &strings) {
    std::vector<const char *> argv;
    for (const auto &s : strings) {
        argv.push_back(s.c_str());
    }
    char *merged = Rux_Merge(static_cast<int>(argv.size()), argv.data());
    std::string result = merged;
    Rux_Free(merged);
    return result;
}

// ------------------------------------------------------------- splitting

struct SplitCase {
    const char *list;
    Strings elements;
};
const SplitCase kSplits[] = {
    {"a {b c} \"d e\"", {"a", "b c", "d e"}},
    {"", {}},
    {" \t\n\v\f\r ", {}},
    {"  a  b  ", {"a", "b"}},
    {"a\nb\tc", {"a", "b", "c"}},
    {"{} \"\"", {"", ""}},
    {"{a {b c}} d", {"a {b c}", "d"}},
    {"a\\ b", {"a b"}},
    {"{a\\ b}", {"a\\ b"}},
    {"\"a\\ b\"", {"a b"}},
    {"{a\\}b} c", {"a\\}b", "c"}},
    {"\"a\\\"b\" c", {"a\"b", "c"}},
    {"a{b c\"d", {"a{b", "c\"d"}},
    {"\"a{b\" {c\"d}", {"a{b", "c\"d"}},
    {"\\{a \\}", {"{a", "}"}},
    {"a\\tb \\x41\\u00e9 \\101\\n", {"a\tb", "A\xC3\xA9", "A\n"}},
    {"{a\\tb}", {"a\\tb"}},
    {"a\\\n   b", {"a b"}},
    {"\\\\ \\#", {"\\", "#"}},
    {"\xC3\xA9 {\xE2\x82\xAC}", {"\xC3\xA9", "\xE2\x82\xAC"}},
};

TEST(ListSplit, FollowsBraceQuoteAndBackslashRules) {
    for (const auto &c : kSplits) {
        SplitResult r = Split(c.list);
        // Stops the test at the first list that fails to split, since the elements of a failed
        // split say nothing.
        ASSERT_EQ(r.code, RUX_OK) << c.list << ": " << r.message;
        EXPECT_EQ(r.elements, c.elements) << c.list;
    }
}

struct ErrorCase {
    const char *list;
    const char *message;
    const char *errorCode;
};
// The JUNK message quotes the text after the closing brace or quote up to the next white space,
// and at most 20 characters of it: the 30 letters after {a} are cut after "t". In {a\} and "a\"
// the backslash hides the closing character, so the element counts as unterminated.
const ErrorCase kSplitErrors[] = {
    {"{a}b", "list element in braces followed by \"b\" instead of space", "RUX VALUE LIST JUNK"},
    {"x {a}bc d", "list element in braces followed by \"bc\" instead of space",
     "RUX VALUE LIST JUNK"},
    {"\"a\"b", "list element in quotes followed by \"b\" instead of space", "RUX VALUE LIST JUNK"},
    {"{a}abcdefghijklmnopqrstuvwxyzABCD",
     "list element in braces followed by \"abcdefghijklmnopqrst\" instead of space",
     "RUX VALUE LIST JUNK"},
    {"{a", "unmatched open brace in list", "RUX VALUE LIST BRACE"},
    {"x {a {b}", "unmatched open brace in list", "RUX VALUE LIST BRACE"},
    {"{a\\}", "unmatched open brace in list", "RUX VALUE LIST BRACE"},
    {"\"a", "unmatched open quote in list", "RUX VALUE LIST QUOTE"},
    {"\"a\\\"", "unmatched open quote in list", "RUX VALUE LIST QUOTE"},
};

TEST(ListSplit, MalformedListsReportMessageAndErrorCode) {
    for (const auto &c : kSplitErrors) {
        SplitResult r = Split(c.list);
        ASSERT_EQ(r.code, RUX_ERROR) << c.list;
        EXPECT_EQ(r.message, c.message) << c.list;
        EXPECT_EQ(r.errorCode, c.errorCode) << c.list;
    }
}

// With no interpreter there is nowhere to leave a message, yet the return code must be the same. A
// failed split also leaves argv untouched, so a caller has nothing to free.
TEST(ListSplit, NullInterpreterOnlyReturnsTheCode) {
    for (const auto &c : kSplitErrors) {
        int argc = 0;
        const char **argv = nullptr;
        EXPECT_EQ(Rux_SplitList(nullptr, c.list, &argc, &argv), RUX_ERROR) << c.list;
        EXPECT_EQ(argv, nullptr);
    }
}

TEST(ListFindElement, ReportsBoundsSizeAndLiteralness) {
    struct Case {
        const char *list;
        // All three positions are byte offsets from the start of the list. next is past the white
        // space that follows the element, and literal is 0 when the element holds backslash
        // sequences that still have to be replaced.
        int start, size, next, literal;
    };
    const Case cases[] = {
        {"  ab  cd", 2, 2, 6, 1},
        {"{a b}  x", 1, 3, 7, 1},
        {"\"a b\" x", 1, 3, 6, 1},
        {"a\\ b c", 0, 4, 5, 0},
        {"{a\\ b}", 1, 4, 6, 1},
        {"\"a\\tb\"", 1, 4, 6, 0},
        {"   ", 3, 0, 3, 1},
    };
    for (const auto &c : cases) {
        const char *element = nullptr;
        const char *next = nullptr;
        int size = -1;
        int literal = -1;
        int length = static_cast<int>(strlen(c.list));
        ASSERT_EQ(RuxFindElement(nullptr, c.list, length, &element, &next, &size, &literal), RUX_OK);
        EXPECT_EQ(element - c.list, c.start) << c.list;
        EXPECT_EQ(size, c.size) << c.list;
        EXPECT_EQ(next - c.list, c.next) << c.list;
        EXPECT_EQ(literal, c.literal) << c.list;
    }
}

TEST(ListFindElement, CountedTextKeepsNulBytesAndStopsAtItsEnd) {
    const char text[] = "{a\0b} c";
    const char *element;
    const char *next;
    int size;
    int literal;
    // The 7 bytes are the brace, "a", NUL, "b", the closing brace, a space and "c". The count ends
    // the text, so the NUL is an ordinary byte of the element.
    ASSERT_EQ(RuxFindElement(nullptr, text, 7, &element, &next, &size, &literal), RUX_OK);
    EXPECT_EQ(std::string(element, static_cast<size_t>(size)), std::string("a\0b", 3));
    // The same bytes cut before the closing brace.
    EXPECT_EQ(RuxFindElement(nullptr, text, 4, &element, &next, &size, &literal), RUX_ERROR);
    // A bare element ends at the end of the counted text, mid-string.
    ASSERT_EQ(RuxFindElement(nullptr, "abcdef", 3, &element, &next, &size, &literal), RUX_OK);
    EXPECT_EQ(size, 3);
}

TEST(ListCopyAndCollapse, ReplacesEverySequenceAndTerminates) {
    const char src[] = "a\\tb\\x41\\\\c\\";
    // The source size is enough here because each sequence shrinks: 12 source bytes become 7, plus
    // the terminator. The final backslash has nothing after it and is copied as it is.
    char dst[sizeof(src)];
    memset(dst, 'z', sizeof(dst));
    int n = RuxCopyAndCollapse(static_cast<int>(strlen(src)), src, dst);
    EXPECT_EQ(std::string(dst, static_cast<size_t>(n)), "a\tbA\\c\\");
    EXPECT_EQ(dst[n], '\0');
    // A count of zero still writes the terminator, which replaces the "a" left by the call before.
    EXPECT_EQ(RuxCopyAndCollapse(0, src, dst), 0);
    EXPECT_EQ(dst[0], '\0');
}

TEST(ListMaxLength, CountsWhiteSpaceRuns) {
    struct Case {
        const char *text;
        int count;
    };
    // Only white space is looked at, not braces, so {a b} counts as 2 although it splits into one
    // element. Leading and trailing blanks add nothing.
    const Case cases[] = {
        {" a  b ", 2}, {"", 0}, {"a", 1}, {"   ", 0}, {"a b c", 3}, {" a", 1}, {"a ", 1},
        {"{a b}", 2},  // an upper bound, not a count
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        // A length of -1 means that the text runs to its NUL. The end pointer may be null when the
        // caller does not want it, as the counted call below does.
        EXPECT_EQ(RuxMaxListLength(c.text, -1, &end), c.count) << '"' << c.text << '"';
        EXPECT_EQ(end, c.text + strlen(c.text));
        EXPECT_EQ(RuxMaxListLength(c.text, static_cast<int>(strlen(c.text)), nullptr), c.count);
    }
    const char *end = nullptr;
    EXPECT_EQ(RuxMaxListLength("a b c", 3, &end), 2);
    EXPECT_EQ(end, static_cast<const char *>("a b c") + 3);
}

// ------------------------------------------------------------ quoting

struct QuoteCase {
    // Held as std::string rather than a C string so that the rows with NUL bytes keep their full
    // length.
    std::string element;
    int flags;
    std::string written;
};
// Braces are used when the element can stand inside them unchanged. Unbalanced braces rule that
// out, so a{ becomes a\{, and so does a final backslash, which would hide the closing brace. In
// x{y}] the balanced pair stays bare and only the bracket is escaped, unless ELEMENT_NO_BRACES is
// set. An empty element is written as {} under either flag setting, because nothing else could
// mark its place. A leading # is protected unless ELEMENT_HASH_OK is given.
const QuoteCase kQuotes[] = {
    {"", 0, "{}"},
    {"", ELEMENT_NO_BRACES, "{}"},
    {"abc", 0, "abc"},
    {"a b", 0, "{a b}"},
    {"a b", ELEMENT_NO_BRACES, "a\\ b"},
    {"a{", 0, "a\\{"},
    {"a}", 0, "a\\}"},
    {"}{", 0, "\\}\\{"},
    {"{a", 0, "\\{a"},
    {"{a}", 0, "{{a}}"},
    {"a\\", 0, "a\\\\"},
    {"\\", 0, "\\\\"},
    {"a]", 0, "a\\]"},
    {"a\"b", 0, "a\\\"b"},
    {"\"a", 0, "{\"a}"},
    {"x{y}]", 0, "x{y}\\]"},
    {"x{y}]", ELEMENT_NO_BRACES, "x\\{y\\}\\]"},
    {"[a]", 0, "{[a]}"},
    {"$x;y", 0, "{$x;y}"},
    {"a\nb", 0, "{a\nb}"},
    {"a\\\nb", 0, "a\\\\\\nb"},
    {"\\{", 0, "{\\{}"},
    {"a\\x", 0, "{a\\x}"},
    {"\t\f\r\v", ELEMENT_NO_BRACES, "\\t\\f\\r\\v"},
    {"#x", 0, "{#x}"},
    {"#x", ELEMENT_HASH_OK, "#x"},
    {"#x y", 0, "{#x y}"},
    {"#x}", 0, "\\#x\\}"},
    {"#x}", ELEMENT_HASH_OK, "#x\\}"},
    {"x#", 0, "x#"},
    {"\xC3\xA9 \xE2\x82\xAC", 0, "{\xC3\xA9 \xE2\x82\xAC}"},
    {std::string("a\0b", 3), 0, std::string("a\0b", 3)},
    {std::string("a\0 b", 4), ELEMENT_NO_BRACES, std::string("a\0\\ b", 5)},
};

TEST(ListQuote, ChoosesTheFormAndStaysWithinTheMeasuredSize) {
    for (const auto &c : kQuotes) {
        // Convert also checks that the written length is within the bound from the scan, so each
        // row tests the size as well as the text.
        EXPECT_EQ(Convert(c.element, c.flags), c.written) << c.element;
    }
}

TEST(ListQuote, NulTerminatedFormsAgreeWithCounted) {
    for (const auto &c : kQuotes) {
        // With a length of -1 the element ends at its first NUL, so rows with NUL bytes would be
        // measured and written only in part.
        if (c.element.find('\0') != std::string::npos) {
            continue;
        }
        int flags = c.flags;
        int needed = RuxScanElement(c.element.c_str(), -1, &flags);
        std::string out(static_cast<size_t>(needed) + 1, 'z');
        int written = RuxConvertElement(c.element.c_str(), -1, out.data(), flags);
        EXPECT_EQ(out.substr(0, static_cast<size_t>(written)), c.written) << c.element;
    }
    int flags = 0;
    // A null element of length 0 is treated as the empty element: two bytes for {} and the brace
    // form in the flags.
    EXPECT_EQ(RuxScanElement(nullptr, 0, &flags), 2);
    EXPECT_EQ(flags & ELEMENT_ESCAPE_KEEP_BRACES, ELEMENT_BRACE);
}

TEST(ListQuote, PublicScanAndConvertKeepTheChosenForm) {
    struct Case {
        const char *element;
        const char *written;
    };
    const Case cases[] = {{"a b", "{a b}"}, {"", "{}"}, {"abc", "abc"}, {"a{", "a\\{"},
                          {"#x", "{#x}"}, {"a]", "a\\]"}};
    for (const auto &c : cases) {
        int flags = 0;
        int needed = Rux_ScanElement(c.element, &flags);
        std::string out(static_cast<size_t>(needed) + 1, 'z');
        int written = Rux_ConvertElement(c.element, out.data(), flags);
        // The comparison reads up to the first NUL. The buffer was filled with "z", so this holds
        // only if the conversion wrote a terminator right after the element.
        EXPECT_EQ(std::string(out.c_str()), c.written);
        EXPECT_EQ(written, static_cast<int>(strlen(c.written)));
        EXPECT_LE(written, needed);
    }
}

// Every string of up to three bytes from the bytes that list syntax treats
// specially.
Strings AllShortAwkwardStrings() {
    const std::string alphabet[] = {"a", " ", "{", "}", "\\", "\"", "#", "\n", "]", "["};
    Strings strings = {""};
    // Each round extends the strings made by the round before, those from index from up to to, by
    // one character. The end is fixed before the appends so that new strings wait for the next
    // round. The rounds add 10, 100 and 1000 strings to the empty one, 1111 in all.
    for (size_t len = 0, from = 0; len < 3; len++) {
        size_t to = strings.size();
        for (size_t i = from; i < to; i++) {
            for (const auto &ch : alphabet) {
                // The string is reached by index because push_back may move the vector's storage
                // and would invalidate iterators or references into it.
                strings.push_back(strings[i] + ch);
            }
        }
        from = to;
    }
    return strings;
}

// A measured size must hold whatever flags the caller converts with later.
TEST(ListQuote, AnySizeCoversEveryLaterChoiceOfFlags) {
    for (const auto &s : AllShortAwkwardStrings()) {
        int flags = 0;
        int needed = Rux_ScanCountedElement(s.data(), static_cast<int>(s.size()), &flags);
        for (int extra : {0, ELEMENT_NO_BRACES, ELEMENT_HASH_OK, ELEMENT_NO_BRACES | ELEMENT_HASH_OK}) {
            // The slack beyond the terminator keeps an output a few bytes over the measured size
            // inside the buffer, so that it shows up as a failed check.
            std::string out(static_cast<size_t>(needed) + 8, 'z');
            int written = Rux_ConvertCountedElement(s.data(), static_cast<int>(s.size()), out.data(),
                                                    flags | extra);
            EXPECT_LE(written, needed) << '"' << s << "\" with " << extra;
            EXPECT_EQ(out[static_cast<size_t>(written)], '\0');
        }
    }
}

TEST(ListNeedSpace, LooksPastOpenSublistsAndEscapedSpace) {
    struct Case {
        const char *text;
        int need;
    };
    const Case cases[] = {
        {"", 0}, {"x {", 0}, {"x ", 0}, {"x", 1}, {"x\\ ", 1}, {"{", 0}, {"{{", 0},
        {"x{", 1}, {"x\n", 0}, {" ", 0}, {"x {{", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RuxNeedSpace(c.text, c.text + strlen(c.text)), c.need) << '"' << c.text << '"';
    }
}

// ---------------------------------------------- merging and round trips

TEST(ListMerge, QuotesEachStringAndSeparatesWithSpaces) {
    EXPECT_EQ(Merge({"a", "b c", ""}), "a {b c} {}");
    EXPECT_EQ(Merge({}), "");
    EXPECT_EQ(Merge({""}), "{}");
    // Only the first element of a list has its leading # protected; the same kind of element in
    // second place stays bare.
    EXPECT_EQ(Merge({"#x", "#y"}), "{#x} #y");
    EXPECT_EQ(Merge({"a{", "\\"}), "a\\{ \\\\");
    // The 25 elements alternate between "#" and "x y", so "#" comes both first, where it is
    // braced, and later, where it is not. Splitting must give the same strings back from both
    // forms.
    Strings many;
    for (int i = 0; i < 25; i++) {
        many.push_back(i % 2 ? "x y" : "#");
    }
    std::string merged = Merge(many);
    EXPECT_EQ(merged.substr(0, 15), "{#} {x y} # {x ");
    EXPECT_EQ(Split(merged.c_str()).elements, many);
}

// None of these holds a NUL byte, since they go through calls that take C strings.
const Strings kAwkward = {
    "", "a", "a b", "{", "}", "}{", "{a}", "{a", "a}", "\"", "\"a\"", "a\"b", "\\", "\\\\",
    "\\{", "\\}", "a\\", "a\\ b", "\\n", "\n", "a\nb", "\\\n", "a\\\nb", "\t", " lead", "trail ",
    "#", "#x", "#{", "x#", "[x]", "$y", ";", "]", "{}", "{{}", "\\x41", "\\u00e9", "\xC3\xA9",
    "{a\\}", "a{b}c", "\"{", "\\\"", "{\\", "x\\ ", " ", "\r\v\f",
};

TEST(ListRoundTrip, MergedStringsSplitBackToThemselves) {
    EXPECT_EQ(Split(Merge(kAwkward).c_str()).elements, kAwkward);
    for (const auto &s : kAwkward) {
        std::string merged = Merge({s});
        SplitResult r = Split(merged.c_str());
        ASSERT_EQ(r.code, RUX_OK) << '"' << s << "\" as " << merged;
        EXPECT_EQ(r.elements, Strings{s}) << '"' << s << "\" as " << merged;
        // Each ordered pair is tried, including a string with itself. This puts every string in
        // second place too, where a leading # is written differently, and right after every other
        // string, where a wrong quote in the first would swallow the second.
        for (const auto &t : kAwkward) {
            Strings pair = {s, t};
            std::string text = Merge(pair);
            EXPECT_EQ(Split(text.c_str()).elements, pair) << text;
        }
    }
}

TEST(ListRoundTrip, EveryShortAwkwardStringSplitsBack) {
    for (const auto &s : AllShortAwkwardStrings()) {
        // The string is used twice because the two places can be quoted differently: #a merges to
        // {#a} #a.
        Strings list = {s, s};
        std::string text = Merge(list);
        SplitResult r = Split(text.c_str());
        ASSERT_EQ(r.code, RUX_OK) << text << ": " << r.message;
        EXPECT_EQ(r.elements, list) << text;
    }
}

TEST(ListRoundTrip, NoBracesFormAlsoSplitsBack) {
    for (const auto &s : kAwkward) {
        // The flag has to be set before the scan, because the scan both measures for it and passes
        // it on to the conversion.
        int flags = ELEMENT_NO_BRACES;
        int needed = RuxScanElement(s.c_str(), -1, &flags);
        std::string out(static_cast<size_t>(needed) + 1, '\0');
        int written = RuxConvertElement(s.c_str(), -1, out.data(), flags);
        out.resize(static_cast<size_t>(written));
        // Only the empty form and a bare leading "#" are still braced.
        if (!s.empty() && s[0] != '#') {
            EXPECT_NE(out.substr(0, 1), "{") << s;
        }
        EXPECT_EQ(Split(out.c_str()).elements, Strings{s}) << out;
    }
}

// -------------------------------------------------------- dynamic strings

TEST(ListDString, AppendElementQuotesAndSeparates) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_DStringAppendElement(&ds, "#x");
    Rux_DStringAppendElement(&ds, "a b");
    Rux_DStringAppendElement(&ds, "#c");
    Rux_DStringAppendElement(&ds, "");
    EXPECT_STREQ(Rux_DStringValue(&ds), "{#x} {a b} #c {}");
    // Opening a sublist starts a new list, so #y is again a first element and gets braces, while
    // #c in the outer list did not. The separating space before the sublist is added by the call
    // itself.
    Rux_DStringStartSublist(&ds);
    Rux_DStringAppendElement(&ds, "#y");
    Rux_DStringAppendElement(&ds, "z");
    Rux_DStringEndSublist(&ds);
    EXPECT_STREQ(Rux_DStringValue(&ds), "{#x} {a b} #c {} {{#y} z}");
    EXPECT_EQ(Rux_DStringLength(&ds), static_cast<int>(strlen(Rux_DStringValue(&ds))));
    Rux_DStringFree(&ds);

    // The structure is initialised again after being freed. On an empty string the sublist must
    // start without a leading space.
    Rux_DStringInit(&ds);
    Rux_DStringStartSublist(&ds);
    Rux_DStringAppendElement(&ds, "a");
    Rux_DStringEndSublist(&ds);
    EXPECT_STREQ(Rux_DStringValue(&ds), "{a}");
    Rux_DStringFree(&ds);
}

TEST(ListDString, AppendElementGrowsPastTheInlineSpace) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    for (const auto &s : kAwkward) {
        Rux_DStringAppendElement(&ds, s.c_str());
    }
    // These braces are unbalanced, so each one takes a backslash and the element grows to about
    // 1000 bytes in the string.
    std::string big(500, '{');
    Rux_DStringAppendElement(&ds, big.c_str());
    // The space must be strictly greater than the length, as the terminator takes one more byte.
    EXPECT_GT(ds.spaceAvl, ds.length);
    EXPECT_EQ(ds.string[ds.length], '\0');
    Strings expected = kAwkward;
    expected.push_back(big);
    EXPECT_EQ(Split(Rux_DStringValue(&ds)).elements, expected);
    Rux_DStringFree(&ds);
}

// ------------------------------------------------ backslash sequences

struct BackslashCase {
    std::string src;
    int numBytes;  // -1: the whole source
    std::string bytes;
    // Counts source bytes including the backslash, so it is where parsing goes on.
    int consumed;
};
// \x takes at most two digits, so \x414 gives "A" and leaves the last 4. Octal stops before the
// value passes 255: \400 is read as \40, a space, with 3 bytes consumed. With no valid digit the
// letter itself results. A zero character is written as the two bytes C0 80, so the output holds
// no NUL. The byte limit can cut a sequence: \x41 limited to 3 bytes is \x4. A multi-byte
// character cut by the limit yields only its first byte, taken as a character of its own.
const BackslashCase kBackslashes[] = {
    {"\\n", -1, "\n", 2},
    {"\\t", -1, "\t", 2},
    {"\\a", -1, "\a", 2},
    {"\\b", -1, "\b", 2},
    {"\\f", -1, "\f", 2},
    {"\\r", -1, "\r", 2},
    {"\\v", -1, "\v", 2},
    {"\\x41", -1, "A", 4},
    {"\\x414", -1, "A", 4},
    {"\\xe9", -1, "\xC3\xA9", 4},
    {"\\x0", -1, "\xC0\x80", 3},
    {"\\x", -1, "x", 2},
    {"\\xg", -1, "x", 2},
    {"\\x41", 3, "\x04", 3},
    {"\\101", -1, "A", 4},
    {"\\1012", -1, "A", 4},
    {"\\400", -1, " ", 3},
    {"\\7", -1, "\a", 2},
    {"\\0", -1, "\xC0\x80", 2},
    {"\\377", -1, "\xC3\xBF", 4},
    {"\\18", -1, "\x01", 2},
    {"\\101", 3, "\b", 3},
    {"\\u00e9", -1, "\xC3\xA9", 6},
    {"\\u00e9f", -1, "\xC3\xA9", 6},
    {"\\u41", -1, "A", 4},
    {"\\u20AC", -1, "\xE2\x82\xAC", 6},
    {"\\u", -1, "u", 2},
    {"\\uz", -1, "u", 2},
    {"\\U41", -1, "A", 4},
    {"\\U", -1, "U", 2},
    {"\\U0010FFFF", -1, "\xEF\xBF\xBD", 10},
    {"\\U110000", -1, "\xEF\xBF\xBD", 7},
    {"\\\n", -1, " ", 2},
    {"\\\n  \t x", -1, " ", 6},
    {"\\\n\n", -1, " ", 2},
    {"\\\\", -1, "\\", 2},
    {"\\q", -1, "q", 2},
    {"\\{", -1, "{", 2},
    {"\\\xC3\xA9", -1, "\xC3\xA9", 3},
    {"\\\xE2\x82\xAC", 3, "\xC3\xA2", 2},
    {"\\", -1, "\\", 1},
    {std::string("\\\0x", 3), 3, "\\", 1},
    {"\\n", 0, "", 0},
};

TEST(ParseBackslash, DecodesEverySequence) {
    for (const auto &c : kBackslashes) {
        int numBytes = c.numBytes < 0 ? static_cast<int>(c.src.size()) : c.numBytes;
        char dst[RUX_UTF_MAX + 1] = {};
        int consumed = -1;
        int n = RuxParseBackslash(c.src.data(), numBytes, &consumed, dst);
        EXPECT_EQ(std::string(dst, static_cast<size_t>(n)), c.bytes) << c.src;
        EXPECT_EQ(consumed, c.consumed) << c.src;
        int measured = -1;
        // A null destination only measures, and must report the same output length and the same
        // consumed count as the real call.
        EXPECT_EQ(RuxParseBackslash(c.src.data(), numBytes, &measured, nullptr), n);
        EXPECT_EQ(measured, c.consumed);
    }
}

TEST(ParseHex, StopsWhereTheValueWouldLeaveTheCharacterRange) {
    int value = 0;
    EXPECT_EQ(RuxParseHex("1aF", 3, &value), 3);
    EXPECT_EQ(value, 0x1AF);
    // Five digits give 0xFFFFF. A sixth would give 0xFFFFFF, above the last character 0x10FFFF, so
    // it is left unread even though the count allows it. With no digit at all, both the return
    // value and the stored value are 0.
    EXPECT_EQ(RuxParseHex("ffffffff", 8, &value), 5);
    EXPECT_EQ(value, 0xFFFFF);
    EXPECT_EQ(RuxParseHex("12", 1, &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(RuxParseHex("g", 1, &value), 0);
    EXPECT_EQ(value, 0);
}

TEST(UtfBackslash, ParsesAgainWhenTheFirstBoundIsUsedUp) {
    char dst[RUX_UTF_MAX];
    int read = -1;
    EXPECT_EQ(Rux_UtfBackslash("\\x41rest", &read, dst), 1);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(dst[0], 'A');
    // Rux_UtfBackslash is given no length, yet it must consume the whole run of blanks after a
    // backslash-newline. These counts make sequences of 127, 128, 129 and 302 bytes.
    for (int blanks : {125, 126, 127, 300}) {
        std::string src = "\\\n" + std::string(static_cast<size_t>(blanks), ' ') + "x";
        EXPECT_EQ(Rux_UtfBackslash(src.c_str(), &read, dst), 1);
        EXPECT_EQ(read, 2 + blanks) << blanks;
        EXPECT_EQ(dst[0], ' ');
    }
    EXPECT_EQ(Rux_UtfBackslash("\\u20ac", nullptr, dst), 3);
}

TEST(Backslash, GivesTheLowByteOfTheCharacter) {
    int read = -1;
    EXPECT_EQ(Rux_Backslash("\\x41", &read), 'A');
    EXPECT_EQ(read, 4);
    // The character is 0x20AC, of which only 0xAC fits in the result. The cast is needed because
    // plain char may be signed and would then compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(Rux_Backslash("\\u20ac", &read)), 0xAC);
    EXPECT_EQ(read, 6);
    EXPECT_EQ(Rux_Backslash("\\n", nullptr), '\n');
}

// ------------------------------------------ character classes, white space

TEST(ParseCharTypes, ClassifiesEveryByteAsSignedOrUnsigned) {
    auto expected = [](int c) -> int {
        switch (c) {
        case '\t': case '\v': case '\f': case '\r': case ' ': return CHAR_SPACE;
        case '\n': case ';': return CHAR_COMMAND_END;
        case 0: case '$': case '[': case '\\': return CHAR_SUBST;
        case '"': return CHAR_QUOTE;
        case ')': return CHAR_CLOSE_PAREN;
        case ']': return CHAR_CLOSE_BRACKET;
        case '{': case '}': return CHAR_BRACE;
        default: return CHAR_NORMAL;
        }
    };
    // The table is indexed with the value plus 128, so -128 to 255 maps to entries 0 to 383. A
    // byte above 127 thus finds the same class whether char is signed or not.
    for (int c = -128; c <= 255; c++) {
        EXPECT_EQ(ruxCharTypeTable[c + 128], expected(c)) << c;
    }
    for (int b = 0; b < 256; b++) {
        char c = static_cast<char>(b);
        EXPECT_EQ(CHAR_TYPE(c), CHAR_TYPE(static_cast<unsigned char>(b))) << b;
    }
}

TEST(ParseSpace, IsSpaceProcTakesTheSixListBlanks) {
    for (int b = -128; b < 256; b++) {
        bool space = b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
        EXPECT_EQ(RuxIsSpaceProc(b) != 0, space) << b;
    }
}

TEST(ParseSpace, AllWhiteSpaceSkipsNewlinesAndContinuations) {
    struct Case {
        const char *text;
        int numBytes;
        int skipped;
    };
    // The first row skips a space, a tab, a newline, a backslash-newline and two blanks, 7 bytes.
    // A backslash counts as white space only with a newline after it inside the limit, so " \"
    // followed by a newline but limited to 2 bytes skips just the space.
    const Case cases[] = {
        {" \t\n\\\n  x", -1, 7}, {"x", -1, 0}, {"", -1, 0}, {"  \\", -1, 2},
        {"\\x", -1, 0}, {"\n\n\n", -1, 3}, {"    ", 2, 2}, {" \\\n", 2, 1},
        {"\\\n", -1, 2}, {"\r\v\f y", -1, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RuxParseAllWhiteSpace(c.text, c.numBytes), c.skipped) << '"' << c.text << '"';
    }
}

// ------------------------------------------------- concat and trimming

TEST(ListConcat, TrimsArgumentsAndKeepsAnEscapedFinalBlank) {
    // An argument of nothing but blanks adds neither text nor a separator. The blank after the
    // backslash in the second argument stays, since trimming it would leave a bare backslash to
    // act on whatever follows.
    const char *args[] = {" a ", "b\\ ", "  "};
    char *joined = Rux_Concat(3, args);
    EXPECT_STREQ(joined, "a b\\ ");
    Rux_Free(joined);
    joined = Rux_Concat(0, args);
    EXPECT_STREQ(joined, "");
    Rux_Free(joined);
    // Of the two tabs after the backslash only the last is trimmed; the first is escaped and
    // stays.
    const char *more[] = {"", "\t\nx\r\n", "y\\\t\t"};
    joined = Rux_Concat(3, more);
    EXPECT_STREQ(joined, "x y\\\t");
    Rux_Free(joined);
}

TEST(ListTrim, CountsRunsOfSetCharacters) {
    EXPECT_EQ(RuxTrimLeft("  ab  ", 6, " ", 1), 2);
    EXPECT_EQ(RuxTrimRight("  ab  ", 6, " ", 1), 2);
    EXPECT_EQ(RuxTrimLeft("    ", 4, " ", 1), 4);
    EXPECT_EQ(RuxTrimLeft("", 0, " ", 1), 0);
    EXPECT_EQ(RuxTrimLeft("  ", 2, "", 0), 0);
    // The results are byte counts, though matching goes by whole characters: two leading
    // characters of two bytes each give 4. From the right, two three-byte characters and a "b"
    // give 7.
    EXPECT_EQ(RuxTrimLeft("\xC3\xA9\xC3\xA9" "a\xC3\xA9", 7, "\xC3\xA9", 2), 4);
    EXPECT_EQ(RuxTrimRight("a\xE2\x82\xAC" "b\xE2\x82\xAC", 8, "b\xE2\x82\xAC", 4), 7);
    // A set character's bytes inside another character do not match.
    EXPECT_EQ(RuxTrimRight("a\xC3\xA9", 3, "\xA9", 1), 0);
}

TEST(ListTrimDeathTest, UnterminatedTextPanics) {
    // Both functions require a NUL right after the counted bytes. Here the byte after the first
    // two is "c". In the second call the text is properly ended, but the set is "xy" with a length
    // of 1, so the set breaks the rule.
    EXPECT_DEATH(RuxTrimLeft("abc", 2, " ", 1), "RuxTrimLeft works only on null-terminated strings");
    EXPECT_DEATH(RuxTrimRight("abc", 3, "xy", 1),
                 "RuxTrimRight works only on null-terminated strings");
}

} // namespace
