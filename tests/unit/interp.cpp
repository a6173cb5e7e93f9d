// interp.cpp - interpreter creation, the built-in commands, associated data
// and deletion.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;


// Gives nullptr for a namespace that does not exist, so callers assert on the pointer before they
// read numEntries from the table.
Rux_HashTable *CommandsOf(Rux_Interp *interp, const char *nsName) {
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, nsName, nullptr, 0);
    return nsPtr == nullptr ? nullptr : RuxGetNamespaceCommandTable(nsPtr);
}

// With part2 null this reads a scalar, otherwise an array element. A missing variable comes back
// as "<unset>", which makes a comparison fail with readable text instead of building a std::string
// from a null pointer.
std::string GlobalVar(Rux_Interp *interp, const char *part1, const char *part2 = nullptr) {
    Rux_Obj *objPtr = Rux_GetVar2Ex(interp, part1, part2, RUX_GLOBAL_ONLY);
    return objPtr == nullptr ? "<unset>" : Rux_GetString(objPtr);
}

// Gives a test a fresh interpreter and deletes it afterwards, even when an ASSERT has left the
// test body early. Tests that watch the deletion itself use plain TEST and own their interpreter,
// because TearDown would delete it a second time.
class InterpTest : public ::testing::Test {
  protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override {
        if (interp != nullptr) {
            Rux_DeleteInterp(interp);
        }
    }
    Rux_Interp *interp = nullptr;
};

TEST(Version, IsEightSixZeroFinal) {
    // Starting at -1, a value no field is expected to have, proves that the call really wrote the
    // patch number 0.
    int major = -1, minor = -1, patch = -1, type = -1;
    Rux_GetVersion(&major, &minor, &patch, &type);
    EXPECT_EQ(major, 8);
    EXPECT_EQ(minor, 6);
    EXPECT_EQ(patch, 0);
    EXPECT_EQ(type, 2);
    // Any of the four out pointers may be null, together or singly; a null one is skipped and the
    // others are still filled in.
    Rux_GetVersion(nullptr, nullptr, nullptr, nullptr);
    Rux_GetVersion(nullptr, &minor, nullptr, nullptr);
    EXPECT_EQ(minor, 6);
}

TEST_F(InterpTest, VersionAndPlatformVariables) {
    EXPECT_EQ(GlobalVar(interp, "rux_patchLevel"), "8.6.0");
    EXPECT_EQ(GlobalVar(interp, "rux_version"), "8.6");
    const uint16_t one = 1;
    // A little-endian machine stores the 16-bit value 1 as the bytes 01 00, so the byte at the
    // lowest address is 1; a big-endian one has 0 there. Reading through unsigned char is allowed
    // for an object of any type.
    const bool little = *reinterpret_cast<const unsigned char *>(&one) == 1;
    EXPECT_EQ(GlobalVar(interp, "rux_platform", "byteOrder"), little ? "littleEndian" : "bigEndian");
    EXPECT_EQ(GlobalVar(interp, "rux_platform", "wordSize"), "8");
    EXPECT_EQ(GlobalVar(interp, "rux_platform", "pointerSize"), "8");
    EXPECT_EQ(GlobalVar(interp, "rux_platform", "threaded"), "1");
    // GlobalVar compares text alone, so the object is fetched again to check that the element is
    // held as an integer. Asking for its string above must not have changed that type.
    Rux_Obj *wordSize = Rux_GetVar2Ex(interp, "rux_platform", "wordSize", RUX_GLOBAL_ONLY);
    ASSERT_NE(wordSize, nullptr);
    EXPECT_EQ(wordSize->typePtr, &ruxIntType);
}

