// parse.cpp - splitting scripts into commands, words and tokens; parse errors
// with their kinds, blamed positions and messages; command completeness.
#include "interp/interpInt.h"
#include "ruxInt.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace std::string_literals;

// Feeds scripts to the parser and compares the words, extents, errors and completeness answers it
// gives. Describe turns a parse record into one line such as simple<set>1|text<set>0, giving each
// token's kind, its source text and the number of component tokens that follow it, so whole parses
// can sit in tables as strings. Tokens point into the script instead of copying it, so the script
// must outlive the record. Parsed and InterpHolder tie the record and the interpreter to a scope.
// With a null interpreter, errors are reported only through the return code and the record.
std::string Describe(const Rux_Parse &parse) { return testsupport::DescribeTokens(parse); }

// A parse record that is always freed, with its own copy of the script for
// the tokens to point into.
struct Parsed {
    // Has to be filled before the constructor body parses it, and must not change afterwards,
    // because the tokens point into its bytes.
    std::string script;
    Rux_Parse parse;
    int code;
    // A non-zero nested makes a close-bracket end the command, as inside a command substitution.
    Parsed(Rux_Interp *interp, std::string text, int nested = 0) : script(std::move(text)) {
        code = Rux_ParseCommand(interp, script.data(), static_cast<int>(script.size()), nested,
                                &parse);
    }
    // May run on a record that a test has already freed, so freeing twice has to be harmless.
    ~Parsed() { Rux_FreeParse(&parse); }
    // A copy would share the token array, free it a second time and point into the other object's
    // script.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

struct InterpHolder {
    Rux_Interp *interp = Rux_CreateInterp();
    ~InterpHolder() { Rux_DeleteInterp(interp); }
    std::string Result() const { return Rux_GetStringResult(interp); }
    // Reads the internal field directly, so a null answer shows that no error code was set at all.
    Rux_Obj *ErrorCode() const { return reinterpret_cast<Interp *>(interp)->errorCode; }
};

struct CommandCase {
    std::string script;
    int words;
    std::string tokens;
};

const CommandCase kCommands[] = {
    // The expansion prefix on a braced literal list becomes one word per element.
    {"c {*}{a b}", 3, "simple<c>1|text<c>0|simple<a>1|text<a>0|simple<b>1|text<b>0"},
    {"set a {*}{}", 2, "simple<set>1|text<set>0|simple<a>1|text<a>0"},
    {"set a {*}{  }", 2, "simple<set>1|text<set>0|simple<a>1|text<a>0"},
    {"c {*}{{a b} \"c d\" {}}", 4,
     "simple<c>1|text<c>0|simple<{a b}>1|text<a b>0|simple<\"c d\">1|text<c d>0|simple<{}>1|text<>0"},
    {"c {*}{{a\\ b}}", 2, "simple<c>1|text<c>0|simple<{a\\ b}>1|text<a\\ b>0"},
    {"c {*}abc", 2, "simple<c>1|text<c>0|simple<abc>1|text<abc>0"},
    {"c {*}\"x y\"", 3, "simple<c>1|text<c>0|simple<x>1|text<x>0|simple<y>1|text<y>0"},
    {"c {*}{*}", 2, "simple<c>1|text<c>0|simple<*>1|text<*>0"},
    // Expansion left for evaluation time.
    {"c {*}$x", 2, "simple<c>1|text<c>0|expand<{*}$x>2|variable<$x>1|text<x>0"},
    {"c {*}{a\\ b}", 2, "simple<c>1|text<c>0|expand<{*}{a\\ b}>1|text<a\\ b>0"},
    {"c {*}{a {b}x}", 2, "simple<c>1|text<c>0|expand<{*}{a {b}x}>1|text<a {b}x>0"},
    {"c {*}{a\\\nb}", 2, "simple<c>1|text<c>0|expand<{*}{a\\\nb}>3|text<a>0|bs<\\\n>0|text<b>0"},
    // No prefix: nothing follows, white space follows, or the command ends.
    {"c {*}", 2, "simple<c>1|text<c>0|simple<{*}>1|text<*>0"},
    {"c {*};", 2, "simple<c>1|text<c>0|simple<{*}>1|text<*>0"},
    {"c {*}\nx", 2, "simple<c>1|text<c>0|simple<{*}>1|text<*>0"},
    {"c {*} x", 3, "simple<c>1|text<c>0|simple<{*}>1|text<*>0|simple<x>1|text<x>0"},
    // Substitutions inside bare and quoted words.
    {"a$b(c[d])e", 1,
     "word<a$b(c[d])e>6|text<a>0|variable<$b(c[d])>3|text<b>0|text<c>0|command<[d]>0|text<e>0"},
    {"\"x $y [z]\"", 1,
     "word<\"x $y [z]\">5|text<x >0|variable<$y>1|text<y>0|text< >0|command<[z]>0"},
    {"\"\"", 1, "simple<\"\">1|text<>0"},
    {"{}", 1, "simple<{}>1|text<>0"},
    {"\\x41b", 1, "word<\\x41b>2|bs<\\x41>0|text<b>0"},
    {"a\\", 1, "word<a\\>2|text<a>0|text<\\>0"},
    {"a{b\"c", 1, "simple<a{b\"c>1|text<a{b\"c>0"},
    {"a]b", 1, "simple<a]b>1|text<a]b>0"},
    // Variable names.
    {"$", 1, "simple<$>1|text<$>0"},
    {"$ x", 2, "simple<$>1|text<$>0|simple<x>1|text<x>0"},
    {"$::a::b", 1, "word<$::a::b>2|variable<$::a::b>1|text<::a::b>0"},
    {"$a:::b", 1, "word<$a:::b>2|variable<$a:::b>1|text<a:::b>0"},
    {"$a:b", 1, "word<$a:b>3|variable<$a>1|text<a>0|text<:b>0"},
    {"${a b}c", 1, "word<${a b}c>3|variable<${a b}>1|text<a b>0|text<c>0"},
    {"${}", 1, "word<${}>2|variable<${}>1|text<>0"},
    {"$(i)", 1, "word<$(i)>3|variable<$(i)>2|text<>0|text<i>0"},
    {"$a()", 1, "word<$a()>3|variable<$a()>2|text<a>0|text<>0"},
    {"$a($b)", 1, "word<$a($b)>4|variable<$a($b)>3|text<a>0|variable<$b>1|text<b>0"},
    {"$\xc3\xa9x", 1, "word<$\xc3\xa9x>2|text<$>0|text<\xc3\xa9x>0"},
    // Name characters are judged by the low byte of the character.
    {"$\xc5\x81x", 1, "word<$\xc5\x81x>2|variable<$\xc5\x81x>1|text<\xc5\x81x>0"},
    // Nested brackets: the command token spans the outer pair only.
    {"a [b [c] d] e", 3, "simple<a>1|text<a>0|word<[b [c] d]>1|command<[b [c] d]>0|simple<e>1|text<e>0"},
    {"a [b {]} \"]\"]", 2, "simple<a>1|text<a>0|word<[b {]} \"]\"]>1|command<[b {]} \"]\"]>0"},
    {"[a;b\nc]", 1, "word<[a;b\nc]>1|command<[a;b\nc]>0"},
    {"[]", 1, "word<[]>1|command<[]>0"},
    // Backslash-newline: white space in bare words, a token in braces and quotes.
    {"a\\\n  b", 2, "simple<a>1|text<a>0|simple<b>1|text<b>0"},
    {"a b\\\nc", 3, "simple<a>1|text<a>0|simple<b>1|text<b>0|simple<c>1|text<c>0"},
    {"x {a\\\n  b}", 2, "simple<x>1|text<x>0|word<{a\\\n  b}>3|text<a>0|bs<\\\n  >0|text<b>0"},
    {"{\\\n}", 1, "word<{\\\n}>1|bs<\\\n>0"},
    {"\"a\\\nb\"", 1, "word<\"a\\\nb\">3|text<a>0|bs<\\\n>0|text<b>0"},
    // Braces nest and escaped braces do not count.
    {"{a {b} \\} c}", 1, "simple<{a {b} \\} c}>1|text<a {b} \\} c>0"},
    // Commands with no words.
    {"", 0, ""},
    {"   ", 0, ""},
    {";", 0, ""},
    {"# only a comment", 0, ""},
};

TEST(ParseCommand, SplitsWordsIntoTokens) {
    for (const auto &c : kCommands) {
        Parsed p(nullptr, c.script);
        ASSERT_EQ(p.code, RUX_OK) << c.script;
        EXPECT_EQ(p.parse.wordCount, c.words) << c.script;
        EXPECT_EQ(Describe(p.parse), c.tokens) << c.script;
        // The record has its own error kind besides the return code, and success must reset it.
        EXPECT_EQ(p.parse.errorKind, PARSE_OK) << c.script;
    }
}

TEST(ParseCommand, NulBytesAreTextInCountedScripts) {
    // The explicit count keeps the NUL byte inside the string; without it the text would end after
    // "a".
    std::string script("a\0b", 3);
    Parsed p(nullptr, script);
    ASSERT_EQ(p.code, RUX_OK);
    // The s suffix keeps the NUL in the expected text as well. The NUL becomes a text token of its
    // own between its neighbours.
    EXPECT_EQ(Describe(p.parse), "word<a\0b>3|text<a>0|text<\0>0|text<b>0"s);
}

// Offsets count from the start of the script, so a row does not depend on where the string lies in
// memory.
struct ExtentCase {
    std::string script;
    int nested;
    int commandStart;
    int commandLength;
    int terminator; // offset; the script length when none was met
};

// The length takes in the terminator but not what comes before the command. For "a b\nc" it is 4,
// with the newline at offset 3; for "  \n\t a b ;" the command starts at 5, runs for 5 bytes and
// ends with the semicolon at 9. In "a b] c" the bracket ends the command only when nested is set;
// otherwise it is text and all 6 bytes belong to the command.
const ExtentCase kExtents[] = {
    {"a b", 0, 0, 3, 3},
    {"a b\nc", 0, 0, 4, 3},
    {"a;b", 0, 0, 2, 1},
    {"  \n\t a b ;", 0, 5, 5, 9},
    {"a b] c", 1, 0, 4, 3},
    {"a b] c", 0, 0, 6, 6},
    {"a \\\n b", 0, 0, 6, 6},
    {"# x\n# y\nset a 1\n", 0, 8, 8, 15},
    {"# x \\\n y\nz", 0, 9, 1, 10},
    // Comments longer than a word of the scan, ended on either side of its
    // boundary, continued, escaped, or running to the end of the text.
    {"# a comment longer than eight\nset a 1", 0, 30, 7, 37},
    {"# twelve bytes \\\n still comment\nz", 0, 32, 1, 33},
    {"# escaped twice \\\\\nz", 0, 19, 1, 20},
    {"#1234567\nz", 0, 9, 1, 10},
    {"#123456\nz", 0, 8, 1, 9},
    {"# no newline after this comment", 0, 31, 0, 31},
    {"# a backslash last \\", 0, 20, 0, 20},
    // Ended just before, at and past a sixteen-byte step, and after two.
    {"#12345678901234\nz", 0, 16, 1, 17},
    {"#123456789012345\nz", 0, 17, 1, 18},
    {"#1234567890123456\nz", 0, 18, 1, 19},
    {"#12345678901234567890123456789012\nz", 0, 34, 1, 35},
    {"#123456789012345\\\nxx\nz", 0, 21, 1, 22},
};

TEST(ParseCommand, CommandExtentAndTerminator) {
    for (const auto &c : kExtents) {
        Parsed p(nullptr, c.script, c.nested);
        ASSERT_EQ(p.code, RUX_OK) << c.script;
        const char *base = p.script.data();
        EXPECT_EQ(p.parse.commandStart - base, c.commandStart) << c.script;
        EXPECT_EQ(p.parse.commandLength, c.commandLength) << c.script;
        EXPECT_EQ(p.parse.terminator - base, c.terminator) << c.script;
        EXPECT_EQ(p.parse.text, base);
        EXPECT_EQ(p.parse.textEnd, base + c.script.size());
    }
}

TEST(ParseCommand, CommentsBeforeACommandAreRecorded) {
    // The open brace in the first comment must not affect the parse, and the second comment goes
    // on over its continued line.
    Parsed p(nullptr, "  # one {\n\n# two \\\n still two\n  cmd arg # not a comment\n");
    ASSERT_EQ(p.code, RUX_OK);
    const std::string &script = p.script;
    const char *base = script.data();
    EXPECT_EQ(p.parse.commentStart - base, 2);
    // The recorded stretch runs from the first # over the blank line and both comments, including
    // the last newline but not the indentation before cmd.
    EXPECT_EQ(p.parse.commentLength, static_cast<int>(script.find("  cmd")) - 2);
    // A # starts a comment only where a command could begin. Here it is an ordinary word, giving
    // cmd, arg, #, not, a and comment.
    EXPECT_EQ(p.parse.wordCount, 6);
    EXPECT_EQ(p.parse.tokens[0].start - base, static_cast<long>(script.find("cmd")));

    Parsed none(nullptr, "cmd");
    // A null start, not merely a zero length, marks that there was no comment.
    EXPECT_EQ(none.parse.commentStart, nullptr);
    EXPECT_EQ(none.parse.commentLength, 0);
}

TEST(ParseCommand, WalksAMultiCommandScript) {
    std::string script = "set a 1; set b {x\ny}\n# note\nputs $a[b]\n\n";
    std::vector<std::string> commands;
    std::vector<int> words;
    const char *p = script.data();
    const char *end = p + script.size();
    while (p < end) {
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse), RUX_OK);
        // The blank line at the end parses as a command without words; it is not collected but
        // still moves the loop on.
        if (parse.wordCount > 0) {
            commands.emplace_back(parse.commandStart, static_cast<size_t>(parse.commandLength));
            words.push_back(parse.wordCount);
        }
        // The command length includes the terminator, so the next parse begins just behind it.
        p = parse.commandStart + parse.commandLength;
        Rux_FreeParse(&parse);
    }
    // The comment "# note" is skipped before the third command, so it does not appear in that
    // command's text.
    EXPECT_EQ(commands, (std::vector<std::string>{"set a 1;", "set b {x\ny}\n", "puts $a[b]\n"}));
    EXPECT_EQ(words, (std::vector<int>{3, 3, 2}));
}

