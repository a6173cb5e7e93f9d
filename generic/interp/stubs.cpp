// stubs.cpp - the function tables through which extensions reach the core.
//
// Every table starts with the magic word and the hooks to the other tables;
// the slots follow the head.  Until the slots are filled in, the public
// table is its head alone, so an extension's check of the magic word already
// works against a real interpreter.
#include "ruxInt.h"

struct RuxStubs {
    RuxStubTableHead head;
};

extern "C" {

// The tables are the one way extensions reach the core, so they are exported
// although the rest of the library is hidden.
RUX_EXTERN const RuxStubHooks ruxStubHooks;
RUX_EXTERN const RuxStubs ruxStubs;

const RuxStubHooks ruxStubHooks = {nullptr, nullptr, nullptr};

const RuxStubs ruxStubs = {{RUX_STUB_MAGIC, &ruxStubHooks}};

} // extern "C"
