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
            long value = width == 1 ? (kind == OPERAND_SIGNED8 ? RuxGetInt1AtPtr(operand)
                                                               : static_cast<long>(*operand))
                                    : static_cast<long>(RuxGetInt4AtPtr(operand));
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
    Compiled(Rux_Interp *interp, const std::string &text, int optimize = 0)
        : interp_(interp), text_(text) {
        RuxInitCompileEnv(interp, &env, text_.c_str(), static_cast<int>(text_.size()), nullptr, 0);
        RuxCompileExpr(interp, text_.c_str(), static_cast<int>(text_.size()), &env, optimize);
    }
    ~Compiled() {
        for (int i = 0; i < env.literalCount; i++) {
            RuxReleaseLiteral(interp_, env.literalArray[i].value);
        }
        RuxFreeCompileEnv(&env);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;

    CompileEnv env;

  private:
    Rux_Interp *interp_;
    std::string text_;
};

// "f(1,2,...,n)"
std::string CallWithArguments(const char *name, int count) {
    std::string text = std::string(name) + "(";
    for (int i = 1; i <= count; i++) {
        text += (i > 1 ? "," : "") + std::to_string(i);
    }
    return text + ")";
}

// push1 "1"; push1 "2"; ... for the arguments CallWithArguments wrote.
std::string PushesOfArguments(int count) {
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
        EXPECT_EQ(compiled.env.stackDepth, 1);
    }
}

TEST(ExprCompile, WordOperandsAreCompiledByTheWordCompiler) {
    TestInterp interp;
    Compiled lone(interp, "$x");
    EXPECT_EQ(Describe(lone.env), "push1 \"x\"; loadStk; tryCvtToNumeric");
    Compiled sum(interp, "$x+\"a$y\"");
    EXPECT_EQ(Describe(sum.env),
              "push1 \"x\"; loadStk; push1 \"a\"; push1 \"y\"; loadStk; concat1 2; add");
}

TEST(ExprCompile, ASyntaxErrorBecomesCodeThatRaisesIt) {
    TestInterp interp;
    Compiled compiled(interp, "1 +");
    std::string code = Describe(compiled.env);
    EXPECT_EQ(code.rfind("push1 \"missing operand at _@_\nin expression \"1 +_@_\"\"", 0), 0u)
        << code;
    EXPECT_NE(code.find("syntax"), std::string::npos);
    EXPECT_EQ(code.find("add"), std::string::npos);
    EXPECT_EQ(compiled.env.stackDepth, 1);
}

TEST(ExprCompile, UnoptimizedLiteralsAreUnsharedAndKeepTheirParsedForm) {
    TestInterp interp;
    Compiled compiled(interp, "0x10+1+1");
    ASSERT_EQ(compiled.env.literalCount, 3);
    Rux_Obj *sixteen = compiled.env.literalArray[0].value;
    EXPECT_EQ(sixteen->typePtr, &ruxIntType);
    EXPECT_EQ(sixteen->internalRep.longValue, 16);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, sixteen), nullptr);
    EXPECT_NE(compiled.env.literalArray[1].value, compiled.env.literalArray[2].value);
}

TEST(ExprCompile, OptimizedLiteralsAreSharedAndTakeOverTheParsedForm) {
    TestInterp interp;
    Compiled first(interp, "0x10", 1);
    Compiled second(interp, " 0x10 ", 1);
    EXPECT_EQ(Describe(first.env), "push1 \"0x10\"; tryCvtToNumeric");
    Rux_Obj *shared = first.env.literalArray[0].value;
    EXPECT_EQ(second.env.literalArray[0].value, shared);
    EXPECT_NE(RuxLookupLiteralEntry(interp, shared), nullptr);
    EXPECT_EQ(shared->typePtr, &ruxIntType);
    EXPECT_EQ(shared->internalRep.longValue, 16);
}

TEST(ExprCompile, StackDepthCountsEveryOperandOnTheStack) {
    TestInterp interp;
    Compiled compiled(interp, "1+(2*(3-4))");
    RuxEmitOpcode(INST_DONE, &compiled.env);
    EXPECT_EQ(compiled.env.maxStackDepth, 4);
}

TEST(ExprCompile, CallsOf255WordsOrMoreInvokeWithFourByteCounts) {
    TestInterp interp;
    {
        Compiled compiled(interp, CallWithArguments("f", 253));
        std::string code = Describe(compiled.env);
        EXPECT_NE(code.find("invokeStk1 254; tryCvtToNumeric"), std::string::npos);
    }
    {
        Compiled compiled(interp, CallWithArguments("f", 254));
        std::string code = Describe(compiled.env);
        EXPECT_NE(code.find("invokeStk4 255; tryCvtToNumeric"), std::string::npos);
        EXPECT_NE(code.find("push1 \"254\""), std::string::npos);
        EXPECT_EQ(code.find("push4"), std::string::npos);
    }
    {
        // Literals from index 256 on are pushed with four-byte indices.
        Compiled compiled(interp, CallWithArguments("f", 300));
        std::string code = Describe(compiled.env);
        EXPECT_NE(code.find("push1 \"255\"; push4 \"256\""), std::string::npos);
        EXPECT_NE(code.find("invokeStk4 301"), std::string::npos);
    }
}

// 70 arguments make a call of 144 bytes, past the reach of a 2-byte jump.
TEST(ExprCompile, JumpsOverLongOperandsAreWidenedAndLandRight) {
    TestInterp interp;
    const std::string call = CallWithArguments("f", 70);
    const std::string callCode =
        "push1 \"rux::mathfunc::f\"" + PushesOfArguments(70) + "; invokeStk1 71";
    {
        // The false jump after the condition widens.
        Compiled compiled(interp, "1 ? " + call + " : 2");
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse4 +151; " + callCode +
                                              "; jump1 +4; push1 \"2\"; tryCvtToNumeric");
    }
    {
        // The jump over the false branch widens, and the false jump still
        // lands on the branch's first instruction.
        Compiled compiled(interp, "1 ? 2 : " + call);
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse1 +9; push1 \"2\"; jump4 +149; " +
                                              callCode + "; tryCvtToNumeric");
    }
    {
        // The first test of && widens, and the jump past the result moves
        // with it.
        Compiled compiled(interp, "1 && " + call);
        EXPECT_EQ(Describe(compiled.env), "push1 \"1\"; jumpFalse4 +155; " + callCode +
                                              "; jumpFalse1 +6; push1 \"1\"; jump1 +4; push1 \"0\"");
        EXPECT_EQ(compiled.env.stackDepth, 1);
    }
}

TEST(ExprCompile, LeadingNewlinesAdvanceTheLine) {
    TestInterp interp;
    Compiled compiled(interp, "\n\n 1+2");
    EXPECT_EQ(compiled.env.line, 3);
}

} // namespace

