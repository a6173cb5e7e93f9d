// resolvers.cpp - name resolvers of a namespace and of an interpreter: the
// order they are asked in, "continue" passing the question on, an error
// ending the look-up, and the caches their installation invalidates.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Each resolver notes its tag and answers what the test set for it.
std::vector<std::string> calls;
// One answer serves the command, variable and compiled-local resolvers of its side, so a test
// steers whichever of them it installed by changing the value, without installing anything again.
int nsAnswer = RUX_CONTINUE;
int interpAnswer = RUX_CONTINUE;
// Resolvers store this pointer whatever code they return. A look-up that yields null although the
// pointer is set therefore shows that the return code decides, not the stored pointer.
Rux_Command *cmdAnswer = nullptr;
Rux_Var *varAnswer = nullptr;

int NsCmdResolver(Rux_Interp *, const char *name, Rux_Namespace *, int, Rux_Command **cmdPtr) {
    calls.push_back(std::string("ns-cmd ") + name);
    *cmdPtr = cmdAnswer;
    return nsAnswer;
}
int InterpCmdResolver(Rux_Interp *, const char *name, Rux_Namespace *, int,
                      Rux_Command **cmdPtr) {
    calls.push_back(std::string("interp-cmd ") + name);
    *cmdPtr = cmdAnswer;
    return interpAnswer;
}
int NsVarResolver(Rux_Interp *, const char *name, Rux_Namespace *, int, Rux_Var **varPtr) {
    calls.push_back(std::string("ns-var ") + name);
    *varPtr = varAnswer;
    return nsAnswer;
}
int InterpVarResolver(Rux_Interp *, const char *name, Rux_Namespace *, int, Rux_Var **varPtr) {
    calls.push_back(std::string("interp-var ") + name);
    *varPtr = varAnswer;
    return interpAnswer;
}

// Reads varAnswer when the local is fetched, not when the body is compiled, so the link goes to
// whatever variable the test holds at that moment.
Rux_Var *FetchAnswer(Rux_Interp *, Rux_CompiledVarResolution *) { return varAnswer; }

// The record comes from Rux_Alloc and passes to the caller through rPtr; no test here frees it.
// Both procedure fields have to be filled in because the allocated memory holds no defined values.
int Resolution(Rux_CompiledVarResolution **rPtr) {
    auto *resPtr = reinterpret_cast<Rux_CompiledVarResolution *>(
        Rux_Alloc(sizeof(Rux_CompiledVarResolution)));
    resPtr->fetchProc = FetchAnswer;
    resPtr->deleteProc = nullptr;
    *rPtr = resPtr;
    return RUX_OK;
}
// Resolves every local whose name starts with "shared" when answer is OK.
int CompiledAnswer(const char *tag, const char *name, int length, int answer,
                   Rux_CompiledVarResolution **rPtr) {
    // The compiled resolvers receive a length with the name, so exactly that many characters are
    // copied instead of relying on a terminating null.
    std::string local(name, static_cast<size_t>(length));
    calls.push_back(tag + local);
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test: "sharedToo" passes, "arg" does not. An answer of RUX_ERROR becomes RUX_CONTINUE
    // here, and rPtr is left untouched whenever the local is passed on.
    return local.rfind("shared", 0) == 0 && answer == RUX_OK ? Resolution(rPtr) : RUX_CONTINUE;
}
int NsCompiledResolver(Rux_Interp *, const char *name, int length, Rux_Namespace *,
                       Rux_CompiledVarResolution **rPtr) {
    return CompiledAnswer("ns-local ", name, length, nsAnswer, rPtr);
}
int InterpCompiledResolver(Rux_Interp *, const char *name, int length, Rux_Namespace *,
                           Rux_CompiledVarResolution **rPtr) {
    return CompiledAnswer("interp-local ", name, length, interpAnswer, rPtr);
}

