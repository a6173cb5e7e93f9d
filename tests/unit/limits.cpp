// limits.cpp - command-count and time limits: the checks the engine makes,
// the handlers they run, the script-level options a parent sets on a
// child, and what goes when either interpreter goes.
//
// The "limit" command registered in a parent stands for the limit
// subcommand of a child's command, with a second interpreter as the child.
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::TestInterp;

namespace {

int Eval(Rux_Interp *interp, const char *script) { return Rux_Eval(interp, script); }

// Returns a copy, so the text stays valid when a later script replaces the interpreter's result.
std::string Result(Rux_Interp *interp) { return Rux_GetString(Rux_GetObjResult(interp)); }

// A parent and a child, the parent's "limit" command reaching the child's
// limits.
class LimitsTest : public ::testing::Test {
  protected:
    // The child is handed over as plain client data with no delete callback: the commands borrow
    // it and must not run once it is gone. By the time this body runs, both interpreters have been
    // constructed as members.
    LimitsTest() {
        Rux_CreateObjCommand(parent, "limit", LimitCmd, child, nullptr);
        Rux_CreateObjCommand(parent, "selflimit", SelfLimitCmd, nullptr, nullptr);
        Rux_CreateObjCommand(parent, "childeval", ChildEvalCmd, child, nullptr);
        Rux_CreateObjCommand(parent, "childcount", ChildCountCmd, child, nullptr);
    }
    // Reads the counter straight from the child's record. Asking through a script would run
    // commands in the child and so raise the very number being read.
    static int ChildCountCmd(Rux_ClientData cd, Rux_Interp *interp, int, Rux_Obj *const[]) {
        Rux_SetObjResult(interp,
                         Rux_NewIntObj(RuxAsInterp(static_cast<Rux_Interp *>(cd))->commandCount));
        return RUX_OK;
    }
    // The word after the command name must be the limit type, so a bare "limit" is refused here
    // before the shared code looks at the words.
    static int LimitCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
        if (objc < 2) {
            Rux_WrongNumArgs(interp, 1, objv, "limitType ?-option value ...?");
            return RUX_ERROR;
        }
        return RuxInterpLimitCmd(interp, static_cast<Rux_Interp *>(cd), 1, objc, objv);
    }
    // Passes the same interpreter as caller and as target, the case the limit code has to refuse.
    static int SelfLimitCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
        return RuxInterpLimitCmd(interp, interp, 1, objc, objv);
    }
    // Expects the script as its one argument. The child's result goes to the parent whether the
    // script succeeded or failed, so an error message arrives with its return code.
    static int ChildEvalCmd(Rux_ClientData cd, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
        auto *childInterp = static_cast<Rux_Interp *>(cd);
        const int code = Rux_EvalObjEx(childInterp, objv[1], 0);
        Rux_SetObjResult(interp, Rux_GetObjResult(childInterp));
        return code;
    }

    // Members are destroyed in reverse order, so the child goes before the parent. Swapping the
    // two declarations would change which side cleans up first in each test of this fixture.
    TestInterp parent;
    TestInterp child;
};

TEST_F(LimitsTest, CommandLimitStopsTheChildAndCatchDoesNotHoldIt) {
    // The limit is relative to the current count because creating an interpreter may already have
    // run commands.
    ASSERT_EQ(Eval(parent, "limit commands -value [expr {[childcount] + 20}]"),
              RUX_OK);
    // If catch could hold the error, the final set would run and the script would return RUX_OK.
    EXPECT_EQ(Eval(child, "set n 0; catch {while 1 {incr n}}; set n done"), RUX_ERROR);
    EXPECT_EQ(Result(child), "command count limit exceeded");
    EXPECT_EQ(testsupport::ErrorCodeOf(child), "RUX LIMIT COMMANDS");
    EXPECT_TRUE(Rux_LimitExceeded(child));
    EXPECT_TRUE(Rux_LimitTypeExceeded(child, RUX_LIMIT_TYPE_COMMANDS));
    // Still exceeded: nothing more runs until the limit is raised.
    EXPECT_EQ(Eval(child, "set m 1"), RUX_ERROR);
    ASSERT_EQ(Eval(parent, "limit commands -value [expr {[childcount] + 100}]"),
              RUX_OK);
    // Setting a higher value is enough to clear the exceeded state; the limit type does not have
    // to be switched off and on again.
    EXPECT_FALSE(Rux_LimitExceeded(child));
    EXPECT_EQ(Eval(child, "set m 2"), RUX_OK);
    // An empty value removes the limit. The loop of 1000 rounds goes far beyond the 100 commands
    // allowed before, so it can finish only without one.
    ASSERT_EQ(Eval(parent, "limit commands -value {}"), RUX_OK);
    EXPECT_EQ(Eval(child, "set n 0; while {$n < 1000} {incr n}; set n"), RUX_OK);
    EXPECT_EQ(Result(child), "1000");
}

