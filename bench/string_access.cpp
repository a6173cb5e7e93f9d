// string_access.cpp - times string length, string index and string range on
// one long string at several lengths, ASCII and not, to show that after the
// first call each costs the same whatever the string's length.
//
// Built on request only:  cmake --build build --target bench_string_access
// Run:                    build/bench/bench_string_access [max length]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCalls = 200000;

const char *const kScript = R"(
proc access {s op n} {
    set last [expr {[string length $s] - 1}]
    switch $op {
        length {for {set i 0} {$i < $n} {incr i} {string length $s}}
        index  {for {set i 0} {$i < $n} {incr i} {string index $s end-7}}
        range  {for {set i 0} {$i < $n} {incr i} {string range $s $last-9 end-2}}
    }
}
)";

// Nanoseconds per call of one subcommand on a string of the given length.
double Time(Rux_Interp *interp, const char *op, const std::string &unit, long length) {
    std::string script = "access [string repeat {" + unit + "} " +
                         std::to_string(length / 4) + "] " + op + " " + std::to_string(kCalls);
    auto start = std::chrono::steady_clock::now();
    if (Rux_Eval(interp, script.c_str()) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        std::exit(1);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() * 1e9 / kCalls;
}

} // namespace

int main(int argc, char **argv) {
    long maxLength = argc > 1 ? std::atol(argv[1]) : 4000000;
    Rux_Interp *interp = Rux_CreateInterp();
    if (Rux_Eval(interp, kScript) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        return 1;
    }
    std::printf("%10s %6s %12s %12s %12s\n", "chars", "text", "length ns", "index ns",
                "range ns");
    for (const char *kind : {"ascii", "utf-8"}) {
        std::string unit = kind[0] == 'a' ? "abcd" : "abc\\u00e9";
        for (long length = 4000; length <= maxLength; length *= 10) {
            std::printf("%10ld %6s %12.1f %12.1f %12.1f\n", length, kind,
                        Time(interp, "length", unit, length), Time(interp, "index", unit, length),
                        Time(interp, "range", unit, length));
        }
    }
    Rux_DeleteInterp(interp);
    return 0;
}
