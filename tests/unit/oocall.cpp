// oocall.cpp - dispatch and call chains through the object system's C
// interface: contexts and what they hold, the caches in name values, the
// entry array past four entries, private methods, start classes, name
// mappers, the sorted method lists and the teardown of held records.
#include "oo/ooInt.h"
#include "support.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// What a C method saw of its running call, one line a call.
std::vector<std::string> seen;

// Ends the chain: it never calls on to a next implementation. Its client data is the label of the
// method, written both to `seen` and to the interpreter result, so a test can check either one.
int RecordingCall(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context,
                  int objc, Rux_Obj *const *) {
    std::string line = static_cast<const char *>(clientData);
    // The skip count is the number of leading words that are not arguments: a call `b m` reports
    // skip=2 objc=2, and so has no real arguments.
    line += " skip=" + std::to_string(Rux_ObjectContextSkippedArgs(context));
    line += " objc=" + std::to_string(objc);
    line += " filter=" + std::to_string(Rux_ObjectContextIsFiltering(context));
    seen.push_back(line);
    Rux_SetObjResult(interp, Rux_NewStringObj(static_cast<const char *>(clientData), -1));
    return RUX_OK;
}

// Continues along the chain, so a C method can stand anywhere in it.
int NextCall(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
             Rux_Obj *const *objv) {
    // Recorded before the call goes on, so `seen` lists the implementations from the front of the
    // chain to its end.
    seen.push_back(static_cast<const char *>(clientData));
    // Passes the words and the skip count on unchanged. The next implementation therefore sees the
    // same call: after "B", the method of A still records skip=2 objc=2.
    return Rux_ObjectContextInvokeNext(interp, context, objc, objv,
                                       Rux_ObjectContextSkippedArgs(context));
}

// One type serves many methods. The client data given at each registration is what tells them
// apart in `seen`.
const Rux_MethodType recordingType = {1, "recording", RecordingCall, nullptr, nullptr};
const Rux_MethodType nextType = {1, "next", NextCall, nullptr, nullptr};

// RuxOOInvokeObject schedules its completion in the non-recursive engine, as
// every dispatch does: it is run on a trampoline of its own here.
struct InvokeRequest {
    // Carries the arguments of RuxOOInvokeObject that do not fit the signature of a command
    // procedure; the words themselves travel as objc and objv.
    RuxOOObject *oPtr;
    // Null starts at the front of the chain. A class makes the call begin at the implementation of
    // that class, and the call fails if the chain has none.
    RuxOOClass *startCls;
    // The tests pass 1 for a call to public methods and 2 for one that also reaches a private
    // method declared by another class.
    int visibility;
};

// Unpacks the request inside the trampoline, so whatever RuxOOInvokeObject schedules is run before
// Rux_NRCallObjProc returns to InvokeObject.
int InvokeObjectNR(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                   Rux_Obj *const objv[]) {
    auto *requestPtr = static_cast<InvokeRequest *>(clientData);
    return RuxOOInvokeObject(interp, requestPtr->oPtr, requestPtr->startCls,
                             requestPtr->visibility, objc, objv);
}

// Runs the whole call before it returns. That is why the request can live on this stack frame and
// why callers can check `seen` and the result straight afterwards.
int InvokeObject(Rux_Interp *interp, RuxOOObject *oPtr, RuxOOClass *startCls, int visibility,
                 int objc, Rux_Obj *const objv[]) {
    InvokeRequest request = {oPtr, startCls, visibility};
    return Rux_NRCallObjProc(interp, InvokeObjectNR, &request, objc, objv);
}

// GoogleTest builds a new fixture for each test, and with it a new `interp`, so tests can reuse
// class names and delete methods of oo::object. `seen` is a global and outlives the fixture, so
// SetUp has to empty it.
class OOCall : public ::testing::Test {
  protected:
    void SetUp() override { seen.clear(); }

    int Eval(const char *script) { return Rux_Eval(interp, script); }
    std::string Result() { return interp.Result(); }

