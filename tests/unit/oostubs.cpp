// oostubs.cpp - the object system's function tables: their heads, sizes,
// slot orders and hooks, that every slot holds its function, and that
// package RuxOO hands out the public table in every interpreter.
//
// The tables' own declarations are read beside the headers that declare
// their functions, so a row whose signature differs does not compile here.
#include "oo/ooInt.h"
#include "ruxOOIntDecls.h"
#include "support.h"

#include <stddef.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// The head as an extension sees it: the magic word, 32 bits of zero, then
// the hooks pointer.
template <typename Table> void ExpectHead(const Table &table, const void *hooks, const char *what) {
    unsigned int words[2];
    memcpy(words, &table, sizeof(words));
    EXPECT_EQ(words[0], 0xFCA3BACFU) << what;
    EXPECT_EQ(words[1], 0u) << what;
    const void *hooksRead;
    memcpy(&hooksRead, reinterpret_cast<const char *>(&table) + 8, sizeof(hooksRead));
    EXPECT_EQ(hooksRead, hooks) << what;
}

template <typename F> void *Address(F *function) { return reinterpret_cast<void *>(function); }

TEST(OOStubTables, HeadsCarryTheMagicWordAndTheHooks) {
    ExpectHead(ruxOOStubs, &ruxOOStubHooks, "ruxOOStubs");
    ExpectHead(ruxOOIntStubs, nullptr, "ruxOOIntStubs");
    // The hooks record is one word: the internal table.
    EXPECT_EQ(sizeof(RuxOOStubHooks), sizeof(void *));
    EXPECT_EQ(ruxOOStubHooks.ruxOOIntStubs, &ruxOOIntStubs);
}

TEST(OOStubTables, SlotCounts) {
    EXPECT_EQ(SlotCount<RuxOOStubs>(), 29u);
    EXPECT_EQ(SlotCount<RuxOOIntStubs>(), 16u);
}

// Slot numbers of the binary interface, at the edges of both tables and
// around the per-object forward maker.
TEST(OOStubTables, SlotsSitWhereExtensionsLookForThem) {
    struct Case {
        const char *name;
        size_t offset;
        size_t slot;
    };
#define RUX_AT(Table, field, slot) {#field, offsetof(Table, field), slot}
    const Case cases[] = {
        RUX_AT(RuxOOStubs, rux_CopyObjectInstance, 0),
        RUX_AT(RuxOOStubs, rux_GetClassAsObject, 1),
        RUX_AT(RuxOOStubs, rux_GetObjectFromObj, 4),
        RUX_AT(RuxOOStubs, rux_MethodIsPublic, 8),
        RUX_AT(RuxOOStubs, rux_NewObjectInstance, 13),
        RUX_AT(RuxOOStubs, rux_ObjectContextSkippedArgs, 18),
        RUX_AT(RuxOOStubs, rux_ClassGetMetadata, 19),
        RUX_AT(RuxOOStubs, rux_ObjectContextInvokeNext, 23),
        RUX_AT(RuxOOStubs, rux_ClassSetDestructor, 27),
        RUX_AT(RuxOOStubs, rux_GetObjectName, 28),
        RUX_AT(RuxOOIntStubs, ruxOOGetDefineCmdContext, 0),
        RUX_AT(RuxOOIntStubs, ruxOOObjectCmdCore, 5),
        RUX_AT(RuxOOIntStubs, ruxOOIsReachable, 6),
        RUX_AT(RuxOOIntStubs, ruxOONewForwardMethod, 7),
        RUX_AT(RuxOOIntStubs, ruxOONewForwardInstanceMethod, 8),
        RUX_AT(RuxOOIntStubs, ruxOONewProcInstanceMethodEx, 9),
        RUX_AT(RuxOOIntStubs, ruxOONewProcMethodEx, 10),
        RUX_AT(RuxOOIntStubs, ruxOOInvokeObject, 11),
        RUX_AT(RuxOOIntStubs, ruxOOClassSetMixins, 15),
    };
#undef RUX_AT
    for (const Case &c : cases) {
        EXPECT_EQ(c.offset, kHead + c.slot * sizeof(void *)) << c.name;
    }
    EXPECT_EQ(SlotOf(ruxOOIntStubs, 7), Address(&RuxOONewForwardMethod));
    EXPECT_EQ(SlotOf(ruxOOIntStubs, 8), Address(&RuxOONewForwardInstanceMethod));
    EXPECT_EQ(SlotOf(ruxOOIntStubs, 9), Address(&RuxOONewProcInstanceMethodEx));
}

