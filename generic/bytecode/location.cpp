// location.cpp - where running bytecode is in its source: the command at a
// program counter, the exception range that handles it, the lines of the
// command's words, and the locations of literal words while a command runs.
//
// The command-location map is four streams decoded in step from the start
// every time; this is only done on errors, stale commands and introspection,
// never while code runs normally, so nothing is cached.
#include "bytecode/ruxCompile.h"

#include <climits>
#include <cstdint>

namespace {

// The start of the instruction that holds pc, walking from start.  A byte
// that is no opcode is stepped over singly so that a damaged stream cannot
// stall the walk.
const unsigned char *InstructionStart(const unsigned char *start, const unsigned char *pc) {
    const unsigned char *last = start;
    for (const unsigned char *p = start; p <= pc;) {
        last = p;
        int length = *p <= RUX_LAST_INST_OPCODE ? ruxInstructionTable[*p].length : 1;
        p += length;
    }
    return last;
}

inline Rux_ClientData OffsetKey(int offset) { return RuxIntToPtr(offset); }

} // namespace

extern "C" {

const char *GetSrcInfoForPc(const unsigned char *pc, ByteCode *codePtr, int *lengthPtr,
                            const unsigned char **pcBeg) {
    const long offset = pc - codePtr->code;
    if (offset < 0 || offset >= codePtr->codeLength) {
        if (pcBeg != nullptr) {
            *pcBeg = nullptr;
        }
        return nullptr;
    }

    const unsigned char *codeDeltaNext = codePtr->codeDeltas;
    const unsigned char *codeLengthNext = codePtr->codeLengths;
    const unsigned char *sourceDeltaNext = codePtr->sourceDeltas;
    const unsigned char *sourceLengthNext = codePtr->sourceLengths;
    long codeOffset = 0;
    long sourceOffset = 0;
    long bestDistance = LONG_MAX;
    long bestCodeOffset = -1;
    long bestSourceOffset = -1;
    int bestSourceLength = -1;

    for (int i = 0; i < codePtr->commandCount; i++) {
        codeOffset += RuxDecodeCmdLocItem(&codeDeltaNext);
        if (codeOffset > offset) {
            break;
        }
        const int codeLength = RuxDecodeCmdLocItem(&codeLengthNext);
        sourceOffset += RuxDecodeCmdLocItem(&sourceDeltaNext);
        const int sourceLength = RuxDecodeCmdLocItem(&sourceLengthNext);
        if (offset <= codeOffset + codeLength - 1) {
            // Among commands holding the pc, the later one at the same
            // distance is nested in the earlier: it wins.
            const long distance = offset - codeOffset;
            if (distance <= bestDistance) {
                bestDistance = distance;
                bestCodeOffset = codeOffset;
                bestSourceOffset = sourceOffset;
                bestSourceLength = sourceLength;
            }
        }
    }

    if (pcBeg != nullptr) {
        *pcBeg = InstructionStart(codePtr->code + (bestCodeOffset < 0 ? 0 : bestCodeOffset), pc);
    }
    if (bestCodeOffset < 0) {
        return nullptr;
    }
    if (lengthPtr != nullptr) {
        *lengthPtr = bestSourceLength;
    }
    return codePtr->source + bestSourceOffset;
}

void RuxGetSrcInfoForPc(CommandFrame *framePtr) {
    ByteCode *codePtr = framePtr->code;
    if (framePtr->commandText == nullptr) {
        framePtr->commandText =
            GetSrcInfoForPc(framePtr->pc, codePtr, &framePtr->commandLength, nullptr);
    }
    if (framePtr->commandText == nullptr) {
        return;
    }
    auto *iPtr = static_cast<Interp *>(codePtr->interpHandle->ptr);
    if (iPtr == nullptr || iPtr->bytecodeLines == nullptr) {
        return;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->bytecodeLines, codePtr);
    if (hPtr == nullptr) {
        return;
    }
    auto *infoPtr = static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr));
    const int sourceOffset = static_cast<int>(framePtr->commandText - codePtr->source);
    CommandWordLines *entryPtr = nullptr;
    for (int i = 0; i < infoPtr->commandsUsed; i++) {
        if (infoPtr->commands[i].sourceOffset == sourceOffset) {
            entryPtr = &infoPtr->commands[i];
            break;
        }
    }
    if (entryPtr == nullptr) {
        Rux_Panic("LocSearch failure");
    }
    framePtr->lines = entryPtr->lines;
    framePtr->lineCount = entryPtr->wordCount;
    framePtr->kind = infoPtr->kind;
    if (infoPtr->kind == LOCATION_SOURCE) {
        framePtr->path = infoPtr->path;
        if (framePtr->path != nullptr) {
            Rux_IncrRefCount(framePtr->path);
        }
    }
}

