// execute.cpp - running bytecode: choosing the compiled form of a script,
// starting an activation, the interpreter loop with its stack, invocation,
// control-flow and load instructions, and the in-place integer increment.
//
// The loop never runs other code from inside itself.  To invoke a command,
// evaluate a script or run another unit of bytecode it queues its own
// resumption as a callback, starts that work and returns to the trampoline,
// which calls it again with the work's completion code; when a command left
// nothing but its completion above that resumption, the loop runs the two
// itself and carries on, as the trampoline would have.  Everything that
// must survive such a call-out lives in the activation's BytecodeFrame; the
// pc, the operand-stack top and the catch top are locals in between, and the
// stack top is written back to the evaluation stack before anything that may
// allocate there.
#include "bytecode/ruxCompile.h"
#include "bytecode/execdict.h"
#include "bytecode/execmath.h"
#include "bytecode/execlist.h"
#include "bytecode/execvar.h"
#include "interp/engine.h"
#include "ruxOOInt.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// ------------------------------------------------------ operand stack

// Catch words hold operand-stack depths.
inline Rux_Obj *DepthWord(long depth) { return static_cast<Rux_Obj *>(RuxIntToPtr(depth)); }
inline long WordDepth(const Rux_Obj *word) { return RuxPtrToInt<long>(word); }

[[gnu::always_inline]] inline void Push(Rux_Obj **&tosPtr, Rux_Obj *objPtr) {
    Rux_IncrRefCount(objPtr);
    *++tosPtr = objPtr;
}

// An operand word let go.  Operand words are mostly literals and variable
// values, which live on: the free is kept out of the path.  Every word holds
// a reference, so the count reaches zero exactly at the last; the test for
// it then needs no second look at the count.
[[gnu::always_inline]] inline void DropWord(Rux_Obj *objPtr) {
    if (--objPtr->refCount == 0) [[unlikely]] {
        RuxFreeObj(objPtr);
    }
}

// The loop's stack top may live in memory (helpers take it by reference),
// so the walk runs on a copy of it; the new top is where the walk ends,
// known before it starts.
[[gnu::always_inline]] inline void Drop(Rux_Obj **&tosPtr, int count) {
    Rux_Obj **const endPtr = tosPtr - count;
    for (Rux_Obj **topPtr = tosPtr; topPtr > endPtr; topPtr--) {
        DropWord(*topPtr);
    }
    tosPtr = endPtr;
}

// The words of a command just run: a short command, the usual one, one word
// after another without the loop of Drop.  A command of its name alone is
// tried first, then one of two arguments, then one of one.
[[gnu::always_inline]] inline void DropWords(Rux_Obj **&tosPtr, int count) {
    if (count == 1) {
        DropWord(tosPtr[0]);
        tosPtr -= 1;
    } else if (count == 3) {
        DropWord(tosPtr[0]);
        DropWord(tosPtr[-1]);
        DropWord(tosPtr[-2]);
        tosPtr -= 3;
    } else if (count == 2) {
        DropWord(tosPtr[0]);
        DropWord(tosPtr[-1]);
        tosPtr -= 2;
    } else {
        Drop(tosPtr, count);
    }
}

// A compiled syntax error's message and options quote the text compiled, so
// a list or code made from them could lead back to the value that holds
// this code: the error is raised with fresh copies of their text, and the
// literals themselves never leave the code.
void ReplaceWithTextCopy(Rux_Obj *&slot) {
    int length;
    const char *bytes = Rux_GetStringFromObj(slot, &length);
    Rux_Obj *copyPtr = Rux_NewStringObj(bytes, length);
    Rux_IncrRefCount(copyPtr);
    Rux_DecrRefCount(slot);
    slot = copyPtr;
}

// The result takes its reference before the operands let go of theirs, so
// a result that is one of them survives; it lands in the lowest slot.
[[gnu::always_inline]] inline void Replace(Rux_Obj **&tosPtr, int count, Rux_Obj *resultPtr) {
    Rux_IncrRefCount(resultPtr);
    Drop(tosPtr, count);
    *++tosPtr = resultPtr;
}

// A write's value replaces its operand words, unless a pop follows: then
// both instructions are done and nothing is pushed.
[[gnu::always_inline]] inline const unsigned char *FinishWrite(const unsigned char *pc, int length, Rux_Obj **&tosPtr,
                                        int words, Rux_Obj *valuePtr) {
    if (pc[length] == INST_POP) {
        Drop(tosPtr, words);
        return pc + length + 1;
    }
    Replace(tosPtr, words, valuePtr);
    return pc + length;
}

// The store of the value on top into a plain variable no trace watches;
// words counts it and the element name below it, if any.  With a pop next
// the stack's reference becomes the variable's.
inline const unsigned char *StoreDirectly(const unsigned char *next, Rux_Obj **&tosPtr, int words,
                                          Rux_Var *varPtr) {
    Rux_Obj *valuePtr = *tosPtr;
    Rux_Obj *oldPtr = varPtr->value.objPtr;
    varPtr->value.objPtr = valuePtr;
    if (*next == INST_POP) {
        tosPtr--;
        Drop(tosPtr, words - 1);
        next++;
    } else {
        Rux_IncrRefCount(valuePtr);
        if (words == 2) {
            Rux_Obj *elemPtr = tosPtr[-1];
            *--tosPtr = valuePtr;
            Rux_DecrRefCount(elemPtr);
        }
    }
    if (oldPtr != nullptr) {
        Rux_DecrRefCount(oldPtr);
    }
    return next;
}

// Where execution goes on after an instruction done without the variable
// subsystem, and the new stack top; a null pc when it needs that subsystem.
struct DirectStep {
    const unsigned char *pc;
    Rux_Obj **tosPtr;
};

// What keeps a store from a variable's slot: its value is elsewhere or a
// trace must see it.
constexpr unsigned kNotDirectlyWritable = VF_ARRAY | VF_LINK | VF_ENTRY_GONE | VF_TRACED_WRITE;

// Whether a compiled local's value may be incremented where it lies: no
// link, array or trace, an integer with no text that the variable alone holds.
[[gnu::always_inline]] inline bool InPlaceInteger(const Rux_Var *varPtr) {
    const Rux_Obj *valuePtr = varPtr->value.objPtr;
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ | VF_TRACED_WRITE)) &&
           valuePtr != nullptr && valuePtr->typePtr == &ruxIntType && valuePtr->refCount == 1 &&
           valuePtr->bytes == nullptr;
}

// Integer expression code.  A load of a local holding an integer, then a
// second operand (a plain local or a literal, also an integer) and an
// operator, then further operand-operator pairs, is a left-deep chain whose
// words are worked out bare: no intermediate result needs a value cell and no
// operand is pushed.  Anything the chain does not take (a variable that is
// not plain, a value that is not an integer, overflow, division by zero, any
// other instruction) ends it, and the loop goes on from there one instruction
// at a time with the chain's word on the stack, as the instructions one by
// one would have left it: no instruction of the chain can fail or be seen.

// One step of a chain at pc: a load of a plain local or a literal push whose
// value is an integer, then a binary operator applied to word as the
// operator's own integer path would.  False, with word untouched, when the
// step is not one the chain takes: that path would not finish with a machine
// integer (overflow, division by zero, a shift) or the instructions are
// others.  The operator's byte is read only once the operand is known to be
// a two-byte instruction: a shorter one may be the last of the code.  It is
// read after the operand, by the one switch that also tells an operator from
// any other instruction: a separate test of its place first costs a second
// range test in the switch.
template <bool kLinks = false>
[[gnu::always_inline]] inline bool IntegerStep(const Rux_Var *locals, Rux_Obj *const *literals,
                                               const unsigned char *pc, long &word) {
    static_assert(INST_MOD - INST_BITOR == 15, "the binary operators lie side by side");
    const Rux_Obj *valuePtr;
    if (*pc == INST_PUSH1) {
        valuePtr = literals[pc[1]];
    } else if (*pc == INST_LOAD_SCALAR1) {
        if (pc[2] < INST_BITOR) {
            return false;
        }
        const Rux_Var *varPtr = &locals[pc[1]];
        if constexpr (kLinks) {
            while (varPtr->flags & VF_LINK) {
                varPtr = varPtr->value.linkPtr;
            }
        }
        if (varPtr->flags & (VF_LINK | VF_ARRAY | VF_TRACED_READ)) {
            return false;
        }
        valuePtr = varPtr->value.objPtr;
        if (valuePtr == nullptr) {
            return false;
        }
    } else {
        return false;
    }
    if (valuePtr->typePtr != &ruxIntType) {
        return false;
    }
    const long a = word;
    const long b = valuePtr->internalRep.longValue;
    long r;
    // Every failure returns a constant, so that the caller's test of it
    // folds into the branch that fails.  The place is worked out on a full
    // word: a byte would be widened again for the table.
    switch (static_cast<unsigned>(pc[2]) - INST_BITOR) {
    case INST_BITOR - INST_BITOR:
        r = a | b;
        break;
    case INST_BITXOR - INST_BITOR:
        r = a ^ b;
        break;
    case INST_BITAND - INST_BITOR:
        r = a & b;
        break;
    case INST_EQ - INST_BITOR:
        r = a == b;
        break;
    case INST_NEQ - INST_BITOR:
        r = a != b;
        break;
    case INST_LT - INST_BITOR:
        r = a < b;
        break;
    case INST_GT - INST_BITOR:
        r = a > b;
        break;
    case INST_LE - INST_BITOR:
        r = a <= b;
        break;
    case INST_GE - INST_BITOR:
        r = a >= b;
        break;
    case INST_ADD - INST_BITOR:
        if (__builtin_add_overflow(a, b, &r)) {
            return false;
        }
        break;
    case INST_SUB - INST_BITOR:
        if (__builtin_sub_overflow(a, b, &r)) {
            return false;
        }
        break;
    case INST_MULT - INST_BITOR:
        if (__builtin_mul_overflow(a, b, &r)) {
            return false;
        }
        break;
    case INST_DIV - INST_BITOR:
        if (b == 0 || (a == LONG_MIN && b == -1)) {
            return false;
        }
        r = RuxFloorQuotient(a, b);
        break;
    case INST_MOD - INST_BITOR:
        // 0 and -1 are told from every other divisor by one test.  Any
        // remainder by -1 is 0; the machine's would trap on LONG_MIN.
        if (static_cast<unsigned long>(b) + 1 <= 1) {
            if (b == 0) {
                return false;
            }
            r = 0;
        } else {
            r = RuxFloorRemainder(a, b);
        }
        break;
    default:
        // The shifts, and every instruction that is no operator.
        return false;
    }
    word = r;
    return true;
}

enum class ChainEnd { kNotTaken, kStraight, kJumped };

// Runs the chain from pc, a load whose integer is first; nothing is done when
// its first step is not taken.  The chain's word ends where the instruction
// after it wants it: an increment of a plain local takes it into the
// variable's integer, a conditional jump tests it, anything else finds it
// pushed.
template <bool kLinks = false>
[[gnu::always_inline]] inline ChainEnd RunIntegerChain(Interp *iPtr, Rux_Var *locals,
                                                       Rux_Obj *const *literals, long first,
                                                       const unsigned char *&pc,
                                                       Rux_Obj **&tosPtr) {
    long word = first;
    if (!IntegerStep<kLinks>(locals, literals, pc + 2, word)) {
        return ChainEnd::kNotTaken;
    }
    const unsigned char *next = pc + 5;
    while (IntegerStep<kLinks>(locals, literals, next, word)) {
        next += 3;
    }
    if (*next == INST_INCR_SCALAR1) {
        Rux_Var *targetPtr = &locals[next[1]];
        if constexpr (kLinks) {
            while (targetPtr->flags & VF_LINK) {
                targetPtr = targetPtr->value.linkPtr;
            }
        }
        long sum;
        if (InPlaceInteger(targetPtr) &&
            !__builtin_add_overflow(targetPtr->value.objPtr->internalRep.longValue, word, &sum)) {
            Rux_Obj *valuePtr = targetPtr->value.objPtr;
            valuePtr->internalRep.longValue = sum;
            if (next[2] == INST_POP) {
                pc = next + 3;
            } else {
                Push(tosPtr, valuePtr);
                pc = next + 2;
            }
            return ChainEnd::kStraight;
        }
    } else if (*next == INST_JUMP_TRUE1) {
        // The test of nearly every counted loop.
        pc = word != 0 ? next + RuxGetInt1AtPtr(next + 1) : next + 2;
        return ChainEnd::kJumped;
    } else if (const unsigned char *target = RuxFuseConditionalJump(next, word != 0)) {
        pc = target;
        return ChainEnd::kJumped;
    } else if (*next == INST_TRY_CVT_TO_NUMERIC) {
        // An operator's result is a number in canonical form already.
        next++;
    }
    Push(tosPtr, word == 0 || word == 1 ? RuxMathConstants(iPtr->execEnv)[word]
                                        : RuxNewLongValue(word));
    pc = next;
    return ChainEnd::kStraight;
}

// The read of a compiled local that its fast paths do not take: traced,
// undefined, an array, or a top-level unit's slot.  varPtr is the variable
// its links lead to.
[[gnu::noinline]] Rux_Obj *SlotRead(Rux_Interp *interp, Rux_Var *varPtr, int index) {
    if (RuxAsInterp(interp)->variableFrame->compiledLocals[index].flags & VF_TOP_SLOT) {
        return RuxTopSlotRead(interp, index);
    }
    return RuxPtrGetVar(interp, varPtr, nullptr, nullptr, nullptr, RUX_LEAVE_ERR_MSG, index);
}

// The chain from a load of a local linked to a plain variable holding an
// integer, its operands' links followed too: the globals of a top-level
// loop, and the variables a procedure reaches by global or upvar.  Apart,
// for the registers.
[[gnu::noinline]] DirectStep LinkedChainStep(Interp *iPtr, Rux_Obj *const *literals,
                                             const unsigned char *pc, Rux_Obj **tosPtr,
                                             Rux_Obj *objPtr) {
    Rux_Var *locals = iPtr->variableFrame->compiledLocals;
    const long value = objPtr->internalRep.longValue;
    if (RunIntegerChain<true>(iPtr, locals, literals, value, pc, tosPtr) != ChainEnd::kNotTaken) {
        return {pc, tosPtr};
    }
    // incr by the loaded integer: the sum goes straight into a plain one.
    if (pc[2] == INST_INCR_SCALAR1) {
        Rux_Var *targetPtr = &locals[pc[3]];
        while (targetPtr->flags & VF_LINK) {
            targetPtr = targetPtr->value.linkPtr;
        }
        long sum;
        if (InPlaceInteger(targetPtr) &&
            !__builtin_add_overflow(targetPtr->value.objPtr->internalRep.longValue, value, &sum)) {
            targetPtr->value.objPtr->internalRep.longValue = sum;
            if (pc[4] == INST_POP) {
                return {pc + 5, tosPtr};
            }
            Push(tosPtr, targetPtr->value.objPtr);
            return {pc + 4, tosPtr};
        }
    }
    Push(tosPtr, objPtr);
    return {pc + 2, tosPtr};
}

// Whether valuePtr, a variable's value, may take a double result in place:
// an integer or double that no one holds but the variable and the operand
// words the result replaces (words counts them, on top of the stack).
[[gnu::always_inline]] inline bool DoubleTakesResult(const Rux_Obj *valuePtr, Rux_Obj **tosPtr,
                                                     int words) {
    if (valuePtr == nullptr ||
        (valuePtr->typePtr != &ruxDoubleType && valuePtr->typePtr != &ruxIntType)) {
        return false;
    }
    int holders = 1 + (*tosPtr == valuePtr);
    if (words == 2) {
        holders += tosPtr[-1] == valuePtr;
    }
    return valuePtr->refCount == holders;
}

// The value a store of a double result could be written into: the value
// of the plain local that the storeScalar1 at pc sets, when the variable
// alone holds it apart from the operands.
[[gnu::always_inline]] inline Rux_Obj *DoubleStoreTarget(Interp *iPtr, const unsigned char *pc,
                                                         Rux_Obj **tosPtr, int words) {
    const Rux_Var *varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    if ((varPtr->flags & kNotDirectlyWritable) || !DoubleTakesResult(valuePtr, tosPtr, words)) {
        return nullptr;
    }
    return valuePtr;
}

inline Rux_Var *FollowLinks(Rux_Var *varPtr) {
    while (varPtr->flags & VF_LINK) {
        varPtr = varPtr->value.linkPtr;
    }
    return varPtr;
}

// The same for the existing element of an array that the storeArray1 at pc
// sets, the element's name below the operands: neither the array nor the
// element traced, the element a plain variable.
// With kInLineOnly, null also where the element's look-up would call out.
template <bool kInLineOnly = false>
[[gnu::always_inline]] inline Rux_Obj *DoubleElementTarget(Interp *iPtr, const unsigned char *pc,
                                                           Rux_Obj **tosPtr, int words) {
    const Rux_Var *arrayPtr = FollowLinks(&iPtr->variableFrame->compiledLocals[pc[1]]);
    if ((arrayPtr->flags & (VF_ARRAY | VF_TRACED_WRITE)) != VF_ARRAY) {
        return nullptr;
    }
    const Rux_Var *varPtr =
        RuxVarHashFindFast<kInLineOnly>(arrayPtr->value.tablePtr, tosPtr[-words]);
    if (varPtr == nullptr || (varPtr->flags & kNotDirectlyWritable) ||
        !DoubleTakesResult(varPtr->value.objPtr, tosPtr, words)) {
        return nullptr;
    }
    return varPtr->value.objPtr;
}

// a op d for one of the operators + - * /.
[[gnu::always_inline]] inline double ApplyDouble(unsigned char op, double a, double d) {
    if (op == INST_ADD) {
        return a + d;
    }
    if (op == INST_SUB) {
        return a - d;
    }
    if (op == INST_MULT) {
        return a * d;
    }
    return a / d;
}

