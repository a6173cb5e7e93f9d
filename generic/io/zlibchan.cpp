// zlibchan.cpp - the zlib transformation of a channel: compressing what is
// written through it, or decompressing what is read through it; the other
// direction passes untouched.
//
// Decompressed bytes wait in a queue read from its front, so a reader that
// takes them a few at a time never moves the rest.  The buffer that a read
// from below fills is as large as the read-ahead limit.
#include "io/ioInt.h"
#include "io/zlibInt.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Set while the channel is non-blocking. ZlibTransformInput reads it to choose between an EAGAIN
// error and a plain return of 0 when nothing is available yet.
constexpr int ASYNC = 1;
// Set when zlib fills inHeader while reading; it is what makes the -header option answerable.
constexpr int IN_HEADER = 2;
// Set once outHeader has been built from the caller's dictionary, so that it is handed to zlib
// after deflateInit2.
constexpr int OUT_HEADER = 4;
constexpr int DEFAULT_BUFFER_SIZE = 4096;
// Upper bound accepted by the -limit option, and so the largest size to which that option can grow
// inBuffer.
constexpr int MAX_LIMIT = 65536;

// Bytes produced and not yet taken: pos is the front.
struct ByteQueue {
    // Null until the first append.
    char *data;
    // End index of the stored bytes, not their count. The waiting bytes are data[pos] up to
    // data[used - 1], with pos never above used.
    int used;
    int pos;
    int allocated;
};

// State of one transformation, zeroed on creation. The mode decides which half is live:
// decompressing uses inStream, inBuffer, inHeader and the queue, compressing uses outStream,
// outBuffer and outHeader. It is freed by ZlibTransformClose, or by RuxZlibStackChannelTransform
// when stacking fails.
struct ZlibChannelData {
    Rux_Channel chan;
    // The channel directly below, the source of compressed input and the target of compressed
    // output. It is known only after stacking has succeeded.
    Rux_Channel parent;
    int flags;
    int mode;
    int format;
    // Bytes asked of the parent in one read. It must not exceed inAllocated, since the read lands
    // in inBuffer.
    int readAheadLimit;
    z_stream inStream;
    z_stream outStream;
    char *inBuffer;
    char *outBuffer;
    int inAllocated;
    int outAllocated;
    // zlib keeps a pointer to this record after inflateGetHeader, so it lives here and not on the
    // stack of the function that sets it up. The same holds for outHeader.
    GzipHeader inHeader;
    GzipHeader outHeader;
    // Non-null exactly while a timer is pending; it announces queued bytes that no event from
    // below would report.
    Rux_TimerToken timer;
    ByteQueue decompressed;
    // Owned reference to the compression dictionary, or null. When decompressing it is kept for
    // the moment zlib asks for it.
    Rux_Obj *compDictObj;
    int inEnded; /* the compressed stream is over: nothing more is read below */
};

int QueueLength(const ByteQueue *q) { return q->used - q->pos; }

// Adds bytes at the end, trying the cheap ways first: restart an emptied queue at index 0, then
// slide the waiting bytes to the front, and only then grow. With allocated 4096, used 4000 and pos
// 3000, adding 1000 bytes moves the 1000 waiting ones down and ends with used 2000, without a new
// allocation.
void QueueAppend(ByteQueue *q, const char *bytes, int length) {
    if (q->pos > 0 && q->pos == q->used) {
        q->pos = q->used = 0;
    }
    // The sum is made in 64 bits because used + length could overflow an int.
    if (int64_t{q->used} + length > q->allocated) {
        if (q->pos > 0) {
            memmove(q->data, q->data + q->pos, static_cast<size_t>(q->used - q->pos));
            q->used -= q->pos;
            q->pos = 0;
        }
        if (int64_t{q->used} + length > q->allocated) {
            // Doubling keeps the number of reallocations low over many small appends. The first
            // append finds allocated 0, so doubling gives 0 and the exact length is used instead;
            // a later append of 5 to a full buffer of 10 makes room for 20.
            int64_t room = int64_t{q->allocated} * 2;
            if (room < int64_t{q->used} + length) {
                room = int64_t{q->used} + length;
            }
            if (room > INT_MAX) {
                room = INT_MAX;
            }
            q->data = Rux_Realloc(q->data, static_cast<unsigned>(room));
            q->allocated = static_cast<int>(room);
        }
    }
    memcpy(q->data + q->used, bytes, static_cast<size_t>(length));
    q->used += length;
}

