/*
 * ioInt.h - the records of the channel core, shared by the files of io/ and
 * by the channel drivers of unix/, the platform's half of this folder.
 *
 * A channel is a stack of layers (Channel), the bottom one over the device,
 * each one above a transformation; all layers share one ChannelState with
 * the name, the buffers, the translation and encoding settings and the
 * handlers.  A Rux_Channel handle is a pointer to one layer.
 */
#ifndef RUX_IO_INT_H
#define RUX_IO_INT_H

#include "ruxInt.h"

struct ChannelState;
struct CopyState;

/* The "channel" value type caches a name's look-up in one interpreter. */
RUX_INT_EXTERN const Rux_ObjType ruxChannelType;
RUX_INT_EXTERN int RuxGetChannelFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                        Rux_Channel *channelPtr, int *modePtr,
                                        int flags);
/* Moves a driver's stored error message, with its return options, into the
 * interpreter; 1 when there was one. */
RUX_INT_EXTERN int RuxChanCaughtErrorBypass(Rux_Interp *interp,
                                            Rux_Channel chan);
/* Makes a driver's message, a list of return options and the message, the
 * interpreter's result and return options. */
RUX_INT_EXTERN void RuxUnmarshallErrorResult(Rux_Interp *interp,
                                             Rux_Obj *msgObj);
/* The chan subcommands of script-defined channels and transformations. */
RUX_INT_EXTERN Rux_ObjCmdProc RuxChanCreateObjCmd;
RUX_INT_EXTERN Rux_ObjCmdProc RuxChanPostEventObjCmd;
RUX_INT_EXTERN Rux_ObjCmdProc RuxChanPushObjCmd;
RUX_INT_EXTERN Rux_ObjCmdProc RuxChanPopObjCmd;
/* Runs the script of a fileevent handler; a channel handler procedure. */
RUX_INT_EXTERN void RuxChannelEventScriptInvoker(Rux_ClientData clientData, int mask);
/* Bytes waiting for readers of a transformation, taken from the front so
 * that readers taking a little at a time do not move the rest. */
struct RuxByteQueue {
    unsigned char *buf;
    int64_t allocated;
    int64_t used;
    int64_t pos;
};
RUX_INT_EXTERN int64_t RuxByteQueueLength(const RuxByteQueue *queuePtr);
RUX_INT_EXTERN void RuxByteQueueClear(RuxByteQueue *queuePtr);
RUX_INT_EXTERN void RuxByteQueueAdd(RuxByteQueue *queuePtr, const unsigned char *bytes,
                                    int64_t count);
/* Moves up to toRead bytes from the front into buf; the count moved. */
RUX_INT_EXTERN int RuxByteQueueTake(RuxByteQueue *queuePtr, unsigned char *buf, int toRead);
/* The standard channel of a type (RUX_STDIN...), which unix/ makes. */
RUX_INT_EXTERN Rux_Channel RuxpGetDefaultStdChannel(int type);
/* RuxCopyChannel with an int count. */
RUX_INT_EXTERN int RuxCopyChannelOld(Rux_Interp *interp, Rux_Channel inChan,
                                     Rux_Channel outChan, int toRead,
                                     Rux_Obj *cmdPtr);

/* A buffer of bytes on its way to or from the driver.  The data start and
 * end with BUFFER_PADDING spare bytes: the input code moves the unconverted
 * tail of the previous buffer in front of the data, and an encoder may
 * overflow the end. */
struct ChannelBuffer {
    int nextAdded;
    int nextRemoved;
    int bufLength;
    int carried; /* bytes a line read moved in front of the data */
    ChannelBuffer *nextPtr;
    char buf[1];
};

#define BUFFER_PADDING 16

inline int BytesLeft(const ChannelBuffer *bufPtr) {
    return bufPtr->nextAdded - bufPtr->nextRemoved;
}
inline int SpaceLeft(const ChannelBuffer *bufPtr) {
    return bufPtr->bufLength - bufPtr->nextAdded;
}
inline bool IsBufferReady(const ChannelBuffer *bufPtr) {
    return bufPtr->nextAdded > bufPtr->nextRemoved;
}
inline bool IsBufferEmpty(const ChannelBuffer *bufPtr) {
    return bufPtr->nextAdded == bufPtr->nextRemoved;
}
inline bool IsBufferFull(const ChannelBuffer *bufPtr) {
    return bufPtr != nullptr && bufPtr->nextAdded >= bufPtr->bufLength;
}
inline bool IsBufferOverflowing(const ChannelBuffer *bufPtr) {
    return bufPtr->nextAdded > bufPtr->bufLength;
}
inline char *InsertPoint(ChannelBuffer *bufPtr) { return bufPtr->buf + bufPtr->nextAdded; }
inline char *RemovePoint(ChannelBuffer *bufPtr) { return bufPtr->buf + bufPtr->nextRemoved; }

