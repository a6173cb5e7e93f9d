// saro.cpp - the connectivity core from C: its entry point, the table it
// hands out as package saro's client data, the tokenizer and state classes
// through that table, and the drivers' binding to it.
//
// The package's objects and the drivers' binding are linked in with the
// stub library, which Saro_Init binds to the static core of this program.
#include "saro.h"
#include "support.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Function pointers of different signatures become one object pointer type, so EXPECT_EQ can
// compare a slot with its function and print both as plain addresses.
template <typename F> const void *Address(F *function) {
    return reinterpret_cast<const void *>(function);
}

// Pins the binary layout, because a driver built separately finds each slot by its offset. The
// numbers hold for 8-byte pointers.
TEST(SaroTable, HeadAndSlots) {
    unsigned int magic;
    // Copied from the first bytes of the table rather than read through a member, so the check
    // also fixes the magic number at offset 0.
    memcpy(&magic, &saroStubs, sizeof(magic));
    EXPECT_EQ(magic, 0xFCA3BACFU);
    EXPECT_EQ(saroStubs.epoch, 0);
    EXPECT_EQ(saroStubs.revision, 3);
    EXPECT_EQ(saroStubs.hooks, nullptr);
    // The head as a driver reads it: three 32-bit words, then the hooks and
    // the slots at pointer boundaries.
    EXPECT_EQ(offsetof(SaroStubs, epoch), 4u);
    EXPECT_EQ(offsetof(SaroStubs, revision), 8u);
    // Three 4-byte words end at 12; pointer alignment rounds that up to 16, leaving 4 bytes of
    // padding.
    EXPECT_EQ(offsetof(SaroStubs, hooks), 16u);
    EXPECT_EQ(offsetof(SaroStubs, saro_Init), 24u);
    EXPECT_EQ(offsetof(SaroStubs, saro_TokenizeSql), 32u);
    EXPECT_EQ(offsetof(SaroStubs, saro_MapSqlState), 40u);
    // The last slot starts at 40 and takes 8 bytes, so a slot added at the end changes this size
    // and fails here.
    EXPECT_EQ(sizeof(SaroStubs), 48u);
    EXPECT_EQ(Address(saroStubs.saro_Init), Address(&Saro_Init));
    EXPECT_EQ(Address(saroStubs.saro_TokenizeSql), Address(&Saro_TokenizeSql));
    EXPECT_EQ(Address(saroStubs.saro_MapSqlState), Address(&Saro_MapSqlState));
}

// The second round runs Saro_Init on an interpreter that already holds the package and its
// commands; it must succeed again and hand out the same table.
TEST(SaroInit, ProvidesThePackageWithItsTableAndLoadsAgain) {
    TestInterp interp;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Saro_Init(interp), RUX_OK) << interp.Result();
        void *clientData = nullptr;
        EXPECT_STREQ(Rux_PkgRequireEx(interp, "saro", "1.0.0", 0, &clientData), "1.0.0");
        EXPECT_EQ(clientData, &saroStubs);
        EXPECT_EQ(Rux_Eval(interp, "::saro::mapSqlState 42000"), RUX_OK);
        EXPECT_EQ(interp.Result(), "SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION");
    }
    // The global pointer must equal the interpreter's own table, which shows that Saro_Init bound
    // the stub library to this core and not to a copy.
    EXPECT_EQ(ruxStubsPtr, static_cast<Rux_Interp *>(interp)->functionTable);
}

// Another version already provided fails the load, the commands made.
TEST(SaroInit, AnotherVersionProvidedFails) {
    TestInterp interp;
    ASSERT_EQ(Rux_PkgProvide(interp, "saro", "0.9"), RUX_OK);
    EXPECT_EQ(Saro_Init(interp), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "conflicting versions provided for package \"saro\": 0.9, then 1.0.0");
    // The load does not roll back: a command made before the version conflict is still there after
    // the error.
    EXPECT_NE(Rux_FindCommand(interp, "::saro::tokenize", nullptr, 0), nullptr);
}

// With every member zeroed there is no function table to call through, so the message is read
// straight from the struct's field instead of through the result calls.
TEST(SaroInit, AnInterpreterWithoutTablesFails) {
    Rux_Interp fake{};
    EXPECT_EQ(Saro_Init(&fake), RUX_ERROR);
    EXPECT_STREQ(fake.stringResult, "interpreter uses an incompatible stubs mechanism");
}

