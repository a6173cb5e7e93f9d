// proc.cpp - procedure records, the proc command, "procbody" values, local
// caches, uplevel and lambda values, seen through the C interface.
#include "interp/interpInt.h"
#include "ruxInt.h"
#include "support.h"

#include "bytecode/ruxCompile.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <string>

namespace {

using namespace testsupport;

// Each test gets its own interpreter, because GoogleTest builds a new fixture object per test.
// Procedures, variables and error state from one test therefore cannot reach another, while the
// rows of a table looped over inside one test do share an interpreter.
class Procs : public ::testing::Test {
  protected:
    TestInterp interp;

    int Eval(const char *script) { return Rux_Eval(interp, script); }
    std::string ErrorInfo() {
        // Asks for the global variable explicitly, so the lookup does not depend on which frame is
        // current.
        Rux_Obj *infoPtr = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
        return infoPtr == nullptr ? "<none>" : Text(infoPtr);
    }
    // Gives null both for a name that is no command and for a command that is not a procedure.
    Proc *Find(const char *name) { return RuxFindProc(interp, name); }
};

// ----------------------------------------------------------- proc command

struct ErrorCase {
    // The message and the code are compared in full with the interpreter's result and its error
    // code after the script has failed.
    const char *script;
    const char *message;
    const char *code;
};

// The rows run in order in one interpreter, and none of them defines anything. In the argument
// list {{a b c}} the single specifier has three fields, while a specifier may have only a name and
// a default.
const ErrorCase kProcErrors[] = {
    {"proc a::b {} {}", "can't create procedure \"a::b\": unknown namespace", "RUX VALUE COMMAND"},
    {"proc x:: {} {}", "can't create procedure \"x::\": bad procedure name", "RUX VALUE COMMAND"},
    {"proc :: {} {}", "can't create procedure \"::\": bad procedure name", "RUX VALUE COMMAND"},
    {"proc p {{}} {}", "argument with no name", "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p {{{} 1}} {}", "argument with no name", "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p {{a b c}} {}", "too many fields in argument specifier \"a b c\"",
     "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p {a(1)} {}", "formal parameter \"a(1)\" is an array element",
     "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p {a::b} {}", "formal parameter \"a::b\" is not a simple name",
     "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    // The first of "(" and "::" met decides the message.
    {"proc p {a(::b)} {}", "formal parameter \"a(::b)\" is an array element",
     "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p {a::(b)} {}", "formal parameter \"a::(b)\" is not a simple name",
     "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"proc p \"{\" {}", "unmatched open brace in list", "RUX VALUE LIST BRACE"},
    {"proc p {}", "wrong # args: should be \"proc name args body\"", "RUX WRONGARGS"},
};

TEST_F(Procs, DefinitionErrors) {
    for (const ErrorCase &c : kProcErrors) {
        // The checks are EXPECT and not ASSERT, so one bad row does not hide the ones after it,
        // and the streamed script tells which row failed.
        EXPECT_EQ(Eval(c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message) << c.script;
        EXPECT_EQ(interp.ErrorCode(), c.code) << c.script;
    }
}

TEST_F(Procs, ABadArgumentListNamesTheProcedureInTheErrorInfo) {
    ASSERT_EQ(Eval("proc p {{a b c}} {}"), RUX_ERROR);
    EXPECT_EQ(ErrorInfo(), "too many fields in argument specifier \"a b c\"\n"
                           "    (creating proc \"p\")\n"
                           "    invoked from within\n"
                           "\"proc p {{a b c}} {}\"");
}

TEST_F(Procs, AColonNameIsRefusedOnlyOutsideTheGlobalNamespace) {
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::ns", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    Rux_CallFrame frame;
    // Makes ::ns the current namespace, so the unqualified :x would land there. The frame is a
    // local that the interpreter links to, so it has to be popped before the test returns; the
    // checks up to the pop are EXPECT, which do not return early.
    Rux_PushCallFrame(interp, &frame, nsPtr, 0);
    EXPECT_EQ(Eval("proc :x {} {}"), RUX_ERROR);
    EXPECT_EQ(interp.Result(),
              "can't create procedure \":x\" in non-global namespace with name starting with \":\"");
    EXPECT_EQ(interp.ErrorCode(), "RUX VALUE COMMAND");
    Rux_PopCallFrame(interp);
    // With the frame popped the current namespace is the global one again, and the same definition
    // is accepted.
    EXPECT_EQ(Eval("proc :x {} {}"), RUX_OK);
    EXPECT_EQ(interp.Result(), "");
}

TEST_F(Procs, ArgumentsBecomeTheFirstLocals) {
    ASSERT_EQ(Eval("proc p {a {b 2} args} {}"), RUX_OK);
    Proc *procPtr = Find("p");
    ASSERT_NE(procPtr, nullptr);
    EXPECT_EQ(procPtr->argumentCount, 3);
    // The body is empty and adds no variables of its own, so the locals are just the three
    // arguments.
    EXPECT_EQ(procPtr->compiledLocalCount, 3);
    EXPECT_EQ(procPtr->refCount, 1);

    struct Expect {
        const char *name;
        const char *defaultValue;
        int flags;
    };
    // Only the last entry carries VF_ARGS on top of VF_ARGUMENT. A null default means that the
    // caller must supply the argument, except for args, which may stay empty.
    const Expect kLocals[] = {{"a", nullptr, VF_ARGUMENT},
                              {"b", "2", VF_ARGUMENT},
                              {"args", nullptr, VF_ARGUMENT | VF_ARGS}};
    CompiledLocal *localPtr = procPtr->firstLocal;
    for (int i = 0; i < 3; i++, localPtr = localPtr->next) {
        ASSERT_NE(localPtr, nullptr);
        EXPECT_STREQ(localPtr->name, kLocals[i].name);
        EXPECT_EQ(localPtr->nameLength, static_cast<int>(strlen(kLocals[i].name)));
        EXPECT_EQ(localPtr->frameIndex, i);
        EXPECT_EQ(localPtr->flags, kLocals[i].flags);
        EXPECT_EQ(localPtr->resolverData, nullptr);
        if (kLocals[i].defaultValue == nullptr) {
            EXPECT_EQ(localPtr->defaultValue, nullptr);
        } else {
            ASSERT_NE(localPtr->defaultValue, nullptr);
            EXPECT_EQ(Text(localPtr->defaultValue), kLocals[i].defaultValue);
        }
    }
    // Three steps have been taken along the list, so a null pointer here proves that it ends after
    // the third argument.
    EXPECT_EQ(localPtr, nullptr);
    EXPECT_EQ(procPtr->lastLocal->frameIndex, 2);
}

TEST_F(Procs, OnlyAFinalArgsCollects) {
    ASSERT_EQ(Eval("proc p {args a} {}"), RUX_OK);
    // An args that is not last is an ordinary argument: the flags must equal VF_ARGUMENT exactly,
    // with no VF_ARGS.
    EXPECT_EQ(Find("p")->firstLocal->flags, VF_ARGUMENT);
    ASSERT_EQ(Eval("proc q {} {}"), RUX_OK);
    EXPECT_EQ(Find("q")->argumentCount, 0);
    EXPECT_EQ(Find("q")->firstLocal, nullptr);
}

TEST_F(Procs, ABodySharedWithAVariableIsCopied) {
    ASSERT_EQ(Eval("set b {set x 1}; proc p {} $b"), RUX_OK);
    Rux_Obj *valuePtr = Rux_GetVar2Ex(interp, "b", nullptr, 0);
    Proc *procPtr = Find("p");
    ASSERT_NE(procPtr, nullptr);
    // The word $b passes the variable's own value. The procedure must hold another object with the
    // same text, so that what happens to the body's internal form does not touch the variable.
    EXPECT_NE(procPtr->body, valuePtr);
    EXPECT_EQ(Text(procPtr->body), "set x 1");
}

TEST_F(Procs, AFailedDefinitionKeepsTheOldCommand) {
    ASSERT_EQ(Eval("proc p {a} {}"), RUX_OK);
    Proc *oldPtr = Find("p");
    ASSERT_EQ(Eval("proc p {{}} {}"), RUX_ERROR);
    // The same pointer shows that the argument list is refused before the existing command is
    // replaced.
    EXPECT_EQ(Find("p"), oldPtr);
}

TEST_F(Procs, ProceduresAreRecognisedThroughTheirCommands) {
    ASSERT_EQ(Eval("proc p {} {}"), RUX_OK);
    Rux_Command *cmdPtr = Rux_FindCommand(interp, "p", nullptr, 0);
    ASSERT_NE(cmdPtr, nullptr);
    Proc *procPtr = RuxIsProc(cmdPtr);
    ASSERT_NE(procPtr, nullptr);
    // The link works both ways: RuxIsProc leads from the command to its Proc, and the command
    // field leads back.
    EXPECT_EQ(procPtr->command, cmdPtr);
    EXPECT_EQ(procPtr->interp, static_cast<Rux_Interp *>(interp));
    EXPECT_EQ(cmdPtr->objectProc, RuxGetObjInterpProc());
    EXPECT_EQ(cmdPtr->nrProc, RuxNRInterpProc);
    // set exists but is not a procedure, and nosuch does not exist; Find answers null to both.
    EXPECT_EQ(Find("set"), nullptr);
    EXPECT_EQ(Find("nosuch"), nullptr);
}

TEST_F(Procs, AQualifiedDefinitionLandsInItsNamespace) {
    ASSERT_NE(Rux_CreateNamespace(interp, "::ns", nullptr, nullptr), nullptr);
    ASSERT_EQ(Eval("proc ns::p {} {}"), RUX_OK);
    Rux_Command *cmdPtr = Rux_FindCommand(interp, "::ns::p", nullptr, 0);
    ASSERT_NE(cmdPtr, nullptr);
    // The Proc must point at the command inside ::ns, although the definition was run from the
    // global namespace with a relative name.
    EXPECT_EQ(RuxIsProc(cmdPtr)->command, cmdPtr);
    EXPECT_STREQ(cmdPtr->namespacePtr->fullName, "::ns");
}

TEST_F(Procs, EveryProcedureHasABodyLocationEntry) {
    // The methods made at start-up have theirs already.
    const int before = I(interp)->procBodyLines->numEntries;
    ASSERT_EQ(Eval("proc p {} {}"), RUX_OK);
    Proc *procPtr = Find("p");
    // The table is keyed by the address of the Proc itself, hence the cast; the key is not a
    // string.
    EXPECT_NE(Rux_FindHashEntry(I(interp)->procBodyLines, reinterpret_cast<char *>(procPtr)),
              nullptr);
    EXPECT_EQ(I(interp)->procBodyLines->numEntries, before + 1);
    // Deleting the command drops the last reference to the Proc, and its entry must go with it. An
    // entry left behind would be keyed by the address of a freed Proc. The count is compared with
    // the one taken before, as the table does not start out empty.
    ASSERT_EQ(Rux_DeleteCommand(interp, "p"), 0);
    EXPECT_EQ(I(interp)->procBodyLines->numEntries, before);
}

// ------------------------------------------------------- "procbody" values

TEST_F(Procs, ProcBodyValuesShareTheirProc) {
    // A null Proc yields no object at all, not an empty body value.
    EXPECT_EQ(RuxNewProcBodyObj(nullptr), nullptr);
    ASSERT_EQ(Eval("proc p {x} {}"), RUX_OK);
    Proc *procPtr = Find("p");
    {
        // Each value holds one reference to the Proc: the command's own makes 1, this value 2 and
        // the duplicate 3. The inner block ends both values, so the count must be back at 1 after
        // it.
        Value body(RuxNewProcBodyObj(procPtr));
        EXPECT_EQ(body->typePtr, &ruxProcBodyType);
        // The string form is empty, so the Proc can be reached only through the internal form.
        EXPECT_EQ(Text(body), "");
        EXPECT_EQ(procPtr->refCount, 2);
        Value copy(Rux_DuplicateObj(body));
        EXPECT_EQ(copy->typePtr, &ruxProcBodyType);
        EXPECT_EQ(copy->internalRep.twoPtrValue.ptr1, procPtr);
        EXPECT_EQ(procPtr->refCount, 3);
    }
    EXPECT_EQ(procPtr->refCount, 1);
}

TEST_F(Procs, APrecompiledBodyIsSharedAndChecked) {
    ASSERT_EQ(Eval("proc p {a {b 2}} {}"), RUX_OK);
    Proc *procPtr = Find("p");
    Value body(RuxNewProcBodyObj(procPtr));
    // The variable must hold this very object. $pb as a whole word then passes it on with its
    // type, where a copy of its text would be just an empty body.
    ASSERT_EQ(Rux_SetVar2Ex(interp, "pb", nullptr, body, 0), body.get());

    struct Case {
        const char *script;
        const char *message;
    };
    // The rows follow the order of the checks: the number of arguments, then the name and the
    // presence of a default for each position, then the text of the default. Positions count from
    // 0, so {a b} fails at 1 because b lacks its default, while {b 3} gets past that and fails on
    // 3 against 2.
    const Case kMismatches[] = {
        {"proc q {a b c} $pb",
         "procedure \"q\": arg list contains 3 entries, precompiled header expects 2"},
        {"proc q {x {b 2}} $pb",
         "procedure \"q\": formal parameter 0 is inconsistent with precompiled body"},
        {"proc q {a b} $pb",
         "procedure \"q\": formal parameter 1 is inconsistent with precompiled body"},
        {"proc q {a {b 3}} $pb", "procedure \"q\": formal parameter \"b\" has default value "
                                 "inconsistent with precompiled body"},
    };
    for (const Case &c : kMismatches) {
        EXPECT_EQ(Eval(c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message) << c.script;
        EXPECT_EQ(interp.ErrorCode(), "RUX OPERATION PROC BYTECODELIES") << c.script;
    }
    EXPECT_EQ(procPtr->refCount, 2); // the command and the body value

    ASSERT_EQ(Eval("proc q {a {b 2}} $pb"), RUX_OK);
    // A matching definition makes no new Proc. Both commands use the same one, which gives three
    // references: p, q and the body value.
    EXPECT_EQ(Find("q"), procPtr);
    EXPECT_EQ(procPtr->refCount, 3);
    EXPECT_EQ(Rux_FindCommand(interp, "q", nullptr, 0)->compileProc, nullptr);
}

// --------------------------------------------------------- local caches

TEST_F(Procs, FreeingALocalCacheWithoutAnInterpreterDropsItsNames) {
    // The names are an array at the end of the structure, so the size is the offset of that array
    // plus two pointers.
    size_t bytes = offsetof(LocalCache, names) + 2 * sizeof(Rux_Obj *);
    auto *cachePtr = reinterpret_cast<LocalCache *>(Rux_Alloc(static_cast<unsigned>(bytes)));
    cachePtr->refCount = 1;
    cachePtr->nameCount = 2;
    Value name(std::string("v"));
    // This reference belongs to the cache and comes on top of the one that Value holds. Freeing
    // the cache gives it back, so the count goes from 2 to 1 and the name survives for the check.
    Rux_IncrRefCount(name);
    cachePtr->names[0] = name;
    // A slot without a name is allowed and has to be skipped when the names are released.
    cachePtr->names[1] = nullptr;
    RuxFreeLocalCache(nullptr, cachePtr);
    EXPECT_EQ(name->refCount, 1);
}

// ---------------------------------------------------------------- uplevel

// inframe script: runs the script in a new procedure-like frame, one level
// below the current variable frame.
int InFrameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RUX_ERROR;
    }
    // The frame lives on the C++ stack and is linked into the interpreter by the push. It must be
    // popped whatever the script returns, which is why the result is kept first and returned only
    // after the pop.
    CallFrame frame;
    Rux_PushCallFrame(interp, reinterpret_cast<Rux_CallFrame *>(&frame), nullptr, FRAME_IS_PROC);
    frame.wordCount = objc;
    frame.words = objv;
    int result = Rux_EvalObjEx(interp, objv[1], 0);
    Rux_PopCallFrame(interp);
    return result;
}

class Uplevel : public Procs {
  protected:
    void SetUp() override { Rux_CreateObjCommand(interp, "inframe", InFrameCmd, nullptr, nullptr); }
};

// A fresh interpreter is at the global level, so there even level 1 is one too many. One inframe
// makes level 1 valid and 2 too far. In "inframe {uplevel 1}" the 1 is taken as the level, which
// leaves no command to run.
const ErrorCase kUplevelErrors[] = {
    {"uplevel 1 {set x}", "bad level \"1\"", "RUX VALUE STACKLEVEL"},
    {"uplevel {set x}", "bad level \"set x\"", "RUX VALUE STACKLEVEL"},
    {"uplevel #1 {set x}", "bad level \"#1\"", "RUX VALUE STACKLEVEL"},
    {"uplevel #-1 {set x}", "bad level \"#-1\"", "RUX VALUE STACKLEVEL"},
    {"uplevel", "wrong # args: should be \"uplevel ?level? command ?arg ...?\"", "RUX WRONGARGS"},
    {"inframe {uplevel 1}", "wrong # args: should be \"uplevel ?level? command ?arg ...?\"",
     "RUX WRONGARGS"},
    {"inframe {uplevel 2 {set x}}", "bad level \"2\"", "RUX VALUE STACKLEVEL"},
};

TEST_F(Uplevel, Errors) {
    for (const ErrorCase &c : kUplevelErrors) {
        EXPECT_EQ(Eval(c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message) << c.script;
        EXPECT_EQ(interp.ErrorCode(), c.code) << c.script;
    }
}

// The result is the text left by the last command of the script.
struct ResultCase {
    const char *script;
    const char *result;
};

// The global frame is level 0, and each inframe adds one. From two nested inframes, uplevel 2
// reaches the global frame, while uplevel 1 stops in the outer one, where "here" is then read. The
// rows share the variable g, so each writes a new value before reading it. In the row with {{6 7}}
// the parser strips the outer braces, and joining the words gives "set g {6 7}".
const ResultCase kUplevelRuns[] = {
    {"inframe {uplevel #0 {set g 1}}; set g", "1"},
    {"inframe {uplevel 1 {set g 2}}; set g", "2"},
    {"inframe {uplevel {set g 3}}; set g", "3"},
    {"inframe {inframe {uplevel 2 {set g 4}}}; set g", "4"},
    {"inframe {inframe {uplevel 1 {set here 5}}; set here}", "5"},
    // Several words are joined like concat.
    {"inframe {uplevel 1 set g {{6 7}}}; set g", "6 7"},
    {"inframe {set loc 8; uplevel 0 set loc}", "8"},
    // Level words keep their text.
    {"set lv 1; inframe {uplevel $::lv {set ::lvtext $lv}}", "1"},
};

TEST_F(Uplevel, RunsInTheNamedFrame) {
    for (const ResultCase &c : kUplevelRuns) {
        EXPECT_EQ(Eval(c.script), RUX_OK) << c.script << ": " << interp.Result();
        EXPECT_EQ(interp.Result(), c.result) << c.script;
    }
}

TEST_F(Uplevel, AnErrorAddsTheBodyLineAndRestoresTheFrame) {
    Interp *iPtr = I(interp);
    // uplevel points variableFrame at another frame while its script runs. The error path must put
    // it back as well, or later variable lookups would use the wrong frame.
    CallFrame *before = iPtr->variableFrame;
    ASSERT_EQ(Eval("inframe {uplevel 1 {\nset nosuch}}"), RUX_ERROR);
    EXPECT_EQ(iPtr->variableFrame, before);
    std::string info = ErrorInfo();
    EXPECT_NE(info.find("\n    (\"uplevel\" body line 2)"), std::string::npos) << info;
    // Position 0 means that the trace opens with the message itself, and the context lines come
    // after it.
    EXPECT_EQ(info.find("can't read \"nosuch\": no such variable"), 0u) << info;
}

// ---------------------------------------------------------------- lambdas

const ErrorCase kApplyErrors[] = {
    {"apply", "wrong # args: should be \"apply lambdaExpr ?arg ...?\"", "RUX WRONGARGS"},
    {"apply a", "can't interpret \"a\" as a lambda expression", "RUX VALUE LAMBDA"},
    {"apply {a b c d}", "can't interpret \"a b c d\" as a lambda expression", "RUX VALUE LAMBDA"},
    {"apply \"{\"", "can't interpret \"{\" as a lambda expression", "RUX VALUE LAMBDA"},
    {"apply {{{}} x}", "argument with no name", "RUX OPERATION PROC FORMALARGUMENTFORMAT"},
    {"apply {x y nosuch}", "namespace \"::nosuch\" not found", "RUX LOOKUP NAMESPACE ::nosuch"},
    {"apply {x y ::nosuch}", "namespace \"::nosuch\" not found", "RUX LOOKUP NAMESPACE ::nosuch"},
};

// A lambda is a list of two or three elements: arguments, body and an optional namespace. One
// element or four are refused. A relative namespace is taken from the global one, so nosuch and
// ::nosuch give the same message.
TEST_F(Procs, ApplyErrors) {
    for (const ErrorCase &c : kApplyErrors) {
        EXPECT_EQ(Eval(c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message) << c.script;
        EXPECT_EQ(interp.ErrorCode(), c.code) << c.script;
    }
}

TEST_F(Procs, ABadLambdaArgumentListIsNamedInTheErrorInfo) {
    ASSERT_EQ(Eval("apply {{{}} x}"), RUX_ERROR);
    // Only the start is compared, because the trace goes on with the invoking command.
    EXPECT_EQ(ErrorInfo().find("argument with no name\n    (parsing lambda expression \"{{}} x\")"),
              0u)
        << ErrorInfo();
}

TEST_F(Procs, ALambdaValueCachesItsProcAndNamespace) {
    ASSERT_NE(Rux_CreateNamespace(interp, "::ns", nullptr, nullptr), nullptr);
    // Converting needs a call; the call itself fails later when the body
    // cannot run, after the value has its lambda form.
    struct Case {
        const char *text;
        const char *ns;
    };
    const Case kLambdas[] = {{"{x y} {}", "::"}, {"x {} ns", "::ns"}, {"x {} ::ns", "::ns"}};
    for (const Case &c : kLambdas) {
        Value lambda(std::string(c.text));
        Value apply(std::string("apply"));
        Value arg(std::string("1"));
        // The array borrows the objects; the Value variables keep them alive during the call and
        // for the checks after it.
        Rux_Obj *objv[] = {apply, lambda, arg};
        // The return code is left unchecked on purpose. The lambda {x y} {} wants two arguments
        // and gets one, so its call fails, but the conversion has been done by then and is all
        // that matters here.
        Rux_EvalObjv(interp, 3, objv, 0);
        ASSERT_STREQ(lambda->typePtr->name, "lambdaExpr") << c.text;
        // The first pointer of the lambda form is the Proc and the second is an object with the
        // full namespace name, so "ns" is stored as "::ns".
        auto *procPtr = static_cast<Proc *>(lambda->internalRep.twoPtrValue.ptr1);
        // No command stands behind a lambda, so the field is null and the one reference is held by
        // the value.
        EXPECT_EQ(procPtr->command, nullptr) << c.text;
        EXPECT_EQ(procPtr->refCount, 1) << c.text;
        EXPECT_EQ(Text(static_cast<Rux_Obj *>(lambda->internalRep.twoPtrValue.ptr2)), c.ns)
            << c.text;
        EXPECT_EQ(Text(lambda), c.text);

        // Duplicating the value shares the Proc and does not parse the lambda again, which raises
        // the count from 1 to 2.
        Value copy(Rux_DuplicateObj(lambda));
        EXPECT_EQ(copy->internalRep.twoPtrValue.ptr1, procPtr);
        EXPECT_EQ(procPtr->refCount, 2);
    }
}

// ------------------------------------------------------------------ calls

// Small commands for what scripts cannot say without commands that may not
// exist: a code of choice, deleting a command, the current namespace, and a
// branch on a number.
int CodeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The result is set only if a word was given, so "ret done" returns RUX_RETURN with the result
    // "done", while "brk" needs no argument.
    if (objc > 1) {
        Rux_SetObjResult(interp, objv[1]);
    }
    // The client data is not a pointer to anything: AddHelpers stores the return code itself in
    // it, and the casts undo that.
    return static_cast<int>(reinterpret_cast<intptr_t>(clientData));
}

int DeleteCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    // Any nonzero answer from the deletion counts as a failure of the command.
    return Rux_DeleteCommand(interp, Rux_GetString(objv[1])) == 0 ? RUX_OK : RUX_ERROR;
}

int CurrentNsCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetCurrentNamespace(interp)->fullName, -1));
    return RUX_OK;
}

