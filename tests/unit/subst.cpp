// subst.cpp - subst's options, the code a text compiles to, the "substcode"
// cache in the value, and what break, continue, return and errors inside a
// command substitution do to the result.
#include "bytecode/ruxCompile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Tests subst in stages: option words become flag bits, CompileSubstObj turns text and flags into
// byte code, RuxCompileSubstCmd emits such code inline for a script, and Rux_SubstObj runs it.
// Code is compared byte by byte with instruction lists written out here. The compiled form lives
// in the value itself, with the ByteCode in one pointer and the flags in the other, and the
// helpers read both directly. Cache tests compare ByteCode addresses, so they hold the old form
// while the value is compiled again.
extern "C" CompileProc RuxCompileSubstCmd;

namespace {

using testsupport::I;
using testsupport::TestInterp;
using testsupport::Text;
using testsupport::Value;
using Bytes = std::vector<unsigned char>;

Bytes CodeOf(const ByteCode *codePtr) {
    return Bytes(codePtr->code, codePtr->code + codePtr->codeLength);
}

// Keeps the literals in index order, so a position in the list is the operand of the INST_PUSH1
// that pushes it.
std::vector<std::string> LiteralsOf(const ByteCode *codePtr) {
    std::vector<std::string> texts;
    for (int i = 0; i < codePtr->literalCount; i++) {
        texts.push_back(Text(codePtr->literals[i]));
    }
    return texts;
}

// Does not look at typePtr, so call it just after a compile has left its form in the value. The
// pointer is borrowed; the reference belongs to the value.
ByteCode *FormOf(Rux_Obj *objPtr) {
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// The flags are stored in the pointer field as a plain integer, hence the cast through intptr_t.
// Nothing is pointed to.
int FlagsOf(Rux_Obj *objPtr) {
    return static_cast<int>(reinterpret_cast<intptr_t>(objPtr->internalRep.twoPtrValue.ptr2));
}

// Keeps a ByteCode alive after its value lets go, so that a recompiled form
// cannot land at the same address and pass for the old one.
class HeldCode {
public:
    // Takes a reference of its own: the count is 2 while the value still caches this code and 1
    // once the value has moved on.
    explicit HeldCode(ByteCode *codePtr) : codePtr_(codePtr) { codePtr_->refCount++; }
    ~HeldCode() {
        // Frees the code when this was the last reference, which happens when the value was
        // recompiled in the meantime.
        if (--codePtr_->refCount <= 0) {
            RuxCleanupByteCode(codePtr_);
        }
    }
    // A copy would give back a reference it had not taken, so copying is ruled out.
    HeldCode(const HeldCode &) = delete;
    HeldCode &operator=(const HeldCode &) = delete;
    ByteCode *get() const { return codePtr_; }

private:
    ByteCode *codePtr_;
};

// Each constant clears one bit and leaves the other two kinds of substitution on. Clearing two, as
// "-nob -nov" does, leaves RUX_SUBST_COMMANDS alone.
constexpr int kNoCommands = RUX_SUBST_ALL & ~RUX_SUBST_COMMANDS;
constexpr int kNoVariables = RUX_SUBST_ALL & ~RUX_SUBST_VARIABLES;
constexpr int kNoBackslashes = RUX_SUBST_ALL & ~RUX_SUBST_BACKSLASHES;

// --------------------------------------------------------------- options

struct OptionCase {
    std::vector<const char *> words;
    int flags;
};

// Options just clear bits from the full set, so their order does not matter and a repeated one
// changes nothing. All three together give 0.
const OptionCase kOptions[] = {
    {{}, RUX_SUBST_ALL},
    {{"-nobackslashes"}, kNoBackslashes},
    {{"-nocommands"}, kNoCommands},
    {{"-novariables"}, kNoVariables},
    {{"-nob", "-nov"}, RUX_SUBST_COMMANDS},
    {{"-noc", "-noc", "-noc"}, kNoCommands},
    {{"-nov", "-noc", "-nob"}, 0},
};

TEST(SubstOptions, EachOptionClearsItsSubstitutionAndPrefixesAndRepeatsAreAccepted) {
    TestInterp interp;
    for (const OptionCase &c : kOptions) {
        std::vector<Rux_Obj *> words;
        for (const char *w : c.words) {
            words.push_back(Rux_NewStringObj(w, -1));
            // A new value starts with a count of zero. This reference keeps it alive through the
            // call and lets the loop below free it.
            Rux_IncrRefCount(words.back());
        }
        // No combination of options gives -1, so the comparison also shows that the result was
        // written.
        int flags = -1;
        EXPECT_EQ(RuxSubstOptions(interp, static_cast<int>(words.size()), words.data(), &flags),
                  RUX_OK);
        EXPECT_EQ(flags, c.flags) << c.words.size() << " words";
        for (Rux_Obj *w : words) {
            Rux_DecrRefCount(w);
        }
    }
}

TEST(SubstOptions, UnknownAndAmbiguousWordsFailWithTheLookupMessage) {
    TestInterp interp;
    struct Case {
        const char *word;
        const char *message;
    };
    // "-no" begins all three options and is therefore ambiguous; one letter more, as in "-nob", is
    // enough to choose.
    const Case cases[] = {
        {"-bogus", "bad switch \"-bogus\": must be -nobackslashes, -nocommands, or -novariables"},
        {"-no", "ambiguous switch \"-no\": must be -nobackslashes, -nocommands, or -novariables"},
        {"text", "bad switch \"text\": must be -nobackslashes, -nocommands, or -novariables"},
    };
    for (const Case &c : cases) {
        Value word(c.word);
        Rux_Obj *words[] = {word};
        int flags = -1;
        EXPECT_EQ(RuxSubstOptions(interp, 1, words, &flags), RUX_ERROR);
        EXPECT_EQ(interp.Result(), c.message);
        // A failed call leaves the caller's flags as they were.
        EXPECT_EQ(flags, -1);
    }
    // The compile procedure asks without an interpreter.
    Value word("-bogus");
    Rux_Obj *words[] = {word};
    int flags = -1;
    EXPECT_EQ(RuxSubstOptions(nullptr, 1, words, &flags), RUX_ERROR);
}

TEST(SubstCommand, ArgumentErrorsAreReportedBeforeAnythingIsSubstituted) {
    TestInterp interp;
    struct Case {
        const char *script;
        const char *message;
        const char *errorCode;
    };
    // The last word is the text and the words before it are options, so "subst" alone already
    // fails on its word count. A valid first option does not hide a wrong second one, and the
    // error code carries the word as typed.
    const Case cases[] = {
        {"subst", "wrong # args: should be \"subst ?-nobackslashes? ?-nocommands? ?-novariables? "
                  "string\"",
         "RUX WRONGARGS"},
        {"subst -bogus abc",
         "bad switch \"-bogus\": must be -nobackslashes, -nocommands, or -novariables",
         "RUX LOOKUP INDEX switch -bogus"},
        {"subst -nocommands -x abc",
         "bad switch \"-x\": must be -nobackslashes, -nocommands, or -novariables",
         "RUX LOOKUP INDEX switch -x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rux_Eval(interp, c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
    }
}

// ------------------------------------------------------- compiled pieces

struct PieceCase {
    const char *text;
    int flags;
    Bytes code;
    std::vector<std::string> literals;
};

// INST_PUSH1 n pushes literal n, and INST_CONCAT1 n joins the top n values into one. "a\\tb" gives
// three pieces, so three pushes and a join of 3, while a single piece needs no join. Empty text
// still pushes "" so that there is a result. A switched-off "[" or "$" becomes a literal piece of
// its own.
const PieceCase kPieces[] = {
    {"", RUX_SUBST_ALL, {INST_PUSH1, 0, INST_DONE}, {""}},
    {"abc", RUX_SUBST_ALL, {INST_PUSH1, 0, INST_DONE}, {"abc"}},
    {"a\\tb", RUX_SUBST_ALL,
     {INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_CONCAT1, 3, INST_DONE},
     {"a", "\t", "b"}},
    // The same text twice is one literal.
    {"x\\ty\\tx", RUX_SUBST_ALL,
     {INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_PUSH1, 1, INST_PUSH1, 0, INST_CONCAT1, 5,
      INST_DONE},
     {"x", "\t", "y"}},
    {"[x]", kNoCommands, {INST_PUSH1, 0, INST_PUSH1, 1, INST_CONCAT1, 2, INST_DONE}, {"[", "x]"}},
    {"$x", kNoVariables, {INST_PUSH1, 0, INST_PUSH1, 1, INST_CONCAT1, 2, INST_DONE}, {"$", "x"}},
    {"\\n$y", RUX_SUBST_COMMANDS,
     {INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_PUSH1, 3, INST_CONCAT1, 4, INST_DONE},
     {"\\", "n", "$", "y"}},
};

TEST(SubstCompile, TextAndBackslashPiecesArePushedAsLiteralsAndJoined) {
    TestInterp interp;
    for (const PieceCase &c : kPieces) {
        SCOPED_TRACE(c.text);
        Value text(c.text);
        ByteCode *codePtr = CompileSubstObj(interp, text, c.flags);
        EXPECT_EQ(CodeOf(codePtr), c.code);
        EXPECT_EQ(LiteralsOf(codePtr), c.literals);
        // Text and backslash pieces cannot raise anything at run time, so they need no catch
        // range.
        EXPECT_EQ(codePtr->rangeCount, 0);
        EXPECT_EQ(codePtr->maxExceptDepth, 0);
        EXPECT_EQ(codePtr->auxCount, 0);
    }
}

TEST(SubstCompile, MoreThan255PiecesAreJoinedInGroupsOf255) {
    TestInterp interp;
    std::string text;
    // Each \\t is a piece of its own and all share literal 0. The count in INST_CONCAT1 is one
    // byte, so a single join takes 255 values at most.
    for (int i = 0; i < 300; i++) {
        text += "\\t";
    }
    Value value(text);
    ByteCode *codePtr = CompileSubstObj(interp, value, RUX_SUBST_ALL);
    Bytes expected;
    for (int i = 0; i < 300; i++) {
        expected.insert(expected.end(), {INST_PUSH1, 0});
    }
    // Each group leaves one value behind, so it absorbs 254 pieces.
    expected.insert(expected.end(), {INST_CONCAT1, 255, INST_CONCAT1, 46, INST_DONE});
    EXPECT_EQ(CodeOf(codePtr), expected);
    // All pushes come before the first join, so the depth reaches 300. The first join then leaves
    // 300 - 255 + 1 = 46 values for the second.
    EXPECT_EQ(codePtr->maxStackDepth, 300);
}

TEST(SubstCompile, TheStackDepthEndsOneAboveItsStart) {
    TestInterp interp;
    CompileEnv env;
    RuxInitCompileEnv(interp, &env, "", 0, nullptr, 0);
    // Plays three values already on the stack. Three pushes raise the depth to 6 and the join
    // brings it down to 4, so the compile has to count from where it starts and not from zero.
    env.stackDepth = 3;
    env.maxStackDepth = 3;
    RuxSubstCompile(interp, "a\\tb", 4, RUX_SUBST_ALL, 1, &env);
    EXPECT_EQ(env.stackDepth, 4);
    EXPECT_EQ(env.maxStackDepth, 6);
    // This environment is not turned into a ByteCode that would take over the literals, so the
    // test gives back their references before freeing it.
    for (int i = 0; i < env.literalCount; i++) {
        RuxReleaseLiteral(interp, env.literalArray[i].value);
    }
    RuxFreeCompileEnv(&env);
}

// One protected piece after a text piece, with the piece's own code of L
// bytes at offset 14; every jump of the handler is checked by its target.
TEST(SubstCompile, ACommandOrVariablePieceRunsInACatchRangeWithTheCodeHandler) {
    TestInterp interp;
    for (const char *text : {"a$x", "a[y]"}) {
        SCOPED_TRACE(text);
        Value value(text);
        ByteCode *codePtr = CompileSubstObj(interp, value, RUX_SUBST_ALL);
        ASSERT_EQ(codePtr->rangeCount, 1);
        const ExceptionRange &range = codePtr->exceptRanges[0];
        EXPECT_EQ(range.type, CATCH_EXCEPTION_RANGE);
        EXPECT_EQ(range.nestingLevel, 0);
        EXPECT_EQ(range.codeOffset, 14);
        EXPECT_EQ(codePtr->maxExceptDepth, 1);
        // Variable and command code differ in length, so L is read from the range and the other
        // offsets are worked out from it.
        const int L = range.codeLength;
        // Offset of the closing INST_DONE: 14 bytes of head, L of the piece and 34 of handler come
        // before it.
        const int end = 48 + L;
        EXPECT_EQ(range.catchOffset, 17 + L);

        Bytes code = CodeOf(codePtr);
        ASSERT_EQ(static_cast<int>(code.size()), end + 1);
        Bytes head(code.begin(), code.begin() + 14);
        const int exit = end - 4;
        // The INST_JUMP1 at offset 2 skips 7 bytes to the INST_BEGIN_CATCH4 at 9, over the exit at
        // offset 4. The exit is an INST_JUMP4 and jumps count from their own start, so its operand
        // is end - 4.
        EXPECT_EQ(head, (Bytes{INST_PUSH1, 0, INST_JUMP1, 7, INST_JUMP4, 0, 0, 0,
                               static_cast<unsigned char>(exit), INST_BEGIN_CATCH4, 0, 0, 0, 0}));
        Bytes handler(code.begin() + 14 + L, code.end());
        const int back = 30 + L;
        // INST_JUMP1 carries a signed byte. The jump back to the exit starts at 34 + L and must
        // land on 4, so its distance is 30 + L, which has to fit for the bytes below to apply.
        ASSERT_LE(back, 127);
        // Normal completion jumps 31 bytes to the join. Otherwise the options and the result lie
        // above the "a" already pushed. Break pops both and goes to the shared exit; continue pops
        // both and jumps past the join to the end. Return and other codes swap the two with
        // INST_REVERSE, pop the options and join the result.
        EXPECT_EQ(handler,
                  (Bytes{INST_END_CATCH, INST_JUMP1, 31,
                         INST_PUSH_RETURN_OPTS, INST_PUSH_RESULT, INST_PUSH_RETURN_CODE,
                         INST_END_CATCH, INST_RETURN_CODE_BRANCH, INST_RETURN_STK, INST_NOP,
                         INST_JUMP1, 16, INST_JUMP1, 6, INST_JUMP1, 8, INST_JUMP1, 10,
                         INST_POP, INST_POP, INST_JUMP1, static_cast<unsigned char>(-back),
                         INST_POP, INST_POP, INST_JUMP1, 10,
                         INST_REVERSE, 0, 0, 0, 2, INST_POP,
                         INST_CONCAT1, 2, INST_DONE}));
    }
}

TEST(SubstCompile, AllBreakPathsOfOneTextShareOneExitThatLeavesPastEverything) {
    TestInterp interp;
    // The text begins with a command, so "" is pushed first and the stack already holds a result
    // if the first piece breaks. The three pieces have one catch range each.
    Value value("[a]$b[c]");
    ByteCode *codePtr = CompileSubstObj(interp, value, RUX_SUBST_ALL);
    EXPECT_EQ(codePtr->rangeCount, 3);
    const Bytes code = CodeOf(codePtr);
    constexpr int kExit = 4; // after the push of "" and the jump over the exit
    ASSERT_EQ(code[kExit], INST_JUMP4);
    // The exit leads to the done that ends the unit.
    EXPECT_EQ(kExit + RuxGetInt4AtPtr(&code[kExit + 1]), codePtr->codeLength - 1);
    int jumpsToExit = 0;
    // Steps by whole instructions, because an operand byte could have the same value as a jump
    // opcode. Targets count from the start of the jump.
    for (int pc = 0; pc < codePtr->codeLength;) {
        const int opcode = code[static_cast<size_t>(pc)];
        int target = -1;
        if (opcode == INST_JUMP1) {
            target = pc + RuxGetInt1AtPtr(&code[static_cast<size_t>(pc) + 1]);
        } else if (opcode == INST_JUMP4) {
            target = pc + RuxGetInt4AtPtr(&code[static_cast<size_t>(pc) + 1]);
        }
        jumpsToExit += target == kExit;
        pc += ruxInstructionTable[opcode].length;
    }
    // One jump back for each protected piece. The jump that skips the exit at the start lands
    // behind it and does not count.
    EXPECT_EQ(jumpsToExit, 3);
}

// ------------------------------------------------- the compile procedure

struct CommandCase {
    const char *script;
    // 0 when code was emitted and 1 when the procedure declined. Declining is not an error; it
    // leaves the environment without code or literals.
    int result;
    Bytes code;
    std::vector<std::string> literals;
};

// There is no INST_DONE at the end, since inline code is followed by the rest of its script. Texts
// or options with a variable in them are unknown at compile time and decline. So does "-bogus",
// whose message subst itself raises when it runs.
const CommandCase kCommands[] = {
    {"subst", 1, {}, {}},
    {"subst $text", 1, {}, {}},
    {"subst \"a$b\"", 1, {}, {}},
    {"subst abc", 0, {INST_PUSH1, 0}, {"abc"}},
    {"subst {a\\tb}", 0, {INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_CONCAT1, 3},
     {"a", "\t", "b"}},
    {"subst -bogus abc", 1, {}, {}},
    {"subst $opt abc", 1, {}, {}},
    {"subst -nocommands $opt abc", 1, {}, {}},
    {"subst -novar {$x}", 0, {INST_PUSH1, 0, INST_PUSH1, 1, INST_CONCAT1, 2}, {"$", "x"}},
    {"subst -nob -nov -noc -noc {\\n$y[z]}", 0,
     {INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_PUSH1, 3, INST_PUSH1, 4, INST_PUSH1, 5,
      INST_CONCAT1, 6},
     {"\\", "n", "$", "y", "[", "z]"}},
};

TEST(CompileSubstCmd, LiteralTextsWithKnownOptionsCompileInlineAndTheRestDecline) {
    TestInterp interp;
    for (const CommandCase &c : kCommands) {
        SCOPED_TRACE(c.script);
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseCommand(interp, c.script, -1, 0, &parse), RUX_OK);
        CompileEnv env;
        RuxInitCompileEnv(interp, &env, c.script, -1, nullptr, 0);
        EXPECT_EQ(RuxCompileSubstCmd(interp, &parse, nullptr, &env), c.result);
        // After a decline both pointers must still be equal, which gives the empty list the table
        // expects.
        EXPECT_EQ(Bytes(env.codeStart, env.codeNext), c.code);
        std::vector<std::string> literals;
        for (int i = 0; i < env.literalCount; i++) {
            literals.push_back(Text(env.literalArray[i].value));
            RuxReleaseLiteral(interp, env.literalArray[i].value);
        }
        EXPECT_EQ(literals, c.literals);
        // Compiled code leaves one value, the result, and a decline leaves the depth at zero.
        EXPECT_EQ(env.stackDepth, c.result == 0 ? 1 : 0);
        RuxFreeCompileEnv(&env);
        Rux_FreeParse(&parse);
    }
}

// ----------------------------------------------------------- the cache

TEST(SubstCode, AFormIsReusedForTheSameFlagsAndRecompiledForOthers) {
    TestInterp interp;
    Value text("plain text");
    HeldCode first(CompileSubstObj(interp, text, RUX_SUBST_ALL));
    EXPECT_STREQ(text->typePtr->name, "substcode");
    EXPECT_EQ(FlagsOf(text), RUX_SUBST_ALL);
    EXPECT_EQ(CompileSubstObj(interp, text, RUX_SUBST_ALL), first.get());
    // One reference is the value's and the other is held by first.
    EXPECT_EQ(first.get()->refCount, 2);

    // A value keeps one form at a time, so compiling with other flags replaces it and drops the
    // reference to the old one.
    ByteCode *second = CompileSubstObj(interp, text, kNoCommands);
    EXPECT_NE(second, first.get());
    EXPECT_EQ(FormOf(text), second);
    EXPECT_EQ(FlagsOf(text), kNoCommands);
    EXPECT_EQ(first.get()->refCount, 1);
}

TEST(SubstCode, ANewCompileEpochAnotherNamespaceOrLocalCacheRecompiles) {
    TestInterp interp;
    Value text("abc");
    {
        HeldCode old(CompileSubstObj(interp, text, RUX_SUBST_ALL));
        // Raising the epoch makes code compiled before it stale, although text, flags and
        // namespace are the same.
        I(interp)->compileEpoch++;
        EXPECT_NE(CompileSubstObj(interp, text, RUX_SUBST_ALL), old.get());
    }
    {
        HeldCode old(CompileSubstObj(interp, text, RUX_SUBST_ALL));
        Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::elsewhere", nullptr, nullptr);
        Rux_CallFrame frame;
        ASSERT_EQ(Rux_PushCallFrame(interp, &frame, nsPtr, 0), RUX_OK);
        HeldCode inNamespace(CompileSubstObj(interp, text, RUX_SUBST_ALL));
        EXPECT_NE(inNamespace.get(), old.get());
        EXPECT_EQ(inNamespace.get()->namespacePtr, reinterpret_cast<Namespace *>(nsPtr));
        EXPECT_EQ(CompileSubstObj(interp, text, RUX_SUBST_ALL), inNamespace.get());
        Rux_PopCallFrame(interp);
        // The value now caches the code for ::elsewhere, so going back to the global namespace
        // compiles once more.
        EXPECT_NE(CompileSubstObj(interp, text, RUX_SUBST_ALL), inNamespace.get());
    }
    {
        HeldCode old(CompileSubstObj(interp, text, RUX_SUBST_ALL));
        // The namespace is the same one as before; the change in its epoch alone has to force the
        // recompile.
        reinterpret_cast<Namespace *>(Rux_GetGlobalNamespace(interp))->resolverEpoch++;
        EXPECT_NE(CompileSubstObj(interp, text, RUX_SUBST_ALL), old.get());
    }
    {
        auto *cachePtr = reinterpret_cast<LocalCache *>(Rux_Alloc(sizeof(LocalCache)));
        // The single reference is the test's own, and with a nameCount of zero no names need to
        // follow the struct.
        cachePtr->refCount = 1;
        cachePtr->nameCount = 0;
        // Code compiled without a local cache records serial 0, so this one has to be some other
        // number.
        cachePtr->serial = ~0ULL;
        CallFrame *framePtr = I(interp)->variableFrame;
        framePtr->localCache = cachePtr;
        {
            // The code knows the cache by its serial and holds no reference:
            // the cache's names may be the very text compiled.
            HeldCode cached(CompileSubstObj(interp, text, RUX_SUBST_ALL));
            EXPECT_EQ(cached.get()->localCacheSerial, cachePtr->serial);
            EXPECT_EQ(cached.get()->localCache, nullptr);
            EXPECT_EQ(cachePtr->refCount, 1);
            EXPECT_EQ(CompileSubstObj(interp, text, RUX_SUBST_ALL), cached.get());
            // Takes the cache off the frame, which shows that its absence recompiles too and
            // leaves no pointer in the frame to memory freed below.
            framePtr->localCache = nullptr;
            EXPECT_NE(CompileSubstObj(interp, text, RUX_SUBST_ALL), cached.get());
            EXPECT_EQ(FormOf(text)->localCacheSerial, 0u);
        }
        // Still 1 after the code compiled with it was dropped, so compiling and cleaning up left
        // the count alone and the test can free the block itself.
        EXPECT_EQ(cachePtr->refCount, 1);
        Rux_Free(reinterpret_cast<char *>(cachePtr));
    }
}

TEST(SubstCode, ACopyCarriesOnlyTheText) {
    TestInterp interp;
    Value text("a\\tb");
    CompileSubstObj(interp, text, RUX_SUBST_ALL);
    // Copying must not disturb the source either: the copy has no type and would be compiled
    // afresh, while the original keeps its form.
    Value copy(Rux_DuplicateObj(text));
    EXPECT_EQ(copy->typePtr, nullptr);
    EXPECT_EQ(Text(copy), "a\\tb");
    EXPECT_STREQ(text->typePtr->name, "substcode");
}

TEST(SubstCode, AValueThatWasALiteralOfItsOwnTextStaysWhole) {
    // The text piece "abc" is the same text as the value: packing must not
    // make the value a literal of its own compiled form.
    TestInterp interp;
    Value text("abc");
    ByteCode *codePtr = CompileSubstObj(interp, text, RUX_SUBST_ALL);
    ASSERT_EQ(codePtr->literalCount, 1);
    // If the value were its own literal, value and code would each hold a reference to the other
    // and neither count could reach zero.
    EXPECT_NE(codePtr->literals[0], text.get());
    EXPECT_EQ(Text(codePtr->literals[0]), "abc");
}

// -------------------------------------------------------- running subst

// code N ?result?: completes with code N.
int CodeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int code;
    // A number that does not parse ends in an ordinary error with the message left by the
    // conversion, which a test would see as "<error>".
    if (objc < 2 || Rux_GetIntFromObj(interp, objv[1], &code) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc > 2) {
        Rux_SetObjResult(interp, objv[2]);
    }
    // Passed on unchecked, so a case can also use a number such as 5 that has no meaning of its
    // own.
    return code;
}

// count: how often it ran, in the client data.
int CountObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    int *countPtr = static_cast<int *>(clientData);
    Rux_SetObjResult(interp, Rux_NewIntObj(++*countPtr));
    return RUX_OK;
}

