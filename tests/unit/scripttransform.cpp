// scripttransform.cpp - the generic script transformation that a host
// stacks with RuxChannelTransform, and script-defined channels used from a
// thread other than the one whose interpreter runs their script.
#include "support.h"
#include "io/ioInt.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

using testsupport::TestInterp;

namespace {

// The process id keeps two test runs at once from sharing a file, and tail keeps the tests of one
// run apart. With TMPDIR unset and process 42, "-write" gives /tmp/scripttransform-42-write. The
// tests paste the path unquoted into scripts, so it has to read as a single word there.
std::string TempPath(const char *tail) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/scripttransform-" + std::to_string(getpid()) +
           tail;
}

// The outcome stays in the interpreter as its result, and the next evaluation replaces it. Check
// or copy the result before calling this again.
int Eval(Rux_Interp *interp, const std::string &script) {
    return Rux_EvalEx(interp, script.c_str(), -1, 0);
}

// The prefix records every operation in ::ops and answers from ::answer,
// an array keyed by operation (the bytes upper-cased when absent).
const char *const kRecorder = R"(
    set ::ops {}
    proc rec {op bytes} {
        lappend ::ops $op
        if {[info exists ::fail($op)]} {error "$op failed"}
        if {[info exists ::answer($op)]} {return $::answer($op)}
        string toupper $bytes
    }
)";

// Leaves the channel's name in the script variable f, which the later scripts of a test use as $f.
// The interpreter keeps the channel registered, so a test ends it with a script close, not through
// the returned pointer. EXPECT is used because the ASSERT macros work only in functions that
// return void.
Rux_Channel Open(Rux_Interp *interp, const std::string &path, const char *mode) {
    EXPECT_EQ(Eval(interp, "set f [open " + path + " " + mode + "]"), RUX_OK) << Rux_GetStringResult(interp);
    return Rux_GetChannel(interp, Rux_GetStringResult(interp), nullptr);
}

// An unset variable gives a visible marker, because building a std::string from a null pointer is
// undefined behaviour.
std::string Var(Rux_Interp *interp, const char *name) {
    const char *value = Rux_GetVar2(interp, name, nullptr, RUX_GLOBAL_ONLY);
    return value != nullptr ? value : "<unset>";
}

TEST(ScriptTransform, NullChannelFails) {
    TestInterp interp;
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    // A new object starts with a reference count of zero. Holding a reference across the call
    // means the decrement afterwards is balanced, whether or not the call took a reference of its
    // own.
    Rux_IncrRefCount(cmd);
    EXPECT_EQ(RuxChannelTransform(interp, nullptr, cmd), RUX_ERROR);
    Rux_DecrRefCount(cmd);
}

// The file is opened for writing only, so just the write half of the operations shows up. The text
// abc passes through the write operation and becomes ABC. The close then appends the flush/write
// answer END before delete/write runs.
TEST(ScriptTransform, WritesGoThroughTheScriptAndCloseRunsTheLastSteps) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, kRecorder), RUX_OK);
    std::string path = TempPath("-write");
    Rux_Channel chan = Open(interp, path, "w");
    ASSERT_NE(chan, nullptr);
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    Rux_IncrRefCount(cmd);
    ASSERT_EQ(RuxChannelTransform(interp, chan, cmd), RUX_OK);
    // The script still runs after this point, on flush and close, so the stacked transformation
    // has to hold its own reference to the command.
    Rux_DecrRefCount(cmd);
    EXPECT_EQ(Var(interp, "ops"), "create/write");
    ASSERT_EQ(Eval(interp, "set ::answer(flush/write) END; puts -nonewline $f abc; flush $f; close $f"),
              RUX_OK)
        << Rux_GetStringResult(interp);
    EXPECT_EQ(Var(interp, "ops"), "create/write write flush/write delete/write");
    // The file is opened afresh without a transformation, so this reads the bytes as they were
    // stored.
    ASSERT_EQ(Eval(interp, "set g [open " + path + "]; set data [read $g]; close $g; set data"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "ABCEND");
    unlink(path.c_str());
}

