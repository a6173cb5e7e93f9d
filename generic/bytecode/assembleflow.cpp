// assembleflow.cpp - what the assembler does with the blocks of a program
// once it has been read: labels and jumps, jump widening and the move of
// the code it needs, jump tables, the catch context of every block and the
// exception ranges built from it, and the stack check along every path.
//
// Both walks along the paths of a program (catches and stack) keep their own
// work list instead of recursing, so a program of any number of blocks is
// checked in bounded machine stack; they visit successors in the same order
// a depth-first recursion would, so the first fault reported is the same.
#include "assembleInt.h"

#include <algorithm>
#include <cstring>

namespace {

// A stack of work items taken from the core's allocator.
template <typename T> class WorkList {
  public:
    WorkList() = default;
    ~WorkList() {
        if (items_ != nullptr) {
            Rux_Free(reinterpret_cast<char *>(items_));
        }
    }
    WorkList(const WorkList &) = delete;
    WorkList &operator=(const WorkList &) = delete;

    // Capacity goes 16, 32, 64 and so on. Rux_Realloc moves the items as raw bytes and no
    // constructor or destructor is run for them, so T has to be a plain, trivially copyable struct
    // such as CatchItem or StackItem.
    void Push(const T &item) {
        if (count_ == capacity_) {
            capacity_ = capacity_ == 0 ? 16 : 2 * capacity_;
            auto bytes = static_cast<unsigned>(sizeof(T) * static_cast<size_t>(capacity_));
            items_ = reinterpret_cast<T *>(items_ == nullptr
                                               ? Rux_Alloc(bytes)
                                               : Rux_Realloc(reinterpret_cast<char *>(items_), bytes));
        }
        items_[count_++] = item;
    }
    bool Empty() const { return count_ == 0; }
    // The caller must have seen Empty() return false; with a count of 0 this would read
    // items_[-1]. The item is returned by value, so pushing more work afterwards cannot disturb
    // it.
    T Pop() { return items_[--count_]; }

  private:
    T *items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// Answers null for a label that has no definition. CalculateJumpRelocations looks up every jump
// and jump-table label and stops the assembly on a null, which is why the steps after it use the
// result without a test.
BasicBlock *LookUpLabel(AssemblyEnv *assemEnvPtr, Rux_Obj *labelObj) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&assemEnvPtr->labels, Rux_GetString(labelObj));
    return hPtr != nullptr ? static_cast<BasicBlock *>(Rux_GetHashValue(hPtr)) : nullptr;
}

void SetErrorLine(AssemblyEnv *assemEnvPtr, int line) {
    if (AssemblyReports(assemEnvPtr)) {
        Rux_SetErrorLine(AssemblyInterp(assemEnvPtr), line);
    }
}

// Returns RUX_ERROR whether or not a message is left, so callers can return its result directly.
// The line is that of the jump, since an undefined label has no line of its own.
int ReportUndefinedLabel(AssemblyEnv *assemEnvPtr, Rux_Obj *labelObj, int line) {
    if (AssemblyReports(assemEnvPtr)) {
        Rux_Interp *interp = AssemblyInterp(assemEnvPtr);
        const char *name = Rux_GetString(labelObj);
        RuxRaise(interp, {"undefined label \"", name, "\""}, {"RUX", "ASSEM", "NOLABEL", name});
        Rux_SetErrorLine(interp, line);
    }
    return RUX_ERROR;
}

// Where the code of a block ends: the next block's start, or the code end.
int BlockEnd(const AssemblyEnv *assemEnvPtr, const BasicBlock *bbPtr) {
    // Reads startOffset, so the answer matches the code buffer only after the blocks have been
    // moved. For the last block the current code end serves, which MoveCodeForJumps has by then
    // advanced by the growth.
    return bbPtr->next != nullptr ? bbPtr->next->startOffset
                                  : RuxCurrCodeOffset(assemEnvPtr->compileEnv);
}

// --------------------------------------------------------------- jumps

