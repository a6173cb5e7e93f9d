/*
 * baseInt.h - what the files of the value layer share and no other folder
 * reads; the tests may include it to reach what they check.
 */
#ifndef RUX_BASE_INT_H
#define RUX_BASE_INT_H

#include "ruxInt.h"

/* A string shared by all threads, each thread holding its own value for it. */
typedef void(RuxInitProcessGlobalValueProc)(char **valuePtr, int *lengthPtr,
                                            Rux_Encoding *encodingPtr);
typedef struct ProcessGlobalValue {
    int epoch;
    int numBytes;
    char *value;
    Rux_Encoding encoding;
    RuxInitProcessGlobalValueProc *proc;
    Rux_Mutex mutex;
    Rux_ThreadDataKey key;
} ProcessGlobalValue;

RUX_INT_EXTERN Rux_Obj *RuxGetProcessGlobalValue(ProcessGlobalValue *pgvPtr);
RUX_INT_EXTERN void RuxSetProcessGlobalValue(ProcessGlobalValue *pgvPtr,
                                             Rux_Obj *newValue,
                                             Rux_Encoding encoding);

#endif /* RUX_BASE_INT_H */
