// regexpobj.cpp - compiled patterns as values, the per-thread cache of the
// 30 most recently compiled patterns, and the public regexp calls.
//
// Compiling is the expensive step, so a pattern value keeps its compiled
// record as its internal form, and every compile first asks the cache.  A
// record is counted once per cache slot and once per value holding it.
#include "regInt.h"

#include <cstdio>

using namespace rux::regex;

namespace {

constexpr int NUM_REGEXPS = 30;

// One compiled pattern together with the results of its latest match. string and objPtr name the
// text of that match without owning it: Rux_RegExpExec sets the first and clears the second,
// Rux_RegExpExecObj does the reverse. Holders of the same record share these fields, so a new
// match through one of them overwrites results another has not read yet.
struct RegexpRecord {
    int flags;
    RegexHandle re;
    const char *string;
    Rux_Obj *objPtr;
    Rux_Obj *globObjPtr;
    Rux_RegExpIndices *matches;
    MatchDetails details;
    int refCount;
};

// Parallel arrays, most recently used entry first and filled without gaps from slot 0, so a null
// pattern ends a scan early. The cache owns its copies of the pattern text and one count on each
// record.
struct RegexpCache {
    int initialized;
    char *patterns[NUM_REGEXPS];
    int lengths[NUM_REGEXPS];
    RegexpRecord *records[NUM_REGEXPS];
};

Rux_ThreadDataKey cacheKey;

void FreeRegexpInternalRep(Rux_Obj *objPtr);
void DupRegexpInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
int SetRegexpFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

inline RegexpRecord *RecordOf(Rux_Obj *objPtr) {
    return static_cast<RegexpRecord *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// Expects a record whose compilation succeeded, because it hands re to RuxReFree. CompileRegexp
// therefore drops a failed record with a plain Rux_Free instead of coming here.
void FreeRegexp(RegexpRecord *regexpPtr) {
    RuxReFree(&regexpPtr->re);
    if (regexpPtr->globObjPtr != nullptr) {
        Rux_DecrRefCount(regexpPtr->globObjPtr);
    }
    if (regexpPtr->matches != nullptr) {
        Rux_Free(reinterpret_cast<char *>(regexpPtr->matches));
    }
    Rux_Free(reinterpret_cast<char *>(regexpPtr));
}

void ReleaseRecord(RegexpRecord *regexpPtr) {
    if (--regexpPtr->refCount <= 0) {
        FreeRegexp(regexpPtr);
    }
}

void FinalizeRegexp(Rux_ClientData) {
    RegexpCache *cache = static_cast<RegexpCache *>(Rux_GetThreadData(&cacheKey, sizeof(RegexpCache)));
    for (int i = 0; i < NUM_REGEXPS && cache->patterns[i] != nullptr; i++) {
        // Values that still hold a record have counts of their own, so this frees only the records
        // nobody else holds.
        ReleaseRecord(cache->records[i]);
        Rux_Free(cache->patterns[i]);
        cache->patterns[i] = nullptr;
        cache->records[i] = nullptr;
    }
    // Lets a later GetCache on this thread start with an empty cache and register the exit handler
    // again.
    cache->initialized = 0;
}

RegexpCache *GetCache() {
    RegexpCache *cache = static_cast<RegexpCache *>(Rux_GetThreadData(&cacheKey, sizeof(RegexpCache)));
    // Relies on the thread's block reading as zeros at first use: the flag is then false and the
    // patterns are null, which is an empty cache.
    if (!cache->initialized) {
        cache->initialized = 1;
        Rux_CreateThreadExitHandler(FinalizeRegexp, nullptr);
    }
    return cache;
}

// The returned record carries no count for the caller, so whoever keeps it across later compiles
// must raise refCount. A compile error gives null, leaves the cache as it was and puts a message
// in interp if there is one. string needs a NUL at string[length], since strcmp and the copy into
// the cache read that far.
RegexpRecord *CompileRegexp(Rux_Interp *interp, const char *string, int length, int flags) {
    RegexpCache *cache = GetCache();
    for (int i = 0; i < NUM_REGEXPS && cache->patterns[i] != nullptr; i++) {
        // Flags are part of the key: one pattern text compiled with two sets of flags takes two
        // slots.
        if (length == cache->lengths[i] && cache->records[i]->flags == flags &&
            strcmp(string, cache->patterns[i]) == 0) {
            if (i > 0) {
                RegexpRecord *hit = cache->records[i];
                char *pattern = cache->patterns[i];
                // A hit in slot 3 moves slots 2, 1 and 0 to 3, 2 and 1 and then goes into slot 0.
                // Running downwards copies each entry before it is overwritten.
                for (int j = i; j > 0; j--) {
                    cache->patterns[j] = cache->patterns[j - 1];
                    cache->lengths[j] = cache->lengths[j - 1];
                    cache->records[j] = cache->records[j - 1];
                }
                cache->patterns[0] = pattern;
                cache->lengths[0] = length;
                cache->records[0] = hit;
            }
            return cache->records[0];
        }
    }

    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(Rux_Alloc(sizeof(RegexpRecord)));
    memset(regexpPtr, 0, sizeof(RegexpRecord));
    regexpPtr->details.extendStart = -1;
    regexpPtr->details.extendEnd = -1;
    regexpPtr->flags = flags;

    Rux_DString stringBuf;
    Rux_DStringInit(&stringBuf);
    const Rux_UniChar *uniString = Rux_UtfToUniCharDString(string, length, &stringBuf);
    // The buffer length is in bytes, while RuxReComp takes a number of characters.
    int numChars = Rux_DStringLength(&stringBuf) / (int)sizeof(Rux_UniChar);
    int status = RuxReComp(&regexpPtr->re, uniString, (size_t)numChars, flags);
    Rux_DStringFree(&stringBuf);
    if (status != REG_OKAY) {
        Rux_Free(reinterpret_cast<char *>(regexpPtr));
        if (interp != nullptr) {
            RuxRegError(interp, "couldn't compile regular expression pattern: ", status);
        }
        return nullptr;
    }

    Rux_DString globBuf;
    // A pattern that has no glob form leaves globObjPtr null from the memset, and that keeps
    // Rux_RegExpExecObj off its shortcut.
    if (RuxReToGlob(nullptr, string, length, &globBuf, nullptr) == RUX_OK) {
        regexpPtr->globObjPtr = Rux_NewStringObj(Rux_DStringValue(&globBuf), Rux_DStringLength(&globBuf));
        Rux_IncrRefCount(regexpPtr->globObjPtr);
        Rux_DStringFree(&globBuf);
    }

    // One row for the whole match and one for each group, so 2 groups need 3 rows. nsub is known
    // only once compilation is done.
    regexpPtr->matches = reinterpret_cast<Rux_RegExpIndices *>(
        Rux_Alloc(sizeof(Rux_RegExpIndices) * (regexpPtr->re.nsub + 1)));
    // This count belongs to the cache slot filled below.
    regexpPtr->refCount = 1;

    // The cache is full. The last entry has to be released before the shift writes over it; a
    // value that holds the evicted record keeps it alive.
    if (cache->patterns[NUM_REGEXPS - 1] != nullptr) {
        ReleaseRecord(cache->records[NUM_REGEXPS - 1]);
        Rux_Free(cache->patterns[NUM_REGEXPS - 1]);
    }
    for (int i = NUM_REGEXPS - 2; i >= 0; i--) {
        cache->patterns[i + 1] = cache->patterns[i];
        cache->lengths[i + 1] = cache->lengths[i];
        cache->records[i + 1] = cache->records[i];
    }
    cache->patterns[0] = Rux_Alloc((unsigned)length + 1);
    memcpy(cache->patterns[0], string, (size_t)length + 1);
    cache->lengths[0] = length;
    cache->records[0] = regexpPtr;
    return regexpPtr;
}

int RegExpExecUniChar(Rux_Interp *interp, RegexpRecord *regexpPtr, const Rux_UniChar *wString,
                      int numChars, int nm, int flags) {
    size_t nsub1 = regexpPtr->re.nsub + 1;
    // Limits the rows to what matches can hold. With 2 groups, nm = -1 or nm = 5 asks for all 3
    // rows, nm = 1 for one row and nm = 0 for none.
    size_t rows = (nm >= 0 && (size_t)nm < nsub1) ? (size_t)nm : nsub1;
    int status = RuxReExec(&regexpPtr->re, wString, (size_t)numChars, &regexpPtr->details, rows,
                           regexpPtr->matches, flags);
    if (status == REG_OKAY) {
        return 1;
    }
    if (status == REG_NOMATCH) {
        return 0;
    }
    if (interp != nullptr) {
        RuxRegError(interp, "error while matching regular expression: ", status);
    }
    return -1;
}

void FreeRegexpInternalRep(Rux_Obj *objPtr) {
    ReleaseRecord(RecordOf(objPtr));
    objPtr->typePtr = nullptr;
}

// The copy shares the record instead of compiling again, so it also shares the results of the
// latest match.
void DupRegexpInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    RegexpRecord *regexpPtr = RecordOf(srcPtr);
    regexpPtr->refCount++;
    copyPtr->internalRep.twoPtrValue.ptr1 = regexpPtr;
    copyPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    copyPtr->typePtr = &ruxRegexpType;
}

int SetRegexpFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    return Rux_GetRegExpFromObj(interp, objPtr, REG_ADVANCED) == nullptr ? RUX_ERROR : RUX_OK;
}

} // namespace

