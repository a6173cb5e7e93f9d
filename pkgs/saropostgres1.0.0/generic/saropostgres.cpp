// saropostgres.cpp - the PostgreSQL driver: native constructors and methods
// for the connection, statement and result-set classes its script layer
// made, over the client library loaded once per process.
//
// A native object's state is a record hung on the object as metadata.
// Records hold their parents (result set -> statement -> connection ->
// per-interpreter record), so a parent's libpq handle outlives every use
// made of it, whatever order the objects die in.
#include "pqStubs.h"
#include "ruxOODecls.h"
#include "saro.h"
#include "saroDriver.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

using namespace saroDriver;
using namespace saroDriver::described;
// Passed to the record lookups together with a noun such as "connection" or "result set", so that
// every method here names itself the same way to them.
const char *const driverName = "a Postgres";

// ---------------------------------------------------------------- records

struct PerInterpData {
    // Counts the holds on the record: the one Saropostgres_Init starts with, the constructor's
    // method type through AddHold and DropHold, and the connections that keep pidata. The last
    // drop runs DeletePerInterpData, which also gives back one count on the client library.
    int refCount;
    // Shared value objects, indexed by the LIT_ names and each held once by this record. Code that
    // may run a script must take a hold of its own before relying on one afterwards, as the
    // next-row method does with LIT_1.
    Rux_Obj *literals[LIT__END];
};

// The name has to stay the first field: Rux_GetIndexFromObjStruct walks the table by the size of a
// row and reads a string pointer at the start of each, until it meets the null name.
struct DataType {
    const char *name;
    Oid number;
};
// The order of rows carries meaning, since several names share one number. TypeName takes the last
// row of a number and FirstTypeName the first: 21 reads as tinyint or smallint, 701 as double or
// float, 1700 as decimal or numeric. Moving a row can therefore change what scripts are told.
const DataType dataTypes[] = {
    {"NULL", 0},        {"smallint", 21},   {"integer", 23},    {"tinyint", 21},   {"float", 701},
    {"real", 700},      {"double", 701},    {"timestamp", 1114}, {"bigint", 20},   {"date", 1082},
    {"time", 1083},     {"bit", 1560},      {"numeric", 1700},  {"decimal", 1700}, {"text", 25},
    {"varbinary", 17},  {"varchar", 1043},  {"char", 1042},     {nullptr, 0}};
// One less than the number of rows, because the closing null row is not a type: 19 rows give 18,
// and both searches below stay within the named ones.
const int dataTypeCount = sizeof(dataTypes) / sizeof(dataTypes[0]) - 1;

// Just the types that need a conversion of their own, either when a parameter is bound in
// BindValue or when a field is read through CellKindOf. The numbers have to agree with those in
// dataTypes.
enum : Oid { OID_BYTEA = 17, OID_INT8 = 20, OID_INT2 = 21, OID_INT4 = 23, OID_FLOAT4 = 700, OID_FLOAT8 = 701,
             OID_NUMERIC = 1700 };

// How the fields of a column become values.
enum class CellKind : unsigned char { TEXT, INTEGER, BYTES };

// Runs once per column when a result arrives. Results are asked for in text format, so even
// INTEGER and BYTES describe how a text is to be turned into a value. A type not named here,
// numeric and the floats included, reaches the script as the text the server wrote.
CellKind CellKindOf(Oid type) {
    switch (type) {
    case OID_INT2:
    case OID_INT4:
    case OID_INT8:
        return CellKind::INTEGER;
    case OID_BYTEA:
        return CellKind::BYTES;
    default:
        return CellKind::TEXT;
    }
}

// The name a type number reports: the last row of that number.
const char *TypeName(Oid number) {
    // Searching from the end is what makes the last row win: 21 meets tinyint before it would meet
    // smallint. StatementParamsMethod uses this for parameters. Number 0, a type not settled,
    // gives "NULL".
    for (int i = dataTypeCount - 1; i >= 0; i--) {
        if (dataTypes[i].number == number) {
            return dataTypes[i].name;
        }
    }
    // A number without a row is no error; the callers leave the type key out of their dict.
    return nullptr;
}

// The name the catalogue reports for a column: the first row of the number.
const char *FirstTypeName(Oid number) {
    // Searching from the start gives 21 as smallint, 701 as float and 1700 as numeric.
    // ConnectionColumnsMethod uses this one, so a column and a parameter of the same type can be
    // reported under different names.
    for (int i = 0; i < dataTypeCount; i++) {
        if (dataTypes[i].number == number) {
            return dataTypes[i].name;
        }
    }
    return nullptr;
}

// Tells ConfigureConnection how to check and store a value, and QueryConnectionOption where to
// read it back. TEXT and PORT end up in the connection string; the other three become calls or
// statements on an open connection.
enum Kind { KIND_TEXT, KIND_PORT, KIND_ENCODING, KIND_ISOLATION, KIND_READONLY };
// An option without OPT_DYNAMIC is refused once the connection is open. OPT_ALIAS marks a second
// spelling of another row, as -db is of -database, and is handed to ListOptions when all options
// are listed.
enum : int { OPT_DYNAMIC = 1, OPT_ALIAS = 2 };
// Slots index both optStringNames and ConnectionData::optionTexts. SLOT_NONE marks options that
// have no place in the connection string, so it must be tested for before it is used as an index.
enum : int { SLOT_COUNT = 13, SLOT_PORT = 2, SLOT_PASSWORD = 5, SLOT_NONE = -1 };

// The keywords of the connection string, in slot order. The position is what ties a row of
// ConnOptions to its keyword: -timeout has slot 9 and so is sent as connect_timeout. Inserting a
// name here means renumbering the slots there, and SLOT_PORT and SLOT_PASSWORD too.
const char *const optStringNames[SLOT_COUNT] = {"host",    "hostaddr",        "port",    "dbname",
                                                "user",    "password",        "options", "tty",
                                                "service", "connect_timeout", "sslmode", "requiressl",
                                                "krbsrvname"};

// The readBack column of ConnOptions needs addresses that are known when the table is built, but
// the entries of pqStubs are filled when the library is loaded. These small functions look the
// entry up at the time of the call instead.
char *_PQhost(const PGconn *c) { return pqStubs->PQhost(c); }
char *_PQport(const PGconn *c) { return pqStubs->PQport(c); }
char *_PQdb(const PGconn *c) { return pqStubs->PQdb(c); }
char *_PQuser(const PGconn *c) { return pqStubs->PQuser(c); }
char *_PQoptions(const PGconn *c) { return pqStubs->PQoptions(c); }
char *_PQtty(const PGconn *c) { return pqStubs->PQtty(c); }

// One row per option spelling. As in DataType, the name comes first because the option lookup
// steps through the rows by their size and reads the name at the start of each.
struct ConnOption {
    const char *name;
    Kind kind;
    int slot;
    int flags;
    // Asks the client library for the value in effect, or is null where the stored text is the
    // sole source. Both -host and -hostaddr read back through PQhost.
    char *(*readBack)(const PGconn *);
};
// The two spellings -database and -db share slot 3, so giving both in one call leaves the later
// value in force. The index found here is passed on to QueryConnectionOption, which relies on it
// being a valid row.
const ConnOption ConnOptions[] = {
    {"-host", KIND_TEXT, 0, 0, _PQhost},
    {"-hostaddr", KIND_TEXT, 1, 0, _PQhost},
    {"-port", KIND_PORT, SLOT_PORT, 0, _PQport},
    {"-database", KIND_TEXT, 3, 0, _PQdb},
    {"-db", KIND_TEXT, 3, OPT_ALIAS, _PQdb},
    {"-user", KIND_TEXT, 4, 0, _PQuser},
    {"-password", KIND_TEXT, SLOT_PASSWORD, 0, nullptr},
    {"-options", KIND_TEXT, 6, 0, _PQoptions},
    {"-tty", KIND_TEXT, 7, 0, _PQtty},
    {"-service", KIND_TEXT, 8, 0, nullptr},
    {"-timeout", KIND_TEXT, 9, 0, nullptr},
    {"-sslmode", KIND_TEXT, 10, 0, nullptr},
    {"-requiressl", KIND_TEXT, 11, 0, nullptr},
    {"-krbsrvname", KIND_TEXT, 12, 0, nullptr},
    {"-encoding", KIND_ENCODING, SLOT_NONE, OPT_DYNAMIC, nullptr},
    {"-isolation", KIND_ISOLATION, SLOT_NONE, OPT_DYNAMIC, nullptr},
    {"-readonly", KIND_READONLY, SLOT_NONE, OPT_DYNAMIC, nullptr},
    {nullptr, KIND_TEXT, SLOT_NONE, 0, nullptr}};

// The position of a name is the number kept in ConnectionData::isolation and also picks the
// statement from SqlIsolationLevels, so the two arrays must keep the same order. The names are the
// server's own with the blank taken out, which is how QueryConnectionOption matches them.
const char *const RuxIsolationLevels[] = {"readuncommitted", "readcommitted", "repeatableread", "serializable",
                                          nullptr};
