// filechannel.cpp - file channels from the C side: descriptors made
// close-on-exec, permissions of new files, descriptors the event loop cannot
// watch, standard I/O streams, and waiting for one descriptor.
#include "support.h"
#include "unixInt.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using testsupport::TestInterp;

namespace {

// Returns the descriptor that serves one direction of a channel. The handle is pointer-sized and
// carries the number itself, so it goes back through intptr_t before it is narrowed to int. The
// direction must be one the channel was opened for; a refusal is recorded, but the function still
// returns.
int Descriptor(Rux_Channel chan, int direction) {
    Rux_ClientData handle;
    EXPECT_EQ(Rux_GetChannelHandle(chan, direction, &handle), RUX_OK);
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// Only builds a name and creates nothing. The process id keeps test runs at the same time apart,
// so with TMPDIR unset and process 123 the tail "-perm" gives /tmp/filechannel-123-perm.
std::string TempPath(const char *tail) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/filechannel-" + std::to_string(getpid()) +
           tail;
}

int Eval(Rux_Interp *interp, const std::string &script) {
    return Rux_EvalEx(interp, script.c_str(), -1, 0);
}

TEST(FileChannel, DescriptorsAreCloseOnExecFromTheStart) {
    TestInterp interp;
    std::string path = TempPath("-cloexec");
    ASSERT_EQ(Eval(interp, "set f [open " + path + " w]"), RUX_OK) << interp.Result();
    // The set command answers with the channel's name, so the lookup has to come before another
    // script replaces the result.
    Rux_Channel f = Rux_GetChannel(interp, interp.Result().c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fcntl(Descriptor(f, RUX_WRITABLE), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(Eval(interp, "close $f; chan pipe"), RUX_OK) << interp.Result();
    std::string names = interp.Result();
    // The pipe's result is a list of two names, the read end first, and the first space parts
    // them.
    std::string rname = names.substr(0, names.find(' '));
    std::string wname = names.substr(names.find(' ') + 1);
    Rux_Channel r = Rux_GetChannel(interp, rname.c_str(), nullptr);
    Rux_Channel w = Rux_GetChannel(interp, wname.c_str(), nullptr);
    EXPECT_TRUE(fcntl(Descriptor(r, RUX_READABLE), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(Descriptor(w, RUX_WRITABLE), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(Eval(interp, "close " + rname + "; close " + wname), RUX_OK);
    unlink(path.c_str());
}

TEST(FileChannel, NewFilesTakeTheGivenPermissions) {
    struct Case {
        const char *permissions;
        mode_t mode;
    };
    // Decimal 416 is 6*64 + 4*8, the same as octal 0640. No mode here has a bit in common with the
    // umask of 022, so each must arrive unchanged.
    const Case cases[] = {{"0640", 0640}, {"416", 0640}, {" 0600", 0600}, {"0o604", 0604}};
    mode_t old = umask(022);
    TestInterp interp;
    for (const Case &c : cases) {
        std::string path = TempPath("-perm");
        // The system applies a mode only when open creates the file, and the cases share one path.
        unlink(path.c_str());
        ASSERT_EQ(Eval(interp, "close [open " + path + " w {" + c.permissions + "}]"), RUX_OK)
            << interp.Result();
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.permissions;
        unlink(path.c_str());
    }
    umask(old);
}

TEST(FileChannel, DescriptorsTheEventLoopCannotWatchAreRefused) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct rlimit wanted = limit;
    // A descriptor must be below the soft limit, so number 70000 needs a limit of 70001. The
    // result of setrlimit goes unchecked because the fcntl below shows whether the number can be
    // had.
    if (wanted.rlim_cur < 70001 && (wanted.rlim_max == RLIM_INFINITY || wanted.rlim_max > 70001)) {
        wanted.rlim_cur = 70001;
        setrlimit(RLIMIT_NOFILE, &wanted);
    }
    int big = fcntl(0, F_DUPFD_CLOEXEC, 70000);
    if (big < 0) {
        setrlimit(RLIMIT_NOFILE, &limit);
        GTEST_SKIP() << "no descriptor at 70000 allowed here";
    }
    // A refused descriptor gets no channel to own it, so the test closes it itself.
    EXPECT_EQ(Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(big)),
                                  RUX_READABLE),
              nullptr);
    close(big);

    // Fill every descriptor below 65536 so that open has to go above.
    TestInterp interp;
    std::string path = TempPath("-big");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<int> fillers;
    // Each call takes the lowest free descriptor. The first one at 65536 or above ends the loop
    // without being recorded, and it stays open until the range loop further down closes it.
    for (int d; (d = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0 && d < 65536;) {
        fillers.push_back(d);
    }
    EXPECT_EQ(Eval(interp, "open " + path), RUX_ERROR);
    // The text is copied while the table is full and compared once the descriptors are free again.
    std::string result = interp.Result();
    for (int d : fillers) {
        close(d);
    }
    // Most of these numbers were never open; close then merely fails with EBADF.
    for (int d = 65536; d < 70001; d++) {
        close(d);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(result, "couldn't open \"" + path +
                          "\": descriptor beyond the 65536 the event loop can watch");
    EXPECT_EQ(interp.ErrorCode(), "POSIX EMFILE {too many open files}");
    unlink(path.c_str());
}

TEST(FileChannel, MakingAChannelOfModeZeroGivesNone) {
    // Descriptor 1 is standard output, so what is put to the test is the mode, which names neither
    // direction.
    EXPECT_EQ(Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(intptr_t{1}), 0), nullptr);
}

TEST(FileChannel, StandardStreamsOfChannels) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "lassign [chan pipe] r w; set r"), RUX_OK);
    std::string r = interp.Result();
    Rux_ClientData file = nullptr;
    struct Case {
        // "R" is replaced in the loop by the name of the pipe's read channel, which is known only
        // at run time.
        const char *name;
        int forWriting;
        const char *message;
        const char *code;
    };
    const Case cases[] = {
        {"nosuch", 0, "can not find channel named \"nosuch\"", "RUX LOOKUP CHANNEL nosuch"},
        {"R", 1, "\"R\" wasn't opened for writing", "RUX VALUE CHANNEL NOT_WRITABLE"},
    };
    for (const Case &c : cases) {
        std::string name = std::string(c.name) == "R" ? r : c.name;
        EXPECT_EQ(Rux_GetOpenFile(interp, name.c_str(), c.forWriting, 0, &file), RUX_ERROR);
        std::string message = c.message;
        if (name == r) {
            message.replace(message.find('R'), 1, r);
        }
        EXPECT_EQ(interp.Result(), message);
        EXPECT_EQ(interp.ErrorCode(), c.code);
    }
    // Closing the write end pushes the line into the pipe, where it waits until the stream reads
    // it.
    ASSERT_EQ(Eval(interp, "puts $w hello; close $w"), RUX_OK);
    ASSERT_EQ(Rux_GetOpenFile(interp, r.c_str(), 0, 0, &file), RUX_OK) << interp.Result();
    char line[16] = {0};
    ASSERT_NE(fgets(line, sizeof(line), static_cast<FILE *>(file)), nullptr);
    EXPECT_STREQ(line, "hello\n");
    // The channel closes the descriptor; the stream then only frees itself.
    EXPECT_EQ(Eval(interp, "close $r"), RUX_OK);
    fclose(static_cast<FILE *>(file));
}

TEST(FileChannel, WaitingForOneDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A timeout of 0 only looks, 30 expires with nothing ready, and -1 waits without limit. The
    // calls with -1 therefore ask for a condition that already holds: an empty pipe has room for
    // writing, and later one byte is there to read.
    EXPECT_EQ(RuxUnixWaitForFile(fds[0], RUX_READABLE, 0), 0);
    EXPECT_EQ(RuxUnixWaitForFile(fds[0], RUX_READABLE, 30), 0);
    EXPECT_EQ(RuxUnixWaitForFile(fds[1], RUX_WRITABLE | RUX_READABLE, -1), RUX_WRITABLE);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(RuxUnixWaitForFile(fds[0], RUX_READABLE | RUX_EXCEPTION, -1), RUX_READABLE);
    close(fds[0]);
    close(fds[1]);
}

TEST(FileChannelDeathTest, WaitingForAnUnwatchableDescriptorPanics) {
    // The death test runs the call in a child process, so the panic ends only that child. The
    // descriptor need not be open, as its number alone is refused.
    EXPECT_DEATH(RuxUnixWaitForFile(70000, RUX_READABLE, 0),
                 "RuxUnixWaitForFile can't handle file id 70000");
}

} // namespace