// There is no routine to rebuild the string from the record. Rux_GetRegExpFromObj fetches the
// string before it installs the record, so the value already has one.
extern "C" const Rux_ObjType ruxRegexpType = {"regexp", FreeRegexpInternalRep,
                                              DupRegexpInternalRep, nullptr, SetRegexpFromAny};
namespace {
RuxStartupObjType regexpAtStartup{&ruxRegexpType, RUX_TYPE_PLACE_REGEXP};
} // namespace

// The handle is borrowed from the cache. Unless a value holds the record too, it ends when 30
// other patterns have been compiled on this thread after it.
Rux_RegExp Rux_RegExpCompile(Rux_Interp *interp, const char *pattern) {
    RegexpRecord *regexpPtr = CompileRegexp(interp, pattern, (int)strlen(pattern), REG_ADVANCED);
    return reinterpret_cast<Rux_RegExp>(regexpPtr);
}

int Rux_RegExpExec(Rux_Interp *interp, Rux_RegExp re, const char *text, const char *start) {
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    // A text that is the tail of a larger string does not begin a line.
    int flags = start < text ? REG_NOTBOL : 0;
    // Rux_RegExpRange computes its pointers from this text later, so the caller must keep the text
    // until the ranges have been read.
    regexpPtr->string = text;
    regexpPtr->objPtr = nullptr;
    Rux_DString ds;
    Rux_DStringInit(&ds);
    const Rux_UniChar *ustr = Rux_UtfToUniCharDString(text, -1, &ds);
    int numChars = Rux_DStringLength(&ds) / (int)sizeof(Rux_UniChar);
    int result = RegExpExecUniChar(interp, regexpPtr, ustr, numChars, -1, flags);
    Rux_DStringFree(&ds);
    return result;
}

