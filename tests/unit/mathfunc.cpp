// mathfunc.cpp - the older interface to math functions: typed arguments
// converted for the procedure, its result turned back into a value, the
// look-up of a function's definition, and each interpreter's own random
// sequence.
#include "ruxInt.h"
#include "support.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// The script is passed with its explicit length, so nothing has to measure it. Only the completion
// code is returned; the value or message stays in the interpreter, where the tests read it with
// Result().
int Eval(Rux_Interp *interp, const std::string &script) {
    return Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0);
}

// Records the arguments it was given and returns what the test asks for.
struct Recorder {
    int numArgs = 3; // as many as the function was created with: no more are passed
    Rux_MathValue args[3];
    Rux_MathValue result;
    int code = RUX_OK;
    int calls = 0;
};

// The call is counted before the outcome is chosen, so a refused call shows in calls as well. A
// code other than RUX_OK leaves "refused" as the message and returns without touching *resultPtr.
// numArgs must not exceed the three places in rec->args, nor the number of arguments the function
// was created with.
int RecordProc(Rux_ClientData clientData, Rux_Interp *interp, Rux_MathValue *args,
               Rux_MathValue *resultPtr) {
    auto *rec = static_cast<Recorder *>(clientData);
    rec->calls++;
    for (int i = 0; i < rec->numArgs; i++) {
        rec->args[i] = args[i];
    }
    if (rec->code != RUX_OK) {
        Rux_SetObjResult(interp, Rux_NewStringObj("refused", -1));
        return rec->code;
    }
    *resultPtr = rec->result;
    return RUX_OK;
}

// The function "rec" carries the address of the member rec as its client data, so a test steers
// the next call by writing to rec and afterwards reads there what the procedure was handed.
class OldMathFunc : public ::testing::Test {
  protected:
    void SetUp() override {
        // This array is gone when SetUp returns, yet InfoReportsTheTypedDefinitionOnly reads the
        // declared types back later, so Rux_CreateMathFunc has to keep a copy of its own.
        Rux_ValueType types[3] = {RUX_INT, RUX_DOUBLE, RUX_EITHER};
        Rux_CreateMathFunc(interp, "rec", 3, types, RecordProc, &rec);
        rec.result.type = RUX_INT;
        rec.result.intValue = 42;
    }
    TestInterp interp;
    Recorder rec;
};

// The three declared types each meet a word of another form: 3.9 is truncated to 3 for RUX_INT,
// 0x10 becomes 16.0 for RUX_DOUBLE, and 7 keeps its integer form under RUX_EITHER.
TEST_F(OldMathFunc, ArgumentsAreConvertedToTheirDeclaredTypes) {
    ASSERT_EQ(Eval(interp, "::rux::mathfunc::rec 3.9 0x10 7"), RUX_OK) << interp.Result();
    EXPECT_EQ(interp.Result(), "42");
    EXPECT_EQ(rec.args[0].type, RUX_INT);
    EXPECT_EQ(rec.args[0].intValue, 3);
    EXPECT_EQ(rec.args[1].type, RUX_DOUBLE);
    EXPECT_EQ(rec.args[1].doubleValue, 16.0);
    EXPECT_EQ(rec.args[2].type, RUX_INT);
    EXPECT_EQ(rec.args[2].intValue, 7);

    // The first word is 2 to the 64th plus 5, too wide for an int; the low bits are kept, which
    // leaves 5. The last word shows the other side of RUX_EITHER: 2.5 stays a double.
    ASSERT_EQ(Eval(interp, "::rux::mathfunc::rec 18446744073709551621 1 2.5"), RUX_OK);
    EXPECT_EQ(rec.args[0].intValue, 5);
    EXPECT_EQ(rec.args[2].type, RUX_DOUBLE);
    EXPECT_EQ(rec.args[2].doubleValue, 2.5);
}

