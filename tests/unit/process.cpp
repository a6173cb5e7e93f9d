// process.cpp - child processes and sockets through the C interface:
// pipelines as channels, detached children and their reaping, the native
// files of the process layer, and TCP clients and servers over loopback.
#include "io/ioInt.h"
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::TestInterp;
using testsupport::Text;

namespace {

// The handle carries the process id as its pointer value, so it goes through intptr_t before
// narrowing to pid_t. A handle made from -1 comes back as -1, which the WaitPid test relies on to
// see a failed wait.
pid_t PidOf(Rux_Pid pid) { return static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)); }

// Whether the process still exists in any state, zombie included.
bool Exists(pid_t pid) { return kill(pid, 0) == 0; }

// Reads up to end of file, so it returns only once the writing side is closed; with a two-way
// channel the caller has to close its own write side first. The reference is held until the text
// has been copied into the returned string.
std::string ReadAll(Rux_Channel chan) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    Rux_ReadChars(chan, objPtr, -1, 0);
    std::string text = Text(objPtr);
    Rux_DecrRefCount(objPtr);
    return text;
}

TEST(CommandChannel, ReadsTheLastCommandsOutput) {
    TestInterp interp;
    const char *argv[] = {"echo", "a", "|", "tr", "a", "b", nullptr};
    // The count of 6 leaves out the closing null. The stream flags are named from the child's
    // side: RUX_STDOUT hands over the child's output, so the channel comes back readable.
    Rux_Channel chan = Rux_OpenCommandChannel(interp, 6, argv, RUX_STDOUT | RUX_STDERR);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(Rux_GetChannelMode(chan), RUX_READABLE);
    EXPECT_EQ(std::string(Rux_GetChannelType(chan)->typeName), "pipe");
    // echo writes "a" and a newline, tr turns the "a" into "b" and passes the newline through.
    EXPECT_EQ(ReadAll(chan), "b\n");
    EXPECT_EQ(Rux_Close(interp, chan), RUX_OK);
    // The caller's words are left as they were.
    EXPECT_STREQ(argv[2], "|");
}

TEST(CommandChannel, WritesTheFirstCommandsInputAndHalfCloses) {
    TestInterp interp;
    const char *argv[] = {"cat", nullptr};
    Rux_Channel chan =
        Rux_OpenCommandChannel(interp, 1, argv, RUX_STDIN | RUX_STDOUT | RUX_ENFORCE_MODE);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(Rux_GetChannelMode(chan), RUX_READABLE | RUX_WRITABLE);
    Rux_Write(chan, "xyz", 3);
    // cat ends only when its input does. Closing just the write side sends the buffered "xyz" and
    // then end of file; without it ReadAll would wait for a cat that is itself waiting. That is
    // why a failure here stops the test instead of going on to the read.
    ASSERT_EQ(Rux_CloseEx(interp, chan, RUX_CLOSE_WRITE), RUX_OK);
    EXPECT_EQ(ReadAll(chan), "xyz");
    EXPECT_EQ(Rux_Close(interp, chan), RUX_OK);
}

TEST(CommandChannel, EnforcedModeRejectsARedirectedStream) {
    TestInterp interp;
    struct Case {
        std::vector<const char *> words;
        int flags;
        const char *message;
    };
    const Case cases[] = {
        {{"echo", ">/dev/null"}, RUX_STDOUT | RUX_ENFORCE_MODE,
         "can't read output from command: standard output was redirected"},
        {{"cat", "</dev/null"}, RUX_STDIN | RUX_ENFORCE_MODE,
         "can't write input to command: standard input was redirected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The call wants a null-terminated array, but the case is const, so a copy gets the null.
        // The count still comes from c.words: two words are passed as 2, with three elements in
        // the array.
        std::vector<const char *> words = c.words;
        words.push_back(nullptr);
        EXPECT_EQ(Rux_OpenCommandChannel(interp, static_cast<int>(c.words.size()), words.data(),
                                         c.flags),
                  nullptr);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), "RUX OPERATION EXEC BADREDIRECT");
    }
    // Without enforcement the same pipeline is a channel with no output.
    const char *argv[] = {"echo", ">/dev/null", nullptr};
    Rux_Channel chan = Rux_OpenCommandChannel(interp, 2, argv, RUX_STDOUT);
    ASSERT_NE(chan, nullptr);
    // The redirection took the only stream that was asked for, so the channel can neither be read
    // nor written. It still stands for the pipeline and has to be closed.
    EXPECT_EQ(Rux_GetChannelMode(chan), 0);
    EXPECT_EQ(Rux_Close(interp, chan), RUX_OK);
}

