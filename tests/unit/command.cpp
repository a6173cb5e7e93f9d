// command.cpp - the command table: creating, replacing, renaming, deleting,
// hiding and exposing commands, command info, traces and cached names.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;


// The tests drive the command table of a new interpreter through its C interface and check records
// by pointer, so a rename that copied a command would be noticed. The stub procedures add a line
// here and answer with their client data, which shows which registration ran, with which words and
// in what order. Trace calls go to a second global, traceCalls, which the trace tests clear
// themselves. Later groups use delete procedures that change the command table or its namespaces
// while a command is being replaced. The last group keeps name values alive across renames,
// deletions and namespace changes to see when a cached lookup is redone.
std::vector<std::string> log;

// The client data has to be a C string once the command is called; tests that register it with
// null do not invoke it. Words are joined with plain spaces and no quoting, so the words "o" and
// "x y" are logged as "obj o x y".
int ObjProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string text = "obj";
    for (int i = 0; i < objc; i++) {
        text += " ";
        text += Rux_GetString(objv[i]);
    }
    log.push_back(text);
    Rux_SetObjResult(interp, Rux_NewStringObj(static_cast<const char *>(clientData), -1));
    return RUX_OK;
}

// Expects a null after the last word. Reached through objectProc, that checks the vector built by
// the adapter.
int StringProc(Rux_ClientData clientData, Rux_Interp *interp, int argc, const char *argv[]) {
    std::string text = "string";
    for (int i = 0; i < argc; i++) {
        text += " ";
        text += argv[i];
    }
    EXPECT_EQ(argv[argc], nullptr);
    log.push_back(text);
    Rux_SetResult(interp, static_cast<char *>(clientData), RUX_STATIC);
    return RUX_OK;
}

// Logs the delete data, so a test that registers one name twice can tell from "deleted first" or
// "deleted here" which registration ended.
void DeleteProc(Rux_ClientData clientData) {
    log.push_back(std::string("deleted ") + static_cast<const char *>(clientData));
}


class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log outlives each fixture, and deleting the previous interpreter can still add
        // "deleted" lines after that test's last check.
        log.clear();
        interp = Rux_CreateInterp();
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() { return Rux_GetString(Rux_GetObjResult(interp)); }
    std::string ErrorCode() { return ErrorCodeOf(interp); }
    // The name is written into a value held for the duration of the call. Its text is copied into
    // the string before the reference is dropped, because the characters belong to the value.
    std::string FullName(Rux_Command *cmd) {
        Rux_Obj *objPtr = Rux_NewObj();
        Rux_IncrRefCount(objPtr);
        Rux_GetCommandFullName(interp, cmd, objPtr);
        std::string name = Rux_GetString(objPtr);
        Rux_DecrRefCount(objPtr);
        return name;
    }
    // Answers the record itself, or null for a missing name, so callers can compare it directly
    // with the pointer they got at creation.
    Rux_Command *Find(const char *name) { return Rux_FindCommand(interp, name, nullptr, 0); }

    Rux_Interp *interp = nullptr;
};

TEST_F(Commands, AStringThenAnObjectProcedureMakeOneCommandWithBoth) {
    // The second call fills in the object half of the existing record instead of replacing it: the
    // pointer stays the same and no delete procedure runs.
    Rux_Command *first = Rux_CreateCommand(interp, "both", StringProc, Data("s"), DeleteProc);
    Rux_Command *second = Rux_CreateObjCommand(interp, "both", ObjProc, Data("o"), DeleteProc);
    EXPECT_EQ(first, second);
    Rux_CommandInfo info;
    ASSERT_EQ(Rux_GetCommandInfo(interp, "both", &info), 1);
    EXPECT_EQ(info.isNativeObjectProc, 1);
    EXPECT_EQ(info.objectProc, ObjProc);
    EXPECT_EQ(info.objectProcData, Data("o"));
    EXPECT_EQ(info.stringProc, StringProc);
    EXPECT_EQ(info.stringProcData, Data("s"));
    // The delete data follows the later call even though the string half still carries "s".
    EXPECT_EQ(info.deleteData, Data("o"));
    EXPECT_TRUE(log.empty());
}

TEST_F(Commands, AnObjectThenAStringProcedureReplaceTheCommand) {
    // In this order the halves are not merged: the object command is deleted, which logs "deleted
    // o", and the string command takes the name.
    Rux_Command *first = Rux_CreateObjCommand(interp, "both", ObjProc, Data("o"), DeleteProc);
    Rux_Command *second = Rux_CreateCommand(interp, "both", StringProc, Data("s"), DeleteProc);
    EXPECT_EQ(log, std::vector<std::string>{"deleted o"});
    EXPECT_EQ(Find("both"), second);
    (void)first;
    Rux_CommandInfo info;
    ASSERT_EQ(Rux_GetCommandInfoFromToken(second, &info), 1);
    EXPECT_EQ(info.isNativeObjectProc, 0);
    // A command with just a string procedure still has an object procedure, the adapter. Its
    // client data is the command itself, through which the adapter can reach stringProc and
    // stringProcData.
    EXPECT_EQ(info.objectProc, RuxInvokeStringCommand);
    EXPECT_EQ(info.objectProcData, second);
    EXPECT_EQ(info.stringProc, StringProc);
}

