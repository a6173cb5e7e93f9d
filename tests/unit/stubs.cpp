// stubs.cpp - the function tables: their heads, sizes and slot orders, what
// each slot holds, package rux::tommath, and the stub library binding an
// extension to the tables.
//
// Every header that declares a function of the tables is included beside
// the tables' own declarations, so a row whose signature differs from its
// function's does not compile here.
#include <sys/socket.h>
#include <unistd.h>
#include "base/baseInt.h"
#include "bytecode/ruxCompile.h"
#include "cmds/cmdsInt.h"
#include "events/eventsInt.h"
#include "fs/fsInt.h"
#include "interp/interpInt.h"
#include "io/ioInt.h"
#include "regex/regInt.h"
#include "ruxIntDecls.h"
#include "ruxOO.h"
#include "ruxOOIntDecls.h"
#include "support.h"
#include "unixInt.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Checks the function tables as laid-out memory, then drives the stub library's binding against
// them. The first tests read table heads, count slots, compare field offsets with hand-written
// slot numbers and match slot pointers to functions; later ones call through the slots. The
// StubLibrary tests put a fake core behind a bare interpreter: FakeRequire replies from answers
// and answerData and logs each request in calls. They then look at which global table pointers the
// bind moved. Those globals outlive a test, so SetUp puts the four Rux ones back to known marks
// first.
template <typename Table> unsigned int MagicOf(const Table &table) {
    unsigned int magic;
    // Copying the leading bytes works for each table type and also shows that the magic word sits
    // at offset zero, which reading a member by name would not.
    memcpy(&magic, &table, sizeof(magic));
    return magic;
}

// An address a test only compares.
template <typename F> void *Address(F *function) { return reinterpret_cast<void *>(function); }

TEST(StubTables, EveryTableBeginsWithTheMagicWord) {
    // The number is written out and not taken from RUX_STUB_MAGIC, so the expectation does not
    // move along if that macro changes.
    EXPECT_EQ(MagicOf(ruxStubs), 0xFCA3BACFU);
    EXPECT_EQ(MagicOf(ruxPlatStubs), 0xFCA3BACFU);
    EXPECT_EQ(MagicOf(ruxIntStubs), 0xFCA3BACFU);
    EXPECT_EQ(MagicOf(ruxIntPlatStubs), 0xFCA3BACFU);
    EXPECT_EQ(MagicOf(ruxTomMathStubs), 0xFCA3BACFU);
}

// Indexes come back in ascending order. Callers rely on it when they compare the whole list or
// read its front and back.
template <typename Table> std::vector<size_t> EmptySlots(const Table &table) {
    std::vector<size_t> found;
    for (size_t slot = 0; slot < SlotCount<Table>(); slot++) {
        if (SlotOf(table, slot) == nullptr) {
            found.push_back(slot);
        }
    }
    return found;
}

