// regexp.cpp - the regular-expression engine through its C interface: the
// error table, the pattern cache, the match flags, and the agreement of the
// small DFA cache with the default one.
#include "regex/regInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// The destructor body runs before the members are destroyed, so the interpreter is deleted while
// the held values still exist. Values made through Hold last for the whole test, and with them the
// compiled patterns they carry.
struct RegexpTest : ::testing::Test {
    Rux_Interp *interp = Rux_CreateInterp();
    HeldValues held;
    ~RegexpTest() override { Rux_DeleteInterp(interp); }
    Rux_Obj *Hold(const std::string &text) { return held.Hold(text); }
};

std::string Error(int code, const char *input = "", size_t size = 100) {
    char buf[100];
    snprintf(buf, sizeof(buf), "%s", input);
    // The buffer is both input and output: the two name conversions read their argument from it
    // and write the answer over it, so "17" becomes "REG_MIXED". The size passed must not exceed
    // the 100 bytes of buf.
    rux::regex::RuxReError(code, nullptr, buf, size);
    return buf;
}

TEST(RegexpErrors, CodesNamesAndMessages) {
    using namespace rux::regex;
    struct Case {
        int code;
        const char *input;
        const char *answer;
    };
    // Unknown input gets an answer too: code 14 is reported in hex as 0xe, number 99 becomes a
    // made-up REG_99, and a name that is not in the table gives -1.
    const Case cases[] = {
        {REG_EPAREN, "", "parentheses () not balanced"},
        {REG_BADPAT, "", "invalid regexp (reg version 0.8)"},
        {14, "", "*** unknown regex error code 0xe ***"},
        {REG_CODETONAME, "17", "REG_MIXED"},
        {REG_CODETONAME, "99", "REG_99"},
        {REG_NAMETOCODE, "REG_BADOPT", "18"},
        {REG_NAMETOCODE, "nonsense", "-1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Error(c.code, c.input), c.answer) << c.code << " " << c.input;
    }
    char buf[10];
    // The return value is the room the full message needs, 23 characters and the null, even when
    // the buffer is smaller. Ten bytes keep the first nine characters and a terminator.
    EXPECT_EQ(RuxReError(REG_ECTYPE, nullptr, buf, sizeof(buf)), 24u);
    EXPECT_STREQ(buf, "invalid c");
}

TEST(RegexpErrors, FreeingTwiceFreesOnce) {
    using namespace rux::regex;
    const chr pattern[] = {'a', '(', 'b', ')'};
    RegexHandle re;
    // The pattern is an array of chr with no terminator, so its length of 4 is passed along.
    ASSERT_EQ(RuxReComp(&re, pattern, 4, REG_ADVANCED), REG_OKAY);
    EXPECT_EQ(re.nsub, 1u);
    RuxReFree(&re);
    // The first call clears the handle's magic number, which marks it as holding nothing, so the
    // second has nothing to free. The same handle can then be compiled into again.
    RuxReFree(&re);
    EXPECT_EQ(re.magic, 0);
    // A literal pattern has no syntax to choose or extend, so these combinations are refused as
    // invalid arguments. Ignoring case still makes sense for literal text and is accepted further
    // down.
    EXPECT_EQ(RuxReComp(&re, pattern, 4, REG_LITERAL | REG_EXTENDED), REG_INVARG);
    EXPECT_EQ(RuxReComp(&re, pattern, 4, REG_ADVFEATURES), REG_INVARG);
    for (int flags : {RUX_REG_LITERAL | RUX_REG_EXPANDED, RUX_REG_LITERAL | RUX_REG_LINESTOP,
                      RUX_REG_LITERAL | RUX_REG_LINEANCHOR}) {
        EXPECT_EQ(RuxReComp(&re, pattern, 4, flags), REG_INVARG) << flags;
    }
    ASSERT_EQ(RuxReComp(&re, pattern, 4, RUX_REG_LITERAL | RUX_REG_ICASE), REG_OKAY);
    RuxReFree(&re);
}

TEST_F(RegexpTest, MatchFlagsAndRanges) {
    struct Case {
        const char *pattern;
        const char *text;
        int flags;
        int expected;
    };
    // The pairs show that NOTBOL and NOTEOL switch off ^ and $ but leave \A and \Z alone, which
    // stand for the ends of the text rather than of a line.
    const Case cases[] = {
        {"a$", "a", RUX_REG_NOTEOL, 0},   {"a$", "a", 0, 1},
        {"^a", "a", RUX_REG_NOTBOL, 0},   {"\\Aa", "a", RUX_REG_NOTBOL, 1},
        {"a\\Z", "a", RUX_REG_NOTEOL, 1}, {"(a)b", "xab", RUX_REG_SMALLCACHE, 1},
    };
    for (const Case &c : cases) {
        Rux_RegExp re = Rux_GetRegExpFromObj(interp, Hold(c.pattern), RUX_REG_ADVANCED);
        ASSERT_NE(re, nullptr) << c.pattern;
        EXPECT_EQ(Rux_RegExpExecObj(interp, re, Hold(c.text), 0, -1, c.flags), c.expected)
            << c.pattern << " " << c.flags;
    }

    // A text that is the tail of a longer string does not begin a line.
    Rux_RegExp anchored = Rux_RegExpCompile(interp, "^b");
    ASSERT_NE(anchored, nullptr);
    const char *whole = "ab";
    // The last argument is where the whole string begins. Matching "b" with the string starting
    // one character earlier means ^ cannot hold; with both pointers equal it can.
    EXPECT_EQ(Rux_RegExpExec(interp, anchored, whole + 1, whole), 0);
    EXPECT_EQ(Rux_RegExpExec(interp, anchored, whole + 1, whole + 1), 1);

    Rux_RegExp re = Rux_RegExpCompile(interp, "(b+)(x)?");
    ASSERT_NE(re, nullptr);
    const char *text = "abbc";
    ASSERT_EQ(Rux_RegExpExec(interp, re, text, text), 1);
    const char *start;
    const char *end;
    Rux_RegExpRange(re, 1, &start, &end);
    EXPECT_EQ(std::string(start, end), "bb");
    // Group 2 exists but took no part in the match, while -1 and 3 name no group at all. The three
    // give the same null pair, so a caller cannot tell them apart.
    for (int index : {-1, 2, 3}) {
        Rux_RegExpRange(re, index, &start, &end);
        EXPECT_EQ(start, nullptr) << index;
        EXPECT_EQ(end, nullptr) << index;
    }
    int s;
    int e;
    RuxRegExpRangeUniChar(re, -1, &s, &e);
    EXPECT_EQ(s, -1);
    // Index 0 is the whole match: "bb" in "abbc" covers 1 up to but not including 3.
    RuxRegExpRangeUniChar(re, 0, &s, &e);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(e, 3);
    EXPECT_EQ(Rux_RegExpMatch(interp, "xyz", "y+"), 1);
    // A pattern that does not compile gives -1, apart from the 0 of a plain mismatch, and leaves
    // its message and error code in the interpreter.
    EXPECT_EQ(Rux_RegExpMatch(interp, "xyz", "("), -1);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)),
              "couldn't compile regular expression pattern: parentheses () not balanced");
    EXPECT_EQ(ErrorCodeOf(interp), "REGEXP REG_EPAREN {parentheses () not balanced}");
}

