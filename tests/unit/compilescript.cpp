// compilescript.cpp - the script compiler at the byte level: generic
// invocations, words and substitutions, the command map and line record,
// syntax errors, the compile-procedure contract, the helpers the command
// compilers share, and the "bytecode" value type.
#include "bytecode/ruxCompile.h"
#include "compilers/compilers.h"

#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::Text;
using testsupport::Value;
using Bytes = std::vector<unsigned char>;

// Returns a copy rather than a view, so the bytes stay usable after the code they came from is
// released, as in the tests that call CodeOf directly on the result of Compile.
Bytes CodeOf(const ByteCode *codePtr) {
    return Bytes(codePtr->code, codePtr->code + codePtr->codeLength);
}

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the literals in table order, so the position of a text in the result is the index that
// push instructions use. For "foo a; foo b" the result is foo, a, b, and both pushes of foo use
// index 0.
std::vector<std::string> LiteralsOf(const ByteCode *codePtr) {
    std::vector<std::string> texts;
    for (int i = 0; i < codePtr->literalCount; i++) {
        texts.push_back(Text(codePtr->literals[i]));
    }
    return texts;
}

// The defaulted comparison lets whole maps be compared in one EXPECT_EQ, and the stream operator
// below makes a mismatch readable in the failure message.
struct Location {
    int codeOffset, codeLength, sourceOffset, sourceLength;
    bool operator==(const Location &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Location &l) {
    return out << "{code " << l.codeOffset << " length " << l.codeLength << ", source "
               << l.sourceOffset << " length " << l.sourceLength << "}";
}

// Unpacks the command map from its four separate streams. Each stream has its own cursor, which
// the decoder moves on through the pointer passed to it, so one item must be read from each stream
// for every command, in command order. Offsets are stored as differences from the previous command
// and have to be summed, while lengths stand alone. For "foo a; foo b" the code differences 0 and
// 7 give the offsets 0 and 7.
std::vector<Location> MapOf(const ByteCode *codePtr) {
    std::vector<Location> map(static_cast<size_t>(codePtr->commandCount));
    const unsigned char *codeDeltas = codePtr->codeDeltas;
    const unsigned char *codeLengths = codePtr->codeLengths;
    const unsigned char *sourceDeltas = codePtr->sourceDeltas;
    const unsigned char *sourceLengths = codePtr->sourceLengths;
    int code = 0, source = 0;
    for (Location &l : map) {
        code += RuxDecodeCmdLocItem(&codeDeltas);
        l.codeOffset = code;
        l.codeLength = RuxDecodeCmdLocItem(&codeLengths);
        source += RuxDecodeCmdLocItem(&sourceDeltas);
        l.sourceOffset = source;
        l.sourceLength = RuxDecodeCmdLocItem(&sourceLengths);
    }
    return map;
}

// ------------------------------------------------- test compile procedures

int acceptCalls;

// Leaves the literal "ok".
int AcceptProc(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *envPtr) {
    // A compile procedure receives no pointer to the test fixture, so the count lives in a
    // variable at file level. SetUp sets it back to zero, which keeps the tests independent of
    // each other.
    acceptCalls++;
    RuxPushLiteral(envPtr, "ok", 2);
    return RUX_OK;
}

// Emits a literal, opens a catch range it never closes, compiles its first
// argument when it has one (nested commands and all), then declines.
int DeclineProc(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    // Made before anything is compiled, because commands nested in the arguments add line entries
    // of their own. Set then selects the lines of this command and not those of the newest entry.
    CommandLines lines(envPtr);
    RuxPushLiteral(envPtr, "junk", 4);
    // Leaving the range open is deliberate: after the decline the compiler has to drop the range
    // and bring exceptDepth back to zero, which later tests check.
    int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    RuxExceptionRangeStarts(envPtr, range);
    // The word count includes the command name, so a count above one means there is a first
    // argument. The word token itself is skipped with wordPtr + 1, and its component tokens are
    // what gets compiled.
    if (parsePtr->wordCount > 1) {
        Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
        lines.Set(envPtr, 1);
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
    }
    return 1;
}

// Declines without emitting anything.
int DeclineAtOnceProc(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return 1; }

// Compiles every argument word with its own line information, pops all but
// the last.
int OuterProc(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    CommandLines lines(envPtr);
    Rux_Token *wordPtr = parsePtr->tokens;
    for (int word = 1; word < parsePtr->wordCount; word++) {
        wordPtr = RuxTokenAfter(wordPtr);
        // The pop comes before each word except the first, so exactly one value is left however
        // many arguments there are. With three arguments the sequence is value, pop, value, pop,
        // value.
        if (word > 1) {
            RuxEmitOpcode(INST_POP, envPtr);
        }
        lines.Set(envPtr, word);
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
    }
    // Without arguments the loop emits nothing, yet an accepted command still has to leave one
    // value, so the empty string is pushed.
    if (parsePtr->wordCount == 1) {
        RuxPushLiteral(envPtr, "", 0);
    }
    return RUX_OK;
}

// The default implementation for Define. It suits tests that inspect the compiled code without
// running it, and it leaves the interpreter result alone.
int NoCommand(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

// Its arguments joined with spaces.
int EchoCommand(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *resultPtr = Rux_NewObj();
    // Starts at 1 to leave out the command name. With no arguments the loop does not run and the
    // result is the empty string.
    for (int i = 1; i < objc; i++) {
        if (i > 1) {
            Rux_AppendToObj(resultPtr, " ", 1);
        }
        int length;
        const char *bytes = Rux_GetStringFromObj(objv[i], &length);
        Rux_AppendToObj(resultPtr, bytes, length);
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// --------------------------------------------------------------- fixture

class Compiler : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        // The same interpreter seen through its internal structure. The tests need this view for
        // the flags, the procedure being compiled, the line table and the callback stack.
        iPtr = reinterpret_cast<Interp *>(interp);
        acceptCalls = 0;
    }
    void TearDown() override {
        // Still set when a test ends between Begin and End, either because a fatal assertion left
        // early or because the test has no End, as in the panic test. The environment is freed
        // before the script value, since its source pointer refers to that value's string, and
        // both go before the interpreter.
        if (begun) {
            RuxFreeCompileEnv(&env);
        }
        script.reset();
        FreeLocals();
        Rux_DeleteInterp(interp);
    }

    // Starts the procedure record afresh, so a table's cases do not see each
    // other's locals.
    void FreeLocals() {
        CompiledLocal *localPtr = proc.firstLocal;
        while (localPtr != nullptr) {
            // The link is read before the record is freed, because the record cannot be touched
            // afterwards.
            CompiledLocal *next = localPtr->next;
            Rux_Free(reinterpret_cast<char *>(localPtr));
            localPtr = next;
        }
        // Clears the list head and the local count together. Otherwise firstLocal would point to
        // freed memory, and the next compilation would not number its slots from 0.
        proc = Proc{};
    }

    // Sets the compile procedure directly on the command record. Passing a null compileProc gives
    // a command that exists but has no inline form. Commands must be defined before the script is
    // compiled, because the compiler consults them at that point.
    Command *Define(const char *name, CompileProc *compileProc,
                    Rux_ObjCmdProc *objectProc = NoCommand) {
        auto *cmdPtr = reinterpret_cast<Command *>(
            Rux_CreateObjCommand(interp, name, objectProc, nullptr, nullptr));
        cmdPtr->compileProc = compileProc;
        return cmdPtr;
    }

    // A compilation of text, kept alive as the string of the value that
    // receives the code.
    void Begin(const std::string &text, bool inProcedure = false) {
        // Replacing the value releases the previous one along with the code it holds. A ByteCode
        // pointer from an earlier End or Compile must therefore not be used after the next Begin,
        // unless it has been given a reference of its own.
        script = std::make_unique<Value>(text);
        if (inProcedure) {
            // The procedure is not an argument of RuxInitCompileEnv and reaches the environment
            // through the interpreter, so it has to be set first. The fixture does not reset it,
            // and tables that mix cases inside and outside a procedure rely on it no longer
            // applying to the following compilation.
            iPtr->compiledProcedure = &proc;
        }
        int length;
        const char *bytes = Rux_GetStringFromObj(*script, &length);
        RuxInitCompileEnv(interp, &env, bytes, length, nullptr, 0);
        begun = true;
    }

    // Finishes what Begin started. The code must be moved into the script value before the
    // environment is freed, and clearing begun keeps TearDown from freeing the environment a
    // second time. The returned pointer belongs to the script value, so callers do not release it.
    ByteCode *End() {
        RuxEmitOpcode(INST_DONE, &env);
        RuxInitByteCodeObj(*script, &env);
        RuxFreeCompileEnv(&env);
        begun = false;
        return static_cast<ByteCode *>((*script)->internalRep.twoPtrValue.ptr1);
    }

    ByteCode *Compile(const std::string &text, bool inProcedure = false) {
        Begin(text, inProcedure);
        // Compiles from env.source and not from the text argument, because the environment refers
        // to the string held by the script value.
        RuxCompileScript(interp, env.source, env.sourceLength, &env);
        return End();
    }

    // The code of text compiled alone, without its done.
    Bytes CodeAlone(const std::string &text) {
        Value other(text);
        int length;
        const char *bytes = Rux_GetStringFromObj(other, &length);
        // Uses an environment of its own and leaves the fixture's script and env untouched, so its
        // result can be compared with a compilation made through Compile.
        auto *envPtr = static_cast<CompileEnv *>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(CompileEnv))));
        RuxInitCompileEnv(interp, envPtr, bytes, length, nullptr, 0);
        RuxCompileScript(interp, bytes, length, envPtr);
        // Copied before INST_DONE is emitted, so that the bytes can be joined directly to other
        // code with Concat.
        Bytes code(envPtr->codeStart, envPtr->codeNext);
        RuxEmitOpcode(INST_DONE, envPtr);
        RuxInitByteCodeObj(other, envPtr);
        RuxFreeCompileEnv(envPtr);
        RuxStackFree(interp, envPtr);
        return code;
    }

    // Compiles text as a script value and runs it to completion.
    int Run(const std::string &text) {
        Value scriptValue(text);
        ByteCode *codePtr = RuxCompileObj(interp, scriptValue, nullptr, 0);
        // Taken before the code starts, as the mark down to which callbacks are run. Work that was
        // already pending on the stack is thereby kept apart from the work this script adds.
        NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
        int code = RuxNRExecuteByteCode(interp, codePtr);
        return RuxNRRunCallbacks(interp, code, rootPtr);
    }

    std::string Result() { return Text(Rux_GetObjResult(interp)); }

    // Line information is kept outside the ByteCode, in a table of the interpreter keyed by the
    // address of the code. The result is null when the table has no entry for that address.
    CommandLineInfo *LinesOf(ByteCode *codePtr) {
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(iPtr->bytecodeLines, reinterpret_cast<char *>(codePtr));
        return hPtr == nullptr ? nullptr : static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr));
    }

    std::vector<int> WordLines(ByteCode *codePtr, int entry) {
        // Expects that line information exists for the code and that entry is below commandsUsed,
        // since neither is checked here. Entries are numbered in the order in which the compiler
        // starts on the commands, so a nested command comes after the one that contains it. A line
        // of -1 marks a word whose text is not known at compile time.
        const CommandWordLines &words = LinesOf(codePtr)->commands[entry];
        return std::vector<int>(words.lines, words.lines + words.wordCount);
    }

    // The word tokens of the first command of the text being compiled.
    Rux_Token *ParseFirst(Rux_Parse *parsePtr) {
        // The tokens belong to parsePtr, so the caller must finish with them before calling
        // Rux_FreeParse. The first token is the command name, which is why callers step once with
        // RuxTokenAfter to reach the first argument. A parse failure is reported but does not stop
        // the test here.
        EXPECT_EQ(Rux_ParseCommand(interp, env.source, env.sourceLength, 0, parsePtr), RUX_OK);
        return parsePtr->tokens;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    // Valid between Begin and End only, and begun tells whether that is the case.
    CompileEnv env;
    bool begun = false;
    std::unique_ptr<Value> script;
    // Keeps its locals from one compilation to the next until FreeLocals is called. The test of
    // large slots depends on this, filling the record in one compilation and reading it in
    // another.
    Proc proc{};
};

