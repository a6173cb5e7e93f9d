// channel.cpp - channel records: creation, registration in interpreters, the
// standard channels, stacking, flushing, full and half close, moving a
// channel between threads, and the thread's finalisation of its channels.
//
// A channel's driver is closed only once its output has drained and no
// interpreter holds it any more; FlushChannel, which writes the queued
// buffers, is therefore also the place where the final close happens, so a
// nonblocking channel can finish closing from its background flush.
#include "io/ioInt.h"

#include <errno.h>

namespace {

// Key of the thread's ChannelThreadData, which holds its list of channel states, its three
// standard channel slots and the chain of nested handler deliveries. Code using the list sees the
// calling thread's channels, not another thread's.
Rux_ThreadDataKey dataKey;

// The interpreter's table of registered channels lives under this key.
constexpr const char *kTableKey = "ruxIO";

// An error whose message only goes to the interpreter's result.
int Fail(Rux_Interp *interp, std::initializer_list<std::string_view> pieces) {
    // A null interpreter is allowed: the caller still gets RUX_ERROR but no message is stored.
    if (interp != nullptr) {
        RuxSetResultPieces(interp, pieces);
    }
    return RUX_ERROR;
}

void FreeLayer(void *blockPtr) { Rux_Free(static_cast<char *>(blockPtr)); }

void FreeState(void *blockPtr) { Rux_Free(static_cast<char *>(blockPtr)); }

// The version slot counts as a version when it holds a small integer from 2 to 5; any other value,
// such as an address, means version 1. So a slot of 5 satisfies a minimum of 4, while a slot of
// 0x401000 counts as 1 and fails a minimum of 3. Test this before reading a driver field that came
// with a later version.
int HaveVersion(const Rux_ChannelType *typePtr, int minimum) {
    intptr_t version = reinterpret_cast<intptr_t>(typePtr->version);
    return (version >= 2 && version <= 5 ? version : 1) >= minimum;
}

// Walks the links rather than the records, so removing the first state needs no special case. A
// state absent from the calling thread's list is fatal, which also catches a cut made from the
// wrong thread.
void UnlinkState(ChannelState *statePtr) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    ChannelState **linkPtr = &tsdPtr->firstCSPtr;
    while (*linkPtr != nullptr && *linkPtr != statePtr) {
        linkPtr = &(*linkPtr)->nextCSPtr;
    }
    if (*linkPtr == nullptr) {
        Rux_Panic("FlushChannel: damaged channel list");
    }
    *linkPtr = statePtr->nextCSPtr;
    // LinkState panics on a state whose next pointer is still set, so the pointer must be cleared
    // here before the channel can be spliced in again.
    statePtr->nextCSPtr = nullptr;
}

// Puts the state at the head of the calling thread's list and makes that thread its manager. The
// state must have been unlinked or be newly made.
void LinkState(ChannelState *statePtr) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    if (statePtr->nextCSPtr != nullptr) {
        Rux_Panic("SpliceChannel: trying to add channel used in different list");
    }
    statePtr->nextCSPtr = tsdPtr->firstCSPtr;
    tsdPtr->firstCSPtr = statePtr;
    statePtr->managingThread = Rux_GetCurrentThread();
}

// Tells only this layer's driver about the removal, unlike Rux_CutChannel, which goes through the
// whole stack. CloseChannel relies on this, since the layers below are still open at that point.
void CutChannel(Channel *chanPtr) {
    UnlinkState(chanPtr->state);
    ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_REMOVE);
}

void SpliceChannel(Channel *chanPtr) {
    LinkState(chanPtr->state);
    ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_INSERT);
}

// Lets a standard channel that only the thread still holds be closed.
void CheckForStdChannelsBeingClosed(Rux_Channel chan) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    ChannelState *statePtr = AsChannel(chan)->state;
    struct Slot {
        int *initializedPtr;
        Rux_Channel *chanPtr;
    };
    // The slots are visited by address, so that clearing one below changes the thread's record and
    // not a copy.
    const Slot slots[] = {{&tsdPtr->stdinInitialized, &tsdPtr->stdinChannel},
                          {&tsdPtr->stdoutInitialized, &tsdPtr->stdoutChannel},
                          {&tsdPtr->stderrInitialized, &tsdPtr->stderrChannel}};
    for (const Slot &slot : slots) {
        if (*slot.initializedPtr && *slot.chanPtr != nullptr &&
            statePtr == AsChannel(*slot.chanPtr)->state) {
            // The thread itself holds one reference to a standard channel. With stdout registered
            // in one interpreter the count is 2; unregistering makes it 1, which passes this test,
            // so the count drops to 0 and the caller may close. The emptied slot stays
            // initialized, which lets the next created channel take its place.
            if (statePtr->refCount < 2) {
                statePtr->refCount = 0;
                *slot.chanPtr = nullptr;
            }
            return;
        }
    }
}

// Removes the interpreter's reference without ever closing, so the count may reach 0 here and the
// caller decides what follows. With a null interpreter there is no table entry to check, and one
// reference is simply dropped.
int DetachChannel(Rux_Interp *interp, Rux_Channel chan) {
    Channel *chanPtr = AsChannel(chan)->state->bottomChanPtr;
    ChannelState *statePtr = chanPtr->state;
    if (interp != nullptr) {
        auto *tablePtr = static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, kTableKey, nullptr));
        if (tablePtr == nullptr) {
            return RUX_ERROR;
        }
        Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, statePtr->channelName);
        // The name alone is not enough: the entry must hold this very channel, identified by the
        // bottom layer of its stack, as Rux_RegisterChannel stored it.
        if (hPtr == nullptr || Rux_GetHashValue(hPtr) != chanPtr) {
            return RUX_ERROR;
        }
        Rux_DeleteHashEntry(hPtr);
        SetFlag(statePtr, CHANNEL_TAINTED);
        CleanupChannelHandlers(interp, chanPtr);
    }
    statePtr->refCount--;
    return RUX_OK;
}

// A driver error left as a message on the channel goes to the interpreter
// that closes it.
void MoveChannelMessage(Rux_Interp *interp, ChannelState *statePtr) {
    // The channel owns a reference to chanMsg. It is released here even without an interpreter, so
    // the message cannot show up again in a later operation.
    if (statePtr->chanMsg != nullptr) {
        if (interp != nullptr) {
            Rux_SetChannelErrorInterp(interp, statePtr->chanMsg);
        }
        Rux_DecrRefCount(statePtr->chanMsg);
        statePtr->chanMsg = nullptr;
    }
}

// The unreported error of a background flush wins over a later one; its
// message goes to the interpreter.
int TakeUnreportedError(Rux_Interp *interp, ChannelState *statePtr) {
    // Both the error and its message are cleared as they are taken, so one background failure is
    // reported once. A newer chanMsg is dropped in favour of the saved one.
    int errorCode = statePtr->unreportedError;
    statePtr->unreportedError = 0;
    if (statePtr->chanMsg != nullptr) {
        Rux_DecrRefCount(statePtr->chanMsg);
        statePtr->chanMsg = nullptr;
    }
    if (statePtr->unreportedMsg != nullptr) {
        if (interp != nullptr) {
            Rux_SetChannelErrorInterp(interp, statePtr->unreportedMsg);
        }
        Rux_DecrRefCount(statePtr->unreportedMsg);
        statePtr->unreportedMsg = nullptr;
    }
    return errorCode;
}

// The output's last byte, the end-of-file character, before the driver
// closes; and the driver's message for the interpreter.
void EndOutput(Rux_Interp *interp, Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    // The character goes straight to the driver, past the buffers, so queued output must be
    // written first or it would land after the end-of-file character. The driver's result is
    // ignored. Once a half close has cleared RUX_WRITABLE, a later full close does not write the
    // character a second time.
    if (statePtr->outEofChar != 0 && GotFlag(statePtr, RUX_WRITABLE)) {
        char c = static_cast<char>(statePtr->outEofChar);
        int dummy;
        ChanWrite(chanPtr, &c, 1, &dummy);
    }
    MoveChannelMessage(interp, statePtr);
}

