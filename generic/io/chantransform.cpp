// chantransform.cpp - transformations whose work is a script: chan push
// and chan pop.
//
// Bytes written go through the "write" method to the channel below; bytes
// read from below go through "read" into a buffer that readers take from.
// As with script-defined channels, the script runs only in the thread that
// pushed the transformation and calls from elsewhere are forwarded there.
#include "io/reflectInt.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// The order here and in methodNames must match, because ReflectReadMethods reports the handler's
// methods as bits that are later tested with ReflectFlag of these values. METH_READ is 6 and
// methodNames[6] is "read"; a method inserted in one list alone would shift the meaning of the
// bits after it.
enum TransformMethod {
    METH_CLEAR,
    METH_DRAIN,
    METH_FINAL,
    METH_FLUSH,
    METH_INIT,
    METH_LIMIT,
    METH_READ,
    METH_WRITE,
};
const char *const methodNames[] = {"clear", "drain", "finalize", "flush", "initialize",
                                   "limit?", "read", "write", nullptr};
// A handler lacking either of these is refused by chan push. The others are optional, and the
// driver procedures test the methods mask before they call one.
constexpr int REQUIRED_METHODS = ReflectFlag(METH_INIT) | ReflectFlag(METH_FINAL);

// Names the step a foreign thread asks for; ServeTransformOp turns the value back into a method
// call. There is no value for "initialize", since chan push runs that directly in the pushing
// thread.
enum ForwardedOp { OP_CLEAR, OP_CLOSE, OP_DRAIN, OP_FLUSH, OP_READ, OP_LIMIT, OP_WRITE };


// One pushed layer. It is allocated as raw zeroed memory and released through
// FreeReflectedTransform, so members must not depend on constructors or destructors.
struct ReflectedTransform {
    // Must stay the first member: ServeTransformOp casts a ReflectBase pointer straight back to
    // the whole record.
    ReflectBase base;
    // Null until Rux_StackChannel has succeeded, so it is not yet set while "initialize" runs.
    Rux_Channel chan;
    // The channel that was on top when this layer was pushed. Raw reads and writes, seeks, options
    // and watches go there.
    Rux_Channel parent;
    Rux_Obj *handle;
    // Pending zero-delay event that announces buffered bytes as readable, or null when none is
    // scheduled. TimerRun and TimerKill both reset it, so a stale token is never deleted.
    Rux_TimerToken timer;
    int methods;
    int mode;
    int nonblocking;
    // Set once "drain" has succeeded, so that neither a further read at end of file nor the close
    // drains a second time. TransformClear resets it.
    int readIsDrained;
    // Transformed bytes not yet handed to a reader. "read" and "drain" append here, ReflectInput
    // takes from the front, and TransformClear empties it.
    RuxByteQueue result;
};

ForwardQueue rtForwardQueue;
// Guards rtCounter, which threads share, so that two simultaneous pushes cannot obtain the same
// handle.
Rux_Mutex rtCounterMutex;
unsigned long rtCounter;
Rux_ThreadDataKey rtDataKey;

void DeleteReflectedTransformMap(Rux_ClientData clientData, Rux_Interp *interp);
void DeleteThreadReflectedTransformMap(Rux_ClientData);

ReflectBase *TransformBase(Rux_ClientData value) {
    return &static_cast<ReflectedTransform *>(value)->base;
}

// Tells the shared map helpers which interpreter key, thread key and cleanup procedures belong to
// transformations. TransformBase lets those helpers get from a stored record to its base without
// knowing the record's type.
constexpr ReflectMaps kTransformMaps = {"ReflectedTransformMap",
                                        DeleteReflectedTransformMap,
                                        &rtDataKey,
                                        DeleteThreadReflectedTransformMap,
                                        TransformBase,
                                        "RuxChanPushObjCmd: duplicate transformation handle"};

// May be called with no timer pending. The token is cleared after deletion so that a later call,
// such as the one from FreeReflectedTransform, does nothing.
void TimerKill(ReflectedTransform *rtPtr) {
    if (rtPtr->timer != nullptr) {
        Rux_DeleteTimerHandler(rtPtr->timer);
        rtPtr->timer = nullptr;
    }
}

// Final release of a record, handed to Rux_EventuallyFree so that it waits until outstanding
// Rux_Preserve calls are released. The timer goes first, since its callback would otherwise fire
// with a pointer to freed memory.
void FreeReflectedTransform(void *blockPtr) {
    auto *rtPtr = static_cast<ReflectedTransform *>(blockPtr);
    TimerKill(rtPtr);
    RuxByteQueueClear(&rtPtr->result);
    if (rtPtr->handle != nullptr) {
        Rux_DecrRefCount(rtPtr->handle);
    }
    // The argument values are released before the array that holds them. After a forwarded close
    // ServeTransformOp has already made this call once in the handler's thread.
    ReflectFreeArgs(&rtPtr->base);
    Rux_Free(reinterpret_cast<char *>(rtPtr->base.argv));
    Rux_Free(reinterpret_cast<char *>(rtPtr));
}

