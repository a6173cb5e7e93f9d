// listobj.cpp - list values: parsing and writing list text, shared records and
// copy on write, growth, replacing, nested indexes and concatenation.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

using Strings = std::vector<std::string>;

// Checks list values down to their representation: text, type pointer, record and reference
// counts. The helpers NewText, List, Parsed and Values return values that already hold one
// reference for the caller, and the tests give it back with Rux_DecrRefCount or Release. Tables of
// cases drive parsing, quoting, replacing, nested indexes and text concatenation. The other tests
// follow a few values through a change and check which record they use, whether old text was
// dropped and who still holds each element. Extra references and copies are made on purpose, to
// force copy on write or a refusal.
Rux_Obj *NewText(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// A list value without text, holding one reference for the caller.
Rux_Obj *List(const Strings &elements) {
    std::vector<Rux_Obj *> objv;
    for (const std::string &e : elements) {
        // The new elements have no references yet. The list takes the only one, so they die with
        // it unless a test adds its own.
        objv.push_back(Rux_NewStringObj(e.data(), static_cast<int>(e.size())));
    }
    Rux_Obj *listPtr = Rux_NewListObj(static_cast<int>(objv.size()), objv.data());
    Rux_IncrRefCount(listPtr);
    return listPtr;
}

// Fetching the elements converts a text value to a list in place, so a test that checks the
// unconverted state has to do so without this helper. The strings are copied out and stay valid
// when the list changes.
Strings Elements(Rux_Obj *listPtr) {
    int objc;
    Rux_Obj **objv;
    EXPECT_EQ(Rux_ListObjGetElements(nullptr, listPtr, &objc, &objv), RUX_OK);
    Strings result;
    for (int i = 0; i < objc; i++) {
        result.emplace_back(Rux_GetString(objv[i]));
    }
    return result;
}

// List text already converted, so that its record exists.
Rux_Obj *Parsed(const std::string &text) {
    Rux_Obj *objPtr = NewText(text);
    int length;
    // Asking for the length is enough to force the conversion, and the original text stays beside
    // the record.
    EXPECT_EQ(Rux_ListObjLength(nullptr, objPtr, &length), RUX_OK);
    return objPtr;
}

// The caller's own reference makes the effect of a call countable: a value that a list has also
// taken shows a count of 2. Pair with Release.
std::vector<Rux_Obj *> Values(const Strings &texts) {
    std::vector<Rux_Obj *> objv;
    for (const std::string &t : texts) {
        objv.push_back(NewText(t));
    }
    return objv;
}

void Release(const std::vector<Rux_Obj *> &objv) {
    for (Rux_Obj *objPtr : objv) {
        Rux_DecrRefCount(objPtr);
    }
}

// ------------------------------------------------------------- creating

TEST(ListCreate, NoElementsGiveAnEmptyValueThatIsNeverConverted) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    EXPECT_EQ(listPtr->refCount, 0);
    // An empty list is the plain empty value, with no type and with the shared empty string as its
    // text.
    EXPECT_EQ(listPtr->typePtr, nullptr);
    EXPECT_EQ(listPtr->bytes, ruxEmptyStringRep);
    int length = -1;
    EXPECT_EQ(Rux_ListObjLength(nullptr, listPtr, &length), RUX_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(listPtr->typePtr, nullptr);
    // Starts as a non-null pointer, so the null found afterwards must have been written by the
    // call.
    Rux_Obj *elemPtr = listPtr;
    EXPECT_EQ(Rux_ListObjIndex(nullptr, listPtr, 0, &elemPtr), RUX_OK);
    EXPECT_EQ(elemPtr, nullptr);
    // The new value has no references, so this single decrement frees it.
    Rux_DecrRefCount(Rux_DbNewListObj(0, nullptr, __FILE__, __LINE__));
    Rux_IncrRefCount(listPtr);
    Rux_DecrRefCount(listPtr);
}

TEST(ListCreate, ElementsAreReferencedAndTheTextIsMadeOnDemand) {
    Rux_Obj *a = NewText("a");
    Rux_Obj *b = NewText("b c");
    // The value a appears twice and the list counts each place: one reference here plus two in the
    // list makes 3.
    Rux_Obj *objv[] = {a, b, a};
    Rux_Obj *listPtr = Rux_NewListObj(3, objv);
    Rux_IncrRefCount(listPtr);
    EXPECT_EQ(listPtr->bytes, nullptr);
    EXPECT_EQ(listPtr->typePtr, &ruxListType);
    EXPECT_EQ(a->refCount, 3);
    EXPECT_EQ(b->refCount, 2);
    // The record is apart from the value and has its own count, which tells how many values use
    // it.
    ListRecord *rec = ListRepPtr(listPtr);
    EXPECT_EQ(rec->refCount, 1);
    EXPECT_EQ(rec->elemCount, 3);
    // A new list gets exactly the room it needs, so it is full from the start. The growth tests
    // rely on that.
    EXPECT_EQ(rec->maxElemCount, 3);
    EXPECT_EQ(Text(listPtr), "a {b c} a");
    // Text written from the elements sets the flag; text that came from a caller leaves it 0.
    EXPECT_EQ(rec->canonicalFlag, 1);
    Rux_DecrRefCount(listPtr);
    EXPECT_EQ(a->refCount, 1);
    Rux_DecrRefCount(a);
    Rux_DecrRefCount(b);
}

TEST(ListFree, ElementsThatOutliveTheListEachLoseOneReference) {
    Rux_Obj *a = NewText("a");
    Rux_Obj *b = NewText("b");
    Rux_Obj *objv[] = {a, b, a};
    Rux_Obj *listPtr = Rux_NewListObj(3, objv);
    Rux_IncrRefCount(listPtr);
    // The duplicate uses the same record, so the elements gain no references.
    Rux_Obj *copyPtr = Rux_DuplicateObj(listPtr);
    Rux_IncrRefCount(copyPtr);
    Rux_GetString(copyPtr);
    // This ends only one use of the record. The elements keep their counts until the copy goes
    // too, and then a drops from 3 to 1.
    Rux_DecrRefCount(listPtr);
    EXPECT_EQ(a->refCount, 3);
    EXPECT_EQ(b->refCount, 2);
    EXPECT_EQ(ListRepPtr(copyPtr)->refCount, 1);
    Rux_DecrRefCount(copyPtr);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    Rux_DecrRefCount(a);
    Rux_DecrRefCount(b);
}

TEST(ListFree, AnElementThatDiesAfterOthersThatLiveFreesEachOnce) {
    Rux_Obj *a = NewText("a");
    // The inner list is held by the outer one alone, so it dies in the middle of the outer list's
    // release. The count of a is 4: the test's, the inner list's and two from the outer list.
    Rux_Obj *innerPtr = Rux_NewListObj(1, &a);
    Rux_Obj *objv[] = {a, innerPtr, a};
    Rux_Obj *listPtr = Rux_NewListObj(3, objv);
    Rux_IncrRefCount(listPtr);
    EXPECT_EQ(innerPtr->refCount, 1);
    EXPECT_EQ(a->refCount, 4);
    Rux_DecrRefCount(listPtr);
    EXPECT_EQ(a->refCount, 1);
    Rux_DecrRefCount(a);
}

TEST(ListCreate, SetListObjReplacesContentsEvenFromItsOwnElements) {
    Rux_Obj *listPtr = List({"x", "y"});
    Rux_Obj *elemPtr;
    Rux_ListObjIndex(nullptr, listPtr, 1, &elemPtr);
    // The only reference to "y" is the list's own.
    Rux_SetListObj(listPtr, 1, &elemPtr);
    EXPECT_EQ(Elements(listPtr), Strings({"y"}));
    EXPECT_EQ(Text(listPtr), "y");
    // With no elements the value returns to the plain empty form instead of keeping a list type
    // with nothing in it.
    Rux_SetListObj(listPtr, 0, nullptr);
    EXPECT_EQ(listPtr->typePtr, nullptr);
    EXPECT_EQ(listPtr->bytes, ruxEmptyStringRep);
    Rux_DecrRefCount(listPtr);
}

// ------------------------------------------------------ parsing list text

struct ParseCase {
    const char *text;
    Strings elements;
};

const ParseCase kParseCases[] = {
    {"", {}},
    {" \t\n ", {}},
    {"a {b c} \"d e\"", {"a", "b c", "d e"}},
    {"a\\ b", {"a b"}},
    {"{a\\ b}", {"a\\ b"}},
    {"  a  b  ", {"a", "b"}},
    {"{} \"\" x", {"", "", "x"}},
    {"a\\nb {x {y z}}", {"a\nb", "x {y z}"}},
    {"\\{a", {"{a"}},
};

TEST(ListParse, TextSplitsIntoElements) {
    for (const ParseCase &c : kParseCases) {
        SCOPED_TRACE(c.text);
        Rux_Obj *objPtr = NewText(c.text);
        EXPECT_EQ(Elements(objPtr), c.elements);
        // The text is the value's own, not generated; the shared empty
        // string is not even converted.
        EXPECT_EQ(Text(objPtr), c.text);
        if (*c.text == '\0') {
            EXPECT_EQ(objPtr->typePtr, nullptr);
        } else {
            // Blank text that is not empty does get a record, though one with no elements.
            EXPECT_EQ(objPtr->typePtr, &ruxListType);
            // The spacing and quoting are the caller's, so the text must not count as generated
            // from the elements.
            EXPECT_EQ(ListRepPtr(objPtr)->canonicalFlag, 0);
        }
        Rux_DecrRefCount(objPtr);
    }
}

struct ParseErrorCase {
    const char *text;
    const char *message;
    const char *errorCode;
};

// The message quotes the stray characters only up to the next space: for "\"a\"bc d" it names "bc"
// and not "bc d".
const ParseErrorCase kParseErrors[] = {
    {"a {a}b", "list element in braces followed by \"b\" instead of space",
     "RUX VALUE LIST JUNK"},
    {"\"a\"bc d", "list element in quotes followed by \"bc\" instead of space",
     "RUX VALUE LIST JUNK"},
    {"x {a", "unmatched open brace in list", "RUX VALUE LIST BRACE"},
    {"x \"a", "unmatched open quote in list", "RUX VALUE LIST QUOTE"},
};

TEST(ListParse, MalformedTextFailsAndLeavesTheValueAlone) {
    for (const ParseErrorCase &c : kParseErrors) {
        SCOPED_TRACE(c.text);
        TestInterp interp;
        Rux_Obj *objPtr = NewText(c.text);
        // The -1 must survive the call, which shows that a failure leaves the output alone.
        int length = -1;
        EXPECT_EQ(Rux_ListObjLength(interp, objPtr, &length), RUX_ERROR);
        EXPECT_EQ(length, -1);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
        // The value stays plain text, with no half-built record behind it.
        EXPECT_EQ(objPtr->typePtr, nullptr);
        EXPECT_EQ(Text(objPtr), c.text);
        // Without an interpreter the call only fails.
        EXPECT_EQ(RuxListObjCopy(nullptr, objPtr), nullptr);
        Rux_DecrRefCount(objPtr);
    }
}

TEST(ListParse, DictionaryWithoutTextConvertsInItsOwnOrder) {
    Rux_Obj *dictPtr = Rux_NewDictObj();
    Rux_IncrRefCount(dictPtr);
    // The keys are neither in sorted nor in reverse order, so the expected list can only come from
    // the order of insertion.
    for (const char *kv : {"z", "a", "m"}) {
        Rux_Obj *k = NewText(kv);
        Rux_Obj *v = NewText(std::string(kv) + "!");
        Rux_DictObjPut(nullptr, dictPtr, k, v);
        // The dictionary holds its own references, so the test can drop both at once.
        Rux_DecrRefCount(k);
        Rux_DecrRefCount(v);
    }
    EXPECT_EQ(dictPtr->bytes, nullptr);
    EXPECT_EQ(Elements(dictPtr), Strings({"z", "z!", "a", "a!", "m", "m!"}));
    EXPECT_EQ(dictPtr->typePtr, &ruxListType);
    // Still no text: the conversion took the entries themselves and did not write and parse a
    // string.
    EXPECT_EQ(dictPtr->bytes, nullptr);
    Rux_DecrRefCount(dictPtr);

    // An empty dictionary does become a list, unlike the empty string, which keeps no type.
    Rux_Obj *emptyPtr = Rux_NewDictObj();
    Rux_IncrRefCount(emptyPtr);
    EXPECT_EQ(Elements(emptyPtr), Strings());
    EXPECT_EQ(emptyPtr->typePtr, &ruxListType);
    Rux_DecrRefCount(emptyPtr);
}

// ------------------------------------------------------ writing list text

struct WriteCase {
    Strings elements;
    const char *text;
};

// A leading # needs quoting only in the first element: "#x" alone is written {#x}, but after "a"
// it stays bare. An unmatched brace, a bracket or a quote gets a backslash, and an empty element
// is written {}.
const WriteCase kWriteCases[] = {
    {{"#x"}, "{#x}"},
    {{"a", "#x"}, "a #x"},
    {{"#a]]]"}, "{#a]]]}"},
    {{""}, "{}"},
    {{"a b", "c"}, "{a b} c"},
    {{"a{"}, "a\\{"},
    {{"a\\"}, "a\\\\"},
    {{"a]"}, "a\\]"},
    {{"a\"b"}, "a\\\"b"},
    {{"{a"}, "\\{a"},
    {{"x", "", "y z", "#"}, "x {} {y z} #"},
};

TEST(ListWrite, TextIsRegeneratedWithTheQuotingEachElementNeeds) {
    for (const WriteCase &c : kWriteCases) {
        SCOPED_TRACE(c.text);
        Rux_Obj *listPtr = List(c.elements);
        EXPECT_EQ(Text(listPtr), c.text);
        // The length must match the bytes written, with the terminator right after them.
        EXPECT_EQ(listPtr->length, static_cast<int>(strlen(c.text)));
        EXPECT_EQ(listPtr->bytes[listPtr->length], '\0');
        // What is written reads back as the same elements.
        Rux_Obj *backPtr = NewText(c.text);
        EXPECT_EQ(Elements(backPtr), c.elements);
        Rux_DecrRefCount(backPtr);
        Rux_DecrRefCount(listPtr);
    }
}

TEST(ListWrite, ManyElementsSpillTheirFlagsToTheHeap) {
    Strings elements;
    std::string expected;
    for (int i = 0; i < 50; i++) {
        // The three kinds take turns, so each kind of quoting occurs many times in one list.
        elements.push_back(i % 3 == 0 ? "#h" : i % 3 == 1 ? "a b" : "");
        // Only i == 0 writes {#h}. At i == 3 the same element is no longer first and appears as a
        // bare #h.
        expected += i == 0 ? "{#h}" : i % 3 == 0 ? " #h" : i % 3 == 1 ? " {a b}" : " {}";
    }
    Rux_Obj *listPtr = List(elements);
    EXPECT_EQ(Text(listPtr), expected);
    Rux_DecrRefCount(listPtr);
}

// ---------------------------------------------------- sharing and appending

TEST(ListShare, DuplicateSharesTheRecord) {
    Rux_Obj *listPtr = List({"a", "b"});
    Rux_Obj *dupPtr = Rux_DuplicateObj(listPtr);
    Rux_IncrRefCount(dupPtr);
    EXPECT_EQ(ListRepPtr(dupPtr), ListRepPtr(listPtr));
    EXPECT_EQ(ListRepPtr(listPtr)->refCount, 2);
    // The record passes to the duplicate alone, and its elements must still be readable.
    Rux_DecrRefCount(listPtr);
    EXPECT_EQ(ListRepPtr(dupPtr)->refCount, 1);
    EXPECT_EQ(Elements(dupPtr), Strings({"a", "b"}));
    Rux_DecrRefCount(dupPtr);
}

TEST(ListShare, AppendingToASharedRecordLeavesTheOtherValueUnchanged) {
    Rux_Obj *listPtr = List({"a", "b"});
    // The copy has no text and uses the original's record, which brings that record's count to 2.
    Rux_Obj *otherPtr = RuxListObjCopy(nullptr, listPtr);
    Rux_IncrRefCount(otherPtr);
    EXPECT_EQ(otherPtr->bytes, nullptr);
    ListRecord *shared = ListRepPtr(listPtr);
    EXPECT_EQ(shared->refCount, 2);

    Rux_Obj *c = NewText("c");
    EXPECT_EQ(Rux_ListObjAppendElement(nullptr, otherPtr, c), RUX_OK);
    // The append must move otherPtr to a record of its own. The shared one then falls back to a
    // single user and keeps two elements.
    EXPECT_NE(ListRepPtr(otherPtr), shared);
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(Elements(listPtr), Strings({"a", "b"}));
    EXPECT_EQ(Elements(otherPtr), Strings({"a", "b", "c"}));
    // Both records hold the shared elements.
    EXPECT_EQ(shared->elements[0]->refCount, 2);
    // One reference belongs to the test and one to the new record.
    EXPECT_EQ(c->refCount, 2);

    Rux_DecrRefCount(listPtr);
    Rux_DecrRefCount(otherPtr);
    EXPECT_EQ(c->refCount, 1);
    Rux_DecrRefCount(c);
}

TEST(ListShare, ChangingTheOriginalLeavesACopyAlone) {
    Rux_Obj *listPtr = NewText("a b c");
    // Copying also converts the original in place, which is why listPtr has the list type
    // afterwards.
    Rux_Obj *copyPtr = RuxListObjCopy(nullptr, listPtr);
    Rux_IncrRefCount(copyPtr);
    EXPECT_EQ(listPtr->typePtr, &ruxListType);
    // Removes "a" and "b" from the original while the copy still uses the record, so the original
    // has to leave it first.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, 0, 2, 0, nullptr), RUX_OK);
    EXPECT_EQ(Text(listPtr), "c");
    Rux_Obj *x = NewText("x");
    EXPECT_EQ(RuxListObjSetElement(nullptr, listPtr, 0, x), RUX_OK);
    EXPECT_EQ(Elements(copyPtr), Strings({"a", "b", "c"}));
    // The copy writes this text from its own elements, so it would show any change that leaked
    // through the record.
    EXPECT_EQ(Text(copyPtr), "a b c");
    Rux_DecrRefCount(x);
    Rux_DecrRefCount(copyPtr);
    Rux_DecrRefCount(listPtr);
}

TEST(ListAppend, AFullRecordDoublesPastTheNeed) {
    Rux_Obj *listPtr = List({"a", "b", "c", "d"});
    EXPECT_EQ(ListRepPtr(listPtr)->maxElemCount, 4);
    Rux_Obj *e = NewText("e");
    EXPECT_EQ(Rux_ListObjAppendElement(nullptr, listPtr, e), RUX_OK);
    // Five elements are needed and the room becomes twice that, 10, so that repeated appends do
    // not move the elements each time.
    EXPECT_EQ(ListRepPtr(listPtr)->maxElemCount, 10);
    EXPECT_EQ(ListRepPtr(listPtr)->elemCount, 5);
    EXPECT_EQ(Text(listPtr), "a b c d e");
    // Room is left now, so the next append stays in the same record.
    ListRecord *rec = ListRepPtr(listPtr);
    EXPECT_EQ(Rux_ListObjAppendElement(nullptr, listPtr, e), RUX_OK);
    EXPECT_EQ(ListRepPtr(listPtr), rec);
    Rux_DecrRefCount(e);
    Rux_DecrRefCount(listPtr);
}

TEST(ListAppend, EmptyTextBecomesAOneElementList) {
    // A fresh empty value has no record to grow, so the append has to create one.
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_IncrRefCount(listPtr);
    Rux_Obj *e = NewText("a b");
    EXPECT_EQ(Rux_ListObjAppendElement(nullptr, listPtr, e), RUX_OK);
    EXPECT_EQ(listPtr->typePtr, &ruxListType);
    EXPECT_EQ(Text(listPtr), "{a b}");
    Rux_DecrRefCount(e);
    Rux_DecrRefCount(listPtr);
}

TEST(ListAppend, TextIsParsedAndDropped) {
    TestInterp interp;
    Rux_Obj *listPtr = NewText("a  {b}");
    Rux_Obj *e = NewText("c");
    EXPECT_EQ(Rux_ListObjAppendElement(interp, listPtr, e), RUX_OK);
    // The old text no longer matches the elements and must go. Writing it again gives "a b c",
    // without the double space and the braces.
    EXPECT_EQ(listPtr->bytes, nullptr);
    EXPECT_EQ(Text(listPtr), "a b c");

    Rux_Obj *badPtr = NewText("a {b");
    EXPECT_EQ(Rux_ListObjAppendElement(interp, badPtr, e), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "unmatched open brace in list");
    EXPECT_EQ(Text(badPtr), "a {b");
    // The bad source must be found before the target changes, so listPtr still reads as before.
    EXPECT_EQ(Rux_ListObjAppendList(interp, listPtr, badPtr), RUX_ERROR);
    EXPECT_EQ(Text(listPtr), "a b c");
    Rux_DecrRefCount(badPtr);
    Rux_DecrRefCount(e);
    Rux_DecrRefCount(listPtr);
}

TEST(ListAppend, AppendListAddsEveryElement) {
    Rux_Obj *listPtr = List({"a"});
    Rux_Obj *more = NewText("b {c d}");
    EXPECT_EQ(Rux_ListObjAppendList(nullptr, listPtr, more), RUX_OK);
    EXPECT_EQ(Elements(listPtr), Strings({"a", "b", "c d"}));
    Rux_DecrRefCount(more);
    Rux_DecrRefCount(listPtr);
}

TEST(ListAppend, AListAppendedToItselfIsDoubled) {
    // The record is full, so the elements move to a bigger one while the
    // values to insert are still read from the old; it is big enough to come
    // straight from the system, where a read after freeing would show.
    for (int count : {2, 3000}) {
        SCOPED_TRACE(count);
        Strings elements;
        for (int i = 0; i < count; i++) {
            elements.push_back(std::to_string(i));
        }
        Rux_Obj *listPtr = List(elements);
        EXPECT_EQ(Rux_ListObjAppendList(nullptr, listPtr, listPtr), RUX_OK);
        Strings doubled = elements;
        // The expected result is the old elements twice over, in order, with none read after the
        // list began to grow.
        doubled.insert(doubled.end(), elements.begin(), elements.end());
        EXPECT_EQ(Elements(listPtr), doubled);
        // The grown record has one user, and each element sits in it twice, which accounts for the
        // 2 below.
        EXPECT_EQ(ListRepPtr(listPtr)->refCount, 1);
        EXPECT_EQ(ListRepPtr(listPtr)->elements[0]->refCount, 2);
        Rux_DecrRefCount(listPtr);
    }
}

TEST(ListAppendDeathTest, SharedValuesMayNotChange) {
    Rux_Obj *listPtr = List({"a"});
    // The second reference is what makes the value shared. It is given back by the second
    // decrement of listPtr at the end.
    Rux_IncrRefCount(listPtr);
    Rux_Obj *e = NewText("e");
    // Each death statement runs in a child process, so listPtr and e are unchanged for the next
    // one.
    EXPECT_DEATH(Rux_ListObjAppendElement(nullptr, listPtr, e),
                 "Rux_ListObjAppendElement called with shared object");
    EXPECT_DEATH(Rux_ListObjAppendList(nullptr, listPtr, e),
                 "Rux_ListObjAppendList called with shared object");
    EXPECT_DEATH(Rux_ListObjReplace(nullptr, listPtr, 0, 0, 1, &e),
                 "Rux_ListObjReplace called with shared object");
    EXPECT_DEATH(RuxListObjSetElement(nullptr, listPtr, 0, e),
                 "RuxListObjSetElement called with shared object");
    EXPECT_DEATH(Rux_SetListObj(listPtr, 1, &e), "Rux_SetListObj called with shared object");
    Rux_DecrRefCount(e);
    Rux_DecrRefCount(listPtr);
    Rux_DecrRefCount(listPtr);
}

// --------------------------------------------------------------- replacing

struct ReplaceCase {
    int first;
    int count;
    Strings insert;
    Strings result;
};

// Each row starts from a b c. A start before the list moves to 0, so {-5, 2} removes "a" and "b";
// a start past the end moves to the end, so {10, 0} appends. A count of 100 stops at the last
// element, and -1 removes nothing.
const ReplaceCase kReplaceCases[] = {
    {-5, 2, {}, {"c"}},
    {10, 0, {"x"}, {"a", "b", "c", "x"}},
    {1, 1, {"x", "y"}, {"a", "x", "y", "c"}},
    {1, 100, {}, {"a"}},
    {0, -1, {"x"}, {"x", "a", "b", "c"}},
    {0, 3, {}, {}},
    {2, 1, {"p", "q", "r", "s"}, {"a", "b", "p", "q", "r", "s"}},
    {0, 0, {}, {"a", "b", "c"}},
};

TEST(ListReplace, ClampsAndSplices) {
    // The second pass gives the record another user, so the same rows must produce the same lists
    // through a new record.
    for (bool shared : {false, true}) {
        for (const ReplaceCase &c : kReplaceCases) {
            SCOPED_TRACE(testing::Message() << c.first << " " << c.count << " shared " << shared);
            // The uneven spacing makes old text easy to tell from text written after the change.
            Rux_Obj *listPtr = Parsed("a  b   c");
            Rux_Obj *otherPtr = shared ? RuxListObjCopy(nullptr, listPtr) : nullptr;
            std::vector<Rux_Obj *> objv = Values(c.insert);
            EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, c.first, c.count,
                                         static_cast<int>(objv.size()), objv.data()),
                      RUX_OK);
            EXPECT_EQ(Elements(listPtr), c.result);
            // Even a change that changes nothing leaves canonical text.
            EXPECT_EQ(listPtr->bytes, nullptr);
            for (Rux_Obj *objPtr : objv) {
                // One reference is the test's and one the list's; a count left over from moving
                // elements would show here.
                EXPECT_EQ(objPtr->refCount, 2);
            }
            if (otherPtr != nullptr) {
                // The copy starts without references and needs one before it can be released
                // properly.
                Rux_IncrRefCount(otherPtr);
                EXPECT_EQ(Elements(otherPtr), Strings({"a", "b", "c"}));
                Rux_DecrRefCount(otherPtr);
            }
            Release(objv);
            Rux_DecrRefCount(listPtr);
        }
    }
}