// Set for the session, so that they hold for every later transaction and
// read back as set; a plain SET TRANSACTION outside a transaction block
// would change nothing.
const char *const SqlIsolationLevels[] = {
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ",
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE"};

// Set between begintransaction and commit or rollback. It follows the driver's own methods and not
// the server, so a BEGIN sent as an ordinary statement does not set it.
enum : int { CONNECTION_FLAG_XCN_ACTIVE = 1 };

// One per connection object, shared by its statements. It is freed when the object and every
// statement made on it have let go, which is what lets a statement still send DEALLOCATE after its
// connection object has gone.
struct ConnectionData {
    int refCount;
    PerInterpData *pidata;
    // Null until ConfigureConnection has tried to connect, and that is how the first configuration
    // is told from later ones. A failed attempt can leave a handle here as well; DeleteConnection
    // finishes it like any other.
    PGconn *pgConnection;
    // Counts up and is not set back, so a name made by GenStatementName is not handed out twice on
    // one connection.
    int statementCounter;
    int flags;
    // An index into RuxIsolationLevels, or -1 while the level has neither been set through the
    // driver nor asked of the server.
    int isolation;
    int readOnly;
    // Texts for the connection string by slot, null where no value was given, each allocated by
    // CopyText and owned here. They go through FreeText, which overwrites them first.
    char *optionTexts[SLOT_COUNT];
};

// What a script has declared about a parameter, reported back by the params method. Binding looks
// at paramTypes and not at these fields.
struct ParamDescription {
    int direction;
    int precision;
    int scale;
};
// The values are bits, in and out together making inout: 2 | 4 = 6.
enum : int { PARAM_IN = 2, PARAM_OUT = 4, PARAM_INOUT = 6 };

struct Direction {
    const char *name;
    int flags;
};
// Looked up by exact name in the paramtype method, where a word that is not in this table is then
// tried as a type name.
const Direction Directions[] = {{"in", PARAM_IN}, {"out", PARAM_OUT}, {"inout", PARAM_INOUT}, {nullptr, 0}};

// Set while a result set is using the statement's own prepared name. A further result set made in
// that time prepares the same text under a name of its own.
enum : int { STATEMENT_FLAG_RESULTS_IN_USE = 1 };

struct StatementData {
    int refCount;
    ConnectionData *cdata;
    // The parameter names in order of appearance, one element per $n in nativeSql. A name used
    // twice is listed twice, so element i matches params[i] and paramTypes[i].
    Rux_Obj *bindVariables;
    // The statement's text with each parameter rewritten as $1, $2 and so on. It is kept because
    // the text may have to be prepared again under another name.
    Rux_Obj *nativeSql;
    // Owned by the statement. A result set may borrow the very same pointer, and comparing the
    // pointers is how borrowing is told from owning.
    char *statementName;
    // The names from the latest successful execution, or null before there was one. It belongs to
    // the statement and not to the result set, so each execution replaces it for all result sets
    // of the statement.
    Rux_Obj *columnNames;
    ParamDescription *params;
    int paramCount;
    // The type number of each parameter, 0 where the server is to infer it. PrepareStatement sends
    // these and then overwrites them with what the server settled on.
    Oid *paramTypes;
    // Set when paramtype changes a type after the statement was prepared. The next result set to
    // use the statement's own name prepares it anew and clears this.
    int paramTypesChanged;
    int flags;
    bool prepared; // the server knows statementName
};

struct ResultSetData {
    int refCount;
    StatementData *sdata;
    // Held from execution until the record is deleted, a failed result included. Null if execution
    // was not reached or gave no result at all, so methods have to check for it.
    PGresult *pgResult;
    // Either the statement's own pointer, borrowed while STATEMENT_FLAG_RESULTS_IN_USE is set, or
    // a separate name that this record must free.
    char *statementName;
    // The next row to hand out, counted from 0. The next-row method and RowsAs both advance it, so
    // they share one position in the result.
    int rowIndex;
    bool prepared; // the server knows a statementName of its own
    // The result's fields per row and how each column's become values,
    // read once when the result arrives rather than at every row.
    int fieldCount;
    // One entry per field, fieldCount of them; null when the result has no fields, as after a
    // plain INSERT.
    CellKind *cellKinds;
};

// ---------------------------------------------------------------- the client library

Rux_Mutex pgMutex;
// The number of PerInterpData records alive in the process. It is read and changed under pgMutex,
// along with the handle and the loading that fills the table of entry points.
int pgRefCount = 0;
Rux_LoadHandle pgLoadHandle = nullptr;

// Writing through a volatile pointer obliges the compiler to carry out every store. An ordinary
// fill of memory that is about to be freed could be left out as having no effect.
void Wipe(void *buffer, size_t bytes) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(buffer);
    while (bytes-- > 0) {
        *p++ = 0;
    }
}

// Takes the pointer by reference and leaves it null, so that a slot can be freed again or refilled
// without a separate check. The overwriting comes first because a slot may hold the password.
void FreeText(char *&text) {
    if (text != nullptr) {
        Wipe(text, strlen(text));
        Rux_Free(text);
        text = nullptr;
    }
}

