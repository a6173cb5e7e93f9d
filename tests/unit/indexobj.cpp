// indexobj.cpp - index values (table lookups with unique prefixes and their
// cache), wrong-argument messages, option tables and completion codes.
#include "ruxInt.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A value with one reference held for the life of the test.
class Word {
  public:
    // Takes a reference at once, so the value stays alive when the calls under test take and drop
    // references of their own.
    explicit Word(const char *text) : objPtr_(Rux_NewStringObj(text, -1)) {
        Rux_IncrRefCount(objPtr_);
    }
    ~Word() { Rux_DecrRefCount(objPtr_); }
    // A copy would release the same reference a second time in its destructor, so copying is ruled
    // out.
    Word(const Word &) = delete;
    Word &operator=(const Word &) = delete;
    Rux_Obj *get() const { return objPtr_; }
    // The implicit conversion lets a Word be passed straight to calls that take a Rux_Obj pointer
    // and be put into argument arrays.
    operator Rux_Obj *() const { return objPtr_; }

  private:
    Rux_Obj *objPtr_;
};

// Gives each test a fresh interpreter. The values a test declares in its body are released when
// the body returns, before TearDown deletes the interpreter.
class Index : public ::testing::Test {
  protected:
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() const { return Rux_GetStringResult(interp); }
    std::string ErrorCode() const {
        // The error code is read from the internal Interp struct behind the public pointer. A null
        // field means that no code is set and reads as the empty string.
        Rux_Obj *code = reinterpret_cast<Interp *>(interp)->errorCode;
        return code == nullptr ? "" : Rux_GetString(code);
    }
    // Called between the rows of a table-driven test, so that an error left by one row cannot be
    // taken for the outcome of the next.
    void ClearErrorCode() { Rux_ResetResult(interp); }

    Rux_Interp *interp = nullptr;
};

// "append" and "apply" share "app", and all three share "a". So "app" is ambiguous, while "appe",
// "appl" and "ar" each fit one name. The null pointer ends the table.
const char *const kOptions[] = {"append", "apply", "array", nullptr};

// ------------------------------------------------------------- lookups

struct LookupCase {
    const char *word;
    int flags;
    int code;
    // The row number on success. Failing rows hold -1, the value the test puts into its variable
    // beforehand.
    int index;
    const char *message;
    // The error code is compared as list text, so an empty word appears as {} and a word with a
    // space is put in braces.
    const char *errorCode;
};

// Edge cases of matching: the empty word is a prefix of all names and so ambiguous, a word longer
// than a name does not match, and case counts. With RUX_EXACT an abbreviation is "bad" and never
// "ambiguous", as the two "app" rows show.
const LookupCase kLookups[] = {
    {"appe", 0, RUX_OK, 0, "", ""},
    {"appl", 0, RUX_OK, 1, "", ""},
    {"ar", 0, RUX_OK, 2, "", ""},
    {"array", 0, RUX_OK, 2, "", ""},
    {"append", RUX_EXACT, RUX_OK, 0, "", ""},
    {"app", 0, RUX_ERROR, -1, "ambiguous option \"app\": must be append, apply, or array",
     "RUX LOOKUP INDEX option app"},
    {"", 0, RUX_ERROR, -1, "ambiguous option \"\": must be append, apply, or array",
     "RUX LOOKUP INDEX option {}"},
    {"x", 0, RUX_ERROR, -1, "bad option \"x\": must be append, apply, or array",
     "RUX LOOKUP INDEX option x"},
    {"appends", 0, RUX_ERROR, -1, "bad option \"appends\": must be append, apply, or array",
     "RUX LOOKUP INDEX option appends"},
    {"Append", 0, RUX_ERROR, -1, "bad option \"Append\": must be append, apply, or array",
     "RUX LOOKUP INDEX option Append"},
    {"appe", RUX_EXACT, RUX_ERROR, -1, "bad option \"appe\": must be append, apply, or array",
     "RUX LOOKUP INDEX option appe"},
    {"app", RUX_EXACT, RUX_ERROR, -1, "bad option \"app\": must be append, apply, or array",
     "RUX LOOKUP INDEX option app"},
    {"a b", 0, RUX_ERROR, -1, "bad option \"a b\": must be append, apply, or array",
     "RUX LOOKUP INDEX option {a b}"},
};

TEST_F(Index, LooksUpExactNamesAndUniquePrefixes) {
    for (const LookupCase &c : kLookups) {
        // A new value for each row, so no lookup can be answered from an index cached by an
        // earlier one.
        Word word(c.word);
        ClearErrorCode();
        int index = -1;
        EXPECT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", c.flags, &index), c.code)
            << c.word;
        if (c.code == RUX_OK) {
            EXPECT_EQ(index, c.index) << c.word;
        } else {
            // A failed lookup must not write to the caller's variable.
            EXPECT_EQ(index, -1) << c.word;
            EXPECT_EQ(Result(), c.message) << c.word;
            EXPECT_EQ(ErrorCode(), c.errorCode) << c.word;
            // A failed lookup must also leave the value as it was, without an index type attached
            // to it.
            EXPECT_EQ(word.get()->typePtr, nullptr) << c.word;
        }
    }
}

struct ChoicesCase {
    // Written without the closing null pointer, which the test adds before the call.
    std::vector<const char *> names;
    const char *word;
    int code;
    int index;
    const char *message;
};

