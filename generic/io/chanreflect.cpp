// chanreflect.cpp - channels whose driver is a script: chan create and
// chan postevent, and the method calls, error passing and forwarding
// between threads that script-defined transformations use as well.
//
// The channel's driver operations become calls of the command prefix with
// the method name and the handle.  The script runs in the interpreter, and
// so the thread, that created the channel; from any other thread the call
// is forwarded there and the caller waits.
#include "io/reflectInt.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

// ===================================================== shared with transforms

void ReflectInitArgs(ReflectBase *basePtr, Rux_Obj *cmdObj, Rux_Obj *handleObj) {
    int listc;
    Rux_Obj **listv;
    Rux_ListObjGetElements(nullptr, cmdObj, &listc, &listv);
    // The vector holds the prefix words, the method slot, the handle and two slots for arguments.
    // For a prefix of two words argc is 4: the method goes in argv[2], the handle is argv[3], and
    // argv[4] and argv[5] take the arguments. argc leaves the argument slots out.
    basePtr->argc = listc + 2;
    basePtr->argv = reinterpret_cast<Rux_Obj **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Obj *) * static_cast<size_t>(listc + 4))));
    for (int i = 0; i < listc; i++) {
        basePtr->argv[i] = listv[i];
        Rux_IncrRefCount(listv[i]);
    }
    basePtr->argv[listc] = nullptr;
    basePtr->argv[listc + 1] = handleObj;
    Rux_IncrRefCount(handleObj);
    basePtr->argv[listc + 2] = nullptr;
    basePtr->argv[listc + 3] = nullptr;
}

void ReflectFreeArgs(ReflectBase *basePtr) {
    // After a release argc is 1, so a second call returns here and no reference is dropped twice.
    // The vector itself stays allocated; FreeReflectedChannel frees it.
    int n = basePtr->argc - 1;
    if (n <= 0) {
        return;
    }
    basePtr->argc = 1;
    // The method slot (n - 1) holds nothing between calls.
    for (int i = 0; i < n - 1; i++) {
        Rux_DecrRefCount(basePtr->argv[i]);
    }
    Rux_DecrRefCount(basePtr->argv[n]);
}

const char *ReflectPrefix(ReflectBase *basePtr, Rux_DString *dsPtr) {
    // argc - 2 leaves out the method slot and the handle, so just the command prefix is shown in
    // messages. The text lives in dsPtr, which the caller frees after using the returned pointer.
    Rux_Obj *prefixObj = Rux_NewListObj(basePtr->argc - 2, basePtr->argv);
    Rux_IncrRefCount(prefixObj);
    Rux_DStringInit(dsPtr);
    Rux_DStringAppend(dsPtr, Rux_GetString(prefixObj), -1);
    Rux_DecrRefCount(prefixObj);
    return Rux_DStringValue(dsPtr);
}

Rux_Obj *ReflectMarshallError(Rux_Interp *interp) {
    // The result is a list of option names and values followed by the message as its last element.
    // It comes back without a reference of its own, so callers that keep it take one.
    Rux_Obj *returnOpt = Rux_GetReturnOptions(interp, RUX_ERROR);
    Rux_Obj *listObj = Rux_NewListObj(0, nullptr);
    int count;
    Rux_Obj **items;
    // The options come as a dictionary; as a list they keep their order.
    Rux_IncrRefCount(returnOpt);
    Rux_ListObjGetElements(nullptr, returnOpt, &count, &items);
    Rux_ListObjReplace(nullptr, listObj, 0, 0, count, items);
    Rux_DecrRefCount(returnOpt);
    Rux_ListObjAppendElement(nullptr, listObj, Rux_GetObjResult(interp));
    return listObj;
}

Rux_Obj *ReflectFixedMessage(const char *text) { return Rux_NewStringObj(text, -1); }

namespace {

// One such block exists for each thread and each threadKey. A null mapPtr means that no table has
// been made yet.
struct ReflectThreadData {
    Rux_HashTable *mapPtr;
};

ReflectThreadData *ThreadData(const ReflectMaps &maps) {
    return static_cast<ReflectThreadData *>(
        Rux_GetThreadData(maps.threadKey, sizeof(ReflectThreadData)));
}

// Makes the table where there is none yet; true when it made one.
bool MakeMap(Rux_HashTable *&mapPtr) {
    if (mapPtr != nullptr) {
        return false;
    }
    mapPtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(mapPtr, RUX_STRING_KEYS);
    return true;
}

void RemoveFromMap(Rux_HashTable *mapPtr, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(mapPtr, name);
    if (hPtr != nullptr) {
        Rux_DeleteHashEntry(hPtr);
    }
}

} // namespace

Rux_HashTable *ReflectInterpMap(const ReflectMaps &maps, Rux_Interp *interp) {
    auto *mapPtr = static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, maps.assocName, nullptr));
    // The delete callback is registered just once, together with the table it will clean up.
    if (MakeMap(mapPtr)) {
        Rux_SetAssocData(interp, maps.assocName, maps.deleteInterpMap, mapPtr);
    }
    return mapPtr;
}

Rux_HashTable *ReflectThreadMap(const ReflectMaps &maps) {
    ReflectThreadData *tsdPtr = ThreadData(maps);
    // The exit handler is created along with the table, so a thread that never has a reflected
    // channel or transformation runs no cleanup for it.
    if (MakeMap(tsdPtr->mapPtr)) {
        Rux_CreateThreadExitHandler(maps.deleteThreadMap, nullptr);
    }
    return tsdPtr->mapPtr;
}

// A record goes into two tables: the interpreter's, used to look up names and to mark records dead
// when the interpreter goes, and the creating thread's, used for cleanup at thread exit. It must
// run in the handler's thread, since ReflectThreadMap uses the calling thread's table.
void ReflectMapsEnter(const ReflectMaps &maps, ReflectBase *basePtr, const char *name,
                      Rux_ClientData value) {
    int isNew;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(ReflectInterpMap(maps, basePtr->interp), name, &isNew);
    // The same name with the same value is accepted and simply stored again; the same name for
    // another value breaks the uniqueness of handles and ends in a panic.
    if (!isNew && Rux_GetHashValue(hPtr) != value) {
        Rux_Panic("%s", maps.duplicatePanic);
    }
    Rux_SetHashValue(hPtr, value);
    hPtr = Rux_CreateHashEntry(ReflectThreadMap(maps), name, &isNew);
    Rux_SetHashValue(hPtr, value);
}

void ReflectMapsLeave(const ReflectMaps &maps, ReflectBase *basePtr, const char *name) {
    // For a dead record the interpreter is gone or on its way out, so its table must not be looked
    // up or made anew; the thread's table is still there to clear.
    if (!basePtr->dead) {
        RemoveFromMap(ReflectInterpMap(maps, basePtr->interp), name);
    }
    RemoveFromMap(ReflectThreadMap(maps), name);
}

// Takes over the caller's reference to resObj and releases it on every path, so the caller must
// not touch resObj afterwards. A flag set is stored in methodsPtr only on success.
int ReflectReadMethods(Rux_Interp *interp, ReflectBase *basePtr, Rux_Obj *resObj,
                       const char *const methodNames[], int *methodsPtr) {
    Rux_DString prefix;
    int listc;
    Rux_Obj **listv;
    if (Rux_ListObjGetElements(nullptr, resObj, &listc, &listv) != RUX_OK) {
        RuxSetResultPieces(interp, {"chan handler \"", ReflectPrefix(basePtr, &prefix),
                                    " initialize\" returned non-list: ", Rux_GetString(resObj)});
        Rux_DStringFree(&prefix);
        Rux_DecrRefCount(resObj);
        return RUX_ERROR;
    }
    int methods = 0;
    while (listc > 0) {
        int methIndex;
        if (Rux_GetIndexFromObj(interp, listv[listc - 1], methodNames, "method", RUX_EXACT,
                                &methIndex) != RUX_OK) {
            // The lookup error is copied because RuxSetResultPieces replaces the very result that
            // the text comes from.
            std::string lookup = Rux_GetString(Rux_GetObjResult(interp));
            RuxSetResultPieces(interp, {"chan handler \"", ReflectPrefix(basePtr, &prefix),
                                        " initialize\" returned ", lookup});
            Rux_DStringFree(&prefix);
            Rux_DecrRefCount(resObj);
            return RUX_ERROR;
        }
        // The index found in methodNames becomes the flag, so a method listed twice does no harm.
        methods |= ReflectFlag(methIndex);
        listc--;
    }
    Rux_DecrRefCount(resObj);
    *methodsPtr = methods;
    return RUX_OK;
}

