// C-level variable traces: registration, order, errors and teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/interpInt.h"
#include "ruxInt.h"

namespace {

// What a recording trace saw, one line per call: "tag part1 part2 flags".
std::vector<std::string> calls;

// A recorder is handed to the trace as its client data, so its address also tells one registration
// from another when a trace is removed or looked up. The recorders are locals of a test body and
// are gone when TearDown deletes the interpreter, so a recorder on an unset trace has to see that
// unset inside the body.
struct Recorder {
    const char *tag;
    const char *answer = nullptr; // a constant error message, or null
};

// Turns one trace call into one line of calls. A null part2, meaning the access named no element,
// is written as "-": unsetting the whole array a gives "array a - u d", and writing its element x
// gives "elem a x w".
char *RecordTrace(Rux_ClientData clientData, Rux_Interp *, const char *part1, const char *part2,
                  int flags) {
    auto *rec = static_cast<Recorder *>(clientData);
    std::string line = std::string(rec->tag) + " " + part1 + " " + (part2 ? part2 : "-");
    // The order of this table, not the values of the bits, fixes the order of the letters, so the
    // expected strings in the tests depend on it.
    for (auto [bit, name] : {std::pair{RUX_VTRACE_READ, "r"}, {RUX_VTRACE_WRITE, "w"},
                             {RUX_VTRACE_UNSET, "u"}, {RUX_TRACE_DESTROYED, "d"},
                             {RUX_VTRACE_ARRAY, "a"}}) {
        if (flags & bit) {
            line += std::string(" ") + name;
        }
    }
    calls.push_back(line);
    // Null lets the access go on, and a message makes it fail. The cast is there for the
    // callback's signature, and the text stays owned by the recorder.
    return const_cast<char *>(rec->answer);
}

// The list of calls is shared by the whole file, so SetUp empties it before making a new
// interpreter. Without that a test would see lines left by the one before it.
class VarTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        interp = Rux_CreateInterp();
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() { return Rux_GetStringResult(interp); }
    std::string ErrorInfo() {
        // Reads the field straight from the internal structure, so looking at it runs no script
        // and fires no variable trace. No recorded error gives an empty string.
        Rux_Obj *infoPtr = reinterpret_cast<Interp *>(interp)->errorInfo;
        return infoPtr != nullptr ? Rux_GetString(infoPtr) : "";
    }
    // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
    // carries on with its next statement.
    void Trace(const char *part1, const char *part2, int flags, Recorder *rec) {
        ASSERT_EQ(Rux_TraceVar2(interp, part1, part2, flags, RecordTrace, rec), RUX_OK) << Result();
    }

    Rux_Interp *interp = nullptr;
};

