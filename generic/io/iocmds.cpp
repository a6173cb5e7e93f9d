// iocmds.cpp - the script commands over channels (puts, gets, read, seek,
// tell, close, flush, eof, fblocked, fconfigure, fcopy, open, exec, socket)
// and the chan ensemble that gathers them.
//
// A message a driver stored for its channel is the one the script sees;
// only without one is the generic text built from the system error.
#include "interp/builtins.h"
#include "io/ioInt.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// One thread's cached "stdout" name object. While initialized is nonzero the record owns one
// reference to stdoutObjPtr and an exit handler is set to drop it; StdoutName fills the record and
// FinalizeIOCmdTSD clears it.
struct IOCmdThreadData {
    int initialized;
    Rux_Obj *stdoutObjPtr;
};

// Both functions below reach the per-thread record through this one key with the same size.
// StdoutName relies on a new record starting zeroed, since it takes initialized == 0 to mean that
// the name has not been made yet.
Rux_ThreadDataKey dataKey;

// Runs at thread exit and gives back the reference StdoutName took. Clearing initialized together
// with the pointer lets a later StdoutName call in the same thread build a new object instead of
// returning the released one.
void FinalizeIOCmdTSD(Rux_ClientData) {
    auto *tsdPtr = static_cast<IOCmdThreadData *>(Rux_GetThreadData(&dataKey, sizeof(IOCmdThreadData)));
    if (tsdPtr->stdoutObjPtr != nullptr) {
        Rux_DecrRefCount(tsdPtr->stdoutObjPtr);
        tsdPtr->stdoutObjPtr = nullptr;
    }
    tsdPtr->initialized = 0;
}

// Returns a borrowed reference: the thread's record owns the object, so callers must not release
// it. Reusing one object for each puts without a channel word lets the "channel" value type keep
// its cached look-up from call to call.
Rux_Obj *StdoutName() {
    auto *tsdPtr = static_cast<IOCmdThreadData *>(Rux_GetThreadData(&dataKey, sizeof(IOCmdThreadData)));
    if (!tsdPtr->initialized) {
        tsdPtr->initialized = 1;
        tsdPtr->stdoutObjPtr = Rux_NewStringObj("stdout", -1);
        Rux_IncrRefCount(tsdPtr->stdoutObjPtr);
        Rux_CreateThreadExitHandler(FinalizeIOCmdTSD, nullptr);
    }
    return tsdPtr->stdoutObjPtr;
}

// Reports a failed channel operation: the driver's stored message, else
// "<what> "<channel>": <system error>".
int ChannelError(Rux_Interp *interp, Rux_Channel chan, const char *what, Rux_Obj *chanObj) {
    // The driver's message has to be tried first, because the text built below would replace it as
    // the result. Callers come here right after the failing call, as the system error read below
    // is the one set last.
    if (RuxChanCaughtErrorBypass(interp, chan)) {
        return RUX_ERROR;
    }
    const char *message = Rux_PosixError(interp);
    RuxSetResultPieces(interp, {what, " \"", Rux_GetString(chanObj), "\": ", message});
    return RUX_ERROR;
}

// Returns RUX_ERROR for callers that can pass it on. ChannelFor ignores the value, since it
// signals failure with a null channel, and uses this just for the message.
int NotOpenedFor(Rux_Interp *interp, Rux_Obj *chanObj, const char *direction) {
    RuxSetResultPieces(interp,
                       {"channel \"", Rux_GetString(chanObj), "\" wasn't opened for ", direction});
    return RUX_ERROR;
}

// Looks the channel up and checks it is open in the direction (0: any).
Rux_Channel ChannelFor(Rux_Interp *interp, Rux_Obj *chanObj, int direction) {
    Rux_Channel chan;
    int mode;
    if (RuxGetChannelFromObj(interp, chanObj, &chan, &mode, 0) != RUX_OK) {
        return nullptr;
    }
    // The direction is one mode bit or 0. Asking for RUX_WRITABLE on a channel opened for reading
    // leaves mode & direction at 0, so the message names "writing"; with 0 the test is skipped and
    // a channel open either way passes.
    if (direction != 0 && !(mode & direction)) {
        NotOpenedFor(interp, chanObj, direction == RUX_READABLE ? "reading" : "writing");
        return nullptr;
    }
    return chan;
}

// The channel of a command whose one word is "channelId".
Rux_Channel SoleChannelWord(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int direction) {
    // The word count is checked before objv[1] is touched, so callers may pass their arguments on
    // unchecked and need to test just for null; the error message is then already in the
    // interpreter.
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId");
        return nullptr;
    }
    return ChannelFor(interp, objv[1], direction);
}

