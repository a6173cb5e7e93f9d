// strtod.cpp - exact decimal conversion of doubles: reading decimal text to
// the nearest double, writing shortest and fixed-count digit strings, and
// conversions between big integers and doubles.
#include "base/baseInt.h"
#include "ruxInt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include <string>

namespace {

// ------------------------------------------------------------ helpers

struct Big {
    // Each Big owns one initialised mp_int. Hand it on by address: the implicit copy would
    // duplicate the digit pointer, and both destructors would then clear the same memory.
    mp_int v;
    Big() { EXPECT_EQ(mp_init(&v), MP_OKAY); }
    explicit Big(const std::string &decimal) {
        EXPECT_EQ(mp_init(&v), MP_OKAY);
        EXPECT_EQ(mp_read_radix(&v, decimal.c_str(), 10), MP_OKAY);
    }
    ~Big() { mp_clear(&v); }
    // Lets &big stand wherever an mp_int pointer is wanted, as in mp_add(out, &a, out). The
    // address of the wrapper itself would need std::addressof.
    mp_int *operator&() { return &v; }
};

// 2^n + add as a big integer.
void PowerOfTwoPlus(mp_int *out, int n, long add) {
    // out must already be initialised. The ASSERT macros need a function returning void, hence the
    // out parameter, and a failure here leaves only this helper while the calling test goes on.
    ASSERT_EQ(mp_2expt(out, n), MP_OKAY);
    Big a;
    // The signed setter allows a negative add: n = 0 with add = -1 gives 0, and n = 1024 with add
    // = -1 gives the largest 1024-bit integer.
    mp_set_l(&a, add);
    ASSERT_EQ(mp_add(out, &a, out), MP_OKAY);
}

// Uses EXPECT rather than ASSERT because it returns a value.
std::string BigToDecimal(mp_int *big) {
    int size = 0;
    EXPECT_EQ(mp_radix_size(big, 10, &size), MP_OKAY);
    std::string s(static_cast<size_t>(size), '\0');
    EXPECT_EQ(mp_to_radix(big, s.data(), s.size(), nullptr, 10), MP_OKAY);
    // The size from mp_radix_size counts the terminator, so the string is cut back to the digits
    // actually written; otherwise comparisons with plain text would fail on the trailing NUL.
    s.resize(strlen(s.c_str()));
    return s;
}

// Reads [-]digits[.digits][e[+-]digits] the way the number parser hands a
// decimal to the conversion: a significand and a power of ten.
double Read(const std::string &text) {
    size_t i = 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    // Collects the digits with the point left out, so the significand is a plain integer and the
    // exponent carries the scale. "-2.5e-3" becomes digits "25" with exponent -1 - 3 = -4.
    std::string digits;
    long long exponent = 0;
    bool point = false;
    for (; i < text.size() && (isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
         ++i) {
        if (text[i] == '.') {
            point = true;
            continue;
        }
        digits += text[i];
        if (point) {
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // stoll takes the sign itself and throws outside the long long range. The largest exponent
        // in kReads, 9223372036854775807, just fits because that text has no fraction digits.
        exponent += std::stoll(text.substr(i + 1));
    }
    // Leading zeros go, so that the digit count covers significant digits only: "0.1" collects
    // "01" and passes on "1" with a count of 1. Text with nothing but zeros keeps a single "0".
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    int numSigDigs = static_cast<int>(digits.size());
    // Nineteen digits are at most 10^19 - 1, which is below 2^64, so they fit an unsigned 64-bit
    // integer. Twenty digits may not, so longer significands travel as a big integer.
    if (digits.size() <= 19) {
        return MakeLowPrecisionDouble(negative, std::stoull(digits), numSigDigs, exponent);
    }
    Big big(digits);
    return MakeHighPrecisionDouble(negative, &big, numSigDigs, exponent);
}

// Holds a conversion result in scientific form: the value is d.ddd * 10^decpt, so decpt is the
// power of ten of the first digit. 123.5 gives "1235" with decpt 2, and 0.1 gives "1" with decpt
// -1.
struct Digits {
    std::string text;
    int decpt;
    int sign;
};

// Copies the digits into a std::string before freeing the returned buffer, so callers own nothing.
// Almost every digit-writing check goes through here and thus also tests the end pointer.
Digits Convert(double d, int ndigits, int flags) {
    Digits r;
    char *end = nullptr;
    char *s = RuxDoubleDigits(d, ndigits, flags, &r.decpt, &r.sign, &end);
    r.text = s;
    // The end pointer must land on the terminator, which is where the length of the copied text
    // puts it.
    EXPECT_EQ(end, s + r.text.size());
    Rux_Free(s);
    return r;
}

// Builds text that both Read and strtod accept: "1235" with decpt 2 becomes "1.235e2", and a
// single digit gets no point, as in "5e-324".
std::string ScientificText(const std::string &digits, int decpt) {
    std::string s = digits.substr(0, 1);
    if (digits.size() > 1) {
        s += "." + digits.substr(1);
    }
    return s + "e" + std::to_string(decpt);
}

// Comparing bit patterns is stricter than ==: it tells -0.0 from 0.0 and can compare NaNs, which
// are unequal to everything under ==.
uint64_t Bits(double d) {
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

// For a positive finite double, adding 1 to its bits before this call gives the next double up;
// the halfway test relies on that to find neighbours.
double FromBits(uint64_t u) {
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

// Doubles spread over the whole range, plus numbers people write.
std::vector<double> SampleDoubles(int count, unsigned seed) {
    // The seed is fixed by each test, so a failing value turns up again on the next run.
    std::mt19937_64 gen(seed);
    std::vector<double> out;
    while (static_cast<int>(out.size()) < count) {
        double d;
        // The case follows the number of values accepted so far, so a rejected draw is retried in
        // the same case and the three kinds stay evenly mixed.
        switch (out.size() % 3) {
        case 0:
            // Random bits with the sign cleared spread evenly over the exponents, not the values.
            // Some patterns are infinities or NaNs, which the check below drops.
            d = FromBits(gen() & ~(uint64_t{1} << 63));
            break;
        case 1:
            // Imitates typed decimals: up to eight digits divided by 10^0 to 10^11.
            d = static_cast<double>(gen() % 100000000) /
                std::pow(10.0, static_cast<double>(gen() % 12));
            break;
        default:
            // 52 random fraction bits under an exponent field of 0 to 3 give subnormals and the
            // smallest normal numbers, which random patterns would seldom hit.
            d = FromBits((gen() % 0x10000000000000ULL) | ((gen() % 4) << 52));
            break;
        }
        if (std::isfinite(d) && d > 0) {
            out.push_back(d);
        }
    }
    return out;
}

// ------------------------------------------------------------ writing

struct DigitCase {
    double value;
    // Read according to the format: significant digits in E format, places after the point in F
    // format, where a negative count rounds to the left of the point.
    int ndigits;
    int flags;
    const char *digits;
    int decpt;
};

// 1e23 lies exactly halfway between two doubles and reads as the lower one by ties-to-even. The
// shortest form may therefore use that edge and give "1", while the Steele rows must stay inside
// the interval and need sixteen digits.
const DigitCase kShortest[] = {
    {1.0, 0, RUX_DD_SHORTEST, "1", 0},
    {0.1, 0, RUX_DD_SHORTEST, "1", -1},
    {0.3, 0, RUX_DD_SHORTEST, "3", -1},
    {0.1 + 0.2, 0, RUX_DD_SHORTEST, "30000000000000004", -1},
    {1e23, 0, RUX_DD_SHORTEST, "1", 23},
    {5e-324, 0, RUX_DD_SHORTEST, "5", -324},
    {DBL_MAX, 0, RUX_DD_SHORTEST, "17976931348623157", 308},
    {DBL_MIN, 0, RUX_DD_SHORTEST, "22250738585072014", -308},
    {9007199254740992.0, 0, RUX_DD_SHORTEST, "9007199254740992", 15},
    {123.5, 0, RUX_DD_SHORTEST, "1235", 2},
    {1e16, 0, RUX_DD_SHORTEST, "1", 16},
    {1e17, 0, RUX_DD_SHORTEST, "1", 17},
    {0.05, 0, RUX_DD_SHORTEST0, "5", -2},
    {1e-5, 0, RUX_DD_SHORTEST, "1", -5},
    {5e-310, 0, RUX_DD_SHORTEST, "5", -310},
    {1e308, 0, RUX_DD_SHORTEST, "1", 308},
    {9.999999999999997e22, 0, RUX_DD_SHORTEST, "9999999999999997", 22},
    {2.0, 0, RUX_DD_SHORTEST, "2", 0},
    {1024.0, 0, RUX_DD_SHORTEST, "1024", 3},
    // The Steele type never takes a string on the edge of the interval.
    {1e23, 0, RUX_DD_STEELE, "9999999999999999", 22},
    {1e23, 0, RUX_DD_STEELE0, "9999999999999999", 22},
    {0.1, 0, RUX_DD_STEELE, "1", -1},
};

// Ties go to even: 0.125 at two digits gives "12", 0.375 gives "38". 2.675 is stored slightly low,
// so two places give "267". A carry moves decpt: 9.9999 at three digits becomes "1" with decpt 1.
// In F format a value that rounds to nothing gives an empty string with decpt = -ndigits - 1, as
// 0.0004 at two places gives -3.
const DigitCase kFixed[] = {
    // E format.
    {2.675, 3, RUX_DD_E_FORMAT, "267", 0},
    {0.125, 2, RUX_DD_E_FORMAT, "12", -1},
    {0.375, 2, RUX_DD_E_FORMAT, "38", -1},
    {1.5, 5, RUX_DD_E_FORMAT, "15", 0},
    {9.9999, 3, RUX_DD_E_FORMAT, "1", 1},
    {0.5, 0, RUX_DD_E_FORMAT, "5", -1},
    {0.5, -7, RUX_DD_E_FORMAT, "5", -1},
    {12345.0, 1, RUX_DD_E_FORMAT, "1", 4},
    {0.1, 17, RUX_DD_E_FORMAT, "10000000000000001", -1},
    {0.1, 17, RUX_DD_E_FORMAT | RUX_DD_SHORTEN_FLAG, "1", -1},
    {5e-324, 2, RUX_DD_E_FORMAT | RUX_DD_SHORTEN_FLAG, "5", -324},
    {5e-324, 2, RUX_DD_E_FORMAT, "49", -324},
    {1.5e-323, 3, RUX_DD_F_FORMAT | RUX_DD_SHORTEN_FLAG, "", -4},
    {0.1, 20, RUX_DD_E_FORMAT, "10000000000000000555", -1},
    {0.1 + 0.2, 16, RUX_DD_E_FORMAT, "3", -1},
    {5e-324, 3, RUX_DD_E_FORMAT, "494", -324},
    // F format.
    {2.675, 2, RUX_DD_F_FORMAT, "267", 0},
    {0.0004, 2, RUX_DD_F_FORMAT, "", -3},
    {0.005, 2, RUX_DD_F_FORMAT, "1", -2},
    {0.5, 0, RUX_DD_F_FORMAT, "", -1},
    {1.5, 0, RUX_DD_F_FORMAT, "2", 0},
    {2.5, 0, RUX_DD_F_FORMAT, "2", 0},
    {123.456, -1, RUX_DD_F_FORMAT, "12", 2},
    {999.96, 1, RUX_DD_F_FORMAT, "1", 3},
    {1e22, 2, RUX_DD_F_FORMAT, "1", 22},
    {0.1, 30, RUX_DD_F_FORMAT, "100000000000000005551115123126", -1},
    {0.1, 30, RUX_DD_F_FORMAT | RUX_DD_SHORTEN_FLAG, "1", -1},
    {0.0, 3, RUX_DD_F_FORMAT, "0", 0},
};

TEST(DoubleDigits, ShortestAndSteeleTable) {
    for (const DigitCase &c : kShortest) {
        Digits d = Convert(c.value, c.ndigits, c.flags);
        EXPECT_EQ(d.text, c.digits) << c.value;
        EXPECT_EQ(d.decpt, c.decpt) << c.value;
        EXPECT_EQ(d.sign, 0);
    }
}

TEST(DoubleDigits, FixedFormatsTableWithAndWithoutFastPath) {
    for (const DigitCase &c : kFixed) {
        // Each row must give the same digits with and without RUX_DD_NO_QUICK, so a shortcut may
        // never change the result.
        for (int noQuick : {0, RUX_DD_NO_QUICK}) {
            Digits d = Convert(c.value, c.ndigits, c.flags | noQuick);
            EXPECT_EQ(d.text, c.digits) << c.value << " ndigits " << c.ndigits;
            EXPECT_EQ(d.decpt, c.decpt) << c.value << " ndigits " << c.ndigits;
        }
    }
}

TEST(DoubleDigits, SpecialValuesAndSign) {
    struct Special {
        double value;
        const char *digits;
        int decpt;
        int sign;
    };
    // Infinity and NaN are spelled out as text with decpt 9999, far beyond the exponent of a
    // finite double, so a caller can tell them apart. Negative zero keeps its sign.
    const Special kSpecial[] = {
        {HUGE_VAL, "Infinity", 9999, 0}, {-HUGE_VAL, "Infinity", 9999, 1},
        {NAN, "NaN", 9999, 0},           {0.0, "0", 0, 0},
        {-0.0, "0", 0, 1},               {-2.5, "25", 0, 1},
    };
    for (const Special &c : kSpecial) {
        for (int flags : {RUX_DD_SHORTEST, RUX_DD_E_FORMAT}) {
            // Three digits are enough for -2.5, so both formats must give the same answer for
            // every row.
            Digits d = Convert(c.value, 3, flags);
            EXPECT_EQ(d.text, c.digits);
            EXPECT_EQ(d.decpt, c.decpt);
            EXPECT_EQ(d.sign, c.sign) << c.value;
        }
    }
}

TEST(DoubleDigits, HugeDigitCountsStayBounded) {
    // The count is an upper limit, not a length: 0.5 is exact after one digit, so the output stops
    // there without padding.
    Digits e = Convert(0.5, 2147483647, RUX_DD_E_FORMAT);
    EXPECT_EQ(e.text, "5");
    // Adding the decimal exponent 300 to this count would overflow an int, so the conversion has
    // to limit it. The result is the exact integer value of the double nearest 1e300.
    Digits f = Convert(1e300, 2147483647, RUX_DD_F_FORMAT);
    char buf[400];
    snprintf(buf, sizeof buf, "%.0f", 1e300);
    std::string exact(buf);
    // The digit strings carry no trailing zeros, so they are removed from the printf text as well.
    exact.erase(exact.find_last_not_of('0') + 1);
    EXPECT_EQ(f.text, exact);
    EXPECT_EQ(f.decpt, 300);
    // Rounding this far left of the point leaves no digits of 1.0.
    Digits none = Convert(1.0, -2147483647, RUX_DD_F_FORMAT);
    EXPECT_EQ(none.text, "");
}

// Shortest digits read back exactly, through this reader and the C library,
// and no string one digit shorter reads back.
TEST(DoubleDigits, ShortestRoundTripsAndIsMinimal) {
    for (double d : SampleDoubles(4000, 1)) {
        Digits s = Convert(d, 0, RUX_DD_SHORTEST);
        std::string text = ScientificText(s.text, s.decpt);
        ASSERT_EQ(Bits(Read(text)), Bits(d)) << text;
        ASSERT_EQ(Bits(strtod(text.c_str(), nullptr)), Bits(d)) << text;
        ASSERT_NE(s.text.back(), '0') << text;
        size_t n = s.text.size();
        if (n > 1) {
            // Dropping the last digit and adding one to what remains gives the two shorter strings
            // on either side: for "1235" they are "123" and "124". If neither reads back as d, no
            // string of that length does.
            std::string down = s.text.substr(0, n - 1);
            ASSERT_NE(strtod(ScientificText(down, s.decpt).c_str(), nullptr), d) << text;
            std::string up = down;
            int k = s.decpt;
            int len = static_cast<int>(up.size());
            // Adding one in decimal: trailing nines would turn into zeros, so they are dropped,
            // and the digit before them goes up. "1999" shortens to "199" and becomes "2".
            while (len > 0 && up[len - 1] == '9') {
                --len;
            }
            up.resize(static_cast<size_t>(len));
            // All nines carry into a new leading digit: "99" becomes "1" with the exponent one
            // higher.
            if (len == 0) {
                up = "1";
                ++k;
            } else {
                ++up[len - 1];
            }
            ASSERT_NE(strtod(ScientificText(up, k).c_str(), nullptr), d) << text;
        }
        // Of the strings of that length, it is the correctly rounded one
        // whenever that one reads back.
        Digits e = Convert(d, static_cast<int>(n), RUX_DD_E_FORMAT);
        // The condition is needed at powers of two, where the gap to the double below is half the
        // gap above. The nearest string of this length can then miss on the low side while one
        // farther off above still reads back.
        if (strtod(ScientificText(e.text, e.decpt).c_str(), nullptr) == d) {
            ASSERT_EQ(e.text, s.text) << text;
        }
        Digits steele = Convert(d, 0, RUX_DD_STEELE);
        ASSERT_EQ(strtod(ScientificText(steele.text, steele.decpt).c_str(), nullptr), d);
        // The Steele form excludes the interval's edges, so it can need more digits than the
        // shortest form but never fewer.
        ASSERT_GE(steele.text.size(), s.text.size());
    }
}

// E format agrees with the C library's correctly rounded %e.
TEST(DoubleDigits, EFormatMatchesCLibrary) {
    // No double has more than 767 significant digits, so 800 asks for the full exact expansion
    // with no rounding at all.
    const int kCounts[] = {1, 2, 3, 5, 8, 12, 14, 15, 16, 17, 18, 21, 25, 40, 120, 800};
    std::vector<double> sample = SampleDoubles(1500, 2);
    sample.push_back(5e-324);
    sample.push_back(DBL_MAX);
    for (double d : sample) {
        for (int nd : kCounts) {
            char buf[1024];
            // The precision of %e counts only the digits after the point, hence nd - 1 for nd
            // significant digits.
            snprintf(buf, sizeof buf, "%.*e", nd - 1, d);
            std::string text(buf);
            size_t epos = text.find('e');
            std::string mant = text.substr(0, epos);
            mant.erase(std::remove(mant.begin(), mant.end(), '.'), mant.end());
            // Convert returns no trailing zeros, so printf's padding is stripped, leaving at least
            // one digit.
            while (mant.size() > 1 && mant.back() == '0') {
                mant.pop_back();
            }
            int exp10 = atoi(text.c_str() + epos + 1);
            for (int noQuick : {0, RUX_DD_NO_QUICK}) {
                Digits r = Convert(d, nd, RUX_DD_E_FORMAT | noQuick);
                ASSERT_EQ(r.text, mant) << buf << " nd " << nd;
                ASSERT_EQ(r.decpt, exp10) << buf << " nd " << nd;
                // With the shorten flag the result is the shortest string
                // when that is shorter, else the same rounding.
                Digits s = Convert(d, nd, RUX_DD_E_FORMAT | RUX_DD_SHORTEN_FLAG | noQuick);
                Digits shortest = Convert(d, 0, RUX_DD_SHORTEST);
                // With nd = 17 and d = 0.1, the shortest string "1" fits and is expected instead
                // of "10000000000000001".
                if (shortest.text.size() <= static_cast<size_t>(nd)) {
                    ASSERT_EQ(s.text, shortest.text) << buf << " nd " << nd;
                } else {
                    ASSERT_EQ(s.text, mant) << buf << " nd " << nd;
                }
            }
        }
    }
}

// F format agrees with the C library's correctly rounded %f.
TEST(DoubleDigits, FFormatMatchesCLibrary) {
    const int kPlaces[] = {0, 1, 2, 3, 6, 10, 14, 17, 20, 30, 60};
    std::vector<double> sample = SampleDoubles(1500, 3);
    // Taken by reference because large samples are replaced in place. fmod is exact, and the
    // remainder below 1e40 together with 60 places fits the buffer.
    for (double &d : sample) {
        // Keep the integer parts printable.
        if (d > 1e40) {
            d = std::fmod(d, 1e40);
        }
    }
    // 0.5 and 2.5 are exact ties at zero places and must go to the even 0 and 2.
    sample.push_back(0.5);
    sample.push_back(2.5);
    sample.push_back(0.05);
    for (double d : sample) {
        for (int nd : kPlaces) {
            char buf[1024];
            snprintf(buf, sizeof buf, "%.*f", nd, d);
            for (int noQuick : {0, RUX_DD_NO_QUICK}) {
                Digits r = Convert(d, nd, RUX_DD_F_FORMAT | noQuick);
                std::string mine;
                // Rebuilds the %f text from digits and decpt. Digit i stands for 10^(decpt - i),
                // so indices 0 to decpt form the integer part, with zeros where the digits run
                // out: "1" with decpt 3 becomes 1000.
                if (r.decpt >= 0 && !r.text.empty()) {
                    for (int i = 0; i <= r.decpt; ++i) {
                        mine += i < static_cast<int>(r.text.size()) ? r.text[i] : '0';
                    }
                } else {
                    mine = "0";
                }
                if (nd > 0) {
                    mine += '.';
                    for (int j = 1; j <= nd; ++j) {
                        // Place j after the point is digit decpt + j. For 0.05, with "5" and decpt
                        // -2, j = 1 gives index -1 and a zero, and j = 2 gives index 0 and the 5.
                        int i = r.text.empty() ? -1 : r.decpt + j;
                        mine += i >= 0 && i < static_cast<int>(r.text.size()) ? r.text[i] : '0';
                    }
                }
                ASSERT_EQ(mine, buf) << d << " nd " << nd << " digits " << r.text
                                     << " decpt " << r.decpt;
                // With the shorten flag: the shortest string when it ends
                // within the places asked for, else the same rounding.
                Digits s = Convert(d, nd, RUX_DD_F_FORMAT | RUX_DD_SHORTEN_FLAG | noQuick);
                Digits shortest = Convert(d, 0, RUX_DD_SHORTEST);
                // The place of the last digit after the point: "1235" with decpt 2 gives 4 - 1 - 2
                // = 1. It is negative for round numbers such as 100, which then fit any number of
                // places.
                int lastPlace = static_cast<int>(shortest.text.size()) - 1 - shortest.decpt;
                if (lastPlace <= nd) {
                    ASSERT_EQ(s.text, shortest.text) << d << " nd " << nd;
                    ASSERT_EQ(s.decpt, shortest.decpt) << d << " nd " << nd;
                } else {
                    ASSERT_EQ(s.text, r.text) << d << " nd " << nd;
                    ASSERT_EQ(s.decpt, r.decpt) << d << " nd " << nd;
                }
            }
        }
    }
}

// ------------------------------------------------------------ reading

struct ReadCase {
    const char *text;
    double value;
};

// 9007199254740993 is 2^53 + 1, a tie that goes to even, and a nonzero digit far behind the point
// must still push it up. The pairs ending in 328 and 327 straddle half the smallest subnormal. The
// exponent 4294967297 is 2^32 + 1, which would look like 1 if cut to 32 bits.
const ReadCase kReads[] = {
    {"0.1", 0.1},
    {"1", 1.0},
    {"0", 0.0},
    {"9007199254740993", 9007199254740992.0},
    {"9007199254740995", 9007199254740996.0},
    {"9007199254740993.0000000000000000000000000000001", 9007199254740994.0},
    {"2.2250738585072011e-308", 2.225073858507201e-308},
    {"2.2250738585072012e-308", 2.2250738585072014e-308},
    {"1e23", 1e23},
    {"8.988465674311579e307", 8.988465674311579e307},
    {"1.7976931348623157e308", DBL_MAX},
    {"1.7976931348623158e308", DBL_MAX},
    {"1.7976931348623159e308", HUGE_VAL},
    {"1e309", HUGE_VAL},
    {"1e4294967297", HUGE_VAL},
    {"1e9223372036854775807", HUGE_VAL},
    {"1e-4294967297", 0.0},
    {"1e-325", 0.0},
    {"4.9406564584124654e-324", 5e-324},
    {"2.4703282292062328e-324", 5e-324},
    {"2.4703282292062327e-324", 0.0},
    {"7.4109846876186982e-324", 1e-323},
    {"1e-320", 1e-320},
    {"123456789012345678901234567890", 123456789012345678901234567890.0},
    {"3.14159265358979323846264338327950288", 3.14159265358979323846},
    {"1e22", 1e22},
    {"1e37", 1e37},
    {"123456789e30", 123456789e30},
    {"-2.5e-3", -0.0025},
    {"-0", -0.0},
};

TEST(ReadDecimal, Table) {
    for (const ReadCase &c : kReads) {
        // Bits are compared so that "-0" must give negative zero.
        EXPECT_EQ(Bits(Read(c.text)), Bits(c.value)) << c.text;
    }
}

TEST(ReadDecimal, ZeroSignificandIgnoresExponent) {
    // With the largest long long exponent, zero must stay zero and keep its sign rather than be
    // taken for an overflow.
    EXPECT_EQ(Bits(MakeLowPrecisionDouble(1, 0, 1, 9223372036854775807LL)), Bits(-0.0));
    Big zero;
    EXPECT_EQ(Bits(MakeHighPrecisionDouble(0, &zero, 1, -5)), Bits(0.0));
}

TEST(ReadDecimal, HundredsOfDigitsAroundHalfwayPoints) {
    // For pairs of neighbouring doubles, the exact decimal midpoint (a few
    // hundred digits), the midpoint with a digit more or less on the end,
    // and the same values read by the C library.
    std::vector<double> sample = SampleDoubles(300, 4);
    sample.push_back(9007199254740992.0);
    sample.push_back(5e-324);
    sample.push_back(DBL_MIN);
    // One bit pattern above DBL_MAX is infinity, so this sample tests the overflow threshold:
    // DBL_MAX has an odd significand and the tie goes to infinity.
    sample.push_back(DBL_MAX);
    sample.push_back(1.0);
    for (double d : sample) {
        uint64_t F;
        int E;
        uint64_t bits = Bits(d);
        // The samples are positive, so the sign bit is clear and the shift leaves only the
        // exponent field.
        int biased = static_cast<int>(bits >> 52);
        F = bits & ((uint64_t{1} << 52) - 1);
        if (biased == 0) {
            // Subnormals have no hidden bit and share the lowest exponent. Normal numbers get the
            // bit added, and 1075 is the bias 1023 plus the 52 fraction bits, so that d = F * 2^E
            // with an integer F.
            E = -1074;
        } else {
            F |= uint64_t{1} << 52;
            E = biased - 1075;
        }
        // Midpoint (2F + 1) * 2^(E - 1) = significand * 10^exponent.
        Big mid;
        mp_set_u64(&mid, 2 * F + 1);
        long long exponent = 0;
        int p2 = E - 1;
        if (p2 >= 0) {
            ASSERT_EQ(mp_mul_2d(&mid, p2, &mid), MP_OKAY);
        } else {
            Big five;
            mp_set(&five, 5);
            Big pow;
            // A negative power of two is made decimal by 2^p2 = 5^(-p2) * 10^p2. For d = 1.0, p2
            // is -53, so the midpoint is (2^53 + 1) * 5^53 with exponent -53, and no digit is
            // lost.
            ASSERT_EQ(mp_expt_u32(&five, static_cast<uint32_t>(-p2), &pow), MP_OKAY);
            ASSERT_EQ(mp_mul(&mid, &pow, &mid), MP_OKAY);
            exponent = p2;
        }
        std::string digits = BigToDecimal(&mid);
        double above = FromBits(bits + 1);
        // On an exact tie the neighbour with the even significand wins: d itself when F is even,
        // else the double above.
        double even = (F & 1) == 0 ? d : above;
        struct Variant {
            std::string digits;
            long long exponent;
            double expected;
        };
        // Each appended digit lowers the exponent by one, so the value stays the midpoint plus a
        // tiny excess, which must tip the result upward however late it appears.
        const Variant kVariants[] = {
            {digits, exponent, even},
            {digits + "1", exponent - 1, above},
            {digits + "00000000000000000000000000000000000001", exponent - 38, above},
        };
        for (const Variant &v : kVariants) {
            std::string text = v.digits + "e" + std::to_string(v.exponent);
            ASSERT_EQ(Bits(Read(text)), Bits(v.expected)) << text;
            ASSERT_EQ(Bits(strtod(text.c_str(), nullptr)), Bits(v.expected)) << text;
        }
        // One unit less in the last digit is below the midpoint.
        Big less(digits);
        ASSERT_EQ(mp_sub_d(&less, 1, &less), MP_OKAY);
        std::string text = BigToDecimal(&less) + "e" + std::to_string(exponent);
        ASSERT_EQ(Bits(Read(text)), Bits(d)) << text;
        ASSERT_EQ(Bits(strtod(text.c_str(), nullptr)), Bits(d)) << text;
    }
}

TEST(ReadDecimal, RandomTextMatchesCLibrary) {
    std::mt19937_64 gen(5);
    for (int i = 0; i < 6000; ++i) {
        // Most texts have up to 25 digits, which covers both sides of the 19-digit limit in Read;
        // every tenth one may have up to 400.
        int ndig = 1 + static_cast<int>(gen() % (i % 10 == 0 ? 400 : 25));
        std::string digits;
        for (int j = 0; j < ndig; ++j) {
            digits += static_cast<char>('0' + gen() % 10);
        }
        // Subtracting half the digit count offsets the size of long significands, and the range is
        // wide enough to reach both underflow and overflow.
        int exp10 = static_cast<int>(gen() % 700) - 360 - ndig / 2;
        std::string text = digits + "e" + std::to_string(exp10);
        ASSERT_EQ(Bits(Read(text)), Bits(strtod(text.c_str(), nullptr))) << text;
    }
}

TEST(ReadDecimal, SeventeenDigitTextOfEveryDoubleReadsBack) {
    for (double d : SampleDoubles(3000, 6)) {
        char buf[40];
        // This prints one digit before the point and 17 after it, 18 in all, so Read takes its
        // 64-bit route here.
        snprintf(buf, sizeof buf, "%.17e", d);
        ASSERT_EQ(Bits(Read(buf)), Bits(d)) << buf;
    }
}

// ------------------------------------------------------------ NaN

TEST(NaN, MakeNaNBitsAndSign) {
    // The quiet bit is set even when the payload is zero, since an empty fraction would mean
    // infinity. A payload that is too wide is cut to the 51 bits below the quiet bit, so it cannot
    // reach the exponent or the sign.
    EXPECT_EQ(Bits(MakeNaN(0, 0)), 0x7FF8000000000000ULL);
    EXPECT_EQ(Bits(MakeNaN(1, 0)), 0xFFF8000000000000ULL);
    EXPECT_EQ(Bits(MakeNaN(0, 0x1F)), 0x7FF800000000001FULL);
    EXPECT_EQ(Bits(MakeNaN(0, 0xFFFFFFFFFFFFFFFFULL)), 0x7FFFFFFFFFFFFFFFULL);
    EXPECT_TRUE(std::isnan(MakeNaN(0, 0x123)));
}

TEST(NaN, FormatNaN) {
    struct Case {
        double value;
        const char *text;
    };
    // The payload is printed in hex without the quiet bit, and a zero payload drops the
    // parentheses. The longest text here, with 13 hex digits and a sign, takes 20 bytes including
    // the terminator.
    const Case kCases[] = {
        {MakeNaN(0, 0), "NaN"},
        {MakeNaN(0, 0x1F), "NaN(1f)"},
        {MakeNaN(1, 0), "-NaN"},
        {MakeNaN(1, 0x7FFFFFFFFFFFFULL), "-NaN(7ffffffffffff)"},
        {FromBits(0x7FF0000000000001ULL), "NaN(1)"},
    };
    for (const Case &c : kCases) {
        char buf[RUX_NAN_SPACE];
        RuxFormatNaN(c.value, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// ------------------------------------------------------------ big integers

TEST(BignumToDouble, RoundsToNearestEven) {
    struct Case {
        int power;
        long add;
        double value;
    };
    // Above 2^53 doubles are 2 apart and above 2^54 they are 4 apart. So 2^53 + 1 is a tie going
    // down to 2^53, 2^53 + 3 is a tie going up to 2^53 + 4, and 2^54 + 3 simply rounds to 2^54 +
    // 4.
    const Case kCases[] = {
        {53, 1, 9007199254740992.0},  {53, 3, 9007199254740996.0},
        {53, 2, 9007199254740994.0},  {54, 2, 18014398509481984.0},
        {54, 6, 18014398509481992.0}, {54, 3, 18014398509481988.0},
        {0, 0, 1.0},                  {0, -1, 0.0},
        {10, 0, 1024.0},              {100, 1, 0x1p100},
        {1023, 0, 0x1p1023},
    };
    for (const Case &c : kCases) {
        Big b;
        PowerOfTwoPlus(&b, c.power, c.add);
        EXPECT_EQ(RuxBignumToDouble(&b), c.value) << c.power << " + " << c.add;
        Big n;
        ASSERT_EQ(mp_neg(&b, &n), MP_OKAY);
        // Rounding must be symmetric in sign. The comparison uses ==, so in the zero row either
        // sign of zero passes.
        EXPECT_EQ(RuxBignumToDouble(&n), -c.value);
    }
}

TEST(BignumToDouble, OverflowGivesInfinityWithRangeError) {
    Big b;
    PowerOfTwoPlus(&b, 1024, 0);
    // Library calls do not reset errno on success, so it is cleared before each check that reads
    // it.
    errno = 0;
    EXPECT_EQ(RuxBignumToDouble(&b), HUGE_VAL);
    EXPECT_EQ(errno, ERANGE);
    Big n;
    ASSERT_EQ(mp_neg(&b, &n), MP_OKAY);
    EXPECT_EQ(RuxBignumToDouble(&n), -HUGE_VAL);

    // DBL_MAX plus half an ulp is a tie whose even side is 2^1024.
    Big tie;
    PowerOfTwoPlus(&tie, 1024, 0);
    Big half;
    PowerOfTwoPlus(&half, 970, 0);
    // DBL_MAX is 2^1024 - 2^971 and half its ulp is 2^970, so the tie is 2^1024 - 2^970. One less
    // must give DBL_MAX without a range error.
    ASSERT_EQ(mp_sub(&tie, &half, &tie), MP_OKAY);
    errno = 0;
    EXPECT_EQ(RuxBignumToDouble(&tie), HUGE_VAL);
    ASSERT_EQ(mp_sub_d(&tie, 1, &tie), MP_OKAY);
    errno = 0;
    EXPECT_EQ(RuxBignumToDouble(&tie), DBL_MAX);
    EXPECT_EQ(errno, 0);
}

TEST(BignumToDouble, MatchesReadingTheDecimalText) {
    std::mt19937_64 gen(7);
    for (int i = 0; i < 2000; ++i) {
        int ndig = 1 + static_cast<int>(gen() % 320);
        // A nonzero first digit makes ndig the true length. Numbers of 310 digits or more exceed
        // DBL_MAX, so infinity is compared too.
        std::string digits(1, static_cast<char>('1' + gen() % 9));
        for (int j = 1; j < ndig; ++j) {
            digits += static_cast<char>('0' + gen() % 10);
        }
        Big b(digits);
        ASSERT_EQ(Bits(RuxBignumToDouble(&b)), Bits(strtod(digits.c_str(), nullptr)))
            << digits;
    }
}

TEST(CeilFloor, AroundTwoToTheFiftyThree) {
    struct Case {
        int power;
        long add;
        double ceil;
        double floor;
    };
    // Where the integer is not a double, the two results are the neighbours on either side: 2^54 +
    // 3 gives 2^54 and 2^54 + 4. Beyond the range the floor stops at DBL_MAX while the ceiling is
    // infinity.
    const Case kCases[] = {
        {53, 0, 9007199254740992.0, 9007199254740992.0},
        {53, 1, 9007199254740994.0, 9007199254740992.0},
        {53, -1, 9007199254740991.0, 9007199254740991.0},
        {54, 1, 18014398509481988.0, 18014398509481984.0},
        {54, 3, 18014398509481988.0, 18014398509481984.0},
        {0, -1, 0.0, 0.0},
        {1024, -1, HUGE_VAL, DBL_MAX},
        {2000, 0, HUGE_VAL, DBL_MAX},
    };
    for (const Case &c : kCases) {
        Big b;
        PowerOfTwoPlus(&b, c.power, c.add);
        EXPECT_EQ(RuxCeil(&b), c.ceil) << c.power << " + " << c.add;
        EXPECT_EQ(RuxFloor(&b), c.floor) << c.power << " + " << c.add;
        Big n;
        ASSERT_EQ(mp_neg(&b, &n), MP_OKAY);
        // Negation swaps the directions: the ceiling of -x is minus the floor of x.
        EXPECT_EQ(RuxCeil(&n), -c.floor);
        EXPECT_EQ(RuxFloor(&n), -c.ceil);
    }
}

TEST(InitBignumFromDouble, IntegerPartTowardZero) {
    struct Case {
        double value;
        const char *integer;
    };
    // The fraction is dropped, not rounded, and -0.5 gives "0" without a minus sign. 2^63 is the
    // first value past a signed 64-bit integer, and 4503599627370495.5 is the largest double that
    // still has a fraction.
    const Case kCases[] = {
        {-2.9, "-2"},
        {0.5, "0"},
        {-0.5, "0"},
        {2.9, "2"},
        {9223372036854775808.0, "9223372036854775808"},
        {-1e20, "-100000000000000000000"},
        {4503599627370495.5, "4503599627370495"},
    };
    for (const Case &c : kCases) {
        // A plain mp_int rather than a Big, because the function initialises it itself; it is
        // cleared only after the call has returned RUX_OK.
        mp_int big;
        ASSERT_EQ(Rux_InitBignumFromDouble(nullptr, c.value, &big), RUX_OK);
        EXPECT_EQ(BigToDecimal(&big), c.integer) << c.value;
        mp_clear(&big);
    }
    // These doubles are all integers, so the conversion must be exact and converting back must
    // return the same value. 0x1p1000 + 0x1p948 has just the highest and lowest significand bits
    // set.
    for (double d : {1e300, -DBL_MAX, 0x1p1000 + 0x1p948, 123456789.75e200}) {
        char buf[400];
        snprintf(buf, sizeof buf, "%.0f", d);
        mp_int big;
        ASSERT_EQ(Rux_InitBignumFromDouble(nullptr, d, &big), RUX_OK);
        EXPECT_EQ(BigToDecimal(&big), buf);
        EXPECT_EQ(RuxBignumToDouble(&big), d);
        mp_clear(&big);
    }
}

TEST(InitBignumFromDouble, InfinityFails) {
    // Left uninitialised and never cleared, since a failed call gives the test nothing to release.
    // A null interpreter must still yield the error code.
    mp_int big;
    EXPECT_EQ(Rux_InitBignumFromDouble(nullptr, HUGE_VAL, &big), RUX_ERROR);
    EXPECT_EQ(Rux_InitBignumFromDouble(nullptr, -HUGE_VAL, &big), RUX_ERROR);
}

TEST(InitBignumFromDouble, InfinityLeavesOverflowErrorInInterpreter) {
    Rux_Interp *interp = Rux_CreateInterp();
    mp_int big;
    EXPECT_EQ(Rux_InitBignumFromDouble(interp, HUGE_VAL, &big), RUX_ERROR);
    EXPECT_STREQ(Rux_GetString(Rux_GetObjResult(interp)), "integer value too large to represent");
    // The error code is read through the internal Interp structure. Both strings are checked
    // before the interpreter that holds them is deleted.
    EXPECT_STREQ(Rux_GetString(reinterpret_cast<Interp *>(interp)->errorCode),
                 "ARITH IOVERFLOW {integer value too large to represent}");
    Rux_DeleteInterp(interp);
}

TEST(MulPow10, MatchesPowerOfTen) {
    for (int n : {0, 1, 7, 8, 18, 19, 25, 64, 300, 513, 1100}) {
        Big a("123456789");
        RuxMulPow10(&a, n);
        // Multiplying by 10^n appends n zeros, so the expected text needs no big-integer
        // arithmetic; n = 0 must leave the value unchanged.
        EXPECT_EQ(BigToDecimal(&a), "123456789" + std::string(static_cast<size_t>(n), '0'));
    }
}

TEST(Tables, FinalizeThenUseBuildsThemAgain) {
    // Initialising twice in a row must be harmless. After each finalize, one reading and one
    // writing conversion run without a new init call, so each has to bring back whatever it needs
    // by itself.
    RuxInitDoubleConversion();
    RuxInitDoubleConversion();
    RuxFinalizeDoubleConversion();
    EXPECT_EQ(Bits(Read("2.2250738585072011e-308")), Bits(2.225073858507201e-308));
    RuxFinalizeDoubleConversion();
    Digits d = Convert(5e-324, 0, RUX_DD_SHORTEST);
    EXPECT_EQ(d.text, "5");
    EXPECT_EQ(RuxNokia770Doubles(), 0);
}

} // namespace