TEST(StubTables, SlotCountsAndEmptySlots) {
    struct Case {
        const char *table;
        size_t slots;
        size_t wanted;
        size_t empty;
        size_t wantedEmpty;
    };
    // Slot counts include the empty places: ruxStubs has 631 slots, of which 629 hold a function.
    // The platform table has no slots, so its empty count is written as 0 without a scan.
    const Case cases[] = {
        {"ruxStubs", SlotCount<RuxStubs>(), 631, EmptySlots(ruxStubs).size(), 2},
        {"ruxPlatStubs", SlotCount<RuxPlatStubs>(), 0, 0, 0},
        {"ruxIntStubs", SlotCount<RuxIntStubs>(), 251, EmptySlots(ruxIntStubs).size(), 94},
        {"ruxIntPlatStubs", SlotCount<RuxIntPlatStubs>(), 31, EmptySlots(ruxIntPlatStubs).size(), 15},
        {"ruxTomMathStubs", SlotCount<RuxTomMathStubs>(), 64, EmptySlots(ruxTomMathStubs).size(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.slots, c.wanted) << c.table;
        EXPECT_EQ(c.empty, c.wantedEmpty) << c.table;
    }
    // Both gaps lie between filled neighbours: 188 between rux_LinkVar at 187 and
    // rux_MakeFileChannel at 189, and 285 between rux_SetMainLoop and rux_AppendObjToObj. The
    // offset test below pins those neighbours.
    EXPECT_EQ(EmptySlots(ruxStubs), (std::vector<size_t>{188, 285}));
    // The empty places of the internal tables, at their edges.
    const std::vector<size_t> intEmpty = EmptySlots(ruxIntStubs);
    const std::set<size_t> intSet(intEmpty.begin(), intEmpty.end());
    // This list and the next one meet at the edges: 236 must be empty while 235 and 237 are
    // filled, and 4 must be empty between 3 and 5. A row that slips by one place there changes an
    // answer.
    for (size_t slot : {0u, 1u, 2u, 4u, 13u, 236u}) {
        EXPECT_TRUE(intSet.count(slot)) << slot;
    }
    for (size_t slot : {3u, 5u, 104u, 110u, 235u, 237u, 250u}) {
        EXPECT_FALSE(intSet.count(slot)) << slot;
    }
    // The list is ascending, so 5 followed directly by 15 also says that slots 6 to 14 are filled,
    // and 28 at the back says that 29 and 30 are.
    const std::vector<size_t> intPlatEmpty = EmptySlots(ruxIntPlatStubs);
    EXPECT_EQ(intPlatEmpty.front(), 5u);
    EXPECT_EQ(intPlatEmpty[1], 15u);
    EXPECT_EQ(intPlatEmpty.back(), 28u);
}

// A bind follows these hooks from the public table to reach the other three. The tables reached
// have null hooks, so the chain is one step deep.
TEST(StubTables, HooksLeadToThePlatformAndInternalTables) {
    ASSERT_EQ(ruxStubs.hooks, &ruxStubHooks);
    EXPECT_EQ(ruxStubHooks.ruxPlatStubs, &ruxPlatStubs);
    EXPECT_EQ(ruxStubHooks.ruxIntStubs, &ruxIntStubs);
    EXPECT_EQ(ruxStubHooks.ruxIntPlatStubs, &ruxIntPlatStubs);
    EXPECT_EQ(ruxPlatStubs.hooks, nullptr);
    EXPECT_EQ(ruxIntStubs.hooks, nullptr);
    EXPECT_EQ(ruxIntPlatStubs.hooks, nullptr);
    EXPECT_EQ(ruxTomMathStubs.hooks, nullptr);
}

// Slot numbers of the binary interface, spot by spot, at the edges of the
// tables and of their empty slots.
TEST(StubTables, SlotsSitWhereExtensionsLookForThem) {
    struct Case {
        const char *name;
        size_t offset;
        size_t slot;
    };
// offsetof takes the place from the compiled struct, while the slot number is typed by hand, so
// the two sides of the comparison have separate sources. The field's spelling serves the failure
// message.
#define RUX_AT(Table, field, slot) {#field, offsetof(Table, field), slot}
    const Case cases[] = {
        RUX_AT(RuxStubs, rux_PkgProvideEx, 0),
        RUX_AT(RuxStubs, rux_PkgRequireEx, 1),
        RUX_AT(RuxStubs, rux_Panic, 2),
        RUX_AT(RuxStubs, rux_CreateFileHandler, 9),
        RUX_AT(RuxStubs, ruxFreeObj, 30),
        RUX_AT(RuxStubs, rux_LinkVar, 187),
        RUX_AT(RuxStubs, rux_MakeFileChannel, 189),
        RUX_AT(RuxStubs, rux_SetMainLoop, 284),
        RUX_AT(RuxStubs, rux_AppendObjToObj, 286),
        RUX_AT(RuxStubs, rux_LoadFile, 627),
        RUX_AT(RuxStubs, rux_FSUnloadFile, 629),
        RUX_AT(RuxStubs, rux_ZlibStreamSetCompressionDictionary, 630),
        RUX_AT(RuxIntStubs, ruxAllocateFreeObjects, 3),
        RUX_AT(RuxIntStubs, ruxFreePackageInfo, 25),
        RUX_AT(RuxIntStubs, ruxGetLoadedPackages, 37),
        RUX_AT(RuxIntStubs, ruxGuessPackageName, 44),
        RUX_AT(RuxIntStubs, sockMinimumBuffersOld, 104),
        RUX_AT(RuxIntStubs, ruxSockMinimumBuffers, 110),
        RUX_AT(RuxIntStubs, ruxObjGetFrame, 198),
        RUX_AT(RuxIntStubs, ruxSetSlaveCancelFlags, 250),
        RUX_AT(RuxIntPlatStubs, ruxGetAndDetachPids, 0),
        RUX_AT(RuxIntPlatStubs, ruxUnixCopyFile, 14),
        RUX_AT(RuxIntPlatStubs, ruxWinCPUID, 29),
        RUX_AT(RuxIntPlatStubs, ruxUnixOpenTemporaryFile, 30),
        RUX_AT(RuxTomMathStubs, ruxBN_epoch, 0),
        RUX_AT(RuxTomMathStubs, ruxBN_revision, 1),
        RUX_AT(RuxTomMathStubs, ruxBN_mp_add, 2),
        RUX_AT(RuxTomMathStubs, ruxBN_reverse, 50),
        RUX_AT(RuxTomMathStubs, ruxBN_mp_cnt_lsb, 63),
    };
#undef RUX_AT
    for (const Case &c : cases) {
        // Slot 0 starts at kHead and each slot takes one pointer. With eight-byte pointers
        // rux_CreateFileHandler, slot 9, must lie 72 bytes beyond kHead.
        EXPECT_EQ(c.offset, kHead + c.slot * sizeof(void *)) << c.name;
    }
}

// Every row: the field is the function's name with a lower-case initial,
// and the slot holds the function.
struct Row {
    const char *table;
    size_t slot;
    const char *name;
    const char *field;
    void *function;
};

// Gets its rows by including ruxStubs.def with the slot macros defined to append to the vector, so
// the list follows the definition file and needs no upkeep here.
std::vector<Row> Rows() {
    std::vector<Row> rows;
// The # operator keeps the spellings for the naming check, while &name takes the address of the
// function itself. The type and params arguments are accepted because the rows carry them, but
// they are not used.
#define RUX_ROW(table, slot, type, name, field, params)                                           \
    rows.push_back({#table, slot, #name, #field, Address(&name)});
// Swallows whatever arguments a row has and expands to nothing, so the macros mapped to it add no
// entry.
#define RUX_NO_ROW(...)
#define RUX_STUB_SLOT_ruxStubs(...) RUX_ROW(ruxStubs, __VA_ARGS__)
#define RUX_STUB_SLOT_ruxIntStubs(...) RUX_ROW(ruxIntStubs, __VA_ARGS__)
#define RUX_STUB_SLOT_ruxIntPlatStubs(...) RUX_ROW(ruxIntPlatStubs, __VA_ARGS__)
// The tommath rows stay out because they do not follow the naming rule checked below: the field
// ruxBN_mp_add holds mp_add.
#define RUX_STUB_SLOT_ruxTomMathStubs RUX_NO_ROW
#define RUX_STUB_EMPTY_ruxStubs RUX_NO_ROW
#define RUX_STUB_EMPTY_ruxIntStubs RUX_NO_ROW
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_NO_ROW
#define RUX_STUB_EMPTY_ruxTomMathStubs RUX_NO_ROW
#include "ruxStubs.def"
    return rows;
}

TEST(StubTables, EverySlotHoldsItsFunction) {
    for (const Row &row : Rows()) {
        std::string expected = row.name;
        // Just the first letter changes: RuxWinCPUID gives ruxWinCPUID, and a name that already
        // begins in lower case stays as it is.
        expected[0] = static_cast<char>(tolower(expected[0]));
        EXPECT_EQ(row.field, expected);
        // The table is chosen by its name as text, and a name other than the first two falls
        // through to ruxIntPlatStubs. A further table added to Rows needs its own branch here.
        void *slot = std::string(row.table) == "ruxStubs"      ? SlotOf(ruxStubs, row.slot)
                     : std::string(row.table) == "ruxIntStubs" ? SlotOf(ruxIntStubs, row.slot)
                                                               : SlotOf(ruxIntPlatStubs, row.slot);
        ASSERT_NE(slot, nullptr) << row.table << " " << row.slot << " " << row.name;
        EXPECT_EQ(slot, row.function) << row.table << " " << row.slot << " " << row.name;
    }
    // That is 629 + 157 + 16 = 802 rows. The loop above sees just the rows that exist, so this
    // count is what notices a slot whose row is absent.
    EXPECT_EQ(Rows().size(), (631u - 2) + (251u - 94) + (31u - 15));
    // No table names a function twice (the namespace calls are in both the
    // public and the internal table, the time calls in both internal ones).
    std::set<std::string> names;
    for (const Row &row : Rows()) {
        EXPECT_TRUE(names.insert(std::string(row.table) + " " + row.name).second) << row.name;
    }
}

// The socket slots reach their functions; the old slot hands its int on to
// the new one, which raises both buffers and never lowers them.
TEST(StubTables, SocketSlotsReachTheirFunctions) {
    TestInterp interp;
    EXPECT_EQ(ruxIntStubs.ruxpHasSockets(interp), 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    auto bufferSize = [fd](int option) {
        // Starting from 0 makes a failing getsockopt show up as a buffer that is too small.
        int size = 0;
        socklen_t length = sizeof size;
        getsockopt(fd, SOL_SOCKET, option, &size, &length);
        return size;
    };
    EXPECT_EQ(ruxIntStubs.sockMinimumBuffersOld(fd, 65536), RUX_OK);
    // The kernel may grant more than was asked for (Linux doubles the value), so the sizes are
    // compared with a lower bound and the readings are kept for the check after the second call.
    const int send = bufferSize(SO_SNDBUF);
    const int receive = bufferSize(SO_RCVBUF);
    EXPECT_GE(send, 65536);
    EXPECT_GE(receive, 65536);
    // This slot takes the descriptor in a pointer-sized handle, so the int is widened through
    // intptr_t before the cast. The 4096 asked for is below the present sizes, and both must still
    // read the same afterwards.
    EXPECT_EQ(ruxIntStubs.ruxSockMinimumBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), 4096),
              RUX_OK);
    EXPECT_EQ(bufferSize(SO_SNDBUF), send);
    EXPECT_EQ(bufferSize(SO_RCVBUF), receive);
    close(fd);
}

TEST(StubTables, ProcessorIdentificationIsNotAvailableHere) {
    unsigned int regs[4] = {0, 0, 0, 0};
    // The refusal is checked by name on the function and as the plain number 1 through the table,
    // since the number is what an already compiled caller compares with.
    EXPECT_EQ(RuxWinCPUID(0, regs), RUX_ERROR);
    EXPECT_EQ(ruxIntPlatStubs.ruxWinCPUID(1, regs), 1);
}

TEST(StubTables, TheInterpreterCarriesThePublicTable) {
    TestInterp interp;
    // Rux_InitStubs starts from this field, so an interpreter has to carry the table before any
    // extension binds.
    EXPECT_EQ(static_cast<Rux_Interp *>(interp)->functionTable, &ruxStubs);
    struct Case {
        const char *name;
        const char *version;
        int exact;
        const void *table;
    };
    // Without the exact flag, "8.6" and "8" are both met by the provided 8.6.0. The answer is the
    // provided version in full, not the text that was asked for.
    const Case cases[] = {
        {"Rux", "8.6", 0, &ruxStubs},
        {"Rux", "8.6.0", 1, &ruxStubs},
        {"rux::tommath", "8.6.0", 1, &ruxTomMathStubs},
        {"rux::tommath", "8", 0, &ruxTomMathStubs},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a table left by the case before cannot satisfy the comparison.
        void *clientData = nullptr;
        const char *actual = Rux_PkgRequireEx(interp, c.name, c.version, c.exact, &clientData);
        ASSERT_NE(actual, nullptr) << c.name << " " << Text(Rux_GetObjResult(interp));
        EXPECT_STREQ(actual, "8.6.0") << c.name;
        EXPECT_EQ(clientData, c.table) << c.name;
    }
}

// ----------------------------------------------------------- rux::tommath

TEST(TomMathTable, EpochRevisionAndArithmetic) {
    const RuxTomMathStubs &bn = ruxTomMathStubs;
    EXPECT_EQ(bn.ruxBN_epoch(), 0);
    EXPECT_EQ(bn.ruxBN_revision(), 0);
    EXPECT_EQ(Address(bn.ruxBN_mp_add), Address(&mp_add));
    EXPECT_EQ(Address(bn.ruxBN_mp_cnt_lsb), Address(&mp_cnt_lsb));

    mp_int a, b;
    // The list of numbers ends at the null pointer. Without it the call would read past its
    // arguments; the same holds for the matching clear at the end.
    ASSERT_EQ(bn.ruxBN_mp_init_multi(&a, &b, nullptr), MP_OKAY);
    ASSERT_EQ(bn.ruxBN_mp_read_radix(&a, "123456789012345678901234567890", 10), MP_OKAY);
    ASSERT_EQ(bn.ruxBN_mp_sqr(&a, &b), MP_OKAY);
    // The square has 59 digits and fits with its terminator. The number a has 30 digits and needs
    // 31 bytes, one more than the 30 offered in the failing call below.
    char text[80];
    ASSERT_EQ(bn.ruxBN_mp_toradix_n(&b, text, 10, sizeof(text)), MP_OKAY);
    EXPECT_STREQ(text, "15241578753238836750495351562536198787501905199875019052100");
    // Too small a buffer for the digits and their terminating zero.
    EXPECT_NE(bn.ruxBN_mp_toradix_n(&a, text, 10, 30), MP_OKAY);

    ASSERT_EQ(bn.ruxBN_mp_set_int(&a, 0x1234u), MP_OKAY);
    EXPECT_EQ(bn.ruxBN_mp_unsigned_bin_size(&a), 2);
    unsigned char bytes[4] = {0, 0, 0, 0};
    // Goes in as the room in bytes and comes back as the number of bytes written, here 4 in and 2
    // out, with the most significant byte first.
    unsigned long length = sizeof(bytes);
    ASSERT_EQ(bn.ruxBN_mp_to_unsigned_bin_n(&a, bytes, &length), MP_OKAY);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    bn.ruxBN_reverse(bytes, 2);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    // A length of zero or less reverses nothing.
    bn.ruxBN_reverse(bytes, 0);
    bn.ruxBN_reverse(bytes, -1);
    EXPECT_EQ(bytes[0], 0x34);

    // 0x1234 is 4660, and its cube 101194696000 is 178FAC8540 in base 16.
    ASSERT_EQ(bn.ruxBN_mp_expt_d(&a, 3, &b), MP_OKAY);
    EXPECT_EQ(bn.ruxBN_mp_cmp_d(&b, 0), MP_GT);
    ASSERT_EQ(bn.ruxBN_mp_toradix_n(&b, text, 16, sizeof(text)), MP_OKAY);
    EXPECT_STREQ(text, "178FAC8540");
    ASSERT_EQ(bn.ruxBN_s_mp_add(&a, &a, &b), MP_OKAY);
    // 0x1234 twice is 0x2468, whose highest set bit is the fourteenth.
    EXPECT_EQ(bn.ruxBN_mp_count_bits(&b), 14);
    bn.ruxBN_mp_clear_multi(&a, &b, nullptr);
}

// ------------------------------------------------------- the stub library

// A core of the test's making: a table whose package call answers what the
// case wants and records how it was asked.
struct Call {
    std::string name;
    std::string version;
    int exact;
    // Whether the caller passed a place for the table. A repeat made just for its error message
    // passes none.
    bool wantsData;
};
std::vector<Call> calls;
// The first request gets answers[0] and later ones get answers[1]. A null entry plays a
// requirement that failed.
const char *answers[2];
// Handed out on each request that passes a place for it, even when the version answered is null.
void *answerData;

const char *FakeRequire(Rux_Interp *, const char *name, const char *version, int exact,
                        void *clientDataPtr) {
    // Taken before the push, so the first request has index 0.
    const size_t index = calls.size();
    // Name and version are turned into std::string here, so neither may be null.
    calls.push_back({name, version, exact, clientDataPtr != nullptr});
    if (clientDataPtr != nullptr) {
        *static_cast<void **>(clientDataPtr) = answerData;
    }
    return answers[index < 2 ? index : 1];
}

// The table the interpreter points to. Slots other than the package call stay null unless a test
// fills them, so a bind that used another one would call through a null pointer.
RuxStubs fakeCore;
// The table the fake package hands out. It is a copy at another address, so comparing pointers
// tells which of the two was bound.
RuxStubs fakeBound;
RuxStubHooks fakeHooks;

// interp_ is a zeroed struct with just functionTable filled in, which is enough because the stub
// library reaches the core through that table. Tests that loop over bind cases may call SetUp
// again to start each one fresh.
class StubLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        answers[0] = answers[1] = nullptr;
        memset(&fakeCore, 0, sizeof(fakeCore));
        fakeCore.magic = RUX_STUB_MAGIC;
        fakeCore.rux_PkgRequireEx = FakeRequire;
        // Copied once the magic word and the package call are in place, so this table is usable
        // too. The hooks are added to the copy afterwards, and fakeCore keeps none.
        fakeBound = fakeCore;
        fakeHooks = {&ruxPlatStubs, &ruxIntStubs, &ruxIntPlatStubs};
        fakeBound.hooks = &fakeHooks;
        answerData = &fakeBound;
        interp_.functionTable = &fakeCore;
        // Marks that tell whether a failed bind left the globals alone.
        ruxStubsPtr = &ruxStubs;
        ruxPlatStubsPtr = nullptr;
        ruxIntStubsPtr = nullptr;
        ruxIntPlatStubsPtr = nullptr;
    }
    // Looks for the marks left by SetUp, so it fits just those tests that have not moved
    // ruxStubsPtr or ruxIntStubsPtr themselves.
    void ExpectUnbound() {
        EXPECT_EQ(ruxStubsPtr, &ruxStubs);
        EXPECT_EQ(ruxIntStubsPtr, nullptr);
    }
    Rux_Interp interp_{};
};