// Allocates one byte more than the length and ends the copy with a zero byte, so "5432" with
// length 4 takes 5 bytes. The caller owns the copy.
char *CopyText(const char *text, size_t length) {
    char *copy = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void SetResultText(Rux_Interp *interp, const char *text) {
    Rux_SetObjResult(interp, Rux_NewStringObj(text, -1));
}

// The driver's own errors: a message and SARO <class> <state> POSTGRES -1.
int DriverError(Rux_Interp *interp, const std::string &message, const char *sqlstate, const char *native = "-1") {
    Rux_SetObjResult(interp, Rux_NewStringObj(message.data(), static_cast<int>(message.size())));
    // The null that ends the argument list is cast to a pointer because a variadic call does not
    // convert it: a bare null constant could be passed with the size of an int.
    Rux_SetErrorCode(interp, "SARO", Saro_MapSqlState(sqlstate), sqlstate, "POSTGRES", native,
                     static_cast<char *>(nullptr));
    // Returning the error code lets a caller report and leave in one statement, return
    // DriverError(...).
    return RUX_ERROR;
}

// For failures that yield no result to examine: the connection's last message is all there is, so
// the state is the general HY000 and the native code -1.
void TransferPostgresError(Rux_Interp *interp, const PGconn *connection) {
    Rux_SetErrorCode(interp, "SARO", "GENERAL_ERROR", "HY000", "POSTGRES", "-1", static_cast<char *>(nullptr));
    SetResultText(interp, pqStubs->PQerrorMessage(connection));
}

// 1 when the result is a failure; a non-fatal error leaves its message and
// code in the interpreter and counts as success.
int TransferResultError(Rux_Interp *interp, const PGresult *result) {
    // Success is defined by exclusion. A command without rows and a query with rows have other
    // status numbers and leave through the early return, with nothing touched in the interpreter.
    int status = pqStubs->PQresultStatus(result);
    if (status != PGRES_EMPTY_QUERY && status != PGRES_BAD_RESPONSE && status != PGRES_NONFATAL_ERROR &&
        status != PGRES_FATAL_ERROR) {
        return 0;
    }
    // The field belongs to the result, so this function has to run before PQclear, an order that
    // every caller keeps. Errors raised by the client library itself can come without a state and
    // are reported as HY000.
    const char *sqlstate = pqStubs->PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (sqlstate == nullptr) {
        sqlstate = "HY000";
    }
    char statusText[16];
    snprintf(statusText, sizeof statusText, "%d", status);
    Rux_SetErrorCode(interp, "SARO", Saro_MapSqlState(sqlstate), sqlstate, "POSTGRES", statusText,
                     static_cast<char *>(nullptr));
    if (status == PGRES_EMPTY_QUERY) {
        SetResultText(interp, "empty query");
    } else {
        const char *message = pqStubs->PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        SetResultText(interp, message != nullptr ? message : "");
    }
    // A non-fatal error counts as success although the message and error code were set above. For
    // that reason methods that succeed later put a result of their own in place or reset the
    // interpreter's.
    return status == PGRES_NONFATAL_ERROR ? 0 : 1;
}

// Runs one SQL text; on success the result goes to *resultPtr (the caller
// clears it) or is cleared here.
int ExecSimpleQuery(Rux_Interp *interp, PGconn *connection, const char *sql, PGresult **resultPtr) {
    // Returns 0 or 1, and the transaction methods return that number directly as their completion
    // code. These values therefore have to stay equal to RUX_OK and RUX_ERROR.
    PGresult *result = pqStubs->PQexec(connection, sql);
    if (result == nullptr) {
        TransferPostgresError(interp, connection);
        return 1;
    }
    // The error is copied into the interpreter first and the result cleared afterwards, because
    // the message text lives inside the result.
    if (TransferResultError(interp, result)) {
        pqStubs->PQclear(result);
        return 1;
    }
    if (resultPtr != nullptr) {
        *resultPtr = result;
    } else {
        pqStubs->PQclear(result);
    }
    return 0;
}

// Runs a query whose values travel apart from its text, on the connection's
// unnamed prepared statement; the result or null with the error.
PGresult *ExecWithValues(Rux_Interp *interp, PGconn *connection, const char *sql, int count,
                         const char *const *values) {
    // The empty name is the unnamed statement, which each new prepare replaces, so there is
    // nothing to deallocate. With no types given the server infers them from the use of $1 and $2.
    // Named statements made by PrepareStatement are not disturbed.
    PGresult *prepared = pqStubs->PQprepare(connection, "", sql, count, nullptr);
    if (prepared == nullptr) {
        TransferPostgresError(interp, connection);
        return nullptr;
    }
    int failed = TransferResultError(interp, prepared);
    pqStubs->PQclear(prepared);
    if (failed) {
        return nullptr;
    }
    // Null lengths and formats mean that all values are zero-terminated texts, and the last 0 asks
    // for text results.
    PGresult *result = pqStubs->PQexecPrepared(connection, "", count, values, nullptr, nullptr, 0);
    if (result == nullptr) {
        TransferPostgresError(interp, connection);
        return nullptr;
    }
    if (TransferResultError(interp, result)) {
        pqStubs->PQclear(result);
        return nullptr;
    }
    return result;
}

// Replaces the client library's default, which prints notices and warnings on the standard error
// stream of the whole process.
void DummyNoticeProcessor(void *, const char *) {}

// ---------------------------------------------------------------- holds and metadata

void DeletePerInterpData(PerInterpData *pidata) {
    // Runs after the last hold is dropped. The library count is lowered last, and the library is
    // unloaded when no interpreter's record is left; nothing may call through pqStubs after that,
    // unless a later Saropostgres_Init loads it again.
    for (Rux_Obj *literal : pidata->literals) {
        Rux_DecrRefCount(literal);
    }
    Rux_Free(reinterpret_cast<char *>(pidata));
    Rux_MutexLock(&pgMutex);
    if (--pgRefCount == 0) {
        Rux_FSUnloadFile(nullptr, pgLoadHandle);
        pgLoadHandle = nullptr;
    }
    Rux_MutexUnlock(&pgMutex);
}

// The same drop is needed by DeleteConnection and by the end of Saropostgres_Init;
// DeletePerInterpData runs when it was the last hold.
void DropPerInterpData(PerInterpData *pidata) {
    Drop(pidata, DeletePerInterpData);
}

void ClearOptionTexts(ConnectionData *cdata) {
    for (char *&text : cdata->optionTexts) {
        FreeText(text);
    }
}

void DeleteConnection(ConnectionData *cdata) {
    // The handle must be finished before the per-interpreter record is dropped. That drop may be
    // the last one in the process and unload the library, after which PQfinish could not be
    // called.
    if (cdata->pgConnection != nullptr) {
        pqStubs->PQfinish(cdata->pgConnection);
    }
    ClearOptionTexts(cdata);
    DropPerInterpData(cdata->pidata);
    Rux_Free(reinterpret_cast<char *>(cdata));
}

void DropConnection(ConnectionData *cdata) {
    Drop(cdata, DeleteConnection);
}

// Runs while records are being deleted, when there is no interpreter at hand to report to, so a
// failure is ignored and the result just cleared. The name needs no quoting, as GenStatementName
// builds it from lower-case letters and digits.
void UnallocateStatement(PGconn *connection, const char *name) {
    std::string sql = "DEALLOCATE ";
    sql += name;
    PGresult *result = pqStubs->PQexec(connection, sql.c_str());
    if (result != nullptr) {
        pqStubs->PQclear(result);
    }
}

void DeleteStatement(StatementData *sdata) {
    if (sdata->columnNames != nullptr) {
        Rux_DecrRefCount(sdata->columnNames);
    }
    // A failed DEALLOCATE would end an open transaction: only names the
    // server knows are deallocated.
    if (sdata->statementName != nullptr) {
        // This must come before DropConnection below, since that may close the connection the
        // DEALLOCATE is sent on.
        if (sdata->prepared) {
            UnallocateStatement(sdata->cdata->pgConnection, sdata->statementName);
        }
        Rux_Free(sdata->statementName);
    }
    if (sdata->nativeSql != nullptr) {
        Rux_DecrRefCount(sdata->nativeSql);
    }
    Rux_Free(reinterpret_cast<char *>(sdata->params));
    Rux_Free(reinterpret_cast<char *>(sdata->paramTypes));
    Rux_DecrRefCount(sdata->bindVariables);
    // Dropped after everything that needs the connection. If this statement was the last to hold
    // it, the connection closes here, and the library may be unloaded in turn.
    DropConnection(sdata->cdata);
    Rux_Free(reinterpret_cast<char *>(sdata));
}

void DropStatement(StatementData *sdata) {
    Drop(sdata, DeleteStatement);
}

void DeleteResultSet(ResultSetData *rdata) {
    // The statement is kept in a local variable and dropped near the end, because the code in
    // between reads its name, its flags and its connection.
    StatementData *sdata = rdata->sdata;
    if (rdata->statementName != nullptr) {
        // Compares pointers, not texts: equal pointers mean the name was borrowed. The statement
        // then keeps its name and stays prepared, and clearing the flag lets the next result set
        // use it again. A name of its own is deallocated on the server, if known there, and freed.
        if (rdata->statementName == sdata->statementName) {
            sdata->flags &= ~STATEMENT_FLAG_RESULTS_IN_USE;
        } else {
            if (rdata->prepared) {
                UnallocateStatement(sdata->cdata->pgConnection, rdata->statementName);
            }
            Rux_Free(rdata->statementName);
        }
    }
    // Cleared before DropStatement, whose chain of drops can reach the unloading of the library
    // that PQclear lives in.
    if (rdata->pgResult != nullptr) {
        pqStubs->PQclear(rdata->pgResult);
    }
    if (rdata->cellKinds != nullptr) {
        Rux_Free(reinterpret_cast<char *>(rdata->cellKinds));
    }
    DropStatement(sdata);
    Rux_Free(reinterpret_cast<char *>(rdata));
}

// Named arrays, because a string literal cannot be a template argument and RecordMetadata takes
// the refusal text as one.
constexpr char connectionRefusal[] = "Postgres connections are not clonable";
constexpr char statementRefusal[] = "Postgres statements are not clonable";
constexpr char resultSetRefusal[] = "Postgres result sets are not clonable";
// The address of each of these three objects is what a record is stored under and looked up by.
// They must therefore be single objects that live as long as any record does, and each ties its
// record type to the function that deletes it.
const Rux_ObjectMetadataType connectionDataType =
    RecordMetadata<ConnectionData, DeleteConnection, connectionRefusal>("ConnectionData");
const Rux_ObjectMetadataType statementDataType =
    RecordMetadata<StatementData, DeleteStatement, statementRefusal>("StatementData");
const Rux_ObjectMetadataType resultSetDataType =
    RecordMetadata<ResultSetData, DeleteResultSet, resultSetRefusal>("ResultSetData");

// ---------------------------------------------------------------- connections

int DeterminePostgresMajorVersion(Rux_Interp *interp, ConnectionData *cdata, int *majorPtr) {
    PGresult *result = nullptr;
    if (ExecSimpleQuery(interp, cdata->pgConnection, "SELECT version()", &result)) {
        return RUX_ERROR;
    }
    const char *text = "";
    // An answer without rows or fields leaves the text empty, which then fails to parse below and
    // is reported as an error instead of being read out of range.
    if (pqStubs->PQntuples(result) > 0 && pqStubs->PQnfields(result) > 0) {
        text = pqStubs->PQgetvalue(result, 0, 0);
    }
    int code = RUX_OK;
    // The number stops at the first character that is not a digit: "PostgreSQL 15.4 on ..." gives
    // 15 and "PostgreSQL 8.4.22 ..." gives 8. The text points into the result, so the message is
    // put together before PQclear.
    if (sscanf(text, " PostgreSQL %d", majorPtr) != 1) {
        std::string message = "unable to parse PostgreSQL version: \"";
        message += text;
        message += "\"";
        code = DriverError(interp, message, "HY000");
    }
    pqStubs->PQclear(result);
    return code;
}

// Returns a value object, or null with the error in the interpreter. Asking for the isolation
// level may send a query; the other options are answered from the client library or from the
// record.
Rux_Obj *QueryConnectionOption(ConnectionData *cdata, Rux_Interp *interp, int index) {
    const ConnOption &option = ConnOptions[index];
    Rux_Obj *const *literals = cdata->pidata->literals;
    PGconn *connection = cdata->pgConnection;
    switch (option.kind) {
    case KIND_ENCODING:
        return Rux_NewStringObj(pqStubs->pg_encoding_to_char(pqStubs->PQclientEncoding(connection)), -1);
    case KIND_ISOLATION:
        // The server is asked once. The index found is stored, and later calls answer from it
        // until ConfigureConnection stores another.
        if (cdata->isolation == -1) {
            PGresult *result = nullptr;
            if (ExecSimpleQuery(interp, connection, "SHOW default_transaction_isolation", &result)) {
                return nullptr;
            }
            std::string level;
            if (pqStubs->PQntuples(result) > 0 && pqStubs->PQnfields(result) > 0) {
                level = pqStubs->PQgetvalue(result, 0, 0);
            }
            pqStubs->PQclear(result);
            // Brings the server's spelling to the driver's by removing the first blank: "read
            // committed" becomes "readcommitted", index 1, and "repeatable read" becomes
            // "repeatableread", index 2. "serializable" has no blank and is matched as it is.
            size_t blank = level.find(' ');
            if (blank != std::string::npos) {
                level.erase(blank, 1);
            }
            for (int i = 0; RuxIsolationLevels[i] != nullptr; i++) {
                if (level == RuxIsolationLevels[i]) {
                    cdata->isolation = i;
                }
            }
            if (cdata->isolation == -1) {
                std::string message = "unknown isolation level \"" + level + "\"";
                DriverError(interp, message, "HY000");
                return nullptr;
            }
        }
        return Rux_NewStringObj(RuxIsolationLevels[cdata->isolation], -1);
    case KIND_READONLY:
        // Reports the value last set through the readonly option of this object; the server is not
        // asked.
        return literals[cdata->readOnly ? LIT_1 : LIT_0];
    default:
        break;
    }
    // The password reads back as empty whatever was given. The test comes before the stored texts
    // are looked at.
    if (option.slot == SLOT_PASSWORD) {
        return Rux_NewObj();
    }
    // The library's own answer is preferred over the stored text, because it also covers a value
    // that was not given and was filled in by default.
    if (option.readBack != nullptr) {
        const char *text = option.readBack(connection);
        if (text != nullptr) {
            return Rux_NewStringObj(text, -1);
        }
    }
    // For options the library offers no reader for, such as -sslmode, the text given by the script
    // is returned. An option that was not given reads as the empty literal.
    if (option.slot != SLOT_NONE && cdata->optionTexts[option.slot] != nullptr) {
        return Rux_NewStringObj(cdata->optionTexts[option.slot], -1);
    }
    return literals[LIT_EMPTY];
}

// key = 'value' with every backslash and single quote escaped; the text
// may hold the password and is wiped before it goes.
void AppendConnInfo(std::string &info, const char *key, const char *value) {
    // The value it's under the key user gives user = 'it\'s' with a blank after it. The closing
    // blank keeps this pair apart from the next one, and the quotes allow values that are empty or
    // contain blanks.
    info += key;
    info += " = '";
    for (const char *p = value; *p != '\0'; p++) {
        if (*p == '\\' || *p == '\'') {
            info += '\\';
        }
        info += *p;
    }
    info += "' ";
}

// Serves the constructor and the configure method alike. On an open connection no words list all
// options and one word reads a single option; otherwise the words are option and value pairs. All
// pairs are checked before anything is sent, so a wrong word leaves the server's settings as they
// were.
int ConfigureConnection(ConnectionData *cdata, Rux_Interp *interp, int objc, Rux_Obj *const *objv, int skip) {
    int count = objc - skip;
    Rux_Obj *const *words = objv + skip;
    bool connected = cdata->pgConnection != nullptr;
    if (connected && count == 0) {
        return ListOptions(interp, cdata, ConnOptions, OPT_ALIAS, QueryConnectionOption);
    }
    if (connected && count == 1) {
        int index;
        if (Rux_GetIndexFromObjStruct(interp, words[0], ConnOptions, sizeof(ConnOption), "option", 0, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *value = QueryConnectionOption(cdata, interp, index);
        if (value == nullptr) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, value);
        return RUX_OK;
    }
    // Before the connection exists a single word gets here too and is refused, as there is nothing
    // yet to read an option from. No words at all is an even count and connects with the library's
    // defaults.
    if (count % 2 != 0) {
        Rux_WrongNumArgs(interp, skip, objv, "?-option value?...");
        return RUX_ERROR;
    }
    ClearOptionTexts(cdata);
    Rux_Obj *encoding = nullptr;
    // For both numbers -1 means not given, which keeps apart "leave as it is" and a value of 0,
    // that is readuncommitted or read-write.
    int isolation = -1;
    int readOnly = -1;
    for (int i = 0; i < count; i += 2) {
        int index;
        if (Rux_GetIndexFromObjStruct(interp, words[i], ConnOptions, sizeof(ConnOption), "option", 0, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        const ConnOption &option = ConnOptions[index];
        if (connected && !(option.flags & OPT_DYNAMIC)) {
            std::string message = "\"";
            message += Rux_GetString(words[i]);
            message += "\" option cannot be changed dynamically";
            return DriverError(interp, message, "HY000");
        }
        switch (option.kind) {
        case KIND_TEXT: {
            int length;
            const char *text = Rux_GetStringFromObj(words[i + 1], &length);
            // An option given twice, or under both of its spellings, would otherwise leak the
            // earlier copy; the last one given wins.
            FreeText(cdata->optionTexts[option.slot]);
            cdata->optionTexts[option.slot] = CopyText(text, static_cast<size_t>(length));
            break;
        }
        case KIND_PORT: {
            int port;
            if (Rux_GetIntFromObj(interp, words[i + 1], &port) != RUX_OK) {
                return RUX_ERROR;
            }
            // Both ends are allowed, 0 and 65535. The number is then written out afresh, so a port
            // given in another integer notation, such as 0x1538, reaches the connection string as
            // the decimal 5432.
            if (port < 0 || port > 65535) {
                return DriverError(interp, "port number must be in range [0..65535]", "HY000");
            }
            char text[16];
            snprintf(text, sizeof text, "%d", port);
            FreeText(cdata->optionTexts[SLOT_PORT]);
            cdata->optionTexts[SLOT_PORT] = CopyText(text, strlen(text));
            break;
        }
        case KIND_ENCODING:
            encoding = words[i + 1];
            break;
        case KIND_ISOLATION:
            // RUX_EXACT demands the full name, so an abbreviation such as "serial" is refused. The
            // index goes straight into isolation and is used for SqlIsolationLevels below.
            if (Rux_GetIndexFromObj(interp, words[i + 1], RuxIsolationLevels, "isolation level", RUX_EXACT,
                                    &isolation) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case KIND_READONLY:
            if (Rux_GetBooleanFromObj(interp, words[i + 1], &readOnly) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        }
    }
    if (!connected) {
        std::string info;
        // Slots without a text are left out altogether, so the library's defaults and environment
        // variables apply to them.
        for (int slot = 0; slot < SLOT_COUNT; slot++) {
            if (cdata->optionTexts[slot] != nullptr) {
                AppendConnInfo(info, optStringNames[slot], cdata->optionTexts[slot]);
            }
        }
        cdata->pgConnection = pqStubs->PQconnectdb(info.c_str());
        Wipe(&info[0], info.size());
        // The password serves the connection's making alone.
        FreeText(cdata->optionTexts[SLOT_PASSWORD]);
        // A null handle means the library could not even allocate its connection object. There is
        // no connection to take a message from, so the text is fixed here.
        if (cdata->pgConnection == nullptr) {
            return DriverError(interp, "PQconnectdb() failed, propably out of memory.", "HY001", "NULL");
        }
        // Status 0 is an established connection. On failure the handle is kept: it carries the
        // message now, and DeleteConnection finishes it later.
        if (pqStubs->PQstatus(cdata->pgConnection) != 0) {
            TransferPostgresError(interp, cdata->pgConnection);
            return RUX_ERROR;
        }
        pqStubs->PQsetNoticeProcessor(cdata->pgConnection, DummyNoticeProcessor, nullptr);
    }
    // The encoding, isolation and read-only settings are applied here for a new connection and for
    // an open one alike. Each needs a working connection, hence their place after the connecting
    // branch.
    if (encoding != nullptr && pqStubs->PQsetClientEncoding(cdata->pgConnection, Rux_GetString(encoding)) != 0) {
        TransferPostgresError(interp, cdata->pgConnection);
        return RUX_ERROR;
    }
    if (isolation != -1) {
        // The record is updated after the server has accepted the statement, so a failed one
        // leaves the stored level as it was. The read-only setting below follows the same order.
        if (ExecSimpleQuery(interp, cdata->pgConnection, SqlIsolationLevels[isolation], nullptr)) {
            return RUX_ERROR;
        }
        cdata->isolation = isolation;
    }
    if (readOnly != -1) {
        if (ExecSimpleQuery(interp, cdata->pgConnection,
                            readOnly ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                                     : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
                            nullptr)) {
            return RUX_ERROR;
        }
        cdata->readOnly = readOnly;
    }
    int major = 0;
    if (DeterminePostgresMajorVersion(interp, cdata, &major) != RUX_OK) {
        return RUX_ERROR;
    }
    // CellValue decodes bytea fields from the escape format. Servers from version 9 on write
    // hexadecimal by default and have to be told; version 8 knows no such setting and would answer
    // with an error, so it is not sent there.
    if (major > 8 && ExecSimpleQuery(interp, cdata->pgConnection, "SET bytea_output = 'escape'", nullptr)) {
        return RUX_ERROR;
    }
    // Clears what a non-fatal server message may have left behind, so that a successful call has
    // an empty result.
    Rux_ResetResult(interp);
    return RUX_OK;
}

int ConnectionConstructor(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    auto *pidata = static_cast<PerInterpData *>(clientData);
    // The code that follows depends on the fields starting out as zero: ConfigureConnection takes
    // a null pgConnection to mean that no connection has been made. The isolation level is the
    // exception, because 0 is a valid index.
    auto *cdata = NewRecord(&ConnectionData::pidata, pidata);
    cdata->isolation = -1;
    // Hung on the object before connecting, so that the object owns the record if
    // ConfigureConnection fails and no clean-up is needed here.
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &connectionDataType, cdata);
    return ConfigureConnection(cdata, interp, objc, objv, Rux_ObjectContextSkippedArgs(context));
}

int ConnectionConfigureMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                              Rux_Obj *const *objv) {
    auto *cdata = MethodRecord<ConnectionData>(interp, context, &connectionDataType, driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    return ConfigureConnection(cdata, interp, objc, objv, Rux_ObjectContextSkippedArgs(context));
}

int ConnectionBegintransactionMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                     Rux_Obj *const *objv) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType, driverName,
                                                       "connection", "");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // Nesting is refused from the driver's own flag, without asking the server, which would answer
    // a second BEGIN with no more than a warning.
    if (cdata->flags & CONNECTION_FLAG_XCN_ACTIVE) {
        return DriverError(interp, "Postgres does not support nested transactions", "HYC00");
    }
    cdata->flags |= CONNECTION_FLAG_XCN_ACTIVE;
    return ExecSimpleQuery(interp, cdata->pgConnection, "BEGIN", nullptr);
}

// commit, or rollback when `rollback` is set.
template <bool rollback>
int ConnectionEndXcnMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType, driverName,
                                                       "connection", "");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    if (!(cdata->flags & CONNECTION_FLAG_XCN_ACTIVE)) {
        return DriverError(interp, "no transaction is in progress", "HY010");
    }
    // Cleared before the statement is sent, so whatever the server answers, the next
    // begintransaction is admitted again.
    cdata->flags &= ~CONNECTION_FLAG_XCN_ACTIVE;
    return ExecSimpleQuery(interp, cdata->pgConnection, rollback ? "ROLLBACK" : "COMMIT", nullptr);
}

int ConnectionTablesMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count > 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "?pattern?");
        return RUX_ERROR;
    }
    auto *cdata = MethodRecord<ConnectionData>(interp, context, &connectionDataType, driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // The pattern is sent as a value, apart from the text, so quotes in it need no escaping; % and
    // _ keep their LIKE meaning. Without a pattern the count is 0 and the values array is not
    // read.
    const char *pattern = a.count == 1 ? Rux_GetString(a.words[0]) : nullptr;
    PGresult *result =
        ExecWithValues(interp, cdata->pgConnection,
                       pattern != nullptr
                           ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND tablename LIKE $1"
                           : "SELECT tablename FROM pg_tables WHERE schemaname = 'public'",
                       pattern != nullptr ? 1 : 0, &pattern);
    if (result == nullptr) {
        return RUX_ERROR;
    }
    // Each name is followed by an empty value, so the list also reads as a dict with the tables as
    // keys: tables a and b give a {} b {}.
    Rux_Obj *empty = cdata->pidata->literals[LIT_EMPTY];
    Rux_Obj *list = Rux_NewObj();
    int rows = pqStubs->PQntuples(result);
    for (int i = 0; i < rows; i++) {
        if (!pqStubs->PQgetisnull(result, i, 0)) {
            Rux_ListObjAppendElement(nullptr, list, Rux_NewStringObj(pqStubs->PQgetvalue(result, i, 0), -1));
            Rux_ListObjAppendElement(nullptr, list, empty);
        }
    }
    pqStubs->PQclear(result);
    Rux_SetObjResult(interp, list);
    return RUX_OK;
}

int ConnectionColumnsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                            Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1 && a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "table ?pattern?");
        return RUX_ERROR;
    }
    auto *cdata = MethodRecord<ConnectionData>(interp, context, &connectionDataType, driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *const *literals = cdata->pidata->literals;
    const char *table = Rux_GetString(a.words[0]);
    // An identifier cannot be sent as a parameter, so the table name is quoted here with every
    // double quote doubled: a"b becomes "a""b". LIMIT 0 fetches no rows but still describes the
    // columns, which is where the type numbers come from. A missing table fails at this query.
    std::string sql = "SELECT * FROM \"";
    for (const char *p = table; *p != '\0'; p++) {
        if (*p == '"') {
            sql += '"';
        }
        sql += *p;
    }
    sql += "\" LIMIT 0";
    PGresult *typesResult = nullptr;
    if (ExecSimpleQuery(interp, cdata->pgConnection, sql.c_str(), &typesResult)) {
        return RUX_ERROR;
    }
    // The same name now goes as $1, a plain string that needs no quoting. The second entry counts
    // when a pattern was given; otherwise the count is 1 and it is not read.
    const char *values[2] = {table, a.count == 2 ? Rux_GetString(a.words[1]) : nullptr};
    PGresult *result = ExecWithValues(
        interp, cdata->pgConnection,
        a.count == 2 ? "SELECT column_name, numeric_precision, character_maximum_length, numeric_scale, "
                       "is_nullable FROM information_schema.columns WHERE table_name = $1 AND column_name LIKE $2 "
                       "ORDER BY ordinal_position"
                     : "SELECT column_name, numeric_precision, character_maximum_length, numeric_scale, "
                       "is_nullable FROM information_schema.columns WHERE table_name = $1 "
                       "ORDER BY ordinal_position",
        a.count, values);
    if (result == nullptr) {
        // Two results are open from here on, and both have to be cleared on each way out.
        pqStubs->PQclear(typesResult);
        return RUX_ERROR;
    }
    Rux_Obj *dict = Rux_NewObj();
    int rows = pqStubs->PQntuples(result);
    for (int i = 0; i < rows; i++) {
        const char *name = pqStubs->PQgetvalue(result, i, 0);
        Rux_Obj *nameObj = Rux_NewStringObj(name, -1);
        Rux_Obj *attrs = Rux_NewObj();
        Rux_DictObjPut(nullptr, attrs, literals[LIT_NAME], nameObj);
        int column = pqStubs->PQfnumber(typesResult, name);
        // A column the first query does not list has no type number, and a number missing from
        // dataTypes has no name. In both cases the type key is left out and the rest is still
        // reported.
        if (column >= 0) {
            const char *type = FirstTypeName(pqStubs->PQftype(typesResult, column));
            if (type != nullptr) {
                Rux_DictObjPut(nullptr, attrs, literals[LIT_TYPE], Rux_NewStringObj(type, -1));
            }
        }
        // Field 1 is the numeric precision and field 2 the character length; the first that is not
        // null is reported as precision. A numeric(10,2) gives 10, a varchar(40) has no numeric
        // precision and gives 40, and a date has neither, so 0 stands for no such key.
        int precisionField = !pqStubs->PQgetisnull(result, i, 1) ? 1 : !pqStubs->PQgetisnull(result, i, 2) ? 2 : 0;
        if (precisionField != 0) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_PRECISION],
                           Rux_NewStringObj(pqStubs->PQgetvalue(result, i, precisionField), -1));
        }
        if (!pqStubs->PQgetisnull(result, i, 3)) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_SCALE],
                           Rux_NewStringObj(pqStubs->PQgetvalue(result, i, 3), -1));
        }
        Rux_DictObjPut(nullptr, attrs, literals[LIT_NULLABLE],
                       literals[strcmp(pqStubs->PQgetvalue(result, i, 4), "YES") == 0 ? LIT_1 : LIT_0]);
        // The name object serves both as the name attribute and as the key, so the two cannot
        // differ. Rows come in ordinal order, which fixes the order in which the keys are added.
        Rux_DictObjPut(nullptr, dict, nameObj, attrs);
    }
    pqStubs->PQclear(result);
    pqStubs->PQclear(typesResult);
    Rux_SetObjResult(interp, dict);
    return RUX_OK;
}

// ---------------------------------------------------------------- statements

char *GenStatementName(ConnectionData *cdata) {
    // Thirty bytes are ample: nine letters, at most eleven characters of a 32-bit number and the
    // closing zero make 21. The first name on a connection is statement1. Prepared names belong to
    // the server session, so counting per connection is enough to keep them apart.
    char name[30];
    snprintf(name, sizeof name, "statement%d", ++cdata->statementCounter);
    return CopyText(name, strlen(name));
}

// Gives the record its name at once, but the server does not know that name until a prepare has
// succeeded, which is what the prepared flag records.
StatementData *NewStatement(ConnectionData *cdata) {
    auto *sdata = NewRecord(&StatementData::cdata, cdata);
    sdata->bindVariables = Rux_NewObj();
    Rux_IncrRefCount(sdata->bindVariables);
    sdata->statementName = GenStatementName(cdata);
    return sdata;
}

// Prepares the statement's text under the name (its own by default) with
// the types declared for its parameters (0 lets the server infer one), and
// takes the types the server settled on.  The prepare result, which the
// caller checks and clears, or null with the error.
PGresult *PrepareStatement(Rux_Interp *interp, StatementData *sdata, const char *name) {
    // A result set passes its own name here when the statement's is in use; the text and the types
    // are the same either way.
    if (name == nullptr) {
        name = sdata->statementName;
    }
    PGconn *connection = sdata->cdata->pgConnection;
    PGresult *result = pqStubs->PQprepare(connection, name, Rux_GetString(sdata->nativeSql), sdata->paramCount,
                                          sdata->paramTypes);
    if (result == nullptr) {
        TransferPostgresError(interp, connection);
        return nullptr;
    }
    // Asked even if the prepare failed. The description then reports no parameters, the loop below
    // changes nothing, and the caller finds the failure in the result it is given.
    PGresult *description = pqStubs->PQdescribePrepared(connection, name);
    if (description == nullptr) {
        TransferPostgresError(interp, connection);
        pqStubs->PQclear(result);
        return nullptr;
    }
    int count = pqStubs->PQnparams(description);
    // Bounded by both counts: the arrays were sized from the parameters found in the text, and the
    // server's count must not lead past their end.
    for (int i = 0; i < count && i < sdata->paramCount; i++) {
        sdata->paramTypes[i] = pqStubs->PQparamtype(description, i);
        sdata->params[i].precision = 0;
        sdata->params[i].scale = 0;
    }
    pqStubs->PQclear(description);
    return result;
}

int StatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "connection statementText");
        return RUX_ERROR;
    }
    auto *cdata =
        static_cast<ConnectionData *>(ParentRecord(interp, a.words[0], &connectionDataType, driverName, "connection"));
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *tokens = Saro_TokenizeSql(interp, Rux_GetString(a.words[1]));
    if (tokens == nullptr) {
        return RUX_ERROR;
    }
    // The token list is held because its elements are read in the loop below; each way out of this
    // function from here on has to release it.
    Rux_IncrRefCount(tokens);
    StatementData *sdata = NewStatement(cdata);
    int tokenc;
    Rux_Obj **tokenv;
    Rux_ListObjGetElements(nullptr, tokens, &tokenc, &tokenv);
    Rux_Obj *nativeSql = Rux_NewObj();
    Rux_IncrRefCount(nativeSql);
    sdata->nativeSql = nativeSql;
    int counter = 0;
    for (int i = 0; i < tokenc; i++) {
        int length;
        const char *piece = Rux_GetStringFromObj(tokenv[i], &length);
        // The double colon of a cast has to be tested first, as the next branch accepts anything
        // that starts with one colon and would turn it into a parameter.
        if (length >= 2 && piece[0] == ':' && piece[1] == ':') {
            Rux_AppendToObj(nativeSql, piece, length);
        } else if (length >= 1 && (piece[0] == ':' || piece[0] == '$')) {
            char number[16];
            // Numbers follow the order of appearance, and a repeated name gets a new one: a = :x
            // OR b = :x becomes a = $1 OR b = $2, with bindVariables holding x twice. At execution
            // the value of x is then read for each of them.
            snprintf(number, sizeof number, "$%d", ++counter);
            Rux_AppendToObj(nativeSql, number, -1);
            Rux_ListObjAppendElement(nullptr, sdata->bindVariables, Rux_NewStringObj(piece + 1, length - 1));
        } else if (length >= 1 && piece[0] == ';') {
            // The record is not yet hung on the object, so it has to be dropped by hand here and
            // on the failures below.
            Rux_DecrRefCount(tokens);
            DropStatement(sdata);
            return DriverError(interp, "saro::postgres does not support semicolons in statements", "42000");
        } else {
            Rux_AppendToObj(nativeSql, piece, length);
        }
    }
    Rux_DecrRefCount(tokens);
    sdata->paramCount = counter;
    // One element more than needed, so that a statement without parameters does not ask for an
    // allocation of no bytes.
    size_t n = static_cast<size_t>(counter) + 1;
    sdata->params = reinterpret_cast<ParamDescription *>(Rux_Alloc(static_cast<unsigned>(n * sizeof(ParamDescription))));
    sdata->paramTypes = reinterpret_cast<Oid *>(Rux_Alloc(static_cast<unsigned>(n * sizeof(Oid))));
    for (int i = 0; i < counter; i++) {
        sdata->params[i] = ParamDescription{PARAM_IN, 0, 0};
        sdata->paramTypes[i] = 0;
    }
    PGresult *result = PrepareStatement(interp, sdata, nullptr);
    if (result == nullptr) {
        DropStatement(sdata);
        return RUX_ERROR;
    }
    int failed = TransferResultError(interp, result);
    pqStubs->PQclear(result);
    // Recorded before the failure is handled: DropStatement looks at this flag, and must not send
    // a DEALLOCATE for a name the server refused.
    sdata->prepared = !failed;
    if (failed) {
        DropStatement(sdata);
        return RUX_ERROR;
    }
    // A non-fatal message may have been left by TransferResultError although the prepare
    // succeeded.
    Rux_ResetResult(interp);
    // From here the object owns the record. Doing this last means that an object with statement
    // metadata has a prepared statement behind it.
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &statementDataType, sdata);
    return RUX_OK;
}

int StatementParamsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    auto *sdata = RecordOfNoArgsMethod<StatementData>(interp, context, objc, objv, &statementDataType, driverName,
                                                      "statement", "");
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *const *literals = sdata->cdata->pidata->literals;
    Rux_Obj **names;
    int count;
    Rux_ListObjGetElements(nullptr, sdata->bindVariables, &count, &names);
    Rux_Obj *result = Rux_NewObj();
    for (int i = 0; i < count; i++) {
        // The names and the two arrays run in parallel, one entry per $n. A name used twice writes
        // its key twice, so the dict shows it once, with the later description.
        const ParamDescription &p = sdata->params[i];
        Rux_Obj *desc = Rux_NewObj();
        Rux_DictObjPut(nullptr, desc, literals[LIT_NAME], names[i]);
        Rux_Obj *direction = literals[p.direction == PARAM_OUT     ? LIT_OUT
                                      : p.direction == PARAM_INOUT ? LIT_INOUT
                                                                   : LIT_IN];
        Rux_DictObjPut(nullptr, desc, literals[LIT_DIRECTION], direction);
        const char *type = TypeName(sdata->paramTypes[i]);
        if (type != nullptr) {
            Rux_DictObjPut(nullptr, desc, literals[LIT_TYPE], Rux_NewStringObj(type, -1));
        }
        Rux_DictObjPut(nullptr, desc, literals[LIT_PRECISION], Rux_NewIntObj(p.precision));
        Rux_DictObjPut(nullptr, desc, literals[LIT_SCALE], Rux_NewIntObj(p.scale));
        Rux_DictObjPut(nullptr, result, names[i], desc);
    }
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

int StatementParamtypeMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                             Rux_Obj *const *objv) {
    const char *usage = "name ?direction? type ?precision ?scale??";
    Args a = MethodArgs(context, objc, objv);
    // The name and at least one more word are needed; which kind of word the second one is gets
    // sorted out below.
    if (a.count < 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    auto *sdata = MethodRecord<StatementData>(interp, context, &statementDataType, driverName, "statement");
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    int next = 1;
    int direction = PARAM_IN;
    int index;
    // The direction is optional, so the second word is tried as one first. For x out integer it
    // matches and next moves from 1 to 2; for x integer it does not, the failed lookup's message
    // is cleared, and the same word is then read as the type.
    if (Rux_GetIndexFromObjStruct(interp, a.words[1], Directions, sizeof(Direction), "direction", RUX_EXACT,
                                  &index) == RUX_OK) {
        direction = Directions[index].flags;
        next++;
    } else {
        Rux_ResetResult(interp);
    }
    // Reached with a name and a direction but no type, as in x out.
    if (next >= a.count) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    if (Rux_GetIndexFromObjStruct(interp, a.words[next], dataTypes, sizeof(DataType), "SQL data type", RUX_EXACT,
                                  &index) != RUX_OK) {
        return RUX_ERROR;
    }
    Oid type = dataTypes[index].number;
    next++;
    int precision;
    int scale;
    if (ParamPrecisionScale(interp, a, objv, next, usage, &precision, &scale) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj **names;
    int count;
    Rux_ListObjGetElements(nullptr, sdata->bindVariables, &count, &names);
    const char *name = Rux_GetString(a.words[0]);
    bool matched = false;
    for (int i = 0; i < count; i++) {
        // The search goes on after a match, because a name used several times has several entries
        // and all of them must get the same type.
        if (strcmp(Rux_GetString(names[i]), name) != 0) {
            continue;
        }
        matched = true;
        sdata->params[i] = ParamDescription{direction, precision, scale};
        // Nothing is sent to the server now; the flag makes the next result set prepare the
        // statement again. Declaring the type that is already in force does not set it, which
        // spares that round trip.
        if (sdata->paramTypes[i] != type) {
            sdata->paramTypesChanged = 1;
        }
        sdata->paramTypes[i] = type;
    }
    if (!matched) {
        return UnknownParameter(interp, name, names, count);
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

// ---------------------------------------------------------------- result sets

// The column names of a result; a repeated name gets #2, #3... until it is
// one not used yet.
Rux_Obj *ResultDescToRux(const PGresult *result) {
    Rux_Obj *list = Rux_NewObj();
    // Without a result there are no names, and an empty list is returned.
    if (result == nullptr) {
        return list;
    }
    Rux_HashTable names;
    Rux_InitHashTable(&names, RUX_STRING_KEYS);
    int count = pqStubs->PQnfields(result);
    for (int i = 0; i < count; i++) {
        std::string name = pqStubs->PQfname(result, i);
        // The columns a, a, a become a, a#2, a#3. The suffixed name is looked up again, since it
        // may be taken as well: with a, a#2, a the third column first becomes a#2, which exists,
        // and then a#2#2. Without the repeat two columns would share one key in a row dict.
        for (;;) {
            int isNew;
            Rux_HashEntry *entry = Rux_CreateHashEntry(&names, name.c_str(), &isNew);
            if (isNew) {
                Rux_SetHashValue(entry, reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(1)));
                break;
            }
            // The count is kept as the entry's value and grows with each collision, so the next
            // column of the same name starts from a higher suffix.
            intptr_t used = reinterpret_cast<intptr_t>(Rux_GetHashValue(entry)) + 1;
            Rux_SetHashValue(entry, reinterpret_cast<Rux_ClientData>(used));
            char suffix[24];
            snprintf(suffix, sizeof suffix, "#%d", static_cast<int>(used));
            name += suffix;
        }
        Rux_ListObjAppendElement(nullptr, list, Rux_NewStringObj(name.data(), static_cast<int>(name.size())));
    }
    Rux_DeleteHashTable(&names);
    return list;
}

// One parameter converted for the server.
struct BoundValue {
    Rux_Obj *held;  // the value whose text or bytes are sent, held meanwhile
    char number[RUX_DOUBLE_SPACE + 8];
    // Points either into held or at the number field of this same struct. A BoundValue must
    // therefore not be copied or moved once bound, which is why the constructor allocates the
    // whole array beforehand.
    const char *data;
    int length;
    // 0 sends data as text, 1 as the type's binary form.
    int format;
};

// State 22003 is the standard's code for a numeric value out of range. The value is quoted as the
// script wrote it.
int OutOfRange(Rux_Interp *interp, Rux_Obj *value, const char *type) {
    std::string message = "value \"";
    message += Rux_GetString(value);
    message += "\" is out of range for type ";
    message += type;
    return DriverError(interp, message, "22003");
}

void SetNumberText(BoundValue &b) {
    b.data = b.number;
    b.length = static_cast<int>(strlen(b.number));
}

// Fills b with what is to be sent for one parameter of the given type. Where a number cannot be
// read for the wider types, the text goes as it is and the server decides; for the two smaller
// integers a bad value is an error here.
int BindValue(Rux_Interp *interp, Oid type, Rux_Obj *value, BoundValue &b) {
    // Held before anything can fail, so the caller can release it in the same way after success
    // and after an error.
    b.held = value;
    Rux_IncrRefCount(value);
    b.format = 0;
    switch (type) {
    case OID_BYTEA:
        // The bytes go in binary format with their length, so zero bytes in them are kept and
        // nothing needs escaping.
        b.data = reinterpret_cast<const char *>(Rux_GetByteArrayFromObj(value, &b.length));
        b.format = 1;
        return RUX_OK;
    case OID_INT8:
    case OID_NUMERIC: {
        Rux_WideInt w;
        // No interpreter is passed, so a value that is not an integer leaves no message. For
        // numeric that is an ordinary case: 12.50 falls through to the text below and keeps its
        // digits.
        if (Rux_GetWideIntFromObj(nullptr, value, &w) == RUX_OK) {
            snprintf(b.number, sizeof b.number, "%lld", static_cast<long long>(w));
            SetNumberText(b);
            return RUX_OK;
        }
        break;
    }
    case OID_INT2: {
        int i;
        if (Rux_GetIntFromObj(interp, value, &i) != RUX_OK) {
            return RUX_ERROR;
        }
        if (i < -32768 || i > 32767) {
            return OutOfRange(interp, value, "smallint");
        }
        // The binary form is two bytes, the higher one first. Going through the unsigned type
        // gives two's complement: -2 becomes 0xFFFE and is sent as FF FE.
        auto u = static_cast<uint16_t>(i);
        b.number[0] = static_cast<char>(u >> 8);
        b.number[1] = static_cast<char>(u & 0xff);
        b.data = b.number;
        b.length = 2;
        b.format = 1;
        return RUX_OK;
    }
    case OID_INT4: {
        // Read as a wide integer so that a value beyond 32 bits arrives whole and meets the range
        // check, instead of being judged after it was cut to size.
        Rux_WideInt w;
        if (Rux_GetWideIntFromObj(interp, value, &w) != RUX_OK) {
            return RUX_ERROR;
        }
        if (w < INT32_MIN || w > INT32_MAX) {
            return OutOfRange(interp, value, "integer");
        }
        auto u = static_cast<uint32_t>(w);
        // Shifts of 24, 16, 8 and 0 write the highest byte first whatever the machine's own byte
        // order: 258 is sent as 00 00 01 02.
        for (int k = 0; k < 4; k++) {
            b.number[k] = static_cast<char>((u >> (24 - 8 * k)) & 0xff);
        }
        b.data = b.number;
        b.length = 4;
        b.format = 1;
        return RUX_OK;
    }
    case OID_FLOAT4:
    case OID_FLOAT8: {
        double d;
        // A text that does not read as a number here is left for the server to judge.
        if (Rux_GetDoubleFromObj(nullptr, value, &d) == RUX_OK) {
            Rux_PrintDouble(nullptr, d, b.number);
            SetNumberText(b);
            return RUX_OK;
        }
        break;
    }
    default:
        break;
    }
    b.data = Rux_GetStringFromObj(value, &b.length);
    return RUX_OK;
}

int ResultSetConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    auto *sdata = ResultSetStatement<StatementData>(interp, context, objc, objv, &statementDataType, driverName);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    Args a = MethodArgs(context, objc, objv);
    Rux_Object self = Rux_ObjectContextObject(context);
    auto *rdata = NewRecord(&ResultSetData::sdata, sdata);
    // The object owns the record from this point, so the early returns below need no clean-up:
    // deleting the object frees whatever has been filled in.
    Rux_ObjectSetMetadata(self, &resultSetDataType, rdata);
    PGconn *connection = sdata->cdata->pgConnection;

    // The statement's own prepared name serves one result set at a time. Later ones get a fresh
    // name and prepare the same text again, which DeleteResultSet undoes.
    if (sdata->flags & STATEMENT_FLAG_RESULTS_IN_USE) {
        rdata->statementName = GenStatementName(sdata->cdata);
    } else {
        sdata->flags |= STATEMENT_FLAG_RESULTS_IN_USE;
        // The types are fixed when a statement is prepared, so a change calls for a new prepare.
        // No result set shares the old pointer at this point, since the flag was clear, and it can
        // be freed. With prepared already false, a failure further down does not lead to a
        // DEALLOCATE of the unknown new name.
        if (sdata->paramTypesChanged) {
            if (sdata->prepared) {
                UnallocateStatement(connection, sdata->statementName);
            }
            sdata->prepared = false;
            Rux_Free(sdata->statementName);
            sdata->statementName = GenStatementName(sdata->cdata);
        }
        rdata->statementName = sdata->statementName;
    }
    // In the usual case, the statement's own name with unchanged types, nothing is prepared here
    // and execution goes straight ahead.
    if (rdata->statementName != sdata->statementName || sdata->paramTypesChanged) {
        PGresult *result = PrepareStatement(interp, sdata, rdata->statementName);
        if (result == nullptr) {
            return RUX_ERROR;
        }
        int failed = TransferResultError(interp, result);
        pqStubs->PQclear(result);
        if (failed) {
            return RUX_ERROR;
        }
        if (rdata->statementName == sdata->statementName) {
            sdata->prepared = true;
            // Cleared just when the statement's own name was prepared anew. A result set with a
            // separate name used the current types as well, but the statement's own name is still
            // prepared with the old ones.
            sdata->paramTypesChanged = 0;
        } else {
            rdata->prepared = true;
        }
    }

    int count = sdata->paramCount;
    Rux_Obj **names;
    int nameCount;
    Rux_ListObjGetElements(nullptr, sdata->bindVariables, &nameCount, &names);
    // One element more in each array, so that a statement without parameters still gets a real
    // allocation.
    auto *bound = reinterpret_cast<BoundValue *>(Rux_Alloc(static_cast<unsigned>((count + 1) * sizeof(BoundValue))));
    auto *values = reinterpret_cast<const char **>(Rux_Alloc(static_cast<unsigned>((count + 1) * sizeof(char *))));
    auto *lengths = reinterpret_cast<int *>(Rux_Alloc(static_cast<unsigned>((count + 1) * sizeof(int))));
    auto *formats = reinterpret_cast<int *>(Rux_Alloc(static_cast<unsigned>((count + 1) * sizeof(int))));
    // A trace on a variable read may run a script that destroys this very
    // result set: the record is held meanwhile and the object asked after.
    rdata->refCount++;
    int code = RUX_OK;
    int made = 0;
    for (int i = 0; i < count && code == RUX_OK; i++) {
        Rux_Obj *value = nullptr;
        if (a.count == 2) {
            // With a dict given, a missing key is no error and leaves the value null, so it is
            // sent as SQL NULL. Without one the value is read from a variable of the parameter's
            // name, and an unset variable likewise becomes NULL.
            code = Rux_DictObjGet(interp, a.words[1], names[i], &value);
        } else {
            value = Rux_GetVar2Ex(interp, Rux_GetString(names[i]), nullptr, 0);
        }
        // Tested after every read, before the value is used, because each read can run a trace.
        // The hold taken above keeps the record and its parents valid even when the answer is yes.
        if (code == RUX_OK && Rux_ObjectDeleted(self)) {
            SetResultText(interp, "result set destroyed while its parameters were read");
            code = RUX_ERROR;
        }
        if (code != RUX_OK) {
            break;
        }
        // The entry is set to NULL and counted in made before binding, so the clean-up loop knows
        // which entries of the uninitialised arrays may be looked at.
        values[i] = nullptr;
        lengths[i] = 0;
        formats[i] = 0;
        bound[i].held = nullptr;
        made = i + 1;
        if (value != nullptr) {
            code = BindValue(interp, sdata->paramTypes[i], value, bound[i]);
            values[i] = bound[i].data;
            lengths[i] = bound[i].length;
            formats[i] = bound[i].format;
        }
    }
    if (code == RUX_OK) {
        // The last 0 asks for every field as text, which CellValue and IntegerCell depend on. The
        // result is stored in the record right away, so it is cleared with it even if it turns out
        // to be an error.
        rdata->pgResult = pqStubs->PQexecPrepared(connection, rdata->statementName, count, values, lengths,
                                                  formats, 0);
        if (rdata->pgResult == nullptr) {
            TransferPostgresError(interp, connection);
            code = RUX_ERROR;
        } else if (TransferResultError(interp, rdata->pgResult)) {
            code = RUX_ERROR;
        } else {
            // The list from the previous execution is replaced rather than kept, since the same
            // text can return other columns once a table has been altered.
            if (sdata->columnNames != nullptr) {
                Rux_DecrRefCount(sdata->columnNames);
            }
            sdata->columnNames = ResultDescToRux(rdata->pgResult);
            Rux_IncrRefCount(sdata->columnNames);
            rdata->fieldCount = pqStubs->PQnfields(rdata->pgResult);
            if (rdata->fieldCount > 0) {
                // As many bytes as there are fields suffice, because CellKind is stored in an
                // unsigned char.
                rdata->cellKinds =
                    reinterpret_cast<CellKind *>(Rux_Alloc(static_cast<unsigned>(rdata->fieldCount)));
                for (int i = 0; i < rdata->fieldCount; i++) {
                    rdata->cellKinds[i] = CellKindOf(pqStubs->PQftype(rdata->pgResult, i));
                }
            }
        }
    }
    // Released after the execution, because the values sent are pointers into these objects.
    for (int i = 0; i < made; i++) {
        if (bound[i].held != nullptr) {
            Rux_DecrRefCount(bound[i].held);
        }
    }
    Rux_Free(reinterpret_cast<char *>(bound));
    Rux_Free(reinterpret_cast<char *>(values));
    Rux_Free(reinterpret_cast<char *>(lengths));
    Rux_Free(reinterpret_cast<char *>(formats));
    // Gives back the hold taken before the parameters were read. If a trace destroyed the object,
    // this is the last one and the record is deleted here, so rdata must not be used afterwards.
    Drop(rdata, DeleteResultSet);
    return code;
}

int ResultSetColumnsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType, driverName,
                                                      "result set", "");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    // The list is there after a successful execution of the statement, and is empty for one that
    // returns no columns.
    if (rdata->sdata->columnNames != nullptr) {
        Rux_SetObjResult(interp, rdata->sdata->columnNames);
    }
    return RUX_OK;
}

