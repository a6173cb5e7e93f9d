// cancel.cpp - stopping an evaluation from another thread, plainly or
// unwinding, and what the interpreter does once the stop has been reported.
//
// A script announces through the "ready" command that it is about to loop;
// only then does the other thread send its request, so no case depends on
// how long anything takes.
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

using testsupport::I;
using testsupport::TestInterp;
using testsupport::Value;

namespace {

// Both bits that a request can leave in the flags of an interpreter. A plain request raises
// EVAL_CANCELED alone and an unwinding one raises both, so masking with this and comparing to 0
// proves that neither is left over.
constexpr int kPending = EVAL_CANCELED | RUX_CANCEL_UNWIND;

struct Request {
    const char *message; // null: the default message
    int flags;
};

// Sends one request to an interpreter of this thread from a thread of its
// own, once the interpreter's script has called "ready".
class Canceller {
  public:
    // The thread starts inside the constructor, which works because the members have their initial
    // values before the constructor body runs. The command keeps a bare pointer to this object, so
    // a script must not call "ready" once the object is gone.
    Canceller(Rux_Interp *interp, Request request) : interp_(interp), request_(request) {
        Rux_CreateObjCommand(interp, "ready", Ready, this, nullptr);
        EXPECT_EQ(Rux_CreateThread(&thread_, Body, this, RUX_THREAD_DEFAULT_STACK,
                                   RUX_THREAD_JOINABLE),
                  RUX_OK);
    }
    // Joining here covers a test that leaves early. Declare a Canceller after its interpreter: it
    // is then destroyed first, and the thread has ended before the interpreter goes away.
    ~Canceller() { Join(); }
    Canceller(const Canceller &) = delete;
    Canceller &operator=(const Canceller &) = delete;

    // The code of the request, once it has been sent.
    int Join() {
        // Makes a second call harmless: the tests call Join themselves and the destructor calls it
        // again, but a thread may be joined only once.
        if (!joined_) {
            // A script that failed before "ready" must not leave the thread waiting.
            ready_ = true;
            EXPECT_EQ(Rux_JoinThread(thread_, nullptr), RUX_OK);
            joined_ = true;
        }
        return code_;
    }

  private:
    static int Ready(Rux_ClientData cd, Rux_Interp *, int, Rux_Obj *const[]) {
        // The request may be sent before this command has even returned. Scripts that expect a
        // catch to see the stop therefore call "ready" inside the catch, so that the stop cannot
        // arrive ahead of it.
        static_cast<Canceller *>(cd)->ready_ = true;
        return RUX_OK;
    }
    static void *Body(Rux_ClientData cd) {
        auto *self = static_cast<Canceller *>(cd);
        while (!self->ready_.load()) {
            usleep(200);
        }
        // The object is made on the sending thread and handed over with its first reference
        // untaken; Rux_CancelEval consumes it, so nothing is released here. A null message and an
        // empty one both end in the default text.
        Rux_Obj *messagePtr = self->request_.message != nullptr
                                  ? Rux_NewStringObj(self->request_.message, -1)
                                  : nullptr;
        self->code_ = Rux_CancelEval(self->interp_, messagePtr, nullptr, self->request_.flags);
        Rux_FinalizeThread();
        return nullptr;
    }