TEST(ParseCommand, NegativeLengthParsesToTheNulByte) {
    Rux_Parse parse;
    ASSERT_EQ(Rux_ParseCommand(nullptr, "a b", -1, 0, &parse), RUX_OK);
    EXPECT_EQ(parse.wordCount, 2);
    // The end of the text is no terminator byte, so nothing is added to the three characters.
    EXPECT_EQ(parse.commandLength, 3);
    Rux_FreeParse(&parse);
}

struct ErrorCase {
    std::string script;
    int kind;
    std::string message;
    int terminator; // offset of the blamed byte
    int incomplete;
};

// For an unclosed construct the blamed byte is its opener, as in "c {a" at offset 2, and
// incomplete is set because more text could close it. For extra characters it is the first extra
// one, as in "c {a}b" at offset 5, and more text cannot help. The last two rows get no comment
// hint: in one the brace is on a later line than the #, in the other the # follows a letter
// directly.
const ErrorCase kErrors[] = {
    {"c {a}b", PARSE_BRACE_EXTRA, "extra characters after close-brace", 5, 0},
    {"c \"a\"b", PARSE_QUOTE_EXTRA, "extra characters after close-quote", 5, 0},
    {"c {*}{a}b", PARSE_BRACE_EXTRA, "extra characters after close-brace", 8, 0},
    {"c {*}\"a\"b", PARSE_QUOTE_EXTRA, "extra characters after close-quote", 8, 0},
    {"c [x", PARSE_MISSING_BRACKET, "missing close-bracket", 2, 1},
    {"c [x;", PARSE_MISSING_BRACKET, "missing close-bracket", 2, 1},
    {"c [x [y]", PARSE_MISSING_BRACKET, "missing close-bracket", 2, 1},
    {"c ${a", PARSE_MISSING_VAR_BRACE, "missing close-brace for variable name", 3, 1},
    {"c $a(b", PARSE_MISSING_PAREN, "missing )", 4, 1},
    {"c $a(b[x)]", PARSE_MISSING_PAREN, "missing )", 4, 1},
    {"c {a", PARSE_MISSING_BRACE, "missing close-brace", 2, 1},
    {"c {a\\}", PARSE_MISSING_BRACE, "missing close-brace", 2, 1},
    {"c \"a", PARSE_MISSING_QUOTE, "missing \"", 2, 1},
    // Errors inside brackets keep their own kind and position.
    {"c [x {y]", PARSE_MISSING_BRACE, "missing close-brace", 5, 1},
    {"c [x \"y]", PARSE_MISSING_QUOTE, "missing \"", 5, 1},
    {"c [x {a}b]", PARSE_BRACE_EXTRA, "extra characters after close-brace", 8, 0},
    // An open brace in a comment inside the unclosed braces gets a hint.
    {"proc a {} {\n  # comment {\n  x\n", PARSE_MISSING_BRACE,
     "missing close-brace: possible unbalanced brace in comment", 10, 1},
    {"c {\n# x\n{\n", PARSE_MISSING_BRACE, "missing close-brace", 2, 1},
    {"c {a#{", PARSE_MISSING_BRACE, "missing close-brace", 2, 1},
};