    // Returns null for a name that is not an object and leaves the reason in the interpreter
    // result. The pointer is borrowed: a test that needs the record after the object is destroyed
    // must take a reference of its own.
    RuxOOObject *Object(const char *name) {
        Value nameObj{std::string(name)};
        return Rux_GetObjectFromObj(interp, nameObj);
    }
    // Dereferences the lookup without a check, so the name must be that of an existing object.
    RuxOOClass *Class(const char *name) { return Object(name)->classPtr; }

    // Calls the object's method through its public command.
    int Call(const char *object, const char *method) {
        // The words are joined into a script, so `method` may bring arguments along ("foo a b"
        // makes four words with the object), and an empty string calls the object with no method
        // name at all.
        Value script{std::string(object) + " " + method};
        return Rux_EvalObjEx(interp, script, 0);
    }

    TestInterp interp;
};

TEST_F(OOCall, ObjectNamesResolveAndOthersFail) {
    // The export has to come before the import, which takes only exported commands. The imported
    // command is a second name for the same object.
    ASSERT_EQ(Eval("oo::object create ::obj; namespace export obj\n"
                   "namespace eval ::dst {namespace import ::obj}"),
              RUX_OK);
    RuxOOObject *oPtr = Object("obj");
    ASSERT_NE(oPtr, nullptr);
    EXPECT_EQ(Object("::dst::obj"), oPtr);
    EXPECT_EQ(Rux_GetObjectNamespace(oPtr), oPtr->namespacePtr);
    EXPECT_EQ(Rux_GetObjectCommand(oPtr), oPtr->command);
    EXPECT_EQ(Rux_GetObjectAsClass(oPtr), nullptr);
    // `set` is a command that exists but belongs to no object, so this checks more than a failed
    // command lookup.
    EXPECT_EQ(Object("set"), nullptr);
    EXPECT_EQ(Result(), "set does not refer to an object");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP OBJECT set");
    EXPECT_EQ(Text(Rux_GetObjectName(interp, oPtr)), "::obj");
}

TEST_F(OOCall, AContextHoldsItsObjectAndChainUntilDeleted) {
    ASSERT_EQ(Eval("oo::class create C {method m {} {}}; C create c"), RUX_OK);
    RuxOOObject *oPtr = Object("c");
    Value name{std::string("m")};
    // Taken before the context exists, because the live object already has references of its own.
    // The checks below compare against this number and not a fixed one.
    const int objectRefs = oPtr->refCount;
    RuxOOCallContext *contextPtr = RuxOOGetCallContext(oPtr, name, CALL_PUBLIC, nullptr);
    ASSERT_NE(contextPtr, nullptr);
    EXPECT_EQ(contextPtr->oPtr, oPtr);
    EXPECT_EQ(contextPtr->index, 0);
    // The two words skipped are the object and the method name.
    EXPECT_EQ(contextPtr->skip, 2);
    EXPECT_EQ(oPtr->refCount, objectRefs + 1);
    RuxOOCallChain *callPtr = contextPtr->callPtr;
    // The class table's, the name value's and the context's (the builder's
    // own): the chain went into the class cache, as for any pure instance.
    EXPECT_EQ(callPtr->refCount, 3);
    EXPECT_TRUE(callPtr->flags & CALL_CLASS_CACHE);
    // The lookup turned the name into a method name value, which is where the chain is cached for
    // the next lookup.
    ASSERT_NE(name->typePtr, nullptr);
    EXPECT_STREQ(name->typePtr->name, "RuxOO method name");
    EXPECT_EQ(Rux_ObjectContextObject(contextPtr), oPtr);
    EXPECT_EQ(Text(Rux_MethodName(Rux_ObjectContextMethod(contextPtr))), "m");

    // The second lookup with the same value finds the same chain instead of building one. Only the
    // new context adds a reference, which takes the count from 3 to 4.
    RuxOOCallContext *againPtr = RuxOOGetCallContext(oPtr, name, CALL_PUBLIC, nullptr);
    ASSERT_NE(againPtr, nullptr);
    EXPECT_EQ(againPtr->callPtr, callPtr);
    EXPECT_EQ(callPtr->refCount, 4);
    RuxOODeleteContext(againPtr);
    RuxOODeleteContext(contextPtr);
    // Both contexts have let go, 4 - 2 = 2, and the class table and the name value still hold the
    // chain. Without them `callPtr` could not be read here.
    EXPECT_EQ(callPtr->refCount, 2);
    EXPECT_EQ(oPtr->refCount, objectRefs);
}

