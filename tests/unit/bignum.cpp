// bignum.cpp - big-integer values: normalisation to "int", the packed and
// unpacked internal forms, taking and copying digits, printing.
#include "base/baseInt.h"
#include "ruxInt.h"
#include "support.h"

#include <limits.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// An mp_int that clears itself.
class Big {
public:
    // An object starts with digits allocated by mp_init. The tests that pass it to a getter clear
    // it first, because the getter sets up digits of its own.
    Big() { EXPECT_EQ(mp_init(&big_), MP_OKAY); }
    explicit Big(const char *decimal) : Big() {
        EXPECT_EQ(mp_read_radix(&big_, decimal, 10), MP_OKAY);
    }
    // Also runs after the digits were handed to a value; mp_clear does nothing when dp is null.
    ~Big() { mp_clear(&big_); }
    // A copy would hold the same digit pointer, and both destructors would free it.
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    // Gives the mp_int inside, so that &big can be passed straight to the library. The address of
    // the wrapper itself is therefore not what & yields.
    mp_int *operator&() { return &big_; }
    mp_int *operator->() { return &big_; }

    // 2^bits, optionally plus an offset, negated when asked.
    static void Power(mp_int *big, int bits, long offset = 0, bool negative = false) {
        // The target must already be initialised, and its old value is overwritten.
        mp_set(big, 1);
        EXPECT_EQ(mp_mul_2d(big, bits, big), MP_OKAY);
        mp_int add;
        EXPECT_EQ(mp_init(&add), MP_OKAY);
        mp_set_l(&add, offset);
        EXPECT_EQ(mp_add(big, &add, big), MP_OKAY);
        mp_clear(&add);
        // The sign is changed last, so the offset counts away from zero: bits 63 with offset 1,
        // negated, is -(2^63 + 1), or -9223372036854775809.
        if (negative) {
            EXPECT_EQ(mp_neg(big, big), MP_OKAY);
        }
    }

private:
    mp_int big_;
};

// Prints through the library alone, so that it can serve as the yardstick for the program's own
// printing.
std::string Decimal(const mp_int *big) {
    int size;
    EXPECT_EQ(mp_radix_size(big, 10, &size), MP_OKAY);
    std::string text(static_cast<size_t>(size), '\0');
    size_t written;
    EXPECT_EQ(mp_to_radix(big, text.data(), text.size(), &written, 10), MP_OKAY);
    // The written length includes the terminating null, which must not become part of the string.
    text.resize(written - 1);
    return text;
}

// ptr2 either holds the marker for a header allocated apart or the packed fields. The answer means
// something only for a value of type ruxBignumType.
bool IsPacked(Rux_Obj *objPtr) {
    return objPtr->internalRep.twoPtrValue.ptr2 != RUX_BIGNUM_UNPACKED;
}

// ----------------------------------------------------------- normalising

