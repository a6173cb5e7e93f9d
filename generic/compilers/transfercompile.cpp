// transfercompile.cpp - break, continue, tailcall and yield as single
// instructions after the pushes of their arguments.
//
// The instructions leave the code at once, so the value each compiled
// command accounts for is never seen; it is pushed only to keep the tracked
// stack depth what every command's compiled form promises.
#include "compilers.h"

namespace {


int CompileLoopExit(Rux_Parse *parsePtr, CompileEnv *envPtr, int opcode) {
    if (parsePtr->wordCount != 1) {
        return RUX_ERROR;
    }
    RuxEmitOpcode(opcode, envPtr);
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

} // namespace

extern "C" {

int RuxCompileBreakCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileLoopExit(parsePtr, envPtr, INST_BREAK);
}

int RuxCompileContinueCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileLoopExit(parsePtr, envPtr, INST_CONTINUE);
}

int RuxCompileTailcallCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 2 || wordCount > 256 || envPtr->procedure == nullptr) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    Rux_Token *tokenPtr = parsePtr->tokens;
    for (int word = 1; word < wordCount; word++) {
        tokenPtr = RuxTokenAfter(tokenPtr);
        RuxPushCommandWord(interp, tokenPtr, word, lines, envPtr);
    }
    RuxEmitInstInt1(INST_TAILCALL, wordCount - 1, envPtr);
    return RUX_OK;
}

int RuxCompileYieldCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount > 2) {
        return RUX_ERROR;
    }
    if (wordCount == 1) {
        RuxPushLiteral(envPtr, "", 0);
    } else {
        CommandLines lines(envPtr);
        RuxPushCommandWord(interp, RuxTokenAfter(parsePtr->tokens), 1, lines, envPtr);
    }
    RuxEmitOpcode(INST_YIELD, envPtr);
    return RUX_OK;
}

} // extern "C"
