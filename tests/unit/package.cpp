// package.cpp - the package calls of the C interface: provide and require
// with client data, present without loading, the binding check extensions
// make, and the build-configuration registry.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

// Drives the package calls through a live interpreter and checks both what they return and what
// they leave in the interpreter. SetUp creates a new interpreter before each test and TearDown
// deletes it, so a package or configuration table set up by one test does not reach the next. Some
// steps go in through the C calls and others as scripts through Eval, and both meet in the same
// package records. The interpreter's result is shared by all these calls, so a message has to be
// read before the next call replaces it.
class Package : public ::testing::Test {
  protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }
    // A wrong completion code is recorded but does not stop the test. When RUX_ERROR is expected,
    // the returned text is the error message, so one call checks both.
    std::string Eval(const char *script, int expected = RUX_OK) {
        EXPECT_EQ(Rux_Eval(interp, script), expected) << script;
        return Text(Rux_GetObjResult(interp));
    }
    // Returns a copy, which stays valid when a later call replaces the interpreter's result.
    std::string Result() { return Rux_GetStringResult(interp); }
    Rux_Interp *interp = nullptr;
};

// Only its address is used, as client data that can be recognised when it comes back.
int marker;

TEST_F(Package, RuxIsProvidedWithTheTableTheInterpreterPointsTo) {
    void *clientData = nullptr;
    const char *version = Rux_PkgRequireEx(interp, "Rux", "8.6", 0, &clientData);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "8.6.0");
    EXPECT_EQ(clientData, static_cast<const void *>(I(interp)->functionTable));
    // Without this check two null pointers would satisfy the comparison above.
    EXPECT_NE(clientData, nullptr);
}

TEST_F(Package, ProvideThenRequireHandsBackClientData) {
    ASSERT_EQ(Rux_PkgProvideEx(interp, "cpkg", "1.2", &marker), RUX_OK);
    void *clientData = nullptr;
    // The request "1" is met by 1.2, and the reply is the version provided, not the one asked for.
    EXPECT_STREQ(Rux_PkgRequireEx(interp, "cpkg", "1", 0, &clientData), "1.2");
    EXPECT_EQ(clientData, &marker);
    // Providing the same version again without client data keeps it.
    ASSERT_EQ(Rux_PkgProvideEx(interp, "cpkg", "1.2.0", nullptr), RUX_OK);
    // Cleared so that the pointer checked below must come from the second require.
    clientData = nullptr;
    // A null version accepts whatever is there. The answer is still "1.2", so providing the equal
    // version 1.2.0 did not replace the first spelling.
    EXPECT_STREQ(Rux_PkgRequireEx(interp, "cpkg", nullptr, 0, &clientData), "1.2");
    EXPECT_EQ(clientData, &marker);
}

TEST_F(Package, AFailedRequireLeavesTheOutPointerAlone) {
    // Preset to a non-null address, so that a failed call writing null would be noticed.
    void *clientData = &marker;
    EXPECT_EQ(Rux_PkgRequireEx(interp, "nosuch", "1.0", 0, &clientData), nullptr);
    EXPECT_EQ(clientData, &marker);
    EXPECT_EQ(Result(), "can't find package nosuch 1.0");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX PACKAGE UNFOUND");
}

TEST_F(Package, ExactRequireChecksTheVersionFirst) {
    // The trailing dot makes this no version number, and that is reported instead of a conflict
    // with 8.6.0.
    EXPECT_EQ(Rux_PkgRequire(interp, "Rux", "8.6.", 1), nullptr);
    EXPECT_EQ(Result(), "expected version number but got \"8.6.\"");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX VALUE VERSION");
    EXPECT_EQ(Rux_PkgRequire(interp, "Rux", "8.5", 1), nullptr);
    EXPECT_EQ(Result(), "version conflict for package \"Rux\": have 8.6.0, need exactly 8.5");
    // A missing part counts as zero, so exactly 8.6 is met by 8.6.0.
    EXPECT_STREQ(Rux_PkgRequire(interp, "Rux", "8.6", 1), "8.6.0");
}

