// foreachcompile.cpp - foreach and lmap as a loop over local slots.
//
// The value lists are read once into nameless locals; foreach_step4 then
// assigns every loop variable of an iteration from them, as the loop's aux
// record names the slots, and says whether the loop goes on.  The body sits
// in a loop range whose continue target is that step, so break and continue
// never leave the bytecode.  Everything the loop needs lives in slots of the
// procedure, so outside a procedure body the command is invoked, unless it
// is a top-level loop run as a unit with slots of its own.
#include "compilers.h"

namespace {

enum LoopMode { kForeach = 0, kLmap = 1 };

// What the command adds to the error information of an error leaving its
// body, when invoked.
constexpr const char *kBodyNotes[] = {"\n    (\"foreach\" body line %d)",
                                      "\n    (\"lmap\" body line %d)"};

// The split variable-list words, held from the examination of the command
// until their slots are made.  The array comes from the evaluation stack and
// goes back on every path.
class VarLists {
  public:
    VarLists(Rux_Interp *interp, int count) : interp_(interp), count_(count) {
        const size_t bytes = sizeof(Rux_Obj *) * static_cast<size_t>(count);
        lists_ = static_cast<Rux_Obj **>(RuxStackAlloc(interp, static_cast<int>(bytes)));
        memset(static_cast<void *>(lists_), 0, bytes);
    }
    ~VarLists() {
        for (int k = 0; k < count_; k++) {
            if (lists_[k] != nullptr) {
                Rux_DecrRefCount(lists_[k]);
            }
        }
        RuxStackFree(interp_, lists_);
    }
    VarLists(const VarLists &) = delete;
    VarLists &operator=(const VarLists &) = delete;

    // Splits a literal word; false unless it is a non-empty list of names
    // that can each live in a local slot.  A word that does not split leaves
    // no message behind: the command reports it when invoked.
    bool Take(int k, const Rux_Token *wordPtr) {
        if (wordPtr->type != RUX_TOKEN_SIMPLE_WORD) {
            return false;
        }
        Rux_Obj *listPtr = Rux_NewStringObj(wordPtr[1].start, wordPtr[1].length);
        Rux_IncrRefCount(listPtr);
        lists_[k] = listPtr;
        int count;
        Rux_Obj **names;
        if (Rux_ListObjGetElements(nullptr, listPtr, &count, &names) != RUX_OK || count == 0) {
            return false;
        }
        for (int j = 0; j < count; j++) {
            int length;
            const char *name = Rux_GetStringFromObj(names[j], &length);
            if (!RuxIsLocalScalar(name, length)) {
                return false;
            }
        }
        return true;
    }

    // The names of list k; the list was taken and is a list.
    int Names(int k, Rux_Obj ***namesPtr) const {
        int count;
        Rux_ListObjGetElements(nullptr, lists_[k], &count, namesPtr);
        return count;
    }

