// zlib.cpp - compression streams, one-shot compression and decompression,
// the checksums, and zlib's results as script errors.
//
// A decompressing stream only queues what is put into it; zlib reads the
// queue as output is asked for, so a caller that never reads holds the
// compressed bytes and no more.  A compressing stream compresses at once
// and queues the output.
#include "io/zlibInt.h"

#include <climits>
#include <cstring>

// Wraps zlib as streams fed and read step by step, as one-shot calls on a whole value, and as
// checksum calls. Rux_ZlibStreamInit makes a stream and, given an interpreter, a script command
// that owns it. Rux_ZlibStreamPut and Rux_ZlibStreamGet work on two lists in the handle: input
// waiting for inflate, and output that deflate has finished. Closing the stream or deleting its
// command ends in ZlibStreamCleanup. Failures become a message and an error code in
// RuxZlibConvertError. The variable here caps what Rux_ZlibInflate may produce; the streams do not
// look at it.
int ruxZlibInflateLimit = INT_MAX;

namespace {

// Flag: compDictObj has been set but not yet given to zlib.
constexpr int DICT_TO_SET = 1;

// The state of one stream. It is allocated zeroed, and zlib, the script command and the lists all
// depend on it staying at one address until ZlibStreamCleanup frees it.
struct ZlibStreamHandle {
    Rux_Interp *interp;
    z_stream stream;
    // Nonzero when zlib's own state is already released or was not set up again by a reset. It
    // keeps EndZlib from running twice on one state.
    int streamEnd;
    // Inflating only: a list of the values put in and not yet given to zlib, oldest first.
    Rux_Obj *inData;
    // Deflating only: a list of compressed pieces not yet fetched, oldest first.
    Rux_Obj *outData;
    // The value whose bytes stream.next_in points into; it has to be held as long as zlib may read
    // from it.
    Rux_Obj *currentInput;
    // How many bytes of the first piece in outData are already handed out; back to 0 whenever that
    // piece is used up.
    int outPos;
    int mode;
    int format;
    int level;
    // The flush value of the latest put, used for each later inflate call; zero, which is
    // Z_NO_FLUSH, before the first put.
    int flush;
    int wbits;
    // Null for a stream made without an interpreter.
    Rux_Command *cmd;
    Rux_Obj *compDictObj;
    int flags;
    // On the heap because zlib keeps a pointer to the header between calls; it may be freed only
    // after zlib's state has ended.
    GzipHeader *gzHeaderPtr;
};

Rux_Encoding Latin1() {
    Rux_Encoding latin1 = Rux_GetEncoding(nullptr, "iso8859-1");
    if (latin1 == nullptr) {
        Rux_Panic("no latin-1 encoding");
    }
    return latin1;
}

// Converts text to ISO 8859-1 into a buffer of limit bytes plus the zero,
// cutting what does not fit.
int ToLatin1(Rux_Obj *valueObj, char *buffer, int limit) {
    Rux_Encoding latin1 = Latin1();
    Rux_DString ds;
    int length;
    const char *text = Rux_GetStringFromObj(valueObj, &length);
    Rux_UtfToExternalDString(latin1, text, length, &ds);
    Rux_FreeEncoding(latin1);
    int size = Rux_DStringLength(&ds);
    // The return value is this cut size without the closing zero; RuxZlibGenerateHeader adds it to
    // its size estimate.
    if (size > limit) {
        size = limit;
    }
    memcpy(buffer, Rux_DStringValue(&ds), static_cast<size_t>(size));
    buffer[size] = '\0';
    Rux_DStringFree(&ds);
    return size;
}

Rux_Obj *FromLatin1(const char *text) {
    Rux_Encoding latin1 = Latin1();
    Rux_DString ds;
    Rux_ExternalToUtfDString(latin1, text, -1, &ds);
    Rux_FreeEncoding(latin1);
    return RuxDStringToObj(&ds);
}

void SetDictKey(Rux_Obj *dictObj, const char *key, Rux_Obj *valueObj) {
    Rux_Obj *keyObj = Rux_NewStringObj(key, -1);
    // The key is held across the call, so the release afterwards frees it if the dictionary did
    // not keep it.
    Rux_IncrRefCount(keyObj);
    Rux_DictObjPut(nullptr, dictObj, keyObj, valueObj);
    Rux_DecrRefCount(keyObj);
}

// A key of the header dictionary; the key value is the call's own.
int GetDictKey(Rux_Interp *interp, Rux_Obj *dictObj, const char *key, Rux_Obj **valuePtr) {
    Rux_Obj *keyObj = Rux_NewStringObj(key, -1);
    Rux_IncrRefCount(keyObj);
    // The value is only borrowed from the dictionary, and the callers take a null value to mean
    // that the key is absent.
    int code = Rux_DictObjGet(interp, dictObj, keyObj, valuePtr);
    Rux_DecrRefCount(keyObj);
    return code;
}

// Prepares a header for reading: zlib gets the buffers for name and comment together with their
// limits. The pointers lead into the struct itself, so a header must not be copied or moved once
// it is set up.
void ResetHeaderBuffers(GzipHeader *headerPtr) {
    memset(headerPtr, 0, sizeof(GzipHeader));
    headerPtr->header.name = reinterpret_cast<Bytef *>(headerPtr->nativeFilenameBuf);
    headerPtr->header.name_max = MAX_FILENAME_LENGTH;
    headerPtr->header.comment = reinterpret_cast<Bytef *>(headerPtr->nativeCommentBuf);
    headerPtr->header.comm_max = MAX_COMMENT_LENGTH;
}

void ReleaseValue(Rux_Obj **slotPtr) {
    if (*slotPtr != nullptr) {
        Rux_DecrRefCount(*slotPtr);
        *slotPtr = nullptr;
    }
}

// Needs mode, level and wbits to be set. The level matters only for deflating.
int InitZlib(ZlibStreamHandle *zshPtr) {
    if (zshPtr->mode == RUX_ZLIB_STREAM_DEFLATE) {
        return deflateInit2(&zshPtr->stream, zshPtr->level, Z_DEFLATED, zshPtr->wbits, MAX_MEM_LEVEL,
                            Z_DEFAULT_STRATEGY);
    }
    return inflateInit2(&zshPtr->stream, zshPtr->wbits);
}

void EndZlib(ZlibStreamHandle *zshPtr) {
    if (zshPtr->mode == RUX_ZLIB_STREAM_DEFLATE) {
        deflateEnd(&zshPtr->stream);
    } else {
        inflateEnd(&zshPtr->stream);
    }
}

// Frees the handle and all it holds. zlib's state is ended first, because it may still refer to
// the input value and to the gzip header.
void ZlibStreamCleanup(ZlibStreamHandle *zshPtr) {
    if (!zshPtr->streamEnd) {
        EndZlib(zshPtr);
    }
    ReleaseValue(&zshPtr->inData);
    ReleaseValue(&zshPtr->outData);
    ReleaseValue(&zshPtr->currentInput);
    ReleaseValue(&zshPtr->compDictObj);
    if (zshPtr->gzHeaderPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(zshPtr->gzHeaderPtr));
    }
    Rux_Free(reinterpret_cast<char *>(zshPtr));
}

