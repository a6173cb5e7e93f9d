// execvar.cpp - the variable-writing, testing, unsetting and linking
// instructions and the frame introspection ones, run on hand-written
// bytecode inside a procedure-like frame whose compiled locals the test
// makes, and at global level for the forms that name variables on the
// stack.
#include "codebuilder.h"
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;
using testsupport::Value;

// Slots of the frame: s, t and u start undefined, arr too; lnk is made a
// link by the tests that need one.
enum Slot { S = 0, T = 1, U = 2, ARR = 3, LNK = 4, kSlots = 5 };
const char *const kSlotNames[kSlots] = {"s", "t", "u", "arr", "lnk"};

class VarCode : public ::testing::Test {
protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
        cache = reinterpret_cast<LocalCache *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(LocalCache) + kSlots * sizeof(Rux_Obj *))));
        cache->refCount = 2; // the frame's and the test's
        cache->nameCount = kSlots;
        cache->serial = ~0ULL;
        for (int i = 0; i < kSlots; i++) {
            cache->names[i] = Rux_NewStringObj(kSlotNames[i], -1);
            Rux_IncrRefCount(cache->names[i]);
        }
        locals = reinterpret_cast<Rux_Var *>(Rux_Alloc(kSlots * sizeof(Rux_Var)));
        memset(static_cast<void *>(locals), 0, kSlots * sizeof(Rux_Var));
        RuxPushStackFrame(interp, &framePtr, iPtr->globalNamespace, FRAME_IS_PROC);
        framePtr->compiledLocalCount = kSlots;
        framePtr->compiledLocals = locals;
        framePtr->localCache = cache;
    }
    void TearDown() override {
        RuxPopStackFrame(interp);
        Rux_Free(reinterpret_cast<char *>(locals));
        for (int i = 0; i < kSlots; i++) {
            Rux_DecrRefCount(cache->names[i]);
        }
        Rux_Free(reinterpret_cast<char *>(cache));
        Rux_DeleteInterp(interp);
    }

    // Runs script in the test's frame; its result must be ok.
    void Eval(const std::string &script) {
        ASSERT_EQ(Rux_EvalEx(interp, script.c_str(), -1, 0), RUX_OK) << Result();
    }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    std::string Option(const char *key) {
        return testsupport::ReturnOption(interp, RUX_ERROR, key);
    }
    std::string EvalText(const std::string &script) {
        Rux_EvalEx(interp, script.c_str(), -1, 0);
        return Result();
    }

    // Emits an instruction whatever its operands.
    static void Emit(CodeBuilder &code, int opcode, int first = 0, int second = 0) {
        const InstructionInfo &info = ruxInstructionTable[opcode];
        auto width = [&info](int i) {
            return RuxOperandWidth(static_cast<OperandKind>(info.operandKinds[i]));
        };
        if (info.operandCount == 0) {
            code.Op(opcode);
        } else if (info.operandCount == 1) {
            width(0) == 1 ? code.Op1(opcode, first) : code.Op4(opcode, first);
        } else if (width(0) == 1 && width(1) == 1) {
            RuxEmitInstInt1Int1(opcode, first, second, &code.env);
        } else if (width(0) == 1) {
            RuxEmitInstInt1Int4(opcode, first, second, &code.env);
        } else {
            code.Op44(opcode, first, second);
        }
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    LocalCache *cache = nullptr;
    Rux_Var *locals = nullptr;
    CallFrame *framePtr = nullptr;
};

} // namespace

namespace {

// ------------------------------------------------------------- stores

TEST_F(VarCode, AStoreFollowedByPopHandsTheStacksReferenceToTheVariable) {
    Value five(Rux_NewStringObj("5", -1));
    for (bool withPop : {true, false}) {
        SCOPED_TRACE(withPop ? "with pop" : "without pop");
        Eval("unset -nocomplain s");
        CodeBuilder code(interp, "");
        code.PushValue(five);
        code.Op1(INST_STORE_SCALAR1, S);
        if (withPop) {
            code.Op(INST_POP);
            code.Push("after");
        }
        const int before = five->refCount; // the test's and the literal table's
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), withPop ? "after" : "5");
        EXPECT_EQ(locals[S].value.objPtr, five.get());
        EXPECT_EQ(five->refCount, before + 1 + (withPop ? 0 : 1)); // the variable's, the result's
        Rux_ResetResult(interp);
    }
}

TEST_F(VarCode, LocalStoresFollowLinksAndMakeArrayElements) {
    locals[LNK].flags = VF_LINK;
    locals[LNK].value.linkPtr = &locals[T];
    CodeBuilder code(interp, "");
    code.Push("one");
    code.Op4(INST_STORE_SCALAR4, LNK);
    code.Op(INST_POP);
    code.Push("k");
    code.Push("new");
    code.Op1(INST_STORE_ARRAY1, ARR); // makes the array and the element
    code.Op(INST_POP);
    code.Push("k");
    code.Push("again");
    code.Op4(INST_STORE_ARRAY4, ARR); // the element exists now
    code.Push("j");
    code.Push("other");
    code.Op4(INST_STORE_ARRAY4, ARR);
    code.Op4(INST_LIST, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "again other");
    EXPECT_EQ(EvalText("list $t [array get arr k] [array size arr]"), "one {k again} 2");
}

