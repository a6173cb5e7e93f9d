// chanin.cpp - channel input: filling the input queue from the driver, input
// end-of-line translation, the end-of-file character, decoding, reading
// bytes, characters and lines, raw reads, push-back and the input queries.
//
// A CR at the end of the bytes at hand cannot be judged until the next byte
// comes; the flags "saw CR" (auto) and "need LF" (crlf) carry that decision
// from one read to the next, whichever kind of read that is: byte, character
// and old-style byte reads translate with the same routine.  A line read
// that cannot finish puts everything back: the buffers, the encoding state
// and the value are left as they were.
#include "io/ioInt.h"

#include <errno.h>

namespace {

// Raw bytes a line read converts in one step at least, and the bytes of one
// character in the internal form at most.
constexpr int kLineStep = 20;
constexpr int kUtfMax = 3;

struct GetsState {
    Rux_Obj *objPtr;
    char **dstPtr;
    Rux_Encoding encoding;
    ChannelBuffer *bufPtr;
    Rux_EncodingState state;
    int rawRead;
    int bytesWrote;
    int charsWrote;
    int totalChars;
    int startOffset; // where this read began appending
    bool lineSafe;   // CR and LF bytes are those characters, nothing else
};

inline int Min(int a, int b) { return a < b ? a : b; }

// Encodings in which the bytes of CR and LF stand for those characters and
// are never part of another one.
bool IsLineSafe(Rux_Encoding encoding) {
    const char *name = Rux_GetEncodingName(encoding);
    return strcmp(name, "utf-8") == 0 || strcmp(name, "identity") == 0 ||
           strcmp(name, "ascii") == 0 || strncmp(name, "iso8859-", 8) == 0;
}

// The raw bytes up to the first end of line (and the byte after a CR, which
// decides it), or all of them.  A few bytes more go along: the converter
// judges by their number alone whether a character at the end of its source
// is finished, so a malformed one just before the end of line would
// otherwise wait for bytes that cannot change it.
int RawLineLength(int translation, const char *raw, int rawLen) {
    const char *end = nullptr;
    if (translation != RUX_TRANSLATE_CR) {
        end = static_cast<const char *>(memchr(raw, '\n', static_cast<size_t>(rawLen)));
    }
    if (translation != RUX_TRANSLATE_LF) {
        int searched = end != nullptr ? static_cast<int>(end - raw) : rawLen;
        const char *cr = static_cast<const char *>(memchr(raw, '\r', static_cast<size_t>(searched)));
        if (cr != nullptr) {
            end = cr + 1 < raw + rawLen ? cr + 1 : cr;
        }
    }
    return end == nullptr ? rawLen : Min(rawLen, static_cast<int>(end - raw) + 1 + kUtfMax);
}

// A count of -1 (or any negative one) asks for all that is available.
inline int Clamp(int count, int available) {
    return static_cast<unsigned>(count) > static_cast<unsigned>(available) ? available : count;
}

// Whether a read stops for now: at end of file, or when a nonblocking
// channel has nothing more; a blocking one forgets a short read and goes on.
bool StopReading(ChannelState *statePtr) {
    if (GotFlag(statePtr, CHANNEL_EOF)) {
        return true;
    }
    if (GotFlag(statePtr, CHANNEL_BLOCKED)) {
        if (GotFlag(statePtr, CHANNEL_NONBLOCKING)) {
            return true;
        }
        ResetFlag(statePtr, CHANNEL_BLOCKED);
    }
    return false;
}

void UnlinkInputHead(ChannelState *statePtr) {
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    ChannelBuffer *nextPtr = bufPtr->nextPtr;
    RecycleBuffer(statePtr, bufPtr, 0);
    statePtr->inQueueHead = nextPtr;
    if (nextPtr == nullptr) {
        statePtr->inQueueTail = nullptr;
    }
}

// The bytes of a character the head buffer ends inside go in front of the
// next buffer's data, where the rest of it is, and the head buffer goes.
// False, with nothing moved, when there is no next buffer yet.
bool CarryIntoNextBuffer(ChannelState *statePtr, const char *src, int srcLen) {
    ChannelBuffer *nextPtr = statePtr->inQueueHead->nextPtr;
    if (nextPtr == nullptr) {
        return false;
    }
    if (nextPtr->nextRemoved - srcLen < 0) {
        Rux_Panic("Buffer Underflow, BUFFER_PADDING not enough");
    }
    nextPtr->nextRemoved -= srcLen;
    memcpy(RemovePoint(nextPtr), src, static_cast<size_t>(srcLen));
    UnlinkInputHead(statePtr);
    return true;
}

int GetInput(Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    if (CheckForDeadChannel(nullptr, statePtr)) {
        return EINVAL;
    }
    if (chanPtr->inQueueHead != nullptr) {
        // Input a transformation left behind is read before the device.
        ChannelBuffer *headPtr = statePtr->inQueueHead;
        if (headPtr != nullptr && IsBufferEmpty(headPtr) && headPtr->nextPtr == nullptr) {
            Rux_Free(reinterpret_cast<char *>(headPtr));
            statePtr->inQueueHead = statePtr->inQueueTail = nullptr;
        }
        if (statePtr->inQueueHead == nullptr) {
            statePtr->inQueueHead = chanPtr->inQueueHead;
        } else {
            statePtr->inQueueTail->nextPtr = chanPtr->inQueueHead;
        }
        statePtr->inQueueTail = chanPtr->inQueueTail;
        chanPtr->inQueueHead = chanPtr->inQueueTail = nullptr;
        return 0;
    }

    ChannelBuffer *bufPtr = statePtr->inQueueTail;
    int toRead;
    if (bufPtr != nullptr && !IsBufferFull(bufPtr)) {
        toRead = SpaceLeft(bufPtr);
    } else {
        bufPtr = statePtr->saveInBufPtr;
        statePtr->saveInBufPtr = nullptr;
        if (bufPtr != nullptr && bufPtr->bufLength - BUFFER_PADDING < statePtr->bufSize) {
            Rux_Free(reinterpret_cast<char *>(bufPtr));
            bufPtr = nullptr;
        }
        if (bufPtr == nullptr) {
            bufPtr = AllocChannelBuffer(statePtr->bufSize);
        }
        bufPtr->nextPtr = nullptr;
        toRead = SpaceLeft(bufPtr);
        if (statePtr->inQueueTail == nullptr) {
            statePtr->inQueueHead = bufPtr;
        } else {
            statePtr->inQueueTail->nextPtr = bufPtr;
        }
        statePtr->inQueueTail = bufPtr;
    }

    if (GotFlag(statePtr, CHANNEL_EOF)) {
        return 0;
    }
    int result = 0;
    int nread = ChanRead(chanPtr, InsertPoint(bufPtr), toRead, &result);
    if (nread > 0) {
        result = 0;
        bufPtr->nextAdded += nread;
        if (nread < toRead) {
            SetFlag(statePtr, CHANNEL_BLOCKED);
        }
    } else if (nread == 0) {
        result = 0;
        SetFlag(statePtr, CHANNEL_EOF);
        statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
    } else {
        if (result == EWOULDBLOCK || result == EAGAIN) {
            SetFlag(statePtr, CHANNEL_BLOCKED);
            result = EAGAIN;
        }
        errno = result;
    }
    return result;
}

// Copies from src up to the first CR within both ranges; true when it
// stopped at one (src then points at it).
bool CopyToCR(const char *&src, const char *srcEnd, char *&dst, const char *dstEnd) {
    int lesser = Min(static_cast<int>(srcEnd - src), static_cast<int>(dstEnd - dst));
    const char *cr = static_cast<const char *>(memchr(src, '\r', static_cast<size_t>(lesser)));
    int numBytes = cr == nullptr ? lesser : static_cast<int>(cr - src);
    memmove(dst, src, static_cast<size_t>(numBytes));
    dst += numBytes;
    src += numBytes;
    return cr != nullptr;
}

// Translates input end-of-lines from src into dst (which may be src) and
// stores the source bytes consumed.  Returns 1 when the end-of-file
// character was reached: then the bytes consumed are those before it.
int TranslateInputEOL(ChannelState *statePtr, char *dstStart, const char *srcStart,
                      int *dstLenPtr, int *srcLenPtr) {
    int dstLen = *dstLenPtr;
    int srcLen = *srcLenPtr;
    const char *eof = nullptr;
    if (statePtr->inEofChar != 0) {
        eof = static_cast<const char *>(
            memchr(srcStart, statePtr->inEofChar, static_cast<size_t>(srcLen)));
        if (eof != nullptr) {
            srcLen = static_cast<int>(eof - srcStart);
        }
    }
    dstLen = Min(dstLen, srcLen);

    switch (statePtr->inputTranslation) {
    case RUX_TRANSLATE_LF:
    case RUX_TRANSLATE_CR:
        if (dstStart != srcStart) {
            memcpy(dstStart, srcStart, static_cast<size_t>(dstLen));
        }
        if (statePtr->inputTranslation == RUX_TRANSLATE_CR) {
            for (char *p = dstStart, *end = dstStart + dstLen;
                 (p = static_cast<char *>(memchr(p, '\r', static_cast<size_t>(end - p)))) != nullptr;
                 p++) {
                *p = '\n';
            }
        }
        srcLen = dstLen;
        break;
    case RUX_TRANSLATE_CRLF: {
        const char *src = srcStart;
        const char *srcEnd = srcStart + srcLen;
        char *dst = dstStart;
        char *dstEnd = dstStart + dstLen;
        while (src < srcEnd && dst < dstEnd) {
            if (!CopyToCR(src, srcEnd, dst, dstEnd)) {
                break;
            }
            if (src + 1 == srcEnd) {
                // The judgement waits for the next byte; before the
                // end-of-file character there is none.
                if (eof != nullptr) {
                    *dst++ = '\r';
                } else {
                    SetFlag(statePtr, INPUT_NEED_NL);
                }
                src++;
            } else if (src[1] == '\n') {
                *dst++ = '\n';
                src += 2;
            } else {
                *dst++ = '\r';
                src++;
            }
        }
        srcLen = static_cast<int>(src - srcStart);
        dstLen = static_cast<int>(dst - dstStart);
        break;
    }
    case RUX_TRANSLATE_AUTO: {
        const char *src = srcStart;
        const char *srcEnd = srcStart + srcLen;
        char *dst = dstStart;
        char *dstEnd = dstStart + dstLen;
        if (GotFlag(statePtr, INPUT_SAW_CR) && src < srcEnd) {
            if (*src == '\n') {
                src++;
            }
            ResetFlag(statePtr, INPUT_SAW_CR);
        }
        while (src < srcEnd && dst < dstEnd) {
            if (!CopyToCR(src, srcEnd, dst, dstEnd)) {
                break;
            }
            *dst++ = '\n';
            src++;
            if (src < srcEnd) {
                if (*src == '\n') {
                    src++;
                }
            } else {
                SetFlag(statePtr, INPUT_SAW_CR);
            }
        }
        srcLen = static_cast<int>(src - srcStart);
        dstLen = static_cast<int>(dst - dstStart);
        break;
    }
    default:
        Rux_Panic("unknown eol translation mode");
    }
    *dstLenPtr = dstLen;

    if (eof != nullptr && srcStart + srcLen >= eof) {
        // The end-of-file character stays in place, undelivered.
        SetFlag(statePtr, CHANNEL_EOF | CHANNEL_STICKY_EOF);
        statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
        ResetFlag(statePtr, CHANNEL_BLOCKED | INPUT_SAW_CR | INPUT_NEED_NL);
        *srcLenPtr = srcLen;
        return 1;
    }
    *srcLenPtr = srcLen;
    return 0;
}

// The CR a crlf translation held back at the end of the bytes it had: an LF
// next in src makes the two one end of line, anything else, or the end of
// the input, leaves it a CR.  Produces one byte and returns the source bytes
// consumed, or -1 while nothing follows yet and more input may still come.
int TakeHeldCR(ChannelState *statePtr, const char *src, int srcLen, char *dst) {
    if (srcLen == 0 && !GotFlag(statePtr, CHANNEL_EOF)) {
        return -1;
    }
    ResetFlag(statePtr, INPUT_NEED_NL);
    if (srcLen > 0 && *src == '\n') {
        *dst = '\n';
        return 1;
    }
    *dst = '\r';
    return 0;
}

// The flags a translation changes, put back when a conversion is redone.
constexpr int kTranslationFlags =
    CHANNEL_EOF | CHANNEL_STICKY_EOF | CHANNEL_BLOCKED | INPUT_SAW_CR | INPUT_NEED_NL;

int ReadBytes(ChannelState *statePtr, Rux_Obj *objPtr, int bytesToRead, int *offsetPtr) {
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    char *src = RemovePoint(bufPtr);
    int srcLen = BytesLeft(bufPtr);
    int toRead = Clamp(bytesToRead, srcLen);
    int offset = *offsetPtr;
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(objPtr, &length);
    if (toRead > length - offset - 1) {
        length = offset * 2;
        if (offset < toRead) {
            length = offset + toRead + 1;
        }
        bytes = Rux_SetByteArrayLength(objPtr, length);
    }
    char *dst = reinterpret_cast<char *>(bytes) + offset;

    int produced = 0;
    if (GotFlag(statePtr, INPUT_NEED_NL)) {
        int used = TakeHeldCR(statePtr, src, srcLen, dst);
        if (used < 0) {
            return -1;
        }
        if (used == 0) {
            *offsetPtr += 1;
            return 1;
        }
        dst++;
        src++;
        srcLen--;
        toRead--;
        bufPtr->nextRemoved++;
        produced = 1;
    }

    int srcRead = srcLen;
    int dstWrote = toRead;
    int atEof = TranslateInputEOL(statePtr, dst, src, &dstWrote, &srcRead);
    // What follows the end-of-file character stays queued, so that a read
    // after the character is switched off finds it.
    bufPtr->nextRemoved += srcRead;
    if (atEof && dstWrote + produced == 0) {
        return -1;
    }
    *offsetPtr += dstWrote + produced;
    return dstWrote + produced;
}

int ReadChars(ChannelState *statePtr, Rux_Obj *objPtr, int charsToRead, int *offsetPtr,
              int *factorPtr) {
    for (;;) {
        ChannelBuffer *bufPtr = statePtr->inQueueHead;
        char *src = RemovePoint(bufPtr);
        int srcLen = BytesLeft(bufPtr);
        int toRead = Clamp(charsToRead, srcLen);
        int factor = *factorPtr;
        int offset = *offsetPtr;
        long long guess = static_cast<long long>(toRead) * factor / 1024 + 2;
        int dstNeeded = guess > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(guess);
        int spaceLeft = objPtr->length - offset;
        if (dstNeeded > spaceLeft) {
            int length = offset + (offset < dstNeeded ? dstNeeded : offset);
            if (!Rux_AttemptSetObjLength(objPtr, length)) {
                length = offset + dstNeeded;
                if (!Rux_AttemptSetObjLength(objPtr, length)) {
                    length = offset + toRead + 2;
                    Rux_SetObjLength(objPtr, length);
                }
            }
            spaceLeft = length - offset;
        }
        int dstLimit = toRead == srcLen ? spaceLeft : Min(dstNeeded, spaceLeft);
        char *dst = objPtr->bytes + offset;
        Rux_Encoding encoding = statePtr->encoding;

        // The end of the input is not in this buffer while others follow.
        int savedFlags = statePtr->inputEncodingFlags;
        bool suppressedEnd = (savedFlags & RUX_ENCODING_LAST) && bufPtr->nextPtr != nullptr;
        if (suppressedEnd) {
            statePtr->inputEncodingFlags &= ~RUX_ENCODING_LAST;
        }

        if (GotFlag(statePtr, INPUT_NEED_NL)) {
            // The held CR is judged by the next character, decoded.  While
            // that character is not whole yet the judgement waits, as it
            // does for a CR that ends the bytes at hand: otherwise where the
            // device's reads end would decide whether CR LF is one end of
            // line.
            int srcRead = 0, dstWrote = 0;
            Rux_EncodingState state = statePtr->inputEncodingState;
            char tmp[kUtfMax + 1];
            int code = RUX_OK;
            if (srcLen > 0) {
                code = Rux_ExternalToUtf(nullptr, encoding, src, srcLen,
                                         statePtr->inputEncodingFlags, &state, tmp, kUtfMax + 1,
                                         &srcRead, &dstWrote, nullptr);
            }
            if (srcLen > 0 && dstWrote == 0 && code != RUX_CONVERT_FULL) {
                if (suppressedEnd) {
                    statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
                }
                // Bytes that made no character (a shift sequence) are
                // taken; the rest of the character goes in front of the next
                // buffer's data, or waits for more input.
                if (srcRead > 0) {
                    statePtr->inputEncodingState = state;
                    bufPtr->nextRemoved += srcRead;
                    src += srcRead;
                    srcLen -= srcRead;
                }
                if (CarryIntoNextBuffer(statePtr, src, srcLen)) {
                    continue;
                }
                if (!GotFlag(statePtr, CHANNEL_EOF)) {
                    if (srcLen > 0) {
                        SetFlag(statePtr, CHANNEL_NEED_MORE_DATA);
                    }
                    return -1;
                }
                // At the end of the input what is left is no LF.
            }
            if (dstWrote != 1) {
                tmp[0] = '\r';
            }
            int used = TakeHeldCR(statePtr, tmp, srcLen > 0 ? 1 : 0, dst);
            if (suppressedEnd) {
                statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
            }
            if (used < 0) {
                return -1;
            }
            if (used > 0) {
                statePtr->inputEncodingState = state;
                bufPtr->nextRemoved += srcRead;
            }
            statePtr->inputEncodingFlags &= ~RUX_ENCODING_FIRST;
            *offsetPtr += 1;
            return 1;
        }

        // A conversion redone with a smaller destination starts from the
        // state and flags this one started from.
        Rux_EncodingState oldState = statePtr->inputEncodingState;
        int oldFlags = statePtr->flags & kTranslationFlags;
        int convertFlags = statePtr->inputEncodingFlags;
        int srcRead, dstDecoded, numChars;
        auto convert = [&](int limit) {
            statePtr->inputEncodingState = oldState;
            statePtr->flags = (statePtr->flags & ~kTranslationFlags) | oldFlags;
            statePtr->inputEncodingFlags = convertFlags;
            int code = Rux_ExternalToUtf(nullptr, encoding, src, srcLen, convertFlags,
                                         &statePtr->inputEncodingState, dst, limit, &srcRead,
                                         &dstDecoded, &numChars);
            if (suppressedEnd) {
                statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
            }
            return code;
        };
        if (convert(dstLimit + 1) == RUX_CONVERT_FULL && srcRead == 0) {
            // The first character alone is wider than the room guessed for
            // the lot (a character outside the 16-bit range takes two
            // encoded halves): that is no incomplete character, only too
            // little room.
            int length = offset + dstLimit + 2 * kUtfMax;
            if (objPtr->length < length) {
                Rux_SetObjLength(objPtr, length);
            }
            dst = objPtr->bytes + offset;
            dstLimit += 2 * kUtfMax;
            convert(dstLimit + 1);
        }

        if (srcRead == 0) {
            // An incomplete character ends the buffer: its bytes go in front
            // of the next buffer's data, where the rest of it is.
            if (CarryIntoNextBuffer(statePtr, src, srcLen)) {
                continue;
            }
            if (srcLen > 0) {
                SetFlag(statePtr, CHANNEL_NEED_MORE_DATA);
            }
            return -1;
        }

        int dstRead = dstDecoded;
        int dstWrote = dstDecoded;
        if (TranslateInputEOL(statePtr, dst, dst, &dstWrote, &dstRead) != 0) {
            // Only the raw bytes before the end-of-file character are
            // consumed, so the text after it is still there for a read once
            // the character is switched off.  The character is put back
            // behind the text converted again, so that the translation
            // sees the same end (a CR just before it ends no line then).
            convert(dstRead + kUtfMax);
            dst[dstDecoded] = static_cast<char>(statePtr->inEofChar);
            dstRead = dstWrote = dstDecoded + 1;
            TranslateInputEOL(statePtr, dst, dst, &dstWrote, &dstRead);
            if (dstWrote == 0) {
                bufPtr->nextRemoved += srcRead;
                return -1;
            }
        }
        numChars -= dstRead - dstWrote;

        if (charsToRead > 0 && numChars > charsToRead) {
            // The text of the characters asked for ends before any
            // end-of-file character, which is then not reached yet.
            const char *end = Rux_UtfAtIndex(dst, charsToRead);
            const int room = static_cast<int>(end - dst);
            convert(room + kUtfMax);
            if (srcRead == 0) {
                // The count ends between the two halves of a character
                // outside the 16-bit range, whose bytes cannot be split:
                // the read takes the second half too, one more than asked.
                convert(room + kUtfMax + 1);
            }
            dstRead = dstDecoded;
            dstWrote = dstDecoded;
            TranslateInputEOL(statePtr, dst, dst, &dstWrote, &dstRead);
            numChars -= dstRead - dstWrote;
        }

        statePtr->inputEncodingFlags &= ~RUX_ENCODING_FIRST;
        bufPtr->nextRemoved += srcRead;
        if (dstWrote > srcRead + 1) {
            *factorPtr = static_cast<int>(static_cast<long long>(dstWrote) * 1024 / srcRead);
        }
        *offsetPtr += dstWrote;
        return numChars;
    }
}

// Bytes of the push-back queue of one layer, for raw reads.
int CopyBuffer(Channel *chanPtr, char *result, int space) {
    ChannelBuffer *bufPtr = chanPtr->inQueueHead;
    if (bufPtr == nullptr) {
        return 0;
    }
    int copied = Min(BytesLeft(bufPtr), space);
    if (copied > 0) {
        memcpy(result, RemovePoint(bufPtr), static_cast<size_t>(copied));
        bufPtr->nextRemoved += copied;
    }
    if (IsBufferEmpty(bufPtr)) {
        chanPtr->inQueueHead = bufPtr->nextPtr;
        if (chanPtr->inQueueHead == nullptr) {
            chanPtr->inQueueTail = nullptr;
        }
        RecycleBuffer(chanPtr->state, bufPtr, 0);
    }
    return copied;
}

// Copies queued input into result with the input translation, for the
// old-style byte reads.  The bytes looked at stop where the room does, so a
// CR that ends them is held as it is at the end of a buffer.
int CopyAndTranslateBuffer(ChannelState *statePtr, char *result, int space) {
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    while (bufPtr != nullptr && IsBufferEmpty(bufPtr) && bufPtr->nextPtr != nullptr) {
        UnlinkInputHead(statePtr);
        bufPtr = statePtr->inQueueHead;
    }
    if (bufPtr == nullptr || IsBufferEmpty(bufPtr)) {
        bool held = GotFlag(statePtr, INPUT_NEED_NL) && space > 0;
        return held && TakeHeldCR(statePtr, nullptr, 0, result) == 0 ? 1 : 0;
    }

    const char *src = RemovePoint(bufPtr);
    int srcLen = BytesLeft(bufPtr);
    int delivered = 0;
    if (GotFlag(statePtr, INPUT_NEED_NL) && space > 0) {
        // The head holds a byte, so the CR is judged now.
        int used = TakeHeldCR(statePtr, src, srcLen, result);
        src += used;
        srcLen -= used;
        bufPtr->nextRemoved += used;
        result++;
        space--;
        delivered = 1;
    }
    int srcRead = Min(srcLen, space);
    int dstWrote = srcRead;
    TranslateInputEOL(statePtr, result, src, &dstWrote, &srcRead);
    // The end-of-file character and what follows it stay queued.
    bufPtr->nextRemoved += srcRead;

    if (IsBufferEmpty(bufPtr)) {
        statePtr->inQueueHead = bufPtr->nextPtr;
        if (statePtr->inQueueHead == nullptr) {
            statePtr->inQueueTail = nullptr;
        }
        RecycleBuffer(statePtr, bufPtr, 0);
    }
    return dstWrote + delivered;
}

// Converts the next raw bytes of a line read into the value.
int FilterInputBytes(Channel *chanPtr, GetsState *gsPtr) {
    ChannelState *statePtr = chanPtr->state;
    Rux_Obj *objPtr = gsPtr->objPtr;

    ChannelBuffer *bufPtr = gsPtr->bufPtr;
    if (bufPtr != nullptr) {
        bufPtr->nextRemoved += gsPtr->rawRead;
        if (!IsBufferReady(bufPtr)) {
            bufPtr = bufPtr->nextPtr;
        }
    }
    gsPtr->totalChars += gsPtr->charsWrote;

    if (bufPtr == nullptr || bufPtr->nextAdded == BUFFER_PADDING) {
    read:
        if (GotFlag(statePtr, CHANNEL_NONBLOCKING) && GotFlag(statePtr, CHANNEL_BLOCKED)) {
            gsPtr->charsWrote = 0;
            gsPtr->rawRead = 0;
            gsPtr->bytesWrote = 0;
            return -1;
        }
        ResetFlag(statePtr, CHANNEL_BLOCKED);
        if (GetInput(chanPtr) != 0) {
            gsPtr->charsWrote = 0;
            gsPtr->rawRead = 0;
            gsPtr->bytesWrote = 0;
            return -1;
        }
        bufPtr = statePtr->inQueueTail;
        gsPtr->bufPtr = bufPtr;
        if (bufPtr == nullptr) {
            gsPtr->charsWrote = 0;
            gsPtr->rawRead = 0;
            gsPtr->bytesWrote = 0;
            return -1;
        }
    }

convert:
    char *raw = RemovePoint(bufPtr);
    int rawLen = BytesLeft(bufPtr);
    char *dst = *gsPtr->dstPtr;
    int offset = static_cast<int>(dst - objPtr->bytes);
    int toRead = Min(kLineStep, rawLen);
    int dstNeeded = toRead * kUtfMax;
    int spaceLeft = objPtr->length - offset;
    if (dstNeeded > spaceLeft) {
        int length = offset + (offset < dstNeeded ? dstNeeded : offset);
        if (!Rux_AttemptSetObjLength(objPtr, length)) {
            length = offset + dstNeeded;
            if (!Rux_AttemptSetObjLength(objPtr, length)) {
                dstNeeded = kUtfMax - 1 + toRead;
                length = offset + dstNeeded;
                Rux_SetObjLength(objPtr, length);
            }
        }
        spaceLeft = length - offset;
        dst = objPtr->bytes + offset;
        *gsPtr->dstPtr = dst;
    }
    // A step grows with the line read so far, not with the room the value
    // happens to have, so a short line does not convert a whole buffer.
    int appended = offset - gsPtr->startOffset;
    int limit = Min(spaceLeft, dstNeeded > appended ? dstNeeded : appended);

    // Where bytes alone show the end of the line, the step stops there, so
    // no byte of the next line is converted twice.
    int convertLen = gsPtr->lineSafe ? RawLineLength(statePtr->inputTranslation, raw, rawLen)
                                     : rawLen;

    gsPtr->state = statePtr->inputEncodingState;
    int result = Rux_ExternalToUtf(nullptr, gsPtr->encoding, raw, convertLen,
                                   statePtr->inputEncodingFlags, &statePtr->inputEncodingState,
                                   dst, limit + 1, &gsPtr->rawRead, &gsPtr->bytesWrote,
                                   &gsPtr->charsWrote);
    statePtr->inputEncodingFlags &= ~RUX_ENCODING_FIRST;

    if (result == RUX_CONVERT_PARTIAL) {
        // Cut short at a line's end, the source ends before the buffer does:
        // the unfinished character is the next line's, no split one.
        if (!IsBufferFull(bufPtr) || convertLen < rawLen) {
            if (gsPtr->rawRead > 0) {
                // What was converted may hold the end of the line.
            } else if (GotFlag(statePtr, CHANNEL_EOF)) {
                bufPtr->nextRemoved = bufPtr->nextAdded;
            } else {
                goto read;
            }
        } else {
            // The character continues in the next buffer: its first bytes
            // move in front of that buffer's data.
            ChannelBuffer *nextPtr = bufPtr->nextPtr;
            if (nextPtr == nullptr) {
                nextPtr = AllocChannelBuffer(statePtr->bufSize);
                bufPtr->nextPtr = nextPtr;
                statePtr->inQueueTail = nextPtr;
            }
            int extra = rawLen - gsPtr->rawRead;
            memcpy(nextPtr->buf + (BUFFER_PADDING - extra), raw + gsPtr->rawRead,
                   static_cast<size_t>(extra));
            nextPtr->nextRemoved -= extra;
            nextPtr->carried += extra;
            bufPtr->nextAdded -= extra;
            if (gsPtr->rawRead == 0) {
                // Nothing came of this buffer: a step without bytes would
                // look like the end of the input to a CR that waits for
                // what follows it.
                bufPtr = nextPtr;
                if (bufPtr->nextAdded == BUFFER_PADDING) {
                    goto read;
                }
                goto convert;
            }
        }
    }
    gsPtr->bufPtr = bufPtr;
    return 0;
}

// After a CR that ends the converted bytes, looks for an LF without waiting
// for a device that has nothing more to say.
void PeekAhead(Channel *chanPtr, char **dstEndPtr, GetsState *gsPtr) {
    ChannelState *statePtr = chanPtr->state;
    ChannelBuffer *bufPtr = gsPtr->bufPtr;
    Rux_DriverBlockModeProc *blockModeProc = nullptr;

    if (bufPtr != nullptr && bufPtr->nextPtr == nullptr &&
        BytesLeft(bufPtr) - gsPtr->rawRead == 0) {
        if (bufPtr->nextAdded < bufPtr->bufLength) {
            goto cleanup;
        }
        if (!GotFlag(statePtr, CHANNEL_NONBLOCKING)) {
            blockModeProc = Rux_ChannelBlockModeProc(chanPtr->typePtr);
            if (blockModeProc == nullptr) {
                goto cleanup;
            }
            StackSetBlockMode(chanPtr, RUX_MODE_NONBLOCKING);
        }
    }
    // The value may have moved; with nothing new the end stays where the
    // converted bytes end.
    FilterInputBytes(chanPtr, gsPtr);
    *dstEndPtr = *gsPtr->dstPtr + gsPtr->bytesWrote;
    if (blockModeProc != nullptr) {
        StackSetBlockMode(chanPtr, RUX_MODE_BLOCKING);
    }
    return;

cleanup:
    bufPtr->nextRemoved += gsPtr->rawRead;
    gsPtr->rawRead = 0;
    gsPtr->totalChars += gsPtr->charsWrote;
    gsPtr->bytesWrote = 0;
    gsPtr->charsWrote = 0;
}

// Recycles consumed buffers and moves the bytes of split characters back
// where they were read, since the encoding may change before the next read.
void CommonGetsCleanup(Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    while (bufPtr != nullptr && !IsBufferReady(bufPtr)) {
        ChannelBuffer *nextPtr = bufPtr->nextPtr;
        RecycleBuffer(statePtr, bufPtr, 0);
        bufPtr = nextPtr;
    }
    statePtr->inQueueHead = bufPtr;
    if (bufPtr == nullptr) {
        statePtr->inQueueTail = nullptr;
        return;
    }
    bufPtr->carried = 0;
    for (ChannelBuffer *nextPtr = bufPtr->nextPtr; nextPtr != nullptr; nextPtr = bufPtr->nextPtr) {
        int extra = nextPtr->carried;
        if (extra > 0) {
            memcpy(InsertPoint(bufPtr), nextPtr->buf + (BUFFER_PADDING - extra),
                   static_cast<size_t>(extra));
            bufPtr->nextAdded += extra;
            nextPtr->nextRemoved = BUFFER_PADDING;
            nextPtr->carried = 0;
        }
        bufPtr = nextPtr;
    }
}

// Puts the buffers and encoding flags back as they were when a line read
// began, and makes the reader wait for a whole line: no readable event
// until new data comes.
void RestoreInput(Channel *chanPtr, int oldRemoved, int oldFlags, const char *panicText) {
    ChannelState *statePtr = chanPtr->state;
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    if (bufPtr == nullptr) {
        Rux_Panic("%s", panicText);
    }
    bufPtr->nextRemoved = oldRemoved;
    for (bufPtr = bufPtr->nextPtr; bufPtr != nullptr; bufPtr = bufPtr->nextPtr) {
        bufPtr->nextRemoved = BUFFER_PADDING - bufPtr->carried;
    }
    CommonGetsCleanup(chanPtr);
    statePtr->inputEncodingFlags = oldFlags;
    SetFlag(statePtr, CHANNEL_NEED_MORE_DATA);
}

int GetsObjBinary(Channel *chanPtr, Rux_Obj *objPtr) {
    ChannelState *statePtr = chanPtr->state;
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    int byteLen;
    Rux_GetByteArrayFromObj(objPtr, &byteLen);
    int oldLength = byteLen;
    int oldFlags = statePtr->inputEncodingFlags;
    int oldRemoved = bufPtr != nullptr ? bufPtr->nextRemoved : BUFFER_PADDING;
    int inEofChar = statePtr->inEofChar;
    char eolChar = statePtr->inputTranslation == RUX_TRANSLATE_LF ? '\n' : '\r';
    int rawLen = 0;
    int skip = 0;
    int copiedTotal;
    char *dst, *dstEnd, *eol;

    for (;;) {
        if (bufPtr != nullptr) {
            bufPtr->nextRemoved += rawLen;
            if (!IsBufferReady(bufPtr)) {
                bufPtr = bufPtr->nextPtr;
            }
        }
        if (bufPtr == nullptr || bufPtr->nextAdded == BUFFER_PADDING) {
            if (GotFlag(statePtr, CHANNEL_NONBLOCKING) && GotFlag(statePtr, CHANNEL_BLOCKED)) {
                goto restore;
            }
            ResetFlag(statePtr, CHANNEL_BLOCKED);
            if (GetInput(chanPtr) != 0) {
                goto restore;
            }
            bufPtr = statePtr->inQueueTail;
            if (bufPtr == nullptr) {
                goto restore;
            }
        }
        dst = RemovePoint(bufPtr);
        dstEnd = dst + BytesLeft(bufPtr);
        char *eof = nullptr;
        if (inEofChar != 0) {
            eof = static_cast<char *>(memchr(dst, inEofChar, static_cast<size_t>(dstEnd - dst)));
            if (eof != nullptr) {
                dstEnd = eof;
            }
        }
        eol = static_cast<char *>(memchr(dst, eolChar, static_cast<size_t>(dstEnd - dst)));
        if (eol != nullptr) {
            skip = 1;
            goto gotEOL;
        }
        if (eof != nullptr) {
            SetFlag(statePtr, CHANNEL_EOF | CHANNEL_STICKY_EOF);
            statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
        }
        if (GotFlag(statePtr, CHANNEL_EOF)) {
            skip = 0;
            eol = dstEnd;
            if (dst == dstEnd && byteLen == oldLength) {
                Rux_SetByteArrayLength(objPtr, oldLength);
                CommonGetsCleanup(chanPtr);
                copiedTotal = -1;
                ResetFlag(statePtr, CHANNEL_BLOCKED);
                goto done;
            }
            goto gotEOL;
        }
        rawLen = static_cast<int>(dstEnd - dst);
        if (rawLen > 0) {
            unsigned char *bytes = Rux_SetByteArrayLength(objPtr, byteLen + rawLen);
            memcpy(bytes + byteLen, dst, static_cast<size_t>(rawLen));
            byteLen += rawLen;
        }
    }

gotEOL:
    if (bufPtr == nullptr) {
        Rux_Panic("RuxGetsObjBinary: gotEOL reached with bufPtr==NULL");
    }
    rawLen = static_cast<int>(eol - dst);
    {
        unsigned char *bytes = Rux_SetByteArrayLength(objPtr, byteLen + rawLen);
        memcpy(bytes + byteLen, dst, static_cast<size_t>(rawLen));
    }
    byteLen += rawLen;
    bufPtr->nextRemoved += rawLen + skip;
    CommonGetsCleanup(chanPtr);
    ResetFlag(statePtr, CHANNEL_BLOCKED);
    copiedTotal = byteLen - oldLength;
    goto done;

restore:
    RestoreInput(chanPtr, oldRemoved, oldFlags, "RuxGetsObjBinary: restore reached with bufPtr==NULL");
    Rux_SetByteArrayLength(objPtr, oldLength);
    copiedTotal = -1;

done:
    UpdateInterest(chanPtr);
    return copiedTotal;
}

void FreeBinaryEncoding(Rux_ClientData) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    if (tsdPtr->binaryEncoding != nullptr) {
        Rux_FreeEncoding(tsdPtr->binaryEncoding);
        tsdPtr->binaryEncoding = nullptr;
    }
}

} // namespace