// Widens every one-byte jump whose target is out of its reach, pass after
// pass until none is, since a widened jump can push others out of reach.
// Each position is measured where the code lies after the widening known so
// far, so the passes end with every short jump truly in reach.
int CalculateJumpRelocations(AssemblyEnv *assemEnvPtr, int *growthPtr) {
    unsigned char *codeStart = assemEnvPtr->compileEnv->codeStart;
    int total = 0;
    int growth;
    do {
        // growth counts the bytes added in this pass alone, while startOffset keeps what earlier
        // passes added. A pass that widens nothing ends the loop. A widened jump loses BB_JUMP1
        // and is not narrowed again, so there are at most as many widening passes as short jumps.
        growth = 0;
        for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
            // Blocks behind a widened jump slide by the growth met so far in this pass: after one
            // widening, a block at 100 goes to 103. firstOffset stays as it was, because it still
            // tells where the bytes lie in the buffer.
            bbPtr->startOffset += growth;
            if (bbPtr->jumpLabel != nullptr) {
                BasicBlock *targetPtr = LookUpLabel(assemEnvPtr, bbPtr->jumpLabel);
                if (targetPtr == nullptr) {
                    return ReportUndefinedLabel(assemEnvPtr, bbPtr->jumpLabel, bbPtr->jumpLine);
                }
                if (bbPtr->flags & BB_JUMP1) {
                    // jumpAt is still a position in the unmoved code, so the shift of its block is
                    // added to get the future position. A target further on may not yet have
                    // received this pass's growth; the growth then forces another pass, which
                    // measures it again.
                    int jumpPosition = bbPtr->jumpAt + (bbPtr->startOffset - bbPtr->firstOffset);
                    int distance = targetPtr->startOffset - jumpPosition;
                    // The distance counts from the jump's opcode byte, as the stored offset does.
                    // A jump at 10 reaches a target at 137 (distance 127) in its short form, but
                    // one at 138 (distance 128) makes it long.
                    if (distance < -128 || distance > 127) {
                        // Relies on the four-byte form of each short jump having the next higher
                        // opcode. The operand grows from one byte to four, hence the 3 bytes of
                        // growth; they fall behind the jump, which must therefore be the last
                        // instruction of its block.
                        codeStart[bbPtr->jumpAt]++;
                        bbPtr->flags &= ~BB_JUMP1;
                        growth += 3;
                    }
                }
            }
            // A jump table's instruction has a fixed size, so nothing is widened here. The labels
            // are checked now so that ResolveJumpTableTargets and the later walks find a block for
            // each of them.
            if (bbPtr->flags & BB_JUMPTABLE) {
                Rux_HashSearch search;
                for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(bbPtr->jumpTableMirror, &search);
                     hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
                    auto *labelObj = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
                    if (LookUpLabel(assemEnvPtr, labelObj) == nullptr) {
                        return ReportUndefinedLabel(assemEnvPtr, labelObj, bbPtr->jumpLine);
                    }
                }
            }
        }
        total += growth;
    } while (growth != 0);
    *growthPtr = total;
    return RUX_OK;
}

// The block that holds code offset, searched from bbPtr onwards.
BasicBlock *BlockHolding(BasicBlock *bbPtr, int offset) {
    // Compares with firstOffset, so offset must be a position from before the move. The search
    // runs forward only: a caller that keeps the returned block as its cursor must ask for offsets
    // in ascending order. When blocks share a firstOffset because some are empty, the last of them
    // is chosen.
    while (bbPtr->next != nullptr && bbPtr->next->firstOffset <= offset) {
        bbPtr = bbPtr->next;
    }
    return bbPtr;
}

// Code compiled in line for eval and expr entered its commands and their
// invocations by code offset; they move with their blocks.
void MoveCodeRecords(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    BasicBlock *firstPtr = assemEnvPtr->firstBlock;
    BasicBlock *bbPtr = firstPtr;
    for (int i = 0; i < envPtr->commandCount; i++) {
        CommandLocation &loc = envPtr->commandMap[i];
        // The environment may already hold code from before this program. That code stays where it
        // is, so its command records are left alone.
        if (loc.codeOffset < firstPtr->firstOffset) {
            continue;
        }
        bbPtr = BlockHolding(bbPtr, loc.codeOffset);
        loc.codeOffset += bbPtr->startOffset - bbPtr->firstOffset;
    }

    if (envPtr->lineInfo == nullptr) {
        return;
    }
    // The cursor goes back to the first block because the keys start again from the lowest offset.
    // The callback answers how far a key's block has moved, and it too depends on receiving the
    // keys in ascending order.
    bbPtr = firstPtr;
    RuxMoveLiteralArgKeys(envPtr->lineInfo, firstPtr->firstOffset, [&bbPtr](int key) {
        bbPtr = BlockHolding(bbPtr, key);
        return bbPtr->startOffset - bbPtr->firstOffset;
    });
}

// Moves each block to where widening puts it, last block first so that no
// block overwrites code still to be moved.
void MoveCodeForJumps(AssemblyEnv *assemEnvPtr, int growth) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    // Room is made before anything is moved, and one expansion may not be enough. Expanding can
    // relocate the buffer, so positions are kept as offsets and codeStart is read from the
    // environment again for each move.
    while (envPtr->codeEnd - envPtr->codeNext < growth) {
        RuxExpandCodeArray(envPtr);
    }
    // Taken before codeNext is advanced below, because the last block's length has to be measured
    // in the old layout.
    const int oldEnd = RuxCurrCodeOffset(envPtr);
    for (BasicBlock *bbPtr = assemEnvPtr->lastBlock; bbPtr != nullptr; bbPtr = bbPtr->prev) {
        const int end = bbPtr->next != nullptr ? bbPtr->next->firstOffset : oldEnd;
        const int shift = bbPtr->startOffset - bbPtr->firstOffset;
        if (shift != 0) {
            // Only the old bytes of the block are copied. If its jump was widened, the three new
            // operand bytes are left as a gap before the next block, and FillInJumpOffsets writes
            // the whole four-byte operand. memmove is needed because a block shifted by a few
            // bytes overlaps itself.
            memmove(envPtr->codeStart + bbPtr->startOffset, envPtr->codeStart + bbPtr->firstOffset,
                    static_cast<size_t>(end - bbPtr->firstOffset));
        }
        // From here on jumpAt is a position in the moved code, as the offset calculations expect.
        // A negative value marks a block without a recorded jump position and must stay negative.
        // firstOffset is deliberately not updated: MoveCodeRecords and
        // RestoreEmbeddedExceptionRanges still derive the shift from it.
        if (bbPtr->jumpAt >= 0) {
            bbPtr->jumpAt += shift;
        }
    }
    envPtr->codeNext += growth;
    MoveCodeRecords(assemEnvPtr);
}

