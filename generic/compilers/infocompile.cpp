// infocompile.cpp - the compile procedures of the info subcommands that have
// one: commands, coroutine, exists and level.
//
// Each declines for now, so the subcommand compiles to an ordinary call of
// its command procedure and gives exactly that procedure's results; inline
// forms of the four take their place here.
#include "ruxInt.h"

extern "C" {

int RuxCompileInfoCommandsCmd(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return 1; }

int RuxCompileInfoCoroutineCmd(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return 1; }

int RuxCompileInfoExistsCmd(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return 1; }

int RuxCompileInfoLevelCmd(Rux_Interp *, Rux_Parse *, Command *, CompileEnv *) { return 1; }

} // extern "C"
