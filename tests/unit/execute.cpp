// execute.cpp - the interpreter loop run on hand-written bytecode: command
// invocation and its call-out protocol, the stack and expansion
// instructions, jumps, catch and loop ranges, returns, the periodic check,
// error logging, the stale-command fallback and the load instructions.
#include "codebuilder.h"
#include "interp/interpInt.h"
#include "ruxOOInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;
using testsupport::Value;

// What the test commands saw.
struct Recorder {
    // Holds the joined words from "rec", plus plain markers such as "later" and "callback 0", so
    // one vector shows the order in which commands and queued callbacks ran. Tests that loop over
    // cases clear it at the start of a case.
    std::vector<std::string> calls;
    // Filled by "rec" and "count" alike. A null entry means that no location record was active
    // when the command ran. Tests compare the entries by address to see whether the activation
    // moved between two calls.
    std::vector<const void *> frames; // the interpreter's location record at each call
    // A borrowed pointer: no reference is taken, so the value lives only as long as the
    // interpreter or the stack holds it. That lets a test assert a reference count of 1 without
    // allowing for the recorder.
    Rux_Obj *made = nullptr;          // the value "mk" set as its result
    const void *resultAtEntry = nullptr;
    // Runs on for the whole test; nothing sets it back between two runs of a unit.
    int ticks = 0;
    // Two forms of entry are mixed here: "a@1" for a word found directly in the literal table, and
    // "found 1 at pc N" for one found through RuxArgumentGet.
    std::vector<std::string> literalArgs;
};
// The commands are plain functions, so they reach the running test's record through this pointer.
// SetUp aims it at the fixture's own Recorder and TearDown clears it; a recording command called
// outside that span would dereference null.
Recorder *recorder = nullptr;

// Words are separated by one space and not quoted, so word boundaries are lost: the words rec, a
// and "b c" come out as "rec a b c", just as four words would. Tests that care about boundaries
// must look elsewhere, for example at the count that "count" returns.
std::string Joined(int objc, Rux_Obj *const objv[]) {
    std::string out;
    for (int i = 0; i < objc; i++) {
        if (i > 0) {
            out += ' ';
        }
        out += Text(objv[i]);
    }
    return out;
}

// rec word ...: records its words and returns them joined.
int RecCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The joined text is stored first and the result is then made from the stored copy, so what a
    // test finds in the calls and what the script gets back are the same text.
    recorder->calls.push_back(Joined(objc, objv));
    // Rux_Interp is the public face of the interpreter; the location record is a field of the
    // internal Interp, hence the cast here and in the commands below.
    recorder->frames.push_back(reinterpret_cast<Interp *>(interp)->commandFrame);
    Rux_SetObjResult(interp, Rux_NewStringObj(recorder->calls.back().c_str(), -1));
    return RUX_OK;
}

// count word ...: the number of its words.
int CountCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const[]) {
    // The location is noted but not the words, so a "count" leaves no trace in the recorded calls.
    // Tests that swap it in for "rec" tell the two apart by the result.
    recorder->frames.push_back(reinterpret_cast<Interp *>(interp)->commandFrame);
    Rux_SetObjResult(interp, Rux_NewIntObj(objc));
    return RUX_OK;
}

// fail ?message?: an error with the message, or "boom".
int FailCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The message word itself becomes the result, not a copy of it, so the value may also be held
    // by the literal table of the code that pushed it.
    Rux_SetObjResult(interp, objc > 1 ? objv[1] : Rux_NewStringObj("boom", -1));
    return RUX_ERROR;
}

// code n ?result?: returns completion code n.
int CodeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int code = 0;
    // Needs at least two words, since objv[1] is read without looking at objc.
    Rux_GetIntFromObj(nullptr, objv[1], &code);
    if (objc > 2) {
        Rux_SetObjResult(interp, objv[2]);
    }
    // Without a third word the result is left as the command found it. That is what makes {"code",
    // "3"} a break with an empty result, while {"code", "3", "broke"} is a break that carries
    // text.
    return code;
}

// mk text / mkbytes text: a fresh string or pure byte-array value.
int MkCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objv[1], &length);
    // Only whether the client data is null matters: "mk" is registered with null and gets a
    // string, "mkbytes" with a non-null pointer and gets a byte array made from the bytes of the
    // word's string form.
    recorder->made = clientData != nullptr
                         ? Rux_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes), length)
                         : Rux_NewStringObj(bytes, length);
    // The new value is handed over with no reference kept, so right after the call the interpreter
    // is its sole holder. The in-place tests for concatenation depend on this.
    Rux_SetObjResult(interp, recorder->made);
    return RUX_OK;
}

// peek: notes which value is the interpreter result when it is called.
int PeekCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Reads the field directly and sets no result of its own, so a test sees the value object that
    // the loop left in place for this command.
    recorder->resultAtEntry = reinterpret_cast<Interp *>(interp)->objResult;
    return RUX_OK;
}

// tick: 1 for its first three calls, then 0.
int TickCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // The counter is compared before it is raised: the calls see 0, 1 and 2 and give 1, the fourth
    // sees 3 and gives 0. A loop driven by it therefore makes three rounds.
    Rux_SetObjResult(interp, Rux_NewIntObj(recorder->ticks++ < 3 ? 1 : 0));
    return RUX_OK;
}

// bump: makes every compiled unit of the interpreter stale.
int BumpCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Units carry the epoch they were compiled under, so raising the interpreter's epoch by one is
    // enough to make them differ from it, including the unit that is running this command.
    reinterpret_cast<Interp *>(interp)->compileEpoch++;
    return RUX_OK;
}

// args: which of its words the running bytecode has recorded as literal.
int ArgsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    for (int i = 1; i < objc; i++) {
        // The lookup key is the address of the value, not its text, so this finds a word only if
        // the very object passed as an argument was recorded. The loop starts at 1 because the
        // command's own name is not asked about.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->literalArgsBC, objv[i]);
        if (hPtr != nullptr) {
            auto *refPtr = static_cast<CommandWordRefBC *>(Rux_GetHashValue(hPtr));
            recorder->literalArgs.push_back(Text(objv[i]) + "@" + std::to_string(refPtr->word));
        }
        // The second lookup goes through the general function for finding a word's origin. Both
        // outputs are preset, and a frame pointer that is still null means the word is unknown, in
        // which case nothing is added.
        CommandFrame *framePtr = nullptr;
        int word = -1;
        RuxArgumentGet(interp, objv[i], &framePtr, &word);
        if (framePtr != nullptr) {
            // Subtracting the start of the code from the pc turns it into a byte offset, which the
            // test can compare with the offset at which it emitted the invocation.
            recorder->literalArgs.push_back(
                "found " + std::to_string(word) + " at pc " +
                std::to_string(framePtr->pc - framePtr->code->code));
        }
    }
    return RUX_OK;
}

// later mode: queues a callback, which records the code it gets and then
// passes it on (mode 0), replaces the result (1) or fails (2).
int LaterCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    // The code is noted before the mode is looked at, so the record shows what came in even when
    // mode 2 goes on to turn it into an error.
    recorder->calls.push_back("callback " + std::to_string(result));
    // The mode travels as an integer packed into the first of the callback's data slots. Mode 1
    // swaps the result but keeps the code; mode 2 swaps both.
    switch (RuxPtrToInt(data[0])) {
    case 1:
        Rux_SetObjResult(interp, Rux_NewStringObj("from callback", -1));
        return result;
    case 2:
        Rux_SetObjResult(interp, Rux_NewStringObj("failed later", -1));
        return RUX_ERROR;
    default:
        return result;
    }
}

int LaterCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    int mode = 0;
    Rux_GetIntFromObj(nullptr, objv[1], &mode);
    // Queued before the command sets its own result, yet run only after the command has returned.
    // The callback therefore finds "from command" as the result, and that is the text modes 1 and
    // 2 replace.
    Rux_NRAddCallback(interp, LaterCallback, RuxIntToPtr(mode), nullptr, nullptr, nullptr);
    recorder->calls.push_back("later");
    Rux_SetObjResult(interp, Rux_NewStringObj("from command", -1));
    return RUX_OK;
}

// swap how: changes what "rec" names while the code that calls it runs.
int SwapCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    // A word that matches no branch, such as "none", changes nothing and succeeds, which gives the
    // tests a control case.
    const std::string how = Text(objv[1]);
    if (how == "redefine") {
        // Creates the command anew under the same name, so code that already resolved "rec" must
        // notice that its command is no longer the current one.
        Rux_CreateObjCommand(interp, "rec", CountCmd, nullptr, nullptr);
    } else if (how == "delete") {
        Rux_DeleteCommand(interp, "rec");
    } else if (how == "rename") {
        // Renaming "rec" to an empty name deletes it, which frees the name for "count" to take.
        // The code of the nested evaluation is passed on, so a failed rename would show up as a
        // failed "swap".
        return Rux_EvalEx(interp, "rename rec {}; rename count rec", -1, 0);
    } else if (how == "self") {
        // Deletes the command whose function is running at this moment; the function must still be
        // able to return normally afterwards.
        Rux_DeleteCommand(interp, "swap");
    }
    return RUX_OK;
}

// own: notes what the result it starts with is, then changes it in place.
int OwnCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Taken before anything else is done, so it is the value the loop prepared for this command.
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    // Builds a note from up to three findings: a fresh value gives plain "empty", while a leftover
    // one might give "not empty shared". Tests need compare only with "empty" to check content,
    // sharing and type at once.
    recorder->calls.push_back(std::string(Text(resultPtr).empty() ? "empty" : "not empty") +
                              (Rux_IsShared(resultPtr) ? " shared" : "") +
                              (resultPtr->typePtr != nullptr ? " typed" : ""));
    // Overwrites the value in place instead of setting a new one. If the loop had handed over a
    // value that something else still used, that other holder would now read "own".
    Rux_SetStringObj(resultPtr, "own", 3);
    return RUX_OK;
}

// legacy: leaves a string result the old way.
int LegacyCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Sets a C string and not a value object, so whoever takes the result must first turn it into
    // a value. RUX_STATIC marks the text as a literal that stays valid and needs no freeing.
    Rux_SetResult(interp, const_cast<char *>("legacy"), RUX_STATIC);
    return RUX_OK;
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the commands exist, so none of them can run while the pointer is null.
        recorder = &rec;
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        Rux_CreateObjCommand(interp, "rec", RecCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "count", CountCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "fail", FailCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "code", CodeCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "mk", MkCmd, nullptr, nullptr);
        // Shares its function with "mk"; the non-null client data is what selects the byte-array
        // branch.
        Rux_CreateObjCommand(interp, "mkbytes", MkCmd, testsupport::Data("bytes"), nullptr);
        Rux_CreateObjCommand(interp, "peek", PeekCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "tick", TickCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "bump", BumpCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "args", ArgsCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "later", LaterCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "swap", SwapCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "own", OwnCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "legacy", LegacyCmd, nullptr, nullptr);
    }
    void TearDown() override {
        // The interpreter goes first and the recorder pointer last, so that anything run while the
        // interpreter is being deleted still finds a record to write to.
        Rux_DeleteInterp(interp);
        recorder = nullptr;
    }

    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    std::string Option(int code, const char *key) {
        return testsupport::ReturnOption(interp, code, key);
    }
    // The evaluation stack must be where it was before the code ran.
    void ExpectStackBalanced(ExecStack *segment, Rux_Obj **top) {
        EXPECT_EQ(iPtr->execEnv->currentSegment, segment);
        EXPECT_EQ(iPtr->execEnv->currentSegment->top, top);
        EXPECT_EQ(iPtr->execEnv->pendingCallbacks, nullptr);
        EXPECT_EQ(iPtr->commandFrame, nullptr);
    }

    // Each command invoked and its result dropped, then a push of "done".
    static void EmitCommandsThenDone(CodeBuilder &code,
                                     const std::vector<std::vector<std::string>> &commands) {
        // Each command leaves one value and that value is popped at once, so the stack is empty
        // between commands and "done" ends up as the unit's only value. With no commands at all
        // the unit is just the push of "done".
        for (const auto &words : commands) {
            for (const std::string &word : words) {
                code.Push(word);
            }
            // The count includes the command's name: {"rec", "x"} is an invocation of 2.
            code.Invoke(static_cast<int>(words.size()));
            code.Op(INST_POP);
        }
        code.Push("done");
        code.Finish();
    }

    // One invocation of the words, those marked true expanded in place.
    static void EmitExpanded(CodeBuilder &code,
                             std::initializer_list<std::pair<const char *, bool>> words) {
        // Puts down the marker from which the invocation later counts its words, since expansion
        // makes their number known only at run time.
        code.Op(INST_EXPAND_START);
        int depth = 0;
        for (const auto &[text, expanded] : words) {
            code.Push(text);
            // The operand of the expansion is the depth of the whole stack, not of this command
            // alone. Counting from 0 is therefore right only when the stack is empty at the start,
            // as it is for the callers of this helper.
            depth++;
            if (expanded) {
                code.Op4(INST_EXPAND_STK_TOP, depth);
            }
        }
        // The builder counts each pushed word as one value whatever it expands to, and the
        // invocation leaves a single result. A caller with n words and more code to come corrects
        // its depth by 1 - n afterwards: -3 for four words, -2 for three.
        code.Op(INST_INVOKE_EXPANDED);
    }

    // Test fixtures are built anew for each test, so this starts out empty without being cleared
    // in SetUp.
    Recorder rec;
    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

