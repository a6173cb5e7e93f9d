// exceptcompile.cpp - catch, return, error, try and throw as inline bytecode.
//
// A caught script runs inside a catch range of the enclosing code, so a
// non-ok completion lands at a handler a few bytes on instead of unwinding
// the evaluation.  Raising commands whose options are known when compiling
// fold them into the operands of one returnImm; the rest are left to the
// command procedures, whose messages they then keep.
#include "compilers/compilers.h"
#include "interp/interpInt.h"

namespace {

// The word tokens of a command, by position.
class Words {
  public:
    explicit Words(Rux_Parse *parsePtr) : count_(parsePtr->wordCount) {
        Rux_Token *tokenPtr = parsePtr->tokens;
        for (int i = 0; i < count_ && i < kMax; i++) {
            words_[i] = tokenPtr;
            tokenPtr = RuxTokenAfter(tokenPtr);
        }
    }
    int Count() const { return count_; }
    Rux_Token *operator[](int i) const { return words_[i]; }

    // Commands longer than this are never compiled here.
    static constexpr int kMax = 64;

  private:
    int count_;
    Rux_Token *words_[kMax] = {};
};

bool IsLiteral(const Rux_Token *wordPtr) { return wordPtr->type == RUX_TOKEN_SIMPLE_WORD; }

[[maybe_unused]] bool LiteralIs(const Rux_Token *wordPtr, std::string_view text) {
    return IsLiteral(wordPtr) &&
           std::string_view(wordPtr[1].start, static_cast<size_t>(wordPtr[1].length)) == text;
}

[[maybe_unused]] void PushWord(Rux_Interp *interp, const Words &words, const CommandLines &lines, int word,
              CompileEnv *envPtr) {
    Rux_Token *wordPtr = words[word];
    if (IsLiteral(wordPtr)) {
        RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
        return;
    }
    lines.Set(envPtr, word);
    RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
}

// Compiles a script word where it stands: inline when literal, else through
// evalStk.
[[maybe_unused]] void CompileBody(Rux_Interp *interp, const Words &words, const CommandLines &lines, int word,
                 CompileEnv *envPtr) {
    lines.Set(envPtr, word);
    RuxCompileCmdWord(interp, words[word] + 1, words[word]->componentCount, envPtr);
}

// Code outside procedure bodies may name variables by slot only through the
// current frame's local cache.
bool HasLocalTable(CompileEnv *envPtr) {
    if (envPtr->procedure != nullptr) {
        return true;
    }
    CallFrame *framePtr = RuxAsInterp(envPtr->interp)->variableFrame;
    return framePtr != nullptr && framePtr->localCache != nullptr;
}

// The slot of a literal plain local scalar name, or -1.
int LocalScalarSlot(const char *name, int length, CompileEnv *envPtr) {
    if (!RuxIsLocalScalar(name, length)) {
        return -1;
    }
    return RuxFindCompiledLocal(name, length, 1, envPtr);
}

int LiteralLocalScalarSlot(const Rux_Token *wordPtr, CompileEnv *envPtr) {
    if (!IsLiteral(wordPtr)) {
        return -1;
    }
    return LocalScalarSlot(wordPtr[1].start, wordPtr[1].length, envPtr);
}

void EmitSlotOp(int opcode1, int opcode4, int slot, CompileEnv *envPtr) {
    if (slot <= 255) {
        RuxEmitInstInt1(opcode1, slot, envPtr);
    } else {
        RuxEmitInstInt4(opcode4, slot, envPtr);
    }
}

void EmitStore(int slot, CompileEnv *envPtr) {
    EmitSlotOp(INST_STORE_SCALAR1, INST_STORE_SCALAR4, slot, envPtr);
}

[[maybe_unused]] void EmitLoad(int slot, CompileEnv *envPtr) {
    EmitSlotOp(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, slot, envPtr);
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ catch

int RuxCompileCatchCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const Words words(parsePtr);
    const int numWords = words.Count();
    if (numWords < 2 || numWords > 4) {
        return 1;
    }
    int resultSlot = -1;
    int optionsSlot = -1;
    if (numWords >= 3) {
        if (!HasLocalTable(envPtr)) {
            return 1;
        }
        resultSlot = LiteralLocalScalarSlot(words[2], envPtr);
        if (resultSlot < 0) {
            return 1;
        }
        if (numWords == 4) {
            optionsSlot = LiteralLocalScalarSlot(words[3], envPtr);
            if (optionsSlot < 0) {
                return 1;
            }
        }
    }

    const int entryDepth = envPtr->stackDepth;
    const CommandLines lines(envPtr);
    const int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    lines.Set(envPtr, 1);

    // A script made by substitution is substituted outside the catch: only
    // its evaluation is caught.  The substituted value stays below, at the
    // depth the catch context cuts back to, until the end.
    const bool literalScript = IsLiteral(words[1]);
    if (!literalScript) {
        RuxCompileTokens(interp, words[1] + 1, words[1]->componentCount, envPtr);
    }
    const int catchDepth = envPtr->stackDepth;
    RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
    RuxExceptionRangeStarts(envPtr, range);
    if (literalScript) {
        RuxCompileCmdWord(interp, words[1] + 1, words[1]->componentCount, envPtr);
    } else {
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_EVAL_STK, envPtr);
    }

    if (numWords == 2) {
        RuxEmitOpcode(INST_POP, envPtr);
        RuxPushLiteral(envPtr, "0", 1);
        RuxEmitInstInt1(INST_JUMP1, 3, envPtr);
        envPtr->stackDepth = catchDepth;
        RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
        RuxEmitOpcode(INST_PUSH_RETURN_CODE, envPtr);
        RuxExceptionRangeEnds(envPtr, range);
        RuxEmitOpcode(INST_END_CATCH, envPtr);
    } else {
        RuxPushLiteral(envPtr, "0", 1);
        JumpFixup joinFixup;
        RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &joinFixup);
        envPtr->stackDepth = catchDepth;
        RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
        RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
        RuxEmitOpcode(INST_PUSH_RETURN_CODE, envPtr);
        const int distance = RuxCurrCodeOffset(envPtr) - joinFixup.codeOffset;
        if (RuxFixupForwardJump(envPtr, &joinFixup, distance, RUX_JUMP1_THRESHOLD)) {
            Rux_Panic("RuxCompileCatchCmd: bad jump distance %d", distance);
        }
        if (optionsSlot >= 0) {
            RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
        }
        RuxExceptionRangeEnds(envPtr, range);
        RuxEmitOpcode(INST_END_CATCH, envPtr);
        RuxEmitInstInt4(INST_REVERSE, optionsSlot >= 0 ? 3 : 2, envPtr);
        EmitStore(resultSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        if (optionsSlot >= 0) {
            RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
            EmitStore(optionsSlot, envPtr);
            RuxEmitOpcode(INST_POP, envPtr);
        }
    }

    if (!literalScript) {
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    if (envPtr->stackDepth != entryDepth + 1) {
        Rux_Panic("in RuxCompileCatchCmd, currStackDepth = %d should be %d", envPtr->stackDepth,
                  entryDepth + 1);
    }
    return 0;
}

} // extern "C"