// Tells how many bytes wait in the input or output buffers. The channel's mode is looked up
// together with the handle so that the direction can be compared with it.
int ChanPendingObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kModes[] = {"input", "output", nullptr};
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "mode channelId");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], kModes, "mode", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Channel chan;
    int mode;
    if (RuxGetChannelFromObj(interp, objv[2], &chan, &mode, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    // The -1 stays when the channel is not open in the direction asked for, which is no error:
    // "pending output" on a channel opened for reading gives -1, while 0 means the direction is
    // open and nothing waits.
    int count = -1;
    if (index == 0 && (mode & RUX_READABLE)) {
        count = Rux_InputBuffered(chan);
    } else if (index == 1 && (mode & RUX_WRITABLE)) {
        count = Rux_OutputBuffered(chan);
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(count));
    return RUX_OK;
}

// Cuts the channel's file at the given length or, without one, at the current position. The
// direction passed to ChannelFor is 0, so a channel not open for writing is not turned away here
// but left to Rux_TruncateChannel.
int ChanTruncateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId ?length?");
        return RUX_ERROR;
    }
    Rux_Channel chan = ChannelFor(interp, objv[1], 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_WideInt length;
    if (objc == 3) {
        if (Rux_GetWideIntFromObj(interp, objv[2], &length) != RUX_OK) {
            return RUX_ERROR;
        }
        // Zero is accepted and empties the file; a negative number is refused before the channel
        // is touched.
        if (length < 0) {
            RuxSetResultPieces(interp, {"cannot truncate to negative length of file"});
            return RUX_ERROR;
        }
    } else {
        length = Rux_Tell(chan);
        // A channel that cannot tell its position gives -1. It has to be caught here, or the -1
        // would go on to Rux_TruncateChannel as a length.
        if (length == -1) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"could not determine current location in \"",
                                        Rux_GetString(objv[1]), "\": ", message});
            return RUX_ERROR;
        }
    }
    if (Rux_TruncateChannel(chan, length) != RUX_OK) {
        return ChannelError(interp, chan, "error during truncate on", objv[1]);
    }
    return RUX_OK;
}

// Makes a pipe and returns a list of two channel names, the reading end first. Scripts take the
// ends apart by position, so the order of the two appends is part of the command's contract.
int ChanPipeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    Rux_Channel rchan, wchan;
    if (Rux_CreatePipe(interp, &rchan, &wchan, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewStringObj(Rux_GetChannelName(rchan), -1));
    Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewStringObj(Rux_GetChannelName(wchan), -1));
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// "open |words access": the words are a list in the exec syntax; the access
// decides which ends of the pipeline the channel holds.
Rux_Channel OpenPipeline(Rux_Interp *interp, const char *words, const char *modeString) {
    // Rux_SplitList hands back one block that this function must release. Each path after a
    // successful split runs down to the single Rux_Free below, a bad access string included, which
    // leaves chan null.
    int argc;
    const char **argv;
    if (Rux_SplitList(interp, words, &argc, &argv) != RUX_OK) {
        return nullptr;
    }
    int seekFlag, binary;
    int mode = RuxGetOpenModeEx(interp, modeString, &seekFlag, &binary);
    Rux_Channel chan = nullptr;
    if (mode != -1) {
        int flags;
        // The flags name the children's streams, seen from their side, not the channel's
        // directions. Access "r" asks for RUX_STDOUT, the output the channel will read, "w" for
        // RUX_STDIN, and a read-write access such as "r+" for both.
        switch (mode & O_ACCMODE) {
        case O_RDONLY:
            flags = RUX_ENFORCE_MODE | RUX_STDERR | RUX_STDOUT;
            break;
        case O_WRONLY:
            flags = RUX_ENFORCE_MODE | RUX_STDERR | RUX_STDIN;
            break;
        case O_RDWR:
            flags = RUX_ENFORCE_MODE | RUX_STDERR | RUX_STDOUT | RUX_STDIN;
            break;
        // The access bits hold one more value than the three named ones; flags would be unset for
        // it, so the process stops instead of opening a pipeline with random streams.
        default:
            Rux_Panic("Rux_OpenCmd: invalid mode value");
        }
        chan = Rux_OpenCommandChannel(interp, argc, argv, flags);
        if (chan != nullptr && binary) {
            Rux_SetChannelOption(interp, chan, "-translation", "binary");
        }
    }
    Rux_Free(reinterpret_cast<char *>(argv));
    return chan;
}

// One server socket's accept script.  The interpreter's deletion only
// clears the interpreter: connections arriving later are closed at once.
struct AcceptCallback {
    char *script;
    Rux_Interp *interp;
};

// The name under which an interpreter keeps its table of accept records. Registration, server
// close and interpreter deletion must use the same key to find the same table.
constexpr const char *kAcceptCallbacksKey = "ruxTCPAcceptCallbacks";

// Called when the interpreter goes away. It clears the interp field in each record and then frees
// the table, but not the records: those belong to the servers, which may outlive the interpreter,
// and TcpServerCloseProc frees them. With interp null, that procedure does not look for the table
// that is gone.
void TcpAcceptCallbacksDeleteProc(Rux_ClientData clientData, Rux_Interp *) {
    auto *tablePtr = static_cast<Rux_HashTable *>(clientData);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // The table is a set: the record's address is the one-word key itself and no value is
        // stored, so the key is cast back to the record.
        static_cast<AcceptCallback *>(static_cast<void *>(Rux_GetHashKey(tablePtr, hPtr)))->interp =
            nullptr;
    }
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