// A command body that does nothing: the tests compare which command was found and never depend on
// running it.
int Proc(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

// Answers for the one name "here" and leaves every other to the normal rules.
int HereResolver(Rux_Interp *, const char *name, Rux_Namespace *, int, Rux_Command **cmdPtr) {
    // An interpreter-wide resolver is also asked about the commands of the test script itself,
    // such as "namespace". Answering for those too would send them to cmdAnswer and break the
    // script.
    if (strcmp(name, "here") != 0) {
        return RUX_CONTINUE;
    }
    *cmdPtr = cmdAnswer;
    return RUX_OK;
}

class Resolvers : public ::testing::Test {
  protected:
    // The answers and the call log are globals that outlive a test, so they are reset before the
    // interpreter exists. Its creation, too, then meets no leftovers of the test before.
    void SetUp() override {
        calls.clear();
        nsAnswer = interpAnswer = RUX_CONTINUE;
        cmdAnswer = nullptr;
        varAnswer = nullptr;
        interp = Rux_CreateInterp();
        ns = Rux_CreateNamespace(interp, "::r", nullptr, nullptr);
    }
    // Teardown looks variables up again (the error traces are set anew):
    // resolvers that still handed out the test's variables would give it
    // records the teardown has already freed.
    void TearDown() override {
        nsAnswer = interpAnswer = RUX_CONTINUE;
        varAnswer = nullptr;
        Rux_DeleteInterp(interp);
    }

    int Eval(const char *script) { return Rux_EvalEx(interp, script, -1, 0); }
    // Copies the text, so a result kept by a test stays valid after the next Eval replaces the
    // interpreter's own.
    std::string Result() { return Rux_GetString(Rux_GetObjResult(interp)); }

    Rux_Interp *interp = nullptr;
    Rux_Namespace *ns = nullptr;
};

// One row of the order test: the two answers to set, whether the look-up should find the target,
// and the exact log it should leave.
struct OrderCase {
    int nsAnswer;
    int interpAnswer;
    bool found;
    std::vector<std::string> calls;
};

TEST_F(Resolvers, CommandResolversAreAskedNamespaceFirstWhileTheyContinue) {
    Rux_Command *target = Rux_CreateObjCommand(interp, "::target", Proc, nullptr, nullptr);
    // No command "q" exists, so the target can come from a resolver alone, and when both continue
    // the look-up ends in null. In the last row the interpreter's resolver would answer RUX_OK;
    // its absence from the log shows that the error stopped the search before it.
    const OrderCase cases[] = {
        {RUX_OK, RUX_OK, true, {"ns-cmd q"}},
        {RUX_CONTINUE, RUX_OK, true, {"ns-cmd q", "interp-cmd q"}},
        {RUX_CONTINUE, RUX_CONTINUE, false, {"ns-cmd q", "interp-cmd q"}},
        {RUX_ERROR, RUX_OK, false, {"ns-cmd q"}},
    };
    Rux_SetNamespaceResolvers(ns, NsCmdResolver, nullptr, nullptr);
    Rux_AddInterpResolvers(interp, "set1", InterpCmdResolver, nullptr, nullptr);
    for (const OrderCase &c : cases) {
        calls.clear();
        nsAnswer = c.nsAnswer;
        interpAnswer = c.interpAnswer;
        cmdAnswer = target;
        // The row before may have left a "not found" message. Without the reset, the check for an
        // empty result in the error row could see that old text.
        Rux_ResetResult(interp);
        // The flag asks for a message on failure, which is what gives the empty result after
        // RUX_ERROR its meaning.
        Rux_Command *found = Rux_FindCommand(interp, "q", ns, RUX_LEAVE_ERR_MSG);
        EXPECT_EQ(calls, c.calls);
        if (c.found) {
            EXPECT_EQ(found, target);
        } else {
            EXPECT_EQ(found, nullptr);
        }
        if (c.nsAnswer == RUX_ERROR) {
            // The resolver's refusal is final and leaves no message.
            EXPECT_EQ(Result(), "");
        }
    }
}

TEST_F(Resolvers, InterpreterSetsAreAskedNewestFirst) {
    Rux_AddInterpResolvers(interp, "old", InterpCmdResolver, nullptr, nullptr);
    // NsCmdResolver serves as an interpreter resolver here merely because its tag differs. Both
    // answers are still RUX_CONTINUE, so the question runs through both sets and the log shows the
    // whole order.
    Rux_AddInterpResolvers(interp, "new", NsCmdResolver, nullptr, nullptr);
    Rux_FindCommand(interp, "w", nullptr, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"ns-cmd w", "interp-cmd w"}));
}

TEST_F(Resolvers, VariableResolversAnswerForScriptsAndCanContinue) {
    ASSERT_EQ(Eval("set ::held 42"), RUX_OK);
    // The variable has to exist before it can be looked up, hence the script first. Its record is
    // then what both variable resolvers hand out.
    varAnswer = Rux_FindNamespaceVar(interp, "::held", nullptr, 0);
    ASSERT_NE(varAnswer, nullptr);
    Rux_SetNamespaceResolvers(ns, nullptr, NsVarResolver, nullptr);
    Rux_AddInterpResolvers(interp, "vars", nullptr, InterpVarResolver, nullptr);

    // The namespace still continues, so the interpreter's resolver supplies ::held for a name that
    // was never set: "anything" reads as 42.
    interpAnswer = RUX_OK;
    ASSERT_EQ(Eval("namespace eval ::r {set anything}"), RUX_OK) << Result();
    EXPECT_EQ(Result(), "42");
    // First and last entries are checked rather than the whole log, which leaves room for further
    // look-ups in between.
    EXPECT_EQ(calls.front(), "ns-var anything");
    EXPECT_EQ(calls.back(), "interp-var anything");

    calls.clear();
    // interpAnswer is still RUX_OK, so the single log entry shows that the namespace's answer kept
    // the interpreter's set from being asked.
    nsAnswer = RUX_OK;
    ASSERT_EQ(Eval("namespace eval ::r {set other}"), RUX_OK);
    EXPECT_EQ(Result(), "42");
    EXPECT_EQ(calls, (std::vector<std::string>{"ns-var other"}));
}