// The message joins what was attempted, the variable and the trace's own text: "can't set", then
// "x", then "oops".
TEST_F(VarTraceTest, WriteTraceErrorBecomesTheSetError) {
    Recorder oops{"w", "oops"};
    Trace("x", nullptr, RUX_VTRACE_WRITE, &oops);
    EXPECT_EQ(Rux_SetVar(interp, "x", "new", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"x\": oops");
    std::string info = ErrorInfo();
    const std::string tail = "\n    (write trace on \"x\")";
    // Guards the subtraction below. With an info shorter than the tail, the unsigned difference
    // would wrap to a huge position and substr would throw.
    ASSERT_GE(info.size(), tail.size());
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
    // The write itself happened before the trace ran.
    Rux_UntraceVar(interp, "x", RUX_VTRACE_WRITE, RecordTrace, &oops);
    EXPECT_STREQ(Rux_GetVar(interp, "x", 0), "new");

    // Without a message the failure is only the return value, and the
    // interpreter's result is left as it was.
    Trace("y", nullptr, RUX_VTRACE_READ, &oops);
    Rux_SetObjResult(interp, Rux_NewStringObj("kept", -1));
    EXPECT_EQ(Rux_GetVar(interp, "y", 0), nullptr);
    EXPECT_EQ(Result(), "kept");
}

TEST_F(VarTraceTest, ReadTraceErrorNamesReadAndElement) {
    Recorder oops{"r", "bad"};
    // The trace is put on one element of an array that does not exist yet. The error then has to
    // join both parts of the name, giving a(k).
    Trace("a", "k", RUX_VTRACE_READ, &oops);
    EXPECT_EQ(Rux_GetVar2(interp, "a", "k", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't read \"a(k)\": bad");
    std::string info = ErrorInfo();
    EXPECT_NE(info.find("\n    (read trace on \"a(k)\")"), std::string::npos) << info;
}

TEST_F(VarTraceTest, ArrayTracesRunBeforeTheElementsNewestFirst) {
    Recorder arrayOld{"arrayOld"}, arrayNew{"arrayNew"}, elem{"elem"};
    // Written before any trace is registered, so this first value adds no line to calls.
    Rux_SetVar2(interp, "a", "x", "0", 0);
    Trace("a", nullptr, RUX_VTRACE_WRITE, &arrayOld);
    Trace("a", nullptr, RUX_VTRACE_WRITE, &arrayNew);
    Trace("a", "x", RUX_VTRACE_WRITE, &elem);
    // The name is given here as one string. The recorded lines show that it reaches the traces
    // split into part1 "a" and part2 "x", just as if two parts had been passed.
    ASSERT_NE(Rux_SetVar(interp, "a(x)", "1", RUX_LEAVE_ERR_MSG), nullptr) << Result();
    const std::vector<std::string> expected = {"arrayNew a x w", "arrayOld a x w", "elem a x w"};
    EXPECT_EQ(calls, expected);

    // A failing array trace stops the walk: the element's trace is not called.
    calls.clear();
    // Being the newest registration, this one runs first, so its error also keeps arrayNew and
    // arrayOld from being called, and calls holds a single line.
    Recorder stop{"stop", "no"};
    Trace("a", nullptr, RUX_VTRACE_WRITE, &stop);
    EXPECT_EQ(Rux_SetVar(interp, "a(x)", "2", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"a(x)\": no");
    EXPECT_EQ(calls, std::vector<std::string>{"stop a x w"});
}

TEST_F(VarTraceTest, UnsettingAnArrayRunsItsTracesThenEachElements) {
    Recorder array{"array"}, elem{"elem"};
    Rux_SetVar2(interp, "a", "x", "0", 0);
    Trace("a", nullptr, RUX_VTRACE_UNSET, &array);
    Trace("a", "x", RUX_VTRACE_UNSET, &elem);
    ASSERT_EQ(Rux_UnsetVar(interp, "a", RUX_LEAVE_ERR_MSG), RUX_OK);
    // The array's trace is told of no element, while the element's own trace gets its name. Both
    // lines end in d because the registration is destroyed along with its variable.
    const std::vector<std::string> expected = {"array a - u d", "elem a x u d"};
    EXPECT_EQ(calls, expected);
    // The registrations went with the variable.
    calls.clear();
    // A new array of the same name is made and unset again. A registration that had outlived the
    // first array would leave a line in calls.
    Rux_SetVar2(interp, "a", "x", "0", 0);
    Rux_UnsetVar(interp, "a", 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(VarTraceTest, UnsetTracesRunWhenTheNamespaceGoes) {
    Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, "::n", nullptr, nullptr);
    ASSERT_NE(nsPtr, nullptr);
    Rux_SetVar(interp, "::n::v", "1", 0);
    Recorder rec{"gone"};
    Trace("::n::v", nullptr, RUX_VTRACE_UNSET, &rec);
    Rux_DeleteNamespace(nsPtr);
    // Stops the test here if nothing was recorded, since the next line indexes the first entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "gone ::n::v - u d");
}

// Writes to the variable being read, using the same name parts the access came with, and returns
// null so that the read goes on.
char *SetOnRead(Rux_ClientData, Rux_Interp *interp, const char *part1, const char *part2, int) {
    calls.push_back("read");
    Rux_SetVar2(interp, part1, part2, "from trace", 0);
    return nullptr;
}

// The value is fetched after the trace has run, so the caller gets "from trace" and not "old". The
// write made inside the read trace does not call the write trace on the same variable, which is
// why calls holds "read" and no line tagged "write".
TEST_F(VarTraceTest, ReadTraceThatSetsChangesTheValueReadWithoutNesting) {
    Recorder writes{"write"};
    Rux_SetVar(interp, "x", "old", 0);
    // Registered directly because the Trace helper is tied to RecordTrace.
    ASSERT_EQ(Rux_TraceVar(interp, "x", RUX_VTRACE_READ, SetOnRead, nullptr), RUX_OK);
    Trace("x", nullptr, RUX_VTRACE_WRITE, &writes);
    EXPECT_STREQ(Rux_GetVar(interp, "x", 0), "from trace");
    EXPECT_EQ(calls, std::vector<std::string>{"read"});
}

TEST_F(VarTraceTest, UntraceAndTraceInfo) {
    Recorder one{"one"}, two{"two"};
    Trace("x", nullptr, RUX_VTRACE_WRITE, &one);
    Trace("x", nullptr, RUX_VTRACE_WRITE | RUX_VTRACE_READ, &two);
    // The lookup goes from the newest registration to older ones. Null as the last argument starts
    // it, and a client data already returned continues after that entry: null gives two, two gives
    // one, and one gives null, the end.
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, nullptr), &two);
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, &two), &one);
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, &one), nullptr);

    // Flags must match exactly.
    Rux_UntraceVar(interp, "x", RUX_VTRACE_WRITE, RecordTrace, &two);
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, nullptr), &two);
    Rux_UntraceVar(interp, "x", RUX_VTRACE_WRITE | RUX_VTRACE_READ, RecordTrace, &two);
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, nullptr), &one);
    Rux_UntraceVar(interp, "x", RUX_VTRACE_WRITE, RecordTrace, &one);
    EXPECT_EQ(Rux_VarTraceInfo(interp, "x", 0, RecordTrace, nullptr), nullptr);
    // The undefined variable that existed only for its traces is gone.
    Rux_Var *arrayPtr;
    EXPECT_EQ(RuxLookupVar(interp, "x", nullptr, 0, nullptr, 0, 0, &arrayPtr), nullptr);
}