void DiscardInputQueued(ChannelState *statePtr, int discardSavedBuffers) {
    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    statePtr->inQueueHead = nullptr;
    statePtr->inQueueTail = nullptr;
    while (bufPtr != nullptr) {
        ChannelBuffer *nextPtr = bufPtr->nextPtr;
        RecycleBuffer(statePtr, bufPtr, discardSavedBuffers);
        bufPtr = nextPtr;
    }
    if (discardSavedBuffers && statePtr->saveInBufPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(statePtr->saveInBufPtr));
        statePtr->saveInBufPtr = nullptr;
    }
}

int DoReadChars(Channel *chanPtr, Rux_Obj *objPtr, int toRead, int appendFlag) {
    ChannelState *statePtr = chanPtr->state;
    bool binary = statePtr->encoding == nullptr;
    int factor = 1024;
    int offset = 0;
    int copied = 0;

    if (binary) {
        if (appendFlag) {
            Rux_GetByteArrayFromObj(objPtr, &offset);
        } else {
            Rux_SetByteArrayLength(objPtr, 0);
        }
    } else if (appendFlag) {
        Rux_GetStringFromObj(objPtr, &offset);
    } else {
        Rux_SetObjLength(objPtr, 0);
    }

    while (toRead != 0) {
        int copiedNow = -1;
        if (statePtr->inQueueHead != nullptr) {
            copiedNow = binary ? ReadBytes(statePtr, objPtr, toRead, &offset)
                               : ReadChars(statePtr, objPtr, toRead, &offset, &factor);
            if (IsBufferEmpty(statePtr->inQueueHead)) {
                UnlinkInputHead(statePtr);
            }
        }
        if (copiedNow < 0) {
            if (StopReading(statePtr)) {
                break;
            }
            int result = GetInput(chanPtr);
            if (result != 0) {
                if (result == EAGAIN) {
                    break;
                }
                copied = -1;
                break;
            }
        } else {
            copied += copiedNow;
            // A pair of halves may take the count one past what was asked;
            // a negative count would mean "all".
            toRead = toRead < 0 ? toRead : copiedNow >= toRead ? 0 : toRead - copiedNow;
        }
    }
    // A request met in full is no blocked read, whatever the last fill found.
    if (toRead == 0) {
        ResetFlag(statePtr, CHANNEL_BLOCKED);
    }
    if (binary) {
        Rux_SetByteArrayLength(objPtr, offset);
    } else {
        Rux_SetObjLength(objPtr, offset);
    }
    UpdateInterest(chanPtr);
    return copied;
}

