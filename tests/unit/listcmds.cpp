// listcmds.cpp - the list commands, lsort and lsearch from the C side: the
// merge sort against the standard library on large random lists, comparison
// commands written in C, and a list too large to allocate.
#include "interp/builtins.h"
#include "ruxInt.h"
#include "support.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

int Eval(Rux_Interp *interp, const std::string &script) {
    return Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0);
}

std::vector<long> Longs(Rux_Interp *interp, Rux_Obj *listPtr) {
    int objc;
    Rux_Obj **objv;
    EXPECT_EQ(Rux_ListObjGetElements(interp, listPtr, &objc, &objv), RUX_OK);
    std::vector<long> result;
    for (int i = 0; i < objc; i++) {
        long value = 0;
        EXPECT_EQ(Rux_GetLongFromObj(interp, objv[i], &value), RUX_OK);
        result.push_back(value);
    }
    return result;
}

Rux_Obj *ListOfLongs(const std::vector<long> &values) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    for (long v : values) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewLongObj(v));
    }
    return listPtr;
}

// A random list with many repeats, so that stability and -unique matter.
std::vector<long> RandomLongs(unsigned seed, int count, long range) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<long> dist(-range, range);
    std::vector<long> values(static_cast<size_t>(count));
    for (long &v : values) {
        v = dist(gen);
    }
    return values;
}

TEST(Lsort, IntegersMatchTheStandardSortAtEverySize) {
    TestInterp interp;
    for (int count : {1, 2, 3, 31, 32, 33, 1000, 65537}) {
        std::vector<long> values = RandomLongs(static_cast<unsigned>(count), count, 1L << 40);
        Rux_SetVar2Ex(interp, "l", nullptr, ListOfLongs(values), 0);
        ASSERT_EQ(Eval(interp, "lsort -integer $l"), RUX_OK) << interp.Result();
        std::vector<long> expected = values;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), expected) << count;

        ASSERT_EQ(Eval(interp, "lsort -integer -decreasing -unique $l"), RUX_OK);
        std::sort(expected.begin(), expected.end(), std::greater<long>());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), expected) << count;
    }
}

TEST(Lsort, IndicesAreStableAndUniqueKeepsTheLastOfEachKey) {
    TestInterp interp;
    std::vector<long> values = RandomLongs(7, 5000, 50);
    Rux_SetVar2Ex(interp, "l", nullptr, ListOfLongs(values), 0);

    ASSERT_EQ(Eval(interp, "lsort -integer -indices $l"), RUX_OK);
    std::vector<long> order(values.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = static_cast<long>(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](long a, long b) { return values[static_cast<size_t>(a)] <
                                                  values[static_cast<size_t>(b)]; });
    EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), order);

    ASSERT_EQ(Eval(interp, "lsort -integer -indices -unique $l"), RUX_OK);
    std::map<long, long> lastIndex;
    for (size_t i = 0; i < values.size(); i++) {
        lastIndex[values[i]] = static_cast<long>(i);
    }
    std::vector<long> expected;
    for (const auto &entry : lastIndex) {
        expected.push_back(entry.second);
    }
    EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), expected);
}

// Counts its calls and fails on the given one; the two keys are integers.
struct Comparator {
    int calls = 0;
    int failOn = -1;
};

int CompareCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *cmp = static_cast<Comparator *>(clientData);
    EXPECT_EQ(objc, 3);
    if (++cmp->calls == cmp->failOn) {
        Rux_SetObjResult(interp, Rux_NewStringObj("comparison refused", -1));
        return RUX_ERROR;
    }
    long a, b;
    if (Rux_GetLongFromObj(interp, objv[1], &a) != RUX_OK ||
        Rux_GetLongFromObj(interp, objv[2], &b) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj((a > b) - (a < b)));
    return RUX_OK;
}

