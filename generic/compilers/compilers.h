// compilers.h - what the compile procedures of the commands share: the
// helpers that sort variable-name words, find local slots of qualified
// names and emit return instructions, and the layout of a loop's jumps and
// exception ranges.
//
// No other folder reads it; what every compiler of a command uses (the
// emitters, the words of the command being compiled and their lines) is in
// bytecode/ruxCompile.h.
#ifndef RUX_COMPILERS_H
#define RUX_COMPILERS_H

#include "bytecode/ruxCompile.h"

#include <string_view>

// PushVarName flag: the caller's instructions have only the 1-byte slot
// form, so a slot above 255 is addressed by name instead.
#define RUX_NO_LARGE_INDEX 1
// PushVarName flag: a plain scalar name may take a slot of a top-level unit.
#define RUX_UNIT_SLOT 2

// Sorts a variable-name word into local scalar, named scalar, local or
// named array element, or computed name, and pushes what that shape needs.
// line and clNext are the line information of the word.  Returns 0.
RUX_INT_EXTERN int PushVarName(Rux_Interp *interp, Rux_Token *varTokenPtr, CompileEnv *envPtr,
                               int flags, int *localIndexPtr, int *simpleVarNamePtr,
                               int *isScalarPtr, int line, int *clNext);
// The local slot of the last component of a qualified name known at
// compile time, or -1.
RUX_INT_EXTERN int IndexTailVarIfKnown(Rux_Interp *interp, Rux_Token *varTokenPtr,
                                       CompileEnv *envPtr);
// Pushes the options value as a private literal, then the 9-byte opcode
// with code and level.
RUX_INT_EXTERN void CompileReturnInternal(CompileEnv *envPtr, int opcode, int code, int level,
                                          Rux_Obj *returnOpts);

// The instructions of one variable access by the shape of its name
// (local scalar, named scalar, local element, named element, computed); a
// slot above 255 takes the second local form where there is one.
struct RuxShapeOps {
    int ops[5];
    int wideLocalScalar;
    int wideLocalElement;
};

constexpr RuxShapeOps ruxLoadOps = {
    {INST_LOAD_SCALAR1, INST_LOAD_SCALAR_STK, INST_LOAD_ARRAY1, INST_LOAD_ARRAY_STK, INST_LOAD_STK},
    INST_LOAD_SCALAR4, INST_LOAD_ARRAY4};
constexpr RuxShapeOps ruxStoreOps = {{INST_STORE_SCALAR1, INST_STORE_SCALAR_STK, INST_STORE_ARRAY1,
                                      INST_STORE_ARRAY_STK, INST_STORE_STK},
                                     INST_STORE_SCALAR4, INST_STORE_ARRAY4};

// A word that is one piece of literal text, and that text.
inline bool RuxIsLiteralWord(const Rux_Token *wordPtr) {
    return wordPtr->type == RUX_TOKEN_SIMPLE_WORD;
}
inline std::string_view RuxLiteralText(const Rux_Token *wordPtr) {
    return {wordPtr[1].start, static_cast<size_t>(wordPtr[1].length)};
}

// The value of a word known at compile time, backslash sequences replaced;
// held only while the compile procedure looks at it.
class RuxKnownWord {
  public:
    explicit RuxKnownWord(Rux_Token *wordPtr) : valuePtr_(Rux_NewObj()) {
        Rux_IncrRefCount(valuePtr_);
        known_ = RuxWordKnownAtCompileTime(wordPtr, valuePtr_) != 0;
    }
    ~RuxKnownWord() { Rux_DecrRefCount(valuePtr_); }
    RuxKnownWord(const RuxKnownWord &) = delete;
    RuxKnownWord &operator=(const RuxKnownWord &) = delete;

    bool Known() const { return known_; }
    Rux_Obj *Value() const { return valuePtr_; }
    std::string_view Text() const {
        int length;
        const char *bytes = Rux_GetStringFromObj(valuePtr_, &length);
        return {bytes, static_cast<size_t>(length)};
    }

