// proc_call.cpp - the cost of procedure calls: fib 25 through a recursive
// procedure, and a recursion 100000 calls deep run on a thread whose machine
// stack is 256 KB, which only works because script-level calls grow the
// evaluation stack and not the machine stack.
//
// The procedures branch through small commands registered here (`pick`,
// `add`, `sub`), so the calls are what is measured and no conditional or
// arithmetic command is needed:
//
//     proc fib n {[pick $n fibr return] $n}
//     proc fibr n {add [fib [sub $n 1]] [fib [sub $n 2]]}
//
// `pick n a b` answers a when n >= 2 else b; `return n` then gives n.
//
// Built on request only:  cmake --build build --target bench_proc_call
// Run:                    build/bench/bench_proc_call [fib argument]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

long IntArg(Rux_Interp *interp, Rux_Obj *objPtr, bool *ok) {
    long value = 0;
    *ok = Rux_GetLongFromObj(interp, objPtr, &value) == RUX_OK;
    return value;
}

// pick n a b ?limit?: a when n >= limit (default 2), else b.
int PickCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        return RUX_ERROR;
    }
    bool ok = true;
    bool limitOk = true;
    long n = IntArg(interp, objv[1], &ok);
    long limit = objc > 4 ? IntArg(interp, objv[4], &limitOk) : 2;
    if (!ok || !limitOk) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, n >= limit ? objv[2] : objv[3]);
    return RUX_OK;
}

template <long Sign>
int ArithCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        return RUX_ERROR;
    }
    bool ok1, ok2;
    long a = IntArg(interp, objv[1], &ok1);
    long b = IntArg(interp, objv[2], &ok2);
    if (!ok1 || !ok2) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewLongObj(a + Sign * b));
    return RUX_OK;
}

Rux_Interp *NewInterp() {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "pick", PickCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "add", ArithCmd<1>, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "sub", ArithCmd<-1>, nullptr, nullptr);
    return interp;
}

bool Run(Rux_Interp *interp, const char *script) {
    if (Rux_Eval(interp, script) != RUX_OK) {
        std::fprintf(stderr, "%s\n  failed: %s\n", script, Rux_GetStringResult(interp));
        return false;
    }
    return true;
}

struct DeepRun {
    long depth;
    bool ok;
    double seconds;
};

void *DeepRecursion(Rux_ClientData clientData) {
    auto *runPtr = static_cast<DeepRun *>(clientData);
    Rux_Interp *interp = NewInterp();
    Rux_SetRecursionLimit(interp, static_cast<int>(runPtr->depth) + 100);
    char script[160];
    std::snprintf(script, sizeof script,
                  "proc down n {[pick $n down return 1] [sub $n 1]}; down %ld", runPtr->depth);
    auto start = std::chrono::steady_clock::now();
    runPtr->ok = Run(interp, script);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    runPtr->seconds = elapsed.count();
    Rux_DeleteInterp(interp);
    Rux_FinalizeThread();
    RUX_THREAD_CREATE_RETURN;
}

} // namespace

int main(int argc, char **argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 25;
    Rux_Interp *interp = NewInterp();
    if (!Run(interp, "proc fib n {[pick $n fibr return] $n}; "
                     "proc fibr n {add [fib [sub $n 1]] [fib [sub $n 2]]}")) {
        return 1;
    }
    char script[64];
    std::snprintf(script, sizeof script, "fib %ld", n);
    auto start = std::chrono::steady_clock::now();
    if (!Run(interp, script)) {
        return 1;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("fib %ld = %s in %.1f ms\n", n, Rux_GetStringResult(interp), elapsed.count() * 1e3);
    Rux_DeleteInterp(interp);

    DeepRun run = {100000, false, 0};
    Rux_ThreadId thread;
    if (Rux_CreateThread(&thread, DeepRecursion, &run, 256 * 1024, RUX_THREAD_JOINABLE) != RUX_OK) {
        std::fprintf(stderr, "cannot start the deep-recursion thread\n");
        return 1;
    }
    int status;
    Rux_JoinThread(thread, &status);
    if (!run.ok) {
        return 1;
    }
    std::printf("%ld nested calls on a 256 KB machine stack in %.1f ms (%.0f ns/call)\n", run.depth,
                run.seconds * 1e3, run.seconds * 1e9 / static_cast<double>(run.depth));
    return 0;
}
