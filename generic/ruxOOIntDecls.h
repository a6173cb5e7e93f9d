/*
 * ruxOOIntDecls.h - the object system's internal function table, expanded
 * from ruxOOStubs.def, for the core's table file and the packages built
 * with the core (the class extension builds its methods through it).
 *
 * Its slots take the records of ruxOOInt.h, which is why it is a header of
 * its own: an extension of the public calls alone never reads those.
 */
#ifndef RUX_OO_INT_DECLS_H
#define RUX_OO_INT_DECLS_H

#include "ruxOOInt.h"
#include "ruxOODecls.h"

RUX_EXTERN_C_BEGIN

#define RUX_STUB_SLOT_ruxOOStubs(slot, type, name, field, params)
#define RUX_STUB_SLOT_ruxOOIntStubs(slot, type, name, field, params) type(*field) params;

typedef struct RuxOOIntStubs {
    unsigned int magic;
    const void *hooks; /* always null */
#include "ruxOOStubs.def"
} RuxOOIntStubs;

#undef RUX_STUB_SLOT_ruxOOStubs
#undef RUX_STUB_SLOT_ruxOOIntStubs

RUX_EXTERN const RuxOOIntStubs ruxOOIntStubs;

RUX_EXTERN_C_END

#if defined(USE_RUX_STUBS)
/* The internal table's call macros, made by the build from its rows. */
#include <ruxOOIntStubMacros.h>
#endif

#endif /* RUX_OO_INT_DECLS_H */