// When no fixed candidate holds init.rux, the search goes on through the
// directories of rux_libPath in their order; a value that is not a list
// adds none.  Run where every fixed candidate is missing: no RUX_LIBRARY, a
// default library that is not there, no executable name, so the directories
// beside it are relative to an empty working directory.
TEST(LibrarySearch, EndsWithTheDirectoriesOfRuxLibPath) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/ruxlibpathXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string root = dirTemplate;
    // /a gets no init.rux below. It serves as the directory the search must pass over and as the
    // empty working directory.
    for (const char *sub : {"/a", "/b", "/c", "/e"}) {
        ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
    }
    for (const char *sub : {"/b", "/c", "/e"}) {
        FILE *f = fopen((root + sub + "/init.rux").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // sub[1] is the letter after the slash, so /e gets a script that fails. The scripts in /b
        // and /c store their own path in ::found, which tells afterwards which of them was
        // sourced.
        fputs(sub[1] == 'e' ? "error boom\n" : "set ::found [info script]\n", f);
        fclose(f);
    }
    // The working directory and the environment belong to the whole process, so both are saved
    // here and put back at the end for the tests that follow.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((root + "/a").c_str()), 0);
    const char *fromEnv = getenv("RUX_LIBRARY");
    // The text is copied before unsetenv, which may invalidate the pointer getenv returned. After
    // that fromEnv is compared with null but not dereferenced.
    const std::string savedEnv = fromEnv != nullptr ? fromEnv : "";
    unsetenv("RUX_LIBRARY");

    // A failing init.rux is reported with its error information and the
    // search goes on.
    struct Case {
        std::string libPath;
        int code;
        std::string found; // init.rux sourced, or what the failure must (not) name
    };
    // "boom" appears twice: first as the error message after the path, then as the first line of
    // the error information that follows it.
    const std::string failed = root + "/e/init.rux: boom\nboom\n    while executing\n\"error boom\"";
    // Row 1 passes over /a and stops at /b before reaching /c; row 2 shows that list order
    // decides, not the name; row 3 goes on past the failing /e. In row 4 the open brace makes the
    // value no list, so /b must not be searched or named. Row 5 has nothing after the failure, so
    // the error is reported.
    const Case kCases[] = {
        {root + "/a " + root + "/b " + root + "/c", RUX_OK, root + "/b/init.rux"},
        {root + "/c " + root + "/b", RUX_OK, root + "/c/init.rux"},
        {root + "/e " + root + "/b", RUX_OK, root + "/b/init.rux"},
        {"{" + root + "/b", RUX_ERROR, root + "/b"},
        {root + "/e", RUX_ERROR, failed},
    };
    for (const Case &c : kCases) {
        // A new interpreter for every row keeps ::found from an earlier row out of the check. Both
        // variables must be set before Rux_Init, which performs the search.
        Rux_Interp *interp = Rux_CreateInterp();
        Rux_SetVar2(interp, "ruxDefaultLibrary", nullptr, (root + "/none").c_str(), RUX_GLOBAL_ONLY);
        Rux_SetVar2(interp, "rux_libPath", nullptr, c.libPath.c_str(), RUX_GLOBAL_ONLY);
        EXPECT_EQ(Rux_Init(interp), c.code) << c.libPath;
        if (c.code == RUX_OK) {
            EXPECT_EQ(GlobalVar(interp, "found"), c.found) << c.libPath;
        } else {
            std::string message = Rux_GetStringResult(interp);
            // The default library directory was tried as well, so a failure message has to name it
            // whatever rux_libPath held.
            EXPECT_NE(message.find(root + "/none"), std::string::npos) << message;
            // The two failing rows check opposite things: the /e row must contain the full error
            // text, the malformed list must leave its directory out of the message.
            if (c.found == failed) {
                EXPECT_NE(message.find(failed), std::string::npos) << message;
            } else {
                EXPECT_EQ(message.find(c.found), std::string::npos) << message;
            }
        }
        Rux_DeleteInterp(interp);
    }

    // The null test separates a variable that was not set from one set to the empty string;
    // savedEnv is empty in both cases.
    if (fromEnv != nullptr) {
        setenv("RUX_LIBRARY", savedEnv.c_str(), 1);
    }
    // Leave /a before it is removed below.
    ASSERT_EQ(chdir(cwd), 0);
    for (const char *sub : {"/b", "/c", "/e"}) {
        unlink((root + sub + "/init.rux").c_str());
    }
    // rmdir takes empty directories only, so the scripts go first and the root, reached through
    // the empty suffix, goes last.
    for (const char *sub : {"/a", "/b", "/c", "/e", ""}) {
        rmdir((root + sub).c_str());
    }
}

