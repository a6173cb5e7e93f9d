// compilescript.cpp - the script compiler: the text of a script, one command
// at a time, into the code of a compile environment.
//
// A command whose name resolves to a command with a compile procedure gets
// the inline code that procedure emits; every other command, and every one
// whose procedure declines, is a generic invocation: push each word, then
// invoke.  Beside the code the compiler fills the command map and the line
// record, so that a running command can be named by its text and its words
// by their lines.  Nested command substitutions re-enter the compiler with
// the same environment and are numbered in the same command map.
#include "ruxCompile.h"


#include <cstdint>

namespace {

// Continuation offsets count from the start of the compiled value's text.
inline void AdvanceContinuations(int *line, int **clNextPtr, const char *position,
                                 const CompileEnv *envPtr) {
    if (*clNextPtr != nullptr) {
        RuxAdvanceContinuations(line, clNextPtr, static_cast<int>(position - envPtr->source));
    }
}

// Each script nested in a script (a command substitution, a piece of an
// inline subst, an inline body) compiles one level deeper on the machine
// stack.  Past this depth, or with the stack near its end, a nested script
// becomes its text and an evalStk: it compiles when it runs, from depth zero
// again, and runs on the callback stack, so scripts nested to any depth
// compile in bounded machine stack.
constexpr int kMaxNestedScriptDepth = 100;
[[gnu::tls_model("initial-exec")]] thread_local int nestedScriptDepth;

class NestedScriptGuard {
  public:
    NestedScriptGuard() { ++nestedScriptDepth; }
    ~NestedScriptGuard() { --nestedScriptDepth; }
    NestedScriptGuard(const NestedScriptGuard &) = delete;
    NestedScriptGuard &operator=(const NestedScriptGuard &) = delete;
};

template <typename T> T *AllocArray(int count) {
    return reinterpret_cast<T *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1))));
}

// Appends the line entry of the command at parsePtr, whose first byte is on
// line with continuations clNext, and returns its index.  The entry holds
// every word's line while the command is compiled; *knownLinesPtr gets the
// lines that stay once it is done, -1 for the words whose value the script
// does not fix.
int EnterCmdWordData(CompileEnv *envPtr, const Rux_Parse *parsePtr, int line, int *clNext,
                     int **knownLinesPtr) {
    CommandLineInfo *infoPtr = envPtr->lineInfo;
    if (infoPtr->commandsUsed >= infoPtr->commandCapacity) {
        int capacity = infoPtr->commandCapacity == 0 ? 1 : 2 * infoPtr->commandCapacity;
        auto bytes = static_cast<unsigned>(sizeof(CommandWordLines) * static_cast<size_t>(capacity));
        infoPtr->commands = reinterpret_cast<CommandWordLines *>(
            infoPtr->commands == nullptr
                ? Rux_Alloc(bytes)
                : Rux_Realloc(reinterpret_cast<char *>(infoPtr->commands), bytes));
        infoPtr->commandCapacity = capacity;
    }
    const int index = infoPtr->commandsUsed++;
    const int wordCount = parsePtr->wordCount;
    CommandWordLines &entry = infoPtr->commands[index];
    entry.sourceOffset = static_cast<int>(parsePtr->commandStart - envPtr->source);
    entry.wordCount = wordCount;
    // The words' lines and continuation cursors share one block, which goes
    // as a whole when the command is done.
    const size_t slots = static_cast<size_t>(wordCount > 0 ? wordCount : 1);
    char *working =
        Rux_Alloc(static_cast<unsigned>(slots * (sizeof(int *) + sizeof(int))));
    entry.continuations = reinterpret_cast<int **>(working);
    entry.lines = reinterpret_cast<int *>(working + slots * sizeof(int *));
    int *known = AllocArray<int>(wordCount);

    const char *last = parsePtr->commandStart;
    Rux_Token *tokenPtr = parsePtr->tokens;
    for (int word = 0; word < wordCount; word++, tokenPtr = RuxTokenAfter(tokenPtr)) {
        RuxAdvanceLines(&line, last, tokenPtr->start);
        AdvanceContinuations(&line, &clNext, tokenPtr->start, envPtr);
        entry.lines[word] = line;
        entry.continuations[word] = clNext;
        known[word] = RuxWordKnownAtCompileTime(tokenPtr, nullptr) ? line : -1;
        last = tokenPtr->start;
    }
    *knownLinesPtr = known;
    return index;
}

