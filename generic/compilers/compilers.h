// compilers.h - what the compile procedures of the commands share: the
// helpers that sort variable-name words, find local slots of qualified
// names and emit return instructions, and the line information of the
// command being compiled.
#ifndef RUX_COMPILERS_H
#define RUX_COMPILERS_H

#include "bytecode/ruxCompile.h"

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

// Pushes a text as a literal shared through the literal tables.
static inline void RuxPushLiteral(CompileEnv *envPtr, const char *bytes, int length) {
    RuxEmitPush(RuxRegisterLiteral(envPtr, const_cast<char *>(bytes), length, 0), envPtr);
}

// The word after a word token and its components.
static inline Rux_Token *RuxTokenAfter(Rux_Token *tokenPtr) {
    return tokenPtr + tokenPtr->componentCount + 1;
}

// The line information of the words of the command a compile procedure was
// given.  The command's entry in the line record is the last one in use
// when the procedure is called; commands nested in its words append entries
// of their own after it, so the index is taken once, on entry, and every
// word is read through it.
class CommandLines {
  public:
    explicit CommandLines(const CompileEnv *envPtr)
        : index_(envPtr->lineInfo != nullptr ? envPtr->lineInfo->commandsUsed - 1 : -1) {}

    // Makes word the one whose nested commands and continuation lines the
    // next compiled code reports.
    void Set(CompileEnv *envPtr, int word) const {
        if (const CommandWordLines *entryPtr = Entry(envPtr, word)) {
            envPtr->line = entryPtr->lines[word];
            envPtr->nextContinuation =
                entryPtr->continuations != nullptr ? entryPtr->continuations[word] : nullptr;
        }
    }

    // The line and continuation cursor of a word, for the helpers that take
    // them as arguments.
    int Line(const CompileEnv *envPtr, int word) const {
        const CommandWordLines *entryPtr = Entry(envPtr, word);
        return entryPtr != nullptr ? entryPtr->lines[word] : envPtr->line;
    }

    int *Continuation(const CompileEnv *envPtr, int word) const {
        const CommandWordLines *entryPtr = Entry(envPtr, word);
        if (entryPtr == nullptr) {
            return envPtr->nextContinuation;
        }
        return entryPtr->continuations != nullptr ? entryPtr->continuations[word] : nullptr;
    }

  private:
    // Null when there is no entry (code compiled outside a command) or no
    // such word.
    const CommandWordLines *Entry(const CompileEnv *envPtr, int word) const {
        if (index_ < 0) {
            return nullptr;
        }
        const CommandWordLines &entry = envPtr->lineInfo->commands[index_];
        return word >= 0 && word < entry.wordCount ? &entry : nullptr;
    }

    int index_;
};

#endif // RUX_COMPILERS_H