void ReflectFreeInterpMap(const ReflectMaps &maps, Rux_HashTable *mapPtr) {
    Rux_HashSearch search;
    // The search starts afresh each round, because the entry it stood on has just been deleted.
    // Marking the record dead stops ReflectInvoke and ForwardOp from using the interpreter later.
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(mapPtr, &search); hPtr != nullptr;
         hPtr = Rux_FirstHashEntry(mapPtr, &search)) {
        maps.baseOf(Rux_GetHashValue(hPtr))->dead = 1;
        Rux_DeleteHashEntry(hPtr);
    }
    Rux_DeleteHashTable(mapPtr);
    Rux_Free(reinterpret_cast<char *>(mapPtr));
}

void ReflectDropInterpRecords(const ReflectMaps &maps, Rux_Interp *interp) {
    Rux_HashTable *threadMapPtr = ReflectThreadMap(maps);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(threadMapPtr, &search); hPtr != nullptr;) {
        // The next entry is fetched before the current one may be deleted. This table also holds
        // records of other interpreters in the same thread, and those stay.
        Rux_HashEntry *nextPtr = Rux_NextHashEntry(&search);
        ReflectBase *basePtr = maps.baseOf(Rux_GetHashValue(hPtr));
        if (basePtr->interp == interp) {
            basePtr->dead = 1;
            ReflectFreeArgs(basePtr);
            Rux_DeleteHashEntry(hPtr);
        }
        hPtr = nextPtr;
    }
}

void ReflectFreeThreadMap(const ReflectMaps &maps) {
    ReflectThreadData *tsdPtr = ThreadData(maps);
    Rux_HashTable *mapPtr = tsdPtr->mapPtr;
    if (mapPtr == nullptr) {
        return;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(mapPtr, &search); hPtr != nullptr;
         hPtr = Rux_FirstHashEntry(mapPtr, &search)) {
        ReflectBase *basePtr = maps.baseOf(Rux_GetHashValue(hPtr));
        basePtr->dead = 1;
        ReflectFreeArgs(basePtr);
        Rux_DeleteHashEntry(hPtr);
    }
    Rux_DeleteHashTable(mapPtr);
    Rux_Free(reinterpret_cast<char *>(mapPtr));
    // Cleared so that a later ReflectThreadMap in this thread makes a new table instead of using
    // the freed one.
    tsdPtr->mapPtr = nullptr;
}

namespace {

// It has the same shape as the list from ReflectMarshallError, options first and message last, so
// callers can treat a dead handler like an error raised by the script.
const char *const deadChannelMessage =
    "-code 1 -level 0 -errorcode NONE -errorinfo {} -errorline 1 {Owner lost}";

} // namespace

// Runs one method of the handler in its interpreter, and must be called in the handler's thread.
// When resultPtr is given, it receives an object with a reference that the caller releases, on
// success the script's result and on failure a marshalled error. With a null resultPtr the outcome
// is dropped. The interpreter's own result and error state are put back either way.
int ReflectInvoke(ReflectBase *basePtr, const char *method, Rux_Obj *argOne, Rux_Obj *argTwo,
                  Rux_Obj **resultPtr) {
    if (basePtr->dead) {
        if (resultPtr != nullptr) {
            *resultPtr = Rux_NewStringObj(deadChannelMessage, -1);
            Rux_IncrRefCount(*resultPtr);
        }
        return RUX_ERROR;
    }
    Rux_Interp *interp = basePtr->interp;
    Rux_Obj *methObj = Rux_NewStringObj(method, -1);
    Rux_IncrRefCount(methObj);
    // The method fills the slot just before the handle, so the command reads as prefix, method,
    // handle, arguments.
    basePtr->argv[basePtr->argc - 2] = methObj;
    int cmdc = basePtr->argc;
    if (argOne != nullptr) {
        Rux_IncrRefCount(argOne);
        basePtr->argv[cmdc++] = argOne;
        if (argTwo != nullptr) {
            Rux_IncrRefCount(argTwo);
            basePtr->argv[cmdc++] = argTwo;
        }
    }
    // The words may be released while the script runs (the channel closed
    // from inside a method): the call works on a copy of the word vector.
    Rux_Obj *wordsObj = Rux_NewListObj(cmdc, basePtr->argv);
    Rux_IncrRefCount(wordsObj);
    int wordc;
    Rux_Obj **wordv;
    Rux_ListObjGetElements(nullptr, wordsObj, &wordc, &wordv);

    // A driver call can come in the middle of another command, so the interpreter's state is saved
    // and later restored. Rux_Preserve keeps the interpreter's memory in place should the script
    // delete it.
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    Rux_Preserve(interp);
    int result = Rux_EvalObjv(interp, wordc, wordv, RUX_EVAL_GLOBAL);
    if (resultPtr != nullptr) {
        if (result == RUX_OK) {
            *resultPtr = Rux_GetObjResult(interp);
            Rux_IncrRefCount(*resultPtr);
        } else {
            // A return code other than ok or error, such as that of a stray break, is turned into
            // an ordinary error, so callers have two outcomes to handle.
            if (result != RUX_ERROR) {
                int length;
                const char *command = Rux_GetStringFromObj(wordsObj, &length);
                Rux_ResetResult(interp);
                Rux_SetObjResult(interp, Rux_ObjPrintf("chan handler returned bad code: %d", result));
                Rux_LogCommandInfo(interp, command, command, length);
                result = RUX_ERROR;
            }
            Rux_Obj *noteObj = Rux_ObjPrintf("\n    (chan handler subcommand \"%s\")", method);
            Rux_IncrRefCount(noteObj);
            Rux_AppendObjToErrorInfo(interp, noteObj);
            Rux_DecrRefCount(noteObj);
            *resultPtr = ReflectMarshallError(interp);
            Rux_IncrRefCount(*resultPtr);
        }
    }
    Rux_RestoreInterpState(interp, state);
    Rux_Release(interp);
    Rux_DecrRefCount(wordsObj);
    if (argOne != nullptr) {
        Rux_DecrRefCount(argOne);
        if (argTwo != nullptr) {
            Rux_DecrRefCount(argTwo);
        }
    }
    Rux_DecrRefCount(methObj);
    // The script may have closed the channel and so released the words, which leaves argc at 1;
    // there is then no method slot to clear.
    if (basePtr->argc > 1) {
        basePtr->argv[basePtr->argc - 2] = nullptr;
    }
    return result;
}

// Lets a script report an errno through its error message. A negative integer is returned as it
// is, the word EAGAIN gives -EAGAIN, and everything else gives 0, which means an ordinary error.
// The interpreter serves as scratch space for unpacking the error, hence the save and restore.
int ReflectErrnoReturn(ReflectBase *basePtr, Rux_Obj *errorObj) {
    if (basePtr->dead) {
        return 0;
    }
    Rux_Interp *interp = basePtr->interp;
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    RuxUnmarshallErrorResult(interp, errorObj);
    Rux_Obj *msgObj = Rux_GetObjResult(interp);
    int code;
    int result = 0;
    if (Rux_GetIntFromObj(nullptr, msgObj, &code) == RUX_OK) {
        if (code < 0) {
            result = code;
        }
    } else if (strcmp(Rux_GetString(msgObj), "EAGAIN") == 0) {
        result = -EAGAIN;
    }
    Rux_RestoreInterpState(interp, state);
    return result;
}

// ------------------------------------------------------------- forwarding