// What the server reports as the count of rows a command touched, which a
// SELECT gives too.
int ResultSetRowcountMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                            Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType, driverName,
                                                      "result set", "");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    const char *count = rdata->pgResult != nullptr ? pqStubs->PQcmdTuples(rdata->pgResult) : "";
    // The count is an empty text for commands that touch no rows by nature, such as CREATE TABLE;
    // these report 0.
    if (*count != '\0') {
        SetResultText(interp, count);
    } else {
        Rux_SetObjResult(interp, rdata->sdata->cdata->pidata->literals[LIT_0]);
    }
    return RUX_OK;
}

// The server writes an integer column's fields as the canonical decimal
// text of their values, which is also the string form of an integer value:
// made as the integer itself, the field reads the same to every script and
// spares arithmetic on it a parse. A text of any other shape stays text.
Rux_Obj *IntegerCell(const char *text, int length) {
    const char *digits = text;
    const char *end = text + length;
    bool negative = digits < end && *digits == '-';
    if (negative) {
        digits++;
    }
    // Nineteen digits cannot overflow the sum below; a leading zero, or a
    // minus sign before zero, is not canonical.
    if (digits == end || end - digits > 19 || (*digits == '0' && (end - digits > 1 || negative))) {
        return Rux_NewStringObj(text, length);
    }
    uint64_t magnitude = 0;
    for (const char *p = digits; p < end; p++) {
        // A character below '0' wraps round to a huge unsigned number, so the single comparison
        // with 9 rejects characters on both sides of the digits.
        unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (digit > 9) {
            return Rux_NewStringObj(text, length);
        }
        magnitude = magnitude * 10 + digit;
    }
    // The negative range reaches one further than the positive: -9223372036854775808 is accepted,
    // while 9223372036854775808 without the sign stays text.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
        return Rux_NewStringObj(text, length);
    }
    // The negation is done on the unsigned number, where it wraps instead of overflowing: for -42
    // the magnitude is 42 and 0 - 42 converts to -42. It also holds for the smallest value, whose
    // magnitude has no signed counterpart.
    return Rux_NewWideIntObj(static_cast<Rux_WideInt>(negative ? 0 - magnitude : magnitude));
}

// A field's value, or null for SQL NULL and for a bytea text that does not
// decode.
Rux_Obj *CellValue(Rux_Interp *interp, const PGresult *result, int row, int column, CellKind kind) {
    // The text of a null field is empty, so only an empty one can be null.
    const char *text = pqStubs->PQgetvalue(result, row, column);
    if (*text == '\0' && pqStubs->PQgetisnull(result, row, column)) {
        return nullptr;
    }
    int length = pqStubs->PQgetlength(result, row, column);
    if (kind == CellKind::INTEGER) {
        return IntegerCell(text, length);
    }
    Rux_Obj *cell = Rux_NewStringObj(text, length);
    if (kind == CellKind::BYTES) {
        // The escape format's backslash sequences give the bytes as
        // characters 0 to 255.
        Rux_IncrRefCount(cell);
        // Backslash sequences alone are replaced; dollar signs and brackets in the data stay as
        // they are and no script is run. \001 in the text becomes the character 1. The original
        // text object is released whether or not this succeeds.
        Rux_Obj *bytes = Rux_SubstObj(interp, cell, RUX_SUBST_BACKSLASHES);
        Rux_DecrRefCount(cell);
        cell = bytes;
    }
    return cell;
}

// What the rows of a result set are built from: the statement's column
// names and the result's fields, taken once for however many rows are built.
class RowShape {
  public:
    // Borrows the names from the statement's list and the kinds from the result set. A shape must
    // therefore not be used to build rows after a script could have run, since that could destroy
    // the result set or execute the statement again.
    explicit RowShape(const ResultSetData *rdata) : fields(rdata->fieldCount), kinds(rdata->cellKinds) {
        if (rdata->sdata->columnNames != nullptr) {
            Rux_ListObjGetElements(nullptr, rdata->sdata->columnNames, &count, &names);
        }
        // Forces HasColumns to be false when there is no result, and callers test it before they
        // ask the client library for the number of rows.
        if (rdata->pgResult == nullptr) {
            count = 0;
        }
        // Up to 16 columns use the array inside the object; from 17 on the cells are allocated
        // once and reused for every row.
        if (count > kInline) {
            cells = reinterpret_cast<Rux_Obj **>(Rux_Alloc(static_cast<unsigned>(count * sizeof(Rux_Obj *))));
        }
    }
    ~RowShape() {
        // Comparing with the inner array tells whether the cells were allocated.
        if (cells != cellSpace) {
            Rux_Free(reinterpret_cast<char *>(cells));
        }
    }
    // A copy would keep pointing at the first object's inner array, or free its allocated cells a
    // second time.
    RowShape(const RowShape &) = delete;
    RowShape &operator=(const RowShape &) = delete;

    // False for a result without columns: it has no rows to hand out.
    bool HasColumns() const { return count > 0; }

