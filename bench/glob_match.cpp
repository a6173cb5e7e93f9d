// glob_match.cpp - times string match with patterns of many stars that fail
// only at their last character, and with sets whose members resume the
// pattern at different places, to show that the cost grows with pattern
// length times string length and not with the number of ways to place the
// stars.
//
// Built on request only:  cmake --build build --target bench_glob_match
// Run:                    build/bench/bench_glob_match [max string length]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kScript = R"(
proc globtime {unit stars length calls} {
    set pattern [string repeat $unit $stars]b
    set s [string repeat a $length]
    expr {[lindex [time {string match $pattern $s} $calls] 0] * 1000.0}
}
)";

// Nanoseconds per match.
double Time(Rux_Interp *interp, const char *unit, int stars, long length, long calls) {
    std::string script = std::string("globtime {") + unit + "} " + std::to_string(stars) + " " +
                         std::to_string(length) + " " + std::to_string(calls);
    if (Rux_Eval(interp, script.c_str()) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        std::exit(1);
    }
    double ns;
    Rux_GetDoubleFromObj(nullptr, Rux_GetObjResult(interp), &ns);
    return ns;
}

} // namespace

int main(int argc, char **argv) {
    long maxLength = argc > 1 ? std::atol(argv[1]) : 100000;
    Rux_Interp *interp = Rux_CreateInterp();
    if (Rux_Eval(interp, kScript) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        return 1;
    }
    std::printf("%-10s %6s %10s %14s %12s\n", "unit", "units", "chars", "ns per match",
                "ns per cell");
    for (const char *unit : {"*a", "*[ab-]*]"}) {
        for (int stars : {1, 10, 100}) {
            for (long length = 100; length <= maxLength; length *= 10) {
                long cells = static_cast<long>(stars) * length;
                long calls = cells > 1000000 ? 3 : 3000000 / (cells + 100) + 1;
                double ns = Time(interp, unit, stars, length, calls);
                std::printf("%-10s %6d %10ld %14.0f %12.2f\n", unit, stars, length, ns,
                            ns / static_cast<double>(cells));
            }
        }
    }
    Rux_DeleteInterp(interp);
    return 0;
}