namespace {

// What SrcExitProc needs to break off a waiting call. It lives on the stack of ForwardOp, which
// removes the exit handler before it returns.
struct SrcExitData {
    ForwardQueue *queuePtr;
    ForwardingEvent *evPtr;
    ForwardingResult *resultPtr;
};

int ForwardEventProc(Rux_Event *evGenPtr, int) {
    auto *evPtr = reinterpret_cast<ForwardingEvent *>(evGenPtr);
    ForwardQueue *queuePtr = evPtr->queuePtr;
    {
        RuxMutexGuard guard(&queuePtr->mutex);
        // A null resultPtr means that the waiter was already released by SrcExitProc or
        // ForwardFailPending. paramPtr may then point into a stack frame that is gone, so the
        // event ends without touching it.
        if (evPtr->resultPtr == nullptr) {
            return 1;
        }
        // From here ForwardFailPending leaves the operation alone, since the answer will still
        // come from this function.
        evPtr->serving = 1;
    }
    ForwardParam *paramPtr = evPtr->paramPtr;
    paramPtr->code = 0;
    paramPtr->msg = nullptr;
    paramPtr->mustFree = 0;
    // The mutex is not held while the script runs: the script may delete its interpreter, which
    // leads to ForwardFailPending, and that locks the same mutex.
    evPtr->serveProc(evPtr->basePtr, evPtr->op, paramPtr);
    RuxMutexGuard guard(&queuePtr->mutex);
    // The link is tested again because the mutex was free during the call. Clearing evPtr tells
    // SrcExitProc and ForwardFailPending that the answer has been given.
    if (evPtr->resultPtr != nullptr) {
        evPtr->resultPtr->result = 0;
        evPtr->resultPtr->evPtr = nullptr;
        Rux_ConditionNotify(&evPtr->resultPtr->done);
    }
    return 1;
}

void SrcExitProc(Rux_ClientData clientData) {
    auto *exitPtr = static_cast<SrcExitData *>(clientData);
    RuxMutexGuard guard(&exitPtr->queuePtr->mutex);
    ForwardingResult *resultPtr = exitPtr->resultPtr;
    if (resultPtr->evPtr != nullptr) {
        ForwardParam *paramPtr = resultPtr->evPtr->paramPtr;
        // The link is cut on both sides, so an event still queued for the handler's thread finds
        // no waiter and does nothing.
        resultPtr->evPtr->resultPtr = nullptr;
        resultPtr->evPtr = nullptr;
        paramPtr->code = 1;
        paramPtr->mustFree = 0;
        paramPtr->msg = const_cast<char *>("{Channel thread lost}");
    }
    resultPtr->result = 1;
    Rux_ConditionNotify(&resultPtr->done);
}

} // namespace

// Runs an operation in the handler's thread and blocks until it is answered. paramPtr carries
// arguments in and results out; it may live on the caller's stack, as the caller waits here. On
// return a code of 0 means success, and otherwise msg may need ForwardFreeMessage.
void ForwardOp(ForwardQueue *queuePtr, ReflectBase *basePtr, int op, ForwardParam *paramPtr,
               ForwardServeProc *serveProc) {
    Rux_MutexLock(&queuePtr->mutex);
    // The flag is read under the mutex that ForwardFailPending takes. DeleteReflectedChannelMap
    // sets dead before calling that function, so a request is either refused here or already in
    // the list when pending ones are failed.
    if (basePtr->dead) {
        paramPtr->code = 1;
        paramPtr->mustFree = 0;
        paramPtr->msg = const_cast<char *>("{Owner lost}");
        Rux_MutexUnlock(&queuePtr->mutex);
        return;
    }
    auto *evPtr = reinterpret_cast<ForwardingEvent *>(Rux_Alloc(sizeof(ForwardingEvent)));
    auto *resultPtr = reinterpret_cast<ForwardingResult *>(Rux_Alloc(sizeof(ForwardingResult)));
    memset(static_cast<void *>(evPtr), 0, sizeof(ForwardingEvent));
    memset(static_cast<void *>(resultPtr), 0, sizeof(ForwardingResult));
    evPtr->event.proc = ForwardEventProc;
    evPtr->resultPtr = resultPtr;
    evPtr->op = op;
    evPtr->basePtr = basePtr;
    evPtr->paramPtr = paramPtr;
    evPtr->serveProc = serveProc;
    evPtr->queuePtr = queuePtr;
    resultPtr->src = Rux_GetCurrentThread();
    resultPtr->dst = basePtr->thread;
    resultPtr->dstInterp = basePtr->interp;
    // The value -1 means still waiting. ForwardEventProc stores 0 when the operation has been
    // served, and the functions that break it off store 1.
    resultPtr->result = -1;
    resultPtr->evPtr = evPtr;
    resultPtr->nextPtr = queuePtr->firstPtr;
    if (queuePtr->firstPtr != nullptr) {
        queuePtr->firstPtr->prevPtr = resultPtr;
    }
    queuePtr->firstPtr = resultPtr;

    SrcExitData exitData{queuePtr, evPtr, resultPtr};
    Rux_CreateThreadExitHandler(SrcExitProc, &exitData);
    Rux_ThreadQueueEvent(basePtr->thread, &evPtr->event, RUX_QUEUE_TAIL);
    Rux_ThreadAlert(basePtr->thread);
    // The wait gives up the mutex while it sleeps, which lets the handler's thread proceed. The
    // loop is needed because a condition may wake up without an answer.
    while (resultPtr->result < 0) {
        Rux_ConditionWait(&resultPtr->done, &queuePtr->mutex, nullptr);
    }
    // The entry leaves the list while the mutex is still held, so ForwardFailPending cannot meet a
    // block that is about to be freed.
    if (resultPtr->prevPtr != nullptr) {
        resultPtr->prevPtr->nextPtr = resultPtr->nextPtr;
    } else {
        queuePtr->firstPtr = resultPtr->nextPtr;
    }
    if (resultPtr->nextPtr != nullptr) {
        resultPtr->nextPtr->prevPtr = resultPtr->prevPtr;
    }
    Rux_MutexUnlock(&queuePtr->mutex);
    Rux_ConditionFinalize(&resultPtr->done);
    // exitData and resultPtr are about to vanish, so the exit handler that points at them has to
    // go first. The event is not freed here, as it was handed to the event queue.
    Rux_DeleteThreadExitHandler(SrcExitProc, &exitData);
    Rux_Free(reinterpret_cast<char *>(resultPtr));
}

void ForwardFailPending(ForwardQueue *queuePtr, Rux_Interp *interp) {
    RuxMutexGuard guard(&queuePtr->mutex);
    Rux_ThreadId self = Rux_GetCurrentThread();
    for (ForwardingResult *resultPtr = queuePtr->firstPtr; resultPtr != nullptr;
         resultPtr = resultPtr->nextPtr) {
        // With an interpreter given, the requests bound for it are failed; with null, those bound
        // for the current thread.
        bool bound = interp != nullptr ? resultPtr->dstInterp == interp : resultPtr->dst == self;
        // An operation being served answers for itself: its script may be
        // what deleted the interpreter, and the answer is still written.
        if (!bound || resultPtr->evPtr == nullptr || resultPtr->evPtr->serving) {
            continue;
        }
        ForwardParam *paramPtr = resultPtr->evPtr->paramPtr;
        resultPtr->evPtr->resultPtr = nullptr;
        resultPtr->evPtr = nullptr;
        resultPtr->result = 1;
        paramPtr->code = 1;
        paramPtr->mustFree = 0;
        paramPtr->msg = const_cast<char *>("{Owner lost}");
        Rux_ConditionNotify(&resultPtr->done);
    }
}

void ForwardSetObjError(ForwardParam *paramPtr, Rux_Obj *errorObj) {
    int length;
    const char *text = Rux_GetStringFromObj(errorObj, &length);
    paramPtr->code = 1;
    paramPtr->mustFree = 1;
    // The text is copied into plain memory because the object belongs to the handler's thread
    // while the waiter reads the message in its own. The extra byte holds the terminating null.
    paramPtr->msg = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(paramPtr->msg, text, static_cast<size_t>(length) + 1);
}

