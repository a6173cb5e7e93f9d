// stringcompile.cpp - the compile procedures of the string subcommands.
//
// Each one declines for now, so its subcommand is compiled as an ordinary
// call of the command procedure, which gives every result and error.  They
// exist so that the ensemble's table names them and inline forms can replace
// them one at a time without touching the table.
#include "compilers.h"

#define RUX_STRING_COMPILE_PROCS(X)                                           \
    X(RuxCompileStringCmpCmd) X(RuxCompileStringEqualCmd)                     \
    X(RuxCompileStringFirstCmd) X(RuxCompileStringIndexCmd)                   \
    X(RuxCompileStringLastCmd) X(RuxCompileStringLenCmd)                      \
    X(RuxCompileStringMapCmd) X(RuxCompileStringMatchCmd)                     \
    X(RuxCompileStringRangeCmd)

#define RUX_DECLINING_COMPILE_PROC(name)                                      \
    int name(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return RUX_ERROR; }

extern "C" {

RUX_STRING_COMPILE_PROCS(RUX_DECLINING_COMPILE_PROC)

} // extern "C"