TEST(ListReplace, EmptyTextWithNothingToInsertStaysAsItIs) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    // Nothing is removed and nothing is inserted, so the value is not even converted.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, objPtr, 0, 0, 0, nullptr), RUX_OK);
    EXPECT_EQ(objPtr->typePtr, nullptr);
    Rux_Obj *x = NewText("x");
    // The start of 3 moves back to 0 and the count of 1 finds nothing to remove, which leaves a
    // plain insertion.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, objPtr, 3, 1, 1, &x), RUX_OK);
    EXPECT_EQ(Elements(objPtr), Strings({"x"}));
    Rux_DecrRefCount(x);
    Rux_DecrRefCount(objPtr);
}

TEST(ListReplace, AnElementPutBackInItsOwnPlaceSurvives) {
    Rux_Obj *listPtr = List({"p", "q"});
    Rux_Obj *elemPtr;
    Rux_ListObjIndex(nullptr, listPtr, 0, &elemPtr);
    EXPECT_EQ(elemPtr->refCount, 1);
    // The list holds the only reference to the element it gives up and takes back. The new
    // reference has to come before the old one is dropped, or the element would be freed in
    // between.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, 0, 1, 1, &elemPtr), RUX_OK);
    EXPECT_EQ(elemPtr->refCount, 1);
    EXPECT_EQ(Elements(listPtr), Strings({"p", "q"}));
    // The same through a new record: the list is full.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, 0, 1, 1, &elemPtr), RUX_OK);
    Rux_Obj *objv[] = {elemPtr, elemPtr};
    // Two elements take the place of one in a full list of two, so "p" ends up in it twice and its
    // count becomes 2.
    EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, 0, 1, 2, objv), RUX_OK);
    EXPECT_EQ(Elements(listPtr), Strings({"p", "p", "q"}));
    EXPECT_EQ(elemPtr->refCount, 2);
    Rux_DecrRefCount(listPtr);
}

