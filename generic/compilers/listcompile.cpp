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

// The immediate operand of a literal index word, when it has one.  An
// integer must be 0 or more, and an end-relative index must not point past
// the end: end+1 and beyond, negative integers and sums such as 1+2 are left
// to the run time, which reads them against the real length.  Both readers
// are the ones the commands use, so a word means here what it means there;
// a sum of integers never begins with "e", which tells it from end-N.
bool LiteralIndex(const Rux_Token *wordPtr, int *operandPtr) {
    if (!IsLiteral(wordPtr)) {
        return false;
    }
    Rux_Obj *valuePtr = Rux_NewStringObj(wordPtr[1].start, wordPtr[1].length);
    Rux_IncrRefCount(valuePtr);
    bool usable = false;
    int value;
    if (Rux_GetIntFromObj(nullptr, valuePtr, &value) == RUX_OK) {
        usable = value >= 0;
    } else if (wordPtr[1].length > 0 && wordPtr[1].start[0] == 'e' &&
               RuxGetIntForIndex(nullptr, valuePtr, -2, &value) == RUX_OK) {
        usable = value <= -2;
    }
    Rux_DecrRefCount(valuePtr);
    if (usable) {
        *operandPtr = value;
    }
    return usable;
}

inline void EmitListRange(int first, int last, CompileEnv *envPtr) {
    RuxEmitInstInt4Int4(INST_LIST_RANGE_IMM, first, last, envPtr);
}

// The literal first and last index words of a range, both usable.
bool LiteralRange(Rux_Parse *parsePtr, Rux_Token **listPtrPtr, int *firstPtr, int *lastPtr) {
    Rux_Token *listPtr = RuxTokenAfter(parsePtr->tokens);
    Rux_Token *firstWordPtr = RuxTokenAfter(listPtr);
    if (!LiteralIndex(firstWordPtr, firstPtr) || !LiteralIndex(RuxTokenAfter(firstWordPtr), lastPtr)) {
        return false;
    }
    *listPtrPtr = listPtr;
    return true;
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

int RuxCompileLindexCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords < 2) {
        return 1;
    }
    const CommandLines lines(envPtr);
    Rux_Token *listPtr = RuxTokenAfter(parsePtr->tokens);
    int index;
    if (numWords == 3 && LiteralIndex(RuxTokenAfter(listPtr), &index)) {
        PushWord(interp, listPtr, envPtr, lines, 1);
        RuxEmitInstInt4(INST_LIST_INDEX_IMM, index, envPtr);
        return RUX_OK;
    }
    const int pushed = PushWordsFrom(interp, parsePtr, 1, envPtr, lines);
    // One index word may hold a list of indices, which listIndex reads as
    // the command does; with none, or several, each is one index.
    if (numWords == 3) {
        RuxEmitOpcode(INST_LIST_INDEX, envPtr);
    } else {
        RuxEmitInstInt4(INST_LINDEX_MULTI, pushed, envPtr);
    }
    return RUX_OK;
}

int RuxCompileLrangeCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    Rux_Token *listPtr;
    int first, last;
    if (parsePtr->wordCount != 4 || !LiteralRange(parsePtr, &listPtr, &first, &last)) {
        return 1;
    }
    const CommandLines lines(envPtr);
    PushWord(interp, listPtr, envPtr, lines, 1);
    EmitListRange(first, last, envPtr);
    return RUX_OK;
}

// Without new elements lreplace only deletes, and what it leaves is one
// range of the list: the part after the deleted elements when they start at
// the first one, the part before them when they reach the end.  A positive
// first index with last at the end is left to the command: one at or past
// the end of a non-empty list is an error there, which no range gives.
int RuxCompileLreplaceCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    Rux_Token *listPtr;
    int first, last;
    if (parsePtr->wordCount != 4 || !LiteralRange(parsePtr, &listPtr, &first, &last)) {
        return 1;
    }
    constexpr int kEnd = -2;
    if (first != 0 && (last != kEnd || first > 0)) {
        return 1;
    }
    const CommandLines lines(envPtr);
    PushWord(interp, listPtr, envPtr, lines, 1);
    if (first == 0 && last == kEnd) {
        // Everything goes; the length is still taken so that a value which
        // is no list fails as it would there.
        RuxEmitOpcode(INST_LIST_LENGTH, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxPushLiteral(envPtr, "", 0);
    } else if (first == 0) {
        // Past INT_MAX nothing is left either way, so the bound saturates;
        // an end-relative last moves one towards the end just the same.
        EmitListRange(last == INT_MAX ? INT_MAX : last + 1, kEnd, envPtr);
    } else {
        // first is end-relative here; one below the lowest operand there is
        // still nothing before it.
        EmitListRange(0, first == INT_MIN ? INT_MIN : first - 1, envPtr);
    }
    return RUX_OK;
}

} // extern "C"
