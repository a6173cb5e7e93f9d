// controlcompile.cpp - if, while, for and expr as inline bytecode.
//
// A condition whose text is already a boolean is decided here, so a clause
// that can never run costs nothing and one that always runs costs no test.
// Loops are laid out with the test after the body: one forward jump enters
// the loop at its test, and each iteration then takes a single conditional
// jump backwards.  break and continue reach a loop through its loop range.
#include "compilers.h"

namespace {

inline bool WordIs(const Rux_Token *tokenPtr, const char *text, int length) {
    return tokenPtr[1].length == length && memcmp(tokenPtr[1].start, text, length) == 0;
}

// Asked without an interpreter, so a text that is no boolean leaves no
// message behind.
bool ConstantCondition(const Rux_Token *tokenPtr, int *valuePtr) {
    // Most conditions start with a substitution or a negation, which no
    // boolean or number does: they need no value made to be told apart.
    if (tokenPtr[1].length > 0) {
        const char first = tokenPtr[1].start[0];
        if (first == '$' || first == '[' || first == '!') {
            return false;
        }
    }
    Rux_Obj *objPtr = Rux_NewStringObj(tokenPtr[1].start, tokenPtr[1].length);
    Rux_IncrRefCount(objPtr);
    const bool constant = Rux_GetBooleanFromObj(nullptr, objPtr, valuePtr) == RUX_OK;
    Rux_DecrRefCount(objPtr);
    return constant;
}

constexpr const char *kForStartNote = "\n    (\"for\" initial command)";
constexpr const char *kForBodyNote = "\n    (\"for\" body line %d)";
constexpr const char *kForNextNote = "\n    (\"for\" loop-end command)";
constexpr const char *kWhileBodyNote = "\n    (\"while\" body line %d)";

// A script word, and an expression word, each run as a script of their own
// when the command is invoked; errors in them say so alike (ScriptRegion).
void CompileBody(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Token *tokenPtr,
                 CompileEnv *envPtr, const char *note) {
    const int start = RuxCurrCodeOffset(envPtr);
    RuxCompileCmdWord(interp, tokenPtr + 1, tokenPtr->componentCount, envPtr);
    RuxAddScriptRegion(envPtr, parsePtr, start, tokenPtr[1].start, note);
}

// A loop body whose code is only the push of its empty result leaves
// nothing behind (false): the pop after it, left out too, would drop that
// value at once.
bool CompileLoopBody(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Token *tokenPtr,
                     CompileEnv *envPtr, const char *note) {
    const int start = RuxCurrCodeOffset(envPtr);
    RuxCompileCmdWord(interp, tokenPtr + 1, tokenPtr->componentCount, envPtr);
    const unsigned char *code = envPtr->codeStart + start;
    if (RuxCurrCodeOffset(envPtr) - start == 2 && code[0] == INST_PUSH1 &&
        envPtr->literalArray[code[1]].value->length == 0) {
        envPtr->codeNext -= 2;
        return false;
    }
    RuxAddScriptRegion(envPtr, parsePtr, start, tokenPtr[1].start, note);
    return true;
}

void CompileCondition(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Token *tokenPtr,
                      CompileEnv *envPtr) {
    const int start = RuxCurrCodeOffset(envPtr);
    RuxCompileExprWords(interp, tokenPtr, 1, envPtr);
    RuxAddScriptRegion(envPtr, parsePtr, start, tokenPtr[1].start, nullptr);
}

// The end jump of clause i has grown, so the false jump of the same clause,
// which lands just after it, falls 3 bytes short.
void LengthenFalseJump(CompileEnv *envPtr, int offset) {
    unsigned char *pc = envPtr->codeStart + offset;
    switch (*pc) {
    case INST_JUMP_FALSE1:
        RuxStoreInt1AtPtr(RuxGetInt1AtPtr(pc + 1) + 3, pc + 1);
        break;
    case INST_JUMP_FALSE4:
        RuxStoreInt4AtPtr(RuxGetInt4AtPtr(pc + 1) + 3, pc + 1);
        break;
    default:
        Rux_Panic("RuxCompileIfCmd: unexpected opcode \"%d\" updating ifFalse jump", *pc);
    }
}

int CompileIf(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr, int savedDepth) {
    CommandLines lines(envPtr);
    // Clause i that has a test owns false jump i and end jump i.
    RuxJumpFixups falseJumps;
    RuxJumpFixups endJumps;
    const int wordCount = parsePtr->wordCount;
    bool realCondition = true;
    bool compileScripts = true;
    int constantValue = 0;

    Rux_Token *tokenPtr = parsePtr->tokens;
    int word = 0;
    while (word < wordCount) {
        if (word != 0 && !WordIs(tokenPtr, "elseif", 6)) {
            break;
        }
        tokenPtr = RuxTokenAfter(tokenPtr);
        word++;
        if (word >= wordCount) {
            return RUX_ERROR;
        }

        envPtr->stackDepth = savedDepth;
        bool clauseTested = false;
        if (realCondition) {
            if (ConstantCondition(tokenPtr, &constantValue)) {
                realCondition = false;
                if (!constantValue) {
                    compileScripts = false;
                }
            } else {
                Rux_ResetResult(interp);
                lines.Set(envPtr, word);
                CompileCondition(interp, parsePtr, tokenPtr, envPtr);
                falseJumps.Emit(envPtr, RUX_FALSE_JUMP);
                clauseTested = true;
            }
        }

        tokenPtr = RuxTokenAfter(tokenPtr);
        word++;
        if (word >= wordCount) {
            return RUX_ERROR;
        }
        if (WordIs(tokenPtr, "then", 4)) {
            tokenPtr = RuxTokenAfter(tokenPtr);
            word++;
            if (word >= wordCount) {
                return RUX_ERROR;
            }
        }

        if (compileScripts) {
            envPtr->stackDepth = savedDepth;
            lines.Set(envPtr, word);
            CompileBody(interp, parsePtr, tokenPtr, envPtr, nullptr);
        }

        if (clauseTested) {
            JumpFixup &endJump = endJumps.Emit(envPtr, RUX_UNCONDITIONAL_JUMP);
            if (RuxFixupForwardJumpToHere(envPtr, &falseJumps[falseJumps.Count() - 1], 120)) {
                endJump.codeOffset += 3;
            }
        } else if (!realCondition && constantValue) {
            compileScripts = false;
        } else {
            realCondition = true;
            compileScripts = true;
        }
        tokenPtr = RuxTokenAfter(tokenPtr);
        word++;
    }

    envPtr->stackDepth = savedDepth;
    if (word < wordCount) {
        if (WordIs(tokenPtr, "else", 4)) {
            tokenPtr = RuxTokenAfter(tokenPtr);
            word++;
            if (word >= wordCount) {
                return RUX_ERROR;
            }
        }
        if (compileScripts) {
            lines.Set(envPtr, word);
            CompileBody(interp, parsePtr, tokenPtr, envPtr, nullptr);
        }
        if (word + 1 < wordCount) {
            return RUX_ERROR;
        }
    } else if (compileScripts) {
        RuxPushLiteral(envPtr, "", 0);
    }

    for (int i = endJumps.Count() - 1; i >= 0; i--) {
        if (RuxFixupForwardJumpToHere(envPtr, &endJumps[i], 127)) {
            LengthenFalseJump(envPtr, falseJumps[i].codeOffset);
        }
    }
    return RUX_OK;
}

} // namespace