TEST(ListReplace, ASublistOfItselfCanBeInserted) {
    Rux_Obj *listPtr = List({"a", "b", "c"});
    int objc;
    Rux_Obj **objv;
    // The array lies in the list's own record, which the replacement is about to rearrange.
    Rux_ListObjGetElements(nullptr, listPtr, &objc, &objv);
    // Index 1 gives way to all three old elements: "a", then "a b c", then "c".
    EXPECT_EQ(Rux_ListObjReplace(nullptr, listPtr, 1, 1, 3, objv), RUX_OK);
    EXPECT_EQ(Elements(listPtr), Strings({"a", "a", "b", "c", "c"}));
    Rux_DecrRefCount(listPtr);
}

TEST(ListSetElement, OutOfRangeFailsWithTheLsetError) {
    TestInterp interp;
    Rux_Obj *x = NewText("x");
    for (const char *text : {"", "a b"}) {
        Rux_Obj *listPtr = NewText(text);
        // Index 2 is the length of "a b". It is refused here, although RuxLsetFlat takes an index
        // equal to the length as an append.
        for (int index : {-1, 2}) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" " << index);
            EXPECT_EQ(RuxListObjSetElement(interp, listPtr, index, x), RUX_ERROR);
            EXPECT_EQ(interp.Result(), "list index out of range");
            EXPECT_EQ(interp.ErrorCode(), "RUX OPERATION LSET BADINDEX");
        }
        Rux_DecrRefCount(listPtr);
    }
    Rux_DecrRefCount(x);
}

