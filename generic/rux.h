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
#include <sys/stat.h>
#include <utime.h>

/* Big integers are libtommath's records; extensions build against the same
 * header. */
#include <tommath.h>

#ifdef __cplusplus
/* Under C++ the pair wraps the declarations in a C linkage block, so the functions keep plain
   names that C code can link to. Under C both expand to nothing, because the linkage syntax does
   not exist there. */
#define RUX_EXTERN_C_BEGIN extern "C" {
#define RUX_EXTERN_C_END }
#else
#define RUX_EXTERN_C_BEGIN
#define RUX_EXTERN_C_END
#endif

/* Keeps the symbol exported even when the library is built with hidden visibility as the default.
   The attribute is the GCC and Clang spelling. */
#define RUX_EXTERN extern __attribute__((visibility("default")))

/* C linkage begins after the system headers and tommath.h, which keep their own linkage rules, and
   ends before ruxDecls.h. A function declared outside this block would get a C++ name in a C++
   build. */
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
/* Fixed at 64 bits, unlike long, whose width follows the platform. Where long has 32 bits, a value
   above 2147483647 fits this type but not the long calls. */
typedef int64_t Rux_WideInt;
typedef uint64_t Rux_WideUInt;

/* Only zero is success. A plain truth test on a code therefore means "not RUX_OK", which is wider
   than "error": RETURN, BREAK and CONTINUE are nonzero too. */
#define RUX_OK 0
#define RUX_ERROR 1
#define RUX_RETURN 2
#define RUX_BREAK 3
#define RUX_CONTINUE 4

/* Free-procedure markers accepted wherever a Rux_FreeProc is taken. */
typedef void(Rux_FreeProc)(void *blockPtr);
/* These are small integers in the guise of function pointers. Code that holds a Rux_FreeProc must
   compare it with the markers before calling it; RUX_STATIC is simply the null pointer. */
#define RUX_VOLATILE ((Rux_FreeProc *)1)
#define RUX_STATIC ((Rux_FreeProc *)0)
#define RUX_DYNAMIC ((Rux_FreeProc *)3)

/* Opaque records defined by later layers. */
typedef struct Rux_Encoding_ *Rux_Encoding;

/* The public function table; its slots are declared with the tables. */
struct RuxStubs;

/* The public prefix of an interpreter: the only fields extensions read. */
typedef struct Rux_Interp {
    /* The two belong together: stringResultFree says how the storage behind stringResult is
       released, by a marker or a procedure. Changing the pointer alone pairs the new text with the
       old release rule. */
    char *stringResult;
    Rux_FreeProc *stringResultFree;
    /* Extensions compile the field offsets in. On a 64-bit Linux build this int is followed by
       four bytes of padding, which puts functionTable at offset 24. */
    int errorLineNumber;
    const struct RuxStubs *functionTable;
} Rux_Interp;

/* ------------------------------------------------------------- the value */

struct Rux_ObjType;

/* A value can hold two forms of itself: text in bytes and length, and a typed form in internalRep
   that typePtr tells how to read. On a 64-bit Linux build the record takes 48 bytes, 16 of them
   for the union. */
typedef struct Rux_Obj {
    /* A plain int that the macros below change without locking or atomic operations, so two
       threads must not count references to the same value at the same time. */
    int refCount;
    char *bytes;
    /* Counted in bytes, not characters: text of two characters that take 3 bytes each has length
       6. */
    int length;
    const struct Rux_ObjType *typePtr;
    /* One member is valid at a time, the one that the procedures of typePtr agree on; reading
       another gives meaningless bits. Anything larger than two words has to live behind one of the
       pointers. */
    union {
        long longValue;
        double doubleValue;
        void *otherValuePtr;
        Rux_WideInt wideValue;
        struct {
            void *ptr1;
            void *ptr2;
        } twoPtrValue;
        /* Holds a pointer together with an integer, for representations that need a small count or
           flag word beside their data without a second allocation. */
        struct {
            void *ptr;
            unsigned long value;
        } ptrAndLongRep;
    } internalRep;
} Rux_Obj;

/* This and the next two procedure types return void, so they have no way to report a failure to
   their caller. Only the conversion from another form returns a completion code and gets an
   interpreter for the message. */
