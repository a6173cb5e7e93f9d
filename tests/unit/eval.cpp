// eval.cpp - the evaluation engine and the string evaluator: invocation
// through the callback trampoline, unknown commands, the nesting limit,
// level-0 result codes, interpreter deletion during evaluation, word
// substitution and expansion, and the location records of commands.
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Reads the field straight from the internal record, so asking for the code leaves the
// interpreter's result as it was. A null field becomes a marker string, which lets callers compare
// strings without a null check of their own.
std::string ErrorCode(Rux_Interp *interp) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    return iPtr->errorCode != nullptr ? Text(iPtr->errorCode) : std::string("<none>");
}

// A command whose result code is its client data and whose result is "r".
int CodeCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_SetObjResult(interp, Rux_NewStringObj("r", -1));
    // AddCodeCommand widened the int to intptr_t before making it a pointer, and the same steps
    // are undone here, so 7 registered comes back as 7. Nothing is allocated, which is why those
    // commands need no delete procedure.
    return static_cast<int>(reinterpret_cast<intptr_t>(clientData));
}

// Returns its words after the first, each in angle brackets.
int WordsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string out;
    for (int i = 1; i < objc; i++) {
        // The brackets make word boundaries visible in the result: the words a and "b c" give
        // <a><b c>, and an empty word would still show as <>. Nested calls nest their brackets,
        // which lets a test read the evaluation depth from the result.
        out += "<" + Text(objv[i]) + ">";
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(out.c_str(), static_cast<int>(out.size())));
    return RUX_OK;
}

// Gives each test a fresh interpreter holding one command that shows its words and three that
// return exceptional codes. interp and iPtr are two views of one record, so they become stale
// together; a test that deletes the interpreter itself must set interp to null afterwards.
class Eval : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        Rux_CreateObjCommand(interp, "words", WordsCmd, nullptr, nullptr);
        AddCodeCommand("brk", RUX_BREAK);
        AddCodeCommand("cont", RUX_CONTINUE);
        AddCodeCommand("odd", 7);
    }
    void TearDown() override {
        // EvaluatingInADeletedInterpreterFails leaves interp null because it has already deleted
        // it; without this check the interpreter would be deleted twice.
        if (interp != nullptr) {
            Rux_DeleteInterp(interp);
        }
    }

    void AddCodeCommand(const char *name, int code) {
        Rux_CreateObjCommand(interp, name, CodeCmd,
                             reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(code)),
                             nullptr);
    }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    // Runs the words as one command without any parsing, so a word may hold spaces or brackets and
    // still arrive whole: {"no such", "x"} is a command called "no such" with one argument.
    int EvalWords(std::vector<std::string> words, int flags = 0) {
        std::vector<Rux_Obj *> objv;
        for (const std::string &w : words) {
            Rux_Obj *objPtr = Rux_NewStringObj(w.data(), static_cast<int>(w.size()));
            // New objects get a reference of the helper's own here, so they stay valid for the
            // whole call whatever the command does with them. The matching release after the call
            // frees those nobody else kept.
            Rux_IncrRefCount(objPtr);
            objv.push_back(objPtr);
        }
        int code = Rux_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), flags);
        for (Rux_Obj *objPtr : objv) {
            Rux_DecrRefCount(objPtr);
        }
        return code;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

// ----------------------------------------------- the trampoline, nesting

struct Chain {
    // Carries the request into RunChain and the outcome back. It needs no lock, because the
    // creating thread touches it only before the thread starts and after the join. A limit of 0
    // leaves the interpreter's default in place, and code stays -1 if the thread never ran.
    Rux_Interp *interp = nullptr;
    int limit = 0;
    int depth = 0;
    int code = -1;
    std::string result;
    std::string errorCode;
};

int FreeWords(Rux_ClientData data[], Rux_Interp *, int result) {
    // data[0] is the two-word array that DeepNRCmd allocated. The references are dropped before
    // the array that holds the pointers is freed, and the incoming result is handed on unchanged
    // so that the code of the innermost command reaches the caller.
    auto **words = static_cast<Rux_Obj **>(data[0]);
    Rux_DecrRefCount(words[0]);
    Rux_DecrRefCount(words[1]);
    Rux_Free(reinterpret_cast<char *>(words));
    return result;
}