extern "C" {

int RuxCompileIfCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    Rux_Token *tokenPtr = parsePtr->tokens;
    for (int word = 0; word < parsePtr->wordCount; word++, tokenPtr = RuxTokenAfter(tokenPtr)) {
        if (!RuxIsLiteralWord(tokenPtr)) {
            return RUX_ERROR;
        }
    }
    const int savedDepth = envPtr->stackDepth;
    const int code = CompileIf(interp, parsePtr, envPtr, savedDepth);
    envPtr->stackDepth = savedDepth + 1;
    return code;
}

int RuxCompileWhileCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return RUX_ERROR;
    }
    Rux_Token *testPtr = RuxTokenAfter(parsePtr->tokens);
    Rux_Token *bodyPtr = RuxTokenAfter(testPtr);
    if (!RuxIsLiteralWord(testPtr) || !RuxIsLiteralWord(bodyPtr)) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    const int savedDepth = envPtr->stackDepth;

    int constantValue = 0;
    const bool endless = ConstantCondition(testPtr, &constantValue);
    if (endless && !constantValue) {
        envPtr->stackDepth = savedDepth;
        RuxPushLiteral(envPtr, "", 0);
        return RUX_OK;
    }

    RuxLoopLayout loop(envPtr, RuxLoopJumps::kTestAfterBody);
    loop.MakeRange();
    if (!endless) {
        loop.JumpToTest();
    } else {
        // The body's first command then gets a startCommand of its own, and
        // every iteration counts it.
        envPtr->atCmdStart = 0;
        loop.ContinueHere();
    }

    lines.Set(envPtr, 2);
    loop.TopHere();
    loop.BodyStarts();
    const bool bodyLeft = CompileLoopBody(interp, parsePtr, bodyPtr, envPtr, kWhileBodyNote);
    loop.BodyEnds();
    if (bodyLeft) {
        envPtr->stackDepth = savedDepth + 1;
        RuxEmitOpcode(INST_POP, envPtr);
    }

    if (!endless) {
        loop.LandEntry();
        loop.ContinueHere();
        envPtr->stackDepth = savedDepth;
        lines.Set(envPtr, 1);
        CompileCondition(interp, parsePtr, testPtr, envPtr);
        envPtr->stackDepth = savedDepth + 1;
        loop.JumpBack(RUX_TRUE_JUMP);
    } else {
        loop.JumpBack(RUX_UNCONDITIONAL_JUMP);
    }
    loop.BreakHere();
    envPtr->stackDepth = savedDepth;
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

int RuxCompileForCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 5) {
        return RUX_ERROR;
    }
    Rux_Token *startPtr = RuxTokenAfter(parsePtr->tokens);
    Rux_Token *testPtr = RuxTokenAfter(startPtr);
    Rux_Token *nextPtr = RuxTokenAfter(testPtr);
    Rux_Token *bodyPtr = RuxTokenAfter(nextPtr);
    if (!RuxIsLiteralWord(testPtr) || !RuxIsLiteralWord(nextPtr) || !RuxIsLiteralWord(bodyPtr)) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    const int savedDepth = envPtr->stackDepth;

    RuxLoopLayout loop(envPtr, RuxLoopJumps::kTestAfterBody);
    loop.MakeRange();
    loop.MakeStepRange();

    lines.Set(envPtr, 1);
    CompileBody(interp, parsePtr, startPtr, envPtr, kForStartNote);
    RuxEmitOpcode(INST_POP, envPtr);

    loop.JumpToTest();
    loop.TopHere();
    loop.BodyStarts();
    lines.Set(envPtr, 4);
    const bool bodyLeft = CompileLoopBody(interp, parsePtr, bodyPtr, envPtr, kForBodyNote);
    loop.BodyEnds();
    if (bodyLeft) {
        envPtr->stackDepth = savedDepth + 1;
        RuxEmitOpcode(INST_POP, envPtr);
    }

    envPtr->stackDepth = savedDepth;
    loop.StepStarts();
    lines.Set(envPtr, 3);
    CompileBody(interp, parsePtr, nextPtr, envPtr, kForNextNote);
    loop.StepEnds();
    envPtr->stackDepth = savedDepth + 1;
    RuxEmitOpcode(INST_POP, envPtr);
    envPtr->stackDepth = savedDepth;

    loop.LandEntry();
    lines.Set(envPtr, 2);
    CompileCondition(interp, parsePtr, testPtr, envPtr);
    envPtr->stackDepth = savedDepth + 1;
    loop.JumpBack(RUX_TRUE_JUMP);
    loop.BreakHere();

    envPtr->stackDepth = savedDepth;
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

int RuxCompileExprCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    // An expr in the expression of an expr compiles in line a few levels
    // deep, as arithmetic written over nested calls has it; deeper ones are
    // invoked, so that a chain built to any depth counts each further level
    // as the nested evaluation it is written as and meets the nesting limit
    // instead of the compiler's stack.
    constexpr int kMaxInlineExprDepth = 8;
    if (parsePtr->wordCount == 1 || ruxExprCompileDepth >= kMaxInlineExprDepth) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    envPtr->line = lines.Line(envPtr, 1);
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    if (parsePtr->wordCount == 2 && RuxIsLiteralWord(wordPtr)) {
        CompileCondition(interp, parsePtr, wordPtr, envPtr);
    } else {
        RuxCompileExprWords(interp, wordPtr, parsePtr->wordCount - 1, envPtr);
    }
    return RUX_OK;
}

} // extern "C"
