// strtod.cpp - exact conversions between decimal text, doubles and big integers.
//
// Every conversion first tries cheap floating-point arithmetic whose error is
// known and falls back to exact integer arithmetic when that error could
// change the answer: reading compares the candidate double against the exact
// decimal value until it is the nearest one (ties to even), and writing runs
// the classic digit-by-digit generation over b / S with the half-gaps to the
// neighbouring doubles. Exact work is done in 64- or 128-bit words while the
// numbers fit and in libtommath big integers beyond, so only extreme
// exponents and long significands pay for allocation.

#include "base/baseInt.h"

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// ---------------------------------------------------------------- failures

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fatal(const char *format,
                                                              ...) {
    va_list ap;
    va_start(ap, format);
    Rux_PanicVA(format, ap);
    va_end(ap);
    // A panic hook may return, but no caller here can go on with a broken
    // number, so the process ends either way.
    abort();
}

void Check(mp_err err) {
    if (err == MP_OKAY) {
        return;
    }
    if (err == MP_MEM) {
        Fatal("unable to alloc memory for big integer arithmetic");
    }
    Fatal("big integer arithmetic failed: %s", mp_error_to_string(err));
}

// A libtommath integer that is cleared when it goes out of scope.
class BigInt {
  public:
    BigInt() { Check(mp_init(&v_)); }
    explicit BigInt(uint64_t x) { Check(mp_init_u64(&v_, x)); }
    BigInt(const BigInt &) = delete;
    BigInt &operator=(const BigInt &) = delete;
    ~BigInt() { mp_clear(&v_); }

    mp_int *get() { return &v_; }
    const mp_int *get() const { return &v_; }
    operator mp_int *() { return &v_; }
    operator const mp_int *() const { return &v_; }
    mp_int *operator->() { return &v_; }
    const mp_int *operator->() const { return &v_; }

  private:
    mp_int v_;
};

// ---------------------------------------------------------------- tables

constexpr std::array<double, 23> tens = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::array<Rux_WideUInt, 20> kWordTens = [] {
    std::array<Rux_WideUInt, 20> a{};
    Rux_WideUInt p = 1;
    for (auto &x : a) {
        x = p;
        p *= 10;
    }
    return a;
}();
constexpr std::array<double, 5> bigtens = {1e16, 1e32, 1e64, 1e128, 1e256};
constexpr std::array<double, 9> pow_10_2_n = {1e1,  1e2,  1e4,   1e8,  1e16,
                                              1e32, 1e64, 1e128, 1e256};

// 5^0 .. 5^12: each fits one digit even of a 28-bit build, which keeps the
// chunking of MulPow5 independent of the digit size.
constexpr std::array<mp_digit, 13> dpow5 = [] {
    std::array<mp_digit, 13> a{};
    mp_digit p = 1;
    for (auto &x : a) {
        x = p;
        p *= 5;
    }
    return a;
}();

constexpr std::array<Rux_WideUInt, 27> wuipow5 = [] {
    std::array<Rux_WideUInt, 27> a{};
    Rux_WideUInt p = 1;
    for (auto &x : a) {
        x = p;
        p *= 5;
    }
    return a;
}();

using u128 = unsigned __int128;

// 5^0 .. 5^55, every power of five below 2^128.
constexpr std::array<u128, 56> kPow5Wide = [] {
    std::array<u128, 56> a{};
    u128 p = 1;
    for (auto &x : a) {
        x = p;
        p *= 5;
    }
    return a;
}();

constexpr int BitWidth(u128 x) {
    uint64_t hi = static_cast<uint64_t>(x >> 64);
    return hi != 0 ? 64 + static_cast<int>(std::bit_width(hi))
                   : static_cast<int>(std::bit_width(static_cast<uint64_t>(x)));
}

constexpr double tiny = std::numeric_limits<double>::denorm_min();
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kFracMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kHidden = uint64_t{1} << 52;

// No double has more significant decimal digits than this (the longest exact
// expansion, of a subnormal, has 767), so digit limits beyond it change
// nothing and are cut here before they size a buffer.
constexpr int kMaxUsefulDigits = 800;

// Built once by RuxInitDoubleConversion, read-only afterwards.
int maxpow10_wide;
Rux_WideUInt *pow10_wide;
int log2FLT_RADIX;
int mantBits;
int mmaxpow;
double pow10vals[23];
mp_int pow5[9];
mp_int pow5_13[5];
int maxDigits;
int minDigits;
int log10_DIGIT_MAX;

std::atomic<bool> tablesReady{false};
Rux_Mutex tablesMutex;

