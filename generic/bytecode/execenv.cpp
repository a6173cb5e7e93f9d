// execenv.cpp - execution environments and the evaluation stack.
//
// The evaluation stack is a chain of segments of pointer-sized words.  Every
// block is preceded by a marker word that holds the previous marker of its
// segment, so freeing the newest block is two pointer moves and freeing out
// of order can be caught.  A segment that overflows is followed by one at
// least twice its size; one empty segment is kept as a spare after the
// current one, so an evaluation that keeps crossing a boundary does not
// allocate each time.
#include "ruxCompile.h"
#include "interp/engine.h"

namespace {

using Word = Rux_Obj *;

Rux_Mutex execMutex;
int execInitialized;

// Recorded by the last environment deletion of the thread (interpreters of
// two threads may be deleted at once): while the process exits, stacks
// still in use are freed without complaint.
thread_local int cachedInExit;

// One word before the first word: where top points in an empty segment.
inline Word *StackBase(ExecStack *esPtr) { return esPtr->words - 1; }

inline int Capacity(ExecStack *esPtr) { return static_cast<int>(esPtr->end - StackBase(esPtr)); }

inline Word *BlockStart(Word *markerPtr) { return RuxStackBlockStart(markerPtr); }

inline int WordsFor(int numBytes) {
    return static_cast<int>((static_cast<unsigned>(numBytes) + sizeof(Word) - 1) / sizeof(Word));
}

ExecStack *NewSegment(int numWords) {
    auto *esPtr = reinterpret_cast<ExecStack *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(ExecStack, words) + numWords * sizeof(Word))));
    esPtr->prev = nullptr;
    esPtr->next = nullptr;
    esPtr->marker = nullptr;
    esPtr->end = esPtr->words + (numWords - 1);
    esPtr->top = StackBase(esPtr);
    return esPtr;
}

void DeleteExecStack(ExecStack *esPtr) {
    if (esPtr->marker != nullptr && !cachedInExit) {
        Rux_Panic("freeing an execStack which is still in use");
    }
    if (esPtr->prev != nullptr) {
        esPtr->prev->next = esPtr->next;
    }
    if (esPtr->next != nullptr) {
        esPtr->next->prev = esPtr->prev;
    }
    Rux_Free(reinterpret_cast<char *>(esPtr));
}

inline ExecEnv *EnvOf(Rux_Interp *interp) {
    return interp == nullptr ? nullptr : RuxAsInterp(interp)->execEnv;
}

inline Word *BlockInSegment(ExecStack *esPtr, int growth) {
    return RuxStackBlockInSegment(esPtr, growth);
}

// Finds room for growth more words: for a new block, or (move) by letting
// the newest block grow, carrying it to a new segment when it must.  Returns
// the block's start; the caller advances top by growth words.
Word *GrowEvaluationStack(ExecEnv *eePtr, int growth, bool move) {
    ExecStack *esPtr = eePtr->currentSegment;
    Word *moveStart = nullptr;
    int moveWords = 0;

    if (!move) {
        if (Word *start = BlockInSegment(esPtr, growth)) {
            return start;
        }
    } else {
        Word *markerPtr = esPtr->marker;
        if (markerPtr == nullptr) {
            Rux_Panic("STACK: Reallocating with no previous alloc");
        }
        int needed = growth - static_cast<int>(esPtr->end - esPtr->top);
        moveStart = BlockStart(markerPtr);
        if (needed <= 0) {
            return moveStart;
        }
        moveWords = static_cast<int>(esPtr->top - moveStart) + 1;
    }

    // A new segment: the marker and the largest alignment gap come on top.
    int required = growth + moveWords + 2;
    ExecStack *newPtr = nullptr;
    int base = Capacity(esPtr);
    if (esPtr->next != nullptr) {
        ExecStack *spare = esPtr->next;
        if (spare->marker != nullptr || spare->top != StackBase(spare)) {
            Rux_Panic("STACK: Stack after current is in use");
        }
        if (spare->next != nullptr) {
            Rux_Panic("STACK: Stack after current is not last");
        }
        base = Capacity(spare);
        if (base >= required) {
            newPtr = spare;
        } else {
            DeleteExecStack(spare);
        }
    }
    if (newPtr == nullptr) {
        int capacity = 2 * base;
        while (capacity < required) {
            capacity *= 2;
        }
        newPtr = NewSegment(capacity);
        newPtr->prev = esPtr;
        esPtr->next = newPtr;
    }

    eePtr->currentSegment = newPtr;
    newPtr->words[0] = nullptr;
    newPtr->marker = newPtr->words;
    Word *start = BlockStart(newPtr->marker);
    newPtr->top = start - 1;

    if (move) {
        memcpy(start, moveStart, static_cast<size_t>(moveWords) * sizeof(Word));
        newPtr->top += moveWords;
        Word *oldMarker = esPtr->marker;
        esPtr->marker = reinterpret_cast<Word *>(*oldMarker);
        esPtr->top = oldMarker - 1;
    }

    if (esPtr->marker == nullptr) {
        DeleteExecStack(esPtr);
    }
    return start;
}