// Runs however the command goes away, be it through Rux_ZlibStreamClose, a script or the end of
// the interpreter, so the handle is invalid once the command is gone.
void ZlibStreamCmdDelete(Rux_ClientData clientData) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(clientData);
    zshPtr->cmd = nullptr;
    ZlibStreamCleanup(zshPtr);
}

int SetDictionary(ZlibStreamHandle *zshPtr) {
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(zshPtr->compDictObj, &length);
    if (zshPtr->mode == RUX_ZLIB_STREAM_DEFLATE) {
        return deflateSetDictionary(&zshPtr->stream, bytes, static_cast<uInt>(length));
    }
    return inflateSetDictionary(&zshPtr->stream, bytes, static_cast<uInt>(length));
}

// The flag is cleared after zlib took the dictionary, so each dictionary that is set is handed
// over once.
bool DictionaryPending(const ZlibStreamHandle *zshPtr) {
    return (zshPtr->flags & DICT_TO_SET) && zshPtr->compDictObj != nullptr;
}

// Feeds zlib the next queued value, which the stream holds unshared so that
// nobody changes the bytes under zlib.
void NextInput(ZlibStreamHandle *zshPtr) {
    // zlib has used up the earlier value by now, since callers come here only with avail_in at 0.
    // With an empty queue avail_in stays 0.
    ReleaseValue(&zshPtr->currentInput);
    int count;
    Rux_ListObjLength(nullptr, zshPtr->inData, &count);
    if (count == 0) {
        return;
    }
    Rux_Obj *itemObj;
    Rux_ListObjIndex(nullptr, zshPtr->inData, 0, &itemObj);
    // The reference is taken before the list lets go of the value, which might otherwise be freed
    // by the removal.
    Rux_IncrRefCount(itemObj);
    Rux_ListObjReplace(nullptr, zshPtr->inData, 0, 1, 0, nullptr);
    // Still shared after leaving the list means that somebody else holds the value, so zlib reads
    // from a private copy.
    if (Rux_IsShared(itemObj)) {
        Rux_Obj *copyObj = Rux_DuplicateObj(itemObj);
        Rux_IncrRefCount(copyObj);
        Rux_DecrRefCount(itemObj);
        itemObj = copyObj;
    }
    zshPtr->currentInput = itemObj;
    int length;
    zshPtr->stream.next_in = Rux_GetByteArrayFromObj(itemObj, &length);
    zshPtr->stream.avail_in = static_cast<uInt>(length);
}

int InflateWithDictionary(ZlibStreamHandle *zshPtr) {
    int e = inflate(&zshPtr->stream, zshPtr->flush);
    // A zlib-format stream packed with a dictionary stops with Z_NEED_DICT after its header. The
    // dictionary is given then and inflate is called again; without one, the caller reports
    // Z_NEED_DICT as the error.
    if (e == Z_NEED_DICT && DictionaryPending(zshPtr)) {
        e = SetDictionary(zshPtr);
        if (e == Z_OK) {
            zshPtr->flags &= ~DICT_TO_SET;
            e = inflate(&zshPtr->stream, zshPtr->flush);
        }
    }
    return e;
}

int QueueOutput(ZlibStreamHandle *zshPtr, const unsigned char *bytes, int length) {
    return Rux_ListObjAppendElement(nullptr, zshPtr->outData, Rux_NewByteArrayObj(bytes, length));
}