void BuildTables() {
    maxpow10_wide = static_cast<int>(std::floor(64.0 * std::log(2.0) / std::log(10.0)));
    pow10_wide = reinterpret_cast<Rux_WideUInt *>(
        Rux_Alloc(static_cast<unsigned>((maxpow10_wide + 1) * sizeof(Rux_WideUInt))));
    Rux_WideUInt u = 1;
    for (int i = 0; i <= maxpow10_wide; ++i) {
        pow10_wide[i] = u;
        u *= 10;
    }

    int x;
    (void)std::frexp(static_cast<double>(FLT_RADIX), &x);
    log2FLT_RADIX = x - 1;
    if (FLT_RADIX != 2) {
        Fatal("This code doesn't work on a decimal machine!");
    }
    mantBits = DBL_MANT_DIG * log2FLT_RADIX;
    mmaxpow = static_cast<int>(mantBits * std::log(2.0) / std::log(5.0));
    if (mmaxpow > 22) {
        mmaxpow = 22;
    }
    double d = 1.0;
    for (int i = 0; i <= mmaxpow; ++i) {
        pow10vals[i] = d;
        d *= 10.0;
    }

    Check(mp_init_u64(&pow5[0], 5));
    for (int i = 1; i < 9; ++i) {
        Check(mp_init(&pow5[i]));
        Check(mp_sqr(&pow5[i - 1], &pow5[i]));
    }
    Check(mp_init_u64(&pow5_13[0], 1220703125)); // 5^13
    for (int i = 1; i < 5; ++i) {
        Check(mp_init(&pow5_13[i]));
        Check(mp_sqr(&pow5_13[i - 1], &pow5_13[i]));
    }

    maxDigits = static_cast<int>((1024.0 * std::log(2.0) + 0.5 * std::log(10.0)) /
                                 std::log(10.0));
    minDigits = static_cast<int>(std::floor(-1074.0 * std::log(2.0) / std::log(10.0)));

    log10_DIGIT_MAX = 0;
    for (mp_digit p = 10; p <= MP_MASK; p *= 10) {
        ++log10_DIGIT_MAX;
        if (p > MP_MASK / 10) {
            break;
        }
    }
}

inline void EnsureTables() {
    if (!tablesReady.load(std::memory_order_acquire)) {
        RuxInitDoubleConversion();
    }
}

// a *= 5^n, in place.
void MulPow5(mp_int *a, unsigned n) {
    unsigned r = n % 13;
    unsigned q = n / 13;
    if (r != 0) {
        Check(mp_mul_d(a, dpow5[r], a));
    }
    for (; q >= 16; q -= 16) {
        Check(mp_mul(a, &pow5_13[4], a));
    }
    for (int i = 0; q != 0; ++i, q >>= 1) {
        if (q & 1) {
            Check(mp_mul(a, &pow5_13[i], a));
        }
    }
}

// a *= x for any 64-bit x, whatever the digit size.
void MulU64(mp_int *a, uint64_t x) {
    if (x <= MP_MASK) {
        Check(mp_mul_d(a, static_cast<mp_digit>(x), a));
    } else {
        BigInt t(x);
        Check(mp_mul(a, t, a));
    }
}

// The low 64 bits of |a| (all of it when it fits).
inline uint64_t Low64(const mp_int *a) { return mp_get_mag_u64(a); }

// |a| as a double when it has at most 64 significant bits; exact when it
// has at most 53.
double SmallBignumToDouble(const mp_int *a) {
    double r = 0.0;
    for (int i = a->used - 1; i >= 0; --i) {
        r = std::ldexp(r, MP_DIGIT_BIT) + static_cast<double>(a->dp[i]);
    }
    return r;
}

// ------------------------------------------------- decimal to double

// The significand's leading bits as a fraction in [0.5, 1) and a binary
// exponent: big is about fraction * 2^*machexp, within 2^-52 relative.
double BignumToBiasedFrExp(const mp_int *big, int *machexp) {
    int bits = mp_count_bits(big);
    int shift = bits - 64;
    uint64_t top;
    if (shift > 0) {
        BigInt t;
        Check(mp_div_2d(big, shift, t, nullptr));
        top = Low64(t);
    } else {
        top = Low64(big);
        shift = 0;
    }
    int e;
    double fraction = std::frexp(static_cast<double>(top), &e);
    *machexp = e + shift;
    return fraction;
}

// fraction * 10^exponent, renormalised after every factor so that no
// intermediate leaves the double range; the product is about
// result * 2^*machexp.
double Pow10TimesFrExp(Rux_WideInt exponent, double fraction, int *machexp) {
    int expt = *machexp;
    bool divide = exponent < 0;
    Rux_WideUInt n = divide ? 0 - static_cast<Rux_WideUInt>(exponent)
                            : static_cast<Rux_WideUInt>(exponent);
    auto apply = [&](double factor) {
        int e;
        fraction = divide ? fraction / factor : fraction * factor;
        fraction = std::frexp(fraction, &e);
        expt += e;
    };
    if ((n & 0xF) != 0) {
        apply(pow10vals[n & 0xF]);
    }
    for (int i = 4; i <= 8; ++i) {
        if ((n >> i) & 1) {
            apply(pow_10_2_n[i]);
        }
    }
    for (Rux_WideUInt rest = n >> 9; rest != 0; --rest) {
        apply(pow_10_2_n[8]);
        apply(pow_10_2_n[8]);
    }
    *machexp = expt;
    return fraction;
}

// ldexp that never overflows past the largest double nor underflows below
// the smallest subnormal: the refinement that follows needs a finite,
// non-zero candidate to measure against.
double SafeLdExp(double fraction, int expt) {
    double r = std::ldexp(fraction, expt);
    if (std::isinf(r)) {
        return DBL_MAX;
    }
    if (r < tiny) {
        return tiny;
    }
    return r;
}

// v = F * 2^E exactly, F the full integer significand.
inline void SplitDouble(double v, uint64_t *F, int *E) {
    uint64_t bits = std::bit_cast<uint64_t>(v) & ~kSignBit;
    int biased = static_cast<int>(bits >> 52);
    uint64_t frac = bits & kFracMask;
    if (biased == 0) {
        *F = frac;
        *E = -1074;
    } else {
        *F = frac | kHidden;
        *E = biased - 1075;
    }
}