// Once its command is compiled an entry keeps only the lines of the words
// known at compile time; the continuation cursors pointed into the value's
// record and are of no use afterwards.
void FinishCmdWordData(CompileEnv *envPtr, int index, int *knownLines) {
    CommandWordLines &entry = envPtr->lineInfo->commands[index];
    Rux_Free(reinterpret_cast<char *>(entry.continuations));
    entry.lines = knownLines;
    entry.continuations = nullptr;
}

// Invocations in code that is being thrown away must not keep naming the
// words of their commands: other code will stand at those offsets.
void DropLiteralArgsFrom(CommandLineInfo *infoPtr, int fromOffset) {
    Rux_HashTable *tablePtr = &infoPtr->literalArgs;
    if (tablePtr->numEntries == 0) {
        return;
    }
    Rux_HashSearch search;
    Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search);
    while (hPtr != nullptr) {
        Rux_HashEntry *next = Rux_NextHashEntry(&search);
        if (RuxPtrToInt<intptr_t>(Rux_GetHashKey(tablePtr, hPtr)) >= fromOffset) {
            Rux_DeleteHashEntry(hPtr);
        }
        hPtr = next;
    }
}

// Lets the command's compile procedure emit the command's code; false when
// it declined, with everything it emitted taken back.
//
// An inline command is announced by a startCommand, so that running code
// can count it and notice stale bytecode.  When the code so far already
// ends in one (this command is the first code of an enclosing inline
// command, such as the condition of an if), this command is added to that
// one's count instead; the first command of a unit needs none at all.
bool CompileInline(Rux_Interp *interp, Rux_Parse *parsePtr, Command *cmdPtr, CompileEnv *envPtr) {
    const int savedCommandCount = envPtr->commandCount;
    const int savedCodeOffset = RuxCurrCodeOffset(envPtr);
    const int savedStackDepth = envPtr->stackDepth;
    const int savedExceptDepth = envPtr->exceptDepth;
    const int savedRangeCount = envPtr->rangeCount;
    const int savedRegionCount = envPtr->regionCount;
    const int savedAtCmdStart = envPtr->atCmdStart;
    bool sharesStart = false;
    int sharedCount = 0;
    bool ownStart = false;

    if (envPtr->atCmdStart) {
        if (savedCodeOffset != 0) {
            sharesStart = true;
            sharedCount = RuxGetInt4AtPtr(envPtr->codeNext - 4);
            RuxStoreInt4AtPtr(sharedCount + 1, envPtr->codeNext - 4);
        }
    } else {
        RuxEmitInstInt4Int4(INST_START_COMMAND, 0, 1, envPtr);
        ownStart = true;
    }

    const int code = cmdPtr->compileProc(interp, parsePtr, cmdPtr, envPtr);
    if (code == RUX_OK) {
        if (ownStart) {
            RuxStoreInt4AtPtr(RuxCurrCodeOffset(envPtr) - savedCodeOffset,
                              envPtr->codeStart + savedCodeOffset + 1);
        } else if (savedCodeOffset == 0) {
            envPtr->firstInline = 1;
        }
        return true;
    }

    // Declined.  The count of an enclosing startCommand goes back to what it
    // was, whatever the procedure emitted last and whichever nested commands
    // it had compiled inline into the same count.  Ranges of the discarded
    // code would otherwise catch errors of the code that replaces it, and
    // its tracked depth would stay on every later instruction.
    envPtr->codeNext = envPtr->codeStart + savedCodeOffset;
    envPtr->commandCount = savedCommandCount;
    envPtr->stackDepth = savedStackDepth;
    envPtr->exceptDepth = savedExceptDepth;
    envPtr->rangeCount = savedRangeCount;
    envPtr->regionCount = savedRegionCount;
    envPtr->atCmdStart = savedAtCmdStart;
    if (sharesStart) {
        RuxStoreInt4AtPtr(sharedCount, envPtr->codeNext - 4);
    }
    DropLiteralArgsFrom(envPtr->lineInfo, savedCodeOffset);
    return false;
}

class ScriptCompiler {
  public:
    ScriptCompiler(Rux_Interp *interp, CompileEnv *envPtr, Rux_Parse *parsePtr)
        : interp_(interp), envPtr_(envPtr), parsePtr_(parsePtr) {
        Rux_DStringInit(&nameBuffer_);
        Proc *procPtr = envPtr->procedure;
        if (procPtr != nullptr && procPtr->command != nullptr) {
            lookupNs_ = reinterpret_cast<Rux_Namespace *>(procPtr->command->namespacePtr);
        }
    }
    ~ScriptCompiler() { Rux_DStringFree(&nameBuffer_); }
    ScriptCompiler(const ScriptCompiler &) = delete;
    ScriptCompiler &operator=(const ScriptCompiler &) = delete;