class RunningSubst : public ::testing::Test {
protected:
    void SetUp() override {
        Rux_CreateObjCommand(interp, "code", CodeObjCmd, nullptr, nullptr);
        // The counter belongs to the fixture, so no delete procedure is given. It lets a test tell
        // how often a command inside the text really ran.
        Rux_CreateObjCommand(interp, "count", CountObjCmd, &count, nullptr);
        Rux_SetVar2Ex(interp, "v", nullptr, Rux_NewStringObj("V", -1), 0);
    }

    std::string Subst(const char *text, int flags = RUX_SUBST_ALL) {
        Value value(text);
        Rux_Obj *resultPtr = Rux_SubstObj(interp, value, flags);
        // Errors are folded into the returned text with a prefix, so the case tables can list
        // failures next to ordinary results.
        return resultPtr != nullptr ? Text(resultPtr) : "<error> " + interp.Result();
    }

    TestInterp interp;
    int count = 0;
};

struct RunCase {
    const char *text;
    const char *result;
};

// Code 3 drops its own piece and all that follows, while 4 drops just its own: in "x[code 4]y[code
// 3]z" the x and y stay and the z is lost. Codes 2 and 5 substitute their result as 0 does, and 1
// fails the whole text.
const RunCase kRuns[] = {
    {"a[code 0 b]c", "abc"},
    {"a[code 3]c", "a"},
    {"a[code 4]c", "ac"},
    {"a[code 2 b]c", "abc"},
    {"a[code 5 b]c", "abc"},
    {"a[code 1 oops]c", "<error> oops"},
    {"[code 3]", ""},
    {"[code 4]", ""},
    {"x[code 4]y[code 3]z", "xy"},
    {"<$v>", "<V>"},
    {"$v", "V"},
    {"[code 0 b]", "b"},
    {"$nosuch", "<error> can't read \"nosuch\": no such variable"},
};