// Leaves both maps: the interpreter's only while the interpreter lives.
void LeaveMaps(ReflectedTransform *rtPtr) {
    ReflectMapsLeave(kTransformMaps, &rtPtr->base, Rux_GetString(rtPtr->handle));
}

// Runs when the interpreter's map is deleted. Besides the map itself, the thread's records for
// this interpreter are dropped and requests still queued for it are failed, because a thread
// waiting for an answer from this interpreter would otherwise get none.
void DeleteReflectedTransformMap(Rux_ClientData clientData, Rux_Interp *interp) {
    ReflectFreeInterpMap(kTransformMaps, static_cast<Rux_HashTable *>(clientData));
    ReflectDropInterpRecords(kTransformMaps, interp);
    ForwardFailPending(&rtForwardQueue, interp);
}

// Counterpart for the end of a thread: its map is released, then forwarded requests still pending
// are failed so that their senders do not keep waiting.
void DeleteThreadReflectedTransformMap(Rux_ClientData) {
    ReflectFreeThreadMap(kTransformMaps);
    ForwardFailPending(&rtForwardQueue, nullptr);
}

// Zeroing matters: a code of 0 means success to the callers, and a null outBytes means there is
// nothing to free. An operation that reports no error can therefore leave both untouched.
ForwardParam NewParam() {
    ForwardParam p;
    memset(&p, 0, sizeof(p));
    return p;
}

// A failure of a step: a direct one stores the marshalled error, a
// forwarded one its text; both are EINVAL to the channel core.
void StoreFailure(ReflectedTransform *rtPtr, ForwardParam *p, Rux_Obj *errorObj) {
    if (p != nullptr) {
        Rux_SetChannelError(rtPtr->chan, Rux_NewStringObj(p->msg, -1));
        ForwardFreeMessage(p);
    } else {
        Rux_SetChannelError(rtPtr->chan, errorObj);
    }
}

// ------------------------------------------------------------ method calls
//
// Each runs the method here, or answers a forwarded request (fp not null),
// and returns the method's bytes in a value the caller releases.

int CallBytes(ReflectedTransform *rtPtr, const char *method, const char *bytes, int count,
              Rux_Obj **resultPtr) {
    // Scoped guard on the channel that lasts until the method has returned.
    ReflectBusy busy(rtPtr->chan);
    // A null pointer means the method takes no data argument, as with "drain" and "flush". The
    // bytes are wrapped as a byte array rather than a string, so zero bytes and values above 127
    // reach the script unchanged.
    Rux_Obj *arg = bytes != nullptr ? Rux_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes), count)
                                    : nullptr;
    return ReflectInvoke(&rtPtr->base, method, arg, nullptr, resultPtr);
}

// Declared early because RunBytesStep passes it along with its requests, while it in turn calls
// CallBytes and DoLimit.
void ServeTransformOp(ReflectBase *basePtr, int op, ForwardParam *p);

// Runs a byte-returning method here or in the creating thread; on success
// the bytes are in *bytesObjPtr (held).
bool RunBytesStep(ReflectedTransform *rtPtr, int op, const char *method, const char *bytes, int count,
                  Rux_Obj **bytesObjPtr) {
    if (!InHandlerThread(&rtPtr->base)) {
        // The request lives on this stack and p.src points at the caller's buffer without a copy.
        // This works because the answer is read right after ForwardOp returns, so the other thread
        // must have finished with both by then.
        ForwardParam p = NewParam();
        p.src = bytes;
        p.count = count;
        ForwardOp(&rtForwardQueue, &rtPtr->base, op, &p, ServeTransformOp);
        if (p.code != 0) {
            StoreFailure(rtPtr, &p, nullptr);
            return false;
        }
        *bytesObjPtr = Rux_NewByteArrayObj(reinterpret_cast<unsigned char *>(p.outBytes), p.outCount);
        // Brings the forwarded result to the same state as a direct one, with one reference owned
        // by the caller.
        Rux_IncrRefCount(*bytesObjPtr);
        // CopyOutBytes allocated this block in the handler's thread. The new byte array has its
        // own copy, and an empty answer leaves the pointer null.
        if (p.outBytes != nullptr) {
            Rux_Free(p.outBytes);
        }
        return true;
    }
    Rux_Obj *resObj;
    if (CallBytes(rtPtr, method, bytes, count, &resObj) != RUX_OK) {
        // On failure resObj holds the marshalled error instead of bytes, and it still has to be
        // released here.
        StoreFailure(rtPtr, nullptr, resObj);
        Rux_DecrRefCount(resObj);
        return false;
    }
    *bytesObjPtr = resObj;
    return true;
}