TEST_F(StubLibrary, RefusesAnInterpreterWithoutACompatibleTable) {
    // Differs from a working table in the magic word alone, so nothing else can be the reason for
    // the refusal.
    RuxStubs other = fakeCore;
    other.magic = 0xFCA3BACEU;
    const RuxStubs *tables[] = {nullptr, &other};
    for (const RuxStubs *table : tables) {
        interp_.functionTable = table;
        interp_.stringResult = nullptr;
        EXPECT_EQ(Rux_InitStubs(&interp_, "8.6", 0), nullptr);
        // With no usable table there is no function to set a result through, so the message goes
        // straight into the field. RUX_STATIC marks it as storage that is not to be freed.
        EXPECT_STREQ(interp_.stringResult, "interpreter uses an incompatible stubs mechanism");
        EXPECT_EQ(interp_.stringResultFree, RUX_STATIC);
        EXPECT_TRUE(calls.empty());
        ExpectUnbound();
    }
}

TEST_F(StubLibrary, BindsTheTableThePackageHandsBack) {
    answers[0] = "8.6.0";
    EXPECT_STREQ(Rux_InitStubs(&interp_, "8.6", 0), "8.6.0");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "Rux");
    EXPECT_EQ(calls[0].version, "8.6");
    EXPECT_EQ(calls[0].exact, 0);
    EXPECT_TRUE(calls[0].wantsData);
    // The package's table, not the one the interpreter pointed to.
    EXPECT_EQ(ruxStubsPtr, &fakeBound);
    EXPECT_EQ(ruxPlatStubsPtr, &ruxPlatStubs);
    EXPECT_EQ(ruxIntStubsPtr, &ruxIntStubs);
    EXPECT_EQ(ruxIntPlatStubsPtr, &ruxIntPlatStubs);
}

