// engine.h - the evaluation engine, which interp/ and bytecode/ share: the
// callback records and the checks after a command, the evaluation stack and
// the activation of bytecode on it, and the paths by which compiled code
// invokes commands and procedures in line.
//
// The bytecode loop reaches interp/ only through here; the object system
// reads it too, to push its callbacks in line.  The in-line paths read the
// core's own records, so this header builds on interp/interpInt.h, and they
// tell `return` by its procedure, which the built-in table declares; what
// other folders call of the engine is in ruxInt.h.
#ifndef RUX_INTERP_ENGINE_H
#define RUX_INTERP_ENGINE_H

#include "interp/builtins.h"
#include "interp/interpInt.h"

// Whether the thread's async-ready flag is up.  Rux_AsyncMark raises it from
// any thread, so it is read atomically; relaxed is enough, since the handlers
// it announces are taken under their own lock.  On x86 an aligned word is read
// whole by one compare, which the branch on the flag takes as it stands; the
// sanitizer builds read it as the atomic it is, so that the race detector
// sees the read.
[[gnu::always_inline]] inline bool RuxAsyncMarked(const Interp *iPtr) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(RUX_SANITIZE)
    bool marked;
    asm volatile("cmpl $0, %1" : "=@ccne"(marked) : "m"(*iPtr->asyncReady));
    return marked;
#else
    return __atomic_load_n(iPtr->asyncReady, __ATOMIC_RELAXED) != 0;
#endif
}

// Lets go of one hold on a record, giving whether none is left.  The
// compiler decrements a count, stores it and tests it again in four
// instructions; decremented in place, its flags answer at once.
[[gnu::always_inline]] inline bool RuxReleaseHold(int &count) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(RUX_SANITIZE)
    bool none;
    asm("subl $1, %0" : "+m"(count), "=@ccle"(none));
    return none;
#else
    return --count <= 0;
#endif
}

// Holds the interpreter for the rest of the scope when an evaluation starts
// at the outermost level, so that a command deleting its own interpreter
// only marks it: the record is freed when the outermost evaluation returns.
// Nested evaluations are covered by the outermost hold.
//
// The end of the outermost evaluation is also where a cancellation ends.
// The outermost command's completion reports a cancellation after its
// level-0 handling has run, and a string evaluation has no level-0 handling
// of cancellation at all; without this an unwinding request would stay set
// and refuse every later evaluation.
//
// Its start is where a request sent to the idle interpreter takes effect:
// the thread's marked handlers run as the event loop would have run them, so
// the readiness check of the first command already sees the cancellation.
class RuxEvalPreserve {
  public:
    explicit RuxEvalPreserve(Rux_Interp *interp)
        : interp_(RuxAsInterp(interp)->nestingLevel == 0 ? interp : nullptr) {
        if (interp_ != nullptr) {
            Rux_Preserve(interp_);
            if (RuxAsyncMarked(RuxAsInterp(interp_))) {
                Rux_AsyncInvoke(nullptr, RUX_OK);
            }
        }
    }
    ~RuxEvalPreserve() {
        if (interp_ != nullptr) {
            RuxEndCancellationAtTop(interp_);
            Rux_Release(interp_);
        }
    }
    RuxEvalPreserve(const RuxEvalPreserve &) = delete;
    RuxEvalPreserve &operator=(const RuxEvalPreserve &) = delete;

  private:
    Rux_Interp *interp_;
};

// ------------------------------------------------------- callback records

/* A value cell from cachePtr's free list when that is the calling thread's
 * live cache and has one, else from the thread allocator.  An interpreter
 * that outlives its thread's cache (an exit handler running after it) thus
 * never touches the freed cache. */
inline Rux_Obj *RuxAllocCellFrom(void *cachePtr) {
    return cachePtr == ruxThreadCache ? RuxAllocCell() : RuxThreadAllocObj();
}

/* Whether RuxAllocCellFrom(cachePtr) would take a cell without a call. */
inline bool RuxCellAtHand(void *cachePtr) {
#ifndef RUX_SANITIZE
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    return cachePtr == headPtr && headPtr != nullptr && headPtr->numObjects > 0;
#else
    (void)cachePtr;
    return false;
#endif
}

/* Gives a cell back to cachePtr's free list while that holds fewer than the
 * thread's limit of free cells, else to the thread allocator. */
inline void RuxFreeCellTo(void *cachePtr, Rux_Obj *cellPtr) {
    if (cachePtr == ruxThreadCache) {
        RuxFreeCell(cellPtr);
    } else {
        RuxThreadFreeObj(cellPtr);
    }
}

// A callback record, on no list yet.  A record fits in a value cell: it is
// taken from the free cells of the interpreter's allocator cache and goes
// back to them (RuxFreeCallback).
[[gnu::always_inline]] inline NRCallback *RuxNewCallback(Interp *iPtr, Rux_NRPostProc *procPtr, Rux_ClientData d0,
                                  Rux_ClientData d1, Rux_ClientData d2, Rux_ClientData d3) {
    auto *callbackPtr = reinterpret_cast<NRCallback *>(RuxAllocCellFrom(iPtr->allocCache));
    callbackPtr->procedure = procPtr;
    callbackPtr->data[0] = d0;
    callbackPtr->data[1] = d1;
    callbackPtr->data[2] = d2;
    callbackPtr->data[3] = d3;
    callbackPtr->next = nullptr;
    return callbackPtr;
}

inline void RuxFreeCallback(Interp *iPtr, NRCallback *callbackPtr) {
    RuxFreeCellTo(iPtr->allocCache, reinterpret_cast<Rux_Obj *>(callbackPtr));
}

// Queues a callback on the current environment's callback stack, as
// Rux_NRAddCallback does, for the engine's own callers (whose procedure is
// never null); gives the record.
[[gnu::always_inline]] inline NRCallback *RuxPushCallback(Interp *iPtr, Rux_NRPostProc *procPtr,
                                   Rux_ClientData d0 = nullptr, Rux_ClientData d1 = nullptr,
                                   Rux_ClientData d2 = nullptr, Rux_ClientData d3 = nullptr) {
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, d3);
    NRCallback *&topPtr = iPtr->execEnv->pendingCallbacks;
    callbackPtr->next = topPtr;
    topPtr = callbackPtr;
    return callbackPtr;
}