// The instruction's operand is the index of its JumptableInfo in the auxiliary data. The mirror
// maps each value to a label, which can be turned into a number only now that every block has its
// final place. Offsets count from the jumpTable instruction: at 40, with a target at 95, the entry
// gets 55.
void ResolveJumpTableTargets(AssemblyEnv *assemEnvPtr, BasicBlock *bbPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    const unsigned int auxIndex = RuxGetUInt4AtPtr(envPtr->codeStart + bbPtr->jumpAt + 1);
    auto *infoPtr = static_cast<JumptableInfo *>(envPtr->auxData[auxIndex].clientData);
    Rux_HashTable *mirrorPtr = bbPtr->jumpTableMirror;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(mirrorPtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        BasicBlock *targetPtr =
            LookUpLabel(assemEnvPtr, static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
        int isNew;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(
            &infoPtr->hashTable, static_cast<const char *>(Rux_GetHashKey(mirrorPtr, hPtr)), &isNew);
        RuxSetJumptableOffset(entryPtr, targetPtr->startOffset - bbPtr->jumpAt);
    }
}

// Needs final values of startOffset and jumpAt, so it runs after any move. Each block with a
// jumpLabel is written to at jumpAt + 1, including one whose label is a catch handler, so jumpAt
// must be set whenever jumpLabel is. BB_JUMP1 still being set tells that the operand has one byte.
void FillInJumpOffsets(AssemblyEnv *assemEnvPtr) {
    unsigned char *codeStart = assemEnvPtr->compileEnv->codeStart;
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        if (bbPtr->jumpLabel != nullptr) {
            BasicBlock *targetPtr = LookUpLabel(assemEnvPtr, bbPtr->jumpLabel);
            const int offset = targetPtr->startOffset - bbPtr->jumpAt;
            if (bbPtr->flags & BB_JUMP1) {
                RuxStoreInt1AtPtr(offset, codeStart + bbPtr->jumpAt + 1);
            } else {
                RuxStoreInt4AtPtr(offset, codeStart + bbPtr->jumpAt + 1);
            }
        }
        if (bbPtr->flags & BB_JUMPTABLE) {
            ResolveJumpTableTargets(assemEnvPtr, bbPtr);
        }
    }
}

// Queues the successors of a block so that they are taken in the order
// fall-through, jump target, jump-table targets.
template <typename Item, typename MakeFall, typename MakeJump>
void PushSuccessors(AssemblyEnv *assemEnvPtr, BasicBlock *bbPtr, WorkList<Item> &work,
                    const MakeFall &makeFall, const MakeJump &makeJump) {
    // The work list hands back the newest item first, so the pushes are made in the reverse of the
    // wanted order: table targets, then the jump target, then the fall-through, which is popped
    // next.
    if (bbPtr->flags & BB_JUMPTABLE) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(bbPtr->jumpTableMirror, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            work.Push(makeJump(
                LookUpLabel(assemEnvPtr, static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)))));
        }
    }
    if (bbPtr->jumpLabel != nullptr) {
        work.Push(makeJump(LookUpLabel(assemEnvPtr, bbPtr->jumpLabel)));
    }
    // The last block has no next; running off its end is the program's exit, which StackCheckExit
    // and ProcessCatches examine separately.
    if ((bbPtr->flags & BB_FALLTHRU) && bbPtr->next != nullptr) {
        work.Push(makeFall(bbPtr->next));
    }
}

// --------------------------------------------------------------- catches

struct CatchItem {
    // One arrival at a block: the block that began the innermost catch around it, or null, the
    // BBCS_ state it is entered in and the number of catches around it. The fall and jump
    // templates leave bbPtr null until a successor is filled in.
    BasicBlock *bbPtr;
    BasicBlock *enclosing;
    int state;
    int depth;
};