// pick n a b: a when n > 0, else b.  sub n: n - 1.
int PickCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    long n;
    if (Rux_GetLongFromObj(interp, objv[1], &n) != RUX_OK) {
        return RUX_ERROR;
    }
    // Both words are substituted before this command runs, so scripts pass command names and not
    // calls. "[pick $n down return] [sub $n]" becomes "down 4" for n = 5 and "return -1" for n =
    // 0, which is how the recursive scripts stop.
    Rux_SetObjResult(interp, n > 0 ? objv[2] : objv[3]);
    return RUX_OK;
}

int SubCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    long n;
    if (Rux_GetLongFromObj(interp, objv[1], &n) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewLongObj(n - 1));
    return RUX_OK;
}

// Kept apart from the fixture because the deep recursion test needs the same commands in an
// interpreter that it creates on another thread.
void AddHelpers(Rux_Interp *interp) {
    const struct {
        const char *name;
        // All four names run CodeCmd and differ only in this code. The 7 is none of the standard
        // codes, so it shows how an unknown one is treated.
        int code;
    } kCodes[] = {{"brk", RUX_BREAK}, {"cont", RUX_CONTINUE}, {"ret", RUX_RETURN}, {"code7", 7}};
    for (const auto &c : kCodes) {
        Rux_CreateObjCommand(interp, c.name, CodeCmd, reinterpret_cast<void *>(intptr_t{c.code}),
                             nullptr);
    }
    Rux_CreateObjCommand(interp, "delete", DeleteCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "curns", CurrentNsCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "pick", PickCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "sub", SubCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "inframe", InFrameCmd, nullptr, nullptr);
}