// Queues a callback right above markPtr on eePtr's callback stack, below
// whatever was queued since.
inline void RuxInsertCallbackAbove(Interp *iPtr, ExecEnv *eePtr, NRCallback *markPtr,
                                   Rux_NRPostProc *procPtr, Rux_ClientData d0 = nullptr,
                                   Rux_ClientData d1 = nullptr, Rux_ClientData d2 = nullptr,
                                   Rux_ClientData d3 = nullptr) {
    NRCallback **linkPtr = &eePtr->pendingCallbacks;
    while (*linkPtr != markPtr) {
        if (*linkPtr == nullptr) {
            Rux_Panic("callback record not on the callback stack");
        }
        linkPtr = &(*linkPtr)->next;
    }
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, d3);
    callbackPtr->next = markPtr;
    *linkPtr = callbackPtr;
}

inline void RuxInsertCallbackAbove(Interp *iPtr, NRCallback *markPtr, Rux_NRPostProc *procPtr,
                                   Rux_ClientData d0 = nullptr, Rux_ClientData d1 = nullptr,
                                   Rux_ClientData d2 = nullptr, Rux_ClientData d3 = nullptr) {
    RuxInsertCallbackAbove(iPtr, iPtr->execEnv, markPtr, procPtr, d0, d1, d2, d3);
}

// Queues a callback on deferredCallbacks: the next invocation places it right
// above its completion callback, so it runs once that command's own work is
// done.
inline void RuxPushDeferredCallback(Interp *iPtr, Rux_NRPostProc *procPtr, Rux_ClientData d0,
                                    Rux_ClientData d1, Rux_ClientData d2) {
    NRCallback *callbackPtr = RuxNewCallback(iPtr, procPtr, d0, d1, d2, nullptr);
    callbackPtr->next = iPtr->deferredCallbacks;
    iPtr->deferredCallbacks = callbackPtr;
}

// ------------------------------------------------- checks after a command

/*
 * The checks made after every command and every 64th instruction: pending
 * asynchronous handlers see the code in *codePtr and may replace it, then a
 * requested cancellation and the resource limits are consulted.  Returns
 * RUX_ERROR when one of them stops the evaluation (its message left), else
 * RUX_OK.  After a command, cancellation and limits are consulted only while
 * its code is still RUX_OK (okOnly); the bytecode loop, which may be running
 * the handler of a caught code, consults them whatever the code.
 */
RUX_INT_EXTERN int RuxRunPendingChecks(Interp *iPtr, int *codePtr, int okOnly);

/* Whether the checks would find nothing to do, the rule: no cancellation
 * requested, no limit enabled (both tested at once), no asynchronous handler
 * marked (the thread's async-ready flag, which every interpreter points at
 * from its creation on). */
[[gnu::always_inline]] static inline int RuxNothingPending(Interp *iPtr) {
    return ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) | iPtr->limits.activeTypes) == 0 &&
           !RuxAsyncMarked(iPtr);
}

/* Only when something is pending are the checks themselves made. */
static inline int RuxCheckPending(Interp *iPtr, int *codePtr, int okOnly) {
    if (RuxNothingPending(iPtr)) {
        return RUX_OK;
    }
    return RuxRunPendingChecks(iPtr, codePtr, okOnly);
}

// ------------------------------------------------------ evaluation stack

/* Room for growth more words above the top: a new block (move 0), or the
 * newest block grown in place or carried whole to a new segment (move 1).
 * Returns the block's start; the caller sets the segment's top. */
RUX_INT_EXTERN Rux_Obj **RuxGrowEvaluationStack(ExecEnv *eePtr, int growth,
                                                int move);

/* Blocks start on 16-byte boundaries: one or two words after their marker,
 * which is always word-aligned. */
inline Rux_Obj **RuxStackBlockStart(Rux_Obj **markerPtr) {
    return reinterpret_cast<Rux_Obj **>((reinterpret_cast<uintptr_t>(markerPtr) + 16) &
                                        ~static_cast<uintptr_t>(15));
}

/* A new block of growth words in the segment, or null when it does not fit
 * there.  Every frame, slot array and bytecode activation comes from here,
 * so this part stays inline; the caller moves the top past the block.
 * withTop: false when the caller sets the top itself before anything can
 * read it. */
template <bool withTop = true>
inline Rux_Obj **RuxStackBlockInSegment(ExecStack *esPtr, int growth) {
    Rux_Obj **markerPtr = esPtr->top + 1;
    Rux_Obj **start = RuxStackBlockStart(markerPtr);
    if (esPtr->end - start < growth) {
        return nullptr;
    }
    *markerPtr = reinterpret_cast<Rux_Obj *>(esPtr->marker);
    esPtr->marker = markerPtr;
    if constexpr (withTop) {
        esPtr->top = start - 1;
    }
    return start;
}

/* RuxStackAlloc and RuxStackFree of the newest block of the interpreter's
 * current segment, in line; anything else (another segment, a free out of
 * sequence, a segment left empty) goes to them. */
inline void *RuxStackAllocIn(Interp *iPtr, int numBytes) {
    const int numWords =
        static_cast<int>((static_cast<unsigned>(numBytes) + sizeof(Rux_Obj *) - 1) /
                         sizeof(Rux_Obj *));
    ExecStack *esPtr = iPtr->execEnv->currentSegment;
    Rux_Obj **start = RuxStackBlockInSegment(esPtr, numWords);
    if (start == nullptr) {
        return RuxStackAlloc(reinterpret_cast<Rux_Interp *>(iPtr), numBytes);
    }
    esPtr->top += numWords;
    return start;
}

inline void RuxStackFreeIn(Interp *iPtr, void *freePtr) {
    ExecStack *esPtr = iPtr->execEnv->currentSegment;
    Rux_Obj **markerPtr = esPtr->marker;
    if (markerPtr == nullptr || freePtr != RuxStackBlockStart(markerPtr) || *markerPtr == nullptr) {
        RuxStackFree(reinterpret_cast<Rux_Interp *>(iPtr), freePtr);
        return;
    }
    esPtr->marker = reinterpret_cast<Rux_Obj **>(*markerPtr);
    esPtr->top = markerPtr - 1;
}

// ------------------------------------------------------- command frames

/* Fills a command frame one level above the current one, with nothing to
 * show yet; the caller says what it runs and links it in. */
inline void RuxStartCommandFrame(Interp *iPtr, CommandFrame *framePtr, int kind) {
    framePtr->kind = kind;
    framePtr->level = iPtr->commandFrame != nullptr ? iPtr->commandFrame->level + 1 : 1;
    framePtr->lines = nullptr;
    framePtr->lineCount = 0;
    framePtr->callFrame = iPtr->currentFrame;
    framePtr->next = iPtr->commandFrame;
    framePtr->path = nullptr;
    framePtr->pc = nullptr;
    framePtr->commandLength = 0;
    framePtr->nestingLevel = iPtr->nestingLevel;
    framePtr->literalArgs = nullptr;
}

// --------------------------------------------------- bytecode activations