// Compresses data completely before returning and appends the output to outData in pieces. The
// caller's value is used only during the call, so the stream keeps no reference to it.
int DeflatePut(ZlibStreamHandle *zshPtr, Rux_Obj *data, int flush) {
    int size;
    unsigned char *bytes = Rux_GetByteArrayFromObj(data, &size);
    // deflate can only use a dictionary that it has before the input it is meant for.
    if (DictionaryPending(zshPtr)) {
        int e = SetDictionary(zshPtr);
        if (e != Z_OK) {
            RuxZlibConvertError(zshPtr->interp, e, zshPtr->stream.adler);
            return RUX_ERROR;
        }
        zshPtr->flags &= ~DICT_TO_SET;
    }
    zshPtr->stream.next_in = bytes;
    zshPtr->stream.avail_in = static_cast<uInt>(size);

    // Big inputs are compressed a window at a time rather than into one
    // buffer sized for all of them.
    uLong bound = deflateBound(&zshPtr->stream, static_cast<uLong>(size)) + 100;
    // One buffer of at most 65535 bytes serves for the whole input: for a few hundred bytes it has
    // the size of the bound, for several megabytes it is filled and queued again and again.
    int outSize = bound > 0xFFFF ? 0xFFFF : static_cast<int>(bound);
    auto *buffer = reinterpret_cast<unsigned char *>(Rux_Alloc(static_cast<unsigned>(outSize)));
    zshPtr->stream.next_out = buffer;
    zshPtr->stream.avail_out = static_cast<uInt>(outSize);
    int e = deflate(&zshPtr->stream, flush);
    // A full buffer may mean that more output waits inside zlib, so it is queued and deflate is
    // called again. If the output ended exactly at the buffer's end, that call reports Z_BUF_ERROR
    // with the buffer untouched, which is turned into success below.
    while ((e == Z_OK || e == Z_BUF_ERROR) && zshPtr->stream.avail_out == 0) {
        QueueOutput(zshPtr, buffer, outSize);
        zshPtr->stream.next_out = buffer;
        zshPtr->stream.avail_out = static_cast<uInt>(outSize);
        e = deflate(&zshPtr->stream, flush);
    }
    // No progress with nothing to compress is no error: a put of nothing.
    if (e == Z_BUF_ERROR && zshPtr->stream.avail_in == 0) {
        e = Z_OK;
    }
    if (e == Z_OK || (e == Z_STREAM_END && flush == Z_FINISH)) {
        // The last piece is usually short: with 65535 bytes of room and 65000 left over, 535 are
        // queued. An untouched buffer queues nothing.
        int used = outSize - static_cast<int>(zshPtr->stream.avail_out);
        if (used > 0) {
            QueueOutput(zshPtr, buffer, used);
        }
        e = Z_OK;
    }
    Rux_Free(reinterpret_cast<char *>(buffer));
    // The pointer led into the caller's value, which may be gone by the next call.
    zshPtr->stream.next_in = nullptr;
    zshPtr->stream.avail_in = 0;
    if (e != Z_OK) {
        RuxZlibConvertError(zshPtr->interp, e, zshPtr->stream.adler);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Appends up to count finished bytes to data, or with -1 all that are queued. Fewer are no error,
// and data is cut to what was really copied.
int DeflateGet(ZlibStreamHandle *zshPtr, Rux_Obj *data, int count) {
    int listLen;
    Rux_Obj **items;
    Rux_ListObjGetElements(nullptr, zshPtr->outData, &listLen, &items);
    if (count == -1) {
        // The part of the first piece already handed out does not count: pieces of 100 and 50
        // bytes with outPos 30 leave 120.
        int64_t pending = -zshPtr->outPos;
        for (int i = 0; i < listLen; i++) {
            int length;
            Rux_GetByteArrayFromObj(items[i], &length);
            pending += length;
        }
        count = pending > INT_MAX ? INT_MAX : static_cast<int>(pending);
    }
    int oldLength;
    Rux_GetByteArrayFromObj(data, &oldLength);
    // A byte value's length is an int, so the request shrinks to what still fits behind the
    // present bytes.
    if (int64_t{oldLength} + count > INT_MAX) {
        count = INT_MAX - oldLength;
    }
    unsigned char *dst = Rux_SetByteArrayLength(data, oldLength + count) + oldLength;
    int copied = 0;
    int used = 0; // elements used up
    while (copied < count && used < listLen) {
        int length;
        unsigned char *src = Rux_GetByteArrayFromObj(items[used], &length);
        int available = length - zshPtr->outPos;
        int take = available <= count - copied ? available : count - copied;
        memcpy(dst + copied, src + zshPtr->outPos, static_cast<size_t>(take));
        copied += take;
        // A piece taken to its end is counted for removal; otherwise outPos remembers where to go
        // on. With pieces of 100 and 50 bytes and a count of 120, the first piece is removed and
        // outPos becomes 20.
        if (take == available) {
            used++;
            zshPtr->outPos = 0;
        } else {
            zshPtr->outPos += take;
        }
    }
    if (used > 0) {
        // The used pieces leave the list in one step after the loop, since items points into the
        // list while it is read.
        Rux_ListObjReplace(nullptr, zshPtr->outData, 0, used, 0, nullptr);
    }
    Rux_SetByteArrayLength(data, oldLength + copied);
    return RUX_OK;
}

// Inflates queued input directly into room made at the end of data. Reading past the end of the
// stream succeeds and adds nothing. On failure data gets its old length back, so no partial output
// shows.
int InflateGet(ZlibStreamHandle *zshPtr, Rux_Obj *data, int count) {
    if (zshPtr->streamEnd) {
        return RUX_OK;
    }
    // Unlike in DeflateGet, -1 does not mean everything: the inflated size is unknown beforehand,
    // so one call gives at most 65536 bytes and the caller asks again.
    if (count == -1) {
        count = 65536;
    }
    int oldLength;
    Rux_GetByteArrayFromObj(data, &oldLength);
    if (int64_t{oldLength} + count > INT_MAX) {
        count = INT_MAX - oldLength;
    }
    unsigned char *dst = Rux_SetByteArrayLength(data, oldLength + count);
    zshPtr->stream.next_out = dst + oldLength;
    zshPtr->stream.avail_out = static_cast<uInt>(count);
    if (zshPtr->stream.avail_in == 0) {
        NextInput(zshPtr);
    }
    // Raw data have no header that could ask for a dictionary, so Z_NEED_DICT does not come and
    // the dictionary is set before the first inflate.
    if (zshPtr->format == RUX_ZLIB_FORMAT_RAW && DictionaryPending(zshPtr)) {
        int e = SetDictionary(zshPtr);
        if (e != Z_OK) {
            Rux_SetByteArrayLength(data, oldLength);
            RuxZlibConvertError(zshPtr->interp, e, zshPtr->stream.adler);
            return RUX_ERROR;
        }
        zshPtr->flags &= ~DICT_TO_SET;
    }
    // After this call the loop goes on only while there is room, no error or end, and another
    // value in the queue. One get can therefore span many small puts.
    int e = InflateWithDictionary(zshPtr);
    for (;;) {
        int queued;
        Rux_ListObjLength(nullptr, zshPtr->inData, &queued);
        if (zshPtr->stream.avail_out == 0 || (e != Z_OK && e != Z_BUF_ERROR) || queued == 0) {
            break;
        }
        // With room left and no error, inflate should have used up its input. Going on to the next
        // value would lose the remaining bytes.
        if (zshPtr->stream.avail_in > 0) {
            Rux_SetByteArrayLength(data, oldLength);
            RuxRaise(zshPtr->interp, {"unexpected zlib internal state during decompression"},
                     {"RUX", "ZIP", "STATE"});
            return RUX_ERROR;
        }
        NextInput(zshPtr);
        e = InflateWithDictionary(zshPtr);
    }
    // Cuts off the room that was not filled: with 10 old bytes, a count of 100 and 40 bytes of
    // room left, data ends up with 70.
    Rux_SetByteArrayLength(data, oldLength + count - static_cast<int>(zshPtr->stream.avail_out));
    // Z_BUF_ERROR only says that no progress was possible without more input or room, so the
    // caller gets what there is and may put more.
    if (e != Z_OK && e != Z_STREAM_END && e != Z_BUF_ERROR) {
        Rux_SetByteArrayLength(data, oldLength);
        RuxZlibConvertError(zshPtr->interp, e, zshPtr->stream.adler);
        return RUX_ERROR;
    }
    // zlib's state is released at once, and streamEnd tells cleanup and reset not to do it again.
    // Input behind the end in the current value is dropped; the checksum stays readable in the
    // handle.
    if (e == Z_STREAM_END) {
        zshPtr->streamEnd = 1;
        ReleaseValue(&zshPtr->currentInput);
        zshPtr->stream.avail_in = 0;
        inflateEnd(&zshPtr->stream);
    }
    return RUX_OK;
}

} // namespace

// Uses zlib's coding of the wrapper in the window size. With MAX_WBITS at 15 this gives -15 for
// raw data, 15 for zlib, 31 for gzip, and 47 to let inflate tell zlib from gzip by the header.
int RuxZlibWindowBits(int format) {
    switch (format) {
    case RUX_ZLIB_FORMAT_RAW:
        return -MAX_WBITS;
    case RUX_ZLIB_FORMAT_ZLIB:
        return MAX_WBITS;
    case RUX_ZLIB_FORMAT_GZIP:
        return MAX_WBITS + 16;
    default:
        return MAX_WBITS + 32;
    }
}

// Fills a gzip header for writing from the keys comment, crc, filename, os, time and type. A
// missing key leaves its field zero, and for name and comment a null pointer means that zlib
// writes none. If extraSizePtr is given, the text lengths are added to it. The header points into
// its own buffers and has to stay in place while zlib uses it.
int RuxZlibGenerateHeader(Rux_Interp *interp, Rux_Obj *dictObj, GzipHeader *headerPtr,
                          int *extraSizePtr) {
    memset(headerPtr, 0, sizeof(GzipHeader));
    Rux_Obj *value;
    // This first lookup also shows whether dictObj is a dictionary at all, so the later ones
    // ignore the code.
    if (GetDictKey(interp, dictObj, "comment", &value) != RUX_OK) {
        return RUX_ERROR;
    }
    if (value != nullptr) {
        int length = ToLatin1(value, headerPtr->nativeCommentBuf, MAX_COMMENT_LENGTH);
        headerPtr->header.comment = reinterpret_cast<Bytef *>(headerPtr->nativeCommentBuf);
        if (extraSizePtr != nullptr) {
            *extraSizePtr += length;
        }
    }
    GetDictKey(nullptr, dictObj, "crc", &value);
    if (value != nullptr &&
        Rux_GetBooleanFromObj(interp, value, &headerPtr->header.hcrc) != RUX_OK) {
        return RUX_ERROR;
    }
    GetDictKey(nullptr, dictObj, "filename", &value);
    if (value != nullptr) {
        int length = ToLatin1(value, headerPtr->nativeFilenameBuf, MAX_FILENAME_LENGTH);
        headerPtr->header.name = reinterpret_cast<Bytef *>(headerPtr->nativeFilenameBuf);
        if (extraSizePtr != nullptr) {
            *extraSizePtr += length;
        }
    }
    GetDictKey(nullptr, dictObj, "os", &value);
    if (value != nullptr && Rux_GetIntFromObj(interp, value, &headerPtr->header.os) != RUX_OK) {
        return RUX_ERROR;
    }
    GetDictKey(nullptr, dictObj, "time", &value);
    if (value != nullptr) {
        long time;
        if (Rux_GetLongFromObj(interp, value, &time) != RUX_OK) {
            return RUX_ERROR;
        }
        headerPtr->header.time = static_cast<uLong>(time);
    }
    GetDictKey(nullptr, dictObj, "type", &value);
    if (value != nullptr) {
        static const char *const types[] = {"binary", "text", nullptr};
        int index;
        if (Rux_GetIndexFromObj(interp, value, types, "type", RUX_EXACT, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        // The order of the table makes the index the value zlib wants: 0 for binary, 1 for text.
        headerPtr->header.text = index;
    }
    return RUX_OK;
}

// The reverse of RuxZlibGenerateHeader: writes the fields of a header into dictObj under the same
// keys. Fields that say "not known" give no key, while crc is set in any case.
void RuxZlibExtractHeader(const gz_header *headerPtr, Rux_Obj *dictObj) {
    if (headerPtr->comment != Z_NULL) {
        SetDictKey(dictObj, "comment", FromLatin1(reinterpret_cast<const char *>(headerPtr->comment)));
    }
    SetDictKey(dictObj, "crc", Rux_NewBooleanObj(headerPtr->hcrc));
    if (headerPtr->name != Z_NULL) {
        SetDictKey(dictObj, "filename", FromLatin1(reinterpret_cast<const char *>(headerPtr->name)));
    }
    // 255 is the gzip format's code for an unknown system, and a time of 0 below means that none
    // was recorded.
    if (headerPtr->os != 255) {
        SetDictKey(dictObj, "os", Rux_NewIntObj(headerPtr->os));
    }
    if (headerPtr->time != 0) {
        SetDictKey(dictObj, "time", Rux_NewWideIntObj(static_cast<Rux_WideInt>(headerPtr->time)));
    }
    if (headerPtr->text != Z_UNKNOWN) {
        SetDictKey(dictObj, "type", Rux_NewStringObj(headerPtr->text ? "text" : "binary", -1));
    }
}

// Puts zlib's message and a list from RuxZlibConvertErrorToList into the interpreter; without an
// interpreter the error shows only in the caller's return code. Only failures may come here: Z_OK
// and Z_STREAM_END panic, so callers have to sort them out first.
void RuxZlibConvertError(Rux_Interp *interp, int code, uLong adler) {
    if (interp == nullptr) {
        return;
    }
    switch (code) {
    case Z_OK:
        Rux_Panic("unexpected zlib result in error handler: Z_OK");
        break;
    case Z_STREAM_END:
        Rux_Panic("unexpected zlib result in error handler: Z_STREAM_END");
        break;
    case Z_ERRNO:
        Rux_SetObjResult(interp, Rux_NewStringObj(Rux_PosixError(interp), -1));
        return;
    default:
        break;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(zError(code), -1));
    Rux_SetObjErrorCode(interp, RuxZlibConvertErrorToList(code, adler));
}

// Builds the words RUX, ZLIB and a name, with a fourth word where there is a detail: Z_DATA_ERROR
// gives "RUX ZLIB DATA", an unlisted code -42 gives "RUX ZLIB UNKNOWN -42".
Rux_Obj *RuxZlibConvertErrorToList(int code, uLong adler) {
    Rux_Obj *words[4] = {Rux_NewStringObj("RUX", -1), Rux_NewStringObj("ZLIB", -1), nullptr,
                         nullptr};
    int count = 3;
    const char *name;
    switch (code) {
    case Z_STREAM_ERROR:
        name = "STREAM";
        break;
    case Z_DATA_ERROR:
        name = "DATA";
        break;
    case Z_MEM_ERROR:
        name = "MEM";
        break;
    case Z_BUF_ERROR:
        name = "BUF";
        break;
    case Z_VERSION_ERROR:
        name = "VERSION";
        break;
    case Z_NEED_DICT:
        name = "NEED_DICT";
        // With Z_NEED_DICT, zlib's adler field holds the checksum of the dictionary it wants, so a
        // script can pick the right one.
        words[3] = Rux_NewWideIntObj(static_cast<Rux_WideInt>(adler));
        count = 4;
        break;
    case Z_ERRNO:
        name = "POSIX";
        words[3] = Rux_NewStringObj(Rux_ErrnoId(), -1);
        count = 4;
        break;
    default:
        name = "UNKNOWN";
        words[3] = Rux_NewIntObj(code);
        count = 4;
        break;
    }
    words[2] = Rux_NewStringObj(name, -1);
    return Rux_NewListObj(count, words);
}

// Returns 1 if dictObj was filled. A stream opened with the automatic format keeps no header and
// gives 0, even when its data are gzip.
int RuxZlibStreamHeader(Rux_ZlibStream zshandle, Rux_Obj *dictObj) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (zshPtr->mode != RUX_ZLIB_STREAM_INFLATE || zshPtr->gzHeaderPtr == nullptr) {
        return 0;
    }
    RuxZlibExtractHeader(&zshPtr->gzHeaderPtr->header, dictObj);
    return 1;
}

extern "C" {

// Checks the arguments, sets up zlib, then makes the command. Until the command exists the handle
// belongs to this function, so each failure before that ends zlib's state and frees header and
// handle by hand. A null interpreter gives a stream without a command, to be ended with
// Rux_ZlibStreamClose.
int Rux_ZlibStreamInit(Rux_Interp *interp, int mode, int format, int level, Rux_Obj *dictObj,
                       Rux_ZlibStream *zshandle) {
    GzipHeader *gzHeaderPtr = nullptr;
    if (mode == RUX_ZLIB_STREAM_DEFLATE) {
        if (format != RUX_ZLIB_FORMAT_RAW && format != RUX_ZLIB_FORMAT_ZLIB &&
            format != RUX_ZLIB_FORMAT_GZIP) {
            Rux_Panic("incorrect zlib data format, must be RUX_ZLIB_FORMAT_ZLIB, "
                      "RUX_ZLIB_FORMAT_GZIP or RUX_ZLIB_FORMAT_RAW");
        }
        if (level < -1 || level > 9) {
            Rux_Panic("compression level should be between 0 (no compression) and 9 (best "
                      "compression) or -1 for default compression level");
        }
        // A header to write is needed only when the caller gave fields for it; for reading, one is
        // always kept with the gzip format.
        if (format == RUX_ZLIB_FORMAT_GZIP && dictObj != nullptr) {
            gzHeaderPtr = reinterpret_cast<GzipHeader *>(Rux_Alloc(sizeof(GzipHeader)));
            if (RuxZlibGenerateHeader(interp, dictObj, gzHeaderPtr, nullptr) != RUX_OK) {
                Rux_Free(reinterpret_cast<char *>(gzHeaderPtr));
                return RUX_ERROR;
            }
        }
    } else if (mode == RUX_ZLIB_STREAM_INFLATE) {
        if (format != RUX_ZLIB_FORMAT_RAW && format != RUX_ZLIB_FORMAT_ZLIB &&
            format != RUX_ZLIB_FORMAT_GZIP && format != RUX_ZLIB_FORMAT_AUTO) {
            Rux_Panic("incorrect zlib data format, must be RUX_ZLIB_FORMAT_ZLIB, "
                      "RUX_ZLIB_FORMAT_GZIP, RUX_ZLIB_FORMAT_RAW or RUX_ZLIB_FORMAT_AUTO");
        }
        if (format == RUX_ZLIB_FORMAT_GZIP) {
            gzHeaderPtr = reinterpret_cast<GzipHeader *>(Rux_Alloc(sizeof(GzipHeader)));
            ResetHeaderBuffers(gzHeaderPtr);
        }
    } else {
        Rux_Panic("bad mode, must be RUX_ZLIB_STREAM_DEFLATE or RUX_ZLIB_STREAM_INFLATE");
    }

    auto *zshPtr = reinterpret_cast<ZlibStreamHandle *>(Rux_Alloc(sizeof(ZlibStreamHandle)));
    memset(static_cast<void *>(zshPtr), 0, sizeof(ZlibStreamHandle));
    zshPtr->interp = interp;
    zshPtr->mode = mode;
    zshPtr->format = format;
    zshPtr->level = level;
    zshPtr->wbits = RuxZlibWindowBits(format);
    zshPtr->gzHeaderPtr = gzHeaderPtr;
    // 1 is the Adler-32 value of no data.
    zshPtr->stream.adler = 1;

    int e = InitZlib(zshPtr);
    if (e == Z_OK && gzHeaderPtr != nullptr) {
        // Has to come after the init call and before any data, since zlib attaches the header to a
        // state that exists.
        e = mode == RUX_ZLIB_STREAM_DEFLATE ? deflateSetHeader(&zshPtr->stream, &gzHeaderPtr->header)
                                            : inflateGetHeader(&zshPtr->stream, &gzHeaderPtr->header);
        if (e != Z_OK) {
            EndZlib(zshPtr);
        }
    }
    if (e != Z_OK) {
        RuxZlibConvertError(interp, e, zshPtr->stream.adler);
        if (gzHeaderPtr != nullptr) {
            Rux_Free(reinterpret_cast<char *>(gzHeaderPtr));
        }
        Rux_Free(reinterpret_cast<char *>(zshPtr));
        return RUX_ERROR;
    }

    if (interp != nullptr) {
        // The counter's new value, left as the interpreter's result, makes the command name: at 7
        // it is "::rux::zlib::streamcmd_7".
        if (Rux_EvalEx(interp, "::incr ::rux::zlib::cmdcounter", -1, 0) != RUX_OK) {
            EndZlib(zshPtr);
            if (gzHeaderPtr != nullptr) {
                Rux_Free(reinterpret_cast<char *>(gzHeaderPtr));
            }
            Rux_Free(reinterpret_cast<char *>(zshPtr));
            return RUX_ERROR;
        }
        Rux_DString name;
        Rux_DStringInit(&name);
        Rux_DStringAppend(&name, "::rux::zlib::streamcmd_", -1);
        Rux_DStringAppend(&name, Rux_GetString(Rux_GetObjResult(interp)), -1);
        Rux_CommandInfo info;
        // A command of that name would be replaced by the new one, so the stream is given up
        // instead.
        if (Rux_GetCommandInfo(interp, Rux_DStringValue(&name), &info)) {
            Rux_DStringFree(&name);
            EndZlib(zshPtr);
            if (gzHeaderPtr != nullptr) {
                Rux_Free(reinterpret_cast<char *>(gzHeaderPtr));
            }
            Rux_Free(reinterpret_cast<char *>(zshPtr));
            RuxRaise(interp, {"BUG: Stream command name already exists"},
                     {"RUX", "BUG", "EXISTING_CMD"});
            return RUX_ERROR;
        }
        // Clears the counter's value, which would otherwise stay behind as the caller's result.
        Rux_ResetResult(interp);
        zshPtr->cmd = Rux_CreateObjCommand(interp, Rux_DStringValue(&name), RuxZlibStreamCmd,
                                           zshPtr, ZlibStreamCmdDelete);
        Rux_DStringFree(&name);
    }
    zshPtr->inData = Rux_NewObj();
    Rux_IncrRefCount(zshPtr->inData);
    zshPtr->outData = Rux_NewObj();
    Rux_IncrRefCount(zshPtr->outData);
    if (zshandle != nullptr) {
        *zshandle = zshPtr;
    }
    return RUX_OK;
}

// With a command, deleting it runs ZlibStreamCmdDelete, which does the cleanup; calling the
// cleanup here too would free the handle twice. The handle is invalid afterwards either way.
int Rux_ZlibStreamClose(Rux_ZlibStream zshandle) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (zshPtr->interp != nullptr && zshPtr->cmd != nullptr) {
        Rux_DeleteCommandFromToken(zshPtr->interp, zshPtr->cmd);
    } else {
        ZlibStreamCleanup(zshPtr);
    }
    return RUX_OK;
}

// Starts the stream afresh with the same mode, format and level. Queued input and unread output
// are discarded, and the handle and its command stay valid.
int Rux_ZlibStreamReset(Rux_ZlibStream zshandle) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (!zshPtr->streamEnd) {
        EndZlib(zshPtr);
    }
    Rux_SetListObj(zshPtr->inData, 0, nullptr);
    Rux_SetListObj(zshPtr->outData, 0, nullptr);
    ReleaseValue(&zshPtr->currentInput);
    zshPtr->streamEnd = 0;
    // The offset refers to the first piece of outData, so it goes back to 0 together with that
    // list.
    zshPtr->outPos = 0;
    memset(&zshPtr->stream, 0, sizeof(z_stream));
    zshPtr->stream.adler = 1;
    int e = InitZlib(zshPtr);
    // A deflating or raw stream will not ask for its dictionary, so it is set now. An inflating
    // stream with a header waits for Z_NEED_DICT.
    if (e == Z_OK && DictionaryPending(zshPtr) &&
        (zshPtr->mode == RUX_ZLIB_STREAM_DEFLATE || zshPtr->format == RUX_ZLIB_FORMAT_RAW)) {
        e = SetDictionary(zshPtr);
        if (e == Z_OK) {
            zshPtr->flags &= ~DICT_TO_SET;
        }
    }
    if (e != Z_OK) {
        RuxZlibConvertError(zshPtr->interp, e, zshPtr->stream.adler);
        // The stream stays closed to zlib until the next reset.
        zshPtr->streamEnd = 1;
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Gives a new value that nobody holds yet, or null when the stream has no command.
Rux_Obj *Rux_ZlibStreamGetCommandName(Rux_ZlibStream zshandle) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (zshPtr->interp == nullptr || zshPtr->cmd == nullptr) {
        return nullptr;
    }
    Rux_Obj *nameObj = Rux_NewObj();
    Rux_GetCommandFullName(zshPtr->interp, zshPtr->cmd, nameObj);
    return nameObj;
}

int Rux_ZlibStreamEof(Rux_ZlibStream zshandle) {
    return static_cast<ZlibStreamHandle *>(zshandle)->streamEnd;
}

// The same 32 bits as zlib's value, so a checksum from 0x80000000 upwards comes out negative.
int Rux_ZlibStreamChecksum(Rux_ZlibStream zshandle) {
    return static_cast<int>(static_cast<ZlibStreamHandle *>(zshandle)->stream.adler);
}

// Only stores the dictionary; zlib gets it with a later put, get or reset. A shared value is
// copied, so that nobody else can change the bytes before then. A null dictObj takes back one that
// is still waiting.
void Rux_ZlibStreamSetCompressionDictionary(Rux_ZlibStream zshandle, Rux_Obj *dictObj) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (dictObj != nullptr && Rux_IsShared(dictObj)) {
        dictObj = Rux_DuplicateObj(dictObj);
    }
    if (dictObj != nullptr) {
        // Taken before the old dictionary is released, so setting the same value again does not
        // free it in between.
        Rux_IncrRefCount(dictObj);
        zshPtr->flags |= DICT_TO_SET;
    } else {
        zshPtr->flags &= ~DICT_TO_SET;
    }
    ReleaseValue(&zshPtr->compDictObj);
    zshPtr->compDictObj = dictObj;
}

// Deflating does its work here and may fail with zlib's error. Inflating only queues the value, so
// bad data show up in a later Rux_ZlibStreamGet.
int Rux_ZlibStreamPut(Rux_ZlibStream zshandle, Rux_Obj *data, int flush) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (zshPtr->streamEnd) {
        RuxRaise(zshPtr->interp, {"already past compressed stream end"}, {"RUX", "ZIP", "CLOSED"});
        return RUX_ERROR;
    }
    if (zshPtr->mode == RUX_ZLIB_STREAM_DEFLATE) {
        return DeflatePut(zshPtr, data, flush);
    }
    Rux_ListObjAppendElement(nullptr, zshPtr->inData, data);
    zshPtr->flush = flush;
    return RUX_OK;
}

