// arraycompile.cpp - array exists, array set and array unset as inline
// bytecode.
//
// The array is addressed by its local slot, or by its name left on the
// stack.  array set checks its list once, keeps it in a nameless local and
// walks it a pair at a time with the loop instructions of foreach, which
// assign the key and the value to two more nameless locals.
#include "compilers/compilers.h"

namespace {

struct ArrayName {
    int slot;    // -1: the name is on the stack
    bool simple; // written as a name, not computed
    bool scalar; // no element part
};

ArrayName PushArrayName(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr,
                        const CommandLines &lines) {
    int slot, simple, scalar;
    PushVarName(interp, RuxTokenAfter(parsePtr->tokens), envPtr, 0, &slot, &simple, &scalar,
                lines.Line(envPtr, 1), lines.Continuation(envPtr, 1));
    return {slot, simple != 0, scalar != 0};
}

void EmitLocal(int shortOpcode, int longOpcode, int slot, CompileEnv *envPtr) {
    if (slot <= 255) {
        RuxEmitInstInt1(shortOpcode, slot, envPtr);
    } else {
        RuxEmitInstInt4(longOpcode, slot, envPtr);
    }
}

// Writes the distance from the 2-byte jump at jumpOffset to here.
void LandShortJump(CompileEnv *envPtr, int jumpOffset) {
    RuxStoreInt1AtPtr(RuxCurrCodeOffset(envPtr) - jumpOffset, envPtr->codeStart + jumpOffset + 1);
}

// One list of two variables, the key and the value.
ForeachInfo *NewPairLoopInfo(int dataSlot, int counterSlot, int keySlot, int valueSlot) {
    auto *infoPtr = reinterpret_cast<ForeachInfo *>(Rux_Alloc(
        static_cast<unsigned>(offsetof(ForeachInfo, listVars) + sizeof(ForeachVarList *))));
    infoPtr->listCount = 1;
    infoPtr->firstDataTemp = dataSlot;
    infoPtr->loopCounterTemp = counterSlot;
    auto *listPtr = reinterpret_cast<ForeachVarList *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(ForeachVarList, varSlots) + 2 * sizeof(int))));
    listPtr->varCount = 2;
    listPtr->varSlots[0] = keySlot;
    listPtr->varSlots[1] = valueSlot;
    infoPtr->listVars[0] = listPtr;
    return infoPtr;
}

} // namespace

extern "C" {

int RuxCompileArrayExistsCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const ArrayName name = PushArrayName(interp, parsePtr, envPtr, lines);
    if (!name.scalar) {
        return RUX_ERROR;
    }
    if (name.slot >= 0) {
        RuxEmitInstInt4(INST_ARRAY_EXISTS_IMM, name.slot, envPtr);
    } else {
        RuxEmitOpcode(INST_ARRAY_EXISTS_STK, envPtr);
    }
    return RUX_OK;
}

int RuxCompileArrayUnsetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const ArrayName name = PushArrayName(interp, parsePtr, envPtr, lines);
    if (!name.scalar) {
        return RUX_ERROR;
    }
    if (name.slot >= 0) {
        RuxEmitInstInt4(INST_ARRAY_EXISTS_IMM, name.slot, envPtr);
        RuxEmitInstInt1(INST_JUMP_FALSE1, 8, envPtr);
        RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 1, name.slot, envPtr);
    } else {
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_ARRAY_EXISTS_STK, envPtr);
        RuxEmitInstInt1(INST_JUMP_FALSE1, 6, envPtr);
        const int depth = envPtr->stackDepth;
        RuxEmitInstInt1(INST_UNSET_STK, 1, envPtr);
        RuxEmitInstInt1(INST_JUMP1, 3, envPtr);
        envPtr->stackDepth = depth;
        RuxEmitOpcode(INST_POP, envPtr);
    }
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

// The command runs no array traces, and for a list with elements it makes
// no array before the first store, whose own look-up then reports a
// variable that cannot be one; the compiled form does the same, so only an
// empty list meets arrayMake.  A computed name, which may turn out to name
// an element, and a name on the stack, whose look-up the command makes
// before it reads the list, are left to the command.
int RuxCompileArraySetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const ArrayName name = PushArrayName(interp, parsePtr, envPtr, lines);
    if (!name.scalar || !name.simple) {
        return RUX_ERROR;
    }
    Rux_Token *listPtr = RuxTokenAfter(RuxTokenAfter(parsePtr->tokens));
    if (listPtr->type == RUX_TOKEN_SIMPLE_WORD && listPtr[1].length == 0) {
        if (name.slot >= 0) {
            RuxEmitInstInt4(INST_ARRAY_MAKE_IMM, name.slot, envPtr);
        } else {
            RuxEmitOpcode(INST_ARRAY_MAKE_STK, envPtr);
        }
        RuxPushLiteral(envPtr, "", 0);
        return RUX_OK;
    }
    if (envPtr->procedure == nullptr || name.slot < 0) {
        return RUX_ERROR;
    }

    const int dataSlot = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const int counterSlot = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const int keySlot = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const int valueSlot = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const int auxIndex =
        RuxCreateAuxData(NewPairLoopInfo(dataSlot, counterSlot, keySlot, valueSlot),
                         &ruxForeachInfoType, envPtr);

    RuxPushCommandWord(interp, listPtr, 2, lines, envPtr);

    // The list's length decides everything before a store: an odd one is
    // the error, nothing else but an empty one makes the array here.
    RuxEmitOpcode(INST_DUP, envPtr);
    RuxEmitOpcode(INST_LIST_LENGTH, envPtr);
    RuxEmitOpcode(INST_DUP, envPtr);
    RuxPushLiteral(envPtr, "1", 1);
    RuxEmitOpcode(INST_BITAND, envPtr);
    const int evenJump = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt1(INST_JUMP_FALSE1, 0, envPtr);
    const int depth = envPtr->stackDepth;
    static constexpr char kOddMessage[] = "list must have an even number of elements";
    static constexpr char kOddOptions[] = "-errorcode {RUX ARGUMENT FORMAT}";
    RuxPushLiteral(envPtr, kOddMessage, sizeof(kOddMessage) - 1);
    RuxPushLiteral(envPtr, kOddOptions, sizeof(kOddOptions) - 1);
    RuxEmitInstInt4Int4(INST_RETURN_IMM, RUX_ERROR, 0, envPtr);
    envPtr->stackDepth = depth;
    LandShortJump(envPtr, evenJump);
    RuxEmitInstInt1(INST_JUMP_TRUE1, 7, envPtr);
    RuxEmitInstInt4(INST_ARRAY_MAKE_IMM, name.slot, envPtr);

    EmitLocal(INST_STORE_SCALAR1, INST_STORE_SCALAR4, dataSlot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitInstInt4(INST_FOREACH_START4, auxIndex, envPtr);
    const int loopHead = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt4(INST_FOREACH_STEP4, auxIndex, envPtr);
    const int exitJump = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt1(INST_JUMP_FALSE1, 0, envPtr);
    const int loopDepth = envPtr->stackDepth;
    EmitLocal(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, keySlot, envPtr);
    EmitLocal(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, valueSlot, envPtr);
    EmitLocal(INST_STORE_ARRAY1, INST_STORE_ARRAY4, name.slot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitInstInt1(INST_JUMP1, loopHead - RuxCurrCodeOffset(envPtr), envPtr);
    LandShortJump(envPtr, exitJump);
    envPtr->stackDepth = loopDepth;

    // The list is let go at once rather than kept alive by the frame.
    RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 0, dataSlot, envPtr);
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

} // extern "C"