// Passes n raw bytes from the parent through "read" and queues what comes back. The output may be
// longer, shorter or empty: a decoder given half a unit can return nothing and keep the half for
// its next call.
bool TransformRead(ReflectedTransform *rtPtr, int *errorCodePtr, const char *bytes, int n) {
    Rux_Obj *resObj;
    if (!RunBytesStep(rtPtr, OP_READ, "read", bytes, n, &resObj)) {
        *errorCodePtr = EINVAL;
        return false;
    }
    int length;
    unsigned char *out = Rux_GetByteArrayFromObj(resObj, &length);
    RuxByteQueueAdd(&rtPtr->result, out, length);
    // The release has to follow the queueing, because out points into the value itself.
    Rux_DecrRefCount(resObj);
    return true;
}

// Sends the bytes through "write" and the answer to the parent. An empty answer counts as success
// and writes nothing, which lets a handler hold bytes back until "flush".
bool TransformWrite(ReflectedTransform *rtPtr, int *errorCodePtr, const char *bytes, int n) {
    Rux_Obj *resObj;
    if (!RunBytesStep(rtPtr, OP_WRITE, "write", bytes, n, &resObj)) {
        *errorCodePtr = EINVAL;
        return false;
    }
    int length;
    unsigned char *out = Rux_GetByteArrayFromObj(resObj, &length);
    int res = length > 0 ? Rux_WriteRaw(rtPtr->parent, reinterpret_cast<char *>(out), length) : 0;
    Rux_DecrRefCount(resObj);
    if (res < 0) {
        *errorCodePtr = EINVAL;
        return false;
    }
    return true;
}

// Asks the handler for what it still holds at the end of input. The flag is set only after
// success, so a failed drain does not count as done.
bool TransformDrain(ReflectedTransform *rtPtr, int *errorCodePtr) {
    Rux_Obj *resObj;
    if (!RunBytesStep(rtPtr, OP_DRAIN, "drain", nullptr, 0, &resObj)) {
        *errorCodePtr = EINVAL;
        return false;
    }
    int length;
    unsigned char *out = Rux_GetByteArrayFromObj(resObj, &length);
    RuxByteQueueAdd(&rtPtr->result, out, length);
    Rux_DecrRefCount(resObj);
    rtPtr->readIsDrained = 1;
    return true;
}

// Collects what the handler has held back on the write side. With write set, as at close, the
// bytes go to the parent; with write 0, as before a seek, the method still runs but its bytes are
// dropped, since they belong to the old position.
bool TransformFlush(ReflectedTransform *rtPtr, int *errorCodePtr, int write) {
    Rux_Obj *resObj;
    if (!RunBytesStep(rtPtr, OP_FLUSH, "flush", nullptr, 0, &resObj)) {
        *errorCodePtr = EINVAL;
        return false;
    }
    int res = 0;
    if (write) {
        int length;
        unsigned char *out = Rux_GetByteArrayFromObj(resObj, &length);
        res = length > 0 ? Rux_WriteRaw(rtPtr->parent, reinterpret_cast<char *>(out), length) : 0;
    }
    Rux_DecrRefCount(resObj);
    if (res < 0) {
        *errorCodePtr = EINVAL;
        return false;
    }
    return true;
}

// Discards read-side state, both in the handler and in the result queue. Errors from "clear" are
// ignored, so callers need no failure path.
void TransformClear(ReflectedTransform *rtPtr) {
    if (!InHandlerThread(&rtPtr->base)) {
        ForwardParam p = NewParam();
        ForwardOp(&rtForwardQueue, &rtPtr->base, OP_CLEAR, &p, ServeTransformOp);
        ForwardFreeMessage(&p);
    } else {
        ReflectBusy busy(rtPtr->chan);
        ReflectInvoke(&rtPtr->base, "clear", nullptr, nullptr, nullptr);
    }
    // After a clear the handler may gather new input, so a later end of file has to be able to
    // drain again.
    rtPtr->readIsDrained = 0;
    rtPtr->result.pos = rtPtr->result.used = 0;
}