// Returns 1 for a match, 0 for none and -1 for an error in either compiling or matching.
int Rux_RegExpMatch(Rux_Interp *interp, const char *text, const char *pattern) {
    Rux_RegExp re = Rux_RegExpCompile(interp, pattern);
    if (re == nullptr) {
        return -1;
    }
    return Rux_RegExpExec(interp, re, text, text);
}

void Rux_RegExpRange(Rux_RegExp re, int index, const char **startPtr, const char **endPtr) {
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    // The cast turns a negative index into a huge one, so a single test covers both ends. A
    // negative start marks a group that took no part in the match.
    if ((size_t)(unsigned)index > regexpPtr->re.nsub || regexpPtr->matches[index].start < 0) {
        *startPtr = nullptr;
        *endPtr = nullptr;
        return;
    }
    const char *string;
    if (regexpPtr->objPtr != nullptr) {
        string = Rux_GetString(regexpPtr->objPtr);
    } else {
        string = regexpPtr->string;
    }
    *startPtr = Rux_UtfAtIndex(string, (int)regexpPtr->matches[index].start);
    *endPtr = Rux_UtfAtIndex(string, (int)regexpPtr->matches[index].end);
}

// Gives character positions rather than pointers. Index -1 asks for the extent in details, but
// only if the pattern was compiled with REG_PARTIAL; otherwise -1 falls into the out-of-range
// branch.
void RuxRegExpRangeUniChar(Rux_RegExp re, int index, int *startPtr, int *endPtr) {
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    if ((regexpPtr->flags & REG_PARTIAL) && index == -1) {
        *startPtr = (int)regexpPtr->details.extendStart;
        *endPtr = (int)regexpPtr->details.extendEnd;
    } else if ((size_t)(unsigned)index > regexpPtr->re.nsub) {
        *startPtr = -1;
        *endPtr = -1;
    } else {
        *startPtr = (int)regexpPtr->matches[index].start;
        *endPtr = (int)regexpPtr->matches[index].end;
    }
}

