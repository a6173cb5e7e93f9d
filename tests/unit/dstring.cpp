// dstring.cpp - dynamic strings: growth, length changes, hand-over to values
// and the moves between a dynamic string and the interpreter result.
#include "base/baseInt.h"
#include "ruxInt.h"

#include <limits.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Built from the stored length, not the terminator, so a text with embedded nuls compares in full,
// such as the five bytes "abx\0y".
std::string Text(const Rux_DString &ds) {
    return std::string(ds.string, static_cast<size_t>(ds.length));
}

// The state expected after initialising, freeing or handing over a dynamic string. It must take a
// reference: a copy would have its own staticSpace, while its string pointer still pointed into
// the original.
bool IsInlineAndEmpty(const Rux_DString &ds) {
    return ds.string == ds.staticSpace && ds.length == 0 &&
           ds.spaceAvl == RUX_DSTRING_STATIC_SIZE && ds.string[0] == '\0';
}

// Gives the tests the internal fields, such as errorCode and stringResult. The pointer must really
// refer to an Interp.
Interp *AsInterp(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

// A type whose internal form counts its frees.
int notedFrees = 0;
// The type keeps nothing that needs releasing, so counting is all this does. The counter is
// global, and a test has to zero it before the call it measures.
void FreeNoted(Rux_Obj *) { notedFrees++; }
void UpdateNoted(Rux_Obj *objPtr) {
    // Six bytes hold five characters and the terminator, while length counts five. The block comes
    // from Rux_Alloc because a dynamic string may take it over and free it later.
    objPtr->bytes = Rux_Alloc(6);
    memcpy(objPtr->bytes, "noted", 6);
    objPtr->length = 5;
}
const Rux_ObjType kNotedType = {"noted", FreeNoted, nullptr, UpdateNoted, nullptr};

// -------------------------------------------------------------------- growth

TEST(DString, InitIsEmptyAndInline) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
}

TEST(DString, AppendMovesToTheHeapAtTwiceTheNeededSize) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    std::string a(150, 'a'), b(60, 'b');
    // 150 bytes and a terminator need 151, which fits the 200 inline bytes.
    Rux_DStringAppend(&ds, a.data(), 150);
    EXPECT_EQ(ds.string, ds.staticSpace);
    EXPECT_EQ(ds.spaceAvl, 200);
    char *result = Rux_DStringAppend(&ds, b.data(), 60);
    EXPECT_EQ(result, ds.string);
    EXPECT_NE(ds.string, ds.staticSpace);
    // The new length is 150 + 60 = 210, and the capacity becomes twice that.
    EXPECT_EQ(ds.spaceAvl, 420);
    EXPECT_EQ(Text(ds), a + b);
    EXPECT_EQ(ds.string[ds.length], '\0');
    Rux_DStringFree(&ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
}

TEST(DString, AppendFillingTheInlineBufferExactlyGrows) {
    // 200 bytes need 201 with the terminator, so they cannot stay inline.
    Rux_DString ds;
    Rux_DStringInit(&ds);
    std::string text(200, 'x');
    Rux_DStringAppend(&ds, text.data(), 200);
    EXPECT_NE(ds.string, ds.staticSpace);
    // Doubling applies to the length without its terminator: 2 * 200, not 2 * 201.
    EXPECT_EQ(ds.spaceAvl, 400);
    Rux_DStringFree(&ds);
}

TEST(DString, AppendCountsToTheNulOrKeepsEmbeddedNuls) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // A count of -1 stops at the first nul, so "cd" is left out. The explicit count of 3 below
    // keeps its nul, giving 2 + 3 = 5 bytes.
    Rux_DStringAppend(&ds, "ab\0cd", -1);
    EXPECT_EQ(ds.length, 2);
    Rux_DStringAppend(&ds, "x\0y", 3);
    EXPECT_EQ(Text(ds), std::string("abx\0y", 5));
    Rux_DStringFree(&ds);
}

