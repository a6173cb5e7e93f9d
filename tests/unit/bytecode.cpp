// bytecode.cpp - the instruction table, code emission, forward jumps,
// exception ranges, compiled locals and the packing of a compile
// environment into a bytecode record.
#include "bytecode/ruxCompile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Covers the bytes emitted so far, up to codeNext; the unused room up to codeEnd is left out.
Bytes CodeOf(const CompileEnv &env) { return Bytes(env.codeStart, env.codeNext); }

Bytes CodeOf(const ByteCode *codePtr) {
    return Bytes(codePtr->code, codePtr->code + codePtr->codeLength);
}

// ------------------------------------------------------- instruction table

struct InstructionCase {
    int opcode;
    const char *name;
    int length;
    int stackEffect;
    int operandCount;
    // Rows with fewer than two operands fill the rest with OPERAND_NONE.
    int kind1, kind2;
};

// Opcodes are given as plain numbers, so a row that moves in the table is caught even if the enum
// moves with it. Lengths count the opcode byte plus the operands: returnImm is 1 + 4 + 4 = 9 and
// unsetScalar is 1 + 1 + 4 = 6. RUX_STACK_VARIES marks an effect that depends on an operand.
const InstructionCase kInstructions[] = {
    {0, "done", 1, -1, 0, OPERAND_NONE, OPERAND_NONE},
    {1, "push1", 2, 1, 1, OPERAND_UNSIGNED8, OPERAND_NONE},
    {2, "push4", 5, 1, 1, OPERAND_UNSIGNED32, OPERAND_NONE},
    {3, "pop", 1, -1, 0, OPERAND_NONE, OPERAND_NONE},
    {5, "concat1", 2, RUX_STACK_VARIES, 1, OPERAND_UNSIGNED8, OPERAND_NONE},
    {6, "invokeStk1", 2, RUX_STACK_VARIES, 1, OPERAND_UNSIGNED8, OPERAND_NONE},
    {7, "invokeStk4", 5, RUX_STACK_VARIES, 1, OPERAND_UNSIGNED32, OPERAND_NONE},
    {29, "incrScalar1Imm", 3, 1, 2, OPERAND_LOCAL_SLOT8, OPERAND_SIGNED8},
    {34, "jump1", 2, 0, 1, OPERAND_SIGNED8, OPERAND_NONE},
    {35, "jump4", 5, 0, 1, OPERAND_SIGNED32, OPERAND_NONE},
    {39, "jumpFalse4", 5, -1, 1, OPERAND_SIGNED32, OPERAND_NONE},
    {67, "foreach_start4", 5, 0, 1, OPERAND_AUX_INDEX32, OPERAND_NONE},
    {98, "returnImm", 9, -1, 2, OPERAND_SIGNED32, OPERAND_UNSIGNED32},
    {104, "listRangeImm", 9, 0, 2, OPERAND_LIST_INDEX32, OPERAND_LIST_INDEX32},
    {105, "startCommand", 9, 0, 2, OPERAND_SIGNED32, OPERAND_UNSIGNED32},
    {111, "dictSet", 9, RUX_STACK_VARIES, 2, OPERAND_UNSIGNED32, OPERAND_LOCAL_SLOT32},
    {117, "dictNext", 5, 3, 1, OPERAND_LOCAL_SLOT32, OPERAND_NONE},
    {119, "dictUpdateStart", 9, 0, 2, OPERAND_LOCAL_SLOT32, OPERAND_AUX_INDEX32},
    {134, "unsetScalar", 6, 0, 2, OPERAND_UNSIGNED8, OPERAND_LOCAL_SLOT32},
    {139, "dictRecombineStk", 1, -3, 0, OPERAND_NONE, OPERAND_NONE},
    {140, "dictRecombineImm", 5, -2, 1, OPERAND_LOCAL_SLOT32, OPERAND_NONE},
    {155, "ruxooSelf", 1, 1, 0, OPERAND_NONE, OPERAND_NONE},
    {162, "arrayMakeImm", 5, 0, 1, OPERAND_UNSIGNED32, OPERAND_NONE},
};

TEST(InstructionTable, RowsHaveTheirNamesLengthsEffectsAndOperands) {
    for (const InstructionCase &c : kInstructions) {
        SCOPED_TRACE(c.name);
        const InstructionInfo &row = ruxInstructionTable[c.opcode];
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.length, c.length);
        EXPECT_EQ(row.stackEffect, c.stackEffect);
        EXPECT_EQ(row.operandCount, c.operandCount);
        EXPECT_EQ(row.operandKinds[0], c.kind1);
        EXPECT_EQ(row.operandKinds[1], c.kind2);
    }
}

// The emitters count depth by the effect; the error stack and the loop's
// reading of operands by the pops: both must tell the same story.
TEST(InstructionTable, EveryEffectIsWhatARowPushesLessWhatItPops) {
    // The bound is inclusive, because RUX_LAST_INST_OPCODE is itself an opcode.
    for (int opcode = 0; opcode <= RUX_LAST_INST_OPCODE; opcode++) {
        const InstructionInfo &row = ruxInstructionTable[opcode];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ruxInstructionStackEffects[opcode], row.stackEffect);
        const int pops = ruxInstructionPops[opcode], pushes = ruxInstructionPushes[opcode];
        // An operand-dependent pop count with a fixed push count is the one combination whose
        // effect cannot be a constant. An invocation, for example, pops as many words as its
        // operand says and pushes one result.
        if (RuxCountIsN(pops) && !RuxCountIsN(pushes)) {
            EXPECT_EQ(row.stackEffect, RUX_STACK_VARIES);
            EXPECT_EQ(pushes, 1);
        } else {
            // Whatever the count, the difference is the same.
            for (int n : {0, 1, 7}) {
                // Counts that depend on the operand on both sides cancel out. INST_REVERSE pops
                // and pushes the same number, so its effect is 0 for 0, 1 or 7 words alike.
                EXPECT_EQ(row.stackEffect, RuxCountFor(pushes, n) - RuxCountFor(pops, n));
            }
        }
        EXPECT_LE(ruxInstructionErrorWords[opcode], 2);
    }
    struct Case {
        int opcode, pops, pushes;
    };
    // The pairs pin what a net effect hides: INST_DICT_FIRST pops 1 and pushes 3, which the effect
    // table shows as just +2.
    const Case cases[] = {
        {INST_DUP, 1, 2},           {INST_INVOKE_STK4, RUX_COUNT_N, 1}, {INST_STORE_ARRAY_STK, 3, 1},
        {INST_DICT_FIRST, 1, 3},    {INST_DICT_NEXT, 0, 3},             {INST_RETURN_STK, 2, 0},
        {INST_JUMP_FALSE1, 1, 0},   {INST_LSET_FLAT, RUX_COUNT_N, 1},   {INST_PUSH_RESULT, 0, 1},
        {INST_OVER, RUX_COUNT_N1, RUX_COUNT_N2}, {INST_REVERSE, RUX_COUNT_N, RUX_COUNT_N},
        {INST_VARIABLE, 1, 0},      {INST_DICT_GET, RUX_COUNT_N1, 1},   {INST_DICT_SET, RUX_COUNT_N1, 1},
        {INST_DICT_EXISTS, RUX_COUNT_N1, 1}, {INST_DICT_UNSET, RUX_COUNT_N, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ruxInstructionTable[c.opcode].name);
        EXPECT_EQ(ruxInstructionPops[c.opcode], c.pops);
        EXPECT_EQ(ruxInstructionPushes[c.opcode], c.pushes);
    }
}