class Calls : public Procs {
  protected:
    void SetUp() override {
        AddHelpers(interp);
    }
    Rux_Obj *ErrorStack() {
        Rux_Obj *options = Rux_GetReturnOptions(interp, RUX_ERROR);
        // Taking a reference first lets the matching decrement at the end free the dictionary.
        Rux_IncrRefCount(options);
        Rux_Obj *key = Rux_NewStringObj("-errorstack", -1);
        Rux_IncrRefCount(key);
        Rux_Obj *value = nullptr;
        // No interpreter is passed, so a failed lookup cannot disturb the error state under test.
        // A missing key leaves the value null, and the caller then gets an empty object.
        Rux_DictObjGet(nullptr, options, key, &value);
        // The value found belongs to the dictionary and may go away with it, so it is copied
        // before the options are released. The copy has no reference yet; the callers put it in a
        // Value, which takes one.
        Rux_Obj *copy = value != nullptr ? Rux_DuplicateObj(value) : Rux_NewObj();
        Rux_DecrRefCount(key);
        Rux_DecrRefCount(options);
        return copy;
    }
};

// "p 1" gives "1 2 " with a space at the end, because args is empty. The code from "ret" ends the
// body and becomes a normal result for the caller. The rows for r and d replace or delete the
// procedure while it runs: the old body must finish, so r gives "old" first and "new" on the
// second call. With a calling b, uplevel 2 from b reaches the global frame and uplevel 1 reaches
// the locals of a. The last row applies one lambda value twice, so its second call starts from the
// cached form.
const ResultCase kCallResults[] = {
    {"proc p {a {b 2} args} {set r \"$a $b $args\"}; p 1", "1 2 "},
    {"proc p {a {b 2} args} {set r \"$a $b $args\"}; p 1 3", "1 3 "},
    {"proc p {a {b 2} args} {set r \"$a $b $args\"}; p 1 2 3 4 {5 6}", "1 2 3 4 {5 6}"},
    {"proc p {a {b 2}} {set r \"$a $b\"}; p x", "x 2"},
    {"proc p args {set args}; p", ""},
    {"proc p args {set args}; p a {b c}", "a {b c}"},
    {"proc p {} {}; p", ""},
    {"proc p {x} {set y $x; set y}; p 7", "7"},
    {"proc p {} {ret done; set x later}; p", "done"},
    {"proc p {} {set r [q]; set r}; proc q {} {ret inner}; p", "inner"},
    {"set g 1; proc p {} {uplevel #0 {set g 2}}; p; set g", "2"},
    {"proc a {} {b}; proc b {} {uplevel 2 {set g 3}}; a; set g", "3"},
    {"proc a {} {set v 4; b}; proc b {} {uplevel 1 {set v}}; a", "4"},
    {"proc r {} {proc r {} {set y new}; set x old}; set first [r]; set second [r]; set r \"$first $second\"",
     "old new"},
    {"proc d {} {delete d; set x 5}; d", "5"},
    {"proc ::ns::p {} {curns}; ::ns::p", "::ns"},
    {"proc down n {[pick $n down return] [sub $n]}; down 50", "-1"},
    {"apply {x {set x}} 4", "4"},
    {"apply {{x {y 2}} {set r $x$y}} 1", "12"},
    {"apply {{} {curns} ns}", "::ns"},
    {"apply {{} {curns} ::ns}", "::ns"},
    {"apply {args {set args}} a b", "a b"},
    {"set l {x {set x}}; apply $l 1; apply $l 2", "2"},
};

