// mivo-dict.cpp - the subcommands of info delegated, called as an ensemble of
// their own built from the extension's table of them.
//
// The ensemble ::dtest is made the way the info ensemble makes its delegated
// part: the table's commands under its namespace, prefixes accepted, the
// lower-case names exported and the table's unknown command as the handler.
#include "mivoInt.h"
#include "support.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Building the ensemble needs a fixed order: the extension first, since it stores the data the
// commands work on, then the namespace and its commands, then the ensemble, whose token the
// unknown handler is attached to.
class DelegatedInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Mivo_SafeInit(interp_), RUX_OK) << interp_.Result();
        auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp_, MIVO_INFO_KEY, nullptr));
        ASSERT_NE(infoPtr, nullptr);
        Rux_Namespace *nsPtr = Rux_CreateNamespace(interp_, "::dtest", nullptr, nullptr);
        ASSERT_NE(nsPtr, nullptr);
        // The table has no count; a row with a null name ends it.
        for (const MivoInfoDelegatedCmd *rowPtr = infoCmdsDelegated2; rowPtr->name != nullptr; rowPtr++) {
            // The part after the last colon becomes the name in ::dtest, so
            // ::mivo::builtin::Info::delegated::methods turns into ::dtest::methods. This relies
            // on a colon in each row's name, as strrchr would otherwise return null.
            std::string name = std::string("::dtest::") + (strrchr(rowPtr->name, ':') + 1);
            // All the commands share infoPtr as client data and get no delete procedure, so
            // removing a command leaves the extension's data alone.
            Rux_CreateObjCommand(interp_, name.c_str(), rowPtr->proc, infoPtr, nullptr);
        }
        Rux_Command *token = Rux_CreateEnsemble(interp_, "::dtest", nsPtr, RUX_ENSEMBLE_PREFIX);
        ASSERT_NE(token, nullptr);
        // The pattern wants a lower-case first letter, which keeps @error out of the subcommands;
        // the cases reach it by its full name, ::dtest::@error.
        ASSERT_EQ(Rux_Export(interp_, nsPtr, "[a-z]*", 1), RUX_OK);
        // A word that matches no subcommand, such as frob, is handed to this command, which
        // answers with the usage text.
        Value handler(std::string("::dtest::unknown"));
        ASSERT_EQ(Rux_SetEnsembleUnknownHandler(interp_, token, handler), RUX_OK);
        // T has the different forms of delegation: renamed, wildcard with exceptions, by pattern
        // without a component, typemethods, and options. X adds an object x and two forwarding
        // methods: q calls ::dtest directly, while r goes through q and so puts one more method
        // frame in between, which the option queries on an object need. P delegates nothing and
        // gives the empty answers.
        ASSERT_EQ(Rux_Eval(interp_, R"(
            ::mivo::type T {
                component c
                typecomponent tc
                delegate method foo to c as bar
                delegate method * to c except {x y}
                delegate method use using {::list %m}
                delegate typemethod tm to tc
                delegate option -o to c as -other
                delegate option {-p pres Pclass} to c
                constructor {} {set c ::list}
                typeconstructor {set tc ::list}
            }
            ::mivo::extendedclass X {
                component c
                delegate method m to c
                delegate option -o to c as -other
                method q {args} {::dtest {*}$args}
                method r {args} {q {*}$args}
            }
            ::mivo::class P {}
            X x
        )"),
                  RUX_OK)
            << interp_.Result();
    }
    TestInterp interp_;
};

// The order is checked as well as the names, because the names are joined in table order. A space
// follows each name, so the expected text ends in one too.
TEST_F(DelegatedInfoTest, TheTableNamesEveryCommandInOrder) {
    std::string names;
    int count = 0;
    for (const MivoInfoDelegatedCmd *rowPtr = infoCmdsDelegated2; rowPtr->name != nullptr; rowPtr++, count++) {
        names += std::string(rowPtr->name) + " ";
    }
    EXPECT_EQ(count, 8);
    EXPECT_EQ(names, "::mivo::builtin::Info::delegated::methods ::mivo::builtin::Info::delegated::typemethods "
                     "::mivo::builtin::Info::delegated::options ::mivo::builtin::Info::delegated::method "
                     "::mivo::builtin::Info::delegated::typemethod ::mivo::builtin::Info::delegated::option "
                     "::mivo::builtin::Info::delegated::unknown ::mivo::builtin::Info::delegated::@error ");
}

// This is the text for a type, T in the cases: only the three subcommands that give lists are
// named. The first line, the list and the closing line are compared as one string, so line breaks
// and indentation count.
const char kTypeUsage[] = "wrong # args: should be one of...\n"
                          "  info methods ?pattern?\n  info typemethods ?pattern?\n  info options ?pattern?\n"
                          "...and others described on the man page";
