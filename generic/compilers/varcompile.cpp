// varcompile.cpp - the compile procedures of set, append, lappend, incr and
// unset: each becomes one variable instruction.
//
// PushVarName sorts the name word into one of five shapes (local scalar,
// named scalar, local element, named element, computed name); every command
// has one instruction per shape, so the procedures below are tables indexed
// by that shape.  None of them declines once it has emitted anything.
#include "compilers/compilers.h"

namespace {

enum VarShape { kLocalScalar, kNamedScalar, kLocalElement, kNamedElement, kComputed };

// A named scalar has no scalar form of its own: the generic one serves.
constexpr RuxShapeOps kAppendOps = {{INST_APPEND_SCALAR1, INST_APPEND_STK, INST_APPEND_ARRAY1,
                                  INST_APPEND_ARRAY_STK, INST_APPEND_STK},
                                 INST_APPEND_SCALAR4, INST_APPEND_ARRAY4};
constexpr RuxShapeOps kLappendOps = {{INST_LAPPEND_SCALAR1, INST_LAPPEND_STK, INST_LAPPEND_ARRAY1,
                                   INST_LAPPEND_ARRAY_STK, INST_LAPPEND_STK},
                                  INST_LAPPEND_SCALAR4, INST_LAPPEND_ARRAY4};
constexpr int kIncrOps[5] = {INST_INCR_SCALAR1, INST_INCR_SCALAR_STK, INST_INCR_ARRAY1,
                             INST_INCR_ARRAY_STK, INST_INCR_STK};
constexpr int kIncrImmOps[5] = {INST_INCR_SCALAR1_IMM, INST_INCR_SCALAR_STK_IMM,
                                INST_INCR_ARRAY1_IMM, INST_INCR_ARRAY_STK_IMM, INST_INCR_STK_IMM};
constexpr int kUnsetOps[5] = {INST_UNSET_SCALAR, INST_UNSET_STK, INST_UNSET_ARRAY,
                              INST_UNSET_ARRAY_STK, INST_UNSET_STK};

// The name word as its instructions address it.
struct VarRef {
    VarShape shape;
    int slot;
};

VarRef PushVar(Rux_Interp *interp, Rux_Token *wordPtr, CompileEnv *envPtr,
               const CommandLines &lines, int word, int flags) {
    int slot, simple, scalar;
    PushVarName(interp, wordPtr, envPtr, flags, &slot, &simple, &scalar,
                lines.Line(envPtr, word), lines.Continuation(envPtr, word));
    VarShape shape;
    if (!simple) {
        shape = kComputed;
    } else if (scalar) {
        shape = slot >= 0 ? kLocalScalar : kNamedScalar;
    } else {
        shape = slot >= 0 ? kLocalElement : kNamedElement;
    }
    return {shape, slot};
}

void EmitVarOp(const RuxShapeOps &ops, VarRef ref, CompileEnv *envPtr) {
    switch (ref.shape) {
    case kLocalScalar:
    case kLocalElement: {
        const bool scalar = ref.shape == kLocalScalar;
        if (ref.slot <= 255) {
            RuxEmitInstInt1(ops.ops[ref.shape], ref.slot, envPtr);
        } else {
            RuxEmitInstInt4(scalar ? ops.wideLocalScalar : ops.wideLocalElement, ref.slot, envPtr);
        }
        break;
    }
    default:
        RuxEmitOpcode(ops.ops[ref.shape], envPtr);
        break;
    }
}

// Exactly one value: a literal word as a shared literal, any other word
// compiled from its pieces with its own line information.
void PushWord(Rux_Interp *interp, Rux_Token *wordPtr, CompileEnv *envPtr,
              const CommandLines &lines, int word) {
    if (wordPtr->type == RUX_TOKEN_SIMPLE_WORD) {
        RuxPushLiteral(envPtr, wordPtr[1].start, wordPtr[1].length);
    } else {
        lines.Set(envPtr, word);
        RuxCompileTokens(interp, wordPtr + 1, wordPtr->componentCount, envPtr);
    }
}

// The name word, then the value word when there is one, then the
// instruction for the name's shape.
// flags are PushVarName's; with localOnly the command is declined unless
// the name has a slot.
int CompileVarAccess(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr,
                     const RuxShapeOps &ops, bool withValue, int flags = 0,
                     bool localOnly = false) {
    const CommandLines lines(envPtr);
    Rux_Token *varPtr = RuxTokenAfter(parsePtr->tokens);
    VarRef ref = PushVar(interp, varPtr, envPtr, lines, 1, flags);
    if (localOnly && ref.shape != kLocalScalar) {
        return 1;
    }
    if (withValue) {
        PushWord(interp, RuxTokenAfter(varPtr), envPtr, lines, 2);
    }
    EmitVarOp(ops, ref, envPtr);
    return RUX_OK;
}

// The immediate a literal increment compiles to, when it has one.  The
// whole 64-bit value is read: a narrower read would keep only the low bits
// of a literal such as 4294967295 and turn it into a small immediate.
bool ImmediateIncrement(const Rux_Token *wordPtr, int *immPtr) {
    Rux_Obj *valuePtr = Rux_NewStringObj(wordPtr[1].start, wordPtr[1].length);
    Rux_IncrRefCount(valuePtr);
    Rux_WideInt value = 0;
    const bool isInt = Rux_GetWideIntFromObj(nullptr, valuePtr, &value) == RUX_OK;
    Rux_DecrRefCount(valuePtr);
    if (!isInt || value < -127 || value > 127) {
        return false;
    }
    *immPtr = static_cast<int>(value);
    return true;
}

// 1 when the word is known at compile time and is the text, 0 when it is
// known and is not, -1 when it has a substitution.
int WordIs(Rux_Token *wordPtr, const char *text) {
    Rux_Obj *valuePtr = Rux_NewObj();
    Rux_IncrRefCount(valuePtr);
    int answer = -1;
    if (RuxWordKnownAtCompileTime(wordPtr, valuePtr)) {
        int length;
        const char *bytes = Rux_GetStringFromObj(valuePtr, &length);
        answer = static_cast<size_t>(length) == strlen(text) && memcmp(bytes, text, length) == 0;
    }
    Rux_DecrRefCount(valuePtr);
    return answer;
}

} // namespace

