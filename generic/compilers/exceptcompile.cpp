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

bool LiteralIs(const Rux_Token *wordPtr, std::string_view text) {
    return IsLiteral(wordPtr) &&
           std::string_view(wordPtr[1].start, static_cast<size_t>(wordPtr[1].length)) == text;
}

void PushWord(Rux_Interp *interp, const Words &words, const CommandLines &lines, int word,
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

// ----------------------------------------------------------------- return

int RuxCompileReturnCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords > Words::kMax) {
        return 1;
    }
    const Words words(parsePtr);
    const CommandLines lines(envPtr);
    const int entryDepth = envPtr->stackDepth;
    const bool hasResult = numWords % 2 == 0;
    const int numOptions = numWords - 1 - (hasResult ? 1 : 0);

    // Options only known when run still compile to one instruction.  A
    // dictionary that may turn out malformed goes in as "-options" and its
    // value, so that it fails with the command's message, not the bare
    // instruction's; a literal one is checked now.
    if (numWords == 4 && LiteralIs(words[1], "-options")) {
        if (IsLiteral(words[2])) {
            Rux_Obj *dictPtr = Rux_NewStringObj(words[2][1].start, words[2][1].length);
            Rux_IncrRefCount(dictPtr);
            int size;
            const bool isDict = Rux_DictObjSize(nullptr, dictPtr, &size) == RUX_OK;
            Rux_DecrRefCount(dictPtr);
            if (!isDict) {
                return 1;
            }
            PushWord(interp, words, lines, 2, envPtr);
        } else {
            RuxPushLiteral(envPtr, "-options", 8);
            PushWord(interp, words, lines, 2, envPtr);
            RuxEmitInstInt4(INST_LIST, 2, envPtr);
        }
        PushWord(interp, words, lines, 3, envPtr);
        RuxEmitOpcode(INST_RETURN_STK, envPtr);
        envPtr->stackDepth = entryDepth + 1;
        return 0;
    }

    Rux_Obj *optionsPtr = nullptr;
    int code = RUX_OK;
    int level = 1;
    if (numOptions > 0) {
        auto **values = static_cast<Rux_Obj **>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *)) * numOptions));
        int made = 0;
        bool known = true;
        for (int i = 0; i < numOptions && known; i++) {
            Rux_Obj *valuePtr = Rux_NewObj();
            Rux_IncrRefCount(valuePtr);
            values[made++] = valuePtr;
            known = RuxWordKnownAtCompileTime(words[1 + i], valuePtr) != 0;
        }
        bool merged = known && RuxMergeReturnOptions(interp, numOptions, values, &optionsPtr,
                                                     &code, &level) == RUX_OK;
        for (int i = 0; i < made; i++) {
            Rux_DecrRefCount(values[i]);
        }
        RuxStackFree(interp, values);
        if (!merged) {
            // A bad option is the command's to report, when it runs.
            Rux_ResetResult(interp);
            return 1;
        }
    } else {
        optionsPtr = Rux_NewObj();
    }
    Rux_IncrRefCount(optionsPtr);

    if (hasResult) {
        PushWord(interp, words, lines, numWords - 1, envPtr);
    } else {
        RuxPushLiteral(envPtr, "", 0);
    }

    // A plain return from a procedure body ends the body, unless a catch
    // around it is still being compiled and must see the return.
    if (numOptions == 0 && envPtr->procedure != nullptr) {
        bool insideCatch = false;
        for (int i = envPtr->rangeCount - 1; i >= 0; i--) {
            const ExceptionRange &range = envPtr->exceptRanges[i];
            if (range.type == CATCH_EXCEPTION_RANGE && range.catchOffset == -1) {
                insideCatch = true;
                break;
            }
        }
        if (!insideCatch) {
            Rux_DecrRefCount(optionsPtr);
            RuxEmitOpcode(INST_DONE, envPtr);
            return 0;
        }
    }

    int optionCount = 0;
    Rux_DictObjSize(nullptr, optionsPtr, &optionCount);
    if (optionCount == 0 && code == RUX_OK && level == 0) {
        Rux_DecrRefCount(optionsPtr);
        return 0;
    }
    CompileReturnInternal(envPtr, INST_RETURN_IMM, code, level, optionsPtr);
    Rux_DecrRefCount(optionsPtr);
    return 0;
}