// Copies out at most count bytes and returns how many. Only pos moves, so the space is won back by
// a later QueueAppend. An empty queue returns 0 and leaves buffer untouched.
int QueueTake(ByteQueue *q, char *buffer, int count) {
    int available = QueueLength(q);
    if (count > available) {
        count = available;
    }
    if (count > 0) {
        memcpy(buffer, q->data + q->pos, static_cast<size_t>(count));
        q->pos += count;
    }
    return count;
}

void QueueFree(ByteQueue *q) {
    if (q->data != nullptr) {
        Rux_Free(q->data);
    }
    *q = ByteQueue{nullptr, 0, 0, 0};
}

// Harmless when no timer is pending. Clearing the token keeps it from being deleted twice.
void TimerKill(ZlibChannelData *cd) {
    if (cd->timer != nullptr) {
        Rux_DeleteTimerHandler(cd->timer);
        cd->timer = nullptr;
    }
}

// Tells the channel that it is readable because bytes wait in the queue. The token is cleared
// first: this timer has fired, and if the notification leads back to ZlibTransformWatch, a null
// token lets it schedule the next one. Nothing uses cd after the notification, so a handler that
// closes the channel does no harm here.
void TimerRun(Rux_ClientData clientData) {
    auto *cd = static_cast<ZlibChannelData *>(clientData);
    cd->timer = nullptr;
    Rux_NotifyChannel(cd->chan, RUX_READABLE);
}

// Leaves the error on the channel, since the input and output procedures have no interpreter to
// put it in. The list holds three option and value pairs followed by the message, which is zlib's
// own text for the stream or, when it gave none, the general text for the code.
void StoreError(ZlibChannelData *cd, int code, const z_stream &stream) {
    // With its code and level the error code is kept when the message is
    // handed to the script; options alone would describe a normal return.
    Rux_Obj *words[7] = {Rux_NewStringObj("-code", -1),      Rux_NewIntObj(1),
                         Rux_NewStringObj("-level", -1),     Rux_NewIntObj(0),
                         Rux_NewStringObj("-errorcode", -1), RuxZlibConvertErrorToList(code, stream.adler),
                         Rux_NewStringObj(stream.msg != nullptr ? stream.msg : zError(code), -1)};
    Rux_SetChannelError(cd->chan, Rux_NewListObj(7, words));
}

bool IsDecompressing(const ZlibChannelData *cd) { return cd->mode == RUX_ZLIB_STREAM_INFLATE; }

// Releases the memory but neither the zlib stream nor the timer. Callers end an initialised stream
// with inflateEnd or deflateEnd first, because the stream record lies inside cd. The null checks
// let it work on a half-built cd.
void FreeData(ZlibChannelData *cd) {
    if (cd->inBuffer != nullptr) {
        Rux_Free(cd->inBuffer);
    }
    if (cd->outBuffer != nullptr) {
        Rux_Free(cd->outBuffer);
    }
    QueueFree(&cd->decompressed);
    if (cd->compDictObj != nullptr) {
        Rux_DecrRefCount(cd->compDictObj);
    }
    Rux_Free(reinterpret_cast<char *>(cd));
}