// "deep n": queues "deep n-1" through the engine instead of calling it.
int DeepNRCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    int n;
    if (Rux_GetIntFromObj(interp, objv[1], &n) != RUX_OK) {
        return RUX_ERROR;
    }
    // The chain ends here. Starting from "deep 2", the procedure queues "deep 1", which queues
    // "deep 0", which sets "bottom"; then the two FreeWords callbacks run, the one queued last
    // going first.
    if (n == 0) {
        Rux_SetObjResult(interp, Rux_NewStringObj("bottom", -1));
        return RUX_OK;
    }
    // The array lives on the heap because this procedure returns before the queued command runs; a
    // local array would be gone by then.
    auto **words = reinterpret_cast<Rux_Obj **>(Rux_Alloc(2 * sizeof(Rux_Obj *)));
    words[0] = objv[0];
    words[1] = Rux_NewIntObj(n - 1);
    // words[0] is borrowed from this command's own arguments and words[1] is new. Each takes a
    // reference here that FreeWords gives back, so the borrowed name also survives when the caller
    // releases its words.
    Rux_IncrRefCount(words[0]);
    Rux_IncrRefCount(words[1]);
    // Runs once the queued invocation is complete, so the words outlive it.
    Rux_NRAddCallback(interp, FreeWords, words, nullptr, nullptr, nullptr);
    // This has to follow the queueing of FreeWords. Callbacks run last in, first out, so the
    // invocation queued here runs first and the release afterwards; in the other order the words
    // would be freed before the command could read them.
    return Rux_NREvalObjv(interp, 2, words, 0);
}

// Thread body: creates, uses and deletes the interpreter within one thread. Only plain strings and
// an int leave through the Chain, so nothing that belongs to the interpreter is used after it is
// gone.
void *RunChain(Rux_ClientData clientData) {
    auto *chain = static_cast<Chain *>(clientData);
    Rux_Interp *interp = Rux_CreateInterp();
    if (chain->limit > 0) {
        Rux_SetRecursionLimit(interp, chain->limit);
    }
    Rux_NRCreateCommand(interp, "deep", nullptr, DeepNRCmd, nullptr, nullptr);
    Rux_Obj *words[2] = {Rux_NewStringObj("deep", -1), Rux_NewIntObj(chain->depth)};
    Rux_IncrRefCount(words[0]);
    Rux_IncrRefCount(words[1]);
    chain->code = Rux_EvalObjv(interp, 2, words, 0);
    // The result and error code are copied into strings now, because the objects behind them
    // belong to the interpreter deleted a few lines below.
    chain->result = Text(Rux_GetObjResult(interp));
    chain->errorCode = ErrorCode(interp);
    Rux_DecrRefCount(words[0]);
    Rux_DecrRefCount(words[1]);
    Rux_DeleteInterp(interp);
    Rux_FinalizeThread();
    return nullptr;
}

// Runs the chain on a thread with a stack of 1 << 20 = 1048576 bytes. The thread writes into the
// local variable chain, so the join must come before the return. The creation check is an EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
Chain RunChainOnSmallStack(int depth, int limit) {
    Chain chain;
    chain.depth = depth;
    chain.limit = limit;
    Rux_ThreadId id;
    EXPECT_EQ(Rux_CreateThread(&id, RunChain, &chain, 1 << 20, RUX_THREAD_JOINABLE), RUX_OK);
    int status;
    Rux_JoinThread(id, &status);
    return chain;
}

TEST(EvalEngine, ChainOfAHundredThousandQueuedCommandsRunsOnAOneMegabyteStack) {
    // One megabyte shared by 100000 levels is about 10 bytes a level, less than a C call frame
    // takes, so success shows that a queued command keeps no frame on the stack. The limit of
    // 200000 keeps the nesting check out of the way.
    Chain chain = RunChainOnSmallStack(100000, 200000);
    EXPECT_EQ(chain.code, RUX_OK);
    EXPECT_EQ(chain.result, "bottom");
}

TEST(EvalEngine, ChainPastTheDefaultLimitFailsWithTheNestingError) {
    // With the limit left at its default of 1000, the chain is refused: queued commands count as
    // nested although they use no C stack for each level.
    Chain chain = RunChainOnSmallStack(100000, 0);
    EXPECT_EQ(chain.code, RUX_ERROR);
    EXPECT_EQ(chain.result, "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(chain.errorCode, "RUX LIMIT STACK");
}

TEST_F(Eval, RecursionLimitKeepsThePreviousValueForNonPositiveDepths) {
    // The call returns the limit that was in force before it, so 1000 is the default. Passing 0 or
    // -3 changes nothing and serves as a way to read the current value, here 50.
    EXPECT_EQ(Rux_SetRecursionLimit(interp, 50), 1000);
    EXPECT_EQ(Rux_SetRecursionLimit(interp, 0), 50);
    EXPECT_EQ(Rux_SetRecursionLimit(interp, -3), 50);
    EXPECT_EQ(iPtr->nestingLimit, 50);
}

// Unlike DeepNRCmd, this recurses through Rux_Eval on the C stack itself, so here the limit has to
// stop the recursion before the stack runs out.
int RecurseCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    return Rux_Eval(interp, "recurse");
}