// ------------------------------------------------------------------- ranges

TEST(ListRange, UnsharedListsAreCutInPlace) {
    Rux_Obj *listPtr = Parsed("a b c d e");
    // With a single holder the same value comes back, cut down and without its old text.
    Rux_Obj *otherPtr = RuxListObjRange(listPtr, 1, 2);
    EXPECT_EQ(otherPtr, listPtr);
    EXPECT_EQ(listPtr->bytes, nullptr);
    EXPECT_EQ(Elements(listPtr), Strings({"b", "c"}));

    // A second reference makes the value shared, so the next ranges must build new values and
    // leave this one whole.
    Rux_IncrRefCount(listPtr);
    // A start of -3 counts as 0, so the range is the first element alone.
    Rux_Obj *rangePtr = RuxListObjRange(listPtr, -3, 0);
    EXPECT_NE(rangePtr, listPtr);
    EXPECT_EQ(Elements(rangePtr), Strings({"b"}));
    EXPECT_EQ(Elements(listPtr), Strings({"b", "c"}));
    Rux_DecrRefCount(rangePtr);
    // A first index after the last selects nothing and gives an empty value.
    rangePtr = RuxListObjRange(listPtr, 1, 0);
    EXPECT_EQ(Text(rangePtr), "");
    Rux_DecrRefCount(rangePtr);
    Rux_DecrRefCount(listPtr);
    Rux_DecrRefCount(listPtr);
}