// The integer answer of "limit?" (here: direct; fp: forwarded answer).
int DoLimit(ReflectedTransform *rtPtr, int *maxPtr, Rux_Obj **errorPtr) {
    ReflectBusy busy(rtPtr->chan);
    Rux_Obj *resObj;
    if (ReflectInvoke(&rtPtr->base, "limit?", nullptr, nullptr, &resObj) != RUX_OK) {
        *errorPtr = resObj;
        return RUX_ERROR;
    }
    Rux_Interp *interp = rtPtr->base.interp;
    // A failed conversion leaves its message in the interpreter. Saving the state first and
    // restoring it afterwards keeps a read on the channel from disturbing the result of the script
    // that caused it, while the message survives in *errorPtr.
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    int code = Rux_GetIntFromObj(interp, resObj, maxPtr);
    if (code != RUX_OK) {
        *errorPtr = ReflectMarshallError(interp);
        Rux_IncrRefCount(*errorPtr);
    }
    Rux_RestoreInterpState(interp, state);
    Rux_DecrRefCount(resObj);
    return code;
}

// Fetches the handler's read limit, in this thread or through the forward queue. On false the
// error is already on the channel and *errorCodePtr is EINVAL.
bool TransformLimit(ReflectedTransform *rtPtr, int *errorCodePtr, int *maxPtr) {
    if (!InHandlerThread(&rtPtr->base)) {
        ForwardParam p = NewParam();
        ForwardOp(&rtForwardQueue, &rtPtr->base, OP_LIMIT, &p, ServeTransformOp);
        if (p.code != 0) {
            StoreFailure(rtPtr, &p, nullptr);
            *errorCodePtr = EINVAL;
            return false;
        }
        *maxPtr = p.max;
        return true;
    }
    Rux_Obj *errorObj = nullptr;
    if (DoLimit(rtPtr, maxPtr, &errorObj) != RUX_OK) {
        StoreFailure(rtPtr, nullptr, errorObj);
        Rux_DecrRefCount(errorObj);
        *errorCodePtr = EINVAL;
        return false;
    }
    return true;
}

// Copies the result into plain memory, so that the asking thread receives bytes and not a value
// belonging to this thread's interpreter. Ownership of the block passes to RunBytesStep, which
// frees it.
void CopyOutBytes(ForwardParam *p, Rux_Obj *resObj) {
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(resObj, &length);
    p->outCount = length;
    p->outBytes = nullptr;
    if (length > 0) {
        p->outBytes = Rux_Alloc(static_cast<unsigned>(length));
        memcpy(p->outBytes, bytes, static_cast<size_t>(length));
    }
}

// Runs in the handler's thread on behalf of a waiting one. The byte-returning methods share the
// code after the switch, while clear, close and limit finish inside their own case because they
// have no bytes to send back.
void ServeTransformOp(ReflectBase *basePtr, int op, ForwardParam *p) {
    auto *rtPtr = reinterpret_cast<ReflectedTransform *>(basePtr);
    Rux_Obj *resObj = nullptr;
    int code;
    switch (op) {
    case OP_CLEAR: {
        ReflectBusy busy(rtPtr->chan);
        ReflectInvoke(basePtr, "clear", nullptr, nullptr, nullptr);
        return;
    }
    case OP_CLOSE:
        if (ReflectInvoke(basePtr, "finalize", nullptr, nullptr, &resObj) != RUX_OK) {
            ForwardSetObjError(p, resObj);
        }
        Rux_DecrRefCount(resObj);
        // Leaving the maps and dropping the command words happens here rather than in the closing
        // thread, as both belong to the thread that pushed the transformation. LeaveMaps looks the
        // record up by its handle, so it has to run while the handle still exists.
        LeaveMaps(rtPtr);
        ReflectFreeArgs(basePtr);
        return;
    case OP_DRAIN:
        code = CallBytes(rtPtr, "drain", nullptr, 0, &resObj);
        break;
    case OP_FLUSH:
        code = CallBytes(rtPtr, "flush", nullptr, 0, &resObj);
        break;
    case OP_READ:
        code = CallBytes(rtPtr, "read", p->src, p->count, &resObj);
        break;
    case OP_WRITE:
        code = CallBytes(rtPtr, "write", p->src, p->count, &resObj);
        break;
    case OP_LIMIT: {
        Rux_Obj *errorObj = nullptr;
        // The answer is written straight into p->max, where TransformLimit picks it up.
        if (DoLimit(rtPtr, &p->max, &errorObj) != RUX_OK) {
            ForwardSetObjError(p, errorObj);
            Rux_DecrRefCount(errorObj);
            p->max = -1;
        }
        return;
    }
    default:
        Rux_Panic("Bad operation code in ForwardProc");
        return;
    }
    if (code != RUX_OK) {
        ForwardSetObjError(p, resObj);
        p->count = -1;
    } else {
        CopyOutBytes(p, resObj);
    }
    Rux_DecrRefCount(resObj);
}

// ------------------------------------------------------------------ driver