// -------------------------------------------------- generic invocations

TEST_F(Compiler, TwoUnknownCommandsBecomeTwoGenericInvocations) {
    ByteCode *codePtr = Compile("foo a; foo b");
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x03, 0x01, 0x00, 0x01,
                                      0x02, 0x06, 0x02, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"foo", "a", "b"}));
    // Two and not three, because the result of the first command is popped before the second one
    // starts.
    EXPECT_EQ(codePtr->maxStackDepth, 2);
    // The first command's seven code bytes include the pop that discards its result. The second
    // has six, as the closing done belongs to no command. Source lengths leave out the separator,
    // so the first command covers 5 characters and the second starts at 7.
    EXPECT_EQ(MapOf(codePtr), (std::vector<Location>{{0, 7, 0, 5}, {7, 6, 7, 5}}));
    EXPECT_EQ(codePtr->sourceLength, 12);
}

TEST_F(Compiler, TheEmptyScriptPushesTheEmptyString) {
    // None of these texts contains a command, but a script must still leave a value, so the
    // compiler pushes the empty string itself and records nothing in the command map.
    for (const char *text : {"", "  \n# only a comment\n", ";;"}) {
        SCOPED_TRACE(text);
        ByteCode *codePtr = Compile(text);
        EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x00}));
        EXPECT_EQ(LiteralsOf(codePtr), std::vector<std::string>{""});
        EXPECT_EQ(codePtr->commandCount, 0);
    }
}