TEST_F(Commands, TheAdaptersPassWordsAndResultsAcrossForms) {
    Rux_Command *strCmd = Rux_CreateCommand(interp, "s", StringProc, Data("from string"), nullptr);
    Rux_Obj *words[2] = {Rux_NewStringObj("s", -1), Rux_NewStringObj("arg one", -1)};
    // Each word gets a reference before the direct call, since no evaluation is holding it here,
    // and gives it back afterwards.
    for (Rux_Obj *w : words) {
        Rux_IncrRefCount(w);
    }
    // Calls the adapter as an object caller would. "arg one" arrives as a single argument; the log
    // merely prints it without quotes.
    EXPECT_EQ(strCmd->objectProc(strCmd->objectProcData, interp, 2, words), RUX_OK);
    EXPECT_EQ(log.back(), "string s arg one");
    EXPECT_EQ(Result(), "from string");
    for (Rux_Obj *w : words) {
        Rux_DecrRefCount(w);
    }

    Rux_Command *objCmd = Rux_CreateObjCommand(interp, "o", ObjProc, Data("from value"), nullptr);
    // The closing null is not counted in the 2 passed as argc.
    const char *argv[] = {"o", "x y", nullptr};
    EXPECT_EQ(objCmd->stringProc(objCmd->stringProcData, interp, 2, argv), RUX_OK);
    EXPECT_EQ(log.back(), "obj o x y");
    // String callers find the result in the string form.
    EXPECT_STREQ(interp->stringResult, "from value");
}

TEST_F(Commands, QualifiedNamesCreateTheirNamespaces) {
    // Neither namespace exists beforehand; creating the command makes both of them.
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "::outer::inner::c", ObjProc, nullptr, nullptr);
    ASSERT_NE(cmd, nullptr);
    EXPECT_NE(Rux_FindNamespace(interp, "::outer::inner", nullptr, 0), nullptr);
    EXPECT_EQ(FullName(cmd), "::outer::inner::c");
    EXPECT_STREQ(Rux_GetCommandName(interp, cmd), "c");
    Rux_Command *global = Rux_CreateObjCommand(interp, "g", ObjProc, nullptr, nullptr);
    EXPECT_EQ(FullName(global), "::g");
    // A null command is accepted here and has an empty name.
    EXPECT_STREQ(Rux_GetCommandName(interp, nullptr), "");
}

TEST_F(Commands, DeletingAMissingCommandAnswersMinusOne) {
    EXPECT_EQ(Rux_DeleteCommand(interp, "nosuch"), -1);
    // An object command over an object command is a replacement, so the first one's delete
    // procedure has already run before the explicit delete below.
    Rux_CreateObjCommand(interp, "here", ObjProc, Data("first"), DeleteProc);
    Rux_CreateObjCommand(interp, "here", ObjProc, Data("here"), DeleteProc);
    EXPECT_EQ(log, std::vector<std::string>{"deleted first"});
    EXPECT_EQ(Rux_DeleteCommand(interp, "here"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"deleted first", "deleted here"}));
    EXPECT_EQ(Find("here"), nullptr);
    EXPECT_EQ(Rux_DeleteCommand(interp, "here"), -1);
}

TEST_F(Commands, RenameFailuresLeaveBothCommandsAndSayWhy) {
    Rux_Command *a = Rux_CreateObjCommand(interp, "a", ObjProc, nullptr, nullptr);
    Rux_Command *b = Rux_CreateObjCommand(interp, "b", ObjProc, nullptr, nullptr);
    // A rename does not overwrite: the target is checked while both commands are in place, and
    // both pointers are looked up again afterwards.
    EXPECT_EQ(RuxRenameCommand(interp, "a", "b"), RUX_ERROR);
    EXPECT_EQ(Result(), "can't rename to \"b\": command already exists");
    EXPECT_EQ(ErrorCode(), "RUX OPERATION RENAME TARGET_EXISTS");
    EXPECT_EQ(Find("a"), a);
    EXPECT_EQ(Find("b"), b);

    struct Case {
        const char *newName;
        const char *message;
    };
    // An empty or null new name asks for deletion, so the message says "delete" instead of
    // "rename"; the error code is the same for all three.
    const Case missing[] = {{"", "can't delete \"nosuch\": command doesn't exist"},
                            {nullptr, "can't delete \"nosuch\": command doesn't exist"},
                            {"x", "can't rename \"nosuch\": command doesn't exist"}};
    for (const Case &c : missing) {
        EXPECT_EQ(RuxRenameCommand(interp, "nosuch", c.newName), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), "RUX LOOKUP COMMAND nosuch");
    }
}

