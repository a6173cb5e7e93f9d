// transform.cpp - the generic script transformation for embedding
// programs: one command prefix called with an operation name and bytes for
// every step of the transformation's life.
//
// It knows no methods and no threads: the prefix runs in the interpreter
// given when it was stacked, and what it returns is written below, queued
// for readers or read as a number, depending on the operation.
#include "io/ioInt.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Stacks a channel on another one and passes its bytes through a script prefix.
// RuxChannelTransform makes the record, stacks it and runs the create operations; from then on the
// channel core calls the procs of transformChannelType. Each script step goes through
// ExecuteCallback, which adds an operation name and bytes to the prefix and sends the result where
// its transmit code says. Written bytes go straight to the channel below, while read bytes wait in
// the record's byte queue, whose functions stand at the end. TransformCloseProc runs the last
// operations and frees the record, so nothing may use it afterwards.
constexpr int CHANNEL_ASYNC = 1;

enum Transmit { TRANSMIT_DONT, TRANSMIT_DOWN, TRANSMIT_SELF, TRANSMIT_IBUF, TRANSMIT_NUM };

// Allocated zeroed by RuxChannelTransform, so the queue starts empty and no timer is set. The
// record holds one reference to command, given back in TransformCloseProc.
struct TransformChannelData {
    Rux_Channel self;
    // Set once flush/read has run, so that the end of the data flushes the script a single time; a
    // move of the position clears it.
    int readIsFlushed;
    int flags;
    int watchMask;
    int mode;
    Rux_TimerToken timer;
    // The last answer to query/maxRead; a negative value sets no limit.
    int maxRead;
    Rux_Interp *interp;
    Rux_Obj *command;
    RuxByteQueue result;
};

Rux_Channel Below(TransformChannelData *dataPtr) { return Rux_GetStackedChannel(dataPtr->self); }

// Runs the prefix with op and the bytes at global level and returns the script's code: prefix "p"
// with a write of "ab" evaluates "p write ab". With preserve, the interpreter's earlier result is
// put back afterwards, so reads and closes leave no trace in it. Without it, and with interp
// given, a failure leaves its message in interp. The record's self must be set, since the
// channel's state and the channel below are reached through it.
int ExecuteCallback(TransformChannelData *dataPtr, Rux_Interp *interp, const char *op,
                    const unsigned char *buf, int bufLen, int transmit, int preserve) {
    // The two words go onto a copy, so the stored prefix stays as it was given for the next
    // operation.
    Rux_Obj *command = Rux_DuplicateObj(dataPtr->command);
    Rux_IncrRefCount(command);
    Rux_Obj *words[2] = {Rux_NewStringObj(op, -1),
                         Rux_NewByteArrayObj(buf, bufLen)};
    int res = Rux_ListObjReplace(dataPtr->interp, command, INT_MAX, 0, 2, words);
    if (res != RUX_OK) {
        Rux_DecrRefCount(command);
        return res;
    }
    Rux_Interp *eval = dataPtr->interp;
    // The channel stays open while the prefix runs; see the script
    // transformations.
    ChannelState *channelStatePtr = AsChannel(dataPtr->self)->state;
    // A flag that is already set, for instance by an outer callback still running on this channel,
    // is left for whoever set it to clear.
    bool wasClosing = GotFlag(channelStatePtr, CHANNEL_INCLOSE);
    SetFlag(channelStatePtr, CHANNEL_INCLOSE);
    Rux_InterpState state = nullptr;
    if (preserve) {
        state = Rux_SaveInterpState(eval, RUX_OK);
    }
    // The script may delete its own interpreter; its memory is kept until the release because the
    // result is still read below.
    Rux_Preserve(eval);
    res = Rux_EvalObjEx(eval, command, RUX_EVAL_GLOBAL);
    Rux_DecrRefCount(command);
    if (!wasClosing) {
        ResetFlag(channelStatePtr, CHANNEL_INCLOSE);
    }
    // The error goes to the caller's interpreter, also when that is the
    // one the prefix ran in: resetting it would lose the message.
    if (res != RUX_OK && interp != nullptr && !preserve) {
        if (eval != interp) {
            Rux_SetObjResult(interp, Rux_GetObjResult(eval));
        }
        // No saved state is left behind here, since this way out is taken only without preserve.
        Rux_Release(eval);
        return res;
    }
    Rux_Obj *resObj = Rux_GetObjResult(eval);
    int resLen;
    unsigned char *resBuf;
    // The bytes belong to the result value, so they are written or queued before the reset below
    // drops it.
    switch (transmit) {
    case TRANSMIT_DOWN:
        resBuf = Rux_GetByteArrayFromObj(resObj, &resLen);
        if (resLen > 0) {
            Rux_WriteRaw(Below(dataPtr), reinterpret_cast<char *>(resBuf), resLen);
        }
        break;
    case TRANSMIT_SELF:
        resBuf = Rux_GetByteArrayFromObj(resObj, &resLen);
        if (resLen > 0) {
            Rux_WriteRaw(dataPtr->self, reinterpret_cast<char *>(resBuf), resLen);
        }
        break;
    case TRANSMIT_IBUF:
        resBuf = Rux_GetByteArrayFromObj(resObj, &resLen);
        RuxByteQueueAdd(&dataPtr->result, resBuf, resLen);
        break;
    case TRANSMIT_NUM:
        // The return code is not looked at: an answer that is no number does not fail the read.
        Rux_GetIntFromObj(nullptr, resObj, &dataPtr->maxRead);
        break;
    default:
        break;
    }
    Rux_ResetResult(eval);
    if (preserve) {
        Rux_RestoreInterpState(eval, state);
    }
    Rux_Release(eval);
    return res;
}

