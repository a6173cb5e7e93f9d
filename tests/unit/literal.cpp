// literal.cpp - the interpreter's shared literal table.
#include "bytecode/ruxCompile.h"

#include <memory>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Literals : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        tablePtr = &reinterpret_cast<Interp *>(interp)->literalTable;
        if (tablePtr->buckets == nullptr) {
            RuxInitLiteralTable(tablePtr);
        }
        base = tablePtr->numEntries;
    }
    void TearDown() override { Rux_DeleteInterp(interp); }

    Rux_Obj *Create(const char *text, Namespace *nsPtr, int *newPtr,
                    LiteralEntry **entryPtr = nullptr) {
        return RuxCreateLiteral(interp, const_cast<char *>(text), static_cast<int>(strlen(text)),
                                static_cast<unsigned>(-1), newPtr, nsPtr, 0, entryPtr);
    }

    Rux_Interp *interp = nullptr;
    LiteralTable *tablePtr = nullptr;
    int base = 0;
    // Only its address matters: literals compare namespaces by pointer.
    Namespace *fakeNs = reinterpret_cast<Namespace *>(&base);
};

TEST_F(Literals, TheSameTextIsSharedAndCounted) {
    int isNew;
    LiteralEntry *entryPtr;
    Rux_Obj *first = Create("puts", nullptr, &isNew, &entryPtr);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(entryPtr->refCount, 1);
    EXPECT_EQ(first->refCount, 1);
    Rux_Obj *second = Create("puts", nullptr, &isNew);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(entryPtr->refCount, 2);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, first), entryPtr);
}

TEST_F(Literals, CommandNamesAreKeptPerNamespace) {
    int isNew;
    Rux_Obj *plain = Create("set", nullptr, &isNew);
    Rux_Obj *command = Create("set", fakeNs, &isNew);
    EXPECT_EQ(isNew, 1);
    EXPECT_NE(plain, command);
    EXPECT_EQ(Create("set", fakeNs, &isNew), command);
    EXPECT_EQ(tablePtr->numEntries, base + 2);
}

TEST_F(Literals, LookingUpOnlyCreatesNothing) {
    EXPECT_EQ(Create("absent", nullptr, nullptr), nullptr);
    EXPECT_EQ(tablePtr->numEntries, base);
    RuxInvalidateCmdLiteral(interp, "absent", fakeNs);
    EXPECT_EQ(tablePtr->numEntries, base);
}

TEST_F(Literals, HeapTextIsAdoptedOrFreed) {
    int isNew;
    char *text = Rux_Alloc(6);
    memcpy(text, "adopt", 6);
    Rux_Obj *objPtr = RuxCreateLiteral(interp, text, 5, static_cast<unsigned>(-1), &isNew,
                                       nullptr, LITERAL_ON_HEAP, nullptr);
    EXPECT_EQ(objPtr->bytes, text);
    char *again = Rux_Alloc(6);
    memcpy(again, "adopt", 6);
    // The duplicate text is freed (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(RuxCreateLiteral(interp, again, 5, static_cast<unsigned>(-1), &isNew, nullptr,
                               LITERAL_ON_HEAP, nullptr),
              objPtr);
}

TEST_F(Literals, TheTwelfthEntryGrowsTheTableFourfold) {
    // Start-up scripts have filled the interpreter's table already: the rule
    // is checked on a fresh table swapped in for the test (the saved record's
    // bucket pointer, even an inline one, is valid again once copied back).
    LiteralTable saved = *tablePtr;
    RuxInitLiteralTable(tablePtr);
    int isNew;
    std::vector<Rux_Obj *> values;
    for (int i = 0; i < 11; i++) {
        values.push_back(Create(("w" + std::to_string(i)).c_str(), nullptr, &isNew));
    }
    EXPECT_EQ(tablePtr->numBuckets, 4);
    values.push_back(Create("w11", nullptr, &isNew));
    EXPECT_EQ(tablePtr->numBuckets, 16);
    EXPECT_EQ(tablePtr->rebuildSize, 48);
    EXPECT_EQ(tablePtr->mask, 15);
    // Every entry is still found after the move.
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(Create(("w" + std::to_string(i)).c_str(), nullptr, &isNew), values[i]);
        EXPECT_EQ(isNew, 0);
    }
    RuxDeleteLiteralTable(interp, tablePtr);
    *tablePtr = saved;
}