TEST(ParseCommand, ErrorsGiveKindPositionAndMessage) {
    InterpHolder ih;
    for (const auto &c : kErrors) {
        // Clears the last message, so a row that leaves none cannot pass on the one before it.
        Rux_ResetResult(ih.interp);
        Rux_Parse parse;
        const char *base = c.script.data();
        int n = static_cast<int>(c.script.size());
        ASSERT_EQ(Rux_ParseCommand(ih.interp, base, n, 0, &parse), RUX_ERROR) << c.script;
        EXPECT_EQ(parse.errorKind, c.kind) << c.script;
        EXPECT_EQ(parse.terminator - base, c.terminator) << c.script;
        EXPECT_EQ(parse.incomplete, c.incomplete) << c.script;
        EXPECT_EQ(ih.Result(), c.message) << c.script;
        // The parser leaves error codes to its callers.
        EXPECT_EQ(ih.ErrorCode(), nullptr) << c.script;
        // The tokens are gone already and the failed command covers the rest.
        EXPECT_EQ(parse.tokens, parse.inlineTokens) << c.script;
        // After an error the length reaches the end of the text, so a caller stepping by it does
        // not parse the rest as another command.
        EXPECT_EQ(parse.commandStart + parse.commandLength, base + n) << c.script;
        Rux_FreeParse(&parse);

        // Without an interpreter the same error is found, silently.
        Rux_Parse quiet;
        ASSERT_EQ(Rux_ParseCommand(nullptr, base, n, 0, &quiet), RUX_ERROR) << c.script;
        EXPECT_EQ(quiet.errorKind, c.kind) << c.script;
        EXPECT_EQ(quiet.terminator - base, c.terminator) << c.script;
    }
}

