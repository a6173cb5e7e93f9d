// execlist.cpp - the list, string and loop instructions run on hand-written
// bytecode: their results and messages, the forms of the values they give,
// cutting an unshared list in place, the fused jumps and pops, and compiled
// foreach steps over the slots of a procedure-like frame.
#include "codebuilder.h"
#include "interp/interpInt.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;

// The command procedures get no client data, so they reach the running test through these
// pointers. SetUp aims calls and madeElements at the fixture's vectors and TearDown sets them back
// to null, so rec and mklist can run only between the two.
std::vector<std::string> *calls = nullptr;
// Borrowed: no reference is taken here. The pointer is meant for comparing addresses with a result
// while the interpreter still holds that result.
Rux_Obj *madeList = nullptr;
std::vector<Rux_Obj *> *madeElements = nullptr;

// rec word ...: records its words.
int RecCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The words are joined with bars, so an empty word stays visible: x = "3" and y = "" are
    // recorded as "3|", which differs from the single word "3".
    std::string out;
    for (int i = 1; i < objc; i++) {
        out += (i > 1 ? "|" : "") + Text(objv[i]);
    }
    calls->push_back(out);
    Rux_ResetResult(interp);
    return RUX_OK;
}

// mklist: a fresh list of the test's elements, noted in madeList.
int MkListCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // The list shares the test's element values and adds its own reference to each. An element
    // made by Element therefore counts 2 while one such list holds it and 1 after the list lets it
    // go, which is what the refCount checks rely on.
    madeList = Rux_NewListObj(static_cast<int>(madeElements->size()), madeElements->data());
    // The result holds the one reference to the new list. Bytecode that calls mklist and does not
    // duplicate the value thus works on an unshared list.
    Rux_SetObjResult(interp, madeList);
    return RUX_OK;
}

// bytes text: a pure byte array of the text's bytes.
int BytesCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    int length;
    // The length counts bytes, not characters, so a two-byte UTF-8 character becomes two elements
    // of the array. The argument count is not checked: bytecode calling this must pass one word.
    const char *text = Rux_GetStringFromObj(objv[1], &length);
    Rux_SetObjResult(interp,
                     Rux_NewByteArrayObj(reinterpret_cast<const unsigned char *>(text), length));
    return RUX_OK;
}

// The immediate encoding of "end-k".
constexpr int End(int k) { return -2 - k; }

// Fixture for running single instructions. It owns the interpreter and one reference to each value
// made by Element, and it lends its vectors to the commands through the pointers above.
class ListLoop : public ::testing::Test {
protected:
    void SetUp() override {
        calls = &recorded;
        madeElements = &elements;
        interp = Rux_CreateInterp();
        // A second view of the same interpreter, needed to reach the execution stack. It is not
        // owned separately and dies with interp.
        iPtr = reinterpret_cast<Interp *>(interp);
        Rux_CreateObjCommand(interp, "rec", RecCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "mklist", MkListCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "bytes", BytesCmd, nullptr, nullptr);
    }
    void TearDown() override {
        // Deleting the interpreter first releases its result and a list still held there. The loop
        // then gives back the reference that Element took for each value.
        Rux_DeleteInterp(interp);
        for (Rux_Obj *objPtr : elements) {
            Rux_DecrRefCount(objPtr);
        }
        // Cleared so that the pointers do not outlast the vectors, which are members of a fixture
        // that is about to be destroyed.
        calls = nullptr;
        madeElements = nullptr;
        madeList = nullptr;
    }

    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    // The code is taken from the return options of a failed evaluation, so it is meaningful just
    // after a run that gave RUX_ERROR and before the result is reset.
    std::string ErrorCode() {
        return testsupport::ReturnOption(interp, RUX_ERROR, "-errorcode");
    }

    // Pushes the words, emits the instruction and runs the code.
    int RunOn(const std::vector<std::string> &words, const std::function<void(CodeBuilder &)> &emit) {
        CodeBuilder code(interp, "");
        // Words are pushed in order, so the last one ends on top of the stack. For INST_LSET_LIST,
        // {"1", "X", "a b c"} puts the index deepest and the list on top.
        for (const std::string &word : words) {
            code.Push(word);
        }
        emit(code);
        // The segment and its top are noted before the run and compared afterwards. A run must
        // leave the stack balanced on failure as well as on success, and a mismatch here means
        // operands were left behind or popped twice.
        ExecStack *segment = iPtr->execEnv->currentSegment;
        Rux_Obj **top = segment->top;
        int result = code.Run();
        EXPECT_EQ(iPtr->execEnv->currentSegment, segment);
        EXPECT_EQ(iPtr->execEnv->currentSegment->top, top);
        return result;
    }

    // Takes a reference for the fixture, so the value outlives the lists it is put in and its
    // count is exactly 1 before mklist runs. TearDown gives the reference back.
    Rux_Obj *Element(const char *text) {
        Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
        Rux_IncrRefCount(objPtr);
        elements.push_back(objPtr);
        return objPtr;
    }