TEST_F(Commands, RenameMovesTheRecordAndAnEmptyNameDeletes) {
    Rux_Command *a = Rux_CreateObjCommand(interp, "a", ObjProc, Data("a"), DeleteProc);
    // Taken before the move, because the same record is changed in place and its epoch has to grow
    // for remembered lookups to be recognised as stale.
    int epoch = a->epoch;
    // The namespace "::elsewhere" has not been created before; the rename makes it.
    ASSERT_EQ(RuxRenameCommand(interp, "a", "::elsewhere::z"), RUX_OK);
    EXPECT_EQ(Find("a"), nullptr);
    EXPECT_EQ(Find("::elsewhere::z"), a);
    EXPECT_GT(a->epoch, epoch);
    EXPECT_EQ(FullName(a), "::elsewhere::z");
    // The delete procedure runs at this step and not at the move above, which is why the log holds
    // one line.
    ASSERT_EQ(RuxRenameCommand(interp, "::elsewhere::z", ""), RUX_OK);
    EXPECT_EQ(Find("::elsewhere::z"), nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"deleted a"});
}

// ------------------------------------------------------- command traces

struct TraceCall {
    // Copies of the names, so a record stays readable after the trace call has returned.
    std::string oldName;
    // Holds the text "<null>" when the trace was given a null pointer, which keeps that case apart
    // from an empty name.
    std::string newName;
    int flags;
};
std::vector<TraceCall> traceCalls;

// Besides recording the call, it overwrites the result and the error code, so the tests can check
// that the caller puts both back. Non-null client data is the name to which a rename trace renames
// the command once more.
void TraceProc(Rux_ClientData clientData, Rux_Interp *interp, const char *oldName,
               const char *newName, int flags) {
    traceCalls.push_back({oldName, newName == nullptr ? "<null>" : newName, flags});
    Rux_SetObjResult(interp, Rux_NewStringObj("set by trace", -1));
    Rux_SetErrorCode(interp, "TRACE", static_cast<char *>(nullptr));
    if (clientData != nullptr && (flags & RUX_TRACE_RENAME)) {
        // Renaming again from inside a rename trace must not recurse.
        RuxRenameCommand(interp, newName, static_cast<const char *>(clientData));
    }
}

// Links an entry straight into the command's list, newest first. The count of 1 stands for the
// list's own reference; the tests do not free the entry, so it belongs to the command from here
// on.
void AddTrace(Rux_Command *cmd, int flags, Rux_ClientData clientData = nullptr) {
    auto *tracePtr = reinterpret_cast<CmdTraceEntry *>(Rux_Alloc(sizeof(CmdTraceEntry)));
    tracePtr->proc = TraceProc;
    tracePtr->clientData = clientData;
    tracePtr->flags = flags;
    tracePtr->refCount = 1;
    tracePtr->next = cmd->traces;
    cmd->traces = tracePtr;
}

TEST_F(Commands, DeleteTracesSeeTheDestroyedFlagAndNoNewName) {
    traceCalls.clear();
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "::ns::t", ObjProc, nullptr, nullptr);
    AddTrace(cmd, RUX_TRACE_DELETE);
    // Present to show that deletion picks traces by their flags: two are attached, one call is
    // expected.
    AddTrace(cmd, RUX_TRACE_RENAME);
    Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
    // The record must not be used after this call; the checks below read the copied trace data
    // instead.
    Rux_DeleteCommandFromToken(interp, cmd);
    ASSERT_EQ(traceCalls.size(), 1u);
    EXPECT_EQ(traceCalls[0].oldName, "::ns::t");
    EXPECT_EQ(traceCalls[0].newName, "<null>");
    EXPECT_EQ(traceCalls[0].flags, RUX_TRACE_DELETE | RUX_TRACE_DESTROYED);
    // Whatever the trace did, the result is the one from before.
    EXPECT_EQ(Result(), "before");
    // The trace set the code to "TRACE", and no trace of it may remain in the interpreter.
    EXPECT_EQ(I(interp)->errorCode, nullptr);
}

