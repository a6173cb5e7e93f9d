// Interpreter-wide traces from C: enter and leave calls, levels, the
// inline-compilation switch, string-style traces and removal during a walk.
#include "support.h"

#include "interp/interpInt.h"

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// One log for all recorders, so the order of calls across different traces can be checked.
std::vector<std::string> calls;

// Passed to a trace as its client data, so it must outlive the trace. Tests fill it by position,
// as in {"r", RUX_ERROR}, so the order of tag and answer matters.
struct Recorder {
    const char *tag;
    int answer = RUX_OK;
    Rux_Interp *interp = nullptr;
    Rux_Trace deleteWhenCalled = nullptr; // removed by this trace's first call
    int deleted = 0;                     // times the delete procedure ran
};

int RecordObjTrace(Rux_ClientData clientData, Rux_Interp *interp, int level, const char *command,
                   Rux_Command *, int objc, Rux_Obj *const objv[]) {
    auto *rec = static_cast<Recorder *>(clientData);
    // One line holds tag, level, command text, word count and first word: "t 1 set a 1 3:set" is
    // trace t at level 1 hearing "set a 1", three words starting with set. Whether the call was
    // for entering or leaving is not recorded.
    calls.push_back(std::string(rec->tag) + " " + std::to_string(level) + " " + command + " " +
                    std::to_string(objc) + ":" + Rux_GetString(objv[0]));
    if (rec->deleteWhenCalled != nullptr) {
        Rux_Trace victim = rec->deleteWhenCalled;
        // Cleared before the deletion, so a later call does not try to delete the same token
        // again. The victim may be the very trace that is running.
        rec->deleteWhenCalled = nullptr;
        Rux_DeleteTrace(interp, victim);
    }
    if (rec->answer != RUX_OK) {
        // Leaves a message in the interpreter, by which a test can tell this refusal from any
        // other error.
        Rux_SetObjResult(interp, Rux_NewStringObj("refused by trace", -1));
    }
    return rec->answer;
}

void Deleted(Rux_ClientData clientData) { static_cast<Recorder *>(clientData)->deleted++; }

class InterpTraces : public ::testing::Test {
protected:
    // The log is global and would otherwise carry lines over from the previous test.
    void SetUp() override { calls.clear(); }
    int Eval(const char *script) { return Rux_EvalEx(interp, script, -1, 0); }
    // Outlives the locals of a test body, so a trace left registered there would point at a
    // Recorder that is gone. Tests therefore delete such traces before they return.
    TestInterp interp;
};

// Each flag set against what the trace hears of one command at top level.
TEST_F(InterpTraces, FlagsChooseEnterAndLeaveCalls) {
    struct Case {
        int flags;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {RUX_XTRACE_ENTER, {"t 1 set a 1 3:set"}},
        {RUX_XTRACE_LEAVE, {"t 1 set a 1 3:set"}},
        {RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE, {"t 1 set a 1 3:set", "t 1 set a 1 3:set"}},
        // A trace naming neither hears of commands about to run only.
        {0, {"t 1 set a 1 3:set"}},
        {RUX_TRACE_KEEP_INLINE, {"t 1 set a 1 3:set"}},
    };
    for (const Case &c : cases) {
        Recorder rec{"t"};
        calls.clear();
        Rux_Trace token = Rux_CreateObjTrace(interp, 0, c.flags, RecordObjTrace, &rec, Deleted);
        ASSERT_EQ(Eval("set a 1"), RUX_OK) << interp.Result();
        Rux_DeleteTrace(interp, token);
        EXPECT_EQ(calls, c.expected) << c.flags;
        EXPECT_EQ(rec.deleted, 1);
        // The command's own result survives both the trace calls and the deletion.
        EXPECT_EQ(interp.Result(), "1");
    }
}

