// disassemble.cpp - listings of bytecode written by hand: operands of every
// kind, notes of jumps and startCommand, local variables, aux data,
// exception ranges, quoted excerpts, and the refusals of the command.
#include "codebuilder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;
using testsupport::Value;

class Disassembly : public ::testing::Test {
protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // The listing of a ByteCode no value holds: a value is lent its form for
    // the call.
    static std::string Listing(ByteCode *codePtr) {
        Value holder(Rux_NewObj());
        holder->internalRep.twoPtrValue.ptr1 = codePtr;
        Value text(RuxDisassembleByteCodeObj(holder));
        holder->internalRep.twoPtrValue.ptr1 = nullptr;
        return Text(text);
    }

    // The listing from its Cmds line on, without the lines of addresses.
    static std::string Body(ByteCode *codePtr) {
        std::string text = Listing(codePtr);
        size_t at = text.find("  Cmds ");
        return at == std::string::npos ? text : text.substr(at);
    }

    // The line of the instruction at offset, with its aux-data line.
    static std::string Line(ByteCode *codePtr, int offset, int *lengthPtr = nullptr) {
        Value out(Rux_NewObj());
        int length = FormatInstruction(codePtr, codePtr->code + offset, out);
        if (lengthPtr != nullptr) {
            *lengthPtr = length;
        }
        return Text(out);
    }

    static std::string Excerpt(const char *text, int maxBytes) {
        Value out(Rux_NewObj());
        PrintSourceToObj(out, text, maxBytes);
        return Text(out);
    }

    // A procedure "lp" with arguments a and b, whose locals the code built
    // next is compiled against.
    Proc *ProcForNextCode() {
        EXPECT_EQ(Rux_Eval(interp, "proc lp {a b} {}"), RUX_OK);
        Proc *procPtr = RuxFindProc(interp, "lp");
        iPtr->compiledProcedure = procPtr;
        return procPtr;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

const std::string kReplacement = "\xEF\xBF\xBD";

// ------------------------------------------------------------ excerpts

TEST_F(Disassembly, ExcerptsQuoteEscapeAndCut) {
    struct Case {
        const char *text;
        int maxBytes;
        std::string shown;
    };
    const Case cases[] = {
        {"abc", 10, "\"abc\""},
        {"abcdef", 3, "\"abc\""},
        {"abc", 0, "\"\""},
        {"ab\0cd", 10, "\"ab\""},
        {"\"\f\n\r\t\v", 10, "\"\\\"\\f\\n\\r\\t\\v\""},
        {"a\\b", 10, "\"a\\b\""},
        {"\x01~\x7f", 10, "\"\x01~\x7f\""},
        {"\xC3\xA9", 10, "\"" + kReplacement + kReplacement + "\""},
        {"\xC3\xA9", 1, "\"" + kReplacement + "\""},
        {"x\x80", 10, "\"x" + kReplacement + "\""},
    };
    for (const Case &kase : cases) {
        EXPECT_EQ(Excerpt(kase.text, kase.maxBytes), kase.shown) << kase.text;
    }
    EXPECT_EQ(Excerpt(nullptr, 10), "\"\"");
}

TEST_F(Disassembly, AHighByteShowsAsTheFormatEngineShowsItsSignedValue) {
    Value formatted(Rux_ObjPrintf("%c", static_cast<int>(static_cast<signed char>(0xE9))));
    EXPECT_EQ(Excerpt("\xE9", 1), "\"" + Text(formatted) + "\"");
}

TEST_F(Disassembly, LongExcerptsAreWhole) {
    std::string text(500, '\xC3');
    std::string shown = "\"";
    for (int i = 0; i < 500; i++) {
        shown += kReplacement;
    }
    EXPECT_EQ(Excerpt(text.c_str(), 500), shown + "\"");
}

// ----------------------------------------------------------- operands

TEST_F(Disassembly, ListIndexOperandsCountFromTheEnd) {
    const std::pair<int, const char *> cases[] = {
        {0, "(0) listIndexImm 0 \n"},       {7, "(0) listIndexImm 7 \n"},
        {-1, "(0) listIndexImm -1 \n"},     {-2, "(0) listIndexImm end \n"},
        {-3, "(0) listIndexImm end-1 \n"},  {-5, "(0) listIndexImm end-3 \n"},
        {INT_MIN, "(0) listIndexImm end-2147483646 \n"},
    };
    for (const auto &[index, shown] : cases) {
        CodeBuilder code(interp, "");
        code.Push("a");
        int at = code.Here();
        code.Op4(INST_LIST_INDEX_IMM, index);
        ByteCode *codePtr = code.Finish();
        int length;
        EXPECT_EQ(Line(codePtr, at, &length), std::string("(2)") + (shown + 3)) << index;
        EXPECT_EQ(length, 5);
    }
}

TEST_F(Disassembly, BothIndicesOfARangeAreShown) {
    CodeBuilder code(interp, "");
    code.Push("a");
    code.Op44(INST_LIST_RANGE_IMM, 1, -2);
    code.Op44(INST_STRRANGE_IMM, -4, -1);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 2), "(2) listRangeImm 1 end \n");
    EXPECT_EQ(Line(codePtr, 11), "(11) strrangeImm end-2 -1 \n");
}

