// exec_loop.cpp - runs ten million simple commands through the bytecode
// loop: a script of a thousand invocations of a do-nothing command,
// compiled once and run ten thousand times.  Shows the cost of one command
// dispatched by the loop (pushes, invoke, call-out, resume, pop).
//
// Built on request only:  cmake --build build --target bench_exec_loop
// Run:                    build/bench/bench_exec_loop [runs]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int NothingObjCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

constexpr int kCommands = 1000;

} // namespace

int main(int argc, char **argv) {
    const long runs = argc > 1 ? std::atol(argv[1]) : 10000;
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "nothing", NothingObjCmd, nullptr, nullptr);

    std::string text;
    for (int i = 0; i < kCommands; i++) {
        text += "nothing arg\n";
    }
    Rux_Obj *script = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(script);

    auto start = std::chrono::steady_clock::now();
    for (long run = 0; run < runs; run++) {
        if (Rux_EvalObjEx(interp, script, 0) != RUX_OK) {
            std::fprintf(stderr, "run %ld failed: %s\n", run,
                         Rux_GetString(Rux_GetObjResult(interp)));
            return 1;
        }
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double commands = static_cast<double>(runs) * kCommands;
    std::printf("%.0f commands in %.3f s: %.1f ns per command\n", commands, elapsed.count(),
                elapsed.count() * 1e9 / commands);

    Rux_DecrRefCount(script);
    Rux_DeleteInterp(interp);
    return 0;
}