TEST_F(StubLibrary, ATableWithoutHooksLeavesTheOthersUnbound) {
    answers[0] = "8.6.0";
    fakeBound.hooks = nullptr;
    // Starts from a bound pointer, so the null expected below must come from the bind itself and
    // not from SetUp.
    ruxIntStubsPtr = &ruxIntStubs;
    EXPECT_STREQ(Rux_InitStubs(&interp_, "8.6", 0), "8.6.0");
    EXPECT_EQ(ruxStubsPtr, &fakeBound);
    EXPECT_EQ(ruxPlatStubsPtr, nullptr);
    EXPECT_EQ(ruxIntStubsPtr, nullptr);
    EXPECT_EQ(ruxIntPlatStubsPtr, nullptr);
}

// A package Rux provided again without its table binds the interpreter's
// own table, never a null one.
TEST_F(StubLibrary, APackageWithoutATableBindsTheInterpretersOwn) {
    answers[0] = "8.6.0";
    // A version with null client data is a success that names no table. The hooks are then read
    // from fakeCore, which has none until the next line.
    answerData = nullptr;
    fakeCore.hooks = &fakeHooks;
    EXPECT_STREQ(Rux_InitStubs(&interp_, "8.6", 0), "8.6.0");
    EXPECT_EQ(ruxStubsPtr, &fakeCore);
    EXPECT_EQ(ruxIntStubsPtr, &ruxIntStubs);
}