/* One layer of a channel stack. */
struct Channel {
    ChannelState *state;
    Rux_ClientData instanceData;
    const Rux_ChannelType *typePtr; /* null once the layer is closed */
    Channel *downChanPtr;
    Channel *upChanPtr;
    ChannelBuffer *inQueueHead; /* input held when a layer was stacked here */
    ChannelBuffer *inQueueTail;
};

struct CloseCallback {
    Rux_CloseProc *proc;
    Rux_ClientData clientData;
    CloseCallback *nextPtr;
};

struct ChannelHandler {
    Channel *chanPtr;
    int mask;
    Rux_ChannelProc *proc;
    Rux_ClientData clientData;
    ChannelHandler *nextPtr;
};

struct EventScriptRecord {
    Channel *chanPtr;
    Rux_Obj *scriptPtr;
    Rux_Interp *interp;
    int mask;
    EventScriptRecord *nextPtr;
};

/* One running delivery of events: the handler it will call next. */
struct NextChannelHandler {
    ChannelHandler *nextHandlerPtr;
    NextChannelHandler *nestedHandlerPtr;
};

struct ChannelState {
    char *channelName;
    int flags;
    Rux_Encoding encoding;
    Rux_EncodingState inputEncodingState;
    int inputEncodingFlags;
    Rux_EncodingState outputEncodingState;
    int outputEncodingFlags;
    int inputTranslation;
    int outputTranslation;
    int inEofChar;
    int outEofChar;
    int unreportedError;
    int refCount;
    CloseCallback *closeCbPtr;
    char *outputStage;
    ChannelBuffer *curOutPtr;
    ChannelBuffer *outQueueHead;
    ChannelBuffer *outQueueTail;
    ChannelBuffer *saveInBufPtr;
    ChannelBuffer *inQueueHead;
    ChannelBuffer *inQueueTail;
    ChannelHandler *chPtr;
    int interestMask;
    EventScriptRecord *scriptRecordPtr;
    int bufSize;
    Rux_TimerToken timer;
    CopyState *csPtrR;
    CopyState *csPtrW;
    Channel *topChanPtr;
    Channel *bottomChanPtr;
    ChannelState *nextCSPtr;
    Rux_ThreadId managingThread;
    Rux_Obj *chanMsg;
    Rux_Obj *unreportedMsg;
};

/* ChannelState.flags beside RUX_READABLE and RUX_WRITABLE. */
#define CHANNEL_NONBLOCKING (1 << 3)
#define CHANNEL_LINEBUFFERED (1 << 4)
#define CHANNEL_UNBUFFERED (1 << 5)
#define BUFFER_READY (1 << 6)
#define BG_FLUSH_SCHEDULED (1 << 7)
#define CHANNEL_CLOSED (1 << 8)
#define CHANNEL_EOF (1 << 9)
#define CHANNEL_STICKY_EOF (1 << 10)
#define CHANNEL_BLOCKED (1 << 11)
#define INPUT_SAW_CR (1 << 12)
#define CHANNEL_DEAD (1 << 13)
#define CHANNEL_NEED_MORE_DATA (1 << 14)
#define INPUT_NEED_NL (1 << 15)
#define CHANNEL_INCLOSE (1 << 19)
#define CHANNEL_TAINTED (1 << 20)
#define CHANNEL_CLOSEDWRITE (1 << 21)

/* Raw access by a transformation, beside the directions of
 * CheckChannelErrors. */
#define CHANNEL_RAW_MODE (1 << 16)

/* End-of-line translations. */
#define RUX_TRANSLATE_AUTO 0
#define RUX_TRANSLATE_CR 1
#define RUX_TRANSLATE_LF 2
#define RUX_TRANSLATE_CRLF 3

#define CHANNEL_MAX_BUFFER_SIZE (1024 * 1024)
#define CHANNEL_DEFAULT_BUFFER_SIZE 4096