    Rux_Interp *interp_;
    Request request_;
    Rux_ThreadId thread_ = nullptr;
    // Written by the interpreter's thread, in Ready or Join, and polled by Body, hence atomic.
    std::atomic<bool> ready_{false};
    // Stays -1 until the request has been sent, a value the tests cannot mistake for RUX_OK.
    std::atomic<int> code_{-1};
    bool joined_ = false;
};

// Test names from the case names of a table.
struct CaseName {
    // A template because the three case tables have different parameter types; each needs only a
    // member called name. GoogleTest accepts letters, digits and underscores in these names, so
    // "plain-caught" has to become "plain_caught".
    template <typename Info> std::string operator()(const Info &info) const {
        std::string name = info.param.name;
        for (char &ch : name) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return name;
    }
};

// Returns a copy of the result text, so a later evaluation cannot change what a test is holding.
// The conversion from a char pointer stops at the first null byte, so results with embedded nulls
// need testsupport::Text instead.
std::string Eval(Rux_Interp *interp, const char *script, int *codePtr = nullptr) {
    const int code = Rux_Eval(interp, script);
    if (codePtr != nullptr) {
        *codePtr = code;
    }
    return Rux_GetString(Rux_GetObjResult(interp));
}

// ------------------------------------------- cancelling a running script

struct RunningCase {
    const char *name;
    // Must call "ready" before it loops. The request waits for that call, and the test joins the
    // thread only after the script has returned, so a loop without it would never end.
    const char *script;
    Request request;
    int code;
    const char *result;
    const char *errorCode; // "" when the script ends well
    // Looked up as a global, and null skips the check. A procedure in a script must therefore set
    // "::inner" rather than "inner", or the check would pass without proving anything.
    const char *untouched; // a variable the stop must keep from being set
};
// GoogleTest finds this through the namespace of the type and prints the case name in failures,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const RunningCase &c, std::ostream *os) { *os << c.name; }

// A plain stop behaves as an ordinary error: in "plain-caught" the catch yields 1, the message and
// the error code are readable, and the trailing "set after 1" adds the last 1 of the result. An
// unwinding stop passes every catch and try, so those rows expect RUX_ERROR and name a variable
// that would exist had a handler or a later command run. The error code tells the two apart by
// ICANCEL and IUNWIND, and its last element repeats the message.
const RunningCase kRunning[] = {
    {"plain", "ready; while 1 {incr i}", {nullptr, 0}, RUX_ERROR, "eval canceled",
     "RUX CANCEL ICANCEL {eval canceled}", nullptr},
    {"plain-caught",
     "set r [catch {ready; while 1 {incr i}} m]; list $r $m $::errorCode [set after 1]",
     {nullptr, 0}, RUX_OK, "1 {eval canceled} {RUX CANCEL ICANCEL {eval canceled}} 1", "",
     nullptr},
    {"plain-caught-in-proc", "proc p {} {ready; while 1 {incr i}}; list [catch p m] $m",
     {nullptr, 0}, RUX_OK, "1 {eval canceled}", "", nullptr},
    {"plain-message", "ready; while 1 {incr i}", {"stop now", 0}, RUX_ERROR, "stop now",
     "RUX CANCEL ICANCEL {stop now}", nullptr},
    {"plain-empty-message", "ready; while 1 {incr i}", {"", 0}, RUX_ERROR, "eval canceled",
     "RUX CANCEL ICANCEL {eval canceled}", nullptr},
    {"unwind", "ready; while 1 {incr i}", {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR,
     "eval unwound", "RUX CANCEL IUNWIND {eval unwound}", nullptr},
    {"unwind-passes-catch", "catch {ready; while 1 {incr i}} m; set after 1",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "after"},
    {"unwind-passes-nested-catches",
     "catch {catch {ready; while 1 {incr i}}; set inner 1}; set after 1",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "inner"},
    {"unwind-passes-catch-in-proc",
     "proc p {} {catch {ready; while 1 {incr i}}; set ::inner 1}; catch p; set after 1",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "inner"},
    {"unwind-passes-try",
     "try {ready; while 1 {incr i}} on error {} {set handled 1}; set after 1",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "handled"},
    {"unwind-message", "catch {ready; while 1 {incr i}}", {"gone {now}", RUX_CANCEL_UNWIND},
     RUX_ERROR, "gone {now}", "RUX CANCEL IUNWIND {gone {now}}", nullptr},
    // Waits are cut short.
    {"plain-blocking-after", "ready; after 60000; set after 1", {nullptr, 0}, RUX_ERROR,
     "eval canceled", "RUX CANCEL ICANCEL {eval canceled}", "after"},
    {"plain-vwait", "ready; vwait ::forever; set after 1", {nullptr, 0}, RUX_ERROR,
     "eval canceled", "RUX CANCEL ICANCEL {eval canceled}", "after"},
    {"unwind-update-loop", "catch {ready; while 1 update}; set after 1",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "after"},
    // Loops of plain instructions are stopped by the loop's own check.
    {"plain-instruction-loop",
     "ready; ::rux::unsupported::assemble {label @l; push 1; pop; jump @l}", {nullptr, 0},
     RUX_ERROR, "eval canceled", "RUX CANCEL ICANCEL {eval canceled}", nullptr},
    {"plain-caught-by-catch-range",
     "::rux::unsupported::assemble {beginCatch @h; push ready; invokeStk 1; pop; label @l;"
     " push 1; pop; jump @l; endCatch; label @h; pushResult; endCatch}",
     {nullptr, 0}, RUX_OK, "eval canceled", "", nullptr},
    {"unwind-passes-catch-range",
     "::rux::unsupported::assemble {beginCatch @h; push ready; invokeStk 1; pop; label @l;"
     " push 1; pop; jump @l; endCatch; label @h; endCatch; push set; push caught; push 1;"
     " invokeStk 3}",
     {nullptr, RUX_CANCEL_UNWIND}, RUX_ERROR, "eval unwound",
     "RUX CANCEL IUNWIND {eval unwound}", "caught"},
};

class CancelRunning : public ::testing::TestWithParam<RunningCase> {};

TEST_P(CancelRunning, StopsTheScriptAndLeavesTheInterpreterUsable) {
    const RunningCase &c = GetParam();
    TestInterp interp;
    Canceller canceller(interp, c.request);
    int code;
    // Runs the script on this thread and comes back only because the other thread's request breaks
    // the loop.
    const std::string result = Eval(interp, c.script, &code);
    // Joining before the flags are read ensures that the request is complete and cannot change
    // them during the checks below.
    EXPECT_EQ(canceller.Join(), RUX_OK);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(result, c.result);
    if (*c.errorCode != '\0') {
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
    }
    EXPECT_EQ(I(interp)->flags & kPending, 0) << "still pending at level 0";
    if (c.untouched != nullptr) {
        // This evaluation also has to succeed, so it shows that the reported stop does not spill
        // into the next script.
        EXPECT_EQ(Eval(interp, (std::string("info exists ::") + c.untouched).c_str()), "0");
    }
    EXPECT_EQ(Eval(interp, "set x ok", &code), "ok");
    EXPECT_EQ(code, RUX_OK);
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelRunning, ::testing::ValuesIn(kRunning),
                         CaseName());

TEST(Cancel, CompiledScriptStopsEveryTime) {
    // A second request after the first has been reported works as the first.
    TestInterp interp;
    // One object serves all three rounds, so whatever the first evaluation stored in it is used
    // again by the later ones.
    Value script("ready; while 1 {incr i}");
    for (int round = 0; round < 3; round++) {
        // Each round needs a new object because ready_ is never lowered again. Its constructor
        // registers "ready" anew, replacing the command that pointed to the Canceller of the
        // previous round.
        Canceller canceller(interp, {nullptr, 0});
        EXPECT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_ERROR);
        EXPECT_EQ(canceller.Join(), RUX_OK);
        EXPECT_EQ(interp.Result(), "eval canceled");
    }
}

// ------------------------------ every way in ends the cancellation it met

// Asks for its own interpreter to be unwound, as another thread would.
int UnwindMe(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Returns RUX_OK when the request is accepted, so the command itself succeeds. The error the
    // tests expect must come from the interpreter noticing the request afterwards.
    return Rux_CancelEval(interp, nullptr, nullptr, RUX_CANCEL_UNWIND);
}

enum class Entry { Eval, EvalObj, EvalList, EvalObjv, Expr, Subst };

struct EntryCase {
    const char *name;
    Entry entry;
    // A script, a single command word, an expression or a substitution template, depending on the
    // entry.
    const char *text;
};
void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

// No row carries an expected result, since every way in must end alike: an error, the unwinding
// message and no flag left. Only "compiled-caught" could set "after", but the test checks it for
// all rows.
const EntryCase kEntries[] = {
    // The outermost command's own completion reports the request.
    {"string-outermost", Entry::Eval, "unwindMe"},
    {"string-substitution", Entry::Eval, "set a [unwindMe]"},
    {"string-caught", Entry::Eval, "catch unwindMe"},
    {"compiled-outermost", Entry::EvalObj, "unwindMe"},
    {"compiled-caught", Entry::EvalObj, "catch unwindMe; set after 1"},
    {"pure-list", Entry::EvalList, "unwindMe"},
    {"words", Entry::EvalObjv, "unwindMe"},
    {"expression", Entry::Expr, "[unwindMe] + 1"},
    {"substitution", Entry::Subst, "a[unwindMe]b"},
};

class CancelEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CancelEntry, UnwindingEndsWithTheOutermostEvaluation) {
    const EntryCase &c = GetParam();
    TestInterp interp;
    Rux_CreateObjCommand(interp, "unwindMe", UnwindMe, nullptr, nullptr);
    // Holds a reference for the whole test, which keeps the bare word pointers taken from it below
    // valid.
    Value text(c.text);
    int code = RUX_OK;
    switch (c.entry) {
    case Entry::Eval: code = Rux_Eval(interp, c.text); break;
    case Entry::EvalObj: code = Rux_EvalObjEx(interp, text, 0); break;
    case Entry::EvalList: {
        Rux_Obj *word = text.get();
        // The script is a list object built from its words instead of text, which makes it a
        // different input to the same call as in the case above.
        Value list(Rux_NewListObj(1, &word));
        code = Rux_EvalObjEx(interp, list, 0);
        break;
    }
    case Entry::EvalObjv: {
        Rux_Obj *word = text.get();
        code = Rux_EvalObjv(interp, 1, &word, 0);
        break;
    }
    case Entry::Expr: {
        Rux_Obj *resultPtr = nullptr;
        code = Rux_ExprObj(interp, text, &resultPtr);
        // The pointer was set to null beforehand, so this shows that a failed expression hands out
        // no object that the caller would have to release.
        EXPECT_EQ(resultPtr, nullptr);
        break;
    }
    case Entry::Subst:
        // Substitution reports failure through a null result instead of a code, so it is
        // translated here to share the checks below.
        code = Rux_SubstObj(interp, text, RUX_SUBST_ALL) == nullptr ? RUX_ERROR : RUX_OK;
        break;
    }
    EXPECT_EQ(code, RUX_ERROR);
    EXPECT_EQ(interp.Result(), "eval unwound");
    EXPECT_EQ(interp.ErrorCode(), "RUX CANCEL IUNWIND {eval unwound}");
    EXPECT_EQ(I(interp)->flags & kPending, 0);
    EXPECT_EQ(Eval(interp, "info exists after", &code), "0");
    EXPECT_EQ(code, RUX_OK);
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelEntry, ::testing::ValuesIn(kEntries),
                         CaseName());