// Moves the positive candidate approx to the double nearest to
// significand * 10^exponent, ties to even, by exact comparison with the
// half-way points to its neighbours.
double RefineApproximation(double approx, const mp_int *significand,
                           Rux_WideInt exponent) {
    // The exact value is sig * 5^e * 2^e; the powers of five are applied
    // once, the powers of two per candidate.
    BigInt dBase;
    BigInt unitBase(1);
    Check(mp_abs(significand, dBase));
    if (exponent > 0) {
        MulPow5(dBase, static_cast<unsigned>(exponent));
    } else if (exponent < 0) {
        MulPow5(unitBase, static_cast<unsigned>(-exponent));
    }
    BigInt D, U, W, diff, t;
    double v = approx;
    for (;;) {
        if (v == 0.0 || std::isinf(v)) {
            return v;
        }
        uint64_t F;
        int E;
        SplitDouble(v, &F, &E);
        // Everything in units of a quarter of v's ulp, 2^(E-2).
        Rux_WideInt p2 = exponent + 2 - E;
        if (p2 >= 0) {
            Check(mp_mul_2d(dBase, static_cast<int>(p2), D));
            Check(mp_copy(unitBase, U));
        } else {
            Check(mp_copy(dBase, D));
            Check(mp_mul_2d(unitBase, static_cast<int>(-p2), U));
        }
        Check(mp_copy(U, W));
        MulU64(W, F);
        Check(mp_mul_2d(W, 2, W));
        Check(mp_sub(D, W, diff));
        if (mp_iszero(diff)) {
            return v;
        }
        bool up = diff->sign == MP_ZPOS;
        // Half the gap to the neighbour on that side: two quarter-ulps,
        // one below a power of two whose lower neighbour is twice as close.
        bool narrowBelow = !up && F == kHidden && E > -1074;
        Check(mp_mul_2d(U, narrowBelow ? 0 : 1, t));
        mp_ord c = mp_cmp_mag(diff, t);
        if (c == MP_LT) {
            return v;
        }
        if (c == MP_EQ) {
            if ((F & 1) == 0) {
                return v;
            }
            return std::nextafter(v, up ? HUGE_VAL : 0.0);
        }
        // Far off: jump by whole gaps on that side first, so that even a
        // poor candidate settles in a few rounds.
        Check(mp_mul_2d(t, 1, t));
        BigInt q;
        Check(mp_div(diff, t, q, nullptr));
        Check(mp_abs(q, q));
        double steps = mp_count_bits(q) > 53 ? 0x1p53 : SmallBignumToDouble(q);
        if (steps <= 1.0) {
            v = std::nextafter(v, up ? HUGE_VAL : 0.0);
        } else {
            double delta = std::ldexp(steps, narrowBelow ? E - 1 : E);
            v = up ? v + delta : v - delta;
        }
    }
}

// The same comparison in 128-bit words, for a word significand and an
// exponent small enough that every quantity fits; moves at most a few ulps
// and reports false when the words do not suffice or the candidate is further
// off, leaving the decision to the big-integer version.
bool RefineInWords(double approx, uint64_t significand, Rux_WideInt exponent,
                   double *result) {
    if (exponent > 55 || exponent < -55) {
        return false;
    }
    u128 five = kPow5Wide[static_cast<size_t>(exponent < 0 ? -exponent : exponent)];
    int fiveBits = BitWidth(five);
    int sigBits = static_cast<int>(std::bit_width(significand));
    double v = approx;
    for (int round = 0; round < 4; ++round) {
        if (v == 0.0 || std::isinf(v)) {
            *result = v;
            return true;
        }
        uint64_t F;
        int E;
        SplitDouble(v, &F, &E);
        Rux_WideInt p2 = exponent + 2 - E;
        int dShift = p2 > 0 ? static_cast<int>(p2) : 0;
        int uShift = p2 < 0 ? static_cast<int>(-p2) : 0;
        int dBits = sigBits + (exponent > 0 ? fiveBits : 0) + dShift;
        int uBits = (exponent < 0 ? fiveBits : 1) + uShift;
        if (dBits > 126 || uBits + 55 > 126) {
            return false;
        }
        u128 D = static_cast<u128>(significand) * (exponent > 0 ? five : 1) << dShift;
        u128 U = (exponent < 0 ? five : 1) << uShift;
        u128 W = U * (static_cast<u128>(F) << 2);
        if (D == W) {
            *result = v;
            return true;
        }
        bool up = D > W;
        u128 mag = up ? D - W : W - D;
        bool narrowBelow = !up && F == kHidden && E > -1074;
        u128 half = narrowBelow ? U : 2 * U;
        if (mag < half) {
            *result = v;
            return true;
        }
        if (mag == half) {
            *result = (F & 1) == 0 ? v : std::nextafter(v, up ? HUGE_VAL : 0.0);
            return true;
        }
        if (mag > 3 * half) {
            return false;
        }
        v = std::nextafter(v, up ? HUGE_VAL : 0.0);
    }
    return false;
}

// Decides overflow and underflow of significand * 10^exponent, for a
// significand of the given bit length that is about fraction * 2^machexp.
// Sets *decided and returns the answer (infinity or 0) when the range
// settles it, else returns a finite, non-zero first approximation.
double Approximate(int bits, double fraction, int machexp, Rux_WideInt exponent,
                   bool *decided) {
    EnsureTables();
    *decided = true;
    // The range test works from the significand's bit length, so it never
    // depends on a digit count handed in by the caller.
    constexpr Rux_WideInt kFar = Rux_WideInt{1} << 40;
    if (exponent > kFar) {
        return HUGE_VAL;
    }
    if (exponent < -kFar) {
        return 0.0;
    }
    Rux_WideInt fewestDigits =
        static_cast<Rux_WideInt>(std::floor((bits - 1) * 0.30102999566398120));
    Rux_WideInt mostDigits =
        static_cast<Rux_WideInt>(std::floor(bits * 0.30102999566398120)) + 2;
    if (fewestDigits + exponent - 1 > maxDigits) {
        return HUGE_VAL;
    }
    if (mostDigits + exponent - 1 < minDigits) {
        return 0.0;
    }
    fraction = Pow10TimesFrExp(exponent, fraction, &machexp);
    // The estimate is good to far better than a factor of two, so these
    // binary exponents decide overflow and underflow outright.
    if (machexp > 1025) {
        return HUGE_VAL;
    }
    if (machexp < -1075) {
        return 0.0;
    }
    *decided = false;
    return SafeLdExp(fraction, machexp);
}

