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

} // namespace