TEST_F(Calls, BindArgumentsAndRunTheBody) {
    // Some rows define a procedure in ::ns or apply a lambda there, so the namespace has to exist
    // before the loop.
    ASSERT_NE(Rux_CreateNamespace(interp, "::ns", nullptr, nullptr), nullptr);
    for (const ResultCase &c : kCallResults) {
        EXPECT_EQ(Eval(c.script), RUX_OK) << c.script << ": " << interp.Result();
        EXPECT_EQ(interp.Result(), c.result) << c.script;
    }
}

// The usage text is built from the arguments: one with a default appears as ?b?, a final args as
// ?arg ...?, and a name with a space is quoted in braces. In {{a 1} b} the last argument is still
// required, so one word is not enough. A break or continue that leaves a body is turned into an
// error. In the last row the first call of d succeeds and deletes it, so only the second one
// fails.
const ErrorCase kCallErrors[] = {
    {"proc p {a {b 2} args} {}; p", "wrong # args: should be \"p a ?b? ?arg ...?\"",
     "RUX WRONGARGS"},
    {"proc q {{a 1} b} {}; q 5", "wrong # args: should be \"q ?a? b\"", "RUX WRONGARGS"},
    {"proc e {} {}; e 1", "wrong # args: should be \"e\"", "RUX WRONGARGS"},
    {"proc t {a b} {}; t 1 2 3", "wrong # args: should be \"t a b\"", "RUX WRONGARGS"},
    {"proc {a b} {x} {}; {a b}", "wrong # args: should be \"{a b} x\"", "RUX WRONGARGS"},
    {"apply {x {}}", "wrong # args: should be \"apply lambdaExpr x\"", "RUX WRONGARGS"},
    {"apply {{x {y 1}} {}} 1 2 3", "wrong # args: should be \"apply lambdaExpr x ?y?\"",
     "RUX WRONGARGS"},
    {"proc pb {} {brk}; pb", "invoked \"break\" outside of a loop", "RUX RESULT UNEXPECTED"},
    {"proc pc {} {cont}; pc", "invoked \"continue\" outside of a loop", "RUX RESULT UNEXPECTED"},
    {"apply {{} brk}", "invoked \"break\" outside of a loop", "RUX RESULT UNEXPECTED"},
    {"proc d {} {delete d}; d; d", "invalid command name \"d\"", "RUX LOOKUP COMMAND d"},
};

