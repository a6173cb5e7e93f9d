// chancopy.cpp - copying from one channel to another, either while the
// caller waits or in the background, one buffer per channel event, with a
// completion command called at the end.
//
// While a copy runs both channels point at its record: ordinary reads of the
// input and writes to the output fail as busy, options cannot be set, and
// closing either channel stops the copy without calling its command.  The
// count is of what the read delivered (after input translation), never of
// the bytes written.
#include "io/ioInt.h"

#include <errno.h>
#include <stddef.h>

#include <string>

namespace {

void CopyEventProc(Rux_ClientData clientData, int mask);

// A handler may have been made on a layer that a stacked transformation has
// since covered, so every layer is searched.
void DeleteCopyHandlers(Rux_Channel chan, CopyState *csPtr) {
    for (Channel *chanPtr = AsChannel(chan)->state->bottomChanPtr; chanPtr != nullptr;
         chanPtr = chanPtr->upChanPtr) {
        Rux_DeleteChannelHandler(AsHandle(chanPtr), CopyEventProc, csPtr);
    }
}

void WaitFor(Rux_Channel chan, int mask, CopyState *csPtr) {
    Rux_CreateChannelHandler(AsHandle(AsChannel(chan)->state->topChanPtr), mask, CopyEventProc,
                             csPtr);
}

// The error text of a failed read or write: the driver's message when it
// left one, else the system's text of the error number.
Rux_Obj *CopyError(const char *what, Rux_Channel chan, Rux_Obj *msg, int error) {
    std::string text = std::string(what) + " \"" + Rux_GetChannelName(chan) + "\": ";
    if (msg != nullptr) {
        text += Rux_GetString(msg);
        Rux_DecrRefCount(msg);
    } else {
        text += Rux_ErrnoMsg(error);
    }
    return Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
}

// A driver's stored message or an error a background flush left behind ends
// the copy before the next read or write reaches the device; null when the
// channel holds neither.
Rux_Obj *PendingError(const char *what, Rux_Channel chan, int *errorNumberPtr) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Rux_Obj *msg;
    Rux_GetChannelError(chan, &msg);
    if (statePtr->unreportedError == 0 && msg == nullptr) {
        return nullptr;
    }
    int error = statePtr->unreportedError;
    statePtr->unreportedError = 0;
    if (msg == nullptr) {
        msg = statePtr->unreportedMsg;
        statePtr->unreportedMsg = nullptr;
    } else if (statePtr->unreportedMsg != nullptr) {
        Rux_DecrRefCount(statePtr->unreportedMsg);
        statePtr->unreportedMsg = nullptr;
    }
    *errorNumberPtr = msg == nullptr ? error : 0;
    return CopyError(what, chan, msg, error);
}

// The error of a read or write that just failed; the error number is kept
// only when no driver message explains the failure.
Rux_Obj *FailedTransfer(const char *what, Rux_Channel chan, int *errorNumberPtr) {
    int error = errno;
    Rux_Obj *driverMsg;
    Rux_GetChannelError(chan, &driverMsg);
    *errorNumberPtr = driverMsg != nullptr ? 0 : error;
    return CopyError(what, chan, driverMsg, error);
}

// Writes characters to a channel without an encoding as real UTF-8: the
// internal form would turn every NUL into two bytes.
int WriteUtf8(Channel *outPtr, const char *src, int len) {
    Rux_Encoding utf8 = Rux_GetEncoding(nullptr, "utf-8");
    Rux_DString ds;
    const char *bytes = Rux_UtfToExternalDString(utf8, src, len, &ds);
    int written = DoWrite(outPtr, bytes, Rux_DStringLength(&ds));
    Rux_DStringFree(&ds);
    Rux_FreeEncoding(utf8);
    return written;
}