TEST(Lsort, CommandComparesAndStopsCallingAfterAFailure) {
    TestInterp interp;
    Comparator cmp;
    Rux_CreateObjCommand(interp, "cmp", CompareCmd, &cmp, nullptr);
    std::vector<long> values = RandomLongs(3, 300, 1000);
    Rux_SetVar2Ex(interp, "l", nullptr, ListOfLongs(values), 0);

    ASSERT_EQ(Eval(interp, "lsort -command cmp $l"), RUX_OK) << interp.Result();
    std::vector<long> expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), expected);
    EXPECT_GT(cmp.calls, 300);

    cmp.calls = 0;
    cmp.failOn = 5;
    EXPECT_EQ(Eval(interp, "lsort -command cmp $l"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "comparison refused");
    EXPECT_EQ(cmp.calls, 5);
    const char *info = Rux_GetVar2(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::string(info).find("\n    (-compare command)"), std::string::npos) << info;
}

// Turns every element of the global list "l" into an integer, which frees
// their list forms, then makes new values that may take their place.
int ShimmerCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *listPtr = Rux_GetVar2Ex(interp, "l", nullptr, RUX_GLOBAL_ONLY);
    int elemc;
    Rux_Obj **elemv;
    Rux_ListObjGetElements(nullptr, listPtr, &elemc, &elemv);
    for (int i = 0; i < elemc; i++) {
        long ignored;
        Rux_GetLongFromObj(nullptr, elemv[i], &ignored);
    }
    std::vector<Rux_Obj *> junk;
    for (int i = 0; i < 64; i++) {
        junk.push_back(Rux_NewStringObj("junk", -1));
        Rux_IncrRefCount(junk.back());
    }
    for (Rux_Obj *objPtr : junk) {
        Rux_DecrRefCount(objPtr);
    }
    return CompareCmd(clientData, interp, objc, objv);
}

TEST(Lsort, CommandKeysSurviveTheComparisonShimmeringTheirElements) {
    TestInterp interp;
    Comparator cmp;
    Rux_CreateObjCommand(interp, "shimmer", ShimmerCmd, &cmp, nullptr);
    // Elements that are one-element lists: -index 0 reaches a sub-element
    // that only the element's list form holds.
    std::string text;
    for (int i = 0; i < 200; i++) {
        text += std::to_string((i * 37) % 200) + " ";
    }
    Rux_SetVar2Ex(interp, "l", nullptr, Rux_NewStringObj(text.c_str(), -1), 0);
    ASSERT_EQ(Eval(interp, "lsort -index 0 -command shimmer $l"), RUX_OK) << interp.Result();
    std::vector<long> expected(200);
    for (int i = 0; i < 200; i++) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(Longs(interp, Rux_GetObjResult(interp)), expected);
}

TEST(Lsearch, SortedIntegerSearchFindsEveryElementOfAnIntegerSort) {
    TestInterp interp;
    std::vector<long> values = RandomLongs(11, 2000, 1L << 50);
    Rux_SetVar2Ex(interp, "l", nullptr, ListOfLongs(values), 0);
    ASSERT_EQ(Eval(interp, "set s [lsort -integer -unique $l]"), RUX_OK);
    std::vector<long> sorted = Longs(interp, Rux_GetObjResult(interp));
    for (size_t i = 0; i < sorted.size(); i += 37) {
        std::string script = "lsearch -sorted -integer $s " + std::to_string(sorted[i]);
        ASSERT_EQ(Eval(interp, script), RUX_OK);
        EXPECT_EQ(interp.Result(), std::to_string(i)) << sorted[i];
        script = "lsearch -bisect -integer $s " + std::to_string(sorted[i] + 1);
        ASSERT_EQ(Eval(interp, script), RUX_OK);
        EXPECT_EQ(interp.Result(), std::to_string(i)) << sorted[i] + 1;
    }
}

