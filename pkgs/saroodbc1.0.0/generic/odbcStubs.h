/*
 * odbcStubs.h - the ODBC driver manager and installer as the driver sees
 * them: the few types of the ODBC 3 call interface it passes, and the table
 * of entry points filled by name when the driver manager is loaded.
 *
 * The driver manager is never linked: the driver loads it at run time and
 * calls it only through odbcStubs (odbcStubs->SQLFetch(...)), so the types here are the interface's
 * own widths on this platform (64-bit lengths, 16-bit wide characters), not
 * a header of any one driver manager.
 */
#ifndef ODBC_STUBS_H
#define ODBC_STUBS_H

#include "rux.h"

#include <stdint.h>

typedef int16_t SQLSMALLINT;
typedef uint16_t SQLUSMALLINT;
typedef int32_t SQLINTEGER;
typedef uint32_t SQLUINTEGER;
typedef int64_t SQLLEN;
typedef uint64_t SQLULEN;
typedef int16_t SQLRETURN;
typedef uint16_t SQLWCHAR;
typedef void *SQLPOINTER;
typedef void *SQLHANDLE;
typedef void *SQLHWND;

#define SQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)
#define SQL_NO_DATA 100

enum : SQLSMALLINT { SQL_HANDLE_ENV = 1, SQL_HANDLE_DBC = 2, SQL_HANDLE_STMT = 3 };

/* The driver manager's entry points in table order: (result, name, parameters). */
#define ODBC_ENTRY_POINTS(X)                                                                  \
    X(SQLRETURN, SQLAllocHandle, (SQLSMALLINT, SQLHANDLE, SQLHANDLE *))                       \
    X(SQLRETURN, SQLBindParameter,                                                            \
      (SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, \
       SQLPOINTER, SQLLEN, SQLLEN *))                                                         \
    X(SQLRETURN, SQLCloseCursor, (SQLHANDLE))                                                 \
    X(SQLRETURN, SQLColumnsW,                                                                 \
      (SQLHANDLE, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,  \
       SQLWCHAR *, SQLSMALLINT))                                                              \
    X(SQLRETURN, SQLDataSourcesW,                                                             \
      (SQLHANDLE, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLWCHAR *,           \
       SQLSMALLINT, SQLSMALLINT *))                                                           \
    X(SQLRETURN, SQLDescribeColW,                                                             \
      (SQLHANDLE, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLSMALLINT *,        \
       SQLULEN *, SQLSMALLINT *, SQLSMALLINT *))                                              \
    X(SQLRETURN, SQLDescribeParam,                                                            \
      (SQLHANDLE, SQLUSMALLINT, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *))      \
    X(SQLRETURN, SQLDisconnect, (SQLHANDLE))                                                  \
    X(SQLRETURN, SQLDriverConnectW,                                                           \
      (SQLHANDLE, SQLHWND, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *,   \
       SQLUSMALLINT))                                                                         \
    X(SQLRETURN, SQLDriversW,                                                                 \
      (SQLHANDLE, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLWCHAR *,           \
       SQLSMALLINT, SQLSMALLINT *))                                                           \
    X(SQLRETURN, SQLEndTran, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT))                           \
    X(SQLRETURN, SQLExecute, (SQLHANDLE))                                                     \
    X(SQLRETURN, SQLFetch, (SQLHANDLE))                                                       \
    X(SQLRETURN, SQLForeignKeysW,                                                             \
      (SQLHANDLE, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,  \
       SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT))            \
    X(SQLRETURN, SQLFreeHandle, (SQLSMALLINT, SQLHANDLE))                                     \
    X(SQLRETURN, SQLGetConnectAttr, (SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *)) \
    X(SQLRETURN, SQLGetData,                                                                  \
      (SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *))                   \
    X(SQLRETURN, SQLGetDiagFieldA,                                                            \
      (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *)) \
    X(SQLRETURN, SQLGetDiagRecW,                                                              \
      (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *, SQLWCHAR *, SQLSMALLINT, \
       SQLSMALLINT *))                                                                        \
    X(SQLRETURN, SQLGetTypeInfo, (SQLHANDLE, SQLSMALLINT))                                    \
    X(SQLRETURN, SQLMoreResults, (SQLHANDLE))                                                 \
    X(SQLRETURN, SQLNumParams, (SQLHANDLE, SQLSMALLINT *))                                    \
    X(SQLRETURN, SQLNumResultCols, (SQLHANDLE, SQLSMALLINT *))                                \
    X(SQLRETURN, SQLPrepareW, (SQLHANDLE, SQLWCHAR *, SQLINTEGER))                            \
    X(SQLRETURN, SQLPrimaryKeysW,                                                             \
      (SQLHANDLE, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT)) \
    X(SQLRETURN, SQLRowCount, (SQLHANDLE, SQLLEN *))                                          \
    X(SQLRETURN, SQLSetConnectAttr, (SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER))          \
    X(SQLRETURN, SQLSetConnectOption, (SQLHANDLE, SQLUSMALLINT, SQLULEN))                     \
    X(SQLRETURN, SQLSetEnvAttr, (SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER))              \
    X(SQLRETURN, SQLTablesW,                                                                  \
      (SQLHANDLE, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,  \
       SQLWCHAR *, SQLSMALLINT))

typedef struct OdbcStubs {
#define ODBC_STUB_FIELD(result, name, params) result(*name) params;
    ODBC_ENTRY_POINTS(ODBC_STUB_FIELD)
#undef ODBC_STUB_FIELD
} OdbcStubs;

/* The installer's three calls; each is null unless its library has it. */
typedef int(SQLConfigDataSourceWProc)(SQLHWND, uint16_t, const SQLWCHAR *, const SQLWCHAR *);
typedef int(SQLConfigDataSourceProc)(SQLHWND, uint16_t, const char *, const char *);
typedef SQLRETURN(SQLInstallerErrorProc)(uint16_t, uint32_t *, char *, uint16_t, uint16_t *);

extern const OdbcStubs *odbcStubs;
extern SQLConfigDataSourceWProc *SQLConfigDataSourceW;
extern SQLConfigDataSourceProc *SQLConfigDataSource;
extern SQLInstallerErrorProc *SQLInstallerError;

/* Loads the driver manager (and, where one is found, the installer into
 * *installerHandle) by the loader's search; returns its handle, or null
 * with the last attempt's message in interp.  Called under hEnvMutex. */
Rux_LoadHandle OdbcInitStubs(Rux_Interp *interp, Rux_LoadHandle *installerHandle);

#endif /* ODBC_STUBS_H */