TEST(ParseCommand, SuccessLeavesTheResultAlone) {
    InterpHolder ih;
    // A known result shows whether a successful parse writes to the interpreter; it must stay as
    // it is.
    Rux_SetObjResult(ih.interp, Rux_NewStringObj("kept", -1));
    Parsed p(ih.interp, "a {b} [c]");
    ASSERT_EQ(p.code, RUX_OK);
    EXPECT_EQ(ih.Result(), "kept");
    EXPECT_EQ(p.parse.interp, ih.interp);
}

TEST(ParseCommand, NullTextIsAnError) {
    InterpHolder ih;
    Rux_Parse parse;
    // Null text is refused when the count is not zero.
    EXPECT_EQ(Rux_ParseCommand(ih.interp, nullptr, 5, 0, &parse), RUX_ERROR);
    EXPECT_EQ(ih.Result(), "can't parse a NULL pointer");
    EXPECT_EQ(parse.tokens, parse.inlineTokens);
    EXPECT_EQ(Rux_ParseCommand(nullptr, nullptr, -1, 0, &parse), RUX_ERROR);
    // Null with a count of zero is an empty script, not an error.
    ASSERT_EQ(Rux_ParseCommand(nullptr, nullptr, 0, 0, &parse), RUX_OK);
    EXPECT_EQ(parse.wordCount, 0);
}

