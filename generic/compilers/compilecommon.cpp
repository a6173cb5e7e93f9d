// compilecommon.cpp - the helpers every compile procedure leans on: sorting
// a variable-name word into the shape its instructions need, the local slot
// of a qualified name's tail, return instructions, turning a compile-time
// syntax error into code that raises it when run, and the jumps of a loop.
#include "compilers/compilers.h"

namespace {

inline bool HasNamespaceSeparator(const char *name, int length) {
    for (int i = 0; i + 1 < length; i++) {
        if (name[i] == ':' && name[i + 1] == ':') {
            return true;
        }
    }
    return false;
}

inline const char *FindByte(const char *bytes, int length, char wanted) {
    return static_cast<const char *>(memchr(bytes, wanted, static_cast<size_t>(length)));
}

// Scratch tokens on the evaluation stack, given back on every path.
class ScratchTokens {
  public:
    explicit ScratchTokens(Rux_Interp *interp) : interp_(interp) {}
    ~ScratchTokens() {
        if (tokens_ != nullptr) {
            RuxStackFree(interp_, tokens_);
        }
    }
    ScratchTokens(const ScratchTokens &) = delete;
    ScratchTokens &operator=(const ScratchTokens &) = delete;

    Rux_Token *Allocate(int count) {
        tokens_ = static_cast<Rux_Token *>(
            RuxStackAlloc(interp_, static_cast<int>(sizeof(Rux_Token)) * count));
        return tokens_;
    }

  private:
    Rux_Interp *interp_;
    Rux_Token *tokens_ = nullptr;
};

} // namespace