TEST(InstructionTable, EnumNamesMatchTheirRows) {
    // An enum value is used directly as a row index. The values checked are spread from the first
    // row to the last, so a name added or dropped between two of them shifts the later ones and
    // fails here.
    EXPECT_EQ(INST_DONE, 0);
    EXPECT_EQ(INST_INVOKE_STK1, 6);
    EXPECT_EQ(INST_JUMP_TRUE1, 36);
    EXPECT_EQ(INST_RETURN_CODE_BRANCH, 133);
    EXPECT_EQ(INST_DICT_RECOMBINE_IMM, 140);
    EXPECT_EQ(INST_STRRANGE_IMM, 146);
    EXPECT_EQ(INST_RUXOO_IS_OBJECT, 158);
    EXPECT_EQ(INST_ARRAY_MAKE_IMM, 162);
}

TEST(InstructionTable, EveryLengthIsOnePlusItsOperandWidthsAndANullRowEndsIt) {
    const InstructionInfo *table = RuxGetInstructionTable();
    EXPECT_EQ(table, ruxInstructionTable);
    int rows = 0;
    for (const InstructionInfo *row = table; row->name != nullptr; row++, rows++) {
        SCOPED_TRACE(row->name);
        int width = 1;
        for (int i = 0; i < RUX_MAX_INSTRUCTION_OPERANDS; i++) {
            width += RuxOperandWidth(static_cast<OperandKind>(row->operandKinds[i]));
            // The operand count and the kinds must agree: slots past the count hold OPERAND_NONE,
            // which adds no width. A row such as done therefore comes to 1, its opcode byte alone.
            if (i >= row->operandCount) {
                EXPECT_EQ(row->operandKinds[i], OPERAND_NONE);
            }
        }
        EXPECT_EQ(row->length, width);
    }
    // Opcodes run from 0 to 162, which makes 163 rows; the row at index 163 is the end mark, with
    // a null name and a zero length.
    EXPECT_EQ(rows, 163);
    EXPECT_EQ(table[163].length, 0);
}

TEST(InstructionTable, NamesAreUnique) {
    std::vector<std::string> names;
    for (const InstructionInfo *row = ruxInstructionTable; row->name != nullptr; row++) {
        // Compares each name with all the earlier ones, so a repeated name is reported at its
        // second row.
        for (const std::string &seen : names) {
            EXPECT_NE(seen, row->name);
        }
        names.emplace_back(row->name);
    }
}

// --------------------------------------------------------------- fixtures

class Emission : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        RuxInitCompileEnv(interp, &env, "", 0, nullptr, 0);
    }
    // The environment goes before the interpreter it was set up with. A test that frees either one
    // must put a live one back before it ends, as the Packing tests do, or it would be freed twice
    // here.
    void TearDown() override {
        RuxFreeCompileEnv(&env);
        FreeLocals(proc);
        Rux_DeleteInterp(interp);
    }

    static void FreeLocals(Proc &procRecord) {
        CompiledLocal *localPtr = procRecord.firstLocal;
        while (localPtr != nullptr) {
            // The link is read before the node that holds it is freed.
            CompiledLocal *next = localPtr->next;
            Rux_Free(reinterpret_cast<char *>(localPtr));
            localPtr = next;
        }
        // Leaves the list empty, so a second call would find nothing to free.
        procRecord.firstLocal = procRecord.lastLocal = nullptr;
        procRecord.compiledLocalCount = 0;
    }

    // Filler of exactly one byte per instruction, used to reach chosen code offsets. Each pop also
    // lowers the tracked depth, which may go below zero, so tests that check depth set or account
    // for it themselves.
    void EmitPops(int count) {
        for (int i = 0; i < count; i++) {
            RuxEmitOpcode(INST_POP, &env);
        }
    }

    // A literal row as the literal tables append one: one reference held.
    int AppendLiteralRow(Rux_Obj *valuePtr) {
        // Takes the next row without growing the array, so it suits the one or two rows a test
        // needs. The reference taken on the value passes to the bytecode record when the
        // environment is packed.
        int index = env.literalCount++;
        LiteralEntry &row = env.literalArray[index];
        row.next = nullptr;
        row.value = valuePtr;
        row.refCount = -1;
        row.namespacePtr = nullptr;
        Rux_IncrRefCount(valuePtr);
        return index;
    }

    // Makes the literal in the interpreter's shared table, which holds a reference of its own. The
    // caller gets none, so a test that looks at the value after cleanup takes one first.
    Rux_Obj *SharedLiteral(const char *text) {
        int isNew;
        return RuxCreateLiteral(interp, const_cast<char *>(text), static_cast<int>(strlen(text)),
                                static_cast<unsigned>(-1), &isNew, nullptr, 0, nullptr);
    }

    void StartCommand(int sourceOffset) {
        // The count goes up before the start data is entered, because RuxEnterCmdStartData panics
        // on an index that is not below commandCount. The new command is thus at commandCount - 1.
        env.commandCount++;
        RuxEnterCmdStartData(&env, env.commandCount - 1, sourceOffset, RuxCurrCodeOffset(&env));
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    CompileEnv env;
    // Zeroed, so that FreeLocals finds an empty list in tests that never make a local.
    Proc proc{};
};

// ------------------------------------------------------------ instructions

TEST_F(Emission, TwoGenericInvocationsGiveTheirExactBytes) {
    RuxEmitPush(0, &env);
    RuxEmitPush(1, &env);
    RuxEmitInvoke(2, &env);
    RuxEmitOpcode(INST_POP, &env);
    RuxEmitPush(0, &env);
    RuxEmitPush(2, &env);
    RuxEmitInvoke(2, &env);
    RuxEmitOpcode(INST_DONE, &env);
    // Small operands pick the one-byte forms: 01 is push1 with a literal index, 06 is invokeStk1
    // with a word count, 03 is pop and 00 is done.
    EXPECT_EQ(CodeOf(env), (Bytes{0x01, 0x00, 0x01, 0x01, 0x06, 0x02, 0x03, 0x01, 0x00, 0x01, 0x02,
                                  0x06, 0x02, 0x00}));
    EXPECT_EQ(env.stackDepth, 0);
    // The depth runs 1, 2, 1, 0, 1, 2, 1, 0: an invocation of two words pops both and pushes one
    // result.
    EXPECT_EQ(env.maxStackDepth, 2);
}

TEST_F(Emission, FourByteOperandsAreBigEndian) {
    // 255 is the largest index that fits push1; 256 takes push4 with the operand 00 00 01 00.
    RuxEmitPush(255, &env);
    RuxEmitPush(256, &env);
    RuxEmitInstInt4Int4(INST_RETURN_IMM, -2, 0x01020304, &env);
    RuxEmitInstInt1Int4(INST_UNSET_SCALAR, 1, 70000, &env);
    RuxEmitInstInt1Int1(INST_INCR_SCALAR1_IMM, 3, -1, &env);
    EXPECT_EQ(CodeOf(env), (Bytes{0x01, 0xFF, 0x02, 0x00, 0x00, 0x01, 0x00, 0x62, 0xFF, 0xFF, 0xFF,
                                  0xFE, 0x01, 0x02, 0x03, 0x04, 0x86, 0x01, 0x00, 0x01, 0x11, 0x70,
                                  0x1D, 0x03, 0xFF}));
    // The instructions start at 0, 2, 7, 16 and 22, so the operands of returnImm lie at 8 and 12,
    // and the last byte, 24, is the immediate of the increment. That byte is FF, which reads as -1
    // signed and 255 unsigned.
    EXPECT_EQ(RuxGetInt4AtPtr(env.codeStart + 8), -2);
    EXPECT_EQ(RuxGetUInt4AtPtr(env.codeStart + 12), 0x01020304u);
    EXPECT_EQ(RuxGetInt1AtPtr(env.codeStart + 24), -1);
    EXPECT_EQ(RuxGetUInt1AtPtr(env.codeStart + 24), 255u);
}

