// exprcompile.cpp - the code the expression compiler emits: operators,
// function calls, the jumps of &&, || and ?:, the final conversion of lone
// operands, and jumps widened over long operands.
#include "bytecode/ruxCompile.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TestInterp;

// The emitted code as "name operand; ...", pushes showing the literal they
// push and jumps the distance they jump.
std::string Describe(const CompileEnv &env) {
    std::string out;
    // The walk goes from opcode to opcode by row.length, so it stays in step only while that
    // length equals one opcode byte plus the widths of the operands read in the inner loop.
    for (const unsigned char *pc = env.codeStart; pc < env.codeNext;) {
        const InstructionInfo &row = ruxInstructionTable[*pc];
        if (!out.empty()) {
            out += "; ";
        }
        out += row.name;
        const unsigned char *operand = pc + 1;
        for (int i = 0; i < row.operandCount; i++) {
            const auto kind = static_cast<OperandKind>(row.operandKinds[i]);
            const int width = RuxOperandWidth(kind);
            // A one-byte operand is signed only for OPERAND_SIGNED8. The word count in "invokeStk1
            // 254" is the byte 0xFE and must be read unsigned, or it would print as -2.
            long value = width == 1 ? (kind == OPERAND_SIGNED8 ? RuxGetInt1AtPtr(operand)
                                                               : static_cast<long>(*operand))
                                    : static_cast<long>(RuxGetInt4AtPtr(operand));
            // The operand of a push is an index into literalArray. Printing the literal's text
            // keeps the expected strings free of indices; the tests that care about an index look
            // into literalArray themselves.
            if (*pc == INST_PUSH1 || *pc == INST_PUSH4) {
                out += " \"" + testsupport::Text(env.literalArray[value].value) + "\"";
            } else if (kind == OPERAND_SIGNED8 || kind == OPERAND_SIGNED32) {
                out += (value >= 0 ? " +" : " ") + std::to_string(value);
            } else {
                out += " " + std::to_string(value);
            }
            operand += width;
        }
        pc += row.length;
    }
    return out;
}

// Compiles one expression into a fresh environment, without folding unless
// asked, and gives back the environment's literal uses afterwards.
class Compiled {
  public:
    // The environment is given a pointer into text_, a member copy, so the bytes outlive the
    // temporary string a caller may pass. env is declared before text_ but is filled only in the
    // body, when text_ already exists.
    Compiled(Rux_Interp *interp, const std::string &text, int optimize = 0)
        : interp_(interp), text_(text) {
        RuxInitCompileEnv(interp, &env, text_.c_str(), static_cast<int>(text_.size()), nullptr, 0);
        RuxCompileExpr(interp, text_.c_str(), static_cast<int>(text_.size()), &env, optimize);
    }
    // The literals go first because the loop still reads env.literalArray, which belongs to the
    // environment freed after it. The interpreter must still be alive here, so the tests declare
    // their TestInterp before any Compiled.
    ~Compiled() {
        for (int i = 0; i < env.literalCount; i++) {
            RuxReleaseLiteral(interp_, env.literalArray[i].value);
        }
        RuxFreeCompileEnv(&env);
    }
    // A copy would release the same literal uses and free the same environment a second time.
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;

    CompileEnv env;

  private:
    Rux_Interp *interp_;
    std::string text_;
};

// "f(1,2,...,n)"
std::string CallWithArguments(const char *name, int count) {
    // The function name is a word of the call as well, so count arguments make count + 1 words:
    // 253 arguments end in "invokeStk1 254". A count of 0 gives "f()".
    std::string text = std::string(name) + "(";
    for (int i = 1; i <= count; i++) {
        text += (i > 1 ? "," : "") + std::to_string(i);
    }
    return text + ")";
}

// push1 "1"; push1 "2"; ... for the arguments CallWithArguments wrote.
std::string PushesOfArguments(int count) {
    // Each piece begins with "; " so that the result can directly follow the push of the function
    // name. It fits only calls whose literal indices stay below 256, since later ones are pushed
    // with push4.
    std::string out;
    for (int i = 1; i <= count; i++) {
        out += "; push1 \"" + std::to_string(i) + "\"";
    }
    return out;
}

