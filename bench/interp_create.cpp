// interp_create.cpp - the cost of making and deleting an interpreter: what
// every embedding host pays before its first command, and with "init" also
// the script library's start (Rux_Init sourcing init.rux), as every
// `interp create` of a child does.  The first interpreter is made and
// deleted before the clock starts, so the process's one-time set-up
// (encodings, the notifier, the executable's name) is not counted.
//
// Under callgrind, the difference between runs of two counts divided by
// the difference of the counts is the instructions per interpreter.
//
// Built on request only:  cmake --build build --target bench_interp_create
// Run:                    build/bench/bench_interp_create [interpreters [init]]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool MakeAndDelete(bool init) {
    Rux_Interp *interp = Rux_CreateInterp();
    bool ok = !init || Rux_Init(interp) == RUX_OK;
    if (!ok) {
        std::fprintf(stderr, "Rux_Init failed: %s\n", Rux_GetStringResult(interp));
    }
    Rux_DeleteInterp(interp);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 2000;
    const bool init = argc > 2 && std::strcmp(argv[2], "init") == 0;
    Rux_FindExecutable(argv[0]);
    if (!MakeAndDelete(init)) {
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        if (!MakeAndDelete(init)) {
            return 1;
        }
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (count > 0) {
        std::printf("%ld interpreters%s in %.1f ms: %.3f ms per interpreter\n", count,
                    init ? " with the script library" : "",
                    elapsed.count() * 1e3, elapsed.count() * 1e3 / static_cast<double>(count));
    }
    return 0;
}