// Jump-table targets are pushed first and so come last; among them the
// table's own order is kept.
int ProcessCatchesInBasicBlock(AssemblyEnv *assemEnvPtr) {
    WorkList<CatchItem> work;
    work.Push({assemEnvPtr->firstBlock, nullptr, BBCS_NOCATCH, 0});
    while (!work.Empty()) {
        CatchItem item = work.Pop();
        BasicBlock *bbPtr = item.bbPtr;
        // The first arrival decides the enclosing catch, and each later one must bring the same.
        // This comes before the state test below, so that a mismatch is reported even when the
        // state brings nothing new.
        if (bbPtr->catchState == BBCS_UNKNOWN) {
            bbPtr->enclosingCatch = item.enclosing;
        } else if (bbPtr->enclosingCatch != item.enclosing) {
            ReportError(assemEnvPtr,
                        "execution reaches an instruction in inconsistent exception contexts",
                        "BADCATCH", nullptr);
            SetErrorLine(assemEnvPtr, bbPtr->startLine);
            return RUX_ERROR;
        }
        // A block is walked again only if the new state is higher than the one it has. One first
        // reached as BBCS_INCATCH and later as BBCS_CAUGHT passes the higher state on to its
        // successors. As a state can rise at most three times, the walk ends even when the program
        // loops.
        if (item.state <= bbPtr->catchState) {
            continue;
        }
        bbPtr->catchState = item.state;
        bbPtr->catchDepth = item.depth;

        CatchItem fall = {nullptr, item.enclosing, item.state, item.depth};
        CatchItem jump = fall;
        // Falling through enters the guarded code, while the jump label is the handler, entered
        // with the exception caught. Both are one level deeper than the beginCatch block itself:
        // an outermost beginCatch has depth 0 and its body and handler have depth 1.
        if (bbPtr->flags & BB_BEGINCATCH) {
            fall = {nullptr, bbPtr, BBCS_INCATCH, item.depth + 1};
            jump = {nullptr, bbPtr, BBCS_CAUGHT, item.depth + 1};
        }
        if (bbPtr->flags & BB_ENDCATCH) {
            if (item.enclosing == nullptr) {
                ReportError(assemEnvPtr, "endCatch without a corresponding beginCatch",
                            "BADENDCATCH", nullptr);
                SetErrorLine(assemEnvPtr, bbPtr->startLine);
                return RUX_ERROR;
            }
            // Leaving a catch restores the context its beginCatch block was in, which may itself
            // be the body or handler of an outer catch. At depth 2 the successor gets depth 1,
            // together with the outer catch and its state. Only the fall-through is changed.
            fall = {nullptr, item.enclosing->enclosingCatch, item.enclosing->catchState,
                    item.depth - 1};
        }
        auto makeFall = [&fall](BasicBlock *succPtr) {
            CatchItem next = fall;
            next.bbPtr = succPtr;
            return next;
        };
        auto makeJump = [&jump](BasicBlock *succPtr) {
            CatchItem next = jump;
            next.bbPtr = succPtr;
            return next;
        };
        PushSuccessors(assemEnvPtr, bbPtr, work, makeFall, makeJump);
    }
    return RUX_OK;
}

// Walks the blocks in code order keeping, for each catch level, the catch
// whose range is open there.  A block's chain of enclosing catches is
// compared from the innermost outwards only until it meets a level whose
// open range already belongs to the same catch: everything outside that
// catch was settled when its range opened, so deep nesting costs no more
// than the levels that change from one block to the next.
struct RangeBuilder {
    CompileEnv *envPtr;
    AssemblyEnv *assemEnvPtr;
    // Both arrays are indexed by catch level, 0 being the outermost, and belong to
    // BuildExceptionRanges. catches holds the beginCatch block that has the level, and
    // catchIndices the number of its open range, or -1. Between LookForFreshCatches and
    // StackFreshCatches a level can have a catch but no range yet.
    BasicBlock **catches;
    int *catchIndices;
    int top; // no level at or above it has a catch

    // The level must have an open range. Offset is where the code the range no longer covers
    // begins, so a range opened at 20 and closed at 50 gets a length of 30.
    void Close(int level, int offset) {
        ExceptionRange &range = envPtr->exceptRanges[catchIndices[level]];
        range.codeLength = offset - range.codeOffset;
        catchIndices[level] = -1;
        catches[level] = nullptr;
    }

    // Levels the block is not inside end their ranges where it starts.
    void UnstackExpiredCatches(const BasicBlock *bbPtr) {
        // A block at depth 1 is inside level 0 only, so ranges open at level 1 and above end at
        // its start. Lowering top afterwards spares later blocks a look at levels known to be
        // free.
        for (int level = bbPtr->catchDepth; level < top; level++) {
            if (catchIndices[level] >= 0) {
                Close(level, bbPtr->startOffset);
            }
        }
        top = std::min(top, bbPtr->catchDepth);
    }

    // Levels held by another catch, or by the catch whose handler the block
    // is in, end their ranges; the catches the block is inside take the
    // levels left free.  Answers the outermost level that changed.
    int LookForFreshCatches(const BasicBlock *bbPtr) {
        // Starting from catchDepth means that, if nothing changes, the loop in StackFreshCatches
        // has no level to visit.
        int changed = bbPtr->catchDepth;
        int state = bbPtr->catchState;
        for (BasicBlock *catchPtr = bbPtr->enclosingCatch; catchPtr != nullptr;
             state = catchPtr->catchState, catchPtr = catchPtr->enclosingCatch) {
            // A catch's level is the depth of the block that began it, one less than the depth of
            // the code inside it. The state tested belongs to the code inside that catch: the
            // block's own for the innermost, then that of each beginCatch block on the way out.
            const int level = catchPtr->catchDepth;
            const bool caught = state == BBCS_CAUGHT;
            if (catches[level] == catchPtr && !caught) {
                break;
            }
            if (catchIndices[level] >= 0) {
                Close(level, bbPtr->startOffset);
            }
            // A handler is not guarded by its own catch, so that level stays empty, while outer
            // levels may still be open around it. If a later block lies in the guarded body again,
            // the same catch gets a further range, so one catch can own several.
            catches[level] = caught ? nullptr : catchPtr;
            changed = level;
        }
        return changed;
    }

