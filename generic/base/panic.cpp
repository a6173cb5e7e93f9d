// panic.cpp - the single exit for broken invariants and exhausted resources.
//
// A host may install a hook to report the message its own way; whatever the
// hook does, a panic never returns to the code that found the broken state.
#include "base/baseInt.h"

#include <stdlib.h>

#include <atomic>

namespace {
std::atomic<Rux_PanicProc *> panicProc{nullptr};
constexpr int PANIC_ARGS = 8;
} // namespace

extern "C" {

void Rux_SetPanicProc(Rux_PanicProc *proc) {
    panicProc.store(proc, std::memory_order_release);
}

// Hooks receive a fixed eight pointer-sized words whatever the format uses,
// so the words past the caller's real arguments are read on purpose.
__attribute__((no_sanitize("address")))
void Rux_PanicVA(const char *format, va_list argList) {
    va_list printList;
    va_copy(printList, argList);
    void *args[PANIC_ARGS];
    for (void *&arg : args) {
        arg = va_arg(argList, void *);
    }

    Rux_PanicProc *proc = panicProc.load(std::memory_order_acquire);
    if (proc != nullptr) {
        proc(format, args[0], args[1], args[2], args[3], args[4], args[5],
             args[6], args[7]);
        // The caller relies on not coming back: its state is broken.
        va_end(printList);
        fflush(stderr);
        abort();
    }

    vfprintf(stderr, format, printList);
    va_end(printList);
    fputs("\n", stderr);
    fflush(stderr);
    abort();
}

void Rux_Panic(const char *format, ...) {
    va_list argList;
    va_start(argList, format);
    Rux_PanicVA(format, argList);
}

} // extern "C"
