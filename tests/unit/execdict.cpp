// execdict.cpp - the dictionary instructions run on hand-written bytecode
// inside a procedure, whose arguments are the locals the code names: key
// paths read and tested, a local's dictionary updated in place or as a copy,
// the walk of "dict for", and the round trips of "dict update" and "dict
// with", with traces that change or remove the variables under them.
#include "bytecode/execdict.h"
#include "codebuilder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

using testsupport::CodeBuilder;
using testsupport::Text;

using Emitter = std::function<void(CodeBuilder &)>;
// Points at the emitter of the evaluation now running and owns nothing. Eval sets it before the
// script starts and clears it after, so the run command may be called only from a script that goes
// through Eval. A script given straight to Rux_EvalEx, as EvalText does, must not call run.
const Emitter *emitter = nullptr;

// run: runs the code the test emits, in the caller's frame.
int RunCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // The code is emitted anew at each call, so an emitter that captures a table row by reference
    // sees the row of the current loop pass.
    CodeBuilder code(interp, "");
    (*emitter)(code);
    return code.Run();
}

// addr name: where the variable's value lies, to tell whether a change
// made a new value.
int AddrCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    if (valuePtr == nullptr) {
        return RUX_ERROR;
    }
    // The address goes through a wide integer so that a script can keep it in a variable and
    // compare two of them with expr. It is not a handle: nothing turns it back into a value.
    Rux_SetObjResult(interp, Rux_NewWideIntObj(static_cast<Rux_WideInt>(
                                 reinterpret_cast<intptr_t>(valuePtr))));
    return RUX_OK;
}

// refs name: the reference count of the variable's value.
int RefsCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, objv[1], nullptr, RUX_LEAVE_ERR_MSG);
    if (valuePtr == nullptr) {
        return RUX_ERROR;
    }
    // The pointer read from the variable is borrowed and adds no reference of its own. A count of
    // 1 therefore means that the variable alone holds the value.
    Rux_SetObjResult(interp, Rux_NewIntObj(valuePtr->refCount));
    return RUX_OK;
}

// Gives each test its own interpreter, so globals, traces and the procedure p never carry over
// from one test to the next. Tests either call run directly with Eval, when the code needs no
// locals, or go through InProc, when operands name variable slots.
class DictCode : public ::testing::Test {
protected:
    void SetUp() override {
        interp = Rux_CreateInterp();
        Rux_CreateObjCommand(interp, "run", RunCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "addr", AddrCmd, nullptr, nullptr);
        Rux_CreateObjCommand(interp, "refs", RefsCmd, nullptr, nullptr);
    }
    void TearDown() override {
        Rux_DeleteInterp(interp);
        emitter = nullptr;
    }

    // Defines p with the parameters and body (which calls run), then
    // evaluates the script with the code the emitter writes.
    int Eval(const std::string &script, const Emitter &emit) {
        // Only the address is kept. The emitter must live until the evaluation returns, which
        // holds because the caller's object is bound to the reference for the whole call.
        emitter = &emit;
        int code = Rux_EvalEx(interp, script.c_str(), -1, 0);
        emitter = nullptr;
        return code;
    }
    // The order of params fixes the slot numbers the emitted operands use: "d it orig" makes d
    // slot 0, it slot 1 and orig slot 2. Reordering parameters therefore means changing operands
    // too. Both strings are pasted between braces and must keep their braces balanced. As p is
    // redefined each time, one test may call this repeatedly.
    int InProc(const std::string &params, const std::string &body, const std::string &call,
               const Emitter &emit) {
        const std::string define = "proc p {" + params + "} {" + body + "}";
        EXPECT_EQ(Rux_EvalEx(interp, define.c_str(), -1, 0), RUX_OK);
        return Eval(call, emit);
    }
    std::string Result() { return Text(Rux_GetObjResult(interp)); }
    std::string ErrorCode() { return testsupport::ErrorCodeOf(interp); }
    // A failing script is reported here but does not stop the test. The error message then comes
    // back as the text, so the caller's comparison normally fails as well.
    std::string EvalText(const char *script) {
        EXPECT_EQ(Rux_EvalEx(interp, script, -1, 0), RUX_OK) << Result();
        return Result();
    }

    Rux_Interp *interp = nullptr;
};

// ---------------------------------------------------------- reading