TEST_F(Disassembly, JumpsNoteTheirTargets) {
    CodeBuilder code(interp, "");
    code.Push("1");
    code.Op1(INST_JUMP_FALSE1, 7);
    code.Push("2");
    code.Op4(INST_JUMP_TRUE4, -4);
    code.Op1(INST_JUMP1, -6);
    code.Op4(INST_JUMP4, 0);
    code.Op1(INST_JUMP_TRUE1, 0);
    code.Op4(INST_JUMP_FALSE4, 300);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 2), "(2) jumpFalse1 +7 \t# pc 9\n");
    EXPECT_EQ(Line(codePtr, 6), "(6) jumpTrue4 -4 \t# pc 2\n");
    EXPECT_EQ(Line(codePtr, 11), "(11) jump1 -6 \t# pc 5\n");
    EXPECT_EQ(Line(codePtr, 13), "(13) jump4 +0 \t# pc 13\n");
    EXPECT_EQ(Line(codePtr, 18), "(18) jumpTrue1 +0 \t# pc 18\n");
    EXPECT_EQ(Line(codePtr, 20), "(20) jumpFalse4 +300 \t# pc 320\n");
}

TEST_F(Disassembly, OtherSignedOperandsHaveNoNote) {
    CodeBuilder code(interp, "");
    code.Push("x");
    code.Op1(INST_INCR_STK_IMM, -1);
    code.Op1(INST_INCR_STK_IMM, 0);
    code.Op44(INST_RETURN_IMM, 2, 1);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 2), "(2) incrStkImm -1 \n");
    EXPECT_EQ(Line(codePtr, 4), "(4) incrStkImm +0 \n");
    EXPECT_EQ(Line(codePtr, 6), "(6) returnImm +2 1 \n");
}

TEST_F(Disassembly, StartCommandNotesTheNextCommandAndHowManyStartHere) {
    const std::pair<int, const char *> cases[] = {
        {1, "(0) startCommand +13 1 \t# next cmd at pc 13\n"},
        {2, "(0) startCommand +13 2 \t# next cmd at pc 13, 2 cmds start here\n"},
        {0, "(0) startCommand +13 0 \t# next cmd at pc 13, 0 cmds start here\n"},
    };
    for (const auto &[count, shown] : cases) {
        CodeBuilder code(interp, "");
        code.Op44(INST_START_COMMAND, 13, count);
        code.Push("a");
        code.Op(INST_POP);
        code.Push("b");
        ByteCode *codePtr = code.Finish();
        int length;
        EXPECT_EQ(Line(codePtr, 0, &length), shown);
        EXPECT_EQ(length, 9);
    }
}