// An extended class such as X also gets the three subcommands that describe a single delegation.
// The option line says methodName like its neighbours, and the comparison is verbatim.
const char kExtendedUsage[] = "wrong # args: should be one of...\n"
                              "  info methods ?pattern?\n  info typemethods ?pattern?\n  info options ?pattern?\n"
                              "  info method methodName\n  info typemethod methodName\n  info option methodName\n"
                              "...and others described on the man page";

// A null errorCode means that the error code is not looked at; the rows that succeed use it. The
// rows share one interpreter and run in order, so a script must leave the classes and the object
// as it found them.
struct Case {
    const char *script;
    int code;
    const char *result;
    const char *errorCode;
};
// The context comes from the script: namespace eval gives a class without an object, x q and x r
// give an object, and a bare ::dtest gives neither. lsort is used where several entries come back,
// so their order in the tables does not matter. Details come in the order asked for: -name -as
// -name on m gives m {} m, with an empty element for the missing -as. Without such words the whole
// record is returned, and at most five may be given for a method, so a sixth is a usage error.
const Case kCases[] = {
    // Lists: pairs of the name and its component, of the class's own table.
    {"namespace eval ::T {lsort [::dtest methods]}", RUX_OK, "{* c} {foo c} {use {}}", nullptr},
    {"namespace eval ::T {::dtest methods f*}", RUX_OK, "{foo c}", nullptr},
    {"namespace eval ::T {::dtest typemethods}", RUX_OK, "{tm tc}", nullptr},
    {"namespace eval ::T {lsort [::dtest options]}", RUX_OK, "{-o c} {-p c}", nullptr},
    {"namespace eval ::T {::dtest options -q*}", RUX_OK, "", nullptr},
    {"x q methods", RUX_OK, "{m c}", nullptr},
    {"namespace eval ::P {::dtest options}", RUX_OK, "", nullptr},
    {"namespace eval ::T {::dtest methods a b}", RUX_ERROR, "wrong # args should be: info delegated methods ?pattern?",
     "NONE"},
    {"::dtest typemethods a b", RUX_ERROR, "wrong # args should be: info delegated typemethods ?pattern?", "NONE"},
    {"::dtest options a b", RUX_ERROR, "wrong # args should be: info delegated options ?pattern?", "NONE"},
    {"::dtest options", RUX_ERROR, "namespace \"::\" is not a class namespace", "NONE"},
    // A subcommand the ensemble lacks, and the unknown and @error commands.
    {"namespace eval ::T {::dtest frob}", RUX_ERROR, kTypeUsage, "NONE"},
    {"namespace eval ::X {::dtest unknown}", RUX_ERROR, kExtendedUsage, "NONE"},
    {"namespace eval ::X {::dtest::@error}", RUX_ERROR, kExtendedUsage, "NONE"},
    {"namespace eval ::P {::dtest frob}", RUX_ERROR,
     "wrong # args: should be one of...\n\n...and others described on the man page", "NONE"},
    {"::dtest frob", RUX_ERROR, "wrong # args: should be one of...\n", "NONE"},
    // Method details, of the class without an object.
    {"namespace eval ::X {::dtest method}", RUX_OK, "m", nullptr},
    {"namespace eval ::X {::dtest method m}", RUX_OK, "m c {} {} {}", nullptr},
    {"namespace eval ::X {::dtest method m -component}", RUX_OK, "c", nullptr},
    {"namespace eval ::X {::dtest method m -name -as -name}", RUX_OK, "m {} m", nullptr},
    {"namespace eval ::T {::dtest method foo -as}", RUX_OK, "bar", nullptr},
    {"namespace eval ::T {::dtest method use -using -component}", RUX_OK, "{::list %m} {}", nullptr},
    {"namespace eval ::T {lsort [::dtest method * -exceptions]}", RUX_OK, "x y", nullptr},
    {"namespace eval ::T {lsort [::dtest method]}", RUX_OK, "* foo use", nullptr},
    {"namespace eval ::T {::dtest typemethod}", RUX_OK, "tm", nullptr},
    {"namespace eval ::T {::dtest typemethod tm}", RUX_OK, "tm tc {} {} {}", nullptr},
    {"namespace eval ::T {::dtest method tm}", RUX_ERROR, "\"tm\" isn't a delegated method in class \"::T\"", "NONE"},
    {"namespace eval ::T {::dtest typemethod foo}", RUX_ERROR, "\"foo\" isn't a delegated typemethod in class \"::T\"",
     "NONE"},
    {"namespace eval ::X {::dtest method nosuch}", RUX_ERROR, "\"nosuch\" isn't a delegated method in class \"::X\"",
     "NONE"},
    {"x q method nosuch", RUX_ERROR, "\"nosuch\" isn't a delegated method in object \"x\"", "NONE"},
    {"namespace eval ::X {::dtest method m -bogus}", RUX_ERROR,
     "bad option \"-bogus\": must be -as, -component, -exceptions, -name, or -using", "RUX LOOKUP INDEX option -bogus"},
    {"namespace eval ::X {::dtest method m -n}", RUX_OK, "m", nullptr},
    {"namespace eval ::X {::dtest method m -name -name -name -name -name}", RUX_OK, "m m m m m", nullptr},
    {"namespace eval ::X {::dtest method m -name -name -name -name -name -name}", RUX_ERROR,
     "wrong # args: should be \"info delegated method name ?-as? ?-component? ?-exceptions? ?-name? ?-using?\"",
     "NONE"},
    {"::dtest method m", RUX_ERROR,
     "\nget info like this instead: \n  namespace eval className { info delegated method::dtest::method... }", "NONE"},
    {"::dtest typemethod", RUX_ERROR,
     "\nget info like this instead: \n  namespace eval className { info delegated type method::dtest::typemethod... }",
     "NONE"},
    {"namespace eval ::mivo {::dtest method}", RUX_ERROR,
     "\nget info like this instead: \n  namespace eval className { info delegated method::dtest::method... }", "NONE"},
    // Option details: of the class one frame up, named in the object's table.
    {"x r option", RUX_OK, "-o", nullptr},
    {"x r option -o", RUX_OK, "-o o O c -other {}", nullptr},
    {"x r option -o -resource -class", RUX_OK, "o O", nullptr},
    {"x r option -o -exceptions", RUX_OK, "", nullptr},
    {"x r option -nosuch", RUX_ERROR, "\"-nosuch\" isn't an option in object \"x\"", "NONE"},
    {"x r option -o -value", RUX_ERROR,
     "bad option \"-value\": must be -as, -class, -component, -exceptions, -name, or -resource",
     "RUX LOOKUP INDEX option -value"},
    {"namespace eval ::X {namespace eval ::X {::dtest option -o}}", RUX_ERROR,
     "cannot access object-specific info without an object context", "NONE"},
    // Asked at the top level, where the calling frame's namespace is no
    // class's, the context's class answers.
    {"namespace eval ::X {::dtest option}", RUX_OK, "-o", nullptr},
    {"x q option", RUX_OK, "-o", nullptr},
    {"::dtest option", RUX_ERROR,
     "\nget info like this instead: \n  namespace eval className { info delegated option::dtest::option... }", "NONE"},
};