TEST_F(Compiler, AThreeHundredWordCommandUsesTheLongInvocation) {
    std::string text = "foo";
    for (int i = 1; i < 300; i++) {
        text += " a";
    }
    Bytes code = CodeOf(Compile(text));
    ASSERT_GE(code.size(), 6u);
    // The count 0x0000012C is 300, the command name included, and it no longer fits in the single
    // byte of the short invocation.
    EXPECT_EQ(Bytes(code.end() - 6, code.end()), (Bytes{0x07, 0x00, 0x00, 0x01, 0x2C, 0x00}));
    // All the arguments share one literal, so each of the 300 words takes a two-byte push. The
    // invocation adds five bytes and done adds one, 606 in all.
    EXPECT_EQ(code.size(), 300 * 2 + 5 + 1);
}

TEST_F(Compiler, AWordOfThreeHundredVariablesConcatenatesInTwoSteps) {
    std::string text = "foo ";
    for (int i = 0; i < 300; i++) {
        text += "$v";
    }
    ByteCode *codePtr = Compile(text);
    Bytes code = CodeOf(codePtr);
    // foo, then 300 times push "v" and loadStk.
    ASSERT_EQ(code.size(), 2 + 300 * 3 + 4 + 2 + 1);
    EXPECT_EQ(Bytes(code.begin() + 2, code.begin() + 5), (Bytes{0x01, 0x01, 0x10}));
    // The concatenation count is one byte, so at most 255 pieces can be joined at a time. The
    // first step turns the top 255 values into one, which leaves 45 others beside it, and the
    // second step joins those 46 (0x2E).
    EXPECT_EQ(Bytes(code.end() - 7, code.end()),
              (Bytes{0x05, 0xFF, 0x05, 0x2E, 0x06, 0x02, 0x00}));
    // All 300 pieces are on the stack above the command name before the first concatenation takes
    // place.
    EXPECT_EQ(codePtr->maxStackDepth, 301);
}

TEST_F(Compiler, WordsBecomeLiteralsConcatenationsAndSubstitutions) {
    struct Case {
        const char *script;
        Bytes code;
        std::vector<std::string> literals;
    };
    // No case runs inside a procedure, so variables are read by name and their names show up among
    // the literals. Each case is also the first command of its unit and calls an undefined
    // command, so its code is a plain invocation.
    const Case cases[] = {
        // Braces and quotes around one text keep it one literal.
        {"foo {a b} \"c\"", {0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x06, 0x03, 0x00},
         {"foo", "a b", "c"}},
        // Text and backslashes join into one literal.
        {"foo a\\x41b", {0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x00}, {"foo", "aAb"}},
        // A scalar outside a procedure is read by name.
        {"foo x$v", {0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x10, 0x05, 0x02, 0x06, 0x02, 0x00},
         {"foo", "x", "v"}},
        // An element by name: array name, element, loadArrayStk.
        {"foo $a(k)", {0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x0F, 0x06, 0x02, 0x00},
         {"foo", "a", "k"}},
        // A command substitution compiles inline; the empty one pushes "".
        {"foo [bar] []", {0x01, 0x00, 0x01, 0x01, 0x06, 0x01, 0x01, 0x02, 0x06, 0x03, 0x00},
         {"foo", "bar", ""}},
        // The empty quoted word is the empty literal.
        {"foo \"\"", {0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x00}, {"foo", ""}},
        // Expansion: the name is a plain literal and the words are counted
        // at run time.
        {"foo {*}$x", {0x64, 0x01, 0x00, 0x01, 0x01, 0x10, 0x65, 0x00, 0x00, 0x00, 0x02, 0x66, 0x00},
         {"foo", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        ByteCode *codePtr = Compile(c.script);
        EXPECT_EQ(CodeOf(codePtr), c.code);
        EXPECT_EQ(LiteralsOf(codePtr), c.literals);
    }
}

TEST_F(Compiler, ExpansionLeavesTheTrackedDepthAtOneValue) {
    Begin("foo {*}$x b");
    RuxCompileScript(interp, env.source, env.sourceLength, &env);
    // The number of words is known only at run time, so the depth after the invocation cannot
    // follow from a word count. It must still come out as the one result, or the depths of all
    // later code would be off. It is read before End, which frees the environment.
    EXPECT_EQ(env.stackDepth, 1);
    End();
}

TEST_F(Compiler, ANameAndElementInOneTextNeverMakesALocal) {
    // The braces make a(x) a single name, with no separate element. It is read by its full text
    // even inside a procedure, and no slot is made for it or for a.
    ByteCode *codePtr = Compile("foo ${a(x)}", true);
    EXPECT_EQ(proc.compiledLocalCount, 0);
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x10, 0x06, 0x02, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"foo", "a(x)"}));
}

TEST_F(Compiler, VariablesOfAProcedureUseSlotsUnlessQualified) {
    ByteCode *codePtr = Compile("foo $b $a(k) $::g", true);
    // Slot 0 goes to b and slot 1 to the array a, while ::g is qualified and stays a name. That is
    // why the literals hold k and ::g but neither b nor a. The check is fatal because the next
    // line reads through firstLocal.
    ASSERT_EQ(proc.compiledLocalCount, 2);
    EXPECT_STREQ(proc.firstLocal->name, "b");
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x0A, 0x00, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x02,
                                      0x10, 0x06, 0x04, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"foo", "k", "::g"}));
}

