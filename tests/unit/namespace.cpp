// namespace.cpp - call frames, namespaces, qualified names, command paths,
// export, import, forget and level references.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Views a public handle as the internal structure, so that tests can read fields such as flags,
// refCount and commandRefEpoch. The cast converts nothing: both pointers name the same object.
Namespace *N(Rux_Namespace *nsPtr) { return reinterpret_cast<Namespace *>(nsPtr); }

// Stands behind commands that are only looked up, imported or deleted; it ignores its words and
// reports success.
int Proc(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

// Log of callbacks in the order they ran. It sits at file scope because a delete procedure
// receives nothing but its client data.
std::vector<std::string> events;
// Delete procedure for commands and namespaces: appends its client data, which must be a C string,
// to events.
void Note(Rux_ClientData clientData) { events.push_back(static_cast<const char *>(clientData)); }

// Gives each test an interpreter of its own plus short wrappers around the public calls.
// Namespaces and commands made by a test need no clean-up of their own, since TearDown deletes the
// interpreter that holds them.
class Namespaces : public ::testing::Test {
  protected:
    void SetUp() override {
        // Deleting the interpreter of the preceding test may itself have run Note, so the log is
        // emptied here and not at the end of a test.
        events.clear();
        interp = Rux_CreateInterp();
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() { return Rux_GetString(Rux_GetObjResult(interp)); }
    std::string ErrorCode() { return ErrorCodeOf(interp); }
    // Creates a namespace without client data or delete procedure. On failure it returns nullptr
    // and the interpreter's result and error code say why.
    Rux_Namespace *Create(const char *name) {
        return Rux_CreateNamespace(interp, name, nullptr, nullptr);
    }
    // With no context the search starts in the current namespace, which is the global one until a
    // frame is pushed. Flags of 0 ask for no error message.
    Rux_Namespace *Find(const char *name, Rux_Namespace *cxt = nullptr) {
        return Rux_FindNamespace(interp, name, cxt, 0);
    }
    Rux_Command *Cmd(const char *name) {
        return Rux_CreateObjCommand(interp, name, Proc, nullptr, nullptr);
    }
    Rux_Command *FindCmd(const char *name, Rux_Namespace *cxt = nullptr, int flags = 0) {
        return Rux_FindCommand(interp, name, cxt, flags);
    }
    std::string FullName(Rux_Command *cmd) {
        if (cmd == nullptr) {
            return "<none>";
        }
        Rux_Obj *objPtr = Rux_NewObj();
        Rux_IncrRefCount(objPtr);
        Rux_GetCommandFullName(interp, cmd, objPtr);
        // The text is copied before the reference is dropped, because the object owns the string
        // it returns.
        std::string name = Rux_GetString(objPtr);
        Rux_DecrRefCount(objPtr);
        return name;
    }

    Rux_Interp *interp = nullptr;
};

// Trailing colons are ignored and missing parents are made on the way, so "a::b::" yields both ::a
// and ::a::b. Creating it a second time returns the existing namespace, whereas a plain name that
// is taken is an error, as CreationErrors shows.
TEST_F(Namespaces, ANameEndingInColonsReturnsTheNamespaceEveryTime) {
    Rux_Namespace *first = Create("a::b::");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->fullName, "::a::b");
    EXPECT_STREQ(first->name, "b");
    EXPECT_EQ(Create("a::b::"), first);
    EXPECT_EQ(Find("::a")->parent, Rux_GetGlobalNamespace(interp));
    EXPECT_EQ(first->parent, Find("::a"));
}

TEST_F(Namespaces, CreationErrors) {
    ASSERT_NE(Create("x"), nullptr);
    EXPECT_EQ(Create("x"), nullptr);
    EXPECT_EQ(Result(), "can't create namespace \"x\": already exists");
    EXPECT_EQ(ErrorCode(), "RUX OPERATION NAMESPACE CREATEEXISTING");
    // The empty name is refused with its own message and code, not reported as already existing,
    // although the global namespace is there.
    EXPECT_EQ(Create(""), nullptr);
    EXPECT_EQ(Result(), "can't create namespace \"\": only global namespace can have empty name");
    EXPECT_EQ(ErrorCode(), "RUX OPERATION NAMESPACE CREATEGLOBAL");
}

// Two or more colons in a row count as one separator: ":::a" is ::a, and "::a::::b" is ::a::b. One
// table drives the look-ups made from the global namespace; those made from ::a and ::x follow it.
TEST_F(Namespaces, QualifiedNamesCollapseRunsOfColons) {
    Rux_Namespace *a = Create("::a");
    Rux_Namespace *ab = Create("::a::b");
    struct Case {
        const char *name;
        Rux_Namespace *expected;
    };
    const Case cases[] = {{"::", Rux_GetGlobalNamespace(interp)},
                          {":::a", a},
                          {"a:::b", ab},
                          {"::a::::b", ab},
                          {"a::b::", ab},
                          {"nosuch", nullptr},
                          {"", Rux_GetGlobalNamespace(interp)}};
    for (const Case &c : cases) {
        EXPECT_EQ(Find(c.name), c.expected) << c.name;
    }
    // An empty name names the global namespace only from there.
    EXPECT_EQ(Find("", a), nullptr);
    // Namespace names are looked for below the context only.
    Rux_Namespace *x = Create("::x");
    // ::a exists at this point, yet from ::x the name "a" fails: there is no second search from
    // the global namespace, unlike the one made for commands.
    EXPECT_EQ(Find("a", x), nullptr);
    Rux_Namespace *xa = Create("::x::a");
    EXPECT_EQ(Find("a", x), xa);
    // Now ::x::a exists but has no child b. The search ends there and does not turn to ::a::b,
    // which does exist.
    EXPECT_EQ(Find("a::b", x), nullptr);

    // RUX_LEAVE_ERR_MSG makes a failed look-up store a message and an error code as well as return
    // nullptr. Both quote the whole name, not just the part that was not found.
    EXPECT_EQ(Rux_FindNamespace(interp, "gone::away", nullptr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "unknown namespace \"gone::away\"");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP NAMESPACE gone::away");
}

TEST_F(Namespaces, RelativeCommandNamesSearchTheContextThenTheGlobalNamespace) {
    Rux_Namespace *x = Create("::x");
    // Creating a command with a qualified name also creates the namespaces it needs: nothing else
    // in this test makes ::a.
    Cmd("::a::b");
    EXPECT_EQ(FullName(FindCmd("a::b", x)), "::a::b");
    Cmd("::x::a::b");
    // Both candidates exist now, and the one below the context wins over ::a::b.
    EXPECT_EQ(FullName(FindCmd("a::b", x)), "::x::a::b");
    // Leading colons make the name absolute, so the context ::x and its own a::b play no part.
    EXPECT_EQ(FullName(FindCmd("::a::b", x)), "::a::b");
    EXPECT_EQ(FindCmd("a::b", x, RUX_NAMESPACE_ONLY), FindCmd("::x::a::b"));
    EXPECT_EQ(FindCmd("missing", nullptr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "unknown command \"missing\"");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP COMMAND missing");
    // A name ending in "::" names the command called "" of that namespace.
    Rux_Command *empty = Cmd("::x::");
    EXPECT_STREQ(Rux_GetCommandName(interp, empty), "");
    EXPECT_EQ(FindCmd("::x::"), empty);
}

// The search order from ::cur is ::cur itself, then ::p, then ::q, then the global namespace. The
// commands are made from the last place to the first, so each new one must take over the answer
// from the one before.
TEST_F(Namespaces, ACommandPathIsSearchedBetweenTheNamespaceAndTheGlobalOne) {
    Rux_Namespace *cur = Create("::cur");
    Rux_Namespace *p = Create("::p");
    Rux_Namespace *q = Create("::q");
    Namespace *path[] = {N(p), N(q)};
    RuxSetNsPath(N(cur), 2, path);
    // Setting a path also links the owner into each path namespace's list of users. That back link
    // is how ::p can reach ::cur when its commands change or it is deleted.
    EXPECT_EQ(N(p)->pathUsers->owner, N(cur));

    Cmd("::name");
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::name");
    Cmd("::q::name");
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::q::name");
    Cmd("::p::name");
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::p::name");
    Cmd("::cur::name");
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::cur::name");
    // Without this ::cur::name would answer all the look-ups below and hide what happens on the
    // path.
    Rux_DeleteCommand(interp, "::cur::name");

    // A dying namespace on the path is passed over.
    Rux_CallFrame frame;
    // The frame keeps ::p active, so the deletion that follows can only mark it as dying. That
    // gives a moment in which ::p is still on the path and still holds its command.
    Rux_PushCallFrame(interp, &frame, p, 0);
    Rux_DeleteNamespace(p);
    EXPECT_NE(N(p)->flags & NS_DYING, 0u);
    // ::p::name has not been deleted yet, so ::q::name can only be the answer if the dying entry
    // itself is skipped.
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::q::name");
    // Popping the last frame finishes the deletion of ::p; the pointer p is not used after this.
    Rux_PopCallFrame(interp);
    // Its teardown cleared the path entry.
    EXPECT_EQ(N(cur)->commandPath[0].namespacePtr, nullptr);
    // The path still has two entries, the first one null. The search must step over it and go on
    // to ::q.
    EXPECT_EQ(FullName(FindCmd("name", cur)), "::q::name");
}

// Cached look-ups are valid only while the epochs they were made under still hold, so whatever
// could change an answer has to raise them. Setting a path raises both the command and the
// resolver epoch of its owner by one.
TEST_F(Namespaces, ChangingThePathMovesTheEpochs) {
    Rux_Namespace *cur = Create("::cur");
    Rux_Namespace *p = Create("::p");
    int refEpoch = N(cur)->commandRefEpoch;
    int resEpoch = N(cur)->resolverEpoch;
    Namespace *path[] = {N(p)};
    RuxSetNsPath(N(cur), 1, path);
    EXPECT_EQ(N(cur)->commandRefEpoch, refEpoch + 1);
    EXPECT_EQ(N(cur)->resolverEpoch, resEpoch + 1);
    // A command made in a path namespace invalidates its users' look-ups.
    Cmd("::p::fresh");
    // Only growth is required here: the exact number of steps a new command causes is not part of
    // the rule.
    EXPECT_GT(N(cur)->commandRefEpoch, refEpoch + 1);
    // A length of 0 removes the path. It must also unlink ::cur from the users of ::p, or ::p
    // would keep a record of an owner that no longer searches it.
    RuxSetNsPath(N(cur), 0, nullptr);
    EXPECT_EQ(N(p)->pathUsers, nullptr);
    EXPECT_EQ(N(cur)->commandPathLength, 0);
}

// Creating a command must raise the epoch of each namespace from which an existing command could
// until now be found under the same relative name, and should leave the others alone so that their
// cached look-ups stay valid.
TEST_F(Namespaces, ANewCommandInvalidatesLookUpsItShadows) {
    Cmd("::set2");
    Rux_Namespace *a = Create("::a");
    Rux_Namespace *ab = Create("::a::b");
    Create("::b");
    Cmd("::b::n");
    int aEpoch = N(a)->commandRefEpoch;
    int abEpoch = N(ab)->commandRefEpoch;
    // ::a::b::set2 shadows ::set2 for look-ups made in ::a::b.
    Cmd("::a::b::set2");
    EXPECT_EQ(N(ab)->commandRefEpoch, abEpoch + 1);
    // From ::a the name "set2" means ::a::set2 or ::set2, never ::a::b::set2, so what ::a has
    // cached remains right.
    EXPECT_EQ(N(a)->commandRefEpoch, aEpoch);
    // ::a::b::n shadows ::b::n, which look-ups of b::n from ::a found.
    Cmd("::a::b::n");
    // Before this command "b::n" seen from ::a fell back to ::b::n; now ::a::b::n comes first. The
    // epoch of ::a moves because ::b::n exists to be shadowed.
    EXPECT_EQ(N(a)->commandRefEpoch, aEpoch + 1);
}

// ---------------------------------------------------------------- frames

TEST_F(Namespaces, FramesNestAndCountTheirLevels) {
    Interp *iPtr = I(interp);
    Rux_Namespace *ns = Create("::f");
    Rux_CallFrame outer, inner;
    Rux_PushCallFrame(interp, &outer, ns, FRAME_IS_PROC);
    EXPECT_EQ(Rux_GetCurrentNamespace(interp), ns);
    EXPECT_EQ(N(ns)->activationCount, 1);
    // A null namespace means the current one, so inner also runs in ::f and raises its activation
    // count to 2.
    Rux_PushCallFrame(interp, &inner, nullptr, 0);
    // The caller provides storage of the public type, and the push fills it in as a CallFrame; the
    // cast reads those internal fields.
    auto *innerPtr = reinterpret_cast<CallFrame *>(&inner);
    EXPECT_EQ(innerPtr->level, 2);
    EXPECT_EQ(innerPtr->namespacePtr, N(ns));
    EXPECT_EQ(innerPtr->caller, reinterpret_cast<CallFrame *>(&outer));
    EXPECT_EQ(N(ns)->activationCount, 2);
    // The two frames are local variables, so both must be popped before the test returns or the
    // interpreter would keep pointers into a dead stack frame.
    Rux_PopCallFrame(interp);
    Rux_PopCallFrame(interp);
    EXPECT_EQ(iPtr->currentFrame, iPtr->rootFrame);
    EXPECT_EQ(iPtr->variableFrame, iPtr->rootFrame);
    EXPECT_EQ(N(ns)->activationCount, 0);
    EXPECT_EQ(Rux_GetCurrentNamespace(interp), Rux_GetGlobalNamespace(interp));

    CallFrame *stackFrame;
    // Here the interpreter supplies the frame and returns its address through the pointer. It has
    // to be paired with RuxPopStackFrame, not with Rux_PopCallFrame.
    RuxPushStackFrame(interp, &stackFrame, N(ns), 0);
    EXPECT_EQ(iPtr->currentFrame, stackFrame);
    RuxPopStackFrame(interp);
    EXPECT_EQ(iPtr->currentFrame, iPtr->rootFrame);
}

TEST_F(Namespaces, AFrameCannotBePushedForADeadNamespace) {
    Rux_Namespace *ns = Create("::dead");
    // An extra reference keeps the structure readable after the deletion. No frame is active, so
    // the namespace goes straight to NS_DEAD, and without the reference the flag could not be
    // examined.
    N(ns)->refCount++;
    Rux_DeleteNamespace(ns);
    EXPECT_NE(N(ns)->flags & NS_DEAD, 0u);
    Rux_CallFrame frame;
    // The statement runs in a child process, so this process never pushes the frame and has
    // nothing to pop.
    EXPECT_DEATH(Rux_PushCallFrame(interp, &frame, ns, 0),
                 "Trying to push call frame for dead namespace");
    // Gives back the reference taken above; ns must not be used from here on.
    RuxNsDecrRefCount(N(ns));
}

TEST_F(Namespaces, DeletingANamespaceInUseWaitsForItsLastFrame) {
    Rux_Namespace *ns = Create("::busy");
    Rux_Namespace *child = Create("::busy::child");
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "::busy::c", Proc, Data("busy cmd"), Note);
    Rux_CallFrame frame;
    Rux_PushCallFrame(interp, &frame, ns, 0);
    // One frame is active, so the namespace is only marked as dying and unlinked from its parent.
    // It can no longer be reached by name, but its commands and children stay until the frame is
    // popped.
    Rux_DeleteNamespace(ns);
    EXPECT_EQ(Find("::busy"), nullptr);
    EXPECT_NE(N(ns)->flags & NS_DYING, 0u);
    EXPECT_EQ(ns->parent, nullptr);
    // What runs in it still works.
    EXPECT_EQ(FindCmd("c"), cmd);
    EXPECT_EQ(Find("child"), child);
    EXPECT_TRUE(events.empty());
    // The activation count reaches 0 and the postponed teardown runs, deleting the command and so
    // calling Note. None of ns, child and cmd is used after this.
    Rux_PopCallFrame(interp);
    EXPECT_EQ(events, std::vector<std::string>{"busy cmd"});
}

// The expected order is early delete procedure, commands, child namespaces, delete procedure. The
// first and the last share one client data, which is why "namespace" appears at both ends of the
// log.
TEST_F(Namespaces, DeletionRunsItsStepsInOrder) {
    Rux_Namespace *ns = Rux_CreateNamespace(interp, "::ordered", Data("namespace"), Note);
    Rux_CreateObjCommand(interp, "::ordered::c", Proc, Data("command"), Note);
    Rux_CreateNamespace(interp, "::ordered::kid", Data("child"), Note);
    N(ns)->earlyDeleteProc = Note;
    Rux_DeleteNamespace(ns);
    EXPECT_EQ(events,
              (std::vector<std::string>{"namespace", "command", "child", "namespace"}));
}

// A namespace's delete procedure runs when its commands are gone: one made
// in it then would never be deleted, so none can be.
Rux_Interp *deleteProcInterp;
// What the attempt inside the delete procedure returned, kept so that the test can look at it
// after the deletion.
Rux_Command *madeInDeleteProc;
// Delete procedure that tries to create "late" in the namespace being deleted. It expects its
// client data to be that namespace and its interpreter in deleteProcInterp, and logs which way the
// attempt went.
void MakesACommandInIt(Rux_ClientData clientData) {
    madeInDeleteProc = RuxCreateObjCommandIn(deleteProcInterp,
                                             static_cast<Rux_Namespace *>(clientData), "late",
                                             Proc, nullptr, nullptr, nullptr);
    events.push_back(madeInDeleteProc == nullptr ? "refused" : "made");
}

TEST_F(Namespaces, NoCommandIsMadeInANamespaceBeingTornDown) {
    deleteProcInterp = interp;
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::late", nullptr, MakesACommandInIt);
    ASSERT_NE(nsPtr, nullptr);
    // The namespace's address is known only once it has been created, so the client data is filled
    // in afterwards. It must be set before the deletion, when the procedure reads it.
    N(nsPtr)->clientData = nsPtr;
    Rux_DeleteNamespace(nsPtr);
    EXPECT_EQ(events, std::vector<std::string>{"refused"});
    EXPECT_EQ(madeInDeleteProc, nullptr);
}

TEST_F(Namespaces, TheGlobalNamespaceOfALiveInterpreterIsOnlyEmptied) {
    Cmd("::toplevel");
    Create("::kid");
    Rux_Namespace *global = Rux_GetGlobalNamespace(interp);
    // Commands and children are removed, built-in ones such as set included, but the namespace
    // keeps its address and its dying and killed flags stay clear. New commands can therefore be
    // created in it at once.
    Rux_DeleteNamespace(global);
    EXPECT_EQ(Rux_GetGlobalNamespace(interp), global);
    EXPECT_EQ(FindCmd("toplevel"), nullptr);
    EXPECT_EQ(FindCmd("set"), nullptr);
    EXPECT_EQ(Find("::kid"), nullptr);
    EXPECT_EQ(N(global)->flags & (NS_DYING | NS_KILLED), 0u);
    EXPECT_NE(Cmd("again"), nullptr);
    EXPECT_NE(FindCmd("::again"), nullptr);
}

TEST_F(Namespaces, UnknownHandlers) {
    Rux_Namespace *ns = Create("::u");
    Rux_Obj *global = Rux_GetNamespaceUnknownHandler(interp, nullptr);
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(Rux_GetString(global), "::unknown");
    // The default ::unknown belongs to the global namespace alone. Any other namespace without a
    // handler reports nullptr, and does not pass on the global one.
    EXPECT_EQ(Rux_GetNamespaceUnknownHandler(interp, ns), nullptr);

    Rux_Obj *handler = Rux_NewStringObj("my handler", -1);
    EXPECT_EQ(Rux_SetNamespaceUnknownHandler(interp, ns, handler), RUX_OK);
    EXPECT_EQ(Rux_GetNamespaceUnknownHandler(interp, ns), handler);
    // A refused or empty handler gains no reference: the caller still owns it.
    Rux_Obj *bad = Rux_NewStringObj("{bad", -1);
    Rux_Obj *empty = Rux_NewObj();
    // The test holds one reference to each object, which keeps them alive through the calls and
    // makes the final count of 1 meaningful.
    Rux_IncrRefCount(bad);
    Rux_IncrRefCount(empty);
    // The unclosed brace means the text is not a valid list. The call fails and the handler set
    // earlier stays in place.
    EXPECT_EQ(Rux_SetNamespaceUnknownHandler(interp, ns, bad), RUX_ERROR);
    EXPECT_EQ(Rux_GetNamespaceUnknownHandler(interp, ns), handler);
    // An empty handler is accepted and means removal, so the namespace has none again.
    EXPECT_EQ(Rux_SetNamespaceUnknownHandler(interp, ns, empty), RUX_OK);
    EXPECT_EQ(Rux_GetNamespaceUnknownHandler(interp, ns), nullptr);
    EXPECT_EQ(bad->refCount, 1);
    EXPECT_EQ(empty->refCount, 1);
    Rux_DecrRefCount(bad);
    Rux_DecrRefCount(empty);
}

// ------------------------------------------------------- export, import

TEST_F(Namespaces, ExportPatternsCannotNameANamespace) {
    Rux_Namespace *ns = Create("::e");
    ASSERT_EQ(Rux_Export(interp, ns, "f*", 0), RUX_OK);
    // Repeating a pattern succeeds but stores nothing: the count stays at 1.
    ASSERT_EQ(Rux_Export(interp, ns, "f*", 0), RUX_OK);
    EXPECT_EQ(N(ns)->exportPatternCount, 1);
    // Any qualifier is refused, whether it is absolute or relative, names the exporting namespace
    // itself or names one that does not exist.
    for (const char *pattern : {"::e::g", "e::g", "::g", "nosuch::g"}) {
        EXPECT_EQ(Rux_Export(interp, ns, pattern, 0), RUX_ERROR) << pattern;
        EXPECT_EQ(Result(), std::string("invalid export pattern \"") + pattern +
                                "\": pattern can't specify a namespace");
        EXPECT_EQ(ErrorCode(), "RUX EXPORT INVALID");
    }
    for (int i = 0; i < 7; i++) {
        Rux_Export(interp, ns, ("p" + std::to_string(i)).c_str(), 0);
    }
    // The 1 pattern from before plus the 7 new ones, p0 to p6, make 8; none of the refused
    // patterns was stored.
    EXPECT_EQ(N(ns)->exportPatternCount, 8);
    Rux_Obj *list = Rux_NewObj();
    Rux_IncrRefCount(list);
    ASSERT_EQ(Rux_AppendExportList(interp, ns, list), RUX_OK);
    int length;
    Rux_ListObjLength(interp, list, &length);
    EXPECT_EQ(length, 8);
    Rux_DecrRefCount(list);
    // The final argument of 1 clears the list before adding, so the 8 patterns give way to a
    // single one.
    ASSERT_EQ(Rux_Export(interp, ns, "only", 1), RUX_OK);
    EXPECT_EQ(N(ns)->exportPatternCount, 1);
}

// Adds a source and a target namespace. ::src has f1, f2 and g but exports only "f*", so g is the
// command that must not come across; ::dst starts empty.
class Imports : public Namespaces {
  protected:
    void SetUp() override {
        // Must come first: it creates the interpreter that the calls below use.
        Namespaces::SetUp();
        src = Create("::src");
        dst = Create("::dst");
        Cmd("::src::f1");
        Cmd("::src::f2");
        Cmd("::src::g");
        Rux_Export(interp, src, "f*", 0);
    }
    Rux_Namespace *src = nullptr;
    Rux_Namespace *dst = nullptr;
};

TEST_F(Imports, OnlyExportedCommandsAreImported) {
    ASSERT_EQ(Rux_Import(interp, dst, "::src::*", 0), RUX_OK);
    EXPECT_NE(FindCmd("::dst::f1"), nullptr);
    EXPECT_NE(FindCmd("::dst::f2"), nullptr);
    EXPECT_EQ(FindCmd("::dst::g"), nullptr);
    // Importing an unexported command by its exact name is no error; it just creates nothing.
    ASSERT_EQ(Rux_Import(interp, dst, "::src::g", 0), RUX_OK);
    EXPECT_EQ(FindCmd("::dst::g"), nullptr);
    EXPECT_EQ(RuxGetOriginalCommand(FindCmd("::dst::f1")), FindCmd("::src::f1"));
    // A null answer means that the command is not an import. The other tests use this to tell real
    // commands from forwarding ones.
    EXPECT_EQ(RuxGetOriginalCommand(FindCmd("::src::f1")), nullptr);
    // Again without overwriting: the same command is already there.
    EXPECT_EQ(Rux_Import(interp, dst, "::src::f1", 0), RUX_OK);
}

TEST_F(Imports, ImportErrors) {
    // A command of the target's own, which stands in the way of the first case.
    Cmd("::dst::f1");
    struct Case {
        const char *pattern;
        const char *message;
        const char *errorCode;
    };
    const Case cases[] = {
        {"::src::f1", "can't import command \"f1\": already exists", "RUX IMPORT OVERWRITE"},
        {"", "empty import pattern", "RUX IMPORT EMPTY"},
        {"::nosuch::*", "unknown namespace in import pattern \"::nosuch::*\"",
         "RUX LOOKUP NAMESPACE ::nosuch::*"},
        {"f1", "no namespace specified in import pattern \"f1\"", "RUX IMPORT ORIGIN"},
        {"::dst::f1", "import pattern \"::dst::f1\" tries to import from namespace \"dst\" into "
                      "itself",
         "RUX IMPORT SELF"},
    };
    // Each import goes into ::dst with overwriting off. The message and the error code are checked
    // separately, since they differ in form: the self-import message gives the namespace as "dst",
    // without leading colons.
    for (const Case &c : cases) {
        EXPECT_EQ(Rux_Import(interp, dst, c.pattern, 0), RUX_ERROR) << c.pattern;
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), c.errorCode);
    }
    // With overwriting the import replaces the command.
    EXPECT_EQ(Rux_Import(interp, dst, "::src::f1", 1), RUX_OK);
    EXPECT_EQ(RuxGetOriginalCommand(FindCmd("::dst::f1")), FindCmd("::src::f1"));
}

