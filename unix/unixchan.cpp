// unixchan.cpp - the drivers of plain files and of terminals and serial
// lines, making file channels, the default standard channels of a thread,
// standard I/O streams over channels, OS pipes as two channels, and waiting
// for one descriptor.
//
// Every descriptor is opened close-on-exec in the same call that makes it,
// so a child that another thread starts in between never inherits it.  The
// notifier watches descriptors below 65536 only, so no channel is made on a
// larger one: its events could never arrive.
#include "interp/builtins.h"
#include "fs/fsInt.h"
#include "io/ioInt.h"
#include "unixInt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// An exclusive limit: descriptor 65535 is accepted and 65536 is refused.
constexpr int kMaxWatchedDescriptor = 65536;

// What the driver procedures need to know of one open channel. It comes from Rux_Alloc, is filled
// by MakeChannel and belongs to the channel until FileCloseProc frees it. validMask is the set of
// directions the channel was made for, with RUX_EXCEPTION added.
struct FileInstance {
    Rux_Channel channel;
    int fd;
    int validMask;
};

// The FileInstance has to stay the first member. The terminal driver shares the input, output,
// watch and close procedures of files, which treat the instance data as a FileInstance, and
// FileCloseProc frees the whole block through that same address.
struct TtyInstance {
    FileInstance file;
    struct termios initState;
};

// The four parts of the -mode value in unpacked form: "9600,n,8,1" is 9600 baud, parity n, 8 data
// bits and 1 stop bit.
struct TtyAttributes {
    int baud;
    char parity;
    int data;
    int stop;
};

// A name selects an option when it is a prefix of it at least min long.
bool OptionMatches(const char *name, const char *option, size_t minLength) {
    // The minimum counts the dash, so with a minimum of 3 "-mo" selects "-mode" and "-m" does not.
    // A name longer than the option never matches.
    size_t length = strlen(name);
    return length >= minLength && length <= strlen(option) && strncmp(name, option, length) == 0;
}

// Case-blind prefix match of a value over the value's own length.
bool ValueMatches(const char *value, const char *word) {
    // There is no minimum here, so "xon" matches XONXOFF and an empty value matches whichever word
    // is tested first. The order of the tests in a chain therefore decides what an empty or very
    // short value means.
    size_t length = strlen(value);
    return length <= strlen(word) && strncasecmp(value, word, length) == 0;
}

// A count of 0 is the end of the file, and fewer bytes than asked for is normal. On a non-blocking
// descriptor with nothing to read, the error code passed back is EAGAIN and the result is -1.
int FileInputProc(Rux_ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    *errorCodePtr = 0;
    ssize_t count = read(fsPtr->fd, buf, static_cast<size_t>(toRead));
    if (count < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    return static_cast<int>(count);
}

int FileOutputProc(Rux_ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    *errorCodePtr = 0;
    // Nothing is written for an empty request, because the effect of a zero length write on
    // anything but a regular file is unspecified.
    if (toWrite == 0) {
        return 0;
    }
    ssize_t written = write(fsPtr->fd, buf, static_cast<size_t>(toWrite));
    if (written < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    // The count may be less than toWrite; the caller has to offer the rest again.
    return static_cast<int>(written);
}

// Ends a channel of either driver. The instance is freed even when close fails, so the caller gets
// the error code but must not use the instance again.
int FileCloseProc(Rux_ClientData instanceData, Rux_Interp *) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    int errorCode = 0;
    // The handler has to go before the descriptor is closed. The system hands out the number again
    // at the next open, and a handler left behind would then watch an unrelated file.
    Rux_DeleteFileHandler(fsPtr->fd);
    // The process's own standard descriptors stay open for whatever runs
    // after this thread is gone.
    if (!RuxInThreadExit() || fsPtr->fd > 2) {
        if (close(fsPtr->fd) < 0) {
            errorCode = errno;
        }
    }
    Rux_Free(reinterpret_cast<char *>(fsPtr));
    return errorCode;
}

int FileSeekProc(Rux_ClientData instanceData, long offset, int mode, int *errorCodePtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    // The old position is needed to undo a seek that goes too far. Asking for it also catches
    // descriptors that cannot seek, such as pipes, before anything moves.
    off_t oldLoc = lseek(fsPtr->fd, 0, SEEK_CUR);
    if (oldLoc == -1) {
        *errorCodePtr = errno;
        return -1;
    }
    off_t newLoc = lseek(fsPtr->fd, static_cast<off_t>(offset), mode);
    // The result is an int, so a position above 2147483647 cannot be returned. The seek is then
    // undone and reported as EOVERFLOW, which leaves the file where the caller believes it to be.
    if (newLoc > 2147483647) {
        *errorCodePtr = EOVERFLOW;
        lseek(fsPtr->fd, oldLoc, SEEK_SET);
        return -1;
    }
    *errorCodePtr = newLoc == -1 ? errno : 0;
    return static_cast<int>(newLoc);
}

// The wide form can return any position, so it needs neither the range check nor the step back.
Rux_WideInt FileWideSeekProc(Rux_ClientData instanceData, Rux_WideInt offset, int mode,
                             int *errorCodePtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    off_t newLoc = lseek(fsPtr->fd, static_cast<off_t>(offset), mode);
    *errorCodePtr = newLoc == -1 ? errno : 0;
    return static_cast<Rux_WideInt>(newLoc);
}

// A file handler is called with untyped client data; calling the channel
// notifier through a cast pointer of another type is undefined.
void NotifyChannelProc(Rux_ClientData clientData, int mask) {
    Rux_NotifyChannel(static_cast<Rux_Channel>(clientData), mask);
}

void FileWatchProc(Rux_ClientData instanceData, int mask) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    // Directions the channel was not opened for are dropped. Asking a read-only channel for
    // writable events alone leaves a zero mask, which removes the handler just as a request for no
    // events does.
    mask &= fsPtr->validMask;
    if (mask != 0) {
        Rux_CreateFileHandler(fsPtr->fd, mask, NotifyChannelProc, fsPtr->channel);
    } else {
        Rux_DeleteFileHandler(fsPtr->fd);
    }
}

