// errnames.cpp - the symbolic names and messages of error and signal
// numbers, as error codes and messages show them.
//
// Each list is the one source of its table; where two names share a number
// on this platform (ENOTSUP and EOPNOTSUPP, EDEADLK and EDEADLOCK), the one
// listed first answers.
#include "ruxInt.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

// Signals this platform lacks never match: no signal number is negative.
#ifndef SIGEMT
#define SIGEMT (-1)
#endif
#ifndef SIGLOST
// The row stays in the table on platforms without the signal, so the row count checked below is
// the same everywhere. Find turns away numbers of zero or less before it looks at a row, so
// Rux_SignalId(-2) still answers "unknown signal".
#define SIGLOST (-2)
#endif

// One entry gives the symbol and its message, and the macro passed as X decides what becomes of
// them. There are no conditionals around the entries, so a name that errno.h does not define stops
// the build. Order matters where numbers are shared: with ENOTSUP ahead of EOPNOTSUPP, that number
// reads "operation not supported", without "on socket". A new entry also needs the row count below
// raised.
#define RUX_ERRNO_NAMES(X) \
    X(EPERM, "not owner") \
    X(ENOENT, "no such file or directory") \
    X(ESRCH, "no such process") \
    X(EINTR, "interrupted system call") \
    X(EIO, "I/O error") \
    X(ENXIO, "no such device or address") \
    X(E2BIG, "argument list too long") \
    X(ENOEXEC, "exec format error") \
    X(EBADF, "bad file number") \
    X(ECHILD, "no children") \
    X(EAGAIN, "resource temporarily unavailable") \
    X(ENOMEM, "not enough memory") \
    X(EACCES, "permission denied") \
    X(EFAULT, "bad address in system call argument") \
    X(ENOTBLK, "block device required") \
    X(EBUSY, "file busy") \
    X(EEXIST, "file already exists") \
    X(EXDEV, "cross-domain link") \
    X(ENODEV, "no such device") \
    X(ENOTDIR, "not a directory") \
    X(EISDIR, "illegal operation on a directory") \
    X(EINVAL, "invalid argument") \
    X(ENFILE, "file table overflow") \
    X(EMFILE, "too many open files") \
    X(ENOTTY, "inappropriate device for ioctl") \
    X(ETXTBSY, "text file or pseudo-device busy") \
    X(EFBIG, "file too large") \
    X(ENOSPC, "no space left on device") \
    X(ESPIPE, "invalid seek") \
    X(EROFS, "read-only file system") \
    X(EMLINK, "too many links") \
    X(EPIPE, "broken pipe") \
    X(EDOM, "math argument out of range") \
    X(ERANGE, "math result unrepresentable") \
    X(ENOMSG, "no message of desired type") \
    X(EIDRM, "identifier removed") \
    X(ECHRNG, "channel number out of range") \
    X(EL2NSYNC, "level 2 not synchronized") \
    X(EL3HLT, "level 3 halted") \
    X(EL3RST, "level 3 reset") \
    X(ELNRNG, "link number out of range") \
    X(EUNATCH, "protocol driver not attached") \
    X(ENOCSI, "no CSI structure available") \
    X(EL2HLT, "level 2 halted") \
    X(EDEADLK, "resource deadlock avoided") \
    X(ENOLCK, "no locks available") \
    X(ECANCELED, "operation canceled") \
    X(ENOTSUP, "operation not supported") \
    X(EDQUOT, "disk quota exceeded") \
    X(EBADE, "bad exchange descriptor") \
    X(EBADR, "bad request descriptor") \
    X(EXFULL, "message tables full") \
    X(ENOANO, "anode table overflow") \
    X(EBADRQC, "bad request code") \
    X(EBADSLT, "invalid slot") \
    X(EDEADLOCK, "resource deadlock avoided") \
    X(EBFONT, "bad font file format") \
    X(EOWNERDEAD, "owner died") \
    X(ENOTRECOVERABLE, "state not recoverable") \
    X(ENOSTR, "not a stream device") \
    X(ENODATA, "no data available") \
    X(ETIME, "timer expired") \
    X(ENOSR, "out of stream resources") \
    X(ENONET, "machine is not on the network") \
    X(ENOPKG, "package not installed") \
    X(EREMOTE, "pathname hit remote file system") \
    X(ENOLINK, "link has been severed") \
    X(EADV, "advertise error") \
    X(ESRMNT, "srmount error") \
    X(ECOMM, "communication error on send") \
    X(EPROTO, "protocol error") \
    X(EMULTIHOP, "multihop attempted") \
    X(EBADMSG, "not a data message") \
    X(ENAMETOOLONG, "file name too long") \
    X(EOVERFLOW, "file too big") \
    X(ENOTUNIQ, "name not unique on network") \
    X(EBADFD, "file descriptor in bad state") \
    X(EREMCHG, "remote address changed") \
    X(ELIBACC, "cannot access a needed shared library") \
    X(ELIBBAD, "accessing a corrupted shared library") \
    X(ELIBSCN, ".lib section in a.out corrupted") \
    X(ELIBMAX, "attempting to link in more shared libraries than system limit") \
    X(ELIBEXEC, "cannot exec a shared library directly") \
    X(ENOSYS, "function not implemented") \
    X(ELOOP, "too many levels of symbolic links") \
    X(ENOTEMPTY, "directory not empty") \
    X(EUSERS, "too many users") \
    X(ENOTSOCK, "socket operation on non-socket") \
    X(EDESTADDRREQ, "destination address required") \
    X(EMSGSIZE, "message too long") \
    X(EPROTOTYPE, "protocol wrong type for socket") \
    X(ENOPROTOOPT, "bad protocol option") \
    X(EPROTONOSUPPORT, "protocol not supported") \
    X(ESOCKTNOSUPPORT, "socket type not supported") \
    X(EOPNOTSUPP, "operation not supported on socket") \
    X(EPFNOSUPPORT, "protocol family not supported") \
    X(EAFNOSUPPORT, "address family not supported by protocol") \
    X(EADDRINUSE, "address already in use") \
    X(EADDRNOTAVAIL, "cannot assign requested address") \
    X(ENETDOWN, "network is down") \
    X(ENETUNREACH, "network is unreachable") \
    X(ENETRESET, "network dropped connection on reset") \
    X(ECONNABORTED, "software caused connection abort") \
    X(ECONNRESET, "connection reset by peer") \
    X(ENOBUFS, "no buffer space available") \
    X(EISCONN, "socket is already connected") \
    X(ENOTCONN, "socket is not connected") \
    X(ESHUTDOWN, "cannot send after socket shutdown") \
    X(ETOOMANYREFS, "too many references: cannot splice") \
    X(ETIMEDOUT, "connection timed out") \
    X(ECONNREFUSED, "connection refused") \
    X(EHOSTDOWN, "host is down") \
    X(EHOSTUNREACH, "host is unreachable") \
    X(EALREADY, "operation already in progress") \
    X(EINPROGRESS, "operation now in progress") \
    X(ESTALE, "stale remote file handle")