struct CodeCase {
    const char *expr;
    const char *code;
};

// Jump distances count from the jump's own opcode byte. "1?2:3" has push1 at 0, jumpFalse1 at 2,
// push1 at 4, jump1 at 6 and push1 at 8, so +6 from 2 lands on the push of "3" and +4 from 6 lands
// on 10, the tryCvtToNumeric. That conversion is there when some path ends in a bare operand or a
// call: "1?2+3:4" has it, while "1?2+3:4*5", with an operator at the end of both branches, has
// not.
const CodeCase kUnoptimized[] = {
    {"1+2*3", "push1 \"1\"; push1 \"2\"; push1 \"3\"; mult; add"},
    {"-2**2", "push1 \"2\"; uminus; push1 \"2\"; expon"},
    {"2**3**2", "push1 \"2\"; push1 \"3\"; push1 \"2\"; expon; expon"},
    {"1-2-3", "push1 \"1\"; push1 \"2\"; sub; push1 \"3\"; sub"},
    {"(1+2)", "push1 \"1\"; push1 \"2\"; add"},
    {"!1 || ~2", "push1 \"1\"; not; jumpTrue1 +11; push1 \"2\"; bitnot; jumpTrue1 +6; "
                 "push1 \"0\"; jump1 +4; push1 \"1\""},
    {"1 in {1 2}", "push1 \"1\"; push1 \"1 2\"; listIn"},
    {"{a} ne \"b\"", "push1 \"a\"; push1 \"b\"; strneq"},
    {"1<<2 >= 3%4", "push1 \"1\"; push1 \"2\"; lshift; push1 \"3\"; push1 \"4\"; mod; ge"},
    // A lone operand may be a string that reads as a number.
    {"\"0x10\"", "push1 \"0x10\"; tryCvtToNumeric"},
    {"true", "push1 \"true\"; tryCvtToNumeric"},
    // Function calls invoke commands of rux::mathfunc; their results too
    // are converted when they end the expression.
    {"f(1,2)",
     "push1 \"rux::mathfunc::f\"; push1 \"1\"; push1 \"2\"; invokeStk1 3; tryCvtToNumeric"},
    {"rand()", "push1 \"rux::mathfunc::rand\"; invokeStk1 1; tryCvtToNumeric"},
    {"f(g(1),2)+1", "push1 \"rux::mathfunc::f\"; push1 \"rux::mathfunc::g\"; push1 \"1\"; "
                    "invokeStk1 2; push1 \"2\"; invokeStk1 3; push1 \"1\"; add"},
    // && and || leave 1 or 0; a decided left operand skips the right one.
    {"1&&2", "push1 \"1\"; jumpFalse1 +10; push1 \"2\"; jumpFalse1 +6; push1 \"1\"; jump1 +4; "
             "push1 \"0\""},
    {"0||2", "push1 \"0\"; jumpTrue1 +10; push1 \"2\"; jumpTrue1 +6; push1 \"0\"; jump1 +4; "
             "push1 \"1\""},
    {"1?2:3", "push1 \"1\"; jumpFalse1 +6; push1 \"2\"; jump1 +4; push1 \"3\"; tryCvtToNumeric"},
    {"1?2:0?3:4", "push1 \"1\"; jumpFalse1 +6; push1 \"2\"; jump1 +12; push1 \"0\"; "
                  "jumpFalse1 +6; push1 \"3\"; jump1 +4; push1 \"4\"; tryCvtToNumeric"},
    {"1?2+3:4", "push1 \"1\"; jumpFalse1 +9; push1 \"2\"; push1 \"3\"; add; jump1 +4; push1 \"4\"; "
                "tryCvtToNumeric"},
    {"1?2+3:4*5", "push1 \"1\"; jumpFalse1 +9; push1 \"2\"; push1 \"3\"; add; jump1 +7; "
                  "push1 \"4\"; push1 \"5\"; mult"},
};

