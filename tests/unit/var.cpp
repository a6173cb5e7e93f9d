// Variable storage, look-up, links, teardown and the get/set/unset calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp/interpInt.h"
#include "ruxInt.h"

namespace {

// Fixture that gives each test its own interpreter, so variables, namespaces and error state can't
// carry over from one test to the next. The helpers wrap the string-based calls. Result() and
// ErrorCode() read what the last call left in the interpreter, so use them before another call
// overwrites it.
class VarTest : public ::testing::Test {
protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // The public handle is viewed as the internal struct, which gives tests direct use of fields
    // such as errorCode, globalNamespace and resolvers.
    Interp *iPtr() { return reinterpret_cast<Interp *>(interp); }
    std::string Result() { return Rux_GetStringResult(interp); }
    std::string ErrorCode() {
        Rux_Obj *codePtr = iPtr()->errorCode;
        return codePtr != nullptr ? Rux_GetString(codePtr) : "";
    }
    // ASSERT_NE returns from this helper and not from the calling test: a failed write marks the
    // test as failed, but the test goes on. Part two is null, so an element is written as "arr(k)"
    // within name.
    void Set(const char *name, const char *value) {
        ASSERT_NE(Rux_SetVar2(interp, name, nullptr, value, RUX_LEAVE_ERR_MSG), nullptr)
            << Result();
    }
    // The value, or "<error: message>".
    std::string Get(const char *part1, const char *part2 = nullptr) {
        // RUX_LEAVE_ERR_MSG makes the failing read store its message, which the next line picks up
        // through Result().
        const char *value = Rux_GetVar2(interp, part1, part2, RUX_LEAVE_ERR_MSG);
        return value != nullptr ? value : "<error: " + Result() + ">";
    }
    // A missing name gives null and is not created, so tests can take a null result as proof that
    // a variable is absent. The containing array is written to a local and dropped.
    Rux_Var *Lookup(const char *part1, const char *part2 = nullptr) {
        Rux_Var *arrayPtr;
        return RuxLookupVar(interp, part1, part2, 0, "read", 0, 0, &arrayPtr);
    }
    // The defined element names of an array, in sorted order.
    std::string ElementNames(const char *array) {
        // A missing variable and a scalar both give "<not an array>", while an array without
        // defined elements gives "". Tests rely on that difference to tell an emptied array from
        // an unset one.
        Rux_Var *varPtr = Lookup(array);
        if (varPtr == nullptr || !RuxIsVarArray(varPtr)) {
            return "<not an array>";
        }
        std::vector<std::string> names;
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            // The table can hold entries that have no value; they are skipped, so the result lists
            // what a script could read.
            if (!RuxIsVarUndefined(elPtr)) {
                names.push_back(Rux_GetString(RuxVarHashGetKey(elPtr)));
            }
        }
        // A hash table walk has no dependable order; sorting lets tests compare against fixed text
        // such as "k1 k2".
        std::sort(names.begin(), names.end());
        std::string joined;
        for (auto &name : names) {
            joined += (joined.empty() ? "" : " ") + name;
        }
        return joined;
    }

    Rux_Interp *interp = nullptr;
};

TEST_F(VarTest, ElementSyntaxSplitsAtTheFirstParenthesis) {
    // The first "(" ends the array name and the last ")" closes the element, so "a(b(d))" is
    // element "b(d)" of array "a".
    Set("a(b(d))", "1");
    EXPECT_EQ(ElementNames("a"), "b(d)");
    EXPECT_EQ(Get("a", "b(d)"), "1");

    // With nothing before the parenthesis the array name is the empty string, which is a valid
    // variable name.
    Set("(x)", "2");
    EXPECT_EQ(ElementNames(""), "x");
    // A closing parenthesis without an opening one is no element syntax, so the whole of "x)"
    // names a scalar.
    Set("x)", "3");
    Rux_Var *varPtr = Lookup("x)");
    ASSERT_NE(varPtr, nullptr);
    EXPECT_TRUE(RuxIsVarScalar(varPtr));
    EXPECT_EQ(Get("x)"), "3");
}

