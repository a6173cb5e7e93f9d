// errors.cpp - return options and error information: merging and
// processing return options, describing an outcome, the error information
// built as an error passes through evaluation levels, the error line, the
// error stack and moving a result between interpreters.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// "fail msg": fails with the message "boom" unless another one is given.
int FailCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The message comes from the second argument, so "fail x" still reports "boom"; the x only
    // makes the command easy to recognize in the logged text.
    Rux_SetObjResult(interp, objc > 2 ? objv[2] : Rux_NewStringObj("boom", -1));
    return RUX_ERROR;
}

// Gives back its first argument, or an empty result without one. As a command that succeeds, it
// can stand before a failing line or around a bracketed script.
int EchoCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_SetObjResult(interp, objc > 1 ? objv[1] : Rux_NewObj());
    return RUX_OK;
}

// Every test starts with a new interpreter that knows a failing command and an echoing one. iPtr
// is the same interpreter seen as its internal struct, for checking fields and flags that the
// public calls don't show; both pointers end with TearDown.
class Errors : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        Rux_CreateObjCommand(interp, "fail", FailCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "b", EchoCmd, nullptr, nullptr);
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    std::string ErrorInfo() { return iPtr->errorInfo ? Text(iPtr->errorInfo) : "<none>"; }
    std::string ErrorCode() { return iPtr->errorCode ? Text(iPtr->errorCode) : "<none>"; }
    std::string Options(int code) {
        Rux_Obj *options = Rux_GetReturnOptions(interp, code);
        // Holds the options object while its text is copied; the matching decrement then releases
        // it.
        Rux_IncrRefCount(options);
        std::string text = Text(options);
        Rux_DecrRefCount(options);
        return text;
    }
    std::string Option(int code, const char *key) { return ReturnOption(interp, code, key); }

    // Merges the words of a list given as text.
    int Merge(const char *words, std::string *options, int *code, int *level) {
        Rux_Obj *list = Rux_NewStringObj(words, -1);
        // objv points into the list's own storage, so the list stays referenced until the merge is
        // over.
        Rux_IncrRefCount(list);
        int objc;
        Rux_Obj **objv;
        EXPECT_EQ(Rux_ListObjGetElements(nullptr, list, &objc, &objv), RUX_OK);
        Rux_Obj *merged = nullptr;
        int result = RuxMergeReturnOptions(interp, objc, objv, &merged, code, level);
        // merged is used only after success. On failure the caller's options are left alone, and
        // the tests check that code keeps its starting value too.
        if (result == RUX_OK) {
            Rux_IncrRefCount(merged);
            *options = Text(merged);
            Rux_DecrRefCount(merged);
        }
        Rux_DecrRefCount(list);
        return result;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

// ----------------------------------------------- error information text

TEST_F(Errors, FailingCommandOnLineTwoIsLoggedWhileExecuting) {
    EXPECT_EQ(Rux_Eval(interp, "b a\nfail x\nb never"), RUX_ERROR);
    EXPECT_EQ(Result(), "boom");
    EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"fail x\"");
    EXPECT_EQ(Rux_GetErrorLine(interp), 2);
    EXPECT_EQ(ErrorCode(), "NONE");
}

TEST_F(Errors, NestedSubstitutionAddsInvokedFromWithin) {
    EXPECT_EQ(Rux_Eval(interp, "b a\nb [fail y]"), RUX_ERROR);
    // The innermost command is logged with "while executing" and each level around it with
    // "invoked from within". The line reported afterwards is that of the outer command, here 2.
    EXPECT_EQ(ErrorInfo(),
              "boom\n    while executing\n\"fail y\"\n    invoked from within\n\"b [fail y]\"");
    EXPECT_EQ(Rux_GetErrorLine(interp), 2);
}

TEST_F(Errors, ErrorLineCountsFromTheBracketedScript) {
    EXPECT_EQ(Rux_Eval(interp, "b [b x\nfail y]"), RUX_ERROR);
    EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"fail y\"\n    invoked from within\n"
                           "\"b [b x\nfail y]\"");
    // "fail y" stands on the second line inside the brackets, but the value left at the end is 1,
    // where the outer command b begins.
    EXPECT_EQ(Rux_GetErrorLine(interp), 1);
}