void CountCall(Rux_ClientData cd, Rux_Interp *) { ++*static_cast<int *>(cd); }

TEST_F(LimitsTest, CountAtTheLimitIsNotYetOver) {
    int calls = 0;
    // No delete callback, since the client data is a local variable of the test.
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_COMMANDS, CountCall, &calls, nullptr);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    const int count = RuxAsInterp(child)->commandCount;
    // The comparison is strict: a count equal to the limit passes, and a limit one lower is
    // exceeded. Rux_LimitCheck is called directly so that no command moves the count between the
    // two checks.
    Rux_LimitSetCommands(child, count);
    EXPECT_EQ(Rux_LimitCheck(child), RUX_OK);
    EXPECT_FALSE(Rux_LimitExceeded(child));
    EXPECT_EQ(calls, 0);
    Rux_LimitSetCommands(child, count - 1);
    EXPECT_EQ(Rux_LimitCheck(child), RUX_ERROR);
    EXPECT_EQ(Result(child), "command count limit exceeded");
    EXPECT_TRUE(Rux_LimitExceeded(child));
    // The handler ran once and did not raise the limit, so the check still failed.
    EXPECT_EQ(calls, 1);
    // The handler holds the address of a local, and the child outlives this function, so it must
    // be removed before returning.
    Rux_LimitRemoveHandler(child, RUX_LIMIT_TYPE_COMMANDS, CountCall, &calls);
    // Raising the limit clears what was found exceeded.
    Rux_LimitSetCommands(child, count);
    EXPECT_FALSE(Rux_LimitExceeded(child));
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
}

// Counting 2^31 or 2^32 real commands would take minutes: the counter is
// set just short of each boundary through the interpreter record.
struct BoundaryCase {
    const char *name;
    unsigned start;       // the counter before the script
    unsigned limit;       // the command limit, none when equal to start
    const char *script;
    int code;
    const char *result;
};
// Each script adds one more to the count than it has commands: 100 plus four commands gives 105.
// Near the top, 4294967294 plus 3 + 1 is 4294967298, which wraps to 2. Limits wrap the same way:
// from 4294967290, a limit of 5 is 6 + 5 = 11 commands ahead, so the two-command script passes and
// the loop of 100 does not.
const BoundaryCase kCountBoundaries[] = {
    // The count goes on past the sign bit and past 2^32, always as a count,
    // by as much as it does anywhere else.
    {"well below", 100u, 100u, "set a 1; set b 2; set c 3; info cmdcount", RUX_OK, "105"},
    {"past 2^31", 2147483645u, 2147483645u, "set a 1; set b 2; set c 3; info cmdcount", RUX_OK,
     "2147483650"},
    {"past 2^32", 4294967294u, 4294967294u, "set a 1; set b 2; info cmdcount", RUX_OK, "2"},
    {"invoked past 2^31", 2147483646u, 2147483646u, "list a; list b; list c; info cmdcount", RUX_OK,
     "2147483651"},
    // A limit just past a boundary holds on either side of it.
    {"limit past 2^31 holds", 2147483640u, 2147483650u,
     "for {set i 0} {$i < 100} {incr i} {}", RUX_ERROR, "command count limit exceeded"},
    {"limit past 2^31 lets fewer through", 2147483640u, 2147483650u, "set a 1; list b", RUX_OK,
     "b"},
    {"limit past 2^32 holds", 4294967290u, 5u, "for {set i 0} {$i < 100} {incr i} {}", RUX_ERROR,
     "command count limit exceeded"},
    {"limit past 2^32 lets fewer through", 4294967290u, 5u, "set a 1; list b", RUX_OK, "b"},
    {"limit before 2^31 passed across it", 2147483647u, 2147483647u, "list a; list b", RUX_ERROR,
     "command count limit exceeded"},
};

TEST_F(LimitsTest, CountingAndLimitsAcrossTheIntBoundaries) {
    for (const BoundaryCase &c : kCountBoundaries) {
        SCOPED_TRACE(c.name);
        // The field is an int, so the unsigned start is stored by its bit pattern: 4294967294
        // becomes -2, while 2147483645 still fits and turns negative a few commands later.
        RuxAsInterp(child)->commandCount = static_cast<int>(c.start);
        // Equal start and limit normally mean that the row has no limit. The last row needs a
        // limit equal to its start, and its expected error is what tells it apart. There the count
        // steps from 2147483647 to a negative int, which a plain signed comparison would take as
        // below the limit.
        if (c.limit != c.start || c.code == RUX_ERROR) {
            Rux_LimitSetCommands(child, static_cast<int>(c.limit));
            Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
        }
        EXPECT_EQ(Eval(child, c.script), c.code);
        EXPECT_EQ(Result(child), c.result);
        // Reset on each round, so a row without a limit does not run under the one of the row
        // before.
        Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
    }
}