    // Outer levels first, so that an inner range always follows the ranges
    // around it, which is the order the interpreter loop searches them in.
    void StackFreshCatches(const BasicBlock *bbPtr, int fromLevel) {
        for (int level = fromLevel; level < bbPtr->catchDepth; level++) {
            // Skips levels left empty for a handler and levels whose range is already running.
            if (catches[level] == nullptr || catchIndices[level] >= 0) {
                continue;
            }
            BasicBlock *handlerPtr = LookUpLabel(assemEnvPtr, catches[level]->jumpLabel);
            if (handlerPtr == nullptr) {
                Rux_Panic("undefined label in ruxAssembly:BuildExceptionRanges, can't happen");
            }
            // The reference to the range is taken after the call, since adding a range may move
            // the array.
            const int index = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
            ExceptionRange &range = envPtr->exceptRanges[index];
            // Levels count from the depth the environment already had. With exceptDepth 2, a catch
            // at level 1 nests at 3, and maxExceptDepth, being a number of levels, must be at
            // least 4.
            range.nestingLevel = envPtr->exceptDepth + level;
            if (range.nestingLevel + 1 > envPtr->maxExceptDepth) {
                envPtr->maxExceptDepth = range.nestingLevel + 1;
            }
            range.codeOffset = bbPtr->startOffset;
            range.catchOffset = handlerPtr->startOffset;
            catchIndices[level] = index;
            top = std::max(top, level + 1);
        }
    }
};

void BuildExceptionRanges(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    int levels = 0;
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        // The deepest catchDepth gives the number of levels, as a block at depth n uses levels 0
        // to n - 1. Without catches nothing is allocated.
        levels = std::max(levels, bbPtr->catchDepth);
    }
    if (levels == 0) {
        return;
    }
    auto *catches = reinterpret_cast<BasicBlock **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(BasicBlock *) * static_cast<size_t>(levels))));
    auto *catchIndices = reinterpret_cast<int *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(int) * static_cast<size_t>(levels))));
    for (int level = 0; level < levels; level++) {
        catches[level] = nullptr;
        catchIndices[level] = -1;
    }
    RangeBuilder builder{envPtr, assemEnvPtr, catches, catchIndices, 0};
    BasicBlock *prevPtr = nullptr;
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        builder.UnstackExpiredCatches(bbPtr);
        builder.StackFreshCatches(bbPtr, builder.LookForFreshCatches(bbPtr));
        // The operand of a beginCatch4 is the range of the code it guards,
        // which starts right behind it.
        if (prevPtr != nullptr && (prevPtr->flags & BB_BEGINCATCH) && bbPtr->catchDepth > 0 &&
            catchIndices[bbPtr->catchDepth - 1] >= 0) {
            // Since beginCatch ends its block, its four operand bytes are the last ones before the
            // next block. The range was opened by StackFreshCatches just above, so its index is
            // known at this point.
            RuxStoreInt4AtPtr(catchIndices[bbPtr->catchDepth - 1],
                              envPtr->codeStart + bbPtr->startOffset - 4);
        }
        prevPtr = bbPtr;
    }
    // ProcessCatches has already refused a program whose last block is inside a catch, so a depth
    // other than 0 here means the block data itself is broken.
    if (assemEnvPtr->lastBlock->catchDepth != 0) {
        Rux_Panic("unclosed catch at end of code in ruxAssembly:BuildExceptionRanges, can't happen");
    }
    for (int level = 0; level < levels; level++) {
        if (catchIndices[level] >= 0) {
            builder.Close(level, RuxCurrCodeOffset(envPtr));
        }
    }
    Rux_Free(reinterpret_cast<char *>(catches));
    Rux_Free(reinterpret_cast<char *>(catchIndices));
}

void MoveRangeOffset(int &offset, int shift) {
    // An offset of -1 means that the range has no such target, and has to remain -1 whatever the
    // shift.
    if (offset != -1) {
        offset += shift;
    }
}