TEST_F(DictCode, DictGetFollowsThePathAndNamesAMissingKey) {
    // A lookup stops at the first key it cannot find and names that one: for "a {b 2}" with the
    // path x, b the message speaks of x, although b is a real key further in. The error code is a
    // list, so a key with a space appears there in braces, while the message has it in quotes.
    const struct {
        const char *dict;
        std::initializer_list<const char *> keys;
        int code;
        const char *result;
        const char *errorCode;
    } cases[] = {
        {"a 1", {"a"}, RUX_OK, "1", nullptr},
        {"a {b {c 3}}", {"a", "b", "c"}, RUX_OK, "3", nullptr},
        {"a 1", {"b"}, RUX_ERROR, "key \"b\" not known in dictionary", "RUX LOOKUP DICT b"},
        {"a {b 2}", {"x", "b"}, RUX_ERROR, "key \"x\" not known in dictionary",
         "RUX LOOKUP DICT x"},
        {"a {b 2}", {"a", "q r"}, RUX_ERROR, "key \"q r\" not known in dictionary",
         "RUX LOOKUP DICT {q r}"},
        {"a", {"a"}, RUX_ERROR, "missing value to go with key", "RUX VALUE DICTIONARY"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        Emitter emit = [&](CodeBuilder &code) {
            code.Push(c.dict);
            for (const char *key : c.keys) {
                code.Push(key);
            }
            // The operand counts the keys alone; the dictionary lies beneath them. For the path a,
            // b, c the stack holds four values and the operand is 3.
            code.Op4(INST_DICT_GET, static_cast<int>(c.keys.size()));
        };
        ASSERT_EQ(Eval("run", emit), c.code);
        EXPECT_EQ(Result(), c.result);
        if (c.errorCode != nullptr) {
            EXPECT_EQ(ErrorCode(), c.errorCode);
        }
    }
}

// Whatever makes DICT_GET fail must give 0 here. With "a 1" and the path a, b the walk reaches
// "1", which is no dictionary, and the answer is still 0; so it is for "{", which cannot even be
// parsed as a list.
TEST_F(DictCode, DictExistsAnswersWithoutEverFailing) {
    const struct {
        const char *dict;
        std::initializer_list<const char *> keys;
        const char *result;
    } cases[] = {
        {"a 1", {"a"}, "1"},
        {"a 1", {"b"}, "0"},
        {"a 1", {"a", "b"}, "0"},
        {"a {b 2}", {"a", "b"}, "1"},
        {"a {b 2}", {"a", "c"}, "0"},
        {"a {b}", {"a", "b"}, "0"},
        {"{", {"a"}, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dict);
        Emitter emit = [&](CodeBuilder &code) {
            code.Push(c.dict);
            for (const char *key : c.keys) {
                code.Push(key);
            }
            code.Op4(INST_DICT_EXISTS, static_cast<int>(c.keys.size()));
        };
        ASSERT_EQ(Eval("run", emit), RUX_OK) << Result();
        EXPECT_EQ(Result(), c.result);
    }
}

TEST_F(DictCode, VerifyDictPassesDictionariesOnly) {
    Emitter good = [](CodeBuilder &code) {
        code.Push("a 1");
        code.Op(INST_VERIFY_DICT);
        code.Push("ok");
    };
    ASSERT_EQ(Eval("run", good), RUX_OK);
    EXPECT_EQ(Result(), "ok");
    Emitter bad = [](CodeBuilder &code) {
        // Three words leave the key b without a value. The error ends the code before "ok" is
        // pushed, so the result is the message.
        code.Push("a 1 b");
        code.Op(INST_VERIFY_DICT);
        code.Push("ok");
    };
    ASSERT_EQ(Eval("run", bad), RUX_ERROR);
    EXPECT_EQ(Result(), "missing value to go with key");
}

// ---------------------------------------------------------- updating

TEST_F(DictCode, UpdatesOfALocalGiveTheNewDictionary) {
    // All rows work on d in slot 0. INCR_IMM takes the amount and then the slot; SET and UNSET
    // take the number of path keys and then the slot; APPEND and LAPPEND take the slot alone,
    // since they work on a single key.
    const struct {
        const char *name;
        const char *start; // the argument d is called with; "-" leaves it unset
        Emitter emit;
        const char *result;
    } cases[] = {
        {"incr of a missing variable", "-",
         [](CodeBuilder &code) {
             code.Push("k");
             code.Op44(INST_DICT_INCR_IMM, 5, 0);
         },
         "k 5"},
        {"incr of a present key", "k 1 j 2",
         [](CodeBuilder &code) {
             code.Push("k");
             code.Op44(INST_DICT_INCR_IMM, -3, 0);
         },
         "k -2 j 2"},
        {"incr by the smallest operand", "-",
         [](CodeBuilder &code) {
             code.Push("k");
             // The operand is signed and must keep its sign when it is widened: a missing key
             // counts as 0, so the entry becomes -2147483648 and not a large positive number.
             code.Op44(INST_DICT_INCR_IMM, INT_MIN, 0);
         },
         "k -2147483648"},
        {"incr by the largest operand", "k 1",
         [](CodeBuilder &code) {
             code.Push("k");
             // 1 + 2147483647 does not fit in 32 bits. The sum has to be made in a wider type than
             // the operand, or it would overflow.
             code.Op44(INST_DICT_INCR_IMM, INT_MAX, 0);
         },
         "k 2147483648"},
        {"incr past the machine word", "k 9223372036854775807",
         [](CodeBuilder &code) {
             code.Push("k");
             // The entry is the largest signed 64-bit integer. Adding 1 must move on to a big
             // integer and give 9223372036854775808 instead of wrapping round to a negative
             // number.
             code.Op44(INST_DICT_INCR_IMM, 1, 0);
         },
         "k 9223372036854775808"},
        {"incr of a big integer", "k 99999999999999999999",
         [](CodeBuilder &code) {
             code.Push("k");
             code.Op44(INST_DICT_INCR_IMM, 1, 0);
         },
         "k 100000000000000000000"},
        {"set along a path", "a {b 1}",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("c");
             code.Push("2");
             // The 2 counts the keys a and c; the value on top is not counted. Only the inner
             // dictionary gains an entry, and b keeps its place before the new c.
             code.Op44(INST_DICT_SET, 2, 0);
         },
         "a {b 1 c 2}"},
        {"set of a missing variable", "-",
         [](CodeBuilder &code) {
             code.Push("x");
             code.Push("y");
             code.Push("1");
             // An unset variable counts as an empty dictionary, and so does a missing key on the
             // way: x is created with a new inner dictionary that takes y.
             code.Op44(INST_DICT_SET, 2, 0);
         },
         "x {y 1}"},
        {"unset along a path", "a {b 1 c 2} d 3",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("b");
             code.Op44(INST_DICT_UNSET, 2, 0);
         },
         "a {c 2} d 3"},
        {"unset of a missing key", "a 1",
         [](CodeBuilder &code) {
             code.Push("z");
             // A missing last key is no error and changes nothing. A missing key earlier in the
             // path is one, as the row "unset through a missing key" in the next test shows.
             code.Op44(INST_DICT_UNSET, 1, 0);
         },
         "a 1"},
        {"append to a present key", "a x",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("yz");
             code.Op4(INST_DICT_APPEND, 0);
         },
         "a xyz"},
        {"append to a missing key", "a x",
         [](CodeBuilder &code) {
             code.Push("b");
             code.Push("y z");
             code.Op4(INST_DICT_APPEND, 0);
         },
         "a x b {y z}"},
        {"lappend to a present key", "a x",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("y z");
             // The value is added as one element even though it has a space. The entry becomes the
             // two-element list x {y z}, which the dictionary's text wraps in another pair of
             // braces.
             code.Op4(INST_DICT_LAPPEND, 0);
         },
         "a {x {y z}}"},
        {"lappend to a missing key", "-",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("y z");
             // The new entry is a list of one element, whose text is {y z}. Quoted again inside
             // the dictionary it reads {{y z}}.
             code.Op4(INST_DICT_LAPPEND, 0);
         },
         "a {{y z}}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = c.start;
        // For "-" the call passes no argument, d takes its default "-" and the body unsets it, so
        // the instruction meets a variable that has its slot but no value.
        const std::string call = start == "-" ? "p" : "p {" + start + "}";
        ASSERT_EQ(InProc("{d -}", "if {$d eq {-}} {unset d}; list [run] $d", call, c.emit),
                  RUX_OK)
            << Result();
        // The words of list are evaluated from left to right, so $d is read after run has
        // finished. The same text twice shows that the dictionary left on the stack and the one
        // stored in the variable agree: "k 5" must come back as "{k 5} {k 5}".
        EXPECT_EQ(Result(), std::string("{") + c.result + "} {" + c.result + "}");
    }
}