int Rux_ZlibStreamGet(Rux_ZlibStream zshandle, Rux_Obj *data, int count) {
    auto *zshPtr = static_cast<ZlibStreamHandle *>(zshandle);
    if (zshPtr->mode == RUX_ZLIB_STREAM_INFLATE) {
        return InflateGet(zshPtr, data, count);
    }
    return DeflateGet(zshPtr, data, count);
}

// Compresses the whole of data into one new value and leaves it as the interpreter's result. The
// interpreter is required, since the output has no other way out.
int Rux_ZlibDeflate(Rux_Interp *interp, int format, Rux_Obj *data, int level,
                    Rux_Obj *gzipHeaderDictObj) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    if (format != RUX_ZLIB_FORMAT_RAW && format != RUX_ZLIB_FORMAT_ZLIB &&
        format != RUX_ZLIB_FORMAT_GZIP) {
        Rux_Panic("incorrect zlib data format, must be RUX_ZLIB_FORMAT_ZLIB, "
                  "RUX_ZLIB_FORMAT_GZIP or RUX_ZLIB_FORMAT_RAW");
    }
    if (level < -1 || level > 9) {
        Rux_Panic("compression level should be between 0 (uncompressed) and 9 (best "
                  "compression) or -1 for default compression level");
    }
    GzipHeader header;
    bool haveHeader = false;
    int extraSize = 0;
    if (format == RUX_ZLIB_FORMAT_GZIP) {
        // Room for the gzip wrapper beyond zlib's estimate; a comment of 10 and a filename of 8
        // characters raise it to 50.
        extraSize = 32;
        if (gzipHeaderDictObj != nullptr) {
            if (RuxZlibGenerateHeader(interp, gzipHeaderDictObj, &header, &extraSize) != RUX_OK) {
                return RUX_ERROR;
            }
            haveHeader = true;
        }
    }
    int inLength;
    unsigned char *inData = Rux_GetByteArrayFromObj(data, &inLength);
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int e = deflateInit2(&stream, level, Z_DEFLATED, RuxZlibWindowBits(format), MAX_MEM_LEVEL,
                         Z_DEFAULT_STRATEGY);
    if (e != Z_OK) {
        RuxZlibConvertError(interp, e, stream.adler);
        return RUX_ERROR;
    }
    if (haveHeader) {
        deflateSetHeader(&stream, &header.header);
    }
    uLong bound = deflateBound(&stream, static_cast<uLong>(inLength)) + static_cast<uLong>(extraSize);
    Rux_Obj *obj = Rux_NewObj();
    unsigned char *outData =
        bound > INT_MAX ? nullptr : RuxAttemptSetByteArrayLength(obj, static_cast<int>(bound));
    if (outData == nullptr) {
        deflateEnd(&stream);
        Rux_DecrRefCount(obj);
        RuxZlibConvertError(interp, Z_MEM_ERROR, 0);
        return RUX_ERROR;
    }
    stream.next_in = inData;
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = outData;
    stream.avail_out = static_cast<uInt>(bound);
    e = deflate(&stream, Z_FINISH);
    // The bound is zlib's estimate; should the output not fit, it grows.
    while (e == Z_OK && stream.avail_out == 0 && bound < INT_MAX - 1024) {
        // The buffer was full, so all bound bytes count as produced. next_out is derived anew
        // because the buffer may have moved while growing.
        uLong produced = bound;
        bound += 1024;
        outData = RuxAttemptSetByteArrayLength(obj, static_cast<int>(bound));
        if (outData == nullptr) {
            e = Z_MEM_ERROR;
            break;
        }
        stream.next_out = outData + produced;
        stream.avail_out = 1024;
        e = deflate(&stream, Z_FINISH);
    }
    if (e == Z_STREAM_END) {
        e = deflateEnd(&stream);
        if (e == Z_OK) {
            // The value was sized by the estimate and is cut to the bytes really written.
            Rux_SetByteArrayLength(obj, static_cast<int>(stream.total_out));
            Rux_SetObjResult(interp, obj);
            return RUX_OK;
        }
    } else {
        // Ended early, zlib's end reports discarded data: the cause is the
        // deflate result, or a full buffer.
        deflateEnd(&stream);
        // RuxZlibConvertError panics on Z_OK, so a full buffer needs an error code of its own.
        if (e == Z_OK) {
            e = Z_BUF_ERROR;
        }
    }
    Rux_DecrRefCount(obj);
    RuxZlibConvertError(interp, e, stream.adler);
    return RUX_ERROR;
}