TEST_F(InterpTraces, EnterOldestFirstLeaveNewestFirstAndLevels) {
    Recorder older{"old"};
    Recorder newer{"new"};
    Recorder top{"top"};
    // Defined before any trace exists, so the proc command itself does not show up in the log.
    ASSERT_EQ(Eval("proc f {} {set b 2}"), RUX_OK);
    const int both = RUX_XTRACE_ENTER | RUX_XTRACE_LEAVE;
    Rux_Trace t1 = Rux_CreateObjTrace(interp, 0, both, RecordObjTrace, &older, nullptr);
    Rux_Trace t2 = Rux_CreateObjTrace(interp, 0, both, RecordObjTrace, &newer, nullptr);
    // Only commands at nesting level 1 reach a trace limited to it.
    Rux_Trace t3 = Rux_CreateObjTrace(interp, 1, RUX_XTRACE_ENTER, RecordObjTrace, &top, nullptr);
    ASSERT_EQ(Eval("f"), RUX_OK);
    // Leave calls mirror the enter calls, like nested brackets. The body of f runs at level 2,
    // which the trace limited to level 1 does not hear, and that trace has no leave line because
    // it asked for enter calls only.
    const std::vector<std::string> expected = {
        "old 1 f 1:f", "new 1 f 1:f", "top 1 f 1:f",
        "old 2 set b 2 3:set", "new 2 set b 2 3:set",
        "new 2 set b 2 3:set", "old 2 set b 2 3:set",
        "new 1 f 1:f", "old 1 f 1:f"};
    EXPECT_EQ(calls, expected);
    for (Rux_Trace t : {t1, t2, t3}) {
        Rux_DeleteTrace(interp, t);
    }
}

TEST_F(InterpTraces, AFailingEnterTraceKeepsTheCommandFromRunning) {
    Recorder refuse{"r", RUX_ERROR};
    Rux_Trace token = Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &refuse,
                                         nullptr);
    EXPECT_EQ(Eval("set c 1"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "refused by trace");
    Rux_DeleteTrace(interp, token);
    // The variable was never set, which shows that the command was stopped before it ran and not
    // merely reported as failed.
    EXPECT_EQ(Rux_GetVar(interp, "c", RUX_GLOBAL_ONLY), nullptr);
}

// Removal during a walk: the trace due next is skipped, the running one
// finishes, and each delete procedure runs once.
TEST_F(InterpTraces, TracesDeletedDuringAWalk) {
    Recorder a{"a"};
    Recorder b{"b"};
    Recorder c{"c"};
    Rux_Trace ta = Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &a, Deleted);
    Rux_Trace tb = Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &b, Deleted);
    Rux_Trace tc = Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &c, Deleted);
    // Enter calls run oldest first: a, then b, then c; a removes b.
    a.deleteWhenCalled = tb;
    ASSERT_EQ(Eval("set d 1"), RUX_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"a 1 set d 1 3:set", "c 1 set d 1 3:set"}));
    EXPECT_EQ(b.deleted, 1);
    // c removes itself.
    calls.clear();
    c.deleteWhenCalled = tc;
    // The recorder logs its line before deleting, so c still appears for "set d 2" and is missing
    // from "set d 3" on.
    ASSERT_EQ(Eval("set d 2"), RUX_OK);
    ASSERT_EQ(Eval("set d 3"), RUX_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"a 1 set d 2 3:set", "c 1 set d 2 3:set",
                                               "a 1 set d 3 3:set"}));
    EXPECT_EQ(c.deleted, 1);
    Rux_DeleteTrace(interp, ta);
    Rux_DeleteTrace(interp, ta); // a second time finds nothing
    EXPECT_EQ(a.deleted, 1);
}

