/*
 * reflectInt.h - what script-defined channels and script-defined
 * transformations share: calling a method of the command prefix, the
 * errors a method leaves, and handing a driver call made in another thread
 * to the thread whose interpreter runs the script.
 *
 * A script runs only in the thread that made the channel or pushed the
 * transformation.  A call from another thread becomes an event of that
 * thread, and the caller waits on a condition until the event was served
 * or its counterpart (the thread, the interpreter) is gone.
 */
#ifndef RUX_REFLECT_INT_H
#define RUX_REFLECT_INT_H

#include "io/ioInt.h"

/* The head of a channel's and of a transformation's record: the words of
 * the command prefix, then the method slot, the handle and two argument
 * slots. */
struct ReflectBase {
    Rux_Interp *interp;
    Rux_ThreadId thread;
    int argc; /* prefix words plus 2 */
    Rux_Obj **argv;
    int dead;
};

void ReflectInitArgs(ReflectBase *basePtr, Rux_Obj *cmdObj, Rux_Obj *handleObj);
/* Releases the words; a second call releases nothing. */
void ReflectFreeArgs(ReflectBase *basePtr);
/* Calls "prefix method handle ?arg? ?arg?" at global level, leaving the
 * interpreter's result as it was.  With resultPtr the result (held), or
 * the marshalled error, is stored there; a code other than ok or error
 * counts as an error. */
int ReflectInvoke(ReflectBase *basePtr, const char *method, Rux_Obj *argOne, Rux_Obj *argTwo,
                  Rux_Obj **resultPtr);
/* The error of the interpreter with its return options, as one list. */
Rux_Obj *ReflectMarshallError(Rux_Interp *interp);
/* The negated system error a method's error stands for, or 0. */
int ReflectErrnoReturn(ReflectBase *basePtr, Rux_Obj *errorObj);
/* A fixed message as a value of its own. */
Rux_Obj *ReflectFixedMessage(const char *text);
/* The prefix, for messages. */
const char *ReflectPrefix(ReflectBase *basePtr, Rux_DString *dsPtr);

/* ----------------------------------------------------------------- methods */

/* A kind's methods are an enumeration in the order of its table of names;
 * a record's methods are a mask of these flags. */
constexpr int ReflectFlag(int method) { return 1 << method; }

/* The methods the "initialize" method answered, as a mask of the flags of
 * methodNames; an answer that is no list of those names leaves the
 * handler's error as the result and returns RUX_ERROR.  Releases resObj. */
int ReflectReadMethods(Rux_Interp *interp, ReflectBase *basePtr, Rux_Obj *resObj,
                       const char *const methodNames[], int *methodsPtr);

/* -------------------------------------------------------------------- maps */

/* The records of one kind by handle: a table in each interpreter (its
 * association data named assocName) and one in each thread.  baseOf turns
 * the value of an entry into the head of its record. */
struct ReflectMaps {
    const char *assocName;
    Rux_InterpDeleteProc *deleteInterpMap;
    Rux_ThreadDataKey *threadKey;
    Rux_ExitProc *deleteThreadMap;
    ReflectBase *(*baseOf)(Rux_ClientData value);
    const char *duplicatePanic;
};

/* The interpreter's table and the current thread's, made on first use. */
Rux_HashTable *ReflectInterpMap(const ReflectMaps &maps, Rux_Interp *interp);
Rux_HashTable *ReflectThreadMap(const ReflectMaps &maps);
/* Enters a new record under its handle in both tables of the current
 * thread and the record's interpreter. */
void ReflectMapsEnter(const ReflectMaps &maps, ReflectBase *basePtr, const char *name,
                      Rux_ClientData value);
/* Takes it out of both: the interpreter's only while the interpreter lives. */
void ReflectMapsLeave(const ReflectMaps &maps, ReflectBase *basePtr, const char *name);
/* For a dying interpreter: marks the records of its table dead and frees
 * the table; ReflectDropInterpRecords then takes them out of the thread's
 * table, their words released. */
