// dictobj.cpp - dictionary values: conversion, insertion order, text,
// searches and their epochs, key paths and duplication.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every entry in search order.
Pairs Entries(Rux_Obj *dictPtr) {
    Pairs pairs;
    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    // The first entry already comes with this call, so the loop stores before it advances, and an
    // empty dictionary gives an empty vector. Walking to the end finishes the search, which is why
    // no Rux_DictObjDone follows.
    EXPECT_EQ(Rux_DictObjFirst(nullptr, dictPtr, &search, &keyPtr, &valuePtr, &done), RUX_OK);
    while (!done) {
        pairs.emplace_back(Text(keyPtr), Text(valuePtr));
        Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    }
    return pairs;
}

void Put(Rux_Obj *dictPtr, const std::string &key, const std::string &value) {
    // The dictionary takes its own references, so both wrappers may go at the end of this
    // function. dictPtr must not be shared, or the put panics.
    Value k(key), v(value);
    EXPECT_EQ(Rux_DictObjPut(nullptr, dictPtr, k, v), RUX_OK);
}

std::string Get(Rux_Obj *dictPtr, const std::string &key) {
    Value k(key);
    Rux_Obj *valuePtr = nullptr;
    // An absent key is no error: the call returns RUX_OK and sets the pointer to null. As a side
    // effect a value that was text or a list becomes a dictionary, which some tests call Get for.
    EXPECT_EQ(Rux_DictObjGet(nullptr, dictPtr, k, &valuePtr), RUX_OK);
    return valuePtr == nullptr ? "<absent>" : Text(valuePtr);
}

// ---------------------------------------------------------------- conversion

TEST(DictConvert, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue) {
    Value d("a 1 b 2 a 3");
    int size = 0;
    EXPECT_EQ(Rux_DictObjSize(nullptr, d, &size), RUX_OK);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(Entries(d), Pairs({{"a", "3"}, {"b", "2"}}));
    // Conversion alone keeps the original text, repeated key included. Only a change drops it,
    // even one that stores an equal value, and the text written afterwards has each key once.
    EXPECT_EQ(Text(d), "a 1 b 2 a 3");
    Put(d, "b", "2");
    EXPECT_EQ(Text(d), "a 3 b 2");
}

TEST(DictConvert, AListWithRepeatedKeysGetsTextShowingThem) {
    Rux_Obj *objv[] = {Rux_NewStringObj("k", 1), Rux_NewStringObj("1", 1),
                       Rux_NewStringObj("k", 1), Rux_NewStringObj("2", 1)};
    // Built from elements, this value has no text yet. Since the dictionary cannot hold the first
    // k, the text has to be written before the list is given up; otherwise "k 1" would be lost.
    Value listPtr(Rux_NewListObj(4, objv));
    EXPECT_EQ(Get(listPtr, "k"), "2");
    EXPECT_EQ(listPtr->typePtr, &ruxDictType);
    EXPECT_EQ(Text(listPtr), "k 1 k 2");

    Rux_Obj *pairs[] = {Rux_NewStringObj("x y", 3), Rux_NewStringObj("1", 1)};
    Value plainPtr(Rux_NewListObj(2, pairs));
    EXPECT_EQ(Get(plainPtr, "x y"), "1");
    // Without a repeated key nothing is lost in conversion, so no text is written until it is
    // asked for.
    EXPECT_EQ(plainPtr->bytes, nullptr);
    EXPECT_EQ(Text(plainPtr), "{x y} 1");
}

TEST(DictConvert, TextElementsAreUnquoted) {
    // One sample of each way to write an element: braces, double quotes, a backslashed space, an
    // empty pair of braces and a backslashed brace, which becomes the one-character value {.
    Value d("{a b} \"c d\" e\\ f {} x \\{");
    EXPECT_EQ(Entries(d), Pairs({{"a b", "c d"}, {"e f", ""}, {"x", "{"}}));
}

struct ErrorCase {
    // Whether the value is made a list first, so that the conversion starts from list elements
    // rather than from text.
    bool asList;
    const char *text;
    const char *message;
};

// The messages for bad braces are those of list parsing, yet the test expects the dictionary error
// code for all rows.
const ErrorCase kErrors[] = {
    {true, "a 1 b", "missing value to go with key"},
    {false, "a 1 b", "missing value to go with key"},
    {false, "a 1 b  ", "missing value to go with key"},
    {false, "a {1", "unmatched open brace in list"},
    {false, "a {1}x", "list element in braces followed by \"x\" instead of space"},
    {false, "{a", "unmatched open brace in list"},
};