TEST_F(Commands, ARenameTraceThatRenamesAgainDoesNotFireRecursively) {
    traceCalls.clear();
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "r1", ObjProc, nullptr, nullptr);
    // With "r3" as client data the steps are: r1 becomes r2, the trace is called with "::r1" and
    // "::r2", and it renames r2 to r3 before the outer rename returns. The inner rename must
    // succeed without a second trace call.
    AddTrace(cmd, RUX_TRACE_RENAME, Data("r3"));
    Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
    ASSERT_EQ(RuxRenameCommand(interp, "r1", "r2"), RUX_OK);
    ASSERT_EQ(traceCalls.size(), 1u);
    EXPECT_EQ(traceCalls[0].oldName, "::r1");
    EXPECT_EQ(traceCalls[0].newName, "::r2");
    EXPECT_EQ(traceCalls[0].flags, RUX_TRACE_RENAME);
    EXPECT_EQ(Find("r3"), cmd);
    EXPECT_EQ(Find("r2"), nullptr);
    EXPECT_EQ(Find("r1"), nullptr);
    EXPECT_EQ(Result(), "before");
}

// ---------------------------------------------------------- hide, expose

TEST_F(Commands, HideAndExposeMoveTheSameRecord) {
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "h", ObjProc, nullptr, nullptr);
    // The hidden token need not match the command's name. While hidden, the record reports the
    // token as its name.
    ASSERT_EQ(Rux_HideCommand(interp, "h", "hiddenH"), RUX_OK);
    EXPECT_EQ(Find("h"), nullptr);
    EXPECT_STREQ(Rux_GetCommandName(interp, cmd), "hiddenH");
    ASSERT_EQ(Rux_ExposeCommand(interp, "hiddenH", "back"), RUX_OK);
    EXPECT_EQ(Find("back"), cmd);
    // The table itself still exists after the last hidden command leaves; it is just empty.
    EXPECT_EQ(I(interp)->hiddenCommands->numEntries, 0);
}

