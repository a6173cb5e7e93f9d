/*
 * mivoDecls.h - the class extension's function tables, expanded from
 * mivoStubs.def.
 *
 * Both tables begin with the magic word, an epoch and a revision, then the
 * hooks pointer; a package binds them by requiring package Mivo, whose
 * client data is mivoStubs, and following its hooks to mivoIntStubs.  The
 * slots take the records of mivoInt.h, which includes this header once
 * they are declared.
 */
#ifndef MIVO_DECLS_H
#define MIVO_DECLS_H

extern "C" {

#define MIVO_STUBS_EPOCH 0
#define MIVO_STUBS_REVISION 144

typedef struct MivoStubHooks {
    const struct MivoIntStubs *mivoIntStubs;
} MivoStubHooks;

#define RUX_STUB_SLOT_mivoStubs(slot, type, name, field, params) type(*field) params;
#define RUX_STUB_EMPTY_mivoStubs(slot) void (*reserved##slot)(void);
#define RUX_STUB_SLOT_mivoIntStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_mivoIntStubs(slot)

typedef struct MivoStubs {
    unsigned int magic;
    int epoch;
    int revision;
    const MivoStubHooks *hooks;
#include "mivoStubs.def"
} MivoStubs;

#undef RUX_STUB_SLOT_mivoStubs
#undef RUX_STUB_EMPTY_mivoStubs
#undef RUX_STUB_SLOT_mivoIntStubs
#undef RUX_STUB_EMPTY_mivoIntStubs
#define RUX_STUB_SLOT_mivoStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_mivoStubs(slot)
#define RUX_STUB_SLOT_mivoIntStubs(slot, type, name, field, params) type(*field) params;
#define RUX_STUB_EMPTY_mivoIntStubs(slot) void (*reserved##slot)(void);

typedef struct MivoIntStubs {
    unsigned int magic;
    int epoch;
    int revision;
    const void *hooks; /* always null */
#include "mivoStubs.def"
} MivoIntStubs;

#undef RUX_STUB_SLOT_mivoStubs
#undef RUX_STUB_EMPTY_mivoStubs
#undef RUX_STUB_SLOT_mivoIntStubs
#undef RUX_STUB_EMPTY_mivoIntStubs

/* The extension's own copies; other packages reach them only through the
 * package's client data. */
extern const MivoStubs mivoStubs;
extern const MivoIntStubs mivoIntStubs;

} // extern "C"

#if defined(USE_MIVO_STUBS)
/* Set by the binding package from the client data of package Mivo; then
 * "#define Mivo_Foo (mivoStubsPtr->mivo_Foo)" for every slot, which the
 * build writes from mivoStubs.def. */
extern "C" const MivoStubs *mivoStubsPtr;
extern "C" const MivoIntStubs *mivoIntStubsPtr;
#include <mivoStubMacros.h>
#include <mivoIntStubMacros.h>
#endif

#endif /* MIVO_DECLS_H */