/* The activation record of one running ByteCode, one block on the
 * evaluation stack.  The catch stack holds operand-stack depths, one word
 * per active catch; the operand stack follows it directly. */
struct BytecodeFrame {
    ByteCode *codePtr;        /* holds one reference while running */
    const unsigned char *pc;  /* where a resumption continues */
    Rux_Obj **catchTop;       /* last used catch word */
    int cleanup;              /* operand words the resumed instruction drops */
    Rux_Obj *auxObjList;      /* expansion markers, newest first */
    int checkInterp;
    /* Non-zero while the activation ends its procedure frame's block (a body
     * the engine called directly) rather than being a block of its own. */
    int inFrameBlock;
    /* The body of a procedure the engine called directly carries the end of
     * that call in place of a callback record: the caller's resume procedure
     * and data and the command, as RuxEndDirectProcCall takes them; the first
     * is null in every other activation. */
    Rux_ClientData directEnd[3];
    CommandFrame cmdFrame;    /* linked in while the code calls out */
    Rux_Obj *stack[1];        /* catch words, then operand words */
};

/* The words of an activation of codePtr, its catch and operand stacks
 * included. */
inline int RuxActivationWords(const ByteCode *codePtr) {
    const size_t bytes = offsetof(BytecodeFrame, stack) +
                         sizeof(Rux_Obj *) *
                             static_cast<size_t>(codePtr->maxStackDepth + codePtr->maxExceptDepth);
    return static_cast<int>((bytes + sizeof(Rux_Obj *) - 1) / sizeof(Rux_Obj *));
}

/* What the location record of an activation shows of the code and of where
 * it runs, filled from the state at its start: the record it nests in is
 * already its next. */
inline void RuxFillActivationLocation(Interp *iPtr, CommandFrame *cmdFramePtr, ByteCode *codePtr) {
    cmdFramePtr->kind = (codePtr->flags & RUX_BYTECODE_PRECOMPILED) ? LOCATION_PREBYTECODE
                                                                     : LOCATION_BYTECODE;
    cmdFramePtr->level = cmdFramePtr->next != nullptr ? cmdFramePtr->next->level + 1 : 1;
    cmdFramePtr->lines = nullptr;
    cmdFramePtr->lineCount = 0;
    cmdFramePtr->callFrame = iPtr->currentFrame;
    cmdFramePtr->code = codePtr;
    cmdFramePtr->nestingLevel = iPtr->nestingLevel;
}

/* Starts an activation of codePtr at bcFramePtr, the last RuxActivationWords
 * words of the newest block, whose reservation the caller made: the top then
 * only covers the catch stack, the operand stack being the top of the
 * evaluation stack from here on.  enteredByLoop: the bytecode loop enters
 * the activation at once, with what a fresh entry would load from it already
 * in hand, so only what a later resumption or its end reads is stored.
 *
 * The location record is read only while it is linked in, which only a
 * call-out does.  In code that invokes no command (many a short body) the
 * other call-outs are rare: there its filling waits for the first of them (a
 * level of 0 says it is still due).  Until then neither the enclosing
 * record, the frame nor the nesting level can differ from what they are
 * here, since whatever the code runs without calling out puts them back
 * before it returns to the loop. */
template <bool enteredByLoop = false>
[[gnu::always_inline]] inline BytecodeFrame *RuxStartActivationAt(Interp *iPtr, ByteCode *codePtr,
                                                                  BytecodeFrame *bcFramePtr,
                                                                  ExecStack *esPtr = nullptr) {
    codePtr->refCount++;
    // The first command, when compiled in line, has no startCommand to
    // count it.
    if (codePtr->flags & RUX_BYTECODE_FIRST_INLINE) {
        RuxCountCommands(iPtr, 1);
    }
    Rux_Obj **initCatchTop = bcFramePtr->stack - 1;
    (esPtr != nullptr ? esPtr : iPtr->execEnv->currentSegment)->top =
        initCatchTop + codePtr->maxExceptDepth;

    bcFramePtr->codePtr = codePtr;
    if constexpr (!enteredByLoop) {
        bcFramePtr->pc = codePtr->code;
        bcFramePtr->catchTop = initCatchTop;
        bcFramePtr->cleanup = 0;
        bcFramePtr->checkInterp = 0;
        bcFramePtr->inFrameBlock = 0;
        bcFramePtr->directEnd[0] = nullptr;
    }
    bcFramePtr->auxObjList = nullptr;

    // What the location record shows of the code's place (its pc, the text
    // of its command) is stored whenever the code calls out, before the
    // record is linked in, so it is not stored here.
    CommandFrame *cmdFramePtr = &bcFramePtr->cmdFrame;
    cmdFramePtr->next = iPtr->commandFrame;
    cmdFramePtr->literalArgs = nullptr;
    if (enteredByLoop && !codePtr->invokes) {
        cmdFramePtr->level = 0;
    } else {
        RuxFillActivationLocation(iPtr, cmdFramePtr, codePtr);
    }
    return bcFramePtr;
}

/* RuxNewActivation in line, for the engine's own procedure calls. */
inline BytecodeFrame *RuxNewActivationIn(Interp *iPtr, ByteCode *codePtr) {
    ExecEnv *eePtr = iPtr->execEnv;
    if (eePtr->rewinding) {
        return nullptr;
    }
    // The whole frame is reserved; RuxStartActivationAt sets the top.
    const int words = RuxActivationWords(codePtr);
    Rux_Obj **start = RuxStackBlockInSegment(eePtr->currentSegment, words);
    if (start == nullptr) {
        start = RuxGrowEvaluationStack(eePtr, words, 0);
    }
    return RuxStartActivationAt(iPtr, codePtr, reinterpret_cast<BytecodeFrame *>(start));
}

/* What RuxNRExecuteByteCode sets up, without queuing it: the activation's
 * frame, or null (nothing done) when the environment is being rewound. */
RUX_INT_EXTERN void *RuxNewActivation(Rux_Interp *interp, ByteCode *codePtr);

// ------------------------------------------------------ direct invocation

// What an invocation from compiled code leaves its caller to do.
enum class RuxInvoked : int {
    // Nothing was done, nothing changed: the call needs the general path.
    kGeneralPath = 0,
    // The command is complete; outcomePtr->code is its code.
    kComplete = 1,
    // Work is queued, to be followed by the caller's resumption (resumeProc
    // with resumeData and 1): the caller returns the code to the trampoline.
    kQueued = 2,
    // A procedure's body is to run next: outcomePtr->enterPtr is its
    // bytecode frame, an activation not queued anywhere, which the caller
    // enters as the trampoline would a fresh one (the call's end record,
    // queued, resumes the caller).
    kEnterBody = 3,
    // As kComplete, and the checks after the command found nothing to do,
    // so that checks made right after it would find nothing either.
    kCompleteQuietly = 4,
};

