// dict_access.cpp - times dict get and dict set on one dictionary at sizes
// from a thousand to a million keys, to show that both cost the same per
// call whatever the size: the value is converted once and kept, and a
// variable nobody else holds is changed in place rather than copied.
//
// Built on request only:  cmake --build build --target bench_dict_access
// Run:                    build/bench/bench_dict_access [max keys] [calls]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kProcs[] = R"(
proc build {name n} {
    upvar 1 $name d
    set d {}
    for {set i 0} {$i < $n} {incr i} {dict set d k$i $i}
}
proc gets {name m n} {
    upvar 1 $name d
    for {set i 0} {$i < $m} {incr i} {dict get $d k[expr {$i % $n}]}
}
proc sets {name m n} {
    upvar 1 $name d
    for {set i 0} {$i < $m} {incr i} {dict set d k[expr {$i % $n}] $i}
    dict size $d
}
)";

// Seconds the script takes, or a negative number when it fails.
double Time(Rux_Interp *interp, const std::string &script) {
    auto start = std::chrono::steady_clock::now();
    if (Rux_EvalEx(interp, script.c_str(), -1, 0) != RUX_OK) {
        std::fprintf(stderr, "%s: %s\n", script.c_str(), Rux_GetStringResult(interp));
        return -1;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

} // namespace

int main(int argc, char **argv) {
    const long maxKeys = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long calls = argc > 2 ? std::atol(argv[2]) : 1000000;
    Rux_Interp *interp = Rux_CreateInterp();
    if (Rux_EvalEx(interp, kProcs, -1, 0) != RUX_OK) {
        std::fprintf(stderr, "%s\n", Rux_GetStringResult(interp));
        return 1;
    }
    std::printf("%10s %14s %14s %14s\n", "keys", "build ns/key", "get ns/call", "set ns/call");
    for (long keys = 1000; keys <= maxKeys; keys *= 10) {
        const std::string n = std::to_string(keys), m = std::to_string(calls);
        const double build = Time(interp, "build d " + n);
        const double get = Time(interp, "gets d " + m + " " + n);
        const double set = Time(interp, "sets d " + m + " " + n);
        if (build < 0 || get < 0 || set < 0) {
            return 1;
        }
        const double perCall = 1e9 / static_cast<double>(calls);
        std::printf("%10ld %14.1f %14.1f %14.1f\n", keys, build * 1e9 / static_cast<double>(keys),
                    get * perCall, set * perCall);
    }
    Rux_DeleteInterp(interp);
    return 0;
}
