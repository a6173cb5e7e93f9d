/*
 * ruxInt.h - what two or more folders of the core share beyond the public
 * interface: memory, threads and preservation, values and their types, the
 * interpreter's records, raising errors, the calls other folders make of
 * the evaluation engine, the start-up and finalisation of each subsystem,
 * and the command procedures one folder names for another.
 *
 * What only one folder uses is in that folder's own header (base/baseInt.h,
 * interp/interpInt.h, bytecode/ruxCompile.h, ...); tools/headerusers.py
 * lists any declaration here that fewer than two folders use.  Extensions
 * reach these only through the internal function tables.
 */
#ifndef RUX_INT_H
#define RUX_INT_H

#include "rux.h"

#include <string.h>
#include <time.h>

#ifdef __cplusplus
#define RUX_INT_EXTERN extern "C"
#else
#define RUX_INT_EXTERN extern
#endif

/* ---------------------------------------------------------------- memory */

RUX_INT_EXTERN Rux_Obj *RuxThreadAllocObj(void);
RUX_INT_EXTERN void RuxThreadFreeObj(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxFreeAllocCache(void *cachePtr);
RUX_INT_EXTERN void RuxFinalizeThreadAlloc(void);
RUX_INT_EXTERN void RuxFinalizeMemorySubsystem(void);
/* Blocks of the allocator for engines that would rather see exhaustion than
 * a panic: null when the block cannot be had. */
RUX_INT_EXTERN char *RuxpAlloc(unsigned int reqSize);
RUX_INT_EXTERN char *RuxpRealloc(char *ptr, unsigned int reqSize);
RUX_INT_EXTERN void RuxpFree(char *ptr);

/* Allocator platform layer. */
RUX_INT_EXTERN Rux_Mutex *RuxpNewAllocMutex(void);
RUX_INT_EXTERN void RuxpFreeAllocMutex(Rux_Mutex *mutex);
RUX_INT_EXTERN void *RuxpGetAllocCache(void);
RUX_INT_EXTERN void RuxpSetAllocCache(void *cachePtr);
RUX_INT_EXTERN void RuxpFreeAllocCache(void *ptr);

#ifdef __cplusplus
/* The leading fields of a thread's allocator cache, the ones code outside
 * the allocator may touch: its free value cells, chained through their
 * internal representation. */
struct ThreadAllocCache;
struct RuxAllocCacheHead {
    ThreadAllocCache *nextPtr;
    Rux_ThreadId owner;
    Rux_Obj *firstObjPtr;
    int numObjects;
};

/* Free cells a thread keeps before it hands a batch to the shared cache. */
constexpr int RUX_CELLS_HIGH = 1200;

/* The calling thread's live cache, or null before its first allocation and
 * once thread exit has given the cache back.  The cache key stays the
 * record of truth; this only spares the key lookup on every allocation.  A
 * cache is freed only at its own thread's exit, so the copy never dangles;
 * after the allocator's finalisation its own calls take it from the key
 * again. */
extern thread_local constinit RuxAllocCacheHead *ruxThreadCache
    __attribute__((tls_model("initial-exec")));

/* A value cell from the calling thread's cache without a call when it has
 * a free one, else from the thread allocator, which may make the cache. */
inline Rux_Obj *RuxAllocCell() {
#ifndef RUX_SANITIZE
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    if (headPtr != nullptr && headPtr->numObjects > 0) {
        Rux_Obj *cellPtr = headPtr->firstObjPtr;
        headPtr->firstObjPtr = static_cast<Rux_Obj *>(cellPtr->internalRep.otherValuePtr);
        headPtr->numObjects--;
        return cellPtr;
    }
#endif
    return RuxThreadAllocObj();
}

/* Gives a cell back to the calling thread's cache without a call while it
 * holds fewer than its limit of free cells. */
inline void RuxFreeCell(Rux_Obj *cellPtr) {
#ifndef RUX_SANITIZE
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    if (headPtr != nullptr && headPtr->numObjects < RUX_CELLS_HIGH) {
        cellPtr->internalRep.otherValuePtr = headPtr->firstObjPtr;
        headPtr->firstObjPtr = cellPtr;
        headPtr->numObjects++;
        return;
    }
#endif
    RuxThreadFreeObj(cellPtr);
}

#endif

/* ------------------------------------------------------- threads, locks */

RUX_INT_EXTERN int RuxpThreadCreate(Rux_ThreadId *idPtr,
                                    Rux_ThreadCreateProc *proc,
                                    Rux_ClientData clientData, int stackSize,
                                    int flags);
RUX_INT_EXTERN void RuxpInitLock(void);
RUX_INT_EXTERN void RuxpInitUnlock(void);
RUX_INT_EXTERN void RuxFinalizeLock(void);
RUX_INT_EXTERN void *RuxThreadDataKeyGet(Rux_ThreadDataKey *keyPtr);
RUX_INT_EXTERN void RuxInitThreadStorage(void);
RUX_INT_EXTERN void RuxFinalizeThreadData(void);
RUX_INT_EXTERN void RuxFinalizeSynchronization(void);

#ifdef __cplusplus
#include <atomic>

/* Moves on whenever thread-data blocks may have gone: some thread's data
 * was finalised, or the thread-data key itself was deleted.  Code that keeps
 * a thread_local copy of a block pointer takes it again from the key when
 * the epoch differs from the one it copied under.  It starts at 1, so a
 * zeroed copy is never current. */
extern std::atomic<unsigned> ruxThreadDataEpoch;
#endif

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

/* ------------------------------------------------------------ open modes */

/* The open flags of an access string (-1 with a message on failure), with
 * whether it asks to start at the end and for binary data. */
RUX_INT_EXTERN int RuxGetOpenModeEx(Rux_Interp *interp,
                                    const char *modeString, int *seekFlagPtr,
                                    int *binaryPtr);

/* ------------------------------------------- process start, exit handlers */

RUX_INT_EXTERN void RuxInitSubsystems(void);
RUX_INT_EXTERN int RuxInExit(void);
RUX_INT_EXTERN int RuxInThreadExit(void);
RUX_INT_EXTERN int RuxFullFinalizationRequested(void);
/* A thread started by Rux_CreateThread has finished with the core's shared
 * state; called as it ends, after its own finalisation. */
RUX_INT_EXTERN void RuxThreadEnded(void);

/* ------------------------------------------------------------ event loop */

/* The rest of the event loop's interface is in events/eventsInt.h. */
RUX_INT_EXTERN int *RuxGetAsyncReadyPtr(void);
RUX_INT_EXTERN Rux_ObjCmdProc RuxDefaultBgErrorHandlerObjCmd;

/* ------------------------------------------------------------------- time */

RUX_INT_EXTERN long long RuxpGetClicks(void);

/* --------------------------------------------------------------- channels */

RUX_INT_EXTERN void RuxInitIOSubsystem(void);
RUX_INT_EXTERN void RuxFinalizeIOSubsystem(void);
RUX_INT_EXTERN Rux_Command *RuxInitChanCmd(Rux_Interp *interp);
/* The zlib command and package of every interpreter. */
RUX_INT_EXTERN int RuxZlibInit(Rux_Interp *interp);
/* Copies toRead bytes or characters (-1: to end of file); with a command
 * the copy runs in the background and the command gets the total. */
RUX_INT_EXTERN int RuxCopyChannel(Rux_Interp *interp, Rux_Channel inChan,
                                  Rux_Channel outChan, Rux_WideInt toRead,
                                  Rux_Obj *cmdPtr);
RUX_INT_EXTERN Rux_ObjCmdProc RuxChannelNamesCmd;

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

/* ------------------------------------------------------------- encodings */

RUX_INT_EXTERN void RuxInitEncodingSubsystem(void);
RUX_INT_EXTERN void RuxFinalizeEncodingSubsystem(void);
/* The system encoding's handle, for a comparison only: no reference. */
RUX_INT_EXTERN Rux_Encoding RuxpPeekSystemEncoding(void);
/* Text from the system (paths, the environment, arguments) in the system
 * encoding, to UTF-8: it ends in one zero byte however wide the encoding's
 * unit is, so it is measured in bytes. */
RUX_INT_EXTERN char *RuxNativeToUtfDString(const char *native,
                                           Rux_DString *dsPtr);

/* The registry finds an encoding file on its search path but reads no files
 * itself: start-up hands it a reader that puts the whole text of fileName in
 * dir, taken as UTF-8, into textPtr. */
enum {
    RUX_ENCODING_FILE_READ,
    RUX_ENCODING_FILE_MISSING,   /* did not open */
    RUX_ENCODING_FILE_UNREADABLE /* opened, but reading failed */
};
typedef int(RuxEncodingFileReader)(Rux_Obj *dir, Rux_Obj *fileName, Rux_Obj *textPtr);
RUX_INT_EXTERN void RuxSetEncodingFileReader(RuxEncodingFileReader *readerPtr);

/* ------------------------------------------------------ the environment */

RUX_INT_EXTERN const char *RuxGetEnv(const char *name, Rux_DString *valuePtr);
RUX_INT_EXTERN void RuxFinalizeEnvironment(void);

/* -------------------------------------------------------- dynamic strings */

/* Dynamic strings to and from values. */
RUX_INT_EXTERN void RuxDStringAppendObj(Rux_DString *dsPtr, Rux_Obj *objPtr);
RUX_INT_EXTERN Rux_Obj *RuxDStringToObj(Rux_DString *dsPtr);

/* A regular expression as a glob pattern, in *dsPtr; RUX_ERROR (the message
 * left when interp is given) for one that has none.  *exactPtr, when given,
 * tells whether the expression was anchored at both ends and the pattern is
 * plain text, to be compared rather than matched. */
RUX_INT_EXTERN int RuxReToGlob(Rux_Interp *interp, const char *reStr,
                               int reStrLen, Rux_DString *dsPtr,
                               int *exactPtr);

/* The path syntax in force: 0 Unix, set at start-up. */
RUX_INT_EXTERN int ruxPlatform;

/* ------------------------------------------------------------ list syntax */

/* Element quoting flags, passed from measuring an element to writing it. */
#define ELEMENT_NO_BRACES 1          /* caller: escape rather than brace */
#define ELEMENT_BRACE 2              /* chosen: enclose in braces */
#define ELEMENT_ESCAPE 4             /* chosen: backslashes, braces too */
#define ELEMENT_ESCAPE_KEEP_BRACES 6 /* chosen: backslashes, braces bare */
#define ELEMENT_HASH_OK 8            /* caller: not first, "#" needs no quoting */
#define ELEMENT_ANY 16               /* caller: size must cover every form */

/* The two passes of quoting one element: its size with the quoting chosen
 * (into *flagPtr), then its text written with it. */
RUX_INT_EXTERN int RuxScanElement(const char *src, int length, int *flagPtr);
RUX_INT_EXTERN int RuxConvertElement(const char *src, int length, char *dst,
                                     int flags);

RUX_INT_EXTERN int RuxFindElement(Rux_Interp *interp, const char *list,
                                  int listLength, const char **elementPtr,
                                  const char **nextPtr, int *sizePtr,
                                  int *literalPtr);
RUX_INT_EXTERN int RuxNeedSpace(const char *start, const char *end);
/* Bytes of the leading (trailing) run of characters found in the trim set;
 * both texts must end in a null byte at their counts. */
RUX_INT_EXTERN int RuxTrimLeft(const char *bytes, int numBytes,
                               const char *trim, int numTrim);
RUX_INT_EXTERN int RuxTrimRight(const char *bytes, int numBytes,
                                const char *trim, int numTrim);

/* --------------------------------------- index values, argument helpers */

RUX_INT_EXTERN int RuxGetCompletionCodeFromObj(Rux_Interp *interp,
                                               Rux_Obj *valuePtr,
                                               int *codePtr);
RUX_INT_EXTERN Rux_Command *RuxInitPrefixCmd(Rux_Interp *interp);
/* The table name a word was matched to, as a usage message shows it; null
 * when the word holds no match. */
RUX_INT_EXTERN const char *RuxGetIndexName(Rux_Obj *objPtr);
/* Rux_GetIndexFromObj with the table given as a list value. */
RUX_INT_EXTERN int GetIndexFromObjList(Rux_Interp *interp, Rux_Obj *objPtr,
                                       Rux_Obj *tableObjPtr, const char *msg,
                                       int flags, int *indexPtr);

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
/* Replaces the objc words of an operand stack from objv up with a new list
 * of them in objv[0], which takes over their references. */
RUX_INT_EXTERN void RuxListFromStack(Rux_Obj **objv, int objc);
/* concat's words joined as lists, as Rux_ConcatObj joins them, when every
 * word is a canonical list or empty text and the result can be had; null
 * otherwise, and Rux_ConcatObj must join them.  A first list held by no
 * one else, whose record no other value shares, becomes the result itself. */
RUX_INT_EXTERN Rux_Obj *RuxConcatListWords(int objc, Rux_Obj *const objv[]);
/* True when the text of a list that has none yet would certainly fit a
 * value, judged from its elements without writing it; false also when that
 * cannot be told so cheaply. */
RUX_INT_EXTERN int RuxListTextFits(Rux_Obj *listPtr);
/* A new list of objc >= 1 values, or null with the length or allocation
 * error left in interp: for lists whose size comes from a script.  With objv
 * null the record has room for objc elements and holds none yet. */
RUX_INT_EXTERN Rux_Obj *RuxNewListObjAttempt(Rux_Interp *interp, int objc,
                                             Rux_Obj *const objv[]);
RUX_INT_EXTERN Rux_Obj *RuxListObjRange(Rux_Obj *listPtr, int fromIdx,
                                        int toIdx);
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
RUX_INT_EXTERN int RuxIsSpaceProc(int byte);
RUX_INT_EXTERN int RuxParseAllWhiteSpace(const char *src, int numBytes);

/* -------------------------------------------------------------- utilities */

/* Indexes: integers, end-relative offsets and integer sums. */
RUX_INT_EXTERN int RuxGetIntForIndex(Rux_Interp *interp, Rux_Obj *objPtr,
                                     int endValue, int *indexPtr);
RUX_INT_EXTERN int RuxCheckBadOctal(Rux_Interp *interp, const char *value);

/* The trace on the global rux_precision: the variable mirrors the thread's
 * precision for doubles. */
RUX_INT_EXTERN char *RuxPrecTraceProc(Rux_ClientData clientData,
                                      Rux_Interp *interp, const char *part1,
                                      const char *part2, int flags);

/* ---------------------------------------------------- decimal conversion */

RUX_INT_EXTERN void RuxFinalizeDoubleConversion(void);
RUX_INT_EXTERN double RuxBignumToDouble(const mp_int *big);
RUX_INT_EXTERN double RuxCeil(const mp_int *big);
RUX_INT_EXTERN double RuxFloor(const mp_int *big);

/* ------------------------------------------- script parser: commands, words */

RUX_INT_EXTERN void RuxParseInit(Rux_Interp *interp, const char *start,
                                 int numBytes, Rux_Parse *parsePtr);
/* Whether a literal variable name can have a procedure's local slot: no
 * "::", no element in parentheses, no character that substitution reads. */
RUX_INT_EXTERN int RuxIsLocalScalar(const char *name, int numBytes);
/* Makes room for append more tokens after the tokenCount in use. */
RUX_INT_EXTERN void RuxGrowParseTokens(Rux_Parse *parsePtr, int append);
/* Rux_CommandComplete of a value's text. */
RUX_INT_EXTERN int RuxObjCommandComplete(Rux_Obj *objPtr);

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

RUX_INT_EXTERN void RuxSetDuplicateObj(Rux_Obj *targetPtr, Rux_Obj *srcPtr);
RUX_INT_EXTERN void RuxInitObjSubsystem(void);
RUX_INT_EXTERN void RuxFinalizeObjects(void);
RUX_INT_EXTERN void RuxFinalizeThreadObjects(void);
RUX_INT_EXTERN unsigned int RuxHashObjKey(Rux_HashTable *tablePtr,
                                          void *keyPtr);

/* Continuation-line records of script values. */
typedef struct ContLineLoc {
    int count;
    int offsets[1]; /* count offsets, then -1 */
} ContLineLoc;

RUX_INT_EXTERN ContLineLoc *RuxContinuationsEnter(Rux_Obj *objPtr, int num,
                                                  int *loc);
RUX_INT_EXTERN void RuxContinuationsEnterDerived(Rux_Obj *objPtr, int start,
                                                 int *clNext);
RUX_INT_EXTERN void RuxContinuationsCopy(Rux_Obj *objPtr,
                                         Rux_Obj *originObjPtr);
RUX_INT_EXTERN ContLineLoc *RuxContinuationsGet(Rux_Obj *objPtr);

/* The value types a process starts with.  Each folder hands its own to the
 * registry from a static RuxStartupObjType beside the type, as the library
 * is loaded, so that a host touching values before any start-up call finds
 * them; the registry lists them by place, in the order hosts have always
 * seen, whatever order the folders' initialisers run in. */
enum RuxStartupObjTypePlace {
    RUX_TYPE_PLACE_BYTEARRAY, RUX_TYPE_PLACE_DOUBLE, RUX_TYPE_PLACE_END_OFFSET,
    RUX_TYPE_PLACE_INT, RUX_TYPE_PLACE_STRING, RUX_TYPE_PLACE_LIST,
    RUX_TYPE_PLACE_DICT, RUX_TYPE_PLACE_BYTECODE, RUX_TYPE_PLACE_ARRAY_SEARCH,
    RUX_TYPE_PLACE_CMD_NAME, RUX_TYPE_PLACE_REGEXP, RUX_TYPE_PLACE_PROC_BODY,
    RUX_TYPE_PLACE_BOOLEAN,
};

struct RuxStartupObjType {
    RuxStartupObjType(const Rux_ObjType *typePtr, RuxStartupObjTypePlace place);
    RuxStartupObjType(const RuxStartupObjType &) = delete;
    RuxStartupObjType &operator=(const RuxStartupObjType &) = delete;

    const Rux_ObjType *typePtr;
    RuxStartupObjTypePlace place;
    RuxStartupObjType *nextPtr;
};

/* Value types registered at start-up that several folders test values for;
 * the others are declared in the header of the folder that defines them. */
RUX_INT_EXTERN const Rux_ObjType ruxByteArrayType;
RUX_INT_EXTERN const Rux_ObjType ruxDoubleType;
RUX_INT_EXTERN const Rux_ObjType ruxIntType;
RUX_INT_EXTERN const Rux_ObjType ruxStringType;
RUX_INT_EXTERN const Rux_ObjType ruxListType;
RUX_INT_EXTERN const Rux_ObjType ruxDictType;
RUX_INT_EXTERN const Rux_ObjType ruxByteCodeType;
RUX_INT_EXTERN const Rux_ObjType ruxCmdNameType;

/* Compile flags of the regular-expression engine (named apart from the
 * system's <regex.h>, which test programs include). */
enum {
    RUX_REG_BASIC = 0x0000, RUX_REG_EXTENDED = 0x0001, RUX_REG_ADVFEATURES = 0x0002,
    RUX_REG_ADVANCED = 0x0003, RUX_REG_LITERAL = 0x0004, RUX_REG_ICASE = 0x0008,
    RUX_REG_NOSUB = 0x0010, RUX_REG_EXPANDED = 0x0020, RUX_REG_LINESTOP = 0x0040,
    RUX_REG_LINEANCHOR = 0x0080, RUX_REG_NEWLINE = 0x00C0, RUX_REG_PARTIAL = 0x0200,
    RUX_REG_ANCHORED = 0x0400, RUX_REG_DUMPCOMPILED = 0x0800, RUX_REG_CLASSTEST = 0x1000,
    RUX_REG_TRACECOMPILE = 0x2000
};

/* Modes of RuxTraceDictPath. */
#define PATH_UPDATE 1 /* unshare every level and link it for invalidation */
#define PATH_EXISTS 2 /* a missing key gives PATH_MISSING, not an error */
#define PATH_CREATE 5 /* update, making missing levels empty dictionaries */
#define PATH_MISSING ((Rux_Obj *)1)

RUX_INT_EXTERN Rux_Obj *RuxTraceDictPath(Rux_Interp *interp, Rux_Obj *dictPtr,
                                         int keyc, Rux_Obj *const keyv[],
                                         int flags);
RUX_INT_EXTERN void InvalidateDictChain(Rux_Obj *dictObj);
/* The two halves of "dict with", which its command and the bytecode engine
 * share.  The first sets a variable for each key of the dictionary at the
 * end of the path and returns the list of those keys (no references), or
 * null with the error. */
RUX_INT_EXTERN Rux_Obj *RuxDictWithInit(Rux_Interp *interp, Rux_Obj *dictPtr,
                                        int pathc, Rux_Obj *const pathv[]);
/* Writes the key variables back into the dictionary the variable holds;
 * nothing is written when the variable or the path has gone. */
RUX_INT_EXTERN int RuxDictWithFinish(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, int index, int pathc,
                                     Rux_Obj *const pathv[],
                                     Rux_Obj *keysPtr);
/* The hash statistics text of a dictionary (the caller frees it), or null
 * with the conversion error. */
RUX_INT_EXTERN char *RuxDictHashStats(Rux_Interp *interp, Rux_Obj *dictPtr);

/* A new value cell taken straight from the thread allocator. */
#define RuxNewObj(objPtr)                                                     \
    do {                                                                      \
        (objPtr) = RuxAllocCell();                                            \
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
/* The most characters whose record the allocator can give: its block
 * header has to fit the 32-bit size as well, so counts above this and up
 * to RUX_STRING_MAXCHARS fail as allocations. */
#define RUX_STRING_MAXHELD 0x7FFFFFEE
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

/* Rux_SetByteArrayLength that answers null, the value unchanged, when the
 * memory cannot be had, for a length a script's data decides. */
RUX_INT_EXTERN unsigned char *RuxAttemptSetByteArrayLength(Rux_Obj *objPtr,
                                                          int length);

/* Binary data without text: indexed, measured and cut as bytes. */
static inline int RuxIsPureByteArray(const Rux_Obj *objPtr) {
    return objPtr->typePtr == &ruxByteArrayType && objPtr->bytes == NULL;
}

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
 * Only the records several folders read are defined here; the others are
 * in the private header of their folder (interp/interpInt.h,
 * bytecode/ruxCompile.h) and are named here only where a shared record
 * points at them.  Records of later subsystems (child interpreters, the
 * object system) are opaque too.
 * Internal functions take the public Rux_Interp handle and the internal
 * record types for everything else.
 */

typedef struct Rux_Command Command;
typedef struct Interp Interp;
typedef struct Namespace Namespace;
typedef struct NamespacePathEntry NamespacePathEntry;
typedef struct CallFrame CallFrame;
typedef struct CommandFrame CommandFrame;
typedef struct CommandWordRefBC CommandWordRefBC;
typedef struct ImportRef ImportRef;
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
typedef struct RunningVarTrace RunningVarTrace;
typedef struct CmdTraceEntry CmdTraceEntry;
typedef struct RunningCmdTrace RunningCmdTrace;
typedef struct RunningInterpTrace RunningInterpTrace;
typedef struct InterpTraceEntry InterpTraceEntry;
typedef struct InterpLimits InterpLimits;
typedef struct LimitHandler LimitHandler;

typedef struct ByteCode ByteCode;

/* Records of later subsystems, reached only through pointers here. */
typedef struct CompileEnv CompileEnv;
typedef struct ExceptionRange ExceptionRange;
typedef struct AuxData AuxData;
/* A native file of the process layer: the descriptor, as pipelines pass it. */
typedef struct RuxFile_ *RuxFile;
typedef struct InterpInfo InterpInfo;
typedef struct RuxOOFoundation RuxOOFoundation;

/* ------------------------------- interpreter record and life cycle */

/* Interp.flags, all of them, so that no two take the same bit.
 * RAND_SEED_INITIALIZED: the random generator of expressions has been
 * seeded.  INTERP_ALTERNATE_WRONG_ARGS: the next Rux_WrongNumArgs adds a
 * second usage form to the message already in the result. */
#define INTERP_DELETED 0x1
#define ERROR_ALREADY_LOGGED 0x4
#define INTERP_DEBUG_FRAME 0x10
#define NO_INLINE_COMPILE 0x20
#define RAND_SEED_INITIALIZED 0x40
#define INTERP_IS_SAFE 0x80
#define TRACE_SCRIPT_ACTIVE 0x200
#define ERROR_LEGACY_COPY 0x800
#define EVAL_CANCELED 0x1000
#define INTERP_ALTERNATE_WRONG_ARGS 0x4000
/* The next compilation is of a top-level unit whose variables take slots
 * that stand for the global variables of their names. */
#define TOP_LEVEL_UNIT_COMPILE 0x8000
/* RUX_CANCEL_UNWIND (0x100000, rux.h) shares this word. */

/* Interp.evalFlags: set for the next evaluation only, which clears them. */
#define EVAL_FROM_FILE 0x2
#define EVAL_ALLOW_EXCEPTIONS 0x4
#define EVAL_IN_CONTEXT 0x8
#define EVAL_REDIRECTED 0x10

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

RUX_INT_EXTERN void RuxFinalizeEvaluation(void);

/* Clears a pending cancellation when force is set or no evaluation is
 * active; RUX_ERROR only for a null interpreter. */
RUX_INT_EXTERN int RuxResetCancellation(Rux_Interp *interp, int force);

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

RUX_INT_EXTERN int RuxRenameCommand(Rux_Interp *interp, const char *oldName,
                                    const char *newName);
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
RUX_INT_EXTERN int RuxInterpReady(Rux_Interp *interp);
/* True when the calling thread's machine stack is close to its end: entries
 * that nest evaluation, parsing or compiling on the machine stack stop there
 * as if at the nesting limit. */
RUX_INT_EXTERN int RuxpMachineStackLow(void);
/* Leaves the nesting limit's error and returns RUX_ERROR when the machine
 * stack is close to its end; RUX_OK otherwise. */
RUX_INT_EXTERN int RuxCheckMachineStack(Rux_Interp *interp);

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

/* Value of a literalArgsBC entry; records of one value shadow each other. */
struct CommandWordRefBC {
    CommandFrame *frame;
    int pcOffset;
    int word;
    CommandWordRefBC *shadowed; /* this value's previous record, or null */
    CommandWordRefBC *next;     /* next record of the same command */
    Rux_Obj *value;
};

RUX_INT_EXTERN int RuxNREvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr,
                                  int flags, const CommandFrame *invoker,
                                  int word);
RUX_INT_EXTERN int RuxEvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr,
                                int flags, const CommandFrame *invoker,
                                int word);