/* Invokes a command from compiled code when nothing watches or redirects the
 * call, queuing only the records something can still need; never gives
 * kCompleteQuietly.  cachedPtr, when not null, is what RuxCachedCommand
 * gives for objv[0], found by a caller that saw nothing watching or
 * redirecting the call and nothing the readiness checks stop a command for
 * (RuxInLineCommand). */
typedef struct RuxInvokeOutcome {
    int code;
    void *enterPtr;
} RuxInvokeOutcome;
RUX_INT_EXTERN RuxInvoked RuxInvokeDirect(Rux_Interp *interp, int objc,
                                          Rux_Obj *const objv[],
                                          Rux_NRPostProc *resumeProc,
                                          Rux_ClientData resumeData,
                                          RuxInvokeOutcome *outcomePtr,
                                          Command *cachedPtr);
/* Runs, in place of the trampoline, the completion callback of an invocation
 * that queued nothing else above resumePtr, and then pops resumePtr itself;
 * *codePtr is the invocation's code and becomes the completion's.  Returns 0,
 * having done nothing or only the completion, when other work is queued. */
RUX_INT_EXTERN int RuxNRCompleteInvocation(Rux_Interp *interp,
                                           NRCallback *resumePtr, int *codePtr);

// ------------------------------------------------------- procedure calls

// The set-up and tear-down of a procedure call, in line for the engine's own
// callers (the invocation paths and the interpreter loop): every procedure
// call runs them, and apart they cost more in saved registers than in work.
namespace ruxproc {

// Out of line, in proc.cpp.
void InitLocalCache(Proc *procPtr);
void InitResolvedLocals(Interp *iPtr, CallFrame *framePtr, ByteCode *codePtr, Rux_Var *firstSlot,
                        Namespace *nsPtr);
int ProcWrongNumArgs(Rux_Interp *interp, int skip);
void MakeProcError(Rux_Interp *interp, Rux_Obj *procNameObj);
// A break or continue that left a procedure's body: the error it becomes.
int LoopCodeError(Rux_Interp *interp, int result, Rux_Obj *procNameObj, ProcErrorProc *errorProc);
// What is left of a direct procedure call's end once something else was
// queued: the invocation's completion (unless done) and the caller's
// resumption go onto eePtr's callback stack right above markPtr, below that
// work.
void RequeueDirectProcEnd(Interp *iPtr, ExecEnv *eePtr, NRCallback *markPtr,
                          Rux_ClientData data[], bool completed, int objc, Rux_Obj *const objv[]);

inline ByteCode *ProcBodyCode(Rux_Obj *bodyPtr) {
    return static_cast<ByteCode *>(bodyPtr->internalRep.twoPtrValue.ptr1);
}

// Where the slots of a frame pushed by PushProcCallFrame lie.  A frame
// pushed by anybody else gets its slots in a block of their own, which never
// starts here: every block follows a marker word.
inline Rux_Var *SlotsRoom(CallFrame *framePtr) { return reinterpret_cast<Rux_Var *>(framePtr + 1); }

inline bool BodyIsCurrent(Interp *iPtr, Rux_Obj *bodyPtr, Namespace *nsPtr) {
    if (bodyPtr->typePtr != &ruxByteCodeType) {
        return false;
    }
    ByteCode *codePtr = ProcBodyCode(bodyPtr);
    return codePtr->interpHandle->ptr == iPtr && codePtr->compileEpoch == iPtr->compileEpoch &&
           codePtr->namespacePtr == nsPtr && codePtr->namespaceEpoch == nsPtr->resolverEpoch;
}

// The set-up and tear-down of a call are forced in line: every procedure
// call runs them, and apart they cost more in saved registers than in work.
[[gnu::always_inline]] inline int PushProcCallFrame(Proc *procPtr, Rux_Interp *interp, int objc,
                                                    Rux_Obj *const objv[], bool isLambda) {
    Interp *iPtr = RuxAsInterp(interp);
    // The command's namespace, so a renamed procedure runs where it now is.
    Namespace *nsPtr = procPtr->command->namespacePtr;
    Rux_Obj *bodyPtr = procPtr->body;

    if (!BodyIsCurrent(iPtr, bodyPtr, nsPtr)) {
        int result = RuxProcCompileProc(interp, procPtr, bodyPtr, nsPtr,
                                        isLambda ? "body of lambda term" : "body of proc",
                                        Rux_GetString(objv[isLambda ? 1 : 0]));
        if (result != RUX_OK) {
            return result;
        }
    }

    // The frame and its compiled-local slots are one block of the evaluation
    // stack: one allocation and one free per call.
    auto *framePtr = static_cast<CallFrame *>(RuxStackAllocIn(
        iPtr, static_cast<int>(sizeof(CallFrame) +
                                 sizeof(Rux_Var) * static_cast<size_t>(procPtr->compiledLocalCount))));
    RuxCheckFrameNamespace(nsPtr);
    RuxPushFrameIn(iPtr, framePtr, nsPtr,
                   isLambda ? (FRAME_IS_PROC | FRAME_IS_LAMBDA) : FRAME_IS_PROC);
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;
    framePtr->compiledLocals = SlotsRoom(framePtr);
    return RUX_OK;
}

// Binds the words after the first skip ones to the formal arguments of the
// procedure of the frame just pushed, and prepares its other locals.
[[gnu::always_inline]] inline int InitArgsAndLocals(Rux_Interp *interp, int skip) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    Proc *procPtr = framePtr->procedure;
    ByteCode *codePtr = ProcBodyCode(procPtr->body);
    int localCount = procPtr->compiledLocalCount;
    int argCount = procPtr->argumentCount;

