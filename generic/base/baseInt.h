/*
 * baseInt.h - what the files of the value layer share: the allocator's own
 * entry points, the steps of list quoting, decimal conversion and number
 * parsing, the encodings' tables, and the value records' sizes.
 *
 * What other folders use of values and memory is in ruxInt.h.  Of the other
 * folders only the platform's half of this one reads it: unix/ gives the
 * library's path and the executable's name, and keeps the host's name in a
 * process-wide value.  The tests may include it to reach what they check.
 */
#ifndef RUX_BASE_INT_H
#define RUX_BASE_INT_H

#include "ruxInt.h"

/* ---------------------------------------------------------------- memory */

/* For the allocation-failure test: from now on count the allocations, and
 * refuse the k-th (only that one; 0 refuses none).  RuxAllocFailCount gives
 * the allocations counted since, or -1 in a build made without the hook. */
RUX_INT_EXTERN void RuxAllocFailAt(long k);
RUX_INT_EXTERN long RuxAllocFailCount(void);
RUX_INT_EXTERN void Rux_GetMemoryInfo(Rux_DString *dsPtr);
RUX_INT_EXTERN int RuxDumpMemoryInfo(void *clientData, int flags);
/* Free value cells of the calling thread's cache and of the shared cache:
 * Rux_GetMemoryInfo reports blocks only. */
RUX_INT_EXTERN void RuxGetAllocObjCounts(int *threadCountPtr,
                                         int *sharedCountPtr);

/* ------------------------------------------------------------ hash tables */

RUX_INT_EXTERN const Rux_HashKeyType ruxStringHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxOneWordHashKeyType;
RUX_INT_EXTERN const Rux_HashKeyType ruxArrayHashKeyType;

/* -------------------------------------------------- backslash sequences */

RUX_INT_EXTERN int RuxParseHex(const char *src, int numBytes, int *resultPtr);

/* ------------------------------------------------------------ list syntax */

RUX_INT_EXTERN int RuxCopyAndCollapse(int count, const char *src, char *dst);
RUX_INT_EXTERN int RuxMaxListLength(const char *bytes, int numBytes,
                                    const char **endPtr);

/* --------------------------------------- index values, argument helpers */


/* ------------------------------------------------------------------ lists */

RUX_INT_EXTERN int RuxListObjSetElement(Rux_Interp *interp, Rux_Obj *listPtr,
                                        int index, Rux_Obj *valuePtr);

/* Writes the text of every list and dictionary below rootPtr that has none,
 * deepest first, so that writing rootPtr's own text then asks no element to
 * write its own: a string form costs heap, not machine stack, per level. */
RUX_INT_EXTERN void RuxWriteNestedTexts(Rux_Obj *rootPtr);
/* RuxWriteNestedTexts that also writes rootPtr's text, and answers 0
 * instead of panicking when a text on the way would pass the largest int. */
RUX_INT_EXTERN int RuxAttemptNestedTexts(Rux_Obj *rootPtr);
/* The bytes a dictionary's keys and values have as text already, each with
 * one more for the space after it: no less than its own text will take. */
RUX_INT_EXTERN long long RuxDictTextFloor(Rux_Obj *dictPtr);
/* Whether a value without text, not a list or dictionary waiting on its
 * elements, can be given one: a byte array or 16-bit characters whose text
 * would pass the largest int cannot.  Nothing is written. */
RUX_INT_EXTERN int RuxTextCanBeMade(Rux_Obj *objPtr);

/* ----------------------------------------------------------- dictionaries */

/* The dictionary's text, as its string procedure writes it; 0, nothing
 * written, when it would pass the largest int. */
RUX_INT_EXTERN int RuxWriteDictText(Rux_Obj *dictPtr);

/* The value of the entry after *cursorPtr in the dictionary's order (the
 * first when *cursorPtr is null), or null after the last; advances the
 * cursor.  The dictionary must not change while its values are walked. */
RUX_INT_EXTERN Rux_Obj *RuxDictNextValue(Rux_Obj *dictPtr, void **cursorPtr);

/* -------------------------------------------------------------- utilities */

/* Dynamic strings to and from values. */
RUX_INT_EXTERN void RuxDStringAppendDString(Rux_DString *dsPtr,
                                            Rux_DString *toAppendPtr);

/* The thread's precision for doubles: an int block, 0 for the shortest form. */
RUX_INT_EXTERN Rux_ThreadDataKey precisionKey;
RUX_INT_EXTERN int RuxFormatInt(char *buffer, long n);

/* ------------------------------------------------------------- encodings */

/* The registered encoding; the encoding files' loader reads which converter
 * a sub-table has and its client data. */
struct Rux_Encoding_ {
    char *name;
    Rux_EncodingConvertProc *toUtfProc;
    Rux_EncodingConvertProc *fromUtfProc;
    Rux_EncodingFreeProc *freeProc;
    int nullSize;
    Rux_ClientData clientData;
    int (*lengthProc)(const char *src);
    int refCount;
    Rux_HashEntry *tableEntry;
};

/* The client data of a table encoding: lookups are two array indexings, and
 * absent pages point to the one shared page of zeros. */
typedef struct TableEncodingRecord {
    int fallbackCode;
    char leadBytes[256];
    Rux_UniChar **toCharPages;
    Rux_UniChar **fromCharPages;
} TableEncodingRecord;

RUX_INT_EXTERN Rux_UniChar ruxEmptyEncodingPage[256];
RUX_INT_EXTERN Rux_EncodingConvertProc Iso88591ToUtfProc;
RUX_INT_EXTERN Rux_EncodingConvertProc Iso88591FromUtfProc;
RUX_INT_EXTERN Rux_EncodingConvertProc TableToUtfProc;
RUX_INT_EXTERN Rux_EncodingConvertProc TableFromUtfProc;
RUX_INT_EXTERN int encodingsInitialized;

