// format.cpp - the format engine: %-specifiers applied to argument values,
// and printf-style formatting of native C arguments on top of it.
//
// The engine appends straight to the caller's value and remembers only the
// length it started from, so a failure anywhere cuts the value back to
// exactly its old text.  Every conversion is built in a stack buffer of its
// own (growing to the heap only for huge widths or precisions) and appended
// once; literal text between specifiers is appended in runs.

#include "base/baseInt.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMaxValueBytes = INT_MAX;

// ---------------------------------------------------------------- pieces

// The text of one conversion.  Nearly every piece is a few dozen bytes, so
// it starts on the stack.
class Piece {
  public:
    Piece() = default;
    ~Piece() {
        if (buf_ != inline_) {
            Rux_Free(buf_);
        }
    }
    Piece(const Piece &) = delete;
    Piece &operator=(const Piece &) = delete;

    // Room for extra more bytes and a terminating 0.  With attempt set a
    // failed allocation returns false instead of panicking.
    bool Reserve(int64_t extra, bool attempt) {
        int64_t need = len_ + extra + 1;
        if (need <= cap_) {
            return true;
        }
        if (need > int64_t{UINT_MAX}) {
            if (!attempt) {
                Rux_Panic("unable to alloc %lld bytes", static_cast<long long>(need));
            }
            return false;
        }
        auto size = static_cast<unsigned>(need);
        char *ptr = attempt ? Rux_AttemptAlloc(size) : Rux_Alloc(size);
        if (ptr == nullptr) {
            return false;
        }
        memcpy(ptr, buf_, static_cast<size_t>(len_));
        if (buf_ != inline_) {
            Rux_Free(buf_);
        }
        buf_ = ptr;
        cap_ = need;
        return true;
    }

    // Callers reserve first; these never grow the buffer.
    void Put(char c) { buf_[len_++] = c; }
    void Put(const char *bytes, int64_t n) {
        memcpy(buf_ + len_, bytes, static_cast<size_t>(n));
        len_ += n;
    }
    void Fill(char c, int64_t n) {
        memset(buf_ + len_, c, static_cast<size_t>(n));
        len_ += n;
    }

    char *Data() { return buf_; }
    char *End() { return buf_ + len_; }
    int64_t Room() const { return cap_ - len_; }
    void Grow(int64_t n) { len_ += n; }
    int64_t Length() const { return len_; }

  private:
    static constexpr int64_t kInline = 128;
    char inline_[kInline];
    char *buf_ = inline_;
    int64_t cap_ = kInline;
    int64_t len_ = 0;
};

// Holds one reference to a value, if any, for the rest of the scope.
class ObjRef {
  public:
    explicit ObjRef(Rux_Obj *objPtr) : obj_(objPtr) {
        if (obj_ != nullptr) {
            Rux_IncrRefCount(obj_);
        }
    }
    ~ObjRef() {
        if (obj_ != nullptr) {
            Rux_DecrRefCount(obj_);
        }
    }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;

  private:
    Rux_Obj *obj_;
};

// Clears a big integer at the end of the scope when it was initialised.
class BigGuard {
  public:
    explicit BigGuard(mp_int *big) : big_(big) {}
    ~BigGuard() {
        if (live_) {
            mp_clear(big_);
        }
    }
    BigGuard(const BigGuard &) = delete;
    BigGuard &operator=(const BigGuard &) = delete;
    void Live() { live_ = true; }

  private:
    mp_int *big_;
    bool live_ = false;
};

// ---------------------------------------------------------------- errors

struct FormatError {
    const char *message;
    const char *code;
};

constexpr FormatError kMixed = {"cannot mix \"%\" and \"%n$\" conversion specifiers",
                                "MIXEDSPECTYPES"};
constexpr FormatError kBadIndex[2] = {
    {"not enough arguments for all format specifiers", "FIELDVARMISMATCH"},
    {"\"%n$\" argument index out of range", "INDEXRANGE"},
};
constexpr FormatError kIncomplete = {"format string ended in middle of field specifier",
                                     "INCOMPLETE"};