// For string constants: mustFree stays 0, so ForwardFreeMessage will not try to free the text.
void ForwardSetFixedError(ForwardParam *paramPtr, const char *text) {
    paramPtr->code = 1;
    paramPtr->mustFree = 0;
    paramPtr->msg = const_cast<char *>(text);
}

void ForwardFreeMessage(ForwardParam *paramPtr) {
    if (paramPtr->mustFree && paramPtr->msg != nullptr) {
        Rux_Free(paramPtr->msg);
    }
    // Resetting the fields makes a second call harmless and leaves no pointer to freed text.
    paramPtr->msg = nullptr;
    paramPtr->mustFree = 0;
}

// ========================================================= script channels

namespace {

// The order has to match methodNames, since ReflectReadMethods turns an index in that table into a
// flag and the rest of the code tests flags by these values.
enum ChannelMethod {
    METH_BLOCKING,
    METH_CGET,
    METH_CGETALL,
    METH_CONFIGURE,
    METH_FINAL,
    METH_INIT,
    METH_READ,
    METH_SEEK,
    METH_WATCH,
    METH_WRITE,
};
const char *const methodNames[] = {"blocking", "cget",  "cgetall", "configure", "finalize",
                                   "initialize", "read", "seek",    "watch",     "write",
                                   nullptr};

// EncodeEventMask depends on this order: index 0 is read and the other is write.
const char *const eventOptions[] = {"read", "write", nullptr};

// The methods read and write are in neither set; whether they are needed depends on the mode,
// which RuxChanCreateObjCmd checks by itself.
constexpr int REQUIRED_METHODS =
    ReflectFlag(METH_INIT) | ReflectFlag(METH_FINAL) | ReflectFlag(METH_WATCH);
constexpr int OPTIONAL_METHODS = ReflectFlag(METH_BLOCKING) | ReflectFlag(METH_CGET) |
                                 ReflectFlag(METH_CGETALL) | ReflectFlag(METH_CONFIGURE) |
                                 ReflectFlag(METH_SEEK);

enum ForwardedOp {
    OP_CLOSE,
    OP_INPUT,
    OP_OUTPUT,
    OP_SEEK,
    OP_WATCH,
    OP_BLOCK,
    OP_SETOPT,
    OP_GETOPT,
    OP_GETOPTALL,
};

// The base must stay the first member, because ServeChannelOp casts a ReflectBase pointer back to
// this type. base.thread is where the script runs, while owner is the thread that now holds the
// channel and is null between removal and insertion. methods stays 0 until creation has succeeded,
// and interest is the mask last passed to the watch method.
struct ReflectedChannel {
    ReflectBase base;
    Rux_Channel chan;
    Rux_ThreadId owner;
    int methods;
    int mode;
    int interest;
};

ForwardQueue rcForwardQueue;

Rux_Mutex rcCounterMutex;
unsigned long rcCounter;

Rux_ThreadDataKey rcDataKey;

struct ReflectEvent {
    Rux_Event header;
    ReflectedChannel *rcPtr;
    int events;
};

Rux_Obj *NextHandle() {
    unsigned long handle;
    {
        // The counter is shared by the threads of the process, so handles from different
        // interpreters and threads do not collide. The first one is rc0.
        RuxMutexGuard guard(&rcCounterMutex);
        handle = rcCounter++;
    }
    return Rux_ObjPrintf("rc%lu", handle);
}

ReflectedChannel *RecordOf(Rux_Channel chan) {
    return static_cast<ReflectedChannel *>(Rux_GetChannelInstanceData(chan));
}

void FreeReflectedChannel(void *blockPtr) {
    auto *rcPtr = static_cast<ReflectedChannel *>(blockPtr);
    // Does nothing if the words were already released in the handler's thread, as DoClose does for
    // a forwarded close; the vector still has to be freed here.
    ReflectFreeArgs(&rcPtr->base);
    Rux_Free(reinterpret_cast<char *>(rcPtr->base.argv));
    Rux_Free(reinterpret_cast<char *>(rcPtr));
}

int ReflectEventRun(Rux_Event *evGenPtr, int) {
    auto *evPtr = reinterpret_cast<ReflectEvent *>(evGenPtr);
    // Runs in the owner's thread, where RuxChanPostEventObjCmd queued the event. ReflectClose
    // deletes the queued events before it frees the record, so rcPtr still points to a live one.
    Rux_NotifyChannel(evPtr->rcPtr->chan, evPtr->events);
    return 1;
}

int ReflectEventDelete(Rux_Event *evGenPtr, Rux_ClientData clientData) {
    // The proc is compared first, as the cast below is valid just for events of this kind. A null
    // clientData then selects every one of them, and a record selects its own.
    if (evGenPtr->proc != ReflectEventRun) {
        return 0;
    }
    auto *evPtr = reinterpret_cast<ReflectEvent *>(evGenPtr);
    return clientData == nullptr || evPtr->rcPtr == clientData;
}

void DeleteReflectedChannelMap(Rux_ClientData clientData, Rux_Interp *interp);
void DeleteThreadReflectedChannelMap(Rux_ClientData);

ReflectBase *ChannelBase(Rux_ClientData value) {
    return &RecordOf(static_cast<Rux_Channel>(value))->base;
}

// The map's values are the channels, as chan postevent looks them up.
constexpr ReflectMaps kChannelMaps = {"ReflectedChannelMap",
                                      DeleteReflectedChannelMap,
                                      &rcDataKey,
                                      DeleteThreadReflectedChannelMap,
                                      ChannelBase,
                                      "RuxChanCreateObjCmd: duplicate channel names"};

void DeleteReflectedChannelMap(Rux_ClientData clientData, Rux_Interp *interp) {
    // The order matters. The records are marked dead first, so new requests are refused; then the
    // waiting ones are failed; and last the words are released, while the interpreter's thread is
    // still the one running.
    ReflectFreeInterpMap(kChannelMaps, static_cast<Rux_HashTable *>(clientData));
    ForwardFailPending(&rcForwardQueue, interp);
    ReflectDropInterpRecords(kChannelMaps, interp);
}

void DeleteThreadReflectedChannelMap(Rux_ClientData) {
    // Threads waiting for an answer from this one are released first, as it will serve no more
    // events.
    ForwardFailPending(&rcForwardQueue, nullptr);
    Rux_DeleteEvents(ReflectEventDelete, nullptr);
    ReflectFreeThreadMap(kChannelMaps);
}

Rux_Obj *DecodeEventMask(int mask) {
    // Gives the mask in the form of a list that a script can read, with an empty string for no
    // events.
    const char *text;
    switch (mask & (RUX_READABLE | RUX_WRITABLE)) {
    case RUX_READABLE | RUX_WRITABLE:
        text = "read write";
        break;
    case RUX_READABLE:
        text = "read";
        break;
    case RUX_WRITABLE:
        text = "write";
        break;
    default:
        text = "";
        break;
    }
    return Rux_NewStringObj(text, -1);
}

int EncodeEventMask(Rux_Interp *interp, const char *objName, Rux_Obj *obj, int *maskPtr) {
    int listc;
    Rux_Obj **listv;
    if (Rux_ListObjGetElements(interp, obj, &listc, &listv) != RUX_OK) {
        return RUX_ERROR;
    }
    // An empty list is refused, so a mask returned with RUX_OK has at least one bit set. Repeated
    // names merely set the same bit again.
    if (listc < 1) {
        RuxSetResultPieces(interp, {"bad ", objName, " list: is empty"});
        return RUX_ERROR;
    }
    int events = 0;
    while (listc > 0) {
        int evIndex;
        if (Rux_GetIndexFromObj(interp, listv[listc - 1], eventOptions, objName, 0, &evIndex) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        events |= evIndex == 0 ? RUX_READABLE : RUX_WRITABLE;
        listc--;
    }
    *maskPtr = events;
    return RUX_OK;
}

void SetChannelErrorText(ReflectedChannel *rcPtr, const char *text) {
    // The fixed texts are written in braces so that each forms a single list element: a marshalled
    // error with a message and no options.
    Rux_SetChannelError(rcPtr->chan, ReflectFixedMessage(text));
}

// Turns a forwarded answer of input or output back into the driver's.
int ForwardedCount(ReflectedChannel *rcPtr, ForwardParam *p, int *errorCodePtr) {
    if (p->code == 0) {
        return p->count;
    }
    // A negative code is an errno passed with its sign turned, so -EAGAIN becomes EAGAIN. A
    // positive code means that msg holds a marshalled error, which is left on the channel while
    // the driver reports EINVAL.
    if (p->code < 0) {
        *errorCodePtr = -p->code;
    } else {
        Rux_SetChannelError(rcPtr->chan, Rux_NewStringObj(p->msg, -1));
        *errorCodePtr = EINVAL;
    }
    ForwardFreeMessage(p);
    return -1;
}

// ------------------------------------------------------ the operations, here

int DoInput(ReflectedChannel *rcPtr, char *buf, int toRead, int *errorCodePtr, ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    Rux_Obj *resObj;
    int result;
    if (ReflectInvoke(&rcPtr->base, "read", Rux_NewIntObj(toRead), nullptr, &resObj) != RUX_OK) {
        int code = ReflectErrnoReturn(&rcPtr->base, resObj);
        if (code < 0) {
            *errorCodePtr = -code;
            if (fp != nullptr) {
                fp->code = code;
            }
        } else if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else {
            Rux_SetChannelError(rcPtr->chan, resObj);
            *errorCodePtr = EINVAL;
        }
        result = -1;
    } else {
        int bytec;
        unsigned char *bytev = Rux_GetByteArrayFromObj(resObj, &bytec);
        // The caller's buffer has room for toRead bytes, so a longer answer is refused as a whole
        // rather than cut, which would lose data unnoticed. A shorter one is fine.
        if (bytec > toRead) {
            if (fp != nullptr) {
                ForwardSetFixedError(fp, "{read delivered more than requested}");
            } else {
                SetChannelErrorText(rcPtr, "{read delivered more than requested}");
                *errorCodePtr = EINVAL;
            }
            result = -1;
        } else {
            if (bytec > 0) {
                memcpy(buf, bytev, static_cast<size_t>(bytec));
            }
            result = bytec;
        }
    }
    Rux_DecrRefCount(resObj);
    return result;
}

int DoOutput(ReflectedChannel *rcPtr, const char *buf, int toWrite, int *errorCodePtr,
             ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    Rux_Obj *bufObj = Rux_NewByteArrayObj(reinterpret_cast<const unsigned char *>(buf), toWrite);
    Rux_Obj *resObj;
    int result = -1;
    const char *fixed = nullptr;
    if (ReflectInvoke(&rcPtr->base, "write", bufObj, nullptr, &resObj) != RUX_OK) {
        int code = ReflectErrnoReturn(&rcPtr->base, resObj);
        if (code < 0) {
            *errorCodePtr = -code;
            if (fp != nullptr) {
                fp->code = code;
            }
        } else if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else {
            Rux_SetChannelError(rcPtr->chan, resObj);
            *errorCodePtr = EINVAL;
        }
        Rux_DecrRefCount(resObj);
        return -1;
    }
    int written;
    // Parsing the number may leave an error in the interpreter. The state is saved before and
    // restored after, with the error marshalled in between, since restoring wipes it out.
    Rux_InterpState state = Rux_SaveInterpState(rcPtr->base.interp, RUX_OK);
    if (Rux_GetIntFromObj(rcPtr->base.interp, resObj, &written) != RUX_OK) {
        Rux_Obj *errorObj = ReflectMarshallError(rcPtr->base.interp);
        Rux_IncrRefCount(errorObj);
        Rux_RestoreInterpState(rcPtr->base.interp, state);
        if (fp != nullptr) {
            ForwardSetObjError(fp, errorObj);
        } else {
            Rux_SetChannelError(rcPtr->chan, errorObj);
            *errorCodePtr = EINVAL;
        }
        Rux_DecrRefCount(errorObj);
        Rux_DecrRefCount(resObj);
        return -1;
    }
    Rux_RestoreInterpState(rcPtr->base.interp, state);
    Rux_DecrRefCount(resObj);
    // The script has to report progress: for a write of 10 bytes the accepted answers are 1 to 10,
    // and 0 passes just for an empty write.
    if (written == 0 && toWrite > 0) {
        fixed = "{write wrote nothing}";
    } else if (written > toWrite || written < 0) {
        fixed = "{write wrote more than requested}";
    } else {
        result = written;
    }
    if (fixed != nullptr) {
        if (fp != nullptr) {
            ForwardSetFixedError(fp, fixed);
        } else {
            SetChannelErrorText(rcPtr, fixed);
            *errorCodePtr = EINVAL;
        }
    }
    return result;
}

Rux_WideInt DoSeek(ReflectedChannel *rcPtr, Rux_WideInt offset, int seekMode, int *errorCodePtr,
                   ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    // Indexed by the seek mode, so the order is that of SEEK_SET, SEEK_CUR and SEEK_END with the
    // values 0, 1 and 2.
    static const char *const bases[] = {"start", "current", "end"};
    Rux_Obj *offObj = Rux_NewWideIntObj(offset);
    Rux_Obj *baseObj = Rux_NewStringObj(seekMode >= 0 && seekMode <= 2 ? bases[seekMode] : "start", -1);
    Rux_Obj *resObj;
    Rux_Obj *errorObj = nullptr;
    const char *fixed = nullptr;
    Rux_WideInt newLoc = -1;
    if (ReflectInvoke(&rcPtr->base, "seek", offObj, baseObj, &resObj) != RUX_OK) {
        errorObj = resObj;
    } else {
        Rux_InterpState state = Rux_SaveInterpState(rcPtr->base.interp, RUX_OK);
        if (Rux_GetWideIntFromObj(rcPtr->base.interp, resObj, &newLoc) != RUX_OK) {
            errorObj = ReflectMarshallError(rcPtr->base.interp);
            Rux_IncrRefCount(errorObj);
            Rux_DecrRefCount(resObj);
            newLoc = -1;
        } else {
            Rux_DecrRefCount(resObj);
            // A position below zero cannot be passed on, as -1 is the driver's sign of failure.
            if (newLoc < 0) {
                fixed = "{Tried to seek before origin}";
                newLoc = -1;
            }
        }
        Rux_RestoreInterpState(rcPtr->base.interp, state);
    }
    // At most one of errorObj and fixed is set here. errorObj holds a reference whether it came
    // from ReflectInvoke or from the marshalling above, so one release covers both.
    if (errorObj != nullptr) {
        if (fp != nullptr) {
            ForwardSetObjError(fp, errorObj);
        } else {
            Rux_SetChannelError(rcPtr->chan, errorObj);
            *errorCodePtr = EINVAL;
        }
        Rux_DecrRefCount(errorObj);
    } else if (fixed != nullptr) {
        if (fp != nullptr) {
            ForwardSetFixedError(fp, fixed);
        } else {
            SetChannelErrorText(rcPtr, fixed);
            *errorCodePtr = EINVAL;
        }
    }
    return newLoc;
}

void DoWatch(ReflectedChannel *rcPtr, int mask) {
    mask &= rcPtr->mode;
    // The script is called just when the mask really changes. Directions the channel was not
    // opened for are removed first, so asking for them does not count as a change.
    if (mask == rcPtr->interest) {
        return;
    }
    // Stored before the script runs, because the watch method may itself call chan postevent,
    // which checks events against this field.
    rcPtr->interest = mask;
    ReflectBusy busy(rcPtr->chan);
    ReflectInvoke(&rcPtr->base, "watch", DecodeEventMask(mask), nullptr, nullptr);
}

int DoBlock(ReflectedChannel *rcPtr, int nonblocking, ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    Rux_Obj *resObj;
    // The script's argument has the opposite sense of the driver's: it is true when the channel is
    // to block.
    int code = ReflectInvoke(&rcPtr->base, "blocking", Rux_NewBooleanObj(!nonblocking), nullptr, &resObj);
    int result = 0;
    if (code != RUX_OK) {
        if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else {
            Rux_SetChannelError(rcPtr->chan, resObj);
        }
        result = EINVAL;
    }
    Rux_DecrRefCount(resObj);
    return result;
}

// Option errors go to the interpreter directly; forwarded, as text.
int DoSetOption(ReflectedChannel *rcPtr, Rux_Interp *interp, const char *name, const char *value,
                ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    Rux_Obj *resObj;
    int code = ReflectInvoke(&rcPtr->base, "configure", Rux_NewStringObj(name, -1),
                             Rux_NewStringObj(value, -1), &resObj);
    if (code != RUX_OK) {
        if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else {
            RuxUnmarshallErrorResult(interp, resObj);
        }
    }
    Rux_DecrRefCount(resObj);
    return code;
}

int DoGetOption(ReflectedChannel *rcPtr, Rux_Interp *interp, const char *name, Rux_DString *dsPtr,
                ForwardParam *fp) {
    ReflectBusy busy(rcPtr->chan);
    Rux_Obj *resObj;
    // With a name, the value of that one option is appended. Without one, cgetall has to give a
    // list of names and values, which is appended to what dsPtr already holds.
    if (name != nullptr) {
        int code = ReflectInvoke(&rcPtr->base, "cget", Rux_NewStringObj(name, -1), nullptr, &resObj);
        if (code != RUX_OK) {
            if (fp != nullptr) {
                ForwardSetObjError(fp, resObj);
            } else {
                RuxUnmarshallErrorResult(interp, resObj);
            }
        } else {
            RuxDStringAppendObj(dsPtr, resObj);
        }
        Rux_DecrRefCount(resObj);
        return code;
    }
    int code = ReflectInvoke(&rcPtr->base, "cgetall", nullptr, nullptr, &resObj);
    if (code != RUX_OK) {
        if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else {
            RuxUnmarshallErrorResult(interp, resObj);
        }
        Rux_DecrRefCount(resObj);
        return code;
    }
    int listc;
    Rux_Obj **listv;
    if (Rux_ListObjGetElements(interp, resObj, &listc, &listv) != RUX_OK) {
        Rux_DecrRefCount(resObj);
        // In a local call Rux_ListObjGetElements has already left its message in interp; a
        // forwarded call has no interpreter, so a fixed text goes back instead.
        if (fp != nullptr) {
            ForwardSetFixedError(fp, "{Expected a list}");
        }
        return RUX_ERROR;
    }
    // Names and values come in pairs, so an answer such as {-a 1 -b}, with 3 elements, is refused
    // before anything is appended.
    if (listc % 2 != 0) {
        Rux_DecrRefCount(resObj);
        if (fp != nullptr) {
            Rux_Obj *msgObj = Rux_ObjPrintf("{Expected list with even number of elements, got %d %s instead}",
                                            listc, listc == 1 ? "element" : "elements");
            Rux_IncrRefCount(msgObj);
            int length;
            const char *text = Rux_GetStringFromObj(msgObj, &length);
            fp->code = 1;
            fp->mustFree = 1;
            fp->msg = Rux_Alloc(static_cast<unsigned>(length + 1));
            memcpy(fp->msg, text, static_cast<size_t>(length) + 1);
            Rux_DecrRefCount(msgObj);
        } else if (interp != nullptr) {
            Rux_ResetResult(interp);
            Rux_SetObjResult(interp,
                             Rux_ObjPrintf("Expected list with even number of elements, got %d element%s instead",
                                           listc, listc == 1 ? "" : "s"));
        }
        return RUX_ERROR;
    }
    int length;
    const char *text = Rux_GetStringFromObj(resObj, &length);
    if (length > 0) {
        // The space separates the pairs from options already in the string. An empty list adds
        // nothing, not even the space.
        Rux_DStringAppend(dsPtr, " ", 1);
        Rux_DStringAppend(dsPtr, text, length);
    }
    Rux_DecrRefCount(resObj);
    return RUX_OK;
}

int DoClose(ReflectedChannel *rcPtr, Rux_Interp *interp, ForwardParam *fp) {
    Rux_Obj *resObj;
    int code = ReflectInvoke(&rcPtr->base, "finalize", nullptr, nullptr, &resObj);
    if (code != RUX_OK) {
        if (fp != nullptr) {
            ForwardSetObjError(fp, resObj);
        } else if (interp != nullptr) {
            Rux_SetChannelErrorInterp(interp, resObj);
        }
    }
    Rux_DecrRefCount(resObj);
    // The names are removed even when finalize failed. This comes after the call because the
    // script may delete the interpreter, and ReflectMapsLeave has to see the dead flag that
    // results.
    ReflectMapsLeave(kChannelMaps, &rcPtr->base, Rux_GetChannelName(rcPtr->chan));
    // The words are objects of the handler's thread, while the closing thread frees the record.
    // They are released here, and FreeReflectedChannel then finds argc at 1 and leaves them alone.
    if (fp != nullptr) {
        ReflectFreeArgs(&rcPtr->base);
    }
    return code == RUX_OK ? 0 : EINVAL;
}

// Runs in the handler's thread on behalf of ForwardOp. The waiting thread's buffers and strings
// are used directly through p, as that thread is blocked meanwhile. count and offset carry the
// request in and the answer out; failures are told by p->code, so the results of the other
// operations can be dropped.
void ServeChannelOp(ReflectBase *basePtr, int op, ForwardParam *p) {
    auto *rcPtr = reinterpret_cast<ReflectedChannel *>(basePtr);
    int errorCode = 0;
    switch (op) {
    case OP_CLOSE:
        DoClose(rcPtr, nullptr, p);
        break;
    case OP_INPUT:
        p->count = DoInput(rcPtr, p->buf, p->count, &errorCode, p);
        break;
    case OP_OUTPUT:
        p->count = DoOutput(rcPtr, p->src, p->count, &errorCode, p);
        break;
    case OP_SEEK:
        p->offset = DoSeek(rcPtr, p->offset, p->origin, &errorCode, p);
        break;
    case OP_WATCH:
        DoWatch(rcPtr, p->mask);
        break;
    case OP_BLOCK:
        DoBlock(rcPtr, p->nonblocking, p);
        break;
    case OP_SETOPT:
        DoSetOption(rcPtr, nullptr, p->name, p->value, p);
        break;
    case OP_GETOPT:
        DoGetOption(rcPtr, nullptr, p->name, p->dsPtr, p);
        break;
    case OP_GETOPTALL:
        DoGetOption(rcPtr, nullptr, nullptr, p->dsPtr, p);
        break;
    default:
        Rux_Panic("Bad operation code in ForwardProc");
    }
}

ForwardParam NewParam() {
    ForwardParam p;
    // Zeroed fields mean success and no message, so ForwardFreeMessage has nothing to free unless
    // an error was set.
    memset(&p, 0, sizeof(p));
    return p;
}

// ------------------------------------------------------------------ driver

int ReflectClose(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (RuxInThreadExit()) {
        // During thread exit a handler in another thread still gets its finalize call, but its
        // error is dropped and the close reports success. For a handler in the exiting thread no
        // script is run.
        if (!InHandlerThread(&rcPtr->base)) {
            ForwardParam p = NewParam();
            ForwardOp(&rcForwardQueue, &rcPtr->base, OP_CLOSE, &p, ServeChannelOp);
            Rux_DeleteEvents(ReflectEventDelete, rcPtr);
            ForwardFreeMessage(&p);
        }
        Rux_EventuallyFree(rcPtr, FreeReflectedChannel);
        return 0;
    }
    // No methods means that creation failed before the record entered the maps, so there is
    // neither a finalize call to make nor a name to remove.
    if (rcPtr->methods == 0) {
        Rux_EventuallyFree(rcPtr, FreeReflectedChannel);
        return 0;
    }
    if (InHandlerThread(&rcPtr->base)) {
        // The record is held during the call, because the script may reach code that gives it up;
        // Rux_EventuallyFree then waits for the release.
        Rux_Preserve(rcPtr);
        int result = DoClose(rcPtr, interp, nullptr);
        Rux_Release(rcPtr);
        Rux_EventuallyFree(rcPtr, FreeReflectedChannel);
        return result;
    }
    ForwardParam p = NewParam();
    ForwardOp(&rcForwardQueue, &rcPtr->base, OP_CLOSE, &p, ServeChannelOp);
    // Events posted to this thread hold a bare pointer to the record. The forwarded close has
    // taken the channel out of the maps, so no new ones can be posted, and those still queued are
    // deleted before the record is freed.
    Rux_DeleteEvents(ReflectEventDelete, rcPtr);
    Rux_EventuallyFree(rcPtr, FreeReflectedChannel);
    if (p.code != 0) {
        if (interp != nullptr) {
            Rux_SetChannelErrorInterp(interp, Rux_NewStringObj(p.msg, -1));
        }
        ForwardFreeMessage(&p);
        return EINVAL;
    }
    return 0;
}

int ReflectInput(Rux_ClientData clientData, char *buf, int toRead, int *errorCodePtr) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    // All channels have an input procedure in their type, so a handler without a read method is
    // turned away here, before any switch of thread.
    if (!(rcPtr->methods & ReflectFlag(METH_READ))) {
        SetChannelErrorText(rcPtr, "{read not supported by Rux driver}");
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.buf = buf;
        p.count = toRead;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_INPUT, &p, ServeChannelOp);
        return ForwardedCount(rcPtr, &p, errorCodePtr);
    }
    // A read method may close its own channel; the hold keeps rcPtr valid until the call is over.
    Rux_Preserve(rcPtr);
    int result = DoInput(rcPtr, buf, toRead, errorCodePtr, nullptr);
    Rux_Release(rcPtr);
    return result;
}