TEST_F(Emission, InvocationsAndConcatenationsPickTheirForms) {
    // A starting depth set by hand stands in for 600 pushes. Invoking 255 words gives 600 - 255 +
    // 1 = 346, and invoking 300 gives 346 - 300 + 1 = 47. The second count exceeds one byte, so it
    // takes the four-byte form, where 0x12C is 300.
    env.stackDepth = 600;
    RuxEmitInvoke(255, &env);
    EXPECT_EQ(env.stackDepth, 346);
    RuxEmitInvoke(300, &env);
    EXPECT_EQ(env.stackDepth, 47);
    EXPECT_EQ(env.maxStackDepth, 600);
    EXPECT_EQ(CodeOf(env), (Bytes{0x06, 0xFF, 0x07, 0x00, 0x00, 0x01, 0x2C}));

    // Moving codeNext back discards the emitted bytes, so the next check sees new code alone.
    env.codeNext = env.codeStart;
    env.stackDepth = 300;
    // concat1 is limited to 255 values. The first one joins 255 into one result, leaving 45 + 1 =
    // 46 values, and the second joins those with operand 0x2E, which brings the depth from 300
    // through 46 to 1.
    RuxEmitConcat(300, &env);
    EXPECT_EQ(CodeOf(env), (Bytes{0x05, 0xFF, 0x05, 0x2E}));
    EXPECT_EQ(env.stackDepth, 1);

    env.codeNext = env.codeStart;
    // Joining one value would change nothing, so no instruction is emitted.
    RuxEmitConcat(1, &env);
    EXPECT_EQ(CodeOf(env), Bytes{});
}

TEST_F(Emission, TheMaximumDepthIsRaisedOnlyBeforeADecrease) {
    for (int i = 0; i < 3; i++) {
        RuxEmitPush(0, &env);
    }
    EXPECT_EQ(env.stackDepth, 3);
    // Pushes alone do not touch the maximum. It is brought up to date when an instruction with a
    // negative effect follows, so a peak is recorded just before the depth falls from it.
    EXPECT_EQ(env.maxStackDepth, 0);
    RuxEmitOpcode(INST_POP, &env);
    EXPECT_EQ(env.maxStackDepth, 3);
    // From depth 2, INST_OVER adds one and INST_DICT_FIRST adds two, giving 5 while the maximum
    // still says 3. The closing INST_DONE pops one word and so records the 5; code that ends in it
    // has its last peak counted.
    RuxEmitInstInt4(INST_OVER, 1, &env);
    RuxEmitInstInt4(INST_DICT_FIRST, 0, &env);
    EXPECT_EQ(env.stackDepth, 5);
    EXPECT_EQ(env.maxStackDepth, 3);
    RuxEmitOpcode(INST_DONE, &env);
    EXPECT_EQ(env.stackDepth, 4);
    EXPECT_EQ(env.maxStackDepth, 5);
}

TEST_F(Emission, OnlyStartCommandLeavesTheCommandStartFlag) {
    // A new environment is already at the start of a command. INST_START_COMMAND keeps or restores
    // that state, and the other instructions tried here, a push and done, clear it.
    EXPECT_EQ(env.atCmdStart, 1);
    RuxEmitInstInt4Int4(INST_START_COMMAND, 0, 1, &env);
    EXPECT_EQ(env.atCmdStart, 1);
    RuxEmitPush(0, &env);
    EXPECT_EQ(env.atCmdStart, 0);
    RuxEmitInstInt4Int4(INST_START_COMMAND, 0, 1, &env);
    EXPECT_EQ(env.atCmdStart, 1);
    RuxEmitOpcode(INST_DONE, &env);
    EXPECT_EQ(env.atCmdStart, 0);
}

TEST_F(Emission, TheCodeBufferDoublesAndKeepsItsBytes) {
    // One byte is left of the initial 250, so the five-byte push does not fit and the buffer moves
    // to the heap at 500. It then ends at 254; 246 more pops fill it exactly without growth, and
    // one more byte makes it 1000.
    EmitPops(249);
    EXPECT_EQ(env.codeOnHeap, 0);
    RuxEmitInstInt4(INST_PUSH4, 0x0A0B0C0D, &env);
    EXPECT_EQ(env.codeOnHeap, 1);
    EXPECT_EQ(env.codeEnd - env.codeStart, 500);
    EmitPops(500 - 254);
    EXPECT_EQ(env.codeEnd - env.codeStart, 500);
    RuxEmitOpcode(INST_DONE, &env);
    EXPECT_EQ(env.codeEnd - env.codeStart, 1000);
    ASSERT_EQ(RuxCurrCodeOffset(&env), 501);
    // Bytes from before each move are checked: the last of the 249 pops at 248, and the push4
    // operand at 250, behind its opcode at 249.
    EXPECT_EQ(env.codeStart[248], INST_POP);
    EXPECT_EQ(RuxGetUInt4AtPtr(env.codeStart + 250), 0x0A0B0C0Du);
    EXPECT_EQ(env.codeStart[500], INST_DONE);
}

// ------------------------------------------------------------ forward jumps

struct JumpCase {
    int jumpType;
    int distance;
    int widened;
    Bytes jumpBytes;
};

// Distances are counted from the jump's own opcode. The long form is three bytes longer, which
// moves the target as well, so 128 is stored as 131 and 300 as 303, or 0x12F.
const JumpCase kJumps[] = {
    {RUX_UNCONDITIONAL_JUMP, 127, 0, {INST_JUMP1, 127}},
    {RUX_UNCONDITIONAL_JUMP, 128, 1, {INST_JUMP4, 0, 0, 0, 131}},
    {RUX_TRUE_JUMP, 5, 0, {INST_JUMP_TRUE1, 5}},
    {RUX_TRUE_JUMP, 300, 1, {INST_JUMP_TRUE4, 0, 0, 0x01, 0x2F}},
    {RUX_FALSE_JUMP, 127, 0, {INST_JUMP_FALSE1, 127}},
    {RUX_FALSE_JUMP, 128, 1, {INST_JUMP_FALSE4, 0, 0, 0, 131}},
};

TEST_F(Emission, ForwardJumpsWidenOnlyPastTheThreshold) {
    for (const JumpCase &c : kJumps) {
        SCOPED_TRACE(c.distance);
        env.codeNext = env.codeStart;
        // Gives a conditional jump one word to pop; an unconditional jump leaves the depth at 1.
        env.stackDepth = 1;
        RuxEmitOpcode(INST_NOP, &env);
        JumpFixup fixup;
        RuxEmitForwardJump(&env, c.jumpType, &fixup);
        // The no-op puts the jump at offset 1, so a fixup that wrongly assumed offset 0 would
        // show. The operand at offset 2 holds 0 until the distance is known.
        EXPECT_EQ(fixup.codeOffset, 1);
        EXPECT_EQ(env.codeStart[2], 0);
        EXPECT_EQ(env.stackDepth, c.jumpType == RUX_UNCONDITIONAL_JUMP ? 1 : 0);
        // The short jump takes two of the distance's bytes, and pops fill the rest, so INST_DONE
        // lands exactly on the target. For distance 5 that is three pops, with INST_DONE at 1 + 5
        // = 6.
        EmitPops(c.distance - 2);
        RuxEmitOpcode(INST_DONE, &env);

        EXPECT_EQ(RuxFixupForwardJump(&env, &fixup, c.distance, RUX_JUMP1_THRESHOLD), c.widened);
        Bytes code = CodeOf(env);
        // The size is the no-op, the jump in its final form, the pops and INST_DONE. A widening
        // that lost or repeated a byte would break this or the checks on the bytes around the
        // jump.
        ASSERT_EQ(code.size(), 1 + c.jumpBytes.size() + (c.distance - 2) + 1);
        EXPECT_EQ(Bytes(code.begin() + 1, code.begin() + 1 + c.jumpBytes.size()), c.jumpBytes);
        EXPECT_EQ(code.back(), INST_DONE);
        EXPECT_EQ(code[1 + c.jumpBytes.size()], INST_POP);
    }
}