constexpr FormatError kBadUnsigned = {"unsigned bignum format is invalid", "BADUNSIGNED"};
constexpr FormatError kOverflow = {"max size for a Rux value exceeded", "OVERFLOW"};

void SetFormatError(Rux_Interp *interp, const FormatError &error) {
    RuxRaise(interp, {error.message}, {"RUX", "FORMAT", error.code});
}

// ---------------------------------------------------------------- specifiers

enum class Size { kDefault, kShort, kBig };

struct Field {
    bool minus = false;
    bool sharp = false;
    bool zero = false;
    bool space = false;
    bool plus = false;
    int64_t width = 0;
    bool gotPrecision = false;
    int64_t precision = 0;
    Size size = Size::kDefault;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal run; values past INT_MAX stick at INT_MAX + 1 so that
// every range check downstream still fails them.
int64_t ReadDecimal(const char *&p) {
    int64_t n = 0;
    while (IsDigit(*p)) {
        if (n <= kMaxValueBytes) {
            n = n * 10 + (*p - '0');
        }
        p++;
    }
    return std::min(n, kMaxValueBytes + 1);
}

constexpr char kLowerDigits[] = "0123456789abcdef";

// The digits of v in base 2^shift, most significant first.
int WritePow2Digits(char *end, uint64_t v, int shift) {
    char *p = end;
    uint64_t mask = (uint64_t{1} << shift) - 1;
    do {
        *--p = kLowerDigits[v & mask];
        v >>= shift;
    } while (v != 0);
    return static_cast<int>(end - p);
}

// ---------------------------------------------------------------- the engine

class Formatter {
  public:
    Formatter(Rux_Interp *interp, Rux_Obj *appendObj, int64_t limit)
        : interp_(interp), appendObj_(appendObj), limit_(limit) {}

    int Run(const char *format, int objc, Rux_Obj *const objv[]);

  private:
    bool Fail(const FormatError &error) {
        SetFormatError(interp_, error);
        return false;
    }
    bool Append(const char *bytes, int64_t n) {
        if (n > limit_) {
            return Fail(kOverflow);
        }
        if (n > 0) {
            Rux_AppendToObj(appendObj_, bytes, static_cast<int>(n));
            limit_ -= n;
        }
        return true;
    }
    bool Pad(char c, int64_t n);
    bool Integer(char conv, Field &field, Rux_Obj *arg, Piece &out);
    bool Double(char conv, const Field &field, Rux_Obj *arg, Piece &out);

