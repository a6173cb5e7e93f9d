// infocompile.cpp - info commands, coroutine, exists and level, the info
// object subcommands class, isa object and namespace, and the object
// system's self, each as the instruction that answers it (after its
// argument, if any).
//
// Every form that would need more than the instruction's own answer is
// declined and runs the command procedure, so a compiled form never
// differs from the invoked one: info commands only for a qualified name
// without glob characters (a lookup, not a match), info object isa only
// for the object category (the one that can never fail), self only for the
// object and its namespace.
#include "compilers/compilers.h"

#include <string_view>

namespace {

inline Rux_Token *WordOne(Rux_Parse *parsePtr) { return RuxTokenAfter(parsePtr->tokens); }

// A literal word of at least one character that abbreviates the keyword.
bool AbbreviatesKeyword(const Rux_Token *wordPtr, std::string_view keyword) {
    if (!RuxIsLiteralWord(wordPtr)) {
        return false;
    }
    const std::string_view text = RuxLiteralText(wordPtr);
    return !text.empty() && keyword.starts_with(text);
}

// The two-word forms of info object: the object's name pushed, then the
// instruction that answers about it.
int CompileObjectQuery(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr, int opcode) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, WordOne(parsePtr), 1, lines, envPtr);
    RuxEmitOpcode(opcode, envPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

// The fully qualified name resolves to the command or to nothing, so the
// answer is a list of that one name or empty: the empty string resolveCmd
// leaves is itself the empty list.
int RuxCompileInfoCommandsCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                              CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    Rux_Token *wordPtr = WordOne(parsePtr);
    {
        RuxKnownWord pattern(wordPtr);
        if (!pattern.Known()) {
            return RUX_ERROR;
        }
        const std::string_view text = pattern.Text();
        if (!text.starts_with("::") || !RuxIsGlobFree(text)) {
            return RUX_ERROR;
        }
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, wordPtr, 1, lines, envPtr);
    RuxEmitOpcode(INST_RESOLVE_CMD, envPtr);
    RuxEmitOpcode(INST_DUP, envPtr);
    RuxEmitOpcode(INST_STRLEN, envPtr);
    // Past the list instruction: its own two bytes and the five of list.
    RuxEmitInstInt1(INST_JUMP_FALSE1, 7, envPtr);
    RuxEmitInstInt4(INST_LIST, 1, envPtr);
    return RUX_OK;
}

int RuxCompileInfoCoroutineCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 1) {
        return RUX_ERROR;
    }
    RuxEmitOpcode(INST_CORO_NAME, envPtr);
    return RUX_OK;
}

int RuxCompileInfoExistsCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    int slot, simple, scalar;
    PushVarName(interp, WordOne(parsePtr), envPtr, 0, &slot, &simple, &scalar,
                lines.Line(envPtr, 1), lines.Continuation(envPtr, 1));
    if (!simple) {
        RuxEmitOpcode(INST_EXIST_STK, envPtr);
    } else if (scalar) {
        if (slot >= 0) {
            RuxEmitInstInt4(INST_EXIST_SCALAR, slot, envPtr);
        } else {
            RuxEmitOpcode(INST_EXIST_STK, envPtr);
        }
    } else if (slot >= 0) {
        RuxEmitInstInt4(INST_EXIST_ARRAY, slot, envPtr);
    } else {
        RuxEmitOpcode(INST_EXIST_ARRAY_STK, envPtr);
    }
    return RUX_OK;
}

int RuxCompileInfoLevelCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    if (parsePtr->wordCount == 1) {
        RuxEmitOpcode(INST_INFO_LEVEL_NUMBER, envPtr);
        return RUX_OK;
    }
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    Rux_Token *wordPtr = WordOne(parsePtr);
    lines.Set(envPtr, 1);
    RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
    RuxEmitOpcode(INST_INFO_LEVEL_ARGS, envPtr);
    return RUX_OK;
}

int RuxCompileInfoObjectClassCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                                 CompileEnv *envPtr) {
    return CompileObjectQuery(interp, parsePtr, envPtr, INST_RUXOO_CLASS);
}

int RuxCompileInfoObjectIsACmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                               CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return RUX_ERROR;
    }
    Rux_Token *categoryPtr = WordOne(parsePtr);
    if (!AbbreviatesKeyword(categoryPtr, "object")) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    RuxPushCommandWord(interp, RuxTokenAfter(categoryPtr), 2, lines, envPtr);
    RuxEmitOpcode(INST_RUXOO_IS_OBJECT, envPtr);
    return RUX_OK;
}

int RuxCompileInfoObjectNamespaceCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                                     CompileEnv *envPtr) {
    return CompileObjectQuery(interp, parsePtr, envPtr, INST_RUXOO_NAMESPACE);
}

// self namespace still asks for the object, so that outside a method it
// fails as self does; inside one, the method runs in the namespace it
// answers with.  A subcommand word is compiled only where the command would
// take it for object or namespace.  The instruction's error names self,
// which the command's own error does only when it is called by that name:
// under any other (a qualified name, an alias) the command runs.
int RuxCompileObjectSelfCmd(Rux_Interp *, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (!RuxIsLiteralWord(parsePtr->tokens) || RuxLiteralText(parsePtr->tokens) != "self") {
        return RUX_ERROR;
    }
    if (parsePtr->wordCount == 1) {
        RuxEmitOpcode(INST_RUXOO_SELF, envPtr);
        return RUX_OK;
    }
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    Rux_Token *wordPtr = WordOne(parsePtr);
    if (AbbreviatesKeyword(wordPtr, "object")) {
        RuxEmitOpcode(INST_RUXOO_SELF, envPtr);
        return RUX_OK;
    }
    // "n" alone is also the start of next: the command reports it as
    // ambiguous, so the compiled form must not answer it.
    if (AbbreviatesKeyword(wordPtr, "namespace") && RuxLiteralText(wordPtr).size() >= 2) {
        RuxEmitOpcode(INST_RUXOO_SELF, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxEmitOpcode(INST_CURRENT_NAMESPACE, envPtr);
        return RUX_OK;
    }
    return RUX_ERROR;
}

} // extern "C"
