// mivo.cpp - the class extension from C: its ensembles, its utilities, its
// reach into the core's call frames, the bare self command and its tables.
//
// The package's objects are linked in with the stub library, which
// Mivo_SafeInit binds to the static core of this program; the safe entry
// needs no script library.
#include "mivoInt.h"
#include "support.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// The client data is the part's label as a C string. The answer is that label followed by the
// words after objv[0], so one result tells both which part ran and what it was given: "e inf a b"
// comes back as "info a b".
int PartProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string text = static_cast<const char *>(clientData);
    for (int i = 1; i < objc; i++) {
        text += " ";
        text += Rux_GetString(objv[i]);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    return RUX_OK;
}

// googletest builds a new fixture object for each test, so each one starts with its own
// interpreter and the package freshly set up in it. Commands, classes and variables that one test
// makes there do not reach the next.
class MivoTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies may take the
    // package's commands for granted.
    void SetUp() override { ASSERT_EQ(Mivo_SafeInit(interp_), RUX_OK) << interp_.Result(); }
    // Hands back the completion code alone. The result stays in the interpreter and has to be read
    // through interp_.Result() before the next Eval replaces it.
    int Eval(const char *script) { return Rux_Eval(interp_, script); }
    TestInterp interp_;
};

// ------------------------------------------------------------ ensembles

class EnsembleTest : public MivoTest {
protected:
    // The override hides the base's SetUp, so it is called first; without it the package would not
    // be set up when the ensemble is made. The names "in" and "info" are picked because one is a
    // prefix of the other, which makes an exact match and an abbreviation compete.
    void SetUp() override {
        MivoTest::SetUp();
        ASSERT_EQ(Mivo_CreateEnsemble(interp_, "e"), RUX_OK) << interp_.Result();
        ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e", "in", nullptr, PartProc, Data("in"), nullptr), RUX_OK);
        ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e", "info", nullptr, PartProc, Data("info"), nullptr),
                  RUX_OK);
    }
};

// One lookup of a word in the ensemble e, with the code, the part and the message it must give.
struct PartCase {
    const char *word;
    int code;
    // Null both for an ambiguous word and for one that fits no part; the code tells the two apart,
    // RUX_ERROR for the first and RUX_OK for the second.
    const char *found;
    const char *message;
};
// "in" begins both names yet is no ambiguity, since the exact name wins. "inf" fits info alone,
// while "i" fits both and fails with the candidates listed. "x" and "infos" fit neither: for the
// lookup that is no error, so the caller has to look at the part as well as the code.
const PartCase kParts[] = {
    {"in", RUX_OK, "in", ""},
    {"inf", RUX_OK, "info", ""},
    {"info", RUX_OK, "info", ""},
    {"i", RUX_ERROR, nullptr, "ambiguous option \"i\": should be one of...\n  e in\n  e info"},
    {"x", RUX_OK, nullptr, ""},
    {"infos", RUX_OK, nullptr, ""},
};

TEST_F(EnsembleTest, FindEnsemblePartResolvesUniqueAbbreviations) {
    for (const PartCase &c : kParts) {
        // The row for "i" leaves its message in the result, and the lookup of "x" after it is
        // expected to leave none. Without the reset the old text would be taken for the answer of
        // the later row.
        Rux_ResetResult(interp_);
        const char *found = nullptr;
        EXPECT_EQ(MivoFindEnsemblePart(interp_, "e", c.word, &found), c.code) << c.word;
        // EXPECT_STREQ takes two null pointers as equal, which the rows without a part depend on.
        EXPECT_STREQ(found, c.found) << c.word;
        EXPECT_EQ(interp_.Result(), c.message) << c.word;
    }
}

struct CallCase {
    const char *script;
    int code;
    const char *result;
};
// The same words as seen through the command. Here a word without a part does fail, and ambiguous
// and unknown words get the same "bad option" text with the usage. The last three rows call the
// handler directly: with no word after the ensemble, with a name that is no command, and with
// "set", which is a command but no ensemble and so gets a different message.
const CallCase kCalls[] = {
    {"e inf a b", RUX_OK, "info a b"},
    {"e in a", RUX_OK, "in a"},
    {"e info", RUX_OK, "info"},
    {"e i", RUX_ERROR, "bad option \"i\": should be one of...\n  e in\n  e info"},
    {"e x 1 2", RUX_ERROR, "bad option \"x\": should be one of...\n  e in\n  e info"},
    {"::mivo::internal::commands::ensembles::unknown e", RUX_ERROR,
     "wrong # args: should be one of...\n  e in\n  e info"},
    {"::mivo::internal::commands::ensembles::unknown nosuch x", RUX_ERROR,
     "EnsembleUnknownCmd, ensemble not found!nosuch"},
    {"::mivo::internal::commands::ensembles::unknown set x", RUX_ERROR,
     "EnsembleUnknownCmd, ensemble struct not found!set"},
};

TEST_F(EnsembleTest, CallsDispatchAndUnknownWordsListTheUsage) {
    for (const CallCase &c : kCalls) {
        EXPECT_EQ(Eval(c.script), c.code) << c.script;
        EXPECT_EQ(interp_.Result(), c.result) << c.script;
    }
}