// Adds a record to the interpreter's table, making the table for the first server. The record must
// stay at its address while it is listed, because the address is its key.
void RegisterTcpServerCleanup(Rux_Interp *interp, AcceptCallback *acceptPtr) {
    auto *tablePtr =
        static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, kAcceptCallbacksKey, nullptr));
    if (tablePtr == nullptr) {
        tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(tablePtr, RUX_ONE_WORD_KEYS);
        Rux_SetAssocData(interp, kAcceptCallbacksKey, TcpAcceptCallbacksDeleteProc, tablePtr);
    }
    int isNew;
    Rux_CreateHashEntry(tablePtr, reinterpret_cast<const char *>(acceptPtr), &isNew);
    // A key already present would mean that a freed record was left in the table and its memory
    // handed out again, so the table can no longer be relied on.
    if (!isNew) {
        Rux_Panic("RegisterTcpServerCleanup: damaged accept record table");
    }
}

// Runs when the server channel closes and ends the record's life. The entry leaves the table
// first, while the interpreter is still there, so that TcpAcceptCallbacksDeleteProc does not later
// write through a freed record.
void TcpServerCloseProc(Rux_ClientData callbackData) {
    auto *acceptPtr = static_cast<AcceptCallback *>(callbackData);
    if (acceptPtr->interp != nullptr) {
        auto *tablePtr = static_cast<Rux_HashTable *>(
            Rux_GetAssocData(acceptPtr->interp, kAcceptCallbacksKey, nullptr));
        if (tablePtr != nullptr) {
            Rux_HashEntry *hPtr =
                Rux_FindHashEntry(tablePtr, reinterpret_cast<const char *>(acceptPtr));
            if (hPtr != nullptr) {
                Rux_DeleteHashEntry(hPtr);
            }
        }
    }
    // The script may be running at this moment, as an accept script can close its own server.
    // AcceptCallbackProc then holds it with Rux_Preserve, and the text is freed once that hold is
    // released. The record needs no such delay, since its fields were copied out beforehand.
    Rux_EventuallyFree(acceptPtr->script, RUX_DYNAMIC);
    Rux_Free(reinterpret_cast<char *>(acceptPtr));
}

// Called for each new connection of a server socket. It registers the connection with the
// interpreter and evaluates the script with three words added: for the script "serve log" the
// command run is serve with log, the channel name, the peer's address and its port. From the
// evaluation on, acceptPtr may be gone, so the code uses its local copies.
void AcceptCallbackProc(Rux_ClientData callbackData, Rux_Channel chan, char *address, int port) {
    auto *acceptPtr = static_cast<AcceptCallback *>(callbackData);
    Rux_Interp *interp = acceptPtr->interp;
    if (interp == nullptr) {
        Rux_Close(nullptr, chan);
        return;
    }
    // The script may close the server, which frees the record, or delete
    // the interpreter: both are held until it returns.
    char *script = acceptPtr->script;
    Rux_Preserve(script);
    Rux_Preserve(interp);
    Rux_RegisterChannel(interp, chan);
    // A second registration keeps the channel while the script runs, so
    // that the script may close it.
    Rux_RegisterChannel(nullptr, chan);
    std::string portText = std::to_string(port);
    int result = Rux_VarEval(interp, script, " ", Rux_GetChannelName(chan), " ", address, " ",
                             portText.c_str(), nullptr);
    if (result != RUX_OK) {
        Rux_BackgroundException(interp, result);
        // After a failed script nobody is expected to look after the connection, so the
        // interpreter's registration is dropped. A deleted interpreter is skipped; the error
        // handling just above may also run scripts, which is why the test comes after it.
        if (!Rux_InterpDeleted(interp)) {
            Rux_UnregisterChannel(interp, chan);
        }
    }
    // Gives up the extra registration. If the interpreter's one is gone too, because the script
    // closed the channel or failed, this is the last and the connection closes here; otherwise it
    // stays open for the script's later use.
    Rux_UnregisterChannel(nullptr, chan);
    Rux_Release(interp);
    Rux_Release(script);
}

} // namespace