TEST_F(Eval, RecursiveEvaluationStopsAtTheNestingLimit) {
    Rux_CreateObjCommand(interp, "recurse", RecurseCmd, nullptr, nullptr);
    EXPECT_EQ(Rux_Eval(interp, "recurse"), RUX_ERROR);
    EXPECT_EQ(Result(), "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(ErrorCode(interp), "RUX LIMIT STACK");
    // Each level that was entered has to be left again on the error path too. A level left counted
    // would make later evaluations in this interpreter hit the limit too early.
    EXPECT_EQ(iPtr->nestingLevel, 0);
}

TEST_F(Eval, DeeplyNestedBracketsFailWithTheNestingErrorNotACrash) {
    // nested(2) builds "words [words [words x]]": one outer command and depth bracketed ones, with
    // x in the innermost.
    auto nested = [](int depth) {
        std::string script = "words ";
        for (int i = 0; i < depth; i++) {
            script += "[words ";
        }
        return script + "x" + std::string(depth, ']');
    };
    // 1001 lies just past the default limit of 1000, while 200000 is deep enough to threaten the C
    // stack if nesting were followed without a check. The depths share one interpreter, so each
    // failure must also leave it fit for the next evaluation.
    for (int depth : {1001, 5000, 200000}) {
        std::string script = nested(depth);
        EXPECT_EQ(Rux_Eval(interp, script.c_str()), RUX_ERROR) << depth;
        EXPECT_EQ(Result(), "too many nested evaluations (infinite loop?)") << depth;
        EXPECT_EQ(ErrorCode(interp), "RUX LIMIT STACK") << depth;
    }
    // Within the limit the same shape evaluates.
    for (int depth : {100, 990}) {
        EXPECT_EQ(Rux_Eval(interp, nested(depth).c_str()), RUX_OK) << depth;
        // The outer command adds its own pair of brackets to those of the nested ones, hence depth
        // + 1: a depth of 100 gives 101 on either side of the x.
        EXPECT_EQ(Result(), std::string(depth + 1, '<') + "x" + std::string(depth + 1, '>'));
    }
}

TEST_F(Eval, DeeplyNestedArrayIndicesFailWithTheNestingError) {
    // Builds $a($a(...x...)) with 100000 levels of index. No array a exists, so getting the
    // nesting error rather than a complaint about the variable shows that the depth is refused
    // first.
    std::string script = "words ";
    for (int i = 0; i < 100000; i++) {
        script += "$a(";
    }
    script += "x" + std::string(100000, ')');
    EXPECT_EQ(Rux_Eval(interp, script.c_str()), RUX_ERROR);
    EXPECT_EQ(Result(), "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(ErrorCode(interp), "RUX LIMIT STACK");
}

// ------------------------------------------------------ level-0 codes

TEST_F(Eval, ExceptionalCodesAtTheOutermostLevelBecomeErrors) {
    struct Case {
        const char *command;
        const char *message;
        const char *errorCode;
    };
    const Case cases[] = {
        {"brk", "invoked \"break\" outside of a loop", "RUX UNEXPECTED_RESULT_CODE 3"},
        {"cont", "invoked \"continue\" outside of a loop", "RUX UNEXPECTED_RESULT_CODE 4"},
        {"odd", "command returned bad code: 7", "RUX UNEXPECTED_RESULT_CODE 7"},
    };
    for (const Case &c : cases) {
        // Every row goes through both entry points, once as ready-made words and once as a script,
        // since each must turn the code into an error at the outermost level. The "r" that CodeCmd
        // set is replaced by the message.
        EXPECT_EQ(EvalWords({c.command}), RUX_ERROR) << c.command;
        EXPECT_EQ(Result(), c.message) << c.command;
        EXPECT_EQ(ErrorCode(interp), c.errorCode) << c.command;
        EXPECT_EQ(Text(iPtr->errorInfo),
                  std::string(c.message) + "\n    while executing\n\"" + c.command + "\"");

        EXPECT_EQ(Rux_Eval(interp, c.command), RUX_ERROR) << c.command;
        EXPECT_EQ(Result(), c.message) << c.command;
        EXPECT_EQ(ErrorCode(interp), c.errorCode) << c.command;
    }
}

TEST_F(Eval, AllowExceptionsLetsTheNextEvaluationReturnItsCode) {
    // The permission lasts for one outermost evaluation: the first brk returns its own code and
    // the second is turned into an error again.
    Rux_AllowExceptions(interp);
    EXPECT_EQ(EvalWords({"brk"}), RUX_BREAK);
    EXPECT_EQ(EvalWords({"brk"}), RUX_ERROR);
    Rux_AllowExceptions(interp);
    // The whole script counts as one evaluation, so "words a" does not use up the permission. The
    // code from cont then ends the script, and "words b" does not run.
    EXPECT_EQ(Rux_Eval(interp, "words a; cont; words b"), RUX_CONTINUE);
    EXPECT_EQ(Rux_Eval(interp, "cont"), RUX_ERROR);
}

TEST_F(Eval, BreakInsideANestedEvaluationPassesThrough) {
    // The bracketed brk is not at the outermost level, so its code is left alone there. It stops
    // the enclosing command from running and becomes an error only when it reaches the outermost
    // evaluation.
    EXPECT_EQ(Rux_Eval(interp, "words [brk]"), RUX_ERROR);
    EXPECT_EQ(Result(), "invoked \"break\" outside of a loop");
}

// ------------------------------------------------------- unknown commands

TEST_F(Eval, UnknownCommandWithoutHandlerFailsNamingTheWordAsGiven) {
    EXPECT_EQ(Rux_Eval(interp, "nosuch a b"), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"nosuch\"");
    EXPECT_EQ(ErrorCode(interp), "RUX LOOKUP COMMAND nosuch");
    EXPECT_EQ(Text(iPtr->errorInfo),
              "invalid command name \"nosuch\"\n    while executing\n\"nosuch a b\"");
    // The first miss installs the default handler name.
    ASSERT_NE(iPtr->globalNamespace->unknownHandler, nullptr);
    EXPECT_EQ(Text(iPtr->globalNamespace->unknownHandler), "::unknown");

    // Given as a ready-made word, "no such" stays one word with a space in it. The message quotes
    // it as it is, while the error code is a list and therefore needs braces around that element.
    EXPECT_EQ(EvalWords({"no such", "x"}), RUX_ERROR);
    EXPECT_EQ(Result(), "invalid command name \"no such\"");
    EXPECT_EQ(ErrorCode(interp), "RUX LOOKUP COMMAND {no such}");
}

int UnknownCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    std::string out;
    for (int i = 0; i < objc; i++) {
        // Every word is kept, including the command name, so the test sees exactly which words
        // come from the handler and which from the failed command. A word containing "fail"
        // selects the error return.
        out += (i ? "|" : "") + Text(objv[i]);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(out.c_str(), -1));
    return out.find("fail") != std::string::npos ? RUX_ERROR : RUX_OK;
}

TEST_F(Eval, UnknownHandlerGetsItsWordsThenTheWordsAsGiven) {
    Rux_CreateObjCommand(interp, "::unknown", UnknownCmd, nullptr, nullptr);
    EXPECT_EQ(Rux_Eval(interp, "nosuch a {b c}"), RUX_OK);
    EXPECT_EQ(Result(), "::unknown|nosuch|a|b c");
    EXPECT_EQ(iPtr->nestingLevel, 0);

    // Its code is the invocation's, and the failing command is the one typed.
    EXPECT_EQ(Rux_Eval(interp, "nosuch fail"), RUX_ERROR);
    EXPECT_EQ(Result(), "::unknown|nosuch|fail");
    EXPECT_EQ(Text(iPtr->errorInfo), "::unknown|nosuch|fail\n    while executing\n\"nosuch fail\"");

    Rux_SetObjResult(interp, Rux_NewStringObj("", 0));
    // The namespace field owns one reference to the handler, so the old value is released before
    // it is overwritten and the new one is retained. The handler is a list: "::unknown pre {x y}"
    // supplies three words, to which gone and 1 are appended, making five.
    Rux_DecrRefCount(iPtr->globalNamespace->unknownHandler);
    iPtr->globalNamespace->unknownHandler = Rux_NewStringObj("::unknown pre {x y}", -1);
    Rux_IncrRefCount(iPtr->globalNamespace->unknownHandler);
    EXPECT_EQ(EvalWords({"gone", "1"}), RUX_OK);
    EXPECT_EQ(Result(), "::unknown|pre|x y|gone|1");
}

// -------------------------------------------------- deleted interpreters

int deletedCalls;
void CountDeletion(Rux_ClientData, Rux_Interp *) { deletedCalls++; }

// Records how many deletion callbacks had run by the time Rux_DeleteInterp returned. The test
// expects 0, meaning that they wait until the evaluation in progress has finished.
int SuicideCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_DeleteInterp(interp);
    // Marked, not freed: the evaluation still holds the record.
    *static_cast<int *>(clientData) = deletedCalls;
    Rux_SetObjResult(interp, Rux_NewStringObj("still here", -1));
    return RUX_OK;
}