// The error is caught inside p and d is read afterwards, so each row checks both the message and
// that no half-made update was stored.
TEST_F(DictCode, FailedUpdatesLeaveTheVariableAsItWas) {
    const struct {
        const char *name;
        const char *start;
        Emitter emit;
        const char *message;
        const char *errorInfo; // a line the error information must hold, or null
    } cases[] = {
        {"incr of a word", "k x",
         [](CodeBuilder &code) {
             code.Push("k");
             code.Op44(INST_DICT_INCR_IMM, 1, 0);
         },
         "expected integer but got \"x\"", nullptr},
        {"incr of a double", "k 1.5",
         [](CodeBuilder &code) {
             code.Push("k");
             code.Op44(INST_DICT_INCR_IMM, 1, 0);
         },
         "expected integer but got \"1.5\"", nullptr},
        {"lappend to a broken list", "k \\{",
         [](CodeBuilder &code) {
             // The C++ string holds k \{ and inside the braces of the call the backslash stays.
             // Parsed as a dictionary, it gives the key k the value of a lone open brace: the
             // dictionary is valid, but the entry is not a list, so the failure comes only once
             // the entry is used.
             code.Push("k");
             code.Push("v");
             code.Op4(INST_DICT_LAPPEND, 0);
         },
         "unmatched open brace in list", nullptr},
        {"set through a value that is no dictionary", "a 1",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("b");
             code.Push("v");
             code.Op44(INST_DICT_SET, 2, 0);
         },
         "missing value to go with key", nullptr},
        {"set of a variable that is no dictionary", "a",
         [](CodeBuilder &code) {
             code.Push("a");
             code.Push("v");
             code.Op44(INST_DICT_SET, 1, 0);
         },
         "missing value to go with key", nullptr},
        {"unset through a missing key", "a {b 1}",
         [](CodeBuilder &code) {
             code.Push("x");
             code.Push("b");
             code.Op44(INST_DICT_UNSET, 2, 0);
         },
         "key \"x\" not known in dictionary", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string call = std::string("p {") + c.start + "}";
        ASSERT_EQ(InProc("d", "list [catch run msg] $msg $d", call, c.emit), RUX_OK) << Result();
        // The expected text is built as a real list, so the quoting of messages and values that
        // hold quotes, spaces or braces follows the same rules as the script's own list command.
        Rux_Obj *words[] = {Rux_NewIntObj(1), Rux_NewStringObj(c.message, -1),
                            Rux_NewStringObj(c.start, -1)};
        testsupport::Value expected(Rux_NewListObj(3, words));
        EXPECT_EQ(Result(), Text(expected));
    }
}

TEST_F(DictCode, ALappendThroughUpvarLeavesTheGlobalAlone) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Push("v");
        code.Op4(INST_DICT_LAPPEND, 0);
    };
    ASSERT_EQ(Rux_EvalEx(interp, "set g {k \\{ j 1}", -1, 0), RUX_OK);
    // The parameter reserves slot 0 for d. It is unset first because upvar needs a name that is
    // not already in use as a local; from then on slot 0 is a link, and the instruction has to
    // follow it to g.
    ASSERT_EQ(InProc("{d {}}", "unset d; upvar #0 g d; run", "p", emit), RUX_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
    EXPECT_EQ(EvalText("set g"), "k \\{ j 1");
    // The same through the link succeeds on a list and reaches the global.
    ASSERT_EQ(Rux_EvalEx(interp, "set g {k {a b} j 1}", -1, 0), RUX_OK);
    ASSERT_EQ(InProc("{d {}}", "unset d; upvar #0 g d; run", "p", emit), RUX_OK) << Result();
    EXPECT_EQ(EvalText("set g"), "k {a b v} j 1");
}