// The operator at pc[1], when it is + - * / and takes the double d as its
// right operand, its left one (kWords down) a number the fast path takes
// and the result not a NaN: d becomes the result, the operand words are
// dropped but that left one, and pc moves onto the operator.
template <int kWords>
[[gnu::always_inline]] inline bool ChainDouble(const unsigned char *&pc, Rux_Obj **&tosPtr,
                                               double &d) {
    const unsigned char next = pc[1];
    if (next != INST_ADD && next != INST_SUB && next != INST_MULT && next != INST_DIV) {
        return false;
    }
    const Rux_Obj *leftPtr = tosPtr[-kWords];
    double a;
    if (leftPtr->typePtr == &ruxDoubleType) {
        a = leftPtr->internalRep.doubleValue;
        if (a != a) {
            return false;
        }
    } else if (leftPtr->typePtr == &ruxIntType) {
        a = static_cast<double>(leftPtr->internalRep.longValue);
    } else {
        return false;
    }
    const double r = ApplyDouble(next, a, d);
    if (r != r) {
        return false;
    }
    Drop(tosPtr, kWords);
    d = r;
    pc++;
    return true;
}

// The store at pc[1] of the double d that replaces kWords operand words,
// done in the variable's own value when it takes the result.
template <int kWords>
[[gnu::always_inline]] inline bool StoreDoubleInVariable(Interp *iPtr, const unsigned char *&pc,
                                                         Rux_Obj **&tosPtr, double d) {
    const unsigned char next = pc[1];
    Rux_Obj *targetPtr;
    if (next == INST_STORE_SCALAR1) {
        targetPtr = DoubleStoreTarget(iPtr, pc + 1, tosPtr, kWords);
        if (targetPtr == nullptr) {
            return false;
        }
        RuxStoreDoubleInPlace(targetPtr, d);
        pc = FinishWrite(pc + 1, 2, tosPtr, kWords, targetPtr);
        return true;
    }
    if (next != INST_STORE_ARRAY1) {
        return false;
    }
    // The element's name lies below the operand words.
    targetPtr = DoubleElementTarget(iPtr, pc + 1, tosPtr, kWords);
    if (targetPtr == nullptr) {
        return false;
    }
    RuxStoreDoubleInPlace(targetPtr, d);
    pc = FinishWrite(pc + 1, 2, tosPtr, kWords + 1, targetPtr);
    return true;
}

// The double result d, not a NaN, of the + - * / at pc on the two operands
// on top of the stack.  While the next operator takes it as its right
// operand and its left one is a number the fast path takes, it goes on
// into that operator unboxed, the operand words used dropped, so that one
// word (the left operand of the last operator) stays; a NaN stops the
// chain before the operator that makes it, which then raises its error.
// A store into a plain local or an existing element next writes the
// result into the variable's own value when no one else holds it, and the
// store is done with the operators.  Kept out of the loop for the
// registers it needs; the first operator apart from the rest, so that
// each knows how many words it replaces.
[[gnu::noinline]] DirectStep PlaceDoubleAny(Interp *iPtr, const unsigned char *pc,
                                            Rux_Obj **tosPtr, double d) {
    Rux_Obj *objPtr;
    if (!ChainDouble<2>(pc, tosPtr, d)) {
        if (StoreDoubleInVariable<2>(iPtr, pc, tosPtr, d)) {
            return {pc, tosPtr};
        }
        objPtr = *tosPtr;
        if (Rux_IsShared(objPtr)) {
            Replace(tosPtr, 2, RuxNewDoubleValue(d));
        } else {
            RuxStoreDoubleInPlace(objPtr, d);
            Rux_Obj *leftPtr = tosPtr[-1];
            tosPtr[-1] = objPtr;
            tosPtr--;
            Rux_DecrRefCount(leftPtr);
        }
        return {pc + 1, tosPtr};
    }
    while (ChainDouble<1>(pc, tosPtr, d)) {
    }
    if (StoreDoubleInVariable<1>(iPtr, pc, tosPtr, d)) {
        return {pc, tosPtr};
    }
    // The last operator's left operand takes the result when unshared, as
    // the fast path would have it.
    objPtr = *tosPtr;
    if (Rux_IsShared(objPtr)) {
        Replace(tosPtr, 1, RuxNewDoubleValue(d));
    } else {
        RuxStoreDoubleInPlace(objPtr, d);
    }
    return {pc + 1, tosPtr};
}

// The four words that the element store below dropped, from the top down,
// whose bits in zero say they held the last references.
[[gnu::noinline]] DirectStep FreeDropped(DirectStep step, Rux_Obj **slots, unsigned zero) {
    for (int i = 0; i < 4; i++) {
        if (zero & (1u << i)) {
            RuxFreeObj(slots[-i]);
        }
    }
    return step;
}

// The usual shape of a sum into an element, set a($k) [expr {$a($k) - $x*$y}]:
// one operator on a double left operand, the store into an existing double
// element without text that takes the result, then a pop.  Done here with
// no call but tail calls, so that it saves none of the registers that the
// whole of PlaceDoubleAny needs; any other case goes on there untouched.
[[gnu::noinline]] DirectStep PlaceDouble(Interp *iPtr, const unsigned char *pc, Rux_Obj **tosPtr,
                                         double d) {
    const unsigned char op = pc[1];
    if ((op != INST_ADD && op != INST_SUB && op != INST_MULT && op != INST_DIV) ||
        pc[2] != INST_STORE_ARRAY1 || pc[4] != INST_POP) {
        return PlaceDoubleAny(iPtr, pc, tosPtr, d);
    }
    const Rux_Obj *leftPtr = tosPtr[-2];
    if (leftPtr->typePtr != &ruxDoubleType) {
        return PlaceDoubleAny(iPtr, pc, tosPtr, d);
    }
    const double a = leftPtr->internalRep.doubleValue;
    const double r = ApplyDouble(op, a, d);
    // A NaN left operand gives a NaN result too.
    if (r != r) {
        return PlaceDoubleAny(iPtr, pc, tosPtr, d);
    }
    Rux_Obj *targetPtr = DoubleElementTarget<true>(iPtr, pc + 2, tosPtr - 2, 1);
    if (targetPtr == nullptr || targetPtr->typePtr != &ruxDoubleType ||
        targetPtr->bytes != nullptr) {
        return PlaceDoubleAny(iPtr, pc, tosPtr, d);
    }
    targetPtr->internalRep.doubleValue = r;
    unsigned zero = --tosPtr[0]->refCount == 0;
    zero |= static_cast<unsigned>(--tosPtr[-1]->refCount == 0) << 1;
    zero |= static_cast<unsigned>(--tosPtr[-2]->refCount == 0) << 2;
    zero |= static_cast<unsigned>(--tosPtr[-3]->refCount == 0) << 3;
    const DirectStep step = {pc + 5, tosPtr - 4};
    if (zero != 0) [[unlikely]] {
        return FreeDropped(step, tosPtr, zero);
    }
    return step;
}

// incrArray1Imm when it counts by name, as in incr count($word): an existing
// integer element steps as a plain local would.  Apart from the other direct
// steps: its look-up in line costs them registers.
[[gnu::noinline]] DirectStep IncrElementStep(const unsigned char *pc, Rux_Obj **tosPtr,
                                             Rux_Var *locals) {
    Rux_Var *arrayPtr = FollowLinks(&locals[pc[1]]);
    if ((arrayPtr->flags & (VF_ARRAY | VF_TRACED_READ | VF_TRACED_WRITE)) != VF_ARRAY) {
        return {nullptr, tosPtr};
    }
    Rux_Var *varPtr = RuxVarHashFindFast(arrayPtr->value.tablePtr, *tosPtr);
    if (varPtr == nullptr) {
        return {nullptr, tosPtr};
    }
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    long sum;
    if (!(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ | VF_TRACED_WRITE)) &&
        valuePtr != nullptr && valuePtr->typePtr == &ruxIntType &&
        !__builtin_add_overflow(valuePtr->internalRep.longValue,
                                static_cast<long>(RuxGetInt1AtPtr(pc + 2)), &sum)) {
        valuePtr = RuxSetVarSum(varPtr, sum);
        pc = FinishWrite(pc, 3, tosPtr, 1, valuePtr);
        return {pc, tosPtr};
    }
    return {nullptr, tosPtr};
}

// Reads, stores and integer increments of a variable named on the stack
// whose name still knows its record, where no trace can see: a record found
// by name then serves as a slot does.  Kept out of the loop for the same
// reason as the step below, and one for each kind, so each saves few
// registers.
[[gnu::noinline]] DirectStep NamedLoadStep(Interp *iPtr, const unsigned char *pc,
                                           Rux_Obj **tosPtr) {
    Rux_Var *varPtr = RuxRememberedVar(reinterpret_cast<Rux_Interp *>(iPtr), *tosPtr);
    if (varPtr == nullptr || (varPtr->flags & (VF_ARRAY | VF_TRACED_READ)) ||
        varPtr->value.objPtr == nullptr) {
        return {nullptr, tosPtr};
    }
    Rux_Obj *namePtr = *tosPtr;
    *tosPtr = varPtr->value.objPtr;
    Rux_IncrRefCount(*tosPtr);
    Rux_DecrRefCount(namePtr);
    return {pc + 1, tosPtr};
}

[[gnu::noinline]] DirectStep NamedStoreStep(Interp *iPtr, const unsigned char *pc,
                                            Rux_Obj **tosPtr) {
    Rux_Var *varPtr = RuxRememberedVar(reinterpret_cast<Rux_Interp *>(iPtr), tosPtr[-1]);
    if (varPtr == nullptr || (varPtr->flags & kNotDirectlyWritable)) {
        return {nullptr, tosPtr};
    }
    pc = StoreDirectly(pc + 1, tosPtr, 2, varPtr);
    return {pc, tosPtr};
}

[[gnu::noinline]] DirectStep NamedIncrStep(Interp *iPtr, const unsigned char *pc,
                                           Rux_Obj **tosPtr) {
    const bool immediate = *pc == INST_INCR_SCALAR_STK_IMM || *pc == INST_INCR_STK_IMM;
    Rux_Var *varPtr =
        RuxRememberedVar(reinterpret_cast<Rux_Interp *>(iPtr), immediate ? *tosPtr : tosPtr[-1]);
    if (varPtr == nullptr || !InPlaceInteger(varPtr)) {
        return {nullptr, tosPtr};
    }
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    long sum;
    if (immediate) {
        if (__builtin_add_overflow(valuePtr->internalRep.longValue,
                                   static_cast<long>(RuxGetInt1AtPtr(pc + 1)), &sum)) {
            return {nullptr, tosPtr};
        }
        valuePtr->internalRep.longValue = sum;
        pc = FinishWrite(pc, 2, tosPtr, 1, valuePtr);
        return {pc, tosPtr};
    }
    if ((*tosPtr)->typePtr != &ruxIntType ||
        __builtin_add_overflow(valuePtr->internalRep.longValue, (*tosPtr)->internalRep.longValue,
                               &sum)) {
        return {nullptr, tosPtr};
    }
    valuePtr->internalRep.longValue = sum;
    pc = FinishWrite(pc, 1, tosPtr, 2, valuePtr);
    return {pc, tosPtr};
}

// Makes sum a plain variable's integer: where it lies when only the
// variable holds it and it has no text, as the loop's own increments do.
inline Rux_Obj *StepInteger(Rux_Var *varPtr, long sum) {
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    if (!Rux_IsShared(valuePtr) && valuePtr->bytes == nullptr) {
        valuePtr->internalRep.longValue = sum;
        return valuePtr;
    }
    return RuxSetVarSum(varPtr, sum);
}

// Stores to plain compiled locals and their elements, the immediate
// integer increment and the existence test of a local when no trace can
// see them.  Kept out of the loop: in line, they cost every other
// instruction registers.
[[gnu::noinline]] DirectStep DirectVariableStep(Interp *iPtr, const unsigned char *pc,
                                                Rux_Obj **tosPtr) {
    Rux_Var *locals = iPtr->variableFrame->compiledLocals;
    constexpr unsigned kNotWritable = kNotDirectlyWritable;
    if (*pc == INST_INCR_ARRAY1_IMM) {
        return IncrElementStep(pc, tosPtr, locals);
    }
    switch (*pc) {
    case INST_STORE_SCALAR1:
    case INST_STORE_SCALAR4: {
        const bool wide = *pc == INST_STORE_SCALAR4;
        Rux_Var *varPtr = FollowLinks(&locals[wide ? RuxGetUInt4AtPtr(pc + 1) : pc[1]]);
        if (!(varPtr->flags & kNotWritable)) {
            pc = StoreDirectly(pc + (wide ? 5 : 2), tosPtr, 1, varPtr);
            return {pc, tosPtr};
        }
        break;
    }
    case INST_STORE_ARRAY1:
    case INST_STORE_ARRAY4: {
        const bool wide = *pc == INST_STORE_ARRAY4;
        Rux_Var *arrayPtr = FollowLinks(&locals[wide ? RuxGetUInt4AtPtr(pc + 1) : pc[1]]);
        if ((arrayPtr->flags & VF_ARRAY) && !(arrayPtr->flags & VF_TRACED_WRITE)) {
            Rux_Var *varPtr = RuxVarHashFindVar(arrayPtr->value.tablePtr, tosPtr[-1]);
            if (varPtr != nullptr && !(varPtr->flags & kNotWritable)) {
                pc = StoreDirectly(pc + (wide ? 5 : 2), tosPtr, 2, varPtr);
                return {pc, tosPtr};
            }
        }
        break;
    }
    case INST_LAPPEND_SCALAR1:
    case INST_LAPPEND_SCALAR4: {
        // A list only the variable holds grows where it lies; appending
        // reads the variable, so a read trace needs the variable layer too.
        const bool wide = *pc == INST_LAPPEND_SCALAR4;
        Rux_Var *varPtr = FollowLinks(&locals[wide ? RuxGetUInt4AtPtr(pc + 1) : pc[1]]);
        Rux_Obj *listPtr = varPtr->value.objPtr;
        if (!(varPtr->flags & (kNotWritable | VF_TRACED_READ)) && listPtr != nullptr &&
            listPtr->typePtr == &ruxListType && !Rux_IsShared(listPtr) &&
            Rux_ListObjAppendElement(nullptr, listPtr, *tosPtr) == RUX_OK) {
            const unsigned char *next = pc + (wide ? 5 : 2);
            Rux_Obj *elemPtr = *tosPtr;
            if (*next == INST_POP) {
                tosPtr--;
                next++;
            } else {
                Rux_IncrRefCount(listPtr);
                *tosPtr = listPtr;
            }
            Rux_DecrRefCount(elemPtr);
            return {next, tosPtr};
        }
        break;
    }
    case INST_INCR_SCALAR1: {
        Rux_Var *varPtr = FollowLinks(&locals[pc[1]]);
        Rux_Obj *valuePtr = varPtr->value.objPtr;
        long sum;
        if (!(varPtr->flags & (VF_ARRAY | VF_TRACED_READ | VF_TRACED_WRITE)) &&
            valuePtr != nullptr && valuePtr->typePtr == &ruxIntType &&
            (*tosPtr)->typePtr == &ruxIntType &&
            !__builtin_add_overflow(valuePtr->internalRep.longValue,
                                    (*tosPtr)->internalRep.longValue, &sum)) {
            valuePtr = StepInteger(varPtr, sum);
            pc = FinishWrite(pc, 2, tosPtr, 1, valuePtr);
            return {pc, tosPtr};
        }
        break;
    }
    case INST_INCR_SCALAR1_IMM: {
        Rux_Var *varPtr = FollowLinks(&locals[pc[1]]);
        Rux_Obj *valuePtr = varPtr->value.objPtr;
        long sum;
        if (!(varPtr->flags & (VF_ARRAY | VF_TRACED_READ | VF_TRACED_WRITE)) &&
            valuePtr != nullptr && valuePtr->typePtr == &ruxIntType &&
            !__builtin_add_overflow(valuePtr->internalRep.longValue,
                                    static_cast<long>(RuxGetInt1AtPtr(pc + 2)), &sum)) {
            valuePtr = RuxSetVarSum(varPtr, sum);
            pc = FinishWrite(pc, 3, tosPtr, 0, valuePtr);
            return {pc, tosPtr};
        }
        break;
    }
    case INST_EXIST_SCALAR: {
        Rux_Var *varPtr = FollowLinks(&locals[RuxGetUInt4AtPtr(pc + 1)]);
        if (!(varPtr->flags & VF_TRACED_READ)) {
            Push(tosPtr, RuxMathConstants(iPtr->execEnv)[varPtr->value.objPtr != nullptr]);
            return {pc + 5, tosPtr};
        }
        break;
    }
    default:
        break;
    }
    return {nullptr, tosPtr};
}

// currentNamespace, infoLevelNumber, infoLevelArgs, resolveCmd and the
// object-system queries but ruxooIsObject: the value the instruction
// leaves, or null with the message in the interpreter.  Out of the loop for
// the same reason as the direct steps.
[[gnu::noinline]] Rux_Obj *Introspect(Rux_Interp *interp, int opcode, Rux_Obj *topPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    switch (opcode) {
    case INST_CURRENT_NAMESPACE:
        return framePtr->namespacePtr == iPtr->globalNamespace
                   ? Rux_NewStringObj("::", 2)
                   : Rux_NewStringObj(framePtr->namespacePtr->fullName, -1);
    case INST_INFO_LEVEL_NUMBER:
        return Rux_NewIntObj(framePtr->level);
    case INST_INFO_LEVEL_ARGS: {
        int level;
        if (Rux_GetIntFromObj(interp, topPtr, &level) != RUX_OK) {
            return nullptr;
        }
        if (level <= 0) {
            level += framePtr->level;
        }
        while (framePtr != iPtr->rootFrame && framePtr->level != level) {
            framePtr = framePtr->callerVariableFrame;
        }
        if (framePtr == iPtr->rootFrame) {
            const char *text = Rux_GetString(topPtr);
            RuxRaise(interp, {"bad level \"", text, "\""}, {"RUX", "LOOKUP", "STACK_LEVEL", text});
            return nullptr;
        }
        return Rux_NewListObj(framePtr->wordCount, framePtr->words);
    }
    case INST_RUXOO_SELF:
        // Only the object system makes method frames, and their client
        // data is the running call.
        if (!(framePtr->frameFlags & FRAME_IS_METHOD)) {
            RuxRaise(interp, {"self may only be called from inside a method"},
                     {"RUX", "OO", "CONTEXT_REQUIRED"});
            return nullptr;
        }
        return RuxOOObjectName(interp, static_cast<RuxOOCallContext *>(framePtr->clientData)->oPtr);
    case INST_RUXOO_CLASS:
    case INST_RUXOO_NAMESPACE: {
        RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, topPtr);
        if (oPtr == nullptr) {
            return nullptr;
        }
        if (opcode == INST_RUXOO_CLASS) {
            return RuxOOObjectName(interp, oPtr->selfClass->thisPtr);
        }
        return Rux_NewStringObj(oPtr->namespacePtr->fullName, -1);
    }
    default: {
        Rux_Obj *namePtr = Rux_NewObj();
        if (Rux_Command *command = Rux_GetCommandFromObj(interp, topPtr)) {
            Rux_GetCommandFullName(interp, command, namePtr);
        }
        return namePtr;
    }
    }
}