extern "C" {

// Writes a string and, unless told not to, a newline. Two words are taken as the string whatever
// it is, so "puts -nonewline" prints that word; with three words a leading -nonewline wins over a
// channel name and the text goes to stdout.
int Rux_PutsObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *chanObjPtr = nullptr;
    Rux_Obj *string;
    bool newline = true;
    switch (objc) {
    case 2:
        string = objv[1];
        break;
    case 3:
        if (strcmp(Rux_GetString(objv[1]), "-nonewline") == 0) {
            newline = false;
        } else {
            chanObjPtr = objv[1];
        }
        string = objv[2];
        break;
    case 4:
        if (strcmp(Rux_GetString(objv[1]), "-nonewline") == 0) {
            chanObjPtr = objv[2];
            string = objv[3];
            newline = false;
            break;
        }
        // The older spelling puts the word last and without a dash: "puts $chan text nonewline".
        // Four words that match neither spelling fall through to the usage message.
        if (strcmp(Rux_GetString(objv[3]), "nonewline") == 0) {
            chanObjPtr = objv[1];
            string = objv[2];
            newline = false;
            break;
        }
        [[fallthrough]];
    default:
        Rux_WrongNumArgs(interp, 1, objv, "?-nonewline? ?channelId? string");
        return RUX_ERROR;
    }
    if (chanObjPtr == nullptr) {
        chanObjPtr = StdoutName();
    }
    Rux_Channel chan = ChannelFor(interp, chanObjPtr, RUX_WRITABLE);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // A binary channel takes a byte array's bytes; everything else is
    // written from its text, which may be too large to be made.
    if (!(RuxIsPureByteArray(string) && AsChannel(chan)->state->encoding == nullptr) &&
        RuxCheckRead(interp, string, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    // Writing can run scripts, when the channel or a layer on it is script-defined, and these may
    // close the channel. The hold keeps the handle valid for the newline and for ChannelError, so
    // the release must come after both.
    Rux_Preserve(chan);
    int result = Rux_WriteObj(chan, string);
    // The newline is a second write and is skipped when the first failed. Its result replaces the
    // first one, so the single test below covers both; an empty string gives 0, which still counts
    // as success.
    if (result >= 0 && newline) {
        result = Rux_WriteChars(chan, "\n", 1);
    }
    int code = result < 0 ? ChannelError(interp, chan, "error writing", chanObjPtr) : RUX_OK;
    Rux_Release(chan);
    return code;
}

// SoleChannelWord has checked the word count by the time objv[1] is used for the error text.
int Rux_FlushObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Channel chan = SoleChannelWord(interp, objc, objv, RUX_WRITABLE);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_Flush(chan) != RUX_OK) {
        return ChannelError(interp, chan, "error flushing", objv[1]);
    }
    return RUX_OK;
}

// Reads one line. With a variable the line goes there and the result is its length, or -1; without
// one the line itself is the result, so a script must ask eof or fblocked to tell an empty line
// from none at all.
int Rux_GetsObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId ?varName?");
        return RUX_ERROR;
    }
    Rux_Channel chan = ChannelFor(interp, objv[1], RUX_READABLE);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_Preserve(chan);
    Rux_Obj *linePtr = Rux_NewObj();
    // This reference keeps the line alive on each path, including the one where setting the
    // variable fails, and is given back once at the end.
    Rux_IncrRefCount(linePtr);
    int lineLen = Rux_GetsObj(chan, linePtr);
    int code = RUX_OK;
    if (lineLen < 0) {
        // A negative length has three causes. End of file and a nonblocking channel without a full
        // line yet are normal and give -1; what remains is a real error.
        if (!Rux_Eof(chan) && !Rux_InputBlocked(chan)) {
            code = ChannelError(interp, chan, "error reading", objv[1]);
        }
        lineLen = -1;
    }
    if (code == RUX_OK) {
        if (objc == 3) {
            if (Rux_ObjSetVar2(interp, objv[2], nullptr, linePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
                code = RUX_ERROR;
            } else {
                Rux_SetObjResult(interp, Rux_NewIntObj(lineLen));
            }
        } else {
            Rux_SetObjResult(interp, linePtr);
        }
    }
    Rux_DecrRefCount(linePtr);
    Rux_Release(chan);
    return code;
}

// Reads a number of characters, or all up to end of file when toRead is -1. Two syntaxes overlap,
// a leading -nonewline or a trailing count, and the third word may also be the older "nonewline".
int Rux_ReadObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto wrongArgs = [&]() {
        Rux_WrongNumArgs(interp, 1, objv, "channelId ?numChars?");
        // The flag is set between the two calls so that the second usage text is given as an
        // alternative beside the first.
        reinterpret_cast<Interp *>(interp)->flags |= INTERP_ALTERNATE_WRONG_ARGS;
        Rux_WrongNumArgs(interp, 1, objv, "?-nonewline? channelId");
        return RUX_ERROR;
    };
    if (objc != 2 && objc != 3) {
        return wrongArgs();
    }
    int i = 1;
    bool newline = false;
    if (strcmp(Rux_GetString(objv[1]), "-nonewline") == 0) {
        newline = true;
        i++;
    }
    // Catches "read -nonewline" with no channel: i has moved to 2, which equals objc, and objv[2]
    // does not exist.
    if (i == objc) {
        return wrongArgs();
    }
    Rux_Obj *chanObj = objv[i];
    Rux_Channel chan = ChannelFor(interp, chanObj, RUX_READABLE);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    i++;
    int toRead = -1;
    if (i < objc) {
        // A count below zero is refused even though it is a valid integer, since -1 is the
        // internal mark for reading everything; "read $chan -1" therefore fails. The word
        // "nonewline" also fails the conversion and is picked out next, with toRead set back to -1
        // because a failed conversion need not leave it alone.
        if (Rux_GetIntFromObj(interp, objv[i], &toRead) != RUX_OK || toRead < 0) {
            if (strcmp(Rux_GetString(objv[i]), "nonewline") != 0) {
                RuxRaise(interp,
                         {"expected non-negative integer but got \"", Rux_GetString(objv[i]), "\""},
                         {"RUX", "VALUE", "NUMBER"});
                return RUX_ERROR;
            }
            newline = true;
            toRead = -1;
        }
    }
    Rux_Preserve(chan);
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_IncrRefCount(resultPtr);
    int charactersRead = Rux_ReadChars(chan, resultPtr, toRead, 0);
    int code = RUX_OK;
    if (charactersRead < 0) {
        code = ChannelError(interp, chan, "error reading", chanObj);
    } else {
        // Takes off one newline at most: "a\n\n" becomes "a\n".
        if (newline && charactersRead > 0) {
            int length;
            const char *result = Rux_GetStringFromObj(resultPtr, &length);
            if (length > 0 && result[length - 1] == '\n') {
                // Changing the length alters the object in place, so a shared one is copied first.
                // The new object gets its reference before the old one is given up, and resultPtr
                // owns exactly one reference again for the release below.
                if (Rux_IsShared(resultPtr)) {
                    Rux_Obj *copyPtr = Rux_DuplicateObj(resultPtr);
                    Rux_IncrRefCount(copyPtr);
                    Rux_DecrRefCount(resultPtr);
                    resultPtr = copyPtr;
                }
                Rux_SetObjLength(resultPtr, length - 1);
            }
        }
        Rux_SetObjResult(interp, resultPtr);
    }
    Rux_DecrRefCount(resultPtr);
    Rux_Release(chan);
    return code;
}

