// execvar.cpp - the variable-writing, testing, unsetting and linking
// instructions and the frame introspection ones, run on hand-written
// bytecode inside a procedure-like frame whose compiled locals the test
// makes, and at global level for the forms that name variables on the
// stack.
#include "codebuilder.h"
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;
using testsupport::Value;

// Slots of the frame: s, t and u start undefined, arr too; lnk is made a
// link by the tests that need one.
enum Slot { S = 0, T = 1, U = 2, ARR = 3, LNK = 4, kSlots = 5 };

// Gives a test a fresh interpreter and one frame with named local slots. Bytecode reaches the
// locals by slot number and scripts run through Eval or EvalText reach the same ones by name, so a
// test can prepare state with a script, run instructions on it and read the outcome back either
// way.
class VarCode : public ::testing::Test {
protected:
    // The name list must stay in the order of Slot, because the tests pass those enumerators both
    // as instruction operands and as indexes into locals.
    void SetUp() override {
        interp = Rux_CreateInterp();
        // A second view of the same interpreter for reading its internal fields; it is not owned
        // separately and is not freed in TearDown.
        iPtr = reinterpret_cast<Interp *>(interp);
        // In slot order: S, T, U, ARR, LNK.
        frame = new testsupport::LocalsFrame(interp, {"s", "t", "u", "arr", "lnk"});
        // These pointers are borrowed from the frame object and dangle once TearDown has deleted
        // it.
        cache = frame->cache;
        locals = frame->locals;
        framePtr = frame->framePtr;
    }
    // The frame was built on the interpreter, so it goes first, while the interpreter still
    // exists.
    void TearDown() override {
        delete frame;
        Rux_DeleteInterp(interp);
    }

    // Runs script in the test's frame; its result must be ok.
    void Eval(const std::string &script) {
        // A failed ASSERT returns from this helper alone; the calling test goes on, so a bad setup
        // script shows up as this failure followed by those it causes.
        ASSERT_EQ(Rux_EvalEx(interp, script.c_str(), -1, 0), RUX_OK) << Result();
    }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    // Reads one entry of the return options as they stand for an error return, so it is meaningful
    // right after a run that gave RUX_ERROR and before another script is evaluated.
    std::string Option(const char *key) {
        return testsupport::ReturnOption(interp, RUX_ERROR, key);
    }
    // The return code is ignored on purpose of comparison: a failing script yields its error
    // message, which then does not match the expected text. The call replaces the interpreter
    // result, so the result of a bytecode run has to be checked before it.
    std::string EvalText(const std::string &script) {
        Rux_EvalEx(interp, script.c_str(), -1, 0);
        return Result();
    }

    // Emits an instruction whatever its operands.
    static void Emit(CodeBuilder &code, int opcode, int first = 0, int second = 0) {
        // The instruction table is indexed by opcode and tells how many operands there are and of
        // which kind. Cases can therefore mix short and long forms and leave the choice of
        // encoding to this function.
        const InstructionInfo &info = ruxInstructionTable[opcode];
        // Valid just for indexes below operandCount; the branches below test the count before they
        // ask for a width.
        auto width = [&info](int i) {
            return RuxOperandWidth(static_cast<OperandKind>(info.operandKinds[i]));
        };
        if (info.operandCount == 0) {
            code.Op(opcode);
        } else if (info.operandCount == 1) {
            // The narrow form stores the operand in one byte, so first must fit there; the slots
            // and flags used here are tiny.
            width(0) == 1 ? code.Op1(opcode, first) : code.Op4(opcode, first);
        } else if (width(0) == 1 && width(1) == 1) {
            RuxEmitInstInt1Int1(opcode, first, second, &code.env);
        } else if (width(0) == 1) {
            // A one-byte operand followed by a wide one, for example an unset, whose complain flag
            // comes first and whose slot number comes second.
            RuxEmitInstInt1Int4(opcode, first, second, &code.env);
        } else {
            // Reached when the first operand is wide; both operands are then written as four
            // bytes.
            code.Op44(opcode, first, second);
        }
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    testsupport::LocalsFrame *frame = nullptr;
    LocalCache *cache = nullptr;
    // The slots themselves, indexed by Slot. Tests read them to check object identity and link
    // targets, which a script could not show, and write flags and linkPtr to make links by hand.
    Rux_Var *locals = nullptr;
    CallFrame *framePtr = nullptr;
};

} // namespace

namespace {

// ------------------------------------------------------------- stores

TEST_F(VarCode, AStoreFollowedByPopHandsTheStacksReferenceToTheVariable) {
    // Held by the test throughout, so the object survives both rounds and its reference count can
    // be compared before and after a run.
    Value five(Rux_NewStringObj("5", -1));
    for (bool withPop : {true, false}) {
        SCOPED_TRACE(withPop ? "with pop" : "without pop");
        // Releases the reference the variable got in the previous round; otherwise it would
        // already be part of the count taken below.
        Eval("unset -nocomplain s");
        CodeBuilder code(interp, "");
        code.PushValue(five);
        code.Op1(INST_STORE_SCALAR1, S);
        if (withPop) {
            // The pop removes the stored value from the stack, so another value is pushed for the
            // code to end with.
            code.Op(INST_POP);
            code.Push("after");
        }
        // Taken after the push, when the literal table already has its reference, so what the run
        // adds is the difference.
        const int before = five->refCount; // the test's and the literal table's
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), withPop ? "after" : "5");
        EXPECT_EQ(locals[S].value.objPtr, five.get());
        // With a pop the count grows by one, for the variable. Without it the value is also the
        // interpreter result, so it grows by two. A larger growth means a reference leaked, a
        // smaller one that a holder has none of its own.
        EXPECT_EQ(five->refCount, before + 1 + (withPop ? 0 : 1)); // the variable's, the result's
        // Drops the result's reference to the value, so the next round does not start with it.
        Rux_ResetResult(interp);
    }
}