TEST(ParseCommand, NestedTextThatRunsOutIsIncomplete) {
    Parsed empty(nullptr, "  \n", 1);
    ASSERT_EQ(empty.code, RUX_OK);
    // In nested mode the close-bracket has to be there, so running out of text sets incomplete
    // although the call returns RUX_OK. The same text with nested off is complete.
    EXPECT_EQ(empty.parse.incomplete, 1);
    Parsed closed(nullptr, "a]", 1);
    EXPECT_EQ(closed.parse.incomplete, 0);
    Parsed plain(nullptr, "  \n", 0);
    EXPECT_EQ(plain.parse.incomplete, 0);
}

TEST(ParseCommand, TokenArrayGrowsPastTheInlineTokens) {
    std::string script = "cmd";
    for (int i = 0; i < 40; i++) {
        script += " w" + std::to_string(i);
    }
    Parsed p(nullptr, script);
    ASSERT_EQ(p.code, RUX_OK);
    EXPECT_EQ(p.parse.wordCount, 41);
    // Each of the 41 plain words takes a word token and a text token, making 82, well over the 20
    // inline ones.
    EXPECT_EQ(p.parse.tokenCount, 82);
    // Once the array has grown, tokens no longer points into the record.
    EXPECT_NE(p.parse.tokens, p.parse.inlineTokens);
    EXPECT_GE(p.parse.tokensAllocated, 82);
    EXPECT_EQ(std::string(p.parse.tokens[81].start, 3), "w39");
    // Freeing puts the record back on its inline tokens, which is what lets the destructor of
    // Parsed free it again.
    Rux_FreeParse(&p.parse);
    EXPECT_EQ(p.parse.tokens, p.parse.inlineTokens);
    EXPECT_EQ(p.parse.tokensAllocated, RUX_PARSE_INLINE_TOKENS);
}