TEST_F(Package, RequireLoadsThroughIfNeededScripts) {
    // The script has to provide the package itself; the require runs it and then finds 2.1, which
    // meets "2".
    Eval("package ifneeded loaded 2.1 {package provide loaded 2.1}");
    EXPECT_STREQ(Rux_PkgRequire(interp, "loaded", "2", 0), "2.1");
}

TEST_F(Package, RequireProcSetsTheResult) {
    Eval("package provide procpkg 3.4");
    Rux_Obj *reqs[] = {Rux_NewStringObj("1-2", -1), Rux_NewStringObj("3", -1)};
    for (Rux_Obj *reqPtr : reqs) {
        // The test holds its own reference to each object, because both calls below use them and
        // they must live until the release at the end.
        Rux_IncrRefCount(reqPtr);
    }
    // Requirements are alternatives: 3.4 lies outside 1-2 but meets 3, so the call succeeds.
    EXPECT_EQ(Rux_PkgRequireProc(interp, "procpkg", 2, reqs, nullptr), RUX_OK);
    EXPECT_EQ(Result(), "3.4");
    // A count of one leaves only the range 1-2 in play, and 3.4 fails it.
    EXPECT_EQ(Rux_PkgRequireProc(interp, "procpkg", 1, reqs, nullptr), RUX_ERROR);
    EXPECT_EQ(Result(), "version conflict for package \"procpkg\": have 3.4, need 1-2");
    for (Rux_Obj *reqPtr : reqs) {
        Rux_DecrRefCount(reqPtr);
    }
}

TEST_F(Package, PresentNeverLoads) {
    // The script would set ::ran if it were run, which the last check of this test looks for.
    Eval("package ifneeded avail 1.0 {set ::ran 1; package provide avail 1.0}");
    EXPECT_EQ(Rux_PkgPresent(interp, "avail", nullptr, 0), nullptr);
    EXPECT_EQ(Result(), "package avail is not present");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP PACKAGE avail");
    EXPECT_EQ(Rux_PkgPresent(interp, "avail", "1.0", 0), nullptr);
    EXPECT_EQ(Result(), "package avail 1.0 is not present");
    EXPECT_EQ(Eval("info exists ::ran"), "0");
}

TEST_F(Package, PresentConflictIsALookupError) {
    Rux_PkgProvide(interp, "have", "1.0");
    // The package is provided without client data, so the preset address must be overwritten with
    // null. A successful call writes the out pointer even when there is nothing to hand back,
    // unlike a failed require.
    void *clientData = &marker;
    EXPECT_STREQ(Rux_PkgPresentEx(interp, "have", "1", 0, &clientData), "1.0");
    EXPECT_EQ(clientData, nullptr);
    EXPECT_EQ(Rux_PkgPresent(interp, "have", "2", 0), nullptr);
    EXPECT_EQ(Result(), "version conflict for package \"have\": have 1.0, need 2");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP PACKAGE have");
}

TEST_F(Package, AVersionProvidedUncheckedFailsCleanly) {
    ASSERT_EQ(Rux_PkgProvide(interp, "odd", "x.y"), RUX_OK);
    // No version is asked for, so "x.y" never has to be compared.
    EXPECT_STREQ(Rux_PkgRequire(interp, "odd", nullptr, 0), "x.y");
    EXPECT_EQ(Rux_PkgRequire(interp, "odd", "1", 0), nullptr);
    EXPECT_EQ(Result(), "version conflict for package \"odd\": have x.y, need 1");
    // Providing again compares the new version with the stored one, and the error names the stored
    // "x.y", not the valid "1.0".
    EXPECT_EQ(Rux_PkgProvide(interp, "odd", "1.0"), RUX_ERROR);
    EXPECT_EQ(Result(), "expected version number but got \"x.y\"");
}

