// chanevent.cpp - what the channel core does with events: keeping the
// driver's watch mask in step with the channel's interest, passing a
// driver's events up the stack to the handlers, and the background flush
// that runs when a channel waiting for its device becomes writable.
//
// Input already buffered is no news to the device, so while some remains a
// zero-delay timer stands in for the readable event the device will not
// send.
#include "io/ioInt.h"

namespace {

void ChannelTimerProc(Rux_ClientData clientData) {
    auto *chanPtr = static_cast<Channel *>(clientData);
    ChannelState *statePtr = chanPtr->state;
    if (!GotFlag(statePtr, CHANNEL_NEED_MORE_DATA) && (statePtr->interestMask & RUX_READABLE) &&
        statePtr->inQueueHead != nullptr && IsBufferReady(statePtr->inQueueHead)) {
        statePtr->timer = Rux_CreateTimerHandler(0, ChannelTimerProc, chanPtr);
        Rux_Preserve(statePtr);
        Rux_NotifyChannel(AsHandle(chanPtr), RUX_READABLE);
        Rux_Release(statePtr);
    } else {
        statePtr->timer = nullptr;
        UpdateInterest(chanPtr);
    }
}

} // namespace

void UpdateInterest(Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    int mask = statePtr->interestMask;
    if (GotFlag(statePtr, BG_FLUSH_SCHEDULED)) {
        mask |= RUX_WRITABLE;
    }
    if ((mask & RUX_READABLE) && !GotFlag(statePtr, CHANNEL_NEED_MORE_DATA) &&
        statePtr->inQueueHead != nullptr && IsBufferReady(statePtr->inQueueHead)) {
        mask &= ~(RUX_READABLE | RUX_EXCEPTION);
        if (statePtr->timer == nullptr) {
            statePtr->timer = Rux_CreateTimerHandler(0, ChannelTimerProc, chanPtr);
        }
    }
    ChanWatch(chanPtr, mask);
}

void CleanupChannelHandlers(Rux_Interp *interp, Channel *chanPtr) {
    ChannelState *statePtr = chanPtr->state;
    EventScriptRecord **linkPtr = &statePtr->scriptRecordPtr;
    while (EventScriptRecord *sPtr = *linkPtr) {
        if (sPtr->interp != interp) {
            linkPtr = &sPtr->nextPtr;
            continue;
        }
        *linkPtr = sPtr->nextPtr;
        // The record's own handler goes with it.
        for (ChannelHandler **chLinkPtr = &statePtr->chPtr; *chLinkPtr != nullptr;
             chLinkPtr = &(*chLinkPtr)->nextPtr) {
            ChannelHandler *chPtr = *chLinkPtr;
            if (chPtr->clientData == sPtr) {
                for (NextChannelHandler *nhPtr = RuxChannelThreadData()->nestedHandlerPtr;
                     nhPtr != nullptr; nhPtr = nhPtr->nestedHandlerPtr) {
                    if (nhPtr->nextHandlerPtr == chPtr) {
                        nhPtr->nextHandlerPtr = chPtr->nextPtr;
                    }
                }
                *chLinkPtr = chPtr->nextPtr;
                Rux_Free(reinterpret_cast<char *>(chPtr));
                break;
            }
        }
        Rux_DecrRefCount(sPtr->scriptPtr);
        Rux_Free(reinterpret_cast<char *>(sPtr));
    }
    int mask = 0;
    for (ChannelHandler *chPtr = statePtr->chPtr; chPtr != nullptr; chPtr = chPtr->nextPtr) {
        mask |= chPtr->mask;
    }
    statePtr->interestMask = mask;
    if (statePtr->topChanPtr->typePtr != nullptr) {
        UpdateInterest(statePtr->topChanPtr);
    }
}

extern "C" {

void Rux_NotifyChannel(Rux_Channel channel, int mask) {
    Channel *chanPtr = AsChannel(channel);
    ChannelState *statePtr = chanPtr->state;

    // Each transformation above may keep or change the events.
    while (mask != 0 && chanPtr->upChanPtr != nullptr) {
        Channel *upChanPtr = chanPtr->upChanPtr;
        Rux_DriverHandlerProc *handlerProc = Rux_ChannelHandlerProc(upChanPtr->typePtr);
        if (handlerProc != nullptr) {
            mask = handlerProc(upChanPtr->instanceData, mask);
        }
        chanPtr = upChanPtr;
    }
    if (mask == 0) {
        return;
    }

    Rux_Preserve(chanPtr);
    Rux_Preserve(statePtr);

    // No write handler runs before the waiting output is out.
    if (GotFlag(statePtr, BG_FLUSH_SCHEDULED) && (mask & RUX_WRITABLE)) {
        FlushChannel(nullptr, chanPtr, 1);
        mask &= ~RUX_WRITABLE;
    }

    ChannelThreadData *tsdPtr = RuxChannelThreadData();
    NextChannelHandler nh{nullptr, tsdPtr->nestedHandlerPtr};
    tsdPtr->nestedHandlerPtr = &nh;
    for (ChannelHandler *chPtr = statePtr->chPtr; chPtr != nullptr;) {
        if (chPtr->mask & mask) {
            nh.nextHandlerPtr = chPtr->nextPtr;
            chPtr->proc(chPtr->clientData, mask);
            chPtr = nh.nextHandlerPtr;
        } else {
            chPtr = chPtr->nextPtr;
        }
    }
    if (chanPtr->typePtr != nullptr) {
        UpdateInterest(chanPtr);
    }
    Rux_Release(statePtr);
    Rux_Release(chanPtr);
    tsdPtr->nestedHandlerPtr = nh.nestedHandlerPtr;
}

} // extern "C"