// Covers how the choices are joined: "a", "a or b", "a, c, or d". Empty names are left out of the
// message but still count as rows, so "b" after "" has index 1. An empty word matches an empty
// name exactly, yet is not accepted as an abbreviation of "abc", even though that is the only
// name.
const ChoicesCase kChoices[] = {
    {{"a", "b"}, "x", RUX_ERROR, -1, "bad kind \"x\": must be a or b"},
    {{"a"}, "x", RUX_ERROR, -1, "bad kind \"x\": must be a"},
    {{"abc"}, "", RUX_ERROR, -1, "bad kind \"\": must be abc"},
    {{"", "b"}, "b", RUX_OK, 1, ""},
    {{"", "b"}, "x", RUX_ERROR, -1, "bad kind \"x\": must be b"},
    {{"", "b"}, "", RUX_OK, 0, ""},
    {{"a", "", "c"}, "x", RUX_ERROR, -1, "bad kind \"x\": must be a or c"},
    {{"a", "", "c", "d"}, "x", RUX_ERROR, -1, "bad kind \"x\": must be a, c, or d"},
    {{"a", "b", ""}, "x", RUX_ERROR, -1, "bad kind \"x\": must be a or b"},
    {{}, "x", RUX_ERROR, -1, "bad kind \"x\": no valid options"},
    {{""}, "x", RUX_ERROR, -1, "bad kind \"x\": no valid options"},
    {{}, "", RUX_ERROR, -1, "bad kind \"\": no valid options"},
};

TEST_F(Index, ListsTheChoicesOfAFailedLookup) {
    for (const ChoicesCase &c : kChoices) {
        std::vector<const char *> table = c.names;
        // The lookup walks the table until it meets a null pointer. The table is also declared
        // before the word, so it outlives any pointer to it that the word may cache.
        table.push_back(nullptr);
        Word word(c.word);
        int index = -1;
        EXPECT_EQ(Rux_GetIndexFromObj(interp, word, table.data(), "kind", 0, &index), c.code)
            << c.message;
        EXPECT_EQ(index, c.index) << c.message;
        if (c.code != RUX_OK) {
            EXPECT_EQ(Result(), c.message);
        }
    }
}

// Looks names up in an array of structs. The stride is the size of a row, and the name pointer
// must be the first member, because the call reads a string pointer at the start of each step.
TEST_F(Index, StructTablesAreWalkedByTheirStride) {
    struct Row {
        const char *name;
        int value;
        double weight;
    };
    // "se" fits "second" and "seventh" and is ambiguous, while "sec" fits one row. The last row
    // ends the table through its null name; its other members do not matter.
    const Row rows[] = {{"first", 1, 0.5}, {"second", 2, 1.5}, {"seventh", 7, 2.5},
                        {nullptr, 0, 0}};
    Word se("se");
    Word sec("sec");
    Word none("third");
    int index = -1;
    EXPECT_EQ(Rux_GetIndexFromObjStruct(interp, sec, rows, sizeof(Row), "row", 0, &index),
              RUX_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Rux_GetIndexFromObjStruct(interp, se, rows, sizeof(Row), "row", 0, &index),
              RUX_ERROR);
    // The message lists all the rows, not just the two that matched.
    EXPECT_EQ(Result(), "ambiguous row \"se\": must be first, second, or seventh");
    EXPECT_EQ(Rux_GetIndexFromObjStruct(interp, none, rows, sizeof(Row), "row", 0, &index),
              RUX_ERROR);
    EXPECT_EQ(Result(), "bad row \"third\": must be first, second, or seventh");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP INDEX row third");
}

// Without an interpreter the failure shows only in the return code. The fixture's own interpreter
// must keep its result.
TEST_F(Index, NullInterpreterGetsNoMessage) {
    Word word("x");
    Rux_SetObjResult(interp, Rux_NewStringObj("untouched", -1));
    int index = -1;
    EXPECT_EQ(Rux_GetIndexFromObj(nullptr, word, kOptions, "option", 0, &index), RUX_ERROR);
    EXPECT_EQ(Result(), "untouched");
}

// Here the word being looked up is the interpreter's current result, which the error message then
// replaces. The word's text must be read before the old result is let go, or the message would
// quote released memory.
TEST_F(Index, WordMayBeTheResultItself) {
    Rux_SetObjResult(interp, Rux_NewStringObj("ap", -1));
    int index = -1;
    EXPECT_EQ(Rux_GetIndexFromObj(interp, Rux_GetObjResult(interp), kOptions, "option", 0, &index),
              RUX_ERROR);
    EXPECT_EQ(Result(), "ambiguous option \"ap\": must be append, apply, or array");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP INDEX option ap");

    Rux_SetObjResult(interp, Rux_NewStringObj("Break", -1));
    // The completion code lookup makes the same promise: it quotes a word that its own message is
    // about to replace.
    EXPECT_EQ(RuxGetCompletionCodeFromObj(interp, Rux_GetObjResult(interp), &index), RUX_ERROR);
    EXPECT_EQ(Result(), "bad completion code \"Break\": must be ok, error, return, break, "
                        "continue, or an integer");
}

// ------------------------------------------------------------- the cache