extern "C" {

int PushVarName(Rux_Interp *interp, Rux_Token *varTokenPtr, CompileEnv *envPtr, int flags,
                int *localIndexPtr, int *simpleVarNamePtr, int *isScalarPtr, int line,
                int *clNext) {
    const char *name = nullptr;
    int nameLength = 0;
    bool simpleVarName = false;
    bool hasElement = false;   // an element, even an empty one, was written
    Rux_Token *elemTokens = nullptr;
    int elemTokenCount = 0;
    Rux_Token *shortenedPtr = nullptr; // given its last byte back at the end
    ScratchTokens scratch(interp);

    const int n = varTokenPtr->componentCount;
    if (varTokenPtr->type == RUX_TOKEN_SIMPLE_WORD && varTokenPtr->start[0] != '{') {
        simpleVarName = true;
        name = varTokenPtr[1].start;
        nameLength = varTokenPtr[1].length;
        if (nameLength > 0 && name[nameLength - 1] == ')') {
            const char *open = FindByte(name, nameLength, '(');
            if (open != nullptr) {
                hasElement = true;
                const int elemLength = nameLength - static_cast<int>(open - name) - 2;
                nameLength = static_cast<int>(open - name);
                if (elemLength > 0) {
                    elemTokens = scratch.Allocate(1);
                    elemTokens->type = RUX_TOKEN_TEXT;
                    elemTokens->start = open + 1;
                    elemTokens->length = elemLength;
                    elemTokens->componentCount = 0;
                    elemTokenCount = 1;
                }
            }
        }
    } else if (n > 1 && varTokenPtr[1].type == RUX_TOKEN_TEXT &&
               varTokenPtr[n].type == RUX_TOKEN_TEXT && varTokenPtr[n].length > 0 &&
               varTokenPtr[n].start[varTokenPtr[n].length - 1] == ')' &&
               FindByte(varTokenPtr[1].start, varTokenPtr[1].length, '(') != nullptr) {
        // An element written with substitutions: a(...$i...).  The element
        // is what lies between the first "(" and the final ")".
        simpleVarName = true;
        hasElement = true;
        const Rux_Token &first = varTokenPtr[1];
        const char *open = FindByte(first.start, first.length, '(');
        name = first.start;
        nameLength = static_cast<int>(open - first.start);
        const int restLength = first.length - nameLength - 1;
        const bool lastIsBareParen = varTokenPtr[n].length == 1;

        if (restLength > 0) {
            elemTokenCount = n;
            elemTokens = scratch.Allocate(n);
            elemTokens[0].type = RUX_TOKEN_TEXT;
            elemTokens[0].start = open + 1;
            elemTokens[0].length = restLength;
            elemTokens[0].componentCount = 0;
            memcpy(static_cast<void *>(elemTokens + 1), varTokenPtr + 2,
                   sizeof(Rux_Token) * static_cast<size_t>(n - 1));
            if (lastIsBareParen) {
                elemTokenCount--;
            } else {
                elemTokens[n - 1].length--;
            }
        } else {
            elemTokens = varTokenPtr + 2;
            elemTokenCount = n - 1;
            if (lastIsBareParen) {
                elemTokenCount--;
            } else {
                shortenedPtr = &varTokenPtr[n];
                shortenedPtr->length--;
            }
        }
    }

    int localIndex = -1;
    if (simpleVarName) {
        if (!HasNamespaceSeparator(name, nameLength)) {
            localIndex = (flags & RUX_UNIT_SLOT) && !hasElement
                             ? RuxFindUnitLocal(name, nameLength, envPtr)
                             : RuxFindCompiledLocal(name, nameLength, 1, envPtr);
            if ((flags & RUX_NO_LARGE_INDEX) && localIndex > 255) {
                localIndex = -1;
            }
        }
        if (localIndex < 0) {
            RuxPushLiteral(envPtr, name, nameLength);
        }
        if (hasElement) {
            if (elemTokenCount > 0) {
                envPtr->line = line;
                envPtr->nextContinuation = clNext;
                RuxCompileTokens(interp, elemTokens, elemTokenCount, envPtr);
            } else {
                RuxPushLiteral(envPtr, "", 0);
            }
        }
    } else {
        envPtr->line = line;
        envPtr->nextContinuation = clNext;
        RuxCompileTokens(interp, varTokenPtr + 1, n, envPtr);
    }

    if (shortenedPtr != nullptr) {
        shortenedPtr->length++;
    }
    *localIndexPtr = localIndex;
    *simpleVarNamePtr = simpleVarName ? 1 : 0;
    *isScalarPtr = hasElement ? 0 : 1;
    return 0;
}

int IndexTailVarIfKnown(Rux_Interp *, Rux_Token *varTokenPtr, CompileEnv *envPtr) {
    if (envPtr->procedure == nullptr) {
        CallFrame *framePtr = RuxAsInterp(envPtr->interp)->variableFrame;
        if (framePtr == nullptr || framePtr->localCache == nullptr) {
            return -1;
        }
    }
    Rux_Obj *valuePtr = Rux_NewObj();
    Rux_IncrRefCount(valuePtr);
    int slot = -1;
    if (RuxWordKnownAtCompileTime(varTokenPtr, valuePtr)) {
        int length;
        const char *bytes = Rux_GetStringFromObj(valuePtr, &length);
        const char *tail = bytes;
        // A name ending in ")" may be an array element, which has no slot.
        bool element = length > 0 && bytes[length - 1] == ')';
        if (!element) {
            for (const char *p = bytes + length - 1; p > bytes; p--) {
                if (p[0] == ':' && p[-1] == ':') {
                    tail = p + 1;
                    break;
                }
            }
            slot = RuxFindCompiledLocal(tail, length - static_cast<int>(tail - bytes), 1, envPtr);
        }
    }
    Rux_DecrRefCount(valuePtr);
    return slot;
}

void CompileReturnInternal(CompileEnv *envPtr, int opcode, int code, int level,
                           Rux_Obj *returnOpts) {
    RuxEmitPush(RuxAddLiteralObj(envPtr, returnOpts, nullptr), envPtr);
    RuxEmitInstInt4Int4(opcode, code, level, envPtr);
}

// The message, error code and information as they stand now travel with the
// code; the interpreter is left clean, since compiling itself never fails.
void RuxCompileSyntaxError(Rux_Interp *interp, CompileEnv *envPtr) {
    Rux_Obj *messagePtr = Rux_GetObjResult(interp);
    int length;
    const char *bytes = Rux_GetStringFromObj(messagePtr, &length);
    RuxErrorStackResetIf(interp, bytes, length);
    RuxPushLiteral(envPtr, bytes, length);
    Rux_Obj *options = RuxNoErrorStack(interp, Rux_GetReturnOptions(interp, RUX_ERROR));
    CompileReturnInternal(envPtr, INST_SYNTAX, RUX_ERROR, 0, options);
    Rux_ResetResult(interp);
}

} // extern "C"

// ---------------------------------------------------------------- loop layout

namespace {

constexpr int kWidening = 3; // a jump's 4-byte form minus its 1-byte form

inline void MoveIfBehind(int &offset, int jumpOffset) {
    if (offset > jumpOffset) {
        offset += kWidening;
    }
}

} // namespace

void RuxLoopLayout::MoveBehindWidenedJump() {
    const int jumpOffset = forward_.codeOffset;
    for (const int index : {range_, stepRange_}) {
        if (index >= 0) {
            ExceptionRange &range = envPtr_->exceptRanges[index];
            MoveIfBehind(range.codeOffset, jumpOffset);
            MoveIfBehind(range.continueOffset, jumpOffset);
            MoveIfBehind(range.breakOffset, jumpOffset);
        }
    }
    if (back_ > jumpOffset && top_ < jumpOffset) {
        // A jump out this long means the jump back has its long form.
        if (!backIsLong_) {
            Rux_Panic("RuxLoopLayout: loop of %d bytes has a short jump back", back_ - top_);
        }
        back_ += kWidening;
        unsigned char *operand = envPtr_->codeStart + back_ + 1;
        RuxStoreInt4AtPtr(RuxGetInt4AtPtr(operand) - kWidening, operand);
    } else {
        MoveIfBehind(back_, jumpOffset);
    }
    MoveIfBehind(top_, jumpOffset);
}
