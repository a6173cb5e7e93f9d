// assemble.cpp - the assembler's mnemonic table against the instruction set,
// and the code it writes: widened jumps, jump tables and exception ranges.
#include "bytecode/assembleInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// -------------------------------------------------------- mnemonic table

// How many values each mnemonic reads and leaves; n is its count operand.
struct StackCase {
    const char *name;
    // Text rather than a number, so that a count that depends on the operand can stand beside a
    // fixed one. It must be spelled as CountText spells it: dictGet reads its n keys and the
    // dictionary, hence "n+1".
    const char *consumes;
    const char *produces;
};

// dictExpand reads the dictionary and the key path: two values.
const StackCase kStackEffects[] = {
    {"push", "0", "1"},
    {"add", "2", "1"},
    {"append", "1", "1"},
    {"appendArray", "2", "1"},
    {"appendArrayStk", "3", "1"},
    {"appendStk", "2", "1"},
    {"arrayExistsImm", "0", "1"},
    {"arrayExistsStk", "1", "1"},
    {"arrayMakeImm", "0", "0"},
    {"arrayMakeStk", "1", "0"},
    {"beginCatch", "0", "0"},
    {"bitand", "2", "1"},
    {"bitnot", "1", "1"},
    {"bitor", "2", "1"},
    {"bitxor", "2", "1"},
    {"concat", "n", "1"},
    {"coroName", "0", "1"},
    {"currentNamespace", "0", "1"},
    {"dictAppend", "2", "1"},
    {"dictExists", "n+1", "1"},
    {"dictExpand", "2", "1"},
    {"dictGet", "n+1", "1"},
    {"dictIncrImm", "1", "1"},
    {"dictLappend", "2", "1"},
    {"dictRecombineStk", "3", "0"},
    {"dictRecombineImm", "2", "0"},
    {"dictSet", "n+1", "1"},
    {"dictUnset", "n", "1"},
    {"div", "2", "1"},
    {"dup", "1", "2"},
    {"endCatch", "0", "0"},
    {"eq", "2", "1"},
    {"eval", "0", "1"},
    {"evalStk", "1", "1"},
    {"exist", "0", "1"},
    {"existArray", "1", "1"},
    {"existArrayStk", "2", "1"},
    {"existStk", "1", "1"},
    {"expon", "2", "1"},
    {"expr", "0", "1"},
    {"exprStk", "1", "1"},
    {"ge", "2", "1"},
    {"gt", "2", "1"},
    {"incr", "1", "1"},
    {"incrArray", "2", "1"},
    {"incrArrayImm", "1", "1"},
    {"incrArrayStk", "3", "1"},
    {"incrArrayStkImm", "2", "1"},
    {"incrImm", "0", "1"},
    {"incrStk", "2", "1"},
    {"incrStkImm", "1", "1"},
    {"infoLevelArgs", "1", "1"},
    {"infoLevelNumber", "0", "1"},
    {"invokeStk", "n", "1"},
    {"jump", "0", "0"},
    {"jump4", "0", "0"},
    {"jumpFalse", "1", "0"},
    {"jumpFalse4", "1", "0"},
    {"jumpTable", "1", "0"},
    {"jumpTrue", "1", "0"},
    {"jumpTrue4", "1", "0"},
    {"label", "0", "0"},
    {"land", "2", "1"},
    {"lappend", "1", "1"},
    {"lappendArray", "2", "1"},
    {"lappendArrayStk", "3", "1"},
    {"lappendStk", "2", "1"},
    {"le", "2", "1"},
    {"lindexMulti", "n", "1"},
    {"list", "n", "1"},
    {"listIn", "2", "1"},
    {"listIndex", "2", "1"},
    {"listIndexImm", "1", "1"},
    {"listLength", "1", "1"},
    {"listNotIn", "2", "1"},
    {"load", "0", "1"},
    {"loadArray", "1", "1"},
    {"loadArrayStk", "2", "1"},
    {"loadStk", "1", "1"},
    {"lor", "2", "1"},
    {"lsetFlat", "n", "1"},
    {"lsetList", "3", "1"},
    {"lshift", "2", "1"},
    {"lt", "2", "1"},
    {"mod", "2", "1"},
    {"mult", "2", "1"},
    {"neq", "2", "1"},
    {"nop", "0", "0"},
    {"not", "1", "1"},
    {"nsupvar", "2", "1"},
    {"over", "n+1", "n+2"},
    {"pop", "1", "0"},
    {"pushReturnCode", "0", "1"},
    {"pushReturnOpts", "0", "1"},
    {"pushResult", "0", "1"},
    {"regexp", "2", "1"},
    {"resolveCmd", "1", "1"},
    {"reverse", "n", "n"},
    {"rshift", "2", "1"},
    {"store", "1", "1"},
    {"storeArray", "2", "1"},
    {"storeArrayStk", "3", "1"},
    {"storeStk", "2", "1"},
    {"strcmp", "2", "1"},
    {"streq", "2", "1"},
    {"strfind", "2", "1"},
    {"strindex", "2", "1"},
    {"strlen", "1", "1"},
    {"strmap", "3", "1"},
    {"strmatch", "2", "1"},
    {"strneq", "2", "1"},
    {"strrange", "3", "1"},
    {"strrfind", "2", "1"},
    {"sub", "2", "1"},
    {"ruxooClass", "1", "1"},
    {"ruxooIsObject", "1", "1"},
    {"ruxooNamespace", "1", "1"},
    {"ruxooSelf", "0", "1"},
    {"tryCvtToNumeric", "1", "1"},
    {"uminus", "1", "1"},
    {"unset", "0", "0"},
    {"unsetArray", "1", "0"},
    {"unsetArrayStk", "2", "0"},
    {"unsetStk", "1", "0"},
    {"uplus", "1", "1"},
    {"upvar", "2", "1"},
    {"variable", "1", "0"},
    {"verifyDict", "1", "0"},
    {"yield", "1", "1"},
};