TEST(DString, AppendOfItsOwnTextSurvivesTheMoveOfTheBuffer) {
    // With 150 the doubled text needs 301 bytes and leaves the inline 200. With 300 the first
    // append already gives a heap block of 600, and the second needs 601. In both, the source lies
    // in the buffer being replaced.
    for (int start : {150, 300}) { // inline to heap, and heap to larger heap
        Rux_DString ds;
        Rux_DStringInit(&ds);
        std::string text(static_cast<size_t>(start), 'q');
        // A distinct first character shows where the second copy begins; with equal letters
        // throughout, a shifted copy would go unnoticed.
        text[0] = 'Q';
        Rux_DStringAppend(&ds, text.data(), start);
        Rux_DStringAppend(&ds, ds.string, ds.length);
        EXPECT_EQ(Text(ds), text + text) << start;
        Rux_DStringFree(&ds);
    }
}

TEST(DString, SetLengthGrowsByDoublingOrToTheLengthPlusOne) {
    struct Case {
        int length;
        int spaceAvl;
    };
    // Starting from 200 bytes: 250 fits in the doubled 400; 1000 does not, so it gets exactly
    // 1001; 199 and its terminator still fit inline; 200 needs 201 and doubles.
    const Case kCases[] = {{250, 400}, {1000, 1001}, {199, 200}, {200, 400}};
    for (const Case &c : kCases) {
        Rux_DString ds;
        Rux_DStringInit(&ds);
        Rux_DStringAppend(&ds, "keep", 4);
        Rux_DStringSetLength(&ds, c.length);
        EXPECT_EQ(ds.spaceAvl, c.spaceAvl) << c.length;
        EXPECT_EQ(ds.length, c.length);
        // Growing promises the old text and a terminator at the new end. The bytes between them
        // are not checked here.
        EXPECT_EQ(ds.string[c.length], '\0');
        EXPECT_EQ(std::string(ds.string, 4), "keep");
        Rux_DStringFree(&ds);
    }
}

TEST(DString, SetLengthShortensAndANegativeLengthIsZero) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_DStringAppend(&ds, "abcdef", -1);
    Rux_DStringSetLength(&ds, 3);
    EXPECT_STREQ(ds.string, "abc");
    Rux_DStringSetLength(&ds, -7);
    EXPECT_EQ(ds.length, 0);
    EXPECT_STREQ(ds.string, "");
    // The text stayed inline throughout, so the test has no heap block to free.
    EXPECT_EQ(ds.string, ds.staticSpace);
}

TEST(DStringDeathTest, ATextAnIntCannotCountPanics) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // INT_MAX characters leave no room in an int for the terminator. The statement runs in a child
    // process, so ds here is unchanged; the parentheses are escaped because the message is matched
    // as a pattern.
    EXPECT_DEATH(Rux_DStringSetLength(&ds, INT_MAX),
                 "max size for a Rux value \\(2147483647 bytes\\) exceeded");
}

// ----------------------------------------------------------------- to values

TEST(DString, AppendObjAndAppendDString) {
    Rux_DString ds, other;
    Rux_DStringInit(&ds);
    Rux_DStringInit(&other);
    Rux_Obj *objPtr = Rux_NewStringObj("one", -1);
    Rux_IncrRefCount(objPtr);
    RuxDStringAppendObj(&ds, objPtr);
    Rux_DStringAppend(&other, "two", -1);
    RuxDStringAppendDString(&ds, &other);
    // Source and destination are the same string here, so the six bytes to add must be fixed
    // before the length changes to 12.
    RuxDStringAppendDString(&ds, &ds);
    EXPECT_EQ(Text(ds), "onetwoonetwo");
    Rux_DecrRefCount(objPtr);
    Rux_DStringFree(&ds);
    Rux_DStringFree(&other);
}