TEST_F(RunningSubst, BreakEndsContinueDropsReturnSubstitutesAndErrorsPassOn) {
    for (const RunCase &c : kRuns) {
        EXPECT_EQ(Subst(c.text), c.result) << c.text;
    }
}

TEST_F(RunningSubst, BreakAfterManyPiecesReachesTheExitWithAFarJump) {
    std::string text = "<";
    // Each piece brings a catch range and a handler of more than 30 bytes, so after twenty of them
    // the exit near the start is out of reach for a one-byte jump.
    for (int i = 0; i < 20; i++) {
        text += "[code 0 .]";
    }
    text += "[code 3]tail";
    EXPECT_EQ(Subst(text.c_str()), "<....................");
}

TEST_F(RunningSubst, AParseErrorIsRaisedAfterTheSubstitutionsBeforeIt) {
    EXPECT_EQ(Subst("[count] $a("), "<error> missing )");
    // The counter shows that the command before the broken variable ran, so the error is raised by
    // running the code and does not stop the compile.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Subst("x[count]${a"), "<error> missing close-brace for variable name");
    EXPECT_EQ(count, 2);
}

TEST_F(RunningSubst, RunningTwiceWithTheSameFlagsCompilesOnce) {
    Value text("a[count]b");
    ASSERT_NE(Rux_SubstObj(interp, text, RUX_SUBST_ALL), nullptr);
    HeldCode first(FormOf(text));
    ASSERT_NE(Rux_SubstObj(interp, text, RUX_SUBST_ALL), nullptr);
    EXPECT_EQ(FormOf(text), first.get());
    // The form is the same but the counter has gone on to 2: the code is reused, while its result
    // is computed anew on each run.
    EXPECT_EQ(interp.Result(), "a2b");

    Rux_Obj *resultPtr = Rux_SubstObj(interp, text, kNoCommands);
    ASSERT_NE(resultPtr, nullptr);
    // With commands off the brackets are plain text. The new flags also replace the form that
    // first still holds.
    EXPECT_EQ(Text(resultPtr), "a[count]b");
    EXPECT_NE(FormOf(text), first.get());
    EXPECT_EQ(FlagsOf(text), kNoCommands);
}

TEST_F(RunningSubst, OptionsChooseTheSubstitutions) {
    struct Case {
        const char *script;
        const char *result;
    };
    // Here the flags come from option words in a script. With -novar the "$v" stays as typed while
    // \\t still becomes a tab, and with -nob and -nov together neither is touched.
    const Case cases[] = {
        {"subst {a\\tb$v[code 0 c]}", "a\tbVc"},
        {"subst -nocommands {[x] $v}", "[x] V"},
        {"subst -nob -nov {\\n$v}", "\\n$v"},
        {"subst -novar {$v\\t}", "$v\t"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Rux_Eval(interp, c.script), RUX_OK) << c.script << ": " << interp.Result();
        EXPECT_EQ(interp.Result(), c.result) << c.script;
    }
}

} // namespace