TEST_F(InterpTest, TheRecordStartsAsSpecified) {
    Interp *iPtr = I(interp);
    // An empty result points at the buffer inside the record itself, so there is nothing to free
    // and stringResultFree stays null.
    EXPECT_EQ(interp->stringResult, iPtr->resultSpace);
    EXPECT_EQ(interp->stringResultFree, nullptr);
    EXPECT_EQ(interp->errorLineNumber, 0);
    ASSERT_NE(interp->functionTable, nullptr);
    // The table is viewed through its head to read the magic number; the assertion before it keeps
    // a null table from being dereferenced.
    EXPECT_EQ(reinterpret_cast<const RuxStubTableHead *>(interp->functionTable)->magic,
              RUX_STUB_MAGIC);
    EXPECT_EQ(iPtr->nestingLimit, 1000);
    EXPECT_EQ(iPtr->nestingLevel, 0);
    EXPECT_EQ(iPtr->returnLevel, 1);
    EXPECT_EQ(iPtr->resetErrorStack, 1);
    EXPECT_STREQ(Rux_GetString(iPtr->errorInfoVarName), "::errorInfo");
    EXPECT_STREQ(Rux_GetString(iPtr->errorCodeVarName), "::errorCode");
    EXPECT_STREQ(Rux_GetString(iPtr->upLiteral), "UP");
    EXPECT_STREQ(Rux_GetString(iPtr->callLiteral), "CALL");
    EXPECT_STREQ(Rux_GetString(iPtr->innerLiteral), "INNER");
    // The cancellation message is held for as long as the interpreter lives.
    EXPECT_EQ(iPtr->asyncCancelMessage->refCount, 1);

    ASSERT_NE(iPtr->rootFrame, nullptr);
    // With no procedure running, the current frame, the variable frame and the root frame are one
    // and the same, at level 0 in the global namespace.
    EXPECT_EQ(iPtr->currentFrame, iPtr->rootFrame);
    EXPECT_EQ(iPtr->variableFrame, iPtr->rootFrame);
    EXPECT_EQ(iPtr->rootFrame->level, 0);
    EXPECT_EQ(iPtr->rootFrame->namespacePtr, iPtr->globalNamespace);
    EXPECT_STREQ(iPtr->globalNamespace->fullName, "::");
    // The global namespace has an empty simple name; "::" is its full name only.
    EXPECT_STREQ(iPtr->globalNamespace->name, "");
    ASSERT_NE(iPtr->execEnv, nullptr);
    EXPECT_EQ(iPtr->execEnv->pendingCallbacks, nullptr);
    // The interpreter records the thread that created it.
    EXPECT_EQ(iPtr->threadId, Rux_GetCurrentThread());
    EXPECT_EQ(Rux_InterpActive(interp), 0);
    EXPECT_EQ(Rux_InterpDeleted(interp), 0);
}