int FileGetHandleProc(Rux_ClientData instanceData, int direction, Rux_ClientData *handlePtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    // A descriptor is handed out only for a direction the channel supports. It travels as a
    // pointer-sized integer inside the client data and is cast back by whoever receives it.
    if (direction & fsPtr->validMask) {
        *handlePtr = reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fsPtr->fd));
        return RUX_OK;
    }
    return RUX_ERROR;
}

int FileBlockModeProc(Rux_ClientData instanceData, int mode) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    // Driver procedures of this kind return the error number itself and 0 for success, so the -1
    // of the helper is turned into errno at once.
    if (RuxUnixSetBlockingMode(fsPtr->fd, mode) < 0) {
        return errno;
    }
    return 0;
}

int FileTruncateProc(Rux_ClientData instanceData, Rux_WideInt length) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    if (ftruncate(fsPtr->fd, static_cast<off_t>(length)) < 0) {
        return errno;
    }
    return 0;
}

// ---------------------------------------------------------------- terminals

struct SpeedRow {
    int baud;
    speed_t code;
};

// Rates that not every platform defines are kept behind #ifdef. Rows run from slow to fast, which
// matters to TtyGetSpeed when two rates are equally near.
constexpr SpeedRow kSpeeds[] = {
    {0, B0},           {50, B50},         {75, B75},         {110, B110},
    {134, B134},       {150, B150},       {200, B200},       {300, B300},
    {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {19200, B19200},
    {38400, B38400},   {38400, B38400},   {57600, B57600},
#ifdef B76800
    {76800, B76800},
#endif
    {115200, B115200},
#ifdef B153600
    {153600, B153600},
#endif
    {230400, B230400},
#ifdef B307200
    {307200, B307200},
#endif
    {460800, B460800},
};

speed_t TtyGetSpeed(int baud) {
    int best = 0;
    long bestDiff = 1000000;
    for (size_t i = 0; i < sizeof(kSpeeds) / sizeof(kSpeeds[0]); i++) {
        long diff = labs(static_cast<long>(kSpeeds[i].baud) - baud);
        // The nearest listed rate is chosen, so 10000 becomes 9600. The strict comparison keeps
        // the earlier row on a tie: 122 lies 12 from both 110 and 134 and becomes 110.
        if (diff < bestDiff) {
            best = static_cast<int>(i);
            bestDiff = diff;
        }
    }
    return kSpeeds[best].code;
}

int TtyGetBaud(speed_t code) {
    for (const SpeedRow &row : kSpeeds) {
        if (row.code == code) {
            return row.baud;
        }
    }
    // A code missing from the table reads as 0, the same number that B0 gives.
    return 0;
}

#ifndef PAREXT
#ifdef CMSPAR
// CMSPAR is the flag Linux offers for parity bits that are held at mark or space.
#define PAREXT CMSPAR
#else
// With neither flag defined, zero lets the code below compile without conditions of its own, and
// TtyGetAttributes then never reports m or s.
#define PAREXT 0
#endif
#endif

void TtyGetAttributes(int fd, TtyAttributes *ttyPtr) {
    struct termios term;
    tcgetattr(fd, &term);
    // Only the output speed is reported; TtySetAttributes gives both directions the same one.
    ttyPtr->baud = TtyGetBaud(cfgetospeed(&term));
    ttyPtr->parity = 'n';
    if (term.c_cflag & PARENB) {
        bool odd = (term.c_cflag & PARODD) != 0;
        bool ext = PAREXT != 0 && (term.c_cflag & PAREXT) != 0;
        // With the extended flag, PARODD selects mark and its absence space; without that flag the
        // same bit tells odd from even.
        ttyPtr->parity = ext ? (odd ? 'm' : 's') : (odd ? 'o' : 'e');
    }
    // CSIZE is a field of several bits, so its value is compared as a whole. The default branch
    // covers CS8.
    switch (term.c_cflag & CSIZE) {
    case CS5:
        ttyPtr->data = 5;
        break;
    case CS6:
        ttyPtr->data = 6;
        break;
    case CS7:
        ttyPtr->data = 7;
        break;
    default:
        ttyPtr->data = 8;
        break;
    }
    ttyPtr->stop = (term.c_cflag & CSTOPB) ? 2 : 1;
}

void TtySetAttributes(int fd, const TtyAttributes *ttyPtr) {
    struct termios term;
    tcgetattr(fd, &term);
    // A rate that is not in the table is replaced by the nearest one, so reading -mode back may
    // show another number than was set.
    speed_t speed = TtyGetSpeed(ttyPtr->baud);
    cfsetospeed(&term, speed);
    cfsetispeed(&term, speed);
    tcflag_t flag = 0;
    if (ttyPtr->parity != 'n') {
        flag |= PARENB;
        if (ttyPtr->parity == 'o' || ttyPtr->parity == 'm') {
            flag |= PARODD;
        }
        if (ttyPtr->parity == 'm' || ttyPtr->parity == 's') {
            flag |= PAREXT;
        }
    }
    switch (ttyPtr->data) {
    case 5:
        flag |= CS5;
        break;
    case 6:
        flag |= CS6;
        break;
    case 7:
        flag |= CS7;
        break;
    default:
        flag |= CS8;
        break;
    }
    if (ttyPtr->stop == 2) {
        flag |= CSTOPB;
    }
    // All the fields are cleared before the new flags go in, because or-ing alone cannot lower a
    // value. On Linux, CS7 added to a CS6 left in place would read as CS8.
    term.c_cflag &= ~(PARENB | PARODD | PAREXT | CSIZE | CSTOPB);
    term.c_cflag |= flag;
    // TCSADRAIN lets output already written leave the line first, so those bytes still go out at
    // the old speed and framing.
    tcsetattr(fd, TCSADRAIN, &term);
}

// The text in what follows "-mode" directly, so it has to bring its own space or colon. Without an
// interpreter only the error code remains.
int ModeError(Rux_Interp *interp, const char *what) {
    if (interp != nullptr) {
        RuxRaise(interp, {"bad value for -mode", what}, {"RUX", "VALUE", "SERIALMODE"});
    }
    return RUX_ERROR;
}

// Fills the caller's structure only after all the checks pass. The rate may be any integer here,
// since TtyGetSpeed picks the listed one later.
int TtyParseMode(Rux_Interp *interp, const char *mode, TtyAttributes *ttyPtr) {
    char parity;
    int baud, data, stop, consumed = -1;
    // %n does not count as a conversion, so 4 means that all the fields were read, and consumed
    // tells where reading stopped. "9600,n,8,1x" also yields four fields but is refused, because
    // the character at consumed is x and not the end.
    if (sscanf(mode, "%d,%c,%d,%d%n", &baud, &parity, &data, &stop, &consumed) != 4 ||
        consumed < 0 || mode[consumed] != '\0') {
        return ModeError(interp, ": should be baud,parity,data,stop");
    }
    // strchr also finds the terminating zero of its string, so a zero byte needs its own test.
    if (strchr("noems", parity) == nullptr || parity == '\0') {
        return ModeError(interp, " parity: should be n, o, e, m, or s");
    }
    if (data < 5 || data > 8) {
        return ModeError(interp, " data: should be 5, 6, 7, or 8");
    }
    if (stop < 1 || stop > 2) {
        return ModeError(interp, " stop: should be 1 or 2");
    }
    *ttyPtr = TtyAttributes{baud, parity, data, stop};
    return RUX_OK;
}

int FconfigureValueError(Rux_Interp *interp, std::initializer_list<std::string_view> message) {
    if (interp != nullptr) {
        RuxRaise(interp, message, {"RUX", "OPERATION", "FCONFIGURE", "VALUE"});
    }
    return RUX_ERROR;
}

// The first byte of an element in the system encoding.
char SystemByte(const char *utf) {
    Rux_DString ds;
    Rux_UtfToExternalDString(nullptr, utf, -1, &ds);
    // The byte is copied out before the buffer that holds it is released.
    char byte = Rux_DStringValue(&ds)[0];
    Rux_DStringFree(&ds);
    return byte;
}

// Tries the settable options in turn. The minimum lengths keep abbreviations unambiguous: "-t"
// could be -timeout or -ttycontrol, and "-tty" also begins -ttystatus, so those names need 3 and 5
// characters.
int TtySetOptionProc(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                     const char *value) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    int fd = fsPtr->fd;
    struct termios term;

    if (OptionMatches(optionName, "-mode", 3)) {
        TtyAttributes tty;
        // The value is parsed completely before the device is touched, so a bad one leaves the
        // line as it was.
        if (TtyParseMode(interp, value, &tty) != RUX_OK) {
            return RUX_ERROR;
        }
        TtySetAttributes(fd, &tty);
        return RUX_OK;
    }
    if (OptionMatches(optionName, "-handshake", 2)) {
        tcgetattr(fd, &term);
        // Both kinds of flow control are cleared in the local copy first, so that choosing one
        // switches the other off and NONE has nothing more to do. The returns for a bad or
        // unsupported value come before tcsetattr, so the line keeps its setting.
        term.c_iflag &= ~(IXON | IXOFF | IXANY);
        term.c_cflag &= ~CRTSCTS;
        if (ValueMatches(value, "NONE")) {
        } else if (ValueMatches(value, "XONXOFF")) {
            term.c_iflag |= IXON | IXOFF | IXANY;
        } else if (ValueMatches(value, "RTSCTS")) {
            term.c_cflag |= CRTSCTS;
        } else if (ValueMatches(value, "DTRDSR")) {
            if (interp != nullptr) {
                RuxRaise(interp, {"-handshake DTRDSR", " not supported for this platform"},
                         {"RUX", "UNSUPPORTED"});
            }
            return RUX_ERROR;
        } else {
            return FconfigureValueError(
                interp, {"bad value for -handshake: must be one of xonxoff, rtscts, dtrdsr or none"});
        }
        tcsetattr(fd, TCSADRAIN, &term);
        return RUX_OK;
    }
    if (OptionMatches(optionName, "-xchar", 2)) {
        int argc;
        const char **argv;
        if (Rux_SplitList(interp, value, &argc, &argv) != RUX_OK) {
            return RUX_ERROR;
        }
        // The list comes as one allocation that also holds the elements, so a single Rux_Free
        // releases it on each way out.
        if (argc != 2) {
            Rux_Free(reinterpret_cast<char *>(argv));
            return FconfigureValueError(interp,
                                        {"bad value for -xchar: should be a list of two elements"});
        }
        tcgetattr(fd, &term);
        // Both bytes are taken from the elements before the list is freed, and the two characters
        // are then set in one tcsetattr call.
        term.c_cc[VSTART] = static_cast<cc_t>(SystemByte(argv[0]));
        term.c_cc[VSTOP] = static_cast<cc_t>(SystemByte(argv[1]));
        Rux_Free(reinterpret_cast<char *>(argv));
        tcsetattr(fd, TCSADRAIN, &term);
        return RUX_OK;
    }
    if (OptionMatches(optionName, "-timeout", 3)) {
        int msec;
        if (Rux_GetInt(interp, value, &msec) != RUX_OK) {
            return RUX_ERROR;
        }
        tcgetattr(fd, &term);
        // With VMIN at 0 a read returns when the timer runs out, even without data.
        term.c_cc[VMIN] = 0;
        // VTIME counts tenths of a second. Values from 1 to 99 are raised to one tenth, because 0
        // would mean not waiting at all; larger ones are rounded to the nearest, so 249 gives 2
        // and 250 gives 3.
        term.c_cc[VTIME] = static_cast<cc_t>(msec == 0 ? 0 : (msec < 100 ? 1 : (msec + 50) / 100));
        tcsetattr(fd, TCSADRAIN, &term);
        return RUX_OK;
    }
    if (OptionMatches(optionName, "-ttycontrol", 5)) {
        int argc;
        const char **argv;
        if (Rux_SplitList(interp, value, &argc, &argv) != RUX_OK) {
            return RUX_ERROR;
        }
        if (argc % 2 == 1) {
            Rux_Free(reinterpret_cast<char *>(argv));
            return FconfigureValueError(
                interp, {"bad value for -ttycontrol: should be a list of signal,value pairs"});
        }
        int control = 0;
        // The current lines are read first because TIOCMSET writes them all at once; a signal the
        // list does not name thus keeps its state.
        ioctl(fd, TIOCMGET, &control);
        // DTR and RTS changes only gather in control and are applied together after the loop, so
        // an error in a later pair drops them. BREAK has a request of its own and takes effect at
        // its turn.
        for (int i = 0; i < argc - 1; i += 2) {
            int flag;
            if (Rux_GetBoolean(interp, argv[i + 1], &flag) != RUX_OK) {
                Rux_Free(reinterpret_cast<char *>(argv));
                return RUX_ERROR;
            }
            if (ValueMatches(argv[i], "DTR")) {
                control = flag ? (control | TIOCM_DTR) : (control & ~TIOCM_DTR);
            } else if (ValueMatches(argv[i], "RTS")) {
                control = flag ? (control | TIOCM_RTS) : (control & ~TIOCM_RTS);
            } else if (ValueMatches(argv[i], "BREAK")) {
                ioctl(fd, flag ? TIOCSBRK : TIOCCBRK, nullptr);
            } else {
                // The name points into the list, so it is copied before the list is freed and the
                // message is built.
                std::string signal = argv[i];
                Rux_Free(reinterpret_cast<char *>(argv));
                return FconfigureValueError(
                    interp, {"bad signal \"", signal, "\" for -ttycontrol: must be DTR, RTS or BREAK"});
            }
        }
        Rux_Free(reinterpret_cast<char *>(argv));
        ioctl(fd, TIOCMSET, &control);
        return RUX_OK;
    }
    // Only options that can be set are listed here; the status options are named by
    // TtyGetOptionProc instead.
    return Rux_BadChannelOption(interp, optionName, "mode handshake timeout ttycontrol xchar");
}