// Starting from a 1, the steps give k v, n 2, n 4, k vw, l x, l {x y}, and the last one unsets a
// key that is not there. All of them must work on the same value, so a copy made at any single
// step shows up as a changed address.
TEST_F(DictCode, AnUnsharedDictionaryIsChangedInPlaceAndAPopLeavesOneReference) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Push("v");
        code.Op44(INST_DICT_SET, 1, 0);
        // The instruction leaves the dictionary on the stack as well as in d, which makes two
        // references. Without this pop the next update would find the value shared and copy it.
        code.Op(INST_POP);
        code.Push("n");
        code.Op44(INST_DICT_INCR_IMM, 2, 0);
        code.Op(INST_POP);
        code.Push("n");
        code.Op44(INST_DICT_INCR_IMM, 2, 0);
        code.Op(INST_POP);
        code.Push("k");
        code.Push("w");
        code.Op4(INST_DICT_APPEND, 0);
        code.Op(INST_POP);
        code.Push("l");
        code.Push("x");
        code.Op4(INST_DICT_LAPPEND, 0);
        code.Op(INST_POP);
        code.Push("l");
        code.Push("y");
        code.Op4(INST_DICT_LAPPEND, 0);
        code.Op(INST_POP);
        code.Push("zz");
        code.Op44(INST_DICT_UNSET, 1, 0);
        code.Op(INST_POP);
        // The last pop took the dictionary off the stack, so another value is pushed for the code
        // to end with.
        code.Push("");
    };
    // The value d holds is made fresh (a word known only when it runs keeps
    // dict create from folding it into a literal), so only the variable
    // holds it; it must be the same value afterwards, still held only by
    // the variable.
    ASSERT_EQ(InProc("{d {}} {before {}}",
                     "set d [dict create a [string index 1 0]]; set before [addr d]; run; "
                     "list [refs d] $d [expr {[addr d] == $before}]",
                     "p", emit),
              RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "1 {a 1 k vw n 4 l {x y}} 1");
}

// Two levels of sharing are set up: d and other hold the same dictionary, while n, s and l hold
// its entries. The first update separates the dictionary, but the copy still refers to the same
// entries, so the append and lappend must also copy the entry before they change it.
TEST_F(DictCode, ASharedDictionaryAndASharedEntryAreCopiedFirst) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Op44(INST_DICT_INCR_IMM, 1, 0);
        code.Op(INST_POP);
        code.Push("s");
        code.Push("!");
        code.Op4(INST_DICT_APPEND, 0);
        code.Op(INST_POP);
        code.Push("l");
        code.Push("z");
        code.Op4(INST_DICT_LAPPEND, 0);
    };
    ASSERT_EQ(InProc("{d {}} {other {}} {n {}} {s {}} {l {}}",
                     "set d {k 1 s a l {x}}; set other $d; set n [dict get $d k]; "
                         "set s [dict get $d s]; set l [dict get $d l]; run; "
                         "list $d $other $n $s $l",
                     "p", emit),
              RUX_OK)
        << Result();
    // In other, l is still written {x}, as in the literal. Text made afresh from the entries would
    // read l x, so this also shows that the old value's string was left as it was.
    EXPECT_EQ(Result(), "{k 2 s a! l {x z}} {k 1 s a l {x}} 1 a x");
}

// --------------------------------------------------- traces on the way

TEST_F(DictCode, AReadTraceThatUnsetsTheLinkedGlobalLeavesNoFreedRecordInUse) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Push("v");
        code.Op44(INST_DICT_SET, 1, 0);
    };
    // The trace sits on the global but fires when the instruction reads d through the link. The
    // variable is thus unset in the middle of the update, between the read and the store.
    ASSERT_EQ(Rux_EvalEx(interp,
                         "set g {a 1}; trace add variable g read {apply {args {unset ::g}}}",
                         -1, 0),
              RUX_OK);
    ASSERT_EQ(InProc("{d {}}", "unset d; upvar #0 g d; list [run] [info exists ::g]", "p", emit), RUX_OK)
        << Result();
    // The read gave nothing, so the dictionary starts empty; the store
    // creates the global afresh through the link.
    EXPECT_EQ(Result(), "{k v} 1");
    EXPECT_EQ(EvalText("set g"), "k v");
}

TEST_F(DictCode, AWriteTraceThatUnsetsTheVariableStillGivesTheDictionary) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Push("v");
        code.Op44(INST_DICT_SET, 1, 0);
    };
    // The store puts "a 1 k v" into g, and the trace removes g again before the instruction is
    // done. The result must come from a reference the instruction holds itself, as the variable
    // can no longer supply it.
    ASSERT_EQ(Rux_EvalEx(interp,
                         "set g {a 1}; trace add variable g write {apply {args {unset ::g}}}",
                         -1, 0),
              RUX_OK);
    ASSERT_EQ(InProc("{d {}}", "unset d; upvar #0 g d; list [run] [info exists ::g]", "p", emit), RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "{a 1 k v} 0");
}

TEST_F(DictCode, AWriteTraceThatFailsFailsTheUpdate) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Op44(INST_DICT_INCR_IMM, 1, 0);
    };
    ASSERT_EQ(Rux_EvalEx(interp,
                         "proc refuse args {error nope}; set g {k 1}; "
                         "trace add variable g write refuse",
                         -1, 0),
              RUX_OK);
    ASSERT_EQ(InProc("{d {}}", "unset d; upvar #0 g d; run", "p", emit), RUX_ERROR);
    // The message names d, the local the instruction was given, and not the global g behind the
    // link.
    EXPECT_EQ(Result(), "can't set \"d\": nope");
    // A write trace runs after the value is stored, so its error fails the instruction but does
    // not undo the change: g keeps k 2. This differs from the updates that fail before they store.
    EXPECT_EQ(EvalText("set g"), "k 2");
}

TEST_F(DictCode, AnArrayVariableCannotTakeADictionary) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("k");
        code.Push("v");
        code.Op44(INST_DICT_SET, 1, 0);
    };
    // Setting d(x) turns slot 0 into an array, which has no value of its own to read or replace.
    ASSERT_EQ(InProc("{d {}}", "unset d; set d(x) 1; run", "p", emit), RUX_ERROR);
    EXPECT_EQ(Result(), "can't set \"d\": variable is array");
}