    Rux_Interp *interp = nullptr;
    Interp *iPtr = nullptr;
    std::vector<std::string> recorded;
    std::vector<Rux_Obj *> elements;
};

// One instruction run. A null error means success and result is compared; otherwise the run must
// fail and error and errorCode are compared, with result left null.
struct Case {
    std::vector<std::string> words;
    int opcode;
    std::vector<int> operands;
    const char *result;
    const char *error; // the message when the instruction fails
    const char *errorCode;
};

// The number of operands picks the encoding. With one operand the instruction table decides its
// width: a length of 2 is the opcode byte plus a one-byte operand, as for INST_STRMATCH, and other
// lengths get a four-byte operand, as for INST_LSET_FLAT.
void Emit(CodeBuilder &code, int opcode, const std::vector<int> &operands) {
    switch (operands.size()) {
    case 0:
        code.Op(opcode);
        break;
    case 1:
        if (ruxInstructionTable[opcode].length == 2) {
            code.Op1(opcode, operands[0]);
        } else {
            code.Op4(opcode, operands[0]);
        }
        break;
    // Written for exactly two operands, the first and last index of the range instructions.
    // Further entries in the vector would not be emitted.
    default:
        code.Op44(opcode, operands[0], operands[1]);
        break;
    }
}

// List and string instructions must give the same text for the word foo, so one constant serves
// both groups of cases.
constexpr const char *kBadIndex =
    "bad index \"foo\": must be integer?[+-]integer? or end?[+-]integer?";