// ---------------------------------------------------------- nested indexes

struct LindexCase {
    Strings indexes;
    const char *result; // null: fails with message
    const char *message;
};

// An index outside the list gives an empty result, but a later index is still checked, so {"5",
// "x"} fails. A plain word is a list of itself, so {"0", "0", "0"} still reaches "a". The broken
// third element is an error only when a second index goes into it.
const LindexCase kLindexCases[] = {
    {{"1", "0"}, "b", nullptr},
    {{"end-1", "end"}, "c", nullptr},
    {{"1"}, "b c", nullptr},
    {{"0", "0", "0"}, "a", nullptr},
    {{"5", "0"}, "", nullptr},
    {{"-1"}, "", nullptr},
    {{"5", "x"}, nullptr, "bad index \"x\": must be integer?[+-]integer? or end?[+-]integer?"},
    {{"x"}, nullptr, "bad index \"x\": must be integer?[+-]integer? or end?[+-]integer?"},
    {{"2", "0"}, nullptr, "unmatched open quote in list"},
};

TEST(ListLindex, FlatIndexesWalkNestedLists) {
    for (const LindexCase &c : kLindexCases) {
        SCOPED_TRACE(testing::Message() << c.indexes.size() << " indexes, first "
                                        << c.indexes[0]);
        TestInterp interp;
        Rux_Obj *listPtr = NewText("a {b c} {\"x}");
        std::vector<Rux_Obj *> indexes = Values(c.indexes);
        Rux_Obj *resultPtr =
            RuxLindexFlat(interp, listPtr, static_cast<int>(indexes.size()), indexes.data());
        if (c.result != nullptr) {
            ASSERT_NE(resultPtr, nullptr);
            EXPECT_EQ(Text(resultPtr), c.result);
            // The result carries a reference for the caller, which the test has to drop.
            EXPECT_GE(resultPtr->refCount, 1);
            Rux_DecrRefCount(resultPtr);
        } else {
            EXPECT_EQ(resultPtr, nullptr);
            EXPECT_EQ(interp.Result(), c.message);
        }
        // The walk must leave no reference on the list, whether it succeeded or failed.
        EXPECT_EQ(listPtr->refCount, 1);
        Release(indexes);
        Rux_DecrRefCount(listPtr);
    }
}

