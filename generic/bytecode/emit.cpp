// emit.cpp - what compilers call to write into a compile environment beyond
// the inline emitters: growing the code, forward jumps, exception ranges,
// aux data and compiled-local slots.
//
// Forward jumps start in their 2-byte form.  One that turns out to reach
// further than its threshold is widened in place to 5 bytes, and every
// record made after it that holds a code offset behind it (command map,
// exception ranges, literal-argument keys) moves with the code.
#include "ruxCompile.h"

namespace {

constexpr int kWidening = 3; // 5-byte form minus 2-byte form

int ShortJumpOpcode(int jumpType, const char *caller) {
    switch (jumpType) {
    case RUX_UNCONDITIONAL_JUMP:
        return INST_JUMP1;
    case RUX_TRUE_JUMP:
        return INST_JUMP_TRUE1;
    case RUX_FALSE_JUMP:
        return INST_JUMP_FALSE1;
    }
    Rux_Panic("%s: unexpected jump type %d", caller, jumpType);
}

// Relies on each long opcode directly following its short one, which the assertion below checks at
// compile time.
inline int LongJumpOpcode(int shortOpcode) { return shortOpcode + 1; }

static_assert(INST_JUMP4 == INST_JUMP1 + 1 && INST_JUMP_TRUE4 == INST_JUMP_TRUE1 + 1 &&
              INST_JUMP_FALSE4 == INST_JUMP_FALSE1 + 1);

// -1 means not placed yet. Adding to it would give 2, which would pass for a real offset.
inline void MoveOffset(int &offset) {
    if (offset != -1) {
        offset += kWidening;
    }
}

} // namespace