// Works like the list above. SIGABRT has its own name as its message, so both lookups give the
// same text for it. SIGLOST comes last, so where it has the same number as an earlier signal, the
// earlier one answers.
#define RUX_SIGNAL_NAMES(X) \
    X(SIGHUP, "hangup") \
    X(SIGINT, "interrupt") \
    X(SIGQUIT, "quit signal") \
    X(SIGILL, "illegal instruction") \
    X(SIGTRAP, "trace trap") \
    X(SIGABRT, "SIGABRT") \
    X(SIGEMT, "EMT instruction") \
    X(SIGFPE, "floating-point exception") \
    X(SIGKILL, "kill signal") \
    X(SIGBUS, "bus error") \
    X(SIGSEGV, "segmentation violation") \
    X(SIGSYS, "bad argument to system call") \
    X(SIGPIPE, "write on pipe with no readers") \
    X(SIGALRM, "alarm clock") \
    X(SIGTERM, "software termination signal") \
    X(SIGUSR1, "user-defined signal 1") \
    X(SIGUSR2, "user-defined signal 2") \
    X(SIGCHLD, "child status changed") \
    X(SIGPWR, "power-fail restart") \
    X(SIGWINCH, "window changed") \
    X(SIGURG, "urgent I/O condition") \
    X(SIGIO, "input/output possible on file") \
    X(SIGSTOP, "stop") \
    X(SIGTSTP, "stop signal from tty") \
    X(SIGCONT, "continue after stop") \
    X(SIGTTIN, "background tty read") \
    X(SIGTTOU, "background tty write") \
    X(SIGVTALRM, "virtual time alarm") \
    X(SIGPROF, "profiling alarm") \
    X(SIGXCPU, "exceeded CPU time limit") \
    X(SIGXFSZ, "exceeded file size limit") \
    X(SIGLOST, "resource lost")

