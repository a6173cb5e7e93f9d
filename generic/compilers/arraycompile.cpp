// arraycompile.cpp - array exists and array unset as inline bytecode.
//
// The array is addressed by its local slot, or by its name left on the
// stack.
#include "compilers/compilers.h"
#include "interp/interpInt.h"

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

} // extern "C"