TEST_F(OOCall, NoConstructorIsNoContextAndNoError) {
    // The last command puts a known text in the result. It must still be there after both lookups,
    // which shows that a missing constructor or destructor leaves no message behind.
    ASSERT_EQ(Eval("oo::class create C; C create c; set x untouched"), RUX_OK);
    EXPECT_EQ(RuxOOGetCallContext(Object("c"), nullptr, CALL_CONSTRUCTOR, nullptr), nullptr);
    EXPECT_EQ(RuxOOGetCallContext(Object("c"), nullptr, CALL_DESTRUCTOR, nullptr), nullptr);
    EXPECT_EQ(Result(), "untouched");
}

TEST_F(OOCall, ConstructorChainsAreCachedOnTheClassUntilAChange) {
    ASSERT_EQ(Eval("oo::class create C {constructor {} {set x 1}}; C create c1; C create c2"),
              RUX_OK);
    RuxOOClass *clsPtr = Class("C");
    // Creating c1 and c2 has already filled this cache, and the lookup below must return this same
    // chain.
    RuxOOCallChain *cachedPtr = clsPtr->constructorChainPtr;
    ASSERT_NE(cachedPtr, nullptr);
    RuxOOCallContext *contextPtr =
        RuxOOGetCallContext(Object("c1"), nullptr, CALL_CONSTRUCTOR, nullptr);
    ASSERT_NE(contextPtr, nullptr);
    EXPECT_EQ(contextPtr->callPtr, cachedPtr);
    RuxOODeleteContext(contextPtr);
    // Redefining the constructor must make the cached chain stale. If c3 were built with the old
    // one, ::made would not be set and reading it would fail.
    ASSERT_EQ(Eval("oo::define C constructor {} {set ::made 1}; C create c3; set ::made"), RUX_OK);
    EXPECT_EQ(Result(), "1");
    // Creating c3 has filled the cache again. `cachedPtr` is no longer used here, since the chain
    // it named may have been released by the redefinition.
    EXPECT_NE(clsPtr->constructorChainPtr, nullptr);
}

TEST_F(OOCall, ChainsKeepFourEntriesInlineAndGrowOneByOne) {
    ASSERT_EQ(Eval("oo::class create K {method m {} {}}\n"
                   "foreach c {M1 M2 M3 M4 M5} {oo::class create $c {method m {} {next}}}\n"
                   "K create k"),
              RUX_OK);
    // The same value is used in all three rounds, so it carries the chain cached in the round
    // before. Each change of mixins must invalidate that chain, or the count would stay at 4.
    Value name{std::string("m")};
    const char *mixins[] = {"M1 M2 M3", "M1 M2 M3 M4", "M1 M2 M3 M4 M5"};
    // One entry for each mixin plus the method of K itself: three mixins give 4, four give 5 and
    // five give 6.
    const int counts[] = {4, 5, 6};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(mixins[i]);
        ASSERT_EQ(Eval((std::string("oo::objdefine k mixin ") + mixins[i]).c_str()), RUX_OK);
        RuxOOCallContext *contextPtr = RuxOOGetCallContext(Object("k"), name, CALL_PUBLIC, nullptr);
        ASSERT_NE(contextPtr, nullptr);
        RuxOOCallChain *callPtr = contextPtr->callPtr;
        ASSERT_EQ(callPtr->numChain, counts[i]);
        // Up to four entries `chain` points at the array inside the record. With 5 and 6 it must
        // point elsewhere.
        EXPECT_EQ(callPtr->chain == callPtr->staticChain, counts[i] <= 4);
        // Mixins come before the class of the object, so K is the last entry and the first mixin
        // named is entry 0.
        EXPECT_EQ(callPtr->chain[counts[i] - 1].mPtr->declaringClassPtr, Class("K"));
        EXPECT_EQ(callPtr->chain[0].mPtr->declaringClassPtr, Class("M1"));
        RuxOODeleteContext(contextPtr);
    }
}