int DoRead(Channel *chanPtr, char *dst, int bytesToRead, int allowShortReads) {
    ChannelState *statePtr = chanPtr->state;
    if (!GotFlag(statePtr, CHANNEL_STICKY_EOF)) {
        ResetEof(statePtr, 0);
    }
    ResetFlag(statePtr, CHANNEL_BLOCKED | CHANNEL_NEED_MORE_DATA);

    int copied = 0;
    while (copied < bytesToRead) {
        int n = CopyAndTranslateBuffer(statePtr, dst + copied, bytesToRead - copied);
        if (n == 0) {
            if (StopReading(statePtr)) {
                goto done;
            }
            int result = GetInput(chanPtr);
            if (result != 0) {
                if (result == EAGAIN) {
                    goto done;
                }
                UpdateInterest(chanPtr);
                return -1;
            }
        } else {
            copied += n;
            if (allowShortReads) {
                break;
            }
        }
    }
    ResetFlag(statePtr, CHANNEL_BLOCKED);
done:
    UpdateInterest(chanPtr);
    return copied;
}

extern "C" {

int Rux_Read(Rux_Channel chan, char *bufPtr, int toRead) {
    ChannelState *statePtr = AsChannel(chan)->state;
    if (CheckChannelErrors(statePtr, RUX_READABLE) != 0) {
        return -1;
    }
    return DoRead(statePtr->topChanPtr, bufPtr, toRead, 0);
}

int Rux_ReadRaw(Rux_Channel chan, char *readBuf, int bytesToRead) {
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    if (CheckChannelErrors(statePtr, RUX_READABLE | CHANNEL_RAW_MODE) != 0) {
        return -1;
    }
    int copied = 0;
    while (chanPtr->inQueueHead != nullptr && bytesToRead > 0) {
        int copiedNow = CopyBuffer(chanPtr, readBuf, bytesToRead);
        readBuf += copiedNow;
        bytesToRead -= copiedNow;
        copied += copiedNow;
    }
    if (bytesToRead <= 0) {
        return copied;
    }
    if (StopReading(statePtr)) {
        return copied;
    }
    int result = 0;
    int nread = ChanRead(chanPtr, readBuf, bytesToRead, &result);
    if (nread > 0) {
        if (nread < bytesToRead) {
            SetFlag(statePtr, CHANNEL_BLOCKED);
        }
    } else if (nread == 0) {
        SetFlag(statePtr, CHANNEL_EOF);
        statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
    } else {
        if (result == EWOULDBLOCK || result == EAGAIN) {
            if (copied > 0) {
                return copied;
            }
            SetFlag(statePtr, CHANNEL_BLOCKED);
            result = EAGAIN;
        }
        errno = result;
        return -1;
    }
    return copied + nread;
}

int Rux_ReadChars(Rux_Channel channel, Rux_Obj *objPtr, int toRead, int appendFlag) {
    ChannelState *statePtr = AsChannel(channel)->state;
    Channel *chanPtr = statePtr->topChanPtr;
    if (CheckChannelErrors(statePtr, RUX_READABLE) != 0) {
        UpdateInterest(chanPtr);
        return -1;
    }
    return DoReadChars(chanPtr, objPtr, toRead, appendFlag);
}

int Rux_GetsObj(Rux_Channel chan, Rux_Obj *objPtr) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = statePtr->topChanPtr;
    // A dead channel has no buffer a failed line read could be put back in.
    if (CheckChannelErrors(statePtr, RUX_READABLE) != 0 || CheckForDeadChannel(nullptr, statePtr)) {
        UpdateInterest(chanPtr);
        return -1;
    }
    Rux_Encoding encoding = statePtr->encoding;
    if (encoding == nullptr) {
        if (statePtr->inputTranslation == RUX_TRANSLATE_LF ||
            statePtr->inputTranslation == RUX_TRANSLATE_CR) {
            return GetsObjBinary(chanPtr, objPtr);
        }
        ChannelThreadData *tsdPtr = RuxChannelThreadData();
        if (tsdPtr->binaryEncoding == nullptr) {
            tsdPtr->binaryEncoding = Rux_GetEncoding(nullptr, "iso8859-1");
            Rux_CreateThreadExitHandler(FreeBinaryEncoding, nullptr);
        }
        encoding = tsdPtr->binaryEncoding;
        if (encoding == nullptr) {
            Rux_Panic("attempted gets on binary channel where no iso8859-1 encoding available");
        }
    }

    ChannelBuffer *bufPtr = statePtr->inQueueHead;
    int oldLength;
    Rux_GetStringFromObj(objPtr, &oldLength);
    int oldFlags = statePtr->inputEncodingFlags;
    Rux_EncodingState oldState = statePtr->inputEncodingState;
    int oldRemoved = bufPtr != nullptr ? bufPtr->nextRemoved : BUFFER_PADDING;

    // The value's string is the conversion's destination: it becomes a
    // string value whose length is its room while the read runs.
    Rux_SetObjLength(objPtr, oldLength);
    char *dst = objPtr->bytes + oldLength;
    char *dstEnd = dst;
    GetsState gs{objPtr, &dst, encoding, bufPtr, oldState, 0, 0, 0, 0, oldLength, IsLineSafe(encoding)};
    int skip = 0;
    char *eof = nullptr;
    char *eol;
    int inEofChar = statePtr->inEofChar;
    int copiedTotal;

    // The bytes of each step end at an end-of-file character among them;
    // a step that looks past a CR is searched as well.
    auto findEof = [&]() {
        if (inEofChar != 0) {
            eof = static_cast<char *>(memchr(dst, inEofChar, static_cast<size_t>(dstEnd - dst)));
            if (eof != nullptr) {
                dstEnd = eof;
            }
        }
    };

    ResetFlag(statePtr, CHANNEL_BLOCKED);
    for (;;) {
        if (dst >= dstEnd) {
            if (FilterInputBytes(chanPtr, &gs) != 0) {
                goto restore;
            }
            dstEnd = dst + gs.bytesWrote;
        }
        findEof();
        switch (statePtr->inputTranslation) {
        case RUX_TRANSLATE_LF:
        case RUX_TRANSLATE_CR: {
            char eolChar = statePtr->inputTranslation == RUX_TRANSLATE_LF ? '\n' : '\r';
            eol = static_cast<char *>(memchr(dst, eolChar, static_cast<size_t>(dstEnd - dst)));
            if (eol != nullptr) {
                skip = 1;
                goto gotEOL;
            }
            break;
        }
        case RUX_TRANSLATE_CRLF:
            for (eol = dst; eol < dstEnd; eol++) {
                if (*eol != '\r') {
                    continue;
                }
                eol++;
                if (eol >= dstEnd) {
                    if (eol != eof) {
                        int offset = static_cast<int>(eol - objPtr->bytes);
                        dst = dstEnd;
                        if (FilterInputBytes(chanPtr, &gs) != 0) {
                            goto restore;
                        }
                        dstEnd = dst + gs.bytesWrote;
                        findEof();
                        eol = objPtr->bytes + offset;
                    }
                    if (eol >= dstEnd) {
                        // A lone CR at the end of the input stays in the line.
                        skip = 0;
                        goto gotEOL;
                    }
                }
                if (*eol == '\n') {
                    eol--;
                    skip = 2;
                    goto gotEOL;
                }
                eol--;
            }
            break;
        case RUX_TRANSLATE_AUTO:
            skip = 1;
            if (GotFlag(statePtr, INPUT_SAW_CR)) {
                ResetFlag(statePtr, INPUT_SAW_CR);
                if (dst < dstEnd && *dst == '\n') {
                    // The LF of a CR LF split across two reads.
                    char tmp[kUtfMax + 1];
                    int rawRead;
                    ChannelBuffer *stepPtr = gs.bufPtr;
                    Rux_ExternalToUtf(nullptr, gs.encoding, RemovePoint(stepPtr), gs.rawRead, 0,
                                      &gs.state, tmp, kUtfMax + 1, &rawRead, nullptr, nullptr);
                    stepPtr->nextRemoved += rawRead;
                    gs.rawRead -= rawRead;
                    gs.bytesWrote--;
                    gs.charsWrote--;
                    memmove(dst, dst + 1, static_cast<size_t>(dstEnd - dst));
                    dstEnd--;
                    if (eof != nullptr) {
                        // The end-of-file character moved with the text.
                        eof--;
                    }
                }
            }
            for (eol = dst; eol < dstEnd; eol++) {
                if (*eol == '\r') {
                    eol++;
                    if (eol == dstEnd) {
                        if (eol != eof) {
                            int offset = static_cast<int>(eol - objPtr->bytes);
                            dst = dstEnd;
                            PeekAhead(chanPtr, &dstEnd, &gs);
                            findEof();
                            eol = objPtr->bytes + offset;
                        }
                        if (eol >= dstEnd) {
                            eol--;
                            SetFlag(statePtr, INPUT_SAW_CR);
                            goto gotEOL;
                        }
                    }
                    if (*eol == '\n') {
                        skip++;
                    }
                    eol--;
                    goto gotEOL;
                }
                if (*eol == '\n') {
                    goto gotEOL;
                }
            }
            break;
        default:
            break;
        }
        if (eof != nullptr) {
            dstEnd = eof;
            SetFlag(statePtr, CHANNEL_EOF | CHANNEL_STICKY_EOF);
            statePtr->inputEncodingFlags |= RUX_ENCODING_LAST;
        }
        if (GotFlag(statePtr, CHANNEL_EOF)) {
            skip = 0;
            eol = dstEnd;
            if (eol == objPtr->bytes + oldLength) {
                Rux_SetObjLength(objPtr, oldLength);
                CommonGetsCleanup(chanPtr);
                copiedTotal = -1;
                ResetFlag(statePtr, CHANNEL_BLOCKED);
                goto done;
            }
            goto gotEOL;
        }
        dst = dstEnd;
    }

gotEOL: {
    // Of this step's raw bytes, only those of the line and its end are
    // consumed.  Text that converted to itself needs no second conversion
    // to find them.
    ChannelBuffer *stepPtr = gs.bufPtr;
    if (stepPtr == nullptr) {
        Rux_Panic("Rux_GetsObj: gotEOL reached with bufPtr==NULL");
    }
    int wanted = static_cast<int>(eol - dst) + skip;
    if (gs.rawRead == gs.bytesWrote && gs.state == statePtr->inputEncodingState &&
        wanted >= 0 && wanted <= gs.rawRead &&
        memcmp(RemovePoint(stepPtr), dst, static_cast<size_t>(gs.rawRead)) == 0) {
        gs.rawRead = wanted;
        gs.charsWrote = Rux_NumUtfChars(dst, wanted);
    } else {
        // The source is all the step's bytes, not just those the first
        // conversion took: cut short there, a character before the end of
        // line could look incomplete and end the line early.
        statePtr->inputEncodingState = gs.state;
        Rux_ExternalToUtf(nullptr, gs.encoding, RemovePoint(stepPtr), BytesLeft(stepPtr),
                          statePtr->inputEncodingFlags, &statePtr->inputEncodingState, dst,
                          wanted + kUtfMax, &gs.rawRead, nullptr, &gs.charsWrote);
    }
    stepPtr->nextRemoved += gs.rawRead;
    Rux_SetObjLength(objPtr, static_cast<int>(eol - objPtr->bytes));
    CommonGetsCleanup(chanPtr);
    ResetFlag(statePtr, CHANNEL_BLOCKED);
    copiedTotal = gs.totalChars + gs.charsWrote - skip;
    goto done;
}

restore:
    RestoreInput(chanPtr, oldRemoved, oldFlags, "Rux_GetsObj: restore reached with bufPtr==NULL");
    statePtr->inputEncodingState = oldState;
    Rux_SetObjLength(objPtr, oldLength);
    copiedTotal = -1;

done:
    UpdateInterest(chanPtr);
    return copiedTotal;
}