    Rux_Interp *interp_;
    Rux_Obj *appendObj_;
    int64_t limit_;
};

bool Formatter::Pad(char c, int64_t n) {
    static constexpr int kChunk = 256;
    static constexpr auto kPads = [] {
        struct {
            char zeros[kChunk];
            char blanks[kChunk];
        } pads{};
        for (int i = 0; i < kChunk; i++) {
            pads.zeros[i] = '0';
            pads.blanks[i] = ' ';
        }
        return pads;
    }();
    if (n > limit_) {
        return Fail(kOverflow);
    }
    const char *chunk = c == '0' ? kPads.zeros : kPads.blanks;
    limit_ -= n;
    while (n > 0) {
        int k = static_cast<int>(std::min<int64_t>(n, kChunk));
        Rux_AppendToObj(appendObj_, chunk, k);
        n -= k;
    }
    return true;
}

bool Formatter::Integer(char conv, Field &field, Rux_Obj *arg, Piece &out) {
    mp_int big;
    BigGuard bigGuard(&big);
    long value = 0;
    bool negative;

    if (field.size == Size::kBig) {
        if (Rux_GetBignumFromObj(interp_, arg, &big) != RUX_OK) {
            return false;
        }
        bigGuard.Live();
        negative = mp_isneg(&big);
    } else {
        // "int" values are read directly; anything beyond 64 bits wraps, so
        // %d of any integer prints something rather than failing.
        if (Rux_GetLongFromObj(nullptr, arg, &value) != RUX_OK) {
            Rux_WideInt wide;
            if (Rux_GetWideIntFromObj(nullptr, arg, &wide) == RUX_OK) {
                value = wide;
            } else {
                if (Rux_GetBignumFromObj(interp_, arg, &big) != RUX_OK) {
                    return false;
                }
                value = static_cast<long>(mp_get_i64(&big));
                mp_clear(&big);
            }
        }
        if (field.size == Size::kShort) {
            value = static_cast<short>(value);
        }
        negative = value < 0;
    }

    // Sign and prefix never exceed three bytes; the inline buffer has them.
    if ((negative || field.plus || field.space) && (conv == 'd' || field.size == Size::kBig)) {
        out.Put(negative ? '-' : field.plus ? '+' : ' ');
    }
    if (field.sharp) {
        switch (conv) {
        case 'o':
            out.Put('0');
            field.precision--;
            break;
        case 'x':
        case 'X':
            out.Put("0x", 2);
            break;
        case 'b':
            out.Put("0b", 2);
            break;
        default:
            break;
        }
    }

    const int shift = conv == 'o' ? 3 : (conv == 'x' || conv == 'X') ? 4 : conv == 'b' ? 1 : 0;
    const bool noDigitForZero = conv == 'o' && field.sharp;

    // Machine-word digits go to a local buffer; a big integer's digits are
    // counted first and written straight into the piece.
    char small[72];
    const char *digits = small;
    int64_t numDigits = 0;
    bool bigInPlace = false;
    char *decimalBig = nullptr;

    if (field.size != Size::kBig) {
        uint64_t mag;
        if (conv == 'd') {
            mag = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        } else if (field.size == Size::kShort) {
            mag = static_cast<uint16_t>(value);
        } else {
            mag = static_cast<uint64_t>(value);
        }
        if (mag == 0 && noDigitForZero) {
            numDigits = 0;
        } else if (shift == 0) {
            auto result = std::to_chars(small, small + sizeof(small), mag);
            numDigits = result.ptr - small;
        } else {
            numDigits = WritePow2Digits(small + sizeof(small), mag, shift);
            digits = small + sizeof(small) - numDigits;
        }
    } else if (mp_iszero(&big)) {
        if (!noDigitForZero) {
            small[0] = '0';
            numDigits = 1;
        }
    } else if (shift == 0) {
        big.sign = MP_ZPOS;
        size_t written;
        decimalBig = RuxBignumToDecimal(&big, &written);
        digits = decimalBig;
        numDigits = static_cast<int64_t>(written);
    } else {
        numDigits = (int64_t{mp_count_bits(&big)} + shift - 1) / shift;
        if (numDigits > kMaxValueBytes) {
            return Fail(kOverflow);
        }
        bigInPlace = true;
    }
    struct FreeLater {
        char *p;
        ~FreeLater() {
            if (p != nullptr) {
                Rux_Free(p);
            }
        }
    } freeDecimal{decimalBig};

    int64_t zeros = 0;
    if (field.gotPrecision) {
        zeros = std::max<int64_t>(0, field.precision - numDigits);
        field.zero = false;
    } else if (field.zero) {
        zeros = std::max<int64_t>(0, field.width - out.Length() - numDigits);
    }

    // The converted text has its own bound, and must also fit what is left
    // of the target's room; checking both now spares a doomed allocation.
    int64_t room = std::min(kMaxValueBytes - out.Length(), limit_ - out.Length());
    if (zeros + numDigits > room) {
        return Fail(kOverflow);
    }
    out.Reserve(zeros + numDigits, false);
    out.Fill('0', zeros);

    if (!bigInPlace) {
        out.Put(digits, numDigits);
        return true;
    }

    // Magnitude digits of base 2^shift, least significant first, through a
    // 64-bit accumulator that always has room for one more limb.
    static_assert(MP_DIGIT_BIT + 3 <= 64, "limb plus partial digit must fit 64 bits");
    char *end = out.End() + numDigits;
    char *p = end;
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    uint64_t acc = 0;
    int accBits = 0;
    for (int i = 0; i < big.used && p > out.End(); i++) {
        acc |= static_cast<uint64_t>(big.dp[i]) << accBits;
        accBits += MP_DIGIT_BIT;
        while (accBits >= shift && p > out.End()) {
            *--p = kLowerDigits[acc & mask];
            acc >>= shift;
            accBits -= shift;
        }
    }
    while (p > out.End()) {
        *--p = kLowerDigits[acc & mask];
        acc >>= shift;
    }
    out.Grow(numDigits);
    return true;
}

bool Formatter::Double(char conv, const Field &field, Rux_Obj *arg, Piece &out) {
    double d;
    if (Rux_GetDoubleFromObj(interp_, arg, &d) != RUX_OK) {
        return false;
    }

    // "%", five flags, two numbers of at most 20 digits, ".", the letter.
    char printfFormat[64];
    size_t n = 0;
    auto put = [&](char c) { printfFormat[n++] = c; };
    auto putNumber = [&](int64_t v) {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof(digits), v);
        for (const char *d = digits; d != result.ptr; d++) {
            put(*d);
        }
    };
    put('%');
    if (field.minus) {
        put('-');
    }
    if (field.sharp) {
        put('#');
    }
    if (field.zero) {
        put('0');
    }
    if (field.space) {
        put(' ');
    }
    if (field.plus) {
        put('+');
    }
    if (field.width != 0) {
        putNumber(field.width);
    }
    if (field.gotPrecision) {
        put('.');
        putNumber(field.precision);
    }
    put(conv);
    put('\0');