TEST(ParseCommand, LiteralExpansionGrowsTheTokenArray) {
    std::string list;
    for (int i = 0; i < 15; i++) {
        list += (i ? " e" : "e") + std::to_string(i);
    }
    // The words are c, the 15 elements and tail, so 17 words of two tokens each make 34 and exceed
    // the inline space.
    Parsed p(nullptr, "c {*}{" + list + "} tail");
    ASSERT_EQ(p.code, RUX_OK);
    EXPECT_EQ(p.parse.wordCount, 17);
    EXPECT_EQ(p.parse.tokenCount, 34);
    for (int w = 1; w <= 15; w++) {
        // With two tokens for each word, word w starts at index 2 * w; element e0 is word 1 and
        // sits at index 4 - 2 = 2.
        const Rux_Token &word = p.parse.tokens[2 * w];
        EXPECT_EQ(word.type, RUX_TOKEN_SIMPLE_WORD);
        EXPECT_EQ(std::string(word.start, static_cast<size_t>(word.length)),
                  "e" + std::to_string(w - 1));
    }
    EXPECT_EQ(std::string(p.parse.tokens[33].start, 4), "tail");
}

TEST(ParseTokensDeathTest, TooManyTokensPanics) {
    Rux_Parse parse;
    RuxParseInit(nullptr, "", 0, &parse);
    // Sets only the count, so the limit is reached without allocating that many tokens, and asking
    // for one more goes over it.
    parse.tokenCount = RUX_MAX_PARSE_TOKENS;
    EXPECT_DEATH(RuxGrowParseTokens(&parse, 1),
                 "max # of tokens for a Rux parse \\(178956970\\) exceeded");
}

TEST(ParseInit, StartsAnEmptyRecord) {
    Rux_Parse parse;
    const char *text = "abc";
    RuxParseInit(nullptr, text, 3, &parse);
    EXPECT_EQ(parse.wordCount, 0);
    EXPECT_EQ(parse.tokenCount, 0);
    EXPECT_EQ(parse.tokens, parse.inlineTokens);
    EXPECT_EQ(parse.tokensAllocated, 20);
    EXPECT_EQ(parse.text, text);
    EXPECT_EQ(parse.textEnd, text + 3);
    // The terminator starts at the end of the text, which stands for none met.
    EXPECT_EQ(parse.terminator, text + 3);
    EXPECT_EQ(parse.incomplete, 0);
    EXPECT_EQ(parse.errorKind, PARSE_OK);
    EXPECT_EQ(parse.interp, nullptr);
}

TEST(ParseWordParts, VarNameBracesAndQuotes) {
    Rux_Parse parse;
    ASSERT_EQ(Rux_ParseVarName(nullptr, "$a(b)x", -1, &parse, 0), RUX_OK);
    // The name ends at the close-paren, so the x behind it is left to the caller.
    EXPECT_EQ(Describe(parse), "variable<$a(b)>2|text<a>0|text<b>0");
    Rux_FreeParse(&parse);

    const char *term = nullptr;
    std::string braced = "{a{b}c}d";
    ASSERT_EQ(Rux_ParseBraces(nullptr, braced.c_str(), -1, &parse, 0, &term), RUX_OK);
    EXPECT_EQ(Describe(parse), "text<a{b}c>0");
    // Offset 7 is the byte right after the matching close-brace; the inner pair is nested and does
    // not end the text.
    EXPECT_EQ(term, braced.c_str() + 7);

    // Appending adds to the tokens already there.
    std::string quoted = "\"$x y\" z";
    // The 1 asks for appending, so the record is deliberately not freed after the braces above.
    // The new tokens follow the old one though they point into a different string.
    ASSERT_EQ(Rux_ParseQuotedString(nullptr, quoted.c_str(), -1, &parse, 1, &term), RUX_OK);
    EXPECT_EQ(Describe(parse), "text<a{b}c>0|variable<$x>1|text<x>0|text< y>0");
    EXPECT_EQ(term, quoted.c_str() + 6);
    Rux_FreeParse(&parse);

    // The end pointer is optional; a caller that does not need it passes null.
    ASSERT_EQ(Rux_ParseBraces(nullptr, "{}", 2, &parse, 0, nullptr), RUX_OK);
    EXPECT_EQ(Describe(parse), "text<>0");
    Rux_FreeParse(&parse);
}