RUX_INT_EXTERN int RuxEvalEx(Rux_Interp *interp, const char *script,
                             int numBytes, int flags, int line,
                             int *continuation, const char *outerScript);
/* Flags of RuxObjInvoke. */
#define RUX_INVOKE_HIDDEN 0x1
#define RUX_INVOKE_NO_ERROR_INFO 0x4
RUX_INT_EXTERN int RuxObjInvoke(Rux_Interp *interp, int objc,
                                Rux_Obj *const objv[], int flags);
RUX_INT_EXTERN void RuxAdvanceLines(int *line, const char *start,
                                    const char *end);
RUX_INT_EXTERN void RuxAdvanceContinuations(int *line, int **positionPtr,
                                            int offset);
/* The source line of each of the n elements of a list-shaped script word
 * whose first character is on the given line (-1 for elements past the
 * text); with elements given, their continuation lines are recorded too. */
RUX_INT_EXTERN void RuxListLines(Rux_Obj *listObj, int line, int n, int *lines,
                                 Rux_Obj *const *elems);
RUX_INT_EXTERN void RuxArgumentGet(Rux_Interp *interp, Rux_Obj *objPtr,
                                   CommandFrame **framePtr, int *wordPtr);
/* Tokens for subst: on a parse error the largest parsable prefix is kept
 * and the saved interpreter state (with the error) goes to *statePtr. */