TEST_F(Index, CacheAnswersForTheSameTableOnly) {
    // This array is not const, because the test swaps its rows while its address stays the same.
    const char *tableT[] = {"append", "apply", "array", nullptr};
    const char *const tableU[] = {"other", "append", nullptr};
    Word word("appe");
    int index = -1;
    // The first lookup stores the result in the word itself, which from then on has the "index"
    // type.
    ASSERT_EQ(Rux_GetIndexFromObj(interp, word, tableT, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 0);
    ASSERT_NE(word.get()->typePtr, nullptr);
    EXPECT_STREQ(word.get()->typePtr->name, "index");

    // With the rows changed, only the cache can still answer 0.
    tableT[0] = "apricot";
    // A fresh search for "appe" would now return 1, so the 0 below can only come from the cache.
    tableT[1] = "append";
    EXPECT_EQ(Rux_GetIndexFromObj(interp, word, tableT, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 0);
    // The plain form and the struct form with a stride of one pointer share the same cached
    // answer.
    EXPECT_EQ(Rux_GetIndexFromObjStruct(interp, word, tableT, sizeof(char *), "option", 0, &index),
              RUX_OK);
    EXPECT_EQ(index, 0);

    // Another table, or another stride over the same table, looks it up again.
    EXPECT_EQ(Rux_GetIndexFromObj(interp, word, tableU, "option", 0, &index), RUX_OK);
    // "append" is row 1 of tableU, so an answer of 0 here would mean that the cache ignored the
    // change of table.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Rux_GetIndexFromObj(interp, word, tableT, "option", 0, &index), RUX_OK);
    // The word remembers a single table. The lookup in tableU replaced the entry for tableT, so
    // tableT is searched again and its changed rows now give 1.
    EXPECT_EQ(index, 1);
    // With a stride of two pointers only "append", "appendix" and the closing null are read as
    // names; "x" and "y" are skipped over.
    const char *pairs[] = {"append", "x", "appendix", "y", nullptr, nullptr};
    EXPECT_EQ(Rux_GetIndexFromObjStruct(interp, word, pairs, 2 * sizeof(char *), "option", 0,
                                        &index),
              RUX_ERROR);
    EXPECT_EQ(Result(), "ambiguous option \"appe\": must be append or appendix");
}

// A lookup that fails in another table must not throw away the index already held for the first
// one.
TEST_F(Index, FailedLookupKeepsTheCache) {
    const char *const other[] = {"x", nullptr};
    Word word("arr");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", 0, &index), RUX_OK);
    EXPECT_EQ(Rux_GetIndexFromObj(interp, word, other, "option", 0, &index), RUX_ERROR);
    const Rux_ObjType *indexType = word.get()->typePtr;
    ASSERT_NE(indexType, nullptr);
    EXPECT_STREQ(indexType->name, "index");
    // Cleared so that the 2 checked below must have been written by this last call.
    index = -1;
    EXPECT_EQ(Rux_GetIndexFromObj(nullptr, word, kOptions, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 2);
}

// An exact lookup must not accept whatever the cache holds. The cached row counts only if the
// word's text is the full name, which is true for "apply" but not for "appe".
TEST_F(Index, ExactLookupRejectsACachedAbbreviation) {
    Word word("appe");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", 0, &index), RUX_OK);
    EXPECT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", RUX_EXACT, &index),
              RUX_ERROR);
    EXPECT_EQ(Result(), "bad option \"appe\": must be append, apply, or array");

    Word full("apply");
    ASSERT_EQ(Rux_GetIndexFromObj(interp, full, kOptions, "option", 0, &index), RUX_OK);
    index = -1;
    EXPECT_EQ(Rux_GetIndexFromObj(interp, full, kOptions, "option", RUX_EXACT, &index), RUX_OK);
    EXPECT_EQ(index, 1);
}

TEST_F(Index, RegeneratedTextIsTheFullName) {
    Word word("arr");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", 0, &index), RUX_OK);
    // With the text dropped, it has to be rebuilt from the cached table row. The word was written
    // as "arr" and comes back as "array", so an abbreviation does not survive this step.
    Rux_InvalidateStringRep(word);
    EXPECT_STREQ(Rux_GetString(word), "array");

    Rux_Obj *dupPtr = Rux_DuplicateObj(word);
    // The duplicate is held by hand here, so it needs its own reference and the matching release
    // at the end of the test.
    Rux_IncrRefCount(dupPtr);
    EXPECT_EQ(dupPtr->typePtr, word.get()->typePtr);
    // The copy must have its own internal record. With a shared one, releasing either value would
    // leave the other pointing at freed memory.
    EXPECT_NE(dupPtr->internalRep.twoPtrValue.ptr1, word.get()->internalRep.twoPtrValue.ptr1);
    Rux_InvalidateStringRep(dupPtr);
    EXPECT_STREQ(Rux_GetString(dupPtr), "array");
    index = -1;
    EXPECT_EQ(Rux_GetIndexFromObj(interp, dupPtr, kOptions, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 2);
    Rux_DecrRefCount(dupPtr);
}

// A plain type conversion has no table to search, so converting a value to this type always ends
// in an error.
TEST_F(Index, ConvertingToIndexOutsideALookupFails) {
    Word word("arr");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, word, kOptions, "option", 0, &index), RUX_OK);
    const Rux_ObjType *indexType = word.get()->typePtr;
    // The type cannot be looked up by name. The test therefore borrows the pointer from a value
    // that a lookup has already converted.
    EXPECT_EQ(Rux_GetObjType("index"), nullptr);

    Word other("foo");
    EXPECT_EQ(Rux_ConvertToType(interp, other, indexType), RUX_ERROR);
    EXPECT_EQ(Result(), "can't convert value to index except via Rux_GetIndexFromObj API");
}

TEST_F(Index, ListTablesLookUpAndDropTheirCache) {
    Word table("alpha beta gamma");
    Word word("b");
    int index = -1;
    EXPECT_EQ(GetIndexFromObjList(interp, word, table, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 1);
    // After a list lookup the word carries no index type, so a later call cannot be answered from
    // this list.
    EXPECT_EQ(word.get()->typePtr, nullptr);

    Word bad("delta");
    EXPECT_EQ(GetIndexFromObjList(interp, bad, table, "name", 0, &index), RUX_ERROR);
    EXPECT_EQ(Result(), "bad name \"delta\": must be alpha, beta, or gamma");
    EXPECT_EQ(ErrorCode(), "RUX LOOKUP INDEX name delta");

    // The very element value is found by identity, even when exact matching
    // would reject its text among duplicates.
    int objc = 0;
    // The element pointers belong to the list, so dups has to stay alive for as long as objv is
    // used.
    Rux_Obj **objv = nullptr;
    Word dups("a a b");
    ASSERT_EQ(Rux_ListObjGetElements(interp, dups, &objc, &objv), RUX_OK);
    ASSERT_EQ(objc, 3);
    index = -1;
    // By text, "a" would match element 0 first. The answer 1 shows that the value itself was
    // recognized among the elements.
    EXPECT_EQ(GetIndexFromObjList(interp, objv[1], dups, "option", 0, &index), RUX_OK);
    EXPECT_EQ(index, 1);

    Word empty("");
    // An empty list has no names to offer, so the message has its own ending instead of an empty
    // list of choices.
    EXPECT_EQ(GetIndexFromObjList(interp, word, empty, "option", 0, &index), RUX_ERROR);
    EXPECT_EQ(Result(), "bad option \"b\": no valid options");

    // Not a well-formed list, so the error comes from reading the list and no lookup message is
    // made.
    Word notList("a {b");
    EXPECT_EQ(GetIndexFromObjList(interp, word, notList, "option", 0, &index), RUX_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
}

// ---------------------------------------------------------- wrong # args

struct WrongArgsCase {
    std::vector<const char *> words;
    // Null adds nothing after the words, while an empty string still adds the separating space:
    // "cmd" against "cmd ".
    const char *message;
    const char *expected;
};

// The first word is printed as it stands, while later words are quoted like list elements: "a b"
// stays bare in front but becomes {a b} behind "cmd". An empty word shows as {}. With no words at
// all, the usage text starts without a leading space.
const WrongArgsCase kWrongArgs[] = {
    {{"lindex"}, "list ?index ...?", "wrong # args: should be \"lindex list ?index ...?\""},
    {{"string", "is"}, "class ?-strict? str",
     "wrong # args: should be \"string is class ?-strict? str\""},
    {{"cmd", "a b"}, "x", "wrong # args: should be \"cmd {a b} x\""},
    {{"a b", "c"}, nullptr, "wrong # args: should be \"a b c\""},
    {{"cmd", "#x", "{"}, nullptr, "wrong # args: should be \"cmd {#x} \\{\""},
    {{"cmd", ""}, "y", "wrong # args: should be \"cmd {} y\""},
    {{"cmd"}, nullptr, "wrong # args: should be \"cmd\""},
    {{"cmd"}, "", "wrong # args: should be \"cmd \""},
    {{}, "usage", "wrong # args: should be \"usage\""},
    {{}, nullptr, "wrong # args: should be \"\""},
};

TEST_F(Index, WrongNumArgsShowsTheWordsAndTheUsage) {
    for (const WrongArgsCase &c : kWrongArgs) {
        std::vector<Rux_Obj *> objv;
        for (const char *text : c.words) {
            objv.push_back(Rux_NewStringObj(text, -1));
            // The test holds a reference to each word during the call and gives it back once the
            // message has been checked.
            Rux_IncrRefCount(objv.back());
        }
        ClearErrorCode();
        Rux_WrongNumArgs(interp, static_cast<int>(objv.size()), objv.data(), c.message);
        EXPECT_EQ(Result(), c.expected);
        EXPECT_EQ(ErrorCode(), "RUX WRONGARGS");
        for (Rux_Obj *objPtr : objv) {
            Rux_DecrRefCount(objPtr);
        }
    }
}

// A word that was matched against a table is shown under its full name. "ar" carries a cached
// index for "array", so the usage line reads "lsort array".
TEST_F(Index, WrongNumArgsPrintsMatchedWordsInFull) {
    Word cmd("lsort");
    Word option("ar");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, option, kOptions, "option", 0, &index), RUX_OK);
    Rux_Obj *objv[] = {cmd, option};
    Rux_WrongNumArgs(interp, 2, objv, "list");
    EXPECT_EQ(Result(), "wrong # args: should be \"lsort array list\"");

    // Only the words asked for are printed.
    Rux_WrongNumArgs(interp, 1, objv, "option list");
    EXPECT_EQ(Result(), "wrong # args: should be \"lsort option list\"");
}

TEST_F(Index, WrongNumArgsShowsTheWordsAnEnsembleReplaced) {
    // "str is x" dispatched as "::rux::string::is x": two words stand for two.
    Word str("str");
    Word is("is");
    Word target("::rux::string::is");
    Word arg("x y");
    // What the user typed, next to what the command received below. The message must show the
    // first form, with no trace of the dispatch target.
    Rux_Obj *source[] = {str, is, arg};
    Rux_Obj *current[] = {target, arg};
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    iPtr->ensembleRewrite.sourceWords = source;
    // The first two typed words were replaced by one inserted word. The message therefore prints
    // two source words, then the current words from position 1 on, here {x y}.
    iPtr->ensembleRewrite.removedCount = 2;
    iPtr->ensembleRewrite.insertedCount = 1;
    Rux_WrongNumArgs(interp, 2, current, "class str");
    EXPECT_EQ(Result(), "wrong # args: should be \"str is {x y} class str\"");
    // Just the inserted word is passed, so the two typed words stand alone before the usage text.
    Rux_WrongNumArgs(interp, 1, current, "str");
    EXPECT_EQ(Result(), "wrong # args: should be \"str is str\"");

    // Fewer words than were inserted: printed as given.
    iPtr->ensembleRewrite.insertedCount = 2;
    // One word is passed but two are marked as inserted, so the rewrite cannot be mapped back and
    // the current word is printed unchanged.
    Rux_WrongNumArgs(interp, 1, current, "str");
    EXPECT_EQ(Result(), "wrong # args: should be \"::rux::string::is str\"");
    // The record points to an array local to this test, so it is cleared before the array goes
    // away and the interpreter is deleted.
    iPtr->ensembleRewrite = EnsembleRewrite{nullptr, 0, 0};
}

// With the flag set, a call keeps the message already in the result and joins its own usage to it
// with "or".
TEST_F(Index, AlternateFormIsAddedToTheFirst) {
    Word cmd("info");
    Rux_Obj *objv[] = {cmd};
    Rux_WrongNumArgs(interp, 1, objv, "level");
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    iPtr->flags |= INTERP_ALTERNATE_WRONG_ARGS;
    Rux_WrongNumArgs(interp, 1, objv, "level number");
    EXPECT_EQ(Result(), "wrong # args: should be \"info level\" or \"info level number\"");
    // The flag works for one call: it is cleared on use, so the next message starts afresh.
    EXPECT_EQ(iPtr->flags & INTERP_ALTERNATE_WRONG_ARGS, 0);
    Rux_WrongNumArgs(interp, 1, objv, "x");
    EXPECT_EQ(Result(), "wrong # args: should be \"info x\"");
}

// ------------------------------------------------------- option tables

// The rows of the tests below write here.
struct Options {
    // Defaults that no test passes as an argument, so an option that was not given can be told
    // from one that was.
    int width = 10;
    const char *wide = nullptr;
    double ratio = 1.5;
    int flag = 0;
    // Receives the index of the first word after "--". It stays -1 when parsing never meets that
    // row.
    int rest = -1;
    std::vector<std::string> funcSeen;
    std::vector<std::string> genSeen;
};

// The return value tells the parser whether the following word was used up. It depends on the
// row's client data, so one function can serve both "-take" and "-peek".
int RecordFunc(Rux_ClientData clientData, Rux_Obj *objPtr, void *dstPtr) {
    auto *seen = static_cast<std::vector<std::string> *>(dstPtr);
    // When the option is the last word, nothing follows it and the function is called with a null
    // pointer.
    seen->push_back(objPtr == nullptr ? "<null>" : Rux_GetString(objPtr));
    return clientData != nullptr;
}

// Takes two words, or fails with its own message when fewer are left.
int TakeTwo(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const *objv, void *dstPtr) {
    // A negative return makes the whole parse fail, and the message set here is the one the caller
    // sees.
    if (objc < 2) {
        Rux_SetObjResult(interp, Rux_NewStringObj("-pair needs two words", -1));
        return -1;
    }
    auto *seen = static_cast<std::vector<std::string> *>(dstPtr);
    seen->push_back(std::string(Rux_GetString(objv[0])) + "+" + Rux_GetString(objv[1]));
    // Returns how many words are left after the two it took, so the parser knows where to go on.
    return objc - 2;
}

// Builds one row for each kind of option. The rows hold addresses inside o, so o must stay in
// place until parsing is over. "-width" and "-wide" share "-wid" on purpose, for the ambiguity
// tests.
std::vector<Rux_ArgvInfo> Table(Options &o) {
    return {
        {RUX_ARGV_INT, "-width", nullptr, &o.width, "the width", nullptr},
        {RUX_ARGV_STRING, "-wide", nullptr, &o.wide, "a name", nullptr},
        {RUX_ARGV_FLOAT, "-ratio", nullptr, &o.ratio, "a ratio", nullptr},
        {RUX_ARGV_CONSTANT, "-flag", reinterpret_cast<void *>(intptr_t{42}), &o.flag, "set it",
         nullptr},
        {RUX_ARGV_FUNC, "-take", reinterpret_cast<void *>(RecordFunc), &o.funcSeen, "takes one",
         reinterpret_cast<void *>(intptr_t{1})},
        {RUX_ARGV_FUNC, "-peek", reinterpret_cast<void *>(RecordFunc), &o.funcSeen, "takes none",
         nullptr},
        {RUX_ARGV_GENFUNC, "-pair", reinterpret_cast<void *>(TakeTwo), &o.genSeen, "two words",
         nullptr},
        {RUX_ARGV_REST, "--", nullptr, &o.rest, "ends the options", nullptr},
        {RUX_ARGV_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
}

// Parses the words (the first is the command name); returns the code, and
// the leftovers when asked for them.
struct Parsed {
    int code;
    // The word count as the call left it: the number of leftovers when they were asked for and the
    // parse succeeded, otherwise the original count.
    int objc;
    std::vector<std::string> leftovers;
    // Set only if the parser replaced the leftovers pointer, which it must not do on failure.
    bool gotLeftovers = false;
};

class ParseArgs : public Index {
  protected:
    // A string row stores the text of the word itself, so the words live
    // until the test has read the options.
    void TearDown() override {
        // These references are dropped before the base class deletes the interpreter.
        for (Rux_Obj *objPtr : words_) {
            Rux_DecrRefCount(objPtr);
        }
        Index::TearDown();
    }

    // Runs one parse and copies out all that the tests need. With wantRest, unknown words are
    // collected; without it a null pointer is passed and such words are errors.
    Parsed Parse(const Rux_ArgvInfo *table, std::vector<const char *> words, bool wantRest) {
        std::vector<Rux_Obj *> objv;
        for (const char *text : words) {
            objv.push_back(Rux_NewStringObj(text, -1));
            Rux_IncrRefCount(objv.back());
        }
        Parsed p{};
        int objc = static_cast<int>(objv.size());
        // The address of p can never be an array returned by the parser, so comparing with it
        // afterwards shows whether the pointer was written.
        Rux_Obj **rem = reinterpret_cast<Rux_Obj **>(&p); // must stay untouched on failure
        p.code = Rux_ParseArgsObjv(interp, table, &objc, objv.data(), wantRest ? &rem : nullptr);
        p.objc = objc;
        if (wantRest && rem != reinterpret_cast<Rux_Obj **>(&p)) {
            p.gotLeftovers = true;
            // The count was updated by the call, so it now covers the leftovers, with the command
            // name first.
            for (int i = 0; i < objc; i++) {
                p.leftovers.emplace_back(Rux_GetString(rem[i]));
            }
            EXPECT_EQ(rem[objc], nullptr);
            // The caller owns the array but not the values in it, whose references are still held
            // through objv. The texts were copied above, so nothing points into the array now.
            Rux_Free(reinterpret_cast<char *>(rem));
        }
        // Hands the references to the fixture, which gives them up in TearDown.
        words_.insert(words_.end(), objv.begin(), objv.end());
        return p;
    }

  private:
    std::vector<Rux_Obj *> words_;
};

TEST_F(ParseArgs, EachRowTypeStoresItsValue) {
    Options o;
    auto table = Table(o);
    // "-take" uses up "t1", while "-peek" looks at "p1" and leaves it. The closing "-pe" is a
    // valid abbreviation of "-peek" with no word behind it, so its function receives null.
    Parsed p = Parse(table.data(),
                     {"cmd", "-width", "5", "-wide", "hello", "-ratio", "0.25", "-flag", "-take",
                      "t1", "-peek", "p1", "-pair", "x", "y", "-wid=", "-pe"},
                     true);
    ASSERT_EQ(p.code, RUX_OK) << Result();
    EXPECT_EQ(o.width, 5);
    EXPECT_STREQ(o.wide, "hello");
    EXPECT_DOUBLE_EQ(o.ratio, 0.25);
    EXPECT_EQ(o.flag, 42);
    EXPECT_EQ(o.funcSeen, (std::vector<std::string>{"t1", "p1", "<null>"}));
    EXPECT_EQ(o.genSeen, (std::vector<std::string>{"x+y"}));
    EXPECT_EQ(o.rest, -1);
    // "p1" was not taken by -peek, and "-wid=" names no row.
    EXPECT_EQ(p.leftovers, (std::vector<std::string>{"cmd", "p1", "-wid="}));
    // The call has lowered the count from 17 words to the 3 that no row used.
    EXPECT_EQ(p.objc, 3);
}

TEST_F(ParseArgs, RestRowStopsParsing) {
    Options o;
    auto table = Table(o);
    Parsed p = Parse(table.data(), {"cmd", "a", "-width", "3", "--", "-wide", "x"}, true);
    ASSERT_EQ(p.code, RUX_OK) << Result();
    EXPECT_EQ(o.width, 3);
    EXPECT_EQ(o.wide, nullptr);
    // "--" is word 4, so the stored index is 5, where "-wide" stands. That word is then passed
    // through untouched and not parsed as an option.
    EXPECT_EQ(o.rest, 5);
    EXPECT_EQ(p.leftovers, (std::vector<std::string>{"cmd", "a", "-wide", "x"}));

    Options o2;
    auto table2 = Table(o2);
    Parsed q = Parse(table2.data(), {"cmd", "-flag", "--"}, false);
    ASSERT_EQ(q.code, RUX_OK);
    // With "--" as the last word the index is 3, equal to the word count, meaning that nothing
    // follows. Without a request for leftovers the count itself stays as it was.
    EXPECT_EQ(o2.rest, 3);
    EXPECT_EQ(q.objc, 3);
}

struct ParseErrorCase {
    std::vector<const char *> words;
    bool wantRest;
    const char *message;
};

// A missing argument is reported under the word as typed ("-widt"), a bad value under the full
// name ("-width"). Ambiguity fails even when leftovers are wanted, whereas unknown words fail only
// without them. A lone "-" is unrecognized and not ambiguous, although it begins all the names.
const ParseErrorCase kParseErrors[] = {
    {{"cmd", "-wid", "5"}, false, "ambiguous option \"-wid\""},
    {{"cmd", "-wid", "5"}, true, "ambiguous option \"-wid\""},
    {{"cmd", "-width"}, true, "\"-width\" option requires an additional argument"},
    {{"cmd", "-widt"}, false, "\"-widt\" option requires an additional argument"},
    {{"cmd", "-wide"}, false, "\"-wide\" option requires an additional argument"},
    {{"cmd", "-r"}, false, "\"-r\" option requires an additional argument"},
    {{"cmd", "-width", "x"}, true, "expected integer argument for \"-width\" but got \"x\""},
    {{"cmd", "-widt", "1.5"}, false, "expected integer argument for \"-width\" but got \"1.5\""},
    {{"cmd", "-ratio", "abc"}, false,
     "expected floating-point argument for \"-ratio\" but got \"abc\""},
    {{"cmd", "-bogus"}, false, "unrecognized argument \"-bogus\""},
    {{"cmd", "plain"}, false, "unrecognized argument \"plain\""},
    {{"cmd", ""}, false, "unrecognized argument \"\""},
    {{"cmd", "-"}, false, "unrecognized argument \"-\""},
    {{"cmd", "a", "-pair", "x"}, true, "-pair needs two words"},
};

TEST_F(ParseArgs, FailuresLeaveTheirMessageAndNoLeftovers) {
    for (const ParseErrorCase &c : kParseErrors) {
        // Fresh targets for each row, so a value stored before one failure does not carry over to
        // the next.
        Options o;
        auto table = Table(o);
        int before = static_cast<int>(c.words.size());
        Parsed p = Parse(table.data(), c.words, c.wantRest);
        EXPECT_EQ(p.code, RUX_ERROR) << c.message;
        EXPECT_EQ(Result(), c.message);
        // On failure both outputs must stay as they were: the count keeps its old value, and the
        // leftovers pointer is not set even if "a" had already been put aside.
        EXPECT_EQ(p.objc, before) << c.message;
        EXPECT_FALSE(p.gotLeftovers) << c.message;
    }
}

TEST_F(ParseArgs, ExactNameWinsOverAbbreviations) {
    int a = 0;
    int b = 0;
    int c = 0;
    // "-wid" comes after two longer names that it also abbreviates. The search must go on past
    // them and let the exact name win instead of stopping at the ambiguity.
    const Rux_ArgvInfo table[] = {
        {RUX_ARGV_CONSTANT, "-widex", reinterpret_cast<void *>(intptr_t{1}), &a, nullptr, nullptr},
        {RUX_ARGV_CONSTANT, "-widey", reinterpret_cast<void *>(intptr_t{1}), &b, nullptr, nullptr},
        {RUX_ARGV_CONSTANT, "-wid", reinterpret_cast<void *>(intptr_t{1}), &c, nullptr, nullptr},
        {RUX_ARGV_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    Parsed p = Parse(table, {"cmd", "-wid", "-widey"}, false);
    ASSERT_EQ(p.code, RUX_OK) << Result();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
}

TEST_F(ParseArgs, HelpRowGivesTheUsageText) {
    int count = 7;
    double scale = 2.5;
    const char *name = "fred";
    // A string option whose target is null has no default to show, so its help entry lacks the
    // default line.
    const char *unset = nullptr;
    int flag = 0;
    const Rux_ArgvInfo table[] = {
        {RUX_ARGV_HELP, nullptr, nullptr, nullptr, "Options of the test:", nullptr},
        {RUX_ARGV_INT, "-count", nullptr, &count, "how many", nullptr},
        {RUX_ARGV_FLOAT, "-s", nullptr, &scale, "scale", nullptr},
        {RUX_ARGV_STRING, "-name", nullptr, &name, "who", nullptr},
        {RUX_ARGV_STRING, "-other", nullptr, &unset, "unset", nullptr},
        {RUX_ARGV_CONSTANT, "-on", reinterpret_cast<void *>(intptr_t{1}), &flag, "switch",
         nullptr},
        {RUX_ARGV_HELP, "-help", nullptr, nullptr, "print this", nullptr},
        {RUX_ARGV_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The defaults are read from the targets when the help is made. "-count 3" was handled
    // earlier, so the text shows 3 and not the initial 7. The help ends the parse with an error
    // code, and "-on" after it is never reached.
    Parsed p = Parse(table, {"cmd", "-count", "3", "-help", "-on"}, true);
    EXPECT_EQ(p.code, RUX_ERROR);
    EXPECT_FALSE(p.gotLeftovers);
    // Names are padded to the longest one, six characters here, so that the descriptions line up.
    // A help row without a name adds only its text, and constant rows show no default.
    EXPECT_EQ(Result(), "Command-specific options:"
                        "\nOptions of the test:"
                        "\n -count: how many\n\t\tDefault value: 3"
                        "\n -s:     scale\n\t\tDefault value: 2.5"
                        "\n -name:  who\n\t\tDefault value: \"fred\""
                        "\n -other: unset"
                        "\n -on:    switch"
                        "\n -help:  print this");
    EXPECT_EQ(flag, 0);

    // Short names are padded to at least four characters.
    const Rux_ArgvInfo small[] = {
        {RUX_ARGV_HELP, "-h", nullptr, nullptr, "help", nullptr},
        {RUX_ARGV_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    Parse(small, {"cmd", "-h"}, false);
    EXPECT_EQ(Result(), "Command-specific options:\n -h:   help");
}

// The row is found by its name, but its type is none that the parser knows. The parse fails with a
// message giving the number and returns no leftovers.
TEST_F(ParseArgs, UnknownRowTypeFails) {
    int x = 0;
    const Rux_ArgvInfo table[] = {
        {99, "-odd", nullptr, &x, nullptr, nullptr},
        {RUX_ARGV_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    Parsed p = Parse(table, {"cmd", "-odd"}, true);
    EXPECT_EQ(p.code, RUX_ERROR);
    EXPECT_EQ(Result(), "bad argument type 99 in Rux_ArgvInfo");
    EXPECT_FALSE(p.gotLeftovers);
}

// The command name is not parsed as an option and always heads the leftovers, so a call with no
// arguments gives a list of one.
TEST_F(ParseArgs, NoArgumentsGiveJustTheCommandName) {
    Options o;
    auto table = Table(o);
    Parsed p = Parse(table.data(), {"cmd"}, true);
    ASSERT_EQ(p.code, RUX_OK);
    EXPECT_EQ(p.leftovers, (std::vector<std::string>{"cmd"}));
    EXPECT_EQ(o.width, 10);
}

// ----------------------------------------------------- completion codes

struct CodeCase {
    const char *text;
    int code;
    // Compared only when the conversion succeeds; the error rows hold 0 as a filler.
    int value;
};

// The five names stand for 0 to 4, and any integer is taken as it is, negative ones included.
// Names must be complete and in lower case, so "br" and "Break" fail, as do the empty word and
// 3.5.
const CodeCase kCodes[] = {
    {"ok", RUX_OK, 0},         {"error", RUX_OK, 1},   {"return", RUX_OK, 2},
    {"break", RUX_OK, 3},      {"continue", RUX_OK, 4}, {"7", RUX_OK, 7},
    {"-1", RUX_OK, -1},        {"0", RUX_OK, 0},        {"Break", RUX_ERROR, 0},
    {"br", RUX_ERROR, 0},      {"", RUX_ERROR, 0},      {"3.5", RUX_ERROR, 0},
};

TEST_F(Index, CompletionCodesAreNamesOrIntegers) {
    for (const CodeCase &c : kCodes) {
        Word word(c.text);
        // The second round uses the same value again, now with whatever the first conversion
        // cached in it, and must give the same outcome.
        for (int round = 0; round < 2; round++) {
            ClearErrorCode();
            // No row uses -99, so a success that failed to write the value would be noticed.
            int value = -99;
            EXPECT_EQ(RuxGetCompletionCodeFromObj(interp, word, &value), c.code) << c.text;
            if (c.code == RUX_OK) {
                EXPECT_EQ(value, c.value) << c.text;
            } else {
                EXPECT_EQ(Result(), std::string("bad completion code \"") + c.text +
                                        "\": must be ok, error, return, break, continue, or "
                                        "an integer");
                EXPECT_EQ(ErrorCode(), "RUX RESULT ILLEGAL_CODE");
            }
        }
    }
}

TEST_F(Index, CompletionCodeWithoutInterpreter) {
    Word word("Break");
    int value = -99;
    // A null interpreter is accepted: the failure is reported by the return code alone.
    EXPECT_EQ(RuxGetCompletionCodeFromObj(nullptr, word, &value), RUX_ERROR);

    // A word matched against another table is still read as a code.
    const char *const table[] = {"break", "7", nullptr};
    Word seven("7");
    int index = -1;
    ASSERT_EQ(Rux_GetIndexFromObj(interp, seven, table, "x", 0, &index), RUX_OK);
    // The word now carries a cached index of 1 from the other table. Using that as a completion
    // code would give 1, so the call must go back to the text and return 7.
    EXPECT_EQ(RuxGetCompletionCodeFromObj(nullptr, seven, &value), RUX_OK);
    EXPECT_EQ(value, 7);
}

// --------------------------------------------------------- ::rux::prefix

TEST_F(Index, PrefixIsAnEnsembleExportedFromRux) {
    // The ensemble and its three subcommands must all exist as commands, so each can also be
    // called by its full name.
    Rux_Command *token = Rux_FindCommand(interp, "::rux::prefix", nullptr, 0);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(Rux_IsEnsemble(token));
    for (const char *sub : {"::rux::prefix::all", "::rux::prefix::longest", "::rux::prefix::match"}) {
        EXPECT_NE(Rux_FindCommand(interp, sub, nullptr, 0), nullptr) << sub;
    }

    Rux_Namespace *ruxNsPtr = Rux_FindNamespace(interp, "::rux", nullptr, 0);
    ASSERT_NE(ruxNsPtr, nullptr);
    // Starts as an empty value, to which the export patterns are appended. It must stay alive
    // while the patterns array is read, since that array belongs to it.
    Word exports("");
    ASSERT_EQ(Rux_AppendExportList(interp, ruxNsPtr, exports), RUX_OK);
    int count;
    Rux_Obj **patterns;
    ASSERT_EQ(Rux_ListObjGetElements(interp, exports, &count, &patterns), RUX_OK);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        names.emplace_back(Rux_GetString(patterns[i]));
    }
    // Looks for "prefix" anywhere among the patterns, so the test depends neither on their order
    // nor on what else is exported.
    EXPECT_NE(std::find(names.begin(), names.end(), "prefix"), names.end());
}

} // namespace
