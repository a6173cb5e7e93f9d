// robust.cpp - bad and odd input never brings the interpreter down.
//
// A corpus of valid scripts is mutated by a fixed-seed generator (bytes
// deleted, duplicated, swapped, syntax characters dropped in, pieces repeated)
// and each mutant is evaluated. Whatever the script, evaluation must come back
// with a result code and a result; the sanitizer build turns any memory fault
// on the way into a failure. The seeds are fixed so a failing case can be
// replayed from its printed index: ROBUST_FIRST and ROBUST_CASES choose the
// range of cases, and ROBUST_TRACE prints each mutant before it runs.
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace testsupport;

// Loops in the corpus count with `tick`, which fails after a few thousand
// calls in one case, so that a mutant cannot loop for ever by breaking the
// loop variable; a loop test with no call of `tick` left is unlikely to be
// both well formed and true.
const char *const corpus[] = {
    "set a 1; set b [set a]; append b x y",
    "set l {a b {c d} e}; lindex $l 2 1",
    "list a {b c} \"d e\" [list f] {*}{g h}",
    "set s \\x41\\u0042\\103\\n\\t\\\\; string length $s",
    "foreach {x y} {1 2 3 4 5} {append r $x-$y}; set r",
    "set i 0; while {[tick] < 3} {incr i}; set i",
    "for {set i 0} {[tick] < 4} {incr i 2} {lappend l $i}; set l",
    "if {1 > 2} {set a x} elseif {[string length abc] == 3} {set a y} else {set a z}",
    "expr {1 + 2 * 3 - 4 / 5 % 3 ** 2}",
    "expr {(1 << 3) | (7 & 5) ^ ~2 && !0 || 0}",
    "expr {1.5e300 * 1e10 + -Inf}",
    "expr {double(\"NaN\") != 0}",
    "expr {9223372036854775807 + 1 * 99999999999999999999999}",
    "expr {2 ** 64 ** 2}",
    "expr {-(-(-(-(((((1)))))))) ? \"a\" : \"b\"}",
    "expr {abs(-5) + int(3.7) + round(2.5) + wide(1) + sqrt(16) + fmod(7,3)}",
    "expr {max(1, 2.5, 3) + min(4, 5) + hypot(3, 4) + isqrt(99)}",
    "expr {\"abc\" eq \"abc\" && \"a\" ne \"b\" && \"x\" in {x y} && \"z\" ni {x y}}",
    "expr {[llength {a b c}] <= 3 >= 1 < 2 > 0 == 1 != 0}",
    "expr {1 / 0}",
    "expr {0x1F + 0o17 + 0b101 + 1_000}",
    "expr {entier(1e20) + floor(-2.5) + ceil(2.1) + exp(1) + log(10)}",
    "set x 5; expr {$x > 3 ? $x * 2 : [string repeat ab $x]}",
    "subst {a $b [set c 1] \\n d}",
    "subst -nobackslashes -nocommands {$a [b] \\t}",
    "subst -novariables {[list $x] \\x41}",
    "proc f {a {b 2} args} {list $a $b $args}; f 1; f 1 3 4 5",
    "proc g {n} {if {$n <= 0} {return 0}; expr {$n + [g [expr {$n - 1}]]}}; g 20",
    "proc h {} {return -code error -errorcode {A B} oops}; catch h m o; list $m [dict get $o -errorcode]",
    "proc r {} {r}; r",
    "proc k {{a}} {set a}; k 1",
    "apply {{x {y 1}} {expr {$x + $y}}} 4",
    "lsort -integer -decreasing {3 1 2 10}",
    "lsort -dictionary -unique {a10 a2 A1 b}",
    "lsort -index 1 -stride 2 {a 3 b 1 c 2}",
    "lsort -command {apply {{a b} {expr {$a - $b}}}} {5 3 9}",
    "lsort -real -nocase -ascii {1.5 0.2}",
    "lsearch -all -inline -glob {abc abd xyz} ab*",
    "lsearch -exact -integer -sorted {1 2 3 4} 3",
    "lsearch -regexp -not -start 1 {a b c} b",
    "lsearch -index 0 -subindices {{a 1} {b 2}} b",
    "switch -glob -- abc {a* {set r 1} b* - c* {set r 2} default {set r 3}}",
    "switch -exact x x {set r 1} y {set r 2}",
    "switch -regexp -matchvar m -indexvar i abc {b(c) {list $m $i}}",
    "switch abc {a - b {} default {}}",
    "try {error boom} on error {m o} {set m} finally {set f 1}",
    "try {try {return -level 0 -code 5 x} trap {A} {} {set r 1}} on 5 {r} {set r}",
    "try {throw {X Y} msg} trap {X} {m o} {list $m [dict get $o -errorcode]}",
    "catch {catch {error a} m; error $m} n; set n",
    "set d [dict create a 1 b 2]; dict get $d b",
    "lrange {a b c d e} 1 end-1",
    "lreplace {a b c} 1 1 x y z",
    "lrepeat 3 a b",
    "lreverse {1 2 3}",
    "linsert {a b} end c d",
    "lassign {1 2 3} x y; list $x $y",
    "lset l {a b c}; set l {a b c}; lset l 1 Z; set l",
    "lmap x {1 2 3} {expr {$x * $x}}",
    "join [split a,b,c ,] |",
    "string map {a b c d} abcabc",
    "format %5.2f%s%d 3.14159 x 42",
    "eval {set a 1} {;} {set b 2}",
    "uplevel 1 {set q 1}",
    "set a(1) x; set a(2) y; array size a",
    "concat a {b c} { d }",
    "unset -nocomplain zz; info exists zz",
    "set x {*}{}; list {*}[list a b] {*}{} c",
    "break",
    "continue",
    "return -code 7 seven",
    "while {[tick]} {break}",
    "for {} {[tick]} {} {break}",
    "foreach x {a b c} {if {$x eq \"b\"} continue; append r $x}; set r",
    "tailcall set a",
    "incr undefined 5",
    "set a [[[[set b set]]]]",
    "# comment \\\n still comment\nset x 1",
};

