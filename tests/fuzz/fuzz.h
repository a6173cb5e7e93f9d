// fuzz.h - what the libFuzzer harnesses share: a fresh interpreter fit for
// running arbitrary input, and the check that stops a run on a wrong answer.
//
// Inputs come from a mutator, so an interpreter must not be able to leave the
// process or reach the file system; the nesting limit is lowered so that a
// runaway recursion ends with its error long before the machine stack does.
#ifndef RUX_FUZZ_H
#define RUX_FUZZ_H

#include "rux.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Deep enough for every construct a short input can nest, shallow enough that
// the sanitizers' larger frames stay far from the end of the stack.
constexpr int kNestingLimit = 200;

// Longer inputs add no new shapes, only time per run.
constexpr size_t kMaxInput = 4096;

inline Rux_Interp *NewInterp() {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_SetRecursionLimit(interp, kNestingLimit);
    for (const char *name : {"exit", "source"}) {
        Rux_DeleteCommand(interp, name);
    }
    return interp;
}

// For targets whose inputs leave no state behind: one interpreter for the run.
inline Rux_Interp *SharedInterp() {
    static Rux_Interp *interp = NewInterp();
    return interp;
}

inline std::string Text(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

inline Rux_Obj *NewText(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// A broken invariant is a finding like a crash: the input that shows it is
// kept by libFuzzer as a crash file.
[[noreturn]] inline void Fail(const char *what, const std::string &input, const std::string &got,
                              const std::string &expected) {
    std::fprintf(stderr, "fuzz check failed: %s\n  input:    %s\n  got:      %s\n  expected: %s\n",
                 what, input.c_str(), got.c_str(), expected.c_str());
    std::abort();
}

} // namespace fuzz

#endif