// Inflates count bytes of inBuffer into the queue.  The sync pass, at end
// of file below, also takes what zlib still holds.
bool ResultGenerate(ZlibChannelData *cd, int count, int flush, int *errorCodePtr) {
    cd->inStream.next_in = reinterpret_cast<Bytef *>(cd->inBuffer);
    cd->inStream.avail_in = static_cast<uInt>(count);
    char scratch[1024];
    for (;;) {
        cd->inStream.next_out = reinterpret_cast<Bytef *>(scratch);
        cd->inStream.avail_out = sizeof(scratch);
        int e = inflate(&cd->inStream, flush);
        // A zlib-format stream made with a dictionary stops here until it gets the same one. A
        // dictionary with the wrong checksum makes inflateSetDictionary fail, and without any
        // dictionary Z_NEED_DICT itself is kept; both end in StoreError below.
        if (e == Z_NEED_DICT && cd->compDictObj != nullptr) {
            int length;
            unsigned char *bytes = Rux_GetByteArrayFromObj(cd->compDictObj, &length);
            e = inflateSetDictionary(&cd->inStream, bytes, static_cast<uInt>(length));
            if (e == Z_OK) {
                e = inflate(&cd->inStream, flush);
            }
        }
        // Counted before the result code is looked at, so bytes delivered together with
        // Z_STREAM_END are queued too.
        int produced = static_cast<int>(sizeof(scratch) - cd->inStream.avail_out);
        if (produced > 0) {
            QueueAppend(&cd->decompressed, scratch, produced);
        }
        if (e == Z_STREAM_END) {
            // Bytes after the end of the compressed stream are not ours.
            cd->inEnded = 1;
            return true;
        }
        // zlib can make no more progress without input, which is the normal end of the sync pass
        // and not an error.
        if (flush == Z_SYNC_FLUSH && e == Z_BUF_ERROR) {
            return true;
        }
        if (e != Z_OK && e != Z_BUF_ERROR) {
            StoreError(cd, e, cd->inStream);
            *errorCodePtr = EINVAL;
            return false;
        }
        // Without the sync flush, consumed input ends the work. With it avail_in is 0 from the
        // start, so the loop must go on for as long as bytes come out.
        if (cd->inStream.avail_in == 0 && (flush != Z_SYNC_FLUSH || produced == 0)) {
            return true;
        }
        if (e == Z_BUF_ERROR && produced == 0) {
            return true;
        }
    }
}

int WriteOut(ZlibChannelData *cd, int count) {
    return Rux_WriteRaw(cd->parent, cd->outBuffer, count);
}

// ------------------------------------------------------------ driver

int ZlibTransformClose(Rux_ClientData instanceData, Rux_Interp *interp) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    int result = 0;
    // A timer left pending would call TimerRun with a freed cd.
    TimerKill(cd);
    if (!IsDecompressing(cd)) {
        cd->outStream.avail_in = 0;
        int e;
        do {
            cd->outStream.next_out = reinterpret_cast<Bytef *>(cd->outBuffer);
            cd->outStream.avail_out = static_cast<uInt>(cd->outAllocated);
            e = deflate(&cd->outStream, Z_FINISH);
            int written = cd->outAllocated - static_cast<int>(cd->outStream.avail_out);
            if (e != Z_OK && e != Z_STREAM_END) {
                // While the thread exits, the failure is reported by the return value alone.
                if (!RuxInThreadExit()) {
                    RuxZlibConvertError(interp, e, cd->outStream.adler);
                }
                result = 1;
                break;
            }
            if (written > 0 && WriteOut(cd, written) < 0) {
                if (interp != nullptr && !RuxInThreadExit()) {
                    RuxSetResultPieces(interp,
                                       {"error while finalizing file: ", Rux_PosixError(interp)});
                }
                result = 1;
                break;
            }
        } while (e != Z_STREAM_END);
        deflateEnd(&cd->outStream);
    } else {
        inflateEnd(&cd->inStream);
    }
    FreeData(cd);
    return result;
}