using LoopDeathTest = Loop;

// ------------------------------------------------------------ invocation

TEST_F(Loop, CommandsRunInOrderAndTheLastResultIsTheResult) {
    CodeBuilder code(interp, "rec a b; rec c");
    code.Call({"rec", "a", "b"});
    code.Op(INST_POP);
    code.Call({"rec", "c"});
    // Segment and top are read before the run, as the position that ExpectStackBalanced compares
    // with afterwards.
    ExecStack *segment = iPtr->execEnv->currentSegment;
    Rux_Obj **top = segment->top;
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec a b", "rec c"}));
    EXPECT_EQ(Result(), "rec c");
    // The run took and gave back its own references, so the one left is the builder's.
    EXPECT_EQ(code.code()->refCount, 1);
    ExpectStackBalanced(segment, top);
}

TEST_F(Loop, AnInvokedCommandSeesTheActivationAsItsLocation) {
    CodeBuilder code(interp, "rec x");
    code.Call({"rec", "x"});
    ASSERT_EQ(code.Run(), RUX_OK);
    ASSERT_EQ(rec.frames.size(), 1u);
    auto *framePtr = static_cast<const CommandFrame *>(rec.frames[0]);
    EXPECT_EQ(framePtr->kind, LOCATION_BYTECODE);
    EXPECT_EQ(framePtr->code, code.code());
    // The two pushes fill the first four bytes of the code, so the record's pc stands on the
    // invocation itself and not on the instruction after it.
    EXPECT_EQ(framePtr->pc, code.code()->code + 4);
    // The activation is the outermost one: it has level 1 and no record beneath it.
    EXPECT_EQ(framePtr->level, 1);
    EXPECT_EQ(framePtr->next, nullptr);
}

TEST_F(Loop, EvalStkEvaluatesAScript) {
    CodeBuilder code(interp, "");
    // The script is an ordinary value on the stack; the instruction evaluates it and leaves the
    // result of its last command.
    code.Push("rec one; rec two");
    code.Op(INST_EVAL_STK);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec one", "rec two"}));
    EXPECT_EQ(Result(), "rec two");
}

TEST_F(Loop, ResumingBeforeAPopLeavesTheCommandsResultInPlace) {
    CodeBuilder code(interp, "");
    code.Call({"mk", "x"});
    code.Op(INST_POP);
    code.Call({"peek"});
    ASSERT_EQ(code.Run(), RUX_OK);
    // The same object, though not the same content. Because a pop follows, the loop does not move
    // the result to the stack and back; the value stays with the interpreter and is reused for the
    // next command.
    EXPECT_EQ(rec.resultAtEntry, rec.made);

    // Without the pop the result moves to the stack and a fresh one is made.
    CodeBuilder kept(interp, "");
    kept.Call({"mk", "y"});
    kept.Call({"peek"});
    kept.Op(INST_POP);
    ASSERT_EQ(kept.Run(), RUX_OK);
    // Here "y" has been moved to the stack and must survive, so "peek" has to get another object.
    // The addresses are only compared; neither value is read through these pointers.
    EXPECT_NE(rec.resultAtEntry, rec.made);
    EXPECT_EQ(Result(), "y");
}

// Most commands leave nothing but their completion on the callback stack and
// are completed by the loop itself; these cover what must still behave as if
// each one went back through the trampoline.

struct QueuedCase {
    // A string, since it is pushed as a word and read back as a number by the command.
    const char *mode;
    int code;
    std::vector<std::string> calls;
    const char *result;
};

// Mode 0 leaves code and result alone, mode 1 shows the replaced result as the first list element,
// and mode 2 fails before the second command. In the last row the result is therefore the bare
// message and not a list, and "rec after" is missing from the calls.
const QueuedCase kQueuedCases[] = {
    {"0", RUX_OK, {"later", "callback 0", "rec after"}, "{from command} {rec after}"},
    {"1", RUX_OK, {"later", "callback 0", "rec after"}, "{from callback} {rec after}"},
    {"2", RUX_ERROR, {"later", "callback 0"}, "failed later"},
};

TEST_F(Loop, WorkACommandQueuesRunsBeforeTheLoopGoesOn) {
    for (const QueuedCase &c : kQueuedCases) {
        SCOPED_TRACE(c.mode);
        // The cases share one fixture, so calls from the case before must be dropped.
        rec.calls.clear();
        CodeBuilder code(interp, "");
        code.Call({"later", c.mode});
        code.Call({"rec", "after"});
        code.Op4(INST_LIST, 2);
        ExecStack *segment = iPtr->execEnv->currentSegment;
        Rux_Obj **top = segment->top;
        EXPECT_EQ(code.Run(), c.code);
        // The callback's entry must stand between the two commands. Were it run only when the unit
        // ends, "rec after" would come before "callback 0".
        EXPECT_EQ(rec.calls, c.calls);
        EXPECT_EQ(Result(), c.result);
        EXPECT_EQ(iPtr->nestingLevel, 0);
        ExpectStackBalanced(segment, top);
    }
}

// One way of changing what "rec" names between two invocations in the same unit, with the outcome
// of the second.
struct SwapCase {
    const char *how;
    int code;
    const char *result;
};

// The second invocation has three words, "rec b c". If it reaches the function behind "count" it
// yields 3, and if it still reached the old function it would yield its own words. After a
// deletion the lookup by name must fail.
const SwapCase kSwapCases[] = {
    {"none", RUX_OK, "{rec a} {rec b c}"},
    {"redefine", RUX_OK, "{rec a} 3"},
    {"rename", RUX_OK, "{rec a} 3"},
    {"delete", RUX_ERROR, "invalid command name \"rec\""},
};

TEST_F(Loop, ACommandChangedWhileTheCodeRunsIsLookedUpAgain) {
    for (const SwapCase &c : kSwapCases) {
        SCOPED_TRACE(c.how);
        // Earlier cases have replaced "rec" and, in the rename case, used up "count", so both are
        // put back before each case.
        Rux_CreateObjCommand(interp, "rec", RecCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "count", CountCmd, nullptr, nullptr);
        rec.calls.clear();
        CodeBuilder code(interp, "");
        code.Call({"rec", "a"});
        code.Call({"swap", c.how});
        // Drops what "swap" returned, so that the list of two below holds just the results of the
        // two "rec" invocations.
        code.Op(INST_POP);
        code.Call({"rec", "b", "c"});
        code.Op4(INST_LIST, 2);
        EXPECT_EQ(code.Run(), c.code);
        EXPECT_EQ(Result(), c.result);
    }
}

TEST_F(Loop, ACommandThatDeletesItselfFinishesAndIsThenUnknown) {
    CodeBuilder code(interp, "");
    // In the first round the command deletes itself and still completes. The second round names it
    // again and must fail the lookup instead of reaching the deleted command.
    for (int i = 0; i < 2; i++) {
        code.Call({"swap", "self"});
        code.Op(INST_POP);
    }
    code.Push("done");
    EXPECT_EQ(code.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"swap\"");
    EXPECT_EQ(iPtr->nestingLevel, 0);
}

// The check after every command with an ok code, and the one on the first
// instruction after the loop resumes, each count a tick; so does the one on
// entry.  A failing command is checked by neither.
struct CheckCase {
    // The words of each command in turn, followed by the number of ticks the whole unit must
    // produce.
    std::vector<std::vector<std::string>> commands;
    int checks;
};

// A unit costs 1 tick on entry plus 2 for each command that succeeds: three commands give 1 + 3 *
// 2 = 7. Queued work does not change the sum, so "later" alone gives 3. The failing command adds
// nothing to the 1 from entry.
const CheckCase kCheckCases[] = {
    {{}, 1},
    {{{"count"}}, 3},
    {{{"count"}, {"rec", "x"}, {"count", "y"}}, 7},
    {{{"later", "0"}}, 3},
    {{{"later", "0"}, {"count"}}, 5},
    {{{"fail"}}, 1},
};

TEST_F(Loop, EveryCommandAndEveryResumptionReachTheChecks) {
    for (const CheckCase &c : kCheckCases) {
        SCOPED_TRACE(c.commands.size());
        CodeBuilder code(interp, "");
        EmitCommandsThenDone(code, c.commands);
        const int countBefore = iPtr->commandCount;
        iPtr->limits.activeTypes = RUX_LIMIT_TYPE_COMMANDS;
        // The limit has to be active for the counter to move at all, but with a granularity of 1
        // << 30 the counter gets nowhere near a value at which the limit itself would be looked
        // at.
        iPtr->limits.commandGranularity = 1 << 30;
        iPtr->limits.tickCounter = 0;
        // The code is ignored here because one of the cases ends in an error; its count of checks
        // is still exact.
        code.Run();
        iPtr->limits.activeTypes = 0;
        EXPECT_EQ(iPtr->limits.tickCounter, c.checks);
        // A command is counted when it is invoked, whether or not it succeeds, so the failing one
        // counts too.
        EXPECT_EQ(iPtr->commandCount - countBefore, static_cast<int>(c.commands.size()));
    }
}

// Once a limit was passed, a command is counted but not run, and the error
// the limit left stands; nothing of the invocation stays behind.
TEST_F(Loop, APassedLimitStopsTheNextCommandBeforeItRuns) {
    rec.calls.clear();
    CodeBuilder code(interp, "");
    code.Call({"rec", "x"});
    code.Finish();
    ExecStack *segment = iPtr->execEnv->currentSegment;
    Rux_Obj **top = segment->top;
    const int countBefore = iPtr->commandCount;
    Rux_SetObjResult(interp, Rux_NewStringObj("limit passed", -1));
    // Sets the mark of a passed limit directly, without running enough commands to pass a real
    // one.
    iPtr->limits.exceededTypes = RUX_LIMIT_TYPE_COMMANDS;
    const int code_ = code.Run();
    // Cleared before any assertion, so that the mark cannot affect what the fixture does with the
    // interpreter from here on.
    iPtr->limits.exceededTypes = 0;
    EXPECT_EQ(code_, RUX_ERROR);
    EXPECT_TRUE(rec.calls.empty());
    // The counter is raised before the limit is looked at, so the refused command still adds one.
    EXPECT_EQ(iPtr->commandCount - countBefore, 1);
    EXPECT_EQ(iPtr->nestingLevel, 0);
    ExpectStackBalanced(segment, top);
}