TEST_F(Eval, DeletingTheInterpreterInsideAnEvaluationFreesItWhenTheEvaluationReturns) {
    // Takes the word route and the script route in turn, because either may be the evaluation that
    // has to finish the deletion. Each pass uses an interpreter of its own, so the fixture's one
    // is not involved.
    for (int viaObjv : {0, 1}) {
        Rux_Interp *victim = Rux_CreateInterp();
        deletedCalls = 0;
        // Starts at -1 so that a command that never ran cannot be mistaken for one that saw 0
        // callbacks.
        int callsInside = -1;
        Rux_CallWhenDeleted(victim, CountDeletion, nullptr);
        Rux_CreateObjCommand(victim, "suicide", SuicideCmd, &callsInside, nullptr);
        if (viaObjv) {
            Rux_Obj *word = Rux_NewStringObj("suicide", -1);
            Rux_IncrRefCount(word);
            EXPECT_EQ(Rux_EvalObjv(victim, 1, &word, 0), RUX_OK);
            Rux_DecrRefCount(word);
        } else {
            // The first suicide succeeds, but the interpreter is now marked as deleted, so the
            // second command is refused and the script fails. The victim is gone once this call
            // returns, which is why its result is not read.
            EXPECT_EQ(Rux_Eval(victim, "suicide; suicide"), RUX_ERROR);
        }
        EXPECT_EQ(callsInside, 0);
        EXPECT_EQ(deletedCalls, 1);
    }
}