// ::a::f forwards to ::b::f. Importing ::a::f back into ::b would turn ::b::f into a command that
// forwards to ::a::f and so to itself, without end.
TEST_F(Imports, AnImportThatWouldLoopIsRefused) {
    Rux_Namespace *a = Create("::a");
    Rux_Namespace *b = Create("::b");
    Cmd("::b::f");
    Rux_Export(interp, b, "f", 0);
    ASSERT_EQ(Rux_Import(interp, a, "::b::f", 0), RUX_OK);
    // ::a::f already forwards to ::b::f: importing it again is fine.
    ASSERT_EQ(Rux_Import(interp, a, "::b::f", 0), RUX_OK);
    // Without this export the pattern would match nothing and the import below would succeed
    // without reaching the loop check.
    Rux_Export(interp, a, "f", 0);
    // Overwriting is on, so the existing ::b::f does not cause the "already exists" error and the
    // loop is what stops the import.
    EXPECT_EQ(Rux_Import(interp, b, "::a::f", 1), RUX_ERROR);
    EXPECT_EQ(Result(),
              "import pattern \"::a::f\" would create a loop containing command \"::b::f\"");
    EXPECT_EQ(ErrorCode(), "RUX IMPORT LOOP");
    // The refusal came before anything was replaced: ::b::f is still a real command.
    EXPECT_EQ(RuxGetOriginalCommand(FindCmd("::b::f")), nullptr);
}