TEST_F(VarCode, LocalStoresFollowLinksAndMakeArrayElements) {
    // Flag and target belong together: the flag makes linkPtr the valid member of the value. A
    // store to LNK must then land in t and leave the link itself in place.
    locals[LNK].flags = VF_LINK;
    locals[LNK].value.linkPtr = &locals[T];
    CodeBuilder code(interp, "");
    code.Push("one");
    code.Op4(INST_STORE_SCALAR4, LNK);
    code.Op(INST_POP);
    // An array store takes the element name from below the value and leaves the stored value. The
    // first result is popped and the next two stay, so the list of two is "again other".
    code.Push("k");
    code.Push("new");
    code.Op1(INST_STORE_ARRAY1, ARR); // makes the array and the element
    code.Op(INST_POP);
    code.Push("k");
    code.Push("again");
    code.Op4(INST_STORE_ARRAY4, ARR); // the element exists now
    code.Push("j");
    code.Push("other");
    code.Op4(INST_STORE_ARRAY4, ARR);
    code.Op4(INST_LIST, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "again other");
    // Reads by name what was written by slot: t got its value through the link, k was overwritten
    // rather than added, and with j the array has two elements.
    EXPECT_EQ(EvalText("list $t [array get arr k] [array size arr]"), "one {k again} 2");
}

TEST_F(VarCode, StoresThatTheVariableRefusesFailWithItsMessage) {
    // Gives s and arr opposite kinds, so that a scalar write to arr and an element write to s are
    // both refused.
    Eval("set s scalar; set arr(k) v");
    const struct {
        int opcode;
        int slot;
        const char *element;
        const char *message;
        const char *code;
    } cases[] = {
        {INST_STORE_SCALAR1, ARR, nullptr, "can't set \"arr\": variable is array",
         "RUX WRITE VARNAME"},
        {INST_STORE_ARRAY1, S, "k", "can't set \"s(k)\": variable isn't array",
         "RUX LOOKUP VARNAME s"},
        {INST_APPEND_SCALAR4, ARR, nullptr, "can't set \"arr\": variable is array",
         "RUX WRITE VARNAME"},
        {INST_LAPPEND_ARRAY4, S, "k", "can't set \"s(k)\": variable isn't array",
         "RUX LOOKUP VARNAME s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CodeBuilder code(interp, "");
        // The element name has to lie below the value, so it is pushed first; scalar forms take
        // the value alone.
        if (c.element != nullptr) {
            code.Push(c.element);
        }
        code.Push("value");
        Emit(code, c.opcode, c.slot);
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
        // The two refusals carry different codes: writing an array as a scalar is a WRITE failure,
        // while finding an element in a scalar already fails as a LOOKUP that names the variable.
        EXPECT_EQ(Option("-errorcode"), c.code);
    }
}

TEST_F(VarCode, StackNamedWritesReachGlobalsElementsAndLocals) {
    CodeBuilder code(interp, "");
    const struct {
        int opcode;
        std::vector<std::string> words;
    } steps[] = {
        {INST_STORE_STK, {"::g", "1"}},
        {INST_STORE_SCALAR_STK, {"s", "local"}},
        {INST_STORE_STK, {"::a(x)", "ax"}},
        {INST_STORE_ARRAY_STK, {"::a", "y", "ay"}},
        {INST_APPEND_STK, {"::g", "23"}},
        {INST_APPEND_ARRAY_STK, {"::a", "y", "+"}},
        {INST_LAPPEND_STK, {"::l", "a b"}},
        {INST_LAPPEND_ARRAY_STK, {"::a", "x", "{"}},
    };
    // An instruction takes its words in the order variable, element if separate, value, and leaves
    // one result. Popping that result keeps the stack empty between steps, so all eight can share
    // one piece of code.
    for (const auto &step : steps) {
        for (const std::string &word : step.words) {
            code.Push(word);
        }
        code.Op(step.opcode);
        code.Op(INST_POP);
    }
    code.Push("done");
    ASSERT_EQ(code.Run(), RUX_OK);
    // Traces of the steps: g is 1 and then gets 23 appended, giving 123; a(y) goes from ay to ay+;
    // a(x) becomes a list whose second element is a quoted brace. The words "a b" are appended to
    // l as one element, hence the double braces. The unqualified s is the frame's local.
    EXPECT_EQ(EvalText("list $::g $s [array get ::a x] [array get ::a y] $::l"),
              "123 local {x {ax \\{}} {y ay+} {{a b}}");
}

TEST_F(VarCode, AppendsAndListAppendsOfLocals) {
    // The script sets u to a single open brace, which is a fine string but not a list. LNK is not
    // a link in this test but an undefined variable, so appending to it creates it.
    Eval("set s ab; set t {x y}; set u \\{");
    const struct {
        int opcode;
        int slot;
        const char *value;
        const char *result; // null: fails with message
        const char *message;
    } cases[] = {
        {INST_APPEND_SCALAR1, S, "cd", "abcd", nullptr},
        {INST_APPEND_SCALAR4, LNK, "new", "new", nullptr},
        {INST_LAPPEND_SCALAR1, T, "z w", "x y {z w}", nullptr},
        {INST_LAPPEND_SCALAR4, U, "z", nullptr, "unmatched open brace in list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        CodeBuilder code(interp, "");
        code.Push(c.value);
        Emit(code, c.opcode, c.slot);
        if (c.result != nullptr) {
            ASSERT_EQ(code.Run(), RUX_OK);
            EXPECT_EQ(Result(), c.result);
        } else {
            ASSERT_EQ(code.Run(), RUX_ERROR);
            EXPECT_EQ(Result(), c.message);
        }
    }
    // The failed list append must leave u as it was, a lone brace.
    EXPECT_EQ(EvalText("list $s $lnk $t $u"), "abcd new {x y {z w}} \\{");
    // The append makes "12" from 1 and 2, and the list append then makes "12 3" of the same
    // element. The first result is still on the stack at that point and must keep reading 12, so
    // the second instruction may not change a value the stack holds.
    Eval("set arr(k) 1");
    CodeBuilder code(interp, "");
    code.Push("k");
    code.Push("2");
    code.Op1(INST_APPEND_ARRAY1, ARR);
    code.Push("k");
    code.Push("3");
    code.Op1(INST_LAPPEND_ARRAY1, ARR);
    code.Op4(INST_LIST, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "12 {12 3}");
}

TEST_F(VarCode, WriteTracesRunAndMaySeeTheirVariableGo) {
    // The trace machinery appends variable name, element name and operation to the command, so one
    // write to s adds "s", an empty word and "write" to the log.
    Eval("set log {}; trace add variable s write {lappend log}");
    Eval("set ::g 0; trace add variable ::g write {apply {args {unset ::g}}}");
    // The trailing ";#" turns the three words appended to a trace command into a comment; without
    // it they would be taken as further variables to unset.
    Eval("set arr(k) 0; trace add variable arr write {unset -nocomplain arr;#}");
    CodeBuilder code(interp, "");
    code.Push("v");
    code.Op1(INST_STORE_SCALAR1, S);
    code.Push("::g");
    code.Push("w");
    code.Op(INST_STORE_STK);
    code.Push("k");
    code.Push("x");
    code.Op1(INST_STORE_ARRAY1, ARR);
    code.Op4(INST_LIST, 3);
    ASSERT_EQ(code.Run(), RUX_OK);
    // A store gives the variable's value as it is after the traces. The traces on ::g and arr
    // unset what was just written, so those two stores give an empty string instead of failing.
    EXPECT_EQ(Result(), "v {} {}");
    EXPECT_EQ(EvalText("list $log [info exists ::g] [info exists arr]"), "{s {} write} 0 0");
}

// --------------------------------------------------------- increments

// Every increment form, given a variable s (local or global) holding start.
struct IncrCase {
    const char *name;
    // Pushes the operands the form needs and then the instruction, which adds 5 and leaves the new
    // value on the stack; the caller decides whether to pop it.
    std::function<void(CodeBuilder &)> emit;
};

// Between them the forms change four places: s, ::g, arr(k) and ::h(k). Tests that loop over the
// table prepare all four alike and need not know which one a form uses. A new form should keep to
// these places and to an increment of 5.
const IncrCase kIncrForms[] = {
    {"incrScalar1", [](CodeBuilder &c) { c.Push("5"); c.Op1(INST_INCR_SCALAR1, S); }},
    {"incrScalar1Imm",
     [](CodeBuilder &c) { RuxEmitInstInt1Int1(INST_INCR_SCALAR1_IMM, S, 5, &c.env); }},
    {"incrScalarStk", [](CodeBuilder &c) { c.Push("s"); c.Push("5"); c.Op(INST_INCR_SCALAR_STK); }},
    {"incrStk", [](CodeBuilder &c) { c.Push("::g"); c.Push("5"); c.Op(INST_INCR_STK); }},
    {"incrScalarStkImm", [](CodeBuilder &c) { c.Push("s"); c.Op1(INST_INCR_SCALAR_STK_IMM, 5); }},
    {"incrStkImm", [](CodeBuilder &c) { c.Push("::g"); c.Op1(INST_INCR_STK_IMM, 5); }},
    {"incrArray1",
     [](CodeBuilder &c) { c.Push("k"); c.Push("5"); c.Op1(INST_INCR_ARRAY1, ARR); }},
    {"incrArray1Imm",
     [](CodeBuilder &c) { c.Push("k"); RuxEmitInstInt1Int1(INST_INCR_ARRAY1_IMM, ARR, 5, &c.env); }},
    {"incrArrayStk",
     [](CodeBuilder &c) { c.Push("::h"); c.Push("k"); c.Push("5"); c.Op(INST_INCR_ARRAY_STK); }},
    {"incrArrayStkImm",
     [](CodeBuilder &c) { c.Push("::h"); c.Push("k"); c.Op1(INST_INCR_ARRAY_STK_IMM, 5); }},
    {"incrStk of an element name",
     [](CodeBuilder &c) { c.Push("::h(k)"); c.Push("5"); c.Op(INST_INCR_STK); }},
};

TEST_F(VarCode, EveryIncrementFormAddsAndWidensToBigIntegers) {
    // The starts lie around the ends of the 64-bit range. The maximum plus 5 and a start 4 below
    // it both leave the range, the latter by one, while a start 5 below lands exactly on the
    // maximum. The negative start lies outside the range and comes back to its minimum. 0x10 is
    // read as 16, giving 21 in decimal.
    const struct {
        const char *start;
        const char *result;
    } cases[] = {
        {"1", "6"},
        {"-5", "0"},
        {"0x10", "21"},
        {"9223372036854775807", "9223372036854775812"},
        {"9223372036854775803", "9223372036854775808"},
        {"9223372036854775802", "9223372036854775807"},
        {"-9223372036854775813", "-9223372036854775808"},
        {"100000000000000000000", "100000000000000000005"},
    };
    for (const auto &form : kIncrForms) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(form.name) + " of " + c.start);
            // Writes the start value to all four places, so whichever one the form touches begins
            // alike and the sum of an earlier round is overwritten.
            Eval(std::string("set s ") + c.start + "; set ::g " + c.start + "; set arr(k) " +
                 c.start + "; set ::h(k) " + c.start);
            CodeBuilder code(interp, "");
            form.emit(code);
            ASSERT_EQ(code.Run(), RUX_OK) << Result();
            EXPECT_EQ(Result(), c.result);
        }
    }
}