TEST_F(OldMathFunc, ResultsComeBackByType) {
    struct Case {
        Rux_MathValue result;
        int code;
        const char *text;
    };
    // Only the member that matches the type holds the expected value and the others are zero, so
    // reading the wrong member would give 0 instead of -5 or 0.5.
    Rux_MathValue asWide = {RUX_WIDE_INT, 0, 0.0, -5};
    Rux_MathValue asDouble = {RUX_DOUBLE, 0, 0.5, 0};
    Rux_MathValue asNaN = {RUX_DOUBLE, 0, std::nan(""), 0};
    const Case cases[] = {
        {asWide, RUX_OK, "-5"},
        {asDouble, RUX_OK, "0.5"},
        {asNaN, RUX_ERROR, "domain error: argument not in valid range"},
    };
    // rec.code stays RUX_OK throughout, so the error for the NaN comes from turning the result
    // into a value, not from the procedure.
    for (const Case &c : cases) {
        rec.result = c.result;
        EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec 1 2 3"), c.code);
        EXPECT_EQ(interp.Result(), c.text);
    }
}

// The first four calls fail while the arguments are checked and converted, before the procedure is
// reached, which is why calls is still 0 after them. 09 gets the octal hint because of its leading
// zero, and Inf has no integer to become.
TEST_F(OldMathFunc, FailuresLeaveTheirMessages) {
    EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec 1 2"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "too few arguments for math function \"rec\"");
    EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec 1 2 x"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "argument to math function didn't have numeric value");
    EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec 1 2 09"), RUX_ERROR);
    EXPECT_EQ(interp.Result(),
              "argument to math function didn't have numeric value (looks like invalid octal "
              "number)");
    EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec Inf 2 3"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "integer value too large to represent");
    EXPECT_EQ(rec.calls, 0);

    // From here the arguments are good and the procedure itself refuses, so its own message has to
    // come through unchanged.
    rec.code = RUX_ERROR;
    EXPECT_EQ(Eval(interp, "::rux::mathfunc::rec 1 2 3"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "refused");
    EXPECT_EQ(rec.calls, 1);
}

TEST_F(OldMathFunc, InfoReportsTheTypedDefinitionOnly) {
    int numArgs;
    Rux_ValueType *types;
    Rux_MathProc *proc;
    Rux_ClientData clientData;
    ASSERT_EQ(Rux_GetMathFuncInfo(interp, "rec", &numArgs, &types, &proc, &clientData), RUX_OK);
    EXPECT_EQ(numArgs, 3);
    EXPECT_EQ(types[2], RUX_EITHER);
    EXPECT_EQ(proc, RecordProc);
    EXPECT_EQ(clientData, &rec);

    // sin exists, so the look-up succeeds, but it has no typed definition to report: the count is
    // -1 and the pointers are null. A caller must test the count before it reads types.
    ASSERT_EQ(Rux_GetMathFuncInfo(interp, "sin", &numArgs, &types, &proc, &clientData), RUX_OK);
    EXPECT_EQ(numArgs, -1);
    EXPECT_EQ(types, nullptr);
    EXPECT_EQ(proc, nullptr);

    EXPECT_EQ(Rux_GetMathFuncInfo(interp, "nosuch", &numArgs, &types, &proc, &clientData),
              RUX_ERROR);
    EXPECT_EQ(interp.Result(), "unknown math function \"nosuch\"");
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP MATHFUNC nosuch");
    EXPECT_EQ(numArgs, -1);
}

// The second definition takes no arguments, so a null types array will do, and other.numArgs must
// be 0 to keep RecordProc from reading arguments that were not passed. rec.calls staying 0 shows
// that the first definition is no longer reached.
TEST_F(OldMathFunc, RedefiningReplacesTheCommand) {
    Recorder other;
    other.numArgs = 0;
    other.result.type = RUX_INT;
    other.result.intValue = 7;
    Rux_CreateMathFunc(interp, "rec", 0, nullptr, RecordProc, &other);
    ASSERT_EQ(Eval(interp, "::rux::mathfunc::rec"), RUX_OK) << interp.Result();
    EXPECT_EQ(interp.Result(), "7");
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(rec.calls, 0);
}

TEST(ListMathFuncs, KeepsTheCallersResult) {
    TestInterp interp;
    Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
    Rux_Obj *listPtr = Rux_ListMathFuncs(interp, "s*");
    // The test takes its own reference before using the list, and the matching release at the end
    // lets the list go.
    Rux_IncrRefCount(listPtr);
    EXPECT_EQ(interp.Result(), "before");
    int length;
    EXPECT_EQ(Rux_ListObjLength(nullptr, listPtr, &length), RUX_OK);
    Rux_DecrRefCount(listPtr);
}