TEST_F(Errors, InvocationsWithoutAScriptLogTheirWords) {
    Rux_Obj *words[] = {Rux_NewStringObj("fail", -1), Rux_NewStringObj("a b", -1)};
    for (Rux_Obj *w : words) {
        Rux_IncrRefCount(w);
    }
    EXPECT_EQ(Rux_EvalObjv(interp, 2, words, 0), RUX_ERROR);
    // With no source text to quote, the log is built from the words as a list, hence the braces
    // around "a b".
    EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"fail {a b}\"");
    // The invoke flag leaves the logging to the caller.
    EXPECT_EQ(Rux_EvalObjv(interp, 2, words, RUX_EVAL_INVOKE), RUX_ERROR);
    // The second call also clears the information left by the first, or the old text would still
    // be here.
    EXPECT_EQ(ErrorInfo(), "<none>");
    for (Rux_Obj *w : words) {
        Rux_DecrRefCount(w);
    }
}

TEST_F(Errors, LongCommandsAreCutAt150BytesOnACharacterBoundary) {
    struct Case {
        std::string command;
        std::string shown;
    };
    // "\xc3\xa9" is two bytes: placed so that byte 150 falls inside it.
    const std::string pad(143, 'p');
    // "fail " takes 5 bytes, so 145 more make exactly 150 and nothing is cut, while 146 more are
    // cut. With the 143 of pad the count is 148: an "a" makes 149 and pushes the two-byte
    // character over the limit, so it is dropped whole; without the "a" it ends at byte 150 and
    // stays.
    const Case cases[] = {
        {"fail " + std::string(145, 'x'), "fail " + std::string(145, 'x')},
        {"fail " + std::string(146, 'x'), "fail " + std::string(145, 'x') + "..."},
        {"fail " + pad + "a\xc3\xa9zzz", "fail " + pad + "a..."},
        {"fail " + pad + "\xc3\xa9zzzz", "fail " + pad + "\xc3\xa9..."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rux_Eval(interp, c.command.c_str()), RUX_ERROR);
        EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"" + c.shown + "\"") << c.command;
    }
}

TEST_F(Errors, AddErrorInfoStartsFromTheResultAndSetsCodeNone) {
    Rux_SetObjResult(interp, Rux_NewStringObj("msg", -1));
    Rux_AddErrorInfo(interp, "\n    one");
    EXPECT_EQ(ErrorInfo(), "msg\n    one");
    EXPECT_EQ(ErrorCode(), "NONE");
    EXPECT_TRUE(iPtr->flags & ERROR_LEGACY_COPY);
    // The length counts the newline, four spaces and "two", 8 bytes in all, so the XXX must not
    // appear.
    Rux_AddObjErrorInfo(interp, "\n    twoXXX", 8);
    Rux_AppendObjToErrorInfo(interp, Rux_NewStringObj("\n    three", -1));
    EXPECT_EQ(ErrorInfo(), "msg\n    one\n    two\n    three");

    // An error code already set is kept.
    Rux_ResetResult(interp);
    Rux_SetErrorCode(interp, "MY", "CODE", nullptr);
    // Even an empty addition starts the error information and would set the code to NONE if none
    // were there, which is the case checked here.
    Rux_AddErrorInfo(interp, "");
    EXPECT_EQ(ErrorCode(), "MY CODE");
}

TEST_F(Errors, ErrorLineCanBeSetAndRead) {
    Rux_SetErrorLine(interp, 42);
    EXPECT_EQ(Rux_GetErrorLine(interp), 42);
    EXPECT_EQ(interp->errorLineNumber, 42);
}

// ---------------------------------------------------------- return options