TEST(Cancel, NestedEvaluationLeavesTheUnwindingToItsCaller) {
    // A command evaluating a script of its own is no outermost evaluation:
    // the unwinding goes on past it.
    TestInterp interp;
    Rux_CreateObjCommand(interp, "unwindMe", UnwindMe, nullptr, nullptr);
    int code;
    // The request is made inside three nested constructs: the inner catch, the eval and the outer
    // catch. If the eval counted as outermost it would end the unwinding, the outer catch would
    // complete, and "after" would be set.
    EXPECT_EQ(Eval(interp, "catch {eval {catch unwindMe}; set inner 1}; set after 1", &code),
              "eval unwound");
    EXPECT_EQ(code, RUX_ERROR);
    EXPECT_EQ(Eval(interp, "list [info exists inner] [info exists after]"), "0 0");
}

// ---------------------------------------------- cancelling an idle interpreter

TEST(Cancel, IdleInterpreterFailsItsNextCompiledEvaluationAtOnce) {
    TestInterp interp;
    int code = -1;
    // The code is read right after this call, so the test relies on the helper returning only once
    // the lambda has finished.
    testsupport::RunInThread([&] {
        code = Rux_CancelEval(interp, nullptr, nullptr, 0);
        Rux_FinalizeThread();
    });
    EXPECT_EQ(code, RUX_OK);
    Value script("set x 1; set y 2");
    EXPECT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "eval canceled");
    EXPECT_EQ(interp.ErrorCode(), "RUX CANCEL ICANCEL {eval canceled}");
    EXPECT_EQ(Eval(interp, "info exists x"), "0");
    // The very object that just failed now runs, so the request was used up by one report and left
    // no mark on the script.
    EXPECT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_OK);
}

