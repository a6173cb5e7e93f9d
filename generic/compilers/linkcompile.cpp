// linkcompile.cpp - global as link instructions.
//
// A link ties a local slot to a variable found by name when the code runs,
// so these forms exist only in procedure bodies, whose slots are fixed when
// compiling.
#include "compilers/compilers.h"
#include "interp/interpInt.h"

namespace {

void PushWord(Rux_Interp *interp, Rux_Token *wordPtr, int word, const CommandLines &lines,
              CompileEnv *envPtr) {
    if (wordPtr->type == RUX_TOKEN_SIMPLE_WORD) {
        RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
        return;
    }
    lines.Set(envPtr, word);
    RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
}

} // namespace

extern "C" {

int RuxCompileGlobalCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 2 || envPtr->procedure == nullptr) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    RuxPushLiteral(envPtr, "::", 2);
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 1; word < wordCount; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
        const int slot = IndexTailVarIfKnown(interp, wordPtr, envPtr);
        if (slot < 0) {
            return RUX_ERROR;
        }
        PushWord(interp, wordPtr, word, lines, envPtr);
        RuxEmitInstInt4(INST_NSUPVAR, slot, envPtr);
    }
    RuxEmitOpcode(INST_POP, envPtr);
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

} // extern "C"