inline bool GotFlag(const ChannelState *statePtr, int flag) { return (statePtr->flags & flag) != 0; }
inline void SetFlag(ChannelState *statePtr, int flag) { statePtr->flags |= flag; }
inline void ResetFlag(ChannelState *statePtr, int flag) { statePtr->flags &= ~flag; }

// Forgets an end of file met before: input goes on, and the decoder waits
// for the rest of a character split across reads again instead of taking
// its first bytes as the end of the input.
inline void ResetEof(ChannelState *statePtr, int flags) {
    statePtr->flags &= ~(CHANNEL_EOF | flags);
    statePtr->inputEncodingFlags &= ~RUX_ENCODING_LAST;
}

inline Channel *AsChannel(Rux_Channel chan) { return reinterpret_cast<Channel *>(chan); }
inline Rux_Channel AsHandle(Channel *chanPtr) { return reinterpret_cast<Rux_Channel>(chanPtr); }

/* Per-thread record of the channel core. */
struct ChannelThreadData {
    NextChannelHandler *nestedHandlerPtr;
    ChannelState *firstCSPtr;
    Rux_Channel stdinChannel;
    int stdinInitialized;
    Rux_Channel stdoutChannel;
    int stdoutInitialized;
    Rux_Channel stderrChannel;
    int stderrInitialized;
    Rux_Encoding binaryEncoding;
};

ChannelThreadData *RuxChannelThreadData();

/* The interpreter's table of registered channels, made (with the standard
 * channels) on first use. */
Rux_HashTable *GetChannelTable(Rux_Interp *interp);

/* Driver calls (channel.cpp). */
int ChanClose(Channel *chanPtr, Rux_Interp *interp);
int ChanCloseHalf(Channel *chanPtr, Rux_Interp *interp, int flags);
int ChanRead(Channel *chanPtr, char *dst, int dstSize, int *errnoPtr);
Rux_WideInt ChanSeek(Channel *chanPtr, Rux_WideInt offset, int mode, int *errnoPtr);
void ChanThreadAction(Channel *chanPtr, int action);
void ChanWatch(Channel *chanPtr, int mask);
int ChanWrite(Channel *chanPtr, const char *src, int srcLen, int *errnoPtr);

/* Records, buffers, flushing (channel.cpp). */
ChannelBuffer *AllocChannelBuffer(int length);
void RecycleBuffer(ChannelState *statePtr, ChannelBuffer *bufPtr, int mustDiscard);
void DiscardOutputQueued(ChannelState *statePtr);
int CheckForDeadChannel(Rux_Interp *interp, ChannelState *statePtr);
int FlushChannel(Rux_Interp *interp, Channel *chanPtr, int calledFromAsyncFlush);
int StackSetBlockMode(Channel *chanPtr, int mode);
int SetBlockMode(Rux_Interp *interp, Channel *chanPtr, int mode);
void UpdateInterest(Channel *chanPtr);

/* Output (chanout.cpp). */
int CheckChannelErrors(ChannelState *statePtr, int direction);
int WriteChars(Channel *chanPtr, const char *src, int srcLen);
int WriteBytes(Channel *chanPtr, const char *src, int srcLen);
int DoWrite(Channel *chanPtr, const char *src, int srcLen);
int DoWriteChars(Channel *chanPtr, const char *src, int len);
int WillWrite(Channel *chanPtr);
int WillRead(Channel *chanPtr);

/* Input (chanin.cpp). */
void DiscardInputQueued(ChannelState *statePtr, int discardSavedBuffers);
int DoRead(Channel *chanPtr, char *dst, int bytesToRead, int allowShortReads);
int DoReadChars(Channel *chanPtr, Rux_Obj *objPtr, int toRead, int appendFlag);

/* A running copy from one channel to another (chancopy.cpp).  The input's
 * state points here through csPtrR, the output's through csPtrW. */
struct CopyState {
    Rux_Channel readPtr;
    Rux_Channel writePtr;
    int readFlags;  /* the input's flags before the copy changed its mode */
    int writeFlags; /* the output's, before its mode and buffering changed */
    Rux_WideInt toRead; /* -1: until end of file */
    Rux_WideInt total;
    Rux_Interp *interp;
    Rux_Obj *cmdPtr; /* null for a synchronous copy */
    int bufSize;
    /* The zero-size background copy's pending completion, cancelled when a
     * channel closes first. */
    Rux_TimerToken zeroTimer;
    /* The decoded characters of a copy between different encodings; null
     * when bytes are copied as they are. */
    Rux_Obj *scratchPtr;
    char buffer[1];
};