TEST_F(Errors, MergingTakesCodeAndLevelOut) {
    struct Case {
        const char *words;
        const char *options;
        int code;
        int level;
    };
    // Without options the outcome is code ok at level 1. "-code return" is stored as ok with one
    // more level, so "-level 2" becomes 3. Nested -options are unfolded in place and later keys
    // win: -a ends as 2 from the nested dictionary and -b as 4 from the word after it. A last key
    // without a value is dropped.
    const Case cases[] = {
        {"", "", RUX_OK, 1},
        {"-code return -level 2", "", RUX_OK, 3},
        {"-code error -level 0 -errorcode {A B}", "-errorcode {A B}", RUX_ERROR, 0},
        {"-code break", "", RUX_BREAK, 1},
        {"-code 7 -x y", "-x y", 7, 1},
        {"-options {-code error -options {-level 0}}", "", RUX_ERROR, 0},
        {"-a 1 -options {-a 2 -b 3} -b 4", "-a 2 -b 4", RUX_OK, 1},
        {"-errorstack {INNER x CALL {p 1}}", "-errorstack {INNER x CALL {p 1}}", RUX_OK, 1},
        {"-a 1 -dangling", "-a 1", RUX_OK, 1},
    };
    for (const Case &c : cases) {
        std::string options;
        // Neither -1 is a result expected from any case, so an output the merge failed to write is
        // noticed.
        int code = -1;
        int level = -1;
        ASSERT_EQ(Merge(c.words, &options, &code, &level), RUX_OK) << c.words << ": " << Result();
        EXPECT_EQ(options, c.options) << c.words;
        EXPECT_EQ(code, c.code) << c.words;
        EXPECT_EQ(level, c.level) << c.words;
    }
}

TEST_F(Errors, MergingRejectsBadValues) {
    struct Case {
        const char *words;
        const char *message;
        const char *errorCode;
    };
    // Each bad value needs its own message and error code. The -errorcode value arrives as "a {b",
    // whose open brace keeps it from being a list, whereas "a b c" is a valid list but can't be
    // split into the pairs an error stack needs.
    const Case cases[] = {
        {"-level -1", "bad -level value: expected non-negative integer but got \"-1\"",
         "RUX RESULT ILLEGAL_LEVEL"},
        {"-level x", "bad -level value: expected non-negative integer but got \"x\"",
         "RUX RESULT ILLEGAL_LEVEL"},
        {"-errorcode \"a \\{b\"", "bad -errorcode value: expected a list but got \"a {b\"",
         "RUX RESULT ILLEGAL_ERRORCODE"},
        {"-errorstack {a b c}", "forbidden odd-sized list for -errorstack: \"a b c\"",
         "RUX RESULT ODDSIZEDLIST_ERRORSTACK"},
        {"-errorstack \\{", "bad -errorstack value: expected a list but got \"{\"",
         "RUX RESULT NONLIST_ERRORSTACK"},
        {"-options {a b c}", "bad -options value: expected dictionary but got \"a b c\"",
         "RUX RESULT ILLEGAL_OPTIONS"},
        {"-options {-options {x}}",
         "bad -options value: expected dictionary but got \"-options {x}\"",
         "RUX RESULT ILLEGAL_OPTIONS"},
    };
    for (const Case &c : cases) {
        std::string options;
        int code = -1;
        int level = -1;
        EXPECT_EQ(Merge(c.words, &options, &code, &level), RUX_ERROR) << c.words;
        EXPECT_EQ(Result(), c.message) << c.words;
        EXPECT_EQ(ErrorCode(), c.errorCode) << c.words;
        EXPECT_EQ(code, -1) << c.words;
    }
}

TEST_F(Errors, FreshInterpreterReportsCodeZeroLevelZero) {
    // For a code other than RUX_RETURN the options show the code passed in, at level 0; the code
    // and level stored in the interpreter are shown only for RUX_RETURN.
    EXPECT_EQ(Options(RUX_OK), "-code 0 -level 0");
    EXPECT_EQ(Options(RUX_BREAK), "-code 3 -level 0");
}