TEST_F(Resolvers, CompiledVariableResolverLinksAProcedureLocal) {
    ASSERT_EQ(Eval("set ::sharedValue 7"), RUX_OK);
    varAnswer = Rux_FindNamespaceVar(interp, "::sharedValue", nullptr, 0);
    ASSERT_NE(varAnswer, nullptr);
    Rux_SetNamespaceResolvers(ns, nullptr, nullptr, NsCompiledResolver);
    Rux_AddInterpResolvers(interp, "locals", nullptr, nullptr, InterpCompiledResolver);

    // The namespace resolver continues, the interpreter's set decides.  The
    // locals of a body are those its variable substitutions compile to.
    interpAnswer = RUX_OK;
    // Both locals with the "shared" prefix link to ::sharedValue and read 7, while $arg keeps the
    // passed "x", which gives "7 x 7".
    ASSERT_EQ(Eval("namespace eval ::r {proc p {arg} {list $shared $arg $sharedToo}}; ::r::p x"),
              RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "7 x 7");
    // Arguments are never offered; the other locals go to both in turn.
    std::vector<std::string> expected = {"ns-local shared", "interp-local shared",
                                         "ns-local sharedToo", "interp-local sharedToo"};
    EXPECT_EQ(calls, expected);

    // The namespace's resolver answers first when it decides.
    calls.clear();
    nsAnswer = RUX_OK;
    // The procedure is defined from the global namespace, yet the resolver of ::r is asked,
    // because the procedure belongs to ::r. With interpAnswer still RUX_OK, the single log entry
    // shows that the interpreter's set was skipped.
    ASSERT_EQ(Eval("proc ::r::q {} {set shared 9; return $shared}; ::r::q"), RUX_OK) << Result();
    EXPECT_EQ(Result(), "9");
    EXPECT_EQ(calls, (std::vector<std::string>{"ns-local shared"}));
    // The local is a link and not a copy: "set shared 9" inside the procedure wrote through to the
    // global, which held 7 until then.
    ASSERT_EQ(Eval("set ::sharedValue"), RUX_OK);
    EXPECT_EQ(Result(), "9");
}

TEST_F(Resolvers, InterpreterSetsAreReplacedInPlaceAndRemovedByName) {
    Rux_AddInterpResolvers(interp, "a", InterpCmdResolver, nullptr, nullptr);
    Rux_AddInterpResolvers(interp, "b", nullptr, InterpVarResolver, nullptr);
    // Adding "a" a second time swaps its procedures but keeps its place. Had it been removed and
    // added anew, it would now stand in front of "b".
    Rux_AddInterpResolvers(interp, "a", NsCmdResolver, NsVarResolver, nullptr);

    Interp *iPtr = I(interp);
    // Stops the test here on an empty list, because the next lines read through the pointer.
    ASSERT_NE(iPtr->resolvers, nullptr);
    EXPECT_STREQ(iPtr->resolvers->name, "b");
    EXPECT_STREQ(iPtr->resolvers->next->name, "a");

    Rux_ResolverProcs procs;
    ASSERT_EQ(Rux_GetInterpResolvers(interp, "a", &procs), 1);
    EXPECT_EQ(procs.cmdResProc, NsCmdResolver);
    EXPECT_EQ(procs.varResProc, NsVarResolver);
    EXPECT_EQ(procs.compiledVarResProc, nullptr);
    EXPECT_EQ(Rux_GetInterpResolvers(interp, "none", &procs), 0);

    // Both counters are noted first, since removing an unknown name must answer 0 and leave the
    // caches valid.
    int epoch = iPtr->compileEpoch;
    int cmdEpoch = reinterpret_cast<Namespace *>(ns)->commandRefEpoch;
    EXPECT_EQ(Rux_RemoveInterpResolvers(interp, "never"), 0);
    EXPECT_EQ(iPtr->compileEpoch, epoch);
    EXPECT_EQ(reinterpret_cast<Namespace *>(ns)->commandRefEpoch, cmdEpoch);

    // The set "a" carries a command resolver, so commands cached in ::r may have come from it and
    // their epoch has to move.
    EXPECT_EQ(Rux_RemoveInterpResolvers(interp, "a"), 1);
    EXPECT_GT(reinterpret_cast<Namespace *>(ns)->commandRefEpoch, cmdEpoch);
    EXPECT_EQ(Rux_GetInterpResolvers(interp, "a", &procs), 0);
    EXPECT_EQ(Rux_RemoveInterpResolvers(interp, "b"), 1);
    EXPECT_EQ(iPtr->resolvers, nullptr);
}