// Turns a column of the assembler's table into the spelling used in kStackEffects. The three
// RUX_COUNT_ constants stand for counts known only from the operand; any other column is a plain
// number, so 2 becomes "2".
std::string CountText(int column) {
    switch (column) {
    case RUX_COUNT_N:
        return "n";
    case RUX_COUNT_N1:
        return "n+1";
    case RUX_COUNT_N2:
        return "n+2";
    default:
        return std::to_string(column);
    }
}

// The two tables are paired by index, not by name, so a new mnemonic has to go at the same place
// in both and both counts have to be raised.
TEST(AssemblerTable, EveryRowReadsAndLeavesWhatItsInstructionDoes) {
    ASSERT_EQ(kAssemblerRowCount, 129);
    // Both lengths are asserted before the loop, because it indexes kStackEffects with the bound
    // of the other table.
    ASSERT_EQ(sizeof kStackEffects / sizeof kStackEffects[0], 129u);
    for (int i = 0; i < kAssemblerRowCount; i++) {
        const AssemblerRow &row = RalInstructionTable[i];
        const StackCase &expected = kStackEffects[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.name, expected.name);
        EXPECT_EQ(CountText(AssemblerConsumesColumn(row)), expected.consumes);
        EXPECT_EQ(CountText(AssemblerProducesColumn(row)), expected.produces);
    }
    // The row after the last counted one has a null name and ends the table for code that walks it
    // without the count.
    EXPECT_EQ(RalInstructionTable[kAssemblerRowCount].name, nullptr);
}

TEST(AssemblerTable, MnemonicsAreUniqueAndFormsAreShortThenLong) {
    std::set<std::string> names;
    for (int i = 0; i < kAssemblerRowCount; i++) {
        const AssemblerRow &row = RalInstructionTable[i];
        // insert reports false in second when the name is already in the set, so a duplicate fails
        // at its second row.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // A negative opcode4 marks a mnemonic that has no separate long form; such rows have
        // nothing to compare.
        if (row.opcode4 >= 0) {
            SCOPED_TRACE(row.name);
            // One opcode byte plus a one-byte operand against one opcode byte plus a four-byte
            // operand. The three bytes between them are what the jump tests below add for each
            // widened jump.
            EXPECT_EQ(ruxInstructionTable[row.opcode].length, 2);
            EXPECT_EQ(ruxInstructionTable[row.opcode4].length, 5);
            // Both forms must move the stack alike, since the form is picked by operand size and
            // the depth worked out for the mnemonic has to hold for either.
            EXPECT_EQ(ruxInstructionPops[row.opcode], ruxInstructionPops[row.opcode4]);
            EXPECT_EQ(ruxInstructionPushes[row.opcode], ruxInstructionPushes[row.opcode4]);
        }
    }
}