// ------------------------------------------------------------ the walk

// Slot 0 holds the dictionary argument, 1 the walk, 2 the collected text.
void EmitWalk(CodeBuilder &code, bool fused) {
    // DICT_FIRST and DICT_NEXT both leave the value, the key above it and, unless a jump follows,
    // the done flag on top. The loop is entered with value and key on the stack and must leave the
    // stack at that same depth before DICT_NEXT.
    code.Op1(INST_LOAD_SCALAR1, 0);
    code.Op4(INST_DICT_FIRST, 1);
    // A conditional jump right after DICT_FIRST is taken together with it, and the flag never
    // reaches the stack. The -1 records that there is no forward jump to land. Without the jump
    // the body is entered unconditionally, so the unfused form suits only a dictionary with at
    // least one entry.
    const int toEnd = fused ? code.Jump(INST_JUMP_TRUE4) : -1;
    if (!fused) {
        // Without a jump after it the flag is pushed: drop it.
        code.Op(INST_POP);
    }
    const int body = code.Here();
    // Packs value and key into one pair, in that order: the entry b 2 is collected as {2 b}.
    code.Op4(INST_LIST, 2);
    code.Push("lappend");
    code.Push("seen");
    // Above the pair lie "lappend" and "seen", so depth 2 reaches the pair and copies it as the
    // third word. The command runs in the procedure's frame, where the name seen is slot 2.
    code.Op4(INST_OVER, 2);
    code.Invoke(3);
    code.Op(INST_POP);
    // The first pop dropped the result of lappend; this one drops the pair, so that DICT_NEXT
    // starts from the depth the body began with.
    code.Op(INST_POP);
    code.Op4(INST_DICT_NEXT, 1);
    code.LandAt(code.Jump(INST_JUMP_FALSE4), body);
    if (toEnd >= 0) {
        code.Land(toEnd);
    }
    // Both ways out arrive with an empty value and an empty key on the stack, whether the walk ran
    // to its end or the dictionary had no entries. These two pops therefore fit either path.
    code.Op(INST_POP);
    code.Op(INST_POP);
    // Ends the walk and unsets its slot, which is why "info exists it" gives 0 after a walk.
    code.Op4(INST_DICT_DONE, 1);
    code.Op1(INST_LOAD_SCALAR1, 2);
}

TEST_F(DictCode, AWalkVisitsEveryEntryInOrderAndEndsWithEmptyValues) {
    Emitter emit = [](CodeBuilder &code) { EmitWalk(code, true); };
    ASSERT_EQ(InProc("d {it {}} {seen {}}", "list [run] [info exists it]", "p {b 2 a 1 c {x y}}",
                     emit),
              RUX_OK)
        << Result();
    // The entries come in the order they were written, b, a, c, and not sorted.
    EXPECT_EQ(Result(), "{{2 b} {1 a} {{x y} c}} 0");
}

TEST_F(DictCode, AnEmptyDictionaryIsDoneAtOnce) {
    Emitter emit = [](CodeBuilder &code) {
        code.Op1(INST_LOAD_SCALAR1, 0);
        code.Op4(INST_DICT_FIRST, 1);
        code.Op4(INST_LIST, 3);
    };
    // The three words are value, key and flag: both are empty and the walk is done before it has
    // begun. In the second part the fused jump is taken at once, so lappend never runs and seen
    // stays as it was.
    ASSERT_EQ(InProc("d {it {}}", "run", "p {}", emit), RUX_OK) << Result();
    EXPECT_EQ(Result(), "{} {} 1");
    Emitter walk = [](CodeBuilder &code) { EmitWalk(code, true); };
    ASSERT_EQ(InProc("d {it {}} {seen {}}", "run", "p {}", walk), RUX_OK) << Result();
    EXPECT_EQ(Result(), "");
}

TEST_F(DictCode, WithoutAJumpAfterItTheFlagIsPushed) {
    Emitter emit = [](CodeBuilder &code) {
        code.Op1(INST_LOAD_SCALAR1, 0);
        code.Op4(INST_DICT_FIRST, 1);
        code.Op4(INST_DICT_NEXT, 1);
        code.Op4(INST_DICT_NEXT, 1);
        // Nine words make three groups of value, key and flag: the entry a 1 with flag 0, then
        // twice an empty pair with flag 1. Stepping again after the end is allowed and gives the
        // same answer.
        code.Op4(INST_LIST, 9);
        code.Op4(INST_DICT_DONE, 1);
    };
    ASSERT_EQ(InProc("d {it {}}", "run", "p {a 1}", emit), RUX_OK) << Result();
    EXPECT_EQ(Result(), "1 a 0 {} {} 1 {} {} 1");
    Emitter walk = [](CodeBuilder &code) { EmitWalk(code, false); };
    ASSERT_EQ(InProc("d {it {}} {seen {}}", "run", "p {a 1 b 2}", walk), RUX_OK) << Result();
    EXPECT_EQ(Result(), "{1 a} {2 b}");
}

TEST_F(DictCode, AWalkHoldsItsDictionaryUntilDone) {
    Emitter emit = [](CodeBuilder &code) {
        code.Op1(INST_LOAD_SCALAR1, 0);
        code.Op4(INST_DICT_FIRST, 1);
        // These three pops drop the value, key and flag of the first entry, so the lists built
        // below hold only what comes later.
        code.Op(INST_POP);
        code.Op(INST_POP);
        code.Op(INST_POP);
        // Changing the variable the dictionary came from does not disturb
        // the walk: the variable gets a copy.
        code.Push("z");
        code.Push("26");
        code.Op44(INST_DICT_SET, 1, 0);
        code.Op(INST_POP);
        code.Call({"refs", "orig"});
        code.Op4(INST_DICT_NEXT, 1);
        // Gathers the count and the step's three words into "2 2 b 0": two holders of orig's
        // value, then the value 2, the key b and the flag 0. The walk goes on in the old
        // dictionary and does not meet z. After DICT_DONE the count falls to 1.
        code.Op4(INST_LIST, 4);
        code.Op4(INST_DICT_DONE, 1);
        code.Call({"refs", "orig"});
        code.Op4(INST_LIST, 2);
    };
    ASSERT_EQ(InProc("d it orig", "set d [dict create a [string index 1 0] b 2]; set orig $d; list [run] $d",
                     "p {} {} {}", emit),
              RUX_OK)
        << Result();
    // orig's value is held by orig and the walk until the walk is done.
    EXPECT_EQ(Result(), "{{2 2 b 0} 1} {a 1 b 2 z 26}");
}