// One pass of the copy: mask 0 on the first call, the events that woke it
// on later ones.
int CopyData(CopyState *csPtr, int mask) {
    Rux_Interp *interp = csPtr->interp;
    Rux_Channel inChan = csPtr->readPtr;
    Rux_Channel outChan = csPtr->writePtr;
    ChannelState *inStatePtr = AsChannel(inChan)->state;
    ChannelState *outStatePtr = AsChannel(outChan)->state;
    bool background = csPtr->cmdPtr != nullptr;
    bool firstBackgroundCall = background && mask == 0;
    bool byteMode = csPtr->scratchPtr == nullptr;
    bool outBinary = outStatePtr->encoding == nullptr;
    Rux_Obj *errObj = nullptr;
    int errorNumber = 0;

    while (csPtr->toRead != 0) {
        errObj = PendingError("error reading", inChan, &errorNumber);
        if (errObj == nullptr) {
            errObj = PendingError("error writing", outChan, &errorNumber);
        }
        if (errObj != nullptr) {
            break;
        }
        int size;
        bool underflow;

        if (firstBackgroundCall) {
            // Nothing is read before the event loop runs: this pass only arms
            // the readable handler, so the command never runs from fcopy.
            size = 0;
            underflow = true;
        } else {
            int sizeWanted = csPtr->bufSize;
            if (csPtr->toRead != -1 && csPtr->toRead < sizeWanted) {
                sizeWanted = static_cast<int>(csPtr->toRead);
            }
            if (byteMode) {
                size = DoRead(inStatePtr->topChanPtr, csPtr->buffer, sizeWanted,
                              !GotFlag(inStatePtr, CHANNEL_NONBLOCKING));
            } else {
                size = DoReadChars(inStatePtr->topChanPtr, csPtr->scratchPtr, sizeWanted, 0);
            }
            underflow = size >= 0 && size < sizeWanted;
        }
        if (size < 0) {
            errObj = FailedTransfer("error reading", inChan, &errorNumber);
            break;
        }
        if (underflow) {
            bool atEof = Rux_Eof(inChan) != 0;
            if (size == 0 && atEof && !firstBackgroundCall) {
                break;
            }
            if (background && !(atEof && !firstBackgroundCall) && !(mask & RUX_READABLE)) {
                if (mask & RUX_WRITABLE) {
                    DeleteCopyHandlers(outChan, csPtr);
                }
                WaitFor(inChan, RUX_READABLE, csPtr);
            }
            if (size == 0) {
                // A synchronous copy has no event to wait for: a blocking
                // read that brings nothing ends it.
                if (!background) {
                    break;
                }
                return RUX_OK;
            }
        }

        int written;
        if (byteMode) {
            written = DoWrite(outStatePtr->topChanPtr, csPtr->buffer, size);
        } else {
            int length;
            const char *text = Rux_GetStringFromObj(csPtr->scratchPtr, &length);
            written = outBinary ? WriteUtf8(outStatePtr->topChanPtr, text, length)
                                : DoWriteChars(outStatePtr->topChanPtr, text, length);
        }
        if (written < 0) {
            errObj = FailedTransfer("error writing", outChan, &errorNumber);
            break;
        }

        if (csPtr->toRead != -1) {
            csPtr->toRead -= size;
        }
        csPtr->total += size;
        if (Rux_Eof(inChan)) {
            break;
        }
        // A synchronous copy goes on whatever the output's device says: the
        // queued output drains in the background, and returning here would
        // leave both channels busy with nothing to finish the copy.
        if (background && !underflow && GotFlag(outStatePtr, BG_FLUSH_SCHEDULED)) {
            if (!(mask & RUX_WRITABLE)) {
                if (mask & RUX_READABLE) {
                    DeleteCopyHandlers(inChan, csPtr);
                }
                WaitFor(outChan, RUX_WRITABLE, csPtr);
            }
            return RUX_OK;
        }
        if (background && csPtr->toRead != 0) {
            if (mask == 0) {
                WaitFor(outChan, RUX_WRITABLE, csPtr);
            }
            return RUX_OK;
        }
    }

    Rux_WideInt total = csPtr->total;
    int result = RUX_OK;
    if (background && interp != nullptr) {
        Rux_Obj *cmdPtr = Rux_DuplicateObj(csPtr->cmdPtr);
        Rux_IncrRefCount(cmdPtr);
        Rux_Preserve(interp);
        StopCopy(csPtr);
        if (errObj != nullptr) {
            Rux_IncrRefCount(errObj);
        }
        if (!Rux_InterpDeleted(interp)) {
            int code = Rux_ListObjAppendElement(interp, cmdPtr, Rux_NewWideIntObj(total));
            if (code == RUX_OK && errObj != nullptr) {
                code = Rux_ListObjAppendElement(interp, cmdPtr, errObj);
            }
            if (code == RUX_OK) {
                code = Rux_EvalObjEx(interp, cmdPtr, RUX_EVAL_GLOBAL);
            }
            if (code != RUX_OK) {
                Rux_BackgroundException(interp, code);
                result = RUX_ERROR;
            }
        }
        if (errObj != nullptr) {
            Rux_DecrRefCount(errObj);
        }
        Rux_DecrRefCount(cmdPtr);
        Rux_Release(interp);
        return result;
    }
    StopCopy(csPtr);
    if (interp == nullptr) {
        if (errObj == nullptr) {
            return RUX_OK;
        }
        Rux_IncrRefCount(errObj);
        Rux_DecrRefCount(errObj);
        return RUX_ERROR;
    }
    if (errObj != nullptr) {
        Rux_SetObjResult(interp, errObj);
        if (errorNumber != 0) {
            errno = errorNumber;
            Rux_PosixError(interp);
        }
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(total));
    return RUX_OK;
}

