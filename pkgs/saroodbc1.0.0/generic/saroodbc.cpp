// saroodbc.cpp - the ODBC driver: native constructors and methods for the
// connection, statement and result-set classes its script layer made, one
// ODBC environment shared by every interpreter of the process, and the
// commands that list data sources and drivers.
//
// A native object's state is a record hung on the object as metadata.
// Records hold their parents (result set -> statement -> connection ->
// per-interpreter record), so a parent's ODBC handle outlives every handle
// made from it, whatever order the objects die in.
#include "odbcStubs.h"
#include "ruxOODecls.h"
#include "saro.h"
#include "saroDriver.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

using namespace saroDriver;
// Goes to the shared helpers next to "connection", "statement" or "result set", so the article is
// part of the text.
const char *const driverName = "an ODBC";

// ---------------------------------------------------------------- records

enum Literal {
    // The enumerators index both LiteralValues and PerInterpData::literals. A new one needs its
    // string at the same position in LiteralValues, or the names after it shift by one.
    LIT_0,
    LIT_1,
    LIT_ENCODING,
    LIT_ISOLATION,
    LIT_READONLY,
    LIT_TIMEOUT,
    LIT_ID,
    LIT_READUNCOMMITTED,
    LIT_READCOMMITTED,
    LIT_REPEATABLEREAD,
    LIT_SERIALIZABLE,
    LIT_WINFO,
    // Sizes the literals array and ends the loop that fills it in Saroodbc_Init, so it has to stay
    // last.
    LIT__END
};
// One string for each Literal value, in the same order. The closing null is not part of that
// mapping: the fill loop stops at LIT__END, before it reaches the null.
const char *const LiteralValues[] = {"0",
                                     "1",
                                     "-encoding",
                                     "-isolation",
                                     "-readonly",
                                     "-timeout",
                                     "id",
                                     "readuncommitted",
                                     "readcommitted",
                                     "repeatableread",
                                     "serializable",
                                     "::winfo",
                                     nullptr};

// What one interpreter shares among its connections and listing commands. The count starts at 0 in
// Saroodbc_Init. Holds are then taken for the constructor, for the two listing commands and for
// each ConnectionData, and DeletePerInterpData runs when the last of them is dropped.
struct PerInterpData {
    int refCount;
    // The same handle as the global hEnv. The record owns one count of hEnvRefCount for it, which
    // DeletePerInterpData gives back.
    SQLHANDLE hEnv;
    // Each literal is held with one reference from creation until DeletePerInterpData, so methods
    // can hand them out as results without making new objects.
    Rux_Obj *literals[LIT__END];
};

enum : int {
    // Mirrors the autocommit state last set on the ODBC connection. It is cleared when a
    // transaction begins and comes back when a result set is made outside a transaction, not at
    // commit or rollback.
    CONNECTION_FLAG_AUTOCOMMIT = 1,
    // Set between begintransaction and the commit or rollback. DeleteConnection also reads it to
    // decide whether work has to be rolled back first.
    CONNECTION_FLAG_XCN_ACTIVE = 2,
    // Set through the HasWvarchar method. It makes text parameters, and cells of types with no
    // kind of their own, travel as 16-bit characters instead of the system encoding.
    CONNECTION_FLAG_HAS_WVARCHAR = 4,
    // Set through the HasBigint method. Without it a NUMERIC of 10 to 18 digits is carried as text
    // rather than as a 64-bit integer.
    CONNECTION_FLAG_HAS_BIGINT = 8
};

// The completed connection string the driver manager hands back may hold a
// password and nothing reads it, so no record keeps it.
struct ConnectionData {
    // Starts at 1 for the connection object's metadata, and each statement made on the connection
    // adds one. The database session therefore stays open until the last statement is gone, even
    // after the connection object has been destroyed.
    int refCount;
    PerInterpData *pidata;
    Rux_Object object; // null once the connection object is gone
    SQLHANDLE hDBC;
    int flags;
};

// A parameter's or a result column's description.
struct ParamData {
    // PARAM_ bits when this describes a parameter; GetResultSetDescription sets it to 0 for a
    // result column.
    int flags;
    SQLSMALLINT dataType;
    SQLULEN precision;
    SQLSMALLINT scale;
    SQLSMALLINT nullable;
};
// KNOWN marks a description that came from the ODBC driver or from paramtype, as opposed to the
// default guess the statement constructor fills in. The values in OdbcParamDirections are sums of
// these bits.
enum : int { PARAM_KNOWN = 1, PARAM_IN = 2, PARAM_OUT = 4 };

// The catalogue bits say which ODBC catalogue call RunResultSet makes; a statement with none of
// them runs prepared SQL. RESULTS_IN_USE says that a live result set is using the statement's own
// handle.
enum : int {
    STATEMENT_FLAG_RESULTS_IN_USE = 1,
    STATEMENT_FLAG_TABLES = 4,
    STATEMENT_FLAG_COLUMNS = 8,
    STATEMENT_FLAG_TYPES = 16,
    STATEMENT_FLAG_PRIMARYKEYS = 32,
    STATEMENT_FLAG_FOREIGNKEYS = 64,
    STATEMENT_FLAG_CATALOG = 4 | 8 | 16 | 32 | 64
};

// A prepared SQL statement or a catalogue query, told apart by flags. NewStatement zeroes the
// record, so DeleteStatement can take it apart at whatever point a constructor gives up.
struct StatementData {
    int refCount;
    ConnectionData *cdata;
    // The bind variable names in the order of their question marks, with a name repeated as often
    // as the SQL uses it. Element i goes with params[i] and with ODBC parameter i + 1. It stays
    // empty for catalogue statements.
    Rux_Obj *subVars;
    SQLHANDLE hStmt;
    // The SQL text with question marks for an ordinary statement. Catalogue statements reuse it
    // for their first name: the table pattern, the table name, or the primary key's table.
    SQLWCHAR *nativeSql;
    int nativeSqlLen;
    // Used by catalogue statements alone: the column name pattern, or the table that holds the
    // foreign key. A null here reaches the ODBC call as an argument left out.
    SQLWCHAR *nativeMatchPattern;
    int nativeMatchPatternLen;
    // One entry for each element of subVars; null for catalogue statements, which have no
    // parameters.
    ParamData *params;
    int typeNum;
    int flags;
};

// One execution of a statement. It holds the statement record, and through it the connection, so
// the handles it reads from stay valid while it lives.
struct ResultSetData {
    int refCount;
    StatementData *sdata;
    // Either the statement's own handle, borrowed while RESULTS_IN_USE is set, or a separately
    // prepared one that this record owns. DeleteResultSet tells the two apart by comparing it with
    // sdata->hStmt.
    SQLHANDLE hStmt;
    // The buffers bound to the parameters. ODBC keeps the addresses and reads the data when the
    // statement executes, so the buffers belong to the record and not to BindParameter.
    char **bindStrings;
    // Length or null indicator of each parameter. ODBC is given the address of each element, so
    // this array must not be moved or freed between binding and execution.
    SQLLEN *bindStringLengths;
    SQLLEN rowCount;
    // The column names, made unique; null while there is no current description. The columns and
    // nextrow methods read the description again when they find a null here.
    Rux_Obj *resultColNames;
    ParamData *results;
};

// A row of a name-to-number table. Rux_GetIndexFromObjStruct walks such tables with
// sizeof(OdbcConstant) as the stride, so name has to stay the first field and a null name has to
// end the table.
struct OdbcConstant {
    const char *name;
    int value;
};

const OdbcConstant OdbcIsolationLevels[] = {
    {"readuncommitted", 1}, {"readcommitted", 2}, {"repeatableread", 4}, {"serializable", 8}, {nullptr, 0}};
// The values are PARAM_ bits: "in" is KNOWN + IN = 1 + 2 = 3, "out" is KNOWN + OUT = 1 + 4 = 5,
// and "inout" has all three, 7. StatementParamtypeMethod stores them directly as the parameter's
// flags.
const OdbcConstant OdbcParamDirections[] = {{"in", 3}, {"out", 5}, {"inout", 7}, {nullptr, 0}};
// The type names that paramtype accepts. Negative codes are ordinary ODBC types, so the end of the
// table is told by the null name and not by the value.
const OdbcConstant OdbcTypeNames[] = {
    {"bigint", -5},       {"binary", -2},      {"bit", -7},      {"char", 1},       {"date", 9},
    {"decimal", 3},       {"double", 8},       {"float", 6},     {"integer", 4},    {"longvarbinary", -4},
    {"longvarchar", -1},  {"numeric", 2},      {"real", 7},      {"smallint", 5},   {"time", 10},
    {"timestamp", 11},    {"tinyint", -6},     {"varbinary", -3}, {"varchar", 12},  {nullptr, -1}};

// ODBC codes of the SQL and buffer types the driver distinguishes.
enum : SQLSMALLINT {
    SQL_CHAR_T = 1,
    SQL_NUMERIC_T = 2,
    SQL_DECIMAL_T = 3,
    SQL_INTEGER_T = 4,
    SQL_SMALLINT_T = 5,
    SQL_FLOAT_T = 6,
    SQL_REAL_T = 7,
    SQL_DOUBLE_T = 8,
    SQL_VARCHAR_T = 12,
    SQL_LONGVARCHAR_T = -1,
    SQL_BINARY_T = -2,
    SQL_VARBINARY_T = -3,
    SQL_LONGVARBINARY_T = -4,
    SQL_BIGINT_T = -5,
    SQL_TINYINT_T = -6,
    SQL_BIT_T = -7,
    SQL_WCHAR_T = -8,
    SQL_WVARCHAR_T = -9,
    SQL_WLONGVARCHAR_T = -10,
    C_CHAR = 1,
    C_LONG = 4,
    C_DOUBLE = 8,
    C_BINARY = -2,
    C_WCHAR = -8,
    C_SLONG = -16,
    C_SBIGINT = -25
};
// As an indicator, this marks an SQL null, both in what SQLGetData reports and in what
// BindParameter passes.
const SQLLEN SQL_NULL_DATA_IND = -1;
// What SQLGetData reports in place of a length when the driver cannot tell how much data is left.
const SQLLEN SQL_NO_TOTAL_IND = -4;

// How a value of an SQL type crosses into the language and back.
enum class Kind { Int32, Int64, Double, Text, WideText, Bytes, Other };

// Used in both directions: GetCell picks the fetch by it and BindParameter the conversion of the
// value. A change here therefore alters how results are read and also how parameters are sent.
Kind KindOfType(const ParamData &p, int connectionFlags) {
    switch (p.dataType) {
    case SQL_NUMERIC_T:
    case SQL_DECIMAL_T:
        // Nine decimal digits reach 999,999,999 at most, which fits a 32-bit integer; ten digits
        // could exceed 2,147,483,647.
        if (p.scale == 0 && p.precision < 10) {
            return Kind::Int32;
        }
        // Eighteen digits stay below the 64-bit limit of about 9.22e18, while nineteen may not.
        // NUMERIC(12,0) gives Int64 with the bigint flag and falls through to Other without it.
        if (p.scale == 0 && p.precision <= 18 && (connectionFlags & CONNECTION_FLAG_HAS_BIGINT)) {
            return Kind::Int64;
        }
        // A double keeps 15 significant decimal digits exactly, so NUMERIC(15,2) becomes a Double,
        // while NUMERIC(16,2) goes on to Other.
        if (p.scale != 0 && p.precision < 16) {
            return Kind::Double;
        }
        // Wider exact numbers travel as text, so that no digits are lost in a binary
        // floating-point value.
        return Kind::Other;
    case SQL_INTEGER_T:
    case SQL_SMALLINT_T:
    case SQL_BIT_T:
    case SQL_TINYINT_T:
        return Kind::Int32;
    case SQL_BIGINT_T:
        return Kind::Int64;
    case SQL_REAL_T:
    case SQL_DOUBLE_T:
        return Kind::Double;
    case SQL_FLOAT_T:
        // FLOAT precision counts bits, and a double has 53 of them in its significand.
        return p.precision <= 53 ? Kind::Double : Kind::Other;
    case SQL_CHAR_T:
    case SQL_VARCHAR_T:
    case SQL_LONGVARCHAR_T:
        return Kind::Text;
    case SQL_WCHAR_T:
    case SQL_WVARCHAR_T:
    case SQL_WLONGVARCHAR_T:
        return Kind::WideText;
    case SQL_BINARY_T:
    case SQL_VARBINARY_T:
    case SQL_LONGVARBINARY_T:
        return Kind::Bytes;
    default:
        return Kind::Other;
    }
}

// ---------------------------------------------------------------- the shared environment

Rux_Mutex hEnvMutex;
// This and the three variables after it are one state shared by the interpreters of the process.
// GetHEnv and DismissHEnv change them under hEnvMutex. While the count is above zero, hEnv is
// valid and the driver manager is loaded.
SQLHANDLE hEnv = nullptr;
int hEnvRefCount = 0;
Rux_LoadHandle odbcLoadHandle = nullptr;
Rux_LoadHandle odbcInstLoadHandle = nullptr;

// Takes a count and not a terminator, so it also works on fixed-width fields and on pieces of a
// longer buffer. Each unit is converted on its own into buf and appended.
void DStringAppendWChars(Rux_DString *ds, const SQLWCHAR *units, int count) {
    char buf[RUX_UTF_MAX];
    for (int i = 0; i < count; i++) {
        int n = Rux_UniCharToUtf(units[i], buf);
        Rux_DStringAppend(ds, buf, n);
    }
}

// The new object is returned without a reference, so the caller either hands it to a list or a
// result, or takes a hold before using it further.
Rux_Obj *NewStringFromWChars(const SQLWCHAR *units, int count) {
    Rux_DString ds;
    Rux_DStringInit(&ds);
    DStringAppendWChars(&ds, units, count);
    Rux_Obj *result = Rux_NewStringObj(Rux_DStringValue(&ds), Rux_DStringLength(&ds));
    Rux_DStringFree(&ds);
    return result;
}

