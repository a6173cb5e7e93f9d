// util.cpp - glob matching in its four forms, doubles under the thread's
// precision, integers as text, index arithmetic and end offsets,
// process-global values and the regular-expression-to-glob translation.
#include "base/baseInt.h"
#include "ruxInt.h"

#include <limits.h>
#include <math.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string ErrorCodeOf(Rux_Interp *interp) {
    Rux_Obj *codePtr = reinterpret_cast<Interp *>(interp)->errorCode;
    return codePtr == nullptr ? "<none>" : Rux_GetString(codePtr);
}

// Each step moves on by the number of bytes the decoder reports, so malformed sequences advance as
// well. Only a real zero byte ends the loop; the pair C0 80 would be stored as a zero unit and the
// walk would go on.
std::u16string ToUni(const char *utf8) {
    std::u16string out;
    while (*utf8 != '\0') {
        Rux_UniChar ch;
        utf8 += Rux_UtfToUniChar(utf8, &ch);
        out.push_back(static_cast<char16_t>(ch));
    }
    return out;
}

// The result points into s and is good only while s lives unchanged. c_str() supplies the closing
// zero unit that the zero-terminated matcher needs.
const Rux_UniChar *Units(const std::u16string &s) {
    return reinterpret_cast<const Rux_UniChar *>(s.c_str());
}

// ------------------------------------------------------------ glob matching

struct GlobCase {
    const char *str;
    const char *pattern;
    bool nocase;
    int match;
    // False in the rows that ignore case, which the byte matcher cannot do, and in those with
    // characters of more than one byte.
    bool sameAsBytes; // the byte matcher gives the same answer
};

// A set ends at the first "]" found after the member that matched. In "[ab-]]" the letter "a"
// matches alone, so the first "]" closes the set and one more "]" must follow in the text: "a]"
// matches and "a" does not. The letter "b" matches through the range from "b" to "]", which uses
// up the first "]", so the second closes the set and "b" matches by itself. In "[a-Z]" the range
// runs from 0x5A to 0x61 and holds "_" but not "m"; ignoring case makes it a to z.
const GlobCase kGlobs[] = {
    {"xxabc", "*a?c", false, 1, true},
    {"m", "[z-a]", false, 1, true},
    {"m", "[a-z]", false, 1, true},
    {"M", "[a-z]", false, 0, true},
    {"a", "a\\", false, 0, true},
    {"a\\", "a\\", false, 0, true},
    {"", "[]", false, 0, true},
    {"a", "[]", false, 0, true},
    {"]", "[]", false, 0, true},
    {"]", "[]]", false, 0, true},
    {"a", "[ab", false, 1, true},
    {"ab", "[ab", false, 0, true},
    {"b", "[a-", false, 0, true},
    {"-", "[-]", false, 1, true},
    {"ABC", "a[b]c", true, 1, false},
    {"ABC", "a[b]c", false, 0, true},
    {"xxABC", "*abc", true, 1, false},
    {"xxabc", "*ABC", true, 1, false},
    {"aXb", "a[w-z]b", true, 1, false},
    {"", "", false, 1, true},
    {"a", "", false, 0, true},
    {"", "*", false, 1, true},
    {"", "?", false, 0, true},
    {"abc", "a**c", false, 1, true},
    {"abc", "a*", false, 1, true},
    {"abcbd", "*b?", false, 1, true},
    {"a*c", "a\\*c", false, 1, true},
    {"abc", "a\\*c", false, 0, true},
    {"a?c", "*\\?c", false, 1, true},
    {"abc", "*[bx]c", false, 1, true},
    {"mississippi", "*sip*", false, 1, true},
    {"mississippi", "*sis*ppi", false, 1, true},
    {"mississippi", "*sip*x", false, 0, true},
    {"\xC3\xA9", "?", false, 1, false},             // one character, two bytes
    {"\xC3\x89t\xC3\xA9", "\xC3\xA9t?", true, 1, false}, // case folding beyond ASCII
    {"\xC3\xA9", "[\xC3\xA0-\xC3\xAF]", false, 1, false},

    // A range may end in "]": it is then a member, not the end of the set.
    {"]", "[a-]", false, 1, true},
    {"_", "[a-]", false, 1, true},
    {"b", "[a-]", false, 0, true},
    {"a", "[a-", false, 0, true},
    {"d", "[a-c-e]", false, 0, true},
    {"-", "[a-c-e]", false, 1, true},
    {"e", "[a-c-e]", false, 1, true},
    // After a match the pattern resumes past the next "]", which may be the
    // end of a later range: where it goes on depends on the member matched.
    {"a", "[ab-]]", false, 0, true},
    {"a]", "[ab-]]", false, 1, true},
    {"b", "[ab-]]", false, 1, true},
    {"b]", "[ab-]]", false, 0, true},
    {"_", "[ab-]]", false, 1, true},
    {"5x", "[0-9+-]x", false, 1, true},
    {"5", "[0-9+-]x", false, 0, true},
    {"A", "[0-9+-]x", false, 1, true},
    {"Ax", "[0-9+-]x", false, 0, true},
    {"a]", "*[ab-]]", false, 1, true},
    {"abb", "*[ab-]*]b", false, 1, true},
    {"ab]b", "*[ab-]*]b", false, 1, true},
    {"abc", "*[ab-]*]b", false, 0, true},
    {"+a", "*[+++-]a]", false, 1, true},
    {"abbX", "*[ab-]*]b*", false, 1, true},
    {"ABBX", "*[ab-]*]b*", true, 1, false},
    {"ab", "*[ab-]*]b*", false, 0, true},
    {"]a-b", "*[-a[-]bb", false, 1, true},
    {"++-++a", "*[+b-]*a+*", false, 1, true},
    {"b+-]a+", "*[-a*b-]++", false, 1, true},
    // No escapes, negation or special characters inside a set.
    {"\\]", "[\\]]", false, 1, true},
    {"]", "[\\]]", false, 0, true},
    {"*", "[*]", false, 1, true},
    {"a", "[*]", false, 0, true},
    {"?", "[?]", false, 1, true},
    {"^", "[^a]", false, 1, true},
    {"b", "[^a]", false, 0, true},
    {"!", "[!a]", false, 1, true},
    {"a]", "[a]]", false, 1, true},
    {"a", "[]a]", false, 0, true},
    // A set that never closes takes the rest of the pattern as members.
    {"a", "[a", false, 1, true},
    {"*", "[ab*", false, 1, true},
    {"x", "[*x", false, 1, true},
    {"xy", "[*x", false, 0, true},
    {"xa", "*[ab", false, 1, true},
    {"xab", "*[ab", false, 1, true},
    {"xax", "*[ab", false, 0, true},
    {"a", "a[", false, 0, true},
    {"ab", "a[", false, 0, true},
    {"", "[", false, 0, true},
    {"[", "[", false, 0, true},
    // Ranges in either direction, ends included, with the ends folded when
    // case is ignored.
    {"a", "[a-z]", false, 1, true},
    {"z", "[a-z]", false, 1, true},
    {"a", "[z-a]", false, 1, true},
    {"z", "[z-a]", false, 1, true},
    {"`", "[a-z]", false, 0, true},
    {"{", "[z-a]", false, 0, true},
    {"a", "[a-a]", false, 1, true},
    {"b", "[a-a]", false, 0, true},
    {"A", "[a-z]", true, 1, false},
    {"_", "[a-Z]", false, 1, true},
    {"m", "[a-Z]", false, 0, true},
    {"m", "[a-Z]", true, 1, false},
    {"_", "[a-Z]", true, 0, false},
    {"B", "[A-C]", true, 1, false},
    {"b", "[A-C]", false, 0, true},
    {"b", "[A-C]", true, 1, false},
    // Backslashes.
    {"\\", "\\\\", false, 1, true},
    {"a", "\\a", false, 1, true},
    {"]", "\\]", false, 1, true},
    {"[a", "\\[a", false, 1, true},
    {"abc", "*\\", false, 0, true},
    {"a\\", "*\\", false, 0, true},
    {"ab", "a*\\", false, 0, true},
    {"a\\b", "*\\\\b", false, 1, true},
    // Stars.
    {"", "**", false, 1, true},
    {"", "*?", false, 0, true},
    {"a", "*?", false, 1, true},
    {"ab", "?*", false, 1, true},
    {"", "?*", false, 0, true},
    {"aXbYbZc", "a*b*c", false, 1, true},
    {"aXbYbZcd", "a*b*c", false, 0, true},
    {"abcbc", "*bc", false, 1, true},
    {"abcb", "*bc", false, 0, true},
    {"ab", "*b*", false, 1, true},
    {"a", "*b*", false, 0, true},
    {"xyz", "*[xyz]", false, 1, true},
    {"xy", "*?y", false, 1, true},
    {"xxa", "*A", true, 1, false},
    {"xxA", "*a", true, 1, false},
    {"xxA", "*a", false, 0, true},
    {"aaaaab", "*a*a*a*b", false, 1, true},
    {"aaaaaa", "*a*a*a*b", false, 0, true},
    {"abcabd", "*a?d", false, 1, true},
    {"abcab", "*ab*ab", false, 1, true},
    {"abab", "*ab*ab*ab", false, 0, true},
};