TEST_F(Disassembly, PushesShowTheirLiteralAndCountsDoNot) {
    CodeBuilder code(interp, "");
    for (int i = 0; i < 300; i++) {
        code.Push("v" + std::to_string(i));
    }
    code.Op1(INST_CONCAT1, 2);
    code.Op4(INST_LIST, 299);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 0), "(0) push1 0 \t# \"v0\"\n");
    EXPECT_EQ(Line(codePtr, 2 * 255), "(510) push1 255 \t# \"v255\"\n");
    int length;
    EXPECT_EQ(Line(codePtr, 2 * 256, &length), "(512) push4 256 \t# \"v256\"\n");
    EXPECT_EQ(length, 5);
    const int after = 2 * 256 + 5 * 44;
    EXPECT_EQ(Line(codePtr, after), "(732) concat1 2 \n");
    EXPECT_EQ(Line(codePtr, after + 2), "(734) list 299 \n");
}

TEST_F(Disassembly, LiteralsShowFortyBytes) {
    CodeBuilder code(interp, "");
    code.Push(std::string(39, 'a'));
    code.Push(std::string(40, 'b'));
    code.Push(std::string(41, 'c'));
    code.Push("a\tb");
    code.Push("\xE2\x82\xAC");
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 0), "(0) push1 0 \t# \"" + std::string(39, 'a') + "\"\n");
    EXPECT_EQ(Line(codePtr, 2), "(2) push1 1 \t# \"" + std::string(40, 'b') + "\"\n");
    EXPECT_EQ(Line(codePtr, 4), "(4) push1 2 \t# \"" + std::string(40, 'c') + "\"\n");
    EXPECT_EQ(Line(codePtr, 6), "(6) push1 3 \t# \"a\\tb\"\n");
    EXPECT_EQ(Line(codePtr, 8),
              "(8) push1 4 \t# \"" + kReplacement + kReplacement + kReplacement + "\"\n");
}

TEST_F(Disassembly, AnOpcodeBeyondTheTableIsOneByteWithItsNumber) {
    CodeBuilder code(interp, "");
    code.Push("a");
    code.env.codeNext[0] = 200;
    code.env.codeNext++;
    ByteCode *codePtr = code.Finish();
    int length;
    EXPECT_EQ(Line(codePtr, 2, &length), "(2) inst_200 \n");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(Line(codePtr, 3), "(3) done \n");
}

// Every row of the table is walked by its operand widths, which add up to
// its length.
TEST_F(Disassembly, EveryInstructionIsAsLongAsItsRowSays) {
    for (int opcode = 0; opcode <= RUX_LAST_INST_OPCODE; opcode++) {
        const InstructionInfo &info = ruxInstructionTable[opcode];
        bool namesLocal = false;
        for (int i = 0; i < info.operandCount; i++) {
            namesLocal |= info.operandKinds[i] == OPERAND_LOCAL_SLOT8 ||
                          info.operandKinds[i] == OPERAND_LOCAL_SLOT32;
        }
        CodeBuilder code(interp, "");
        code.Push("a");
        int at = code.Here();
        for (int i = 0; i < info.length; i++) {
            *code.env.codeNext++ = i == 0 ? static_cast<unsigned char>(opcode) : 0;
        }
        ByteCode *codePtr = code.Finish();
        int length;
        std::string line = Line(codePtr, at, &length);
        EXPECT_EQ(length, info.length) << info.name;
        EXPECT_EQ(line.rfind("(2) " + std::string(info.name) + " ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n') << info.name;
        if (namesLocal) {
            EXPECT_NE(line.find("%v0 "), std::string::npos) << line;
        }
    }
}

// ------------------------------------------------------------- locals

TEST_F(Disassembly, LocalOperandsNameTheirVariable) {
    Proc *procPtr = ProcForNextCode();
    CodeBuilder code(interp, "");
    ASSERT_EQ(code.env.procedure, procPtr);
    int temp = RuxFindCompiledLocal(nullptr, 0, 1, &code.env);
    int named = RuxFindCompiledLocal("some name", -1, 1, &code.env);
    std::string longName(50, 'n');
    int longSlot = RuxFindCompiledLocal(longName.c_str(), -1, 1, &code.env);
    ASSERT_EQ(temp, 2);
    code.Op1(INST_LOAD_SCALAR1, 0);
    code.Op4(INST_LOAD_SCALAR4, 1);
    code.Op1(INST_STORE_SCALAR1, temp);
    code.Op4(INST_LOAD_ARRAY4, named);
    code.Op4(INST_EXIST_SCALAR, longSlot);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 0), "(0) loadScalar1 %v0 \t# var \"a\"\n");
    EXPECT_EQ(Line(codePtr, 2), "(2) loadScalar4 %v1 \t# var \"b\"\n");
    EXPECT_EQ(Line(codePtr, 7), "(7) storeScalar1 %v2 \t# temp var 2\n");
    EXPECT_EQ(Line(codePtr, 9), "(9) loadArray4 %v3 \t# var \"some name\"\n");
    EXPECT_EQ(Line(codePtr, 14), "(14) existScalar %v4 \t# var \"" + std::string(40, 'n') + "\"\n");
}

