// stubinit.cpp - the object system's function tables: the public one,
// which package RuxOO hands out, and the internal one its hooks lead to.
//
// Both are constant data expanded from the rows of ruxOOStubs.def, so a row
// whose signature differs from its function's declaration does not compile.
#include "oo/ooInt.h"
#include "ruxOOIntDecls.h"

extern "C" {

#define RUX_STUB_SLOT_VALUE(slot, type, name, field, params) &name,
#define RUX_STUB_NOTHING(...)

#define RUX_STUB_SLOT_ruxOOStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxOOIntStubs RUX_STUB_SLOT_VALUE

constinit const RuxOOIntStubs ruxOOIntStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxOOStubs.def"
};

constinit const RuxOOStubHooks ruxOOStubHooks = {&ruxOOIntStubs};

#undef RUX_STUB_SLOT_ruxOOStubs
#undef RUX_STUB_SLOT_ruxOOIntStubs
#define RUX_STUB_SLOT_ruxOOStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_SLOT_ruxOOIntStubs RUX_STUB_NOTHING

constinit const RuxOOStubs ruxOOStubs = {
    RUX_STUB_MAGIC,
    &ruxOOStubHooks,
#include "ruxOOStubs.def"
};

} // extern "C"