TEST_F(Compiler, ASlotAbove255UsesTheLongLoad) {
    std::string text = "foo";
    for (int i = 0; i <= 256; i++) {
        text += " $v" + std::to_string(i);
    }
    // Slots 0 to 255 fit in a one-byte operand and slot 256 does not, so its load takes five
    // bytes. The six bytes skipped at the end are the long invocation, needed for 258 words, and
    // done.
    Bytes code = CodeOf(Compile(text, true));
    // The last word reads slot 256.
    EXPECT_EQ(Bytes(code.end() - 11, code.end() - 6), (Bytes{0x0B, 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(Compiler, ACommandNameLiteralCachesTheCommandFound) {
    Command *cmdPtr = Define("known", nullptr);
    ByteCode *codePtr = Compile("known a");
    // Only the word in command position is resolved and given the command name type. The argument
    // stays a plain string.
    EXPECT_EQ(codePtr->literals[0]->typePtr, &ruxCmdNameType);
    EXPECT_EQ(codePtr->literals[1]->typePtr, nullptr);
    (void)cmdPtr;
}

TEST_F(Compiler, ContinuationLinesOfALiteralWordAreRecorded) {
    // The backslash, the newline and the blanks after it become one space, which gives "a b". The
    // recorded offset 2 is a position in that resulting text, just past the space, and not in the
    // source.
    ByteCode *codePtr = Compile("foo \"a\\\n  b\"");
    ASSERT_EQ(codePtr->literalCount, 2);
    EXPECT_EQ(Text(codePtr->literals[1]), "a b");
    ContLineLoc *clPtr = RuxContinuationsGet(codePtr->literals[1]);
    ASSERT_NE(clPtr, nullptr);
    EXPECT_EQ(clPtr->count, 1);
    EXPECT_EQ(clPtr->offsets[0], 2);
}

// ----------------------------------------------------------- line record

TEST_F(Compiler, WordLinesKeepOnlyWordsKnownAtCompileTime) {
    ByteCode *codePtr = Compile("foo a $b\n\nfoo {c\n} \\\nd");
    CommandLineInfo *infoPtr = LinesOf(codePtr);
    ASSERT_NE(infoPtr, nullptr);
    ASSERT_EQ(infoPtr->commandsUsed, 2);
    EXPECT_EQ(WordLines(codePtr, 0), (std::vector<int>{1, 1, -1}));
    EXPECT_EQ(WordLines(codePtr, 1), (std::vector<int>{3, 3, 5}));
    EXPECT_EQ(infoPtr->commands[1].sourceOffset, 10);
    EXPECT_EQ(infoPtr->commands[0].continuations, nullptr);
}

TEST_F(Compiler, InvocationsNameTheirCommandsWordLines) {
    ByteCode *codePtr = Compile("foo [bar]\nfoo");
    CommandLineInfo *infoPtr = LinesOf(codePtr);
    // The table is keyed by the code offset of each invocation, stored as a pointer-sized integer.
    // Offsets follow the order of the code and entries the order in which commands were begun, so
    // the nested bar is invoked first, at offset 4, but has entry 1.
    ASSERT_EQ(infoPtr->literalArgs.numEntries, 3);
    struct Key {
        int offset;
        int entry;
    };
    // foo [bar]: push foo, then bar's push and invoke at 2..5, foo's
    // invoke at 6; pop; the second foo's invoke at 11.
    for (Key k : {Key{4, 1}, Key{6, 0}, Key{11, 2}}) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->literalArgs,
                                                reinterpret_cast<char *>(static_cast<intptr_t>(k.offset)));
        ASSERT_NE(hPtr, nullptr) << k.offset;
        EXPECT_EQ(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)), k.entry);
    }
}

TEST_F(Compiler, WordsAfterANestedCommandReadTheirOwnCommandsLines) {
    // The nested bar has more words than foo; read as "the last entry", the
    // third word of foo would take bar's line 1.
    ByteCode *codePtr = Compile("foo [bar a b c] \\\n\\\n [baz]");
    CommandLineInfo *infoPtr = LinesOf(codePtr);
    ASSERT_EQ(infoPtr->commandsUsed, 3);
    EXPECT_EQ(WordLines(codePtr, 0), (std::vector<int>{1, -1, -1}));
    EXPECT_EQ(WordLines(codePtr, 1), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(WordLines(codePtr, 2), (std::vector<int>{3}));
}

TEST_F(Compiler, ACompileProcedureReadsWordLinesThroughItsOwnEntry) {
    Define("outer", OuterProc);
    ByteCode *codePtr = Compile("outer [bar a b c]\\\n [baz] \\\n\\\n[qux]");
    CommandLineInfo *infoPtr = LinesOf(codePtr);
    ASSERT_EQ(infoPtr->commandsUsed, 4);
    EXPECT_EQ(WordLines(codePtr, 2), (std::vector<int>{2}));
    EXPECT_EQ(WordLines(codePtr, 3), (std::vector<int>{4}));
}

// --------------------------------------------------------- syntax errors

TEST_F(Compiler, ASyntaxErrorBecomesCodeThatRaisesItAfterTheCommandsBefore) {
    // Takes the expected code of set from the compiler itself, so the test does not depend on how
    // set is compiled. The code that raises the error must follow it directly, with nothing in
    // between.
    Bytes first = CodeAlone("set a 1");
    ByteCode *codePtr = Compile("set a 1; set b {x");
    Bytes code = CodeOf(codePtr);
    // The message and the options dictionary are the last two literals added, so their indexes are
    // counted from the end and hold whatever literals set needs.
    int message = codePtr->literalCount - 2;
    int options = codePtr->literalCount - 1;
    Bytes raise{0x01, static_cast<unsigned char>(message), 0x01, static_cast<unsigned char>(options),
                0x7D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(code, Concat(first, raise));
    EXPECT_EQ(Text(codePtr->literals[message]), "missing close-brace");
    // The command that failed to parse gets no entry in the command map.
    EXPECT_EQ(codePtr->commandCount, 1);
    // The compiled source ends after "set a 1;", which is 8 characters, and leaves out the broken
    // command.
    EXPECT_EQ(codePtr->sourceLength, 8);

    Rux_Obj *opts = codePtr->literals[options];
    struct Entry {
        const char *key;
        const char *value;
    };
    for (Entry e : {Entry{"-code", "1"}, Entry{"-level", "0"}, Entry{"-errorcode", "NONE"},
                    Entry{"-errorline", "1"},
                    Entry{"-errorinfo", "missing close-brace\n    while executing\n\"set b {x\""}}) {
        Value key(e.key);
        Rux_Obj *valuePtr = nullptr;
        ASSERT_EQ(Rux_DictObjGet(nullptr, opts, key, &valuePtr), RUX_OK);
        ASSERT_NE(valuePtr, nullptr) << e.key;
        EXPECT_EQ(Text(valuePtr), e.value);
    }
    // Looking up a missing key succeeds and yields a null value, so the null is what shows that
    // the dictionary has no -errorstack.
    Value stackKey("-errorstack");
    Rux_Obj *valuePtr = nullptr;
    ASSERT_EQ(Rux_DictObjGet(nullptr, opts, stackKey, &valuePtr), RUX_OK);
    EXPECT_EQ(valuePtr, nullptr);

    // Compiling never fails, so the interpreter keeps nothing of the error.
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "");
    EXPECT_EQ(iPtr->errorInfo, nullptr);
}

TEST_F(Compiler, ASyntaxErrorInsideBracketsBreaksTheWholeCommand) {
    ByteCode *codePtr = Compile("foo [bar \"x]");
    // The parser reads a whole command, brackets included, before any code is emitted for it.
    // Hence foo leaves neither a command nor a literal, the message is literal 0, and the error
    // information quotes the outer command.
    EXPECT_EQ(codePtr->commandCount, 0);
    EXPECT_EQ(Text(codePtr->literals[0]), "missing \"");
    Rux_Obj *opts = codePtr->literals[codePtr->literalCount - 1];
    Value key("-errorinfo");
    Rux_Obj *valuePtr = nullptr;
    ASSERT_EQ(Rux_DictObjGet(nullptr, opts, key, &valuePtr), RUX_OK);
    ASSERT_NE(valuePtr, nullptr);
    EXPECT_EQ(Text(valuePtr), "missing \"\n    while executing\n\"foo [bar \"x]\"");
}

// -------------------------------------------------- compile-procedure contract

TEST_F(Compiler, AnAcceptedCommandIsAnnouncedByAPatchedStartCommand) {
    Define("acc", AcceptProc);
    ByteCode *codePtr = Compile("x; acc");
    EXPECT_EQ(acceptCalls, 1);
    // The startCommand operands are a code length of 11 and a command count of 1. The length
    // covers the nine bytes of startCommand itself and the two of the push, so it can be filled in
    // only once acc has been compiled. The map shows the same 11 bytes at offset 5.
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x06, 0x01, 0x03, 0x69, 0x00, 0x00, 0x00, 0x0B,
                                      0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"x", "ok"}));
    EXPECT_EQ(MapOf(codePtr), (std::vector<Location>{{0, 5, 0, 1}, {5, 11, 3, 3}}));
}