TEST_F(Errors, ErrorOutcomeIncludesStackInfoLineAndCode) {
    Rux_SetObjResult(interp, Rux_NewStringObj("bad", -1));
    EXPECT_EQ(Option(RUX_ERROR, "-errorcode"), "NONE");
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"), "bad");
    EXPECT_EQ(Option(RUX_ERROR, "-errorline"), "0");
    EXPECT_EQ(Option(RUX_ERROR, "-errorstack"), "");

    EXPECT_EQ(Rux_Eval(interp, "b\nfail x"), RUX_ERROR);
    EXPECT_EQ(Option(RUX_ERROR, "-errorinfo"), "boom\n    while executing\n\"fail x\"");
    EXPECT_EQ(Option(RUX_ERROR, "-errorline"), "2");
    EXPECT_EQ(Option(RUX_ERROR, "-errorstack"), "INNER {fail x}");
    EXPECT_EQ(Option(RUX_ERROR, "-code"), "1");
    EXPECT_EQ(Option(RUX_ERROR, "-level"), "0");
}

TEST_F(Errors, ProcessingAReturnStoresCodeAndLevel) {
    Rux_Obj *options = Rux_NewDictObj();
    Rux_IncrRefCount(options);
    // Level 2 means two levels still to leave, so the call answers RUX_RETURN and only stores the
    // break. The first update below takes the level to 1 and still returns; the second reaches 0,
    // hands out RUX_BREAK and puts the fields back to ok and level 1.
    EXPECT_EQ(RuxProcessReturn(interp, RUX_BREAK, 2, options), RUX_RETURN);
    EXPECT_EQ(iPtr->returnCode, RUX_BREAK);
    EXPECT_EQ(iPtr->returnLevel, 2);
    EXPECT_EQ(Options(RUX_RETURN), "-code 3 -level 2");
    EXPECT_EQ(RuxUpdateReturnInfo(interp), RUX_RETURN);
    EXPECT_EQ(RuxUpdateReturnInfo(interp), RUX_BREAK);
    EXPECT_EQ(iPtr->returnCode, RUX_OK);
    EXPECT_EQ(iPtr->returnLevel, 1);
    Rux_DecrRefCount(options);
}

TEST_F(Errors, ReturnLevelBelowZeroPanics) {
    iPtr->returnLevel = 0;
    // The death test runs the statement in a child process, so the panic doesn't end this one and
    // TearDown still has an interpreter to delete.
    EXPECT_DEATH(RuxUpdateReturnInfo(interp), "RuxUpdateReturnInfo: negative return level");
}

TEST_F(Errors, ExplicitErrorInfoIsNotLoggedAgain) {
    Rux_Obj *options = Rux_NewStringObj("-code error -level 0 -errorinfo x -errorline 7", -1);
    Rux_IncrRefCount(options);
    Rux_SetObjResult(interp, Rux_NewStringObj("m", -1));
    EXPECT_EQ(Rux_SetReturnOptions(interp, options), RUX_ERROR);
    EXPECT_EQ(ErrorInfo(), "x");
    EXPECT_EQ(ErrorCode(), "NONE");
    EXPECT_EQ(Rux_GetErrorLine(interp), 7);
    EXPECT_TRUE(iPtr->flags & ERROR_ALREADY_LOGGED);
    // The flag makes this call add nothing. Without it, a "while executing" part would be appended
    // to the "x" given by the options.
    Rux_LogCommandInfo(interp, "cmd", "cmd", 3);
    EXPECT_EQ(ErrorInfo(), "x");
    Rux_DecrRefCount(options);
}

// Needs an options list as its first argument. The completion code is whatever
// Rux_SetReturnOptions makes of that list, so a script can raise any outcome.
int ThrowCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    Rux_SetObjResult(interp, Rux_NewStringObj("thrown", -1));
    return Rux_SetReturnOptions(interp, objv[1]);
}