// Words run from the bottom of the stack to its top. On "a b c d", {1, End(1)} means indices 1 to
// 2 and gives "b c"; {End(9), End(3)} starts at 3-9 = -6, is cut to 0, and gives "a". Lset accepts
// an index equal to the length and appends, while 5 on three elements fails. The operand of
// INST_LINDEX_MULTI and INST_LSET_FLAT counts all words taken, including the list. An index after
// one that is out of range is still checked, so "5", "foo" fails.
const Case kCases[] = {
    {{"a b c"}, INST_LIST_LENGTH, {}, "3", nullptr, nullptr},
    {{""}, INST_LIST_LENGTH, {}, "0", nullptr, nullptr},
    {{"a {b"}, INST_LIST_LENGTH, {}, nullptr, "unmatched open brace in list",
     "RUX VALUE LIST BRACE"},

    {{"a b c", "1"}, INST_LIST_INDEX, {}, "b", nullptr, nullptr},
    {{"a b c", "end"}, INST_LIST_INDEX, {}, "c", nullptr, nullptr},
    {{"a b c", "3"}, INST_LIST_INDEX, {}, "", nullptr, nullptr},
    {{"a b c", "-1"}, INST_LIST_INDEX, {}, "", nullptr, nullptr},
    {{"{a b} c", "0 1"}, INST_LIST_INDEX, {}, "b", nullptr, nullptr},
    {{"{a b} c", ""}, INST_LIST_INDEX, {}, "{a b} c", nullptr, nullptr},
    {{"a b c", "foo"}, INST_LIST_INDEX, {}, nullptr, kBadIndex, "RUX VALUE INDEX"},
    {{"a {b", "0"}, INST_LIST_INDEX, {}, nullptr, "unmatched open brace in list",
     "RUX VALUE LIST BRACE"},

    {{"a b c"}, INST_LIST_INDEX_IMM, {End(1)}, "b", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {End(0)}, "c", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {End(2)}, "a", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {End(3)}, "", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {0}, "a", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {2}, "c", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {3}, "", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {5}, "", nullptr, nullptr},
    {{"a b c"}, INST_LIST_INDEX_IMM, {-1}, "", nullptr, nullptr},
    {{"a {b"}, INST_LIST_INDEX_IMM, {0}, nullptr, "unmatched open brace in list",
     "RUX VALUE LIST BRACE"},

    {{"{a {b c}} d", "0", "1"}, INST_LINDEX_MULTI, {3}, "b c", nullptr, nullptr},
    {{"{a {b c}} d", "0", "1", "1"}, INST_LINDEX_MULTI, {4}, "c", nullptr, nullptr},
    {{"{a {b c}} d", "5", "1"}, INST_LINDEX_MULTI, {3}, "", nullptr, nullptr},
    {{"{a {b c}} d", "5", "foo"}, INST_LINDEX_MULTI, {3}, nullptr, kBadIndex, "RUX VALUE INDEX"},
    {{"a  b"}, INST_LINDEX_MULTI, {1}, "a  b", nullptr, nullptr},

    {{"a b c d"}, INST_LIST_RANGE_IMM, {1, End(1)}, "b c", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {0, End(0)}, "a b c d", nullptr, nullptr},
    {{"a  b   c"}, INST_LIST_RANGE_IMM, {0, End(0)}, "a b c", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {2, 1}, "", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {3, 3}, "d", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {4, 9}, "", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {0, 9}, "a b c d", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {End(9), End(3)}, "a", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {End(9), End(4)}, "", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {-1, 1}, "a b", nullptr, nullptr},
    {{"a b c d"}, INST_LIST_RANGE_IMM, {1, -1}, "", nullptr, nullptr},
    {{""}, INST_LIST_RANGE_IMM, {0, End(0)}, "", nullptr, nullptr},
    {{"a {b"}, INST_LIST_RANGE_IMM, {0, 1}, nullptr, "unmatched open brace in list",
     "RUX VALUE LIST BRACE"},

    {{"1", "X", "a b c"}, INST_LSET_LIST, {}, "a X c", nullptr, nullptr},
    {{"end", "X", "a b c"}, INST_LSET_LIST, {}, "a b X", nullptr, nullptr},
    {{"3", "X", "a b c"}, INST_LSET_LIST, {}, "a b c X", nullptr, nullptr},
    {{"1 0", "X", "a {b c} d"}, INST_LSET_LIST, {}, "a {X c} d", nullptr, nullptr},
    {{"", "X", "a b c"}, INST_LSET_LIST, {}, "X", nullptr, nullptr},
    {{"5", "X", "a b c"}, INST_LSET_LIST, {}, nullptr, "list index out of range",
     "RUX OPERATION LSET BADINDEX"},
    {{"0", "X", "a {b"}, INST_LSET_LIST, {}, nullptr, "unmatched open brace in list",
     "RUX VALUE LIST BRACE"},
    {{"1", "0", "X", "a {b c} d"}, INST_LSET_FLAT, {4}, "a {X c} d", nullptr, nullptr},
    {{"X", "a b"}, INST_LSET_FLAT, {2}, "X", nullptr, nullptr},
    {{"foo", "X", "a b"}, INST_LSET_FLAT, {3}, nullptr, kBadIndex, "RUX VALUE INDEX"},

    {{"h\xc3\xa9llo"}, INST_STRLEN, {}, "5", nullptr, nullptr},
    {{""}, INST_STRLEN, {}, "0", nullptr, nullptr},

    {{"abc", "1"}, INST_STRINDEX, {}, "b", nullptr, nullptr},
    {{"abc", "end"}, INST_STRINDEX, {}, "c", nullptr, nullptr},
    {{"abc", "3"}, INST_STRINDEX, {}, "", nullptr, nullptr},
    {{"abc", "-1"}, INST_STRINDEX, {}, "", nullptr, nullptr},
    {{"h\xc3\xa9llo", "1"}, INST_STRINDEX, {}, "\xc3\xa9", nullptr, nullptr},
    {{"h\xc3\xa9llo", "2"}, INST_STRINDEX, {}, "l", nullptr, nullptr},
    {{"abc", "foo"}, INST_STRINDEX, {}, nullptr, kBadIndex, "RUX VALUE INDEX"},

    {{"a*", "abc"}, INST_STRMATCH, {0}, "1", nullptr, nullptr},
    {{"A*", "abc"}, INST_STRMATCH, {0}, "0", nullptr, nullptr},
    {{"A*", "abc"}, INST_STRMATCH, {1}, "1", nullptr, nullptr},
    {{"a?c", "abc"}, INST_STRMATCH, {0}, "1", nullptr, nullptr},
    {{"a?c", "abbc"}, INST_STRMATCH, {0}, "0", nullptr, nullptr},

    {{"abc", "X", "abc"}, INST_STRMAP, {}, "X", nullptr, nullptr},
    {{"b", "XY", "abcb"}, INST_STRMAP, {}, "aXYcXY", nullptr, nullptr},
    {{"aa", "b", "aaa"}, INST_STRMAP, {}, "ba", nullptr, nullptr},
    {{"", "X", "abc"}, INST_STRMAP, {}, "abc", nullptr, nullptr},
    {{"abcd", "X", "abc"}, INST_STRMAP, {}, "abc", nullptr, nullptr},
    {{"abd", "X", "abc"}, INST_STRMAP, {}, "abc", nullptr, nullptr},
    {{"q", "X", "abc"}, INST_STRMAP, {}, "abc", nullptr, nullptr},
    {{"b", "", "abcb"}, INST_STRMAP, {}, "ac", nullptr, nullptr},
    {{"\xc3\xa9", "e", "\xc3\xa9t\xc3\xa9"}, INST_STRMAP, {}, "ete", nullptr, nullptr},
    {{"x", "y", ""}, INST_STRMAP, {}, "", nullptr, nullptr},

    {{"", "abc"}, INST_STRFIND, {}, "-1", nullptr, nullptr},
    {{"b", "abcb"}, INST_STRFIND, {}, "1", nullptr, nullptr},
    {{"cb", "abcb"}, INST_STRFIND, {}, "2", nullptr, nullptr},
    {{"abcd", "abc"}, INST_STRFIND, {}, "-1", nullptr, nullptr},
    {{"abc", "abc"}, INST_STRFIND, {}, "0", nullptr, nullptr},
    {{"l", "h\xc3\xa9llo"}, INST_STRFIND, {}, "2", nullptr, nullptr},
    {{"b", "abcb"}, INST_STRRFIND, {}, "3", nullptr, nullptr},
    {{"ab", "abcb"}, INST_STRRFIND, {}, "0", nullptr, nullptr},
    {{"", "abc"}, INST_STRRFIND, {}, "-1", nullptr, nullptr},
    {{"q", "abc"}, INST_STRRFIND, {}, "-1", nullptr, nullptr},

    {{"abcdef"}, INST_STRRANGE_IMM, {1, End(1)}, "bcde", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {End(0), End(0)}, "f", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {3, 1}, "", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {0, 100}, "abcdef", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {6, 9}, "", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {End(9), 1}, "ab", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {0, End(6)}, "", nullptr, nullptr},
    {{"abcdef"}, INST_STRRANGE_IMM, {-1, 1}, "ab", nullptr, nullptr},
    {{"h\xc3\xa9llo"}, INST_STRRANGE_IMM, {1, 2}, "\xc3\xa9l", nullptr, nullptr},

    {{"abcdef", "1", "end-1"}, INST_STRRANGE, {}, "bcde", nullptr, nullptr},
    {{"abcdef", "-5", "2"}, INST_STRRANGE, {}, "abc", nullptr, nullptr},
    {{"abcdef", "4", "2"}, INST_STRRANGE, {}, "", nullptr, nullptr},
    {{"abcdef", "3", "99"}, INST_STRRANGE, {}, "def", nullptr, nullptr},
    {{"abcdef", "end", "end"}, INST_STRRANGE, {}, "f", nullptr, nullptr},
    {{"abcdef", "foo", "1"}, INST_STRRANGE, {}, nullptr, kBadIndex, "RUX VALUE INDEX"},
    {{"abcdef", "1", "foo"}, INST_STRRANGE, {}, nullptr, kBadIndex, "RUX VALUE INDEX"},
};