TEST_F(Eval, EvaluatingInADeletedInterpreterFails) {
    // This hold keeps the record alive past the deletion, so the result and error code can still
    // be read below. Rux_Release ends it, and interp is then set to null for TearDown.
    Rux_Preserve(interp);
    Rux_DeleteInterp(interp);
    const std::string message = "attempt to call eval in deleted interpreter";
    EXPECT_EQ(Rux_Eval(interp, "words a"), RUX_ERROR);
    EXPECT_EQ(Result(), message);
    EXPECT_EQ(ErrorCode(interp), "RUX IDELETE {" + message + "}");
    EXPECT_EQ(EvalWords({"words", "a"}), RUX_ERROR);
    EXPECT_EQ(Result(), message);
    Rux_Obj *script = Rux_NewStringObj("words b", -1);
    Rux_IncrRefCount(script);
    EXPECT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_ERROR);
    Rux_DecrRefCount(script);
    // A script nobody holds is the evaluation's to free, refused or not (the
    // sanitizer build sees it leak otherwise).
    EXPECT_EQ(Rux_EvalObjEx(interp, Rux_NewStringObj("words c", -1), 0), RUX_ERROR);
    Rux_Release(interp);
    interp = nullptr;
}

TEST_F(Eval, GlobalEvaluationUsesTheRootFrame) {
    // The frame record is a local variable of the test, so it has to be popped before the test
    // returns. "local" is created in it and disappears with the pop.
    Rux_CallFrame frame;
    ASSERT_EQ(Rux_PushCallFrame(interp, &frame, nullptr, 1), RUX_OK);
    EXPECT_EQ(Rux_Eval(interp, "set local 1"), RUX_OK);
    EXPECT_EQ(Rux_GlobalEval(interp, "set g1 1"), RUX_OK);
    EXPECT_EQ(Rux_EvalEx(interp, "set g2 2", -1, RUX_EVAL_GLOBAL), RUX_OK);
    EXPECT_EQ(EvalWords({"set", "g3", "3"}, RUX_EVAL_GLOBAL), RUX_OK);
    EXPECT_EQ(iPtr->variableFrame, iPtr->currentFrame);
    EXPECT_EQ(Rux_GetVar(interp, "local", 0), std::string("1"));
    // g1 cannot be seen while the frame is pushed, which shows that the global evaluation wrote it
    // to the root frame. The check before it shows that the current frame was put back afterwards.
    EXPECT_EQ(Rux_GetVar(interp, "g1", 0), nullptr);
    Rux_PopCallFrame(interp);
    EXPECT_EQ(Rux_GetVar(interp, "local", 0), nullptr);
    for (const char *name : {"g1", "g2", "g3"}) {
        EXPECT_NE(Rux_GetVar(interp, name, 0), nullptr) << name;
    }
}

// ---------------------------------------------------------- callbacks

std::vector<std::string> order;

int LogCallback(Rux_ClientData data[], Rux_Interp *, int result) {
    order.push_back(static_cast<const char *>(data[0]));
    return result;
}

int QueueingCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_NRAddCallback(interp, LogCallback, const_cast<char *>("first queued"), nullptr, nullptr,
                      nullptr);
    Rux_NRAddCallback(interp, LogCallback, const_cast<char *>("last queued"), nullptr, nullptr,
                      nullptr);
    // Logged after both callbacks were queued, yet expected first in the order: queued callbacks
    // do not start until the procedure has returned.
    order.push_back("procedure");
    return RUX_OK;
}

TEST_F(Eval, CallbacksQueuedByACommandRunAfterItLastInFirstOut) {
    order.clear();
    Rux_NRCreateCommand(interp, "queue", nullptr, QueueingCmd, nullptr, nullptr);
    EXPECT_EQ(Rux_Eval(interp, "queue; words"), RUX_OK);
    EXPECT_EQ(order, (std::vector<std::string>{"procedure", "last queued", "first queued"}));

    // Called directly, a non-recursive procedure still completes its queue.
    order.clear();
    // No evaluation surrounds this call, so Rux_NRCallObjProc itself has to run the two callbacks
    // before it returns. The check on pendingCallbacks shows that none is left for a later
    // evaluation to pick up.
    EXPECT_EQ(Rux_NRCallObjProc(interp, QueueingCmd, nullptr, 0, nullptr), RUX_OK);
    EXPECT_EQ(order, (std::vector<std::string>{"procedure", "last queued", "first queued"}));
    EXPECT_EQ(iPtr->execEnv->pendingCallbacks, nullptr);
}