TEST_F(InterpTraces, InlineCompilationIsOffWhileATraceNeedsIt) {
    Interp *iPtr = I(interp);
    Recorder rec{"t"};
    // Later checks are relative to this value, as creating the interpreter may already have moved
    // the epoch.
    const int epoch = iPtr->compileEpoch;
    Rux_Trace keep = Rux_CreateObjTrace(interp, 0, RUX_TRACE_KEEP_INLINE, RecordObjTrace, &rec,
                                        nullptr);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
    EXPECT_FALSE(iPtr->flags & NO_INLINE_COMPILE);
    // Only the first trace without RUX_TRACE_KEEP_INLINE raises the epoch, and only the removal of
    // the last one raises it again: +1 after first and second together, no change when first goes,
    // +2 when second goes.
    Rux_Trace first = Rux_CreateObjTrace(interp, 0, 0, RecordObjTrace, &rec, nullptr);
    Rux_Trace second = Rux_CreateObjTrace(interp, 0, 0, RecordObjTrace, &rec, nullptr);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 1);
    EXPECT_TRUE(iPtr->flags & NO_INLINE_COMPILE);
    Rux_DeleteTrace(interp, first);
    EXPECT_TRUE(iPtr->flags & NO_INLINE_COMPILE);
    Rux_DeleteTrace(interp, second);
    EXPECT_FALSE(iPtr->flags & NO_INLINE_COMPILE);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 2);
    Rux_DeleteTrace(interp, keep);
    EXPECT_EQ(iPtr->compileEpoch, epoch + 2);

    // Compiled in a loop, the inline commands reach a trace made later.
    ASSERT_EQ(Eval("proc loop {} {for {set i 0} {$i < 2} {incr i} {}}; loop"), RUX_OK);
    calls.clear();
    Rux_Trace all = Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &rec, nullptr);
    ASSERT_EQ(Eval("loop"), RUX_OK);
    Rux_DeleteTrace(interp, all);
    std::vector<std::string> words;
    for (const std::string &call : calls) {
        // Keeps what follows the last colon, which is the command's first word: "t 2 set i 0
        // 3:set" becomes "set".
        words.push_back(call.substr(call.rfind(':') + 1));
    }
    // set runs once and incr twice, for i going to 1 and 2. The test $i < 2 is an expression and
    // the body is empty, so neither adds a command.
    EXPECT_EQ(words, (std::vector<std::string>{"loop", "for", "set", "incr", "incr"}));
}

// Holds its own copies of the words, so the record stays valid whatever becomes of the argv array
// after the trace returns. RecordStringTrace fills it by position.
struct StringCall {
    std::vector<std::string> argv;
    Rux_CmdProc *proc;
    Rux_ClientData cmdClientData;
    int level;
};
std::vector<StringCall> stringCalls;

void RecordStringTrace(Rux_ClientData, Rux_Interp *, int level, const char *, Rux_CmdProc *proc,
                       Rux_ClientData cmdClientData, int argc, const char *argv[]) {
    StringCall call{{}, proc, cmdClientData, level};
    for (int i = 0; i < argc; i++) {
        call.argv.push_back(argv[i]);
    }
    // The array must end with a null pointer at index argc, as the argv of main does.
    EXPECT_EQ(argv[argc], nullptr);
    stringCalls.push_back(call);
}

TEST_F(InterpTraces, StringStyleTracesSeeWordsAndTheStringProcedure) {
    // SetUp clears only calls, so this log has to be cleared here.
    stringCalls.clear();
    Rux_Trace token = Rux_CreateTrace(interp, 0, RecordStringTrace, nullptr);
    ASSERT_EQ(Eval("set e {x y}"), RUX_OK);
    Rux_DeleteTrace(interp, token);
    ASSERT_EQ(stringCalls.size(), 1u);
    // The braces group the third word and are not part of it: {x y} arrives as "x y".
    EXPECT_EQ(stringCalls[0].argv, (std::vector<std::string>{"set", "e", "x y"}));
    Rux_Command *setCmd = Rux_FindCommand(interp, "set", nullptr, 0);
    // A string-style trace must be given the command's string procedure and the data belonging to
    // it, so both are compared with the fields of the command itself.
    EXPECT_EQ(stringCalls[0].proc, setCmd->stringProc);
    EXPECT_EQ(stringCalls[0].cmdClientData, setCmd->stringProcData);
    EXPECT_EQ(stringCalls[0].level, 1);
}