// The first run of a unit finds each command by name; a second run finds it
// cached in the word and invokes it in line.  Whatever a command does (set a
// result, fail, leave a string result, queue work that passes, replaces or
// fails the code, return a code of its own, be a procedure that runs, fails
// to start or queues work), the second run must see and leave exactly what
// the first did.
TEST_F(Loop, ACommandFoundInItsWordRunsAsWhenFoundByName) {
    // Each entry is one unit of one or two commands. Pairs are used where the second command shows
    // what the first left behind: "own" after "legacy", or "rec never" after a callback that
    // fails.
    const std::vector<std::vector<std::string>> cases[] = {
        {{"rec", "a", "b"}, {"count", "x"}},
        {{"rec", "a"}, {"fail", "bad"}},
        {{"legacy"}, {"own"}},
        {{"later", "0"}, {"rec", "after"}},
        {{"later", "1"}},
        {{"later", "2"}, {"rec", "never"}},
        {{"code", "3", "broke"}},
        {{"code", "5", "odd"}},
        {{"pr", "x"}, {"pr", "y"}},
        {{"pr"}},
        {{"prlater"}, {"rec", "after"}},
    };
    // "pr" takes one argument, so the case that calls it bare fails before its body starts.
    // "prlater" queues its callback from inside the procedure body.
    ASSERT_EQ(Rux_EvalEx(interp, "proc pr {a} {rec in $a}; proc prlater {} {later 1}", -1, 0),
              RUX_OK);
    for (const auto &commands : cases) {
        SCOPED_TRACE(commands.front().front());
        CodeBuilder code(interp, "");
        EmitCommandsThenDone(code, commands);
        // What a test can observe of one run. The defaulted comparison goes member by member, so a
        // field added here is compared as well.
        struct Seen {
            int code;
            std::string result;
            std::vector<std::string> calls;
            int counted;
            int checks;
            bool operator==(const Seen &) const = default;
        } seen[2];
        // Both runs use the same compiled unit, which is what lets the second one profit from the
        // words the first resolved.
        for (Seen &s : seen) {
            rec.calls.clear();
            ExecStack *segment = iPtr->execEnv->currentSegment;
            Rux_Obj **top = segment->top;
            const int countBefore = iPtr->commandCount;
            // An enabled limit that never falls due counts the checks made.
            iPtr->limits.activeTypes = RUX_LIMIT_TYPE_COMMANDS;
            iPtr->limits.commandGranularity = 1 << 30;
            iPtr->limits.tickCounter = 0;
            s.code = code.Run();
            iPtr->limits.activeTypes = 0;
            s.result = Result();
            s.calls = rec.calls;
            s.counted = iPtr->commandCount - countBefore;
            s.checks = iPtr->limits.tickCounter;
            EXPECT_EQ(iPtr->nestingLevel, 0);
            ExpectStackBalanced(segment, top);
            // Clears the result, so that the second run starts from the same state as the first.
            Rux_ResetResult(interp);
            // Literal 0 is the first word pushed, the name of the first command. Its type shows
            // that the word now holds a resolved command; without that the second run would not
            // take the other path and the comparison would prove little.
            EXPECT_STREQ(code.code()->literals[0]->typePtr->name, "cmdName");
        }
        // The message prints both results, but a difference in code, calls or counts fails the
        // comparison as well.
        EXPECT_TRUE(seen[0] == seen[1]) << seen[0].result << " / " << seen[1].result;
    }
}

// A unit whose last command's result is its own result: the value the
// command set stays the interpreter's result, held by it alone, a legacy
// string result becomes the value, and the check at the done instruction is
// made whenever it could find something to do.
TEST_F(Loop, TheLastCommandsResultIsTheUnitsResult) {
    for (const char *command : {"mk", "legacy"}) {
        for (bool limit : {false, true}) {
            SCOPED_TRACE(std::string(command) + (limit ? " limit" : ""));
            CodeBuilder code(interp, "");
            if (std::string(command) == "mk") {
                code.Call({"mk", "made"});
            } else {
                code.Call({"legacy"});
            }
            // No pop comes after the command: its result is directly followed by the end of the
            // unit.
            code.Finish();
            for (int run = 0; run < 2; run++) {
                SCOPED_TRACE(run);
                ExecStack *segment = iPtr->execEnv->currentSegment;
                Rux_Obj **top = segment->top;
                iPtr->limits.activeTypes = limit ? RUX_LIMIT_TYPE_COMMANDS : 0;
                iPtr->limits.commandGranularity = 1 << 30;
                iPtr->limits.tickCounter = 0;
                ASSERT_EQ(code.Run(), RUX_OK);
                iPtr->limits.activeTypes = 0;
                // One check on entry, one after the command and one at the instruction on which
                // the loop resumes, here the end of the unit. Without an active limit the counter
                // stays untouched.
                EXPECT_EQ(iPtr->limits.tickCounter, limit ? 3 : 0);
                if (std::string(command) == "mk") {
                    // Compared by address: the object the command made must come through to the
                    // end without being copied.
                    EXPECT_EQ(iPtr->objResult, rec.made);
                    // One reference is the interpreter's own. A second would mean that the stack
                    // or the loop had failed to let go of the value.
                    EXPECT_EQ(rec.made->refCount, 1);
                    EXPECT_EQ(Result(), "made");
                } else {
                    EXPECT_EQ(Result(), "legacy");
                }
                ExpectStackBalanced(segment, top);
                // Lets go of the value before the next run; from here until "mk" runs again, the
                // recorder's pointer to it must not be followed.
                Rux_ResetResult(interp);
            }
        }
    }
}

// A plain return, once its word knows its command, is made where it is
// invoked; it must still start from a reset result, be counted, and stop at
// a passed limit or the nesting limit as any command does.
TEST_F(Loop, APlainReturnIsCountedAndStoppedLikeAnyCommand) {
    // Which obstacle, if any, is put in the way of the return; one is set up before each run and
    // removed after it.
    enum Setting { kNothing, kPassedLimit, kNestingLimit, kActiveLimit };
    const struct {
        Setting setting;
        std::initializer_list<std::string> words;
        int code;
        const char *result;
        // How far the command counter must move. A nesting limit stops the return before it is
        // counted, so that row has 0, while a passed limit is noticed after counting and has 1.
        int counted;
        int checks;
    } cases[] = {
        {kNothing, {"return", "x"}, RUX_RETURN, "x", 1, 0},
        {kNothing, {"return"}, RUX_RETURN, "", 1, 0},
        // The readiness checks reset the result first; a passed limit is
        // found once the command is counted, and says so, the nesting limit
        // before.
        {kPassedLimit, {"return", "x"}, RUX_ERROR, "command count limit exceeded", 1, 0},
        {kNestingLimit, {"return", "x"}, RUX_ERROR, "too many nested evaluations (infinite loop?)",
         0, 0},
        {kActiveLimit, {"return", "x"}, RUX_RETURN, "x", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        CodeBuilder code(interp, "");
        code.Call(c.words);
        code.Finish();
        // The first run leaves the command in the word; the second finds it there.
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE(run);
            ExecStack *segment = iPtr->execEnv->currentSegment;
            Rux_Obj **top = segment->top;
            const int countBefore = iPtr->commandCount;
            // The real limit is remembered, since one of the settings overwrites it.
            const int nestingLimit = iPtr->nestingLimit;
            // A leftover that must not survive: no row expects "before" as its result, whatever
            // stops or completes the return.
            Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
            iPtr->limits.tickCounter = 0;
            if (c.setting == kPassedLimit) {
                iPtr->limits.exceededTypes = RUX_LIMIT_TYPE_COMMANDS;
            } else if (c.setting == kNestingLimit) {
                // Sets the limit to the level already reached, so that going one level deeper is
                // refused.
                iPtr->nestingLimit = iPtr->nestingLevel;
            } else if (c.setting == kActiveLimit) {
                iPtr->limits.activeTypes = RUX_LIMIT_TYPE_COMMANDS;
                iPtr->limits.commandGranularity = 1 << 30;
            }
            const int result = code.Run();
            // All settings are taken back before the assertions, so one failed expectation cannot
            // carry an obstacle into the next run.
            iPtr->limits.exceededTypes = 0;
            iPtr->limits.activeTypes = 0;
            iPtr->nestingLimit = nestingLimit;
            EXPECT_EQ(result, c.code);
            EXPECT_EQ(Result(), c.result);
            EXPECT_EQ(iPtr->commandCount - countBefore, c.counted);
            // A return leaves the unit at once, so with an active limit just the entry check
            // ticks. That makes 1, where a command after which the loop goes on would give 3.
            EXPECT_EQ(iPtr->limits.tickCounter, c.checks);
            EXPECT_EQ(iPtr->nestingLevel, 0);
            ExpectStackBalanced(segment, top);
            Rux_ResetResult(interp);
        }
    }
}

// Whatever the previous command left, the next one starts with an empty
// value of its own, and so does the command after a result was taken.
TEST_F(Loop, EveryCommandStartsWithAnEmptyResultOfItsOwn) {
    // Different ways to leave a result behind: a fresh value, a value shared with a literal, a
    // number, no result set at all, a C string, and a value changed in place.
    const std::vector<std::vector<std::string>> before = {
        {"mk", "x"}, {"code", "0", "literal"}, {"count", "a"}, {"peek"}, {"legacy"}, {"own"},
    };
    for (const auto &words : before) {
        SCOPED_TRACE(words[0]);
        rec.calls.clear();
        CodeBuilder code(interp, "");
        // This first "own" makes the start of each case alike and checks the result at the
        // beginning of the unit.
        code.Call({"own"});
        code.Op(INST_POP);
        for (const std::string &word : words) {
            code.Push(word);
        }
        code.Invoke(static_cast<int>(words.size()));
        code.Op(INST_POP);
        // Two in a row without a pop: the first follows a dropped result, the second a result that
        // was moved to the stack. The two need different treatment in the loop, and both must
        // begin with a fresh value.
        code.Call({"own"});
        code.Call({"own"});
        code.Op4(INST_LIST, 2);
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), "own own");
        // Takes out the notes that are as they should be, so whatever remains is a deviation and a
        // failure prints just that, for example "not empty shared".
        rec.calls.erase(std::remove(rec.calls.begin(), rec.calls.end(), "empty"), rec.calls.end());
        EXPECT_EQ(rec.calls, std::vector<std::string>{});
    }
}

TEST_F(Loop, AStringResultLeftTheOldWayIsTheValueTaken) {
    CodeBuilder code(interp, "");
    code.Call({"legacy"});
    code.Call({"own"});
    code.Call({"legacy"});
    code.Op4(INST_LIST, 3);
    ASSERT_EQ(code.Run(), RUX_OK);
    // Both C strings were turned into values when they were taken; neither is lost or overwritten
    // by the command that follows it.
    EXPECT_EQ(Result(), "legacy own legacy");
    EXPECT_EQ(rec.calls, std::vector<std::string>{"empty"});
}

// ------------------------------------------------------ stack and lists

struct StackCase {
    const char *name;
    std::vector<std::string> pushes;
    int opcode;
    // -1 stands for an instruction without an operand; 0 is a real operand and is emitted.
    int operand;
    // -1 leaves out the gathering step, for the rows that test the list instruction itself.
    int listed; // values gathered into a list afterwards
    const char *expected;
};

