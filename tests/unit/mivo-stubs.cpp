// mivo-stubs.cpp - the class extension's function tables as a package that
// binds them sees them, and the registry of native procedures called
// through them.
//
// Built with USE_MIVO_STUBS: every Mivo_ call of the public table below goes
// through mivoStubsPtr, which the test binds from the client data of
// package Mivo as a package would.
#include "mivoInt.h"
#include "support.h"

#include <stddef.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

extern "C" {
// This starts out null and is set by Bind to the package's client data. The table it then points
// to is the global mivoStubs, which does not belong to the interpreter that handed it out.
const MivoStubs *mivoStubsPtr = nullptr;
// The internal table is not handed out by the package itself; Bind finds it through the hooks of
// the public one.
const MivoIntStubs *mivoIntStubsPtr = nullptr;
}

namespace {

using namespace testsupport;

// The head of both tables: the magic word, the epoch and the revision, then
// the hooks pointer at the next pointer boundary.
constexpr size_t kMivoHead = 24;

// What follows the head is taken as an array of pointers. With 8-byte pointers, the 26 slots of
// the public table make it 24 + 26 * 8 = 232 bytes long.
template <typename Table> size_t MivoSlotCount() { return (sizeof(Table) - kMivoHead) / sizeof(void *); }

// The slots have many different function pointer types, so the bytes are copied into a void
// pointer instead of being read through one of those types. Slot 2, for example, starts at byte 24
// + 2 * 8 = 40. There is no range check: slot must be below MivoSlotCount for the table.
template <typename Table> void *MivoSlotOf(const Table &table, size_t slot) {
    void *value;
    memcpy(&value, reinterpret_cast<const char *>(&table) + kMivoHead + slot * sizeof(void *), sizeof(value));
    return value;
}

class MivoStubsTest : public ::testing::Test {
protected:
    // The extension has to be initialized first, because that is what makes the package available
    // for the Rux_PkgRequireEx calls in Bind and in the tests.
    void SetUp() override { ASSERT_EQ(Mivo_SafeInit(interp_), RUX_OK) << interp_.Result(); }
    int Eval(const char *script) { return Rux_Eval(interp_, script); }
    // Binds the tables from the package's client data, as a package would.
    void Bind() {
        void *clientData = nullptr;
        // The request for 4.0 is not an exact one, so 4.0.0 satisfies it, and the full version is
        // what comes back.
        ASSERT_STREQ(Rux_PkgRequireEx(interp_, "Mivo", "4.0", 0, &clientData), "4.0.0");
        ASSERT_NE(clientData, nullptr);
        mivoStubsPtr = static_cast<const MivoStubs *>(clientData);
        // The order matters here: the hooks are read through the public pointer, so that must be
        // set first.
        mivoIntStubsPtr = mivoStubsPtr->hooks->mivoIntStubs;
    }
    TestInterp interp_;
};

// The two spellings of the package name must lead to the same table, so a caller may use either.
// The rest checks the layout that compiled callers depend on.
TEST_F(MivoStubsTest, BothPackagesHandOutOneTableWithItsHead) {
    void *upper = nullptr;
    void *lower = nullptr;
    EXPECT_STREQ(Rux_PkgRequireEx(interp_, "Mivo", "4.0.0", 0, &upper), "4.0.0");
    EXPECT_STREQ(Rux_PkgRequireEx(interp_, "mivo", "4.0.0", 0, &lower), "4.0.0");
    EXPECT_EQ(upper, &mivoStubs);
    EXPECT_EQ(lower, &mivoStubs);
    const auto *tablePtr = static_cast<const MivoStubs *>(upper);
    EXPECT_EQ(tablePtr->magic, 0xFCA3BACFU);
    EXPECT_EQ(tablePtr->epoch, 0);
    EXPECT_EQ(tablePtr->revision, 144);
    // The three leading fields take 4 bytes each and end at 12. The hooks pointer is aligned to 8
    // and so starts at 16, which puts the first slot at 24, the value of kMivoHead.
    EXPECT_EQ(offsetof(MivoStubs, epoch), 4u);
    EXPECT_EQ(offsetof(MivoStubs, revision), 8u);
    EXPECT_EQ(offsetof(MivoStubs, hooks), 16u);
    EXPECT_EQ(MivoSlotCount<MivoStubs>(), 26u);
    // Slots 0 and 1 are empty in the public table, and the loop after them requires a procedure in
    // each of the other 24.
    EXPECT_EQ(MivoSlotOf(*tablePtr, 0), nullptr);
    EXPECT_EQ(MivoSlotOf(*tablePtr, 1), nullptr);
    for (size_t slot = 2; slot < 26; slot++) {
        EXPECT_NE(MivoSlotOf(*tablePtr, slot), nullptr) << slot;
    }
    const MivoIntStubs *intPtr = tablePtr->hooks->mivoIntStubs;
    EXPECT_EQ(intPtr, &mivoIntStubs);
    EXPECT_EQ(intPtr->magic, 0xFCA3BACFU);
    EXPECT_EQ(intPtr->epoch, 0);
    EXPECT_EQ(intPtr->revision, 144);
    EXPECT_EQ(intPtr->hooks, nullptr);
    EXPECT_EQ(MivoSlotCount<MivoIntStubs>(), 178u);
}

// The reserved slots of the internal table, as the interface lists them.
const std::set<size_t> kReservedIntSlots = {
    10,  15,  16,  23,  35,  36,  37,  42,  43,  44,  47,  49,  60,  62,  63,  64,  65,  66,  70,  73,
    110, 111, 112, 113, 114, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132,
    133, 134, 135, 136, 137, 138, 139, 146, 147, 148, 149, 154, 155, 156, 157, 158, 159, 164,
};

// The comparison works both ways: a reserved slot that is filled fails, and so does a null in a
// slot that should hold a procedure.
TEST_F(MivoStubsTest, TheInternalTableIsNullExactlyInItsReservedSlots) {
    // A set drops duplicates, so this size check also catches a number entered twice in the list.
    ASSERT_EQ(kReservedIntSlots.size(), 58u);
    size_t nulls = 0;
    for (size_t slot = 0; slot < 178; slot++) {
        bool reserved = kReservedIntSlots.count(slot) != 0;
        EXPECT_EQ(MivoSlotOf(mivoIntStubs, slot) == nullptr, reserved) << slot;
        nulls += MivoSlotOf(mivoIntStubs, slot) == nullptr;
    }
    EXPECT_EQ(nulls, 58u);
}

// Every row lands in the slot its number names: a row left out or written
// twice would move the ones after it.
TEST_F(MivoStubsTest, EveryRowIsAtItsSlot) {
// Including the table's definition file expands each row into one check. The slot number is turned
// into an offset, so slot 2 must be at byte 40, and the name appears only in the failure message.
#define RUX_STUB_SLOT_mivoStubs(slot, type, name, field, params)                                            \
    EXPECT_EQ(offsetof(MivoStubs, field), kMivoHead + (slot) * sizeof(void *)) << #name;
// An empty row has no procedure name, so the field's name is pasted together from reserved and the
// slot number, as in reserved0.
#define RUX_STUB_EMPTY_mivoStubs(slot)                                                                       \
    EXPECT_EQ(offsetof(MivoStubs, reserved##slot), kMivoHead + (slot) * sizeof(void *));
// The internal table's rows come from the same definition file but use macros with their own
// suffix, so both tables are checked in one pass.
#define RUX_STUB_SLOT_mivoIntStubs(slot, type, name, field, params)                                         \
    EXPECT_EQ(offsetof(MivoIntStubs, field), kMivoHead + (slot) * sizeof(void *)) << #name;
#define RUX_STUB_EMPTY_mivoIntStubs(slot)                                                                    \
    EXPECT_EQ(offsetof(MivoIntStubs, reserved##slot), kMivoHead + (slot) * sizeof(void *));
#include "mivoStubs.def"
#undef RUX_STUB_SLOT_mivoStubs
#undef RUX_STUB_EMPTY_mivoStubs
#undef RUX_STUB_SLOT_mivoIntStubs
#undef RUX_STUB_EMPTY_mivoIntStubs
}

// ------------------------------------------------- native procedures

struct Calls {
    std::string words;
    // The client data strings are collected in the order of their deletion, each followed by a
    // semicolon; deleting first and then second gives "first;second;".
    std::string deleted;
};
// The record is global because DeleteProc receives nothing but its own client data. It outlives a
// single test, so the tests that compare it assign a fresh one first.
Calls calls;

// The result is the client data followed by the words received, separated by spaces, so one string
// shows both which registration was used and what was passed. The client data must be a C string.
int ArgProc(Rux_ClientData clientData, Rux_Interp *interp, int argc, const char *argv[]) {
    std::string text = static_cast<const char *>(clientData);
    for (int i = 0; i < argc; i++) {
        text += " ";
        text += argv[i];
    }
    calls.words = text;
    Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    return RUX_OK;
}

// What matters is that its address differs from that of ArgProc, which makes a second registration
// under the same name a conflict.
int OtherArgProc(Rux_ClientData, Rux_Interp *, int, const char *[]) { return RUX_OK; }

// This gives the same kind of answer as ArgProc for the style that receives values, so the two can
// be compared directly.
int ObjProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string text = static_cast<const char *>(clientData);
    for (int i = 0; i < objc; i++) {
        text += " ";
        text += Rux_GetString(objv[i]);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    return RUX_OK;
}

void DeleteProc(Rux_ClientData clientData) {
    calls.deleted += static_cast<const char *>(clientData);
    calls.deleted += ";";
}

// One name can hold a procedure of each style but has only one client data. Registering again with
// the same procedure, or adding the other style, replaces that data and runs the delete procedure
// of the old one.
TEST_F(MivoStubsTest, RegistrationThroughTheTable) {
    Bind();
    calls = Calls();
    EXPECT_EQ(Mivo_RegisterC(interp_, "n", nullptr, nullptr, nullptr), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "initialization error: null pointer for C procedure \"n\"");
    // The message is cleared so that the next check cannot pass on text left over from this one.
    Rux_ResetResult(interp_);
    EXPECT_EQ(Mivo_RegisterObjC(interp_, "n", nullptr, nullptr, nullptr), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "initialization error: null pointer for C procedure \"n\"");
    Rux_ResetResult(interp_);

    ASSERT_EQ(Mivo_RegisterC(interp_, "n", ArgProc, Data("first"), DeleteProc), RUX_OK);
    // The same procedure again replaces the client data, whose delete
    // procedure runs once.
    ASSERT_EQ(Mivo_RegisterC(interp_, "n", ArgProc, Data("second"), DeleteProc), RUX_OK);
    EXPECT_EQ(calls.deleted, "first;");
    EXPECT_EQ(Mivo_RegisterC(interp_, "n", OtherArgProc, Data("third"), DeleteProc), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "initialization error: C procedure with name \"n\" already defined");
    // A refused registration changes nothing: second stays in place and no delete procedure has
    // run.
    EXPECT_EQ(calls.deleted, "first;");
    Rux_ResetResult(interp_);
    // The other style of procedure joins the name.
    ASSERT_EQ(Mivo_RegisterObjC(interp_, "n", ObjProc, Data("obj"), nullptr), RUX_OK);
    EXPECT_EQ(calls.deleted, "first;second;");

    Rux_CmdProc *argProc = nullptr;
    Rux_ObjCmdProc *objProc = nullptr;
    Rux_ClientData clientData = nullptr;
    EXPECT_EQ(Mivo_FindC(interp_, "n", &argProc, &objProc, &clientData), 1);
    EXPECT_EQ(argProc, &ArgProc);
    EXPECT_EQ(objProc, &ObjProc);
    // Both styles now share the data given last, so even the argument-style procedure would be
    // called with obj.
    EXPECT_EQ(clientData, Data("obj"));
    // A name that is not found sets all three outputs to null, and the values from the successful
    // look-up above are overwritten.
    EXPECT_EQ(Mivo_FindC(interp_, "m", &argProc, &objProc, &clientData), 0);
    EXPECT_EQ(argProc, nullptr);
    EXPECT_EQ(objProc, nullptr);
    EXPECT_EQ(clientData, nullptr);
}

TEST_F(MivoStubsTest, FindingMakesNoRegistry) {
    Bind();
    // The outputs start out non-null so that the nulls checked below must come from the call.
    Rux_CmdProc *argProc = &ArgProc;
    Rux_ObjCmdProc *objProc = &ObjProc;
    Rux_ClientData clientData = Data("x");
    EXPECT_EQ(Mivo_FindC(interp_, "n", &argProc, &objProc, &clientData), 0);
    EXPECT_EQ(argProc, nullptr);
    EXPECT_EQ(objProc, nullptr);
    EXPECT_EQ(clientData, nullptr);
    // A look-up in an interpreter without registrations must not create the registry as a side
    // effect.
    EXPECT_EQ(Rux_GetAssocData(interp_, "mivo_RegC", nullptr), nullptr);
}

// The inner block ends the interpreter's life before the record is read. Nothing may be deleted at
// ::mivo::finish, and both delete procedures must have run once the block is left.
TEST(MivoStubsRegistry, GoesWithItsInterpreter) {
    calls = Calls();
    {
        TestInterp interp;
        ASSERT_EQ(Mivo_SafeInit(interp), RUX_OK);
        ASSERT_EQ(Mivo_RegisterC(interp, "a", ArgProc, Data("a"), DeleteProc), RUX_OK);
        ASSERT_EQ(Mivo_RegisterObjC(interp, "b", ObjProc, Data("b"), DeleteProc), RUX_OK);
        // The teardown of the package leaves the registry to the interpreter.
        ASSERT_EQ(Rux_Eval(interp, "::mivo::finish"), RUX_OK);
        EXPECT_EQ(calls.deleted, "");
    }
    std::string deleted = calls.deleted;
    // Either order is accepted, since the registry promises none for its entries.
    EXPECT_TRUE(deleted == "a;b;" || deleted == "b;a;") << deleted;
}

TEST_F(MivoStubsTest, MethodBodiesNameRegisteredProcedures) {
    Bind();
    // The procedures are registered before the class is defined, because a body that is just an
    // at-sign name is looked up at definition time; class L in the cases fails for that reason. An
    // at-sign command inside a script body is looked up when it runs, so K can be defined with
    // missing in it and only the call fails.
    ASSERT_EQ(Mivo_RegisterObjC(interp_, "objbody", ObjProc, Data("obj"), nullptr), RUX_OK);
    ASSERT_EQ(Mivo_RegisterC(interp_, "argbody", ArgProc, Data("arg"), nullptr), RUX_OK);
    ASSERT_EQ(Eval("::mivo::class K {\n"
                   "    method viaobj {a b} @objbody\n"
                   "    method viaarg {a} @argbody\n"
                   "    method call {x} {return [@argbody $x y]}\n"
                   "    method callobj {x} {return [@objbody]}\n"
                   "    method missing {} {return [@nosuch]}\n"
                   "}\n"
                   "K k"),
              RUX_OK)
        << interp_.Result();
    struct Case {
        const char *script;
        int code;
        const char *result;
    };
    const Case cases[] = {
        // An argument-style procedure gets the words after the at-sign
        // word, a value-style one the words of the running method's call
        // after the object.
        {"k viaarg 1", RUX_OK, "arg"},
        {"k call p", RUX_OK, "arg p y"},
        {"k viaobj 1 2", RUX_OK, "obj viaobj 1 2"},
        {"k callobj q", RUX_OK, "obj callobj q"},
        {"k missing", RUX_ERROR, "no such registered C command 1: \"nosuch\""},
        {"::mivo::class L {method m {} @nosuch}", RUX_ERROR, "no registered C procedure with name \"nosuch\""},
    };
    // The object k from the set-up above serves all the rows. For k call p, the body runs @argbody
    // with p and y, which gives "arg p y".
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(c.script), c.code) << c.script;
        EXPECT_EQ(interp_.Result(), c.result) << c.script;
    }
}

} // namespace
