// oodefine.cpp - the definition primitives as extensions call them: the
// change-epoch rule, the class-cache flag, setting filters, mixins,
// constructors and destructors directly, the definition context, and the
// mixin command that no table registers.
#include "oo/ooInt.h"
#include "support.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

int Eval(Rux_Interp *interp, const char *script) { return Rux_Eval(interp, script); }

// The lookup result is returned unchecked and the tests dereference it at once, as in
// ObjectNamed(interp, "Lonely")->classPtr, so the name must belong to an object that an earlier
// script has already created.
RuxOOObject *ObjectNamed(Rux_Interp *interp, const char *name) {
    Value nameObj(Rux_NewStringObj(name, -1));
    return Rux_GetObjectFromObj(interp, nameObj);
}

// This counter belongs to the whole interpreter and is separate from the epoch field in each
// object. The tests compare it with a value read just before the step under test, never with a
// fixed number, because the set-up scripts may move it too.
int Epoch(Rux_Interp *interp) { return RuxOOGetFoundation(interp)->epoch; }

TEST(OODefineEpoch, AClassNothingUsesLeavesTheChangeEpoch) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create Lonely"), RUX_OK);
    RuxOOClass *clsPtr = ObjectNamed(interp, "Lonely")->classPtr;
    const int before = Epoch(interp);
    // Lonely has no subclass, no instance and nothing that mixes it in, so no other object can
    // hold a method chain that depends on it and the counter may stay put.
    RuxOOBumpGlobalEpoch(interp, clsPtr);
    EXPECT_EQ(Epoch(interp), before);
    // The same rule has to hold when the change comes through definition commands: three different
    // slots are written here and the counter still equals the value read before the direct call.
    ASSERT_EQ(Eval(interp, "oo::define Lonely {filter f; mixin -clear; variable v}"), RUX_OK);
    EXPECT_EQ(Epoch(interp), before);
}

TEST(OODefineEpoch, AnyUserMovesTheChangeEpoch) {
    TestInterp interp;
    // Each class under test is used in one way only: Used has a subclass, Mixed is mixed into
    // another class, and Inst has an instance. A failure therefore points at the kind of user that
    // was overlooked.
    ASSERT_EQ(Eval(interp, "oo::class create Used; oo::class create Sub {superclass Used}; "
                           "oo::class create Mixed; oo::class create Mixer {mixin Mixed}; "
                           "oo::class create Inst; Inst create inst"),
              RUX_OK);
    for (const char *name : {"Used", "Mixed", "Inst"}) {
        // The starting value is read again on every pass, because the pass before has already
        // moved the counter by one.
        const int before = Epoch(interp);
        RuxOOBumpGlobalEpoch(interp, ObjectNamed(interp, name)->classPtr);
        EXPECT_EQ(Epoch(interp), before + 1) << name;
    }
    const int before = Epoch(interp);
    // With a null class there is nothing whose users could be checked, so the counter has to move
    // unconditionally.
    RuxOOBumpGlobalEpoch(interp, nullptr);
    EXPECT_EQ(Epoch(interp), before + 1);
}

TEST(OODefineEpoch, AnUnusedClassWithMixinsMovesItsObjectsEpoch) {
    TestInterp interp;
    // Alone receives the mixin through oo::objdefine, that is, in its role as an object. As a
    // class it still has no users.
    ASSERT_EQ(Eval(interp, "oo::class create M; oo::class create Alone; "
                           "oo::objdefine Alone mixin M"),
              RUX_OK);
    RuxOOObject *oPtr = ObjectNamed(interp, "Alone");
    const int globalBefore = Epoch(interp);
    const int before = oPtr->epoch;
    // Only Alone's own behaviour can be stale here, so the change is recorded in that object's
    // epoch and the interpreter-wide counter is spared.
    RuxOOBumpGlobalEpoch(interp, oPtr->classPtr);
    EXPECT_EQ(Epoch(interp), globalBefore);
    EXPECT_EQ(oPtr->epoch, before + 1);
}

