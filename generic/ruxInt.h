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
#define RUX_INT_EXTERN extern "C"
#else
#define RUX_INT_EXTERN extern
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

/* --------------------------------------- index values, argument helpers */

/* Interpreter flag: the next Rux_WrongNumArgs adds a second usage form to
 * the message already in the result. */
#define INTERP_ALTERNATE_WRONG_ARGS 0x4000

RUX_INT_EXTERN int GetIndexFromObjList(Rux_Interp *interp, Rux_Obj *objPtr,
                                       Rux_Obj *tableObjPtr, const char *msg,
                                       int flags, int *indexPtr);
RUX_INT_EXTERN int RuxGetCompletionCodeFromObj(Rux_Interp *interp,
                                               Rux_Obj *valuePtr,
                                               int *codePtr);
RUX_INT_EXTERN Rux_Command *RuxInitPrefixCmd(Rux_Interp *interp);

/* ------------------------------------------------------------------ lists */

/* The elements of a list value, shared by every value that copies it. */
typedef struct ListRecord {
    int refCount;      /* list values using this record */
    int maxElemCount;  /* slots allocated */
    int elemCount;     /* slots in use */
    int canonicalFlag; /* the owner's text was generated from the elements */
    Rux_Obj *elements[]; /* maxElemCount slots, each used one a reference */
} ListRecord;

/* The most elements whose record size still fits an unsigned 32-bit count. */
#define LIST_MAX 536870909

#define ListRepPtr(listPtr)                                                   \
    ((ListRecord *)(listPtr)->internalRep.twoPtrValue.ptr1)

/* A list value whose text, if any, reads back as exactly its elements. */
#define RuxListObjIsCanonical(listPtr)                                        \
    ((listPtr)->typePtr == &ruxListType &&                                    \
     ((listPtr)->bytes == NULL || ListRepPtr(listPtr)->canonicalFlag))

RUX_INT_EXTERN Rux_Obj *RuxListObjCopy(Rux_Interp *interp, Rux_Obj *listPtr);
/* A new list of objc >= 1 values, or null with the length or allocation
 * error left in interp: for lists whose size comes from a script.  With objv
 * null the record has room for objc elements and holds none yet. */
RUX_INT_EXTERN Rux_Obj *RuxNewListObjAttempt(Rux_Interp *interp, int objc,
                                             Rux_Obj *const objv[]);
RUX_INT_EXTERN Rux_Obj *RuxListObjRange(Rux_Obj *listPtr, int fromIdx,
                                        int toIdx);
RUX_INT_EXTERN int RuxListObjSetElement(Rux_Interp *interp, Rux_Obj *listPtr,
                                        int index, Rux_Obj *valuePtr);
RUX_INT_EXTERN Rux_Obj *RuxLindexList(Rux_Interp *interp, Rux_Obj *listPtr,
                                      Rux_Obj *argPtr);
RUX_INT_EXTERN Rux_Obj *RuxLindexFlat(Rux_Interp *interp, Rux_Obj *listPtr,
                                      int indexCount,
                                      Rux_Obj *const indexArray[]);
RUX_INT_EXTERN Rux_Obj *RuxLsetList(Rux_Interp *interp, Rux_Obj *listPtr,
                                    Rux_Obj *indexArgPtr, Rux_Obj *valuePtr);
RUX_INT_EXTERN Rux_Obj *RuxLsetFlat(Rux_Interp *interp, Rux_Obj *listPtr,
                                    int indexCount,
                                    Rux_Obj *const indexArray[],
                                    Rux_Obj *valuePtr);

/* ----------------------------------------------------------- dictionaries */

/* Modes of RuxTraceDictPath. */
#define PATH_UPDATE 1 /* unshare every level and link it for invalidation */
#define PATH_EXISTS 2 /* a missing key gives PATH_MISSING, not an error */
#define PATH_CREATE 5 /* update, making missing levels empty dictionaries */
#define PATH_MISSING ((Rux_Obj *)1)

RUX_INT_EXTERN Rux_Obj *RuxTraceDictPath(Rux_Interp *interp, Rux_Obj *dictPtr,
                                         int keyc, Rux_Obj *const keyv[],
                                         int flags);
RUX_INT_EXTERN void InvalidateDictChain(Rux_Obj *dictObj);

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

/* ------------------------------------------- script parser: commands, words */

/* 0xAAAAAAA tokens of 24 bytes is the most one allocation size can cover. */
#define RUX_MAX_PARSE_TOKENS 178956970

RUX_INT_EXTERN void RuxParseInit(Rux_Interp *interp, const char *start,
                                 int numBytes, Rux_Parse *parsePtr);
/* Makes room for append more tokens after the tokenCount in use. */
RUX_INT_EXTERN void RuxGrowParseTokens(Rux_Parse *parsePtr, int append);
RUX_INT_EXTERN int RuxObjCommandComplete(Rux_Obj *objPtr);
RUX_INT_EXTERN int RuxIsLocalScalar(const char *name, int numBytes);

static inline void RuxEnsureParseTokens(Rux_Parse *parsePtr, int append) {
    if (parsePtr->tokenCount + append > parsePtr->tokensAllocated) {
        RuxGrowParseTokens(parsePtr, append);
    }
}

/* The parsed command's text without its terminating newline or semicolon. */
static inline int RuxCommandTextLength(const Rux_Parse *parsePtr) {
    int length = parsePtr->commandLength;
    if (length > 0 && parsePtr->terminator == parsePtr->commandStart + length - 1 &&
        (CHAR_TYPE(*parsePtr->terminator) & CHAR_COMMAND_END)) {
        length--;
    }
    return length;
}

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

/* ---------------------------------------------------------- format engine */

/* The engine behind Rux_AppendPrintfToObj, for callers holding a va_list. */
RUX_INT_EXTERN void AppendPrintfToObjVA(Rux_Obj *objPtr, const char *format,
                                        va_list argList);

/* ------------------------------------------- interpreter core records */

/*
 * The records of the interpreter core, in the order the core is built, with
 * the Interp record itself last because it embeds several of them.  Which
 * source file owns (creates, frees and keeps the invariants of) each record:
 *
 *   interp/interp.cpp     Interp, AssocDataEntry, OpCmdClientData (the
 *                         built-in tables: interp/builtins.h)
 *   interp/command.cpp    Command, CompileProc slots, hidden commands
 *   interp/cmdname.cpp    CommandNameCache
 *   interp/result.cpp     InterpState (and Rux_SavedResult)
 *   interp/eval.cpp       NRCallback and the callback stack
 *   interp/evalstr.cpp    CommandFrame, CommandWordRef, CommandWordRefBC
 *   interp/returnopts.cpp return options, errorInfo and the error stack
 *   interp/namespace.cpp  Namespace, CallFrame, NamespacePathEntry,
 *                         ImportRef, ImportedCmdData
 *   interp/resolve.cpp    ResolverEntry
 *   interp/proc.cpp       Proc, CompiledLocal, LocalCache
 *   interp/ensemble.cpp   EnsembleConfig, EnsembleRewrite
 *   interp/var.cpp        Rux_Var, VarEntry, VarHashTable, ArraySearchRecord
 *   interp/vartrace.cpp   VarTraceEntry, RunningVarTrace, ScriptVarTrace
 *   interp/trace.cpp      CmdTraceEntry, RunningCmdTrace, RunningInterpTrace,
 *                         InterpTraceEntry, ScriptCmdTrace, StringTraceData
 *   interp/coroutine.cpp  CoroutineRecord, CoroutineContext
 *   interp/cancel.cpp     CancelRecord
 *   interp/limits.cpp     InterpLimits, LimitHandler, ScriptLimitCallback
 *   bytecode/literal.cpp  LiteralTable, LiteralEntry
 *   bytecode/execenv.cpp  ExecEnv, ExecStack
 *
 * Records of later subsystems (bytecode, child interpreters, the object
 * system) appear here only as opaque pointers.  Internal functions take the
 * public Rux_Interp handle and the internal record types for everything else.
 */

typedef struct Rux_Command Command;
typedef struct Interp Interp;
typedef struct Namespace Namespace;
typedef struct NamespacePathEntry NamespacePathEntry;
typedef struct CallFrame CallFrame;
typedef struct CommandFrame CommandFrame;
typedef struct CommandWordRef CommandWordRef;
typedef struct CommandWordRefBC CommandWordRefBC;
typedef struct CommandNameCache CommandNameCache;
typedef struct ImportRef ImportRef;
typedef struct ImportedCmdData ImportedCmdData;
typedef struct NRCallback NRCallback;
typedef struct ExecEnv ExecEnv;
typedef struct ExecStack ExecStack;
typedef struct CoroutineRecord CoroutineRecord;
typedef struct CoroutineContext CoroutineContext;
typedef struct LiteralTable LiteralTable;
typedef struct LiteralEntry LiteralEntry;
typedef struct Proc Proc;
typedef struct CompiledLocal CompiledLocal;
typedef struct LocalCache LocalCache;
typedef struct EnsembleConfig EnsembleConfig;
typedef struct EnsembleRewrite EnsembleRewrite;
typedef struct ResolverEntry ResolverEntry;
typedef struct VarEntry VarEntry;
typedef struct VarHashTable VarHashTable;
typedef struct ArraySearchRecord ArraySearchRecord;
typedef struct VarTraceEntry VarTraceEntry;
typedef struct RunningVarTrace RunningVarTrace;
typedef struct ScriptVarTrace ScriptVarTrace;
typedef struct CmdTraceEntry CmdTraceEntry;
typedef struct RunningCmdTrace RunningCmdTrace;
typedef struct RunningInterpTrace RunningInterpTrace;
typedef struct InterpTraceEntry InterpTraceEntry;
typedef struct ScriptCmdTrace ScriptCmdTrace;
typedef struct StringTraceData StringTraceData;
typedef struct InterpState InterpState;
typedef struct AssocDataEntry AssocDataEntry;
typedef struct CancelRecord CancelRecord;
typedef struct InterpLimits InterpLimits;
typedef struct LimitHandler LimitHandler;
typedef struct ScriptLimitCallback ScriptLimitCallback;