RUX_INT_EXTERN void RuxSubstParse(Rux_Interp *interp, const char *bytes,
                                  int numBytes, int flags, Rux_Parse *parsePtr,
                                  Rux_InterpState *statePtr);

/* ----------------------------------------------------------- substitution */

/* The flags of subst's options; an unknown word is an error (its message
 * left in interp when there is one). */
RUX_INT_EXTERN int RuxSubstOptions(Rux_Interp *interp, int numOpts,
                                   Rux_Obj *const opts[], int *flagPtr);

/* ---------------------------- return options and error information */

RUX_INT_EXTERN int RuxMergeReturnOptions(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         Rux_Obj **optionsPtrPtr,
                                         int *codePtr, int *levelPtr);
RUX_INT_EXTERN int RuxProcessReturn(Rux_Interp *interp, int code, int level,
                                    Rux_Obj *returnOpts);
/* A return that has come out of one more level: RUX_RETURN while levels
 * remain, then the return's own code. */
RUX_INT_EXTERN int RuxUpdateReturnInfo(Rux_Interp *interp);
/* Merging and processing of a return without options, without building a
 * dictionary for it: RUX_RETURN at level 1. */
RUX_INT_EXTERN int RuxProcessPlainReturn(Rux_Interp *interp);
RUX_INT_EXTERN Rux_Obj *RuxNoErrorStack(Rux_Interp *interp,
                                        Rux_Obj *options);