// The caller frees the buffer with Rux_Free. The length stored through lengthPtr counts characters
// without the terminator, and lengthPtr may be null when the terminator is enough.
SQLWCHAR *GetWCharStringFromObj(Rux_Obj *value, int *lengthPtr) {
    int length = Rux_GetCharLength(value);
    const char *bytes = Rux_GetString(value);
    // One unit more than the text for the closing null, which also makes an empty string a valid
    // allocation of one unit.
    auto *units = reinterpret_cast<SQLWCHAR *>(Rux_Alloc(static_cast<unsigned>(length + 1) * sizeof(SQLWCHAR)));
    for (int i = 0; i < length; i++) {
        Rux_UniChar ch;
        bytes += Rux_UtfToUniChar(bytes, &ch);
        units[i] = ch;
    }
    units[length] = 0;
    if (lengthPtr != nullptr) {
        *lengthPtr = length;
    }
    return units;
}

// Clears a buffer that held connection text before it goes back to the
// allocator, in a way the compiler may not drop as a dead store.
void Wipe(void *buffer, size_t bytes) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(buffer);
    while (bytes-- > 0) {
        *p++ = 0;
    }
}

// Turns the diagnostic records waiting on a handle into the interpreter's result and error code.
// It has to run before the handle is freed or used for another ODBC call, as either one discards
// the records. The messages are joined by newlines, with info on a last line of its own.
void TransferSQLError(Rux_Interp *interp, SQLSMALLINT handleType, SQLHANDLE handle, const char *info) {
    Rux_Obj *message = Rux_NewObj();
    Rux_Obj *errorCode = Rux_NewStringObj("SARO", -1);
    Rux_IncrRefCount(message);
    Rux_IncrRefCount(errorCode);
    const char *sep = "";
    // Diagnostic records are numbered from 1, and the loop ends at the first number for which the
    // driver has none. With no record at all, the message is just info and the error code just
    // SARO.
    for (SQLSMALLINT record = 1;; record++) {
        SQLWCHAR state[6];
        SQLINTEGER nativeError = 0;
        SQLWCHAR text[512];
        SQLSMALLINT textLength = 0;
        SQLRETURN rc =
            odbcStubs->SQLGetDiagRecW(handleType, handle, record, state, &nativeError, text, 512, &textLength);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) {
            break;
        }
        // An SQLSTATE is five characters; the sixth unit of the buffer takes the terminator and is
        // left out.
        Rux_Obj *stateObj = NewStringFromWChars(state, 5);
        // The class and the word ODBC come from the first record alone, while state and native
        // code are added for each. Two records give: SARO, class, state 1, ODBC, native 1, state
        // 2, native 2.
        if (record == 1) {
            Rux_ListObjAppendElement(nullptr, errorCode,
                                     Rux_NewStringObj(Saro_MapSqlState(Rux_GetString(stateObj)), -1));
        }
        Rux_ListObjAppendElement(nullptr, errorCode, stateObj);
        if (record == 1) {
            Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewStringObj("ODBC", -1));
        }
        Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewLongObj(nativeError));
        Rux_AppendToObj(message, sep, -1);
        // A message longer than the buffer comes back cut to it.
        int units = textLength < 0 ? 0 : textLength > 511 ? 511 : textLength;
        Rux_Obj *textObj = NewStringFromWChars(text, units);
        Rux_IncrRefCount(textObj);
        Rux_AppendObjToObj(message, textObj);
        Rux_DecrRefCount(textObj);
        sep = "\n";
    }
    if (info != nullptr) {
        Rux_AppendToObj(message, "\n", 1);
        Rux_AppendToObj(message, info, -1);
    }
    Rux_SetObjResult(interp, message);
    Rux_SetObjErrorCode(interp, errorCode);
    Rux_DecrRefCount(message);
    Rux_DecrRefCount(errorCode);
}

// Looks through the records of the last call on the handle, not just the first, because a driver
// may put other warnings ahead of the one asked about. Reading diagnostics does not clear them, so
// TransferSQLError can still report the same records afterwards.
bool SQLStateIs(SQLSMALLINT handleType, SQLHANDLE handle, const char *sqlstate) {
    for (SQLSMALLINT record = 1;; record++) {
        char state[6];
        SQLSMALLINT length = -1;
        SQLRETURN rc = odbcStubs->SQLGetDiagFieldA(handleType, handle, record, 4, state, 6, &length);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) {
            return false;
        }
        // Comparing six characters takes in the terminator, so the whole state has to match. A
        // length still negative means that nothing usable was stored in state.
        if (length >= 0 && strncmp(state, sqlstate, 6) == 0) {
            return true;
        }
    }
}

// The driver's own errors: a message and SARO <class> <state> ODBC -1.
int DriverError(Rux_Interp *interp, const std::string &message, const char *sqlstate) {
    Rux_SetObjResult(interp, Rux_NewStringObj(message.data(), static_cast<int>(message.size())));
    Rux_SetErrorCode(interp, "SARO", Saro_MapSqlState(sqlstate), sqlstate, "ODBC", "-1",
                     static_cast<char *>(nullptr));
    return RUX_ERROR;
}

// Returns the shared environment and adds one to its count, or returns null and adds nothing. Each
// successful call needs one DismissHEnv. The first holder loads the driver manager and makes the
// environment under the mutex, so two interpreters starting together cannot do it twice. A null
// interp means that no error message is left.
SQLHANDLE GetHEnv(Rux_Interp *interp) {
    Rux_MutexLock(&hEnvMutex);
    if (hEnvRefCount == 0) {
        odbcLoadHandle = OdbcInitStubs(interp, &odbcInstLoadHandle);
        if (odbcLoadHandle == nullptr) {
            Rux_MutexUnlock(&hEnvMutex);
            return nullptr;
        }
        // The table behind odbcStubs was filled by OdbcInitStubs just above, so calls through it
        // are possible from here on.
        SQLRETURN rc = odbcStubs->SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv);
        if (SQL_SUCCEEDED(rc)) {
            // The environment attribute has to be set before a connection handle is allocated on
            // the environment, which is why it happens here and not in Connect.
            rc = odbcStubs->SQLSetEnvAttr(hEnv, 200, reinterpret_cast<SQLPOINTER>(3), 0);
        }
        if (!SQL_SUCCEEDED(rc)) {
            // A handle that exists can carry diagnostics, so they are read before it is freed.
            // Without a handle there is nothing to ask, and the driver supplies a message of its
            // own.
            if (hEnv != nullptr) {
                if (interp != nullptr) {
                    TransferSQLError(interp, SQL_HANDLE_ENV, hEnv, "(allocating environment handle)");
                }
                odbcStubs->SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
                hEnv = nullptr;
            } else if (interp != nullptr) {
                DriverError(interp, "Could not allocate the ODBC SQL environment.", "HY001");
            }
        }
    }
    // Counts successful holders only: after a failed allocation hEnv is null and the count stays
    // at 0, so the next call tries again.
    if (hEnv != nullptr) {
        hEnvRefCount++;
    }
    // Copied while the mutex is held, since another thread may change hEnv as soon as it is
    // released.
    SQLHANDLE result = hEnv;
    Rux_MutexUnlock(&hEnvMutex);
    return result;
}

// Gives back one hold taken by GetHEnv; an unmatched call would take the environment away from its
// other users.
void DismissHEnv() {
    Rux_MutexLock(&hEnvMutex);
    if (--hEnvRefCount == 0) {
        // The environment goes first because the function that frees it lives in the library
        // unloaded below. Once the driver manager is unloaded, the pointers behind odbcStubs must
        // not be called until GetHEnv has loaded it again.
        odbcStubs->SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
        hEnv = nullptr;
        if (odbcInstLoadHandle != nullptr) {
            Rux_FSUnloadFile(nullptr, odbcInstLoadHandle);
            odbcInstLoadHandle = nullptr;
        }
        Rux_FSUnloadFile(nullptr, odbcLoadHandle);
        odbcLoadHandle = nullptr;
    }
    Rux_MutexUnlock(&hEnvMutex);
}