    // Compiles the parsed command, which starts on line with continuations
    // clNext.
    void CompileCommand(int line, int *clNext);

  private:
    bool CompileCommandName(Rux_Token *tokenPtr);

    Rux_Interp *interp_;
    CompileEnv *envPtr_;
    Rux_Parse *parsePtr_;
    Rux_DString nameBuffer_;
    Rux_Namespace *lookupNs_ = nullptr;
    int lastCommand_ = -1; // the previous command of this script
};

// Pushes the command name, or compiles the whole command inline; true in
// the second case.
bool ScriptCompiler::CompileCommandName(Rux_Token *tokenPtr) {
    Interp *iPtr = RuxAsInterp(interp_);
    const Rux_Token &text = tokenPtr[1];
    Rux_DStringSetLength(&nameBuffer_, 0);
    Rux_DStringAppend(&nameBuffer_, text.start, text.length);
    auto *cmdPtr = reinterpret_cast<Command *>(
        Rux_FindCommand(interp_, Rux_DStringValue(&nameBuffer_), lookupNs_, 0));
    if (cmdPtr != nullptr && cmdPtr->compileProc != nullptr &&
        !(cmdPtr->namespacePtr->flags & NS_NO_INLINE_COMPILE) &&
        !(cmdPtr->flags & COMMAND_HAS_EXEC_TRACES) && !(iPtr->flags & NO_INLINE_COMPILE) &&
        CompileInline(interp_, parsePtr_, cmdPtr, envPtr_)) {
        return true;
    }
    int index = RuxRegisterLiteral(envPtr_, const_cast<char *>(text.start), text.length,
                                   LITERAL_CMD_NAME);
    if (cmdPtr != nullptr) {
        RuxSetCmdNameObj(interp_, envPtr_->literalArray[index].value, cmdPtr);
    }
    RuxEmitPush(index, envPtr_);
    return false;
}

void ScriptCompiler::CompileCommand(int line, int *clNext) {
    CompileEnv *envPtr = envPtr_;
    Rux_Parse *parsePtr = parsePtr_;
    const int wordCount = parsePtr->wordCount;

    if (lastCommand_ >= 0) {
        RuxEmitOpcode(INST_POP, envPtr);
        CommandLocation &previous = envPtr->commandMap[lastCommand_];
        previous.codeLength = RuxCurrCodeOffset(envPtr) - previous.codeOffset;
    }

    const int commandLength = RuxCommandTextLength(parsePtr);
    bool expand = false;
    {
        Rux_Token *tokenPtr = parsePtr->tokens;
        for (int word = 0; word < wordCount; word++, tokenPtr = RuxTokenAfter(tokenPtr)) {
            if (tokenPtr->type == RUX_TOKEN_EXPAND_WORD) {
                expand = true;
                break;
            }
        }
    }

    envPtr->commandCount++;
    const int cmdIndex = envPtr->commandCount - 1;
    RuxEnterCmdStartData(envPtr, cmdIndex, static_cast<int>(parsePtr->commandStart - envPtr->source),
                         RuxCurrCodeOffset(envPtr));
    if (expand) {
        RuxEmitOpcode(INST_EXPAND_START, envPtr);
        envPtr->expandDepth++;
    }

    int *knownLines;
    const int linesIndex = EnterCmdWordData(envPtr, parsePtr, line, clNext, &knownLines);

    bool compiledInline = false;
    Rux_Token *tokenPtr = parsePtr->tokens;
    for (int word = 0; word < wordCount; word++, tokenPtr = RuxTokenAfter(tokenPtr)) {
        // Nested commands append entries of their own; this command's is
        // found by its index, never as the last one.
        const CommandWordLines &entry = envPtr->lineInfo->commands[linesIndex];
        envPtr->line = entry.lines[word];
        envPtr->nextContinuation = entry.continuations[word];

        if (tokenPtr->type == RUX_TOKEN_SIMPLE_WORD) {
            if (word == 0 && !expand) {
                if (CompileCommandName(tokenPtr)) {
                    compiledInline = true;
                    break;
                }
                continue;
            }
            int index = RuxRegisterLiteral(envPtr, const_cast<char *>(tokenPtr[1].start),
                                           tokenPtr[1].length, 0);
            RuxEmitPush(index, envPtr);
            if (envPtr->continuations != nullptr && envPtr->nextContinuation != nullptr) {
                RuxContinuationsEnterDerived(
                    envPtr->literalArray[index].value,
                    static_cast<int>(tokenPtr[1].start - envPtr->source), envPtr->nextContinuation);
            }
            continue;
        }
        RuxCompileTokens(interp_, tokenPtr + 1, tokenPtr->componentCount, envPtr);
        if (tokenPtr->type == RUX_TOKEN_EXPAND_WORD) {
            RuxEmitInstInt4(INST_EXPAND_STK_TOP, envPtr->stackDepth, envPtr);
        }
    }

    if (!compiledInline) {
        if (expand) {
            RuxEmitOpcode(INST_INVOKE_EXPANDED, envPtr);
            envPtr->expandDepth--;
            RuxAdjustStackDepth(1 - wordCount, envPtr);
        } else {
            int isNew;
            Rux_HashEntry *hPtr = Rux_CreateHashEntry(
                &envPtr->lineInfo->literalArgs, RuxIntToPtr(RuxCurrCodeOffset(envPtr)), &isNew);
            Rux_SetHashValue(hPtr, RuxIntToPtr(linesIndex));
            RuxEmitInvoke(wordCount, envPtr);
        }
    }

    RuxEnterCmdExtentData(envPtr, cmdIndex, commandLength,
                          RuxCurrCodeOffset(envPtr) - envPtr->commandMap[cmdIndex].codeOffset);
    FinishCmdWordData(envPtr, linesIndex, knownLines);
    lastCommand_ = cmdIndex;
}

} // namespace