int ReflectClose(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    bool here = InHandlerThread(&rtPtr->base);
    // While the thread is exiting, nothing is drained or flushed and no script is run in this
    // thread. A handler in another thread is still told through a forwarded close.
    if (RuxInThreadExit()) {
        if (!here) {
            ForwardParam p = NewParam();
            ForwardOp(&rtForwardQueue, &rtPtr->base, OP_CLOSE, &p, ServeTransformOp);
            ForwardFreeMessage(&p);
        }
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return 0;
    }
    // The scripts run below could otherwise cause the record to be freed while this function is
    // still using it.
    Rux_Preserve(rtPtr);
    int errorCode = 0;
    bool ok = true;
    // Bytes drained here go into the result queue. The step is skipped if a read has already
    // reached the end of input and drained.
    if ((rtPtr->methods & ReflectFlag(METH_DRAIN)) && !rtPtr->readIsDrained) {
        ok = TransformDrain(rtPtr, &errorCode);
    }
    // Flushing is skipped when draining failed, so errorCode keeps the first failure.
    if (ok && (rtPtr->methods & ReflectFlag(METH_FLUSH))) {
        ok = TransformFlush(rtPtr, &errorCode, 1);
    }
    if (!ok) {
        // The maps must not keep a record that is going away, whichever
        // thread closes it.
        if (here) {
            LeaveMaps(rtPtr);
        } else {
            ForwardParam p = NewParam();
            ForwardOp(&rtForwardQueue, &rtPtr->base, OP_CLOSE, &p, ServeTransformOp);
            ForwardFreeMessage(&p);
        }
        Rux_Release(rtPtr);
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return errorCode;
    }
    // The forwarded request carries the outcome of "finalize" in p, which is local. That is why
    // the record can be given up before p is examined.
    if (!here) {
        ForwardParam p = NewParam();
        ForwardOp(&rtForwardQueue, &rtPtr->base, OP_CLOSE, &p, ServeTransformOp);
        Rux_Release(rtPtr);
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        if (p.code != 0) {
            if (interp != nullptr) {
                Rux_SetChannelErrorInterp(interp, Rux_NewStringObj(p.msg, -1));
            }
            ForwardFreeMessage(&p);
            return EINVAL;
        }
        return 0;
    }
    Rux_Obj *resObj;
    int code = ReflectInvoke(&rtPtr->base, "finalize", nullptr, nullptr, &resObj);
    // The error can be reported only if there is an interpreter to take it; the return code is
    // EINVAL either way.
    if (code != RUX_OK && interp != nullptr) {
        Rux_SetChannelErrorInterp(interp, resObj);
    }
    Rux_DecrRefCount(resObj);
    LeaveMaps(rtPtr);
    Rux_Release(rtPtr);
    Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
    return code == RUX_OK ? 0 : EINVAL;
}

// Fills buf from the result queue, and when that runs short reads raw bytes from the parent,
// transforms them and tries again. The unused rest of buf doubles as scratch space for the raw
// bytes. Bytes beyond the request stay queued for the next call.
int ReflectInput(Rux_ClientData clientData, char *buf, int toRead, int *errorCodePtr) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    if (!(rtPtr->methods & ReflectFlag(METH_READ))) {
        Rux_SetChannelError(rtPtr->chan, ReflectFixedMessage("{read not supported by Rux driver}"));
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (toRead <= 0) {
        return 0;
    }
    Rux_Preserve(rtPtr);
    int got = 0;
    int result = 0;
    while (toRead > 0) {
        // Example: with 10 bytes wanted and 4 queued, got becomes 4 and toRead 6. If "limit?" then
        // answers 3, 3 raw bytes are read. Should "read" turn them into 5, the next round takes 3,
        // the call returns 7 and 2 bytes stay queued.
        int copied = RuxByteQueueTake(&rtPtr->result, reinterpret_cast<unsigned char *>(buf), toRead);
        toRead -= copied;
        buf += copied;
        got += copied;
        if (toRead == 0) {
            break;
        }
        // The limit is asked for before every raw read, so a handler can change it as it goes. A
        // negative answer means no limit, and 0 ends the loop with what has been gathered so far.
        if (rtPtr->methods & ReflectFlag(METH_LIMIT)) {
            int maxRead = -1;
            if (!TransformLimit(rtPtr, errorCodePtr, &maxRead)) {
                result = -1;
                break;
            }
            if (maxRead == 0) {
                break;
            }
            // This lowers the number of bytes still to be delivered in this call as well as the
            // size of the raw read.
            if (maxRead > 0 && maxRead < toRead) {
                toRead = maxRead;
            }
        }
        int readBytes = Rux_ReadRaw(rtPtr->parent, buf, toRead);
        if (readBytes < 0) {
            // Bytes already delivered win over a parent that would block: the call returns them,
            // and a later read meets the EAGAIN itself.
            if (Rux_GetErrno() == EAGAIN && got > 0) {
                break;
            }
            *errorCodePtr = Rux_GetErrno();
            result = -1;
            break;
        }
        if (readBytes == 0) {
            if (Rux_Eof(rtPtr->parent)) {
                // Second arrival at the end of input: the handler has given up its remainder and
                // the queue has been emptied, so the read ends.
                if (rtPtr->readIsDrained) {
                    break;
                }
                if ((rtPtr->methods & ReflectFlag(METH_DRAIN)) &&
                    !TransformDrain(rtPtr, errorCodePtr)) {
                    result = -1;
                    break;
                }
                // The queue was empty before draining, because toRead is still above 0 here. Bytes
                // present now therefore came from "drain"; with none there is nothing more to
                // deliver.
                if (RuxByteQueueLength(&rtPtr->result) == 0) {
                    break;
                }
                // Clears the parent's end-of-file mark so that the drained bytes can be delivered
                // as ordinary data. The next raw read can meet the end again, and readIsDrained
                // then stops the loop.
                ResetEof(AsChannel(rtPtr->parent)->state, 0);
                continue;
            }
            // No data and no end of file: bytes gathered earlier are returned as they are, while a
            // nonblocking reader with none gets EAGAIN, as a count of 0 would look like end of
            // file.
            if (got > 0 || !rtPtr->nonblocking) {
                break;
            }
            *errorCodePtr = EAGAIN;
            result = -1;
            break;
        }
        if (!TransformRead(rtPtr, errorCodePtr, buf, readBytes)) {
            result = -1;
            break;
        }
    }
    Rux_Release(rtPtr);
    return result < 0 ? -1 : got;
}