TEST_F(OOCall, PrivateMethodsOfOtherClassesNeedThePrivateCall) {
    ASSERT_EQ(Eval("oo::class create Base; oo::class create Sub {superclass Base}; Sub create s"),
              RUX_OK);
    Value name{std::string("hid")};
    Rux_NewMethod(interp, Class("Base"), name, RUX_OO_PRIVATE_METHOD, &recordingType,
                  Data("base"));
    // Through my: private to Base, so not usable on an instance of Sub (the
    // list of names still shows it, as the class walk collects every name).
    ASSERT_EQ(Eval("namespace eval [info object namespace s] {catch {my hid} msg; set msg}"),
              RUX_OK);
    EXPECT_EQ(Result(), "unknown method \"hid\": must be <cloned>, destroy, eval, hid, "
                        "unknown, variable or varname");
    Value word0{std::string("s")};
    Rux_Obj *objv[] = {word0, name};
    // The same method that `my` could not find is reached with visibility 2, although s is an
    // instance of Sub and the method is private to Base.
    ASSERT_EQ(InvokeObject(interp, Object("s"), nullptr, 2, 2, objv), RUX_OK);
    EXPECT_EQ(Result(), "base");
    // On an instance of Base itself it is found by my.
    ASSERT_EQ(Eval("Base create b; namespace eval [info object namespace b] {my hid}"), RUX_OK);
    EXPECT_EQ(Result(), "base");

    const char **names = nullptr;
    int count = RuxOOGetSortedMethodList(Object("b"), CALL_PRIVATE, &names);
    // The strings are copied before the array is freed. The caller frees the array itself and not
    // the names in it.
    std::vector<std::string> listed(names, names + count);
    Rux_Free(reinterpret_cast<char *>(names));
    EXPECT_EQ(listed, (std::vector<std::string>{"<cloned>", "destroy", "eval", "hid", "unknown",
                                                "variable", "varname"}));
    // The public list leaves out hid and the other methods that only `my` can reach, so `destroy`
    // is all that remains.
    count = RuxOOGetSortedMethodList(Object("b"), CALL_PUBLIC, &names);
    listed.assign(names, names + count);
    Rux_Free(reinterpret_cast<char *>(names));
    EXPECT_EQ(listed, std::vector<std::string>{"destroy"});
}

TEST_F(OOCall, AStartClassSkipsToItsImplementation) {
    ASSERT_EQ(Eval("oo::class create A; oo::class create B {superclass A}; B create b"), RUX_OK);
    Value name{std::string("m")};
    // A records and stops, while B records and continues, so `seen` shows exactly which part of
    // the chain ran.
    Rux_NewMethod(interp, Class("A"), name, RUX_OO_PUBLIC_METHOD, &recordingType, Data("A"));
    Rux_NewMethod(interp, Class("B"), name, RUX_OO_PUBLIC_METHOD, &nextType, Data("B"));
    Value word0{std::string("b")};
    Rux_Obj *objv[] = {word0, name};
    ASSERT_EQ(InvokeObject(interp, Object("b"), nullptr, 1, 2, objv), RUX_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "A skip=2 objc=2 filter=0"}));
    // `seen` collects for the whole test, so it is emptied between two calls that are compared
    // separately.
    seen.clear();
    // Starting at A passes over B, but the words are the same, so skip stays 2.
    ASSERT_EQ(InvokeObject(interp, Object("b"), Class("A"), 1, 2, objv), RUX_OK);
    EXPECT_EQ(seen, std::vector<std::string>{"A skip=2 objc=2 filter=0"});
    ASSERT_EQ(Eval("oo::class create Other"), RUX_OK);
    // Other is a valid class but has no implementation in the chain of b, so skipping to it runs
    // off the end, and the call fails without running B or A.
    EXPECT_EQ(InvokeObject(interp, Object("b"), Class("Other"), 1, 2, objv), RUX_ERROR);
    EXPECT_EQ(Result(), "no valid method implementation");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP METHOD m");
}