    if (localCount > 0) {
        if (codePtr->localCache == nullptr) {
            InitLocalCache(procPtr);
        }
        framePtr->localCache = codePtr->localCache;
        framePtr->localCache->refCount++;
    }
    Rux_Var *slots = framePtr->compiledLocals;
    if (slots != SlotsRoom(framePtr)) {
        slots = static_cast<Rux_Var *>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Var) * static_cast<size_t>(localCount))));
        framePtr->compiledLocals = slots;
    }
    framePtr->compiledLocalCount = localCount;

    Rux_Var *varPtr = slots;
    int given = framePtr->wordCount - skip;
    Rux_Obj *const *words = framePtr->words + skip;

    if (argCount > 0) {
        const Rux_Var *protoPtr = RuxLocalCacheArgPrototypes(framePtr->localCache);
        if (given == argCount && !(protoPtr[argCount - 1].flags & VF_ARGS)) [[likely]] {
            // A word for every formal argument, the usual call.
            for (int i = 0; i < argCount; i++, varPtr++) {
                varPtr->flags = 0;
                varPtr->value.objPtr = words[i];
                Rux_IncrRefCount(words[i]);
            }
            goto otherLocals;
        }
        int bound = given < argCount - 1 ? given : argCount - 1;
        int i = 0;
        for (; i < bound; i++, varPtr++) {
            varPtr->flags = 0;
            varPtr->value.objPtr = words[i];
            Rux_IncrRefCount(words[i]);
        }
        for (; i < argCount - 1; i++, varPtr++) {
            Rux_Obj *defaultPtr = protoPtr[i].value.objPtr;
            if (defaultPtr == nullptr) {
                goto incorrectArgs;
            }
            varPtr->flags = 0;
            varPtr->value.objPtr = defaultPtr;
            Rux_IncrRefCount(defaultPtr);
        }

        Rux_Obj *lastPtr;
        if (protoPtr[i].flags & VF_ARGS) {
            int rest = given - i;
            lastPtr = Rux_NewListObj(rest > 0 ? rest : 0, words + i);
        } else if (given == argCount) {
            lastPtr = words[i];
        } else if (given < argCount && protoPtr[i].value.objPtr != nullptr) {
            lastPtr = protoPtr[i].value.objPtr;
        } else {
            goto incorrectArgs;
        }
        varPtr->flags = 0;
        varPtr->value.objPtr = lastPtr;
        Rux_IncrRefCount(lastPtr);
        varPtr++;
    } else if (given > 0) {
        goto incorrectArgs;
    }

otherLocals:
    {
        Namespace *nsPtr = framePtr->namespacePtr;
        if (nsPtr->compiledVarResProc == nullptr && iPtr->resolvers == nullptr) {
            for (Rux_Var *endPtr = slots + localCount; varPtr < endPtr; varPtr++) {
                varPtr->flags = 0;
                varPtr->value.objPtr = nullptr;
            }
        } else {
            InitResolvedLocals(iPtr, framePtr, codePtr, varPtr, nsPtr);
        }
    }
    return RUX_OK;

incorrectArgs:
    // The frame is popped by the caller: every slot must be empty or bound.
    memset(static_cast<void *>(varPtr), 0,
           sizeof(Rux_Var) * static_cast<size_t>(slots + localCount - varPtr));
    return ProcWrongNumArgs(interp, skip);
}

// Pops the procedure frame on top, then frees its slots and the frame
// itself, in the reverse order of their allocation.  heldPtr: as
// RuxSettleHeldResult.
[[gnu::always_inline]] inline void PopProcFrame(Rux_Interp *interp, Rux_Obj **heldPtr = nullptr) {
    CallFrame *framePtr = RuxAsInterp(interp)->currentFrame;
    Rux_Var *slots = framePtr->compiledLocals;
    RuxPopCallFrameIn(RuxAsInterp(interp), heldPtr);
    if (slots != SlotsRoom(framePtr)) {
        RuxStackFree(interp, slots);
    }
    RuxStackFreeIn(RuxAsInterp(interp), framePtr);
}

// The end of a procedure's call: its result code made final, its frame
// popped.  heldPtr: as RuxSettleHeldResult, for a call ending with ok.
[[gnu::always_inline]] inline int EndProcCall(Rux_Interp *interp, Rux_Obj *procNameObj,
                                              ProcErrorProc *errorProc, int result,
                                              Rux_Obj **heldPtr = nullptr) {
    Interp *iPtr = RuxAsInterp(interp);
    Proc *procPtr = iPtr->currentFrame->procedure;
    if (result != RUX_OK) [[unlikely]] {
        RuxSettleHeldResult(iPtr, heldPtr);
    }

    switch (result) {
    case RUX_RETURN:
        // A return of the procedure itself (level 1, most of them) ends here
        // with its code; others go one level further out.
        if (iPtr->returnLevel == 1) {
            result = iPtr->returnCode;
            iPtr->returnCode = RUX_OK;
            if (result == RUX_ERROR) {
                iPtr->flags |= ERROR_LEGACY_COPY;
            }
        } else {
            result = RuxUpdateReturnInfo(interp);
        }
        break;
    case RUX_BREAK:
    case RUX_CONTINUE:
        result = LoopCodeError(interp, result, procNameObj, errorProc);
        break;
    case RUX_ERROR:
        errorProc(interp, procNameObj);
        break;
    default:
        break;
    }

    PopProcFrame(interp, heldPtr);
    // Only now: unset traces fired while the frame is popped may still look
    // at its procedure, even one whose command was deleted during the call.
    if (RuxReleaseHold(procPtr->refCount)) {
        RuxProcCleanupProc(procPtr);
    }
    return result;
}

// A procedure called by the engine's direct invocation: the same call as
// RuxNRInterpProc up to its body, whose activation is left to the caller to
// enter (outcomePtr->enterPtr, null when the environment is being rewound).
// The frame, its slots and the body's activation are one block of the
// evaluation stack, which the frame's pop frees; the activation's end frees
// only an activation that had to move to a block of its own.
// Gives 0 when the call failed before its body, which then ends as a
// command written in C.
[[gnu::always_inline]] inline int InterpProcDirect(Proc *procPtr, Interp *iPtr, int objc,
                                                   Rux_Obj *const objv[],
                                                   RuxInvokeOutcome *outcomePtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    outcomePtr->code = RUX_ERROR;
    outcomePtr->enterPtr = nullptr;
    // The command's namespace, so a renamed procedure runs where it now is.
    Namespace *nsPtr = procPtr->command->namespacePtr;
    Rux_Obj *bodyPtr = procPtr->body;
    if (!BodyIsCurrent(iPtr, bodyPtr, nsPtr)) {
        if (RuxProcCompileProc(interp, procPtr, bodyPtr, nsPtr, "body of proc",
                               Rux_GetString(objv[0])) != RUX_OK) {
            return 0;
        }
    }
    ByteCode *codePtr = ProcBodyCode(bodyPtr);
    ExecEnv *eePtr = iPtr->execEnv;
    const bool withBody = eePtr->rewinding == 0;
    static_assert(sizeof(CallFrame) % sizeof(Rux_Obj *) == 0 &&
                      sizeof(Rux_Var) % sizeof(Rux_Obj *) == 0,
                  "a frame and its slots fill whole words");
    const int frameWords = static_cast<int>(
        (sizeof(CallFrame) + sizeof(Rux_Var) * static_cast<size_t>(procPtr->compiledLocalCount)) /
        sizeof(Rux_Obj *));
    const int words = frameWords + (withBody ? RuxActivationWords(codePtr) : 0);
    Rux_Obj **start = RuxStackBlockInSegment(eePtr->currentSegment, words);
    if (start == nullptr) {
        start = RuxGrowEvaluationStack(eePtr, words, 0);
    }
    eePtr->currentSegment->top = start + frameWords - 1;

    auto *framePtr = reinterpret_cast<CallFrame *>(start);
    RuxCheckFrameNamespace(nsPtr);
    RuxPushFrameIn(iPtr, framePtr, nsPtr, FRAME_IS_PROC);
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;
    framePtr->compiledLocals = SlotsRoom(framePtr);
    if (InitArgsAndLocals(interp, 1) != RUX_OK) {
        PopProcFrame(interp);
        return 0;
    }
    procPtr->refCount++;
    if (withBody) {
        BytecodeFrame *bodyPtr =
            RuxStartActivationAt(iPtr, codePtr, reinterpret_cast<BytecodeFrame *>(start + frameWords));
        bodyPtr->inFrameBlock = 1;
        outcomePtr->enterPtr = bodyPtr;
        outcomePtr->code = RUX_OK;
    }
    return 1;
}