TEST_F(Calls, Errors) {
    for (const ErrorCase &c : kCallErrors) {
        EXPECT_EQ(Eval(c.script), RUX_ERROR) << c.script;
        EXPECT_EQ(interp.Result(), c.message) << c.script;
        EXPECT_EQ(interp.ErrorCode(), c.code) << c.script;
    }
}

TEST_F(Calls, OtherCodesPassThrough) {
    // Lets a code other than the usual ones leave the outermost evaluation, so that Eval can hand
    // back the 7.
    Rux_AllowExceptions(interp);
    EXPECT_EQ(Eval("proc p {} {code7 seven}; p"), 7);
    EXPECT_EQ(interp.Result(), "seven");
}

TEST_F(Calls, AnErrorInABodyNamesTheProcedureOnce) {
    ASSERT_EQ(Eval("proc p {} {\n    nosuch 1\n}"), RUX_OK);
    ASSERT_EQ(Eval("p"), RUX_ERROR);
    EXPECT_EQ(ErrorInfo(), "invalid command name \"nosuch\"\n"
                           "    while executing\n"
                           "\"nosuch 1\"\n"
                           "    (procedure \"p\" line 2)\n"
                           "    invoked from within\n"
                           "\"p\"");
    Value stack(ErrorStack());
    // The stack runs from the inside out: INNER holds the instruction and words that failed, CALL
    // the words of the procedure call around it.
    EXPECT_EQ(Text(stack), "INNER {invokeStk1 nosuch 1} CALL p");
}