TEST(ExprCompile, UnoptimizedCodeOfOperatorsCallsAndJumps) {
    TestInterp interp;
    for (const CodeCase &c : kUnoptimized) {
        SCOPED_TRACE(c.expr);
        Compiled compiled(interp, c.expr);
        EXPECT_EQ(Describe(compiled.env), c.code);
        // One value must be left whatever path runs. "1?2:3" emits three pushes, but the jump pops
        // the condition and only one branch executes, so the count may not simply add up the
        // pushes in the code.
        EXPECT_EQ(compiled.env.stackDepth, 1);
    }
}

TEST(ExprCompile, WordOperandsAreCompiledByTheWordCompiler) {
    TestInterp interp;
    Compiled lone(interp, "$x");
    // The variable's name is pushed and loadStk replaces it with the value. As nothing else works
    // on that value, the conversion for lone operands follows.
    EXPECT_EQ(Describe(lone.env), "push1 \"x\"; loadStk; tryCvtToNumeric");
    Compiled sum(interp, "$x+\"a$y\"");
    // The quoted word has two pieces, "a" and the value of y, which concat1 2 joins into one
    // operand before add. There is no tryCvtToNumeric because the expression ends in an operator.
    EXPECT_EQ(Describe(sum.env),
              "push1 \"x\"; loadStk; push1 \"a\"; push1 \"y\"; loadStk; concat1 2; add");
}

TEST(ExprCompile, ASyntaxErrorBecomesCodeThatRaisesIt) {
    TestInterp interp;
    Compiled compiled(interp, "1 +");
    std::string code = Describe(compiled.env);
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix. The rest of the code, which raises the message, is left open except for the checks
    // below.
    EXPECT_EQ(code.rfind("push1 \"missing operand at _@_\nin expression \"1 +_@_\"\"", 0), 0u)
        << code;
    EXPECT_NE(code.find("syntax"), std::string::npos);
    EXPECT_EQ(code.find("add"), std::string::npos);
    // The raising code counts as one value on the stack, just as a valid expression does.
    EXPECT_EQ(compiled.env.stackDepth, 1);
}

TEST(ExprCompile, UnoptimizedLiteralsAreUnsharedAndKeepTheirParsedForm) {
    TestInterp interp;
    Compiled compiled(interp, "0x10+1+1");
    // The literal "1" is entered twice, once for each place it is written.
    ASSERT_EQ(compiled.env.literalCount, 3);
    Rux_Obj *sixteen = compiled.env.literalArray[0].value;
    EXPECT_EQ(sixteen->typePtr, &ruxIntType);
    EXPECT_EQ(sixteen->internalRep.longValue, 16);
    // A null entry means that the interpreter's literal table does not know the object, so the
    // parsed form on it belongs to this compilation alone.
    EXPECT_EQ(RuxLookupLiteralEntry(interp, sixteen), nullptr);
    EXPECT_NE(compiled.env.literalArray[1].value, compiled.env.literalArray[2].value);
}

TEST(ExprCompile, OptimizedLiteralsAreSharedAndTakeOverTheParsedForm) {
    TestInterp interp;
    // Both environments are alive together, and the second text differs only in the blanks around
    // the number. These are not part of the literal, so both must end up with the same object.
    Compiled first(interp, "0x10", 1);
    Compiled second(interp, " 0x10 ", 1);
    EXPECT_EQ(Describe(first.env), "push1 \"0x10\"; tryCvtToNumeric");
    Rux_Obj *shared = first.env.literalArray[0].value;
    EXPECT_EQ(second.env.literalArray[0].value, shared);
    EXPECT_NE(RuxLookupLiteralEntry(interp, shared), nullptr);
    EXPECT_EQ(shared->typePtr, &ruxIntType);
    // The shared object keeps the text "0x10" together with the integer 16 the parser found.
    EXPECT_EQ(shared->internalRep.longValue, 16);
}