// Commands expected to share one registration pattern. The test below also checks the size of this
// list, so adding or removing a name means changing the count there.
const char *const kBuiltins[] = {
    "append",   "apply",    "break",    "case",      "catch",      "concat",   "continue",
    "coroutine", "error",   "eval",     "expr",      "for",        "foreach",  "format",
    "global",   "if",       "incr",     "join",      "lappend",    "lassign",  "lindex",
    "linsert",  "list",     "llength",  "lmap",      "lrange",     "lrepeat",  "lreplace",
    "lreverse", "lsearch",  "lset",     "lsort",     "package",    "proc",     "regexp",
    "regsub",   "rename",   "return",   "scan",      "set",        "split",    "subst",
    "switch",   "tailcall", "throw",    "trace",     "try",        "unset",    "uplevel",
    "upvar",    "variable", "while",    "yield",     "yieldto",    "after",    "cd",
    "close",    "eof",      "encoding", "exec",      "exit",       "fblocked", "fconfigure",
    "fcopy",    "fileevent", "flush",   "gets",      "glob",       "load",     "open",
    "pid",      "puts",     "pwd",      "read",      "seek",       "socket",   "source",
    "tell",     "time",     "unload",   "update",    "vwait"};

TEST_F(InterpTest, EveryBuiltinCommandIsThere) {
    ASSERT_EQ(std::size(kBuiltins), 82u);
    for (const char *name : kBuiltins) {
        Rux_Command *cmd = Rux_FindCommand(interp, name, nullptr, RUX_GLOBAL_ONLY);
        ASSERT_NE(cmd, nullptr) << name;
        Rux_CommandInfo info;
        ASSERT_EQ(Rux_GetCommandInfoFromToken(cmd, &info), 1);
        EXPECT_EQ(info.isNativeObjectProc, 1) << name;
        // A command may be implemented by objectProc, by nrProc or by both; having neither would
        // leave nothing to run.
        EXPECT_TRUE(info.objectProc != nullptr || cmd->nrProc != nullptr) << name;
        // Callers using the string interface reach the same implementation through an adapter,
        // which receives the command record itself as its data in order to find it.
        EXPECT_EQ(info.stringProc, RuxInvokeObjectCommand) << name;
        EXPECT_EQ(info.stringProcData, cmd) << name;
        EXPECT_EQ(info.objectProcData, nullptr) << name;
        EXPECT_EQ(info.deleteProc, nullptr) << name;
    }
    // array is checked for presence alone; the field checks in the loop are not applied to it.
    EXPECT_NE(Rux_FindCommand(interp, "array", nullptr, RUX_GLOBAL_ONLY), nullptr);
}

TEST_F(InterpTest, MathFunctionsOperatorsAndUnsupportedCommands) {
    Rux_HashTable *funcs = CommandsOf(interp, "::rux::mathfunc");
    ASSERT_NE(funcs, nullptr);
    EXPECT_EQ(funcs->numEntries, 29);
    Rux_HashTable *ops = CommandsOf(interp, "::rux::mathop");
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->numEntries, 23);
    auto *opNs = reinterpret_cast<Namespace *>(Rux_FindNamespace(interp, "::rux::mathop", nullptr, 0));
    // The operators are exported by a single wildcard, whereas the math functions have 29
    // patterns, as many as there are commands in their table.
    ASSERT_EQ(opNs->exportPatternCount, 1);
    EXPECT_STREQ(opNs->exportPatterns[0], "*");
    auto *funcNs =
        reinterpret_cast<Namespace *>(Rux_FindNamespace(interp, "::rux::mathfunc", nullptr, 0));
    EXPECT_EQ(funcNs->exportPatternCount, 29);

    Rux_CommandInfo info;
    ASSERT_EQ(Rux_GetCommandInfo(interp, "::rux::mathop::<<", &info), 1);
    // An operator command carries a record describing it: its own name, the text for its expected
    // arguments, and an operand count or an identity value.
    auto *occd = static_cast<OpCmdClientData *>(info.objectProcData);
    EXPECT_STREQ(occd->op, "<<");
    EXPECT_STREQ(occd->expected, "integer shift");
    EXPECT_EQ(occd->operandCount, 2);
    ASSERT_EQ(Rux_GetCommandInfo(interp, "::rux::mathop::&", &info), 1);
    // The identity for & is the value that leaves the other operand unchanged. -1 has all bits
    // set, so 6 & -1 is 6.
    EXPECT_EQ(static_cast<OpCmdClientData *>(info.objectProcData)->identity, -1);

    for (const char *name :
         {"::rux::Bgerror", "::rux::unsupported::disassemble", "::rux::unsupported::representation",
          "::rux::unsupported::assemble", "::rux::unsupported::inject"}) {
        EXPECT_NE(Rux_FindCommand(interp, name, nullptr, 0), nullptr) << name;
    }
}