// Fills buf from the queue, and reads and inflates more from below only when the queue runs dry.
// For toRead 100 with 30 bytes queued, it takes 30, reads and inflates, then takes up to 70 more.
// Returns the number of bytes delivered, 0 at the end, or -1 with *errorCodePtr set.
int ZlibTransformInput(Rux_ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    // A compressing transformation leaves reading alone, so the parent's driver is called
    // directly.
    if (!IsDecompressing(cd)) {
        Rux_DriverInputProc *inProc = Rux_ChannelInputProc(Rux_GetChannelType(cd->parent));
        return inProc(Rux_GetChannelInstanceData(cd->parent), buf, toRead, errorCodePtr);
    }
    int got = 0;
    while (toRead > 0) {
        int copied = QueueTake(&cd->decompressed, buf, toRead);
        buf += copied;
        toRead -= copied;
        got += copied;
        // Checked after the take, so bytes queued before the compressed stream ended are still
        // handed out.
        if (toRead == 0 || cd->inEnded) {
            break;
        }
        int readBytes = Rux_ReadRaw(cd->parent, cd->inBuffer, cd->readAheadLimit);
        if (readBytes < 0) {
            // Bytes already copied into buf must be reported as a short read; returning the error
            // would lose them.
            if (Rux_GetErrno() == EAGAIN && got > 0) {
                break;
            }
            *errorCodePtr = Rux_GetErrno();
            return -1;
        }
        if (readBytes == 0) {
            if (Rux_Eof(cd->parent)) {
                if (!ResultGenerate(cd, 0, Z_SYNC_FLUSH, errorCodePtr)) {
                    return -1;
                }
                // End of file below is not yet the end for the reader. If the sync pass brought
                // bytes, the loop goes round to deliver them, and what does not fit in buf waits
                // in the queue for the next call.
                if (QueueLength(&cd->decompressed) == 0) {
                    break;
                }
                ResetEof(AsChannel(cd->parent)->state, 0);
                continue;
            }
            // Nothing was read, yet the parent is not at its end. A non-blocking reader with no
            // bytes gets EAGAIN, because a return of 0 would look like end of file.
            if (got > 0 || !(cd->flags & ASYNC)) {
                break;
            }
            *errorCodePtr = EAGAIN;
            return -1;
        }
        if (!ResultGenerate(cd, readBytes, Z_NO_FLUSH, errorCodePtr)) {
            return -1;
        }
    }
    return got;
}

// Compresses toWrite bytes and passes on whatever zlib releases. zlib may keep much of it back, so
// a successful write need not send anything below until a flush or the close.
int ZlibTransformOutput(Rux_ClientData instanceData, const char *buf, int toWrite,
                        int *errorCodePtr) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    if (IsDecompressing(cd)) {
        Rux_DriverOutputProc *outProc = Rux_ChannelOutputProc(Rux_GetChannelType(cd->parent));
        return outProc(Rux_GetChannelInstanceData(cd->parent), buf, toWrite, errorCodePtr);
    }
    cd->outStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(buf));
    cd->outStream.avail_in = static_cast<uInt>(toWrite);
    int e;
    do {
        cd->outStream.next_out = reinterpret_cast<Bytef *>(cd->outBuffer);
        cd->outStream.avail_out = static_cast<uInt>(cd->outAllocated);
        e = deflate(&cd->outStream, Z_NO_FLUSH);
        int produced = cd->outAllocated - static_cast<int>(cd->outStream.avail_out);
        // When the previous round filled outBuffer exactly, the loop must ask once more in case
        // zlib holds output. If it holds none, it answers Z_BUF_ERROR, which here only means that
        // all is done.
        if (e == Z_BUF_ERROR && produced == 0 && cd->outStream.avail_in == 0) {
            e = Z_OK;
        }
        if (e != Z_OK) {
            break;
        }
        if (produced > 0 && WriteOut(cd, produced) < 0) {
            *errorCodePtr = Rux_GetErrno();
            return -1;
        }
        if (produced == 0 && cd->outStream.avail_in == 0) {
            break;
        }
    } while (cd->outStream.avail_in > 0 || cd->outStream.avail_out == 0);
    if (e != Z_OK) {
        StoreError(cd, e, cd->outStream);
        *errorCodePtr = EINVAL;
        return -1;
    }
    return toWrite - static_cast<int>(cd->outStream.avail_in);
}