int Rux_SeekObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kOrigins[] = {"start", "current", "end", nullptr};
    // Runs parallel to kOrigins, as the index found there picks the mode here; the two arrays must
    // keep the same order.
    static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (objc != 3 && objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId offset ?origin?");
        return RUX_ERROR;
    }
    // A seek concerns reading and writing alike, so no direction is asked for.
    Rux_Channel chan = ChannelFor(interp, objv[1], 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_WideInt offset;
    if (Rux_GetWideIntFromObj(interp, objv[2], &offset) != RUX_OK) {
        return RUX_ERROR;
    }
    int mode = SEEK_SET;
    if (objc == 4) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[3], kOrigins, "origin", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        mode = kModes[index];
    }
    Rux_Preserve(chan);
    Rux_WideInt result = Rux_Seek(chan, offset, mode);
    int code = RUX_OK;
    if (result == -1) {
        code = ChannelError(interp, chan, "error during seek on", objv[1]);
    }
    Rux_Release(chan);
    return code;
}

// A position of -1 is returned as an ordinary result when the driver stored no message. Just a
// stored message turns the call into an error, unlike in truncate, which needs a usable position.
int Rux_TellObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Channel chan = SoleChannelWord(interp, objc, objv, 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_WideInt newLoc = Rux_Tell(chan);
    if (RuxChanCaughtErrorBypass(interp, chan)) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(newLoc));
    return RUX_OK;
}

// Closes a channel, or one side of it. A side is closed alone through Rux_CloseEx when the other
// is still open; when it is the last one open, the call goes on to the full close. Closing "write"
// and then "read" on a two-way channel so ends with the channel unregistered.
int Rux_CloseObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kDirections[] = {"read", "write", nullptr};
    static const int kDirectionValues[] = {RUX_CLOSE_READ, RUX_CLOSE_WRITE};
    if (objc != 2 && objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId ?direction?");
        return RUX_ERROR;
    }
    Rux_Channel chan = ChannelFor(interp, objv[1], 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    if (objc == 3) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[2], kDirections, "direction", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        int dir = kDirectionValues[index];
        int mode = Rux_GetChannelMode(chan);
        // The close sides and the channel's mode bits share their values.
        if ((mode & dir) == 0) {
            RuxSetResultPieces(interp, {"Half-close of ", kDirections[index],
                                        "-side not possible, side not opened or already closed"});
            return RUX_ERROR;
        }
        // Asks whether another side would stay open. With both sides open and dir RUX_CLOSE_WRITE,
        // the readable bit remains and the half-close is used; on a channel opened for writing
        // nothing remains.
        if ((mode & (RUX_READABLE | RUX_WRITABLE) & ~dir) != 0) {
            return Rux_CloseEx(interp, chan, dir);
        }
    }
    if (Rux_UnregisterChannel(interp, chan) != RUX_OK) {
        // Pipelines leave their children's error output here.
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        int length;
        const char *string = Rux_GetStringFromObj(resultPtr, &length);
        if (length > 0 && string[length - 1] == '\n') {
            // The message is shortened in place, so a shared result is first replaced by a copy
            // that becomes the interpreter's result.
            if (Rux_IsShared(resultPtr)) {
                resultPtr = Rux_DuplicateObj(resultPtr);
                Rux_SetObjResult(interp, resultPtr);
            }
            Rux_SetObjLength(resultPtr, length - 1);
        }
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Accepts a channel of either direction, whereas fblocked below asks for a readable one.
int Rux_EofObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Channel chan = SoleChannelWord(interp, objc, objv, 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(Rux_Eof(chan)));
    return RUX_OK;
}

int Rux_FblockedObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Channel chan = SoleChannelWord(interp, objc, objv, RUX_READABLE);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(Rux_InputBlocked(chan)));
    return RUX_OK;
}