TEST(DString, ToObjCopiesInlineTextAndHandsOverHeapText) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_DStringAppend(&ds, "short", -1);
    // Inline text sits inside ds itself, so the value needs its own copy.
    Rux_Obj *inlineObj = RuxDStringToObj(&ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
    EXPECT_EQ(inlineObj->refCount, 0);
    EXPECT_STREQ(inlineObj->bytes, "short");
    EXPECT_EQ(inlineObj->length, 5);
    EXPECT_EQ(inlineObj->typePtr, nullptr);

    std::string longText(300, 'L');
    Rux_DStringAppend(&ds, longText.data(), 300);
    // Remembered before the hand-over resets ds; finding the same address in the value proves that
    // the block moved without a copy.
    char *heap = ds.string;
    Rux_Obj *heapObj = RuxDStringToObj(&ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
    EXPECT_EQ(heapObj->bytes, heap);
    EXPECT_EQ(heapObj->length, 300);
    EXPECT_EQ(std::string(heapObj->bytes), longText);

    // The new values start with a count of zero, so a reference is taken first and then dropped to
    // free them.
    Rux_IncrRefCount(inlineObj);
    Rux_DecrRefCount(inlineObj);
    Rux_IncrRefCount(heapObj);
    Rux_DecrRefCount(heapObj);
}

TEST(DString, ToObjOfATextEmptiedAfterGrowthIsEmptyAndFreesTheBuffer) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    std::string text(500, 'z');
    Rux_DStringAppend(&ds, text.data(), 500);
    Rux_DStringSetLength(&ds, 0);
    Rux_Obj *objPtr = RuxDStringToObj(&ds); // the leak check sees a kept buffer
    EXPECT_TRUE(IsInlineAndEmpty(ds));
    // An address comparison: the value must use the shared empty string, not the heap block left
    // from the 500 bytes.
    EXPECT_EQ(objPtr->bytes, ruxEmptyStringRep);
    EXPECT_EQ(objPtr->length, 0);
    EXPECT_EQ(objPtr->refCount, 0);
    Rux_IncrRefCount(objPtr);
    Rux_DecrRefCount(objPtr);
}

// -------------------------------------------------------- interpreter result

class DStringResult : public ::testing::Test {
  protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }
    Rux_Interp *interp = nullptr;
};

TEST_F(DStringResult, ResultTakesTheTextAndClearsTheErrorState) {
    // Set first so that the null errorCode at the end shows a change made by the call.
    Rux_SetErrorCode(interp, "SOME", "CODE", nullptr);
    Rux_DString ds;
    Rux_DStringInit(&ds);
    std::string text(250, 'r');
    Rux_DStringAppend(&ds, text.data(), 250);
    char *heap = ds.string;
    Rux_DStringResult(interp, &ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
    EXPECT_EQ(Rux_GetObjResult(interp)->bytes, heap);
    // The interpreter's own reference is the sole one.
    EXPECT_EQ(Rux_GetObjResult(interp)->refCount, 1);
    EXPECT_EQ(AsInterp(interp)->errorCode, nullptr);
}

TEST_F(DStringResult, GetResultTakesOverTheBytesOfAnUnsharedValue) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    std::string old(300, 'o');
    Rux_DStringAppend(&ds, old.data(), 300); // freed by the call

    Rux_Obj *objPtr = Rux_NewObj();
    // Null bytes mean that the string form is missing, so fetching the result has to run
    // UpdateNoted first.
    objPtr->bytes = nullptr;
    objPtr->typePtr = &kNotedType;
    Rux_SetObjResult(interp, objPtr);
    // Zeroed after the value is installed, so that the count covers GetResult alone.
    notedFrees = 0;

    Rux_DStringGetResult(interp, &ds);
    EXPECT_STREQ(ds.string, "noted");
    EXPECT_EQ(ds.length, 5);
    EXPECT_EQ(ds.spaceAvl, 6);
    EXPECT_EQ(notedFrees, 1);
    Rux_Obj *after = Rux_GetObjResult(interp);
    // An unshared value is emptied in place and stays the result object; its internal form is
    // freed once and its type cleared.
    EXPECT_EQ(after, objPtr);
    EXPECT_EQ(after->typePtr, nullptr);
    EXPECT_EQ(after->bytes, ruxEmptyStringRep);
    EXPECT_EQ(after->length, 0);
    Rux_DStringFree(&ds);
}

TEST_F(DStringResult, GetResultOfAnEmptyValueIsAnEmptyDString) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // Old text in the destination must be replaced, even when the result is empty.
    Rux_DStringAppend(&ds, "stale", -1);
    Rux_DStringGetResult(interp, &ds);
    EXPECT_TRUE(IsInlineAndEmpty(ds));
    EXPECT_EQ(Rux_GetObjResult(interp)->bytes, ruxEmptyStringRep);
}