// The error a close reports: a background flush's first, else the one the
// caller met, else the driver's (which becomes the error number).
int CloseError(Rux_Interp *interp, ChannelState *statePtr, int errorCode, int driverResult) {
    // Example: with a saved error of 32, a caller's error of 5 and a driver result of 9, the
    // answer is 32. Without the saved error it is 5, and without both it is 9. Only in the last
    // case is errno set here.
    if (statePtr->unreportedError != 0) {
        errorCode = TakeUnreportedError(interp, statePtr);
    }
    if (errorCode == 0) {
        errorCode = driverResult;
        if (errorCode != 0) {
            errno = errorCode;
        }
    }
    return errorCode;
}

// Lets FlushChannel queue a current buffer that is not full yet. Without the flag, FlushChannel
// would leave those bytes in curOutPtr, the channel would not count as drained, and the close
// would not happen.
void MarkCurrentBufferReady(ChannelState *statePtr) {
    if (statePtr->curOutPtr != nullptr && IsBufferReady(statePtr->curOutPtr)) {
        SetFlag(statePtr, BUFFER_READY);
    }
}

// The final close of one layer, once its output has drained.
int CloseChannel(Rux_Interp *interp, Channel *chanPtr, int errorCode) {
    if (chanPtr == nullptr) {
        return RUX_OK;
    }
    ChannelState *statePtr = chanPtr->state;
    DiscardInputQueued(statePtr, 1);
    // FlushChannel has checked that this buffer holds no bytes, so freeing it loses no output.
    if (statePtr->curOutPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(statePtr->curOutPtr));
        statePtr->curOutPtr = nullptr;
    }
    if (statePtr->outQueueHead != nullptr) {
        Rux_Panic("RuxFlush, closed channel: queued output left");
    }
    EndOutput(interp, chanPtr);

    // The state leaves the thread's list, and the driver gets its removal notice, while typePtr
    // and instanceData are still usable; after ChanClose the driver's instance must not be
    // touched.
    CutChannel(chanPtr);
    int result = ChanClose(chanPtr, interp);
    // The name, the encoding and the staging area belong to the state that the whole stack shares,
    // so they last until the bottom layer closes. An upper layer's close must leave them for the
    // layers below.
    if (chanPtr == statePtr->bottomChanPtr) {
        if (statePtr->channelName != nullptr) {
            Rux_Free(statePtr->channelName);
            statePtr->channelName = nullptr;
        }
        Rux_FreeEncoding(statePtr->encoding);
        statePtr->encoding = nullptr;
        if (statePtr->outputStage != nullptr) {
            Rux_Free(statePtr->outputStage);
            statePtr->outputStage = nullptr;
        }
    }

    // This comes after ChanClose so that the driver's result can take part, and after EndOutput,
    // which may have moved a message to the interpreter.
    errorCode = CloseError(interp, statePtr, errorCode, result);

    // The pointer is cleared along with the timer, because a lower layer may go through
    // Rux_ClearChannelHandlers with the same state and would otherwise delete the handler twice.
    if (statePtr->timer != nullptr) {
        Rux_DeleteTimerHandler(statePtr->timer);
    }
    statePtr->timer = nullptr;

    Channel *downChanPtr = chanPtr->downChanPtr;
    if (downChanPtr != nullptr) {
        // The layer below takes the stack over and is closed in its turn.
        ChannelThreadData *tsdPtr = RuxChannelThreadData();
        // CutChannel took the shared state off the list, and the close of the layer below will
        // unlink it again, so it has to be put back. LinkState and its driver notice are not used,
        // because the lower driver was never told of a removal.
        statePtr->nextCSPtr = tsdPtr->firstCSPtr;
        tsdPtr->firstCSPtr = statePtr;
        statePtr->topChanPtr = downChanPtr;
        downChanPtr->upChanPtr = nullptr;
        // A null typePtr marks a closed layer whose memory may still be held. ChanThreadAction and
        // the loop in CloseThreadChannels both test for it.
        chanPtr->typePtr = nullptr;
        // The release is deferred because FlushChannel, and possibly its callers, still preserve
        // this layer while the close runs inside them.
        Rux_EventuallyFree(chanPtr, FreeLayer);
        return Rux_Close(interp, AsHandle(downChanPtr));
    }

    chanPtr->typePtr = nullptr;
    // StartClose preserves the state because it sets a flag after the close returns. A caller
    // without such a hold must not touch the state once FlushChannel has returned.
    Rux_EventuallyFree(statePtr, FreeState);
    Rux_EventuallyFree(chanPtr, FreeLayer);
    return errorCode;
}

// Closes one direction once its output, for the write side, has drained.
int CloseChannelPart(Rux_Interp *interp, Channel *chanPtr, int errorCode, int flags) {
    ChannelState *statePtr = chanPtr->state;
    if (flags & RUX_CLOSE_READ) {
        DiscardInputQueued(statePtr, 1);
    } else {
        if (statePtr->outQueueHead != nullptr) {
            Rux_Panic("ClosechanHalf, closed write-side of channel: queued output left");
        }
        EndOutput(interp, chanPtr);
    }

    int result = ChanCloseHalf(chanPtr, interp, flags);
    errorCode = CloseError(interp, statePtr, errorCode, result);
    // On failure the mode flags stay as they were, so the direction still counts as open.
    if (result != 0 || RuxChanCaughtErrorBypass(interp, AsHandle(chanPtr))) {
        return RUX_ERROR;
    }
    // The close flags serve as mode bits here, as they do in the check in Rux_CloseEx. Clearing
    // the bit makes a second half close of this side fail there, and stops FlushChannel from
    // closing the write side again.
    ResetFlag(statePtr, flags & (RUX_READABLE | RUX_WRITABLE));
    return RUX_OK;
}

// CHANNEL_CLOSEDWRITE has to be set before the flush, because FlushChannel looks at it after
// draining to decide on the half close. If the device takes no more output for now, the flag stays
// and the background flush completes the work later.
int CloseWrite(Rux_Interp *interp, Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    MarkCurrentBufferReady(statePtr);
    SetFlag(statePtr, CHANNEL_CLOSEDWRITE);
    int flushcode = FlushChannel(interp, chanPtr, 0);
    int bypass = RuxChanCaughtErrorBypass(interp, nullptr);
    return flushcode != 0 || bypass ? RUX_ERROR : RUX_OK;
}

// Marks a close that waits for the output to drain, and starts it unless a
// background flush or an earlier call already did; RUX_ERROR only when the
// start failed.
int StartClose(Rux_Interp *interp, Channel *chanPtr, int closedFlag,
               int (*start)(Rux_Interp *interp, Channel *chanPtr)) {
    ChannelState *statePtr = chanPtr->state;
    MarkCurrentBufferReady(statePtr);
    // The start function can run the whole final close, which gives the state up to be freed. This
    // hold keeps it valid for the SetFlag call below.
    Rux_Preserve(statePtr);
    int result = RUX_OK;
    // When a background flush is already scheduled nothing is started here. Setting the flag below
    // is enough, since that flush ends in FlushChannel, which sees the flag once the output has
    // drained.
    if (!GotFlag(statePtr, BG_FLUSH_SCHEDULED | closedFlag) && start(interp, chanPtr) != RUX_OK) {
        result = RUX_ERROR;
    }
    SetFlag(statePtr, closedFlag);
    Rux_Release(statePtr);
    return result;
}

// Flushes a channel that a background copy may be using; stacking and
// unstacking must not be refused as a busy channel.
int FlushPastCopies(Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    CopyState *csPtrR = statePtr->csPtrR;
    CopyState *csPtrW = statePtr->csPtrW;
    // The copy pointers are hidden only for the duration of the flush and put back whatever its
    // result, so a running copy goes on afterwards.
    statePtr->csPtrR = statePtr->csPtrW = nullptr;
    int flushed = Rux_Flush(AsHandle(chanPtr));
    statePtr->csPtrR = csPtrR;
    statePtr->csPtrW = csPtrW;
    return flushed;
}