// Two words ask for all options, three for the value of one, and from four on the words after the
// channel are pairs. Five words mean an option without a value, which the odd count gives away.
int Rux_FconfigureObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || (objc > 3 && objc % 2 == 1)) {
        Rux_WrongNumArgs(interp, 1, objv, "channelId ?-option value ...?");
        return RUX_ERROR;
    }
    Rux_Channel chan = ChannelFor(interp, objv[1], 0);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    if (objc <= 3) {
        Rux_DString ds;
        Rux_DStringInit(&ds);
        const char *optionName = objc == 3 ? Rux_GetString(objv[2]) : nullptr;
        if (Rux_GetChannelOption(interp, chan, optionName, &ds) != RUX_OK) {
            Rux_DStringFree(&ds);
            return RUX_ERROR;
        }
        Rux_DStringResult(interp, &ds);
        return RUX_OK;
    }
    // The pairs take effect one by one from the left. When one fails, those before it stay in
    // force and those after it are not tried.
    for (int i = 2; i < objc; i += 2) {
        if (Rux_SetChannelOption(interp, chan, Rux_GetString(objv[i]), Rux_GetString(objv[i + 1])) !=
            RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// Copies from one channel to another, with the switches in pairs after the channels. Of a switch
// given twice the last one counts. With -command the copy runs in the background and the callback
// is called at its end; without it cmdPtr stays null and the copy is synchronous.
int Rux_FcopyObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kSwitches[] = {"-size", "-command", nullptr};
    if (objc != 3 && objc != 5 && objc != 7) {
        Rux_WrongNumArgs(interp, 1, objv, "input output ?-size size? ?-command callback?");
        return RUX_ERROR;
    }
    Rux_Channel inChan = ChannelFor(interp, objv[1], RUX_READABLE);
    if (inChan == nullptr) {
        return RUX_ERROR;
    }
    Rux_Channel outChan = ChannelFor(interp, objv[2], RUX_WRITABLE);
    if (outChan == nullptr) {
        return RUX_ERROR;
    }
    Rux_WideInt toRead = -1;
    Rux_Obj *cmdPtr = nullptr;
    for (int i = 3; i < objc; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], kSwitches, "switch", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            if (Rux_GetWideIntFromObj(interp, objv[i + 1], &toRead) != RUX_OK) {
                return RUX_ERROR;
            }
            // Each negative size means the same as none, and -1 is the value the copy takes as
            // "until end of file".
            if (toRead < 0) {
                toRead = -1;
            }
        } else {
            cmdPtr = objv[i + 1];
        }
    }
    return RuxCopyChannel(interp, inChan, outChan, toRead, cmdPtr);
}

// Runs a pipeline and collects its output as the result, or with a final "&" leaves it running and
// returns the process ids. The steps are the switches, the command words, opening the pipeline as
// a channel, reading it to the end and closing it, which brings in how the children ended.
int Rux_ExecObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kSwitches[] = {"-ignorestderr", "-keepnewline", "--", nullptr};
    bool ignoreStderr = false, keepNewline = false;
    int skip = 1;
    for (; skip < objc; skip++) {
        if (Rux_GetString(objv[skip])[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[skip], kSwitches, "switch", RUX_EXACT, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            ignoreStderr = true;
        } else if (index == 1) {
            keepNewline = true;
        } else {
            // "--" is itself consumed: the break leaves the loop without its increment, so skip is
            // moved here. In "exec -- -x" the command is then the word -x.
            skip++;
            break;
        }
    }
    if (skip >= objc) {
        Rux_WrongNumArgs(interp, 1, objv, "?-switch ...? arg ?arg ...?");
        return RUX_ERROR;
    }
    // In "exec -keepnewline sleep 5 &" objc is 5 and skip is 2, so argc starts at 3 and drops to 2
    // for the "&", which is not passed on as a word.
    int argc = objc - skip;
    bool background = strcmp(Rux_GetString(objv[objc - 1]), "&") == 0;
    if (background) {
        argc--;
    }
    // One entry more than argc keeps a null at the end. The strings are borrowed from the argument
    // objects, and the vector has to last until the pipeline has been started.
    std::vector<const char *> argv(static_cast<size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; i++) {
        argv[static_cast<size_t>(i)] = Rux_GetString(objv[skip + i]);
    }
    // A stream named here is collected through the channel. A background pipeline has none
    // collected, and -ignorestderr leaves RUX_STDERR out so that text on standard error is not
    // turned into an error.
    int flags = background ? 0 : (RUX_STDOUT | (ignoreStderr ? 0 : RUX_STDERR));
    Rux_Channel chan = Rux_OpenCommandChannel(interp, argc, argv.data(), flags);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    if (background) {
        // The ids must be taken before the close, as they belong to the channel. Being detached,
        // the children are not waited for, and the close gets no interpreter so that the ids
        // remain the result.
        RuxGetAndDetachPids(interp, chan);
        return Rux_Close(nullptr, chan) == RUX_OK ? RUX_OK : RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_IncrRefCount(resultPtr);
    Rux_ClientData handle;
    // The channel has no readable side when the pipeline's output was redirected, to a file for
    // example. The handle is asked for just to learn this; reading is then skipped and the result
    // starts empty.
    if (Rux_GetChannelHandle(chan, RUX_READABLE, &handle) == RUX_OK &&
        Rux_ReadChars(chan, resultPtr, -1, 0) < 0) {
        Rux_DecrRefCount(resultPtr);
        if (!RuxChanCaughtErrorBypass(interp, chan)) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"error reading output from command: ", message});
        }
        // Closed without an interpreter, so that the read error set above is not replaced by a
        // message from the close.
        Rux_Close(nullptr, chan);
        return RUX_ERROR;
    }
    // The children's errors and their standard-error text follow the output.
    int code = Rux_Close(interp, chan);
    Rux_AppendObjToObj(resultPtr, Rux_GetObjResult(interp));
    int length;
    const char *string = Rux_GetStringFromObj(resultPtr, &length);
    // Applies to the joined text, so the newline removed may end the output or the children's
    // error text. The object has a single reference here and can be shortened in place.
    if (!keepNewline && length > 0 && string[length - 1] == '\n') {
        Rux_SetObjLength(resultPtr, length - 1);
    }
    Rux_SetObjResult(interp, resultPtr);
    Rux_DecrRefCount(resultPtr);
    return code;
}