TEST_F(VarCode, AnIncrementFollowedByPopLeavesNothing) {
    for (const auto &form : kIncrForms) {
        SCOPED_TRACE(form.name);
        Eval("set s 1; set ::g 1; set arr(k) 1; set ::h(k) 1");
        CodeBuilder code(interp, "");
        // Lies under the increment's operands. If the increment and its pop took one value too
        // many or too few, something other than "before" would be the result.
        code.Push("before");
        form.emit(code);
        code.Op(INST_POP);
        ASSERT_EQ(code.Run(), RUX_OK) << Result();
        EXPECT_EQ(Result(), "before");
        // 1 plus 5 is 6, so a 6 among the four values shows that the increment took place although
        // its result was discarded.
        EXPECT_EQ(EvalText("list $s $::g $arr(k) $::h(k)").find('6') != std::string::npos, true);
    }
}

TEST_F(VarCode, IncrementsOfMissingVariablesStartFromZero) {
    for (const auto &form : kIncrForms) {
        SCOPED_TRACE(form.name);
        // Removes whole arrays too, so the element forms have to create the array as well as the
        // element. Starting from zero, the result is 5 for all forms.
        Eval("unset -nocomplain s ::g arr ::h");
        CodeBuilder code(interp, "");
        form.emit(code);
        ASSERT_EQ(code.Run(), RUX_OK) << Result();
        EXPECT_EQ(Result(), "5");
    }
}