// Maps a word to its number by exact match, so abbreviations are refused. With a null interp a
// miss leaves no message, which lets StatementParamtypeMethod test for an optional word. On
// failure *result is untouched.
int LookupOdbcConstant(Rux_Interp *interp, const OdbcConstant *table, const char *kind, Rux_Obj *value,
                       SQLSMALLINT *result) {
    int index;
    if (Rux_GetIndexFromObjStruct(interp, value, table, sizeof(OdbcConstant), kind, RUX_EXACT, &index) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    *result = static_cast<SQLSMALLINT>(table[index].value);
    return RUX_OK;
}

int LookupOdbcType(Rux_Interp *interp, Rux_Obj *value, SQLSMALLINT *result) {
    return LookupOdbcConstant(interp, OdbcTypeNames, "SQL data type", value, result);
}

// The level is a bit mask, tested from the strictest bit down, so the strongest level set is the
// one named: 8 gives serializable, and 6 would give repeatableread. When none of the three bits is
// set the answer is readuncommitted.
Rux_Obj *TranslateOdbcIsolationLevel(SQLINTEGER level, Rux_Obj *const *literals) {
    if (level & 8) {
        return literals[LIT_SERIALIZABLE];
    }
    if (level & 4) {
        return literals[LIT_REPEATABLEREAD];
    }
    if (level & 2) {
        return literals[LIT_READCOMMITTED];
    }
    return literals[LIT_READUNCOMMITTED];
}

// ---------------------------------------------------------------- holds and metadata

void DeletePerInterpData(PerInterpData *pidata) {
    // Reached when the last hold goes. By then no connection record exists, since each one holds
    // this record, so the environment can be given back last.
    for (Rux_Obj *literal : pidata->literals) {
        Rux_DecrRefCount(literal);
    }
    Rux_Free(reinterpret_cast<char *>(pidata));
    DismissHEnv();
}

void DropPerInterpData(PerInterpData *pidata) {
    Drop(pidata, DeletePerInterpData);
}

// Called when neither the connection object nor a statement holds the record. The order is fixed
// by ODBC: the transaction ends first, then the session is disconnected, then the handle is freed.
// The per-interpreter record follows, because its environment must outlive the connection handle.
void DeleteConnection(ConnectionData *cdata) {
    // ODBC refuses to disconnect while a transaction is open. The completion code 1 is the one the
    // rollback method passes, so unfinished work is undone and not committed.
    if (cdata->flags & CONNECTION_FLAG_XCN_ACTIVE) {
        odbcStubs->SQLEndTran(SQL_HANDLE_DBC, cdata->hDBC, 1);
    }
    odbcStubs->SQLDisconnect(cdata->hDBC);
    odbcStubs->SQLFreeHandle(SQL_HANDLE_DBC, cdata->hDBC);
    DropPerInterpData(cdata->pidata);
    Rux_Free(reinterpret_cast<char *>(cdata));
}

void DropConnection(ConnectionData *cdata) {
    Drop(cdata, DeleteConnection);
}

// Also used for statements whose constructor failed part way, where hStmt, params or the strings
// may still be null. subVars has no test because NewStatement sets it.
void DeleteStatement(StatementData *sdata) {
    if (sdata->hStmt != nullptr) {
        odbcStubs->SQLFreeHandle(SQL_HANDLE_STMT, sdata->hStmt);
    }
    Rux_Free(reinterpret_cast<char *>(sdata->params));
    Rux_Free(reinterpret_cast<char *>(sdata->nativeSql));
    Rux_Free(reinterpret_cast<char *>(sdata->nativeMatchPattern));
    Rux_DecrRefCount(sdata->subVars);
    // Comes after the statement handle is freed: this may be the last hold on the connection, and
    // ODBC statement handles must not be used after their connection is gone.
    DropConnection(sdata->cdata);
    Rux_Free(reinterpret_cast<char *>(sdata));
}

void DropStatement(StatementData *sdata) {
    Drop(sdata, DeleteStatement);
}

// Drops column names and types together, so they cannot describe two different results. Setting
// both to null lets it be called again and tells the methods to fetch a new description.
void DeleteResultSetDescription(ResultSetData *rdata) {
    if (rdata->resultColNames != nullptr) {
        Rux_DecrRefCount(rdata->resultColNames);
        rdata->resultColNames = nullptr;
    }
    Rux_Free(reinterpret_cast<char *>(rdata->results));
    rdata->results = nullptr;
}

int SubVarCount(StatementData *sdata) {
    int count = 0;
    Rux_ListObjLength(nullptr, sdata->subVars, &count);
    return count;
}

// Needs rdata->sdata to be still held, since the number of buffers is the number of names in
// subVars. It works after a failed bind too, as the constructor sets the pointers to null before
// it binds the first value.
void FreeBoundParameters(ResultSetData *rdata) {
    if (rdata->bindStrings != nullptr) {
        int count = SubVarCount(rdata->sdata);
        for (int i = 0; i < count; i++) {
            Rux_Free(rdata->bindStrings[i]);
        }
        Rux_Free(reinterpret_cast<char *>(rdata->bindStrings));
        Rux_Free(reinterpret_cast<char *>(rdata->bindStringLengths));
        rdata->bindStrings = nullptr;
        rdata->bindStringLengths = nullptr;
    }
}

// Takes apart a result set, finished or not. The statement is dropped near the end because the
// parameter count, the handle comparison and the in-use flag are all read from its record.
void DeleteResultSet(ResultSetData *rdata) {
    StatementData *sdata = rdata->sdata;
    FreeBoundParameters(rdata);
    if (rdata->hStmt != nullptr) {
        // The borrowed handle goes back to the statement: the cursor is closed, the prepared SQL
        // stays, and the next result set can use it without preparing again. A handle made for
        // this result set alone is freed.
        if (rdata->hStmt == sdata->hStmt) {
            odbcStubs->SQLCloseCursor(rdata->hStmt);
            sdata->flags &= ~STATEMENT_FLAG_RESULTS_IN_USE;
        } else {
            odbcStubs->SQLFreeHandle(SQL_HANDLE_STMT, rdata->hStmt);
        }
    }
    DeleteResultSetDescription(rdata);
    DropStatement(sdata);
    Rux_Free(reinterpret_cast<char *>(rdata));
}

// Runs when the connection object goes, which may be before its statements do. Clearing object
// keeps StatementConnectionMethod from asking for the name of a dead object; the record itself
// lives on until the last statement drops it.
void DeleteConnectionMetadata(Rux_ClientData clientData) {
    auto *cdata = static_cast<ConnectionData *>(clientData);
    cdata->object = nullptr;
    DropConnection(cdata);
}

constexpr char connectionRefusal[] = "ODBC connections are not clonable";
constexpr char statementRefusal[] = "ODBC statements are not clonable";
constexpr char resultSetRefusal[] = "ODBC result sets are not clonable";
// A connection's record also forgets its object when the object goes.
constexpr Rux_ObjectMetadataType connectionDataType = {RUX_OO_METADATA_VERSION_CURRENT, "ConnectionData",
                                                       DeleteConnectionMetadata, RefuseClone<connectionRefusal>};
constexpr Rux_ObjectMetadataType statementDataType =
    RecordMetadata<StatementData, DeleteStatement, statementRefusal>("StatementData");
constexpr Rux_ObjectMetadataType resultSetDataType =
    RecordMetadata<ResultSetData, DeleteResultSet, resultSetRefusal>("ResultSetData");

// Releases one hold on the per-interpreter record. It is the delete callback of the connection
// constructor and of both listing commands, and Saroodbc_Init adds one to the count for each of
// those commands.
constexpr auto DeleteCmd = DropHold<PerInterpData, DeletePerInterpData>;

// The methods' client data is the record the constructor holds; a copied
// class's copy of a method shares it without a hold of its own.
int CloneCmd(Rux_Interp *, Rux_ClientData oldClientData, Rux_ClientData *newClientData) {
    *newClientData = oldClientData;
    return RUX_OK;
}

// The constructor's copy in a copied class holds the record as well.
constexpr auto CloneConstructorCmd = AddHold<PerInterpData>;

// Gives null when the object carries no connection record, for instance when its constructor did
// not finish, so callers test the result before use.
ConnectionData *ConnectionOf(Rux_ObjectContext context) {
    return static_cast<ConnectionData *>(
        Rux_ObjectGetMetadata(Rux_ObjectContextObject(context), &connectionDataType));
}
StatementData *StatementOf(Rux_ObjectContext context) {
    return static_cast<StatementData *>(
        Rux_ObjectGetMetadata(Rux_ObjectContextObject(context), &statementDataType));
}
ResultSetData *ResultSetOf(Rux_ObjectContext context) {
    return static_cast<ResultSetData *>(
        Rux_ObjectGetMetadata(Rux_ObjectContextObject(context), &resultSetDataType));
}

// ---------------------------------------------------------------- connections

int SetAutocommitFlag(Rux_Interp *interp, ConnectionData *cdata, bool on) {
    // Changes the ODBC side alone; the callers keep CONNECTION_FLAG_AUTOCOMMIT in step with it.
    SQLRETURN rc = odbcStubs->SQLSetConnectOption(cdata->hDBC, 102, on ? 1 : 0);
    if (!SQL_SUCCEEDED(rc)) {
        TransferSQLError(interp, SQL_HANDLE_DBC, cdata->hDBC, "(changing the 'autocommit' attribute)");
        return RUX_ERROR;
    }
    return RUX_OK;
}

// The order must match the COPT_ enumeration below, because the index found in this table is used
// directly as the option number.
const char *const OptionNames[] = {"-encoding", "-isolation", "-parent", "-readonly", "-timeout", nullptr};
enum { COPT_ENCODING, COPT_ISOLATION, COPT_PARENT, COPT_READONLY, COPT_TIMEOUT };

int ParentAfterConnect(Rux_Interp *interp) {
    return DriverError(interp, "-parent option cannot be used after connection is established", "HY010");
}

// One option's current value, or null with an error.
Rux_Obj *ConnectionOption(Rux_Interp *interp, SQLHANDLE hDBC, PerInterpData *pidata, int option) {
    // The object returned is either new or one of the shared literals, so callers pass it on to a
    // list or the result and do not free or modify it.
    Rux_Obj *const *literals = pidata->literals;
    switch (option) {
    case COPT_ENCODING: {
        // A null name asks for the system encoding, the one this driver uses for narrow text.
        Rux_Encoding encoding = Rux_GetEncoding(interp, nullptr);
        const char *name = encoding != nullptr ? Rux_GetEncodingName(encoding) : "iso8859-1";
        Rux_Obj *result = Rux_NewStringObj(name, -1);
        if (encoding != nullptr) {
            Rux_FreeEncoding(encoding);
        }
        return result;
    }
    case COPT_ISOLATION: {
        SQLUINTEGER level = 0;
        if (!SQL_SUCCEEDED(odbcStubs->SQLGetConnectAttr(hDBC, 108, &level, 0, nullptr))) {
            TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(getting isolation level of connection)");
            return nullptr;
        }
        return TranslateOdbcIsolationLevel(static_cast<SQLINTEGER>(level), literals);
    }
    case COPT_READONLY: {
        SQLUINTEGER mode = 0;
        if (!SQL_SUCCEEDED(odbcStubs->SQLGetConnectAttr(hDBC, 101, &mode, 0, nullptr))) {
            TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(getting access mode of connection)");
            return nullptr;
        }
        // Mode 1 is read-only, the same value that setting -readonly to true passes to ODBC.
        return literals[mode == 1 ? LIT_1 : LIT_0];
    }
    case COPT_TIMEOUT: {
        SQLUINTEGER seconds = 0;
        if (!SQL_SUCCEEDED(odbcStubs->SQLGetConnectAttr(hDBC, 113, &seconds, 0, nullptr))) {
            // State HYC00 means that the ODBC driver does not support the attribute. That is
            // reported as a timeout of 0 and not as an error, so listing the options still works
            // with such drivers.
            if (!SQLStateIs(SQL_HANDLE_DBC, hDBC, "HYC00")) {
                TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(getting connection timeout value)");
                return nullptr;
            }
            seconds = 0;
        }
        // ODBC counts in seconds and the option in milliseconds: 5 seconds read back as 5000. The
        // widening comes before the multiplication, so a large value does not overflow 32 bits.
        return Rux_NewWideIntObj(static_cast<Rux_WideInt>(seconds) * 1000);
    }
    default:
        ParentAfterConnect(interp);
        return nullptr;
    }
}

// Works in three modes by argument count: none lists the options, one returns that option, and
// more are taken as option-value pairs and set in order. The two pointers are non-null only before
// the connection is made, and that is how -parent is told apart as allowed or refused. A failing
// pair stops the loop, and the pairs before it stay set.
int ConfigureConnection(Rux_Interp *interp, SQLHANDLE hDBC, PerInterpData *pidata, int objc,
                        Rux_Obj *const *objv, SQLUSMALLINT *connectFlagsPtr, SQLHWND *hParentWindowPtr) {
    Rux_Obj *const *literals = pidata->literals;
    if (connectFlagsPtr != nullptr) {
        *connectFlagsPtr = 0;
        *hParentWindowPtr = nullptr;
    }
    if (objc == 0) {
        // order and names run in parallel and leave out -parent, which has no value to read back.
        static const int order[] = {COPT_ENCODING, COPT_ISOLATION, COPT_READONLY, COPT_TIMEOUT};
        static const Literal names[] = {LIT_ENCODING, LIT_ISOLATION, LIT_READONLY, LIT_TIMEOUT};
        Rux_Obj *result = Rux_NewObj();
        Rux_IncrRefCount(result);
        for (int i = 0; i < 4; i++) {
            // Each value is made before its name is appended, so a failure needs nothing more than
            // dropping the unfinished list.
            Rux_Obj *value = ConnectionOption(interp, hDBC, pidata, order[i]);
            if (value == nullptr) {
                Rux_DecrRefCount(result);
                return RUX_ERROR;
            }
            Rux_ListObjAppendElement(nullptr, result, literals[names[i]]);
            Rux_ListObjAppendElement(nullptr, result, value);
        }
        Rux_SetObjResult(interp, result);
        Rux_DecrRefCount(result);
        return RUX_OK;
    }
    if (objc == 1) {
        int option;
        if (Rux_GetIndexFromObj(interp, objv[0], OptionNames, "option", 0, &option) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *value = ConnectionOption(interp, hDBC, pidata, option);
        if (value == nullptr) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, value);
        return RUX_OK;
    }
    for (int i = 0; i + 1 < objc; i += 2) {
        int option;
        if (Rux_GetIndexFromObj(interp, objv[i], OptionNames, "option", 0, &option) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *value = objv[i + 1];
        switch (option) {
        case COPT_ENCODING: {
            Rux_Encoding wanted = Rux_GetEncoding(interp, Rux_GetString(value));
            if (wanted == nullptr) {
                return RUX_ERROR;
            }
            Rux_Encoding system = Rux_GetEncoding(nullptr, nullptr);
            // Equality is judged by the encoding handles, so both are kept until the comparison is
            // done. Naming the system encoding is accepted and changes nothing; another known
            // encoding is refused as not implemented.
            bool same = wanted == system;
            Rux_FreeEncoding(wanted);
            if (system != nullptr) {
                Rux_FreeEncoding(system);
            }
            if (!same) {
                return DriverError(interp, "optional function not implemented", "HYC00");
            }
            break;
        }
        case COPT_ISOLATION: {
            SQLSMALLINT level;
            if (LookupOdbcConstant(interp, OdbcIsolationLevels, "isolation level", value, &level) != RUX_OK) {
                return RUX_ERROR;
            }
            // The attribute takes an integer passed in the pointer argument itself, hence the
            // widening to pointer size before the cast.
            if (!SQL_SUCCEEDED(odbcStubs->SQLSetConnectAttr(
                    hDBC, 108, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(level)), 0))) {
                TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(setting isolation level of connection)");
                return RUX_ERROR;
            }
            break;
        }
        case COPT_PARENT: {
            // The parent window matters only for the dialog SQLDriverConnectW may show, so the
            // option has no use once the connection exists.
            if (connectFlagsPtr == nullptr) {
                return ParentAfterConnect(interp);
            }
            if (Rux_PkgPresent(interp, "Qv", "8.4", 0) == nullptr) {
                return DriverError(interp, "cannot use -parent option because Qv is not loaded", "HY000");
            }
            Rux_ResetResult(interp);
            // The command is built as a list so that the window name stays one word, whatever
            // spaces or special characters it holds.
            Rux_Obj *command = Rux_NewObj();
            Rux_IncrRefCount(command);
            Rux_ListObjAppendElement(nullptr, command, literals[LIT_WINFO]);
            Rux_ListObjAppendElement(nullptr, command, literals[LIT_ID]);
            Rux_ListObjAppendElement(nullptr, command, value);
            // Runs script code, which may destroy the connection object or the class.
            // ConnectionConstructor holds pidata for that reason, and Connect checks the object
            // before it attaches a record.
            int code = Rux_EvalObjEx(interp, command, 0);
            Rux_DecrRefCount(command);
            Rux_WideInt window = 0;
            if (code != RUX_OK || Rux_GetWideIntFromObj(interp, Rux_GetObjResult(interp), &window) != RUX_OK) {
                Rux_AddErrorInfo(interp, "\n    (retrieving ID of parent window)");
                return RUX_ERROR;
            }
            // Clears the window number out of the interpreter's result, so it is not mistaken for
            // the result of the constructor.
            Rux_ResetResult(interp);
            *hParentWindowPtr = reinterpret_cast<SQLHWND>(static_cast<intptr_t>(window));
            *connectFlagsPtr = 3;
            break;
        }
        case COPT_READONLY: {
            int readOnly;
            if (Rux_GetBooleanFromObj(interp, value, &readOnly) != RUX_OK) {
                return RUX_ERROR;
            }
            if (!SQL_SUCCEEDED(odbcStubs->SQLSetConnectAttr(hDBC, 101,
                                                            reinterpret_cast<SQLPOINTER>(readOnly ? 1 : 0), 0))) {
                TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(setting access mode of connection)");
                return RUX_ERROR;
            }
            break;
        }
        case COPT_TIMEOUT: {
            Rux_WideInt ms;
            if (Rux_GetWideIntFromObj(interp, value, &ms) != RUX_OK) {
                return RUX_ERROR;
            }
            // Rounds up to whole seconds, so that a short timeout does not turn into 0: 1 ms gives
            // 1, 1000 gives 1, 1500 gives 2, and 0 stays 0.
            SQLUINTEGER seconds = static_cast<SQLUINTEGER>((ms + 999) / 1000);
            // Asking for 0 on a driver that lacks timeouts is accepted, matching what
            // ConnectionOption reports for it. A timeout other than 0 that the driver cannot keep
            // is an error.
            if (!SQL_SUCCEEDED(odbcStubs->SQLSetConnectAttr(
                    hDBC, 113, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(seconds)), 0)) &&
                !(seconds == 0 && SQLStateIs(SQL_HANDLE_DBC, hDBC, "HYC00"))) {
                TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, nullptr);
                return RUX_ERROR;
            }
            break;
        }
        }
    }
    return RUX_OK;
}

int Connect(Rux_Interp *interp, Rux_ObjectContext context, PerInterpData *pidata, const Args &a);

// Takes the connection string and then option-value pairs, so the argument count has to be odd.
int ConnectionConstructor(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    auto *pidata = static_cast<PerInterpData *>(clientData);
    Args a = MethodArgs(context, objc, objv);
    if (a.count < 1 || a.count % 2 == 0) {
        Rux_WrongNumArgs(interp, a.skip, objv, "connection-string ?-option value?...");
        return RUX_ERROR;
    }
    // The -parent option runs a script, which may delete the class and
    // with it the constructor's hold on the record.
    pidata->refCount++;
    int code = Connect(interp, context, pidata, a);
    DropPerInterpData(pidata);
    return code;
}

