// linkcompile.cpp - global, variable, upvar and namespace upvar as link
// instructions.
//
// A link ties a local slot to a variable found by name when the code runs,
// so these forms exist only in procedure bodies, whose slots are fixed when
// compiling.  The commands evaluate all their words before they link
// anything, while the compiled forms link as they go: a word evaluated after
// an earlier link of the same command is therefore taken only when it has
// no substitution, whose value no link can change.
#include "compilers/compilers.h"

namespace {

bool HasNoSubstitution(Rux_Token *wordPtr) {
    return RuxWordKnownAtCompileTime(wordPtr, nullptr) != 0;
}

// The slot of a word naming a plain local scalar, which then pushes
// nothing; -1 for any other word.
int LocalScalarSlot(Rux_Interp *interp, Rux_Token *wordPtr, int word, const CommandLines &lines,
                    CompileEnv *envPtr) {
    int slot, simple, scalar;
    PushVarName(interp, wordPtr, envPtr, 0, &slot, &simple, &scalar, lines.Line(envPtr, word),
                lines.Continuation(envPtr, word));
    return simple && scalar ? slot : -1;
}

// The pairs (other word, local word) from word first on, each linked by
// opcode; the value below the names, a level or a namespace, serves every
// link and is dropped at the end.
int CompileLinkPairs(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr,
                     const CommandLines &lines, Rux_Token *wordPtr, int first, int opcode) {
    for (int word = first; word + 1 < parsePtr->wordCount; word += 2) {
        if (word > first && !HasNoSubstitution(wordPtr)) {
            return RUX_ERROR;
        }
        RuxPushCommandWord(interp, wordPtr, word, lines, envPtr);
        Rux_Token *localPtr = RuxTokenAfter(wordPtr);
        const int slot = LocalScalarSlot(interp, localPtr, word + 1, lines, envPtr);
        if (slot < 0) {
            return RUX_ERROR;
        }
        RuxEmitInstInt4(opcode, slot, envPtr);
        wordPtr = RuxTokenAfter(localPtr);
    }
    RuxEmitOpcode(INST_POP, envPtr);
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

// A level word as the frame look-up reads one: "#" and a non-negative
// integer, or an integer starting with a digit.  Read without an
// interpreter, so that compiling leaves no message behind.
bool IsLevelWord(Rux_Token *wordPtr) {
    Rux_Obj *valuePtr = Rux_NewObj();
    Rux_IncrRefCount(valuePtr);
    bool level = false;
    if (RuxWordKnownAtCompileTime(wordPtr, valuePtr)) {
        const char *text = Rux_GetString(valuePtr);
        int number;
        if (text[0] == '#') {
            level = Rux_GetInt(nullptr, text + 1, &number) == RUX_OK && number >= 0;
        } else if (text[0] >= '0' && text[0] <= '9') {
            level = Rux_GetInt(nullptr, text, &number) == RUX_OK;
        }
    }
    Rux_DecrRefCount(valuePtr);
    return level;
}

bool IsQualifiedName(Rux_Token *wordPtr) {
    Rux_Obj *valuePtr = Rux_NewObj();
    Rux_IncrRefCount(valuePtr);
    RuxWordKnownAtCompileTime(wordPtr, valuePtr);
    const bool qualified = strstr(Rux_GetString(valuePtr), "::") != nullptr;
    Rux_DecrRefCount(valuePtr);
    return qualified;
}

bool IsArgumentSlot(const CompileEnv *envPtr, int slot) {
    const CompiledLocal *localPtr = envPtr->procedure->firstLocal;
    for (int i = 0; localPtr != nullptr && i < slot; i++) {
        localPtr = localPtr->next;
    }
    return localPtr != nullptr && (localPtr->flags & VF_ARGUMENT);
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
        RuxPushCommandWord(interp, wordPtr, word, lines, envPtr);
        RuxEmitInstInt4(INST_NSUPVAR, slot, envPtr);
    }
    RuxEmitOpcode(INST_POP, envPtr);
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

// The command sets a value before it links the local, the compiled form
// after, through the link.  The two agree while the value names the
// variable as the local does and the link cannot fail: a qualified name
// (traces and messages would see the tail instead) and an argument (which
// holds a value, so the link fails after the command's write) are left to
// the command.
int RuxCompileVariableCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 2 || envPtr->procedure == nullptr) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    Rux_Token *namePtr = RuxTokenAfter(parsePtr->tokens);
    for (int word = 1; word < wordCount; word += 2) {
        const int slot = IndexTailVarIfKnown(interp, namePtr, envPtr);
        if (slot < 0) {
            return RUX_ERROR;
        }
        Rux_Token *valuePtr = word + 1 < wordCount ? RuxTokenAfter(namePtr) : nullptr;
        if (valuePtr != nullptr && (!HasNoSubstitution(valuePtr) || IsQualifiedName(namePtr) ||
                                    IsArgumentSlot(envPtr, slot))) {
            return RUX_ERROR;
        }
        RuxPushCommandWord(interp, namePtr, word, lines, envPtr);
        RuxEmitInstInt4(INST_VARIABLE, slot, envPtr);
        if (valuePtr == nullptr) {
            break;
        }
        RuxPushCommandWord(interp, valuePtr, word + 1, lines, envPtr);
        if (slot <= 255) {
            RuxEmitInstInt1(INST_STORE_SCALAR1, slot, envPtr);
        } else {
            RuxEmitInstInt4(INST_STORE_SCALAR4, slot, envPtr);
        }
        RuxEmitOpcode(INST_POP, envPtr);
        namePtr = RuxTokenAfter(valuePtr);
    }
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

int RuxCompileUpvarCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (envPtr->procedure == nullptr || wordCount < 3) {
        return RUX_ERROR;
    }
    Rux_Token *levelPtr = RuxTokenAfter(parsePtr->tokens);
    if (!HasNoSubstitution(levelPtr)) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    // An even count has a level word; an odd one links from the caller.
    const bool hasLevel = IsLevelWord(levelPtr);
    if ((wordCount % 2 == 0) != hasLevel) {
        return RUX_ERROR;
    }
    if (hasLevel) {
        RuxPushCommandWord(interp, levelPtr, 1, lines, envPtr);
        return CompileLinkPairs(interp, parsePtr, envPtr, lines, RuxTokenAfter(levelPtr), 2,
                                INST_UPVAR);
    }
    RuxPushLiteral(envPtr, "1", 1);
    return CompileLinkPairs(interp, parsePtr, envPtr, lines, levelPtr, 1, INST_UPVAR);
}

// Reached through the namespace ensemble: word 0 is the implementation
// command and word 1 the namespace.
int RuxCompileNamespaceUpvarCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                                CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (envPtr->procedure == nullptr || wordCount % 2 != 0 || wordCount < 4) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    Rux_Token *nsPtr = RuxTokenAfter(parsePtr->tokens);
    RuxPushCommandWord(interp, nsPtr, 1, lines, envPtr);
    return CompileLinkPairs(interp, parsePtr, envPtr, lines, RuxTokenAfter(nsPtr), 2,
                            INST_NSUPVAR);
}

} // extern "C"