    int64_t size = std::max<int64_t>(320, field.width) + (field.gotPrecision ? field.precision : 0);
    if (size > kMaxValueBytes || !out.Reserve(size, true)) {
        return Fail(kOverflow);
    }
    int produced = snprintf(out.Data(), static_cast<size_t>(out.Room()), printfFormat, d);
    if (produced >= out.Room()) {
        // The size above covers every C99 e, f and g conversion; a formatter
        // that writes more still gets the room it asks for.
        if (!out.Reserve(produced, true)) {
            return Fail(kOverflow);
        }
        produced = snprintf(out.Data(), static_cast<size_t>(out.Room()), printfFormat, d);
    }
    if (produced < 0) {
        return Fail(kOverflow);
    }
    out.Grow(produced);
    return true;
}

int Formatter::Run(const char *format, int objc, Rux_Obj *const objv[]) {
    const char *span = format;
    const char *p = format;
    int64_t objIndex = 0;
    bool gotXpg = false;
    bool gotSequential = false;

    auto indexError = [&] { return Fail(kBadIndex[gotXpg ? 1 : 0]); };
    // A '*' width or precision is the next argument, read as an integer.
    auto starArgument = [&](int *valuePtr) {
        if (objIndex < 0 || objIndex >= int64_t{objc} - 1) {
            indexError();
            return false;
        }
        if (Rux_GetIntFromObj(interp_, objv[objIndex], valuePtr) != RUX_OK) {
            return false;
        }
        objIndex++;
        p++;
        return true;
    };

    for (;;) {
        // '%' is ASCII and never part of a longer UTF-8 sequence, so the
        // literal run can be found bytewise.
        const char *percent = strchr(p, '%');
        if (percent == nullptr) {
            break;
        }
        if (!Append(span, percent - span)) {
            return RUX_ERROR;
        }
        p = percent + 1;
        if (*p == '%') {
            span = p++;
            continue;
        }

        Field field;

        // Position: digits followed by '$'; otherwise the digits are a width.
        bool positional = false;
        if (IsDigit(*p)) {
            const char *q = p;
            int64_t position = ReadDecimal(q);
            if (*q == '$') {
                positional = true;
                objIndex = position - 1;
                p = q + 1;
            }
        }
        if (positional ? gotSequential : gotXpg) {
            Fail(kMixed);
            return RUX_ERROR;
        }
        (positional ? gotXpg : gotSequential) = true;

        for (;; p++) {
            if (*p == '-') {
                field.minus = true;
            } else if (*p == '#') {
                field.sharp = true;
            } else if (*p == '0') {
                field.zero = true;
            } else if (*p == ' ') {
                field.space = true;
            } else if (*p == '+') {
                field.plus = true;
            } else {
                break;
            }
        }

        if (IsDigit(*p)) {
            field.width = ReadDecimal(p);
        } else if (*p == '*') {
            int width;
            if (!starArgument(&width)) {
                return RUX_ERROR;
            }
            if (width < 0) {
                field.minus = true;
            }
            field.width = width < 0 ? -int64_t{width} : width;
        }
        if (field.width > limit_) {
            Fail(kOverflow);
            return RUX_ERROR;
        }

        if (*p == '.') {
            field.gotPrecision = true;
            p++;
            if (IsDigit(*p)) {
                field.precision = ReadDecimal(p);
            } else if (*p == '*') {
                int precision;
                if (!starArgument(&precision)) {
                    return RUX_ERROR;
                }
                field.precision = std::max(precision, 0);
            }
        }

        if (*p == 'h') {
            field.size = Size::kShort;
            p++;
        } else if (*p == 'l') {
            p++;
            if (*p == 'l') {
                field.size = Size::kBig;
                p++;
            }
        }

        Rux_UniChar ch;
        const char *convStart = p;
        p += RuxUtfToUniChar(p, &ch);
        char conv = static_cast<char>(ch);
        switch (ch) {
        case 0:
            Fail(kIncomplete);
            return RUX_ERROR;
        case 's':
        case 'c':
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b':
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            break;
        case 'i':
            conv = 'd';
            break;
        default: {
            return RuxRaise(
                interp_,
                {"bad field specifier \"", {convStart, static_cast<size_t>(p - convStart)}, "\""},
                {"RUX", "FORMAT", "BADTYPE"});
        }
        }
        if (conv == 'u' && field.size == Size::kBig) {
            Fail(kBadUnsigned);
            return RUX_ERROR;
        }
        // Checked once the specifier is known to be sound, so a broken
        // specifier is reported as such even when arguments ran out too.
        if (objIndex < 0 || objIndex >= objc) {
            indexError();
            return RUX_ERROR;
        }
        Rux_Obj *arg = objv[objIndex];

        Piece piece;
        int64_t numChars = -1;
        if (conv == 's') {
            // A byte array is appended as bytes; anything else as its text.
            if (!RuxIsPureByteArray(arg) && RuxCheckRead(interp_, arg, RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            Rux_Obj *segment = arg;
            Rux_Obj *range = nullptr;
            if (field.gotPrecision) {
                numChars = Rux_GetCharLength(arg);
                if (field.precision < numChars) {
                    if (RuxCheckRead(interp_, arg, RuxRead::Index) != RUX_OK) {
                        return RUX_ERROR;
                    }
                    range = Rux_GetRange(arg, 0, static_cast<int>(field.precision) - 1);
                    segment = range;
                    numChars = field.precision;
                }
            }
            ObjRef hold(range);
            if (field.width > 0 && numChars < 0) {
                numChars = Rux_GetCharLength(segment);
            }
            const int64_t padding = field.width > 0 ? std::max<int64_t>(0, field.width - numChars) : 0;
            const char pad = field.zero ? '0' : ' ';
            if (!field.minus && padding > 0 && !Pad(pad, padding)) {
                return RUX_ERROR;
            }
            int length;
            if (RuxIsPureByteArray(segment)) {
                Rux_GetByteArrayFromObj(segment, &length);
            } else {
                Rux_GetStringFromObj(segment, &length);
            }
            if (length > limit_) {
                Fail(kOverflow);
                return RUX_ERROR;
            }
            Rux_AppendObjToObj(appendObj_, segment);
            limit_ -= length;
            if (field.minus && padding > 0 && !Pad(pad, padding)) {
                return RUX_ERROR;
            }
        } else {
            switch (conv) {
            case 'c': {
                int code;
                if (Rux_GetIntFromObj(interp_, arg, &code) != RUX_OK) {
                    return RUX_ERROR;
                }
                char buf[RUX_UTF_MAX];
                piece.Put(buf, Rux_UniCharToUtf(code, buf));
                numChars = 1;
                break;
            }
            case 'd':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'b':
                if (!Integer(conv, field, arg, piece)) {
                    return RUX_ERROR;
                }
                break;
            default:
                if (!Double(conv, field, arg, piece)) {
                    return RUX_ERROR;
                }
                break;
            }
            if (conv == 'E' || conv == 'G' || conv == 'X') {
                // Only ASCII comes out of these conversions: the 0x prefix,
                // hex digits, the exponent letter, inf and nan.
                for (char *c = piece.Data(); c != piece.End(); c++) {
                    if (*c >= 'a' && *c <= 'z') {
                        *c = static_cast<char>(*c - 'a' + 'A');
                    }
                }
            }
            if (numChars < 0) {
                numChars = piece.Length();
            }
            const char pad = field.zero ? '0' : ' ';
            if (!field.minus && field.width > numChars && !Pad(pad, field.width - numChars)) {
                return RUX_ERROR;
            }
            if (!Append(piece.Data(), piece.Length())) {
                return RUX_ERROR;
            }
            if (field.minus && field.width > numChars && !Pad(pad, field.width - numChars)) {
                return RUX_ERROR;
            }
        }

        span = p;
        if (!gotXpg) {
            objIndex++;
        }
    }
    if (!Append(span, static_cast<int64_t>(strlen(span)))) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

// ---------------------------------------------------------------- native arguments

// The arguments gathered from a va_list; a few fit without allocation.
class ArgList {
  public:
    ArgList() = default;
    ~ArgList() {
        for (int i = 0; i < count_; i++) {
            Rux_DecrRefCount(objs_[i]);
        }
        if (objs_ != inline_) {
            Rux_Free(reinterpret_cast<char *>(objs_));
        }
    }
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;

    void Add(Rux_Obj *objPtr) {
        if (count_ == cap_) {
            int cap = cap_ * 2;
            auto *objs = reinterpret_cast<Rux_Obj **>(
                Rux_Alloc(static_cast<unsigned>(cap) * sizeof(Rux_Obj *)));
            memcpy(objs, objs_, static_cast<size_t>(count_) * sizeof(Rux_Obj *));
            if (objs_ != inline_) {
                Rux_Free(reinterpret_cast<char *>(objs_));
            }
            objs_ = objs;
            cap_ = cap;
        }
        Rux_IncrRefCount(objPtr);
        objs_[count_++] = objPtr;
    }
    int Count() const { return count_; }
    Rux_Obj *const *Objs() const { return objs_; }

  private:
    static constexpr int kInline = 16;
    Rux_Obj *inline_[kInline];
    Rux_Obj **objs_ = inline_;
    int count_ = 0;
    int cap_ = kInline;
};

// A string argument cut to at most maxBytes bytes: a character the cut
// leaves incomplete is dropped rather than kept as a broken sequence.
Rux_Obj *NewLimitedString(const char *bytes, bool limited, int64_t maxBytes) {
    if (bytes == nullptr) {
        return Rux_NewObj();
    }
    if (!limited) {
        return Rux_NewStringObj(bytes, -1);
    }
    size_t n = strnlen(bytes, static_cast<size_t>(std::max<int64_t>(maxBytes, 0)));
    if (n > 0) {
        // Walk back over at most three continuation bytes to the start of
        // the last character.
        size_t start = n - 1;
        for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80;
             k++) {
            start--;
        }
        if (!Rux_UtfCharComplete(bytes + start, static_cast<int>(n - start))) {
            n = start;
        }
    }
    return Rux_NewStringObj(bytes, static_cast<int>(n));
}

} // namespace

extern "C" {

int Rux_AppendFormatToObj(Rux_Interp *interp, Rux_Obj *appendObj, const char *format, int objc,
                          Rux_Obj *const objv[]) {
    RUX_CHECK_UNSHARED(appendObj, "Rux_AppendFormatToObj");
    int originalLength;
    Rux_GetStringFromObj(appendObj, &originalLength);

    Formatter formatter(interp, appendObj, kMaxValueBytes - originalLength);
    if (formatter.Run(format, objc, objv) == RUX_OK) {
        return RUX_OK;
    }
    // Appending to a 16-bit form may have dropped the string form; the cut
    // is in bytes of the string form, so bring it back first.
    Rux_GetString(appendObj);
    Rux_SetObjLength(appendObj, originalLength);
    return RUX_ERROR;
}

Rux_Obj *Rux_Format(Rux_Interp *interp, const char *format, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    if (Rux_AppendFormatToObj(interp, objPtr, format, objc, objv) != RUX_OK) {
        Rux_DecrRefCount(objPtr);
        return nullptr;
    }
    // Handed back unowned, as every new value is.
    objPtr->refCount--;
    return objPtr;
}

void AppendPrintfToObjVA(Rux_Obj *objPtr, const char *format, va_list argList) {
    ArgList args;
    const char *p = format;

    while (*p != '\0') {
        if (*p++ != '%') {
            continue;
        }
        if (*p == '%') {
            p++;
            continue;
        }
        bool gotPrecision = false;
        bool isLong = false;
        bool isShort = false;
        int64_t lastNum = 0;
        bool done = false;
        while (!done) {
            switch (*p) {
            case '\0':
                done = true;
                break;
            case '*':
                lastNum = va_arg(argList, int);
                args.Add(Rux_NewIntObj(static_cast<int>(lastNum)));
                p++;
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                lastNum = ReadDecimal(p);
                break;
            case '.':
                gotPrecision = true;
                p++;
                break;
            case 'l':
                isLong = true;
                p++;
                break;
            case 'h':
                isShort = true;
                p++;
                break;
            case 's':
                args.Add(NewLimitedString(va_arg(argList, const char *), gotPrecision, lastNum));
                p++;
                done = true;
                break;
            case 'c':
            case 'i':
            case 'd':
                if (isLong) {
                    args.Add(Rux_NewLongObj(va_arg(argList, long)));
                } else {
                    args.Add(Rux_NewIntObj(va_arg(argList, int)));
                }
                p++;
                done = true;
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'b':
                // An unsigned int keeps its value: read as int, 4294967295
                // would print as a 64-bit two's complement.
                if (isLong) {
                    args.Add(Rux_NewLongObj(va_arg(argList, long)));
                } else if (isShort) {
                    args.Add(Rux_NewIntObj(va_arg(argList, int)));
                } else {
                    args.Add(Rux_NewLongObj(static_cast<long>(va_arg(argList, unsigned int))));
                }
                p++;
                done = true;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                args.Add(Rux_NewDoubleObj(va_arg(argList, double)));
                p++;
                done = true;
                break;
            default:
                p++;
                break;
            }
        }
    }

    if (Rux_AppendFormatToObj(nullptr, objPtr, format, args.Count(), args.Objs()) != RUX_OK) {
        // The arguments as list text, the string form a list of them has.
        Rux_DString list;
        Rux_DStringInit(&list);
        for (int i = 0; i < args.Count(); i++) {
            Rux_DStringAppendElement(&list, Rux_GetString(args.Objs()[i]));
        }
        Rux_AppendStringsToObj(objPtr, "Unable to format \"", format,
                               "\" with supplied arguments: ", Rux_DStringValue(&list),
                               static_cast<char *>(nullptr));
        Rux_DStringFree(&list);
    }
}

void Rux_AppendPrintfToObj(Rux_Obj *objPtr, const char *format, ...) {
    va_list argList;
    va_start(argList, format);
    AppendPrintfToObjVA(objPtr, format, argList);
    va_end(argList);
}

Rux_Obj *Rux_ObjPrintf(const char *format, ...) {
    Rux_Obj *objPtr = Rux_NewObj();
    va_list argList;
    va_start(argList, format);
    AppendPrintfToObjVA(objPtr, format, argList);
    va_end(argList);
    return objPtr;
}

} // extern "C"