// Sets the options on an unconnected handle first, then connects, and attaches the record only
// when all has succeeded. Until then the handle belongs to this function, and each failure path
// after the allocation frees it.
int Connect(Rux_Interp *interp, Rux_ObjectContext context, PerInterpData *pidata, const Args &a) {
    SQLHANDLE hDBC = nullptr;
    if (!SQL_SUCCEEDED(odbcStubs->SQLAllocHandle(SQL_HANDLE_DBC, pidata->hEnv, &hDBC))) {
        TransferSQLError(interp, SQL_HANDLE_ENV, pidata->hEnv, "(allocating connection handle)");
        return RUX_ERROR;
    }
    SQLUSMALLINT connectFlags = 0;
    SQLHWND hParentWindow = nullptr;
    // The options come before the connection because the parent window and the connect flags are
    // arguments of SQLDriverConnectW.
    if (a.count > 1 &&
        ConfigureConnection(interp, hDBC, pidata, a.count - 1, a.words + 1, &connectFlags, &hParentWindow) !=
            RUX_OK) {
        odbcStubs->SQLFreeHandle(SQL_HANDLE_DBC, hDBC);
        return RUX_ERROR;
    }
    // Both texts may hold a password: they are wiped before they go.
    int length;
    SQLWCHAR *connectionString = GetWCharStringFromObj(a.words[0], &length);
    const size_t outUnits = 1024;
    auto *outConnectionString =
        reinterpret_cast<SQLWCHAR *>(Rux_Alloc(static_cast<unsigned>(outUnits * sizeof(SQLWCHAR))));
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = odbcStubs->SQLDriverConnectW(hDBC, hParentWindow, connectionString,
                                                static_cast<SQLSMALLINT>(length), outConnectionString,
                                                static_cast<SQLSMALLINT>(outUnits), &outLength, connectFlags);
    Wipe(connectionString, static_cast<size_t>(length) * sizeof(SQLWCHAR));
    Rux_Free(reinterpret_cast<char *>(connectionString));
    Wipe(outConnectionString, outUnits * sizeof(SQLWCHAR));
    Rux_Free(reinterpret_cast<char *>(outConnectionString));
    // This return code means that the user cancelled the connection dialog. There is no diagnostic
    // record to read, so the message is supplied here.
    if (rc == SQL_NO_DATA) {
        Rux_SetObjResult(interp, Rux_NewStringObj("operation cancelled", -1));
        odbcStubs->SQLFreeHandle(SQL_HANDLE_DBC, hDBC);
        return RUX_ERROR;
    }
    if (!SQL_SUCCEEDED(rc)) {
        TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(connecting to database)");
        odbcStubs->SQLFreeHandle(SQL_HANDLE_DBC, hDBC);
        return RUX_ERROR;
    }
    // The object may have been destroyed by the script run for -parent. Metadata set on it then
    // would have no owner to free it, so the new session is closed again.
    if (Rux_ObjectDeleted(Rux_ObjectContextObject(context))) {
        odbcStubs->SQLDisconnect(hDBC);
        odbcStubs->SQLFreeHandle(SQL_HANDLE_DBC, hDBC);
        Rux_SetObjResult(interp, Rux_NewStringObj("connection destroyed while it was made", -1));
        return RUX_ERROR;
    }
    auto *cdata = reinterpret_cast<ConnectionData *>(Rux_Alloc(sizeof(ConnectionData)));
    // This first count belongs to the object's metadata and is dropped by
    // DeleteConnectionMetadata.
    cdata->refCount = 1;
    cdata->pidata = pidata;
    // The record's own hold, separate from the temporary one ConnectionConstructor takes around
    // this call.
    pidata->refCount++;
    cdata->object = Rux_ObjectContextObject(context);
    cdata->hDBC = hDBC;
    // ODBC connections start out in autocommit mode, so the flag agrees with the handle without a
    // call.
    cdata->flags = CONNECTION_FLAG_AUTOCOMMIT;
    Rux_ObjectSetMetadata(cdata->object, &connectionDataType, cdata);
    return RUX_OK;
}

int ConnectionBeginTransactionMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                     Rux_Obj *const *objv) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType,
                                                       driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // One flag can stand for one transaction only, so a second begin before the commit or rollback
    // is refused.
    if (cdata->flags & CONNECTION_FLAG_XCN_ACTIVE) {
        return DriverError(interp, "ODBC does not support nested transactions", "HYC00");
    }
    cdata->flags |= CONNECTION_FLAG_XCN_ACTIVE;
    // Autocommit may be off already, when the last transaction has ended and no result set has
    // been made since. Two transactions in a row then need no switch in between.
    if (cdata->flags & CONNECTION_FLAG_AUTOCOMMIT) {
        if (SetAutocommitFlag(interp, cdata, false) != RUX_OK) {
            return RUX_ERROR;
        }
        cdata->flags &= ~CONNECTION_FLAG_AUTOCOMMIT;
    }
    return RUX_OK;
}

int ConnectionEndXcnMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    // The client data is the completion code itself and not a pointer to a record:
    // ConnectionShared installs this method as commit with 0 and as rollback with 1.
    auto completionType = static_cast<SQLSMALLINT>(reinterpret_cast<intptr_t>(clientData));
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType,
                                                       driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    if (!(cdata->flags & CONNECTION_FLAG_XCN_ACTIVE)) {
        return DriverError(interp, "no transaction is in progress", "HY010");
    }
    SQLRETURN rc = odbcStubs->SQLEndTran(SQL_HANDLE_DBC, cdata->hDBC, completionType);
    // Cleared whether or not the call succeeded, so a failed commit also ends the transaction as
    // far as the driver is concerned. Autocommit is left off here; ResultSetConstructor turns it
    // on again if the next statement runs outside a transaction.
    cdata->flags &= ~CONNECTION_FLAG_XCN_ACTIVE;
    if (!SQL_SUCCEEDED(rc)) {
        TransferSQLError(interp, SQL_HANDLE_DBC, cdata->hDBC, "(ending the transaction)");
        return RUX_ERROR;
    }
    return RUX_OK;
}

int ConnectionConfigureMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                              Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 0 && a.count != 1 && a.count % 2 != 0) {
        Rux_WrongNumArgs(interp, a.skip, objv, "?" "?-option? value? ?-option value?...");
        return RUX_ERROR;
    }
    ConnectionData *cdata = ConnectionOf(context);
    if (cdata == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    // The null pointers mark a connection already made, which makes ConfigureConnection refuse
    // -parent.
    return ConfigureConnection(interp, cdata->hDBC, cdata->pidata, a.count, a.words, nullptr, nullptr);
}

// Common body of HasBigint and HasWvarchar. The flag is read again at each fetch and bind, so a
// change takes effect at once. The default type of undescribed parameters is chosen when the
// statement is made and does not follow later changes.
int SetConnectionFlag(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv, int flag) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "flag");
        return RUX_ERROR;
    }
    ConnectionData *cdata = ConnectionOf(context);
    if (cdata == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    int on;
    if (Rux_GetBooleanFromObj(interp, a.words[0], &on) != RUX_OK) {
        return RUX_ERROR;
    }
    if (on) {
        cdata->flags |= flag;
    } else {
        cdata->flags &= ~flag;
    }
    return RUX_OK;
}

int ConnectionHasBigintMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                              Rux_Obj *const *objv) {
    return SetConnectionFlag(interp, context, objc, objv, CONNECTION_FLAG_HAS_BIGINT);
}

int ConnectionHasWvarcharMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                Rux_Obj *const *objv) {
    return SetConnectionFlag(interp, context, objc, objv, CONNECTION_FLAG_HAS_WVARCHAR);
}

// ---------------------------------------------------------------- statements

StatementData *NewStatement(ConnectionData *cdata) {
    // Returns a record with one count, meant for the statement object, and a hold on the
    // connection. A caller that fails before attaching it must call DropStatement, which releases
    // both.
    auto *sdata = reinterpret_cast<StatementData *>(Rux_Alloc(sizeof(StatementData)));
    memset(sdata, 0, sizeof(*sdata));
    sdata->refCount = 1;
    sdata->cdata = cdata;
    cdata->refCount++;
    sdata->subVars = Rux_NewObj();
    Rux_IncrRefCount(sdata->subVars);
    return sdata;
}

// Gives a new handle with the statement's SQL prepared on it, or null with the error in interp. It
// serves the statement's first handle and also the extra ones for result sets that are open at the
// same time.
SQLHANDLE AllocAndPrepareStatement(Rux_Interp *interp, StatementData *sdata) {
    // A catalogue statement has no SQL to prepare a second time, so it can have one open result
    // set at a time.
    if (sdata->flags & STATEMENT_FLAG_CATALOG) {
        Rux_SetObjResult(interp, Rux_NewStringObj("cannot have multiple result sets in this context", -1));
        return nullptr;
    }
    SQLHANDLE hDBC = sdata->cdata->hDBC;
    SQLHANDLE hStmt = nullptr;
    if (!SQL_SUCCEEDED(odbcStubs->SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &hStmt))) {
        TransferSQLError(interp, SQL_HANDLE_DBC, hDBC, "(allocating statement handle)");
        return nullptr;
    }
    if (!SQL_SUCCEEDED(odbcStubs->SQLPrepareW(hStmt, sdata->nativeSql, sdata->nativeSqlLen))) {
        // Read before the handle is freed, since the diagnostics go with it.
        TransferSQLError(interp, SQL_HANDLE_STMT, hStmt, "(preparing statement)");
        odbcStubs->SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
        return nullptr;
    }
    return hStmt;
}

// A piece the tokenizer made a bind variable of: a colon or dollar sign
// and a name.  A text piece may begin with a colon too, such as the "::t"
// of a cast after a variable (":a::t"), and stays text.
bool IsBindVariable(const char *piece, int length) {
    // A lone colon or dollar sign is text, because at least one character of a name has to follow.
    if (length < 2 || (piece[0] != '$' && piece[0] != ':')) {
        return false;
    }
    unsigned char next = static_cast<unsigned char>(piece[1]);
    // The test against 0x80 keeps isalnum to ASCII, so its answer for these bytes does not depend
    // on the locale. For "::t" the second character is a colon, so the piece stays text.
    return next == '_' || (next < 0x80 && isalnum(next));
}

// Rewrites the SQL with question marks, prepares it, and then collects a type for each parameter.
// With "where id = :id" the native text becomes "where id = ?" and subVars holds "id". The record
// is attached to the object at the very end, so the failures before that drop it by hand.
int StatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "connection statementText");
        return RUX_ERROR;
    }
    auto *cdata = static_cast<ConnectionData *>(ParentRecord(interp, a.words[0], &connectionDataType,
                                                             driverName, "connection"));
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    StatementData *sdata = NewStatement(cdata);

    Rux_Obj *tokens = Saro_TokenizeSql(interp, Rux_GetString(a.words[1]));
    Rux_IncrRefCount(tokens);
    int tokenc;
    Rux_Obj **tokenv;
    Rux_ListObjGetElements(nullptr, tokens, &tokenc, &tokenv);
    Rux_Obj *nativeSql = Rux_NewObj();
    Rux_IncrRefCount(nativeSql);
    for (int i = 0; i < tokenc; i++) {
        int length;
        const char *piece = Rux_GetStringFromObj(tokenv[i], &length);
        if (IsBindVariable(piece, length)) {
            Rux_AppendToObj(nativeSql, "?", 1);
            // The name is stored without its colon or dollar sign. A variable used twice is
            // appended twice, because ODBC counts question marks and not names.
            Rux_ListObjAppendElement(nullptr, sdata->subVars, Rux_NewStringObj(piece + 1, length - 1));
        } else {
            Rux_AppendToObj(nativeSql, piece, length);
        }
    }
    Rux_DecrRefCount(tokens);
    sdata->nativeSql = GetWCharStringFromObj(nativeSql, &sdata->nativeSqlLen);
    Rux_DecrRefCount(nativeSql);

    sdata->hStmt = AllocAndPrepareStatement(interp, sdata);
    if (sdata->hStmt == nullptr) {
        DropStatement(sdata);
        return RUX_ERROR;
    }
    int nParams = SubVarCount(sdata);
    // One entry more than needed keeps the allocation from being of size zero when the statement
    // has no parameters.
    sdata->params = reinterpret_cast<ParamData *>(Rux_Alloc(static_cast<unsigned>(nParams + 1) * sizeof(ParamData)));
    for (int i = 0; i < nParams; i++) {
        ParamData &p = sdata->params[i];
        // Default description for drivers that cannot describe parameters: an input string of up
        // to 255 characters. Without PARAM_KNOWN, ParamList shows that it is a guess, and
        // paramtype can replace it.
        p.flags = PARAM_IN;
        p.dataType = (cdata->flags & CONNECTION_FLAG_HAS_WVARCHAR) ? SQL_WVARCHAR_T : SQL_VARCHAR_T;
        p.precision = 255;
        p.scale = 0;
        p.nullable = 2;
    }
    SQLSMALLINT count = 0;
    // A driver that cannot count parameters is not an error; the defaults above then stand.
    if (SQL_SUCCEEDED(odbcStubs->SQLNumParams(sdata->hStmt, &count))) {
        // The driver counts question marks the SQL already had, for which no variable name is
        // known. In "a = ? and b = :b" it finds 2 parameters while subVars has 1, so the statement
        // is refused here and not left with an unbound parameter.
        if (count != nParams) {
            DropStatement(sdata);
            return DriverError(interp,
                               "The SQL statement appears to contain parameters in native SQL syntax. You need "
                               "to replace them with ones in ':variableName' form.",
                               "07002");
        }
        for (int i = 0; i < nParams; i++) {
            SQLSMALLINT type, scale, nullable;
            SQLULEN precision;
            // ODBC numbers parameters from 1. A parameter that cannot be described keeps its
            // default while the others are still filled in.
            if (SQL_SUCCEEDED(odbcStubs->SQLDescribeParam(sdata->hStmt, static_cast<SQLUSMALLINT>(i + 1), &type,
                                                          &precision, &scale, &nullable))) {
                sdata->params[i] = ParamData{PARAM_KNOWN | PARAM_IN, type, precision, scale, nullable};
            }
        }
    }
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &statementDataType, sdata);
    return RUX_OK;
}

int StatementConnectionMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int,
                              Rux_Obj *const *) {
    StatementData *sdata = StatementOf(context);
    if (sdata == nullptr) {
        return NoRecord(interp, driverName, "statement");
    }
    // A connection object that went before its statement leaves no name.
    Rux_Object connection = sdata->cdata->object;
    Rux_Obj *name = Rux_NewObj();
    if (connection != nullptr) {
        Rux_GetCommandFullName(interp, Rux_GetObjectCommand(connection), name);
    }
    Rux_SetObjResult(interp, name);
    return RUX_OK;
}

int StatementParamListMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int,
                             Rux_Obj *const *) {
    // Builds one flat list with six elements for each parameter: name, flags, type code,
    // precision, scale and nullability. Two parameters give twelve elements.
    StatementData *sdata = StatementOf(context);
    if (sdata == nullptr) {
        return NoRecord(interp, driverName, "statement");
    }
    int nParams;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, sdata->subVars, &nParams, &names);
    Rux_Obj *result = Rux_NewObj();
    for (int i = 0; i < nParams; i++) {
        const ParamData &p = sdata->params[i];
        Rux_ListObjAppendElement(nullptr, result, names[i]);
        Rux_ListObjAppendElement(nullptr, result, Rux_NewLongObj(p.flags));
        Rux_ListObjAppendElement(nullptr, result, Rux_NewLongObj(p.dataType));
        Rux_ListObjAppendElement(nullptr, result, Rux_NewWideIntObj(static_cast<Rux_WideInt>(p.precision)));
        Rux_ListObjAppendElement(nullptr, result, Rux_NewLongObj(p.scale));
        Rux_ListObjAppendElement(nullptr, result, Rux_NewLongObj(p.nullable));
    }
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

// Overrides the description of a parameter, which then decides how BindParameter converts and
// binds its value. A result set that has already bound its values is not affected.
int StatementParamtypeMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                             Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    const char *usage = "name ?direction? type ?precision ?scale??";
    if (a.count < 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    StatementData *sdata = StatementOf(context);
    if (sdata == nullptr) {
        return NoRecord(interp, driverName, "statement");
    }
    int i = 1;
    // The default when no direction word is given: the value of "in" in OdbcParamDirections.
    SQLSMALLINT direction = 3;
    // The direction is optional, so a word that is not one is tried as the type next. The null
    // interp keeps this failed lookup from leaving an error message. In "id in integer" the index
    // moves on to 2, while in "id integer" it stays at 1.
    if (LookupOdbcConstant(nullptr, OdbcParamDirections, "direction", a.words[i], &direction) == RUX_OK) {
        i++;
        if (i >= a.count) {
            Rux_WrongNumArgs(interp, a.skip, objv, usage);
            return RUX_ERROR;
        }
    }
    SQLSMALLINT type;
    if (LookupOdbcType(interp, a.words[i], &type) != RUX_OK) {
        return RUX_ERROR;
    }
    i++;
    int precision, scale;
    if (ParamPrecisionScale(interp, a, objv, i, usage, &precision, &scale) != RUX_OK) {
        return RUX_ERROR;
    }
    int nParams;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, sdata->subVars, &nParams, &names);
    const char *wanted = Rux_GetString(a.words[0]);
    bool matched = false;
    // The loop does not stop at the first match: a variable used several times in the SQL has
    // several entries, and they all get the new type.
    for (int j = 0; j < nParams; j++) {
        if (strcmp(Rux_GetString(names[j]), wanted) == 0) {
            matched = true;
            sdata->params[j] = ParamData{direction, type, static_cast<SQLULEN>(precision),
                                         static_cast<SQLSMALLINT>(scale), 1};
        }
    }
    return matched ? RUX_OK : UnknownParameter(interp, wanted, names, nParams);
}

// The opening every catalogue constructor shares: the connection's record,
// a fresh statement on it and its own statement handle.
StatementData *NewCatalogStatement(Rux_Interp *interp, Rux_Obj *connectionName, int flag) {
    auto *cdata = static_cast<ConnectionData *>(ParentRecord(interp, connectionName, &connectionDataType,
                                                             driverName, "connection"));
    if (cdata == nullptr) {
        return nullptr;
    }
    StatementData *sdata = NewStatement(cdata);
    if (!SQL_SUCCEEDED(odbcStubs->SQLAllocHandle(SQL_HANDLE_STMT, cdata->hDBC, &sdata->hStmt))) {
        TransferSQLError(interp, SQL_HANDLE_DBC, cdata->hDBC, "(allocating statement handle)");
        // Makes sure that DeleteStatement does not free a handle that was never allocated.
        sdata->hStmt = nullptr;
        DropStatement(sdata);
        return nullptr;
    }
    sdata->flags = flag;
    return sdata;
}

int AttachStatement(Rux_ObjectContext context, StatementData *sdata) {
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &statementDataType, sdata);
    return RUX_OK;
}

// The catalogue statements of a connection and one or two names: the
// first kept as the statement's first wide string, the second as its
// second.
int NamedCatalogConstructor(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv,
                            int names, const char *usage, int flag) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1 + names) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    StatementData *sdata = NewCatalogStatement(interp, a.words[0], flag);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    // No SQL is prepared here. The names are kept in the statement, and RunResultSet passes them
    // to the catalogue call when a result set is made.
    sdata->nativeSql = GetWCharStringFromObj(a.words[1], &sdata->nativeSqlLen);
    if (names == 2) {
        sdata->nativeMatchPattern = GetWCharStringFromObj(a.words[2], &sdata->nativeMatchPatternLen);
    }
    return AttachStatement(context, sdata);
}

int TablesStatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                               Rux_Obj *const *objv) {
    return NamedCatalogConstructor(interp, context, objc, objv, 1, "connection pattern", STATEMENT_FLAG_TABLES);
}

int ColumnsStatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                Rux_Obj *const *objv) {
    return NamedCatalogConstructor(interp, context, objc, objv, 2, "connection tableName pattern",
                                   STATEMENT_FLAG_COLUMNS);
}

int PrimarykeysStatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                    Rux_Obj *const *objv) {
    return NamedCatalogConstructor(interp, context, objc, objv, 1, "connection tableName",
                                   STATEMENT_FLAG_PRIMARYKEYS);
}

int ForeignkeysStatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                    Rux_Obj *const *objv) {
    static const char *const options[] = {"-foreign", "-primary", nullptr};
    Args a = MethodArgs(context, objc, objv);
    if (a.count < 1 || a.count % 2 == 0) {
        Rux_WrongNumArgs(interp, a.skip, objv, "connection ?-option value?...");
        return RUX_ERROR;
    }
    // Indexed like options: 0 for -foreign and 1 for -primary. The options are parsed before the
    // statement is made, so a bad one needs no cleanup.
    Rux_Obj *given[2] = {nullptr, nullptr};
    for (int i = 1; i < a.count; i += 2) {
        int option;
        if (Rux_GetIndexFromObj(interp, a.words[i], options, "option", 0, &option) != RUX_OK) {
            return RUX_ERROR;
        }
        // The test goes by the option's index, so giving the same option twice is caught even when
        // one of the two is abbreviated.
        if (given[option] != nullptr) {
            return DriverError(interp, std::string("duplicate option \"") + Rux_GetString(a.words[i]) + "\"",
                               "HY001");
        }
        given[option] = a.words[i + 1];
    }
    StatementData *sdata = NewCatalogStatement(interp, a.words[0], STATEMENT_FLAG_FOREIGNKEYS);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    // The primary key's table goes into the first string and the foreign key's into the second,
    // the order in which RunResultSet hands them to SQLForeignKeysW. A table left out stays null
    // with length 0.
    if (given[1] != nullptr) {
        sdata->nativeSql = GetWCharStringFromObj(given[1], &sdata->nativeSqlLen);
    }
    if (given[0] != nullptr) {
        sdata->nativeMatchPattern = GetWCharStringFromObj(given[0], &sdata->nativeMatchPatternLen);
    }
    return AttachStatement(context, sdata);
}

int TypesStatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                              Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1 && a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "connection ?typeNum?");
        return RUX_ERROR;
    }
    int typeNum = 0;
    if (a.count == 2 && Rux_GetIntFromObj(interp, a.words[1], &typeNum) != RUX_OK) {
        return RUX_ERROR;
    }
    StatementData *sdata = NewCatalogStatement(interp, a.words[0], STATEMENT_FLAG_TYPES);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    sdata->typeNum = typeNum;
    return AttachStatement(context, sdata);
}

// ---------------------------------------------------------------- result sets

int GetResultSetDescription(Rux_Interp *interp, ResultSetData *rdata) {
    // Reads the names and types of the current result's columns. It works on local copies and
    // replaces the record's description only when each column has been read, so a failure leaves
    // the previous one as it was. A statement that yields no columns gets an empty name list and
    // null results.
    SQLHANDLE hStmt = rdata->hStmt;
    SQLSMALLINT nColumns = 0;
    if (!SQL_SUCCEEDED(odbcStubs->SQLNumResultCols(hStmt, &nColumns))) {
        TransferSQLError(interp, SQL_HANDLE_STMT, hStmt, "(getting number of result columns)");
        return RUX_ERROR;
    }
    Rux_Obj *colNames = Rux_NewObj();
    Rux_IncrRefCount(colNames);
    Rux_HashTable nameHash;
    Rux_InitHashTable(&nameHash, RUX_STRING_KEYS);
    int isNew;
    // Seeding the empty name with 0 makes unnamed columns count as repeats from the start: the
    // first one becomes "#1", the second "#2".
    Rux_SetHashValue(Rux_CreateHashEntry(&nameHash, "", &isNew), reinterpret_cast<Rux_ClientData>(0));
    ParamData *results = nullptr;
    if (nColumns > 0) {
        results = reinterpret_cast<ParamData *>(Rux_Alloc(static_cast<unsigned>(nColumns) * sizeof(ParamData)));
    }
    // Kept across columns, so once a long name has made the buffer grow, later columns start with
    // the larger size.
    SQLSMALLINT bufferUnits = 40;
    auto *name = reinterpret_cast<SQLWCHAR *>(Rux_Alloc(bufferUnits * sizeof(SQLWCHAR)));
    int code = RUX_OK;
    for (SQLSMALLINT c = 1; c <= nColumns; c++) {
        SQLSMALLINT nameLength = 0;
        ParamData &p = results[c - 1];
        SQLRETURN rc;
        for (;;) {
            rc = odbcStubs->SQLDescribeColW(hStmt, static_cast<SQLUSMALLINT>(c), name, bufferUnits, &nameLength,
                                            &p.dataType, &p.precision, &p.scale, &p.nullable);
            // The length reported excludes the terminator, so a name fits only when it is shorter
            // than the buffer. A name of 40 characters does not fit in 40 units: the buffer grows
            // to 81 and the column is described again.
            if (!SQL_SUCCEEDED(rc) || nameLength < bufferUnits) {
                break;
            }
            bufferUnits = static_cast<SQLSMALLINT>(2 * nameLength + 1);
            name = reinterpret_cast<SQLWCHAR *>(Rux_Realloc(reinterpret_cast<char *>(name),
                                                            static_cast<unsigned>(bufferUnits) * sizeof(SQLWCHAR)));
        }
        if (!SQL_SUCCEEDED(rc)) {
            char info[64];
            snprintf(info, sizeof(info), "(describing result column #%d)", c);
            TransferSQLError(interp, SQL_HANDLE_STMT, hStmt, info);
            code = RUX_ERROR;
            break;
        }
        p.flags = 0;
        Rux_Obj *colName = NewStringFromWChars(name, nameLength < 0 ? 0 : nameLength);
        Rux_IncrRefCount(colName);
        // Repeats until the name is new, because a name with a suffix may clash with a real
        // column. Columns id, id, id become id, id#2, id#3, while id, id#2, id end as id, id#2,
        // id#2#2. Unique names matter because nextdict uses them as dictionary keys.
        for (;;) {
            Rux_HashEntry *entry = Rux_CreateHashEntry(&nameHash, Rux_GetString(colName), &isNew);
            if (isNew) {
                Rux_SetHashValue(entry, reinterpret_cast<Rux_ClientData>(1));
                break;
            }
            intptr_t count = reinterpret_cast<intptr_t>(Rux_GetHashValue(entry)) + 1;
            Rux_SetHashValue(entry, reinterpret_cast<Rux_ClientData>(count));
            char suffix[32];
            snprintf(suffix, sizeof(suffix), "#%ld", static_cast<long>(count));
            // An object with other holders must not be changed in place, so the suffix goes onto a
            // private copy.
            if (Rux_IsShared(colName)) {
                Rux_Obj *copy = Rux_DuplicateObj(colName);
                Rux_DecrRefCount(colName);
                colName = copy;
                Rux_IncrRefCount(colName);
            }
            Rux_AppendToObj(colName, suffix, -1);
        }
        Rux_ListObjAppendElement(nullptr, colNames, colName);
        Rux_DecrRefCount(colName);
    }
    Rux_Free(reinterpret_cast<char *>(name));
    Rux_DeleteHashTable(&nameHash);
    if (code != RUX_OK) {
        Rux_DecrRefCount(colNames);
        Rux_Free(reinterpret_cast<char *>(results));
        return RUX_ERROR;
    }
    // Frees the old description only now that the new one is complete.
    DeleteResultSetDescription(rdata);
    rdata->resultColNames = colNames;
    rdata->results = results;
    return RUX_OK;
}

int CellError(Rux_Interp *interp, SQLHANDLE hStmt, int column) {
    char info[64];
    snprintf(info, sizeof(info), "(retrieving result set column #%d)\n", column);
    TransferSQLError(interp, SQL_HANDLE_STMT, hStmt, info);
    return RUX_ERROR;
}