TEST_F(Emission, WideningMovesWhatWasMadeAfterTheJump) {
    // This range starts before the jump and never ends in the test, so it must keep offset 0. It
    // also accounts for the depth of 1 that remains at the end.
    int outer = RuxCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    RuxExceptionRangeStarts(&env, outer);
    StartCommand(0);
    RuxEmitPush(0, &env);
    int isNew;
    // The keys of literalArgs are code offsets. Offset 2 is the invocation behind the two-byte
    // push, ahead of the jump, so this entry must stay where it is.
    Rux_SetHashValue(Rux_CreateHashEntry(&env.lineInfo->literalArgs, reinterpret_cast<void *>(2),
                                         &isNew),
                     reinterpret_cast<void *>(0));
    RuxEmitInvoke(1, &env);

    JumpFixup fixup;
    RuxEmitForwardJump(&env, RUX_FALSE_JUMP, &fixup);
    ASSERT_EQ(fixup.codeOffset, 4);
    // The fixup remembers how many commands and ranges existed when the jump was made. Entries
    // from these indexes on lie behind the jump and are the ones to shift.
    EXPECT_EQ(fixup.commandIndex, 1);
    EXPECT_EQ(fixup.rangeIndex, 1);

    // The jump occupies 4 and 5, so this range and the second command both start at 6. The push
    // takes 6 and 7, the invocation 8 and 9, and the break target is 10.
    int loop = RuxCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    RuxExceptionRangeStarts(&env, loop);
    StartCommand(10);
    RuxEmitPush(0, &env);
    Rux_SetHashValue(Rux_CreateHashEntry(&env.lineInfo->literalArgs, reinterpret_cast<void *>(8),
                                         &isNew),
                     reinterpret_cast<void *>(1));
    RuxEmitInvoke(1, &env);
    RuxExceptionRangeTarget(&env, loop, &ExceptionRange::breakOffset);
    int guard = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
    RuxExceptionRangeStarts(&env, guard);
    // From offset 10, 122 pops reach 132, exactly 128 past the jump at 4 and one more than the
    // short form can reach. The catch target and the ends of both inner ranges are placed there.
    EmitPops(122);
    RuxExceptionRangeTarget(&env, guard, &ExceptionRange::catchOffset);
    RuxExceptionRangeEnds(&env, guard);
    RuxExceptionRangeEnds(&env, loop);
    // Created but never started, so its offsets are all still -1 when the code moves.
    int unplaced = RuxCreateExceptRange(LOOP_EXCEPTION_RANGE, &env);
    ASSERT_EQ(RuxCurrCodeOffset(&env), 4 + 128);
    Bytes before = CodeOf(env);

    // Takes the current offset as the target, so the distance is 132 - 4 = 128 and the jump must
    // widen by three bytes.
    EXPECT_EQ(RuxFixupForwardJumpToHere(&env, &fixup, RUX_JUMP1_THRESHOLD), 1);

    Bytes after = CodeOf(env);
    ASSERT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), Bytes(before.begin(), before.begin() + 4));
    EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 9),
              (Bytes{INST_JUMP_FALSE4, 0, 0, 0, 131}));
    // What followed the two-byte jump at 6 now begins at 9, byte for byte the same.
    EXPECT_EQ(Bytes(after.begin() + 9, after.end()), Bytes(before.begin() + 6, before.end()));

    EXPECT_EQ(env.commandMap[0].codeOffset, 0);
    EXPECT_EQ(env.commandMap[1].codeOffset, 6 + 3);

    EXPECT_EQ(env.exceptRanges[outer].codeOffset, 0);
    const ExceptionRange &loopRange = env.exceptRanges[loop];
    EXPECT_EQ(loopRange.codeOffset, 6 + 3);
    EXPECT_EQ(loopRange.breakOffset, 10 + 3);
    EXPECT_EQ(loopRange.continueOffset, -1);
    // The length stays 132 - 6 = 126, because both ends of the range moved by the same three
    // bytes.
    EXPECT_EQ(loopRange.codeLength, 126);
    const ExceptionRange &catchRange = env.exceptRanges[guard];
    EXPECT_EQ(catchRange.codeOffset, 10 + 3);
    EXPECT_EQ(catchRange.catchOffset, 132 + 3);
    EXPECT_EQ(catchRange.breakOffset, -1);
    EXPECT_EQ(catchRange.nestingLevel, 2);
    // Three ranges were open at once; ending the two inner ones leaves the outer one open.
    EXPECT_EQ(env.maxExceptDepth, 3);
    EXPECT_EQ(env.exceptDepth, 1);
    // Offsets not placed yet stay unplaced rather than pointing into code.
    const ExceptionRange &later = env.exceptRanges[unplaced];
    EXPECT_EQ(later.codeOffset, -1);
    EXPECT_EQ(later.breakOffset, -1);
    EXPECT_EQ(later.continueOffset, -1);

    Rux_HashTable *argsPtr = &env.lineInfo->literalArgs;
    EXPECT_EQ(argsPtr->numEntries, 2);
    Rux_HashEntry *early = Rux_FindHashEntry(argsPtr, reinterpret_cast<void *>(2));
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(Rux_GetHashValue(early), reinterpret_cast<void *>(0));
    // The entry moves to key 8 + 3 = 11 and the old key is gone. With the entry count still 2,
    // nothing was duplicated or lost.
    EXPECT_EQ(Rux_FindHashEntry(argsPtr, reinterpret_cast<void *>(8)), nullptr);
    Rux_HashEntry *moved = Rux_FindHashEntry(argsPtr, reinterpret_cast<void *>(11));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(Rux_GetHashValue(moved), reinterpret_cast<void *>(1));
}

TEST_F(Emission, WideningAtTheEndOfAFullBufferGrowsIt) {
    JumpFixup fixup;
    RuxEmitForwardJump(&env, RUX_UNCONDITIONAL_JUMP, &fixup);
    EmitPops(COMPILEENV_INIT_CODE_BYTES - 2 - 1);
    // The jump and 247 pops fill 249 of the 250 bytes. Widening needs three more, so the buffer
    // has to grow before the code behind the jump can be moved up.
    ASSERT_EQ(env.codeEnd - env.codeNext, 1);
    EXPECT_EQ(RuxFixupForwardJumpToHere(&env, &fixup, RUX_JUMP1_THRESHOLD), 1);
    EXPECT_EQ(env.codeOnHeap, 1);
    EXPECT_EQ(RuxCurrCodeOffset(&env), COMPILEENV_INIT_CODE_BYTES + 2);
    // The distance was 249 before the jump widened, and the three added bytes make it 252.
    EXPECT_EQ(RuxGetInt4AtPtr(env.codeStart + 1), COMPILEENV_INIT_CODE_BYTES - 1 + 3);
    EXPECT_EQ(env.codeNext[-1], INST_POP);
}

TEST_F(Emission, WideningOverARangeOfUnknownTypePanics) {
    JumpFixup fixup;
    RuxEmitForwardJump(&env, RUX_UNCONDITIONAL_JUMP, &fixup);
    // Made after the jump, so the widening has to adjust this range and therefore look at its
    // type, and 7 is neither the loop nor the catch kind. The distance of 200 is what forces the
    // widening.
    int index = RuxCreateExceptRange(7, &env);
    (void)index;
    EXPECT_DEATH(RuxFixupForwardJump(&env, &fixup, 200, RUX_JUMP1_THRESHOLD),
                 "RuxFixupForwardJump: bad ExceptionRange type 7");
}