  private:
    Rux_Obj *valuePtr_;
    bool known_ = false;
};

// Pushes word number word of a command: a literal word as a shared literal,
// any other word compiled with its own line information.  One value either
// way.
inline void RuxPushCommandWord(Rux_Interp *interp, Rux_Token *wordPtr, int word,
                               const CommandLines &lines, CompileEnv *envPtr) {
    if (RuxIsLiteralWord(wordPtr)) {
        RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
        return;
    }
    lines.Set(envPtr, word);
    RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
}

// --------------------------------------------------------------- loop layout

// When the jumps of a loop take their 4-byte forms: one layout for each
// shape of loop.
enum class RuxLoopJumps {
    // while, for: a forward jump enters the loop at its test, which follows
    // the body and jumps back to it.  Each jump keeps its 1-byte form up to
    // 127 bytes.
    kTestAfterBody,
    // foreach, lmap: the step at the top jumps out of the loop when it is
    // done, and the end of the body jumps back to the step.  The jump out
    // keeps its 1-byte form up to 127 bytes, the jump back only up to 120,
    // so that the 3 bytes a widened jump out puts between the two can never
    // take it out of reach.
    kStepAtTop,
    // dict for, dict map: every jump is written in its 4-byte form.
    kLong,
};

// The layout of one loop: its loop range, and the step's own range where
// the step is a script that break may leave; its one forward jump, which
// enters the loop at the test or leaves it from the top; the jump back to
// the top, where each iteration begins; and the body, continue and break
// targets of its range.
//
// Widening a forward jump moves the offsets of the records made after it.
// A loop whose jumps can widen makes its ranges before its forward jump, so
// the layout itself moves those of their offsets that lie behind the jump,
// and lengthens a jump back that crosses it.
class RuxLoopLayout {
  public:
    RuxLoopLayout(CompileEnv *envPtr, RuxLoopJumps jumps) : envPtr_(envPtr), jumps_(jumps) {}
    RuxLoopLayout(const RuxLoopLayout &) = delete;
    RuxLoopLayout &operator=(const RuxLoopLayout &) = delete;