// ------------------------------------------------------------------ error

int RuxCompileErrorCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return 1;
    }
    const Words words(parsePtr);
    const CommandLines lines(envPtr);
    const int entryDepth = envPtr->stackDepth;
    RuxPushLiteral(envPtr, "-code error -level 0", 20);
    PushWord(interp, words, lines, 1, envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);
    envPtr->stackDepth = entryDepth + 1;
    return 0;
}

// ------------------------------------------------------------------ throw

// An empty type is refused with the command's own error, also when the
// type is only known at run time.
static void EmitEmptyTypeError(CompileEnv *envPtr) {
    static const char message[] = "type must be non-empty list";
    RuxPushLiteral(envPtr, message, static_cast<int>(sizeof message - 1));
    static const char options[] =
        "-errorcode {RUX OPERATION THROW BADEXCEPTION}";
    RuxPushLiteral(envPtr, options, static_cast<int>(sizeof options - 1));
    RuxEmitInstInt4Int4(INST_RETURN_IMM, RUX_ERROR, 0, envPtr);
}

int RuxCompileThrowCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return 1;
    }
    const Words words(parsePtr);
    const CommandLines lines(envPtr);
    const int entryDepth = envPtr->stackDepth;

    Rux_Obj *typePtr = Rux_NewObj();
    Rux_IncrRefCount(typePtr);
    if (RuxWordKnownAtCompileTime(words[1], typePtr)) {
        int length;
        if (Rux_ListObjLength(nullptr, typePtr, &length) != RUX_OK) {
            // Raised from compiled code the list error would read as if
            // passed on from elsewhere; the command reports it first hand.
            Rux_DecrRefCount(typePtr);
            return 1;
        }
        if (length == 0) {
            EmitEmptyTypeError(envPtr);
        } else {
            Rux_Obj *optionsPtr = Rux_NewObj();
            Rux_IncrRefCount(optionsPtr);
            Rux_Obj *keyPtr = Rux_NewStringObj("-errorcode", 10);
            Rux_IncrRefCount(keyPtr);
            Rux_DictObjPut(nullptr, optionsPtr, keyPtr, typePtr);
            Rux_DecrRefCount(keyPtr);
            PushWord(interp, words, lines, 2, envPtr);
            int optionsLength;
            const char *optionsText = Rux_GetStringFromObj(optionsPtr, &optionsLength);
            RuxPushLiteral(envPtr, optionsText, optionsLength);
            RuxEmitInstInt4Int4(INST_RETURN_IMM, RUX_ERROR, 0, envPtr);
            Rux_DecrRefCount(optionsPtr);
        }
    } else {
        // type -errorcode message, turned into message {-errorcode type}
        // unless the type is empty.
        PushWord(interp, words, lines, 1, envPtr);
        RuxPushLiteral(envPtr, "-errorcode", 10);
        PushWord(interp, words, lines, 2, envPtr);
        RuxEmitInstInt4(INST_REVERSE, 3, envPtr);
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_LIST_LENGTH, envPtr);
        JumpFixup emptyFixup;
        RuxEmitForwardJump(envPtr, RUX_FALSE_JUMP, &emptyFixup);
        RuxEmitInstInt4(INST_LIST, 2, envPtr);
        RuxEmitInstInt4Int4(INST_RETURN_IMM, RUX_ERROR, 0, envPtr);
        RuxFixupForwardJumpToHere(envPtr, &emptyFixup, RUX_JUMP1_THRESHOLD);
        // Here the three words are still on the stack, below the error's two
        // values; the raise drops them all.
        envPtr->stackDepth = entryDepth + 3;
        EmitEmptyTypeError(envPtr);
    }
    Rux_DecrRefCount(typePtr);
    envPtr->stackDepth = entryDepth + 1;
    return 0;
}

} // extern "C"