int Rux_Gets(Rux_Channel chan, Rux_DString *dsPtr) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    int charsStored = Rux_GetsObj(chan, objPtr);
    if (charsStored > 0) {
        int length;
        const char *string = Rux_GetStringFromObj(objPtr, &length);
        Rux_DStringAppend(dsPtr, string, length);
    }
    Rux_DecrRefCount(objPtr);
    return charsStored;
}

int Rux_Ungets(Rux_Channel chan, const char *str, int len, int atEnd) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = statePtr->topChanPtr;
    int flags = statePtr->flags;
    if (CheckChannelErrors(statePtr, RUX_READABLE) != 0) {
        len = -1;
        goto done;
    }
    statePtr->flags = flags;
    if (GotFlag(statePtr, CHANNEL_STICKY_EOF)) {
        goto done;
    }
    ResetEof(statePtr, CHANNEL_BLOCKED);
    {
        ChannelBuffer *bufPtr = AllocChannelBuffer(len);
        memcpy(InsertPoint(bufPtr), str, static_cast<size_t>(len));
        bufPtr->nextAdded += len;
        if (statePtr->inQueueHead == nullptr) {
            statePtr->inQueueHead = statePtr->inQueueTail = bufPtr;
        } else if (atEnd) {
            statePtr->inQueueTail->nextPtr = bufPtr;
            statePtr->inQueueTail = bufPtr;
        } else {
            bufPtr->nextPtr = statePtr->inQueueHead;
            statePtr->inQueueHead = bufPtr;
        }
    }
