/*
 * fakeodbc.c - a stand-in ODBC driver manager for the C tests of the ODBC
 * driver, found by the loader's search as odbc32.so.  It connects to
 * nothing: a connection hands back a completed connection string holding
 * a password, and every failure it is told to make leaves the diagnostic
 * records the test asks for.  The test reads and sets its counters
 * through the symbols below.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef int16_t SQLRETURN;
typedef uint16_t SQLWCHAR;

/* What the test sets and reads. */
EXPORT int fakeEnvironments = 0;   /* environment handles alive */
EXPORT int fakeDiagRecords = 0;    /* records a failure leaves */
EXPORT int fakeFailConnect = 0;    /* the next connection fails */
EXPORT const char *fakeCompleted = "DRIVER=Fake;UID=u;PWD=fake-secret-4711";

static void Copy(SQLWCHAR *to, const char *from, int room, int16_t *length) {
    int n = (int)strlen(from);
    int i;
    for (i = 0; i < n && i < room - 1; i++) {
        to[i] = (SQLWCHAR)(unsigned char)from[i];
    }
    if (room > 0) {
        to[i] = 0;
    }
    if (length != NULL) {
        *length = (int16_t)n;
    }
}

EXPORT SQLRETURN SQLAllocHandle(int16_t type, void *input, void **output) {
    (void)input;
    *output = malloc(16);
    if (type == 1) {
        fakeEnvironments++;
    }
    return 0;
}
EXPORT SQLRETURN SQLFreeHandle(int16_t type, void *handle) {
    if (type == 1) {
        fakeEnvironments--;
    }
    free(handle);
    return 0;
}
EXPORT SQLRETURN SQLSetEnvAttr(void *h, int32_t a, void *v, int32_t l) {
    (void)h, (void)a, (void)v, (void)l;
    return 0;
}
EXPORT SQLRETURN SQLDriverConnectW(void *h, void *w, SQLWCHAR *in, int16_t inLength, SQLWCHAR *out,
                                   int16_t room, int16_t *outLength, uint16_t mode) {
    (void)h, (void)w, (void)in, (void)inLength, (void)mode;
    if (fakeFailConnect) {
        fakeFailConnect = 0;
        return -1;
    }
    Copy(out, fakeCompleted, room, outLength);
    return 0;
}
EXPORT SQLRETURN SQLDisconnect(void *h) {
    (void)h;
    return 0;
}
/* Record n of a failure: state "4200n", native code 100 + n, message
 * "fake failure n". */
EXPORT SQLRETURN SQLGetDiagRecW(int16_t type, void *h, int16_t record, SQLWCHAR *state, int32_t *native,
                                SQLWCHAR *text, int16_t room, int16_t *length) {
    char buffer[32];
    (void)type, (void)h;
    if (record > fakeDiagRecords) {
        return 100;
    }
    memcpy(buffer, "4200", 4);
    buffer[4] = (char)('0' + record);
    buffer[5] = 0;
    Copy(state, buffer, 6, NULL);
    *native = 100 + record;
    memcpy(buffer, "fake failure ", 13);
    buffer[13] = (char)('0' + record);
    buffer[14] = 0;
    Copy(text, buffer, room, length);
    return 0;
}
EXPORT SQLRETURN SQLGetDiagFieldA(int16_t type, void *h, int16_t record, int16_t field, void *info, int16_t room,
                                  int16_t *length) {
    (void)type, (void)h, (void)record, (void)field, (void)info, (void)room, (void)length;
    return 100;
}

/* The rest are never reached by the tests. */
#define UNUSED(name) \
    EXPORT SQLRETURN name(void) { return -1; }
UNUSED(SQLBindParameter)
UNUSED(SQLCloseCursor)
UNUSED(SQLColumnsW)
UNUSED(SQLDataSourcesW)
UNUSED(SQLDescribeColW)
UNUSED(SQLDescribeParam)
UNUSED(SQLDriversW)
UNUSED(SQLEndTran)
UNUSED(SQLExecute)
UNUSED(SQLFetch)
UNUSED(SQLForeignKeysW)
UNUSED(SQLGetConnectAttr)
UNUSED(SQLGetData)
UNUSED(SQLGetTypeInfo)
UNUSED(SQLMoreResults)
UNUSED(SQLNumParams)
UNUSED(SQLNumResultCols)
UNUSED(SQLPrepareW)
UNUSED(SQLPrimaryKeysW)
UNUSED(SQLRowCount)
UNUSED(SQLSetConnectAttr)
UNUSED(SQLSetConnectOption)
UNUSED(SQLTablesW)