typedef void(Rux_FreeInternalRepProc)(Rux_Obj *objPtr);
typedef void(Rux_DupInternalRepProc)(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
typedef void(Rux_UpdateStringProc)(Rux_Obj *objPtr);
typedef int(Rux_SetFromAnyProc)(Rux_Interp *interp, Rux_Obj *objPtr);

/* Values point at this record through typePtr, and registration takes a pointer to it, so it has
   to outlive all values of the type. A static constant is the natural form. */
typedef struct Rux_ObjType {
    const char *name;
    Rux_FreeInternalRepProc *freeIntRepProc;
    Rux_DupInternalRepProc *dupIntRepProc;
    Rux_UpdateStringProc *updateStringProc;
    Rux_SetFromAnyProc *setFromAnyProc;
} Rux_ObjType;

RUX_EXTERN Rux_Obj *Rux_NewObj(void);
/* The Db forms take the same arguments as the plain calls plus a source position. A wrapper should
   hand on its caller's file and line, or each report would name the wrapper. */
RUX_EXTERN Rux_Obj *Rux_DbNewObj(const char *file, int line);
RUX_EXTERN void Rux_DbIncrRefCount(Rux_Obj *objPtr, const char *file, int line);
RUX_EXTERN void Rux_DbDecrRefCount(Rux_Obj *objPtr, const char *file, int line);
RUX_EXTERN int Rux_DbIsShared(Rux_Obj *objPtr, const char *file, int line);
/* The Rux_DecrRefCount macro expands to a call of this inside extension code, so the name and
   signature are part of the binary interface. A direct call ignores the reference count. */
RUX_EXTERN void RuxFreeObj(Rux_Obj *objPtr);
RUX_EXTERN Rux_Obj *Rux_DuplicateObj(Rux_Obj *objPtr);
RUX_EXTERN char *Rux_GetString(Rux_Obj *objPtr);
/* Unlike Rux_GetString this form also delivers the byte length, which saves a strlen and is exact
   for text with embedded zero bytes. */
RUX_EXTERN char *Rux_GetStringFromObj(Rux_Obj *objPtr, int *lengthPtr);
RUX_EXTERN void Rux_InvalidateStringRep(Rux_Obj *objPtr);
RUX_EXTERN void Rux_RegisterObjType(const Rux_ObjType *typePtr);
/* The lookup by name is the counterpart of the registration above and yields the pointer that a
   value's typePtr can be compared with. */
RUX_EXTERN const Rux_ObjType *Rux_GetObjType(const char *typeName);
RUX_EXTERN int Rux_AppendAllObjTypes(Rux_Interp *interp, Rux_Obj *objPtr);
/* Returns a completion code because the text of a value need not fit the requested type; callers
   must test it before reading internalRep. */
RUX_EXTERN int Rux_ConvertToType(Rux_Interp *interp, Rux_Obj *objPtr,
                                 const Rux_ObjType *typePtr);

/* The usual inline forms; the functions above are their out-of-line twins. */
#define Rux_IncrRefCount(objPtr) (++(objPtr)->refCount)
/* The argument is evaluated once, through the local copy, and the loop form makes the macro a
   single statement after an if. The test is <= 0, so a fresh value with count 0 is also freed: 0
   becomes -1. With count 2 it drops to 1 and the value lives on. */
#define Rux_DecrRefCount(objPtr)                                              \
    do {                                                                      \
        Rux_Obj *_rux_objPtr = (objPtr);                                      \
        if (--_rux_objPtr->refCount <= 0) {                                   \
            RuxFreeObj(_rux_objPtr);                                          \
        }                                                                     \
    } while (0)
/* Counts of 0 and 1 are unshared, 2 and more are shared. Test this before changing a value in
   place, since the other holders see the same record. */
#define Rux_IsShared(objPtr) ((objPtr)->refCount > 1)

/* ---------------------------------------------------------------- memory */

RUX_EXTERN char *Rux_Alloc(unsigned int size);
/* Sizes are unsigned int throughout this family, so a size_t is narrowed at the call: 4294967301
   arrives as 5. A caller that computes large sizes must check the range first. */
RUX_EXTERN char *Rux_AttemptAlloc(unsigned int size);
RUX_EXTERN char *Rux_Realloc(char *ptr, unsigned int size);
RUX_EXTERN char *Rux_AttemptRealloc(char *ptr, unsigned int size);
RUX_EXTERN void Rux_Free(char *ptr);
/* The debugging forms mirror the plain ones argument by argument, with the caller's file and line
   added. */
RUX_EXTERN char *Rux_DbCkalloc(unsigned int size, const char *file, int line);
RUX_EXTERN char *Rux_DbCkrealloc(char *ptr, unsigned int size,
                                 const char *file, int line);
RUX_EXTERN char *Rux_AttemptDbCkalloc(unsigned int size, const char *file,
                                      int line);
RUX_EXTERN char *Rux_AttemptDbCkrealloc(char *ptr, unsigned int size,
                                        const char *file, int line);
/* Releases memory by pointer alone; file and line describe the place that frees, not the one that
   allocated. */
RUX_EXTERN void Rux_DbCkfree(char *ptr, const char *file, int line);
RUX_EXTERN void Rux_InitMemory(Rux_Interp *interp);
RUX_EXTERN int Rux_DumpActiveMemory(const char *fileName);
RUX_EXTERN void Rux_ValidateAllMemory(const char *file, int line);

/* The result is a char pointer, so C++ callers need a cast to the type they want. */
#define ruxalloc(size) Rux_Alloc(size)
/* The cast accepts any object pointer and also drops const, so the compiler will not complain when
   a pointer to constant data is passed by mistake. */
#define ruxfree(ptr) Rux_Free((char *)(ptr))

/* --------------------------------------------------------- panic, preserve */

typedef void(Rux_PanicProc)(const char *format, ...);

/* An installed handler receives the format and its arguments as a variable argument list, not as a
   va_list, so it has to run va_start itself. */
RUX_EXTERN void Rux_SetPanicProc(Rux_PanicProc *panicProc);
/* The attributes make the compiler check the arguments against the format and treat the code after
   a call as unreachable, so nothing placed there runs. */
RUX_EXTERN void Rux_Panic(const char *format, ...)
    __attribute__((format(printf, 1, 2), noreturn));
RUX_EXTERN void Rux_PanicVA(const char *format, va_list argList)
    __attribute__((noreturn));

/* The three calls identify a block by its address alone. How to release it is told to
   Rux_EventuallyFree only, whose freeProc may also be one of the markers defined above. */
RUX_EXTERN void Rux_Preserve(Rux_ClientData clientData);
RUX_EXTERN void Rux_Release(Rux_ClientData clientData);
RUX_EXTERN void Rux_EventuallyFree(Rux_ClientData clientData,
                                   Rux_FreeProc *freeProc);

/* ------------------------------------------------------- threads and time */

typedef struct Rux_Mutex_ *Rux_Mutex;
/* Each handle is a pointer to its own incomplete structure type, so it can be stored and passed
   but not looked into, and the compiler rejects a condition where a mutex is expected. */
typedef struct Rux_Condition_ *Rux_Condition;
typedef struct Rux_ThreadDataKey_ *Rux_ThreadDataKey;
typedef struct Rux_ThreadId_ *Rux_ThreadId;

/* Whole seconds plus microseconds: one and a half seconds are sec 1 and usec 500000. */
typedef struct Rux_Time {
    long sec;
    long usec;
} Rux_Time;

/* A thread procedure returns a pointer, while Rux_ExitThread and Rux_JoinThread deal in an int, so
   the two ways to end a thread differ in the type of their result. */
typedef void *(Rux_ThreadCreateProc)(Rux_ClientData clientData);
/* Expands without a semicolon. The 0 serves as a null pointer, matching the pointer result of
   Rux_ThreadCreateProc. */
#define RUX_THREAD_CREATE_RETURN return 0
#define RUX_THREAD_DEFAULT_STACK 0
#define RUX_THREAD_NOFLAGS 0x0
/* A bit for the flags argument of Rux_CreateThread. Rux_JoinThread is meant for threads created
   with it. */
#define RUX_THREAD_JOINABLE 0x1

RUX_EXTERN int Rux_CreateThread(Rux_ThreadId *idPtr, Rux_ThreadCreateProc *proc,
                                Rux_ClientData clientData, int stackSize,
                                int flags);
RUX_EXTERN int Rux_JoinThread(Rux_ThreadId threadId, int *result);
RUX_EXTERN void Rux_ExitThread(int status) __attribute__((noreturn));
RUX_EXTERN Rux_ThreadId Rux_GetCurrentThread(void);
/* The mutex and condition calls take the address of the caller's variable, so threads that want to
   share a lock must share the variable itself and not copies of the handle. */
RUX_EXTERN void Rux_MutexLock(Rux_Mutex *mutexPtr);
RUX_EXTERN void Rux_MutexUnlock(Rux_Mutex *mutexPtr);
RUX_EXTERN void Rux_MutexFinalize(Rux_Mutex *mutexPtr);
/* The mutex goes in with the condition, as with any condition variable. The caller should test its
   predicate in a loop, since waking up does not prove that the predicate holds. */
RUX_EXTERN void Rux_ConditionWait(Rux_Condition *condPtr, Rux_Mutex *mutexPtr,
                                  const Rux_Time *timePtr);
RUX_EXTERN void Rux_ConditionNotify(Rux_Condition *condPtr);
RUX_EXTERN void Rux_ConditionFinalize(Rux_Condition *condPtr);
/* The key is passed by address too, and the block size comes with each call rather than from the
   key, so the users of one key have to agree on the size. */
RUX_EXTERN void *Rux_GetThreadData(Rux_ThreadDataKey *keyPtr, int size);
RUX_EXTERN Rux_Mutex *Rux_GetAllocMutex(void);
RUX_EXTERN void Rux_GetTime(Rux_Time *timePtr);

/* ------------------------------------------------- exit and finalisation */

typedef void(Rux_ExitProc)(Rux_ClientData clientData);

/* No token is returned: the pair of procedure and client data identifies a handler, so deleting
   one needs exactly the values it was created with. */
RUX_EXTERN void Rux_CreateExitHandler(Rux_ExitProc *proc,
                                      Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteExitHandler(Rux_ExitProc *proc,
                                      Rux_ClientData clientData);
/* The thread variants use the same pair as identity but are kept apart from the process-wide
   handlers, so a handler must be deleted with the call that matches its creation. */
RUX_EXTERN void Rux_CreateThreadExitHandler(Rux_ExitProc *proc,
                                            Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteThreadExitHandler(Rux_ExitProc *proc,
                                            Rux_ClientData clientData);
RUX_EXTERN Rux_ExitProc *Rux_SetExitProc(Rux_ExitProc *proc);
/* Does not return, in contrast to Rux_Finalize and Rux_FinalizeThread, after which the caller goes
   on running. */
RUX_EXTERN void Rux_Exit(int status) __attribute__((noreturn));
RUX_EXTERN void Rux_Finalize(void);
RUX_EXTERN void Rux_FinalizeThread(void);

/* ------------------------------------------------------------ hash tables */

typedef struct Rux_HashKeyType Rux_HashKeyType;
/* Entries, tables and key types refer to one another, so the three names have to exist before any
   of the structures is defined. */
typedef struct Rux_HashTable Rux_HashTable;
typedef struct Rux_HashEntry Rux_HashEntry;

typedef unsigned int(Rux_HashKeyProc)(Rux_HashTable *tablePtr, void *keyPtr);
/* Compares a bare key with an entry rather than with another key, so the procedure has to pick the
   right member of the entry's key union itself. */
typedef int(Rux_CompareHashKeysProc)(void *keyPtr, Rux_HashEntry *hPtr);
typedef Rux_HashEntry *(Rux_AllocHashEntryProc)(Rux_HashTable *tablePtr,
                                                void *keyPtr);
typedef void(Rux_FreeHashEntryProc)(Rux_HashEntry *hPtr);

/* The key comes last because entries vary in size: a string key that does not fit the union runs
   on past the end of the structure. On a 64-bit build seven characters and their terminator fill
   the 8 bytes; a longer key needs a larger block. Copying an entry by assignment would cut such a
   key off. */
struct Rux_HashEntry {
    Rux_HashEntry *nextPtr;
    /* The back link lets Rux_DeleteHashEntry work from the entry alone. */
    Rux_HashTable *tablePtr;
    size_t hash;
    Rux_ClientData clientData;
    /* Which member is valid follows from the keyType of the table; the entry itself does not
       record it. Use Rux_GetHashKey rather than reading a member directly. */
    union {
        char *oneWordValue;
        Rux_Obj *objPtr;
        int words[1];
        char string[1];
    } key;
};

#define RUX_HASH_KEY_TYPE_VERSION 1
/* Separate bits for the flags field below, so both can be set together. */
#define RUX_HASH_KEY_RANDOMIZE_HASH 0x1
#define RUX_HASH_KEY_SYSTEM_HASH 0x2

/* Describes a custom kind of key. Tables keep a pointer to this record, so it must live as long as
   any table that uses it. */
struct Rux_HashKeyType {
    int version;
    int flags;
    Rux_HashKeyProc *hashKeyProc;
    Rux_CompareHashKeysProc *compareKeysProc;
    /* Allocation and release are a pair: an entry obtained through one procedure must be given
       back through its partner, since only the two of them know the block's size and origin. */
    Rux_AllocHashEntryProc *allocEntryProc;
    Rux_FreeHashEntryProc *freeEntryProc;
};

/* Sizes an array in the middle of the public table record. Another value would shift each field
   after it and break extensions that are already compiled. */
#define RUX_SMALL_HASH_TABLE 4

/* Callers allocate this record themselves, 88 bytes on a 64-bit Linux build. Do not copy it
   bytewise: a buckets pointer aimed at staticBuckets would still point into the old record. */
struct Rux_HashTable {
    Rux_HashEntry **buckets;
    Rux_HashEntry *staticBuckets[RUX_SMALL_HASH_TABLE];
    int numBuckets;
    int numEntries;
    int rebuildSize;
    int downShift;
    int mask;
    /* One of the RUX_*_KEYS values below. It decides how the key union of each entry is read, so
       it must not change while the table has entries. */
    int keyType;
    /* Lookup and creation go through pointers stored in the table, so the behaviour can differ
       from table to table. Calling them on a record that was not initialised jumps to a garbage
       address. */
    Rux_HashEntry *(*findProc)(Rux_HashTable *tablePtr, const char *key);
    Rux_HashEntry *(*createProc)(Rux_HashTable *tablePtr, const char *key,
                                 int *newPtr);
    const Rux_HashKeyType *typePtr;
};

/* Holds the position of one walk between calls. The caller supplies it, so several walks can run
   side by side with a record each. */
typedef struct Rux_HashSearch {
    Rux_HashTable *tablePtr;
    int nextIndex;
    Rux_HashEntry *nextEntryPtr;
} Rux_HashSearch;

/* String and one-word keys have small non-negative codes, while the two custom kinds are negative
   and need a Rux_HashKeyType. */
#define RUX_STRING_KEYS 0
#define RUX_ONE_WORD_KEYS 1
#define RUX_CUSTOM_TYPE_KEYS (-2)
#define RUX_CUSTOM_PTR_KEYS (-1)

/* Expands to the clientData field itself. The table only stores this word, so whatever it points
   at remains the business of the code that put it there. */
#define Rux_GetHashValue(h) ((h)->clientData)
/* The cast to a pointer lets small integers be stored as well; reading one back needs the opposite
   cast, through an integer type as wide as a pointer. */
#define Rux_SetHashValue(h, value) ((h)->clientData = (Rux_ClientData)(value))
/* For one-word and custom pointer keys the stored word is the key; for the other kinds the key
   lies inside the entry, and its address is returned. The union members start at the same address,
   so this covers word arrays too. tablePtr can be evaluated twice, so pass no expression with side
   effects. */
#define Rux_GetHashKey(tablePtr, h)                                           \
    ((void *)(((tablePtr)->keyType == RUX_ONE_WORD_KEYS ||                    \
               (tablePtr)->keyType == RUX_CUSTOM_PTR_KEYS)                    \
                  ? (h)->key.oneWordValue                                     \
                  : (h)->key.string))

RUX_EXTERN void Rux_InitHashTable(Rux_HashTable *tablePtr, int keyType);
/* Takes the key type record for the custom kinds; the plain initialiser has no place for one. */
RUX_EXTERN void Rux_InitCustomHashTable(Rux_HashTable *tablePtr, int keyType,
                                        const Rux_HashKeyType *typePtr);
RUX_EXTERN void Rux_InitObjHashTable(Rux_HashTable *tablePtr);
RUX_EXTERN Rux_HashEntry *Rux_FindHashEntry(Rux_HashTable *tablePtr,
                                            const void *key);
/* Differs from the find call by the extra output and by being able to grow the table, so a mere
   test for a key should use the find call. */
RUX_EXTERN Rux_HashEntry *Rux_CreateHashEntry(Rux_HashTable *tablePtr,
                                              const void *key, int *newPtr);
RUX_EXTERN void Rux_DeleteHashEntry(Rux_HashEntry *entryPtr);
RUX_EXTERN void Rux_DeleteHashTable(Rux_HashTable *tablePtr);
/* Starts a walk and fills the caller's search record; Rux_NextHashEntry then needs nothing but
   that record. */
RUX_EXTERN Rux_HashEntry *Rux_FirstHashEntry(Rux_HashTable *tablePtr,
                                             Rux_HashSearch *searchPtr);
RUX_EXTERN Rux_HashEntry *Rux_NextHashEntry(Rux_HashSearch *searchPtr);
RUX_EXTERN char *Rux_HashStats(Rux_HashTable *tablePtr);

/* ---------------------------------------------------------- string values */

/* Characters here are Rux_UniChar, declared with UTF-8 below. */
RUX_EXTERN Rux_Obj *Rux_NewStringObj(const char *bytes, int length);
RUX_EXTERN Rux_Obj *Rux_DbNewStringObj(const char *bytes, int length,
                                       const char *file, int line);
/* Takes 16-bit units and counts them, while Rux_NewStringObj takes UTF-8. The type is spelled out
   because Rux_UniChar is declared later in the header; both names mean the same type. */
RUX_EXTERN Rux_Obj *Rux_NewUnicodeObj(const unsigned short *unicode,
                                      int numChars);
RUX_EXTERN void Rux_SetStringObj(Rux_Obj *objPtr, const char *bytes,
                                 int length);
RUX_EXTERN void Rux_SetUnicodeObj(Rux_Obj *objPtr,
                                  const unsigned short *unicode,
                                  int numChars);
RUX_EXTERN int Rux_GetCharLength(Rux_Obj *objPtr);
/* The index counts characters, not bytes, and the result is one 16-bit unit. */
RUX_EXTERN unsigned short Rux_GetUniChar(Rux_Obj *objPtr, int index);
RUX_EXTERN unsigned short *Rux_GetUnicode(Rux_Obj *objPtr);
RUX_EXTERN unsigned short *Rux_GetUnicodeFromObj(Rux_Obj *objPtr,
                                                 int *lengthPtr);
/* first and last are both positions, unlike the list replacement call further down, which takes a
   position and a count. */
RUX_EXTERN Rux_Obj *Rux_GetRange(Rux_Obj *objPtr, int first, int last);
RUX_EXTERN void Rux_SetObjLength(Rux_Obj *objPtr, int length);
/* Returns an int where Rux_SetObjLength returns nothing, so it is the form to use when the caller
   wants to deal with a failure itself. */
RUX_EXTERN int Rux_AttemptSetObjLength(Rux_Obj *objPtr, int length);
RUX_EXTERN void Rux_AppendToObj(Rux_Obj *objPtr, const char *bytes,
                                int length);
RUX_EXTERN void Rux_AppendUnicodeToObj(Rux_Obj *objPtr,
                                       const unsigned short *unicode,
                                       int length);
RUX_EXTERN void Rux_AppendObjToObj(Rux_Obj *objPtr, Rux_Obj *appendObjPtr);
RUX_EXTERN void Rux_AppendStringsToObj(Rux_Obj *objPtr, ...);
/* The VA forms take an argument list that is already open, so a function with variable arguments
   of its own can pass them on. */
RUX_EXTERN void Rux_AppendStringsToObjVA(Rux_Obj *objPtr, va_list argList);
RUX_EXTERN void Rux_AppendLimitedToObj(Rux_Obj *objPtr, const char *bytes,
                                       int length, int limit,
                                       const char *ellipsis);

/* ------------------------------------------------------------ byte arrays */

RUX_EXTERN Rux_Obj *Rux_NewByteArrayObj(const unsigned char *bytes,
                                        int length);
/* Byte arrays carry raw 8-bit data in which zero is an ordinary value, hence the explicit length
   in each of these calls. */
RUX_EXTERN Rux_Obj *Rux_DbNewByteArrayObj(const unsigned char *bytes,
                                          int length, const char *file,
                                          int line);
RUX_EXTERN void Rux_SetByteArrayObj(Rux_Obj *objPtr,
                                    const unsigned char *bytes, int length);
/* The length is delivered separately because the data has no reserved end marker. */
RUX_EXTERN unsigned char *Rux_GetByteArrayFromObj(Rux_Obj *objPtr,
                                                  int *lengthPtr);
RUX_EXTERN unsigned char *Rux_SetByteArrayLength(Rux_Obj *objPtr,
                                                 int length);

/* ------------------------------------------------------ interpreter core */

/*
 * Records of the interpreter core that extensions hold or read.  A command,
 * a variable and an interpreter-state snapshot are handed out as pointers to
 * records whose layout stays private; a namespace shows its first five
 * fields, and a call frame is storage of the exact size the core needs.
 */

typedef struct Rux_Command Rux_Command; /* the command token */
/* Like Rux_Command an incomplete type: extensions hold pointers to it but cannot allocate or
   inspect one. */
typedef struct Rux_Var Rux_Var;         /* the variable handle */
typedef struct Rux_InterpState_ *Rux_InterpState;
typedef struct Rux_Trace_ *Rux_Trace;

/* Tokens of the event loop that the interpreter record keeps. */
typedef struct Rux_AsyncHandler_ *Rux_AsyncHandler;
typedef struct Rux_TimerToken_ *Rux_TimerToken;

/* Parse records of the script parser, taken by the token evaluators. */
typedef struct Rux_Parse Rux_Parse;
/* Named here so that the evaluation calls can mention it; the fields are defined in the script
   parser section. */
typedef struct Rux_Token Rux_Token;

/* The const applies to the array slots: a procedure may not replace the pointers in objv, though
   it can still reach the values behind them. The returned int is a completion code. */
typedef int(Rux_ObjCmdProc)(Rux_ClientData clientData, Rux_Interp *interp,
                            int objc, Rux_Obj *const objv[]);
/* The older form gets its words as C strings. Apart from the words it matches the value form, so a
   command can be written either way. */
typedef int(Rux_CmdProc)(Rux_ClientData clientData, Rux_Interp *interp,
                         int argc, const char *argv[]);
/* Gets the client data of the command, so it is the place to release what that data points at. */
typedef void(Rux_CmdDeleteProc)(Rux_ClientData clientData);
typedef void(Rux_InterpDeleteProc)(Rux_ClientData clientData,
                                   Rux_Interp *interp);
typedef void(Rux_NamespaceDeleteProc)(Rux_ClientData clientData);
/* A queued callback gets the four words it was queued with. */
typedef int(Rux_NRPostProc)(Rux_ClientData data[], Rux_Interp *interp,
                            int result);
/* Null for success, else the message in the form the result bits name. */
typedef char *(Rux_VarTraceProc)(Rux_ClientData clientData,
                                 Rux_Interp *interp, const char *part1,
                                 const char *part2, int flags);
/* A rename or delete trace returns nothing and so has no means of refusing the operation. */
typedef void(Rux_CommandTraceProc)(Rux_ClientData clientData,
                                   Rux_Interp *interp, const char *oldName,
                                   const char *newName, int flags);
/* Returns a completion code, unlike the string form Rux_CmdTraceProc below, so only this kind can
   answer with something other than success. */
typedef int(Rux_CmdObjTraceProc)(Rux_ClientData clientData,
                                 Rux_Interp *interp, int level,
                                 const char *command, Rux_Command *token,
                                 int objc, Rux_Obj *const objv[]);
typedef void(Rux_CmdObjTraceDeleteProc)(Rux_ClientData clientData);
typedef void(Rux_CmdTraceProc)(Rux_ClientData clientData, Rux_Interp *interp,
                               int level, const char *command,
                               Rux_CmdProc *proc,
                               Rux_ClientData cmdClientData, int argc,
                               const char *argv[]);
typedef void(Rux_LimitHandlerProc)(Rux_ClientData clientData,
                                   Rux_Interp *interp);
typedef void(Rux_LimitHandlerDeleteProc)(Rux_ClientData clientData);

/* Look-up and variable flags, shared by command, namespace and variable calls. */
#define RUX_GLOBAL_ONLY 0x1
/* Together with the 0x1 bit above it chooses where a name is looked up. */
#define RUX_NAMESPACE_ONLY 0x2
#define RUX_VAR_APPEND 0x4
#define RUX_VAR_LIST_ELEMENT 0x8
/* Asks a call that can fail to leave a message in the interpreter. Without it a caller has just
   the return value to go by. */
#define RUX_LEAVE_ERR_MSG 0x200
/* These values overlap with the trace flags below: 0x800 is also RUX_VTRACE_ARRAY and 0x1000 is
   also RUX_VTRACE_LETTER_OPS. The call that receives a flags word decides which meaning applies,
   so do not mix the sets. */
#define RUX_CREATE_NS_IF_UNKNOWN 0x800
#define RUX_FIND_ONLY_NS 0x1000

/* Variable trace flags; the scope bits above may be set beside them. */
#define RUX_VTRACE_READ 0x10
/* One bit per operation, so a single trace can cover several: reads and writes together are 0x30. */
#define RUX_VTRACE_WRITE 0x20
#define RUX_VTRACE_UNSET 0x40
#define RUX_TRACE_DESTROYED 0x80
#define RUX_VTRACE_INTERP_GONE 0x100
#define RUX_VTRACE_ARRAY 0x800
#define RUX_VTRACE_LETTER_OPS 0x1000
/* A variable trace returns a char pointer whatever the message really is, and these two bits name
   its form. The compiler cannot check that, so the procedure must return exactly the form its
   trace was registered with. */
#define RUX_VTRACE_RESULT_HEAP 0x8000
#define RUX_VTRACE_RESULT_VALUE 0x10000

/* Command, execution and interpreter trace flags. */
#define RUX_XTRACE_ENTER 0x1
/* These start again at 0x1 and share values with the look-up and variable trace bits; 0x10, for
   instance, is RUX_XTRACE_RUNNING here and RUX_VTRACE_READ above. */
#define RUX_XTRACE_LEAVE 0x2
#define RUX_XTRACE_ENTERSTEP 0x4
#define RUX_XTRACE_LEAVESTEP 0x8
#define RUX_XTRACE_RUNNING 0x10
#define RUX_XTRACE_DIRECT 0x20
#define RUX_TRACE_RENAME 0x2000
#define RUX_TRACE_DELETE 0x4000
/* The same value as RUX_EVAL_GLOBAL just below, which does no harm as long as trace flags and
   evaluation flags go to their own calls. */
#define RUX_TRACE_KEEP_INLINE 0x20000

/* Flags of the public evaluation calls. */
#define RUX_EVAL_GLOBAL 0x20000
/* Bits from 0x20000 upwards, clear of RUX_LEAVE_ERR_MSG (0x200), so the two can be combined in one
   word. */
#define RUX_EVAL_DIRECT 0x40000
#define RUX_EVAL_INVOKE 0x80000
#define RUX_CANCEL_UNWIND 0x100000
#define RUX_EVAL_NOERR 0x200000

/* Resource limit types. */
#define RUX_LIMIT_TYPE_COMMANDS 1
/* Passed as the type argument of the limit calls, which names the limit to act on. */
#define RUX_LIMIT_TYPE_TIME 2

/* Ensemble flag: unique prefixes of subcommand names are accepted. */
#define RUX_ENSEMBLE_PREFIX 0x2

/* Room of the inline string result, not counting the terminating zero. */
#define RUX_RESULT_SIZE 200

/* What extensions read of a namespace; the core's record continues beyond. */
typedef struct Rux_Namespace {
    char *name;     /* simple name; "" for the global namespace */
    char *fullName; /* "::" for the global namespace, else ::a::b */
    /* The creator's own word, handed to deleteProc when the namespace goes away. */
    Rux_ClientData clientData;
    Rux_NamespaceDeleteProc *deleteProc;
    struct Rux_Namespace *parent; /* null for the global and a dying one */
} Rux_Namespace;

/*
 * Caller storage for Rux_PushCallFrame.  Only the namespace is readable; the
 * rest is the core's frame, which extensions never interpret but must
 * allocate at its full size.
 */
typedef struct Rux_CallFrame {
    /* With the namespace pointer the record is 13 pointers long, 104 bytes on a 64-bit build. The
       reserved count is fixed by extensions that allocate this record, so it cannot grow. */
    Rux_Namespace *namespacePtr;
    void *reserved[12];
} Rux_CallFrame;

/* The procedures of a command, filled by the get calls and read by the set calls. */
typedef struct Rux_CommandInfo {
    int isNativeObjectProc; /* 1 unless objectProc is the string adapter */
    /* To change a single procedure, fill the record with a get call, alter the field and pass it
       to a set call: the set call receives the whole record, not just the changed field. */
    Rux_ObjCmdProc *objectProc;
    Rux_ClientData objectProcData;
    Rux_CmdProc *stringProc;
    Rux_ClientData stringProcData;
    /* Runs with deleteData and not with the client data of the command procedures, so the three
       data words can differ. */
    Rux_CmdDeleteProc *deleteProc;
    Rux_ClientData deleteData;
    Rux_Namespace *namespacePtr; /* filled by the get calls only */
} Rux_CommandInfo;

/* Caller storage for saving the result, string form included. */
typedef struct Rux_SavedResult {
    /* Mirrors the public result fields of the interpreter; as there, the pointer and its release
       rule have to travel together. */
    char *stringResult;
    Rux_FreeProc *stringResultFree;
    Rux_Obj *objResult;
    char *appendBuffer;
    int appendAvailable;
    int appendUsed;
    /* 201 bytes: 200 characters of text and the terminating zero. */
    char resultSpace[RUX_RESULT_SIZE + 1];
} Rux_SavedResult;

/* Name resolvers: each answers RUX_OK, RUX_CONTINUE, or anything else for "none". */
typedef struct Rux_CompiledVarResolution Rux_CompiledVarResolution;
/* Answers through cmdPtr. RUX_CONTINUE passes the question on, so a resolver for a few special
   names should return it for the rest. */
typedef int(Rux_ResolveCmdProc)(Rux_Interp *interp, const char *name,
                                Rux_Namespace *context, int flags,
                                Rux_Command **cmdPtr);
typedef int(Rux_ResolveVarProc)(Rux_Interp *interp, const char *name,
                                Rux_Namespace *context, int flags,
                                Rux_Var **varPtr);
/* Unlike the run-time resolver it does not deliver a variable but a record with procedures that
   fetch it later, so the lookup can be prepared once for compiled code. */
typedef int(Rux_ResolveCompiledVarProc)(Rux_Interp *interp, const char *name,
                                        int length, Rux_Namespace *context,
                                        Rux_CompiledVarResolution **rPtr);
/* Receives the record its resolver allocated. A resolver that put its own data behind the record
   casts this pointer back to its larger type. */
typedef Rux_Var *(Rux_ResolvedVarFetchProc)(Rux_Interp *interp,
                                            Rux_CompiledVarResolution *rPtr);
typedef void(Rux_ResolvedVarDeleteProc)(Rux_CompiledVarResolution *rPtr);

/* Allocated by a compiled-variable resolver; its own data may follow. */
struct Rux_CompiledVarResolution {
    /* This head must be the first member of any larger record, because the core knows nothing but
       these two fields. */
    Rux_ResolvedVarFetchProc *fetchProc;
    Rux_ResolvedVarDeleteProc *deleteProc; /* null: freed with Rux_Free */
};

/* The three resolvers as one set, filled by the calls that ask for the resolvers of an interpreter
   or a namespace. */
typedef struct Rux_ResolverProcs {
    Rux_ResolveCmdProc *cmdResProc;
    Rux_ResolveVarProc *varResProc;
    Rux_ResolveCompiledVarProc *compiledVarResProc;
} Rux_ResolverProcs;

/* Head of every function table; the slots follow it. */
#define RUX_STUB_MAGIC 0xFCA3BACFU

/* Only pointers to these tables are needed here, so incomplete types are enough. */
struct RuxPlatStubs;
struct RuxIntStubs;
struct RuxIntPlatStubs;

/* Leads from the public table to three further ones, so one pointer in the interpreter gives
   access to all of them. */
typedef struct RuxStubHooks {
    const struct RuxPlatStubs *ruxPlatStubs;
    const struct RuxIntStubs *ruxIntStubs;
    const struct RuxIntPlatStubs *ruxIntPlatStubs;
} RuxStubHooks;

/* The magic number comes first so that a reader can check it before it relies on anything else in
   the table. */
typedef struct RuxStubTableHead {
    unsigned int magic;
    const RuxStubHooks *hooks;
} RuxStubTableHead;

/* Interpreters and associated data. */
RUX_EXTERN Rux_Interp *Rux_CreateInterp(void);
RUX_EXTERN void Rux_DeleteInterp(Rux_Interp *interp);
RUX_EXTERN int Rux_InterpDeleted(Rux_Interp *interp);
RUX_EXTERN int Rux_InterpActive(Rux_Interp *interp);
/* Delivers four numbers through pointers, which correspond to the version macros near the top. The
   macros tell what a program was compiled against, this call what it runs with. */
RUX_EXTERN void Rux_GetVersion(int *majorV, int *minorV, int *patchLevelV,
                               int *typePtr);

/* Child interpreters, safe interpreters and aliases. */
RUX_EXTERN Rux_Interp *Rux_CreateSlave(Rux_Interp *interp, const char *slavePath,
                                       int isSafe);
RUX_EXTERN Rux_Interp *Rux_GetSlave(Rux_Interp *interp, const char *slavePath);
RUX_EXTERN Rux_Interp *Rux_GetMaster(Rux_Interp *interp);
/* Takes the asking interpreter first and the one to be located second; both have the same type, so
   swapped arguments compile. */
RUX_EXTERN int Rux_GetInterpPath(Rux_Interp *askingInterp,
                                 Rux_Interp *targetInterp);
RUX_EXTERN int Rux_IsSafe(Rux_Interp *interp);
RUX_EXTERN int Rux_MakeSafe(Rux_Interp *interp);
/* Two interpreters are involved: the alias appears in aliasInterp under aliasName, and the target
   command belongs to targetInterp. argc and argv hold the extra leading words for the target. */
RUX_EXTERN int Rux_CreateAlias(Rux_Interp *aliasInterp, const char *aliasName,
                               Rux_Interp *targetInterp, const char *targetName,
                               int argc, const char *const *argv);
RUX_EXTERN int Rux_CreateAliasObj(Rux_Interp *aliasInterp, const char *aliasName,
                                  Rux_Interp *targetInterp,
                                  const char *targetName, int objc,
                                  Rux_Obj *const objv[]);
/* The outputs mirror the arguments of the creating call, with the source interpreter and the alias
   name as the key. */
RUX_EXTERN int Rux_GetAlias(Rux_Interp *interp, const char *aliasName,
                            Rux_Interp **targetInterpPtr,
                            const char **targetNamePtr, int *argcPtr,
                            const char ***argvPtr);
RUX_EXTERN int Rux_GetAliasObj(Rux_Interp *interp, const char *aliasName,
                               Rux_Interp **targetInterpPtr,
                               const char **targetNamePtr, int *objcPtr,
                               Rux_Obj ***objvPtr);
/* Data is filed under a name, so two extensions that choose the same name in one interpreter
   collide. The procedure gets the client data and the interpreter when it runs. */
RUX_EXTERN void Rux_SetAssocData(Rux_Interp *interp, const char *name,
                                 Rux_InterpDeleteProc *proc,
                                 Rux_ClientData clientData);
RUX_EXTERN Rux_ClientData Rux_GetAssocData(Rux_Interp *interp,
                                           const char *name,
                                           Rux_InterpDeleteProc **procPtr);
RUX_EXTERN void Rux_DeleteAssocData(Rux_Interp *interp, const char *name);
/* Has no name; the procedure and its client data together identify the callback, and
   Rux_DontCallWhenDeleted needs the same pair. */
RUX_EXTERN void Rux_CallWhenDeleted(Rux_Interp *interp,
                                    Rux_InterpDeleteProc *proc,
                                    Rux_ClientData clientData);
RUX_EXTERN void Rux_DontCallWhenDeleted(Rux_Interp *interp,
                                        Rux_InterpDeleteProc *proc,
                                        Rux_ClientData clientData);

/* Packages linked into the host program, and what an unload procedure is
 * told: the package leaves one interpreter, or the process as well. */
typedef int(Rux_PackageInitProc)(Rux_Interp *interp);
/* Receives one of the two detach codes below, so it can keep process-wide data alive while other
   interpreters still use the package. */
typedef int(Rux_PackageUnloadProc)(Rux_Interp *interp, int flags);
/* Takes two initialisers of the same type, the ordinary one first and the one for safe
   interpreters second; the compiler cannot notice a swap. */
RUX_EXTERN void Rux_StaticPackage(Rux_Interp *interp, const char *packageName,
                                  Rux_PackageInitProc *initProc,
                                  Rux_PackageInitProc *safeInitProc);
#define RUX_UNLOAD_DETACH_FROM_INTERPRETER 1
#define RUX_UNLOAD_DETACH_FROM_PROCESS 2

/* Commands. */
RUX_EXTERN Rux_Command *Rux_CreateObjCommand(Rux_Interp *interp,
                                             const char *cmdName,
                                             Rux_ObjCmdProc *proc,
                                             Rux_ClientData clientData,
                                             Rux_CmdDeleteProc *deleteProc);
/* Registers a command with string arguments. In its Rux_CommandInfo objectProc is an adapter,
   which is why isNativeObjectProc exists. */
RUX_EXTERN Rux_Command *Rux_CreateCommand(Rux_Interp *interp,
                                          const char *cmdName,
                                          Rux_CmdProc *proc,
                                          Rux_ClientData clientData,
                                          Rux_CmdDeleteProc *deleteProc);
/* Takes two procedures of the same type: proc for an ordinary call and nreProc for the
   non-recursive engine. Both get the same client data, so they must agree on its meaning. */
RUX_EXTERN Rux_Command *Rux_NRCreateCommand(Rux_Interp *interp,
                                            const char *cmdName,
                                            Rux_ObjCmdProc *proc,
                                            Rux_ObjCmdProc *nreProc,
                                            Rux_ClientData clientData,
                                            Rux_CmdDeleteProc *deleteProc);
RUX_EXTERN int Rux_DeleteCommand(Rux_Interp *interp, const char *cmdName);
/* Works from the token, which keeps identifying the command without a search by name. The call
   above starts from a name instead. */
RUX_EXTERN int Rux_DeleteCommandFromToken(Rux_Interp *interp,
                                          Rux_Command *command);
RUX_EXTERN int Rux_GetCommandInfo(Rux_Interp *interp, const char *cmdName,
                                  Rux_CommandInfo *infoPtr);
RUX_EXTERN int Rux_GetCommandInfoFromToken(Rux_Command *command,
                                           Rux_CommandInfo *infoPtr);
RUX_EXTERN int Rux_SetCommandInfo(Rux_Interp *interp, const char *cmdName,
                                  const Rux_CommandInfo *infoPtr);
RUX_EXTERN int Rux_SetCommandInfoFromToken(Rux_Command *command,
                                           const Rux_CommandInfo *infoPtr);
RUX_EXTERN const char *Rux_GetCommandName(Rux_Interp *interp,
                                          Rux_Command *command);
RUX_EXTERN void Rux_GetCommandFullName(Rux_Interp *interp,
                                       Rux_Command *command,
                                       Rux_Obj *objPtr);
RUX_EXTERN Rux_Command *Rux_GetCommandFromObj(Rux_Interp *interp,
                                              Rux_Obj *objPtr);
/* The visible name comes first and the hidden one second. Rux_ExposeCommand has them the other way
   round, and as both are plain strings the compiler accepts a mix-up. */
RUX_EXTERN int Rux_HideCommand(Rux_Interp *interp, const char *cmdName,
                               const char *hiddenCmdName);
RUX_EXTERN int Rux_ExposeCommand(Rux_Interp *interp,
                                 const char *hiddenCmdName,
                                 const char *cmdName);

/* The non-recursive engine. */
RUX_EXTERN void Rux_NRAddCallback(Rux_Interp *interp, Rux_NRPostProc *postProcPtr,
                                  Rux_ClientData data0, Rux_ClientData data1,
                                  Rux_ClientData data2, Rux_ClientData data3);
RUX_EXTERN int Rux_NREvalObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags);
/* The words come already separated, so a word with spaces in it stays one word. The array must
   remain valid until the evaluation has used it, which can be after this call returns. */
RUX_EXTERN int Rux_NREvalObjv(Rux_Interp *interp, int objc,
                              Rux_Obj *const objv[], int flags);
RUX_EXTERN int Rux_NRCmdSwap(Rux_Interp *interp, Rux_Command *command,
                             int objc, Rux_Obj *const objv[], int flags);
/* Runs a bare procedure with its client data, without any registered command behind it. */
RUX_EXTERN int Rux_NRCallObjProc(Rux_Interp *interp, Rux_ObjCmdProc *objProc,
                                 Rux_ClientData clientData, int objc,
                                 Rux_Obj *const objv[]);
RUX_EXTERN int Rux_SetRecursionLimit(Rux_Interp *interp, int depth);

/* Evaluation. */
RUX_EXTERN int Rux_Eval(Rux_Interp *interp, const char *script);
/* The explicit byte count allows a part of a longer text to be evaluated. The form without a count
   depends on the terminating zero. */
RUX_EXTERN int Rux_EvalEx(Rux_Interp *interp, const char *script,
                          int numBytes, int flags);
/* The compiler cannot check a variable list of strings, so a missing end marker or an argument of
   another type goes unnoticed until run time. */
RUX_EXTERN int Rux_VarEval(Rux_Interp *interp, ...);
RUX_EXTERN int Rux_VarEvalVA(Rux_Interp *interp, va_list argList);
RUX_EXTERN int Rux_GlobalEval(Rux_Interp *interp, const char *script);
RUX_EXTERN int Rux_EvalObj(Rux_Interp *interp, Rux_Obj *objPtr);
/* Has room for RUX_EVAL_* flags, which the shorter call above lacks. */
RUX_EXTERN int Rux_EvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr, int flags);
RUX_EXTERN int Rux_GlobalEvalObj(Rux_Interp *interp, Rux_Obj *objPtr);
/* Skips splitting into words because the caller supplies them, so quoting characters inside a
   value have no special meaning. */
RUX_EXTERN int Rux_EvalObjv(Rux_Interp *interp, int objc,
                            Rux_Obj *const objv[], int flags);
/* Returns a completion code, whereas Rux_EvalTokens returns the value itself and cannot tell BREAK
   or CONTINUE apart from other failures. */
RUX_EXTERN int Rux_EvalTokensStandard(Rux_Interp *interp, Rux_Token *tokenPtr,
                                      int count);
RUX_EXTERN Rux_Obj *Rux_EvalTokens(Rux_Interp *interp, Rux_Token *tokenPtr,
                                   int count);
RUX_EXTERN void Rux_AllowExceptions(Rux_Interp *interp);
/* termPtr lets the caller go on in the text after the variable reference. */
RUX_EXTERN const char *Rux_ParseVar(Rux_Interp *interp, const char *start,
                                    const char **termPtr);
/* The typed expression calls keep the number and the outcome apart: the number goes through ptr
   and the return value is a completion code. Read the number after RUX_OK only. */
RUX_EXTERN int Rux_ExprLong(Rux_Interp *interp, const char *expr,
                            long *ptr);
RUX_EXTERN int Rux_ExprDouble(Rux_Interp *interp, const char *expr,
                              double *ptr);
RUX_EXTERN int Rux_ExprBoolean(Rux_Interp *interp, const char *expr,
                               int *ptr);
RUX_EXTERN int Rux_ExprLongObj(Rux_Interp *interp, Rux_Obj *objPtr,
                               long *ptr);
RUX_EXTERN int Rux_ExprDoubleObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                 double *ptr);
RUX_EXTERN int Rux_ExprBooleanObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                  int *ptr);
RUX_EXTERN int Rux_ExprString(Rux_Interp *interp, const char *expr);
/* Delivers a pointer to a value, while Rux_NRExprObj below takes a value that the caller supplies,
   because its result may arrive after the call has returned. */