/* Encoding files.  One is found through the file map of the search path and
 * read whole by the reader start-up handed in (a RUX_ENCODING_FILE_ code, the
 * error left when none is found); the text is parsed on its own, so any
 * buffer can define an encoding (null and the error left when the text is
 * invalid). */
RUX_INT_EXTERN int ReadEncodingFile(Rux_Interp *interp, const char *name,
                                    Rux_Obj *textPtr);
RUX_INT_EXTERN Rux_Encoding LoadEncodingFile(Rux_Interp *interp,
                                             const char *name);
RUX_INT_EXTERN Rux_Encoding RuxLoadEncodingText(Rux_Interp *interp,
                                                const char *name,
                                                const char *text, int length);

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
/* The script library's candidate directories, from which the search path
 * of the encoding files is made. */
RUX_INT_EXTERN Rux_Obj *RuxGetLibraryPath(void);
RUX_INT_EXTERN void RuxSetLibraryPath(Rux_Obj *pathPtr);
/* The platform's candidate directories of the script library and their
 * encoding (unix/). */
RUX_INT_EXTERN void RuxpInitLibraryPath(char **valuePtr, int *lengthPtr,
                                        Rux_Encoding *encodingPtr);

RUX_INT_EXTERN int *RuxGetPlatform(void);


/* ---------------------------------------------------- decimal conversion */

/* Builds the conversion tables unless they are built; the first conversion
 * that reads them calls it. */
RUX_INT_EXTERN void RuxInitDoubleConversion(void);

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
RUX_INT_EXTERN char *RuxDoubleDigits(double dv, int ndigits, int flags,
                                     int *decptPtr, int *signPtr,
                                     char **endPtr);
/* big *= 10^n (n >= 0) with the shared power-of-five tables. */
RUX_INT_EXTERN void RuxMulPow10(mp_int *big, int n);

/* ------------------------------------------------------------- the value */

RUX_INT_EXTERN char ruxEmptyString;
RUX_INT_EXTERN const Rux_HashKeyType ruxObjHashKeyType;

RUX_INT_EXTERN int RuxObjBeingDeleted(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxDbDumpActiveObjects(FILE *outFile);
RUX_INT_EXTERN void RuxAllocateFreeObjects(void);
RUX_INT_EXTERN int RuxCompareObjKeys(void *keyPtr, Rux_HashEntry *hPtr);
RUX_INT_EXTERN Rux_HashEntry *AllocObjEntry(Rux_HashTable *tablePtr,
                                            void *keyPtr);
RUX_INT_EXTERN void RuxFreeObjEntry(Rux_HashEntry *hPtr);

/* Spare value cells of the unthreaded allocator, chained through ptr1. */
RUX_INT_EXTERN Rux_Obj *ruxFreeObjList;
RUX_INT_EXTERN Rux_Mutex ruxObjMutex;

RUX_INT_EXTERN Rux_HashTable *RuxGetContLineTable(void);
RUX_INT_EXTERN void RuxThreadFinalizeContLines(Rux_ClientData clientData);

/* Value types registered at start-up, each defined in its own area. */
RUX_INT_EXTERN const Rux_ObjType ruxEndOffsetType;
RUX_INT_EXTERN const Rux_ObjType oldBooleanType; /* "boolean": registered, never held */

/* Shared-value guard used by every in-place setter. */
#define RUX_CHECK_UNSHARED(objPtr, name)                                      \
    do {                                                                      \
        if (Rux_IsShared(objPtr)) {                                           \
            Rux_Panic("%s called with shared object", name);                  \
        }                                                                     \
    } while (0)

/* ------------------------------------------- string and byte-array values */

RUX_INT_EXTERN void RuxAppendBytesToByteArray(Rux_Obj *objPtr,
                                              const unsigned char *bytes,
                                              int length);

/* ---------------------------------------------------------------- numbers */

/* Leaves "expected integer but got ..." in interp, when there is one, or
 * the max size error where the value's text would be too long to make. */
RUX_INT_EXTERN void RuxExpectedIntegerError(Rux_Interp *interp, Rux_Obj *objPtr);

RUX_INT_EXTERN void RuxSetBignumIntRep(Rux_Obj *objPtr, mp_int *bignumValue);
/* The decimal text of a big integer, signed, in storage of Rux_Alloc; its
 * length goes to lengthPtr.  Near-linear in the length of the number. */
RUX_INT_EXTERN char *RuxBignumToDecimal(const mp_int *big, size_t *lengthPtr);
RUX_INT_EXTERN void RuxBNInitBignumFromWideInt(mp_int *bignumValue,
                                               Rux_WideInt initVal);
RUX_INT_EXTERN int RuxBN_epoch(void);
RUX_INT_EXTERN int RuxBN_revision(void);

/* Digits needed for a 64-bit magnitude: the limit below which a big integer
 * may still be read as a machine word. */
#define RUX_BIGNUM_WORD_DIGITS ((64 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT)

/* The magnitude of a big integer as an unsigned word, when it is below 2^64. */
static inline int RuxBignumMagnitude(const mp_int *bignumValue, Rux_WideUInt *magPtr) {
    if (bignumValue->used > RUX_BIGNUM_WORD_DIGITS || mp_count_bits(bignumValue) > 64) {
        return 0;
    }
    *magPtr = mp_get_mag_u64(bignumValue);
    return 1;
}

#endif /* RUX_BASE_INT_H */