// ------------------------------------------------------ assembled code

using Bytes = std::vector<unsigned char>;

// Runs program through the command and hands back the code it cached.
class Assembled {
  public:
    explicit Assembled(const std::string &program) : program_(program) {
        // The variable holds program_ itself and the script passes it as $program, so the command
        // works on the same value whose internal form Code() looks at afterwards.
        Rux_SetVar2Ex(interp_, "program", nullptr, program_, 0);
        status_ = Rux_Eval(interp_, "::rux::unsupported::assemble $program");
    }
    int Status() const { return status_; }
    std::string Result() const { return interp_.Result(); }
    // Returns null unless the value now carries assembled code, as after a failed program. The
    // pointer is borrowed from program_ and is good only while this object lives and the value
    // keeps its form.
    ByteCode *Code() const {
        if (program_->typePtr != &assembleCodeType) {
            return nullptr;
        }
        return static_cast<ByteCode *>(program_->internalRep.twoPtrValue.ptr1);
    }
    // Copies the instruction bytes out, so a test can index them by pc. Without cached code the
    // result is empty, which is why the tests assert the status first.
    Bytes CodeBytes() const {
        ByteCode *codePtr = Code();
        return codePtr == nullptr ? Bytes() : Bytes(codePtr->code, codePtr->code + codePtr->codeLength);
    }

  private:
    // Declared before program_, so it is built first and destroyed last: the value with its cached
    // code goes away while the interpreter still exists.
    TestInterp interp_;
    Value program_;
    int status_;
};

// Filler of a known size: each nop assembles to one byte, so count is also the distance in bytes
// that is added. The trailing separator lets the next instruction follow directly.
std::string Nops(int count) {
    std::string text;
    for (int i = 0; i < count; i++) {
        text += "nop; ";
    }
    return text;
}

// The push takes bytes 0 and 1, so the jump stands at 2. In the short form it would span 2 + 130 =
// 132 bytes, more than a signed byte holds.
TEST(AssembledCode, ForwardJumpOutOfReachIsWidened) {
    Assembled a("push 1; jump L; " + Nops(130) + "label L");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "1");
    Bytes code = a.CodeBytes();
    ASSERT_GE(code.size(), 7u);
    EXPECT_EQ(code[2], INST_JUMP4);
    // Offsets count from the jump's own opcode, so the wide jump's five bytes are part of the
    // distance: 5 + 130 = 135, which leads from 2 to 137.
    EXPECT_EQ(RuxGetInt4AtPtr(&code[3]), 135);
    EXPECT_EQ(code[7], INST_NOP);
    // The last of the 130 nops, which fill 7 to 136. The label itself takes no byte, so INST_DONE
    // follows at once.
    EXPECT_EQ(code[137 - 1], INST_NOP);
    EXPECT_EQ(code[137], INST_DONE);
}

// The last distance a one-byte jump keeps, and the first it cannot.
struct ReachCase {
    // Number of one-byte instructions between the jump and its label.
    int nops;
    int opcode;
    // Expected operand, measured from the jump's opcode and so including the jump's own length.
    int offset;
};
// With 125 nops the short jump spans 2 + 125 = 127. One more makes 128, so the jump grows by three
// bytes and its own growth is added to the distance: 5 + 126 = 131.
const ReachCase kReach[] = {
    {125, INST_JUMP1, 127},
    {126, INST_JUMP4, 128 + 3},
};

