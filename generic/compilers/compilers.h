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

// Pushes word number word of a command: a literal word as a shared literal,
// any other word compiled with its own line information.  One value either
// way.
inline void RuxPushCommandWord(Rux_Interp *interp, Rux_Token *wordPtr, int word,
                               const CommandLines &lines, CompileEnv *envPtr) {
    if (wordPtr->type == RUX_TOKEN_SIMPLE_WORD) {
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