int ReflectOutput(Rux_ClientData clientData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!(rcPtr->methods & ReflectFlag(METH_WRITE))) {
        SetChannelErrorText(rcPtr, "{write not supported by Rux driver}");
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.src = buf;
        p.count = toWrite;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_OUTPUT, &p, ServeChannelOp);
        return ForwardedCount(rcPtr, &p, errorCodePtr);
    }
    Rux_Preserve(rcPtr);
    int result = DoOutput(rcPtr, buf, toWrite, errorCodePtr, nullptr);
    Rux_Release(rcPtr);
    return result;
}

Rux_WideInt ReflectSeekWide(Rux_ClientData clientData, Rux_WideInt offset, int seekMode,
                            int *errorCodePtr) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.offset = offset;
        p.origin = seekMode;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_SEEK, &p, ServeChannelOp);
        // The only failures of a forwarded seek are messages, since DoSeek sends back no errno,
        // and they all become EINVAL.
        if (p.code != 0) {
            Rux_SetChannelError(rcPtr->chan, Rux_NewStringObj(p.msg, -1));
            ForwardFreeMessage(&p);
            *errorCodePtr = EINVAL;
            return -1;
        }
        return p.offset;
    }
    Rux_Preserve(rcPtr);
    Rux_WideInt result = DoSeek(rcPtr, offset, seekMode, errorCodePtr, nullptr);
    Rux_Release(rcPtr);
    return result;
}

