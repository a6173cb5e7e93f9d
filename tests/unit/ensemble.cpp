// ensemble.cpp - the errors of the ensemble interface: configuring a command
// that is no ensemble, and a mapping whose target is not fully qualified.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TestInterp;
using testsupport::Value;

TEST(Ensemble, ConfigurationErrorsCarryTheirCodes) {
    TestInterp interp;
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
    const Case cases[] = {
        {"a ::set", RUX_OK, "", ""},
        {"a set", RUX_ERROR, "ensemble target is not a fully-qualified command",
         "RUX ENSEMBLE UNQUALIFIED_TARGET"},
        {"a {} b ::set", RUX_ERROR, "ensemble target is not a fully-qualified command",
         "RUX ENSEMBLE UNQUALIFIED_TARGET"},
    };
    for (const Case &c : cases) {
        Rux_ResetResult(interp);
        Value map(c.map);
        EXPECT_EQ(Rux_SetEnsembleMappingDict(interp, token, map), c.code) << c.map;
        EXPECT_EQ(interp.Result(), c.result) << c.map;
        if (c.code == RUX_ERROR) {
            EXPECT_EQ(interp.ErrorCode(), c.errorCode) << c.map;
        }
    }
}

void DeletesItsNamespace(Rux_ClientData clientData) {
    Rux_DeleteNamespace(static_cast<Rux_Namespace *>(clientData));
}

int Nothing(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

// The command an ensemble replaces may take the ensemble's namespace with it:
// then no ensemble is made and the namespace is gone.
TEST(Ensemble, ReplacingACommandThatDeletesTheNamespaceMakesNoEnsemble) {
    TestInterp interp;
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::ens2", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    ASSERT_NE(Rux_CreateObjCommand(interp, "::ens2::e", Nothing, nsPtr, DeletesItsNamespace),
              nullptr);
    EXPECT_EQ(Rux_CreateEnsemble(interp, "e", nsPtr, 0), nullptr);
    EXPECT_EQ(Rux_FindNamespace(interp, "::ens2", nullptr, 0), nullptr);
    EXPECT_EQ(Rux_FindCommand(interp, "::ens2::e", nullptr, 0), nullptr);
}

// A subcommand mapped back onto its own ensemble nests until the limit stops
// it; every record of the unwound calls is freed with the interpreter, which
// the leak checker of the sanitizer build verifies.
TEST(Ensemble, SelfMappedSubcommandUnwindsWithoutLeaking) {
    TestInterp interp;
    ASSERT_EQ(Rux_Eval(interp, "namespace ensemble create -command ::e -map {a {e a}}\n"
                               "list [catch {e a} msg] $msg $::errorCode"),
              RUX_OK);
    EXPECT_EQ(interp.Result(),
              "1 {too many nested evaluations (infinite loop?)} {RUX LIMIT STACK}");
}

} // namespace