// The parent reads the count and sets a limit ahead of it as it would below
// 2^31: the limit reads back as given and stops the child there.
TEST_F(LimitsTest, ScriptLimitAboveTheSignBit) {
    // Here the count is read by a script in the child, which itself adds two: 2147483702, plus 20
    // gives the 2147483722 expected below.
    RuxAsInterp(child)->commandCount = static_cast<int>(2147483700u);
    ASSERT_EQ(Eval(parent, "limit commands -value [expr {[childeval {info cmdcount}] + 20}]; "
                           "limit commands -value"),
              RUX_OK)
        << Result(parent);
    EXPECT_EQ(Result(parent), "2147483722");
    EXPECT_EQ(Eval(child, "set n 0; while 1 {incr n}"), RUX_ERROR);
    EXPECT_EQ(Result(child), "command count limit exceeded");
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
    // 4294967295 is the largest value that fits in 32 unsigned bits. One more must be refused
    // rather than wrap to 0.
    EXPECT_EQ(Eval(parent, "limit commands -value 4294967295; limit commands -value"), RUX_OK);
    EXPECT_EQ(Result(parent), "4294967295");
    EXPECT_EQ(Eval(parent, "limit commands -value 4294967296"), RUX_ERROR);
    EXPECT_EQ(Result(parent), "integer value too large to represent as non-long integer");
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
}

// Moves one deadline back and forth around the present and asks for the verdict directly, without
// running a script or waiting.
TEST_F(LimitsTest, DeadlineAheadIsNotPassed) {
    Rux_Time now;
    Rux_GetTime(&now);
    // An hour ahead: not passed; a second behind: passed.
    Rux_Time ahead = {now.sec + 3600, now.usec};
    Rux_LimitSetTime(child, &ahead);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_TIME);
    // The default granularity for time is 10, so a single check could skip the clock. With 1, each
    // check looks at it.
    Rux_LimitSetGranularity(child, RUX_LIMIT_TYPE_TIME, 1);
    EXPECT_EQ(Rux_LimitCheck(child), RUX_OK);
    Rux_Time behind = {now.sec - 1, now.usec};
    Rux_LimitSetTime(child, &behind);
    EXPECT_EQ(Rux_LimitCheck(child), RUX_ERROR);
    EXPECT_EQ(Result(child), "time limit exceeded");
    EXPECT_TRUE(Rux_LimitTypeExceeded(child, RUX_LIMIT_TYPE_TIME));
    // As with the command limit, moving the deadline ahead clears the exceeded state.
    Rux_LimitSetTime(child, &ahead);
    EXPECT_FALSE(Rux_LimitExceeded(child));
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_TIME);
}

TEST_F(LimitsTest, GranularityLetsALimitPassUnnoticedForAWhile) {
    Eval(child, "set n 0");
    // Starting the tick counter from zero makes the fourth check the first one due at a
    // granularity of 4.
    RuxAsInterp(child)->limits.tickCounter = 0;
    const int count = RuxAsInterp(child)->commandCount;
    Rux_LimitSetGranularity(child, RUX_LIMIT_TYPE_COMMANDS, 4);
    // Just one more command is within the limit, yet of the eight increments four take effect,
    // because the checks in between are not due.
    Rux_LimitSetCommands(child, count + 1);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    EXPECT_EQ(Eval(child, "incr n; incr n; incr n; incr n; incr n; incr n; incr n; incr n"),
              RUX_ERROR);
    // The limit has to go first, since reading n is itself a command and would fail under it.
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
    Eval(child, "set n");
    // Passed after the second command, noticed at the fourth check.
    EXPECT_EQ(Result(child), "4");
}

TEST_F(LimitsTest, ReadinessFollowsTheGranularities) {
    // With no limit on, the answer is 0 and the counter must not move: a tick counted here would
    // shift the positions expected below.
    EXPECT_EQ(Rux_LimitReady(child), 0);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_TIME);
    std::vector<int> ready;
    for (int i = 0; i < 20; i++) {
        ready.push_back(Rux_LimitReady(child));
    }
    std::vector<int> expected(20, 0);
    // At the default granularity of 10, the tenth and the twentieth call are due, which are
    // indexes 9 and 19.
    expected[9] = expected[19] = 1;
    EXPECT_EQ(ready, expected);
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_TIME);
}

// A handler that raises the limit by ten each time it runs.
void RaiseByTen(Rux_ClientData cd, Rux_Interp *interp) {
    ++*static_cast<int *>(cd);
    // Raising the limit from inside the handler clears the exceeded state, so the check that
    // called it succeeds and the script continues.
    Rux_LimitSetCommands(interp, Rux_LimitGetCommands(interp) + 10);
}