TEST(AssembledCode, ForwardJumpKeepsOneByteUpTo127) {
    for (const ReachCase &c : kReach) {
        Assembled a("push 1; jump L; " + Nops(c.nops) + "label L");
        ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
        Bytes code = a.CodeBytes();
        SCOPED_TRACE(c.nops);
        EXPECT_EQ(code[2], c.opcode);
        // The operand has to be read at the width of the expected opcode; reading one byte of a
        // wide operand would give only a part of it.
        EXPECT_EQ(c.opcode == INST_JUMP1 ? RuxGetInt1AtPtr(&code[3]) : RuxGetInt4AtPtr(&code[3]),
                  c.offset);
    }
}

TEST(AssembledCode, BackwardJumpKeepsOneByteDownToMinus128) {
    // The backward jump stands at n + 2 and jumps to 0.
    struct Case {
        int nops;
        int opcode;
    };
    // With 126 nops the jump stands at 128 and needs -128, the lowest signed byte; with 127 it
    // needs -129. Unlike a forward jump, its own length lies behind its start and does not change
    // the distance.
    const Case cases[] = {{126, INST_JUMP_TRUE1}, {127, INST_JUMP_TRUE4}};
    for (const Case &c : cases) {
        // The pushed 0 makes the jump fall through to push x. A true value here would send the
        // program back to T without end.
        Assembled a("label T; " + Nops(c.nops) + "push 0; jumpTrue T; push x");
        ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
        EXPECT_EQ(a.Result(), "x");
        Bytes code = a.CodeBytes();
        SCOPED_TRACE(c.nops);
        EXPECT_EQ(code[c.nops + 2], c.opcode);
        EXPECT_EQ(c.opcode == INST_JUMP_TRUE1 ? RuxGetInt1AtPtr(&code[c.nops + 3])
                                              : RuxGetInt4AtPtr(&code[c.nops + 3]),
                  -(c.nops + 2));
    }
}

TEST(AssembledCode, WideningThatPushesAnotherJumpOutOfReachTakesAnotherPass) {
    // With short jumps, LB would lie at 126 and LA at 138: the jump to LB spans 126 and fits, the
    // jump to LA spans 136 and does not. Widening the latter moves LB to 129, which is out of
    // reach from 0, so the former has to grow as well.
    Assembled a("jump LB; label BACK; jump LA; " + Nops(122) + "label LB; jump BACK; " + Nops(10) +
                "label LA; push done");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    // Reached only by way of all three jumps: to LB, back to BACK, on to LA.
    EXPECT_EQ(a.Result(), "done");
    Bytes code = a.CodeBytes();
    // Both forward jumps are wide: the second only once the first has grown.
    EXPECT_EQ(code[0], INST_JUMP4);
    // Two wide jumps and the nops lie before LB: 5 + 5 + 122 = 132.
    EXPECT_EQ(RuxGetInt4AtPtr(&code[1]), 132);
    EXPECT_EQ(code[5], INST_JUMP4);
    // LA lies at 132 + 2 + 10 = 144, and this jump starts at 5.
    EXPECT_EQ(RuxGetInt4AtPtr(&code[6]), 139);
    // The backward jump stays short, at -127.
    EXPECT_EQ(code[132], INST_JUMP1);
    // BACK has moved from 2 to 5 because the jump before it grew, so the distance is 5 - 132.
    EXPECT_EQ(RuxGetInt1AtPtr(&code[133]), -127);
}

TEST(AssembledCode, JumpTableHoldsTheOffsetOfEachTarget) {
    // Layout: push at 0, jumpTable at 2, push 0 at 7, jump @e at 9, @a at 11. A key that was not
    // found would fall through to push 0, so the result "1" shows that the table was used.
    Assembled a("push a; jumpTable {a @a}; push 0; jump @e; label @a; push 1; label @e");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "1");
    ByteCode *codePtr = a.Code();
    ASSERT_NE(codePtr, nullptr);
    ASSERT_EQ(codePtr->auxCount, 1);
    EXPECT_EQ(codePtr->auxData[0].type, &ruxJumptableInfoType);
    EXPECT_EQ(codePtr->code[2], INST_JUMP_TABLE);
    // The operand is the index of the table in auxData, not an offset.
    EXPECT_EQ(RuxGetInt4AtPtr(codePtr->code + 3), 0);
    auto *infoPtr = static_cast<JumptableInfo *>(codePtr->auxData[0].clientData);
    EXPECT_EQ(infoPtr->hashTable.numEntries, 1);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->hashTable, "a");
    ASSERT_NE(hPtr, nullptr);
    // "a" leads to pc 11.
    EXPECT_EQ(RuxJumptableOffset(hPtr), 9);
}

