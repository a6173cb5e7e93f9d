// listcompile.cpp - list, llength, lindex, lrange, lreplace, lassign and lset
// as list instructions.
//
// An index written literally is read once, here, and travels as an
// immediate operand (0 or more from the start, -2 for end, -2-N for end-N),
// so the running code parses no index text.  Any word whose value can only
// be known at run time keeps the general instruction, which reads it as the
// command would.
#include "compilers/compilers.h"

namespace {

inline bool IsLiteral(const Rux_Token *wordPtr) { return wordPtr->type == RUX_TOKEN_SIMPLE_WORD; }

// Exactly one value: a literal word as a shared literal, any other word
// compiled from its pieces with its own line information.
void PushWord(Rux_Interp *interp, Rux_Token *wordPtr, CompileEnv *envPtr,
              const CommandLines &lines, int word) {
    if (IsLiteral(wordPtr)) {
        RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
        return;
    }
    lines.Set(envPtr, word);
    RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
}

// Pushes the words from first to the end of the command; returns how many.
int PushWordsFrom(Rux_Interp *interp, Rux_Parse *parsePtr, int first, CompileEnv *envPtr,
                  const CommandLines &lines) {
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 0; word < first; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
    }
    for (int word = first; word < parsePtr->wordCount; word++, wordPtr = RuxTokenAfter(wordPtr)) {
        PushWord(interp, wordPtr, envPtr, lines, word);
    }
    return parsePtr->wordCount - first;
}

} // namespace

extern "C" {

int RuxCompileListCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (envPtr->procedure == nullptr) {
        return 1;
    }
    const CommandLines lines(envPtr);
    if (parsePtr->wordCount == 1) {
        RuxPushLiteral(envPtr, "", 0);
        return RUX_OK;
    }
    RuxEmitInstInt4(INST_LIST, PushWordsFrom(interp, parsePtr, 1, envPtr, lines), envPtr);
    return RUX_OK;
}

int RuxCompileLlengthCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return 1;
    }
    const CommandLines lines(envPtr);
    PushWord(interp, RuxTokenAfter(parsePtr->tokens), envPtr, lines, 1);
    RuxEmitOpcode(INST_LIST_LENGTH, envPtr);
    return RUX_OK;
}

} // extern "C"