TEST(DictConvert, MalformedValuesFailAsDictionaries) {
    for (const ErrorCase &c : kErrors) {
        SCOPED_TRACE(c.text);
        TestInterp interp;
        Value d(c.text);
        if (c.asList) {
            int length;
            ASSERT_EQ(Rux_ListObjLength(nullptr, d, &length), RUX_OK);
        }
        // A failed conversion must leave the value as it was, so the type is noted here, after the
        // optional step to a list, and compared below.
        const Rux_ObjType *typeBefore = d->typePtr;
        // The -1 has to survive, which shows that a failing call does not write the size.
        int size = -1;
        EXPECT_EQ(Rux_DictObjSize(interp, d, &size), RUX_ERROR);
        EXPECT_EQ(size, -1);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE DICTIONARY");
        EXPECT_EQ(d->typePtr, typeBefore);
        Value k("a");
        // Starts as a non-null pointer, so the null check below proves that a failing lookup
        // clears it rather than leaving it alone.
        Rux_Obj *valuePtr = d;
        EXPECT_EQ(Rux_DictObjGet(nullptr, d, k, &valuePtr), RUX_ERROR);
        EXPECT_EQ(valuePtr, nullptr);
        EXPECT_EQ(Rux_DictObjPut(nullptr, d, k, k), RUX_ERROR);
        EXPECT_EQ(Rux_DictObjRemove(nullptr, d, k), RUX_ERROR);
        EXPECT_EQ(Text(d), c.text);
    }
}

// ---------------------------------------------------------- order and text

TEST(DictOrder, PutKeepsPlacesAndARemovedKeyComesBackLast) {
    Value d("a 1 b 2 c 3");
    // Replacing a value keeps the key's position; only removing the key and putting it back moves
    // it to the end.
    Put(d, "b", "20");
    EXPECT_EQ(Entries(d), Pairs({{"a", "1"}, {"b", "20"}, {"c", "3"}}));
    EXPECT_EQ(d->bytes, nullptr);
    Value b("b");
    EXPECT_EQ(Rux_DictObjRemove(nullptr, d, b), RUX_OK);
    EXPECT_EQ(Text(d), "a 1 c 3");
    Put(d, "b", "2");
    EXPECT_EQ(Text(d), "a 1 c 3 b 2");
    // Removing what is not there changes nothing but the text.
    Value z("z");
    // The text is dropped even though no entry matched, so it has to be written again on the next
    // request.
    EXPECT_EQ(Rux_DictObjRemove(nullptr, d, z), RUX_OK);
    EXPECT_EQ(d->bytes, nullptr);
    EXPECT_EQ(Entries(d), Pairs({{"a", "1"}, {"c", "3"}, {"b", "2"}}));
    // Removing the first and the last entries relinks both ends.
    Value a("a");
    EXPECT_EQ(Rux_DictObjRemove(nullptr, d, a), RUX_OK);
    EXPECT_EQ(Rux_DictObjRemove(nullptr, d, b), RUX_OK);
    // Only c is left after the two removals. The new entry must be linked behind it, and a stale
    // link at either end would show in the text.
    Put(d, "e", "5");
    EXPECT_EQ(Text(d), "c 3 e 5");
    EXPECT_EQ(Get(d, "c"), "3");
    EXPECT_EQ(Get(d, "q"), "<absent>");
}

TEST(DictText, OnlyTheFirstKeyQuotesAHash) {
    Value d(Rux_NewDictObj());
    Put(d, "#a", "1");
    // A hash at the start of the whole text is put in braces, so that the text read as a command
    // is not taken for a comment. Later elements, such as #b and #c, need no such care.
    EXPECT_EQ(Text(d), "{#a} 1");
    Put(d, "#b", "#c");
    EXPECT_EQ(Text(d), "{#a} 1 #b #c");
    Put(d, "x y", "");
    EXPECT_EQ(Text(d), "{#a} 1 #b #c {x y} {}");
}