// Converts a single raw byte from the system encoding and appends it as one list element, which
// quotes it where needed.
void AppendSystemChar(Rux_DString *dsPtr, char byte) {
    Rux_DString ds;
    Rux_ExternalToUtfDString(nullptr, &byte, 1, &ds);
    Rux_DStringAppendElement(dsPtr, Rux_DStringValue(&ds));
    Rux_DStringFree(&ds);
}

int TtyGetOptionProc(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                     Rux_DString *dsPtr) {
    auto *fsPtr = static_cast<FileInstance *>(instanceData);
    int fd = fsPtr->fd;
    // A null or empty name asks for all the options. The result is then a list of names and
    // values; for a single option only the value is appended.
    bool all = optionName == nullptr || optionName[0] == '\0';
    bool found = false;
    if (all) {
        Rux_DStringAppendElement(dsPtr, "-mode");
    }
    if (all || OptionMatches(optionName, "-mode", 3)) {
        TtyAttributes tty;
        TtyGetAttributes(fd, &tty);
        char buf[64];
        snprintf(buf, sizeof(buf), "%d,%c,%d,%d", tty.baud, tty.parity, tty.data, tty.stop);
        Rux_DStringAppendElement(dsPtr, buf);
        found = true;
    }
    if (all) {
        Rux_DStringAppendElement(dsPtr, "-xchar");
        // In the full listing the two characters have to form one element, or the pairing of names
        // and values would slip. A request for -xchar alone gets them as two plain elements.
        Rux_DStringStartSublist(dsPtr);
    }
    if (all || OptionMatches(optionName, "-xchar", 2)) {
        struct termios term;
        tcgetattr(fd, &term);
        AppendSystemChar(dsPtr, static_cast<char>(term.c_cc[VSTART]));
        AppendSystemChar(dsPtr, static_cast<char>(term.c_cc[VSTOP]));
        found = true;
    }
    // The full listing ends here. The queue and the modem lines are momentary state and are given
    // only when asked for by name.
    if (all) {
        Rux_DStringEndSublist(dsPtr);
        return RUX_OK;
    }
    if (!found && OptionMatches(optionName, "-queue", 2)) {
        int inQueue = 0, outQueue = 0;
#ifdef FIORDCHK
        // FIORDCHK returns the count as the result of the call, while FIONREAD stores it through
        // the pointer.
        inQueue = ioctl(fd, FIORDCHK, nullptr);
#else
        ioctl(fd, FIONREAD, &inQueue);
#endif
        ioctl(fd, TIOCOUTQ, &outQueue);
        // Bytes also wait in the buffers of the channel itself, so both places are added up. With
        // 10 bytes in the kernel and 5 already read into the channel, the input queue is 15.
        inQueue += Rux_InputBuffered(fsPtr->channel);
        outQueue += Rux_OutputBuffered(fsPtr->channel);
        Rux_DStringAppendElement(dsPtr, std::to_string(inQueue).c_str());
        Rux_DStringAppendElement(dsPtr, std::to_string(outQueue).c_str());
        found = true;
    }
    if (!found && OptionMatches(optionName, "-ttystatus", 5)) {
        int status = 0;
        ioctl(fd, TIOCMGET, &status);
        const struct {
            const char *name;
            int bit;
        } kLines[] = {{"CTS", TIOCM_CTS}, {"DSR", TIOCM_DSR}, {"RING", TIOCM_RI}, {"DCD", TIOCM_CD}};
        // The lines are appended as name and value pairs, with "1" for a line that is on.
        for (const auto &line : kLines) {
            Rux_DStringAppendElement(dsPtr, line.name);
            Rux_DStringAppendElement(dsPtr, (status & line.bit) ? "1" : "0");
        }
        found = true;
    }
    if (found) {
        return RUX_OK;
    }
    return Rux_BadChannelOption(interp, optionName, "mode queue ttystatus xchar");
}

