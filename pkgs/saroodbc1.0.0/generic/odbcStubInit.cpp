// odbcStubInit.cpp - finds the ODBC driver manager and installer at run
// time and fills the table of entry points the driver calls them through.
//
// Every candidate is a bare name for the loader's own search: a library of
// that name lying in the current directory is never the one loaded.
#include "odbcStubs.h"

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

// Rux_LoadFile of base + extension as a bare name; the interpreter result
// holds the loader's message when it fails.
int LoadByName(Rux_Interp *interp, const char *base, Rux_Obj *extension, const char *const *symbols,
               void *table, Rux_LoadHandle *handle) {
    Rux_Obj *path = Rux_NewStringObj(base, -1);
    Rux_AppendObjToObj(path, extension);
    Rux_IncrRefCount(path);
    Rux_ResetResult(interp);
    int code = Rux_LoadFile(interp, path, symbols, RUX_LOAD_SEARCH, table, handle);
    Rux_DecrRefCount(path);
    return code;
}

} // namespace

const OdbcStubs *odbcStubs = &odbcStubsTable;
SQLConfigDataSourceWProc *SQLConfigDataSourceW = nullptr;
SQLConfigDataSourceProc *SQLConfigDataSource = nullptr;
SQLInstallerErrorProc *SQLInstallerError = nullptr;

Rux_LoadHandle OdbcInitStubs(Rux_Interp *interp, Rux_LoadHandle *installerHandle) {
    SQLConfigDataSourceW = nullptr;
    SQLConfigDataSource = nullptr;
    SQLInstallerError = nullptr;
    if (Rux_EvalEx(interp, "::info sharedlibextension", -1, RUX_EVAL_GLOBAL) != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *extension = Rux_GetObjResult(interp);
    Rux_IncrRefCount(extension);

    Rux_LoadHandle handle = nullptr;
    int code = RUX_ERROR;
    for (int i = 0; odbcStubLibNames[i] != nullptr && code == RUX_ERROR; i++) {
        code = LoadByName(interp, odbcStubLibNames[i], extension, odbcSymbolNames, &odbcStubsTable,
                          &handle);
    }
    if (code == RUX_ERROR) {
        handle = nullptr;
    } else {
        for (int i = 0; odbcOptLibNames[i] != nullptr; i++) {
            if (LoadByName(interp, odbcOptLibNames[i], extension, nullptr, nullptr, installerHandle) ==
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
