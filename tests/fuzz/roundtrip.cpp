// roundtrip.cpp - a text that reads as a list, a dictionary, an integer, a
// double or an index reads back equal from the string form its internal form
// generates.
//
// Each reading starts from a fresh value of the input text.  After a reading
// succeeds, the value's string is dropped and generated again from the
// internal form; a fresh value of that text must read as the same thing, and
// generating its string again must give the same text (the generated form is
// canonical).
#include "fuzz.h"

#include "ruxInt.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using fuzz::Text;

Rux_Interp *interp;
std::string input;

// Drops the string of a value and generates it again from the internal form.
std::string Regenerate(Rux_Obj *objPtr) {
    if (objPtr->typePtr != nullptr && objPtr->typePtr->updateStringProc != nullptr) {
        Rux_InvalidateStringRep(objPtr);
    }
    return Text(objPtr);
}

// One kind of reading: Read converts a value, Show prints what it read for a
// report, Same compares two readings.
template <typename Kind>
void CheckRoundTrip() {
    using Value = typename Kind::Value;
    Rux_Obj *firstPtr = fuzz::NewText(input);
    Value first;
    if (Kind::Read(firstPtr, &first)) {
        const std::string generated = Regenerate(firstPtr);
        Rux_Obj *againPtr = fuzz::NewText(generated);
        Value second;
        if (!Kind::Read(againPtr, &second)) {
            fuzz::Fail(Kind::kUnread, input, generated + " -> " + Text(Rux_GetObjResult(interp)),
                       Kind::Show(first));
        }
        if (!Kind::Same(first, second)) {
            fuzz::Fail(Kind::kOther, input, generated + " -> " + Kind::Show(second),
                       Kind::Show(first));
        }
        const std::string twice = Regenerate(againPtr);
        if (Kind::kCanonical && twice != generated) {
            fuzz::Fail(Kind::kNotCanonical, input, twice, generated);
        }
        Rux_DecrRefCount(againPtr);
    }
    Rux_ResetResult(interp);
    Rux_DecrRefCount(firstPtr);
}

template <typename T>
bool Equal(const T &a, const T &b) {
    return a == b;
}

#define RUX_ROUNDTRIP_MESSAGES(what)                                                              \
    static constexpr bool kCanonical = true;                                                      \
    static constexpr const char *kUnread = "a generated " what " does not read back";            \
    static constexpr const char *kOther = "a generated " what " reads back another value";       \
    static constexpr const char *kNotCanonical = "a generated " what " is not canonical";

struct List {
    using Value = std::vector<std::string>;
    RUX_ROUNDTRIP_MESSAGES("list")
    static bool Read(Rux_Obj *listPtr, Value *elements) {
        int objc;
        Rux_Obj **objv;
        if (Rux_ListObjGetElements(interp, listPtr, &objc, &objv) != RUX_OK) {
            return false;
        }
        for (int i = 0; i < objc; i++) {
            elements->push_back(Text(objv[i]));
        }
        return true;
    }
    static std::string Show(const Value &elements) {
        std::string out;
        for (const std::string &e : elements) {
            out += "<" + e + ">";
        }
        return out;
    }
    static constexpr auto Same = Equal<Value>;
};

struct Dict {
    using Value = std::vector<std::pair<std::string, std::string>>;
    RUX_ROUNDTRIP_MESSAGES("dictionary")
    static bool Read(Rux_Obj *dictPtr, Value *pairs) {
        Rux_DictSearch search;
        Rux_Obj *keyPtr;
        Rux_Obj *valuePtr;
        int done;
        if (Rux_DictObjFirst(interp, dictPtr, &search, &keyPtr, &valuePtr, &done) != RUX_OK) {
            return false;
        }
        for (; !done; Rux_DictObjNext(&search, &keyPtr, &valuePtr, &done)) {
            pairs->emplace_back(Text(keyPtr), Text(valuePtr));
        }
        Rux_DictObjDone(&search);
        int size;
        if (Rux_DictObjSize(interp, dictPtr, &size) != RUX_OK ||
            size != static_cast<int>(pairs->size())) {
            fuzz::Fail("a dictionary's size is not its number of pairs", input,
                       std::to_string(size), std::to_string(pairs->size()));
        }
        return true;
    }
    static std::string Show(const Value &pairs) {
        std::string out;
        for (const auto &[key, value] : pairs) {
            out += "<" + key + "=" + value + ">";
        }
        return out;
    }
    static constexpr auto Same = Equal<Value>;
};