TEST(OODefineCacheFlag, FollowsPerObjectMethodsMixinsAndFilters) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create M; oo::object create o"), RUX_OK);
    RuxOOObject *oPtr = ObjectNamed(interp, "o");
    EXPECT_TRUE(oPtr->flags & OBJ_CLASS_CACHE);
    // The rows depend on their order. Each one that expects true undoes the row before it, so the
    // next false can only come from the newly added method, filter, mixin or export. Exporting
    // foo, a name without an implementation, is enough to clear the flag, and deletemethod brings
    // it back.
    const struct {
        const char *script;
        bool cached;
    } steps[] = {
        {"oo::objdefine o method m {} {}", false}, {"oo::objdefine o deletemethod m", true},
        {"oo::objdefine o filter f", false},       {"oo::objdefine o filter -clear", true},
        {"oo::objdefine o mixin M", false},        {"oo::objdefine o mixin -clear", true},
        {"oo::objdefine o export foo", false},     {"oo::objdefine o deletemethod foo", true},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(Eval(interp, step.script), RUX_OK) << step.script;
        EXPECT_EQ((oPtr->flags & OBJ_CLASS_CACHE) != 0, step.cached) << step.script;
    }
    // The flag is cleared by hand while the object has no methods, mixins or filters of its own.
    // The recomputation must therefore work it out from the object's state and turn it on again,
    // not merely keep the old value.
    oPtr->flags &= ~OBJ_CLASS_CACHE;
    RuxOORecomputeClassCacheFlag(oPtr);
    EXPECT_TRUE(oPtr->flags & OBJ_CLASS_CACHE);
}

TEST(OODefineDirect, FiltersOfObjectsAndClasses) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    RuxOOObject *oPtr = ObjectNamed(interp, "k");
    RuxOOClass *clsPtr = ObjectNamed(interp, "K")->classPtr;
    Value a(Rux_NewStringObj("a", -1));
    Value b(Rux_NewStringObj("b", -1));
    // The array holds plain pointers taken from a and b, which stay in scope for the whole test,
    // so both the object half and the class half can use it.
    Rux_Obj *names[] = {a, b};
    const int objectEpoch = oPtr->epoch;
    // Filters on a single object affect that object alone, so its own epoch moves by exactly one.
    RuxOOObjectSetFilters(oPtr, 2, names);
    EXPECT_EQ(oPtr->epoch, objectEpoch + 1);
    ASSERT_EQ(Eval(interp, "info object filters k"), RUX_OK);
    EXPECT_EQ(interp.Result(), "a b");
    // Setting the same names again must not release them on the way.
    RuxOOObjectSetFilters(oPtr, 2, oPtr->filters.list);
    ASSERT_EQ(Eval(interp, "info object filters k"), RUX_OK);
    EXPECT_EQ(interp.Result(), "a b");
    // A count of zero clears the filters, and the list pointer must become null so that no stale
    // array is left to be read or freed again.
    RuxOOObjectSetFilters(oPtr, 0, nullptr);
    EXPECT_EQ(oPtr->filters.list, nullptr);

    const int before = Epoch(interp);
    // Passing names + 1 with a count of one hands over only "b". K has the instance k, so unlike a
    // class without users it moves the interpreter-wide counter.
    RuxOOClassSetFilters(interp, clsPtr, 1, names + 1);
    EXPECT_EQ(Epoch(interp), before + 1);
    ASSERT_EQ(Eval(interp, "info class filters K"), RUX_OK);
    EXPECT_EQ(interp.Result(), "b");
    RuxOOClassSetFilters(interp, clsPtr, 0, nullptr);
    EXPECT_EQ(clsPtr->filters.num, 0);
    EXPECT_EQ(clsPtr->filters.list, nullptr);
}