TEST_F(Literals, AnEntryLiesInTheBucketOfItsTextsHash) {
    // Texts of every length up to several wide steps of the hash, with bytes
    // above 127 among them: each entry must sit where h*9+byte puts it, in a
    // table grown to 1024 buckets, so the bucket depends on the bytes' order.
    LiteralTable saved = *tablePtr;
    RuxInitLiteralTable(tablePtr);
    int filler;
    for (int i = 0; i < 800; i++) {
        Create(("f" + std::to_string(i)).c_str(), nullptr, &filler);
    }
    ASSERT_EQ(tablePtr->mask, 1023);
    std::string text;
    for (int length = 0; length <= 70; length++) {
        int isNew;
        LiteralEntry *entryPtr;
        Rux_Obj *value = Create(text.c_str(), nullptr, &isNew, &entryPtr);
        Rux_IncrRefCount(value);
        unsigned int hash = 0;
        for (unsigned char c : text) {
            hash = hash * 9 + c;
        }
        bool found = false;
        for (LiteralEntry *p = tablePtr->buckets[hash & tablePtr->mask]; p != nullptr; p = p->next) {
            found = found || p == entryPtr;
        }
        EXPECT_TRUE(found) << "length " << length;
        RuxReleaseLiteral(interp, value);
        text.push_back(static_cast<char>(length % 3 == 0 ? 0xC0 + length : 'a' + length % 26));
    }
    RuxDeleteLiteralTable(interp, tablePtr);
    *tablePtr = saved;
}

TEST_F(Literals, ReleasingTheLastUseRemovesTheEntry) {
    int isNew;
    Rux_Obj *objPtr = Create("gone", nullptr, &isNew);
    Rux_IncrRefCount(objPtr); // the use
    Rux_IncrRefCount(objPtr); // the test's own hold
    RuxReleaseLiteral(interp, objPtr);
    EXPECT_EQ(tablePtr->numEntries, base);
    EXPECT_EQ(objPtr->refCount, 1);
    Rux_Obj *fresh = Create("gone", nullptr, &isNew);
    EXPECT_EQ(isNew, 1);
    EXPECT_NE(fresh, objPtr);
    Rux_DecrRefCount(objPtr);

    // A value the table does not hold only loses the caller's reference.
    Rux_Obj *privateValue = Rux_NewStringObj("gone", -1);
    Rux_IncrRefCount(privateValue);
    Rux_IncrRefCount(privateValue);
    RuxReleaseLiteral(interp, privateValue);
    EXPECT_EQ(privateValue->refCount, 1);
    Rux_DecrRefCount(privateValue);
    EXPECT_EQ(tablePtr->numEntries, base + 1);
}

TEST_F(Literals, InvalidatingACommandLiteralDropsItsCachedCommand) {
    int isNew;
    Rux_Obj *objPtr = Create("cmd", fakeNs, &isNew);
    objPtr->typePtr = &ruxCmdNameType;
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    RuxInvalidateCmdLiteral(interp, "cmd", nullptr);
    EXPECT_EQ(objPtr->typePtr, &ruxCmdNameType);
    RuxInvalidateCmdLiteral(interp, "cmd", fakeNs);
    EXPECT_EQ(objPtr->typePtr, nullptr);
}

// ------------------------------------------------ compilation literals

// A compile environment whose rows give their uses back at the end, as a
// compilation that is thrown away does.
struct Env {
    explicit Env(Rux_Interp *interp) : interp(interp) {
        RuxInitCompileEnv(interp, env.get(), "", 0, nullptr, 0);
    }
    ~Env() {
        for (int i = 0; i < env->literalCount; i++) {
            RuxReleaseLiteral(interp, env->literalArray[i].value);
        }
        RuxFreeCompileEnv(env.get());
    }
    int Register(const char *text, int flags = 0) {
        return RuxRegisterLiteral(env.get(), const_cast<char *>(text), -1, flags);
    }
    Rux_Obj *Value(int index) const { return env->literalArray[index].value; }
    CompileEnv *operator->() const { return env.get(); }

    Rux_Interp *interp;
    std::unique_ptr<CompileEnv> env = std::make_unique<CompileEnv>();
};