// Every interpreter carries the object system: its two root commands are
// objects and classes, and calling one without a method name is the usage
// error of an object.
TEST_F(InterpTest, TheRootsOfTheObjectSystemAreObjectsInEveryInterpreter) {
    // One name is relative and the other fully qualified; both forms must lead to the object and
    // to its command.
    for (const char *name : {"oo::object", "::oo::class"}) {
        SCOPED_TRACE(name);
        Rux_Obj *nameObj = Rux_NewStringObj(name, -1);
        // A new object starts with no references, so the test takes one before passing it on;
        // otherwise a callee that takes and drops a reference would free it. The object handle
        // found through the name is used after the name is released.
        Rux_IncrRefCount(nameObj);
        Rux_Object object = Rux_GetObjectFromObj(interp, nameObj);
        Rux_DecrRefCount(nameObj);
        ASSERT_NE(object, nullptr);
        EXPECT_NE(Rux_GetObjectAsClass(object), nullptr);
        // Going from object to class and back must give the same handle, not merely an equal one.
        EXPECT_EQ(Rux_GetClassAsObject(Rux_GetObjectAsClass(object)), object);
        EXPECT_EQ(Rux_ObjectDeleted(object), 0);
        Rux_Command *cmd = Rux_FindCommand(interp, name, nullptr, RUX_GLOBAL_ONLY);
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(Rux_GetObjectCommand(object), cmd);
    }
    // The usage message repeats the command name as it was written, here without leading colons.
    EXPECT_EQ(Rux_Eval(interp, "oo::class"), RUX_ERROR);
    EXPECT_EQ(std::string(Rux_GetString(Rux_GetObjResult(interp))),
              "wrong # args: should be \"oo::class method ?arg ...?\"");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX WRONGARGS");
}

TEST_F(InterpTest, HidingUnsafeCommandsHidesTheTwelveAndCutsDownFile) {
    const char *unsafe[] = {"cd",   "encoding", "exec", "exit",   "fconfigure", "glob",
                            "load", "open",     "pwd",  "socket", "source",     "unload"};
    // A null interpreter is answered with RUX_ERROR and not dereferenced.
    EXPECT_EQ(RuxHideUnsafeCommands(nullptr), RUX_ERROR);
    EXPECT_EQ(RuxHideUnsafeCommands(interp), RUX_OK);
    Interp *iPtr = I(interp);
    ASSERT_NE(iPtr->hiddenCommands, nullptr);
    // The twelve, the file ensemble, and the 28 file subcommands that reach
    // the file system, each under its own hidden name.
    EXPECT_EQ(iPtr->hiddenCommands->numEntries, 12 + 1 + 28);
    for (const char *name : unsafe) {
        // A hidden command can no longer be found by name but is kept in the hidden table, under
        // the same name for these twelve.
        EXPECT_EQ(Rux_FindCommand(interp, name, nullptr, 0), nullptr) << name;
        EXPECT_NE(Rux_FindHashEntry(iPtr->hiddenCommands, name), nullptr) << name;
    }
    EXPECT_NE(Rux_FindHashEntry(iPtr->hiddenCommands, "file"), nullptr);
    // dirname is among the hidden file subcommands and join is not; the hidden name is built from
    // the ensemble and the subcommand.
    EXPECT_NE(Rux_FindHashEntry(iPtr->hiddenCommands, "rux:file:dirname"), nullptr);
    EXPECT_EQ(Rux_FindHashEntry(iPtr->hiddenCommands, "rux:file:join"), nullptr);
    EXPECT_NE(Rux_FindCommand(interp, "puts", nullptr, 0), nullptr);
}