TEST_F(VarCode, AnIncrementLeavesOtherHoldersOfTheValueWithTheOldNumber) {
    for (const auto &form : kIncrForms) {
        SCOPED_TRACE(form.name);
        Eval("set s 7; set ::g 7; set arr(k) 7; set ::h(k) 7");
        // The list keeps hold of the values the variables have now, so an increment that changed
        // such a value in place would alter the list too.
        Eval("set keep [list $s $::g $arr(k) $::h(k)]");
        CodeBuilder code(interp, "");
        form.emit(code);
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), "12");
        // The increment gives 12 and the list must still read 7 four times: a shared value has to
        // be replaced by a new one in the variable.
        EXPECT_EQ(EvalText("set keep"), "7 7 7 7");
    }
}

TEST_F(VarCode, TheImmediateLocalIncrementChangesAnUnsharedIntegerInPlace) {
    // Adding zero leaves s with a value of integer type rather than a string from the script; the
    // assertions below make sure of it.
    Eval("set s 41; incr s 0");
    // The script's result is the value of s as well. While the interpreter holds it the value
    // counts as shared, and the increment would have to make a new one.
    Rux_ResetResult(interp);
    Rux_Obj *before = locals[S].value.objPtr;
    // Preconditions of the check: one holder and integer type. If either fails, the pointer
    // comparison at the end would say nothing.
    ASSERT_EQ(before->refCount, 1);
    ASSERT_EQ(before->typePtr, &ruxIntType);
    CodeBuilder code(interp, "");
    RuxEmitInstInt1Int1(INST_INCR_SCALAR1_IMM, S, 1, &code.env);
    code.Op(INST_POP);
    code.Push("x");
    ASSERT_EQ(code.Run(), RUX_OK);
    // The same object now reads 42, so the increment neither allocated a new value nor replaced
    // the variable's.
    EXPECT_EQ(locals[S].value.objPtr, before);
    EXPECT_EQ(Text(before), "42");
}

