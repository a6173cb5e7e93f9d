// location.cpp - source locations of running bytecode: the command at a pc
// and its source, the exception range that handles it, the word lines of a
// command frame, and the inner context of the error stack.
#include "codebuilder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;
using testsupport::Value;

class Locations : public ::testing::Test {
protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // The text GetSrcInfoForPc names at code offset, and the offset of the
    // instruction start it reports ("-" for none).
    std::string At(ByteCode *codePtr, long offset, long *startPtr = nullptr) {
        int length = -7;
        const unsigned char *start = nullptr;
        const char *text = GetSrcInfoForPc(codePtr->code + offset, codePtr, &length, &start);
        if (startPtr != nullptr) {
            *startPtr = start == nullptr ? -1 : start - codePtr->code;
        }
        return text == nullptr ? "-" : std::string(text, static_cast<size_t>(length));
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

// "outer [inner x] y": the nested command's code lies inside the outer's.
TEST_F(Locations, APcInANestedCommandNamesTheNestedCommand) {
    CodeBuilder code(interp, "outer [inner x] y");
    code.Op(INST_NOP); // before any command
    int outer = code.BeginCommand(0);
    code.Push("outer");                 // 1
    int inner = code.BeginCommand(6);
    code.Push("inner");                 // 3
    code.Push("x");                     // 5
    code.Invoke(2);                     // 7
    code.EndCommand(inner, 9);
    code.Push("y");                     // 9
    code.Invoke(3);                     // 11
    code.EndCommand(outer, 17);
    ByteCode *codePtr = code.Finish();  // done at 13

    long start;
    EXPECT_EQ(At(codePtr, 2, &start), "outer [inner x] y");
    EXPECT_EQ(start, 1);
    EXPECT_EQ(At(codePtr, 4, &start), "[inner x]");
    EXPECT_EQ(start, 3);
    EXPECT_EQ(At(codePtr, 8, &start), "[inner x]");
    EXPECT_EQ(start, 7);
    EXPECT_EQ(At(codePtr, 11, &start), "outer [inner x] y");
    EXPECT_EQ(start, 11);
    // Outside every command: no text, the walk starts at the first byte.
    EXPECT_EQ(At(codePtr, 0, &start), "-");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(At(codePtr, 13, &start), "-");
    EXPECT_EQ(start, 13);
    // Outside the code altogether.
    EXPECT_EQ(At(codePtr, 14, &start), "-");
    EXPECT_EQ(start, -1);
    EXPECT_EQ(At(codePtr, -1, &start), "-");
    EXPECT_EQ(start, -1);
}

TEST_F(Locations, FiveByteMapEntriesDecodeLikeOneByteEntries) {
    const std::string padding(200, ' ');
    CodeBuilder code(interp, padding + "far cmd");
    for (int i = 0; i < 130; i++) {
        code.Op(INST_NOP);
    }
    int cmd = code.BeginCommand(200);
    for (int i = 0; i < 140; i++) {
        code.Op(INST_NOP);
    }
    code.EndCommand(cmd, 7);
    ByteCode *codePtr = code.Finish();
    ASSERT_EQ(codePtr->codeDeltas[0], RUX_CMD_LOC_LONG_FORM);
    ASSERT_EQ(codePtr->codeLengths[0], RUX_CMD_LOC_LONG_FORM);
    ASSERT_EQ(codePtr->sourceDeltas[0], RUX_CMD_LOC_LONG_FORM);
    long start;
    EXPECT_EQ(At(codePtr, 129, &start), "-");
    EXPECT_EQ(At(codePtr, 130, &start), "far cmd");
    EXPECT_EQ(At(codePtr, 269, &start), "far cmd");
    EXPECT_EQ(start, 269);
    EXPECT_EQ(At(codePtr, 270, &start), "-");
}

TEST_F(Locations, TheInnermostRangeHoldingThePcHandlesIt) {
    CodeBuilder code(interp, "");
    auto ranges = [&](int outerType, int innerType) {
        CodeBuilder *builder = new CodeBuilder(interp, "");
        int outer = builder->BeginRange(outerType);
        for (int i = 0; i < 5; i++) {
            builder->Op(INST_NOP);
        }
        int inner = builder->BeginRange(innerType);
        for (int i = 0; i < 5; i++) {
            builder->Op(INST_NOP);
        }
        builder->EndRange(inner);
        for (int i = 0; i < 5; i++) {
            builder->Op(INST_NOP);
        }
        builder->EndRange(outer);
        builder->Finish();
        return builder;
    };
    const struct {
        int outerType, innerType;
        int offset;
        int catchOnly;
        int expected; // range index, or -1
    } cases[] = {
        {LOOP_EXCEPTION_RANGE, CATCH_EXCEPTION_RANGE, 7, 0, 1},
        {LOOP_EXCEPTION_RANGE, CATCH_EXCEPTION_RANGE, 7, 1, 1},
        {LOOP_EXCEPTION_RANGE, CATCH_EXCEPTION_RANGE, 2, 0, 0},
        {LOOP_EXCEPTION_RANGE, CATCH_EXCEPTION_RANGE, 2, 1, -1},
        {CATCH_EXCEPTION_RANGE, LOOP_EXCEPTION_RANGE, 7, 0, 1},
        {CATCH_EXCEPTION_RANGE, LOOP_EXCEPTION_RANGE, 7, 1, 0},
        {CATCH_EXCEPTION_RANGE, LOOP_EXCEPTION_RANGE, 15, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.outerType << c.innerType << " at " << c.offset
                                        << (c.catchOnly ? " catch only" : ""));
        CodeBuilder *builder = ranges(c.outerType, c.innerType);
        ByteCode *codePtr = builder->code();
        ExceptionRange *rangePtr = GetExceptRangeForPc(codePtr->code + c.offset, c.catchOnly, codePtr);
        EXPECT_EQ(rangePtr == nullptr ? -1 : rangePtr - codePtr->exceptRanges, c.expected);
        delete builder;
    }
    ByteCode *none = code.Finish();
    EXPECT_EQ(GetExceptRangeForPc(none->code, 0, none), nullptr);
}

// The line record gives a bytecode frame its word lines and kind.
TEST_F(Locations, CompletingAFrameTakesTheWordLinesOfItsCommand) {
    CodeBuilder code(interp, "first\nsecond a b");
    CommandLineInfo *infoPtr = code.env.lineInfo;
    infoPtr->commands =
        reinterpret_cast<CommandWordLines *>(Rux_Alloc(2 * sizeof(CommandWordLines)));
    infoPtr->commandCapacity = 2;
    infoPtr->commandsUsed = 2;
    const int wordCounts[] = {1, 3};
    const int sourceOffsets[] = {0, 6};
    for (int i = 0; i < 2; i++) {
        CommandWordLines &entry = infoPtr->commands[i];
        entry.sourceOffset = sourceOffsets[i];
        entry.wordCount = wordCounts[i];
        entry.lines = reinterpret_cast<int *>(Rux_Alloc(3 * sizeof(int)));
        for (int w = 0; w < 3; w++) {
            entry.lines[w] = 1 + i;
        }
        entry.continuations = nullptr;
    }
    Value path(Rux_NewStringObj("/tmp/f.rux", -1));
    infoPtr->kind = LOCATION_SOURCE;
    infoPtr->path = path;
    Rux_IncrRefCount(path.get());
    int first = code.BeginCommand(0);
    code.Call({"first"});
    code.Op(INST_POP);
    code.EndCommand(first, 5);
    int second = code.BeginCommand(6);
    int at = code.Here();
    code.Call({"second", "a", "b"});
    code.EndCommand(second, 10);
    ByteCode *codePtr = code.Finish();

    CommandFrame frame{};
    frame.kind = LOCATION_BYTECODE;
    frame.code = codePtr;
    frame.pc = codePtr->code + at + 2;
    RuxGetSrcInfoForPc(&frame);
    EXPECT_EQ(std::string(frame.commandText, static_cast<size_t>(frame.commandLength)),
              "second a b");
    EXPECT_EQ(frame.kind, LOCATION_SOURCE);
    EXPECT_EQ(frame.lineCount, 3);
    EXPECT_EQ(frame.lines, infoPtr->commands[1].lines);
    EXPECT_EQ(frame.path, path.get());
    EXPECT_EQ(path->refCount, 3);
    Rux_DecrRefCount(frame.path);

    // The interpreter's current location names its command.
    CommandFrame running{};
    running.kind = LOCATION_BYTECODE;
    running.code = codePtr;
    running.pc = codePtr->code + 1;
    iPtr->commandFrame = &running;
    int length;
    const char *text = RuxGetSrcInfoForCmd(interp, &length);
    iPtr->commandFrame = nullptr;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "first");
}

using LocationsDeathTest = Locations;

TEST_F(LocationsDeathTest, ALineRecordWithoutTheCommandIsABrokenInvariant) {
    CodeBuilder code(interp, "cmd");
    int cmd = code.BeginCommand(0);
    code.Call({"cmd"});
    code.EndCommand(cmd, 3);
    ByteCode *codePtr = code.Finish();
    CommandFrame frame{};
    frame.kind = LOCATION_BYTECODE;
    frame.code = codePtr;
    frame.pc = codePtr->code;
    EXPECT_DEATH(RuxGetSrcInfoForPc(&frame), "LocSearch failure");
}

// ---------------------------------------------------------- inner context

TEST_F(Locations, InstructionNamesAreTheirTableNames) {
    const std::pair<int, const char *> cases[] = {
        {INST_DONE, "done"}, {INST_INVOKE_STK1, "invokeStk1"}, {162, "arrayMakeImm"},
        {163, "inst_163"},   {200, "inst_200"},                {0x1FF, "inst_255"}};
    for (const auto &[opcode, name] : cases) {
        Value value(RuxNewInstNameObj(opcode));
        EXPECT_EQ(value->typePtr, &ruxInstNameType);
        EXPECT_EQ(value->bytes, nullptr);
        EXPECT_EQ(Text(value), name);
    }
}

TEST_F(Locations, TheInnerContextHoldsTheInstructionAndItsOperands) {
    Value a(Rux_NewStringObj("left", -1));
    Value b(Rux_NewStringObj("right", -1));
    Value c(Rux_NewStringObj("cmd", -1));
    Rux_Obj *stack[] = {c, a, b};
    const struct {
        std::vector<unsigned char> code;
        const char *expected;
    } cases[] = {
        {{INST_ADD}, "add left right"},
        {{INST_MOD}, "mod left right"},
        {{INST_NOT}, "not right"},
        {{INST_INVOKE_STK1, 3}, "invokeStk1 cmd left right"},
        {{INST_INVOKE_STK4, 0, 0, 0, 2}, "invokeStk4 left right"},
        {{INST_SYNTAX, 0, 0, 0, 1, 0, 0, 0, 0}, "syntax left right"},
        {{INST_BITOR}, "bitor left right"},
        {{INST_EXPON}, "expon left right"},
        {{INST_LIST_NOT_IN}, "listNotIn left right"},
        {{INST_UMINUS}, "uminus right"},
        {{INST_RETURN_STK}, "returnStk right"},
        {{INST_LOR}, "lor"},
        {{INST_EQ}, "eq left right"},
        {{INST_STORE_STK}, "storeStk"},
        {{200}, "inst_200"},
        {{INST_NOP}, "nop"},
    };
    for (const auto &kase : cases) {
        SCOPED_TRACE(kase.expected);
        Rux_Obj *listPtr = RuxGetInnerContext(interp, kase.code.data(), &stack[2]);
        EXPECT_EQ(listPtr, iPtr->innerContext);
        EXPECT_EQ(Text(listPtr), kase.expected);
    }

    // A list someone else holds is left alone and replaced.
    Value held(iPtr->innerContext);
    const unsigned char nop = INST_NOP;
    Rux_Obj *listPtr = RuxGetInnerContext(interp, &nop, &stack[2]);
    EXPECT_NE(listPtr, held.get());
    EXPECT_EQ(Text(held), "nop");
    EXPECT_EQ(listPtr->refCount, 1);
}

TEST_F(LocationsDeathTest, AnInnerContextOfMissingOperandsPanics) {
    Rux_Obj *stack[] = {nullptr, nullptr};
    const unsigned char add = INST_ADD;
    EXPECT_DEATH(RuxGetInnerContext(interp, &add, &stack[1]),
                 "InnerContext: bad tos -- appending null object");
}

} // namespace