// Builds the chain ::third::f1 to ::dst::f1 to ::src::f1. Deleting the far end must remove every
// link, since a forwarding command cannot outlive its target, while the import of f2 is left
// alone.
TEST_F(Imports, DeletingTheOriginalDeletesItsImports) {
    ASSERT_EQ(Rux_Import(interp, dst, "::src::f*", 0), RUX_OK);
    Rux_Namespace *third = Create("::third");
    // An import can be exported again like any other command, which is what makes a chain
    // possible.
    Rux_Export(interp, dst, "*", 0);
    ASSERT_EQ(Rux_Import(interp, third, "::dst::f1", 0), RUX_OK);
    ASSERT_NE(FindCmd("::third::f1"), nullptr);
    Rux_DeleteCommand(interp, "::src::f1");
    EXPECT_EQ(FindCmd("::dst::f1"), nullptr);
    EXPECT_EQ(FindCmd("::third::f1"), nullptr);
    EXPECT_NE(FindCmd("::dst::f2"), nullptr);
    EXPECT_EQ(N(src)->exportPatternCount, 1);
}

// Log of what Named was called with. The fixture's SetUp does not empty it, so a test that reads
// it clears it first.
std::vector<std::string> calls;
// Builds one line from its client data and all its words, the command name included, then both
// logs it and leaves it as the result. With data "original" and the words "::dst::fwd arg" the
// line is "original ::dst::fwd arg".
int Named(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string text = static_cast<const char *>(clientData);
    for (int i = 0; i < objc; i++) {
        text += " ";
        text += Rux_GetString(objv[i]);
    }
    calls.push_back(text);
    Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    return RUX_OK;
}

