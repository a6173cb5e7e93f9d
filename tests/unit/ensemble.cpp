// ensemble.cpp - the ensemble interface: its configuration errors, a mapping
// whose target is not fully qualified, and the compiling of subcommands.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TestInterp;
using testsupport::Value;

TEST(Ensemble, ConfigurationErrorsCarryTheirCodes) {
    TestInterp interp;
    // An ordinary command of the interpreter, which gives the ensemble functions a valid handle of
    // the wrong kind.
    Rux_Command *notEnsemble = Rux_FindCommand(interp, "set", nullptr, RUX_GLOBAL_ONLY);
    ASSERT_NE(notEnsemble, nullptr);
    EXPECT_EQ(Rux_SetEnsembleFlags(interp, notEnsemble, 0), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "command is not an ensemble");
    EXPECT_EQ(interp.ErrorCode(), "RUX ENSEMBLE NOT_ENSEMBLE");

    Rux_Command *token = Rux_CreateEnsemble(interp, "::ens", nullptr, 0);
    ASSERT_NE(token, nullptr);
    struct Case {
        const char *map;
        int code;
        const char *result;
        const char *errorCode;
    };
    // In the last row the first target is an empty list, and the good mapping after it does not
    // save the dictionary: every target has to be fully qualified.
    const Case cases[] = {
        {"a ::set", RUX_OK, "", ""},
        {"a set", RUX_ERROR, "ensemble target is not a fully-qualified command",
         "RUX ENSEMBLE UNQUALIFIED_TARGET"},
        {"a {} b ::set", RUX_ERROR, "ensemble target is not a fully-qualified command",
         "RUX ENSEMBLE UNQUALIFIED_TARGET"},
    };
    for (const Case &c : cases) {
        // Clears what the previous step left, so that a message or code found below belongs to
        // this row.
        Rux_ResetResult(interp);
        Value map(c.map);
        EXPECT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), c.code) << c.map;
        EXPECT_EQ(interp.Result(), c.result) << c.map;
        if (c.code == RUX_ERROR) {
            EXPECT_EQ(interp.ErrorCode(), c.errorCode) << c.map;
        }
    }
}

// Runs when its command is deleted, which makes the deletion reach back into the namespace the
// command lives in.
void DeletesItsNamespace(Rux_ClientData clientData) {
    Rux_DeleteNamespace(static_cast<Rux_Namespace *>(clientData));
}

// Never needs to do anything: the command exists only to carry the delete callback.
int Nothing(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

// The command an ensemble replaces may take the ensemble's namespace with it:
// then no ensemble is made and the namespace is gone.
TEST(Ensemble, ReplacingACommandThatDeletesTheNamespaceMakesNoEnsemble) {
    TestInterp interp;
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::ens2", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    ASSERT_NE(Rux_CreateObjCommand(interp, "::ens2::e", Nothing, nsPtr, DeletesItsNamespace),
              nullptr);
    // The name "e" in this namespace is the command made above. Replacing it runs the callback,
    // which deletes the namespace in the middle of the creation, so nsPtr must not be used after
    // this line.
    EXPECT_EQ(Rux_CreateEnsemble(interp, "e", nsPtr, 0), nullptr);
    // Searched for by name, as the pointer no longer leads anywhere.
    EXPECT_EQ(Rux_FindNamespace(interp, "::ens2", nullptr, 0), nullptr);
    EXPECT_EQ(Rux_FindCommand(interp, "::ens2::e", nullptr, 0), nullptr);
}

// A subcommand mapped back onto its own ensemble nests until the limit stops
// it; every record of the unwound calls is freed with the interpreter, which
// the leak checker of the sanitizer build verifies.
TEST(Ensemble, SelfMappedSubcommandUnwindsWithoutLeaking) {
    TestInterp interp;
    // Words are substituted from left to right, so catch has already stored the message and the
    // error code by the time they are read. The leading 1 in the expected list is the code for an
    // error.
    ASSERT_EQ(Rux_Eval(interp, "namespace ensemble create -command ::e -map {a {e a}}\n"
                               "list [catch {e a} msg] $msg $::errorCode"),
              RUX_OK);
    EXPECT_EQ(interp.Result(),
              "1 {too many nested evaluations (infinite loop?)} {RUX LIMIT STACK}");
}

// ------------------------------------------------ ensembles that compile

constexpr int kCompileFlag = 4;

// Evaluates the script; the result, or "error: " and the message.
std::string EvalText(TestInterp &interp, const std::string &script) {
    int code = Rux_Eval(interp, script.c_str());
    // Every code other than RUX_OK gets the prefix, so an error text cannot be mistaken for a
    // proper result.
    return (code == RUX_OK ? "" : "error: ") + interp.Result();
}