TEST_F(Commands, HideAndExposeErrors) {
    Rux_CreateObjCommand(interp, "h", ObjProc, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "h2", ObjProc, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::child::c", ObjProc, nullptr, nullptr);
    // The command call is an argument, so it has finished before the result and error code are
    // read. The reset at the end keeps one case's message from satisfying the next.
    auto check = [&](int code, const char *message, const char *errorCode) {
        EXPECT_EQ(code, RUX_ERROR) << message;
        EXPECT_EQ(Result(), message);
        EXPECT_EQ(ErrorCode(), errorCode);
        Rux_ResetResult(interp);
    };
    check(Rux_HideCommand(interp, "h", "a::b"),
          "cannot use namespace qualifiers in hidden command token (rename)",
          "RUX VALUE HIDDENTOKEN");
    check(Rux_HideCommand(interp, "::child::c", "c"),
          "can only hide global namespace commands (use rename then hide)", "RUX HIDE NON_GLOBAL");
    check(Rux_HideCommand(interp, "nosuch", "n"), "unknown command \"nosuch\"",
          "RUX LOOKUP COMMAND nosuch");
    // Hides h under the token "x", on which three later cases depend: the token already in use,
    // the qualified target and the existing target. The failed attempt to hide h2 must leave h2
    // visible for the last of them.
    ASSERT_EQ(Rux_HideCommand(interp, "h", "x"), RUX_OK);
    check(Rux_HideCommand(interp, "h2", "x"), "hidden command named \"x\" already exists",
          "RUX HIDE ALREADY_HIDDEN");
    check(Rux_ExposeCommand(interp, "x", "ns::h"),
          "cannot expose to a namespace (use expose to toplevel, then rename)",
          "RUX EXPOSE NON_GLOBAL");
    check(Rux_ExposeCommand(interp, "nosuch", "y"), "unknown hidden command \"nosuch\"",
          "RUX LOOKUP HIDDENTOKEN nosuch");
    check(Rux_ExposeCommand(interp, "x", "h2"), "exposed command \"h2\" already exists",
          "RUX EXPOSE COMMAND_EXISTS");
}

int HiddenProc(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_SetObjResult(interp, Rux_NewStringObj("hidden ran", -1));
    return RUX_OK;
}

TEST_F(Commands, HiddenCommandsAreInvokedByName) {
    Rux_CreateObjCommand(interp, "h", HiddenProc, nullptr, nullptr);
    ASSERT_EQ(Rux_HideCommand(interp, "h", "h"), RUX_OK);
    Rux_Obj *word = Rux_NewStringObj("h", -1);
    Rux_IncrRefCount(word);
    // The flag makes the lookup use the hidden commands, where "h" now lives; the visible name is
    // gone.
    EXPECT_EQ(RuxObjInvoke(interp, 1, &word, RUX_INVOKE_HIDDEN), RUX_OK);
    EXPECT_EQ(Result(), "hidden ran");
    Rux_DecrRefCount(word);

    Rux_Obj *other = Rux_NewStringObj("nope", -1);
    Rux_IncrRefCount(other);
    EXPECT_EQ(RuxObjInvoke(interp, 1, &other, RUX_INVOKE_HIDDEN), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid hidden command name \"nope\"");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP HIDDENTOKEN nope");
    // With no words there is no name to look up, so the message is about the vector and not about
    // "nope".
    EXPECT_EQ(RuxObjInvoke(interp, 0, &other, RUX_INVOKE_HIDDEN), RUX_ERROR);
    EXPECT_EQ(Result(), "illegal argument vector");
    // Leaving the flag out is a caller's error that ends the process. The death test runs the call
    // in a child process, so this interpreter carries on.
    EXPECT_DEATH(RuxObjInvoke(interp, 1, &other, 0), "RuxObjInvoke: called without RUX_INVOKE_HIDDEN");
    Rux_DecrRefCount(other);
}

int FailingProc(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_SetObjResult(interp, Rux_NewStringObj("hidden failure", -1));
    return RUX_ERROR;
}

TEST_F(Commands, AFailingHiddenCommandIsLoggedUnlessAskedNotTo) {
    Rux_CreateObjCommand(interp, "bad", FailingProc, nullptr, nullptr);
    ASSERT_EQ(Rux_HideCommand(interp, "bad", "bad"), RUX_OK);
    Rux_Obj *words[2] = {Rux_NewStringObj("bad", -1), Rux_NewStringObj("one two", -1)};
    for (Rux_Obj *w : words) {
        Rux_IncrRefCount(w);
    }
    // The quiet call has to come first: errorInfo is still null at this point, and the second call
    // fills it.
    EXPECT_EQ(RuxObjInvoke(interp, 2, words, RUX_INVOKE_HIDDEN | RUX_INVOKE_NO_ERROR_INFO),
              RUX_ERROR);
    EXPECT_EQ(I(interp)->errorInfo, nullptr);
    Rux_ResetResult(interp);
    EXPECT_EQ(RuxObjInvoke(interp, 2, words, RUX_INVOKE_HIDDEN), RUX_ERROR);
    ASSERT_NE(I(interp)->errorInfo, nullptr);
    // The logged command is rebuilt from the words as a list, hence the braces around "one two".
    EXPECT_STREQ(Rux_GetString(I(interp)->errorInfo),
                 "hidden failure\n    while executing\n\"bad {one two}\"");
    for (Rux_Obj *w : words) {
        Rux_DecrRefCount(w);
    }
}

// ----------------------------------------------------------- command info

TEST_F(Commands, SetCommandInfoWithoutAnObjectProcedureUsesTheAdapter) {
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "i", ObjProc, Data("o"), nullptr);
    // Set by hand so that the check below can show it being cleared; a leftover here would still
    // name the old object procedure.
    cmd->nrProc = ObjProc;
    // Zero initialisation leaves objectProc null, and that is what selects the string adapter.
    Rux_CommandInfo info{};
    info.stringProc = StringProc;
    info.stringProcData = Data("s");
    info.deleteProc = DeleteProc;
    info.deleteData = Data("d");
    ASSERT_EQ(Rux_SetCommandInfo(interp, "i", &info), 1);
    EXPECT_EQ(cmd->objectProc, RuxInvokeStringCommand);
    EXPECT_EQ(cmd->objectProcData, cmd);
    EXPECT_EQ(cmd->nrProc, nullptr);
    EXPECT_EQ(Rux_SetCommandInfo(interp, "nosuch", &info), 0);
    EXPECT_EQ(Rux_GetCommandInfo(interp, "nosuch", &info), 0);
    // The command was created without a delete procedure, so the line "deleted d" shows that both
    // the procedure and its data came from the info record.
    Rux_DeleteCommandFromToken(interp, cmd);
    EXPECT_EQ(log, std::vector<std::string>{"deleted d"});
}

