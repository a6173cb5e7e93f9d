// mysqlStubInit.cpp - finds the MySQL client library at run time and fills
// the table of entry points the driver calls it through.
//
// Every candidate is a bare name for the loader's own search: a library of
// that name lying in the current directory is never the one loaded.
#include "mysqlStubs.h"
#include "saroDriver.h"

namespace {

MysqlStubs mysqlStubsTable;

const char *const mysqlSymbolNames[] = {
#define MYSQL_SYMBOL_NAME(result, name, params) #name,
    MYSQL_ENTRY_POINTS(MYSQL_SYMBOL_NAME)
#undef MYSQL_SYMBOL_NAME
    nullptr};

const char *const mysqlStubLibNames[] = {"libmysqlclient_r", "libmysqlclient", "libmysql", nullptr};
const char *const mysqlSuffixes[] = {"", ".18", ".17", ".16", ".15", nullptr};

} // namespace

const MysqlStubs *mysqlStubs = &mysqlStubsTable;

Rux_LoadHandle MysqlInitStubs(Rux_Interp *interp) {
    Rux_LoadHandle handle = nullptr;
    int code =
        saroDriver::LoadFirstOf(interp, mysqlStubLibNames, mysqlSuffixes, mysqlSymbolNames, &mysqlStubsTable, &handle);
    return code == RUX_ERROR ? nullptr : handle;
}