TEST(ScriptTransform, ReadsGoThroughTheScriptAndFlushReadComesOnceAtEndOfFile) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, kRecorder), RUX_OK);
    std::string path = TempPath("-read");
    ASSERT_EQ(Eval(interp, "set g [open " + path + " w]; puts -nonewline $g hello; close $g"), RUX_OK);
    Rux_Channel chan = Open(interp, path, "r");
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    Rux_IncrRefCount(cmd);
    ASSERT_EQ(RuxChannelTransform(interp, chan, cmd), RUX_OK);
    Rux_DecrRefCount(cmd);
    // The two answers are set only after stacking. With -1 as the limit the whole of hello comes
    // through upper-cased, and the end of file adds the "!" from flush/read.
    ASSERT_EQ(Eval(interp, "set ::answer(flush/read) !; set ::answer(query/maxRead) -1; read $f"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "HELLO!");
    ASSERT_EQ(Eval(interp, "close $f; lsearch -all $::ops flush/read"), RUX_OK);
    // lsearch -all returns a list of indexes, so a second hit would put a space in the result. No
    // hit at all would pass here too, but the "!" read above shows that the operation ran.
    EXPECT_EQ(std::string(Rux_GetStringResult(interp)).find(' '), std::string::npos)
        << "flush/read more than once: " << Var(interp, "ops");
    ASSERT_EQ(Eval(interp, "lindex $::ops end"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "delete/read");
    unlink(path.c_str());
}

TEST(ScriptTransform, MaxReadZeroGivesOnlyBufferedBytes) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, kRecorder), RUX_OK);
    std::string path = TempPath("-limit");
    ASSERT_EQ(Eval(interp, "set g [open " + path + " w]; puts -nonewline $g data; close $g"), RUX_OK);
    Rux_Channel chan = Open(interp, path, "r");
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    Rux_IncrRefCount(cmd);
    ASSERT_EQ(RuxChannelTransform(interp, chan, cmd), RUX_OK);
    Rux_DecrRefCount(cmd);
    // The words of list are evaluated from left to right, so the search sees what the read
    // recorded. The expected "{} -1" means that the read gave nothing and that no read operation
    // reached the script.
    ASSERT_EQ(Eval(interp, "set ::answer(query/maxRead) 0; list [read $f] [lsearch $::ops read]"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "{} -1");
    ASSERT_EQ(Eval(interp, "close $f"), RUX_OK);
    unlink(path.c_str());
}

TEST(ScriptTransform, FailingCreateReadUndoesTheStackingAfterDeleteWrite) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, kRecorder), RUX_OK);
    std::string path = TempPath("-fail");
    ASSERT_EQ(Eval(interp, "set g [open " + path + " w]; puts -nonewline $g x; close $g"), RUX_OK);
    Rux_Channel chan = Open(interp, path, "r");
    // The recorder checks only that the element exists, so its value does not matter. It appends
    // the operation to ::ops before raising the error, which is why the failed create/read is
    // still found in the list.
    ASSERT_EQ(Eval(interp, "set ::fail(create/read) 1"), RUX_OK);
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    Rux_IncrRefCount(cmd);
    EXPECT_EQ(RuxChannelTransform(interp, chan, cmd), RUX_ERROR);
    Rux_DecrRefCount(cmd);
    // This has to be checked before the next evaluation, which would replace the error message.
    EXPECT_STREQ(Rux_GetStringResult(interp), "create/read failed");
    // Only the first two operations are compared, so the test does not fix what may be recorded
    // after delete/write.
    ASSERT_EQ(Eval(interp, "lrange $::ops 0 1"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "create/read delete/write");
    EXPECT_EQ(Rux_GetTopChannel(chan), chan);
    // A transformation left in place would have turned x into X.
    ASSERT_EQ(Eval(interp, "set data [read $f]; close $f; set data"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "x");
    unlink(path.c_str());
}

TEST(ScriptTransform, SeekFlushesAndClearsUnlessItAsksThePosition) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, kRecorder), RUX_OK);
    std::string path = TempPath("-seek");
    // Mode w+ opens both directions, so a seek has a write side to flush and a read side to clear.
    Rux_Channel chan = Open(interp, path, "w+");
    Rux_Obj *cmd = Rux_NewStringObj("rec", -1);
    Rux_IncrRefCount(cmd);
    ASSERT_EQ(RuxChannelTransform(interp, chan, cmd), RUX_OK);
    Rux_DecrRefCount(cmd);
    // The list is emptied first to drop the create operations. Variable a keeps what tell
    // recorded, which is nothing, before seek adds its two operations.
    ASSERT_EQ(Eval(interp, "set ::ops {}; tell $f; set a $::ops; seek $f 0; list $a $::ops"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "{} {flush/write clear/read}");
    ASSERT_EQ(Eval(interp, "close $f"), RUX_OK);
    unlink(path.c_str());
}

// ------------------------------------------------ channels across threads

const char *const kChannelHandler = R"(
    set ::buffer {}
    proc h {cmd chan args} {
        switch $cmd {
            initialize {return {initialize finalize watch read write}}
            read {
                set n [lindex $args 0]
                set out [string range $::buffer 0 [expr {$n - 1}]]
                set ::buffer [string range $::buffer $n end]
                return $out
            }
            write {append ::buffer [lindex $args 0]; string length [lindex $args 0]}
            finalize {set ::finalized 1}
        }
    }
)";