TEST_F(Commands, TracesSeeTheCommandAsItWasWritten) {
    Rux_Obj *words[3] = {Rux_NewStringObj("set", -1), Rux_NewStringObj("x", -1),
                         Rux_NewStringObj("a b", -1)};
    for (Rux_Obj *w : words) {
        Rux_IncrRefCount(w);
    }
    // With a last argument of 0 the text is made from the words, as a list. The value comes with a
    // reference for the caller, which is why the test releases it without taking one.
    Rux_Obj *plain = GetCommandSource(interp, 3, words, 0);
    EXPECT_STREQ(Rux_GetString(plain), "set x {a b}");
    Rux_DecrRefCount(plain);

    const char script[] = "set   x \"a b\" ;# more";
    CommandFrame frame{};
    frame.kind = LOCATION_EVAL;
    frame.commandText = script;
    // Covers "set   x \"a b\"": three letters, three spaces, x, a space and five characters for
    // the quoted word make 13. The separator and the comment after it stay out.
    frame.commandLength = 13;
    frame.nestingLevel = 0;
    Interp *iPtr = I(interp);
    iPtr->commandFrame = &frame;
    // The frame is at level 0 and the interpreter at level 1, the pair for which the written text
    // is used. At level 2 below, the same frame is passed over and the words are used.
    iPtr->nestingLevel = 1;
    Rux_Obj *source = GetCommandSource(interp, 3, words, 1);
    EXPECT_STREQ(Rux_GetString(source), "set   x \"a b\"");
    int count;
    // The source keeps its own spacing and quotes, yet still has to read as a list of three words.
    Rux_ListObjLength(interp, source, &count);
    EXPECT_EQ(count, 3);
    Rux_DecrRefCount(source);
    // Only for the command the frame is for, not one nested deeper.
    iPtr->nestingLevel = 2;
    Rux_Obj *nested = GetCommandSource(interp, 3, words, 1);
    EXPECT_STREQ(Rux_GetString(nested), "set x {a b}");
    Rux_DecrRefCount(nested);
    // The frame is a local variable, so the interpreter must let go of it before this test
    // returns.
    iPtr->nestingLevel = 0;
    iPtr->commandFrame = nullptr;
    for (Rux_Obj *w : words) {
        Rux_DecrRefCount(w);
    }
}

// ------------------------------------- delete procedures that run scripts

// Client data of a delete procedure that acts on the interpreter while its
// command is replaced.
struct Reentry {
    Rux_Interp *interp;
    const char *name; // the command to make again, or the namespace to delete
    // Counts the runs of the delete procedure. The record sits on the test's stack, so no command
    // that still refers to it may run its delete procedure after the test returns.
    int calls;
};

void DeletesTheNamespace(Rux_ClientData clientData) {
    auto *r = static_cast<Reentry *>(clientData);
    r->calls++;
    // Looks the namespace up by name each time, so a call made when it is already gone does
    // nothing but count.
    Rux_Namespace *nsPtr = Rux_FindNamespace(r->interp, r->name, nullptr, 0);
    if (nsPtr != nullptr) {
        Rux_DeleteNamespace(nsPtr);
    }
}

// Puts a new command under the name while the caller is still replacing the old one, so each
// deletion leaves another command to delete.
void MakesItselfAgain(Rux_ClientData clientData) {
    auto *r = static_cast<Reentry *>(clientData);
    r->calls++;
    // Creation uses one client data for both the object and the delete procedure. ObjProc needs
    // text and this procedure needs the Reentry, so the delete data is changed separately
    // afterwards.
    Rux_CreateObjCommand(r->interp, r->name, ObjProc, Data("again"), MakesItselfAgain);
    // Each remade command carries the same client data.
    Rux_Command *cmd = Rux_FindCommand(r->interp, r->name, nullptr, 0);
    cmd->deleteData = r;
}

// Replacing a command whose delete procedure deletes the command's
// namespace leaves no place for the new one: creation answers null, in both
// forms, and nothing of the namespace is left.
TEST_F(Commands, AReplacedCommandThatDeletesItsNamespaceLeavesNoPlace) {
    for (bool objectForm : {true, false}) {
        // Made inside the loop so that the count starts at 0 for each form. The namespace is also
        // made afresh, by the creation that follows.
        Reentry r{interp, "::gone", 0};
        ASSERT_NE(Rux_CreateObjCommand(interp, "::gone::c", ObjProc, &r, DeletesTheNamespace),
                  nullptr);
        Rux_Command *made =
            objectForm ? Rux_CreateObjCommand(interp, "::gone::c", ObjProc, Data("n"), nullptr)
                       : Rux_CreateCommand(interp, "::gone::c", StringProc, Data("n"), nullptr);
        EXPECT_EQ(made, nullptr) << objectForm;
        EXPECT_EQ(r.calls, 1) << objectForm;
        EXPECT_EQ(Rux_FindNamespace(interp, "::gone", nullptr, 0), nullptr) << objectForm;
    }
}

// A delete procedure that makes its command again each time it is deleted:
// the replaced one and four remade ones are deleted, the fifth is dropped,
// and the new command is the one asked for.
TEST_F(Commands, ACommandRemadeByItsDeleteProcedureIsDiscardedAFewTimesOnly) {
    Reentry r{interp, "::again", 0};
    ASSERT_NE(Rux_CreateObjCommand(interp, "::again", ObjProc, &r, MakesItselfAgain), nullptr);
    Rux_Command *made = Rux_CreateObjCommand(interp, "::again", ObjProc, Data("final"), nullptr);
    ASSERT_NE(made, nullptr);
    // Five runs: one for the original and one for each of the first four remade commands. The
    // fifth run makes one more command, and that one goes without its delete procedure being
    // called.
    EXPECT_EQ(r.calls, 5);
    EXPECT_EQ(Find("::again"), made);
    // Running the command shows whose registration won: a remade one would answer "again".
    ASSERT_EQ(Rux_Eval(interp, "::again"), RUX_OK);
    EXPECT_EQ(Result(), "final");
}