TEST(OODefineDirect, MixinsOfObjectsAndClasses) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::class create M1; oo::class create M2; "
                           "oo::class create Q; K create k"),
              RUX_OK);
    RuxOOObject *oPtr = ObjectNamed(interp, "k");
    RuxOOClass *k = ObjectNamed(interp, "K")->classPtr;
    RuxOOClass *m1 = ObjectNamed(interp, "M1")->classPtr;
    RuxOOClass *m2 = ObjectNamed(interp, "M2")->classPtr;
    RuxOOClass *q = ObjectNamed(interp, "Q")->classPtr;

    // K is deliberately both the class of k and one of its mixins, which makes k reachable from K
    // by two routes.
    RuxOOClass *objectMixins[] = {m1, k};
    RuxOOObjectSetMixins(oPtr, 2, objectMixins);
    ASSERT_EQ(Eval(interp, "list [info object mixins k] [info class instances M1] "
                           "[info class instances K]"),
              RUX_OK);
    // Despite the two routes, k is listed once among the instances of K. Being mixed into an
    // object also makes that object an instance of M1.
    EXPECT_EQ(interp.Result(), "{::M1 ::K} ::k ::k");
    RuxOOClass *others[] = {m2};
    RuxOOObjectSetMixins(oPtr, 1, others);
    ASSERT_EQ(Eval(interp, "list [info class instances M1] [info class instances M2] "
                           "[info class instances K]"),
              RUX_OK);
    // Replacing the mixins removes k from M1 and adds it to M2, but K must keep it, because K is
    // still its class.
    EXPECT_EQ(interp.Result(), "{} ::k ::k");
    RuxOOObjectSetMixins(oPtr, 0, nullptr);
    EXPECT_EQ(oPtr->mixins.list, nullptr);
    EXPECT_TRUE(oPtr->flags & OBJ_CLASS_CACHE);

    RuxOOClass *classMixins[] = {m1, m2};
    // For a class, the back link goes into the subclass list: each mixed-in class reports Q there.
    RuxOOClassSetMixins(interp, q, 2, classMixins);
    ASSERT_EQ(Eval(interp, "list [info class mixins Q] [info class subclasses M1] "
                           "[info class subclasses M2]"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "{::M1 ::M2} ::Q ::Q");
    // M2 is in both the old and the new list. Its link to Q has to survive the change while the
    // one from M1 is removed.
    RuxOOClassSetMixins(interp, q, 1, classMixins + 1);
    ASSERT_EQ(Eval(interp, "list [info class subclasses M1] [info class subclasses M2]"), RUX_OK);
    EXPECT_EQ(interp.Result(), "{} ::Q");
    RuxOOClassSetMixins(interp, q, 0, nullptr);
    EXPECT_EQ(q->mixins.num, 0);
    EXPECT_EQ(q->mixins.list, nullptr);
}

TEST(OODefineDirect, ConstructorAndDestructor) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K {constructor {} {set ::made 1}; "
                           "destructor {set ::gone 1}}"),
              RUX_OK);
    RuxOOClass *clsPtr = ObjectNamed(interp, "K")->classPtr;
    ASSERT_NE(clsPtr->constructorPtr, nullptr);
    ASSERT_EQ(Eval(interp, "K create k1; k1 destroy; list $::made $::gone"), RUX_OK);
    EXPECT_EQ(interp.Result(), "1 1");

    const int before = Epoch(interp);
    // Handing back the very method the class already holds counts as no change, so nothing may be
    // released and the counter stays where it was.
    Rux_ClassSetConstructor(interp, clsPtr, clsPtr->constructorPtr);
    Rux_ClassSetDestructor(interp, clsPtr, clsPtr->destructorPtr);
    EXPECT_EQ(Epoch(interp), before);

    Rux_ClassSetConstructor(interp, clsPtr, nullptr);
    Rux_ClassSetDestructor(interp, clsPtr, nullptr);
    EXPECT_EQ(clsPtr->constructorPtr, nullptr);
    EXPECT_EQ(clsPtr->destructorPtr, nullptr);
    // The first round with k1 may have left constructor and destructor chains stored on the class.
    // They must go along with the methods, or k2 could still run the old bodies.
    EXPECT_EQ(clsPtr->constructorChainPtr, nullptr);
    EXPECT_EQ(clsPtr->destructorChainPtr, nullptr);
    // Both variables are unset first, so their absence afterwards shows that neither body ran for
    // k2.
    ASSERT_EQ(Eval(interp, "unset ::made ::gone; K create k2; k2 destroy; "
                           "list [info exists ::made] [info exists ::gone]"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "0 0");
}