TEST_F(Imports, AnImportedCommandRunsTheOriginalWithTheWordsAsTyped) {
    calls.clear();
    Rux_CreateObjCommand(interp, "::src::fwd", Named, Data("original"), nullptr);
    Rux_Export(interp, src, "fwd", 0);
    ASSERT_EQ(Rux_Import(interp, dst, "::src::fwd", 0), RUX_OK);
    Rux_Obj *words[2] = {Rux_NewStringObj("::dst::fwd", -1), Rux_NewStringObj("arg", -1)};
    // References are held because the same words are passed to two calls and must survive the
    // first.
    for (Rux_Obj *w : words) {
        Rux_IncrRefCount(w);
    }
    EXPECT_EQ(Rux_EvalObjv(interp, 2, words, 0), RUX_OK);
    EXPECT_EQ(Result(), "original ::dst::fwd arg");
    // The forwarding command's own procedure, for callers that invoke it
    // directly.
    Rux_Command *imported = FindCmd("::dst::fwd");
    // Calls the forwarding procedure with its own client data, past the evaluator. The second
    // entry in calls shows that this way also reaches the original.
    EXPECT_EQ(imported->objectProc(imported->objectProcData, interp, 2, words), RUX_OK);
    EXPECT_EQ(calls.size(), 2u);
    for (Rux_Obj *w : words) {
        Rux_DecrRefCount(w);
    }
}