TEST(Cancel, IdleInterpreterFailsItsNextStringEvaluationBeforeItsFirstCommand) {
    TestInterp interp;
    int code = -1;
    testsupport::RunInThread([&] {
        code = Rux_CancelEval(interp, Rux_NewStringObj("idle stop", -1), nullptr, 0);
        Rux_FinalizeThread();
    });
    EXPECT_EQ(code, RUX_OK);
    // The sender's text takes the place of the default both here and in the last element of the
    // error code.
    EXPECT_EQ(Eval(interp, "set x 1; set y 2", &code), "idle stop");
    EXPECT_EQ(code, RUX_ERROR);
    EXPECT_EQ(interp.ErrorCode(), "RUX CANCEL ICANCEL {idle stop}");
    EXPECT_EQ(Eval(interp, "list [info exists x] [info exists y]"), "0 0");
}

TEST(Cancel, IdleInterpreterFailsItsNextWordsEvaluationBeforeTheCommand) {
    TestInterp interp;
    int code = -1;
    testsupport::RunInThread([&] {
        code = Rux_CancelEval(interp, nullptr, nullptr, RUX_CANCEL_UNWIND);
        Rux_FinalizeThread();
    });
    EXPECT_EQ(code, RUX_OK);
    // These keep the three words alive while objv passes them on as bare pointers.
    Value words[] = {Value("set"), Value("x"), Value("1")};
    Rux_Obj *objv[] = {words[0], words[1], words[2]};
    EXPECT_EQ(Rux_EvalObjv(interp, 3, objv, 0), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "eval unwound");
    EXPECT_EQ(interp.ErrorCode(), "RUX CANCEL IUNWIND {eval unwound}");
    // Reported once, at the outermost level: the next evaluation runs.
    EXPECT_EQ(Eval(interp, "info exists x", &code), "0");
    EXPECT_EQ(code, RUX_OK);
}