TEST_F(Disassembly, WithoutAProcedureASlotIsOnlyItsNumber) {
    CodeBuilder code(interp, "");
    code.Op1(INST_LOAD_SCALAR1, 3);
    code.Op4(INST_LOAD_SCALAR4, 70000);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 0), "(0) loadScalar1 %v3 \n");
    EXPECT_EQ(Line(codePtr, 2), "(2) loadScalar4 %v70000 \n");
}

TEST_F(Disassembly, TwoOperandInstructionsDecodeBoth) {
    Proc *procPtr = ProcForNextCode();
    CodeBuilder code(interp, "");
    ASSERT_EQ(code.env.procedure, procPtr);
    code.Push("x");
    code.Op1(INST_INCR_SCALAR1_IMM, 1);
    RuxEmitInt1(-3, &code.env);
    code.Op1(INST_UNSET_SCALAR, 1);
    RuxEmitInt4(0, &code.env);
    code.Op4(INST_DICT_SET, 2);
    RuxEmitInt4(1, &code.env);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 2), "(2) incrScalar1Imm %v1 -3 \t# var \"b\"\n");
    EXPECT_EQ(Line(codePtr, 5), "(5) unsetScalar 1 %v0 \t# var \"a\"\n");
    EXPECT_EQ(Line(codePtr, 11), "(11) dictSet 2 %v1 \t# var \"b\"\n");
}

TEST_F(Disassembly, TheProcedureSectionListsEveryLocal) {
    Proc *procPtr = ProcForNextCode();
    CodeBuilder code(interp, "x");
    RuxFindCompiledLocal(nullptr, 0, 1, &code.env);
    RuxFindCompiledLocal("arr", -1, 1, &code.env);
    RuxFindCompiledLocal("lnk", -1, 1, &code.env);
    RuxFindCompiledLocal("res", -1, 1, &code.env);
    std::vector<CompiledLocal *> locals;
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next) {
        locals.push_back(localPtr);
    }
    ASSERT_EQ(locals.size(), 6u);
    const int savedArr = locals[3]->flags, savedLnk = locals[4]->flags, savedRes = locals[5]->flags;
    locals[3]->flags |= VF_ARRAY;
    locals[4]->flags |= VF_LINK;
    locals[5]->flags |= VF_RESOLVED;
    ByteCode *codePtr = code.Finish();
    std::string text = Body(codePtr);
    locals[3]->flags = savedArr;
    locals[4]->flags = savedLnk;
    locals[5]->flags = savedRes;

    const std::string header = "  Proc 0x";
    size_t at = text.find(header);
    ASSERT_NE(at, std::string::npos) << text;
    size_t end = text.find('\n', at);
    char expected[80];
    snprintf(expected, sizeof expected, "%" PRIxPTR ", refCt 1, args 2, compiled locals 6",
             reinterpret_cast<uintptr_t>(procPtr));
    EXPECT_EQ(text.substr(at + header.size(), end - at - header.size()), expected);
    EXPECT_EQ(text.substr(end + 1), "      slot 0, scalar, arg, \"a\"\n"
                                    "      slot 1, scalar, arg, \"b\"\n"
                                    "      slot 2, scalar, temp\n"
                                    "      slot 3, array, \"arr\"\n"
                                    "      slot 4, link, \"lnk\"\n"
                                    "      slot 5, scalar, resolved, \"res\"\n"
                                    "    (0) done \n");
}