TEST_F(DictCode, AWalkKeptThroughALinkIsUnsetThroughIt) {
    Emitter emit = [](CodeBuilder &code) {
        code.Op1(INST_LOAD_SCALAR1, 0);
        code.Op4(INST_DICT_FIRST, 1);
        code.Op4(INST_LIST, 3);
        code.Call({"info", "exists", "::git"});
        code.Op4(INST_DICT_DONE, 1);
        code.Call({"info", "exists", "::git"});
        code.Op4(INST_LIST, 3);
    };
    // Slot 1 is a link to the global git. DICT_FIRST stores the walk through it, so ::git exists,
    // and DICT_DONE must unset the target, so it no longer does: the checks give 1 and then 0.
    ASSERT_EQ(InProc("d {it {}}", "unset it; upvar #0 git it; run", "p {a 1}", emit), RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "{1 a 0} 1 0");
}

TEST_F(DictCode, AWalkCannotBeKeptInAnArray) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("a 1");
        code.Op4(INST_DICT_FIRST, 1);
    };
    ASSERT_EQ(InProc("d it", "unset it; set it(x) 1; run", "p {} {}", emit), RUX_ERROR);
    EXPECT_EQ(Result(), "can't set \"it\": variable is array");
    EXPECT_EQ(ErrorCode(), "RUX WRITE VARNAME");
}

TEST_F(DictCode, MisIssuedInstructionsPanic) {
    // The second DICT_FIRST finds slot 1 still holding a walk that was never ended. Each
    // EXPECT_DEATH runs its statement in a child process, so a panic there leaves this interpreter
    // usable for the next case.
    Emitter twice = [](CodeBuilder &code) {
        code.Push("a 1");
        code.Op4(INST_DICT_FIRST, 1);
        code.Push("b 2");
        code.Op4(INST_DICT_FIRST, 1);
    };
    EXPECT_DEATH(InProc("d it", "run", "p {} {}", twice), "mis-issued dictFirst!");
    // Slot 1 holds the plain text "a 1", so there is no walk to step.
    Emitter next = [](CodeBuilder &code) { code.Op4(INST_DICT_NEXT, 1); };
    EXPECT_DEATH(InProc("d it", "run", "p {} {a 1}", next), "mis-issued dictNext!");
    Emitter update = [](CodeBuilder &code) {
        // The auxiliary data lists two variable slots, but the value pushed below is a list of a
        // single key. The two are matched by position and must have the same length.
        int aux = RuxCreateAuxData(testsupport::NewDictUpdateInfo({1, 2}), &ruxDictUpdateInfoType, &code.env);
        code.Push("a");
        code.Op44(INST_DICT_UPDATE_START, 0, aux);
    };
    EXPECT_DEATH(InProc("d a b", "run", "p {a 1} {} {}", update),
                 "dictUpdateStart argument length mismatch");
    // Reached from inside the procedure, whose slot 0 the update would use.
    Emitter other = [this](CodeBuilder &code) {
        bool called = false;
        testsupport::Value keyPtr("k");
        Rux_Obj *objv[] = {keyPtr};
        // The function is called directly with an opcode that is neither the start nor the end of
        // a dict update, to reach the branch that refuses any other instruction.
        RuxExecDictUpdate(interp, INST_POP, 0, objv, 1, 0, &called);
        code.Push("");
    };
    EXPECT_DEATH(InProc("d", "run", "p {}", other), "Should not happen!");
}

TEST_F(DictCode, AWalkOfAValueThatIsNoDictionaryFailsAndLeavesTheSlot) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("a b c");
        code.Op4(INST_DICT_FIRST, 1);
    };
    // Slot 1 starts with the text "old", which must still be there after the error: the value is
    // checked as a dictionary before the slot is overwritten.
    ASSERT_EQ(InProc("d it", "list [catch run msg] $msg $it", "p {} old", emit), RUX_OK);
    EXPECT_EQ(Result(), "1 {missing value to go with key} old");
}

TEST_F(DictCode, ACopyOfAWalkIsAPlainEmptyValue) {
    Rux_Obj *dictPtr = Rux_NewDictObj();
    // This reference belongs to the walk built below. The test never drops it itself; it goes when
    // the walk is freed.
    Rux_IncrRefCount(dictPtr);
    Rux_DictSearch *searchPtr =
        reinterpret_cast<Rux_DictSearch *>(Rux_Alloc(sizeof(Rux_DictSearch)));
    Rux_Obj *keyPtr;
    Rux_Obj *valuePtr;
    int done;
    ASSERT_EQ(Rux_DictObjFirst(nullptr, dictPtr, searchPtr, &keyPtr, &valuePtr, &done), RUX_OK);
    Rux_Obj *walkPtr = Rux_NewObj();
    // Builds by hand what DICT_FIRST keeps in its slot: the search in the first pointer and the
    // dictionary in the second. Freeing a value of this type gives up both, which is why the test
    // does not release them separately.
    walkPtr->typePtr = &ruxDictIteratorType;
    walkPtr->internalRep.twoPtrValue.ptr1 = searchPtr;
    walkPtr->internalRep.twoPtrValue.ptr2 = dictPtr;
    Rux_IncrRefCount(walkPtr);
    // The copy must have no type and no pointers. If it shared the search and the dictionary with
    // the walk, freeing both values would release them twice.
    Rux_Obj *copyPtr = Rux_DuplicateObj(walkPtr);
    EXPECT_EQ(copyPtr->typePtr, nullptr);
    EXPECT_EQ(Text(copyPtr), "");
    Rux_DecrRefCount(walkPtr);
    // A new value starts with no references, so one is taken and dropped to free it. This comes
    // after the walk is gone, which shows that the copy does not depend on it.
    Rux_IncrRefCount(copyPtr);
    Rux_DecrRefCount(copyPtr);
}