// Carries the channel into the other thread and the outcome back. The strings are plain members:
// the worker fills them before it stores done, and the test reads them once the worker has
// finished.
struct Mover {
    Rux_Channel chan;
    std::atomic<bool> done{false};
    std::string got;
    std::string error;
    // True lets the worker end the channel. False leaves it cut from the worker's thread, ready to
    // be spliced into another one.
    bool close = false;
};

// In the other thread: take the channel, write and read through it, give
// it back (or close it there).
void UseElsewhere(Mover *m) {
    // The creating thread has cut the channel, so it must be added to this thread's channels
    // before it is used.
    Rux_SpliceChannel(m->chan);
    // Without the flush the four bytes could stay in the channel's buffer, and the read below
    // would find the handler's ::buffer still empty.
    if (Rux_Write(m->chan, "ping", 4) != 4 || Rux_Flush(m->chan) != RUX_OK) {
        m->error = "write failed";
    }
    char buffer[4];
    int n = Rux_Read(m->chan, buffer, sizeof(buffer));
    if (n < 0) {
        Rux_Obj *msg = nullptr;
        Rux_GetChannelError(m->chan, &msg);
        // This replaces an earlier "write failed", so that the channel's own message, such as the
        // one about a lost owner, is what the test sees.
        m->error = msg != nullptr ? Rux_GetString(msg) : "read failed";
        if (msg != nullptr) {
            Rux_DecrRefCount(msg);
        }
    } else {
        m->got.assign(buffer, static_cast<size_t>(n));
    }
    if (m->close) {
        Rux_Close(nullptr, m->chan);
    } else {
        Rux_CutChannel(m->chan);
    }
    // Thread cleanup comes before done is set, because the tests that poll done stop serving
    // events as soon as they see it.
    Rux_FinalizeThread();
    m->done = true;
}

// Returns a channel that no interpreter has registered and no thread lists. Detaching ends the
// registration without closing the channel, and cutting removes it from the current thread. Its
// handler procedure h stays behind in interp, which is where the method calls have to run.
Rux_Channel MakeMovableChannel(Rux_Interp *interp) {
    EXPECT_EQ(Eval(interp, kChannelHandler), RUX_OK);
    EXPECT_EQ(Eval(interp, "set c [chan create {read write} h]"), RUX_OK) << Rux_GetStringResult(interp);
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetStringResult(interp), nullptr);
    EXPECT_EQ(Rux_DetachChannel(interp, chan), RUX_OK);
    Rux_CutChannel(chan);
    return chan;
}

TEST(ScriptChannelThreads, CallsFromAnotherThreadRunInTheCreatingOne) {
    TestInterp interp;
    Rux_Channel chan = MakeMovableChannel(interp);
    Mover m;
    m.chan = chan;
    // Closing in the worker sends the finalize method across threads as well, which the check of
    // ::finalized relies on.
    m.close = true;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id, [](Rux_ClientData cd) -> void * { UseElsewhere(static_cast<Mover *>(cd)); return nullptr; },
                  &m, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    // The script runs only while this thread serves its events.
    while (!m.done) {
        // RUX_DONT_WAIT returns even when there is nothing to serve, so the loop gets to look at
        // done again. A blocking wait could sleep on after the worker's last call.
        Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT);
        usleep(1000);
    }
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.got, "ping");
    EXPECT_EQ(Var(interp, "finalized"), "1");
}

TEST(ScriptChannelThreads, DeletingTheInterpreterLeavesTheOwnerLost) {
    // A bare interpreter is used here because the test deletes it while the channel lives on.
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_Channel chan = MakeMovableChannel(interp);
    Rux_DeleteInterp(interp);
    Mover m;
    m.chan = chan;
    m.close = true;
    // Nothing in this test serves events while the worker runs, so its calls have to fail by
    // themselves and not wait for an answer.
    testsupport::RunInThread([&] { UseElsewhere(&m); });
    EXPECT_NE(m.error.find("Owner lost"), std::string::npos) << m.error;
}

