/*
 * ruxDecls.h - the core's public function tables as an extension reads
 * them, expanded from ruxStubs.def.
 *
 * An extension compiled with USE_RUX_STUBS calls no core function by its
 * linked name: every Rux_ call becomes an indirect call through the table
 * its stub library bound at load time (Rux_InitStubs), so the extension
 * links against no particular build of the core.  The internal tables stay
 * opaque here; the core and its own packages read them through
 * ruxIntDecls.h.
 */
#ifndef RUX_DECLS_H
#define RUX_DECLS_H

RUX_EXTERN_C_BEGIN

#define RUX_STUB_SLOT_ruxStubs(slot, type, name, field, params) type(*field) params;
#define RUX_STUB_EMPTY_ruxStubs(slot) void (*reserved##slot)(void);
#define RUX_STUB_SLOT_ruxIntStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_ruxIntStubs(slot)
#define RUX_STUB_SLOT_ruxIntPlatStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_ruxIntPlatStubs(slot)
#define RUX_STUB_SLOT_ruxTomMathStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_ruxTomMathStubs(slot)

typedef struct RuxStubs {
    unsigned int magic;
    const RuxStubHooks *hooks;
#include "ruxStubs.def"
} RuxStubs;

/* This platform has no public platform calls: the table is its head. */
typedef struct RuxPlatStubs {
    unsigned int magic;
    const void *hooks;
} RuxPlatStubs;

#undef RUX_STUB_SLOT_ruxStubs
#undef RUX_STUB_EMPTY_ruxStubs
#undef RUX_STUB_SLOT_ruxTomMathStubs
#undef RUX_STUB_EMPTY_ruxTomMathStubs
#define RUX_STUB_SLOT_ruxStubs(slot, type, name, field, params)
#define RUX_STUB_EMPTY_ruxStubs(slot)
#define RUX_STUB_SLOT_ruxTomMathStubs(slot, type, name, field, params)             \
    type(*field) params;
#define RUX_STUB_EMPTY_ruxTomMathStubs(slot) void (*reserved##slot)(void);

/* The big-integer calls, handed out as the client data of package
 * rux::tommath. */
typedef struct RuxTomMathStubs {
    unsigned int magic;
    const void *hooks;
#include "ruxStubs.def"
} RuxTomMathStubs;

#undef RUX_STUB_SLOT_ruxStubs
#undef RUX_STUB_EMPTY_ruxStubs
#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#undef RUX_STUB_SLOT_ruxTomMathStubs
#undef RUX_STUB_EMPTY_ruxTomMathStubs

/* The object system's tables, whose layout belongs to it. */
struct RuxOOStubs;
struct RuxOOIntStubs;

/* The stub library every extension links: binds the globals below to the
 * tables of the interpreter the extension is loaded into and answers the
 * core's version, or null with the error left in interp. */
const char *Rux_InitStubs(Rux_Interp *interp, const char *version, int exact);
const char *RuxOOInitializeStubs(Rux_Interp *interp, const char *version);

/* One set per extension: the stub library keeps them hidden inside it. */
extern const RuxStubs *ruxStubsPtr;
extern const RuxPlatStubs *ruxPlatStubsPtr;
extern const struct RuxIntStubs *ruxIntStubsPtr;
extern const struct RuxIntPlatStubs *ruxIntPlatStubsPtr;
extern const struct RuxOOStubs *ruxOOStubsPtr;
extern const struct RuxOOIntStubs *ruxOOIntStubsPtr;

RUX_EXTERN_C_END

#if defined(USE_RUX_STUBS)
/* "#define Rux_Foo (ruxStubsPtr->rux_Foo)" for every slot of the public
 * table: the build makes it from ruxStubs.def and installs it beside this
 * header. */
#include <ruxStubMacros.h>
#endif

#endif /* RUX_DECLS_H */