// Reports the whole request as written once the handler has accepted it, however many bytes it
// produced for the parent. The caller counts its own bytes, not the transformed ones.
int ReflectOutput(Rux_ClientData clientData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    if (!(rtPtr->methods & ReflectFlag(METH_WRITE))) {
        Rux_SetChannelError(rtPtr->chan, ReflectFixedMessage("{write not supported by Rux driver}"));
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (toWrite == 0) {
        return 0;
    }
    Rux_Preserve(rtPtr);
    // Writing makes input that was read ahead obsolete, so the read side is reset before the new
    // bytes are passed on.
    if (rtPtr->methods & ReflectFlag(METH_CLEAR)) {
        TransformClear(rtPtr);
    }
    bool ok = TransformWrite(rtPtr, errorCodePtr, buf, toWrite);
    Rux_Release(rtPtr);
    if (!ok) {
        return -1;
    }
    *errorCodePtr = 0;
    return toWrite;
}

Rux_WideInt ReflectSeekWide(Rux_ClientData clientData, Rux_WideInt offset, int seekMode,
                            int *errorCodePtr) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    Channel *parentPtr = AsChannel(rtPtr->parent);
    const Rux_ChannelType *typePtr = parentPtr->typePtr;
    if (typePtr->seekProc == nullptr && typePtr->wideSeekProc == nullptr) {
        Rux_SetErrno(EINVAL);
        *errorCodePtr = EINVAL;
        return -1;
    }
    // A move of 0 from the current position merely asks where the channel stands, so it must not
    // cost the handler its buffered state. Any other request changes the position and makes data
    // held on both sides meaningless.
    if (seekMode != SEEK_CUR || offset != 0) {
        Rux_Preserve(rtPtr);
        if (rtPtr->methods & ReflectFlag(METH_CLEAR)) {
            TransformClear(rtPtr);
        }
        bool ok = true;
        if (rtPtr->methods & ReflectFlag(METH_FLUSH)) {
            ok = TransformFlush(rtPtr, errorCodePtr, 0);
        }
        Rux_Release(rtPtr);
        if (!ok) {
            return -1;
        }
    }
    Rux_WideInt curPos;
    // The wide procedure is preferred when the parent's driver type has one. Otherwise the offset
    // must fit a long, and one that does not is refused with EOVERFLOW instead of being cut short.
    if (reinterpret_cast<intptr_t>(typePtr->version) >= 3 && typePtr->wideSeekProc != nullptr) {
        curPos = typePtr->wideSeekProc(parentPtr->instanceData, offset, seekMode, errorCodePtr);
    } else if (offset < LONG_MIN || offset > LONG_MAX) {
        *errorCodePtr = EOVERFLOW;
        curPos = -1;
    } else {
        curPos = typePtr->seekProc(parentPtr->instanceData, static_cast<long>(offset), seekMode,
                                   errorCodePtr);
    }
    if (curPos == -1) {
        Rux_SetErrno(*errorCodePtr);
    }
    *errorCodePtr = 0;
    return curPos;
}

int ReflectSeek(Rux_ClientData clientData, long offset, int seekMode, int *errorCodePtr) {
    return static_cast<int>(ReflectSeekWide(clientData, offset, seekMode, errorCodePtr));
}

