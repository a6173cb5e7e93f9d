// pqStubInit.cpp - finds the PostgreSQL client library at run time and
// fills the table of entry points the driver calls it through.
//
// Every candidate is a bare name for the loader's own search: a library of
// that name lying in the current directory is never the one loaded.
#include "pqStubs.h"
#include "saroDriver.h"

namespace {

PqClientStubs pqStubsTable;

const char *const pqSymbolNames[] = {
#define PQ_SYMBOL_NAME(result, name, params) #name,
    PQ_ENTRY_POINTS(PQ_SYMBOL_NAME)
#undef PQ_SYMBOL_NAME
    nullptr};

const char *const pqStubLibNames[] = {"libpq", nullptr};
// The development package's unversioned name first, then the run-time one.
const char *const pqSuffixes[] = {"", ".5", nullptr};

} // namespace

const PqClientStubs *pqStubs = &pqStubsTable;

Rux_LoadHandle PostgresqlInitStubs(Rux_Interp *interp) {
    Rux_LoadHandle handle = nullptr;
    int code = saroDriver::LoadFirstOf(interp, pqStubLibNames, pqSuffixes, pqSymbolNames, &pqStubsTable, &handle);
    return code == RUX_OK ? handle : nullptr;
}