TEST_F(ListLoop, InstructionsGiveTheCommandsResultsAndMessages) {
    for (const Case &c : kCases) {
        std::string label = ruxInstructionTable[c.opcode].name;
        for (const std::string &word : c.words) {
            // Brackets keep empty words visible in the label: a case with an empty list shows "<>"
            // and not just the instruction's name.
            label += " <" + word + ">";
        }
        for (int operand : c.operands) {
            label += " " + std::to_string(operand);
        }
        // The label is attached to failures in the rest of this pass, including the stack checks
        // inside RunOn, which know nothing of the case.
        SCOPED_TRACE(label);
        int code = RunOn(c.words, [&](CodeBuilder &b) { Emit(b, c.opcode, c.operands); });
        if (c.error != nullptr) {
            // A wrong return code ends the test at once, because the message and error code
            // compared next would then describe something else. The later checks use EXPECT so
            // that both are reported.
            ASSERT_EQ(code, RUX_ERROR);
            EXPECT_EQ(Result(), c.error);
            EXPECT_EQ(ErrorCode(), c.errorCode);
        } else {
            ASSERT_EQ(code, RUX_OK) << Result();
            EXPECT_EQ(Result(), c.result);
        }
    }
}

// ------------------------------------------------------- forms of values

TEST_F(ListLoop, IndexingAPureByteArrayGivesAByteArrayOfOneByte) {
    // The second text tells bytes from characters. Read as a string it has two characters and
    // index 1 is "z"; read as bytes it has three, and index 1 is the second half of the first
    // character.
    for (const char *text : {"abc", "\xc3\xa9z"}) {
        SCOPED_TRACE(text);
        CodeBuilder code(interp, "");
        code.Call({"bytes", text});
        code.Push("1");
        code.Op(INST_STRINDEX);
        ASSERT_EQ(code.Run(), RUX_OK);
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        // The form matters as well as the content: a one-character string with the same value
        // would not satisfy this.
        EXPECT_TRUE(RuxIsPureByteArray(resultPtr));
        int length;
        const unsigned char *bytes = Rux_GetByteArrayFromObj(resultPtr, &length);
        ASSERT_EQ(length, 1);
        EXPECT_EQ(bytes[0], static_cast<unsigned char>(text[1]));
    }
}

TEST_F(ListLoop, RangesOfPureByteArraysAndMatchesOnThemStayBytes) {
    CodeBuilder code(interp, "");
    code.Call({"bytes", "abcdef"});
    // Immediate indices 1 and 2 of "abcdef" select the bytes "bc".
    code.Op44(INST_STRRANGE_IMM, 1, 2);
    ASSERT_EQ(code.Run(), RUX_OK);
    // The form is tested before Result() asks for the text, since creating a string form may
    // change what this test looks at.
    EXPECT_TRUE(RuxIsPureByteArray(Rux_GetObjResult(interp)));
    EXPECT_EQ(Result(), "bc");

    CodeBuilder match(interp, "");
    // The pattern is an ordinary string and just the subject is a byte array, so the match has to
    // cope with two different forms. Operand 0 asks for a case-sensitive match.
    match.Push("a*f");
    match.Call({"bytes", "abcdef"});
    match.Op1(INST_STRMATCH, 0);
    ASSERT_EQ(match.Run(), RUX_OK);
    EXPECT_EQ(Result(), "1");
}