TEST(AssembledCode, JumpTableTargetsMoveWithWidenedJumps) {
    // The 200 nops put @e out of a short jump's reach. That jump lies between the table and @a, so
    // the table's entry is right only if it is worked out after the jump has reached its final
    // size.
    Assembled a("push a; jumpTable {a @a}; jump @e; " + Nops(200) +
                "label @a; push 1; jump @x; label @e; push 0; label @x");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "1");
    ByteCode *codePtr = a.Code();
    auto *infoPtr = static_cast<JumptableInfo *>(codePtr->auxData[0].clientData);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->hashTable, "a");
    ASSERT_NE(hPtr, nullptr);
    // The jump behind the table widened, so @a lies three bytes further on.
    EXPECT_EQ(codePtr->code[7], INST_JUMP4);
    // The jumpTable instruction, the widened jump and the nops: 210 bytes from pc 2 to @a at 212.
    // With a short jump it would be 207.
    EXPECT_EQ(RuxJumptableOffset(hPtr), 5 + 5 + 200);
}

TEST(AssembledCode, CatchGetsARangeFromItsBodyToItsHandler) {
    // Both ways to @e leave one value on the stack: the body the result of the call, the handler
    // the return code. Here error raises, so the handler runs and leaves 1, the code of an error.
    Assembled a("beginCatch @h; push error; push boom; invokeStk 2; endCatch; jump @e; "
                "label @h; pushReturnCode; endCatch; label @e");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "1");
    ByteCode *codePtr = a.Code();
    ASSERT_EQ(codePtr->rangeCount, 1);
    const ExceptionRange &range = codePtr->exceptRanges[0];
    EXPECT_EQ(range.type, CATCH_EXCEPTION_RANGE);
    EXPECT_EQ(range.nestingLevel, 0);
    // beginCatch4 at 0; body push, push, invokeStk1, endCatch from 5 to 12;
    // jump1 at 12; the handler at 14.
    EXPECT_EQ(range.codeOffset, 5);
    EXPECT_EQ(range.codeLength, 7);
    EXPECT_EQ(range.catchOffset, 14);
    EXPECT_EQ(codePtr->code[0], INST_BEGIN_CATCH4);
    // The operand is an index into exceptRanges.
    EXPECT_EQ(RuxGetInt4AtPtr(codePtr->code + 1), 0);
    EXPECT_EQ(codePtr->maxExceptDepth, 1);
}

// Compiled subst guards each command substitution with a range of its own.
TEST(AssembledCode, ScriptCompiledInACatchNestsOneLevelDeeper) {
    // The continue ends only its own substitution, which adds nothing, so "a" and "c" are joined.
    // The handler at @h is not entered.
    Assembled a("beginCatch @h; eval {subst {a[continue]c}}; endCatch; jump @e; "
                "label @h; pushResult; endCatch; label @e");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "ac");
    ByteCode *codePtr = a.Code();
    ASSERT_EQ(codePtr->rangeCount, 2);
    // The catch written in the assembly comes first, so the script's range gets index 1, and its
    // level counts the catch around it.
    EXPECT_EQ(codePtr->exceptRanges[0].nestingLevel, 0);
    EXPECT_EQ(codePtr->exceptRanges[1].nestingLevel, 1);
    EXPECT_EQ(codePtr->maxExceptDepth, 2);
    const ExceptionRange &outer = codePtr->exceptRanges[0];
    const ExceptionRange &inner = codePtr->exceptRanges[1];
    EXPECT_GT(inner.codeOffset, outer.codeOffset);
    EXPECT_LT(inner.codeOffset + inner.codeLength, outer.codeOffset + outer.codeLength);
    // The script's own beginCatch4 names its range by its final index.
    bool found = false;
    // beginCatch4 takes five bytes, so the last place it can start and still end before the inner
    // range is codeOffset - 5. The search goes back byte by byte, not by instruction, and so asks
    // for the opcode and the operand 1 together.
    for (int pc = inner.codeOffset - 5; pc >= outer.codeOffset; pc--) {
        if (codePtr->code[pc] == INST_BEGIN_CATCH4 && RuxGetInt4AtPtr(codePtr->code + pc + 1) == 1) {
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found);
}