TEST_F(OOCall, TheUnknownHandlerGetsTheMethodNameFirst) {
    ASSERT_EQ(Eval("oo::object create o"), RUX_OK);
    Value name{std::string("unknown")};
    // Registered with flags 0, so not as a public method, yet the dispatcher still finds it as the
    // handler for a public call.
    Rux_NewInstanceMethod(interp, Object("o"), name, 0, &recordingType, Data("unknown"));
    ASSERT_EQ(Call("o", "foo a b"), RUX_OK);
    ASSERT_EQ(Call("o", ""), RUX_OK);
    // Only the object word is skipped, so the handler's arguments begin with the method name. `o
    // foo a b` gives objc=4 with three arguments, and a bare `o` gives objc=1 with none.
    EXPECT_EQ(seen, (std::vector<std::string>{"unknown skip=1 objc=4 filter=0",
                                              "unknown skip=1 objc=1 filter=0"}));
}

TEST_F(OOCall, WithoutAnyUnknownHandlerACallFails) {
    ASSERT_EQ(Eval("oo::object create o; oo::define oo::object deletemethod unknown"), RUX_OK);
    EXPECT_EQ(Call("o", "foo"), RUX_ERROR);
    EXPECT_EQ(Result(), "impossible to invoke method \"foo\": no defined method or unknown method");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP METHOD foo");
    EXPECT_EQ(Call("o", ""), RUX_ERROR);
    EXPECT_EQ(Result(),
              "impossible to invoke method: no method name given and no unknown method");
    // The missing name is an empty list element, so the error code keeps four elements as in the
    // case with a name.
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP METHOD {}");
}

// Maps "alias" to "real", answers break for "plain" and fails for "bad".
int Mapper(Rux_Interp *interp, Rux_Object, Rux_Class *startClsPtr, Rux_Obj *nameObj) {
    // Copied first, because the value may be rewritten below while `name` is still compared.
    std::string name = Rux_GetString(nameObj);
    // The start class comes in by pointer. The expected lines have no " with start", which shows
    // that a call through the object's command passes a null class.
    seen.push_back("map " + name + (*startClsPtr == nullptr ? "" : " with start"));
    if (name == "alias" || name == "ghost") {
        // The mapper renames by changing the value in place, which is allowed only on an unshared
        // one. The name must therefore arrive as a private copy, and the caller's word stays as
        // written.
        EXPECT_FALSE(Rux_IsShared(nameObj));
        Rux_SetStringObj(nameObj, name == "alias" ? "real" : "nothing", -1);
        return RUX_OK;
    }
    if (name == "bad") {
        Rux_SetObjResult(interp, Rux_NewStringObj("mapping failed", -1));
        return RUX_ERROR;
    }
    // Break keeps the name as it is: `plain` goes on to the method called plain.
    return RUX_BREAK;
}

TEST_F(OOCall, ANameMapperRenamesBreaksOrFails) {
    ASSERT_EQ(Eval("oo::object create o; oo::objdefine o {method real {} {return real}; "
                   "method plain {} {return plain}}"),
              RUX_OK);
    RuxOOObject *oPtr = Object("o");
    Rux_ObjectSetMethodNameMapper(oPtr, Mapper);
    EXPECT_EQ(Rux_ObjectGetMethodNameMapper(oPtr), Mapper);
    ASSERT_EQ(Call("o", "alias"), RUX_OK);
    EXPECT_EQ(Result(), "real");
    ASSERT_EQ(Call("o", "plain"), RUX_OK);
    EXPECT_EQ(Result(), "plain");
    // The mapper's own message stays as the result. The dispatcher adds only the line in errorInfo
    // that is checked below.
    ASSERT_EQ(Call("o", "bad"), RUX_ERROR);
    EXPECT_EQ(Result(), "mapping failed");
    ASSERT_EQ(Eval("set ::errorInfo"), RUX_OK);
    EXPECT_NE(Result().find("\n    (while mapping method name)"), std::string::npos) << Result();
    EXPECT_EQ(seen, (std::vector<std::string>{"map alias", "map plain", "map bad"}));

    // With no handler left, a mapped name that finds nothing reports the name
    // as the caller wrote it.
    ASSERT_EQ(Eval("oo::define oo::object deletemethod unknown"), RUX_OK);
    // The mapper turns ghost into "nothing", for which there is no method. The message still says
    // ghost, and the error code has METHOD_MAPPED where an unmapped name gives METHOD.
    EXPECT_EQ(Call("o", "ghost"), RUX_ERROR);
    EXPECT_EQ(Result(),
              "impossible to invoke method \"ghost\": no defined method or unknown method");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP METHOD_MAPPED ghost");
    Rux_ObjectSetMethodNameMapper(oPtr, nullptr);
    EXPECT_EQ(Rux_ObjectGetMethodNameMapper(oPtr), nullptr);
}

