// thread.cpp - the thread package from C: what scripts alone cannot set up,
// such as two channels of one name in two threads.
//
// The package's objects are linked in with the stub library, which
// Thread_Init binds to the static core of this program.
#include "threadInt.h"
#include "support.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

int written;

int NullClose(Rux_ClientData, Rux_Interp *) { return 0; }
int NullInput(Rux_ClientData, char *, int, int *) { return 0; }
int NullOutput(Rux_ClientData, const char *, int toWrite, int *) {
    written += toWrite;
    return toWrite;
}

const Rux_ChannelType kNullType = {
    "null",  RUX_CHANNEL_VERSION_5, NullClose, NullInput, NullOutput, nullptr,
    nullptr, nullptr,               nullptr,   nullptr,   nullptr,    nullptr,
    nullptr, nullptr,               nullptr,   nullptr,   nullptr};

int instance;

std::string Result(Rux_Interp *interp) { return Rux_GetStringResult(interp); }

// A target that already has a channel of the name refuses the transfer,
// and the channel stays usable where it was.
TEST(ThreadTransfer, NameTakenInTarget) {
    Rux_Interp *interp = Rux_CreateInterp();
    ASSERT_EQ(Thread_Init(interp), RUX_OK) << Result(interp);
    Rux_Channel first = Rux_CreateChannel(&kNullType, "same", &instance, RUX_READABLE | RUX_WRITABLE);
    Rux_RegisterChannel(interp, first);
    ASSERT_EQ(Rux_Eval(interp, "set t [thread::create]; thread::detach same;"
                               "thread::send $t {thread::attach same; chan names same}"),
              RUX_OK)
        << Result(interp);
    EXPECT_EQ(Result(interp), "same");

    Rux_Channel second = Rux_CreateChannel(&kNullType, "same", &instance, RUX_READABLE | RUX_WRITABLE);
    Rux_RegisterChannel(interp, second);
    EXPECT_EQ(Rux_Eval(interp, "thread::transfer $t same"), RUX_ERROR);
    EXPECT_EQ(Result(interp), "transfer failed: channel already exists in target");
    written = 0;
    EXPECT_EQ(Rux_Eval(interp, "puts same here; flush same; chan names same"), RUX_OK) << Result(interp);
    EXPECT_EQ(Result(interp), "same");
    EXPECT_EQ(written, 5);
    EXPECT_EQ(Rux_Eval(interp, "close same; thread::release -wait $t"), RUX_OK) << Result(interp);
    Rux_DeleteInterp(interp);
}

} // namespace
