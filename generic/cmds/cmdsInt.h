// cmdsInt.h - what the files of the built-in commands declare beyond their
// own file: the frame dictionary of "info frame" and the date parser that
// the clock support commands share.
//
// No other folder reads it; what the commands offer the rest of the core
// (their ensembles, their compile procedures, the two halves of "dict with"
// that the bytecode engine also runs) is in ruxInt.h.  The tests may
// include it to reach what they check.
#ifndef RUX_CMDS_CMDSINT_H
#define RUX_CMDS_CMDSINT_H

#include "ruxInt.h"

/* The dictionary "info frame" gives for one command frame. */
RUX_INT_EXTERN Rux_Obj *RuxInfoFrame(Rux_Interp *interp,
                                     CommandFrame *framePtr);

/* ::rux::clock::Oldscan, the free-form date parser. */
RUX_INT_EXTERN Rux_ObjCmdProc RuxClockOldscanObjCmd;

/* What load has attached: the process's list (no target) or a child
 * interpreter's, as {fileName packageName} pairs. */
RUX_INT_EXTERN int RuxGetLoadedPackages(Rux_Interp *interp, const char *targetName);

#endif // RUX_CMDS_CMDSINT_H