done:
    UpdateInterest(chanPtr);
    return len;
}

int Rux_Eof(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    return GotFlag(statePtr, CHANNEL_STICKY_EOF) ||
           (GotFlag(statePtr, CHANNEL_EOF) && Rux_InputBuffered(chan) == 0);
}

int Rux_InputBlocked(Rux_Channel chan) {
    return GotFlag(AsChannel(chan)->state, CHANNEL_BLOCKED) ? 1 : 0;
}

int Rux_InputBuffered(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    int bytesBuffered = 0;
    for (ChannelBuffer *bufPtr = statePtr->inQueueHead; bufPtr != nullptr; bufPtr = bufPtr->nextPtr) {
        bytesBuffered += BytesLeft(bufPtr);
    }
    for (ChannelBuffer *bufPtr = statePtr->topChanPtr->inQueueHead; bufPtr != nullptr;
         bufPtr = bufPtr->nextPtr) {
        bytesBuffered += BytesLeft(bufPtr);
    }
    return bytesBuffered;
}

int Rux_ChannelBuffered(Rux_Channel chan) {
    int bytesBuffered = 0;
    for (ChannelBuffer *bufPtr = AsChannel(chan)->inQueueHead; bufPtr != nullptr;
         bufPtr = bufPtr->nextPtr) {
        bytesBuffered += BytesLeft(bufPtr);
    }
    return bytesBuffered;
}

} // extern "C"
