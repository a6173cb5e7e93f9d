// Variables linked to host storage: each type's conversion and refusals,
// read-only links, host updates, unsetting and unlinking.
#include "support.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace testsupport;

namespace {

// Ties C++ storage to interpreter variables through Rux_LinkVar and checks both directions: script
// writes must reach the storage, and host changes must show in the variable. The fixture gives
// each test its own interpreter, and Get and Set turn a failed access into its message, so one
// string comparison covers either outcome. The fixture's tests link a local and unlink it before
// it goes out of scope, because the link works on the local's address. The two teardown tests use
// a raw interpreter instead, since they destroy the namespace or the interpreter while the link
// still exists.
class Links : public ::testing::Test {
protected:
    std::string Get(const char *name) {
        // RUX_LEAVE_ERR_MSG puts the reason for a failed read in the interpreter result. Wrapping
        // it in "<error: ...>" lets a table row expect a failure as an ordinary string, as the
        // type 99 row does.
        const char *value = Rux_GetVar(interp, name, RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG);
        return value != nullptr ? value : "<error: " + interp.Result() + ">";
    }
    // The refusal's message, or "" when the value was taken.
    std::string Set(const char *name, const char *value) {
        if (Rux_SetVar(interp, name, value, RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG) != nullptr) {
            return "";
        }
        return interp.Result();
    }
    TestInterp interp;
};

// One row per conversion to test. The value in readBack is expected both after the accepted write
// and after the refused one, so a refusal must not disturb it.
struct TypeCase {
    int type;
    const char *accepted;  // taken, and read back in this form from the host
    // Differs from accepted where the host form is another spelling: "0x10" becomes 16, "yes"
    // becomes 1, and -1e38 shows the rounding of a float.
    const char *readBack;
    const char *refused;   // refused with the message
    const char *message;
};

// Many refused values sit one past the type's range, such as 128 for char or 65536 for unsigned
// short. RUX_LINKTYPE_WIDE_UINT takes -1, while the UINT and ULONG rows refuse it.
const TypeCase kTypes[] = {
    {RUX_LINKTYPE_INT, "0x10", "16", "2147483648x", "variable must have integer value"},
    {RUX_LINKTYPE_WIDE_INT, "-9223372036854775808", "-9223372036854775808", "1.5",
     "variable must have integer value"},
    {RUX_LINKTYPE_DOUBLE, "2.5", "2.5", "abc", "variable must have real value"},
    {RUX_LINKTYPE_BOOLEAN, "yes", "1", "maybe", "variable must have boolean value"},
    {RUX_LINKTYPE_CHAR, "-128", "-128", "128", "variable must have char value"},
    {RUX_LINKTYPE_UCHAR, "255", "255", "-1", "variable must have unsigned char value"},
    {RUX_LINKTYPE_SHORT, "-32768", "-32768", "32768", "variable must have short value"},
    {RUX_LINKTYPE_USHORT, "65535", "65535", "65536", "variable must have unsigned short value"},
    {RUX_LINKTYPE_UINT, "4294967295", "4294967295", "4294967296",
     "variable must have unsigned int value"},
    {RUX_LINKTYPE_UINT, "0", "0", "-1", "variable must have unsigned int value"},
    {RUX_LINKTYPE_LONG, "-5", "-5", "x", "variable must have long value"},
    {RUX_LINKTYPE_ULONG, "9223372036854775807", "9223372036854775807", "-1",
     "variable must have unsigned long value"},
    {RUX_LINKTYPE_FLOAT, "0.5", "0.5", "1e39", "variable must have float value"},
    {RUX_LINKTYPE_FLOAT, "-1e38", "-9.999999680285692e+37", "-1e39",
     "variable must have float value"},
    {RUX_LINKTYPE_WIDE_UINT, "-1", "-1", "y", "variable must have unsigned wide int value"},
    // An unknown type is stored as "??", and reading or writing it fails.
    {99, "", "<error: can't read \"x\": internal error: bad linked variable type>", "1",
     "internal error: bad linked variable type"},
};

TEST_F(Links, EachTypeConvertsAndRefuses) {
    for (const TypeCase &c : kTypes) {
        // Eight zeroed bytes, aligned for the widest type, serve as the host variable for every
        // row, so the first read has a known value.
        alignas(8) unsigned char storage[8] = {};
        ASSERT_EQ(Rux_LinkVar(interp, "x", reinterpret_cast<char *>(storage), c.type), RUX_OK)
            << interp.Result();
        // A zeroed host reads "0.0" for the two floating types and "0" for the others; type 99
        // fails from the very first read.
        const std::string zero = c.type == RUX_LINKTYPE_DOUBLE || c.type == RUX_LINKTYPE_FLOAT
                                     ? "0.0"
                                     : c.type == 99 ? c.readBack : "0";
        EXPECT_EQ(Get("x"), zero) << c.type;
        // An empty accepted value marks the row whose type cannot be written at all.
        if (*c.accepted != '\0') {
            EXPECT_EQ(Set("x", c.accepted), "") << c.type << " " << c.accepted;
            // Refreshes the variable from the storage, so the next read is checked against the
            // converted host value and not the text just written.
            Rux_UpdateLinkedVar(interp, "x");
            EXPECT_EQ(Get("x"), c.readBack) << c.type;
        }
        // A refused value leaves the script variable equal to the host's.
        EXPECT_EQ(Set("x", c.refused), std::string("can't set \"x\": ") + c.message) << c.type;
        EXPECT_EQ(Get("x"), c.readBack) << c.type;
        // The storage ends with this iteration, so the link has to go first.
        Rux_UnlinkVar(interp, "x");
        if (c.type == 99) {
            // Once the link is gone the read no longer fails, and the stored text can be seen.
            EXPECT_EQ(Get("x"), "??");
        }
        // All rows share the name "x" and one interpreter, so each has to start without a leftover
        // variable.
        Rux_UnsetVar(interp, "x", RUX_GLOBAL_ONLY);
    }
}

TEST_F(Links, HostChangesShowOnTheNextRead) {
    int value = 3;
    ASSERT_EQ(Rux_LinkVar(interp, "n", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    EXPECT_EQ(Get("n"), "3");
    // Nothing tells the interpreter about this assignment; the read itself has to fetch the 7.
    value = 7;
    EXPECT_EQ(Get("n"), "7");
    // The script reads the host's 7, adds 2 and writes 9 back through the link.
    ASSERT_EQ(Rux_EvalEx(interp, "incr n 2", -1, 0), RUX_OK);
    EXPECT_EQ(value, 9);
    Rux_UnlinkVar(interp, "n");
}

TEST_F(Links, ReadOnlyLinksRefuseWrites) {
    int value = 1;
    ASSERT_EQ(Rux_LinkVar(interp, "ro", reinterpret_cast<char *>(&value),
                          RUX_LINKTYPE_INT | RUX_LINKTYPE_READ_ONLY),
              RUX_OK);
    EXPECT_EQ(Set("ro", "5"), "can't set \"ro\": linked variable is read-only");
    // Both sides are checked: the variable must show 1 again, and the integer must never have
    // received the 5.
    EXPECT_EQ(Get("ro"), "1");
    EXPECT_EQ(value, 1);
    Rux_UnlinkVar(interp, "ro");
}

TEST_F(Links, LinkingTwiceFails) {
    int value = 0;
    ASSERT_EQ(Rux_LinkVar(interp, "twice", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    // The name alone decides: a second link is an error even with the same address and type.
    EXPECT_EQ(Rux_LinkVar(interp, "twice", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_ERROR);
    EXPECT_EQ(interp.Result(), "variable 'twice' is already linked");
    Rux_UnlinkVar(interp, "twice");
}

TEST_F(Links, UnsetBringsTheVariableBackAndUnlinkLetsGo) {
    int value = 4;
    ASSERT_EQ(Rux_LinkVar(interp, "u", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    // Both commands run in one script, so the variable must be back as soon as unset returns,
    // before any read from C++.
    ASSERT_EQ(Rux_EvalEx(interp, "unset u; info exists u", -1, 0), RUX_OK);
    EXPECT_EQ(interp.Result(), "1");
    EXPECT_EQ(Get("u"), "4");
    // Still linked after coming back.
    EXPECT_EQ(Set("u", "6"), "");
    EXPECT_EQ(value, 6);

    Rux_UnlinkVar(interp, "u");
    // Unlinking leaves an ordinary variable with its last value. It then takes "text", which an
    // integer link would refuse, and the host keeps 6.
    EXPECT_EQ(Get("u"), "6");
    EXPECT_EQ(Set("u", "text"), "");
    EXPECT_EQ(value, 6);
    Rux_UnlinkVar(interp, "u"); // nothing to unlink
}

TEST_F(Links, UpdateRunsOtherWriteTracesAndTheLinkStaysQuiet) {
    int value = 1;
    ASSERT_EQ(Rux_LinkVar(interp, "w", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    // The trailing ";#" turns the arguments that the trace mechanism appends into a comment, so
    // lappend receives only $w.
    ASSERT_EQ(Rux_EvalEx(interp, "set seen {}; trace add variable w write {lappend seen $w ;#}",
                         -1, 0),
              RUX_OK);
    value = 2;
    // The update writes 2 into the variable, which runs the script's trace once, hence the single
    // entry in "seen".
    Rux_UpdateLinkedVar(interp, "w");
    EXPECT_EQ(Get("seen"), "2");
    EXPECT_EQ(value, 2);
    Rux_UpdateLinkedVar(interp, "nosuch");
    Rux_UnlinkVar(interp, "w");
}

TEST_F(Links, StringLinksOwnTheirHostText) {
    // The host variable is the pointer itself, so its address is linked. While it is null the
    // script reads "NULL".
    char *text = nullptr;
    ASSERT_EQ(Rux_LinkVar(interp, "s", reinterpret_cast<char *>(&text), RUX_LINKTYPE_STRING),
              RUX_OK);
    EXPECT_EQ(Get("s"), "NULL");
    EXPECT_EQ(Set("s", "hello"), "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // A write may leave a different pointer in text, so the test reads text again after each Set
    // and keeps no old copy.
    EXPECT_EQ(Set("s", "a much longer text than before"), "");
    EXPECT_STREQ(text, "a much longer text than before");
    Rux_UnlinkVar(interp, "s");
    // The last string outlives the link, and the host has to free it.
    Rux_Free(text);
}

// Scripts reach the link through two commands: "unlink name" and "link name",
// which binds the name to the test's integer.
int UnlinkCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    Rux_UnlinkVar(interp, Rux_GetString(objv[1]));
    return RUX_OK;
}

// The client data is the integer's address given at registration. A failed link becomes the
// command's own error, which a script can catch.
int LinkCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    return Rux_LinkVar(interp, Rux_GetString(objv[1]), static_cast<char *>(clientData),
                       RUX_LINKTYPE_INT);
}

TEST_F(Links, TracesMayUnlinkOrRelinkWhileTheLinkRuns) {
    int value = 5;
    Rux_CreateObjCommand(interp, "unlink", UnlinkCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "link", LinkCmd, &value, nullptr);
    struct Case {
        const char *script;
        const char *result;
    };
    // In these scripts $value shows the host integer through a second, read-only link. A result of
    // "5 5" therefore means that neither v nor the integer kept the written value, while "12 12"
    // means that the write reached both.
    const Case cases[] = {
        // A newer write trace runs first and takes the link away, or makes a
        // new one, which reads the host's value over the one being written.
        {"link v; trace add variable v write {unlink v ;#}; set v 8; set v text", "text"},
        {"link v; trace add variable v read {unlink v ;#}; list $v [set v x]", "5 x"},
        {"link v; trace add variable v write {unlink v; link v ;#}; set v 11; list $v $value",
         "5 5"},
        // A write trace that unsets the variable: the link brings back the
        // host's value, which the write never reached.
        {"link v; trace add variable v write {unset ::v ;#}; set v 9; list $v $::value", "5 5"},
        // A newer unset trace links the name again: one link is left, and
        // one unlink lets the variable go.
        {"link v; trace add variable v unset {catch {link v} m; set ::m $m ;#}; unset v;"
         " unlink v; set v 10; list $::m $value",
         "{} 5"},
        {"link v; trace add variable v unset {unlink v ;#}; unset v; info exists v", "1"},
        {"link v; proc f {} {upvar #0 v w; unset w; set w 12}; f; list $v $value", "12 12"},
    };
    for (const Case &c : cases) {
        Rux_SetVar(interp, "value", "", RUX_GLOBAL_ONLY);
        ASSERT_EQ(Rux_LinkVar(interp, "value", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT |
                                                                               RUX_LINKTYPE_READ_ONLY),
                  RUX_OK);
        // A mismatch must not stop the loop here: the cleanup below still has to run, or the next
        // row would meet this row's links.
        EXPECT_EQ(Rux_EvalEx(interp, c.script, -1, 0), RUX_OK) << c.script << ": " << interp.Result();
        EXPECT_EQ(interp.Result(), c.result) << c.script;
        Rux_UnlinkVar(interp, "value");
        // Some scripts have already unlinked v, and unlinking a name without a link does nothing.
        Rux_UnlinkVar(interp, "v");
        // This has to follow the unlinking, because unsetting a linked variable brings it back.
        Rux_EvalEx(interp, "unset -nocomplain v value", -1, 0);
        // The upvar script leaves 12 in the integer, while every row expects to start from 5.
        value = 5;
    }
}

TEST(LinksTeardown, EmptyingTheGlobalNamespaceEndsTheLink) {
    Rux_Interp *interp = Rux_CreateInterp();
    int value = 3;
    ASSERT_EQ(Rux_LinkVar(interp, "gone", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    // The commands go with the namespace; the variables are read from here.
    ASSERT_EQ(Rux_EvalEx(interp, "namespace delete ::", -1, 0), RUX_OK);
    // A null result shows that the link did not restore the variable, as it does after a plain
    // unset.
    EXPECT_EQ(Rux_GetVar(interp, "gone", RUX_GLOBAL_ONLY), nullptr);
    // The write makes an unlinked variable, so the integer keeps its 3.
    EXPECT_NE(Rux_SetVar(interp, "gone", "9", RUX_GLOBAL_ONLY), nullptr);
    EXPECT_EQ(value, 3);
    Rux_DeleteInterp(interp);
}

TEST(LinksTeardown, DeletingTheInterpreterFreesTheLink) {
    // No expectation follows the deletion; a link that is not freed shows up only under a leak
    // checker.
    RUX_SKIP_WITHOUT_LEAK_CHECKER();
    Rux_Interp *interp = Rux_CreateInterp();
    int value = 0;
    ASSERT_EQ(Rux_LinkVar(interp, "gone", reinterpret_cast<char *>(&value), RUX_LINKTYPE_INT),
              RUX_OK);
    Rux_DeleteInterp(interp);
}

} // namespace