TEST(Glob, Utf8MatchesTheCases) {
    for (const GlobCase &c : kGlobs) {
        EXPECT_EQ(Rux_StringCaseMatch(c.str, c.pattern, c.nocase), c.match)
            << '"' << c.str << "\" against \"" << c.pattern << '"';
        // Rux_StringMatch takes no case argument, so it can be held only to the rows that respect
        // case.
        if (!c.nocase) {
            EXPECT_EQ(Rux_StringMatch(c.str, c.pattern), c.match) << c.pattern;
        }
    }
}

TEST(Glob, SixteenBitFormsMatchTheCases) {
    for (const GlobCase &c : kGlobs) {
        // The strings are kept in named variables because the pointers from Units must stay valid
        // through both calls below.
        std::u16string s = ToUni(c.str), p = ToUni(c.pattern);
        EXPECT_EQ(Rux_UniCharCaseMatch(Units(s), Units(p), c.nocase), c.match) << c.pattern;
        // The counted form takes its lengths in 16-bit units, not bytes: the two bytes C3 A9 are
        // one unit here, which is why "?" matches them.
        EXPECT_EQ(RuxUniCharMatch(Units(s), static_cast<int>(s.size()), Units(p),
                                  static_cast<int>(p.size()), c.nocase),
                  c.match)
            << c.pattern;
    }
}

TEST(Glob, ByteFormMatchesTheCasesAndIgnoresItsFlags) {
    for (const GlobCase &c : kGlobs) {
        if (!c.sameAsBytes) {
            continue;
        }
        auto s = reinterpret_cast<const unsigned char *>(c.str);
        auto p = reinterpret_cast<const unsigned char *>(c.pattern);
        // strlen gives the right byte counts because the table's literals contain no zero byte
        // inside the text.
        EXPECT_EQ(RuxByteArrayMatch(s, static_cast<int>(strlen(c.str)), p,
                                    static_cast<int>(strlen(c.pattern)), 0),
                  c.match)
            << c.pattern;
    }
    auto upper = reinterpret_cast<const unsigned char *>("ABC");
    auto lower = reinterpret_cast<const unsigned char *>("abc");
    // The last argument is 1 here and "ABC" still does not match "abc": whatever it holds, the
    // byte form compares exact bytes.
    EXPECT_EQ(RuxByteArrayMatch(upper, 3, lower, 3, 1), 0);
    // Two bytes of UTF-8 are two characters here.
    auto acute = reinterpret_cast<const unsigned char *>("\xC3\xA9");
    auto two = reinterpret_cast<const unsigned char *>("??");
    EXPECT_EQ(RuxByteArrayMatch(acute, 2, two, 2, 0), 1);
}