TEST(InterpTracesTeardown, DeletingTheInterpreterRunsTheDeleteProcedures) {
    calls.clear();
    Recorder rec{"t"};
    // Made by hand instead of through the fixture, because the deletion is what is being tested
    // and must happen before rec is inspected.
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjTrace(interp, 0, RUX_XTRACE_ENTER, RecordObjTrace, &rec, Deleted);
    // Has no delete procedure, so the teardown must also cope with a trace that has nothing to
    // call.
    Rux_CreateTrace(interp, 0, RecordStringTrace, nullptr);
    Rux_DeleteInterp(interp);
    EXPECT_EQ(rec.deleted, 1);
}

// ----------------------------------------------------- command traces

struct CommandTraceCall {
    std::string oldName;
    std::string newName;
    int flags;
};
std::vector<CommandTraceCall> commandCalls;

void RecordCommandTrace(Rux_ClientData, Rux_Interp *, const char *oldName, const char *newName,
                        int flags) {
    // The null test is needed because building a std::string from a null pointer is undefined.
    commandCalls.push_back({oldName, newName != nullptr ? newName : "<null>", flags});
}

TEST_F(InterpTraces, CommandTracesRegisterFindAndRemove) {
    commandCalls.clear();
    ASSERT_EQ(Eval("proc g {} {}"), RUX_OK);
    EXPECT_EQ(Rux_TraceCommand(interp, "nosuch", RUX_TRACE_RENAME, RecordCommandTrace, nullptr),
              RUX_ERROR);
    EXPECT_EQ(interp.Result(), "unknown command \"nosuch\"");
    // Both registrations use the same procedure, so only the client data tells them apart in the
    // lookups and removals below.
    ASSERT_EQ(Rux_TraceCommand(interp, "g", RUX_TRACE_RENAME, RecordCommandTrace, Data("one")),
              RUX_OK);
    ASSERT_EQ(Rux_TraceCommand(interp, "g", RUX_TRACE_RENAME | RUX_TRACE_DELETE,
                               RecordCommandTrace, Data("two")),
              RUX_OK);
    // Newest first, each after the one given.
    Rux_ClientData first = Rux_CommandTraceInfo(interp, "g", 0, RecordCommandTrace, nullptr);
    EXPECT_EQ(first, Data("two"));
    EXPECT_EQ(Rux_CommandTraceInfo(interp, "g", 0, RecordCommandTrace, first), Data("one"));
    EXPECT_EQ(Rux_CommandTraceInfo(interp, "g", 0, RecordCommandTrace, Data("one")), nullptr);
    EXPECT_EQ(Rux_CommandTraceInfo(interp, "nosuch", 0, RecordCommandTrace, nullptr), nullptr);

    // Removal matches the flags exactly.
    Rux_UntraceCommand(interp, "g", RUX_TRACE_RENAME, RecordCommandTrace, Data("two"));
    // The removal above named only the rename bit while "two" was registered for rename and
    // delete, so it is still found.
    EXPECT_EQ(Rux_CommandTraceInfo(interp, "g", 0, RecordCommandTrace, nullptr), Data("two"));
    Rux_UntraceCommand(interp, "g", RUX_TRACE_RENAME | RUX_TRACE_DELETE, RecordCommandTrace,
                       Data("two"));
    ASSERT_EQ(Eval("rename g h"), RUX_OK);
    // With "two" gone, only "one" hears the rename, so there is exactly one call. Both names
    // arrive fully qualified.
    ASSERT_EQ(commandCalls.size(), 1u);
    EXPECT_EQ(commandCalls[0].oldName, "::g");
    EXPECT_EQ(commandCalls[0].newName, "::h");
    EXPECT_EQ(commandCalls[0].flags, RUX_TRACE_RENAME);
}