TEST_F(StubLibrary, AFailedRequirementBindsNothing) {
    // The failure comes from the null answers SetUp leaves, since FakeRequire does not compare
    // versions. Without the exact flag there is no second request.
    EXPECT_EQ(Rux_InitStubs(&interp_, "9.0", 0), nullptr);
    EXPECT_EQ(calls.size(), 1u);
    ExpectUnbound();
}

// Exact binding of a two-part version: the same text, then no digit.
TEST_F(StubLibrary, ExactTwoPartVersions) {
    struct Case {
        const char *wanted;
        const char *actual;
        bool binds;
    };
    // The character after the matching text decides. "8.6.0" goes on with a dot and "8.6b1" with a
    // letter, so both bind; "8.61" and "8.60.1" go on with a digit and are other minor versions.
    // "8.5.9" differs within the text, and "8" ends too soon.
    const Case cases[] = {
        {"8.6", "8.6", true},   {"8.6", "8.6.0", true}, {"8.6", "8.6b1", true},
        {"8.6", "8.61", false}, {"8.6", "8.60.1", false}, {"8.6", "8.5.9", false},
        {"8.6", "8", false},
    };
    for (const Case &c : cases) {
        SetUp();
        answers[0] = c.actual;
        // A non-null second answer shows that the repeat's outcome is not used: the bind must
        // still return null.
        answers[1] = "conflict";
        const char *result = Rux_InitStubs(&interp_, c.wanted, 1);
        if (c.binds) {
            EXPECT_STREQ(result, c.actual) << c.actual;
            EXPECT_EQ(calls.size(), 1u) << c.actual;
            EXPECT_EQ(ruxStubsPtr, &fakeBound) << c.actual;
        } else {
            EXPECT_EQ(result, nullptr) << c.actual;
            // Asked again, exactly, only for the message of the conflict.
            ASSERT_EQ(calls.size(), 2u) << c.actual;
            EXPECT_EQ(calls[1].exact, 1);
            EXPECT_FALSE(calls[1].wantsData);
            ExpectUnbound();
        }
    }
}