// The limit starts 5 ahead and gains 10 per call. Four calls reach 45, short of the 50 increments,
// so at least five are needed.
TEST_F(LimitsTest, HandlerRaisingTheLimitLetsTheChildGoOn) {
    int calls = 0;
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_COMMANDS, RaiseByTen, &calls, nullptr);
    Eval(child, "set n 0");
    Rux_LimitSetCommands(child, RuxAsInterp(child)->commandCount + 5);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    EXPECT_EQ(Eval(child, "while {$n < 50} {incr n}; set n"), RUX_OK);
    EXPECT_EQ(Result(child), "50");
    EXPECT_GE(calls, 5);
    // Removal matches the function together with its client data, so both must be the ones given
    // when adding. The counter is a local, which the handler must not outlive.
    Rux_LimitRemoveHandler(child, RUX_LIMIT_TYPE_COMMANDS, RaiseByTen, &calls);
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
}

struct Log {
    std::vector<std::string> lines;
    Rux_Interp *interp = nullptr;
};

// Client data for the logging handlers below. The log is borrowed and must outlive the handlers
// that point to it.
struct Tagged {
    Log *log;
    const char *tag;
};

// Uses its client data again after removing itself. That works because the delete callback of a
// running handler is held back until the handler returns, which the logged order confirms.
void LogAndRemoveSelf(Rux_ClientData cd, Rux_Interp *interp) {
    auto *t = static_cast<Tagged *>(cd);
    t->log->lines.push_back(std::string("run ") + t->tag);
    Rux_LimitRemoveHandler(interp, RUX_LIMIT_TYPE_COMMANDS, LogAndRemoveSelf, cd);
    t->log->lines.push_back(std::string("after remove ") + t->tag);
}

void LogRun(Rux_ClientData cd, Rux_Interp *) {
    auto *t = static_cast<Tagged *>(cd);
    t->log->lines.push_back(std::string("run ") + t->tag);
}

// Records the moment of deletion and frees nothing, since the records live on the test's stack.
void LogDelete(Rux_ClientData cd) {
    auto *t = static_cast<Tagged *>(cd);
    t->log->lines.push_back(std::string("delete ") + t->tag);
}

// Removes the handler tagged "b" from inside another handler.
void RemoveOther(Rux_ClientData cd, Rux_Interp *interp) {
    auto *t = static_cast<Tagged *>(cd);
    t->log->lines.push_back(std::string("run ") + t->tag);
    // Finds the other handler's client data as the next array element, so cd must point to a
    // Tagged that is followed by the one to remove.
    Rux_LimitRemoveHandler(interp, RUX_LIMIT_TYPE_COMMANDS, LogRun, t + 1);
}

TEST_F(LimitsTest, HandlersRunNewestFirstAndGoSafelyWhileRunning) {
    Log log;
    // The array puts "c" directly before "b", as RemoveOther needs.
    Tagged a{&log, "a"}, b[2] = {{&log, "c"}, {&log, "b"}};
    // Added in the order b, a, c, and so run as c, a, b. Handler c takes b off the list before its
    // turn, and b is deleted at once because it is not running.
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_COMMANDS, LogRun, &b[1], LogDelete);
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_COMMANDS, LogAndRemoveSelf, &a, LogDelete);
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_COMMANDS, RemoveOther, &b[0], LogDelete);
    // With a limit of 0, the first command run is already over it.
    Rux_LimitSetCommands(child, 0);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    EXPECT_EQ(Eval(child, "set x 1"), RUX_ERROR);
    // c removes b before b's turn; a removes itself and is freed on return.
    const std::vector<std::string> expected = {"run c", "delete b", "run a", "after remove a",
                                               "delete a"};
    EXPECT_EQ(log.lines, expected);
    log.lines.clear();
    Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_COMMANDS);
    // Only c is still registered at this point. It has to be removed here, while the log and the
    // records on the stack still exist.
    RuxLimitRemoveAllHandlers(child);
    EXPECT_EQ(log.lines, std::vector<std::string>{"delete c"});
}

TEST_F(LimitsTest, DynamicDeleteProcFreesTheClientData) {
    // The block has to come from Rux_Alloc because the library frees it. Its bytes are not a
    // Tagged, which does no harm as the limit is never switched on and LogRun never called.
    char *data = Rux_Alloc(16);
    Rux_LimitAddHandler(child, RUX_LIMIT_TYPE_TIME, LogRun, data,
                        reinterpret_cast<Rux_LimitHandlerDeleteProc *>(RUX_DYNAMIC));
    // The leak checker sees whether the data went.
    Rux_LimitRemoveHandler(child, RUX_LIMIT_TYPE_TIME, LogRun, data);
    // No handler matches any more, so this must do nothing. The pointer serves for comparison and
    // must not be freed a second time.
    Rux_LimitRemoveHandler(child, RUX_LIMIT_TYPE_TIME, LogRun, data);
}