TEST_F(Calls, BreakOutOfABodyIsAnErrorOfTheProcedure) {
    // Compiled, as scripts are unless evaluated directly: compiling a script
    // starts its error line at 1.
    Value script(std::string("proc pb {} {brk}; pb"));
    ASSERT_EQ(Rux_EvalObjEx(interp, script, 0), RUX_ERROR);
    EXPECT_NE(ErrorInfo().find("(procedure \"pb\" line 1)"), std::string::npos) << ErrorInfo();
}

TEST_F(Calls, ALongProcedureNameIsCutInTheErrorLine) {
    // The name is longer than the error line allows: of its 70 characters the first 60 are kept
    // and "..." is added. The command itself is still found under the full name.
    std::string name(70, 'n');
    ASSERT_EQ(Eval(("proc " + name + " {} {nosuch}; " + name).c_str()), RUX_ERROR);
    EXPECT_NE(ErrorInfo().find("(procedure \"" + std::string(60, 'n') + "...\" line 1)"),
              std::string::npos)
        << ErrorInfo();
}

TEST_F(Calls, AnErrorInALambdaNamesTheLambda) {
    ASSERT_EQ(Eval("apply {{} {nosuch}}"), RUX_ERROR);
    // A lambda has no command name, so the trace quotes its text instead, with the empty argument
    // list in front.
    EXPECT_NE(ErrorInfo().find("\n    (lambda term \"{} {nosuch}\" line 1)"), std::string::npos)
        << ErrorInfo();
}