TEST_F(InterpTraces, ExecutionBitsMarkTheCommandAndRecompileInlinedOnes) {
    Interp *iPtr = I(interp);
    Command *setCmd = Rux_FindCommand(interp, "set", nullptr, 0);
    Command *concatCmd = Rux_FindCommand(interp, "concat", nullptr, 0);
    // The expected epochs are derived from this, so the test holds whether or not set has a
    // compile procedure.
    const bool inlined = setCmd->compileProc != nullptr;
    int epoch = iPtr->compileEpoch;
    ASSERT_EQ(Rux_TraceCommand(interp, "set", RUX_XTRACE_ENTER, RecordCommandTrace, nullptr),
              RUX_OK);
    ASSERT_EQ(Rux_TraceCommand(interp, "set", RUX_XTRACE_LEAVE, RecordCommandTrace, nullptr),
              RUX_OK);
    EXPECT_TRUE(setCmd->flags & COMMAND_HAS_EXEC_TRACES);
    // Two execution traces raise the epoch by at most 1: only the change from unmarked to marked
    // calls for recompiling.
    EXPECT_EQ(iPtr->compileEpoch, epoch + (inlined ? 1 : 0));
    Rux_UntraceCommand(interp, "set", RUX_XTRACE_ENTER, RecordCommandTrace, nullptr);
    // The mark stays while one execution trace is left; removing the last one clears it and raises
    // the epoch a second time.
    EXPECT_TRUE(setCmd->flags & COMMAND_HAS_EXEC_TRACES);
    Rux_UntraceCommand(interp, "set", RUX_XTRACE_LEAVE, RecordCommandTrace, nullptr);
    EXPECT_FALSE(setCmd->flags & COMMAND_HAS_EXEC_TRACES);
    EXPECT_EQ(iPtr->compileEpoch, epoch + (inlined ? 2 : 0));

    // A command nothing compiles inline needs no recompilation.
    epoch = iPtr->compileEpoch;
    ASSERT_EQ(Rux_TraceCommand(interp, "concat", RUX_XTRACE_ENTER, RecordCommandTrace, nullptr),
              RUX_OK);
    EXPECT_TRUE(concatCmd->flags & COMMAND_HAS_EXEC_TRACES);
    Rux_UntraceCommand(interp, "concat", RUX_XTRACE_ENTER, RecordCommandTrace, nullptr);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
    // Rename and delete bits alone do not mark it.
    ASSERT_EQ(Rux_TraceCommand(interp, "concat", RUX_TRACE_DELETE, RecordCommandTrace, nullptr),
              RUX_OK);
    EXPECT_FALSE(concatCmd->flags & COMMAND_HAS_EXEC_TRACES);
}


// ----------------------------------------------- execution trace scripts

int DeleteOwnInterp(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // The interpreter is not touched after this call, and RUX_OK is returned so that the script
    // itself does not fail.
    Rux_DeleteInterp(interp);
    return RUX_OK;
}

// The script of an execution trace may delete the interpreter: the deletion
// stands when the script returns.
TEST(ExecutionTraceScripts, AScriptThatDeletesTheInterpreter) {
    Rux_Interp *interp = Rux_CreateInterp();
    // Keeps the interpreter's memory valid through the deletion inside the trace, so that it can
    // still be asked about its state afterwards; Rux_Release gives up this hold.
    Rux_Preserve(interp);
    Rux_CreateObjCommand(interp, "killme", DeleteOwnInterp, nullptr, nullptr);
    ASSERT_EQ(Rux_EvalEx(interp, "proc p {} {}; trace add execution p enter killme", -1, 0),
              RUX_OK);
    // The return code is left unchecked, as the test is only about the deletion still standing
    // afterwards.
    Rux_EvalEx(interp, "p", -1, 0);
    EXPECT_EQ(Rux_InterpDeleted(interp), 1);
    Rux_Release(interp);
}

} // namespace