RUX_EXTERN int Rux_ExprObj(Rux_Interp *interp, Rux_Obj *objPtr,
                           Rux_Obj **resultPtrPtr);
RUX_EXTERN int Rux_NRExprObj(Rux_Interp *interp, Rux_Obj *objPtr,
                             Rux_Obj *resultPtr);

/* Cancellation. */
RUX_EXTERN int Rux_CancelEval(Rux_Interp *interp, Rux_Obj *resultObjPtr,
                              Rux_ClientData clientData, int flags);
/* Among the flags, RUX_CANCEL_UNWIND and RUX_LEAVE_ERR_MSG are different bits and can be combined. */
RUX_EXTERN int Rux_Canceled(Rux_Interp *interp, int flags);

/* The result. */
RUX_EXTERN void Rux_SetObjResult(Rux_Interp *interp, Rux_Obj *resultObjPtr);
RUX_EXTERN Rux_Obj *Rux_GetObjResult(Rux_Interp *interp);
/* freeProc states who owns the text: text that is never freed goes with RUX_STATIC, a buffer about
   to be reused with RUX_VOLATILE. The wrong marker leads to a dangling pointer or to freeing
   memory that was not allocated. */
RUX_EXTERN void Rux_SetResult(Rux_Interp *interp, char *result,
                              Rux_FreeProc *freeProc);
RUX_EXTERN const char *Rux_GetStringResult(Rux_Interp *interp);
/* Takes the pieces to append as a variable list without count or types. Each piece must be a
   string pointer; a number has to be formatted first. */
RUX_EXTERN void Rux_AppendResult(Rux_Interp *interp, ...);
RUX_EXTERN void Rux_AppendResultVA(Rux_Interp *interp, va_list argList);
RUX_EXTERN void Rux_AppendElement(Rux_Interp *interp, const char *element);
RUX_EXTERN void Rux_FreeResult(Rux_Interp *interp);
RUX_EXTERN void Rux_ResetResult(Rux_Interp *interp);
/* The record is the caller's, usually a local variable. A saved result should be ended once,
   either by restoring or by discarding it, or the references in the record are lost. */
RUX_EXTERN void Rux_SaveResult(Rux_Interp *interp, Rux_SavedResult *statePtr);
RUX_EXTERN void Rux_RestoreResult(Rux_Interp *interp,
                                  Rux_SavedResult *statePtr);
RUX_EXTERN void Rux_DiscardResult(Rux_SavedResult *statePtr);
/* This variant keeps the status along with the state, and Rux_RestoreInterpState returns an int,
   so a cleanup routine can end with that call as its return value. */
RUX_EXTERN Rux_InterpState Rux_SaveInterpState(Rux_Interp *interp,
                                               int status);
RUX_EXTERN int Rux_RestoreInterpState(Rux_Interp *interp,
                                      Rux_InterpState state);
RUX_EXTERN void Rux_DiscardInterpState(Rux_InterpState state);

/* Return options and error information. */
RUX_EXTERN Rux_Obj *Rux_GetReturnOptions(Rux_Interp *interp, int result);
RUX_EXTERN int Rux_SetReturnOptions(Rux_Interp *interp, Rux_Obj *options);
/* The order is source, code, target. The two interpreters have the same type, so swapped arguments
   are not detected. */
RUX_EXTERN void Rux_TransferResult(Rux_Interp *sourceInterp, int result,
                                   Rux_Interp *targetInterp);
RUX_EXTERN void Rux_SetObjErrorCode(Rux_Interp *interp, Rux_Obj *errorObjPtr);
/* The element strings follow the interpreter, ended by a null pointer. */
RUX_EXTERN void Rux_SetErrorCode(Rux_Interp *interp, ...);
RUX_EXTERN void Rux_SetErrorCodeVA(Rux_Interp *interp, va_list argList);
/* Together with the setter it does what reading errorLineNumber would do, without depending on the
   layout of the interpreter record. */
RUX_EXTERN int Rux_GetErrorLine(Rux_Interp *interp);
RUX_EXTERN void Rux_SetErrorLine(Rux_Interp *interp, int lineNum);
RUX_EXTERN void Rux_AddErrorInfo(Rux_Interp *interp, const char *message);
/* The length allows a piece of a longer message to be added; the shorter call above has to rely on
   a terminating zero. */
RUX_EXTERN void Rux_AddObjErrorInfo(Rux_Interp *interp, const char *message,
                                    int length);
RUX_EXTERN void Rux_AppendObjToErrorInfo(Rux_Interp *interp,
                                         Rux_Obj *objPtr);
RUX_EXTERN void Rux_LogCommandInfo(Rux_Interp *interp, const char *script,
                                   const char *command, int length);

/* Call frames and namespaces. */
RUX_EXTERN int Rux_PushCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr,
                                 Rux_Namespace *nsPtr, int isProcCallFrame);
/* Takes no frame argument, so it can only remove the innermost frame: pushes and pops have to
   nest. The storage given to the push must stay valid until then, and a function that returns
   early without popping leaves a pointer to a dead local. */
RUX_EXTERN void Rux_PopCallFrame(Rux_Interp *interp);
RUX_EXTERN Rux_Namespace *Rux_GetCurrentNamespace(Rux_Interp *interp);
RUX_EXTERN Rux_Namespace *Rux_GetGlobalNamespace(Rux_Interp *interp);
/* The client data and the delete procedure become the readable fields of the new namespace. */
RUX_EXTERN Rux_Namespace *Rux_CreateNamespace(Rux_Interp *interp,
                                              const char *name,
                                              Rux_ClientData clientData,
                                              Rux_NamespaceDeleteProc *deleteProc);
RUX_EXTERN void Rux_DeleteNamespace(Rux_Namespace *nsPtr);
/* This call, Rux_FindCommand and Rux_FindNamespaceVar have the same shape: a name, a namespace to
   start from and the look-up flags defined above. */
RUX_EXTERN Rux_Namespace *Rux_FindNamespace(Rux_Interp *interp,
                                            const char *name,
                                            Rux_Namespace *contextNsPtr,
                                            int flags);
RUX_EXTERN Rux_Command *Rux_FindCommand(Rux_Interp *interp, const char *name,
                                        Rux_Namespace *contextNsPtr,
                                        int flags);
/* Exports are patterns, not names, so one call can cover many commands; resetListFirst decides
   whether earlier patterns remain. */
RUX_EXTERN int Rux_Export(Rux_Interp *interp, Rux_Namespace *nsPtr,
                          const char *pattern, int resetListFirst);
RUX_EXTERN int Rux_AppendExportList(Rux_Interp *interp, Rux_Namespace *nsPtr,
                                    Rux_Obj *objPtr);
/* allowOverwrite settles what happens when a command of the same name is already there. */
RUX_EXTERN int Rux_Import(Rux_Interp *interp, Rux_Namespace *nsPtr,
                          const char *pattern, int allowOverwrite);
RUX_EXTERN int Rux_ForgetImport(Rux_Interp *interp, Rux_Namespace *nsPtr,
                                const char *pattern);
RUX_EXTERN Rux_Obj *Rux_GetNamespaceUnknownHandler(Rux_Interp *interp,
                                                   Rux_Namespace *nsPtr);
RUX_EXTERN int Rux_SetNamespaceUnknownHandler(Rux_Interp *interp,
                                              Rux_Namespace *nsPtr,
                                              Rux_Obj *handlerPtr);

/* Resolvers. */
RUX_EXTERN void Rux_AddInterpResolvers(Rux_Interp *interp, const char *name,
                                       Rux_ResolveCmdProc *cmdProc,
                                       Rux_ResolveVarProc *varProc,
                                       Rux_ResolveCompiledVarProc *compiledVarProc);
/* Resolver sets of an interpreter carry a name, so several can coexist and each can be queried or
   removed by itself. */
RUX_EXTERN int Rux_GetInterpResolvers(Rux_Interp *interp, const char *name,
                                      Rux_ResolverProcs *resInfo);
RUX_EXTERN int Rux_RemoveInterpResolvers(Rux_Interp *interp,
                                         const char *name);
/* Has no name argument, unlike the interpreter version: a namespace has one set, and setting
   another replaces it. */
RUX_EXTERN void Rux_SetNamespaceResolvers(Rux_Namespace *nsPtr,
                                          Rux_ResolveCmdProc *cmdProc,
                                          Rux_ResolveVarProc *varProc,
                                          Rux_ResolveCompiledVarProc *compiledVarProc);
RUX_EXTERN int Rux_GetNamespaceResolvers(Rux_Namespace *nsPtr,
                                         Rux_ResolverProcs *resInfo);

/* Variables. */
RUX_EXTERN Rux_Obj *Rux_ObjGetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, int flags);
/* Names come in two shapes: one string, or two separate parts for calls ending in 2. The separate
   form needs no assembling or splitting of a combined name. */
RUX_EXTERN Rux_Obj *Rux_GetVar2Ex(Rux_Interp *interp, const char *part1,
                                  const char *part2, int flags);
RUX_EXTERN const char *Rux_GetVar(Rux_Interp *interp, const char *varName,
                                  int flags);
RUX_EXTERN const char *Rux_GetVar2(Rux_Interp *interp, const char *part1,
                                   const char *part2, int flags);
RUX_EXTERN Rux_Obj *Rux_ObjSetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, Rux_Obj *newValuePtr,
                                   int flags);
/* The new value is passed as a value rather than as text, so a typed representation need not go
   through a string. */
RUX_EXTERN Rux_Obj *Rux_SetVar2Ex(Rux_Interp *interp, const char *part1,
                                  const char *part2, Rux_Obj *newValuePtr,
                                  int flags);
RUX_EXTERN const char *Rux_SetVar(Rux_Interp *interp, const char *varName,
                                  const char *newValue, int flags);
RUX_EXTERN const char *Rux_SetVar2(Rux_Interp *interp, const char *part1,
                                   const char *part2, const char *newValue,
                                   int flags);
RUX_EXTERN int Rux_UnsetVar(Rux_Interp *interp, const char *varName,
                            int flags);
RUX_EXTERN int Rux_UnsetVar2(Rux_Interp *interp, const char *part1,
                             const char *part2, int flags);
RUX_EXTERN Rux_Var *Rux_FindNamespaceVar(Rux_Interp *interp, const char *name,
                                         Rux_Namespace *contextNsPtr,
                                         int flags);
RUX_EXTERN void Rux_GetVariableFullName(Rux_Interp *interp, Rux_Var *variable,
                                        Rux_Obj *objPtr);
/* varName is looked up in the frame that frameName describes, while localName is the name under
   which it becomes visible here. */
RUX_EXTERN int Rux_UpVar(Rux_Interp *interp, const char *frameName,
                         const char *varName, const char *localName,
                         int flags);
RUX_EXTERN int Rux_UpVar2(Rux_Interp *interp, const char *frameName,
                          const char *part1, const char *part2,
                          const char *localName, int flags);

/* Variable traces. */
RUX_EXTERN int Rux_TraceVar(Rux_Interp *interp, const char *varName,
                            int flags, Rux_VarTraceProc *proc,
                            Rux_ClientData clientData);
/* A trace is known by its variable, flags, procedure and client data; there is no token, so the
   removal calls take the same set again. */
RUX_EXTERN int Rux_TraceVar2(Rux_Interp *interp, const char *part1,
                             const char *part2, int flags,
                             Rux_VarTraceProc *proc,
                             Rux_ClientData clientData);
RUX_EXTERN void Rux_UntraceVar(Rux_Interp *interp, const char *varName,
                               int flags, Rux_VarTraceProc *proc,
                               Rux_ClientData clientData);
RUX_EXTERN void Rux_UntraceVar2(Rux_Interp *interp, const char *part1,
                                const char *part2, int flags,
                                Rux_VarTraceProc *proc,
                                Rux_ClientData clientData);
/* Returns the client data of a trace with the given procedure. Passing back the last answer as
   prevClientData steps on to the next one when several traces share a procedure. */
RUX_EXTERN Rux_ClientData Rux_VarTraceInfo(Rux_Interp *interp,
                                           const char *varName, int flags,
                                           Rux_VarTraceProc *proc,
                                           Rux_ClientData prevClientData);