TEST_F(Calls, AnErrorUnderUplevelIsMarkedUp) {
    ASSERT_EQ(Eval("proc p {} {uplevel 1 {nosuch}}; p"), RUX_ERROR);
    std::string info = ErrorInfo();
    EXPECT_NE(info.find("(\"uplevel\" body line 1)"), std::string::npos) << info;
    Value stack(ErrorStack());
    // The error stack marks the change of level as well: UP 1 stands for a script that ran one
    // frame above p.
    EXPECT_NE(Text(stack).find("UP 1"), std::string::npos) << Text(stack);
}

TEST_F(Calls, TheFrameIsGoneAfterTheCall) {
    Interp *iPtr = I(interp);
    ASSERT_EQ(Eval("proc p {a} {set b $a}; p 1"), RUX_OK);
    // currentFrame and variableFrame are separate fields, and both must be back at the root.
    EXPECT_EQ(iPtr->currentFrame, iPtr->rootFrame);
    EXPECT_EQ(iPtr->variableFrame, iPtr->rootFrame);
    // The missing argument makes the call fail while its arguments are bound, before the body
    // runs. That path has to remove the frame too.
    ASSERT_EQ(Eval("p"), RUX_ERROR);
    EXPECT_EQ(iPtr->currentFrame, iPtr->rootFrame);
    // A call must not keep a reference to the Proc, whether it succeeded or failed; only the
    // command's own is left.
    EXPECT_EQ(Find("p")->refCount, 1);
}

TEST_F(Calls, ALocalCacheIsMadeOnceAndShared) {
    // The call is part of the setup: it makes sure the body has been compiled and its local cache
    // built before the checks look at them.
    ASSERT_EQ(Eval("proc p {a {b 5}} {set c $a; set d $c}; p 1"), RUX_OK);
    Proc *procPtr = Find("p");
    ASSERT_EQ(procPtr->body->typePtr, &ruxByteCodeType);
    auto *codePtr = static_cast<ByteCode *>(procPtr->body->internalRep.twoPtrValue.ptr1);
    LocalCache *cachePtr = codePtr->localCache;
    ASSERT_NE(cachePtr, nullptr);
    EXPECT_EQ(cachePtr->refCount, 1);
    // Two arguments, a and b, are followed by the two variables that the body sets, c and d. The
    // names are stored in frame order, so c is at index 2.
    EXPECT_EQ(cachePtr->nameCount, 4);
    EXPECT_EQ(Text(cachePtr->names[0]), "a");
    EXPECT_EQ(Text(cachePtr->names[2]), "c");
    EXPECT_EQ(Text(cachePtr->names[3]), "d");
    // The prototypes describe the arguments only, at the same indexes as their names: a has no
    // default and so a null value, b has "5".
    Rux_Var *protos = RuxLocalCacheArgPrototypes(cachePtr);
    EXPECT_EQ(protos[0].value.objPtr, nullptr);
    EXPECT_EQ(Text(protos[1].value.objPtr), "5");
    ASSERT_EQ(Eval("p 2"), RUX_OK);
    // Nothing has changed that would call for a new compilation, so the second call must find the
    // same cache and not build another.
    EXPECT_EQ(codePtr->localCache, cachePtr);
}

TEST_F(Calls, ACompileEpochChangeRecompilesTheBody) {
    ASSERT_EQ(Eval("proc other args {}; proc p {} {set x 1; return $x}; p"), RUX_OK);
    Proc *procPtr = Find("p");
    auto *codePtr = static_cast<ByteCode *>(procPtr->body->internalRep.twoPtrValue.ptr1);
    int epoch = codePtr->compileEpoch;
    // "other" takes only args and has an empty body, the kind of procedure that is given a compile
    // procedure. Renaming it moves the interpreter's compileEpoch; the next check makes sure of
    // that, because without a change the rest would prove nothing.
    ASSERT_EQ(RuxRenameCommand(interp, "other", "another"), RUX_OK);
    ASSERT_NE(I(interp)->compileEpoch, epoch);
    ASSERT_EQ(Eval("p"), RUX_OK);
    // The pointer has to be fetched again: the call replaced the body's byte code, and the old
    // pointer must not be used any more.
    codePtr = static_cast<ByteCode *>(procPtr->body->internalRep.twoPtrValue.ptr1);
    EXPECT_EQ(codePtr->compileEpoch, I(interp)->compileEpoch);
    // The second compilation must start from the arguments again. If it added to the locals of the
    // first, x would be there twice and the count would be 2.
    EXPECT_EQ(procPtr->compiledLocalCount, 1);
}