// The correctly rounded magnitude of significand * 10^exponent, for a
// non-zero significand.
double WideDecimalToDouble(uint64_t significand, Rux_WideInt exponent) {
    int machexp;
    double fraction = std::frexp(static_cast<double>(significand), &machexp);
    bool decided;
    double v = Approximate(static_cast<int>(std::bit_width(significand)), fraction,
                           machexp, exponent, &decided);
    double r;
    if (decided || RefineInWords(v, significand, exponent, &r)) {
        return decided ? v : r;
    }
    BigInt big(significand);
    return RefineApproximation(v, big, exponent);
}

double BigDecimalToDouble(const mp_int *significand, Rux_WideInt exponent) {
    int machexp;
    double fraction = BignumToBiasedFrExp(significand, &machexp);
    bool decided;
    double v = Approximate(mp_count_bits(significand), fraction, machexp, exponent,
                           &decided);
    return decided ? v : RefineApproximation(v, significand, exponent);
}

// ------------------------------------------------- double to digits

char *CopyDigits(const char *text, int decpt, int *decptPtr, char **endPtr) {
    size_t n = strlen(text);
    char *r = Rux_Alloc(static_cast<unsigned>(n + 1));
    memcpy(r, text, n + 1);
    *decptPtr = decpt;
    if (endPtr != nullptr) {
        *endPtr = r + n;
    }
    return r;
}

// Adds one to the last of len digits, carrying through nines; returns the
// new length (trailing zeros dropped).
int BumpUp(char *buf, int len, int *k) {
    while (len > 0 && buf[len - 1] == '9') {
        --len;
    }
    if (len == 0) {
        buf[0] = '1';
        ++*k;
        return 1;
    }
    ++buf[len - 1];
    return len;
}

int StripZeros(const char *buf, int len) {
    while (len > 1 && buf[len - 1] == '0') {
        --len;
    }
    return len;
}

// Power tables and limits of the word types the exact path may use.
template <class W> struct WordPowers;
template <> struct WordPowers<uint64_t> {
    static constexpr const auto &pow5 = wuipow5;
    // S below 2^60 keeps 10b and b + mp below 2^64.
    static constexpr int kMaxSBits = 60;
    static int Width(uint64_t x) { return static_cast<int>(std::bit_width(x)); }
};
template <> struct WordPowers<u128> {
    static constexpr const auto &pow5 = kPow5Wide;
    static constexpr int kMaxSBits = 124;
    static int Width(u128 x) { return BitWidth(x); }
};

// The state of one exact digit generation: b / S is the value still to be
// written divided by the weight of the next digit, mp and mm the half-gaps to
// the neighbouring doubles in the same units.
template <class W> class WordArith {
    using P = WordPowers<W>;

  public:
    WordArith(uint64_t f, int b2, int b5, int s2, int s5, bool margins,
              uint64_t mpBase, uint64_t mmBase, int m2)
        : margins_(margins) {
        b_ = (static_cast<W>(f) * P::pow5[b5]) << b2;
        S_ = P::pow5[s5] << s2;
        if (margins) {
            mp_ = (static_cast<W>(mpBase) * P::pow5[b5]) << m2;
            mm_ = (static_cast<W>(mmBase) * P::pow5[b5]) << m2;
        }
    }
    // Whether the numbers stay inside the word throughout; b < 10 S holds
    // from the start, so S decides.
    static bool Fits(int b5, int s2, int s5) {
        constexpr int n = static_cast<int>(P::pow5.size());
        return b5 < n && s5 < n && s2 + P::Width(P::pow5[s5]) <= P::kMaxSBits;
    }

    int NextDigit() {
        W digit = b_ / S_;
        b_ %= S_;
        if (digit > 9) {
            Fatal("wrong digit!");
        }
        return static_cast<int>(digit);
    }
    void Times10() {
        b_ *= 10;
        if (margins_) {
            mp_ *= 10;
            mm_ *= 10;
        }
    }
    bool BLessS() const { return b_ < S_; }
    bool BIsZero() const { return b_ == 0; }
    bool BAboveHalfDecade() const { return b_ > 5 * S_; }
    bool LowTest(bool accept) const { return b_ < mm_ || (accept && b_ == mm_); }
    bool ShouldBankerRoundUpToNext(bool accept) const {
        W sum = b_ + mp_;
        return sum > S_ || (accept && sum == S_);
    }
    bool ShouldBankerRoundUp(bool isodd) const {
        W twice = 2 * b_;
        return twice > S_ || (isodd && twice == S_);
    }

  private:
    bool margins_;
    W b_ = 0, S_ = 1, mp_ = 0, mm_ = 0;
};