// Makes the instance for a terminal, with its settings at this moment in initState. The caller
// passes 1 for a device it opened by path and 0 for a descriptor it was given, whose settings must
// stay as they are.
TtyInstance *TtyInit(int fd, int initialize) {
    auto *ttyPtr = reinterpret_cast<TtyInstance *>(Rux_Alloc(sizeof(TtyInstance)));
    tcgetattr(fd, &ttyPtr->initState);
    if (initialize) {
        struct termios iostate = ttyPtr->initState;
        // The device is set only if something differs. The raw state has no echo, no line editing,
        // no signal keys and no output processing, so bytes pass through unaltered.
        if (iostate.c_iflag != IGNBRK || iostate.c_oflag != 0 || iostate.c_lflag != 0 ||
            (iostate.c_cflag & CREAD) == 0 || iostate.c_cc[VMIN] != 1 || iostate.c_cc[VTIME] != 0) {
            iostate.c_iflag = IGNBRK;
            iostate.c_oflag = 0;
            iostate.c_lflag = 0;
            iostate.c_cflag |= CREAD;
            // One byte and no timer: a blocking read waits until at least one byte has come.
            iostate.c_cc[VMIN] = 1;
            iostate.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSADRAIN, &iostate);
        }
    }
    return ttyPtr;
}

