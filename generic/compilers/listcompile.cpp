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


// Pushes the words from first to the end of the command; returns how many.
int PushWordsFrom(Rux_Interp *interp, Rux_Parse *parsePtr, int first, CompileEnv *envPtr,
                  const CommandLines &lines) {
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 0; word < first; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
    }
    for (int word = first; word < parsePtr->wordCount; word++, wordPtr = RuxTokenAfter(wordPtr)) {
        RuxPushCommandWord(interp, wordPtr, word, lines, envPtr);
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
    if (!RuxIsLiteralWord(wordPtr)) {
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

// ------------------------------------------------ variables of lassign, lset

// The shapes PushVarName sorts a name word into, and how many values it
// pushed for each.
enum VarShape { kLocalScalar, kNamedScalar, kLocalElement, kNamedElement, kComputed };
constexpr int kNameParts[5] = {0, 1, 1, 2, 1};

struct VarRef {
    VarShape shape;
    int slot;
    int Parts() const { return kNameParts[shape]; }
};


VarRef PushVar(Rux_Interp *interp, Rux_Token *wordPtr, CompileEnv *envPtr,
               const CommandLines &lines, int word) {
    int slot, simple, scalar;
    PushVarName(interp, wordPtr, envPtr, 0, &slot, &simple, &scalar, lines.Line(envPtr, word),
                lines.Continuation(envPtr, word));
    VarShape shape;
    if (!simple) {
        shape = kComputed;
    } else if (scalar) {
        shape = slot >= 0 ? kLocalScalar : kNamedScalar;
    } else {
        shape = slot >= 0 ? kLocalElement : kNamedElement;
    }
    return {shape, slot};
}

void EmitVarOp(const RuxShapeOps &ops, VarRef ref, CompileEnv *envPtr) {
    if (ref.shape != kLocalScalar && ref.shape != kLocalElement) {
        RuxEmitOpcode(ops.ops[ref.shape], envPtr);
    } else if (ref.slot <= 255) {
        RuxEmitInstInt1(ops.ops[ref.shape], ref.slot, envPtr);
    } else {
        RuxEmitInstInt4(ref.shape == kLocalScalar ? ops.wideLocalScalar : ops.wideLocalElement,
                        ref.slot, envPtr);
    }
}

// Pushes a copy of the value depth places below the top (0 is the top).
void EmitCopy(int depth, CompileEnv *envPtr) {
    if (depth == 0) {
        RuxEmitOpcode(INST_DUP, envPtr);
    } else {
        RuxEmitInstInt4(INST_OVER, depth, envPtr);
    }
}

// Whether evaluating the word can run code or read a variable, so that its
// place in the order of reads and writes can be seen.
bool HasSubstitution(const Rux_Token *wordPtr) {
    if (RuxIsLiteralWord(wordPtr)) {
        return false;
    }
    for (int i = 1; i <= wordPtr->componentCount; i++) {
        if (wordPtr[i].type & (RUX_TOKEN_COMMAND | RUX_TOKEN_VARIABLE)) {
            return true;
        }
    }
    return false;
}

// Element k of the list depth places below the top, with the name parts of
// ref (already on top) consumed by its store.
void AssignElement(VarRef ref, int k, int listDepth, CompileEnv *envPtr) {
    EmitCopy(listDepth, envPtr);
    RuxEmitInstInt4(INST_LIST_INDEX_IMM, k, envPtr);
    EmitVarOp(ruxStoreOps, ref, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
}

// Every name of an lassign is substituted before the first assignment, as
// the command's words are; only then are the elements stored, the names
// copied up from where they wait above the list.
void AssignAfterNames(Rux_Interp *interp, Rux_Token *firstVarPtr, int varCount,
                      CompileEnv *envPtr, const CommandLines &lines) {
    constexpr int kInline = 16;
    VarRef inlineRefs[kInline];
    VarRef *refs = varCount <= kInline
                       ? inlineRefs
                       : reinterpret_cast<VarRef *>(Rux_Alloc(
                             static_cast<unsigned>(sizeof(VarRef) * static_cast<size_t>(varCount))));
    int parts = 0;
    Rux_Token *varPtr = firstVarPtr;
    for (int k = 0; k < varCount; k++, varPtr = RuxTokenAfter(varPtr)) {
        refs[k] = PushVar(interp, varPtr, envPtr, lines, k + 2);
        parts += refs[k].Parts();
    }
    int copied = 0; // name parts of the variables already assigned
    for (int k = 0; k < varCount; k++) {
        const int own = refs[k].Parts();
        // The copy of the first part moves the second to where the first was.
        for (int i = 0; i < own; i++) {
            EmitCopy(parts - copied - 1, envPtr);
        }
        AssignElement(refs[k], k, parts + own, envPtr);
        copied += own;
    }
    if (refs != inlineRefs) {
        Rux_Free(reinterpret_cast<char *>(refs));
    }
    // The rest of the list, brought down under the names, which then go.
    EmitCopy(parts, envPtr);
    EmitListRange(varCount, -2, envPtr);
    RuxEmitInstInt4(INST_REVERSE, parts + 2, envPtr);
    for (int i = 0; i <= parts; i++) {
        RuxEmitOpcode(INST_POP, envPtr);
    }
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
    RuxPushCommandWord(interp, RuxTokenAfter(parsePtr->tokens), 1, lines, envPtr);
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
        RuxPushCommandWord(interp, listPtr, 1, lines, envPtr);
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
    RuxPushCommandWord(interp, listPtr, 1, lines, envPtr);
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
    RuxPushCommandWord(interp, listPtr, 1, lines, envPtr);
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

int RuxCompileLassignCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords < 3) {
        return 1;
    }
    const CommandLines lines(envPtr);
    Rux_Token *listPtr = RuxTokenAfter(parsePtr->tokens);
    Rux_Token *firstVarPtr = RuxTokenAfter(listPtr);
    const int varCount = numWords - 2;
    RuxPushCommandWord(interp, listPtr, 1, lines, envPtr);

    // A name substituted after an earlier assignment could see it; the
    // first name is substituted before any, so only the later ones count.
    bool namesFirst = false;
    Rux_Token *varPtr = RuxTokenAfter(firstVarPtr);
    for (int k = 1; k < varCount && !namesFirst; k++, varPtr = RuxTokenAfter(varPtr)) {
        namesFirst = HasSubstitution(varPtr);
    }
    if (namesFirst) {
        AssignAfterNames(interp, firstVarPtr, varCount, envPtr, lines);
        return RUX_OK;
    }

    varPtr = firstVarPtr;
    for (int k = 0; k < varCount; k++, varPtr = RuxTokenAfter(varPtr)) {
        const VarRef ref = PushVar(interp, varPtr, envPtr, lines, k + 2);
        AssignElement(ref, k, ref.Parts(), envPtr);
    }
    // Surplus variables got empty elements, and then nothing is left.
    EmitListRange(varCount, -2, envPtr);
    return RUX_OK;
}

// The variable is read after every word is substituted and written back
// after the change, as the command does.  The result is the changed list
// itself, not the variable's value once its write traces have run, so the
// list is kept under the name parts for the store.
int RuxCompileLsetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords < 3) {
        return 1;
    }
    const CommandLines lines(envPtr);
    const VarRef ref = PushVar(interp, RuxTokenAfter(parsePtr->tokens), envPtr, lines, 1);
    const int values = PushWordsFrom(interp, parsePtr, 2, envPtr, lines);
    const int parts = ref.Parts();
    for (int i = 0; i < parts; i++) {
        EmitCopy(values + parts - 1, envPtr);
    }
    EmitVarOp(ruxLoadOps, ref, envPtr);
    // One index word may hold a list of indices; lsetFlat takes each
    // index, the value and the old list.
    if (numWords == 4) {
        RuxEmitOpcode(INST_LSET_LIST, envPtr);
    } else {
        RuxEmitInstInt4(INST_LSET_FLAT, numWords - 1, envPtr);
    }
    switch (parts) {
    case 0:
        RuxEmitOpcode(INST_DUP, envPtr);
        break;
    case 1:
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        EmitCopy(1, envPtr);
        break;
    default:
        // The first reversal sinks the list under both names, the second
        // puts the names back in the order the store takes them.
        RuxEmitInstInt4(INST_REVERSE, 3, envPtr);
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        EmitCopy(2, envPtr);
        break;
    }
    EmitVarOp(ruxStoreOps, ref, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    return RUX_OK;
}

} // extern "C"