int Rux_RegExpExecObj(Rux_Interp *interp, Rux_RegExp re, Rux_Obj *textObj, int offset,
                      int nmatches, int flags) {
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    int reflags = regexpPtr->flags;
    constexpr int globOk = REG_EXTENDED | REG_ADVFEATURES | REG_ICASE | REG_NOSUB;
    // The glob answers only yes or no and fills neither matches nor details, so it serves just
    // those calls that ask for no rows, start at 0 and pass no flags.
    if (offset == 0 && nmatches == 0 && flags == 0 && !(reflags & ~globOk) &&
        regexpPtr->globObjPtr != nullptr) {
        int nocase = (reflags & REG_ICASE) ? 1 : 0;
        if (RuxCheckMatched(interp, textObj, regexpPtr->globObjPtr, nocase) != RUX_OK) {
            return -1;
        }
        return RuxStringMatchObj(textObj, regexpPtr->globObjPtr, nocase) != 0;
    }
    if (RuxCheckRead(interp, textObj, RuxRead::Chars) != RUX_OK) {
        return -1;
    }
    regexpPtr->string = nullptr;
    regexpPtr->objPtr = textObj;
    // The text may be the pattern value itself; taking its characters drops
    // the value's hold on the record, so the match holds one of its own.
    regexpPtr->refCount++;
    int length;
    const Rux_UniChar *udata = Rux_GetUnicodeFromObj(textObj, &length);
    // An offset past the end becomes an empty text, which some patterns still match. The engine
    // sees only the part after offset, so recorded positions count from there.
    if (offset > length) {
        offset = length;
    }
    udata += offset;
    length -= offset;
    int result = RegExpExecUniChar(interp, regexpPtr, udata, length, nmatches, flags);
    ReleaseRecord(regexpPtr);
    return result;
}

int Rux_RegExpMatchObj(Rux_Interp *interp, Rux_Obj *textObj, Rux_Obj *patternObj) {
    Rux_RegExp re = Rux_GetRegExpFromObj(interp, patternObj, REG_ADVANCED | REG_NOSUB);
    if (re == nullptr) {
        return -1;
    }
    return Rux_RegExpExecObj(interp, re, textObj, 0, 0, 0);
}

// matches is lent, not copied: the next match with this record changes what the caller sees.
void Rux_RegExpGetInfo(Rux_RegExp re, Rux_RegExpInfo *infoPtr) {
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    infoPtr->nsubs = (int)regexpPtr->re.nsub;
    infoPtr->matches = regexpPtr->matches;
    infoPtr->extendStart = regexpPtr->details.extendStart;
}