// The token is cleared before the notification because the timer has already fired. A handler run
// by Rux_NotifyChannel may call for a new watch, and ReflectWatch must then be able to schedule
// another timer.
void TimerRun(Rux_ClientData clientData) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    rtPtr->timer = nullptr;
    Rux_NotifyChannel(rtPtr->chan, RUX_READABLE);
}

// Forwards the interest to the parent and covers the case the parent cannot see: bytes already
// transformed and waiting in the queue. No event from below would announce those, so a zero-delay
// timer does. Losing interest in reading, or an empty queue, cancels it.
void ReflectWatch(Rux_ClientData clientData, int mask) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    Channel *parentPtr = AsChannel(rtPtr->parent);
    if (parentPtr->typePtr->watchProc != nullptr) {
        parentPtr->typePtr->watchProc(parentPtr->instanceData, mask);
    }
    if ((mask & RUX_READABLE) && RuxByteQueueLength(&rtPtr->result) > 0) {
        // Repeated calls while a timer is pending keep that one, so notifications do not pile up.
        if (rtPtr->timer == nullptr) {
            rtPtr->timer = Rux_CreateTimerHandler(0, TimerRun, rtPtr);
        }
    } else {
        TimerKill(rtPtr);
    }
}

// Just records the mode for ReflectInput, which uses it to choose between EAGAIN and an empty
// result.
int ReflectBlock(Rux_ClientData clientData, int nonblocking) {
    static_cast<ReflectedTransform *>(clientData)->nonblocking = nonblocking;
    return 0;
}

int ReflectSetOption(Rux_ClientData clientData, Rux_Interp *interp, const char *optionName,
                     const char *newValue) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    Channel *parentPtr = AsChannel(rtPtr->parent);
    if (parentPtr->typePtr->setOptionProc == nullptr) {
        return RUX_ERROR;
    }
    return parentPtr->typePtr->setOptionProc(parentPtr->instanceData, interp, optionName, newValue);
}

int ReflectGetOption(Rux_ClientData clientData, Rux_Interp *interp, const char *optionName,
                     Rux_DString *dsPtr) {
    auto *rtPtr = static_cast<ReflectedTransform *>(clientData);
    Channel *parentPtr = AsChannel(rtPtr->parent);
    // A request without a name asks for the full option list, and a parent with no options of its
    // own simply adds nothing to it. A request for one named option has to fail.
    if (parentPtr->typePtr->getOptionProc == nullptr) {
        return optionName != nullptr ? RUX_ERROR : RUX_OK;
    }
    return parentPtr->typePtr->getOptionProc(parentPtr->instanceData, interp, optionName, dsPtr);
}

int ReflectHandle(Rux_ClientData clientData, int direction, Rux_ClientData *handlePtr) {
    return Rux_GetChannelHandle(static_cast<ReflectedTransform *>(clientData)->parent, direction,
                                handlePtr);
}

// An event from below is about to reach the reader, so the timer that would announce the same
// readiness is dropped. The mask is passed up unchanged.
int ReflectNotify(Rux_ClientData clientData, int mask) {
    TimerKill(static_cast<ReflectedTransform *>(clientData));
    return mask;
}

const Rux_ChannelType ruxRTransformType = {
    "ruxrtransform", RUX_CHANNEL_VERSION_5, ReflectClose, ReflectInput, ReflectOutput,
    ReflectSeek, ReflectSetOption, ReflectGetOption, ReflectWatch, ReflectHandle, nullptr,
    ReflectBlock, nullptr, ReflectNotify, ReflectSeekWide, nullptr, nullptr,
};

} // namespace