using DisassemblyDeathTest = Disassembly;

TEST_F(DisassemblyDeathTest, ASlotBeyondTheLocalsIsABrokenInvariant) {
    ProcForNextCode();
    CodeBuilder code(interp, "");
    code.Op1(INST_LOAD_SCALAR1, 2);
    ByteCode *codePtr = code.Finish();
    EXPECT_DEATH(Line(codePtr, 0), "FormatInstruction: bad local var index 2 \\(2 locals\\)");
}

// ----------------------------------------------------------- aux data

TEST_F(Disassembly, AuxDataIsPrintedBelowItsInstruction) {
    CodeBuilder code(interp, "");
    auto *tablePtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
    Rux_InitHashTable(&tablePtr->hashTable, RUX_STRING_KEYS);
    int isNew;
    RuxSetJumptableOffset(Rux_CreateHashEntry(&tablePtr->hashTable, "a", &isNew), 9);
    int jumpAux = RuxCreateAuxData(tablePtr, &ruxJumptableInfoType, &code.env);
    auto *updatePtr = reinterpret_cast<DictUpdateInfo *>(
        Rux_Alloc(static_cast<unsigned>(offsetof(DictUpdateInfo, varIndices) + 2 * sizeof(int))));
    updatePtr->length = 2;
    updatePtr->varIndices[0] = 4;
    updatePtr->varIndices[1] = 5;
    int updateAux = RuxCreateAuxData(updatePtr, &ruxDictUpdateInfoType, &code.env);
    static const AuxDataType silent = {"Silent", nullptr, nullptr, nullptr};
    int silentAux = RuxCreateAuxData(nullptr, &silent, &code.env);

    code.Push("a");
    code.Op4(INST_JUMP_TABLE, jumpAux);
    code.Op4(INST_DICT_UPDATE_START, 3);
    RuxEmitInt4(updateAux, &code.env);
    code.Op4(INST_FOREACH_START4, silentAux);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Line(codePtr, 2), "(2) jumpTable 0 \n\t\t[\"a\"->pc 11]\n");
    EXPECT_EQ(Line(codePtr, 7), "(7) dictUpdateStart %v3 1 \n\t\t[%v4, %v5]\n");
    EXPECT_EQ(Line(codePtr, 16), "(16) foreach_start4 2 \n");
    EXPECT_NE(Body(codePtr).find("  Cmds 0, src 0, inst 22, litObjs 1, aux 3, "), std::string::npos);
}

// ------------------------------------------------------ whole listings

TEST_F(Disassembly, RangesAreListedBeforeTheCode) {
    CodeBuilder code(interp, "x");
    int loop = code.BeginRange(LOOP_EXCEPTION_RANGE);
    code.Push("a");
    int inner = code.BeginRange(CATCH_EXCEPTION_RANGE);
    code.Op4(INST_BEGIN_CATCH4, inner);
    code.Op(INST_END_CATCH);
    code.EndRange(inner);
    code.Target(inner, &ExceptionRange::catchOffset);
    code.EndRange(loop);
    code.Target(loop, &ExceptionRange::breakOffset);
    code.Target(loop, &ExceptionRange::continueOffset);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Body(codePtr), "  Cmds 0, src 1, inst 9, litObjs 1, aux 0, stkDepth 1, code/src 0.00\n"
                             "  Exception ranges 2, depth 2:\n"
                             "      0: level 0, loop, pc 0-7, continue 8, break 8\n"
                             "      1: level 1, catch, pc 2-7, catch 8\n"
                             "    (0) push1 0 \t# \"a\"\n"
                             "    (2) beginCatch4 1 \n"
                             "    (7) endCatch \n"
                             "    (8) done \n");
}