// The buffer passes to whoever receives the result, which is what RUX_VTRACE_RESULT_HEAP announces
// at registration. The size counts the closing zero byte, so 13 bytes are copied for 12
// characters.
char *HeapResult(Rux_ClientData, Rux_Interp *, const char *, const char *, int) {
    const char text[] = "heap message";
    char *p = Rux_Alloc(sizeof text);
    memcpy(p, text, sizeof text);
    return p;
}

// The returned pointer is really a value, cast to fit the signature, so it must be registered with
// RUX_VTRACE_RESULT_VALUE. The reference taken here goes to the receiver along with it.
char *ValueResult(Rux_ClientData, Rux_Interp *, const char *, const char *, int) {
    Rux_Obj *objPtr = Rux_NewStringObj("value message", -1);
    Rux_IncrRefCount(objPtr);
    return reinterpret_cast<char *>(objPtr);
}

// Both forms must end up as the same kind of message as a constant string. The expectations
// compare the texts; a result that was not released would show up in a leak check.
TEST_F(VarTraceTest, ResultFormsAreDisposedOf) {
    ASSERT_EQ(Rux_TraceVar(interp, "h", RUX_VTRACE_WRITE | RUX_VTRACE_RESULT_HEAP, HeapResult,
                           nullptr),
              RUX_OK);
    ASSERT_EQ(Rux_TraceVar(interp, "v", RUX_VTRACE_WRITE | RUX_VTRACE_RESULT_VALUE, ValueResult,
                           nullptr),
              RUX_OK);
    EXPECT_EQ(Rux_SetVar(interp, "h", "1", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"h\": heap message");
    EXPECT_EQ(Rux_SetVar(interp, "v", "1", RUX_LEAVE_ERR_MSG), nullptr);
    EXPECT_EQ(Result(), "can't set \"v\": value message");
    // Unset traces' errors are ignored, and still disposed of.
    ASSERT_EQ(Rux_TraceVar(interp, "v", RUX_VTRACE_UNSET | RUX_VTRACE_RESULT_VALUE, ValueResult,
                           nullptr),
              RUX_OK);
    EXPECT_EQ(Rux_UnsetVar(interp, "v", RUX_LEAVE_ERR_MSG), RUX_OK);
}

// Tracing may create a missing variable, as other tests here rely on, but not a missing namespace.
// The message quotes the whole name as it was given.
TEST_F(VarTraceTest, TracingInAMissingNamespaceFails) {
    Recorder rec{"x"};
    EXPECT_EQ(Rux_TraceVar(interp, "::nope::x", RUX_VTRACE_WRITE, RecordTrace, &rec), RUX_ERROR);
    EXPECT_EQ(Result(), "can't trace \"::nope::x\": parent namespace doesn't exist");
}

// Asking whether a variable exists counts as a read, so the trace is called with the read flag. A
// name that was never set or traced gives null.
TEST_F(VarTraceTest, VarTraceExistsRunsReadTraces) {
    Recorder rec{"r"};
    EXPECT_EQ(RuxVarTraceExists(interp, "nothing"), nullptr);
    Rux_SetVar(interp, "x", "1", 0);
    Trace("x", nullptr, RUX_VTRACE_READ, &rec);
    EXPECT_NE(RuxVarTraceExists(interp, "x"), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"r x - r"});
}

