// result.cpp - the interpreter result: value and string forms, appending
// elements, saving and restoring.
#include "ruxInt.h"
#include "interp/interpInt.h"

#include <gtest/gtest.h>
#include <climits>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// interp and iPtr point to the same interpreter, once through the public type and once through the
// internal one, so a test can act through the API and then inspect the fields.
class Result : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        iPtr = reinterpret_cast<Interp *>(interp);
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    // This read is not neutral: it moves a pending string result into the value form and leaves
    // the string empty. Rux_GetStringResult does the reverse, so the order of checks within a test
    // matters.
    std::string ObjResult() { return Rux_GetString(Rux_GetObjResult(interp)); }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
};

// The size plus one takes the terminating null along. The block comes from Rux_Alloc because
// CountingFree gives it back with Rux_Free.
char *HeapString(const std::string &text) {
    char *copy = Rux_Alloc(static_cast<unsigned>(text.size()) + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A free procedure receives the block and nothing else, so the count has to be a global. The
// fixture does not reset it; a test that uses it sets it to 0 first.
int freedCount;
void CountingFree(void *blockPtr) {
    freedCount++;
    Rux_Free(static_cast<char *>(blockPtr));
}

TEST_F(Result, VolatileStringsUpTo200BytesUseTheStaticBuffer) {
    struct Case {
        size_t length;
        bool inRecord;
        Rux_FreeProc *mode;
    };
    // 200 characters still fit the interpreter's own buffer and need no freeing, hence RUX_STATIC;
    // 201 go to a heap copy marked RUX_DYNAMIC.
    const Case cases[] = {{0, true, RUX_STATIC},
                          {1, true, RUX_STATIC},
                          {200, true, RUX_STATIC},
                          {201, false, RUX_DYNAMIC},
                          {5000, false, RUX_DYNAMIC}};
    for (const Case &c : cases) {
        std::string text(c.length, 'x');
        // The text belongs to a local string that ends with each pass. RUX_VOLATILE makes the
        // interpreter copy it, so no pointer into the dead string remains.
        Rux_SetResult(interp, text.data(), RUX_VOLATILE);
        EXPECT_EQ(interp->stringResult == iPtr->resultSpace, c.inRecord) << c.length;
        EXPECT_EQ(interp->stringResultFree, c.mode) << c.length;
        EXPECT_EQ(std::string(Rux_GetStringResult(interp)), text);
    }
}

TEST_F(Result, SettingAValueFreesTheStringResultByItsMode) {
    freedCount = 0;
    Rux_SetResult(interp, HeapString("owned"), CountingFree);
    EXPECT_STREQ(Rux_GetStringResult(interp), "owned");
    // Installing a value runs the string's free procedure once and points stringResult back at the
    // built-in buffer, so the freed block is no longer reachable through it.
    Rux_SetObjResult(interp, Rux_NewStringObj("value", -1));
    EXPECT_EQ(freedCount, 1);
    EXPECT_EQ(interp->stringResult, iPtr->resultSpace);
    EXPECT_EQ(ObjResult(), "value");

    // Replacing one procedure-owned string by another frees the first.
    Rux_SetResult(interp, HeapString("one"), CountingFree);
    // The count goes from 1 to 2 as "one" is freed here, and to 3 when the reset below frees
    // "two".
    Rux_SetResult(interp, HeapString("two"), CountingFree);
    EXPECT_EQ(freedCount, 2);
    Rux_ResetResult(interp);
    EXPECT_EQ(freedCount, 3);
}

TEST_F(Result, StringAndValueFormsHandOverTheirText) {
    Rux_SetObjResult(interp, Rux_NewStringObj("from value", -1));
    EXPECT_STREQ(Rux_GetStringResult(interp), "from value");
    // Making the string current reset the value result.
    EXPECT_EQ(iPtr->objResult->length, 0);
    EXPECT_EQ(ObjResult(), "from value");
    // The text travelled back into the value form, which leaves the string form empty: at any time
    // one of the two holds the result.
    EXPECT_EQ(interp->stringResult[0], '\0');

    // The cast is needed because the parameter is not const. With RUX_STATIC the interpreter
    // refers to the literal without freeing it.
    Rux_SetResult(interp, const_cast<char *>("static text"), RUX_STATIC);
    EXPECT_EQ(ObjResult(), "static text");
    EXPECT_EQ(interp->stringResult, iPtr->resultSpace);
}

TEST_F(Result, ASharedValueResultIsReplacedNotCleared) {
    Rux_Obj *objPtr = Rux_NewStringObj("kept", -1);
    // The test's own reference makes the value shared once it is the result. Clearing it in place
    // would then wipe the text the test still holds.
    Rux_IncrRefCount(objPtr);
    Rux_SetObjResult(interp, objPtr);
    Rux_ResetResult(interp);
    EXPECT_STREQ(Rux_GetString(objPtr), "kept");
    EXPECT_EQ(ObjResult(), "");
    Rux_DecrRefCount(objPtr);

    // An unshared result is cleared in place.
    Rux_SetObjResult(interp, Rux_NewStringObj("mine", -1));
    Rux_Obj *before = iPtr->objResult;
    Rux_ResetResult(interp);
    // The same cell after the reset shows that an unshared value was emptied, not swapped for a
    // new one.
    EXPECT_EQ(iPtr->objResult, before);
    EXPECT_EQ(ObjResult(), "");
}

// The reset every invocation makes in line: a shared value left as the
// result gives way to the spare empty cell, or to a fresh one when there is
// none, and the shared value loses only the interpreter's hold.
TEST_F(Result, InLineResetReplacesASharedValueByTheSpareCell) {
    // The test keeps one reference through both passes, so the count is 2 while the value is the
    // result and must be back to 1 after each reset.
    Rux_Obj *objPtr = Rux_NewStringObj("kept", -1);
    Rux_IncrRefCount(objPtr);
    for (bool withSpare : {true, false}) {
        SCOPED_TRACE(withSpare ? "spare cell" : "no spare cell");
        // Setting a value over the empty result a reset left keeps that
        // result's cell as the spare.
        RuxResetResult(iPtr);
        Rux_SetObjResult(interp, objPtr);
        if (!withSpare) {
            // Releasing the cell and clearing the pointer belong together: a reset that found the
            // old pointer would install a cell the interpreter no longer holds.
            Rux_DecrRefCount(iPtr->spareResult);
            iPtr->spareResult = nullptr;
        }
        ASSERT_EQ(withSpare, iPtr->spareResult != nullptr);
        Rux_Obj *spare = iPtr->spareResult;
        // Both fields are moved off their normal state so that the checks below can tell a real
        // reset from values that were right all along.
        iPtr->returnLevel = 2;
        iPtr->flags |= ERROR_ALREADY_LOGGED;
        RuxResetResult(iPtr);
        EXPECT_EQ(objPtr->refCount, 1);
        EXPECT_STREQ(Rux_GetString(objPtr), "kept");
        EXPECT_NE(iPtr->objResult, objPtr);
        if (withSpare) {
            EXPECT_EQ(iPtr->objResult, spare);
        }
        // The spare is used up by becoming the result. Its hold moves along with it, which is why
        // the new result's count is 1 and not 2.
        EXPECT_EQ(iPtr->spareResult, nullptr);
        EXPECT_EQ(iPtr->objResult->refCount, 1);
        EXPECT_EQ(ObjResult(), "");
        EXPECT_EQ(iPtr->returnLevel, 1);
        EXPECT_EQ(iPtr->flags & ERROR_ALREADY_LOGGED, 0);
    }
    Rux_DecrRefCount(objPtr);
}

TEST_F(Result, AppendResultDuplicatesASharedValue) {
    Rux_Obj *objPtr = Rux_NewStringObj("base", -1);
    Rux_IncrRefCount(objPtr);
    Rux_SetObjResult(interp, objPtr);
    // A null pointer ends the variable argument list, and the cast gives it the char pointer type
    // the other pieces have. Appending in place would change objPtr as well, so the interpreter
    // has to continue on a copy.
    Rux_AppendResult(interp, " and", " more", static_cast<char *>(nullptr));
    EXPECT_EQ(ObjResult(), "base and more");
    EXPECT_STREQ(Rux_GetString(objPtr), "base");
    Rux_DecrRefCount(objPtr);
}

TEST_F(Result, AppendElementQuotesAsAListElement) {
    struct Case {
        std::vector<const char *> elements;
        const char *expected;
    };
    // A leading "#" is quoted in the first element alone, where the list run as a command would
    // read as a comment: "#c" becomes "{#c}" in front but stays bare after "a b". An unbalanced
    // brace cannot be wrapped in braces, so "a{" gets a backslash.
    const Case cases[] = {
        {{"a b", "#c"}, "{a b} #c"},
        {{"#c"}, "{#c}"},
        {{"", "x"}, "{} x"},
        {{"a{", "b"}, "a\\{ b"},
        {{"plain", "words", "here"}, "plain words here"},
    };
    for (const Case &c : cases) {
        // Elements are added to whatever is there, and being first decides about the separator and
        // the "#" quoting, so each case starts empty.
        Rux_ResetResult(interp);
        for (const char *element : c.elements) {
            Rux_AppendElement(interp, element);
        }
        EXPECT_STREQ(Rux_GetStringResult(interp), c.expected);
    }
}

TEST_F(Result, AppendElementContinuesAStringResultSetOtherwise) {
    Rux_SetResult(interp, const_cast<char *>("start"), RUX_STATIC);
    Rux_AppendElement(interp, "next one");
    EXPECT_STREQ(Rux_GetStringResult(interp), "start {next one}");
    // The literal cannot be extended where it lies, so the text has moved to the append buffer.
    EXPECT_EQ(interp->stringResult, iPtr->appendBuffer);

    // Many appends grow the buffer geometrically and stay correct.
    std::string expected = "start {next one}";
    // Each pass adds two characters to the 16 of the start, which makes 1016 in the end, far
    // beyond what the built-in buffer takes.
    for (int i = 0; i < 500; i++) {
        Rux_AppendElement(interp, "w");
        expected += " w";
    }
    EXPECT_EQ(std::string(Rux_GetStringResult(interp)), expected);
    EXPECT_EQ(ObjResult(), expected);
}

TEST_F(Result, SaveAndRestoreBringBackTheStaticString) {
    // Ten characters are short enough to lie in the interpreter's own buffer. Keeping a pointer to
    // it would not do, since later results may use that buffer; the save has to preserve the text
    // itself.
    Rux_SetResult(interp, const_cast<char *>("saved text"), RUX_VOLATILE);
    Rux_SavedResult saved;
    Rux_SaveResult(interp, &saved);
    EXPECT_EQ(interp->stringResult[0], '\0');
    Rux_SetObjResult(interp, Rux_NewStringObj("other", -1));
    Rux_RestoreResult(interp, &saved);
    EXPECT_STREQ(Rux_GetStringResult(interp), "saved text");
}

TEST_F(Result, SaveAndRestoreBringBackTheValueResult) {
    Rux_Obj *objPtr = Rux_NewStringObj("value", -1);
    Rux_SetObjResult(interp, objPtr);
    Rux_SavedResult saved;
    Rux_SaveResult(interp, &saved);
    Rux_SetObjResult(interp, Rux_NewStringObj("other", -1));
    Rux_RestoreResult(interp, &saved);
    // The very same cell comes back, not a copy. The test took no reference of its own, so the
    // saved result must have kept the value alive while "other" was current.
    EXPECT_EQ(iPtr->objResult, objPtr);
    EXPECT_EQ(ObjResult(), "value");
}

TEST_F(Result, SaveMovesTheAppendBufferAndRestoreGivesItBack) {
    Rux_AppendElement(interp, "a b");
    char *buffer = iPtr->appendBuffer;
    Rux_SavedResult saved;
    Rux_SaveResult(interp, &saved);
    // With the buffer handed to the saved state, the next append has to get its own and cannot
    // overwrite the saved "{a b}".
    EXPECT_EQ(iPtr->appendBuffer, nullptr);
    Rux_AppendElement(interp, "other");
    Rux_RestoreResult(interp, &saved);
    EXPECT_EQ(iPtr->appendBuffer, buffer);
    EXPECT_STREQ(Rux_GetStringResult(interp), "{a b}");
}

TEST_F(Result, DiscardFreesADynamicSavedString) {
    freedCount = 0;
    Rux_SetResult(interp, HeapString("procedure owned"), CountingFree);
    Rux_SavedResult saved;
    Rux_SaveResult(interp, &saved);
    // The save took the free procedure along with the string, so discarding runs it, and exactly
    // once.
    Rux_DiscardResult(&saved);
    EXPECT_EQ(freedCount, 1);

    // A long volatile string was copied to the heap; discarding frees it
    // (the sanitizer build would report the leak otherwise).
    std::string text(300, 'y');
    Rux_SetResult(interp, text.data(), RUX_VOLATILE);
    Rux_SaveResult(interp, &saved);
    Rux_DiscardResult(&saved);
    // Discarding does not bring the old text back; the interpreter keeps the empty result the save
    // left.
    EXPECT_STREQ(Rux_GetStringResult(interp), "");
}

TEST_F(Result, ResetClearsTheReturnAndErrorState) {
    Rux_SetErrorCode(interp, "RUX", "TEST", static_cast<char *>(nullptr));
    // The fields are filled by hand, each with a reference for the interpreter, because the reset
    // drops that reference when it clears them.
    iPtr->errorInfo = Rux_NewStringObj("info", -1);
    Rux_IncrRefCount(iPtr->errorInfo);
    iPtr->returnOptions = Rux_NewStringObj("-code 1", -1);
    Rux_IncrRefCount(iPtr->returnOptions);
    iPtr->returnLevel = 3;
    iPtr->returnCode = RUX_ERROR;
    iPtr->resetErrorStack = 0;
    // Two flags are set so that the checks can show the reset clearing ERROR_ALREADY_LOGGED while
    // INTERP_DEBUG_FRAME survives.
    iPtr->flags |= ERROR_ALREADY_LOGGED | INTERP_DEBUG_FRAME;

    Rux_ResetResult(interp);
    EXPECT_EQ(iPtr->errorCode, nullptr);
    EXPECT_EQ(iPtr->errorInfo, nullptr);
    EXPECT_EQ(iPtr->returnOptions, nullptr);
    EXPECT_EQ(iPtr->returnLevel, 1);
    EXPECT_EQ(iPtr->returnCode, RUX_OK);
    EXPECT_EQ(iPtr->resetErrorStack, 1);
    EXPECT_EQ(iPtr->flags & ERROR_ALREADY_LOGGED, 0);
    EXPECT_NE(iPtr->flags & INTERP_DEBUG_FRAME, 0);
}

TEST_F(Result, ResetCopiesUnreadErrorStateIntoTheGlobalVariables) {
    Rux_SetErrorCode(interp, "RUX", "COPIED", static_cast<char *>(nullptr));
    iPtr->errorInfo = Rux_NewStringObj("the trace", -1);
    Rux_IncrRefCount(iPtr->errorInfo);
    // This flag marks the error state as not yet copied to the global variables. The reset copies
    // first, then clears the fields and the flag.
    iPtr->flags |= ERROR_LEGACY_COPY;
    Rux_ResetResult(interp);
    Rux_Obj *code = Rux_GetVar2Ex(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY);
    Rux_Obj *info = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(Rux_GetString(code), "RUX COPIED");
    EXPECT_STREQ(Rux_GetString(info), "the trace");
    EXPECT_EQ(iPtr->flags & ERROR_LEGACY_COPY, 0);

    // Without the flag nothing is copied.
    Rux_SetErrorCode(interp, "NOT", "COPIED", static_cast<char *>(nullptr));
    Rux_ResetResult(interp);
    // The variable still holds the earlier code, so the second error state was dropped without
    // reaching it.
    code = Rux_GetVar2Ex(interp, "errorCode", nullptr, RUX_GLOBAL_ONLY);
    EXPECT_STREQ(Rux_GetString(code), "RUX COPIED");
}

TEST_F(Result, InterpStateRestoresTheOutcomeButNotTheLegacyCopyBit) {
    Rux_SetObjResult(interp, Rux_NewStringObj("first", -1));
    Rux_SetErrorCode(interp, "FIRST", static_cast<char *>(nullptr));
    iPtr->returnLevel = 2;
    iPtr->returnCode = RUX_BREAK;
    iPtr->flags |= ERROR_ALREADY_LOGGED;
    // The code given here is stored with the state and is what Rux_RestoreInterpState answers
    // later.
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_ERROR);

    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewStringObj("second", -1));
    // This bit was clear when the state was saved. It has to survive the restore, unlike
    // ERROR_ALREADY_LOGGED, which takes its saved value.
    iPtr->flags |= ERROR_LEGACY_COPY;

    EXPECT_EQ(Rux_RestoreInterpState(interp, state), RUX_ERROR);
    EXPECT_EQ(ObjResult(), "first");
    ASSERT_NE(iPtr->errorCode, nullptr);
    EXPECT_STREQ(Rux_GetString(iPtr->errorCode), "FIRST");
    EXPECT_EQ(iPtr->returnLevel, 2);
    EXPECT_EQ(iPtr->returnCode, RUX_BREAK);
    EXPECT_NE(iPtr->flags & ERROR_ALREADY_LOGGED, 0);
    EXPECT_NE(iPtr->flags & ERROR_LEGACY_COPY, 0);
    iPtr->flags &= ~ERROR_LEGACY_COPY;

    // A saved bit that was clear clears the current one.
    state = Rux_SaveInterpState(interp, RUX_OK);
    // A saved state is used up by either a restore or a discard. This one is discarded at once, so
    // that path runs too.
    Rux_DiscardInterpState(state);
    iPtr->flags &= ~ERROR_ALREADY_LOGGED;
    // Saved as clear, set afterwards, clear again after the restore: the saved bit replaces the
    // current one and is not merely added to it.
    state = Rux_SaveInterpState(interp, RUX_OK);
    iPtr->flags |= ERROR_ALREADY_LOGGED;
    EXPECT_EQ(Rux_RestoreInterpState(interp, state), RUX_OK);
    EXPECT_EQ(iPtr->flags & ERROR_ALREADY_LOGGED, 0);
}