const char *RuxGetSrcInfoForCmd(Rux_Interp *interp, int *lengthPtr) {
    CommandFrame *framePtr = RuxAsInterp(interp)->commandFrame;
    return GetSrcInfoForPc(framePtr->pc, framePtr->code, lengthPtr, nullptr);
}

ExceptionRange *GetExceptRangeForPc(const unsigned char *pc, int catchOnly, ByteCode *codePtr) {
    const long offset = pc - codePtr->code;
    for (int i = codePtr->rangeCount - 1; i >= 0; i--) {
        ExceptionRange *rangePtr = &codePtr->exceptRanges[i];
        if (offset >= rangePtr->codeOffset && offset < rangePtr->codeOffset + rangePtr->codeLength &&
            (!catchOnly || rangePtr->type == CATCH_EXCEPTION_RANGE)) {
            return rangePtr;
        }
    }
    return nullptr;
}

// --------------------------------------------- literal words of a command

void RuxArgumentBCEnter(Rux_Interp *interp, Rux_Obj **objv, int objc, ByteCode *codePtr,
                        CommandFrame *framePtr, int pcOffset) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->bytecodeLines, codePtr);
    if (hPtr == nullptr) {
        return;
    }
    auto *infoPtr = static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr));
    hPtr = Rux_FindHashEntry(&infoPtr->literalArgs, OffsetKey(pcOffset));
    if (hPtr == nullptr) {
        return;
    }
    const auto index = RuxPtrToInt(Rux_GetHashValue(hPtr));
    CommandWordLines *entryPtr = &infoPtr->commands[index];
    if (entryPtr->wordCount != objc) {
        Rux_Panic("RIP 280 data structure inconsistency");
    }

    CommandWordRefBC *lastPtr = nullptr;
    for (int word = 1; word < objc; word++) {
        if (entryPtr->lines[word] < 0) {
            continue;
        }
        int isNew;
        Rux_HashEntry *argPtr = Rux_CreateHashEntry(iPtr->literalArgsBC, objv[word], &isNew);
        auto *refPtr = reinterpret_cast<CommandWordRefBC *>(Rux_Alloc(sizeof(CommandWordRefBC)));
        refPtr->frame = framePtr;
        refPtr->pcOffset = pcOffset;
        refPtr->word = word;
        refPtr->shadowed = isNew ? nullptr : static_cast<CommandWordRefBC *>(Rux_GetHashValue(argPtr));
        refPtr->next = lastPtr;
        refPtr->value = objv[word];
        Rux_SetHashValue(argPtr, refPtr);
        lastPtr = refPtr;
    }
    framePtr->literalArgs = lastPtr;
}

void RuxArgumentBCRelease(Rux_Interp *interp, CommandFrame *framePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CommandWordRefBC *refPtr = framePtr->literalArgs;
    while (refPtr != nullptr) {
        CommandWordRefBC *nextPtr = refPtr->next;
        Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->literalArgsBC, refPtr->value);
        if (hPtr == nullptr || Rux_GetHashValue(hPtr) != refPtr) {
            Rux_Panic("RuxArgumentBC Enter/Release Mismatch");
        }
        if (refPtr->shadowed != nullptr) {
            Rux_SetHashValue(hPtr, refPtr->shadowed);
        } else {
            Rux_DeleteHashEntry(hPtr);
        }
        Rux_Free(reinterpret_cast<char *>(refPtr));
        refPtr = nextPtr;
    }
    framePtr->literalArgs = nullptr;
}

} // extern "C"