// One returned pointer cannot be both a heap string and a value. The statement runs in a child
// process, so the panic does not end the test run, and the text is matched against the child's
// error output.
TEST_F(VarTraceTest, BothResultFormsPanic) {
    Recorder rec{"x"};
    EXPECT_DEATH(Rux_TraceVar(interp, "x",
                              RUX_VTRACE_WRITE | RUX_VTRACE_RESULT_HEAP | RUX_VTRACE_RESULT_VALUE,
                              RecordTrace, &rec),
                 "bad result flag combination");
}

// Traces that empty the global namespace while the access that called them
// still holds the variable: each access ends with an answer, and nothing of
// the variable is left behind (the sanitizer build's leak check watches).
TEST(VarTraceGround, TracesThatEmptyTheGlobalNamespace) {
    struct Case {
        const char *script;
        const char *result;
    };
    // The ";#" ends the command and turns the arguments appended to a trace command into a
    // comment. In the last case the trace unsets v during the write, so set answers with an empty
    // string and info exists with 0.
    const Case cases[] = {
        {"trace add variable v write {namespace delete ::;#}; set v 1", ""},
        {"array set a {x 1}; trace add variable a write {namespace delete ::;#}; set a(x) 2", ""},
        {"array set a {x 1}; trace add variable a array {namespace delete ::;#}; array names a",
         ""},
        {"array set a {x 1}; trace add variable a array {namespace delete ::;#}; array size a",
         "0"},
        {"trace add variable v read {namespace delete ::;#}; set v 1; catch {set v}", "1"},
        {"trace add variable v write {unset v;#}; list [set v 1] [info exists v]", "{} 0"},
    };
    for (const Case &c : cases) {
        // A fresh interpreter for each script, because the one before it may have lost its global
        // namespace.
        Rux_Interp *interp = Rux_CreateInterp();
        // An expectation, not an assertion, so that a failing case still reaches the deletion
        // below and the later cases still run.
        EXPECT_EQ(Rux_EvalEx(interp, c.script, -1, 0), RUX_OK) << c.script;
        EXPECT_STREQ(Rux_GetStringResult(interp), c.result) << c.script;
        Rux_DeleteInterp(interp);
    }
}
} // namespace