// Tokenizes through the table slot, as a driver would, and copies the list into strings. The list
// arrives with a reference count of 0, so this function takes the one reference and drops it.
std::vector<std::string> Pieces(Rux_Interp *interp, const char *sql) {
    Rux_Obj *listPtr = saroStubs.saro_TokenizeSql(interp, sql);
    EXPECT_NE(listPtr, nullptr);
    EXPECT_EQ(listPtr->refCount, 0);
    Rux_IncrRefCount(listPtr);
    int count = 0;
    Rux_Obj **elements = nullptr;
    EXPECT_EQ(Rux_ListObjGetElements(nullptr, listPtr, &count, &elements), RUX_OK);
    std::vector<std::string> pieces;
    for (int i = 0; i < count; i++) {
        pieces.push_back(Text(elements[i]));
    }
    // Dropping the only reference frees the list and its element array, so the strings must be
    // copied before this.
    Rux_DecrRefCount(listPtr);
    return pieces;
}

// The pieces of each text; joined they give the text back.
TEST(SaroTokenize, Pieces) {
    TestInterp interp;
    ASSERT_EQ(Saro_Init(interp), RUX_OK);
    struct Case {
        const char *sql;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", {}},
        {"SELECT * FROM t WHERE a = :a AND b = $b", {"SELECT * FROM t WHERE a = ", ":a", " AND b = ", "$b"}},
        {"x:a", {"x:a"}},
        {"x_:a", {"x_:a"}},
        {"x :a", {"x ", ":a"}},
        {":a:b", {":a", ":b"}},
        {":a::b", {":a", "::b"}},
        {"a::b", {"a::b"}},
        {"::a", {"::a"}},
        {":", {":"}},
        {"$ ", {"$ "}},
        {"@1x", {"@1x"}},
        {"SELECT ':a', \"$b\", [@c] FROM t", {"SELECT ':a', \"$b\", [@c] FROM t"}},
        {"a -- :x\n:y", {"a -- :x\n", ":y"}},
        {"a -- :x", {"a -- :x"}},
        {"a - :x", {"a - ", ":x"}},
        {"a /* :x */ :y", {"a /* :x */ ", ":y"}},
        {"a /*/ :x */ b", {"a /*/ :x */ b"}},
        {"/**/:a", {"/**/", ":a"}},
        {"/*", {"/*"}},
        {"/*/", {"/*/"}},
        {"a /* :x", {"a /* :x"}},
        {"a ' :x", {"a ' :x"}},
        {"a;b", {"a", ";", "b"}},
        {";;", {";", ";"}},
        {"';' /*;*/", {"';' /*;*/"}},
        {"it''s", {"it''s"}},
        {":\xc3\xa9", {":\xc3\xa9"}},
        {":a\xc3\xa9", {":a", "\xc3\xa9"}},
        {":a;:b", {":a", ";", ":b"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Pieces(interp, c.sql), c.pieces) << c.sql;
    }
}

TEST(SaroMapSqlState, Classes) {
    struct Case {
        const char *state;
        const char *name;
    };
    // The first two characters decide: "37" alone is enough, and "XX001" maps by "XX". The match
    // is case-sensitive, so "hy000" is unknown, as is text shorter than two characters.
    const Case cases[] = {
        {"42000", "SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION"},
        {"01000", "WARNING"},
        {"HY000", "GENERAL_ERROR"},
        {"00000", "UNQUALIFIED_SUCCESSFUL_COMPLETION"},
        {"XX001", "INTERNAL_ERROR"},
        {"37", "SYNTAX_ERROR_OR_ACCESS_VIOLATION"},
        {"hy000", "UNKNOWN_SQLSTATE"},
        {"ZZ000", "UNKNOWN_SQLSTATE"},
        {"0", "UNKNOWN_SQLSTATE"},
        {"", "UNKNOWN_SQLSTATE"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(saroStubs.saro_MapSqlState(c.state), c.name) << c.state;
    }
}

// A driver's binding, against a real interpreter: the table present, none,
// one without a table, and tables of another epoch or an earlier revision.
class SaroBinding : public ::testing::Test {
  protected:
    // The interpreter's stubs are bound first, with a fatal check, because the binding under test
    // works through them.
    void SetUp() override {
        ASSERT_STREQ(Rux_InitStubs(interp_, "8.6", 0), "8.6.0");
        // A mark that tells whether a failed bind left the pointer alone.
        saroStubsPtr = &mark_;
    }
    // The global pointer outlives the fixture, so it must not keep pointing at mark_.
    void TearDown() override { saroStubsPtr = nullptr; }
    TestInterp interp_;
    const SaroStubs mark_{};
};

TEST_F(SaroBinding, BindsTheTableOfPackageSaro) {
    ASSERT_EQ(Saro_Init(interp_), RUX_OK);
    // The last two arguments are the epoch and the least revision the driver accepts; the return
    // value is the version found.
    EXPECT_STREQ(SaroInitializeStubs(interp_, "1.0.0", 0, 3), "1.0.0");
    EXPECT_EQ(saroStubsPtr, &saroStubs);
    // The driver's calls go through it.
    EXPECT_STREQ(saroStubsPtr->saro_MapSqlState("08001"), "CONNECTION_EXCEPTION");
}

TEST_F(SaroBinding, Failures) {
    // Each altered table departs from the good one in a single field, so only the check under test
    // can reject it.
    static const SaroStubs revision2 = {RUX_STUB_MAGIC, 0, 2, nullptr, Saro_Init, Saro_TokenizeSql,
                                        Saro_MapSqlState};
    static const SaroStubs epoch1 = {RUX_STUB_MAGIC, 1, 3, nullptr, Saro_Init, Saro_TokenizeSql,
                                     Saro_MapSqlState};
    const std::string shortMessage =
        "Error loading saro package: package not present, incomplete or misconfigured.";
    struct Case {
        const char *what;
        const char *provided;
        const SaroStubs *table;
        const char *wanted;
        std::string message;
    };
    // In the first four cases no usable table is found, which gives the short message. The last
    // two find one and reject it, so their message names both versions; providing 1.0.1 against a
    // request for 1.0.0 shows which is which.
    const Case cases[] = {
        {"missing", nullptr, nullptr, "1.0.0", shortMessage},
        {"no table", "1.0.0", nullptr, "1.0.0", shortMessage},
        {"too old", "1.0.0", &saroStubs, "1.1", shortMessage},
        {"other major", "1.0.0", &saroStubs, "2.0", shortMessage},
        {"revision 2", "1.0.0", &revision2, "1.0.0",
         "Error loading saro package (requested version \"1.0.0\", loaded version \"1.0.0\"): "
         "Stubs table provides too early a revision"},
        {"epoch 1", "1.0.1", &epoch1, "1.0.0",
         "Error loading saro package (requested version \"1.0.0\", loaded version \"1.0.1\"): "
         "mismatched epoch number"},
    };
    for (const Case &c : cases) {
        // Each case needs a new interpreter, since providing a second version of saro in the same
        // one is a conflict.
        TestInterp interp;
        ASSERT_STREQ(Rux_InitStubs(interp, "8.6", 0), "8.6.0");
        if (c.provided != nullptr) {
            ASSERT_EQ(Rux_PkgProvideEx(interp, "saro", c.provided, const_cast<SaroStubs *>(c.table)),
                      RUX_OK);
        }
        EXPECT_EQ(SaroInitializeStubs(interp, c.wanted, 0, 3), nullptr) << c.what;
        EXPECT_EQ(interp.Result(), c.message) << c.what;
        EXPECT_EQ(saroStubsPtr, &mark_) << c.what;
    }
}

// A later revision serves a driver that asks for an earlier one.
TEST_F(SaroBinding, ALaterRevisionServes) {
    static const SaroStubs revision4 = {RUX_STUB_MAGIC, 0, 4, nullptr, Saro_Init, Saro_TokenizeSql,
                                        Saro_MapSqlState};
    ASSERT_EQ(Rux_PkgProvideEx(interp_, "saro", "1.2", const_cast<SaroStubs *>(&revision4)), RUX_OK);
    // Version 1.2 satisfies a request for 1.0.0 because the major number is the same, and revision
    // 4 covers the 3 asked for.
    EXPECT_STREQ(SaroInitializeStubs(interp_, "1.0.0", 0, 3), "1.2");
    EXPECT_EQ(saroStubsPtr, &revision4);
}

} // namespace