TEST(ListLindex, NoIndexesGiveTheListItself) {
    Rux_Obj *listPtr = NewText("a b");
    Rux_Obj *resultPtr = RuxLindexFlat(nullptr, listPtr, 0, nullptr);
    EXPECT_EQ(resultPtr, listPtr);
    // Even the list itself comes back with a reference added for the caller.
    EXPECT_EQ(listPtr->refCount, 2);
    Rux_DecrRefCount(resultPtr);
    Rux_DecrRefCount(listPtr);
}

TEST(ListLindex, AnArgumentIsOneIndexOrAListOfThem) {
    TestInterp interp;
    Rux_Obj *listPtr = NewText("a {b c}");
    struct Case {
        const char *arg;
        const char *result;
    };
    // An empty argument means no indexes and gives the whole list. "1 0" walks two levels, while
    // "{1 1}" is a list whose one element, "1 1", is not an index.
    for (const Case &c : {Case{"1", "b c"}, Case{"1 0", "b"}, Case{"end-1", "a"},
                          Case{"", "a {b c}"}, Case{"{1 1}", nullptr}}) {
        SCOPED_TRACE(c.arg);
        Rux_Obj *argPtr = NewText(c.arg);
        Rux_Obj *resultPtr = RuxLindexList(interp, listPtr, argPtr);
        if (c.result == nullptr) {
            EXPECT_EQ(resultPtr, nullptr);
            EXPECT_EQ(interp.Result(),
                      "bad index \"1 1\": must be integer?[+-]integer? or end?[+-]integer?");
        } else {
            ASSERT_NE(resultPtr, nullptr);
            EXPECT_EQ(Text(resultPtr), c.result);
            Rux_DecrRefCount(resultPtr);
        }
        Rux_DecrRefCount(argPtr);
    }
    // The list may serve as its own index list.
    Rux_Obj *selfPtr = NewText("1 0");
    // One value is both list and argument here: index 1 picks "0", and index 0 of that is "0"
    // again. Reading the indexes must not spoil the list being walked.
    Rux_Obj *resultPtr = RuxLindexList(interp, selfPtr, selfPtr);
    ASSERT_NE(resultPtr, nullptr);
    EXPECT_EQ(Text(resultPtr), "0");
    Rux_DecrRefCount(resultPtr);
    Rux_DecrRefCount(selfPtr);
    Rux_DecrRefCount(listPtr);
}