TEST_F(Imports, AnAutoImportCommandIsAskedFirst) {
    calls.clear();
    // Named logs its client data and then its words, so "auto_import" appears twice in the
    // expected line: once as data and once as the command word. The pattern follows as the only
    // argument.
    Rux_CreateObjCommand(interp, "auto_import", Named, Data("auto_import"), nullptr);
    ASSERT_EQ(Rux_Import(interp, dst, "::src::f1", 0), RUX_OK);
    EXPECT_EQ(calls, std::vector<std::string>{"auto_import auto_import ::src::f1"});
    // The hook left its line as the result; the import clears it, so callers do not see the hook's
    // output.
    EXPECT_EQ(Result(), "");
    EXPECT_NE(FindCmd("::dst::f1"), nullptr);
}

// The hook may delete the namespace imported into: the record outlives the
// call, and the import makes nothing.
TEST_F(Imports, AnAutoImportThatDeletesTheTargetNamespaceImportsNothing) {
    ASSERT_EQ(Rux_Eval(interp, "proc auto_import {pattern} {namespace delete ::dst}"), RUX_OK);
    // Returns RUX_OK although the target is gone by the time the hook returns. The checks that
    // follow go by name, since dst can no longer be used.
    ASSERT_EQ(Rux_Import(interp, dst, "::src::f1", 0), RUX_OK);
    EXPECT_EQ(Find("::dst"), nullptr);
    EXPECT_EQ(FindCmd("::dst::f1"), nullptr);
    // The source is untouched: f1, f2 and g are its 3 commands.
    EXPECT_EQ(N(src)->commandTable.numEntries, 3);
}

