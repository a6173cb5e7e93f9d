// dictcompile.cpp - the dict subcommands as inline bytecode: key-path reads
// and the updates of a dictionary held in a local, building dictionaries,
// the walks of dict for and dict map, and the variable round trips of dict
// update and dict with.
//
// The updating instructions name their dictionary by local slot, so those
// subcommands compile only for a plain local scalar.  Every form that runs a
// script word runs it inside a catch range of its own, whose handler puts
// the variables and temporaries right before raising the outcome again: the
// command then ends exactly as the invoked one would, error information
// included.
#include "compilers/compilers.h"

namespace {


// The word tokens of a command, by position; commands of any length.
class Words {
  public:
    Words(Rux_Interp *interp, Rux_Parse *parsePtr)
        : interp_(interp), count_(parsePtr->wordCount) {
        words_ = count_ <= kInline ? inline_
                                   : static_cast<Rux_Token **>(RuxStackAlloc(
                                         interp, static_cast<int>(sizeof(Rux_Token *)) * count_));
        Rux_Token *tokenPtr = parsePtr->tokens;
        for (int i = 0; i < count_; i++) {
            words_[i] = tokenPtr;
            tokenPtr = RuxTokenAfter(tokenPtr);
        }
    }
    ~Words() {
        if (words_ != inline_) {
            RuxStackFree(interp_, words_);
        }
    }
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;

    int Count() const { return count_; }
    Rux_Token *operator[](int i) const { return words_[i]; }

  private:
    static constexpr int kInline = 16;
    Rux_Interp *interp_;
    int count_;
    Rux_Token **words_;
    Rux_Token *inline_[kInline] = {};
};

// Everything the procedures below emit with.
struct DictCommand {
    Rux_Interp *interp;
    Rux_Parse *parsePtr;
    const Words &words;
    const CommandLines &lines;
    CompileEnv *envPtr;

    // Exactly one value: a literal word as a shared literal, any other
    // compiled from its pieces with its own line information.
    void Push(int word) const {
        Rux_Token *wordPtr = words[word];
        if (RuxIsLiteralWord(wordPtr)) {
            RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
            return;
        }
        lines.Set(envPtr, word);
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
    }

    void PushRange(int first, int last) const {
        for (int word = first; word <= last; word++) {
            Push(word);
        }
    }

