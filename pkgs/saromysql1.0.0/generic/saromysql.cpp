// saromysql.cpp - the MySQL driver: native constructors and methods for the
// connection, statement and result-set classes its script layer made, over
// the client library's prepared statements (statements) and plain queries
// (options, evaldirect, the catalogue).
//
// A native object's state is a record hung on the object as metadata.
// Records hold their parents (result set -> statement -> connection ->
// per-interpreter record), so a parent's client handle outlives every
// handle made from it, whatever order the objects die in.
#include "mysqlStubs.h"
#include "ruxOODecls.h"
#include "saro.h"
#include "saroDriver.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

using namespace saroDriver;
using namespace saroDriver::described;
// Passed to the shared record helpers beside a noun such as "connection" or "result set", which is
// why the text carries its own article.
const char *const driverName = "a MySQL";

// ---------------------------------------------------------------- records

struct PerInterpData {
    // Counts holds on the record. Saromysql_Init has one while it equips the classes, the
    // connection constructor's client data is one, and a connection has one until DeleteConnection
    // gives it back. Dropping the last hold also gives up this interpreter's use of the client
    // library.
    int refCount;
    // Indexed by the LIT_ constants, with one reference held on each value. Methods put these
    // shared objects straight into results as dictionary keys and common values instead of making
    // new ones, so they must not be modified in place.
    Rux_Obj *literals[LIT__END];
    // Maps a type number, stored directly as a one-word key, to the name object reported for it.
    // The table owns one reference to each name, released in DeletePerInterpData.
    Rux_HashTable typeNumHash;
};

// The two bits move separately. A fresh connection has AUTOCOMMIT alone and begintransaction
// leaves IN_XCN alone. Commit or rollback leaves neither, and the next result set built outside a
// transaction turns AUTOCOMMIT back on. CONN_FLAG_AUTOCOMMIT mirrors the server's session setting,
// so it may change only together with a successful mysql_autocommit call.
enum : int { CONN_FLAG_AUTOCOMMIT = 1, CONN_FLAG_IN_XCN = 2 };

// State of one connection object. Statements hold it too, so the client handle is closed only
// after the last statement record made from it is gone, even when the connection object was
// destroyed earlier.
struct ConnectionData {
    int refCount;
    PerInterpData *pidata;
    // Null until ConfigureConnection has called mysql_init. Whether it is null also tells
    // ConfigureConnection if it is opening a connection or reconfiguring an open one.
    MYSQL *mysqlPtr;
    int nCollations;
    // Bytes per character by collation number, with nCollations elements and 0 where no size was
    // given. It stays null until SetCollationInfo has run, which is what NeedCollationInfo tests.
    // ConnectionColumnsMethod divides by these sizes, so it must check both the range and the zero
    // first.
    int *collationSizes;
    int flags;
};

// What the script declared about one parameter. The type number, precision and scale decide in
// BindParameter how the value travels; the direction is only reported back by the params method.
struct ParamData {
    int flags;
    int dataType;
    int precision;
    int scale;
};
enum : int { PARAM_IN = 2, PARAM_OUT = 4 };

// Set while a result set is using the statement's own prepared handle. Another result set created
// in that time prepares a handle of its own instead of disturbing the first one's rows.
enum : int { STMT_FLAG_BUSY = 1 };

// State of one prepared statement. The object holds it, and so does each result set made from it,
// because a result set reads columnNames, subVars and params from here and may be borrowing
// stmtPtr.
struct StatementData {
    int refCount;
    ConnectionData *cdata;
    // Names of the bind variables without their sigil, one entry for each "?" in nativeSql and in
    // the same order. A variable used twice appears twice, so the position here is also the index
    // into params and into a result set's paramBindings.
    Rux_Obj *subVars;
    ParamData *params;
    Rux_Obj *nativeSql;
    // The handle prepared by the constructor. It is lent to one result set at a time, as
    // STMT_FLAG_BUSY records, and is closed by DeleteStatement, not by the borrower.
    MYSQL_STMT *stmtPtr;
    MYSQL_RES *metadataPtr;
    // The unique column names made by ResultDescToRux. The length of this list is the column count
    // used throughout, including for the size of the result arrays, so it must not change while a
    // result set exists.
    Rux_Obj *columnNames;
    int flags;
};

// State of one execution. The client library is given pointers into the arrays below, so they must
// stay allocated at the same address for as long as the bindings are in use.
struct ResultSetData {
    int refCount;
    StatementData *sdata;
    // Either the statement's own handle or one prepared for this result set alone. DeleteResultSet
    // tells the two apart by comparing it with sdata->stmtPtr, then clears the busy flag or closes
    // the handle.
    MYSQL_STMT *stmtPtr;
    Rux_Obj *paramValues;
    // One element per "?" of the statement. An element of type MT_NULL owns no buffer; an element
    // of another type owns the one that BindParameter gave it.
    MYSQL_BIND *paramBindings;
    unsigned long *paramLengths;
    Rux_WideInt rowCount;
    my_bool *resultErrors;
    my_bool *resultNulls;
    unsigned long *resultLengths;
    // One element per column. The library reports each value's length, null flag and truncation
    // flag through resultLengths, resultNulls and resultErrors at the same index.
    MYSQL_BIND *resultBindings;
    // The description of its own handle's results, when that is not the
    // statement's: a bare parameter's column is typed by each execution.
    MYSQL_RES *metadataPtr;
};

// MySQL field and buffer types the driver distinguishes.
enum : int {
    MT_TINY = 1,
    MT_SHORT = 2,
    MT_LONG = 3,
    MT_FLOAT = 4,
    MT_DOUBLE = 5,
    MT_NULL = 6,
    MT_LONGLONG = 8,
    MT_INT24 = 9,
    MT_YEAR = 13,
    MT_BIT = 16,
    MT_NEWDECIMAL = 246,
    MT_BLOB = 252,
    MT_STRING = 254
};
// Lies above the low 16 bits, so one number carries both the MySQL type and whether values are
// bytes or characters. For example, "blob" is 0x100FC: masked with 0xFFFF it is 252, the same type
// as "text", and the flag makes BindParameter send a byte array.
const int TYPE_BINARY_FLAG = 0x10000;
const unsigned BINARY_CHARSET = 63;
// Field flag of a column whose integers have no sign.
const unsigned UNSIGNED_FIELD = 32;
// Two results of mysql_stmt_fetch that are not errors. Truncation is expected here: text columns
// start with a buffer of no width, and ResultSetNextrowMethod fetches the value again once its
// length is known.
const int FETCH_NO_DATA = 100;
const int FETCH_DATA_TRUNCATED = 101;
const int OPT_SET_CHARSET_NAME = 7;

struct DataType {
    const char *name;
    int num;
};
// Used in both directions: by name for paramtype, and by number to fill typeNumHash. Several
// numbers occur twice, and there the later row gives the reported name, so number 4 reads back as
// "real" and 246 as "decimal". Reordering the rows changes what scripts see.
const DataType dataTypes[] = {
    {"tinyint", 1},           {"smallint", 2},          {"integer", 3},       {"float", 4},
    {"real", 4},              {"double", 5},            {"NULL", 6},          {"timestamp", 7},
    {"bigint", 8},            {"mediumint", 9},         {"date", 14},         {"date", 10},
    {"time", 11},             {"datetime", 12},         {"year", 13},         {"bit", 0x10010},
    {"numeric", 246},         {"decimal", 246},         {"numeric", 0},       {"decimal", 0},
    {"enum", 247},            {"set", 248},             {"tinytext", 249},    {"tinyblob", 0x100F9},
    {"mediumtext", 250},      {"mediumblob", 0x100FA},  {"longtext", 251},    {"longblob", 0x100FB},
    {"text", 252},            {"blob", 0x100FC},        {"varbinary", 0x100FD}, {"varchar", 253},
    {"varbinary", 0x1000F},   {"varchar", 15},          {"binary", 0x100FE},  {"char", 254},
    {"geometry", 255},        {nullptr, 0}};

struct Direction {
    const char *name;
    int flags;
};
const Direction directions[] = {{"in", PARAM_IN}, {"out", PARAM_OUT}, {"inout", PARAM_IN | PARAM_OUT}, {nullptr, 0}};

// ---------------------------------------------------------------- the client library

Rux_Mutex mysqlMutex;
// The handle, the count and the loading itself are shared by all interpreters of the process and
// change only under mysqlMutex. The count is the number of per-interpreter records using the
// library: going from 0 to 1 loads it, and going back to 0 unloads it.
Rux_LoadHandle mysqlLoadHandle = nullptr;
int mysqlRefCount = 0;
unsigned long mysqlClientVersion = 0;

} // namespace

// Fixes the element size of the binding and field arrays. UseClientLibrary sets it before any such
// array is made, and it must not change while one exists, since indexing would then land in the
// middle of elements.
bool mysqlLayout51 = true;