RUX_INT_EXTERN void RuxLogCommandInfo(Rux_Interp *interp, const char *script,
                                      const char *command, int length,
                                      const unsigned char *pc,
                                      Rux_Obj **tosPtr);
RUX_INT_EXTERN void RuxErrorStackResetIf(Rux_Interp *interp,
                                         const char *message, int length);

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
    unsigned int commandEntriesMade; /* entries ever added to commandTable */
};

/* One element of a command path, linked into the searched namespace's
 * list of path users so its teardown can clear it. */
struct NamespacePathEntry {
    Namespace *namespacePtr; /* null once that namespace is torn down */
    Namespace *owner;        /* whose path this entry belongs to */
    NamespacePathEntry *prev;
    NamespacePathEntry *next;
};

RUX_INT_EXTERN void RuxInitNamespaceSubsystem(void);
RUX_INT_EXTERN int RuxGetNamespaceForQualName(Rux_Interp *interp,
                                              const char *qualName,
                                              Namespace *cxtNsPtr, int flags,
                                              Namespace **nsPtrPtr,
                                              Namespace **altNsPtrPtr,
                                              Namespace **actualCxtPtrPtr,
                                              const char **simpleNamePtr);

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
/* A slot of a top-level unit, always with VF_LINK: to the global record of
 * its name while that record is in the global table, else to a record that
 * no fast path takes, so the instruction is done as by name. */
#define VF_TOP_SLOT 0x10000

#define VF_ALL_TRACES 0x870
#define VF_ENTRY_BITS 0x108C
#define VF_KIND_BITS 0x3

struct Rux_Var {
    unsigned int flags;
    union {
        Rux_Obj *objPtr;       /* a scalar's value, one reference; or null */
        VarHashTable *tablePtr; /* VF_ARRAY: the elements, never null */
        Rux_Var *linkPtr;       /* VF_LINK: the variable this one stands for */
    } value;
};

RUX_INT_EXTERN Rux_Var *RuxObjLookupVarEx(Rux_Interp *interp,
                                          Rux_Obj *part1Ptr,
                                          Rux_Obj *part2Ptr, int flags,
                                          const char *operation,
                                          int createPart1, int createPart2,
                                          Rux_Var **arrayPtrPtr);
/* The variable a plain name found the last time it was looked up, when a
 * look-up now would find the same one without resolvers or scope flags; null
 * when that is not known without the whole look-up. */
RUX_INT_EXTERN Rux_Var *RuxRememberedVar(Rux_Interp *interp, Rux_Obj *namePtr);
RUX_INT_EXTERN Rux_Var *RuxLookupArrayElement(Rux_Interp *interp,
                                              Rux_Obj *arrayNamePtr,
                                              Rux_Obj *elNamePtr, int flags,
                                              const char *operation,
                                              int createArray, int createElem,
                                              Rux_Var *arrayPtr, int index);
RUX_INT_EXTERN Rux_Var *VarHashCreateVar(VarHashTable *tablePtr,
                                         Rux_Obj *key, int *newPtr);
static inline Rux_Var *RuxVarHashFindVar(VarHashTable *tablePtr,
                                         Rux_Obj *key) {
    return VarHashCreateVar(tablePtr, key, NULL);
}
#ifdef __cplusplus
/* Finding a variable by a name value without the calls through the key type
 * that the table's own look-up makes: the same hash and the same test of
 * keys (the same value, or texts of the same length and bytes), in line.
 * An integer that has no text yet is looked up by the digits it would print
 * as and keeps having none: a loop counter used as an element name stays an
 * integer the loop can step in place. */