TEST(DictText, ManyEntriesSpillTheirFlagsToTheHeap) {
    Value d(Rux_NewDictObj());
    std::string expected;
    for (int i = 0; i < 30; i++) {
        // Odd entries need braces and even ones do not, as in "k0 c k1 {a b}", so quoting
        // decisions mixed up among the 60 elements would change the text.
        Put(d, "k" + std::to_string(i), i % 2 ? "a b" : "c");
        expected += (i ? " k" : "k") + std::to_string(i) + (i % 2 ? " {a b}" : " c");
    }
    EXPECT_EQ(Text(d), expected);
    // Reading the written text back must give the same entries in the same order.
    Value back(expected);
    EXPECT_EQ(Entries(back), Entries(d));
}

TEST(DictCreate, NewDictionaryHasNoTextUntilAsked) {
    Value d(Rux_NewDictObj());
    EXPECT_EQ(d->bytes, nullptr);
    EXPECT_EQ(d->typePtr, &ruxDictType);
    EXPECT_EQ(Text(d), "");
    // The pointers are compared, not the characters: an empty text uses the common empty string
    // and takes no allocation.
    EXPECT_EQ(d->bytes, ruxEmptyStringRep);
    Value db(Rux_DbNewDictObj(__FILE__, __LINE__));
    int size = -1;
    EXPECT_EQ(Rux_DictObjSize(nullptr, db, &size), RUX_OK);
    EXPECT_EQ(size, 0);
}