void FreeEventScripts(ChannelState *statePtr) {
    // A record is taken off the list before its script is released, so that the list never points
    // at a record being freed.
    while (EventScriptRecord *sPtr = statePtr->scriptRecordPtr) {
        statePtr->scriptRecordPtr = sPtr->nextPtr;
        Rux_DecrRefCount(sPtr->scriptPtr);
        Rux_Free(reinterpret_cast<char *>(sPtr));
    }
}

} // namespace

// Creates the table on first use, so any lookup or registration may be the call that also brings
// the standard channels into an interpreter. The table's delete procedure gives back the
// references it holds.
Rux_HashTable *GetChannelTable(Rux_Interp *interp) {
    auto *tablePtr = static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, kTableKey, nullptr));
    if (tablePtr != nullptr) {
        return tablePtr;
    }
    tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(tablePtr, RUX_STRING_KEYS);
    // The table must be attached before the standard channels are registered below:
    // Rux_RegisterChannel calls this function again, and would recurse without end if it did not
    // find the table.
    Rux_SetAssocData(interp, kTableKey,
                     [](Rux_ClientData clientData, Rux_Interp *interp) {
                         // DeleteChannelTable
                         auto *tablePtr = static_cast<Rux_HashTable *>(clientData);
                         Rux_HashSearch search;
                         for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search);
                              hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
                             auto *chanPtr = static_cast<Channel *>(Rux_GetHashValue(hPtr));
                             ChannelState *statePtr = chanPtr->state;
                             // The interpreter's handlers are removed while the channel is
                             // certainly alive; the Rux_Close call below may release it.
                             CleanupChannelHandlers(interp, chanPtr);
                             Rux_DeleteHashEntry(hPtr);
                             SetFlag(statePtr, CHANNEL_TAINTED);
                             statePtr->refCount--;
                             // Other interpreters, or the thread's own hold on a standard channel,
                             // keep the count above 0, and then the channel stays open.
                             if (statePtr->refCount <= 0 && !GotFlag(statePtr, BG_FLUSH_SCHEDULED)) {
                                 Rux_Close(interp, AsHandle(chanPtr));
                             }
                         }
                         Rux_DeleteHashTable(tablePtr);
                         Rux_Free(reinterpret_cast<char *>(tablePtr));
                     },
                     tablePtr);
    // A safe interpreter starts with an empty table and gets no standard channels by itself.
    if (!(RuxAsInterp(interp)->flags & INTERP_IS_SAFE)) {
        for (int kind : {RUX_STDIN, RUX_STDOUT, RUX_STDERR}) {
            Rux_Channel stdChan = Rux_GetStdChannel(kind);
            if (stdChan != nullptr) {
                Rux_RegisterChannel(interp, stdChan);
            }
        }
    }
    return tablePtr;
}

ChannelThreadData *RuxChannelThreadData() {
    return static_cast<ChannelThreadData *>(
        Rux_GetThreadData(&dataKey, sizeof(ChannelThreadData)));
}

// ------------------------------------------------------------ driver calls

int ChanClose(Channel *chanPtr, Rux_Interp *interp) {
    if (chanPtr->typePtr->closeProc == RUX_CLOSE2PROC) {
        return chanPtr->typePtr->close2Proc(chanPtr->instanceData, interp, 0);
    }
    return chanPtr->typePtr->closeProc(chanPtr->instanceData, interp);
}

// Requires a driver with close2Proc. Rux_CloseEx checks this before it starts either kind of half
// close.
int ChanCloseHalf(Channel *chanPtr, Rux_Interp *interp, int flags) {
    return chanPtr->typePtr->close2Proc(chanPtr->instanceData, interp, flags);
}

int ChanRead(Channel *chanPtr, char *dst, int dstSize, int *errnoPtr) {
    // If WillRead fails, the driver is not called and the failure is handed on as a read error,
    // through errno.
    if (WillRead(chanPtr) < 0) {
        *errnoPtr = errno;
        return -1;
    }
    return chanPtr->typePtr->inputProc(chanPtr->instanceData, dst, dstSize, errnoPtr);
}

// Prefers the wide seek. The older procedure takes a long, so with a 32-bit long an offset of
// 3000000000 is above the limit of 2147483647 and fails with EOVERFLOW instead of being cut to a
// wrong position.
Rux_WideInt ChanSeek(Channel *chanPtr, Rux_WideInt offset, int mode, int *errnoPtr) {
    const Rux_ChannelType *typePtr = chanPtr->typePtr;
    if (HaveVersion(typePtr, 3) && typePtr->wideSeekProc != nullptr) {
        return typePtr->wideSeekProc(chanPtr->instanceData, offset, mode, errnoPtr);
    }
    if (offset < LONG_MIN || offset > LONG_MAX) {
        *errnoPtr = EOVERFLOW;
        return -1;
    }
    return typePtr->seekProc(chanPtr->instanceData, static_cast<long>(offset), mode, errnoPtr);
}

void ChanThreadAction(Channel *chanPtr, int action) {
    const Rux_ChannelType *typePtr = chanPtr->typePtr;
    // The order of the tests matters: typePtr is null on a closed layer, and threadActionProc is
    // read only from a driver record that declares version 4 or later.
    if (typePtr != nullptr && HaveVersion(typePtr, 4) && typePtr->threadActionProc != nullptr) {
        typePtr->threadActionProc(chanPtr->instanceData, action);
    }
}

void ChanWatch(Channel *chanPtr, int mask) {
    if (chanPtr->typePtr->watchProc != nullptr) {
        chanPtr->typePtr->watchProc(chanPtr->instanceData, mask);
    }
}

int ChanWrite(Channel *chanPtr, const char *src, int srcLen, int *errnoPtr) {
    return chanPtr->typePtr->outputProc(chanPtr->instanceData, src, srcLen, errnoPtr);
}

// ------------------------------------------------------------------ buffers

ChannelBuffer *AllocChannelBuffer(int length) {
    int n = length + 2 * BUFFER_PADDING;
    auto *bufPtr =
        reinterpret_cast<ChannelBuffer *>(Rux_Alloc(offsetof(ChannelBuffer, buf) + n));
    bufPtr->nextAdded = BUFFER_PADDING;
    bufPtr->nextRemoved = BUFFER_PADDING;
    bufPtr->bufLength = length + BUFFER_PADDING;
    bufPtr->carried = 0;
    bufPtr->nextPtr = nullptr;
    return bufPtr;
}

// Takes ownership of the buffer: it is either kept as an input, spare or current output buffer, or
// freed. The caller must have unlinked it and must not use it afterwards.
void RecycleBuffer(ChannelState *statePtr, ChannelBuffer *bufPtr, int mustDiscard) {
    // The difference is the usable size. After the channel's buffer size has been raised from 4096
    // to 8192, an old buffer gives 4096 < 8192 and is freed, so small buffers die out. Larger ones
    // than needed may stay.
    if (mustDiscard || bufPtr->bufLength - BUFFER_PADDING < statePtr->bufSize) {
        Rux_Free(reinterpret_cast<char *>(bufPtr));
        return;
    }
    // Input places are filled first: the empty queue, then the single spare. A writable channel
    // without a current output buffer comes next.
    if (GotFlag(statePtr, RUX_READABLE)) {
        if (statePtr->inQueueHead == nullptr) {
            statePtr->inQueueHead = statePtr->inQueueTail = bufPtr;
            goto keepBuffer;
        }
        if (statePtr->saveInBufPtr == nullptr) {
            statePtr->saveInBufPtr = bufPtr;
            goto keepBuffer;
        }
    }
    if (GotFlag(statePtr, RUX_WRITABLE) && statePtr->curOutPtr == nullptr) {
        statePtr->curOutPtr = bufPtr;
        goto keepBuffer;
    }
    Rux_Free(reinterpret_cast<char *>(bufPtr));
    return;

keepBuffer:
    // A kept buffer must look newly allocated. Old positions would make its former bytes count as
    // data, and an old nextPtr would link it to a foreign queue.
    bufPtr->nextRemoved = BUFFER_PADDING;
    bufPtr->nextAdded = BUFFER_PADDING;
    bufPtr->carried = 0;
    bufPtr->nextPtr = nullptr;
}

