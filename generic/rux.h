/*
 * rux.h - the public interface of the Rux core library (librux8.6).
 *
 * Everything here is C-compatible: extensions compiled against this header
 * read Rux_Obj, the hash-table records and Rux_DString directly, so their
 * layouts are a binary interface and must not change.
 */
#ifndef RUX_H
#define RUX_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Big integers are libtommath's records; extensions build against the same
 * header. */
#include <tommath.h>

#ifdef __cplusplus
#define RUX_EXTERN_C_BEGIN extern "C" {
#define RUX_EXTERN_C_END }
#else
#define RUX_EXTERN_C_BEGIN
#define RUX_EXTERN_C_END
#endif

#define RUX_EXTERN extern __attribute__((visibility("default")))

RUX_EXTERN_C_BEGIN

/* ------------------------------------------------------------------ version */

#define RUX_MAJOR_VERSION 8
#define RUX_MINOR_VERSION 6
#define RUX_RELEASE_LEVEL 2 /* final */
#define RUX_RELEASE_SERIAL 0
#define RUX_VERSION "8.6"
#define RUX_PATCH_LEVEL "8.6.0"

/* ------------------------------------------------------------ basic types */

typedef void *Rux_ClientData;
typedef int64_t Rux_WideInt;
typedef uint64_t Rux_WideUInt;

#define RUX_OK 0
#define RUX_ERROR 1
#define RUX_RETURN 2
#define RUX_BREAK 3
#define RUX_CONTINUE 4

/* Free-procedure markers accepted wherever a Rux_FreeProc is taken. */
typedef void(Rux_FreeProc)(void *blockPtr);
#define RUX_VOLATILE ((Rux_FreeProc *)1)
#define RUX_STATIC ((Rux_FreeProc *)0)
#define RUX_DYNAMIC ((Rux_FreeProc *)3)

/* Opaque records defined by later layers. */
typedef struct Rux_Encoding_ *Rux_Encoding;

/* The public prefix of an interpreter: the only fields extensions read. */
typedef struct Rux_Interp {
    char *stringResult;
    Rux_FreeProc *stringResultFree;
    int errorLineNumber;
    const void *functionTable;
} Rux_Interp;

/* ------------------------------------------------------------- the value */

struct Rux_ObjType;

typedef struct Rux_Obj {
    int refCount;
    char *bytes;
    int length;
    const struct Rux_ObjType *typePtr;
    union {
        long longValue;
        double doubleValue;
        void *otherValuePtr;
        Rux_WideInt wideValue;
        struct {
            void *ptr1;
            void *ptr2;
        } twoPtrValue;
        struct {
            void *ptr;
            unsigned long value;
        } ptrAndLongRep;
    } internalRep;
} Rux_Obj;