// Each remade command gets a delete trace of its own, a script one and one
// of the host's; the host's counts the times it is told its command is gone.
struct TracedReentry {
    Reentry reentry;
    // Counts the host traces that were attached; the script traces are not included.
    int traces;
    // Counts host trace calls that carry the destroyed flag, so it should end up equal to traces.
    int toldGone;
};

void HostTrace(Rux_ClientData clientData, Rux_Interp *, const char *, const char *, int flags) {
    if (flags & RUX_TRACE_DESTROYED) {
        static_cast<TracedReentry *>(clientData)->toldGone++;
    }
}

// Works like MakesItselfAgain but attaches two delete traces to every command it makes. They go on
// after the creation because they are attached by name and need the new command in place.
void MakesItselfAgainTraced(Rux_ClientData clientData) {
    auto *t = static_cast<TracedReentry *>(clientData);
    Reentry *r = &t->reentry;
    r->calls++;
    Rux_Command *cmd =
        Rux_CreateObjCommand(r->interp, r->name, ObjProc, Data("again"), MakesItselfAgainTraced);
    cmd->deleteData = t;
    if (Rux_TraceCommand(r->interp, r->name, RUX_TRACE_DELETE, HostTrace, t) == RUX_OK) {
        t->traces++;
    }
    // The script would create the variable ::gone if it ran, which gives the test a visible sign
    // of it.
    Rux_Eval(r->interp, "trace add command ::again delete {lappend ::gone}");
}

// The command that keeps coming back is dropped with its traces: each
// trace hears that its command is gone, without its script running, and
// the sanitizer build sees nothing of theirs left over.
TEST_F(Commands, ACommandRemadeMoreThanAFewTimesTakesItsTracesWithIt) {
    TracedReentry t{{interp, "::again", 0}, 0, 0};
    ASSERT_NE(Rux_CreateObjCommand(interp, "::again", ObjProc, &t, MakesItselfAgainTraced),
              nullptr);
    Rux_Command *made = Rux_CreateObjCommand(interp, "::again", ObjProc, Data("final"), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(t.reentry.calls, 5);
    EXPECT_EQ(t.traces, 5);
    // The original command has no traces. Four remade commands are deleted and the fifth is
    // dropped, and each has one host trace, so 4 + 1 calls are due.
    EXPECT_EQ(t.toldGone, 5);
    EXPECT_EQ(Find("::again"), made);
    ASSERT_EQ(Rux_Eval(interp, "list [info exists ::gone] [trace info command ::again]"), RUX_OK);
    // The 0 says that no trace script created ::gone; the empty list says that the final command
    // inherited no traces.
    EXPECT_EQ(Result(), "0 {}");
}

// --------------------------------------------------- cached command names

class CommandNames : public Commands {
  protected:
    // The fixture keeps one reference for each name, so a test can use the value freely and leave
    // its release to TearDown.
    Rux_Obj *Name(const char *text) {
        Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
        Rux_IncrRefCount(objPtr);
        held.push_back(objPtr);
        return objPtr;
    }
    // The names give up their caches while the interpreter still exists; the base class deletes it
    // last.
    void TearDown() override {
        for (Rux_Obj *objPtr : held) {
            Rux_DecrRefCount(objPtr);
        }
        Commands::TearDown();
    }
    std::vector<Rux_Obj *> held;
};

TEST_F(CommandNames, RenamingMakesTheCacheLookAgain) {
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "cached", ObjProc, nullptr, nullptr);
    Rux_Obj *name = Name("cached");
    // The first lookup also converts the value, so the next one starts from a cached record.
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), cmd);
    EXPECT_EQ(name->typePtr, &ruxCmdNameType);
    ASSERT_EQ(RuxRenameCommand(interp, "cached", "moved"), RUX_OK);
    // The record is still alive under another name, but the cached answer belongs to "cached". It
    // must be dropped and the name looked up again, which finds nothing.
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), nullptr);
    // The record outlives its deletion while a cache holds it.
    Rux_Obj *moved = Name("moved");
    EXPECT_EQ(Rux_GetCommandFromObj(interp, moved), cmd);
    Rux_DeleteCommand(interp, "moved");
    EXPECT_EQ(Rux_GetCommandFromObj(interp, moved), nullptr);
}

TEST_F(CommandNames, AMissingNameConvertsAndIsFoundOnceCreated) {
    Rux_Obj *name = Name("later");
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), nullptr);
    EXPECT_EQ(name->typePtr, &ruxCmdNameType);
    // A failed lookup changes the type but stores no record, so there is no remembered failure to
    // hide the command created next.
    EXPECT_EQ(name->internalRep.twoPtrValue.ptr1, nullptr);
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "later", ObjProc, nullptr, nullptr);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), cmd);
    // Without an interpreter there is no command table to search, so the conversion is refused.
    EXPECT_EQ(Rux_ConvertToType(nullptr, Name("x"), &ruxCmdNameType), RUX_ERROR);
}