TEST_F(OOCall, FiltersSeeThemselvesFiltering) {
    ASSERT_EQ(Eval("oo::class create F; F create f"), RUX_OK);
    Value filterName{std::string("flt")};
    Value methodName{std::string("m")};
    // The filter is not registered as public, but still runs in front of a call to a public
    // method.
    Rux_NewMethod(interp, Class("F"), filterName, 0, &nextType, Data("flt"));
    Rux_NewMethod(interp, Class("F"), methodName, RUX_OO_PUBLIC_METHOD, &recordingType, Data("m"));
    ASSERT_EQ(Eval("oo::define F filter flt"), RUX_OK);
    ASSERT_EQ(Call("f", "m x"), RUX_OK);
    // The filter ran first and continued into m, which reports filter=0: the flag describes the
    // entry now running and not the way the call got there. The words `f m x` give objc=3.
    EXPECT_EQ(seen, (std::vector<std::string>{"flt", "m skip=2 objc=3 filter=0"}));
    // The mark on the object must be gone once the call is over, or later calls would still look
    // as if they came from inside a filter.
    EXPECT_FALSE(Object("f")->flags & OBJ_IN_FILTER);
}

TEST_F(OOCall, ReachabilityFollowsSuperclassesAndMixins) {
    ASSERT_EQ(Eval("oo::class create R; oo::class create A {superclass R}\n"
                   "oo::class create B {superclass R}; oo::class create D {superclass A B}\n"
                   "oo::class create Mx; oo::class create E {mixin Mx}; oo::class create U"),
              RUX_OK);
    struct Case {
        const char *target, *start;
        int reachable;
    };
    // The question is whether `target` is found going up from `start`. D reaches B through its
    // second superclass, and a class reaches itself, but R does not reach D. R names no superclass
    // and so has oo::object above it, which D reaches too.
    const Case cases[] = {{"R", "D", 1}, {"B", "D", 1}, {"D", "R", 0}, {"D", "D", 1},
                          {"Mx", "E", 1}, {"E", "Mx", 0}, {"U", "D", 0},
                          {"oo::object", "D", 1}, {"oo::class", "D", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(RuxOOIsReachable(Class(c.target), Class(c.start)), c.reachable)
            << c.target << " from " << c.start;
    }
}

TEST_F(OOCall, AStereotypeChainIsTheChainOfAFreshInstance) {
    ASSERT_EQ(Eval("oo::class create A {method m {} {}}; oo::class create B {superclass A; "
                   "method m {} {next}; filter m}"),
              RUX_OK);
    Value name{std::string("m")};
    // Builds the chain from the class alone, with no instance of B created. The caller gets a
    // reference and must give it back with RuxOODeleteChain.
    RuxOOCallChain *callPtr = RuxOOGetStereotypeCallChain(Class("B"), name, CALL_PUBLIC);
    ASSERT_NE(callPtr, nullptr);
    Value rendered{RuxOORenderCallChain(interp, callPtr)};
    // The filter expands into every implementation of its name.
    EXPECT_EQ(Text(rendered), "{filter m ::B method} {filter m ::A method} {method m ::B method} "
                              "{method m ::A method}");
    RuxOODeleteChain(callPtr);
    Value none{std::string("nosuch")};
    callPtr = RuxOOGetStereotypeCallChain(Class("B"), none, CALL_PUBLIC);
    ASSERT_NE(callPtr, nullptr);
    // A name without a method still yields a chain, not null. The flag marks it, and the filters
    // stay in front of the unknown handler.
    EXPECT_TRUE(callPtr->flags & CALL_UNKNOWN);
    Value unknownRendered{RuxOORenderCallChain(interp, callPtr)};
    EXPECT_EQ(Text(unknownRendered),
              "{filter m ::B method} {filter m ::A method} "
              "{unknown unknown ::oo::object {core method: \"unknown\"}}");
    RuxOODeleteChain(callPtr);
}

// Records the deleted flag and the name as the destructor sees them, so "1 ::c2" is an object
// already marked deleted whose name can still be read.
int DeletedCheckCall(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int,
                     Rux_Obj *const *) {
    RuxOOObject *oPtr = Rux_ObjectContextObject(context);
    seen.push_back(std::to_string(Rux_ObjectDeleted(oPtr)) + " " +
                   Text(RuxOOObjectName(interp, oPtr)));
    return RUX_OK;
}

const Rux_MethodType deletedCheckType = {1, "deleted check", DeletedCheckCall, nullptr, nullptr};

TEST_F(OOCall, ADestructorRunByDeletingTheCommandSeesTheObjectDeleted) {
    ASSERT_EQ(Eval("oo::class create C; C create c1; C create c2; C create c3; rename c3 c4"),
              RUX_OK);
    RuxOOClass *clsPtr = Class("C");
    // A destructor has no name, so the method is created with a null one and then attached to the
    // class.
    Rux_ClassSetDestructor(interp, clsPtr,
                           Rux_NewMethod(interp, clsPtr, nullptr, 0, &deletedCheckType, nullptr));
    ASSERT_EQ(Eval("c1 destroy; rename c2 {}; rename c4 {}"), RUX_OK);
    // destroy runs the destructor while the command still exists; deleting
    // the command runs it after, with the name cached before or none when
    // the last rename dropped it.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 ::c1", "1 ::c2", "1 "}));
}

TEST_F(OOCall, ARecordHeldPastItsDestructionIsDeletedButReadable) {
    ASSERT_EQ(Eval("oo::class create C; C create c"), RUX_OK);
    RuxOOObject *oPtr = Object("c");
    // This reference keeps the record in memory through `c destroy`. Without it the checks below
    // would read freed memory, and the last line gives it back.
    oPtr->refCount++;
    ASSERT_EQ(Eval("c destroy"), RUX_OK);
    EXPECT_EQ(Rux_ObjectDeleted(oPtr), 1);
    EXPECT_EQ(oPtr->command, nullptr);
    EXPECT_EQ(oPtr->myCommand, nullptr);
    EXPECT_EQ(Text(RuxOOObjectName(interp, oPtr)), "");
    RuxOODelObjectRef(oPtr);
}

TEST_F(OOCall, AnInterpreterGoesWithLiveObjectsAndHeldNames) {
    Rux_Interp *other = Rux_CreateInterp();
    // C is both superclass and mixin of D, and c is an instance of C that mixes in D. Teardown
    // thus meets the same classes over several links and must release each link once.
    ASSERT_EQ(Rux_Eval(other, "oo::class create C {method m {} {}; destructor {error no}}\n"
                              "oo::class create D {superclass C; mixin C}\n"
                              "D create d; C create c; oo::objdefine c mixin D; d m"),
              RUX_OK);
    // A name value outlives the interpreter that cached a chain in it.
    Value name{std::string("m")};
    RuxOOCallContext *contextPtr = RuxOOGetCallContext(
        Rux_GetObjectFromObj(other, Value(std::string("c"))), name, CALL_PUBLIC, nullptr);
    ASSERT_NE(contextPtr, nullptr);
    // The context goes before the interpreter does, so of the test's own holders only the name
    // value keeps the chain across the deletion.
    RuxOODeleteContext(contextPtr);
    Rux_DeleteInterp(other);
    EXPECT_STREQ(name->typePtr->name, "RuxOO method name");
}

// Destroying the root of a class hierarchy destroys every class below it;
// a hierarchy deeper than the machine stack allows nested calls for goes the
// same way, here on a thread whose stack is 256 KB.
TEST(OOTeardown, ADeepHierarchyGoesWithoutDeepRecursion) {
    // Filled in by the thread and read only after the join, so it needs no lock. The starting
    // values differ from success, so a thread that stopped early would fail the checks.
    struct Outcome {
        int destroyCode = -1;
        std::string left;
        std::string log;
        int deleteDone = 0;
    } outcome;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData clientData) -> void * {
                      auto *outcomePtr = static_cast<Outcome *>(clientData);
                      // Makes 3000 classes, L0 to L2999, each a subclass of the one before. Only
                      // L0 has a destructor, which both instances inherit and which logs the name
                      // of the object.
                      const char *build =
                          "oo::class create L0 {destructor {lappend ::log [self]}}\n"
                          "for {set i 1} {$i < 3000} {incr i} {\n"
                          "    oo::class create L$i [list superclass L[expr {$i - 1}]]\n"
                          "}\n"
                          "L2999 create deepest; L1 create shallow\n";
                      Rux_Interp *interp = Rux_CreateInterp();
                      Rux_Eval(interp, build);
                      outcomePtr->destroyCode = Rux_Eval(interp, "L0 destroy");
                      // Counts the class commands that are left: 0 means that destroying L0 took
                      // all 2999 classes below it along.
                      Rux_Eval(interp, "llength [info commands L*]");
                      outcomePtr->left = Rux_GetString(Rux_GetObjResult(interp));
                      Rux_Eval(interp, "set ::log");
                      outcomePtr->log = Rux_GetString(Rux_GetObjResult(interp));
                      // And with the interpreter itself, no destructor running.
                      Rux_Eval(interp, build);
                      // The second hierarchy is still whole here, so deleting the interpreter has
                      // to take down the full depth by itself on the same small stack.
                      Rux_DeleteInterp(interp);
                      outcomePtr->deleteDone = 1;
                      Rux_FinalizeThread();
                      return nullptr;
                  },
                  &outcome, 256 * 1024, RUX_THREAD_JOINABLE),
              RUX_OK);
    // The join must come before `outcome` is read or goes out of scope, since the thread writes to
    // it through a pointer.
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(outcome.destroyCode, RUX_OK);
    EXPECT_EQ(outcome.left, "0");
    // The deepest instance goes with its class, before the shallower one.
    EXPECT_EQ(outcome.log, "::deepest ::shallow");
    EXPECT_EQ(outcome.deleteDone, 1);
}