TEST(Cancel, AppliedRequestStopsTheNextEvaluationBeforeItsFirstCommand) {
    // The event loop runs the asynchronous handlers of an idle thread, which
    // applies the request before anything is evaluated.
    TestInterp interp;
    EXPECT_EQ(Rux_CancelEval(interp, nullptr, nullptr, RUX_CANCEL_UNWIND), RUX_OK);
    Rux_AsyncInvoke(interp, RUX_OK);
    // An unwinding request raises both bits, whereas a plain one raises EVAL_CANCELED only, as
    // LaterRequestReplacesTheEarlierOne shows.
    EXPECT_EQ(I(interp)->flags & kPending, kPending);
    int code;
    EXPECT_EQ(Eval(interp, "set x 1", &code), "eval unwound");
    EXPECT_EQ(code, RUX_ERROR);
    EXPECT_EQ(Eval(interp, "info exists x"), "0");
}

// ------------------------------------------------------------- the request

TEST(Cancel, RequestWithoutAnInterpreterFails) {
    // There is no interpreter to hold a message here, so the return code is the only report.
    EXPECT_EQ(Rux_CancelEval(nullptr, nullptr, nullptr, 0), RUX_ERROR);
    // The message is consumed even then: the sanitizer run sees no leak.
    EXPECT_EQ(Rux_CancelEval(nullptr, Rux_NewStringObj("lost", -1), nullptr, 0), RUX_ERROR);
}