// A cell of text or bytes, read in pieces as long as the driver says it
// cut the data to the buffer.
int GetLongCell(ResultSetData *rdata, Rux_Interp *interp, int i, SQLSMALLINT cType, Rux_Obj **valuePtr) {
    SQLHANDLE hStmt = rdata->hStmt;
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    // Bytes that SQLGetData uses in each piece for the closing null: one for narrow text, two for
    // wide, none for binary data. They are not part of the value, so the next piece is written
    // over them.
    const size_t terminator = cType == C_CHAR ? 1 : cType == C_WCHAR ? 2 : 0;
    char small[512];
    char *buffer = small;
    size_t size = sizeof(small);
    size_t have = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = odbcStubs->SQLGetData(hStmt, column, cType, buffer, static_cast<SQLLEN>(size), &indicator);
    // Return code 1 covers all kinds of warnings; state 01004 is the one saying that the data was
    // cut. Other warnings end the loop with the value complete.
    while (rc == 1 && SQLStateIs(SQL_HANDLE_STMT, hStmt, "01004")) {
        // The indicator is the number of bytes that were left before this call, so adding it gives
        // room for the rest in one more call. For 1300 bytes of narrow text the first call stores
        // 511, and the new size is 512 + 1300 = 1812. When the total is unknown the buffer doubles
        // instead.
        size_t newSize = indicator == SQL_NO_TOTAL_IND ? 2 * size : size + static_cast<size_t>(indicator);
        // The buffer was filled up to its terminator, so this many bytes of real data are kept.
        // The next call continues at that offset and overwrites the terminator.
        have = size - terminator;
        if (buffer == small) {
            buffer = Rux_Alloc(static_cast<unsigned>(newSize));
            memcpy(buffer, small, have);
        } else {
            buffer = Rux_Realloc(buffer, static_cast<unsigned>(newSize));
        }
        size = newSize;
        rc = odbcStubs->SQLGetData(hStmt, column, cType, buffer + have, static_cast<SQLLEN>(size - have), &indicator);
    }
    int code = RUX_OK;
    *valuePtr = nullptr;
    if (!SQL_SUCCEEDED(rc)) {
        code = CellError(interp, hStmt, i + 1);
    } else if (indicator >= 0) {
        // The last piece is the lesser of the indicator and the space it had. In the example of
        // 1300 bytes, room is 1812 - 511 - 1 = 1300 and the indicator is 789, so the length is 511
        // + 789 = 1300.
        size_t room = size - have - terminator;
        size_t length = have + (static_cast<size_t>(indicator) < room ? static_cast<size_t>(indicator) : room);
        if (cType == C_BINARY) {
            *valuePtr = Rux_NewByteArrayObj(reinterpret_cast<unsigned char *>(buffer), static_cast<int>(length));
        } else if (cType == C_WCHAR) {
            *valuePtr = NewStringFromWChars(reinterpret_cast<SQLWCHAR *>(buffer), static_cast<int>(length / 2));
        } else {
            Rux_DString ds;
            // Narrow text arrives in the system encoding and is converted once the pieces are
            // joined, so a multibyte character split between two pieces comes out whole.
            Rux_ExternalToUtfDString(nullptr, buffer, static_cast<int>(length), &ds);
            *valuePtr = Rux_NewStringObj(Rux_DStringValue(&ds), Rux_DStringLength(&ds));
            Rux_DStringFree(&ds);
        }
    }
    if (buffer != small) {
        Rux_Free(buffer);
    }
    return code;
}

// A numeric cell, fetched into a T and made a value by make.
template <typename T, typename Make>
int GetNumberCell(ResultSetData *rdata, Rux_Interp *interp, int i, SQLSMALLINT cType, Make make,
                  Rux_Obj **valuePtr) {
    T value = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc =
        odbcStubs->SQLGetData(rdata->hStmt, static_cast<SQLUSMALLINT>(i + 1), cType, &value, sizeof(value), &indicator);
    if (!SQL_SUCCEEDED(rc)) {
        return CellError(interp, rdata->hStmt, i + 1);
    }
    // For an SQL null *valuePtr is not written; GetCell has set it to null beforehand.
    if (indicator != SQL_NULL_DATA_IND && indicator != SQL_NO_TOTAL_IND) {
        *valuePtr = make(value);
    }
    return RUX_OK;
}

int GetCell(ResultSetData *rdata, Rux_Interp *interp, int i, Rux_Obj **valuePtr) {
    // Succeeds with a null *valuePtr for an SQL null, so callers must test the pointer as well as
    // the return code.
    int connectionFlags = rdata->sdata->cdata->flags;
    *valuePtr = nullptr;
    switch (KindOfType(rdata->results[i], connectionFlags)) {
    case Kind::Int32:
        return GetNumberCell<int32_t>(rdata, interp, i, C_SLONG, [](int32_t v) { return Rux_NewLongObj(v); },
                                      valuePtr);
    case Kind::Int64:
        return GetNumberCell<int64_t>(rdata, interp, i, C_SBIGINT,
                                      [](int64_t v) { return Rux_NewWideIntObj(v); }, valuePtr);
    case Kind::Double:
        return GetNumberCell<double>(rdata, interp, i, C_DOUBLE, [](double v) { return Rux_NewDoubleObj(v); },
                                     valuePtr);
    case Kind::Text:
        return GetLongCell(rdata, interp, i, C_CHAR, valuePtr);
    case Kind::WideText:
        return GetLongCell(rdata, interp, i, C_WCHAR, valuePtr);
    case Kind::Bytes:
        return GetLongCell(rdata, interp, i, C_BINARY, valuePtr);
    case Kind::Other:
        break;
    }
    // Types with no kind of their own, such as dates and wide decimals, are converted to text by
    // the ODBC driver.
    return GetLongCell(rdata, interp, i, (connectionFlags & CONNECTION_FLAG_HAS_WVARCHAR) ? C_WCHAR : C_CHAR,
                       valuePtr);
}

// A numeric parameter's buffer, which ODBC is told is 8 bytes long.
template <typename T> char *NumberBuffer(T value) {
    // Sized for the largest type used here, so T must not be wider than 8 bytes.
    char *buffer = Rux_Alloc(8);
    memcpy(buffer, &value, sizeof(value));
    return buffer;
}

// A value read as a number of the language (Got) and bound as an ODBC one
// (Bound); false when the value is no such number.
template <typename Got, typename Bound>
bool NumberParameter(Rux_Obj *value, int (*get)(Rux_Interp *, Rux_Obj *, Got *), SQLSMALLINT type, char **buffer,
                     SQLSMALLINT *cType) {
    Got number;
    // Asked without an interp, so a value that is not a number leaves no message; BindParameter
    // then sends it as text.
    if (get(nullptr, value, &number) != RUX_OK) {
        return false;
    }
    *buffer = NumberBuffer(static_cast<Bound>(number));
    *cType = type;
    return true;
}

// Binds bind variable i from its value (null: SQL null) by its parameter's type.
int BindParameter(Rux_Interp *interp, ResultSetData *rdata, int i, Rux_Obj *name, Rux_Obj *value) {
    // The converted value is copied into a buffer the result set owns, since ODBC reads it only at
    // execution, when the script's value may have changed. Values that do not parse as the number
    // expected are bound as text and left for the database to convert or refuse.
    StatementData *sdata = rdata->sdata;
    const ParamData &p = sdata->params[i];
    SQLSMALLINT cType = C_CHAR;
    char *buffer = nullptr;
    SQLLEN length = 0;
    if (value == nullptr) {
        length = SQL_NULL_DATA_IND;
    } else {
        bool bound = false;
        switch (KindOfType(p, sdata->cdata->flags)) {
        case Kind::Int32:
            bound = NumberParameter<long, int32_t>(value, Rux_GetLongFromObj, C_LONG, &buffer, &cType);
            break;
        case Kind::Int64:
            bound = NumberParameter<Rux_WideInt, int64_t>(value, Rux_GetWideIntFromObj, C_SBIGINT, &buffer, &cType);
            break;
        case Kind::Double:
            bound = NumberParameter<double, double>(value, Rux_GetDoubleFromObj, C_DOUBLE, &buffer, &cType);
            break;
        case Kind::Bytes: {
            int n;
            unsigned char *bytes = Rux_GetByteArrayFromObj(value, &n);
            // At least one byte is allocated, so an empty byte array still gets a real buffer with
            // length 0 and stays different from an SQL null.
            buffer = Rux_Alloc(static_cast<unsigned>(n > 0 ? n : 1));
            memcpy(buffer, bytes, static_cast<size_t>(n));
            cType = C_BINARY;
            length = n;
            bound = true;
            break;
        }
        default:
            break;
        }
        // Numbers report the 8 bytes that NumberBuffer allocates. Binary data has set its own
        // length already, and text sets it below.
        if (bound && cType != C_BINARY) {
            length = 8;
        }
        // Reached for text types and Other, and also when a numeric conversion failed.
        if (!bound) {
            if (sdata->cdata->flags & CONNECTION_FLAG_HAS_WVARCHAR) {
                int units;
                buffer = reinterpret_cast<char *>(GetWCharStringFromObj(value, &units));
                cType = C_WCHAR;
                // ODBC wants the length in bytes, and a wide character takes two: "abc" gives 6.
                length = 2 * static_cast<SQLLEN>(units);
            } else {
                Rux_DString ds;
                int n;
                const char *utf = Rux_GetStringFromObj(value, &n);
                Rux_UtfToExternalDString(nullptr, utf, n, &ds);
                length = Rux_DStringLength(&ds);
                buffer = Rux_Alloc(static_cast<unsigned>(length + 1));
                // The extra byte copies the terminator as well.
                memcpy(buffer, Rux_DStringValue(&ds), static_cast<size_t>(length) + 1);
                Rux_DStringFree(&ds);
                cType = C_CHAR;
            }
        }
    }
    // Stored before the bind call, so that FreeBoundParameters releases the buffer even if binding
    // fails.
    rdata->bindStrings[i] = buffer;
    rdata->bindStringLengths[i] = length;
    // ODBC keeps two addresses, buffer and the element of bindStringLengths. For a null the buffer
    // length is given as 0, and the indicator value -1 carries the meaning.
    SQLRETURN rc = odbcStubs->SQLBindParameter(rdata->hStmt, static_cast<SQLUSMALLINT>(i + 1), 1, cType, p.dataType,
                                               p.precision, p.scale, buffer, length < 0 ? 0 : length,
                                               &rdata->bindStringLengths[i]);
    if (!SQL_SUCCEEDED(rc)) {
        std::string info = std::string("(binding the '") + Rux_GetString(name) + "' parameter)";
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, info.c_str());
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Runs the statement or catalogue query of a result set on its handle.
SQLRETURN RunResultSet(ResultSetData *rdata) {
    StatementData *sdata = rdata->sdata;
    SQLHANDLE h = rdata->hStmt;
    // At most one catalogue bit is set on a statement, so the order of these tests does not
    // matter. Null arguments leave catalogue and schema unrestricted.
    if (sdata->flags & STATEMENT_FLAG_TABLES) {
        return odbcStubs->SQLTablesW(h, nullptr, 0, nullptr, 0, sdata->nativeSql,
                                     static_cast<SQLSMALLINT>(sdata->nativeSqlLen), nullptr, 0);
    }
    if (sdata->flags & STATEMENT_FLAG_COLUMNS) {
        return odbcStubs->SQLColumnsW(h, nullptr, 0, nullptr, 0, sdata->nativeSql,
                                      static_cast<SQLSMALLINT>(sdata->nativeSqlLen), sdata->nativeMatchPattern,
                                      static_cast<SQLSMALLINT>(sdata->nativeMatchPatternLen));
    }
    if (sdata->flags & STATEMENT_FLAG_TYPES) {
        return odbcStubs->SQLGetTypeInfo(h, static_cast<SQLSMALLINT>(sdata->typeNum));
    }
    if (sdata->flags & STATEMENT_FLAG_PRIMARYKEYS) {
        return odbcStubs->SQLPrimaryKeysW(h, nullptr, 0, nullptr, 0, sdata->nativeSql,
                                          static_cast<SQLSMALLINT>(sdata->nativeSqlLen));
    }
    if (sdata->flags & STATEMENT_FLAG_FOREIGNKEYS) {
        return odbcStubs->SQLForeignKeysW(h, nullptr, 0, nullptr, 0, sdata->nativeSql,
                                          static_cast<SQLSMALLINT>(sdata->nativeSqlLen), nullptr, 0, nullptr, 0,
                                          sdata->nativeMatchPattern,
                                          static_cast<SQLSMALLINT>(sdata->nativeMatchPatternLen));
    }
    return odbcStubs->SQLExecute(h);
}

// Makes the record, picks a handle, binds the values, executes, and reads the description and row
// count. The record is attached to the object early, so error returns after that point leave the
// cleanup to the object's metadata.
int ResultSetConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    auto *sdata = ResultSetStatement<StatementData>(interp, context, objc, objv, &statementDataType, driverName);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    Args a = MethodArgs(context, objc, objv);
    ConnectionData *cdata = sdata->cdata;
    // Both flags are clear after a commit or rollback with nothing run since. Turning autocommit
    // back on here, and not at the end of the transaction, saves two switches when another
    // transaction follows at once.
    if (!(cdata->flags & (CONNECTION_FLAG_AUTOCOMMIT | CONNECTION_FLAG_XCN_ACTIVE))) {
        cdata->flags |= CONNECTION_FLAG_AUTOCOMMIT;
        if (SetAutocommitFlag(interp, cdata, true) != RUX_OK) {
            return RUX_ERROR;
        }
    }

    auto *rdata = reinterpret_cast<ResultSetData *>(Rux_Alloc(sizeof(ResultSetData)));
    memset(rdata, 0, sizeof(*rdata));
    rdata->refCount = 1;
    rdata->sdata = sdata;
    sdata->refCount++;
    // From here on the object owns the record. The zeroed fields let DeleteResultSet run at
    // whatever stage an error occurs.
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &resultSetDataType, rdata);

    // The first open result set borrows the statement's handle; a further one has to prepare its
    // own, because one ODBC statement handle can hold one open cursor.
    if (sdata->flags & STATEMENT_FLAG_RESULTS_IN_USE) {
        rdata->hStmt = AllocAndPrepareStatement(interp, sdata);
        if (rdata->hStmt == nullptr) {
            return RUX_ERROR;
        }
    } else {
        rdata->hStmt = sdata->hStmt;
        sdata->flags |= STATEMENT_FLAG_RESULTS_IN_USE;
    }

    int nParams;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, sdata->subVars, &nParams, &names);
    if (nParams > 0) {
        rdata->bindStrings = reinterpret_cast<char **>(Rux_Alloc(static_cast<unsigned>(nParams) * sizeof(char *)));
        rdata->bindStringLengths =
            reinterpret_cast<SQLLEN *>(Rux_Alloc(static_cast<unsigned>(nParams) * sizeof(SQLLEN)));
        for (int i = 0; i < nParams; i++) {
            // Set before values are read, so the record can be freed after a failure half way
            // through the bindings.
            rdata->bindStrings[i] = nullptr;
            rdata->bindStringLengths[i] = SQL_NULL_DATA_IND;
        }
    }
    // A trace on a variable read may run a script that destroys this very
    // result set: the record is held meanwhile and the object asked after.
    Rux_Object self = Rux_ObjectContextObject(context);
    rdata->refCount++;
    int code = RUX_OK;
    for (int i = 0; i < nParams && code == RUX_OK; i++) {
        Rux_Obj *value = nullptr;
        if (a.count == 2) {
            // A key missing from the dictionary, like a variable that does not exist in the other
            // branch, leaves value null and is bound as an SQL null.
            code = Rux_DictObjGet(interp, a.words[1], names[i], &value);
        } else {
            value = Rux_GetVar2Ex(interp, Rux_GetString(names[i]), nullptr, 0);
        }
        if (code == RUX_OK && Rux_ObjectDeleted(self)) {
            Rux_SetObjResult(interp, Rux_NewStringObj("result set destroyed while its parameters were read", -1));
            code = RUX_ERROR;
        }
        if (code == RUX_OK) {
            code = BindParameter(interp, rdata, i, names[i], value);
        }
    }
    // Gives back the temporary hold, which may free the record if the object was destroyed
    // meanwhile. code is then an error, so the return below comes before rdata is used again.
    Drop(rdata, DeleteResultSet);
    if (code != RUX_OK) {
        return RUX_ERROR;
    }

    SQLRETURN rc = RunResultSet(rdata);
    // SQL_NO_DATA is a success here: ODBC 3 returns it for an update or delete that touched no
    // rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, "(executing the statement)");
        return RUX_ERROR;
    }
    if (GetResultSetDescription(interp, rdata) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!SQL_SUCCEEDED(odbcStubs->SQLRowCount(rdata->hStmt, &rdata->rowCount))) {
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, "(counting rows in the result)");
        return RUX_ERROR;
    }
    return RUX_OK;
}

int ResultSetColumnsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType,
                                                      driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    // The description is missing after a nextresults call that found no further result or failed,
    // so it is asked for again.
    if (rdata->resultColNames == nullptr && GetResultSetDescription(interp, rdata) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, rdata->resultColNames);
    return RUX_OK;
}

int ResultSetNextrowMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    // One function serves two methods: ResultSetShared installs it as nextlist with client data 1
    // and as nextdict with 0.
    const bool asList = clientData != nullptr;
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "varName");
        return RUX_ERROR;
    }
    ResultSetData *rdata = ResultSetOf(context);
    if (rdata == nullptr || rdata->hStmt == nullptr) {
        return NoRecord(interp, driverName, "result set");
    }
    Rux_Obj *const *literals = rdata->sdata->cdata->pidata->literals;
    if (rdata->resultColNames == nullptr && GetResultSetDescription(interp, rdata) != RUX_OK) {
        return RUX_ERROR;
    }
    int nColumns;
    Rux_Obj **colNames;
    Rux_ListObjGetElements(nullptr, rdata->resultColNames, &nColumns, &colNames);
    // A statement without columns, such as an insert, has no cursor to fetch from, and SQLFetch
    // would report an error for it.
    if (nColumns == 0) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    SQLRETURN rc = odbcStubs->SQLFetch(rdata->hStmt);
    if (rc == SQL_NO_DATA) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    if (!SQL_SUCCEEDED(rc)) {
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, "(fetching the next row of the result set)");
        return RUX_ERROR;
    }
    // The list of names may go with a later description: hold it meanwhile.
    Rux_Obj *namesHeld = rdata->resultColNames;
    Rux_IncrRefCount(namesHeld);
    Rux_Obj *row = Rux_NewObj();
    Rux_IncrRefCount(row);
    int code = RUX_OK;
    // Columns are read from left to right, as many ODBC drivers allow SQLGetData only in ascending
    // column order.
    for (int i = 0; i < nColumns; i++) {
        Rux_Obj *cell;
        if (GetCell(rdata, interp, i, &cell) != RUX_OK) {
            code = RUX_ERROR;
            break;
        }
        // A list must keep its positions, so an SQL null becomes an empty element. A dictionary
        // leaves the key out, which lets a script tell a null from an empty string.
        if (asList) {
            Rux_ListObjAppendElement(nullptr, row, cell != nullptr ? cell : Rux_NewObj());
        } else if (cell != nullptr) {
            Rux_DictObjPut(nullptr, row, colNames[i], cell);
        }
    }
    if (code == RUX_OK) {
        // A write trace may destroy the result set and with it the records
        // the literal lives in.
        Rux_Obj *one = literals[LIT_1];
        Rux_IncrRefCount(one);
        // May run a write trace, after which rdata and the literals array may be gone. What
        // follows uses only the objects held locally: one, row and namesHeld.
        if (Rux_SetVar2Ex(interp, Rux_GetString(a.words[0]), nullptr, row, RUX_LEAVE_ERR_MSG) == nullptr) {
            code = RUX_ERROR;
        } else {
            Rux_SetObjResult(interp, one);
        }
        Rux_DecrRefCount(one);
    }
    Rux_DecrRefCount(row);
    Rux_DecrRefCount(namesHeld);
    return code;
}

int ResultSetNextresultsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int, Rux_Obj *const *) {
    ResultSetData *rdata = ResultSetOf(context);
    if (rdata == nullptr || rdata->hStmt == nullptr) {
        return NoRecord(interp, driverName, "result set");
    }
    Rux_Obj *const *literals = rdata->sdata->cdata->pidata->literals;
    // Dropped before moving on, because it describes the result being left. If the advance fails
    // or finds nothing, no stale column names remain.
    DeleteResultSetDescription(rdata);
    SQLRETURN rc = odbcStubs->SQLMoreResults(rdata->hStmt);
    if (rc == SQL_NO_DATA) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    if (!SQL_SUCCEEDED(rc)) {
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, "(advancing to next result set)");
        return RUX_ERROR;
    }
    if (GetResultSetDescription(interp, rdata) != RUX_OK) {
        return RUX_ERROR;
    }
    // Each result has its own count, so the one stored by the constructor is replaced.
    if (!SQL_SUCCEEDED(odbcStubs->SQLRowCount(rdata->hStmt, &rdata->rowCount))) {
        TransferSQLError(interp, SQL_HANDLE_STMT, rdata->hStmt, "(counting rows in the result)");
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, literals[LIT_1]);
    return RUX_OK;
}

int ResultSetRowcountMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                            Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType,
                                                      driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    // Reports the count stored when the current result was opened, without a new ODBC call.
    Rux_SetObjResult(interp, Rux_NewWideIntObj(rdata->rowCount));
    return RUX_OK;
}

// ---------------------------------------------------------------- data sources and drivers

const OdbcConstant DatasourceKinds[] = {{"-system", 32}, {"-user", 31}, {nullptr, 0}};

// What a listing step returns when it grew a buffer the driver manager
// found too small: the listing starts again from its first entry.
const SQLRETURN LIST_RESTART = 0x7fff;

// Walks one of the environment's lists: fetch(direction, result) asks for
// an entry, the first with direction first and the others with 1 (next),
// and appends it to the result.
template <typename Fetch>
int ListEnvironment(Rux_Interp *interp, PerInterpData *pidata, SQLUSMALLINT first, Fetch fetch) {
    // Starts with an empty list on each round, so entries gathered before a restart do not appear
    // twice. The walk is complete only when it ends with SQL_NO_DATA; another failing code is
    // reported from the environment handle.
    Rux_Obj *result = nullptr;
    SQLRETURN rc;
    do {
        if (result != nullptr) {
            Rux_DecrRefCount(result);
        }
        result = Rux_NewObj();
        Rux_IncrRefCount(result);
        SQLUSMALLINT direction = first;
        do {
            rc = fetch(direction, result);
            direction = 1;
        } while (rc != LIST_RESTART && SQL_SUCCEEDED(rc));
    } while (rc == LIST_RESTART);
    if (rc != SQL_NO_DATA) {
        Rux_DecrRefCount(result);
        TransferSQLError(interp, SQL_HANDLE_ENV, pidata->hEnv, "(retrieving data source names)");
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, result);
    Rux_DecrRefCount(result);
    return RUX_OK;
}

// A buffer of wide characters that grows to twice a length it could not
// hold.
struct WideBuffer {
    explicit WideBuffer(SQLSMALLINT units)
        : units(units), text(reinterpret_cast<SQLWCHAR *>(Rux_Alloc(static_cast<unsigned>(units) * sizeof(SQLWCHAR)))) {}
    ~WideBuffer() { Rux_Free(reinterpret_cast<char *>(text)); }
    WideBuffer(const WideBuffer &) = delete;
    WideBuffer &operator=(const WideBuffer &) = delete;
    bool GrowFor(SQLSMALLINT length) {
        // A length equal to units does not fit either, because the terminator needs a place. A
        // buffer of 32 units holds 31 characters.
        if (length < units) {
            return false;
        }
        // A length of 32 gives 65 units. Growing past the need lowers the number of restarts when
        // later entries are longer still.
        units = static_cast<SQLSMALLINT>(2 * length + 1);
        text = reinterpret_cast<SQLWCHAR *>(
            Rux_Realloc(reinterpret_cast<char *>(text), static_cast<unsigned>(units) * sizeof(SQLWCHAR)));
        return true;
    }
    SQLSMALLINT units;
    SQLWCHAR *text;
};

int DatasourcesObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *pidata = static_cast<PerInterpData *>(clientData);
    SQLUSMALLINT first = 2;
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?-system|-user?");
        return RUX_ERROR;
    }
    if (objc == 2) {
        int index;
        if (Rux_GetIndexFromObjStruct(interp, objv[1], DatasourceKinds, sizeof(OdbcConstant), "option", 0, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        first = static_cast<SQLUSMALLINT>(DatasourceKinds[index].value);
    }
    // Room for a name of 32 characters and its terminator; the length is cut to 32 further down to
    // match.
    SQLWCHAR serverName[33];
    WideBuffer description(32);
    return ListEnvironment(interp, pidata, first, [&](SQLUSMALLINT direction, Rux_Obj *result) {
        SQLSMALLINT nameLength = 0, descLength = 0;
        SQLRETURN rc = odbcStubs->SQLDataSourcesW(pidata->hEnv, direction, serverName, 33, &nameLength,
                                                  description.text, description.units, &descLength);
        // The enumeration has moved past this entry already, so asking for it again would mean the
        // next one. The listing starts over with the larger buffer. A warning for another reason
        // leaves the buffer alone and the entry is used.
        if (rc == 1 && description.GrowFor(descLength)) {
            return LIST_RESTART;
        }
        if (SQL_SUCCEEDED(rc)) {
            Rux_ListObjAppendElement(nullptr, result, NewStringFromWChars(serverName, nameLength > 32 ? 32 : nameLength));
            Rux_ListObjAppendElement(nullptr, result, NewStringFromWChars(description.text, descLength));
        }
        return rc;
    });
}

int DriversObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *pidata = static_cast<PerInterpData *>(clientData);
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    WideBuffer description(32), attributes(32);
    return ListEnvironment(interp, pidata, 2, [&](SQLUSMALLINT direction, Rux_Obj *result) {
        SQLSMALLINT descLength = 0, attrLength = 0;
        SQLRETURN rc = odbcStubs->SQLDriversW(pidata->hEnv, direction, description.text, description.units,
                                              &descLength, attributes.text, attributes.units, &attrLength);
        if (rc == 1) {
            // Stored first and tested after the call for attributes, so the short circuit of ||
            // cannot skip growing one buffer when both are too small.
            bool grown = description.GrowFor(descLength);
            if (attributes.GrowFor(attrLength) || grown) {
                return LIST_RESTART;
            }
        }
        if (SQL_SUCCEEDED(rc)) {
            Rux_ListObjAppendElement(nullptr, result, NewStringFromWChars(description.text, descLength));
            // Null-ended strings one after another, ended by an empty one.
            Rux_Obj *attrList = Rux_NewObj();
            const SQLWCHAR *units = attributes.text;
            int start = 0;
            // With text "A=1", null, "B=2", null, null the list gets A=1 and B=2, and the empty
            // string at the end stops the loop. The test against units keeps the scan inside the
            // buffer.
            while (start < attributes.units && units[start] != 0) {
                int end = start;
                while (end < attributes.units && units[end] != 0) {
                    end++;
                }
                Rux_ListObjAppendElement(nullptr, attrList, NewStringFromWChars(units + start, end - start));
                start = end + 1;
            }
            Rux_ListObjAppendElement(nullptr, result, attrList);
        }
        return rc;
    });
}

// Names for the installer's error numbers, used in the error code list. InstallerErrors writes "?"
// for a number that has no row here.
const OdbcConstant OdbcErrorCodeNames[] = {
    {"GENERAL_ERR", 1},           {"INVALID_BUFF_LEN", 2},       {"INVALID_HWND", 3},
    {"INVALID_STR", 4},           {"INVALID_REQUEST_TYPE", 5},   {"COMPONENT_NOT_FOUND", 6},
    {"INVALID_NAME", 7},          {"INVALID_KEYWORD_VALUE", 8},  {"INVALID_DSN", 9},
    {"INVALID_INF", 10},          {"REQUEST_FAILED", 11},        {"LOAD_LIB_FAILED", 13},
    {"INVALID_PARAM_SEQUENCE", 14}, {"INVALID_LOG_FILE", 15},    {"USER_CANCELED", 16},
    {"USAGE_UPDATE_FAILED", 17},  {"CREATE_DSN_FAILED", 18},     {"WRITING_SYSINFO_FAILED", 19},
    {"REMOVE_DSN_FAILED", 20},    {"OUT_OF_MEM", 21},            {"OUTPUT_STRING_TRUNCATED", 22},
    {nullptr, 0}};