// The same state in big integers, for exponents beyond the words.
class BigArith {
  public:
    BigArith(uint64_t f, int b2, int b5, int s2, int s5, bool margins,
             uint64_t mpBase, uint64_t mmBase, int m2)
        : margins_(margins) {
        mp_set_u64(b_, f);
        MulPow5(b_, static_cast<unsigned>(b5));
        if (margins) {
            mp_set_u64(mm_, mmBase);
            MulPow5(mm_, static_cast<unsigned>(b5));
            Check(mp_mul_2d(mm_, mpBase == mmBase ? 0 : 1, mp_));
        }
        mp_set(S_, 1);
        MulPow5(S_, static_cast<unsigned>(s5));
        if (s5 == 0) {
            // With S a power of two that ends on a digit boundary, the next
            // digit is read straight out of b instead of dividing.
            int pad = (MP_DIGIT_BIT - s2 % MP_DIGIT_BIT) % MP_DIGIT_BIT;
            s2 += pad;
            b2 += pad;
            m2 += pad;
            sDigit_ = s2 / MP_DIGIT_BIT;
        }
        Check(mp_mul_2d(b_, b2, b_));
        Check(mp_mul_2d(S_, s2, S_));
        if (margins) {
            Check(mp_mul_2d(mp_, m2, mp_));
            Check(mp_mul_2d(mm_, m2, mm_));
        }
    }

    int NextDigit() {
        if (sDigit_ >= 0) {
            int n = sDigit_;
            if (b_->used <= n) {
                return 0;
            }
            if (b_->used > n + 1 || b_->dp[n] > 9) {
                Fatal("wrong digit!");
            }
            int digit = static_cast<int>(b_->dp[n]);
            b_->dp[n] = 0;
            mp_clamp(b_);
            return digit;
        }
        int digit = 0;
        while (mp_cmp_mag(b_, S_) != MP_LT) {
            Check(mp_sub(b_, S_, b_));
            if (++digit > 9) {
                Fatal("wrong digit!");
            }
        }
        return digit;
    }
    void Times10() {
        Check(mp_mul_d(b_, 10, b_));
        if (margins_) {
            Check(mp_mul_d(mp_, 10, mp_));
            Check(mp_mul_d(mm_, 10, mm_));
        }
    }
    bool BLessS() const { return mp_cmp_mag(b_, S_) == MP_LT; }
    bool BIsZero() const { return mp_iszero(b_.get()); }
    bool BAboveHalfDecade() {
        Check(mp_mul_d(S_, 5, t_));
        return mp_cmp_mag(b_, t_) == MP_GT;
    }
    bool LowTest(bool accept) const {
        mp_ord r = mp_cmp_mag(b_, mm_);
        return r == MP_LT || (accept && r == MP_EQ);
    }
    bool ShouldBankerRoundUpToNext(bool accept) {
        Check(mp_add(b_, mp_, t_));
        switch (mp_cmp_mag(t_, S_)) {
        case MP_GT:
            return true;
        case MP_EQ:
            return accept;
        case MP_LT:
            return false;
        }
        Fatal("in ShouldBankerRoundUpToNext, trichotomy fails!");
    }
    bool ShouldBankerRoundUp(bool isodd) {
        Check(mp_mul_2(b_, t_));
        switch (mp_cmp_mag(t_, S_)) {
        case MP_GT:
            return true;
        case MP_EQ:
            return isodd;
        case MP_LT:
            return false;
        }
        Fatal("in ShouldBankerRoundUp, trichotomy fails!");
    }

  private:
    bool margins_;
    int sDigit_ = -1;
    BigInt b_, S_, mp_, mm_, t_;
};

struct DigitJob {
    int type;           // RUX_DD_CONVERSION_TYPE_MASK bits of the flags
    bool margins;       // shortest rules apply (shortest types or shorten flag)
    bool acceptBoundary; // a string on the rounding interval's edge reads back
    int ndigits;
    int k;              // decimal exponent of the first digit
    bool kCheck;        // k may be one too high
    int ilim;           // digit limit, -1 for none
    int ilim1;          // the limit after lowering k (F format)
    char *buf;
};

// Exact digit generation; returns the number of digits (0 for an F format
// that rounds to nothing) and leaves the exponent in job.k.
template <class Arith> int GenerateDigits(Arith &a, DigitJob &job) {
    if (job.kCheck && a.BLessS()) {
        --job.k;
        a.Times10();
        job.ilim = job.ilim1;
    }
    char *buf = job.buf;
    if (job.type == RUX_DD_F_FORMAT && job.ilim <= 0) {
        if (job.ilim == 0 && a.BAboveHalfDecade()) {
            buf[0] = '1';
            ++job.k;
            return 1;
        }
        return 0;
    }
    int len = 0;
    if (job.margins) {
        for (;;) {
            int digit = a.NextDigit();
            bool low = a.LowTest(job.acceptBoundary);
            bool high = a.ShouldBankerRoundUpToNext(job.acceptBoundary);
            buf[len++] = static_cast<char>('0' + digit);
            if (low) {
                if (a.ShouldBankerRoundUp(digit & 1)) {
                    return BumpUp(buf, len, &job.k);
                }
                return StripZeros(buf, len);
            }
            if (high) {
                return BumpUp(buf, len, &job.k);
            }
            if (len == job.ilim) {
                if (a.ShouldBankerRoundUp(digit & 1)) {
                    return BumpUp(buf, len, &job.k);
                }
                return StripZeros(buf, len);
            }
            a.Times10();
        }
    }
    for (;;) {
        int digit = a.NextDigit();
        buf[len++] = static_cast<char>('0' + digit);
        if (a.BIsZero()) {
            return StripZeros(buf, len);
        }
        if (len == job.ilim) {
            if (a.ShouldBankerRoundUp(digit & 1)) {
                return BumpUp(buf, len, &job.k);
            }
            return StripZeros(buf, len);
        }
        a.Times10();
    }
}

