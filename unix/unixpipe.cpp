// unixpipe.cpp - native files of the pipeline code, temporary files, OS
// pipes, starting one child process, waiting for children, and the "pipe"
// channel that wraps a running pipeline.
//
// Between fork and exec the child may share its address space's locks with
// threads that no longer exist in it, so it calls only async-signal-safe
// operations: the parent resolves every descriptor, converts every word,
// searches the program path and formats the failure reports before forking;
// the child only moves descriptors, resets signals, tries the prepared
// paths and writes a prepared report behind a hand-made decimal number.
#include "interp/builtins.h"
#include "fs/fsInt.h"
#include "io/ioInt.h"
#include "unixInt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Starts child processes for pipelines and presents a running pipeline to scripts as a channel.
// RuxpCreateProcess fills a ChildPlan and forks; RunChild carries the plan out in the child and
// answers over a close-on-exec pipe, where silence means that the program started and text means
// why it did not. RuxpCreateCommandChannel then puts the pipeline's files and process ids into a
// PipeState, which the channel procedures use until PipeClose2Proc waits for the children or
// detaches them and frees it. A RuxFile stands for one descriptor throughout, and the descriptors
// made here are close-on-exec, so a child keeps only what was placed on 0, 1 and 2.
extern char **environ;

namespace {

// The state behind one pipeline channel. It owns its files and the pid array; a file pointer turns
// null once that side is closed, so a half-closed pipeline is told by its null members.
struct PipeState {
    Rux_Channel channel;
    RuxFile inFile;    /* read end of the last command's output, or null */
    RuxFile outFile;   /* write end of the first command's input, or null */
    RuxFile errorFile; /* the temporary file collecting standard error */
    int numPids;
    // Memory from Rux_Alloc's family, released with Rux_Free. RuxGetAndDetachPids may release it
    // early and then sets numPids to 0, which tells the close procedure to leave it alone.
    Rux_Pid *pidPtr;
    // Not only a mode flag: it also decides whether closing the channel waits for the children.
    int isNonBlocking;
};

// Limit for a whole report, digits included, shared by the child's writer and the parent's reader.
// It is below the 512 bytes POSIX grants for an atomic pipe write, so the report goes out in one
// piece.
constexpr int kMaxReport = 223;

int FdOf(RuxFile file) { return RuxFileDescriptor(file); }

// Writes the whole buffer, retrying interrupted and partial writes: both
// async-signal-safe, so the child may use it.
bool WriteAll(int fd, const char *buf, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, buf, length);
        if (n < 0) {
            // A signal before any byte was written is no failure. After a partial write, say 4 of
            // 10 bytes, the loop goes on with the remaining 6; on false, errno still holds the
            // cause.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buf += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The child's report: the error number in decimal, then the message.  No
// printf: it may lock or allocate.
[[noreturn]] void ReportAndExit(int reportFd, int errorNumber, const char *message, size_t length) {
    char digits[16];
    int n = 0;
    unsigned value = static_cast<unsigned>(errorNumber < 0 ? 0 : errorNumber);
    do {
        // Digits come out lowest first, so they are stored backwards and reversed below: 13 is
        // stored as '3', '1' and sent as "13". The do loop makes 0 yield one digit.
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    char out[kMaxReport + 16];
    size_t pos = 0;
    while (n > 0) {
        out[pos++] = digits[--n];
    }
    // Cuts the message so that digits and text together stay within kMaxReport. The message must
    // not begin with a digit, since the parent takes the leading digits as the error number.
    if (length > kMaxReport - pos) {
        length = kMaxReport - pos;
    }
    memcpy(out + pos, message, length);
    pos += length;
    if (!WriteAll(reportFd, out, pos)) {
        // Rux_Panic formats and allocates; the parent sees the missing
        // report as a failed exec with no reason, which is the best left.
        _exit(1);
    }
    // _exit and not exit: the exit handlers and unflushed stdio buffers are copies of the parent's
    // and must not be run or written a second time.
    _exit(1);
}

// An ignored signal stays ignored across exec. Without this the program would inherit, for one,
// the ignored SIGPIPE that RuxpInitPlatform sets, and would not stop when its reader goes away.
constexpr int kResetSignals[] = {SIGABRT, SIGALRM, SIGFPE,  SIGHUP,  SIGILL,  SIGINT,
                                 SIGPIPE, SIGQUIT, SIGSEGV, SIGTERM, SIGUSR1, SIGUSR2,
                                 SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};

// Everything the child needs, made by the parent.
struct ChildPlan {
    int fds[3];                        /* source for 0, 1, 2; -1: close it */
    // When true, fds[2] is not used: descriptor 2 becomes a copy of 1 after 1 is in place.
    bool joinErrorToOutput;
    int reportFd;
    std::vector<std::string> words;    /* in the system encoding */
    // Pointers into words, closed by a null pointer. words must not change once these are taken.
    std::vector<char *> argv;
    std::vector<std::string> paths;    /* where execve tries the program */
    // Slot 1 is null until the child enters the path that failed with ENOEXEC; the allocation is
    // thus done before the fork.
    std::vector<char *> shellArgv;     /* "sh" path args..., for ENOEXEC */
    std::string setupMessage;
    std::string execMessage;
};

// Runs in the forked child and never returns: it ends in a successful execve or in ReportAndExit.
// Descriptors come first, then signals, then the program.
[[noreturn]] void RunChild(ChildPlan &plan) {
    // A source below 3 that is not its own target would be overwritten by
    // an earlier dup2; lift it out of the way first.
    for (int i = 0; i < 3; i++) {
        int fd = plan.fds[i];
        if (fd >= 0 && fd < 3 && fd != i) {
            // Swapped outputs show the need: with fds {0, 2, 1}, copying 2 onto 1 would destroy
            // the source for 2. Lifted, the list becomes for instance {0, 5, 6}. The lifted copies
            // are close-on-exec, so the program does not see them.
            int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (lifted < 0) {
                ReportAndExit(plan.reportFd, errno, plan.setupMessage.data(),
                              plan.setupMessage.size());
            }
            // Later entries with the same source follow it, because that number may be overwritten
            // before their turn. Earlier ones need no change: an earlier entry still below 3 is
            // its own target.
            for (int j = i; j < 3; j++) {
                if (plan.fds[j] == fd) {
                    plan.fds[j] = lifted;
                }
            }
        }
    }
    int last = plan.joinErrorToOutput ? 2 : 3;
    for (int target = 0; target < last; target++) {
        int fd = plan.fds[target];
        if (fd < 0) {
            close(target);
            continue;
        }
        if (fd != target && dup2(fd, target) < 0) {
            ReportAndExit(plan.reportFd, errno, plan.setupMessage.data(), plan.setupMessage.size());
        }
        // dup2 clears close-on-exec on the copy it makes, but a descriptor already in its place is
        // not copied. Its flag is cleared by hand, or the program would start with that stream
        // closed.
        if (fd == target) {
            int flags = fcntl(target, F_GETFD);
            if (flags >= 0) {
                fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
            }
        }
    }
    if (plan.joinErrorToOutput) {
        // Done after the loop so that 2 follows the new standard output, not the one inherited
        // from the parent. Both then share one file offset and do not overwrite each other.
        if (dup2(1, 2) < 0) {
            ReportAndExit(plan.reportFd, errno, plan.setupMessage.data(), plan.setupMessage.size());
        }
        int flags = fcntl(2, F_GETFD);
        if (flags >= 0) {
            fcntl(2, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
    for (int sig : kResetSignals) {
        signal(sig, SIG_DFL);
    }
    // The search execvp makes, over paths the parent built: ENOENT-like
    // failures go on to the next directory, EACCES is remembered and wins
    // over them, anything else ends the search.
    int failure = ENOENT;
    bool sawAccess = false;
    for (std::string &path : plan.paths) {
        // execve returns only on failure, so whatever follows deals with an error.
        execve(path.data(), plan.argv.data(), environ);
        int err = errno;
        // The file is executable but in no format the kernel knows, typically a script without a
        // "#!" line. The shell gets it as its script: words {"foo", "a"} found in /usr/bin run as
        // sh /usr/bin/foo a.
        if (err == ENOEXEC) {
            plan.shellArgv[1] = path.data();
            execve("/bin/sh", plan.shellArgv.data(), environ);
            failure = errno;
            break;
        }
        if (err == EACCES) {
            sawAccess = true;
            continue;
        }
        if (err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT) {
            failure = err;
            continue;
        }
        // Any other error, such as E2BIG, concerns a program that was found, so it is reported
        // itself, even if an earlier directory gave EACCES.
        failure = err;
        sawAccess = false;
        break;
    }
    if (sawAccess) {
        failure = EACCES;
    }
    ReportAndExit(plan.reportFd, failure, plan.execMessage.data(), plan.execMessage.size());
}

// The directories of PATH to try for a program name without a slash.
void BuildPaths(const std::string &program, std::vector<std::string> &paths) {
    // An empty name is tried as it is, so that execve rejects it; joined to a directory it would
    // name the directory itself.
    if (program.empty()) {
        paths.push_back(program);
        return;
    }
    if (program.find('/') != std::string::npos) {
        paths.push_back(program);
        return;
    }
    const char *search = getenv("PATH");
    // The fallback serves only an unset PATH. One that is set but empty is a single empty entry,
    // which means the current directory.
    std::string list = search != nullptr ? search : "/bin:/usr/bin";
    size_t start = 0;
    while (true) {
        size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos
                                                                         : colon - start);
        // An empty entry stands for the current directory: "/bin::/usr/bin" with program ls gives
        // "/bin/ls", "ls" and "/usr/bin/ls", in that order.
        paths.push_back(dir.empty() ? program : dir + "/" + program);
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
}

// The descriptor a child gets for a stream left null: the thread's standard
// channel of that kind, looked up here, never in the child.
int StdDescriptor(RuxFile file, int kind) {
    if (file != nullptr) {
        return FdOf(file);
    }
    Rux_Channel channel = Rux_GetStdChannel(kind);
    // With no such channel, or one without a descriptor, the result is -1 and RunChild closes that
    // stream in the child.
    if (channel == nullptr) {
        return -1;
    }
    RuxFile std = RuxpMakeFile(channel, kind == RUX_STDIN ? RUX_READABLE : RUX_WRITABLE);
    return std == nullptr ? -1 : FdOf(std);
}

void PipeNotify(Rux_ClientData clientData, int mask) {
    Rux_NotifyChannel(static_cast<PipeState *>(clientData)->channel, mask);
}

// Returns 0 or an errno value. The mode is recorded only after both descriptors took it, since the
// close procedure relies on the record.
int PipeBlockModeProc(Rux_ClientData instanceData, int mode) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    if (psPtr->inFile != nullptr && RuxUnixSetBlockingMode(FdOf(psPtr->inFile), mode) < 0) {
        return errno;
    }
    if (psPtr->outFile != nullptr && RuxUnixSetBlockingMode(FdOf(psPtr->outFile), mode) < 0) {
        return errno;
    }
    psPtr->isNonBlocking = mode == RUX_MODE_NONBLOCKING;
    return 0;
}

// Flags of 0 close the whole pipeline; otherwise only the named side is closed and the state lives
// on. Closing the write side alone lets the first command see end of file while its output can
// still be read.
int PipeClose2Proc(Rux_ClientData instanceData, Rux_Interp *interp, int flags) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    int errorCode = 0;
    if ((flags == 0 || (flags & RUX_CLOSE_READ)) && psPtr->inFile != nullptr) {
        if (RuxpCloseFile(psPtr->inFile) < 0) {
            errorCode = errno;
        } else {
            // A null member keeps a later full close from closing this number again, when it may
            // already belong to another file.
            psPtr->inFile = nullptr;
        }
    }
    if ((flags == 0 || (flags & RUX_CLOSE_WRITE)) && psPtr->outFile != nullptr && errorCode == 0) {
        if (RuxpCloseFile(psPtr->outFile) < 0) {
            errorCode = errno;
        } else {
            psPtr->outFile = nullptr;
        }
    }
    // A half close ends here: the children may still be running, and the channel still needs
    // psPtr.
    if (flags != 0) {
        return errorCode;
    }
    int result = 0;
    if (psPtr->isNonBlocking || RuxInExit()) {
        // Nobody waits for these: the next pipeline start reaps them.
        Rux_DetachPids(psPtr->numPids, psPtr->pidPtr);
        Rux_ReapDetachedProcs();
        if (psPtr->errorFile != nullptr) {
            RuxpCloseFile(psPtr->errorFile);
        }
    } else {
        Rux_Channel errChan = nullptr;
        if (psPtr->errorFile != nullptr) {
            // The collected standard error is handed over as a channel for reading, so that its
            // text can become part of the outcome of the close.
            errChan = Rux_MakeFileChannel(
                reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(FdOf(psPtr->errorFile))),
                RUX_READABLE);
            if (errChan == nullptr) {
                RuxpCloseFile(psPtr->errorFile);
            }
        }
        result = RuxCleanupChildren(interp, psPtr->numPids, psPtr->pidPtr, errChan);
    }
    // After RuxGetAndDetachPids the count is 0 and the array is already freed.
    if (psPtr->numPids != 0) {
        Rux_Free(reinterpret_cast<char *>(psPtr->pidPtr));
    }
    Rux_Free(reinterpret_cast<char *>(psPtr));
    // A failure to close a descriptor takes precedence over what the children's exit produced.
    return errorCode != 0 ? errorCode : result;
}

// Returns the number of bytes read, 0 at end of file, or -1 with the cause in errorCodePtr. In
// nonblocking mode EAGAIN also comes back this way; only an interrupted read is repeated.
int PipeInputProc(Rux_ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    *errorCodePtr = 0;
    ssize_t n;
    do {
        n = read(FdOf(psPtr->inFile), buf, static_cast<size_t>(toRead));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    return static_cast<int>(n);
}

// One write only, unlike WriteAll: a short count goes back to the caller, which must offer the
// rest again. Looping here would turn a full pipe in nonblocking mode into a busy wait.
int PipeOutputProc(Rux_ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    *errorCodePtr = 0;
    ssize_t n;
    do {
        n = write(FdOf(psPtr->outFile), buf, static_cast<size_t>(toWrite));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    return static_cast<int>(n);
}

// Splits one mask between two descriptors: for readable plus writable, inFile is watched for
// reading and outFile for writing. A side with nothing left to watch loses its handler, so a mask
// of 0 removes both.
void PipeWatchProc(Rux_ClientData instanceData, int mask) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    if (psPtr->inFile != nullptr) {
        int newmask = mask & (RUX_READABLE | RUX_EXCEPTION);
        if (newmask != 0) {
            Rux_CreateFileHandler(FdOf(psPtr->inFile), newmask, PipeNotify, psPtr);
        } else {
            Rux_DeleteFileHandler(FdOf(psPtr->inFile));
        }
    }
    if (psPtr->outFile != nullptr) {
        int newmask = mask & (RUX_WRITABLE | RUX_EXCEPTION);
        if (newmask != 0) {
            Rux_CreateFileHandler(FdOf(psPtr->outFile), newmask, PipeNotify, psPtr);
        } else {
            Rux_DeleteFileHandler(FdOf(psPtr->outFile));
        }
    }
}

// Fails for a direction the pipeline was not opened for and for one closed since; both show as a
// null file.
int PipeGetHandleProc(Rux_ClientData instanceData, int direction, Rux_ClientData *handlePtr) {
    auto *psPtr = static_cast<PipeState *>(instanceData);
    RuxFile file = direction == RUX_READABLE   ? psPtr->inFile
                   : direction == RUX_WRITABLE ? psPtr->outFile
                                               : nullptr;
    if (file == nullptr) {
        return RUX_ERROR;
    }
    *handlePtr = reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(FdOf(file)));
    return RUX_OK;
}

// The address of this table also serves as the mark of a pipeline channel: RuxGetAndDetachPids and
// Rux_PidObjCmd compare against it before they treat the instance data as a PipeState.
const Rux_ChannelType pipeChannelType = {
    "pipe",           RUX_CHANNEL_VERSION_5, RUX_CLOSE2PROC,
    PipeInputProc,    PipeOutputProc,        nullptr,
    nullptr,          nullptr,               PipeWatchProc,
    PipeGetHandleProc, PipeClose2Proc,       PipeBlockModeProc,
    nullptr,          nullptr,               nullptr,
    nullptr,          nullptr,
};

RuxFile FileOfFd(int fd) { return RuxFileOfDescriptor(fd); }

// A Rux_Pid carries the process id inside a pointer-sized value, so it is cast back to an integer
// here. Detached pipelines have a count of 0 and give an empty list.
Rux_Obj *PidList(const PipeState *psPtr) {
    Rux_Obj *listPtr = Rux_NewObj();
    for (int i = 0; i < psPtr->numPids; i++) {
        Rux_ListObjAppendElement(
            nullptr, listPtr,
            Rux_NewWideIntObj(static_cast<Rux_WideInt>(reinterpret_cast<intptr_t>(psPtr->pidPtr[i]))));
    }
    return listPtr;
}

} // namespace

extern "C" {

// The result refers to the channel's own descriptor, not to a duplicate: closing either one closes
// both. Null means the channel has no descriptor for this direction.
RuxFile RuxpMakeFile(Rux_Channel channel, int direction) {
    Rux_ClientData data;
    if (Rux_GetChannelHandle(channel, direction, &data) != RUX_OK) {
        return nullptr;
    }
    return FileOfFd(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

RuxFile RuxpOpenFile(const char *fname, int mode) {
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, fname, -1, &ds);
    // The permission bits matter only when mode holds O_CREAT, and the umask still reduces them.
    // O_CLOEXEC keeps the file out of children started for other purposes.
    int fd = open(native, mode | O_CLOEXEC, 0666);
    Rux_DStringFree(&ds);
    if (fd < 0) {
        return nullptr;
    }
    // Output goes after what the file holds, unless every write appends
    // anyway: so "2>>" appends once, at open time.
    if ((mode & (O_WRONLY | O_RDWR)) != 0 && (mode & O_APPEND) == 0) {
        // Moves the offset once; it does not make later writes append. A file opened just for
        // reading stays at its start.
        lseek(fd, 0, SEEK_END);
    }
    return FileOfFd(fd);
}

// With null contents the file is left empty; otherwise it holds the text in the system encoding.
// On failure it returns null with errno telling why.
RuxFile RuxpCreateTempFile(const char *contents) {
    int fd = RuxUnixOpenTemporaryFile(nullptr, nullptr, nullptr, nullptr);
    if (fd < 0) {
        return nullptr;
    }
    if (contents != nullptr) {
        Rux_DString ds;
        const char *native = Rux_UtfToExternalDString(nullptr, contents, -1, &ds);
        bool written = WriteAll(fd, native, static_cast<size_t>(Rux_DStringLength(&ds)));
        // Freeing the string and closing the file may both change errno, so the cause of the
        // failed write is kept aside and put back.
        int saved = errno;
        Rux_DStringFree(&ds);
        if (!written) {
            close(fd);
            errno = saved;
            return nullptr;
        }
        // A child given this descriptor shares its offset; without the rewind it would start at
        // the end and read nothing.
        lseek(fd, 0, SEEK_SET);
    }
    return FileOfFd(fd);
}

// Obtains a name by creating a temporary file and removing it again, so no file is left behind.
// The returned object carries one reference, which the caller must drop; null means no file could
// be created.
Rux_Obj *RuxpTempFileName(void) {
    Rux_Obj *nameObj = Rux_NewObj();
    Rux_IncrRefCount(nameObj);
    int fd = RuxUnixOpenTemporaryFile(nullptr, nullptr, nullptr, nameObj);
    if (fd < 0) {
        Rux_DecrRefCount(nameObj);
        return nullptr;
    }
    Rux_DString ds;
    unlink(Rux_UtfToExternalDString(nullptr, Rux_GetString(nameObj), -1, &ds));
    Rux_DStringFree(&ds);
    close(fd);
    return nameObj;
}

// Returns 1 for success and 0 for failure, not RUX_OK or RUX_ERROR. Close-on-exec matters for end
// of file: if another child kept a copy of the write end, the reader would wait for as long as
// that child lives.
int RuxpCreatePipe(RuxFile *readPipe, RuxFile *writePipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        return 0;
    }
    *readPipe = FileOfFd(fds[0]);
    *writePipe = FileOfFd(fds[1]);
    return 1;
}

int RuxpCloseFile(RuxFile file) {
    int fd = FdOf(file);
    // The process's own standard streams stay open, and the call counts as a success; pipelines
    // may well be using them directly.
    if (fd >= 0 && fd <= 2) {
        return 0;
    }
    // The handler goes before the descriptor, because the system may give the same number to the
    // next file opened.
    Rux_DeleteFileHandler(fd);
    return close(fd);
}

// Returns only once the child's exec has succeeded or failed, so a missing program is an error
// here and not a strange exit later. pidPtr is written only on success.
int RuxpCreateProcess(Rux_Interp *interp, int argc, const char **argv, RuxFile inputFile,
                      RuxFile outputFile, RuxFile errorFile, Rux_Pid *pidPtr) {
    int reportPipe[2];
    if (pipe2(reportPipe, O_CLOEXEC) < 0) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultIfInterp(interp, {"couldn't create pipe: ", message});
        return RUX_ERROR;
    }
    // The child moves descriptors onto 0, 1 and 2; the report pipe must
    // not be one of them.
    for (int &fd : reportPipe) {
        if (fd < 3) {
            int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (lifted >= 0) {
                close(fd);
                fd = lifted;
            }
        }
    }

    ChildPlan plan;
    // The same file for both streams asks for a join. The -1 then put in fds[2] does not mean
    // close: RunChild stops its loop before 2 and copies 1 there.
    plan.joinErrorToOutput = errorFile != nullptr && errorFile == outputFile;
    plan.fds[0] = StdDescriptor(inputFile, RUX_STDIN);
    plan.fds[1] = StdDescriptor(outputFile, RUX_STDOUT);
    plan.fds[2] = plan.joinErrorToOutput ? -1 : StdDescriptor(errorFile, RUX_STDERR);
    plan.reportFd = reportPipe[1];
    plan.words.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; i++) {
        Rux_DString ds;
        Rux_UtfToExternalDString(nullptr, argv[i], -1, &ds);
        plan.words.emplace_back(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds)));
        Rux_DStringFree(&ds);
    }
    // The pointers are taken in a second pass, when words is complete; a vector that grew in
    // between could move the strings and leave the pointers dangling.
    for (std::string &word : plan.words) {
        plan.argv.push_back(word.data());
    }
    plan.argv.push_back(nullptr);
    BuildPaths(plan.words.empty() ? std::string() : plan.words[0], plan.paths);
    plan.shellArgv.push_back(const_cast<char *>("sh"));
    // Holds the place of the script path. The later arguments start at word 1, since that path
    // takes the place of word 0.
    plan.shellArgv.push_back(nullptr);
    for (size_t i = 1; i < plan.words.size(); i++) {
        plan.shellArgv.push_back(plan.words[i].data());
    }
    plan.shellArgv.push_back(nullptr);
    plan.setupMessage = "forked process couldn't set up input/output";
    std::string first = argc > 0 ? argv[0] : "";
    // 150 bytes of the name plus 19 of fixed text make at most 169, which leaves room for the
    // digits within kMaxReport, so the closing quote is not cut off.
    plan.execMessage = "couldn't execute \"" + first.substr(0, 150) + "\"";

    pid_t pid = fork();
    if (pid == 0) {
        close(reportPipe[0]);
        RunChild(plan);
    }
    // Saved at once, because the close below may change errno before the fork's failure is
    // reported.
    int forkError = errno;
    // The parent must give up its copy of the write end before it reads, or the loop below would
    // never see end of file.
    close(reportPipe[1]);
    if (pid < 0) {
        close(reportPipe[0]);
        Rux_SetErrno(forkError);
        const char *message = Rux_PosixError(interp);
        RuxSetResultIfInterp(interp, {"couldn't fork child process: ", message});
        return RUX_ERROR;
    }

    // A successful exec closes the report pipe unwritten.
    char report[kMaxReport + 1];
    size_t got = 0;
    while (got < kMaxReport) {
        ssize_t n = read(reportPipe[0], report + got, kMaxReport - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file comes when the last copy of the write end is gone: closed by the exec, or
        // with the child's exit.
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(reportPipe[0]);
    if (got == 0) {
        *pidPtr = reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(pid));
        return RUX_OK;
    }
    report[got] = '\0';
    size_t pos = 0;
    int errorNumber = 0;
    // A report of 2 followed by the text couldn't execute "foo" yields errorNumber 2 and pos 1;
    // the text from pos on becomes the message, followed by the system's wording for error 2.
    while (pos < got && report[pos] >= '0' && report[pos] <= '9') {
        errorNumber = errorNumber * 10 + (report[pos] - '0');
        pos++;
    }
    int status;
    // The child has reported and is exiting; collecting it here leaves no zombie, as the caller
    // gets no pid to wait for.
    Rux_WaitPid(reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(pid)), &status, 0);
    // Rux_PosixError describes the current errno, so the child's error number is made the parent's
    // first.
    Rux_SetErrno(errorNumber);
    const char *message = Rux_PosixError(interp);
    RuxSetResultIfInterp(interp, {std::string_view(report + pos, got - pos), ": ", message});
    return RUX_ERROR;
}