// One failing read: part2 is null when part1 holds the whole name. message is the bare interpreter
// result; the loop adds the "<error: ...>" wrapper that Get puts round it.
struct ReadErrorCase {
    const char *setup1, *setupValue;
    const char *part1, *part2;
    const char *message;
};

TEST_F(VarTest, ReadFailuresNameTheirReason) {
    // One scalar and one array for the cases to clash with. Asking for element 1 of s must give
    // the same message whether it is spelled "s(1)" or passed as two parts.
    Set("s", "1");
    Set("arr(k)", "v");
    const ReadErrorCase cases[] = {
        {nullptr, nullptr, "s(1)", nullptr, "can't read \"s(1)\": variable isn't array"},
        {nullptr, nullptr, "s", "1", "can't read \"s(1)\": variable isn't array"},
        {nullptr, nullptr, "nope", nullptr, "can't read \"nope\": no such variable"},
        {nullptr, nullptr, "arr", nullptr, "can't read \"arr\": variable is array"},
        {nullptr, nullptr, "arr(q)", nullptr, "can't read \"arr(q)\": no such element in array"},
        {nullptr, nullptr, "::nons::x", nullptr, "can't read \"::nons::x\": no such variable"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Get(c.part1, c.part2), std::string("<error: ") + c.message + ">") << c.part1;
    }
    // Called for the error code it leaves behind. A failed look-up puts the name in the code;
    // reading a whole array finds the variable and fails afterwards, so it gets the READ code
    // instead.
    Get("nope");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP VARNAME nope");
    Get("arr");
    EXPECT_EQ(ErrorCode(), "RUX READ VARNAME");
    // A failed element read does not leave the element behind.
    EXPECT_EQ(ElementNames("arr"), "k");
}

