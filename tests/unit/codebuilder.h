// codebuilder.h - bytecode written by hand for the tests of the loop and of
// source locations: code, literals, commands and exception ranges entered
// the way the compiler enters them, packed into a ByteCode and run.
#pragma once

#include "bytecode/ruxCompile.h"
#include "interp/interpInt.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

namespace testsupport {

// A procedure-like frame whose compiled locals carry the given names, pushed
// for the helper's lifetime; tests read and set the locals directly.
class LocalsFrame {
  public:
    LocalsFrame(Rux_Interp *interp, std::initializer_list<const char *> names)
        : interp_(interp), count_(static_cast<int>(names.size())) {
        cache = reinterpret_cast<LocalCache *>(Rux_Alloc(
            static_cast<unsigned>(sizeof(LocalCache) + names.size() * sizeof(Rux_Obj *))));
        cache->refCount = 2; // the frame's and this helper's
        cache->nameCount = count_;
        cache->serial = ~0ULL;
        int i = 0;
        for (const char *name : names) {
            cache->names[i] = Rux_NewStringObj(name, -1);
            Rux_IncrRefCount(cache->names[i++]);
        }
        locals = reinterpret_cast<Rux_Var *>(
            Rux_Alloc(static_cast<unsigned>(names.size() * sizeof(Rux_Var))));
        memset(static_cast<void *>(locals), 0, names.size() * sizeof(Rux_Var));
        RuxPushStackFrame(interp, &framePtr,
                          reinterpret_cast<Interp *>(interp)->globalNamespace, FRAME_IS_PROC);
        framePtr->compiledLocalCount = count_;
        framePtr->compiledLocals = locals;
        framePtr->localCache = cache;
    }
    ~LocalsFrame() {
        RuxPopStackFrame(interp_);
        Rux_Free(reinterpret_cast<char *>(locals));
        for (int i = 0; i < count_; i++) {
            Rux_DecrRefCount(cache->names[i]);
        }
        Rux_Free(reinterpret_cast<char *>(cache));
    }
    LocalsFrame(const LocalsFrame &) = delete;
    LocalsFrame &operator=(const LocalsFrame &) = delete;

    LocalCache *cache;
    Rux_Var *locals;
    CallFrame *framePtr;

  private:
    Rux_Interp *interp_;
    int count_;
};

// A dict-update aux record as the compiler builds it: one block, the slots
// of the key variables in key order.
inline DictUpdateInfo *NewDictUpdateInfo(std::initializer_list<int> slots) {
    auto *infoPtr = reinterpret_cast<DictUpdateInfo *>(Rux_Alloc(
        static_cast<unsigned>(offsetof(DictUpdateInfo, varIndices) + slots.size() * sizeof(int))));
    infoPtr->length = static_cast<int>(slots.size());
    int i = 0;
    for (int slot : slots) {
        infoPtr->varIndices[i++] = slot;
    }
    return infoPtr;
}

class CodeBuilder {
public:
    CodeBuilder(Rux_Interp *interp, const std::string &source) : interp_(interp) {
        script_ = Rux_NewStringObj(source.data(), static_cast<int>(source.size()));
        Rux_IncrRefCount(script_);
        int length;
        const char *text = Rux_GetStringFromObj(script_, &length);
        RuxInitCompileEnv(interp, &env, text, length, nullptr, 0);
    }
    ~CodeBuilder() {
        if (code_ != nullptr) {
            if (--code_->refCount <= 0) {
                RuxCleanupByteCode(code_);
            }
        } else {
            for (int i = 0; i < env.literalCount; i++) {
                RuxReleaseLiteral(interp_, env.literalArray[i].value);
            }
            RuxFreeCompileEnv(&env);
        }
        Rux_DecrRefCount(script_);
    }
    CodeBuilder(const CodeBuilder &) = delete;
    CodeBuilder &operator=(const CodeBuilder &) = delete;

    int Literal(const std::string &text) {
        return RuxRegisterLiteral(&env, const_cast<char *>(text.c_str()),
                                  static_cast<int>(text.size()), 0);
    }
    // A literal row for a value of the test's own making (not shared).
    int Value(Rux_Obj *objPtr) { return RuxAddLiteralObj(&env, objPtr, nullptr); }

    void Push(const std::string &text) { RuxEmitPush(Literal(text), &env); }
    void PushValue(Rux_Obj *objPtr) { RuxEmitPush(Value(objPtr), &env); }
    void Op(int opcode) { RuxEmitOpcode(opcode, &env); }
    void Op1(int opcode, int operand) { RuxEmitInstInt1(opcode, operand, &env); }
    void Op4(int opcode, int operand) { RuxEmitInstInt4(opcode, operand, &env); }
    void Op44(int opcode, int first, int second) {
        RuxEmitInstInt4Int4(opcode, first, second, &env);
    }
    void Invoke(int words) { RuxEmitInvoke(words, &env); }
    // Pushes the words and invokes them.
    void Call(std::initializer_list<std::string> words) {
        for (const std::string &word : words) {
            Push(word);
        }
        Invoke(static_cast<int>(words.size()));
    }

    int Here() const { return RuxCurrCodeOffset(&env); }

    // A jump whose target is set later with Land; returns its offset.
    int Jump(int opcode) {
        int at = Here();
        if (ruxInstructionTable[opcode].length == 2) {
            Op1(opcode, 0);
        } else {
            Op4(opcode, 0);
        }
        return at;
    }
    void Land(int at) { LandAt(at, Here()); }
    void LandAt(int at, int target) {
        unsigned char *p = env.codeStart + at;
        if (ruxInstructionTable[*p].length == 2) {
            RuxStoreInt1AtPtr(target - at, p + 1);
        } else {
            RuxStoreInt4AtPtr(target - at, p + 1);
        }
    }

    int BeginCommand(int sourceOffset) {
        env.commandCount++;
        RuxEnterCmdStartData(&env, env.commandCount - 1, sourceOffset, Here());
        return env.commandCount - 1;
    }
    void EndCommand(int index, int sourceLength) {
        RuxEnterCmdExtentData(&env, index, sourceLength, Here() - env.commandMap[index].codeOffset);
    }

    int BeginRange(int type) {
        int index = RuxCreateExceptRange(type, &env);
        RuxExceptionRangeStarts(&env, index);
        return index;
    }
    void EndRange(int index) { RuxExceptionRangeEnds(&env, index); }
    void Target(int index, int ExceptionRange::*target) {
        RuxExceptionRangeTarget(&env, index, target);
    }

    // Ends the code with done and packs it.  The record is detached from the
    // script value, which stays alive because the record's source is its text.
    ByteCode *Finish() {
        Op(INST_DONE);
        RuxInitByteCodeObj(script_, &env);
        code_ = static_cast<ByteCode *>(script_->internalRep.twoPtrValue.ptr1);
        script_->typePtr = nullptr;
        script_->internalRep.twoPtrValue.ptr1 = nullptr;
        RuxFreeCompileEnv(&env);
        return code_;
    }

    // Runs the packed code to completion and returns its code.
    int Run() {
        if (code_ == nullptr) {
            Finish();
        }
        Interp *iPtr = reinterpret_cast<Interp *>(interp_);
        NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
        int result = RuxNRExecuteByteCode(interp_, code_);
        return RuxNRRunCallbacks(interp_, result, rootPtr);
    }

    ByteCode *code() const { return code_; }
    const char *source() const { return Rux_GetString(script_); }

    CompileEnv env;

private:
    Rux_Interp *interp_;
    Rux_Obj *script_;
    ByteCode *code_ = nullptr;
};

} // namespace testsupport