void DiscardOutputQueued(ChannelState *statePtr) {
    while (ChannelBuffer *bufPtr = statePtr->outQueueHead) {
        // The head moves on before the buffer is recycled, because RecycleBuffer clears nextPtr or
        // frees the buffer.
        statePtr->outQueueHead = bufPtr->nextPtr;
        RecycleBuffer(statePtr, bufPtr, 0);
    }
    statePtr->outQueueHead = nullptr;
    statePtr->outQueueTail = nullptr;
}

// A nonzero return means the operation must stop. CloseThreadChannels sets the flag on channels
// that interpreters still name when their thread ends, after which the driver instance is gone.
int CheckForDeadChannel(Rux_Interp *interp, ChannelState *statePtr) {
    if (!GotFlag(statePtr, CHANNEL_DEAD)) {
        return 0;
    }
    errno = EINVAL;
    if (interp != nullptr) {
        RuxSetResultPieces(interp, {"unable to access channel: invalid channel"});
    }
    return 1;
}

// ----------------------------------------------------------------- flushing

int FlushChannel(Rux_Interp *interp, Channel *chanPtr, int calledFromAsyncFlush) {
    ChannelState *statePtr = chanPtr->state;
    int errorCode = 0;
    int wroteSome = 0;

    if (CheckForDeadChannel(interp, statePtr)) {
        return -1;
    }
    // CloseChannel may give this layer up to be freed before the function ends; the hold keeps it
    // valid until the matching release on each way out.
    Rux_Preserve(chanPtr);

    for (;;) {
        // A full current buffer joins the queue at once. One that is merely marked ready waits
        // until the queue is empty, so it can go on collecting bytes while earlier buffers are
        // being written.
        if (IsBufferFull(statePtr->curOutPtr) ||
            (GotFlag(statePtr, BUFFER_READY) && statePtr->outQueueHead == nullptr)) {
            ResetFlag(statePtr, BUFFER_READY);
            if (statePtr->curOutPtr != nullptr) {
                statePtr->curOutPtr->nextPtr = nullptr;
                if (statePtr->outQueueHead == nullptr) {
                    statePtr->outQueueHead = statePtr->curOutPtr;
                } else {
                    statePtr->outQueueTail->nextPtr = statePtr->curOutPtr;
                }
                statePtr->outQueueTail = statePtr->curOutPtr;
                statePtr->curOutPtr = nullptr;
            }
        }

        // This test comes after the queueing step, so a full buffer is still handed to the
        // background flush. Writing here as well would only try the device that has just refused
        // output.
        if (!calledFromAsyncFlush && GotFlag(statePtr, BG_FLUSH_SCHEDULED)) {
            Rux_Release(chanPtr);
            return 0;
        }
        if (statePtr->outQueueHead == nullptr) {
            break;
        }

        ChannelBuffer *bufPtr = statePtr->outQueueHead;
        int toWrite = BytesLeft(bufPtr);
        int written = 0;
        // An empty buffer is not passed to the driver. It counts as written with 0 bytes and is
        // removed from the queue below.
        if (toWrite > 0) {
            written = ChanWrite(chanPtr, RemovePoint(bufPtr), toWrite, &errorCode);
        }
        if (written < 0) {
            if (errorCode == EINTR) {
                errorCode = 0;
                continue;
            }
            // The device takes no more for now. The buffer stays at the head of the queue, and
            // UpdateInterest is called with the flag set so that the driver can report when it is
            // writable. During exit nothing is scheduled. The error is cleared because the output
            // is delayed, not lost.
            if (errorCode == EAGAIN || errorCode == EWOULDBLOCK) {
                if (!GotFlag(statePtr, BG_FLUSH_SCHEDULED) && !RuxInExit()) {
                    SetFlag(statePtr, BG_FLUSH_SCHEDULED);
                    UpdateInterest(chanPtr);
                }
                errorCode = 0;
                break;
            }
            if (calledFromAsyncFlush) {
                // Nobody waits for this flush: the next operation reports it.
                Rux_Obj *msg = statePtr->chanMsg;
                // The first failure is kept and later ones are dropped. The reference to the
                // message passes from chanMsg to unreportedMsg, which is why chanMsg is cleared
                // below without being released.
                if (statePtr->unreportedError == 0) {
                    statePtr->unreportedError = errorCode;
                    statePtr->unreportedMsg = msg;
                } else if (msg != nullptr) {
                    Rux_DecrRefCount(msg);
                }
                statePtr->chanMsg = nullptr;
            } else {
                errno = errorCode;
                if (interp != nullptr && !RuxChanCaughtErrorBypass(interp, AsHandle(chanPtr))) {
                    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_PosixError(interp), -1));
                }
            }
            // After a real error the queued output is given up, since a retry would fail the same
            // way and block the close. The loop goes on with an empty queue, and errorCode keeps
            // the error for the result and for a final close.
            DiscardOutputQueued(statePtr);
            continue;
        }
        wroteSome = 1;
        // Partial writes are normal. If the driver takes 1000 of 4096 bytes, the buffer stays at
        // the head with its start moved on by 1000, and the next pass offers the other 3096.
        bufPtr->nextRemoved += written;
        if (IsBufferEmpty(bufPtr)) {
            statePtr->outQueueHead = bufPtr->nextPtr;
            if (statePtr->outQueueHead == nullptr) {
                statePtr->outQueueTail = nullptr;
            }
            RecycleBuffer(statePtr, bufPtr, 0);
        }
    }

    if (GotFlag(statePtr, BG_FLUSH_SCHEDULED)) {
        // After progress in background mode the flag is left set even if the queue is now empty.
        // The next call finds nothing to write, so it gets past this return, clears the flag and
        // can do the pending close.
        if (wroteSome) {
            Rux_Release(chanPtr);
            return errorCode;
        }
        if (statePtr->outQueueHead == nullptr) {
            ResetFlag(statePtr, BG_FLUSH_SCHEDULED);
            // Puts the driver back to the events that handlers asked for; otherwise it would go on
            // reporting writable with nothing to write.
            ChanWatch(chanPtr, statePtr->interestMask);
        }
    }

    // Bytes in a current buffer that was never marked ready also count as output still to be
    // written, so they hold the close back.
    bool drained = statePtr->outQueueHead == nullptr &&
                   (statePtr->curOutPtr == nullptr || IsBufferEmpty(statePtr->curOutPtr));
    // A full close goes before a half close when both are pending, and needs the count at 0 as
    // well as the flag, since an interpreter may still hold the channel.
    if (GotFlag(statePtr, CHANNEL_CLOSED) && statePtr->refCount <= 0 && drained) {
        errorCode = CloseChannel(interp, chanPtr, errorCode);
    } else if (GotFlag(statePtr, CHANNEL_CLOSEDWRITE) && drained &&
               GotFlag(statePtr, RUX_WRITABLE)) {
        errorCode = CloseChannelPart(interp, chanPtr, errorCode, RUX_CLOSE_WRITE);
    }
    Rux_Release(chanPtr);
    return errorCode;
}

// ------------------------------------------------------------ blocking mode