TEST_F(Errors, ErrorsRaisedWithOptionsKeepTheirInformation) {
    Rux_CreateObjCommand(interp, "throw", ThrowCmd, nullptr, nullptr);
    EXPECT_EQ(Rux_Eval(interp, "b [throw {-code error -errorinfo given -errorcode {X Y}}]"),
              RUX_ERROR);
    EXPECT_EQ(Result(), "thrown");
    // The information given stands in for the log of the throw command itself. The level around it
    // is logged as usual, so the suppression covers one level only.
    EXPECT_EQ(ErrorInfo(), "given\n    invoked from within\n\"b [throw {-code error -errorinfo "
                           "given -errorcode {X Y}}]\"");
    EXPECT_EQ(ErrorCode(), "X Y");

    // A return at the outermost level becomes its stored code.
    EXPECT_EQ(Rux_Eval(interp, "throw {-code ok -level 1}"), RUX_OK);
    EXPECT_EQ(Result(), "thrown");
    EXPECT_EQ(Rux_Eval(interp, "throw {-code error -level 1}"), RUX_ERROR);

    // The same through a direct invocation of the words.
    struct Case {
        const char *options;
        int code;
    };
    for (const Case &c : {Case{"-code ok -level 1", RUX_OK}, Case{"-code 5 -level 0", 5}}) {
        Rux_Obj *words[] = {Rux_NewStringObj("throw", -1), Rux_NewStringObj(c.options, -1)};
        for (Rux_Obj *w : words) {
            Rux_IncrRefCount(w);
        }
        // Lets a code such as 5 come back from the outermost evaluation as it is; it is asked for
        // before each invocation.
        Rux_AllowExceptions(interp);
        EXPECT_EQ(Rux_EvalObjv(interp, 2, words, 0), c.code) << c.options;
        for (Rux_Obj *w : words) {
            Rux_DecrRefCount(w);
        }
    }
    // Once a return has been carried out the stored level and code must be back at their resting
    // values, or the next return would start from old ones.
    EXPECT_EQ(iPtr->returnLevel, 1);
    EXPECT_EQ(iPtr->returnCode, RUX_OK);
}

TEST_F(Errors, SetReturnOptionsNeedsAnEvenList) {
    Rux_Obj *options = Rux_NewStringObj("-code", -1);
    Rux_IncrRefCount(options);
    // Merging drops a last key without a value, but here the odd count is refused. RUX_ERROR
    // reports the bad options themselves, not a code taken from them.
    EXPECT_EQ(Rux_SetReturnOptions(interp, options), RUX_ERROR);
    EXPECT_EQ(Result(), "expected dict but got \"-code\"");
    EXPECT_EQ(ErrorCode(), "RUX RESULT ILLEGAL_OPTIONS");
    Rux_DecrRefCount(options);
}

TEST_F(Errors, NoErrorStackDropsTheStackEntry) {
    Rux_Obj *options = Rux_NewStringObj("-a 1 -errorstack {INNER x}", -1);
    Rux_IncrRefCount(options);
    // The key goes together with its value, and the pair before it stays.
    EXPECT_EQ(Text(RuxNoErrorStack(interp, options)), "-a 1");
    Rux_DecrRefCount(options);
}

TEST_F(Errors, ErrorStackResetIfStartsAFreshStack) {
    iPtr->resetErrorStack = 1;
    // The first call finds the reset request, starts a new stack and uses the request up. The
    // second call therefore leaves the stack as it is.
    RuxErrorStackResetIf(interp, "syntax", 6);
    EXPECT_EQ(Text(iPtr->errorStack), "INNER syntax");
    RuxErrorStackResetIf(interp, "other", 5);
    EXPECT_EQ(Text(iPtr->errorStack), "INNER syntax");
}