// A boolean replacing its operands: a conditional jump right after the
// instruction takes it directly, otherwise the shared constant is pushed.
// Gives where execution goes on.
[[gnu::always_inline]] inline const unsigned char *FinishBoolean(const unsigned char *pc, Rux_Obj **&tosPtr, int count,
                                          int value, ExecEnv *eePtr, bool mayFuse) {
    if (mayFuse) {
        if (const unsigned char *target = RuxFuseConditionalJump(pc + 1, value)) {
            Drop(tosPtr, count);
            return target;
        }
    }
    Replace(tosPtr, count, RuxMathConstants(eePtr)[value]);
    return pc + 1;
}

inline void StoreTop(Interp *iPtr, Rux_Obj **tosPtr) { iPtr->execEnv->currentSegment->top = tosPtr; }

// An instruction's call out of the loop to work that may run a script (a
// trace on a variable, the logging of an error) without invoking a command:
// the script may allocate above the operands, so it finds the stack top
// stored, and it may have left this code stale, so the next command's start
// checks.  Gives what function gives.
template <auto function, typename... Args>
[[gnu::always_inline]] inline auto CallOut(Interp *iPtr, Rux_Obj **tosPtr, int &checkInterp,
                                           Args... args) {
    StoreTop(iPtr, tosPtr);
    checkInterp = 1;
    return function(args...);
}

// Where execution goes on after a dictionary instruction (null when it
// failed, its operands left in place), the new stack top, and whether the
// variable subsystem (and so perhaps a trace) ran.
struct DictStep {
    const unsigned char *pc;
    Rux_Obj **tosPtr;
    bool checkInterp;
};

// The done flag of a step of a dictionary walk (a 5-byte instruction), taken
// as a boolean is, with nothing to drop.
inline const unsigned char *FinishWalkStep(const unsigned char *pc, Rux_Obj **&tosPtr, int done,
                                           ExecEnv *eePtr) {
    if (const unsigned char *target = RuxFuseConditionalJump(pc + 5, done)) {
        return target;
    }
    Push(tosPtr, RuxMathConstants(eePtr)[done != 0]);
    return pc + 5;
}

// The dictionary instructions, kept out of the loop for the same reason as
// the direct variable steps.
[[gnu::noinline]] DictStep DictionaryStep(Interp *iPtr, ByteCode *codePtr,
                                          const unsigned char *pc, Rux_Obj **tosPtr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    const int opcode = *pc;
    bool called = false;
    const DictStep failed = {nullptr, tosPtr, true};
    switch (opcode) {
    case INST_DICT_GET: {
        const int keyc = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        Rux_Obj *valuePtr = RuxExecDictGet(interp, tosPtr - keyc, keyc);
        if (valuePtr == nullptr) {
            return failed;
        }
        Replace(tosPtr, keyc + 1, valuePtr);
        return {pc + 5, tosPtr, false};
    }
    case INST_DICT_EXISTS: {
        const int keyc = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        Replace(tosPtr, keyc + 1,
                RuxMathConstants(iPtr->execEnv)[RuxExecDictExists(tosPtr - keyc, keyc)]);
        return {pc + 5, tosPtr, false};
    }
    case INST_DICT_SET:
    case INST_DICT_UNSET:
    case INST_DICT_INCR_IMM:
    case INST_DICT_APPEND:
    case INST_DICT_LAPPEND: {
        // The key count or the increment comes first in the long forms; the
        // local is always the last operand.
        const bool appending = opcode == INST_DICT_APPEND || opcode == INST_DICT_LAPPEND;
        const int length = appending ? 5 : 9;
        const int objc = appending                     ? 2
                         : opcode == INST_DICT_INCR_IMM ? 1
                                                        : static_cast<int>(RuxGetUInt4AtPtr(pc + 1)) +
                                                              (opcode == INST_DICT_SET);
        StoreTop(iPtr, tosPtr);
        Rux_Obj *dictPtr = RuxExecDictUpdate(
            interp, opcode, static_cast<int>(RuxGetUInt4AtPtr(pc + length - 4)), tosPtr - objc + 1,
            objc, opcode == INST_DICT_INCR_IMM ? RuxGetInt4AtPtr(pc + 1) : 0, &called);
        if (dictPtr == nullptr) {
            return failed;
        }
        // The result comes with its reference, which moves to the stack.
        Drop(tosPtr, objc);
        pc += length;
        if (*pc == INST_POP) {
            Rux_DecrRefCount(dictPtr);
            return {pc + 1, tosPtr, called};
        }
        *++tosPtr = dictPtr;
        return {pc, tosPtr, called};
    }
    case INST_DICT_FIRST:
    case INST_DICT_NEXT: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        Rux_Obj *valuePtr, *keyPtr;
        int done;
        if (opcode == INST_DICT_NEXT) {
            RuxExecDictNext(interp, index, &valuePtr, &keyPtr, &done);
        } else if (RuxExecDictFirst(interp, index, *tosPtr, &valuePtr, &keyPtr, &done) != RUX_OK) {
            return failed;
        } else {
            // The stack's reference on the dictionary went to the walk.
            tosPtr--;
        }
        Push(tosPtr, valuePtr);
        Push(tosPtr, keyPtr);
        pc = FinishWalkStep(pc, tosPtr, done, iPtr->execEnv);
        return {pc, tosPtr, false};
    }
    case INST_DICT_DONE:
        StoreTop(iPtr, tosPtr);
        RuxExecDictDone(interp, static_cast<int>(RuxGetUInt4AtPtr(pc + 1)), &called);
        return {pc + 5, tosPtr, called};
    case INST_DICT_UPDATE_START:
    case INST_DICT_UPDATE_END: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        const auto *infoPtr = static_cast<const DictUpdateInfo *>(
            codePtr->auxData[RuxGetUInt4AtPtr(pc + 5)].clientData);
        StoreTop(iPtr, tosPtr);
        if (opcode == INST_DICT_UPDATE_START) {
            if (RuxExecDictUpdateStart(interp, index, infoPtr, *tosPtr) != RUX_OK) {
                return failed;
            }
        } else {
            if (RuxExecDictUpdateEnd(interp, index, infoPtr, *tosPtr) != RUX_OK) {
                return failed;
            }
            Drop(tosPtr, 1);
        }
        return {pc + 9, tosPtr, true};
    }
    case INST_DICT_EXPAND: {
        StoreTop(iPtr, tosPtr);
        Rux_Obj *keysPtr = RuxExecDictExpand(interp, tosPtr[-1], *tosPtr);
        if (keysPtr == nullptr) {
            return failed;
        }
        Replace(tosPtr, 2, keysPtr);
        return {pc + 1, tosPtr, true};
    }
    case INST_DICT_RECOMBINE_STK:
    case INST_DICT_RECOMBINE_IMM: {
        const bool named = opcode == INST_DICT_RECOMBINE_STK;
        StoreTop(iPtr, tosPtr);
        if (RuxExecDictRecombine(interp, named ? tosPtr[-2] : nullptr,
                                 named ? -1 : static_cast<int>(RuxGetUInt4AtPtr(pc + 1)),
                                 tosPtr[-1], *tosPtr) != RUX_OK) {
            return failed;
        }
        Drop(tosPtr, named ? 3 : 2);
        return {pc + (named ? 1 : 5), tosPtr, true};
    }
    default: {
        int size;
        if (Rux_DictObjSize(interp, *tosPtr, &size) != RUX_OK) {
            return {nullptr, tosPtr, false};
        }
        Drop(tosPtr, 1);
        return {pc + 1, tosPtr, false};
    }
    }
}

// ------------------------------------------------------ expansion markers

// A marker is a value of no type: its first word links to the next older
// marker, its second holds the depth at which the expansion began.  Its
// length, never a string's here, holds how many more words the stack has
// than the compiler counted, for the words of this command pushed so far:
// an expanded word is one word to the compiler and any number at run time.
void PushExpansionMarker(BytecodeFrame *bcFramePtr, long depth) {
    Rux_Obj *markerPtr;
    RuxNewObj(markerPtr);
    Rux_Obj *outerPtr = bcFramePtr->auxObjList;
    markerPtr->length = outerPtr != nullptr ? outerPtr->length : 0;
    markerPtr->internalRep.twoPtrValue.ptr1 = outerPtr;
    markerPtr->internalRep.twoPtrValue.ptr2 = DepthWord(depth);
    Rux_IncrRefCount(markerPtr);
    bcFramePtr->auxObjList = markerPtr;
}

inline long MarkerDepth(const Rux_Obj *markerPtr) {
    return WordDepth(static_cast<const Rux_Obj *>(markerPtr->internalRep.twoPtrValue.ptr2));
}

void PopExpansionMarker(BytecodeFrame *bcFramePtr) {
    Rux_Obj *markerPtr = bcFramePtr->auxObjList;
    bcFramePtr->auxObjList = static_cast<Rux_Obj *>(markerPtr->internalRep.twoPtrValue.ptr1);
    Rux_DecrRefCount(markerPtr);
}

// --------------------------------------------------------- small helpers

struct BuiltinFuncRow {
    const char *name;
    int argCount;
};

#define RUX_COUNT_BUILTIN_FUNC(name, proc, platformFn, index, argCount) +((index) >= 0)
constexpr int kBuiltinFuncCount = 0 RUX_MATH_FUNCTIONS(RUX_COUNT_BUILTIN_FUNC);
#undef RUX_COUNT_BUILTIN_FUNC

// Indexed by the operand of callBuiltinFunc1.
constexpr auto MakeBuiltinFuncTable() {
    std::array<BuiltinFuncRow, kBuiltinFuncCount> table{};
#define RUX_BUILTIN_FUNC_ROW(name, proc, platformFn, index, argCount)                              \
    if ((index) >= 0) {                                                                            \
        table[index] = {#name, argCount};                                                          \
    }
    RUX_MATH_FUNCTIONS(RUX_BUILTIN_FUNC_ROW)
#undef RUX_BUILTIN_FUNC_ROW
    return table;
}
constexpr auto ruxBuiltinFuncTable = MakeBuiltinFuncTable();
static_assert(kBuiltinFuncCount == 26);
static_assert([] {
    for (const BuiltinFuncRow &row : ruxBuiltinFuncTable) {
        if (row.name == nullptr) {
            return false;
        }
    }
    return true;
}(), "every operand of callBuiltinFunc1 names one function");

Rux_Obj *MathFuncName(const char *name, int length) {
    Rux_Obj *objPtr = Rux_NewStringObj(RUX_MATHFUNC_PREFIX, sizeof RUX_MATHFUNC_PREFIX - 1);
    Rux_AppendToObj(objPtr, name, length);
    return objPtr;
}

// Integers and parsed boolean words answer from their internal form.
inline int ReadCondition(Rux_Interp *interp, Rux_Obj *objPtr, int *truePtr) {
    if (objPtr->typePtr == &ruxIntType || objPtr->typePtr == &ruxBooleanType) {
        *truePtr = objPtr->internalRep.longValue != 0;
        return RUX_OK;
    }
    return Rux_GetBooleanFromObj(interp, objPtr, truePtr);
}

// The interpreter's result value moves out (with its reference) and a
// fresh empty value takes its place; error information is not touched.
inline Rux_Obj *TakeResult(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *resultPtr = *iPtr->stringResult == '\0' ? iPtr->objResult : Rux_GetObjResult(interp);
    iPtr->objResult = RuxNewResultValue(iPtr);
    return resultPtr;
}

// The texts of the words, all made, total bytes of them, none of it a
// byte array's: into the first word when only the stack holds it.
Rux_Obj *JoinTexts(Rux_Obj **objv, int objc, int total) {
    Rux_Obj *firstPtr = objv[0];
    Rux_Obj *resultPtr;
    char *p;
    int start;
    if (firstPtr->bytes == ruxEmptyStringRep || Rux_IsShared(firstPtr)) {
        resultPtr = Rux_NewObj();
        resultPtr->bytes = Rux_Alloc(static_cast<unsigned>(total) + 1);
        p = resultPtr->bytes;
        start = 0;
    } else {
        // The text is kept and the internal form dropped: the value is about
        // to mean something else.
        const int length = firstPtr->length;
        RuxFreeIntRep(firstPtr);
        firstPtr->bytes = Rux_Realloc(firstPtr->bytes, static_cast<unsigned>(total) + 1);
        resultPtr = firstPtr;
        p = firstPtr->bytes + length;
        start = 1;
    }
    for (int i = start; i < objc; i++) {
        if (objv[i]->bytes != ruxEmptyStringRep) {
            memcpy(p, objv[i]->bytes, static_cast<size_t>(objv[i]->length));
            p += objv[i]->length;
        }
    }
    *p = '\0';
    resultPtr->length = total;
    return resultPtr;
}

// The run-time concatenation of concat1.  Returns the result without a
// reference of its own; it may be the first operand, grown in place.  A
// result too long for a value is an error, left in the interpreter.
Rux_Obj *ConcatValues(Rux_Interp *interp, Rux_Obj **objv, int objc) {
    // The usual words have their text at hand or are integers, whose text
    // is short and always made: their lengths are read straight.
    long total = 0;
    int known = 0;
    for (; known < objc; known++) {
        Rux_Obj *objPtr = objv[known];
        if (objPtr->bytes == nullptr) {
            if (objPtr->typePtr != &ruxIntType) {
                break;
            }
            Rux_GetString(objPtr);
        }
        total += objPtr->length;
    }
    if (known == objc && total <= INT32_MAX) {
        if (total == 0) {
            return objv[0];
        }
        return JoinTexts(objv, objc, static_cast<int>(total));
    }
    bool bytes = true;
    for (int i = 0; i < objc && bytes; i++) {
        bytes = RuxIsPureByteArray(objv[i]) || objv[i]->bytes == ruxEmptyStringRep;
    }

    total = 0;
    for (int i = 0; i < objc; i++) {
        Rux_Obj *objPtr = objv[i];
        if (bytes) {
            if (RuxIsPureByteArray(objPtr)) {
                total += RuxGetByteArrayRecord(objPtr)->used;
            }
        } else if (objPtr->bytes != ruxEmptyStringRep) {
            if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
                return nullptr;
            }
            int length;
            Rux_GetStringFromObj(objPtr, &length);
            total += length;
        }
        if (total > INT32_MAX) {
            RuxCheckValueSize(interp, total);
            return nullptr;
        }
    }

    Rux_Obj *firstPtr = objv[0];
    if (total == 0) {
        return firstPtr;
    }

    if (bytes) {
        Rux_Obj *resultPtr = firstPtr;
        int start = 0;
        int length = 0;
        if (!Rux_IsShared(firstPtr)) {
            Rux_GetByteArrayFromObj(firstPtr, &length);
            start = 1;
        } else {
            resultPtr = Rux_NewByteArrayObj(nullptr, 0);
        }
        unsigned char *p = Rux_SetByteArrayLength(resultPtr, static_cast<int>(total)) + length;
        for (int i = start; i < objc; i++) {
            if (RuxIsPureByteArray(objv[i])) {
                int pieceLength;
                const unsigned char *piece = Rux_GetByteArrayFromObj(objv[i], &pieceLength);
                memcpy(p, piece, static_cast<size_t>(pieceLength));
                p += pieceLength;
            }
        }
        return resultPtr;
    }

    return JoinTexts(objv, objc, static_cast<int>(total));
}

int REBCresume(Rux_ClientData data[], Rux_Interp *interp, int result);

// Whether the done of a procedure's body called directly, resuming
// bcFramePtr's caller, may hand its result straight to the caller's stack:
// the caller would push it (its next instruction is no pop, which leaves the
// result where it is, nor a done), the catch search would only end the
// activation (no catch active, the code ok: a cancellation or a rewound
// environment ends it too, and the caller's resumption settles the result
// then) and no string result is left to let go.  The interpreter's result
// stays what the body's last command left until the caller's next command
// resets it; nothing between reads it.
inline bool HandsResultOver(Interp *iPtr, BytecodeFrame *bcFramePtr, int result, bool noCatch) {
    const unsigned char next = *static_cast<BytecodeFrame *>(bcFramePtr->directEnd[1])->pc;
    return noCatch && result == RUX_OK && next != INST_POP && next != INST_DONE &&
           *iPtr->stringResult == '\0';
}

// Room for growth more operand words above tosPtr, the stored top; gives
// where the activation starts then.  An activation that is a block of its
// own grows whole, and moves whole to a new segment when it must; one that
// ends its procedure frame's block leaves the frame where it is (its
// variables are linked to) and goes alone, to a block of its own.
Rux_Obj **OperandRoom(Interp *iPtr, BytecodeFrame *bcFramePtr, Rux_Obj **tosPtr, int growth) {
    ExecEnv *eePtr = iPtr->execEnv;
    ExecStack *esPtr = eePtr->currentSegment;
    auto *start = reinterpret_cast<Rux_Obj **>(bcFramePtr);
    if (!bcFramePtr->inFrameBlock) {
        return RuxGrowEvaluationStack(eePtr, growth, 1);
    }
    if (esPtr->end - esPtr->top >= growth) {
        return start;
    }
    const int used = static_cast<int>(tosPtr - start) + 1;
    Rux_Obj **newStart = RuxGrowEvaluationStack(eePtr, used + growth, 0);
    memcpy(static_cast<void *>(newStart), start, sizeof(Rux_Obj *) * static_cast<size_t>(used));
    eePtr->currentSegment->top = newStart + used - 1;
    reinterpret_cast<BytecodeFrame *>(newStart)->inFrameBlock = 0;
    return newStart;
}

