// env.cpp - the env array against the C environment: writes reach getenv,
// the environment's changes reach the array, and traces on env survive the
// array subcommands.
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

using namespace testsupport;

namespace {

// Each test gets a fresh interpreter, while the process environment is shared by the whole test
// run. The entries made here therefore carry the RUXENV_ prefix and are removed again: a leftover
// would show up in the tests that list RUXENV_*.
class Env : public ::testing::Test {
  protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }
    // A wrong completion code is reported along with the script, but the test goes on. The text
    // returned is the result or, for an expected RUX_ERROR, the message.
    std::string Eval(const char *script, int expected = RUX_OK) {
        EXPECT_EQ(Rux_Eval(interp, script), expected) << script;
        return Text(Rux_GetObjResult(interp));
    }
    Rux_Interp *interp = nullptr;
};

TEST_F(Env, ElementWritesAndUnsetsReachTheProcessEnvironment) {
    Eval("set env(RUXENV_FOO) bar");
    ASSERT_NE(getenv("RUXENV_FOO"), nullptr);
    EXPECT_STREQ(getenv("RUXENV_FOO"), "bar");
    Eval("set env(RUXENV_FOO) baz");
    EXPECT_STREQ(getenv("RUXENV_FOO"), "baz");
    Eval("unset env(RUXENV_FOO)");
    EXPECT_EQ(getenv("RUXENV_FOO"), nullptr);
}

TEST_F(Env, TheProcessEnvironmentReachesTheArray) {
    setenv("RUXENV_SEEN", "yes", 1);
    // setenv went straight to the C library, so the listing can show the entry only if env is
    // brought up to date when the subcommand runs.
    EXPECT_EQ(Eval("array names env RUXENV_SEEN"), "RUXENV_SEEN");
    EXPECT_EQ(Eval("set env(RUXENV_SEEN)"), "yes");
    unsetenv("RUXENV_SEEN");
    EXPECT_EQ(Eval("array names env RUXENV_SEEN"), "");
    EXPECT_EQ(Eval("set env(NOPE)", RUX_ERROR), "can't read \"env(NOPE)\": no such variable");
}

TEST_F(Env, AnEqualValueLeavesTheEntryAlone) {
    Eval("set env(RUXENV_SAME) v");
    const char *before = getenv("RUXENV_SAME");
    Eval("set env(RUXENV_SAME) v");
    // Compares addresses, not text: rewriting the entry with an equal value could move its storage
    // and leave pointers from earlier getenv calls stale.
    EXPECT_EQ(getenv("RUXENV_SAME"), before);
    Eval("unset env(RUXENV_SAME)");
}

TEST_F(Env, BadNamesAreRefusedWithoutTouchingTheEnvironment) {
    // An environment entry is split at its first "=", so a variable "a=b" set to 1 would read back
    // as "a" with the value "b=1". That is why getenv("a") is checked below.
    EXPECT_EQ(Eval("set env(a=b) 1", RUX_ERROR),
              "can't set \"env(a=b)\": bad environment variable name");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP ENV");
    EXPECT_EQ(getenv("a"), nullptr);
    EXPECT_EQ(Eval("set env() 1", RUX_ERROR), "can't set \"env()\": bad environment variable name");
}

// The counter arrives through clientData, and the null return reports no error, so the traced
// write goes ahead.
char *CountWrites(Rux_ClientData clientData, Rux_Interp *, const char *, const char *, int) {
    ++*static_cast<int *>(clientData);
    return nullptr;
}

TEST_F(Env, ArraySubcommandsKeepTheTracesOnEnv) {
    int writes = 0;
    Rux_TraceVar2(interp, "env", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_WRITE, CountWrites, &writes);
    setenv("RUXENV_NEW", "1", 1);
    Eval("array size env");
    Eval("set env(RUXENV_TRACED) x");
    // One write only: the rebuild made by "array size" takes in RUXENV_NEW without firing the
    // trace, and the script's own set fires it once. A count of 0 would mean the trace was lost
    // with the rebuild.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(Eval("set env(RUXENV_NEW)"), "1");
    Eval("unset env(RUXENV_TRACED)");
    unsetenv("RUXENV_NEW");
    // The trace holds the address of a local variable, so it has to go before the body returns;
    // TearDown deletes the interpreter only after that.
    Rux_UntraceVar2(interp, "env", nullptr, RUX_GLOBAL_ONLY | RUX_VTRACE_WRITE, CountWrites,
                    &writes);
}