// Operands count from the top of the stack. With a, b and c pushed, "over 2" skips c and b and
// copies a. "reverse 3" on a, b, c, d turns the upper three round and leaves a in place, giving a
// d c b.
const StackCase kStackCases[] = {
    {"dup", {"a"}, INST_DUP, -1, 2, "a a"},
    {"over 0", {"a", "b"}, INST_OVER, 0, 3, "a b b"},
    {"over 2", {"a", "b", "c"}, INST_OVER, 2, 4, "a b c a"},
    {"reverse 3", {"a", "b", "c", "d"}, INST_REVERSE, 3, 4, "a d c b"},
    {"reverse 0", {"a", "b"}, INST_REVERSE, 0, 2, "a b"},
    {"nop", {"a"}, INST_NOP, -1, 1, "a"},
    {"list 0", {}, INST_LIST, 0, -1, ""},
    {"list 2", {"x y", "z"}, INST_LIST, 2, -1, "{x y} z"},
};

TEST_F(Loop, StackInstructionsRearrangeTheTopValues) {
    for (const StackCase &c : kStackCases) {
        SCOPED_TRACE(c.name);
        CodeBuilder code(interp, "");
        for (const std::string &text : c.pushes) {
            code.Push(text);
        }
        if (c.operand < 0) {
            code.Op(c.opcode);
        } else {
            code.Op4(c.opcode, c.operand);
        }
        if (c.listed >= 0) {
            code.Op4(INST_LIST, c.listed);
        }
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), c.expected);
    }
}

TEST_F(Loop, Concat1JoinsStrings) {
    CodeBuilder code(interp, "");
    for (const char *piece : {"ab", "", "cd", "\xC3\xA9"}) {
        code.Push(piece);
    }
    // The operand is the number of values to join; they are taken off the stack and the joined
    // string takes their place.
    code.Op1(INST_CONCAT1, 4);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "abcd\xC3\xA9");
}

TEST_F(Loop, Concat1GrowsAnUnsharedFirstOperandInPlace) {
    CodeBuilder code(interp, "");
    code.Call({"mk", "ab"});
    code.Push("cd");
    code.Op1(INST_CONCAT1, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "abcd");
    // The very object that "mk" made, which only the stack was holding, so the second piece could
    // be appended to it without making a new value.
    EXPECT_EQ(Rux_GetObjResult(interp), rec.made);

    // A shared first operand (here a literal) is copied instead.
    CodeBuilder shared(interp, "");
    // Keeps the index of the literal, so that the literal can be inspected after the run.
    int first = shared.Literal("ab");
    RuxEmitPush(first, &shared.env);
    shared.Push("cd");
    shared.Op1(INST_CONCAT1, 2);
    shared.Finish();
    ASSERT_EQ(shared.Run(), RUX_OK);
    EXPECT_EQ(Result(), "abcd");
    // Growing the operand in place would have changed the unit's own literal, and a later run
    // would then push "abcd" where the code says "ab".
    EXPECT_EQ(Text(shared.code()->literals[first]), "ab");
}

TEST_F(Loop, Concat1OfEmptyValuesLeavesTheFirstOperand) {
    CodeBuilder code(interp, "");
    int empty = code.Literal("");
    RuxEmitPush(empty, &code.env);
    code.PushValue(Rux_NewListObj(0, nullptr));
    RuxEmitPush(empty, &code.env);
    code.Op1(INST_CONCAT1, 3);
    code.Finish();
    ASSERT_EQ(code.Run(), RUX_OK);
    // Compared by address: the result is the first operand itself and not a new value made from
    // it.
    EXPECT_EQ(Rux_GetObjResult(interp), code.code()->literals[empty]);
}

TEST_F(Loop, Concat1OfPureByteArraysIsAByteArray) {
    // The 0x00 byte would end a C string, so it shows that lengths are used throughout and that
    // the data is not treated as text.
    const unsigned char more[] = {0xFF, 0x00};
    CodeBuilder code(interp, "");
    code.Call({"mkbytes", "ab"});
    code.PushValue(Rux_NewByteArrayObj(more, 2));
    code.Op1(INST_CONCAT1, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    // The in-place growth holds for byte arrays too: the value from "mkbytes" is unshared and is
    // the one that comes back.
    EXPECT_EQ(resultPtr, rec.made);
    ASSERT_TRUE(RuxIsPureByteArray(resultPtr));
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(resultPtr, &length);
    // Both strings are built with an explicit length because of the embedded zero byte; the
    // expected one has 4 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length)),
              std::string("ab\xFF\x00", 4));

    // With a string among them the result is a string.
    CodeBuilder mixed(interp, "");
    mixed.PushValue(Rux_NewByteArrayObj(more, 1));
    mixed.Push("x");
    mixed.Op1(INST_CONCAT1, 2);
    ASSERT_EQ(mixed.Run(), RUX_OK);
    EXPECT_FALSE(RuxIsPureByteArray(Rux_GetObjResult(interp)));
    // As text the single byte 0xFF is the character U+00FF, which takes the two bytes C3 BF in
    // UTF-8, followed by the x.
    EXPECT_EQ(Result(), "\xC3\xBFx");
}

// --------------------------------------------------------------- expansion

TEST_F(Loop, ExpansionSplicesTheElementsOfAList) {
    CodeBuilder code(interp, "");
    // The elements are a and "b c", so the command gets four words with its name. The expected
    // text does not show that "b c" is one word, since the recorder joins with plain spaces.
    EmitExpanded(code, {{"rec", false}, {"a {b c}", true}, {"", true}, {"d", false}});
    RuxAdjustStackDepth(-3, &code.env);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec a b c d"}));
}

TEST_F(Loop, AnExpansionOfNothingInvokesNothing) {
    CodeBuilder code(interp, "");
    EmitExpanded(code, {{"", true}});
    const int commandsBefore = iPtr->commandCount;
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(Result(), "");
    // With no words there is no command to count, so the counter must stand where it stood.
    EXPECT_EQ(iPtr->commandCount, commandsBefore);

    // Between other words it just vanishes.
    CodeBuilder between(interp, "");
    EmitExpanded(between, {{"rec", false}, {"", true}, {"x", false}});
    RuxAdjustStackDepth(-2, &between.env);
    ASSERT_EQ(between.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec x"}));
}

// Both things are wrong here, the unknown command and the broken list. The expected message shows
// that expansion comes first and the name is not looked up.
TEST_F(Loop, ExpandingANonListFailsBeforeTheCommandIsLookedUp) {
    CodeBuilder code(interp, "nosuch {*}{a");
    int cmd = code.BeginCommand(0);
    EmitExpanded(code, {{"nosuch", false}, {"{a", true}});
    // The recorded range is the full 12 characters of the source, and it is what the error
    // information quotes.
    code.EndCommand(cmd, 12);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"),
              "unmatched open brace in list\n    while executing\n\"nosuch {*}{a\"");
}

// An expansion too big for the stack segment moves the activation; an
// error inside it, caught by a catch begun after an outer expansion,
// restores the catch's depth and leaves the outer expansion intact.
TEST_F(Loop, AnExpansionThatOutgrowsTheSegmentMovesTheFrame) {
    // 5000 words are more than the current segment has room for, so the expansion must allocate a
    // larger one and take the running activation along.
    std::string big;
    for (int i = 0; i < 5000; i++) {
        big += "w ";
    }
    CodeBuilder code(interp, "");
    code.Call({"rec", "before"});
    code.Op(INST_POP);
    code.Op(INST_EXPAND_START); // outer
    // The first word of the outer command. It has to survive the move to another segment and the
    // error caught further down.
    code.Push("rec");
    code.Op4(INST_BEGIN_CATCH4, 0);
    int range = code.BeginRange(CATCH_EXCEPTION_RANGE);
    code.Op(INST_EXPAND_START); // inner
    code.Push("count");
    code.Push(big);
    // Three values are on the stack at this point: the outer "rec", "count" and the long list. The
    // depth counts all of them, not just those of the inner command.
    code.Op4(INST_EXPAND_STK_TOP, 3);
    code.Op(INST_INVOKE_EXPANDED);
    // The two words of the inner command become one result.
    RuxAdjustStackDepth(-1, &code.env);
    code.Op(INST_POP);
    // Never invoked, because the error below leaves it open. If its marker were not dropped with
    // the catch, the last invocation would count its words from here and miss the outer "rec".
    code.Op(INST_EXPAND_START); // abandoned by the error
    code.Push("x");
    code.Call({"fail", "inner"});
    code.EndRange(range);
    // The normal way out of the catch is emitted for completeness; the failing command means that
    // it is not taken.
    code.Op(INST_END_CATCH);
    code.Push("not reached");
    int skip = code.Jump(INST_JUMP4);
    code.Target(range, &ExceptionRange::catchOffset);
    // At the handler only the outer "rec" is left on the stack. The builder counts along the
    // straight path, so it has to be told where control arrives by another way.
    code.env.stackDepth = 1;
    // Pushes the caught message, "inner", as the second word of the outer command.
    code.Op(INST_PUSH_RESULT);
    code.Op(INST_END_CATCH);
    code.Land(skip);
    code.Push("tail");
    // Counts from the outer marker and finds rec, inner and tail.
    code.Op(INST_INVOKE_EXPANDED);
    RuxAdjustStackDepth(-2, &code.env);

    ASSERT_EQ(code.Run(), RUX_OK);
    ASSERT_EQ(rec.frames.size(), 3u);
    // The first record was taken before the large expansion and the second after it; different
    // addresses show that the activation really moved. The third equals the second because
    // catching the error does not move it back.
    EXPECT_NE(rec.frames[0], rec.frames[1]); // moved by the expansion
    EXPECT_EQ(rec.frames[1], rec.frames[2]);
    EXPECT_EQ(Result(), "rec inner tail");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec before", "rec inner tail"}));
    // The segment the frame left held nothing else and is gone; the one it
    // moved to is empty again.
    ExecStack *segment = iPtr->execEnv->currentSegment;
    EXPECT_EQ(segment->marker, nullptr);
    // Top standing one below the first word is the mark of an empty segment.
    EXPECT_EQ(segment->top, segment->words - 1);
    EXPECT_EQ(segment->prev, nullptr);
}

// ---------------------------------------------------------- control flow

TEST_F(Loop, ConditionalJumpsReadBooleans) {
    struct Case {
        const char *condition;
        int opcode;
        const char *expected;
    };
    const Case cases[] = {
        {"yes", INST_JUMP_TRUE1, "taken"},  {"0", INST_JUMP_TRUE4, "fell"},
        {"off", INST_JUMP_FALSE1, "taken"}, {"1", INST_JUMP_FALSE4, "fell"},
        {"2", INST_JUMP_TRUE1, "taken"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        CodeBuilder code(interp, "");
        code.Push(c.condition);
        int jump = code.Jump(c.opcode);
        code.Push("fell");
        int end = code.Jump(INST_JUMP1);
        code.Land(jump);
        // The jump arrives with the condition already taken off and nothing pushed, while the
        // builder still counts the "fell" of the other path.
        code.env.stackDepth = 0;
        code.Push("taken");
        code.Land(end);
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), c.expected);
    }
}

TEST_F(Loop, ANonBooleanConditionIsAnError) {
    CodeBuilder code(interp, "if maybe");
    int cmd = code.BeginCommand(0);
    code.Push("maybe");
    // The jump leads to the very next instruction, so both outcomes would go on alike. The error
    // comes from reading the condition, not from where the jump goes.
    int jump = code.Jump(INST_JUMP_TRUE1);
    code.Land(jump);
    code.Push("x");
    code.EndCommand(cmd, 8);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "expected boolean value but got \"maybe\"");
}

TEST_F(Loop, ABackwardJumpLoopsUntilTheConditionFails) {
    CodeBuilder code(interp, "");
    // Remembered as the target of the backward jump further down.
    int top = code.Here();
    code.Call({"tick"});
    int out = code.Jump(INST_JUMP_FALSE1);
    code.Call({"rec", "round"});
    code.Op(INST_POP);
    code.LandAt(code.Jump(INST_JUMP1), top);
    code.Land(out);
    code.Push("done");
    ASSERT_EQ(code.Run(), RUX_OK);
    // "tick" answers 1, 1, 1 and 0, so the body runs three times and the fourth answer leaves the
    // loop.
    EXPECT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(Result(), "done");
}