    // A range's index and nesting level are fixed when it is made, so each
    // loop makes its ranges where they belong among the others: dict for
    // makes its range inside its catch range, after its jump out.
    void MakeRange() { range_ = RuxCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr_); }
    void MakeStepRange() { stepRange_ = RuxCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr_); }

    // The forward jump, of RuxEmitForwardJump's jump types: into the loop,
    // landed at its test, or out of it, landed where the loop is left.
    void JumpToTest() { ForwardJump(RUX_UNCONDITIONAL_JUMP); }
    void JumpOut(int jumpType) { ForwardJump(jumpType); }
    void LandEntry() { LandForwardJump(); }
    void LandExit() { LandForwardJump(); }

    void TopHere() { top_ = RuxCurrCodeOffset(envPtr_); }
    void JumpBack(int jumpType) {
        back_ = RuxCurrCodeOffset(envPtr_);
        const int distance = back_ - top_;
        backIsLong_ = distance > ShortBackLimit();
        if (backIsLong_) {
            RuxEmitInstInt4(ShortOpcode(jumpType) + 1, -distance, envPtr_);
        } else {
            RuxEmitInstInt1(ShortOpcode(jumpType), -distance, envPtr_);
        }
    }

    void BodyStarts() { RuxExceptionRangeStarts(envPtr_, range_); }
    void BodyEnds() { RuxExceptionRangeEnds(envPtr_, range_); }
    // The step is where continue goes, and a step script has its range.
    void StepStarts() {
        ContinueHere();
        RuxExceptionRangeStarts(envPtr_, stepRange_);
    }
    void StepEnds() { RuxExceptionRangeEnds(envPtr_, stepRange_); }
    void ContinueHere() {
        RuxExceptionRangeTarget(envPtr_, range_, &ExceptionRange::continueOffset);
    }
    void BreakHere() {
        RuxExceptionRangeTarget(envPtr_, range_, &ExceptionRange::breakOffset);
        if (stepRange_ >= 0) {
            RuxExceptionRangeTarget(envPtr_, stepRange_, &ExceptionRange::breakOffset);
        }
    }

  private:
    // The 1-byte opcode of a jump type; its 4-byte form follows it.
    static int ShortOpcode(int jumpType) {
        static_assert(INST_JUMP4 == INST_JUMP1 + 1 && INST_JUMP_TRUE4 == INST_JUMP_TRUE1 + 1 &&
                      INST_JUMP_FALSE4 == INST_JUMP_FALSE1 + 1);
        constexpr int opcodes[] = {INST_JUMP1, INST_JUMP_TRUE1, INST_JUMP_FALSE1};
        static_assert(RUX_UNCONDITIONAL_JUMP == 0 && RUX_TRUE_JUMP == 1 && RUX_FALSE_JUMP == 2);
        return opcodes[jumpType];
    }
    // The longest jump back written in its 1-byte form.
    int ShortBackLimit() const {
        switch (jumps_) {
        case RuxLoopJumps::kTestAfterBody:
            return RUX_JUMP1_THRESHOLD;
        case RuxLoopJumps::kStepAtTop:
            return 120;
        case RuxLoopJumps::kLong:
            break;
        }
        return 0;
    }
    void ForwardJump(int jumpType) {
        if (jumps_ == RuxLoopJumps::kLong) {
            forward_.jumpType = jumpType;
            forward_.codeOffset = RuxCurrCodeOffset(envPtr_);
            RuxEmitInstInt4(ShortOpcode(jumpType) + 1, 0, envPtr_);
        } else {
            RuxEmitForwardJump(envPtr_, jumpType, &forward_);
        }
    }
    void LandForwardJump() {
        if (jumps_ == RuxLoopJumps::kLong) {
            RuxStoreInt4AtPtr(RuxCurrCodeOffset(envPtr_) - forward_.codeOffset,
                              envPtr_->codeStart + forward_.codeOffset + 1);
        } else if (RuxFixupForwardJumpToHere(envPtr_, &forward_, RUX_JUMP1_THRESHOLD)) {
            MoveBehindWidenedJump();
        }
    }
    void MoveBehindWidenedJump();

    CompileEnv *envPtr_;
    RuxLoopJumps jumps_;
    int range_ = -1;
    int stepRange_ = -1;
    JumpFixup forward_{};
    int top_ = -1;
    int back_ = -1; // offset of the jump back, once written
    bool backIsLong_ = false;
};

// A growing list of forward jumps, given back on every path.
class RuxJumpFixups {
  public:
    RuxJumpFixups() { RuxInitJumpFixupArray(&array_); }
    ~RuxJumpFixups() { RuxFreeJumpFixupArray(&array_); }
    RuxJumpFixups(const RuxJumpFixups &) = delete;
    RuxJumpFixups &operator=(const RuxJumpFixups &) = delete;

    // Emits a forward jump and keeps its record, valid until the next Emit.
    JumpFixup &Emit(CompileEnv *envPtr, int jumpType) {
        if (array_.next >= array_.end) {
            RuxExpandJumpFixupArray(&array_);
        }
        JumpFixup &fixup = array_.fixup[array_.next++];
        RuxEmitForwardJump(envPtr, jumpType, &fixup);
        return fixup;
    }
    int Count() const { return array_.next; }
    JumpFixup &operator[](int i) { return array_.fixup[i]; }

  private:
    JumpFixupArray array_;
};

// How a regular expression pushed as a literal is tested against the value
// pushed after it: an opcode and its 1-byte operand (-1 for none).
struct RegexpTest {
    int opcode;
    int operand;
};
// Pushes a literal expression as the glob pattern or plain text it can be
// matched as, else as it stands for the regexp instruction.
RegexpTest RuxPushRegexpPattern(std::string_view pattern, bool noCase, CompileEnv *envPtr);
void RuxEmitRegexpTest(RegexpTest test, CompileEnv *envPtr);

#endif // RUX_COMPILERS_H