TEST(CommandChannel, ProgramThatCannotRunLeavesNoChild) {
    // Children of earlier tests may still be running or unreaped (a closed
    // pipeline detaches what has not ended); take them all first so that
    // only a child left by this open could be found below.
    int status;
    // With options 0 each call blocks until some child ends, and the loop stops at -1, when no
    // child is left. A test that left behind a child which never ends would therefore hang here.
    while (waitpid(-1, &status, 0) > 0) {
    }
    TestInterp interp;
    const char *argv[] = {"no-such-program-rux", nullptr};
    EXPECT_EQ(Rux_OpenCommandChannel(interp, 1, argv, RUX_STDOUT), nullptr);
    EXPECT_EQ(interp.Result(), "couldn't execute \"no-such-program-rux\": no such file or directory");
    EXPECT_EQ(interp.ErrorCode(), "POSIX ENOENT {no such file or directory}");
    // Only -1 with ECHILD rules out a leftover child: 0 would mean one is still running, and a
    // positive id one that had ended without being reaped.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(CommandChannel, StreamsNotAskedForAreTheThreadsStandardChannels) {
    TestInterp interp;
    char path[] = "/tmp/rux-process-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Rux_Channel file = Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fd)),
                                           RUX_WRITABLE);
    ASSERT_NE(file, nullptr);
    Rux_Channel saved = Rux_GetStdChannel(RUX_STDERR);
    // RUX_STDERR is not among the flags of the open below, so the child inherits whatever the
    // thread's standard error channel is at that moment. The swap has to come before the open, and
    // the saved channel goes back once the pipeline is closed.
    Rux_SetStdChannel(file, RUX_STDERR);
    const char *argv[] = {"sh", "-c", "echo to-stderr >&2", nullptr};
    Rux_Channel chan = Rux_OpenCommandChannel(interp, 3, argv, RUX_STDOUT);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(Rux_Close(interp, chan), RUX_OK);
    Rux_SetStdChannel(saved, RUX_STDERR);
    char buf[32] = {};
    // The child's write moved the file offset it shares with fd, so a plain read would start at
    // the end of the text; pread at offset 0 does not depend on it. The count is nine characters
    // and a newline, and the zeroed buffer ends the string for the next check.
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "to-stderr\n");
    Rux_Close(nullptr, file);
    unlink(path);
}

TEST(CommandChannel, FailsQuietlyWithoutAnInterpreter) {
    const char *missing[] = {"no-such-program-rux", nullptr};
    EXPECT_EQ(Rux_OpenCommandChannel(nullptr, 1, missing, RUX_STDOUT), nullptr);
    // A bar with no command after it is a syntax error, found before there is anything to run.
    const char *syntax[] = {"echo", "|", nullptr};
    EXPECT_EQ(Rux_OpenCommandChannel(nullptr, 2, syntax, RUX_STDOUT), nullptr);
    const char *redirected[] = {"echo", ">/dev/null", nullptr};
    EXPECT_EQ(Rux_OpenCommandChannel(nullptr, 2, redirected, RUX_STDOUT | RUX_ENFORCE_MODE),
              nullptr);
    // A failing child's close has no interpreter to tell either.
    const char *failing[] = {"sh", "-c", "echo e >&2; exit 3", nullptr};
    Rux_Channel chan = Rux_OpenCommandChannel(nullptr, 3, failing, RUX_STDOUT | RUX_STDERR);
    ASSERT_NE(chan, nullptr);
    // The child both writes to standard error and exits with 3. With no interpreter to hold a
    // message, the return code is all that tells of the failure.
    EXPECT_EQ(Rux_Close(nullptr, chan), RUX_ERROR);
    int port;
    EXPECT_EQ(RuxSockGetPort(nullptr, "70000", "tcp", &port), RUX_ERROR);
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on
    // whatever network the test runs.
    EXPECT_EQ(Rux_OpenTcpClient(nullptr, 1, "no-such-host.invalid", nullptr, 0, 0), nullptr);
}