void ReflectFreeInterpMap(const ReflectMaps &maps, Rux_HashTable *mapPtr);
void ReflectDropInterpRecords(const ReflectMaps &maps, Rux_Interp *interp);
/* For an ending thread: marks the records of its table dead, releases
 * their words and frees the table. */
void ReflectFreeThreadMap(const ReflectMaps &maps);

/* --------------------------------------------------------------- forwarding */

struct ForwardParam {
    int code; /* 0 ok, positive: error with msg, negative: negated errno */
    char *msg;
    int mustFree;
    /* input, output, read, write, drain, flush */
    char *buf;
    const char *src;
    int count;
    char *outBytes; /* bytes returned by a transformation's method */
    int outCount;
    /* seek */
    int origin;
    Rux_WideInt offset;
    /* watch, blocking */
    int mask;
    int nonblocking;
    /* options */
    const char *name;
    const char *value;
    Rux_DString *dsPtr;
    /* limit */
    int max;
};

struct ForwardingEvent;

struct ForwardingResult {
    Rux_ThreadId src;
    Rux_ThreadId dst;
    Rux_Interp *dstInterp;
    Rux_Condition done;
    int result; /* -1 pending, 0 done, 1 failed */
    ForwardingEvent *evPtr;
    ForwardingResult *prevPtr;
    ForwardingResult *nextPtr;
};

/* Serves one forwarded operation in the handler thread. */
typedef void(ForwardServeProc)(ReflectBase *basePtr, int op, ForwardParam *paramPtr);

struct ForwardingEvent {
    Rux_Event event;
    ForwardingResult *resultPtr;
    int op;
    ReflectBase *basePtr;
    ForwardParam *paramPtr;
    ForwardServeProc *serveProc;
    struct ForwardQueue *queuePtr;
    int serving; /* the handler thread is running the operation */
};

/* The pending forwards of one kind of record, under their own lock. */
struct ForwardQueue {
    Rux_Mutex mutex;
    ForwardingResult *firstPtr;
};

/* Hands the operation to the record's thread and waits for the answer. */
void ForwardOp(ForwardQueue *queuePtr, ReflectBase *basePtr, int op, ForwardParam *paramPtr,
               ForwardServeProc *serveProc);
/* Fails every pending forward bound for the interpreter (or, with a null
 * interpreter, for the current thread) with "Owner lost". */
void ForwardFailPending(ForwardQueue *queuePtr, Rux_Interp *interp);
/* Copies a method's error into the answer as text the requester frees. */
void ForwardSetObjError(ForwardParam *paramPtr, Rux_Obj *errorObj);
void ForwardSetFixedError(ForwardParam *paramPtr, const char *text);
/* Frees a message the handler thread allocated. */
void ForwardFreeMessage(ForwardParam *paramPtr);

/* Holds a channel open while one of its scripts runs: a close from inside
 * the script is refused as the core refuses a close from a close handler,
 * since the operation that called the script goes on with the channel. */
class ReflectBusy {
  public:
    explicit ReflectBusy(Rux_Channel chan)
        : statePtr_(chan != nullptr ? AsChannel(chan)->state : nullptr),
          wasClosing_(statePtr_ != nullptr && GotFlag(statePtr_, CHANNEL_INCLOSE)) {
        if (statePtr_ != nullptr) {
            SetFlag(statePtr_, CHANNEL_INCLOSE);
        }
    }
    ~ReflectBusy() {
        if (statePtr_ != nullptr && !wasClosing_) {
            ResetFlag(statePtr_, CHANNEL_INCLOSE);
        }
    }
    ReflectBusy(const ReflectBusy &) = delete;
    ReflectBusy &operator=(const ReflectBusy &) = delete;

  private:
    ChannelState *statePtr_;
    bool wasClosing_;
};

inline bool InHandlerThread(const ReflectBase *basePtr) {
    return basePtr->thread == Rux_GetCurrentThread();
}

#endif /* RUX_REFLECT_INT_H */