extern "C" {

int RuxCompileSetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords != 2 && numWords != 3) {
        return 1;
    }
    const bool isWrite = numWords == 3;
    return CompileVarAccess(interp, parsePtr, envPtr, isWrite ? ruxStoreOps : ruxLoadOps, isWrite,
                            isWrite ? RUX_UNIT_SLOT : 0);
}

int RuxCompileAppendCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *cmdPtr,
                        CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords == 2) {
        return RuxCompileSetCmd(interp, parsePtr, cmdPtr, envPtr);
    }
    if (numWords != 3) {
        return 1;
    }
    return CompileVarAccess(interp, parsePtr, envPtr, kAppendOps, true);
}

int RuxCompileLappendCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if ((envPtr->procedure == nullptr && envPtr->unitProc == nullptr) ||
        parsePtr->wordCount != 3) {
        return 1;
    }
    // Outside a procedure only a top-level unit's slot is appended to here.
    return CompileVarAccess(interp, parsePtr, envPtr, kLappendOps, true, RUX_UNIT_SLOT,
                            envPtr->procedure == nullptr);
}

int RuxCompileIncrCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords != 2 && numWords != 3) {
        return 1;
    }
    const CommandLines lines(envPtr);
    Rux_Token *varPtr = RuxTokenAfter(parsePtr->tokens);
    // The incr instructions have 1-byte slots only.
    VarRef ref = PushVar(interp, varPtr, envPtr, lines, 1, RUX_NO_LARGE_INDEX | RUX_UNIT_SLOT);

    int immediate = 1;
    bool haveImmediate = true;
    if (numWords == 3) {
        Rux_Token *incrPtr = RuxTokenAfter(varPtr);
        if (incrPtr->type == RUX_TOKEN_SIMPLE_WORD) {
            haveImmediate = ImmediateIncrement(incrPtr, &immediate);
            if (!haveImmediate) {
                RuxPushLiteral(envPtr, incrPtr[1].start, incrPtr[1].length);
            }
        } else {
            haveImmediate = false;
            lines.Set(envPtr, 2);
            RuxCompileTokens(interp, incrPtr + 1, incrPtr->componentCount, envPtr);
        }
    }

    const bool local = ref.shape == kLocalScalar || ref.shape == kLocalElement;
    if (haveImmediate) {
        if (local) {
            RuxEmitInstInt1Int1(kIncrImmOps[ref.shape], ref.slot, immediate, envPtr);
        } else {
            RuxEmitInstInt1(kIncrImmOps[ref.shape], immediate, envPtr);
        }
    } else if (local) {
        RuxEmitInstInt1(kIncrOps[ref.shape], ref.slot, envPtr);
    } else {
        RuxEmitOpcode(kIncrOps[ref.shape], envPtr);
    }
    return RUX_OK;
}

int RuxCompileUnsetCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const CommandLines lines(envPtr);
    const int numWords = parsePtr->wordCount;
    int firstVar = 1;
    int complain = 1;
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    // The command takes a "--" after -nocomplain as the end of its options
    // too, so that word is examined as well; where either word is not known
    // until run time the command is left to decide.
    if (numWords > 1) {
        const int noComplain = WordIs(wordPtr, "-nocomplain");
        if (noComplain < 0) {
            return 1;
        }
        if (noComplain) {
            complain = 0;
            firstVar = 2;
            wordPtr = RuxTokenAfter(wordPtr);
        }
        if (firstVar < numWords) {
            const int dashes = WordIs(wordPtr, "--");
            if (dashes < 0 && noComplain) {
                return 1;
            }
            if (dashes > 0) {
                firstVar++;
                wordPtr = RuxTokenAfter(wordPtr);
            }
        }
    }
    for (int word = firstVar; word < numWords; word++, wordPtr = RuxTokenAfter(wordPtr)) {
        VarRef ref = PushVar(interp, wordPtr, envPtr, lines, word, 0);
        if (ref.shape == kLocalScalar || ref.shape == kLocalElement) {
            RuxEmitInstInt1Int4(kUnsetOps[ref.shape], complain, ref.slot, envPtr);
        } else {
            RuxEmitInstInt1(kUnsetOps[ref.shape], complain, envPtr);
        }
    }
    RuxPushLiteral(envPtr, "", 0);
    return RUX_OK;
}

} // extern "C"