TEST(DetachedProcs, ReapingTakesEndedChildrenAndKeepsRunningOnes) {
    pid_t ended = fork();
    if (ended == 0) {
        // _exit skips the exit handlers and the flushing of stdio buffers that the child copied
        // from the test program; exit would run them a second time.
        _exit(0);
    }
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    // This also guards the kill below: a failed fork gives -1, and kill with -1 signals every
    // process the user may signal.
    ASSERT_GT(running, 0);
    Rux_Pid pids[] = {reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(ended)),
                      reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(running))};
    Rux_DetachPids(2, pids);
    // Wait for the first to end without reaping it.
    siginfo_t info;
    // Blocks until the child has ended, but WNOWAIT leaves it a zombie. The reaping call then has
    // something definite to collect; without this wait it could run too early and find the child
    // still alive.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    Rux_ReapDetachedProcs();
    EXPECT_FALSE(Exists(ended));
    EXPECT_TRUE(Exists(running));
    kill(running, SIGKILL);
    // SIGKILL takes effect at some later moment, so the end is awaited here too, again leaving the
    // zombie for the reaping call.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(running), &info, WEXITED | WNOWAIT), 0);
    Rux_ReapDetachedProcs();
    EXPECT_FALSE(Exists(running));
    // Nothing is left to reap: the list is empty again.
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(DetachedProcs, AnIdThatIsNoChildIsDropped) {
    // Our own id is no child of ours: the wait fails with ECHILD.
    Rux_Pid self = reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(getpid()));
    Rux_DetachPids(1, &self);
    Rux_ReapDetachedProcs();
    // The second call shows that the failed wait of the first did not leave the id in a state that
    // upsets later reaping. Getting through both calls is the whole check.
    Rux_ReapDetachedProcs();
    SUCCEED();
}

TEST(WaitPid, ReportsTheExitStatus) {
    pid_t child = fork();
    if (child == 0) {
        _exit(7);
    }
    int status = 0;
    Rux_Pid got = Rux_WaitPid(reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(child)), &status, 0);
    EXPECT_EQ(PidOf(got), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The first wait has already reaped the child, so its id names no child any more and the wait
    // fails with -1.
    EXPECT_EQ(PidOf(Rux_WaitPid(got, &status, 0)), -1);
}

TEST(NativeFiles, EveryDescriptorIsCloseOnExec) {
    RuxFile readEnd, writeEnd;
    ASSERT_EQ(RuxpCreatePipe(&readEnd, &writeEnd), 1);
    RuxFile temp = RuxpCreateTempFile("contents");
    ASSERT_NE(temp, nullptr);
    RuxFile opened = RuxpOpenFile("/dev/null", O_WRONLY);
    ASSERT_NE(opened, nullptr);
    for (RuxFile file : {readEnd, writeEnd, temp, opened}) {
        // A child that inherited a pipe's write end would keep it open, and the reader would never
        // see end of file. Both pipe ends and both ways of getting a file are checked.
        EXPECT_NE(fcntl(RuxFileDescriptor(file), F_GETFD) & FD_CLOEXEC, 0);
    }
    char buf[16] = {};
    // All 8 bytes arrive without a seek, so the temporary file is handed back positioned at its
    // start, ready to serve as a child's input.
    EXPECT_EQ(read(RuxFileDescriptor(temp), buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "contents");
    for (RuxFile file : {readEnd, writeEnd, temp, opened}) {
        EXPECT_EQ(RuxpCloseFile(file), 0);
    }
    // The standard descriptors are never closed.
    EXPECT_EQ(RuxpCloseFile(RuxFileOfDescriptor(1)), 0);
    // F_GETFD fails on a closed descriptor, so any other answer proves that descriptor 1 is still
    // open although the close reported success.
    EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST(NativeFiles, TempFileNameIsFreshAndAbsent) {
    Rux_Obj *first = RuxpTempFileName();
    Rux_Obj *second = RuxpTempFileName();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(Text(first), Text(second));
    EXPECT_NE(access(Rux_GetString(first), F_OK), 0);
    // Each name arrives with a reference that belongs to the caller: the test drops one without
    // ever having taken one.
    Rux_DecrRefCount(first);
    Rux_DecrRefCount(second);
}

// ------------------------------------------------------------------- tcp

struct Accepted {
    // Stays null until OnAccept has run, so the polling loop in the server test uses it as its
    // sign that a connection arrived.
    Rux_Channel chan = nullptr;
    std::string address;
    int port = 0;
};

// data is the Accepted given to Rux_OpenTcpServer, which must therefore live as long as the server
// can accept. The address is copied into a string, so nothing depends on how long the caller's
// buffer lasts.
void OnAccept(Rux_ClientData data, Rux_Channel chan, char *address, int port) {
    auto *accepted = static_cast<Accepted *>(data);
    accepted->chan = chan;
    accepted->address = address;
    accepted->port = port;
}

int PortOf(Rux_Interp *interp, Rux_Channel chan) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_GetChannelOption(interp, chan, "-sockname", &ds);
    int argc;
    const char **argv;
    int port = -1;
    if (Rux_SplitList(nullptr, Rux_DStringValue(&ds), &argc, &argv) == RUX_OK) {
        // The port is the last element of the -sockname list, so it is found from the end. It is
        // read before argv is freed; a value that does not parse as a list leaves port at -1.
        port = atoi(argv[argc - 1]);
        Rux_Free(reinterpret_cast<char *>(argv));
    }
    Rux_DStringFree(&ds);
    return port;
}

TEST(Tcp, ServerHandsEachConnectionToItsAcceptProcedure) {
    TestInterp interp;
    Accepted accepted;
    // Port 0 lets the system choose a free port, so the test cannot clash with another program.
    // PortOf then reads back the one chosen.
    Rux_Channel server = Rux_OpenTcpServer(interp, 0, "127.0.0.1", OnAccept, &accepted);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Rux_GetChannelMode(server), 0);
    int port = PortOf(interp, server);
    ASSERT_GT(port, 0);
    Rux_Channel client = Rux_OpenTcpClient(interp, port, "127.0.0.1", nullptr, 0, 0);
    ASSERT_NE(client, nullptr);
    // The accept procedure runs from the event loop, so events have to be served here. Each of up
    // to 1000 turns polls without blocking and sleeps a millisecond, which ends the wait after
    // about a second instead of hanging.
    for (int i = 0; i < 1000 && accepted.chan == nullptr; i++) {
        Rux_DoOneEvent(RUX_ALL_EVENTS | RUX_DONT_WAIT);
        usleep(1000);
    }
    ASSERT_NE(accepted.chan, nullptr);
    EXPECT_EQ(accepted.address, "127.0.0.1");
    EXPECT_GT(accepted.port, 0);
    Rux_Write(client, "ping\n", 5);
    // Without the flush the five bytes could stay in the client's buffer while the read below
    // blocks. That read counts 4, since the newline is not part of the line.
    Rux_Flush(client);
    Rux_Obj *line = Rux_NewObj();
    Rux_IncrRefCount(line);
    EXPECT_EQ(Rux_GetsObj(accepted.chan, line), 4);
    EXPECT_EQ(Text(line), "ping");
    Rux_DecrRefCount(line);
    EXPECT_EQ(Rux_Close(nullptr, accepted.chan), RUX_OK);
    EXPECT_EQ(Rux_Close(nullptr, client), RUX_OK);
    EXPECT_EQ(Rux_Close(nullptr, server), RUX_OK);
}