// The ranges of scripts compiled in line come back after the assembler's
// own, nested inside the catches around their block and moved with it; the
// compiler had already counted the environment's depth into them.
void RestoreEmbeddedExceptionRanges(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        if (bbPtr->embeddedRangeCount == 0) {
            continue;
        }
        const int newBase = envPtr->rangeCount;
        // An inline script lies within one block and moves as a whole, so one shift serves all its
        // offsets. Code lengths stay valid because widening adds bytes only at the end of a block.
        const int shift = bbPtr->startOffset - bbPtr->firstOffset;
        for (int i = 0; i < bbPtr->embeddedRangeCount; i++) {
            const ExceptionRange &saved = bbPtr->embeddedRanges[i];
            const int index = RuxCreateExceptRange(saved.type, envPtr);
            ExceptionRange &range = envPtr->exceptRanges[index];
            // Overwrites whatever the new range was set up with; only its index counts. The
            // nesting level is then raised by the catches around the block: a saved level of 1 in
            // a block at depth 2 becomes 3.
            range = saved;
            range.nestingLevel += bbPtr->catchDepth;
            if (range.nestingLevel + 1 > envPtr->maxExceptDepth) {
                envPtr->maxExceptDepth = range.nestingLevel + 1;
            }
            MoveRangeOffset(range.codeOffset, shift);
            MoveRangeOffset(range.breakOffset, shift);
            MoveRangeOffset(range.continueOffset, shift);
            MoveRangeOffset(range.catchOffset, shift);
        }
        const int base = bbPtr->embeddedRangeBase;
        const unsigned int count = static_cast<unsigned int>(bbPtr->embeddedRangeCount);
        const int end = BlockEnd(assemEnvPtr, bbPtr);
        // Steps from instruction to instruction by their lengths rather than scanning bytes, since
        // an operand byte may happen to equal the beginCatch4 opcode.
        for (int pc = bbPtr->startOffset; pc < end;) {
            unsigned char *p = envPtr->codeStart + pc;
            if (*p == INST_BEGIN_CATCH4) {
                const unsigned int operand = RuxGetUInt4AtPtr(p + 1);
                // The unsigned subtraction tests both bounds at once, because an operand below
                // base wraps round to a huge number. With base 3 and count 2, operand 4 gives 1
                // and becomes newBase + 1, while operand 2 wraps and is left as it is.
                if (operand - static_cast<unsigned int>(base) < count) {
                    RuxStoreInt4AtPtr(static_cast<int>(operand) - base + newBase, p + 1);
                }
            }
            pc += ruxInstructionTable[*p].length;
        }
    }
}