// A procedure called from compiled code in the usual case, made in one pass:
// its body compiled for this interpreter and namespace, a word for every
// formal argument and no `args`, no resolvers, its frame and the body's
// activation fitting in the current segment.  The invocation's readiness is
// RuxInLineCommand's, its command cmdPtr a procedure; the rest is what
// RuxInvokeInLine and InterpProcDirect do for it, in their order.  Gives the
// body's activation, whose end resumes callerPtr by resumeProc, or null,
// having changed nothing, when the call needs the general path.  readySite:
// the cache of the command's name when it remembers the command for the
// call epoch (RuxInLineCommand); when it remembers entering the body's code
// too, only the word count and that code are checked.  A call that passes
// all the checks leaves its name remembering it, with the size of its block.
[[gnu::always_inline]] inline BytecodeFrame *EnterProcInLine(Interp *iPtr, Command *cmdPtr, int objc,
                                                             Rux_Obj *const objv[],
                                                             Rux_NRPostProc *resumeProc,
                                                             void *callerPtr,
                                                             const CommandNameCache *readySite) {
    auto *procPtr = static_cast<Proc *>(cmdPtr->objectProcData);
    Namespace *nsPtr = procPtr->command->namespacePtr;
    Rux_Obj *bodyObjPtr = procPtr->body;
    const int argCount = procPtr->argumentCount;
    const int localCount = procPtr->compiledLocalCount;
    ByteCode *codePtr = ProcBodyCode(bodyObjPtr);
    int frameWords;
    int blockWords;
    if (readySite != nullptr && codePtr == readySite->callCode && objc - 1 == argCount &&
        bodyObjPtr->typePtr == &ruxByteCodeType) [[likely]] {
        frameWords = readySite->callFrameWords;
        blockWords = readySite->callBlockWords;
    } else {
        if (objc - 1 != argCount || !BodyIsCurrent(iPtr, bodyObjPtr, nsPtr) ||
            (nsPtr->flags & NS_DEAD) || nsPtr->compiledVarResProc != nullptr ||
            iPtr->resolvers != nullptr) {
            return nullptr;
        }
        codePtr = ProcBodyCode(bodyObjPtr);
        if (LocalCache *localCachePtr = codePtr->localCache;
            localCount > 0 && (localCachePtr == nullptr ||
                               (argCount > 0 && (RuxLocalCacheArgPrototypes(localCachePtr)[argCount - 1].flags &
                                                 VF_ARGS)))) {
            return nullptr;
        }
        frameWords = static_cast<int>(
            (sizeof(CallFrame) + sizeof(Rux_Var) * static_cast<size_t>(localCount)) / sizeof(Rux_Obj *));
        blockWords = frameWords + RuxActivationWords(codePtr);
        auto *sitePtr = static_cast<CommandNameCache *>(objv[0]->internalRep.twoPtrValue.ptr1);
        sitePtr->callInterp = iPtr;
        sitePtr->callEpoch = iPtr->callEpoch;
        sitePtr->callCode = codePtr;
        sitePtr->callFrameWords = frameWords;
        sitePtr->callBlockWords = blockWords;
    }
    LocalCache *cachePtr = codePtr->localCache;
    // Nothing reads the segment's top before the activation's start sets it.
    ExecStack *esPtr = iPtr->execEnv->currentSegment;
    Rux_Obj **start = RuxStackBlockInSegment<false>(esPtr, blockWords);
    if (start == nullptr) [[unlikely]] {
        return nullptr;
    }

    iPtr->nestingLevel++;
    RuxResetResult(iPtr);
    iPtr->ensembleRewrite.sourceWords = nullptr;
    RuxCountCommands(iPtr, 1);
    cmdPtr->refCount++;

    auto *framePtr = reinterpret_cast<CallFrame *>(start);
    RuxPushFrameIn<true>(iPtr, framePtr, nsPtr, FRAME_IS_PROC);
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;
    Rux_Var *slots = SlotsRoom(framePtr);
    framePtr->compiledLocals = slots;
    framePtr->compiledLocalCount = localCount;
    // The arguments are the first locals: without locals there is no slot
    // to fill.
    if (localCount > 0) {
        framePtr->localCache = cachePtr;
        cachePtr->refCount++;
        for (int i = 0; i < argCount; i++) {
            Rux_Obj *argPtr = objv[i + 1];
            slots[i].flags = 0;
            slots[i].value.objPtr = argPtr;
            Rux_IncrRefCount(argPtr);
        }
        for (int i = argCount; i < localCount; i++) {
            slots[i].flags = 0;
            slots[i].value.objPtr = nullptr;
        }
    }
    procPtr->refCount++;

    BytecodeFrame *bodyPtr = RuxStartActivationAt<true>(
        iPtr, codePtr, reinterpret_cast<BytecodeFrame *>(start + frameWords), esPtr);
    bodyPtr->inFrameBlock = 1;
    bodyPtr->directEnd[0] = reinterpret_cast<void *>(resumeProc);
    bodyPtr->directEnd[1] = callerPtr;
    bodyPtr->directEnd[2] = cmdPtr;
    return bodyPtr;
}

} // namespace ruxproc

// ------------------------------------------------- invocations in line