/* Records of later subsystems, reached only through pointers here. */
typedef struct ByteCode ByteCode;
typedef struct CompileEnv CompileEnv;
typedef struct CommandLineInfo CommandLineInfo;
typedef struct InterpInfo InterpInfo;
typedef struct RuxOOFoundation RuxOOFoundation;

/* ------------------------------- interpreter record and life cycle */

/* Interp.flags */
#define INTERP_DELETED 0x1
#define ERROR_ALREADY_LOGGED 0x4
#define INTERP_DEBUG_FRAME 0x10
#define NO_INLINE_COMPILE 0x20
#define INTERP_IS_SAFE 0x80
#define TRACE_SCRIPT_ACTIVE 0x200
#define ERROR_LEGACY_COPY 0x800
#define EVAL_CANCELED 0x1000
/* RUX_CANCEL_UNWIND (0x100000, rux.h) shares this word. */

/* Interp.evalFlags: set for the next evaluation only, which clears them. */
#define EVAL_FROM_FILE 0x2
#define EVAL_ALLOW_EXCEPTIONS 0x4
#define EVAL_IN_CONTEXT 0x8
#define EVAL_REDIRECTED 0x10

struct AssocDataEntry {
    Rux_InterpDeleteProc *proc; /* may be null */
    Rux_ClientData clientData;
};

/* Compiles one command inline: 0 when code was emitted, 1 to decline. */
typedef int(CompileProc)(Rux_Interp *interp, Rux_Parse *parsePtr,
                         Command *cmdPtr, CompileEnv *envPtr);

/* Client data of each ::rux::mathop command, taken from its row. */
typedef struct OpCmdClientData {
    const char *op;
    const char *expected;
    union {
        int operandCount;
        int identity;
    };
} OpCmdClientData;

RUX_INT_EXTERN int RuxHideUnsafeCommands(Rux_Interp *interp);
RUX_INT_EXTERN void RuxFinalizeEvaluation(void);

/* ------------------------------------ command table, command names */

/* Command.flags; a running trace's own bits are added while it runs. */
#define COMMAND_DELETED 0x1
#define COMMAND_TRACE_ACTIVE 0x2
#define COMMAND_HAS_EXEC_TRACES 0x4

/* The record behind every Rux_Command token. */
struct Rux_Command {
    Rux_HashEntry *entry;    /* null once removed from its table */
    Namespace *namespacePtr;
    int refCount;            /* the table, callers and cached references */
    int epoch;               /* bumped on delete, rename and hide */
    CompileProc *compileProc;
    Rux_ObjCmdProc *objectProc;
    Rux_ClientData objectProcData;
    Rux_CmdProc *stringProc;
    Rux_ClientData stringProcData;
    Rux_CmdDeleteProc *deleteProc;
    Rux_ClientData deleteData;
    int flags;
    ImportRef *importRefs;   /* commands that import this one */
    CmdTraceEntry *traces;   /* rename, delete and execution traces */
    Rux_ObjCmdProc *nrProc;
};

/* A command that imports another names it here... */
struct ImportedCmdData {
    Command *realCommand; /* may itself be an imported command */
    Command *selfCommand;
};

/* ...and the imported command keeps a list of its importers. */
struct ImportRef {
    Command *importedCommand;
    ImportRef *next;
};

/* What a "cmdName" value remembers of its last look-up. */
struct CommandNameCache {
    Command *command;      /* one reference held */
    Namespace *contextNs;  /* null for names beginning with "::" */
    long contextNsId;      /* tells a new namespace at the same address */
    int contextNsEpoch;
    int commandEpoch;
    int useCount;          /* "cmdName" values sharing this record */
};

#define RUX_INVOKE_HIDDEN 0x1
#define RUX_INVOKE_NO_ERROR_INFO 0x4

RUX_INT_EXTERN int RuxInvokeStringCommand(Rux_ClientData clientData,
                                          Rux_Interp *interp, int objc,
                                          Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInvokeObjectCommand(Rux_ClientData clientData,
                                          Rux_Interp *interp, int argc,
                                          const char *argv[]);
RUX_INT_EXTERN int RuxRenameCommand(Rux_Interp *interp, const char *oldName,
                                    const char *newName);
RUX_INT_EXTERN int RuxObjInvoke(Rux_Interp *interp, int objc,
                                Rux_Obj *const objv[], int flags);
RUX_INT_EXTERN int RuxObjInvokeNamespace(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         Rux_Namespace *nsPtr, int flags);
RUX_INT_EXTERN void RuxCleanupCommand(Command *cmdPtr);
/* The words as a list value (held once) whose string is the source text
 * when useSource allows; what execution traces see as the command. */
RUX_INT_EXTERN Rux_Obj *GetCommandSource(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         int useSource);
RUX_INT_EXTERN void RuxSetCmdNameObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                     Command *cmdPtr);

/* ---------------------------------------------------- evaluation engine */

/* One queued callback; records are value-cell sized and recycled. */
struct NRCallback {
    Rux_NRPostProc *procedure;
    Rux_ClientData data[4];
    NRCallback *next;
};

RUX_INT_EXTERN int RuxNRRunCallbacks(Rux_Interp *interp, int result,
                                     NRCallback *rootPtr);
RUX_INT_EXTERN int RuxNREvalObjv(Rux_Interp *interp, int objc,
                                 Rux_Obj *const objv[], int flags,
                                 Command *cmdPtr);
RUX_INT_EXTERN void RuxPushTailcallPoint(Rux_Interp *interp);
RUX_INT_EXTERN int RuxInterpReady(Rux_Interp *interp);
/* The completion callback of every invocation; tail calls look for it. */
RUX_INT_EXTERN int NRCommand(Rux_ClientData data[], Rux_Interp *interp,
                             int result);
RUX_INT_EXTERN void ProcessUnexpectedResult(Rux_Interp *interp, int code);

/* ------------------------------- string evaluator and entry points */

/* CommandFrame.kind */
#define LOCATION_EVAL 0
#define LOCATION_EVAL_LIST 1
#define LOCATION_BYTECODE 2
#define LOCATION_PREBYTECODE 3
#define LOCATION_SOURCE 4
#define LOCATION_PROC 5

/* Where an evaluation is, for error lines and frame introspection. */
struct CommandFrame {
    int kind;
    int level;          /* 1 + the enclosing frame's level */
    int *lines;         /* per word: its first line, -1 when unknown */
    int lineCount;
    CallFrame *callFrame;
    CommandFrame *next; /* the enclosing location */
    union {
        Rux_Obj *path;  /* LOCATION_SOURCE: the file, held */
        ByteCode *code; /* the bytecode kinds */
    };
    const unsigned char *pc;
    union {
        const char *commandText;
        Rux_Obj *listValue; /* LOCATION_EVAL_LIST: the list being run */
    };
    int commandLength;
    int nestingLevel;
    CommandWordRefBC *literalArgs;
};

/* Value of a literalArgs entry: where a word of a directly evaluated
 * command was written. */
struct CommandWordRef {
    CommandFrame *frame;
    int word;
    int refCount;
};

/* Value of a literalArgsBC entry; records of one value shadow each other. */
struct CommandWordRefBC {
    CommandFrame *frame;
    int pcOffset;
    int word;
    CommandWordRefBC *shadowed; /* this value's previous record, or null */
    CommandWordRefBC *next;     /* next record of the same command */
    Rux_Obj *value;
};

/* The word index that asks RuxNREvalObjEx for no location record. */
#define RUX_NO_LOCATION_WORD INT32_MIN

RUX_INT_EXTERN int RuxEvalEx(Rux_Interp *interp, const char *script,
                             int numBytes, int flags, int line,
                             int *continuation, const char *outerScript);
RUX_INT_EXTERN int RuxNREvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr,
                                  int flags, const CommandFrame *invoker,
                                  int word);
RUX_INT_EXTERN int RuxEvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr,
                                int flags, const CommandFrame *invoker,
                                int word);
RUX_INT_EXTERN int RuxSubstTokens(Rux_Interp *interp, Rux_Token *tokenPtr,
                                  int count, int *tokensLeftPtr, int line,
                                  int *continuation, const char *outerScript);
RUX_INT_EXTERN void RuxAdvanceLines(int *line, const char *start,
                                    const char *end);