TEST(ExprCompile, StackDepthCountsEveryOperandOnTheStack) {
    TestInterp interp;
    // The operands nest to the right, so 1, 2, 3 and 4 are all pushed before sub can run. The
    // depth peaks at 4 and then falls by one with each of the three operators.
    Compiled compiled(interp, "1+(2*(3-4))");
    RuxEmitOpcode(INST_DONE, &compiled.env);
    EXPECT_EQ(compiled.env.maxStackDepth, 4);
}

TEST(ExprCompile, CallsOf255WordsOrMoreInvokeWithFourByteCounts) {
    TestInterp interp;
    {
        Compiled compiled(interp, CallWithArguments("f", 253));
        std::string code = Describe(compiled.env);
        // With the name, 253 arguments make 254 words, the largest count that still goes into one
        // byte.
        EXPECT_NE(code.find("invokeStk1 254; tryCvtToNumeric"), std::string::npos);
    }
    {
        Compiled compiled(interp, CallWithArguments("f", 254));
        std::string code = Describe(compiled.env);
        // The switch comes at 255 words, although 255 would fit an unsigned byte.
        EXPECT_NE(code.find("invokeStk4 255; tryCvtToNumeric"), std::string::npos);
        EXPECT_NE(code.find("push1 \"254\""), std::string::npos);
        // The name has literal index 0 and the arguments have 1 to 254, so the wide invoke comes
        // without wide pushes.
        EXPECT_EQ(code.find("push4"), std::string::npos);
    }
    {
        // Literals from index 256 on are pushed with four-byte indices.
        Compiled compiled(interp, CallWithArguments("f", 300));
        std::string code = Describe(compiled.env);
        // The name takes index 0, so each argument's index equals its number: "255" is the last
        // one reached by push1 and "256" the first that needs push4.
        EXPECT_NE(code.find("push1 \"255\"; push4 \"256\""), std::string::npos);
        EXPECT_NE(code.find("invokeStk4 301"), std::string::npos);
    }
}

// 70 arguments make a call of 144 bytes, past the reach of a 2-byte jump.
TEST(ExprCompile, JumpsOverLongOperandsAreWidenedAndLandRight) {
    TestInterp interp;
    const std::string call = CallWithArguments("f", 70);
    // The 144 bytes are 2 for the name, 70 times 2 for the arguments and 2 for invokeStk1. The
    // distances below are built from this sum.
    const std::string callCode =
        "push1 \"rux::mathfunc::f\"" + PushesOfArguments(70) + "; invokeStk1 71";
    {
        // The false jump after the condition widens.
        Compiled compiled(interp, "1 ? " + call + " : 2");
        // From its own opcode the false jump crosses its 5 bytes, the 144 of the call and the 2 of
        // jump1, which makes 151 and lands on the push of "2".
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse4 +151; " + callCode +
                                              "; jump1 +4; push1 \"2\"; tryCvtToNumeric");
    }
    {
        // The jump over the false branch widens, and the false jump still
        // lands on the branch's first instruction.
        Compiled compiled(interp, "1 ? 2 : " + call);
        // The widened jump crosses its own 5 bytes and the call, 5 + 144 = 149. It is 3 bytes
        // longer than jump1, which moves the false branch, so the earlier jumpFalse1 goes from +6
        // to +9.
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse1 +9; push1 \"2\"; jump4 +149; " +
                                              callCode + "; tryCvtToNumeric");
    }
    {
        // The first test of && widens, and the jump past the result moves
        // with it.
        Compiled compiled(interp, "1 && " + call);
        // Both tests must reach the push of "0". The first crosses 5 + 144 bytes and three 2-byte
        // instructions, 155 in all; the second is behind the widened jump and keeps its +6.
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse4 +155; " + callCode +
                                              "; jumpFalse1 +6; push1 \"1\"; jump1 +4; push1 \"0\"");
        EXPECT_EQ(compiled.env.stackDepth, 1);
    }
}

TEST(ExprCompile, LeadingNewlinesAdvanceTheLine) {
    TestInterp interp;
    Compiled compiled(interp, "\n\n 1+2");
    // Lines count from 1, so the two newlines before the operand give 3.
    EXPECT_EQ(compiled.env.line, 3);
}

} // namespace


