// exceptcompile.cpp - catch, return, error, try and throw as inline bytecode.
//
// A caught script runs inside a catch range of the enclosing code, so a
// non-ok completion lands at a handler a few bytes on instead of unwinding
// the evaluation.  Raising commands whose options are known when compiling
// fold them into the operands of one returnImm; the rest are left to the
// command procedures, whose messages they then keep.
#include "compilers/compilers.h"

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


bool LiteralIs(const Rux_Token *wordPtr, std::string_view text) {
    return RuxIsLiteralWord(wordPtr) &&
           std::string_view(wordPtr[1].start, static_cast<size_t>(wordPtr[1].length)) == text;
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
    if (!RuxIsLiteralWord(wordPtr)) {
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

void EmitLoad(int slot, CompileEnv *envPtr) {
    EmitSlotOp(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, slot, envPtr);
}

// ------------------------------------------------------------------- try
//
// The compiled try keeps the command's outcome exactly: the body, each
// handler and the finally script run in catch ranges of their own, their
// errors carry the command's "body line"/"handler line" notes, a failing
// handler or finally script keeps the outcome it replaced under -during, and
// whatever ends the command is raised again through the same return-options
// path the command uses, so even the order of the options agrees.

constexpr int kMaxHandlers = Words::kMax / 4;

constexpr const char *kTryBodyNote = "\n    (\"try\" body line %d)";
constexpr const char *kTryOnNote = "\n    (\"try ... on\" handler line %d)";
constexpr const char *kTryTrapNote = "\n    (\"try ... trap\" handler line %d)";
constexpr const char *kTryFinallyNote = "\n    (\"try ... finally\" body line %d)";

// The handlers of one try command, as the issuers emit them.
struct TryHandlers {
    int count = 0;
    Rux_Token *scripts[kMaxHandlers] = {};  // null: "-", go on to the next script
    Rux_Obj *patterns[kMaxHandlers] = {};   // trap only, canonical, one reference
    int patternLengths[kMaxHandlers] = {};
    int codes[kMaxHandlers] = {};
    int resultSlots[kMaxHandlers] = {};
    int optionsSlots[kMaxHandlers] = {};

    ~TryHandlers() {
        for (int i = 0; i < count; i++) {
            if (patterns[i] != nullptr) {
                Rux_DecrRefCount(patterns[i]);
            }
        }
    }
};

// A jump4 whose distance is written once its target is known.
int EmitOpenJump(int opcode, CompileEnv *envPtr) {
    const int offset = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt4(opcode, 0, envPtr);
    return offset;
}

void PatchJumpToHere(int offset, CompileEnv *envPtr) {
    RuxStoreInt4AtPtr(RuxCurrCodeOffset(envPtr) - offset, envPtr->codeStart + offset + 1);
}

// Open jumps of one command, patched together to one place.
class JumpList {
  public:
    void Add(int offset) { offsets_[count_++] = offset; }
    void PatchToHere(CompileEnv *envPtr) {
        for (int i = 0; i < count_; i++) {
            PatchJumpToHere(offsets_[i], envPtr);
        }
        count_ = 0;
    }

  private:
    int offsets_[2 * kMaxHandlers + 2] = {};
    int count_ = 0;
};

// Everything a try is compiled from.
struct TryCommand {
    Rux_Interp *interp;
    Rux_Parse *parsePtr;
    const Words &words;
    const CommandLines &lines;
    TryHandlers &handlers;
    int finallyWord; // 0: none
    int resultTemp;
    int optionsTemp;
    CompileEnv *envPtr;

    // A script word compiled where it stands, inside a catch range of this
    // command: an error leaving it gets the command's note, not the command.
    void CompileScript(int word, const char *note) const {
        lines.Set(envPtr, word);
        const int start = RuxCurrCodeOffset(envPtr);
        Rux_Token *wordPtr = words[word];
        RuxCompileCmdWord(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
        RuxAddScriptRegion(envPtr, parsePtr, start, wordPtr[1].start, note, 1);
    }

    // The outcome of the code a catch range just left: the result and the
    // options go to the temporaries; an error keeps the options it replaces
    // under -during.  From the catch offset; leaves the stack as it found it.
    void SaveCaughtOutcome(int range) const {
        RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
        RuxEmitOpcode(INST_PUSH_RETURN_CODE, envPtr);
        RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
        RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
        RuxEmitOpcode(INST_END_CATCH, envPtr);
        RuxEmitInstInt4(INST_REVERSE, 3, envPtr);
        RuxPushLiteral(envPtr, "1", 1);
        RuxEmitOpcode(INST_EQ, envPtr);
        JumpFixup notErrorFixup;
        RuxEmitForwardJump(envPtr, RUX_FALSE_JUMP, &notErrorFixup);
        // The result temporary lends itself to the new options while they
        // take the old ones in.
        EmitStore(resultTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxPushLiteral(envPtr, "-during", 7);
        EmitLoad(optionsTemp, envPtr);
        RuxEmitInstInt4Int4(INST_DICT_SET, 1, resultTemp, envPtr);
        RuxFixupForwardJumpToHere(envPtr, &notErrorFixup, RUX_JUMP1_THRESHOLD);
        EmitStore(optionsTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        EmitStore(resultTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }

    // The body in a catch range; afterwards the result and options are in
    // the two temporaries and the completion code is on the stack.
    void IssueBody(int entryDepth) const {
        const int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
        RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
        RuxExceptionRangeStarts(envPtr, range);
        CompileScript(1, kTryBodyNote);
        RuxExceptionRangeEnds(envPtr, range);
        RuxPushLiteral(envPtr, "0", 1);
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        RuxEmitInstInt1(INST_JUMP1, 4, envPtr);
        envPtr->stackDepth = entryDepth;
        RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
        RuxEmitOpcode(INST_PUSH_RETURN_CODE, envPtr);
        RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
        RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
        RuxEmitOpcode(INST_END_CATCH, envPtr);
        EmitStore(optionsTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        EmitStore(resultTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }

    // Tests handler i against the code on the stack, which it leaves there;
    // the jumps taken when it does not match go to noMatch.
    void IssueTest(int i, int entryDepth, JumpList &noMatch) const {
        char digits[16];
        const int length = snprintf(digits, sizeof digits, "%d", handlers.codes[i]);
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxPushLiteral(envPtr, digits, length);
        RuxEmitOpcode(INST_EQ, envPtr);
        noMatch.Add(EmitOpenJump(INST_JUMP_FALSE4, envPtr));
        if (handlers.patterns[i] != nullptr) {
            EmitLoad(optionsTemp, envPtr);
            RuxPushLiteral(envPtr, "-errorcode", 10);
            RuxEmitInstInt4(INST_DICT_GET, 1, envPtr);
            RuxEmitInstInt4Int4(INST_LIST_RANGE_IMM, 0, handlers.patternLengths[i] - 1, envPtr);
            int textLength;
            const char *text = Rux_GetStringFromObj(handlers.patterns[i], &textLength);
            RuxPushLiteral(envPtr, text, textLength);
            RuxEmitOpcode(INST_STREQ, envPtr);
            noMatch.Add(EmitOpenJump(INST_JUMP_FALSE4, envPtr));
        }
        envPtr->stackDepth = entryDepth + 1;
    }

    // Binding fails with the variable's error alone, as the command's
    // does: the instructions are the command's own, so nothing is logged.
    void BindVars(int i) const {
        if (handlers.resultSlots[i] == -1) {
            return;
        }
        const int start = RuxCurrCodeOffset(envPtr);
        EmitLoad(resultTemp, envPtr);
        EmitStore(handlers.resultSlots[i], envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        if (handlers.optionsSlots[i] != -1) {
            EmitLoad(optionsTemp, envPtr);
            EmitStore(handlers.optionsSlots[i], envPtr);
            RuxEmitOpcode(INST_POP, envPtr);
        }
        RuxAddScriptRegion(envPtr, parsePtr, start, parsePtr->commandStart, nullptr, 1);
    }

    // Each handler that matches the code on the stack runs in a catch range
    // of its own.  A "-" handler goes on to the next handler's variables and
    // script, the ones the command takes.  Jumps to where a handler's outcome
    // is complete (result on the stack when there is no finally script,
    // saved otherwise) go to done, and those to where a saved outcome is
    // raised go to saved.
    void IssueHandlers(int entryDepth, JumpList &done, JumpList &saved) const {
        JumpList fallThroughs;
        for (int i = 0; i < handlers.count; i++) {
            JumpList noMatch;
            IssueTest(i, entryDepth, noMatch);
            RuxEmitOpcode(INST_POP, envPtr);
            if (handlers.scripts[i] == nullptr) {
                fallThroughs.Add(EmitOpenJump(INST_JUMP4, envPtr));
            } else {
                fallThroughs.PatchToHere(envPtr);
                const int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
                RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
                RuxExceptionRangeStarts(envPtr, range);
                BindVars(i);
                CompileScript(5 + 4 * i, handlers.patterns[i] != nullptr ? kTryTrapNote
                                                                         : kTryOnNote);
                RuxExceptionRangeEnds(envPtr, range);
                if (finallyWord == 0) {
                    RuxEmitOpcode(INST_END_CATCH, envPtr);
                    done.Add(EmitOpenJump(INST_JUMP4, envPtr));
                } else {
                    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
                    RuxEmitOpcode(INST_END_CATCH, envPtr);
                    EmitStore(optionsTemp, envPtr);
                    RuxEmitOpcode(INST_POP, envPtr);
                    EmitStore(resultTemp, envPtr);
                    RuxEmitOpcode(INST_POP, envPtr);
                    done.Add(EmitOpenJump(INST_JUMP4, envPtr));
                }
                envPtr->stackDepth = entryDepth;
                SaveCaughtOutcome(range);
                saved.Add(EmitOpenJump(INST_JUMP4, envPtr));
            }
            envPtr->stackDepth = entryDepth + 1;
            noMatch.PatchToHere(envPtr);
        }
        RuxEmitOpcode(INST_POP, envPtr);
    }

    int Issue() const {
        const int entryDepth = envPtr->stackDepth;
        IssueBody(entryDepth);
        JumpList done, saved;
        IssueHandlers(entryDepth, done, saved);
        if (finallyWord != 0) {
            // The finally script runs after whatever outcome was saved; a
            // failure of its own replaces that outcome.
            done.PatchToHere(envPtr);
            saved.PatchToHere(envPtr);
            const int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
            RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
            RuxExceptionRangeStarts(envPtr, range);
            CompileScript(finallyWord, kTryFinallyNote);
            RuxExceptionRangeEnds(envPtr, range);
            RuxEmitOpcode(INST_END_CATCH, envPtr);
            RuxEmitOpcode(INST_POP, envPtr);
            saved.Add(EmitOpenJump(INST_JUMP4, envPtr));
            envPtr->stackDepth = entryDepth;
            SaveCaughtOutcome(range);
        }
        saved.PatchToHere(envPtr);
        EmitLoad(optionsTemp, envPtr);
        EmitLoad(resultTemp, envPtr);
        RuxEmitOpcode(INST_RETURN_STK, envPtr);
        done.PatchToHere(envPtr);
        envPtr->stackDepth = entryDepth + 1;
        return 0;
    }
};

// Reads the words of a known word into a fresh value (one reference), or
// gives null.
Rux_Obj *KnownValue(Rux_Token *wordPtr) {
    Rux_Obj *valuePtr = Rux_NewObj();
    Rux_IncrRefCount(valuePtr);
    if (!RuxWordKnownAtCompileTime(wordPtr, valuePtr)) {
        Rux_DecrRefCount(valuePtr);
        return nullptr;
    }
    return valuePtr;
}

// Sorts handler i; false to decline.
bool ParseHandler(const Words &words, TryHandlers &handlers, int i, CompileEnv *envPtr) {
    const int first = 2 + 4 * i;
    const bool isTrap = LiteralIs(words[first], "trap");
    if (!isTrap && !LiteralIs(words[first], "on")) {
        return false;
    }
    Rux_Obj *valuePtr = KnownValue(words[first + 1]);
    if (valuePtr == nullptr) {
        return false;
    }
    if (isTrap) {
        int length;
        if (Rux_ListObjLength(nullptr, valuePtr, &length) != RUX_OK || length < 1) {
            Rux_DecrRefCount(valuePtr);
            return false;
        }
        // Regenerated from its elements, the text is the one an error code's
        // first elements, taken as a list, must equal.
        if (Rux_IsShared(valuePtr)) {
            Rux_Obj *copyPtr = Rux_DuplicateObj(valuePtr);
            Rux_IncrRefCount(copyPtr);
            Rux_DecrRefCount(valuePtr);
            valuePtr = copyPtr;
        }
        Rux_ListObjReplace(nullptr, valuePtr, 0, 0, 0, nullptr);
        handlers.patterns[i] = valuePtr;
        handlers.patternLengths[i] = length;
        handlers.codes[i] = RUX_ERROR;
    } else {
        const bool isCode = RuxGetCompletionCodeFromObj(nullptr, valuePtr, &handlers.codes[i]) ==
                            RUX_OK;
        Rux_DecrRefCount(valuePtr);
        if (!isCode) {
            return false;
        }
    }

    handlers.resultSlots[i] = -1;
    handlers.optionsSlots[i] = -1;
    Rux_Obj *varsPtr = KnownValue(words[first + 2]);
    if (varsPtr == nullptr) {
        return false;
    }
    int varCount;
    Rux_Obj **varv;
    bool good = Rux_ListObjGetElements(nullptr, varsPtr, &varCount, &varv) == RUX_OK &&
                varCount <= 2;
    for (int v = 0; good && v < varCount; v++) {
        int length;
        const char *name = Rux_GetStringFromObj(varv[v], &length);
        const int slot = LocalScalarSlot(name, length, envPtr);
        good = slot >= 0;
        (v == 0 ? handlers.resultSlots : handlers.optionsSlots)[i] = slot;
    }
    Rux_DecrRefCount(varsPtr);
    if (!good) {
        return false;
    }

    Rux_Token *scriptPtr = words[first + 3];
    if (!RuxIsLiteralWord(scriptPtr)) {
        return false;
    }
    handlers.scripts[i] = LiteralIs(scriptPtr, "-") ? nullptr : scriptPtr;
    return true;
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
    const bool literalScript = RuxIsLiteralWord(words[1]);
    if (!literalScript) {
        RuxCompileTokens(interp, words[1] + 1, words[1]->componentCount, envPtr);
    }
    const int catchDepth = envPtr->stackDepth;
    RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
    RuxExceptionRangeStarts(envPtr, range);
    if (literalScript) {
        // Lines of errors in the script count from its own start, as when
        // the command runs it; the catch takes them, so nothing of the
        // command is added.
        const int scriptStart = RuxCurrCodeOffset(envPtr);
        RuxCompileCmdWord(interp, words[1] + 1, words[1]->componentCount, envPtr);
        RuxAddScriptRegion(envPtr, parsePtr, scriptStart, words[1][1].start, nullptr, 1);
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
        if (RuxIsLiteralWord(words[2])) {
            Rux_Obj *dictPtr = Rux_NewStringObj(words[2][1].start, words[2][1].length);
            Rux_IncrRefCount(dictPtr);
            int size;
            const bool isDict = Rux_DictObjSize(nullptr, dictPtr, &size) == RUX_OK;
            Rux_DecrRefCount(dictPtr);
            if (!isDict) {
                return 1;
            }
            RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
        } else {
            RuxPushLiteral(envPtr, "-options", 8);
            RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
            RuxEmitInstInt4(INST_LIST, 2, envPtr);
        }
        RuxPushCommandWord(interp, words[3], 3, lines, envPtr);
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
        RuxPushCommandWord(interp, words[numWords - 1], numWords - 1, lines, envPtr);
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
    RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);
    envPtr->stackDepth = entryDepth + 1;
    return 0;
}

// -------------------------------------------------------------------- try

int RuxCompileTryCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords < 2 || numWords > Words::kMax) {
        return 1;
    }
    const Words words(parsePtr);
    // The notes name the command as written; only this spelling is known
    // when compiling.
    if (!LiteralIs(words[0], "try")) {
        return 1;
    }
    const CommandLines lines(envPtr);

    const int handlerCount = (numWords - 2) / 4;
    const int leftover = numWords - 2 - 4 * handlerCount;
    TryHandlers handlers;
    for (int i = 0; i < handlerCount; i++) {
        handlers.count = i + 1;
        if (!ParseHandler(words, handlers, i, envPtr)) {
            return 1;
        }
    }
    if (handlerCount > 0 && handlers.scripts[handlerCount - 1] == nullptr) {
        return 1;
    }
    int finallyWord = 0;
    if (leftover == 2 && LiteralIs(words[2 + 4 * handlerCount], "finally")) {
        finallyWord = 3 + 4 * handlerCount;
    } else if (leftover != 0) {
        return 1;
    }
    // Even a lone body is caught and raised again: the command's error
    // carries its body line and its options come back in the command's order.
    const int resultTemp = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    const int optionsTemp = RuxFindCompiledLocal(nullptr, 0, 1, envPtr);
    if (resultTemp < 0 || optionsTemp < 0) {
        return 1;
    }
    const TryCommand command{interp,      parsePtr,   words,       lines, handlers,
                             finallyWord, resultTemp, optionsTemp, envPtr};
    return command.Issue();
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
            RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
            int optionsLength;
            const char *optionsText = Rux_GetStringFromObj(optionsPtr, &optionsLength);
            RuxPushLiteral(envPtr, optionsText, optionsLength);
            RuxEmitInstInt4Int4(INST_RETURN_IMM, RUX_ERROR, 0, envPtr);
            Rux_DecrRefCount(optionsPtr);
        }
    } else {
        // type -errorcode message, turned into message {-errorcode type}
        // unless the type is empty.
        RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
        RuxPushLiteral(envPtr, "-errorcode", 10);
        RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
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