// Any other shape of version is required exactly, and that answer counts.
TEST_F(StubLibrary, ExactVersionsOfOtherShapes) {
    struct Case {
        const char *wanted;
        const char *exactAnswer;
    };
    const Case cases[] = {{"8.6.0", "8.6.0"}, {"8", "8.6.0"}, {"8.6.0", nullptr}};
    for (const Case &c : cases) {
        SetUp();
        answers[0] = "8.6.0";
        answers[1] = c.exactAnswer;
        const char *result = Rux_InitStubs(&interp_, c.wanted, 1);
        ASSERT_EQ(calls.size(), 2u) << c.wanted;
        EXPECT_EQ(calls[1].version, c.wanted);
        EXPECT_EQ(calls[1].exact, 1);
        // The repeat asks for no table, so the table bound below is the one the first request
        // returned.
        EXPECT_FALSE(calls[1].wantsData);
        if (c.exactAnswer != nullptr) {
            // On char pointers this compares addresses, so the string given by the second request
            // has to be passed through as it is.
            EXPECT_EQ(result, c.exactAnswer);
            EXPECT_EQ(ruxStubsPtr, &fakeBound);
        } else {
            EXPECT_EQ(result, nullptr);
            ExpectUnbound();
        }
    }
}

// Against the real core, the bind goes through the package mechanism.
TEST_F(StubLibrary, BindsARealInterpreter) {
    TestInterp interp;
    const char *version = Rux_InitStubs(interp, "8.6", 0);
    EXPECT_STREQ(version, "8.6.0");
    EXPECT_EQ(ruxStubsPtr, &ruxStubs);
    // This pointer began as null, so it shows that the bind took place; ruxStubsPtr already held
    // the expected address from SetUp.
    EXPECT_EQ(ruxIntPlatStubsPtr, &ruxIntPlatStubs);
}

