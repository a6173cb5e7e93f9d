// deep.cpp - values nested thousands of levels deep: their texts are written
// and they are freed on a thread whose machine stack is a small fraction of
// what one stack frame per level would take.
#include "ruxInt.h"
#include "support.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Far below what walking one frame per level needs at these depths.
constexpr int kSmallStack = 256 * 1024;
// The stack scripts must be safe on up to the nesting limit.
constexpr int kScriptStack = 1024 * 1024;

void OnStack(int stackBytes, const std::function<void()> &work) {
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<const std::function<void()> *>(cd))();
                      Rux_FinalizeThread();
                      return nullptr;
                  },
                  const_cast<std::function<void()> *>(&work), stackBytes, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
}

void OnSmallStack(const std::function<void()> &work) { OnStack(kSmallStack, work); }

enum Shape { LIST_PAIR, DICT_ENTRY, ALTERNATE };

// A value nested depth levels deep, holding one reference, with no text at
// any level but the innermost: each level is the list {x inner} or the
// dictionary {k inner}.  expected, when given, receives the text the value
// must have.
Rux_Obj *Nested(Shape shape, int depth, std::string *expected) {
    Rux_Obj *innerPtr = Rux_NewStringObj("v", 1);
    std::string text = "v";
    for (int level = 0; level < depth; level++) {
        bool asDict = shape == DICT_ENTRY || (shape == ALTERNATE && level % 2 == 1);
        Rux_Obj *outerPtr;
        if (asDict) {
            outerPtr = Rux_NewDictObj();
            Rux_Obj *keyPtr = Rux_NewStringObj("k", 1);
            Rux_DictObjPut(nullptr, outerPtr, keyPtr, innerPtr);
        } else {
            Rux_Obj *elems[] = {Rux_NewStringObj("x", 1), innerPtr};
            outerPtr = Rux_NewListObj(2, elems);
        }
        if (expected != nullptr) {
            text = (asDict ? "k " : "x ") + (level == 0 ? text : "{" + text + "}");
        }
        innerPtr = outerPtr;
    }
    Rux_IncrRefCount(innerPtr);
    if (expected != nullptr) {
        *expected = text;
    }
    return innerPtr;
}

struct TextCase {
    const char *name;
    Shape shape;
    int depth;
};
const TextCase kTextCases[] = {
    {"lists", LIST_PAIR, 3000},
    {"dictionaries", DICT_ENTRY, 3000},
    {"lists and dictionaries in turn", ALTERNATE, 3000},
};

TEST(DeepValues, TextsAreWrittenWithoutAFramePerLevel) {
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.name);
        OnSmallStack([&c] {
            std::string expected;
            Rux_Obj *objPtr = Nested(c.shape, c.depth, &expected);
            std::string text = Text(objPtr);
            EXPECT_EQ(text.size(), expected.size());
            EXPECT_TRUE(text == expected) << text.substr(0, 40) << "..." << text.substr(text.size() - 40);
            Rux_DecrRefCount(objPtr);
        });
    }
}

TEST(DeepValues, SharedInnerValuesAreWrittenOnce) {
    OnSmallStack([] {
        std::string inner;
        Rux_Obj *innerPtr = Nested(ALTERNATE, 2000, &inner);
        Rux_Obj *elems[] = {innerPtr, innerPtr};
        Value outer(Rux_NewListObj(2, elems));
        EXPECT_TRUE(Text(outer) == "{" + inner + "} {" + inner + "}");
        EXPECT_NE(innerPtr->bytes, nullptr);
        Rux_DecrRefCount(innerPtr);
    });
}

TEST(DeepValues, SingleElementListsKeepTheirQuoting) {
    OnSmallStack([] {
        constexpr int kDepth = 3000;
        Rux_Obj *objPtr = Rux_NewStringObj("a b", 3);
        for (int level = 0; level < kDepth; level++) {
            objPtr = Rux_NewListObj(1, &objPtr);
        }
        Value outer(objPtr);
        std::string expected = std::string(kDepth, '{') + "a b" + std::string(kDepth, '}');
        EXPECT_TRUE(Text(outer) == expected);
    });
}

TEST(DeepValues, FreeingTakesNoFramePerLevel) {
    for (Shape shape : {LIST_PAIR, DICT_ENTRY, ALTERNATE}) {
        OnSmallStack([shape] {
            Rux_Obj *objPtr = Nested(shape, 100000, nullptr);
            Rux_DecrRefCount(objPtr);
        });
    }
}

// Text evaluated without compiling nests the evaluator once per bracket;
// the nesting limit stops it well before the stack runs out.
TEST(DeepScripts, DirectEvaluationOfNestedBrackets) {
    struct Case {
        int depth;
        int code;
    };
    for (Case c : {Case{500, RUX_OK}, Case{1500, RUX_ERROR}}) {
        SCOPED_TRACE(c.depth);
        OnStack(kScriptStack, [c] {
            TestInterp interp;
            std::string script = "list a x";
            for (int level = 0; level < c.depth; level++) {
                script = "list a [" + script + "]";
            }
            ASSERT_EQ(Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0), c.code);
            if (c.code == RUX_OK) {
                std::string text = interp.Result();
                EXPECT_EQ(text.substr(0, 6), "a {a {");
                EXPECT_EQ(text.size(), 3 + 4 * static_cast<size_t>(c.depth));
                EXPECT_EQ(text.substr(text.size() - c.depth - 3), "a x" + std::string(c.depth, '}'));
            } else {
                EXPECT_EQ(interp.Result(), "too many nested evaluations (infinite loop?)");
                EXPECT_EQ(interp.ErrorCode(), "RUX LIMIT STACK");
            }
        });
    }
}

} // namespace