// Covers three ways to be stopped: in a loop that runs no commands in its body, through a catch,
// and while sleeping in a wait.
TEST_F(LimitsTest, TimeLimitStopsABusyLoopAndAWait) {
    for (const char *script : {"while 1 {}", "catch {while 1 {}}; set x 1", "after 2000"}) {
        SCOPED_TRACE(script);
        Rux_Time start, deadline, end;
        Rux_GetTime(&start);
        deadline = start;
        deadline.usec += 100000;
        // Carries into the seconds to keep usec below one million: 950000 + 100000 = 1050000
        // becomes one more second and 50000.
        if (deadline.usec > 999999) {
            deadline.usec -= 1000000;
            deadline.sec++;
        }
        Rux_LimitSetTime(child, &deadline);
        Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_TIME);
        EXPECT_EQ(Eval(child, script), RUX_ERROR);
        Rux_GetTime(&end);
        EXPECT_EQ(Result(child), "time limit exceeded");
        EXPECT_EQ(testsupport::ErrorCodeOf(child), "RUX LIMIT TIME");
        // Differences of both parts are added, so a negative microsecond part is fine: 1 second
        // and -900000 microseconds give 1000 - 900 = 100 ms.
        const long elapsedMs = (end.sec - start.sec) * 1000 + (end.usec - start.usec) / 1000;
        // One millisecond under the 100 asked for, to allow for rounding.
        EXPECT_GE(elapsedMs, 99);
        // Well short of the two seconds the wait asked for.
        EXPECT_LT(elapsedMs, 1900);
        Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_TIME);
    }
}

// The rows run in order on the same child and build on each other: the 7 set in the third row is
// read again in the fourth. Moving or removing a row can change what later ones expect.
TEST_F(LimitsTest, OptionsReadBack) {
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"limit commands", "-command {} -granularity 1 -value {}"},
        {"limit time", "-command {} -granularity 10 -milliseconds {} -seconds {}"},
        {"limit c -val 7; limit commands -value", "7"},
        {"limit commands -granularity 3 -command {set x}; limit commands",
         "-command {set x} -granularity 3 -value 7"},
        {"limit commands -command {}; limit commands -command", ""},
        {"limit commands -value {}; limit commands -value", ""},
        {"limit time -seconds 10 -milliseconds 1500; list [limit time -seconds] "
         "[limit time -milliseconds]",
         "11 500"},
        {"limit time -milliseconds 250; limit time -milliseconds", "250"},
        {"limit time -seconds {} -milliseconds {}; limit time", "-command {} -granularity 10 "
                                                                "-milliseconds {} -seconds {}"},
        {"limit time -granularity 2; limit time -granularity", "2"},
        // Of two pairs of one option the later holds.
        {"limit commands -value 5 -value 9 -granularity 4 -granularity 2; limit commands",
         "-command {} -granularity 2 -value 9"},
    };
    // Among the rows, 10 seconds with 1500 milliseconds reads back as 11 and 500, the whole second
    // carried over. The row after it sets the milliseconds alone and leaves the seconds as they
    // are. Option names and limit types may be shortened, as in "limit c -val 7".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Eval(parent, c.script), RUX_OK) << Result(parent);
        EXPECT_EQ(Result(parent), c.result);
    }
}