// Bringing the array up to date unsets the elements whose entries went away;
// their unset traces may unset or rebuild env meanwhile.
TEST_F(Env, TracesOfStaleElementsMayUnsetTheArray) {
    setenv("RUXENV_STALE", "1", 1);
    Eval("set env(RUXENV_STALE)");
    Eval("trace add variable env(RUXENV_STALE) unset {unset ::env ;#}");
    unsetenv("RUXENV_STALE");
    setenv("RUXENV_FRESH", "2", 1);
    // One entry has gone and another has appeared, so this update has both to unset and to add.
    // The unset trace removes the whole array in the middle of it, and the new name must still be
    // listed.
    EXPECT_EQ(Eval("array names env RUXENV_*"), "RUXENV_FRESH");
    // The array is no longer a mirror: it went with the unset.
    Eval("set env(RUXENV_FRESH) 3");
    EXPECT_STREQ(getenv("RUXENV_FRESH"), "2");
    unsetenv("RUXENV_FRESH");

    // Makes env a mirror of the environment again for the second round, where the trace removes
    // elements but leaves the array itself standing.
    RuxSetupEnv(interp);
    setenv("RUXENV_STALE", "1", 1);
    Eval("set ::env(RUXENV_STALE)");
    Eval("trace add variable env(RUXENV_STALE) unset {array unset ::env RUXENV_* ;#}");
    unsetenv("RUXENV_STALE");
    EXPECT_EQ(Eval("list [array names env RUXENV_*] [array exists env]"), "{} 1");
}

TEST_F(Env, PutEnvTakesAssignmentsWithAName) {
    Rux_PutEnv("RUXENV_PUT=a=b");
    EXPECT_STREQ(getenv("RUXENV_PUT"), "a=b");
    // None of these three has a usable name: the first is empty, the second has no "=", and the
    // third is null. Each must be ignored without a crash.
    Rux_PutEnv("=x");
    Rux_PutEnv("RUXENV_NOEQ");
    Rux_PutEnv(nullptr);
    EXPECT_EQ(getenv("RUXENV_NOEQ"), nullptr);
    Rux_DString ds;
    // The value may live in the buffer of ds, so it is compared before ds is freed.
    EXPECT_STREQ(RuxGetEnv("RUXENV_PUT", &ds), "a=b");
    Rux_DStringFree(&ds);
    RuxUnsetEnv("RUXENV_PUT");
    EXPECT_EQ(RuxGetEnv("RUXENV_PUT", &ds), nullptr);
}

TEST_F(Env, UnsettingTheWholeArrayLeavesTheEnvironment) {
    Eval("set env(RUXENV_KEEP) k");
    Eval("unset env");
    // Unsetting one element removes its entry, but unsetting the whole array does not, so the
    // cleanup has to call unsetenv directly.
    EXPECT_STREQ(getenv("RUXENV_KEEP"), "k");
    unsetenv("RUXENV_KEEP");
}