TEST_F(Result, InterpStateTakesTheStringResult) {
    // The state is saved while the text exists in string form alone, yet it must come back after
    // the reset.
    Rux_SetResult(interp, const_cast<char *>("legacy"), RUX_STATIC);
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    Rux_ResetResult(interp);
    Rux_RestoreInterpState(interp, state);
    EXPECT_EQ(ObjResult(), "legacy");
}

// ------------------------------------------------------------ raising errors

std::string CodeOf(Interp *iPtr) {
    // The marker keeps a missing code apart from an empty one, which reads as "".
    return iPtr->errorCode == nullptr ? "<none>" : Rux_GetString(iPtr->errorCode);
}

TEST_F(Result, RaiseJoinsThePiecesAndListsTheWords) {
    const char quoted[] = "a \"b\" c";
    // Pieces are joined as they are, with nothing between them, and an empty piece adds nothing.
    // Words become list elements: the one with spaces and quotes gets braces, and the empty one is
    // kept as "{}".
    EXPECT_EQ(RuxRaise(interp, {"bad \"", quoted, "\"", "", ": x"}, {"RUX", "LOOKUP", quoted, ""}),
              RUX_ERROR);
    EXPECT_EQ(ObjResult(), "bad \"a \"b\" c\": x");
    EXPECT_EQ(CodeOf(iPtr), "RUX LOOKUP {a \"b\" c} {}");

    // A format directive among the pieces is text like any other.
    RuxRaise(interp, {"%s%d%n"}, {"%s"});
    EXPECT_EQ(ObjResult(), "%s%d%n");
    EXPECT_EQ(CodeOf(iPtr), "%s");

    // No words: the code is the empty list, not left as it was.
    RuxRaise(interp, {"m"}, {});
    EXPECT_EQ(CodeOf(iPtr), "");
}

