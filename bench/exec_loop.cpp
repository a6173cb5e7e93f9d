// exec_loop.cpp - runs ten million simple commands through the bytecode
// loop: a unit of a thousand invocations of a do-nothing command, each
// followed by a pop, run ten thousand times.  Shows the cost of one command
// dispatched by the loop (push, invoke, call-out, resume, pop).
//
// Built on request only:  cmake --build build --target bench_exec_loop
// Run:                    build/bench/bench_exec_loop [runs]
#include "bytecode/ruxCompile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int NothingObjCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

constexpr int kCommands = 1000;

} // namespace

int main(int argc, char **argv) {
    const long runs = argc > 1 ? std::atol(argv[1]) : 10000;
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "nothing", NothingObjCmd, nullptr, nullptr);

    Rux_Obj *script = Rux_NewStringObj("nothing arg", -1);
    Rux_IncrRefCount(script);
    CompileEnv env;
    RuxInitCompileEnv(interp, &env, Rux_GetString(script), 11, nullptr, 0);
    int name = RuxRegisterLiteral(&env, const_cast<char *>("nothing"), 7, LITERAL_CMD_NAME);
    int word = RuxRegisterLiteral(&env, const_cast<char *>("arg"), 3, 0);
    for (int i = 0; i < kCommands; i++) {
        if (i > 0) {
            RuxEmitOpcode(INST_POP, &env);
        }
        RuxEmitPush(name, &env);
        RuxEmitPush(word, &env);
        RuxEmitInvoke(2, &env);
    }
    RuxEmitOpcode(INST_DONE, &env);
    RuxInitByteCodeObj(script, &env);
    RuxFreeCompileEnv(&env);
    auto *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);

    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    auto start = std::chrono::steady_clock::now();
    for (long run = 0; run < runs; run++) {
        NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
        int code = RuxNRRunCallbacks(interp, RuxNRExecuteByteCode(interp, codePtr), rootPtr);
        if (code != RUX_OK) {
            std::fprintf(stderr, "run %ld failed: %s\n", run,
                         Rux_GetString(Rux_GetObjResult(interp)));
            return 1;
        }
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double commands = static_cast<double>(runs) * kCommands;
    std::printf("%.0f commands in %.3f s: %.1f ns per command\n", commands, elapsed.count(),
                elapsed.count() * 1e9 / commands);

    script->typePtr = nullptr;
    RuxCleanupByteCode(codePtr);
    Rux_DecrRefCount(script);
    Rux_DeleteInterp(interp);
    return 0;
}