TEST_F(VarCode, BadNumbersInIncrementsFailWithTheirMessages) {
    // When both numbers are bad, as in 2.0 and 1.5, the variable's value is the one reported. The
    // "(reading increment)" note goes with a bad increment and must be absent when the variable's
    // value is at fault.
    const struct {
        const char *start;
        const char *incr;
        const char *message;
        const char *info; // what the error information must hold
        const char *code;
    } cases[] = {
        {"1.5", "1", "expected integer but got \"1.5\"", nullptr, "RUX VALUE INTEGER"},
        {"abc", "1", "expected integer but got \"abc\"", nullptr, "RUX VALUE NUMBER"},
        {"1", "1.5", "expected integer but got \"1.5\"", "\n    (reading increment)",
         "RUX VALUE INTEGER"},
        {"1", "x", "expected integer but got \"x\"", "\n    (reading increment)",
         "RUX VALUE NUMBER"},
        {"2.0", "1.5", "expected integer but got \"2.0\"", nullptr, "RUX VALUE INTEGER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.incr);
        // One form that finds the variable by slot and one that finds it by name on the stack;
        // both must give the same messages, codes and notes.
        for (int opcode : {INST_INCR_SCALAR1, INST_INCR_STK}) {
            Eval(std::string("set s ") + c.start + "; set ::g " + c.start);
            CodeBuilder code(interp, "incr s");
            // Marks the instructions up to EndCommand as belonging to the command at offset 0 of
            // the source text, 6 characters long, which is all of "incr s".
            int cmd = code.BeginCommand(0);
            if (opcode == INST_INCR_STK) {
                code.Push("::g");
            }
            code.Push(c.incr);
            opcode == INST_INCR_STK ? code.Op(opcode) : code.Op1(opcode, S);
            code.EndCommand(cmd, 6);
            ASSERT_EQ(code.Run(), RUX_ERROR);
            EXPECT_EQ(Result(), c.message);
            EXPECT_EQ(Option("-errorcode"), c.code);
            if (c.info != nullptr) {
                EXPECT_NE(Option("-errorinfo").find(c.info), std::string::npos)
                    << Option("-errorinfo");
            } else {
                EXPECT_EQ(Option("-errorinfo").find("(reading increment)"), std::string::npos);
            }
            // A failed increment writes nothing: both variables still hold their start text, for
            // example 1.5.
            EXPECT_EQ(EvalText("list $s $::g"), std::string(c.start) + " " + c.start);
        }
    }
}

TEST_F(VarCode, AnIncrementOfAVariableThatCannotBeFoundSaysSo) {
    CodeBuilder code(interp, "incr x");
    // The command range covers the 6 characters of "incr x", which is the text the error
    // information quotes after "invoked from within".
    int cmd = code.BeginCommand(0);
    code.Push("::nosuch::x");
    code.Op1(INST_INCR_STK_IMM, 1);
    code.EndCommand(cmd, 6);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    // The message speaks of reading, since an increment has to fetch the old value before it can
    // write.
    EXPECT_EQ(Result(), "can't read \"::nosuch::x\": parent namespace doesn't exist");
    EXPECT_EQ(Option("-errorinfo"),
              "can't read \"::nosuch::x\": parent namespace doesn't exist\n"
              "    (reading value of variable to increment)\n"
              "    invoked from within\n\"incr x\"");
    // The second case is a scalar used as an array: s exists, so the lookup of element k is what
    // fails.
    Eval("set s 1");
    CodeBuilder array(interp, "");
    array.Push("k");
    RuxEmitInstInt1Int1(INST_INCR_ARRAY1_IMM, S, 1, &array.env);
    ASSERT_EQ(array.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "can't read \"s(k)\": variable isn't array");
}

TEST_F(VarCode, IncrementsRunReadAndWriteTracesThatMayUnsetTheVariable) {
    // Four variables, one for each effect a trace can have here: logging, unsetting before the
    // addition, unsetting after it, and changing the value before it.
    Eval("set log {}; set s 1; trace add variable s {read write} {lappend log}");
    Eval("set ::g 1; trace add variable ::g read {apply {args {unset ::g}}}");
    Eval("set arr(k) 1; trace add variable arr write {unset -nocomplain arr;#}");
    Eval("set ::h(k) 1; trace add variable ::h(k) read {apply {args {set ::h(k) 10}}}");
    CodeBuilder code(interp, "");
    RuxEmitInstInt1Int1(INST_INCR_SCALAR1_IMM, S, 1, &code.env);
    code.Push("::g");
    code.Op1(INST_INCR_STK_IMM, 1);
    code.Push("k");
    RuxEmitInstInt1Int1(INST_INCR_ARRAY1_IMM, ARR, 1, &code.env);
    code.Push("::h(k)");
    code.Op1(INST_INCR_STK_IMM, 1);
    code.Op4(INST_LIST, 4);
    ASSERT_EQ(code.Run(), RUX_OK) << Result();
    // Traced through: s goes from 1 to 2. The read trace removes ::g, so the increment starts from
    // zero and gives 1. The write trace removes arr after the addition, so the result is empty.
    // The read trace sets ::h(k) to 10, which gives 11.
    EXPECT_EQ(Result(), "2 1 {} 11");
    // The log shows the read trace of s running before its write trace. ::g exists again because
    // the increment created it anew, while arr stays gone.
    EXPECT_EQ(EvalText("list $log $::g [info exists arr]"), "{s {} read s {} write} 1 0");
}

// ------------------------------------------------ existence and unsets

TEST_F(VarCode, ExistenceTestsOfEveryForm) {
    Eval("set s 1; set arr(k) 1; set ::g 1; set ::h(k) 1; array set ::e {}");
    // Links LNK to s, so its existence test must answer for the target.
    locals[LNK].flags = VF_LINK;
    locals[LNK].value.linkPtr = &locals[S];
    CodeBuilder code(interp, "");
    code.Op4(INST_EXIST_SCALAR, S);
    code.Op4(INST_EXIST_SCALAR, T);
    code.Op4(INST_EXIST_SCALAR, LNK);
    code.Op4(INST_EXIST_SCALAR, ARR);
    // Asks for a present and a missing element in a real array, in the scalar s, and in an array
    // named on the stack. An element of a scalar simply does not exist; the test answers 0 and
    // raises no error.
    for (const char *elem : {"k", "j"}) {
        code.Push(elem);
        code.Op4(INST_EXIST_ARRAY, ARR);
        code.Push(elem);
        code.Op4(INST_EXIST_ARRAY, S);
        code.Push("::h");
        code.Push(elem);
        code.Op(INST_EXIST_ARRAY_STK);
    }
    for (const char *name : {"::g", "::nope", "::h(k)", "::h(j)", "::e", "::nosuch::x", "s"}) {
        code.Push(name);
        code.Op(INST_EXIST_STK);
    }
    // Four slot tests, twice three element tests and seven by name make 17 answers; the count must
    // change with the tests above.
    code.Op4(INST_LIST, 17);
    ASSERT_EQ(code.Run(), RUX_OK);
    // In groups: "1 0 1 1" for the slots, where an array counts as existing; "1 0 1" for k and "0
    // 0 0" for j; then "1 0 1 0 1 0 1" for the names, where the empty array ::e exists and a name
    // in a missing namespace gives 0.
    EXPECT_EQ(Result(), "1 0 1 1 1 0 1 0 0 0 1 0 1 0 1 0 1");
    // Nothing was made by asking.
    EXPECT_EQ(EvalText("list [array names arr] [array names ::h] [namespace exists ::nosuch]"),
              "k k 0");
}

TEST_F(VarCode, AnExistenceTestWhoseReadTraceUnsetsTheVariableAnswersNoAndDropsTheRecord) {
    // An existence test runs read traces before it answers, so the answer reflects what the trace
    // has done. The ";#" again hides the words appended to the command.
    Eval("set s 1; trace add variable s read {unset s;#}");
    Eval("set arr(k) 1; trace add variable arr read {unset arr(k);#}");
    Eval("set ::g 1; trace add variable ::g read {apply {args {unset ::g}}}");
    Eval("set ::h(k) 1; trace add variable ::h(k) read {apply {args {unset ::h(k)}}}");
    Eval("set ::m 1; trace add variable ::m read {apply {args {set ::m 2}}}");
    CodeBuilder code(interp, "");
    code.Op4(INST_EXIST_SCALAR, S);
    code.Push("k");
    code.Op4(INST_EXIST_ARRAY, ARR);
    code.Push("::g");
    code.Op(INST_EXIST_STK);
    code.Push("::h");
    code.Push("k");
    code.Op(INST_EXIST_ARRAY_STK);
    code.Push("::m");
    code.Op(INST_EXIST_STK);
    code.Op4(INST_LIST, 5);
    ASSERT_EQ(code.Run(), RUX_OK);
    // The first four traces remove what is asked about, so the answer is 0; the trace on ::m
    // merely changes the value, so ::m still exists.
    EXPECT_EQ(Result(), "0 0 0 0 1");
    // Looks into the table directly, because a script could not tell an entry that is gone from
    // one left behind undefined. Keys in a namespace's table carry no "::" prefix.
    Rux_HashTable *globals = &iPtr->globalNamespace->varTable.table;
    Value g(Rux_NewStringObj("g", -1));
    EXPECT_EQ(Rux_FindHashEntry(globals, g.get()), nullptr);
    // Just the elements were removed: the arrays still answer, with size 0.
    EXPECT_EQ(EvalText("list [array size arr] [array size ::h] $::m"), "0 0 2");
}

TEST_F(VarCode, UnsetsComplainOnlyWhenAsked) {
    const struct {
        int opcode;
        int slot;
        std::vector<std::string> words;
        const char *message;
        const char *code;
    } cases[] = {
        {INST_UNSET_SCALAR, T, {}, "can't unset \"t\": no such variable", "RUX UNSET VARNAME"},
        {INST_UNSET_ARRAY, ARR, {"j"}, "can't unset \"arr(j)\": no such element in array",
         "RUX LOOKUP ELEMENT j"},
        {INST_UNSET_ARRAY, U, {"j"}, "can't unset \"u(j)\": no such variable",
         "RUX LOOKUP VARNAME u"},
        {INST_UNSET_ARRAY_STK, 0, {"::h", "j"},
         "can't unset \"::h(j)\": no such element in array", "RUX LOOKUP ELEMENT j"},
        {INST_UNSET_STK, 0, {"::nope"}, "can't unset \"::nope\": no such variable",
         "RUX LOOKUP VARNAME ::nope"},
    };
    Eval("set arr(k) 1; set ::h(k) 1");
    for (const auto &c : cases) {
        // The quiet run comes first and must neither fail nor create the variable, or the
        // complaining run after it would find something to unset.
        for (int complain : {0, 1}) {
            SCOPED_TRACE(std::string(c.message) + (complain ? " complaining" : ""));
            CodeBuilder code(interp, "");
            // An unset leaves nothing on the stack, so this value stays on top and becomes the
            // result of the quiet run.
            code.Push("before");
            for (const std::string &word : c.words) {
                code.Push(word);
            }
            // Slot forms have two operands, the complain flag and then the slot; the forms that
            // take names from the stack have the flag alone.
            if (c.opcode == INST_UNSET_SCALAR || c.opcode == INST_UNSET_ARRAY) {
                Emit(code, c.opcode, complain, c.slot);
            } else {
                Emit(code, c.opcode, complain);
            }
            if (complain) {
                ASSERT_EQ(code.Run(), RUX_ERROR);
                EXPECT_EQ(Result(), c.message);
                EXPECT_EQ(Option("-errorcode"), c.code);
            } else {
                ASSERT_EQ(code.Run(), RUX_OK);
                EXPECT_EQ(Result(), "before");
            }
        }
    }
}

TEST_F(VarCode, UnsetsRemoveVariablesAndElementsAndRunUnsetTraces) {
    Eval("set s 1; set t 2; set arr(k) 1; set arr(j) 2; set ::g 1; set ::h(k) 1; set log {}");
    Eval("trace add variable t unset {lappend log}");
    locals[LNK].flags = VF_LINK;
    locals[LNK].value.linkPtr = &locals[S];
    CodeBuilder code(interp, "");
    // Unsetting through the link removes the value of s, not the link. The final check on the flag
    // of LNK shows that the slot still points somewhere.
    Emit(code, INST_UNSET_SCALAR, 1, LNK);
    Emit(code, INST_UNSET_SCALAR, 1, T);
    code.Push("k");
    Emit(code, INST_UNSET_ARRAY, 1, ARR);
    code.Push("::g");
    Emit(code, INST_UNSET_STK, 1);
    code.Push("::h");
    code.Push("k");
    Emit(code, INST_UNSET_ARRAY_STK, 1);
    code.Push("done");
    ASSERT_EQ(code.Run(), RUX_OK);
    // k goes from arr and j stays; ::h loses its one element and lists none. The trace on t ran
    // once and logged its name, an empty element and "unset".
    EXPECT_EQ(EvalText("list [info exists s] [info exists t] [array names arr] [info exists ::g] "
                       "[array names ::h] $log"),
              "0 0 j 0 {} {t {} unset}");
    EXPECT_EQ(locals[LNK].flags & VF_LINK, static_cast<unsigned>(VF_LINK));
}

// ------------------------------------------------------------- links

TEST_F(VarCode, UpvarLinksALocalToAVariableOfAnotherFrame) {
    Eval("set ::g 1");
    CodeBuilder code(interp, "");
    // The level is pushed below the name. The instruction takes the name and leaves the level,
    // which is why two pops follow the two links.
    code.Push("1");
    code.Push("g");
    code.Op4(INST_UPVAR, S);
    // "#0" names the global level absolutely, while "1" above counts one level up; from this frame
    // both reach the globals. The element h(x) does not exist yet, so linking creates it.
    code.Push("#0");
    code.Push("h(x)");
    code.Op4(INST_UPVAR, T);
    code.Op(INST_POP);
    code.Op(INST_POP);
    code.Push("7");
    code.Op1(INST_STORE_SCALAR1, S);
    code.Push("8");
    code.Op1(INST_STORE_SCALAR1, T);
    code.Op4(INST_LIST, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "7 8");
    // The values were stored in the locals s and t and are read back from the globals, so both
    // writes went through the links.
    EXPECT_EQ(EvalText("list $::g $::h(x)"), "7 8");
}

TEST_F(VarCode, LinkingTwiceToOneTargetLeavesOneLinkAndRelinkingReleasesTheOldTarget) {
    Eval("set ::g 1; set ::other 2");
    // Finds the table entry of a global by its plain name, or null if there is none. The entry
    // belongs to the table and can go when its last link is released, so the pointer is looked up
    // anew for each check.
    auto entry = [this](const char *name) {
        Value key(Rux_NewStringObj(name, -1));
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->globalNamespace->varTable.table, key.get());
        return hPtr != nullptr ? reinterpret_cast<VarEntry *>(Rux_GetHashValue(hPtr)) : nullptr;
    };
    const int base = entry("g")->refCount;
    // The second round links s to the target it already has. The count must stay at one above the
    // base: taking another reference without releasing the old one would keep the entry from being
    // freed.
    for (int round = 0; round < 2; round++) {
        CodeBuilder code(interp, "");
        code.Push("#0");
        code.Push("g");
        code.Op4(INST_UPVAR, S);
        ASSERT_EQ(code.Run(), RUX_OK) << Result();
        EXPECT_EQ(entry("g")->refCount, base + 1);
        EXPECT_EQ(locals[S].value.linkPtr, &entry("g")->var);
    }
    CodeBuilder relink(interp, "");
    relink.Push("#0");
    relink.Push("other");
    relink.Op4(INST_UPVAR, S);
    ASSERT_EQ(relink.Run(), RUX_OK);
    // Linking s to another variable gives back the reference it held on g, so the count returns to
    // its starting value.
    EXPECT_EQ(entry("g")->refCount, base);
    EXPECT_EQ(locals[S].value.linkPtr, &entry("other")->var);

    // A link to a variable made by the link and never set goes with it.
    CodeBuilder fresh(interp, "");
    // Linking t to "made" creates an undefined global. Linking t to g afterwards releases the last
    // reference to it, and with neither value nor link its entry leaves the table.
    fresh.Push("#0");
    fresh.Push("made");
    fresh.Op4(INST_UPVAR, T);
    fresh.Push("#0");
    fresh.Push("g");
    fresh.Op4(INST_UPVAR, T);
    ASSERT_EQ(fresh.Run(), RUX_OK);
    EXPECT_EQ(entry("made"), nullptr);
}

