// chanout.cpp - channel output: the checks before every operation, writing
// bytes and characters through the buffers with end-of-line translation and
// encoding, the buffering modes, raw writes, seek, tell, truncate and the
// buffer size.
//
// Output gathers in the current buffer; a buffer goes to the driver when it
// is full, or sooner as the buffering mode says.  A CR LF that does not fit
// leaves its LF in the spare bytes past the buffer's end, and that LF begins
// the next buffer.
#include "io/ioInt.h"

#include <errno.h>

namespace {

// Copies and translates at most the room's worth of output; returns whether
// a newline passed.  A CR LF may end one byte past the room.
bool TranslateOutputEOL(ChannelState *statePtr, char *dst, const char *src, int *dstLenPtr,
                        int *srcLenPtr) {
    int srcLen = *srcLenPtr;
    int room = *dstLenPtr;
    bool newlineFound = false;
    // Each case reports through the two length pointers how much source it took and how much it
    // stored; LF and CR map byte for byte, so there both counts are equal.
    switch (statePtr->outputTranslation) {
    case RUX_TRANSLATE_LF: {
        int n = srcLen < room ? srcLen : room;
        memcpy(dst, src, static_cast<size_t>(n));
        newlineFound = memchr(src, '\n', static_cast<size_t>(n)) != nullptr;
        *srcLenPtr = *dstLenPtr = n;
        break;
    }
    case RUX_TRANSLATE_CR: {
        int n = srcLen < room ? srcLen : room;
        for (int i = 0; i < n; i++) {
            char c = src[i];
            if (c == '\n') {
                c = '\r';
                newlineFound = true;
            }
            dst[i] = c;
        }
        *srcLenPtr = *dstLenPtr = n;
        break;
    }
    case RUX_TRANSLATE_CRLF: {
        const char *s = src;
        const char *srcEnd = src + srcLen;
        char *d = dst;
        char *dstEnd = dst + room;
        // A newline costs two bytes, so source and destination advance at different speeds and the
        // loop stops at whichever end comes first. With room 4 and "abc\n", the bytes a, b, c and
        // CR fill the room and the LF lands one byte past it: four source bytes are taken and the
        // stored length comes back as 5, which is how Stage learns of the split.
        while (s < srcEnd && d < dstEnd) {
            if (*s == '\n') {
                *d++ = '\r';
                newlineFound = true;
            }
            *d++ = *s++;
        }
        *srcLenPtr = static_cast<int>(s - src);
        *dstLenPtr = static_cast<int>(d - dst);
        break;
    }
    default:
        break;
    }
    return newlineFound;
}

// Stores at most room bytes of the source with translation, a carried LF
// first; the LF of a CR LF that does not fit is carried to the next call.
// Returns the bytes stored, with the source bytes taken and whether a
// newline passed.
int Stage(ChannelState *statePtr, bool translate, char *dst, int room, const char *src,
          int srcLen, int *savedLFPtr, int *takenPtr, int *sawLFPtr) {
    // Translation never makes text shorter, so no more than room source bytes can be needed;
    // TranslateOutputEOL then lowers toWrite to what it really took.
    int toWrite = srcLen < room ? srcLen : room;
    // No newline is looked for on this path. The writers pass translate as true for a line
    // buffered channel, the one mode in which CheckFlush asks about newlines.
    if (!translate) {
        memcpy(dst, src, static_cast<size_t>(toWrite));
        *takenPtr = toWrite;
        *sawLFPtr = 0;
        return toWrite;
    }
    int dstLen = room;
    int sawLF = 0;
    int savedLF = *savedLFPtr;
    // The carried LF takes the first byte of the new room and counts as a newline again, so a line
    // buffered channel flushes once for the buffer ending in the CR and once more for the LF.
    if (savedLF) {
        *dst++ = '\n';
        dstLen--;
        sawLF++;
    }
    if (TranslateOutputEOL(statePtr, dst, src, &dstLen, &toWrite)) {
        sawLF++;
    }
    // The carried LF was left out of the length while translating and is added back before the
    // comparison. With room 4, "abc\n" gives a length of 5, so 4 is returned and savedLF is set
    // for the next call.
    dstLen += savedLF;
    *savedLFPtr = 0;
    if (dstLen > room) {
        *savedLFPtr = 1;
        dstLen = room;
    }
    *takenPtr = toWrite;
    *sawLFPtr = sawLF;
    return dstLen;
}

// Hands the buffer to the driver when the buffering mode says it is time.
int CheckFlush(Channel *chanPtr, ChannelBuffer *bufPtr, int newlineFlag) {
    ChannelState *statePtr = chanPtr->state;
    if (!GotFlag(statePtr, BUFFER_READY)) {
        if (IsBufferFull(bufPtr) || (GotFlag(statePtr, CHANNEL_LINEBUFFERED) && newlineFlag) ||
            GotFlag(statePtr, CHANNEL_UNBUFFERED)) {
            SetFlag(statePtr, BUFFER_READY);
        }
    }
    if (GotFlag(statePtr, BUFFER_READY) && FlushChannel(nullptr, chanPtr, 0) != 0) {
        return -1;
    }
    return 0;
}

// The top layer when the channel can be positioned, else null with the
// error number set.
Channel *SeekableTop(ChannelState *statePtr) {
    if (CheckChannelErrors(statePtr, RUX_WRITABLE | RUX_READABLE) != 0 ||
        CheckForDeadChannel(nullptr, statePtr)) {
        return nullptr;
    }
    Channel *chanPtr = statePtr->topChanPtr;
    if (chanPtr->typePtr->seekProc == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return chanPtr;
}

// The buffer is allocated on first use with the size then in force. The writers ask again on every
// round of their loops, because a flush may have taken the previous buffer away.
ChannelBuffer *CurrentOutputBuffer(ChannelState *statePtr) {
    if (statePtr->curOutPtr == nullptr) {
        statePtr->curOutPtr = AllocChannelBuffer(statePtr->bufSize);
    }
    return statePtr->curOutPtr;
}

} // namespace

int CheckChannelErrors(ChannelState *statePtr, int flags) {
    int direction = flags & (RUX_READABLE | RUX_WRITABLE);
    // An error kept from an earlier flush comes before all other checks, even for raw access, and
    // is reported once: this caller gets it and the field is cleared.
    if (statePtr->unreportedError != 0) {
        errno = statePtr->unreportedError;
        statePtr->unreportedError = 0;
        // The caller's error report finds the message of the failed flush.
        if (statePtr->chanMsg != nullptr) {
            Rux_DecrRefCount(statePtr->chanMsg);
        }
        // The reference moves along with the pointer, so no count changes here; that is why the
        // old chanMsg is released first and unreportedMsg is cleared after.
        statePtr->chanMsg = statePtr->unreportedMsg;
        statePtr->unreportedMsg = nullptr;
        return -1;
    }
    if (GotFlag(statePtr, CHANNEL_CLOSED) && !(flags & CHANNEL_RAW_MODE)) {
        errno = EACCES;
        return -1;
    }
    if ((statePtr->flags & direction) == 0) {
        errno = EACCES;
        return -1;
    }
    // A background copy owns the direction it works in, and ordinary calls are refused until it
    // ends. Raw mode skips this test and the closed test above.
    if (!(flags & CHANNEL_RAW_MODE)) {
        if (((direction & RUX_READABLE) && statePtr->csPtrR != nullptr) ||
            ((direction & RUX_WRITABLE) && statePtr->csPtrW != nullptr)) {
            errno = EBUSY;
            return -1;
        }
    }
    // This resetting is for pure reads; a call that asks for both directions, as SeekableTop does,
    // leaves the end-of-file and blocked state alone.
    if (direction == RUX_READABLE) {
        if (!GotFlag(statePtr, CHANNEL_STICKY_EOF)) {
            ResetEof(statePtr, 0);
        }
        ResetFlag(statePtr, CHANNEL_BLOCKED | CHANNEL_NEED_MORE_DATA);
    }
    return 0;
}

// ------------------------------------------------------------------ writers

int WriteBytes(Channel *chanPtr, const char *src, int srcLen) {
    ChannelState *statePtr = chanPtr->state;
    if (srcLen > 0) {
        WillWrite(chanPtr);
    }
    bool translate = GotFlag(statePtr, CHANNEL_LINEBUFFERED) ||
                     statePtr->outputTranslation != RUX_TRANSLATE_LF;
    int total = 0;
    int savedLF = 0;
    // A carried LF keeps the loop going when the source is used up; without it, text whose last CR
    // exactly filled a buffer would lose its LF.
    while (srcLen + savedLF > 0) {
        ChannelBuffer *bufPtr = CurrentOutputBuffer(statePtr);
        int toWrite, sawLF;
        int dstLen = Stage(statePtr, translate, InsertPoint(bufPtr), SpaceLeft(bufPtr), src,
                           srcLen, &savedLF, &toWrite, &sawLF);
        bufPtr->nextAdded += dstLen;
        if (CheckFlush(chanPtr, bufPtr, sawLF) != 0) {
            return -1;
        }
        total += dstLen;
        src += toWrite;
        srcLen -= toWrite;
    }
    return total;
}

// Two loops work in step: the outer one fills the stage with translated UTF-8, and the inner one
// converts the stage into channel buffers, which may take several rounds. Translation comes before
// encoding, so CR and LF are encoded like other characters.
int WriteChars(Channel *chanPtr, const char *src, int srcLen) {
    ChannelState *statePtr = chanPtr->state;
    if (srcLen > 0) {
        WillWrite(chanPtr);
    }
    bool translate = GotFlag(statePtr, CHANNEL_LINEBUFFERED) ||
                     statePtr->outputTranslation != RUX_TRANSLATE_LF;
    // With RUX_ENCODING_LAST set, the inner loop runs at least once even for an empty source, so
    // that the encoding can write its closing bytes; endEncoding drops to 0 after a conversion
    // that leaves nothing over.
    int endEncoding = (statePtr->outputEncodingFlags & RUX_ENCODING_LAST) != 0;
    if (statePtr->outputStage == nullptr) {
        statePtr->outputStage = Rux_Alloc(static_cast<unsigned>(statePtr->bufSize + 2));
    }
    char safe[BUFFER_PADDING];
    int saved = 0;
    int savedLF = 0;
    int total = 0;
    bool consumedSomething = true;

    while (consumedSomething && srcLen + savedLF + endEncoding > 0) {
        consumedSomething = false;
        char *stage = statePtr->outputStage;
        int toWrite, sawLF;
        int stageLen = Stage(statePtr, translate, stage, statePtr->bufSize, src, srcLen,
                             &savedLF, &toWrite, &sawLF);
        src += toWrite;
        srcLen -= toWrite;

        while (stageLen + saved + endEncoding > 0) {
            ChannelBuffer *bufPtr = CurrentOutputBuffer(statePtr);
            char *dst = InsertPoint(bufPtr);
            int dstLen = SpaceLeft(bufPtr);
            // An encoded character may straddle two buffers, so its tail has to be placed before
            // anything new is converted.
            if (saved != 0) {
                // The overflow of the previous buffer begins this one.
                memcpy(dst, safe, static_cast<size_t>(saved));
                bufPtr->nextAdded += saved;
                dst += saved;
                dstLen -= saved;
                saved = 0;
            }
            int stageRead, dstWrote;
            // The converter may write up to BUFFER_PADDING bytes beyond the buffer's nominal end,
            // so a character that starts inside the buffer can be completed there.
            int result = Rux_UtfToExternal(nullptr, statePtr->encoding, stage, stageLen,
                                           statePtr->outputEncodingFlags,
                                           &statePtr->outputEncodingState, dst,
                                           dstLen + BUFFER_PADDING, &stageRead, &dstWrote, nullptr);
            statePtr->outputEncodingFlags &= ~RUX_ENCODING_FIRST;
            if (result != 0 && stageRead + dstWrote == 0) {
                // An incomplete character ends the stage: it goes back to the
                // source and is staged again with what follows.
                src -= stageLen;
                srcLen += stageLen;
                stageLen = 0;
                savedLF = 0;
                break;
            }
            bufPtr->nextAdded += dstWrote;
            if (IsBufferOverflowing(bufPtr)) {
                // SpaceLeft is negative once the fill has passed the end: with 3 bytes too many it
                // gives -3, so saved is 3. Those bytes are kept aside and nextAdded is pulled back
                // to the end, which makes the buffer count as exactly full in CheckFlush.
                saved = -SpaceLeft(bufPtr);
                memcpy(safe, dst + dstLen, static_cast<size_t>(saved));
                bufPtr->nextAdded = bufPtr->bufLength;
            }
            if (CheckFlush(chanPtr, bufPtr, sawLF) != 0) {
                return -1;
            }
            total += dstWrote;
            stage += stageRead;
            stageLen -= stageRead;
            sawLF = 0;
            consumedSomething = true;
            if (stageLen + saved == 0 && result == 0) {
                endEncoding = 0;
            }
        }
    }
    // Nothing could be converted at all, as when the whole source is the first part of a multibyte
    // character. If earlier text did get through, its count is returned instead. An empty source
    // never enters the loop unless endEncoding is set, and then gives 0.
    if (!consumedSomething && total == 0) {
        errno = EINVAL;
        return -1;
    }
    return total;
}

int DoWriteChars(Channel *chanPtr, const char *src, int len) {
    ChannelState *statePtr = chanPtr->state;
    if (len < 0) {
        len = static_cast<int>(strlen(src));
    }
    if (statePtr->encoding != nullptr) {
        return WriteChars(chanPtr, src, len);
    }
    // A single byte below 0xC0 does not start a multibyte UTF-8 sequence, so it can go out as it
    // stands without a temporary object.
    if (len == 1 && static_cast<unsigned char>(*src) < 0xC0) {
        return WriteBytes(chanPtr, src, len);
    }
    // Without an encoding, characters become bytes through a byte array object. The bytes belong
    // to that object, so it is released after WriteBytes has copied them.
    Rux_Obj *objPtr = Rux_NewStringObj(src, len);
    Rux_IncrRefCount(objPtr);
    int numBytes;
    unsigned char *bytes = Rux_GetByteArrayFromObj(objPtr, &numBytes);
    int result = WriteBytes(chanPtr, reinterpret_cast<char *>(bytes), numBytes);
    Rux_DecrRefCount(objPtr);
    return result;
}

int DoWrite(Channel *chanPtr, const char *src, int srcLen) {
    ChannelState *statePtr = chanPtr->state;
    int translation = statePtr->outputTranslation;
    // The check stands before the loop, so that nothing is buffered under a mode the loop does not
    // handle.
    if (translation != RUX_TRANSLATE_LF && translation != RUX_TRANSLATE_CR &&
        translation != RUX_TRANSLATE_CRLF) {
        Rux_Panic(translation == RUX_TRANSLATE_AUTO
                      ? "Rux_Write: AUTO output translation mode not supported"
                      : "Rux_Write: unknown output translation mode");
    }
    int totalTaken = 0;
    bool pendingLF = false; // an LF whose CR ended the previous buffer
    while (srcLen > 0 || pendingLF) {
        ChannelBuffer *bufPtr = CurrentOutputBuffer(statePtr);
        char *dst = InsertPoint(bufPtr);
        int room = SpaceLeft(bufPtr);
        int produced = 0;
        int taken = 0;
        bool sawLF = false;
        if (pendingLF && room > 0) {
            dst[produced++] = '\n';
            pendingLF = false;
            sawLF = true;
        }
        while (produced < room && taken < srcLen) {
            char c = src[taken++];
            if (c == '\n') {
                sawLF = true;
                if (translation == RUX_TRANSLATE_CR) {
                    c = '\r';
                } else if (translation == RUX_TRANSLATE_CRLF) {
                    dst[produced++] = '\r';
                    // The CR took the last byte of room. With room for 1 and source "\nx", this
                    // round stores CR and the next buffer begins with LF and then x; the newline
                    // was counted as taken with its CR, so the total is 2.
                    if (produced == room) {
                        pendingLF = true;
                        break;
                    }
                }
            }
            dst[produced++] = c;
        }
        bufPtr->nextAdded += produced;
        if (CheckFlush(chanPtr, bufPtr, sawLF) != 0) {
            return -1;
        }
        totalTaken += taken;
        src += taken;
        srcLen -= taken;
    }
    return totalTaken;
}

// ---------------------------------------------------------------- coherence

int WillWrite(Channel *chanPtr) {
    int inputBuffered;
    // Buffered input means that the device stands ahead of the place the reader has reached. If
    // 100 bytes were fetched and 60 read, the seek of -40 puts the write at 60. The amount is
    // measured before the queue is discarded, since afterwards it would be 0.
    if (chanPtr->typePtr != nullptr && chanPtr->typePtr->seekProc != nullptr &&
        (inputBuffered = Rux_InputBuffered(AsHandle(chanPtr))) > 0) {
        int ignore;
        DiscardInputQueued(chanPtr->state, 0);
        ChanSeek(chanPtr, -inputBuffered, SEEK_CUR, &ignore);
    }
    return 0;
}

int WillRead(Channel *chanPtr) {
    if (chanPtr->typePtr == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // On a channel that can be positioned, reads and writes share one device position, so pending
    // output has to reach the device before a read.
    if (chanPtr->typePtr->seekProc != nullptr && Rux_OutputBuffered(AsHandle(chanPtr)) > 0) {
        ChannelState *statePtr = chanPtr->state;
        if (statePtr->curOutPtr != nullptr && IsBufferReady(statePtr->curOutPtr)) {
            SetFlag(statePtr, BUFFER_READY);
        }
        if (FlushChannel(nullptr, chanPtr, 0) != 0) {
            return -1;
        }
    }
    return 0;
}

extern "C" {

// ------------------------------------------------------------ entry points

int Rux_Write(Rux_Channel chan, const char *src, int srcLen) {
    ChannelState *statePtr = AsChannel(chan)->state;
    if (CheckChannelErrors(statePtr, RUX_WRITABLE) != 0) {
        return -1;
    }
    if (srcLen < 0) {
        srcLen = static_cast<int>(strlen(src));
    }
    return DoWrite(statePtr->topChanPtr, src, srcLen);
}

int Rux_WriteRaw(Rux_Channel chan, const char *src, int srcLen) {
    Channel *chanPtr = AsChannel(chan);
    if (CheckChannelErrors(chanPtr->state, RUX_WRITABLE | CHANNEL_RAW_MODE) != 0) {
        return -1;
    }
    if (srcLen < 0) {
        srcLen = static_cast<int>(strlen(src));
    }
    int errorCode = 0;
    // The bytes go to the layer the caller named, not to topChanPtr, and past the channel's
    // buffers, translation and encoding.
    int written = ChanWrite(chanPtr, src, srcLen, &errorCode);
    if (written < 0) {
        errno = errorCode;
    }
    return written;
}

int Rux_WriteChars(Rux_Channel chan, const char *src, int len) {
    ChannelState *statePtr = AsChannel(chan)->state;
    if (CheckChannelErrors(statePtr, RUX_WRITABLE) != 0) {
        return -1;
    }
    return DoWriteChars(statePtr->topChanPtr, src, len);
}

int Rux_WriteObj(Rux_Channel chan, Rux_Obj *objPtr) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = statePtr->topChanPtr;
    if (CheckChannelErrors(statePtr, RUX_WRITABLE) != 0) {
        return -1;
    }
    int length;
    // Without an encoding the object's bytes are written directly; otherwise its string form is
    // converted by WriteChars.
    if (statePtr->encoding == nullptr) {
        unsigned char *bytes = Rux_GetByteArrayFromObj(objPtr, &length);
        return WriteBytes(chanPtr, reinterpret_cast<char *>(bytes), length);
    }
    const char *text = Rux_GetStringFromObj(objPtr, &length);
    return WriteChars(chanPtr, text, length);
}

int Rux_Flush(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = statePtr->topChanPtr;
    if (CheckChannelErrors(statePtr, RUX_WRITABLE) != 0) {
        return -1;
    }
    // A partly filled buffer would otherwise wait until CheckFlush finds it due.
    if (statePtr->curOutPtr != nullptr && IsBufferReady(statePtr->curOutPtr)) {
        SetFlag(statePtr, BUFFER_READY);
    }
    return FlushChannel(nullptr, chanPtr, 0) != 0 ? RUX_ERROR : RUX_OK;
}

// ------------------------------------------------------------- positioning

Rux_WideInt Rux_Seek(Rux_Channel chan, Rux_WideInt offset, int mode) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = SeekableTop(statePtr);
    if (chanPtr == nullptr) {
        return -1;
    }
    int inputBuffered = Rux_InputBuffered(chan);
    int outputBuffered = Rux_OutputBuffered(chan);
    // With unread input and unsent output at once, there is no single current position to move
    // from.
    if (inputBuffered != 0 && outputBuffered != 0) {
        errno = EFAULT;
        return -1;
    }
    if (mode == SEEK_CUR) {
        // The device is ahead of the reader by the buffered input. With 40 bytes unread, a
        // relative seek of 10 becomes -30 for the driver.
        offset -= inputBuffered;
    }
    DiscardInputQueued(statePtr, 0);
    // A CR held for the byte after it belongs to the old place.
    ResetEof(statePtr, CHANNEL_STICKY_EOF | CHANNEL_BLOCKED | INPUT_SAW_CR | INPUT_NEED_NL);

    // The flush below must finish before the driver moves.
    bool wasAsync = GotFlag(statePtr, CHANNEL_NONBLOCKING);
    if (wasAsync) {
        if (StackSetBlockMode(chanPtr, RUX_MODE_BLOCKING) != 0) {
            return -1;
        }
        ResetFlag(statePtr, CHANNEL_NONBLOCKING | BG_FLUSH_SCHEDULED);
    }
    if (statePtr->curOutPtr != nullptr && IsBufferReady(statePtr->curOutPtr)) {
        SetFlag(statePtr, BUFFER_READY);
    }
    Rux_WideInt curPos;
    int result = FlushChannel(nullptr, chanPtr, 0);
    // If the flush failed, the driver is not moved: the pending bytes would otherwise end up at
    // the new place.
    if (result != 0) {
        curPos = -1;
    } else {
        curPos = ChanSeek(chanPtr, offset, mode, &result);
        if (curPos == -1) {
            errno = result;
        }
    }
    if (wasAsync) {
        SetFlag(statePtr, CHANNEL_NONBLOCKING);
        if (StackSetBlockMode(chanPtr, RUX_MODE_NONBLOCKING) != 0) {
            return -1;
        }
    }
    return curPos;
}

Rux_WideInt Rux_Tell(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = SeekableTop(statePtr);
    if (chanPtr == nullptr) {
        return -1;
    }
    int inputBuffered = Rux_InputBuffered(chan);
    int outputBuffered = Rux_OutputBuffered(chan);
    int result = 0;
    Rux_WideInt curPos = ChanSeek(chanPtr, 0, SEEK_CUR, &result);
    if (curPos == -1) {
        errno = result;
        return -1;
    }
    // The driver's position is corrected by what the buffers hold. At 100 with 30 bytes unread the
    // answer is 70; at 100 with 30 bytes unsent it is 130.
    if (inputBuffered != 0) {
        return curPos - inputBuffered;
    }
    return curPos + outputBuffered;
}

int Rux_SeekOld(Rux_Channel chan, int offset, int mode) {
    return static_cast<int>(Rux_Seek(chan, offset, mode));
}

int Rux_TellOld(Rux_Channel chan) { return static_cast<int>(Rux_Tell(chan)); }

int Rux_TruncateChannel(Rux_Channel chan, Rux_WideInt length) {
    Channel *chanPtr = AsChannel(chan);
    Rux_DriverTruncateProc *truncateProc = Rux_ChannelTruncateProc(chanPtr->typePtr);
    if (truncateProc == nullptr || !GotFlag(chanPtr->state, RUX_WRITABLE)) {
        errno = EINVAL;
        return RUX_ERROR;
    }
    // WillWrite drops read-ahead and moves the device back to the reader's place, and WillRead
    // sends out pending output. After both, the driver can cut the file with nothing left in the
    // buffers that belongs to the old length.
    WillWrite(chanPtr);
    if (WillRead(chanPtr) < 0) {
        return RUX_ERROR;
    }
    int result = truncateProc(chanPtr->instanceData, length);
    if (result != 0) {
        errno = result;
        return RUX_ERROR;
    }
    return RUX_OK;
}

// ---------------------------------------------------- buffered output, size

int Rux_OutputBuffered(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    int bytesBuffered = 0;
    // Unsent bytes sit in the queue of buffers waiting for the driver and in the buffer still
    // being filled; both are counted.
    for (ChannelBuffer *bufPtr = statePtr->outQueueHead; bufPtr != nullptr;
         bufPtr = bufPtr->nextPtr) {
        bytesBuffered += BytesLeft(bufPtr);
    }
    if (statePtr->curOutPtr != nullptr && IsBufferReady(statePtr->curOutPtr)) {
        bytesBuffered += BytesLeft(statePtr->curOutPtr);
    }
    return bytesBuffered;
}

void Rux_SetChannelBufferSize(Rux_Channel chan, int sz) {
    if (sz < 1) {
        sz = 1;
    } else if (sz > CHANNEL_MAX_BUFFER_SIZE) {
        sz = CHANNEL_MAX_BUFFER_SIZE;
    }
    ChannelState *statePtr = AsChannel(chan)->state;
    statePtr->bufSize = sz;
    // The stage was sized for the old bufSize, and WriteChars passes the current bufSize as its
    // room, so a stage kept over a change could be too short. WriteChars allocates it again if it
    // is missing.
    if (statePtr->outputStage != nullptr) {
        Rux_Free(statePtr->outputStage);
        statePtr->outputStage = nullptr;
    }
    if (statePtr->encoding != nullptr && GotFlag(statePtr, RUX_WRITABLE)) {
        statePtr->outputStage = Rux_Alloc(static_cast<unsigned>(sz + 2));
    }
}

int Rux_GetChannelBufferSize(Rux_Channel chan) { return AsChannel(chan)->state->bufSize; }

} // extern "C"
