// binarycmd.cpp - the binary command from the C side: buffers whose size a
// script chooses and that the memory cannot give fail as errors, and the
// interpreter goes on working after them.
#include "ruxInt.h"
#include "support.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

#if !defined(RUX_SANITIZE)
struct Case {
    const char *script;
    const char *message;
};

const Case kTooBigForTheAddressSpace[] = {
    {"binary format x1500000000", "unable to alloc 1500000008 bytes"},
    {"binary format @2000000000", "unable to alloc 2000000008 bytes"},
    {"binary scan [binary format x150000000] B* v", "unable to alloc 1200000001 bytes"},
    {"binary encode hex [binary format x600000000]", "unable to alloc 1200000008 bytes"},
};

// Runs in a child whose address space is too small for the results.
void FormatBeyondTheAddressSpace() {
    Rux_Interp *interp = Rux_CreateInterp();
    struct rlimit limit = {1UL << 30, 1UL << 30};
    setrlimit(RLIMIT_AS, &limit);
    bool ok = true;
    for (const Case &c : kTooBigForTheAddressSpace) {
        int code = Rux_EvalEx(interp, c.script, -1, 0);
        if (code != RUX_ERROR || Rux_GetStringResult(interp) != std::string(c.message) ||
            ErrorCodeOf(interp) != "RUX MEMORY") {
            fprintf(stderr, "%s: %d %s (%s)\n", c.script, code, Rux_GetStringResult(interp),
                    ErrorCodeOf(interp).c_str());
            ok = false;
        }
    }
    int code = Rux_EvalEx(interp, "binary encode hex [binary format a2 ok]", -1, 0);
    ok = ok && code == RUX_OK && Rux_GetStringResult(interp) == std::string("6f6b");
    exit(ok ? 0 : 1);
}
#endif

TEST(BinaryFormat, AResultThatCannotBeAllocatedFailsWithoutEndingTheProcess) {
#if defined(RUX_SANITIZE)
    GTEST_SKIP() << "the address-space limit conflicts with the sanitizer's own mappings";
#else
    EXPECT_EXIT(FormatBeyondTheAddressSpace(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