TEST_F(Literals, ATextIsOneRowPerCompilationAndOneValuePerInterpreter) {
    Rux_Obj *shared;
    {
        Env one(interp);
        int first = one.Register("foo");
        Rux_Obj *objPtr = one.Value(first);
        EXPECT_EQ(objPtr->refCount, 2); // the table's and the row's
        EXPECT_EQ(one.Register("foo"), first);
        EXPECT_EQ(one->literalCount, 1);
        EXPECT_EQ(objPtr->refCount, 2);
        EXPECT_EQ(one->literalArray[first].refCount, -1);
        LiteralEntry *globalPtr = RuxLookupLiteralEntry(interp, objPtr);
        ASSERT_NE(globalPtr, nullptr);
        EXPECT_EQ(globalPtr->refCount, 1);

        Env two(interp);
        EXPECT_EQ(two.Register("bar"), 0);
        int again = two.Register("foo");
        EXPECT_EQ(again, 1);
        EXPECT_EQ(two.Value(again), objPtr);
        EXPECT_EQ(globalPtr->refCount, 2);
        EXPECT_EQ(objPtr->refCount, 3);
        shared = objPtr;
        Rux_IncrRefCount(shared);
    }
    // Both compilations gave their uses back: the entry is gone.
    EXPECT_EQ(RuxLookupLiteralEntry(interp, shared), nullptr);
    EXPECT_EQ(tablePtr->numEntries, base);
    EXPECT_EQ(shared->refCount, 1);
    Rux_DecrRefCount(shared);
}

TEST_F(Literals, LengthsAndHeapTextsOfRegistrations) {
    Env env(interp);
    int index = RuxRegisterLiteral(env.env.get(), const_cast<char *>("abcdef"), 3, 0);
    int length;
    EXPECT_STREQ(Rux_GetStringFromObj(env.Value(index), &length), "abc");
    EXPECT_EQ(length, 3);
    int empty = RuxRegisterLiteral(env.env.get(), nullptr, -1, 0);
    Rux_GetStringFromObj(env.Value(empty), &length);
    EXPECT_EQ(length, 0);
    EXPECT_NE(empty, index);
    // A heap text is adopted when new and freed when already there (the
    // sanitizer build sees a leak or a double free otherwise).
    char *text = Rux_Alloc(4);
    memcpy(text, "abc", 4);
    EXPECT_EQ(RuxRegisterLiteral(env.env.get(), text, 3, LITERAL_ON_HEAP), index);
    text = Rux_Alloc(5);
    memcpy(text, "heap", 5);
    int heap = RuxRegisterLiteral(env.env.get(), text, 4, LITERAL_ON_HEAP);
    EXPECT_EQ(env.Value(heap)->bytes, text);
}

TEST_F(Literals, CommandNamesAreSharedPerNamespace) {
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *globalNs = iPtr->globalNamespace;
    Namespace *nsA =
        reinterpret_cast<Namespace *>(Rux_CreateNamespace(interp, "::a", nullptr, nullptr));
    ASSERT_NE(nsA, nullptr);
    Namespace *saved = iPtr->variableFrame->namespacePtr;

    Env plain(interp);
    int ordinary = plain.Register("set");
    // Locally the first row stands for the text, command name or not.
    EXPECT_EQ(plain.Register("set", LITERAL_CMD_NAME), ordinary);

    iPtr->variableFrame->namespacePtr = nsA;
    Env inA(interp);
    int inACmd = inA.Register("set", LITERAL_CMD_NAME);
    int rooted = inA.Register("::set", LITERAL_CMD_NAME);
    iPtr->variableFrame->namespacePtr = saved;

    EXPECT_NE(inA.Value(inACmd), plain.Value(ordinary));
    EXPECT_EQ(RuxLookupLiteralEntry(interp, inA.Value(inACmd))->namespacePtr, nsA);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, plain.Value(ordinary))->namespacePtr, nullptr);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, inA.Value(rooted))->namespacePtr, globalNs);

    Env atTop(interp);
    EXPECT_EQ(atTop.Value(atTop.Register("::set", LITERAL_CMD_NAME)), inA.Value(rooted));
    EXPECT_NE(atTop.Value(atTop.Register("set", LITERAL_CMD_NAME)), inA.Value(inACmd));
}