int ProcessCatches(AssemblyEnv *assemEnvPtr) {
    // The walk takes BBCS_UNKNOWN to mean that a block has not been reached, so each block is
    // reset first. Blocks no path leads to keep this state and depth 0, and so open no range.
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        bbPtr->catchState = BBCS_UNKNOWN;
        bbPtr->catchDepth = 0;
        bbPtr->enclosingCatch = nullptr;
    }
    if (ProcessCatchesInBasicBlock(assemEnvPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    BasicBlock *lastPtr = assemEnvPtr->lastBlock;
    // The states from BBCS_INCATCH up come with an enclosing catch, so enclosingCatch can be used
    // below without a null test. The error line points to the block that began the open catch, not
    // to the program's end.
    if (lastPtr->catchState >= BBCS_INCATCH) {
        ReportError(assemEnvPtr, "catch still active on exit from assembly code", "UNCLOSEDCATCH",
                    nullptr);
        SetErrorLine(assemEnvPtr, lastPtr->enclosingCatch->startLine);
        return RUX_ERROR;
    }
    // The assembler's ranges must be created first: the embedded ones lie inside them, and inner
    // ranges have to follow outer ones.
    BuildExceptionRanges(assemEnvPtr);
    RestoreEmbeddedExceptionRanges(assemEnvPtr);
    return RUX_OK;
}

// ----------------------------------------------------- throw context

// The instructions that can never raise an error; sorted by opcode.
constexpr int kNonThrowingOpcodes[] = {
    INST_PUSH1,           INST_PUSH4,           INST_POP,         INST_DUP,
    INST_JUMP1,           INST_JUMP4,           INST_END_CATCH,   INST_PUSH_RESULT,
    INST_PUSH_RETURN_CODE, INST_OVER,           INST_PUSH_RETURN_OPTS, INST_REVERSE,
    INST_NOP,             INST_STRMAP,          INST_STRFIND,     INST_CORO_NAME,
    INST_CURRENT_NAMESPACE, INST_INFO_LEVEL_NUMBER, INST_RESOLVE_CMD,
};

// The comparison is strict, so a duplicate is refused as well as a wrong order. Being constexpr,
// it lets the assertion below stop the build if an opcode is renumbered or a row is added in the
// wrong place; binary_search in IsNonThrowing depends on the order.
constexpr bool NonThrowingSorted() {
    for (size_t i = 1; i < sizeof kNonThrowingOpcodes / sizeof kNonThrowingOpcodes[0]; i++) {
        if (kNonThrowingOpcodes[i - 1] >= kNonThrowingOpcodes[i]) {
            return false;
        }
    }
    return true;
}
static_assert(NonThrowingSorted(), "the non-throwing instructions must be in opcode order");

bool IsNonThrowing(int opcode) {
    return std::binary_search(std::begin(kNonThrowingOpcodes), std::end(kNonThrowingOpcodes),
                              opcode);
}

// Looks only at blocks entered with an exception caught, so the catch walk must have set the
// states. A handler may, for example, use pushResult, reverse and pop before its endCatch, but an
// add there is refused. The first offending instruction in code order is the one reported.
int CheckForThrowInWrongContext(AssemblyEnv *assemEnvPtr) {
    const unsigned char *codeStart = assemEnvPtr->compileEnv->codeStart;
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        if (bbPtr->catchState != BBCS_CAUGHT) {
            continue;
        }
        const int end = BlockEnd(assemEnvPtr, bbPtr);
        for (int pc = bbPtr->startOffset; pc < end; pc += ruxInstructionTable[codeStart[pc]].length) {
            const int opcode = codeStart[pc];
            if (IsNonThrowing(opcode)) {
                continue;
            }
            if (AssemblyReports(assemEnvPtr)) {
                Rux_Interp *interp = AssemblyInterp(assemEnvPtr);
                RuxRaise(interp,
                         {"\"", ruxInstructionTable[opcode].name,
                          "\" instruction may not appear in a context where an exception has "
                          "been caught and not disposed of."},
                         {"RUX", "ASSEM", "BADTHROW"});
                AddBasicBlockRangeToErrorInfo(assemEnvPtr, bbPtr);
                Rux_SetErrorLine(interp, bbPtr->startLine);
            }
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// --------------------------------------------------------------- stack

struct StackItem {
    // One arrival at a block: the block it came from, null for the start, and the number of values
    // on the stack at entry, counted from 0 at the start of the program.
    BasicBlock *bbPtr;
    BasicBlock *fromPtr;
    int depth;
};

// Always returns RUX_ERROR, so that a check can fail in one statement; the message, the block's
// range and the line are left only when the assembly reports.
int FailStack(AssemblyEnv *assemEnvPtr, const BasicBlock *bbPtr, const char *message,
              const char *code) {
    if (AssemblyReports(assemEnvPtr)) {
        ReportError(assemEnvPtr, message, code, nullptr);
        AddBasicBlockRangeToErrorInfo(assemEnvPtr, bbPtr);
        Rux_SetErrorLine(AssemblyInterp(assemEnvPtr), bbPtr->startLine);
    }
    return RUX_ERROR;
}

// Walks each reachable block once, adding the block's relative depths to the depth at entry. A
// further arrival only compares depths, which is why a loop must leave the stack as high as it
// found it. It relies on enclosingCatch from the catch walk.
int StackCheckBasicBlock(AssemblyEnv *assemEnvPtr) {
    WorkList<StackItem> work;
    work.Push({assemEnvPtr->firstBlock, nullptr, 0});
    while (!work.Empty()) {
        StackItem item = work.Pop();
        BasicBlock *bbPtr = item.bbPtr;
        if (bbPtr->flags & BB_VISITED) {
            if (bbPtr->entryDepth != item.depth) {
                ReportError(assemEnvPtr, "inconsistent stack depths on two execution paths",
                            "BADSTACK", nullptr);
                SetErrorLine(assemEnvPtr, bbPtr->startLine);
                return RUX_ERROR;
            }
            continue;
        }
        bbPtr->flags |= BB_VISITED;
        bbPtr->reachedFrom = item.fromPtr;
        bbPtr->entryDepth = item.depth;
        // lowDepth is relative to the entry, so it is negative when the block takes values it did
        // not push: entering with 2 values and a lowDepth of -3 gives -1, an underflow.
        const int lowest = item.depth + bbPtr->lowDepth;
        if (lowest < 0) {
            return FailStack(assemEnvPtr, bbPtr, "stack underflow", "BADSTACK");
        }
        const BasicBlock *catchPtr = bbPtr->enclosingCatch;
        // The sum is the stack depth right after the beginCatch block, and code inside the catch
        // may not go below it. entryDepth means something only once that block has been visited.
        if (catchPtr != nullptr && (catchPtr->flags & BB_VISITED) &&
            lowest < catchPtr->entryDepth + catchPtr->exitDepth) {
            return FailStack(assemEnvPtr, bbPtr, "code pops stack below level of enclosing catch",
                             "BADSTACKINCATCH");
        }
        assemEnvPtr->maxDepth = std::max(assemEnvPtr->maxDepth, item.depth + bbPtr->highDepth);
        const int exitDepth = item.depth + bbPtr->exitDepth;
        // All successors start at the same depth, whether reached by falling through, by a jump or
        // as a catch handler.
        auto makeNext = [bbPtr, exitDepth](BasicBlock *succPtr) {
            return StackItem{succPtr, bbPtr, exitDepth};
        };
        PushSuccessors(assemEnvPtr, bbPtr, work, makeNext, makeNext);
    }
    return RUX_OK;
}

// The finished code has to leave one value. With depth 0 a literal is pushed to provide it; this
// adds code at the very end, so offsets and ranges already fixed remain right. Depth 1 is accepted
// as it is, and other depths are an error.
int StackCheckExit(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    BasicBlock *lastPtr = assemEnvPtr->lastBlock;
    // If no path reaches the last block, its entryDepth was not set by this walk, so there is
    // nothing to check.
    if (lastPtr->flags & BB_VISITED) {
        const int depth = lastPtr->entryDepth + lastPtr->exitDepth;
        if (depth == 0) {
            BBEmitPushLiteral(assemEnvPtr, "", 0);
            if (envPtr->stackDepth + 1 > envPtr->maxStackDepth) {
                envPtr->maxStackDepth = envPtr->stackDepth + 1;
            }
        } else if (depth != 1) {
            if (AssemblyReports(assemEnvPtr)) {
                Rux_Interp *interp = AssemblyInterp(assemEnvPtr);
                RuxRaise(interp,
                         {"stack is unbalanced on exit from the code (depth=", RuxDecimal(depth),
                          ")"},
                         {"RUX", "ASSEM", "BADSTACK"});
                Rux_SetErrorLine(interp, lastPtr->startLine);
            }
            return RUX_ERROR;
        }
    }
    // Counts the program's result for whatever is compiled after it, even when the end of the code
    // is not reachable.
    envPtr->stackDepth++;
    return RUX_OK;
}

int CheckStack(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    assemEnvPtr->maxDepth = 0;
    int status = StackCheckBasicBlock(assemEnvPtr);
    if (status == RUX_OK) {
        // maxDepth counts from the program's start, so the depth already in use is added: 4 values
        // on top of 3 need 7. This must be done before StackCheckExit raises stackDepth.
        if (assemEnvPtr->maxDepth + envPtr->stackDepth > envPtr->maxStackDepth) {
            envPtr->maxStackDepth = assemEnvPtr->maxDepth + envPtr->stackDepth;
        }
        status = StackCheckExit(assemEnvPtr);
    }
    // The marks are cleared after a failure too, because a leftover one would make a later walk
    // take the block as already checked.
    for (BasicBlock *bbPtr = assemEnvPtr->firstBlock; bbPtr != nullptr; bbPtr = bbPtr->next) {
        bbPtr->flags &= ~BB_VISITED;
    }
    return status;
}

} // namespace

// Builds a table from each value to its label object and hands it to the last block. Labels are
// not looked up yet, since they may be defined further on. On failure the block is left without a
// table. A list of "a L1 b L2" gives two entries; an empty list gives an empty table.
int CreateMirrorJumpTable(AssemblyEnv *assemEnvPtr, Rux_Obj *jumps) {
    Rux_Interp *reportInterp = AssemblyReports(assemEnvPtr) ? AssemblyInterp(assemEnvPtr) : nullptr;
    int objc;
    Rux_Obj **objv;
    if (Rux_ListObjGetElements(reportInterp, jumps, &objc, &objv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc % 2 != 0) {
        ReportError(assemEnvPtr, "jump table must have an even number of list elements",
                    "BADJUMPTABLE", nullptr);
        return RUX_ERROR;
    }
    auto *tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(tablePtr, RUX_STRING_KEYS);
    for (int i = 0; i < objc; i += 2) {
        const char *key = Rux_GetString(objv[i]);
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, key, &isNew);
        if (!isNew) {
            if (reportInterp != nullptr) {
                RuxRaise(reportInterp, {"duplicate entry in jump table for \"", key, "\""},
                         {"RUX", "ASSEM", "DUPJUMPTABLEENTRY"});
            }
            Rux_HashSearch search;
            // The entry found for the duplicate key still holds its first label, so each entry in
            // the table has a value and one reference to give back before the table is freed.
            for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(tablePtr, &search);
                 entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
                Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(entryPtr)));
            }
            Rux_DeleteHashTable(tablePtr);
            Rux_Free(reinterpret_cast<char *>(tablePtr));
            return RUX_ERROR;
        }
        Rux_SetHashValue(hPtr, objv[i + 1]);
        // The table keeps its own reference, so the labels outlive the list they were read from.
        Rux_IncrRefCount(objv[i + 1]);
    }
    assemEnvPtr->lastBlock->jumpTableMirror = tablePtr;
    return RUX_OK;
}

