// substcompile.cpp - subst as inline bytecode: the compile procedure of the
// subst command, and the code that substitutes one text, which every run of
// subst executes.
//
// The text is cut into pieces once.  Text and backslash pieces become
// literals; every command or variable piece runs inside a catch range of its
// own, whose handler gives the codes their meaning inside a substitution:
// break ends it with the text substituted so far, continue drops the piece,
// return (or any code above continue) substitutes the returned value, and an
// error passes on unchanged.  All break paths of one text share one exit
// jump, placed before the first protected piece.
#include "compilers.h"

namespace {

// What one RuxSubstCompile call keeps while it emits.
struct SubstState {
    int pending = 0;     // values on the stack still to be concatenated
    int breakExit = 0;   // offset of the shared break exit; 0: none yet
    int line = 0;
};

// The jumps of a protected piece cross code of fixed size, so a jump that
// had to grow means that code was changed without its jumps.
void FixShortJump(CompileEnv *envPtr, JumpFixup *fixupPtr, const char *which) {
    int distance = RuxCurrCodeOffset(envPtr) - fixupPtr->codeOffset;
    if (RuxFixupForwardJump(envPtr, fixupPtr, distance, RUX_JUMP1_THRESHOLD)) {
        Rux_Panic("RuxCompileSubstCmd: bad %s jump distance %d", which, distance);
    }
}

void ReducePending(SubstState &state, CompileEnv *envPtr) {
    if (state.pending > 1) {
        RuxEmitConcat(state.pending, envPtr);
        state.pending = 1;
    }
}

// One command or variable piece, with the accumulated prefix P as the single
// pending value below it.  The handler's stack, top last:
//   ok        [P value]                  -> OK, joined to P
//   error     [P options result code]    -> returnStk raises it
//   return, other codes [P options result] -> the result stands for the piece
//   break     [P options result]         -> P alone, out through the exit
//   continue  [P options result]         -> P alone, the piece is dropped
void CompileProtectedPiece(Rux_Interp *interp, Rux_Token *tokenPtr, SubstState &state,
                           CompileEnv *envPtr) {
    ReducePending(state, envPtr);

    if (state.breakExit == 0) {
        JumpFixup startFixup;
        RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &startFixup);
        state.breakExit = RuxCurrCodeOffset(envPtr);
        RuxEmitInstInt4(INST_JUMP4, 0, envPtr);
        FixShortJump(envPtr, &startFixup, "start");
    }

    envPtr->line = state.line;
    int range = RuxCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
    RuxEmitInstInt4(INST_BEGIN_CATCH4, range, envPtr);
    RuxExceptionRangeStarts(envPtr, range);

    switch (tokenPtr->type) {
    case RUX_TOKEN_COMMAND:
        RuxCompileScript(interp, tokenPtr->start + 1, tokenPtr->length - 2, envPtr);
        break;
    case RUX_TOKEN_VARIABLE:
        RuxCompileVarSubst(interp, tokenPtr, envPtr);
        break;
    default:
        Rux_Panic("unexpected token type in RuxCompileSubstCmd: %d", tokenPtr->type);
    }
    state.pending++;

    RuxExceptionRangeEnds(envPtr, range);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    JumpFixup okFixup;
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &okFixup);

    // returnCodeBranch continues 1, 3, 5, 7 or 9 bytes on for error, return,
    // break, continue and other codes: returnStk, then the four short jumps.
    RuxExceptionRangeTarget(envPtr, range, &ExceptionRange::catchOffset);
    RuxEmitOpcode(INST_PUSH_RETURN_OPTS, envPtr);
    RuxEmitOpcode(INST_PUSH_RESULT, envPtr);
    RuxEmitOpcode(INST_PUSH_RETURN_CODE, envPtr);
    RuxEmitOpcode(INST_END_CATCH, envPtr);
    RuxEmitOpcode(INST_RETURN_CODE_BRANCH, envPtr);
    RuxEmitOpcode(INST_RETURN_STK, envPtr);
    RuxEmitOpcode(INST_NOP, envPtr);
    JumpFixup returnFixup, breakFixup, continueFixup, otherFixup;
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &returnFixup);
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &breakFixup);
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &continueFixup);
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &otherFixup);

    FixShortJump(envPtr, &breakFixup, "break");
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    int back = RuxCurrCodeOffset(envPtr) - state.breakExit;
    if (back > 127) {
        RuxEmitInstInt4(INST_JUMP4, -back, envPtr);
    } else {
        RuxEmitInstInt1(INST_JUMP1, -back, envPtr);
    }

    FixShortJump(envPtr, &continueFixup, "continue");
    RuxEmitOpcode(INST_POP, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);
    JumpFixup endFixup;
    RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &endFixup);

    FixShortJump(envPtr, &returnFixup, "return");
    FixShortJump(envPtr, &otherFixup, "other");
    RuxEmitInstInt4(INST_REVERSE, 2, envPtr);
    RuxEmitOpcode(INST_POP, envPtr);

    // The handler's paths were counted one after another; every path that
    // reaches OK has P and the piece's value, one above the range's entry.
    RuxAdjustStackDepth(5, envPtr);

    FixShortJump(envPtr, &okFixup, "ok");
    ReducePending(state, envPtr);

    FixShortJump(envPtr, &endFixup, "end");
    state.line = envPtr->line;
}

} // namespace