TEST(BignumValue, IntegersThatFitALongBecomeInts) {
    struct Case {
        int bits;
        long offset;
        bool negative;
        const Rux_ObjType *type;
        const char *text;
    };
    // The pairs stand on either side of the limits of a 64-bit long: 2^63 - 1 is an int and 2^63
    // is not, while -2^63 still is and -2^63 - 1 is not.
    const Case cases[] = {
        {63, -1, false, &ruxIntType, "9223372036854775807"},
        {63, 0, false, &ruxBignumType, "9223372036854775808"},
        {63, 0, true, &ruxIntType, "-9223372036854775808"},
        {63, 1, true, &ruxBignumType, "-9223372036854775809"},
        {64, -1, false, &ruxBignumType, "18446744073709551615"},
        {0, -1, false, &ruxIntType, "0"},
        {0, 0, true, &ruxIntType, "-1"},
        {200, 0, false, &ruxBignumType,
         "1606938044258990275541962092341162602522202993782792835301376"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Big big;
        Big::Power(&big, c.bits, c.offset, c.negative);
        Value v(Rux_NewBignumObj(&big));
        EXPECT_EQ(v->typePtr, c.type);
        // The text is made on demand, so this has to be checked before Rux_GetString fills it in.
        EXPECT_EQ(v->bytes, nullptr);
        // The digits pass out of the caller's hands in both cases, whether the value keeps them or
        // becomes an int. The cleared mp_int leaves nothing for the destructor to free twice.
        EXPECT_EQ(big->dp, nullptr) << "the caller's digits were taken or freed";
        EXPECT_EQ(big->used, 0);
        EXPECT_STREQ(Rux_GetString(v), c.text);
    }
}

TEST(BignumValue, SetterReplacesTextAndOldForm) {
    Value v("some text");
    Big big("-123456789012345678901234567890");
    Rux_SetBignumObj(v, &big);
    EXPECT_EQ(v->typePtr, &ruxBignumType);
    EXPECT_EQ(v->bytes, nullptr);
    EXPECT_STREQ(Rux_GetString(v), "-123456789012345678901234567890");

    Big small("42");
    Rux_SetBignumObj(v, &small); // frees the old big integer
    EXPECT_EQ(v->typePtr, &ruxIntType);
    EXPECT_EQ(v->internalRep.longValue, 42);

    Big again("1");
    // The variant that also takes a file name and a line must normalise in the same way.
    Value d(Rux_DbNewBignumObj(&again, "x.c", 1));
    EXPECT_EQ(d->typePtr, &ruxIntType);
}

TEST(BignumValueDeathTest, SetterRefusesSharedValues) {
    Value v("5");
    // A second reference besides the one v holds makes the value shared.
    Rux_IncrRefCount(v);
    Big big("5");
    // The statement runs in a child process, so v is unchanged here and the extra reference can be
    // dropped normally.
    EXPECT_DEATH(Rux_SetBignumObj(v, &big), "Rux_SetBignumObj called with shared object");
    Rux_DecrRefCount(v);
}

TEST(BignumValue, TypeIsNotRegistered) {
    EXPECT_EQ(Rux_GetObjType("bignum"), nullptr);
}

// ------------------------------------------------------ getting digits out

TEST(GetBignum, CopiesFromEveryIntegerForm) {
    struct Case {
        const char *text;
        const char *decimal;
    };
    const Case cases[] = {
        {"0x10", "16"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"  0o777 ", "511"},
        {"0", "0"},
        {"99999999999999999999999", "99999999999999999999999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Value v(c.text);
        Big big;
        // The getter fills in digits of its own, so those allocated by the constructor are
        // released first and not overwritten.
        mp_clear(&big);
        ASSERT_EQ(Rux_GetBignumFromObj(nullptr, v, &big), RUX_OK);
        EXPECT_EQ(Decimal(&big), c.decimal);
        // A second read copies again from the cached form.
        Big second;
        mp_clear(&second);
        ASSERT_EQ(Rux_GetBignumFromObj(nullptr, v, &second), RUX_OK);
        EXPECT_EQ(Decimal(&second), c.decimal);
        // Only the last case is too large for a long. There the digits must have been copied,
        // since the value keeps its own and both sides will free theirs.
        if (v->typePtr == &ruxBignumType) {
            EXPECT_NE(second->dp, v->internalRep.twoPtrValue.ptr1);
        }
    }
    // Starts from the int form without any text. The magnitude, 2^63, does not fit a positive
    // long, so it cannot be had by simply negating the number.
    Value i(Rux_NewLongObj(LONG_MIN));
    Big big;
    mp_clear(&big);
    ASSERT_EQ(Rux_GetBignumFromObj(nullptr, i, &big), RUX_OK);
    EXPECT_EQ(Decimal(&big), "-9223372036854775808");
}

TEST(GetBignum, NonIntegersFail) {
    {
        TestInterp interp;
        Value v("1.0");
        Big big;
        mp_clear(&big);
        ASSERT_EQ(Rux_GetBignumFromObj(interp, v, &big), RUX_ERROR);
        // Text that reads as a floating-point number and a value that already is one give the same
        // message but different error codes, NUMBER here and INTEGER in the next block.
        EXPECT_EQ(interp.Result(), "expected integer but got \"1.0\"");
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE NUMBER");
    }
    {
        TestInterp interp;
        Value v(Rux_NewDoubleObj(2.0));
        Big big;
        mp_clear(&big);
        ASSERT_EQ(Rux_GetBignumFromObj(interp, v, &big), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected integer but got \"2.0\"");
        EXPECT_EQ(interp.ErrorCode(), "RUX VALUE INTEGER");
    }
    {
        TestInterp interp;
        Value v("08");
        Big big;
        mp_clear(&big);
        ASSERT_EQ(Rux_TakeBignumFromObj(interp, v, &big), RUX_ERROR);
        EXPECT_EQ(interp.Result(), "expected integer but got \"08\"");
    }
}

TEST(TakeBignum, UnsharedValueGivesUpItsDigits) {
    Big source("-340282366920938463463374607431768211456");
    Value v(Rux_NewBignumObj(&source));
    // Noted beforehand, because taking the digits clears the internal form.
    void *digits = v->internalRep.twoPtrValue.ptr1;
    Big big;
    mp_clear(&big);
    ASSERT_EQ(Rux_TakeBignumFromObj(nullptr, v, &big), RUX_OK);
    EXPECT_EQ(big->dp, digits);
    EXPECT_EQ(Decimal(&big), "-340282366920938463463374607431768211456");
    // The value had no text to fall back on, so it is left as a valid empty string with no type.
    EXPECT_EQ(v->typePtr, nullptr);
    EXPECT_STREQ(v->bytes, "");
    EXPECT_EQ(v->length, 0);
}

TEST(TakeBignum, ValueWithTextKeepsIt) {
    // Built from text, so the value can lose its number and still be complete; it only has to be
    // parsed again when next needed.
    Value v("340282366920938463463374607431768211456");
    Big big;
    mp_clear(&big);
    ASSERT_EQ(Rux_TakeBignumFromObj(nullptr, v, &big), RUX_OK);
    EXPECT_EQ(Decimal(&big), "340282366920938463463374607431768211456");
    EXPECT_EQ(v->typePtr, nullptr);
    EXPECT_STREQ(v->bytes, "340282366920938463463374607431768211456");
}

TEST(TakeBignum, SharedValueIsCopied) {
    Big source("340282366920938463463374607431768211456");
    Value v(Rux_NewBignumObj(&source));
    Rux_IncrRefCount(v);
    Big big;
    mp_clear(&big);
    ASSERT_EQ(Rux_TakeBignumFromObj(nullptr, v, &big), RUX_OK);
    // With a second holder the value must stay as it was, so the caller gets other digits with the
    // same content.
    EXPECT_EQ(v->typePtr, &ruxBignumType);
    EXPECT_NE(big->dp, v->internalRep.twoPtrValue.ptr1);
    EXPECT_EQ(Decimal(&big), "340282366920938463463374607431768211456");
    Rux_DecrRefCount(v);
}

// --------------------------------------------------- machine integers in

TEST(InitBignum, FromMachineIntegers) {
    // Left uninitialised on purpose: each RuxBNInit call allocates the digits, and so each is
    // followed by mp_clear before the next.
    mp_int big;
    RuxBNInitBignumFromLong(&big, LONG_MIN);
    EXPECT_EQ(big.sign, MP_NEG);
    // The magnitude is 2^63, a one followed by 63 zero bits.
    EXPECT_EQ(mp_count_bits(&big), 64);
    EXPECT_EQ(mp_get_mag_u64(&big), 1ull << 63);
    mp_clear(&big);

    RuxBNInitBignumFromLong(&big, 0);
    // Zero uses no digits and counts as positive.
    EXPECT_EQ(big.used, 0);
    EXPECT_EQ(big.sign, MP_ZPOS);
    mp_clear(&big);

    RuxBNInitBignumFromWideUInt(&big, UINT64_MAX);
    EXPECT_EQ(Decimal(&big), "18446744073709551615");
    // The largest 64-bit number needs the full number of digits reserved for a machine word.
    EXPECT_EQ(big.used, RUX_BIGNUM_WORD_DIGITS);
    mp_clear(&big);

    RuxBNInitBignumFromWideInt(&big, -5);
    EXPECT_EQ(Decimal(&big), "-5");
    mp_clear(&big);

    RuxBNInitBignumFromWideInt(&big, INT64_MIN);
    EXPECT_EQ(Decimal(&big), "-9223372036854775808");
    mp_clear(&big);
}

// ------------------------------------------------------ internal forms

TEST(BignumForm, OversizedAllocationIsShrunkToPack) {
    mp_int big;
    // The value needs few digits, but the allocation is above what the packed form can record, so
    // packing works only if the spare room is given up first.
    ASSERT_EQ(mp_init_size(&big, RUX_BIGNUM_PACK_MAX + 100), MP_OKAY);
    Big::Power(&big, 300);
    Value v(Rux_NewBignumObj(&big));
    ASSERT_TRUE(IsPacked(v));
    mp_int view;
    // The view points at digits that still belong to v, so it must not be cleared.
    RuxUnpackBignum(v, &view);
    EXPECT_LE(view.alloc, RUX_BIGNUM_PACK_MAX);
    EXPECT_EQ(mp_count_bits(&view), 301);
}

// Duplicates and frees of both forms; the sanitizer build sees any leak of
// digits or of the unpacked header.
TEST(BignumForm, BothFormsSurviveDuplication) {
    struct Case {
        int bits;
        bool packed;
    };
    // The number of bits that fill the largest digit count the packed form allows.
    const int digitLimitBits = RUX_BIGNUM_PACK_MAX * MP_DIGIT_BIT;
    const Case cases[] = {
        {1000000, true},
        {digitLimitBits - 1, true},   // exactly 0x7FFF digits
        {digitLimitBits, false},      // one digit more
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        Big big;
        // The packed cases use 2^bits - 1, which has bits binary digits. The last case uses 2^bits
        // itself, which needs one more and so spills into another digit.
        Big::Power(&big, c.bits, c.packed ? -1 : 0, true);
        // Copied before Rux_NewBignumObj takes the digits; afterwards big is empty and could not
        // be compared with.
        Big expected;
        ASSERT_EQ(mp_copy(&big, &expected), MP_OKAY);

        Value v(Rux_NewBignumObj(&big));
        ASSERT_EQ(v->typePtr, &ruxBignumType);
        EXPECT_EQ(IsPacked(v), c.packed);

        Value copy(Rux_DuplicateObj(v));
        ASSERT_EQ(copy->typePtr, &ruxBignumType);
        EXPECT_EQ(IsPacked(copy), c.packed);
        // In the packed form ptr1 is the digits, in the other the header. Either must be separate,
        // since both values free what they hold.
        EXPECT_NE(copy->internalRep.twoPtrValue.ptr1, v->internalRep.twoPtrValue.ptr1);
        mp_int a, b;
        RuxUnpackBignum(v, &a);
        RuxUnpackBignum(copy, &b);
        EXPECT_EQ(mp_cmp(&a, &expected), MP_EQ);
        EXPECT_EQ(mp_cmp(&b, &expected), MP_EQ);

        // Taking the digits of the unpacked form frees its header.
        Big taken;
        mp_clear(&taken);
        ASSERT_EQ(Rux_TakeBignumFromObj(nullptr, copy, &taken), RUX_OK);
        EXPECT_EQ(mp_cmp(&taken, &expected), MP_EQ);
    }
}

// The printed text of a million bits reads back as the same integer.
TEST(BignumForm, MillionBitsSurvivePrinting) {
    Big big;
    Big::Power(&big, 1000000, -1);
    Big expected;
    // The comparison at the end needs the number after big has given up its digits.
    ASSERT_EQ(mp_copy(&big, &expected), MP_OKAY);
    Value v(Rux_NewBignumObj(&big));
    ASSERT_TRUE(IsPacked(v));

    int length;
    const char *text = Rux_GetStringFromObj(v, &length);
    // 1000000 * log10(2) is about 301029.996, which makes 301030 decimal digits.
    ASSERT_EQ(length, 301030);
    EXPECT_EQ(std::string(text, 12), "990065622929");
    EXPECT_EQ(text[length - 1], '5');

    Value back(text);
    // Parses the text into the value itself; without this back would hold only text and have no
    // digits to unpack.
    ASSERT_EQ(RuxParseNumber(nullptr, back, nullptr, nullptr, -1, nullptr, 0), RUX_OK);
    mp_int parsed;
    RuxUnpackBignum(back, &parsed);
    EXPECT_EQ(mp_cmp(&parsed, &expected), MP_EQ);
}

// Printing cuts the text in groups; every group boundary must keep its zeros.
TEST(BignumForm, PrintingAgreesWithTheLibrary) {
    // Each lies outside the range of a long, so none turns into an int, whose printing is a
    // different path. The first two are almost all zeros, where a group printed without its
    // leading zeros would shorten the text.
    const char *texts[] = {
        "10000000000000000000000000000000000000000000000000000000000000000000000000",
        "-1000000000000000000000000000000000000000000000000000000000000000000000001",
        "123456789012345678901234567890123456789012345678901234567890",
        "-9223372036854775809",
        "18446744073709551616",
    };
    for (const char *t : texts) {
        Big big(t);
        Value v(Rux_NewBignumObj(&big));
        EXPECT_STREQ(Rux_GetString(v), t);
    }
    for (int bits : {64, 65, 119, 120, 121, 1000, 20000}) {
        Big big;
        Big::Power(&big, bits, -1);
        // Taken before the value is made, for the same reason as above: big is empty afterwards.
        std::string expected = Decimal(&big);
        Value v(Rux_NewBignumObj(&big));
        EXPECT_EQ(Rux_GetString(v), expected) << bits;
    }
}

} // namespace