RUX_EXTERN Rux_ClientData Rux_VarTraceInfo2(Rux_Interp *interp,
                                            const char *part1,
                                            const char *part2, int flags,
                                            Rux_VarTraceProc *proc,
                                            Rux_ClientData prevClientData);

/* Command, execution and interpreter traces. */
RUX_EXTERN int Rux_TraceCommand(Rux_Interp *interp, const char *cmdName,
                                int flags, Rux_CommandTraceProc *proc,
                                Rux_ClientData clientData);
/* Returns nothing, so the caller is not told whether a matching trace was there. */
RUX_EXTERN void Rux_UntraceCommand(Rux_Interp *interp, const char *cmdName,
                                   int flags, Rux_CommandTraceProc *proc,
                                   Rux_ClientData clientData);
RUX_EXTERN Rux_ClientData Rux_CommandTraceInfo(Rux_Interp *interp,
                                               const char *cmdName, int flags,
                                               Rux_CommandTraceProc *proc,
                                               Rux_ClientData prevClientData);
/* Returns a token for Rux_DeleteTrace, and delProc gives a chance to release the client data. The
   string variant below has neither flags nor a delete procedure, so its owner must clean up by
   itself. */
RUX_EXTERN Rux_Trace Rux_CreateObjTrace(Rux_Interp *interp, int level,
                                        int flags, Rux_CmdObjTraceProc *proc,
                                        Rux_ClientData clientData,
                                        Rux_CmdObjTraceDeleteProc *delProc);
RUX_EXTERN Rux_Trace Rux_CreateTrace(Rux_Interp *interp, int level,
                                     Rux_CmdTraceProc *proc,
                                     Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteTrace(Rux_Interp *interp, Rux_Trace trace);

/* Resource limits. */
RUX_EXTERN int Rux_LimitReady(Rux_Interp *interp);
RUX_EXTERN int Rux_LimitCheck(Rux_Interp *interp);
RUX_EXTERN int Rux_LimitExceeded(Rux_Interp *interp);
/* The calls with Type in their name take RUX_LIMIT_TYPE_COMMANDS or RUX_LIMIT_TYPE_TIME and
   concern that limit alone; the three above take no type. */
RUX_EXTERN int Rux_LimitTypeEnabled(Rux_Interp *interp, int type);
RUX_EXTERN int Rux_LimitTypeExceeded(Rux_Interp *interp, int type);
RUX_EXTERN void Rux_LimitTypeSet(Rux_Interp *interp, int type);
RUX_EXTERN void Rux_LimitTypeReset(Rux_Interp *interp, int type);
/* Sets the value of the command limit. Switching a limit on or off is a separate matter, handled
   by the calls that take a type. */
RUX_EXTERN void Rux_LimitSetCommands(Rux_Interp *interp, int commandLimit);
RUX_EXTERN int Rux_LimitGetCommands(Rux_Interp *interp);
RUX_EXTERN void Rux_LimitSetTime(Rux_Interp *interp, Rux_Time *timeLimitPtr);
RUX_EXTERN void Rux_LimitGetTime(Rux_Interp *interp, Rux_Time *timeLimitPtr);
/* Granularity is kept per limit type, so the costlier check can be made less often than the cheap
   one. */
RUX_EXTERN void Rux_LimitSetGranularity(Rux_Interp *interp, int type,
                                        int granularity);
RUX_EXTERN int Rux_LimitGetGranularity(Rux_Interp *interp, int type);
RUX_EXTERN void Rux_LimitAddHandler(Rux_Interp *interp, int type,
                                    Rux_LimitHandlerProc *handlerProc,
                                    Rux_ClientData clientData,
                                    Rux_LimitHandlerDeleteProc *deleteProc);
/* Needs the same procedure and client data as the registration but not the delete procedure. */
RUX_EXTERN void Rux_LimitRemoveHandler(Rux_Interp *interp, int type,
                                       Rux_LimitHandlerProc *handlerProc,
                                       Rux_ClientData clientData);

/* Ensembles. */
RUX_EXTERN Rux_Command *Rux_CreateEnsemble(Rux_Interp *interp,
                                           const char *name,
                                           Rux_Namespace *namespacePtr,
                                           int flags);
/* The ensemble calls take the command token, which need not belong to an ensemble. That is why the
   setters and getters return a completion code and take an interpreter for the message. */
RUX_EXTERN int Rux_SetEnsembleMappingDict(Rux_Interp *interp,
                                          Rux_Command *token,
                                          Rux_Obj *mapDict);
RUX_EXTERN int Rux_SetEnsembleFlags(Rux_Interp *interp, Rux_Command *token,
                                    int flags);
RUX_EXTERN int Rux_SetEnsembleSubcommandList(Rux_Interp *interp,
                                             Rux_Command *token,
                                             Rux_Obj *subcmdList);
RUX_EXTERN int Rux_SetEnsembleParameterList(Rux_Interp *interp,
                                            Rux_Command *token,
                                            Rux_Obj *paramList);
RUX_EXTERN int Rux_SetEnsembleUnknownHandler(Rux_Interp *interp,
                                             Rux_Command *token,
                                             Rux_Obj *unknownList);
/* The getters write the value through a pointer and return a completion code. They hand out a
   pointer to a value, so a caller that wants to keep it has to add a reference of its own. */
RUX_EXTERN int Rux_GetEnsembleSubcommandList(Rux_Interp *interp,
                                             Rux_Command *token,
                                             Rux_Obj **subcmdListPtr);
RUX_EXTERN int Rux_GetEnsembleParameterList(Rux_Interp *interp,
                                            Rux_Command *token,
                                            Rux_Obj **paramListPtr);
RUX_EXTERN int Rux_GetEnsembleMappingDict(Rux_Interp *interp,
                                          Rux_Command *token,
                                          Rux_Obj **mapDictPtr);
RUX_EXTERN int Rux_GetEnsembleUnknownHandler(Rux_Interp *interp,
                                             Rux_Command *token,
                                             Rux_Obj **unknownListPtr);
RUX_EXTERN int Rux_GetEnsembleFlags(Rux_Interp *interp, Rux_Command *token,
                                    int *flagsPtr);
RUX_EXTERN int Rux_GetEnsembleNamespace(Rux_Interp *interp,
                                        Rux_Command *token,
                                        Rux_Namespace **namespacePtrPtr);
RUX_EXTERN Rux_Command *Rux_FindEnsemble(Rux_Interp *interp,
                                         Rux_Obj *cmdNameObj, int flags);
/* Takes no interpreter, so it answers without leaving a message; it suits a test before the calls
   above. */
RUX_EXTERN int Rux_IsEnsemble(Rux_Command *token);

/* Command procedures of the core that extensions may call or recognise. */
RUX_EXTERN int Rux_ProcObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                              int objc, Rux_Obj *const objv[]);
/* These have exactly the Rux_ObjCmdProc signature, so their addresses can be compared with
   objectProc in a Rux_CommandInfo to recognise a built-in command. */
RUX_EXTERN int Rux_ApplyObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                               int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_TraceObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                               int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_UplevelObjCmd(Rux_ClientData clientData,
                                 Rux_Interp *interp, int objc,
                                 Rux_Obj *const objv[]);
/* A command procedure called directly still expects a complete word array, including the word in
   the place of the command name. */
RUX_EXTERN int Rux_SetObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                             int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_UnsetObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                               int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_AppendObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_LappendObjCmd(Rux_ClientData clientData,
                                 Rux_Interp *interp, int objc,
                                 Rux_Obj *const objv[]);
RUX_EXTERN int Rux_GlobalObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                int objc, Rux_Obj *const objv[]);
RUX_EXTERN int Rux_VariableObjCmd(Rux_ClientData clientData,
                                  Rux_Interp *interp, int objc,
                                  Rux_Obj *const objv[]);
RUX_EXTERN int Rux_UpvarObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                               int objc, Rux_Obj *const objv[]);

/* -------------------------------------------------------- dynamic strings */

#define RUX_DSTRING_STATIC_SIZE 200

/* Short text can stay in staticSpace, so a local variable of this type needs no allocation for it.
   Do not copy the record: string may point into the record itself, and the copy would still refer
   to the original. It takes 216 bytes on a 64-bit Linux build. */
typedef struct Rux_DString {
    char *string;
    int length;
    int spaceAvl;
    char staticSpace[RUX_DSTRING_STATIC_SIZE];
} Rux_DString;

/* Both macros expand to the fields themselves, so they cost nothing and must not be used before
   Rux_DStringInit. */
#define Rux_DStringLength(dsPtr) ((dsPtr)->length)
#define Rux_DStringValue(dsPtr) ((dsPtr)->string)
/* An alias without parameters, so it also works where the name of the function is used as a
   pointer. */
#define Rux_DStringTrunc Rux_DStringSetLength

RUX_EXTERN void Rux_DStringInit(Rux_DString *dsPtr);
/* Appending can move the text to a larger block, so a pointer taken earlier from the string must
   be fetched again afterwards. */
RUX_EXTERN char *Rux_DStringAppend(Rux_DString *dsPtr, const char *bytes,
                                   int length);
RUX_EXTERN char *Rux_DStringAppendElement(Rux_DString *dsPtr,
                                          const char *element);
RUX_EXTERN void Rux_DStringSetLength(Rux_DString *dsPtr, int length);
RUX_EXTERN void Rux_DStringFree(Rux_DString *dsPtr);
/* Opens a nested list and has to be matched by one Rux_DStringEndSublist, or the text is left with
   unbalanced braces. */
RUX_EXTERN void Rux_DStringStartSublist(Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringEndSublist(Rux_DString *dsPtr);
/* Moves text from the dynamic string to the interpreter result; Rux_DStringGetResult goes the
   other way. */
RUX_EXTERN void Rux_DStringResult(Rux_Interp *interp, Rux_DString *dsPtr);
RUX_EXTERN void Rux_DStringGetResult(Rux_Interp *interp, Rux_DString *dsPtr);

/* Glob matching: "*", "?", "[set]" with ranges, and "\\" quoting. */
RUX_EXTERN int Rux_StringMatch(const char *str, const char *pattern);
/* The text comes first and the pattern second, in both calls. Swapped arguments compile and then
   match wrongly without a message. */
RUX_EXTERN int Rux_StringCaseMatch(const char *str, const char *pattern,
                                   int nocase);

/* Doubles as text under the thread's precision; dst needs this much room. */
#define RUX_DOUBLE_SPACE 27
/* No size is passed, so the room of RUX_DOUBLE_SPACE bytes in dst is entirely the caller's duty. */
RUX_EXTERN void Rux_PrintDouble(Rux_Interp *interp, double value, char *dst);

RUX_EXTERN const char *Rux_GetNameOfExecutable(void);

/* --------------------------------------- index values, argument helpers */

/* Lookups: only the full name matches, no abbreviation. */
#define RUX_EXACT 1

/* The table has no length argument, so it must end with a null pointer. The position found is what
   indexPtr receives, and it can drive a switch or index a parallel table. */
RUX_EXTERN int Rux_GetIndexFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                   const char *const *tablePtr,
                                   const char *msg, int flags, int *indexPtr);
/* The names may sit inside larger records: tablePtr is untyped and offset leads from one name to
   the next. The record size is thus the caller's to state, and a wrong one makes the search read
   arbitrary memory as string pointers. */
RUX_EXTERN int Rux_GetIndexFromObjStruct(Rux_Interp *interp, Rux_Obj *objPtr,
                                         const void *tablePtr, int offset,
                                         const char *msg, int flags,
                                         int *indexPtr);
RUX_EXTERN void Rux_WrongNumArgs(Rux_Interp *interp, int objc,
                                 Rux_Obj *const objv[], const char *message);

/* One row of an option table for Rux_ParseArgsObjv. */
typedef struct Rux_ArgvInfo {
    /* Decides how srcPtr and dstPtr are interpreted. Both are untyped, so a type that does not fit
       the variable behind dstPtr overwrites neighbouring memory without a warning. */
    int type;
    const char *optionName;
    void *srcPtr; /* constant value or handler procedure */
    void *dstPtr;
    const char *helpText;
    Rux_ClientData clientData;
} Rux_ArgvInfo;

/* The table is passed without a count, so its last row has to carry RUX_ARGV_END. */
#define RUX_ARGV_CONSTANT 15
#define RUX_ARGV_INT 16
#define RUX_ARGV_STRING 17
#define RUX_ARGV_REST 18
#define RUX_ARGV_FLOAT 19
#define RUX_ARGV_FUNC 20
#define RUX_ARGV_GENFUNC 21
#define RUX_ARGV_HELP 22
#define RUX_ARGV_END 23

/* Nonzero: the argument was consumed. */
typedef int(Rux_ArgvFuncProc)(Rux_ClientData clientData, Rux_Obj *objPtr,
                              void *dstPtr);
/* Returns how many of the objc words are left, negative for an error. */
typedef int(Rux_ArgvGenFuncProc)(Rux_ClientData clientData, Rux_Interp *interp,
                                 int objc, Rux_Obj *const *objv, void *dstPtr);

/* objcPtr is both input and output, while remObjv receives an array of the words that no option
   took. */
RUX_EXTERN int Rux_ParseArgsObjv(Rux_Interp *interp,
                                 const Rux_ArgvInfo *argTable, int *objcPtr,
                                 Rux_Obj *const *objv, Rux_Obj ***remObjv);

/* ------------------------------------------------------------ list syntax */

RUX_EXTERN int Rux_SplitList(Rux_Interp *interp, const char *listStr,
                             int *argcPtr, const char ***argvPtr);
/* Conversion takes two steps. The scan fills a flag word and yields the room needed; the convert
   call takes those flags and writes to dst without knowing its size. Scan the same text first,
   allocate, then convert. */
RUX_EXTERN int Rux_ScanElement(const char *src, int *flagPtr);
RUX_EXTERN int Rux_ScanCountedElement(const char *src, int length,
                                      int *flagPtr);
RUX_EXTERN int Rux_ConvertElement(const char *src, char *dst, int flags);
RUX_EXTERN int Rux_ConvertCountedElement(const char *src, int length,
                                         char *dst, int flags);
/* The merge treats each argument as one element and quotes where needed, so splitting its result
   gives the same words again; joining with Rux_Concat does not promise that. */
RUX_EXTERN char *Rux_Merge(int argc, const char *const *argv);
RUX_EXTERN char *Rux_Concat(int argc, const char *const *argv);
/* Returns a single char and so cannot deliver a character that takes several bytes.
   Rux_UtfBackslash writes to a buffer for that reason. */
RUX_EXTERN char Rux_Backslash(const char *src, int *readPtr);

/* ------------------------------------------------------------------ lists */

RUX_EXTERN Rux_Obj *Rux_NewListObj(int objc, Rux_Obj *const objv[]);
RUX_EXTERN Rux_Obj *Rux_DbNewListObj(int objc, Rux_Obj *const objv[],
                                     const char *file, int line);
RUX_EXTERN void Rux_SetListObj(Rux_Obj *objPtr, int objc,
                               Rux_Obj *const objv[]);
/* Gives access to the elements as one array, so a loop needs no index call per element. The array
   should be used at once, before anything can change or convert the list value. */
RUX_EXTERN int Rux_ListObjGetElements(Rux_Interp *interp, Rux_Obj *listPtr,
                                      int *objcPtr, Rux_Obj ***objvPtr);
RUX_EXTERN int Rux_ListObjLength(Rux_Interp *interp, Rux_Obj *listPtr,
                                 int *lengthPtr);
RUX_EXTERN int Rux_ListObjIndex(Rux_Interp *interp, Rux_Obj *listPtr,
                                int index, Rux_Obj **objPtrPtr);
/* Adds one value as one element, even if that value is itself a list. Rux_ListObjAppendList adds
   the elements of a list instead. */
RUX_EXTERN int Rux_ListObjAppendElement(Rux_Interp *interp, Rux_Obj *listPtr,
                                        Rux_Obj *objPtr);
RUX_EXTERN int Rux_ListObjAppendList(Rux_Interp *interp, Rux_Obj *listPtr,
                                     Rux_Obj *elemListPtr);
/* Removes count elements from position first and puts objc new ones there. Replacing 2 elements at
   1 in "a b c d" by X gives "a X d"; count 0 is a pure insertion and objc 0 a pure deletion. */
RUX_EXTERN int Rux_ListObjReplace(Rux_Interp *interp, Rux_Obj *listPtr,
                                  int first, int count, int objc,
                                  Rux_Obj *const objv[]);
RUX_EXTERN Rux_Obj *Rux_ConcatObj(int objc, Rux_Obj *const objv[]);

/* ----------------------------------------------------------- dictionaries */

typedef struct Rux_Dict_ *Rux_Dict;

/* A running walk over a dictionary; callers declare it, so its layout is
 * fixed.  epoch is -1 once the walk is over. */
typedef struct Rux_DictSearch {
    /* Belongs to the running walk; callers provide the record but should not read or change its
       fields. */
    void *next;
    int epoch;
    Rux_Dict dictionaryPtr;
} Rux_DictSearch;

RUX_EXTERN Rux_Obj *Rux_NewDictObj(void);
RUX_EXTERN Rux_Obj *Rux_DbNewDictObj(const char *file, int line);
/* Returns a completion code because dictPtr is an ordinary value whose text need not form a
   dictionary. */
RUX_EXTERN int Rux_DictObjPut(Rux_Interp *interp, Rux_Obj *dictPtr,
                              Rux_Obj *keyPtr, Rux_Obj *valuePtr);
RUX_EXTERN int Rux_DictObjGet(Rux_Interp *interp, Rux_Obj *dictPtr,
                              Rux_Obj *keyPtr, Rux_Obj **valuePtrPtr);
RUX_EXTERN int Rux_DictObjRemove(Rux_Interp *interp, Rux_Obj *dictPtr,
                                 Rux_Obj *keyPtr);
RUX_EXTERN int Rux_DictObjSize(Rux_Interp *interp, Rux_Obj *dictPtr,
                               int *sizePtr);
/* Starts a walk and already delivers the first pair, so the usual loop tests done before its body
   and calls Rux_DictObjNext at the end. An empty dictionary sets done at once, and the key and
   value are then not to be used. */
RUX_EXTERN int Rux_DictObjFirst(Rux_Interp *interp, Rux_Obj *dictPtr,
                                Rux_DictSearch *searchPtr, Rux_Obj **keyPtrPtr,
                                Rux_Obj **valuePtrPtr, int *donePtr);
/* Has neither an interpreter nor a return value, so the end of the walk is the only thing it can
   report. */
RUX_EXTERN void Rux_DictObjNext(Rux_DictSearch *searchPtr, Rux_Obj **keyPtrPtr,
                                Rux_Obj **valuePtrPtr, int *donePtr);
/* For a loop that is left early; it ends the walk before it has reached the last pair. */
RUX_EXTERN void Rux_DictObjDone(Rux_DictSearch *searchPtr);
/* The keys form an array and not a single name, while the value stays the last argument. The
   length of the array comes first, as in the other calls that take value arrays. */
RUX_EXTERN int Rux_DictObjPutKeyList(Rux_Interp *interp, Rux_Obj *dictPtr,
                                     int keyc, Rux_Obj *const keyv[],
                                     Rux_Obj *valuePtr);
RUX_EXTERN int Rux_DictObjRemoveKeyList(Rux_Interp *interp, Rux_Obj *dictPtr,
                                        int keyc, Rux_Obj *const keyv[]);

/* ---------------------------------------------------------- script parser */

/* Token kinds.  SUB_EXPR and OPERATOR are made only by the expression parser. */
#define RUX_TOKEN_WORD 1
/* The kinds are powers of two, so a test against several of them can be one mask, such as WORD,
   SIMPLE_WORD and EXPAND_WORD: 1 + 2 + 256 = 259. */
#define RUX_TOKEN_SIMPLE_WORD 2
#define RUX_TOKEN_TEXT 4
#define RUX_TOKEN_BS 8
#define RUX_TOKEN_COMMAND 16
#define RUX_TOKEN_VARIABLE 32
#define RUX_TOKEN_SUB_EXPR 64
#define RUX_TOKEN_OPERATOR 128
#define RUX_TOKEN_EXPAND_WORD 256

/* Which substitutions the token parser and subst perform. */
#define RUX_SUBST_COMMANDS 1
#define RUX_SUBST_VARIABLES 2
#define RUX_SUBST_BACKSLASHES 4
/* The three bits above added up: 1 + 2 + 4. A fourth substitution would have to be added here too. */
#define RUX_SUBST_ALL 7