TEST(JumpFixupArrays, GrowFromNineToTwentyToFortyTwo) {
    JumpFixupArray array;
    RuxInitJumpFixupArray(&array);
    std::vector<int> ends{array.end};
    for (int i = 0; i < 30; i++) {
        // The caller checks for a full array and expands it before writing; the store below does
        // no check of its own. Each new end is twice one more than the last: 2 * (9 + 1) = 20 and
        // 2 * (20 + 1) = 42.
        if (array.next == array.end) {
            RuxExpandJumpFixupArray(&array);
            ends.push_back(array.end);
        }
        array.fixup[array.next++] = {RUX_TRUE_JUMP, i, i + 1, i + 2};
    }
    EXPECT_EQ(ends, (std::vector<int>{9, 20, 42}));
    EXPECT_EQ(array.onHeap, 1);
    for (int i = 0; i < 30; i++) {
        // Entries written before an expansion must survive the copy into the new storage, so all
        // thirty are read back.
        EXPECT_EQ(array.fixup[i].codeOffset, i);
        EXPECT_EQ(array.fixup[i].rangeIndex, i + 2);
    }
    RuxFreeJumpFixupArray(&array);
    // Freeing points the array back at its built-in space, so it no longer refers to the freed
    // block.
    EXPECT_EQ(array.fixup, array.staticFixupSpace);
}

// --------------------------------------------- exception ranges, aux data

TEST_F(Emission, ExceptionRangesStartUnplacedAtTheCurrentNesting) {
    std::vector<int> indexes;
    for (int i = 0; i < 6; i++) {
        // Setting the depth by hand shows that a new range takes its nesting level from
        // exceptDepth and not from its index or type.
        env.exceptDepth = i;
        indexes.push_back(RuxCreateExceptRange(i % 2, &env));
    }
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(env.rangesOnHeap, 1);
    EXPECT_EQ(env.rangeCapacity, 10);
    for (int i = 0; i < 6; i++) {
        const ExceptionRange &range = env.exceptRanges[i];
        EXPECT_EQ(range.type, i % 2);
        EXPECT_EQ(range.nestingLevel, i);
        // -1 means not placed. Widening a jump depends on it: offsets that are still -1 are not
        // shifted.
        for (int offset : {range.codeOffset, range.codeLength, range.breakOffset,
                           range.continueOffset, range.catchOffset}) {
            EXPECT_EQ(offset, -1);
        }
    }
}

// Counts the calls of FreeCountedItem over the whole run, so a test sets it to 0 before it relies
// on the number.
int freedItems;

// Gives the item back with Rux_Free, so items of this type must come from Rux_Alloc.
void FreeCountedItem(Rux_ClientData clientData) {
    freedItems++;
    Rux_Free(static_cast<char *>(clientData));
}

const AuxDataType kCountedType = {"CountedInfo", nullptr, FreeCountedItem, nullptr};
// Same name as the type above but another address, so a lookup shows which registration is in
// force. It has no free procedure, which lets a test attach items that live on the stack.
const AuxDataType kOtherCountedType = {"CountedInfo", nullptr, nullptr, nullptr};

TEST_F(Emission, AuxItemsAreAppendedInOrder) {
    int items[7];
    for (int i = 0; i < 7; i++) {
        // The returned index is the item's position, and it must hold across the move to the heap
        // because instructions refer to aux items by index.
        EXPECT_EQ(RuxCreateAuxData(&items[i], &kOtherCountedType, &env), i);
    }
    EXPECT_EQ(env.auxOnHeap, 1);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(env.auxData[i].clientData, &items[i]);
        EXPECT_EQ(env.auxData[i].type, &kOtherCountedType);
    }
}

TEST(AuxDataTypes, RegisteringUnderAnExistingNameReplacesTheType) {
    RuxInitAuxDataTypeTable();
    EXPECT_EQ(RuxGetAuxDataType("CountedInfo"), nullptr);
    RuxRegisterAuxDataType(&kCountedType);
    EXPECT_EQ(RuxGetAuxDataType("CountedInfo"), &kCountedType);
    RuxRegisterAuxDataType(&kOtherCountedType);
    EXPECT_EQ(RuxGetAuxDataType("CountedInfo"), &kOtherCountedType);
    // Names are matched with case.
    EXPECT_EQ(RuxGetAuxDataType("countedinfo"), nullptr);
    RuxFinalizeAuxDataTypeTable();
    // A fresh registry knows only the built-in kinds again.
    EXPECT_EQ(RuxGetAuxDataType("CountedInfo"), nullptr);
    // The lookup after the first finalization brought the registry back, so it is torn down once
    // more.
    RuxFinalizeAuxDataTypeTable();
}

// ---------------------------------------------------------- compiled locals

TEST_F(Emission, ProcedureLocalsAreFoundOrMadeOnRequest) {
    // With a procedure set, a name is a slot in that procedure's list of locals; the third
    // argument decides whether an unknown name gets a new one.
    env.procedure = &proc;
    EXPECT_EQ(RuxFindCompiledLocal("x", 1, 1, &env), 0);
    EXPECT_EQ(RuxFindCompiledLocal("yy", 2, 1, &env), 1);
    EXPECT_EQ(RuxFindCompiledLocal("x", 1, 0, &env), 0);
    // The length counts and not the terminator: one byte of yy is the name y, which has no slot.
    EXPECT_EQ(RuxFindCompiledLocal("yy", 1, 0, &env), -1);
    EXPECT_EQ(RuxFindCompiledLocal("z", 1, 0, &env), -1);
    EXPECT_EQ(proc.compiledLocalCount, 2);

    // A nameless temporary is always new, and never found by a name.
    EXPECT_EQ(RuxFindCompiledLocal(nullptr, 0, 0, &env), 2);
    // The create flag makes no difference for a null name: 0 and 1 each give a new slot, here 2
    // and 3.
    EXPECT_EQ(RuxFindCompiledLocal(nullptr, 0, 1, &env), 3);
    // An empty name differs from a null one. It does not match the temporaries, although their
    // stored name is also empty, and it is made on request as an ordinary local.
    EXPECT_EQ(RuxFindCompiledLocal("", 0, 0, &env), -1);
    EXPECT_EQ(RuxFindCompiledLocal("", 0, 1, &env), 4);
    EXPECT_EQ(proc.compiledLocalCount, 5);

    const char *names[] = {"x", "yy", "", "", ""};
    // VF_TEMPORARY sets slots 2 and 3 apart from slot 4, whose stored name is empty too.
    const int flags[] = {0, 0, VF_TEMPORARY, VF_TEMPORARY, 0};
    int index = 0;
    for (CompiledLocal *localPtr = proc.firstLocal; localPtr != nullptr;
         localPtr = localPtr->next, index++) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(localPtr->name, names[index]);
        EXPECT_EQ(localPtr->nameLength, static_cast<int>(strlen(names[index])));
        EXPECT_EQ(localPtr->frameIndex, index);
        EXPECT_EQ(localPtr->flags, flags[index]);
        EXPECT_EQ(localPtr->defaultValue, nullptr);
    }
    EXPECT_EQ(index, 5);
    EXPECT_EQ(proc.lastLocal->frameIndex, 4);
}

TEST_F(Emission, OutsideAProcedureOnlyCachedNamesHaveSlots) {
    // LocalCache already has room for one name pointer, so the three names need two more.
    auto *cachePtr = reinterpret_cast<LocalCache *>(
        Rux_Alloc(sizeof(LocalCache) + 2 * sizeof(Rux_Obj *)));
    cachePtr->refCount = 1;
    cachePtr->nameCount = 3;
    cachePtr->names[0] = Rux_NewStringObj("a", 1);
    // A null name stands for a slot without a name; the search must pass over it to reach bc at
    // index 2.
    cachePtr->names[1] = nullptr;
    cachePtr->names[2] = Rux_NewStringObj("bc", 2);
    for (Rux_Obj *namePtr : {cachePtr->names[0], cachePtr->names[2]}) {
        Rux_IncrRefCount(namePtr);
    }
    CallFrame *framePtr = iPtr->variableFrame;
    LocalCache *saved = framePtr->localCache;
    framePtr->localCache = cachePtr;

    EXPECT_EQ(RuxFindCompiledLocal("bc", 2, 0, &env), 2);
    EXPECT_EQ(RuxFindCompiledLocal("a", 1, 1, &env), 0);
    // A prefix of a cached name is no match, and the create flag has no effect without a
    // procedure, so the result is -1.
    EXPECT_EQ(RuxFindCompiledLocal("b", 1, 1, &env), -1);
    EXPECT_EQ(RuxFindCompiledLocal(nullptr, 0, 1, &env), -1);

    framePtr->localCache = nullptr;
    EXPECT_EQ(RuxFindCompiledLocal("a", 1, 1, &env), -1);

    // The frame gets its own cache back before this one is freed; otherwise it would be left
    // pointing at freed memory.
    framePtr->localCache = saved;
    Rux_DecrRefCount(cachePtr->names[0]);
    Rux_DecrRefCount(cachePtr->names[2]);
    Rux_Free(reinterpret_cast<char *>(cachePtr));
}