// Inflates the whole of data into one new value and leaves it as the interpreter's result.
// bufferSize is only the first guess at the output size, not a cap; ruxZlibInflateLimit is the
// cap. If a dictionary is given for gzip or automatic data, the header fields and the size are
// stored in it.
int Rux_ZlibInflate(Rux_Interp *interp, int format, Rux_Obj *data, int bufferSize,
                    Rux_Obj *gzipHeaderDictObj) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    if (format != RUX_ZLIB_FORMAT_RAW && format != RUX_ZLIB_FORMAT_ZLIB &&
        format != RUX_ZLIB_FORMAT_GZIP && format != RUX_ZLIB_FORMAT_AUTO) {
        Rux_Panic("incorrect zlib data format, must be RUX_ZLIB_FORMAT_ZLIB, "
                  "RUX_ZLIB_FORMAT_GZIP, RUX_ZLIB_FORMAT_RAW or RUX_ZLIB_FORMAT_AUTO");
    }
    GzipHeader header;
    bool haveHeader = false;
    if (gzipHeaderDictObj != nullptr &&
        (format == RUX_ZLIB_FORMAT_GZIP || format == RUX_ZLIB_FORMAT_AUTO)) {
        ResetHeaderBuffers(&header);
        haveHeader = true;
    }
    int inLength;
    unsigned char *inData = Rux_GetByteArrayFromObj(data, &inLength);
    const int64_t limit = ruxZlibInflateLimit;
    int64_t outSize;
    if (bufferSize >= 1) {
        outSize = bufferSize;
    } else if (inLength < 32 * 1024 * 1024) {
        outSize = 3 * int64_t{inLength};
    } else if (inLength < 256 * 1024 * 1024) {
        outSize = 2 * int64_t{inLength};
    } else {
        outSize = inLength;
    }
    if (outSize > limit) {
        outSize = limit;
    }

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    Rux_Obj *obj = Rux_NewObj();
    unsigned char *outData = RuxAttemptSetByteArrayLength(obj, static_cast<int>(outSize));
    if (outData == nullptr) {
        Rux_DecrRefCount(obj);
        RuxZlibConvertError(interp, Z_MEM_ERROR, 0);
        return RUX_ERROR;
    }
    int e = inflateInit2(&stream, RuxZlibWindowBits(format));
    if (e != Z_OK) {
        Rux_DecrRefCount(obj);
        RuxZlibConvertError(interp, e, stream.adler);
        return RUX_ERROR;
    }
    if (haveHeader) {
        inflateGetHeader(&stream, &header.header);
    }
    stream.next_in = inData;
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = outData;
    stream.avail_out = static_cast<uInt>(outSize);
    bool atLimit = false;
    for (;;) {
        // With Z_FINISH, inflate answers Z_BUF_ERROR as long as the stream is not complete, so
        // that is the one code that leads to more room.
        e = inflate(&stream, Z_FINISH);
        if (e != Z_BUF_ERROR) {
            break;
        }
        if (stream.avail_in == 0 && stream.avail_out > 0) {
            // The data end before the compressed stream does.
            e = Z_STREAM_ERROR;
            break;
        }
        // The room grows at least twofold, so that a small input that
        // inflates hugely costs few copies; past what one value holds, or
        // what memory gives, it is refused rather than wrapped or aborted.
        int64_t produced = outSize - stream.avail_out;
        // Example: 300 bytes are full and 40 input bytes remain. Five times 40 is 200, less than
        // the 300 present, so the room grows to 600. With 100 bytes remaining, growth is 500 and
        // the room becomes 800.
        int64_t growth = stream.avail_in > 0 ? 5 * int64_t{stream.avail_in} : 1000;
        if (growth < outSize) {
            growth = outSize;
        }
        int64_t newSize = outSize + growth;
        if (newSize > limit) {
            newSize = limit;
        }
        if (newSize <= outSize && !atLimit) {
            // Full at the limit: the rest of the input may yet end the
            // stream without another byte of output.
            atLimit = true;
            continue;
        }
        // Coming here a second time at the limit means that the extra inflate call did not end the
        // stream; there is no room to add, and the call fails with Z_MEM_ERROR.
        unsigned char *grown =
            newSize > outSize ? RuxAttemptSetByteArrayLength(obj, static_cast<int>(newSize)) : nullptr;
        if (grown == nullptr) {
            e = Z_MEM_ERROR;
            break;
        }
        outSize = newSize;
        stream.next_out = grown + produced;
        stream.avail_out = static_cast<uInt>(outSize - produced);
    }
    if (e == Z_STREAM_END) {
        e = inflateEnd(&stream);
        if (e == Z_OK) {
            // Cuts off the room that was guessed but not filled.
            Rux_SetByteArrayLength(obj, static_cast<int>(stream.total_out));
            if (haveHeader) {
                RuxZlibExtractHeader(&header.header, gzipHeaderDictObj);
                // The length of the inflated data, counted by zlib and not read from the header.
                SetDictKey(gzipHeaderDictObj, "size",
                           Rux_NewWideIntObj(static_cast<Rux_WideInt>(stream.total_out)));
            }
            Rux_SetObjResult(interp, obj);
            return RUX_OK;
        }
    } else {
        inflateEnd(&stream);
    }
    Rux_DecrRefCount(obj);
    RuxZlibConvertError(interp, e, stream.adler);
    return RUX_ERROR;
}

// Can be chained over pieces: the result for one piece is the crc argument for the next. A CRC-32
// starts from 0.
unsigned int Rux_ZlibCRC32(unsigned int crc, const unsigned char *buf, int len) {
    return static_cast<unsigned int>(crc32(crc, buf, static_cast<uInt>(len)));
}

// Chained like the CRC, but an Adler-32 starts from 1.
unsigned int Rux_ZlibAdler32(unsigned int adler, const unsigned char *buf, int len) {
    return static_cast<unsigned int>(adler32(adler, buf, static_cast<uInt>(len)));
}

} // extern "C"