int StackSetBlockMode(Channel *chanPtr, int mode) {
    // Starts at the top whichever layer was passed in, so the whole stack gets the same mode. A
    // driver without a block mode procedure is passed over, and the first failure ends the walk
    // with its code in errno.
    for (chanPtr = chanPtr->state->topChanPtr; chanPtr != nullptr;
         chanPtr = chanPtr->downChanPtr) {
        Rux_DriverBlockModeProc *blockModeProc = Rux_ChannelBlockModeProc(chanPtr->typePtr);
        if (blockModeProc != nullptr) {
            int result = blockModeProc(chanPtr->instanceData, mode);
            if (result != 0) {
                errno = result;
                return result;
            }
        }
    }
    return 0;
}

int SetBlockMode(Rux_Interp *interp, Channel *chanPtr, int mode) {
    ChannelState *statePtr = chanPtr->state;
    if (StackSetBlockMode(chanPtr, mode) != 0) {
        if (interp == nullptr) {
            Rux_SetChannelError(AsHandle(chanPtr), nullptr);
        } else if (!RuxChanCaughtErrorBypass(interp, AsHandle(chanPtr))) {
            RuxSetResultPieces(interp,
                               {"error setting blocking mode: ", Rux_PosixError(interp)});
        }
        return RUX_ERROR;
    }
    // The flags change only after the drivers have agreed. Going back to blocking also clears
    // BG_FLUSH_SCHEDULED; if it stayed set, FlushChannel would keep returning at once and the
    // caller's output would wait for an event.
    if (mode == RUX_MODE_BLOCKING) {
        ResetFlag(statePtr, CHANNEL_NONBLOCKING | BG_FLUSH_SCHEDULED);
    } else {
        SetFlag(statePtr, CHANNEL_NONBLOCKING);
    }
    return RUX_OK;
}

extern "C" {

// ----------------------------------------------------------------- creation

Rux_Channel Rux_CreateChannel(const Rux_ChannelType *typePtr, const char *chanName,
                              Rux_ClientData instanceData, int mask) {
    auto *chanPtr = reinterpret_cast<Channel *>(Rux_Alloc(sizeof(Channel)));
    auto *statePtr = reinterpret_cast<ChannelState *>(Rux_Alloc(sizeof(ChannelState)));
    // Clearing the block gives the counters, queues, handler lists and saved errors their empty
    // start values; only fields that differ are set below. The zero nextCSPtr is also what
    // LinkState demands.
    memset(statePtr, 0, sizeof(ChannelState));
    *chanPtr = Channel{statePtr, instanceData, typePtr, nullptr, nullptr, nullptr, nullptr};

    // Room for "stdout" or "stderr" even when the given name is shorter.
    size_t length = chanName != nullptr ? strlen(chanName) : 0;
    // The size is the larger of the name with its terminator and 7. A name of 5 letters needs 6
    // bytes and gets 7, which is exactly what the strcpy of "stdout" or "stderr" below takes.
    statePtr->channelName = Rux_Alloc(static_cast<unsigned>(length + 1 > 7 ? length + 1 : 7));
    if (length > 0) {
        memcpy(statePtr->channelName, chanName, length);
    }
    statePtr->channelName[length] = '\0';

    statePtr->flags = mask & (RUX_READABLE | RUX_WRITABLE);
    statePtr->encoding = Rux_GetEncoding(nullptr, nullptr);
    // The binary encoding is stored as a null pointer, so the rest of the code tests for null to
    // see whether characters need converting.
    if (statePtr->encoding != nullptr &&
        strcmp(Rux_GetEncodingName(statePtr->encoding), "binary") == 0) {
        Rux_FreeEncoding(statePtr->encoding);
        statePtr->encoding = nullptr;
    }
    statePtr->inputEncodingFlags = RUX_ENCODING_FIRST;
    statePtr->outputEncodingFlags = RUX_ENCODING_FIRST;
    statePtr->inputTranslation = RUX_TRANSLATE_AUTO;
    statePtr->outputTranslation = RUX_TRANSLATE_LF;
    statePtr->bufSize = CHANNEL_DEFAULT_BUFFER_SIZE;
    // The staging area exists only for a writable channel that converts characters, and its size
    // follows bufSize.
    if (statePtr->encoding != nullptr && (mask & RUX_WRITABLE)) {
        statePtr->outputStage = Rux_Alloc(static_cast<unsigned>(statePtr->bufSize + 2));
    }
    statePtr->topChanPtr = chanPtr;
    statePtr->bottomChanPtr = chanPtr;

    // Done once the state is complete, because the driver may be called from here with its thread
    // notice.
    SpliceChannel(chanPtr);

    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    Rux_Channel chan = AsHandle(chanPtr);
    const char *stdName = nullptr;
    int kind = 0;
    // A slot that is initialized but empty had its channel closed or set to null, and the new
    // channel takes it over, stdin first. So after stdin is closed, the next channel created
    // becomes "stdin" whatever name was asked for. A slot never asked for is left alone.
    if (tsdPtr->stdinChannel == nullptr && tsdPtr->stdinInitialized == 1) {
        stdName = "stdin";
        kind = RUX_STDIN;
    } else if (tsdPtr->stdoutChannel == nullptr && tsdPtr->stdoutInitialized == 1) {
        stdName = "stdout";
        kind = RUX_STDOUT;
    } else if (tsdPtr->stderrChannel == nullptr && tsdPtr->stderrInitialized == 1) {
        stdName = "stderr";
        kind = RUX_STDERR;
    }
    if (stdName != nullptr) {
        strcpy(statePtr->channelName, stdName);
        Rux_SetStdChannel(chan, kind);
        // Registering without an interpreter adds the thread's own reference, the one
        // CheckForStdChannelsBeingClosed later takes away.
        Rux_RegisterChannel(nullptr, chan);
    }
    return chan;
}

// --------------------------------------------------------- standard channels

void Rux_SetStdChannel(Rux_Channel channel, int type) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    switch (type) {
    case RUX_STDIN:
        tsdPtr->stdinInitialized = 1;
        tsdPtr->stdinChannel = channel;
        break;
    case RUX_STDOUT:
        tsdPtr->stdoutInitialized = 1;
        tsdPtr->stdoutChannel = channel;
        break;
    case RUX_STDERR:
        tsdPtr->stderrInitialized = 1;
        tsdPtr->stderrChannel = channel;
        break;
    default:
        break;
    }
}

Rux_Channel Rux_GetStdChannel(int type) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    int *initializedPtr;
    Rux_Channel *slotPtr;
    switch (type) {
    case RUX_STDIN:
        initializedPtr = &tsdPtr->stdinInitialized;
        slotPtr = &tsdPtr->stdinChannel;
        break;
    case RUX_STDOUT:
        initializedPtr = &tsdPtr->stdoutInitialized;
        slotPtr = &tsdPtr->stdoutChannel;
        break;
    case RUX_STDERR:
        initializedPtr = &tsdPtr->stderrInitialized;
        slotPtr = &tsdPtr->stderrChannel;
        break;
    default:
        return nullptr;
    }
    // The default is made once per thread, and a null result is remembered too. The mark is set
    // only after the default has been created; if it were set first, Rux_CreateChannel would see
    // an initialized, empty slot and claim it, adding a second reference.
    if (*initializedPtr) {
        return *slotPtr;
    }
    *slotPtr = RuxpGetDefaultStdChannel(type);
    *initializedPtr = 1;
    if (*slotPtr != nullptr) {
        Rux_RegisterChannel(nullptr, *slotPtr);
    }
    return *slotPtr;
}

// Compares with the slots as they are and does not create missing defaults.
int Rux_IsStandardChannel(Rux_Channel chan) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    return chan == tsdPtr->stdinChannel || chan == tsdPtr->stdoutChannel ||
           chan == tsdPtr->stderrChannel;
}

// ------------------------------------------------------------- registration