TEST_F(CommandNames, RelativeNamesDependOnTheCurrentNamespace) {
    Rux_Command *global = Rux_CreateObjCommand(interp, "f", ObjProc, nullptr, nullptr);
    Rux_Command *local = Rux_CreateObjCommand(interp, "::ns::f", ObjProc, nullptr, nullptr);
    Rux_Namespace *ns = Rux_FindNamespace(interp, "::ns", nullptr, 0);
    Rux_Obj *relative = Name("f");
    Rux_Obj *qualified = Name("::f");
    EXPECT_EQ(Rux_GetCommandFromObj(interp, relative), global);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, qualified), global);
    // Remembered so that the later check can tell a reused cache from one rebuilt with the same
    // answer.
    void *qualifiedCache = qualified->internalRep.twoPtrValue.ptr1;

    Rux_CallFrame frame;
    // Makes ::ns the current namespace. The value "f" was cached as the global command and must
    // now give the local one, while "::f" means the same everywhere.
    Rux_PushCallFrame(interp, &frame, ns, 0);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, relative), local);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, qualified), global);
    // An unchanged pointer shows that the change of namespace did not cost the qualified name a
    // new lookup.
    EXPECT_EQ(qualified->internalRep.twoPtrValue.ptr1, qualifiedCache);
    Rux_PopCallFrame(interp);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, relative), global);
}

TEST_F(CommandNames, ANewNamespaceAtTheSameAddressDoesNotReviveACache) {
    Rux_CreateObjCommand(interp, "::gone::f", ObjProc, nullptr, nullptr);
    Rux_Command *global = Rux_CreateObjCommand(interp, "f", ObjProc, nullptr, nullptr);
    Rux_Namespace *ns = Rux_FindNamespace(interp, "::gone", nullptr, 0);
    Rux_Obj *name = Name("f");
    Rux_CallFrame frame;
    Rux_PushCallFrame(interp, &frame, ns, 0);
    Command *old = Rux_GetCommandFromObj(interp, name);
    Rux_PopCallFrame(interp);
    ASSERT_NE(old, global);
    auto *cache = static_cast<CommandNameCache *>(name->internalRep.twoPtrValue.ptr1);
    // Copied out now, because later lookups on this value may replace the cache record.
    long oldId = cache->contextNsId;
    Rux_DeleteNamespace(ns);
    Rux_Namespace *again = Rux_CreateNamespace(interp, "::gone", nullptr, nullptr);
    // The new namespace may get the old one's address, so an address alone cannot prove a cache
    // valid; the id has to differ.
    EXPECT_NE(reinterpret_cast<Namespace *>(again)->id, oldId);
    Rux_PushCallFrame(interp, &frame, again, 0);
    // The new ::gone has no f of its own, so the lookup falls back to the global command. A
    // revived cache would answer with the deleted one.
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), global);
    Rux_PopCallFrame(interp);
}

TEST_F(CommandNames, DuplicatesShareTheCacheAndOtherInterpretersLookAgain) {
    Rux_Command *cmd = Rux_CreateObjCommand(interp, "shared", ObjProc, nullptr, nullptr);
    Rux_Obj *name = Name("shared");
    Rux_GetCommandFromObj(interp, name);
    Rux_Obj *copy = Rux_DuplicateObj(name);
    Rux_IncrRefCount(copy);
    held.push_back(copy);
    EXPECT_EQ(copy->internalRep.twoPtrValue.ptr1, name->internalRep.twoPtrValue.ptr1);
    // One cache record serves both values, and its count of 2 stands for the two of them.
    EXPECT_EQ(static_cast<CommandNameCache *>(name->internalRep.twoPtrValue.ptr1)->useCount, 2);

    Rux_Interp *other = Rux_CreateInterp();
    Rux_Command *otherCmd = Rux_CreateObjCommand(other, "shared", ObjProc, nullptr, nullptr);
    // The shared cache was filled for the first interpreter and must not answer for this one. The
    // lookup on the copy must also leave the original's answer intact, as the next check shows.
    EXPECT_EQ(Rux_GetCommandFromObj(other, copy), otherCmd);
    EXPECT_EQ(Rux_GetCommandFromObj(interp, name), cmd);
    Rux_DecrRefCount(copy);
    // The copy was the last value added, so this removes its entry and TearDown does not release
    // it a second time. It is let go before the interpreter it was last looked up in is deleted.
    held.pop_back();
    Rux_DeleteInterp(other);
}

} // namespace
