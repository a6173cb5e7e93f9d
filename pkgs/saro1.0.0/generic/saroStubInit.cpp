// saroStubInit.cpp - the connectivity core's function table, which package
// saro hands out as its client data.
#include "saro.h"

extern "C" const SaroStubs saroStubs = {
    RUX_STUB_MAGIC,
    SARO_STUBS_EPOCH,
    SARO_STUBS_REVISION,
    nullptr,
#define SARO_STUB_ENTRY(type, name, field, params) name,
    SARO_STUB_SLOTS(SARO_STUB_ENTRY)
#undef SARO_STUB_ENTRY
};