void Rux_RegisterChannel(Rux_Interp *interp, Rux_Channel chan) {
    Channel *chanPtr = AsChannel(chan)->state->bottomChanPtr;
    ChannelState *statePtr = chanPtr->state;
    if (statePtr->channelName == nullptr) {
        Rux_Panic("Rux_RegisterChannel: channel without name");
    }
    if (interp != nullptr) {
        Rux_HashTable *tablePtr = GetChannelTable(interp);
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, statePtr->channelName, &isNew);
        if (!isNew) {
            // Registering again in the same interpreter adds no reference, which matches the
            // single one that detaching takes away. Calls without an interpreter count each time.
            if (Rux_GetHashValue(hPtr) == chanPtr) {
                return;
            }
            Rux_Panic("Rux_RegisterChannel: duplicate channel names");
        }
        Rux_SetHashValue(hPtr, chanPtr);
    }
    statePtr->refCount++;
}

// Gives up a reference without closing, so a channel whose count reaches 0 stays open for the
// caller. Standard channels are refused, because the thread holds them as well.
int Rux_DetachChannel(Rux_Interp *interp, Rux_Channel chan) {
    if (Rux_IsStandardChannel(chan)) {
        return RUX_ERROR;
    }
    return DetachChannel(interp, chan);
}

int Rux_UnregisterChannel(Rux_Interp *interp, Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state->bottomChanPtr->state;
    // A close handler running inside Rux_Close may call this for the same channel. Refusing keeps
    // the outer close from having the channel released under it.
    if (GotFlag(statePtr, CHANNEL_INCLOSE)) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp,
                               {"illegal recursive call to close through close-handler of channel"});
        }
        return RUX_ERROR;
    }
    // A channel that is not registered here leaves nothing to undo, and that counts as success.
    if (DetachChannel(interp, chan) != RUX_OK) {
        return RUX_OK;
    }
    statePtr = AsChannel(chan)->state->bottomChanPtr->state;
    // Must come before the count is tested: a standard channel still has the thread's reference at
    // this point and would otherwise not close.
    CheckForStdChannelsBeingClosed(chan);
    if (statePtr->refCount > 0) {
        return RUX_OK;
    }
    return StartClose(interp, AsChannel(chan), CHANNEL_CLOSED,
                      [](Rux_Interp *interp, Channel *chanPtr) {
                          return Rux_Close(interp, AsHandle(chanPtr));
                      });
}

// The name and the standard slot may differ: if a channel called "file5" was set as stdout, asking
// for "stdout" continues the lookup with "file5". The interpreter's table still decides, so a
// standard channel not registered there is not found.
Rux_Channel Rux_GetChannel(Rux_Interp *interp, const char *chanName, int *modePtr) {
    const char *name = chanName;
    if (name[0] == 's' && name[1] == 't') {
        Rux_Channel chan = nullptr;
        if (strcmp(name, "stdin") == 0) {
            chan = Rux_GetStdChannel(RUX_STDIN);
        } else if (strcmp(name, "stdout") == 0) {
            chan = Rux_GetStdChannel(RUX_STDOUT);
        } else if (strcmp(name, "stderr") == 0) {
            chan = Rux_GetStdChannel(RUX_STDERR);
        }
        if (chan != nullptr) {
            name = AsChannel(chan)->state->channelName;
        }
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(GetChannelTable(interp), name);
    if (hPtr == nullptr) {
        RuxRaise(interp, {"can not find channel named \"", chanName, "\""},
                 {"RUX", "LOOKUP", "CHANNEL", chanName});
        return nullptr;
    }
    // Returns the bottom layer; callers that need the newest transformation go through the state's
    // topChanPtr.
    Channel *chanPtr = static_cast<Channel *>(Rux_GetHashValue(hPtr))->state->bottomChanPtr;
    if (modePtr != nullptr) {
        *modePtr = chanPtr->state->flags & (RUX_READABLE | RUX_WRITABLE);
    }
    return AsHandle(chanPtr);
}

// ----------------------------------------------------------------- stacking

Rux_Channel Rux_StackChannel(Rux_Interp *interp, const Rux_ChannelType *typePtr,
                             Rux_ClientData instanceData, int mask, Rux_Channel prevChan) {
    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    Channel *prevChanPtr = AsChannel(prevChan)->state->topChanPtr;
    ChannelState *statePtr = tsdPtr->firstCSPtr;
    // Searching the calling thread's list, rather than using the state directly, refuses a channel
    // that another thread manages or that has been cut.
    while (statePtr != nullptr && statePtr->topChanPtr != prevChanPtr) {
        statePtr = statePtr->nextCSPtr;
    }
    if (statePtr == nullptr) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"couldn't find state for channel \"",
                                        Rux_GetChannelName(prevChan), "\""});
        }
        return nullptr;
    }
    // The transformation must share at least one direction with the channel; a write-only layer on
    // a read-only channel could never be used.
    if ((mask & (statePtr->flags & (RUX_READABLE | RUX_WRITABLE))) == 0) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"reading and writing both disallowed for channel \"",
                                        Rux_GetChannelName(prevChan), "\""});
        }
        return nullptr;
    }
    // Output accepted so far must leave through the old top layer. If it stayed in the buffers, it
    // would pass through the new transformation too.
    if (mask & RUX_WRITABLE) {
        if (FlushPastCopies(prevChanPtr) != RUX_OK) {
            if (interp != nullptr) {
                RuxSetResultPieces(interp, {"could not flush channel \"",
                                            Rux_GetChannelName(prevChan), "\""});
            }
            return nullptr;
        }
    }
    if ((mask & RUX_READABLE) && statePtr->inQueueHead != nullptr) {
        // Input read before the transformation came must pass through it.
        statePtr->inQueueTail->nextPtr = prevChanPtr->inQueueHead;
        // The shared queue goes in front of the bytes already waiting on the lower layer, because
        // it was read earlier. If the shared queue holds A and B and the layer holds C, the new
        // layer reads A, B, C.
        prevChanPtr->inQueueHead = statePtr->inQueueHead;
        if (prevChanPtr->inQueueTail == nullptr) {
            prevChanPtr->inQueueTail = statePtr->inQueueTail;
        }
        statePtr->inQueueHead = statePtr->inQueueTail = nullptr;
    }

    auto *chanPtr = reinterpret_cast<Channel *>(Rux_Alloc(sizeof(Channel)));
    *chanPtr = Channel{statePtr, instanceData, typePtr, prevChanPtr, nullptr, nullptr, nullptr};
    prevChanPtr->upChanPtr = chanPtr;
    statePtr->topChanPtr = chanPtr;
    // Only the new layer's driver is told; the layers below got their notice when they were added.
    ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_INSERT);
    return AsHandle(chanPtr);
}

int Rux_UnstackChannel(Rux_Interp *interp, Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Channel *chanPtr = statePtr->topChanPtr;

    // With no transformation left to remove, the call means closing the channel itself, and only
    // if nobody holds a reference. Otherwise it does nothing and succeeds.
    if (chanPtr->downChanPtr == nullptr) {
        if (statePtr->refCount <= 0 && Rux_Close(interp, chan) != RUX_OK) {
            return RUX_ERROR;
        }
        return RUX_OK;
    }

    if (GotFlag(statePtr, RUX_WRITABLE)) {
        // The transformation is flushed before it goes, so that its pending output still passes
        // through it. A failed flush leaves the stack unchanged.
        if (FlushPastCopies(chanPtr) != RUX_OK) {
            if (!RuxChanCaughtErrorBypass(interp, AsHandle(statePtr->topChanPtr)) &&
                interp != nullptr) {
                RuxSetResultPieces(interp, {"could not flush channel \"",
                                            Rux_GetChannelName(AsHandle(chanPtr)), "\""});
            }
            return RUX_ERROR;
        }
    }
    if (GotFlag(statePtr, RUX_READABLE) &&
        (statePtr->inQueueHead != nullptr || chanPtr->inQueueHead != nullptr)) {
        // This input went through the transformation already.
        if (statePtr->inQueueHead != nullptr && chanPtr->inQueueHead != nullptr) {
            // The layer's own queue is joined to the shared one so that a single
            // DiscardInputQueued call drops both. The layer's pointers are then cleared, because
            // those buffers are no longer its own.
            statePtr->inQueueTail->nextPtr = chanPtr->inQueueHead;
            statePtr->inQueueTail = chanPtr->inQueueTail;
        } else if (chanPtr->inQueueHead != nullptr) {
            statePtr->inQueueHead = chanPtr->inQueueHead;
            statePtr->inQueueTail = chanPtr->inQueueTail;
        }
        chanPtr->inQueueHead = chanPtr->inQueueTail = nullptr;
        DiscardInputQueued(statePtr, 0);
    }

    ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_REMOVE);
    Channel *downChanPtr = chanPtr->downChanPtr;
    // The layer leaves the stack before its driver closes, so during that close the state already
    // names the lower layer as the top.
    statePtr->topChanPtr = downChanPtr;
    downChanPtr->upChanPtr = nullptr;
    int result = ChanClose(chanPtr, interp);
    chanPtr->typePtr = nullptr;
    Rux_EventuallyFree(chanPtr, FreeLayer);
    // The lower driver is now the top one and has to take over watching for the events that
    // handlers want.
    UpdateInterest(downChanPtr);

    if (result != 0) {
        errno = result;
        RuxChanCaughtErrorBypass(interp, AsHandle(downChanPtr));
        return RUX_ERROR;
    }
    return RUX_OK;
}