extern "C" {

void RuxCompileScript(Rux_Interp *interp, const char *script, int numBytes, CompileEnv *envPtr) {
    if (numBytes < 0) {
        numBytes = script != nullptr ? static_cast<int>(strlen(script)) : 0;
    }
    Rux_ResetResult(interp);
    if ((nestedScriptDepth >= kMaxNestedScriptDepth || RuxpMachineStackLow()) &&
        script != envPtr->source) {
        RuxPushLiteral(envPtr, script, numBytes);
        RuxEmitOpcode(INST_EVAL_STK, envPtr);
        // What follows keeps its line numbers.
        RuxAdvanceLines(&envPtr->line, script, script + numBytes);
        AdvanceContinuations(&envPtr->line, &envPtr->nextContinuation, script + numBytes, envPtr);
        return;
    }
    NestedScriptGuard depthGuard;
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    const int entryOffset = RuxCurrCodeOffset(envPtr);
    int line = envPtr->line;
    int *clNext = envPtr->nextContinuation;
    const char *p = script;
    int bytesLeft = numBytes;
    {
        ScriptCompiler compiler(interp, envPtr, parsePtr);
        while (bytesLeft > 0) {
            if (Rux_ParseCommand(interp, p, bytesLeft, 0, parsePtr) != RUX_OK) {
                Rux_LogCommandInfo(interp, script, parsePtr->commandStart,
                                   RuxCommandTextLength(parsePtr));
                RuxCompileSyntaxError(interp, envPtr);
                break;
            }
            RuxAdvanceLines(&line, p, parsePtr->commandStart);
            AdvanceContinuations(&line, &clNext, parsePtr->commandStart, envPtr);
            if (parsePtr->wordCount > 0) {
                compiler.CompileCommand(line, clNext);
            }
            const char *next = parsePtr->commandStart + parsePtr->commandLength;
            bytesLeft -= static_cast<int>(next - p);
            RuxAdvanceLines(&line, parsePtr->commandStart, next);
            p = next;
            Rux_FreeParse(parsePtr);
        }
    }
    envPtr->line = line;
    envPtr->nextContinuation = clNext;
    if (RuxCurrCodeOffset(envPtr) == entryOffset) {
        RuxPushLiteral(envPtr, "", 0);
    }
    // Nested scripts (command substitutions, inline bodies) are parts of the
    // unit and leave its length alone.
    if (script == envPtr->source) {
        envPtr->sourceLength = static_cast<int>(p - script);
    }
    RuxStackFree(interp, parsePtr);
}

void RuxCompileTokens(Rux_Interp *interp, Rux_Token *tokenPtr, int count, CompileEnv *envPtr) {
    // Only a word made entirely of text can carry its continuation lines
    // along in the one literal it becomes.
    bool isLiteral = true;
    for (int i = 0; i < count; i++) {
        if (tokenPtr[i].type != RUX_TOKEN_TEXT && tokenPtr[i].type != RUX_TOKEN_BS) {
            isLiteral = false;
            break;
        }
    }
    int *clPositions = nullptr;
    int clCount = 0;
    int clCapacity = 0;

    Rux_DString text;
    Rux_DStringInit(&text);
    const int entryOffset = RuxCurrCodeOffset(envPtr);
    int pieces = 0;
    auto pushPendingText = [&]() {
        if (Rux_DStringLength(&text) > 0) {
            RuxPushLiteral(envPtr, Rux_DStringValue(&text), Rux_DStringLength(&text));
            Rux_DStringSetLength(&text, 0);
            pieces++;
        }
    };

    for (; count > 0; count--, tokenPtr++) {
        switch (tokenPtr->type) {
        case RUX_TOKEN_TEXT:
            Rux_DStringAppend(&text, tokenPtr->start, tokenPtr->length);
            RuxAdvanceLines(&envPtr->line, tokenPtr->start, tokenPtr->start + tokenPtr->length);
            break;

        case RUX_TOKEN_BS: {
            char buffer[RUX_UTF_MAX + 1];
            int length = RuxParseBackslash(tokenPtr->start, tokenPtr->length, nullptr, buffer);
            Rux_DStringAppend(&text, buffer, length);
            if (isLiteral && length == 1 && buffer[0] == ' ' && tokenPtr->start[1] == '\n') {
                if (clCount >= clCapacity) {
                    clCapacity = clCapacity == 0 ? 20 : 2 * clCapacity;
                    auto bytes = static_cast<unsigned>(sizeof(int) * static_cast<size_t>(clCapacity));
                    clPositions = reinterpret_cast<int *>(
                        clPositions == nullptr
                            ? Rux_Alloc(bytes)
                            : Rux_Realloc(reinterpret_cast<char *>(clPositions), bytes));
                }
                clPositions[clCount++] = Rux_DStringLength(&text);
            }
            break;
        }

        case RUX_TOKEN_COMMAND:
            pushPendingText();
            RuxCompileScript(interp, tokenPtr->start + 1, tokenPtr->length - 2, envPtr);
            pieces++;
            break;

        case RUX_TOKEN_VARIABLE:
            pushPendingText();
            RuxCompileVarSubst(interp, tokenPtr, envPtr);
            pieces++;
            count -= tokenPtr->componentCount;
            tokenPtr += tokenPtr->componentCount;
            break;

        default:
            Rux_Panic("Unexpected token type in RuxCompileTokens: %d; %.*s", tokenPtr->type,
                      tokenPtr->length, tokenPtr->start);
        }
    }

    if (Rux_DStringLength(&text) > 0) {
        int index = RuxRegisterLiteral(envPtr, Rux_DStringValue(&text), Rux_DStringLength(&text), 0);
        RuxEmitPush(index, envPtr);
        pieces++;
        if (clCount > 0) {
            RuxContinuationsEnter(envPtr->literalArray[index].value, clCount, clPositions);
        }
    }
    RuxEmitConcat(pieces, envPtr);
    if (RuxCurrCodeOffset(envPtr) == entryOffset) {
        RuxPushLiteral(envPtr, "", 0);
    }
    if (clPositions != nullptr) {
        Rux_Free(reinterpret_cast<char *>(clPositions));
    }
    Rux_DStringFree(&text);
}

void RuxCompileVarSubst(Rux_Interp *interp, Rux_Token *tokenPtr, CompileEnv *envPtr) {
    const char *name = tokenPtr[1].start;
    const int nameBytes = tokenPtr[1].length;

    // A qualified name never denotes a local.
    bool localCandidate = true;
    for (int i = 0; i + 1 < nameBytes; i++) {
        if (name[i] == ':' && name[i + 1] == ':') {
            localCandidate = false;
            break;
        }
    }
    int slot = -1;
    if (localCandidate) {
        // ${a(x)} holds name and element in one piece: such a local can
        // exist only under that whole name, and is never made for it.
        bool elementInName = tokenPtr->componentCount == 1 && nameBytes > 0 &&
                             name[nameBytes - 1] == ')' &&
                             memchr(name, '(', static_cast<size_t>(nameBytes)) != nullptr;
        slot = tokenPtr->componentCount == 1 && !elementInName
                   ? RuxFindUnitLocal(name, nameBytes, envPtr)
                   : RuxFindCompiledLocal(name, nameBytes, elementInName ? 0 : 1, envPtr);
    }
    if (slot < 0) {
        RuxPushLiteral(envPtr, name, nameBytes);
    }
    RuxAdvanceLines(&envPtr->line, name, name + nameBytes);

    if (tokenPtr->componentCount == 1) {
        if (slot < 0) {
            RuxEmitOpcode(INST_LOAD_STK, envPtr);
        } else if (slot <= 255) {
            RuxEmitInstInt1(INST_LOAD_SCALAR1, slot, envPtr);
        } else {
            RuxEmitInstInt4(INST_LOAD_SCALAR4, slot, envPtr);
        }
        return;
    }
    RuxCompileTokens(interp, tokenPtr + 2, tokenPtr->componentCount - 1, envPtr);
    if (slot < 0) {
        RuxEmitOpcode(INST_LOAD_ARRAY_STK, envPtr);
    } else if (slot <= 255) {
        RuxEmitInstInt1(INST_LOAD_ARRAY1, slot, envPtr);
    } else {
        RuxEmitInstInt4(INST_LOAD_ARRAY4, slot, envPtr);
    }
}

void RuxCompileCmdWord(Rux_Interp *interp, Rux_Token *tokenPtr, int count, CompileEnv *envPtr) {
    if (count == 1 && tokenPtr->type == RUX_TOKEN_TEXT) {
        RuxCompileScript(interp, tokenPtr->start, tokenPtr->length, envPtr);
        return;
    }
    RuxCompileTokens(interp, tokenPtr, count, envPtr);
    RuxEmitOpcode(INST_EVAL_STK, envPtr);
}

void RuxCompileExprWords(Rux_Interp *interp, Rux_Token *tokenPtr, int numWords,
                         CompileEnv *envPtr) {
    if (numWords == 1 && tokenPtr->type == RUX_TOKEN_SIMPLE_WORD) {
        RuxCompileExpr(interp, tokenPtr[1].start, tokenPtr[1].length, envPtr, 1);
        return;
    }
    Rux_Token *wordPtr = tokenPtr;
    for (int word = 0; word < numWords; word++, wordPtr = RuxTokenAfter(wordPtr)) {
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
        if (word < numWords - 1) {
            RuxPushLiteral(envPtr, " ", 1);
        }
    }
    RuxEmitConcat(2 * numWords - 1, envPtr);
    RuxEmitOpcode(INST_EXPR_STK, envPtr);
}

int RuxWordKnownAtCompileTime(Rux_Token *tokenPtr, Rux_Obj *valuePtr) {
    if (tokenPtr->type == RUX_TOKEN_SIMPLE_WORD) {
        if (valuePtr != nullptr) {
            Rux_AppendToObj(valuePtr, tokenPtr[1].start, tokenPtr[1].length);
        }
        return 1;
    }
    if (tokenPtr->type != RUX_TOKEN_WORD) {
        return 0;
    }
    Rux_Token *first = tokenPtr + 1;
    Rux_Token *last = first + tokenPtr->componentCount;
    for (Rux_Token *partPtr = first; partPtr < last; partPtr++) {
        if (partPtr->type != RUX_TOKEN_TEXT && partPtr->type != RUX_TOKEN_BS) {
            return 0;
        }
    }
    if (valuePtr != nullptr) {
        for (Rux_Token *partPtr = first; partPtr < last; partPtr++) {
            if (partPtr->type == RUX_TOKEN_TEXT) {
                Rux_AppendToObj(valuePtr, partPtr->start, partPtr->length);
            } else {
                char buffer[RUX_UTF_MAX + 1];
                int length = RuxParseBackslash(partPtr->start, partPtr->length, nullptr, buffer);
                Rux_AppendToObj(valuePtr, buffer, length);
            }
        }
    }
    return 1;
}

// The compile procedure of a procedure that takes any arguments and does
// nothing: only the substitutions of its words can have an effect.
int RuxCompileNoOp(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Command *, CompileEnv *envPtr) {
    CommandLines lines(envPtr);
    const int savedStackDepth = envPtr->stackDepth;
    Rux_Token *tokenPtr = parsePtr->tokens;
    for (int word = 1; word < parsePtr->wordCount; word++) {
        tokenPtr = RuxTokenAfter(tokenPtr);
        envPtr->stackDepth = savedStackDepth;
        if (tokenPtr->type != RUX_TOKEN_SIMPLE_WORD) {
            lines.Set(envPtr, word);
            RuxCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount, envPtr);
            RuxEmitOpcode(INST_POP, envPtr);
        }
    }
    envPtr->stackDepth = savedStackDepth;
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

} // extern "C"
