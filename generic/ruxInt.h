/*
 * ruxInt.h - declarations shared between the files of the core library but
 * not part of its public interface.  Extensions reach these only through the
 * internal function tables.
 */
#ifndef RUX_INT_H
#define RUX_INT_H

#include "rux.h"

#include <string.h>

#ifdef __cplusplus
#define RUX_INT_EXTERN extern "C" __attribute__((visibility("default")))
#else
#define RUX_INT_EXTERN extern __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------- memory */

RUX_INT_EXTERN char *RuxpAlloc(unsigned int reqSize);
RUX_INT_EXTERN char *RuxpRealloc(char *ptr, unsigned int reqSize);
RUX_INT_EXTERN void RuxpFree(char *ptr);
RUX_INT_EXTERN Rux_Obj *RuxThreadAllocObj(void);
RUX_INT_EXTERN void RuxThreadFreeObj(Rux_Obj *objPtr);
RUX_INT_EXTERN void Rux_GetMemoryInfo(Rux_DString *dsPtr);
RUX_INT_EXTERN void RuxFreeAllocCache(void *cachePtr);
RUX_INT_EXTERN void RuxFinalizeThreadAlloc(void);
RUX_INT_EXTERN int RuxDumpMemoryInfo(void *clientData, int flags);
RUX_INT_EXTERN void RuxFinalizeMemorySubsystem(void);

/* Allocator platform layer. */
RUX_INT_EXTERN Rux_Mutex *RuxpNewAllocMutex(void);
RUX_INT_EXTERN void RuxpFreeAllocMutex(Rux_Mutex *mutex);
RUX_INT_EXTERN void *RuxpGetAllocCache(void);
RUX_INT_EXTERN void RuxpSetAllocCache(void *cachePtr);
RUX_INT_EXTERN void RuxpFreeAllocCache(void *ptr);

/* ------------------------------------------------------- threads, locks */

RUX_INT_EXTERN int RuxpThreadCreate(Rux_ThreadId *idPtr,
                                    Rux_ThreadCreateProc *proc,
                                    Rux_ClientData clientData, int stackSize,
                                    int flags);
RUX_INT_EXTERN void RuxpThreadExit(int status) __attribute__((noreturn));
RUX_INT_EXTERN void RuxpInitLock(void);
RUX_INT_EXTERN void RuxpInitUnlock(void);
RUX_INT_EXTERN void RuxFinalizeLock(void);
RUX_INT_EXTERN void RuxpMasterLock(void);
RUX_INT_EXTERN void RuxpMasterUnlock(void);
RUX_INT_EXTERN void RuxRememberMutex(Rux_Mutex *mutexPtr);
RUX_INT_EXTERN void RuxRememberCondition(Rux_Condition *condPtr);
RUX_INT_EXTERN void RuxpFinalizeMutex(Rux_Mutex *mutexPtr);
RUX_INT_EXTERN void RuxpFinalizeCondition(Rux_Condition *condPtr);
RUX_INT_EXTERN void *RuxThreadDataKeyGet(Rux_ThreadDataKey *keyPtr);
RUX_INT_EXTERN void *RuxThreadStorageKeyGet(Rux_ThreadDataKey *keyPtr);
RUX_INT_EXTERN void RuxThreadStorageKeySet(Rux_ThreadDataKey *keyPtr,
                                           void *data);
RUX_INT_EXTERN void RuxInitThreadStorage(void);
RUX_INT_EXTERN void RuxFinalizeThreadStorage(void);
RUX_INT_EXTERN void RuxFinalizeThreadData(void);
RUX_INT_EXTERN void RuxFinalizeThreadDataThread(void);
RUX_INT_EXTERN void RuxFinalizeSynchronization(void);
RUX_INT_EXTERN void *RuxpThreadCreateKey(void);
RUX_INT_EXTERN void RuxpThreadDeleteKey(void *keyPtr);
RUX_INT_EXTERN void RuxpThreadSetMasterTSD(void *keyPtr, void *value);
RUX_INT_EXTERN void *RuxpThreadGetMasterTSD(void *keyPtr);
struct dirent;
typedef struct __dirstream RuxDir;
RUX_INT_EXTERN struct dirent *RuxpReaddir(RuxDir *dir);
struct in_addr;
RUX_INT_EXTERN const char *RuxpInetNtoa(struct in_addr addr);
RUX_INT_EXTERN void RuxpGetTime(Rux_Time *timePtr);

/* ---------------------------------------------------- preserve, handles */

typedef struct RuxHandleStruct {
    void *ptr;
    int refCount;
} RuxHandleStruct;
typedef RuxHandleStruct *RuxHandle;

RUX_INT_EXTERN RuxHandle RuxHandleCreate(void *ptr);
RUX_INT_EXTERN RuxHandle RuxHandlePreserve(RuxHandle handle);
RUX_INT_EXTERN void RuxHandleRelease(RuxHandle handle);
RUX_INT_EXTERN void RuxHandleFree(RuxHandle handle);
RUX_INT_EXTERN void RuxFinalizePreserve(void);

/* ------------------------------------------- process start, exit handlers */

RUX_INT_EXTERN void RuxInitSubsystems(void);
RUX_INT_EXTERN int RuxInExit(void);
RUX_INT_EXTERN void RuxCreateLateExitHandler(Rux_ExitProc *proc,
                                             Rux_ClientData clientData);
RUX_INT_EXTERN void RuxDeleteLateExitHandler(Rux_ExitProc *proc,
                                             Rux_ClientData clientData);

/* ------------------------------------------------------------ hash tables */