TEST(ScriptChannelThreads, AScriptDeletingItsInterpreterStillAnswers) {
    TestInterp interp;
    // The channel belongs to a child whose read method, run in this thread
    // for the other one, deletes the child.
    // A child reads the script library: the one of these sources.
    std::string library = __FILE__;
    // Cuts the path at the last "/tests/": /src/tests/unit/x.cpp gives /src/library.
    library = library.substr(0, library.rfind("/tests/")) + "/library";
    // The final 0 keeps a value that the environment already has. The variable has to be in place
    // before the child is created below.
    setenv("RUX_LIBRARY", library.c_str(), 0);
    // The alias makes h in the child run as a lambda in the parent, so the running method survives
    // the child's deletion and can still return pong. The script's last command leaves the new
    // channel's name as the result, which the lookup below uses.
    ASSERT_EQ(Eval(interp, R"(
        interp create child
        interp alias child h {} apply {{cmd chan args} {
            switch $cmd {
                initialize {return {initialize finalize watch read write}}
                read {interp delete child; return pong}
                write {string length [lindex $args 0]}
            }
        }}
        child eval {chan create {read write} h}
    )"),
              RUX_OK)
        << Rux_GetStringResult(interp);
    Rux_Interp *child = Rux_GetSlave(interp, "child");
    ASSERT_NE(child, nullptr);
    Rux_Channel chan = Rux_GetChannel(child, Rux_GetStringResult(interp), nullptr);
    ASSERT_NE(chan, nullptr);
    // The channel is registered with the child, not with the parent, so it is the child that has
    // to let go of it before it is deleted.
    ASSERT_EQ(Rux_DetachChannel(child, chan), RUX_OK);
    Rux_CutChannel(chan);
    Mover m;
    m.chan = chan;
    m.close = true;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id, [](Rux_ClientData cd) -> void * { UseElsewhere(static_cast<Mover *>(cd)); return nullptr; },
                  &m, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    while (!m.done) {
        Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT);
        usleep(1000);
    }
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(m.got, "pong") << m.error;
    EXPECT_EQ(Eval(interp, "interp exists child"), RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(interp), "0");
}

// Serves this thread's events while fn runs in another thread, calling
// each between rounds.
template <typename Fn, typename Each> void ServeWhile(Fn fn, Each each) {
    // body refers to done and fn by reference, and the thread gets a pointer to body. The join at
    // the end keeps these locals alive for as long as the thread uses them.
    std::atomic<bool> done{false};
    auto body = [&] {
        fn();
        Rux_FinalizeThread();
        done = true;
    };
    Rux_ThreadId id;
    // The thread procedure is a plain function pointer, and only a lambda without captures
    // converts to one. The capturing body therefore travels as the client data and is called
    // through its own type.
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<decltype(body) *>(cd))();
                      return nullptr;
                  },
                  &body, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    while (!done) {
        Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT);
        // Runs in the serving thread, so it may use that thread's interpreter.
        each();
        usleep(1000);
    }
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
}

template <typename Fn> void ServeWhile(Fn fn) {
    ServeWhile(fn, [] {});
}

std::string TakeChannelError(Rux_Channel chan) {
    Rux_Obj *msg = nullptr;
    Rux_GetChannelError(chan, &msg);
    if (msg == nullptr) {
        return "<none>";
    }
    // The text is copied before the reference is dropped, since the string belongs to the message
    // object.
    std::string text = Rux_GetString(msg);
    Rux_DecrRefCount(msg);
    return text;
}