// Both interpreters are seeded before either draws. With one shared sequence, the draw in first
// would move it on and second would get the second number after 99 rather than the first.
TEST(Rand, EachInterpreterHasItsOwnSequence) {
    TestInterp first, second;
    ASSERT_EQ(Eval(first, "::rux::mathfunc::srand 99"), RUX_OK);
    ASSERT_EQ(Eval(second, "::rux::mathfunc::srand 99"), RUX_OK);
    ASSERT_EQ(Eval(first, "::rux::mathfunc::rand"), RUX_OK);
    std::string a = first.Result();
    ASSERT_EQ(Eval(second, "::rux::mathfunc::rand"), RUX_OK);
    EXPECT_EQ(second.Result(), a);
    // A further draw must differ, otherwise a generator that returned a constant would pass the
    // comparison above.
    ASSERT_EQ(Eval(first, "::rux::mathfunc::rand"), RUX_OK);
    EXPECT_NE(first.Result(), a);
}

TEST(Rand, AnUnseededGeneratorSeedsItselfOnce) {
    TestInterp interp;
    EXPECT_EQ(I(interp)->flags & RAND_SEED_INITIALIZED, 0);
    ASSERT_EQ(Eval(interp, "::rux::mathfunc::rand"), RUX_OK);
    EXPECT_NE(I(interp)->flags & RAND_SEED_INITIALIZED, 0);
    // randomSeed is read after the draw, so it is the state that produced the result. It must lie
    // strictly between 0 and the modulus 2147483647.
    long seed = I(interp)->randomSeed;
    EXPECT_GT(seed, 0);
    EXPECT_LT(seed, 2147483647);
    double d = std::stod(interp.Result());
    // The comparison is exact. It therefore multiplies by the reciprocal, since dividing by the
    // modulus can round differently, and it needs the printed result to read back as the same
    // double.
    EXPECT_EQ(d, static_cast<double>(seed) * (1.0 / 2147483647.0));
}

// A time source that always reads the same instant.
Rux_Time fixedTime;
void FixedGetTime(Rux_Time *timePtr, Rux_ClientData) { *timePtr = fixedTime; }
void FixedScale(Rux_Time *, Rux_ClientData) {}

// Puts the fixed source in place for its scope.
struct FixedClock {
    Rux_GetTimeProc *savedGet;
    Rux_ScaleTimeProc *savedScale;
    Rux_ClientData savedData;
    // The current procedures are saved before they are replaced. The destructor puts them back
    // even when a failed ASSERT leaves the test early.
    FixedClock() {
        Rux_QueryTimeProc(&savedGet, &savedScale, &savedData);
        Rux_SetTimeProc(FixedGetTime, FixedScale, nullptr);
    }
    ~FixedClock() { Rux_SetTimeProc(savedGet, savedScale, savedData); }
};