TEST_F(VarTest, ParsedElementNameWithSecondPartFailsDifferentlyOnceParsed) {
    Rux_Obj *namePtr = Rux_NewStringObj("a(b)", -1);
    // The test's own reference keeps the object alive across the calls, along with any internal
    // form they store in it. The steps below depend on that form.
    Rux_IncrRefCount(namePtr);
    Rux_Obj *elemPtr = Rux_NewStringObj("c", -1);
    Rux_IncrRefCount(elemPtr);
    // The name object has not been parsed yet, so its text "a(b)" is refused as an array name
    // outright, although no variable a exists at all.
    EXPECT_EQ(Rux_ObjGetVar2(interp, namePtr, elemPtr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't read \"a(b)(c)\": variable isn't array");
    Rux_Obj *plainPtr = Rux_NewStringObj("a(b)", -1);
    Rux_IncrRefCount(plainPtr);
    // Set takes a C string and so leaves namePtr unparsed; the read on the next line is what
    // parses it.
    Set("a(b)", "1");
    ASSERT_NE(Rux_ObjGetVar2(interp, namePtr, nullptr, 0), nullptr); // parses the name
    // Same objects and same arguments as the first failing call, yet another message: the outcome
    // depends on whether the name object was parsed before, not just on its text.
    EXPECT_EQ(Rux_ObjGetVar2(interp, namePtr, elemPtr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't read \"a(b)(c)\": no such variable");
    Rux_DecrRefCount(plainPtr);
    Rux_DecrRefCount(elemPtr);
    Rux_DecrRefCount(namePtr);
}

TEST_F(VarTest, SetModesAppendAndListElement) {
    Rux_Obj *xPtr = Rux_NewStringObj("x", -1);
    Rux_IncrRefCount(xPtr);
    Rux_ObjSetVar2(interp, xPtr, nullptr, Rux_NewStringObj("ab", -1), 0);
    Rux_ObjSetVar2(interp, xPtr, nullptr, Rux_NewStringObj("cd", -1), RUX_VAR_APPEND);
    EXPECT_EQ(Get("x"), "abcd");
    // Appending a value to itself doubles it.
    Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, xPtr, nullptr, 0);
    // The old value is both the source and the target of the append. Code that grows it in place
    // must not lose the source on the way: "abcd" has to become "abcdabcd".
    Rux_ObjSetVar2(interp, xPtr, nullptr, valuePtr, RUX_VAR_APPEND);
    EXPECT_EQ(Get("x"), "abcdabcd");

    // No append flag, so "abcdabcd" is replaced. The new value contains a space and is braced to
    // remain a single element.
    Rux_ObjSetVar2(interp, xPtr, nullptr, Rux_NewStringObj("a b", -1), RUX_VAR_LIST_ELEMENT);
    EXPECT_EQ(Get("x"), "{a b}");
    // With both flags the value is added as a further element; "c" needs no braces.
    Rux_ObjSetVar2(interp, xPtr, nullptr, Rux_NewStringObj("c", -1),
                   RUX_VAR_LIST_ELEMENT | RUX_VAR_APPEND);
    EXPECT_EQ(Get("x"), "{a b} c");
    // Without the append flag the variable becomes a one-element list,
    // even when the new element is its own old value.
    valuePtr = Rux_ObjGetVar2(interp, xPtr, nullptr, 0);
    Rux_ObjSetVar2(interp, xPtr, nullptr, valuePtr, RUX_VAR_LIST_ELEMENT);
    EXPECT_EQ(Get("x"), "{{a b} c}");

    // A lone "{" is not a well-formed list, so adding an element has to fail, and the old value
    // must survive the failure.
    Set("bad", "{");
    EXPECT_EQ(Rux_SetVar2Ex(interp, "bad", nullptr, Rux_NewStringObj("z", -1),
                            RUX_VAR_LIST_ELEMENT | RUX_VAR_APPEND | RUX_LEAVE_ERR_MSG),
              nullptr);
    EXPECT_EQ(Get("bad"), "{");
    Rux_DecrRefCount(xPtr);
}

TEST_F(VarTest, WritesAndUnsetsReportTheirFailures) {
    Set("arr(k)", "v");
    EXPECT_EQ(Rux_SetVar2(interp, "arr", nullptr, "1", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"arr\": variable is array");
    EXPECT_EQ(ErrorCode(), "RUX WRITE VARNAME");

    EXPECT_EQ(Rux_UnsetVar2(interp, "gone", nullptr, RUX_LEAVE_ERR_MSG), RUX_ERROR);
    EXPECT_EQ(Result(), "can't unset \"gone\": no such variable");
    EXPECT_EQ(Rux_UnsetVar2(interp, "arr", "q", RUX_LEAVE_ERR_MSG), RUX_ERROR);
    EXPECT_EQ(Result(), "can't unset \"arr(q)\": no such element in array");

    // Removing the last element leaves an empty array, not a missing variable: ElementNames gives
    // "" here. The variable goes away when it is unset as a whole.
    EXPECT_EQ(Rux_UnsetVar2(interp, "arr", "k", RUX_LEAVE_ERR_MSG), RUX_OK);
    EXPECT_EQ(ElementNames("arr"), "");
    EXPECT_EQ(Rux_UnsetVar(interp, "arr", RUX_LEAVE_ERR_MSG), RUX_OK);
    EXPECT_EQ(Lookup("arr"), nullptr);
}

TEST_F(VarTest, IncrementStartsFromZeroAndRejectsNonIntegers) {
    Rux_Obj *namePtr = Rux_NewStringObj("n", -1);
    Rux_IncrRefCount(namePtr);
    Rux_Obj *onePtr = Rux_NewIntObj(1);
    Rux_IncrRefCount(onePtr);
    // n does not exist yet: the increment creates it, counting from zero, so 0 + 1 gives "1".
    Rux_Obj *resultPtr = RuxIncrObjVar2(interp, namePtr, nullptr, onePtr, RUX_LEAVE_ERR_MSG);
    ASSERT_NE(resultPtr, nullptr) << Result();
    EXPECT_STREQ(Rux_GetString(resultPtr), "1");
    // This is 2^63 - 1, the largest signed 64-bit integer. Adding one must carry on into a wider
    // integer and not wrap round to a negative number.
    Set("n", "9223372036854775807");
    resultPtr = RuxIncrObjVar2(interp, namePtr, nullptr, onePtr, RUX_LEAVE_ERR_MSG);
    ASSERT_NE(resultPtr, nullptr) << Result();
    EXPECT_STREQ(Rux_GetString(resultPtr), "9223372036854775808");

    Set("n", "abc");
    EXPECT_EQ(RuxIncrObjVar2(interp, namePtr, nullptr, onePtr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "expected integer but got \"abc\"");
    // A rejected increment leaves the old value in place.
    EXPECT_EQ(Get("n"), "abc");

    Set("a(1)", "x");
    Rux_Obj *arrayPtr = Rux_NewStringObj("a", -1);
    Rux_IncrRefCount(arrayPtr);
    EXPECT_EQ(RuxIncrObjVar2(interp, arrayPtr, nullptr, onePtr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"a\": variable is array");
    Rux_DecrRefCount(arrayPtr);
    Rux_DecrRefCount(onePtr);
    Rux_DecrRefCount(namePtr);
}

TEST_F(VarTest, ArraySetNeedsAnArray) {
    Rux_Obj *sPtr = Rux_NewStringObj("s", -1);
    Rux_IncrRefCount(sPtr);
    Rux_Obj *emptyPtr = Rux_NewObj();
    Rux_IncrRefCount(emptyPtr);
    Set("s", "1");
    // The list is empty, so there is nothing to store, but a scalar target is refused all the
    // same.
    EXPECT_EQ(RuxArraySet(interp, sPtr, emptyPtr), RUX_ERROR);
    EXPECT_EQ(Result(), "can't array set \"s\": variable isn't array");
    EXPECT_EQ(ErrorCode(), "RUX WRITE ARRAY");

    Rux_Obj *aPtr = Rux_NewStringObj("a", -1);
    Rux_IncrRefCount(aPtr);
    // For a name that doesn't exist, the same empty list succeeds and creates an array without
    // elements.
    EXPECT_EQ(RuxArraySet(interp, aPtr, emptyPtr), RUX_OK);
    Rux_Var *varPtr = Lookup("a");
    ASSERT_NE(varPtr, nullptr);
    EXPECT_TRUE(RuxIsVarArray(varPtr));

    // A single word is a key without a value, so the list can't be split into pairs.
    Rux_Obj *oddPtr = Rux_NewStringObj("x", -1);
    Rux_IncrRefCount(oddPtr);
    EXPECT_EQ(RuxArraySet(interp, aPtr, oddPtr), RUX_ERROR);
    EXPECT_EQ(Result(), "list must have an even number of elements");
    EXPECT_EQ(ErrorCode(), "RUX ARGUMENT FORMAT");

    Rux_Obj *pairsPtr = Rux_NewStringObj("k1 v1 k2 v2", -1);
    Rux_IncrRefCount(pairsPtr);
    EXPECT_EQ(RuxArraySet(interp, aPtr, pairsPtr), RUX_OK);
    EXPECT_EQ(ElementNames("a"), "k1 k2");
    EXPECT_EQ(Get("a", "k2"), "v2");
    for (Rux_Obj *objPtr : {sPtr, emptyPtr, aPtr, oddPtr, pairsPtr}) {
        Rux_DecrRefCount(objPtr);
    }
}

// One refused link from mine to other, with the message and the error code it must leave.
struct UpvarCase {
    const char *other, *mine;
    const char *message, *errorCode;
};

TEST_F(VarTest, UpvarRefusals) {
    Set("x", "1");
    Set("y", "2");
    // t has a trace but was never given a value: the trace alone is enough for upvar to refuse it.
    ASSERT_EQ(Rux_TraceVar(interp, "t", RUX_VTRACE_READ,
                           [](Rux_ClientData, Rux_Interp *, const char *, const char *, int)
                               -> char * { return nullptr; },
                           nullptr),
              RUX_OK);
    const UpvarCase cases[] = {
        {"x", "x", "can't upvar from variable to itself", "RUX UPVAR SELF"},
        {"x", "y", "variable \"y\" already exists", "RUX UPVAR EXISTS"},
        {"x", "t", "variable \"t\" has traces: can't use for upvar", "RUX UPVAR TRACED"},
        {"x", "v(1)",
         "bad variable name \"v(1)\": upvar won't create a scalar variable that looks like an "
         "array element",
         "RUX UPVAR LOCAL_ELEMENT"},
    };
    for (const auto &c : cases) {
        // No call frame has been pushed, so "#0" is the current level as well as the target level.
        // That is why linking x to x counts as a link to itself.
        EXPECT_EQ(Rux_UpVar(interp, "#0", c.other, c.mine, 0), RUX_ERROR) << c.mine;
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), c.errorCode);
    }
}

TEST_F(VarTest, LinksFollowAndRepointReleasingTheOldTarget) {
    Set("a", "A");
    Set("b", "B");
    ASSERT_EQ(Rux_UpVar(interp, "#0", "a", "l", 0), RUX_OK) << Result();
    EXPECT_EQ(Get("l"), "A");
    Set("l", "A2");
    EXPECT_EQ(Get("a"), "A2");
    Rux_Var *aPtr = Lookup("a");
    // One count belongs to the variable's table entry and one to the link l.
    EXPECT_EQ(*RuxVarHashRefCount(aPtr), 2);
    // l already exists, but as a link, so it may be pointed elsewhere; an ordinary variable such
    // as y in UpvarRefusals may not. The old target must lose the count the link held, going from
    // 2 to 1.
    ASSERT_EQ(Rux_UpVar(interp, "#0", "b", "l", 0), RUX_OK) << Result();
    EXPECT_EQ(*RuxVarHashRefCount(aPtr), 1);
    EXPECT_EQ(Get("l"), "B");
    // Neither arr nor its element e exists yet. The link is made first, and the write through m
    // then gives arr(e) its value.
    ASSERT_EQ(Rux_UpVar2(interp, "#0", "arr", "e", "m", 0), RUX_OK) << Result();
    Set("m", "elem");
    EXPECT_EQ(Get("arr", "e"), "elem");
}

TEST_F(VarTest, LinkIntoDeletedNamespace) {
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::n", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    Set("::n::v", "1");
    ASSERT_EQ(Rux_UpVar(interp, "#0", "::n::v", "v", 0), RUX_OK) << Result();
    // The link keeps the record of ::n::v in being after its namespace is gone, but without a
    // value. Reading therefore reports a missing variable, while writing is refused with a message
    // of its own.
    Rux_DeleteNamespace(nsPtr);
    EXPECT_EQ(Get("v"), "<error: can't read \"v\": no such variable>");
    EXPECT_EQ(Rux_SetVar2(interp, "v", nullptr, "2", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"v\": upvar refers to variable in deleted namespace");
    // Unsetting reaches through the link to the record, which is undefined.
    EXPECT_EQ(Rux_UnsetVar(interp, "v", RUX_LEAVE_ERR_MSG), RUX_ERROR);
    EXPECT_EQ(Result(), "can't unset \"v\": no such variable");
    // The record is in no namespace to be declared in: variable holds nothing
    // for it (the leak check at exit of the sanitizer build sees a held
    // record), and a value for it fails as any write does.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Rux_Eval(interp, "variable v"), RUX_OK) << Result();
        EXPECT_EQ(Rux_Eval(interp, "variable v 3"), RUX_ERROR);
        EXPECT_EQ(Result(), "can't set \"v\": upvar refers to variable in deleted namespace");
    }
}

TEST_F(VarTest, FullNames) {
    Set("g", "1");
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::a", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    Set("::a::name", "1");
    struct {
        const char *lookup, *full;
    } cases[] = {{"g", "::g"}, {"::a::name", "::a::name"}};
    for (auto &c : cases) {
        Rux_Obj *objPtr = Rux_NewObj();
        Rux_IncrRefCount(objPtr);
        Rux_GetVariableFullName(interp, Lookup(c.lookup), objPtr);
        EXPECT_STREQ(Rux_GetString(objPtr), c.full);
        Rux_DecrRefCount(objPtr);
    }
    // The name is resolved relative to nsPtr, although no frame for ::a is active.
    EXPECT_NE(Rux_FindNamespaceVar(interp, "name", nsPtr, 0), nullptr);
    EXPECT_EQ(Rux_FindNamespaceVar(interp, "zz", nsPtr, RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "unknown variable \"zz\"");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP VARIABLE zz");
}

TEST_F(VarTest, CreatingInAMissingNamespaceFails) {
    // Writing a variable does not create the namespaces in its name; the error code carries the
    // full qualified name.
    EXPECT_EQ(Rux_SetVar2(interp, "::nope::x", nullptr, "1", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"::nope::x\": parent namespace doesn't exist");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP VARNAME ::nope::x");
}

TEST_F(VarTest, ProcedureFrameLocalsLiveInTheRunTimeTable) {
    Rux_CallFrame frame;
    ASSERT_EQ(Rux_PushCallFrame(interp, &frame, nullptr, 1), RUX_OK);
    Set("loc", "1");
    EXPECT_EQ(Lookup("::loc"), nullptr);
    // glob does not exist when it is linked. The write through g creates it at global level, so it
    // is still there after the frame is popped, unlike loc.
    ASSERT_EQ(Rux_UpVar(interp, "#0", "glob", "g", 0), RUX_OK) << Result();
    Set("g", "G");
    // A namespace variable may not stand for a procedure's local.
    EXPECT_EQ(Rux_UpVar(interp, "0", "loc", "::x", 0), RUX_ERROR);
    EXPECT_EQ(Result(), "bad variable name \"::x\": upvar won't create namespace variable that "
                        "refers to procedure variable");
    EXPECT_EQ(ErrorCode(), "RUX UPVAR INVERTED");
    Rux_PopCallFrame(interp);
    EXPECT_EQ(Get("glob"), "G");
    EXPECT_EQ(Lookup("loc"), nullptr);
}

// One name value read again and again, as a loop's literal is, must find
// what a fresh look-up finds whatever changed in between.
Rux_Var *resolvedVar;
// A resolver is a plain function without client data, so the variable it answers with and its call
// count are kept at file level. The test sets both before it installs the resolver.
int resolverCalls;
// Answers for "v" alone. RUX_CONTINUE hands other names back to the usual search, while RUX_OK
// makes *varPtrPtr the final answer.
int AnswerResolved(Rux_Interp *, const char *name, Rux_Namespace *, int, Rux_Var **varPtrPtr) {
    resolverCalls++;
    if (strcmp(name, "v") != 0) {
        return RUX_CONTINUE;
    }
    *varPtrPtr = resolvedVar;
    return RUX_OK;
}

// Read trace that counts its runs in the int behind clientData, which must live as long as reads
// can happen.
char *CountRead(Rux_ClientData clientData, Rux_Interp *, const char *, const char *, int) {
    ++*static_cast<int *>(clientData);
    return nullptr;
}

TEST_F(VarTest, ANameValueFollowsEveryChangeOfWhatItNames) {
    // This one object serves nearly every read below. Whatever an earlier read cached in it is
    // then put to the test by each change of frame, namespace, link or resolver.
    Rux_Obj *namePtr = Rux_NewStringObj("v", -1);
    Rux_IncrRefCount(namePtr);
    // Gives the value, or the message in angle brackets, without the "error: " prefix that Get
    // adds.
    auto read = [&](int flags = 0) {
        Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, namePtr, nullptr, flags | RUX_LEAVE_ERR_MSG);
        return valuePtr != nullptr ? std::string(Rux_GetString(valuePtr)) : "<" + Result() + ">";
    };
    Set("v", "global");
    Set("::other", "resolved");
    Rux_Namespace *aPtr = Rux_CreateNamespace(interp, "::a", nullptr, nullptr);
    Rux_Namespace *bPtr = Rux_CreateNamespace(interp, "::b", nullptr, nullptr);
    Set("::b::v", "b");
    EXPECT_EQ(read(), "global");
    // The repeat is deliberate: the first read may fill a cache in the name object, and the second
    // one may use it.
    EXPECT_EQ(read(), "global");

    Rux_CallFrame frame;
    Rux_PushCallFrame(interp, &frame, bPtr, 0);
    EXPECT_EQ(read(), "b");
    Rux_PopCallFrame(interp);
    // ::a has no v: the global one is found, until ::a gets its own.
    Rux_PushCallFrame(interp, &frame, aPtr, 0);
    EXPECT_EQ(read(), "global");
    EXPECT_EQ(read(RUX_NAMESPACE_ONLY), "<can't read \"v\": no such variable>");
    // The new ::a::v hides the global v, so an answer remembered from the reads above is now wrong
    // and must be dropped.
    Set("::a::v", "a");
    EXPECT_EQ(read(), "a");
    EXPECT_EQ(read(RUX_GLOBAL_ONLY), "global");
    // A relative qualified name means something else once a namespace of
    // its first part appears.
    Rux_Obj *qualifiedPtr = Rux_NewStringObj("a::v", -1);
    Rux_IncrRefCount(qualifiedPtr);
    auto readQualified = [&] {
        Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, qualifiedPtr, nullptr, RUX_LEAVE_ERR_MSG);
        return valuePtr != nullptr ? std::string(Rux_GetString(valuePtr)) : "<" + Result() + ">";
    };
    // There is no ::a::a yet, so "a::v" is found from the global namespace as ::a::v. Once
    // ::a::a::v exists, the search relative to ::a finds that one first.
    EXPECT_EQ(readQualified(), "a");
    ASSERT_NE(Rux_CreateNamespace(interp, "::a::a", nullptr, nullptr), nullptr);
    Set("::a::a::v", "aa");
    EXPECT_EQ(readQualified(), "aa");
    Rux_DecrRefCount(qualifiedPtr);
    Rux_PopCallFrame(interp);
    EXPECT_EQ(read(), "global");

    // A procedure frame: its own run-time local, then a link made by upvar.
    Rux_PushCallFrame(interp, &frame, nullptr, FRAME_IS_PROC);
    // A procedure frame does not fall back to the global namespace: v is missing here although ::v
    // has a value.
    EXPECT_EQ(read(), "<can't read \"v\": no such variable>");
    Set("v", "local");
    EXPECT_EQ(read(), "local");
    ASSERT_EQ(Rux_UnsetVar(interp, "v", RUX_LEAVE_ERR_MSG), RUX_OK);
    // A new local is added after v is gone, so a stale reference to v's old entry might turn up
    // w's value where an error is due.
    Set("w", "w");
    EXPECT_EQ(read(), "<can't read \"v\": no such variable>");
    ASSERT_EQ(Rux_UpVar(interp, "#0", "::b::v", "v", 0), RUX_OK) << Result();
    EXPECT_EQ(read(), "b");
    Rux_PopCallFrame(interp);

    // Resolvers decide before any table is searched, from the namespace or
    // from the interpreter.
    resolvedVar = Lookup("::other");
    // Setting resolvedVar changes nothing until a resolver is installed. This read also leaves the
    // name object resolved to the global v, which the resolver must then override.
    EXPECT_EQ(read(), "global");
    Namespace *globalPtr = iPtr()->globalNamespace;
    globalPtr->varResProc = AnswerResolved;
    resolverCalls = 0;
    EXPECT_EQ(read(), "resolved");
    // One read asks the resolver once; the count was set to zero just before.
    EXPECT_EQ(resolverCalls, 1);
    // Removed before the interpreter-wide resolver is tried, so that the next "resolved" can't
    // come from the namespace.
    globalPtr->varResProc = nullptr;
    EXPECT_EQ(read(), "global");
    ResolverEntry set = {nullptr, nullptr, AnswerResolved, nullptr, nullptr};
    iPtr()->resolvers = &set;
    EXPECT_EQ(read(), "resolved");
    // The entry is a local of this test, so it must be unhooked before the test returns and the
    // interpreter is deleted.
    iPtr()->resolvers = nullptr;
    EXPECT_EQ(read(), "global");

    // Read traces run for a cached name as for any other.
    int reads = 0;
    ASSERT_EQ(Rux_TraceVar2(interp, "v", nullptr, RUX_VTRACE_READ, CountRead, &reads), RUX_OK);
    read();
    read();
    EXPECT_EQ(reads, 2);
    Rux_DecrRefCount(namePtr);
}

TEST_F(VarTest, PanicsOnMisuse) {
    // EXPECT_DEATH runs its statement in a child process, so the panic leaves this process, its
    // interpreter and objPtr intact. With a null name and index -1 there is nothing left from
    // which the message could name a variable.
    EXPECT_DEATH(RuxObjVarErrMsg(interp, nullptr, nullptr, "read", noSuchVar, -1),
                 "invalid part1Ptr and invalid index together");
    Rux_Obj *objPtr = Rux_NewStringObj("x", -1);
    EXPECT_DEATH(Rux_ConvertToType(nullptr, objPtr, &localVarNameType),
                 "setFromAnyProc of type localVarName should not be called");
    Rux_DecrRefCount(objPtr);
}

} // namespace