void TimerKill(TransformChannelData *dataPtr) {
    if (dataPtr->timer != nullptr) {
        Rux_DeleteTimerHandler(dataPtr->timer);
        dataPtr->timer = nullptr;
    }
}

// Announces bytes that already wait in the queue, for which no event comes from below. The token
// is cleared first because the timer has fired, and mask and queue are checked again because both
// may have changed since it was set.
void TransformChannelHandlerTimer(Rux_ClientData clientData) {
    auto *dataPtr = static_cast<TransformChannelData *>(clientData);
    dataPtr->timer = nullptr;
    if ((dataPtr->watchMask & RUX_READABLE) && RuxByteQueueLength(&dataPtr->result) > 0) {
        Rux_NotifyChannel(dataPtr->self, RUX_READABLE);
    }
}

// Only remembers the mode; TransformInputProc needs it to decide whether a read without bytes is
// reported as EAGAIN.
int TransformBlockModeProc(Rux_ClientData instanceData, int mode) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    if (mode == RUX_MODE_NONBLOCKING) {
        dataPtr->flags |= CHANNEL_ASYNC;
    } else {
        dataPtr->flags &= ~CHANNEL_ASYNC;
    }
    return 0;
}

// Runs the flush operations before the delete operations, so the script can still hand over what
// it holds. The codes of the scripts are dropped, so a failing one does not stop the close. The
// timer goes first, as it would otherwise fire with a freed record.
int TransformCloseProc(Rux_ClientData instanceData, Rux_Interp *interp) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    TimerKill(dataPtr);
    if (dataPtr->mode & RUX_WRITABLE) {
        ExecuteCallback(dataPtr, interp, "flush/write", nullptr, 0, TRANSMIT_DOWN, 1);
    }
    // Left out when TransformInputProc already flushed at the end of the data below.
    if ((dataPtr->mode & RUX_READABLE) && !dataPtr->readIsFlushed) {
        dataPtr->readIsFlushed = 1;
        ExecuteCallback(dataPtr, interp, "flush/read", nullptr, 0, TRANSMIT_IBUF, 1);
    }
    if (dataPtr->mode & RUX_WRITABLE) {
        ExecuteCallback(dataPtr, interp, "delete/write", nullptr, 0, TRANSMIT_DONT, 1);
    }
    if (dataPtr->mode & RUX_READABLE) {
        ExecuteCallback(dataPtr, interp, "delete/read", nullptr, 0, TRANSMIT_DONT, 1);
    }
    RuxByteQueueClear(&dataPtr->result);
    Rux_DecrRefCount(dataPtr->command);
    Rux_Free(reinterpret_cast<char *>(dataPtr));
    return 0;
}