/* Values of Rux_Parse.errorKind.  The last two come only from expressions. */
#define PARSE_OK 0
/* The error kinds are consecutive numbers and not bits, so they are compared and not masked. */
#define PARSE_QUOTE_EXTRA 1
#define PARSE_BRACE_EXTRA 2
#define PARSE_MISSING_BRACE 3
#define PARSE_MISSING_BRACKET 4
#define PARSE_MISSING_PAREN 5
#define PARSE_MISSING_QUOTE 6
#define PARSE_MISSING_VAR_BRACE 7
#define PARSE_SYNTAX 8
#define PARSE_BAD_NUMBER 9

/* Tokens form a tree stored flat in one array, parents before their parts. To get from a token to
   the next one on its level, advance by componentCount + 1: from index 4 with 3 components to
   index 8. */
struct Rux_Token {
    int type;
    /* Points into the parsed text and is bounded by length, not by a zero byte. The text must
       therefore stay in place as long as the tokens are used. */
    const char *start;
    int length;
    int componentCount; /* tokens right after this one that belong to it */
};

/* Part of the size of Rux_Parse, which callers allocate themselves. On a 64-bit Linux build 20
   tokens of 24 bytes make 480 of its 576 bytes. */
#define RUX_PARSE_INLINE_TOKENS 20

/* Most commands fit in the inline tokens, so parsing them allocates nothing. */
struct Rux_Parse {
    /* Comment and command are both given as a start pointer and a length, referring to the
       caller's text. */
    const char *commentStart;
    int commentLength;
    const char *commandStart;
    int commandLength; /* includes the terminating newline or semicolon */
    int wordCount;
    /* May point into this very record, so a copied Rux_Parse would still use the inline tokens of
       the original. Pass the record by pointer. */
    Rux_Token *tokens; /* inlineTokens until the array grows */
    int tokenCount;
    /* The capacity, as opposed to tokenCount, which tells how many entries are filled. */
    int tokensAllocated;
    int errorKind;
    /* text and textEnd delimit the input as a half-open range, so parsing does not need a
       terminating zero. */
    const char *text;
    const char *textEnd;
    Rux_Interp *interp; /* receives error messages; may be null */
    const char *terminator; /* after an error: the position blamed */
    int incomplete;         /* more text could complete what was parsed */
    Rux_Token inlineTokens[RUX_PARSE_INLINE_TOKENS];
};

RUX_EXTERN int Rux_ParseCommand(Rux_Interp *interp, const char *start,
                                int numBytes, int nested, Rux_Parse *parsePtr);
/* append tells whether the tokens are added to those already in parsePtr or start a new parse.
   With a record that was not filled before it has to be 0. */
RUX_EXTERN int Rux_ParseVarName(Rux_Interp *interp, const char *start,
                                int numBytes, Rux_Parse *parsePtr, int append);
/* termPtr reports where the construct ended, so a caller can go on parsing behind it. */
RUX_EXTERN int Rux_ParseBraces(Rux_Interp *interp, const char *start,
                               int numBytes, Rux_Parse *parsePtr, int append,
                               const char **termPtr);
RUX_EXTERN int Rux_ParseQuotedString(Rux_Interp *interp, const char *start,
                                     int numBytes, Rux_Parse *parsePtr,
                                     int append, const char **termPtr);
/* Needed after a successful parse too, because a long command may have moved the tokens to
   allocated storage. */
RUX_EXTERN void Rux_FreeParse(Rux_Parse *parsePtr);
RUX_EXTERN int Rux_CommandComplete(const char *script);
/* An expression in token form: subexpressions and operators. */
RUX_EXTERN int Rux_ParseExpr(Rux_Interp *interp, const char *start,
                             int numBytes, Rux_Parse *parsePtr);

/* ------------------------------------------------------------------ UTF-8 */

/* Text is UTF-8 of 16-bit characters: at most 3 bytes each, U+0000 as C0 80. */
typedef unsigned short Rux_UniChar;

/* Sixteen bits split as 4 + 6 + 6 over three bytes. The euro sign, U+20AC, becomes E2 82 AC. */
#define RUX_UTF_MAX 3

/* buf comes without a size, so it must have room for RUX_UTF_MAX bytes. No terminating zero should
   be counted on; a caller that needs one reserves a fourth byte. */
RUX_EXTERN int Rux_UniCharToUtf(int ch, char *buf);
/* The decoded character goes to chPtr and the return value is a count, so a loop can advance src
   by it. */
RUX_EXTERN int Rux_UtfToUniChar(const char *src, Rux_UniChar *chPtr);
/* The length of the input is in 16-bit units here and in bytes for the reverse call below. */
RUX_EXTERN char *Rux_UniCharToUtfDString(const Rux_UniChar *uniStr,
                                         int uniLength, Rux_DString *dsPtr);
RUX_EXTERN Rux_UniChar *Rux_UtfToUniCharDString(const char *src, int length,
                                                Rux_DString *dsPtr);
/* Tells whether enough bytes are there to decode a character, for text that arrives in pieces and
   can be cut in the middle of one. */
RUX_EXTERN int Rux_UtfCharComplete(const char *src, int length);
/* length is in bytes and the result in characters: the bytes 61 C3 A9 are three bytes but two
   characters. */
RUX_EXTERN int Rux_NumUtfChars(const char *src, int length);
RUX_EXTERN const char *Rux_UtfFindFirst(const char *src, int ch);
RUX_EXTERN const char *Rux_UtfFindLast(const char *src, int ch);
RUX_EXTERN const char *Rux_UtfNext(const char *src);
/* Takes the start of the text as a bound, since stepping back has no natural end, whereas
   Rux_UtfNext can rely on the terminating zero. */
RUX_EXTERN const char *Rux_UtfPrev(const char *src, const char *start);
/* Characters vary in width, so the position has to be found by stepping through the text. A loop
   over growing indexes takes quadratic time; step with Rux_UtfNext instead. */
RUX_EXTERN Rux_UniChar Rux_UniCharAtIndex(const char *src, int index);
RUX_EXTERN const char *Rux_UtfAtIndex(const char *src, int index);
RUX_EXTERN int Rux_UniCharLen(const Rux_UniChar *uniStr);
RUX_EXTERN int Rux_UtfBackslash(const char *src, int *readPtr, char *dst);

/* Changes the buffer in place, so the argument must be writable and not a string literal. */
RUX_EXTERN int Rux_UtfToUpper(char *str);
RUX_EXTERN int Rux_UtfToLower(char *str);
RUX_EXTERN int Rux_UtfToTitle(char *str);
/* Works on a single character and returns the new one, so nothing needs to be writable. */
RUX_EXTERN Rux_UniChar Rux_UniCharToUpper(int ch);
RUX_EXTERN Rux_UniChar Rux_UniCharToLower(int ch);
RUX_EXTERN Rux_UniChar Rux_UniCharToTitle(int ch);

/* The parameter is an int that holds a whole character. A plain char with the top bit set may be
   negative, so convert it to unsigned char first: byte E9 would otherwise arrive as -23. */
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

/* numChars counts characters, not bytes, and is unsigned, so a negative int turns into a huge
   limit. */
RUX_EXTERN int Rux_UtfNcmp(const char *cs, const char *ct,
                           unsigned long numChars);
RUX_EXTERN int Rux_UtfNcasecmp(const char *cs, const char *ct,
                               unsigned long numChars);
/* Compares 16-bit units and takes no terminator into account by its signature, so both strings
   must have at least numChars units. */
RUX_EXTERN int Rux_UniCharNcmp(const Rux_UniChar *us, const Rux_UniChar *ut,
                               unsigned long numChars);
RUX_EXTERN int Rux_UniCharNcasecmp(const Rux_UniChar *us,
                                   const Rux_UniChar *ut,
                                   unsigned long numChars);

/* Glob matching of zero-terminated 16-bit strings (the rules of
 * Rux_StringCaseMatch). */
RUX_EXTERN int Rux_UniCharCaseMatch(const Rux_UniChar *uniStr,
                                    const Rux_UniChar *uniPattern, int nocase);

/* -------------------------------------------------------------- encodings */

/* The word a converter keeps between the pieces of one long conversion. */
typedef struct Rux_EncodingState_ *Rux_EncodingState;

/* One type serves both directions. The converter reports how much it read, wrote and how many
   characters that made, so a caller with a small buffer can go on where it stopped. */
typedef int(Rux_EncodingConvertProc)(Rux_ClientData clientData,
                                     const char *src, int srcLen, int flags,
                                     Rux_EncodingState *statePtr, char *dst,
                                     int dstLen, int *srcReadPtr,
                                     int *dstWrotePtr, int *dstCharsPtr);
typedef void(Rux_EncodingFreeProc)(Rux_ClientData clientData);

/* toUtfProc and fromUtfProc have the same type, so swapping them in a table compiles and goes
   unnoticed until text is garbled. */
typedef struct Rux_EncodingType {
    const char *encodingName;
    Rux_EncodingConvertProc *toUtfProc;
    Rux_EncodingConvertProc *fromUtfProc;
    Rux_EncodingFreeProc *freeProc;
    Rux_ClientData clientData;
    int nullSize;
} Rux_EncodingType;

/* Text converted in one call is both the first and the last piece, so its flags are 1 | 2 = 3. The
   middle pieces of a long conversion carry neither bit. */
#define RUX_ENCODING_FIRST 1
#define RUX_ENCODING_LAST 2
#define RUX_ENCODING_STRICT 4

/* Negative, so these results cannot be confused with the completion codes from 0 to 4. */
#define RUX_CONVERT_PARTIAL (-1)
#define RUX_CONVERT_INVALID (-2)
#define RUX_CONVERT_UNMAPPED (-3)
#define RUX_CONVERT_FULL (-4)

RUX_EXTERN Rux_Encoding Rux_CreateEncoding(const Rux_EncodingType *typePtr);
/* An encoding obtained here is a reference to give back with Rux_FreeEncoding when it is no longer
   needed. */
RUX_EXTERN Rux_Encoding Rux_GetEncoding(Rux_Interp *interp, const char *name);
RUX_EXTERN void Rux_FreeEncoding(Rux_Encoding encoding);
RUX_EXTERN const char *Rux_GetEncodingName(Rux_Encoding encoding);
RUX_EXTERN void Rux_GetEncodingNames(Rux_Interp *interp);
RUX_EXTERN int Rux_SetSystemEncoding(Rux_Interp *interp, const char *name);
/* The encoding is delivered through a pointer since the return value is the completion code. */
RUX_EXTERN int Rux_GetEncodingFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                      Rux_Encoding *encodingPtr);
RUX_EXTERN Rux_Obj *Rux_GetEncodingSearchPath(void);
RUX_EXTERN int Rux_SetEncodingSearchPath(Rux_Obj *searchPath);
RUX_EXTERN const char *Rux_GetDefaultEncodingDir(void);
RUX_EXTERN void Rux_SetDefaultEncodingDir(const char *path);
RUX_EXTERN const char *Rux_GetEncodingNameFromEnvironment(Rux_DString *bufPtr);

/* Works on pieces: the state word has to be kept by the caller and passed again with the next
   piece, and srcReadPtr says how much input remains to be offered again. */
RUX_EXTERN int Rux_ExternalToUtf(Rux_Interp *interp, Rux_Encoding encoding,
                                 const char *src, int srcLen, int flags,
                                 Rux_EncodingState *statePtr, char *dst,
                                 int dstLen, int *srcReadPtr,
                                 int *dstWrotePtr, int *dstCharsPtr);
RUX_EXTERN int Rux_UtfToExternal(Rux_Interp *interp, Rux_Encoding encoding,
                                 const char *src, int srcLen, int flags,
                                 Rux_EncodingState *statePtr, char *dst,
                                 int dstLen, int *srcReadPtr,
                                 int *dstWrotePtr, int *dstCharsPtr);
/* Converts everything at once into a dynamic string that grows as required, so it needs neither a
   state word nor output counts. The caller frees the string. */
RUX_EXTERN char *Rux_ExternalToUtfDString(Rux_Encoding encoding,
                                          const char *src, int srcLen,
                                          Rux_DString *dsPtr);
RUX_EXTERN char *Rux_UtfToExternalDString(Rux_Encoding encoding,
                                          const char *src, int srcLen,
                                          Rux_DString *dsPtr);

/* A host's "name=value" in the system encoding, into the environment. */
RUX_EXTERN int Rux_PutEnv(const char *assignment);

/* Process start-up: initialises the library and records the program. */
RUX_EXTERN void Rux_FindExecutable(const char *argv0);

/* --------------------------------------------------------------- channels */

/* The readiness masks RUX_READABLE, RUX_WRITABLE and RUX_EXCEPTION are
 * those of the file handlers, with the event loop below. */

/* Standard-channel kinds, also the stream flags of process pipelines. */
#define RUX_STDIN (1 << 1)
/* The values coincide with RUX_WRITABLE and RUX_CLOSE_WRITE, all 1 << 2, and RUX_STDIN likewise
   with the read bits. The meaning depends on the argument that takes them. */
#define RUX_STDOUT (1 << 2)
#define RUX_STDERR (1 << 3)
#define RUX_ENFORCE_MODE (1 << 4)

/* Sides of a half-close, and the blocking modes. */
#define RUX_CLOSE_READ (1 << 1)
/* A set of sides: passing one bit closes that direction and leaves the other usable. */
#define RUX_CLOSE_WRITE (1 << 2)
#define RUX_MODE_BLOCKING 0
/* Both blocking modes are defined a second time in the event loop part. A repeated macro is legal
   only while the two definitions stay identical, so change them together. */
#define RUX_MODE_NONBLOCKING 1

typedef struct Rux_Channel_ *Rux_Channel;

/* As in all driver operations, the first argument is the instance data given when the channel was
   created; it is the only link to the driver's own record. */
typedef int(Rux_DriverBlockModeProc)(Rux_ClientData instanceData, int mode);
typedef int(Rux_DriverCloseProc)(Rux_ClientData instanceData,
                                 Rux_Interp *interp);
/* The flags choose the side to close. With flags 0 it stands for a full close, which is how a
   table with RUX_CLOSE2PROC in its close slot is served. */
typedef int(Rux_DriverClose2Proc)(Rux_ClientData instanceData,
                                  Rux_Interp *interp, int flags);
/* The count is returned and the error number goes through errorCodePtr, so the driver need not use
   the global errno. */
typedef int(Rux_DriverInputProc)(Rux_ClientData instanceData, char *buf,
                                 int toRead, int *errorCodePtr);
typedef int(Rux_DriverOutputProc)(Rux_ClientData instanceData,
                                  const char *buf, int toWrite,
                                  int *errorCodePtr);
/* The offset is a long, which ends at 2147483647 where long has 32 bits. Rux_DriverWideSeekProc
   below is the 64-bit form. */
typedef int(Rux_DriverSeekProc)(Rux_ClientData instanceData, long offset,
                                int mode, int *errorCodePtr);
typedef int(Rux_DriverSetOptionProc)(Rux_ClientData instanceData,
                                     Rux_Interp *interp,
                                     const char *optionName,
                                     const char *value);
typedef int(Rux_DriverGetOptionProc)(Rux_ClientData instanceData,
                                     Rux_Interp *interp,
                                     const char *optionName,
                                     Rux_DString *dsPtr);
/* Returns nothing; the mask replaces the set of watched events, and 0 therefore ends all interest. */
typedef void(Rux_DriverWatchProc)(Rux_ClientData instanceData, int mask);
/* direction is one of the readiness bits, because a driver may use different handles for reading
   and writing. */
typedef int(Rux_DriverGetHandleProc)(Rux_ClientData instanceData,
                                     int direction,
                                     Rux_ClientData *handlePtr);
typedef int(Rux_DriverFlushProc)(Rux_ClientData instanceData);
typedef int(Rux_DriverHandlerProc)(Rux_ClientData instanceData,
                                   int interestMask);
typedef Rux_WideInt(Rux_DriverWideSeekProc)(Rux_ClientData instanceData,
                                            Rux_WideInt offset, int mode,
                                            int *errorCodePtr);
/* action is RUX_CHANNEL_THREAD_INSERT or RUX_CHANNEL_THREAD_REMOVE, so a driver with per-thread
   lists can move its record along with the channel. */
typedef void(Rux_DriverThreadActionProc)(Rux_ClientData instanceData,
                                         int action);
typedef int(Rux_DriverTruncateProc)(Rux_ClientData instanceData,
                                    Rux_WideInt length);

/* The version slot of a driver table: one of these, or else the block-mode
 * operation of a version-1 table. */
typedef struct Rux_ChannelTypeVersion_ *Rux_ChannelTypeVersion;
/* Small integers cast to a pointer type. No function lives at such an address, so the slot can be
   told apart from a real block-mode procedure. */
#define RUX_CHANNEL_VERSION_1 ((Rux_ChannelTypeVersion)0x1)
#define RUX_CHANNEL_VERSION_2 ((Rux_ChannelTypeVersion)0x2)
#define RUX_CHANNEL_VERSION_3 ((Rux_ChannelTypeVersion)0x3)
#define RUX_CHANNEL_VERSION_4 ((Rux_ChannelTypeVersion)0x4)
#define RUX_CHANNEL_VERSION_5 ((Rux_ChannelTypeVersion)0x5)

/* In the close slot: close through the two-way close with flags 0. */
#define RUX_CLOSE2PROC ((Rux_DriverCloseProc *)1)

/* Thread actions of a driver. */
#define RUX_CHANNEL_THREAD_INSERT 0
#define RUX_CHANNEL_THREAD_REMOVE 1

/* A driver's table: 17 pointer-sized slots in this order, a null operation
 * meaning "not supported"; drivers built apart from the core rely on it. */
typedef struct Rux_ChannelType {
    /* Extensions fill this table by position, so a new operation can only be added at the end,
       together with a new version number that announces it. The 17 slots take 136 bytes on a
       64-bit build. */
    const char *typeName;
    Rux_ChannelTypeVersion version;
    Rux_DriverCloseProc *closeProc;
    Rux_DriverInputProc *inputProc;
    Rux_DriverOutputProc *outputProc;
    Rux_DriverSeekProc *seekProc;
    Rux_DriverSetOptionProc *setOptionProc;
    Rux_DriverGetOptionProc *getOptionProc;
    Rux_DriverWatchProc *watchProc;
    Rux_DriverGetHandleProc *getHandleProc;
    /* Used when closeProc holds RUX_CLOSE2PROC, and for closing a single side. */
    Rux_DriverClose2Proc *close2Proc;
    /* Tables with a version tag keep the block-mode operation here; a version-1 table may have it
       in the version slot instead. Rux_ChannelBlockModeProc hides the difference. */
    Rux_DriverBlockModeProc *blockModeProc;
    Rux_DriverFlushProc *flushProc;
    Rux_DriverHandlerProc *handlerProc;
    /* The slots from here on came with later table versions, so the version has to be checked
       before one is read from a table of unknown origin. */
    Rux_DriverWideSeekProc *wideSeekProc;
    Rux_DriverThreadActionProc *threadActionProc;
    Rux_DriverTruncateProc *truncateProc;
} Rux_ChannelType;

typedef void(Rux_CloseProc)(Rux_ClientData data);

/* Records, registration, stacking and closing. */
RUX_EXTERN Rux_Channel Rux_CreateChannel(const Rux_ChannelType *typePtr,
                                         const char *chanName,
                                         Rux_ClientData instanceData,
                                         int mask);
/* Registration ties the channel to one interpreter, and the same channel can be registered in
   several; each registration is undone separately. */
RUX_EXTERN void Rux_RegisterChannel(Rux_Interp *interp, Rux_Channel chan);
RUX_EXTERN int Rux_UnregisterChannel(Rux_Interp *interp, Rux_Channel chan);
RUX_EXTERN int Rux_DetachChannel(Rux_Interp *interp, Rux_Channel chan);
/* modePtr receives the directions the channel is open for, as readiness bits. */
RUX_EXTERN Rux_Channel Rux_GetChannel(Rux_Interp *interp, const char *chanName,
                                      int *modePtr);
/* type is one of RUX_STDIN, RUX_STDOUT and RUX_STDERR, one at a time and not as a mask. */
RUX_EXTERN void Rux_SetStdChannel(Rux_Channel channel, int type);
RUX_EXTERN Rux_Channel Rux_GetStdChannel(int type);
RUX_EXTERN int Rux_IsStandardChannel(Rux_Channel chan);
/* Puts a new layer with its own driver and instance data on top of prevChan; Rux_UnstackChannel
   takes the uppermost one off again. */