TEST_F(Literals, AHiddenLiteralHasAPrivateValue) {
    Env env(interp);
    int index = env.Register("hide");
    Rux_Obj *shared = env.Value(index);
    Env other(interp);
    other.Register("hide");
    LiteralEntry *globalPtr = RuxLookupLiteralEntry(interp, shared);
    EXPECT_EQ(globalPtr->refCount, 2);

    RuxHideLiteral(interp, env.env.get(), index);
    Rux_Obj *hidden = env.Value(index);
    EXPECT_NE(hidden, shared);
    EXPECT_STREQ(Rux_GetString(hidden), "hide");
    EXPECT_EQ(hidden->refCount, 1);
    EXPECT_EQ(RuxLookupLiteralEntry(interp, hidden), nullptr);
    EXPECT_EQ(globalPtr->refCount, 1);
    EXPECT_EQ(shared->refCount, 2);
    EXPECT_EQ(env->localLitTable.numEntries, 0);

    // The text registered again gets a new, shared row.
    int again = env.Register("hide");
    EXPECT_NE(again, index);
    EXPECT_EQ(env.Value(again), shared);
}

TEST_F(Literals, AnAddedValueIsNeitherSharedNorFound) {
    Env env(interp);
    Rux_Obj *objPtr = Rux_NewStringObj("own", -1);
    LiteralEntry *rowPtr;
    int index = RuxAddLiteralObj(env.env.get(), objPtr, &rowPtr);
    EXPECT_EQ(rowPtr, &env->literalArray[index]);
    EXPECT_EQ(rowPtr->refCount, -1);
    EXPECT_EQ(objPtr->refCount, 1);
    EXPECT_EQ(env->localLitTable.numEntries, 0);
    EXPECT_EQ(tablePtr->numEntries, base);
    EXPECT_NE(env.Register("own"), index);
    // Hiding a row that was never shared leaves the local table alone.
    RuxHideLiteral(interp, env.env.get(), index);
    EXPECT_EQ(env->localLitTable.numEntries, 1);
}

TEST_F(Literals, GrowingTheLiteralArrayKeepsRowsAndChains) {
    Env env(interp);
    std::vector<Rux_Obj *> values;
    for (int i = 0; i < COMPILEENV_INIT_NUM_OBJECTS; i++) {
        EXPECT_EQ(env.Register(("lit" + std::to_string(i)).c_str()), i);
        values.push_back(env.Value(i));
    }
    EXPECT_FALSE(env->literalsOnHeap);
    EXPECT_EQ(env.Register("lit60"), 60);
    EXPECT_TRUE(env->literalsOnHeap);
    EXPECT_EQ(env->literalCapacity, 120);
    values.push_back(env.Value(60));
    for (int i = 61; i < 130; i++) {
        EXPECT_EQ(env.Register(("lit" + std::to_string(i)).c_str()), i);
        values.push_back(env.Value(i));
    }
    EXPECT_EQ(env->literalCapacity, 240);
    EXPECT_EQ(env->localLitTable.numEntries, 130);
    EXPECT_EQ(env->localLitTable.numBuckets, 64);
    for (int i = 0; i < 130; i++) {
        EXPECT_EQ(env.Register(("lit" + std::to_string(i)).c_str()), i);
        EXPECT_EQ(env.Value(i), values[i]);
    }
    EXPECT_EQ(env->literalCount, 130);
}

// A literal that names a local of its procedure and is also run as code in
// that procedure's frame must not keep the procedure's names alive (and so
// itself) once the procedure is gone.
TEST_F(Literals, CodeRunFromALocalsNameIsFreedWithItsProcedure) {
    const char *const scripts[] = {
        "proc f {a} {expr {a}}; catch {f 1}; rename f {}",
        "proc f {a} {subst -nocommands a}; f 1; rename f {}",
        "proc f {a} {eval a}; catch {f 1}; rename f {}",
        "proc f {a} a; catch {f 1}; rename f {}",
        "proc f {a b} {set b}; f 1 2; proc g {} {set b}; catch g; rename f {}; rename g {}",
        "proc f {a} {expr {a}}; catch {f 1}; proc f {a} {expr {a}}; catch {f 1}; rename f {}",
        // Two procedures whose names each hold code run in the other's frame.
        ("proc f {a} {expr {b}}; proc g {b} {expr {a}}; catch {f 1}; catch {g 1}; "
         "rename f {}; rename g {}"),
        // The code held by something the name holds: its list form's element.
        "proc f {} {set x 1; set _ $x; catch {eval [lindex x 0]}}; f; rename f {}",
        "proc f {} {set x 1; set _ $x; catch {expr [lindex x 0]}}; f; rename f {}",
        ("proc f {} {set x 1; set _ $x; foreach v [info locals] {catch {eval [lindex $v 0]}}}; "
         "f; rename f {}"),
        // The old body still running after its procedure is redefined or gone.
        "proc f {} {set x 1; set _ $x; proc f {} {}; catch {eval [lindex x 0]}}; f; rename f {}",
        "proc f {} {set x 1; set _ $x; proc f {} {}; catch {eval x}}; f; rename f {}",
        "proc f {} {set x 1; set _ $x; rename f {}; catch {eval [lindex x 0]}}; f",
        ("proc f {} {set x 1; set _ $x; proc f {} {set x 2; set _ $x; catch {eval [lindex x 0]}}; "
         "catch {eval [lindex x 0]}; f}; f; rename f {}"),
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        ASSERT_EQ(Rux_Eval(interp, script), RUX_OK) << Rux_GetStringResult(interp);
        Rux_ResetResult(interp);
        EXPECT_EQ(tablePtr->numEntries, base);
    }
}