// The object system's half, over a public table bound to the real core's
// result calls.
struct OOHooks {
    const void *intTable;
};
// Has the layout the bind reads, a magic word followed by a hooks pointer. No slots follow,
// because the test just compares addresses.
struct OOHead {
    unsigned int magic;
    const OOHooks *hooks;
};

TEST_F(StubLibrary, ObjectSystemBinding) {
    TestInterp interp;
    // The object system's bind works through ruxStubsPtr, not through the table interp carries.
    // These real calls let its message land in interp while the package call still goes to
    // FakeRequire.
    fakeCore.rux_ResetResult = Rux_ResetResult;
    fakeCore.rux_SetObjResult = Rux_SetObjResult;
    fakeCore.rux_ObjPrintf = Rux_ObjPrintf;
    ruxStubsPtr = &fakeCore;
    const OOHooks hooks = {&ruxIntStubs};
    const OOHead withHooks = {RUX_STUB_MAGIC, &hooks};
    const OOHead withoutHooks = {RUX_STUB_MAGIC, nullptr};
    struct Case {
        const char *answer;
        const void *table;
        const char *result;
        const char *message;
    };
    // The cases go one step further each time: no version, a version without a table, a table
    // without hooks, and a complete table. The first two share a message.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "error loading RuxOO package; package not present or incomplete"},
        {"1.0", nullptr, nullptr, "error loading RuxOO package; package not present or incomplete"},
        {"1.0", &withoutHooks, nullptr,
         "Error loading RuxOO package (requested version '1.0', loaded version '1.0'): missing "
         "stub table pointer"},
        {"1.0", &withHooks, "1.0", ""},
    };
    for (const Case &c : cases) {
        calls.clear();
        ruxOOStubsPtr = nullptr;
        ruxOOIntStubsPtr = nullptr;
        answers[0] = c.answer;
        answerData = const_cast<void *>(c.table);
        // Leaves an earlier result in place, so the failing cases show that the bind's message
        // replaces it and is not appended to it.
        Rux_SetObjResult(interp, Rux_NewStringObj("the package mechanism's own", -1));
        const char *result = RuxOOInitializeStubs(interp, "1.0");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "RuxOO");
        EXPECT_EQ(calls[0].exact, 0);
        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(Text(Rux_GetObjResult(interp)), c.message);
            EXPECT_EQ(ruxOOStubsPtr, nullptr);
            EXPECT_EQ(ruxOOIntStubsPtr, nullptr);
        } else {
            EXPECT_STREQ(result, c.result);
            EXPECT_EQ(static_cast<const void *>(ruxOOStubsPtr), c.table);
            EXPECT_EQ(static_cast<const void *>(ruxOOIntStubsPtr), &ruxIntStubs);
        }
    }
}

// Against the real core, the object system's tables are those package
// RuxOO hands out.
TEST_F(StubLibrary, BindsTheObjectSystemOfARealInterpreter) {
    TestInterp interp;
    // The public table is bound first because the object system's bind requires its package
    // through it.
    ASSERT_STREQ(Rux_InitStubs(interp, "8.6", 0), "8.6.0");
    ruxOOStubsPtr = nullptr;
    ruxOOIntStubsPtr = nullptr;
    EXPECT_STREQ(RuxOOInitializeStubs(interp, "1.0"), "1.0");
    EXPECT_EQ(ruxOOStubsPtr, &ruxOOStubs);
    EXPECT_EQ(ruxOOIntStubsPtr, &ruxOOIntStubs);
}

} // namespace