RUX_EXTERN Rux_Channel Rux_StackChannel(Rux_Interp *interp,
                                        const Rux_ChannelType *typePtr,
                                        Rux_ClientData instanceData, int mask,
                                        Rux_Channel prevChan);
RUX_EXTERN int Rux_UnstackChannel(Rux_Interp *interp, Rux_Channel chan);
/* Goes one layer down, whereas Rux_GetTopChannel goes straight to the uppermost. A transforming
   driver reaches the layer it works on through the first. */
RUX_EXTERN Rux_Channel Rux_GetStackedChannel(Rux_Channel chan);
RUX_EXTERN Rux_Channel Rux_GetTopChannel(Rux_Channel chan);
RUX_EXTERN Rux_ClientData Rux_GetChannelInstanceData(Rux_Channel chan);
RUX_EXTERN const Rux_ChannelType *Rux_GetChannelType(Rux_Channel chan);
RUX_EXTERN Rux_ThreadId Rux_GetChannelThread(Rux_Channel channel);
RUX_EXTERN int Rux_GetChannelMode(Rux_Channel chan);
RUX_EXTERN const char *Rux_GetChannelName(Rux_Channel chan);
/* Success is the returned code and the handle comes through handlePtr, as in the driver operation
   with the same arguments. */
RUX_EXTERN int Rux_GetChannelHandle(Rux_Channel chan, int direction,
                                    Rux_ClientData *handlePtr);
/* The procedure and its data identify the handler again when it is deleted. */
RUX_EXTERN void Rux_CreateCloseHandler(Rux_Channel chan, Rux_CloseProc *proc,
                                       Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteCloseHandler(Rux_Channel chan, Rux_CloseProc *proc,
                                       Rux_ClientData clientData);
RUX_EXTERN int Rux_Close(Rux_Interp *interp, Rux_Channel chan);
/* flags takes RUX_CLOSE_READ or RUX_CLOSE_WRITE for a half-close; Rux_Close has no such argument. */
RUX_EXTERN int Rux_CloseEx(Rux_Interp *interp, Rux_Channel chan, int flags);
RUX_EXTERN void Rux_ClearChannelHandlers(Rux_Channel channel);
RUX_EXTERN void Rux_CutChannel(Rux_Channel channel);
RUX_EXTERN void Rux_SpliceChannel(Rux_Channel channel);
/* A driver reports the events that occurred on its layer. */
RUX_EXTERN void Rux_NotifyChannel(Rux_Channel channel, int mask);
/* Channel handlers: called with their client data and the events that
 * occurred, for the events of their mask. */
typedef void(Rux_ChannelProc)(Rux_ClientData clientData, int mask);
RUX_EXTERN void Rux_CreateChannelHandler(Rux_Channel chan, int mask,
                                         Rux_ChannelProc *proc,
                                         Rux_ClientData clientData);
/* The mask is not part of a handler's identity: channel, procedure and data suffice to remove it. */
RUX_EXTERN void Rux_DeleteChannelHandler(Rux_Channel chan,
                                         Rux_ChannelProc *proc,
                                         Rux_ClientData clientData);

/* Options and blocking mode. */
RUX_EXTERN int Rux_GetChannelOption(Rux_Interp *interp, Rux_Channel chan,
                                    const char *optionName,
                                    Rux_DString *dsPtr);
RUX_EXTERN int Rux_SetChannelOption(Rux_Interp *interp, Rux_Channel chan,
                                    const char *optionName,
                                    const char *newValue);
/* Meant for a driver's option procedures: it gets the rejected name and the list of the driver's
   own options for the message. */
RUX_EXTERN int Rux_BadChannelOption(Rux_Interp *interp,
                                    const char *optionName,
                                    const char *optionList);

/* File channels, standard I/O streams and OS pipes. */
RUX_EXTERN Rux_Channel Rux_MakeFileChannel(Rux_ClientData handle, int mode);
RUX_EXTERN int Rux_GetOpenFile(Rux_Interp *interp, const char *chanID,
                               int forWriting, int checkUsage,
                               Rux_ClientData *filePtr);
/* Two channels come back through pointers, the reading end first. */
RUX_EXTERN int Rux_CreatePipe(Rux_Interp *interp, Rux_Channel *rchan,
                              Rux_Channel *wchan, int flags);

/* Child processes: an id as the pipeline calls pass it. */
typedef struct Rux_Pid_ *Rux_Pid;
/* A pipeline of the exec syntax as a channel; the flags are RUX_STDIN,
 * RUX_STDOUT, RUX_STDERR and RUX_ENFORCE_MODE. */
RUX_EXTERN Rux_Channel Rux_OpenCommandChannel(Rux_Interp *interp, int argc,
                                              const char **argv, int flags);
/* Children nobody waits for: reaped by Rux_ReapDetachedProcs, which every
 * pipeline start calls. */
RUX_EXTERN void Rux_DetachPids(int numPids, Rux_Pid *pidPtr);
RUX_EXTERN void Rux_ReapDetachedProcs(void);
/* statPtr receives the wait status in the system's encoding, to be taken apart with the usual
   WIFEXITED family of macros. */
RUX_EXTERN Rux_Pid Rux_WaitPid(Rux_Pid pid, int *statPtr, int options);

/* TCP sockets.  A server hands each connection to its accept procedure
 * with the peer's numeric address and port. */
typedef void(Rux_TcpAcceptProc)(Rux_ClientData callbackData, Rux_Channel chan,
                                char *address, int port);
/* The port precedes the address. address and port name the peer, myaddr and myport the local side
   of the connection. */
RUX_EXTERN Rux_Channel Rux_OpenTcpClient(Rux_Interp *interp, int port,
                                         const char *address,
                                         const char *myaddr, int myport,
                                         int async);
/* The accept procedure and its data are kept for the life of the server, so the data must live as
   long as the listening channel. */
RUX_EXTERN Rux_Channel Rux_OpenTcpServer(Rux_Interp *interp, int port,
                                         const char *host,
                                         Rux_TcpAcceptProc *acceptProc,
                                         Rux_ClientData callbackData);
RUX_EXTERN Rux_Channel Rux_MakeTcpClientChannel(Rux_ClientData tcpSocket);
/* The host's name, found once per process. */
RUX_EXTERN const char *Rux_GetHostName(void);

/* Output, positioning and buffer size. */
RUX_EXTERN int Rux_Write(Rux_Channel chan, const char *src, int srcLen);
/* Raw calls take bytes as they are and belong in drivers stacked on other channels; ordinary code
   should not mix them with the buffered calls on one channel. */
RUX_EXTERN int Rux_WriteRaw(Rux_Channel chan, const char *src, int srcLen);
RUX_EXTERN int Rux_WriteChars(Rux_Channel chan, const char *src, int srcLen);
RUX_EXTERN int Rux_WriteObj(Rux_Channel chan, Rux_Obj *objPtr);
RUX_EXTERN int Rux_Flush(Rux_Channel chan);
/* Positions are 64 bits wide. Rux_SeekOld and Rux_TellOld use int and cannot express positions
   from 2147483648 on. */
RUX_EXTERN Rux_WideInt Rux_Seek(Rux_Channel chan, Rux_WideInt offset,
                                int mode);
RUX_EXTERN Rux_WideInt Rux_Tell(Rux_Channel chan);
RUX_EXTERN int Rux_SeekOld(Rux_Channel chan, int offset, int mode);
RUX_EXTERN int Rux_TellOld(Rux_Channel chan);
RUX_EXTERN int Rux_TruncateChannel(Rux_Channel chan, Rux_WideInt length);
RUX_EXTERN int Rux_OutputBuffered(Rux_Channel chan);
/* Sets a size for buffers, which is separate from the amounts reported by the two Buffered calls,
   the bytes waiting at the moment. */
RUX_EXTERN void Rux_SetChannelBufferSize(Rux_Channel chan, int sz);
RUX_EXTERN int Rux_GetChannelBufferSize(Rux_Channel chan);

/* Input. */
RUX_EXTERN int Rux_Read(Rux_Channel chan, char *bufPtr, int toRead);
RUX_EXTERN int Rux_ReadRaw(Rux_Channel chan, char *bufPtr, int toRead);
/* Counts characters, not bytes, and stores into a value. appendFlag chooses between adding to its
   present text and replacing it. */
RUX_EXTERN int Rux_ReadChars(Rux_Channel channel, Rux_Obj *objPtr,
                             int toRead, int appendFlag);
RUX_EXTERN int Rux_GetsObj(Rux_Channel chan, Rux_Obj *objPtr);
/* The same line input as Rux_GetsObj, with a dynamic string as the destination; initialise the
   string before the call. */
RUX_EXTERN int Rux_Gets(Rux_Channel chan, Rux_DString *dsPtr);
/* atEnd selects the end of the waiting input at which the bytes are put back: in front, to be read
   next, or behind what is already buffered. */
RUX_EXTERN int Rux_Ungets(Rux_Channel chan, const char *str, int len,
                          int atEnd);
/* Meaningful after a read that came up short: together with Rux_InputBlocked it tells the end of
   the data from data that has not arrived yet. */
RUX_EXTERN int Rux_Eof(Rux_Channel chan);
RUX_EXTERN int Rux_InputBlocked(Rux_Channel chan);
RUX_EXTERN int Rux_InputBuffered(Rux_Channel chan);
RUX_EXTERN int Rux_ChannelBuffered(Rux_Channel chan);

/* Names, driver-table accessors and error passing. */
RUX_EXTERN int Rux_GetChannelNames(Rux_Interp *interp);
/* The pattern restricts the list; the call above has none and lists all names. */
RUX_EXTERN int Rux_GetChannelNamesEx(Rux_Interp *interp, const char *pattern);
RUX_EXTERN int Rux_IsChannelRegistered(Rux_Interp *interp, Rux_Channel channel);
RUX_EXTERN int Rux_IsChannelShared(Rux_Channel channel);
RUX_EXTERN int Rux_IsChannelExisting(const char *channelName);
RUX_EXTERN const char *Rux_ChannelName(const Rux_ChannelType *chanTypePtr);
/* Prefer the accessors from here on to reading the table: the version slot of a version-1 table
   can hold a procedure, and the later slots do not exist in older tables. */
RUX_EXTERN Rux_ChannelTypeVersion Rux_ChannelVersion(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverBlockModeProc *Rux_ChannelBlockModeProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverCloseProc *Rux_ChannelCloseProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverClose2Proc *Rux_ChannelClose2Proc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverInputProc *Rux_ChannelInputProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverOutputProc *Rux_ChannelOutputProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverSeekProc *Rux_ChannelSeekProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverSetOptionProc *Rux_ChannelSetOptionProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverGetOptionProc *Rux_ChannelGetOptionProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverWatchProc *Rux_ChannelWatchProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverGetHandleProc *Rux_ChannelGetHandleProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverFlushProc *Rux_ChannelFlushProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverHandlerProc *Rux_ChannelHandlerProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverWideSeekProc *Rux_ChannelWideSeekProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverThreadActionProc *Rux_ChannelThreadActionProc(
    const Rux_ChannelType *chanTypePtr);
RUX_EXTERN Rux_DriverTruncateProc *Rux_ChannelTruncateProc(
    const Rux_ChannelType *chanTypePtr);
/* Drivers without an interpreter at hand can leave a full message with the channel this way; the
   Interp forms below attach it to the interpreter instead. */
RUX_EXTERN void Rux_SetChannelError(Rux_Channel chan, Rux_Obj *msg);
RUX_EXTERN void Rux_GetChannelError(Rux_Channel chan, Rux_Obj **msg);
RUX_EXTERN void Rux_SetChannelErrorInterp(Rux_Interp *interp, Rux_Obj *msg);
RUX_EXTERN void Rux_GetChannelErrorInterp(Rux_Interp *interp, Rux_Obj **msg);


/* ---------------------------------------------------- decimal conversion */

RUX_EXTERN int Rux_InitBignumFromDouble(Rux_Interp *interp, double d,
                                        mp_int *big);

/* ---------------------------------------------------------------- numbers */

RUX_EXTERN Rux_Obj *Rux_NewIntObj(int intValue);
/* The calls differ in the C type they take. Passing a 64-bit quantity to the int or long form cuts
   it down wherever that type is narrower. */
RUX_EXTERN Rux_Obj *Rux_NewLongObj(long longValue);
RUX_EXTERN Rux_Obj *Rux_DbNewLongObj(long longValue, const char *file, int line);
RUX_EXTERN Rux_Obj *Rux_NewWideIntObj(Rux_WideInt wideValue);
RUX_EXTERN Rux_Obj *Rux_DbNewWideIntObj(Rux_WideInt wideValue, const char *file,
                                        int line);
/* Any nonzero argument counts as true in C, so the number given is not necessarily the one stored. */
RUX_EXTERN Rux_Obj *Rux_NewBooleanObj(int boolValue);
RUX_EXTERN Rux_Obj *Rux_DbNewBooleanObj(int boolValue, const char *file, int line);
RUX_EXTERN Rux_Obj *Rux_NewDoubleObj(double doubleValue);
RUX_EXTERN Rux_Obj *Rux_DbNewDoubleObj(double doubleValue, const char *file,
                                       int line);

/* The setters change an existing value in place. Other holders would see the change, so use them
   on unshared values only. */
RUX_EXTERN void Rux_SetIntObj(Rux_Obj *objPtr, int intValue);
RUX_EXTERN void Rux_SetLongObj(Rux_Obj *objPtr, long longValue);
RUX_EXTERN void Rux_SetWideIntObj(Rux_Obj *objPtr, Rux_WideInt wideValue);
RUX_EXTERN void Rux_SetBooleanObj(Rux_Obj *objPtr, int boolValue);
RUX_EXTERN void Rux_SetDoubleObj(Rux_Obj *objPtr, double doubleValue);

/* Success is the return value and the number goes through the pointer. Read the number after
   RUX_OK only; the conversion of arbitrary text can fail. */
RUX_EXTERN int Rux_GetIntFromObj(Rux_Interp *interp, Rux_Obj *objPtr, int *intPtr);
RUX_EXTERN int Rux_GetLongFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                  long *longPtr);
/* The safest choice for a count or offset that may exceed an int, since Rux_WideInt has 64 bits on
   all platforms. */
RUX_EXTERN int Rux_GetWideIntFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                     Rux_WideInt *widePtr);
RUX_EXTERN int Rux_GetDoubleFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                    double *doublePtr);
RUX_EXTERN int Rux_GetBooleanFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                     int *boolPtr);
/* These start from a C string rather than from a value, so nothing can be remembered between calls
   and the text is parsed each time. */
RUX_EXTERN int Rux_GetInt(Rux_Interp *interp, const char *src, int *intPtr);
RUX_EXTERN int Rux_GetDouble(Rux_Interp *interp, const char *src,
                             double *doublePtr);
RUX_EXTERN int Rux_GetBoolean(Rux_Interp *interp, const char *src, int *boolPtr);

/* The parameter is not const: the call may change the record. Do not go on using the big integer
   afterwards as if it were untouched. */
RUX_EXTERN Rux_Obj *Rux_NewBignumObj(mp_int *bignumValue);
RUX_EXTERN Rux_Obj *Rux_DbNewBignumObj(mp_int *bignumValue, const char *file,
                                       int line);
RUX_EXTERN void Rux_SetBignumObj(Rux_Obj *objPtr, mp_int *bignumValue);
/* The output record belongs to the caller, who has to release it with mp_clear when done. */
RUX_EXTERN int Rux_GetBignumFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                    mp_int *bignumValue);
RUX_EXTERN int Rux_TakeBignumFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                     mp_int *bignumValue);

/* ----------------------------------------------------------- substitution */

/* The substitutions of subst on a value's text, flags RUX_SUBST_*.  The
 * compiled form is cached in the value.  Rux_SubstObj runs it to completion
 * and returns the interpreter result (no reference added) or null with the
 * error in the interpreter; Rux_NRSubstObj only schedules it. */
RUX_EXTERN Rux_Obj *Rux_SubstObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                 int flags);
/* Because the work happens after the return, objPtr must not be released by the caller in the
   meantime. */
RUX_EXTERN int Rux_NRSubstObj(Rux_Interp *interp, Rux_Obj *objPtr,
                              int flags);

/* ---------------------------------------------------------- format engine */

RUX_EXTERN int Rux_AppendFormatToObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                     const char *format, int objc,
                                     Rux_Obj *const objv[]);
/* Creates a new value, while the call above adds to one that exists. The arguments are values
   here, so the compiler cannot compare them with the format. */
RUX_EXTERN Rux_Obj *Rux_Format(Rux_Interp *interp, const char *format,
                               int objc, Rux_Obj *const objv[]);
/* Native arguments must match the conversions as for printf: the compiler
 * checks them. */
RUX_EXTERN void Rux_AppendPrintfToObj(Rux_Obj *objPtr, const char *format,
                                      ...)
    __attribute__((format(printf, 2, 3)));
/* The format attribute counts parameters from 1: the format is the first and the arguments to
   check begin with the second. */
RUX_EXTERN Rux_Obj *Rux_ObjPrintf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

/* Event flags of Rux_DoOneEvent, event procedures and event sources.  A
 * flags word naming no kind of event stands for all of them. */
#define RUX_DONT_WAIT (1 << 1)
/* The kinds start at 1 << 2, since 1 << 1 is taken by RUX_DONT_WAIT; the two can therefore share
   one flags word. */
#define RUX_WINDOW_EVENTS (1 << 2)
#define RUX_FILE_EVENTS (1 << 3)
#define RUX_TIMER_EVENTS (1 << 4)
#define RUX_IDLE_EVENTS (1 << 5)
/* The complement of 2, that is -3 as an int: every bit except the one for not waiting. To poll for
   all kinds, add RUX_DONT_WAIT with an or. */
#define RUX_ALL_EVENTS (~RUX_DONT_WAIT)

/* Readiness masks of file handlers and channels. */
#define RUX_READABLE (1 << 1)
/* Bits of a mask, so a handler for reading and writing passes 2 | 4 = 6 and may be called with
   either or both. */
#define RUX_WRITABLE (1 << 2)
#define RUX_EXCEPTION (1 << 3)

/* Blocking modes of a descriptor or channel. */
#define RUX_MODE_BLOCKING 0
/* Repeats the definitions of the channel section; the text must stay the same in both places. */
#define RUX_MODE_NONBLOCKING 1

typedef enum {
    /* The enumerators start at 0, so a zeroed position means the tail, the normal place for an
       event. */
    RUX_QUEUE_TAIL,
    RUX_QUEUE_HEAD,
    RUX_QUEUE_MARK
} Rux_QueuePosition;

#define RUX_SERVICE_NONE 0
/* The two service modes, passed to Rux_SetServiceMode and to the mode hook of a notifier. */
#define RUX_SERVICE_ALL 1

typedef struct Rux_Event Rux_Event;
/* 1: handled, the queue frees the event; 0: not now, it stays queued. */
typedef int(Rux_EventProc)(Rux_Event *evPtr, int flags);
/* The header of a queued event; the queuer's own fields follow it in the
 * same block, which comes from Rux_Alloc and is freed by the queue. */
struct Rux_Event {
    /* Set by the code that queues the event. The procedure receives the header and casts it to the
       larger record it belongs to, so the header must be the first member there. */
    Rux_EventProc *proc;
    /* Belongs to the queue. An event can be in one queue at a time, and the queuer must not touch
       the block once it is queued, because it may already have been handled and freed. */
    struct Rux_Event *nextPtr;
};

/* The setup and check procedures have the same type, so their order in Rux_CreateEventSource
   deserves care. */
typedef void(Rux_EventSetupProc)(Rux_ClientData clientData, int flags);
typedef void(Rux_EventCheckProc)(Rux_ClientData clientData, int flags);
typedef int(Rux_EventDeleteProc)(Rux_Event *evPtr, Rux_ClientData clientData);
/* The mask tells which of the requested conditions occurred, so one procedure can serve both
   reading and writing. */
typedef void(Rux_FileProc)(Rux_ClientData clientData, int mask);
typedef void(Rux_TimerProc)(Rux_ClientData clientData);
typedef void(Rux_IdleProc)(Rux_ClientData clientData);
typedef void(Rux_GetTimeProc)(Rux_Time *timebuf, Rux_ClientData clientData);
typedef void(Rux_ScaleTimeProc)(Rux_Time *timebuf, Rux_ClientData clientData);
/* Gets the completion code of the interrupted work and returns the code to go on with. To leave
   the outcome as it was, return code unchanged. */