// Every form on one case: UTF-8 (both entry points), 16-bit zero-terminated
// and counted, and bytes when case is not ignored.
void ExpectEveryForm(const std::string &str, const std::string &pattern, bool nocase,
                     int match) {
    // Callers pass ASCII text, so a byte, a UTF-8 character and a 16-bit unit correspond one to
    // one and a single expected answer fits each form.
    EXPECT_EQ(Rux_StringCaseMatch(str.c_str(), pattern.c_str(), nocase), match);
    if (!nocase) {
        EXPECT_EQ(Rux_StringMatch(str.c_str(), pattern.c_str()), match);
        EXPECT_EQ(RuxByteArrayMatch(reinterpret_cast<const unsigned char *>(str.data()),
                                    static_cast<int>(str.size()),
                                    reinterpret_cast<const unsigned char *>(pattern.data()),
                                    static_cast<int>(pattern.size()), 0),
                  match);
    }
    std::u16string s = ToUni(str.c_str()), p = ToUni(pattern.c_str());
    EXPECT_EQ(Rux_UniCharCaseMatch(Units(s), Units(p), nocase), match);
    EXPECT_EQ(RuxUniCharMatch(Units(s), static_cast<int>(s.size()), Units(p),
                              static_cast<int>(p.size()), nocase),
              match);
}

// A count of zero gives the empty string. For example Repeat("*a", 2) is "*a*a".
std::string Repeat(const std::string &unit, int count) {
    std::string out;
    for (int i = 0; i < count; i++) {
        out += unit;
    }
    return out;
}

// Retrying every star at every place would take about 40^10 steps here.
TEST(Glob, ManyStarsCostPatternTimesString) {
    std::string as = Repeat("a", 40);
    // The text has no "b", so the answer is 0 only after the matcher has ruled out each way of
    // placing the ten stars. The next line adds the "b" and must succeed with the same pattern.
    ExpectEveryForm(as, Repeat("*a", 10) + "b", false, 0);
    ExpectEveryForm(as + "b", Repeat("*a", 10) + "b", false, 1);
    ExpectEveryForm(as, Repeat("*A", 10) + "B", true, 0);
    ExpectEveryForm(as + "b", Repeat("*A", 10) + "B", true, 1);
    // Forty-one stars each demand an "a" and the text has forty, so this fails by one character;
    // with forty stars below, each takes exactly one and the match just fits.
    ExpectEveryForm(as, Repeat("*a", 41), false, 0);
    ExpectEveryForm(as, Repeat("*a", 40), false, 1);
    // The same search again with "?", a set and an escaped letter behind the star, so that the
    // cost stays bounded for other pattern elements than a plain letter.
    ExpectEveryForm(as, Repeat("*?", 10) + "b", false, 0);
    ExpectEveryForm(as, Repeat("*[a]", 10) + "b", false, 0);
    ExpectEveryForm(as, Repeat("*\\a", 10) + "b", false, 0);
}

// A set whose members resume the pattern at different places, behind a star:
// here "a" goes on with "*]" and "b" with the next unit. The pattern is long
// enough that its states do not fit the matcher's inline space.
TEST(Glob, BranchingSetsBehindStarsStayExactAndFast) {
    // One unit of 8 characters repeated 100 times plus the final "b" makes 801 characters.
    std::string pattern = Repeat("*[ab-]*]", 100) + "b";
    ASSERT_GT(pattern.size(), 600u);
    ExpectEveryForm(Repeat("a]", 100) + "b", pattern, false, 1);
    // Each "b" is matched by the range from "b" to "]" and completes one unit alone, because the
    // pattern then resumes past the unit's last "]". A hundred units and the closing "b" need 101
    // letters; 100 are too few, as a later line checks.
    ExpectEveryForm(Repeat("b", 101), pattern, false, 1);
    ExpectEveryForm(Repeat("ab", 100) + "b", pattern, false, 1);
    // There are only 51 letters "b" for 101 places, and an "a" cannot complete a unit without a
    // "]" somewhere after it, so the match fails.
    ExpectEveryForm(Repeat("ab", 50) + "b", pattern, false, 0);
    ExpectEveryForm(Repeat("a", 100) + "b", pattern, false, 0);
    ExpectEveryForm(Repeat("b", 100), pattern, false, 0);
    ExpectEveryForm(Repeat("A]", 100) + "B", pattern, true, 1);
    // The folding matcher needs the same bound on a failing search, not just on a match.
    ExpectEveryForm(Repeat("a", 100) + "b", pattern, true, 0);
}

TEST(Glob, CountedFormsTreatZeroAsAnOrdinaryCharacter) {
    // The zero sits in the middle, where a zero-terminated form would see only "a". The counted
    // forms must rely on the length alone.
    const Rux_UniChar str[] = {'a', 0, 'b'};
    const Rux_UniChar question[] = {'a', '?', 'b'};
    const Rux_UniChar zero[] = {'a', 0, 'b'};
    const Rux_UniChar star[] = {'*', 'b'};
    EXPECT_EQ(RuxUniCharMatch(str, 3, question, 3, 0), 1);
    EXPECT_EQ(RuxUniCharMatch(str, 3, zero, 3, 0), 1);
    // The star crosses both "a" and the zero unit to reach "b", so a zero does not stop the
    // forward search.
    EXPECT_EQ(RuxUniCharMatch(str, 3, star, 2, 0), 1);
    // With a length of 2 the "b" in the array is outside the text, and the pattern's last
    // character has nothing left to match.
    EXPECT_EQ(RuxUniCharMatch(str, 2, question, 3, 0), 0);
    const unsigned char bytes[] = {'x', 0, 'y'};
    const unsigned char bpat[] = {'x', '?', 'y'};
    EXPECT_EQ(RuxByteArrayMatch(bytes, 3, bpat, 3, 0), 1);
}