struct LsetCase {
    Strings indexes;
    const char *result; // null: fails with message and code
    const char *message;
    const char *errorCode;
};

// The value stored is "d". An index equal to the length appends, so {"1", "2"} makes the inner
// list "b c d", and {"2", "0"} adds a new element and fills it. One further is out of range, as
// {"1", "3"} shows.
const LsetCase kLsetCases[] = {
    {{"1", "2"}, "a {b c d}", nullptr, nullptr},
    {{"1", "0"}, "a {d c}", nullptr, nullptr},
    {{"0"}, "d {b c}", nullptr, nullptr},
    {{"end"}, "a d", nullptr, nullptr},
    {{"2"}, "a {b c} d", nullptr, nullptr},
    {{"2", "0"}, "a {b c} d", nullptr, nullptr},
    {{"1", "3"}, nullptr, "list index out of range", "RUX OPERATION LSET BADINDEX"},
    {{"-1"}, nullptr, "list index out of range", "RUX OPERATION LSET BADINDEX"},
    {{"0", "1"}, "{a d} {b c}", nullptr, nullptr},
    {{"0", "2"}, nullptr, "list index out of range", "RUX OPERATION LSET BADINDEX"},
    {{"1", "y"}, nullptr, "bad index \"y\": must be integer?[+-]integer? or end?[+-]integer?",
     "RUX VALUE INDEX"},
};

TEST(ListLset, FlatIndexesChangeNestedLists) {
    for (bool shared : {false, true}) {
        for (const LsetCase &c : kLsetCases) {
            SCOPED_TRACE(testing::Message() << c.indexes.size() << " indexes, first "
                                            << c.indexes[0] << ", shared " << shared);
            TestInterp interp;
            Rux_Obj *listPtr = Parsed("a {b c}");
            // With another holder the call may not change listPtr and has to return a changed
            // copy.
            if (shared) {
                Rux_IncrRefCount(listPtr);
            }
            Rux_Obj *valuePtr = NewText("d");
            std::vector<Rux_Obj *> indexes = Values(c.indexes);
            Rux_Obj *resultPtr = RuxLsetFlat(interp, listPtr, static_cast<int>(indexes.size()),
                                             indexes.data(), valuePtr);
            if (c.result != nullptr) {
                ASSERT_NE(resultPtr, nullptr);
                EXPECT_EQ(Text(resultPtr), c.result);
                if (shared) {
                    EXPECT_NE(resultPtr, listPtr);
                    EXPECT_EQ(resultPtr->refCount, 1);
                } else {
                    EXPECT_EQ(resultPtr, listPtr);
                    // The changed list is returned with a reference for the caller on top of the
                    // test's own.
                    EXPECT_EQ(listPtr->refCount, 2);
                }
                // The second internal pointer must be null after the call, on the returned value
                // here and on the original below, for failures too.
                EXPECT_EQ(resultPtr->internalRep.twoPtrValue.ptr2, nullptr);
                Rux_DecrRefCount(resultPtr);
            } else {
                EXPECT_EQ(resultPtr, nullptr);
                EXPECT_EQ(interp.Result(), c.message);
                EXPECT_EQ(interp.ErrorCode(), c.errorCode);
            }
            // Text and elements are both compared, because text kept from before would hide a
            // changed record.
            if (shared || c.result == nullptr) {
                EXPECT_EQ(Text(listPtr), "a {b c}");
                EXPECT_EQ(Elements(listPtr), Strings({"a", "b c"}));
            }
            EXPECT_EQ(listPtr->internalRep.twoPtrValue.ptr2, nullptr);
            Release(indexes);
            Rux_DecrRefCount(valuePtr);
            if (shared) {
                Rux_DecrRefCount(listPtr);
            }
            Rux_DecrRefCount(listPtr);
        }
    }
}

TEST(ListLset, SublistsHeldElsewhereAreNotChanged) {
    // Either the inner list has another holder, or it is held once by an
    // outer record that a copy shares, and storing it back shares it again.
    for (bool holdInner : {true, false}) {
        SCOPED_TRACE(holdInner ? "inner held" : "record shared");
        Rux_Obj *innerPtr = List({"b", "c"});
        Rux_Obj *a = NewText("a");
        Rux_Obj *objv[] = {a, innerPtr};
        Rux_Obj *listPtr = Rux_NewListObj(2, objv);
        Rux_IncrRefCount(listPtr);
        Rux_Obj *copyPtr = RuxListObjCopy(nullptr, listPtr);
        Rux_IncrRefCount(copyPtr);
        // Without the test's reference the inner list has a count of 1, yet two lists reach it
        // through their common record. Its own count therefore does not show that it may be
        // changed in place.
        if (!holdInner) {
            Rux_DecrRefCount(innerPtr);
            EXPECT_EQ(innerPtr->refCount, 1);
        }
        Rux_Obj *indexes[] = {NewText("1"), NewText("0")};
        Rux_Obj *valuePtr = NewText("z");
        Rux_Obj *resultPtr = RuxLsetFlat(nullptr, listPtr, 2, indexes, valuePtr);
        ASSERT_EQ(resultPtr, listPtr);
        EXPECT_EQ(Text(listPtr), "a {z c}");
        // The copy must keep its "b", whichever way the inner list was shared.
        EXPECT_EQ(Text(copyPtr), "a {b c}");
        if (holdInner) {
            EXPECT_EQ(Text(innerPtr), "b c");
            Rux_DecrRefCount(innerPtr);
        }
        Rux_DecrRefCount(resultPtr);
        Release({valuePtr, indexes[0], indexes[1], a, copyPtr, listPtr});
    }
}