Rux_RegExp Rux_GetRegExpFromObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    RegexpRecord *regexpPtr = RecordOf(objPtr);
    // A value already compiled with other flags is compiled anew. Alternating between two sets of
    // flags swaps the record each time, though the cache usually still has both.
    if (objPtr->typePtr != &ruxRegexpType || regexpPtr->flags != flags) {
        int length;
        // Fetched while the old internal form is still in place, as the string may have to be made
        // from it. If compiling fails, that form stays.
        const char *pattern = Rux_GetStringFromObj(objPtr, &length);
        regexpPtr = CompileRegexp(interp, pattern, length, flags);
        if (regexpPtr == nullptr) {
            return nullptr;
        }
        // The value's own count, apart from the cache slot's, lets the record survive eviction.
        regexpPtr->refCount++;
        RuxFreeIntRep(objPtr);
        objPtr->internalRep.twoPtrValue.ptr1 = regexpPtr;
        objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
        objPtr->typePtr = &ruxRegexpType;
    }
    return reinterpret_cast<Rux_RegExp>(regexpPtr);
}

// Leaves a two-element list in interp: the number of groups, then a list with the names of the
// info bits that are set.
int RuxRegAbout(Rux_Interp *interp, Rux_RegExp re) {
    struct InfoName {
        int bit;
        const char *text;
    };
    static const InfoName infonames[] = {
        {REG_UBACKREF, "REG_UBACKREF"},       {REG_ULOOKAHEAD, "REG_ULOOKAHEAD"},
        {REG_UBOUNDS, "REG_UBOUNDS"},         {REG_UBRACES, "REG_UBRACES"},
        {REG_UBSALNUM, "REG_UBSALNUM"},       {REG_UPBOTCH, "REG_UPBOTCH"},
        {REG_UBBS, "REG_UBBS"},               {REG_UNONPOSIX, "REG_UNONPOSIX"},
        {REG_UUNSPEC, "REG_UUNSPEC"},         {REG_UUNPORT, "REG_UUNPORT"},
        {REG_ULOCALE, "REG_ULOCALE"},         {REG_UEMPTYMATCH, "REG_UEMPTYMATCH"},
        {REG_UIMPOSSIBLE, "REG_UIMPOSSIBLE"}, {REG_USHORTEST, "REG_USHORTEST"},
        {0, nullptr},
    };
    RegexpRecord *regexpPtr = reinterpret_cast<RegexpRecord *>(re);
    Rux_ResetResult(interp);
    Rux_Obj *resultObj = Rux_NewObj();
    Rux_ListObjAppendElement(nullptr, resultObj, Rux_NewIntObj((int)regexpPtr->re.nsub));
    Rux_Obj *infoObj = Rux_NewObj();
    for (const InfoName *inf = infonames; inf->bit != 0; inf++) {
        if (regexpPtr->re.info & inf->bit) {
            Rux_ListObjAppendElement(nullptr, infoObj, Rux_NewStringObj(inf->text, -1));
        }
    }
    Rux_ListObjAppendElement(nullptr, resultObj, infoObj);
    Rux_SetObjResult(interp, resultObj);
    return 0;
}

void RuxRegError(Rux_Interp *interp, const char *prefix, int status) {
    char buf[100];
    char cbuf[24];
    Rux_ResetResult(interp);
    size_t n = RuxReError(status, nullptr, buf, sizeof(buf));
    // RuxReError returns the size the full message needs, so a result above 100 means that buf
    // holds a cut message.
    const char *addend = n > sizeof(buf) ? "..." : "";
    Rux_SetObjResult(interp, Rux_ObjPrintf("%s%s%s", prefix, buf, addend));
    // cbuf goes in as the decimal status and comes back as the name of that code.
    snprintf(cbuf, sizeof(cbuf), "%d", status);
    (void)RuxReError(REG_CODETONAME, nullptr, cbuf, sizeof(cbuf));
    Rux_SetErrorCode(interp, "REGEXP", cbuf, buf, nullptr);
}