TEST(Glob, ValuesMatchWhateverTheirForm) {
    for (const GlobCase &c : kGlobs) {
        Rux_Obj *strObj = Rux_NewStringObj(c.str, -1);
        Rux_Obj *ptnObj = Rux_NewStringObj(c.pattern, -1);
        // The references keep both values alive through the match, which may change their internal
        // form, and the matching releases below let them be freed.
        Rux_IncrRefCount(strObj);
        Rux_IncrRefCount(ptnObj);
        EXPECT_EQ(RuxStringMatchObj(strObj, ptnObj, c.nocase ? 1 : 0), c.match) << c.pattern;
        Rux_DecrRefCount(strObj);
        Rux_DecrRefCount(ptnObj);
    }
}

TEST(Glob, PureByteArraysMatchAsBytes) {
    // The two bytes of an acute e: one character as text, two as bytes.
    const unsigned char acute[] = {0xC3, 0xA9};
    Rux_Obj *bytes = Rux_NewByteArrayObj(acute, 2);
    Rux_Obj *two = Rux_NewStringObj("??", -1);
    Rux_Obj *one = Rux_NewStringObj("?", -1);
    for (Rux_Obj *objPtr : {bytes, two, one}) {
        Rux_IncrRefCount(objPtr);
    }
    // Two question marks fit because the value is compared as its two bytes, without being read as
    // UTF-8.
    EXPECT_EQ(RuxStringMatchObj(bytes, two, 0), 1);
    EXPECT_EQ(RuxStringMatchObj(bytes, one, 0), 0);
    EXPECT_EQ(bytes->bytes, nullptr); // matching builds no text
    // Ignoring case needs characters, so the text form decides.
    EXPECT_EQ(RuxStringMatchObj(bytes, two, 1), 1);
    // The text of a byte array has one character for each byte, U+00C3 and U+00A9 here, rather
    // than the single character those bytes would encode. That is why one "?" still fails.
    EXPECT_EQ(RuxStringMatchObj(bytes, one, 1), 0);
    for (Rux_Obj *objPtr : {bytes, two, one}) {
        Rux_DecrRefCount(objPtr);
    }
}

// ------------------------------------------------------------------- doubles

// Sets the calling thread's precision for the life of the guard.
class Precision {
  public:
    // The setting lives in thread data under precisionKey, so the guard reaches only the thread
    // that creates it. The old value is read before the new one is written; the other order would
    // lose it.
    explicit Precision(int precision)
        : slot_(static_cast<int *>(Rux_GetThreadData(&precisionKey, sizeof(int)))),
          saved_(*slot_) {
        *slot_ = precision;
    }
    // Restoring the saved value keeps one test's precision from leaking into the next, also when
    // an assertion returns early.
    ~Precision() { *slot_ = saved_; }

  private:
    // slot_ must stay declared before saved_: members are initialised in the order of declaration,
    // and saved_ reads through slot_.
    int *slot_;
    int saved_;
};

// The buffer has the library's own maximum size for a printed double. No interpreter is passed, so
// the digits depend on the thread's precision alone.
std::string Print(double value) {
    char buffer[RUX_DOUBLE_SPACE];
    Rux_PrintDouble(nullptr, value, buffer);
    return buffer;
}

struct DoubleCase {
    int precision;
    double value;
    const char *text;
};

// Precision 0 asks for the shortest digits that read back as the same double, so 0.1 + 0.2 shows
// its trailing 4, while 12 digits round it to 0.3. Whole values gain ".0" so that the text still
// reads as a double. Plain notation lasts up to 1e16 at precision 0 and gives way to an exponent
// at 1e17. The exponent's form differs as well: 1e-5 at precision 0, 1e-05 at precision 12.
const DoubleCase kDoubles[] = {
    {0, 1.0, "1.0"},
    {0, 0.05, "0.05"},
    {0, 123.5, "123.5"},
    {0, 1e16, "10000000000000000.0"},
    {0, 1e17, "1e+17"},
    {0, 1e-5, "1e-5"},
    {0, 1e-4, "0.0001"},
    {0, 0.1 + 0.2, "0.30000000000000004"},
    {0, -0.0, "-0.0"},
    {0, 0.0, "0.0"},
    {0, -2.5, "-2.5"},
    {0, 1.5e300, "1.5e+300"},
    {0, 12345678901234568.0, "12345678901234568.0"},
    {0, 5e-324, "5e-324"},
    {0, INFINITY, "Inf"},
    {0, -INFINITY, "-Inf"},
    {0, NAN, "NaN"},
    {12, 1e-5, "1e-05"},
    {12, 0.1 + 0.2, "0.3"},
    {12, 1e17, "1e+17"},
    {12, 1.0 / 3, "0.333333333333"},
    {12, 123.456, "123.456"},
    {12, 1e100, "1e+100"},
    {17, 0.1, "0.10000000000000001"},
    {1, 0.05, "0.05"},
};

TEST(PrintDouble, LaysOutDigitsByExponentAndPrecision) {
    for (const DoubleCase &c : kDoubles) {
        // The guard is created inside the loop body, so the previous setting is back before the
        // next row applies its own.
        Precision guard(c.precision);
        EXPECT_EQ(Print(c.value), c.text) << "precision " << c.precision;
    }
}

TEST(PrintDouble, PrecisionBelongsToTheThread) {
    Precision guard(12);
    // Static, because the thread procedure has to be a lambda without captures to convert to a
    // plain function pointer, and it can still reach a static variable.
    static std::string seen;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData) -> void * {
                      // The new thread prints all 17 digits although its creator is set to 12: it
                      // starts with its own default and does not inherit the setting.
                      seen = Print(0.1 + 0.2);
                      Rux_ExitThread(0);
                  },
                  nullptr, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    int state;
    // The join must come before seen is read; it guarantees that the other thread has finished
    // writing the string.
    Rux_JoinThread(id, &state);
    EXPECT_EQ(seen, "0.30000000000000004");
    EXPECT_EQ(Print(0.1 + 0.2), "0.3");
}