// ------------------------------------------------------------- running

namespace {

using testsupport::Value;

// Evaluates through Rux_ExprObj; "error: <message>" on failure.
std::string Evaluate(Rux_Interp *interp, Rux_Obj *exprPtr) {
    Rux_Obj *resultPtr = nullptr;
    // On success the caller owns a reference to the result, which is given up below once the text
    // has been copied. On failure there is no result object to release, and the message is in the
    // interpreter.
    if (Rux_ExprObj(interp, exprPtr, &resultPtr) != RUX_OK) {
        return "error: " + testsupport::Text(Rux_GetObjResult(interp));
    }
    std::string text = testsupport::Text(resultPtr);
    Rux_DecrRefCount(resultPtr);
    return text;
}

std::string Evaluate(Rux_Interp *interp, const std::string &text) {
    // A new object is made for each call, so nothing compiled earlier is reused. Tests of reuse
    // hold their own Value and call the overload above.
    Value exprPtr(text);
    return Evaluate(interp, exprPtr);
}

ByteCode *CodeOfExpr(Rux_Obj *objPtr) {
    // Reads the internal form without looking at its type, so it may be used only on an object
    // that Evaluate has just compiled.
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

TEST(ExprObj, LeavesTheInterpreterResultAsItWasOnSuccess) {
    TestInterp interp;
    Rux_SetObjResult(interp, Rux_NewStringObj("kept", -1));
    // The command inside the expression sets a result of its own, "5", which must not replace
    // "kept".
    EXPECT_EQ(Evaluate(interp, "[set x 5] && 1"), "1");
    EXPECT_EQ(interp.Result(), "kept");
}

TEST(ExprObj, LogicalOperatorsAndErrors) {
    TestInterp interp;
    // The right operands with "error never" would fail if they ran, so a plain 1 or 0 shows that
    // they were skipped. The other cases show that words such as yes and off count as booleans and
    // come out as 1 or 0.
    const struct {
        const char *expr;
        const char *result;
    } kCases[] = {
        {"1 && 0", "0"},
        {"{yes} && 3", "1"},
        {"2 || [error never]", "1"},
        {"0 && [error never]", "0"},
        {"0 || {off}", "0"},
        {"1 +", "error: missing operand at _@_\nin expression \"1 +_@_\""},
        {"", "error: empty expression\nin expression \"\""},
        {"{abc} && 1", "error: expected boolean value but got \"abc\""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(Evaluate(interp, c.expr), c.result);
    }
    // The last case of the table failed with a different error, so the syntax error is raised
    // again before its error code is read.
    EXPECT_EQ(Evaluate(interp, "1 +"), "error: missing operand at _@_\nin expression \"1 +_@_\"");
    EXPECT_EQ(interp.ErrorCode(), "RUX PARSE EXPR MISSING");
}

TEST(ExprObj, CompiledFormIsReusedInOneFrameAndRecompiledInAnother) {
    TestInterp interp;
    Value exprPtr(std::string("[set y 2] || 0"));
    EXPECT_EQ(Evaluate(interp, exprPtr), "1");
    ByteCode *firstPtr = CodeOfExpr(exprPtr);
    EXPECT_EQ(Evaluate(interp, exprPtr), "1");
    EXPECT_EQ(CodeOfExpr(exprPtr), firstPtr);

    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::other", nullptr, nullptr);
    Rux_CallFrame frame;
    ASSERT_EQ(Rux_PushCallFrame(interp, &frame, nsPtr, 0), RUX_OK);
    EXPECT_EQ(Evaluate(interp, exprPtr), "1");
    // The namespace is compared, not the pointer with firstPtr, because new code may be allocated
    // at the address of the code it replaces.
    EXPECT_EQ(CodeOfExpr(exprPtr)->namespacePtr, reinterpret_cast<Namespace *>(nsPtr));
    Rux_PopCallFrame(interp);

    // The frame is popped first, so this run is back in the global namespace and the code made for
    // ::other no longer fits.
    EXPECT_EQ(Evaluate(interp, exprPtr), "1");
    EXPECT_EQ(CodeOfExpr(exprPtr)->namespacePtr, testsupport::I(interp)->globalNamespace);
}

TEST(ExprObj, CopiesOfACompiledExpressionCarryOnlyTheText) {
    TestInterp interp;
    Value exprPtr(std::string("1&&1"));
    EXPECT_EQ(Evaluate(interp, exprPtr), "1");
    ASSERT_NE(exprPtr->typePtr, nullptr);
    EXPECT_STREQ(exprPtr->typePtr->name, "exprcode");
    Value copyPtr(Rux_DuplicateObj(exprPtr));
    // The original still has its "exprcode" form at this point, so a null type shows that
    // duplicating dropped it.
    EXPECT_EQ(copyPtr->typePtr, nullptr);
    EXPECT_EQ(testsupport::Text(copyPtr), "1&&1");
}

TEST(ExprCompile, FoldingPushesTheValueOfLiteralSubtrees) {
    TestInterp interp;
    {
        Compiled compiled(interp, "1+2*3", 1);
        // The value 7 is already a number, so no conversion follows the push.
        EXPECT_EQ(Describe(compiled.env), "push1 \"7\"");
    }
    {
        // Calls are never folded, their arguments are; so is the other
        // operand of the product.
        Compiled compiled(interp, "f(1+2) * (3-1)", 1);
        // The parenthesised 3-1 becomes "2" and the argument becomes "3", while invokeStk1 2 still
        // counts the name and its one argument.
        EXPECT_EQ(Describe(compiled.env),
                  "push1 \"rux::mathfunc::f\"; push1 \"3\"; invokeStk1 2; push1 \"2\"; mult");
    }
    {
        // A literal that keeps its text is shared with its parsed form.
        Compiled compiled(interp, "$x + (0x10)", 1);
        EXPECT_EQ(Describe(compiled.env), "push1 \"x\"; loadStk; push1 \"0x10\"; add");
        // Index 0 holds the variable name "x". The number keeps its spelling "0x10" and is not
        // rewritten as "16".
        Rux_Obj *sixteen = compiled.env.literalArray[1].value;
        EXPECT_NE(RuxLookupLiteralEntry(interp, sixteen), nullptr);
        EXPECT_EQ(sixteen->typePtr, &ruxIntType);
    }
}

TEST(ExprCompile, AFailingConstantBecomesCodeThatRaisesItsError) {
    TestInterp interp;
    Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
    {
        Compiled compiled(interp, "1/0", 1);
        std::string code = Describe(compiled.env);
        // The search includes the separator because the message itself contains "div"; only an
        // instruction can follow "; ".
        EXPECT_EQ(code.find("; div"), std::string::npos) << code;
        EXPECT_EQ(code.rfind("push1 \"divide by zero\"; ", 0), 0u) << code;
        EXPECT_NE(code.find("syntax"), std::string::npos) << code;
    }
    // The division failed while compiling, and that must not show in the interpreter. The error
    // appears only when the code runs, as the next check does.
    EXPECT_EQ(interp.Result(), "before");
    EXPECT_EQ(Evaluate(interp, "1/0"), "error: divide by zero");
    EXPECT_EQ(interp.ErrorCode(), "ARITH DIVZERO {divide by zero}");
}

TEST(ExprObj, ArithmeticResults) {
    TestInterp interp;
    // "10" < "9" gives 0 because both strings read as numbers; compared as text it would be 1. The
    // two lone 0x10 operands come out as 16 through the final conversion, and 10/4 is the integer
    // 2, so (1+2)*3 - 10/4 is 7.
    const struct {
        const char *expr;
        const char *result;
    } kCases[] = {
        {"-2**2", "4"},
        {"2**3**2", "512"},
        {"1-2-3", "-4"},
        {"1?2:0?3:4", "2"},
        {"\"10\" < \"9\"", "0"},
        {"{0x10}", "16"},
        {"[set y 0x10]", "16"},
        {"[set y 0x10] + 0", "16"},
        {"0 ? [error never] : 5", "5"},
        {"(1+2)*3 - 10/4", "7"},
        {"1 + \"a\"", "error: can't use non-numeric string as operand of \"+\""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(Evaluate(interp, c.expr), c.result);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj("kept", -1));
    EXPECT_EQ(Evaluate(interp, "[set x 5] + 1"), "6");
    EXPECT_EQ(interp.Result(), "kept");
}

TEST(ExprConvenience, TheNumberAndBooleanForms) {
    TestInterp interp;
    // Starting at -1 makes a stored 0 distinguishable from a variable that was never written.
    long l = -1;
    // An empty text is 0 for these forms, whereas Rux_ExprObj reports "empty expression" for it.
    EXPECT_EQ(Rux_ExprLong(interp, "", &l), RUX_OK);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(Rux_ExprLong(interp, "7/2", &l), RUX_OK);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(Rux_ExprLong(interp, "-2.9", &l), RUX_OK);
    // The fraction is cut toward zero; rounding down would give -3.
    EXPECT_EQ(l, -2);
    // Both 2**70 and 1e300 are beyond the range of long, and a value that does not fit is an
    // error, not a wrapped number.
    EXPECT_EQ(Rux_ExprLong(interp, "2**70", &l), RUX_ERROR);
    EXPECT_EQ(Rux_ExprLong(interp, "1e300", &l), RUX_ERROR);
    EXPECT_EQ(Rux_ExprLong(interp, "{abc}", &l), RUX_ERROR);
    double d = -1;
    EXPECT_EQ(Rux_ExprDouble(interp, "1/4.0", &d), RUX_OK);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(Rux_ExprDouble(interp, "3", &d), RUX_OK);
    EXPECT_EQ(d, 3.0);
    int b = -1;
    EXPECT_EQ(Rux_ExprBoolean(interp, "{yes}", &b), RUX_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Rux_ExprBoolean(interp, "", &b), RUX_OK);
    EXPECT_EQ(b, 0);
    // Unlike Rux_ExprObj, this form leaves its answer in the interpreter's result, and on failure
    // the message takes the same place.
    EXPECT_EQ(Rux_ExprString(interp, ""), RUX_OK);
    EXPECT_EQ(interp.Result(), "0");
    EXPECT_EQ(Rux_ExprString(interp, "6*7"), RUX_OK);
    EXPECT_EQ(interp.Result(), "42");
    EXPECT_STREQ(Rux_GetStringResult(interp), "42");
    EXPECT_EQ(Rux_ExprString(interp, "1/0"), RUX_ERROR);
    EXPECT_STREQ(Rux_GetStringResult(interp), "divide by zero");
}

TEST(ExprObj, DeeplyNestedExpressionsCompileAndRun) {
    TestInterp interp;
    ASSERT_EQ(Rux_Eval(interp, "set x 1"), RUX_OK);
    const int depth = 3000;
    std::string sum, logic;
    // Each level puts everything after it into its right operand. The outermost && must therefore
    // jump over the code of 2999 further levels, far past the reach of a one-byte distance.
    for (int i = 0; i < depth; i++) {
        sum += "$x+(";
        logic += "$x&&(";
    }
    sum += "1";
    logic += "$x";
    for (int i = 0; i < depth; i++) {
        sum += ")";
        logic += ")";
    }
    // Each of the 3000 levels adds x, which is 1, to the innermost 1, so the sum is 3001.
    EXPECT_EQ(Evaluate(interp, sum), std::to_string(depth + 1));
    EXPECT_EQ(Evaluate(interp, logic), "1");
    std::string constant = "1";
    for (int i = 0; i < depth; i++) {
        // This one nests to the left and has only literals, so it goes as deep without any
        // variable to load.
        constant = "(" + constant + "+1)";
    }
    EXPECT_EQ(Evaluate(interp, constant), std::to_string(depth + 1));
}

} // namespace