/* Any other value without text, or a key met without one, takes the table's
 * own look-up, which makes the texts; a value whose text cannot be made
 * names nothing. */
RUX_INT_EXTERN Rux_Var *RuxVarHashFindByText(VarHashTable *tablePtr,
                                             Rux_Obj *key);
/* A key without text: an integer's digits, else the table's own look-up. */
RUX_INT_EXTERN Rux_Var *RuxVarHashFindUntexted(VarHashTable *tablePtr,
                                               Rux_Obj *key);

/* The variable whose name has the text bytes (length bytes), or null; key is
 * the value that text belongs to.  With kInLineOnly a look-up that would
 * call out gives null too, for callers that then take their slow way. */
template <bool kInLineOnly = false>
[[gnu::always_inline]] inline Rux_Var *RuxVarHashFindText(VarHashTable *tablePtr,
                                                          Rux_Obj *key,
                                                          const char *bytes,
                                                          size_t length) {
    const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
    unsigned hash = length != 0 ? text[0] : 0;
    for (size_t i = 1; i < length; i++) {
        hash += (hash << 3) + text[i];
    }
    const Rux_HashTable *t = &tablePtr->table;
    for (Rux_HashEntry *hPtr = t->buckets[hash & static_cast<unsigned>(t->mask)];
         hPtr != nullptr; hPtr = hPtr->nextPtr) {
        if (static_cast<unsigned>(hPtr->hash) != hash) {
            continue;
        }
        const Rux_Obj *entryKey = hPtr->key.objPtr;
        if (entryKey == key) {
            return static_cast<Rux_Var *>(hPtr->clientData);
        }
        // Every key got its text when it was hashed into the table.
        if (entryKey->bytes == nullptr) {
            if constexpr (kInLineOnly) {
                return nullptr;
            }
            return RuxVarHashFindByText(tablePtr, key);
        }
        if (static_cast<size_t>(entryKey->length) != length) {
            continue;
        }
        // Names are short: a loop beats a call.
        size_t i = 0;
        while (i < length && entryKey->bytes[i] == bytes[i]) {
            i++;
        }
        if (i == length) {
            return static_cast<Rux_Var *>(hPtr->clientData);
        }
    }
    return nullptr;
}

/* The variable of a name value in a table, or null; never creates.  With
 * kInLineOnly, null also where the look-up would call out. */
template <bool kInLineOnly = false>
[[gnu::always_inline]] inline Rux_Var *RuxVarHashFindFast(VarHashTable *tablePtr,
                                                          Rux_Obj *key) {
    if (key->bytes != nullptr) {
        return RuxVarHashFindText<kInLineOnly>(tablePtr, key, key->bytes,
                                               static_cast<size_t>(key->length));
    }
    if (key->typePtr == &ruxIntType &&
        static_cast<unsigned long>(key->internalRep.longValue) < 10) {
        const char digit = static_cast<char>('0' + key->internalRep.longValue);
        return RuxVarHashFindText<kInLineOnly>(tablePtr, key, &digit, 1);
    }
    if constexpr (kInLineOnly) {
        return nullptr;
    }
    return RuxVarHashFindUntexted(tablePtr, key);
}
#endif

/* A variable that lives in a hash table; a VarEntry pointer is a Rux_Var
 * pointer. */
struct VarEntry {
    Rux_Var var;
    int refCount;       /* table, links, declaration and running operations */
    Rux_HashEntry entry; /* key: the name value; client data: this record */
};

static inline int RuxIsVarHashed(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_HASHED) != 0;
}
/* Only for records with VF_HASHED. */
static inline VarEntry *RuxVarEntryOf(Rux_Var *varPtr) {
    return (VarEntry *)varPtr;
}

/* A hold on a record across a call that may run a script, so that the
 * script's unsets cannot free it; compiled slots (and null) need none.  The
 * holder cleans the record up once it lets go. */
static inline void RuxHoldVar(Rux_Var *varPtr) {
    if (varPtr != NULL && RuxIsVarHashed(varPtr)) {
        RuxVarEntryOf(varPtr)->refCount++;
    }
}
static inline void RuxLetGoVar(Rux_Var *varPtr) {
    if (varPtr != NULL && RuxIsVarHashed(varPtr)) {
        RuxVarEntryOf(varPtr)->refCount--;
    }
}
/* Frees the records of a variable and of its array that are left undefined
 * and untraced once nothing but their table holds them. */
RUX_INT_EXTERN void RuxCleanupVar(Rux_Var *varPtr, Rux_Var *arrayPtr);
/* The variable of the name with its read traces run, or null when it is
 * undefined. */
RUX_INT_EXTERN Rux_Var *RuxVarTraceExists(Rux_Interp *interp,
                                          const char *varName);

/* --------------------------------------------------- variable operations */

RUX_INT_EXTERN Rux_Obj *RuxPtrGetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, int flags, int index);
RUX_INT_EXTERN Rux_Obj *RuxPtrSetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                     Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                     Rux_Obj *part2Ptr, Rux_Obj *newValuePtr,
                                     int flags, int index);
/* The append of newValuePtr's text to a variable's value, done straight
 * when the variable alone holds a value of text and no write trace is to
 * run (on it or its array): RUX_OK, or RUX_ERROR with the size error, as
 * RuxPtrSetVar would leave it; -1, with nothing done, for any other case. */
RUX_INT_EXTERN int RuxAppendToVarFast(Rux_Interp *interp, Rux_Var *varPtr,
                                      Rux_Var *arrayPtr, Rux_Obj *newValuePtr);
RUX_INT_EXTERN Rux_Obj *RuxIncrObjVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                       Rux_Obj *part2Ptr, Rux_Obj *incrPtr,
                                       int flags);

/* ------------------------------------------------- running bytecode */

/* Adds an integer increment to an unshared integer value in place. */
RUX_INT_EXTERN int RuxIncrObj(Rux_Interp *interp, Rux_Obj *valuePtr,
                              Rux_Obj *incrPtr);
/* Fills the interpreter's inner-context list for the instruction at pc,
 * whose operands end at tosPtr, and returns it; null when the command the
 * instruction belongs to is the context, as for a top-level loop that the
 * command itself would run. */
RUX_INT_EXTERN Rux_Obj *RuxGetInnerContext(Rux_Interp *interp,
                                           const unsigned char *pc,
                                           Rux_Obj **tosPtr);

/* ------------------------------------------------- the bytecode engine */

/* What the other folders reach of the bytecode engine: the compiled unit a
 * procedure body keeps, and the calls that compile and run one.  The
 * compile environment and the instruction set stay in bytecode/ruxCompile.h,
 * for the engine and the command compilers. */

/* ByteCode.flags */
#define RUX_BYTECODE_PRECOMPILED 0x1   /* not ours: literals owned outright */
#define RUX_BYTECODE_RESOLVE_VARS 0x2  /* variable resolvers may answer */
#define RUX_BYTECODE_RECOMPILE 0x4     /* a stale command is being rerun */
#define RUX_BYTECODE_FIRST_INLINE 0x8  /* the first command has no startCommand */

/* The header of one allocation that holds, in order: this header, the code
 * (padded to 8 bytes), the literal pointers, the exception ranges (padded to
 * 8 bytes), the aux items and the encoded command-location map. */
// A word of a command that the command's compiled form runs as a script
// (a body, a condition).  Run as a separate script, the word would log its
// failing command on its own and the command would add its note and itself:
// errors leaving the word's code do the same, so that a command's error
// information does not change when it is compiled in line.
struct ScriptRegion {
    int codeOffset;
    int codeLength;
    int ownerSourceOffset; // the command that owns the word
    int ownerSourceLength;
    int scriptOffset;      // source offset of the word's text
    const char *note;      // added when an error leaves the word; a %d is the
                           // line of the error in the word; null: none
    int ownerCatches;      // the owner itself catches errors of the word (try):
                           // they leave it unlogged as the owner's command
    // A note that quotes text takes it, before the line, as "%.*s%s": the
    // text cut where messages cut quoted script text, and "..." when cut.
    // The text is the source at quoteOffset (quoteLength bytes), or the
    // value of the frame's local slot quoteSlot; -1 in both: no quote.
    int quoteOffset;
    int quoteLength;
    int quoteSlot;
};