// The refused addition must leave the first part as it was: "e in" still answers with the label
// "in" and not with "again".
TEST_F(EnsembleTest, ASecondPartOfTheSameNameFails) {
    EXPECT_EQ(Mivo_AddEnsemblePart(interp_, "e", "in", nullptr, PartProc, Data("again"), nullptr), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "part \"in\" already exists in ensemble");
    // The trace in -errorinfo holds more than this line, so the context is searched for and not
    // compared as a whole.
    EXPECT_NE(ReturnOption(interp_, RUX_ERROR, "-errorinfo").find("\n    (while adding to ensemble \"e\")"),
              std::string::npos);
    EXPECT_EQ(Eval("e in"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "in");
}

TEST_F(EnsembleTest, UsageTextsAndTheErrorPart) {
    // The usage text is printed after the part's name. The listing goes by name and not by order
    // of addition: go comes last to the ensemble and first in the text.
    ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e", "go", "where ?how?", PartProc, Data("go"), nullptr), RUX_OK);
    // A part named @error takes the words that match no other part. The usage does not list it by
    // name but closes with the line about others on the man page.
    ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e", "@error", nullptr, PartProc, Data("@error"), nullptr), RUX_OK);
    Value usage(Rux_NewObj());
    EXPECT_EQ(Mivo_GetEnsembleUsage(interp_, "e", usage), 1);
    EXPECT_EQ(Text(usage), "  e go where ?how?\n  e in\n  e info\n...and others described on the man page");
    // A name that no other shares a prefix with goes by its first letter.
    EXPECT_EQ(Eval("e g home"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "go home");
    // Without @error this call would end in "bad option". With it the call succeeds, and the
    // unmatched word is passed on as the first argument, ahead of 1 and 2.
    EXPECT_EQ(Eval("e nosuch 1 2"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "@error nosuch 1 2");
}

// An ensemble's name is a path of words: "e sub" is the ensemble sub inside e, and each word
// before the last must already be an ensemble.
TEST_F(EnsembleTest, SubEnsemblesAndMultiWordNames) {
    ASSERT_EQ(Mivo_CreateEnsemble(interp_, "e sub"), RUX_OK) << interp_.Result();
    ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e sub", "leaf", "x", PartProc, Data("leaf"), nullptr), RUX_OK);
    EXPECT_EQ(Eval("e sub leaf 1"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "leaf 1");
    // Each level resolves its own abbreviation: "s" fits sub alone among in, info and sub, and "l"
    // then fits leaf.
    EXPECT_EQ(Eval("e s l 2"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "leaf 2");
    Value usage(Rux_NewObj());
    EXPECT_EQ(Mivo_GetEnsembleUsage(interp_, "e", usage), 1);
    // The parent shows a sub-ensemble as one line with a general argument text and does not
    // descend into it. Asked for itself, the sub-ensemble lists its parts under the full path.
    EXPECT_EQ(Text(usage), "  e in\n  e info\n  e sub option ?arg arg ...?");
    Value subUsage(Rux_NewObj());
    EXPECT_EQ(Mivo_GetEnsembleUsage(interp_, "e sub", subUsage), 1);
    EXPECT_EQ(Text(subUsage), "  e sub leaf x");

    // Each way a path can break has its own message: a word on the way is a plain part, a word on
    // the way does not exist, the first word is a command of another kind, or there is no word at
    // all.
    EXPECT_EQ(Mivo_CreateEnsemble(interp_, "e in deeper"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "part \"in\" is not an ensemble");
    EXPECT_EQ(Mivo_CreateEnsemble(interp_, "e nosuch deeper"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "invalid ensemble name \"e nosuch\"");
    EXPECT_EQ(Mivo_CreateEnsemble(interp_, "set deeper"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "command \"set\" is not an ensemble");
    EXPECT_EQ(Mivo_CreateEnsemble(interp_, ""), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "invalid ensemble name \"\"");
    EXPECT_NE(ReturnOption(interp_, RUX_ERROR, "-errorinfo").find("\n    (while creating ensemble \"\")"),
              std::string::npos);
}

TEST_F(EnsembleTest, DeletingAnEnsembleTakesItsPartsAndSubEnsembles) {
    ASSERT_EQ(Mivo_CreateEnsemble(interp_, "e sub"), RUX_OK);
    ASSERT_EQ(Mivo_AddEnsemblePart(interp_, "e sub", "leaf", nullptr, PartProc, Data("leaf"), nullptr), RUX_OK);
    // The deletion command's C function is registered here under a name of the test's own, so that
    // it can be called from a script without the package's command in between.
    ASSERT_EQ(Rux_CreateObjCommand(interp_, "delens", Mivo_EnsembleDeleteCmd, nullptr, nullptr) != nullptr,
              true);
    // "set" exists as a command, but deletion takes ensembles alone and refuses it by name.
    EXPECT_EQ(Eval("delens set"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "no such ensemble \"set\"");
    // The package's own ensembles stay; e and e sub take their two
    // implementation namespaces with them.
    ASSERT_EQ(Eval("set before [namespace children ::mivo::internal::commands::ensembles]"), RUX_OK);
    EXPECT_EQ(Eval("delens e"), RUX_OK) << interp_.Result();
    // The first list was taken when e and e sub both existed, so its length minus the new one is
    // exactly 2. The namespace subensembles itself is still found, but the last pattern finds no
    // command left in any namespace below it.
    EXPECT_EQ(Eval("set after [namespace children ::mivo::internal::commands::ensembles]\n"
                   "list [info commands e] [expr {[llength $before] - [llength $after]}]"
                   " [lsearch -inline $after *subensembles]"
                   " [info commands ::mivo::internal::commands::ensembles::subensembles::*::*]"),
              RUX_OK);
    EXPECT_EQ(interp_.Result(), "{} 2 ::mivo::internal::commands::ensembles::subensembles {}");
}

// A chain of sub-ensembles deeper than a small thread's stack could take a
// frame a level for goes with its ensemble.
TEST(MivoEnsembleDepth, ADeepChainIsDeletedOnASmallStack) {
    // Shared between the two threads without a lock: the new thread writes it, and the test reads
    // it after the join.
    struct Work {
        int made = 0;
        // Starts at -1 so that a thread that does not get as far as the deletion is not taken for
        // a successful one.
        int deleted = -1;
        std::string left;
    } work;
    Rux_ThreadId id;
    // The lambda captures nothing, which lets it turn into the plain function pointer the call
    // wants; the record reaches it as client data. The stack of 256 KiB gives about 65 bytes for
    // each of the 4000 levels, too little for a deletion that calls itself once a level.
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      auto *w = static_cast<Work *>(cd);
                      {
                          // The interpreter lives in a block of its own so that it is destroyed
                          // before Rux_FinalizeThread takes down the thread's data, which it may
                          // still need while it goes.
                          TestInterp interp;
                          std::string name = "e";
                          bool made = Mivo_SafeInit(interp) == RUX_OK && Mivo_CreateEnsemble(interp, "e") == RUX_OK;
                          // Each round adds one word, "e s", "e s s" and so on, and creates the
                          // ensemble inside the one made before it. The loop ends at the first
                          // failure, so the count in the record is the depth reached. The last
                          // name is 1 + 4000 * 2 = 8001 characters long.
                          for (int i = 0; made && i < 4000; i++) {
                              name += " s";
                              made = Mivo_CreateEnsemble(interp, name.c_str()) == RUX_OK;
                              w->made += made;
                          }
                          w->deleted = Rux_Eval(interp, "::mivo::delete ensemble e");
                          Rux_Eval(interp, "info commands ::mivo::internal::commands::ensembles::subensembles::*::*");
                          // Copied into a std::string while the interpreter still exists; the
                          // pointer to its result would not be good after the block.
                          w->left = Rux_GetStringResult(interp);
                      }
                      // The thread's own data goes with it.
                      Rux_FinalizeThread();
                      return nullptr;
                  },
                  &work, 256 * 1024, RUX_THREAD_JOINABLE),
              RUX_OK);
    // The record is a local of this function, so the thread has to be joined before the function
    // can return, and before its fields are read.
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(work.made, 4000);
    EXPECT_EQ(work.deleted, RUX_OK);
    EXPECT_EQ(work.left, "");
}

// Ensembles made after the package went on are deleted with their
// namespaces after its teardown freed the registry.
TEST_F(EnsembleTest, EnsemblesOutliveTheTeardown) {
    ASSERT_EQ(Mivo_CreateEnsemble(interp_, "e sub"), RUX_OK);
    // After the teardown e still dispatches and still resolves "inf" to info, so an ensemble's
    // calls must not depend on what the teardown freed.
    EXPECT_EQ(Eval("::mivo::finish"), RUX_OK) << interp_.Result();
    EXPECT_EQ(Eval("e inf"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "info");
    // Deleting the namespace of the implementations takes the command e with it, although e itself
    // lives outside that namespace; the call after this one fails.
    EXPECT_EQ(Eval("namespace delete ::mivo::internal::commands::ensembles"), RUX_OK);
    EXPECT_EQ(Eval("e inf"), RUX_ERROR);
}

// ------------------------------------------------------------ utilities

TEST(MivoStack, GrowsWhenOneSlotIsLeft) {
    Mivo_Stack stack;
    Mivo_InitStack(&stack);
    // An empty stack answers null to pop, peek and access by index, without an error of its own. A
    // caller that pushes null pointers could not tell them from an empty stack.
    EXPECT_EQ(Mivo_PopStack(&stack), nullptr);
    EXPECT_EQ(Mivo_PeekStack(&stack), nullptr);
    EXPECT_EQ(Mivo_GetStackValue(&stack, 0), nullptr);
    // The stack keeps addresses, and the test compares addresses, so the integers need no values.
    int values[6];
    for (int i = 0; i < 4; i++) {
        Mivo_PushStack(&values[i], &stack);
    }
    // After four pushes the stack still uses the five slots inside its own structure. The fifth
    // push finds four values and one free slot, and it grows to 10 and moves to other storage
    // before that slot is filled. Growth thus comes one push earlier than strictly needed.
    EXPECT_EQ(stack.max, 5);
    EXPECT_EQ(stack.values, stack.space);
    Mivo_PushStack(&values[4], &stack);
    EXPECT_EQ(stack.max, 10);
    EXPECT_NE(stack.values, stack.space);
    EXPECT_EQ(stack.len, 5);
    // Index 0 is the bottom of the stack, the value pushed first, and it must have survived the
    // move.
    EXPECT_EQ(Mivo_GetStackValue(&stack, 0), &values[0]);
    EXPECT_EQ(Mivo_PeekStack(&stack), &values[4]);
    EXPECT_EQ(Mivo_PopStack(&stack), &values[4]);
    EXPECT_EQ(stack.len, 4);
    Mivo_DeleteStack(&stack);
    EXPECT_EQ(stack.values, nullptr);
    EXPECT_EQ(stack.max, 0);
}

TEST(MivoList, DeletedElementsArePooledUpToTwoHundred) {
    // The pool belongs to the thread, and tests that ran earlier on it may have left elements
    // there. Emptied first, the counts below start from zero.
    Mivo_FinishList();
    Mivo_List list;
    Mivo_InitList(&list);
    int values[300];
    for (int &value : values) {
        Mivo_AppendList(&list, &value);
    }
    EXPECT_EQ(list.num, 300);
    // The head goes first, then the rest from the front: the 200th element
    // is the last that still fits the pool.
    Mivo_ListElem *lastPooled = list.head;
    for (int i = 0; i < 199; i++) {
        lastPooled = lastPooled->next;
    }
    // Puts 1 element in the pool. Of the 299 left in the list, Mivo_DeleteList adds 199 and the
    // pool is then at its limit of 200; the last 100 elements do not go in.
    Mivo_DeleteListElem(list.head);
    EXPECT_EQ(MivoListPoolLength(), 1);
    Mivo_DeleteList(&list);
    // A deleted list has its validity mark cleared. The structure is set up again with
    // Mivo_InitList before its next use below.
    EXPECT_EQ(list.validate, 0);
    EXPECT_EQ(MivoListPoolLength(), 200);

    // The pool is the thread's own: another thread starts with none.
    int otherLength = -1;
    // This thread's pool holds 200 elements at this moment, so a pool shared by all threads would
    // show 200 here and not 0.
    RunInThread([&] { otherLength = MivoListPoolLength(); });
    EXPECT_EQ(otherLength, 0);

    // Reuse takes the most recently pooled first.
    Mivo_InitList(&list);
    // The pool drops from 200 to 199, and the element handed out is the one that went in last. The
    // old pointer may still be compared because the pool kept that memory.
    Mivo_ListElem *first = Mivo_InsertList(&list, &values[0]);
    EXPECT_EQ(MivoListPoolLength(), 199);
    EXPECT_EQ(first, lastPooled);
    // One goes in before the given element and one after it. Since that element was alone in the
    // list, the two become the new head and tail, which the list has to follow.
    Mivo_ListElem *before = Mivo_InsertListElem(first, &values[1]);
    Mivo_ListElem *after = Mivo_AppendListElem(first, &values[2]);
    EXPECT_EQ(list.head, before);
    EXPECT_EQ(list.tail, after);
    EXPECT_EQ(list.num, 3);
    Mivo_SetListValue(first, &values[3]);
    EXPECT_EQ(first->value, &values[3]);
    Mivo_DeleteList(&list);
    Mivo_FinishList();
    EXPECT_EQ(MivoListPoolLength(), 0);
}

// A path and the two parts it splits into. A null head means that there was no separator; an empty
// one means that nothing stood before it.
struct PathCase {
    const char *name;
    const char *head;
    const char *tail;
};
// "c" and "::c" have the same tail and differ in the head, null against empty, which keeps a plain
// name apart from one in the global namespace. A run of colons counts as one separator: "a:::c"
// and "a::::c" both leave "a" and "c" with no colon on either side. A separator at the end gives
// an empty tail, not a null one.
const PathCase kPaths[] = {
    {"a::b::c", "a::b", "c"},
    {"::c", "", "c"},
    {"c", nullptr, "c"},
    {"a:::c", "a", "c"},
    {"a::::c", "a", "c"},
    {"a::", "a", ""},
};

TEST(MivoPath, SplitsAtTheLastSeparator) {
    for (const PathCase &c : kPaths) {
        Rux_DString buffer;
        char *head = nullptr;
        char *tail = nullptr;
        // The buffer goes in without being initialised, so the call has to set it up even for a
        // name with no separator. Head and tail are compared before it is freed, because they have
        // no storage that the caller would free by itself.
        Mivo_ParseNamespPath(c.name, &buffer, &head, &tail);
        EXPECT_STREQ(head, c.head) << c.name;
        EXPECT_STREQ(tail, c.tail) << c.name;
        Rux_DStringFree(&buffer);
    }
}

TEST_F(MivoTest, ScopedCommandsDecode) {
    ASSERT_EQ(Eval("namespace eval ::x {}"), RUX_OK);
    Rux_Namespace *nsPtr = nullptr;
    char *command = nullptr;
    // On success the command text belongs to the caller, who releases it with Rux_Free. The
    // namespace pointer is just a reference and is not released.
    ASSERT_EQ(Mivo_DecodeScopedCommand(interp_, "namespace inscope ::x {cmd arg}", &nsPtr, &command), RUX_OK);
    EXPECT_STREQ(nsPtr->fullName, "::x");
    EXPECT_STREQ(command, "cmd arg");
    Rux_Free(command);

    // Text without the scope prefix is no error: it comes back unchanged, with a null namespace.
    // The pointer still held ::x from the call above, so null shows that it was overwritten.
    ASSERT_EQ(Mivo_DecodeScopedCommand(interp_, "plain words", &nsPtr, &command), RUX_OK);
    EXPECT_EQ(nsPtr, nullptr);
    EXPECT_STREQ(command, "plain words");
    Rux_Free(command);

    // Three words where the scoped form has four. Once the text starts like a scoped command it
    // has to be complete, and it is not passed through as plain words.
    EXPECT_EQ(Mivo_DecodeScopedCommand(interp_, "namespace inscope ::x", &nsPtr, &command), RUX_ERROR);
    EXPECT_EQ(interp_.Result(),
              "malformed command \"namespace inscope ::x\": should be \"namespace inscope namesp command\"");
    EXPECT_NE(ReturnOption(interp_, RUX_ERROR, "-errorinfo")
                  .find("\n    (while decoding scoped command \"namespace inscope ::x\")"),
              std::string::npos);
    EXPECT_EQ(Mivo_DecodeScopedCommand(interp_, "namespace inscope ::nosuch cmd", &nsPtr, &command), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "unknown namespace \"::nosuch\"");
}

// The call returns the level that was in force before it. So the second call, which sets private,
// still answers with the default, and the third shows that the change took hold. The order of the
// three lines matters.
TEST_F(MivoTest, ProtectionLevelZeroOnlyReads) {
    EXPECT_EQ(Mivo_Protection(interp_, 0), MIVO_DEFAULT_PROTECT);
    EXPECT_EQ(Mivo_Protection(interp_, MIVO_PRIVATE), MIVO_DEFAULT_PROTECT);
    EXPECT_EQ(Mivo_Protection(interp_, 0), MIVO_PRIVATE);
}

// ------------------------------------------------ core internals, self

Rux_Namespace *seenNs;
int seenArgument;
int seenLocal;

int UplevelProbe(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Level 1 is the frame that called the current one. From a procedure called at the top that is
    // the global namespace; from the top itself there is no such frame and the answer is null.
    seenNs = Mivo_GetUplevelNamespace(interp, 1);
    seenArgument = Mivo_IsCallFrameArgument(interp, "arg");
    seenLocal = Mivo_IsCallFrameArgument(interp, "local");
    return RUX_OK;
}

TEST_F(MivoTest, CallFramesSeenFromAProcedure) {
    Rux_CreateObjCommand(interp_, "probe", UplevelProbe, nullptr, nullptr);
    // The procedure has one argument and one variable set in its body. Both are locals of the same
    // frame, and the query must answer 1 for "arg" and 0 for "local".
    ASSERT_EQ(Eval("namespace eval ::n {proc p {arg} {set local 1; probe}}; ::n::p 1"), RUX_OK)
        << interp_.Result();
    EXPECT_EQ(seenNs, Rux_GetGlobalNamespace(interp_));
    EXPECT_EQ(seenArgument, 1);
    EXPECT_EQ(seenLocal, 0);
    // Outside any procedure the name "arg" is no argument of anything, and the answer is 0 and not
    // a failure.
    ASSERT_EQ(Eval("probe"), RUX_OK);
    EXPECT_EQ(seenNs, nullptr);
    EXPECT_EQ(seenArgument, 0);
    EXPECT_EQ(Mivo_GetUplevelCallFrame(interp_, -1), nullptr);
}

TEST_F(MivoTest, RenameToTheEmptyNameDeletes) {
    ASSERT_EQ(Eval("proc gone {} {}"), RUX_OK);
    // As with the script command rename, an empty new name removes the command.
    EXPECT_EQ(Mivo_RenameCommand(interp_, "gone", ""), RUX_OK);
    EXPECT_EQ(Rux_FindCommand(interp_, "gone", nullptr, 0), nullptr);
}

TEST_F(MivoTest, NamespaceVariablesAreMadeOnce) {
    ASSERT_EQ(Eval("namespace eval ::n {}"), RUX_OK);
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp_, "::n", nullptr, 0);
    // Without a namespace or without a name nothing is made and the answer is null.
    EXPECT_EQ(Rux_NewNamespaceVar(interp_, nullptr, "v"), nullptr);
    EXPECT_EQ(Rux_NewNamespaceVar(interp_, nsPtr, nullptr), nullptr);
    Rux_Var *varPtr = Rux_NewNamespaceVar(interp_, nsPtr, "v");
    ASSERT_NE(varPtr, nullptr);
    // The second request finds the existing variable and returns the same pointer. Each of the two
    // successful calls leaves a reference with the caller, and both have to be given back at the
    // end.
    EXPECT_EQ(Rux_NewNamespaceVar(interp_, nsPtr, "v"), varPtr);
    // The variable is listed before it has a value. What is set by its full name afterwards is
    // what a script inside the namespace reads, so all of them reach the same variable.
    EXPECT_EQ(Eval("info vars ::n::*"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "::n::v");
    EXPECT_EQ(Eval("set ::n::v 3"), RUX_OK);
    EXPECT_EQ(Eval("namespace eval ::n {set v}"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "3");
    // The callers' two references.
    RuxVarEntryOf(varPtr)->refCount -= 2;
}

TEST_F(MivoTest, ResolverRecordsInstallNothing) {
    // The return values are the whole test here: a null namespace gives 1, an existing one with a
    // null record gives 0.
    EXPECT_EQ(_Rux_SetNamespaceResolver(nullptr, nullptr), 1);
    EXPECT_EQ(_Rux_SetNamespaceResolver(Rux_GetGlobalNamespace(interp_), nullptr), 0);
    EXPECT_EQ(Mivo_SetCallFrameResolver(interp_, nullptr), 0);
}

TEST_F(MivoTest, SelfOutsideAMethodFails) {
    Rux_CreateObjCommand(interp_, "self", Mivo_SelfCmd, nullptr, nullptr);
    EXPECT_EQ(Eval("self"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "self may only be called from inside a method");
}

TEST_F(MivoTest, SelfInsideAMethod) {
    // Registered in the global namespace, where the body of a method finds it although it runs in
    // a namespace of its own.
    Rux_CreateObjCommand(interp_, "::mself", Mivo_SelfCmd, nullptr, nullptr);
    ASSERT_EQ(Eval("oo::class create K {method who {} {mself}; method bad {} {catch {mself x}}}"), RUX_OK)
        << interp_.Result();
    EXPECT_EQ(Eval("K create k; k who"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "::k");
    // Here catch turns the failure into a result, so the script itself succeeds and its result "1"
    // says that self with an extra word is an error.
    EXPECT_EQ(Eval("k bad"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "1");
}

// The bridge's own run of a method body: hooks, frame and namespace.
struct HookLog {
    // Set by the test before the call; it makes PreCall end the call in place of the body.
    bool finish;
    int preCalls;
    int postCalls;
    int postResult;
    Rux_Namespace *postNs;
};

// The flag is written just when the hook wants to finish the call; otherwise the caller's value
// stands and the body runs. A hook that finishes also has to provide the result, here "hooked",
// since no body will.
int PreCall(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext, Rux_CallFrame *,
            int *isFinished) {
    auto *log = static_cast<HookLog *>(clientData);
    log->preCalls++;
    if (log->finish) {
        *isFinished = 1;
        Rux_SetObjResult(interp, Rux_NewStringObj("hooked", -1));
    }
    return RUX_OK;
}

int PostCall(Rux_ClientData clientData, Rux_Interp *, Rux_ObjectContext, Rux_Namespace *nsPtr,
             int result) {
    auto *log = static_cast<HookLog *>(clientData);
    log->postCalls++;
    log->postResult = result;
    log->postNs = nsPtr;
    // The hook's return value becomes the outcome of the call. Handing back what came in lets an
    // error of the body through; a fixed RUX_OK would turn it into a success.
    return result;
}

// Unpacks what InvokeCmd packed: the method in slot 0, the word count as a number inside a pointer
// in slot 1, the words in slot 2. Both functions must keep to the same order.
int RunInvoke(Rux_ClientData data[], Rux_Interp *interp, int) {
    return Mivo_InvokeProcedureMethod(data[0], interp, static_cast<int>(reinterpret_cast<intptr_t>(data[1])),
                                      static_cast<Rux_Obj *const *>(data[2]));
}

// Runs a method by its token, without an object. The mark is taken before RunInvoke is queued, and
// the callbacks are then run back down to it: RunInvoke and what the method queues in turn run
// here, while callbacks queued earlier stay for whoever queued them. Taken after the queueing, the
// mark would leave RunInvoke itself out.
int InvokeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    void *savedPtr = Mivo_GetCurrentCallbackPtr(interp);
    // The words are queued as a bare pointer and not copied. That holds because the callbacks run
    // before this command returns, while the caller's array is still there.
    Rux_NRAddCallback(interp, RunInvoke, clientData, reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(objc)),
                      const_cast<Rux_Obj **>(objv), nullptr);
    return Mivo_NRRunCallbacks(interp, savedPtr);
}

class BridgeTest : public MivoTest {
protected:
    // Adds a method with both hooks to the class K, which SetUp has made. The hooks get the
    // address of log_, a member of the fixture, so the log exists as long as the test's calls do.
    // The null after the two hooks leaves the error hook unset.
    Rux_Method Method(const char *name, const char *args, const char *body) {
        Value className(Rux_NewStringObj("::K", -1));
        Rux_Class cls = Rux_GetObjectAsClass(Rux_GetObjectFromObj(interp_, className));
        Value nameObj(Rux_NewStringObj(name, -1));
        Value argsObj(Rux_NewStringObj(args, -1));
        Value bodyObj(Rux_NewStringObj(body, -1));
        void *token = nullptr;
        return Mivo_NewProcClassMethod(interp_, cls, PreCall, PostCall, nullptr, &log_, nameObj, argsObj,
                                       bodyObj, &token);
    }
    void SetUp() override {
        MivoTest::SetUp();
        ASSERT_EQ(Eval("oo::class create ::K"), RUX_OK) << interp_.Result();
    }
    // Runs a script and so replaces the interpreter's result; callers copy the result they want to
    // check before they call it. It uses EXPECT because the ASSERT macros return without a value
    // and do not fit a function that returns one.
    std::string ClassNamespace() {
        EXPECT_EQ(Eval("info object namespace K"), RUX_OK);
        return interp_.Result();
    }
    // The empty braces zero the record: no calls counted, no namespace seen, and a pre-call hook
    // that lets the body run.
    HookLog log_{};
};

TEST_F(BridgeTest, MethodsOfTheClassCarryTheHooks) {
    ASSERT_NE(Method("m", "x", "set ::ran $x; return [list $x [namespace current]]"), nullptr);
    // The usual way in: a new object, then the method by name. The body still reports the
    // namespace of the class and not that of the object.
    EXPECT_EQ(Eval("[K new] m 7"), RUX_OK) << interp_.Result();
    std::string result = interp_.Result();
    EXPECT_EQ(result, "7 " + ClassNamespace());
    EXPECT_EQ(log_.preCalls, 1);
    EXPECT_EQ(log_.postCalls, 1);
    EXPECT_EQ(Eval("info class methods K"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "m");
}

TEST_F(BridgeTest, TheBodyRunsInTheDeclarersNamespace) {
    Rux_Method method = Method("m", "x", "return [list $x [namespace current]]");
    // The method's token is the command's client data. The command word stands where the method's
    // name would, so "invoke 5" gives x the value 5.
    Rux_CreateObjCommand(interp_, "invoke", InvokeCmd, method, nullptr);
    EXPECT_EQ(Eval("invoke 5"), RUX_OK) << interp_.Result();
    std::string result = interp_.Result();
    EXPECT_EQ(result, "5 " + ClassNamespace());
    EXPECT_EQ(log_.preCalls, 1);
    EXPECT_EQ(log_.postCalls, 1);
    EXPECT_EQ(log_.postResult, RUX_OK);
    EXPECT_EQ(log_.postNs->fullName, ClassNamespace());
}

TEST_F(BridgeTest, APreCallHookThatFinishesSkipsTheBody) {
    Rux_Method method = Method("m", "", "set ::ran 1");
    Rux_CreateObjCommand(interp_, "invoke", InvokeCmd, method, nullptr);
    // Set between the creation of the method and the call. The hook reads it at the time of the
    // call through the shared record.
    log_.finish = true;
    EXPECT_EQ(Eval("invoke"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "hooked");
    // The body would have set this variable. That it does not exist proves the body was skipped;
    // the result "hooked" alone would not.
    EXPECT_EQ(Eval("info exists ::ran"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "0");
    // A call ended by the pre-call hook does not reach the post-call hook either, so a pre-call
    // hook that finishes must not count on it for cleaning up.
    EXPECT_EQ(log_.postCalls, 0);
    // The frame is gone again: the caller's level is the global one.
    EXPECT_EQ(Eval("info level"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "0");
}

// Without an error hook of its own, the error information names the
// method.
TEST_F(BridgeTest, AnErrorOfTheBodyNamesTheMethod) {
    Rux_Method method = Method("m", "", "\n error oops");
    Rux_CreateObjCommand(interp_, "invoke", InvokeCmd, method, nullptr);
    EXPECT_EQ(Eval("invoke"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "oops");
    EXPECT_NE(ReturnOption(interp_, RUX_ERROR, "-errorinfo").find("\n    (method \"m\" line 2)"),
              std::string::npos)
        << ReturnOption(interp_, RUX_ERROR, "-errorinfo");
    // The post-call hook runs after a failed body as well, and it is told the code.
    EXPECT_EQ(log_.postResult, RUX_ERROR);
}

// ------------------------------------------------------------- tables

TEST_F(MivoTest, BothPackagesHandOutThePublicTable) {
    void *clientData = nullptr;
    EXPECT_STREQ(Rux_PkgRequireEx(interp_, "Mivo", "4.0.0", 0, &clientData), "4.0.0");
    EXPECT_EQ(clientData, &mivoStubs);
    // Cleared so that the second name has to deliver the table itself; left as it was, the pointer
    // of the first request would pass the check.
    clientData = nullptr;
    EXPECT_STREQ(Rux_PkgRequireEx(interp_, "mivo", "4.0.0", 0, &clientData), "4.0.0");
    EXPECT_EQ(clientData, &mivoStubs);
    EXPECT_EQ(mivoStubs.magic, 0xFCA3BACFU);
    EXPECT_EQ(mivoStubs.revision, 144);
    // Users of the table reach its entries by their offsets, so the layout is fixed. A field added
    // or widened ahead of hooks would move it and everything behind it.
    EXPECT_EQ(offsetof(MivoStubs, hooks), 16u);
    EXPECT_EQ(mivoStubs.hooks->mivoIntStubs, &mivoIntStubs);
    // The reserved slots are empty but take up their place, which keeps the entries after them
    // where they are.
    EXPECT_EQ(mivoStubs.reserved0, nullptr);
    EXPECT_EQ(mivoStubs.reserved1, nullptr);
    // A few entries are compared with the functions by address. One slot too many or too few
    // before an entry would show up as a different function.
    EXPECT_EQ(mivoStubs.mivo_InitStack, &Mivo_InitStack);
    EXPECT_EQ(mivoStubs.mivo_DiscardInterpState, &Mivo_DiscardInterpState);
    EXPECT_EQ(mivoIntStubs.hooks, nullptr);
    EXPECT_EQ(mivoIntStubs.reserved10, nullptr);
    EXPECT_EQ(mivoIntStubs.mivo_CreateEnsemble, &Mivo_CreateEnsemble);
    EXPECT_EQ(mivoIntStubs.mivo_ActivateCallFrame, &Mivo_ActivateCallFrame);
    EXPECT_EQ(mivoIntStubs.mivo_CreateClass, &Mivo_CreateClass);
    EXPECT_EQ(mivoIntStubs.mivo_FindObject, &Mivo_FindObject);
    EXPECT_EQ(mivoIntStubs.mivo_EvalMemberCode, &Mivo_EvalMemberCode);
    EXPECT_EQ(mivoIntStubs.mivo_CanAccess2, &Mivo_CanAccess2);
    EXPECT_EQ(mivoIntStubs.reserved23, nullptr);
    EXPECT_EQ(mivoIntStubs.mivo_ChangeMemberFunc, &Mivo_ChangeMemberFunc);
    EXPECT_EQ(mivoIntStubs.mivo_ParseVarResolver, &Mivo_ParseVarResolver);
    EXPECT_EQ(mivoIntStubs.reserved35, nullptr);
}

// ------------------------------------------------------- argument lists

struct ArgListCase {
    const char *spec; // null: no argument list at all
    int code;
    int minArgs;
    // -1 means that there is no upper limit.
    int maxArgs;
    const char *usage;
    int nodes;
    const char *message;
};
// Null and "" both allow no arguments, but "" yields one node and null none. In "a {b 1} args" a
// alone is required, so the least is 1, and a closing args lifts the upper limit. Elsewhere or
// with a default, args is an ordinary name: "args a" wants exactly 2, "{args 1}" takes 0 or 1. In
// "a {}" the fault comes after a was counted, so counts and usage still show a, but there are no
// nodes.
const ArgListCase kArgLists[] = {
    {nullptr, RUX_OK, 0, 0, "", 0, ""},
    {"", RUX_OK, 0, 0, "", 1, ""},
    {"a {b 1} args", RUX_OK, 1, -1, "a ?b? ?arg arg ...?", 3, ""},
    {"args a", RUX_OK, 2, 2, "args a", 2, ""},
    {"{b 1} {c 2}", RUX_OK, 0, 2, "?b? ?c?", 2, ""},
    {"{args 1}", RUX_OK, 0, 1, "?args?", 1, ""},
    {"a {}", RUX_ERROR, 1, 1, "a", 0, "argument #1 has no name"},
    {"{{} 1}", RUX_ERROR, 0, 0, "", 0, "argument #0 has no name"},
    {"{a b c}", RUX_ERROR, 0, 0, "", 0, "too many fields in argument specifier \"a b c\""},
    {"a::b", RUX_ERROR, 0, 0, "", 0, "bad argument name \"a::b\""},
};

TEST_F(MivoTest, ArgumentListsAndTheirUsage) {
    for (const ArgListCase &c : kArgLists) {
        Rux_ResetResult(interp_);
        // -5 is expected in no row, so a count that the parser failed to write would be noticed,
        // in the rows that fail as well.
        int minArgs = -5;
        int maxArgs = -5;
        Rux_Obj *usagePtr = nullptr;
        MivoArgList *listPtr = nullptr;
        const char *spec = c.spec;
        EXPECT_EQ(MivoCreateArgList(interp_, spec, &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, nullptr),
                  c.code)
            << (spec ? spec : "null");
        // The usage object is handed out and checked for failing lists too, so the caller has it
        // to release whatever the code says.
        Value usage(usagePtr);
        EXPECT_EQ(minArgs, c.minArgs) << (spec ? spec : "null");
        EXPECT_EQ(maxArgs, c.maxArgs) << (spec ? spec : "null");
        EXPECT_EQ(Text(usage), c.usage) << (spec ? spec : "null");
        EXPECT_EQ(interp_.Result(), c.message) << (spec ? spec : "null");
        int nodes = 0;
        for (MivoArgList *p = listPtr; p != nullptr; p = p->nextPtr) {
            nodes++;
        }
        EXPECT_EQ(nodes, c.nodes) << (spec ? spec : "null");
        // Reached in each row, also where the list pointer is null because there was no
        // specification or it was faulty. Deleting a null list has to be harmless.
        MivoDeleteArgList(listPtr);
    }
}

// The text of an empty list, as "method m {} {}" gives it.
TEST_F(MivoTest, AnEmptyArgumentListIsOneEmptyNode) {
    int minArgs = 0;
    int maxArgs = 0;
    Rux_Obj *usagePtr = nullptr;
    MivoArgList *listPtr = nullptr;
    ASSERT_EQ(MivoCreateArgList(interp_, "", &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, nullptr), RUX_OK);
    Value usage(usagePtr);
    ASSERT_NE(listPtr, nullptr);
    // What marks this node as empty is the null name. Code that walks a list must check for it
    // before it uses the name.
    EXPECT_EQ(listPtr->namePtr, nullptr);
    EXPECT_EQ(listPtr->defaultValuePtr, nullptr);
    EXPECT_EQ(listPtr->nextPtr, nullptr);
    MivoDeleteArgList(listPtr);
    // The last argument is the name of a procedure. It makes no difference to a list that parses;
    // in the next call it changes the message from "argument #0 has no name" to one that names the
    // procedure.
    ASSERT_EQ(MivoCreateArgList(interp_, "a", &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, "p"), RUX_OK);
    Value usage2(usagePtr);
    MivoDeleteArgList(listPtr);
    ASSERT_EQ(MivoCreateArgList(interp_, "{{} 1}", &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, "p"),
              RUX_ERROR);
    Value usage3(usagePtr);
    EXPECT_EQ(interp_.Result(), "procedure \"p\" has argument with no name");
}

struct EquivCase {
    const char *oldSpec;
    const char *newSpec;
    int equivalent;
};
// The names do not count, the positions and defaults do: "a b" agrees with "x y", but {b 1} does
// not agree with {b 2}. An args at the end of the old list accepts whatever the new one has from
// there on, even nothing. A required argument may gain a default, as in "a" against "{a 5}". Old
// and new are separate roles, so keep the order of the two columns.
const EquivCase kEquiv[] = {
    {"a {b 1}", "x {b 1}", 1}, {"a {b 1}", "x {b 2}", 0}, {"a {b 1}", "x", 0},
    {"a {b 1}", "x {b 1} c", 0}, {"a args", "a b {c 3} args", 1}, {"a args", "a", 1},
    {"a", "a b", 0}, {"a b", "x y", 1}, {"", "", 1}, {"", "a", 0}, {"a", "", 0},
    {"args", "", 1}, {"{a 1}", "{b 1}", 1}, {"a", "{a 5}", 1},
};

TEST_F(MivoTest, ArgumentListsAgreeByPositionAndDefault) {
    for (const EquivCase &c : kEquiv) {
        int minArgs = 0;
        int maxArgs = 0;
        Rux_Obj *usagePtr = nullptr;
        MivoArgList *oldList = nullptr;
        MivoArgList *newList = nullptr;
        ASSERT_EQ(MivoCreateArgList(interp_, c.oldSpec, &minArgs, &maxArgs, &usagePtr, &oldList, nullptr, nullptr),
                  RUX_OK);
        Value usage(usagePtr);
        ASSERT_EQ(MivoCreateArgList(interp_, c.newSpec, &minArgs, &maxArgs, &usagePtr, &newList, nullptr, nullptr),
                  RUX_OK);
        Value usage2(usagePtr);
        EXPECT_EQ(EquivArgLists(interp_, oldList, newList), c.equivalent) << c.oldSpec << " / " << c.newSpec;
        MivoDeleteArgList(oldList);
        MivoDeleteArgList(newList);
    }
    // Two null lists agree, as two empty ones do.
    EXPECT_EQ(EquivArgLists(interp_, nullptr, nullptr), 1);
}

TEST(MivoHelpers, ProtectionNamesAndCapitals) {
    EXPECT_STREQ(Mivo_ProtectionStr(1), "public");
    EXPECT_STREQ(Mivo_ProtectionStr(2), "protected");
    EXPECT_STREQ(Mivo_ProtectionStr(3), "private");
    // Codes outside 1 to 3 yield a marker text on either side of the range, not a null pointer, so
    // the answer can go straight into a message.
    EXPECT_STREQ(Mivo_ProtectionStr(4), "<bad-protection-code>");
    EXPECT_STREQ(Mivo_ProtectionStr(0), "<bad-protection-code>");
    // The first letter alone is changed. An empty text and one that already starts with a capital
    // come back as they are.
    for (auto [in, out] : {std::pair{"background", "Background"}, std::pair{"", ""}, std::pair{"X1", "X1"}}) {
        Value value(MivoCapitalize(in));
        EXPECT_EQ(Text(value), out);
    }
}

TEST_F(MivoTest, EvalArgsCallsTheCommandOrUnknown) {
    ASSERT_EQ(Eval("proc echo args {return $args}"), RUX_OK);
    Rux_Obj *words[] = {Rux_NewStringObj("echo", -1), Rux_NewStringObj("a [b]", -1)};
    // New objects start without a reference. The test takes one on each because the words are used
    // in several calls and must not be freed by the first.
    for (Rux_Obj *word : words) {
        Rux_IncrRefCount(word);
    }
    EXPECT_EQ(Mivo_EvalArgs(interp_, 2, words), RUX_OK);
    // The second word arrives as one argument with its brackets intact: the words are passed on as
    // they are and not parsed again, or the command b would have been called.
    EXPECT_EQ(interp_.Result(), "{a [b]}");
    // Changes the word in place for the next calls. A string object may be set just while it is
    // unshared, so the call before must not have kept a reference to it.
    Rux_SetStringObj(words[0], "nosuch", -1);
    EXPECT_EQ(Mivo_EvalArgs(interp_, 2, words), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "invalid command name \"nosuch\"");
    ASSERT_EQ(Eval("proc unknown args {return [info level 0]}"), RUX_OK);
    EXPECT_EQ(Mivo_EvalArgs(interp_, 2, words), RUX_OK);
    // With an unknown procedure defined, the call succeeds and the original words follow unchanged
    // behind "my unknown".
    EXPECT_EQ(interp_.Result(), "my unknown nosuch {a [b]}");
    for (Rux_Obj *word : words) {
        Rux_DecrRefCount(word);
    }
}

// --------------------------------------------------------------- classes

TEST_F(MivoTest, HierarchyIsWalkedDepthFirstInDeclaredOrder) {
    // D inherits A and B, and A inherits X. Depth first gives D, A, X, B, where a walk level by
    // level would give D, A, B, X; X is there to tell the two apart.
    ASSERT_EQ(Eval("::mivo::class X {}; ::mivo::class A {inherit X}; ::mivo::class B {}\n"
                   "::mivo::class D {inherit A B}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "D", 0);
    ASSERT_NE(classPtr, nullptr);
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    std::string order;
    // Null is the end of the walk. The iterator holds storage of its own and is deleted
    // afterwards.
    for (MivoClass *p = Mivo_AdvanceHierIter(&iter); p != nullptr; p = Mivo_AdvanceHierIter(&iter)) {
        order += Rux_GetString(p->namePtr);
    }
    Mivo_DeleteHierIter(&iter);
    EXPECT_EQ(order, "DAXB");
}

TEST_F(MivoTest, CommonVariablesByQualifiedName) {
    ASSERT_EQ(Eval("::mivo::class Point {private common x 1; public common y 2; common z 3}"), RUX_OK)
        << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "Point", 0);
    ASSERT_NE(classPtr, nullptr);
    // The protection does not stand in the way: with the class passed as context, private, public
    // and default commons are all readable. A name that does not exist gives null.
    EXPECT_STREQ(Mivo_GetCommonVar(interp_, "::Point::x", classPtr), "1");
    EXPECT_STREQ(Mivo_GetCommonVar(interp_, "::Point::y", classPtr), "2");
    EXPECT_STREQ(Mivo_GetCommonVar(interp_, "::Point::z", classPtr), "3");
    EXPECT_EQ(Mivo_GetCommonVar(interp_, "::Point::w", classPtr), nullptr);
}

// A has the derived classes B and D, and B has C, so the deletion has to go down more than one
// level. Other has no tie to A and must remain.
TEST_F(MivoTest, DeletingAClassTakesItsDerivedClasses) {
    ASSERT_EQ(Eval("::mivo::class A {}; ::mivo::class B {inherit A}; ::mivo::class C {inherit B}\n"
                   "::mivo::class D {inherit A}; ::mivo::class Other {}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "A", 0);
    ASSERT_NE(classPtr, nullptr);
    EXPECT_EQ(Mivo_DeleteClass(interp_, classPtr), RUX_OK) << interp_.Result();
    EXPECT_EQ(Eval("lmap n {A B C D Other} {namespace exists ::$n}"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "0 0 0 0 1");
    // Each class also has a namespace for its variables in another place, and that one has to go
    // as well.
    EXPECT_EQ(Eval("lmap n {A B C D} {namespace exists ::mivo::internal::variables::$n}"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "0 0 0 0");
}

TEST_F(MivoTest, AMissingBodyIsAutoLoadedOrReported) {
    // Both methods are declared without a body; a body can be supplied later by ::mivo::body.
    ASSERT_EQ(Eval("::mivo::class K {method later {a}; method never {}}"), RUX_OK) << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "K", 0);
    ASSERT_NE(classPtr, nullptr);
    // The table of functions is keyed by string objects, so the lookup passes the address of an
    // object and not the text. The object made here is a new one, and it is found by its content.
    auto memberOf = [classPtr](const char *name) {
        Value key(Rux_NewStringObj(name, -1));
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(key.get()));
        return hPtr == nullptr ? nullptr : static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
    };
    // This loader defines the body of later and returns 0 in both cases. What decides is therefore
    // whether the body exists afterwards, not what auto_load returns. The body calls its argument
    // b where the declaration says a, which is allowed because names do not count.
    ASSERT_EQ(Eval("proc ::auto_load {name} {if {$name eq {::K::later}} {::mivo::body K::later {b} {}}; return 0}"),
              RUX_OK);
    EXPECT_EQ(Mivo_GetMemberCode(interp_, memberOf("later")), RUX_OK) << interp_.Result();
    EXPECT_EQ(Mivo_GetMemberCode(interp_, memberOf("never")), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "member function \"::K::never\" is not defined and cannot be autoloaded");
    // The function's full name reaches the auto-loader as one word.
    ASSERT_EQ(Eval("::mivo::class {W[set ::ran 1]} {method m {}}\n"
                   "proc ::auto_load {name} {set ::loaded $name; return 0}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *oddPtr = Mivo_FindClass(interp_, "W[set ::ran 1]", 0);
    ASSERT_NE(oddPtr, nullptr);
    Value key(Rux_NewStringObj("m", -1));
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&oddPtr->functions, reinterpret_cast<const char *>(key.get()));
    ASSERT_NE(hPtr, nullptr);
    EXPECT_EQ(Mivo_GetMemberCode(interp_, static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr))), RUX_ERROR);
    // The class name contains a bracketed command. Had the name been pasted into a script as bare
    // text, that command would have run and set ::ran; the 0 shows it did not, and the loader
    // received the name whole.
    EXPECT_EQ(Eval("list [info exists ::ran] $::loaded"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "0 {::W[set ::ran 1]::m}");
    // An error inside the loader is passed on with its own message in place of the "cannot be
    // autoloaded" text; the function's name is added to the trace.
    ASSERT_EQ(Eval("proc ::auto_load {name} {error oops}"), RUX_OK);
    EXPECT_EQ(Mivo_GetMemberCode(interp_, memberOf("never")), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "oops");
    EXPECT_NE(ReturnOption(interp_, RUX_ERROR, "-errorinfo").find("\n    (while autoloading code for \"::K::never\")"),
              std::string::npos);
}

TEST_F(MivoTest, LookupTablesHoldEveryNameForm) {
    ASSERT_EQ(Eval("namespace eval Geo {::mivo::class Shape {common x; method m {} {}}}\n"
                   "namespace eval Geo {::mivo::class Circle {inherit Shape; common x; method m {} {}}}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *shapePtr = Mivo_FindClass(interp_, "::Geo::Shape", 0);
    MivoClass *circlePtr = Mivo_FindClass(interp_, "::Geo::Circle", 0);
    ASSERT_NE(circlePtr, nullptr);
    int numVars = 0;
    int numCmds = 0;
    // For Shape that is 2 variables * 4 forms = 8 and 5 commands * 4 forms = 20. The forms run
    // from the bare name through Shape::x and Geo::Shape::x to ::Geo::Shape::x.
    MivoLookupCounts(shapePtr, &numVars, &numCmds);
    // x and this, each in four forms; m and the built-ins cget, configure,
    // info and isa in four.
    EXPECT_EQ(numVars, 8);
    EXPECT_EQ(numCmds, 20);
    // For Circle the variables are 2 * 4 of its own and 2 * 3 of the base, 14 in all. The commands
    // are 4 for its own m, 3 for the base's m and 4 * 4 for the built-ins, 23 in all. The form a
    // base member loses is the bare name, which the derived class has taken.
    MivoLookupCounts(circlePtr, &numVars, &numCmds);
    // The own x and this take all four forms; the base's keep three each.
    EXPECT_EQ(numVars, 14);
    // The own m in four forms, the base's in three; the base's built-ins,
    // which the class does not define again, in all four.
    EXPECT_EQ(numCmds, 23);
    for (auto [form, owner] : {std::pair{"x", circlePtr}, std::pair{"Circle::x", circlePtr},
                               std::pair{"Shape::x", shapePtr}, std::pair{"::Geo::Shape::x", shapePtr}}) {
        // This table is keyed by plain strings, unlike the table of functions, so the text itself
        // is the key. The bare x leads to Circle's variable, while the base's is still reached
        // through its class name.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&circlePtr->resolveVars, form);
        ASSERT_NE(hPtr, nullptr) << form;
        EXPECT_EQ(static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr->classPtr, owner) << form;
    }
}


// A class reached along two paths of the hierarchy is constructed once.
// The class command refuses such a hierarchy, so the second path is added
// to the records here.
TEST_F(MivoTest, DiamondConstructsSharedBaseOnce) {
    ASSERT_EQ(Eval("::mivo::class R {constructor {} {lappend ::log R}}\n"
                   "::mivo::class P {inherit R; constructor {} {lappend ::log P}}\n"
                   "::mivo::class Q {constructor {} {lappend ::log Q}}\n"
                   "::mivo::class D {inherit P Q; constructor {} {lappend ::log D}}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *rPtr = Mivo_FindClass(interp_, "::R", 0);
    MivoClass *qPtr = Mivo_FindClass(interp_, "::Q", 0);
    ASSERT_NE(rPtr, nullptr);
    ASSERT_NE(qPtr, nullptr);
    // Q is made to inherit R after the fact. The link needs both directions, R among the bases of
    // Q and Q among the derived classes of R, and each stored pointer gets its own
    // Mivo_PreserveData so that the records hold a counted reference.
    Mivo_AppendList(&qPtr->bases, rPtr);
    Mivo_PreserveData(rPtr);
    Mivo_AppendList(&rPtr->derived, qPtr);
    Mivo_PreserveData(qPtr);
    int isNew = 0;
    // The heritage table is keyed by the address of the class record. Q has to list R there as
    // well, as it would had the class been declared with that base.
    Rux_CreateHashEntry(&qPtr->heritage, reinterpret_cast<const char *>(rPtr), &isNew);
    // Bases are constructed before the class that inherits them, starting with the last: D turns
    // to Q, Q to R, and the log opens with R Q. P comes next and finds R already done, then D
    // itself. The closing d is the creation's own result, kept in m.
    ASSERT_EQ(Eval("set ::log {}; catch {::mivo::parser::handleClass D ::D d} m; lappend ::log $m"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "R Q P D d");
}


// The resolvers an object's frame would use: members, built-in
// registrations and the object's variables.
TEST_F(MivoTest, ObjectResolvers) {
    ASSERT_EQ(Eval("::mivo::class Rv {variable v 3; method m {} {}}\n"
                   "::mivo::parser::handleClass Rv ::Rv rv"),
              RUX_OK)
        << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "::Rv", 0);
    ASSERT_NE(classPtr, nullptr);
    MivoObject *objectPtr = nullptr;
    ASSERT_EQ(Mivo_FindObject(interp_, "rv", &objectPtr), RUX_OK);
    ASSERT_NE(objectPtr, nullptr);
    // The same record that an object's frame would pass to the resolvers; taken from the object,
    // it lets them be called here without a frame.
    MivoResolvedInfo *data = objectPtr->resolvePtr->clientData;
    EXPECT_EQ(data->kind, 2);
    Rux_Namespace *nsPtr = classPtr->nsPtr;
    // A member's name resolves to the command of the class. Names of the form @mivo-builtin-...
    // lead to the built-in commands, and another name starting with @ to the common entry
    // callCCommand.
    Rux_Command *cmdPtr = Mivo_CmdAliasProc(interp_, nsPtr, "m", data);
    EXPECT_EQ(cmdPtr, Rux_FindCommand(interp_, "::Rv::m", nullptr, 0));
    EXPECT_EQ(Mivo_CmdAliasProc(interp_, nsPtr, "@mivo-builtin-cget", data),
              Rux_FindCommand(interp_, "::mivo::builtin::cget", nullptr, 0));
    EXPECT_EQ(Mivo_CmdAliasProc(interp_, nsPtr, "@elsewhere", data),
              Rux_FindCommand(interp_, "::mivo::methodset::callCCommand", nullptr, 0));
    // Null means that the resolver has no answer. It comes for an unknown name and also for m
    // itself when the namespace asked from is not that of the class.
    EXPECT_EQ(Mivo_CmdAliasProc(interp_, nsPtr, "nothing", data), nullptr);
    EXPECT_EQ(Mivo_CmdAliasProc(interp_, Rux_GetGlobalNamespace(interp_), "m", data), nullptr);
    Rux_Var *varPtr = Mivo_VarAliasProc(interp_, nsPtr, "v", data);
    ASSERT_NE(varPtr, nullptr);
    Rux_Obj *keyPtr = Rux_NewStringObj("v", -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->variables, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    ASSERT_NE(hPtr, nullptr);
    // Two steps: the class's table gives the record of the variable, and the address of that
    // record is the key to the object's own variable. The resolver has to arrive at the very same
    // one.
    EXPECT_EQ(Rux_GetHashValue(Rux_FindHashEntry(&objectPtr->instanceVars, static_cast<const char *>(Rux_GetHashValue(hPtr)))), varPtr);
    EXPECT_EQ(Mivo_VarAliasProc(interp_, nsPtr, "nope", data), nullptr);
    EXPECT_EQ(Mivo_ObjectIsa(objectPtr, classPtr), 1);
    // A null object belongs to no class; the answer is 0.
    EXPECT_EQ(Mivo_ObjectIsa(nullptr, classPtr), 0);
}


// ------------------------------------------------- widgets and instances

// The widget library is sourced once: a failed search leaves the flag
// clear, so the next call searches again.
TEST_F(MivoTest, WidgetLibraryIsLoadedOnceAfterASuccess) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp_, MIVO_INFO_KEY, nullptr));
    ASSERT_NE(infoPtr, nullptr);
    ASSERT_EQ(Eval("set ::mivo::library /nonexistent-mivo-dir"), RUX_OK);
    EXPECT_EQ(MivoLoadWidgetScript(interp_, "mivoWidget.rux", &infoPtr->widgetScriptLoaded), RUX_ERROR);
    // rfind with position 0 tests whether the text starts this way. What follows in the message is
    // left open.
    EXPECT_EQ(interp_.Result().rfind("Can't find a usable mivoWidget.rux in the following directories:\n"
                                     "    /nonexistent-mivo-dir\n",
                                     0),
              0u)
        << interp_.Result();
    EXPECT_EQ(infoPtr->widgetScriptLoaded, 0);
    // Repairs the path after the failed attempt. The second call can succeed just because the
    // failure did not set the flag.
    ASSERT_EQ(Eval("set ::mivo::library " MIVO_SCRIPT_DIR), RUX_OK);
    EXPECT_EQ(MivoLoadWidgetScript(interp_, "mivoWidget.rux", &infoPtr->widgetScriptLoaded), RUX_OK)
        << interp_.Result();
    EXPECT_EQ(infoPtr->widgetScriptLoaded, 1);
    ASSERT_EQ(Eval("info procs ::mivo::widget"), RUX_OK);
    EXPECT_EQ(interp_.Result(), "::mivo::widget");
    // Loaded, the call does nothing more, whatever the library says now.
    ASSERT_EQ(Eval("set ::mivo::library /nonexistent-mivo-dir"), RUX_OK);
    // The path is wrong again, so a new search would fail. RUX_OK shows that the flag alone ended
    // the call.
    EXPECT_EQ(MivoLoadWidgetScript(interp_, "mivoWidget.rux", &infoPtr->widgetScriptLoaded), RUX_OK);
}

// An instance is reached by its instance name from any frame, and no more
// once its object is gone.
TEST_F(MivoTest, CallInstanceReachesTheObjectByItsInstanceName) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp_, MIVO_INFO_KEY, nullptr));
    ASSERT_EQ(Eval("::mivo::type Ci {method m {a} {return got$a}}; Ci ci"), RUX_OK) << interp_.Result();
    MivoObject *objectPtr = nullptr;
    ASSERT_EQ(Mivo_FindObject(interp_, "ci", &objectPtr), RUX_OK);
    ASSERT_NE(objectPtr, nullptr);
    // The table goes from the object's address to its instance name, a string object that is not
    // the command name "ci".
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->instanceNames, reinterpret_cast<const char *>(objectPtr));
    ASSERT_NE(hPtr, nullptr);
    // Needed again after the object is destroyed, for the call that must fail and for the message
    // it must give.
    Value instance(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
    Value first("callinstance");
    Value method("m");
    Value arg("1");
    Rux_Obj *words[] = {first, instance, method, arg};
    EXPECT_EQ(Mivo_BiCallInstanceCmd(infoPtr, interp_, 4, words), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "got1");
    // The count of 1 covers the command word alone, whatever else the array holds.
    EXPECT_EQ(Mivo_BiCallInstanceCmd(infoPtr, interp_, 1, words), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "wrong # args: should be \"callinstance <instanceName>");
    ASSERT_EQ(Eval("ci destroy"), RUX_OK) << interp_.Result();
    // Another command with the same words. It looks up the instance before anything else, so the
    // error is about the name and not about the words after it.
    EXPECT_EQ(Mivo_BiGetInstanceVarCmd(infoPtr, interp_, 4, words), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "no such instanceName \"" + std::string(Rux_GetString(instance)) + "\"");
}

// The hull window is named only for an object under construction.
TEST_F(MivoTest, HullWindowNameNeedsAnObjectUnderConstruction) {
    // Outside a construction the call succeeds without effect; a missing argument is an error all
    // the same.
    EXPECT_EQ(Eval("::mivo::internal::commands::sethullwindowname .h"), RUX_OK);
    EXPECT_EQ(Eval("::mivo::internal::commands::sethullwindowname"), RUX_ERROR);
    EXPECT_EQ(interp_.Result(), "wrong # args: should be \"::mivo::internal::commands::sethullwindowname windowName\"");
    // The constructor names the hull window, and destroying the object must then destroy that
    // window. The destroy procedure defined here takes the place of a toolkit's command and notes
    // what it is asked to remove, so no window is needed.
    ASSERT_EQ(Eval("::mivo::type Hw {constructor {} {::mivo::internal::commands::sethullwindowname .hw}}\n"
                   "proc destroy args {lappend ::destroyed {*}$args}\n"
                   "Hw hw; hw destroy; set ::destroyed"),
              RUX_OK)
        << interp_.Result();
    EXPECT_EQ(interp_.Result(), ".hw");
}

// ------------------------------------------------ delegation at creation

MivoDelegatedFunction *Delegation(MivoClass *classPtr, const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr == nullptr ? nullptr : static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
}

struct ExpandCase {
    const char *kind;
    const char *pattern;
    int code;
    // The expanded words as a list where the code is RUX_OK, otherwise the error message.
    const char *text;
};
// In the first row %c becomes the component's command ::list, %m the method u, %% a percent sign
// and %t the type ::P. For a type %n, %s and %w stay as written, while for an extendedclass they
// are replaced. Likewise %:v reads the variable v there, giving 5, and is an error for a type.
// Runs of blanks separate words without making empty ones, and a lone % at the end stays.
const ExpandCase kExpansions[] = {
    {"type", "%c %m %% %t", RUX_OK, "::list u % ::P"},
    {"type", "%n %s %w %M %j", RUX_OK, "%n %s %w u u"},
    {"extendedclass", "%n %s %w %:v", RUX_OK, "P p {} 5"},
    {"extendedclass", "a  b%m   %", RUX_OK, "a b%m %"},
    {"type", "%x", RUX_ERROR, "there is no %%x substitution"},
    {"type", "%:v", RUX_ERROR, "there is no %%: substitution"},
};

TEST_F(MivoTest, UsingPatternsExpandWordByWord) {
    for (const ExpandCase &row : kExpansions) {
        // Each row defines ::P anew with its own kind and pattern. The deletion is wrapped in
        // catch because there is no ::P yet in the first row.
        std::string script = std::string("catch {namespace delete ::P}; ::mivo::") + row.kind +
                             " P {component c; variable v 5; delegate method u to c using {" + row.pattern +
                             "}; constructor {} {set c ::list}}";
        ASSERT_EQ(Eval(script.c_str()), RUX_OK) << interp_.Result();
        MivoClass *classPtr = Mivo_FindClass(interp_, "::P", 0);
        ASSERT_NE(classPtr, nullptr);
        MivoDelegatedFunction *recordPtr = Delegation(classPtr, "u");
        ASSERT_NE(recordPtr, nullptr);
        MivoObject *objectPtr = nullptr;
        // The rows that must fail make no object and pass null; their error has to come from the
        // expansion itself and not from creating an instance.
        if (row.code == RUX_OK) {
            ASSERT_EQ(Eval("P p"), RUX_OK) << interp_.Result();
            ASSERT_EQ(Mivo_FindObject(interp_, "p", &objectPtr), RUX_OK);
            ASSERT_NE(objectPtr, nullptr);
        }
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(listPtr);
        int code = MivoExpandDelegateAs(interp_, objectPtr, classPtr, recordPtr, "u", listPtr);
        EXPECT_EQ(code, row.code) << row.pattern;
        EXPECT_EQ(code == RUX_OK ? std::string(Rux_GetString(listPtr)) : interp_.Result(), row.text) << row.pattern;
        Rux_DecrRefCount(listPtr);
        // The name p is used again by the next row that creates an object, so it is cleared here.
        // The catch covers the rows that made none.
        Eval("catch {rename p {}}");
    }
}

TEST_F(MivoTest, DelegatedOptionsLinkTheClassOptions) {
    ASSERT_EQ(Eval("::mivo::type L {option -own 1; delegate option * to c except -skip; option -skip 2}\n"
                   "::mivo::type N {delegate option -x to c}"),
              RUX_OK)
        << interp_.Result();
    MivoClass *classPtr = Mivo_FindClass(interp_, "::L", 0);
    ASSERT_NE(classPtr, nullptr);
    // Afterwards -own points to the record of the "*" delegation, which covers every option but
    // those after except; -skip is listed there and keeps a null link.
    EXPECT_EQ(MivoDelegatedOptionsInstall(interp_, classPtr), RUX_OK);
    auto option = [](MivoClass *cPtr, const char *name) {
        Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
        Rux_IncrRefCount(keyPtr);
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&cPtr->options, reinterpret_cast<const char *>(keyPtr));
        Rux_DecrRefCount(keyPtr);
        return hPtr == nullptr ? nullptr : static_cast<MivoOption *>(Rux_GetHashValue(hPtr));
    };
    ASSERT_NE(option(classPtr, "-own"), nullptr);
    ASSERT_NE(option(classPtr, "-own")->delegatedOptionPtr, nullptr);
    EXPECT_STREQ(Rux_GetString(option(classPtr, "-own")->delegatedOptionPtr->namePtr), "*");
    EXPECT_EQ(option(classPtr, "-skip")->delegatedOptionPtr, nullptr);
    // A second installation links nothing twice.
    EXPECT_EQ(MivoDelegatedOptionsInstall(interp_, classPtr), RUX_OK);
    // An option added after the definition is linked as it comes.
    ASSERT_EQ(Eval("::mivo::addoption ::L public -late 3"), RUX_OK) << interp_.Result();
    ASSERT_NE(option(classPtr, "-late"), nullptr);
    EXPECT_NE(option(classPtr, "-late")->delegatedOptionPtr, nullptr);
    MivoClass *otherPtr = Mivo_FindClass(interp_, "::N", 0);
    ASSERT_NE(otherPtr, nullptr);
    // The class N delegates -x but has no option of that name. The installation still succeeds,
    // and the record's link to an option stays null, so users of it have to check.
    EXPECT_EQ(MivoDelegatedOptionsInstall(interp_, otherPtr), RUX_OK);
    Rux_HashSearch search;
    Rux_HashEntry *hPtr = Rux_FirstHashEntry(&otherPtr->delegatedOptions, &search);
    ASSERT_NE(hPtr, nullptr);
    EXPECT_EQ(static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr))->optionPtr, nullptr);
}

TEST_F(MivoTest, InstanceVariablesAreSetAndReadBack) {
    ASSERT_EQ(Eval("::mivo::extendedclass S {variable v 1; option -o 2}; S s"), RUX_OK) << interp_.Result();
    MivoObject *objectPtr = nullptr;
    ASSERT_EQ(Mivo_FindObject(interp_, "s", &objectPtr), RUX_OK);
    ASSERT_NE(objectPtr, nullptr);
    // The return value is the text of the variable after the assignment, null if it could not be
    // made.
    EXPECT_STREQ(MivoSetInstanceVar(interp_, "v", nullptr, "7", objectPtr, nullptr), "7");
    EXPECT_STREQ(MivoGetInstanceVar(interp_, "v", nullptr, objectPtr, nullptr), "7");
    // The options of an object are the elements of the array mivo_options, keyed by option name.
    // Written there directly, the value is what cget reports.
    EXPECT_STREQ(MivoSetInstanceVar(interp_, "mivo_options", "-o", "3", objectPtr, nullptr), "3");
    ASSERT_EQ(Eval("s cget -o"), RUX_OK) << interp_.Result();
    EXPECT_EQ(interp_.Result(), "3");
    // An unknown variable and a missing object both give null. For the missing object the
    // interpreter's result says why.
    EXPECT_EQ(MivoSetInstanceVar(interp_, "nosuch", nullptr, "1", objectPtr, nullptr), nullptr);
    EXPECT_EQ(MivoSetInstanceVar(interp_, "v", nullptr, "1", nullptr, nullptr), nullptr);
    EXPECT_EQ(interp_.Result(), "cannot access object-specific info without an object context");
}

} // namespace