TEST(InterpEnvironment, PackagePreferenceAndDebugFrameFollowTheEnvironment) {
    // Both variables are read while an interpreter is being created, so they must be cleared or
    // set before Rux_CreateInterp. Clearing them first makes the plain case independent of the
    // environment the tests run in.
    unsetenv("RUX_PKG_PREFER_LATEST");
    unsetenv("RUX_INTERP_DEBUG_FRAME");
    Rux_Interp *plain = Rux_CreateInterp();
    EXPECT_EQ(I(plain)->packagePreference, 1);
    EXPECT_EQ(I(plain)->flags & INTERP_DEBUG_FRAME, 0);
    Rux_DeleteInterp(plain);

    // The empty value shows that being set is enough: packagePreference goes from 1 to 0 and the
    // debug flag comes on.
    setenv("RUX_PKG_PREFER_LATEST", "", 1);
    setenv("RUX_INTERP_DEBUG_FRAME", "", 1);
    Rux_Interp *latest = Rux_CreateInterp();
    EXPECT_EQ(I(latest)->packagePreference, 0);
    EXPECT_NE(I(latest)->flags & INTERP_DEBUG_FRAME, 0);
    Rux_DeleteInterp(latest);
    unsetenv("RUX_PKG_PREFER_LATEST");
    unsetenv("RUX_INTERP_DEBUG_FRAME");
}

// ------------------------------------------------------ associated data

std::vector<std::string> events;

// The client data is a C string naming the event. Callers cast away const to pass a literal, which
// is fine because the text is just copied into the log.
void Record(Rux_ClientData clientData, Rux_Interp *) {
    events.push_back(static_cast<const char *>(clientData));
}

Rux_Interp *lateInterp;
// Registers a further callback while the interpreter is already being torn down, so the deletion
// has to look again for callbacks after finishing a round.
void RegisterAnother(Rux_ClientData, Rux_Interp *interp) {
    events.push_back("first round");
    lateInterp = interp;
    Rux_CallWhenDeleted(interp, Record, const_cast<char *>("second round"));
}

TEST(AssocData, SettingANameAgainKeepsOneEntryAndOnlyTheSecondRuns) {
    events.clear();
    Rux_Interp *interp = Rux_CreateInterp();
    // The interpreter's own parts keep data of their own there.
    const int before = I(interp)->assocData != nullptr ? I(interp)->assocData->numEntries : 0;
    Rux_SetAssocData(interp, "key", Record, const_cast<char *>("first"));
    // Replacing the data under a name drops the first value without calling its procedure, which
    // is why the log is still empty further down.
    Rux_SetAssocData(interp, "key", Record, const_cast<char *>("second"));
    EXPECT_EQ(I(interp)->assocData->numEntries, before + 1);
    Rux_InterpDeleteProc *proc = nullptr;
    EXPECT_STREQ(static_cast<const char *>(Rux_GetAssocData(interp, "key", &proc)), "second");
    EXPECT_EQ(proc, Record);
    // The out pointer for the procedure may be null, and an unknown name yields null data.
    EXPECT_EQ(Rux_GetAssocData(interp, "other", nullptr), nullptr);
    EXPECT_TRUE(events.empty());
    Rux_DeleteInterp(interp);
    EXPECT_EQ(events, std::vector<std::string>{"second"});
}