void CopyEventProc(Rux_ClientData clientData, int mask) {
    CopyData(static_cast<CopyState *>(clientData), mask);
}

void ZeroTransferTimerProc(Rux_ClientData clientData) {
    auto *csPtr = static_cast<CopyState *>(clientData);
    csPtr->zeroTimer = nullptr;
    CopyData(csPtr, 0);
}

int ModeOf(int flags) {
    return (flags & CHANNEL_NONBLOCKING) ? RUX_MODE_NONBLOCKING : RUX_MODE_BLOCKING;
}

} // namespace

void StopCopy(CopyState *csPtr) {
    if (csPtr == nullptr) {
        return;
    }
    ChannelState *inStatePtr = AsChannel(csPtr->readPtr)->state;
    ChannelState *outStatePtr = AsChannel(csPtr->writePtr)->state;
    if (ModeOf(csPtr->readFlags) != ModeOf(inStatePtr->flags)) {
        SetBlockMode(nullptr, inStatePtr->topChanPtr, ModeOf(csPtr->readFlags));
    }
    if (outStatePtr != inStatePtr && ModeOf(csPtr->writeFlags) != ModeOf(outStatePtr->flags)) {
        SetBlockMode(nullptr, outStatePtr->topChanPtr, ModeOf(csPtr->writeFlags));
    }
    ResetFlag(outStatePtr, CHANNEL_LINEBUFFERED | CHANNEL_UNBUFFERED);
    SetFlag(outStatePtr, csPtr->writeFlags & (CHANNEL_LINEBUFFERED | CHANNEL_UNBUFFERED));
    if (csPtr->cmdPtr != nullptr) {
        DeleteCopyHandlers(csPtr->readPtr, csPtr);
        if (outStatePtr != inStatePtr) {
            DeleteCopyHandlers(csPtr->writePtr, csPtr);
        }
        Rux_DecrRefCount(csPtr->cmdPtr);
        csPtr->cmdPtr = nullptr;
    }
    if (csPtr->zeroTimer != nullptr) {
        Rux_DeleteTimerHandler(csPtr->zeroTimer);
    }
    if (csPtr->scratchPtr != nullptr) {
        Rux_DecrRefCount(csPtr->scratchPtr);
    }
    if (csPtr->interp != nullptr) {
        Rux_Release(csPtr->interp);
    }
    inStatePtr->csPtrR = nullptr;
    outStatePtr->csPtrW = nullptr;
    Rux_Free(reinterpret_cast<char *>(csPtr));
}