int ReflectSeek(Rux_ClientData clientData, long offset, int seekMode, int *errorCodePtr) {
    return static_cast<int>(ReflectSeekWide(clientData, offset, seekMode, errorCodePtr));
}

void ReflectWatch(Rux_ClientData clientData, int mask) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.mask = mask;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_WATCH, &p, ServeChannelOp);
        // The driver's watch procedure has no way to report an error, so a message, such as that
        // of a lost owner, is just freed.
        ForwardFreeMessage(&p);
        return;
    }
    Rux_Preserve(rcPtr);
    DoWatch(rcPtr, mask);
    Rux_Release(rcPtr);
}

int ReflectBlock(Rux_ClientData clientData, int nonblocking) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.nonblocking = nonblocking;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_BLOCK, &p, ServeChannelOp);
        if (p.code != 0) {
            Rux_SetChannelError(rcPtr->chan, Rux_NewStringObj(p.msg, -1));
            ForwardFreeMessage(&p);
            return EINVAL;
        }
        return 0;
    }
    Rux_Preserve(rcPtr);
    int result = DoBlock(rcPtr, nonblocking, nullptr);
    Rux_Release(rcPtr);
    return result;
}

void ReflectThread(Rux_ClientData clientData, int action) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    // The owner decides how chan postevent delivers: directly if it is the handler's thread,
    // through the queue if it is another, and not at all while it is null.
    switch (action) {
    case RUX_CHANNEL_THREAD_INSERT:
        rcPtr->owner = Rux_GetCurrentThread();
        break;
    case RUX_CHANNEL_THREAD_REMOVE:
        rcPtr->owner = nullptr;
        break;
    default:
        Rux_Panic("Unknown thread action code.");
    }
}