RUX_INT_EXTERN void RuxAdvanceContinuations(int *line, int **positionPtr,
                                            int offset);
RUX_INT_EXTERN void RuxArgumentEnter(Rux_Interp *interp, Rux_Obj **objv,
                                     int objc, CommandFrame *frame);
RUX_INT_EXTERN void RuxArgumentRelease(Rux_Interp *interp, Rux_Obj **objv,
                                       int objc);
RUX_INT_EXTERN void RuxArgumentBCEnter(Rux_Interp *interp, Rux_Obj **objv,
                                       int objc, ByteCode *codePtr,
                                       CommandFrame *frame, int pcOffset);
RUX_INT_EXTERN void RuxArgumentBCRelease(Rux_Interp *interp,
                                         CommandFrame *frame);
RUX_INT_EXTERN void RuxArgumentGet(Rux_Interp *interp, Rux_Obj *objPtr,
                                   CommandFrame **framePtr, int *wordPtr);
/* Tokens for subst: on a parse error the largest parsable prefix is kept
 * and the saved interpreter state (with the error) goes to *statePtr. */
RUX_INT_EXTERN void RuxSubstParse(Rux_Interp *interp, const char *bytes,
                                  int numBytes, int flags, Rux_Parse *parsePtr,
                                  Rux_InterpState *statePtr);

/* ----------------------------------------------------------- substitution */

/* A text compiled for subst: first word its ByteCode (one reference), second
 * the substitution flags it was compiled for.  Not registered. */
RUX_INT_EXTERN const Rux_ObjType substCodeType;

/* The value's "substcode" ByteCode for these flags, compiled when the cached
 * one is missing or stale; never fails, errors are raised when it runs. */
RUX_INT_EXTERN ByteCode *CompileSubstObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                         int flags);
/* The flags of subst's options; an unknown word is an error (its message
 * left in interp when there is one). */
RUX_INT_EXTERN int RuxSubstOptions(Rux_Interp *interp, int numOpts,
                                   Rux_Obj *const opts[], int *flagPtr);

/* -------------------------------------------------------- cancellation */

/* Per-interpreter record of the process-wide cancellation table. */
struct CancelRecord {
    Rux_Interp *interp;
    Rux_AsyncHandler async;
    char *message;  /* owned, not zero-terminated; null: default message */
    int length;
    Rux_ClientData clientData;
    int flags;      /* of the last request */
};


/* ----------------------------------------- tail calls and coroutines */

/* The interpreter fields a coroutine switch saves and restores. */
struct CoroutineContext {
    CallFrame *frame;
    CallFrame *variableFrame;
    CommandFrame *commandFrame;
    Rux_HashTable *literalArgsBC;
};

struct CoroutineRecord {
    Command *command;     /* one reference held */
    ExecEnv *env;         /* null once the coroutine has ended */
    ExecEnv *callerEnv;
    CoroutineContext caller;
    CoroutineContext running;
    Rux_HashTable *literalArgsBC;
    void *stackMarker;    /* null while suspended */
    int levelsAside;
    int resumeArgs;       /* -1: none or one (yield); -2: any (yieldto) */
};


/* ---------------------------- return options and error information */

RUX_INT_EXTERN int RuxMergeReturnOptions(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         Rux_Obj **optionsPtrPtr,
                                         int *codePtr, int *levelPtr);
RUX_INT_EXTERN int RuxProcessReturn(Rux_Interp *interp, int code, int level,
                                    Rux_Obj *returnOpts);
RUX_INT_EXTERN Rux_Obj *RuxNoErrorStack(Rux_Interp *interp,
                                        Rux_Obj *options);
RUX_INT_EXTERN int RuxUpdateReturnInfo(Rux_Interp *interp);
RUX_INT_EXTERN void RuxLogCommandInfo(Rux_Interp *interp, const char *script,
                                      const char *command, int length,
                                      const unsigned char *pc,
                                      Rux_Obj **tosPtr);
RUX_INT_EXTERN void RuxErrorStackResetIf(Rux_Interp *interp,
                                         const char *message, int length);
/* Unset traces of the global errorInfo and errorCode; called directly they
 * set both of a variable's traces in the first place. */
RUX_INT_EXTERN char *EstablishErrorInfoTraces(Rux_ClientData clientData,
                                              Rux_Interp *interp,
                                              const char *part1,
                                              const char *part2, int flags);
RUX_INT_EXTERN char *EstablishErrorCodeTraces(Rux_ClientData clientData,
                                              Rux_Interp *interp,
                                              const char *part1,
                                              const char *part2, int flags);

/* The longest prefix of at most limit bytes of text that ends on a character
 * boundary: every message that quotes script text cuts it there. */
static inline int RuxCutAtCharBoundary(const char *text, int length,
                                       int limit) {
    int cut = limit;
    if (length <= limit) {
        return length;
    }
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) {
        cut--;
    }
    return cut;
}

/* ------------------------------------------ call frames and namespaces */

/* CallFrame.frameFlags; extensions pass these to Rux_PushCallFrame. */
#define FRAME_IS_PROC 0x1
#define FRAME_IS_LAMBDA 0x2 /* always with FRAME_IS_PROC */
#define FRAME_IS_METHOD 0x4 /* always with FRAME_IS_PROC */
#define FRAME_IS_OO_DEFINE 0x8

/* One activation; Rux_CallFrame is storage of exactly this size. */
struct CallFrame {
    Namespace *namespacePtr;
    int frameFlags;
    int wordCount;
    Rux_Obj *const *words; /* not owned */
    CallFrame *caller;     /* null only for the root frame */
    CallFrame *callerVariableFrame;
    int level;             /* 0 for the root frame */
    Proc *procedure;
    VarHashTable *variableTable; /* run-time locals; null until needed */
    int compiledLocalCount;
    Rux_Var *compiledLocals;     /* on the evaluation stack */
    Rux_ClientData clientData;   /* the frame owner's */
    LocalCache *localCache;
    NRCallback *pendingTailcall;
};

/* Namespace.flags */
#define NS_DYING 0x1
#define NS_DEAD 0x2
#define NS_KILLED 0x4
#define NS_NO_INLINE_COMPILE 0x8

/* One element of a command path, linked into the searched namespace's
 * list of path users so its teardown can clear it. */
struct NamespacePathEntry {
    Namespace *namespacePtr; /* null once that namespace is torn down */
    Namespace *owner;        /* whose path this entry belongs to */
    NamespacePathEntry *prev;
    NamespacePathEntry *next;
};

/* The variables of a namespace, the elements of an array, or the run-time
 * locals of a frame: keyed by name values. */
struct VarHashTable {
    Rux_HashTable table;
    Namespace *namespacePtr; /* owner, or null */
};

struct Namespace {
    /* Rux_Namespace, field for field. */
    char *name;
    char *fullName;
    Rux_ClientData clientData;
    Rux_NamespaceDeleteProc *deleteProc;
    Namespace *parent;

    Rux_HashTable childTable;   /* simple name -> Namespace */
    long id;                    /* per-thread serial number; 0 after teardown */
    Rux_Interp *interp;
    unsigned int flags;
    int activationCount;        /* frames running in it */
    int refCount;               /* values caching it */
    Rux_HashTable commandTable; /* simple name -> Command */
    VarHashTable varTable;
    char **exportPatterns;
    int exportPatternCount;
    int exportPatternRoom;
    int commandRefEpoch;
    int resolverEpoch;
    Rux_ResolveCmdProc *cmdResProc;
    Rux_ResolveVarProc *varResProc;
    Rux_ResolveCompiledVarProc *compiledVarResProc;
    int exportLookupEpoch;
    EnsembleConfig *ensembles;  /* those implemented by this namespace */
    Rux_Obj *unknownHandler;    /* one reference, or null */
    int commandPathLength;
    NamespacePathEntry *commandPath;
    NamespacePathEntry *pathUsers;
    Rux_NamespaceDeleteProc *earlyDeleteProc;
};

RUX_INT_EXTERN int RuxPushStackFrame(Rux_Interp *interp,
                                     CallFrame **framePtrPtr,
                                     Namespace *nsPtr, int frameFlags);
RUX_INT_EXTERN void RuxPopStackFrame(Rux_Interp *interp);
RUX_INT_EXTERN void RuxTeardownNamespace(Namespace *nsPtr);
RUX_INT_EXTERN void RuxNsDecrRefCount(Namespace *nsPtr);
RUX_INT_EXTERN Rux_HashTable *RuxGetNamespaceCommandTable(Rux_Namespace *nsPtr);
RUX_INT_EXTERN Rux_HashTable *RuxGetNamespaceChildTable(Rux_Namespace *nsPtr);
RUX_INT_EXTERN void RuxInitNamespaceSubsystem(void);

/* ----------------------------------- name resolution, export, import */

RUX_INT_EXTERN int RuxGetNamespaceForQualName(Rux_Interp *interp,
                                              const char *qualName,
                                              Namespace *cxtNsPtr, int flags,
                                              Namespace **nsPtrPtr,
                                              Namespace **altNsPtrPtr,
                                              Namespace **actualCxtPtrPtr,
                                              const char **simpleNamePtr);