TEST_F(Errors, TransferMovesResultAndOptions) {
    Rux_Interp *other = Rux_CreateInterp();
    Rux_CreateObjCommand(other, "fail", FailCmd, nullptr, nullptr);
    EXPECT_EQ(Rux_Eval(other, "fail x"), RUX_ERROR);
    Rux_TransferResult(other, RUX_ERROR, interp);
    EXPECT_EQ(Result(), "boom");
    EXPECT_EQ(ErrorInfo(), "boom\n    while executing\n\"fail x\"");
    EXPECT_EQ(ErrorCode(), "NONE");
    // The flag must not travel with the error: left set, it would keep the receiving interpreter
    // from logging its own next level.
    EXPECT_FALSE(iPtr->flags & ERROR_ALREADY_LOGGED);
    // The result is moved, not copied, so the source interpreter is left with an empty one.
    EXPECT_EQ(Text(Rux_GetObjResult(other)), "");

    Rux_SetObjResult(other, Rux_NewStringObj("fine", -1));
    Rux_TransferResult(other, RUX_OK, interp);
    EXPECT_EQ(Result(), "fine");
    EXPECT_EQ(iPtr->returnOptions, nullptr);
    Rux_DeleteInterp(other);
}

// A plain return leaves return options (empty ones), made in the loop or by
// the command, so moving its outcome passes them on as any return's.
TEST_F(Errors, TransferAfterAPlainReturnCarriesItsOptions) {
    Rux_Interp *other = Rux_CreateInterp();
    // Named by a variable, the command is called, not compiled in line.
    for (const char *script : {"proc p {} {set r return; $r x}; p",
                               "set r return; eval {$r -level 0 x}"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(Rux_Eval(other, script), RUX_OK);
        // Makes sure that the script really left options behind; otherwise the transfer would take
        // the other path, the one for an outcome without options.
        EXPECT_NE(reinterpret_cast<Interp *>(other)->returnOptions, nullptr);
        // Set by hand in each round, so that the check after the transfer proves the flag was
        // cleared and not merely never set.
        iPtr->flags |= ERROR_ALREADY_LOGGED;
        Rux_TransferResult(other, RUX_OK, interp);
        EXPECT_EQ(Result(), "x");
        EXPECT_FALSE(iPtr->flags & ERROR_ALREADY_LOGGED);
        EXPECT_EQ(Options(RUX_OK), "-code 0 -level 0");
    }
    Rux_DeleteInterp(other);
}

// Compiled in line the same returns leave no options, and the transfer
// still leaves a clean ok result behind.
TEST_F(Errors, TransferAfterACompiledReturnIsClean) {
    Rux_Interp *other = Rux_CreateInterp();
    for (const char *script : {"proc p {} {return x}; p", "eval {return -level 0 x}"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(Rux_Eval(other, script), RUX_OK);
        // No error has occurred in this interpreter, so the flag is planted here to show that a
        // transfer without options clears it as well.
        iPtr->flags |= ERROR_ALREADY_LOGGED;
        Rux_TransferResult(other, RUX_OK, interp);
        EXPECT_EQ(Result(), "x");
        EXPECT_FALSE(iPtr->flags & ERROR_ALREADY_LOGGED);
        EXPECT_EQ(Options(RUX_OK), "-code 0 -level 0");
    }
    Rux_DeleteInterp(other);
}

TEST_F(Errors, ErrorVariablesShowTheLastError) {
    EXPECT_EQ(Rux_Eval(interp, "fail x"), RUX_ERROR);
    EXPECT_STREQ(Rux_GetVar(interp, "errorInfo", RUX_GLOBAL_ONLY),
                 "boom\n    while executing\n\"fail x\"");
    EXPECT_STREQ(Rux_GetVar(interp, "errorCode", RUX_GLOBAL_ONLY), "NONE");

    // Unset, the variable shows the next error all the same.
    EXPECT_EQ(Rux_UnsetVar(interp, "errorCode", RUX_GLOBAL_ONLY), RUX_OK);
    Rux_Obj *options = Rux_NewStringObj("-code error -level 0 -errorcode {NEW ONE}", -1);
    Rux_IncrRefCount(options);
    // No script is evaluated here: at level 0 the error takes effect at once, so processing the
    // options must by itself create the errorCode variable again.
    EXPECT_EQ(Rux_SetReturnOptions(interp, options), RUX_ERROR);
    Rux_DecrRefCount(options);
    EXPECT_STREQ(Rux_GetVar(interp, "errorCode", RUX_GLOBAL_ONLY), "NEW ONE");
}

} // namespace
