// location.cpp - where running bytecode is in its source: the command at a
// program counter, the exception range that handles it, the lines of the
// command's words, and the locations of literal words while a command runs.
//
// The command-location map is four streams decoded in step from the start
// every time; this is only done on errors, stale commands and introspection,
// never while code runs normally, so nothing is cached.
#include "bytecode/ruxCompile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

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

// Bytes of script text a note quotes at most.
constexpr int kQuotedTextLimit = 50;

// The text a region's note quotes.  A slot holds what the code stored there
// on its way into the region; the frame the code runs in is the current
// variable frame again by the time an error is logged.
const char *RegionQuote(Rux_Interp *interp, const ByteCode *codePtr, const ScriptRegion &region,
                        int *lengthPtr) {
    if (region.quoteSlot < 0) {
        *lengthPtr = region.quoteLength;
        return codePtr->source + region.quoteOffset;
    }
    const CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    if (framePtr != nullptr && region.quoteSlot < framePtr->compiledLocalCount) {
        const Rux_Var &var = framePtr->compiledLocals[region.quoteSlot];
        if (!(var.flags & VF_KIND_BITS) && var.value.objPtr != nullptr) {
            return Rux_GetStringFromObj(var.value.objPtr, lengthPtr);
        }
    }
    *lengthPtr = 0;
    return "";
}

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

// The innermost command at pc is logged as the error's origin.  Each word
// around pc that runs as a script then adds what its command would add on
// the way out of a script run on its own: its note, and the command itself,
// with lines counted from the start of the script around that command.
// Words outside the catch range that takes the error are left to the code
// that raises it again.
void RuxLogBytecodeError(Rux_Interp *interp, ByteCode *codePtr, const unsigned char *pc,
                         Rux_Obj **tosPtr, int alreadyLogged) {
    int length = 0;
    const unsigned char *pcBeg = nullptr;
    const char *command = GetSrcInfoForPc(pc, codePtr, &length, &pcBeg);
    if (codePtr->regionCount == 0) {
        if (!alreadyLogged) {
            RuxLogCommandInfo(interp, codePtr->source, command, command != nullptr ? length : 0,
                              pcBeg, tosPtr);
        }
        return;
    }

    const int offset = static_cast<int>(pc - codePtr->code);
    const ExceptionRange *catchPtr = GetExceptRangeForPc(pc, 1, codePtr);
    auto *chain = reinterpret_cast<int *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(int) * static_cast<size_t>(codePtr->regionCount))));
    int count = 0;
    // The innermost word around the catch range: what lies within the range
    // counts its lines from that word's script, not from the whole source.
    int around = -1;
    for (int i = 0; i < codePtr->regionCount; i++) {
        const ScriptRegion &region = codePtr->regions[i];
        const int end = region.codeOffset + region.codeLength;
        if (offset < region.codeOffset || offset >= end) {
            continue;
        }
        if (catchPtr != nullptr && (region.codeOffset < catchPtr->codeOffset ||
                                    end > catchPtr->codeOffset + catchPtr->codeLength)) {
            if (around < 0 || region.codeLength < codePtr->regions[around].codeLength) {
                around = i;
            }
            continue;
        }
        chain[count++] = i;
    }
    // A word nested in another is shorter, or as long and recorded first.
    const ScriptRegion *regions = codePtr->regions;
    std::sort(chain, chain + count, [regions](int a, int b) {
        return regions[a].codeLength != regions[b].codeLength
                   ? regions[a].codeLength < regions[b].codeLength
                   : a < b;
    });

    auto scriptAround = [&](int next) {
        if (next < count) {
            return codePtr->source + regions[chain[next]].scriptOffset;
        }
        return around >= 0 ? codePtr->source + regions[around].scriptOffset : codePtr->source;
    };
    int next = 0;
    // Where the error's origin is logged along with its owner, the failing
    // instruction still names the origin in the error stack.
    const unsigned char *ownerPc = nullptr;
    if (count > 0 && command == codePtr->source + regions[chain[0]].ownerSourceOffset) {
        // The error is the owner's own, raised in its word's code outside
        // any command of the word: the word logs nothing of its own.
        if (!alreadyLogged) {
            ownerPc = pcBeg;
        }
    } else if (!alreadyLogged) {
        RuxLogCommandInfo(interp, scriptAround(0), command, command != nullptr ? length : 0,
                          pcBeg, tosPtr);
    }
    RuxAsInterp(interp)->flags &= ~ERROR_ALREADY_LOGGED;
    for (; next < count; next++) {
        const ScriptRegion &region = regions[chain[next]];
        if (region.note != nullptr) {
            char buffer[200];
            if (region.quoteOffset >= 0 || region.quoteSlot >= 0) {
                int quotedLength = 0;
                const char *text = RegionQuote(interp, codePtr, region, &quotedLength);
                const int shown = RuxCutAtCharBoundary(text, quotedLength, kQuotedTextLimit);
                snprintf(buffer, sizeof buffer, region.note, shown, text,
                         shown < quotedLength ? "..." : "", Rux_GetErrorLine(interp));
            } else {
                snprintf(buffer, sizeof buffer, region.note, Rux_GetErrorLine(interp));
            }
            Rux_AddErrorInfo(interp, buffer);
        }
        if (region.ownerCatches) {
            // Outermost in the chain: its catch range is the one that takes
            // the error.
            break;
        }
        RuxLogCommandInfo(interp, scriptAround(next + 1),
                          codePtr->source + region.ownerSourceOffset, region.ownerSourceLength,
                          ownerPc, ownerPc != nullptr ? tosPtr : nullptr);
        ownerPc = nullptr;
    }
    Rux_Free(reinterpret_cast<char *>(chain));
}

} // extern "C"