// Whether procedure p's body compiled the call inline: the listing names the
// store of the variable and invokes nothing.
std::string Compiled(TestInterp &interp) {
    // The listing shows the code p has now, so callers run p first and ask afterwards.
    std::string listing = EvalText(interp, "::rux::unsupported::disassemble proc p");
    // Both conditions are needed. In "set w s; e $w x 5" the first command already stores a
    // variable inline, and only the invoke instruction shows that the ensemble was called. A body
    // without any store also counts as "invoked", as does a listing that failed.
    bool inlined = listing.find("storeScalar1") != std::string::npos &&
                   listing.find("invokeStk") == std::string::npos;
    return inlined ? "inline" : "invoked";
}

TEST(EnsembleCompile, TheFlagInstallsAndRemovesTheCompiler) {
    TestInterp interp;
    Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag);
    ASSERT_NE(token, nullptr);
    Value map("s ::set");
    ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), RUX_OK);
    // The value is 5 whether the call is compiled or invoked, so only the listing can tell the two
    // apart.
    EXPECT_EQ(EvalText(interp, "proc p {} {e s x 5}; p"), "5");
    EXPECT_EQ(Compiled(interp), "inline");

    ASSERT_EQ(Rux_SetEnsembleFlags(interp, token, 0), RUX_OK);
    // Running p again is what brings its code up to date after the flag has changed; the listing
    // is read after that.
    EXPECT_EQ(EvalText(interp, "p"), "5");
    EXPECT_EQ(Compiled(interp), "invoked");

    ASSERT_EQ(Rux_SetEnsembleFlags(interp, token, kCompileFlag), RUX_OK);
    EXPECT_EQ(EvalText(interp, "p"), "5");
    EXPECT_EQ(Compiled(interp), "inline");
}

// Compiled calls follow the configuration: code compiled for the old one is
// compiled again before it runs.
TEST(EnsembleCompile, ChangingTheMappingRecompilesCallers) {
    TestInterp interp;
    Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag);
    ASSERT_NE(token, nullptr);
    Value map("s ::set");
    ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), RUX_OK);
    EXPECT_EQ(EvalText(interp, "proc p {} {e s x 5}; p"), "5");
    EXPECT_EQ(Compiled(interp), "inline");

    Value other("s ::list");
    ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, other), RUX_OK);
    // The same words now build a list and store nothing, so the helper answers "invoked" for this
    // body by the lack of a store alone.
    EXPECT_EQ(EvalText(interp, "p"), "x 5");
    EXPECT_EQ(Compiled(interp), "invoked");

    ASSERT_EQ(EvalText(interp, "namespace ensemble configure e -map {s ::set}"), "");
    EXPECT_EQ(EvalText(interp, "p"), "5");
    EXPECT_EQ(Compiled(interp), "inline");
    ASSERT_EQ(EvalText(interp, "namespace ensemble configure e -subcommands {t}"), "");
    // The subcommand list now admits only "t", so a call that was inline a moment ago has to fail
    // with the ensemble's own message.
    EXPECT_EQ(EvalText(interp, "catch p m; set m"),
              "unknown subcommand \"s\": must be t");
}

TEST(EnsembleCompile, AHostsOwnCompilerSurvivesTheFlag) {
    TestInterp interp;
    Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, 0);
    ASSERT_NE(token, nullptr);
    // Put in place directly, as an embedding program would do. Setting the flag must not replace
    // this compiler, and clearing the flag must not remove it.
    token->compileProc = RuxCompileNoOp;
    ASSERT_EQ(Rux_SetEnsembleFlags(interp, token, kCompileFlag), RUX_OK);
    EXPECT_EQ(token->compileProc, RuxCompileNoOp);
    ASSERT_EQ(Rux_SetEnsembleFlags(interp, token, 0), RUX_OK);
    EXPECT_EQ(token->compileProc, RuxCompileNoOp);
}

