// controlcmds.cpp - the control, error and switch commands seen from C: the
// lines of list elements, loops that stay flat on the machine stack, scratch
// blocks returned on every way out, commands run without a location record,
// and catching commands under a torn-down evaluation or an exceeded limit.
#include "bytecode/ruxCompile.h"
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// ------------------------------------------------------------ RuxListLines

std::vector<int> Lines(const char *text, int firstLine, int n) {
    Value list(text);
    // The slots start at -7, a number no test expects, so a slot that RuxListLines leaves
    // unwritten shows up in the comparison. The -1 expected further down is thus written by the
    // call itself.
    std::vector<int> lines(static_cast<size_t>(n), -7);
    RuxListLines(list, firstLine, n, lines.data(), nullptr);
    return lines;
}

TEST(ListLines, EachElementGetsTheLineItStartsOn) {
    // Newlines inside an element count for the ones after it: a and {b start on 10, the break
    // within the braces leads to 11, the one behind them to 12 where d stands, and two more put e
    // on 14.
    EXPECT_EQ(Lines("a {b\nc}\n  d\n\n e", 10, 4), (std::vector<int>{10, 10, 12, 14}));
}

TEST(ListLines, LeadingNewlinesMoveTheFirstElement) {
    EXPECT_EQ(Lines("\n\n  x {\n}\ny", 1, 3), (std::vector<int>{3, 3, 5}));
}

TEST(ListLines, EveryAskedLineIsWrittenWhenTheTextEndsFirst) {
    // The empty element met at the end still gets the line there.
    EXPECT_EQ(Lines("a b", 4, 4), (std::vector<int>{4, 4, 4, -1}));
}

// ---------------------------------------------------------------- fixtures

// Records how deep on the machine stack it was called.
int DepthCmd(Rux_ClientData clientData, Rux_Interp *, int, Rux_Obj *const[]) {
    auto *depths = static_cast<std::vector<uintptr_t> *>(clientData);
    // volatile keeps the marker in memory, so that its address can stand for the depth of this
    // call. The addresses are only compared for equality, so the direction in which the stack
    // grows does not matter.
    volatile char marker = 0;
    depths->push_back(reinterpret_cast<uintptr_t>(&marker));
    return RUX_OK;
}

// Fails as if the evaluation were being torn down.
int RewindCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    I(interp)->execEnv->rewinding = 1;
    Rux_SetObjResult(interp, Rux_NewStringObj("unwound", -1));
    return RUX_ERROR;
}

// Fails as if a limit had been passed.
int LimitCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    I(interp)->limits.exceededTypes = RUX_LIMIT_TYPE_COMMANDS;
    Rux_SetObjResult(interp, Rux_NewStringObj("limit", -1));
    return RUX_ERROR;
}

class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        // The command writes straight into the fixture's vector, so a test reads the depths from
        // there once its script has run.
        Rux_CreateObjCommand(interp, "depth", DepthCmd, &depths, nullptr);
        Rux_CreateObjCommand(interp, "rewind", RewindCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "limit", LimitCmd, nullptr, nullptr);
    }
    void TearDown() override {
        // RewindCmd and LimitCmd set these fields directly, so they are reset by hand. TearDown
        // runs before the members are destroyed, which means the interpreter is deleted with
        // neither flag up.
        I(interp)->execEnv->rewinding = 0;
        I(interp)->limits.exceededTypes = 0;
    }

    int Eval(const char *script) { return Rux_EvalEx(interp, script, -1, 0); }
    std::string ErrorInfo() {
        // The placeholder keeps a missing trace from being a null access: the searches in the
        // tests then fail and print it.
        return I(interp)->errorInfo != nullptr ? Text(I(interp)->errorInfo) : "<none>";
    }
    // Comparing this pointer before and after a script shows a block left behind, and also an
    // evaluation that ended on another segment.
    Rux_Obj **StackTop() { return I(interp)->execEnv->currentSegment->top; }

    TestInterp interp;
    std::vector<uintptr_t> depths;
};