struct ByteCode {
    RuxHandle interpHandle; /* one preserve; its pointer is null once gone */
    int compileEpoch;
    Namespace *namespacePtr;
    int namespaceEpoch; /* the namespace's resolver epoch */
    int refCount;
    int flags;
    const char *source; /* owned by the value compiled */
    Proc *procedure;
    int commandCount;
    int sourceLength;
    int codeLength;
    int literalCount;
    int rangeCount;
    int auxCount;
    int locationMapLength;
    int maxExceptDepth;
    int maxStackDepth;
    unsigned char *code;
    Rux_Obj **literals;
    ExceptionRange *exceptRanges; /* null when there are none */
    AuxData *auxData;             /* null when there are none */
    unsigned char *codeDeltas;
    unsigned char *codeLengths;
    unsigned char *sourceDeltas;
    unsigned char *sourceLengths;
    ScriptRegion *regions; /* null when there are none */
    int regionCount;
    int invokes;            /* non-zero when an instruction invokes a command */
    LocalCache *localCache; /* a procedure body's: one reference, or null */
    /* Code compiled for a running frame: the serial of that frame's local
     * cache (RuxLocalCacheSerial), held without a reference. */
    unsigned long long localCacheSerial;
};

RUX_INT_EXTERN int RuxNRExecuteByteCode(Rux_Interp *interp, ByteCode *codePtr);
/* ::rux::unsupported::assemble: its procedures and its compile procedure. */
RUX_INT_EXTERN int Rux_AssembleObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                      int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxNRAssembleObjCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                       int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN CompileProc RuxCompileAssembleCmd;
RUX_INT_EXTERN ByteCode *RuxCompileObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                       const CommandFrame *invoker, int word);
/* The compile procedure of commands whose compiled form is no code at all. */
RUX_INT_EXTERN int RuxCompileNoOp(Rux_Interp *interp, Rux_Parse *parsePtr,
                                  Rux_Command *cmdPtr, CompileEnv *envPtr);
/* Source locations of running bytecode. */
RUX_INT_EXTERN const char *GetSrcInfoForPc(const unsigned char *pc,
                                           ByteCode *codePtr, int *lengthPtr,
                                           const unsigned char **pcBeg);
RUX_INT_EXTERN void RuxGetSrcInfoForPc(CommandFrame *framePtr);
/* Frees the line records left in an interpreter's bytecodeLines table. */
RUX_INT_EXTERN void RuxFreeBytecodeLines(Rux_HashTable *tablePtr);
/* Leaves the error of a failed floating-point operation: a domain error for
 * EDOM or a NaN, else an overflow or underflow by errno and the value. */
RUX_INT_EXTERN void RuxExprFloatError(Rux_Interp *interp, double value);

/* ---------------------------------------------------------- literal tables */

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
/* hash (unsigned) -1: computed here; newPtr null: look up only. */
RUX_INT_EXTERN Rux_Obj *RuxCreateLiteral(Rux_Interp *interp, char *bytes,
                                         int length, unsigned int hash,
                                         int *newPtr, Namespace *nsPtr,
                                         int flags,
                                         LiteralEntry **globalPtrPtr);