int ForwardedOptionCode(Rux_Interp *interp, ForwardParam *p) {
    if (p->code == 0) {
        return RUX_OK;
    }
    // The message crosses threads as text and is made into an object again here, so that interp,
    // in the calling thread, gets the full error with its options.
    Rux_Obj *msgObj = Rux_NewStringObj(p->msg, -1);
    Rux_IncrRefCount(msgObj);
    RuxUnmarshallErrorResult(interp, msgObj);
    Rux_DecrRefCount(msgObj);
    ForwardFreeMessage(p);
    return RUX_ERROR;
}

int ReflectSetOption(Rux_ClientData clientData, Rux_Interp *interp, const char *optionName,
                     const char *newValue) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.name = optionName;
        p.value = newValue;
        ForwardOp(&rcForwardQueue, &rcPtr->base, OP_SETOPT, &p, ServeChannelOp);
        return ForwardedOptionCode(interp, &p);
    }
    Rux_Preserve(rcPtr);
    int result = DoSetOption(rcPtr, interp, optionName, newValue, nullptr);
    Rux_Release(rcPtr);
    return result;
}

int ReflectGetOption(Rux_ClientData clientData, Rux_Interp *interp, const char *optionName,
                     Rux_DString *dsPtr) {
    auto *rcPtr = static_cast<ReflectedChannel *>(clientData);
    if (!InHandlerThread(&rcPtr->base)) {
        ForwardParam p = NewParam();
        p.name = optionName;
        p.dsPtr = dsPtr;
        // A null name asks for all options and travels as an operation of its own. dsPtr is the
        // caller's string, filled by the handler's thread while this one waits.
        ForwardOp(&rcForwardQueue, &rcPtr->base, optionName != nullptr ? OP_GETOPT : OP_GETOPTALL, &p,
                  ServeChannelOp);
        return ForwardedOptionCode(interp, &p);
    }
    Rux_Preserve(rcPtr);
    int result = DoGetOption(rcPtr, interp, optionName, dsPtr, nullptr);
    Rux_Release(rcPtr);
    return result;
}

// The channel type with the optional operations the handler lacks cleared:
// one table for each of the sixteen combinations, so that the channel core
// sees a missing operation as missing.
constexpr int OPT_CONFIGURE = 1, OPT_CGET = 2, OPT_BLOCKING = 4, OPT_SEEK = 8;

Rux_ChannelType MakeType(int present) {
    // The fields are set by position, so their order must follow Rux_ChannelType. The present bits
    // decide which optional procedures are null; close, input, output, watch and the thread action
    // are always there.
    return Rux_ChannelType{
        "ruxrchannel",
        RUX_CHANNEL_VERSION_5,
        ReflectClose,
        ReflectInput,
        ReflectOutput,
        (present & OPT_SEEK) ? ReflectSeek : nullptr,
        (present & OPT_CONFIGURE) ? ReflectSetOption : nullptr,
        (present & OPT_CGET) ? ReflectGetOption : nullptr,
        ReflectWatch,
        nullptr,
        nullptr,
        (present & OPT_BLOCKING) ? ReflectBlock : nullptr,
        nullptr,
        nullptr,
        (present & OPT_SEEK) ? ReflectSeekWide : nullptr,
        ReflectThread,
        nullptr,
    };
}