// ------------------------------------------------------ dict update

// Slot 0 is the dictionary, slots 1 and 2 the variables of keys a and b;
// the body between the two instructions is a command of the test's.
void EmitUpdate(CodeBuilder &code, const std::string &body, bool load = true) {
    // Keys and variables are paired by position: a with slot 1 and b with slot 2. Both
    // instructions name the same auxiliary data, so the end writes back exactly the pairs the
    // start bound.
    int aux = RuxCreateAuxData(testsupport::NewDictUpdateInfo({1, 2}), &ruxDictUpdateInfoType, &code.env);
    code.Push("a");
    code.Push("b");
    code.Op4(INST_LIST, 2);
    code.Op44(INST_DICT_UPDATE_START, 0, aux);
    // The body runs through eval as an ordinary command in the procedure's frame, so $a and $b in
    // its text are the locals the start has just set.
    code.Push("eval");
    code.Push(body);
    code.Invoke(2);
    // Drops the body's result so that the key list is on top again. It is pushed once and serves
    // both instructions.
    code.Op(INST_POP);
    code.Op44(INST_DICT_UPDATE_END, 0, aux);
    // A body or trace that removes d leaves nothing to read here and the load would fail. Such
    // tests pass false and push a value of their own.
    if (load) {
        code.Op1(INST_LOAD_SCALAR1, 0);
    }
}