TEST(AssembledCode, RangesOfAScriptMoveWithWidenedJumps) {
    // The same script twice, once directly behind the jump and once behind 200 nops that widen it,
    // so the two ranges can be compared without knowing the layout of the compiled script.
    Assembled plain("push 1; jumpTrue @x; label @x; eval {subst {a[continue]c}}");
    Assembled moved("push 1; jumpTrue @x; " + Nops(200) + "label @x; eval {subst {a[continue]c}}");
    ASSERT_EQ(plain.Status(), RUX_OK) << plain.Result();
    ASSERT_EQ(moved.Status(), RUX_OK) << moved.Result();
    EXPECT_EQ(moved.Result(), "ac");
    ASSERT_EQ(plain.Code()->rangeCount, 1);
    ASSERT_EQ(moved.Code()->rangeCount, 1);
    const ExceptionRange &a = plain.Code()->exceptRanges[0];
    const ExceptionRange &b = moved.Code()->exceptRanges[0];
    // @x moves from 4 to 207: the nops plus the three bytes by which jumpTrue grew. Start and
    // handler must move by the same amount, while the length stays, since the widened jump lies
    // outside the range.
    EXPECT_EQ(b.codeOffset, a.codeOffset + 200 + 3);
    EXPECT_EQ(b.codeLength, a.codeLength);
    EXPECT_EQ(b.catchOffset, a.catchOffset + 200 + 3);
}

// Literal 255 still fits the one-byte form; literal 256 takes the other.
TEST(AssembledCode, PushTakesTheFourByteFormPastLiteral255) {
    struct Case {
        int before;
        int opcode;
    };
    const Case cases[] = {{255, INST_PUSH1}, {256, INST_PUSH4}};
    for (const Case &c : cases) {
        std::string program;
        for (int i = 0; i < c.before; i++) {
            // Each name is new and so takes the next literal index: with 255 of them, v0 to v254
            // hold 0 to 254 and "last" gets 255. The pop keeps the stack from growing.
            program += "push v" + std::to_string(i) + "; pop; ";
        }
        Assembled a(program + "push last");
        ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
        EXPECT_EQ(a.Result(), "last");
        SCOPED_TRACE(c.before);
        // Each round takes three bytes, two for the short push and one for the pop, so the last
        // push starts at 3 * before. This holds for 256 too, since v255 still has index 255.
        EXPECT_EQ(a.CodeBytes()[static_cast<size_t>(3 * c.before)], c.opcode);
    }
}

TEST(AssembledCode, EmptyProgramPushesTheEmptyString) {
    Assembled a("");
    ASSERT_EQ(a.Status(), RUX_OK);
    EXPECT_EQ(a.Result(), "");
    Bytes code = a.CodeBytes();
    // Two bytes for the push and one for INST_DONE. The code has to leave a result, so an empty
    // program still gets a push.
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(code[0], INST_PUSH1);
    EXPECT_EQ(code[2], INST_DONE);
}

TEST(AssembledCode, StackDepthIsTheDeepestPath) {
    Assembled a("push a; push b; push c; concat 3; push d; concat 2");
    ASSERT_EQ(a.Status(), RUX_OK) << a.Result();
    EXPECT_EQ(a.Result(), "abcd");
    // The depth rises to 3, falls to 1 at the first concat and only comes back to 2. The four
    // pushes are not added up.
    EXPECT_EQ(a.Code()->maxStackDepth, 3);
}

TEST(AssembledCode, FailedProgramCachesNothing) {
    // This ends with two values on the stack, where the programs that succeed in this suite end
    // with one, or with none for the empty text.
    Assembled a("push 1; push 2");
    EXPECT_EQ(a.Status(), RUX_ERROR);
    EXPECT_EQ(a.Code(), nullptr);
}

} // namespace