// Compile flags only the C interface gives: the syntax flavour, anchoring,
// and no groups at all.
TEST_F(RegexpTest, CompileFlagsOfTheInterface) {
    struct Case {
        const char *pattern;
        int flags;
        const char *text;
        int expected;
        int nsubs;
    };
    // Paired rows differ in one thing only. In extended syntax \d is just the letter d and misses
    // "5"; with flags 0 the syntax is basic, where + is an ordinary character, so "a+" misses
    // "aa".
    const Case cases[] = {
        // "***:" makes the rest advanced whatever the flags said.
        {"***:\\d", RUX_REG_EXTENDED, "5", 1, 0},
        {"\\d", RUX_REG_EXTENDED, "5", 0, 0},
        {"***:a+", 0, "aa", 1, 0},
        {"a+", 0, "aa", 0, 0},
        // Anchored: as if the pattern began with \A.
        {"b", RUX_REG_ADVANCED | RUX_REG_ANCHORED, "ab", 0, 0},
        {"b", RUX_REG_ADVANCED | RUX_REG_ANCHORED, "ba", 1, 0},
        // The test hook's equivalence class of x: x and y, with their
        // upper cases when case does not count.
        {"^[[=x=]]$", RUX_REG_ADVANCED | RUX_REG_CLASSTEST, "y", 1, 0},
        {"^[[=x=]]$", RUX_REG_ADVANCED | RUX_REG_CLASSTEST | RUX_REG_ICASE, "Y", 1, 0},
        {"^[[=x=]]$", RUX_REG_ADVANCED | RUX_REG_CLASSTEST, "Y", 0, 0},
        // No subexpressions: parentheses only group.
        {"(a)(b)", RUX_REG_ADVANCED | RUX_REG_NOSUB, "ab", 1, 0},
        {"(a)(b)", RUX_REG_ADVANCED, "ab", 1, 2},
    };
    for (const Case &c : cases) {
        Rux_RegExp re = Rux_GetRegExpFromObj(interp, Hold(c.pattern), c.flags);
        ASSERT_NE(re, nullptr) << c.pattern;
        EXPECT_EQ(Rux_RegExpExecObj(interp, re, Hold(c.text), 0, -1, 0), c.expected)
            << c.pattern << " " << c.flags;
        Rux_RegExpInfo info;
        Rux_RegExpGetInfo(re, &info);
        EXPECT_EQ(info.nsubs, c.nsubs) << c.pattern << " " << c.flags;
    }
}

