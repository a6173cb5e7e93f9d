// compilers.h - what the compile procedures of the commands share: the
// helpers that sort variable-name words, find local slots of qualified
// names and emit return instructions.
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