// ---------------------------------------------------------------- command map

TEST_F(Emission, TheCommandMapGrowsOnceForFortyOneCommands) {
    for (int i = 0; i < 41; i++) {
        // Every command is a two-byte push, so command i starts at code offset 2 * i and source
        // offset 3 * i. Command 40 starts at 80 and 120, and checking all 41 shows that growth
        // kept the earlier rows.
        StartCommand(i * 3);
        RuxEmitPush(0, &env);
        RuxEnterCmdExtentData(&env, i, 2, 2);
    }
    EXPECT_EQ(env.commandMapOnHeap, 1);
    EXPECT_EQ(env.commandMapCapacity, 80);
    for (int i = 0; i < 41; i++) {
        const CommandLocation &loc = env.commandMap[i];
        EXPECT_EQ(loc.codeOffset, 2 * i);
        EXPECT_EQ(loc.sourceOffset, 3 * i);
        EXPECT_EQ(loc.codeLength, 2);
        EXPECT_EQ(loc.sourceLength, 2);
    }
}

TEST_F(Emission, BrokenCommandMapInvariantsPanic) {
    // Two commands are counted but nothing is entered for them. Valid indexes are thus 0 and 1,
    // which makes 2, -1 and 5 bad, while index 1 is valid but lacks the start data its extent
    // needs.
    env.commandCount = 2;
    EXPECT_DEATH(RuxEnterCmdStartData(&env, 2, 0, 0), "EnterCmdStartData: bad command index 2");
    EXPECT_DEATH(RuxEnterCmdStartData(&env, -1, 0, 0), "EnterCmdStartData: bad command index -1");
    EXPECT_DEATH(RuxEnterCmdExtentData(&env, 1, 0, 0),
                 "EnterCmdExtentData: missing start data for command 1");
    EXPECT_DEATH(RuxEnterCmdExtentData(&env, 5, 0, 0), "EnterCmdExtentData: bad command index 5");
    // Command 0 starts at code offset 10, so command 1 at offset 9 would break the order by code
    // offset. Equal source order does not matter here: 4 follows 0.
    RuxEnterCmdStartData(&env, 0, 0, 10);
    EXPECT_DEATH(RuxEnterCmdStartData(&env, 1, 4, 9),
                 "EnterCmdStartData: cmd map not sorted by code offset");
}

// ------------------------------------------------------------ line records

TEST_F(Emission, LinesWithoutAnInvokerStartAtOne) {
    EXPECT_EQ(env.line, 1);
    EXPECT_EQ(env.lineInfo->kind, LOCATION_BYTECODE);
    EXPECT_EQ(env.lineInfo->startLine, 1);
    EXPECT_EQ(env.lineInfo->path, nullptr);

    CompileEnv procEnv;
    // Initialization takes the procedure over and clears the field, so an environment set up
    // afterwards is not tied to the same procedure by accident.
    iPtr->compiledProcedure = &proc;
    RuxInitCompileEnv(interp, &procEnv, "", 0, nullptr, 0);
    EXPECT_EQ(procEnv.procedure, &proc);
    EXPECT_EQ(iPtr->compiledProcedure, nullptr);
    EXPECT_EQ(procEnv.lineInfo->kind, LOCATION_PROC);
    RuxFreeCompileEnv(&procEnv);
}

TEST_F(Emission, AScriptReadFromAFileRecordsItsPath) {
    Rux_Obj *fileName = Rux_NewStringObj("/tmp/script.rux", -1);
    Rux_IncrRefCount(fileName);
    Rux_Obj *savedFile = iPtr->scriptFile;
    iPtr->scriptFile = fileName;
    // The flag is used up by the next environment that is set up, which is why it is clear
    // afterwards and only this script is recorded as read from the file.
    iPtr->evalFlags |= EVAL_FROM_FILE;
    CompileEnv fileEnv;
    RuxInitCompileEnv(interp, &fileEnv, "", 0, nullptr, 0);
    EXPECT_EQ(iPtr->evalFlags & EVAL_FROM_FILE, 0);
    EXPECT_EQ(fileEnv.lineInfo->kind, LOCATION_SOURCE);
    ASSERT_NE(fileEnv.lineInfo->path, nullptr);
    EXPECT_STREQ(Rux_GetString(fileEnv.lineInfo->path), "/tmp/script.rux");
    RuxFreeCompileEnv(&fileEnv);
    iPtr->scriptFile = savedFile;
    // The line record held its own reference to the path and released it with the environment,
    // which leaves the one taken above.
    EXPECT_EQ(fileName->refCount, 1);
    Rux_DecrRefCount(fileName);
}