TEST_F(VarCode, LinksThatCannotBeMadeFail) {
    // Prepares the obstacles: s has a value, and u has both a value and a trace. The message
    // expected for u is the one about traces, so that test comes before the one for an existing
    // variable.
    Eval("set s 1; set ::g 1; set u 0; trace add variable u write {#}");
    // Makes the global ev a link to an array element, so that a declaration of plain "ev" ends at
    // an element, which it must refuse.
    Eval("set ::earr(k) 1; upvar 0 ::earr(k) ::ev");
    const struct {
        int opcode;
        const char *level;
        const char *name;
        int slot;
        const char *message;
        const char *code;
    } cases[] = {
        {INST_UPVAR, "1", "g", S, "variable \"s\" already exists", "RUX UPVAR EXISTS"},
        {INST_UPVAR, "1", "g", U, "variable \"u\" has traces: can't use for upvar",
         "RUX UPVAR TRACED"},
        {INST_UPVAR, "0", "t", T, "can't upvar from variable to itself", "RUX UPVAR SELF"},
        {INST_UPVAR, "5", "g", T, "bad level \"5\"", "RUX VALUE STACKLEVEL"},
        {INST_NSUPVAR, "::nosuch", "g", T, "namespace \"::nosuch\" not found",
         "RUX LOOKUP NAMESPACE ::nosuch"},
        {INST_VARIABLE, nullptr, "::nosuch::v", T,
         "can't define \"::nosuch::v\": parent namespace doesn't exist",
         "RUX LOOKUP VARNAME ::nosuch::v"},
        {INST_VARIABLE, nullptr, "ev", T,
         "can't define \"ev\": name refers to an element in an array",
         "RUX UPVAR LOCAL_ELEMENT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CodeBuilder code(interp, "");
        // The variable instruction takes just a name; the two others need a level or a namespace
        // beneath it.
        if (c.level != nullptr) {
            code.Push(c.level);
        }
        code.Push(c.name);
        code.Op4(c.opcode, c.slot);
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(Option("-errorcode"), c.code);
    }
}

TEST_F(VarCode, NamespaceLinksAndDeclarations) {
    Eval("namespace eval ::n {variable v 5}");
    CodeBuilder code(interp, "");
    // Like the upvar form, this one leaves its first word, the namespace, on the stack, so a pop
    // follows. The variable instruction below leaves nothing and has no pop.
    code.Push("::n");
    code.Push("v");
    code.Op4(INST_NSUPVAR, S);
    code.Op(INST_POP);
    code.Push("::n::w");
    code.Op4(INST_VARIABLE, T);
    code.Push("6");
    code.Op1(INST_STORE_SCALAR1, T);
    code.Op(INST_POP);
    code.Op1(INST_LOAD_SCALAR1, S);
    ASSERT_EQ(code.Run(), RUX_OK) << Result();
    // The last load reads s, which is linked to the v set to 5 in the namespace.
    EXPECT_EQ(Result(), "5");
    EXPECT_EQ(EvalText("list $::n::w [lsort [info vars ::n::*]]"), "6 {::n::v ::n::w}");
    // A declared variable without a value is still listed.
    CodeBuilder declare(interp, "");
    declare.Push("::n::x");
    declare.Op4(INST_VARIABLE, U);
    declare.Push("done");
    ASSERT_EQ(declare.Run(), RUX_OK);
    // x was declared but never given a value, yet the declaration keeps it listed beside v and w.
    EXPECT_EQ(EvalText("lsort [info vars ::n::*]"), "::n::v ::n::w ::n::x");
}

// ---------------------------------------------------------- arrays

TEST_F(VarCode, ArrayTestsAndCreation) {
    Eval("set s 1; array set ::a {}; set ::g 1; set ::h(k) 1");
    CodeBuilder code(interp, "");
    // Making an array leaves nothing on the stack, here and in the form that takes a name. The
    // list below therefore collects the eight existence answers alone.
    code.Op4(INST_ARRAY_MAKE_IMM, ARR);
    code.Op4(INST_ARRAY_EXISTS_IMM, ARR);
    code.Op4(INST_ARRAY_EXISTS_IMM, S);
    code.Op4(INST_ARRAY_EXISTS_IMM, T);
    code.Push("::made");
    code.Op(INST_ARRAY_MAKE_STK);
    for (const char *name : {"::a", "::g", "::nope", "::made", "::h(k)"}) {
        code.Push(name);
        code.Op(INST_ARRAY_EXISTS_STK);
    }
    code.Op4(INST_LIST, 8);
    ASSERT_EQ(code.Run(), RUX_OK) << Result();
    // By slot: the new arr is an array, the scalar s and the undefined t are not. By name: an
    // empty array counts as one, and so does the one just made, while a scalar, a missing name and
    // an array element do not.
    EXPECT_EQ(Result(), "1 0 0 1 0 0 1 0");
    EXPECT_EQ(EvalText("list [array exists arr] [array exists ::made] [namespace which -variable ::made]"),
              "1 1 ::made");
}

TEST_F(VarCode, ArrayCreationRefusesScalarsAndElements) {
    Eval("set s 1; set ::g 1; set ::h(k) 1");
    const struct {
        int opcode;
        const char *name;
        const char *message;
        const char *code;
    } cases[] = {
        {INST_ARRAY_MAKE_IMM, nullptr, "can't array set \"s\": variable isn't array",
         "RUX WRITE ARRAY"},
        {INST_ARRAY_MAKE_STK, "::g", "can't array set \"::g\": variable isn't array",
         "RUX WRITE ARRAY"},
        {INST_ARRAY_MAKE_STK, "::h(k)", "can't array set \"::h(k)\": variable isn't array",
         "RUX WRITE ARRAY"},
        {INST_ARRAY_MAKE_STK, "::h(j)", "can't set \"::h(j)\": no such element in array",
         "RUX LOOKUP ELEMENT j"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CodeBuilder code(interp, "");
        // The immediate form names its variable by slot and is tested on s; the other takes the
        // name from the stack.
        if (c.name != nullptr) {
            code.Push(c.name);
            code.Op(c.opcode);
        } else {
            code.Op4(c.opcode, S);
        }
        ASSERT_EQ(code.Run(), RUX_ERROR);
        // An existing element is refused for not being an array. A missing one already fails in
        // the lookup, with another message and code.
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(Option("-errorcode"), c.code);
    }
}

TEST_F(VarCode, ArrayTracesRunBeforeTheArrayTest) {
    // ::q has no value when the trace is set. The trace fills it, and the answer is 1 just because
    // the trace runs before the variable is tested.
    Eval("set ::log {}; trace add variable ::q array {apply {args {lappend ::log $args; array set ::q {x 1}}}}");
    Eval("trace add variable ::bad array {apply {args {error refused}}}");
    CodeBuilder code(interp, "");
    code.Push("::q");
    code.Op(INST_ARRAY_EXISTS_STK);
    ASSERT_EQ(code.Run(), RUX_OK) << Result();
    EXPECT_EQ(Result(), "1");
    EXPECT_EQ(EvalText("set ::log"), "{::q {} array}");
    CodeBuilder bad(interp, "");
    bad.Push("::bad");
    bad.Op(INST_ARRAY_EXISTS_STK);
    ASSERT_EQ(bad.Run(), RUX_ERROR);
    // An error in an array trace stops the test, and its message is put behind the name of the
    // variable.
    EXPECT_EQ(Result(), "can't trace array \"::bad\": refused");
}

// ------------------------------------------------------ introspection

// run: runs the code its client data points at in the caller's frame.
int RunCodeCmd(Rux_ClientData clientData, Rux_Interp *, int, Rux_Obj *const[]) {
    auto *code = static_cast<CodeBuilder *>(clientData);
    // The code's return value becomes that of the command, so an error in the bytecode ends the
    // calling script as well.
    return code->Run();
}

// Unlike VarCode this fixture makes no frame of its own. Scripts build real procedure and
// namespace frames and call the bytecode from inside them as the command "run".
class Introspection : public ::testing::Test {
protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // The code ends with done; the script calls run where it runs it.
    int EvalWith(CodeBuilder &code, const std::string &script) {
        // The code must be complete before the script starts, since the script may run it at any
        // point.
        code.Finish();
        // The command keeps a bare pointer to the caller's CodeBuilder and does not own it.
        // Creating the command again on the next call replaces the pointer, so "run" must not be
        // called once that object has left its scope.
        Rux_CreateObjCommand(interp, "run", RunCodeCmd, &code, nullptr);
        return Rux_EvalEx(interp, script.c_str(), -1, 0);
    }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    std::string Option(const char *key) {
        return testsupport::ReturnOption(interp, RUX_ERROR, key);
    }

    Rux_Interp *interp = nullptr;
};

TEST_F(Introspection, LevelsAndTheWordsOfFrames) {
    // Levels of zero or less count from the current frame, positive ones from the outermost. With
    // q calling p, q is level 1 and p is level 2, so inside p both "1" and "-1" give the words of
    // q. From a procedure called at global level "-1" means level 0, which has no words and is a
    // bad level.
    const struct {
        const char *level; // null: infoLevelNumber
        const char *script;
        int code;
        const char *result;
        const char *errorCode;
    } cases[] = {
        {"0", "proc p {a b} run; p 1 2", RUX_OK, "p 1 2", nullptr},
        {"1", "proc p {a b} run; proc q {} {p x y}; q", RUX_OK, "q", nullptr},
        {"-1", "proc p {a b} run; proc q {} {p x y}; q", RUX_OK, "q", nullptr},
        {"2", "proc p {a b} run; proc q {} {p x y}; q", RUX_OK, "p x y", nullptr},
        {"-1", "proc p {a b} run; p 1 2", RUX_ERROR, "bad level \"-1\"",
         "RUX LOOKUP STACK_LEVEL -1"},
        {"3", "proc p {a b} run; proc q {} {p x y}; q", RUX_ERROR, "bad level \"3\"",
         "RUX LOOKUP STACK_LEVEL 3"},
        {"0", "run", RUX_ERROR, "bad level \"0\"", "RUX LOOKUP STACK_LEVEL 0"},
        {"x", "run", RUX_ERROR, "expected integer but got \"x\"", "RUX VALUE NUMBER"},
        {nullptr, "proc p {a b} run; p 1 2", RUX_OK, "1", nullptr},
        {nullptr, "proc p {a b} run; proc q {} {p x y}; q", RUX_OK, "2", nullptr},
        {nullptr, "run", RUX_OK, "0", nullptr},
        {nullptr, "proc p {} {uplevel 1 run}; p", RUX_OK, "0", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.level != nullptr ? c.level : "number") + " in " + c.script);
        CodeBuilder code(interp, "");
        if (c.level != nullptr) {
            code.Push(c.level);
            code.Op(INST_INFO_LEVEL_ARGS);
        } else {
            code.Op(INST_INFO_LEVEL_NUMBER);
        }
        // Not an ASSERT, so a wrong code does not hide the result, and the remaining cases still
        // run.
        EXPECT_EQ(EvalWith(code, c.script), c.code);
        EXPECT_EQ(Result(), c.result);
        if (c.errorCode != nullptr) {
            EXPECT_EQ(Option("-errorcode"), c.errorCode);
        }
    }
}

TEST_F(Introspection, TheCurrentNamespaceAndResolvedCommandNames) {
    // Commands are looked up in the current namespace and then in the global one: from ::n, "p"
    // gives ::n::p and "set" gives ::set. An unknown name gives an empty string, not an error. The
    // cases share one interpreter, so namespaces made by earlier cases still exist in later ones.
    const struct {
        const char *name; // null: currentNamespace
        const char *script;
        const char *result;
    } cases[] = {
        {nullptr, "run", "::"},
        {nullptr, "namespace eval ::n run", "::n"},
        {nullptr, "namespace eval ::n::m run", "::n::m"},
        {nullptr, "namespace eval ::n {proc p {} run}; ::n::p", "::n"},
        {"set", "run", "::set"},
        {"nosuch", "run", ""},
        {"p", "namespace eval ::n {proc p {} {}; run}", "::n::p"},
        {"set", "namespace eval ::n run", "::set"},
        {"::n::p", "namespace eval ::n {proc p {} {}}; run", "::n::p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        CodeBuilder code(interp, "");
        if (c.name != nullptr) {
            code.Push(c.name);
            code.Op(INST_RESOLVE_CMD);
        } else {
            code.Op(INST_CURRENT_NAMESPACE);
        }
        ASSERT_EQ(EvalWith(code, c.script), RUX_OK) << Result();
        EXPECT_EQ(Result(), c.result);
    }
}

TEST_F(Introspection, SelfOutsideAMethodNeedsItsContext) {
    // Neither the global level nor the frame of an ordinary procedure is a method call, so both
    // must be refused with the same message and code.
    for (const char *script : {"run", "proc p {} run; p"}) {
        SCOPED_TRACE(script);
        CodeBuilder code(interp, "");
        code.Op(INST_RUXOO_SELF);
        ASSERT_EQ(EvalWith(code, script), RUX_ERROR);
        EXPECT_EQ(Result(), "self may only be called from inside a method");
        EXPECT_EQ(Option("-errorcode"), "RUX OO CONTEXT_REQUIRED");
    }
}

} // namespace