TEST_F(RegexpTest, PartialMatchReportsWhereAMatchCouldStart) {
    Rux_RegExp re =
        Rux_GetRegExpFromObj(interp, Hold("abc"), RUX_REG_ADVANCED | RUX_REG_PARTIAL);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(Rux_RegExpExecObj(interp, re, Hold("xab"), 0, -1, 0), 0);
    Rux_RegExpInfo info;
    Rux_RegExpGetInfo(re, &info);
    // No full match exists, but the "ab" at index 1 could grow into "abc" if more text came,
    // whereas the "x" before it could not begin one.
    EXPECT_EQ(info.extendStart, 1);
}

TEST_F(RegexpTest, CacheKeepsThirtyPatternsMostRecentFirst) {
    Rux_RegExp first = Rux_RegExpCompile(interp, "first(a)");
    // Getting the same pointer back proves that the record came from the cache and was not
    // compiled anew.
    EXPECT_EQ(Rux_RegExpCompile(interp, "first(a)"), first);
    // The same text under other flags is another entry.
    Rux_Obj *patObj = Hold("first(a)");
    Rux_RegExp nocase = Rux_GetRegExpFromObj(interp, patObj, RUX_REG_ADVANCED | RUX_REG_ICASE);
    EXPECT_NE(nocase, first);
    EXPECT_EQ(Rux_GetRegExpFromObj(interp, patObj, RUX_REG_ADVANCED), first);
    // 28 other patterns keep it; a hit moves it to the front again.
    for (int i = 0; i < 28; i++) {
        ASSERT_NE(Rux_RegExpCompile(interp, ("p" + std::to_string(i)).c_str()), nullptr);
    }
    EXPECT_EQ(Rux_RegExpCompile(interp, "first(a)"), first);
    // A value holding the record keeps it alive past its eviction.
    for (int i = 0; i < 40; i++) {
        ASSERT_NE(Rux_RegExpCompile(interp, ("q" + std::to_string(i)).c_str()), nullptr);
    }
    EXPECT_EQ(Rux_GetRegExpFromObj(interp, patObj, RUX_REG_ADVANCED), first);
    EXPECT_EQ(Rux_RegExpExecObj(interp, first, Hold("xfirsta"), 0, -1, 0), 1);
}

// Random patterns over a small alphabet, without backreferences, run with
// the default and the 7-set DFA caches: recycling state sets must never
// change an answer.
std::string RandomPattern(uint32_t &seed, int depth) {
    // A linear congruential generator whose unsigned arithmetic wraps. It uses the upper bits
    // because the low ones repeat after short periods. The seed is shared by reference, so nested
    // calls and the caller carry on one sequence.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    static const char *const atoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "\\w", "x", "^", "$"};
    static const char *const quants[] = {"", "", "*", "+", "?", "*?", "+?", "{1,3}", "{2}"};
    std::string out;
    int pieces = 1 + next() % 4;
    for (int i = 0; i < pieces; i++) {
        std::string atom;
        // About one piece in four is a group, capturing or not, possibly with a second branch.
        // Groups open only at depths 0 to 2, which bounds the recursion.
        if (depth < 3 && next() % 4 == 0) {
            atom = (next() % 2 ? "(" : "(?:") + RandomPattern(seed, depth + 1);
            if (next() % 3 == 0) {
                atom += "|" + RandomPattern(seed, depth + 1);
            }
            atom += ")";
        } else {
            atom = atoms[next() % (sizeof(atoms) / sizeof(atoms[0]))];
        }
        out += atom;
        // An anchor gets no quantifier, because the syntax does not allow one to follow it.
        if (atom != "^" && atom != "$") {
            out += quants[next() % (sizeof(quants) / sizeof(quants[0]))];
        }
    }
    return out;
}