// Deleting the hash table releases its entries but not the structure it is embedded in, so the
// structure is freed separately, by the counterpart of the Rux_Alloc that made it.
void FreeTestJumpTable(Rux_ClientData clientData) {
    auto *infoPtr = static_cast<JumptableInfo *>(clientData);
    Rux_DeleteHashTable(&infoPtr->hashTable);
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}
// Only the name and the function that frees the data are given; the other two hooks are null.
const AuxDataType kTableType = {"testJumpTable", nullptr, FreeTestJumpTable, nullptr};

TEST_F(Loop, AJumpTableJumpsForKnownKeysAndFallsThroughOtherwise) {
    for (const char *key : {"b", "zz"}) {
        SCOPED_TRACE(key);
        CodeBuilder code(interp, "");
        auto *infoPtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
        Rux_InitHashTable(&infoPtr->hashTable, RUX_STRING_KEYS);
        // From here on the table belongs to the compiled code, and the type above says how to free
        // it. The test keeps the pointer to add an entry but does not free it.
        int aux = RuxCreateAuxData(infoPtr, &kTableType, &code.env);
        code.Push(key);
        // Offsets in the table are relative to the start of the jump instruction, so its position
        // is noted before it is emitted.
        int at = code.Here();
        code.Op4(INST_JUMP_TABLE, aux);
        code.Push("fell");
        int end = code.Jump(INST_JUMP1);
        int isNew;
        // The entry is added after the table was handed over because its offset is known only
        // here, where the code for "b" begins. The key "zz" has no entry, so execution goes on
        // behind the jump and pushes "fell".
        Rux_SetHashValue(Rux_CreateHashEntry(&infoPtr->hashTable, "b", &isNew),
                         static_cast<intptr_t>(code.Here() - at));
        code.env.stackDepth = 0;
        code.Push("matched b");
        code.Land(end);
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), key[0] == 'b' ? "matched b" : "fell");
    }
}

TEST_F(Loop, ReturnCodeBranchSelectsOneOfFiveJumps) {
    // The order of the names is the order of the jumps: codes 1 to 4 take the first four, and
    // another code, here 9, takes the fifth.
    const char *targets[] = {"error", "return", "break", "continue", "other"};
    const struct {
        const char *code;
        const char *expected;
    } cases[] = {{"1", "error"}, {"2", "return"}, {"3", "break"}, {"4", "continue"}, {"9", "other"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        CodeBuilder code(interp, "");
        code.Push(c.code);
        code.Op(INST_RETURN_CODE_BRANCH);
        int jumps[5];
        // The five jumps directly follow the instruction with nothing between them, because it
        // selects one by its position.
        for (int &jump : jumps) {
            jump = code.Jump(INST_JUMP1);
        }
        int ends[5];
        for (int i = 0; i < 5; i++) {
            code.Land(jumps[i]);
            code.env.stackDepth = 0;
            code.Push(targets[i]);
            ends[i] = code.Jump(INST_JUMP1);
        }
        for (int end : ends) {
            code.Land(end);
        }
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), c.expected);
    }
}

TEST_F(LoopDeathTest, ReturnCodeBranchPanicsOnWhatIsNoReturnCode) {
    const std::pair<const char *, const char *> cases[] = {{"x", "TOS not a return code!"},
                                                           {"0", "TOS is RUX_OK!"}};
    // Each death check runs its statement in a child process, so the panic ends the child and the
    // loop can go on with the same interpreter. "x" is not a number at all, and "0" is a number
    // that has no jump of its own.
    for (const auto &[value, message] : cases) {
        CodeBuilder code(interp, "");
        code.Push(value);
        code.Op(INST_RETURN_CODE_BRANCH);
        code.Push("x");
        code.Finish();
        EXPECT_DEATH(code.Run(), std::string("INST_RETURN_CODE_BRANCH: ") + message);
    }
}

// ------------------------------------------------------ catches and loops

// beginCatch4, the body, then the handler listing code and result; the
// normal way out lists 0 and "none".
void EmitCatch(CodeBuilder &code, const std::function<void()> &body) {
    code.Op4(INST_BEGIN_CATCH4, 0);
    int range = code.BeginRange(CATCH_EXCEPTION_RANGE);
    // The depth on entry is kept because the handler starts from it, whatever the body had pushed
    // when it was left.
    int depth = code.env.stackDepth;
    body();
    code.EndRange(range);
    // Drops the one value that the body must leave. A body that cannot end normally still needs a
    // matching push to keep the builder's count right.
    code.Op(INST_POP);
    code.Op(INST_END_CATCH);
    code.Push("0");
    code.Push("none");
    int end = code.Jump(INST_JUMP1);
    code.Target(range, &ExceptionRange::catchOffset);
    code.env.stackDepth = depth;
    // Code and result are pushed before the catch is ended, since ending it resets both.
    code.Op(INST_PUSH_RETURN_CODE);
    code.Op(INST_PUSH_RESULT);
    code.Op(INST_END_CATCH);
    // The two ways meet here with two more values than on entry, a code and a result, which the
    // list instruction makes into one.
    code.Land(end);
    code.Op4(INST_LIST, 2);
}

TEST_F(Loop, ACatchSeesTheCodeAndResultAndEndCatchResetsThem) {
    CodeBuilder code(interp, "");
    EmitCatch(code, [&] {
        // Left on the stack when the error strikes. The catch must cut the stack back to its own
        // depth, or this value would stay beneath the handler's two.
        code.Push("junk");
        code.Call({"fail", "caught"});
        code.Op(INST_POP);
    });
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "1 caught");
    // A caught error must leave no error information behind in the interpreter.
    EXPECT_EQ(iPtr->errorInfo, nullptr);

    CodeBuilder fine(interp, "");
    EmitCatch(fine, [&] { fine.Call({"rec", "ok"}); });
    ASSERT_EQ(fine.Run(), RUX_OK);
    EXPECT_EQ(Result(), "0 none");
}

// A loop range whose body runs "code n"; break jumps to the break target,
// continue to the continue target (or, without one, leaves the activation).
struct LoopCase {
    const char *name;
    const char *code;
    // Whether the range gets a target for continue at all; without one it cannot take the code.
    bool hasContinue;
    int expectedCode;
    const char *expected;
};

// A code the range takes leads to a target, where "below" and the new word form the list. A code
// it does not take ends the activation with that same code and with "bad" as the result: errors
// and returns in any case, and continue when it has no target.
const LoopCase kLoopCases[] = {
    {"break", "3", true, RUX_OK, "below broken"},
    {"continue", "4", true, RUX_OK, "below continued"},
    {"continue without target", "4", false, RUX_CONTINUE, "bad"},
    {"error", "1", true, RUX_ERROR, "bad"},
    {"return", "2", true, RUX_RETURN, "bad"},
};

TEST_F(Loop, LoopRangesTakeBreakAndContinue) {
    for (const LoopCase &c : kLoopCases) {
        SCOPED_TRACE(c.name);
        CodeBuilder code(interp, "");
        // Stands under the loop and must still be there when a break or continue is taken, while
        // the values of the interrupted command are gone.
        code.Push("below");
        int range = code.BeginRange(LOOP_EXCEPTION_RANGE);
        code.Call({"code", c.code, "bad"});
        code.EndRange(range);
        code.Op(INST_POP);
        code.Push("fell");
        int end = code.Jump(INST_JUMP1);
        code.Target(range, &ExceptionRange::breakOffset);
        // Control comes here with only "below" on the stack, as it does at the continue target
        // further down.
        code.env.stackDepth = 1;
        code.Push("broken");
        int end2 = code.Jump(INST_JUMP1);
        code.env.stackDepth = 1;
        if (c.hasContinue) {
            code.Target(range, &ExceptionRange::continueOffset);
        }
        code.Push("continued");
        code.Land(end);
        code.Land(end2);
        code.Op4(INST_LIST, 2);
        ASSERT_EQ(code.Run(), c.expectedCode);
        EXPECT_EQ(Result(), c.expected);
    }
}

TEST_F(Loop, ABreakInsideACatchInsideALoopIsCaught) {
    CodeBuilder code(interp, "");
    int range = code.BeginRange(LOOP_EXCEPTION_RANGE);
    EmitCatch(code, [&] {
        code.Op(INST_BREAK);
        // Not reached, since the break comes first. It gives the builder the one value that
        // EmitCatch pops on the normal way out.
        code.Push("x");
    });
    code.EndRange(range);
    code.Target(range, &ExceptionRange::breakOffset);
    ASSERT_EQ(code.Run(), RUX_OK);
    // The catch is the inner of the two ranges and takes the break, which is code 3 with an empty
    // result. The loop's break target gets nothing to do.
    EXPECT_EQ(Result(), "3 {}");
}

// A break caught by a catch abandons the expansions begun inside the catch,
// so an expansion begun before it still counts its own words.
TEST_F(Loop, ABreakCaughtInsideAnExpansionDropsOnlyTheInnerMarkers) {
    CodeBuilder code(interp, "");
    code.Op(INST_EXPAND_START);
    code.Push("rec");
    EmitCatch(code, [&] {
        code.Op(INST_EXPAND_START);
        code.Push("x");
        code.Call({"code", "3"});
        // On the normal path the next three instructions would replace the command's result and
        // "x" by the one value EmitCatch expects. The break skips them, but the builder's depth
        // count goes through them.
        code.Op(INST_POP);
        code.Op(INST_POP);
        code.Push("y");
    });
    // With the inner marker gone the words are counted from the outer one: "rec" and the list "3
    // {}", two in all. A leftover inner marker would make the invocation start at the wrong word.
    code.Op(INST_INVOKE_EXPANDED);
    RuxAdjustStackDepth(-1, &code.env);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"rec 3 {}"}));
}

TEST_F(Loop, BreakAndContinueOutsideAnyRangeEndTheActivation) {
    for (int opcode : {INST_BREAK, INST_CONTINUE}) {
        CodeBuilder code(interp, "");
        code.Push("x");
        code.Op(opcode);
        EXPECT_EQ(code.Run(), opcode == INST_BREAK ? RUX_BREAK : RUX_CONTINUE);
    }
}

// -------------------------------------------------------------- returns

TEST_F(Loop, ReturnImmAtLevelZeroGoesOn) {
    CodeBuilder code(interp, "");
    code.Push("value");
    code.Push("");
    // The two operands are the code and the level. At level 0 with an ok code there is nothing to
    // return from, so the value stays on the stack and the unit goes on to its end.
    code.Op44(INST_RETURN_IMM, RUX_OK, 0);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "value");
}

TEST_F(Loop, ReturnImmAtLevelOneReturns) {
    CodeBuilder code(interp, "");
    code.Push("value");
    code.Push("");
    code.Op44(INST_RETURN_IMM, RUX_OK, 1);
    code.Push("not reached");
    // At level 1 the activation ends with RUX_RETURN. The code asked for, here RUX_OK, and the
    // level are kept in the interpreter for whoever receives the return.
    ASSERT_EQ(code.Run(), RUX_RETURN);
    EXPECT_EQ(Result(), "value");
    EXPECT_EQ(iPtr->returnCode, RUX_OK);
    EXPECT_EQ(iPtr->returnLevel, 1);
}

// returnImm trusts given error information; syntax always logs its command.
TEST_F(Loop, SyntaxLogsItsCommandEvenWithGivenErrorInformation) {
    for (int opcode : {INST_RETURN_IMM, INST_SYNTAX}) {
        SCOPED_TRACE(opcode);
        CodeBuilder code(interp, "bad {x");
        int cmd = code.BeginCommand(0);
        code.Push("missing close-brace");
        // The options are pushed after the message, so they are on top; returnStk below takes its
        // two values in the opposite order.
        code.Push("-errorinfo given -errorcode {RUX PARSE BRACE}");
        code.Op44(opcode, RUX_ERROR, 0);
        code.EndCommand(cmd, 6);
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), "missing close-brace");
        EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX PARSE BRACE");
        EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"),
                  opcode == INST_SYNTAX ? "given\n    invoked from within\n\"bad {x\"" : "given");
    }
}