TEST_F(Control, LoopIterationsRunAtOneMachineStackDepth) {
    for (const char *script : {"foreach a {1 2 3 4 5 6 7 8} {depth}",
                               "lmap a {1 2 3 4 5 6 7 8} {depth}",
                               "foreach a {1 2 3 4} {switch $a default {depth}}",
                               "foreach a {1 2 3 4} {catch {depth}}",
                               "foreach a {1 2 3 4} {try {depth} finally {}}",
                               "for {set i 0} {$i < 8} {incr i} {depth}",
                               "set i 0; while {[incr i] < 8} {depth}",
                               "foreach a {1 2 3 4} {if {$a > 0} {depth}}"}) {
        // All scripts share one vector, so the depths of the script before must go first.
        depths.clear();
        ASSERT_EQ(Eval(script), RUX_OK) << script << ": " << interp.Result();
        // The first body runs from the command itself, every later one
        // from the loop's callback: from the second on they must not move.
        ASSERT_GE(depths.size(), 4u) << script;
        // The shortest scripts make four calls and the while loop makes seven (i from 1 to 7), so
        // at least entries 2 and 3 are compared with entry 1.
        for (size_t i = 2; i < depths.size(); i++) {
            EXPECT_EQ(depths[i], depths[1]) << script;
        }
    }
}

TEST_F(Control, EveryWayOutOfALoopReturnsItsScratch) {
    // Taken once, ahead of all cases, so a block leaked by one case also fails those that follow
    // it. The first script reported is the one to look at.
    const Rux_Obj *const *before = StackTop();
    struct Case {
        const char *script;
        int code;
    };
    // The less obvious rows: the list for b is a lone open brace, so foreach fails with a valid
    // first pair before it; a break in finally replaces the handler's error; in the step script of
    // for, break ends the loop normally while continue leaves it as RUX_CONTINUE; the dangling
    // elseif is an error although the first condition holds.
    const Case cases[] = {
        {"foreach a {1 2} {set a}", RUX_OK},
        {"foreach a {1 2} {break}", RUX_OK},
        {"foreach a {1 2} {error x}", RUX_ERROR},
        {"foreach a {1 2} {return -level 0 -code 9 x}", 9},
        {"lmap a {1 2} {continue}", RUX_OK},
        {"foreach {} {1} {}", RUX_ERROR},
        {"foreach a {1} b \"\\{\" {}", RUX_ERROR},
        {"switch a {a {error x}}", RUX_ERROR},
        {"catch {foreach a {1 2} {switch $a 2 {error y}}}", RUX_OK},
        {"try {error x} on error {} {error y} finally {break}", RUX_BREAK},
        {"for {set i 0} {$i < 3} {incr i} {error x}", RUX_ERROR},
        {"for {set i 0} {$i < 3} {break} {}", RUX_OK},
        {"for {set i 0} {$i < 3} {continue} {}", RUX_CONTINUE},
        {"for {error x} {1} {} {}", RUX_ERROR},
        {"set i 0; while {[incr i] < 3} {}", RUX_OK},
        {"while {\"x\"} {}", RUX_ERROR},
        {"while 1 {return -level 0 -code 8 x}", 8},
        {"if 1 {} elseif", RUX_ERROR},
    };
    for (const Case &c : cases) {
        // Lets codes such as 9, RUX_BREAK and RUX_CONTINUE come out of a top-level evaluation as
        // they are, where they would otherwise be turned into errors.
        Rux_AllowExceptions(interp);
        EXPECT_EQ(Eval(c.script), c.code) << c.script << ": " << interp.Result();
        EXPECT_EQ(StackTop(), before) << c.script;
    }
}