// The first value of an unseeded generator comes from the clicks of the
// time source and the thread's identity, so a fixed clock fixes it; the
// seeds that would stick (0 and the modulus) are scrambled first.
TEST(Rand, TheFirstSeedIsTheClicksPlusTheThreadIdentity) {
    auto threadBits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Rux_GetCurrentThread()));
    // The multiplication is done in unsigned 32 bits, where overflow wraps, and the product is
    // then read as signed, so the thread's part may be negative.
    long long threadPart = static_cast<int32_t>(threadBits * 4096u);
    // Clicks whose low 31 bits, with the thread's part added, give seed.
    auto clicksFor = [&](long long seed) {
        // Subtracting the thread's part cancels its later addition. With a part of 4096 and seed
        // 1, the mask gives 2147479553; adding 4096 makes 2147483649, whose low 31 bits are 1. The
        // bit at 40 keeps the clicks positive and lies above the bits that count.
        return (int64_t{1} << 40) + ((seed - threadPart) & 0x7fffffff);
    };
    struct Seeding {
        long long clicks;
        long next; // the seed after the first step
    };
    // One step multiplies the seed by 16807 modulo 2147483647, so 1 becomes 16807. Both 0 and the
    // modulus would step to 0 and stay there, hence their scrambling.
    const Seeding seedings[] = {
        {clicksFor(1), 16807},
        {clicksFor(0), 520932930},                  // 0 is scrambled
        {clicksFor(2147483647), 1626550717},        // so is the modulus
        {clicksFor(2147483646), 2147466840},        // -16807 mod the modulus
        {clicksFor(1) + (int64_t{1} << 31), 16807}, // only 31 bits count
    };
    FixedClock clock;
    for (const Seeding &s : seedings) {
        // Clicks count microseconds here, so they split into seconds and a remainder below
        // 1000000. The assertion after this confirms that the source gives back exactly the chosen
        // number.
        fixedTime.sec = static_cast<long>(s.clicks / 1000000);
        fixedTime.usec = static_cast<long>(s.clicks % 1000000);
        ASSERT_EQ(RuxpGetClicks(), s.clicks);
        // A new interpreter is needed for each row, because a generator seeds itself only on its
        // first use.
        TestInterp interp;
        ASSERT_EQ(Eval(interp, "::rux::mathfunc::rand"), RUX_OK);
        EXPECT_EQ(I(interp)->randomSeed, s.next) << s.clicks;
        EXPECT_EQ(std::stod(interp.Result()), static_cast<double>(s.next) * (1.0 / 2147483647.0));
    }
}

// A function call in an expression is an invocation of the command
// rux::mathfunc::NAME, resolved from the namespace the expression runs in:
// whatever a faster call does must keep these.
TEST(MathFuncCall, ANamespaceOwnFunctionShadowsTheGlobalOne) {
    TestInterp interp;
    ASSERT_NE(Rux_CreateNamespace(interp, "::app::rux::mathfunc", nullptr, nullptr), nullptr);
    ASSERT_NE(Rux_CreateNamespace(interp, "::other", nullptr, nullptr), nullptr);
    ASSERT_EQ(Eval(interp, "proc ::app::rux::mathfunc::sqrt {x} {return shadow$x}\n"
                           "proc ::app::calc {x} {expr {sqrt($x)}}\n"
                           "proc ::other::calc {x} {expr {sqrt($x)}}\n"
                           "set r {}\n"
                           "for {set i 0} {$i < 3} {incr i} {\n"
                           "    lappend r [::app::calc 4] [::other::calc 4]\n"
                           "}\n"
                           "rename ::app::rux::mathfunc::sqrt {}\n"
                           "lappend r [::app::calc 9]"),
              RUX_OK)
        << interp.Result();
    EXPECT_EQ(interp.Result(), "shadow4 2.0 shadow4 2.0 shadow4 2.0 3.0");
}

TEST(MathFuncCall, EachCallCountsAsACommand) {
    TestInterp interp;
    // Both procedures run once before anything is counted, so the counts below are taken from
    // repeated calls.
    ASSERT_EQ(Eval(interp, "proc f {x} {expr {$x + 1.0}}\nproc g {x} {expr {sqrt($x) + 1.0}}\n"
                           "f 4.0\ng 4.0"),
              RUX_OK);
    const int before = I(interp)->commandCount;
    ASSERT_EQ(Eval(interp, "f 4.0"), RUX_OK);
    const int plain = I(interp)->commandCount - before;
    ASSERT_EQ(Eval(interp, "g 4.0"), RUX_OK);
    // Taking off the starting count and the cost of f leaves the cost of g alone. The bodies
    // differ by a single sqrt call, so the difference must be exactly one command; h, with three
    // function calls, must cost three more than f.
    const int withCall = I(interp)->commandCount - before - plain;
    EXPECT_EQ(interp.Result(), "3.0");
    EXPECT_EQ(withCall, plain + 1);
    ASSERT_EQ(Eval(interp, "proc h {x} {expr {sqrt($x) + hypot($x, $x) + abs(-$x)}}\nh 1.0"),
              RUX_OK);
    const int beforeThree = I(interp)->commandCount;
    ASSERT_EQ(Eval(interp, "h 1.0"), RUX_OK);
    EXPECT_EQ(I(interp)->commandCount - beforeThree, plain + 3);
}

} // namespace