// Serves the queue first, then reads below, gives the raw bytes to the script and fetches its
// result from the queue on the next pass. buf doubles as scratch space for the raw bytes, so
// toRead falls only by what came out of the queue. For 10 wanted bytes and a script that doubles
// each byte, 10 raw bytes become 20 queued ones: 10 are returned and 10 wait for the next call.
int TransformInputProc(Rux_ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    if (toRead == 0) {
        return 0;
    }
    int gotBytes = 0;
    Rux_Channel downChan = Below(dataPtr);
    while (toRead > 0) {
        int copied = RuxByteQueueTake(&dataPtr->result, reinterpret_cast<unsigned char *>(buf), toRead);
        toRead -= copied;
        buf += copied;
        gotBytes += copied;
        if (toRead == 0) {
            break;
        }
        ExecuteCallback(dataPtr, nullptr, "query/maxRead", nullptr, 0, TRANSMIT_NUM, 1);
        // The limit cuts the rest of this call's demand, not just one read: with 4096 bytes wanted
        // and an answer of 100, at most 100 more are returned. An answer of 0 ends the call with
        // what it has.
        if (dataPtr->maxRead >= 0 && dataPtr->maxRead < toRead) {
            toRead = dataPtr->maxRead;
        }
        if (toRead <= 0) {
            break;
        }
        int read = Rux_ReadRaw(downChan, buf, toRead);
        if (read < 0) {
            // An error return would lose the bytes already copied, so they are handed out instead.
            if (Rux_GetErrno() == EAGAIN && gotBytes > 0) {
                break;
            }
            *errorCodePtr = Rux_GetErrno();
            gotBytes = -1;
            break;
        }
        if (read == 0) {
            if (!Rux_Eof(downChan)) {
                // A nonblocking caller with nothing in hand gets EAGAIN, because 0 would look like
                // the end of the data.
                if (gotBytes == 0 && (dataPtr->flags & CHANNEL_ASYNC)) {
                    *errorCodePtr = EAGAIN;
                    gotBytes = -1;
                }
                break;
            }
            if (dataPtr->readIsFlushed) {
                break;
            }
            // At the end below, the script may give what it held back. If it gives something, the
            // loop goes round to copy it out; the flag makes the next empty read leave the loop.
            dataPtr->readIsFlushed = 1;
            ExecuteCallback(dataPtr, nullptr, "flush/read", nullptr, 0, TRANSMIT_IBUF, 1);
            if (RuxByteQueueLength(&dataPtr->result) == 0) {
                break;
            }
            continue;
        }
        if (ExecuteCallback(dataPtr, nullptr, "read", reinterpret_cast<unsigned char *>(buf), read,
                            TRANSMIT_IBUF, 1) != RUX_OK) {
            *errorCodePtr = EINVAL;
            gotBytes = -1;
            break;
        }
    }
    return gotBytes;
}

// The script gets the whole buffer in one call. The return value counts the bytes taken from the
// caller, not those the script made of them.
int TransformOutputProc(Rux_ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    if (toWrite == 0) {
        return 0;
    }
    if (ExecuteCallback(dataPtr, nullptr, "write", reinterpret_cast<const unsigned char *>(buf), toWrite,
                        TRANSMIT_DOWN, 0) != RUX_OK) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    return toWrite;
}

// Any move but a query of the position ends what the script held in either
// direction.
void BeforeMove(TransformChannelData *dataPtr) {
    // Bytes the script still holds for writing belong at the old position, so they go below before
    // the move.
    if (dataPtr->mode & RUX_WRITABLE) {
        ExecuteCallback(dataPtr, nullptr, "flush/write", nullptr, 0, TRANSMIT_DOWN, 0);
    }
    if (dataPtr->mode & RUX_READABLE) {
        ExecuteCallback(dataPtr, nullptr, "clear/read", nullptr, 0, TRANSMIT_DONT, 0);
        // Queued bytes were read ahead of the old position and are dropped, while the buffer stays
        // for reuse. The end can be met again after the move, so flush/read may run once more.
        dataPtr->result.pos = dataPtr->result.used = 0;
        dataPtr->readIsFlushed = 0;
    }
}