TEST(ListLset, TheParentsTextIsDroppedAndNoIndexesGiveTheValue) {
    // The double spaces at both levels would show if either the outer or the inner text were kept
    // after the change.
    Rux_Obj *listPtr = NewText("x  {y  z}");
    Rux_Obj *indexArg = NewText("1 1");
    Rux_Obj *valuePtr = NewText("w");
    Rux_Obj *resultPtr = RuxLsetList(nullptr, listPtr, indexArg, valuePtr);
    ASSERT_EQ(resultPtr, listPtr);
    EXPECT_EQ(Text(listPtr), "x {y w}");
    Rux_DecrRefCount(resultPtr);
    Rux_Obj *oneArg = NewText("0");
    resultPtr = RuxLsetList(nullptr, listPtr, oneArg, valuePtr);
    EXPECT_EQ(Text(resultPtr), "w {y w}");
    Rux_DecrRefCount(resultPtr);
    // With no indexes the value takes the place of the whole list: it is returned itself, with a
    // reference for the caller.
    resultPtr = RuxLsetFlat(nullptr, listPtr, 0, nullptr, valuePtr);
    EXPECT_EQ(resultPtr, valuePtr);
    Rux_DecrRefCount(resultPtr);
    Release({oneArg, indexArg, valuePtr, listPtr});
}

// ---------------------------------------------------------- concatenation

TEST(ListConcat, ListsWithoutTextConcatenateAsLists) {
    Rux_Obj *ab = List({"a", "b"});
    Rux_Obj *c = List({"c"});
    Rux_Obj *empty = Rux_NewObj();
    Rux_IncrRefCount(empty);
    // Empty values between the lists add no elements and must not force a join by text.
    Rux_Obj *objv[] = {empty, ab, empty, c};
    Rux_Obj *resultPtr = Rux_ConcatObj(4, objv);
    Rux_IncrRefCount(resultPtr);
    EXPECT_EQ(resultPtr->typePtr, &ruxListType);
    EXPECT_EQ(resultPtr->bytes, nullptr);
    EXPECT_EQ(Elements(resultPtr), Strings({"a", "b", "c"}));
    // The result starts with the elements of ab, but ab itself must not have grown.
    EXPECT_EQ(Elements(ab), Strings({"a", "b"}));
    Release({resultPtr, ab, c});

    // With only empty values there is nothing to join, and the result is the plain empty value,
    // not a list.
    Rux_Obj *empties[] = {empty, empty};
    resultPtr = Rux_ConcatObj(2, empties);
    EXPECT_EQ(resultPtr->typePtr, nullptr);
    EXPECT_EQ(Text(resultPtr), "");
    Rux_DecrRefCount(resultPtr);
    resultPtr = Rux_ConcatObj(0, nullptr);
    EXPECT_EQ(Text(resultPtr), "");
    Rux_DecrRefCount(resultPtr);
    Rux_DecrRefCount(empty);
}

struct ConcatCase {
    Strings texts;
    const char *result;
};

const ConcatCase kConcatCases[] = {
    {{"a ", " b"}, "a b"},
    {{" a ", "b\\ ", "  "}, "a b\\ "},
    {{"", " ", "x"}, "x"},
    {{"a\t\n", "\fb\v"}, "a b"},
};

TEST(ListConcat, OtherValuesJoinTheirTrimmedTexts) {
    for (const ConcatCase &c : kConcatCases) {
        SCOPED_TRACE(c.result);
        std::vector<Rux_Obj *> objv = Values(c.texts);
        Rux_Obj *resultPtr = Rux_ConcatObj(static_cast<int>(objv.size()), objv.data());
        EXPECT_EQ(Text(resultPtr), c.result);
        Rux_DecrRefCount(resultPtr);
        Release(objv);
    }
}

TEST(ListConcat, ParsedTextIsKeptEvenWhenACopyWroteItsOwn) {
    Rux_Obj *parsed = NewText("a  {b}");
    Rux_Obj *copyPtr = RuxListObjCopy(nullptr, parsed);
    Rux_IncrRefCount(copyPtr);
    // The copy writes canonical text from the record it shares with parsed. That must not make
    // parsed count as canonical, because its own text still has two spaces and braces.
    EXPECT_EQ(Text(copyPtr), "a b");
    EXPECT_FALSE(RuxListObjIsCanonical(parsed));
    Rux_Obj *c = List({"c"});
    Rux_Obj *objv[] = {parsed, c};
    Rux_Obj *resultPtr = Rux_ConcatObj(2, objv);
    // The join goes by text here, so the caller's spacing and braces survive in the result.
    EXPECT_EQ(Text(resultPtr), "a  {b} c");
    Rux_DecrRefCount(resultPtr);

    // Text written from the elements counts as the list's own.
    Rux_Obj *written = List({"x y"});
    EXPECT_EQ(Text(written), "{x y}");
    Rux_Obj *objv2[] = {written, c};
    resultPtr = Rux_ConcatObj(2, objv2);
    Rux_IncrRefCount(resultPtr);
    EXPECT_EQ(resultPtr->typePtr, &ruxListType);
    EXPECT_EQ(Elements(resultPtr), Strings({"x y", "c"}));
    Release({resultPtr, written, c, copyPtr, parsed});
}

// --------------------------------------------------------- error codes

TEST(ListErrorCode, ErrorCodesAreListValues) {
    TestInterp interp;
    // The null pointer ends the words, each of which becomes one element.
    Rux_SetErrorCode(interp, "RUX", "LOOKUP", "DICT", "a b", nullptr);
    // Reads the field directly, since asking for the code as a string would not show its type. The
    // inner cast gets the interpreter pointer out of the test wrapper first.
    Rux_Obj *codePtr = reinterpret_cast<Interp *>(static_cast<Rux_Interp *>(interp))->errorCode;
    EXPECT_EQ(codePtr->typePtr, &ruxListType);
    EXPECT_EQ(Elements(codePtr), Strings({"RUX", "LOOKUP", "DICT", "a b"}));
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP DICT {a b}");
    // With no words before the null pointer the code becomes empty.
    Rux_SetErrorCode(interp, nullptr);
    EXPECT_EQ(interp.ErrorCode(), "");
}

} // namespace