struct Row {
    bool isPublic;
    size_t slot;
    const char *name;
    const char *field;
    void *function;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
#define RUX_STUB_SLOT_ruxOOStubs(slot, type, name, field, params)                                \
    rows.push_back({true, slot, #name, #field, Address(&name)});
#define RUX_STUB_SLOT_ruxOOIntStubs(slot, type, name, field, params)                             \
    rows.push_back({false, slot, #name, #field, Address(&name)});
#include "ruxOOStubs.def"
#undef RUX_STUB_SLOT_ruxOOStubs
#undef RUX_STUB_SLOT_ruxOOIntStubs
    return rows;
}

// Every row names its own slot in order, its field is the function's name
// with a lower-case initial, and the slot holds that very function: a call
// through the table is the direct call.
TEST(OOStubTables, EverySlotHoldsItsFunction) {
    size_t next[2] = {0, 0};
    std::set<std::string> names;
    for (const Row &row : Rows()) {
        EXPECT_EQ(row.slot, next[row.isPublic]++) << row.name;
        std::string expected = row.name;
        expected[0] = static_cast<char>(tolower(expected[0]));
        EXPECT_EQ(row.field, expected);
        void *slot = row.isPublic ? SlotOf(ruxOOStubs, row.slot) : SlotOf(ruxOOIntStubs, row.slot);
        EXPECT_NE(slot, nullptr) << row.name;
        EXPECT_EQ(slot, row.function) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    EXPECT_EQ(next[1], 29u);
    EXPECT_EQ(next[0], 16u);
}

TEST(OOStubTables, ACallThroughTheTableIsTheDirectCall) {
    TestInterp interp;
    Value name("::oo::class");
    Rux_Object viaTable = ruxOOStubs.rux_GetObjectFromObj(interp, name);
    ASSERT_NE(viaTable, nullptr) << interp.Result();
    EXPECT_EQ(viaTable, Rux_GetObjectFromObj(interp, name));
    EXPECT_EQ(Text(ruxOOStubs.rux_GetObjectName(interp, viaTable)), "::oo::class");
    Rux_Class clazz = ruxOOStubs.rux_GetObjectAsClass(viaTable);
    ASSERT_NE(clazz, nullptr);
    EXPECT_EQ(ruxOOStubs.rux_GetClassAsObject(clazz), viaTable);
    EXPECT_EQ(ruxOOStubs.rux_ObjectDeleted(viaTable), 0);
    EXPECT_EQ(ruxOOIntStubs.ruxOOIsReachable(clazz, clazz), 1);
    EXPECT_EQ(ruxOOIntStubs.ruxOOGetDefineCmdContext(interp), nullptr);
    EXPECT_EQ(interp.ErrorCode(), "RUX OO MONKEY_BUSINESS");
}

// Package RuxOO carries the public table in every interpreter, also in a
// second one of the same thread.
TEST(OOStubTables, PackageRuxOOHandsOutThePublicTable) {
    for (int round = 0; round < 2; round++) {
        TestInterp interp;
        struct Case {
            const char *version;
            int exact;
        };
        const Case cases[] = {{"1.0", 0}, {"1", 0}, {"1.0", 1}};
        for (const Case &c : cases) {
            void *clientData = nullptr;
            const char *actual = Rux_PkgRequireEx(interp, "RuxOO", c.version, c.exact, &clientData);
            ASSERT_NE(actual, nullptr) << c.version << " " << interp.Result();
            EXPECT_STREQ(actual, "1.0");
            ASSERT_EQ(clientData, &ruxOOStubs);
            // As the stub library reads it: the first word the hooks point at.
            const auto *table = static_cast<const RuxOOStubs *>(clientData);
            EXPECT_EQ(table->hooks->ruxOOIntStubs, &ruxOOIntStubs);
        }
    }
}

} // namespace