// A tiny fixed-seed generator: the same cases on every run and platform.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }
};

const char *const pieces[] = {
    "{", "}", "[", "]", "\"", "$", "{*}", "\\", ";", "\n", " ", "(", ")", "::",
    "$a(", "${", "\\u", "\\x", "\\0", "#", "-", "0x", "1e999", "NaN", "Inf",
    "end-", "**", "?", ":", "&&", "||", "<<", ">>", "eq", "in", "-code",
    "99999999999999999999", "-9223372036854775808", "2147483648", "\\\n",
};

std::string Mutate(std::string text, Rng &rng) {
    int edits = 1 + static_cast<int>(rng.Below(4));
    for (int e = 0; e < edits; e++) {
        size_t at = rng.Below(text.size() + 1);
        switch (rng.Below(7)) {
        case 0:
            if (!text.empty() && at < text.size()) {
                text.erase(at, 1 + rng.Below(3));
            }
            break;
        case 1:
            if (at < text.size()) {
                text.insert(at, 1, text[at]);
            }
            break;
        case 2:
            if (text.size() > 1) {
                size_t other = rng.Below(text.size());
                if (at < text.size()) {
                    std::swap(text[at], text[other]);
                }
            }
            break;
        case 3:
        case 4:
            text.insert(at, pieces[rng.Below(sizeof(pieces) / sizeof(pieces[0]))]);
            break;
        case 5:
            // A piece of the script repeated, to nest and lengthen it.
            if (!text.empty()) {
                size_t from = rng.Below(text.size());
                size_t len = 1 + rng.Below(std::min<size_t>(12, text.size() - from));
                std::string copy = text.substr(from, len);
                int times = 1 + static_cast<int>(rng.Below(6));
                for (int t = 0; t < times; t++) {
                    text.insert(at, copy);
                }
            }
            break;
        default:
            text.insert(at, 1, static_cast<char>(rng.Below(256)));
            break;
        }
    }
    return text;
}

int ticks = 0;

int TickCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    if (++ticks > 5000) {
        Rux_SetObjResult(interp, Rux_NewStringObj("out of ticks", -1));
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(ticks));
    return RUX_OK;
}

Rux_Interp *NewInterp() {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "tick", TickCmd, nullptr, nullptr);
    return interp;
}

// Huge powers and repeat counts are well-formed work, only slow: a mutant
// that asks for one is skipped rather than left to run for minutes.
bool Affordable(const std::string &script) {
    size_t power = script.find("**");
    if (power != std::string::npos && script.find("**", power + 2) != std::string::npos) {
        return false;
    }
    for (std::string_view slow : {"**", "<<", "repeat "}) {
        for (size_t at = script.find(slow); at != std::string::npos;
             at = script.find(slow, at + 1)) {
            size_t digits = 0;
            for (size_t i = at + slow.size(); i < script.size(); i++) {
                char c = script[i];
                if (c >= '0' && c <= '9') {
                    digits++;
                } else if (c != ' ' && c != '(' && c != '-' && c != '+') {
                    break;
                }
            }
            if (digits > 3) {
                return false;
            }
        }
    }
    return true;
}

// Every outcome is acceptable except a fault; the result must stay readable.
void EvalAny(Rux_Interp *interp, const std::string &script) {
    ticks = 0;
    int code = Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0);
    (void)code;
    std::string result = Text(Rux_GetObjResult(interp));
    (void)result;
}

TEST(Robust, CorpusRunsUnmutated) {
    Rux_Interp *interp = NewInterp();
    for (const char *script : corpus) {
        SCOPED_TRACE(script);
        EvalAny(interp, script);
    }
    Rux_DeleteInterp(interp);
}