TEST(DictDup, DuplicatesAreIndependent) {
    Value d("a 1 b 2");
    // Called only to turn the text into a dictionary, so that the duplication below has a
    // dictionary record to copy and not just a string.
    Get(d, "a");
    Value copy(Rux_DuplicateObj(d));
    EXPECT_EQ(copy->typePtr, &ruxDictType);
    // The two values must not point to the same record, or the put, the added key and the removal
    // below would all show up in d.
    EXPECT_NE(copy->internalRep.twoPtrValue.ptr1, d->internalRep.twoPtrValue.ptr1);
    Put(copy, "a", "10");
    Put(copy, "c", "3");
    Value b("b");
    EXPECT_EQ(Rux_DictObjRemove(nullptr, copy, b), RUX_OK);
    EXPECT_EQ(Entries(d), Pairs({{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(Text(d), "a 1 b 2");
    EXPECT_EQ(Text(copy), "a 10 c 3");
}

TEST(DictDup, KeysAndValuesAreSharedNotCopied) {
    Value d(Rux_NewDictObj());
    Value k("key"), v("value");
    Rux_DictObjPut(nullptr, d, k, v);
    // One reference belongs to the wrapper and one to the dictionary. A duplicate adds one more to
    // key and value alike, so its entries point to the same objects.
    EXPECT_EQ(k->refCount, 2);
    EXPECT_EQ(v->refCount, 2);
    {
        Value copy(Rux_DuplicateObj(d));
        EXPECT_EQ(k->refCount, 3);
        EXPECT_EQ(v->refCount, 3);
    }
    EXPECT_EQ(v->refCount, 2);
    // Replacing a value by itself keeps it.
    Rux_DictObjPut(nullptr, d, k, v);
    // The count is again 2: taking the new reference and dropping the old one must balance when
    // both are for the same object.
    EXPECT_EQ(v->refCount, 2);
}

// ----------------------------------------------------------------- searches

TEST(DictSearch, WalkGivesKeysAndValuesAndMayOmitEither) {
    Value d("x 1 y 2");
    Rux_DictSearch search;
    Rux_Obj *keyPtr = nullptr;
    int done = -1;
    // Either output pointer may be null when the caller has no use for it; the walk advances just
    // the same.
    ASSERT_EQ(Rux_DictObjFirst(nullptr, d, &search, &keyPtr, nullptr, &done), RUX_OK);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Text(keyPtr), "x");
    Rux_Obj *valuePtr = nullptr;
    Rux_DictObjNext(&search, nullptr, &valuePtr, &done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Text(valuePtr), "2");
    Rux_DictObjNext(&search, nullptr, nullptr, &done);
    EXPECT_EQ(done, 1);
    // The third step runs past the two entries and ends the search, which the epoch of -1 marks.
    // Another step or a Done call on an ended search changes nothing.
    EXPECT_EQ(search.epoch, -1);
    Rux_DictObjNext(&search, nullptr, nullptr, &done);
    EXPECT_EQ(done, 1);
    Rux_DictObjDone(&search);
}

TEST(DictSearch, ARunningSearchHoldsTheRecord) {
    // A bare pointer instead of a Value, as the test has to drop the last reference itself in the
    // middle of the walk.
    Rux_Obj *d = Rux_NewStringObj("x 1 y 2", -1);
    Rux_IncrRefCount(d);
    Rux_DictSearch search;
    Rux_Obj *keyPtr, *valuePtr;
    int done;
    ASSERT_EQ(Rux_DictObjFirst(nullptr, d, &search, &keyPtr, &valuePtr, &done), RUX_OK);
    // The value goes, the walk goes on over what it started with.
    Rux_DecrRefCount(d);
    Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done);
    ASSERT_EQ(done, 0);
    EXPECT_EQ(Text(keyPtr), "y");
    EXPECT_EQ(Text(valuePtr), "2");
    // The search holds the last claim on the record by now, so this call lets the entries go.
    // keyPtr and valuePtr must not be used after it.
    Rux_DictObjDone(&search);
    EXPECT_EQ(search.epoch, -1);
    // Ending a search twice is allowed, since the epoch is already -1.
    Rux_DictObjDone(&search);
}

TEST(DictSearch, AnEmptyDictionaryIsDoneAtOnceAndHoldsNothing) {
    Value d(Rux_NewDictObj());
    Rux_DictSearch search;
    int done = 0;
    ASSERT_EQ(Rux_DictObjFirst(nullptr, d, &search, nullptr, nullptr, &done), RUX_OK);
    EXPECT_EQ(done, 1);
    // With nothing to walk, the search is over from the start, and the Done call below is
    // optional.
    EXPECT_EQ(search.epoch, -1);
    Rux_DictObjDone(&search);
    // A put is no concurrent change for a search that never started.
    Put(d, "a", "1");
}

TEST(DictSearch, FailsOnAValueThatIsNotADictionary) {
    TestInterp interp;
    Value d("a");
    Rux_DictSearch search;
    int done = -1;
    EXPECT_EQ(Rux_DictObjFirst(interp, d, &search, nullptr, nullptr, &done), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "missing value to go with key");
    // On failure done is not written, so a caller has to look at the return code before using it
    // in a loop condition.
    EXPECT_EQ(done, -1);
}

TEST(DictSearchDeathTest, ChangingTheDictionaryUnderASearchPanics) {
    struct Change {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*apply)(Rux_Obj *dictPtr);
    };
    const Change changes[] = {
        {"put", [](Rux_Obj *d) { Put(d, "z", "9"); }},
        {"replace", [](Rux_Obj *d) { Put(d, "a", "9"); }},
        {"remove",
         [](Rux_Obj *d) {
             Value k("b");
             Rux_DictObjRemove(nullptr, d, k);
         }},
        {"nested put",
         [](Rux_Obj *d) {
             // The path c, q adds no key to the outer dictionary, only to the empty one stored
             // under c. It still counts as a change to the outer one.
             Value k1("c"), k2("q");
             Rux_Obj *keys[] = {k1, k2};
             Rux_DictObjPutKeyList(nullptr, d, 2, keys, k1);
         }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that every search starts on an unchanged dictionary with all
        // of a, b and c present.
        Value d("a 1 b 2 c {}");
        Rux_DictSearch search;
        int done;
        ASSERT_EQ(Rux_DictObjFirst(nullptr, d, &search, nullptr, nullptr, &done), RUX_OK);
        c.apply(d);
        // The statement runs in a child process and only that one dies. In the parent the search
        // is still open, hence the Done call that follows.
        EXPECT_DEATH(Rux_DictObjNext(&search, nullptr, nullptr, &done),
                     "concurrent dictionary modification and search");
        Rux_DictObjDone(&search);
    }
}

// ---------------------------------------------------------------- key paths

TEST(DictPath, PutKeyListCreatesMissingLevels) {
    Value d(Rux_NewDictObj());
    Value x("x"), y("y"), value("value");
    Rux_Obj *keys[] = {x, y};
    // x is missing, so an empty dictionary is made for it and y goes in there. A path of one key,
    // as below, acts like a plain put.
    EXPECT_EQ(Rux_DictObjPutKeyList(nullptr, d, 2, keys, value), RUX_OK);
    EXPECT_EQ(Text(d), "x {y value}");
    Value other("other");
    Rux_Obj *oneKey[] = {other};
    EXPECT_EQ(Rux_DictObjPutKeyList(nullptr, d, 1, oneKey, value), RUX_OK);
    EXPECT_EQ(Text(d), "x {y value} other value");
    Value v2("v2");
    EXPECT_EQ(Rux_DictObjPutKeyList(nullptr, d, 2, keys, v2), RUX_OK);
    EXPECT_EQ(Text(d), "x {y v2} other value");
}

TEST(DictPath, NestedChangesLeaveSharedInnerValuesAlone) {
    Value d("a {b 1 c 2} z 0");
    Value a("a"), b("b");
    Rux_Obj *inner = nullptr;
    Rux_DictObjGet(nullptr, d, a, &inner);
    // The second reference makes the inner dictionary shared between d and held, so a change along
    // the path has to copy it first instead of writing in place.
    Value held(inner);
    Rux_Obj *keys[] = {a, b};
    Value two("2");
    EXPECT_EQ(Rux_DictObjPutKeyList(nullptr, d, 2, keys, two), RUX_OK);
    EXPECT_EQ(Text(d), "a {b 2 c 2} z 0");
    EXPECT_EQ(Text(held), "b 1 c 2");
    EXPECT_EQ(Rux_DictObjRemoveKeyList(nullptr, d, 2, keys), RUX_OK);
    EXPECT_EQ(Text(d), "a {c 2} z 0");
    EXPECT_EQ(Text(held), "b 1 c 2");
    // The links up the path are cleared once a change is in: a later change
    // made on the inner value alone reaches no further.
    Rux_Obj *now = nullptr;
    Rux_DictObjGet(nullptr, d, a, &now);
    Value c("c");
    Rux_Obj *inner2[] = {c};
    // Only d refers to this inner value, so it may be changed directly. d keeps the text cached by
    // the check above, "a {c 2} z 0", because nothing leads from the inner value back to it.
    EXPECT_EQ(Rux_DictObjRemoveKeyList(nullptr, now, 1, inner2), RUX_OK);
    EXPECT_EQ(Text(now), "");
    EXPECT_EQ(Text(d), "a {c 2} z 0");
}

struct PathErrorCase {
    Strings keys;
    const char *text;
    const char *message;
    const char *errorCode;
};

// In order: the first key is missing, a deeper one is missing, a missing key with a space is
// quoted as a list element in the error code, and a value on the way is no dictionary.
const PathErrorCase kPathErrors[] = {
    {{"x", "z"}, "a 1", "key \"x\" not known in dictionary", "RUX LOOKUP DICT x"},
    {{"a", "q", "z"}, "a {b 1}", "key \"q\" not known in dictionary", "RUX LOOKUP DICT q"},
    {{"a b", "z"}, "x 1", "key \"a b\" not known in dictionary", "RUX LOOKUP DICT {a b}"},
    {{"a", "z"}, "a {1 2 3}", "missing value to go with key", "RUX VALUE DICTIONARY"},
};

TEST(DictPath, RemoveKeyListNeedsEveryLevelButTheLast) {
    for (const PathErrorCase &c : kPathErrors) {
        SCOPED_TRACE(c.message);
        TestInterp interp;
        Value d(c.text);
        std::vector<Rux_Obj *> keys;
        for (const std::string &k : c.keys) {
            keys.push_back(Rux_NewStringObj(k.data(), static_cast<int>(k.size())));
            // The call takes an array of bare pointers, so the test holds one reference per key
            // and gives it back after the checks.
            Rux_IncrRefCount(keys.back());
        }
        EXPECT_EQ(Rux_DictObjRemoveKeyList(interp, d, static_cast<int>(keys.size()), keys.data()),
                  RUX_ERROR);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
        // A failed removal leaves the text as it was, so nothing on the path was changed before
        // the error came up.
        EXPECT_EQ(Text(d), c.text);
        for (Rux_Obj *k : keys) {
            Rux_DecrRefCount(k);
        }
    }
    // An absent last key is no error.
    Value d("a {b 1}");
    Value a("a"), q("q");
    Rux_Obj *keys[] = {a, q};
    EXPECT_EQ(Rux_DictObjRemoveKeyList(nullptr, d, 2, keys), RUX_OK);
    EXPECT_EQ(Text(d), "a {b 1}");
}

TEST(DictPath, TraceModes) {
    Value d("a {b {c 1}}");
    Value a("a"), b("b"), x("x");
    Rux_Obj *missing[] = {a, x};
    // With PATH_EXISTS a missing key is reported by the special PATH_MISSING pointer, which a
    // caller must compare for and never use as a value. Nothing is created on the way.
    EXPECT_EQ(RuxTraceDictPath(nullptr, d, 2, missing, PATH_EXISTS), PATH_MISSING);
    EXPECT_EQ(Text(d), "a {b {c 1}}");
    EXPECT_EQ(Get(d, "x"), "<absent>");

    Rux_Obj *path[] = {a, b};
    Rux_Obj *found = RuxTraceDictPath(nullptr, d, 2, path, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(found), "c 1");
    // Reading follows the path without unsharing anything.
    Rux_Obj *inner = nullptr;
    Rux_DictObjGet(nullptr, d, a, &inner);
    Value hold(inner);
    EXPECT_EQ(RuxTraceDictPath(nullptr, d, 1, path, PATH_EXISTS), inner);
    Rux_Obj *updated = RuxTraceDictPath(nullptr, d, 1, path, PATH_UPDATE);
    // hold shares the inner value, so the update mode puts an unshared copy into d and returns
    // that. A read returns the shared value itself.
    EXPECT_NE(updated, inner);
    EXPECT_EQ(Text(updated), "b {c 1}");
    // To be called once the returned dictionary has been changed: it drops the texts up the path,
    // so that d is written anew.
    InvalidateDictChain(updated);
    EXPECT_EQ(d->bytes, nullptr);
    EXPECT_EQ(Text(d), "a {b {c 1}}");

    Rux_Obj *created = RuxTraceDictPath(nullptr, d, 2, missing, PATH_CREATE);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Text(created), "");
    // x has been added under a as an empty dictionary. Without this step d could go on showing the
    // text cached before the key was made.
    InvalidateDictChain(created);
    EXPECT_EQ(Text(d), "a {b {c 1} x {}}");
    EXPECT_EQ(Text(hold), "b {c 1}");
}

TEST(DictDeathTest, MisusePanics) {
    Value d("a 1");
    // The extra reference makes d shared, which none of the four calls below accept. Each dies in
    // its own child process, so d is still intact for the next.
    Rux_IncrRefCount(d);
    Value k("a");
    Rux_Obj *keys[] = {k};
    EXPECT_DEATH(Rux_DictObjPut(nullptr, d, k, k), "Rux_DictObjPut called with shared object");
    EXPECT_DEATH(Rux_DictObjRemove(nullptr, d, k), "Rux_DictObjRemove called with shared object");
    EXPECT_DEATH(Rux_DictObjPutKeyList(nullptr, d, 1, keys, k),
                 "Rux_DictObjPutKeyList called with shared object");
    EXPECT_DEATH(Rux_DictObjRemoveKeyList(nullptr, d, 1, keys),
                 "Rux_DictObjRemoveKeyList called with shared object");
    // With d back at one reference, the panics that follow can come only from the empty key list.
    Rux_DecrRefCount(d);
    EXPECT_DEATH(Rux_DictObjPutKeyList(nullptr, d, 0, keys, k),
                 "Rux_DictObjPutKeyList called with empty key list");
    EXPECT_DEATH(Rux_DictObjRemoveKeyList(nullptr, d, 0, keys),
                 "Rux_DictObjRemoveKeyList called with empty key list");
}

TEST(DictFree, DeeplyNestedDictionariesFreeWithoutRecursion) {
    Rux_Obj *outer = Rux_NewDictObj();
    Rux_IncrRefCount(outer);
    Value key("k");
    for (int i = 0; i < 200000; i++) {
        Rux_Obj *next = Rux_NewDictObj();
        Rux_DictObjPut(nullptr, next, key, outer);
        // From here the inner dictionary is held by next alone. That leaves a chain of single
        // references, in which freeing the outermost level frees all the others in turn.
        Rux_DecrRefCount(outer);
        outer = next;
        Rux_IncrRefCount(outer);
    }
    int size = -1;
    ASSERT_EQ(Rux_DictObjSize(nullptr, outer, &size), RUX_OK);
    EXPECT_EQ(size, 1);
    // The count must be exactly 1, or the release below would not free anything and the test would
    // pass without trying the deep chain.
    EXPECT_EQ(outer->refCount, 1);
    // Dropping the last reference must come back rather than overflow the stack.
    Rux_DecrRefCount(outer);
}

} // namespace
