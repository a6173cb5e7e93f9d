// regexp_compile.cpp - times compiling patterns made of growing runs of one
// unit (groups side by side, alternatives of groups, a backreference after
// a run), to show that compiling costs time linear in the pattern: in a run
// of groups every group's part of the tree spans the rest of the pattern,
// and building each part's automaton at once would make it quadratic.  It
// also times the first match that reports every group, which builds none of
// those automata when each group can end in one place only; what grows there
// is the search's own automaton, whose cache is sized by the pattern.
//
// Built on request only:  cmake --build build --target bench_regexp_compile
// Run:                    build/bench/bench_regexp_compile [max units]
#include "rux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kScript = R"(
proc compileRun {unit n tail} {regexp -about [string repeat $unit $n]$tail}
proc matchRun {unit n tail subject} {regexp -inline [string repeat $unit $n]$tail $subject}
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
    long maxUnits = argc > 1 ? std::atol(argv[1]) : 6000;
    Rux_Interp *interp = Rux_CreateInterp();
    Seconds(interp, kScript);
    // The largest runs stay within the engine's limits: 100,000 NFA states,
    // and a thousand groups side by side before a backreference.
    struct Case {
        const char *unit;
        const char *tail;
        const char *subjectUnit; // the text one unit matches, or null: compile only
        long limit;
    };
    const Case cases[] = {
        {"(a)", "", "a", maxUnits},
        {"(abcdefghij)", "", "abcdefghij", 2000},
        {"(a)|", "(b)", nullptr, maxUnits},
        {"(?:a)", "", nullptr, maxUnits},
        {"(a)", "\\1", nullptr, 990},
    };
    std::printf("%-14s %-6s %8s %14s %14s\n", "unit", "tail", "units", "compile us/u",
                "match us/u");
    for (const Case &c : cases) {
        for (long n = 250; n <= std::min(c.limit, maxUnits); n *= 2) {
            std::string count = std::to_string(n);
            // A new pattern text each time, so that the cache never answers.
            double compile = Seconds(interp, std::string("compileRun {") + c.unit + "} " + count +
                                                 " {" + c.tail + "}");
            double match = 0;
            if (c.subjectUnit != nullptr) {
                match = Seconds(interp, std::string("matchRun {") + c.unit + "} " + count + " {" +
                                            c.tail + "} [string repeat " + c.subjectUnit + " " +
                                            count + "]");
            }
            std::printf("%-14s %-6s %8ld %14.2f %14.2f\n", c.unit, c.tail, n, compile * 1e6 / n,
                        match * 1e6 / n);
        }
    }
    Rux_DeleteInterp(interp);
    return 0;
}
