// ooinfo.cpp - how the object system's introspection joins the info
// ensemble: only the built-in ensemble with a mapping gains object and
// class, and a replaced info is left as it is.
#include "oo/ooInt.h"
#include "support.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

std::string Eval(Rux_Interp *interp, const char *script, int expected = RUX_OK) {
    EXPECT_EQ(Rux_Eval(interp, script), expected) << script << ": "
                                                   << Text(Rux_GetObjResult(interp));
    return Text(Rux_GetObjResult(interp));
}

TEST(OOInfo, EveryInterpreterHasBothSubcommands) {
    TestInterp interp;
    EXPECT_EQ(Eval(interp, "dict get [namespace ensemble configure info -map] object"),
              "::oo::InfoObject");
    EXPECT_EQ(Eval(interp, "dict get [namespace ensemble configure info -map] class"),
              "::oo::InfoClass");
    EXPECT_EQ(Eval(interp, "info class superclasses oo::class"), "::oo::object");
    // The rest of the map is what it was.
    EXPECT_EQ(Eval(interp, "dict get [namespace ensemble configure info -map] exists"),
              "::rux::info::exists");
}

// A second set-up over an info that is a procedure touches the procedure
// not at all, but still makes the two ensembles.
TEST(OOInfo, AnInfoThatIsNoEnsembleIsLeftAlone) {
    TestInterp interp;
    Eval(interp, "rename ::info ::realInfo; proc ::info args {return [list mine {*}$args]}");
    Eval(interp, "namespace delete ::oo::InfoObject ::oo::InfoClass");
    RuxOOInitInfo(interp);
    EXPECT_EQ(Eval(interp, "info object x"), "mine object x");
    EXPECT_EQ(Eval(interp, "::oo::InfoObject class oo::object"), "::oo::class");
    EXPECT_EQ(Eval(interp, "::oo::InfoClass superclasses oo::class"), "::oo::object");
}

// An ensemble without a mapping (its subcommands are its namespace's
// exports) gains nothing.
TEST(OOInfo, AnEnsembleWithoutAMappingGainsNothing) {
    TestInterp interp;
    Eval(interp, "rename ::info ::realInfo");
    Eval(interp,
         "namespace eval ::myinfo {namespace export a; proc a {} {return A};"
         " namespace ensemble create -command ::info}");
    Eval(interp, "namespace delete ::oo::InfoObject ::oo::InfoClass");
    RuxOOInitInfo(interp);
    EXPECT_EQ(Eval(interp, "info a"), "A");
    EXPECT_EQ(Eval(interp, "namespace ensemble configure ::info -map"), "");
    Eval(interp, "info object class oo::object", RUX_ERROR);
    EXPECT_EQ(ErrorCodeOf(interp), "RUX LOOKUP SUBCOMMAND object");
}

int NoCall(Rux_ClientData, Rux_Interp *, Rux_ObjectContext, int, Rux_Obj *const *) {
    return RUX_OK;
}
const Rux_MethodType kPlainType = {RUX_OO_METHOD_VERSION_CURRENT, "plain", NoCall, nullptr,
                                   nullptr};

// The visibility filter of methods takes every bit it asks for: public
// methods, private ones (a flag only extensions set), or all with a type.
TEST(OOInfo, MethodListsFilterByVisibilityBits) {
    TestInterp interp;
    Eval(interp, "oo::object create ::o; oo::class create ::C");
    Value objectName("::o");
    Value className("::C");
    Rux_Object oPtr = Rux_GetObjectFromObj(interp, objectName);
    ASSERT_NE(oPtr, nullptr);
    Rux_Class clsPtr = Rux_GetObjectAsClass(Rux_GetObjectFromObj(interp, className));
    ASSERT_NE(clsPtr, nullptr);
    struct Method {
        const char *name;
        int flags;
    };
    const Method methods[] = {{"pub", RUX_OO_PUBLIC_METHOD},
                              {"priv", RUX_OO_PRIVATE_METHOD},
                              {"none", 0}};
    for (const Method &m : methods) {
        Value name(m.name);
        ASSERT_NE(Rux_NewInstanceMethod(interp, oPtr, name, m.flags, &kPlainType, nullptr), nullptr);
        ASSERT_NE(Rux_NewMethod(interp, clsPtr, name, m.flags, &kPlainType, nullptr), nullptr);
    }
    struct Case {
        const char *script;
        const char *result;
    };
    const Case cases[] = {
        {"info object methods ::o", "pub"},
        {"lsort [info object methods ::o -private]", "none priv pub"},
        {"info object methods ::o -localprivate", "priv"},
        {"info class methods ::C", "pub"},
        {"lsort [info class methods ::C -private]", "none priv pub"},
        {"info class methods ::C -localprivate", "priv"},
        {"info object methodtype ::o priv", "plain"},
        {"info class methodtype ::C none", "plain"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(interp, c.script), c.result) << c.script;
    }
}

} // namespace