// An entry is found by its whole name, whatever bytes stand around it, under
// a UTF-8 system encoding (where plain entries are compared unconverted) as
// under any other.
TEST_F(Env, TheArrayIsRebuiltFromEveryEntryUnderEitherEncoding) {
    // Split at the first "=", converted when not plain ASCII.
    setenv("RUXENV_EQ", "a=b=", 1);
    setenv("RUXENV_NONE", "", 1);
    setenv("RUXENV_\xc3\xa9", "x\xc3\xa9", 1);
    // The system encoding belongs to the process, not to the interpreter. Its name is copied here
    // and put back at the end so that later tests are not affected.
    std::string original = Rux_GetEncodingName(nullptr);
    for (const char *encoding : {"utf-8", "iso8859-1"}) {
        ASSERT_EQ(Rux_SetSystemEncoding(nullptr, encoding), RUX_OK);
        Rux_DString nameDs;
        Rux_DString valueDs;
        // The expected text depends on the encoding of this pass: the bytes c3 a9 are one
        // character in UTF-8 but two in ISO 8859-1. The copies in std::string let both buffers be
        // freed at once.
        std::string name = Rux_ExternalToUtfDString(nullptr, "RUXENV_\xc3\xa9", -1, &nameDs);
        std::string value = Rux_ExternalToUtfDString(nullptr, "x\xc3\xa9", -1, &valueDs);
        Rux_DStringFree(&nameDs);
        Rux_DStringFree(&valueDs);
        EXPECT_EQ(Eval("lsort [array names env RUXENV_*]"),
                  "RUXENV_EQ RUXENV_NONE " + name) << encoding;
        // The values as the rebuild stored them, read past the trace that
        // would fetch them from the environment again.
        Rux_Var *arrayPtr;
        Rux_Var *varPtr =
            RuxLookupVar(interp, "env", nullptr, RUX_GLOBAL_ONLY, "read", 0, 0, &arrayPtr);
        ASSERT_NE(varPtr, nullptr);
        std::string stored;
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            std::string key = Text(RuxVarHashGetKey(elPtr));
            // The scalar check comes before value.objPtr is read, as an element without a value
            // has no object there. The ";" put after each value marks its end, so "RUXENV_NONE=;"
            // matches only an empty value.
            if (key.rfind("RUXENV_", 0) == 0 && RuxIsVarScalar(elPtr)) {
                stored += key + "=" + Text(elPtr->value.objPtr) + ";";
            }
        }
        EXPECT_NE(stored.find("RUXENV_EQ=a=b=;"), std::string::npos) << encoding << stored;
        EXPECT_NE(stored.find("RUXENV_NONE=;"), std::string::npos) << encoding << stored;
        EXPECT_NE(stored.find(name + "=" + value + ";"), std::string::npos) << encoding << stored;
    }
    ASSERT_EQ(Rux_SetSystemEncoding(nullptr, original.c_str()), RUX_OK);
    unsetenv("RUXENV_EQ");
    unsetenv("RUXENV_NONE");
    unsetenv("RUXENV_\xc3\xa9");
}

TEST_F(Env, LookupsMatchTheWholeNameUnderEitherEncoding) {
    struct Case {
        const char *name;
        const char *value; // null: absent
    };
    // The absent names are near misses of those present: RUXENV_ is a prefix of them, RUXENV_ABC
    // extends RUXENV_AB, and "\xc3" alone is half of a two-byte character. A comparison that stops
    // too early would find them.
    const Case kCases[] = {
        {"RUXENV_A", "1"},         {"RUXENV_AB", "2"},      {"RUXENV_\xc3\xa9", "3"},
        {"RUXENV_V", "x\xc3\xa9"}, {"RUXENV_", nullptr},    {"RUXENV_ABC", nullptr},
        {"RUXENV_\xc3", nullptr},  {"RUXENV_\xc3\xa9X", nullptr},
    };
    for (const Case &c : kCases) {
        if (c.value != nullptr) {
            setenv(c.name, c.value, 1);
        }
    }
    std::string original = Rux_GetEncodingName(nullptr);
    for (const char *encoding : {"utf-8", "iso8859-1"}) {
        ASSERT_EQ(Rux_SetSystemEncoding(nullptr, encoding), RUX_OK);
        for (const Case &c : kCases) {
            Rux_DString ds;
            Rux_DString nameDs;
            // The table holds names as the environment's bytes, while RuxGetEnv takes UTF-8, so
            // each name is converted under the encoding of this pass.
            const char *name = Rux_ExternalToUtfDString(nullptr, c.name, -1, &nameDs);
            const char *value = RuxGetEnv(name, &ds);
            if (c.value == nullptr) {
                EXPECT_EQ(value, nullptr) << encoding << " " << c.name;
            } else {
                Rux_DString expected;
                ASSERT_NE(value, nullptr) << encoding << " " << c.name;
                EXPECT_STREQ(value, Rux_ExternalToUtfDString(nullptr, c.value, -1, &expected))
                    << encoding << " " << c.name;
                Rux_DStringFree(&expected);
                Rux_DStringFree(&ds);
            }
            Rux_DStringFree(&nameDs);
        }
    }
    ASSERT_EQ(Rux_SetSystemEncoding(nullptr, original.c_str()), RUX_OK);
    for (const Case &c : kCases) {
        unsetenv(c.name);
    }
}

} // namespace