namespace {

// The binding record layout is that of the 5.1 client unless the library
// is a MySQL client older than 5.1.  MariaDB's client numbers its versions
// from 3, far below 50100, yet has the 5.1 layout: it is told by an entry
// point only it has.
bool HasLayout51(Rux_LoadHandle handle, unsigned long version) {
    // A MySQL client answers with a number such as 50096 for 5.0.96 or 50173 for 5.1.73, so the
    // comparison alone settles it for MySQL. For a lower number the symbol lookup separates
    // MariaDB's client, which has the newer layout, from a real 5.0 client. No interpreter is
    // passed, so a failed lookup leaves no message there.
    if (version >= 50100) {
        return true;
    }
    return Rux_FindSymbol(nullptr, handle, "mariadb_get_infov") != nullptr;
}

// Allocates a zeroed array in the library's own element size, so that pointers, lengths and
// library-private fields start out null or 0. For no elements it returns null, which the callers
// test before binding or freeing. The caller frees each buffer and then the array.
MYSQL_BIND *MysqlBindAlloc(int count) {
    if (count <= 0) {
        return nullptr;
    }
    size_t size = static_cast<size_t>(count) * (mysqlLayout51 ? sizeof(MysqlBind51) : sizeof(MysqlBind50));
    char *array = Rux_Alloc(static_cast<unsigned>(size));
    memset(array, 0, size);
    return reinterpret_cast<MYSQL_BIND *>(array);
}

// MYSQL_BIND is never defined, so ordinary array indexing is impossible and the stride must be
// worked out from the layout in use. Nothing checks i against the array's length.
MYSQL_BIND *MysqlBindIndex(MYSQL_BIND *array, int i) {
    char *base = reinterpret_cast<char *>(array);
    return reinterpret_cast<MYSQL_BIND *>(
        base + static_cast<size_t>(i) * (mysqlLayout51 ? sizeof(MysqlBind51) : sizeof(MysqlBind50)));
}

// Every field the driver touches, at its place in the library's layout.
struct BindFields {
    unsigned long **length;
    my_bool **isNull;
    void **buffer;
    my_bool **error;
    int *bufferType;
    unsigned long *bufferLength;
};
// Gives the addresses of the fields inside element i, so the small accessors below need no
// knowledge of the layout. Since the two records order their fields differently, code that casts
// an element itself would write to the wrong place under one of them.
BindFields MysqlBindFields(MYSQL_BIND *array, int i) {
    MYSQL_BIND *element = MysqlBindIndex(array, i);
    if (mysqlLayout51) {
        auto *b = reinterpret_cast<MysqlBind51 *>(element);
        return BindFields{&b->length, &b->is_null, &b->buffer, &b->error, &b->buffer_type, &b->buffer_length};
    }
    auto *b = reinterpret_cast<MysqlBind50 *>(element);
    return BindFields{&b->length, &b->is_null, &b->buffer, &b->error, &b->buffer_type, &b->buffer_length};
}

// Overwrites the buffer pointer without freeing what was there, so an element that already has a
// buffer must go through MysqlBindFreeBuffer first. A size of 0 gives a null buffer and width 0,
// the starting state of a text column.
void *MysqlBindAllocBuffer(MYSQL_BIND *array, int i, unsigned long size) {
    BindFields f = MysqlBindFields(array, i);
    *f.buffer = size == 0 ? nullptr : Rux_Alloc(static_cast<unsigned>(size));
    *f.bufferLength = size;
    return *f.buffer;
}

// Leaves the element with a null buffer and width 0, so calling it twice does no harm and a new
// buffer can follow directly. The element's type is kept, which ResultSetNextrowMethod relies on
// when it grows a text buffer.
void MysqlBindFreeBuffer(MYSQL_BIND *array, int i) {
    BindFields f = MysqlBindFields(array, i);
    if (*f.buffer != nullptr) {
        Rux_Free(static_cast<char *>(*f.buffer));
    }
    *f.buffer = nullptr;
    *f.bufferLength = 0;
}

void *MysqlBindGetBuffer(MYSQL_BIND *array, int i) {
    return *MysqlBindFields(array, i).buffer;
}
unsigned long MysqlBindGetBufferLength(MYSQL_BIND *array, int i) {
    return *MysqlBindFields(array, i).bufferLength;
}
int MysqlBindGetBufferType(MYSQL_BIND *array, int i) {
    return *MysqlBindFields(array, i).bufferType;
}
void MysqlBindSetBufferType(MYSQL_BIND *array, int i, int type) {
    *MysqlBindFields(array, i).bufferType = type;
}
void MysqlBindSetLength(MYSQL_BIND *array, int i, unsigned long *length) {
    *MysqlBindFields(array, i).length = length;
}
void MysqlBindSetIsNull(MYSQL_BIND *array, int i, my_bool *isNull) {
    *MysqlBindFields(array, i).isNull = isNull;
}
void MysqlBindSetError(MYSQL_BIND *array, int i, my_bool *error) {
    *MysqlBindFields(array, i).error = error;
}

// The same stride calculation for field descriptions. One return type serves both layouts because
// the 5.1 record begins with the whole 5.0 record and only adds a pointer after it.
MysqlField50 *MysqlFieldIndex(MYSQL_FIELD *fields, unsigned i) {
    char *base = reinterpret_cast<char *>(fields);
    return reinterpret_cast<MysqlField50 *>(
        base + static_cast<size_t>(i) * (mysqlLayout51 ? sizeof(MysqlField51) : sizeof(MysqlField50)));
}

// ---------------------------------------------------------------- errors

void SetMysqlErrorCode(Rux_Interp *interp, const char *state, unsigned int number) {
    // Builds the five-word error code SARO, class, SQLSTATE, MYSQL, number. The plain string
    // "SARO" becomes a list at the first append. A missing table, which MySQL reports as state
    // 42S02 and number 1146, gives SARO SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION 42S02 MYSQL 1146,
    // the class coming from the first two characters of the state.
    Rux_Obj *code = Rux_NewStringObj("SARO", -1);
    Rux_ListObjAppendElement(nullptr, code, Rux_NewStringObj(Saro_MapSqlState(state), -1));
    Rux_ListObjAppendElement(nullptr, code, Rux_NewStringObj(state, -1));
    Rux_ListObjAppendElement(nullptr, code, Rux_NewStringObj("MYSQL", -1));
    Rux_ListObjAppendElement(nullptr, code, Rux_NewWideIntObj(number));
    Rux_SetObjErrorCode(interp, code);
}

// Copies the connection's last error into the interpreter and returns RUX_ERROR, so callers can
// return its result. It has to run before another client call on the same handle, since that call
// may replace the error.
int TransferMysqlError(Rux_Interp *interp, MYSQL *mysqlPtr) {
    Rux_SetObjResult(interp, Rux_NewStringObj(mysqlStubs->mysql_error(mysqlPtr), -1));
    SetMysqlErrorCode(interp, mysqlStubs->mysql_sqlstate(mysqlPtr), mysqlStubs->mysql_errno(mysqlPtr));
    return RUX_ERROR;
}

// The counterpart for errors recorded on a prepared statement, which the library keeps apart from
// those of the connection. Call it before the statement handle is closed.
int TransferMysqlStmtError(Rux_Interp *interp, MYSQL_STMT *stmtPtr) {
    Rux_SetObjResult(interp, Rux_NewStringObj(mysqlStubs->mysql_stmt_error(stmtPtr), -1));
    SetMysqlErrorCode(interp, mysqlStubs->mysql_stmt_sqlstate(stmtPtr), mysqlStubs->mysql_stmt_errno(stmtPtr));
    return RUX_ERROR;
}

// The driver's own errors: a message and SARO <class> <state> MYSQL -1.
int DriverError(Rux_Interp *interp, const std::string &message, const char *sqlstate) {
    // Passes an explicit length and copies the text into a new object, so the message may be a
    // temporary string. The final -1 in the code marks an error raised by the driver rather than
    // by the server.
    Rux_SetObjResult(interp, Rux_NewStringObj(message.data(), static_cast<int>(message.size())));
    Rux_SetErrorCode(interp, "SARO", Saro_MapSqlState(sqlstate), sqlstate, "MYSQL", "-1",
                     static_cast<char *>(nullptr));
    return RUX_ERROR;
}

// ---------------------------------------------------------------- holds and metadata

void DeletePerInterpData(PerInterpData *pidata) {
    Rux_HashSearch search;
    for (Rux_HashEntry *entry = Rux_FirstHashEntry(&pidata->typeNumHash, &search); entry != nullptr;
         entry = Rux_NextHashEntry(&search)) {
        Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(entry)));
    }
    Rux_DeleteHashTable(&pidata->typeNumHash);
    for (Rux_Obj *literal : pidata->literals) {
        Rux_DecrRefCount(literal);
    }
    Rux_Free(reinterpret_cast<char *>(pidata));
    Rux_MutexLock(&mysqlMutex);
    if (--mysqlRefCount == 0) {
        mysqlStubs->mysql_server_end();
        Rux_FSUnloadFile(nullptr, mysqlLoadHandle);
        mysqlLoadHandle = nullptr;
    }
    Rux_MutexUnlock(&mysqlMutex);
}

void DropPerInterpData(PerInterpData *pidata) {
    Drop(pidata, DeletePerInterpData);
}

// Returns a borrowed reference, or null for a number that has no entry. The callers then leave the
// type out of the dictionary they are building.
Rux_Obj *TypeName(PerInterpData *pidata, int typeNum) {
    Rux_HashEntry *entry = Rux_FindHashEntry(&pidata->typeNumHash, reinterpret_cast<void *>(static_cast<intptr_t>(typeNum)));
    return entry == nullptr ? nullptr : static_cast<Rux_Obj *>(Rux_GetHashValue(entry));
}

void DeleteConnection(ConnectionData *cdata) {
    // The handle is closed before the per-interpreter record is dropped, because that drop may be
    // the last one and unload the library that mysql_close lives in. The handle is null when the
    // record dies before mysql_init has succeeded.
    Rux_Free(reinterpret_cast<char *>(cdata->collationSizes));
    if (cdata->mysqlPtr != nullptr) {
        mysqlStubs->mysql_close(cdata->mysqlPtr);
    }
    DropPerInterpData(cdata->pidata);
    Rux_Free(reinterpret_cast<char *>(cdata));
}

void DropConnection(ConnectionData *cdata) {
    Drop(cdata, DeleteConnection);
}

void DeleteStatement(StatementData *sdata) {
    // Also serves statements that failed halfway through StatementConstructor, hence the null
    // checks. The metadata and the statement handle go before the hold on the connection, since
    // dropping that may close the connection and even unload the library.
    if (sdata->columnNames != nullptr) {
        Rux_DecrRefCount(sdata->columnNames);
    }
    if (sdata->metadataPtr != nullptr) {
        mysqlStubs->mysql_free_result(sdata->metadataPtr);
    }
    if (sdata->stmtPtr != nullptr) {
        mysqlStubs->mysql_stmt_close(sdata->stmtPtr);
    }
    if (sdata->nativeSql != nullptr) {
        Rux_DecrRefCount(sdata->nativeSql);
    }
    Rux_Free(reinterpret_cast<char *>(sdata->params));
    Rux_DecrRefCount(sdata->subVars);
    DropConnection(sdata->cdata);
    Rux_Free(reinterpret_cast<char *>(sdata));
}

void DropStatement(StatementData *sdata) {
    Drop(sdata, DeleteStatement);
}

// Gives 0 for a null list. DeleteResultSet and ResultSetConstructor take their column and
// parameter counts from here, so both see the same array lengths.
int ListLength(Rux_Obj *list) {
    int count = 0;
    if (list != nullptr) {
        Rux_ListObjLength(nullptr, list, &count);
    }
    return count;
}

void DeleteResultSet(ResultSetData *rdata) {
    // The statement record supplies the number of bindings to free and the handle to compare with,
    // so its hold is given up only at the end. A result set whose construction stopped early is
    // handled here too: its unread parameters are still MT_NULL and own no buffer, and stmtPtr may
    // still be null.
    StatementData *sdata = rdata->sdata;
    int nColumns = ListLength(sdata->columnNames);
    if (rdata->resultBindings != nullptr) {
        for (int i = 0; i < nColumns; i++) {
            MysqlBindFreeBuffer(rdata->resultBindings, i);
        }
        Rux_Free(reinterpret_cast<char *>(rdata->resultBindings));
    }
    Rux_Free(reinterpret_cast<char *>(rdata->resultErrors));
    Rux_Free(reinterpret_cast<char *>(rdata->resultNulls));
    Rux_Free(reinterpret_cast<char *>(rdata->resultLengths));
    Rux_Free(reinterpret_cast<char *>(rdata->paramLengths));
    if (rdata->paramBindings != nullptr) {
        int nParams = ListLength(sdata->subVars);
        for (int i = 0; i < nParams; i++) {
            if (MysqlBindGetBufferType(rdata->paramBindings, i) != MT_NULL) {
                MysqlBindFreeBuffer(rdata->paramBindings, i);
            }
        }
        Rux_Free(reinterpret_cast<char *>(rdata->paramBindings));
    }
    Rux_DecrRefCount(rdata->paramValues);
    if (rdata->metadataPtr != nullptr) {
        mysqlStubs->mysql_free_result(rdata->metadataPtr);
    }
    if (rdata->stmtPtr != nullptr) {
        // A borrowed handle goes back to the statement by clearing the busy flag, and the next
        // result set can use it without preparing again. A handle prepared for this result set
        // alone has no other owner and is closed.
        if (rdata->stmtPtr == sdata->stmtPtr) {
            sdata->flags &= ~STMT_FLAG_BUSY;
        } else {
            mysqlStubs->mysql_stmt_close(rdata->stmtPtr);
        }
    }
    DropStatement(sdata);
    Rux_Free(reinterpret_cast<char *>(rdata));
}