TEST_F(Resolvers, InstallingMovesTheEpochsCachesDependOn) {
    Interp *iPtr = I(interp);
    // A namespace nested below ::r shows that the invalidation reaches down the whole tree and not
    // just the global namespace's direct children.
    auto *deepPtr = reinterpret_cast<Namespace *>(
        Rux_CreateNamespace(interp, "::r::s::t", nullptr, nullptr));
    int deepEpoch = deepPtr->commandRefEpoch;
    int compileEpoch = iPtr->compileEpoch;

    // A set with a variable resolver alone affects neither cached commands nor compiled bodies, so
    // both epochs stay put.
    Rux_AddInterpResolvers(interp, "vars", nullptr, InterpVarResolver, nullptr);
    EXPECT_EQ(deepPtr->commandRefEpoch, deepEpoch);
    EXPECT_EQ(iPtr->compileEpoch, compileEpoch);

    // A command resolver can change what a cached command name means, and a compiled-variable
    // resolver can change how a body's locals are linked, so both epochs must advance. The checks
    // ask for an increase and not for a fixed step.
    Rux_AddInterpResolvers(interp, "cmds", InterpCmdResolver, nullptr, InterpCompiledResolver);
    EXPECT_GT(deepPtr->commandRefEpoch, deepEpoch);
    EXPECT_GT(iPtr->compileEpoch, compileEpoch);

    auto *nsPtr = reinterpret_cast<Namespace *>(ns);
    int resolverEpoch = nsPtr->resolverEpoch;
    int cmdEpoch = nsPtr->commandRefEpoch;
    // Setting three nulls still counts as a change: the call moves the epochs even though ::r had
    // no resolvers before.
    Rux_SetNamespaceResolvers(ns, nullptr, nullptr, nullptr);
    EXPECT_GT(nsPtr->resolverEpoch, resolverEpoch);
    EXPECT_GT(nsPtr->commandRefEpoch, cmdEpoch);
}

TEST_F(Resolvers, ANamespaceWithoutResolversReportsThreeNulls) {
    // The record starts out filled, so the nulls checked below must have been written by the call
    // and cannot be left over from initialization.
    Rux_ResolverProcs procs = {NsCmdResolver, NsVarResolver, NsCompiledResolver};
    EXPECT_EQ(Rux_GetNamespaceResolvers(ns, &procs), 0);
    EXPECT_EQ(procs.cmdResProc, nullptr);
    EXPECT_EQ(procs.varResProc, nullptr);
    EXPECT_EQ(procs.compiledVarResProc, nullptr);
    // One resolver of the three is enough for the answer to become 1.
    Rux_SetNamespaceResolvers(ns, nullptr, NsVarResolver, nullptr);
    EXPECT_EQ(Rux_GetNamespaceResolvers(ns, &procs), 1);
    EXPECT_EQ(procs.varResProc, NsVarResolver);
}

TEST_F(Resolvers, ACachedCommandNameIsLookedUpAgainAfterAResolverArrives) {
    Rux_CreateObjCommand(interp, "::r::here", Proc, nullptr, nullptr);
    Rux_Command *other = Rux_CreateObjCommand(interp, "::elsewhere", Proc, nullptr, nullptr);
    // The name is held in a variable so that both scripts look up the very same value, the one
    // that can carry a cached command from the first look-up.
    ASSERT_EQ(Eval("namespace eval ::r {set n here; namespace origin $n}"), RUX_OK);
    EXPECT_EQ(Result(), "::r::here");
    cmdAnswer = other;
    Rux_AddInterpResolvers(interp, "late", HereResolver, nullptr, nullptr);
    // n is not set again: a fresh value would have no cached command, and the test would pass
    // without any invalidation. The real ::r::here still exists, so "::elsewhere" can come from
    // the resolver alone.
    ASSERT_EQ(Eval("namespace eval ::r {namespace origin $n}"), RUX_OK);
    EXPECT_EQ(Result(), "::elsewhere");
}

} // namespace