RUX_INT_EXTERN void RuxResetShadowedCmdRefs(Rux_Interp *interp,
                                            Command *newCmdPtr);
RUX_INT_EXTERN void RuxSetNsPath(Namespace *nsPtr, int pathLength,
                                 Namespace *pathAry[]);
RUX_INT_EXTERN void RuxInvalidateNsPath(Namespace *nsPtr);
RUX_INT_EXTERN void RuxFreeExportPatterns(Namespace *nsPtr);
RUX_INT_EXTERN Command *RuxGetOriginalCommand(Command *cmdPtr);
RUX_INT_EXTERN int RuxObjGetFrame(Rux_Interp *interp, Rux_Obj *objPtr,
                                  CallFrame **framePtrPtr);
RUX_INT_EXTERN int RuxGetFrame(Rux_Interp *interp, const char *name,
                               CallFrame **framePtrPtr);

/* ----------------------------------------------------------- resolvers */

/* One named resolver set of an interpreter; the newest is first. */
struct ResolverEntry {
    char *name; /* owned */
    Rux_ResolveCmdProc *cmdResProc;
    Rux_ResolveVarProc *varResProc;
    Rux_ResolveCompiledVarProc *compiledVarResProc;
    ResolverEntry *next;
};

/* ------------------------------------------------------ variable storage */

/* Rux_Var.flags */
#define VF_ARRAY 0x1
#define VF_LINK 0x2
#define VF_HASHED 0x4
#define VF_ENTRY_GONE 0x8
#define VF_TRACED_READ 0x10
#define VF_TRACED_WRITE 0x20
#define VF_TRACED_UNSET 0x40
#define VF_DECLARED 0x80
#define VF_ARGUMENT 0x100
#define VF_TEMPORARY 0x200
#define VF_ARGS 0x400
#define VF_TRACED_ARRAY 0x800
#define VF_ELEMENT 0x1000
#define VF_IN_TRACE 0x2000
#define VF_SEARCHED 0x4000
#define VF_RESOLVED 0x8000

#define VF_ALL_TRACES 0x870
#define VF_ENTRY_BITS 0x108C
#define VF_KIND_BITS 0x3

/* Internal access flag: no variable resolvers, no fallback to the global
 * namespace. */
#define RUX_VAR_NO_RESOLVERS 0x40000

struct Rux_Var {
    unsigned int flags;
    union {
        Rux_Obj *objPtr;       /* a scalar's value, one reference; or null */
        VarHashTable *tablePtr; /* VF_ARRAY: the elements, never null */
        Rux_Var *linkPtr;       /* VF_LINK: the variable this one stands for */
    } value;
};

/* A variable that lives in a hash table; a VarEntry pointer is a Rux_Var
 * pointer. */
struct VarEntry {
    Rux_Var var;
    int refCount;       /* table, links, declaration and running operations */
    Rux_HashEntry entry; /* key: the name value; client data: this record */
};

/* Caches of name look-ups kept in name values. */
RUX_INT_EXTERN const Rux_ObjType localVarNameType;
RUX_INT_EXTERN const Rux_ObjType ruxParsedVarNameType;
RUX_INT_EXTERN const Rux_HashKeyType ruxVarHashKeyType;

/* Reasons shown by the look-up messages. */
RUX_INT_EXTERN const char noSuchVar[];
RUX_INT_EXTERN const char isArray[];
RUX_INT_EXTERN const char needArray[];
RUX_INT_EXTERN const char noSuchElement[];
RUX_INT_EXTERN const char danglingElement[];
RUX_INT_EXTERN const char danglingVar[];
RUX_INT_EXTERN const char badNamespace[];
RUX_INT_EXTERN const char missingName[];
RUX_INT_EXTERN const char isArrayElement[];

static inline int RuxIsVarArray(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ARRAY) != 0;
}
static inline int RuxIsVarLink(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_LINK) != 0;
}
static inline int RuxIsVarScalar(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_KIND_BITS) == 0;
}
static inline int RuxIsVarUndefined(const Rux_Var *varPtr) {
    return varPtr->value.objPtr == NULL;
}
static inline int RuxIsVarHashed(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_HASHED) != 0;
}
static inline int RuxIsVarEntryGone(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ENTRY_GONE) != 0;
}
static inline int RuxIsVarElement(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ELEMENT) != 0;
}
static inline int RuxIsVarTraced(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ALL_TRACES) != 0;
}
static inline int RuxIsVarInTrace(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_IN_TRACE) != 0;
}
/* Only for records with VF_HASHED. */
static inline VarEntry *RuxVarEntryOf(Rux_Var *varPtr) {
    return (VarEntry *)varPtr;
}

RUX_INT_EXTERN Rux_Var *RuxObjLookupVarEx(Rux_Interp *interp,
                                          Rux_Obj *part1Ptr,
                                          Rux_Obj *part2Ptr, int flags,
                                          const char *operation,
                                          int createPart1, int createPart2,
                                          Rux_Var **arrayPtrPtr);
RUX_INT_EXTERN Rux_Var *RuxObjLookupVar(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                        const char *part2, int flags,
                                        const char *operation,
                                        int createPart1, int createPart2,
                                        Rux_Var **arrayPtrPtr);
RUX_INT_EXTERN Rux_Var *RuxLookupVar(Rux_Interp *interp, const char *part1,
                                     const char *part2, int flags,
                                     const char *operation, int createPart1,
                                     int createPart2, Rux_Var **arrayPtrPtr);
RUX_INT_EXTERN Rux_Var *RuxLookupSimpleVar(Rux_Interp *interp,
                                           Rux_Obj *varNamePtr, int flags,
                                           int create, const char **reasonPtr,
                                           int *indexPtr);
RUX_INT_EXTERN Rux_Var *RuxLookupArrayElement(Rux_Interp *interp,
                                              Rux_Obj *arrayNamePtr,
                                              Rux_Obj *elNamePtr, int flags,
                                              const char *operation,
                                              int createArray, int createElem,
                                              Rux_Var *arrayPtr, int index);
RUX_INT_EXTERN Rux_Var *VarHashCreateVar(VarHashTable *tablePtr,
                                         Rux_Obj *key, int *newPtr);
RUX_INT_EXTERN Rux_Var *VarHashFirstVar(VarHashTable *tablePtr,
                                        Rux_HashSearch *searchPtr);
RUX_INT_EXTERN Rux_Var *VarHashNextVar(Rux_HashSearch *searchPtr);
RUX_INT_EXTERN Rux_Var *RuxVarHashCreateVar(VarHashTable *tablePtr,
                                            const char *key, int *newPtr);
RUX_INT_EXTERN void RuxInitVarHashTable(VarHashTable *tablePtr,
                                        Namespace *nsPtr);
RUX_INT_EXTERN void RuxCleanupVar(Rux_Var *varPtr, Rux_Var *arrayPtr);
RUX_INT_EXTERN int RuxPtrObjMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr,
                                      Rux_Obj *myNamePtr, int myFlags,
                                      int index);
RUX_INT_EXTERN int RuxPtrMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr,
                                   const char *myName, int myFlags,
                                   int index);
RUX_INT_EXTERN void RuxDeleteNamespaceVars(Namespace *nsPtr);
RUX_INT_EXTERN void RuxDeleteVars(Rux_Interp *interp, VarHashTable *tablePtr);
RUX_INT_EXTERN void RuxDeleteCompiledLocalVars(Rux_Interp *interp,
                                               CallFrame *framePtr);
RUX_INT_EXTERN void RuxObjVarErrMsg(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                    Rux_Obj *part2Ptr, const char *operation,
                                    const char *reason, int index);
RUX_INT_EXTERN void RuxVarErrMsg(Rux_Interp *interp, const char *part1,
                                 const char *part2, const char *operation,
                                 const char *reason);

/* A VarEntry's count, name, table and hash entry; only for VF_HASHED. */
static inline int *RuxVarHashRefCount(Rux_Var *varPtr) {
    return &RuxVarEntryOf(varPtr)->refCount;
}
static inline Rux_Obj *RuxVarHashGetKey(Rux_Var *varPtr) {
    return RuxVarEntryOf(varPtr)->entry.key.objPtr;
}
static inline VarHashTable *RuxVarHashTableOf(Rux_Var *varPtr) {
    return (VarHashTable *)RuxVarEntryOf(varPtr)->entry.tablePtr;
}
static inline Rux_Var *RuxVarHashGetValue(Rux_HashEntry *hPtr) {
    return (Rux_Var *)hPtr->clientData;
}
static inline Rux_Var *RuxVarHashFindVar(VarHashTable *tablePtr,
                                         Rux_Obj *key) {
    return VarHashCreateVar(tablePtr, key, NULL);
}

RUX_INT_EXTERN Rux_Var *ObjFindNamespaceVar(Rux_Interp *interp,
                                            Rux_Obj *namePtr,
                                            Rux_Namespace *contextNsPtr,
                                            int flags);
RUX_INT_EXTERN int ObjMakeUpvar(Rux_Interp *interp, CallFrame *framePtr,
                                Rux_Obj *otherP1Ptr, const char *otherP2,
                                int otherFlags, Rux_Obj *myNamePtr,
                                int myFlags, int index);