struct Wide {
    using Value = Rux_WideInt;
    RUX_ROUNDTRIP_MESSAGES("integer")
    static bool Read(Rux_Obj *intPtr, Value *value) {
        return Rux_GetWideIntFromObj(interp, intPtr, value) == RUX_OK;
    }
    static std::string Show(const Value &value) { return std::to_string(value); }
    static constexpr auto Same = Equal<Value>;
};

// A libtommath record that clears itself.
struct Bignum {
    mp_int big;
    bool held = false;
    Bignum() = default;
    Bignum(const Bignum &) = delete;
    Bignum &operator=(const Bignum &) = delete;
    ~Bignum() {
        if (held) {
            mp_clear(&big);
        }
    }
};

struct Big {
    using Value = Bignum;
    RUX_ROUNDTRIP_MESSAGES("big integer")
    static bool Read(Rux_Obj *intPtr, Value *value) {
        value->held = Rux_GetBignumFromObj(interp, intPtr, &value->big) == RUX_OK;
        return value->held;
    }
    static std::string Show(const Value &value) {
        char buffer[4096];
        if (mp_to_radix(&value.big, buffer, sizeof(buffer), nullptr, 10) != MP_OKAY) {
            return "(too long to show)";
        }
        return buffer;
    }
    static bool Same(const Value &a, const Value &b) { return mp_cmp(&a.big, &b.big) == MP_EQ; }
};

struct Double {
    using Value = double;
    RUX_ROUNDTRIP_MESSAGES("double")
    static bool Read(Rux_Obj *doublePtr, Value *value) {
        return Rux_GetDoubleFromObj(interp, doublePtr, value) == RUX_OK;
    }
    static std::string Show(const Value &value) {
        char buffer[64];
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        std::snprintf(buffer, sizeof(buffer), "%.17g (%016llx)", value,
                      static_cast<unsigned long long>(bits));
        return buffer;
    }
    // Bit for bit, so that -0.0 stays negative; any NaN matches any other.
    static bool Same(const Value &a, const Value &b) {
        if (std::isnan(a) || std::isnan(b)) {
            return std::isnan(a) && std::isnan(b);
        }
        return std::memcmp(&a, &b, sizeof(a)) == 0;
    }
};

// End values around the edges of the index arithmetic.
constexpr int kEnds[] = {-1, 0, 7, INT_MAX, INT_MIN};

struct Index {
    using Value = std::vector<int>;
    static constexpr const char *kUnread = "a generated index does not read back";
    static constexpr const char *kOther = "a generated index reads back other positions";
    static constexpr const char *kNotCanonical = "";
    // An offset past the int range wraps as the index arithmetic does, so
    // end+2147483648 generates end-2147483648, one position under a second
    // text; the positions are what must agree.
    static constexpr bool kCanonical = false;
    static bool Read(Rux_Obj *indexPtr, Value *positions) {
        for (int end : kEnds) {
            int position;
            if (RuxGetIntForIndex(interp, indexPtr, end, &position) != RUX_OK) {
                return false;
            }
            positions->push_back(position);
        }
        return true;
    }
    static std::string Show(const Value &positions) {
        std::string out;
        for (int p : positions) {
            out += " " + std::to_string(p);
        }
        return out;
    }
    static constexpr auto Same = Equal<Value>;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    interp = fuzz::SharedInterp();
    input.assign(reinterpret_cast<const char *>(data), size);
    CheckRoundTrip<List>();
    CheckRoundTrip<Dict>();
    CheckRoundTrip<Wide>();
    CheckRoundTrip<Big>();
    CheckRoundTrip<Double>();
    CheckRoundTrip<Index>();
    return 0;
}