// Repeats the wait when a signal interrupts it. The result is the pid in pointer form, 0 when
// WNOHANG is given and no child has changed state, or -1 on error.
Rux_Pid Rux_WaitPid(Rux_Pid pid, int *statPtr, int options) {
    pid_t real = static_cast<pid_t>(reinterpret_cast<intptr_t>(pid));
    pid_t result;
    do {
        result = waitpid(real, statPtr, options);
    } while (result < 0 && errno == EINTR);
    return reinterpret_cast<Rux_Pid>(static_cast<intptr_t>(result));
}

// The channel takes over the three files and the pid array; they are released when it is closed.
// The array must therefore come from the allocator that Rux_Free serves.
Rux_Channel RuxpCreateCommandChannel(RuxFile readFile, RuxFile writeFile, RuxFile errorFile,
                                     int numPids, Rux_Pid *pidPtr) {
    auto *psPtr = reinterpret_cast<PipeState *>(Rux_Alloc(sizeof(PipeState)));
    psPtr->inFile = readFile;
    psPtr->outFile = writeFile;
    psPtr->errorFile = errorFile;
    psPtr->numPids = numPids;
    psPtr->pidPtr = pidPtr;
    psPtr->isNonBlocking = 0;
    int mode = 0;
    if (readFile != nullptr) {
        mode |= RUX_READABLE;
    }
    if (writeFile != nullptr) {
        mode |= RUX_WRITABLE;
    }
    // The channel is named after the first file present, in the order read, write, error: a read
    // end on descriptor 5 gives "file5".
    int fd = readFile != nullptr    ? FdOf(readFile)
             : writeFile != nullptr ? FdOf(writeFile)
             : errorFile != nullptr ? FdOf(errorFile)
                                    : 0;
    std::string name = "file" + std::to_string(fd);
    psPtr->channel = Rux_CreateChannel(&pipeChannelType, name.c_str(), psPtr, mode);
    return psPtr->channel;
}