// Pushes out what the compressor holds back without ending the stream. A round that leaves room in
// outBuffer proves that the flush is complete; a full buffer means that deflate must be called
// again with the same flush type.
int FlushOutput(ZlibChannelData *cd, Rux_Interp *interp, int flushType) {
    cd->outStream.avail_in = 0;
    for (;;) {
        cd->outStream.next_out = reinterpret_cast<Bytef *>(cd->outBuffer);
        cd->outStream.avail_out = static_cast<uInt>(cd->outAllocated);
        int e = deflate(&cd->outStream, flushType);
        // Nothing was left to flush, for example when the same flush is asked for twice with no
        // write between.
        if (e == Z_BUF_ERROR) {
            return RUX_OK;
        }
        if (e != Z_OK) {
            RuxZlibConvertError(interp, e, cd->outStream.adler);
            return RUX_ERROR;
        }
        int produced = cd->outAllocated - static_cast<int>(cd->outStream.avail_out);
        if (produced > 0 && WriteOut(cd, produced) < 0) {
            RuxSetResultPieces(interp, {"problem flushing channel: ", Rux_PosixError(interp)});
            return RUX_ERROR;
        }
        if (cd->outStream.avail_out > 0) {
            return RUX_OK;
        }
    }
}

// Handles the options that fit the format and direction, and hands every other one to the channel
// below. Its own list of names is used only when that channel has no procedure for setting
// options.
int ZlibTransformSetOption(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                           const char *value) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    std::string_view name = optionName;
    bool gzip = cd->format == RUX_ZLIB_FORMAT_GZIP;
    if (name == "-dictionary" && !gzip) {
        // The option's value is text; its characters are the bytes.
        Rux_Obj *dictObj = Rux_NewStringObj(value, -1);
        int length;
        unsigned char *bytes = Rux_GetByteArrayFromObj(dictObj, &length);
        Rux_IncrRefCount(dictObj);
        if (cd->compDictObj != nullptr) {
            Rux_DecrRefCount(cd->compDictObj);
        }
        cd->compDictObj = dictObj;
        int e = Z_OK;
        // A compressor and a raw decompressor need the dictionary at once, since raw data has no
        // header to ask for it. The zlib and automatic formats only store it, and ResultGenerate
        // supplies it on Z_NEED_DICT.
        if (!IsDecompressing(cd)) {
            e = deflateSetDictionary(&cd->outStream, bytes, static_cast<uInt>(length));
        } else if (cd->format == RUX_ZLIB_FORMAT_RAW) {
            e = inflateSetDictionary(&cd->inStream, bytes, static_cast<uInt>(length));
        }
        if (e != Z_OK) {
            RuxZlibConvertError(interp, e, IsDecompressing(cd) ? cd->inStream.adler : cd->outStream.adler);
            return RUX_ERROR;
        }
        return RUX_OK;
    }
    if (name == "-flush" && !IsDecompressing(cd)) {
        int flushType;
        if (strcmp(value, "full") == 0) {
            // A full flush also resets the compression state, so that decompression can start
            // again from this point, at some cost in size. A sync flush only brings the output to
            // a byte boundary.
            flushType = Z_FULL_FLUSH;
        } else if (strcmp(value, "sync") == 0) {
            flushType = Z_SYNC_FLUSH;
        } else {
            return RuxRaise(interp, {"unknown -flush type \"", value, "\": must be full or sync"},
                            {"RUX", "VALUE", "FLUSH"});
        }
        return FlushOutput(cd, interp, flushType);
    }
    if (name == "-limit" && IsDecompressing(cd)) {
        Rux_Obj *valueObj = Rux_NewStringObj(value, -1);
        int limit;
        int code = Rux_GetIntFromObj(interp, valueObj, &limit);
        Rux_DecrRefCount(valueObj);
        if (code != RUX_OK) {
            return RUX_ERROR;
        }
        if (limit < 1 || limit > MAX_LIMIT) {
            return RuxRaise(interp, {"-limit must be between 1 and 65536"},
                            {"RUX", "VALUE", "READLIMIT"});
        }
        // One read from below lands in inBuffer whole.
        if (limit > cd->inAllocated) {
            cd->inBuffer = Rux_Realloc(cd->inBuffer, static_cast<unsigned>(limit));
            cd->inAllocated = limit;
        }
        // Set after the buffer has grown, so the limit stays within inAllocated. Lowering the
        // limit keeps the larger buffer.
        cd->readAheadLimit = limit;
        return RUX_OK;
    }
    Rux_DriverSetOptionProc *setOptionProc =
        Rux_ChannelSetOptionProc(Rux_GetChannelType(cd->parent));
    if (setOptionProc != nullptr) {
        return setOptionProc(Rux_GetChannelInstanceData(cd->parent), interp, optionName, value);
    }
    const char *list = !IsDecompressing(cd) ? (gzip ? "flush" : "dictionary flush")
                                            : (gzip ? "flush limit" : "dictionary limit");
    return Rux_BadChannelOption(interp, optionName, list);
}