TEST_F(Loop, ReturnStkAppliesTheOptions) {
    struct Case {
        const char *options;
        bool inLoop;
        int code;
        const char *result;
    };
    // With "-level 0" the code acts on the spot: inside the loop range a break goes to the target,
    // outside it ends the activation as RUX_BREAK. Without a level the options mean a return,
    // which the range does not take even when the code inside is break. "a" has an odd number of
    // elements and so is no dictionary.
    const Case cases[] = {
        {"-level 0", false, RUX_OK, "value"},
        {"-code break -level 0", true, RUX_OK, "broken"},
        {"-code break -level 0", false, RUX_BREAK, "value"},
        {"-code break", true, RUX_RETURN, "value"},
        {"-code error -level 0 -errorcode {E X}", false, RUX_ERROR, "value"},
        {"a", false, RUX_ERROR, "expected dict but got \"a\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        CodeBuilder code(interp, "");
        int range = c.inLoop ? code.BeginRange(LOOP_EXCEPTION_RANGE) : -1;
        // The options lie beneath the value here.
        code.Push(c.options);
        code.Push("value");
        code.Op(INST_RETURN_STK);
        if (c.inLoop) {
            code.EndRange(range);
            code.Op(INST_POP);
            // The break arrives with an empty stack, which is also what the pop above leaves on
            // the straight path, so the count needs no correction.
            code.Target(range, &ExceptionRange::breakOffset);
            code.Push("broken");
        }
        ASSERT_EQ(code.Run(), c.code);
        EXPECT_EQ(Result(), c.result);
    }
}

// ------------------------------------------------------ errors and logging

TEST_F(Loop, AnUnknownCommandIsLoggedOnceWithItsInnerContext) {
    CodeBuilder code(interp, "rec a\nnosuch 1");
    int first = code.BeginCommand(0);
    code.Call({"rec", "a"});
    code.Op(INST_POP);
    code.EndCommand(first, 5);
    // The second command starts at offset 6, behind the five characters of "rec a" and the
    // newline, and is 8 characters long. That newline is also why the error line is 2.
    int second = code.BeginCommand(6);
    code.Call({"nosuch", "1"});
    code.EndCommand(second, 8);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"nosuch\"");
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"),
              "invalid command name \"nosuch\"\n    while executing\n\"nosuch 1\"");
    // The inner context names the failing instruction with the words it was about to use, and not
    // the source text.
    EXPECT_EQ(Option(RUX_ERROR, "-errorstack"), "INNER {invokeStk1 nosuch 1}");
    EXPECT_EQ(Option(RUX_ERROR, "-errorline"), "2");
    EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX LOOKUP COMMAND nosuch");
}

TEST_F(Loop, AnErrorInANestedCommandNamesTheNestedCommand) {
    CodeBuilder code(interp, "rec [fail x]");
    int outer = code.BeginCommand(0);
    code.Push("rec");
    // The nested command lies within the range of the outer one. Offset 5 is the character after
    // the bracket, and "fail x" is 6 characters long.
    int inner = code.BeginCommand(5);
    code.Call({"fail", "x"});
    code.EndCommand(inner, 6);
    code.Invoke(2);
    code.EndCommand(outer, 12);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    // Both ranges cover the failing instruction; the innermost, which starts last, has to be the
    // one reported.
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"), "x\n    while executing\n\"fail x\"");
    EXPECT_TRUE(rec.calls.empty());
}

// The tail-call instruction in a procedure's frame: the procedure returns at
// once, and the command runs when the frame is popped, once the invocation
// that the frame belongs to has completed.
TEST_F(Loop, ATailCallRunsItsCommandAfterTheFramesInvocation) {
    // The callbacks already queued at this point. Running down to this mark later on executes just
    // what the test added.
    NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
    const int level = iPtr->nestingLevel;
    // Has to come before the frame is pushed: it queues the place at which a tail call made in
    // that frame will be run.
    RuxPushTailcallPoint(interp);
    CallFrame *framePtr;
    // The frame is marked as a procedure's, since the tail-call instruction is refused outside
    // one.
    RuxPushStackFrame(interp, &framePtr, iPtr->globalNamespace, FRAME_IS_PROC);
    CodeBuilder code(interp, "");
    code.Push("rec");
    code.Push("a");
    code.Push("b c");
    code.Op1(INST_TAILCALL, 3);
    code.Push("never");
    ASSERT_EQ(code.Run(), RUX_RETURN);
    EXPECT_TRUE(rec.calls.empty());
    ASSERT_NE(framePtr->pendingTailcall, nullptr);
    // The words are kept as one list, which is why "b c" shows braces here: it is still a single
    // word.
    EXPECT_EQ(Text(static_cast<Rux_Obj *>(framePtr->pendingTailcall->data[0])), "rec a {b c}");

    // Popping the frame moves the pending command on but does not run it; that happens when the
    // callbacks are run below.
    RuxPopStackFrame(interp);
    EXPECT_TRUE(rec.calls.empty());
    ASSERT_EQ(RuxNRRunCallbacks(interp, RUX_OK, rootPtr), RUX_OK);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.frames[0], nullptr); // at the caller's level: no location record left
    EXPECT_EQ(Result(), "rec a b c");
    EXPECT_EQ(iPtr->nestingLevel, level);
}

// A pending tail call gets the procedure's code: any but ok drops it.
TEST_F(Loop, ATailCallAfterAFailedProcedureIsDropped) {
    NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
    RuxPushTailcallPoint(interp);
    CallFrame *framePtr;
    RuxPushStackFrame(interp, &framePtr, iPtr->globalNamespace, FRAME_IS_PROC);
    CodeBuilder code(interp, "");
    code.Push("rec");
    code.Op1(INST_TAILCALL, 1);
    ASSERT_EQ(code.Run(), RUX_RETURN);
    RuxPopStackFrame(interp);
    // Plays the part of the message left by the failed procedure. It must still be the result at
    // the end, which it would not be had "rec" run.
    Rux_SetObjResult(interp, Rux_NewStringObj("failed", -1));
    // The error code is handed to the callbacks as the outcome of the procedure, and it comes out
    // again unchanged.
    ASSERT_EQ(RuxNRRunCallbacks(interp, RUX_ERROR, rootPtr), RUX_ERROR);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(Result(), "failed");
}

// An instruction whose subsystem is not in fails with a message naming it;
// only the object system's method frames reach that now.
// ruxooSelf answers from the call context a method frame carries: its
// first field is the object the method runs on.  Outside a method frame
// the instruction fails as self does.
TEST_F(Loop, SelfNamesTheObjectOfTheRunningMethod) {
    // Value holds a reference, so the name object lives until the end of the test.
    Value name(Rux_NewStringObj("::oo::class", -1));
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, name);
    ASSERT_NE(oPtr, nullptr) << Result();
    RuxOOCallContext context = {oPtr, 0, 2, nullptr};
    for (bool inMethod : {true, false}) {
        CallFrame *framePtr;
        RuxPushStackFrame(interp, &framePtr, testsupport::I(interp)->globalNamespace,
                          inMethod ? (FRAME_IS_PROC | FRAME_IS_METHOD) : FRAME_IS_PROC);
        // The context is attached in both rounds, so the only difference between success and
        // failure is the method flag of the frame.
        framePtr->clientData = &context;
        CodeBuilder code(interp, "");
        code.Op(INST_RUXOO_SELF);
        const int status = code.Run();
        // Popped before the assertions, because a failed ASSERT returns from the test and would
        // leave the frame in place.
        RuxPopStackFrame(interp);
        if (inMethod) {
            ASSERT_EQ(status, RUX_OK);
            EXPECT_EQ(Result(), "::oo::class");
        } else {
            ASSERT_EQ(status, RUX_ERROR);
            EXPECT_EQ(Result(), "self may only be called from inside a method");
            EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX OO CONTEXT_REQUIRED");
            EXPECT_EQ(Option(RUX_ERROR, "-errorstack"), "INNER ruxooSelf");
        }
    }
}

// The questions about an object: its class's name and its namespace's;
// a name that is no object is a plain 0 for ruxooIsObject, which leaves
// nothing of the failed look-up in the interpreter, and an error for the
// other two.
TEST_F(Loop, ObjectQueriesAnswerForObjectsAndFailForOtherNames) {
    Value name(Rux_NewStringObj("oo::object", -1));
    // Looked up for the row about the namespace: its expected name is read from the object itself
    // and not written out here.
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, name);
    ASSERT_NE(oPtr, nullptr) << Result();
    struct Case {
        const char *value;
        int opcode;
        int status;
        std::string result;
    };
    // "foo" names nothing, while "set" is a command but not an object; both must be treated as no
    // object. For the yes-or-no question that is the answer 0, and for the other two it is an
    // error that names the value.
    const Case cases[] = {
        {"oo::object", INST_RUXOO_CLASS, RUX_OK, "::oo::class"},
        {"::oo::class", INST_RUXOO_CLASS, RUX_OK, "::oo::class"},
        {"oo::object", INST_RUXOO_NAMESPACE, RUX_OK, oPtr->namespacePtr->fullName},
        {"oo::object", INST_RUXOO_IS_OBJECT, RUX_OK, "1"},
        {"foo", INST_RUXOO_IS_OBJECT, RUX_OK, "0"},
        {"set", INST_RUXOO_IS_OBJECT, RUX_OK, "0"},
        {"foo", INST_RUXOO_CLASS, RUX_ERROR, "foo does not refer to an object"},
        {"set", INST_RUXOO_NAMESPACE, RUX_ERROR, "set does not refer to an object"},
    };
    for (const Case &c : cases) {
        CodeBuilder code(interp, "");
        code.Push(c.value);
        code.Op(c.opcode);
        ASSERT_EQ(code.Run(), c.status) << c.value << " " << ruxInstructionTable[c.opcode].name;
        EXPECT_EQ(Result(), c.result) << c.value << " " << ruxInstructionTable[c.opcode].name;
        if (c.status == RUX_ERROR) {
            EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), std::string("RUX LOOKUP OBJECT ") + c.value);
        } else {
            // Checked on the successful rows, where it matters most for the answer 0: the failed
            // look-up inside must not leave its error code behind.
            EXPECT_EQ(testsupport::I(interp)->errorCode, nullptr) << c.value;
        }
    }
}

TEST_F(Loop, ExprStkRunsItsValueAsAnExpression) {
    CodeBuilder expr(interp, "");
    // The command in brackets gives 4, which counts as true, and "yes" is a boolean word, so the
    // expression as a whole is 1.
    expr.Push("[set x 4] && {yes}");
    expr.Op(INST_EXPR_STK);
    ASSERT_EQ(expr.Run(), RUX_OK);
    EXPECT_EQ(Result(), "1");

    CodeBuilder broken(interp, "");
    broken.Push("1 +");
    broken.Op(INST_EXPR_STK);
    ASSERT_EQ(broken.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "missing operand at _@_\nin expression \"1 +_@_\"");
}

TEST_F(LoopDeathTest, BrokenCodePanics) {
    CodeBuilder empty(interp, "");
    empty.Finish();
    // A unit that ends without having pushed a result leaves the stack below where it should be.
    // The pattern between the two messages matches newlines as well, since they are printed on
    // separate lines.
    EXPECT_DEATH(empty.Run(), "abnormal return at pc 0: stack top -1 < entry stack top 0(.|\n)*"
                              "end stack top < start stack top");

    CodeBuilder unknown(interp, "");
    unknown.Push("x");
    // Emitted as a raw byte, past the helpers that expect an instruction from the table.
    RuxEmitInt1(200, &unknown.env);
    unknown.Finish();
    EXPECT_DEATH(unknown.Run(), "unrecognized opCode 200");

    CodeBuilder function(interp, "");
    function.Op1(INST_CALL_BUILTIN_FUNC1, 26);
    function.Finish();
    EXPECT_DEATH(function.Run(), "unrecognized builtin function code 26");
}