TEST_F(Compiler, TheFirstCommandOfAUnitNeedsNoStartCommand) {
    Define("acc", AcceptProc);
    ByteCode *codePtr = Compile("acc; x");
    // Here acc takes just its push and the pop after it. The x that follows is invoked generically
    // and gets no startCommand either.
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x03, 0x01, 0x01, 0x06, 0x01, 0x00}));
    EXPECT_EQ(MapOf(codePtr), (std::vector<Location>{{0, 3, 0, 3}, {3, 4, 5, 1}}));
}

TEST_F(Compiler, ADeclineAfterEmittingLeavesNoTraceButItsLiteral) {
    Define("dec", DeclineProc);
    // DeclineProc adds junk and y to the literals before it declines. Its code is thrown away but
    // the literals remain, so the generic invocation adds dec as literal 3 and finds y again at
    // index 2. In the map dec has eight bytes at 5, which contain the four bytes of y at 7.
    ByteCode *codePtr = Compile("x; dec [y]");
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x06, 0x01, 0x03, 0x01, 0x03, 0x01, 0x02, 0x06,
                                      0x01, 0x06, 0x02, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"x", "junk", "y", "dec"}));
    EXPECT_EQ(MapOf(codePtr),
              (std::vector<Location>{{0, 5, 0, 1}, {5, 8, 3, 7}, {7, 4, 8, 1}}));
    // The range of the discarded code is gone with it.
    EXPECT_EQ(codePtr->rangeCount, 0);
    EXPECT_EQ(codePtr->maxStackDepth, 2);

    // y compiled inside the declined code left a line entry; only the
    // invocations that remain name their commands.
    CommandLineInfo *infoPtr = LinesOf(codePtr);
    // The four entries are x, dec, the y compiled inside the discarded code, and the y compiled
    // again as a word of the generic invocation.
    EXPECT_EQ(infoPtr->commandsUsed, 4);
    EXPECT_EQ(infoPtr->literalArgs.numEntries, 3);
}

TEST_F(Compiler, ADeclinedCommandLeavesTheTrackedDepthAsItWas) {
    Define("dec", DeclineProc);
    Begin("dec a");
    RuxCompileScript(interp, env.source, env.sourceLength, &env);
    // The discarded code had pushed two values and opened a range. Only the one result of the
    // generic invocation may count here, and the open range must no longer add to exceptDepth.
    EXPECT_EQ(env.stackDepth, 1);
    EXPECT_EQ(env.exceptDepth, 0);
    End();
}

struct NestedCase {
    const char *script;
    Bytes code;
};

TEST_F(Compiler, ANestedCommandThatStartsAnInlineCommandSharesItsStartCommand) {
    Define("outer", OuterProc);
    Define("acc", AcceptProc);
    Define("dec", DeclineProc);
    Define("none", DeclineAtOnceProc);
    // The leading x keeps outer from being the first command of the unit, which would remove the
    // startCommand under test. In the last case the outer length 0x18 is 24: nine bytes of
    // startCommand, two to push dec, the eleven bytes of acc with its own startCommand, and two
    // for the invocation.
    const NestedCase cases[] = {
        // acc is the first code of outer: counted in outer's startCommand.
        {"x; outer [acc]",
         {0x01, 0x00, 0x06, 0x01, 0x03, 0x69, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x01,
          0x01, 0x00}},
        // dec emits and declines: its count is taken back.
        {"x; outer [dec]",
         {0x01, 0x00, 0x06, 0x01, 0x03, 0x69, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x01,
          0x02, 0x06, 0x01, 0x00}},
        // none declines at once.
        {"x; outer [none]",
         {0x01, 0x00, 0x06, 0x01, 0x03, 0x69, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x01,
          0x01, 0x06, 0x01, 0x00}},
        // acc shared the count inside dec's discarded code; compiled again
        // inside the generic dec it has a startCommand of its own.
        {"x; outer [dec [acc]]",
         {0x01, 0x00, 0x06, 0x01, 0x03, 0x69, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x01,
          0x03, 0x69, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x06, 0x02, 0x00}},
    };
    for (const NestedCase &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(CodeOf(Compile(c.script)), c.code);
    }
}