TEST(Robust, MutatedScripts) {
    Rux_Interp *interp = NewInterp();
    constexpr size_t corpusSize = sizeof(corpus) / sizeof(corpus[0]);
    const char *more = getenv("ROBUST_CASES");
    int cases = more != nullptr ? atoi(more) : 4000;
    const char *first = getenv("ROBUST_FIRST");
    for (int n = first != nullptr ? atoi(first) : 0; n < cases; n++) {
        Rng rng(static_cast<uint64_t>(n) + 1);
        std::string script = Mutate(corpus[rng.Below(corpusSize)], rng);
        if (!Affordable(script)) {
            continue;
        }
        SCOPED_TRACE("case " + std::to_string(n) + ": " + script);
        if (getenv("ROBUST_TRACE") != nullptr) {
            fprintf(stderr, "%d: ", n);
            for (unsigned char c : script) {
                fprintf(stderr, c >= ' ' && c < 0x7f ? "%c" : "\\x%02x", c);
            }
            fprintf(stderr, "\n");
        }
        EvalAny(interp, script);
        // A fresh interpreter now and then, so that deletion also meets
        // whatever state the odd scripts left behind.
        if (n % 64 == 63) {
            Rux_DeleteInterp(interp);
            interp = NewInterp();
        }
    }
    Rux_DeleteInterp(interp);
}

// Nesting far past any limit: in words, in expressions, in commands and in
// procedure calls. Each must end in an error, not in an exhausted stack.
TEST(Robust, DeepNesting) {
    constexpr int depth = 20000;
    const std::pair<std::string, std::string> shapes[] = {
        {"set a ", "{"},
        {"set a ", "["},
        {"set a ", "\""},
        {"expr {", "("},
        {"expr {", "-"},
        {"expr {", "!"},
        {"expr {1", "+1"},
        {"expr {", "1?"},
        {"subst {", "["},
        {"list ", "{*}{"},
        {"set a ", "[set b "},
        {"set a ", "[expr {"},
        {"if 1 ", "{if 1 "},
        {"eval ", "{eval "},
        {"catch ", "{catch "},
        {"try ", "{try "},
    };
    TestInterp interp;
    for (const auto &[head, step] : shapes) {
        std::string script = head;
        for (int i = 0; i < depth; i++) {
            script += step;
        }
        SCOPED_TRACE(head + step);
        EvalAny(interp, script);
        script += "1";
        EvalAny(interp, script);
    }
}

TEST(Robust, RecursionEndsInTheNestingLimit) {
    TestInterp interp;
    const char *const scripts[] = {
        "proc r {} {r}; r",
        "proc r {} {eval r}; r",
        "proc r {} {uplevel 1 r}; r",
        "proc r {} {expr {[r]}}; r",
        "proc r {} {catch r m; error $m}; r",
        "proc r {} {subst {[r]}}; r",
        "proc r args {lsort -command r {1 2}}; r",
        "apply {f {apply $f $f}} {f {apply $f $f}}",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        EXPECT_EQ(RUX_ERROR, Rux_Eval(interp, script));
        EXPECT_EQ("too many nested evaluations (infinite loop?)", interp.Result());
        Rux_Eval(interp, "rename r {}");
    }
}

TEST(Robust, VeryLongWordsAndCounts) {
    TestInterp interp;
    std::string longWord(1 << 20, 'x');
    EvalAny(interp, "set a " + longWord);
    EvalAny(interp, "string length $a");
    EvalAny(interp, "set a {" + longWord + "}");
    EvalAny(interp, "set a \"$" + longWord + "\"");
    EvalAny(interp, "expr {" + std::string(5000, '9') + " + 1}");
    EvalAny(interp, "expr {1." + std::string(5000, '9') + "e99999}");
    EvalAny(interp, "lrepeat 99999999999 a");
    EvalAny(interp, "lrepeat -1 a");
    EvalAny(interp, "string repeat ab 99999999999");
    EvalAny(interp, "lindex {a b} 99999999999999999999");
    EvalAny(interp, "lrange {a b} -99999999999 99999999999");
    EvalAny(interp, "lreplace {a b} 99999999999 -99999999999 x");
    EvalAny(interp, "linsert {a b} 9999999999 x");
    EvalAny(interp, "lsearch -start 99999999999 {a b} a");
    EvalAny(interp, "lsort -stride 99999999999 {a b}");
    EvalAny(interp, "lsort -stride 0 {a b}");
    EvalAny(interp, "lsort -index end-99999999999 {{a b}}");
    EvalAny(interp, "incr x 99999999999999999999999");
    EvalAny(interp, "format %99999999999d 1");
    EvalAny(interp, "format %.99999999999f 1");
    EvalAny(interp, "return -level 99999999999 x");
    EvalAny(interp, "return -level -1 x");
    EvalAny(interp, "uplevel 99999999999 {set a}");
    EvalAny(interp, "uplevel #-1 {set a}");
}

} // namespace

namespace {

// A raw NUL inside an option word once matched the option it followed,
// and the lookup then read past the end of that option's name.
TEST(Robust, OptionWordWithRawNul) {
    TestInterp interp;
    for (std::string script : {"lsearch -regexp@ {a} a", "lsort -ascii@ {b a}",
                               "subst -nocommands@ {x}", "switch -exact@ -- a a {}"}) {
        script[script.find('@')] = '\0';
        SCOPED_TRACE(script);
        EXPECT_EQ(RUX_ERROR, Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0));
        std::string message = interp.Result();
        EXPECT_TRUE(message.starts_with("bad option \"-") || message.starts_with("bad switch \"-"))
            << message;
    }
}

} // namespace