// Creating a command over an existing one hands the imports to the new command. A plain deletion,
// by contrast, takes them along.
TEST_F(Imports, ReplacingTheOriginalKeepsItsImports) {
    ASSERT_EQ(Rux_Import(interp, dst, "::src::f1", 0), RUX_OK);
    Rux_Command *replacement = Cmd("::src::f1");
    EXPECT_EQ(RuxGetOriginalCommand(FindCmd("::dst::f1")), replacement);
}

TEST_F(Imports, ForgetRemovesOnlyTheMatchingImports) {
    Cmd("::dst::own");
    ASSERT_EQ(Rux_Import(interp, dst, "::src::f*", 0), RUX_OK);
    Rux_Namespace *other = Create("::other");
    Cmd("::other::f3");
    Rux_Export(interp, other, "*", 0);
    ASSERT_EQ(Rux_Import(interp, dst, "::other::f3", 0), RUX_OK);

    // A qualified pattern selects by origin: it removes imports in ::dst that came from ::src and
    // match the name. That is why "::src::*" further down leaves f3, which came from ::other.
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "::src::f1"), RUX_OK);
    EXPECT_EQ(FindCmd("::dst::f1"), nullptr);
    EXPECT_NE(FindCmd("::dst::f2"), nullptr);
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "::src::*"), RUX_OK);
    EXPECT_EQ(FindCmd("::dst::f2"), nullptr);
    EXPECT_NE(FindCmd("::dst::f3"), nullptr);
    // An unqualified pattern is matched against the names in ::dst itself, but only imports are
    // candidates. It matches "own", which is a real command, so nothing is removed and the call
    // still succeeds.
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "own"), RUX_OK);
    EXPECT_NE(FindCmd("::dst::own"), nullptr);
    // With no namespace given the origin does not matter, so f3 goes as well.
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "f*"), RUX_OK);
    EXPECT_EQ(FindCmd("::dst::f3"), nullptr);

    EXPECT_EQ(Rux_ForgetImport(interp, dst, "::nosuch::x"), RUX_ERROR);
    EXPECT_EQ(Result(), "unknown namespace in namespace forget pattern \"::nosuch::x\"");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP NAMESPACE ::nosuch::x");
}