TEST_F(Compiler, SomeCommandsAreAlwaysInvokedGenerically) {
    Command *accPtr = Define("acc", AcceptProc);
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "ns", nullptr, nullptr);
    Define("ns::acc", AcceptProc);

    struct Case {
        const char *what;
        const char *script;
        void (*before)(Command *, Rux_Namespace *, Interp *);
        void (*after)(Command *, Rux_Namespace *, Interp *);
    };
    // Each row blocks inline compilation in one way. The first three set a flag before compiling
    // and clear it afterwards, so no row affects the next. The others need no flag: they expand a
    // word, or their command name is not plain text, even where its escape yields acc.
    const Case cases[] = {
        {"traced", "acc a", [](Command *c, Rux_Namespace *, Interp *) { c->flags |= COMMAND_HAS_EXEC_TRACES; },
         [](Command *c, Rux_Namespace *, Interp *) { c->flags &= ~COMMAND_HAS_EXEC_TRACES; }},
        {"namespace flag", "ns::acc a",
         [](Command *, Rux_Namespace *n, Interp *) {
             reinterpret_cast<Namespace *>(n)->flags |= NS_NO_INLINE_COMPILE;
         },
         [](Command *, Rux_Namespace *n, Interp *) {
             reinterpret_cast<Namespace *>(n)->flags &= ~NS_NO_INLINE_COMPILE;
         }},
        {"interpreter flag", "acc a",
         [](Command *, Rux_Namespace *, Interp *i) { i->flags |= NO_INLINE_COMPILE; },
         [](Command *, Rux_Namespace *, Interp *i) { i->flags &= ~NO_INLINE_COMPILE; }},
        {"expanded word", "acc {*}$a", nullptr, nullptr},
        {"substituted name", "\\x61cc a", nullptr, nullptr},
        {"name from a variable", "$c a", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before != nullptr) {
            c.before(accPtr, nsPtr, iPtr);
        }
        Bytes code = CodeOf(Compile(c.script));
        if (c.after != nullptr) {
            c.after(accPtr, nsPtr, iPtr);
        }
        EXPECT_EQ(acceptCalls, 0);
        ASSERT_GE(code.size(), 3u);
        // The invocation is the last instruction before done. The expanded form has no operand and
        // sits two bytes from the end, while the short form has a one-byte count and sits three
        // from the end.
        bool invoked = code[code.size() - 2] == INST_INVOKE_EXPANDED ||
                       code[code.size() - 3] == INST_INVOKE_STK1;
        EXPECT_TRUE(invoked);
    }
    // With the flags cleared again, the same command compiles inline. This shows that the zero
    // counts above came from the conditions tested and not from a command that could never be
    // inlined.
    Compile("acc a");
    EXPECT_EQ(acceptCalls, 1);
}

TEST_F(Compiler, TheNoOpProcedureRunsOnlyTheSubstitutionsOfItsWords) {
    Define("noop", RuxCompileNoOp);
    // The plain word a emits nothing at all. The command and the variable are evaluated, as they
    // may have effects or fail, and each value is popped at once, so the depth stays at 1 until
    // the empty result is pushed.
    ByteCode *codePtr = Compile("noop a [y] $z");
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x06, 0x01, 0x03, 0x01, 0x01, 0x10, 0x03, 0x01,
                                      0x02, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"y", "z", ""}));
    EXPECT_EQ(codePtr->maxStackDepth, 1);
}

// ------------------------------------------------------------ word helpers

TEST_F(Compiler, CommandWordsCompileInlineWhenTheyAreOneText) {
    // The braced word is fixed text and is compiled as a script in place. The quoted one contains
    // a variable, so its text is built by concatenation and evaluated at run time. Its piece "foo
    // " keeps the trailing space and is therefore a different literal from foo.
    Begin("w {foo a} \"foo $x\"");
    Rux_Parse parse;
    Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
    RuxCompileCmdWord(interp, wordPtr + 1, wordPtr->componentCount, &env);
    wordPtr = RuxTokenAfter(wordPtr);
    RuxCompileCmdWord(interp, wordPtr + 1, wordPtr->componentCount, &env);
    Rux_FreeParse(&parse);
    ByteCode *codePtr = End();
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x01, 0x02, 0x01, 0x03,
                                      0x10, 0x05, 0x02, 0x08, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"foo", "a", "foo ", "x"}));
}

TEST_F(Compiler, ExpressionWordsAreJoinedWithSpacesAndEvaluatedAtRunTime) {
    Begin("expr 1 +$x 2");
    Rux_Parse parse;
    Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
    RuxCompileExprWords(interp, wordPtr, 3, &env);
    Rux_FreeParse(&parse);
    ByteCode *codePtr = End();
    // Three words and the two spaces between them make five pieces for the last concatenation. The
    // middle word is first joined from + and the value of x, so that it counts as one piece. Both
    // spaces use literal 1.
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x10, 0x05,
                                      0x02, 0x01, 0x01, 0x01, 0x04, 0x05, 0x05, 0x09, 0x00}));
    EXPECT_EQ(LiteralsOf(codePtr), (std::vector<std::string>{"1", " ", "+", "x", "2"}));
}

TEST_F(Compiler, ASingleExpressionWordIsCompiledInline) {
    Begin("expr {$x}");
    Rux_Parse parse;
    Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
    RuxCompileExprWords(interp, wordPtr, 1, &env);
    Rux_FreeParse(&parse);
    ByteCode *codePtr = End();
    Bytes code = CodeOf(codePtr);
    ASSERT_GE(code.size(), 2u);
    // The exact code is up to the expression compiler, so the test checks only that the expression
    // is not left to run time: no evaluating instruction before done, and no literal that holds
    // its source text.
    EXPECT_NE(code[code.size() - 2], INST_EXPR_STK);
    for (const std::string &literal : LiteralsOf(codePtr)) {
        EXPECT_NE(literal, "$x");
    }
}

