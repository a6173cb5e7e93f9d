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
/* Free value cells of the calling thread's cache and of the shared cache:
 * Rux_GetMemoryInfo reports blocks only. */
RUX_INT_EXTERN void RuxGetAllocObjCounts(int *threadCountPtr,
                                         int *sharedCountPtr);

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
/* Slot count of the calling thread's thread-data table (0: none yet). */
RUX_INT_EXTERN int RuxThreadStorageSlotCount(void);

#ifdef __cplusplus
/* Holds a Rux_Mutex for the rest of the scope. */
class RuxMutexGuard {
  public:
    explicit RuxMutexGuard(Rux_Mutex *mutexPtr) : mutexPtr_(mutexPtr) {
        Rux_MutexLock(mutexPtr_);
    }
    ~RuxMutexGuard() { Rux_MutexUnlock(mutexPtr_); }
    RuxMutexGuard(const RuxMutexGuard &) = delete;
    RuxMutexGuard &operator=(const RuxMutexGuard &) = delete;

  private:
    Rux_Mutex *mutexPtr_;
};
#endif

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
RUX_INT_EXTERN int RuxInThreadExit(void);
RUX_INT_EXTERN void RuxCreateLateExitHandler(Rux_ExitProc *proc,
                                             Rux_ClientData clientData);
RUX_INT_EXTERN void RuxDeleteLateExitHandler(Rux_ExitProc *proc,
                                             Rux_ClientData clientData);

/* ------------------------------------------------------------ hash tables */

RUX_INT_EXTERN const Rux_HashKeyType ruxStringHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxOneWordHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxArrayHashKeyType;

/* ------------------------------------------------------------------ UTF-8 */

RUX_INT_EXTERN int RuxpUtfNcmp2(const char *cs, const char *ct,
                                unsigned long numBytes);

/* The decoder with its single-byte case inline: bytes below 0xC0 stand for
 * themselves, so hot loops skip the call for them. */
static inline int RuxUtfToUniChar(const char *src, Rux_UniChar *chPtr) {
    if ((unsigned char)*src < 0xC0) {
        *chPtr = (unsigned char)*src;
        return 1;
    }
    return Rux_UtfToUniChar(src, chPtr);
}

/* ------------------------------------------------------------ list syntax */

/* Element quoting flags, passed from measuring an element to writing it. */
#define ELEMENT_NO_BRACES 1          /* caller: escape rather than brace */
#define ELEMENT_BRACE 2              /* chosen: enclose in braces */
#define ELEMENT_ESCAPE 4             /* chosen: backslashes, braces too */
#define ELEMENT_ESCAPE_KEEP_BRACES 6 /* chosen: backslashes, braces bare */
#define ELEMENT_HASH_OK 8            /* caller: not first, "#" needs no quoting */
#define ELEMENT_ANY 16               /* caller: size must cover every form */

RUX_INT_EXTERN int RuxFindElement(Rux_Interp *interp, const char *list,
                                  int listLength, const char **elementPtr,
                                  const char **nextPtr, int *sizePtr,
                                  int *literalPtr);
RUX_INT_EXTERN int RuxCopyAndCollapse(int count, const char *src, char *dst);
RUX_INT_EXTERN int RuxMaxListLength(const char *bytes, int numBytes,
                                    const char **endPtr);
RUX_INT_EXTERN int RuxScanElement(const char *src, int length, int *flagPtr);
RUX_INT_EXTERN int RuxConvertElement(const char *src, int length, char *dst,
                                     int flags);
RUX_INT_EXTERN int RuxNeedSpace(const char *start, const char *end);
RUX_INT_EXTERN int RuxTrimLeft(const char *bytes, int numBytes,
                               const char *trim, int numTrim);
RUX_INT_EXTERN int RuxTrimRight(const char *bytes, int numBytes,
                                const char *trim, int numTrim);

/* ------------------------------- script parser: characters and backslashes */

#define CHAR_NORMAL 0
#define CHAR_SPACE 1
#define CHAR_COMMAND_END 2
#define CHAR_SUBST 4
#define CHAR_QUOTE 8
#define CHAR_CLOSE_PAREN 16
#define CHAR_CLOSE_BRACKET 32
#define CHAR_BRACE 64

/* Indexed by a byte as signed char or unsigned char alike: -128 to 255. */
RUX_INT_EXTERN const unsigned char ruxCharTypeTable[384];
#define CHAR_TYPE(c) ((ruxCharTypeTable + 128)[(int)(c)])

RUX_INT_EXTERN int RuxParseBackslash(const char *src, int numBytes,
                                     int *readPtr, char *dst);
RUX_INT_EXTERN int RuxParseHex(const char *src, int numBytes, int *resultPtr);
RUX_INT_EXTERN int RuxIsSpaceProc(int byte);
RUX_INT_EXTERN int RuxParseAllWhiteSpace(const char *src, int numBytes);

/* -------------------------------------------------------------- utilities */