// lassign works on a private copy of the list, which shares the list's
// record; once the command is done the variable's value must again be the
// record's only user, whichever way the command ran and however it ended.
TEST(Lassign, LeavesTheListRecordUnsharedWhenDone) {
    struct Case {
        const char *script;
        int code;
        const char *result;
    };
    const Case kCases[] = {
        {"lassign $l a b", RUX_OK, "z"},
        {"lassign $l a b c d", RUX_OK, ""},
        {"lassign $l", RUX_OK, "x y z"},
        {"lassign $l a arr", RUX_ERROR, "can't set \"arr\": variable is array"},
        {"take", RUX_OK, "z"},
    };
    enum Way { kStringEvaluator, kCompiled };
    for (Way way : {kStringEvaluator, kCompiled}) {
        for (const Case &c : kCases) {
            TestInterp interp;
            ASSERT_EQ(Eval(interp, "array set arr {}; proc take {} {global l a b; lassign $l a b}"),
                      RUX_OK);
            Rux_Obj *elements[] = {Rux_NewStringObj("x", -1), Rux_NewStringObj("y", -1),
                                   Rux_NewStringObj("z", -1)};
            Value list(Rux_NewListObj(3, elements));
            ListRecord *recordPtr = ListRepPtr(list.get());
            Rux_SetVar2Ex(interp, "l", nullptr, list, 0);

            int code;
            if (way == kStringEvaluator) {
                code = Eval(interp, c.script);
            } else {
                Value script(std::string(c.script));
                code = Rux_EvalObjEx(interp, script, 0);
            }
            const std::string label =
                std::string(c.script) + (way == kCompiled ? " (compiled)" : "");
            ASSERT_EQ(code, c.code) << label << ": " << interp.Result();
            EXPECT_EQ(interp.Result(), c.result) << label;

            EXPECT_EQ(Rux_GetVar2Ex(interp, "l", nullptr, 0), list.get()) << label;
            ASSERT_EQ(ListRepPtr(list.get()), recordPtr) << label;
            EXPECT_EQ(recordPtr->refCount, 1) << label;
            if (c.code == RUX_OK) {
                // After an error the words of the failed command stay on the
                // error stack; after success only the variable and we hold it.
                EXPECT_EQ(list->refCount, 2) << label;
            }
            if (Rux_Obj *firstPtr = Rux_GetVar2Ex(interp, "a", nullptr, 0)) {
                // The variables hold the list's own elements, not copies of them.
                EXPECT_EQ(firstPtr, recordPtr->elements[0]) << label;
            }
        }
    }
}

#if !defined(RUX_SANITIZE)
// Runs in a child whose address space is too small for the list.
void RepeatBeyondTheAddressSpace() {
    Rux_Interp *interp = Rux_CreateInterp();
    struct rlimit limit = {1UL << 30, 1UL << 30};
    setrlimit(RLIMIT_AS, &limit);
    int code = Eval(interp, "lrepeat 400000000 a");
    std::string expected = "list creation failed: unable to alloc 3200000016 bytes";
    bool ok = code == RUX_ERROR && Rux_GetStringResult(interp) == expected &&
              ErrorCodeOf(interp) == "RUX MEMORY";
    if (!ok) {
        fprintf(stderr, "%d %s (%s)\n", code, Rux_GetStringResult(interp),
                ErrorCodeOf(interp).c_str());
    }
    exit(ok ? 0 : 1);
}
#endif