typedef int(Rux_AsyncProc)(Rux_ClientData clientData, Rux_Interp *interp,
                           int code);

/* From here on each type has a matching public function further down with the same parameters; a
   changed signature has to be changed in both places. */
typedef void(Rux_SetTimerProc)(const Rux_Time *timePtr);
typedef int(Rux_WaitForEventProc)(const Rux_Time *timePtr);
typedef void(Rux_CreateFileHandlerProc)(int fd, int mask, Rux_FileProc *proc,
                                        Rux_ClientData clientData);
typedef void(Rux_DeleteFileHandlerProc)(int fd);
/* Returns the notifier's own record, which the finalise and alert procedures then receive as their
   client data. */
typedef Rux_ClientData(Rux_InitNotifierProc)(void);
typedef void(Rux_FinalizeNotifierProc)(Rux_ClientData clientData);
typedef void(Rux_AlertNotifierProc)(Rux_ClientData clientData);
typedef void(Rux_ServiceModeHookProc)(int mode);

/* A replacement notifier; a null slot leaves that operation to the built-in
 * one. */
typedef struct Rux_NotifierProcs {
    /* All eight slots default sensibly to null in a zeroed record, so set only those being
       replaced. The wait, alert and initialise operations usually depend on each other and should
       come from one implementation. */
    Rux_SetTimerProc *setTimerProc;
    Rux_WaitForEventProc *waitForEventProc;
    Rux_CreateFileHandlerProc *createFileHandlerProc;
    Rux_DeleteFileHandlerProc *deleteFileHandlerProc;
    Rux_InitNotifierProc *initNotifierProc;
    Rux_FinalizeNotifierProc *finalizeNotifierProc;
    Rux_AlertNotifierProc *alertNotifierProc;
    Rux_ServiceModeHookProc *serviceModeHookProc;
} Rux_NotifierProcs;

RUX_EXTERN void Rux_SetNotifier(Rux_NotifierProcs *notifierProcPtr);
/* A source is identified by the two procedures and the client data together; deletion needs the
   same three. */
RUX_EXTERN void Rux_CreateEventSource(Rux_EventSetupProc *setupProc,
                                      Rux_EventCheckProc *checkProc,
                                      Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteEventSource(Rux_EventSetupProc *setupProc,
                                      Rux_EventCheckProc *checkProc,
                                      Rux_ClientData clientData);
/* The event must be a block from Rux_Alloc, and ownership passes to the queue with the call. An
   event on the stack would later be freed as if it were allocated. */
RUX_EXTERN void Rux_QueueEvent(Rux_Event *evPtr, Rux_QueuePosition position);
/* Names the receiving thread explicitly, so the block is handled and freed there and must not
   depend on data private to the sender. */
RUX_EXTERN void Rux_ThreadQueueEvent(Rux_ThreadId threadId, Rux_Event *evPtr,
                                     Rux_QueuePosition position);
RUX_EXTERN void Rux_ThreadAlert(Rux_ThreadId threadId);
/* The procedure is asked about events one by one and gets the same client data each time, so an
   owner that goes away can remove its pending events. */
RUX_EXTERN void Rux_DeleteEvents(Rux_EventDeleteProc *proc,
                                 Rux_ClientData clientData);
RUX_EXTERN int Rux_ServiceEvent(int flags);
RUX_EXTERN int Rux_GetServiceMode(void);
RUX_EXTERN int Rux_SetServiceMode(int mode);
/* Takes a relative time: an upper bound for the coming wait, which suits the setup procedure of an
   event source. */
RUX_EXTERN void Rux_SetMaxBlockTime(const Rux_Time *timePtr);
RUX_EXTERN int Rux_DoOneEvent(int flags);
RUX_EXTERN int Rux_ServiceAll(void);

/* The next eight functions correspond one to one to the slots of Rux_NotifierProcs. */
RUX_EXTERN void Rux_SetTimer(const Rux_Time *timePtr);
RUX_EXTERN int Rux_WaitForEvent(const Rux_Time *timePtr);
/* One descriptor has one procedure and mask by this interface: the deleting call takes nothing but
   fd. */
RUX_EXTERN void Rux_CreateFileHandler(int fd, int mask, Rux_FileProc *proc,
                                      Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteFileHandler(int fd);
RUX_EXTERN Rux_ClientData Rux_InitNotifier(void);
RUX_EXTERN void Rux_FinalizeNotifier(Rux_ClientData clientData);
RUX_EXTERN void Rux_AlertNotifier(Rux_ClientData clientData);
RUX_EXTERN void Rux_ServiceModeHook(int mode);

/* Returns a token because the same procedure and data may be scheduled several times; the token
   cancels exactly one of them. */
RUX_EXTERN Rux_TimerToken Rux_CreateTimerHandler(int milliseconds,
                                                 Rux_TimerProc *proc,
                                                 Rux_ClientData clientData);
RUX_EXTERN void Rux_DeleteTimerHandler(Rux_TimerToken token);
RUX_EXTERN void Rux_DoWhenIdle(Rux_IdleProc *proc, Rux_ClientData clientData);
/* Idle calls have no token, so the procedure and its data select what is cancelled. */
RUX_EXTERN void Rux_CancelIdleCall(Rux_IdleProc *idleProc,
                                   Rux_ClientData clientData);

/* Two procedures that work on a Rux_Time in place, one to obtain a time and one to scale it. They
   form a set and should be installed together, so that both follow the same clock. */
RUX_EXTERN void Rux_SetTimeProc(Rux_GetTimeProc *getProc,
                                Rux_ScaleTimeProc *scaleProc,
                                Rux_ClientData clientData);
RUX_EXTERN void Rux_QueryTimeProc(Rux_GetTimeProc **getProc,
                                  Rux_ScaleTimeProc **scaleProc,
                                  Rux_ClientData *clientData);
RUX_EXTERN void Rux_Sleep(int ms);

RUX_EXTERN Rux_AsyncHandler Rux_AsyncCreate(Rux_AsyncProc *proc,
                                            Rux_ClientData clientData);
/* Needs no interpreter or other context, only the handler. The procedure itself runs later,
   through Rux_AsyncInvoke. */
RUX_EXTERN void Rux_AsyncMark(Rux_AsyncHandler async);
RUX_EXTERN int Rux_AsyncInvoke(Rux_Interp *interp, int code);
RUX_EXTERN void Rux_AsyncDelete(Rux_AsyncHandler async);
RUX_EXTERN int Rux_AsyncReady(void);

RUX_EXTERN void Rux_BackgroundException(Rux_Interp *interp, int code);
RUX_EXTERN void Rux_BackgroundError(Rux_Interp *interp);

/* Symbolic names and messages of error and signal numbers. */
RUX_EXTERN const char *Rux_ErrnoId(void);
/* Takes the error number as an argument, whereas Rux_ErrnoId has none. Save errno before calls in
   between that might change it. */
RUX_EXTERN const char *Rux_ErrnoMsg(int err);
RUX_EXTERN const char *Rux_SignalId(int sig);
RUX_EXTERN const char *Rux_SignalMsg(int sig);


/* ------------------------------------------------------------ file systems */

/* Path types. */
#define RUX_PATH_ABSOLUTE 0
/* Numbers and not bits: a path has exactly one of the three types. */
#define RUX_PATH_RELATIVE 1
#define RUX_PATH_VOLUME_RELATIVE 2

/* Link kinds of Rux_FSLink. */
#define RUX_CREATE_SYMBOLIC_LINK 0x01
/* Bits, so a caller can allow either kind of link by passing 3. */
#define RUX_CREATE_HARD_LINK 0x02

/* The platform's stat structure, read through the accessors below. */
typedef struct stat Rux_StatBuf;

/* The filter of glob -types that every matchInDirectoryProc reads. */
typedef struct Rux_GlobTypeData {
    /* type and perm are two independent masks, each with its own set of constants below. Bit 0 is
       a block device in one and read-only in the other, so the constants must not be mixed. */
    int type;
    int perm;
    Rux_Obj *macType;
    Rux_Obj *macCreator;
} Rux_GlobTypeData;

/* Several types can be requested at once: directories and links are 4 | 32 = 36. */
#define RUX_GLOB_TYPE_BLOCK (1 << 0)
#define RUX_GLOB_TYPE_CHAR (1 << 1)
#define RUX_GLOB_TYPE_DIR (1 << 2)
#define RUX_GLOB_TYPE_PIPE (1 << 3)
#define RUX_GLOB_TYPE_FILE (1 << 4)
#define RUX_GLOB_TYPE_LINK (1 << 5)
#define RUX_GLOB_TYPE_SOCK (1 << 6)
#define RUX_GLOB_TYPE_MOUNT (1 << 7)

/* The R, W and X bits here are not those of a Unix mode word or of access(); translate them
   instead of passing them on. */
#define RUX_GLOB_PERM_RONLY (1 << 0)
#define RUX_GLOB_PERM_HIDDEN (1 << 1)
#define RUX_GLOB_PERM_R (1 << 2)
#define RUX_GLOB_PERM_W (1 << 3)
#define RUX_GLOB_PERM_X (1 << 4)

/* Stands for a loaded library. The matching unload procedure takes it back, so the two should be
   stored together. */
typedef struct Rux_LoadHandle_ *Rux_LoadHandle;
typedef void(Rux_FSUnloadFileProc)(Rux_LoadHandle loadHandle);

/* Decides whether a path belongs to the file system. The client data it can hand back is what the
   representation procedures below work on. */
typedef int(Rux_FSPathInFilesystemProc)(Rux_Obj *pathPtr,
                                        Rux_ClientData *clientDataPtr);
/* Duplicate, free, convert and create procedures all concern the private representation a file
   system attaches to a path; what duplication returns must be something the free procedure can
   release. */
typedef Rux_ClientData(Rux_FSDupInternalRepProc)(Rux_ClientData clientData);
typedef void(Rux_FSFreeInternalRepProc)(Rux_ClientData clientData);
typedef Rux_Obj *(Rux_FSInternalToNormalizedProc)(Rux_ClientData clientData);
typedef Rux_ClientData(Rux_FSCreateInternalRepProc)(Rux_Obj *pathPtr);
/* nextCheckpoint is a position in the path text up to which it has been dealt with, so several
   file systems can normalise one path in turn. */
typedef int(Rux_FSNormalizePathProc)(Rux_Interp *interp, Rux_Obj *pathPtr,
                                     int nextCheckpoint);
typedef Rux_Obj *(Rux_FSFilesystemPathTypeProc)(Rux_Obj *pathPtr);
typedef Rux_Obj *(Rux_FSFilesystemSeparatorProc)(Rux_Obj *pathPtr);
typedef int(Rux_FSStatProc)(Rux_Obj *pathPtr, Rux_StatBuf *buf);
typedef int(Rux_FSAccessProc)(Rux_Obj *pathPtr, int mode);
/* The mode comes as an int, while Rux_FSOpenFileChannel takes a string, so a file system does not
   have to parse mode strings itself. */
typedef Rux_Channel(Rux_FSOpenFileChannelProc)(Rux_Interp *interp,
                                               Rux_Obj *pathPtr, int mode,
                                               int permissions);
typedef int(Rux_FSMatchInDirectoryProc)(Rux_Interp *interp,
                                        Rux_Obj *resultPtr,
                                        Rux_Obj *pathPtr,
                                        const char *pattern,
                                        Rux_GlobTypeData *types);
/* The utimbuf structure holds two times in whole seconds, so finer fractions cannot be passed. */
typedef int(Rux_FSUtimeProc)(Rux_Obj *pathPtr, struct utimbuf *tval);
typedef Rux_Obj *(Rux_FSLinkProc)(Rux_Obj *pathPtr, Rux_Obj *toPtr,
                                  int linkType);
typedef Rux_Obj *(Rux_FSListVolumesProc)(void);
/* Names can be returned as a constant array or handed over through objPtrRef as a value; the get
   and set procedures then refer to them by index. */
typedef const char *const *(Rux_FSFileAttrStringsProc)(Rux_Obj *pathPtr,
                                                       Rux_Obj **objPtrRef);
typedef int(Rux_FSFileAttrsGetProc)(Rux_Interp *interp, int index,
                                    Rux_Obj *pathPtr, Rux_Obj **objPtrRef);
typedef int(Rux_FSFileAttrsSetProc)(Rux_Interp *interp, int index,
                                    Rux_Obj *pathPtr, Rux_Obj *objPtr);
typedef int(Rux_FSCreateDirectoryProc)(Rux_Obj *pathPtr);
/* errorPtr can deliver the path at which a recursive removal stopped, which the plain return value
   cannot convey. */
typedef int(Rux_FSRemoveDirectoryProc)(Rux_Obj *pathPtr, int recursive,
                                       Rux_Obj **errorPtr);
typedef int(Rux_FSDeleteFileProc)(Rux_Obj *pathPtr);
typedef int(Rux_FSCopyFileProc)(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr);
typedef int(Rux_FSRenameFileProc)(Rux_Obj *srcPathPtr,
                                  Rux_Obj *destPathPtr);
typedef int(Rux_FSCopyDirectoryProc)(Rux_Obj *srcPathPtr,
                                     Rux_Obj *destPathPtr,
                                     Rux_Obj **errorPtr);
typedef int(Rux_FSLstatProc)(Rux_Obj *pathPtr, Rux_StatBuf *buf);
/* Besides the handle it delivers the procedure that unloads it, so the caller need not know which
   file system loaded the library. */
typedef int(Rux_FSLoadFileProc)(Rux_Interp *interp, Rux_Obj *pathPtr,
                                Rux_LoadHandle *handlePtr,
                                Rux_FSUnloadFileProc **unloadProcPtr,
                                int flags);
typedef Rux_Obj *(Rux_FSGetCwdProc)(Rux_Interp *interp);
/* The version-2 form works on a file system's private representation instead of a path value. Only
   the version slot tells which form a table holds. */
typedef Rux_ClientData(Rux_FSGetCwdProc2)(Rux_ClientData clientData);
typedef int(Rux_FSChdirProc)(Rux_Obj *pathPtr);

/* The version slot of a file-system table; it decides the form of getCwdProc
 * (version 2: Rux_FSGetCwdProc2). */
typedef struct Rux_FSVersion_ *Rux_FSVersion;
/* As with channel drivers, small integers in a pointer type of their own, so that a plain number
   is not accepted by accident. */
#define RUX_FILESYSTEM_VERSION_1 ((Rux_FSVersion)0x1)
#define RUX_FILESYSTEM_VERSION_2 ((Rux_FSVersion)0x2)

/* A file system's table of operations, caller-owned and static; a null
 * operation means "not supported".  Extensions rely on the slot order. */
typedef struct Rux_Filesystem {
    /* The table is referred to by its address, which also identifies the file system in the calls
       below; unregistering needs the same pointer that was registered. */
    const char *typeName;
    /* The size of the table in bytes, normally its sizeof, which tells how many slots the table
       was built with. */
    int structureLength;
    Rux_FSVersion version;
    Rux_FSPathInFilesystemProc *pathInFilesystemProc;
    Rux_FSDupInternalRepProc *dupInternalRepProc;
    Rux_FSFreeInternalRepProc *freeInternalRepProc;
    Rux_FSInternalToNormalizedProc *internalToNormalizedProc;
    Rux_FSCreateInternalRepProc *createInternalRepProc;
    Rux_FSNormalizePathProc *normalizePathProc;
    Rux_FSFilesystemPathTypeProc *filesystemPathTypeProc;
    Rux_FSFilesystemSeparatorProc *filesystemSeparatorProc;
    Rux_FSStatProc *statProc;
    Rux_FSAccessProc *accessProc;
    Rux_FSOpenFileChannelProc *openFileChannelProc;
    Rux_FSMatchInDirectoryProc *matchInDirectoryProc;
    Rux_FSUtimeProc *utimeProc;
    Rux_FSLinkProc *linkProc;
    Rux_FSListVolumesProc *listVolumesProc;
    Rux_FSFileAttrStringsProc *fileAttrStringsProc;
    Rux_FSFileAttrsGetProc *fileAttrsGetProc;
    Rux_FSFileAttrsSetProc *fileAttrsSetProc;
    Rux_FSCreateDirectoryProc *createDirectoryProc;
    Rux_FSRemoveDirectoryProc *removeDirectoryProc;
    Rux_FSDeleteFileProc *deleteFileProc;
    Rux_FSCopyFileProc *copyFileProc;
    Rux_FSRenameFileProc *renameFileProc;
    Rux_FSCopyDirectoryProc *copyDirectoryProc;
    Rux_FSLstatProc *lstatProc;
    Rux_FSLoadFileProc *loadFileProc;
    /* Declared with the version-1 type. A version-2 table stores its procedure here with a cast,
       and it must be cast back before the call, since calling through the wrong function type is
       undefined. */
    Rux_FSGetCwdProc *getCwdProc;
    Rux_FSChdirProc *chdirProc;
} Rux_Filesystem;

/* Registry and dispatch. */
RUX_EXTERN int Rux_FSRegister(Rux_ClientData clientData,
                              const Rux_Filesystem *fsPtr);
/* Takes nothing but the table's address, so a copy of the table does not work. */
RUX_EXTERN int Rux_FSUnregister(const Rux_Filesystem *fsPtr);
RUX_EXTERN Rux_ClientData Rux_FSData(const Rux_Filesystem *fsPtr);
RUX_EXTERN void Rux_FSMountsChanged(const Rux_Filesystem *fsPtr);
RUX_EXTERN const Rux_Filesystem *Rux_FSGetFileSystemForPath(Rux_Obj *pathPtr);
/* From here on most calls carry the name of a table slot and take the same path value; the path
   decides which file system does the work. */
RUX_EXTERN int Rux_FSStat(Rux_Obj *pathPtr, Rux_StatBuf *buf);
RUX_EXTERN int Rux_FSLstat(Rux_Obj *pathPtr, Rux_StatBuf *buf);
RUX_EXTERN int Rux_FSAccess(Rux_Obj *pathPtr, int mode);
RUX_EXTERN int Rux_FSUtime(Rux_Obj *pathPtr, struct utimbuf *tval);
RUX_EXTERN Rux_Obj *Rux_FSLink(Rux_Obj *pathPtr, Rux_Obj *toPtr,
                               int linkAction);
/* Follows the slot of the same shape: the names arrive either as the returned array or through
   objPtrRef, and a caller has to handle both. */
RUX_EXTERN const char *const *Rux_FSFileAttrStrings(Rux_Obj *pathPtr,
                                                    Rux_Obj **objPtrRef);
RUX_EXTERN int Rux_FSFileAttrsGet(Rux_Interp *interp, int index,
                                  Rux_Obj *pathPtr, Rux_Obj **objPtrRef);
RUX_EXTERN int Rux_FSFileAttrsSet(Rux_Interp *interp, int index,
                                  Rux_Obj *pathPtr, Rux_Obj *objPtr);
RUX_EXTERN int Rux_FSCreateDirectory(Rux_Obj *pathPtr);
RUX_EXTERN int Rux_FSDeleteFile(Rux_Obj *pathPtr);
RUX_EXTERN int Rux_FSRemoveDirectory(Rux_Obj *pathPtr, int recursive,
                                     Rux_Obj **errorPtr);
/* Takes two paths, which may belong to different file systems, while a table's procedure sees just
   its own files. */
RUX_EXTERN int Rux_FSRenameFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr);
RUX_EXTERN int Rux_FSCopyFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr);
RUX_EXTERN int Rux_FSCopyDirectory(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr,
                                   Rux_Obj **errorPtr);
/* modeString is text such as "r" or "w"; permissions matter only when the call creates the file. */
RUX_EXTERN Rux_Channel Rux_FSOpenFileChannel(Rux_Interp *interp,
                                             Rux_Obj *pathPtr,
                                             const char *modeString,
                                             int permissions);
RUX_EXTERN int Rux_FSMatchInDirectory(Rux_Interp *interp, Rux_Obj *resultPtr,
                                      Rux_Obj *pathPtr, const char *pattern,
                                      Rux_GlobTypeData *types);
RUX_EXTERN int Rux_FSChdir(Rux_Obj *pathPtr);
RUX_EXTERN Rux_Obj *Rux_FSGetCwd(Rux_Interp *interp);
RUX_EXTERN Rux_Obj *Rux_FSFileSystemInfo(Rux_Obj *pathPtr);
RUX_EXTERN Rux_Obj *Rux_FSPathSeparator(Rux_Obj *pathPtr);
RUX_EXTERN Rux_Obj *Rux_FSListVolumes(void);
/* The number of elements comes through lenPtr and the elements as one value. */
RUX_EXTERN Rux_Obj *Rux_FSSplitPath(Rux_Obj *pathPtr, int *lenPtr);
RUX_EXTERN const char *Rux_FSGetNativePath(Rux_Obj *pathPtr);