// Each row must fail with its message and error code, and the checks after the loop show that none
// of them left a change behind.
TEST_F(LimitsTest, BadOptionsChangeNothing) {
    struct Case {
        const char *script;
        const char *message;
        const char *code;
    } cases[] = {
        {"limit commands -granularity 0", "granularity must be at least 1",
         "RUX OPERATION INTERP BADVALUE"},
        {"limit time -granularity 0", "granularity must be at least 1",
         "RUX OPERATION INTERP BADVALUE"},
        {"limit commands -value -1", "command limit value must be at least 0",
         "RUX OPERATION INTERP BADVALUE"},
        {"limit time -milliseconds -1", "milliseconds must be at least 0",
         "RUX OPERATION INTERP BADVALUE"},
        {"limit time -seconds -1", "seconds must be at least 0", "RUX OPERATION INTERP BADVALUE"},
        {"limit time -milliseconds 5 -seconds {}",
         "may only set -milliseconds if -seconds is not also being reset",
         "RUX OPERATION INTERP BADUSAGE"},
        {"limit time -milliseconds {}", "may only reset -milliseconds if -seconds is also being reset",
         "RUX OPERATION INTERP BADUSAGE"},
        {"limit time -milliseconds {} -seconds 5",
         "may only reset -milliseconds if -seconds is also being reset",
         "RUX OPERATION INTERP BADUSAGE"},
        {"limit commands -value", nullptr, nullptr},
        {"limit commands -value 5 -granularity", "wrong # args: should be \"limit commands "
                                                 "?-option value ...?\"",
         "RUX WRONGARGS"},
        {"limit commands -seconds 5", "bad option \"-seconds\": must be -command, -granularity, "
                                      "or -value",
         "RUX LOOKUP INDEX option -seconds"},
        {"limit time -value 5", "bad option \"-value\": must be -command, -granularity, "
                                "-milliseconds, or -seconds",
         "RUX LOOKUP INDEX option -value"},
        {"limit space", "bad limit type \"space\": must be commands or time",
         "RUX LOOKUP INDEX {limit type} space"},
        {"limit commands -value x", "expected integer but got \"x\"", "RUX VALUE NUMBER"},
        {"selflimit commands", "limits on current interpreter inaccessible",
         "RUX OPERATION INTERP SELF"},
        // A bad later pair leaves the good earlier one unapplied.
        {"limit commands -value 9 -granularity 0", "granularity must be at least 1",
         "RUX OPERATION INTERP BADVALUE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // A row without a message is a valid call, here a plain query, and must succeed.
        if (c.message == nullptr) {
            EXPECT_EQ(Eval(parent, c.script), RUX_OK);
            continue;
        }
        EXPECT_EQ(Eval(parent, c.script), RUX_ERROR);
        EXPECT_EQ(Result(parent), c.message);
        EXPECT_EQ(testsupport::ErrorCodeOf(parent), c.code);
    }
    // The last row holds a good value of 9 before a bad granularity. The limit would be on here if
    // pairs were applied one by one instead of after all were checked.
    EXPECT_FALSE(Rux_LimitTypeEnabled(child, RUX_LIMIT_TYPE_COMMANDS));
    EXPECT_FALSE(Rux_LimitTypeEnabled(child, RUX_LIMIT_TYPE_TIME));
    EXPECT_EQ(Rux_LimitGetGranularity(child, RUX_LIMIT_TYPE_COMMANDS), 1);
}

TEST_F(LimitsTest, ParentScriptRaisesTheLimitWhenHit) {
    // The braces delay the inner expression until the limit is hit, while the unbraced one is
    // computed now, from the child's current count. The script runs in the parent, where both hits
    // and the limit command exist.
    ASSERT_EQ(Eval(parent, "set hits 0; limit commands -command {incr hits; limit commands "
                           "-value [expr {[limit commands -value] + 10}]} -value "
                           "[expr {[childcount] + 5}]"),
              RUX_OK);
    // Forty increments go past the first limit of 5 ahead, so the child finishes only if the
    // parent's script raises it repeatedly.
    EXPECT_EQ(Eval(child, "set n 0; while {$n < 40} {incr n}; set n"), RUX_OK);
    EXPECT_EQ(Result(child), "40");
    Eval(parent, "set hits");
    EXPECT_GE(std::stoi(Result(parent)), 3);
    // A script that does not raise the limit lets the failure through.
    ASSERT_EQ(Eval(parent, "limit commands -command {incr hits} -value 0"), RUX_OK);
    // The child's count is already far above 0, so its next command fails even though the script
    // ran.
    EXPECT_EQ(Eval(child, "set n 1"), RUX_ERROR);
    EXPECT_EQ(Result(child), "command count limit exceeded");
    ASSERT_EQ(Eval(parent, "limit commands -command {} -value {}"), RUX_OK);
    EXPECT_EQ(Eval(child, "set n 1"), RUX_OK);
}

TEST_F(LimitsTest, ReplacingTheScriptDropsTheOldOne) {
    ASSERT_EQ(Eval(parent, "limit time -command {set a 1}; limit time -command {set b 2}; "
                           "limit time -command"),
              RUX_OK);
    EXPECT_EQ(Result(parent), "set b 2");
    // One handler in the child, for the newer script.
    int handlers = 0;
    // Walks the child's own handler list, since the option reads back just the current script and
    // would not show a leftover handler.
    for (LimitHandler *h = RuxAsInterp(child)->limits.timeHandlers; h != nullptr; h = h->next) {
        handlers++;
    }
    EXPECT_EQ(handlers, 1);
}

// The parent's "limit" command, reaching the child's limits.
void AddLimitCommand(Rux_Interp *parentInterp, Rux_Interp *childInterp) {
    // For the tests that create and delete interpreters by hand. The lambda captures nothing, so
    // it converts to a plain function pointer, and the child travels as client data.
    Rux_CreateObjCommand(
        parentInterp, "limit",
        [](Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
            return RuxInterpLimitCmd(interp, static_cast<Rux_Interp *>(cd), 1, objc, objv);
        },
        childInterp, nullptr);
}

TEST(LimitsLifetime, ParentGoingFirstLeavesTheChildWithoutItsScripts) {
    Rux_Interp *parentInterp = Rux_CreateInterp();
    Rux_Interp *childInterp = Rux_CreateInterp();
    AddLimitCommand(parentInterp, childInterp);
    ASSERT_EQ(Eval(parentInterp, "limit commands -command {set x 1}; limit time -command {set y "
                                 "1}"),
              RUX_OK);
    // The scripts belong to the parent but their handlers sit in the child. Deleting the parent
    // has to take them out, or the child would later call into a deleted interpreter.
    Rux_DeleteInterp(parentInterp);
    EXPECT_EQ(RuxAsInterp(childInterp)->limits.commandHandlers, nullptr);
    EXPECT_EQ(RuxAsInterp(childInterp)->limits.timeHandlers, nullptr);
    // Must also work when the parent that set the scripts is already gone.
    Rux_DeleteInterp(childInterp);
}

TEST(LimitsLifetime, ChildGoingFirstEmptiesTheParentsTable) {
    Rux_Interp *parentInterp = Rux_CreateInterp();
    Rux_Interp *childInterp = Rux_CreateInterp();
    AddLimitCommand(parentInterp, childInterp);
    ASSERT_EQ(Eval(parentInterp, "limit commands -command {set x 1}"), RUX_OK);
    // The parent's table has an entry for the child's script, which must go along with the child.
    // The "limit" command still holds the child's address, so it must not be called after this.
    Rux_DeleteInterp(childInterp);
    EXPECT_EQ(RuxAsInterp(parentInterp)->limits.scriptCallbacks.numEntries, 0);
    Rux_DeleteInterp(parentInterp);
}

// Calls the inheriting step directly on two separate interpreters. Granularities and the deadline
// are copied as they are, but the command limit is not.
TEST(LimitsInherit, ChildStartsUnderItsParentsLimits) {
    TestInterp parentInterp;
    TestInterp childInterp;
    Rux_LimitSetCommands(parentInterp, 500);
    Rux_LimitSetGranularity(parentInterp, RUX_LIMIT_TYPE_COMMANDS, 3);
    Rux_LimitTypeSet(parentInterp, RUX_LIMIT_TYPE_COMMANDS);
    // The deadline must still lie ahead of the clock, so that the failure at the end can come just
    // from the command limit.
    Rux_Time deadline = {2000000000, 250000};
    Rux_LimitSetTime(parentInterp, &deadline);
    Rux_LimitSetGranularity(parentInterp, RUX_LIMIT_TYPE_TIME, 7);
    Rux_LimitTypeSet(parentInterp, RUX_LIMIT_TYPE_TIME);
    InheritLimitsFromMaster(childInterp, parentInterp);
    EXPECT_TRUE(Rux_LimitTypeEnabled(childInterp, RUX_LIMIT_TYPE_COMMANDS));
    // The child gets 0 instead of the parent's 500, so it can run next to nothing until somebody
    // gives it a limit of its own.
    EXPECT_EQ(Rux_LimitGetCommands(childInterp), 0);
    EXPECT_EQ(Rux_LimitGetGranularity(childInterp, RUX_LIMIT_TYPE_COMMANDS), 3);
    Rux_Time inherited;
    Rux_LimitGetTime(childInterp, &inherited);
    EXPECT_EQ(inherited.sec, 2000000000);
    EXPECT_EQ(inherited.usec, 250000);
    EXPECT_EQ(Rux_LimitGetGranularity(childInterp, RUX_LIMIT_TYPE_TIME), 7);
    // No timer of its own.
    EXPECT_EQ(RuxAsInterp(childInterp)->limits.timeEvent, nullptr);
    EXPECT_EQ(Eval(childInterp, "for {set i 0} {$i < 1000} {incr i} {}"), RUX_ERROR);
    EXPECT_EQ(Result(childInterp), "command count limit exceeded");
    Rux_LimitTypeReset(parentInterp, RUX_LIMIT_TYPE_TIME);
    Rux_LimitTypeReset(parentInterp, RUX_LIMIT_TYPE_COMMANDS);
}

TEST(LimitsPanics, UnknownTypeAndBadGranularity) {
    TestInterp interp;
    // A death test runs the statement in a separate process, so the panic does not end the test
    // program, and matches the text written to standard error.
    EXPECT_DEATH(Rux_LimitSetGranularity(interp, RUX_LIMIT_TYPE_COMMANDS, 0),
                 "limit granularity must be positive");
    // Neither 4 nor the 0 below names a limit type. The handler is never run, so its null client
    // data does not matter.
    EXPECT_DEATH(Rux_LimitGetGranularity(interp, 4), "unknown type of resource limit");
    EXPECT_DEATH(Rux_LimitAddHandler(interp, 0, LogRun, nullptr, nullptr),
                 "unknown type of resource limit");
}

} // namespace