TEST_F(Compiler, AWordIsKnownAtCompileTimeWhenItsTextFixesIt) {
    struct Case {
        const char *word;
        int known;
        const char *value;
    };
    const Case cases[] = {
        {"abc", 1, "abc"},       {"{a $b}", 1, "a $b"}, {"\"a\\tb\"", 1, "a\tb"},
        {"a\\x41", 1, "aA"},     {"a$b", 0, ""},        {"\"[x]\"", 0, ""},
        {"{*}$x", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Has to outlive the parse, because the tokens point into this string.
        std::string text = std::string("w ") + c.word;
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseCommand(interp, text.c_str(), -1, 0, &parse), RUX_OK);
        Rux_Token *wordPtr = RuxTokenAfter(parse.tokens);
        Value value(Rux_NewObj());
        // The value is optional, so the answer must be the same with and without one. In the cases
        // where the word is not known, the value passed in keeps its empty text.
        EXPECT_EQ(RuxWordKnownAtCompileTime(wordPtr, nullptr), c.known);
        EXPECT_EQ(RuxWordKnownAtCompileTime(wordPtr, value), c.known);
        EXPECT_EQ(Text(value), c.value);
        Rux_FreeParse(&parse);
    }
}

TEST_F(Compiler, AnUnknownTokenTypePanics) {
    Begin("");
    Rux_Token bad{RUX_TOKEN_OPERATOR, "+", 1, 0};
    // The death test runs the statement in a child process, so this process carries on with the
    // environment still open and TearDown frees it. The text is a regular expression, which is why
    // the plus sign is escaped.
    EXPECT_DEATH(RuxCompileTokens(interp, &bad, 1, &env),
                 "Unexpected token type in RuxCompileTokens: 128; \\+");
}

// ------------------------------------------------------------- PushVarName

struct VarNameCase {
    const char *word;
    bool inProcedure;
    int flags;
    // In the table, a slot of -1 means that the name is not addressed as a local and is pushed
    // instead. When scalar is 0 an element is pushed as well, after the array name if there is no
    // slot. When simple is 0 the word could not be split into its parts, and its whole value is
    // pushed as the name.
    int slot, simple, scalar;
    Bytes code; // before done
    std::vector<std::string> literals;
};

TEST_F(Compiler, PushVarNameSortsWordsIntoTheirShapes) {
    // An element is recognised only when the closing parenthesis ends the word. In a($i)y it does
    // not, so the name is built from three pieces and no local a is made, which leaves slot 0 to
    // i. In a($i) the array takes slot 0 first and i gets slot 1.
    const VarNameCase cases[] = {
        {"a", true, 0, 0, 1, 1, {}, {}},
        {"::x", true, 0, -1, 1, 1, {0x01, 0x00}, {"::x"}},
        {"a", false, 0, -1, 1, 1, {0x01, 0x00}, {"a"}},
        {"a(b)", true, 0, 0, 1, 0, {0x01, 0x00}, {"b"}},
        {"a(b)", false, 0, -1, 1, 0, {0x01, 0x00, 0x01, 0x01}, {"a", "b"}},
        {"a()", true, 0, 0, 1, 0, {0x01, 0x00}, {""}},
        {"a)", true, 0, 0, 1, 1, {}, {}},
        {"a(b(c))", true, 0, 0, 1, 0, {0x01, 0x00}, {"b(c)"}},
        {"{a(b)}", true, 0, -1, 0, 1, {0x01, 0x00}, {"a(b)"}},
        {"\"a(b)\"", true, 0, 0, 1, 0, {0x01, 0x00}, {"b"}},
        // a has slot 0, the element variable i slot 1.
        {"a($i)", true, 0, 0, 1, 0, {0x0A, 0x01}, {}},
        {"a(x$i)", true, 0, 0, 1, 0, {0x01, 0x00, 0x0A, 0x01, 0x05, 0x02}, {"x"}},
        {"a($i)y", true, 0, -1, 0, 1, {0x01, 0x00, 0x0A, 0x00, 0x01, 0x01, 0x05, 0x03},
         {"a(", ")y"}},
        {"a($i,y)", true, 0, 0, 1, 0, {0x0A, 0x01, 0x01, 0x00, 0x05, 0x02}, {",y"}},
        {"$n", true, 0, -1, 0, 1, {0x0A, 0x00}, {}},
    };
    for (const VarNameCase &c : cases) {
        SCOPED_TRACE(c.word);
        FreeLocals();
        Begin(std::string("set ") + c.word, c.inProcedure);
        Rux_Parse parse;
        Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
        // No case expects -7, so an output that PushVarName fails to set shows up as a mismatch.
        int slot = -7, simple = -7, scalar = -7;
        // The components follow the word token directly, so this index is the last one. Its length
        // must be the same after the call, because the tokens belong to the caller's parse and may
        // be read again.
        int lastLength = wordPtr[wordPtr->componentCount].length;
        EXPECT_EQ(PushVarName(interp, wordPtr, &env, c.flags, &slot, &simple, &scalar, 1, nullptr),
                  0);
        EXPECT_EQ(wordPtr[wordPtr->componentCount].length, lastLength);
        Rux_FreeParse(&parse);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(simple, c.simple);
        EXPECT_EQ(scalar, c.scalar);
        ByteCode *codePtr = End();
        Bytes code = CodeOf(codePtr);
        code.pop_back();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(LiteralsOf(codePtr), c.literals);
    }
}

TEST_F(Compiler, PushVarNameAddressesLargeSlotsByNameWhenAsked) {
    Begin("", true);
    // Fills slots 0 to 299 in a compilation of its own. The locals stay in proc, so v299 already
    // has slot 299 when the loop below compiles with it.
    for (int i = 0; i < 300; i++) {
        std::string name = "v" + std::to_string(i);
        RuxFindCompiledLocal(name.c_str(), -1, 1, &env);
    }
    End();
    for (int flags : {0, RUX_NO_LARGE_INDEX}) {
        SCOPED_TRACE(flags);
        Begin("set v299", true);
        Rux_Parse parse;
        Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
        int slot, simple, scalar;
        PushVarName(interp, wordPtr, &env, flags, &slot, &simple, &scalar, 1, nullptr);
        Rux_FreeParse(&parse);
        ByteCode *codePtr = End();
        // Slot 299 does not fit in one byte. With RUX_NO_LARGE_INDEX the variable is therefore
        // reported as having no slot and its name is pushed, while without the flag the slot is
        // returned and nothing is pushed.
        EXPECT_EQ(slot, flags == 0 ? 299 : -1);
        EXPECT_EQ(LiteralsOf(codePtr),
                  flags == 0 ? std::vector<std::string>{} : std::vector<std::string>{"v299"});
    }
}

// -------------------------------------------------------- IndexTailVarIfKnown