// In the first row a goes from 1 to 11 and b from 2 to 2!, while c has no variable and passes
// through untouched. The last row would make a dictionary that contains itself if the value were
// stored without a copy.
TEST_F(DictCode, DictUpdateBindsTheKeysAndWritesThemBack) {
    const struct {
        const char *start;
        const char *body;
        const char *result;
    } cases[] = {
        {"a 1 b 2 c 3", "set x [list $a $b]; incr a 10; append b !", "a 11 b 2! c 3"},
        // A variable unset in the body takes its key away.
        {"a 1 b 2 c 3", "unset a", "b 2 c 3"},
        // A key absent at the start leaves its variable unset, and absent.
        {"a 1 c 3", "set x [info exists b]", "a 1 c 3"},
        {"a 1 c 3", "set b new", "a 1 c 3 b new"},
        // A variable that holds the dictionary itself is stored as a copy.
        {"a 1", "set a $d", "a {a 1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string body = c.body;
        Emitter emit = [&](CodeBuilder &code) { EmitUpdate(code, body); };
        // The parameters a and b begin as "old". A key that is absent at the start must clear its
        // variable, or the old text would be written back as a new entry.
        ASSERT_EQ(InProc("d {a old} {b old}", "run", std::string("p {") + c.start + "}", emit),
                  RUX_OK)
            << Result();
        EXPECT_EQ(Result(), c.result);
    }
    Emitter emit = [](CodeBuilder &code) { EmitUpdate(code, "set x [info exists b]"); };
    ASSERT_EQ(InProc("d {a old} {b old}", "run; list [info exists b] $x", "p {a 1}", emit), RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "0 0");
}

TEST_F(DictCode, DictUpdateOfAVariableUnsetInTheBodyWritesNothing) {
    Emitter emit = [](CodeBuilder &code) {
        EmitUpdate(code, "unset d", false);
        code.Push("gone");
    };
    ASSERT_EQ(InProc("d {a {}} {b {}}", "list [run] [info exists d]", "p {a 1}", emit), RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "gone 0");
}

TEST_F(DictCode, DictUpdateEndNeedsTheVariableToHoldADictionaryStill) {
    // The end instruction reads d afresh instead of relying on what the start saw. The body leaves
    // three words there, so the write-back fails and d keeps the body's value.
    Emitter emit = [](CodeBuilder &code) { EmitUpdate(code, "set d {x y z}"); };
    ASSERT_EQ(InProc("d {a {}} {b {}}", "list [catch run msg] $msg $d", "p {a 1}", emit), RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "1 {missing value to go with key} {x y z}");
}

TEST_F(DictCode, DictUpdateStartNeedsADictionaryInASetVariable) {
    Emitter emit = [](CodeBuilder &code) { EmitUpdate(code, ""); };
    ASSERT_EQ(InProc("d {a {}} {b {}}", "unset d; run", "p x", emit), RUX_ERROR);
    EXPECT_EQ(Result(), "can't read \"d\": no such variable");
    ASSERT_EQ(InProc("d {a {}} {b {}}", "run", "p {a 1 b}", emit), RUX_ERROR);
    EXPECT_EQ(Result(), "missing value to go with key");
}

TEST_F(DictCode, DictUpdateStartSurvivesATraceThatUnsetsTheDictionary) {
    Emitter emit = [](CodeBuilder &code) {
        EmitUpdate(code, "set x [list $a $b]", false);
        code.Push("");
    };
    // The trace fires when the start instruction sets a, at which point b has yet to be filled in.
    // That x becomes {1 2} shows the dictionary was held on to after d had gone.
    ASSERT_EQ(InProc("d {a {}} {b {}} {x {}}",
                     "set d [dict create a 1 b 2]; "
                     "trace add variable a write {apply {args {uplevel 1 {unset d}}}}; "
                     "run; list [info exists d] $x",
                     "p {}", emit),
              RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "0 {1 2}");
}

TEST_F(DictCode, DictUpdateEndCopiesADictionaryATraceHandedOn) {
    // Reading b back runs a trace that gives the dictionary to a global and
    // puts another value into d: the global's value must not change.
    Emitter emit = [](CodeBuilder &code) { EmitUpdate(code, "set a 5"); };
    // The body only sets a to 5, so the trace first fires when the end instruction reads b. By
    // then d's value is also held by ::other, and d itself holds q 1. The finished dictionary "a 5
    // b 2" replaces that, while ::other keeps "a 1 b 2".
    ASSERT_EQ(InProc("d {a {}} {b {}}",
                     "trace add variable b read {apply {args {"
                     "uplevel 1 {set ::other $d; set d {q 1}}}}}; list [run] $::other",
                     "p {a 1 b 2}", emit),
              RUX_OK)
        << Result();
    EXPECT_EQ(Result(), "{a 5 b 2} {a 1 b 2}");
}

TEST_F(DictCode, DictUpdateWritesBackThroughTraces) {
    Emitter emit = [](CodeBuilder &code) { EmitUpdate(code, "set b 9"); };
    ASSERT_EQ(Rux_EvalEx(interp,
                         "set g {a 1 b 2}; set log {}; "
                         "trace add variable g write {apply {args {lappend ::log [set ::g]}}}",
                         -1, 0),
              RUX_OK);
    ASSERT_EQ(InProc("{d {}} {a {}} {b {}}", "unset d; upvar #0 g d; run; set ::log", "p", emit), RUX_OK)
        << Result();
    // The log has a single entry, so all keys are written back in one store, and the start
    // instruction stores nothing into the dictionary's variable.
    EXPECT_EQ(Result(), "{a 1 b 9}");
}

// ------------------------------------------------------------ dict with

TEST_F(DictCode, DictWithExpandsAndRecombinesALocalAlongAPath) {
    Emitter emit = [](CodeBuilder &code) {
        code.Op1(INST_LOAD_SCALAR1, 0);
        code.Push("p");
        code.Op(INST_DICT_EXPAND);
        // Keeps a second copy of the key list beneath the one DICT_RECOMBINE_IMM consumes. It is
        // what remains at the end and gives the "x y" in the result.
        code.Op(INST_DUP);
        code.Push("eval");
        code.Push("set x [list $x $y]; unset y; set z new");
        code.Invoke(2);
        code.Op(INST_POP);
        code.Push("p");
        // The path was pushed on top of the key list, but the recombining instruction wants the
        // key list on top, so the two are swapped.
        code.Op4(INST_REVERSE, 2);
        code.Op4(INST_DICT_RECOMBINE_IMM, 0);
    };
    ASSERT_EQ(InProc("d keys", "list [run] $d", "p {p {x 1 y 2} q 3} {}", emit), RUX_OK)
        << Result();
    // Only the keys there at the start are written back.
    EXPECT_EQ(Result(), "{x y} {p {x {1 2}} q 3}");
}

TEST_F(DictCode, DictWithByNameWritesBackIntoTheNamedVariable) {
    Emitter emit = [](CodeBuilder &code) {
        code.Push("::g");
        code.Op(INST_DUP);
        // Replaces the upper copy of the name with the variable's value. The lower copy stays at
        // the bottom of the stack for DICT_RECOMBINE_STK, which takes name, path and key list in
        // that order.
        code.Op(INST_LOAD_STK);
        code.Push("");
        code.Op(INST_DICT_EXPAND);
        code.Push("");
        code.Op4(INST_REVERSE, 2);
        code.Push("eval");
        code.Push("incr a");
        code.Invoke(2);
        code.Op(INST_POP);
        code.Op(INST_DICT_RECOMBINE_STK);
        code.Push("ok");
    };
    ASSERT_EQ(Rux_EvalEx(interp, "set g {a 1 b 2}", -1, 0), RUX_OK);
    ASSERT_EQ(InProc("", "list [run] $a $b", "p", emit), RUX_OK) << Result();
    // The body's incr changes only the local a; the global gets its 2 when the recombining
    // instruction runs. The locals keep their values afterwards.
    EXPECT_EQ(Result(), "ok 2 2");
    EXPECT_EQ(EvalText("set g"), "a 2 b 2");
}

TEST_F(DictCode, DictWithFailsOnAMissingPathKeyOrABadPath) {
    const struct {
        const char *path;
        const char *message;
    } cases[] = {
        {"nope", "key \"nope\" not known in dictionary"},
        {"{", "unmatched open brace in list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Emitter emit = [&](CodeBuilder &code) {
            code.Push("a {b 1}");
            code.Push(c.path);
            code.Op(INST_DICT_EXPAND);
        };
        // Both rows fail while the path is followed, before any variable is set, so the code needs
        // no procedure around it.
        ASSERT_EQ(Eval("run", emit), RUX_ERROR);
        EXPECT_EQ(Result(), c.message);
    }
    Emitter recombine = [](CodeBuilder &code) {
        // The name is read as element x of an array g. As g is an ordinary variable, the
        // write-back is refused. Run is called at the top level, so the name finds the global set
        // just before.
        code.Push("g(x)");
        code.Push("");
        code.Push("a");
        code.Op(INST_DICT_RECOMBINE_STK);
    };
    ASSERT_EQ(Rux_EvalEx(interp, "set g 1", -1, 0), RUX_OK);
    ASSERT_EQ(Eval("run", recombine), RUX_ERROR);
    EXPECT_EQ(Result(), "can't set \"g(x)\": variable isn't array");
}

} // namespace