// The floating-point path for E and F formats of at most 14 digits: scale to
// [1, 10) keeping a bound on the error, and give up whenever that bound
// leaves the rounding of the last digit open. Returns -1 when it gives up.
int QuickDigits(double dv, DigitJob &job, bool shorten) {
    int k = job.k;
    int ilim = job.ilim;
    int ieps = 2;
    double d = dv;
    if (k > 0) {
        double ds = tens[k & 0xF];
        int j = k >> 4;
        if (j & 0x10) {
            j &= 0xF;
            d /= bigtens[4];
            ++ieps;
        }
        for (int i = 0; j != 0; j >>= 1, ++i) {
            if (j & 1) {
                ++ieps;
                ds *= bigtens[i];
            }
        }
        d /= ds;
    } else if (k < 0) {
        int j1 = -k;
        d *= tens[j1 & 0xF];
        for (int j = j1 >> 4, i = 0; j != 0; j >>= 1, ++i) {
            if (j & 1) {
                ++ieps;
                d *= bigtens[i];
            }
        }
    }
    if (job.kCheck && d < 1.0 && ilim > 0) {
        if (job.ilim1 <= 0) {
            return -1;
        }
        ilim = job.ilim1;
        --k;
        d *= 10.0;
        ++ieps;
    }
    double eps = std::ldexp(ieps * d + 7.0, -52);
    char *buf = job.buf;
    int len = 0;
    if (ilim == 0) {
        d -= 5.0;
        if (d > eps) {
            buf[0] = '1';
            job.k = k + 1;
            return 1;
        }
        if (d < -eps) {
            job.k = k;
            return 0;
        }
        return -1;
    }
    if (shorten) {
        eps = 0.5 / tens[ilim - 1] - eps;
        for (int i = 0;;) {
            int L = static_cast<int>(d);
            if (L > 9) {
                return -1;
            }
            d -= L;
            buf[len++] = static_cast<char>('0' + L);
            if (d < eps) {
                job.k = k;
                return StripZeros(buf, len);
            }
            if (1.0 - d < eps) {
                len = BumpUp(buf, len, &k);
                job.k = k;
                return len;
            }
            if (++i >= ilim) {
                return -1;
            }
            eps *= 10.0;
            d *= 10.0;
        }
    }
    eps *= tens[ilim - 1];
    for (int i = 1;; ++i, d *= 10.0) {
        int L = static_cast<int>(d);
        if (L > 9) {
            return -1;
        }
        d -= L;
        if (d == 0.0) {
            ilim = i;
        }
        buf[len++] = static_cast<char>('0' + L);
        if (i == ilim) {
            if (d > 0.5 + eps) {
                len = BumpUp(buf, len, &k);
                job.k = k;
                return len;
            }
            if (d < 0.5 - eps) {
                job.k = k;
                return StripZeros(buf, len);
            }
            return -1;
        }
    }
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- life cycle

void RuxInitDoubleConversion(void) {
    Rux_MutexLock(&tablesMutex);
    if (!tablesReady.load(std::memory_order_relaxed)) {
        BuildTables();
        tablesReady.store(true, std::memory_order_release);
    }
    Rux_MutexUnlock(&tablesMutex);
}

void RuxFinalizeDoubleConversion(void) {
    Rux_MutexLock(&tablesMutex);
    if (tablesReady.load(std::memory_order_relaxed)) {
        Rux_Free(reinterpret_cast<char *>(pow10_wide));
        pow10_wide = nullptr;
        for (mp_int &p : pow5) {
            mp_clear(&p);
        }
        for (mp_int &p : pow5_13) {
            mp_clear(&p);
        }
        tablesReady.store(false, std::memory_order_release);
    }
    Rux_MutexUnlock(&tablesMutex);
}

int RuxNokia770Doubles(void) { return 0; }

void RuxMulPow10(mp_int *big, int n) {
    if (n <= 0) {
        return;
    }
    EnsureTables();
    if (n <= log10_DIGIT_MAX) {
        Check(mp_mul_d(big, static_cast<mp_digit>(pow10_wide[n]), big));
        return;
    }
    MulPow5(big, static_cast<unsigned>(n));
    Check(mp_mul_2d(big, n, big));
}

// ---------------------------------------------------------------- reading

double MakeLowPrecisionDouble(int negative, Rux_WideUInt significand,
                              int numSigDigs, Rux_WideInt exponent) {
    // The range tests find the leading digit's exponent from the
    // significand itself, so the caller's digit count is not needed.
    (void)numSigDigs;
    double r;
    constexpr Rux_WideUInt kExact = Rux_WideUInt{1} << 53;
    if (significand == 0) {
        r = 0.0;
    } else if (significand <= kExact && exponent >= 0 && exponent <= 22) {
        // One rounding of exact operands is correctly rounded.
        r = static_cast<double>(significand) * tens[static_cast<size_t>(exponent)];
    } else if (significand <= kExact && exponent > 22 && exponent <= 22 + 15 &&
               significand <= kExact / kWordTens[static_cast<size_t>(exponent - 22)]) {
        // Move the surplus of the exponent into the significand while the
        // significand stays exact.
        Rux_WideUInt scaled = significand * kWordTens[static_cast<size_t>(exponent - 22)];
        r = static_cast<double>(scaled) * tens[22];
    } else if (significand <= kExact && exponent < 0 && exponent >= -22) {
        r = static_cast<double>(significand) / tens[static_cast<size_t>(-exponent)];
    } else {
        r = WideDecimalToDouble(significand, exponent);
    }
    return negative ? -r : r;
}

double MakeHighPrecisionDouble(int negative, const mp_int *significand,
                               int numSigDigs, Rux_WideInt exponent) {
    double r;
    if (mp_iszero(significand)) {
        r = 0.0;
    } else if (mp_count_bits(significand) <= 64) {
        return MakeLowPrecisionDouble(negative, Low64(significand), numSigDigs,
                                      exponent);
    } else {
        r = BigDecimalToDouble(significand, exponent);
    }
    return negative ? -r : r;
}

double MakeNaN(int negative, Rux_WideUInt payload) {
    uint64_t bits = UINT64_C(0x7FF8000000000000) | (payload & kFracMask);
    if (negative) {
        bits |= kSignBit;
    }
    return std::bit_cast<double>(bits);
}

void RuxFormatNaN(double value, char *buffer) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    if (bits & kSignBit) {
        *buffer++ = '-';
    }
    memcpy(buffer, "NaN", 3);
    buffer += 3;
    uint64_t payload = bits & ((uint64_t{1} << 51) - 1);
    if (payload != 0) {
        char hex[16];
        int n = 0;
        do {
            hex[n++] = "0123456789abcdef"[payload & 0xF];
            payload >>= 4;
        } while (payload != 0);
        *buffer++ = '(';
        while (n > 0) {
            *buffer++ = hex[--n];
        }
        *buffer++ = ')';
    }
    *buffer = '\0';
}