// list builds its result in the empty value the interpreter holds when it may
// (nobody else holds it, no string result is pending); whatever it began
// with, the result is a list of the words and no other value changes.
TEST(List, TheResultIsANewListWhateverTheCommandBeganWith) {
    enum Start { kFresh, kShared, kLegacy, kTyped };
    for (Start start : {kFresh, kShared, kLegacy, kTyped}) {
        SCOPED_TRACE(start);
        Rux_Interp *interp = Rux_CreateInterp();
        Rux_Obj *heldPtr = Rux_NewStringObj("held", -1);
        Rux_IncrRefCount(heldPtr);
        Rux_ResetResult(interp);
        if (start == kShared) {
            Rux_SetObjResult(interp, heldPtr);
        } else if (start == kLegacy) {
            Rux_SetResult(interp, const_cast<char *>("legacy"), RUX_STATIC);
        } else if (start == kTyped) {
            Rux_SetObjResult(interp, Rux_NewIntObj(7));
        }
        Rux_Obj *words[] = {Rux_NewStringObj("list", -1), Rux_NewStringObj("a", -1),
                            Rux_NewStringObj("b c", -1)};
        for (Rux_Obj *word : words) {
            Rux_IncrRefCount(word);
        }
        ASSERT_EQ(Rux_ListObjCmd(nullptr, interp, 3, words), RUX_OK);
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        EXPECT_EQ(resultPtr->typePtr, Rux_GetObjType("list"));
        EXPECT_EQ(std::string(Rux_GetString(resultPtr)), "a {b c}");
        EXPECT_EQ(words[1]->refCount, 2);
        EXPECT_EQ(std::string(Rux_GetString(heldPtr)), "held");
        EXPECT_EQ(heldPtr->refCount, 1);
        EXPECT_EQ(std::string(Rux_GetStringResult(interp)), "a {b c}");
        Rux_ResetResult(interp);
        EXPECT_EQ(words[1]->refCount, 1);
        for (Rux_Obj *word : words) {
            Rux_DecrRefCount(word);
        }
        Rux_DecrRefCount(heldPtr);
        Rux_DeleteInterp(interp);
    }
}

// concat joins lists into its first word only when no other value can see
// the change: the word is held by the call alone and its record by the word
// alone.  Otherwise the result is a new list and the word keeps its elements.
TEST(Concat, GrowsAFirstListOnlyWhenNothingElseSeesIt) {
    enum Start { kAlone, kRecordShared, kValueHeld, kWordRepeated };
    for (Start start : {kAlone, kRecordShared, kValueHeld, kWordRepeated}) {
        SCOPED_TRACE(start);
        TestInterp interp;
        Rux_Obj *elements[] = {Rux_NewStringObj("a", -1), Rux_NewStringObj("b c", -1)};
        for (Rux_Obj *elemPtr : elements) {
            Rux_IncrRefCount(elemPtr);
        }
        Rux_Obj *firstPtr = Rux_NewListObj(2, elements);
        Rux_Obj *otherPtr = nullptr;
        if (start == kRecordShared) {
            otherPtr = RuxListObjCopy(nullptr, firstPtr);
        } else if (start == kValueHeld) {
            otherPtr = firstPtr;
        }
        Rux_Obj *secondPtr = start == kWordRepeated ? firstPtr : Rux_NewListObj(1, elements);
        Rux_Obj *words[] = {Rux_NewStringObj("concat", -1), firstPtr, Rux_NewObj(), secondPtr};
        for (Rux_Obj *word : words) {
            Rux_IncrRefCount(word);
        }
        if (otherPtr != nullptr) {
            Rux_IncrRefCount(otherPtr);
        }
        ASSERT_EQ(Rux_ConcatObjCmd(nullptr, interp, 4, words), RUX_OK);
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        EXPECT_EQ(resultPtr == firstPtr, start == kAlone);
        EXPECT_EQ(interp.Result(), start == kWordRepeated ? "a {b c} a {b c}" : "a {b c} a");
        if (start != kAlone) {
            EXPECT_EQ(std::string(Rux_GetString(firstPtr)), "a {b c}");
            EXPECT_EQ(ListRepPtr(firstPtr)->elemCount, 2);
        }
        if (otherPtr != nullptr) {
            EXPECT_EQ(std::string(Rux_GetString(otherPtr)), "a {b c}");
            Rux_DecrRefCount(otherPtr);
        }
        Rux_ResetResult(interp);
        for (Rux_Obj *word : words) {
            Rux_DecrRefCount(word);
        }
        // Every reference the join took went with the values that took it.
        for (Rux_Obj *elemPtr : elements) {
            EXPECT_EQ(elemPtr->refCount, 1);
            Rux_DecrRefCount(elemPtr);
        }
    }
}

TEST(Lrepeat, AListThatCannotBeAllocatedFailsWithoutEndingTheProcess) {
#if defined(RUX_SANITIZE)
    GTEST_SKIP() << "the address-space limit conflicts with the sanitizer's own mappings";
#else
    EXPECT_EXIT(RepeatBeyondTheAddressSpace(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