RUX_INT_EXTERN void UnsetVarStruct(Rux_Var *varPtr, Rux_Var *arrayPtr,
                                   Interp *iPtr, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, int flags, int index);
/* The name value of compiled local index of the current variable frame. */
RUX_INT_EXTERN Rux_Obj *RuxLocalVarName(Rux_Interp *interp, int index);
/* Closes every open search of an array and clears VF_SEARCHED. */
RUX_INT_EXTERN void RuxDeleteSearches(Interp *iPtr, Rux_Var *arrayVarPtr);

/* --------------------------------------------------- variable operations */

/* One open "array startsearch". */
struct ArraySearchRecord {
    int id;
    Rux_Var *array;
    Rux_HashSearch walk;
    Rux_HashEntry *nextEntry; /* null: advance the walk first */
    ArraySearchRecord *next;  /* next search of the same array */
};

RUX_INT_EXTERN Rux_Obj *RuxPtrGetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, int flags, int index);
RUX_INT_EXTERN Rux_Obj *RuxPtrSetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, Rux_Obj *newValuePtr,
                                     int flags, int index);
RUX_INT_EXTERN Rux_Obj *RuxPtrIncrObjVar(Rux_Interp *interp, Rux_Var *varPtr,
                                         Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                         Rux_Obj *part2Ptr,
                                         Rux_Obj *incrPtr, int flags,
                                         int index);
RUX_INT_EXTERN int RuxPtrUnsetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                  Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                  Rux_Obj *part2Ptr, int flags, int index);
RUX_INT_EXTERN Rux_Obj *RuxIncrObjVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                       Rux_Obj *part2Ptr, Rux_Obj *incrPtr,
                                       int flags);
RUX_INT_EXTERN int RuxObjUnsetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, int flags);
RUX_INT_EXTERN int RuxArraySet(Rux_Interp *interp, Rux_Obj *arrayNameObj,
                               Rux_Obj *arrayElemObj);
RUX_INT_EXTERN Rux_Command *RuxInitArrayCmd(Rux_Interp *interp);
RUX_INT_EXTERN int RuxInfoVarsCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                  int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInfoGlobalsCmd(Rux_ClientData clientData,
                                     Rux_Interp *interp, int objc,
                                     Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInfoLocalsCmd(Rux_ClientData clientData,
                                    Rux_Interp *interp, int objc,
                                    Rux_Obj *const objv[]);

/* ------------------------------------------------- running bytecode */

/* Adds an integer increment to an unshared integer value in place. */
RUX_INT_EXTERN int RuxIncrObj(Rux_Interp *interp, Rux_Obj *valuePtr,
                              Rux_Obj *incrPtr);
/* Values naming an instruction (never registered by name). */
RUX_INT_EXTERN const Rux_ObjType ruxInstNameType;
RUX_INT_EXTERN Rux_Obj *RuxNewInstNameObj(int opcode);
/* Fills the interpreter's inner-context list for the instruction at pc,
 * whose operands end at tosPtr, and returns it. */
RUX_INT_EXTERN Rux_Obj *RuxGetInnerContext(Rux_Interp *interp,
                                           const unsigned char *pc,
                                           Rux_Obj **tosPtr);

/* ------------------------------------------------------ variable traces */

/* One registration on a variable; the newest is first in its list. */
struct VarTraceEntry {
    Rux_VarTraceProc *proc;
    Rux_ClientData clientData;
    int flags; /* masked with RUX_VTRACE_FLAGS */
    VarTraceEntry *next;
};

/* The registration bits a trace keeps. */
#define RUX_VTRACE_FLAGS 0x19870

/* One trace-calling walk, on the caller's stack; removals move nextTrace. */
struct RunningVarTrace {
    Rux_Var *variable;
    VarTraceEntry *nextTrace;
    RunningVarTrace *next; /* the enclosing walk */
};

/* What the trace command registers: the entry's client data points at
 * the script part, and the block is freed as one. */
typedef struct VarTraceScript {
    int operationFlags; /* plus RUX_TRACE_DESTROYED once an unset removed it */
    int scriptLength;
    char script[1];     /* scriptLength bytes and a terminating zero */
} VarTraceScript;

struct ScriptVarTrace {
    VarTraceEntry traceEntry;
    VarTraceScript script;
};

RUX_INT_EXTERN int RuxCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr,
                                    Rux_Var *varPtr, const char *part1,
                                    const char *part2, int flags,
                                    int leaveErrMsg);
RUX_INT_EXTERN int RuxObjCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr,
                                       Rux_Var *varPtr, Rux_Obj *part1Ptr,
                                       Rux_Obj *part2Ptr, int flags,
                                       int leaveErrMsg, int index);
RUX_INT_EXTERN Rux_Var *RuxVarTraceExists(Rux_Interp *interp,
                                          const char *varName);
RUX_INT_EXTERN int TraceVariableObjCmd(Rux_Interp *interp, int optionIndex,
                                       int objc, Rux_Obj *const objv[]);

/* ------------------------------- command, execution, interpreter traces */

/* The registration bits a command trace keeps. */
#define RUX_CMDTRACE_FLAGS 0x600F

struct CmdTraceEntry {
    Rux_CommandTraceProc *proc;
    Rux_ClientData clientData;
    int flags;
    CmdTraceEntry *next;
    int refCount; /* 1 when made */
};

struct RunningCmdTrace {
    RunningCmdTrace *next; /* the enclosing walk */
    Command *command;
    CmdTraceEntry *nextTrace;
    int reverseScan;
};

struct RunningInterpTrace {
    RunningInterpTrace *next;
    InterpTraceEntry *nextTrace;
    int reverseScan;
};

/* An interpreter-wide trace; its address is the Rux_Trace token. */
struct InterpTraceEntry {
    int level; /* 0 or less: every level */
    Rux_CmdObjTraceProc *proc;
    Rux_ClientData clientData;
    InterpTraceEntry *next;
    int flags;
    Rux_CmdObjTraceDeleteProc *delProc;
};

/* Client data of a registration made by the trace command. */
struct ScriptCmdTrace {
    int operationFlags; /* 0 once removed while its script runs */
    int scriptLength;
    Rux_Trace stepTrace;
    int startLevel;
    char *startCommand; /* heap */
    int currentFlags;
    int currentCode;
    int refCount;
    char script[1];
};

struct StringTraceData {
    Rux_CmdTraceProc *proc;
    Rux_ClientData clientData;
};


/* -------------------------------- compile environment, bytecode records */

/* The records are in bytecode/ruxCompile.h; the calls here are those the
 * other folders make. */
typedef struct InstructionInfo InstructionInfo;

/* Runs after a script is compiled, before it is packed. */
typedef int(CompileHookProc)(Rux_Interp *interp, CompileEnv *envPtr,
                             Rux_ClientData clientData);

RUX_INT_EXTERN const InstructionInfo *RuxGetInstructionTable(void);
RUX_INT_EXTERN int RuxSetByteCodeFromAny(Rux_Interp *interp, Rux_Obj *objPtr,
                                         CompileHookProc *hookProc,
                                         Rux_ClientData clientData);
RUX_INT_EXTERN void RuxCleanupByteCode(ByteCode *codePtr);
/* Frees the line records left in an interpreter's bytecodeLines table. */
RUX_INT_EXTERN void RuxFreeBytecodeLines(Rux_HashTable *tablePtr);
RUX_INT_EXTERN void RuxInitAuxDataTypeTable(void);
RUX_INT_EXTERN void RuxFinalizeAuxDataTypeTable(void);

/* ---------------------------------------------------------- literal tables */

/* Registration flags. */
#define LITERAL_ON_HEAP 0x1  /* the callee adopts or frees the text */
#define LITERAL_CMD_NAME 0x2

/* One literal: in the global table its count is the number of compiled
 * units using it; in a compilation's literal array the count is -1. */
struct LiteralEntry {
    LiteralEntry *next;
    Rux_Obj *value;
    int refCount;
    Namespace *namespacePtr; /* command-name literals only */
};

struct LiteralTable {
    LiteralEntry **buckets;
    LiteralEntry *staticBuckets[RUX_SMALL_HASH_TABLE];
    int numBuckets;
    int numEntries;
    int rebuildSize;
    int mask;
};

RUX_INT_EXTERN void RuxInitLiteralTable(LiteralTable *tablePtr);
RUX_INT_EXTERN void RuxDeleteLiteralTable(Rux_Interp *interp,
                                          LiteralTable *tablePtr);
RUX_INT_EXTERN int RuxRegisterLiteral(CompileEnv *envPtr, char *bytes,
                                      int length, int flags);
/* hash (unsigned) -1: computed here; newPtr null: look up only. */
RUX_INT_EXTERN Rux_Obj *RuxCreateLiteral(Rux_Interp *interp, char *bytes,
                                         int length, unsigned int hash,
                                         int *newPtr, Namespace *nsPtr,
                                         int flags,
                                         LiteralEntry **globalPtrPtr);
RUX_INT_EXTERN int RuxAddLiteralObj(CompileEnv *envPtr, Rux_Obj *objPtr,
                                    LiteralEntry **litPtrPtr);