TEST_F(Emission, AnInvokerGivesTheLineOfItsWord) {
    Rux_Obj *path = Rux_NewStringObj("lib.rux", -1);
    Rux_IncrRefCount(path);
    // One line number for each word of the invoking command; -1 marks a word whose line is not
    // known.
    int lines[] = {3, 7, -1};
    CommandFrame invoker{};
    invoker.kind = LOCATION_SOURCE;
    invoker.lines = lines;
    invoker.lineCount = 3;
    invoker.path = path;

    struct Case {
        int word;
        int line;
        int kind;
    };
    const Case cases[] = {{1, 7, LOCATION_SOURCE}, {0, 3, LOCATION_SOURCE},
                          {2, 1, LOCATION_BYTECODE}, {3, 1, LOCATION_BYTECODE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        CompileEnv wordEnv;
        RuxInitCompileEnv(interp, &wordEnv, "", 0, &invoker, c.word);
        EXPECT_EQ(wordEnv.line, c.line);
        EXPECT_EQ(wordEnv.lineInfo->startLine, c.line);
        EXPECT_EQ(wordEnv.lineInfo->kind, c.kind);
        // The path gains a reference just when the invoker's location is used, and freeing the
        // environment gives it back.
        EXPECT_EQ(path->refCount, c.kind == LOCATION_SOURCE ? 2 : 1);
        RuxFreeCompileEnv(&wordEnv);
        EXPECT_EQ(path->refCount, 1);
    }

    invoker.kind = LOCATION_EVAL_LIST;
    CompileEnv listEnv;
    RuxInitCompileEnv(interp, &listEnv, "", 0, &invoker, 1);
    EXPECT_EQ(listEnv.line, 1);
    EXPECT_EQ(listEnv.lineInfo->kind, LOCATION_BYTECODE);
    RuxFreeCompileEnv(&listEnv);
    Rux_DecrRefCount(path);
}

// Word lines of a command with more words than fit the allocator's pooled
// sizes come straight from the system, where the sanitizer checks how they
// are freed.
constexpr int kManyWords = 5000;

void AddManyWordCommand(CommandLineInfo *infoPtr) {
    // Both arrays come from Rux_Alloc because the line record takes them over and frees them with
    // itself.
    infoPtr->commands = reinterpret_cast<CommandWordLines *>(Rux_Alloc(2 * sizeof(CommandWordLines)));
    infoPtr->commandCapacity = 2;
    infoPtr->commandsUsed = 1;
    auto *lines = reinterpret_cast<int *>(Rux_Alloc(kManyWords * sizeof(int)));
    for (int i = 0; i < kManyWords; i++) {
        lines[i] = 1;
    }
    infoPtr->commands[0] = {0, kManyWords, lines, nullptr};
}

TEST_F(Emission, FreeingAnUnpackedEnvironmentFreesItsWholeLineRecord) {
    // There is nothing to compare in this test: a block that teardown fails to free shows up as a
    // leak, which takes a leak checker to see.
    RUX_SKIP_WITHOUT_LEAK_CHECKER();
    CommandLineInfo *infoPtr = env.lineInfo;
    AddManyWordCommand(infoPtr);
    for (intptr_t key = 0; key < 40; key++) {
        int isNew;
        Rux_CreateHashEntry(&infoPtr->literalArgs, reinterpret_cast<void *>(key), &isNew);
    }
    // 300 bytes exceed the initial 250, so the code is on the heap as well and has to be released
    // along with the line record.
    EmitPops(300);
    // The fixture's teardown frees it.
}

// ----------------------------------------------------------- bytecode record

const unsigned char *DecodeStream(const unsigned char *p, int count, std::vector<int> &out) {
    for (int i = 0; i < count; i++) {
        // Each call moves p past one item, whether it has the short or the long form.
        out.push_back(RuxDecodeCmdLocItem(&p));
    }
    // The position behind the last item, which lets a caller check that the next stream starts
    // right there.
    return p;
}

class Packing : public Emission {
  protected:
    // Detaches the record from the value the way the value type does.
    ByteCode *TakeCode(Rux_Obj *objPtr) {
        auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
        // With type and pointer cleared, dropping the value no longer touches the record. The
        // caller now owns it and must pass it to RuxCleanupByteCode.
        objPtr->typePtr = nullptr;
        objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
        return codePtr;
    }

    void EnterCommand(int sourceOffset, int sourceLength, int codeBytes) {
        StartCommand(sourceOffset);
        EmitPops(codeBytes);
        // The code length is the distance from the command's recorded start to the current offset,
        // so it covers exactly the pops just emitted.
        RuxEnterCmdExtentData(&env, env.commandCount - 1, sourceLength,
                              RuxCurrCodeOffset(&env) - env.commandMap[env.commandCount - 1].codeOffset);
    }
};

TEST_F(Packing, TheRecordOwnsCopiesOfEverything) {
    Rux_Obj *script = Rux_NewStringObj("the script", -1);
    Rux_IncrRefCount(script);

    Rux_Obj *shared = SharedLiteral("puts");
    Rux_IncrRefCount(shared);
    AppendLiteralRow(shared);
    Rux_Obj *plain = Rux_NewStringObj("plain", -1);
    AppendLiteralRow(plain);
    // One reference each for the literal table, this test and the row.
    EXPECT_EQ(shared->refCount, 3);

    // Offsets chosen so every item form is used: code deltas 0, 128, 127;
    // source deltas 200, -1, -127 (then -128 below); lengths 127 and 128.
    EnterCommand(200, 128, 128);
    EnterCommand(199, 5, 127);
    EnterCommand(72, 127, 3);
    // No real command has a negative offset; -56 is used because 72 - 128 gives the source delta
    // -128.
    EnterCommand(-56, 0, 1);
    RuxEmitOpcode(INST_DONE, &env);

    int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, &env);
    env.exceptRanges[range] = {CATCH_EXCEPTION_RANGE, 0, 1, 20, -1, -1, 21, 0, 0};
    freedItems = 0;
    RuxCreateAuxData(Rux_Alloc(16), &kCountedType, &env);
    // Set by hand, since the range was filled in directly and never started, which is what
    // normally raises the depth.
    env.maxExceptDepth = 1;

    // Saved for later comparison, because packing hands the line record over and freeing the
    // environment discards its code. The code is 128 + 127 + 3 + 1 + 1 = 260 bytes, enough to be
    // on the heap.
    CommandLineInfo *infoPtr = env.lineInfo;
    Bytes code = CodeOf(env);
    ASSERT_EQ(env.codeOnHeap, 1);

    RuxInitByteCodeObj(script, &env);
    // The line record now belongs to the bytecode record; with the pointer cleared, freeing the
    // environment leaves it alone.
    EXPECT_EQ(env.lineInfo, nullptr);
    // Freeing and reusing the environment before the checks exposes any part of the record that
    // still points into it. The new environment is also what teardown will free.
    RuxFreeCompileEnv(&env);
    RuxInitCompileEnv(interp, &env, "", 0, nullptr, 0);

    ASSERT_EQ(script->typePtr, &ruxByteCodeType);
    auto *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    EXPECT_EQ(codePtr->refCount, 1);
    EXPECT_EQ(codePtr->interpHandle->ptr, iPtr);
    EXPECT_EQ(codePtr->compileEpoch, iPtr->compileEpoch);
    EXPECT_EQ(codePtr->namespacePtr, iPtr->globalNamespace);
    EXPECT_EQ(codePtr->flags, 0);
    EXPECT_EQ(CodeOf(codePtr), code);
    EXPECT_EQ(codePtr->commandCount, 4);
    EXPECT_EQ(codePtr->maxExceptDepth, 1);
    // Nothing but pops and INST_DONE was emitted, so the depth never rose above 0.
    EXPECT_EQ(codePtr->maxStackDepth, 0);
    ASSERT_EQ(codePtr->literalCount, 2);
    EXPECT_EQ(codePtr->literals[0], shared);
    EXPECT_EQ(codePtr->literals[1], plain);
    ASSERT_EQ(codePtr->rangeCount, 1);
    EXPECT_EQ(codePtr->exceptRanges[0].catchOffset, 21);
    EXPECT_EQ(codePtr->exceptRanges[0].codeLength, 20);
    ASSERT_EQ(codePtr->auxCount, 1);
    EXPECT_EQ(codePtr->auxData[0].type, &kCountedType);

    std::vector<int> codeDeltas, codeLengths, sourceDeltas, sourceLengths;
    // The four streams lie end to end: decoding four items of one must stop exactly where the next
    // begins.
    EXPECT_EQ(DecodeStream(codePtr->codeDeltas, 4, codeDeltas), codePtr->codeLengths);
    EXPECT_EQ(DecodeStream(codePtr->codeLengths, 4, codeLengths), codePtr->sourceDeltas);
    EXPECT_EQ(DecodeStream(codePtr->sourceDeltas, 4, sourceDeltas), codePtr->sourceLengths);
    const unsigned char *end = DecodeStream(codePtr->sourceLengths, 4, sourceLengths);
    // The commands start at 0, 128, 255 and 258; each item is the difference from the command
    // before.
    EXPECT_EQ(codeDeltas, (std::vector<int>{0, 128, 127, 3}));
    EXPECT_EQ(codeLengths, (std::vector<int>{128, 127, 3, 1}));
    EXPECT_EQ(sourceDeltas, (std::vector<int>{200, -1, -127, -128}));
    EXPECT_EQ(sourceLengths, (std::vector<int>{128, 5, 127, 0}));
    // Long items: code delta 128, code length 128, source deltas 200, -1,
    // -128 and source length 128.
    EXPECT_EQ(codePtr->locationMapLength, 16 + 6 * 4);
    // Sixteen items take at least one byte each, and the six long ones take four more, 40 bytes in
    // all.
    EXPECT_EQ(end - codePtr->codeDeltas, codePtr->locationMapLength);
    EXPECT_EQ(codePtr->sourceDeltas[0], RUX_CMD_LOC_LONG_FORM);
    // The first long item fills bytes 0 to 4, so this is the delta -1, which takes the long form
    // too. The third item follows at 10 in one byte: 0x81 is -127.
    EXPECT_EQ(codePtr->sourceDeltas[5], RUX_CMD_LOC_LONG_FORM);
    EXPECT_EQ(codePtr->sourceDeltas[10], 0x81);

    // The interpreter finds the line record by the address of the bytecode record, and cleanup has
    // to remove that entry.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->bytecodeLines, codePtr);
    ASSERT_NE(hPtr, nullptr);
    EXPECT_EQ(Rux_GetHashValue(hPtr), infoPtr);

    RuxCleanupByteCode(TakeCode(script));
    EXPECT_EQ(freedItems, 1);
    EXPECT_EQ(Rux_FindHashEntry(iPtr->bytecodeLines, codePtr), nullptr);
    // The record was the last user of the literal, so the shared table lets go of it too. Of the
    // three references the test's own remains.
    EXPECT_EQ(RuxLookupLiteralEntry(interp, shared), nullptr);
    EXPECT_EQ(shared->refCount, 1);
    Rux_DecrRefCount(shared);
    Rux_DecrRefCount(script);
}