Rux_Channel Rux_GetStackedChannel(Rux_Channel chan) {
    return AsHandle(AsChannel(chan)->downChanPtr);
}

Rux_Channel Rux_GetTopChannel(Rux_Channel chan) {
    return AsHandle(AsChannel(chan)->state->topChanPtr);
}

// ---------------------------------------------------------------- accessors

Rux_ClientData Rux_GetChannelInstanceData(Rux_Channel chan) {
    return AsChannel(chan)->instanceData;
}

const Rux_ChannelType *Rux_GetChannelType(Rux_Channel chan) { return AsChannel(chan)->typePtr; }

Rux_ThreadId Rux_GetChannelThread(Rux_Channel channel) {
    return AsChannel(channel)->state->managingThread;
}

int Rux_GetChannelMode(Rux_Channel chan) {
    return AsChannel(chan)->state->flags & (RUX_READABLE | RUX_WRITABLE);
}

const char *Rux_GetChannelName(Rux_Channel chan) { return AsChannel(chan)->state->channelName; }

int Rux_GetChannelHandle(Rux_Channel chan, int direction, Rux_ClientData *handlePtr) {
    // Asks the bottom layer, whose driver deals with the device; a transformation above has no say
    // in the handle.
    Channel *chanPtr = AsChannel(chan)->state->bottomChanPtr;
    Rux_DriverGetHandleProc *getHandleProc = chanPtr->typePtr->getHandleProc;
    if (getHandleProc == nullptr) {
        // One list element, so that a name with quotes or backslashes reads
        // back as the message it is.
        Rux_Obj *textPtr = Rux_ObjPrintf("channel \"%s\" does not support OS handles",
                                         chanPtr->state->channelName);
        Rux_SetChannelError(chan, Rux_NewListObj(1, &textPtr));
        return RUX_ERROR;
    }
    Rux_ClientData handle;
    int result = getHandleProc(chanPtr->instanceData, direction, &handle);
    if (handlePtr != nullptr) {
        *handlePtr = handle;
    }
    return result;
}

// ------------------------------------------------------------ close handlers

void Rux_CreateCloseHandler(Rux_Channel chan, Rux_CloseProc *proc, Rux_ClientData clientData) {
    ChannelState *statePtr = AsChannel(chan)->state;
    auto *cbPtr = reinterpret_cast<CloseCallback *>(Rux_Alloc(sizeof(CloseCallback)));
    *cbPtr = CloseCallback{proc, clientData, statePtr->closeCbPtr};
    statePtr->closeCbPtr = cbPtr;
}

void Rux_DeleteCloseHandler(Rux_Channel chan, Rux_CloseProc *proc, Rux_ClientData clientData) {
    ChannelState *statePtr = AsChannel(chan)->state;
    // Following the address of each link lets the first record be removed like any other. One
    // matching pair is removed per call, and a missing pair is ignored.
    for (CloseCallback **linkPtr = &statePtr->closeCbPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        CloseCallback *cbPtr = *linkPtr;
        if (cbPtr->proc == proc && cbPtr->clientData == clientData) {
            *linkPtr = cbPtr->nextPtr;
            Rux_Free(reinterpret_cast<char *>(cbPtr));
            return;
        }
    }
}

// ------------------------------------------------------------------ closing

int Rux_Close(Rux_Interp *interp, Rux_Channel chan) {
    if (chan == nullptr) {
        return RUX_OK;
    }
    CheckForStdChannelsBeingClosed(chan);
    Channel *chanPtr = AsChannel(chan)->state->topChanPtr;
    ChannelState *statePtr = chanPtr->state;
    if (statePtr->refCount > 0) {
        Rux_Panic("called Rux_Close on channel with refCount > 0");
    }
    if (GotFlag(statePtr, CHANNEL_INCLOSE)) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp,
                               {"illegal recursive call to close through close-handler of channel"});
        }
        return RUX_ERROR;
    }
    // Set while the handlers and callbacks below run, so a close attempted from one of them is
    // refused.
    SetFlag(statePtr, CHANNEL_INCLOSE);

    // A stateful encoding writes its closing sequence.
    int stickyError = 0;
    if (statePtr->encoding != nullptr && statePtr->curOutPtr != nullptr &&
        CheckChannelErrors(statePtr, RUX_WRITABLE) == 0) {
        statePtr->outputEncodingFlags |= RUX_ENCODING_LAST;
        // Needs the encoding and the current buffer, so it runs before the flush and the final
        // close, which free them. Its error is kept aside because later calls may change errno.
        if (WriteChars(chanPtr, "", 0) < 0) {
            stickyError = errno;
        }
        MoveChannelMessage(interp, statePtr);
    }

    Rux_ClearChannelHandlers(chan);
    while (CloseCallback *cbPtr = statePtr->closeCbPtr) {
        // The callback is unlinked before it runs, so one that calls Rux_DeleteCloseHandler cannot
        // meet, and free, its own record.
        statePtr->closeCbPtr = cbPtr->nextPtr;
        cbPtr->proc(cbPtr->clientData);
        Rux_Free(reinterpret_cast<char *>(cbPtr));
    }
    // Has to be cleared before the flush: on a stack, CloseChannel calls Rux_Close for the layer
    // below with this same state, and that call would be refused as recursive.
    ResetFlag(statePtr, CHANNEL_INCLOSE);

    MarkCurrentBufferReady(statePtr);
    int result = 0;
    // A driver closing through close2Proc has its read side shut at once, without waiting for the
    // output; the rest follows when the output has drained.
    if (chanPtr->typePtr->closeProc == RUX_CLOSE2PROC) {
        result = chanPtr->typePtr->close2Proc(chanPtr->instanceData, interp, RUX_CLOSE_READ);
    }

    SetFlag(statePtr, CHANNEL_CLOSED);
    // From here on the state may be gone, so the lines below use only local values and the
    // interpreter.
    int flushcode = FlushChannel(interp, chanPtr, 0);
    if (RuxChanCaughtErrorBypass(interp, nullptr)) {
        result = EINVAL;
    }
    if (stickyError != 0) {
        errno = stickyError;
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj(Rux_PosixError(interp), -1));
        }
        return RUX_ERROR;
    }
    return flushcode != 0 || result != 0 ? RUX_ERROR : RUX_OK;
}