TEST_F(Imports, ForgetFollowsTheFirstLinkOfAChain) {
    Rux_Namespace *mid = Create("::mid");
    ASSERT_EQ(Rux_Import(interp, mid, "::src::f1", 0), RUX_OK);
    Rux_Export(interp, mid, "*", 0);
    ASSERT_EQ(Rux_Import(interp, dst, "::mid::f1", 0), RUX_OK);
    // The origin is in ::src, the first link in ::mid: forgetting from
    // ::mid removes it, forgetting from another namespace does not.
    Create("::unrelated");
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "::unrelated::*"), RUX_OK);
    EXPECT_NE(FindCmd("::dst::f1"), nullptr);
    ASSERT_EQ(Rux_ForgetImport(interp, dst, "::mid::*"), RUX_OK);
    EXPECT_EQ(FindCmd("::dst::f1"), nullptr);
}

// ------------------------------------------------------ level references

class Levels : public Namespaces {
  protected:
    // Pushes two procedure frames on top of the root, so one is level 1 and two, the current
    // frame, is level 2. The expected answers of the tests all follow from these numbers.
    void SetUp() override {
        Namespaces::SetUp();
        Rux_PushCallFrame(interp, &one, nullptr, FRAME_IS_PROC);
        Rux_PushCallFrame(interp, &two, nullptr, FRAME_IS_PROC);
    }
    void TearDown() override {
        // Both frames come off before the interpreter is deleted. The words are released before
        // that too, while the interpreter they were used with still exists.
        Rux_PopCallFrame(interp);
        Rux_PopCallFrame(interp);
        for (Rux_Obj *objPtr : held) {
            Rux_DecrRefCount(objPtr);
        }
        Namespaces::TearDown();
    }
    // Makes a word and keeps one reference to it in held until TearDown, so a test can pass the
    // same object twice and can create words inside a call.
    Rux_Obj *Word(const char *text) {
        Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
        Rux_IncrRefCount(objPtr);
        held.push_back(objPtr);
        return objPtr;
    }
    CallFrame *Frame(Rux_CallFrame &frame) { return reinterpret_cast<CallFrame *>(&frame); }

