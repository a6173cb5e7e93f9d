/*
 * pqStubs.h - the PostgreSQL client library as the driver sees it: its
 * handles as opaque pointers, the few constants the driver passes or reads,
 * and the table of entry points filled by name when the library is loaded.
 *
 * The client library is never linked: the driver loads it at run time and
 * calls it only through pqStubs (pqStubs->PQexec(...)).
 */
#ifndef PQ_STUBS_H
#define PQ_STUBS_H

#include "rux.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef unsigned int Oid;
typedef void (*PQnoticeProcessor)(void *argument, const char *message);

/* Result statuses the driver tells apart; any other is a success. */
enum : int {
    PGRES_EMPTY_QUERY = 0,
    PGRES_BAD_RESPONSE = 5,
    PGRES_NONFATAL_ERROR = 6,
    PGRES_FATAL_ERROR = 7
};
enum : int { PG_DIAG_SQLSTATE = 'C', PG_DIAG_MESSAGE_PRIMARY = 'M' };

/* The entry points in table order: (result, name, parameters). */
#define PQ_ENTRY_POINTS(X)                                                                        \
    X(const char *, pg_encoding_to_char, (int))                                                   \
    X(void, PQclear, (PGresult *))                                                                \
    X(int, PQclientEncoding, (const PGconn *))                                                    \
    X(char *, PQcmdTuples, (PGresult *))                                                          \
    X(PGconn *, PQconnectdb, (const char *))                                                      \
    X(char *, PQerrorMessage, (const PGconn *))                                                   \
    X(PGresult *, PQdescribePrepared, (PGconn *, const char *))                                   \
    X(PGresult *, PQexec, (PGconn *, const char *))                                               \
    X(PGresult *, PQexecPrepared,                                                                 \
      (PGconn *, const char *, int, const char *const *, const int *, const int *, int))          \
    X(char *, PQdb, (const PGconn *))                                                             \
    X(void, PQfinish, (PGconn *))                                                                 \
    X(char *, PQfname, (const PGresult *, int))                                                   \
    X(int, PQfnumber, (const PGresult *, const char *))                                           \
    X(Oid, PQftype, (const PGresult *, int))                                                      \
    X(int, PQgetisnull, (const PGresult *, int, int))                                             \
    X(int, PQgetlength, (const PGresult *, int, int))                                             \
    X(char *, PQgetvalue, (const PGresult *, int, int))                                           \
    X(char *, PQhost, (const PGconn *))                                                           \
    X(int, PQnfields, (const PGresult *))                                                         \
    X(int, PQnparams, (const PGresult *))                                                         \
    X(int, PQntuples, (const PGresult *))                                                         \
    X(char *, PQoptions, (const PGconn *))                                                        \
    X(Oid, PQparamtype, (const PGresult *, int))                                                  \
    X(char *, PQpass, (const PGconn *))                                                           \
    X(char *, PQport, (const PGconn *))                                                           \
    X(PGresult *, PQprepare, (PGconn *, const char *, const char *, int, const Oid *))            \
    X(char *, PQresultErrorField, (const PGresult *, int))                                        \
    X(int, PQresultStatus, (const PGresult *))                                                    \
    X(int, PQsetClientEncoding, (PGconn *, const char *))                                         \
    X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn *, PQnoticeProcessor, void *))             \
    X(int, PQstatus, (const PGconn *))                                                            \
    X(char *, PQuser, (const PGconn *))                                                           \
    X(char *, PQtty, (const PGconn *))

typedef struct PqClientStubs {
#define PQ_STUB_FIELD(result, name, params) result(*name) params;
    PQ_ENTRY_POINTS(PQ_STUB_FIELD)
#undef PQ_STUB_FIELD
} PqClientStubs;

extern const PqClientStubs *pqStubs;

/* Loads the client library by the loader's search; returns its handle, or
 * null with the last attempt's message in interp.  Called under pgMutex. */
Rux_LoadHandle PostgresqlInitStubs(Rux_Interp *interp);

#endif /* PQ_STUBS_H */