// The completion of an invocation: the command record, when one is held,
// goes only when its command was deleted while it ran (RuxCleanupCommand in
// line), the nesting level drops back, and the checks after a command are
// made on *resultPtr.  Gives whether they found nothing to do: then nothing
// they run (an asynchronous handler) can have queued work.
[[gnu::always_inline]] inline bool RuxFinishCommand(Interp *iPtr, Command *cmdPtr,
                                                    int *resultPtr) {
    if (cmdPtr != nullptr && RuxReleaseHold(cmdPtr->refCount)) {
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
    iPtr->nestingLevel--;
    if (RuxNothingPending(iPtr)) [[likely]] {
        return true;
    }
    if (RuxRunPendingChecks(iPtr, resultPtr, 1) != RUX_OK) {
        *resultPtr = RUX_ERROR;
    }
    return false;
}

// The completion of an invocation, giving its code.
[[gnu::always_inline]] inline int RuxCompleteCommand(Interp *iPtr, Command *cmdPtr, int result) {
    RuxFinishCommand(iPtr, cmdPtr, &result);
    return result;
}

// The end of a procedure call RuxInvokeDirect made, from the words its body's
// frame (or its end record) keeps: what the general path queues as three
// records (the procedure's end, the invocation's completion, the caller's
// resumption) in that order.
// Gives 1 when the caller's resumption is to follow at once, 2 when besides
// the checks after the command found nothing to do; work queued
// between them, or a switched environment, sends the rest back to the
// callback stack in the same order (and gives 0).  A pending tail call, which
// is spliced in relative to the invocation's own records, gets them all.
// heldPtr: as RuxSettleHeldResult; when 0 is given it is settled.
[[gnu::always_inline]] inline int RuxEndDirectProcCallIn(Interp *iPtr, Rux_ClientData data[],
                                                         int *resultPtr,
                                                         Rux_Obj **heldPtr = nullptr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    ExecEnv *eePtr = iPtr->execEnv;
    NRCallback *markPtr = eePtr->pendingCallbacks;
    CallFrame *framePtr = iPtr->currentFrame;
    const int objc = framePtr->wordCount;
    Rux_Obj *const *objv = framePtr->words;
    if (framePtr->pendingTailcall != nullptr) [[unlikely]] {
        RuxSettleHeldResult(iPtr, heldPtr);
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, false, objc, objv);
        *resultPtr = ruxproc::EndProcCall(interp, framePtr->words[0], ruxproc::MakeProcError,
                                          *resultPtr);
        return 0;
    }
    int result = ruxproc::EndProcCall(interp, framePtr->words[0], ruxproc::MakeProcError,
                                      *resultPtr, heldPtr);
    if (iPtr->execEnv != eePtr || eePtr->pendingCallbacks != markPtr) [[unlikely]] {
        RuxSettleHeldResult(iPtr, heldPtr);
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, false, objc, objv);
        *resultPtr = result;
        return 0;
    }
    // RuxFinishCommand, with the checks' verdict taken first: letting go of
    // the command changes nothing they look at, and a held result must be
    // the interpreter's before they run handlers.
    const bool quiet = RuxNothingPending(iPtr);
    if (!quiet) [[unlikely]] {
        RuxSettleHeldResult(iPtr, heldPtr);
    }
    if (auto *cmdPtr = static_cast<Command *>(data[2]); RuxReleaseHold(cmdPtr->refCount)) {
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
    iPtr->nestingLevel--;
    if (!quiet && RuxRunPendingChecks(iPtr, &result, 1) != RUX_OK) {
        result = RUX_ERROR;
    }
    *resultPtr = result;
    if (!quiet && (iPtr->execEnv != eePtr || eePtr->pendingCallbacks != markPtr)) [[unlikely]] {
        ruxproc::RequeueDirectProcEnd(iPtr, eePtr, markPtr, data, true, objc, objv);
        return 0;
    }
    return quiet ? 2 : 1;
}

// What an invocation made in line leaves when its command queued work of its
// own: the command's completion and the caller's resumption (resumeProc with
// resumeData and 1) go right above markPtr, below that work.  Gives kQueued.
extern "C" RuxInvoked RuxQueueCompletionAbove(Interp *iPtr, NRCallback *markPtr,
                                              Command *cmdPtr, int objc, Rux_Obj *const objv[],
                                              Rux_NRPostProc *resumeProc,
                                              Rux_ClientData resumeData);

// What is left of a direct procedure call whose body did not start: a call
// that failed before it (started 0, its code an error), or one whose body
// the rewinding environment refused (started 1).  The command is held.
// Answers as RuxInvokeDirect.
extern "C" RuxInvoked RuxProcStartFailed(Interp *iPtr, Command *cmdPtr, NRCallback *markPtr,
                                         int started, int objc, Rux_Obj *const objv[],
                                         Rux_NRPostProc *resumeProc, Rux_ClientData resumeData,
                                         int *codePtr);

// A procedure called straight from compiled code, its command cmdPtr held and
// the invocation's readiness done: its body is left for the caller to enter
// (kEnterBody), and carries the end of the call itself, whoever runs it.
[[gnu::always_inline]] inline RuxInvoked RuxStartDirectProc(Interp *iPtr, Command *cmdPtr,
                                                            NRCallback *markPtr, int objc,
                                                            Rux_Obj *const objv[],
                                                            Rux_NRPostProc *resumeProc,
                                                            Rux_ClientData resumeData,
                                                            RuxInvokeOutcome *outcomePtr) {
    const int started = ruxproc::InterpProcDirect(static_cast<Proc *>(cmdPtr->objectProcData),
                                                  iPtr, objc, objv, outcomePtr);
    auto *bodyPtr = static_cast<BytecodeFrame *>(outcomePtr->enterPtr);
    if (started && bodyPtr != nullptr) [[likely]] {
        bodyPtr->directEnd[0] = reinterpret_cast<void *>(resumeProc);
        bodyPtr->directEnd[1] = resumeData;
        bodyPtr->directEnd[2] = cmdPtr;
        return RuxInvoked::kEnterBody;
    }
    return RuxProcStartFailed(iPtr, cmdPtr, markPtr, started, objc, objv, resumeProc, resumeData,
                              &outcomePtr->code);
}