TEST_F(ListLoop, MappingAStringOntoItselfGivesTheReplacementValue) {
    // The Value holders keep a reference to both objects through the run, so the address compared
    // at the end still belongs to a live value.
    testsupport::Value same(Rux_NewStringObj("abc", -1));
    testsupport::Value to(Rux_NewStringObj("X", -1));
    CodeBuilder code(interp, "");
    // The order is key, replacement, subject. Key and subject are the very same object here, not
    // just equal texts.
    code.PushValue(same);
    code.PushValue(to);
    code.PushValue(same);
    code.Op(INST_STRMAP);
    ASSERT_EQ(code.Run(), RUX_OK);
    // Addresses are compared: the replacement itself must come back, not a copy of it.
    EXPECT_EQ(Rux_GetObjResult(interp), to.get());
}

// ------------------------------------------------------ lists in place

TEST_F(ListLoop, ARangeFromTheHeadOfAnUnsharedListCutsItInPlace) {
    Rux_Obj *a = Element("a");
    Rux_Obj *b = Element("b");
    Rux_Obj *c = Element("c");
    CodeBuilder code(interp, "");
    code.Call({"mklist"});
    // With three elements End(1) is index 1, so the range keeps a and b and drops c. It starts at
    // 0, which is what allows the list to be shortened without moving elements.
    code.Op44(INST_LIST_RANGE_IMM, 0, End(1));
    ASSERT_EQ(code.Run(), RUX_OK);
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    // The same address as the list mklist made shows that it was cut where it stood and no new
    // list was built.
    EXPECT_EQ(resultPtr, madeList);
    EXPECT_EQ(Result(), "a b");
    // The list still holds the elements it kept; the dropped one is let go.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(b->refCount, 2);
    // The one reference left is the fixture's own, from Element.
    EXPECT_EQ(c->refCount, 1);
}

TEST_F(ListLoop, ARangeOfASharedListLeavesItAlone) {
    Element("a");
    Element("b");
    Rux_Obj *c = Element("c");
    const struct {
        int first, last;
        const char *result;
    } ranges[] = {{0, End(1), "a b"}, {1, End(0), "b c"}, {0, End(0), "a b c"}};
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.result);
        CodeBuilder code(interp, "");
        code.Call({"mklist"});
        // The duplicate is a second reference to the list, so the range must build a new value
        // instead of cutting this one.
        code.Op(INST_DUP);
        code.Op44(INST_LIST_RANGE_IMM, r.first, r.last);
        // Packs the untouched original and the range into one result, so a single comparison shows
        // both.
        code.Op4(INST_LIST, 2);
        ASSERT_EQ(code.Run(), RUX_OK);
        EXPECT_EQ(Result(), std::string("{a b c} {") + r.result + "}");
        // The fixture and the original list make 2. A range that reaches the end adds a third
        // reference: {0, End(1)} expects 2, {1, End(0)} and {0, End(0)} expect 3. Even the range
        // over the whole list is thus a list of its own. Lists from earlier passes must be gone by
        // now, or the count would be higher.
        EXPECT_EQ(c->refCount, 2 + (r.last == End(0)));
    }
}

TEST_F(ListLoop, ARangeWhoseResultIsDroppedOnlyChecksTheList) {
    for (const char *list : {"a b c", "a {b"}) {
        SCOPED_TRACE(list);
        int code = RunOn({list}, [](CodeBuilder &b) {
            // The pop directly after the range means nobody reads its value. The list must still
            // be parsed, so "a {b" fails as it would if the range were used. Pushing "checked"
            // afterwards shows that the stack is right when the two are run together.
            b.Op44(INST_LIST_RANGE_IMM, 0, End(1));
            b.Op(INST_POP);
            b.Push("checked");
        });
        if (std::string(list) == "a b c") {
            ASSERT_EQ(code, RUX_OK);
            EXPECT_EQ(Result(), "checked");
        } else {
            ASSERT_EQ(code, RUX_ERROR);
            EXPECT_EQ(Result(), "unmatched open brace in list");
        }
    }
}

TEST_F(ListLoop, LsetChangesAnUnsharedListInPlaceAndCopiesASharedOne) {
    Element("a");
    Element("b");
    CodeBuilder alone(interp, "");
    alone.Push("0");
    alone.Push("X");
    // The stack slot holds the only reference to the list here, so lset may write into it and
    // return the same object.
    alone.Call({"mklist"});
    alone.Op(INST_LSET_LIST);
    ASSERT_EQ(alone.Run(), RUX_OK);
    EXPECT_EQ(Rux_GetObjResult(interp), madeList);
    EXPECT_EQ(Result(), "X b");

    // Below the old list, a second reference stands for the variable the
    // list was loaded from: the variable's value is changed in place.  A
    // third makes it shared, and the list is copied.
    const struct {
        // The number of references left on the stack below the operands. With the one that
        // INST_OVER adds, 1 means two references in total and 2 means three.
        int holders;
        const char *result;
    } cases[] = {{1, "{a Y} {a Y}"}, {2, "{a b} {a b} {a Y}"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holders);
        CodeBuilder shared(interp, "");
        shared.Call({"mklist"});
        for (int i = 1; i < c.holders; i++) {
            shared.Op(INST_DUP);
        }
        shared.Push("1");
        shared.Push("Y");
        // Reaches past "Y" and "1" to the list below them and pushes another reference to it, as
        // loading a variable would.
        shared.Op4(INST_OVER, 2);
        shared.Op(INST_LSET_LIST);
        // Collects the holders and lset's result. With one holder both elements read "a Y",
        // because they are the same changed list; with two, the holders still read "a b" and the
        // result alone has the new element.
        shared.Op4(INST_LIST, c.holders + 1);
        ASSERT_EQ(shared.Run(), RUX_OK);
        EXPECT_EQ(Result(), c.result);
    }
}

