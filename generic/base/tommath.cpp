// tommath.cpp - package rux::tommath: libtommath's calls offered to
// extensions through the table ruxTomMathStubs.
//
// An extension does its big-integer arithmetic with the core's copy of
// libtommath, so that the integers it hands over and takes back are the
// core's own records.  The slots are libtommath's functions themselves,
// reached by the names the table has always carried.
#include "base/baseInt.h"
#include "ruxIntDecls.h"

#include <stddef.h>

// Exported by libtommath under the names the table carries, though its
// header no longer declares them: older ones it keeps for compatibility,
// internal ones it keeps private.
extern "C" {
mp_err fast_s_mp_mul_digs(const mp_int *a, const mp_int *b, mp_int *c, int digs);
mp_err fast_s_mp_sqr(const mp_int *a, mp_int *b);
mp_err mp_karatsuba_mul(const mp_int *a, const mp_int *b, mp_int *c);
mp_err mp_karatsuba_sqr(const mp_int *a, mp_int *b);
mp_err mp_toom_mul(const mp_int *a, const mp_int *b, mp_int *c);
mp_err mp_toom_sqr(const mp_int *a, mp_int *b);
mp_err s_mp_add(const mp_int *a, const mp_int *b, mp_int *c);
mp_err s_mp_sub(const mp_int *a, const mp_int *b, mp_int *c);
mp_err s_mp_mul_digs(const mp_int *a, const mp_int *b, mp_int *c, int digs);
mp_err s_mp_sqr(const mp_int *a, mp_int *b);
void s_mp_reverse(unsigned char *s, size_t len);
}

namespace {

// The one call libtommath no longer has under any name: it now takes the
// length as a size.
void RuxBN_reverse(unsigned char *s, int len) {
    if (len > 0) {
        s_mp_reverse(s, static_cast<size_t>(len));
    }
}

// Every other slot is libtommath's call of the same name, the retired ones
// included: extensions built for them expect their old contracts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define RUX_TOMMATH_SAME(X)                                                   \
    X(mp_add) X(mp_add_d) X(mp_and) X(mp_clamp) X(mp_clear) X(mp_clear_multi)  \
    X(mp_cmp) X(mp_cmp_d) X(mp_cmp_mag) X(mp_copy) X(mp_count_bits) X(mp_div)  \
    X(mp_div_d) X(mp_div_2) X(mp_div_2d) X(mp_div_3) X(mp_exch) X(mp_expt_d)   \
    X(mp_grow) X(mp_init) X(mp_init_copy) X(mp_init_multi) X(mp_init_set)      \
    X(mp_init_size) X(mp_lshd) X(mp_mod) X(mp_mod_2d) X(mp_mul) X(mp_mul_d)    \
    X(mp_mul_2) X(mp_mul_2d) X(mp_neg) X(mp_or) X(mp_radix_size)               \
    X(mp_read_radix) X(mp_rshd) X(mp_shrink) X(mp_set) X(mp_sqr) X(mp_sqrt)    \
    X(mp_sub) X(mp_sub_d) X(mp_to_unsigned_bin) X(mp_to_unsigned_bin_n)        \
    X(mp_toradix_n) X(mp_unsigned_bin_size) X(mp_xor) X(mp_zero)               \
    X(fast_s_mp_mul_digs) X(fast_s_mp_sqr) X(mp_karatsuba_mul)                 \
    X(mp_karatsuba_sqr) X(mp_toom_mul) X(mp_toom_sqr) X(s_mp_add)              \
    X(s_mp_mul_digs) X(s_mp_sqr) X(s_mp_sub) X(mp_init_set_int) X(mp_set_int)  \
    X(mp_cnt_lsb)
#define RUX_TOMMATH_ALIAS(name) constexpr auto RuxBN_##name = &name;
RUX_TOMMATH_SAME(RUX_TOMMATH_ALIAS)
#undef RUX_TOMMATH_ALIAS
#undef RUX_TOMMATH_SAME
#pragma GCC diagnostic pop

} // namespace

extern "C" {

#define RUX_STUB_NOTHING(...)
#define RUX_STUB_SLOT_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxTomMathStubs(slot, type, name, field, params) name,
#define RUX_STUB_EMPTY_ruxTomMathStubs(slot) nullptr,

constinit const RuxTomMathStubs ruxTomMathStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxStubs.def"
};

int RuxTommath_Init(Rux_Interp *interp) {
    return Rux_PkgProvideEx(interp, "rux::tommath", "8.6.0",
                            const_cast<RuxTomMathStubs *>(&ruxTomMathStubs)) == RUX_OK
               ? RUX_OK
               : RUX_ERROR;
}

} // extern "C"
