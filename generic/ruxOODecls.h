/*
 * ruxOODecls.h - the object system's public function table as an
 * extension reads it, expanded from ruxOOStubs.def.
 *
 * The table comes as the client data of package RuxOO; its hooks lead to
 * the internal table, whose layout ruxOOIntDecls.h gives to the packages
 * built with the core.  An extension compiled with USE_RUX_STUBS calls the
 * public functions of ruxOO.h through the table its stub library bound
 * (RuxOOInitializeStubs), never by their linked names.
 */
#ifndef RUX_OO_DECLS_H
#define RUX_OO_DECLS_H

#include "ruxOO.h"

RUX_EXTERN_C_BEGIN

/* The record the public table's hooks point at. */
typedef struct RuxOOStubHooks {
    const struct RuxOOIntStubs *ruxOOIntStubs;
} RuxOOStubHooks;

#define RUX_STUB_SLOT_ruxOOStubs(slot, type, name, field, params) type(*field) params;
#define RUX_STUB_SLOT_ruxOOIntStubs(slot, type, name, field, params)

typedef struct RuxOOStubs {
    unsigned int magic;
    const RuxOOStubHooks *hooks;
#include "ruxOOStubs.def"
} RuxOOStubs;

#undef RUX_STUB_SLOT_ruxOOStubs
#undef RUX_STUB_SLOT_ruxOOIntStubs

/* The core's own copies; extensions reach them only through the package. */
RUX_EXTERN const RuxOOStubs ruxOOStubs;
RUX_EXTERN const RuxOOStubHooks ruxOOStubHooks;

RUX_EXTERN_C_END

#if defined(USE_RUX_STUBS)
/* "#define Rux_Foo (ruxOOStubsPtr->rux_Foo)" for every slot of the public
 * table: the build makes it from ruxOOStubs.def and installs it beside
 * this header. */
#include <ruxOOStubMacros.h>
#endif

#endif /* RUX_OO_DECLS_H */
