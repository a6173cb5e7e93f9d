// coroutine.cpp - coroutines seen from C: a yield beneath a command that
// evaluates a script itself, the machine stack across switches, the
// execution environments a coroutine owns, and coroutines still suspended
// when their command or their interpreter goes.
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// nested script: evaluates its script recursively, as a command written
// without the non-recursive interface does.
int NestedCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "script");
        return RUX_ERROR;
    }
    return Rux_EvalObjEx(interp, objv[1], 0);
}

// probe: records how deep in the machine stack commands are called.
std::vector<uintptr_t> *probes = nullptr;
[[gnu::noinline]] int ProbeCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) {
    probes->push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    return RUX_OK;
}

class Coroutine : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        Rux_CreateObjCommand(interp, "nested", NestedCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "probe", ProbeCmd, nullptr, nullptr);
        probes = &depths;
    }
    void TearDown() override {
        if (interp != nullptr) {
            Rux_DeleteInterp(interp);
        }
        probes = nullptr;
    }
    int Eval(const char *script) { return Rux_EvalEx(interp, script, -1, 0); }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }

    Rux_Interp *interp = nullptr;
    std::vector<uintptr_t> depths;
};

TEST_F(Coroutine, AYieldBeneathARecursiveEvaluationIsRefused) {
    ASSERT_EQ(Eval("proc g {} {nested {yield 1}}; coroutine c g"), RUX_ERROR);
    EXPECT_EQ(Result(), "cannot yield: C stack busy");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX COROUTINE CANT_YIELD");
    // The coroutine went on with the error, ended, and took its command.
    ASSERT_EQ(Eval("info commands c"), RUX_OK);
    EXPECT_EQ(Result(), "");

    // Caught, the refusal leaves the coroutine able to yield where it may.
    ASSERT_EQ(Eval("proc h {} {catch {nested {yield 1}} m; yield $m; return done};"
                   "list [coroutine c h] [c]"),
              RUX_OK);
    EXPECT_EQ(Result(), "{cannot yield: C stack busy} done");
}

TEST_F(Coroutine, ACoroutineResumedInARecursiveEvaluationMayYieldThere) {
    ASSERT_EQ(Eval("proc g {} {yield 1; yield 2; return 3}; coroutine c g;"
                   "list [nested c] [nested {nested c}]"),
              RUX_OK);
    EXPECT_EQ(Result(), "2 3");
}

TEST_F(Coroutine, ASwitchLeavesTheMachineStackWhereItWas) {
    ASSERT_EQ(Eval("proc g {} {while 1 {probe; yield}}; coroutine c g;"
                   "for {set i 0} {$i < 100} {incr i} {c}"),
              RUX_OK);
    ASSERT_EQ(depths.size(), 101u);
    EXPECT_EQ(depths.front(), depths.back());
}

// Each coroutine made inside the one before: the innermost runs on the same
// trampoline as the outermost, its machine stack no deeper.
TEST_F(Coroutine, NestedCoroutinesDoNotGrowTheMachineStack) {
    ASSERT_EQ(Eval("proc nest {n} {probe; if {$n > 0} {coroutine c$n nest [expr {$n-1}]}; yield $n};"
                   "coroutine top nest 250"),
              RUX_OK);
    ASSERT_EQ(depths.size(), 251u);
    const uintptr_t low = depths.front() < depths.back() ? depths.front() : depths.back();
    const uintptr_t high = depths.front() < depths.back() ? depths.back() : depths.front();
    EXPECT_LT(high - low, 4096u);
}

TEST_F(Coroutine, ARunningCoroutineHasItsOwnEnvironment) {
    Interp *iPtr = I(interp);
    ExecEnv *ownPtr = iPtr->execEnv;
    EXPECT_EQ(ownPtr->coroutine, nullptr);
    ASSERT_EQ(Eval("proc g {} {yield [info coroutine]}; coroutine c g"), RUX_OK);
    EXPECT_EQ(Result(), "::c");
    EXPECT_EQ(iPtr->execEnv, ownPtr);
    EXPECT_EQ(iPtr->nestingLevel, 0);

    Rux_Command *cmd = Rux_FindCommand(interp, "c", nullptr, 0);
    ASSERT_NE(cmd, nullptr);
    auto *corPtr = static_cast<CoroutineRecord *>(cmd->objectProcData);
    ASSERT_NE(corPtr->env, nullptr);
    EXPECT_EQ(corPtr->env->coroutine, corPtr);
    EXPECT_EQ(corPtr->stackMarker, nullptr);
    EXPECT_EQ(corPtr->resumeArgs, -1);
    EXPECT_NE(corPtr->env->pendingCallbacks, nullptr);

    // Deleted from C while suspended: unwound before the deletion returns.
    EXPECT_EQ(Rux_DeleteCommand(interp, "c"), 0);
    EXPECT_EQ(Rux_FindCommand(interp, "c", nullptr, 0), nullptr);
    EXPECT_EQ(iPtr->execEnv, ownPtr);
    EXPECT_EQ(iPtr->nestingLevel, 0);
    EXPECT_EQ(iPtr->variableFrame, iPtr->rootFrame);
}

TEST_F(Coroutine, ResultsSurviveTheUnwindingOfADeletedCoroutine) {
    ASSERT_EQ(Eval("proc g {} {yield}; coroutine c g; set r keep"), RUX_OK);
    Rux_SetObjResult(interp, Rux_NewStringObj("kept", -1));
    Rux_DeleteCommand(interp, "c");
    EXPECT_EQ(Result(), "kept");
}

// Under the sanitizer build, any record, environment or value these leave
// behind is reported.
TEST_F(Coroutine, AnInterpreterGoesWithItsSuspendedCoroutines) {
    ASSERT_EQ(Eval("proc deep {n} {if {$n == 0} {yield deep} else {deep [expr {$n-1}]}};"
                   "proc g {} {yield plain}; proc t {} {yieldto list to};"
                   "namespace eval ns {};"
                   "coroutine a deep 50; coroutine b g; coroutine ns::c t;"
                   "coroutine d g; ::rux::unsupported::inject d set ::x 1;"
                   "coroutine e g; rename e f;"
                   "proc outer {} {coroutine ::inner g; yield outer}; coroutine o outer"),
              RUX_OK);
    Rux_DeleteInterp(interp);
    interp = nullptr;
}

TEST_F(Coroutine, AnInterpreterGoesWithACoroutineNeverResumed) {
    ASSERT_EQ(Eval("proc g {} {yield}; coroutine c g"), RUX_OK);
    Rux_DeleteInterp(interp);
    interp = nullptr;
}

// A coroutine the host makes and resumes through the public calls.
TEST_F(Coroutine, TheHostResumesACoroutineThroughEvalObjv) {
    ASSERT_EQ(Eval("proc g {} {set x [yield first]; return got-$x}"), RUX_OK);
    Value create[] = {Value("coroutine"), Value("c"), Value("g")};
    Rux_Obj *createWords[] = {create[0], create[1], create[2]};
    ASSERT_EQ(Rux_EvalObjv(interp, 3, createWords, 0), RUX_OK);
    EXPECT_EQ(Result(), "first");
    Value resume[] = {Value("c"), Value("v")};
    Rux_Obj *resumeWords[] = {resume[0], resume[1]};
    ASSERT_EQ(Rux_EvalObjv(interp, 2, resumeWords, 0), RUX_OK);
    EXPECT_EQ(Result(), "got-v");
    EXPECT_EQ(Rux_FindCommand(interp, "c", nullptr, 0), nullptr);
}

} // namespace