// The argument list must be just args and the body nothing but white space; spaces around either
// do not matter. Even a lone ";" in the body rules it out. Each row defines p again, so a setting
// left over from the row before would show.
TEST_F(Procs, TheNoOpCompileProcedureIsSetOnlyForEmptyArgsProcedures) {
    const ResultCase kCases[] = {
        {"proc p args {}", "yes"},      {"proc p {args } { }", "yes"},
        {"proc p { args} {\n}", "yes"}, {"proc p {x args} {}", "no"},
        {"proc p args {set x}", "no"},  {"proc p {} {}", "no"},
        {"proc p args {;}", "no"},
    };
    for (const ResultCase &c : kCases) {
        ASSERT_EQ(Eval(c.script), RUX_OK) << c.script;
        Rux_Command *cmdPtr = Rux_FindCommand(interp, "p", nullptr, 0);
        EXPECT_EQ(cmdPtr->compileProc == RuxCompileNoOp ? "yes" : "no", std::string(c.result))
            << c.script;
    }
}

// A compiled-variable resolver that binds every local named "magic" to the
// global variable store.
int ResolveMagic(Rux_Interp *, const char *name, int length, Rux_Namespace *,
                 Rux_CompiledVarResolution **rPtr) {
    // The name comes with a length, so the comparison uses just that many characters and does not
    // count on a terminator. RUX_CONTINUE declines the name, which leaves "other" an ordinary
    // local.
    if (std::string(name, static_cast<size_t>(length)) != "magic") {
        return RUX_CONTINUE;
    }
    auto *resPtr = reinterpret_cast<Rux_CompiledVarResolution *>(
        Rux_Alloc(sizeof(Rux_CompiledVarResolution)));
    // The lambda captures nothing and so converts to a plain function pointer. It looks up ::store
    // when it is called, not when the name is resolved.
    resPtr->fetchProc = [](Rux_Interp *interp, Rux_CompiledVarResolution *) {
        return Rux_FindNamespaceVar(interp, "::store", nullptr, 0);
    };
    resPtr->deleteProc = nullptr;
    *rPtr = resPtr;
    return RUX_OK;
}

TEST_F(Calls, CompiledVariableResolversBindLocals) {
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::rs", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    // The resolver is attached to ::rs before any procedure is defined there, since it takes part
    // when their bodies are compiled. The cast reaches the field through the internal view of the
    // namespace.
    reinterpret_cast<Namespace *>(nsPtr)->compiledVarResProc = ResolveMagic;
    ASSERT_EQ(Eval("set store 42; proc rs::p {} {set other 1; return \"$other $magic\"}; rs::p"),
              RUX_OK)
        << interp.Result();
    EXPECT_EQ(interp.Result(), "1 42");
    // Binding works for writing too: setting magic inside q changes the global store from 42 to 7.
    ASSERT_EQ(Eval("proc rs::q {} {set magic 7; return $magic}; rs::q; set store"), RUX_OK)
        << interp.Result();
    EXPECT_EQ(interp.Result(), "7");
    // Locals are listed in the order in which the body first names them, so "other" comes first
    // and "magic" second. Only the one that the resolver accepted carries VF_RESOLVED.
    CompiledLocal *localPtr = Find("rs::p")->firstLocal;
    EXPECT_EQ(localPtr->flags & VF_RESOLVED, 0);
    EXPECT_EQ(localPtr->next->flags & VF_RESOLVED, VF_RESOLVED);
}

// Calls nest on the evaluation stack: a recursion far deeper than a small
// machine stack could hold runs on a thread with 256 KB of it.
struct DeepRun {
    // The test fills in the depth, the thread fills in the other two fields, and the test reads
    // them only after the join.
    int depth;
    int code;
    std::string result;
};

void *DeepRecursion(Rux_ClientData clientData) {
    auto *runPtr = static_cast<DeepRun *>(clientData);
    // The interpreter is created, used and deleted on this thread, and the thread's own data is
    // finalized only after that.
    Rux_Interp *interp = Rux_CreateInterp();
    AddHelpers(interp);
    // Counting n down from 20000 to 0 takes 20001 nested calls, so the limit has to be raised
    // above the depth; the extra 100 leaves room for the outer levels.
    Rux_SetRecursionLimit(interp, runPtr->depth + 100);
    std::string script = "proc down n {[pick $n down return] [sub $n]}; down " +
                         std::to_string(runPtr->depth);
    runPtr->code = Rux_Eval(interp, script.c_str());
    // The string is copied into the record here because the interpreter's result does not outlive
    // its deletion.
    runPtr->result = Rux_GetStringResult(interp);
    Rux_DeleteInterp(interp);
    Rux_FinalizeThread();
    RUX_THREAD_CREATE_RETURN;
}

TEST_F(Calls, DeepRecursionDoesNotGrowTheMachineStack) {
    // The code starts at -1, which is not RUX_OK, so a thread that never got as far as evaluating
    // the script cannot pass.
    DeepRun run = {20000, -1, ""};
    Rux_ThreadId thread;
    // 256 * 1024 is 262144 bytes, about 13 for each of the 20001 calls. That is too little for
    // even one machine frame per call, so the test passes only if calls do not recurse in C++.
    ASSERT_EQ(Rux_CreateThread(&thread, DeepRecursion, &run, 256 * 1024, RUX_THREAD_JOINABLE),
              RUX_OK);
    int status;
    // The thread writes into a local of this function, so the join must come before the results
    // are read and before the function returns.
    Rux_JoinThread(thread, &status);
    EXPECT_EQ(run.code, RUX_OK) << run.result;
    // The innermost call has n = 0 and runs "return -1"; each level above passes that result on
    // unchanged.
    EXPECT_EQ(run.result, "-1");
}

} // namespace
