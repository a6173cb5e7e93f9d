// stubs.cpp - the function tables through which extensions reach the core.
//
// Every table starts with the magic word and the hooks to the other tables;
// the slots follow the head.  Until the slots are filled in, the public
// table is its head alone, so an extension's check of the magic word already
// works against a real interpreter.
#include "interp/interpInt.h"

struct RuxStubs {
    RuxStubTableHead head;
};

extern "C" {

const RuxStubHooks ruxStubHooks = {nullptr, nullptr, nullptr};

const RuxStubs ruxStubs = {{RUX_STUB_MAGIC, &ruxStubHooks}};

} // extern "C"