// One interpreter serves all the rows, and the checks do not stop the loop, so one run reports
// each row that differs along with its script.
TEST_F(DelegatedInfoTest, SubcommandsAnswerOrFailWithTheirMessages) {
    for (const Case &c : kCases) {
        // The code is taken first and compared afterwards, so that the message can include the
        // result the script left behind.
        int code = Rux_Eval(interp_, c.script);
        EXPECT_EQ(code, c.code) << c.script << ": " << interp_.Result();
        EXPECT_EQ(interp_.Result(), c.result) << c.script;
        // The error code is compared only for the rows that name one. It tells a plain message,
        // NONE, from a failed index look-up such as RUX LOOKUP INDEX option -bogus.
        if (c.errorCode != nullptr) {
            EXPECT_EQ(interp_.ErrorCode(), c.errorCode) << c.script;
        }
    }
}

// The helper is called directly first, at the top level, and must add nothing to the empty object
// it is given. The same state explains the case ::dtest frob, whose result stops after the first
// line of the usage.
TEST_F(DelegatedInfoTest, TheUsageIsThatOfTheCurrentNamespacesClass) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp_, MIVO_INFO_KEY, nullptr));
    // The helper writes into an object supplied by the caller, so the test starts from a new,
    // empty one and can tell that nothing was added.
    Value text(Rux_NewObj());
    MivoGetInfoDelegatedUsage(interp_, text, infoPtr);
    EXPECT_STREQ(Rux_GetString(text), "") << "the global namespace is no class's";
    // The unknown command delivers the usage as an error, so RUX_ERROR is the expected outcome
    // here. Running it inside ::T changes the current namespace, which is what brings in the lines
    // for a type.
    ASSERT_EQ(Rux_Eval(interp_, "namespace eval ::T {::dtest unknown}"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), kTypeUsage);
}

} // namespace
