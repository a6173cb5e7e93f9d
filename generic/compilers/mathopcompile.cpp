// mathopcompile.cpp - the ::rux::mathop commands as the instructions of
// their operators.
//
// A command evaluates all its words before it computes anything, and then
// combines its operands from the left as an expression would; the compiled
// forms keep both orders, so an operand an instruction refuses is the one
// the command's message is about, and a word with side effects runs even
// where the operation has nothing to compute.
#include "compilers/compilers.h"

namespace {

// Pushes every operand (the words after the command name); gives their count.
int PushOperands(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr) {
    CommandLines lines(envPtr);
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 1; word < parsePtr->wordCount; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
        RuxPushCommandWord(interp, wordPtr, word, lines, envPtr);
    }
    return parsePtr->wordCount - 1;
}

// With count values pushed, a1 on the deepest, leaves ((a1 op a2) op a3) ...
// Reversed, a1 is on top; each swap then brings the next operand above the
// result so far, which the instruction takes as its left operand.
void CombineFromLeft(int count, int opcode, CompileEnv *envPtr) {
    if (count == 2) {
        RuxEmitOpcode(opcode, envPtr);
        return;
    }
    RuxEmitInstInt4(INST_REVERSE, count, envPtr);
    for (int i = 1; i < count; i++) {
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        RuxEmitOpcode(opcode, envPtr);
    }
}

int CompileUnaryOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, int opcode, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    PushOperands(interp, parsePtr, envPtr);
    RuxEmitOpcode(opcode, envPtr);
    return RUX_OK;
}

// No operand is the identity itself; one is combined with the identity, so
// that the instruction still refuses what is not a number.
int CompileAssociativeBinaryOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, const char *identity,
                                  int opcode, CompileEnv *envPtr) {
    int count = PushOperands(interp, parsePtr, envPtr);
    if (count < 2) {
        RuxPushLiteral(envPtr, identity, static_cast<int>(strlen(identity)));
        if (count == 0) {
            return RUX_OK;
        }
        count = 2;
    }
    CombineFromLeft(count, opcode, envPtr);
    return RUX_OK;
}

int CompileStrictlyBinaryOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, int opcode,
                               CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return RUX_ERROR;
    }
    PushOperands(interp, parsePtr, envPtr);
    RuxEmitOpcode(opcode, envPtr);
    return RUX_OK;
}

// Fewer than two operands hold trivially; the operand is still evaluated.
// Past two, the value shared by neighbouring comparisons waits in a nameless
// local, which only a procedure body has.
int CompileComparisonOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, int opcode,
                           CompileEnv *envPtr) {
    const int count = parsePtr->wordCount - 1;
    if (count < 2) {
        if (count == 1) {
            Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
            if (wordPtr->type != RUX_TOKEN_SIMPLE_WORD) {
                CommandLines lines(envPtr);
                RuxPushCommandWord(interp, wordPtr, 1, lines, envPtr);
                RuxEmitOpcode(INST_POP, envPtr);
            }
        }
        RuxPushLiteral(envPtr, "1", 1);
        return RUX_OK;
    }
    if (count == 2) {
        PushOperands(interp, parsePtr, envPtr);
        RuxEmitOpcode(opcode, envPtr);
        return RUX_OK;
    }
    if (envPtr->procedure == nullptr) {
        return RUX_ERROR;
    }
    const int temp = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const bool narrow = temp <= 255;
    CommandLines lines(envPtr);
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 1; word <= count; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
        if (word > 2) {
            if (narrow) {
                RuxEmitInstInt1(INST_LOAD_SCALAR1, temp, envPtr);
            } else {
                RuxEmitInstInt4(INST_LOAD_SCALAR4, temp, envPtr);
            }
        }
        RuxPushCommandWord(interp, wordPtr, word, lines, envPtr);
        if (word >= 2) {
            if (word < count) {
                if (narrow) {
                    RuxEmitInstInt1(INST_STORE_SCALAR1, temp, envPtr);
                } else {
                    RuxEmitInstInt4(INST_STORE_SCALAR4, temp, envPtr);
                }
            }
            RuxEmitOpcode(opcode, envPtr);
        }
    }
    for (int i = 2; i < count; i++) {
        RuxEmitOpcode(INST_BITAND, envPtr);
    }
    RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 0, temp, envPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