    // A script word run where it stands, inside a catch range of this
    // command: an error leaving it carries the command's note and the
    // command itself, as one leaving the invoked command's script would.
    void CompileScript(int word, const char *note) const {
        lines.Set(envPtr, word);
        Rux_Token *wordPtr = words[word];
        const int start = RuxCurrCodeOffset(envPtr);
        RuxCompileCmdWord(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
        RuxAddScriptRegion(envPtr, parsePtr, start, wordPtr[1].start, note);
    }
};

// The slot of a literal word naming a plain local scalar, or -1.  Inside a
// procedure body the slot is made when missing.
int LocalScalarSlot(const Rux_Token *wordPtr, CompileEnv *envPtr) {
    if (!RuxIsLiteralWord(wordPtr) || !RuxIsLocalScalar(wordPtr[1].start, wordPtr[1].length)) {
        return -1;
    }
    return RuxFindCompiledLocal(wordPtr[1].start, wordPtr[1].length, 1, envPtr);
}

inline int NewTemporary(CompileEnv *envPtr) { return RuxFindCompiledLocal(nullptr, 0, 1, envPtr); }

void EmitSlotOp(int opcode1, int opcode4, int slot, CompileEnv *envPtr) {
    if (slot <= 255) {
        RuxEmitInstInt1(opcode1, slot, envPtr);
    } else {
        RuxEmitInstInt4(opcode4, slot, envPtr);
    }
}

inline void EmitLoad(int slot, CompileEnv *envPtr) {
    EmitSlotOp(INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, slot, envPtr);
}

inline void EmitStore(int slot, CompileEnv *envPtr) {
    EmitSlotOp(INST_STORE_SCALAR1, INST_STORE_SCALAR4, slot, envPtr);
}

inline void EmitUnsetQuietly(int slot, CompileEnv *envPtr) {
    RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 0, slot, envPtr);
}

// dictGet, dictExists and dictSet take one value more off the stack than
// their table effect counts.
inline void LowerForPoppedValue(CompileEnv *envPtr) { RuxAdjustStackDepth(-1, envPtr); }

inline void EmitDictSet(int keyCount, int slot, CompileEnv *envPtr) {
    RuxEmitInstInt4Int4(INST_DICT_SET, keyCount, slot, envPtr);
    LowerForPoppedValue(envPtr);
}

// A jump whose 4-byte distance is written once its target is known.
int EmitOpenJump4(int opcode, CompileEnv *envPtr) {
    const int offset = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt4(opcode, 0, envPtr);
    return offset;
}

inline void LandJump4(int jumpOffset, int target, CompileEnv *envPtr) {
    RuxStoreInt4AtPtr(target - jumpOffset, envPtr->codeStart + jumpOffset + 1);
}

inline void LandJump4Here(int jumpOffset, CompileEnv *envPtr) {
    LandJump4(jumpOffset, RuxCurrCodeOffset(envPtr), envPtr);
}

// The increment an immediate can stand for.  The command stores a literal
// increment of a missing key as written, so only a literal that reads back
// as its own canonical decimal text is folded: "0x10" or "+5" would come out
// changed.
bool ImmediateIncrement(const Rux_Token *wordPtr, int *incrementPtr) {
    if (!RuxIsLiteralWord(wordPtr)) {
        return false;
    }
    Rux_Obj *valuePtr = Rux_NewStringObj(wordPtr[1].start, wordPtr[1].length);
    Rux_IncrRefCount(valuePtr);
    Rux_WideInt value = 0;
    const bool isInt = Rux_GetWideIntFromObj(nullptr, valuePtr, &value) == RUX_OK;
    Rux_DecrRefCount(valuePtr);
    if (!isInt || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    char digits[16];
    const int length = snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    if (length != wordPtr[1].length || memcmp(digits, wordPtr[1].start, length) != 0) {
        return false;
    }
    *incrementPtr = static_cast<int>(value);
    return true;
}

// Opens a new catch range here; its handler is attached later.
int BeginCatch(CompileEnv *envPtr) {
    const int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
    RuxExceptionRangeStarts(envPtr, range);
    return range;
}

constexpr const char *kDictForNote = "\n    (\"dict for\" body line %d)";
constexpr const char *kDictMapNote = "\n    (\"dict map\" body line %d)";
constexpr const char *kDictUpdateNote = "\n    (body of \"dict update\")";
constexpr const char *kDictWithNote = "\n    (body of \"dict with\")";

// ----------------------------------------------------- dict for, dict map

enum EachMode { kFor = 0, kMap = 1 };

int CompileDictEachCmd(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr,
                       EachMode mode) {
    if (parsePtr->wordCount != 4) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    Rux_Token *pairPtr = words[1];
    if (!RuxIsLiteralWord(pairPtr) || !RuxIsLiteralWord(words[3])) {
        return RUX_ERROR;
    }
    int collectSlot = -1;
    if (mode == kMap) {
        collectSlot = NewTemporary(envPtr);
        if (collectSlot < 0) {
            return RUX_ERROR;
        }
    }

    Rux_DString buffer;
    Rux_DStringInit(&buffer);
    Rux_DStringAppend(&buffer, pairPtr[1].start, pairPtr[1].length);
    int varc = 0;
    const char **varv = nullptr;
    const int split = Rux_SplitList(nullptr, Rux_DStringValue(&buffer), &varc, &varv);
    Rux_DStringFree(&buffer);
    if (split != RUX_OK) {
        return RUX_ERROR;
    }
    int keySlot = -1;
    int valueSlot = -1;
    bool usable = varc == 2;
    for (int i = 0; usable && i < 2; i++) {
        const int length = static_cast<int>(strlen(varv[i]));
        if (!RuxIsLocalScalar(varv[i], length)) {
            usable = false;
            break;
        }
        (i == 0 ? keySlot : valueSlot) = RuxFindCompiledLocal(varv[i], length, 1, envPtr);
    }
    Rux_Free(reinterpret_cast<char *>(varv));
    if (!usable || keySlot < 0 || valueSlot < 0) {
        return RUX_ERROR;
    }
    const int iterSlot = NewTemporary(envPtr);
    if (iterSlot < 0) {
        return RUX_ERROR;
    }

    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    const int entryDepth = envPtr->stackDepth;

    if (mode == kMap) {
        RuxPushLiteral(envPtr, "", 0);
        EmitStore(collectSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    cmd.Push(2);
    RuxEmitInstInt4(INST_DICT_FIRST, iterSlot, envPtr);
    RuxLoopLayout loop(envPtr, RuxLoopJumps::kLong);
    loop.JumpOut(RUX_TRUE_JUMP);

    const int catchRange = BeginCatch(envPtr);
    loop.TopHere();
    EmitStore(keySlot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    EmitStore(valueSlot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);

    // The loop's range is one level inside the catch range.
    loop.MakeRange();
    loop.BodyStarts();
    cmd.CompileScript(3, mode == kMap ? kDictMapNote : kDictForNote);
    if (mode == kMap) {
        // The key is read again: a body may have renamed its entry.
        EmitLoad(keySlot, envPtr);
        RuxEmitInstInt4(INST_OVER, 1, envPtr);
        EmitDictSet(1, collectSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    RuxEmitOpcode(INST_POP, envPtr);
    loop.BodyEnds();
    RuxExceptionRangeEnds(envPtr, catchRange);

    loop.ContinueHere();
    RuxEmitInstInt4(INST_DICT_NEXT, iterSlot, envPtr);
    loop.JumpBack(RUX_FALSE_JUMP);
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);

    // A for breaks to here, a map to a block of its own below.
    const int doneOffset = RuxCurrCodeOffset(envPtr);
    if (mode == kFor) {
        loop.BreakHere();
    }
    EmitUnsetQuietly(iterSlot, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    const int doneJump = EmitOpenJump4(INST_JUMP4, envPtr);

    envPtr->stackDepth = entryDepth;
    RuxExceptionRangeTarget(envPtr, catchRange, &ExceptionRange::catchOffset);
    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
    RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
    EmitUnsetQuietly(iterSlot, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    if (mode == kMap) {
        EmitUnsetQuietly(collectSlot, envPtr);
    }
    RuxEmitOpcode(INST_RETURN_STK, envPtr);

    if (mode == kMap) {
        // A map that breaks gives an empty result, as the command does,
        // not the entries collected so far.
        envPtr->stackDepth = entryDepth;
        loop.BreakHere();
        RuxPushLiteral(envPtr, "", 0);
        EmitStore(collectSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxEmitInstInt4(INST_JUMP4, doneOffset - RuxCurrCodeOffset(envPtr), envPtr);
    }

    envPtr->stackDepth = entryDepth + 2;
    loop.LandExit();
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    EmitUnsetQuietly(iterSlot, envPtr);

    LandJump4Here(doneJump, envPtr);
    if (mode == kMap) {
        EmitLoad(collectSlot, envPtr);
        EmitUnsetQuietly(collectSlot, envPtr);
    } else {
        RuxPushLiteral(envPtr, "", 0);
    }
    return RUX_OK;
}

// ----------------------------------------------------------- dict merge

// The handler that drops the temporaries and raises the outcome again.
void EmitMergeHandler(int range, int workSlot, int iterSlot, CompileEnv *envPtr) {
    RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
    RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    EmitUnsetQuietly(workSlot, envPtr);
    EmitUnsetQuietly(iterSlot, envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);
}

// ------------------------------------------------------------ dict with

// What dict with folds its variables back with: the name temporary (or
// none, the slot), the path temporary (or none, the empty path), the keys.
struct WithFoldBack {
    int dictSlot;
    int nameTemp;
    int pathTemp;
    int keysTemp;

    void Emit(CompileEnv *envPtr) const {
        if (nameTemp >= 0) {
            EmitLoad(nameTemp, envPtr);
        }
        if (pathTemp >= 0) {
            EmitLoad(pathTemp, envPtr);
        } else {
            RuxPushLiteral(envPtr, "", 0);
        }
        EmitLoad(keysTemp, envPtr);
        if (dictSlot < 0) {
            RuxEmitOpcode(INST_DICT_RECOMBINE_STK, envPtr);
        } else {
            RuxEmitInstInt4(INST_DICT_RECOMBINE_IMM, dictSlot, envPtr);
        }
    }
};

bool IsBlank(const Rux_Token *wordPtr) {
    for (int i = 0; i < wordPtr[1].length; i++) {
        switch (wordPtr[1].start[i]) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            return false;
        }
    }
    return true;
}

void CompileEmptyWith(const DictCommand &cmd, int dictSlot) {
    CompileEnv *envPtr = cmd.envPtr;
    const int count = cmd.words.Count();
    const bool hasPath = count > 3;
    if (dictSlot >= 0) {
        if (hasPath) {
            cmd.PushRange(2, count - 2);
            RuxEmitInstInt4(INST_LIST, count - 3, envPtr);
            EmitLoad(dictSlot, envPtr);
            RuxEmitInstInt4(INST_OVER, 1, envPtr);
        } else {
            RuxPushLiteral(envPtr, "", 0);
            EmitLoad(dictSlot, envPtr);
            RuxPushLiteral(envPtr, "", 0);
        }
        RuxEmitOpcode(INST_DICT_EXPAND, envPtr);
        RuxEmitInstInt4(INST_DICT_RECOMBINE_IMM, dictSlot, envPtr);
    } else if (hasPath) {
        cmd.PushRange(1, count - 2);
        RuxEmitInstInt4(INST_LIST, count - 3, envPtr);
        RuxEmitInstInt4(INST_OVER, 1, envPtr);
        RuxEmitOpcode(INST_LOAD_STK, envPtr);
        RuxEmitInstInt4(INST_OVER, 1, envPtr);
        RuxEmitOpcode(INST_DICT_EXPAND, envPtr);
        RuxEmitOpcode(INST_DICT_RECOMBINE_STK, envPtr);
    } else {
        cmd.Push(1);
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_LOAD_STK, envPtr);
        RuxPushLiteral(envPtr, "", 0);
        RuxEmitOpcode(INST_DICT_EXPAND, envPtr);
        RuxPushLiteral(envPtr, "", 0);
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        RuxEmitOpcode(INST_DICT_RECOMBINE_STK, envPtr);
    }
    RuxPushLiteral(envPtr, "", 0);
}

} // namespace

extern "C" {

// ------------------------------------------------------- reading paths

int RuxCompileDictGetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 3) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(1, count - 1);
    RuxEmitInstInt4(INST_DICT_GET, count - 2, envPtr);
    LowerForPoppedValue(envPtr);
    return RUX_OK;
}

int RuxCompileDictExistsCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 3) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(1, count - 1);
    RuxEmitInstInt4(INST_DICT_EXISTS, count - 2, envPtr);
    LowerForPoppedValue(envPtr);
    return RUX_OK;
}

// ------------------------------------------- updating a local dictionary

int RuxCompileDictSetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 4) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const int slot = LocalScalarSlot(words[1], envPtr);
    if (slot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(2, count - 1);
    EmitDictSet(count - 3, slot, envPtr);
    return RUX_OK;
}

int RuxCompileDictUnsetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 3) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const int slot = LocalScalarSlot(words[1], envPtr);
    if (slot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(2, count - 1);
    RuxEmitInstInt4Int4(INST_DICT_UNSET, count - 2, slot, envPtr);
    return RUX_OK;
}

int RuxCompileDictIncrCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count != 3 && count != 4) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    int increment = 1;
    if (count == 4 && !ImmediateIncrement(words[3], &increment)) {
        return RUX_ERROR;
    }
    const int slot = LocalScalarSlot(words[1], envPtr);
    if (slot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.Push(2);
    RuxEmitInstInt4Int4(INST_DICT_INCR_IMM, increment, slot, envPtr);
    return RUX_OK;
}

int RuxCompileDictAppendCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 4 || count > 100) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const int slot = LocalScalarSlot(words[1], envPtr);
    if (slot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(2, count - 1);
    if (count > 4) {
        RuxEmitInstInt1(INST_CONCAT1, count - 3, envPtr);
    }
    RuxEmitInstInt4(INST_DICT_APPEND, slot, envPtr);
    return RUX_OK;
}

int RuxCompileDictLappendCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    if (parsePtr->wordCount != 4) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const int slot = LocalScalarSlot(words[1], envPtr);
    if (slot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    cmd.PushRange(2, 3);
    RuxEmitInstInt4(INST_DICT_LAPPEND, slot, envPtr);
    return RUX_OK;
}

// ------------------------------------------------ building dictionaries

int RuxCompileDictCreateCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if ((count & 1) == 0) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);

    // Known words fold into one literal, verified when it runs so that the
    // value pushed is a dictionary already.
    Rux_Obj *dictPtr = Rux_NewObj();
    Rux_IncrRefCount(dictPtr);
    bool folded = true;
    for (int i = 1; folded && i < count; i += 2) {
        Rux_Obj *keyPtr = Rux_NewObj();
        Rux_Obj *valuePtr = Rux_NewObj();
        Rux_IncrRefCount(keyPtr);
        Rux_IncrRefCount(valuePtr);
        folded = RuxWordKnownAtCompileTime(words[i], keyPtr) &&
                 RuxWordKnownAtCompileTime(words[i + 1], valuePtr);
        if (folded) {
            Rux_DictObjPut(nullptr, dictPtr, keyPtr, valuePtr);
        }
        Rux_DecrRefCount(keyPtr);
        Rux_DecrRefCount(valuePtr);
    }
    if (folded) {
        int length;
        const char *bytes = Rux_GetStringFromObj(dictPtr, &length);
        RuxPushLiteral(envPtr, bytes, length);
        Rux_DecrRefCount(dictPtr);
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_VERIFY_DICT, envPtr);
        return RUX_OK;
    }
    Rux_DecrRefCount(dictPtr);

    const int workSlot = NewTemporary(envPtr);
    if (workSlot < 0) {
        return RUX_ERROR;
    }
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    RuxPushLiteral(envPtr, "", 0);
    EmitStore(workSlot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    for (int i = 1; i < count; i += 2) {
        cmd.Push(i);
        cmd.Push(i + 1);
        EmitDictSet(1, workSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    EmitLoad(workSlot, envPtr);
    EmitUnsetQuietly(workSlot, envPtr);
    return RUX_OK;
}

int RuxCompileDictMergeCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    const Words words(interp, parsePtr);
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    if (count == 1) {
        RuxPushLiteral(envPtr, "", 0);
        return RUX_OK;
    }
    if (count == 2) {
        cmd.Push(1);
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxEmitOpcode(INST_VERIFY_DICT, envPtr);
        return RUX_OK;
    }
    const int workSlot = NewTemporary(envPtr);
    if (workSlot < 0) {
        return RUX_ERROR;
    }
    const int iterSlot = NewTemporary(envPtr);
    const int entryDepth = envPtr->stackDepth;

    cmd.Push(1);
    RuxEmitOpcode(INST_DUP, envPtr);
    RuxEmitOpcode(INST_VERIFY_DICT, envPtr);
    EmitStore(workSlot, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    const int range = BeginCatch(envPtr);
    for (int word = 2; word < count; word++) {
        cmd.Push(word);
        RuxEmitInstInt4(INST_DICT_FIRST, iterSlot, envPtr);
        // Every instruction up to the two pops has a fixed length.
        RuxEmitInstInt1(INST_JUMP_TRUE1, 24, envPtr);
        RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
        EmitDictSet(1, workSlot, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxEmitInstInt4(INST_DICT_NEXT, iterSlot, envPtr);
        RuxEmitInstInt1(INST_JUMP_FALSE1, -20, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
        EmitUnsetQuietly(iterSlot, envPtr);
    }
    RuxExceptionRangeEnds(envPtr, range);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    EmitLoad(workSlot, envPtr);
    EmitUnsetQuietly(workSlot, envPtr);
    RuxEmitInstInt1(INST_JUMP1, 18, envPtr);
    envPtr->stackDepth = entryDepth;
    EmitMergeHandler(range, workSlot, iterSlot, envPtr);
    envPtr->stackDepth = entryDepth + 1;
    return RUX_OK;
}

// ----------------------------------------------- dict for and dict map

int RuxCompileDictForCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileDictEachCmd(interp, parsePtr, envPtr, kFor);
}

int RuxCompileDictMapCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    return CompileDictEachCmd(interp, parsePtr, envPtr, kMap);
}

// ---------------------------------------------------------- dict update

int RuxCompileDictUpdateCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 5 || (count & 1) == 0) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    const int dictSlot = LocalScalarSlot(words[1], envPtr);
    if (dictSlot < 0) {
        return RUX_ERROR;
    }
    const int pairs = (count - 3) / 2;
    auto *infoPtr = reinterpret_cast<DictUpdateInfo *>(Rux_Alloc(static_cast<unsigned>(
        offsetof(DictUpdateInfo, varIndices) + sizeof(int) * static_cast<size_t>(pairs))));
    infoPtr->length = pairs;
    for (int i = 0; i < pairs; i++) {
        const int slot = LocalScalarSlot(words[3 + 2 * i], envPtr);
        if (slot < 0) {
            Rux_Free(reinterpret_cast<char *>(infoPtr));
            return RUX_ERROR;
        }
        infoPtr->varIndices[i] = slot;
    }
    if (!RuxIsLiteralWord(words[count - 1])) {
        Rux_Free(reinterpret_cast<char *>(infoPtr));
        return RUX_ERROR;
    }
    const int infoIndex = RuxCreateAuxData(infoPtr, &ruxDictUpdateInfoType, envPtr);

    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    const int entryDepth = envPtr->stackDepth;
    for (int i = 0; i < pairs; i++) {
        cmd.Push(2 + 2 * i);
    }
    RuxEmitInstInt4(INST_LIST, pairs, envPtr);
    RuxEmitInstInt4Int4(INST_DICT_UPDATE_START, dictSlot, infoIndex, envPtr);

    const int range = BeginCatch(envPtr);
    cmd.CompileScript(count - 1, kDictUpdateNote);
    RuxExceptionRangeEnds(envPtr, range);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
    RuxEmitInstInt4Int4(INST_DICT_UPDATE_END, dictSlot, infoIndex, envPtr);
    JumpFixup doneJump;
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &doneJump);

    // The catch leaves the key list on the stack.
    envPtr->stackDepth = entryDepth + 1;
    RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
    RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    RuxEmitInstInt4(INST_REVERSE, 3, envPtr);
    RuxEmitInstInt4Int4(INST_DICT_UPDATE_END, dictSlot, infoIndex, envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);

    const int distance = RuxCurrCodeOffset(envPtr) - doneJump.codeOffset;
    if (RuxFixupForwardJump(envPtr, &doneJump, distance, RUX_JUMP1_THRESHOLD)) {
        Rux_Panic("RuxCompileDictCmd(update): bad jump distance %d", distance);
    }
    envPtr->stackDepth = entryDepth + 1;
    return RUX_OK;
}

