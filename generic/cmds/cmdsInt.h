// cmdsInt.h - what the files of the built-in commands declare beyond their
// own file: the two halves of "dict with" and the frame dictionary of "info
// frame".
//
// No other folder reads it; what the commands offer the rest of the core
// (their ensembles, their compile procedures) is in ruxInt.h.  The tests may
// include it to reach what they check.
#ifndef RUX_CMDS_CMDSINT_H
#define RUX_CMDS_CMDSINT_H

#include "ruxInt.h"

/* Sets a variable for each key of the dictionary at the end of the path and
 * returns the list of those keys (no references), or null with the error. */
RUX_INT_EXTERN Rux_Obj *RuxDictWithInit(Rux_Interp *interp, Rux_Obj *dictPtr,
                                        int pathc, Rux_Obj *const pathv[]);
/* Writes the key variables back into the dictionary the variable holds;
 * nothing is written when the variable or the path has gone. */
RUX_INT_EXTERN int RuxDictWithFinish(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, int index, int pathc,
                                     Rux_Obj *const pathv[],
                                     Rux_Obj *keysPtr);

/* The dictionary "info frame" gives for one command frame. */
RUX_INT_EXTERN Rux_Obj *RuxInfoFrame(Rux_Interp *interp,
                                     CommandFrame *framePtr);

#endif // RUX_CMDS_CMDSINT_H