extern "C" {

// Builds the record, lets the handler answer "initialize", checks the method list and only then
// stacks the channel. The maps are entered last, so the earlier error paths just free the record
// and leave the channel as it was.
int RuxChanPushObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "channel cmdprefix");
        return RUX_ERROR;
    }
    int mode;
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[1]), &mode);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // The new layer goes on top of those already there, so it sees the data as the previous top
    // layer delivers it.
    Rux_Channel parent = Rux_GetTopChannel(chan);
    Rux_Obj *cmdObj = objv[2];
    int listc;
    if (Rux_ListObjLength(interp, cmdObj, &listc) != RUX_OK) {
        return RUX_ERROR;
    }

    unsigned long id;
    {
        RuxMutexGuard guard(&rtCounterMutex);
        // The number is taken under the lock and used outside it. Handles read rt0, rt1 and so on,
        // and are unique across threads.
        id = rtCounter++;
    }
    Rux_Obj *rtId = Rux_ObjPrintf("rt%lu", id);
    auto *rtPtr = reinterpret_cast<ReflectedTransform *>(Rux_Alloc(sizeof(ReflectedTransform)));
    memset(static_cast<void *>(rtPtr), 0, sizeof(ReflectedTransform));
    rtPtr->base.interp = interp;
    // Fixes the thread in which the handler's methods run from now on; InHandlerThread decides by
    // it whether a call is forwarded.
    rtPtr->base.thread = Rux_GetCurrentThread();
    rtPtr->parent = parent;
    rtPtr->handle = rtId;
    Rux_IncrRefCount(rtId);
    // The channel may already be nonblocking, so the starting value is copied from its flags.
    // Later changes arrive through ReflectBlock.
    rtPtr->nonblocking = (AsChannel(chan)->state->flags & CHANNEL_NONBLOCKING) != 0;
    ReflectInitArgs(&rtPtr->base, cmdObj, rtId);

    Rux_Obj *resObj;
    Rux_DString prefix;
    int methods = 0;
    const char *problem = nullptr;
    // The handler is told how the channel is open, before the mode is narrowed by the methods it
    // offers.
    if (ReflectInvoke(&rtPtr->base, "initialize", Rux_NewStringObj(mode == (RUX_READABLE | RUX_WRITABLE)
                                                                       ? "read write"
                                                                       : mode == RUX_READABLE ? "read" : "write",
                                                                   -1),
                      nullptr, &resObj) != RUX_OK) {
        RuxUnmarshallErrorResult(interp, resObj);
        Rux_DecrRefCount(resObj);
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return RUX_ERROR;
    }
    if (ReflectReadMethods(interp, &rtPtr->base, resObj, methodNames, &methods) != RUX_OK) {
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return RUX_ERROR;
    }

    if ((methods & REQUIRED_METHODS) != REQUIRED_METHODS) {
        problem = "\" does not support all required methods";
    } else {
        // A missing "read" or "write" closes that direction instead of being an error. A handler
        // with just "read" on a read-write channel gives a readable layer; on a write-only channel
        // no direction is left and the push is refused.
        if (!(methods & ReflectFlag(METH_READ))) {
            mode &= ~RUX_READABLE;
        }
        if (!(methods & ReflectFlag(METH_WRITE))) {
            mode &= ~RUX_WRITABLE;
        }
        if (mode == 0) {
            problem = "\" makes the channel inaccessible";
        } else if ((methods & ReflectFlag(METH_DRAIN)) && !(methods & ReflectFlag(METH_READ))) {
            problem = "\" supports \"drain\" but not \"read\"";
        } else if ((methods & ReflectFlag(METH_FLUSH)) && !(methods & ReflectFlag(METH_WRITE))) {
            problem = "\" supports \"flush\" but not \"write\"";
        }
    }
    if (problem != nullptr) {
        RuxSetResultPieces(interp, {"chan handler \"", ReflectPrefix(&rtPtr->base, &prefix), problem});
        Rux_DStringFree(&prefix);
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return RUX_ERROR;
    }

    Rux_ResetResult(interp);
    rtPtr->methods = methods;
    rtPtr->mode = mode;
    // From here on the driver procedures can be called with this record, so methods and mode are
    // filled in beforehand.
    rtPtr->chan = Rux_StackChannel(interp, &ruxRTransformType, rtPtr, mode, parent);
    if (rtPtr->chan == nullptr) {
        // Nothing was stacked: the handler learns of it through finalize,
        // as it would at any close.
        Rux_Obj *errorObj = Rux_GetObjResult(interp);
        // The stacking error is held across "finalize", whose script may replace the interpreter's
        // result, and is put back afterwards.
        Rux_IncrRefCount(errorObj);
        ReflectInvoke(&rtPtr->base, "finalize", nullptr, nullptr, nullptr);
        Rux_SetObjResult(interp, errorObj);
        Rux_DecrRefCount(errorObj);
        Rux_EventuallyFree(rtPtr, FreeReflectedTransform);
        return RUX_ERROR;
    }
    ReflectMapsEnter(kTransformMaps, &rtPtr->base, Rux_GetString(rtId), rtPtr);
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(chan), -1));
    return RUX_OK;
}

// Removes the top layer. Unstacking closes that layer, which leads to ReflectClose and so to the
// last drain, flush and "finalize".
int RuxChanPopObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "channel");
        return RUX_ERROR;
    }
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[1]), nullptr);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // The layer may be in the middle of an operation that ran the script
    // now popping it.
    if (GotFlag(AsChannel(chan)->state, CHANNEL_INCLOSE)) {
        RuxSetResultPieces(interp, {"illegal recursive call to close through close-handler of channel"});
        return RUX_ERROR;
    }
    // A failure of the layer's last flush or of its finalize reaches the
    // script rather than leaving its message as a result.
    return Rux_UnstackChannel(interp, chan);
}

} // extern "C"