// The answers a method gives are judged the same way when the call comes
// from another thread: fixed failures, script errors and error numbers.
TEST(ScriptChannelThreads, ForwardedCallsFailAsInTheCreatingThread) {
    TestInterp interp;
    // The read and write methods run whatever script the current case has stored in a global
    // variable. A return inside uplevel passes through, so "return 99" makes h itself answer 99.
    ASSERT_EQ(Eval(interp, R"(
        proc h {cmd chan args} {
            switch $cmd {
                initialize {return {initialize finalize watch read write}}
                read {uplevel #0 $::readScript}
                write {uplevel #0 $::writeScript}
            }
        }
        set c [chan create {read write} h]
    )"),
              RUX_OK)
        << Rux_GetStringResult(interp);
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetStringResult(interp), nullptr);
    ASSERT_NE(chan, nullptr);
    ASSERT_EQ(Rux_DetachChannel(interp, chan), RUX_OK);
    Rux_CutChannel(chan);
    // Without buffering the four bytes reach the write method during Rux_Write, so that call
    // itself reports the failure.
    ASSERT_EQ(Rux_SetChannelOption(nullptr, chan, "-buffering", "none"), RUX_OK);

    struct Case {
        const char *readScript;
        const char *writeScript;
        bool reading;
        const char *error; // stored on the channel; null: an error number alone
        // The cases with a message expect EINVAL. A script error that is a negative number, such
        // as -5, stands for that error number, and 5 is EIO.
        int errorNumber;
    };
    const Case cases[] = {
        {"string repeat x 10000", "", true, "read delivered more than requested", EINVAL},
        {"error {read broke}", "", true, "read broke", EINVAL},
        {"error -5", "", true, nullptr, EIO},
        {"", "return 0", false, "write wrote nothing", EINVAL},
        {"", "return 99", false, "write wrote more than requested", EINVAL},
        {"", "return nonumber", false, "expected integer but got \"nonumber\"", EINVAL},
        {"", "error -5", false, nullptr, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reading ? c.readScript : c.writeScript);
        // The variables are set before the worker starts, by the thread that owns the interpreter.
        // The worker touches only the channel.
        Rux_SetVar2(interp, "readScript", nullptr, c.readScript, RUX_GLOBAL_ONLY);
        Rux_SetVar2(interp, "writeScript", nullptr, c.writeScript, RUX_GLOBAL_ONLY);
        int count = 0;
        int errorNumber = 0;
        std::string error;
        ServeWhile([&] {
            Rux_SpliceChannel(chan);
            if (c.reading) {
                char buffer[16];
                count = Rux_Read(chan, buffer, sizeof(buffer));
            } else {
                count = Rux_Write(chan, "ping", 4);
            }
            // Errors are numbered per thread, so the number is fetched in the worker and before
            // other channel calls can change it.
            errorNumber = Rux_GetErrno();
            error = TakeChannelError(chan);
            Rux_CutChannel(chan);
        });
        EXPECT_EQ(count, -1);
        EXPECT_EQ(errorNumber, c.errorNumber);
        if (c.error == nullptr) {
            EXPECT_EQ(error, "<none>");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // The last round left the channel cut, so this thread takes it back before closing it.
    Rux_SpliceChannel(chan);
    EXPECT_EQ(Rux_Close(nullptr, chan), RUX_OK);
}

// An event posted for a channel that another thread holds reaches that
// thread's handlers, once the watch it asked for has been set up.
struct Seen {
    std::atomic<int> mask{0};
    std::atomic<Rux_ThreadId> thread{nullptr};
};

void NoteMask(Rux_ClientData clientData, int mask) {
    auto *seen = static_cast<Seen *>(clientData);
    // The thread is stored first because a mask other than zero is what tells the waiting loop
    // that the handler has run.
    seen->thread = Rux_GetCurrentThread();
    seen->mask = mask;
}

TEST(ScriptChannelThreads, PostedEventsGoToTheThreadHoldingTheChannel) {
    TestInterp interp;
    Rux_Channel chan = MakeMovableChannel(interp);
    std::string name = Rux_GetChannelName(chan);
    std::atomic<bool> watching{false};
    Seen seen;
    std::atomic<Rux_ThreadId> holder{nullptr};
    // Used only by the second callable, which runs in this thread, so it needs no atomic type.
    bool posted = false;
    std::string writeResult;
    ServeWhile(
        [&] {
            // Creating an interpreter registers the thread's event queue,
            // which the posted event is put on.
            Rux_Interp *own = Rux_CreateInterp();
            holder = Rux_GetCurrentThread();
            Rux_SpliceChannel(chan);
            Rux_CreateChannelHandler(chan, RUX_READABLE, NoteMask, &seen);
            watching = true;
            // The limit of 2000 rounds of about a millisecond makes a lost event fail the test
            // after some seconds instead of hanging it.
            for (int i = 0; i < 2000 && seen.mask == 0; i++) {
                Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT);
                usleep(1000);
            }
            // The handler is removed by the thread that installed it, while the channel still
            // belongs to that thread.
            Rux_DeleteChannelHandler(chan, NoteMask, &seen);
            Rux_CutChannel(chan);
            Rux_DeleteInterp(own);
        },
        [&] {
            // The handler's watch was served here before the flag was set,
            // so the channel is interested in readable events by now.
            if (watching && !posted) {
                // Only RUX_READABLE was asked for, so posting a write event is refused. The
                // message is copied before the accepted post replaces it.
                EXPECT_EQ(Eval(interp, "chan postevent " + name + " write"), RUX_ERROR);
                writeResult = Rux_GetStringResult(interp);
                EXPECT_EQ(Eval(interp, "chan postevent " + name + " read"), RUX_OK)
                    << Rux_GetStringResult(interp);
                posted = true;
            }
        });
    EXPECT_EQ(writeResult, "tried to post events channel \"" + name + "\" is not interested in");
    EXPECT_EQ(seen.mask, RUX_READABLE);
    EXPECT_EQ(seen.thread, holder);
    Rux_SpliceChannel(chan);
    EXPECT_EQ(Rux_Close(nullptr, chan), RUX_OK);
}

} // namespace