TEST_F(Disassembly, ALoopWithoutContinueShowsMinusOne) {
    CodeBuilder code(interp, "");
    int loop = code.BeginRange(LOOP_EXCEPTION_RANGE);
    code.Push("a");
    code.EndRange(loop);
    code.Target(loop, &ExceptionRange::breakOffset);
    ByteCode *codePtr = code.Finish();
    EXPECT_NE(Body(codePtr).find("      0: level 0, loop, pc 0-1, continue -1, break 2\n"),
              std::string::npos);
}

TEST_F(DisassemblyDeathTest, ARangeOfNoKnownTypeIsABrokenInvariant) {
    CodeBuilder code(interp, "");
    int range = code.BeginRange(CATCH_EXCEPTION_RANGE);
    code.Push("a");
    code.EndRange(range);
    ByteCode *codePtr = code.Finish();
    codePtr->exceptRanges[0].type = 7;
    EXPECT_DEATH(Listing(codePtr), "RuxDisassembleByteCodeObj: bad ExceptionRange type 7");
    codePtr->exceptRanges[0].type = CATCH_EXCEPTION_RANGE;
}

TEST_F(Disassembly, CommandsInterleaveWithTheirCode) {
    CodeBuilder code(interp, "first; second [third]");
    code.Push("pre");
    code.Op(INST_POP);
    int first = code.BeginCommand(0);
    code.Call({"first"});
    code.EndCommand(first, 5);
    code.Op(INST_POP);
    int second = code.BeginCommand(7);
    code.Push("second");
    int third = code.BeginCommand(15);
    code.Call({"third"});
    code.EndCommand(third, 5);
    code.Invoke(2);
    code.EndCommand(second, 14);
    ByteCode *codePtr = code.Finish();
    EXPECT_EQ(Body(codePtr),
              "  Cmds 3, src 21, inst 17, litObjs 4, aux 0, stkDepth 2, code/src 0.00\n"
              "  Commands 3:\n"
              "      1: pc 3-6, src 0-4        2: pc 8-15, src 7-20\n"
              "      3: pc 10-13, src 15-19\n"
              "    (0) push1 0 \t# \"pre\"\n"
              "    (2) pop \n"
              "  Command 1: \"first\"\n"
              "    (3) push1 1 \t# \"first\"\n"
              "    (5) invokeStk1 1 \n"
              "    (7) pop \n"
              "  Command 2: \"second [third]\"\n"
              "    (8) push1 2 \t# \"second\"\n"
              "  Command 3: \"third\"\n"
              "    (10) push1 3 \t# \"third\"\n"
              "    (12) invokeStk1 1 \n"
              "    (14) invokeStk1 2 \n"
              "    (16) done \n");
}

TEST_F(Disassembly, TheHeaderGivesAddressesOnceWithTheirEpochs) {
    CodeBuilder code(interp, "x");
    ByteCode *codePtr = code.Finish();
    char expected[200];
    snprintf(expected, sizeof expected,
             "ByteCode 0x%" PRIxPTR ", refCt 1, epoch %d, interp 0x%" PRIxPTR
             " (epoch %d)\n  Source \"x\"\n",
             reinterpret_cast<uintptr_t>(codePtr), codePtr->compileEpoch,
             reinterpret_cast<uintptr_t>(interp), iPtr->compileEpoch);
    std::string text = Listing(codePtr);
    EXPECT_EQ(text.substr(0, strlen(expected)), expected);
    iPtr->compileEpoch++;
    snprintf(expected, sizeof expected, "epoch %d, interp 0x%" PRIxPTR " (epoch %d)",
             codePtr->compileEpoch, reinterpret_cast<uintptr_t>(interp), iPtr->compileEpoch);
    EXPECT_NE(Listing(codePtr).find(expected), std::string::npos);
}