    // Members and not locals of SetUp, because the interpreter points to them until TearDown pops
    // them.
    Rux_CallFrame one, two;
    std::vector<Rux_Obj *> held;
};

// "#n" counts from the root and a bare n counts up from the current level 2, so "0" is level 2,
// "1" is level 1 and "2" is the root. The answer is 1 when the word was a level, and 0 when it was
// not; the frame is then the default, one level up.
TEST_F(Levels, LevelWordsNameFrames) {
    CallFrame *root = I(interp)->rootFrame;
    struct Case {
        const char *word;
        int answer;
        CallFrame *frame;
    };
    const Case cases[] = {{"#0", 1, root},         {"#1", 1, Frame(one)}, {"#2", 1, Frame(two)},
                          {"0", 1, Frame(two)},    {"1", 1, Frame(one)},  {"2", 1, root},
                          {"notalevel", 0, Frame(one)}, {"-1", 0, Frame(one)}};
    for (const Case &c : cases) {
        CallFrame *framePtr = nullptr;
        Rux_Obj *word = Word(c.word);
        EXPECT_EQ(RuxObjGetFrame(interp, word, &framePtr), c.answer) << c.word;
        EXPECT_EQ(framePtr, c.frame) << c.word;
        // Whatever form the object caches for the level, its text must stay as it was typed.
        EXPECT_STREQ(Rux_GetString(word), c.word);
        // The cached form gives the same answer.
        framePtr = nullptr;
        EXPECT_EQ(RuxObjGetFrame(interp, word, &framePtr), c.answer) << c.word;
        EXPECT_EQ(framePtr, c.frame) << c.word;
        framePtr = nullptr;
        EXPECT_EQ(RuxGetFrame(interp, c.word, &framePtr), c.answer) << c.word;
        EXPECT_EQ(framePtr, c.frame) << c.word;
    }
    CallFrame *framePtr = nullptr;
    // No word at all behaves like a word that is not a level: the answer is 0 and the frame is one
    // level up.
    EXPECT_EQ(RuxObjGetFrame(interp, nullptr, &framePtr), 0);
    EXPECT_EQ(framePtr, Frame(one));
    // An object made from an integer, not from text, must be read as a relative level just like
    // the word "1".
    Rux_Obj *integer = Rux_NewIntObj(1);
    Rux_IncrRefCount(integer);
    held.push_back(integer);
    EXPECT_EQ(RuxObjGetFrame(interp, integer, &framePtr), 1);
    EXPECT_EQ(framePtr, Frame(one));
}

TEST_F(Levels, BadLevels) {
    // The current level is 2, so "#3" lies above the top frame and "3" would be level -1. After
    // "#" only a non-negative integer will do, unlike a bare "-1", which just counts as no level.
    for (const char *word : {"#3", "3", "#-1", "#x"}) {
        CallFrame *framePtr = nullptr;
        EXPECT_EQ(RuxObjGetFrame(interp, Word(word), &framePtr), -1) << word;
        EXPECT_EQ(Result(), std::string("bad level \"") + word + "\"");
        EXPECT_EQ(ErrorCode(), "RUX VALUE STACKLEVEL");
        EXPECT_EQ(RuxGetFrame(interp, word, &framePtr), -1) << word;
        EXPECT_EQ(Result(), std::string("bad level \"") + word + "\"");
    }
    // A digit that does not start an integer: the integer parser explains.
    CallFrame *framePtr = nullptr;
    EXPECT_EQ(RuxObjGetFrame(interp, Word("1x"), &framePtr), -1);
    EXPECT_EQ(Result().find("bad level"), std::string::npos);
    EXPECT_EQ(RuxGetFrame(interp, "1x", &framePtr), -1);
    // The form that takes a plain string reports the same failure in its own words, so the two
    // messages differ here while both return -1.
    EXPECT_EQ(Result(), "bad level \"1x\"");
}

// The root is level 0 and has nothing above it, so even the default of one level up fails. The
// message quotes the word that was given, or "1" when there was none.
TEST_F(Namespaces, AtGlobalLevelOneLevelUpIsBad) {
    CallFrame *framePtr = nullptr;
    Rux_Obj *one = Rux_NewStringObj("1", -1);
    Rux_IncrRefCount(one);
    EXPECT_EQ(RuxObjGetFrame(interp, one, &framePtr), -1);
    EXPECT_EQ(Result(), "bad level \"1\"");
    Rux_Obj *script = Rux_NewStringObj("set x", -1);
    Rux_IncrRefCount(script);
    EXPECT_EQ(RuxObjGetFrame(interp, script, &framePtr), -1);
    EXPECT_EQ(Result(), "bad level \"set x\"");
    EXPECT_EQ(RuxObjGetFrame(interp, nullptr, &framePtr), -1);
    EXPECT_EQ(Result(), "bad level \"1\"");
    Rux_DecrRefCount(one);
    Rux_DecrRefCount(script);
}

} // namespace
