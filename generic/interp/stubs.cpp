// stubs.cpp - the function tables through which extensions reach the core.
//
// Every table is constant data expanded from the rows of ruxStubs.def, so a
// slot can neither move nor change its signature unseen: a row whose type
// differs from the function's own declaration does not compile.
#include "interp/interpInt.h"
#include "ruxIntDecls.h"

#include <stdint.h>


extern "C" {

// The one slot whose procedure is not the function of its name: older
// extensions hand the socket over as an int.
int sockMinimumBuffersOld(int sock, int size) {
    return ruxIntStubs.ruxSockMinimumBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(sock)),
                                             size);
}

#define RUX_STUB_SLOT_VALUE(slot, type, name, field, params) &name,
#define RUX_STUB_NULL(slot) nullptr,
#define RUX_STUB_NOTHING(...)

constinit const RuxPlatStubs ruxPlatStubs = {RUX_STUB_MAGIC, nullptr};

#define RUX_STUB_SLOT_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NULL
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxTomMathStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxTomMathStubs RUX_STUB_NOTHING

constinit const RuxIntStubs ruxIntStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxStubs.def"
};

#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NULL

constinit const RuxIntPlatStubs ruxIntPlatStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxStubs.def"
};

constinit const RuxStubHooks ruxStubHooks = {&ruxPlatStubs, &ruxIntStubs, &ruxIntPlatStubs};

#undef RUX_STUB_SLOT_ruxStubs
#undef RUX_STUB_EMPTY_ruxStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NULL
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING

constinit const RuxStubs ruxStubs = {
    RUX_STUB_MAGIC,
    &ruxStubHooks,
#include "ruxStubs.def"
};

} // extern "C"
