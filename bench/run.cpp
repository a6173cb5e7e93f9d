// run.cpp - evaluates one script file in a fresh interpreter and prints the
// result, so the benchmark scripts of this folder can be timed and counted
// as whole processes until the shell exists.
//
// Built on request only:  cmake --build build --target bench_run
// Run:                    build/bench/bench_run script.rux
#include "rux.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s script\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "couldn't read \"%s\"\n", argv[1]);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Rux_Interp *interp = Rux_CreateInterp();
    const int code = Rux_EvalEx(interp, text.data(), static_cast<int>(text.size()), 0);
    const char *result = Rux_GetString(Rux_GetObjResult(interp));
    std::fprintf(code == RUX_OK ? stdout : stderr, "%s\n", result);
    Rux_DeleteInterp(interp);
    return code == RUX_OK ? 0 : 1;
}