// The memory is not initialised; MakeChannel has to fill all three fields before the channel is
// used.
FileInstance *NewFileInstance() {
    return reinterpret_cast<FileInstance *>(Rux_Alloc(sizeof(FileInstance)));
}

Rux_Channel MakeChannel(const Rux_ChannelType *typePtr, FileInstance *fsPtr, int fd,
                        const char *prefix, int mode) {
    fsPtr->fd = fd;
    // RUX_EXCEPTION is added because exceptional conditions may be watched whatever the channel
    // was opened for.
    fsPtr->validMask = mode | RUX_EXCEPTION;
    // The descriptor number makes up the rest of the name: prefix "serial" on descriptor 3 gives
    // "serial3".
    std::string name = prefix + std::to_string(fd);
    // The channel is stored in the instance because FileWatchProc passes it on to the notifier as
    // client data. For that reason the instance has to exist before the channel does.
    fsPtr->channel = Rux_CreateChannel(typePtr, name.c_str(), fsPtr, mode);
    return fsPtr->channel;
}

} // namespace

extern "C" {

// The slots are positional, and a null one marks an operation the driver does not offer. The
// address of this record also serves as the identity of file channels in the comparisons below.
const Rux_ChannelType fileChannelType = {
    "file",           RUX_CHANNEL_VERSION_5, FileCloseProc,
    FileInputProc,    FileOutputProc,        FileSeekProc,
    nullptr,          nullptr,               FileWatchProc,
    FileGetHandleProc, nullptr,              FileBlockModeProc,
    nullptr,          nullptr,               FileWideSeekProc,
    nullptr,          FileTruncateProc,
};

// Files and terminals share most procedures. This table adds the option procedures and leaves out
// seeking and truncation, which have no meaning on a terminal line.
const Rux_ChannelType ttyChannelType = {
    "tty",            RUX_CHANNEL_VERSION_5, FileCloseProc,
    FileInputProc,    FileOutputProc,        nullptr,
    TtySetOptionProc, TtyGetOptionProc,      FileWatchProc,
    FileGetHandleProc, nullptr,              FileBlockModeProc,
    nullptr,          nullptr,               nullptr,
    nullptr,          nullptr,
};

Rux_Channel RuxpOpenFileChannel(Rux_Interp *interp, Rux_Obj *pathPtr, int mode, int permissions) {
    int channelPermissions;
    // Only the access bits choose the directions; flags such as O_CREAT or O_APPEND pass through
    // to open unchanged.
    switch (mode & O_ACCMODE) {
    case O_RDONLY:
        channelPermissions = RUX_READABLE;
        break;
    case O_WRONLY:
        channelPermissions = RUX_WRITABLE;
        break;
    case O_RDWR:
        channelPermissions = RUX_READABLE | RUX_WRITABLE;
        break;
    default:
        Rux_Panic("RuxpOpenFileChannel: invalid mode value");
    }
    // A path with no native form (errno tells why) fails as an open would.
    const char *native = Rux_FSGetNativePath(pathPtr);
    int fd = native == nullptr ? -1 : open(native, mode | O_CLOEXEC, permissions);
    if (fd >= kMaxWatchedDescriptor) {
        close(fd);
        if (interp != nullptr) {
            RuxRaise(interp,
                     {"couldn't open \"", Rux_GetString(pathPtr),
                      "\": descriptor beyond the 65536 the event loop can watch"},
                     {"POSIX", "EMFILE", "too many open files"});
        }
        return nullptr;
    }
    if (fd < 0) {
        if (interp != nullptr) {
            // Nothing may run between the failed open and this call that could alter errno, as the
            // message is made from it.
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"couldn't open \"", Rux_GetString(pathPtr), "\": ", message});
        }
        return nullptr;
    }

    Rux_Channel chan;
    // A path of exactly /dev/tty gets the plain file driver, so TtyInit does not switch off echo
    // and line editing on the terminal the user is typing at. The path is known to be non-null
    // here, since a null one left fd at -1.
    bool isTty = strcmp(native, "/dev/tty") != 0 && isatty(fd);
    if (isTty) {
        TtyInstance *ttyPtr = TtyInit(fd, 1);
        chan = MakeChannel(&ttyChannelType, &ttyPtr->file, fd, "file", channelPermissions);
        if (Rux_SetChannelOption(interp, chan, "-translation", "auto crlf") != RUX_OK) {
            Rux_Close(nullptr, chan);
            return nullptr;
        }
    } else {
        chan = MakeChannel(&fileChannelType, NewFileInstance(), fd, "file", channelPermissions);
    }
    return chan;
}