template <int... I> auto MakeTypes(std::integer_sequence<int, I...>) {
    return std::array<Rux_ChannelType, sizeof...(I)>{MakeType(I)...};
}

// The element at index i is the type for present == i, which is what TypeFor relies on: configure
// (1) with blocking (4) gives index 5. The array has static storage, so a channel can keep
// pointing into it.
const std::array<Rux_ChannelType, 16> ruxRChannelTypes =
    MakeTypes(std::make_integer_sequence<int, 16>{});

const Rux_ChannelType *TypeFor(int methods) {
    int present = 0;
    if (methods & ReflectFlag(METH_CONFIGURE)) {
        present |= OPT_CONFIGURE;
    }
    // Either method is enough here, because creation has already refused a handler that has just
    // one of cget and cgetall.
    if (methods & (ReflectFlag(METH_CGET) | ReflectFlag(METH_CGETALL))) {
        present |= OPT_CGET;
    }
    if (methods & ReflectFlag(METH_BLOCKING)) {
        present |= OPT_BLOCKING;
    }
    if (methods & ReflectFlag(METH_SEEK)) {
        present |= OPT_SEEK;
    }
    return &ruxRChannelTypes[static_cast<size_t>(present)];
}

} // namespace

extern "C" {

int RuxChanCreateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "mode cmdprefix");
        return RUX_ERROR;
    }
    int mode;
    if (EncodeEventMask(interp, "mode", objv[1], &mode) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *cmdObj = objv[2];
    Rux_Obj *firstObj;
    // Asked for its check that the prefix is a list: ReflectInitArgs does not look at the outcome
    // of its own list call.
    if (Rux_ListObjIndex(interp, cmdObj, 0, &firstObj) != RUX_OK) {
        return RUX_ERROR;
    }

    Rux_Obj *rcId = NextHandle();
    Rux_IncrRefCount(rcId);
    auto *rcPtr = reinterpret_cast<ReflectedChannel *>(Rux_Alloc(sizeof(ReflectedChannel)));
    memset(static_cast<void *>(rcPtr), 0, sizeof(ReflectedChannel));
    rcPtr->base.interp = interp;
    rcPtr->base.thread = Rux_GetCurrentThread();
    rcPtr->mode = mode;
    ReflectInitArgs(&rcPtr->base, cmdObj, rcId);
    // The methods are not known yet, so the channel starts with the full type, index 15, and is
    // narrowed further down once initialize has answered.
    rcPtr->chan = Rux_CreateChannel(&ruxRChannelTypes[15], Rux_GetString(rcId), rcPtr, mode);

    Rux_Obj *modeObj = DecodeEventMask(mode);
    Rux_Obj *resObj;
    Rux_DString prefix;
    int result = ReflectInvoke(&rcPtr->base, "initialize", modeObj, nullptr, &resObj);
    int methods = 0;
    if (result != RUX_OK) {
        RuxUnmarshallErrorResult(interp, resObj);
        Rux_DecrRefCount(resObj);
        goto error;
    }
    // The reference to resObj is given up to this call, so neither path after it releases the
    // object.
    if (ReflectReadMethods(interp, &rcPtr->base, resObj, methodNames, &methods) != RUX_OK) {
        goto error;
    }
    {
        // The block keeps this initialized variable out of the scope that the earlier jumps to
        // error pass through, which C++ would not allow.
        const char *problem = nullptr;
        if ((methods & REQUIRED_METHODS) != REQUIRED_METHODS) {
            problem = "\" does not support all required methods";
        } else if ((mode & RUX_READABLE) && !(methods & ReflectFlag(METH_READ))) {
            problem = "\" lacks a \"read\" method";
        } else if ((mode & RUX_WRITABLE) && !(methods & ReflectFlag(METH_WRITE))) {
            problem = "\" lacks a \"write\" method";
        } else if ((methods & ReflectFlag(METH_CGET)) && !(methods & ReflectFlag(METH_CGETALL))) {
            problem = "\" supports \"cget\" but not \"cgetall\"";
        } else if ((methods & ReflectFlag(METH_CGETALL)) && !(methods & ReflectFlag(METH_CGET))) {
            problem = "\" supports \"cgetall\" but not \"cget\"";
        }
        if (problem != nullptr) {
            RuxSetResultPieces(interp,
                               {"chan handler \"", ReflectPrefix(&rcPtr->base, &prefix), problem});
            Rux_DStringFree(&prefix);
            goto error;
        }
    }

    Rux_ResetResult(interp);
    // From here on closing the channel calls finalize, so the field is set just after all checks
    // have passed.
    rcPtr->methods = methods;
    if ((methods & OPTIONAL_METHODS) != OPTIONAL_METHODS) {
        AsChannel(rcPtr->chan)->typePtr = TypeFor(methods);
    }
    Rux_RegisterChannel(interp, rcPtr->chan);
    // The name is entered last, so chan postevent cannot find a channel whose creation failed, nor
    // one still inside its initialize method.
    ReflectMapsEnter(kChannelMaps, &rcPtr->base, Rux_GetChannelName(rcPtr->chan), rcPtr->chan);
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(rcPtr->chan), -1));
    Rux_DecrRefCount(rcId);
    return RUX_OK;

error:
    // Closing the channel that never came to life calls no method.
    rcPtr->methods = 0;
    // Closing reaches ReflectClose, which gives up the record, so rcPtr must not be used after
    // this. The message set before the jump stays in interp as the command's result.
    Rux_Close(nullptr, rcPtr->chan);
    Rux_DecrRefCount(rcId);
    return RUX_ERROR;
}

int RuxChanPostEventObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "channel eventspec");
        return RUX_ERROR;
    }
    const char *chanId = Rux_GetString(objv[1]);
    // The lookup is in the calling interpreter's own table, so a channel can be posted to just
    // from the interpreter that created it.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(ReflectInterpMap(kChannelMaps, interp), chanId);
    if (hPtr == nullptr) {
        return RuxRaise(interp, {"can not find reflected channel named \"", chanId, "\""},
                        {"RUX", "LOOKUP", "CHANNEL", chanId});
    }
    auto chan = static_cast<Rux_Channel>(Rux_GetHashValue(hPtr));
    if (Rux_ChannelWatchProc(Rux_GetChannelType(chan)) != ReflectWatch) {
        Rux_Panic("RuxChanPostEventObjCmd: channel is not a reflected channel");
    }
    ReflectedChannel *rcPtr = RecordOf(chan);
    if (rcPtr->base.interp != interp) {
        Rux_Panic("RuxChanPostEventObjCmd: postevent accepted for call from outside interpreter");
    }
    int events;
    if (EncodeEventMask(interp, "event", objv[2], &events) != RUX_OK) {
        return RUX_ERROR;
    }
    // Every posted event has to be among those last asked for through watch. With interest in read
    // alone, posting {read write} fails as a whole and delivers nothing.
    if (events & ~rcPtr->interest) {
        RuxSetResultPieces(interp, {"tried to post events channel \"", chanId,
                                    "\" is not interested in"});
        return RUX_ERROR;
    }
    // When the channel has been moved to another thread, its event handlers must run there, so the
    // event is queued for that thread and the thread is woken. Delivery is then later than the
    // return of this command.
    if (rcPtr->owner == rcPtr->base.thread) {
        Rux_NotifyChannel(chan, events);
    } else if (rcPtr->owner != nullptr) {
        auto *evPtr = reinterpret_cast<ReflectEvent *>(Rux_Alloc(sizeof(ReflectEvent)));
        evPtr->header.proc = ReflectEventRun;
        evPtr->rcPtr = rcPtr;
        evPtr->events = events;
        Rux_ThreadQueueEvent(rcPtr->owner, &evPtr->header, RUX_QUEUE_TAIL);
        Rux_ThreadAlert(rcPtr->owner);
    }
    // Handlers run by Rux_NotifyChannel may have left a result in the interpreter; the command
    // itself returns an empty one.
    Rux_ResetResult(interp);
    return RUX_OK;
}

} // extern "C"