TEST(Cancel, RequestForADeletedInterpreterFails) {
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_DeleteInterp(interp);
    // Only the address is used, as the key of a record that is gone.
    EXPECT_EQ(Rux_CancelEval(interp, nullptr, nullptr, 0), RUX_ERROR);
}

TEST(Cancel, RequestDropsOneReferenceToItsMessage) {
    TestInterp interp;
    Value message("held elsewhere");
    Rux_IncrRefCount(message);
    // The Value holds one reference and the line above adds a second. The request takes over that
    // second one, so the count falls from 2 to 1 and the Value still owns its object. Without this
    // starting point the later count would prove nothing.
    ASSERT_EQ(message->refCount, 2);
    EXPECT_EQ(Rux_CancelEval(interp, message, nullptr, 0), RUX_OK);
    EXPECT_EQ(message->refCount, 1);
    Rux_AsyncInvoke(interp, RUX_OK);
    int code;
    // The text still reaches the result although the request has already given up its reference.
    EXPECT_EQ(Eval(interp, "set x 1", &code), "held elsewhere");
    EXPECT_EQ(code, RUX_ERROR);
}

TEST(Cancel, LaterRequestReplacesTheEarlierOne) {
    TestInterp interp;
    EXPECT_EQ(Rux_CancelEval(interp, Rux_NewStringObj("first", -1), nullptr, RUX_CANCEL_UNWIND),
              RUX_OK);
    // Differs from the first request in both message and flags. Nothing is merged: the unwinding
    // bit is absent below, and the text is the default instead of "first".
    EXPECT_EQ(Rux_CancelEval(interp, nullptr, nullptr, 0), RUX_OK);
    Rux_AsyncInvoke(interp, RUX_OK);
    EXPECT_EQ(I(interp)->flags & kPending, EVAL_CANCELED);
    EXPECT_EQ(Rux_Canceled(interp, RUX_LEAVE_ERR_MSG), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "eval canceled");
}

TEST(Cancel, MessageKeepsItsEmbeddedBytes) {
    TestInterp interp;
    // The explicit length 3 is needed because a length of -1, as used elsewhere, would end the
    // text at the null byte after "a".
    EXPECT_EQ(Rux_CancelEval(interp, Rux_NewStringObj("a\0b", 3), nullptr, 0), RUX_OK);
    Rux_AsyncInvoke(interp, RUX_OK);
    EXPECT_EQ(Rux_Canceled(interp, RUX_LEAVE_ERR_MSG), RUX_ERROR);
    EXPECT_EQ(testsupport::Text(Rux_GetObjResult(interp)), std::string("a\0b", 3));
}

// ----------------------------------------------------------- the check