Rux_Channel Rux_MakeFileChannel(Rux_ClientData handle, int mode) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    // A mode of 0 would make a channel that can neither read nor write. The refusal does not close
    // the descriptor, which stays with the caller.
    if (mode == 0 || fd < 0 || fd >= kMaxWatchedDescriptor) {
        return nullptr;
    }
    if (isatty(fd)) {
        TtyInstance *ttyPtr = TtyInit(fd, 0);
        return MakeChannel(&ttyChannelType, &ttyPtr->file, fd, "serial", mode);
    }
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    // getsockname fails on anything that is not a socket. Only internet sockets go to the socket
    // driver; a local socket, like a pipe, is served by the file driver, since read and write work
    // on it.
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length) == 0 &&
        length > 0 && (address.ss_family == AF_INET || address.ss_family == AF_INET6)) {
        return RuxpMakeTcpClientChannelMode(handle, mode);
    }
    return MakeChannel(&fileChannelType, NewFileInstance(), fd, "file", mode);
}

// Makes a channel over descriptor 0, 1 or 2, or returns null when the process was started without
// it.
Rux_Channel RuxpGetDefaultStdChannel(int type) {
    int fd, mode;
    const char *buffering;
    switch (type) {
    case RUX_STDIN:
        fd = 0;
        mode = RUX_READABLE;
        buffering = "line";
        break;
    case RUX_STDOUT:
        fd = 1;
        mode = RUX_WRITABLE;
        buffering = "line";
        break;
    case RUX_STDERR:
        fd = 2;
        mode = RUX_WRITABLE;
        // Error output is not buffered, so messages appear at once and are not lost if the process
        // ends abruptly.
        buffering = "none";
        break;
    default:
        Rux_Panic("RuxGetDefaultStdChannel: Unexpected channel type");
    }
    // The seek only probes the descriptor. Terminals and pipes fail with ESPIPE and are fine;
    // EBADF alone means that nothing is open there.
    if (lseek(fd, 0, SEEK_CUR) == -1 && errno == EBADF) {
        return nullptr;
    }
    Rux_Channel channel =
        Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fd)), mode);
    if (channel == nullptr) {
        return nullptr;
    }
    // Plain file channels get one translation for both directions, while terminals and sockets
    // read with auto and write with crlf.
    Rux_SetChannelOption(nullptr, channel, "-translation",
                         Rux_GetChannelType(channel) == &fileChannelType ? "auto" : "auto crlf");
    Rux_SetChannelOption(nullptr, channel, "-buffering", buffering);
    return channel;
}