// ----------------------------------------------- coroutines and tail calls

TEST_F(Loop, CoroutineInstructionsOutsideTheirContexts) {
    CodeBuilder name(interp, "");
    name.Op(INST_CORO_NAME);
    ASSERT_EQ(name.Run(), RUX_OK);
    EXPECT_EQ(Result(), "");

    CodeBuilder yield(interp, "");
    // The value to yield has to be on the stack even though the instruction is refused.
    yield.Push("v");
    yield.Op(INST_YIELD);
    ASSERT_EQ(yield.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "yield can only be called in a coroutine");
    EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX COROUTINE ILLEGAL_YIELD");

    // The base fixture pushes no procedure frame, so there is nothing here that a tail call could
    // take the place of.
    CodeBuilder tail(interp, "");
    tail.Push("rec");
    tail.Op1(INST_TAILCALL, 1);
    ASSERT_EQ(tail.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "tailcall can only be called from a proc or lambda");
    EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX TAILCALL ILLEGAL");
}

// ------------------------------------------------------------- functions

TEST_F(Loop, MathFunctionsAreInvokedByTheirQualifiedNames) {
    // Puts the recording command in the place of two functions, so that the calls show the full
    // names under which the loop looks them up.
    Rux_CreateObjCommand(interp, "::rux::mathfunc::rand", RecCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::rux::mathfunc::hypot", RecCmd, nullptr, nullptr);
    CodeBuilder code(interp, "");
    // The operand is a number for the function; from the expected calls, 22 leads to "rand" and 10
    // to "hypot". The words of the call are built by the loop from that number.
    code.Op1(INST_CALL_BUILTIN_FUNC1, 22);
    code.Push("3");
    code.Push("4");
    code.Op1(INST_CALL_BUILTIN_FUNC1, 10);
    // The second call consumed the two arguments, which the instruction's fixed stack effect
    // leaves out.
    RuxAdjustStackDepth(-2, &code.env);
    code.Push("hypot");
    code.Push("5");
    code.Push("6");
    // Here the name comes from the stack without its namespace, and the count of 3 includes it.
    // The loop adds the qualification, as the error message further down also shows.
    code.Op1(INST_CALL_FUNC1, 3);
    code.Op4(INST_LIST, 3);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"::rux::mathfunc::rand",
                                                   "::rux::mathfunc::hypot 3 4",
                                                   "::rux::mathfunc::hypot 5 6"}));

    CodeBuilder missing(interp, "");
    missing.Push("nosuchf");
    missing.Op1(INST_CALL_FUNC1, 1);
    ASSERT_EQ(missing.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"::rux::mathfunc::nosuchf\"");
}

// --------------------------------------------------------- periodic check

TEST_F(Loop, ThePeriodicCheckRunsOnTheFirstAndEveryLaterSixtyFourthInstruction) {
    const struct {
        int nops;
        int pushes;
        int checks;
    } cases[] = {{0, 0, 1}, {63, 0, 1}, {64, 0, 2}, {130, 0, 3}, {10, 200, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nops);
        CodeBuilder code(interp, "");
        for (int i = 0; i < c.nops; i++) {
            code.Op(INST_NOP);
        }
        for (int i = 0; i < c.pushes; i++) {
            code.Push("p");
        }
        code.Push("x");
        code.Finish();
        iPtr->limits.activeTypes = RUX_LIMIT_TYPE_COMMANDS;
        iPtr->limits.commandGranularity = 1 << 30;
        iPtr->limits.tickCounter = 0;
        ASSERT_EQ(code.Run(), RUX_OK);
        iPtr->limits.activeTypes = 0;
        EXPECT_EQ(iPtr->limits.tickCounter, c.checks);
    }
}

// ---------------------------------------------------- stale commands

// The second command is "compiled inline" as a push of "inline"; once the
// interpreter's compile epoch has moved, it is run from its source instead.
TEST_F(Loop, AStaleCommandIsRunFromItsSource) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        rec.calls.clear();
        // The two first commands have the same length, so the offsets below fit both sources. Only
        // "bump" moves the epoch; "peek" leaves the unit up to date.
        CodeBuilder code(interp, stale ? "bump; rec fresh" : "peek; rec fresh");
        int first = code.BeginCommand(0);
        code.Call({stale ? "bump" : "peek"});
        code.Op(INST_POP);
        code.EndCommand(first, 5);
        int second = code.BeginCommand(6);
        int start = code.Here();
        // The first operand is the length of the command's code, not known yet and so emitted as
        // 0; the second is the number of commands that start here.
        code.Op44(INST_START_COMMAND, 0, 1);
        code.Push("inline");
        // Fills in the length measured from the start of the instruction. The operand lies one
        // byte further on, behind the opcode. With it the loop can step over the inline code after
        // running the command from its source.
        RuxStoreInt4AtPtr(code.Here() - start, code.env.codeStart + start + 1);
        code.EndCommand(second, 9);
        const int commandsBefore = iPtr->commandCount;
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), stale ? "rec fresh" : "inline");
        EXPECT_EQ(rec.calls.size(), stale ? 1u : 0u);
        // The request to compile again must have been used up by the time the run ends, in both
        // cases.
        EXPECT_EQ(code.code()->flags & RUX_BYTECODE_RECOMPILE, 0);
        // The first command and the start instruction give 2. In the stale run "rec" is really
        // invoked as well, which makes 3.
        EXPECT_EQ(iPtr->commandCount - commandsBefore, stale ? 3 : 2);
    }
}

TEST_F(Loop, AStaleCommandThatFailsIsLoggedOnce) {
    CodeBuilder code(interp, "bump; fail stale");
    int first = code.BeginCommand(0);
    code.Call({"bump"});
    code.Op(INST_POP);
    code.EndCommand(first, 5);
    int second = code.BeginCommand(6);
    int start = code.Here();
    code.Op44(INST_START_COMMAND, 0, 1);
    code.Push("inline");
    RuxStoreInt4AtPtr(code.Here() - start, code.env.codeStart + start + 1);
    code.EndCommand(second, 10);
    ASSERT_EQ(code.Run(), RUX_ERROR);
    // The failing command is run from its source within the unit, so two places could log it; the
    // text must appear once, without an "invoked from within" part.
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"), "stale\n    while executing\n\"fail stale\"");
}

// ------------------------------------------------------------------ loads

TEST_F(Loop, StackNamedLoadsReadVariables) {
    Rux_SetVar2(interp, "g", nullptr, "global", 0);
    Rux_SetVar2(interp, "a", "k", "element", 0);
    CodeBuilder code(interp, "");
    code.Push("g");
    code.Op(INST_LOAD_STK);
    code.Push("::g");
    code.Op(INST_LOAD_SCALAR_STK);
    // One word that holds array name and element together; the general load has to take it apart.
    // The array load below gets the same two parts as separate values.
    code.Push("a(k)");
    code.Op(INST_LOAD_STK);
    code.Push("a");
    code.Push("k");
    code.Op(INST_LOAD_ARRAY_STK);
    code.Op4(INST_LIST, 4);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "global global element element");

    CodeBuilder missing(interp, "set nope");
    int cmd = missing.BeginCommand(0);
    missing.Push("nope");
    missing.Op(INST_LOAD_STK);
    // Covers all 8 characters of "set nope".
    missing.EndCommand(cmd, 8);
    ASSERT_EQ(missing.Run(), RUX_ERROR);
    EXPECT_EQ(Result(), "can't read \"nope\": no such variable");
    EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "RUX LOOKUP VARNAME nope");
}

// A procedure-like frame whose compiled locals the test makes: 0 is a
// scalar, 1 links to 0, 2 has no value, 3 is an array with element k.
class Locals : public Loop {
protected:
    void SetUp() override {
        Loop::SetUp();
        // The structure is followed directly by its names, so room for four pointers is added to
        // its size.
        cache = reinterpret_cast<LocalCache *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(LocalCache) + 4 * sizeof(Rux_Obj *))));
        // Popping the frame gives up one reference. The second keeps the cache from being freed
        // there, so that TearDown can release the names and the memory itself.
        cache->refCount = 2; // the frame's and the test's
        cache->nameCount = 4;
        cache->serial = ~0ULL;
        const char *names[] = {"s", "l", "u", "arr"};
        for (int i = 0; i < 4; i++) {
            cache->names[i] = Rux_NewStringObj(names[i], -1);
            Rux_IncrRefCount(cache->names[i]);
        }
        locals = reinterpret_cast<Rux_Var *>(Rux_Alloc(4 * sizeof(Rux_Var)));
        // Zero flags and a null value make a slot an undefined scalar, which is all that slot 2
        // needs. The others are filled in below.
        memset(static_cast<void *>(locals), 0, 4 * sizeof(Rux_Var));
        locals[0].value.objPtr = Rux_NewStringObj("scalar", -1);
        Rux_IncrRefCount(locals[0].value.objPtr);
        // A link holds no value of its own; reading slot 1 must go on to slot 0.
        locals[1].flags = VF_LINK;
        locals[1].value.linkPtr = &locals[0];
        locals[3].flags = VF_ARRAY;
        locals[3].value.tablePtr =
            reinterpret_cast<VarHashTable *>(Rux_Alloc(sizeof(VarHashTable)));
        RuxInitVarHashTable(locals[3].value.tablePtr, nullptr);
        Value key(Rux_NewStringObj("k", -1));
        int isNew;
        // Gives the variable for the new element inside the table. Like the scalar, its value
        // needs a reference of its own for as long as the variable holds it.
        Rux_Var *elemPtr = VarHashCreateVar(locals[3].value.tablePtr, key, &isNew);
        elemPtr->value.objPtr = Rux_NewStringObj("elem", -1);
        Rux_IncrRefCount(elemPtr->value.objPtr);

        // Pushed only when the slots are complete, and given them straight away along with their
        // names, which the error messages for missing locals use.
        RuxPushStackFrame(interp, &framePtr, iPtr->globalNamespace, FRAME_IS_PROC);
        framePtr->compiledLocalCount = 4;
        framePtr->compiledLocals = locals;
        framePtr->localCache = cache;
    }
    void TearDown() override {
        // Comes first, because the frame still points at the slots and the cache freed below. The
        // values in the slots are left to the pop; the test frees just the array that held them.
        RuxPopStackFrame(interp);
        Rux_Free(reinterpret_cast<char *>(locals));
        for (int i = 0; i < 4; i++) {
            Rux_DecrRefCount(cache->names[i]);
        }
        Rux_Free(reinterpret_cast<char *>(cache));
        // Last, because popping the frame above needs a live interpreter.
        Loop::TearDown();
    }

    LocalCache *cache = nullptr;
    Rux_Var *locals = nullptr;
    CallFrame *framePtr = nullptr;
};

TEST_F(Locals, LocalLoadsReadSlotsFollowingLinks) {
    CodeBuilder code(interp, "");
    code.Op1(INST_LOAD_SCALAR1, 0);
    code.Op1(INST_LOAD_SCALAR1, 1);
    code.Op4(INST_LOAD_SCALAR4, 1);
    code.Push("k");
    code.Op1(INST_LOAD_ARRAY1, 3);
    code.Push("k");
    code.Op4(INST_LOAD_ARRAY4, 3);
    code.Op4(INST_LIST, 5);
    ASSERT_EQ(code.Run(), RUX_OK);
    // Slot 0 directly, slot 1 through the link with both operand sizes, then the array element
    // with both.
    EXPECT_EQ(Result(), "scalar scalar scalar elem elem");
}