// ------------------------------------------------- big integers and doubles

double RuxBignumToDouble(const mp_int *big) {
    int bits = mp_count_bits(big);
    if (bits == 0) {
        return 0.0;
    }
    bool negative = big->sign == MP_NEG;
    if (bits > DBL_MAX_EXP) {
        errno = ERANGE;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    BigInt a;
    int shift = bits - DBL_MANT_DIG;
    if (shift <= 0) {
        Check(mp_abs(big, a));
    } else if (mp_cnt_lsb(big) == shift - 1) {
        // Exactly half-way between two doubles: round to the even one.
        Check(mp_div_2d(big, shift, a, nullptr));
        Check(mp_abs(a, a));
        if (mp_isodd(a)) {
            Check(mp_add_d(a, 1, a));
        }
    } else {
        // No tie is possible, so rounding half up on one extra bit is exact.
        Check(mp_div_2d(big, shift - 1, a, nullptr));
        Check(mp_abs(a, a));
        Check(mp_add_d(a, 1, a));
        Check(mp_div_2(a, a));
    }
    double r = SmallBignumToDouble(a);
    if (shift > 0) {
        r = std::ldexp(r, shift);
        if (std::isinf(r)) {
            errno = ERANGE;
        }
    }
    return negative ? -r : r;
}

double RuxCeil(const mp_int *big) {
    if (big->sign == MP_NEG) {
        BigInt m;
        Check(mp_neg(big, m));
        return -RuxFloor(m);
    }
    int bits = mp_count_bits(big);
    if (bits > DBL_MAX_EXP) {
        return HUGE_VAL;
    }
    int shift = bits - DBL_MANT_DIG;
    if (shift <= 0) {
        return SmallBignumToDouble(big);
    }
    BigInt q;
    Check(mp_div_2d(big, shift, q, nullptr));
    if (mp_cnt_lsb(big) < shift) {
        Check(mp_add_d(q, 1, q));
        if (mp_count_bits(q) > DBL_MANT_DIG && bits == DBL_MAX_EXP) {
            return HUGE_VAL;
        }
    }
    return std::ldexp(SmallBignumToDouble(q), shift);
}

double RuxFloor(const mp_int *big) {
    if (big->sign == MP_NEG) {
        BigInt m;
        Check(mp_neg(big, m));
        return -RuxCeil(m);
    }
    int bits = mp_count_bits(big);
    if (bits > DBL_MAX_EXP) {
        return DBL_MAX;
    }
    int shift = bits - DBL_MANT_DIG;
    if (shift <= 0) {
        return SmallBignumToDouble(big);
    }
    BigInt q;
    Check(mp_div_2d(big, shift, q, nullptr));
    return std::ldexp(SmallBignumToDouble(q), shift);
}

int Rux_InitBignumFromDouble(Rux_Interp *interp, double d, mp_int *big) {
    if (std::isinf(d)) {
        if (interp != nullptr) {
            const char *message = "integer value too large to represent";
            RuxRaise(interp, {message}, {"ARITH", "IOVERFLOW", message});
        }
        return RUX_ERROR;
    }
    // A NaN has no integer part; it gives 0 rather than undefined bits.
    d = std::isnan(d) ? 0.0 : std::trunc(d);
    if (std::fabs(d) < 1.0) {
        Check(mp_init(big));
        return RUX_OK;
    }
    uint64_t F;
    int E;
    SplitDouble(d, &F, &E);
    if (E < 0) {
        // The bits below the binary point are zero after truncation.
        Check(mp_init_u64(big, F >> -E));
    } else {
        Check(mp_init_u64(big, F));
        Check(mp_mul_2d(big, E, big));
    }
    if (d < 0) {
        Check(mp_neg(big, big));
    }
    return RUX_OK;
}

// ---------------------------------------------------------------- writing

char *RuxDoubleDigits(double dv, int ndigits, int flags, int *decptPtr,
                      int *signPtr, char **endPtr) {
    uint64_t bits = std::bit_cast<uint64_t>(dv);
    *signPtr = (bits & kSignBit) ? 1 : 0;
    bits &= ~kSignBit;
    int biased = static_cast<int>(bits >> 52);
    uint64_t frac = bits & kFracMask;
    if (biased == 0x7FF) {
        return CopyDigits(frac != 0 ? "NaN" : "Infinity", 9999, decptPtr, endPtr);
    }
    if (bits == 0) {
        return CopyDigits("0", 0, decptPtr, endPtr);
    }
    dv = std::bit_cast<double>(bits);

    DigitJob job{};
    job.type = flags & RUX_DD_CONVERSION_TYPE_MASK;
    job.ndigits = ndigits;
    bool shortestType;
    switch (job.type) {
    case RUX_DD_SHORTEST0:
    case RUX_DD_STEELE0:
        shortestType = true;
        break;
    case RUX_DD_E_FORMAT:
    case RUX_DD_F_FORMAT:
        shortestType = false;
        break;
    default:
        Fatal("impossible conversion type in RuxDoubleDigits");
    }
    job.margins = shortestType || (flags & RUX_DD_SHORTEN_FLAG) != 0;

    uint64_t F;
    int E;
    SplitDouble(dv, &F, &E);
    int t = std::countr_zero(F);
    uint64_t f = F >> t;
    // Reading back rounds half to even, so a string on the edge of the
    // rounding interval comes back to dv exactly when dv's significand is
    // even; the Steele type never takes such a string.
    job.acceptBoundary = job.type != RUX_DD_STEELE0 && (F & 1) == 0;
    bool boundary = frac == 0 && biased > 1;

    // k = floor(log10(dv)) or one more, from a tangent to log10 at 1.5.
    int e2;
    double m = 2.0 * std::frexp(dv, &e2);
    --e2;
    double ds = (m - 1.5) * 0.289529654602168 + 0.1760912590558 + e2 * 0.301029995663981;
    int k = static_cast<int>(ds);
    if (ds < 0.0 && ds != k) {
        --k;
    }
    job.kCheck = true;
    if (k >= 0 && k <= 22) {
        if (dv < tens[static_cast<size_t>(k)]) {
            --k;
        }
        job.kCheck = false;
    }
    job.k = k;

    switch (job.type) {
    case RUX_DD_SHORTEST0:
    case RUX_DD_STEELE0:
        job.ilim = job.ilim1 = -1;
        break;
    case RUX_DD_E_FORMAT:
        job.ilim = job.ilim1 = ndigits < 1 ? 1 : std::min(ndigits, kMaxUsefulDigits);
        break;
    default: {
        long long lim = static_cast<long long>(k) + ndigits + 1;
        if (lim < 0) {
            // Below half a unit of the last place asked for: no digits.
            char *r = CopyDigits("", -1 - ndigits, decptPtr, endPtr);
            return r;
        }
        job.ilim = static_cast<int>(std::min<long long>(lim, kMaxUsefulDigits));
        job.ilim1 = static_cast<int>(std::min<long long>(lim - 1, kMaxUsefulDigits));
        break;
    }
    }

    int cap = (job.ilim > 0 ? job.ilim : 0) + 24;
    job.buf = Rux_Alloc(static_cast<unsigned>(cap));
    int len = -1;

    // The fast path rounds to the digit limit; that is also the shortest
    // string reading back whenever the limit is short enough for the
    // rounding interval, which a subnormal's is not.
    bool shorten = (flags & RUX_DD_SHORTEN_FLAG) != 0;
    if (!shortestType && job.ilim >= 0 && job.ilim <= 14 &&
        (flags & RUX_DD_NO_QUICK) == 0 && !(shorten && biased == 0)) {
        DigitJob quick = job;
        len = QuickDigits(dv, quick, shorten);
        if (len >= 0) {
            job.k = quick.k;
        }
    }

    if (len < 0) {
        // dv / 10^k = b / S with b = f 2^b2 5^b5, S = 2^s2 5^s5, and the
        // half-gaps mp, mm = (2 or 1) 2^m2 5^b5 when the shortest rules
        // need them.
        int ue, bshift;
        uint64_t mpBase = 1, mmBase = 1;
        if (!job.margins) {
            ue = E + t;
            bshift = 0;
        } else if (boundary) {
            ue = E - 2;
            bshift = t + 2;
            mpBase = 2;
        } else {
            ue = E - 1;
            bshift = t + 1;
        }
        int b2 = bshift + ue - k;
        int m2 = ue - k;
        int s2 = 0;
        int b5 = -k;
        int s5 = 0;
        if (b5 < 0) {
            s5 = -b5;
            b5 = 0;
        }
        int low2 = job.margins ? m2 : b2;
        if (low2 < 0) {
            s2 = -low2;
            b2 += s2;
            m2 += s2;
        }
        if (WordArith<uint64_t>::Fits(b5, s2, s5)) {
            WordArith<uint64_t> a(f, b2, b5, s2, s5, job.margins, mpBase, mmBase, m2);
            len = GenerateDigits(a, job);
        } else if (WordArith<u128>::Fits(b5, s2, s5)) {
            WordArith<u128> a(f, b2, b5, s2, s5, job.margins, mpBase, mmBase, m2);
            len = GenerateDigits(a, job);
        } else {
            EnsureTables();
            BigArith a(f, b2, b5, s2, s5, job.margins, mpBase, mmBase, m2);
            len = GenerateDigits(a, job);
        }
    }

    job.buf[len] = '\0';
    *decptPtr = len == 0 ? -1 - ndigits : job.k;
    if (endPtr != nullptr) {
        *endPtr = job.buf + len;
    }
    return job.buf;
}

} // extern "C"