/* Shared libraries, loaded through the file system that owns their path.
 * The flags: the library's symbols serve libraries loaded after it; its
 * symbols are bound on first use; the path is a bare library name (no "/")
 * for the system loader's own search, never a file of the current
 * directory or of any mounted file system. */
#define RUX_LOAD_GLOBAL 1
/* Powers of two, so the flags combine: global symbols with lazy binding are 1 | 2 = 3. */
#define RUX_LOAD_LAZY 2
#define RUX_LOAD_SEARCH 4
/* procPtrs is untyped, so the compiler does not see whether it has room for one address per name
   in symv. It must, or memory behind the array is overwritten. */
RUX_EXTERN int Rux_LoadFile(Rux_Interp *interp, Rux_Obj *pathPtr,
                            const char *const symv[], int flags,
                            void *procPtrs, Rux_LoadHandle *handlePtr);
/* A fixed form for two symbols with typed outputs, for the ordinary and the safe initialiser of a
   package. It also delivers the unload procedure. */
RUX_EXTERN int Rux_FSLoadFile(Rux_Interp *interp, Rux_Obj *pathPtr,
                              const char *sym1, const char *sym2,
                              Rux_PackageInitProc **proc1Ptr,
                              Rux_PackageInitProc **proc2Ptr,
                              Rux_LoadHandle *handlePtr,
                              Rux_FSUnloadFileProc **unloadProcPtr);
/* Returns an untyped pointer; for a function it has to be cast to the exact type before it is
   called. */
RUX_EXTERN void *Rux_FindSymbol(Rux_Interp *interp, Rux_LoadHandle handle,
                                const char *symbol);
RUX_EXTERN int Rux_FSUnloadFile(Rux_Interp *interp, Rux_LoadHandle handle);

/* The stat buffer and its accessors. */
RUX_EXTERN Rux_StatBuf *Rux_AllocStatBuf(void);
/* The accessors spare extensions from knowing the layout of the platform's stat structure, which
   can change with compile options such as the file offset size. */
RUX_EXTERN unsigned Rux_GetFSDeviceFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN unsigned Rux_GetFSInodeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN unsigned Rux_GetModeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN int Rux_GetLinkCountFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN int Rux_GetUserIdFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN int Rux_GetGroupIdFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN int Rux_GetDeviceTypeFromStat(const Rux_StatBuf *statPtr);
/* Times and sizes are 64 bits wide whatever the platform's own types are, so large files and
   distant dates fit. */
RUX_EXTERN Rux_WideInt Rux_GetAccessTimeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN Rux_WideInt
Rux_GetModificationTimeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN Rux_WideInt Rux_GetChangeTimeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN Rux_WideUInt Rux_GetSizeFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN Rux_WideUInt Rux_GetBlocksFromStat(const Rux_StatBuf *statPtr);
RUX_EXTERN unsigned Rux_GetBlockSizeFromStat(const Rux_StatBuf *statPtr);

/* Path values. */
RUX_EXTERN int Rux_FSConvertToPathType(Rux_Interp *interp, Rux_Obj *pathPtr);
/* These take an interpreter for the error message, because a path value can contain text that is
   not usable as a path. */
RUX_EXTERN Rux_Obj *Rux_FSGetNormalizedPath(Rux_Interp *interp,
                                            Rux_Obj *pathPtr);
RUX_EXTERN Rux_Obj *Rux_FSGetTranslatedPath(Rux_Interp *interp,
                                            Rux_Obj *pathPtr);
RUX_EXTERN const char *Rux_FSGetTranslatedStringPath(Rux_Interp *interp,
                                                     Rux_Obj *pathPtr);
/* Asks for the representation belonging to one particular file system; a path of another one has
   none of that kind. */
RUX_EXTERN Rux_ClientData Rux_FSGetInternalRep(Rux_Obj *pathPtr,
                                               const Rux_Filesystem *fsPtr);
/* The opposite direction: from a file system's private representation to a path value. */
RUX_EXTERN Rux_Obj *Rux_FSNewNativePath(const Rux_Filesystem *fsPtr,
                                        Rux_ClientData clientData);
/* Returns one of the RUX_PATH_* numbers. */
RUX_EXTERN int Rux_FSGetPathType(Rux_Obj *pathPtr);
/* elements limits how many members of the list take part, while Rux_FSJoinToPath adds an array of
   parts to an existing path. */
RUX_EXTERN Rux_Obj *Rux_FSJoinPath(Rux_Obj *listObj, int elements);
RUX_EXTERN Rux_Obj *Rux_FSJoinToPath(Rux_Obj *pathPtr, int objc,
                                     Rux_Obj *const objv[]);
RUX_EXTERN int Rux_FSEqualPaths(Rux_Obj *firstPtr, Rux_Obj *secondPtr);

/* String forms of file names. */
RUX_EXTERN void Rux_SplitPath(const char *path, int *argcPtr,
                              const char ***argvPtr);
/* The joined text goes to the caller's dynamic string, which has to be freed afterwards.
   Rux_TranslateFileName and Rux_GetCwd work the same way. */
RUX_EXTERN char *Rux_JoinPath(int argc, const char *const *argv,
                              Rux_DString *resultPtr);
RUX_EXTERN int Rux_GetPathType(const char *path);
RUX_EXTERN char *Rux_TranslateFileName(Rux_Interp *interp, const char *name,
                                       Rux_DString *bufferPtr);
/* Takes struct stat directly. That is the same type as Rux_StatBuf, so a buffer from either style
   can be used. */
RUX_EXTERN int Rux_Stat(const char *path, struct stat *oldStyleBuf);
RUX_EXTERN int Rux_Access(const char *path, int mode);
RUX_EXTERN Rux_Channel Rux_OpenFileChannel(Rux_Interp *interp,
                                           const char *fileName,
                                           const char *modeString,
                                           int permissions);
RUX_EXTERN int Rux_Chdir(const char *dirName);
RUX_EXTERN char *Rux_GetCwd(Rux_Interp *interp, Rux_DString *cwdPtr);

/* Evaluating script files, and operating-system errors. */
RUX_EXTERN int Rux_FSEvalFileEx(Rux_Interp *interp, Rux_Obj *pathPtr,
                                const char *encodingName);
/* Has no encoding argument; use the Ex form for files whose encoding is known to differ from the
   default. */
RUX_EXTERN int Rux_FSEvalFile(Rux_Interp *interp, Rux_Obj *pathPtr);
RUX_EXTERN int Rux_EvalFile(Rux_Interp *interp, const char *fileName);
RUX_EXTERN const char *Rux_PosixError(Rux_Interp *interp);
/* This pair reads and sets the error number through the library, which is useful to extensions
   whose C runtime might keep an errno of its own. */
RUX_EXTERN int Rux_GetErrno(void);
RUX_EXTERN void Rux_SetErrno(int err);
/* ------------------------------------------------------------ event loop */

/* --------------------------------------------------------- math functions */

/* Functions that older extensions define with typed arguments; newer ones
 * simply create commands in ::rux::mathfunc. */
typedef enum { RUX_INT, RUX_DOUBLE, RUX_EITHER, RUX_WIDE_INT } Rux_ValueType;

/* A tagged record and not a union: type names the field that counts, and the others are to be
   ignored. RUX_EITHER has no field of its own, so it describes what an argument may be and not
   what a value is. */
typedef struct Rux_MathValue {
    Rux_ValueType type;
    long intValue;
    double doubleValue;
    Rux_WideInt wideValue;
} Rux_MathValue;

/* Stores its result through resultPtr, where it must set the type as well as the matching field,
   and returns a completion code. */
typedef int(Rux_MathProc)(Rux_ClientData clientData, Rux_Interp *interp,
                          Rux_MathValue *args, Rux_MathValue *resultPtr);

/* argTypes must have numArgs entries; the array length is not checked by the compiler. */
RUX_EXTERN void Rux_CreateMathFunc(Rux_Interp *interp, const char *name,
                                   int numArgs, Rux_ValueType *argTypes,
                                   Rux_MathProc *proc,
                                   Rux_ClientData clientData);
/* Delivers the description in the same pieces that the creating call takes. */
RUX_EXTERN int Rux_GetMathFuncInfo(Rux_Interp *interp, const char *name,
                                   int *numArgsPtr,
                                   Rux_ValueType **argTypesPtr,
                                   Rux_MathProc **procPtr,
                                   Rux_ClientData *clientDataPtr);
RUX_EXTERN Rux_Obj *Rux_ListMathFuncs(Rux_Interp *interp, const char *pattern);

/* ---------------------------------------------------- regular expressions */

/* A compiled pattern; it belongs to the per-thread cache and to the regexp
 * values holding it. */
typedef struct Rux_RegExp_ *Rux_RegExp;

/* Character offsets of a match or group, end exclusive; -1 when the group
 * took no part. */
typedef struct Rux_RegExpIndices {
    /* The length is end - start: for "bcd" in "abcde" the pair is 1 and 4. Check for -1 before
       subtracting, as an unused group would otherwise look like an empty match. */
    long start;
    long end;
} Rux_RegExpIndices;

typedef struct Rux_RegExpInfo {
    /* matches is an array of index pairs, and nsubs tells how many parenthesised groups the
       pattern has. */
    int nsubs;
    Rux_RegExpIndices *matches;
    long extendStart;
} Rux_RegExpInfo;

RUX_EXTERN Rux_RegExp Rux_RegExpCompile(Rux_Interp *interp, const char *pattern);
/* start may lie inside text, so a repeated search can continue behind the last match while the
   beginning of the whole text is still known. */
RUX_EXTERN int Rux_RegExpExec(Rux_Interp *interp, Rux_RegExp regexp,
                              const char *text, const char *start);
/* The text comes before the pattern, the opposite of many regular expression libraries. Both are
   plain strings, so a swap is not detected. */
RUX_EXTERN int Rux_RegExpMatch(Rux_Interp *interp, const char *text,
                               const char *pattern);
/* Works on the outcome of the last execution of regexp, so read the ranges before the same
   compiled pattern is run again. */
RUX_EXTERN void Rux_RegExpRange(Rux_RegExp regexp, int index,
                                const char **startPtr, const char **endPtr);
RUX_EXTERN Rux_RegExp Rux_GetRegExpFromObj(Rux_Interp *interp,
                                           Rux_Obj *patObj, int flags);
/* offset counts characters, like the indices above, and not bytes of the UTF-8 text. */
RUX_EXTERN int Rux_RegExpExecObj(Rux_Interp *interp, Rux_RegExp regexp,
                                 Rux_Obj *textObj, int offset, int nmatches,
                                 int flags);
RUX_EXTERN int Rux_RegExpMatchObj(Rux_Interp *interp, Rux_Obj *textObj,
                                  Rux_Obj *patternObj);
RUX_EXTERN void Rux_RegExpGetInfo(Rux_RegExp regexp, Rux_RegExpInfo *infoPtr);


/* --------------------------------------------------------------- packages */

/* Every version string handed back belongs to the package record. */
RUX_EXTERN int Rux_PkgProvideEx(Rux_Interp *interp, const char *name,
                                const char *version, Rux_ClientData clientData);
/* The short forms lack the client data argument, which lets a package publish a pointer such as
   its function table. */
RUX_EXTERN int Rux_PkgProvide(Rux_Interp *interp, const char *name,
                              const char *version);
/* clientDataPtr is declared void pointer although it is the address of a Rux_ClientData. Any
   pointer converts to it silently, so passing the data itself instead of its address is not
   caught. */
RUX_EXTERN const char *Rux_PkgRequireEx(Rux_Interp *interp, const char *name,
                                        const char *version, int exact,
                                        void *clientDataPtr);
RUX_EXTERN const char *Rux_PkgRequire(Rux_Interp *interp, const char *name,
                                      const char *version, int exact);
/* Takes several requirements as an array and returns a completion code, where the calls above take
   one version and return the one found. */
RUX_EXTERN int Rux_PkgRequireProc(Rux_Interp *interp, const char *name,
                                  int reqc, Rux_Obj *const reqv[],
                                  void *clientDataPtr);
RUX_EXTERN const char *Rux_PkgPresentEx(Rux_Interp *interp, const char *name,
                                        const char *version, int exact,
                                        void *clientDataPtr);
RUX_EXTERN const char *Rux_PkgPresent(Rux_Interp *interp, const char *name,
                                      const char *version, int exact);
/* Stub support begins here, before the function table is known, so the version test has to come
   first. */
RUX_EXTERN const char *Rux_PkgInitStubsCheck(Rux_Interp *interp,
                                             const char *version, int exact);

/* One fact of a package's build; a table of them ends with a null or empty
 * key. */
typedef struct Rux_ConfigEntry {
    /* An ordinary static array will do, closed by an entry whose key is null, as in { "threaded",
       "1" }, { 0, 0 }. */
    const char *key;
    const char *value;
} Rux_ConfigEntry;

RUX_EXTERN void Rux_RegisterConfig(Rux_Interp *interp, const char *pkgName,
                                   const Rux_ConfigEntry *configuration,
                                   const char *valEncoding);

/* ------------------------------------------------------------ main loop */

typedef int(Rux_AppInitProc)(Rux_Interp *interp);
/* Takes and returns nothing, so a main loop has to get its state from somewhere else. */
typedef void(Rux_MainLoopProc)(void);

/* Lies outside the evaluation flags, which start at 0x20000, so recording and evaluation options
   fit in one word. */
#define RUX_RECORD_ONLY 0x10000

/* Does not return: cleanup belongs in an exit handler, and code after the call is never reached. */
RUX_EXTERN void Rux_Main(int argc, char **argv, Rux_AppInitProc *appInitProc)
    __attribute__((noreturn));
RUX_EXTERN void Rux_MainEx(int argc, char **argv, Rux_AppInitProc *appInitProc,
                           Rux_Interp *interp) __attribute__((noreturn));
RUX_EXTERN int Rux_Init(Rux_Interp *interp);
/* The path and its encoding are kept as a pair, and the getter returns both. */
RUX_EXTERN void Rux_SetStartupScript(Rux_Obj *path, const char *encoding);
RUX_EXTERN Rux_Obj *Rux_GetStartupScript(const char **encodingPtr);
RUX_EXTERN void Rux_SetMainLoop(Rux_MainLoopProc *proc);
RUX_EXTERN void Rux_SourceRCFile(Rux_Interp *interp);
RUX_EXTERN int Rux_RecordAndEvalObj(Rux_Interp *interp, Rux_Obj *cmdPtr,
                                    int flags);
/* The same as the call above for a command given as a C string. */
RUX_EXTERN int Rux_RecordAndEval(Rux_Interp *interp, const char *cmd,
                                 int flags);

/* Linked variables: the type of the host variable, plus READ_ONLY to
 * refuse writes from scripts. */
#define RUX_LINKTYPE_INT 1
/* The types are the numbers 1 to 14 and fit in the low four bits, so RUX_LINKTYPE_READ_ONLY can be
   added: a read-only double is 2 | 0x80 = 0x82. */
#define RUX_LINKTYPE_DOUBLE 2
#define RUX_LINKTYPE_BOOLEAN 3
#define RUX_LINKTYPE_STRING 4
#define RUX_LINKTYPE_WIDE_INT 5
#define RUX_LINKTYPE_CHAR 6
#define RUX_LINKTYPE_UCHAR 7
#define RUX_LINKTYPE_SHORT 8
#define RUX_LINKTYPE_USHORT 9
#define RUX_LINKTYPE_UINT 10
#define RUX_LINKTYPE_LONG 11
#define RUX_LINKTYPE_ULONG 12
#define RUX_LINKTYPE_FLOAT 13
#define RUX_LINKTYPE_WIDE_UINT 14
#define RUX_LINKTYPE_READ_ONLY 0x80
/* addr is a char pointer whatever the variable is, so type alone tells its size. A wrong type
   reads or writes the wrong number of bytes. The variable must exist until it is unlinked, which
   rules out locals of a function that returns. */
RUX_EXTERN int Rux_LinkVar(Rux_Interp *interp, const char *varName,
                           char *addr, int type);
RUX_EXTERN void Rux_UnlinkVar(Rux_Interp *interp, const char *varName);
/* C code changes a linked variable without the interpreter noticing; this call is the way to tell
   it. */
RUX_EXTERN void Rux_UpdateLinkedVar(Rux_Interp *interp, const char *varName);

/* ------------------------------------------------------------ compression */

/* Streams compress (DEFLATE) or decompress (INFLATE) piecewise; the formats
 * are raw deflate data, the zlib wrapper, the gzip wrapper and, for
 * decompression only, either wrapper told apart by its first bytes. */
#define RUX_ZLIB_STREAM_DEFLATE 16
/* The direction is the mode argument of Rux_ZlibStreamInit, separate from the format, although the
   values do not overlap. */
#define RUX_ZLIB_STREAM_INFLATE 32
#define RUX_ZLIB_FORMAT_RAW 1
#define RUX_ZLIB_FORMAT_ZLIB 2
#define RUX_ZLIB_FORMAT_GZIP 4
#define RUX_ZLIB_FORMAT_AUTO 8
/* The numbers are those of zlib's own flush arguments: Z_NO_FLUSH 0, Z_SYNC_FLUSH 2, Z_FULL_FLUSH
   3 and Z_FINISH 4. */
#define RUX_ZLIB_NO_FLUSH 0
#define RUX_ZLIB_FLUSH 2
#define RUX_ZLIB_FULLFLUSH 3
#define RUX_ZLIB_FINALIZE 4
typedef void *Rux_ZlibStream;
/* Handles all the data in one call, for input that is completely in memory; the stream calls below
   work in pieces. */
RUX_EXTERN int Rux_ZlibDeflate(Rux_Interp *interp, int format, Rux_Obj *data,
                               int level, Rux_Obj *gzipHeaderDictObj);
RUX_EXTERN int Rux_ZlibInflate(Rux_Interp *interp, int format, Rux_Obj *data,
                               int buffersize, Rux_Obj *gzipHeaderDictObj);
/* The running checksum goes in and the updated one comes out, so data can be processed in pieces
   by passing each result to the next call. The starting value for a CRC-32 is 0. */
RUX_EXTERN unsigned int Rux_ZlibCRC32(unsigned int crc,
                                      const unsigned char *buf, int len);
/* Same scheme as the CRC, but an Adler-32 sum starts with 1. */
RUX_EXTERN unsigned int Rux_ZlibAdler32(unsigned int adler,
                                        const unsigned char *buf, int len);
/* The handle comes back through zshandle and is used by the calls below until Rux_ZlibStreamClose. */
RUX_EXTERN int Rux_ZlibStreamInit(Rux_Interp *interp, int mode, int format,
                                  int level, Rux_Obj *dictObj,
                                  Rux_ZlibStream *zshandle);
RUX_EXTERN Rux_Obj *Rux_ZlibStreamGetCommandName(Rux_ZlibStream zshandle);
RUX_EXTERN int Rux_ZlibStreamEof(Rux_ZlibStream zshandle);
RUX_EXTERN int Rux_ZlibStreamChecksum(Rux_ZlibStream zshandle);
/* The last piece has to be put with RUX_ZLIB_FINALIZE, or a compressed stream lacks its end. */
RUX_EXTERN int Rux_ZlibStreamPut(Rux_ZlibStream zshandle, Rux_Obj *data,
                                 int flush);
/* Output is fetched separately from putting input, and count bounds how much is taken at a time. */
RUX_EXTERN int Rux_ZlibStreamGet(Rux_ZlibStream zshandle, Rux_Obj *data,
                                 int count);
RUX_EXTERN int Rux_ZlibStreamClose(Rux_ZlibStream zshandle);
RUX_EXTERN int Rux_ZlibStreamReset(Rux_ZlibStream zshandle);
RUX_EXTERN void Rux_ZlibStreamSetCompressionDictionary(
    Rux_ZlibStream zshandle, Rux_Obj *compressionDictionaryObj);

/* Linkage returns to the language's default here, so ruxDecls.h has to open a C linkage block of
   its own for what it declares. */
RUX_EXTERN_C_END

/* The function tables, and with USE_RUX_STUBS the calls through them. */
#include "ruxDecls.h"


#endif /* RUX_H */