TEST_F(Eval, AddingACallbackWithoutAProcedurePanics) {
    EXPECT_DEATH(Rux_NRAddCallback(interp, nullptr, nullptr, nullptr, nullptr, nullptr),
                 "Adding a callback without an objProc\\?!");
}

// ---------------------------------------------------------- substitution

TEST_F(Eval, WordsAreSubstitutedAndExpanded) {
    // Each result is that of the script's last command. Expanding an empty list adds no word at
    // all, so "words {*}{} x {*}{}" gives <x>, whereas a bracketed result is inserted as a single
    // word unless it is expanded. The empty script comes last and must clear the result of the row
    // before it.
    struct Case {
        const char *script;
        const char *result;
    };
    const Case cases[] = {
        {"words a {b c} \"d e\"", "<a><b c><d e>"},
        {"words \\x41\\u00e9 a\\\nb", "<A\xc3\xa9><a><b>"},
        {"words [words x][words y]z", "<<x><y>z>"},
        {"words {*}{a {b c}} d", "<a><b c><d>"},
        {"words {*}{} x {*}{}", "<x>"},
        {"words {*}[words] a", "<a>"},
        {"words {*}\"p q\" {*}[words r]", "<p><q><<r>>"},
        {"words {*}[words a b c d e f g h i j k l m n o p q r s t u v w x y] z",
         "<<a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p><q><r><s><t><u><v><w><x><y>><z>"},
        {"words {*}{1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21}",
         "<1><2><3><4><5><6><7><8><9><10><11><12><13><14><15><16><17><18><19><20><21>"},
        {"# comment\n\n  words one ; words two\n", "<two>"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rux_Eval(interp, c.script), RUX_OK) << c.script << ": " << Result();
        EXPECT_EQ(Result(), c.result) << c.script;
    }
}

TEST_F(Eval, ManyWordsAndManyExpandedWordsUseTheHeapArrays) {
    std::string script = "words";
    std::string expected;
    // 45 plain words, the command name and the two words from the expansion make 48 in all, which
    // have to stay in order when the word arrays grow.
    for (int i = 0; i < 45; i++) {
        script += " w" + std::to_string(i);
        expected += "<w" + std::to_string(i) + ">";
    }
    script += " {*}{x y}";
    expected += "<x><y>";
    EXPECT_EQ(Rux_Eval(interp, script.c_str()), RUX_OK);
    EXPECT_EQ(Result(), expected);
}