    // One row as a list, a null field an empty element; or as a dict by
    // the column names, a null field's key left out.
    Rux_Obj *Row(Rux_Interp *interp, const PGresult *result, int row, bool asList, Rux_Obj *empty) {
        Rux_Obj *rowObj = asList ? nullptr : Rux_NewObj();
        for (int i = 0; i < count; i++) {
            // The names belong to the statement and may come from a later execution with more
            // columns than this result has. Columns beyond its fields count as null instead of
            // being read out of range.
            Rux_Obj *cell = i < fields ? CellValue(interp, result, row, i, kinds[i]) : nullptr;
            if (asList) {
                // A list must keep its positions, so a missing value takes the shared empty
                // object. In a dict the key is simply absent, which lets a script tell NULL from
                // an empty string.
                cells[i] = cell != nullptr ? cell : empty;
            } else if (cell != nullptr) {
                Rux_DictObjPut(nullptr, rowObj, names[i], cell);
            }
        }
        return asList ? Rux_NewListObj(count, cells) : rowObj;
    }

  private:
    static constexpr int kInline = 16;
    // Points into the statement's column list and is not owned.
    Rux_Obj **names = nullptr;
    int count = 0;
    int fields;
    const CellKind *kinds;
    Rux_Obj *cellSpace[kInline];
    Rux_Obj **cells = cellSpace;
};

// nextlist (client data 1) and nextdict (0).
int ResultSetNextrowMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    // One function serves both methods; the number given in ResultSetShared arrives as the client
    // data, 1 for lists and 0, a null pointer, for dicts.
    const bool asList = clientData != nullptr;
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "varName");
        return RUX_ERROR;
    }
    auto *rdata = MethodRecord<ResultSetData>(interp, context, &resultSetDataType, driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *const *literals = rdata->sdata->cdata->pidata->literals;
    PGresult *result = rdata->pgResult;
    RowShape shape(rdata);
    // The column test has to come first, because it also covers a missing result. At the end the
    // method answers 0 and leaves the variable untouched.
    if (!shape.HasColumns() || rdata->rowIndex >= pqStubs->PQntuples(result)) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    // The position moves on before the variable is written, so a row whose writing fails is not
    // handed out again.
    Rux_Obj *rowObj = shape.Row(interp, result, rdata->rowIndex++, asList, literals[LIT_EMPTY]);
    // A new object has no holds; this one keeps it alive through the writing of the variable,
    // whatever a trace does, until it is released below.
    Rux_IncrRefCount(rowObj);
    // A write trace may destroy the result set and with it the records
    // the literal lives in.
    Rux_Obj *one = literals[LIT_1];
    Rux_IncrRefCount(one);
    int code = RUX_OK;
    // After this call neither rdata nor the literals may be touched. A successful call answers 1,
    // so a script can loop until it gets 0.
    if (Rux_ObjSetVar2(interp, a.words[0], nullptr, rowObj, RUX_LEAVE_ERR_MSG) == nullptr) {
        code = RUX_ERROR;
    } else {
        Rux_SetObjResult(interp, one);
    }
    Rux_DecrRefCount(one);
    Rux_DecrRefCount(rowObj);
    return code;
}

// The rows left, gathered as the script layer's RowsAs gathers them through
// nextlist or nextdict into a variable of its own, which no script sees;
// built here, they cost no method call per row. Any other form is that
// method's to take or refuse.
int ResultSetRowsAsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    // A wrong number of words becomes the empty form, which matches neither name and is passed on
    // to the next implementation like any other unknown form.
    const char *form = a.count == 1 ? Rux_GetString(a.words[0]) : "";
    bool asList = strcmp(form, "nextlist") == 0;
    if (!asList && strcmp(form, "nextdict") != 0) {
        return Rux_ObjectContextInvokeNext(interp, context, objc, objv, a.skip);
    }
    auto *rdata = MethodRecord<ResultSetData>(interp, context, &resultSetDataType, driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *empty = rdata->sdata->cdata->pidata->literals[LIT_EMPTY];
    PGresult *result = rdata->pgResult;
    RowShape shape(rdata);
    Rux_Obj *rows = Rux_NewObj();
    Rux_IncrRefCount(rows);
    int code = RUX_OK;
    if (shape.HasColumns()) {
        // Starts where earlier calls stopped: with ten rows, three of them already fetched by
        // nextlist, seven are returned and the position ends at ten, so a following nextlist
        // answers 0.
        for (int total = pqStubs->PQntuples(result); rdata->rowIndex < total;) {
            Rux_Obj *row = shape.Row(interp, result, rdata->rowIndex++, asList, empty);
            if (Rux_ListObjAppendElement(interp, rows, row) != RUX_OK) {
                // The row was not taken by the list and has no holds yet. Adding one and dropping
                // it again is what frees it.
                Rux_IncrRefCount(row);
                Rux_DecrRefCount(row);
                code = RUX_ERROR;
                break;
            }
        }
    }
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, rows);
    }
    Rux_DecrRefCount(rows);
    return code;
}

// ---------------------------------------------------------------- method tables

const Rux_MethodType ConnectionConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR", ConnectionConstructor,
                                                  DropHold<PerInterpData, DeletePerInterpData>,
                                                  AddHold<PerInterpData>};
// Apart from the connection constructor, whose type carries hold and drop functions for the
// per-interpreter record, the methods find all they need through the object's metadata.
const Rux_MethodType ConnectionBegintransactionMethodType =
    PlainMethod("begintransaction", ConnectionBegintransactionMethod);
const Rux_MethodType ConnectionColumnsMethodType = PlainMethod("columns", ConnectionColumnsMethod);
// Both ends of a transaction come from one template, and the argument decides which statement is
// sent.
const Rux_MethodType ConnectionCommitMethodType = PlainMethod("commit", ConnectionEndXcnMethod<false>);
const Rux_MethodType ConnectionConfigureMethodType = PlainMethod("configure", ConnectionConfigureMethod);
const Rux_MethodType ConnectionRollbackMethodType = PlainMethod("rollback", ConnectionEndXcnMethod<true>);
const Rux_MethodType ConnectionTablesMethodType = PlainMethod("tables", ConnectionTablesMethod);

const Rux_MethodType StatementConstructorType = PlainMethod("CONSTRUCTOR", StatementConstructor);
const Rux_MethodType StatementParamsMethodType = PlainMethod("params", StatementParamsMethod);
const Rux_MethodType StatementParamtypeMethodType = PlainMethod("paramtype", StatementParamtypeMethod);

const Rux_MethodType ResultSetConstructorType = PlainMethod("CONSTRUCTOR", ResultSetConstructor);
const Rux_MethodType ResultSetColumnsMethodType = PlainMethod("columns", ResultSetColumnsMethod);
const Rux_MethodType ResultSetRowcountMethodType = PlainMethod("rowcount", ResultSetRowcountMethod);
const Rux_MethodType ResultSetNextrowMethodType = PlainMethod("nextrow", ResultSetNextrowMethod);
const Rux_MethodType ResultSetRowsAsMethodType = PlainMethod("RowsAs", ResultSetRowsAsMethod);

// Lists of method types closed by a null pointer. A new method needs its type above and an entry
// here to be reachable.
const Rux_MethodType *const ConnectionMethods[] = {
    &ConnectionBegintransactionMethodType, &ConnectionColumnsMethodType,  &ConnectionCommitMethodType,
    &ConnectionConfigureMethodType,        &ConnectionRollbackMethodType, &ConnectionTablesMethodType,
    nullptr};
const Rux_MethodType *const StatementMethods[] = {&StatementParamsMethodType, &StatementParamtypeMethodType, nullptr};
const Rux_MethodType *const ResultSetMethods[] = {&ResultSetColumnsMethodType, &ResultSetRowcountMethodType, nullptr};

// These methods carry client data of their own: the same method type appears under two names, and
// the number tells the function which form of row to build.
const SharedMethod ResultSetShared[] = {
    {"nextlist", &ResultSetNextrowMethodType, 1},
    {"nextdict", &ResultSetNextrowMethodType, 0},
    {"RowsAs", &ResultSetRowsAsMethodType, 0, 0},
    {nullptr, nullptr, 0}};

// The class names must match those the script layer has made before this library is initialised,
// and the constructor is listed apart from the other methods.
const ClassEquipment Classes[] = {
    {"::saro::postgres::connection", &ConnectionConstructorType, ConnectionMethods, NoShared},
    {"::saro::postgres::statement", &StatementConstructorType, StatementMethods, NoShared},
    {"::saro::postgres::resultset", &ResultSetConstructorType, ResultSetMethods, ResultSetShared},
};

} // namespace

// The loader finds this function by its plain name, so it needs C linkage and must be visible
// outside the library, unlike everything in the unnamed namespace above.
extern "C" __attribute__((visibility("default"))) int Saropostgres_Init(Rux_Interp *interp) {
    // The tables for the interpreter, the object system and the base package have to be in place
    // before any of their functions is called, so this comes first.
    if (Rux_InitStubs(interp, "8.6", 0) == nullptr || RuxOOInitializeStubs(interp, "1.0") == nullptr ||
        SaroInitializeStubs(interp, "1.0.0", 0, 3) == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_PkgProvide(interp, "saro::postgres", "1.0.0") == RUX_ERROR) {
        return RUX_ERROR;
    }
    // Interpreters in different threads may load the package at the same moment. The lock covers
    // the test, the loading and the count together, so the library is loaded once and no one sees
    // a half-filled table.
    Rux_MutexLock(&pgMutex);
    if (pgRefCount == 0) {
        pgLoadHandle = PostgresqlInitStubs(interp);
        if (pgLoadHandle == nullptr) {
            Rux_MutexUnlock(&pgMutex);
            return RUX_ERROR;
        }
    }
    // Raised after the loading has succeeded, so a failed attempt leaves the count at 0 and the
    // next interpreter tries again. DeletePerInterpData is the counterpart.
    pgRefCount++;
    Rux_MutexUnlock(&pgMutex);

    auto *pidata = reinterpret_cast<PerInterpData *>(Rux_Alloc(sizeof(PerInterpData)));
    // The first hold is this function's own. It keeps the record valid while the classes are being
    // equipped.
    pidata->refCount = 1;
    for (int i = 0; i < LIT__END; i++) {
        pidata->literals[i] = Rux_NewStringObj(LiteralValues[i], -1);
        Rux_IncrRefCount(pidata->literals[i]);
    }
    int code = EquipClasses(interp, Classes, pidata, &ConnectionConstructorType);
    // Gives up this function's hold. If nothing else holds the record by now, it is deleted here
    // and its count on the client library goes with it, so a failure to equip the classes needs no
    // separate clean-up.
    DropPerInterpData(pidata);
    return code;
}
