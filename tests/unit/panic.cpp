// panic.cpp - the panic hook and the default report.
#include "ruxInt.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Checks what a panic hands to an installed hook and what is printed when there is none.
// CapturingHook stores its arguments in a shared record and jumps back into the test, so setjmp
// must have been called before the panic starts. These tests clear the hook afterwards because it
// is global. The death tests panic in a child process, so hooks they set and the abort itself do
// not touch the test program.
struct Captured {
    const char *format;
    void *args[8];
};
Captured captured;
std::jmp_buf escape;

void CapturingHook(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    captured.format = format;
    for (void *&arg : captured.args) {
        arg = va_arg(ap, void *);
    }
    va_end(ap);
    // Leaves the panic without returning to it, since a hook that returns does not save the
    // process.
    std::longjmp(escape, 1);
}

void ReturningHook(const char *format, ...) {
    // Prints the format unexpanded, which is why the death test looks for a literal %s.
    std::fprintf(stderr, "hook saw <%s>\n", format);
}

// Reaches Rux_PanicVA through a va_list, the way wrappers of other libraries do.
void PanicThroughVA(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    Rux_PanicVA(format, ap);
}

TEST(Panic, HookReceivesTheFormatAndEightArguments) {
    // A named array lets the test compare addresses and so prove that the hook gets the caller's
    // own format pointer.
    static const char kFormat[] = "%s %d %u %p %x %s %d %d";
    int marker = 0;
    Rux_SetPanicProc(CapturingHook);
    // The first return is 0 and starts the panic; the hook's jump returns here with 1 and skips
    // it.
    if (setjmp(escape) == 0) {
        Rux_Panic(kFormat, "word", -5, 6u, static_cast<void *>(&marker), 0xbeefu, "last", 7, 8);
    }
    Rux_SetPanicProc(nullptr);
    EXPECT_EQ(captured.format, kFormat);
    EXPECT_STREQ(static_cast<const char *>(captured.args[0]), "word");
    // Each argument was stored as a pointer-sized word, so it is cut back to the width of an int
    // before comparing.
    EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(captured.args[1])), -5);
    EXPECT_EQ(static_cast<unsigned>(reinterpret_cast<uintptr_t>(captured.args[2])), 6u);
    EXPECT_EQ(captured.args[3], &marker);
    EXPECT_EQ(static_cast<unsigned>(reinterpret_cast<uintptr_t>(captured.args[4])), 0xbeefu);
    EXPECT_STREQ(static_cast<const char *>(captured.args[5]), "last");
    EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(captured.args[6])), 7);
    EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(captured.args[7])), 8);
}

TEST(Panic, HookIsReachedThroughTheVaListForm) {
    Rux_SetPanicProc(CapturingHook);
    if (setjmp(escape) == 0) {
        PanicThroughVA("only %s", "one");
    }
    Rux_SetPanicProc(nullptr);
    EXPECT_STREQ(captured.format, "only %s");
    EXPECT_STREQ(static_cast<const char *>(captured.args[0]), "one");
}

TEST(PanicDeathTest, HookThatReturnsStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            Rux_SetPanicProc(ReturningHook);
            Rux_Panic("broken %s", "state");
        },
        ::testing::KilledBySignal(SIGABRT), "hook saw <broken %s>");
}

TEST(PanicDeathTest, DefaultPrintsTheMessageAndANewlineThenAborts) {
    // The anchors require the message and newline to be the whole output, with no prefix.
    EXPECT_EXIT(Rux_Panic("unable to alloc %u bytes", 100u),
                ::testing::KilledBySignal(SIGABRT), "^unable to alloc 100 bytes\n$");
    EXPECT_EXIT(PanicThroughVA("%s called with shared object", "Rux_SetIntObj"),
                ::testing::KilledBySignal(SIGABRT),
                "^Rux_SetIntObj called with shared object\n$");
    EXPECT_EXIT(Rux_Panic("bad %d at %x", -2, 255u), ::testing::KilledBySignal(SIGABRT),
                "^bad -2 at ff\n$");
}

TEST(PanicDeathTest, ClearingTheHookRestoresTheDefault) {
    EXPECT_EXIT(
        {
            Rux_SetPanicProc(ReturningHook);
            Rux_SetPanicProc(nullptr);
            Rux_Panic("plain");
        },
        ::testing::KilledBySignal(SIGABRT), "^plain\n$");
}

} // namespace