#define RUX_UNARY_OP(name, opcode)                                                                 \
    int name(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {            \
        return CompileUnaryOpCmd(interp, parsePtr, opcode, envPtr);                                \
    }
#define RUX_ASSOCIATIVE_OP(name, identity, opcode)                                                 \
    int name(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {            \
        return CompileAssociativeBinaryOpCmd(interp, parsePtr, identity, opcode, envPtr);          \
    }
#define RUX_STRICTLY_BINARY_OP(name, opcode)                                                       \
    int name(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {            \
        return CompileStrictlyBinaryOpCmd(interp, parsePtr, opcode, envPtr);                       \
    }
#define RUX_COMPARISON_OP(name, opcode)                                                            \
    int name(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {            \
        return CompileComparisonOpCmd(interp, parsePtr, opcode, envPtr);                           \
    }

RUX_UNARY_OP(RuxCompileInvertOpCmd, INST_BITNOT)
RUX_UNARY_OP(RuxCompileNotOpCmd, INST_NOT)

RUX_ASSOCIATIVE_OP(RuxCompileAddOpCmd, "0", INST_ADD)
RUX_ASSOCIATIVE_OP(RuxCompileMulOpCmd, "1", INST_MULT)
RUX_ASSOCIATIVE_OP(RuxCompileAndOpCmd, "-1", INST_BITAND)
RUX_ASSOCIATIVE_OP(RuxCompileOrOpCmd, "0", INST_BITOR)
RUX_ASSOCIATIVE_OP(RuxCompileXorOpCmd, "0", INST_BITXOR)

RUX_STRICTLY_BINARY_OP(RuxCompileLshiftOpCmd, INST_LSHIFT)
RUX_STRICTLY_BINARY_OP(RuxCompileRshiftOpCmd, INST_RSHIFT)
RUX_STRICTLY_BINARY_OP(RuxCompileModOpCmd, INST_MOD)
RUX_STRICTLY_BINARY_OP(RuxCompileNeqOpCmd, INST_NEQ)
RUX_STRICTLY_BINARY_OP(RuxCompileStrneqOpCmd, INST_STRNEQ)
RUX_STRICTLY_BINARY_OP(RuxCompileInOpCmd, INST_LIST_IN)
RUX_STRICTLY_BINARY_OP(RuxCompileNiOpCmd, INST_LIST_NOT_IN)

RUX_COMPARISON_OP(RuxCompileLessOpCmd, INST_LT)
RUX_COMPARISON_OP(RuxCompileLeqOpCmd, INST_LE)
RUX_COMPARISON_OP(RuxCompileGreaterOpCmd, INST_GT)
RUX_COMPARISON_OP(RuxCompileGeqOpCmd, INST_GE)
RUX_COMPARISON_OP(RuxCompileEqOpCmd, INST_EQ)
RUX_COMPARISON_OP(RuxCompileStreqOpCmd, INST_STREQ)

// Power groups from the right, a1 ** (a2 ** a3): the instructions then take
// the topmost pair first, with no reversing.
int RuxCompilePowOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    int count = PushOperands(interp, parsePtr, envPtr);
    if (count < 2) {
        RuxPushLiteral(envPtr, "1", 1);
        count++;
    }
    for (int i = 1; i < count; i++) {
        RuxEmitOpcode(INST_EXPON, envPtr);
    }
    return RUX_OK;
}

// One operand is taken from 0, as the command does: negating would turn 0.0
// into -0.0.
int RuxCompileMinusOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                         CompileEnv *envPtr) {
    if (parsePtr->wordCount == 1) {
        return RUX_ERROR;
    }
    if (parsePtr->wordCount == 2) {
        RuxPushLiteral(envPtr, "0", 1);
        PushOperands(interp, parsePtr, envPtr);
        RuxEmitOpcode(INST_SUB, envPtr);
        return RUX_OK;
    }
    CombineFromLeft(PushOperands(interp, parsePtr, envPtr), INST_SUB, envPtr);
    return RUX_OK;
}

// One operand is a reciprocal, in floating point whatever the operand.
int RuxCompileDivOpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount == 1) {
        return RUX_ERROR;
    }
    if (parsePtr->wordCount == 2) {
        RuxPushLiteral(envPtr, "1.0", 3);
    }
    int count = PushOperands(interp, parsePtr, envPtr);
    CombineFromLeft(count < 2 ? 2 : count, INST_DIV, envPtr);
    return RUX_OK;
}

} // extern "C"
