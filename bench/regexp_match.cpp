// regexp_match.cpp - times matching against subjects of growing length, for
// patterns whose naive backtracking would be exponential or quadratic, to
// show that each match costs time linear in the subject; and times a
// pattern built anew each call, to show that the cache compiles it once.
//
// Built on request only:  cmake --build build --target bench_regexp_match
// Run:                    build/bench/bench_regexp_match [max length]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kScript = R"(
proc matchOnce {pattern subject} {regexp -- $pattern $subject}
proc matchGroups {pattern subject} {regexp -inline -- $pattern $subject}
proc dynamic {n} {
    for {set i 0} {$i < $n} {incr i} {regexp -- "(a|b)+c[expr {$i % 3}]" abababc1}
}
)";

double Seconds(Rux_Interp *interp, const std::string &script) {
    auto start = std::chrono::steady_clock::now();
    if (Rux_Eval(interp, script.c_str()) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        std::exit(1);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

} // namespace

int main(int argc, char **argv) {
    long maxLength = argc > 1 ? std::atol(argv[1]) : 800000;
    Rux_Interp *interp = Rux_CreateInterp();
    Seconds(interp, kScript);
    struct Case {
        const char *proc;
        const char *pattern;
        const char *unit;
        const char *tail;
    };
    const Case cases[] = {
        {"matchOnce", "(a|aa)*b", "a", ""},
        {"matchOnce", "(.*)*=", "a", ""},
        {"matchOnce", "(a|aa)*b", "a", "b"},
        {"matchGroups", "(a|aa)*b", "a", "b"},
        {"matchGroups", "(x+x+)+y", "x", "y"},
    };
    std::printf("%-12s %-10s %-5s %10s %12s\n", "proc", "pattern", "tail", "length", "ns/char");
    for (const Case &c : cases) {
        for (long length = 100000; length <= maxLength; length *= 2) {
            std::string script = std::string("set s [string repeat ") + c.unit + " " +
                                 std::to_string(length) + "]" + c.tail + "; " + c.proc + " {" +
                                 c.pattern + "} $s";
            double seconds = Seconds(interp, script);
            std::printf("%-12s %-10s %-5s %10ld %12.2f\n", c.proc, c.pattern, c.tail, length,
                        seconds * 1e9 / length);
        }
    }
    constexpr int kCalls = 100000;
    double seconds = Seconds(interp, "dynamic " + std::to_string(kCalls));
    std::printf("dynamic pattern, 3 texts in turn: %.0f ns per call\n", seconds * 1e9 / kCalls);
    Rux_DeleteInterp(interp);
    return 0;
}