extern "C" {

int RuxCopyChannel(Rux_Interp *interp, Rux_Channel inChan, Rux_Channel outChan,
                   Rux_WideInt toRead, Rux_Obj *cmdPtr) {
    ChannelState *inStatePtr = AsChannel(inChan)->state;
    ChannelState *outStatePtr = AsChannel(outChan)->state;
    auto busy = [interp](Rux_Channel chan) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"channel \"", Rux_GetChannelName(chan), "\" is busy"});
        }
        return RUX_ERROR;
    };
    if (inStatePtr->csPtrR != nullptr) {
        return busy(inChan);
    }
    if (outStatePtr->csPtrW != nullptr) {
        return busy(outChan);
    }

    int readFlags = inStatePtr->flags;
    int writeFlags = outStatePtr->flags;
    int mode = cmdPtr != nullptr ? RUX_MODE_NONBLOCKING : RUX_MODE_BLOCKING;
    bool switchedInput = false;
    if (ModeOf(readFlags) != mode) {
        if (SetBlockMode(interp, inStatePtr->topChanPtr, mode) != RUX_OK) {
            return RUX_ERROR;
        }
        switchedInput = true;
    }
    if (outStatePtr != inStatePtr && ModeOf(writeFlags) != mode &&
        SetBlockMode(nullptr, outStatePtr->topChanPtr, mode) != RUX_OK && switchedInput) {
        int error = errno;
        SetBlockMode(nullptr, inStatePtr->topChanPtr, ModeOf(readFlags));
        if (interp != nullptr) {
            errno = error;
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"error setting blocking mode: ", message});
        }
        return RUX_ERROR;
    }
    ResetFlag(outStatePtr, CHANNEL_LINEBUFFERED);
    SetFlag(outStatePtr, CHANNEL_UNBUFFERED);

    int bufSize = inStatePtr->bufSize;
    auto *csPtr = reinterpret_cast<CopyState *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(CopyState, buffer) + bufSize + 1)));
    csPtr->readPtr = inChan;
    csPtr->writePtr = outChan;
    csPtr->readFlags = readFlags;
    csPtr->writeFlags = writeFlags;
    csPtr->toRead = toRead;
    csPtr->total = 0;
    csPtr->interp = interp;
    csPtr->cmdPtr = cmdPtr;
    csPtr->bufSize = bufSize;
    csPtr->zeroTimer = nullptr;
    // Options are fixed while the copy runs, so the mode chosen here holds:
    // bytes unless the data must be decoded and encoded again.
    csPtr->scratchPtr = nullptr;
    if (inStatePtr->encoding != nullptr && inStatePtr->encoding != outStatePtr->encoding) {
        csPtr->scratchPtr = Rux_NewObj();
        Rux_IncrRefCount(csPtr->scratchPtr);
    }
    if (cmdPtr != nullptr) {
        Rux_IncrRefCount(cmdPtr);
    }
    // A background copy outlives the command that started it; the record
    // keeps the interpreter's memory until the copy stops.
    if (interp != nullptr) {
        Rux_Preserve(interp);
    }
    inStatePtr->csPtrR = csPtr;
    outStatePtr->csPtrW = csPtr;

    if (cmdPtr != nullptr && toRead == 0) {
        csPtr->zeroTimer = Rux_CreateTimerHandler(0, ZeroTransferTimerProc, csPtr);
        return RUX_OK;
    }
    return CopyData(csPtr, 0);
}

int RuxCopyChannelOld(Rux_Interp *interp, Rux_Channel inChan, Rux_Channel outChan, int toRead,
                      Rux_Obj *cmdPtr) {
    return RuxCopyChannel(interp, inChan, outChan, toRead, cmdPtr);
}

} // extern "C"