// Each case configures ::e (created with the compile and prefix flags),
// then compiles p and runs it: the result is always the invoked command's.
TEST(EnsembleCompile, OnlyWhatIsSettledAtCompileTimeIsCompiled) {
    struct Case {
        const char *configure; // options of namespace ensemble configure
        const char *body;      // the body of p
        const char *result;
        const char *shape;
    };
    // A unique prefix such as "si" is settled early, while "s" fits both set and size and is left
    // for the call to report. An exact "ab" is compiled when it stands before "abc" and "abd" in
    // the list, and invoked when it comes after them. With -parameters {v} one word precedes the
    // subcommand, so "e x s 5" sets x to 5. Targets that store nothing themselves are wrapped in
    // "set x [...]", which supplies the store the listing check looks for.
    const Case cases[] = {
        {"-map {s ::set}", "e s x 5", "5", "inline"},
        {"-map {set ::set size ::set}", "e si x 5", "5", "inline"},
        {"-map {set ::set size ::set}", "e se x 5", "5", "inline"},
        {"-map {set ::set size ::set}", "e s x 5",
         "error: unknown or ambiguous subcommand \"s\": must be set, or size", "invoked"},
        {"-map {set ::set} -prefixes 0", "e se x 5",
         "error: unknown subcommand \"se\": must be set", "invoked"},
        {"-map {set ::set} -prefixes 0", "e set x 5", "5", "inline"},
        {"-map {abc ::set abd ::set ab ::set} -subcommands {abc abd ab}", "e ab x 5", "5",
         "invoked"},
        {"-map {abc ::set abd ::set ab ::set} -subcommands {ab abc abd}", "e ab x 5", "5",
         "inline"},
        {"-map {abc ::set xyz ::list} -subcommands {abc}", "e ab x 5", "5", "inline"},
        {"-map {s ::set} -parameters {v}", "e x s 5", "5", "invoked"},
        {"-map {s {::set y}}", "e s 5; set y", "5", "inline"},
        {"-map {s ::nosuch}", "e s x 5", "error: invalid command name \"::nosuch\"", "invoked"},
        {"-map {s ::list}", "set x [e s 5]", "5", "inline"},
        {"-map {s ::concat}", "set x [e s 5]", "5", "invoked"},
        {"-map {s ::set}", "set w s; e $w x 5", "5", "invoked"},
        {"-map {s ::set}", "e", "error: wrong # args: should be \"e subcommand ?arg ...?\"",
         "invoked"},
    };
    for (const Case &c : cases) {
        // A new interpreter for every row keeps one configuration, and one p, from reaching the
        // next.
        TestInterp interp;
        Rux_Command *token =
            Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag | RUX_ENSEMBLE_PREFIX);
        ASSERT_NE(token, nullptr);
        ASSERT_EQ(EvalText(interp, std::string("namespace ensemble configure e ") + c.configure), "")
            << c.configure;
        // Comes before the shape check because it defines, compiles and runs p; a row that expects
        // an error still leaves compiled code to list.
        EXPECT_EQ(EvalText(interp, std::string("proc p {} {") + c.body + "}; p"), c.result)
            << c.configure << " / " << c.body;
        EXPECT_EQ(Compiled(interp), c.shape) << c.configure << " / " << c.body;
    }
}

TEST(EnsembleCompile, ATracedOrSuppressedTargetIsInvoked) {
    const char *setups[] = {
        "proc cb args {}; trace add execution ::set enter cb",
    };
    for (const char *setup : setups) {
        TestInterp interp;
        Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag);
        ASSERT_NE(token, nullptr);
        Value map("s ::set");
        ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), RUX_OK);
        // p is defined first but runs only after the trace has been added, so the trace is already
        // there when the body is compiled.
        EXPECT_EQ(EvalText(interp, std::string("proc p {} {e s x 5}; ") + setup + "; p"), "5");
        EXPECT_EQ(Compiled(interp), "invoked") << setup;
    }
}

TEST(EnsembleCompile, ATargetInANamespaceWithoutInlineCompilingIsInvoked) {
    TestInterp interp;
    ASSERT_EQ(EvalText(interp, "namespace eval ::tgt {}"), "");
    Rux_Command *setPtr = Rux_FindCommand(interp, "::set", nullptr, 0);
    Rux_Command *copyPtr =
        Rux_CreateObjCommand(interp, "::tgt::set", Rux_SetObjCmd, nullptr, nullptr);
    ASSERT_NE(copyPtr, nullptr);
    // With the compiler of the real set the copy compiles just as well, so the namespace is the
    // only thing that can make the difference below.
    copyPtr->compileProc = setPtr->compileProc;
    Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag);
    ASSERT_NE(token, nullptr);
    Value map("s ::tgt::set");
    ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), RUX_OK);
    EXPECT_EQ(EvalText(interp, "proc p {} {e s x 5}; p"), "5");
    // The control: without the flag on the namespace this target is compiled inline.
    EXPECT_EQ(Compiled(interp), "inline");

    // The public handle is cast to the internal structure to reach its flags.
    auto *nsPtr = reinterpret_cast<Namespace *>(Rux_FindNamespace(interp, "::tgt", nullptr, 0));
    ASSERT_NE(nsPtr, nullptr);
    nsPtr->flags |= NS_NO_INLINE_COMPILE;
    // p is defined anew, so its body is compiled with the namespace flag in place; the value 6
    // shows that the new body ran.
    EXPECT_EQ(EvalText(interp, "proc p {} {e s x 6}; p"), "6");
    EXPECT_EQ(Compiled(interp), "invoked");
}

TEST(EnsembleCompile, ASafeInterpreterKeepsMultiWordMappingsInvoked) {
    TestInterp interp;
    Rux_Command *token = Rux_CreateEnsemble(interp, "::e", nullptr, kCompileFlag);
    ASSERT_NE(token, nullptr);
    // One ensemble holds both kinds of mapping, two words for "s" and one for "t", so the
    // different outcomes below depend on the mapping alone.
    Value map("s {::set y} t ::set");
    ASSERT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), RUX_OK);
    // Only the flag matters here; what a safe interpreter hides does not.
    RuxAsInterp(interp)->flags |= INTERP_IS_SAFE;
    EXPECT_EQ(EvalText(interp, "proc p {} {e s 5}; p"), "5");
    EXPECT_EQ(Compiled(interp), "invoked");
    EXPECT_EQ(EvalText(interp, "proc p {} {e t x 5}; p"), "5");
    EXPECT_EQ(Compiled(interp), "inline");
}

} // namespace