TEST_F(Packing, AScriptThatIsItsOwnLiteralGetsAPrivateCopy) {
    Rux_Obj *script = SharedLiteral("exit");
    Rux_IncrRefCount(script);
    AppendLiteralRow(script);
    RuxEmitPush(0, &env);
    RuxEmitInvoke(1, &env);
    RuxEmitOpcode(INST_DONE, &env);

    RuxInitByteCodeObj(script, &env);
    auto *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    Rux_Obj *litPtr = codePtr->literals[0];
    // If the record held the script value itself, the value and its bytecode would keep each other
    // alive. The script therefore also leaves the shared table and ends with just the test's
    // reference.
    EXPECT_NE(litPtr, script);
    EXPECT_STREQ(Rux_GetString(litPtr), "exit");
    EXPECT_EQ(litPtr->refCount, 1);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, script), nullptr);
    EXPECT_EQ(script->refCount, 1);
    EXPECT_EQ(codePtr->maxStackDepth, 1);

    RuxCleanupByteCode(TakeCode(script));
    Rux_DecrRefCount(script);
}

// A shared literal at least as long as the text compiled could be that text's
// own value, or lead back to it, so it is swapped for a private copy; one
// byte shorter, or a literal of the compilation's own, stays as it is.
TEST_F(Packing, ASharedLiteralAsLongAsTheTextGetsAPrivateCopy) {
    struct Case {
        const char *literal;
        bool shared;
        bool copied;
    };
    const Case cases[] = {
        {"for", true, true},    // the text itself, as another value
        {"xyz", true, true},    // as long, another text
        {"fo", true, false},    // one byte shorter
        {"four", true, true},   // longer
        {"four", false, false}, // not shared
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.literal);
        // Replaces the fixture's environment with one for a text of three bytes, the length the
        // literals are measured against.
        RuxFreeCompileEnv(&env);
        RuxInitCompileEnv(interp, &env, "for", 3, nullptr, 0);
        Rux_Obj *lit = c.shared ? SharedLiteral(c.literal) : Rux_NewStringObj(c.literal, -1);
        Rux_IncrRefCount(lit);
        AppendLiteralRow(lit);
        RuxEmitPush(0, &env);
        RuxEmitOpcode(INST_DONE, &env);
        Rux_Obj *script = Rux_NewStringObj("for", 3);
        Rux_IncrRefCount(script);

        RuxInitByteCodeObj(script, &env);
        ByteCode *codePtr = TakeCode(script);
        Rux_Obj *held = codePtr->literals[0];
        EXPECT_EQ(held != lit, c.copied);
        EXPECT_STREQ(Rux_GetString(held), c.literal);
        if (c.copied) {
            EXPECT_EQ(held->refCount, 1);
            // A swapped literal loses both the row's and the table's reference, so the test's own
            // is left; the copy belongs to the record alone.
            EXPECT_EQ(RuxLookupLiteralEntry(interp, lit), nullptr);
            EXPECT_EQ(lit->refCount, 1);
        } else if (c.shared) {
            EXPECT_NE(RuxLookupLiteralEntry(interp, lit), nullptr);
        }
        RuxCleanupByteCode(codePtr);
        Rux_DecrRefCount(script);
        EXPECT_EQ(RuxLookupLiteralEntry(interp, lit), nullptr);
        EXPECT_EQ(lit->refCount, 1);
        Rux_DecrRefCount(lit);
    }
}

TEST_F(Packing, AResolverMakesTheRecordResolveVariablesAtRunTime) {
    ResolverEntry *saved = iPtr->resolvers;
    // All that matters is that the list is not empty, so any address that is not null will do. The
    // real list is put back right after packing, before anything could follow this pointer.
    iPtr->resolvers = reinterpret_cast<ResolverEntry *>(&saved);
    Rux_Obj *script = Rux_NewObj();
    Rux_IncrRefCount(script);
    RuxEmitOpcode(INST_DONE, &env);
    RuxInitByteCodeObj(script, &env);
    iPtr->resolvers = saved;
    ByteCode *codePtr = TakeCode(script);
    EXPECT_EQ(codePtr->flags, RUX_BYTECODE_RESOLVE_VARS);
    EXPECT_EQ(codePtr->rangeCount, 0);
    // A part with no entries is a null pointer, so readers go by the counts. The location map is
    // empty as well, since no command was entered.
    EXPECT_EQ(codePtr->exceptRanges, nullptr);
    EXPECT_EQ(codePtr->auxData, nullptr);
    EXPECT_EQ(codePtr->locationMapLength, 0);
    RuxCleanupByteCode(codePtr);
    Rux_DecrRefCount(script);
}

TEST_F(Packing, ARecordOutlivingItsInterpreterFreesLiteralsByReference) {
    Rux_Obj *shared = SharedLiteral("after");
    Rux_IncrRefCount(shared);
    AppendLiteralRow(shared);
    EnterCommand(0, 3, 2);
    AddManyWordCommand(env.lineInfo);
    Rux_Obj *path = Rux_NewStringObj("gone.rux", -1);
    Rux_IncrRefCount(path);
    // One reference goes to the line record below; the other is the test's, so that the count can
    // still be read once the line record is gone.
    Rux_IncrRefCount(path);
    env.lineInfo->kind = LOCATION_SOURCE;
    env.lineInfo->path = path;
    RuxEmitOpcode(INST_DONE, &env);
    Rux_Obj *script = Rux_NewStringObj("after 10", -1);
    Rux_IncrRefCount(script);
    RuxInitByteCodeObj(script, &env);
    ByteCode *codePtr = TakeCode(script);
    // The table, this test and the record hold one reference each.
    EXPECT_EQ(shared->refCount, 3);

    RuxFreeCompileEnv(&env);
    Rux_DeleteInterp(interp);
    // The record reaches its interpreter through this handle, which deletion clears, so a record
    // that lives longer can tell that the interpreter is gone.
    EXPECT_EQ(codePtr->interpHandle->ptr, nullptr);
    // Deleting the interpreter released the table's reference, leaving those of the test and the
    // record.
    EXPECT_EQ(shared->refCount, 2);
    // The record can no longer reach the interpreter's line table, so the
    // interpreter's deletion has freed the line record.
    EXPECT_EQ(path->refCount, 1);
    Rux_DecrRefCount(path);

    // Without an interpreter there is no literal table to go through, so cleanup just drops the
    // record's own reference and the count falls from 2 to 1.
    RuxCleanupByteCode(codePtr);
    EXPECT_EQ(shared->refCount, 1);
    Rux_DecrRefCount(shared);
    Rux_DecrRefCount(script);

    // Teardown frees an environment and deletes an interpreter, so both are made anew to replace
    // those this test used up.
    interp = Rux_CreateInterp();
    iPtr = reinterpret_cast<Interp *>(interp);
    RuxInitCompileEnv(interp, &env, "", 0, nullptr, 0);
}

} // namespace
