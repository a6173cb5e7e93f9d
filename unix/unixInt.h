// unixInt.h - what the files of unix/ share beyond the headers of the
// folders whose platform half they are: the thread primitives and thread
// storage, the clock, and the drivers of file and terminal channels.
//
// No folder of generic/ reads it; generic code reaches the platform through
// the declarations of its own folder's header and of ruxInt.h.  The tests
// may include it to reach what they check.
#ifndef RUX_UNIX_UNIXINT_H
#define RUX_UNIX_UNIXINT_H

#include "ruxInt.h"

#include <time.h>

// ------------------------------------------------------------------ threads

RUX_INT_EXTERN void RuxpThreadExit(int status) __attribute__((noreturn));
RUX_INT_EXTERN void RuxpMasterLock(void);
RUX_INT_EXTERN void RuxpMasterUnlock(void);
RUX_INT_EXTERN void RuxRememberMutex(Rux_Mutex *mutexPtr);
RUX_INT_EXTERN void RuxRememberCondition(Rux_Condition *condPtr);
RUX_INT_EXTERN void RuxpFinalizeMutex(Rux_Mutex *mutexPtr);
RUX_INT_EXTERN void RuxpFinalizeCondition(Rux_Condition *condPtr);
RUX_INT_EXTERN void *RuxThreadStorageKeyGet(Rux_ThreadDataKey *keyPtr);
RUX_INT_EXTERN void RuxThreadStorageKeySet(Rux_ThreadDataKey *keyPtr,
                                           void *data);
RUX_INT_EXTERN void RuxFinalizeThreadStorage(void);
RUX_INT_EXTERN void RuxFinalizeThreadDataThread(void);
RUX_INT_EXTERN void *RuxpThreadCreateKey(void);
RUX_INT_EXTERN void RuxpThreadDeleteKey(void *keyPtr);
RUX_INT_EXTERN void RuxpThreadSetMasterTSD(void *keyPtr, void *value);
RUX_INT_EXTERN void *RuxpThreadGetMasterTSD(void *keyPtr);
struct dirent;
typedef struct __dirstream RuxDir;
RUX_INT_EXTERN struct dirent *RuxpReaddir(RuxDir *dir);
struct in_addr;
RUX_INT_EXTERN const char *RuxpInetNtoa(struct in_addr addr);
/* The processor-identification call of another platform: never available
 * here. */
RUX_INT_EXTERN int RuxWinCPUID(unsigned int index, unsigned int *regs);
/* Slot count of the calling thread's thread-data table (0: none yet). */
RUX_INT_EXTERN int RuxThreadStorageSlotCount(void);

// -------------------------------------------------------------------- time

RUX_INT_EXTERN void RuxpGetTime(Rux_Time *timePtr);
RUX_INT_EXTERN unsigned long RuxpGetSeconds(void);
RUX_INT_EXTERN struct tm *RuxpGetDate(const time_t *timePtr, int useUTC);
RUX_INT_EXTERN struct tm *RuxpGmtime(const time_t *timePtr);
RUX_INT_EXTERN struct tm *RuxpLocaltime(const time_t *timePtr);

// ----------------------------------------------------------------- channels

/* Puts a descriptor in RUX_MODE_BLOCKING or non-blocking mode: 0, or -1
 * with errno set. */
RUX_INT_EXTERN int RuxUnixSetBlockingMode(int fd, int mode);
/* The file and terminal drivers, by which other code knows those channels. */
RUX_INT_EXTERN const Rux_ChannelType fileChannelType;
RUX_INT_EXTERN const Rux_ChannelType ttyChannelType;
/* The conditions of the mask that a descriptor meets within the timeout
 * (milliseconds, negative: forever, 0: at once). */
RUX_INT_EXTERN int RuxUnixWaitForFile(int fd, int mask, int timeout);
/* A socket channel over a connected descriptor, with the given mode. */
RUX_INT_EXTERN Rux_Channel RuxpMakeTcpClientChannelMode(Rux_ClientData sock,
                                                        int mode);

#endif // RUX_UNIX_UNIXINT_H