// Braces, backslashes and the continued line that braces substitute are
// found wherever they stand, whole words of text before them or not.
TEST(ParseWordParts, BracesFindTheirSpecialBytesAtEveryOffset) {
    struct Case {
        const char *inner;    // placed after the padding, inside the braces
        const char *expected; // tokens with the padding written as P
    };
    const Case kCases[] = {
        {"{x}y", "text<P{x}y>0"},
        {"\\}y", "text<P\\}y>0"},
        {"\\{y", "text<P\\{y>0"},
        {"\\\ny", "text<P>0|bs<\\\n>0|text<y>0"},
        {"{{}}", "text<P{{}}>0"},
    };
    for (const Case &c : kCases) {
        // Moves the special byte through 40 offsets, past several eight- and sixteen-byte steps,
        // so it falls on each side of their boundaries.
        for (int pad = 0; pad < 40; pad++) {
            std::string padding(static_cast<size_t>(pad), 'a');
            std::string braced = "{" + padding + c.inner + "}tail";
            std::string expected = c.expected;
            expected.replace(expected.find('P'), 1, padding);
            // Without padding, the row that starts with a continued line has no text before its
            // backslash token. The parser makes no empty token there, so the 8 characters of
            // "text<>0|" are dropped from the expectation.
            if (pad == 0 && expected.rfind("text<>0|", 0) == 0) {
                expected.erase(0, 8);
            }
            Rux_Parse parse;
            const char *term = nullptr;
            ASSERT_EQ(Rux_ParseBraces(nullptr, braced.c_str(), -1, &parse, 0, &term), RUX_OK)
                << braced;
            EXPECT_EQ(Describe(parse), expected) << braced;
            // The text after the close-brace must be untouched, so the end pointer has to stop
            // exactly at "tail".
            EXPECT_EQ(std::string(term), "tail") << braced;
            Rux_FreeParse(&parse);
        }
        // The same bytes without the outer close-brace must fail; an escaped or inner brace may
        // not be taken for the missing one.
        std::string open = std::string("{") + std::string(13, 'a') + c.inner;
        Rux_Parse parse;
        EXPECT_EQ(Rux_ParseBraces(nullptr, open.c_str(), -1, &parse, 0, nullptr), RUX_ERROR)
            << open;
        Rux_FreeParse(&parse);
    }
}

TEST(ParseWordParts, EmptyOrNullTextFailsWithoutMessage) {
    InterpHolder ih;
    // Shows that these failures return RUX_ERROR without writing a message, unlike null text given
    // to Rux_ParseCommand.
    Rux_SetObjResult(ih.interp, Rux_NewStringObj("kept", -1));
    Rux_Parse parse;
    const char *term = nullptr;
    EXPECT_EQ(Rux_ParseVarName(ih.interp, "$a", 0, &parse, 0), RUX_ERROR);
    EXPECT_EQ(Rux_ParseVarName(ih.interp, nullptr, 2, &parse, 0), RUX_ERROR);
    EXPECT_EQ(Rux_ParseBraces(ih.interp, "{a}", 0, &parse, 0, &term), RUX_ERROR);
    EXPECT_EQ(Rux_ParseQuotedString(ih.interp, nullptr, -1, &parse, 0, &term), RUX_ERROR);
    EXPECT_EQ(Rux_ParseQuotedString(ih.interp, "", -1, &parse, 0, &term), RUX_ERROR);
    EXPECT_EQ(ih.Result(), "kept");
    // The end pointer is written only on success, so it keeps its starting null.
    EXPECT_EQ(term, nullptr);
}

TEST(ParseWordParts, BracedBackslashNewlineAtTheEndIsIncomplete) {
    InterpHolder ih;
    Rux_Parse parse;
    // The continued line is itself whole, but the close-brace is still missing, so the ordinary
    // error applies.
    ASSERT_EQ(Rux_ParseBraces(ih.interp, "{a\\\n", -1, &parse, 0, nullptr), RUX_ERROR);
    EXPECT_EQ(parse.errorKind, PARSE_MISSING_BRACE);
    EXPECT_EQ(parse.incomplete, 1);
    EXPECT_EQ(ih.Result(), "missing close-brace");
}

struct CompleteCase {
    const char *script;
    int complete;
};

// Scanning stops at the first error that cannot be mended, so in the last row the open brace on
// the second line is never reached and the script counts as complete. A backslash-newline at the
// very end, even in a comment, asks for more because the next line belongs to it.
const CompleteCase kComplete[] = {
    {"", 1},
    {"set a 1", 1},
    {"set a {b}", 1},
    {"set a {b}\nputs [x]\n", 1},
    {"set a {", 0},
    {"set a {\n}", 1},
    {"set a [b", 0},
    {"set a \"b", 0},
    {"set a ${b", 0},
    {"set a $b(c", 0},
    {"set a \\\n", 0},
    {"set a \\\n b", 1},
    {"# a comment \\\n", 0},
    {"a\nb {\n", 0},
    {"set a [list {]", 0},
    // A syntax error that no more text can mend counts as complete.
    {"set a {b}c", 1},
    {"set a \"b\"c", 1},
    {"set a {b}c\nset d {", 1},
};