typedef void(Rux_FreeInternalRepProc)(Rux_Obj *objPtr);
typedef void(Rux_DupInternalRepProc)(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
typedef void(Rux_UpdateStringProc)(Rux_Obj *objPtr);
typedef int(Rux_SetFromAnyProc)(Rux_Interp *interp, Rux_Obj *objPtr);

typedef struct Rux_ObjType {
    const char *name;
    Rux_FreeInternalRepProc *freeIntRepProc;
    Rux_DupInternalRepProc *dupIntRepProc;
    Rux_UpdateStringProc *updateStringProc;
    Rux_SetFromAnyProc *setFromAnyProc;
} Rux_ObjType;

RUX_EXTERN Rux_Obj *Rux_NewObj(void);
RUX_EXTERN Rux_Obj *Rux_DbNewObj(const char *file, int line);
RUX_EXTERN void Rux_DbIncrRefCount(Rux_Obj *objPtr, const char *file, int line);
RUX_EXTERN void Rux_DbDecrRefCount(Rux_Obj *objPtr, const char *file, int line);
RUX_EXTERN int Rux_DbIsShared(Rux_Obj *objPtr, const char *file, int line);
RUX_EXTERN void RuxFreeObj(Rux_Obj *objPtr);
RUX_EXTERN Rux_Obj *Rux_DuplicateObj(Rux_Obj *objPtr);
RUX_EXTERN char *Rux_GetString(Rux_Obj *objPtr);
RUX_EXTERN char *Rux_GetStringFromObj(Rux_Obj *objPtr, int *lengthPtr);
RUX_EXTERN void Rux_InvalidateStringRep(Rux_Obj *objPtr);
RUX_EXTERN void Rux_RegisterObjType(const Rux_ObjType *typePtr);
RUX_EXTERN const Rux_ObjType *Rux_GetObjType(const char *typeName);
RUX_EXTERN int Rux_AppendAllObjTypes(Rux_Interp *interp, Rux_Obj *objPtr);
RUX_EXTERN int Rux_ConvertToType(Rux_Interp *interp, Rux_Obj *objPtr,
                                 const Rux_ObjType *typePtr);

/* The usual inline forms; the functions above are their out-of-line twins. */
#define Rux_IncrRefCount(objPtr) (++(objPtr)->refCount)
#define Rux_DecrRefCount(objPtr)                                              \
    do {                                                                      \
        Rux_Obj *_rux_objPtr = (objPtr);                                      \
        if (--_rux_objPtr->refCount <= 0) {                                   \
            RuxFreeObj(_rux_objPtr);                                          \
        }                                                                     \
    } while (0)
#define Rux_IsShared(objPtr) ((objPtr)->refCount > 1)

/* ---------------------------------------------------------------- memory */

RUX_EXTERN char *Rux_Alloc(unsigned int size);
RUX_EXTERN char *Rux_AttemptAlloc(unsigned int size);
RUX_EXTERN char *Rux_Realloc(char *ptr, unsigned int size);
RUX_EXTERN char *Rux_AttemptRealloc(char *ptr, unsigned int size);
RUX_EXTERN void Rux_Free(char *ptr);
RUX_EXTERN char *Rux_DbCkalloc(unsigned int size, const char *file, int line);
RUX_EXTERN char *Rux_DbCkrealloc(char *ptr, unsigned int size,
                                 const char *file, int line);
RUX_EXTERN char *Rux_AttemptDbCkalloc(unsigned int size, const char *file,
                                      int line);
RUX_EXTERN char *Rux_AttemptDbCkrealloc(char *ptr, unsigned int size,
                                        const char *file, int line);
RUX_EXTERN void Rux_DbCkfree(char *ptr, const char *file, int line);
RUX_EXTERN void Rux_InitMemory(Rux_Interp *interp);
RUX_EXTERN int Rux_DumpActiveMemory(const char *fileName);
RUX_EXTERN void Rux_ValidateAllMemory(const char *file, int line);

#define ruxalloc(size) Rux_Alloc(size)
#define ruxfree(ptr) Rux_Free((char *)(ptr))

/* --------------------------------------------------------- panic, preserve */

typedef void(Rux_PanicProc)(const char *format, ...);

RUX_EXTERN void Rux_SetPanicProc(Rux_PanicProc *panicProc);
RUX_EXTERN void Rux_Panic(const char *format, ...)
    __attribute__((format(printf, 1, 2), noreturn));
RUX_EXTERN void Rux_PanicVA(const char *format, va_list argList)
    __attribute__((noreturn));

RUX_EXTERN void Rux_Preserve(Rux_ClientData clientData);
RUX_EXTERN void Rux_Release(Rux_ClientData clientData);
RUX_EXTERN void Rux_EventuallyFree(Rux_ClientData clientData,
                                   Rux_FreeProc *freeProc);

/* ------------------------------------------------------- threads and time */

typedef struct Rux_Mutex_ *Rux_Mutex;
typedef struct Rux_Condition_ *Rux_Condition;
typedef struct Rux_ThreadDataKey_ *Rux_ThreadDataKey;
typedef struct Rux_ThreadId_ *Rux_ThreadId;

typedef struct Rux_Time {
    long sec;
    long usec;
} Rux_Time;

typedef void *(Rux_ThreadCreateProc)(Rux_ClientData clientData);
#define RUX_THREAD_CREATE_RETURN return 0
#define RUX_THREAD_DEFAULT_STACK 0
#define RUX_THREAD_NOFLAGS 0x0
#define RUX_THREAD_JOINABLE 0x1

RUX_EXTERN int Rux_CreateThread(Rux_ThreadId *idPtr, Rux_ThreadCreateProc *proc,
                                Rux_ClientData clientData, int stackSize,
                                int flags);
RUX_EXTERN int Rux_JoinThread(Rux_ThreadId threadId, int *result);
RUX_EXTERN void Rux_ExitThread(int status) __attribute__((noreturn));
RUX_EXTERN Rux_ThreadId Rux_GetCurrentThread(void);
RUX_EXTERN void Rux_MutexLock(Rux_Mutex *mutexPtr);
RUX_EXTERN void Rux_MutexUnlock(Rux_Mutex *mutexPtr);
RUX_EXTERN void Rux_MutexFinalize(Rux_Mutex *mutexPtr);
RUX_EXTERN void Rux_ConditionWait(Rux_Condition *condPtr, Rux_Mutex *mutexPtr,
                                  const Rux_Time *timePtr);
RUX_EXTERN void Rux_ConditionNotify(Rux_Condition *condPtr);
RUX_EXTERN void Rux_ConditionFinalize(Rux_Condition *condPtr);
RUX_EXTERN void *Rux_GetThreadData(Rux_ThreadDataKey *keyPtr, int size);
RUX_EXTERN Rux_Mutex *Rux_GetAllocMutex(void);
RUX_EXTERN void Rux_GetTime(Rux_Time *timePtr);

/* ------------------------------------------------- exit and finalisation */

typedef void(Rux_ExitProc)(Rux_ClientData clientData);

RUX_EXTERN void Rux_CreateExitHandler(Rux_ExitProc *proc,
                                      Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteExitHandler(Rux_ExitProc *proc,
                                      Rux_ClientData clientData);
RUX_EXTERN void Rux_CreateThreadExitHandler(Rux_ExitProc *proc,
                                            Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteThreadExitHandler(Rux_ExitProc *proc,
                                            Rux_ClientData clientData);
RUX_EXTERN Rux_ExitProc *Rux_SetExitProc(Rux_ExitProc *proc);
RUX_EXTERN void Rux_Exit(int status) __attribute__((noreturn));
RUX_EXTERN void Rux_Finalize(void);
RUX_EXTERN void Rux_FinalizeThread(void);

/* ------------------------------------------------------------ hash tables */

typedef struct Rux_HashKeyType Rux_HashKeyType;
typedef struct Rux_HashTable Rux_HashTable;
typedef struct Rux_HashEntry Rux_HashEntry;

typedef unsigned int(Rux_HashKeyProc)(Rux_HashTable *tablePtr, void *keyPtr);
typedef int(Rux_CompareHashKeysProc)(void *keyPtr, Rux_HashEntry *hPtr);
typedef Rux_HashEntry *(Rux_AllocHashEntryProc)(Rux_HashTable *tablePtr,
                                                void *keyPtr);
typedef void(Rux_FreeHashEntryProc)(Rux_HashEntry *hPtr);

struct Rux_HashEntry {
    Rux_HashEntry *nextPtr;
    Rux_HashTable *tablePtr;
    size_t hash;
    Rux_ClientData clientData;
    union {
        char *oneWordValue;
        Rux_Obj *objPtr;
        int words[1];
        char string[1];
    } key;
};

#define RUX_HASH_KEY_TYPE_VERSION 1
#define RUX_HASH_KEY_RANDOMIZE_HASH 0x1
#define RUX_HASH_KEY_SYSTEM_HASH 0x2

struct Rux_HashKeyType {
    int version;
    int flags;
    Rux_HashKeyProc *hashKeyProc;
    Rux_CompareHashKeysProc *compareKeysProc;
    Rux_AllocHashEntryProc *allocEntryProc;
    Rux_FreeHashEntryProc *freeEntryProc;
};

#define RUX_SMALL_HASH_TABLE 4

struct Rux_HashTable {
    Rux_HashEntry **buckets;
    Rux_HashEntry *staticBuckets[RUX_SMALL_HASH_TABLE];
    int numBuckets;
    int numEntries;
    int rebuildSize;
    int downShift;
    int mask;
    int keyType;
    Rux_HashEntry *(*findProc)(Rux_HashTable *tablePtr, const char *key);
    Rux_HashEntry *(*createProc)(Rux_HashTable *tablePtr, const char *key,
                                 int *newPtr);
    const Rux_HashKeyType *typePtr;
};

typedef struct Rux_HashSearch {
    Rux_HashTable *tablePtr;
    int nextIndex;
    Rux_HashEntry *nextEntryPtr;
} Rux_HashSearch;

#define RUX_STRING_KEYS 0
#define RUX_ONE_WORD_KEYS 1
#define RUX_CUSTOM_TYPE_KEYS (-2)
#define RUX_CUSTOM_PTR_KEYS (-1)

#define Rux_GetHashValue(h) ((h)->clientData)
#define Rux_SetHashValue(h, value) ((h)->clientData = (Rux_ClientData)(value))
#define Rux_GetHashKey(tablePtr, h)                                           \
    ((void *)(((tablePtr)->keyType == RUX_ONE_WORD_KEYS ||                    \
               (tablePtr)->keyType == RUX_CUSTOM_PTR_KEYS)                    \
                  ? (h)->key.oneWordValue                                     \
                  : (h)->key.string))

RUX_EXTERN void Rux_InitHashTable(Rux_HashTable *tablePtr, int keyType);
RUX_EXTERN void Rux_InitCustomHashTable(Rux_HashTable *tablePtr, int keyType,
                                        const Rux_HashKeyType *typePtr);
RUX_EXTERN void Rux_InitObjHashTable(Rux_HashTable *tablePtr);
RUX_EXTERN Rux_HashEntry *Rux_FindHashEntry(Rux_HashTable *tablePtr,
                                            const void *key);
RUX_EXTERN Rux_HashEntry *Rux_CreateHashEntry(Rux_HashTable *tablePtr,
                                              const void *key, int *newPtr);
RUX_EXTERN void Rux_DeleteHashEntry(Rux_HashEntry *entryPtr);
RUX_EXTERN void Rux_DeleteHashTable(Rux_HashTable *tablePtr);
RUX_EXTERN Rux_HashEntry *Rux_FirstHashEntry(Rux_HashTable *tablePtr,
                                             Rux_HashSearch *searchPtr);
RUX_EXTERN Rux_HashEntry *Rux_NextHashEntry(Rux_HashSearch *searchPtr);
RUX_EXTERN char *Rux_HashStats(Rux_HashTable *tablePtr);

/* ---------------------------------------------------------- string values */

/* Characters here are Rux_UniChar, declared with UTF-8 below. */
RUX_EXTERN Rux_Obj *Rux_NewStringObj(const char *bytes, int length);
RUX_EXTERN Rux_Obj *Rux_DbNewStringObj(const char *bytes, int length,
                                       const char *file, int line);
RUX_EXTERN Rux_Obj *Rux_NewUnicodeObj(const unsigned short *unicode,
                                      int numChars);
RUX_EXTERN void Rux_SetStringObj(Rux_Obj *objPtr, const char *bytes,
                                 int length);
RUX_EXTERN void Rux_SetUnicodeObj(Rux_Obj *objPtr,
                                  const unsigned short *unicode,
                                  int numChars);
RUX_EXTERN int Rux_GetCharLength(Rux_Obj *objPtr);
RUX_EXTERN unsigned short Rux_GetUniChar(Rux_Obj *objPtr, int index);
RUX_EXTERN unsigned short *Rux_GetUnicode(Rux_Obj *objPtr);
RUX_EXTERN unsigned short *Rux_GetUnicodeFromObj(Rux_Obj *objPtr,
                                                 int *lengthPtr);
RUX_EXTERN Rux_Obj *Rux_GetRange(Rux_Obj *objPtr, int first, int last);
RUX_EXTERN void Rux_SetObjLength(Rux_Obj *objPtr, int length);
RUX_EXTERN int Rux_AttemptSetObjLength(Rux_Obj *objPtr, int length);
RUX_EXTERN void Rux_AppendToObj(Rux_Obj *objPtr, const char *bytes,
                                int length);
RUX_EXTERN void Rux_AppendUnicodeToObj(Rux_Obj *objPtr,
                                       const unsigned short *unicode,
                                       int length);
RUX_EXTERN void Rux_AppendObjToObj(Rux_Obj *objPtr, Rux_Obj *appendObjPtr);
RUX_EXTERN void Rux_AppendStringsToObj(Rux_Obj *objPtr, ...);
RUX_EXTERN void Rux_AppendStringsToObjVA(Rux_Obj *objPtr, va_list argList);
RUX_EXTERN void Rux_AppendLimitedToObj(Rux_Obj *objPtr, const char *bytes,
                                       int length, int limit,
                                       const char *ellipsis);

/* ------------------------------------------------------------ byte arrays */

RUX_EXTERN Rux_Obj *Rux_NewByteArrayObj(const unsigned char *bytes,
                                        int length);
RUX_EXTERN Rux_Obj *Rux_DbNewByteArrayObj(const unsigned char *bytes,
                                          int length, const char *file,
                                          int line);
RUX_EXTERN void Rux_SetByteArrayObj(Rux_Obj *objPtr,
                                    const unsigned char *bytes, int length);
RUX_EXTERN unsigned char *Rux_GetByteArrayFromObj(Rux_Obj *objPtr,
                                                  int *lengthPtr);
RUX_EXTERN unsigned char *Rux_SetByteArrayLength(Rux_Obj *objPtr,
                                                 int length);

/* ------------------------------------------------- interpreters, results */

RUX_EXTERN Rux_Interp *Rux_CreateInterp(void);
RUX_EXTERN void Rux_DeleteInterp(Rux_Interp *interp);
RUX_EXTERN void Rux_SetObjResult(Rux_Interp *interp, Rux_Obj *resultObjPtr);
RUX_EXTERN Rux_Obj *Rux_GetObjResult(Rux_Interp *interp);
RUX_EXTERN void Rux_ResetResult(Rux_Interp *interp);
RUX_EXTERN const char *Rux_GetStringResult(Rux_Interp *interp);
RUX_EXTERN void Rux_SetObjErrorCode(Rux_Interp *interp, Rux_Obj *errorObjPtr);
RUX_EXTERN void Rux_SetErrorCode(Rux_Interp *interp, ...);
RUX_EXTERN void Rux_SetErrorCodeVA(Rux_Interp *interp, va_list argList);

/* -------------------------------------------------------- dynamic strings */

#define RUX_DSTRING_STATIC_SIZE 200

typedef struct Rux_DString {
    char *string;
    int length;
    int spaceAvl;
    char staticSpace[RUX_DSTRING_STATIC_SIZE];
} Rux_DString;

#define Rux_DStringLength(dsPtr) ((dsPtr)->length)
#define Rux_DStringValue(dsPtr) ((dsPtr)->string)
#define Rux_DStringTrunc Rux_DStringSetLength

RUX_EXTERN void Rux_DStringInit(Rux_DString *dsPtr);
RUX_EXTERN char *Rux_DStringAppend(Rux_DString *dsPtr, const char *bytes,
                                   int length);
RUX_EXTERN char *Rux_DStringAppendElement(Rux_DString *dsPtr,
                                          const char *element);
RUX_EXTERN void Rux_DStringSetLength(Rux_DString *dsPtr, int length);
RUX_EXTERN void Rux_DStringFree(Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringStartSublist(Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringEndSublist(Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringResult(Rux_Interp *interp, Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringGetResult(Rux_Interp *interp, Rux_DString *dsPtr);

/* Glob matching: "*", "?", "[set]" with ranges, and "\\" quoting. */
RUX_EXTERN int Rux_StringMatch(const char *str, const char *pattern);
RUX_EXTERN int Rux_StringCaseMatch(const char *str, const char *pattern,
                                   int nocase);

/* Doubles as text under the thread's precision; dst needs this much room. */
#define RUX_DOUBLE_SPACE 27
RUX_EXTERN void Rux_PrintDouble(Rux_Interp *interp, double value, char *dst);

RUX_EXTERN const char *Rux_GetNameOfExecutable(void);

/* ------------------------------------------------------------ list syntax */

RUX_EXTERN int Rux_SplitList(Rux_Interp *interp, const char *listStr,
                             int *argcPtr, const char ***argvPtr);
RUX_EXTERN int Rux_ScanElement(const char *src, int *flagPtr);
RUX_EXTERN int Rux_ScanCountedElement(const char *src, int length,
                                      int *flagPtr);
RUX_EXTERN int Rux_ConvertElement(const char *src, char *dst, int flags);
RUX_EXTERN int Rux_ConvertCountedElement(const char *src, int length,
                                         char *dst, int flags);
RUX_EXTERN char *Rux_Merge(int argc, const char *const *argv);
RUX_EXTERN char *Rux_Concat(int argc, const char *const *argv);
RUX_EXTERN char Rux_Backslash(const char *src, int *readPtr);

/* ------------------------------------------------------------------ UTF-8 */

/* Text is UTF-8 of 16-bit characters: at most 3 bytes each, U+0000 as C0 80. */
typedef unsigned short Rux_UniChar;

#define RUX_UTF_MAX 3

RUX_EXTERN int Rux_UniCharToUtf(int ch, char *buf);
RUX_EXTERN int Rux_UtfToUniChar(const char *src, Rux_UniChar *chPtr);
RUX_EXTERN char *Rux_UniCharToUtfDString(const Rux_UniChar *uniStr,
                                         int uniLength, Rux_DString *dsPtr);
RUX_EXTERN Rux_UniChar *Rux_UtfToUniCharDString(const char *src, int length,
                                                Rux_DString *dsPtr);
RUX_EXTERN int Rux_UtfCharComplete(const char *src, int length);
RUX_EXTERN int Rux_NumUtfChars(const char *src, int length);
RUX_EXTERN const char *Rux_UtfFindFirst(const char *src, int ch);
RUX_EXTERN const char *Rux_UtfFindLast(const char *src, int ch);
RUX_EXTERN const char *Rux_UtfNext(const char *src);
RUX_EXTERN const char *Rux_UtfPrev(const char *src, const char *start);
RUX_EXTERN Rux_UniChar Rux_UniCharAtIndex(const char *src, int index);
RUX_EXTERN const char *Rux_UtfAtIndex(const char *src, int index);
RUX_EXTERN int Rux_UniCharLen(const Rux_UniChar *uniStr);
RUX_EXTERN int Rux_UtfBackslash(const char *src, int *readPtr, char *dst);

RUX_EXTERN int Rux_UtfToUpper(char *str);
RUX_EXTERN int Rux_UtfToLower(char *str);
RUX_EXTERN int Rux_UtfToTitle(char *str);
RUX_EXTERN Rux_UniChar Rux_UniCharToUpper(int ch);
RUX_EXTERN Rux_UniChar Rux_UniCharToLower(int ch);
RUX_EXTERN Rux_UniChar Rux_UniCharToTitle(int ch);

RUX_EXTERN int Rux_UniCharIsAlnum(int ch);
RUX_EXTERN int Rux_UniCharIsAlpha(int ch);
RUX_EXTERN int Rux_UniCharIsControl(int ch);
RUX_EXTERN int Rux_UniCharIsDigit(int ch);
RUX_EXTERN int Rux_UniCharIsGraph(int ch);
RUX_EXTERN int Rux_UniCharIsLower(int ch);
RUX_EXTERN int Rux_UniCharIsPrint(int ch);
RUX_EXTERN int Rux_UniCharIsPunct(int ch);
RUX_EXTERN int Rux_UniCharIsSpace(int ch);
RUX_EXTERN int Rux_UniCharIsUpper(int ch);
RUX_EXTERN int Rux_UniCharIsWordChar(int ch);

RUX_EXTERN int Rux_UtfNcmp(const char *cs, const char *ct,
                           unsigned long numChars);
RUX_EXTERN int Rux_UtfNcasecmp(const char *cs, const char *ct,
                               unsigned long numChars);
RUX_EXTERN int Rux_UniCharNcmp(const Rux_UniChar *us, const Rux_UniChar *ut,
                               unsigned long numChars);
RUX_EXTERN int Rux_UniCharNcasecmp(const Rux_UniChar *us,
                                   const Rux_UniChar *ut,
                                   unsigned long numChars);

/* Glob matching of zero-terminated 16-bit strings (the rules of
 * Rux_StringCaseMatch). */
RUX_EXTERN int Rux_UniCharCaseMatch(const Rux_UniChar *uniStr,
                                    const Rux_UniChar *uniPattern, int nocase);

/* ---------------------------------------------------- decimal conversion */

RUX_EXTERN int Rux_InitBignumFromDouble(Rux_Interp *interp, double d,
                                        mp_int *big);

/* --------------------------------------------------------- numbers (later) */

RUX_EXTERN_C_END

#endif /* RUX_H */