// Calls the seek proc of the driver directly below with that driver's own instance data. An offset
// of 0 from SEEK_CUR only asks for the position and leaves the script and the queue alone.
Rux_WideInt TransformWideSeekProc(Rux_ClientData instanceData, Rux_WideInt offset, int mode,
                                  int *errorCodePtr) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    Channel *parentPtr = AsChannel(Below(dataPtr));
    const Rux_ChannelType *typePtr = parentPtr->typePtr;
    if (typePtr->seekProc == nullptr && typePtr->wideSeekProc == nullptr) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (offset != 0 || mode != SEEK_CUR) {
        BeforeMove(dataPtr);
    }
    if (reinterpret_cast<intptr_t>(typePtr->version) >= 3 && typePtr->wideSeekProc != nullptr) {
        return typePtr->wideSeekProc(parentPtr->instanceData, offset, mode, errorCodePtr);
    }
    // Where long has 32 bits, an offset such as 3000000000 is refused here rather than cut by the
    // cast.
    if (offset < LONG_MIN || offset > LONG_MAX) {
        *errorCodePtr = EOVERFLOW;
        return -1;
    }
    return typePtr->seekProc(parentPtr->instanceData, static_cast<long>(offset), mode, errorCodePtr);
}

int TransformSeekProc(Rux_ClientData instanceData, long offset, int mode, int *errorCodePtr) {
    return static_cast<int>(TransformWideSeekProc(instanceData, offset, mode, errorCodePtr));
}

int TransformSetOptionProc(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                           const char *value) {
    Channel *parentPtr = AsChannel(Below(static_cast<TransformChannelData *>(instanceData)));
    if (parentPtr->typePtr->setOptionProc == nullptr) {
        return RUX_ERROR;
    }
    return parentPtr->typePtr->setOptionProc(parentPtr->instanceData, interp, optionName, value);
}

int TransformGetOptionProc(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                           Rux_DString *dsPtr) {
    Channel *parentPtr = AsChannel(Below(static_cast<TransformChannelData *>(instanceData)));
    if (parentPtr->typePtr->getOptionProc == nullptr) {
        // A null name asks for all options, and having none to add is no failure; a named option
        // is unknown here.
        return optionName != nullptr ? RUX_ERROR : RUX_OK;
    }
    return parentPtr->typePtr->getOptionProc(parentPtr->instanceData, interp, optionName, dsPtr);
}

// Passes the interest to the driver below, then looks after bytes already queued, for which no
// event would come from there. A timer that is already pending is kept, so there is one at most.
void TransformWatchProc(Rux_ClientData instanceData, int mask) {
    auto *dataPtr = static_cast<TransformChannelData *>(instanceData);
    dataPtr->watchMask = mask;
    Channel *parentPtr = AsChannel(Below(dataPtr));
    if (parentPtr->typePtr->watchProc != nullptr) {
        parentPtr->typePtr->watchProc(parentPtr->instanceData, mask);
    }
    if (!(mask & RUX_READABLE) || RuxByteQueueLength(&dataPtr->result) == 0) {
        TimerKill(dataPtr);
    } else if (dataPtr->timer == nullptr) {
        dataPtr->timer = Rux_CreateTimerHandler(5, TransformChannelHandlerTimer, dataPtr);
    }
}

int TransformGetFileHandleProc(Rux_ClientData instanceData, int direction, Rux_ClientData *handlePtr) {
    return Rux_GetChannelHandle(Below(static_cast<TransformChannelData *>(instanceData)), direction,
                                handlePtr);
}

// An event from below makes the timer's own notice needless; the mask goes up unchanged.
int TransformNotifyProc(Rux_ClientData instanceData, int mask) {
    TimerKill(static_cast<TransformChannelData *>(instanceData));
    return mask;
}

const Rux_ChannelType transformChannelType = {
    "transform",          RUX_CHANNEL_VERSION_5,  TransformCloseProc,
    TransformInputProc,   TransformOutputProc,    TransformSeekProc,
    TransformSetOptionProc, TransformGetOptionProc, TransformWatchProc,
    TransformGetFileHandleProc, nullptr,          TransformBlockModeProc,
    nullptr,              TransformNotifyProc,    TransformWideSeekProc,
    nullptr,              nullptr,
};

} // namespace