// Where the loop goes for each opcode: the common instructions each to their
// own code, every other one to the switch that decides them all.
struct DispatchTarget {
    int opcode;
    void *target;
};

struct DispatchTable {
    std::array<void *, 256> targets;
    DispatchTable(void *others, std::initializer_list<DispatchTarget> own) {
        targets.fill(others);
        for (const DispatchTarget &entry : own) {
            targets[static_cast<size_t>(entry.opcode)] = entry.target;
        }
    }
};

// The periodic check comes on the first instruction after every entry or
// resumption and then on every 64th.
constexpr unsigned int kCheckInterval = 64;

// Double expression code.  From a load that starts an expression of + - * /
// over plain locals, existing elements named by a plain local, and
// literals, the operands are read where they lie and the operators worked
// out on bare doubles: no operand is pushed and no value is made for a
// result between them.  A store of the result into a plain local or an
// existing element writes it into the variable's own value when nothing
// else holds that.  The run stops before anything it does not take (a
// variable that is not plain or is traced, an operand that is no number, an
// operator on two integers or one whose result would be a NaN, any other
// instruction), with the words it holds pushed as the instructions one by
// one would have left them: the loop then goes on from there, and fails
// where they would have.  Until its store the run only reads, so no part of
// it can be seen.

// A word of the run: an operand's own value, not yet pushed, or (null) a
// result worked out bare; with the double it stands for and its kind.
struct RunWord {
    Rux_Obj *objPtr;
    double value;
    unsigned kind;
};

// The kinds of words: an operator takes two whose kinds sum to at most one,
// an integer alone being converted as the operators' fast path does.
constexpr unsigned kRunDouble = 0;
constexpr unsigned kRunInteger = 1;
constexpr unsigned kRunOther = 2;

constexpr int kRunDepth = 8;

// The word of an operand's value: a NaN is no operand the run takes.
[[gnu::always_inline]] inline void ReadRunWord(RunWord *wordPtr, Rux_Obj *objPtr) {
    wordPtr->objPtr = objPtr;
    wordPtr->kind = kRunOther;
    if (objPtr->typePtr == &ruxDoubleType) {
        wordPtr->value = objPtr->internalRep.doubleValue;
        if (wordPtr->value == wordPtr->value) {
            wordPtr->kind = kRunDouble;
        }
    } else if (objPtr->typePtr == &ruxIntType) {
        wordPtr->value = static_cast<double>(objPtr->internalRep.longValue);
        wordPtr->kind = kRunInteger;
    }
}

// The double d made the value of the plain variable varPtr: in its own
// value when only it holds an integer or double, else in a new one.
[[gnu::always_inline]] inline Rux_Obj *SetVariableDouble(Rux_Var *varPtr, double d) {
    Rux_Obj *oldPtr = varPtr->value.objPtr;
    if (oldPtr != nullptr && oldPtr->refCount == 1 &&
        (oldPtr->typePtr == &ruxDoubleType || oldPtr->typePtr == &ruxIntType)) {
        RuxStoreDoubleInPlace(oldPtr, d);
        return oldPtr;
    }
    Rux_Obj *valuePtr = RuxNewDoubleValue(d);
    valuePtr->refCount = 1;
    varPtr->value.objPtr = valuePtr;
    if (oldPtr != nullptr) {
        Rux_DecrRefCount(oldPtr);
    }
    return valuePtr;
}

// The run from the load at pc; a null pc when it stops at that load.  A
// store with a pop after it lets the run go on into the commands after it,
// through their starts while the loop's checks at those would find nothing
// to do (checkInterp is the loop's).
[[gnu::noinline]] DirectStep RunDoubleExpression(Interp *iPtr, Rux_Obj *const *literals,
                                                 const unsigned char *pc, Rux_Obj **tosPtr,
                                                 int checkInterp) {
    static const DispatchTable runTable(
        &&stop, {{INST_PUSH1, &&push}, {INST_LOAD_SCALAR1, &&load}, {INST_ADD, &&add},
                 {INST_SUB, &&sub}, {INST_MULT, &&mult}, {INST_DIV, &&div},
                 {INST_STORE_SCALAR1, &&storeScalar}, {INST_STORE_ARRAY1, &&storeElement},
                 {INST_START_COMMAND, &&startCommand}});
    const unsigned char *const startPc = pc;
    Rux_Var *const locals = iPtr->variableFrame->compiledLocals;
    RunWord words[kRunDepth];
    RunWord *topPtr = words - 1;
    RunWord *const fullPtr = words + kRunDepth - 1;
    // The element read last: a store into it in the same run finds it again
    // without a look-up.
    const Rux_Var *readArrayPtr = nullptr;
    const Rux_Obj *readKeyPtr = nullptr;
    Rux_Var *readElemPtr = nullptr;
    double r;
#define RUX_RUN_NEXT() goto *runTable.targets[*pc]
    // A word that no operator takes ends the run before it, unless the run
    // starts with it or it is the name of an element that a store after the
    // next command's start sets.
#define RUX_RUN_TAKE(length)                                                                       \
    if (topPtr->kind == kRunOther && pc != startPc && pc[length] != INST_START_COMMAND) {          \
        topPtr--;                                                                                  \
        goto stop;                                                                                 \
    }                                                                                              \
    pc += length;                                                                                  \
    RUX_RUN_NEXT()
    RUX_RUN_NEXT();
push:
    if (topPtr == fullPtr) {
        goto stop;
    }
    ReadRunWord(++topPtr, literals[pc[1]]);
    if (topPtr->kind == kRunOther && pc[2] == INST_LOAD_SCALAR1 && pc[4] == INST_INVOKE_STK1 &&
        pc[5] == 2) {
        topPtr--;
        goto squareRoot;
    }
    RUX_RUN_TAKE(2);
load: {
    if (topPtr == fullPtr) {
        goto stop;
    }
    const Rux_Var *varPtr = FollowLinks(&locals[pc[1]]);
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    if ((varPtr->flags & (VF_ARRAY | VF_TRACED_READ)) || valuePtr == nullptr) {
        goto stop;
    }
    if (pc[2] != INST_LOAD_ARRAY1) {
        ReadRunWord(++topPtr, valuePtr);
        RUX_RUN_TAKE(2);
    }
    Rux_Var *arrayPtr = FollowLinks(&locals[pc[3]]);
    if ((arrayPtr->flags & (VF_ARRAY | VF_TRACED_READ)) != VF_ARRAY) {
        goto stop;
    }
    Rux_Var *elemPtr = RuxVarHashFindFast(arrayPtr->value.tablePtr, valuePtr);
    if (elemPtr == nullptr || (elemPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ)) ||
        elemPtr->value.objPtr == nullptr) {
        goto stop;
    }
    readArrayPtr = arrayPtr;
    readKeyPtr = valuePtr;
    readElemPtr = elemPtr;
    ReadRunWord(++topPtr, elemPtr->value.objPtr);
    RUX_RUN_TAKE(4);
}
#undef RUX_RUN_TAKE
    // Each operator in its own copy, its operation fixed.
#define RUX_RUN_OPERATOR(label, op)                                                                \
    label:                                                                                         \
    if (topPtr <= words || topPtr[-1].kind + topPtr->kind > 1) {                                   \
        goto stop;                                                                                 \
    }                                                                                              \
    r = topPtr[-1].value op topPtr->value;                                                         \
    goto operated;
    RUX_RUN_OPERATOR(add, +)
    RUX_RUN_OPERATOR(sub, -)
    RUX_RUN_OPERATOR(mult, *)
    RUX_RUN_OPERATOR(div, /)
#undef RUX_RUN_OPERATOR
operated:
    if (r != r) {
        goto stop;
    }
    topPtr--;
    *topPtr = {nullptr, r, kRunDouble};
    pc++;
    RUX_RUN_NEXT();
squareRoot: {
    // sqrt of a plain local, called as the built-in function that would
    // complete quietly: what the call leaves that can be seen (the result
    // reset, one more command counted) is done here, its value worked out
    // bare.  Any other function, argument or state is left to the call.
    const Rux_Var *argVarPtr = FollowLinks(&locals[pc[3]]);
    Rux_Obj *argPtr = argVarPtr->value.objPtr;
    if ((argVarPtr->flags & (VF_ARRAY | VF_TRACED_READ)) || argPtr == nullptr ||
        (iPtr->flags & INTERP_DEBUG_FRAME) || !RuxNothingPending(iPtr)) {
        goto stop;
    }
    RunWord arg;
    ReadRunWord(&arg, argPtr);
    if (arg.kind == kRunOther || !(arg.value >= 0.0) || std::isinf(arg.value)) {
        goto stop;
    }
    Rux_Obj *namePtr = literals[pc[1]];
    Command *cachedPtr = nullptr;
    const CommandNameCache *readySite = nullptr;
    Command *cmdPtr = RuxInLineCommand(iPtr, &namePtr, &cachedPtr, &readySite);
    if (cmdPtr == nullptr || cmdPtr->nrProc != nullptr || cmdPtr->objectProc != ExprSqrtFunc) {
        goto stop;
    }
    RuxResetResult(iPtr);
    iPtr->ensembleRewrite.sourceWords = nullptr;
    RuxCountCommands(iPtr, 1);
    *++topPtr = {nullptr, std::sqrt(arg.value), kRunDouble};
    pc += 6;
    RUX_RUN_NEXT();
}
startCommand:
    if (checkInterp || !RuxNothingPending(iPtr)) {
        goto stop;
    }
    RuxCountCommands(iPtr, RuxGetUInt4AtPtr(pc + 5));
    pc += 9;
    RUX_RUN_NEXT();
storeScalar: {
    if (topPtr != words || words[0].objPtr != nullptr) {
        goto stop;
    }
    Rux_Var *varPtr = &locals[pc[1]];
    if (varPtr->flags & kNotDirectlyWritable) {
        goto stop;
    }
    Rux_Obj *valuePtr = SetVariableDouble(varPtr, words[0].value);
    if (pc[2] != INST_POP) {
        Push(tosPtr, valuePtr);
        return {pc + 2, tosPtr};
    }
    topPtr = words - 1;
    readArrayPtr = nullptr;
    pc += 3;
    RUX_RUN_NEXT();
}
storeElement: {
    // The element's name is the word below the result, the run's or the
    // stack's.
    Rux_Obj *keyPtr;
    if (topPtr == words) {
        keyPtr = *tosPtr;
    } else if (topPtr == words + 1 && words[0].objPtr != nullptr) {
        keyPtr = words[0].objPtr;
    } else {
        goto stop;
    }
    if (topPtr->objPtr != nullptr) {
        goto stop;
    }
    Rux_Var *arrayPtr = FollowLinks(&locals[pc[1]]);
    if ((arrayPtr->flags & (VF_ARRAY | VF_TRACED_WRITE)) != VF_ARRAY) {
        goto stop;
    }
    Rux_Var *elemPtr = arrayPtr == readArrayPtr && keyPtr == readKeyPtr
                           ? readElemPtr
                           : RuxVarHashFindFast(arrayPtr->value.tablePtr, keyPtr);
    if (elemPtr == nullptr || (elemPtr->flags & kNotDirectlyWritable) ||
        elemPtr->value.objPtr == nullptr) {
        goto stop;
    }
    Rux_Obj *valuePtr = SetVariableDouble(elemPtr, topPtr->value);
    if (pc[2] != INST_POP) {
        if (topPtr == words) {
            Replace(tosPtr, 1, valuePtr);
        } else {
            Push(tosPtr, valuePtr);
        }
        return {pc + 2, tosPtr};
    }
    if (topPtr == words) {
        Drop(tosPtr, 1);
    }
    // A value the store let go of may have been freed, and its cell made
    // another's: the element read is forgotten.
    topPtr = words - 1;
    readArrayPtr = nullptr;
    pc += 3;
    RUX_RUN_NEXT();
}
#undef RUX_RUN_NEXT
stop:
    if (pc == startPc) {
        return {nullptr, tosPtr};
    }
    for (const RunWord *wordPtr = words; wordPtr <= topPtr; wordPtr++) {
        Push(tosPtr, wordPtr->objPtr != nullptr ? wordPtr->objPtr
                                                : RuxNewDoubleValue(wordPtr->value));
    }
    return {pc, tosPtr};
}

// What every call-out leaves behind before it starts other work: the
// activation's own state in its frame, its location record on the
// interpreter's chain (with the text of an earlier command forgotten), the
// stack top in the evaluation stack; SuspendForCallOut also queues the
// activation to resume after the instruction at pc, dropping cleanup operand
// words then.
inline void RecordCallOut(Interp *iPtr, BytecodeFrame *bcFramePtr, const unsigned char *pc,
                          int pcAdjustment, int cleanup, Rux_Obj **tosPtr, Rux_Obj **catchTop) {
    CommandFrame *cmdFramePtr = &bcFramePtr->cmdFrame;
    cmdFramePtr->pc = pc;
    cmdFramePtr->commandText = nullptr;
    cmdFramePtr->commandLength = 0;
    iPtr->commandFrame = cmdFramePtr;
    StoreTop(iPtr, tosPtr);
    bcFramePtr->pc = pc + pcAdjustment;
    bcFramePtr->cleanup = cleanup;
    bcFramePtr->catchTop = catchTop;
}

NRCallback *SuspendForCallOut(Rux_Interp *interp, BytecodeFrame *bcFramePtr,
                              const unsigned char *pc, int pcAdjustment, int cleanup,
                              Rux_Obj **tosPtr, Rux_Obj **catchTop) {
    Interp *iPtr = RuxAsInterp(interp);
    // Only code that invokes no command can come here with its location
    // record still to fill; an invocation's call-out finds it filled.
    if (bcFramePtr->cmdFrame.level == 0) [[unlikely]] {
        RuxFillActivationLocation(iPtr, &bcFramePtr->cmdFrame, bcFramePtr->codePtr);
    }
    RecordCallOut(iPtr, bcFramePtr, pc, pcAdjustment, cleanup, tosPtr, catchTop);
    return RuxPushCallback(iPtr, REBCresume, bcFramePtr, RuxIntToPtr(1));
}

// A script or an expression run from a value nests like the command that
// would otherwise have run it, so one that evaluates itself again stops at
// the nesting limit instead of running until memory is gone.
int NestedEvalDone(Rux_ClientData[], Rux_Interp *interp, int result) {
    RuxAsInterp(interp)->nestingLevel--;
    return result;
}

void EnterNestedEval(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    iPtr->nestingLevel++;
    RuxPushCallback(iPtr, NestedEvalDone, nullptr, nullptr);
}

// ---------------------------------------------------------------- the loop