TEST_F(Locals, LoadsOfMissingLocalsNameThem) {
    const struct {
        int opcode;
        int slot;
        const char *element;
        const char *message;
    } cases[] = {
        {INST_LOAD_SCALAR1, 2, nullptr, "can't read \"u\": no such variable"},
        {INST_LOAD_SCALAR4, 3, nullptr, "can't read \"arr\": variable is array"},
        {INST_LOAD_ARRAY1, 3, "nope", "can't read \"arr(nope)\": no such element in array"},
        {INST_LOAD_ARRAY4, 0, "k", "can't read \"s(k)\": variable isn't array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CodeBuilder code(interp, "");
        if (c.element != nullptr) {
            code.Push(c.element);
        }
        // A length of 2 is the opcode plus a one-byte operand; the other form carries four bytes.
        // The table decides, so a row need not say which it is.
        if (ruxInstructionTable[c.opcode].length == 2) {
            code.Op1(c.opcode, c.slot);
        } else {
            code.Op4(c.opcode, c.slot);
        }
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
    }
}

// A second tail call in the same frame replaces the first, which is
// released (the sanitizer build sees a leak otherwise).
TEST_F(Locals, ASecondTailCallReplacesThePendingOne) {
    // Each round uses a unit of its own, which is gone by the time the pending call is looked at.
    // What is kept in the frame must therefore hold its own references.
    for (const char *word : {"first", "second"}) {
        CodeBuilder code(interp, "");
        code.Push("rec");
        code.Push(word);
        code.Op1(INST_TAILCALL, 2);
        ASSERT_EQ(code.Run(), RUX_RETURN);
    }
    NRCallback *pendingPtr = framePtr->pendingTailcall;
    ASSERT_NE(pendingPtr, nullptr);
    EXPECT_EQ(Text(static_cast<Rux_Obj *>(pendingPtr->data[0])), "rec second");
    // The second slot names the namespace in which the command is to run, here the global one.
    EXPECT_EQ(Text(static_cast<Rux_Obj *>(pendingPtr->data[1])), "::");
    // Empties the frame before TearDown pops it, so no tail call is left to be carried out there.
    RuxDiscardTailcall(interp, framePtr);
    EXPECT_EQ(framePtr->pendingTailcall, nullptr);
    EXPECT_TRUE(rec.calls.empty());
}

// -------------------------------------------------- literal word locations

TEST_F(Loop, DebugFramesRecordTheLiteralWordsOfACommandWhileItRuns) {
    CodeBuilder code(interp, "args a $b");
    // The line information a compiler would have recorded is filled in by hand: one command with
    // three words.
    CommandLineInfo *infoPtr = code.env.lineInfo;
    // Allocated with Rux_Alloc because it becomes part of the unit's line information, which the
    // test does not free.
    infoPtr->commands = reinterpret_cast<CommandWordLines *>(Rux_Alloc(sizeof(CommandWordLines)));
    infoPtr->commandCapacity = 1;
    infoPtr->commandsUsed = 1;
    CommandWordLines &entry = infoPtr->commands[0];
    entry.sourceOffset = 0;
    entry.wordCount = 3;
    entry.lines = reinterpret_cast<int *>(Rux_Alloc(3 * sizeof(int)));
    entry.lines[0] = 1;
    entry.lines[1] = 1;
    // -1 marks a word that is not a literal: in the source the third word is "$b", so it must not
    // be found while the command runs.
    entry.lines[2] = -1;
    entry.continuations = nullptr;
    int cmd = code.BeginCommand(0);
    code.Push("args");
    code.Push("a");
    code.Push("b");
    int isNew;
    const int invokeAt = code.Here();
    // The key is the offset of the invocation, by which the loop recognises that this instruction
    // has literal words to register.
    Rux_CreateHashEntry(&infoPtr->literalArgs,
                        reinterpret_cast<void *>(static_cast<intptr_t>(invokeAt)), &isNew);
    code.Invoke(3);
    code.EndCommand(cmd, 9);
    // The words are registered only with this flag set, and it is taken back as soon as the run is
    // over.
    iPtr->flags |= INTERP_DEBUG_FRAME;
    ASSERT_EQ(code.Run(), RUX_OK);
    iPtr->flags &= ~INTERP_DEBUG_FRAME;
    // Only "a" is reported, by both routes and as word 1. The entry for "b" would have been "b@2",
    // and its absence shows that the -1 was respected.
    EXPECT_EQ(rec.literalArgs, (std::vector<std::string>{
                                   "a@1", "found 1 at pc " + std::to_string(invokeAt)}));
    // The words are registered for the duration of the command alone; an entry left over would
    // point at a value that may no longer exist.
    EXPECT_EQ(iPtr->literalArgsBC->numEntries, 0);
}

// ------------------------------------------- compiled scripts and their reuse

ByteCode *CodeOf(Rux_Obj *objPtr) {
    // The internal representation means something only together with its type, so the type is
    // tested before the pointer is read. Null means that the value holds no bytecode.
    return objPtr->typePtr == &ruxByteCodeType
               ? static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1)
               : nullptr;
}

TEST_F(Loop, ACompiledScriptIsReusedUntilItsContextChanges) {
    Value script(Rux_NewStringObj("rec a", -1));
    ByteCode *first = RuxCompileObj(interp, script, nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CodeOf(script), first);
    EXPECT_EQ(RuxCompileObj(interp, script, nullptr, 0), first);

    iPtr->compileEpoch++;
    ByteCode *second = RuxCompileObj(interp, script, nullptr, 0);
    // The new unit is recognised by its epoch. Its address would prove nothing, since the old unit
    // may have been freed and its memory used again.
    EXPECT_EQ(second->compileEpoch, iPtr->compileEpoch);
    EXPECT_EQ(CodeOf(script), second);

    // Another namespace as the variable frame's namespace.
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "other", nullptr, nullptr);
    Namespace *savedNs = iPtr->variableFrame->namespacePtr;
    // Swaps the namespace in the frame itself, which makes the same script text mean something
    // else; the saved one is put back below before the interpreter is deleted.
    iPtr->variableFrame->namespacePtr = reinterpret_cast<Namespace *>(nsPtr);
    ByteCode *third = RuxCompileObj(interp, script, nullptr, 0);
    EXPECT_EQ(third->namespacePtr, reinterpret_cast<Namespace *>(nsPtr));
    iPtr->variableFrame->namespacePtr = savedNs;
}

TEST_F(Loop, PrecompiledCodeAdoptsANewEpochInsteadOfBeingRecompiled) {
    Value script(Rux_NewStringObj("rec a", -1));
    ByteCode *codePtr = RuxCompileObj(interp, script, nullptr, 0);
    // Set by hand on code that was compiled here, to get the treatment of code that has no source
    // to recompile from.
    codePtr->flags |= RUX_BYTECODE_PRECOMPILED;
    iPtr->compileEpoch += 5;
    // The same unit comes back although its epoch was five behind; the unit's epoch is brought up
    // to date instead.
    EXPECT_EQ(RuxCompileObj(interp, script, nullptr, 0), codePtr);
    EXPECT_EQ(codePtr->compileEpoch, iPtr->compileEpoch);
    // Taken off again before the value is released, so that the unit is let go as the ordinary
    // code it is.
    codePtr->flags &= ~RUX_BYTECODE_PRECOMPILED;
}

TEST_F(LoopDeathTest, PrecompiledCodeOfAnotherInterpreterPanics) {
    Value script(Rux_NewStringObj("rec a", -1));
    ByteCode *codePtr = RuxCompileObj(interp, script, nullptr, 0);
    codePtr->flags |= RUX_BYTECODE_PRECOMPILED;
    Rux_Interp *other = Rux_CreateInterp();
    // The panic happens in the child process, so here the second interpreter is still intact and
    // is deleted in the normal way.
    EXPECT_DEATH(RuxCompileObj(other, script, nullptr, 0),
                 "Rux_EvalObj: compiled script jumped interps");
    Rux_DeleteInterp(other);
    codePtr->flags &= ~RUX_BYTECODE_PRECOMPILED;
}

// ---------------------------------------------- scripts evaluated as bytecode

TEST_F(Loop, ScriptValuesRunAsBytecodeUnlessEvaluatedDirectly) {
    Value script(Rux_NewStringObj("rec a; rec b", -1));
    ASSERT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_OK);
    EXPECT_EQ(Result(), "rec b");
    // The evaluation stored the compiled unit in the script value, where a later evaluation can
    // find it.
    EXPECT_NE(CodeOf(script), nullptr);
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(static_cast<const CommandFrame *>(rec.frames[1])->kind, LOCATION_BYTECODE);

    Value direct(Rux_NewStringObj("rec c", -1));
    ASSERT_EQ(Rux_EvalObjEx(interp, direct, RUX_EVAL_DIRECT), RUX_OK);
    // Evaluated straight from the text: the value has not been turned into bytecode, and the
    // location record is of the other kind.
    EXPECT_EQ(CodeOf(direct), nullptr);
    EXPECT_EQ(static_cast<const CommandFrame *>(rec.frames[2])->kind, LOCATION_EVAL);
    EXPECT_EQ(iPtr->execEnv->pendingCallbacks, nullptr);
}

TEST_F(Loop, AtTheOutermostLevelExceptionalCodesBecomeErrors) {
    // Break, continue and unknown codes become errors with a message of their own, which replaces
    // the result: "code 7 x" loses its x. A return becomes ok and keeps its result. With
    // exceptions allowed the break comes through untouched. A null in the last column means that
    // the error information is not looked at.
    const struct {
        const char *script;
        bool allow;
        int code;
        const char *result;
        const char *info;
    } cases[] = {
        {"code 3", false, RUX_ERROR, "invoked \"break\" outside of a loop",
         "invoked \"break\" outside of a loop\n    while executing\n\"code 3\""},
        {"code 4", false, RUX_ERROR, "invoked \"continue\" outside of a loop", nullptr},
        {"code 7 x", false, RUX_ERROR, "command returned bad code: 7", nullptr},
        {"code 3 x", true, RUX_BREAK, "x", nullptr},
        {"code 2 r", false, RUX_OK, "r", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Value script(Rux_NewStringObj(c.script, -1));
        if (c.allow) {
            // Asked for before the evaluation it applies to. The flags must be clear again
            // afterwards, so the permission does not reach the next row.
            Rux_AllowExceptions(interp);
        }
        EXPECT_EQ(Rux_EvalObjEx(interp, script, 0), c.code);
        EXPECT_EQ(Result(), c.result);
        if (c.info != nullptr) {
            EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"), c.info);
        }
        EXPECT_EQ(iPtr->evalFlags, 0);
    }
}

int LevelCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Reports the depth of the frame in which variables are looked up: 0 is the root frame and 1
    // the procedure frame pushed by the fixture.
    Rux_SetObjResult(interp, Rux_NewIntObj(reinterpret_cast<Interp *>(interp)->variableFrame->level));
    return RUX_OK;
}

TEST_F(Locals, AGlobalEvaluationRunsInTheRootFrameAndComesBack) {
    Rux_CreateObjCommand(interp, "level", LevelCmd, nullptr, nullptr);
    Value script(Rux_NewStringObj("level", -1));
    ASSERT_EQ(Rux_EvalObjEx(interp, script, RUX_EVAL_GLOBAL), RUX_OK);
    EXPECT_EQ(Result(), "0");
    // The frame that was current before must be current again, or later variable access in the
    // procedure would go to the globals.
    EXPECT_EQ(iPtr->variableFrame, framePtr);
    // The same script value without the flag sees the procedure frame, so the 0 above came from
    // the flag and not from the script.
    ASSERT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_OK);
    EXPECT_EQ(Result(), "1");
}

} // namespace