// A shared literal reaches the value compiled from its own text, or the code
// of that value holds something made of that text: each is freed once the
// procedure that made them is gone.
TEST_F(Literals, CodeThatCouldReachItsOwnValueIsFreedWithItsProcedure) {
    const char *const scripts[] = {
        // A literal's list element compiled holds the literal of its text.
        "proc q {} {foreach x {abc} {subst $x}}; q; rename q {}",
        "proc q {} {subst [lindex abc 0]}; q; rename q {}",
        "proc q {} {foreach x {abc} {uplevel 0 [list subst $x]}}; q; rename q {}",
        "proc q {} {foreach x {abc} {eval [list subst $x]}}; q; rename q {}",
        // The message of a syntax error quotes the text compiled; made into
        // a list or code, it would find that text's literal again.
        "proc q {} {set t (; catch {expr $t} m; foreach e $m {catch {expr $e}}}; q; rename q {}",
        "proc q {} {set t (; catch {expr $t} m; catch {eval $m}}; q; rename q {}",
        ("proc q {} {set t (; catch {expr $t}; set s [info errorstack]; "
         "catch {eval [lindex $s 1 1]}}; q; rename q {}"),
        ("proc q {} {set t PARSE; catch {expr $t}; set s [info errorstack]; "
         "set c [dict get [lindex $s 1 2] -errorcode]; string length $c; catch {eval $c}}; "
         "q; rename q {}"),
        // A subcommand word of an ensemble's own target.  The error stack
        // holds the words of failed calls until the next error.
        ("namespace ensemble create -command ::e -map {a {::apply {{} {e a}}}}; catch {e a}; "
         "rename e {}; catch {error again}"),
        ("namespace ensemble create -command ::e -map {a {::apply {{n} {if {$n} {e a 0}}}}}; "
         "e a 1; rename e {}"),
    };
    // Each in an interpreter of its own, so one leak does not hide behind
    // another.
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        Rux_Interp *own = Rux_CreateInterp();
        LiteralTable *ownTable = &reinterpret_cast<Interp *>(own)->literalTable;
        int ownBase = ownTable->numEntries;
        ASSERT_EQ(Rux_Eval(own, script), RUX_OK) << Rux_GetStringResult(own);
        Rux_ResetResult(own);
        EXPECT_EQ(ownTable->numEntries, ownBase);
        Rux_DeleteInterp(own);
    }
}

// A value found as a compiled local's name remembers the slot, not the
// slot's name value: that is a literal, and the value may be made from it
// (its list element, a copy of it) and so be held by it.
TEST_F(Literals, ANameFoundAsACompiledLocalHoldsNoName) {
    const char *const scripts[] = {
        "proc q {x} {foreach v x {set $v 1}}; q 0; rename q {}",
        "proc q {x} {set s x; set v [subst $s]; set $v 1}; q 0; rename q {}",
        "proc q {x} {set v [lindex x 0]; set $v 1; incr $v}; q 0; rename q {}",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        int isNew;
        Rux_Obj *name = Create("x", nullptr, &isNew);
        ASSERT_EQ(isNew, 1);
        Rux_IncrRefCount(name);
        ASSERT_EQ(Rux_Eval(interp, script), RUX_OK) << Rux_GetStringResult(interp);
        Rux_ResetResult(interp);
        // The table's reference and ours: nothing made from it holds it.
        EXPECT_EQ(name->refCount, 2);
        RuxReleaseLiteral(interp, name);
        EXPECT_EQ(tablePtr->numEntries, base);
    }
}

} // namespace