void RuxGetAndDetachPids(Rux_Interp *interp, Rux_Channel chan) {
    if (Rux_GetChannelType(chan) != &pipeChannelType) {
        return;
    }
    auto *psPtr = static_cast<PipeState *>(Rux_GetChannelInstanceData(chan));
    // The list is made first, while the pid array still exists. After detaching, closing the
    // channel has no children left to wait for.
    Rux_SetObjResult(interp, PidList(psPtr));
    Rux_DetachPids(psPtr->numPids, psPtr->pidPtr);
    if (psPtr->numPids > 0) {
        Rux_Free(reinterpret_cast<char *>(psPtr->pidPtr));
        psPtr->numPids = 0;
        psPtr->pidPtr = nullptr;
    }
}

int Rux_PidObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?channelId?");
        return RUX_ERROR;
    }
    // Without an argument the answer is this process's own id; with a pipeline channel it is the
    // list of its children.
    if (objc == 1) {
        Rux_SetObjResult(interp, Rux_NewWideIntObj(static_cast<Rux_WideInt>(getpid())));
        return RUX_OK;
    }
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[1]), nullptr);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // Some other kind of channel is no error: the result is simply empty.
    if (Rux_GetChannelType(chan) != &pipeChannelType) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    Rux_SetObjResult(interp, PidList(static_cast<PipeState *>(Rux_GetChannelInstanceData(chan))));
    return RUX_OK;
}

void RuxpFinalizePipes(void) {}

} // extern "C"