struct CheckCase {
    const char *name;
    // Zero is already a valid value, the plain request, so the absence of a request needs a
    // negative one.
    int requestFlags; // -1: no request
    int checkFlags;
    int code;
    // Compared with the flags masked by kPending, so it names exactly the bits that must survive
    // the check.
    int pendingAfter;
    const char *result;
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

// A check always takes EVAL_CANCELED away but leaves RUX_CANCEL_UNWIND standing. After "unwind"
// the flags thus go from both bits to the unwinding bit alone, while after "plain" they go to 0.
// In "plain-asked-for-unwind" the answer is RUX_OK and the request is gone all the same.
const CheckCase kChecks[] = {
    {"nothing-pending", -1, RUX_LEAVE_ERR_MSG, RUX_OK, 0, ""},
    {"plain", 0, RUX_LEAVE_ERR_MSG, RUX_ERROR, 0, "eval canceled"},
    {"plain-no-message", 0, 0, RUX_ERROR, 0, ""},
    // A caller that cares only for unwinding consumes a plain request.
    {"plain-asked-for-unwind", 0, RUX_CANCEL_UNWIND | RUX_LEAVE_ERR_MSG, RUX_OK, 0, ""},
    {"unwind", RUX_CANCEL_UNWIND, RUX_LEAVE_ERR_MSG, RUX_ERROR, RUX_CANCEL_UNWIND,
     "eval unwound"},
    {"unwind-asked-for-unwind", RUX_CANCEL_UNWIND, RUX_CANCEL_UNWIND | RUX_LEAVE_ERR_MSG,
     RUX_ERROR, RUX_CANCEL_UNWIND, "eval unwound"},
};

class CancelCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CancelCheck, ReportsAndClearsAsRequested) {
    const CheckCase &c = GetParam();
    TestInterp interp;
    if (c.requestFlags >= 0) {
        EXPECT_EQ(Rux_CancelEval(interp, nullptr, nullptr, c.requestFlags), RUX_OK);
        // Applies the recorded request to the flags; no script is evaluated here that would do so.
        Rux_AsyncInvoke(interp, RUX_OK);
    }
    EXPECT_EQ(Rux_Canceled(interp, c.checkFlags), c.code);
    // Has to be read before the second check at the end, which may clear bits itself.
    EXPECT_EQ(I(interp)->flags & kPending, c.pendingAfter);
    EXPECT_EQ(interp.Result(), c.result);
    // Unwinding goes on being reported; anything else is reported once.
    EXPECT_EQ(Rux_Canceled(interp, 0), c.pendingAfter != 0 ? RUX_ERROR : RUX_OK);
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelCheck, ::testing::ValuesIn(kChecks),
                         CaseName());

TEST(Cancel, ResetClearsOnlyOutsideAnEvaluationUnlessForced) {
    TestInterp interp;
    EXPECT_EQ(RuxResetCancellation(nullptr, 1), RUX_ERROR);
    // The bits are set by hand, with no request behind them, so that only the reset is under test.
    I(interp)->flags |= kPending;
    // Pretends that an evaluation is in progress, though none is.
    I(interp)->nestingLevel = 1;
    // The code is RUX_OK even though nothing is cleared, so a caller cannot learn from it whether
    // the reset took effect.
    EXPECT_EQ(RuxResetCancellation(interp, 0), RUX_OK);
    EXPECT_EQ(I(interp)->flags & kPending, kPending);
    EXPECT_EQ(RuxResetCancellation(interp, 1), RUX_OK);
    EXPECT_EQ(I(interp)->flags & kPending, 0);
    I(interp)->flags |= kPending;
    I(interp)->nestingLevel = 0;
    EXPECT_EQ(RuxResetCancellation(interp, 0), RUX_OK);
    EXPECT_EQ(I(interp)->flags & kPending, 0);
}

TEST(Cancel, RequestStopsOnlyItsOwnInterpreter) {
    // Both interpreters' handlers run together, from whichever evaluates.
    TestInterp target;
    // Lives on the same thread as the target, and evaluating in it is what applies the target's
    // request.
    TestInterp other;
    EXPECT_EQ(Rux_CancelEval(target, nullptr, nullptr, 0), RUX_OK);
    int code;
    // Both commands run and the result is that of the second, so the request did not touch this
    // interpreter.
    EXPECT_EQ(Eval(other, "set x 1; set y 2", &code), "2");
    EXPECT_EQ(code, RUX_OK);
    // The target has evaluated nothing yet, so its bit can only have been raised during the
    // evaluation in the other one. It stays up until the target's own next evaluation reports it.
    EXPECT_EQ(I(target)->flags & kPending, EVAL_CANCELED);
    EXPECT_EQ(Eval(target, "set x 1", &code), "eval canceled");
    EXPECT_EQ(code, RUX_ERROR);
}

} // namespace