TEST_F(Compiler, IndexTailVarIfKnownFindsTheSlotOfAQualifiedNamesTail) {
    struct Case {
        const char *word;
        bool inProcedure;
        int slot;
        const char *local; // the name of that slot
    };
    // The tail is what follows the last double colon, so ns:: has an empty tail, which still gets
    // a slot, and the single colon in b:c is part of the name. Array elements, names known only at
    // run time and code outside a procedure all give -1.
    const Case cases[] = {
        {"x", true, 0, "x"},           {"::ns::x", true, 0, "x"}, {"ns::", true, 0, ""},
        {"a::b:c", true, 0, "b:c"},    {"a(b)", true, -1, nullptr}, {"$x", true, -1, nullptr},
        {"{::y}", true, 0, "y"},       {"x", false, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        FreeLocals();
        Begin(std::string("variable ") + c.word, c.inProcedure);
        Rux_Parse parse;
        Rux_Token *wordPtr = RuxTokenAfter(ParseFirst(&parse));
        EXPECT_EQ(IndexTailVarIfKnown(interp, wordPtr, &env), c.slot);
        Rux_FreeParse(&parse);
        End();
        if (c.local != nullptr) {
            ASSERT_EQ(proc.compiledLocalCount, 1);
            EXPECT_STREQ(proc.firstLocal->name, c.local);
        } else {
            // A word that is turned down must not leave a local behind, as that would shift the
            // slots of the variables that follow.
            EXPECT_EQ(proc.compiledLocalCount, 0);
        }
    }
}

// ------------------------------------------------------ return instructions

TEST_F(Compiler, CompileReturnInternalPushesItsOptionsUnshared) {
    Begin("");
    Rux_Obj *optsPtr = Rux_NewStringObj("-code 2", -1);
    // Puts a literal with the same text into the table first. If the options were pushed through
    // the shared literals, they would reuse this one, and the checks on the two literals below
    // would fail.
    RuxPushLiteral(&env, "-code 2", 7);
    CompileReturnInternal(&env, INST_RETURN_IMM, 2, 1, optsPtr);
    EXPECT_EQ(env.stackDepth, 1);
    ByteCode *codePtr = End();
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x62, 0x00, 0x00, 0x00, 0x02, 0x00,
                                      0x00, 0x00, 0x01, 0x00}));
    ASSERT_EQ(codePtr->literalCount, 2);
    EXPECT_EQ(codePtr->literals[1], optsPtr);
    EXPECT_NE(codePtr->literals[0], optsPtr);
    // The compiled code holds the only reference to the options, so the value is released together
    // with the code.
    EXPECT_EQ(optsPtr->refCount, 1);
}

// ---------------------------------------------------------- bytecode values

TEST_F(Compiler, ABytecodeValueCompilesOnConversionAndCopiesOnlyItsText) {
    Value scriptValue("foo a");
    // Compiling needs an interpreter. Without one the conversion fails and the value keeps its
    // plain string form.
    EXPECT_EQ(Rux_ConvertToType(nullptr, scriptValue, &ruxByteCodeType), RUX_ERROR);
    EXPECT_EQ(scriptValue->typePtr, nullptr);

    ASSERT_EQ(Rux_ConvertToType(interp, scriptValue, &ruxByteCodeType), RUX_OK);
    ASSERT_EQ(scriptValue->typePtr, &ruxByteCodeType);
    auto *codePtr = static_cast<ByteCode *>(scriptValue->internalRep.twoPtrValue.ptr1);
    EXPECT_EQ(codePtr->refCount, 1);
    EXPECT_EQ(CodeOf(codePtr), (Bytes{0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x00}));

    Value copy(Rux_DuplicateObj(scriptValue));
    // The duplicate takes over the text alone, so it would have to be compiled again, and the
    // reference count of the original code does not depend on copies.
    EXPECT_EQ(copy->typePtr, nullptr);
    EXPECT_EQ(Text(copy), "foo a");

    // A holder of its own keeps the code alive past the value's form.
    codePtr->refCount++;
    // Calls the type's own release function, which gives up the value's reference and clears
    // typePtr. Of the two references one remains, so the code and its literals can still be read.
    scriptValue->typePtr->freeIntRepProc(scriptValue);
    EXPECT_EQ(scriptValue->typePtr, nullptr);
    EXPECT_EQ(codePtr->refCount, 1);
    EXPECT_EQ(Text(codePtr->literals[0]), "foo");
    // The value no longer refers to the code, so the reference taken above is the last one and the
    // code has to be released by hand.
    RuxCleanupByteCode(codePtr);
}

// ---------------------------------------------------- running the code

TEST_F(Compiler, ASyntaxErrorIsRaisedWhenRunAfterTheCommandsBeforeIt) {
    // The whole script is compiled before any of it runs, yet set a 1 still takes effect, because
    // the syntax error is raised by code placed after it. The error information seen by the script
    // is the text stored at compile time.
    EXPECT_EQ(Run("set a 1; set b {x"), RUX_ERROR);
    EXPECT_EQ(Result(), "missing close-brace");
    const char *a = Rux_GetVar(interp, "a", RUX_GLOBAL_ONLY);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "1");
    EXPECT_EQ(Rux_GetVar(interp, "b", RUX_GLOBAL_ONLY), nullptr);
    const char *info = Rux_GetVar(interp, "errorInfo", RUX_GLOBAL_ONLY);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info, "missing close-brace\n    while executing\n\"set b {x\"");
}

TEST_F(Compiler, InlineAndDeclinedCommandsRunWithTheirResults) {
    Define("echo", nullptr, EchoCommand);
    Define("acc", AcceptProc);
    // As dec always declines, its implementation is what runs. The echo nested in its argument is
    // compiled twice, but the first copy is discarded, so the result is that of a single generic
    // call.
    Define("dec", DeclineProc, EchoCommand);
    Define("outer", OuterProc);
    struct Case {
        const char *script;
        const char *result;
    };
    // The leading commands keep the tested one from being the first of its unit, so inlined
    // commands run behind a startCommand. In the outer case the value of the first argument is
    // popped and z remains. The empty script gives the empty string.
    const Case cases[] = {
        {"echo a; echo b [echo c d]", "b c d"},
        {"echo a; acc", "ok"},
        {"echo x; dec [echo a] b", "a b"},
        {"echo x; outer [dec [acc]] [echo z]", "z"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), RUX_OK) << Result();
        EXPECT_EQ(Result(), c.result);
    }
}

} // namespace