// A safe interpreter shares the thread's setting with the others, so it may
// neither change it nor be told it did.
TEST(PrecisionVariable, SafeInterpreterCannotChangeIt) {
    // Starting from a known 0 gives the checks after the refused write a definite value to find
    // unchanged.
    Precision guard(0);
    Rux_Interp *interp = Rux_CreateInterp();
    // The flag is set straight in the internal structure, which marks the interpreter as safe
    // without the other steps of making one.
    reinterpret_cast<Interp *>(interp)->flags |= INTERP_IS_SAFE;
    EXPECT_EQ(Rux_SetVar2Ex(interp, "rux_precision", nullptr, Rux_NewIntObj(5),
                            RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG),
              nullptr);
    EXPECT_STREQ(Rux_GetString(Rux_GetObjResult(interp)),
                 "can't set \"rux_precision\": can't modify precision from a safe interpreter");
    // Printing a third shows the setting in effect and not just the variable's text: precision 5
    // would have given 0.33333.
    EXPECT_EQ(Print(1.0 / 3), "0.3333333333333333");
    // Reading stays allowed, and the read must bring back the thread's value, not the 5 that was
    // refused.
    Rux_Obj *readPtr = Rux_GetVar2Ex(interp, "rux_precision", nullptr, RUX_GLOBAL_ONLY);
    ASSERT_NE(readPtr, nullptr);
    EXPECT_STREQ(Rux_GetString(readPtr), "0");
    Rux_DeleteInterp(interp);
}