TEST_F(Eval, ExpandingANonListFailsNamingTheWord) {
    // The brace inside the quoted word is never closed, so the word is good as text but not as a
    // list. Words are counted from 0 with the command name, which makes the expanded one word 2.
    EXPECT_EQ(Rux_Eval(interp, "words a {*}\"x {y\""), RUX_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
    const std::string info = Text(iPtr->errorInfo);
    EXPECT_EQ(info,
              "unmatched open brace in list\n    (expanding word 2)\n    invoked from within\n"
              "\"words a {*}\"x {y\"\"");
}

TEST_F(Eval, SubstitutionErrorsAndParseErrorsEndTheScript) {
    struct Case {
        const char *script;
        const char *message;
    };
    // An error ends the script at once: "words after" must not run and replace the message. In the
    // third row "words a" has already run when the unclosed bracket is met, and its result gives
    // way to the error.
    const Case cases[] = {
        {"words [nosuch] ; words after", "invalid command name \"nosuch\""},
        {"words $nosuch", "can't read \"nosuch\": no such variable"},
        {"words a\nwords [b", "missing close-bracket"},
        {"words {a}b", "extra characters after close-brace"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rux_Eval(interp, c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(Result(), c.message) << c.script;
    }
}

TEST_F(Eval, VariablesAreReadThroughTheVariableLayer) {
    ASSERT_NE(Rux_SetVar2Ex(interp, "v", nullptr, Rux_NewStringObj("val", -1), 0), nullptr);
    ASSERT_NE(Rux_SetVar2Ex(interp, "arr", "k 1", Rux_NewStringObj("elem", -1), 0), nullptr);
    ASSERT_NE(Rux_SetVar2Ex(interp, "key", nullptr, Rux_NewStringObj("k", -1), 0), nullptr);
    EXPECT_EQ(Rux_Eval(interp, "words $v ${v}x $arr($key\\ 1) $ $v$v"), RUX_OK);
    EXPECT_EQ(Result(), "<val><valx><elem><$><valval>");
}

TEST_F(Eval, ParseVarSubstitutesOneReference) {
    ASSERT_NE(Rux_SetVar2Ex(interp, "v", nullptr, Rux_NewStringObj("val", -1), 0), nullptr);
    const char *term = nullptr;
    const char *text = "$v rest";
    EXPECT_STREQ(Rux_ParseVar(interp, text, &term), "val");
    // The end pointer lands just after the reference, two characters in for "$v". On failure the
    // function returns null and leaves the message in the interpreter.
    EXPECT_EQ(term, text + 2);
    EXPECT_STREQ(Rux_ParseVar(interp, "$ x", &term), "$");
    EXPECT_EQ(Rux_ParseVar(interp, "$nosuch", &term), nullptr);
    EXPECT_EQ(Result(), "can't read \"nosuch\": no such variable");
}

TEST_F(Eval, EvalTokensGivesTheWordValue) {
    Rux_Parse parse;
    const char *script = "words a[words b]c";
    ASSERT_EQ(Rux_ParseCommand(interp, script, -1, 0, &parse), RUX_OK);
    // Tokens 0 and 1 are the word "words" and its text, so the second word is at index 2. Its
    // components follow it directly: the text a, the bracketed command and the text c.
    Rux_Token *word = &parse.tokens[2];
    Rux_Obj *value = Rux_EvalTokens(interp, word + 1, word->componentCount);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Text(value), "a<b>c");
    // The bracketed command ran in this interpreter, yet its result ends up only in the returned
    // value. That value comes with a reference that the caller has to drop.
    EXPECT_EQ(Result(), "");
    Rux_DecrRefCount(value);
    Rux_FreeParse(&parse);
}

TEST_F(Eval, SubstParseKeepsTheGoodPrefixAndSavesTheError) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens; // type letter and text of each token
        const char *message;
    };
    // A command token's text is what runs: the bytes between its brackets.
    const Case cases[] = {
        {"a$b(c", {"T:a"}, "missing )"},
        {"a$(c", {"T:a", "T:$"}, "missing )"},
        {"x${ab", {"T:x", "T:$"}, "missing close-brace for variable name"},
        {"x[words 1;words 2", {"T:x", "C:words 1;words 2"}, "missing close-bracket"},
        {"x[words 1;words {2", {"T:x", "C:words 1"}, "missing close-brace"},
    };
    for (const Case &c : cases) {
        Rux_Parse parse;
        Rux_InterpState state = nullptr;
        // Errors do not come back as a return code. The tokens parsed before the fault stay in
        // parse and the error is saved in state; a null state means that the whole text was good.
        RuxSubstParse(interp, c.text, -1, RUX_SUBST_ALL, &parse, &state);
        std::vector<std::string> got;
        for (int i = 0; i < parse.tokenCount; i++) {
            const Rux_Token &t = parse.tokens[i];
            if (t.type == RUX_TOKEN_COMMAND) {
                // The length counts an opening and a closing byte even when the closing bracket is
                // absent. For "[words 1;words 2" it is 17, and taking 2 off leaves the 15 bytes of
                // "words 1;words 2".
                got.push_back("C:" + std::string(t.start + 1, static_cast<size_t>(t.length - 2)));
            } else {
                const char *kind = t.type == RUX_TOKEN_TEXT ? "T:" : "?:";
                got.push_back(kind + std::string(t.start, static_cast<size_t>(t.length)));
            }
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        ASSERT_NE(state, nullptr) << c.text;
        // Restoring the saved state returns its code and puts the message back into the
        // interpreter, where Result() can read it.
        EXPECT_EQ(Rux_RestoreInterpState(interp, state), RUX_ERROR);
        EXPECT_EQ(Result(), c.message) << c.text;
        Rux_FreeParse(&parse);
    }
    Rux_Parse parse;
    Rux_InterpState state = nullptr;
    RuxSubstParse(interp, "fine $x [y]", -1, RUX_SUBST_ALL, &parse, &state);
    EXPECT_EQ(state, nullptr);
    // The five tokens are the text "fine ", the variable, the name inside it, the space and the
    // bracketed command.
    EXPECT_EQ(parse.tokenCount, 5);
    Rux_FreeParse(&parse);
}

// ---------------------------------------------------- pure lists, frames

TEST_F(Eval, PureListsRunAsOneCommandWithoutParsing) {
    Rux_Obj *elems[] = {Rux_NewStringObj("words", -1), Rux_NewStringObj("a b", -1),
                        Rux_NewStringObj("[brk] $x", -1)};
    Rux_Obj *list = Rux_NewListObj(3, elems);
    Rux_IncrRefCount(list);
    // The elements are used as words just as they are, so "[brk] $x" reaches the command
    // unsubstituted. Had it been parsed, brk would have run and x would have been looked up.
    EXPECT_EQ(Rux_EvalObjEx(interp, list, 0), RUX_OK);
    EXPECT_EQ(Result(), "<a b><[brk] $x>");
    EXPECT_EQ(iPtr->commandFrame, nullptr);
    Rux_DecrRefCount(list);

    // A list whose text a user typed is a script.
    Rux_Obj *typed = Rux_NewStringObj("words [words x]", -1);
    Rux_IncrRefCount(typed);
    int length;
    // Asking for the length makes the value usable as a list while it keeps its text. It must
    // still be run as a script: taken as a list, its words would be "[words" and "x]", and the
    // result would not be nested.
    ASSERT_EQ(Rux_ListObjLength(nullptr, typed, &length), RUX_OK);
    EXPECT_EQ(Rux_EvalObjEx(interp, typed, RUX_EVAL_DIRECT), RUX_OK);
    EXPECT_EQ(Result(), "<<x>>");
    Rux_DecrRefCount(typed);
}

// A copy of the location record, taken while the command runs, because the record is gone when the
// evaluation returns. A test has to run its recording command before it reads these values, since
// they persist from one test to the next.
struct Seen {
    int kind = -1;
    int level = -1;
    std::string text;
    std::vector<int> lines;
};
Seen seen;

int WhereCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    const CommandFrame *framePtr = reinterpret_cast<Interp *>(interp)->commandFrame;
    seen.kind = framePtr->kind;
    seen.level = framePtr->level;
    // The text points into the script and is not ended by a null byte at the end of the command,
    // so the recorded length sets where to stop.
    seen.text.assign(framePtr->commandText, static_cast<size_t>(framePtr->commandLength));
    seen.lines.assign(framePtr->lines, framePtr->lines + framePtr->lineCount);
    return RUX_OK;
}

