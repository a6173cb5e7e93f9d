// mivoStubInit.cpp - the class extension's function tables, which packages
// Mivo and mivo hand out as their client data.
//
// Both are constant data expanded from the rows of mivoStubs.def, so a row
// whose signature differs from its function's declaration does not compile,
// and a reserved slot is a null entry in its place.
#include "mivoInt.h"

extern "C" {

#define MIVO_STUB_SLOT_VALUE(slot, type, name, field, params) &name,
#define MIVO_STUB_EMPTY_VALUE(slot) nullptr,
#define MIVO_STUB_NOTHING(...)

#define RUX_STUB_SLOT_mivoStubs MIVO_STUB_NOTHING
#define RUX_STUB_EMPTY_mivoStubs MIVO_STUB_NOTHING
#define RUX_STUB_SLOT_mivoIntStubs MIVO_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_mivoIntStubs MIVO_STUB_EMPTY_VALUE

constinit const MivoIntStubs mivoIntStubs = {
    RUX_STUB_MAGIC,
    MIVO_STUBS_EPOCH,
    MIVO_STUBS_REVISION,
    nullptr,
#include "mivoStubs.def"
};

constinit const MivoStubHooks mivoStubHooks = {&mivoIntStubs};

#undef RUX_STUB_SLOT_mivoStubs
#undef RUX_STUB_EMPTY_mivoStubs
#undef RUX_STUB_SLOT_mivoIntStubs
#undef RUX_STUB_EMPTY_mivoIntStubs
#define RUX_STUB_SLOT_mivoStubs MIVO_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_mivoStubs MIVO_STUB_EMPTY_VALUE
#define RUX_STUB_SLOT_mivoIntStubs MIVO_STUB_NOTHING
#define RUX_STUB_EMPTY_mivoIntStubs MIVO_STUB_NOTHING

constinit const MivoStubs mivoStubs = {
    RUX_STUB_MAGIC,
    MIVO_STUBS_EPOCH,
    MIVO_STUBS_REVISION,
    &mivoStubHooks,
#include "mivoStubs.def"
};

} // extern "C"