// The operation words of the datasource command and the request numbers passed to the installer.
const OdbcConstant InstallerRequests[] = {{"add", 1},       {"add_system", 4},       {"configure", 2},
                                          {"configure_system", 5}, {"remove", 3}, {"remove_system", 6},
                                          {nullptr, 0}};

// The installer's errors as the result and SARO ODBC <name> <code>...
int InstallerErrors(Rux_Interp *interp) {
    Rux_Obj *message = Rux_NewObj();
    Rux_Obj *errorCode = Rux_NewObj();
    Rux_IncrRefCount(message);
    Rux_IncrRefCount(errorCode);
    Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewStringObj("SARO", -1));
    Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewStringObj("ODBC", -1));
    const char *sep = "";
    // Records are numbered from 1. The loop runs until the installer has no more or reports a
    // plain error, and it leaves one message line for each record it tried.
    for (uint16_t record = 1;; record++) {
        uint32_t code = 0;
        char text[512];
        uint16_t textLength = 0;
        SQLRETURN rc = SQLInstallerError(record, &code, text, 511, &textLength);
        if (rc == SQL_NO_DATA) {
            break;
        }
        Rux_AppendToObj(message, sep, -1);
        // Text is used only on full success. With return code 1 the line says that the message
        // cannot be retrieved, but the error number is still valid and is added to the code list
        // below.
        if (rc == 0) {
            Rux_DString ds;
            Rux_ExternalToUtfDString(nullptr, text, textLength > 511 ? 511 : textLength, &ds);
            Rux_AppendToObj(message, Rux_DStringValue(&ds), Rux_DStringLength(&ds));
            Rux_DStringFree(&ds);
        } else {
            Rux_AppendToObj(message, "cannot retrieve error message", -1);
        }
        sep = "\n";
        if (rc == 0 || rc == 1) {
            const char *name = "?";
            for (const OdbcConstant *row = OdbcErrorCodeNames; row->name != nullptr; row++) {
                if (static_cast<uint32_t>(row->value) == code) {
                    name = row->name;
                    break;
                }
            }
            Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewStringObj(name, -1));
            Rux_ListObjAppendElement(nullptr, errorCode, Rux_NewWideIntObj(code));
        }
        if (rc == -1) {
            break;
        }
    }
    Rux_SetObjResult(interp, message);
    Rux_SetObjErrorCode(interp, errorCode);
    Rux_DecrRefCount(message);
    Rux_DecrRefCount(errorCode);
    return RUX_ERROR;
}

// The installer request of the operation word, or an error.
int DatasourceRequest(Rux_Interp *interp, int objc, Rux_Obj *const objv[], uint16_t *request) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "operation driver ?keyword=value?...");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObjStruct(interp, objv[1], InstallerRequests, sizeof(OdbcConstant), "operation", 0, &index) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    *request = static_cast<uint16_t>(InstallerRequests[index].value);
    return RUX_OK;
}

// The attribute text is the keyword=value words, each followed by a null,
// and one more null at the end.
int DatasourceObjCmdW(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    uint16_t request;
    if (DatasourceRequest(interp, objc, objv, &request) != RUX_OK) {
        return RUX_ERROR;
    }
    // Built as a string object because the text has null characters inside it; its size, not a
    // terminator, says where to append.
    std::basic_string<SQLWCHAR> attributes;
    for (int i = 3; i < objc; i++) {
        int units;
        SQLWCHAR *word = GetWCharStringFromObj(objv[i], &units);
        // The added 1 copies the word's own terminator. "DSN=a" and "X=b" give DSN=a, null, X=b,
        // null, and the push_back below adds the final null.
        attributes.append(word, static_cast<size_t>(units) + 1);
        Rux_Free(reinterpret_cast<char *>(word));
    }
    attributes.push_back(0);
    SQLWCHAR *driver = GetWCharStringFromObj(objv[2], nullptr);
    // The pointer is known to be set: Saroodbc_Init creates this command only when the installer
    // library has both this function and SQLInstallerError.
    int ok = SQLConfigDataSourceW(nullptr, request, driver, attributes.c_str());
    Rux_Free(reinterpret_cast<char *>(driver));
    if (ok) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    return InstallerErrors(interp);
}

// The same command for an installer with narrow entry points only. Driver name and attributes are
// converted to the system encoding, and the layout with two closing nulls is the same as in
// DatasourceObjCmdW.
int DatasourceObjCmdA(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    uint16_t request;
    if (DatasourceRequest(interp, objc, objv, &request) != RUX_OK) {
        return RUX_ERROR;
    }
    std::string attributes;
    for (int i = 3; i < objc; i++) {
        Rux_DString ds;
        int n;
        const char *utf = Rux_GetStringFromObj(objv[i], &n);
        Rux_UtfToExternalDString(nullptr, utf, n, &ds);
        // Takes the converted text together with its terminator, which separates it from the next
        // word.
        attributes.append(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds)) + 1);
        Rux_DStringFree(&ds);
    }
    attributes.push_back('\0');
    Rux_DString driver;
    Rux_UtfToExternalDString(nullptr, Rux_GetString(objv[2]), -1, &driver);
    int ok = SQLConfigDataSource(nullptr, request, Rux_DStringValue(&driver), attributes.c_str());
    Rux_DStringFree(&driver);
    if (ok) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    return InstallerErrors(interp);
}

// ---------------------------------------------------------------- method tables

const Rux_MethodType ConnectionConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                  ConnectionConstructor, DeleteCmd, CloneConstructorCmd};
const Rux_MethodType ConnectionBegintransactionMethodType = {
    RUX_OO_METHOD_VERSION_CURRENT, "begintransaction", ConnectionBeginTransactionMethod, nullptr, CloneCmd};
const Rux_MethodType ConnectionConfigureMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "configure",
                                                      ConnectionConfigureMethod, nullptr, CloneCmd};
// Missing from ConnectionMethods on purpose of its client data: commit and rollback share it
// through ConnectionShared, each with its own completion code.
const Rux_MethodType ConnectionEndXcnMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "endtransaction",
                                                   ConnectionEndXcnMethod, nullptr, CloneCmd};
const Rux_MethodType ConnectionHasBigintMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "HasBigint",
                                                      ConnectionHasBigintMethod, nullptr, CloneCmd};
const Rux_MethodType ConnectionHasWvarcharMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "HasWvarchar",
                                                        ConnectionHasWvarcharMethod, nullptr, CloneCmd};
// Ends with a null pointer, as do the other method lists; a method type left out of its list is
// not installed on the class.
const Rux_MethodType *const ConnectionMethods[] = {&ConnectionBegintransactionMethodType,
                                                   &ConnectionConfigureMethodType, &ConnectionHasBigintMethodType,
                                                   &ConnectionHasWvarcharMethodType, nullptr};

// Statement and result set methods have no clone or delete callback, because they take no client
// data that would need a hold.
const Rux_MethodType StatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                 StatementConstructor, nullptr, nullptr};
const Rux_MethodType StatementConnectionMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "connection",
                                                      StatementConnectionMethod, nullptr, nullptr};
const Rux_MethodType StatementParamListMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "ParamList",
                                                     StatementParamListMethod, nullptr, nullptr};
const Rux_MethodType StatementParamtypeMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "paramtype",
                                                     StatementParamtypeMethod, nullptr, nullptr};
const Rux_MethodType *const StatementMethods[] = {&StatementConnectionMethodType, &StatementParamListMethodType,
                                                  &StatementParamtypeMethodType, nullptr};

const Rux_MethodType TablesStatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                       TablesStatementConstructor, nullptr, nullptr};
const Rux_MethodType ColumnsStatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                        ColumnsStatementConstructor, nullptr, nullptr};
const Rux_MethodType PrimarykeysStatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                            PrimarykeysStatementConstructor, nullptr, nullptr};
const Rux_MethodType ForeignkeysStatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                            ForeignkeysStatementConstructor, nullptr, nullptr};
const Rux_MethodType TypesStatementConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                      TypesStatementConstructor, nullptr, nullptr};

const Rux_MethodType ResultSetConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                 ResultSetConstructor, nullptr, nullptr};
const Rux_MethodType ResultSetColumnsMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "columns", ResultSetColumnsMethod,
                                                   nullptr, nullptr};
const Rux_MethodType ResultSetNextresultsMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "nextresults",
                                                       ResultSetNextresultsMethod, nullptr, nullptr};
const Rux_MethodType ResultSetNextrowMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "nextrow", ResultSetNextrowMethod,
                                                   nullptr, nullptr};
const Rux_MethodType ResultSetRowcountMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "rowcount",
                                                    ResultSetRowcountMethod, nullptr, nullptr};
const Rux_MethodType *const ResultSetMethods[] = {&ResultSetColumnsMethodType, &ResultSetNextresultsMethodType,
                                                  &ResultSetRowcountMethodType, nullptr};

// Two method names on one implementation; the number becomes the client data that
// ConnectionEndXcnMethod reads as its completion code.
const SharedMethod ConnectionShared[] = {
    {"commit", &ConnectionEndXcnMethodType, 0}, {"rollback", &ConnectionEndXcnMethodType, 1}, {nullptr, nullptr, 0}};
// ResultSetNextrowMethod tests this number for zero: nonzero returns rows as lists, zero as
// dictionaries.
const SharedMethod ResultSetShared[] = {
    {"nextlist", &ResultSetNextrowMethodType, 1}, {"nextdict", &ResultSetNextrowMethodType, 0}, {nullptr, nullptr, 0}};
// For the catalogue classes, which get a constructor here and no further native methods.
const Rux_MethodType *const NoMethods[] = {nullptr};

// Pairs each class with its constructor and methods. The catalogue constructors attach the same
// StatementData as an ordinary statement, so the result set constructor accepts either kind.
const ClassEquipment Classes[] = {
    {"::saro::odbc::connection", &ConnectionConstructorType, ConnectionMethods, ConnectionShared},
    {"::saro::odbc::statement", &StatementConstructorType, StatementMethods, NoShared},
    {"::saro::odbc::tablesStatement", &TablesStatementConstructorType, NoMethods, NoShared},
    {"::saro::odbc::columnsStatement", &ColumnsStatementConstructorType, NoMethods, NoShared},
    {"::saro::odbc::primarykeysStatement", &PrimarykeysStatementConstructorType, NoMethods, NoShared},
    {"::saro::odbc::foreignkeysStatement", &ForeignkeysStatementConstructorType, NoMethods, NoShared},
    {"::saro::odbc::typesStatement", &TypesStatementConstructorType, NoMethods, NoShared},
    {"::saro::odbc::resultset", &ResultSetConstructorType, ResultSetMethods, ResultSetShared},
};

} // namespace

// The loader finds this function by its unmangled name, hence extern "C" and the default
// visibility. The stub tables come first, because the Rux, RuxOO and Saro calls below go through
// them.
extern "C" __attribute__((visibility("default"))) int Saroodbc_Init(Rux_Interp *interp) {
    if (Rux_InitStubs(interp, "8.6", 0) == nullptr || RuxOOInitializeStubs(interp, "1.0") == nullptr ||
        SaroInitializeStubs(interp, "1.0.0", 0, 3) == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_PkgProvide(interp, "saro::odbc", "1.0.0") == RUX_ERROR) {
        return RUX_ERROR;
    }
    // A hold for the duration of this function. It loads the driver manager with errors reported
    // to interp, and it is given back at both exits below.
    if (GetHEnv(interp) == nullptr) {
        return RUX_ERROR;
    }
    auto *pidata = reinterpret_cast<PerInterpData *>(Rux_Alloc(sizeof(PerInterpData)));
    pidata->refCount = 0;
    // A second hold, owned by the record. The first one is still in place, so the environment
    // exists and this call just counts up. After a successful start the count is one higher than
    // before, not two.
    pidata->hEnv = GetHEnv(nullptr);
    for (int i = 0; i < LIT__END; i++) {
        pidata->literals[i] = Rux_NewStringObj(LiteralValues[i], -1);
        Rux_IncrRefCount(pidata->literals[i]);
    }
    for (const ClassEquipment &equipment : Classes) {
        if (EquipClass(interp, equipment, pidata, &ConnectionConstructorType) != RUX_OK) {
            // Constructors already made hold the record; without any it
            // would be lost.
            if (pidata->refCount == 0) {
                // Also gives back the record's environment hold, so the DismissHEnv after it can
                // be the last one and unload the libraries.
                DeletePerInterpData(pidata);
            }
            DismissHEnv();
            return RUX_ERROR;
        }
    }
    // Counted before the command is created, as DeleteCmd drops one hold when the command is
    // deleted.
    pidata->refCount++;
    Rux_CreateObjCommand(interp, "saro::odbc::datasources", DatasourcesObjCmd, pidata, DeleteCmd);
    pidata->refCount++;
    Rux_CreateObjCommand(interp, "saro::odbc::drivers", DriversObjCmd, pidata, DeleteCmd);
    // The wide installer call is preferred. Without SQLInstallerError a failure could not be
    // explained, so in that case, or with no installer library at all, the datasource command does
    // not exist.
    if (SQLConfigDataSourceW != nullptr && SQLInstallerError != nullptr) {
        Rux_CreateObjCommand(interp, "saro::odbc::datasource", DatasourceObjCmdW, nullptr, nullptr);
    } else if (SQLConfigDataSource != nullptr && SQLInstallerError != nullptr) {
        Rux_CreateObjCommand(interp, "saro::odbc::datasource", DatasourceObjCmdA, nullptr, nullptr);
    }
    // Ends the temporary hold; the record's own keeps the environment and the libraries alive from
    // here on.
    DismissHEnv();
    return RUX_OK;
}
