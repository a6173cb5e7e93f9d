/*
 * ruxIntDecls.h - the core's internal function tables, expanded from
 * ruxStubs.def, and a declaration of every function they carry.
 *
 * Read by the core's table file and by the packages built with the core.
 * The declarations are the rows' own (the big-integer rows excepted: those
 * are libtommath's, whose header declares them): where a header of the function's area
 * declares it too, any file that sees both makes the compiler hold the two
 * to one signature (the function-table test includes every such header).
 */
#ifndef RUX_INT_DECLS_H
#define RUX_INT_DECLS_H

#include "ruxInt.h"

/* Kinds whose areas' headers the interpreter's floor may not read. */
struct AuxDataType;
struct InstructionInfo;
struct in_addr;
typedef struct __dirstream RuxDir;
typedef int(CompileHookProc)(Rux_Interp *interp, CompileEnv *envPtr,
                             Rux_ClientData clientData);
typedef void(ProcErrorProc)(Rux_Interp *interp, Rux_Obj *procNameObj);

#define RUX_STUB_DECLARE(slot, type, name, field, params) RUX_INT_EXTERN type name params;
#define RUX_STUB_FIELD(slot, type, name, field, params) type(*field) params;
#define RUX_STUB_RESERVED(slot) void (*reserved##slot)(void);
#define RUX_STUB_NOTHING(...)

#define RUX_STUB_SLOT_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_DECLARE
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_DECLARE
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxTomMathStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxTomMathStubs RUX_STUB_NOTHING
/* A package built with USE_RUX_STUBS reads only the tables' layout: its
 * calls are the macros at the end, and a declaration of a row that the
 * public table carries too would be expanded by that table's macro. */
#if !defined(USE_RUX_STUBS)
#include "ruxStubs.def"
#endif

#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_FIELD
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_RESERVED
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING

RUX_EXTERN_C_BEGIN

typedef struct RuxIntStubs {
    unsigned int magic;
    const void *hooks;
#include "ruxStubs.def"
} RuxIntStubs;

#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_FIELD
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_RESERVED

typedef struct RuxIntPlatStubs {
    unsigned int magic;
    const void *hooks;
#include "ruxStubs.def"
} RuxIntPlatStubs;

RUX_EXTERN_C_END

#undef RUX_STUB_SLOT_ruxStubs
#undef RUX_STUB_EMPTY_ruxStubs
#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#undef RUX_STUB_SLOT_ruxTomMathStubs
#undef RUX_STUB_EMPTY_ruxTomMathStubs
#undef RUX_STUB_DECLARE
#undef RUX_STUB_FIELD
#undef RUX_STUB_RESERVED
#undef RUX_STUB_NOTHING

#if defined(USE_RUX_STUBS)
/* "#define RuxFoo (ruxIntStubsPtr->ruxFoo)" for every row of the two
 * internal tables that the public table lacks: the build makes it from
 * ruxStubs.def beside the public table's macros. */
#include <ruxIntStubMacros.h>
#else
/* The tables are the one way extensions reach the core, so they are
 * exported although the rest of the library is hidden. */
RUX_EXTERN_C_BEGIN
RUX_EXTERN const RuxStubHooks ruxStubHooks;
RUX_EXTERN const RuxStubs ruxStubs;
RUX_EXTERN const RuxPlatStubs ruxPlatStubs;
RUX_EXTERN const RuxIntStubs ruxIntStubs;
RUX_EXTERN const RuxIntPlatStubs ruxIntPlatStubs;
RUX_EXTERN const RuxTomMathStubs ruxTomMathStubs;
RUX_EXTERN_C_END
#endif

#endif /* RUX_INT_DECLS_H */