TEST(AssocData, DeletingAnEntryCallsItsProcedureOnce) {
    events.clear();
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_SetAssocData(interp, "gone", Record, const_cast<char *>("deleted"));
    Rux_DeleteAssocData(interp, "gone");
    // Once the entry is gone, deleting it again does nothing, as with a name that was not set at
    // all. Deleting the interpreter later must not run the procedure a second time either.
    Rux_DeleteAssocData(interp, "gone");
    Rux_DeleteAssocData(interp, "never");
    EXPECT_EQ(events, std::vector<std::string>{"deleted"});
    Rux_DeleteInterp(interp);
    EXPECT_EQ(events.size(), 1u);
}

TEST(AssocData, DeletionCallbacksRunAndMayRegisterMoreForAnotherRound) {
    events.clear();
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CallWhenDeleted(interp, Record, const_cast<char *>("a"));
    Rux_CallWhenDeleted(interp, Record, const_cast<char *>("removed"));
    Rux_CallWhenDeleted(interp, RegisterAnother, nullptr);
    Rux_DontCallWhenDeleted(interp, Record, const_cast<char *>("removed"));
    // A callback is identified by procedure and data together. Record is registered, but not with
    // this data, so nothing is removed.
    Rux_DontCallWhenDeleted(interp, Record, const_cast<char *>("not there"));
    Rux_DeleteInterp(interp);
    // The three events are "a", "first round" and "second round". The order of the first two is
    // left open; the late one must come last. The size is asserted first because back() needs a
    // non-empty vector.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "second round");
    EXPECT_NE(std::find(events.begin(), events.end(), "a"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "first round"), events.end());
}

// ------------------------------------------------------------ deletion

TEST(Deletion, APreservedInterpreterIsOnlyMarkedUntilReleased) {
    events.clear();
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CallWhenDeleted(interp, Record, const_cast<char *>("torn down"));
    // The hold postpones the teardown: Rux_DeleteInterp sets the deleted mark, and the callbacks
    // wait for the matching Rux_Release.
    Rux_Preserve(interp);
    Rux_DeleteInterp(interp);
    EXPECT_NE(Rux_InterpDeleted(interp), 0);
    EXPECT_TRUE(events.empty());
    // The record stays whole: results and commands can still be read.
    Rux_SetObjResult(interp, Rux_NewStringObj("still here", -1));
    EXPECT_STREQ(Rux_GetString(Rux_GetObjResult(interp)), "still here");
    EXPECT_NE(Rux_FindCommand(interp, "set", nullptr, 0), nullptr);
    // Nothing new is made in a deleted interpreter.
    EXPECT_EQ(Rux_CreateObjCommand(interp, "fresh", nullptr, nullptr, nullptr), nullptr);
    Rux_DeleteInterp(interp);
    // This gives up the last hold and runs the teardown, so interp must not be used afterwards.
    Rux_Release(interp);
    EXPECT_EQ(events, std::vector<std::string>{"torn down"});
}

TEST(Deletion, ASecondDeleteDoesNothing) {
    Rux_Interp *interp = Rux_CreateInterp();
    int epoch = I(interp)->compileEpoch;
    // Without this hold the record would be gone after the first delete, and compileEpoch could
    // not be read.
    Rux_Preserve(interp);
    Rux_DeleteInterp(interp);
    Rux_DeleteInterp(interp);
    // The first delete raises the epoch by one. A second one that repeated the work would make it
    // epoch + 2.
    EXPECT_EQ(I(interp)->compileEpoch, epoch + 1);
    Rux_Release(interp);
}

int deletedCommands;
// Counts into a global that the test reading it resets first; the client data is not needed.
void CountDelete(Rux_ClientData) { deletedCommands++; }

TEST(Deletion, CommandsNamespacesAndHiddenCommandsAreDeleted) {
    deletedCommands = 0;
    Rux_Interp *interp = Rux_CreateInterp();
    // The commands are not run, so they need no implementation, just a delete procedure. They sit
    // in three places the deletion must reach: the global namespace, a nested namespace and the
    // hidden table.
    Rux_CreateObjCommand(interp, "mine", nullptr, nullptr, CountDelete);
    Rux_CreateObjCommand(interp, "::deep::er::mine", nullptr, nullptr, CountDelete);
    Rux_CreateObjCommand(interp, "secret", nullptr, nullptr, CountDelete);
    ASSERT_EQ(Rux_HideCommand(interp, "secret", "secret"), RUX_OK);
    Rux_DeleteInterp(interp);
    EXPECT_EQ(deletedCommands, 3);
}