// A null optionName asks for all options: each is appended as a name and a value element, and the
// channel below then adds its own. A single option is appended as bare text and returns at once. A
// name that does not apply to this format falls through to the channel below.
int ZlibTransformGetOption(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                           Rux_DString *dsPtr) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    std::string_view name = optionName != nullptr ? optionName : "";
    bool all = optionName == nullptr;
    bool gzip = cd->format == RUX_ZLIB_FORMAT_GZIP;
    if (all || name == "-checksum") {
        uLong checksum = IsDecompressing(cd) ? cd->inStream.adler : cd->outStream.adler;
        // Large enough for a 64-bit value, which has at most 20 digits, and the closing null.
        char text[24];
        snprintf(text, sizeof(text), "%lu", checksum);
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-checksum");
            Rux_DStringAppendElement(dsPtr, text);
        } else {
            Rux_DStringAppend(dsPtr, text, -1);
            return RUX_OK;
        }
    }
    if (!gzip && (all || name == "-dictionary")) {
        const char *text = cd->compDictObj != nullptr ? Rux_GetString(cd->compDictObj) : "";
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-dictionary");
            Rux_DStringAppendElement(dsPtr, text);
        } else {
            Rux_DStringAppend(dsPtr, text, -1);
            return RUX_OK;
        }
    }
    if ((cd->flags & IN_HEADER) && (all || name == "-header")) {
        Rux_Obj *headerObj = Rux_NewObj();
        Rux_IncrRefCount(headerObj);
        RuxZlibExtractHeader(&cd->inHeader.header, headerObj);
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-header");
            Rux_DStringAppendElement(dsPtr, Rux_GetString(headerObj));
        } else {
            Rux_DStringAppend(dsPtr, Rux_GetString(headerObj), -1);
        }
        // Released only after the appends, since the string belongs to this object.
        Rux_DecrRefCount(headerObj);
        if (!all) {
            return RUX_OK;
        }
    }
    Rux_DriverGetOptionProc *getOptionProc =
        Rux_ChannelGetOptionProc(Rux_GetChannelType(cd->parent));
    if (getOptionProc != nullptr) {
        return getOptionProc(Rux_GetChannelInstanceData(cd->parent), interp, optionName, dsPtr);
    }
    if (all) {
        return RUX_OK;
    }
    const char *list = !IsDecompressing(cd)
                           ? (gzip ? "checksum" : "checksum dictionary")
                           : (gzip ? "checksum header limit" : "checksum dictionary limit");
    return Rux_BadChannelOption(interp, optionName, list);
}

// Passes the interest on to the parent, then covers the case the parent cannot see: bytes already
// inflated cause no event below, so a timer of 0 milliseconds reports them. At most one timer is
// pending, and it is dropped when reading is no longer wanted or the queue is empty.
void ZlibTransformWatch(Rux_ClientData instanceData, int mask) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    Rux_DriverWatchProc *watchProc = Rux_ChannelWatchProc(Rux_GetChannelType(cd->parent));
    watchProc(Rux_GetChannelInstanceData(cd->parent), mask);
    if ((mask & RUX_READABLE) && QueueLength(&cd->decompressed) > 0) {
        if (cd->timer == nullptr) {
            cd->timer = Rux_CreateTimerHandler(0, TimerRun, cd);
        }
    } else {
        TimerKill(cd);
    }
}