int REBCresume(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *bcFramePtr = static_cast<BytecodeFrame *>(data[0]);
    bool resuming = data[1] != nullptr;
    static const DispatchTable dispatchTable(
        &&otherInstruction,
        {{INST_DONE, &&instDone},
         {INST_PUSH1, &&instPush1},
         {INST_POP, &&instPop},
         {INST_LOAD_SCALAR1, &&instLoadScalar1},
         {INST_LOAD_ARRAY1, &&instLoadArray1},
         {INST_START_COMMAND, &&instStartCommand},
         {INST_INVOKE_STK1, &&instInvokeStk1},
         {INST_JUMP1, &&instJump1},
         {INST_JUMP4, &&instJump4},
         {INST_JUMP_TRUE1, &&instConditionalJump},
         {INST_JUMP_FALSE1, &&instConditionalJump},
         {INST_JUMP_TRUE4, &&instConditionalJump},
         {INST_JUMP_FALSE4, &&instConditionalJump},
         {INST_EQ, &&instEq},
         {INST_NEQ, &&instNeq},
         {INST_LT, &&instLt},
         {INST_GT, &&instGt},
         {INST_LE, &&instLe},
         {INST_GE, &&instGe},
         {INST_ADD, &&instAdd},
         {INST_SUB, &&instSub},
         {INST_MULT, &&instMult},
         {INST_DIV, &&instDiv},
         {INST_MOD, &&instMod},
         {INST_TRY_CVT_TO_NUMERIC, &&instTryCvtToNumeric},
         {INST_STORE_SCALAR1, &&instStoreScalar1},
         {INST_STORE_ARRAY1, &&instStoreArray1},
         {INST_INCR_SCALAR1_IMM, &&instIncrScalar1Imm},
         {INST_INCR_SCALAR1, &&instIncrScalar1},
         {INST_LIST_INDEX_IMM, &&instListIndexImm},
         {INST_LIST_INDEX, &&instListIndex},
         {INST_FOREACH_STEP4, &&instForeachStep}});

    // The activation's state, loaded from its frame at every entry: the
    // loop also enters a procedure's body, and its caller again once the
    // body is done, when those are what the trampoline would run next.
    ByteCode *codePtr;
    Rux_Obj **literals;
    const unsigned char *pc;
    int cleanup;
    Rux_Obj **catchTop;
    Rux_Obj **initCatchTop;
    Rux_Obj **initTosPtr;
    Rux_Obj **tosPtr;
    int checkInterp;
    // Instructions to go, this one included, before the next periodic check.
    unsigned int untilCheck;

    // Scratch of the instructions; declared here so that the shared tails
    // below can be reached by goto.
    int objc = 0;
    int pcAdjustment = 0;
    int opcode = 0;
    ExceptionRange *rangePtr = nullptr;
    Rux_Obj *objPtr = nullptr;
    Rux_Var *varPtr = nullptr;
    Rux_Var *arrayPtr = nullptr;
    int compared = 0;
    int comparedNumbers = 0;
    // What untilCheck starts at on the next entry: past the first check when
    // whoever enters the activation has just seen that it would find
    // nothing to do.
    unsigned int entryCheck = 1;
    // The result of a procedure's body on its way to the caller's stack, with
    // its reference, once the body's activation is done (null otherwise).
    Rux_Obj *heldResult = nullptr;
    double doubleResult = 0.0;

enterActivation:
    codePtr = bcFramePtr->codePtr;
    literals = codePtr->literals;
    pc = bcFramePtr->pc;
    cleanup = bcFramePtr->cleanup;
    catchTop = bcFramePtr->catchTop;
    initCatchTop = bcFramePtr->stack - 1;
    initTosPtr = initCatchTop + codePtr->maxExceptDepth;
    tosPtr = resuming ? iPtr->execEnv->currentSegment->top : initTosPtr;
    checkInterp = bcFramePtr->checkInterp;
    untilCheck = entryCheck;
    entryCheck = 1;

    if (resuming) {
    resumption:
        iPtr->commandFrame = bcFramePtr->cmdFrame.next;
        if (iPtr->flags & INTERP_DEBUG_FRAME) {
            RuxArgumentBCRelease(interp, &bcFramePtr->cmdFrame);
        }
        if (codePtr->flags & RUX_BYTECODE_RECOMPILE) {
            iPtr->flags |= ERROR_ALREADY_LOGGED;
            codePtr->flags &= ~RUX_BYTECODE_RECOMPILE;
        }
        checkInterp = 1;
        if (result == RUX_OK && !iPtr->execEnv->rewinding) {
            if (*pc == INST_POP) {
                // The result is not wanted: leave it where it is.
                DropWords(tosPtr, cleanup);
                pc++;
            } else if (*pc == INST_DONE && *iPtr->stringResult == '\0' &&
                       RuxNothingPending(iPtr)) {
                // The command's result is the activation's: taking it out and
                // setting it back would leave the interpreter as it is now.
                // The check of the done instruction, the first after this
                // entry, would find nothing to do.
                Drop(tosPtr, cleanup);
                goto checkForCatch;
            } else {
                if (heldResult != nullptr) {
                    objPtr = heldResult;
                    heldResult = nullptr;
                } else {
                    objPtr = TakeResult(interp);
                }
                Drop(tosPtr, cleanup);
                *++tosPtr = objPtr;
            }
            goto nextInstruction;
        }
        RuxSettleHeldResult(iPtr, &heldResult);
    }
    if (iPtr->execEnv->rewinding) {
        result = RUX_ERROR;
        goto endActivation;
    }
    if (result != RUX_OK) {
        pc--;
        goto processException;
    }

    for (;;) {
    nextInstruction:
        if (--untilCheck == 0) [[unlikely]] {
            untilCheck = kCheckInterval;
            StoreTop(iPtr, tosPtr);
            if (RuxCheckPending(iPtr, &result, 0) != RUX_OK) {
                goto gotError;
            }
            checkInterp = 1;
        }
    dispatch:
        // The common instructions read their opcode where they need it; the
        // byte read here is not kept for them, which would cost every
        // instruction a copy of it.
        goto *dispatchTable.targets[*static_cast<const volatile unsigned char *>(pc)];

    otherInstruction:
        opcode = *pc;
        switch (opcode) {
        case INST_DONE:
        instDone:
            if (tosPtr <= initTosPtr) {
                tosPtr--;
                goto endActivation;
            }
            if (bcFramePtr->directEnd[0] == reinterpret_cast<void *>(REBCresume) &&
                catchTop == initCatchTop && result == RUX_OK && tosPtr == initTosPtr + 1 &&
                *iPtr->stringResult == '\0') {
                objPtr = *tosPtr;
                goto directBodyDone;
            }
        directBodyDoneGeneral:
            if (bcFramePtr->directEnd[0] == reinterpret_cast<void *>(REBCresume) &&
                HandsResultOver(iPtr, bcFramePtr, result, catchTop == initCatchTop)) {
                // The caller would only take the result back out of the
                // interpreter and push it: it goes to the caller's stack.
                // The catch search then only ends the activation.
                heldResult = *tosPtr--;
                goto checkForCatch;
            }
            RuxSetObjResultIn(iPtr, *tosPtr);
            goto checkForCatch;

        // ------------------------------------------ stack and literals

        case INST_PUSH1:
        instPush1:
            // Pushes of literals are a third of all instructions: a run of
            // them and the instruction after it count as one.
            Push(tosPtr, literals[pc[1]]);
            pc += 2;
            goto dispatch;
        case INST_PUSH4:
            Push(tosPtr, literals[RuxGetUInt4AtPtr(pc + 1)]);
            pc += 5;
            continue;
        case INST_POP:
        instPop:
            Drop(tosPtr, 1);
            pc++;
            if (*pc == INST_START_COMMAND) {
                goto dispatch;
            }
            continue;
        case INST_DUP:
            Push(tosPtr, *tosPtr);
            pc++;
            continue;
        case INST_OVER:
            Push(tosPtr, tosPtr[-static_cast<long>(RuxGetUInt4AtPtr(pc + 1))]);
            pc += 5;
            continue;
        case INST_REVERSE: {
            Rux_Obj **low = tosPtr - RuxGetUInt4AtPtr(pc + 1) + 1;
            for (Rux_Obj **high = tosPtr; low < high; low++, high--) {
                Rux_Obj *swap = *low;
                *low = *high;
                *high = swap;
            }
            pc += 5;
            continue;
        }
        case INST_NOP:
            pc++;
            continue;
        case INST_CONCAT1:
            objc = static_cast<int>(pc[1]);
            objPtr = ConcatValues(interp, tosPtr - objc + 1, objc);
            if (objPtr == nullptr) {
                goto gotError;
            }
            Replace(tosPtr, objc, objPtr);
            pc += 2;
            continue;
        case INST_LIST:
            objc = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
            tosPtr -= objc - 1;
            RuxListFromStack(tosPtr, objc);
            pc += 5;
            continue;

        // ------------------------------------ invocation and evaluation

        case INST_INVOKE_STK4:
            objc = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
            pcAdjustment = 5;
            goto doInvocation;
        case INST_INVOKE_STK1:
        instInvokeStk1:
            objc = static_cast<int>(pc[1]);
            pcAdjustment = 2;
        doInvocation: {
            Rux_Obj **objv = tosPtr - objc + 1;
            if (iPtr->flags & INTERP_DEBUG_FRAME) {
                RuxArgumentBCEnter(interp, objv, objc, codePtr, &bcFramePtr->cmdFrame,
                                   static_cast<int>(pc - codePtr->code));
            }
            if (!(iPtr->flags & INTERP_DEBUG_FRAME)) {
                Command *cachedPtr = nullptr;
                const CommandNameCache *readySite = nullptr;
                Command *cmdPtr = RuxInLineCommand(iPtr, objv, &cachedPtr, &readySite);
                if (cmdPtr != nullptr && cmdPtr->nrProc == nullptr &&
                    RuxIsPlainReturn(iPtr, cmdPtr, objc)) [[unlikely]] {
                    if (catchTop == initCatchTop && !(codePtr->flags & RUX_BYTECODE_RECOMPILE)) {
                        // Outside any catch it ends the activation as the
                        // search for a catch would, since nothing is pending
                        // and the environment is not being rewound; the
                        // call-out's record would be forgotten unread.
                        result = RuxPlainReturnInLine(iPtr, objc, objv);
                        goto endActivation;
                    }
                    RecordCallOut(iPtr, bcFramePtr, pc, pcAdjustment, objc, tosPtr, catchTop);
                    result = RuxPlainReturnInLine(iPtr, objc, objv);
                    pc += pcAdjustment;
                    cleanup = objc;
                    untilCheck = 1;
                    goto resumption;
                }
                RecordCallOut(iPtr, bcFramePtr, pc, pcAdjustment, objc, tosPtr, catchTop);
                RuxInvokeOutcome outcome;
                const RuxInvoked invoked =
                    cmdPtr != nullptr ? RuxInvokeInLine(iPtr, cmdPtr, objc, objv, REBCresume,
                                                        bcFramePtr, &outcome, readySite)
                                      : RuxInvokeDirect(interp, objc, objv, REBCresume, bcFramePtr,
                                                        &outcome, cachedPtr);
                if (invoked == RuxInvoked::kCompleteQuietly) {
                    // After an ok code the periodic check due on the next
                    // instruction would find nothing to do: its place in the
                    // count is taken as if it had been made.  An error may
                    // run traces before the next instruction.
                    result = outcome.code;
                    pc += pcAdjustment;
                    cleanup = objc;
                    tosPtr = iPtr->execEnv->currentSegment->top;
                    untilCheck = result == RUX_OK ? kCheckInterval + 1 : 1;
                    goto resumption;
                }
                if (invoked == RuxInvoked::kComplete) {
                    result = outcome.code;
                    pc += pcAdjustment;
                    cleanup = objc;
                    tosPtr = iPtr->execEnv->currentSegment->top;
                    untilCheck = 1;
                    goto resumption;
                }
                if (invoked == RuxInvoked::kEnterBody) {
                    // A fresh activation of an environment not rewound, its
                    // code ok: what its entry would load is known already.
                    bcFramePtr = static_cast<BytecodeFrame *>(outcome.enterPtr);
                    result = RUX_OK;
                    codePtr = bcFramePtr->codePtr;
                    literals = codePtr->literals;
                    pc = codePtr->code;
                    cleanup = 0;
                    initCatchTop = bcFramePtr->stack - 1;
                    catchTop = initCatchTop;
                    initTosPtr = initCatchTop + codePtr->maxExceptDepth;
                    tosPtr = initTosPtr;
                    checkInterp = 0;
                    untilCheck = RuxNothingPending(iPtr) ? kCheckInterval + 1 : 1;
                    goto nextInstruction;
                }
                if (invoked == RuxInvoked::kQueued) {
                    result = outcome.code;
                    // Queued by this invocation, so above the trampoline's
                    // root: an activation on top (a procedure's body) is
                    // what it would run next.
                    if (NRCallback *nextPtr = iPtr->execEnv->pendingCallbacks;
                        nextPtr->procedure == REBCresume) {
                        iPtr->execEnv->pendingCallbacks = nextPtr->next;
                        bcFramePtr = static_cast<BytecodeFrame *>(nextPtr->data[0]);
                        resuming = nextPtr->data[1] != nullptr;
                        RuxFreeCallback(iPtr, nextPtr);
                        goto enterActivation;
                    }
                    return result;
                }
            }
            NRCallback *resumePtr =
                SuspendForCallOut(interp, bcFramePtr, pc, pcAdjustment, objc, tosPtr, catchTop);
            result = RuxNREvalObjv(interp, objc, objv, RUX_EVAL_NOERR, nullptr);
            if (!RuxNRCompleteInvocation(interp, resumePtr, &result)) {
                return result;
            }
            // Where a call of this procedure with the resume record's data
            // would begin; the rest of the frame is still in the locals.
            pc += pcAdjustment;
            cleanup = objc;
            tosPtr = iPtr->execEnv->currentSegment->top;
            untilCheck = 1;
            goto resumption;
        }

        case INST_EVAL_STK:
        doEvalStk:
            SuspendForCallOut(interp, bcFramePtr, pc, 1, 1, tosPtr, catchTop);
            EnterNestedEval(interp);
            return RuxNREvalObjEx(interp, *tosPtr, 0, nullptr, 0);

        case INST_EXPR_STK: {
            // Compiling may fold constants by running code, so the stack top
            // is stored first.
            SuspendForCallOut(interp, bcFramePtr, pc, 1, 1, tosPtr, catchTop);
            EnterNestedEval(interp);
            if (RuxInterpReady(interp) != RUX_OK) {
                return RUX_ERROR;
            }
            ByteCode *exprCodePtr = CompileExprObj(interp, *tosPtr);
            bcFramePtr->checkInterp = 1;
            return RuxNRExecuteByteCode(interp, exprCodePtr);
        }

        case INST_EXPAND_START:
            PushExpansionMarker(bcFramePtr, tosPtr - initTosPtr);
            pc++;
            continue;

        case INST_EXPAND_STK_TOP: {
            int elemc;
            Rux_Obj **elemv;
            if (Rux_ListObjGetElements(interp, *tosPtr, &elemc, &elemv) != RUX_OK) {
                goto gotError;
            }
            Rux_Obj *listPtr = *tosPtr--;
            const int required =
                elemc + codePtr->maxStackDepth - static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
            StoreTop(iPtr, tosPtr);
            auto *oldStart = reinterpret_cast<Rux_Obj **>(bcFramePtr);
            Rux_Obj **newStart = OperandRoom(iPtr, bcFramePtr, tosPtr, required);
            if (newStart != oldStart) {
                // Only these pointers reach into the block; everything else
                // in it is a depth or an offset.
                const ptrdiff_t moved = newStart - oldStart;
                bcFramePtr = reinterpret_cast<BytecodeFrame *>(newStart);
                catchTop += moved;
                tosPtr += moved;
                initCatchTop += moved;
                initTosPtr += moved;
            }
            for (int i = 0; i < elemc; i++) {
                Push(tosPtr, elemv[i]);
            }
            Rux_DecrRefCount(listPtr);
            if (bcFramePtr->auxObjList != nullptr) {
                bcFramePtr->auxObjList->length =
                    static_cast<int>(tosPtr - initTosPtr) - static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
            }
            pc += 5;
            continue;
        }

        case INST_INVOKE_EXPANDED:
            if (bcFramePtr->auxObjList == nullptr) {
                Rux_Panic("RuxNRExecuteByteCode: invokeExpanded without an expansion");
            }
            objc = static_cast<int>((tosPtr - initTosPtr) - MarkerDepth(bcFramePtr->auxObjList));
            PopExpansionMarker(bcFramePtr);
            if (objc > 0) {
                pcAdjustment = 1;
                goto doInvocation;
            }
            Push(tosPtr, Rux_NewObj());
            pc++;
            continue;

        case INST_CALL_BUILTIN_FUNC1: {
            const unsigned int index = pc[1];
            if (index >= kBuiltinFuncCount) {
                Rux_Panic("RuxNRExecuteByteCode: unrecognized builtin function code %d",
                          static_cast<int>(index));
            }
            const BuiltinFuncRow &row = ruxBuiltinFuncTable[index];
            objPtr = MathFuncName(row.name, -1);
            Rux_IncrRefCount(objPtr);
            for (int i = 0; i < row.argCount; i++) {
                tosPtr[1 - i] = tosPtr[-i];
            }
            tosPtr[1 - row.argCount] = objPtr;
            tosPtr++;
            objc = row.argCount + 1;
            pcAdjustment = 2;
            goto doInvocation;
        }

        case INST_CALL_FUNC1: {
            objc = static_cast<int>(pc[1]);
            Rux_Obj **namePtr = tosPtr - objc + 1;
            int length;
            const char *name = Rux_GetStringFromObj(*namePtr, &length);
            objPtr = MathFuncName(name, length);
            Rux_IncrRefCount(objPtr);
            Rux_DecrRefCount(*namePtr);
            *namePtr = objPtr;
            pcAdjustment = 2;
            goto doInvocation;
        }

        // ------------------------------------------------ control flow

        case INST_JUMP1:
        instJump1:
            pc += RuxGetInt1AtPtr(pc + 1);
            continue;
        case INST_JUMP4:
        instJump4:
            pc += RuxGetInt4AtPtr(pc + 1);
            continue;
        case INST_JUMP_TRUE1:
        case INST_JUMP_FALSE1:
        case INST_JUMP_TRUE4:
        case INST_JUMP_FALSE4:
        instConditionalJump: {
            opcode = *pc;
            int isTrue;
            if (ReadCondition(interp, *tosPtr, &isTrue) != RUX_OK) {
                goto gotError;
            }
            const bool wide = opcode == INST_JUMP_TRUE4 || opcode == INST_JUMP_FALSE4;
            const bool onTrue = opcode == INST_JUMP_TRUE1 || opcode == INST_JUMP_TRUE4;
            Drop(tosPtr, 1);
            if ((isTrue != 0) == onTrue) {
                pc += wide ? RuxGetInt4AtPtr(pc + 1) : RuxGetInt1AtPtr(pc + 1);
            } else {
                pc += wide ? 5 : 2;
            }
            continue;
        }
        case INST_JUMP_TABLE: {
            auto *tablePtr = static_cast<JumptableInfo *>(
                codePtr->auxData[RuxGetUInt4AtPtr(pc + 1)].clientData);
            if (RuxCheckRead(interp, *tosPtr, RuxRead::Text) != RUX_OK) {
                goto gotError;
            }
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&tablePtr->hashTable, Rux_GetString(*tosPtr));
            Drop(tosPtr, 1);
            pc += hPtr != nullptr ? RuxPtrToInt(Rux_GetHashValue(hPtr)) : 5;
            continue;
        }
        case INST_RETURN_CODE_BRANCH: {
            int code;
            if (Rux_GetIntFromObj(nullptr, *tosPtr, &code) != RUX_OK) {
                Rux_Panic("INST_RETURN_CODE_BRANCH: TOS not a return code!");
            }
            if (code == RUX_OK) {
                Rux_Panic("INST_RETURN_CODE_BRANCH: TOS is RUX_OK!");
            }
            Drop(tosPtr, 1);
            pc += code >= RUX_ERROR && code <= RUX_CONTINUE ? 2 * code - 1 : 9;
            continue;
        }

        // ----------------------------------------- catches and returns

        case INST_BEGIN_CATCH4:
            *++catchTop = DepthWord(tosPtr - initTosPtr);
            pc += 5;
            continue;
        case INST_END_CATCH:
            catchTop--;
            CallOut<Rux_ResetResult>(iPtr, tosPtr, checkInterp, interp);
            result = RUX_OK;
            pc++;
            continue;
        case INST_PUSH_RESULT:
            *++tosPtr = TakeResult(interp);
            pc++;
            continue;
        case INST_PUSH_RETURN_CODE:
            Push(tosPtr, Rux_NewIntObj(result));
            pc++;
            continue;
        case INST_PUSH_RETURN_OPTS:
            Push(tosPtr, CallOut<Rux_GetReturnOptions>(iPtr, tosPtr, checkInterp, interp, result));
            pc++;
            continue;

        case INST_RETURN_IMM:
        case INST_SYNTAX: {
            const int code = RuxGetInt4AtPtr(pc + 1);
            const int level = static_cast<int>(RuxGetUInt4AtPtr(pc + 5));
            if (opcode == INST_SYNTAX) {
                ReplaceWithTextCopy(tosPtr[-1]);
                ReplaceWithTextCopy(*tosPtr);
            }
            StoreTop(iPtr, tosPtr);
            result = RuxProcessReturn(interp, code, level, *tosPtr);
            if (result == RUX_OK) {
                Drop(tosPtr, 1);
                pc += 9;
                continue;
            }
            Rux_SetObjResult(interp, tosPtr[-1]);
            if (opcode == INST_SYNTAX) {
                iPtr->flags &= ~ERROR_ALREADY_LOGGED;
            }
            cleanup = 2;
            goto processException;
        }
        case INST_RETURN_STK: {
            Rux_Obj *resultPtr = *tosPtr;
            Rux_Obj *optionsPtr = tosPtr[-1];
            StoreTop(iPtr, tosPtr);
            result = Rux_SetReturnOptions(interp, optionsPtr);
            if (result == RUX_ERROR) {
                // A bad options dictionary must leave its own message, so it
                // is given the last word.
                Rux_SetObjResult(interp, resultPtr);
                Rux_SetReturnOptions(interp, optionsPtr);
            } else if (result != RUX_OK) {
                Rux_SetObjResult(interp, resultPtr);
            }
            tosPtr--;
            Rux_DecrRefCount(optionsPtr);
            *tosPtr = resultPtr;
            if (result == RUX_OK) {
                pc++;
                continue;
            }
            cleanup = 1;
            goto processException;
        }
        case INST_BREAK:
            result = RUX_BREAK;
            goto loopExit;
        case INST_CONTINUE:
            result = RUX_CONTINUE;
        loopExit:
            cleanup = 0;
            rangePtr = GetExceptRangeForPc(pc, 0, codePtr);
            // A catch or the caller takes the interpreter's result with the
            // code, and the command procedure would have left it empty; a
            // loop of this code takes nothing.
            if (rangePtr == nullptr || rangePtr->type == CATCH_EXCEPTION_RANGE ||
                (result == RUX_CONTINUE && rangePtr->continueOffset == -1)) {
                RuxResetResult(iPtr);
            }
            goto loopRangeFound;

        // ----------------------------------- coroutines and tail calls

        case INST_YIELD: {
            CoroutineRecord *corPtr = iPtr->execEnv->coroutine;
            if (corPtr == nullptr) {
                RuxRaise(interp, {"yield can only be called in a coroutine"},
                         {"RUX", "COROUTINE", "ILLEGAL_YIELD"});
                goto gotError;
            }
            SuspendForCallOut(interp, bcFramePtr, pc, 1, 1, tosPtr, catchTop);
            Rux_SetObjResult(interp, *tosPtr);
            Rux_NRAddCallback(interp, RuxNRCoroutineActivateCallback, corPtr, nullptr, nullptr,
                              nullptr);
            return RUX_OK;
        }
        case INST_CORO_NAME: {
            CoroutineRecord *corPtr = iPtr->execEnv->coroutine;
            objPtr = Rux_NewObj();
            if (corPtr != nullptr && !(corPtr->command->flags & COMMAND_DELETED)) {
                Rux_GetCommandFullName(interp, corPtr->command, objPtr);
            }
            Push(tosPtr, objPtr);
            pc++;
            continue;
        }
        case INST_TAILCALL: {
            CallFrame *framePtr = iPtr->variableFrame;
            if (!(framePtr->frameFlags & FRAME_IS_PROC)) {
                RuxRaise(interp, {"tailcall can only be called from a proc or lambda"},
                         {"RUX", "TAILCALL", "ILLEGAL"});
                goto gotError;
            }
            objc = static_cast<int>(pc[1]);
            Rux_Obj *listPtr = Rux_NewListObj(objc, tosPtr - objc + 1);
            Rux_IncrRefCount(listPtr);
            Rux_Obj *nsNamePtr = Rux_NewStringObj(framePtr->namespacePtr->fullName, -1);
            Rux_IncrRefCount(nsNamePtr);
            RuxDiscardTailcall(interp, framePtr);
            Rux_NRAddCallback(interp, RuxNRTailcallEval, listPtr, nsNamePtr, nullptr, nullptr);
            NRCallback *callbackPtr = iPtr->execEnv->pendingCallbacks;
            iPtr->execEnv->pendingCallbacks = callbackPtr->next;
            callbackPtr->next = nullptr;
            framePtr->pendingTailcall = callbackPtr;
            result = RUX_RETURN;
            cleanup = objc;
            goto processException;
        }

        // --------------------------------------------------- commands

        case INST_START_COMMAND:
        instStartCommand: {
            RuxCountCommands(iPtr, RuxGetUInt4AtPtr(pc + 5));
            if (!checkInterp) {
                // Counted with the instruction after it, like a pop before it.
                pc += 9;
                goto dispatch;
            }
            checkInterp = 0;
            Namespace *nsPtr = iPtr->variableFrame->namespacePtr;
            if ((codePtr->compileEpoch == iPtr->compileEpoch &&
                 codePtr->namespaceEpoch == nsPtr->resolverEpoch) ||
                (codePtr->flags & RUX_BYTECODE_PRECOMPILED)) {
                pc += 9;
                continue;
            }
            // Stale code: this command is run from its source, compiled
            // afresh, and the rest of the activation goes on after it.
            int length;
            const char *source = GetSrcInfoForPc(pc, codePtr, &length, nullptr);
            if (source == nullptr) {
                pc += 9;
                continue;
            }
            StoreTop(iPtr, tosPtr);
            if (RuxInterpReady(interp) != RUX_OK) {
                goto gotError;
            }
            codePtr->flags |= RUX_BYTECODE_RECOMPILE;
            pc += RuxGetInt4AtPtr(pc + 1) - 1;
            Push(tosPtr, Rux_NewStringObj(source, length));
            goto doEvalStk;
        }

        // --------------------------------------------------------- loads

        case INST_LOAD_SCALAR1:
        instLoadScalar1:
            // A link is followed below, with the wide form.
            varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            if (!(varPtr->flags & (VF_LINK | VF_ARRAY | VF_TRACED_READ)) &&
                varPtr->value.objPtr != nullptr) {
                objPtr = varPtr->value.objPtr;
                if (objPtr->typePtr == &ruxIntType) {
                    // The whole chain counts as one instruction, which is
                    // counted only when it ends in a jump: a run of code
                    // without jumps ends anyway.
                    switch (RunIntegerChain(iPtr, iPtr->variableFrame->compiledLocals, literals,
                                            objPtr->internalRep.longValue, pc, tosPtr)) {
                    case ChainEnd::kStraight:
                        goto dispatch;
                    case ChainEnd::kJumped:
                        continue;
                    case ChainEnd::kNotTaken:
                        break;
                    }
                    // An element named by the integer.
                    if (pc[2] == INST_LOAD_ARRAY1) {
                        goto doubleRun;
                    }
                } else if (objPtr->typePtr == &ruxDoubleType &&
                           (pc[2] == INST_LOAD_SCALAR1 ||
                            (pc[2] == INST_PUSH1 &&
                             (literals[pc[3]]->typePtr == &ruxDoubleType ||
                              literals[pc[3]]->typePtr == &ruxIntType)))) {
                doubleRun:
                    const DirectStep step =
                        RunDoubleExpression(iPtr, literals, pc, tosPtr, checkInterp);
                    if (step.pc != nullptr) {
                        pc = step.pc;
                        tosPtr = step.tosPtr;
                        continue;
                    }
                }
                Push(tosPtr, objPtr);
                pc += 2;
                continue;
            }
            opcode = INST_LOAD_SCALAR1;
            [[fallthrough]];
        case INST_LOAD_SCALAR4: {
            const bool wide = opcode == INST_LOAD_SCALAR4;
            const int index = static_cast<int>(wide ? RuxGetUInt4AtPtr(pc + 1) : pc[1]);
            varPtr = &iPtr->variableFrame->compiledLocals[index];
            while (varPtr->flags & VF_LINK) {
                varPtr = varPtr->value.linkPtr;
            }
            if (!(varPtr->flags & (VF_ARRAY | VF_TRACED_READ)) && varPtr->value.objPtr != nullptr) {
                objPtr = varPtr->value.objPtr;
                if (!wide && objPtr->typePtr == &ruxIntType) {
                    goto linkedIntegerLoad;
                }
            } else {
                // A call out, written out: through CallOut here the compiler
                // gives the loop's hot paths a worse register allocation.
                StoreTop(iPtr, tosPtr);
                objPtr = SlotRead(interp, varPtr, index);
                checkInterp = 1;
                if (objPtr == nullptr) {
                    goto gotError;
                }
            }
            Push(tosPtr, objPtr);
            pc += wide ? 5 : 2;
            continue;
        }
        case INST_LOAD_ARRAY1:
        case INST_LOAD_ARRAY4:
        loadArrayAny: {
            const bool wide = opcode == INST_LOAD_ARRAY4;
            const int index = static_cast<int>(wide ? RuxGetUInt4AtPtr(pc + 1) : pc[1]);
            Rux_Obj *elemPtr = *tosPtr;
            arrayPtr = &iPtr->variableFrame->compiledLocals[index];
            while (arrayPtr->flags & VF_LINK) {
                arrayPtr = arrayPtr->value.linkPtr;
            }
            objPtr = nullptr;
            if ((arrayPtr->flags & VF_ARRAY) && !(arrayPtr->flags & VF_TRACED_READ)) {
                varPtr = RuxVarHashFindVar(arrayPtr->value.tablePtr, elemPtr);
                if (varPtr != nullptr && !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ))) {
                    objPtr = varPtr->value.objPtr;
                }
            }
            if (objPtr == nullptr) {
                varPtr = CallOut<RuxLookupArrayElement>(iPtr, tosPtr, checkInterp, interp, nullptr,
                                                        elemPtr, RUX_LEAVE_ERR_MSG, "read", 0, 1,
                                                        arrayPtr, index);
                if (varPtr == nullptr) {
                    goto gotError;
                }
                objPtr = RuxPtrGetVar(interp, varPtr, arrayPtr, nullptr, elemPtr, RUX_LEAVE_ERR_MSG,
                                      index);
                if (objPtr == nullptr) {
                    goto gotError;
                }
            }
            Replace(tosPtr, 1, objPtr);
            pc += wide ? 5 : 2;
            continue;
        }
        case INST_LOAD_SCALAR_STK:
        case INST_LOAD_STK: {
            const DirectStep step = NamedLoadStep(iPtr, pc, tosPtr);
            if (step.pc != nullptr) {
                pc = step.pc;
                tosPtr = step.tosPtr;
                continue;
            }
            goto loadByName;
        }
        case INST_LOAD_ARRAY_STK:
        loadByName: {
            const int words = opcode == INST_LOAD_ARRAY_STK ? 2 : 1;
            Rux_Obj *namePtr = tosPtr[1 - words];
            Rux_Obj *elemPtr = words == 2 ? *tosPtr : nullptr;
            varPtr = CallOut<RuxObjLookupVarEx>(iPtr, tosPtr, checkInterp, interp, namePtr,
                                                elemPtr, RUX_LEAVE_ERR_MSG, "read", 0, 1,
                                                &arrayPtr);
            if (varPtr == nullptr) {
                goto gotError;
            }
            if (!(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ)) &&
                varPtr->value.objPtr != nullptr &&
                (arrayPtr == nullptr || !(arrayPtr->flags & VF_TRACED_READ))) {
                objPtr = varPtr->value.objPtr;
            } else {
                objPtr = RuxPtrGetVar(interp, varPtr, arrayPtr, namePtr, elemPtr, RUX_LEAVE_ERR_MSG,
                                      -1);
                if (objPtr == nullptr) {
                    goto gotError;
                }
            }
            Replace(tosPtr, words, objPtr);
            pc++;
            continue;
        }

        // ------------------------------------------- variable writes

        // Loop counters and sums: a plain local holding an integer no one
        // else holds and that has no text is changed where it lies.
        case INST_INCR_SCALAR1_IMM:
        instIncrScalar1Imm: {
            varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            objPtr = varPtr->value.objPtr;
            long sum;
            if (InPlaceInteger(varPtr) &&
                !__builtin_add_overflow(objPtr->internalRep.longValue,
                                        static_cast<long>(RuxGetInt1AtPtr(pc + 2)), &sum)) {
                objPtr->internalRep.longValue = sum;
                // A counted loop's step, its pop, and the test that loads the
                // counter again, counted as the top of the loop would count
                // them: lt and jumpTrue1 against an integer bound are decided
                // with the counter just stepped, any other test goes on from
                // the load.
                if (pc[3] == INST_POP && pc[4] == INST_LOAD_SCALAR1 && pc[5] == pc[1] &&
                    untilCheck > 1) {
                    untilCheck--;
                    pc += 4;
                    goto countedLoopTest;
                }
                pc = FinishWrite(pc, 3, tosPtr, 0, objPtr);
                continue;
            }
            goto directStep;
        }
        case INST_INCR_SCALAR1:
        instIncrScalar1: {
            varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            objPtr = varPtr->value.objPtr;
            long sum;
            if (InPlaceInteger(varPtr) && (*tosPtr)->typePtr == &ruxIntType &&
                !__builtin_add_overflow(objPtr->internalRep.longValue,
                                        (*tosPtr)->internalRep.longValue, &sum)) {
                objPtr->internalRep.longValue = sum;
                pc = FinishWrite(pc, 2, tosPtr, 1, objPtr);
                continue;
            }
            if (varPtr->flags & VF_LINK) {
                goto linkedIncrement;
            }
            goto writeVariable;
        }
        case INST_STORE_SCALAR1:
        instStoreScalar1:
            varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            if (!(varPtr->flags & kNotDirectlyWritable)) {
                pc = StoreDirectly(pc + 2, tosPtr, 1, varPtr);
                continue;
            }
            goto directStep;
        case INST_STORE_SCALAR4:
        case INST_STORE_ARRAY1:
        case INST_STORE_ARRAY4:
        case INST_INCR_ARRAY1_IMM:
        case INST_EXIST_SCALAR:
        case INST_LAPPEND_SCALAR1:
        case INST_LAPPEND_SCALAR4:
        directStep: {
            opcode = *pc;
            const DirectStep step = DirectVariableStep(iPtr, pc, tosPtr);
            if (step.pc != nullptr) {
                pc = step.pc;
                tosPtr = step.tosPtr;
                continue;
            }
            if (opcode == INST_EXIST_SCALAR) {
                goto testVariable;
            }
            goto writeVariable;
        }
        case INST_STORE_SCALAR_STK:
        case INST_STORE_STK:
        case INST_INCR_SCALAR_STK:
        case INST_INCR_STK:
        case INST_INCR_SCALAR_STK_IMM:
        case INST_INCR_STK_IMM: {
            const DirectStep step = opcode == INST_STORE_SCALAR_STK || opcode == INST_STORE_STK
                                        ? NamedStoreStep(iPtr, pc, tosPtr)
                                        : NamedIncrStep(iPtr, pc, tosPtr);
            if (step.pc != nullptr) {
                pc = step.pc;
                tosPtr = step.tosPtr;
                continue;
            }
            goto writeVariable;
        }
        case INST_STORE_ARRAY_STK:
        case INST_INCR_ARRAY1:
        case INST_INCR_ARRAY_STK:
        case INST_INCR_ARRAY_STK_IMM:
        case INST_APPEND_SCALAR1:
        case INST_APPEND_SCALAR4:
        case INST_APPEND_ARRAY1:
        case INST_APPEND_ARRAY4:
        case INST_APPEND_ARRAY_STK:
        case INST_APPEND_STK:
        case INST_LAPPEND_ARRAY1:
        case INST_LAPPEND_ARRAY4:
        case INST_LAPPEND_ARRAY_STK:
        case INST_LAPPEND_STK:
        writeVariable:
            opcode = *pc;
            objPtr = CallOut<RuxExecWriteVar>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr);
            if (objPtr == nullptr) {
                goto gotError;
            }
            pc = FinishWrite(pc, ruxInstructionTable[opcode].length, tosPtr,
                             ruxInstructionPops[opcode], objPtr);
            continue;

        // ---------------------------- existence, unsets, links, arrays

        case INST_EXIST_ARRAY:
        case INST_EXIST_ARRAY_STK:
        case INST_EXIST_STK:
        testVariable: {
            const int exists =
                CallOut<RuxExecVarExists>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr);
            Replace(tosPtr, ruxInstructionPops[opcode], RuxMathConstants(iPtr->execEnv)[exists]);
            pc += ruxInstructionTable[opcode].length;
            continue;
        }
        case INST_UNSET_SCALAR:
        case INST_UNSET_ARRAY:
        case INST_UNSET_ARRAY_STK:
        case INST_UNSET_STK:
        case INST_ARRAY_MAKE_STK:
        case INST_ARRAY_MAKE_IMM: {
            const bool makesArray = opcode == INST_ARRAY_MAKE_STK || opcode == INST_ARRAY_MAKE_IMM;
            const int status =
                makesArray
                    ? CallOut<RuxExecArrayMake>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr)
                    : CallOut<RuxExecUnsetVar>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr);
            if (status != RUX_OK) {
                goto gotError;
            }
            Drop(tosPtr, ruxInstructionPops[opcode]);
            pc += ruxInstructionTable[opcode].length;
            continue;
        }
        case INST_UPVAR:
        case INST_NSUPVAR:
        case INST_VARIABLE:
            // Only the name goes: a level or namespace below it serves the
            // next link too.
            if (CallOut<RuxExecLinkVar>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr) != RUX_OK) {
                goto gotError;
            }
            Drop(tosPtr, 1);
            pc += 5;
            continue;
        case INST_ARRAY_EXISTS_STK:
        case INST_ARRAY_EXISTS_IMM: {
            const int exists =
                CallOut<RuxExecArrayExists>(iPtr, tosPtr, checkInterp, interp, pc, tosPtr);
            if (exists < 0) {
                goto gotError;
            }
            Replace(tosPtr, ruxInstructionPops[opcode], RuxMathConstants(iPtr->execEnv)[exists]);
            pc += ruxInstructionTable[opcode].length;
            continue;
        }

        // Arithmetic, logic and comparison.
        case INST_LOR:
        case INST_LAND: {
            int value = RuxExecLogical(interp, opcode, tosPtr[-1], *tosPtr);
            if (value < 0) {
                goto gotError;
            }
            Replace(tosPtr, 2, RuxMathConstants(iPtr->execEnv)[value]);
            pc++;
            continue;
        }
        case INST_NOT: {
            int value = RuxExecNot(interp, *tosPtr);
            if (value < 0) {
                goto gotError;
            }
            Replace(tosPtr, 1, RuxMathConstants(iPtr->execEnv)[value]);
            pc++;
            continue;
        }
        // Each comparison decides two machine integers in its own copy, as
        // RuxExecCompare, which takes the rest, would.