// Half close works on an unstacked channel, or on the top layer of a stack, and needs a driver
// with close2Proc. Reading stops at once, while the write side first has to drain through
// StartClose.
int Rux_CloseEx(Rux_Interp *interp, Rux_Channel chan, int flags) {
    if (chan == nullptr) {
        return RUX_OK;
    }
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    if (chanPtr->typePtr->close2Proc == nullptr) {
        return Fail(interp, {"half-close of channels not supported by ",
                             chanPtr->typePtr->typeName, "s"});
    }
    if (chanPtr != statePtr->topChanPtr) {
        return Fail(interp, {"half-close not applicable to stack of transformations"});
    }
    // The close flags share the mode bits. On a channel open only for writing, a read close leaves
    // 0 here and is refused, as is closing the same side twice.
    if ((statePtr->flags & (RUX_READABLE | RUX_WRITABLE) & flags) == 0) {
        return Fail(interp, {"Half-close of ", (flags & RUX_CLOSE_READ) ? "read" : "write",
                             "-side not possible, side not opened or already closed"});
    }
    if (GotFlag(statePtr, CHANNEL_INCLOSE)) {
        return Fail(interp, {"illegal recursive call to close through close-handler of channel"});
    }
    if (flags & RUX_CLOSE_READ) {
        return CloseChannelPart(interp, chanPtr, 0, flags);
    }
    return StartClose(interp, chanPtr, CHANNEL_CLOSEDWRITE, CloseWrite);
}

// Leaves the channel without timer, handlers, copies or event scripts. Rux_Close does this before
// its callbacks, so no event reaches a channel that is going away.
void Rux_ClearChannelHandlers(Rux_Channel channel) {
    Channel *chanPtr = AsChannel(channel)->state->topChanPtr;
    ChannelState *statePtr = chanPtr->state;
    ChannelThreadData *tsdPtr = RuxChannelThreadData();

    if (statePtr->timer != nullptr) {
        Rux_DeleteTimerHandler(statePtr->timer);
    }
    statePtr->timer = nullptr;

    // A delivery running on this channel must not call a freed handler.
    for (NextChannelHandler *nhPtr = tsdPtr->nestedHandlerPtr; nhPtr != nullptr;
         nhPtr = nhPtr->nestedHandlerPtr) {
        if (nhPtr->nextHandlerPtr != nullptr && nhPtr->nextHandlerPtr->chanPtr->state == statePtr) {
            nhPtr->nextHandlerPtr = nullptr;
        }
    }
    while (ChannelHandler *chPtr = statePtr->chPtr) {
        statePtr->chPtr = chPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(chPtr));
    }
    StopCopy(statePtr->csPtrR);
    StopCopy(statePtr->csPtrW);
    // With the handlers gone no event is wanted; FlushChannel passes this mask to the driver when
    // a background flush ends.
    statePtr->interestMask = 0;
    FreeEventScripts(statePtr);
}

// --------------------------------------------------- moving between threads

void Rux_CutChannel(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    UnlinkState(statePtr);
    for (Channel *chanPtr = statePtr->bottomChanPtr; chanPtr != nullptr;
         chanPtr = chanPtr->upChanPtr) {
        ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_REMOVE);
    }
}

void Rux_SpliceChannel(Rux_Channel chan) {
    ChannelState *statePtr = AsChannel(chan)->state;
    // Linking comes first, so the managing thread is already the new one when the drivers hear of
    // the move.
    LinkState(statePtr);
    for (Channel *chanPtr = statePtr->bottomChanPtr; chanPtr != nullptr;
         chanPtr = chanPtr->upChanPtr) {
        ChanThreadAction(chanPtr, RUX_CHANNEL_THREAD_INSERT);
    }
}

void RuxInitIOSubsystem(void) { RuxChannelThreadData(); }

} // extern "C"

// ------------------------------------------------------------- finalisation

namespace {

void CloseThreadChannels(ChannelThreadData *tsdPtr) {
    Rux_DString ds;
    const char *value = RuxGetEnv("RUX_FLUSH_NONBLOCKING_ON_EXIT", &ds);
    // An unset variable or "0" leaves the blocking mode alone; any other value switches channels
    // to blocking before their last flush. The comparison comes before the string that may hold
    // the value is freed.
    bool forceBlocking = value != nullptr && strcmp(value, "0") != 0;
    if (value != nullptr) {
        Rux_DStringFree(&ds);
    }

    for (;;) {
        ChannelState *statePtr = tsdPtr->firstCSPtr;
        // Picks the first state that is not dead and is either not closing yet or still waiting on
        // a background flush. Each search starts again at the head, because closing a channel
        // changes the list and may free the state just handled.
        while (statePtr != nullptr &&
               !(!GotFlag(statePtr, CHANNEL_DEAD) &&
                 (!GotFlag(statePtr, CHANNEL_CLOSED | CHANNEL_INCLOSE) ||
                  GotFlag(statePtr, BG_FLUSH_SCHEDULED)))) {
            statePtr = statePtr->nextCSPtr;
        }
        if (statePtr == nullptr) {
            break;
        }
        Channel *chanPtr = statePtr->topChanPtr;
        // The event loop will not run this flush any more. Clearing the flag lets FlushChannel
        // write directly instead of returning at once.
        ResetFlag(statePtr, BG_FLUSH_SCHEDULED);
        if (forceBlocking) {
            SetBlockMode(nullptr, chanPtr, RUX_MODE_BLOCKING);
        }
        if (GotFlag(statePtr, CHANNEL_CLOSED)) {
            // Its close waits for a device that would not take the output;
            // the thread is ending, so that output is given up (after one
            // more blocking try when asked for) and the close finishes.
            Rux_Preserve(chanPtr);
            // Either flush may complete the close; both holds keep typePtr and the state readable
            // for the loop test and the next round.
            Rux_Preserve(statePtr);
            // With forced blocking the rounds are 0, 1 and 2, and round 0 tries to write the
            // output. Otherwise they are 1 and 2, which throw it away first. A null typePtr shows
            // that the layer has closed, and ends the loop.
            for (int attempt = forceBlocking ? 0 : 1; attempt < 3 && chanPtr->typePtr != nullptr;
                 attempt++) {
                if (attempt > 0) {
                    ResetFlag(statePtr, BG_FLUSH_SCHEDULED);
                    DiscardOutputQueued(statePtr);
                    if (statePtr->curOutPtr != nullptr) {
                        Rux_Free(reinterpret_cast<char *>(statePtr->curOutPtr));
                        statePtr->curOutPtr = nullptr;
                    }
                }
                FlushChannel(nullptr, chanPtr, 0);
            }
            Rux_Release(statePtr);
            Rux_Release(chanPtr);
            continue;
        }
        if (AsHandle(chanPtr) == tsdPtr->stdinChannel || AsHandle(chanPtr) == tsdPtr->stdoutChannel ||
            AsHandle(chanPtr) == tsdPtr->stderrChannel) {
            // Drops the thread's own reference to a standard channel, so that one no interpreter
            // names takes the normal close below.
            statePtr->refCount--;
        }
        if (statePtr->refCount <= 0) {
            Rux_Close(nullptr, AsHandle(chanPtr));
        } else {
            // Interpreters still name it: it stays, dead, so they get errors.
            Rux_Flush(AsHandle(chanPtr));
            ChanClose(chanPtr, nullptr);
            chanPtr->instanceData = nullptr;
            // Makes the search above pass over this state, which stays on the list, and makes
            // CheckForDeadChannel refuse later operations.
            SetFlag(statePtr, CHANNEL_DEAD);
        }
    }
}

} // namespace

extern "C" {


void RuxFinalizeIOSubsystem(void) {
    // A thread that never made a channel has nothing to close (and may
    // finalise before the library was started at all).
    auto *tsdPtr = static_cast<ChannelThreadData *>(RuxThreadDataKeyGet(&dataKey));
    if (tsdPtr != nullptr && tsdPtr->firstCSPtr != nullptr) {
        CloseThreadChannels(tsdPtr);
    }
    // These run after the channels are closed, since closing still calls drivers, and they run
    // even when the thread had no channels.
    RuxpFinalizeSockets();
    RuxpFinalizePipes();
}

} // extern "C"