// Named arrays rather than literals because they are passed as template arguments to
// RecordMetadata, and a string literal cannot be one.
constexpr char connectionRefusal[] = "MYSQL connections are not clonable";
constexpr char statementRefusal[] = "MySQL statements are not clonable";
constexpr char resultSetRefusal[] = "MySQL result sets are not clonable";
// The address of each metadata type is the key under which a record is stored on its object and
// found again, so a constructor and the methods that read its record must name the same one.
constexpr Rux_ObjectMetadataType connectionDataType =
    RecordMetadata<ConnectionData, DeleteConnection, connectionRefusal>("ConnectionData");
constexpr Rux_ObjectMetadataType statementDataType =
    RecordMetadata<StatementData, DeleteStatement, statementRefusal>("StatementData");
constexpr Rux_ObjectMetadataType resultSetDataType =
    RecordMetadata<ResultSetData, DeleteResultSet, resultSetRefusal>("ResultSetData");

// The constructor's client data is one hold on the per-interpreter record;
// its copy in a copied class holds the record as well.
constexpr auto DeleteCmd = DropHold<PerInterpData, DeletePerInterpData>;
constexpr auto CloneCmd = AddHold<PerInterpData>;

// ---------------------------------------------------------------- connections

enum OptionKind { KIND_TEXT, KIND_FLAG, KIND_ENCODING, KIND_ISOLATION, KIND_PORT, KIND_READONLY, KIND_TIMEOUT };
// OPT_CHANGEABLE marks what an open connection accepts. OPT_SSL makes mysql_ssl_set run before
// connecting. OPT_ALIAS marks second spellings such as -db and is handed to ListOptions.
enum : int { OPT_CHANGEABLE = 1, OPT_SSL = 2, OPT_ALIAS = 4 };

// The meaning of index depends on kind: a TextSlot number for KIND_TEXT and the client flag bit
// for KIND_FLAG. The other kinds do not use it.
struct ConnOption {
    const char *name;
    OptionKind kind;
    int index;
    int flags;
    const char *query;
};
// Each query returns the value in its second column. The SHOW VARIABLES rows have that shape by
// themselves, a name and then a value, and the SELECTs imitate it with an empty first column so
// that QueryConnectionOption can treat them alike. Aliases share their index, so -db and -database
// fill the same slot.
const ConnOption ConnOptions[] = {
    {"-compress", KIND_FLAG, 32, 0, "SELECT '', @@SLAVE_COMPRESSED_PROTOCOL"},
    {"-database", KIND_TEXT, 0, OPT_CHANGEABLE, "SELECT '', DATABASE();"},
    {"-db", KIND_TEXT, 0, OPT_CHANGEABLE | OPT_ALIAS, "SELECT '', DATABASE()"},
    {"-encoding", KIND_ENCODING, 0, 0, "SELECT '', 'utf-8'"},
    {"-host", KIND_TEXT, 1, 0, "SHOW SESSION VARIABLES WHERE VARIABLE_NAME = 'hostname'"},
    {"-interactive", KIND_FLAG, 1024, 0, "SELECT '', 0"},
    {"-isolation", KIND_ISOLATION, 0, OPT_CHANGEABLE, "SELECT '', LCASE(REPLACE(@@TX_ISOLATION, '-', ''))"},
    {"-passwd", KIND_TEXT, 2, OPT_CHANGEABLE | OPT_ALIAS, "SELECT '', ''"},
    {"-password", KIND_TEXT, 2, OPT_CHANGEABLE, "SELECT '', ''"},
    {"-port", KIND_PORT, 0, 0, "SHOW SESSION VARIABLES WHERE VARIABLE_NAME = 'port'"},
    {"-readonly", KIND_READONLY, 0, 0, "SELECT '', 0"},
    {"-socket", KIND_TEXT, 3, 0, "SHOW SESSION VARIABLES WHERE VARIABLE_NAME = 'socket'"},
    {"-ssl_ca", KIND_TEXT, 4, OPT_SSL, "SELECT '', @@SSL_CA"},
    {"-ssl_capath", KIND_TEXT, 5, OPT_SSL, "SELECT '', @@SSL_CAPATH"},
    {"-ssl_cert", KIND_TEXT, 6, OPT_SSL, "SELECT '', @@SSL_CERT"},
    {"-ssl_cipher", KIND_TEXT, 7, OPT_SSL, "SELECT '', @@SSL_CIPHER"},
    {"-ssl_cypher", KIND_TEXT, 7, OPT_SSL | OPT_ALIAS, "SELECT '', @@SSL_CIPHER"},
    {"-ssl_key", KIND_TEXT, 8, OPT_SSL, "SELECT '', @@SSL_KEY"},
    {"-timeout", KIND_TIMEOUT, 0, OPT_CHANGEABLE, "SELECT '', @@WAIT_TIMEOUT"},
    {"-user", KIND_TEXT, 9, OPT_CHANGEABLE, "SELECT '', USER()"},
    {nullptr, KIND_TEXT, 0, 0, nullptr}};
// The order must match the numbers written in the index column of ConnOptions: 0 is the database,
// 1 the host, and so on up to 9 for the user. Inserting a slot in the middle means renumbering
// those rows.
enum TextSlot {
    SLOT_DATABASE,
    SLOT_HOST,
    SLOT_PASSWORD,
    SLOT_SOCKET,
    SLOT_SSL_CA,
    SLOT_SSL_CAPATH,
    SLOT_SSL_CERT,
    SLOT_SSL_CIPHER,
    SLOT_SSL_KEY,
    SLOT_USER,
    SLOT__END
};

const char *const RuxIsolationLevels[] = {"readuncommitted", "readcommitted", "repeatableread", "serializable",
                                          nullptr};
// The level is the session's: a plain SET TRANSACTION would last only
// until the next transaction ends.
const char *const SqlIsolationLevels[] = {"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
                                          "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                          "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                                          "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"};

// Asks the server for the present value instead of remembering what was configured. A null SQL
// value, or a result without a row or second column, gives the shared empty string. It returns
// null only with an error in the interpreter. The result is freed after the value has been copied
// out of it, because row and lengths point into it.
Rux_Obj *QueryConnectionOption(ConnectionData *cdata, Rux_Interp *interp, int row) {
    MYSQL *mysqlPtr = cdata->mysqlPtr;
    if (mysqlStubs->mysql_query(mysqlPtr, ConnOptions[row].query) != 0) {
        TransferMysqlError(interp, mysqlPtr);
        return nullptr;
    }
    MYSQL_RES *result = mysqlStubs->mysql_store_result(mysqlPtr);
    if (result == nullptr) {
        TransferMysqlError(interp, mysqlPtr);
        return nullptr;
    }
    Rux_Obj *value = cdata->pidata->literals[LIT_EMPTY];
    if (mysqlStubs->mysql_num_fields(result) > 1) {
        MYSQL_ROW row = mysqlStubs->mysql_fetch_row(result);
        if (row != nullptr) {
            unsigned long *lengths = mysqlStubs->mysql_fetch_lengths(result);
            value = row[1] == nullptr ? value : Rux_NewStringObj(row[1], static_cast<int>(lengths[1]));
        } else if (mysqlStubs->mysql_errno(mysqlPtr) != 0) {
            TransferMysqlError(interp, mysqlPtr);
            value = nullptr;
        }
    }
    mysqlStubs->mysql_free_result(result);
    return value;
}

// An option that was not given yields a null pointer, which the client library's connect call
// takes as its default. The text belongs to the slot's object, so it can be used only until the
// slots are released.
const char *TextOf(Rux_Obj *const *slots, int slot) {
    return slots[slot] == nullptr ? nullptr : Rux_GetString(slots[slot]);
}