// Puts the transformation on top of chan's stack and calls a create operation for each direction
// the channel is open in. The value in cmdObjPtr is held as long as the record lives.
extern "C" int RuxChannelTransform(Rux_Interp *interp, Rux_Channel chan, Rux_Obj *cmdObjPtr) {
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    auto *dataPtr = reinterpret_cast<TransformChannelData *>(Rux_Alloc(sizeof(TransformChannelData)));
    memset(static_cast<void *>(dataPtr), 0, sizeof(TransformChannelData));
    ChannelState *statePtr = AsChannel(chan)->state;
    int mode = statePtr->flags & (RUX_READABLE | RUX_WRITABLE);
    Rux_Channel top = Rux_GetTopChannel(chan);

    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_GetChannelOption(interp, chan, "-blocking", &ds);
    // Takes over the mode the channel has now, since TransformBlockModeProc hears only of later
    // changes.
    if (Rux_DStringValue(&ds)[0] == '0') {
        dataPtr->flags |= CHANNEL_ASYNC;
    }
    Rux_DStringFree(&ds);

    dataPtr->mode = mode;
    dataPtr->maxRead = 4096;
    dataPtr->interp = interp;
    dataPtr->command = cmdObjPtr;
    Rux_IncrRefCount(cmdObjPtr);
    // The create operations have to follow this, because ExecuteCallback works through self.
    dataPtr->self = Rux_StackChannel(interp, &transformChannelType, dataPtr, mode, top);
    if (dataPtr->self == nullptr) {
        Rux_AppendResult(interp, "\nfailed to stack channel \"", Rux_GetChannelName(chan), "\"", nullptr);
        // Nothing was stacked, so no close will come to release the command and the record.
        Rux_DecrRefCount(cmdObjPtr);
        Rux_Free(reinterpret_cast<char *>(dataPtr));
        return RUX_ERROR;
    }
    if ((mode & RUX_WRITABLE) &&
        ExecuteCallback(dataPtr, interp, "create/write", nullptr, 0, TRANSMIT_DONT, 0) != RUX_OK) {
        Rux_UnstackChannel(interp, chan);
        return RUX_ERROR;
    }
    if ((mode & RUX_READABLE) &&
        ExecuteCallback(dataPtr, interp, "create/read", nullptr, 0, TRANSMIT_DONT, 0) != RUX_OK) {
        ExecuteCallback(dataPtr, nullptr, "delete/write", nullptr, 0, TRANSMIT_DONT, 1);
        Rux_UnstackChannel(interp, chan);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// ------------------------------------------------------ the input queue

extern "C" {

// The unread bytes lie from pos up to used, with pos <= used <= allocated; the functions below
// keep to that.
int64_t RuxByteQueueLength(const RuxByteQueue *r) { return r->used - r->pos; }

void RuxByteQueueClear(RuxByteQueue *r) {
    if (r->buf != nullptr) {
        Rux_Free(reinterpret_cast<char *>(r->buf));
    }
    *r = RuxByteQueue{nullptr, 0, 0, 0};
}

// The bytes must not lie in the queue's own buffer, since moving or reallocating it would change
// them underneath the copy.
void RuxByteQueueAdd(RuxByteQueue *r, const unsigned char *bytes, int64_t count) {
    if (count <= 0) {
        return;
    }
    // Unread bytes move to the front, so that room already given out is used again before the
    // buffer grows.
    if (r->pos > 0) {
        memmove(r->buf, r->buf + r->pos, static_cast<size_t>(r->used - r->pos));
        r->used -= r->pos;
        r->pos = 0;
    }
    if (r->used + count > r->allocated) {
        // Growth leaves 512 spare bytes and at least doubles the buffer, which keeps copies few.
        // An empty queue given 100 bytes gets 612; one with 10000 allocated that lacks room for 10
        // more computes 10522 and takes 20000.
        int64_t room = r->allocated == 0 ? count + 512 : r->allocated + count + 512;
        if (room < 2 * r->allocated) {
            room = 2 * r->allocated;
        }
        // The size is passed on as unsigned, so a larger one would be cut.
        if (room > UINT_MAX - 64) {
            Rux_Panic("channel input buffer too large");
        }
        r->buf = reinterpret_cast<unsigned char *>(
            Rux_Realloc(reinterpret_cast<char *>(r->buf), static_cast<unsigned>(room)));
        r->allocated = room;
    }
    memcpy(r->buf + r->used, bytes, static_cast<size_t>(count));
    r->used += count;
}

int RuxByteQueueTake(RuxByteQueue *r, unsigned char *buf, int toRead) {
    int64_t available = RuxByteQueueLength(r);
    if (available == 0) {
        return 0;
    }
    int copied = available <= toRead ? static_cast<int>(available) : toRead;
    memcpy(buf, r->buf + r->pos, static_cast<size_t>(copied));
    r->pos += copied;
    // An emptied queue starts again at the front, which spares the next add its move.
    if (r->pos == r->used) {
        r->pos = r->used = 0;
    }
    return copied;
}

} // extern "C"