TEST_F(RegexpTest, SmallCacheAgreesWithDefault) {
    uint32_t seed = 12345;
    int matched = 0;
    for (int round = 0; round < 600; round++) {
        std::string pattern = RandomPattern(seed, 0);
        // The pattern is printed before it is compiled, so after a crash or a hang the last line
        // shown names the culprit.
        if (getenv("REGEXP_TRACE") != nullptr) {
            fprintf(stderr, "%d %s\n", round, pattern.c_str());
        }
        Rux_RegExp re = Rux_GetRegExpFromObj(nullptr, Hold(pattern), RUX_REG_ADVANCED);
        // A generated pattern may still fail to compile; such rounds are skipped, and the null
        // interpreter drops their messages.
        if (re == nullptr) {
            continue;
        }
        Rux_RegExpInfo info;
        Rux_RegExpGetInfo(re, &info);
        for (int s = 0; s < 4; s++) {
            std::string subject;
            seed = seed * 1103515245u + 12345u;
            // Three subjects have up to 39 characters and the fourth up to 399; the long one gives
            // the small cache more chances to run out of sets. Length 0 is possible and gives an
            // empty subject.
            int length = static_cast<int>((seed >> 16) % (s == 3 ? 400 : 40));
            for (int k = 0; k < length; k++) {
                seed = seed * 1103515245u + 12345u;
                subject += "abcx \n"[(seed >> 16) % 6];
            }
            Rux_Obj *text = Hold(subject);
            int results[2];
            std::vector<Rux_RegExpIndices> rows[2];
            for (int pass = 0; pass < 2; pass++) {
                results[pass] =
                    Rux_RegExpExecObj(nullptr, re, text, 0, -1, pass ? RUX_REG_SMALLCACHE : 0);
                Rux_RegExpGetInfo(re, &info);
                if (results[pass] == 1) {
                    // The ranges are copied before the next pass fills info again. Row 0 is the
                    // whole match, hence nsubs + 1 rows.
                    rows[pass].assign(info.matches, info.matches + info.nsubs + 1);
                }
            }
            ASSERT_EQ(results[0], results[1]) << pattern << " on " << subject;
            // The results are equal by now, so this one check rules out an engine error in both
            // passes.
            ASSERT_NE(results[0], -1) << pattern << " on " << subject;
            if (results[0] == 1) {
                matched++;
                for (size_t k = 0; k < rows[0].size(); k++) {
                    ASSERT_EQ(rows[0][k].start, rows[1][k].start) << pattern << " on " << subject;
                    ASSERT_EQ(rows[0][k].end, rows[1][k].end) << pattern << " on " << subject;
                }
            }
        }
    }
    // Keeps the test from passing emptily: if nearly all patterns failed to compile or match, the
    // comparisons above would prove little.
    EXPECT_GT(matched, 100);
}

} // namespace

namespace {

TEST_F(RegexpTest, TraceCompilePrintsTheStagesAndTree) {
    testing::internal::CaptureStdout();
    Rux_RegExp re =
        Rux_GetRegExpFromObj(interp, Hold("(a)b"), RUX_REG_ADVANCED | RUX_REG_TRACECOMPILE);
    // The capture ends before the first assertion, so a failed compile cannot leave standard
    // output redirected for later tests.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(re, nullptr);
    // The last two pieces come from the tree for "(a)b": a capture node numbered 1 for the group,
    // and a concatenation node that joins it to the "b".
    for (const char *piece : {"========= RAW ==========", "========= TREE FIXED ==========",
                              "========= SEARCH ==========", "`(' hascapture (#1)", "`.'"}) {
        EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
    }
}

} // namespace
