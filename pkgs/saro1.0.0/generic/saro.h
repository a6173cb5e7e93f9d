/*
 * saro.h - the connectivity core's interface for the database drivers: the
 * SQL tokenizer, the SQL-state classes, and the function table saroStubs
 * through which a driver reaches both.
 *
 * A driver never links libsaro1.0.0 by name.  Compiled with USE_SARO_STUBS
 * (which linking saro_stub gives) its Saro_ calls go through saroStubsPtr,
 * which SaroInitializeStubs binds to the table package saro hands out; the
 * revision rises with every slot appended, the epoch only with a change that
 * breaks the slots there are.
 */
#ifndef SARO_H
#define SARO_H

#include "rux.h"

RUX_EXTERN_C_BEGIN

#define SARO_STUBS_EPOCH 0
#define SARO_STUBS_REVISION 3

/* The slots in table order: (type, name, field, parameters). */
#define SARO_STUB_SLOTS(X)                                                                \
    X(int, Saro_Init, saro_Init, (Rux_Interp * interp))                                   \
    X(Rux_Obj *, Saro_TokenizeSql, saro_TokenizeSql, (Rux_Interp * interp, const char *sql)) \
    X(const char *, Saro_MapSqlState, saro_MapSqlState, (const char *sqlstate))

typedef struct SaroStubs {
    unsigned int magic;
    int epoch;
    int revision;
    const void *hooks;
#define SARO_STUB_FIELD(type, name, field, params) type(*field) params;
    SARO_STUB_SLOTS(SARO_STUB_FIELD)
#undef SARO_STUB_FIELD
} SaroStubs;

/* In libsaro1.0.0 itself. */
#define SARO_STUB_DECLARE(type, name, field, params) type name params;
SARO_STUB_SLOTS(SARO_STUB_DECLARE)
#undef SARO_STUB_DECLARE
extern const SaroStubs saroStubs;

/* In each driver: its own copy, from saro_stub. */
const char *SaroInitializeStubs(Rux_Interp *interp, const char *version, int epoch,
                                int revision);
extern const SaroStubs *saroStubsPtr;

RUX_EXTERN_C_END

#if defined(USE_SARO_STUBS)
#define Saro_TokenizeSql (saroStubsPtr->saro_TokenizeSql)
#define Saro_MapSqlState (saroStubsPtr->saro_MapSqlState)
#endif

#endif /* SARO_H */