TEST_F(Package, ConflictingProvide) {
    ASSERT_EQ(Rux_PkgProvide(interp, "twice", "1.0"), RUX_OK);
    EXPECT_EQ(Rux_PkgProvide(interp, "twice", "1.1"), RUX_ERROR);
    EXPECT_EQ(Result(), "conflicting versions provided for package \"twice\": 1.0, then 1.1");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX PACKAGE VERSIONCONFLICT");
}

TEST_F(Package, StandaloneGuard) {
    // The library's shared empty string unset is what a program sees that
    // never set the library up.
    char *saved = ruxEmptyStringRep;
    ruxEmptyStringRep = nullptr;
    const char *version = Rux_PkgRequireEx(interp, "Rux", "8.6", 0, nullptr);
    // Read before the saved pointer goes back, since it checks that the failing call itself
    // pointed the variable at the empty string.
    const bool restored = ruxEmptyStringRep == &ruxEmptyString;
    // The variable is global to the process, so it is put back before any check runs and before
    // other tests use the library.
    ruxEmptyStringRep = saved;
    EXPECT_EQ(version, nullptr);
    EXPECT_TRUE(restored);
    EXPECT_EQ(Result(), "Cannot load package \"Rux\" in standalone executable: This package is "
                        "not compiled with stub support");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX PACKAGE UNSTUBBED");
}

struct StubsCase {
    const char *version;
    int exact;
    const char *expected; // null: fails with message
    const char *message;
};
// The wording tells two failures apart. With exact set, 8.5 and 8 would be met by 8.6.0 if
// exactness were not asked for, so the message says "need exactly"; 8.6.1 is too new either way
// and gets the plain "need".
const StubsCase kStubsChecks[] = {
    {"8.6", 0, "8.6.0", nullptr},
    {"8.5", 0, "8.6.0", nullptr},
    {"8.6", 1, "8.6.0", nullptr},
    {"8.6.0", 1, "8.6.0", nullptr},
    {"8.5", 1, nullptr, "version conflict for package \"Rux\": have 8.6.0, need exactly 8.5"},
    {"8.6.1", 1, nullptr, "version conflict for package \"Rux\": have 8.6.0, need 8.6.1"},
    {"8", 1, nullptr, "version conflict for package \"Rux\": have 8.6.0, need exactly 8"},
    {"9.0", 0, nullptr, "version conflict for package \"Rux\": have 8.6.0, need 9.0"},
};

TEST_F(Package, InitStubsCheck) {
    for (const StubsCase &c : kStubsChecks) {
        const char *version = Rux_PkgInitStubsCheck(interp, c.version, c.exact);
        if (c.expected != nullptr) {
            EXPECT_STREQ(version, c.expected) << c.version << " " << c.exact;
        } else {
            EXPECT_EQ(version, nullptr) << c.version << " " << c.exact;
            // The message is compared only in this branch, because it is null in the rows that
            // succeed.
            EXPECT_EQ(Result(), c.message) << c.version << " " << c.exact;
        }
    }
}

TEST_F(Package, AScriptReplacingItsOwnEntryWhileLoading) {
    // The record and strings being loaded are freed and made again under it.
    Rux_Interp *child = Rux_CreateInterp();
    // Keeps the interpreter's memory until the matching release, which therefore has to come after
    // the deletion.
    Rux_Preserve(child);
    EXPECT_EQ(Rux_Eval(child, "package ifneeded gone 1.0 {package forget gone; "
                              "package ifneeded gone 1.0 x; package provide gone 1.0}\n"
                              "package require gone"),
              RUX_OK);
    EXPECT_STREQ(Rux_GetStringResult(child), "1.0");
    Rux_DeleteInterp(child);
    Rux_Release(child);
}

// ------------------------------------------------ configuration registry