TEST(Tcp, ClientToAClosedPortIsRefused) {
    TestInterp interp;
    // A port bound but never listened on refuses connections, and stays
    // ours for the whole test: a port merely closed could be taken by any
    // other program on the machine before the client tries it.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // The bind left the port at 0 for the system to fill in; getsockname overwrites address with
    // the port really given, in network byte order.
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    EXPECT_EQ(Rux_OpenTcpClient(interp, port, "127.0.0.1", nullptr, 0, 0), nullptr);
    EXPECT_EQ(interp.Result(), "couldn't open socket: connection refused");
    close(holder);
}

TEST(Tcp, MakeClientChannelWrapsAConnectedDescriptor) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Rux_Channel chan =
        Rux_MakeTcpClientChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fds[0])));
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(std::string(Rux_GetChannelType(chan)->typeName), "tcp");
    EXPECT_EQ(Rux_GetChannelMode(chan), RUX_READABLE | RUX_WRITABLE);
    Rux_Write(chan, "a\n", 2);
    Rux_Flush(chan);
    char buf[8] = {};
    // The channel writes lines with CRLF.
    EXPECT_EQ(read(fds[1], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a\r\n");
    EXPECT_EQ(Rux_Close(nullptr, chan), RUX_OK);
    close(fds[1]);
}

TEST(Tcp, SockGetPortTakesNumbersAndServiceNames) {
    TestInterp interp;
    struct Case {
        const char *text;
        int code;
        int port;
        const char *message;
    };
    const Case cases[] = {
        {"0", RUX_OK, 0, ""},
        {"65535", RUX_OK, 65535, ""},
        {"65536", RUX_ERROR, 0, "couldn't open socket: port number too high"},
        {"-1", RUX_ERROR, 0, "couldn't open socket: port number too low"},
        {"0x50", RUX_OK, 80, ""},
        {"echo", RUX_OK, 7, ""},
        {"bogus-service-rux", RUX_ERROR, 0, "expected integer but got \"bogus-service-rux\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the message of the case before, so that an error row cannot pass on leftover
        // text. The port of an error row is not compared.
        Rux_ResetResult(interp);
        int port = 0;
        EXPECT_EQ(RuxSockGetPort(interp, c.text, "tcp", &port), c.code);
        if (c.code == RUX_OK) {
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(interp.Result(), c.message);
        }
    }
}

TEST(HostName, IsTheSameOnEveryCall) {
    const char *first = Rux_GetHostName();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(std::string(first), "");
    EXPECT_EQ(std::string(first), std::string(Rux_GetHostName()));
}

} // namespace