#define RUX_COMPARE_CASE(op, label, test)                                                          \
    case op:                                                                                       \
    label:                                                                                         \
        if (tosPtr[-1]->typePtr == &ruxIntType && (*tosPtr)->typePtr == &ruxIntType) {             \
            compared = tosPtr[-1]->internalRep.longValue test(*tosPtr)->internalRep.longValue;     \
            goto comparedIntegers;                                                                 \
        }                                                                                          \
        goto compareOther;
        RUX_COMPARE_CASE(INST_EQ, instEq, ==)
        RUX_COMPARE_CASE(INST_NEQ, instNeq, !=)
        RUX_COMPARE_CASE(INST_LT, instLt, <)
        RUX_COMPARE_CASE(INST_GT, instGt, >)
        RUX_COMPARE_CASE(INST_LE, instLe, <=)
        RUX_COMPARE_CASE(INST_GE, instGe, >=)
#undef RUX_COMPARE_CASE
        comparedIntegers:
            // The loop test: a short conditional jump after it is taken here.
            if (pc[1] == INST_JUMP_TRUE1 || pc[1] == INST_JUMP_FALSE1) {
                Drop(tosPtr, 2);
                pc += (compared != 0) == (pc[1] == INST_JUMP_TRUE1) ? 1 + RuxGetInt1AtPtr(pc + 2) : 3;
                continue;
            }
            comparedNumbers = 1;
            goto compareDone;
        compareOther:
            opcode = *pc;
            compared = RuxExecCompare(interp, opcode, tosPtr[-1], *tosPtr, &comparedNumbers);
            if (compared < 0) {
                goto gotError;
            }
        compareDone:
            // Only a numeric comparison fuses with the jump after it.
            pc = FinishBoolean(pc, tosPtr, 2, compared, iPtr->execEnv, comparedNumbers);
            continue;
        case INST_REGEXP: {
            // The pattern is below the subject; the operand holds the compile flags.
            Rux_RegExp regExpr = Rux_GetRegExpFromObj(interp, tosPtr[-1], RuxGetInt1AtPtr(pc + 1) & 0xFF);
            if (regExpr == nullptr) {
                goto gotError;
            }
            int match = Rux_RegExpExecObj(interp, regExpr, *tosPtr, 0, 0, 0);
            if (match < 0) {
                goto gotError;
            }
            Replace(tosPtr, 2, RuxSmallIntResult(RuxMathConstants(iPtr->execEnv), match));
            pc += 2;
            continue;
        }
        case INST_STREQ:
        case INST_STRNEQ:
        case INST_STRCMP:
            if (RuxCheckComparedTexts(interp, tosPtr[-1], *tosPtr) != RUX_OK) {
                goto gotError;
            }
            objPtr = RuxSmallIntResult(RuxMathConstants(iPtr->execEnv),
                                       RuxExecStringCompare(opcode, tosPtr[-1], *tosPtr));
            Replace(tosPtr, 2, objPtr);
            pc++;
            continue;
        // + - * / each with its own copy of the fast path, the opcode fixed,
        // and one place for a double result.