TEST(CommandComplete, NeedsMoreOnlyForUnclosedConstructs) {
    for (const auto &c : kComplete) {
        EXPECT_EQ(Rux_CommandComplete(c.script), c.complete) << c.script;
        // Each row goes through both forms, the plain string and the object, which must agree.
        Rux_Obj *objPtr = Rux_NewStringObj(c.script, -1);
        // A new object has no references, so one is taken for the call and given up below, which
        // frees the object.
        Rux_IncrRefCount(objPtr);
        EXPECT_EQ(RuxObjCommandComplete(objPtr), c.complete) << c.script;
        Rux_DecrRefCount(objPtr);
    }
}

struct ScalarCase {
    const char *name;
    int scalar;
};

// A close-paren at the end marks an array element, so "a(b" passes while "a(b)" and "a)" do not.
// One colon is allowed, but two in a row make a qualified name.
const ScalarCase kScalars[] = {
    {"abc", 1}, {"a(b", 1}, {"a:b", 1}, {"a;b", 1}, {"a\nb", 1}, {"", 1},
    {"a(b)", 0}, {"a::b", 0}, {"::a", 0}, {"a b", 0}, {"a$b", 0}, {"a[b", 0},
    {"a{b", 0},  {"a\"b", 0}, {"a]b", 0}, {"a)", 0}, {"a\\b", 0},
};

TEST(IsLocalScalar, RejectsQualifiedElementAndSpecialNames) {
    for (const auto &c : kScalars) {
        EXPECT_EQ(RuxIsLocalScalar(c.name, static_cast<int>(strlen(c.name))), c.scalar) << c.name;
    }
    EXPECT_EQ(RuxIsLocalScalar("a::", 2), 1); // the count, not the NUL, bounds the scan
}

TEST(ParseLayout, TokenAndParseRecordsKeepFieldOrder) {
    // Two ints of 4 bytes follow the pointer at offset 8, at 16 and 20, which gives 24 bytes with
    // 8-byte pointers.
    EXPECT_EQ(sizeof(Rux_Token), 24u);
    EXPECT_EQ(offsetof(Rux_Token, type), 0u);
    EXPECT_EQ(offsetof(Rux_Token, start), 8u);
    EXPECT_EQ(offsetof(Rux_Token, length), 16u);
    EXPECT_EQ(offsetof(Rux_Token, componentCount), 20u);

    EXPECT_EQ(offsetof(Rux_Parse, commentStart), 0u);
    EXPECT_EQ(offsetof(Rux_Parse, commentLength), 8u);
    EXPECT_EQ(offsetof(Rux_Parse, commandStart), 16u);
    EXPECT_EQ(offsetof(Rux_Parse, commandLength), 24u);
    EXPECT_EQ(offsetof(Rux_Parse, wordCount), 28u);
    EXPECT_EQ(offsetof(Rux_Parse, tokens), 32u);
    EXPECT_EQ(offsetof(Rux_Parse, tokenCount), 40u);
    EXPECT_EQ(offsetof(Rux_Parse, tokensAllocated), 44u);
    EXPECT_EQ(offsetof(Rux_Parse, errorKind), 48u);
    // The int at 48 ends at 52, and the pointer is aligned to 56. A new field in front of this one
    // may hide in that gap or shift all that follows.
    EXPECT_EQ(offsetof(Rux_Parse, text), 56u);
    EXPECT_EQ(offsetof(Rux_Parse, textEnd), 64u);
    EXPECT_EQ(offsetof(Rux_Parse, interp), 72u);
    EXPECT_EQ(offsetof(Rux_Parse, terminator), 80u);
    EXPECT_EQ(offsetof(Rux_Parse, incomplete), 88u);
    EXPECT_EQ(offsetof(Rux_Parse, inlineTokens), 96u);
    // The inline tokens come last, so the whole record takes 96 + 20 * 24 = 576 bytes; changing
    // the inline count changes its size for code that keeps one on the stack.
    EXPECT_EQ(sizeof(Rux_Parse), 96u + 20u * sizeof(Rux_Token));
}

} // namespace