// The command compiled code may invoke in line (RuxInvokeInLine): the word's
// cached command, when it is one written in C or a procedure (no other
// non-recursive procedure, no execution traces), nothing watches or
// redirects the call, and none of what the readiness checks stop a command
// for is set, so that they would only have reset the result.  Otherwise
// null, with the cached command in *cachedPtrPtr when one was found, for
// RuxInvokeDirect.  The word remembers the command it gave, for the
// interpreter's call epoch; a command it remembers comes with its cache in
// *readySitePtr, for EnterProcInLine.
[[gnu::always_inline]] inline Command *RuxInLineCommand(Interp *iPtr, Rux_Obj *const objv[],
                                                        Command **cachedPtrPtr,
                                                        const CommandNameCache **readySitePtr) {
    // Each condition is rare: they are gathered into one test.
    const uintptr_t watchers = reinterpret_cast<uintptr_t>(iPtr->lookupNamespace) |
                               reinterpret_cast<uintptr_t>(iPtr->traces) |
                               reinterpret_cast<uintptr_t>(iPtr->deferredCallbacks);
    const unsigned stops =
        static_cast<unsigned>(iPtr->evalFlags & EVAL_REDIRECTED) |
        static_cast<unsigned>(iPtr->flags & (INTERP_DELETED | EVAL_CANCELED | RUX_CANCEL_UNWIND)) |
        static_cast<unsigned>(iPtr->execEnv->rewinding) |
        static_cast<unsigned>(iPtr->limits.exceededTypes);
    if ((watchers | stops) != 0 || iPtr->nestingLevel >= iPtr->nestingLimit) [[unlikely]] {
        return nullptr;
    }
    // A command this name was last invoked in line, with nothing that the
    // look-up and the checks here read changed since: the call epoch stands
    // for all of them.
    Rux_Obj *nameObj = objv[0];
    if (nameObj->typePtr != &ruxCmdNameType) [[unlikely]] {
        return nullptr;
    }
    auto *sitePtr = static_cast<CommandNameCache *>(nameObj->internalRep.twoPtrValue.ptr1);
    if (sitePtr == nullptr) [[unlikely]] {
        return nullptr;
    }
    if (sitePtr->callInterp == iPtr && sitePtr->callEpoch == iPtr->callEpoch &&
        (sitePtr->contextNs == nullptr ||
         sitePtr->contextNs == iPtr->variableFrame->namespacePtr)) {
        *readySitePtr = sitePtr;
        return sitePtr->command;
    }
    Command *cmdPtr = RuxCacheVouches(iPtr, sitePtr);
    if (cmdPtr == nullptr || (cmdPtr->flags & COMMAND_HAS_EXEC_TRACES) ||
        (cmdPtr->nrProc != nullptr && cmdPtr->nrProc != RuxNRInterpProc)) {
        *cachedPtrPtr = cmdPtr;
        return nullptr;
    }
    sitePtr->callInterp = iPtr;
    sitePtr->callEpoch = iPtr->callEpoch;
    sitePtr->callCode = nullptr;
    return cmdPtr;
}

// Whether an in-line command is a `return` with a result word or none and
// no options, with nothing set that the checks after a command look at, so
// that they too could do nothing.  The command changes none of that itself,
// so those checks are made before it (only another thread's mark of a
// handler could come between, and the loop's check at its next instruction
// sees it); it cannot delete commands or queue work, so it is neither held
// nor watched for queued work.
[[gnu::always_inline]] inline bool RuxIsPlainReturn(Interp *iPtr, Command *cmdPtr, int objc) {
    return cmdPtr->objectProc == Rux_ReturnObjCmd && objc <= 2 && RuxNothingPending(iPtr);
}

// The plain return itself, its command's plain case: the result is reset to
// the result word (or left empty), which leaves level 1 and code ok as a
// plain return does, and the return options become the plain ones.  Gives
// RUX_RETURN.
[[gnu::always_inline]] inline int RuxPlainReturnInLine(Interp *iPtr, int objc,
                                                       Rux_Obj *const objv[]) {
    if (objc == 2) {
        RuxResetResultTo(iPtr, objv[1]);
    } else {
        RuxResetResult(iPtr);
    }
    Rux_Obj *optionsPtr = RuxPlainReturnOptions();
    Rux_IncrRefCount(optionsPtr);
    iPtr->returnOptions = optionsPtr;
    iPtr->ensembleRewrite.sourceWords = nullptr;
    RuxCountCommands(iPtr, 1);
    return RUX_RETURN;
}

// RuxInvokeDirect's paths for a command written in C and for a procedure,
// made in line by compiled code for a command RuxInLineCommand gave (a plain
// return is made by RuxPlainReturnInLine instead).  The rest is as
// RuxInvokeDirect does it, in its order; its answers are RuxInvokeDirect's,
// and kCompleteQuietly in place of kComplete when it can.
[[gnu::always_inline]] inline RuxInvoked RuxInvokeInLine(Interp *iPtr, Command *cmdPtr, int objc,
                                                         Rux_Obj *const objv[],
                                                         Rux_NRPostProc *resumeProc,
                                                         Rux_ClientData resumeData,
                                                         RuxInvokeOutcome *outcomePtr,
                                                         const CommandNameCache *readySite) {
    int *codePtr = &outcomePtr->code;
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    if (cmdPtr->nrProc != nullptr) {
        if (BytecodeFrame *bodyPtr = ruxproc::EnterProcInLine(iPtr, cmdPtr, objc, objv, resumeProc,
                                                              resumeData, readySite);
            bodyPtr != nullptr) {
            outcomePtr->enterPtr = bodyPtr;
            return RuxInvoked::kEnterBody;
        }
        NRCallback *markPtr = iPtr->execEnv->pendingCallbacks;
        iPtr->nestingLevel++;
        RuxResetResult(iPtr);
        iPtr->ensembleRewrite.sourceWords = nullptr;
        RuxCountCommands(iPtr, 1);
        cmdPtr->refCount++;
        return RuxStartDirectProc(iPtr, cmdPtr, markPtr, objc, objv, resumeProc, resumeData,
                                  outcomePtr);
    }
    NRCallback *markPtr = iPtr->execEnv->pendingCallbacks;
    iPtr->nestingLevel++;
    RuxResetResult(iPtr);
    iPtr->ensembleRewrite.sourceWords = nullptr;
    RuxCountCommands(iPtr, 1);
    cmdPtr->refCount++;
    int result = cmdPtr->objectProc(cmdPtr->objectProcData, interp, objc, objv);
    if (iPtr->execEnv->pendingCallbacks != markPtr) {
        *codePtr = result;
        return RuxQueueCompletionAbove(iPtr, markPtr, cmdPtr, objc, objv, resumeProc, resumeData);
    }
    const bool quiet = RuxFinishCommand(iPtr, cmdPtr, &result);
    *codePtr = result;
    if (quiet) [[likely]] {
        return RuxInvoked::kCompleteQuietly;
    }
    if (iPtr->execEnv->pendingCallbacks != markPtr) {
        RuxInsertCallbackAbove(iPtr, markPtr, resumeProc, resumeData, RuxIntToPtr(1));
        return RuxInvoked::kQueued;
    }
    return RuxInvoked::kComplete;
}

// Rux_EvalObjv for callers that already hold the interpreter.
extern "C" int RuxEvalObjvNoPreserve(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                                     int flags);

#endif // RUX_INTERP_ENGINE_H