TEST(FormatInt, WritesDecimalAndCountsIt) {
    struct Case {
        long n;
        const char *text;
    };
    // The limits are spelled out for a 64-bit long. LONG_MIN has no positive counterpart in that
    // type, so formatting it by plain negation would overflow.
    const Case kCases[] = {{0, "0"},
                           {7, "7"},
                           {-5, "-5"},
                           {1234567890, "1234567890"},
                           {LONG_MAX, "9223372036854775807"},
                           {LONG_MIN, "-9223372036854775808"}};
    for (const Case &c : kCases) {
        char buffer[32];
        // Filling the buffer first means that a terminator cannot be there by chance; the
        // comparison below succeeds only if the formatter wrote one.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(RuxFormatInt(buffer, c.n), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
}

// ------------------------------------------------------------------- indexes

class Index : public ::testing::Test {
  protected:
    // A new fixture object is built for each test, so no result or error code carries over from
    // one to another.
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // Parses text against the end value; returns the code, stores the index.
    int Parse(const char *text, int endValue, int *indexPtr, Rux_Interp *in) {
        Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
        // The reference is held over the call because parsing may give the object a new internal
        // form, and it is released only after the index has been stored.
        Rux_IncrRefCount(objPtr);
        int code = RuxGetIntForIndex(in, objPtr, endValue, indexPtr);
        Rux_DecrRefCount(objPtr);
        return code;
    }
    Rux_Interp *interp = nullptr;
};

TEST_F(Index, ReadsIntegersEndOffsetsAndSums) {
    struct Case {
        const char *text;
        int endValue;
        int index;
    };
    // The word "end" may be shortened only when no offset follows. A second sign belongs to the
    // number, so "end--2" is 9 + 2 = 11. White space may surround the whole index. Sums wrap: 9 +
    // 2147483647 is 2147483656, less 4294967296 gives -2147483640.
    const Case kCases[] = {
        {"end", 9, 9},
        {"end-1", 9, 8},
        {"end+2", 9, 11},
        {"e", 9, 9},
        {"en", 9, 9},
        {"end--2", 9, 11},
        {"end-1 ", 9, 8},
        {"3+2", 9, 5},
        {"7-10", 9, -3},
        {" 3+2", 9, 5},
        {"-3+1", 9, -2},
        {"3+-1", 9, 2},
        {"0x10+1", 9, 17},
        {"5", 9, 5},
        {"-1", 9, -1},
        {"end-3", -2, -5},
        // Index arithmetic wraps in 32 bits instead of overflowing.
        {"2147483647+1", 9, INT_MIN},
        {"-2147483648-1", 9, INT_MAX},
        {"end+2147483647", 9, -2147483640},
        {"end-2147483647", -2, INT_MAX},
    };
    for (const Case &c : kCases) {
        // The starting value 12345 is not an expected index, so a success that stored nothing
        // would be noticed.
        int index = 12345;
        EXPECT_EQ(Parse(c.text, c.endValue, &index, interp), RUX_OK) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
}

TEST_F(Index, BadIndexesFailWithTheMessageAndCode) {
    struct Case {
        const char *text;
        bool octal;
    };
    // White space is refused next to the operator, although it is allowed around the whole text.
    // "en-1" fails while "en" alone is accepted. The rows marked octal have a leading zero
    // followed by an 8 or 9, which cannot be read as base 8, and this earns the extra hint in the
    // message.
    const Case kCases[] = {
        {"end -1", false}, {"3+ 2", false}, {"en-1", false},   {"foo", false},
        {"end-", false},   {"end+x", false}, {"", false},       {"1.5", false},
        {"3+2x", false},   {"end1", false},  {"08", true},      {"end-08", true},
        {"3 +2", false},   {"ending", false}, {"end+ 1", false}, {"+", false},
    };
    for (const Case &c : kCases) {
        // Without the reset, the message left by the previous row could hide a failure that
        // reported nothing.
        Rux_ResetResult(interp);
        int index = 12345;
        EXPECT_EQ(Parse(c.text, 9, &index, interp), RUX_ERROR) << c.text;
        // A failed parse must leave the caller's variable as it was, so a default set beforehand
        // survives.
        EXPECT_EQ(index, 12345) << c.text;
        std::string message = std::string("bad index \"") + c.text +
                              "\": must be integer?[+-]integer? or end?[+-]integer?";
        if (c.octal) {
            message += " (looks like invalid octal number)";
        }
        EXPECT_EQ(Rux_GetStringResult(interp), message);
        EXPECT_EQ(ErrorCodeOf(interp), "RUX VALUE INDEX") << c.text;
    }
}

TEST_F(Index, WithoutAnInterpreterFailureLeavesTheResultAlone) {
    Rux_SetObjResult(interp, Rux_NewStringObj("untouched", -1));
    int index;
    EXPECT_EQ(Parse("end -1", 9, &index, nullptr), RUX_ERROR);
    // The octal case goes through the step that adds a hint to the message, so it needs its own
    // check that a null interpreter is accepted there.
    EXPECT_EQ(Parse("08", 9, &index, nullptr), RUX_ERROR);
    EXPECT_STREQ(Rux_GetStringResult(interp), "untouched");
}

TEST_F(Index, AnEndOffsetIsKeptAndReusedForOtherEnds) {
    Rux_Obj *objPtr = Rux_NewStringObj("end-1", -1);
    Rux_IncrRefCount(objPtr);
    int index;
    ASSERT_EQ(RuxGetIntForIndex(nullptr, objPtr, 9, &index), RUX_OK);
    EXPECT_EQ(objPtr->typePtr, &ruxEndOffsetType);
    // What is kept is the distance from the end, -1, and not the resolved index 8. This lets the
    // same object answer 99 - 1 = 98 for the next end value without being parsed again.
    EXPECT_EQ(objPtr->internalRep.longValue, -1);
    ASSERT_EQ(RuxGetIntForIndex(nullptr, objPtr, 99, &index), RUX_OK);
    EXPECT_EQ(index, 98);
    Rux_DecrRefCount(objPtr);
}

TEST_F(Index, EndOffsetOnItsOwnNamesOnlyTheEndForms) {
    Rux_Obj *objPtr = Rux_NewStringObj("en-1", -1);
    Rux_IncrRefCount(objPtr);
    // Converting straight to the end-offset type skips the integer and sum forms, so the message
    // lists only the forms this type accepts.
    EXPECT_EQ(Rux_ConvertToType(interp, objPtr, &ruxEndOffsetType), RUX_ERROR);
    EXPECT_STREQ(Rux_GetStringResult(interp),
                 "bad index \"en-1\": must be end?[+-]integer?");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX VALUE INDEX");
    // The type is set only once the whole text has been accepted; after a failure the object is
    // still a plain string.
    EXPECT_EQ(objPtr->typePtr, nullptr);
    Rux_DecrRefCount(objPtr);
}

TEST_F(Index, EndOffsetKeepsTheIntegerReadersError) {
    Rux_Obj *objPtr = Rux_NewStringObj("end-x", -1);
    Rux_IncrRefCount(objPtr);
    EXPECT_EQ(Rux_ConvertToType(interp, objPtr, &ruxEndOffsetType), RUX_ERROR);
    // Here the integer reader's own message stays in the result. Through RuxGetIntForIndex a text
    // of this kind, such as "end+x", gets the general bad-index message instead.
    EXPECT_STREQ(Rux_GetStringResult(interp), "expected integer but got \"x\"");
    Rux_DecrRefCount(objPtr);
}

TEST_F(Index, EndOffsetStringForms) {
    struct Case {
        long offset;
        const char *text;
    };
    // The text is the word "end", a minus sign and the negated offset, so an offset of 2 reads
    // "end--2". The last row needs more than 32 bits and shows that the offset is kept as a long,
    // even though a resolved index is an int.
    const Case kCases[] = {{0, "end"}, {-3, "end-3"}, {2, "end--2"}, {2147483648L, "end--2147483648"}};
    for (const Case &c : kCases) {
        Rux_Obj *objPtr = Rux_NewObj();
        Rux_IncrRefCount(objPtr);
        // The new object's empty text has to go first. Otherwise Rux_GetString would return it and
        // not build the text from the offset set below.
        Rux_InvalidateStringRep(objPtr);
        objPtr->typePtr = &ruxEndOffsetType;
        objPtr->internalRep.longValue = c.offset;
        EXPECT_STREQ(Rux_GetString(objPtr), c.text);
        EXPECT_EQ(objPtr->length, static_cast<int>(strlen(c.text)));
        // The text reads back as the same offset.
        Rux_Obj *copy = Rux_NewStringObj(c.text, -1);
        Rux_IncrRefCount(copy);
        ASSERT_EQ(Rux_ConvertToType(nullptr, copy, &ruxEndOffsetType), RUX_OK) << c.text;
        // Reading "end--2" takes the number -2 and subtracts it, which gives back the offset 2.
        EXPECT_EQ(copy->internalRep.longValue, c.offset);
        Rux_DecrRefCount(copy);
        Rux_DecrRefCount(objPtr);
    }
}

TEST_F(Index, BadOctalLooksAtTheWholeText) {
    struct Case {
        const char *text;
        int looks;
    };
    // A match needs the entire text to be one number: surrounding white space, a single sign and
    // an "o" after the zero are allowed, while "08a", "0 8" and "--08" are not. "8" has no leading
    // zero, and "0x8" is hexadecimal.
    const Case kCases[] = {{"08", 1},   {"09", 1},   {" -0o9 ", 1}, {"+08", 1}, {"0O8", 1},
                           {"8", 0},    {"0x8", 0},  {"0.8", 0},    {"0 8", 0}, {"08a", 0},
                           {"", 0},     {"--08", 0}};
    for (const Case &c : kCases) {
        // With a null interpreter the function only answers the question and appends nothing.
        EXPECT_EQ(RuxCheckBadOctal(nullptr, c.text), c.looks) << c.text;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj("bad", -1));
    Rux_Obj *held = Rux_GetObjResult(interp);
    Rux_IncrRefCount(held); // a shared result is copied, not changed
    EXPECT_EQ(RuxCheckBadOctal(interp, "019"), 1);
    EXPECT_STREQ(Rux_GetStringResult(interp), "bad (looks like invalid octal number)");
    // The held object still reads "bad", which shows that the hint went into a copy. Changing it
    // in place would alter a value someone else holds.
    EXPECT_STREQ(Rux_GetString(held), "bad");
    Rux_DecrRefCount(held);
    EXPECT_EQ(RuxCheckBadOctal(interp, "19"), 0);
    // A text that does not look like bad octal leaves the result alone, so the hint is not added a
    // second time.
    EXPECT_STREQ(Rux_GetStringResult(interp), "bad (looks like invalid octal number)");
}

// -------------------------------------------------------------- RuxReToGlob

struct ReCase {
    const char *re;
    const char *glob; // null: the translation fails
    // The flag is 1 only when both ends are anchored and the glob has neither wildcards nor
    // escapes, so that a plain string comparison could replace the match.
    int exact;        // or the reason of the failure
    const char *reason;
};

// A missing anchor becomes a star at that end, and ".*" next to it merges with that star. A "."
// turns into "?" and ".+" into "?*". Characters special to globs are escaped, so "^a\*b$" gives
// "a\*b" and loses the exact flag, while "^a\.b$" gives "a.b" and keeps it. After the prefix
// "***=" the rest is taken literally. One inner ".*" is accepted, but a second makes the
// translation give up as too complex.
const ReCase kRes[] = {
    {"^abc$", "abc", 1, nullptr},
    {"a.*b", "*a*b*", 0, nullptr},
    {"a.*b.*c", nullptr, 0, "OVERCOMPLEX"},
    {"***=a*b", "*a\\*b*", 0, nullptr},
    {"***=a\\[?]", "*a\\\\\\[\\?\\]*", 0, nullptr},
    {"abc", "*abc*", 0, nullptr},
    {"^abc", "abc*", 0, nullptr},
    {"abc$", "*abc", 0, nullptr},
    {"^a.b$", "a?b", 0, nullptr},
    {"^a\\.b$", "a.b", 1, nullptr},
    {"^a\\$\\(\\)\\+\\^\\{\\}\\|b$", "a$()+^{}|b", 1, nullptr},
    {"^a\\*b$", "a\\*b", 0, nullptr},
    {"^a\\[\\]\\?$", "a\\[\\]\\?", 0, nullptr},
    {"^a\\Bb$", "a\\\\b", 0, nullptr},
    {"^a\\\\b$", "a\\\\b", 0, nullptr},
    {"^a\\tb\\n$", "a\tb\n", 1, nullptr},
    {"^\\a\\b\\f\\r\\v$", "\a\b\f\r\v", 1, nullptr},
    {".*abc", "*abc*", 0, nullptr},
    {"^.*$", "*", 0, nullptr},
    {"^.+$", "?*", 0, nullptr},
    {"^a.+", "a?*", 0, nullptr},
    {"^", "*", 0, nullptr},
    {"", "*", 0, nullptr},
    {"a.*", "*a*", 0, nullptr},
    {"a$b", nullptr, 0, "NONANCHOR"},
    {"a|b", nullptr, 0, "UNHANDLED"},
    {"a*", nullptr, 0, "UNHANDLED"},
    {"a^", nullptr, 0, "UNHANDLED"},
    {"[ab]", nullptr, 0, "UNHANDLED"},
    {"a\\q", nullptr, 0, "BADESCAPE"},
    {"a\\", nullptr, 0, "BADESCAPE"},
    {".*a.+", nullptr, 0, "OVERCOMPLEX"},
};

const char *ReMessage(const char *reason) {
    // Held as a std::string so that == compares the text; on two plain pointers it would compare
    // addresses.
    std::string r = reason;
    if (r == "BADESCAPE") return "invalid escape sequence";
    if (r == "NONANCHOR") return "$ not anchor";
    if (r == "UNHANDLED") return "unhandled RE special char";
    // The last message belongs to OVERCOMPLEX, the one reason in the table not tested above. A new
    // reason needs its own line, or it would get this message.
    return "excessive recursive glob backtrack potential";
}

TEST(ReToGlob, TranslatesSimpleExpressions) {
    Rux_Interp *interp = Rux_CreateInterp();
    for (const ReCase &c : kRes) {
        Rux_ResetResult(interp);
        // The string is handed over uninitialised; the translator sets it up itself, on failure as
        // well.
        Rux_DString ds;
        // -1 is neither of the values the flag can take, so a success that left it unset would
        // fail the check.
        int exact = -1;
        int code = RuxReToGlob(interp, c.re, static_cast<int>(strlen(c.re)), &ds, &exact);
        if (c.glob != nullptr) {
            ASSERT_EQ(code, RUX_OK) << c.re << ": " << Rux_GetStringResult(interp);
            EXPECT_EQ(std::string(ds.string, static_cast<size_t>(ds.length)), c.glob) << c.re;
            EXPECT_EQ(exact, c.exact) << c.re;
            // Freed only after success. A failed translation has already put the string back into
            // its empty inline state, which the other branch checks through staticSpace and the
            // length.
            Rux_DStringFree(&ds);
        } else {
            EXPECT_EQ(code, RUX_ERROR) << c.re;
            EXPECT_EQ(ds.string, ds.staticSpace) << c.re;
            EXPECT_EQ(ds.length, 0) << c.re;
            EXPECT_STREQ(Rux_GetStringResult(interp), ReMessage(c.reason)) << c.re;
            EXPECT_EQ(ErrorCodeOf(interp), std::string("RUX RE2GLOB ") + c.reason) << c.re;
        }
    }
    Rux_DeleteInterp(interp);
}

TEST(ReToGlob, CountedTextAndNoInterpreterOrExactFlag) {
    Rux_DString ds;
    // The length 4 cuts the text after "$", which is then the last character and counts as an
    // anchor. If the translator looked further, "junk" would make it fail.
    EXPECT_EQ(RuxReToGlob(nullptr, "^ab$junk", 4, &ds, nullptr), RUX_OK);
    EXPECT_STREQ(ds.string, "ab");
    Rux_DStringFree(&ds);
    EXPECT_EQ(RuxReToGlob(nullptr, "a|b", 3, &ds, nullptr), RUX_ERROR);
    EXPECT_EQ(ds.length, 0);
    // A long literal leaves the inline buffer and is freed on failure too.
    std::string re = std::string(300, 'x') + "|";
    // The bad "|" comes last, after 300 characters have been written, so the failure happens when
    // the output already holds a heap block.
    EXPECT_EQ(RuxReToGlob(nullptr, re.c_str(), static_cast<int>(re.size()), &ds, nullptr),
              RUX_ERROR);
    EXPECT_EQ(ds.string, ds.staticSpace);
}

// ----------------------------------------------------- process-global values

int initCalls = 0;
// The initialiser hands its results back through the pointers, with the text in a block from
// Rux_Alloc that it does not free itself. The counter lets the test prove that it runs once for
// all threads.
void InitHello(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr) {
    initCalls++;
    *valuePtr = Rux_Alloc(6);
    // Six bytes take the terminator along, while the reported length counts only the five letters.
    memcpy(*valuePtr, "hello", 6);
    *lengthPtr = 5;
    *encodingPtr = nullptr;
}

// Shared by the whole process and changed for good by the test that uses it. Another test reading
// it first would run the initialiser earlier and see or leave a different value.
ProcessGlobalValue greeting = {0, 0, nullptr, nullptr, InitHello, nullptr, nullptr};

struct Shared {
    // 0 at the start, 1 once the second thread has read the old value, 2 once the main thread has
    // stored the new one.
    std::atomic<int> phase{0};
    // Plain strings, written only by the second thread and read by the main one after the join, so
    // they need no lock.
    std::string first, second;
};

void WaitFor(std::atomic<int> &phase, int value) {
    // The loop waits for exactly this value. A phase that was passed over before the waiter looked
    // would leave it waiting, so each side moves on only after the other has arrived.
    while (phase.load() != value) {
        sched_yield();
    }
}

TEST(ProcessGlobal, InitialisesOnceCachesPerThreadAndSpreadsChanges) {
    Rux_Obj *first = RuxGetProcessGlobalValue(&greeting);
    EXPECT_STREQ(Rux_GetString(first), "hello");
    EXPECT_EQ(RuxGetProcessGlobalValue(&greeting), first);
    // The single reference belongs to the thread's cache. Callers borrow the object and must take
    // their own reference to keep it beyond a later change.
    EXPECT_EQ(first->refCount, 1);
    EXPECT_EQ(initCalls, 1);

    // A thread that reads before and after a change made by this thread.
    static Shared shared;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData) -> void * {
                      Rux_Obj *mine = RuxGetProcessGlobalValue(&greeting);
                      // The text is copied out at once, since the cached object may be replaced
                      // when the value changes.
                      shared.first = Rux_GetString(mine);
                      shared.phase = 1;
                      WaitFor(shared.phase, 2);
                      shared.second = Rux_GetString(RuxGetProcessGlobalValue(&greeting));
                      Rux_ExitThread(0);
                  },
                  nullptr, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    // The main thread holds back its change until the other has read and cached "hello"; otherwise
    // the test would not show that an old cached copy is replaced.
    WaitFor(shared.phase, 1);
    Rux_Obj *world = Rux_NewStringObj("world", -1);
    RuxSetProcessGlobalValue(&greeting, world, nullptr);
    // The thread that sets the value gets back the same object it passed in, not a copy built from
    // the text.
    EXPECT_EQ(RuxGetProcessGlobalValue(&greeting), world);
    EXPECT_EQ(world->refCount, 1);
    shared.phase = 2;
    int state;
    Rux_JoinThread(id, &state);
    EXPECT_EQ(shared.first, "hello");
    EXPECT_EQ(shared.second, "world");
    // Neither the second thread's first read nor the change ran the initialiser again; both used
    // the value already stored for the process.
    EXPECT_EQ(initCalls, 1);

    // Setting the cached copy itself keeps it alive.
    Rux_Obj *cached = RuxGetProcessGlobalValue(&greeting);
    // The object being stored is also the one the cache is about to give up, and the cache may
    // hold its only reference. The new reference must therefore be taken before the old one is
    // dropped.
    RuxSetProcessGlobalValue(&greeting, cached, nullptr);
    EXPECT_EQ(RuxGetProcessGlobalValue(&greeting), cached);
    EXPECT_STREQ(Rux_GetString(cached), "world");
}

void LeaveNothing(char **, int *, Rux_Encoding *) {}

TEST(ProcessGlobalDeathTest, AnInitialiserThatLeavesNothingPanics) {
    static ProcessGlobalValue empty = {0, 0, nullptr, nullptr, LeaveNothing, nullptr, nullptr};
    // The death test runs the call in a child process, so the panic ends only that process, and
    // the pattern is looked for in what it writes to standard error.
    EXPECT_DEATH(RuxGetProcessGlobalValue(&empty), "PGV Initializer did not initialize");
}

TEST(ProcessGlobal, NameOfExecutable) {
    // Before a name is set the string form gives null while the object form below gives an empty
    // string, so only callers of the first need a null check. Both checks need this process not to
    // have set a name earlier.
    EXPECT_EQ(Rux_GetNameOfExecutable(), nullptr);
    EXPECT_STREQ(Rux_GetString(RuxGetObjNameOfExecutable()), "");
    RuxSetObjNameOfExecutable(Rux_NewStringObj("/usr/local/bin/ruxsh", -1), nullptr);
    EXPECT_STREQ(Rux_GetNameOfExecutable(), "/usr/local/bin/ruxsh");
    static std::string seen;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData) -> void * {
                      // The name was set by the main thread. Reading it here shows that the value
                      // spreads through the process and is not tied to the thread that stored it.
                      seen = Rux_GetNameOfExecutable();
                      Rux_ExitThread(0);
                  },
                  nullptr, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    int state;
    Rux_JoinThread(id, &state);
    EXPECT_EQ(seen, "/usr/local/bin/ruxsh");
}

TEST(Platform, IsUnixAndReachedThroughItsAddress) {
    EXPECT_EQ(RuxGetPlatform(), &ruxPlatform);
    // Read through the pointer, as callers of the function would do, and not from the variable
    // directly.
    EXPECT_EQ(*RuxGetPlatform(), 0);
}

} // namespace
