// support.h - what the unit-test programs share: an interpreter and a held
// value that release themselves at scope end, and the text of a value.
//
// Header-only, because every tests/unit/<area>.cpp is its own program.
#pragma once

#include "ruxInt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

inline Interp *I(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

// Client data for callbacks that only read their text.
inline char *Data(const char *text) { return const_cast<char *>(text); }

// The whole text of a value, embedded NULs included.
inline std::string Text(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

// The error code of the last error, or "" when none was set.
inline std::string ErrorCodeOf(Rux_Interp *interp) {
    Rux_Obj *codePtr = I(interp)->errorCode;
    return codePtr == nullptr ? "" : Rux_GetString(codePtr);
}

// One entry of the return options for code, or "<none>" when it is absent.
inline std::string ReturnOption(Rux_Interp *interp, int code, const char *key) {
    Rux_Obj *options = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(options);
    Rux_Obj *keyPtr = Rux_NewStringObj(key, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_Obj *valuePtr = nullptr;
    Rux_DictObjGet(nullptr, options, keyPtr, &valuePtr);
    std::string text = valuePtr != nullptr ? Text(valuePtr) : "<none>";
    Rux_DecrRefCount(keyPtr);
    Rux_DecrRefCount(options);
    return text;
}

// Runs fn in a new joinable thread made by the library and waits for it.
template <typename Fn> void RunInThread(Fn fn) {
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<Fn *>(cd))();
                      return nullptr;
                  },
                  &fn, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
}

// An interpreter for the length of a test, to read results and errors from.
class TestInterp {
public:
    TestInterp() : interp_(Rux_CreateInterp()) {}
    ~TestInterp() { Rux_DeleteInterp(interp_); }
    TestInterp(const TestInterp &) = delete;
    TestInterp &operator=(const TestInterp &) = delete;
    operator Rux_Interp *() const { return interp_; }
    std::string Result() const { return Rux_GetString(Rux_GetObjResult(interp_)); }
    std::string ErrorCode() const { return ErrorCodeOf(interp_); }

private:
    Rux_Interp *interp_;
};

// A value holding one reference for the caller.
class Value {
public:
    explicit Value(Rux_Obj *objPtr) : objPtr_(objPtr) { Rux_IncrRefCount(objPtr_); }
    explicit Value(const std::string &text)
        : Value(Rux_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
    ~Value() { Rux_DecrRefCount(objPtr_); }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    Rux_Obj *get() const { return objPtr_; }
    operator Rux_Obj *() const { return objPtr_; }
    Rux_Obj *operator->() const { return objPtr_; }

private:
    Rux_Obj *objPtr_;
};

// Tokens of a parse record as kind<text>components, joined by "|", so a test
// states the whole token structure in one string.
inline const char *TokenKindName(int type) {
    switch (type) {
    case RUX_TOKEN_WORD: return "word";
    case RUX_TOKEN_SIMPLE_WORD: return "simple";
    case RUX_TOKEN_TEXT: return "text";
    case RUX_TOKEN_BS: return "bs";
    case RUX_TOKEN_COMMAND: return "command";
    case RUX_TOKEN_VARIABLE: return "variable";
    case RUX_TOKEN_SUB_EXPR: return "sub";
    case RUX_TOKEN_OPERATOR: return "op";
    case RUX_TOKEN_EXPAND_WORD: return "expand";
    default: return "?";
    }
}

inline std::string DescribeTokens(const Rux_Parse &parse) {
    std::string out;
    for (int i = 0; i < parse.tokenCount; i++) {
        const Rux_Token &t = parse.tokens[i];
        if (i > 0) {
            out += '|';
        }
        out += TokenKindName(t.type);
        out += '<';
        out.append(t.start, static_cast<size_t>(t.length));
        out += '>';
        out += std::to_string(t.componentCount);
    }
    return out;
}

// Values a test makes as it goes, each held once and released with the holder.
struct HeldValues {
    std::vector<Rux_Obj *> values;
    Rux_Obj *Hold(const std::string &text) {
        Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
        Rux_IncrRefCount(objPtr);
        values.push_back(objPtr);
        return objPtr;
    }
    ~HeldValues() {
        for (Rux_Obj *objPtr : values) {
            Rux_DecrRefCount(objPtr);
        }
    }
};

// A function table as an extension reads it: a head of two pointer-sized
// words, then one pointer a slot.
constexpr size_t kHead = 16;

template <typename Table> size_t SlotCount() { return (sizeof(Table) - kHead) / sizeof(void *); }

template <typename Table> void *SlotOf(const Table &table, size_t slot) {
    void *value;
    memcpy(&value, reinterpret_cast<const char *>(&table) + kHead + slot * sizeof(void *),
           sizeof(value));
    return value;
}

} // namespace testsupport

// A test whose one check is the leak checker of the sanitizer build skips in
// any other build, so that a pass there never means nothing was checked.
#ifdef RUX_SANITIZE
#define RUX_SKIP_WITHOUT_LEAK_CHECKER() (void)0
#else
#define RUX_SKIP_WITHOUT_LEAK_CHECKER()                                                       \
    GTEST_SKIP() << "only the leak checker of the sanitizer build sees what this test frees"
#endif
