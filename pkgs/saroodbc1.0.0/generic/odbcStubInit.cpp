// odbcStubInit.cpp - finds the ODBC driver manager and installer at run
// time and fills the table of entry points the driver calls them through.
//
// Every candidate is a bare name for the loader's own search: a library of
// that name lying in the current directory is never the one loaded.
#include "odbcStubs.h"
#include "saroDriver.h"

namespace {

OdbcStubs odbcStubsTable;

const char *const odbcSymbolNames[] = {
#define ODBC_SYMBOL_NAME(result, name, params) #name,
    ODBC_ENTRY_POINTS(ODBC_SYMBOL_NAME)
#undef ODBC_SYMBOL_NAME
    nullptr};

const char *const odbcStubLibNames[] = {"odbc32", "odbc", "libodbc32", "libodbc", nullptr};
const char *const odbcOptLibNames[] = {"odbccp",      "odbccp32",    "odbcinst", "libodbccp",
                                       "libodbccp32", "libodbcinst", nullptr};

} // namespace

const OdbcStubs *odbcStubs = &odbcStubsTable;
SQLConfigDataSourceWProc *SQLConfigDataSourceW = nullptr;
SQLConfigDataSourceProc *SQLConfigDataSource = nullptr;
SQLInstallerErrorProc *SQLInstallerError = nullptr;

Rux_LoadHandle OdbcInitStubs(Rux_Interp *interp, Rux_LoadHandle *installerHandle) {
    SQLConfigDataSourceW = nullptr;
    SQLConfigDataSource = nullptr;
    SQLInstallerError = nullptr;
    Rux_Obj *extension = saroDriver::SharedLibExtension(interp);
    if (extension == nullptr) {
        return nullptr;
    }

    Rux_LoadHandle handle = nullptr;
    int code = RUX_ERROR;
    for (int i = 0; odbcStubLibNames[i] != nullptr && code == RUX_ERROR; i++) {
        code = saroDriver::LoadByName(interp, odbcStubLibNames[i], extension, "", odbcSymbolNames, &odbcStubsTable,
                          &handle);
    }
    if (code == RUX_ERROR) {
        handle = nullptr;
    } else {
        for (int i = 0; odbcOptLibNames[i] != nullptr; i++) {
            if (saroDriver::LoadByName(interp, odbcOptLibNames[i], extension, "", nullptr, nullptr, installerHandle) ==
                RUX_ERROR) {
                Rux_ResetResult(interp);
                continue;
            }
            SQLConfigDataSourceW = reinterpret_cast<SQLConfigDataSourceWProc *>(
                Rux_FindSymbol(nullptr, *installerHandle, "SQLConfigDataSourceW"));
            if (SQLConfigDataSourceW == nullptr) {
                SQLConfigDataSource = reinterpret_cast<SQLConfigDataSourceProc *>(
                    Rux_FindSymbol(nullptr, *installerHandle, "SQLConfigDataSource"));
            }
            SQLInstallerError = reinterpret_cast<SQLInstallerErrorProc *>(
                Rux_FindSymbol(nullptr, *installerHandle, "SQLInstallerError"));
            break;
        }
    }
    Rux_DecrRefCount(extension);
    return handle;
}