int Rux_GetOpenFile(Rux_Interp *interp, const char *chanID, int forWriting, int,
                    Rux_ClientData *filePtr) {
    int chanMode;
    Rux_Channel chan = Rux_GetChannel(interp, chanID, &chanMode);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // The direction is checked against the mode of the channel, so the stream cannot be asked for
    // something the channel was not opened to do.
    if (forWriting && !(chanMode & RUX_WRITABLE)) {
        return RuxRaise(interp, {"\"", chanID, "\" wasn't opened for writing"},
                        {"RUX", "VALUE", "CHANNEL", "NOT_WRITABLE"});
    }
    if (!forWriting && !(chanMode & RUX_READABLE)) {
        return RuxRaise(interp, {"\"", chanID, "\" wasn't opened for reading"},
                        {"RUX", "VALUE", "CHANNEL", "NOT_READABLE"});
    }
    const Rux_ChannelType *typePtr = Rux_GetChannelType(chan);
    Rux_ClientData data;
    // The two drivers of this file are recognised by address and the others by type name. The
    // handle is fetched only for these types, whose handles are taken to be descriptors.
    if ((typePtr == &fileChannelType || typePtr == &ttyChannelType ||
         strcmp(typePtr->typeName, "tcp") == 0 || strcmp(typePtr->typeName, "pipe") == 0) &&
        Rux_GetChannelHandle(chan, forWriting ? RUX_WRITABLE : RUX_READABLE, &data) == RUX_OK) {
        int fd = static_cast<int>(reinterpret_cast<intptr_t>(data));
        // The stream uses the same descriptor but a buffer of its own, so data held in the
        // channel's buffers is not seen by it. Closing the stream with fclose also closes the
        // descriptor under the channel.
        FILE *f = fdopen(fd, forWriting ? "w" : "r");
        if (f == nullptr) {
            *filePtr = nullptr;
            return RuxRaise(interp, {"cannot get a FILE * for \"", chanID, "\""},
                            {"RUX", "VALUE", "CHANNEL", "FILE_FAILURE"});
        }
        *filePtr = f;
        return RUX_OK;
    }
    return RuxRaise(interp, {"\"", chanID, "\" cannot be used to get a FILE *"},
                    {"RUX", "VALUE", "CHANNEL", "NO_DESCRIPTOR"});
}