namespace {

// A deadline 100 ms ahead, through the library call the clock command will
// use once it exists.
void DeadlineSoon(Rux_Interp *interp) {
    Rux_Time deadline;
    Rux_GetTime(&deadline);
    deadline.usec += 100000;
    if (deadline.usec > 999999) {
        deadline.usec -= 1000000;
        deadline.sec++;
    }
    // The deadline is stored before the limit is switched on, so that one left from an earlier
    // round, already passed, cannot take effect in between.
    Rux_LimitSetTime(interp, &deadline);
    Rux_LimitTypeSet(interp, RUX_LIMIT_TYPE_TIME);
}

TEST(LimitsChild, TimeLimitStopsAChildsLoopAndWait) {
    TestInterp parent;
    // Safe: a trusted child would look for the script library, which a unit
    // test does not have.
    Rux_Interp *child = Rux_CreateSlave(parent, "c", 1);
    ASSERT_NE(child, nullptr) << Result(parent);
    EXPECT_EQ(Rux_GetSlave(parent, "c"), child);
    EXPECT_EQ(Rux_GetMaster(child), static_cast<Rux_Interp *>(parent));
    for (const char *script : {"c eval {while 1 {}}", "c eval {after 2000}"}) {
        SCOPED_TRACE(script);
        // Set anew for each script, because the first one ends by using up its deadline.
        DeadlineSoon(child);
        Rux_Time start, end;
        Rux_GetTime(&start);
        // The script runs in the parent, which has no limit itself. Message and error code of the
        // child's failure must come through its command unchanged.
        EXPECT_EQ(Eval(parent, script), RUX_ERROR);
        Rux_GetTime(&end);
        EXPECT_EQ(Result(parent), "time limit exceeded");
        EXPECT_EQ(testsupport::ErrorCodeOf(parent), "RUX LIMIT TIME");
        const long elapsedMs = (end.sec - start.sec) * 1000 + (end.usec - start.usec) / 1000;
        EXPECT_LT(elapsedMs, 1900);
        Rux_LimitTypeReset(child, RUX_LIMIT_TYPE_TIME);
    }
    // The child was created under the parent, so it is deleted by name through the parent.
    EXPECT_EQ(Eval(parent, "interp delete c"), RUX_OK);
}

TEST(LimitsChild, AliasesAndPathsThroughTheLibrary) {
    TestInterp parent;
    Rux_Interp *child = Rux_CreateSlave(parent, "k", 1);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Rux_IsSafe(child), 1);
    EXPECT_EQ(Rux_IsSafe(nullptr), 0);
    const char *extra[] = {"a", "b"};
    // The two extra words are put before those of the call, so "x c" in the child runs "list a b
    // c" in the parent, and the result returns to the child.
    ASSERT_EQ(Rux_CreateAlias(child, "x", parent, "list", 2, extra), RUX_OK);
    EXPECT_EQ(Eval(child, "x c"), RUX_OK);
    EXPECT_EQ(Result(child), "a b c");
    Rux_Interp *target = nullptr;
    const char *targetName = nullptr;
    int argc = 0;
    const char **argv = nullptr;
    ASSERT_EQ(Rux_GetAlias(child, "x", &target, &targetName, &argc, &argv), RUX_OK);
    EXPECT_EQ(target, static_cast<Rux_Interp *>(parent));
    EXPECT_STREQ(targetName, "list");
    // The count covers the stored extra words, without the target's name or the words of a call.
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "b");
    // The caller owns the returned array and frees it in one piece, so its strings have to be read
    // before this.
    Rux_Free(reinterpret_cast<char *>(argv));
    // Each output may be null when it is not wanted. The message is left in the interpreter that
    // was asked, here the child.
    EXPECT_EQ(Rux_GetAlias(child, "nosuch", nullptr, nullptr, nullptr, nullptr), RUX_ERROR);
    EXPECT_EQ(Result(child), "alias \"nosuch\" not found");
    // The path is given in the first interpreter's result and leads downwards from it. The parent
    // does not lie below the child, so the reverse fails.
    EXPECT_EQ(Rux_GetInterpPath(parent, child), RUX_OK);
    EXPECT_EQ(Result(parent), "k");
    EXPECT_EQ(Rux_GetInterpPath(child, parent), RUX_ERROR);
    // Deleted by the host rather than through its parent: its command goes.
    Rux_DeleteInterp(child);
    // The pointer to the child is no longer valid, so the check goes by name: exists gives 0, and
    // the empty command list shows as {}.
    EXPECT_EQ(Eval(parent, "list [interp exists k] [info commands k]"), RUX_OK);
    EXPECT_EQ(Result(parent), "0 {}");
}

} // namespace