TEST_F(ListLoop, LsetOfAListIntoItselfCopiesIt) {
    Element("a");
    Element("b");
    CodeBuilder code(interp, "");
    code.Push("0");
    code.Call({"mklist"});
    // The value to store and the list to change are one object with two references. The count
    // alone would permit a change in place, as with one holder in the test above, but the list
    // would then contain itself. A copy gives "{a b} b".
    code.Op(INST_DUP);
    code.Op(INST_LSET_LIST);
    ASSERT_EQ(code.Run(), RUX_OK);
    EXPECT_EQ(Result(), "{a b} b");
}

// ------------------------------------------------------------ fused jumps

TEST_F(ListLoop, AStringMatchTakesTheJumpAfterItDirectly) {
    // The results name the two branches and not the outcome of the match. After INST_JUMP_FALSE1 a
    // match falls through to "matched"; after INST_JUMP_TRUE4 a match jumps away and gives
    // "missed".
    const struct {
        int jump;
        const char *pattern;
        const char *result;
    } cases[] = {
        {INST_JUMP_FALSE1, "a*", "matched"}, {INST_JUMP_FALSE1, "b*", "missed"},
        {INST_JUMP_TRUE4, "a*", "missed"},   {INST_JUMP_TRUE4, "b*", "matched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(ruxInstructionTable[c.jump].name) + " " + c.pattern);
        int code = RunOn({c.pattern, "abc"}, [&](CodeBuilder &b) {
            b.Op1(INST_STRMATCH, 0);
            // The jump must follow the match with nothing between them, since the pair is what is
            // tested. Its target is filled in by Land once the other branch's position is known.
            int toOther = b.Jump(c.jump);
            b.Push("matched");
            int toEnd = b.Jump(INST_JUMP1);
            b.Land(toOther);
            b.Push("missed");
            b.Land(toEnd);
        });
        ASSERT_EQ(code, RUX_OK);
        EXPECT_EQ(Result(), c.result);
    }
}

// ------------------------------------------------------------------ loops

// A procedure-like frame of compiled locals: the value lists in slots 0 and
// 1, the loop counter in slot 2, the loop variables x, y and z in slots 3
// to 5.
class Foreach : public ListLoop {
protected:
    static constexpr int kSlots = 6;

    void SetUp() override {
        ListLoop::SetUp();
        // The names belong to the slots in this order and are not mere labels: upvar finds slot 3
        // through the name "x", and the error messages expected below quote them.
        frame = new testsupport::LocalsFrame(interp, {"list", "list2", "counter", "x", "y", "z"});
        // These three point into the frame, which owns what they refer to. They are valid until
        // TearDown deletes it.
        cache = frame->cache;
        locals = frame->locals;
        framePtr = frame->framePtr;
    }
    void TearDown() override {
        // The frame was made in the interpreter, so it is taken down before the base class deletes
        // that.
        delete frame;
        ListLoop::TearDown();
    }

    void SetSlot(int slot, Rux_Obj *objPtr) {
        // The new value is held before the old one is released, so storing the value a slot
        // already has cannot free it. The slot is written directly, so no trace runs and no link
        // is followed.
        Rux_IncrRefCount(objPtr);
        if (locals[slot].value.objPtr != nullptr) {
            Rux_DecrRefCount(locals[slot].value.objPtr);
        }
        locals[slot].value.objPtr = objPtr;
    }

    // The aux record of a loop over the lists from slot 0 on.
    static ForeachInfo *NewInfo(const std::vector<std::vector<int>> &lists) {
        const int count = static_cast<int>(lists.size());
        // Both records end in an array sized at run time, so the size is the offset of that array
        // plus its entries, not sizeof the struct.
        auto *infoPtr = reinterpret_cast<ForeachInfo *>(Rux_Alloc(static_cast<unsigned>(
            offsetof(ForeachInfo, listVars) + static_cast<size_t>(count) * sizeof(ForeachVarList *))));
        infoPtr->listCount = count;
        // List k is read from slot k and the counter lives in slot 2, so this layout has room for
        // at most two lists.
        infoPtr->firstDataTemp = 0;
        infoPtr->loopCounterTemp = 2;
        for (int k = 0; k < count; k++) {
            const std::vector<int> &slots = lists[static_cast<size_t>(k)];
            auto *listPtr = reinterpret_cast<ForeachVarList *>(Rux_Alloc(static_cast<unsigned>(
                offsetof(ForeachVarList, varSlots) + slots.size() * sizeof(int))));
            listPtr->varCount = static_cast<int>(slots.size());
            for (size_t j = 0; j < slots.size(); j++) {
                listPtr->varSlots[j] = slots[j];
            }
            infoPtr->listVars[k] = listPtr;
        }
        return infoPtr;
    }

    // foreach_start4, then the step with its jump out, a body that records
    // the variables of the slots given and runs the extra commands, and a
    // jump back to the step.
    int RunLoop(const std::vector<std::vector<int>> &lists, const std::vector<int> &recordSlots,
                const std::vector<std::vector<std::string>> &body = {},
                const AuxDataType *typePtr = &ruxForeachInfoType) {
        CodeBuilder code(interp, "");
        // Both loop instructions get the same index, because they must agree on the slots of the
        // lists and the counter.
        int aux = RuxCreateAuxData(NewInfo(lists), typePtr, &code.env);
        code.Op4(INST_FOREACH_START4, aux);
        // The backward jump lands here, after foreach_start4. Going back to the start instruction
        // instead would begin the iteration again.
        int step = code.Here();
        code.Op4(INST_FOREACH_STEP4, aux);
        // The step leaves a truth value that this jump consumes: false means no list has values
        // left.
        int out = code.Jump(INST_JUMP_FALSE4);
        code.Push("rec");
        for (int slot : recordSlots) {
            code.Op1(INST_LOAD_SCALAR1, slot);
        }
        // The count includes the command name, hence the one added to the number of variables.
        code.Invoke(static_cast<int>(recordSlots.size()) + 1);
        // Drops the command's result so that the stack has the same depth on each pass.
        code.Op(INST_POP);
        for (const auto &words : body) {
            for (const std::string &word : words) {
                code.Push(word);
            }
            code.Invoke(static_cast<int>(words.size()));
            code.Op(INST_POP);
        }
        int back = code.Jump(INST_JUMP4);
        code.LandAt(back, step);
        code.Land(out);
        code.Push("end");
        ExecStack *segment = iPtr->execEnv->currentSegment;
        // Compared after the run in the failing cases too, where the loop is left from within a
        // step.
        Rux_Obj **top = segment->top;
        int result = code.Run();
        EXPECT_EQ(iPtr->execEnv->currentSegment->top, top);
        return result;
    }

    testsupport::LocalsFrame *frame = nullptr;
    LocalCache *cache = nullptr;
    Rux_Var *locals = nullptr;
    CallFrame *framePtr = nullptr;
};

// Two variables take 1 and 2, then 3 and an empty value. The third step finds nothing left and
// leaves the counter at 2, the number of iterations run.
TEST_F(Foreach, TwoVariablesOverThreeElementsRunTwiceTheSecondWithAnEmptyValue) {
    SetSlot(0, Rux_NewStringObj("1 2 3", -1));
    ASSERT_EQ(RunLoop({{3, 4}}, {3, 4}), RUX_OK) << Result();
    EXPECT_EQ(Result(), "end");
    EXPECT_EQ(recorded, (std::vector<std::string>{"1|2", "3|"}));
    EXPECT_EQ(Text(locals[2].value.objPtr), "2");
}

TEST_F(Foreach, AnEmptyListRunsNoIteration) {
    SetSlot(0, Rux_NewObj());
    ASSERT_EQ(RunLoop({{3}}, {3}), RUX_OK);
    EXPECT_TRUE(recorded.empty());
    // The step that ends the loop assigns nothing, so the variable's slot stays unset.
    EXPECT_EQ(locals[3].value.objPtr, nullptr);
}

TEST_F(Foreach, TheLoopGoesOnWhileAnyListHasValuesLeft) {
    SetSlot(0, Rux_NewStringObj("a b", -1));
    SetSlot(1, Rux_NewStringObj("1 2 3 4", -1));
    ASSERT_EQ(RunLoop({{3}, {5}}, {3, 5}), RUX_OK) << Result();
    // The longer list decides: four values against two give four iterations, and x is empty in the
    // last two.
    EXPECT_EQ(recorded, (std::vector<std::string>{"a|1", "b|2", "|3", "|4"}));
}

TEST_F(Foreach, ABadListFailsTheStep) {
    SetSlot(0, Rux_NewStringObj("a {b", -1));
    ASSERT_EQ(RunLoop({{3}}, {3}), RUX_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
    EXPECT_TRUE(recorded.empty());
}

TEST_F(Foreach, ChangingTheListVariableInTheBodyDoesNotDisturbTheIteration) {
    Rux_Obj *listPtr = Rux_NewStringObj("1 2 3 4", -1);
    Rux_SetVar2Ex(interp, "::l", nullptr, listPtr, 0);
    // The global and the slot share one object, so set and lappend on the global must leave the
    // slot's value as it was.
    SetSlot(0, listPtr);
    ASSERT_EQ(RunLoop({{3}}, {3}, {{"set", "::l", "changed"}, {"lappend", "::l", "more"}}),
              RUX_OK)
        << Result();
    EXPECT_EQ(recorded, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(Foreach, ATraceOnALoopVariableThatRewritesTheListSeesTheCopy) {
    // x stands for the global gx, whose write trace changes the form of the
    // value the loop reads and replaces the variable that held it.
    Rux_Obj *listPtr = Rux_NewStringObj("1 2 3", -1);
    Rux_SetVar2Ex(interp, "::l", nullptr, listPtr, 0);
    SetSlot(0, listPtr);
    // Makes slot x a link to the global gx, so the loop's assignment passes through the link and
    // sets off the trace on gx.
    ASSERT_EQ(Rux_Eval(interp, "upvar #0 gx x"), RUX_OK) << Result();
    ASSERT_EQ(Rux_Eval(interp, "trace add variable ::gx write {apply {args {"
                               "string length $::l; set ::l {}; lappend ::seen $::gx}}}"),
              RUX_OK)
        << Result();
    ASSERT_EQ(RunLoop({{3, 4}}, {3, 4}), RUX_OK) << Result();
    // The trace runs after x is assigned and before y is. Reading 2 for y therefore shows that the
    // step did not depend on the list's form staying as it was.
    EXPECT_EQ(recorded, (std::vector<std::string>{"1|2", "3|"}));
    EXPECT_EQ(std::string(Rux_GetVar2(interp, "::seen", nullptr, 0)), "1 3");
}

TEST_F(Foreach, AFailingTraceOnALoopVariableFailsTheStep) {
    SetSlot(0, Rux_NewStringObj("1 2", -1));
    ASSERT_EQ(Rux_Eval(interp, "upvar #0 gx x"), RUX_OK) << Result();
    ASSERT_EQ(Rux_Eval(interp, "trace add variable ::gx write {apply {args {error nope}}}"),
              RUX_OK);
    ASSERT_EQ(RunLoop({{3}}, {3}), RUX_ERROR);
    // The message uses the name of the loop variable, x, and not that of the global it is linked
    // to.
    EXPECT_EQ(Result(), "can't set \"x\": nope");
    EXPECT_TRUE(recorded.empty());
}

// The error information names the loop's command and the variable, as the
// commands themselves do.
TEST_F(Foreach, AFailedAssignmentNamesTheCommandAndTheVariable) {
    struct Case {
        const AuxDataType *type;
        const char *note;
    } cases[] = {{&ruxForeachInfoType, "\n    (setting foreach loop variable \"y\")"},
                 {&ruxLmapInfoType, "\n    (setting lmap loop variable \"y\")"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        Rux_ResetResult(interp);
        SetSlot(0, Rux_NewStringObj("1 2", -1));
        ASSERT_EQ(Rux_Eval(interp, "upvar #0 gy y; trace add variable ::gy write {apply {args {error nope}}}"),
                  RUX_OK)
            << Result();
        ASSERT_EQ(RunLoop({{3, 4}}, {3, 4}, {}, c.type), RUX_ERROR);
        EXPECT_EQ(Result(), "can't set \"y\": nope");
        Rux_Obj *infoPtr = Rux_GetVar2Ex(interp, "::errorInfo", nullptr, RUX_GLOBAL_ONLY);
        ASSERT_NE(infoPtr, nullptr);
        // Searched for and not compared whole, because the error information has the message
        // before this note.
        EXPECT_NE(std::string(Rux_GetString(infoPtr)).find(c.note), std::string::npos)
            << Rux_GetString(infoPtr);
        // The variables are assigned in order, and x keeps its 1 although the step then fails on
        // y.
        EXPECT_EQ(Text(locals[3].value.objPtr), "1");
        EXPECT_TRUE(recorded.empty());
        // Removes the variable together with its trace, so the next pass starts with a single new
        // trace.
        ASSERT_EQ(Rux_Eval(interp, "unset ::gy"), RUX_OK) << Result();
    }
}

// The list is read where it is: the loop variables get the list's own
// element values, and the list is held no longer than the step.
TEST_F(Foreach, TheElementsAreTheListsOwn) {
    Rux_Obj *listPtr = Rux_NewStringObj("a b", -1);
    SetSlot(0, listPtr);
    int count;
    Rux_Obj **elems;
    // Turns the string into a list before the loop, so that the address of the second element is
    // known. The slot keeps the list, and with it the element, alive.
    ASSERT_EQ(Rux_ListObjGetElements(interp, listPtr, &count, &elems), RUX_OK);
    Rux_Obj *second = elems[1];
    ASSERT_EQ(RunLoop({{3}}, {3}), RUX_OK) << Result();
    // The same object, not an equal text: the step hands out the list's own element values.
    EXPECT_EQ(locals[3].value.objPtr, second);
    // Just the slot's reference is left, so the loop gave back whatever it held while stepping.
    EXPECT_EQ(listPtr->refCount, 1);
}

} // namespace