#define RUX_ARITH_CASE(op, label)                                                                   \
    case op:                                                                                       \
    label:                                                                                         \
        switch (RuxExecArithFast<op>(tosPtr[-1], *tosPtr, &objPtr, &doubleResult)) {               \
        case RuxArith::kDone:                                                                      \
            goto binaryMathDone;                                                                   \
        case RuxArith::kDouble:                                                                    \
            goto placeDouble;                                                                      \
        case RuxArith::kSlow:                                                                      \
            break;                                                                                 \
        }                                                                                          \
        goto binaryMath;
        RUX_ARITH_CASE(INST_ADD, instAdd)
        RUX_ARITH_CASE(INST_SUB, instSub)
        RUX_ARITH_CASE(INST_MULT, instMult)
        RUX_ARITH_CASE(INST_DIV, instDiv)
#undef RUX_ARITH_CASE
        case INST_MOD:
        instMod:
            // Two machine integers and a divisor other than zero, decided as
            // RuxExecBinaryMath decides them.
            if (tosPtr[-1]->typePtr == &ruxIntType && (*tosPtr)->typePtr == &ruxIntType &&
                (*tosPtr)->internalRep.longValue != 0) {
                const long a = tosPtr[-1]->internalRep.longValue;
                const long b = (*tosPtr)->internalRep.longValue;
                if (b == 1 || b == -1 || a == 0) {
                    objPtr = RuxMathConstants(iPtr->execEnv)[0];
                } else {
                    objPtr = RuxLongResult(tosPtr[-1], RuxFloorRemainder(a, b));
                }
                goto binaryMathDone;
            }
            goto binaryMath;
        placeDouble:
            // A result that a store into a plain local takes next is
            // written into that variable's own value when only it holds one;
            // the store is done with the operator.  One that another
            // operator or an element store takes next is placed out of line.
            if (doubleResult == doubleResult) {
                if (pc[1] == INST_STORE_SCALAR1) {
                    const Rux_Var *localPtr = &iPtr->variableFrame->compiledLocals[pc[2]];
                    Rux_Obj *targetPtr = localPtr->value.objPtr;
                    if (!(localPtr->flags & kNotDirectlyWritable) && targetPtr != nullptr &&
                        targetPtr->refCount == 1 &&
                        (targetPtr->typePtr == &ruxDoubleType || targetPtr->typePtr == &ruxIntType)) {
                        RuxStoreDoubleInPlace(targetPtr, doubleResult);
                        pc = FinishWrite(pc + 1, 2, tosPtr, 2, targetPtr);
                        continue;
                    }
                }
                // A store after which an unshared right operand takes the
                // result allocates nothing either way.
                if (((pc[1] == INST_STORE_SCALAR1 || pc[1] == INST_STORE_ARRAY1) &&
                     Rux_IsShared(*tosPtr)) ||
                    pc[1] == INST_ADD || pc[1] == INST_SUB || pc[1] == INST_MULT ||
                    pc[1] == INST_DIV) {
                    const DirectStep step = PlaceDouble(iPtr, pc, tosPtr, doubleResult);
                    pc = step.pc;
                    tosPtr = step.tosPtr;
                    continue;
                }
            }
            objPtr = RuxArithDoubleResult(interp, *tosPtr, doubleResult);
            goto binaryMathDone;
        case INST_BITOR:
        case INST_BITXOR:
        case INST_BITAND:
        case INST_LSHIFT:
        case INST_RSHIFT:
        case INST_EXPON:
        binaryMath:
            opcode = *pc;
            objPtr = RuxExecBinaryMath(interp, opcode, RuxMathConstants(iPtr->execEnv), tosPtr[-1],
                                       *tosPtr);
        binaryMathDone:
            // A null result is the left operand, changed in place.
            if (objPtr == RUX_MATH_FAILED) {
                goto gotError;
            }
            if (objPtr == nullptr) {
                Drop(tosPtr, 1);
            } else {
                Replace(tosPtr, 2, objPtr);
            }
            pc++;
            continue;
        instTryCvtToNumeric:
            // An integer without text is a number in canonical form already.
            if ((*tosPtr)->typePtr == &ruxIntType && (*tosPtr)->bytes == nullptr) {
                pc++;
                continue;
            }
            opcode = INST_TRY_CVT_TO_NUMERIC;
            goto unaryMath;
        case INST_UPLUS:
        case INST_UMINUS:
        case INST_BITNOT:
        case INST_TRY_CVT_TO_NUMERIC:
        unaryMath:
            objPtr = RuxExecUnaryMath(interp, opcode, *tosPtr);
            if (objPtr == RUX_MATH_FAILED) {
                goto gotError;
            }
            if (objPtr != nullptr) {
                Replace(tosPtr, 1, objPtr);
            }
            pc++;
            continue;

        // Lists, strings and loops.
        case INST_LIST_IN:
        case INST_LIST_NOT_IN: {
            // Membership is exact string equality.
            int length;
            const char *bytes = Rux_GetStringFromObj(tosPtr[-1], &length);
            int count;
            Rux_Obj **elems;
            if (Rux_ListObjGetElements(interp, *tosPtr, &count, &elems) != RUX_OK) {
                goto gotError;
            }
            int found = 0;
            for (int i = 0; i < count && !found; i++) {
                int elemLength;
                const char *elemBytes = Rux_GetStringFromObj(elems[i], &elemLength);
                found = elemLength == length && memcmp(elemBytes, bytes, length) == 0;
            }
            pc = FinishBoolean(pc, tosPtr, 2, opcode == INST_LIST_IN ? found : !found,
                               iPtr->execEnv, true);
            continue;
        }
        case INST_LIST_INDEX_IMM:
        instListIndexImm: {
            // An element in range of a list value, as lindex with a constant
            // index and lassign read it, is taken without leaving the loop.
            // Its reference comes first: the list may be all that holds it.
            Rux_Obj *listPtr = *tosPtr;
            if (listPtr->typePtr == &ruxListType) {
                const ListRecord *listRepPtr = ListRepPtr(listPtr);
                const int index =
                    RuxDecodeListIndex(RuxGetInt4AtPtr(pc + 1), listRepPtr->elemCount);
                if (index >= 0 && index < listRepPtr->elemCount) {
                    Rux_Obj *elemPtr = listRepPtr->elements[index];
                    Rux_IncrRefCount(elemPtr);
                    *tosPtr = elemPtr;
                    Rux_DecrRefCount(listPtr);
                    pc += 5;
                    continue;
                }
            }
            opcode = INST_LIST_INDEX_IMM;
            goto listInstruction;
        }
        case INST_FOREACH_STEP4:
        instForeachStep: {
            // A loop's step and the conditional jump after it, without the
            // list group's call.  The assignments may run traces, which
            // allocate above the operands.
            const AuxData &aux = codePtr->auxData[RuxGetUInt4AtPtr(pc + 1)];
            const int more = CallOut<RuxExecForeachStep>(
                iPtr, tosPtr, checkInterp, interp, static_cast<const ForeachInfo *>(aux.clientData),
                aux.type == &ruxLmapInfoType);
            if (more < 0) {
                goto gotError;
            }
            pc = FinishBoolean(pc + 4, tosPtr, 0, more, iPtr->execEnv, true);
            continue;
        }
        case INST_LIST_INDEX:
        instListIndex: {
            // The same for an integer index in range, as lindex with a
            // variable index reads it.
            Rux_Obj *listPtr = tosPtr[-1];
            Rux_Obj *indexPtr = *tosPtr;
            if (listPtr->typePtr == &ruxListType && indexPtr->typePtr == &ruxIntType) {
                const ListRecord *listRepPtr = ListRepPtr(listPtr);
                const long index = indexPtr->internalRep.longValue;
                if (index >= 0 && index < listRepPtr->elemCount) {
                    Rux_Obj *elemPtr = listRepPtr->elements[index];
                    Rux_IncrRefCount(elemPtr);
                    Drop(tosPtr, 2);
                    *++tosPtr = elemPtr;
                    pc++;
                    continue;
                }
            }
            opcode = INST_LIST_INDEX;
            goto listInstruction;
        }
        case INST_LIST_LENGTH:
        case INST_LINDEX_MULTI:
        case INST_LIST_RANGE_IMM:
        case INST_LSET_LIST:
        case INST_LSET_FLAT:
        case INST_STRLEN:
        case INST_STRINDEX:
        case INST_STRMATCH:
        case INST_STRMAP:
        case INST_STRFIND:
        case INST_STRRFIND:
        case INST_STRRANGE_IMM:
        case INST_STRRANGE:
        case INST_FOREACH_START4:
        listInstruction: {
            RuxListStep step = RuxExecListInstruction(interp, codePtr, pc, tosPtr);
            tosPtr = step.tosPtr;
            if (opcode >= INST_FOREACH_START4 && opcode <= INST_FOREACH_STEP4) {
                checkInterp = 1;
            }
            if (step.pc == nullptr) {
                goto gotError;
            }
            pc = step.pc;
            continue;
        }

        // Dictionaries.
        case INST_DICT_GET:
        case INST_DICT_EXISTS:
        case INST_DICT_SET:
        case INST_DICT_UNSET:
        case INST_DICT_INCR_IMM:
        case INST_DICT_APPEND:
        case INST_DICT_LAPPEND:
        case INST_DICT_FIRST:
        case INST_DICT_NEXT:
        case INST_DICT_DONE:
        case INST_DICT_UPDATE_START:
        case INST_DICT_UPDATE_END:
        case INST_DICT_EXPAND:
        case INST_DICT_RECOMBINE_STK:
        case INST_DICT_RECOMBINE_IMM:
        case INST_VERIFY_DICT: {
            const DictStep step = DictionaryStep(iPtr, codePtr, pc, tosPtr);
            checkInterp |= static_cast<int>(step.checkInterp);
            if (step.pc == nullptr) {
                goto gotError;
            }
            pc = step.pc;
            tosPtr = step.tosPtr;
            continue;
        }

        // Introspection and the object system.
        case INST_CURRENT_NAMESPACE:
        case INST_INFO_LEVEL_NUMBER:
            Push(tosPtr, Introspect(interp, opcode, nullptr));
            pc++;
            continue;
        case INST_INFO_LEVEL_ARGS:
        case INST_RESOLVE_CMD:
            objPtr = Introspect(interp, opcode, *tosPtr);
            if (objPtr == nullptr) {
                goto gotError;
            }
            Replace(tosPtr, 1, objPtr);
            pc++;
            continue;
        case INST_RUXOO_SELF:
            objPtr = Introspect(interp, opcode, nullptr);
            if (objPtr == nullptr) {
                goto gotError;
            }
            Push(tosPtr, objPtr);
            pc++;
            continue;
        case INST_RUXOO_CLASS:
        case INST_RUXOO_NAMESPACE:
            objPtr = Introspect(interp, opcode, *tosPtr);
            if (objPtr == nullptr) {
                goto gotError;
            }
            Replace(tosPtr, 1, objPtr);
            pc++;
            continue;
        case INST_RUXOO_IS_OBJECT: {
            // A value that names no object is an answer, not an error:
            // nothing is left in the interpreter.
            const bool isObject = Rux_GetObjectFromObj(interp, *tosPtr) != nullptr;
            if (!isObject) {
                Rux_ResetResult(interp);
            }
            Replace(tosPtr, 1, RuxMathConstants(iPtr->execEnv)[isObject]);
            pc++;
            continue;
        }

        // Reads and writes of existing untraced elements of a local array,
        // the array often reached through upvar.  Placed after every other
        // instruction: among the loads and stores, the compiler lays out the
        // integer chains' code worse.
        instLoadArray1:
            arrayPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            while (arrayPtr->flags & VF_LINK) {
                arrayPtr = arrayPtr->value.linkPtr;
            }
            if ((arrayPtr->flags & (VF_ARRAY | VF_TRACED_READ)) == VF_ARRAY) {
                varPtr = RuxVarHashFindFast(arrayPtr->value.tablePtr, *tosPtr);
                if (varPtr != nullptr && !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ)) &&
                    varPtr->value.objPtr != nullptr) {
                    Replace(tosPtr, 1, varPtr->value.objPtr);
                    pc += 2;
                    continue;
                }
            }
            opcode = INST_LOAD_ARRAY1;
            goto loadArrayAny;

        instStoreArray1:
            varPtr = &iPtr->variableFrame->compiledLocals[pc[1]];
            while (varPtr->flags & VF_LINK) {
                varPtr = varPtr->value.linkPtr;
            }
            if ((varPtr->flags & (VF_ARRAY | VF_TRACED_WRITE)) == VF_ARRAY) {
                varPtr = RuxVarHashFindFast(varPtr->value.tablePtr, tosPtr[-1]);
                if (varPtr != nullptr && !(varPtr->flags & kNotDirectlyWritable)) {
                    pc = StoreDirectly(pc + 2, tosPtr, 2, varPtr);
                    continue;
                }
            }
            goto directStep;

        linkedIntegerLoad: {
            // loadScalar1 of a local linked to a plain variable holding an
            // integer, objPtr: the chain is tried with links followed.
            // Placed here for the same reason as the test below.
            const DirectStep step = LinkedChainStep(iPtr, literals, pc, tosPtr, objPtr);
            pc = step.pc;
            tosPtr = step.tosPtr;
            continue;
        }

        linkedIncrement: {
            // incrScalar1 of a local linked to a plain integer: stepped out
            // of the loop, for the same reason.
            const DirectStep step = DirectVariableStep(iPtr, pc, tosPtr);
            if (step.pc != nullptr) {
                pc = step.pc;
                tosPtr = step.tosPtr;
                continue;
            }
            goto writeVariable;
        }

        countedLoopTest: {
            // The commonest test of a counted loop, lt against a plain
            // local's integer or an integer literal, decided as the chain
            // would decide it; objPtr is the counter just stepped.  Placed
            // here for the same reason; anything else is the chain's.
            // Each byte is read only when the ones before show it is code.
            if ((pc[2] != INST_PUSH1 && pc[2] != INST_LOAD_SCALAR1) || pc[4] != INST_LT ||
                pc[5] != INST_JUMP_TRUE1) {
                goto instLoadScalar1;
            }
            const Rux_Obj *boundPtr;
            if (pc[2] == INST_PUSH1) {
                boundPtr = literals[pc[3]];
            } else {
                varPtr = &iPtr->variableFrame->compiledLocals[pc[3]];
                boundPtr = (varPtr->flags & (VF_LINK | VF_ARRAY | VF_TRACED_READ))
                               ? nullptr
                               : varPtr->value.objPtr;
            }
            if (boundPtr != nullptr && boundPtr->typePtr == &ruxIntType) {
                pc = objPtr->internalRep.longValue < boundPtr->internalRep.longValue
                         ? pc + 5 + RuxGetInt1AtPtr(pc + 6)
                         : pc + 7;
                continue;
            }
            goto instLoadScalar1;
        }

        default:
            Rux_Panic("RuxNRExecuteByteCode: unrecognized opCode %u", static_cast<unsigned>(opcode));
        }
    }