TEST(OODefineContext, OutsideADefinition) {
    TestInterp interp;
    // A null return is the failure signal, and the message and error code are left in the
    // interpreter for the calling command to pass on.
    EXPECT_EQ(RuxOOGetDefineCmdContext(interp), nullptr);
    EXPECT_EQ(interp.Result(), "this command may only be called from within the context of an "
                               "::oo::define or ::oo::objdefine command");
    EXPECT_EQ(interp.ErrorCode(), "RUX OO MONKEY_BUSINESS");
}

TEST(OODefineMixinCommand, ForClassesAndObjects) {
    TestInterp interp;
    // One C function serves both commands. The client data tells it which kind of target to
    // expect: 0 for a class, 1 for an object.
    Rux_CreateObjCommand(interp, "::oo::define::mixinCmd", RuxOODefineMixinObjCmd,
                         RuxIntToPtr(0), nullptr);
    Rux_CreateObjCommand(interp, "::oo::objdefine::mixinCmd", RuxOODefineMixinObjCmd,
                         RuxIntToPtr(1), nullptr);
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::class create M; oo::class create N; "
                           "oo::class create Sub {superclass K}; oo::object create o; "
                           "oo::define K mixinCmd M N; oo::objdefine o mixinCmd N"),
              RUX_OK);
    ASSERT_EQ(Eval(interp, "list [info class mixins K] [info object mixins o]"), RUX_OK);
    EXPECT_EQ(interp.Result(), "{::M ::N} ::N");

    // Sub is a subclass of K, so mixing it into K would make K its own ancestor; M standing before
    // it does not save the list. The fourth row calls the class variant while o, a plain object,
    // is being defined, and the last has no definition around it at all.
    const struct {
        const char *script;
        const char *message;
        const char *code;
    } failures[] = {
        {"oo::define K mixinCmd K", "may not mix a class into itself", "RUX OO SELF_MIXIN"},
        {"oo::define K mixinCmd M Sub", "may not mix a class into itself", "RUX OO SELF_MIXIN"},
        {"oo::define K mixinCmd o", "may only mix in classes", "RUX LOOKUP CLASS o"},
        {"oo::objdefine o ::oo::define::mixinCmd M", "attempt to misuse API",
         "RUX OO MONKEY_BUSINESS"},
        {"::oo::define::mixinCmd M",
         "this command may only be called from within the context of an ::oo::define or "
         "::oo::objdefine command",
         "RUX OO MONKEY_BUSINESS"},
    };
    for (const auto &failure : failures) {
        EXPECT_EQ(Eval(interp, failure.script), RUX_ERROR) << failure.script;
        EXPECT_EQ(interp.Result(), failure.message) << failure.script;
        EXPECT_EQ(interp.ErrorCode(), failure.code) << failure.script;
    }
    // Failures leave the mixins as they were; no words clear them.
    ASSERT_EQ(Eval(interp, "info class mixins K"), RUX_OK);
    // The list "M Sub" failed at its second word, yet N is still present, so a list is checked in
    // full before any of it is applied.
    EXPECT_EQ(interp.Result(), "::M ::N");
    // For o the new list replaces N and does not add to it.
    ASSERT_EQ(Eval(interp, "oo::objdefine o mixinCmd K; oo::define K mixinCmd; "
                           "list [info class mixins K] [info object mixins o]"),
              RUX_OK);
    EXPECT_EQ(interp.Result(), "{} ::K");
}

} // namespace