TEST_F(VarCode, StoresThatTheVariableRefusesFailWithItsMessage) {
    Eval("set s scalar; set arr(k) v");
    const struct {
        int opcode;
        int slot;
        const char *element;
        const char *message;
        const char *code;
    } cases[] = {
        {INST_STORE_SCALAR1, ARR, nullptr, "can't set \"arr\": variable is array",
         "RUX WRITE VARNAME"},
        {INST_STORE_ARRAY1, S, "k", "can't set \"s(k)\": variable isn't array",
         "RUX LOOKUP VARNAME s"},
        {INST_APPEND_SCALAR4, ARR, nullptr, "can't set \"arr\": variable is array",
         "RUX WRITE VARNAME"},
        {INST_LAPPEND_ARRAY4, S, "k", "can't set \"s(k)\": variable isn't array",
         "RUX LOOKUP VARNAME s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CodeBuilder code(interp, "");
        if (c.element != nullptr) {
            code.Push(c.element);
        }
        code.Push("value");
        Emit(code, c.opcode, c.slot);
        ASSERT_EQ(code.Run(), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(Option("-errorcode"), c.code);
    }
}

TEST_F(VarCode, StackNamedWritesReachGlobalsElementsAndLocals) {
    CodeBuilder code(interp, "");
    const struct {
        int opcode;
        std::vector<std::string> words;
    } steps[] = {
        {INST_STORE_STK, {"::g", "1"}},
        {INST_STORE_SCALAR_STK, {"s", "local"}},
        {INST_STORE_STK, {"::a(x)", "ax"}},
        {INST_STORE_ARRAY_STK, {"::a", "y", "ay"}},
        {INST_APPEND_STK, {"::g", "23"}},
        {INST_APPEND_ARRAY_STK, {"::a", "y", "+"}},
        {INST_LAPPEND_STK, {"::l", "a b"}},
        {INST_LAPPEND_ARRAY_STK, {"::a", "x", "{"}},
    };
    for (const auto &step : steps) {
        for (const std::string &word : step.words) {
            code.Push(word);
        }
        code.Op(step.opcode);
        code.Op(INST_POP);
    }
    code.Push("done");
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(EvalText("list $::g $s [array get ::a x] [array get ::a y] $::l"),
              "123 local {x {ax \\{}} {y ay+} {{a b}}");
}

TEST_F(VarCode, AppendsAndListAppendsOfLocals) {
    Eval("set s ab; set t {x y}; set u \\{");
    const struct {
        int opcode;
        int slot;
        const char *value;
        const char *result; // null: fails with message
        const char *message;
    } cases[] = {
        {INST_APPEND_SCALAR1, S, "cd", "abcd", nullptr},
        {INST_APPEND_SCALAR4, LNK, "new", "new", nullptr},
        {INST_LAPPEND_SCALAR1, T, "z w", "x y {z w}", nullptr},
        {INST_LAPPEND_SCALAR4, U, "z", nullptr, "unmatched open brace in list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        CodeBuilder code(interp, "");
        code.Push(c.value);
        Emit(code, c.opcode, c.slot);
        if (c.result != nullptr) {
            ASSERT_EQ(code.Run(), RUX_OK);
            EXPECT_EQ(Result(), c.result);
        } else {
            ASSERT_EQ(code.Run(), RUX_ERROR);
            EXPECT_EQ(Result(), c.message);
        }
    }
    EXPECT_EQ(EvalText("list $s $lnk $t $u"), "abcd new {x y {z w}} \\{");
    Eval("set arr(k) 1");
    CodeBuilder code(interp, "");
    code.Push("k");
    code.Push("2");
    code.Op1(INST_APPEND_ARRAY1, ARR);
    code.Push("k");
    code.Push("3");
    code.Op1(INST_LAPPEND_ARRAY1, ARR);
    code.Op4(INST_LIST, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "12 {12 3}");
}

TEST_F(VarCode, WriteTracesRunAndMaySeeTheirVariableGo) {
    Eval("set log {}; trace add variable s write {lappend log}");
    Eval("set ::g 0; trace add variable ::g write {apply {args {unset ::g}}}");
    Eval("set arr(k) 0; trace add variable arr write {unset -nocomplain arr;#}");
    CodeBuilder code(interp, "");
    code.Push("v");
    code.Op1(INST_STORE_SCALAR1, S);
    code.Push("::g");
    code.Push("w");
    code.Op(INST_STORE_STK);
    code.Push("k");
    code.Push("x");
    code.Op1(INST_STORE_ARRAY1, ARR);
    code.Op4(INST_LIST, 3);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "v {} {}");
    EXPECT_EQ(EvalText("list $log [info exists ::g] [info exists arr]"), "{s {} write} 0 0");
}

} // namespace