int RuxUnixWaitForFile(int fd, int mask, int timeout) {
    if (fd >= kMaxWatchedDescriptor) {
        Rux_Panic("RuxUnixWaitForFile can't handle file id %d", fd);
    }
    Rux_Time abortTime{0, 0}, now;
    if (timeout > 0) {
        Rux_GetTime(&now);
        // The deadline is fixed once, before the first wait. A timeout of 1500 starting at 10.7
        // seconds gives 11 seconds and 1200000 microseconds, which the carry turns into 12.2.
        abortTime.sec = now.sec + timeout / 1000;
        abortTime.usec = now.usec + (timeout % 1000) * 1000;
        if (abortTime.usec >= 1000000) {
            abortTime.usec -= 1000000;
            abortTime.sec += 1;
        }
    }
    // poll takes any descriptor the notifier can watch; select's sets stop
    // at the platform's set size.
    int remaining = timeout;
    while (true) {
        struct pollfd pfd{fd, 0, 0};
        if (mask & RUX_READABLE) {
            pfd.events |= POLLIN;
        }
        if (mask & RUX_WRITABLE) {
            pfd.events |= POLLOUT;
        }
        if (mask & RUX_EXCEPTION) {
            pfd.events |= POLLPRI;
        }
        // Any negative timeout becomes -1, which poll takes as forever. Otherwise remaining
        // shrinks from round to round.
        int numFound = poll(&pfd, 1, timeout < 0 ? -1 : remaining);
        int result = 0;
        if (numFound == 1) {
            // A hangup or an error counts as readable, so that the caller goes on to read and
            // learns of the end or the error there instead of waiting on.
            if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
                result |= RUX_READABLE;
            }
            if (pfd.revents & (POLLOUT | POLLERR)) {
                result |= RUX_WRITABLE;
            }
            if (pfd.revents & POLLPRI) {
                result |= RUX_EXCEPTION;
            }
            // poll reports hangups and errors even when nobody asked for them, so the result is
            // cut down to the mask. If that leaves nothing, the wait goes on.
            result &= mask;
            if (result != 0) {
                return result;
            }
        }
        if (timeout == 0) {
            return result;
        }
        // Without a deadline the only way out is a condition of the mask; a signal merely starts
        // another round.
        if (timeout < 0) {
            continue;
        }
        Rux_GetTime(&now);
        // The time left is measured again after each early return, so signals cannot stretch the
        // wait. With the deadline at 12.2 and the clock at 11.9, this is 1000 minus 700, or 300
        // milliseconds.
        long long left = (abortTime.sec - now.sec) * 1000LL + (abortTime.usec - now.usec) / 1000;
        if (left <= 0) {
            return result;
        }
        remaining = static_cast<int>(left);
    }
}

int Rux_CreatePipe(Rux_Interp *interp, Rux_Channel *rchan, Rux_Channel *wchan, int) {
    int fds[2];
    // pipe2 puts the reading end in fds[0] and the writing end in fds[1]; on failure neither
    // exists and there is nothing to close.
    if (pipe2(fds, O_CLOEXEC) < 0) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"pipe creation failed: ", message});
        }
        return RUX_ERROR;
    }
    // If either end is too large both are closed, since one end alone is of no use and no channel
    // owns them yet.
    if (fds[0] >= kMaxWatchedDescriptor || fds[1] >= kMaxWatchedDescriptor) {
        close(fds[0]);
        close(fds[1]);
        return RuxRaise(interp,
                        {"pipe creation failed: descriptor beyond the 65536 the event loop can watch"},
                        {"POSIX", "EMFILE", "too many open files"});
    }
    *rchan = Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fds[0])),
                                 RUX_READABLE);
    Rux_RegisterChannel(interp, *rchan);
    *wchan = Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fds[1])),
                                 RUX_WRITABLE);
    Rux_RegisterChannel(interp, *wchan);
    return RUX_OK;
}

} // extern "C"