RUX_INT_EXTERN void RuxReleaseLiteral(Rux_Interp *interp, Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxInvalidateCmdLiteral(Rux_Interp *interp,
                                            const char *name,
                                            Namespace *nsPtr);

/* ------------------------------------- execution environment and stack */

/* Shared because the evaluation engine keeps its callback stack here and
 * reads the rewinding mark; the stack segments are pushed and popped by the
 * engine's in-line paths (interp/engine.h) and grown by the bytecode
 * engine. */
struct ExecEnv {
    ExecStack *currentSegment;
    Rux_Obj *constantZero; /* integers 0 and 1, one reference each */
    Rux_Obj *constantOne;
    Rux_Interp *interp;
    NRCallback *pendingCallbacks; /* top of the callback stack */
    CoroutineRecord *coroutine;   /* null for an interpreter's own */
    int rewinding;
};

/* One segment of the evaluation stack: header, then the words. */
struct ExecStack {
    ExecStack *prev;
    ExecStack *next;   /* at most one, and empty */
    Rux_Obj **marker;  /* marker word of the newest block, or null */
    Rux_Obj **end;     /* last word of the segment */
    Rux_Obj **top;     /* last word in use; one before words[] when empty */
    Rux_Obj *words[1];
};

/* The interpreter fields a coroutine switch saves and restores. */
struct CoroutineContext {
    CallFrame *frame;
    CallFrame *variableFrame;
    CommandFrame *commandFrame;
    Rux_HashTable *literalArgsBC;
};

/* The coroutine an environment runs; "info coroutine" names its command. */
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

RUX_INT_EXTERN ExecEnv *RuxCreateExecEnv(Rux_Interp *interp, int size);
RUX_INT_EXTERN void RuxDeleteExecEnv(ExecEnv *eePtr);
RUX_INT_EXTERN void RuxFinalizeExecution(void);
RUX_INT_EXTERN void *RuxStackAlloc(Rux_Interp *interp, int numBytes);
RUX_INT_EXTERN void *RuxStackRealloc(Rux_Interp *interp, void *ptr,
                                     int numBytes);
RUX_INT_EXTERN void RuxStackFree(Rux_Interp *interp, void *freePtr);

/* Lets go of the values held in an array taken from the evaluation stack
 * (null entries hold nothing), then of the array; a null array is none. */
inline void RuxReleaseStackValues(Rux_Interp *interp, int count, Rux_Obj **values) {
    if (values == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        if (values[i] != nullptr) {
            Rux_DecrRefCount(values[i]);
        }
    }
    RuxStackFree(interp, values);
}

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

/* The procedure a command name, or a command, stands for; null when it is
 * none. */
RUX_INT_EXTERN Proc *RuxFindProc(Rux_Interp *interp, const char *procName);
RUX_INT_EXTERN Proc *RuxIsProc(Command *cmdPtr);

/* ------------------------------------------- procedure calls and lambdas */

/* Shared by a body's bytecode and every frame running it: the local names,
 * then one argument prototype (a Rux_Var) per formal argument. */
struct LocalCache {
    int refCount;
    int nameCount;
    /* Never reused: code compiled for a running frame keeps this instead of
     * a reference, so the cache's own names, run as code, cannot hold it. */
    unsigned long long serial;
    Rux_Obj *names[1]; /* nameCount entries; null for temporaries */
};

RUX_INT_EXTERN void RuxFreeLocalCache(Rux_Interp *interp,
                                      LocalCache *cachePtr);

/* ----------------------------------------------------------- ensembles */

/* The words a user typed, kept while ensembles rewrite them. */
struct EnsembleRewrite {
    Rux_Obj *const *sourceWords; /* null when no rewrite is active */
    int removedCount;
    int insertedCount;
};

/* One row of a built-in ensemble's map; a null name ends the table. */
typedef struct EnsembleMapEntry {
    const char *name;
    Rux_ObjCmdProc *proc;
    CompileProc *compileProc;
    Rux_ObjCmdProc *nreProc;
    Rux_ClientData clientData;
    int unsafe;
} EnsembleMapEntry;

/* The map table is read again when the mapping is first asked for, so it
 * must be of static storage. */
RUX_INT_EXTERN Rux_Command *RuxMakeEnsemble(Rux_Interp *interp,
                                            const char *name,
                                            const EnsembleMapEntry map[]);
/* Maps more subcommands of an ensemble that has a mapping to
 * fully-qualified commands (pairs of name and target, then null), as
 * setting the mapping with the entries added would, but without making the
 * mapping dictionary of a built-in ensemble that has not made it yet; 0 when
 * the ensemble has no mapping. */
RUX_INT_EXTERN int RuxAddEnsembleMapping(Rux_Interp *interp, Rux_Command *ensemble,
                                         const char *const *pairs);

/* The info ensemble and the compile procedures of four of its
 * subcommands. */
RUX_INT_EXTERN Rux_Command *RuxInitInfoCmd(Rux_Interp *interp);
RUX_INT_EXTERN CompileProc RuxCompileInfoCommandsCmd;
RUX_INT_EXTERN CompileProc RuxCompileInfoCoroutineCmd;
RUX_INT_EXTERN CompileProc RuxCompileInfoExistsCmd;
RUX_INT_EXTERN CompileProc RuxCompileInfoLevelCmd;
/* The compiled subcommands of the namespace and array ensembles. */
RUX_INT_EXTERN CompileProc RuxCompileNamespaceCodeCmd,
    RuxCompileNamespaceCurrentCmd, RuxCompileNamespaceQualifiersCmd,
    RuxCompileNamespaceTailCmd, RuxCompileNamespaceUpvarCmd,
    RuxCompileNamespaceWhichCmd;
RUX_INT_EXTERN CompileProc RuxCompileArrayExistsCmd, RuxCompileArraySetCmd,
    RuxCompileArrayUnsetCmd;
/* The object system's compiled forms: three subcommands of info object,
 * and its self command. */
RUX_INT_EXTERN CompileProc RuxCompileInfoObjectClassCmd;
RUX_INT_EXTERN CompileProc RuxCompileInfoObjectIsACmd;
RUX_INT_EXTERN CompileProc RuxCompileInfoObjectNamespaceCmd;
RUX_INT_EXTERN CompileProc RuxCompileObjectSelfCmd;
/* The subcommands that list variables, which live with the variables. */
RUX_INT_EXTERN int RuxInfoVarsCmd(Rux_ClientData clientData, Rux_Interp *interp,
                                  int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInfoGlobalsCmd(Rux_ClientData clientData,
                                     Rux_Interp *interp, int objc,
                                     Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInfoLocalsCmd(Rux_ClientData clientData,
                                    Rux_Interp *interp, int objc,
                                    Rux_Obj *const objv[]);

/* The package database and the build facts of an interpreter, freed and
 * registered with it. */
RUX_INT_EXTERN void RuxFreePackageInfo(Rux_Interp *interp);
RUX_INT_EXTERN void RuxInitEmbeddedConfigurationInformation(Rux_Interp *interp);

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

/* ------------------------------------------------------ string and split */

RUX_INT_EXTERN Rux_Command *RuxInitStringCmd(Rux_Interp *interp);
/* Glob matching of values: 16-bit characters, bytes or UTF-8 by the values'
 * types; flags 1 folds case. */
RUX_INT_EXTERN int RuxStringMatchObj(Rux_Obj *strObj, Rux_Obj *ptnObj,
                                     int flags);
/* The error RuxStringMatchObj would panic instead of: values too large for
 * the forms it would read them in. */
RUX_INT_EXTERN int RuxCheckMatched(Rux_Interp *interp, Rux_Obj *strObj,
                                   Rux_Obj *ptnObj, int flags);
/* Glob matching of counted 16-bit strings and counted bytes. */
RUX_INT_EXTERN int RuxUniCharMatch(const Rux_UniChar *string, int strLen,
                                   const Rux_UniChar *pattern, int ptnLen,
                                   int nocase);
RUX_INT_EXTERN int RuxByteArrayMatch(const unsigned char *string, int strLen,
                                     const unsigned char *pattern, int ptnLen,
                                     int flags);
/* Whether a pattern's characters all fit in a byte, so that matching it
 * against a byte array byte by byte means what matching characters does. */
RUX_INT_EXTERN int RuxPatternFitsBytes(Rux_Obj *ptnObj);
/* The characters reversed: the value itself when unshared, else a new one. */
RUX_INT_EXTERN Rux_Obj *RuxStringObjReverse(Rux_Obj *objPtr);
RUX_INT_EXTERN CompileProc RuxCompileStringCmpCmd, RuxCompileStringEqualCmd,
    RuxCompileStringFirstCmd, RuxCompileStringIndexCmd, RuxCompileStringLastCmd,
    RuxCompileStringLenCmd, RuxCompileStringMapCmd, RuxCompileStringMatchCmd,
    RuxCompileStringRangeCmd;

/* ------------------------------------------------------ the dict command */

RUX_INT_EXTERN Rux_Command *RuxInitDictCmd(Rux_Interp *interp);
RUX_INT_EXTERN CompileProc RuxCompileDictAppendCmd, RuxCompileDictCreateCmd,
    RuxCompileDictExistsCmd, RuxCompileDictForCmd, RuxCompileDictGetCmd, RuxCompileDictIncrCmd,
    RuxCompileDictLappendCmd, RuxCompileDictMapCmd, RuxCompileDictMergeCmd, RuxCompileDictSetCmd,
    RuxCompileDictUnsetCmd, RuxCompileDictUpdateCmd, RuxCompileDictWithCmd;

/* The command prefix that reports an interpreter's background errors. */
RUX_INT_EXTERN void RuxSetBgErrorHandler(Rux_Interp *interp, Rux_Obj *cmdPrefix);
RUX_INT_EXTERN Rux_Obj *RuxGetBgErrorHandler(Rux_Interp *interp);

/* ----------------------------------------------------- resource limits */

/* A timer that fires at a moment rather than after a delay: the time limit's
 * and the after command's. */
RUX_INT_EXTERN Rux_TimerToken RuxCreateAbsoluteTimerHandler(Rux_Time *timePtr,
                                                            Rux_TimerProc *proc,
                                                            Rux_ClientData clientData);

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
    /* The empty value a command's result last replaced, one reference held:
     * the next fresh empty result takes this cell instead of a new one. */
    Rux_Obj *spareResult;
    /* Moves on whenever a procedure call that a command name remembers
     * entering in one pass could now reach another command or need more
     * set-up: a command made, deleted, renamed, hidden, traced or given
     * other procedures; a namespace's look-ups, resolvers or life changed;
     * compiled code invalidated; a procedure body compiled or freed. */
    uint64_t callEpoch;
};

/* Every remembered one-pass procedure entry is stale from here on. */
static inline void RuxCallSitesStale(Interp *iPtr) { iPtr->callEpoch++; }

/* A fresh empty value with one reference, to become the result. */
static inline Rux_Obj *RuxNewResultValue(Interp *iPtr) {
    Rux_Obj *objPtr = iPtr->spareResult;
    if (objPtr != NULL) {
        iPtr->spareResult = NULL;
        return objPtr;
    }
    RuxNewObj(objPtr);
    objPtr->refCount = 1;
    return objPtr;
}

/* ------------------------ raising errors; small helpers every folder uses */

#ifdef __cplusplus
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

inline Interp *RuxAsInterp(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

/* Whether moment a comes strictly before moment b. */
inline bool RuxTimeBefore(const Rux_Time &a, const Rux_Time &b) {
    return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
}

/* Ends a cancellation once an evaluation entry is back at the outermost
 * level: whatever the request was to stop has stopped.  A no-op when
 * called inside an evaluation. */
inline void RuxEndCancellationAtTop(Rux_Interp *interp) {
    if (RuxAsInterp(interp)->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) {
        RuxResetCancellation(interp, 0);
    }
}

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

/* A directory of the installation, in a fixed field of the library that the
 * install step rewrites in the installed copy for the prefix it installs to
 * (tools/setprefix.cpp).  The mark before the text lets it find the field
 * and gives the field's size and what follows the prefix; each size leaves
 * RUX_PREFIX_MAX bytes for the prefix.  A prefix of "/" stands as "".  No
 * code writes a field, so each has external linkage, which keeps the
 * compiler from taking its text for a constant. */
template <std::size_t MarkSize, std::size_t Size> struct RuxInstallDir {
    char mark[MarkSize];
    char text[Size];
};
#define RUX_PREFIX_MAX 210
#ifndef RUX_INSTALL_PREFIX
#define RUX_INSTALL_PREFIX "/usr/local"
#endif
#define RUX_INSTALL_DIR(size, tail)                                                        \
    RuxInstallDir<sizeof("ruxInstallDir " #size " " tail), size> {                         \
        "ruxInstallDir " #size " " tail, RUX_INSTALL_PREFIX tail                           \
    }
#define RUX_INSTALL_DIR_CHECK(field, tail)                                                 \
    static_assert(sizeof(field.text) == RUX_PREFIX_MAX + sizeof(tail))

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
/* The same with a message built beforehand (a fresh one is freed when
 * there is no interpreter to take it). */
int RuxRaise(Rux_Interp *interp, Rux_Obj *messagePtr, std::initializer_list<std::string_view> code);

/* Leaves the wrong-number-of-arguments message of Rux_WrongNumArgs and
 * returns RUX_ERROR, so that a command reports and returns in one
 * statement. */
inline int RuxWrongArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                        const char *message) {
    Rux_WrongNumArgs(interp, objc, objv, message);
    return RUX_ERROR;
}

/* Whether a glob pattern has none of the characters that make it match
 * more than its own text, so that a look-up can stand for the match. */
inline bool RuxIsGlobFree(std::string_view pattern) {
    return pattern.find_first_of("*?[\\") == std::string_view::npos;
}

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

/* The checks a command makes before building a value whose size a script
 * chose, so that the script gets an error where the value layer would
 * panic: "max size for a Rux value (2147483647 bytes) exceeded" with the
 * error code RUX MEMORY.  RuxCheckValueSize fails for a byte count above
 * the largest int; RuxCheckAppendSize for an append of appendObjPtr to
 * objPtr (as Rux_AppendObjToObj does it) whose result would not fit. */
int RuxCheckValueSize(Rux_Interp *interp, long long numBytes);
int RuxCheckAppendSize(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *appendObjPtr);
/* The two at once in the usual case, text onto the text of an unshared
 * "string" with no 16-bit form: RUX_OK, or RUX_ERROR with the size error,
 * as RuxCheckAppendSize and Rux_AppendObjToObj would leave it; -1, with
 * nothing done, for any other case. */
int RuxAppendTextFast(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *appendObjPtr);
/* The same for Rux_ConcatObj of those words: it fails when a word's text
 * cannot be made or their joined text would not fit, and reads the texts
 * (those that fit) that the join will read. */
int RuxCheckConcatSize(Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

/* What a command is about to read of a value: its text (Rux_GetString),
 * its length (Rux_GetCharLength), characters by position (Rux_GetUniChar,
 * Rux_GetRange) or all its 16-bit characters (Rux_GetUnicodeFromObj). */
enum class RuxRead { Text, Length, Index, Chars };

/* Fails with the max size error, before the value layer would panic, when
 * that read needs a form the value cannot have: a list or dictionary text,
 * or the text of a byte array or of 16-bit characters, beyond 2147483647
 * bytes, or a 16-bit form beyond RUX_STRING_MAXHELD characters.  A list
 * or dictionary gets its text on the way when it fits. */
int RuxCheckReadSlow(Rux_Interp *interp, Rux_Obj *objPtr, RuxRead read);
inline int RuxCheckRead(Rux_Interp *interp, Rux_Obj *objPtr, RuxRead read) {
    // Characters never outnumber bytes: text this short has every form.
    if (objPtr->bytes != nullptr && objPtr->length <= RUX_STRING_MAXHELD) {
        return RUX_OK;
    }
    return RuxCheckReadSlow(interp, objPtr, read);
}
/* The same for a name or key about to be read as text: only a value that
 * has no text yet can fail.  The interpreter may be null: then nothing is
 * left in a result. */
inline int RuxCheckText(Rux_Interp *interp, Rux_Obj *objPtr) {
    return objPtr->bytes != nullptr ? RUX_OK : RuxCheckReadSlow(interp, objPtr, RuxRead::Text);
}
#endif

/* ---------------------------------------------------------------- numbers */

/* Not registered: "booleanString" caches a boolean word with its text. */
RUX_INT_EXTERN const Rux_ObjType ruxBooleanType;
/* Not registered: "bignum" holds an integer that does not fit a long. */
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

RUX_INT_EXTERN void RuxBNInitBignumFromLong(mp_int *bignumValue, long initVal);
RUX_INT_EXTERN void RuxBNInitBignumFromWideUInt(mp_int *bignumValue,
                                                Rux_WideUInt initVal);
RUX_INT_EXTERN void RuxBNCheck(mp_err status, const char *where);
/* Provides package rux::tommath, the big-integer calls for extensions;
 * 1 when the package cannot be provided. */
RUX_INT_EXTERN int RuxTommath_Init(Rux_Interp *interp);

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

/* ------------------- built-in commands: lists, lsearch, lsort, math */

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
#define RUX_MATHFUNC_RELATIVE_PREFIX "rux::mathfunc::"
#define RUX_MATHFUNC_PREFIX "::" RUX_MATHFUNC_RELATIVE_PREFIX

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
RUX_INT_EXTERN CompileProc RuxCompileInvertOpCmd, RuxCompileNotOpCmd,
    RuxCompileAddOpCmd, RuxCompileMulOpCmd, RuxCompileAndOpCmd,
    RuxCompileOrOpCmd, RuxCompileXorOpCmd, RuxCompilePowOpCmd,
    RuxCompileLshiftOpCmd, RuxCompileRshiftOpCmd, RuxCompileModOpCmd,
    RuxCompileNeqOpCmd, RuxCompileStrneqOpCmd, RuxCompileInOpCmd,
    RuxCompileNiOpCmd, RuxCompileMinusOpCmd, RuxCompileDivOpCmd,
    RuxCompileLessOpCmd, RuxCompileLeqOpCmd, RuxCompileGreaterOpCmd,
    RuxCompileGeqOpCmd, RuxCompileEqOpCmd, RuxCompileStreqOpCmd;

/* Creates the binary ensemble with its encode and decode sub-ensembles. */
RUX_INT_EXTERN Rux_Command *RuxInitBinaryCmd(Rux_Interp *interp);

/* Creates the ::rux::clock support commands of the clock command, each
 * lost when the interpreter is made safe: they read the environment and the
 * process's time zone, which a safe one reaches only through its parent's
 * clock. */
RUX_INT_EXTERN void RuxClockInit(Rux_Interp *interp);
/* Names a command that the interpreter loses when it is made safe, besides
 * the built-in commands a safe interpreter hides. */
RUX_INT_EXTERN void RuxLoseWhenSafe(Rux_Interp *interp, const char *name);

/* ::rux::unsupported::representation */
RUX_INT_EXTERN Rux_ObjCmdProc Rux_RepresentationCmd;

/* ::rux::unsupported::disassemble */
RUX_INT_EXTERN Rux_ObjCmdProc Rux_DisassembleObjCmd;

/* ----------------------------------------------------------- file systems */

/* The reader of encoding files that start-up hands to the encodings. */
RUX_INT_EXTERN RuxEncodingFileReader RuxReadEncodingFile;

/* The registry's teardown, at exit and at thread exit. */
RUX_INT_EXTERN void RuxFinalizeFilesystem(void);
RUX_INT_EXTERN void RuxResetFilesystem(void);

/* Script files. */
RUX_INT_EXTERN int RuxNREvalFile(Rux_Interp *interp, Rux_Obj *pathPtr,
                                 const char *encodingName);

/* A loaded library, as the file system that loaded it hands it back: the
 * loader's own handle and the two operations on it.  A null unloadFileProc
 * means the library stays for the life of the process. */
typedef void *(Rux_FindSymbolProc)(Rux_Interp *interp, Rux_LoadHandle loadHandle,
                                   const char *symbol);
struct Rux_LoadHandle_ {
    Rux_ClientData clientData;
    Rux_FindSymbolProc *findSymbolProc;
    Rux_FSUnloadFileProc *unloadFileProc;
};

/* Whether the platform can tell a library's package name (this one never
 * can: load derives it from the file name). */
RUX_INT_EXTERN int RuxGuessPackageName(const char *fileName, Rux_DString *bufPtr);

/* The teardown of what load has attached. */
RUX_INT_EXTERN void RuxFinalizeLoad(void);

/* The file command, made safe in safe interpreters. */
RUX_INT_EXTERN Rux_Command *RuxInitFileCmd(Rux_Interp *interp);
RUX_INT_EXTERN int RuxMakeFileCommandSafe(Rux_Interp *interp);

/* The object procedure of a command whose work is done by its non-recursive
 * procedure: it runs that procedure on a trampoline of its own. */
#define RUX_NR_OBJ_PROC(objProc, nrProc)                                      \
    int objProc(Rux_ClientData clientData, Rux_Interp *interp, int objc,      \
                Rux_Obj *const objv[]) {                                      \
        return Rux_NRCallObjProc(interp, nrProc, clientData, objc, objv);     \
    }

/* The object system's public calls, which the engine and introspection use. */
#include "ruxOO.h"


#endif /* RUX_INT_H */