extern "C" {

void RuxSubstCompile(Rux_Interp *interp, const char *bytes, int numBytes, int flags, int line,
                     CompileEnv *envPtr) {
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    Rux_InterpState parseError = nullptr;
    RuxSubstParse(interp, bytes, numBytes, flags, parsePtr, &parseError);

    SubstState state;
    state.line = line;

    // A text that fails to parse at its very start leaves no token at all.
    Rux_Token *tokenPtr = parsePtr->tokens;
    if (parsePtr->tokenCount == 0 ||
        (tokenPtr->type != RUX_TOKEN_TEXT && tokenPtr->type != RUX_TOKEN_BS)) {
        RuxPushLiteral(envPtr, "", 0);
        state.pending = 1;
    }

    for (Rux_Token *endPtr = parsePtr->tokens + parsePtr->tokenCount; tokenPtr < endPtr;
         tokenPtr = RuxTokenAfter(tokenPtr)) {
        switch (tokenPtr->type) {
        case RUX_TOKEN_TEXT:
            RuxPushLiteral(envPtr, tokenPtr->start, tokenPtr->length);
            RuxAdvanceLines(&state.line, tokenPtr->start, tokenPtr->start + tokenPtr->length);
            state.pending++;
            break;
        case RUX_TOKEN_BS: {
            char decoded[RUX_UTF_MAX];
            int length = RuxParseBackslash(tokenPtr->start, tokenPtr->length, nullptr, decoded);
            RuxPushLiteral(envPtr, decoded, length);
            state.pending++;
            break;
        }
        default:
            CompileProtectedPiece(interp, tokenPtr, state, envPtr);
            break;
        }
    }

    RuxEmitConcat(state.pending, envPtr);
    Rux_FreeParse(parsePtr);
    RuxStackFree(interp, parsePtr);

    if (parseError != nullptr) {
        // The pieces before the error run first, then the error is raised.
        Rux_RestoreInterpState(interp, parseError);
        RuxCompileSyntaxError(interp, envPtr);
        // The error's code leaves a value of its own; with the substituted
        // prefix below it the whole would count two.
        RuxAdjustStackDepth(-1, envPtr);
    }

    if (state.breakExit != 0) {
        unsigned char *exitPc = envPtr->codeStart + state.breakExit;
        RuxStoreInt1AtPtr(INST_JUMP4, exitPc);
        RuxStoreInt4AtPtr(RuxCurrCodeOffset(envPtr) - state.breakExit, exitPc + 1);
    }
}

int RuxCompileSubstCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int numWords = parsePtr->wordCount;
    if (numWords == 1) {
        return 1;
    }

    const int numOpts = numWords - 2;
    Rux_Obj **opts = nullptr;
    if (numOpts > 0) {
        opts = static_cast<Rux_Obj **>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *)) * numOpts));
    }
    int known = 0;
    bool allKnown = true;
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    for (int i = 0; i < numOpts && allKnown; i++) {
        Rux_Obj *optPtr = Rux_NewObj();
        Rux_IncrRefCount(optPtr);
        opts[known++] = optPtr;
        allKnown = RuxWordKnownAtCompileTime(wordPtr, optPtr) != 0;
        wordPtr = RuxTokenAfter(wordPtr);
    }

    int flags = RUX_SUBST_ALL;
    bool accepted = allKnown && wordPtr->type == RUX_TOKEN_SIMPLE_WORD &&
                    RuxSubstOptions(nullptr, numOpts, opts, &flags) == RUX_OK;
    for (int i = 0; i < known; i++) {
        Rux_DecrRefCount(opts[i]);
    }
    if (opts != nullptr) {
        RuxStackFree(interp, opts);
    }
    if (!accepted) {
        return 1;
    }

    CommandLines(envPtr).Set(envPtr, numWords - 1);
    const Rux_Token &text = wordPtr[1];
    RuxSubstCompile(interp, text.start, text.length, flags, envPtr->line, envPtr);
    return 0;
}

} // extern "C"