// Opens a client connection or, with -server, a listening socket whose script runs for each
// connection. Options are read first, then the remaining words: host and port for a client, the
// port alone for a server. Both ways end in registering the channel and returning its name.
int Rux_SocketObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const kOptions[] = {"-async", "-myaddr", "-myport", "-server", nullptr};
    enum { SKT_ASYNC, SKT_MYADDR, SKT_MYPORT, SKT_SERVER };
    const char *myaddr = nullptr, *script = nullptr;
    int myport = 0, async = 0, server = 0;
    int a = 1;
    for (; a < objc; a++) {
        const char *arg = Rux_GetString(objv[a]);
        if (arg[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[a], kOptions, "option", RUX_EXACT, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (index) {
        case SKT_ASYNC:
            if (server) {
                RuxSetResultPieces(interp, {"cannot set -async option for server sockets"});
                return RUX_ERROR;
            }
            async = 1;
            break;
        case SKT_MYADDR:
            // Options with a value move a on to that value; the loop's own increment then passes
            // it. An option as the last word is caught before objv is read past its end.
            if (++a >= objc) {
                RuxSetResultPieces(interp, {"no argument given for -myaddr option"});
                return RUX_ERROR;
            }
            myaddr = Rux_GetString(objv[a]);
            break;
        case SKT_MYPORT:
            if (++a >= objc) {
                RuxSetResultPieces(interp, {"no argument given for -myport option"});
                return RUX_ERROR;
            }
            if (RuxSockGetPort(interp, Rux_GetString(objv[a]), "tcp", &myport) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case SKT_SERVER:
            // The same conflict is tested under -async too, since the options may come in either
            // order.
            if (async) {
                RuxSetResultPieces(interp, {"cannot set -async option for server sockets"});
                return RUX_ERROR;
            }
            server = 1;
            if (++a >= objc) {
                RuxSetResultPieces(interp, {"no argument given for -server option"});
                return RUX_ERROR;
            }
            script = Rux_GetString(objv[a]);
            break;
        default:
            Rux_Panic("Rux_SocketObjCmd: bad option index to SocketOptions");
        }
    }
    auto wrongArgs = [&]() {
        Rux_WrongNumArgs(interp, 1, objv, "?-myaddr addr? ?-myport myport? ?-async? host port");
        RuxAsInterp(interp)->flags |= INTERP_ALTERNATE_WRONG_ARGS;
        Rux_WrongNumArgs(interp, 1, objv, "-server command ?-myaddr addr? port");
        return RUX_ERROR;
    };
    const char *host;
    if (server) {
        // A server has no host word: the address to listen on is the one from -myaddr, and null
        // when that was not given.
        host = myaddr;
        if (myport != 0) {
            RuxSetResultPieces(interp, {"option -myport is not valid for servers"});
            return RUX_ERROR;
        }
    } else if (a < objc) {
        host = Rux_GetString(objv[a]);
        a++;
    } else {
        return wrongArgs();
    }
    // Exactly one word, the port, must be left. For "socket host 80" objc is 3 and a has moved
    // from 1 to 2, which is objc - 1; a missing or an extra word ends in the usage message.
    if (a != objc - 1) {
        return wrongArgs();
    }
    int port;
    if (RuxSockGetPort(interp, Rux_GetString(objv[a]), "tcp", &port) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Channel chan;
    if (server) {
        // The record outlives this command, so it gets its own copy of the script; the pointer
        // from Rux_GetString lasts no longer than the argument object's text.
        auto *acceptPtr = reinterpret_cast<AcceptCallback *>(Rux_Alloc(sizeof(AcceptCallback)));
        size_t length = strlen(script);
        acceptPtr->script = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(acceptPtr->script, script, length + 1);
        acceptPtr->interp = interp;
        chan = Rux_OpenTcpServer(interp, port, host, AcceptCallbackProc, acceptPtr);
        // No close handler exists yet at this point, so a failed open must free the record and the
        // script here.
        if (chan == nullptr) {
            Rux_Free(acceptPtr->script);
            Rux_Free(reinterpret_cast<char *>(acceptPtr));
            return RUX_ERROR;
        }
        // Done once the server exists: the table lets the interpreter's deletion reach the record,
        // and the close handler below makes the channel responsible for freeing it.
        RegisterTcpServerCleanup(interp, acceptPtr);
        Rux_CreateCloseHandler(chan, TcpServerCloseProc, acceptPtr);
    } else {
        chan = Rux_OpenTcpClient(interp, port, host, myaddr, myport, async);
        if (chan == nullptr) {
            return RUX_ERROR;
        }
    }
    Rux_RegisterChannel(interp, chan);
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(chan), -1));
    return RUX_OK;
}

// Opens a file, or a pipeline when the name begins with "|", and returns the channel's name. The
// permissions are checked in both cases but passed on just for a file.
int Rux_OpenObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "fileName ?access? ?permissions?");
        return RUX_ERROR;
    }
    int prot = 0666;
    const char *modeString = objc >= 3 ? Rux_GetString(objv[2]) : "r";
    if (objc == 4) {
        const char *permString = Rux_GetString(objv[3]);
        const char *scan = permString;
        while (isspace(static_cast<unsigned char>(*scan))) {
            scan++;
        }
        bool readOctal = false;
        // Needs a second octal digit, so "0", "0x1a4" and "0o644" skip this branch and go to the
        // ordinary conversion. "0644" is rewritten as "0o644" and gives 420.
        if (scan[0] == '0' && scan[1] >= '0' && scan[1] <= '7') {
            // An old-style octal mode, such as 0644.
            std::string octal = std::string("0o") + (scan + 1);
            Rux_Obj *octalPtr = Rux_NewStringObj(octal.c_str(), -1);
            Rux_IncrRefCount(octalPtr);
            // Tried without an interpreter so that a failure leaves no message. For "0689" the
            // rewritten "0o689" is no number, readOctal stays false, and the conversion below
            // decides and reports.
            readOctal = Rux_GetIntFromObj(nullptr, octalPtr, &prot) == RUX_OK;
            Rux_DecrRefCount(octalPtr);
        }
        if (!readOctal && Rux_GetIntFromObj(interp, objv[3], &prot) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    const char *what = Rux_GetString(objv[1]);
    Rux_Channel chan;
    if (what[0] == '|') {
        // The text after the bar is a list of words, hence what + 1; the file branch passes the
        // object itself instead of its string.
        chan = OpenPipeline(interp, what + 1, modeString);
    } else {
        chan = Rux_FSOpenFileChannel(interp, objv[1], modeString, prot);
    }
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    Rux_RegisterChannel(interp, chan);
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(chan), -1));
    return RUX_OK;
}