RUX_INT_EXTERN const Rux_HashKeyType ruxStringHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxOneWordHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxArrayHashKeyType;

/* ---------------------------------------------------- decimal conversion */

/* RuxDoubleDigits flags: a conversion type in the two low bits, then two
 * modifiers. */
#define RUX_DD_SHORTEST0 0x0
#define RUX_DD_STEELE0 0x1
#define RUX_DD_E_FORMAT 0x2
#define RUX_DD_F_FORMAT 0x3
#define RUX_DD_CONVERSION_TYPE_MASK 0x3
#define RUX_DD_SHORTEN_FLAG 0x4
#define RUX_DD_NO_QUICK 0x8
#define RUX_DD_SHORTEST (RUX_DD_SHORTEST0 | RUX_DD_SHORTEN_FLAG)
#define RUX_DD_STEELE (RUX_DD_STEELE0 | RUX_DD_SHORTEN_FLAG)

/* Room RuxFormatNaN needs: "-NaN(" thirteen hex digits ")" and the 0 byte. */
#define RUX_NAN_SPACE 20

RUX_INT_EXTERN void RuxInitDoubleConversion(void);
RUX_INT_EXTERN void RuxFinalizeDoubleConversion(void);
RUX_INT_EXTERN int RuxNokia770Doubles(void);
RUX_INT_EXTERN double MakeLowPrecisionDouble(int negative,
                                             Rux_WideUInt significand,
                                             int numSigDigs,
                                             Rux_WideInt exponent);
RUX_INT_EXTERN double MakeHighPrecisionDouble(int negative,
                                              const mp_int *significand,
                                              int numSigDigs,
                                              Rux_WideInt exponent);
RUX_INT_EXTERN double MakeNaN(int negative, Rux_WideUInt payload);
RUX_INT_EXTERN void RuxFormatNaN(double value, char *buffer);
RUX_INT_EXTERN double RuxBignumToDouble(const mp_int *big);
RUX_INT_EXTERN double RuxCeil(const mp_int *big);
RUX_INT_EXTERN double RuxFloor(const mp_int *big);
RUX_INT_EXTERN char *RuxDoubleDigits(double dv, int ndigits, int flags,
                                     int *decptPtr, int *signPtr,
                                     char **endPtr);
/* big *= 10^n (n >= 0) with the shared power-of-five tables. */
RUX_INT_EXTERN void RuxMulPow10(mp_int *big, int n);

/* ------------------------------------------------------------- the value */

RUX_INT_EXTERN char ruxEmptyString;
RUX_INT_EXTERN char *ruxEmptyStringRep;
RUX_INT_EXTERN const Rux_HashKeyType ruxObjHashKeyType;

RUX_INT_EXTERN int RuxObjBeingDeleted(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxSetDuplicateObj(Rux_Obj *targetPtr, Rux_Obj *srcPtr);
RUX_INT_EXTERN void RuxInitObjSubsystem(void);
RUX_INT_EXTERN void RuxFinalizeObjects(void);
RUX_INT_EXTERN void RuxFinalizeThreadObjects(void);
RUX_INT_EXTERN void RuxDbDumpActiveObjects(FILE *outFile);
RUX_INT_EXTERN void RuxAllocateFreeObjects(void);
RUX_INT_EXTERN unsigned int RuxHashObjKey(Rux_HashTable *tablePtr,
                                          void *keyPtr);
RUX_INT_EXTERN int RuxCompareObjKeys(void *keyPtr, Rux_HashEntry *hPtr);
RUX_INT_EXTERN void RuxFreeObjEntry(Rux_HashEntry *hPtr);

/* Continuation-line records of script values. */
typedef struct ContLineLoc {
    int count;
    int offsets[1]; /* count offsets, then -1 */
} ContLineLoc;

RUX_INT_EXTERN Rux_HashTable *RuxGetContLineTable(void);
RUX_INT_EXTERN ContLineLoc *RuxContinuationsEnter(Rux_Obj *objPtr, int num,
                                                  int *loc);
RUX_INT_EXTERN void RuxContinuationsEnterDerived(Rux_Obj *objPtr, int start,
                                                 int *clNext);
RUX_INT_EXTERN void RuxContinuationsCopy(Rux_Obj *objPtr,
                                         Rux_Obj *originObjPtr);
RUX_INT_EXTERN ContLineLoc *RuxContinuationsGet(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxThreadFinalizeContLines(Rux_ClientData clientData);

/* Value types registered at start-up, each defined in its own area. */
RUX_INT_EXTERN const Rux_ObjType ruxRegexpType;

/* Shared-value guard used by every in-place setter. */
#define RUX_CHECK_UNSHARED(objPtr, name)                                      \
    do {                                                                      \
        if (Rux_IsShared(objPtr)) {                                           \
            Rux_Panic("%s called with shared object", name);                  \
        }                                                                     \
    } while (0)

/* A new value cell taken straight from the thread allocator. */
#define RuxNewObj(objPtr)                                                     \
    do {                                                                      \
        (objPtr) = RuxThreadAllocObj();                                       \
        (objPtr)->refCount = 0;                                               \
        (objPtr)->bytes = ruxEmptyStringRep;                                  \
        (objPtr)->length = 0;                                                 \
        (objPtr)->typePtr = NULL;                                             \
    } while (0)

/* Frees a string form unless it is the shared empty string. */
#define RuxFreeString(objPtr)                                                 \
    do {                                                                      \
        if ((objPtr)->bytes != NULL && (objPtr)->bytes != ruxEmptyStringRep) { \
            Rux_Free((objPtr)->bytes);                                        \
        }                                                                     \
    } while (0)

#endif /* RUX_INT_H */