// A block is started before the name is entered, so a label always stands at the start of a block
// and a jump target can be described by that block alone. BB_FALLTHRU is given because the code
// before a label runs on into it.
int DefineLabel(AssemblyEnv *assemEnvPtr, Rux_Obj *nameObj) {
    StartBasicBlock(assemEnvPtr, BB_FALLTHRU, nullptr);
    const char *name = Rux_GetString(nameObj);
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&assemEnvPtr->labels, name, &isNew);
    // The earlier definition stays in the table, and RUX_ERROR tells the caller that the program
    // cannot be assembled.
    if (!isNew) {
        if (AssemblyReports(assemEnvPtr)) {
            RuxRaise(AssemblyInterp(assemEnvPtr), {"duplicate definition of label \"", name, "\""},
                     {"RUX", "ASSEM", "DUPLABEL", name});
        }
        return RUX_ERROR;
    }
    Rux_SetHashValue(hPtr, assemEnvPtr->lastBlock);
    return RUX_OK;
}

// The order matters. Widths and positions come first, as jump offsets and exception ranges are
// computed from final positions. The throw check needs the catch states, and the stack check needs
// the enclosing catches and may still append code. The first step that fails ends the assembly.
int FinishAssembly(AssemblyEnv *assemEnvPtr) {
    int growth;
    if (CalculateJumpRelocations(assemEnvPtr, &growth) != RUX_OK) {
        return RUX_ERROR;
    }
    // Without growth each startOffset equals its firstOffset, so the code, the jump positions and
    // the command records are already right.
    if (growth != 0) {
        MoveCodeForJumps(assemEnvPtr, growth);
    }
    FillInJumpOffsets(assemEnvPtr);
    if (ProcessCatches(assemEnvPtr) != RUX_OK || CheckForThrowInWrongContext(assemEnvPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    return CheckStack(assemEnvPtr);
}