// Whether a class reaches another is asked of every mixin definition, and
// chains and method lists walk the mixins too: a chain of mixins thousands
// deep is walked on a thread whose stack is 256 KB.
TEST(OOReachability, ADeepMixinChainIsWalkedWithoutDeepRecursion) {
    struct Outcome {
        int buildCode = -1;
        std::string cycle;
        std::string calls;
    } outcome;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData clientData) -> void * {
                      auto *outcomePtr = static_cast<Outcome *>(clientData);
                      Rux_Interp *interp = Rux_CreateInterp();
                      // Each mixin is defined on a class that already exists, so each definition
                      // has to check for a cycle, over a chain that grows to 7999 links.
                      outcomePtr->buildCode =
                          Rux_Eval(interp, "oo::class create M0\n"
                                           "for {set i 1} {$i < 8000} {incr i} {\n"
                                           "    oo::class create M$i\n"
                                           "    oo::define M$i mixin M[expr {$i - 1}]\n"
                                           "}");
                      // M7999 already reaches M0 through every class between them, so this would
                      // close a circle. Finding that out takes a walk over the full depth, and the
                      // definition must be refused.
                      Rux_Eval(interp, "catch {oo::define M0 mixin M7999} msg; set msg");
                      outcomePtr->cycle = Rux_GetString(Rux_GetObjResult(interp));
                      // Chains and method lists walk the same depth.
                      Rux_Eval(interp, "oo::define M0 method m {} {return bottom}\n"
                                       "oo::class create Top {mixin M7999}\n"
                                       "Top create t\n"
                                       "catch {t nosuch} msg\n"
                                       "list [t m] $msg");
                      outcomePtr->calls = Rux_GetString(Rux_GetObjResult(interp));
                      Rux_DeleteInterp(interp);
                      Rux_FinalizeThread();
                      return nullptr;
                  },
                  &outcome, 256 * 1024, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(outcome.buildCode, RUX_OK);
    EXPECT_EQ(outcome.cycle, "may not mix a class into itself");
    EXPECT_EQ(outcome.calls, "bottom {unknown method \"nosuch\": must be destroy or m}");
}

} // namespace