RUX_INT_EXTERN LiteralEntry *RuxLookupLiteralEntry(Rux_Interp *interp,
                                                   Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxHideLiteral(Rux_Interp *interp, CompileEnv *envPtr,
                                   int index);
RUX_INT_EXTERN void RuxReleaseLiteral(Rux_Interp *interp, Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxInvalidateCmdLiteral(Rux_Interp *interp,
                                            const char *name,
                                            Namespace *nsPtr);

/* ------------------------------------- execution environment and stack */

/* One segment of the evaluation stack: header, then the words. */
struct ExecStack {
    ExecStack *prev;
    ExecStack *next;   /* at most one, and empty */
    Rux_Obj **marker;  /* marker word of the newest block, or null */
    Rux_Obj **end;     /* last word of the segment */
    Rux_Obj **top;     /* last word in use; one before words[] when empty */
    Rux_Obj *words[1];
};

struct ExecEnv {
    ExecStack *currentSegment;
    Rux_Obj *constantZero; /* integers 0 and 1, one reference each */
    Rux_Obj *constantOne;
    Rux_Interp *interp;
    NRCallback *pendingCallbacks; /* top of the callback stack */
    CoroutineRecord *coroutine;   /* null for an interpreter's own */
    int rewinding;
};

RUX_INT_EXTERN ExecEnv *RuxCreateExecEnv(Rux_Interp *interp, int size);
RUX_INT_EXTERN void RuxDeleteExecEnv(ExecEnv *eePtr);
RUX_INT_EXTERN void RuxFinalizeExecution(void);
RUX_INT_EXTERN void *RuxStackAlloc(Rux_Interp *interp, int numBytes);
RUX_INT_EXTERN void *RuxStackRealloc(Rux_Interp *interp, void *ptr,
                                     int numBytes);
RUX_INT_EXTERN void RuxStackFree(Rux_Interp *interp, void *freePtr);
/* Room for growth more words above the top: a new block (move 0), or the
 * newest block grown in place or carried whole to a new segment (move 1).
 * Returns the block's start; the caller sets the segment's top. */
RUX_INT_EXTERN Rux_Obj **RuxGrowEvaluationStack(ExecEnv *eePtr, int growth,
                                                int move);

/* --------------------------------------------------- procedure records */

struct Proc {
    Rux_Interp *interp;
    int refCount;        /* the command or lambda, calls, "procbody" values */
    Command *command;    /* null for a lambda not running */
    Rux_Obj *body;       /* one reference; compiled in place */
    int argumentCount;
    int compiledLocalCount;
    CompiledLocal *firstLocal; /* in slot order, arguments first */
    CompiledLocal *lastLocal;
};

/* One heap block: the header, then the name with its terminating zero. */
struct CompiledLocal {
    CompiledLocal *next;
    int nameLength;
    int frameIndex;
    int flags;               /* VF_ARGUMENT, VF_TEMPORARY, VF_ARGS, VF_RESOLVED */
    Rux_Obj *defaultValue;   /* one reference, or null */
    Rux_CompiledVarResolution *resolverData;
    char name[1];
};

RUX_INT_EXTERN int RuxCreateProc(Rux_Interp *interp, Namespace *nsPtr,
                                 const char *procName, Rux_Obj *argsPtr,
                                 Rux_Obj *bodyPtr, Proc **procPtrPtr);
RUX_INT_EXTERN Proc *RuxFindProc(Rux_Interp *interp, const char *procName);
RUX_INT_EXTERN Proc *RuxIsProc(Command *cmdPtr);
RUX_INT_EXTERN Rux_ObjCmdProc *RuxGetObjInterpProc(void);
RUX_INT_EXTERN int RuxProcCompileProc(Rux_Interp *interp, Proc *procPtr,
                                      Rux_Obj *bodyPtr, Namespace *nsPtr,
                                      const char *description,
                                      const char *procName);
RUX_INT_EXTERN void RuxProcDeleteProc(Rux_ClientData clientData);
RUX_INT_EXTERN void RuxProcCleanupProc(Proc *procPtr);
RUX_INT_EXTERN Rux_Obj *RuxNewProcBodyObj(Proc *procPtr);

/* ------------------------------------------- procedure calls and lambdas */

/* Shared by a body's bytecode and every frame running it: the local names,
 * then one argument prototype (a Rux_Var) per formal argument. */
struct LocalCache {
    int refCount;
    int nameCount;
    Rux_Obj *names[1]; /* nameCount entries; null for temporaries */
};

static inline Rux_Var *RuxLocalCacheArgPrototypes(LocalCache *cachePtr) {
    return (Rux_Var *)&cachePtr->names[cachePtr->nameCount];
}

/* Adds the line naming the procedure to the error information. */
typedef void(ProcErrorProc)(Rux_Interp *interp, Rux_Obj *procNameObj);

RUX_INT_EXTERN int RuxObjInterpProc(Rux_ClientData clientData,
                                    Rux_Interp *interp, int objc,
                                    Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxNRInterpProc(Rux_ClientData clientData,
                                   Rux_Interp *interp, int objc,
                                   Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxNRInterpProcCore(Rux_Interp *interp,
                                       Rux_Obj *procNameObj, int skip,
                                       ProcErrorProc *errorProc);
RUX_INT_EXTERN void RuxInitCompiledLocals(Rux_Interp *interp,
                                          CallFrame *framePtr,
                                          Namespace *nsPtr);
RUX_INT_EXTERN void RuxFreeLocalCache(Rux_Interp *interp,
                                      LocalCache *cachePtr);

/* What frame introspection shows of a frame whose command has no table
 * entry (a running lambda): its command's stringProcData points here. */
typedef struct ExtraFrameField {
    const char *name;
    Rux_Obj *(*proc)(Rux_ClientData clientData); /* null: value is fixed */
    Rux_ClientData clientData;
    Rux_Obj *value;
} ExtraFrameField;

typedef struct ExtraFrameInfo {
    int length;
    ExtraFrameField fields[2];
} ExtraFrameInfo;

/* ----------------------------------------------------------- ensembles */

/* EnsembleConfig.flags; RUX_ENSEMBLE_PREFIX (rux.h) is the third bit. */
#define ENSEMBLE_DEAD 0x1
#define ENSEMBLE_COMPILE 0x4

struct EnsembleConfig {
    Namespace *namespacePtr;
    Command *command;
    int epoch;            /* export look-up epoch of the last table build */
    char **sortedNames;   /* keys of subcommandTable in strcmp order */
    Rux_HashTable subcommandTable; /* name -> target prefix list, held */
    EnsembleConfig *next; /* points to itself once unlinked */
    int flags;
    Rux_Obj *mappingDict;
    Rux_Obj *subcommandList;
    Rux_Obj *unknownHandler;
    Rux_Obj *parameterList;
    int parameterCount;
};

/* The words a user typed, kept while ensembles rewrite them. */
struct EnsembleRewrite {
    Rux_Obj *const *sourceWords; /* null when no rewrite is active */
    int removedCount;
    int insertedCount;
};

RUX_INT_EXTERN int RuxInitRewriteEnsemble(Rux_Interp *interp, int removed,
                                          int inserted,
                                          Rux_Obj *const *words);
RUX_INT_EXTERN void RuxResetRewriteEnsemble(Rux_Interp *interp,
                                            int isRootEnsemble);
RUX_INT_EXTERN int RuxClearRootEnsemble(Rux_ClientData data[],
                                        Rux_Interp *interp, int result);

/* A dispatched subcommand word remembers its ensemble and target here. */
typedef struct EnsembleCmdRep {
    Namespace *namespacePtr; /* one reference of its count */
    int epoch;
    Command *token;
    char *fullSubcmdName;    /* heap copy */
    Rux_Obj *realPrefixObj;  /* one reference */
} EnsembleCmdRep;

RUX_INT_EXTERN const Rux_ObjType ruxEnsembleCmdType;

/* One row of a built-in ensemble's map; a null name ends the table. */
typedef struct EnsembleMapEntry {
    const char *name;
    Rux_ObjCmdProc *proc;
    CompileProc *compileProc;
    Rux_ObjCmdProc *nreProc;
    Rux_ClientData clientData;
    int unsafe;
} EnsembleMapEntry;

RUX_INT_EXTERN Rux_Command *RuxMakeEnsemble(Rux_Interp *interp,
                                            const char *name,
                                            const EnsembleMapEntry map[]);

/* ------------------------------- control, error and evaluation commands */

/* The source line of each of the n elements of a list-shaped script word
 * whose first character is on the given line (-1 for elements past the
 * text); with elements given, their continuation lines are recorded too. */
RUX_INT_EXTERN void RuxListLines(Rux_Obj *listObj, int line, int n, int *lines,
                                 Rux_Obj *const *elems);

/* ---------------------------------------------------- interpreter result */

/* Behind a Rux_InterpState handle. */
struct InterpState {
    int status;
    int errorAlreadyLogged; /* the ERROR_ALREADY_LOGGED bit */
    int returnLevel;
    int returnCode;
    Rux_Obj *errorInfo;
    Rux_Obj *errorCode;
    Rux_Obj *returnOptions;
    Rux_Obj *objResult;
    Rux_Obj *errorStack;
    int resetErrorStack;
};

/* ----------------------------------------------------- resource limits */

#define LIMIT_HANDLER_ACTIVE 0x1
#define LIMIT_HANDLER_DELETED 0x2

struct LimitHandler {
    int flags;
    Rux_LimitHandlerProc *handlerProc;
    Rux_ClientData clientData;
    Rux_LimitHandlerDeleteProc *deleteProc; /* may be null */
    LimitHandler *prev;
    LimitHandler *next;
};

/* A script a parent attached to one limit of a child. */
struct ScriptLimitCallback {
    Rux_Interp *ownerInterp;
    Rux_Obj *script;
    int limitType;
    Rux_HashEntry *ownerEntry; /* null once detached */
};

struct InterpLimits {
    int activeTypes;
    int tickCounter;
    int exceededTypes;
    int commandLimit;
    LimitHandler *commandHandlers;
    int commandGranularity;
    Rux_Time timeLimit;
    LimitHandler *timeHandlers;
    int timeGranularity;
    Rux_TimerToken timeEvent;
    Rux_HashTable scriptCallbacks; /* {child, type} -> ScriptLimitCallback */
};


/* ------------------------------------------- function tables (head) */

struct RuxStubs;
RUX_INT_EXTERN const struct RuxStubs ruxStubs;
RUX_INT_EXTERN const RuxStubHooks ruxStubHooks;

/* ------------------------------------------------------ the interpreter */

/* The whole interpreter record; a Rux_Interp handle points at its start. */
struct Interp {
    /* Rux_Interp, field for field. */
    char *stringResult;
    Rux_FreeProc *stringResultFree;
    int errorLineNumber;
    const struct RuxStubs *functionTable;

    RuxHandle selfHandle;
    Namespace *globalNamespace;
    Rux_HashTable *hiddenCommands;
    InterpInfo *childInterpInfo;
    int nestingLevel;
    int nestingLimit;
    CallFrame *currentFrame;
    CallFrame *variableFrame; /* differs from currentFrame under uplevel */
    RunningVarTrace *activeVarTraces;
    int returnCode;
    CallFrame *rootFrame;
    Namespace *lookupNamespace; /* consumed by the next invocation */
    char *appendBuffer;
    int appendAvailable;
    int appendUsed;
    Rux_HashTable packageTable;
    char *packageUnknownScript;
    int commandCount;
    int evalFlags;
    LiteralTable literalTable;
    int compileEpoch;
    Proc *compiledProcedure;
    ResolverEntry *resolvers;
    Rux_Obj *scriptFile;
    int flags;
    long randomSeed;
    InterpTraceEntry *traces;
    Rux_HashTable *assocData;
    ExecEnv *execEnv;
    Rux_Obj *emptyValue;
    char resultSpace[RUX_RESULT_SIZE + 1];
    Rux_Obj *objResult;
    Rux_ThreadId threadId;
    RunningCmdTrace *activeCommandTraces;
    RunningInterpTrace *activeInterpTraces;
    int tracesForbiddingInline;
    Rux_Obj *returnOptions;
    Rux_Obj *errorInfo;
    Rux_Obj *errorInfoVarName;
    Rux_Obj *errorCode;
    Rux_Obj *errorCodeVarName;
    int returnLevel;
    InterpLimits limits;
    EnsembleRewrite ensembleRewrite;
    Rux_Obj *channelMessage;
    CommandFrame *commandFrame;
    CommandFrame *invokingFrame;
    int invokingWord;
    Rux_HashTable *procBodyLines; /* Proc -> CommandFrame */
    Rux_HashTable *bytecodeLines; /* ByteCode -> CommandLineInfo */
    Rux_HashTable *literalArgsBC; /* value -> CommandWordRefBC chain */
    Rux_HashTable *literalArgs;   /* value -> CommandWordRef */
    ContLineLoc *scriptContinuations;
    int packagePreference;
    Rux_HashTable varTraces;   /* Rux_Var -> VarTraceEntry list */
    Rux_HashTable varSearches; /* Rux_Var -> ArraySearchRecord list */
    /* The creating thread's allocator cache, whose free value cells also
     * serve as callback records; its layout belongs to the allocator. */
    void *allocCache;
    int *asyncReady;
    RuxOOFoundation *objectFoundation;
    NRCallback *deferredCallbacks;
    Rux_AsyncHandler asyncCancel;
    Rux_Obj *asyncCancelMessage;
    Rux_Obj *errorStack;
    Rux_Obj *upLiteral;
    Rux_Obj *callLiteral;
    Rux_Obj *innerLiteral;
    Rux_Obj *innerContext;
    int resetErrorStack;
};

/* ------------------------ raising errors; small helpers every folder uses */

#ifdef __cplusplus
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

inline Interp *RuxAsInterp(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

/* Small integers ride in pointer-sized slots: client data, hash keys and
 * values, the words of an internal form. */
inline void *RuxIntToPtr(intptr_t value) { return reinterpret_cast<void *>(value); }
template <typename Integer = int> inline Integer RuxPtrToInt(const void *ptr) {
    return static_cast<Integer>(reinterpret_cast<intptr_t>(ptr));
}

/* Frees a value's internal form and leaves it untyped with its string form. */
inline void RuxFreeIntRep(Rux_Obj *objPtr) {
    if (objPtr->typePtr != nullptr && objPtr->typePtr->freeIntRepProc != nullptr) {
        objPtr->typePtr->freeIntRepProc(objPtr);
    }
    objPtr->typePtr = nullptr;
}

/* The namespace of the current variable frame (the global one while the
 * root frame is still being made). */
inline Namespace *RuxCurrentNamespace(Interp *iPtr) {
    return iPtr->variableFrame != nullptr ? iPtr->variableFrame->namespacePtr
                                          : iPtr->globalNamespace;
}

/* The one way to raise an error: the message pieces, joined, become the
 * result and the words the error code.  Pieces are joined, never formatted:
 * most quote a word the caller gave, which must not pass through a format
 * string.  Returns RUX_ERROR; with no interpreter it only returns, for the
 * calls that report when given one. */
int RuxRaise(Rux_Interp *interp, std::initializer_list<std::string_view> message,
             std::initializer_list<std::string_view> code);

/* Raises the error of a feature not built yet: "<what> not yet available",
 * what being "<feature>:" unless given, with the error code
 * RUX UNAVAILABLE <feature>. */
int RuxUnavailable(Rux_Interp *interp, std::string_view feature,
                   std::initializer_list<std::string_view> what = {});

/* Makes the pieces, joined, the result: for a result that is no error, or
 * an error whose code is set apart. */
void RuxSetResultPieces(Rux_Interp *interp, std::initializer_list<std::string_view> pieces);

/* The decimal text of an integer, as a message piece or error-code word:
 * RuxRaise(interp, {"bad count \"", RuxDecimal(count), "\""}, ...). */
class RuxDecimal {
  public:
    explicit RuxDecimal(long long value)
        : length_(std::to_chars(text_, text_ + sizeof(text_), value).ptr - text_) {}
    operator std::string_view() const { return {text_, static_cast<size_t>(length_)}; }

  private:
    char text_[24];
    std::ptrdiff_t length_;
};
#endif

/* ---------------------------------------------------------------- numbers */

/* Neither is registered: "booleanString" caches a boolean word with its
 * text, "bignum" holds an integer that does not fit a long. */
RUX_INT_EXTERN const Rux_ObjType ruxBooleanType;
RUX_INT_EXTERN const Rux_ObjType ruxBignumType;

/* The value of a hexadecimal digit, or -1; inline for the scanners of
 * numbers and backslash sequences. */
static inline int RuxHexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/* Flags of RuxParseNumber. */
#define NUMBER_DECIMAL_ONLY 0x01
#define NUMBER_OCTAL_ONLY 0x02
#define NUMBER_HEX_ONLY 0x04
#define NUMBER_INTEGER_ONLY 0x08
#define NUMBER_SCAN_PREFIXES 0x10
#define NUMBER_NO_WHITESPACE 0x20
#define NUMBER_BINARY_ONLY 0x40

/* NumberKind: what RuxGetNumberFromObj points at.  Kind 2, a separate wide
 * integer, does not exist: longs are 64 bits wide. */
#define RUX_NUMBER_LONG 1
#define RUX_NUMBER_BIG 3
#define RUX_NUMBER_DOUBLE 4
#define RUX_NUMBER_NAN 5

RUX_INT_EXTERN int RuxParseNumber(Rux_Interp *interp, Rux_Obj *objPtr,
                                  const char *expected, const char *bytes,
                                  int numBytes, const char **endPtrPtr,
                                  int flags);
RUX_INT_EXTERN int RuxGetNumberFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                       Rux_ClientData *clientDataPtr,
                                       int *typePtr);
/* Leaves "expected integer but got ..." in interp, when there is one. */
RUX_INT_EXTERN void RuxExpectedIntegerError(Rux_Interp *interp, Rux_Obj *objPtr);

RUX_INT_EXTERN void RuxSetBignumIntRep(Rux_Obj *objPtr, mp_int *bignumValue);
RUX_INT_EXTERN void RuxBNInitBignumFromLong(mp_int *bignumValue, long initVal);
RUX_INT_EXTERN void RuxBNInitBignumFromWideUInt(mp_int *bignumValue,
                                                Rux_WideUInt initVal);
RUX_INT_EXTERN void RuxBNInitBignumFromWideInt(mp_int *bignumValue,
                                               Rux_WideInt initVal);
RUX_INT_EXTERN void RuxBNCheck(mp_err status, const char *where);
RUX_INT_EXTERN int RuxBN_epoch(void);
RUX_INT_EXTERN int RuxBN_revision(void);

/* Digits needed for a 64-bit magnitude: the limit below which a big integer
 * may still be read as a machine word. */
#define RUX_BIGNUM_WORD_DIGITS ((64 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT)

/*
 * A "bignum" value keeps its mp_int in its two internal words: ptr1 is the
 * digit array and ptr2 packs sign << 30 | alloc << 15 | used when both counts
 * fit 15 bits; larger integers keep a separate header record in ptr1 with
 * ptr2 all ones.  Unpacking lends out the value's own digits, not a copy.
 */
#define RUX_BIGNUM_PACK_MAX 0x7FFF
#define RUX_BIGNUM_UNPACKED ((void *)~(uintptr_t)0)

static inline void RuxUnpackBignum(const Rux_Obj *objPtr, mp_int *bignumValue) {
    if (objPtr->internalRep.twoPtrValue.ptr2 == RUX_BIGNUM_UNPACKED) {
        *bignumValue = *(const mp_int *)objPtr->internalRep.twoPtrValue.ptr1;
        return;
    }
    uintptr_t packed = (uintptr_t)objPtr->internalRep.twoPtrValue.ptr2;
    bignumValue->dp = (mp_digit *)objPtr->internalRep.twoPtrValue.ptr1;
    bignumValue->sign = (mp_sign)(packed >> 30);
    bignumValue->alloc = (int)((packed >> 15) & RUX_BIGNUM_PACK_MAX);
    bignumValue->used = (int)(packed & RUX_BIGNUM_PACK_MAX);
}

/* The magnitude of a big integer as an unsigned word, when it is below 2^64. */
static inline int RuxBignumMagnitude(const mp_int *bignumValue, Rux_WideUInt *magPtr) {
    if (bignumValue->used > RUX_BIGNUM_WORD_DIGITS || mp_count_bits(bignumValue) > 64) {
        return 0;
    }
    *magPtr = mp_get_mag_u64(bignumValue);
    return 1;
}

/* ------------------- built-in commands: lists, lsearch, lsort, math */

/* Interp.flags: the interpreter's random generator has been seeded. */
#define RAND_SEED_INITIALIZED 0x40

/* The ::rux::mathfunc commands; the wrappers of the platform's functions
 * take the function as client data. */
RUX_INT_EXTERN Rux_ObjCmdProc ExprAbsFunc, ExprUnaryFunc, ExprBinaryFunc,
    ExprBoolFunc, ExprCeilFunc, ExprDoubleFunc, ExprEntierFunc, ExprFloorFunc,
    ExprIntFunc, ExprIsqrtFunc, ExprRandFunc, ExprRoundFunc, ExprSqrtFunc,
    ExprSrandFunc, ExprWideFunc;

/* Expressions call their functions as commands of this namespace.  Compiled
 * calls name them without the leading "::", so that a namespace of the
 * caller's own may supply a function of the same name. */
#define RUX_MATHFUNC_NAMESPACE "::rux::mathfunc"
#define RUX_MATHFUNC_PREFIX RUX_MATHFUNC_NAMESPACE "::"
#define RUX_MATHFUNC_RELATIVE_PREFIX (RUX_MATHFUNC_PREFIX + 2)

/*
 * The functions of expressions, in creation order: name, object procedure,
 * the platform function the generic wrappers call (their client data), the
 * operand by which callBuiltinFunc1 names the function (-1: it has none) and
 * the number of operands that instruction passes.
 */
#define RUX_MATH_FUNCTIONS(X)                                                 \
    X(abs, ExprAbsFunc, nullptr, 19, 1)                                       \
    X(acos, ExprUnaryFunc, ::acos, 0, 1)                                      \
    X(asin, ExprUnaryFunc, ::asin, 1, 1)                                      \
    X(atan, ExprUnaryFunc, ::atan, 2, 1)                                      \
    X(atan2, ExprBinaryFunc, ::atan2, 3, 2)                                   \
    X(bool, ExprBoolFunc, nullptr, -1, 1)                                     \
    X(ceil, ExprCeilFunc, nullptr, 4, 1)                                      \
    X(cos, ExprUnaryFunc, ::cos, 5, 1)                                        \
    X(cosh, ExprUnaryFunc, ::cosh, 6, 1)                                      \
    X(double, ExprDoubleFunc, nullptr, 20, 1)                                 \
    X(entier, ExprEntierFunc, nullptr, -1, 1)                                 \
    X(exp, ExprUnaryFunc, ::exp, 7, 1)                                        \
    X(floor, ExprFloorFunc, nullptr, 8, 1)                                    \
    X(fmod, ExprBinaryFunc, ::fmod, 9, 2)                                     \
    X(hypot, ExprBinaryFunc, ::hypot, 10, 2)                                  \
    X(int, ExprIntFunc, nullptr, 21, 1)                                       \
    X(isqrt, ExprIsqrtFunc, nullptr, -1, 1)                                   \
    X(log, ExprUnaryFunc, ::log, 11, 1)                                       \
    X(log10, ExprUnaryFunc, ::log10, 12, 1)                                   \
    X(pow, ExprBinaryFunc, ::pow, 13, 2)                                      \
    X(rand, ExprRandFunc, nullptr, 22, 0)                                     \
    X(round, ExprRoundFunc, nullptr, 23, 1)                                   \
    X(sin, ExprUnaryFunc, ::sin, 14, 1)                                       \
    X(sinh, ExprUnaryFunc, ::sinh, 15, 1)                                     \
    X(sqrt, ExprSqrtFunc, nullptr, 16, 1)                                     \
    X(srand, ExprSrandFunc, nullptr, 24, 1)                                   \
    X(tan, ExprUnaryFunc, ::tan, 17, 1)                                       \
    X(tanh, ExprUnaryFunc, ::tanh, 18, 1)                                     \
    X(wide, ExprWideFunc, nullptr, 25, 1)

/* The ::rux::mathop commands. */
RUX_INT_EXTERN Rux_ObjCmdProc RuxSingleOpCmd, RuxVariadicOpCmd,
    RuxNoIdentOpCmd, RuxSortingOpCmd;

/* ::rux::unsupported::representation */
RUX_INT_EXTERN Rux_ObjCmdProc Rux_RepresentationCmd;

/* The object procedure of a command whose work is done by its non-recursive
 * procedure: it runs that procedure on a trampoline of its own. */
#define RUX_NR_OBJ_PROC(objProc, nrProc)                                      \
    int objProc(Rux_ClientData clientData, Rux_Interp *interp, int objc,      \
                Rux_Obj *const objv[]) {                                      \
        return Rux_NRCallObjProc(interp, nrProc, clientData, objc, objv);     \
    }

#include "ruxPlaceholders.h"

/* Whether the tick-th check is one at which a limit of this granularity is
 * looked at. */
static inline int RuxLimitTickDue(int ticks, int granularity) {
    return granularity == 1 || (granularity > 0 && ticks % granularity == 0);
}

/*
 * The checks made after every command and every 64th instruction: pending
 * asynchronous handlers see the code in *codePtr and may replace it, then a
 * requested cancellation and the resource limits are consulted.  Returns
 * RUX_ERROR when one of them stops the evaluation (its message left), else
 * RUX_OK.  After a command, cancellation and limits are consulted only while
 * its code is still RUX_OK (okOnly); the bytecode loop, which may be running
 * the handler of a caught code, consults them whatever the code.  An
 * interpreter with none of these pending pays three tests of its own fields.
 */
static inline int RuxCheckPending(Interp *iPtr, int *codePtr, int okOnly) {
    Rux_Interp *interp = (Rux_Interp *)iPtr;
    if (iPtr->asyncReady != NULL && *iPtr->asyncReady && Rux_AsyncInvoke != NULL) {
        *codePtr = Rux_AsyncInvoke(interp, *codePtr);
        if (*codePtr == RUX_ERROR) {
            return RUX_ERROR;
        }
    }
    if (okOnly && *codePtr != RUX_OK) {
        return RUX_OK;
    }
    if ((iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) && Rux_Canceled != NULL &&
        Rux_Canceled(interp, RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
        return RUX_ERROR;
    }
    InterpLimits *limitsPtr = &iPtr->limits;
    if (limitsPtr->activeTypes != 0) {
        const int ticks = ++limitsPtr->tickCounter;
        if ((((limitsPtr->activeTypes & RUX_LIMIT_TYPE_COMMANDS) &&
              RuxLimitTickDue(ticks, limitsPtr->commandGranularity)) ||
             ((limitsPtr->activeTypes & RUX_LIMIT_TYPE_TIME) &&
              RuxLimitTickDue(ticks, limitsPtr->timeGranularity))) &&
            Rux_LimitCheck != NULL && Rux_LimitCheck(interp) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

#endif /* RUX_INT_H */