TEST_F(Disassembly, ALetGoByteCodeListsNothing) {
    CodeBuilder code(interp, "x");
    ByteCode *codePtr = code.Finish();
    codePtr->refCount = 0;
    EXPECT_EQ(Listing(codePtr), "");
    codePtr->refCount = 1;
}

// --------------------------------------------------------- the command

TEST_F(Disassembly, PrebuiltBytecodeIsRefused) {
    Value script(Rux_NewStringObj("foo bar", -1));
    ASSERT_EQ(RuxSetByteCodeFromAny(interp, script, nullptr, nullptr), RUX_OK);
    auto *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    codePtr->flags |= RUX_BYTECODE_PRECOMPILED;
    Value command("::rux::unsupported::disassemble");
    Value type("script");
    Rux_Obj *objv[] = {command, type, script};
    EXPECT_EQ(Rux_EvalObjv(interp, 3, objv, 0), RUX_ERROR);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "may not disassemble prebuilt bytecode");
    EXPECT_EQ(testsupport::ErrorCodeOf(interp), "RUX OPERATION DISASSEMBLE BYTECODE");
    codePtr->flags &= ~RUX_BYTECODE_PRECOMPILED;
    EXPECT_EQ(Rux_EvalObjv(interp, 3, objv, 0), RUX_OK);
}

TEST_F(Disassembly, AScriptValueKeepsTheCodeItWasListedFrom) {
    Value script(Rux_NewStringObj("foo bar", -1));
    ASSERT_EQ(RuxSetByteCodeFromAny(interp, script, nullptr, nullptr), RUX_OK);
    auto *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    Value command("::rux::unsupported::disassemble");
    Value type("script");
    Rux_Obj *objv[] = {command, type, script};
    ASSERT_EQ(Rux_EvalObjv(interp, 3, objv, 0), RUX_OK);
    EXPECT_EQ(script->internalRep.twoPtrValue.ptr1, codePtr);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), Listing(codePtr));
}

// The method forms find the object first, then the method in the table of
// the level named: a class's own methods, or an object's own ones.
TEST_F(Disassembly, MethodFormsLookUpTheObjectThenItsOwnMethod) {
    Value name(Rux_NewStringObj("::oo::object", -1));
    EXPECT_NE(Rux_GetObjectFromObj(interp, name), nullptr);
    Value other(Rux_NewStringObj("::oo::nosuch", -1));
    EXPECT_EQ(Rux_GetObjectFromObj(interp, other), nullptr);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "::oo::nosuch does not refer to an object");
    EXPECT_EQ(testsupport::ErrorCodeOf(interp), "RUX LOOKUP OBJECT ::oo::nosuch");

    struct Case {
        const char *type;
        const char *object;
        const char *method;
        const char *message;
        const char *errorCode;
    };
    const Case cases[] = {
        {"method", "::oo::object", "destroy", "body not available for this kind of method",
         "RUX OPERATION DISASSEMBLE METHODTYPE"},
        {"method", "oo::object", "nosuch", "unknown method \"nosuch\"",
         "RUX LOOKUP METHOD nosuch"},
        {"objmethod", "::oo::object", "destroy", "unknown method \"destroy\"",
         "RUX LOOKUP METHOD destroy"},
        {"method", "set", "x", "set does not refer to an object", "RUX LOOKUP OBJECT set"},
    };
    for (const Case &c : cases) {
        Value command("::rux::unsupported::disassemble");
        Value type(c.type);
        Value object(c.object);
        Value method(c.method);
        Rux_Obj *objv[] = {command, type, object, method};
        EXPECT_EQ(Rux_EvalObjv(interp, 4, objv, 0), RUX_ERROR) << c.message;
        EXPECT_EQ(Text(Rux_GetObjResult(interp)), c.message);
        EXPECT_EQ(testsupport::ErrorCodeOf(interp), c.errorCode);
    }
}

} // namespace