/* Dynamic strings to and from values. */
RUX_INT_EXTERN void RuxDStringAppendObj(Rux_DString *dsPtr, Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxDStringAppendDString(Rux_DString *dsPtr,
                                            Rux_DString *toAppendPtr);
RUX_INT_EXTERN Rux_Obj *RuxDStringToObj(Rux_DString *dsPtr);

/* Glob matching of counted 16-bit strings, counted bytes and values. */
RUX_INT_EXTERN int RuxUniCharMatch(const Rux_UniChar *string, int strLen,
                                   const Rux_UniChar *pattern, int ptnLen,
                                   int nocase);
RUX_INT_EXTERN int RuxByteArrayMatch(const unsigned char *string, int strLen,
                                     const unsigned char *pattern, int ptnLen,
                                     int flags);
RUX_INT_EXTERN int RuxStringMatchObj(Rux_Obj *strObj, Rux_Obj *ptnObj,
                                     int flags);

/* The thread's precision for doubles: an int block, 0 for the shortest form. */
RUX_INT_EXTERN Rux_ThreadDataKey precisionKey;
RUX_INT_EXTERN int RuxFormatInt(char *buffer, long n);

/* Indexes: integers, end-relative offsets and integer sums. */
RUX_INT_EXTERN int RuxGetIntForIndex(Rux_Interp *interp, Rux_Obj *objPtr,
                                     int endValue, int *indexPtr);
RUX_INT_EXTERN int RuxCheckBadOctal(Rux_Interp *interp, const char *value);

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
RUX_INT_EXTERN void RuxSetObjNameOfExecutable(Rux_Obj *name,
                                              Rux_Encoding encoding);
RUX_INT_EXTERN Rux_Obj *RuxGetObjNameOfExecutable(void);

/* The path syntax in force: 0 Unix, set at start-up. */
RUX_INT_EXTERN int ruxPlatform;
RUX_INT_EXTERN int *RuxGetPlatform(void);

RUX_INT_EXTERN int RuxReToGlob(Rux_Interp *interp, const char *reStr,
                               int reStrLen, Rux_DString *dsPtr,
                               int *exactPtr);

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
RUX_INT_EXTERN Rux_HashEntry *AllocObjEntry(Rux_HashTable *tablePtr,
                                            void *keyPtr);
RUX_INT_EXTERN void RuxFreeObjEntry(Rux_HashEntry *hPtr);

/* Spare value cells of the unthreaded allocator, chained through ptr1. */
RUX_INT_EXTERN Rux_Obj *ruxFreeObjList;
RUX_INT_EXTERN Rux_Mutex ruxObjMutex;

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
RUX_INT_EXTERN const Rux_ObjType ruxByteArrayType;
RUX_INT_EXTERN const Rux_ObjType ruxDoubleType;
RUX_INT_EXTERN const Rux_ObjType ruxEndOffsetType;
RUX_INT_EXTERN const Rux_ObjType ruxIntType;
RUX_INT_EXTERN const Rux_ObjType ruxStringType;
RUX_INT_EXTERN const Rux_ObjType ruxListType;
RUX_INT_EXTERN const Rux_ObjType ruxDictType;
RUX_INT_EXTERN const Rux_ObjType ruxByteCodeType;
RUX_INT_EXTERN const Rux_ObjType ruxArraySearchType;
RUX_INT_EXTERN const Rux_ObjType ruxCmdNameType;
RUX_INT_EXTERN const Rux_ObjType ruxRegexpType;
RUX_INT_EXTERN const Rux_ObjType ruxProcBodyType;
RUX_INT_EXTERN const Rux_ObjType oldBooleanType; /* "boolean": registered, never held */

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

/* ------------------------------------------- string and byte-array values */

/*
 * Internal form of a "string" value (ptr1): the cached character count and,
 * when hasUnicode is set, the characters as 16-bit units.  One allocation
 * that grows with unicode.
 */
typedef struct StringRecord {
    int numChars;   /* -1 while unknown */
    int allocated;  /* room in the string form's buffer; 0 when not managed here */
    int maxChars;   /* slots in unicode, not counting the terminating 0 */
    int hasUnicode;
    Rux_UniChar unicode[1];
} StringRecord;

/* The most characters whose record still fits an unsigned 32-bit size. */
#define RUX_STRING_MAXCHARS 0x7FFFFFF5
#define RUX_STRING_SIZE(numChars)                                             \
    (offsetof(StringRecord, unicode) + ((size_t)(numChars) + 1) * sizeof(Rux_UniChar))
#define RuxGetStringRecord(objPtr)                                            \
    ((StringRecord *)(objPtr)->internalRep.twoPtrValue.ptr1)

/* Internal form of a "bytearray" value (ptr1): one allocation. */
typedef struct ByteArrayRecord {
    int used;
    int allocated;
    unsigned char bytes[1]; /* allocated bytes */
} ByteArrayRecord;

#define RUX_BYTEARRAY_SIZE(length)                                            \
    (offsetof(ByteArrayRecord, bytes) + (size_t)(length))
#define RuxGetByteArrayRecord(objPtr)                                         \
    ((ByteArrayRecord *)(objPtr)->internalRep.twoPtrValue.ptr1)

/* Binary data without text: indexed, measured and cut as bytes. */
static inline int RuxIsPureByteArray(const Rux_Obj *objPtr) {
    return objPtr->typePtr == &ruxByteArrayType && objPtr->bytes == NULL;
}

RUX_INT_EXTERN Rux_Obj *RuxStringObjReverse(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxAppendBytesToByteArray(Rux_Obj *objPtr,
                                              const unsigned char *bytes,
                                              int length);

/* ------------------------------------------------------ the interpreter */

/*
 * The interpreter record.  Only the fields the layers built so far need are
 * here; the public prefix must stay first and in this order.
 */
typedef struct Interp {
    char *stringResult;
    Rux_FreeProc *stringResultFree;
    int errorLineNumber;
    const void *functionTable;
    int flags;
    char resultSpace[201];
    Rux_Obj *objResult;
    Rux_Obj *errorInfo;
    Rux_Obj *errorCode;
} Interp;

#endif /* RUX_INT_H */