// The segment esPtr has just become empty: keep one empty spare after the
// segment that still holds blocks, and free any other empty one.
[[gnu::noinline]] void ReleaseEmptySegments(ExecEnv *eePtr, ExecStack *esPtr) {
    while (esPtr->next != nullptr) {
        esPtr = esPtr->next;
    }
    esPtr->top = StackBase(esPtr);
    while (esPtr->prev != nullptr && esPtr->prev->top == StackBase(esPtr->prev)) {
        DeleteExecStack(esPtr->prev);
    }
    eePtr->currentSegment = esPtr->prev != nullptr ? esPtr->prev : esPtr;
}

} // namespace

extern "C" {

Rux_Obj **RuxGrowEvaluationStack(ExecEnv *eePtr, int growth, int move) {
    if (!move) {
        if (Word *start = BlockInSegment(eePtr->currentSegment, growth)) {
            return start;
        }
    }
    return GrowEvaluationStack(eePtr, growth, move != 0);
}

ExecEnv *RuxCreateExecEnv(Rux_Interp *interp, int size) {
    auto *eePtr = reinterpret_cast<ExecEnv *>(Rux_Alloc(sizeof(ExecEnv)));
    eePtr->currentSegment = NewSegment(size);

    // Integer constants made directly: no string form until one is asked for.
    Rux_Obj *constants[2];
    for (long value = 0; value < 2; value++) {
        Rux_Obj *objPtr;
        RuxNewObj(objPtr);
        objPtr->bytes = nullptr;
        objPtr->typePtr = &ruxIntType;
        objPtr->internalRep.longValue = value;
        Rux_IncrRefCount(objPtr);
        constants[value] = objPtr;
    }
    eePtr->constantZero = constants[0];
    eePtr->constantOne = constants[1];
    eePtr->interp = interp;
    eePtr->pendingCallbacks = nullptr;
    eePtr->coroutine = nullptr;
    eePtr->rewinding = 0;

    RuxMutexGuard guard(&execMutex);
    if (!execInitialized) {
        RuxInitAuxDataTypeTable();
        execInitialized = 1;
    }
    return eePtr;
}

void RuxDeleteExecEnv(ExecEnv *eePtr) {
    cachedInExit = RuxInExit();
    ExecStack *esPtr = eePtr->currentSegment;
    while (esPtr->next != nullptr) {
        esPtr = esPtr->next;
    }
    while (esPtr != nullptr) {
        ExecStack *prev = esPtr->prev;
        DeleteExecStack(esPtr);
        esPtr = prev;
    }
    Rux_DecrRefCount(eePtr->constantZero);
    Rux_DecrRefCount(eePtr->constantOne);
    if (eePtr->pendingCallbacks != nullptr && !cachedInExit) {
        Rux_Panic("Deleting execEnv with pending REOV callbacks!");
    }
    if (eePtr->coroutine != nullptr && !cachedInExit) {
        Rux_Panic("Deleting execEnv with existing coroutine");
    }
    Rux_Free(reinterpret_cast<char *>(eePtr));
}

void RuxFinalizeExecution(void) {
    {
        RuxMutexGuard guard(&execMutex);
        execInitialized = 0;
    }
    RuxFinalizeAuxDataTypeTable();
}

void *RuxStackAlloc(Rux_Interp *interp, int numBytes) {
    ExecEnv *eePtr = EnvOf(interp);
    if (eePtr == nullptr) {
        return Rux_Alloc(static_cast<unsigned>(numBytes));
    }
    int numWords = WordsFor(numBytes);
    ExecStack *esPtr = eePtr->currentSegment;
    Word *start = BlockInSegment(esPtr, numWords);
    if (start == nullptr) {
        start = GrowEvaluationStack(eePtr, numWords, false);
        esPtr = eePtr->currentSegment;
    }
    esPtr->top += numWords;
    return start;
}

void *RuxStackRealloc(Rux_Interp *interp, void *ptr, int numBytes) {
    ExecEnv *eePtr = EnvOf(interp);
    if (eePtr == nullptr) {
        return Rux_Realloc(static_cast<char *>(ptr), static_cast<unsigned>(numBytes));
    }
    ExecStack *esPtr = eePtr->currentSegment;
    if (esPtr->marker == nullptr || BlockStart(esPtr->marker) != ptr) {
        Rux_Panic("RuxStackRealloc: incorrect ptr. Call out of sequence?");
    }
    int numWords = WordsFor(numBytes);
    Word *start = GrowEvaluationStack(eePtr, numWords, true);
    eePtr->currentSegment->top += numWords;
    return start;
}

void RuxStackFree(Rux_Interp *interp, void *freePtr) {
    ExecEnv *eePtr = EnvOf(interp);
    if (eePtr == nullptr) {
        Rux_Free(static_cast<char *>(freePtr));
        return;
    }
    ExecStack *esPtr = eePtr->currentSegment;
    Word *markerPtr = esPtr->marker;
    // A free with nothing allocated is as much out of sequence as a wrong
    // pointer, and must not read a marker that is not there.
    Word *start = markerPtr == nullptr ? nullptr : BlockStart(markerPtr);
    if (markerPtr == nullptr || (freePtr != nullptr && freePtr != start)) {
        Rux_Panic("RuxStackFree: incorrect freePtr (%p != %p). Call out of sequence?", freePtr,
                  static_cast<void *>(start));
    }
    esPtr->marker = reinterpret_cast<Word *>(*markerPtr);
    esPtr->top = markerPtr - 1;
    if (esPtr->marker == nullptr) {
        ReleaseEmptySegments(eePtr, esPtr);
    }
}

} // extern "C"