TEST_F(Eval, FramesRecordTheCommandTextAndTheLinesOfLiteralWords) {
    Rux_CreateObjCommand(interp, "where", WhereCmd, nullptr, nullptr);
    for (const char *script :
         {"words\n\nwhere a {b\nc} $x\\\n  d", "words\n\nwhere a {b\nc} $x\\\n  d\n",
          "words\n\nwhere a {b\nc} $x\\\n  d;"}) {
        ASSERT_NE(Rux_SetVar2Ex(interp, "x", nullptr, Rux_NewStringObj("X", -1), 0), nullptr);
        EXPECT_EQ(Rux_Eval(interp, script), RUX_OK) << Result();
        EXPECT_EQ(seen.kind, LOCATION_EVAL);
        EXPECT_EQ(seen.level, 1);
        EXPECT_EQ(seen.text, "where a {b\nc} $x\\\n  d");
        EXPECT_EQ(seen.lines, (std::vector<int>{3, 3, 3, -1, 5}));
    }
    // A bracketed command runs while its enclosing command is still being
    // put together, so it sees the enclosing location, with its own lines.
    EXPECT_EQ(Rux_Eval(interp, "words \\\n[where {a\nb} c]"), RUX_OK);
    EXPECT_EQ(seen.level, 1);
    EXPECT_EQ(seen.text, "where {a\nb} c");
    EXPECT_EQ(seen.lines, (std::vector<int>{2, 2, 3}));
    EXPECT_EQ(iPtr->commandFrame, nullptr);
}

Rux_Obj *kept;
int KeepCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const objv[]) {
    // Holds the literal word beyond the evaluation that made it, so that the test can evaluate
    // that same object afterwards. The test drops the reference.
    kept = objv[1];
    Rux_IncrRefCount(kept);
    return RUX_OK;
}

TEST_F(Eval, ContinuedLinesOfALiteralWordCountWhenItIsEvaluated) {
    Rux_CreateObjCommand(interp, "where", WhereCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "keep", KeepCmd, nullptr, nullptr);
    ASSERT_EQ(Rux_Eval(interp, "keep \"where x \\\n    y\""), RUX_OK);
    EXPECT_EQ(Text(kept), "where x  y");
    EXPECT_EQ(Rux_EvalObjEx(interp, kept, RUX_EVAL_DIRECT), RUX_OK);
    EXPECT_EQ(seen.text, "where x  y");
    EXPECT_EQ(seen.lines, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(iPtr->scriptContinuations, nullptr);
    Rux_DecrRefCount(kept);
}

int ListWhereCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    const CommandFrame *framePtr = reinterpret_cast<Interp *>(interp)->commandFrame;
    seen.kind = framePtr->kind;
    // A pure list has no script text to point at, so its record is read through the list value.
    // The words come back quoted as list elements, which is why the test expects braces around "x
    // y".
    seen.text = Text(framePtr->listValue);
    return RUX_OK;
}

TEST_F(Eval, PureListsGetAnEvalListLocation) {
    Rux_CreateObjCommand(interp, "lwhere", ListWhereCmd, nullptr, nullptr);
    Rux_Obj *elems[] = {Rux_NewStringObj("lwhere", -1), Rux_NewStringObj("x y", -1)};
    Rux_Obj *list = Rux_NewListObj(2, elems);
    Rux_IncrRefCount(list);
    EXPECT_EQ(Rux_EvalObjEx(interp, list, 0), RUX_OK);
    EXPECT_EQ(seen.kind, LOCATION_EVAL_LIST);
    EXPECT_EQ(seen.text, "lwhere {x y}");
    EXPECT_EQ(iPtr->commandFrame, nullptr);
    Rux_DecrRefCount(list);
}

} // namespace