void StopCopy(CopyState *csPtr);

/* Error passing (channames.cpp). */
void CleanupChannelHandlers(Rux_Interp *interp, Channel *chanPtr);

/* Stacks a transformation whose every step is a call of the command prefix
 * with an operation name and bytes. */
RUX_INT_EXTERN int RuxChannelTransform(Rux_Interp *interp, Rux_Channel chan,
                                       Rux_Obj *cmdObjPtr);

/* ------------------------------------------------ processes and pipelines */

/* The pieces, joined, as the result when there is an interpreter: the
 * process and socket calls may be made without one. */
inline void RuxSetResultIfInterp(Rux_Interp *interp,
                                 std::initializer_list<std::string_view> pieces) {
    if (interp != nullptr) {
        RuxSetResultPieces(interp, pieces);
    }
}

/* A native file is its descriptor plus one, so that null means none. */
inline int RuxFileDescriptor(RuxFile file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1;
}
inline RuxFile RuxFileOfDescriptor(int fd) {
    return reinterpret_cast<RuxFile>(static_cast<intptr_t>(fd) + 1);
}

/* The platform's half (unix/).  Every descriptor they make is close-on-exec
 * from the call that makes it; a failure leaves the system error set. */
RUX_INT_EXTERN RuxFile RuxpMakeFile(Rux_Channel channel, int direction);
RUX_INT_EXTERN RuxFile RuxpOpenFile(const char *fname, int mode);
RUX_INT_EXTERN RuxFile RuxpCreateTempFile(const char *contents);
/* A fresh name for a temporary file, with one reference, or null. */
RUX_INT_EXTERN Rux_Obj *RuxpTempFileName(void);
/* 1, or 0 on failure. */
RUX_INT_EXTERN int RuxpCreatePipe(RuxFile *readPipe, RuxFile *writePipe);
/* Never closes descriptors 0, 1 and 2. */
RUX_INT_EXTERN int RuxpCloseFile(RuxFile file);
/* Starts one child with the three streams (a null one: the thread's
 * standard channel's); RUX_OK with its id, else RUX_ERROR and a message. */
RUX_INT_EXTERN int RuxpCreateProcess(Rux_Interp *interp, int argc,
                                     const char **argv, RuxFile inputFile,
                                     RuxFile outputFile, RuxFile errorFile,
                                     Rux_Pid *pidPtr);
/* A "pipe" channel owning the files and the array of ids. */
RUX_INT_EXTERN Rux_Channel RuxpCreateCommandChannel(RuxFile readFile,
                                                    RuxFile writeFile,
                                                    RuxFile errorFile,
                                                    int numPids,
                                                    Rux_Pid *pidPtr);
/* A pipe channel's ids become the result and are detached. */
RUX_INT_EXTERN void RuxGetAndDetachPids(Rux_Interp *interp, Rux_Channel chan);
RUX_INT_EXTERN void RuxpFinalizePipes(void);

/* The generic half (io/pipeline.cpp). */
RUX_INT_EXTERN int RuxCreatePipeline(Rux_Interp *interp, int argc,
                                     const char **argv, Rux_Pid **pidArrayPtr,
                                     RuxFile *inPipePtr, RuxFile *outPipePtr,
                                     RuxFile *errFilePtr);
/* Waits for the children and builds the error result from how they ended
 * and from the error channel's text (closed here); RUX_OK or RUX_ERROR. */
RUX_INT_EXTERN int RuxCleanupChildren(Rux_Interp *interp, int numPids,
                                      Rux_Pid *pidPtr, Rux_Channel errorChan);

/* ------------------------------------------------------------- sockets */

/* A port number or a service name of the protocol; RUX_OK or RUX_ERROR. */
RUX_INT_EXTERN int RuxpHasSockets(Rux_Interp *interp);
RUX_INT_EXTERN int RuxSockMinimumBuffers(void *sock, int size);
RUX_INT_EXTERN int RuxSockGetPort(Rux_Interp *interp, const char *string,
                                  const char *proto, int *portPtr);
RUX_INT_EXTERN void RuxpFinalizeSockets(void);

#endif /* RUX_IO_INT_H */