extern "C" {

// Doubles the code buffer, keeping its contents. The block may move, so pointers into the code are
// stale afterwards and only offsets from codeStart stay good.
void RuxExpandCodeArray(CompileEnv *envPtr) {
    size_t used = static_cast<size_t>(envPtr->codeNext - envPtr->codeStart);
    size_t capacity = static_cast<size_t>(envPtr->codeEnd - envPtr->codeStart);
    size_t newCapacity = 2 * capacity;
    if (newCapacity > INT_MAX) {
        Rux_Panic("RuxExpandCodeArray: code of %d bytes cannot grow", static_cast<int>(capacity));
    }
    unsigned char *newStart;
    // The first buffer is not a heap block and cannot be reallocated, so its used bytes are copied
    // into a new one. From then on codeOnHeap selects the realloc path.
    if (envPtr->codeOnHeap) {
        newStart = reinterpret_cast<unsigned char *>(
            Rux_Realloc(reinterpret_cast<char *>(envPtr->codeStart), static_cast<unsigned>(newCapacity)));
    } else {
        newStart = reinterpret_cast<unsigned char *>(Rux_Alloc(static_cast<unsigned>(newCapacity)));
        memcpy(newStart, envPtr->codeStart, used);
        envPtr->codeOnHeap = 1;
    }
    envPtr->codeStart = newStart;
    envPtr->codeNext = newStart + used;
    envPtr->codeEnd = newStart + newCapacity;
}

// Emits a short jump with distance 0 as a placeholder and notes where it is. The fixup is filled
// in before emitting, so codeOffset is that of the opcode, and the two counts mark the first
// command and range that will be recorded after the jump.
void RuxEmitForwardJump(CompileEnv *envPtr, int jumpType, JumpFixup *fixupPtr) {
    int opcode = ShortJumpOpcode(jumpType, "RuxEmitForwardJump");
    fixupPtr->jumpType = jumpType;
    fixupPtr->codeOffset = RuxCurrCodeOffset(envPtr);
    fixupPtr->commandIndex = envPtr->commandCount;
    fixupPtr->rangeIndex = envPtr->rangeCount;
    RuxEmitInstInt1(opcode, 0, envPtr);
}

// Sets the final distance, counted from the jump's opcode, and returns 1 if the code behind it
// moved, else 0. After a 1, offsets a caller holds for places behind the jump are 3 too low. The
// threshold should not exceed 127, the most a signed byte can hold.
int RuxFixupForwardJump(CompileEnv *envPtr, JumpFixup *fixupPtr, int distance, int threshold) {
    int opcode = ShortJumpOpcode(fixupPtr->jumpType, "RuxFixupForwardJump");
    int jumpOffset = fixupPtr->codeOffset;

    if (distance <= threshold) {
        unsigned char *jumpPc = envPtr->codeStart + jumpOffset;
        RuxStoreInt1AtPtr(opcode, jumpPc);
        RuxStoreInt1AtPtr(distance, jumpPc + 1);
        return 0;
    }

    // Growing may move the code, so the jump's address is computed only after this.
    if (envPtr->codeEnd - envPtr->codeNext < kWidening) {
        RuxExpandCodeArray(envPtr);
    }
    unsigned char *jumpPc = envPtr->codeStart + jumpOffset;
    unsigned char *behind = jumpPc + 2;
    // The ranges overlap, hence memmove. It must run before the 4-byte operand is stored, which
    // would otherwise overwrite the three bytes behind the short jump.
    memmove(behind + kWidening, behind, static_cast<size_t>(envPtr->codeNext - behind));
    envPtr->codeNext += kWidening;
    RuxStoreInt1AtPtr(LongJumpOpcode(opcode), jumpPc);
    // The target lies behind the jump and moves with the code: a distance of 130 is stored as 133.
    RuxStoreInt4AtPtr(distance + kWidening, jumpPc + 1);

    for (int i = fixupPtr->commandIndex; i < envPtr->commandCount; i++) {
        envPtr->commandMap[i].codeOffset += kWidening;
    }

    // An offset still -1 has not been placed yet and stays unplaced.
    for (int i = fixupPtr->rangeIndex; i < envPtr->rangeCount; i++) {
        ExceptionRange &range = envPtr->exceptRanges[i];
        MoveOffset(range.codeOffset);
        switch (range.type) {
        case LOOP_EXCEPTION_RANGE:
            MoveOffset(range.breakOffset);
            MoveOffset(range.continueOffset);
            break;
        case CATCH_EXCEPTION_RANGE:
            MoveOffset(range.catchOffset);
            break;
        default:
            Rux_Panic("RuxFixupForwardJump: bad ExceptionRange type %d", range.type);
        }
    }

    if (envPtr->lineInfo != nullptr) {
        // The short form took two bytes, so jumpOffset + 2 is where the moved code used to begin.
        RuxMoveLiteralArgKeys(envPtr->lineInfo, jumpOffset + 2, [](int) { return kWidening; });
    }

    // Regions are recorded when their word is done, in no order of offsets.
    for (int i = 0; i < envPtr->regionCount; i++) {
        ScriptRegion &region = envPtr->regions[i];
        // A region behind the jump moves, and one that contains it grows. With the jump at 20, a
        // region at 40 goes to 43, one at 10 of length 30 becomes 33 long, and one at 5 of length
        // 10 is unchanged.
        if (region.codeOffset > jumpOffset) {
            region.codeOffset += kWidening;
        } else if (region.codeOffset + region.codeLength > jumpOffset) {
            region.codeLength += kWidening;
        }
    }
    return 1;
}

// Call it once the region's code has been emitted, because the length is taken up to the current
// offset. Script and commandStart must point into envPtr->source, as both are stored as offsets
// from it.
void RuxAddScriptRegion(CompileEnv *envPtr, Rux_Parse *parsePtr, int codeOffset,
                        const char *script, const char *note, int ownerCatches) {
    if (envPtr->regionCount == envPtr->regionCapacity) {
        const int capacity = envPtr->regionCapacity == 0 ? 8 : 2 * envPtr->regionCapacity;
        envPtr->regions = reinterpret_cast<ScriptRegion *>(
            Rux_Realloc(reinterpret_cast<char *>(envPtr->regions),
                        static_cast<unsigned>(sizeof(ScriptRegion) * static_cast<size_t>(capacity))));
        envPtr->regionCapacity = capacity;
    }
    ScriptRegion &region = envPtr->regions[envPtr->regionCount++];
    region.codeOffset = codeOffset;
    region.codeLength = RuxCurrCodeOffset(envPtr) - codeOffset;
    region.ownerSourceOffset = static_cast<int>(parsePtr->commandStart - envPtr->source);
    region.ownerSourceLength = RuxCommandTextLength(parsePtr);
    region.scriptOffset = static_cast<int>(script - envPtr->source);
    region.note = note;
    region.ownerCatches = ownerCatches;
    region.quoteOffset = -1;
    region.quoteLength = 0;
    region.quoteSlot = -1;
}

void RuxInitJumpFixupArray(JumpFixupArray *fixupArrayPtr) {
    // The array starts in the space embedded in the structure, so fixup points into the structure
    // itself and a plain copy of it would still refer to the original.
    fixupArrayPtr->fixup = fixupArrayPtr->staticFixupSpace;
    fixupArrayPtr->next = 0;
    fixupArrayPtr->end = JUMPFIXUP_INIT_ENTRIES - 1;
    fixupArrayPtr->onHeap = 0;
}

void RuxExpandJumpFixupArray(JumpFixupArray *fixupArrayPtr) {
    int newCount = 2 * (fixupArrayPtr->end + 1);
    auto bytes = static_cast<unsigned>(sizeof(JumpFixup) * static_cast<size_t>(newCount));
    if (fixupArrayPtr->onHeap) {
        fixupArrayPtr->fixup = reinterpret_cast<JumpFixup *>(
            Rux_Realloc(reinterpret_cast<char *>(fixupArrayPtr->fixup), bytes));
    } else {
        auto *newArray = reinterpret_cast<JumpFixup *>(Rux_Alloc(bytes));
        // Only the entries before next are in use and need copying. The embedded space is not
        // freed, as it is part of the structure.
        memcpy(newArray, fixupArrayPtr->fixup,
               sizeof(JumpFixup) * static_cast<size_t>(fixupArrayPtr->next));
        fixupArrayPtr->fixup = newArray;
        fixupArrayPtr->onHeap = 1;
    }
    fixupArrayPtr->end = newCount;
}

void RuxFreeJumpFixupArray(JumpFixupArray *fixupArrayPtr) {
    if (fixupArrayPtr->onHeap) {
        Rux_Free(reinterpret_cast<char *>(fixupArrayPtr->fixup));
        // Pointing back at the embedded space keeps a second call from freeing the block again.
        fixupArrayPtr->fixup = fixupArrayPtr->staticFixupSpace;
        fixupArrayPtr->onHeap = 0;
    }
}

// Registers a range whose offsets are all unplaced and returns its index. The nesting level and
// both stack depths are taken as they are at this moment, so the environment must be in the state
// the range belongs to. Keep the index, not a pointer, since later growth can move the array.
int RuxCreateExceptRange(int type, CompileEnv *envPtr) {
    if (envPtr->rangeCount == envPtr->rangeCapacity) {
        RuxGrowCompileArray(envPtr->exceptRanges, envPtr->rangeCapacity, envPtr->rangesOnHeap,
                            envPtr->rangeCount);
    }
    int index = envPtr->rangeCount++;
    ExceptionRange &range = envPtr->exceptRanges[index];
    range.type = type;
    range.nestingLevel = envPtr->exceptDepth;
    range.codeOffset = -1;
    range.codeLength = -1;
    range.breakOffset = -1;
    range.continueOffset = -1;
    range.catchOffset = -1;
    range.stackDepth = envPtr->stackDepth;
    range.expandDepth = envPtr->expandDepth;
    return index;
}

// The index returned is what an OPERAND_AUX_INDEX32 operand carries; the listing uses it to find
// the type's print function and its client data.
int RuxCreateAuxData(Rux_ClientData clientData, const AuxDataType *typePtr, CompileEnv *envPtr) {
    if (envPtr->auxCount == envPtr->auxCapacity) {
        RuxGrowCompileArray(envPtr->auxData, envPtr->auxCapacity, envPtr->auxOnHeap,
                            envPtr->auxCount);
    }
    int index = envPtr->auxCount++;
    envPtr->auxData[index].type = typePtr;
    envPtr->auxData[index].clientData = clientData;
    return index;
}

// Returns the slot of a local, or -1. A null name asks for a new temporary, which inside a
// procedure is made whatever create says; a negative length means the name is null-terminated.
int RuxFindCompiledLocal(const char *name, int nameLength, int create, CompileEnv *envPtr) {
    if (name != nullptr && nameLength < 0) {
        nameLength = static_cast<int>(strlen(name));
    }
    Proc *procPtr = envPtr->procedure;

    // Outside a procedure only the names the running frame already caches
    // have slots, and none can be added; a top-level unit's are for the
    // unit's code alone.
    if (procPtr == nullptr) {
        CallFrame *framePtr = RuxAsInterp(envPtr->interp)->variableFrame;
        LocalCache *cachePtr = framePtr != nullptr ? framePtr->localCache : nullptr;
        if (cachePtr == nullptr || name == nullptr) {
            return -1;
        }
        for (int i = 0; i < cachePtr->nameCount; i++) {
            Rux_Obj *namePtr = cachePtr->names[i];
            if (namePtr == nullptr) {
                continue;
            }
            int length;
            const char *bytes = Rux_GetStringFromObj(namePtr, &length);
            if (length == nameLength && memcmp(bytes, name, static_cast<size_t>(length)) == 0) {
                const bool unitSlot = framePtr->compiledLocals != nullptr &&
                                      i < framePtr->compiledLocalCount &&
                                      (framePtr->compiledLocals[i].flags & VF_TOP_SLOT);
                // A matching name that belongs to a top-level unit's slot ends the search with -1,
                // so the caller falls back to access by name.
                return unitSlot ? -1 : i;
            }
        }
        return -1;
    }

    if (name != nullptr) {
        int index = 0;
        for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
             localPtr = localPtr->next, index++) {
            // Temporaries are skipped because their stored name is empty and would match a lookup
            // of the empty name. They still count in index, which has to equal the slot.
            if (!(localPtr->flags & VF_TEMPORARY) && localPtr->nameLength == nameLength &&
                memcmp(localPtr->name, name, static_cast<size_t>(nameLength)) == 0) {
                return index;
            }
        }
    }
    if (!create && name != nullptr) {
        return -1;
    }

    int length = name != nullptr ? nameLength : 0;
    // The name is stored at the end of the structure, so the block is sized up to that field plus
    // the length and a terminator.
    auto *localPtr = reinterpret_cast<CompiledLocal *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(CompiledLocal, name) + static_cast<size_t>(length) + 1)));
    localPtr->next = nullptr;
    localPtr->nameLength = length;
    // The new local takes the current count as its slot and goes to the end of the list. List
    // position, frameIndex and count must stay in step, because lookups here and in the listing
    // number locals by position.
    localPtr->frameIndex = procPtr->compiledLocalCount;
    localPtr->flags = name != nullptr ? 0 : VF_TEMPORARY;
    localPtr->defaultValue = nullptr;
    localPtr->resolverData = nullptr;
    if (length > 0) {
        memcpy(localPtr->name, name, static_cast<size_t>(length));
    }
    localPtr->name[length] = '\0';
    if (procPtr->firstLocal == nullptr) {
        procPtr->firstLocal = localPtr;
    } else {
        procPtr->lastLocal->next = localPtr;
    }
    procPtr->lastLocal = localPtr;
    return procPtr->compiledLocalCount++;
}

// Finds or creates a slot in the procedure set aside for a top-level unit. Inside a real
// procedure, or with no such unit, it is an ordinary lookup with creation allowed.
int RuxFindUnitLocal(const char *name, int nameLength, CompileEnv *envPtr) {
    if (envPtr->procedure != nullptr || envPtr->unitProc == nullptr) {
        return RuxFindCompiledLocal(name, nameLength, 1, envPtr);
    }
    // Lent only for this call, so that the lookup takes its procedure branch. It goes back to
    // null, its value on entry, or later code would be compiled as if inside a procedure.
    envPtr->procedure = envPtr->unitProc;
    const int slot = RuxFindCompiledLocal(name, nameLength, 1, envPtr);
    envPtr->procedure = nullptr;
    return slot;
}

} // extern "C"