int ZlibTransformGetHandle(Rux_ClientData instanceData, int direction, Rux_ClientData *handlePtr) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    return Rux_GetChannelHandle(cd->parent, direction, handlePtr);
}

// Only records the mode for ZlibTransformInput; the parent is not called from here.
int ZlibTransformBlockMode(Rux_ClientData instanceData, int mode) {
    auto *cd = static_cast<ZlibChannelData *>(instanceData);
    if (mode == RUX_MODE_NONBLOCKING) {
        cd->flags |= ASYNC;
    } else {
        cd->flags &= ~ASYNC;
    }
    return 0;
}

// An event from below is about to wake the reader anyway, so a pending timer would only repeat it.
// The mask is returned unchanged, leaving the event to the layer above.
int ZlibTransformEventHandler(Rux_ClientData instanceData, int interestMask) {
    TimerKill(static_cast<ZlibChannelData *>(instanceData));
    return interestMask;
}

// The entries are matched by position, so their order must follow the fields of Rux_ChannelType.
const Rux_ChannelType zlibChannelType = {
    "zlib",
    RUX_CHANNEL_VERSION_3,
    ZlibTransformClose,
    ZlibTransformInput,
    ZlibTransformOutput,
    nullptr,
    ZlibTransformSetOption,
    ZlibTransformGetOption,
    ZlibTransformWatch,
    ZlibTransformGetHandle,
    nullptr,
    ZlibTransformBlockMode,
    nullptr,
    ZlibTransformEventHandler,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// Builds the state in a fixed order: header record, dictionary, zlib stream, buffer, and the
// stacking last. Each failure path undoes exactly what was done before it; once stacking succeeds,
// ZlibTransformClose takes over that duty. On success the channel's name becomes the interpreter's
// result. An unknown mode or format is a programming error and panics.
Rux_Channel RuxZlibStackChannelTransform(Rux_Interp *interp, int mode, int format, int level,
                                         int readAheadLimit, Rux_Channel channel,
                                         Rux_Obj *gzipHeaderDictPtr, Rux_Obj *compDictObj) {
    if (mode != RUX_ZLIB_STREAM_DEFLATE && mode != RUX_ZLIB_STREAM_INFLATE) {
        Rux_Panic("unknown mode: %d", mode);
    }
    if (format != RUX_ZLIB_FORMAT_RAW && format != RUX_ZLIB_FORMAT_ZLIB &&
        format != RUX_ZLIB_FORMAT_GZIP && format != RUX_ZLIB_FORMAT_AUTO) {
        Rux_Panic("bad format: %d", format);
    }
    auto *cd = reinterpret_cast<ZlibChannelData *>(Rux_Alloc(sizeof(ZlibChannelData)));
    // Besides making FreeData usable at once, the zeros give zlib null allocator fields, which
    // select its default memory functions.
    memset(static_cast<void *>(cd), 0, sizeof(ZlibChannelData));
    cd->mode = mode;
    cd->format = format;
    cd->readAheadLimit = readAheadLimit;

    if (mode == RUX_ZLIB_STREAM_INFLATE &&
        (format == RUX_ZLIB_FORMAT_GZIP || format == RUX_ZLIB_FORMAT_AUTO)) {
        cd->inHeader.header.name = reinterpret_cast<Bytef *>(cd->inHeader.nativeFilenameBuf);
        // One less than the buffer. zlib adds no closing null when a name is cut at the limit, but
        // byte 1023 of the zeroed buffer stays 0, so the text is still terminated. The comment
        // works alike with 255 of 256.
        cd->inHeader.header.name_max = MAX_FILENAME_LENGTH;
        cd->inHeader.header.comment = reinterpret_cast<Bytef *>(cd->inHeader.nativeCommentBuf);
        cd->inHeader.header.comm_max = MAX_COMMENT_LENGTH;
        cd->flags |= IN_HEADER;
    } else if (mode == RUX_ZLIB_STREAM_DEFLATE && format == RUX_ZLIB_FORMAT_GZIP &&
               gzipHeaderDictPtr != nullptr) {
        if (RuxZlibGenerateHeader(interp, gzipHeaderDictPtr, &cd->outHeader, nullptr) != RUX_OK) {
            FreeData(cd);
            return nullptr;
        }
        cd->flags |= OUT_HEADER;
    }
    if (compDictObj != nullptr) {
        // A private copy, so the byte array is requested from this object and not from the
        // caller's value.
        cd->compDictObj = Rux_DuplicateObj(compDictObj);
        Rux_IncrRefCount(cd->compDictObj);
        Rux_GetByteArrayFromObj(cd->compDictObj, nullptr);
    }

    int wbits = RuxZlibWindowBits(format);
    int e;
    if (mode == RUX_ZLIB_STREAM_INFLATE) {
        e = inflateInit2(&cd->inStream, wbits);
        if (e != Z_OK) {
            FreeData(cd);
            return nullptr;
        }
        // Never below 4096: a limit of 1 still allocates 4096 bytes but reads one at a time, while
        // a limit of 65536 allocates all 65536.
        cd->inAllocated = readAheadLimit > DEFAULT_BUFFER_SIZE ? readAheadLimit : DEFAULT_BUFFER_SIZE;
        cd->inBuffer = Rux_Alloc(static_cast<unsigned>(cd->inAllocated));
        if (cd->flags & IN_HEADER) {
            // Must come after inflateInit2, which resets the stream, and before the first inflate
            // call, which may already consume the header.
            e = inflateGetHeader(&cd->inStream, &cd->inHeader.header);
        }
        if (e == Z_OK && format == RUX_ZLIB_FORMAT_RAW && cd->compDictObj != nullptr) {
            int length;
            unsigned char *bytes = Rux_GetByteArrayFromObj(cd->compDictObj, &length);
            // Raw data never produces Z_NEED_DICT, so the dictionary has to be set before any
            // input. zlib copies it into its window, which is why the reference can be dropped
            // right after.
            e = inflateSetDictionary(&cd->inStream, bytes, static_cast<uInt>(length));
            Rux_DecrRefCount(cd->compDictObj);
            cd->compDictObj = nullptr;
        }
        if (e != Z_OK) {
            inflateEnd(&cd->inStream);
            FreeData(cd);
            return nullptr;
        }
    } else {
        e = deflateInit2(&cd->outStream, level, Z_DEFLATED, wbits, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        if (e != Z_OK) {
            FreeData(cd);
            return nullptr;
        }
        cd->outAllocated = DEFAULT_BUFFER_SIZE;
        cd->outBuffer = Rux_Alloc(DEFAULT_BUFFER_SIZE);
        if (cd->flags & OUT_HEADER) {
            // Has to happen before the first deflate call, because that call writes the gzip
            // header.
            e = deflateSetHeader(&cd->outStream, &cd->outHeader.header);
        }
        if (e == Z_OK && cd->compDictObj != nullptr) {
            int length;
            unsigned char *bytes = Rux_GetByteArrayFromObj(cd->compDictObj, &length);
            // zlib refuses a dictionary for the gzip format, so that combination fails here and no
            // channel is stacked.
            e = deflateSetDictionary(&cd->outStream, bytes, static_cast<uInt>(length));
        }
        if (e != Z_OK) {
            deflateEnd(&cd->outStream);
            FreeData(cd);
            return nullptr;
        }
    }

    Rux_Channel chan =
        Rux_StackChannel(interp, &zlibChannelType, cd, Rux_GetChannelMode(channel), channel);
    if (chan == nullptr) {
        // Without a stacked channel the close procedure will not run, so the stream is ended here.
        if (mode == RUX_ZLIB_STREAM_INFLATE) {
            inflateEnd(&cd->inStream);
        } else {
            deflateEnd(&cd->outStream);
        }
        FreeData(cd);
        return nullptr;
    }
    // The driver procedures work through parent and the timer through chan, so both must be set
    // before the channel is used.
    cd->chan = chan;
    cd->parent = Rux_GetStackedChannel(chan);
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(chan), -1));
    return chan;
}