gotError:
    result = RUX_ERROR;
    goto checkForCatch;

    // The pc is inside the instruction that raised the code.
processException:
    if (result == RUX_BREAK || result == RUX_CONTINUE) {
        rangePtr = GetExceptRangeForPc(pc, 0, codePtr);
    loopRangeFound:
        if (rangePtr == nullptr) {
            goto endActivation;
        }
        if (rangePtr->type == CATCH_EXCEPTION_RANGE) {
            goto processCatch;
        }
        // Words of commands begun inside the loop and left unfinished (a
        // break in a command substitution) go with the pass they belong to.
        int markers = 0;
        for (Rux_Obj *markerPtr = bcFramePtr->auxObjList; markerPtr != nullptr;
             markerPtr = static_cast<Rux_Obj *>(markerPtr->internalRep.twoPtrValue.ptr1)) {
            markers++;
        }
        for (; markers > rangePtr->expandDepth; markers--) {
            PopExpansionMarker(bcFramePtr);
        }
        const long extraWords = bcFramePtr->auxObjList != nullptr ? bcFramePtr->auxObjList->length : 0;
        while (tosPtr > initTosPtr + rangePtr->stackDepth + extraWords) {
            Drop(tosPtr, 1);
        }
        cleanup = 0;
        if (result == RUX_BREAK) {
            result = RUX_OK;
            pc = codePtr->code + rangePtr->breakOffset;
            goto nextInstruction;
        }
        if (rangePtr->continueOffset != -1) {
            result = RUX_OK;
            pc = codePtr->code + rangePtr->continueOffset;
            goto nextInstruction;
        }
    }

checkForCatch:
    if (iPtr->execEnv->rewinding) {
        goto endActivation;
    }
    if (result == RUX_ERROR &&
        (!(iPtr->flags & ERROR_ALREADY_LOGGED) || codePtr->regionCount > 0)) {
        CallOut<RuxLogBytecodeError>(iPtr, tosPtr, checkInterp, interp, codePtr, pc, tosPtr,
                                     (iPtr->flags & ERROR_ALREADY_LOGGED) != 0);
    }
    iPtr->flags &= ~ERROR_ALREADY_LOGGED;
    if ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) &&
        Rux_Canceled(interp, 0) == RUX_ERROR) {
        goto endActivation;
    }
    if (iPtr->limits.exceededTypes != 0 || catchTop == initCatchTop) {
        goto endActivation;
    }
    rangePtr = GetExceptRangeForPc(pc, 1, codePtr);
    if (rangePtr == nullptr) {
        goto endActivation;
    }

processCatch:
    // Expansions begun inside the catch are abandoned with it, whatever
    // code brought the catch here.
    while (bcFramePtr->auxObjList != nullptr &&
           MarkerDepth(bcFramePtr->auxObjList) >= WordDepth(*catchTop)) {
        PopExpansionMarker(bcFramePtr);
    }
    while (tosPtr > initTosPtr + WordDepth(*catchTop)) {
        Drop(tosPtr, 1);
    }
    pc = codePtr->code + rangePtr->catchOffset;
    goto nextInstruction;

endActivation:
    while (bcFramePtr->auxObjList != nullptr) {
        PopExpansionMarker(bcFramePtr);
    }
    while (tosPtr > initTosPtr) {
        Drop(tosPtr, 1);
    }
    if (tosPtr < initTosPtr) {
        fprintf(stderr,
                "\nRuxNRExecuteByteCode: abnormal return at pc %u: stack top %d < entry stack top "
                "%d\n",
                static_cast<unsigned>(pc - codePtr->code), static_cast<int>(tosPtr - initTosPtr),
                0);
        Rux_Panic("RuxNRExecuteByteCode execution failure: end stack top < start stack top");
    }
    iPtr->commandFrame = bcFramePtr->cmdFrame.next;
    {
        // A body of a procedure called directly ends that call here, as its
        // end record would have right after it: it hands back the caller's
        // frame when the caller may resume at once.
        Rux_ClientData words[3] = {bcFramePtr->directEnd[0], nullptr, nullptr};
        if (words[0] != nullptr) {
            words[1] = bcFramePtr->directEnd[1];
            words[2] = bcFramePtr->directEnd[2];
        }
        // One that ends its procedure frame's block goes with the frame.
        if (!bcFramePtr->inFrameBlock) {
            RuxStackFreeIn(iPtr, bcFramePtr);
        }
        if (RuxReleaseHold(codePtr->refCount)) {
            RuxCleanupByteCode(codePtr);
        }
        if (words[0] != nullptr) {
            const int ended = RuxEndDirectProcCallIn(iPtr, words, &result, &heldResult);
            if (!ended) {
                return result;
            }
            if (words[0] == reinterpret_cast<void *>(REBCresume)) {
                bcFramePtr = static_cast<BytecodeFrame *>(words[1]);
                resuming = true;
                if (ended == 2 && result == RUX_OK) {
                    entryCheck = kCheckInterval + 1;
                }
                goto enterActivation;
            }
            Rux_ClientData resumeWords[4] = {words[1], RuxIntToPtr(1), nullptr, nullptr};
            return reinterpret_cast<Rux_NRPostProc *>(words[0])(resumeWords, interp, result);
        }
    }
    return result;

directBodyDone: {
    // The done of a procedure's body that the loop called directly, with its
    // result objPtr on top, no catch active and its code ok, in the usual
    // case: nothing pending, nothing in the frame but plain values that
    // live on, no tail call.  Then the catch search would only end the
    // activation, the frame's pop runs nothing, and the call's end comes
    // straight before the caller's resumption: it is made here in one pass,
    // the result held for the caller's stack or, when the caller drops it or
    // ends with it, left as the interpreter's.  Anything else takes the
    // general path, to which the locals released so far are no different
    // from empty ones.  A procedure's frame always has a caller, and the
    // frame of a body called directly has its slots in its own block, from
    // its push to its pop.
    CallFrame *framePtr = iPtr->currentFrame;
    auto *callerPtr = static_cast<BytecodeFrame *>(bcFramePtr->directEnd[1]);
    const unsigned char next = *callerPtr->pc;
    // A variable table and a pending tail call, both rare, are tested at once.
    if (!RuxNothingPending(iPtr) || iPtr->execEnv->rewinding ||
        bcFramePtr->auxObjList != nullptr || !bcFramePtr->inFrameBlock ||
        (reinterpret_cast<uintptr_t>(framePtr->variableTable) |
         reinterpret_cast<uintptr_t>(framePtr->pendingTailcall)) != 0 ||
        (framePtr->namespacePtr->flags & NS_DYING)) [[unlikely]] {
        goto directBodyDoneGeneral;
    }
    if (const int localCount = framePtr->compiledLocalCount; localCount > 0) {
        Rux_Var *const endPtr = framePtr->compiledLocals + localCount;
        for (Rux_Var *slotPtr = framePtr->compiledLocals; slotPtr < endPtr; slotPtr++) {
            Rux_Obj *valuePtr = slotPtr->value.objPtr;
            if (slotPtr->flags != 0) [[unlikely]] {
                goto directBodyDoneGeneral;
            }
            if (valuePtr != nullptr) {
                if (RuxReleaseHold(valuePtr->refCount)) [[unlikely]] {
                    // The last reference: the general path frees it.
                    valuePtr->refCount++;
                    goto directBodyDoneGeneral;
                }
                slotPtr->value.objPtr = nullptr;
            }
        }
        if (LocalCache *localCachePtr = framePtr->localCache; RuxReleaseHold(localCachePtr->refCount)) {
            RuxFreeLocalCache(interp, localCachePtr);
        }
    }
    iPtr->flags &= ~ERROR_ALREADY_LOGGED;
    const bool resultWanted = next != INST_POP && next != INST_DONE;
    if (!resultWanted) {
        RuxSetObjResultIn(iPtr, objPtr);
        objPtr->refCount--;
    }
    if (RuxReleaseHold(codePtr->refCount)) {
        RuxCleanupByteCode(codePtr);
    }
    Proc *procPtr = framePtr->procedure;
    auto *cmdPtr = static_cast<Command *>(bcFramePtr->directEnd[2]);
    iPtr->currentFrame = framePtr->caller;
    iPtr->variableFrame = framePtr->callerVariableFrame;
    framePtr->namespacePtr->activationCount--;
    // The frame's block is the newest of the segment, right above the top
    // the caller stored when it called out, in all but odd cases.  No block
    // starts where a null marker would put one, so a null one needs no test
    // of its own.
    if (ExecStack *esPtr = iPtr->execEnv->currentSegment;
        reinterpret_cast<Rux_Obj **>(framePtr) == RuxStackBlockStart(esPtr->marker) &&
        *esPtr->marker != nullptr) [[likely]] {
        esPtr->top = esPtr->marker - 1;
        esPtr->marker = reinterpret_cast<Rux_Obj **>(*esPtr->marker);
    } else {
        RuxStackFree(interp, framePtr);
    }
    if (RuxReleaseHold(procPtr->refCount)) {
        RuxProcCleanupProc(procPtr);
    }
    if (RuxReleaseHold(cmdPtr->refCount)) {
        Rux_Free(reinterpret_cast<char *>(cmdPtr));
    }
    iPtr->nestingLevel--;

    // The caller's resumption, as after the checks of a command that found
    // nothing to do.
    bcFramePtr = callerPtr;
    resuming = true;
    entryCheck = kCheckInterval + 1;
    if (resultWanted) {
        heldResult = objPtr;
    }
    goto enterActivation;
}
}

// Whether completing a location in this code can make it a source location.
bool CodeKnowsSourceLines(const ByteCode *codePtr) {
    auto *iPtr = static_cast<Interp *>(codePtr->interpHandle->ptr);
    if (iPtr == nullptr || iPtr->bytecodeLines == nullptr) {
        return false;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->bytecodeLines, codePtr);
    return hPtr != nullptr &&
           static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr))->kind == LOCATION_SOURCE;
}

int IncrementError(Rux_Interp *interp, Rux_Obj *incrPtr) {
    int dummy;
    Rux_GetIntFromObj(interp, incrPtr, &dummy);
    Rux_AddErrorInfo(interp, "\n    (reading increment)");
    return RUX_ERROR;
}

} // namespace

extern "C" {

// ----------------------------------------------------- starting bytecode

void RuxCodeInvokes(ByteCode *codePtr) {
    // Per byte: the length of the instruction it opens, or 0 where the walk
    // stops: at the instructions that reach the loop's invocation, and at a
    // byte that is no instruction, which is taken for one that may invoke.
    static constexpr std::array<unsigned char, 256> kStep = [] {
        std::array<unsigned char, 256> step{};
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    step[opcode] = length;
#include "bytecode/instructions.def"
#undef RUX_INSTRUCTION
        for (const int opcode : {INST_INVOKE_STK1, INST_INVOKE_STK4, INST_INVOKE_EXPANDED,
                                 INST_CALL_BUILTIN_FUNC1, INST_CALL_FUNC1}) {
            step[static_cast<size_t>(opcode)] = 0;
        }
        return step;
    }();
    const unsigned char *endPtr = codePtr->code + codePtr->codeLength;
    const unsigned char *pc = codePtr->code;
    while (pc < endPtr && kStep[*pc] != 0) {
        pc += kStep[*pc];
    }
    codePtr->invokes = pc < endPtr;
}

void *RuxNewActivation(Rux_Interp *interp, ByteCode *codePtr) {
    return RuxNewActivationIn(RuxAsInterp(interp), codePtr);
}

int RuxNRExecuteByteCode(Rux_Interp *interp, ByteCode *codePtr) {
    void *bcFramePtr = RuxNewActivation(interp, codePtr);
    if (bcFramePtr == nullptr) {
        return RUX_ERROR;
    }

    RuxPushCallback(RuxAsInterp(interp), REBCresume, bcFramePtr);
    return RUX_OK;
}

ByteCode *RuxCompileObj(Rux_Interp *interp, Rux_Obj *objPtr, const CommandFrame *invoker,
                        int word) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *varFramePtr = iPtr->variableFrame;
    Namespace *nsPtr = varFramePtr->namespacePtr;

    if (objPtr->typePtr == &ruxByteCodeType) {
        auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
        const bool precompiled = (codePtr->flags & RUX_BYTECODE_PRECOMPILED) != 0;
        const bool otherInterp = codePtr->interpHandle->ptr != iPtr;
        if (otherInterp || codePtr->compileEpoch != iPtr->compileEpoch ||
            codePtr->namespacePtr != nsPtr || codePtr->namespaceEpoch != nsPtr->resolverEpoch) {
            if (!precompiled) {
                goto recompile;
            }
            if (otherInterp) {
                Rux_Panic("Rux_EvalObj: compiled script jumped interps");
            }
            codePtr->compileEpoch = iPtr->compileEpoch;
        }
        if (!precompiled && codePtr->procedure == nullptr &&
            codePtr->localCacheSerial != RuxLocalCacheSerial(varFramePtr->localCache)) {
            goto recompile;
        }
        if (invoker == nullptr) {
            return codePtr;
        }
        Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->bytecodeLines, codePtr);
        if (hPtr == nullptr) {
            return codePtr;
        }
        auto *infoPtr = static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr));

        // Code compiled for one place is reused elsewhere only when it would
        // report the same lines there.  Only a bytecode location needs
        // completing, on a copy, to know its lines.
        if (invoker->kind != LOCATION_BYTECODE) {
            if (word >= 0 && word < invoker->lineCount && invoker->lines != nullptr &&
                ((infoPtr->kind == LOCATION_SOURCE && infoPtr->startLine != invoker->lines[word]) ||
                 (infoPtr->kind == LOCATION_BYTECODE && invoker->kind == LOCATION_SOURCE))) {
                goto recompile;
            }
            return codePtr;
        }
        // Completing the location only matters to code that knows a source
        // line, or to plain bytecode once the invoker turns out to have one.
        if (infoPtr->kind != LOCATION_SOURCE &&
            (infoPtr->kind != LOCATION_BYTECODE || !CodeKnowsSourceLines(invoker->code))) {
            return codePtr;
        }
        CommandFrame context = *invoker;
        RuxGetSrcInfoForPc(&context);
        if (context.kind == LOCATION_SOURCE && context.path != nullptr) {
            Rux_DecrRefCount(context.path);
        }
        bool redo = false;
        if (word >= 0 && word < context.lineCount && context.lines != nullptr) {
            redo = (infoPtr->kind == LOCATION_SOURCE && infoPtr->startLine != context.lines[word]) ||
                   (infoPtr->kind == LOCATION_BYTECODE && context.kind == LOCATION_SOURCE);
        }
        if (!redo) {
            return codePtr;
        }
    }

recompile:
    iPtr->errorLineNumber = 1;
    iPtr->invokingFrame = const_cast<CommandFrame *>(invoker);
    iPtr->invokingWord = word;
    RuxSetByteCodeFromAny(interp, objPtr, nullptr, nullptr);
    iPtr->invokingFrame = nullptr;
    auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    codePtr->localCacheSerial = RuxLocalCacheSerial(varFramePtr->localCache);
    return codePtr;
}

// ----------------------------------------------------- in-place increment

int RuxIncrObj(Rux_Interp *interp, Rux_Obj *valuePtr, Rux_Obj *incrPtr) {
    if (Rux_IsShared(valuePtr)) {
        Rux_Panic("%s called with shared object", "RuxIncrObj");
    }
    Rux_ClientData ptr1, ptr2;
    int kind1, kind2;
    int dummy;
    if (RuxGetNumberFast(valuePtr, &ptr1, &kind1) != RUX_OK) {
        return Rux_GetIntFromObj(interp, valuePtr, &dummy);
    }
    if (RuxGetNumberFast(incrPtr, &ptr2, &kind2) != RUX_OK) {
        return IncrementError(interp, incrPtr);
    }
    if (kind1 == RUX_NUMBER_LONG && kind2 == RUX_NUMBER_LONG) {
        long sum;
        if (!__builtin_add_overflow(*static_cast<long *>(ptr1), *static_cast<long *>(ptr2), &sum)) {
            Rux_SetLongObj(valuePtr, sum);
            return RUX_OK;
        }
    }
    if (kind1 == RUX_NUMBER_DOUBLE || kind1 == RUX_NUMBER_NAN) {
        return Rux_GetIntFromObj(interp, valuePtr, &dummy);
    }
    if (kind2 == RUX_NUMBER_DOUBLE || kind2 == RUX_NUMBER_NAN) {
        return IncrementError(interp, incrPtr);
    }
    mp_int value, incr;
    Rux_TakeBignumFromObj(nullptr, valuePtr, &value);
    Rux_GetBignumFromObj(nullptr, incrPtr, &incr);
    if (mp_add(&value, &incr, &value) != MP_OKAY) {
        Rux_Panic("unable to add big integers");
    }
    mp_clear(&incr);
    Rux_SetBignumObj(valuePtr, &value);
    return RUX_OK;
}

} // extern "C"