namespace {

// Both strings are literals that live as long as the program, so callers may keep a pointer taken
// from a row and must not free it.
struct NameRow {
    int number;
    const char *name;
    const char *message;
};

// The # operator takes the symbol before it is expanded, so X(EPERM, "not owner") becomes a row
// holding the number, the text "EPERM" and the message. Passing the symbol through one more macro
// would expand it first and leave its number as the text. The trailing comma lets the rows follow
// one another in an initializer.
#define RUX_NAME_ROW(name, message) {name, #name, message},
// Built at compile time, so lookups work even while other static objects are still being
// constructed.
constexpr NameRow kErrnoRows[] = {RUX_ERRNO_NAMES(RUX_NAME_ROW)};
constexpr NameRow kSignalRows[] = {RUX_SIGNAL_NAMES(RUX_NAME_ROW)};
#undef RUX_NAME_ROW

// Catches an entry dropped or doubled by mistake while editing the list. Rows are counted, not
// distinct numbers, so names that share a number count separately.
static_assert(sizeof(kErrnoRows) / sizeof(kErrnoRows[0]) == 116);
// The 32 include SIGEMT and SIGLOST, whether or not the platform has them.
static_assert(sizeof(kSignalRows) / sizeof(kSignalRows[0]) == 32);

// Taking the array by reference lets the compiler supply its length, so one function serves both
// tables and the size cannot go out of step. The result points into the static table, or is null
// when no row has the number.
template <size_t N> const NameRow *Find(const NameRow (&rows)[N], int number) {
    // Keeps the negative numbers given to signals the platform lacks from matching their rows.
    // Zero, which means no error, is turned away as well.
    if (number <= 0) {
        return nullptr;
    }
    // Walks from the top and stops at the first match, which is what makes the earlier of two
    // names with one number win. A switch over the same names would not compile, since equal case
    // labels are not allowed.
    for (const NameRow &row : rows) {
        if (row.number == number) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Takes the number from errno, so it must be called before anything else that might change errno.
// With errno at 0, or at a number not in the list, the answer is "unknown error".
const char *Rux_ErrnoId(void) {
    const NameRow *row = Find(kErrnoRows, errno);
    return row != nullptr ? row->name : "unknown error";
}

// Unlike Rux_ErrnoId, this takes the number as an argument and leaves unlisted ones to the C
// library. A message from the table is permanent, but one from strerror may be overwritten by a
// later strerror call, so a caller that wants to keep it should copy it.
const char *Rux_ErrnoMsg(int err) {
    const NameRow *row = Find(kErrnoRows, err);
    return row != nullptr ? row->message : strerror(err);
}

// Gives the symbol as text, so the number of SIGINT yields "SIGINT". A caller cannot tell an
// unlisted signal by a null pointer, because a string comes back either way.
const char *Rux_SignalId(int sig) {
    const NameRow *row = Find(kSignalRows, sig);
    return row != nullptr ? row->name : "unknown signal";
}

// There is no fallback to the C library here, so a signal outside the list, such as a real-time
// one, reads "unknown signal", the same text Rux_SignalId gives.
const char *Rux_SignalMsg(int sig) {
    const NameRow *row = Find(kSignalRows, sig);
    return row != nullptr ? row->message : "unknown signal";
}

} // extern "C"