TEST_F(Result, RaiseMayQuoteTheResultItReplaces) {
    // The pieces and words point into the only copy of the old result, which
    // setting the new one frees.
    Rux_SetObjResult(interp, Rux_NewStringObj("name with spaces that is long enough", -1));
    const char *old = Rux_GetString(Rux_GetObjResult(interp));
    // Message and code both quote the old text, so both must be built before the old result is let
    // go.
    RuxRaise(interp, {"unknown \"", old, "\""}, {"RUX", "LOOKUP", old});
    EXPECT_EQ(ObjResult(), "unknown \"name with spaces that is long enough\"");
    EXPECT_EQ(CodeOf(iPtr), "RUX LOOKUP {name with spaces that is long enough}");
}

TEST_F(Result, RaiseWithoutAnInterpreterOnlyAnswersError) {
    // With no interpreter there is nowhere to put a message or a code, but the caller can still
    // return the answer directly.
    EXPECT_EQ(RuxRaise(nullptr, {"m"}, {"RUX"}), RUX_ERROR);
}

TEST_F(Result, DecimalPiecesAreExact) {
    struct Case {
        long long value;
        const char *text;
    };
    // LLONG_MIN is the hard case: its magnitude does not fit a long long, so a conversion that
    // simply negated the value would overflow.
    const Case cases[] = {{0, "0"},
                          {-7, "-7"},
                          {2147483647, "2147483647"},
                          {LLONG_MIN, "-9223372036854775808"},
                          {LLONG_MAX, "9223372036854775807"}};
    for (const Case &c : cases) {
        // The RuxDecimal temporaries live until the end of this statement, which covers the whole
        // call. The value -7 gives the message "<-7>" and the code "-7".
        RuxRaise(interp, {"<", RuxDecimal(c.value), ">"}, {RuxDecimal(c.value)});
        EXPECT_EQ(ObjResult(), std::string("<") + c.text + ">");
        EXPECT_EQ(CodeOf(iPtr), c.text);
    }
}

} // namespace