// Counts from one word, the command itself; without a pattern a null is passed, which asks for all
// names.
int RuxChannelNamesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 1 || objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    return Rux_GetChannelNamesEx(interp, objc == 1 ? nullptr : Rux_GetString(objv[1]));
}

// Builds the chan ensemble out of the same procedures that serve the separate commands, so "chan
// puts" and puts behave alike. The row of nulls ends the table and has to stay last.
Rux_Command *RuxInitChanCmd(Rux_Interp *interp) {
    static constexpr EnsembleMapEntry initMap[] = {
        {"blocked", Rux_FblockedObjCmd, nullptr, nullptr, nullptr, 0},
        {"close", Rux_CloseObjCmd, nullptr, nullptr, nullptr, 0},
        {"copy", Rux_FcopyObjCmd, nullptr, nullptr, nullptr, 0},
        {"create", RuxChanCreateObjCmd, nullptr, nullptr, nullptr, 0},
        {"eof", Rux_EofObjCmd, nullptr, nullptr, nullptr, 0},
        {"event", Rux_FileEventObjCmd, nullptr, nullptr, nullptr, 0},
        {"flush", Rux_FlushObjCmd, nullptr, nullptr, nullptr, 0},
        {"gets", Rux_GetsObjCmd, nullptr, nullptr, nullptr, 0},
        {"names", RuxChannelNamesCmd, nullptr, nullptr, nullptr, 0},
        {"pending", ChanPendingObjCmd, nullptr, nullptr, nullptr, 0},
        {"pop", RuxChanPopObjCmd, nullptr, nullptr, nullptr, 0},
        {"postevent", RuxChanPostEventObjCmd, nullptr, nullptr, nullptr, 0},
        {"push", RuxChanPushObjCmd, nullptr, nullptr, nullptr, 0},
        {"puts", Rux_PutsObjCmd, nullptr, nullptr, nullptr, 0},
        {"read", Rux_ReadObjCmd, nullptr, nullptr, nullptr, 0},
        {"seek", Rux_SeekObjCmd, nullptr, nullptr, nullptr, 0},
        {"pipe", ChanPipeObjCmd, nullptr, nullptr, nullptr, 0},
        {"tell", Rux_TellObjCmd, nullptr, nullptr, nullptr, 0},
        {"truncate", ChanTruncateObjCmd, nullptr, nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    };
    Rux_Command *ensemble = RuxMakeEnsemble(interp, "chan", initMap);
    // A list of pairs, subcommand and command name, ended by a null. Here configure leads to a
    // command by its name, while the rows above lead straight to a procedure.
    static const char *const added[] = {"configure", "::fconfigure", nullptr};
    RuxAddEnsembleMapping(interp, ensemble, added);
    return ensemble;
}

} // extern "C"