// Does three jobs, chosen by mysqlPtr and the number of words. On an open connection, no words
// lists the options and one word returns that option. Otherwise the words are option and value
// pairs, which open a new connection or change the open one. Opening with no words at all is valid
// and uses the library's defaults. The parameter skip is the number of leading words that belong
// to the method call itself.
int ConfigureConnection(ConnectionData *cdata, Rux_Interp *interp, int objc, Rux_Obj *const *objv, int skip) {
    Args a{skip, objc - skip, objv + skip};
    if (cdata->mysqlPtr != nullptr && a.count <= 1) {
        if (a.count == 0) {
            return ListOptions(interp, cdata, ConnOptions, OPT_ALIAS, QueryConnectionOption);
        }
        int row;
        if (Rux_GetIndexFromObjStruct(interp, a.words[0], ConnOptions, sizeof(ConnOption), "option", 0, &row) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *value = QueryConnectionOption(cdata, interp, row);
        if (value == nullptr) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, value);
        return RUX_OK;
    }
    if (a.count % 2 != 0) {
        Rux_WrongNumArgs(interp, skip, objv, "?-option value?...");
        return RUX_ERROR;
    }

    // The loop below only collects and checks values; nothing reaches the server until all pairs
    // have been accepted, so a bad word late in the list changes nothing. From here on errors are
    // kept in code instead of returned, because the slot references have to be released at the
    // end.
    Rux_Obj *slots[SLOT__END] = {};
    unsigned long clientFlags = 0;
    // Stays -1 unless -isolation was given, since 0 is already a valid level, "readuncommitted".
    // Timeout uses 0 for the same purpose, so a given 0 sends nothing to the server.
    int isolation = -1;
    int port = 0;
    int timeout = 0;
    bool ssl = false;
    int code = RUX_OK;
    for (int i = 0; i < a.count && code == RUX_OK; i += 2) {
        int row;
        if (Rux_GetIndexFromObjStruct(interp, a.words[i], ConnOptions, sizeof(ConnOption), "option", 0, &row) !=
            RUX_OK) {
            code = RUX_ERROR;
            break;
        }
        const ConnOption &option = ConnOptions[row];
        Rux_Obj *value = a.words[i + 1];
        // On an open connection, options that only take effect while connecting, such as -host or
        // -port, are refused even when the value would be the same.
        if (cdata->mysqlPtr != nullptr && !(option.flags & OPT_CHANGEABLE)) {
            code = DriverError(interp, std::string("\"") + Rux_GetString(a.words[i]) +
                                           "\" option cannot be changed dynamically",
                               "HY000");
            break;
        }
        switch (option.kind) {
        case KIND_TEXT:
            // When an option is repeated, or given under both of its spellings, the last value
            // wins. The reference to the earlier value is released here so that it does not leak.
            if (slots[option.index] != nullptr) {
                Rux_DecrRefCount(slots[option.index]);
            }
            slots[option.index] = value;
            Rux_IncrRefCount(value);
            break;
        case KIND_FLAG: {
            int on;
            if (Rux_GetBooleanFromObj(interp, value, &on) != RUX_OK) {
                code = RUX_ERROR;
            } else if (on) {
                clientFlags |= static_cast<unsigned long>(option.index);
            }
            break;
        }
        // The connection's character set is fixed to utf8 when it is opened, so this option exists
        // for scripts that name the encoding and has nothing to store.
        case KIND_ENCODING:
            if (strcmp(Rux_GetString(value), "utf-8") != 0) {
                code = DriverError(interp, "Only UTF-8 transfer encoding is supported.\n", "HY000");
            }
            break;
        case KIND_ISOLATION:
            code = Rux_GetIndexFromObj(interp, value, RuxIsolationLevels, "isolation level", RUX_EXACT, &isolation);
            break;
        case KIND_PORT:
            if (Rux_GetIntFromObj(interp, value, &port) != RUX_OK) {
                code = RUX_ERROR;
            } else if (port < 0 || port > 65535) {
                code = DriverError(interp, "port number must be in range [0..65535]", "HY000");
            }
            break;
        // A false value is accepted and ignored, as it asks for what a connection does anyway.
        // Only a true value is an error.
        case KIND_READONLY: {
            int on;
            if (Rux_GetBooleanFromObj(interp, value, &on) != RUX_OK) {
                code = RUX_ERROR;
            } else if (on) {
                code = DriverError(interp, "MySQL does not support readonly connections", "HY000");
            }
            break;
        }
        case KIND_TIMEOUT:
            code = Rux_GetIntFromObj(interp, value, &timeout);
            break;
        }
        if (option.flags & OPT_SSL) {
            ssl = true;
        }
    }

    // Applies the collected values to an open connection. A change of user passes the password and
    // database in the same call, so the database is selected separately only when no user was
    // given.
    if (code == RUX_OK && cdata->mysqlPtr != nullptr) {
        if (slots[SLOT_USER] != nullptr) {
            if (mysqlStubs->mysql_change_user(cdata->mysqlPtr, TextOf(slots, SLOT_USER), TextOf(slots, SLOT_PASSWORD),
                                              TextOf(slots, SLOT_DATABASE)) != 0) {
                code = TransferMysqlError(interp, cdata->mysqlPtr);
            }
        } else if (slots[SLOT_DATABASE] != nullptr) {
            if (mysqlStubs->mysql_select_db(cdata->mysqlPtr, TextOf(slots, SLOT_DATABASE)) != 0) {
                code = TransferMysqlError(interp, cdata->mysqlPtr);
            }
        }
    } else if (code == RUX_OK) {
        // The character set and the SSL settings are stored on the handle and used during the
        // handshake, so they have to be set between mysql_init and mysql_real_connect. If
        // connecting fails, the handle stays in the record and DeleteConnection closes it.
        cdata->mysqlPtr = mysqlStubs->mysql_init(nullptr);
        if (cdata->mysqlPtr == nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj("mysql_init() failed.", -1));
            Rux_SetErrorCode(interp, "SARO", Saro_MapSqlState("HY001"), "HY001", "MYSQL", "NULL",
                             static_cast<char *>(nullptr));
            code = RUX_ERROR;
        } else {
            mysqlStubs->mysql_options(cdata->mysqlPtr, OPT_SET_CHARSET_NAME, "utf8");
            if (ssl) {
                mysqlStubs->mysql_ssl_set(cdata->mysqlPtr, TextOf(slots, SLOT_SSL_KEY), TextOf(slots, SLOT_SSL_CERT),
                                          TextOf(slots, SLOT_SSL_CA), TextOf(slots, SLOT_SSL_CAPATH),
                                          TextOf(slots, SLOT_SSL_CIPHER));
            }
            if (mysqlStubs->mysql_real_connect(cdata->mysqlPtr, TextOf(slots, SLOT_HOST), TextOf(slots, SLOT_USER),
                                               TextOf(slots, SLOT_PASSWORD), TextOf(slots, SLOT_DATABASE),
                                               static_cast<unsigned>(port), TextOf(slots, SLOT_SOCKET),
                                               clientFlags) == nullptr) {
                code = TransferMysqlError(interp, cdata->mysqlPtr);
            } else {
                // A new MySQL session starts in autocommit mode, and the flag records that without
                // asking the server.
                cdata->flags |= CONN_FLAG_AUTOCOMMIT;
            }
        }
    }
    // Session settings need a live connection, so they come after both branches above and serve
    // opening and reconfiguring alike. The level number indexes RuxIsolationLevels and
    // SqlIsolationLevels in parallel: "readcommitted" is 1 and sends the READ COMMITTED statement.
    // The two arrays must keep the same order.
    if (code == RUX_OK && isolation >= 0 && mysqlStubs->mysql_query(cdata->mysqlPtr, SqlIsolationLevels[isolation]) != 0) {
        code = TransferMysqlError(interp, cdata->mysqlPtr);
    }
    if (code == RUX_OK && timeout != 0) {
        char text[64];
        snprintf(text, sizeof(text), "SET SESSION WAIT_TIMEOUT = %d\n", timeout);
        if (mysqlStubs->mysql_query(cdata->mysqlPtr, text) != 0) {
            code = TransferMysqlError(interp, cdata->mysqlPtr);
        }
    }
    // Every path after the slots were declared ends here, successful or not, which balances the
    // references taken while the options were read.
    for (Rux_Obj *slot : slots) {
        if (slot != nullptr) {
            Rux_DecrRefCount(slot);
        }
    }
    return code;
}

int ConnectionConstructor(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    auto *pidata = static_cast<PerInterpData *>(clientData);
    // The record is hung on the object before connecting. If configuration then fails, the object
    // owns the record and its deletion closes the handle and drops the hold on the per-interpreter
    // record, so the constructor needs no cleanup of its own.
    auto *cdata = NewRecord(&ConnectionData::pidata, pidata);
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &connectionDataType, cdata);
    return ConfigureConnection(cdata, interp, objc, objv, Rux_ObjectContextSkippedArgs(context));
}

int ConnectionConfigureMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                              Rux_Obj *const *objv) {
    // Requires an open handle, so ConfigureConnection is entered in its reading or changing mode
    // and does not open a second connection from here.
    auto *cdata = RecordOf<ConnectionData>(context, &connectionDataType);
    if (cdata == nullptr || cdata->mysqlPtr == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    return ConfigureConnection(cdata, interp, objc, objv, Rux_ObjectContextSkippedArgs(context));
}

int ConnectionBegintransactionMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                     Rux_Obj *const *objv) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType,
                                                       driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // A transaction is started by turning autocommit off; no statement such as START TRANSACTION
    // is sent. After an earlier transaction autocommit is often still off, as EndTransaction does
    // not restore it, and then the server is not contacted at all.
    if (cdata->flags & CONN_FLAG_IN_XCN) {
        return DriverError(interp, "MySQL does not support nested transactions", "HYC00");
    }
    cdata->flags |= CONN_FLAG_IN_XCN;
    if (cdata->flags & CONN_FLAG_AUTOCOMMIT) {
        if (mysqlStubs->mysql_autocommit(cdata->mysqlPtr, 0) != 0) {
            return TransferMysqlError(interp, cdata->mysqlPtr);
        }
        cdata->flags &= ~CONN_FLAG_AUTOCOMMIT;
    }
    return RUX_OK;
}

int EndTransaction(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv, bool commit) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType,
                                                       driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // The flag is cleared whatever the server answered, so after a failed commit the script is
    // outside a transaction as far as the driver is concerned. Autocommit is left off here;
    // ResultSetConstructor turns it on again before running a statement outside a transaction.
    // Back-to-back transactions thereby save two calls to the server.
    if (!(cdata->flags & CONN_FLAG_IN_XCN)) {
        return DriverError(interp, "no transaction is in progress", "HY010");
    }
    my_bool failed = commit ? mysqlStubs->mysql_commit(cdata->mysqlPtr) : mysqlStubs->mysql_rollback(cdata->mysqlPtr);
    cdata->flags &= ~CONN_FLAG_IN_XCN;
    if (failed != 0) {
        return TransferMysqlError(interp, cdata->mysqlPtr);
    }
    return RUX_OK;
}

int ConnectionCommitMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    return EndTransaction(interp, context, objc, objv, true);
}

int ConnectionRollbackMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                             Rux_Obj *const *objv) {
    return EndTransaction(interp, context, objc, objv, false);
}

int ConnectionEvaldirectMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                               Rux_Obj *const *objv) {
    // Runs the SQL as one plain query, without looking for bind variables. A query with a result
    // set returns a list of rows, each a list of column texts in which SQL nulls are empty
    // strings. Another kind of statement returns the number of affected rows.
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "sql");
        return RUX_ERROR;
    }
    auto *cdata = RecordOf<ConnectionData>(context, &connectionDataType);
    if (cdata == nullptr || cdata->mysqlPtr == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    MYSQL *mysqlPtr = cdata->mysqlPtr;
    if (mysqlStubs->mysql_query(mysqlPtr, Rux_GetString(a.words[0])) != 0) {
        return TransferMysqlError(interp, mysqlPtr);
    }
    MYSQL_RES *result = mysqlStubs->mysql_store_result(mysqlPtr);
    // A null from mysql_store_result means either that the statement has no result set or that
    // reading it failed. The field count decides: 0 means no result set was expected, and anything
    // else means an error.
    unsigned int fieldCount = mysqlStubs->mysql_field_count(mysqlPtr);
    if (result != nullptr) {
        Rux_Obj *empty = cdata->pidata->literals[LIT_EMPTY];
        unsigned int nColumns = mysqlStubs->mysql_num_fields(result);
        Rux_Obj *rows = Rux_NewObj();
        MYSQL_ROW row;
        while ((row = mysqlStubs->mysql_fetch_row(result)) != nullptr) {
            // The lengths belong to the row just fetched and are needed because a value may
            // contain zero bytes. They have to be read again after each mysql_fetch_row.
            unsigned long *lengths = mysqlStubs->mysql_fetch_lengths(result);
            Rux_Obj *rowObj = Rux_NewObj();
            for (unsigned int i = 0; i < nColumns; i++) {
                Rux_ListObjAppendElement(nullptr, rowObj,
                                         row[i] == nullptr ? empty
                                                           : Rux_NewStringObj(row[i], static_cast<int>(lengths[i])));
            }
            Rux_ListObjAppendElement(nullptr, rows, rowObj);
        }
        mysqlStubs->mysql_free_result(result);
        Rux_SetObjResult(interp, rows);
        return RUX_OK;
    }
    if (fieldCount == 0) {
        Rux_SetObjResult(interp,
                         Rux_NewWideIntObj(static_cast<Rux_WideInt>(mysqlStubs->mysql_affected_rows(mysqlPtr))));
        return RUX_OK;
    }
    return TransferMysqlError(interp, mysqlPtr);
}

// The pattern goes into a quoted literal of the SQL the library makes.
std::string QuotedPattern(const char *pattern) {
    // Doubles single quotes and backslashes, so it's becomes it''s and a\_b becomes a\\_b. The
    // wildcards % and _ pass through unchanged and keep their pattern meaning.
    std::string result;
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p == '\'') {
            result += "''";
        } else if (*p == '\\') {
            result += "\\\\";
        } else {
            result += *p;
        }
    }
    return result;
}

int ConnectionTablesMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count > 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "?pattern?");
        return RUX_ERROR;
    }
    auto *cdata = RecordOf<ConnectionData>(context, &connectionDataType);
    if (cdata == nullptr || cdata->mysqlPtr == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    MYSQL *mysqlPtr = cdata->mysqlPtr;
    // The string is declared out here because its c_str() must stay valid through the library
    // call. No pattern is passed as a null pointer, not as an empty pattern.
    std::string pattern;
    if (a.count == 1) {
        pattern = QuotedPattern(Rux_GetString(a.words[0]));
    }
    MYSQL_RES *result = mysqlStubs->mysql_list_tables(mysqlPtr, a.count == 1 ? pattern.c_str() : nullptr);
    if (result == nullptr) {
        return TransferMysqlError(interp, mysqlPtr);
    }
    // Returns a dictionary with the table names as keys and empty strings as values. The extra
    // reference keeps it alive whether or not it becomes the result, so the one release at the end
    // serves both outcomes.
    Rux_Obj *tables = Rux_NewObj();
    Rux_IncrRefCount(tables);
    MYSQL_ROW row;
    while ((row = mysqlStubs->mysql_fetch_row(result)) != nullptr) {
        if (row[0] != nullptr) {
            unsigned long *lengths = mysqlStubs->mysql_fetch_lengths(result);
            Rux_DictObjPut(nullptr, tables, Rux_NewStringObj(row[0], static_cast<int>(lengths[0])),
                           cdata->pidata->literals[LIT_EMPTY]);
        }
    }
    int code = RUX_OK;
    // mysql_fetch_row returns null at the end of the rows and also on an error, so the error
    // number has to be checked before the dictionary can be taken as complete.
    if (mysqlStubs->mysql_errno(mysqlPtr) != 0) {
        code = TransferMysqlError(interp, mysqlPtr);
    } else {
        Rux_SetObjResult(interp, tables);
    }
    mysqlStubs->mysql_free_result(result);
    Rux_DecrRefCount(tables);
    return code;
}

int ConnectionColumnsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                            Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1 && a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "table ?pattern?");
        return RUX_ERROR;
    }
    auto *cdata = RecordOf<ConnectionData>(context, &connectionDataType);
    if (cdata == nullptr || cdata->mysqlPtr == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    MYSQL *mysqlPtr = cdata->mysqlPtr;
    // Returns a dictionary from column name to a dictionary of attributes. The fields array
    // belongs to the result and is valid only until mysql_free_result, so names are copied out of
    // it inside the loop.
    MYSQL_RES *result = mysqlStubs->mysql_list_fields(mysqlPtr, Rux_GetString(a.words[0]),
                                                      a.count == 2 ? Rux_GetString(a.words[1]) : nullptr);
    if (result == nullptr) {
        return TransferMysqlError(interp, mysqlPtr);
    }
    Rux_Obj *const *literals = cdata->pidata->literals;
    unsigned int nFields = mysqlStubs->mysql_num_fields(result);
    MYSQL_FIELD *fields = mysqlStubs->mysql_fetch_fields(result);
    Rux_Obj *columns = Rux_NewObj();
    for (unsigned int i = 0; i < nFields; i++) {
        MysqlField50 *field = MysqlFieldIndex(fields, i);
        Rux_Obj *name = Rux_NewStringObj(field->name, static_cast<int>(field->name_length));
        Rux_Obj *attrs = Rux_NewObj();
        Rux_DictObjPut(nullptr, attrs, literals[LIT_NAME], name);
        Rux_Obj *typeName = TypeName(cdata->pidata, field->type);
        if (typeName != nullptr) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_TYPE], typeName);
        }
        // For numeric types the field length is already the precision. For the others it counts
        // bytes, so it is divided by the collation's bytes per character: a length of 120 with a
        // size of 3 gives a precision of 40. When the collation is out of range or its size
        // unknown, the precision is left out instead of being reported in bytes.
        if (field->type < 10 || field->type == MT_YEAR || field->type == MT_NEWDECIMAL) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_PRECISION],
                           Rux_NewWideIntObj(static_cast<Rux_WideInt>(field->length)));
        } else if (field->charsetnr < static_cast<unsigned>(cdata->nCollations) &&
                   cdata->collationSizes[field->charsetnr] != 0) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_PRECISION],
                           Rux_NewWideIntObj(static_cast<Rux_WideInt>(
                               field->length / static_cast<unsigned long>(cdata->collationSizes[field->charsetnr]))));
        }
        Rux_DictObjPut(nullptr, attrs, literals[LIT_SCALE], Rux_NewLongObj(static_cast<long>(field->decimals)));
        // The lowest flag bit is MySQL's NOT NULL flag, so a set bit is reported as nullable 0.
        Rux_DictObjPut(nullptr, attrs, literals[LIT_NULLABLE], (field->flags & 1) ? literals[LIT_0] : literals[LIT_1]);
        Rux_DictObjPut(nullptr, columns, name, attrs);
    }
    mysqlStubs->mysql_free_result(result);
    Rux_SetObjResult(interp, columns);
    return RUX_OK;
}

int ConnectionNeedCollationInfoMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                      Rux_Obj *const *objv) {
    auto *cdata = RecordOfNoArgsMethod<ConnectionData>(interp, context, objc, objv, &connectionDataType,
                                                       driverName, "connection");
    if (cdata == nullptr) {
        return RUX_ERROR;
    }
    // Answers 1 until SetCollationInfo has stored a table, so the sizes need to be supplied only
    // once per connection.
    Rux_SetObjResult(interp, cdata->pidata->literals[cdata->collationSizes == nullptr ? LIT_1 : LIT_0]);
    return RUX_OK;
}

int ConnectionSetCollationInfoMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                     Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count < 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "{collationNum size}...");
        return RUX_ERROR;
    }
    auto *cdata = RecordOf<ConnectionData>(context, &connectionDataType);
    if (cdata == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    // The first pair decides the array size, so it has to carry the largest collation number. With
    // first pairs {45 3} and {33 3}, 46 elements are allocated and 33 fits; a later pair numbered
    // 46 or more is refused. The upper limit keeps a wrong number from asking for a huge
    // allocation.
    Rux_Obj *first;
    int collation;
    if (Rux_ListObjIndex(interp, a.words[0], 0, &first) != RUX_OK) {
        return RUX_ERROR;
    }
    if (first == nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj("args must be 2-element lists", -1));
        return RUX_ERROR;
    }
    if (Rux_GetIntFromObj(interp, first, &collation) != RUX_OK) {
        return RUX_ERROR;
    }
    if (collation < 0 || collation > (1 << 20)) {
        Rux_SetObjResult(interp, Rux_NewStringObj("collations must be in decreasing sequence", -1));
        return RUX_ERROR;
    }
    Rux_Free(reinterpret_cast<char *>(cdata->collationSizes));
    cdata->nCollations = collation + 1;
    size_t bytes = static_cast<size_t>(cdata->nCollations) * sizeof(int);
    cdata->collationSizes = reinterpret_cast<int *>(Rux_Alloc(static_cast<unsigned>(bytes)));
    // Collation numbers have gaps, and the zeros left in them are what ConnectionColumnsMethod
    // recognises as an unknown size.
    memset(cdata->collationSizes, 0, bytes);
    for (int i = 0; i < a.count; i++) {
        int n;
        Rux_Obj **pair;
        if (Rux_ListObjGetElements(interp, a.words[i], &n, &pair) != RUX_OK) {
            return RUX_ERROR;
        }
        if (n != 2) {
            Rux_SetObjResult(interp, Rux_NewStringObj("args must be 2-element lists", -1));
            return RUX_ERROR;
        }
        int size;
        if (Rux_GetIntFromObj(interp, pair[0], &collation) != RUX_OK) {
            return RUX_ERROR;
        }
        if (collation < 0 || collation >= cdata->nCollations) {
            Rux_SetObjResult(interp, Rux_NewStringObj("collations must be in decreasing sequence", -1));
            return RUX_ERROR;
        }
        if (Rux_GetIntFromObj(interp, pair[1], &size) != RUX_OK) {
            return RUX_ERROR;
        }
        cdata->collationSizes[collation] = size;
    }
    return RUX_OK;
}

// ---------------------------------------------------------------- statements

MYSQL_STMT *AllocAndPrepareStatement(Rux_Interp *interp, StatementData *sdata) {
    // Prepares nativeSql on a new handle that the caller then owns. StatementConstructor uses it
    // for the statement's own handle, and ResultSetConstructor when that handle is busy. On
    // failure it returns null with the error in the interpreter; the error is read before the
    // close because the statement handle holds it.
    MYSQL *mysqlPtr = sdata->cdata->mysqlPtr;
    MYSQL_STMT *stmtPtr = mysqlStubs->mysql_stmt_init(mysqlPtr);
    if (stmtPtr == nullptr) {
        TransferMysqlError(interp, mysqlPtr);
        return nullptr;
    }
    int length;
    const char *sql = Rux_GetStringFromObj(sdata->nativeSql, &length);
    if (mysqlStubs->mysql_stmt_prepare(stmtPtr, sql, static_cast<unsigned long>(length)) != 0) {
        TransferMysqlStmtError(interp, stmtPtr);
        mysqlStubs->mysql_stmt_close(stmtPtr);
        return nullptr;
    }
    return stmtPtr;
}

// Names of the result columns, each made unique with "#2", "#3"... after
// the name it repeats.
Rux_Obj *ResultDescToRux(MYSQL_RES *metadataPtr) {
    // Three columns named a become a, a#2 and a#3. A suffixed name that is already present is
    // skipped, so a, a#2, a gives a, a#2, a#3. Unique names matter because rows fetched as
    // dictionaries use them as keys. The list is returned without a reference of its own, and a
    // statement with no result set gives an empty list.
    Rux_Obj *names = Rux_NewObj();
    if (metadataPtr == nullptr) {
        return names;
    }
    Rux_Obj *seen = Rux_NewObj();
    Rux_IncrRefCount(seen);
    unsigned int nFields = mysqlStubs->mysql_num_fields(metadataPtr);
    MYSQL_FIELD *fields = mysqlStubs->mysql_fetch_fields(metadataPtr);
    for (unsigned int i = 0; i < nFields; i++) {
        MysqlField50 *field = MysqlFieldIndex(fields, i);
        Rux_Obj *name = Rux_NewStringObj(field->name, static_cast<int>(field->name_length));
        Rux_Obj *count;
        Rux_DictObjGet(nullptr, seen, name, &count);
        if (count == nullptr) {
            Rux_DictObjPut(nullptr, seen, name, Rux_NewLongObj(1));
        } else {
            long n;
            Rux_GetLongFromObj(nullptr, count, &n);
            Rux_Obj *candidate;
            // The count stored for a name is the last suffix tried, so the search goes on from
            // there instead of starting at 2 again. A rejected candidate has no references yet;
            // raising and lowering its count is what frees it.
            for (;;) {
                n++;
                char suffix[32];
                snprintf(suffix, sizeof(suffix), "#%ld", n);
                candidate = Rux_NewStringObj(field->name, static_cast<int>(field->name_length));
                Rux_AppendToObj(candidate, suffix, -1);
                Rux_Obj *taken;
                Rux_DictObjGet(nullptr, seen, candidate, &taken);
                if (taken == nullptr) {
                    break;
                }
                Rux_IncrRefCount(candidate);
                Rux_DecrRefCount(candidate);
            }
            // Both names are recorded, the repeated one with its new count and the generated one
            // as taken. If a later column is really called a#2 after one was generated, it is seen
            // as a repeat and gets a suffix of its own.
            Rux_DictObjPut(nullptr, seen, name, Rux_NewLongObj(n));
            Rux_DictObjPut(nullptr, seen, candidate, Rux_NewLongObj(n));
            Rux_IncrRefCount(name);
            Rux_DecrRefCount(name);
            name = candidate;
        }
        Rux_ListObjAppendElement(nullptr, names, name);
    }
    Rux_DecrRefCount(seen);
    return names;
}

int StatementConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    // Turns the script's SQL into the form MySQL prepares, prepares it and records its parameters
    // and columns. The record is attached to the object only in the last step, so each failure
    // after NewRecord has to drop it by hand, unlike in ConnectionConstructor.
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
    if (cdata->mysqlPtr == nullptr) {
        return NoRecord(interp, driverName, "connection");
    }
    auto *sdata = NewRecord(&StatementData::cdata, cdata);
    sdata->subVars = Rux_NewObj();
    Rux_IncrRefCount(sdata->subVars);

    Rux_Obj *tokens = Saro_TokenizeSql(interp, Rux_GetString(a.words[1]));
    Rux_IncrRefCount(tokens);
    int tokenc;
    Rux_Obj **tokenv;
    Rux_ListObjGetElements(nullptr, tokens, &tokenc, &tokenv);
    sdata->nativeSql = Rux_NewObj();
    Rux_IncrRefCount(sdata->nativeSql);
    for (int i = 0; i < tokenc; i++) {
        int length;
        const char *piece = Rux_GetStringFromObj(tokenv[i], &length);
        // A bind variable becomes "?" and its name, less the sigil, joins subVars. "WHERE x = :id
        // AND y = :id" is prepared as "WHERE x = ? AND y = ?" with the names id and id. Other text
        // is copied unchanged, so quoted strings and comments, which the tokenizer keeps inside
        // text pieces, reach the server as written.
        if (length > 0 && (piece[0] == '$' || piece[0] == ':' || piece[0] == '@')) {
            Rux_AppendToObj(sdata->nativeSql, "?", 1);
            Rux_ListObjAppendElement(nullptr, sdata->subVars, Rux_NewStringObj(piece + 1, length - 1));
        } else if (length == 1 && piece[0] == ';') {
            Rux_DecrRefCount(tokens);
            DropStatement(sdata);
            Rux_SetObjResult(interp, Rux_NewStringObj("saro::mysql does not support semicolons in statements", -1));
            return RUX_ERROR;
        } else {
            Rux_AppendToObj(sdata->nativeSql, piece, length);
        }
    }
    Rux_DecrRefCount(tokens);

    sdata->stmtPtr = AllocAndPrepareStatement(interp, sdata);
    if (sdata->stmtPtr == nullptr) {
        DropStatement(sdata);
        return RUX_ERROR;
    }
    sdata->metadataPtr = mysqlStubs->mysql_stmt_result_metadata(sdata->stmtPtr);
    // Null metadata is normal for a statement that returns no rows, such as an INSERT, so the
    // error number decides whether the call failed.
    if (mysqlStubs->mysql_stmt_errno(sdata->stmtPtr) != 0) {
        TransferMysqlStmtError(interp, sdata->stmtPtr);
        DropStatement(sdata);
        return RUX_ERROR;
    }
    sdata->columnNames = ResultDescToRux(sdata->metadataPtr);
    Rux_IncrRefCount(sdata->columnNames);
    int nParams = ListLength(sdata->subVars);
    // The extra element keeps the allocation from having size 0 when there are no parameters.
    sdata->params = reinterpret_cast<ParamData *>(Rux_Alloc(static_cast<unsigned>(nParams + 1) * sizeof(ParamData)));
    for (int i = 0; i < nParams; i++) {
        // Until paramtype says otherwise, a parameter is an input of type 15, "varchar".
        // BindParameter sends that type as text and leaves the conversion to the server.
        sdata->params[i] = ParamData{PARAM_IN, 15, 0, 0};
    }
    Rux_ObjectSetMetadata(Rux_ObjectContextObject(context), &statementDataType, sdata);
    return RUX_OK;
}

int StatementParamsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                          Rux_Obj *const *objv) {
    auto *sdata = RecordOfNoArgsMethod<StatementData>(interp, context, objc, objv, &statementDataType,
                                                      driverName, "statement");
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    PerInterpData *pidata = sdata->cdata->pidata;
    Rux_Obj *const *literals = pidata->literals;
    int nParams;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, sdata->subVars, &nParams, &names);
    Rux_Obj *result = Rux_NewObj();
    for (int i = 0; i < nParams; i++) {
        // Describes the parameters as declared so far. The result is keyed by name, so a variable
        // used several times appears once; its entries agree because paramtype updates every use
        // of a name.
        const ParamData &p = sdata->params[i];
        Rux_Obj *attrs = Rux_NewObj();
        Rux_DictObjPut(nullptr, attrs, literals[LIT_NAME], names[i]);
        int direction = p.flags & (PARAM_IN | PARAM_OUT);
        Rux_DictObjPut(nullptr, attrs, literals[LIT_DIRECTION],
                       literals[direction == (PARAM_IN | PARAM_OUT) ? LIT_INOUT
                                : direction == PARAM_OUT            ? LIT_OUT
                                                                    : LIT_IN]);
        Rux_Obj *typeName = TypeName(pidata, p.dataType);
        if (typeName != nullptr) {
            Rux_DictObjPut(nullptr, attrs, literals[LIT_TYPE], typeName);
        }
        Rux_DictObjPut(nullptr, attrs, literals[LIT_PRECISION], Rux_NewLongObj(p.precision));
        Rux_DictObjPut(nullptr, attrs, literals[LIT_SCALE], Rux_NewLongObj(p.scale));
        Rux_DictObjPut(nullptr, result, names[i], attrs);
    }
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

int StatementParamtypeMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                             Rux_Obj *const *objv) {
    Args a = MethodArgs(context, objc, objv);
    const char *usage = "name ?direction? type ?precision ?scale??";
    if (a.count < 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    auto *sdata = RecordOf<StatementData>(context, &statementDataType);
    if (sdata == nullptr) {
        return NoRecord(interp, driverName, "statement");
    }
    // The direction word is optional, so the second word is tried as a direction first and,
    // failing that, read as the type. In "id in integer 10" the index i moves from 1 to 2 before
    // the type is looked up, while in "id integer 10" it stays at 1.
    int i = 1;
    int direction = PARAM_IN;
    int index;
    if (Rux_GetIndexFromObjStruct(interp, a.words[i], directions, sizeof(Direction), "direction", RUX_EXACT, &index) ==
        RUX_OK) {
        direction = directions[index].flags;
        i++;
        if (i >= a.count) {
            Rux_WrongNumArgs(interp, a.skip, objv, usage);
            return RUX_ERROR;
        }
    } else {
        // The failed lookup left an error message about a bad direction, which must not remain
        // when the word turns out to be a valid type.
        Rux_ResetResult(interp);
    }
    if (Rux_GetIndexFromObjStruct(interp, a.words[i], dataTypes, sizeof(DataType), "SQL data type", RUX_EXACT,
                                  &index) != RUX_OK) {
        return RUX_ERROR;
    }
    int type = dataTypes[index].num;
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
    // The search does not stop at the first match, because a variable used several times has one
    // entry per use and all of them need the same type. Nothing is sent to the server: result sets
    // created later read these settings, while existing ones have already bound their values.
    for (int j = 0; j < nParams; j++) {
        if (strcmp(Rux_GetString(names[j]), wanted) == 0) {
            matched = true;
            sdata->params[j] = ParamData{direction, type, precision, scale};
        }
    }
    return matched ? RUX_OK : UnknownParameter(interp, wanted, names, nParams);
}

// ---------------------------------------------------------------- result sets

// A numeric parameter travels in a buffer of its own width, which its
// length word gives.
template <typename Number> int BindNumber(ResultSetData *rdata, int i, int type, Number n) {
    // MysqlBindAllocBuffer does not free an earlier buffer, so this is for elements still in their
    // initial MT_NULL state. Setting the type away from MT_NULL also makes DeleteResultSet free
    // the buffer.
    MysqlBindSetBufferType(rdata->paramBindings, i, type);
    memcpy(MysqlBindAllocBuffer(rdata->paramBindings, i, sizeof(n)), &n, sizeof(n));
    rdata->paramLengths[i] = sizeof(n);
    return RUX_OK;
}

// Converts one value to the form its declared type asks for and places it in element i. A null
// value is sent as SQL NULL. When a conversion fails the element is still MT_NULL, so the cleanup
// finds no buffer to free.
int BindParameter(Rux_Interp *interp, ResultSetData *rdata, int i, Rux_Obj *value) {
    MYSQL_BIND *bindings = rdata->paramBindings;
    MysqlBindSetLength(bindings, i, &rdata->paramLengths[i]);
    if (value == nullptr) {
        MysqlBindSetBufferType(bindings, i, MT_NULL);
        return RUX_OK;
    }
    const ParamData &p = rdata->sdata->params[i];
    enum { AS_INT, AS_WIDE, AS_DOUBLE, AS_TEXT } form = AS_TEXT;
    // The mask removes the binary flag, so "bit", 0x10010, is recognised as 16. Exact numerics go
    // in the smallest form that holds all their digits. With scale 0, precision 9 travels as a
    // 32-bit integer, 18 as a 64-bit one and 19 as text. With a fraction, precision 16 travels as
    // a double and 17 as text, since a double would lose digits.
    switch (p.dataType & 0xFFFF) {
    case 0:
    case MT_NEWDECIMAL:
        if (p.scale == 0) {
            form = p.precision < 10 ? AS_INT : p.precision < 19 ? AS_WIDE : AS_TEXT;
        } else {
            form = p.precision > 16 ? AS_TEXT : AS_DOUBLE;
        }
        break;
    case MT_FLOAT:
    case MT_DOUBLE:
        form = AS_DOUBLE;
        break;
    case MT_TINY:
    case MT_SHORT:
    case MT_LONG:
    case MT_INT24:
        form = AS_INT;
        break;
    case MT_LONGLONG:
    case MT_BIT:
        form = AS_WIDE;
        break;
    default:
        break;
    }
    switch (form) {
    case AS_INT: {
        int n;
        if (Rux_GetIntFromObj(interp, value, &n) != RUX_OK) {
            return RUX_ERROR;
        }
        return BindNumber(rdata, i, MT_LONG, static_cast<int32_t>(n));
    }
    case AS_WIDE: {
        Rux_WideInt n;
        if (Rux_GetWideIntFromObj(interp, value, &n) != RUX_OK) {
            return RUX_ERROR;
        }
        return BindNumber(rdata, i, MT_LONGLONG, static_cast<int64_t>(n));
    }
    case AS_DOUBLE: {
        double d;
        if (Rux_GetDoubleFromObj(interp, value, &d) != RUX_OK) {
            return RUX_ERROR;
        }
        return BindNumber(rdata, i, MT_DOUBLE, d);
    }
    case AS_TEXT:
        break;
    }
    Rux_ListObjAppendElement(nullptr, rdata->paramValues, value);
    int length;
    const char *bytes;
    // The flag decides how the value is read. Binary types take its bytes as they are, while
    // character types take its string form. Taking the wrong one would alter bytes above 127.
    if (p.dataType & TYPE_BINARY_FLAG) {
        MysqlBindSetBufferType(bindings, i, MT_BLOB);
        bytes = reinterpret_cast<const char *>(Rux_GetByteArrayFromObj(value, &length));
    } else {
        MysqlBindSetBufferType(bindings, i, MT_STRING);
        bytes = Rux_GetStringFromObj(value, &length);
    }
    // The extra byte is for a terminating zero and is not counted in paramLengths, which is the
    // length the server receives. Zero bytes within the value are therefore kept.
    auto *buffer = static_cast<char *>(MysqlBindAllocBuffer(bindings, i, static_cast<unsigned long>(length) + 1));
    memcpy(buffer, bytes, static_cast<size_t>(length));
    buffer[length] = '\0';
    rdata->paramLengths[i] = static_cast<unsigned long>(length);
    return RUX_OK;
}

MYSQL_FIELD *ResultFields(ResultSetData *rdata) {
    // Prefers the description of this result set's own handle and otherwise uses the statement's.
    // It is meant for result sets with columns, as a statement without them has no metadata to
    // ask.
    MYSQL_RES *metadataPtr = rdata->metadataPtr != nullptr ? rdata->metadataPtr : rdata->sdata->metadataPtr;
    return mysqlStubs->mysql_fetch_fields(metadataPtr);
}

// The buffer a result column is fetched into follows its field type: a
// number of the server's own kind, a bit field's bytes, and for every other
// type text, in a buffer that grows to each value's length as it comes.
void BindResultColumn(MYSQL_BIND *bindings, int i, const MysqlField50 *field) {
    int type;
    unsigned long size;
    switch (field->type) {
    case MT_TINY:
    case MT_SHORT:
    case MT_LONG:
    case MT_INT24:
        type = MT_LONG;
        size = sizeof(int32_t);
        break;
    case MT_FLOAT:
    case MT_DOUBLE:
        type = MT_DOUBLE;
        size = sizeof(double);
        break;
    case MT_LONGLONG:
        type = MT_LONGLONG;
        size = sizeof(int64_t);
        break;
    case MT_BIT:
        type = MT_BIT;
        size = field->length;
        break;
    default:
        // A column already bound as text keeps its buffer, whatever size it has grown to. A new
        // text column starts with width 0, so the first non-empty value comes back as truncated
        // and tells its true length.
        if (MysqlBindGetBufferType(bindings, i) == MT_STRING) {
            return;
        }
        type = MT_STRING;
        size = 0;
        break;
    }
    // This function runs once before execution and again after it, when types may have changed. An
    // unchanged column returns here and keeps its buffer; a changed one gets a new buffer. The
    // length, null and error pointers are not touched, so they need to be set only once.
    if (MysqlBindGetBufferType(bindings, i) == type && MysqlBindGetBufferLength(bindings, i) == size) {
        return;
    }
    MysqlBindFreeBuffer(bindings, i);
    MysqlBindSetBufferType(bindings, i, type);
    MysqlBindAllocBuffer(bindings, i, size);
}

int ResultSetConstructor(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv) {
    auto *sdata = ResultSetStatement<StatementData>(interp, context, objc, objv, &statementDataType, driverName);
    if (sdata == nullptr) {
        return RUX_ERROR;
    }
    Args a = MethodArgs(context, objc, objv);
    ConnectionData *cdata = sdata->cdata;
    // Autocommit is turned back on here and not at commit, so the call is made only when a
    // statement really runs outside a transaction.
    if (!(cdata->flags & (CONN_FLAG_AUTOCOMMIT | CONN_FLAG_IN_XCN))) {
        if (mysqlStubs->mysql_autocommit(cdata->mysqlPtr, 1) != 0) {
            return TransferMysqlError(interp, cdata->mysqlPtr);
        }
        cdata->flags |= CONN_FLAG_AUTOCOMMIT;
    }

    int nColumns = ListLength(sdata->columnNames);
    int nParams = ListLength(sdata->subVars);
    auto *rdata = NewRecord(&ResultSetData::sdata, sdata);
    rdata->paramValues = Rux_NewObj();
    Rux_IncrRefCount(rdata->paramValues);
    // One slot more than there are columns, so that a statement without a result set does not ask
    // for an allocation of size 0.
    size_t columnSlots = static_cast<size_t>(nColumns) + 1;
    rdata->resultErrors = reinterpret_cast<my_bool *>(Rux_Alloc(static_cast<unsigned>(columnSlots)));
    rdata->resultNulls = reinterpret_cast<my_bool *>(Rux_Alloc(static_cast<unsigned>(columnSlots)));
    rdata->resultLengths =
        reinterpret_cast<unsigned long *>(Rux_Alloc(static_cast<unsigned>(columnSlots * sizeof(unsigned long))));
    memset(rdata->resultErrors, 0, columnSlots);
    memset(rdata->resultNulls, 0, columnSlots);
    memset(rdata->resultLengths, 0, columnSlots * sizeof(unsigned long));
    rdata->resultBindings = MysqlBindAlloc(nColumns);
    rdata->paramBindings = MysqlBindAlloc(nParams);
    // Marks each parameter as having no buffer before the first error can occur. If reading the
    // variables stops halfway, DeleteResultSet can then tell the bound elements from the untouched
    // ones.
    for (int i = 0; i < nParams; i++) {
        MysqlBindSetBufferType(rdata->paramBindings, i, MT_NULL);
    }
    rdata->paramLengths = reinterpret_cast<unsigned long *>(
        Rux_Alloc(static_cast<unsigned>((static_cast<size_t>(nParams) + 1) * sizeof(unsigned long))));
    Rux_Object self = Rux_ObjectContextObject(context);
    // From here on the object owns the record, so the later error returns leave all cleanup to
    // DeleteResultSet.
    Rux_ObjectSetMetadata(self, &resultSetDataType, rdata);

    if (nColumns > 0) {
        MYSQL_FIELD *fields = mysqlStubs->mysql_fetch_fields(sdata->metadataPtr);
        for (int i = 0; i < nColumns; i++) {
            MYSQL_BIND *b = rdata->resultBindings;
            BindResultColumn(b, i, MysqlFieldIndex(fields, static_cast<unsigned>(i)));
            MysqlBindSetLength(b, i, &rdata->resultLengths[i]);
            MysqlBindSetIsNull(b, i, &rdata->resultNulls[i]);
            MysqlBindSetError(b, i, &rdata->resultErrors[i]);
        }
    }

    // The first live result set of a statement borrows the prepared handle, and one opened
    // meanwhile, for example a nested query on the same statement, pays for a second prepare. The
    // flag is set only on borrowing, and clearing it is the borrower's duty.
    if (sdata->flags & STMT_FLAG_BUSY) {
        rdata->stmtPtr = AllocAndPrepareStatement(interp, sdata);
        if (rdata->stmtPtr == nullptr) {
            return RUX_ERROR;
        }
    } else {
        rdata->stmtPtr = sdata->stmtPtr;
        sdata->flags |= STMT_FLAG_BUSY;
    }

    // A trace on a variable read may run a script that destroys this very
    // result set: the record is held meanwhile and the object asked after.
    int nNames;
    Rux_Obj **names;
    Rux_ListObjGetElements(nullptr, sdata->subVars, &nNames, &names);
    rdata->refCount++;
    int code = RUX_OK;
    for (int i = 0; i < nParams && code == RUX_OK; i++) {
        Rux_Obj *value = nullptr;
        // Values come from the dictionary argument if there is one, else from variables of the
        // same name. A missing key or an unset variable leaves value null and is sent as SQL NULL,
        // and the message from the failed variable read is cleared.
        if (a.count == 2) {
            code = Rux_DictObjGet(interp, a.words[1], names[i], &value);
        } else {
            value = Rux_GetVar2Ex(interp, Rux_GetString(names[i]), nullptr, RUX_LEAVE_ERR_MSG);
            Rux_ResetResult(interp);
        }
        if (code == RUX_OK && Rux_ObjectDeleted(self)) {
            Rux_SetObjResult(interp, Rux_NewStringObj("result set destroyed while its parameters were read", -1));
            code = RUX_ERROR;
        }
        if (code == RUX_OK) {
            code = BindParameter(interp, rdata, i, value);
        }
    }
    // Gives up the temporary hold. If the object was destroyed during the loop, this may free
    // rdata, but code is then RUX_ERROR and the function returns without touching the record
    // again.
    Drop(rdata, DeleteResultSet);
    if (code != RUX_OK) {
        return RUX_ERROR;
    }

    MYSQL_STMT *stmtPtr = rdata->stmtPtr;
    // The order is fixed by the library: parameters are bound before execution, and rows are
    // stored after it. Storing the whole result on the client frees the connection for other
    // statements while this result set is still being read. Binding is skipped for an empty array,
    // which is a null pointer.
    if ((nParams > 0 && mysqlStubs->mysql_stmt_bind_param(stmtPtr, rdata->paramBindings) != 0) ||
        (nColumns > 0 && mysqlStubs->mysql_stmt_bind_result(stmtPtr, rdata->resultBindings) != 0) ||
        mysqlStubs->mysql_stmt_execute(stmtPtr) != 0 || mysqlStubs->mysql_stmt_store_result(stmtPtr) != 0) {
        return TransferMysqlStmtError(interp, stmtPtr);
    }
    // A column the server could not type when the statement was prepared
    // (a bare parameter) has its type once it is executed; text fetched
    // into the buffer of no width bound for it would cut a double's text
    // to nothing and report that as its whole length.
    if (nColumns > 0) {
        if (stmtPtr != sdata->stmtPtr) {
            rdata->metadataPtr = mysqlStubs->mysql_stmt_result_metadata(stmtPtr);
        }
        MYSQL_FIELD *fields = ResultFields(rdata);
        for (int i = 0; i < nColumns; i++) {
            BindResultColumn(rdata->resultBindings, i, MysqlFieldIndex(fields, static_cast<unsigned>(i)));
        }
    }
    // For a statement that changes data this is the number of rows affected. For a query it is the
    // number of rows stored, which is known only because mysql_stmt_store_result has already run.
    rdata->rowCount = static_cast<Rux_WideInt>(mysqlStubs->mysql_stmt_affected_rows(stmtPtr));
    return RUX_OK;
}

int ResultSetColumnsMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType,
                                                      driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, rdata->sdata->columnNames);
    return RUX_OK;
}

int ResultSetRowcountMethod(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                            Rux_Obj *const *objv) {
    auto *rdata = RecordOfNoArgsMethod<ResultSetData>(interp, context, objc, objv, &resultSetDataType,
                                                      driverName, "result set");
    if (rdata == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(rdata->rowCount));
    return RUX_OK;
}

// An unsigned number above the largest wide integer keeps its decimal text.
Rux_Obj *NewUnsignedObj(uint64_t value) {
    // For example, 9223372036854775807 becomes a wide integer, while 9223372036854775808 would
    // turn negative there and is returned as text.
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
        return Rux_NewWideIntObj(static_cast<Rux_WideInt>(value));
    }
    char text[32];
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
    return Rux_NewStringObj(text, -1);
}

int ResultSetNextrowMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                           Rux_Obj *const *objv) {
    // One implementation serves both nextlist and nextdict; the client data from ResultSetShared,
    // 1 or 0, tells which was called. The row goes into the named variable and the method's result
    // says whether there was one: 1 for a row, 0 at the end or for a statement without columns. At
    // the end the variable is not touched.
    const bool asList = clientData != nullptr;
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1) {
        Rux_WrongNumArgs(interp, a.skip, objv, "varName");
        return RUX_ERROR;
    }
    auto *rdata = RecordOf<ResultSetData>(context, &resultSetDataType);
    if (rdata == nullptr || rdata->stmtPtr == nullptr) {
        return NoRecord(interp, driverName, "result set");
    }
    StatementData *sdata = rdata->sdata;
    Rux_Obj *const *literals = sdata->cdata->pidata->literals;
    int nColumns;
    Rux_Obj **columnNames;
    Rux_ListObjGetElements(nullptr, sdata->columnNames, &nColumns, &columnNames);
    if (nColumns == 0) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    MYSQL_STMT *stmtPtr = rdata->stmtPtr;
    MYSQL_BIND *bindings = rdata->resultBindings;
    // The buffers may have been replaced since the last binding, either by the retyping after
    // execution or by growth while the previous row was read. Without binding again, the library
    // could write to freed memory.
    if (mysqlStubs->mysql_stmt_bind_result(stmtPtr, bindings) != 0) {
        return TransferMysqlStmtError(interp, stmtPtr);
    }
    int status = mysqlStubs->mysql_stmt_fetch(stmtPtr);
    if (status == FETCH_NO_DATA) {
        Rux_SetObjResult(interp, literals[LIT_0]);
        return RUX_OK;
    }
    if (status != 0 && status != FETCH_DATA_TRUNCATED) {
        return TransferMysqlStmtError(interp, stmtPtr);
    }
    MYSQL_FIELD *fields = ResultFields(rdata);
    Rux_Obj *row = Rux_NewObj();
    Rux_IncrRefCount(row);
    for (int i = 0; i < nColumns; i++) {
        Rux_Obj *cell = nullptr;
        if (!rdata->resultNulls[i]) {
            unsigned long length = rdata->resultLengths[i];
            // The value did not fit, so a larger buffer is made and this one column is fetched
            // again from offset 0. A text of 5 bytes gives a buffer of 6; a following value of 6
            // bytes still fits, and one of 7 makes the buffer grow to 8. Buffers do not shrink
            // between rows.
            if (MysqlBindGetBufferLength(bindings, i) < length) {
                MysqlBindFreeBuffer(bindings, i);
                MysqlBindAllocBuffer(bindings, i, length + 1);
                if (mysqlStubs->mysql_stmt_fetch_column(stmtPtr, MysqlBindIndex(bindings, i),
                                                        static_cast<unsigned>(i), 0) != 0) {
                    Rux_DecrRefCount(row);
                    return TransferMysqlStmtError(interp, stmtPtr);
                }
            }
            const void *buffer = MysqlBindGetBuffer(bindings, i);
            // The library copies an integer of the buffer's own width as its
            // bits: the top half of an unsigned column's range would read negative.
            const MysqlField50 *field = MysqlFieldIndex(fields, static_cast<unsigned>(i));
            const bool isUnsigned = field->flags & UNSIGNED_FIELD;
            switch (MysqlBindGetBufferType(bindings, i)) {
            case MT_LONG: {
                // The bits of 4294967295 would read as -1 in a signed 32-bit integer. Reading them
                // unsigned and storing the number in a wide integer keeps the column's full range.
                if (isUnsigned) {
                    uint32_t n;
                    memcpy(&n, buffer, sizeof(n));
                    cell = Rux_NewWideIntObj(n);
                    break;
                }
                int32_t n;
                memcpy(&n, buffer, sizeof(n));
                cell = Rux_NewLongObj(n);
                break;
            }
            case MT_DOUBLE: {
                double d;
                memcpy(&d, buffer, sizeof(d));
                cell = Rux_NewDoubleObj(d);
                break;
            }
            case MT_LONGLONG: {
                if (isUnsigned) {
                    uint64_t n;
                    memcpy(&n, buffer, sizeof(n));
                    cell = NewUnsignedObj(n);
                    break;
                }
                int64_t n;
                memcpy(&n, buffer, sizeof(n));
                cell = Rux_NewWideIntObj(n);
                break;
            }
            case MT_BIT: {
                uint64_t n = 0;
                const auto *bytes = static_cast<const unsigned char *>(buffer);
                // The bytes arrive with the most significant first, so 0x01 0x02 gives 258. The
                // limit of 8 bytes matches the 64 bits of the result.
                for (unsigned long k = 0; k < length && k < 8; k++) {
                    n = (n << 8) | bytes[k];
                }
                cell = NewUnsignedObj(n);
                break;
            }
            default:
                // MySQL reports binary data under character set 63. Such a column becomes a byte
                // array, so its bytes are not taken for UTF-8 text.
                if (field->charsetnr == BINARY_CHARSET) {
                    cell = Rux_NewByteArrayObj(static_cast<const unsigned char *>(buffer), static_cast<int>(length));
                } else {
                    cell = Rux_NewStringObj(static_cast<const char *>(buffer), static_cast<int>(length));
                }
                break;
            }
        }
        // A list must keep its positions, so an SQL null becomes an empty string there. A
        // dictionary simply lacks the key, which lets a script tell a null from an empty text.
        if (asList) {
            Rux_ListObjAppendElement(nullptr, row, cell == nullptr ? literals[LIT_EMPTY] : cell);
        } else if (cell != nullptr) {
            Rux_DictObjPut(nullptr, row, columnNames[i], cell);
        }
    }
    // If the variable cannot be set, the error from the interpreter is returned, but the row has
    // already been consumed and the next call fetches the one after it.
    Rux_Obj *stored = Rux_SetVar2Ex(interp, Rux_GetString(a.words[0]), nullptr, row, RUX_LEAVE_ERR_MSG);
    Rux_DecrRefCount(row);
    if (stored == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, literals[LIT_1]);
    return RUX_OK;
}

// ---------------------------------------------------------------- method tables

const Rux_MethodType ConnectionConstructorType = {RUX_OO_METHOD_VERSION_CURRENT, "CONSTRUCTOR",
                                                  ConnectionConstructor, DeleteCmd, CloneCmd};
// These methods need no per-interpreter client data of their own, as they reach the shared record
// through the object, so the delete and clone callbacks are null. ConnectionConstructorType is
// written out separately because its client data is a counted hold.
#define SARO_METHOD(var, name, proc) \
    const Rux_MethodType var = {RUX_OO_METHOD_VERSION_CURRENT, name, proc, nullptr, nullptr};
SARO_METHOD(ConnectionBegintransactionMethodType, "begintransaction", ConnectionBegintransactionMethod)
SARO_METHOD(ConnectionColumnsMethodType, "Columns", ConnectionColumnsMethod)
SARO_METHOD(ConnectionCommitMethodType, "commit", ConnectionCommitMethod)
SARO_METHOD(ConnectionConfigureMethodType, "configure", ConnectionConfigureMethod)
SARO_METHOD(ConnectionEvaldirectMethodType, "evaldirect", ConnectionEvaldirectMethod)
SARO_METHOD(ConnectionNeedCollationInfoMethodType, "NeedCollationInfo", ConnectionNeedCollationInfoMethod)
SARO_METHOD(ConnectionRollbackMethodType, "rollback", ConnectionRollbackMethod)
SARO_METHOD(ConnectionSetCollationInfoMethodType, "SetCollationInfo", ConnectionSetCollationInfoMethod)
SARO_METHOD(ConnectionTablesMethodType, "tables", ConnectionTablesMethod)
SARO_METHOD(StatementConstructorType, "CONSTRUCTOR", StatementConstructor)
SARO_METHOD(StatementParamsMethodType, "params", StatementParamsMethod)
SARO_METHOD(StatementParamtypeMethodType, "paramtype", StatementParamtypeMethod)
SARO_METHOD(ResultSetConstructorType, "CONSTRUCTOR", ResultSetConstructor)
SARO_METHOD(ResultSetColumnsMethodType, "columns", ResultSetColumnsMethod)
SARO_METHOD(ResultSetRowcountMethodType, "rowcount", ResultSetRowcountMethod)
SARO_METHOD(ResultSetNextrowMethodType, "nextrow", ResultSetNextrowMethod)
#undef SARO_METHOD

const Rux_MethodType *const ConnectionMethods[] = {
    &ConnectionBegintransactionMethodType,  &ConnectionColumnsMethodType,   &ConnectionCommitMethodType,
    &ConnectionConfigureMethodType,         &ConnectionEvaldirectMethodType, &ConnectionNeedCollationInfoMethodType,
    &ConnectionRollbackMethodType,          &ConnectionSetCollationInfoMethodType, &ConnectionTablesMethodType,
    nullptr};
const Rux_MethodType *const StatementMethods[] = {&StatementParamsMethodType, &StatementParamtypeMethodType, nullptr};
const Rux_MethodType *const ResultSetMethods[] = {&ResultSetColumnsMethodType, &ResultSetRowcountMethodType, nullptr};

// The third member is handed to ResultSetNextrowMethod as client data and selects the row format:
// 1 for a list, 0 for a dictionary.
const SharedMethod ResultSetShared[] = {
    {"nextlist", &ResultSetNextrowMethodType, 1}, {"nextdict", &ResultSetNextrowMethodType, 0}, {nullptr, nullptr, 0}};

const ClassEquipment Classes[] = {
    {"::saro::mysql::connection", &ConnectionConstructorType, ConnectionMethods, NoShared},
    {"::saro::mysql::statement", &StatementConstructorType, StatementMethods, NoShared},
    {"::saro::mysql::resultset", &ResultSetConstructorType, ResultSetMethods, ResultSetShared},
};

// One use of the client library by an interpreter: loaded with the first.
int UseClientLibrary(Rux_Interp *interp) {
    Rux_MutexLock(&mysqlMutex);
    // Everything that depends on which library was loaded is settled here, once and under the
    // mutex, before any connection can exist. A failed load leaves the count at 0, so a later
    // interpreter can try again. Each success adds one use, which DeletePerInterpData takes back.
    if (mysqlRefCount == 0) {
        Rux_LoadHandle handle = MysqlInitStubs(interp);
        if (handle == nullptr) {
            Rux_MutexUnlock(&mysqlMutex);
            return RUX_ERROR;
        }
        mysqlLoadHandle = handle;
        mysqlStubs->mysql_server_init(0, nullptr, nullptr);
        mysqlClientVersion = mysqlStubs->mysql_get_client_version();
        mysqlLayout51 = HasLayout51(handle, mysqlClientVersion);
    }
    mysqlRefCount++;
    Rux_MutexUnlock(&mysqlMutex);
    return RUX_OK;
}

} // namespace

// Entry point of the package. The function tables of the interpreter, the object system and the
// saro core are bound first, because the calls that follow go through them. The core must have
// epoch 0 and at least revision 3. Once UseClientLibrary has succeeded, the new per-interpreter
// record is responsible for that use, and dropping its last hold releases the library.
extern "C" __attribute__((visibility("default"))) int Saromysql_Init(Rux_Interp *interp) {
    if (Rux_InitStubs(interp, "8.6", 0) == nullptr || RuxOOInitializeStubs(interp, "1.0") == nullptr ||
        SaroInitializeStubs(interp, "1.0.0", 0, 3) == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_PkgProvide(interp, "saro::mysql", "1.0.0") == RUX_ERROR) {
        return RUX_ERROR;
    }
    // The library comes first: the record's last hold unloads it.
    if (UseClientLibrary(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *pidata = reinterpret_cast<PerInterpData *>(Rux_Alloc(sizeof(PerInterpData)));
    // The hold of this function itself, given back after EquipClasses. If equipping fails and no
    // class kept a hold, that drop destroys the record again and gives up the library.
    pidata->refCount = 1;
    for (int i = 0; i < LIT__END; i++) {
        pidata->literals[i] = Rux_NewStringObj(LiteralValues[i], -1);
        Rux_IncrRefCount(pidata->literals[i]);
    }
    Rux_InitHashTable(&pidata->typeNumHash, RUX_ONE_WORD_KEYS);
    for (const DataType *t = dataTypes; t->name != nullptr; t++) {
        int isNew;
        Rux_HashEntry *entry =
            Rux_CreateHashEntry(&pidata->typeNumHash, reinterpret_cast<void *>(static_cast<intptr_t>(t->num)), &isNew);
        Rux_Obj *name = Rux_NewStringObj(t->name, -1);
        Rux_IncrRefCount(name);
        // Several type names share a number, and a later row replaces an earlier one. The replaced
        // name's reference is released before the entry is overwritten.
        if (!isNew) {
            Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(entry)));
        }
        Rux_SetHashValue(entry, name);
    }
    int code = EquipClasses(interp, Classes, pidata, &ConnectionConstructorType);
    DropPerInterpData(pidata);
    return code;
}