// ------------------------------------------------------------ dict with

int RuxCompileDictWithCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                          CompileEnv *envPtr) {
    const int count = parsePtr->wordCount;
    if (count < 3) {
        return RUX_ERROR;
    }
    const Words words(interp, parsePtr);
    Rux_Token *bodyPtr = words[count - 1];
    if (!RuxIsLiteralWord(bodyPtr)) {
        return RUX_ERROR;
    }
    const bool emptyBody = IsBlank(bodyPtr);
    if (!emptyBody && envPtr->procedure == nullptr) {
        return RUX_ERROR;
    }
    const int dictSlot = LocalScalarSlot(words[1], envPtr);
    const CommandLines lines(envPtr);
    const DictCommand cmd{interp, parsePtr, words, lines, envPtr};
    const int entryDepth = envPtr->stackDepth;
    if (emptyBody) {
        CompileEmptyWith(cmd, dictSlot);
        envPtr->stackDepth = entryDepth + 1;
        return RUX_OK;
    }

    const bool hasPath = count > 3;
    WithFoldBack foldBack{dictSlot, -1, -1, -1};
    if (dictSlot < 0) {
        foldBack.nameTemp = NewTemporary(envPtr);
    }
    if (hasPath) {
        foldBack.pathTemp = NewTemporary(envPtr);
    }
    foldBack.keysTemp = NewTemporary(envPtr);

    if (dictSlot < 0) {
        cmd.Push(1);
        EmitStore(foldBack.nameTemp, envPtr);
    }
    if (hasPath) {
        cmd.PushRange(2, count - 2);
        RuxEmitInstInt4(INST_LIST, count - 3, envPtr);
        EmitStore(foldBack.pathTemp, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    if (dictSlot < 0) {
        RuxEmitOpcode(INST_LOAD_STK, envPtr);
    } else {
        EmitLoad(dictSlot, envPtr);
    }
    if (hasPath) {
        EmitLoad(foldBack.pathTemp, envPtr);
    } else {
        RuxPushLiteral(envPtr, "", 0);
    }
    RuxEmitOpcode(INST_DICT_EXPAND, envPtr);
    EmitStore(foldBack.keysTemp, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);

    const int range = BeginCatch(envPtr);
    cmd.CompileScript(count - 1, kDictWithNote);
    RuxExceptionRangeEnds(envPtr, range);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    foldBack.Emit(envPtr);
    JumpFixup doneJump;
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &doneJump);

    envPtr->stackDepth = entryDepth;
    RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
    RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    foldBack.Emit(envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);

    envPtr->stackDepth = entryDepth + 1;
    const int distance = RuxCurrCodeOffset(envPtr) - doneJump.codeOffset;
    if (RuxFixupForwardJump(envPtr, &doneJump, distance, RUX_JUMP1_THRESHOLD)) {
        Rux_Panic("RuxCompileDictCmd(update): bad jump distance %d", distance);
    }
    return RUX_OK;
}

} // extern "C"