  private:
    Rux_Interp *interp_;
    int count_;
    Rux_Obj **lists_;
};

ForeachInfo *NewForeachInfo(int listCount, int firstDataTemp, int loopCounterTemp) {
    auto *infoPtr = reinterpret_cast<ForeachInfo *>(Rux_Alloc(static_cast<unsigned>(
        offsetof(ForeachInfo, listVars) + static_cast<size_t>(listCount) * sizeof(ForeachVarList *))));
    infoPtr->listCount = listCount;
    infoPtr->firstDataTemp = firstDataTemp;
    infoPtr->loopCounterTemp = loopCounterTemp;
    return infoPtr;
}

// The slots of the names, made in the order they are written.
ForeachVarList *NewVarList(Rux_Obj **names, int count, CompileEnv *envPtr) {
    auto *listPtr = reinterpret_cast<ForeachVarList *>(Rux_Alloc(static_cast<unsigned>(
        offsetof(ForeachVarList, varSlots) + static_cast<size_t>(count) * sizeof(int))));
    listPtr->varCount = count;
    for (int j = 0; j < count; j++) {
        int length;
        const char *name = Rux_GetStringFromObj(names[j], &length);
        listPtr->varSlots[j] = RuxFindUnitLocal(name, length, envPtr);
    }
    return listPtr;
}

void EmitSlotOp(int opcode1, int opcode4, int slot, CompileEnv *envPtr) {
    if (slot <= 255) {
        RuxEmitInstInt1(opcode1, slot, envPtr);
    } else {
        RuxEmitInstInt4(opcode4, slot, envPtr);
    }
}

int CompileEachloopCmd(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr,
                       LoopMode mode) {
    // A top-level unit's slots serve the unit's own loop only: one in its
    // body runs as a command of its own, as it would outside the unit.
    if (envPtr->procedure == nullptr &&
        (envPtr->unitProc == nullptr || mode == kLmap || parsePtr->commandStart != envPtr->source)) {
        return RUX_ERROR;
    }
    const int numWords = parsePtr->wordCount;
    if (numWords < 4 || numWords % 2 != 0) {
        return RUX_ERROR;
    }
    Rux_Token *bodyPtr = parsePtr->tokens;
    for (int word = 0; word < numWords - 1; word++) {
        bodyPtr = RuxTokenAfter(bodyPtr);
    }
    if (bodyPtr->type != RUX_TOKEN_SIMPLE_WORD) {
        return RUX_ERROR;
    }
    const int listCount = (numWords - 2) / 2;
    VarLists vars(interp, listCount);
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    for (int k = 0; k < listCount; k++) {
        if (!vars.Take(k, wordPtr)) {
            return RUX_ERROR;
        }
        wordPtr = RuxTokenAfter(RuxTokenAfter(wordPtr));
    }

    // Nothing is declined from here on.  The temporaries are made in a row,
    // so the value lists sit in consecutive slots.
    const CommandLines lines(envPtr);
    const int collectTemp = mode == kLmap ? RuxFindUnitLocal(nullptr, 0, envPtr) : -1;
    const int firstDataTemp = RuxFindUnitLocal(nullptr, 0, envPtr);
    for (int k = 1; k < listCount; k++) {
        RuxFindUnitLocal(nullptr, 0, envPtr);
    }
    const int counterTemp = RuxFindUnitLocal(nullptr, 0, envPtr);
    ForeachInfo *infoPtr = NewForeachInfo(listCount, firstDataTemp, counterTemp);
    for (int k = 0; k < listCount; k++) {
        Rux_Obj **names;
        const int count = vars.Names(k, &names);
        infoPtr->listVars[k] = NewVarList(names, count, envPtr);
    }
    const int aux =
        RuxCreateAuxData(infoPtr, mode == kLmap ? &ruxLmapInfoType : &ruxForeachInfoType, envPtr);
    RuxLoopLayout loop(envPtr, RuxLoopJumps::kStepAtTop);
    loop.MakeRange();
    const int savedDepth = envPtr->stackDepth;

    // A top-level unit's loop gets its lists from the evaluator, which has
    // substituted its words already: the unit finds them in the first
    // temporaries, the value lists' own.
    const bool preset = envPtr->procedure == nullptr;
    wordPtr = RuxTokenAfter(RuxTokenAfter(parsePtr->tokens));
    for (int k = 0; k < listCount && !preset; k++) {
        lines.Set(envPtr, 2 * k + 2);
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
        EmitSlotOp(INST_STORE_SCALAR1, INST_STORE_SCALAR4, firstDataTemp + k, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        wordPtr = RuxTokenAfter(RuxTokenAfter(wordPtr));
    }
    if (mode == kLmap) {
        RuxPushLiteral(envPtr, "", 0);
        EmitSlotOp(INST_STORE_SCALAR1, INST_STORE_SCALAR4, collectTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }

    RuxEmitInstInt4(INST_FOREACH_START4, aux, envPtr);
    loop.TopHere();
    loop.ContinueHere();
    RuxEmitInstInt4(INST_FOREACH_STEP4, aux, envPtr);
    loop.JumpOut(RUX_FALSE_JUMP);

    lines.Set(envPtr, numWords - 1);
    loop.BodyStarts();
    const int bodyOffset = RuxCurrCodeOffset(envPtr);
    RuxCompileCmdWord(interp, bodyPtr + 1, bodyPtr->componentCount, envPtr);
    RuxAddScriptRegion(envPtr, parsePtr, bodyOffset, bodyPtr[1].start, kBodyNotes[mode]);
    loop.BodyEnds();
    envPtr->stackDepth = savedDepth + 1;
    if (mode == kLmap) {
        EmitSlotOp(INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4, collectTemp, envPtr);
    }
    RuxEmitOpcode(INST_POP, envPtr);

    loop.JumpBack(RUX_UNCONDITIONAL_JUMP);
    loop.LandExit();
    loop.BreakHere();
    envPtr->stackDepth = savedDepth;

    // A value list kept by its slot after the loop would make the next
    // change of the variable it came from copy the whole list.
    for (int k = 0; k < listCount; k++) {
        RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 0, firstDataTemp + k, envPtr);
    }
    if (mode == kLmap) {
        EmitSlotOp(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, collectTemp, envPtr);
        RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 0, collectTemp, envPtr);
    } else {
        RuxPushLiteral(envPtr, "", 0);
    }
    envPtr->stackDepth = savedDepth + 1;
    return RUX_OK;
}

} // namespace

extern "C" {

int RuxCompileForeachCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileEachloopCmd(interp, parsePtr, envPtr, kForeach);
}

int RuxCompileLmapCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileEachloopCmd(interp, parsePtr, envPtr, kLmap);
}

} // extern "C"
