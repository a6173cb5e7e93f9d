// nscompile.cpp - namespace current, code, qualifiers, tail and which as
// inline bytecode.
//
// current and which are single instructions; code builds its list from
// literals and the namespace current when it runs.  qualifiers and tail only
// cut a name at its last "::", so they are done with the string instructions
// and never reach the namespace code: the same cut the command procedures
// make, character for character.
#include "compilers/compilers.h"

#include <cstring>

namespace {

inline bool IsLiteral(const Rux_Token *wordPtr) { return wordPtr->type == RUX_TOKEN_SIMPLE_WORD; }

inline Rux_Token *WordOne(Rux_Parse *parsePtr) { return RuxTokenAfter(parsePtr->tokens); }

// A script that begins like this is already wrapped; the command hands it
// back as it is, which a list of four would not.
constexpr char kWrapped[] = "::namespace inscope ";
constexpr int kWrappedLength = sizeof kWrapped - 1;

} // namespace

extern "C" {

int RuxCompileNamespaceCurrentCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *,
                                  CompileEnv *envPtr) {
    if (parsePtr->wordCount != 1) {
        return RUX_ERROR;
    }
    RuxEmitOpcode(INST_CURRENT_NAMESPACE, envPtr);
    return RUX_OK;
}

int RuxCompileNamespaceCodeCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *,
                               CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    Rux_Token *scriptPtr = WordOne(parsePtr);
    if (!IsLiteral(scriptPtr)) {
        return RUX_ERROR;
    }
    const char *script = scriptPtr[1].start;
    const int length = scriptPtr[1].length;
    if (length > kWrappedLength && memcmp(script, kWrapped, kWrappedLength) == 0) {
        return RUX_ERROR;
    }
    RuxPushLiteral(envPtr, "::namespace", 11);
    RuxPushLiteral(envPtr, "inscope", 7);
    RuxEmitOpcode(INST_CURRENT_NAMESPACE, envPtr);
    RuxPushLiteral(envPtr, script, length);
    RuxEmitInstInt4(INST_LIST, 4, envPtr);
    return RUX_OK;
}

// S, 0 and the index of the last "::" go on the stack; the loop then steps
// the index left over every colon directly in front of that "::", and the
// range from 0 to the final index is what comes before the separator (empty
// when there is none: the index starts at -1 and ends at -2).
int RuxCompileNamespaceQualifiersCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                                     CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, WordOne(parsePtr), 1, lines, envPtr);
    RuxPushLiteral(envPtr, "0", 1);
    RuxPushLiteral(envPtr, "::", 2);
    RuxEmitInstInt4(INST_OVER, 2, envPtr);
    RuxEmitOpcode(INST_STRRFIND, envPtr);

    const int loopStart = RuxCurrCodeOffset(envPtr);
    RuxPushLiteral(envPtr, "1", 1);
    RuxEmitOpcode(INST_SUB, envPtr);
    RuxEmitInstInt4(INST_OVER, 2, envPtr);
    RuxEmitInstInt4(INST_OVER, 1, envPtr);
    RuxEmitOpcode(INST_STRINDEX, envPtr);
    RuxPushLiteral(envPtr, ":", 1);
    RuxEmitOpcode(INST_STREQ, envPtr);
    RuxEmitInstInt1(INST_JUMP_TRUE1, loopStart - RuxCurrCodeOffset(envPtr), envPtr);

    RuxEmitOpcode(INST_STRRANGE, envPtr);
    return RUX_OK;
}

// Everything after the last "::", or all of S when it has none (the range
// then starts at -1, which counts as 0).
int RuxCompileNamespaceTailCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                               CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, WordOne(parsePtr), 1, lines, envPtr);
    RuxPushLiteral(envPtr, "::", 2);
    RuxEmitInstInt4(INST_OVER, 1, envPtr);
    RuxEmitOpcode(INST_STRRFIND, envPtr);
    RuxEmitOpcode(INST_DUP, envPtr);
    RuxPushLiteral(envPtr, "0", 1);
    RuxEmitOpcode(INST_GE, envPtr);

    JumpFixup noSeparator;
    RuxEmitForwardJump(envPtr, RUX_FALSE_JUMP, &noSeparator);
    RuxPushLiteral(envPtr, "2", 1);
    RuxEmitOpcode(INST_ADD, envPtr);
    // Two short instructions never need the long jump.
    RuxFixupForwardJumpToHere(envPtr, &noSeparator, RUX_JUMP1_THRESHOLD);

    RuxPushLiteral(envPtr, "end", 3);
    RuxEmitOpcode(INST_STRRANGE, envPtr);
    return RUX_OK;
}

// Only a command is looked up inline; -variable is left to the command.
int RuxCompileNamespaceWhichCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                                CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount != 2 && wordCount != 3) {
        return RUX_ERROR;
    }
    Rux_Token *namePtr = WordOne(parsePtr);
    if (wordCount == 3) {
        static constexpr char kOption[] = "-command";
        const int length = namePtr[1].length;
        if (!IsLiteral(namePtr) || length < 2 || length > 8 ||
            memcmp(namePtr[1].start, kOption, static_cast<size_t>(length)) != 0) {
            return RUX_ERROR;
        }
        namePtr = RuxTokenAfter(namePtr);
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, namePtr, wordCount - 1, lines, envPtr);
    RuxEmitOpcode(INST_RESOLVE_CMD, envPtr);
    return RUX_OK;
}

} // extern "C"