TEST_F(DStringResult, GetResultCopiesASharedValueAndLeavesItIntact) {
    Rux_Obj *objPtr = Rux_NewStringObj("shared text", -1);
    // This reference and the interpreter's make the value shared, so its bytes may not be taken.
    Rux_IncrRefCount(objPtr);
    Rux_SetObjResult(interp, objPtr);
    Rux_DString ds;
    Rux_DStringInit(&ds);
    Rux_DStringGetResult(interp, &ds);
    EXPECT_EQ(Text(ds), "shared text");
    EXPECT_EQ(ds.string, ds.staticSpace);
    EXPECT_STREQ(objPtr->bytes, "shared text");
    // The interpreter has dropped its reference and holds a new empty value instead.
    EXPECT_EQ(objPtr->refCount, 1);
    EXPECT_NE(Rux_GetObjResult(interp), objPtr);
    EXPECT_EQ(Rux_GetObjResult(interp)->length, 0);
    Rux_DecrRefCount(objPtr);
}

int freedByProc = 0;
// Counts its calls and releases the block with Rux_Free, the counterpart of the Rux_Alloc in
// AllocText.
void FreeByProc(void *blockPtr) {
    freedByProc++;
    Rux_Free(static_cast<char *>(blockPtr));
}

char *AllocText(const std::string &text) {
    // The extra byte holds the terminator, which the copy below includes. The caller owns the
    // block.
    char *p = Rux_Alloc(static_cast<unsigned>(text.size()) + 1);
    memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

TEST_F(DStringResult, GetResultTakesAStringResultByItsFreeMode) {
    Interp *iPtr = AsInterp(interp);
    Rux_DString ds;
    Rux_DStringInit(&ds);

    // Allocated with the core allocator: taken over as it is.
    char *dynamic = AllocText("dynamic");
    iPtr->stringResult = dynamic;
    iPtr->stringResultFree = RUX_DYNAMIC;
    Rux_DStringGetResult(interp, &ds);
    EXPECT_EQ(ds.string, dynamic);
    // Seven characters and the terminator; the block is adopted at its exact size, without
    // doubling.
    EXPECT_EQ(ds.spaceAvl, 8);
    EXPECT_EQ(iPtr->stringResult, iPtr->resultSpace);
    EXPECT_EQ(iPtr->stringResultFree, nullptr);
    EXPECT_STREQ(iPtr->stringResult, "");

    // Freed by its own procedure: copied to the heap, then freed.
    iPtr->stringResult = AllocText("by proc");
    iPtr->stringResultFree = FreeByProc;
    freedByProc = 0;
    Rux_DStringGetResult(interp, &ds);
    EXPECT_STREQ(ds.string, "by proc");
    // Seven characters would fit inline, yet this path uses a heap block of length + 1.
    EXPECT_NE(ds.string, ds.staticSpace);
    EXPECT_EQ(ds.spaceAvl, 8);
    EXPECT_EQ(freedByProc, 1);

    // Static: copied inline when short, else to a block of length + 1.
    static char shortText[] = "static";
    iPtr->stringResult = shortText;
    iPtr->stringResultFree = RUX_STATIC;
    Rux_DStringGetResult(interp, &ds);
    EXPECT_EQ(ds.string, ds.staticSpace);
    EXPECT_EQ(Text(ds), "static");

    static std::string longText(200, 's');
    iPtr->stringResult = longText.data();
    Rux_DStringGetResult(interp, &ds);
    EXPECT_NE(ds.string, ds.staticSpace);
    // 200 characters and a terminator are one byte too many for the inline buffer.
    EXPECT_EQ(ds.spaceAvl, 201);
    EXPECT_EQ(Text(ds), longText);
    EXPECT_EQ(iPtr->stringResult, iPtr->resultSpace);
    // One free is enough, since every GetResult above releases what ds held before.
    Rux_DStringFree(&ds);
}

} // namespace