TEST_F(Control, SwitchInvokedWithoutALocationRunsItsBody) {
    // The precondition of the test: with no command frame there is no source line from which the
    // body's lines could be worked out.
    ASSERT_EQ(I(interp)->commandFrame, nullptr);
    Value words[] = {Value("switch"), Value("b"), Value("a {set r 1} b {set r 2}")};
    // objv only borrows the pointers; the words array holds the references and must outlive the
    // call.
    Rux_Obj *objv[] = {words[0], words[1], words[2]};
    ASSERT_EQ(Rux_EvalObjv(interp, 3, objv, 0), RUX_OK) << interp.Result();
    EXPECT_EQ(interp.Result(), "2");
}

TEST_F(Control, ForeachInvokedWithoutALocationRunsItsBody) {
    Value words[] = {Value("foreach"), Value("x"), Value("1 2 3"), Value("append r $x")};
    Rux_Obj *objv[] = {words[0], words[1], words[2], words[3]};
    ASSERT_EQ(Rux_EvalObjv(interp, 4, objv, 0), RUX_OK) << interp.Result();
    // r does not exist beforehand, so append creates it and the text grows 1, 12, 123, one step
    // for each iteration.
    EXPECT_EQ(Text(Rux_GetVar2Ex(interp, "r", nullptr, 0)), "123");
}

TEST_F(Control, CatchPassesATornDownEvaluationOn) {
    EXPECT_EQ(Eval("catch {rewind} r"), RUX_ERROR);
    // An ordinary error would be caught, with "unwound" stored in r. The variable must stay unset,
    // as catch may not finish its work here.
    EXPECT_EQ(Rux_GetVar2Ex(interp, "r", nullptr, 0), nullptr);
    EXPECT_NE(ErrorInfo().find("\n    (\"catch\" body line 1)"), std::string::npos) << ErrorInfo();
}

TEST_F(Control, CatchPassesAnExceededLimitOn) {
    EXPECT_EQ(Eval("catch {limit}"), RUX_ERROR);
    EXPECT_NE(ErrorInfo().find("(\"catch\" body line 1)"), std::string::npos) << ErrorInfo();
}

TEST_F(Control, TryRunsNoHandlerAndNoFinallyUnderAnExceededLimit) {
    EXPECT_EQ(Eval("try {limit} on error {} {set h 1} finally {set f 1}"), RUX_ERROR);
    // Reset before the variables are looked up, so that the checks do not run under a limit still
    // marked as exceeded.
    I(interp)->limits.exceededTypes = 0;
    // h would be set by a handler that takes any error and f by the finally script, so both being
    // absent shows that neither ran.
    EXPECT_EQ(Rux_GetVar2Ex(interp, "h", nullptr, 0), nullptr);
    EXPECT_EQ(Rux_GetVar2Ex(interp, "f", nullptr, 0), nullptr);
    EXPECT_NE(ErrorInfo().find("(\"try\" body line 1)"), std::string::npos) << ErrorInfo();
}

TEST_F(Control, TryHandlerTornDownAddsItsHandlerLine) {
    // The empty trap pattern matches any error code, so the first error does reach the handler,
    // and the teardown starts only inside it.
    EXPECT_EQ(Eval("try {error x} trap {} {} {rewind}"), RUX_ERROR);
    EXPECT_NE(ErrorInfo().find("(\"try ... trap\" handler line 1)"), std::string::npos)
        << ErrorInfo();
}

TEST_F(Control, LongLoopsRunToTheEnd) {
    // A list of 20000 elements, each body a nested loop and a switch.
    std::string script = "set l {}; set n 0\n";
    script += "foreach a {";
    for (int i = 0; i < 20000; i++) {
        script += "x ";
    }
    // The inner list has one element and it matches the switch pattern, so n grows by exactly one
    // per outer element and ends at 20000. A skipped or repeated iteration would change the count.
    script += "} {foreach b {1} {switch $b 1 {incr n}}}; set n";
    ASSERT_EQ(Eval(script.c_str()), RUX_OK) << interp.Result();
    EXPECT_EQ(interp.Result(), "20000");
}

} // namespace