const Rux_ConfigEntry kEntries[] = {
    {"plain", "value"},
    {"latin", "caf\xe9"},
    {"empty", ""},
    {nullptr, nullptr},
};
// The empty key ends the table just as the null key ends kEntries, so "after" is not reached.
// "plain" repeats a key of kEntries to show a replacement.
const Rux_ConfigEntry kMore[] = {
    {"plain", "replaced"},
    {"extra", "1"},
    {"", "not stored"},
    {"after", "not stored"},
};
const Rux_ConfigEntry kNone[] = {{"", "x"}, {"after", "y"}};

TEST_F(Package, RegisterConfigConvertsValues) {
    Rux_RegisterConfig(interp, "cfgtest", kEntries, "iso8859-1");
    EXPECT_EQ(Eval("::cfgtest::pkgconfig list"), "plain latin empty");
    // The single byte e9 of ISO 8859-1 becomes the two UTF-8 bytes c3 a9.
    EXPECT_EQ(Eval("::cfgtest::pkgconfig get latin"), "caf\xc3\xa9");
    EXPECT_EQ(Eval("::cfgtest::pkgconfig get empty"), "");
}

TEST_F(Package, RegisterConfigAgainExtends) {
    Rux_RegisterConfig(interp, "cfgtest", kEntries, "iso8859-1");
    Rux_RegisterConfig(interp, "cfgtest", kMore, "utf-8");
    // A replaced key keeps its place and a new one goes to the end.
    EXPECT_EQ(Eval("::cfgtest::pkgconfig list"), "plain latin empty extra");
    EXPECT_EQ(Eval("::cfgtest::pkgconfig get plain"), "replaced");
    EXPECT_EQ(Eval("::cfgtest::pkgconfig get after", RUX_ERROR), "key not known");
}

TEST_F(Package, RegisterConfigUnknownEncoding) {
    Rux_RegisterConfig(interp, "nocfg", kEntries, "no-such-encoding");
    // The command exists although the encoding is unknown; the failure shows only when a
    // subcommand is used.
    EXPECT_EQ(Eval("::nocfg::pkgconfig list", RUX_ERROR), "package not known");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX FATAL PKGCFG_BASE nocfg");
    // Checked before the subcommand's words.
    EXPECT_EQ(Eval("::nocfg::pkgconfig get", RUX_ERROR), "package not known");
    EXPECT_EQ(Eval("::nocfg::pkgconfig list extra", RUX_ERROR), "package not known");
    EXPECT_EQ(Eval("::nocfg::pkgconfig", RUX_ERROR),
              "wrong # args: should be \"::nocfg::pkgconfig subcommand ?arg?\"");
}

TEST_F(Package, RegisterConfigEmptyTable) {
    Rux_RegisterConfig(interp, "emptycfg", kNone, "utf-8");
    EXPECT_EQ(Eval("::emptycfg::pkgconfig list"), "");
    // The package is known here, only without keys, so the message differs from that of an unknown
    // encoding.
    EXPECT_EQ(Eval("::emptycfg::pkgconfig get after", RUX_ERROR), "key not known");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP CONFIG after");
}

TEST_F(Package, DeletingTheCommandForgetsThePackage) {
    Rux_RegisterConfig(interp, "cfgtest", kEntries, "utf-8");
    // Moving the command out first lets it outlive its namespace, and it still finds its data.
    Eval("rename ::cfgtest::pkgconfig ::keep; namespace delete ::cfgtest");
    EXPECT_EQ(Eval("::keep get plain"), "value");
    // Renaming to the empty name deletes the command. The next registration then starts afresh, so
    // "latin" and "empty" are missing from its list.
    Eval("rename ::keep {}");
    Rux_RegisterConfig(interp, "cfgtest", kMore, "utf-8");
    EXPECT_EQ(Eval("::cfgtest::pkgconfig list"), "plain extra");
}

TEST_F(Package, TheCoreRegistersRux) {
    // Pins the number of keys, so adding or removing one means changing this count.
    EXPECT_EQ(Eval("llength [::rux::pkgconfig list]"), "18");
    EXPECT_EQ(Eval("::rux::pkgconfig get 64bit"), "1");
}

} // namespace