// Deletes the interpreter that is running it. The check on events relies on the calling test
// having cleared the log and registered Record as a deletion callback.
int DeleteMyInterp(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_DeleteInterp(interp);
    // The record is whole until the evaluation has returned.
    EXPECT_NE(Rux_InterpDeleted(interp), 0);
    EXPECT_TRUE(events.empty());
    Rux_SetObjResult(interp, Rux_NewStringObj("after delete", -1));
    return RUX_OK;
}

TEST(Deletion, AnInterpreterDeletedByItsOwnCommandGoesWhenTheEvaluationReturns) {
    events.clear();
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CallWhenDeleted(interp, Record, const_cast<char *>("torn down"));
    Rux_CreateObjCommand(interp, "suicide", DeleteMyInterp, nullptr, nullptr);
    Rux_Obj *word = Rux_NewStringObj("suicide", -1);
    // The test holds its own reference to the word, so it survives the interpreter and can be
    // released last.
    Rux_IncrRefCount(word);
    // No Rux_Preserve is taken here: the running evaluation alone keeps the record alive. By the
    // time the call returns the interpreter is gone, so only the log and the word may be touched.
    EXPECT_EQ(Rux_EvalObjv(interp, 1, &word, 0), RUX_OK);
    EXPECT_EQ(events, std::vector<std::string>{"torn down"});
    Rux_DecrRefCount(word);
}

TEST(Deletion, ImportsAcrossNamespacesAndCachedNamesAreUndone) {
    Rux_Interp *interp = Rux_CreateInterp();
    for (const char *name : {"::a::x", "::a::y", "::b::c::z"}) {
        Rux_CreateObjCommand(interp, name, nullptr, nullptr, CountDelete);
    }
    Rux_Namespace *a = Rux_FindNamespace(interp, "::a", nullptr, 0);
    Rux_Namespace *c = Rux_FindNamespace(interp, "::b::c", nullptr, 0);
    Rux_Export(interp, a, "*", 0);
    Rux_Export(interp, c, "*", 0);
    // Builds a chain of imports: x and y go from ::a into ::b::c, and from there, together with z,
    // into the global namespace.
    ASSERT_EQ(Rux_Import(interp, c, "::a::*", 0), RUX_OK);
    ASSERT_EQ(Rux_Import(interp, nullptr, "::b::c::*", 0), RUX_OK);
    Namespace *path[] = {reinterpret_cast<Namespace *>(a)};
    // Puts ::a on the command path of ::b::c, so deleting ::a must also undo a reference held by
    // another namespace.
    RuxSetNsPath(reinterpret_cast<Namespace *>(c), 1, path);
    // A cached name keeps its command record beyond the interpreter.
    Rux_Obj *name = Rux_NewStringObj("::x", -1);
    Rux_IncrRefCount(name);
    ASSERT_NE(Rux_GetCommandFromObj(interp, name), nullptr);
    // Deleting ::a takes x away through both links of the chain, so ::x disappears. z belongs to
    // ::b::c and its global import stays.
    Rux_DeleteNamespace(a);
    EXPECT_EQ(Rux_FindCommand(interp, "::x", nullptr, 0), nullptr);
    EXPECT_EQ(Rux_FindCommand(interp, "::z", nullptr, 0) != nullptr, true);
    Rux_DeleteInterp(interp);
    // The name is released after the interpreter on purpose: dropping its cached command must work
    // when the interpreter no longer exists.
    Rux_DecrRefCount(name);
}

} // namespace
