// util.cpp - glob matching, doubles under the thread's precision, indexes
// relative to the end of a sequence, process-global values and the
// translation of simple regular expressions into glob patterns.
//
// The four glob matchers share one algorithm written over a cursor type, so a
// fix to one is a fix to all; each cursor knows how to read one character and
// when its text is exhausted. A failed match retries only the last star, one
// character further on, so no pattern costs more than its length times the
// string's.
#include "base/baseInt.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Room for a long in decimal with its sign and terminator.
constexpr int kIntegerSpace = 24;

// Seventeen significant digits tell every double apart; more would only
// print noise.
constexpr int kMaxPrecision = 17;

// Index text uses the parser's white space, as the number parser does.
inline bool IsSpace(unsigned char c) { return RuxIsSpaceProc(c) != 0; }

// ------------------------------------------------------------ glob matching

// UTF-8, zero-terminated: one 16-bit character per step.
struct Utf8Cursor {
    const char *p;
    bool AtEnd() const { return *p == '\0'; }
    int Peek() const {
        Rux_UniChar ch;
        RuxUtfToUniChar(p, &ch);
        return ch;
    }
    void Next() {
        Rux_UniChar ch;
        p += RuxUtfToUniChar(p, &ch);
    }
};

// 16-bit units, zero-terminated.
struct UniCursor {
    const Rux_UniChar *p;
    bool AtEnd() const { return *p == 0; }
    int Peek() const { return *p; }
    void Next() { p++; }
};

// Counted 16-bit units or bytes: zero is an ordinary character.
template <class Unit> struct CountedCursor {
    const Unit *p;
    const Unit *end;
    bool AtEnd() const { return p >= end; }
    int Peek() const { return *p; }
    void Next() { p++; }
};

inline int Fold(int ch, bool nocase) {
    return nocase ? Rux_UniCharToLower(ch) : ch;
}

// The rest of a set after its matched member: the pattern resumes just past
// the next "]". Reading on member by member tells whether that "]" closes the
// set or ends a later range such as "+-]"; in the second case another member
// would have resumed elsewhere, and *branches says so.
template <class Cursor> void SkipSet(Cursor &pat, bool *branches) {
    for (;;) {
        if (pat.AtEnd()) {
            return;
        }
        if (pat.Peek() == ']') {
            pat.Next();
            return;
        }
        pat.Next();
        if (!pat.AtEnd() && pat.Peek() == '-') {
            pat.Next();
            if (pat.AtEnd()) {
                return;
            }
            if (pat.Peek() == ']') {
                *branches = true;
                pat.Next();
                return;
            }
            pat.Next();
        }
    }
}

// Matches the set whose "[" pat has just passed against the character ch
// (already folded when case is ignored) and moves pat past it. *branches is
// set when the member matched decides where the pattern goes on.
template <class Cursor>
bool MatchSet(Cursor &pat, int ch, bool nocase, bool *branches) {
    for (bool first = true;; first = false) {
        if (pat.AtEnd() || pat.Peek() == ']') {
            return false;
        }
        int start = Fold(pat.Peek(), nocase);
        pat.Next();
        bool matched;
        if (!pat.AtEnd() && pat.Peek() == '-') {
            pat.Next();
            if (pat.AtEnd()) {
                return false;
            }
            if (!first && pat.Peek() == ']') {
                *branches = true;
            }
            int end = Fold(pat.Peek(), nocase);
            pat.Next();
            matched = (start <= ch && ch <= end) || (end <= ch && ch <= start);
        } else {
            matched = start == ch;
        }
        if (matched) {
            SkipSet(pat, branches);
            return true;
        }
    }
}

// Matches the element at pat, which is not a star, against the character ch
// and moves pat past it.
template <class Cursor>
[[gnu::always_inline]] inline bool MatchElement(Cursor &pat, int ch, bool nocase, bool *branches) {
    int p = pat.Peek();
    pat.Next();
    if (p == '?') {
        return true;
    }
    if (p == '[') {
        return MatchSet(pat, Fold(ch, nocase), nocase, branches);
    }
    if (p == '\\') {
        if (pat.AtEnd()) {
            return false;
        }
        p = pat.Peek();
        pat.Next();
    }
    return ch == p || (nocase && Rux_UniCharToLower(ch) == Rux_UniCharToLower(p));
}

// The first character the element after a star can match, folded, or -1 when
// that element is not a literal.
template <class Cursor> int FirstLiteral(Cursor pat, bool nocase) {
    int c = pat.Peek();
    return c == '[' || c == '?' || c == '\\' ? -1 : Fold(c, nocase);
}

// Moves str to the first place where a literal c can match: only places that
// must fail are passed.
template <class Cursor> void SkipToCandidate(Cursor &str, int c, bool nocase) {
    if (c < 0) {
        return;
    }
    while (!str.AtEnd()) {
        int ch = str.Peek();
        if (ch == c || (nocase && Rux_UniCharToLower(ch) == c)) {
            return;
        }
        str.Next();
    }
}

// The general matcher, for patterns with sets that branch: all the places the
// pattern can be in are followed at once, one character of the string at a
// time, as a set of offsets into the pattern. A state at a star stays while
// the star eats characters, so the set never empties: the matcher starts at
// a star. Each state is tried once per character of the string, whatever the
// number of ways to get there.
template <class Cursor> class StateMatcher {
  public:
    StateMatcher(Cursor pat, bool nocase) : pat_(pat), nocase_(nocase) {
        Cursor end = pat;
        while (!end.AtEnd()) {
            end.Next();
        }
        length_ = static_cast<size_t>(end.p - pat.p);
        words_ = length_ / 64 + 1;
        if (2 * words_ <= kInline) {
            bits_ = inline_;
        } else {
            bits_ = reinterpret_cast<uint64_t *>(
                Rux_Alloc(static_cast<unsigned>(2 * words_ * sizeof(uint64_t))));
        }
    }
    ~StateMatcher() {
        if (bits_ != inline_) {
            Rux_Free(reinterpret_cast<char *>(bits_));
        }
    }
    StateMatcher(const StateMatcher &) = delete;
    StateMatcher &operator=(const StateMatcher &) = delete;

    bool Run(Cursor str) {
        uint64_t *now = bits_;
        uint64_t *next = bits_ + words_;
        std::fill(now, now + words_, 0);
        Add(now, pat_);
        while (!accepted_) {
            if (str.AtEnd()) {
                return Has(now, length_);
            }
            int ch = str.Peek();
            str.Next();
            std::fill(next, next + words_, 0);
            for (size_t w = 0; w < words_; w++) {
                for (uint64_t word = now[w]; word != 0; word &= word - 1) {
                    size_t offset = w * 64 + static_cast<size_t>(__builtin_ctzll(word));
                    if (offset == length_) {
                        continue; // the pattern is used up but the string is not
                    }
                    Cursor at = At(offset);
                    if (at.Peek() == '*') {
                        Add(next, at);
                        continue;
                    }
                    bool branches = false;
                    if (MatchElement(at, ch, nocase_, &branches)) {
                        Add(next, at);
                    }
                }
            }
            std::swap(now, next);
        }
        return true;
    }

  private:
    static constexpr size_t kInline = 16;

    Cursor At(size_t offset) const {
        Cursor at = pat_;
        at.p += offset;
        return at;
    }
    static bool Has(const uint64_t *set, size_t offset) {
        return (set[offset / 64] >> (offset % 64) & 1) != 0;
    }
    // Enters the state at pat; a star also enters the element after it, and a
    // star that ends the pattern matches whatever is left.
    void Add(uint64_t *set, Cursor at) {
        for (;;) {
            size_t offset = static_cast<size_t>(at.p - pat_.p);
            if (Has(set, offset)) {
                return;
            }
            set[offset / 64] |= uint64_t{1} << (offset % 64);
            if (at.AtEnd() || at.Peek() != '*') {
                return;
            }
            do {
                at.Next();
            } while (!at.AtEnd() && at.Peek() == '*');
            if (at.AtEnd()) {
                accepted_ = true;
                return;
            }
        }
    }

    Cursor pat_;
    bool nocase_;
    bool accepted_ = false;
    size_t length_;
    size_t words_;
    uint64_t *bits_;
    uint64_t inline_[kInline];
};

// Every element but a star eats exactly one character, so once the pattern
// has passed a star it never needs to revisit an earlier one: when the part
// after the last star fails at one place, it is retried one character further
// on. Each retry walks at most the pattern, so the cost is bounded by pattern
// length x string length. That holds while every set resumes the pattern at
// one place whatever member matched; a set that branches behind a star hands
// the match to the state matcher.
template <class Cursor> bool GlobMatch(Cursor str, Cursor pat, bool nocase) {
    // Nothing before the first star can be retried.
    bool branches = false;
    for (;;) {
        if (pat.AtEnd()) {
            return str.AtEnd();
        }
        if (pat.Peek() == '*') {
            break;
        }
        if (str.AtEnd() || !MatchElement(pat, str.Peek(), nocase, &branches)) {
            return false;
        }
        str.Next();
    }

    // The state matcher takes over from the first star: what came before it
    // matched in the one way it can.
    branches = false;
    const Cursor strFrom = str;
    const Cursor patFrom = pat;
    Cursor starPat = pat;
    Cursor starStr = str;
    int starFirst = -1;
    for (;;) {
        if (pat.AtEnd()) {
            if (str.AtEnd()) {
                return true;
            }
        } else if (pat.Peek() == '*') {
            do {
                pat.Next();
            } while (!pat.AtEnd() && pat.Peek() == '*');
            if (pat.AtEnd()) {
                return true;
            }
            starFirst = FirstLiteral(pat, nocase);
            SkipToCandidate(str, starFirst, nocase);
            starPat = pat;
            starStr = str;
            continue;
        } else if (str.AtEnd()) {
            // A retry starts later and so runs out of string no later.
            return false;
        } else {
            bool matched = MatchElement(pat, str.Peek(), nocase, &branches);
            if (branches) {
                return StateMatcher<Cursor>(patFrom, nocase).Run(strFrom);
            }
            if (matched) {
                str.Next();
                continue;
            }
        }
        // The attempt failed on a character, or ran out of pattern after
        // one, so it started before the end of the string.
        starStr.Next();
        SkipToCandidate(starStr, starFirst, nocase);
        str = starStr;
        pat = starPat;
    }
}

// ---------------------------------------------------------------- end-offset

void UpdateStringOfEndOffset(Rux_Obj *objPtr) {
    char buffer[kIntegerSpace + 5] = "end";
    int len = 3;
    long offset = objPtr->internalRep.longValue;
    if (offset != 0) {
        buffer[len++] = '-';
        len += RuxFormatInt(buffer + len, -offset);
    }
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(len) + 1);
    memcpy(objPtr->bytes, buffer, static_cast<size_t>(len) + 1);
    objPtr->length = len;
}

// Leaves "bad index ..." with the given tail and the index error code.
void SetBadIndexResult(Rux_Interp *interp, const char *bytes, const char *tail) {
    RuxRaise(interp, {"bad index \"", bytes, "\": must be ", tail}, {"RUX", "VALUE", "INDEX"});
}

int SetEndOffsetFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (objPtr->typePtr == &ruxEndOffsetType) {
        return RUX_OK;
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    long offset;
    if (*bytes != 'e' || memcmp(bytes, "end", static_cast<size_t>(length < 3 ? length : 3)) != 0) {
        goto badIndexFormat;
    }
    if (length <= 3) {
        offset = 0;
    } else if (length >= 5 && (bytes[3] == '+' || bytes[3] == '-') &&
               !IsSpace(static_cast<unsigned char>(bytes[4]))) {
        int n;
        if (Rux_GetInt(interp, bytes + 4, &n) != RUX_OK) {
            return RUX_ERROR;
        }
        offset = n;
        if (bytes[3] == '-') {
            offset = -offset;
        }
    } else {
        goto badIndexFormat;
    }

    RuxFreeIntRep(objPtr);
    objPtr->internalRep.longValue = offset;
    objPtr->typePtr = &ruxEndOffsetType;
    return RUX_OK;

badIndexFormat:
    if (interp != nullptr) {
        SetBadIndexResult(interp, bytes, "end?[+-]integer?");
    }
    return RUX_ERROR;
}

// Index arithmetic is 32-bit and wraps like the machine's ints do; the sum is
// formed in 64 bits so that the wrap is defined instead of an overflow.
inline int WrapToInt(int64_t value) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// ----------------------------------------------------- process-global values

void FreeThreadHash(Rux_ClientData clientData) {
    Rux_HashTable *tablePtr = static_cast<Rux_HashTable *>(clientData);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        Rux_Obj *objPtr = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
        Rux_DecrRefCount(objPtr);
        Rux_DeleteHashEntry(hPtr);
    }
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

// Drops every cached copy: the cache holds at most the epoch last seen.
void ClearHash(Rux_HashTable *tablePtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_FirstHashEntry(tablePtr, &search)) {
        Rux_Obj *objPtr = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
        Rux_DecrRefCount(objPtr);
        Rux_DeleteHashEntry(hPtr);
    }
}

Rux_HashTable *GetThreadHash(Rux_ThreadDataKey *keyPtr) {
    Rux_HashTable **tablePtrPtr = static_cast<Rux_HashTable **>(
        Rux_GetThreadData(keyPtr, static_cast<int>(sizeof(Rux_HashTable *))));
    if (*tablePtrPtr == nullptr) {
        *tablePtrPtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_CreateThreadExitHandler(FreeThreadHash, *tablePtrPtr);
        Rux_InitHashTable(*tablePtrPtr, RUX_ONE_WORD_KEYS);
    }
    return *tablePtrPtr;
}

void FreeProcessGlobalValue(Rux_ClientData clientData) {
    ProcessGlobalValue *pgvPtr = static_cast<ProcessGlobalValue *>(clientData);
    std::atomic_ref<int>(pgvPtr->epoch).fetch_add(1, std::memory_order_relaxed);
    pgvPtr->numBytes = 0;
    Rux_Free(pgvPtr->value);
    pgvPtr->value = nullptr;
    Rux_FreeEncoding(pgvPtr->encoding);
    pgvPtr->encoding = nullptr;
    Rux_MutexFinalize(&pgvPtr->mutex);
}

// Epochs are compared without the lock, so every access to one is atomic.
inline int LoadEpoch(ProcessGlobalValue *pgvPtr) {
    return std::atomic_ref<int>(pgvPtr->epoch).load(std::memory_order_relaxed);
}
inline int BumpEpoch(ProcessGlobalValue *pgvPtr) {
    return std::atomic_ref<int>(pgvPtr->epoch).fetch_add(1, std::memory_order_relaxed) + 1;
}

inline void *EpochKey(int epoch) { return RuxIntToPtr(epoch); }

// The shared bytes were made in an encoding that is no longer the system's:
// back to the bytes they came from, then forward through the new one.
void Reencode(ProcessGlobalValue *pgvPtr) {
    RuxMutexGuard guard(&pgvPtr->mutex);
    Rux_Encoding current = RuxpPeekSystemEncoding();
    if (pgvPtr->encoding == nullptr || pgvPtr->encoding == current) {
        return;
    }
    Rux_Encoding system = Rux_GetEncoding(nullptr, nullptr);
    BumpEpoch(pgvPtr);
    Rux_DString native, text;
    Rux_UtfToExternalDString(pgvPtr->encoding, pgvPtr->value, pgvPtr->numBytes, &native);
    Rux_ExternalToUtfDString(system, Rux_DStringValue(&native), Rux_DStringLength(&native), &text);
    Rux_DStringFree(&native);
    Rux_Free(pgvPtr->value);
    pgvPtr->numBytes = Rux_DStringLength(&text);
    pgvPtr->value = Rux_Alloc(static_cast<unsigned>(pgvPtr->numBytes) + 1);
    memcpy(pgvPtr->value, Rux_DStringValue(&text), static_cast<size_t>(pgvPtr->numBytes) + 1);
    Rux_DStringFree(&text);
    Rux_FreeEncoding(pgvPtr->encoding);
    std::atomic_ref<Rux_Encoding>(pgvPtr->encoding).store(system, std::memory_order_relaxed);
}

ProcessGlobalValue executableName = {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------- RuxReToGlob

struct ReToGlobError {
    const char *message;
    const char *code;
};

constexpr ReToGlobError kBadEscape = {"invalid escape sequence", "BADESCAPE"};
constexpr ReToGlobError kNonAnchor = {"$ not anchor", "NONANCHOR"};
constexpr ReToGlobError kUnhandled = {"unhandled RE special char", "UNHANDLED"};
constexpr ReToGlobError kOverComplex = {"excessive recursive glob backtrack potential",
                                        "OVERCOMPLEX"};

// Translates into dsPtr; returns null on success, else the reason.
const ReToGlobError *ReToGlob(const char *reStr, int reStrLen, Rux_DString *dsPtr,
                              int *exactPtr) {
    const char *p = reStr;
    const char *end = reStr + reStrLen;

    if (reStrLen >= 4 && memcmp(reStr, "***=", 4) == 0) {
        Rux_DStringAppend(dsPtr, "*", 1);
        for (p += 4; p < end; p++) {
            if (*p == '\\' || *p == '*' || *p == '[' || *p == ']' || *p == '?') {
                Rux_DStringAppend(dsPtr, "\\", 1);
            }
            Rux_DStringAppend(dsPtr, p, 1);
        }
        Rux_DStringAppend(dsPtr, "*", 1);
        *exactPtr = 0;
        return nullptr;
    }

    bool anchorLeft = p < end && *p == '^';
    bool anchorRight = false;
    bool exact = true;
    bool lastIsStar = false; // the glob ends in an unescaped "*"
    int numStars = 0;
    if (anchorLeft) {
        p++;
    } else {
        Rux_DStringAppend(dsPtr, "*", 1);
        lastIsStar = true;
    }

    while (p < end) {
        char c = *p;
        switch (c) {
        case '\\': {
            if (p + 1 >= end) {
                return &kBadEscape;
            }
            char next = p[1];
            p += 2;
            char ctrl = 0;
            switch (next) {
            case 'a': ctrl = '\a'; break;
            case 'b': ctrl = '\b'; break;
            case 'f': ctrl = '\f'; break;
            case 'n': ctrl = '\n'; break;
            case 'r': ctrl = '\r'; break;
            case 't': ctrl = '\t'; break;
            case 'v': ctrl = '\v'; break;
            case 'B':
            case '\\':
                Rux_DStringAppend(dsPtr, "\\\\", 2);
                exact = false;
                lastIsStar = false;
                continue;
            case '*':
            case '[':
            case ']':
            case '?':
                Rux_DStringAppend(dsPtr, "\\", 1);
                Rux_DStringAppend(dsPtr, &next, 1);
                exact = false;
                lastIsStar = false;
                continue;
            case '{': case '}': case '(': case ')': case '+': case '.':
            case '|': case '^': case '$':
                ctrl = next;
                break;
            default:
                return &kBadEscape;
            }
            Rux_DStringAppend(dsPtr, &ctrl, 1);
            lastIsStar = false;
            continue;
        }
        case '.':
            exact = false;
            if (p + 1 < end && p[1] == '*') {
                p += 2;
                if (!lastIsStar) {
                    Rux_DStringAppend(dsPtr, "*", 1);
                    lastIsStar = true;
                }
                numStars++;
            } else if (p + 1 < end && p[1] == '+') {
                p += 2;
                Rux_DStringAppend(dsPtr, "?*", 2);
                lastIsStar = true;
                numStars++;
            } else {
                p++;
                Rux_DStringAppend(dsPtr, "?", 1);
                lastIsStar = false;
            }
            continue;
        case '$':
            if (p + 1 != end) {
                return &kNonAnchor;
            }
            anchorRight = true;
            p++;
            continue;
        case '*': case '+': case '?': case '|': case '^': case '{': case '}':
        case '(': case ')': case '[': case ']':
            return &kUnhandled;
        default:
            Rux_DStringAppend(dsPtr, p, 1);
            lastIsStar = false;
            p++;
            continue;
        }
    }

    if (numStars > 1) {
        return &kOverComplex;
    }
    if (!anchorRight && !lastIsStar) {
        Rux_DStringAppend(dsPtr, "*", 1);
    }
    *exactPtr = anchorLeft && anchorRight && exact;
    return nullptr;
}

} // namespace

extern "C" {

const Rux_ObjType ruxEndOffsetType = {"end-offset", nullptr, nullptr,
                                      UpdateStringOfEndOffset, SetEndOffsetFromAny};

Rux_ThreadDataKey precisionKey;

int ruxPlatform = 0;

// ------------------------------------------------------------ glob matching

int Rux_StringCaseMatch(const char *str, const char *pattern, int nocase) {
    return GlobMatch(Utf8Cursor{str}, Utf8Cursor{pattern}, nocase != 0);
}

int Rux_StringMatch(const char *str, const char *pattern) {
    return GlobMatch(Utf8Cursor{str}, Utf8Cursor{pattern}, false);
}

int Rux_UniCharCaseMatch(const Rux_UniChar *uniStr, const Rux_UniChar *uniPattern,
                         int nocase) {
    return GlobMatch(UniCursor{uniStr}, UniCursor{uniPattern}, nocase != 0);
}

int RuxUniCharMatch(const Rux_UniChar *string, int strLen, const Rux_UniChar *pattern,
                    int ptnLen, int nocase) {
    using Cursor = CountedCursor<Rux_UniChar>;
    return GlobMatch(Cursor{string, string + strLen}, Cursor{pattern, pattern + ptnLen},
                     nocase != 0);
}

int RuxByteArrayMatch(const unsigned char *string, int strLen, const unsigned char *pattern,
                      int ptnLen, int /*flags*/) {
    using Cursor = CountedCursor<unsigned char>;
    return GlobMatch(Cursor{string, string + strLen}, Cursor{pattern, pattern + ptnLen},
                     false);
}

int RuxPatternFitsBytes(Rux_Obj *ptnObj) {
    if (RuxIsPureByteArray(ptnObj)) {
        return 1;
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(ptnObj, &length);
    // Lead bytes from 0xC4 on start characters from U+0100 on; a stray byte
    // up there only sends the match down the slower character path.
    for (int i = 0; i < length; i++) {
        if (static_cast<unsigned char>(bytes[i]) >= 0xC4) {
            return 0;
        }
    }
    return 1;
}

int RuxCheckMatched(Rux_Interp *interp, Rux_Obj *strObj, Rux_Obj *ptnObj, int flags) {
    RuxRead read = RuxRead::Text;
    if (strObj->typePtr == nullptr || strObj->typePtr == &ruxStringType) {
        read = RuxRead::Chars;
    } else if (RuxIsPureByteArray(strObj) && flags == 0) {
        // The bytes are matched when the pattern's text allows it.
        if (RuxCheckRead(interp, ptnObj, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        if (RuxPatternFitsBytes(ptnObj)) {
            return RUX_OK;
        }
    }
    if (RuxCheckRead(interp, strObj, read) != RUX_OK ||
        RuxCheckRead(interp, ptnObj, read) != RUX_OK) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

int RuxStringMatchObj(Rux_Obj *strObj, Rux_Obj *ptnObj, int flags) {
    int nocase = flags & 1;
    if (strObj->typePtr == nullptr || strObj->typePtr == &ruxStringType) {
        // Every character is one unit here, so the matcher never decodes.
        int length, plen;
        Rux_UniChar *udata = Rux_GetUnicodeFromObj(strObj, &length);
        Rux_UniChar *uptn = Rux_GetUnicodeFromObj(ptnObj, &plen);
        return RuxUniCharMatch(udata, length, uptn, plen, nocase);
    }
    if (strObj->typePtr == &ruxByteArrayType && strObj->bytes == nullptr && flags == 0 &&
        RuxPatternFitsBytes(ptnObj)) {
        int length, plen;
        unsigned char *data = Rux_GetByteArrayFromObj(strObj, &length);
        unsigned char *ptn = Rux_GetByteArrayFromObj(ptnObj, &plen);
        return RuxByteArrayMatch(data, length, ptn, plen, 0);
    }
    return Rux_StringCaseMatch(Rux_GetString(strObj), Rux_GetString(ptnObj), nocase);
}

// ---------------------------------------------------------- doubles, integers

void Rux_PrintDouble(Rux_Interp * /*interp*/, double value, char *dst) {
    if (isnan(value)) {
        RuxFormatNaN(value, dst);
        return;
    }
    if (isinf(value)) {
        strcpy(dst, value < 0 ? "-Inf" : "Inf");
        return;
    }

    int precision = *static_cast<int *>(Rux_GetThreadData(&precisionKey, static_cast<int>(sizeof(int))));
    int exponent;
    int signum;
    char *end;
    char *digits = precision == 0
                       ? RuxDoubleDigits(value, 0, RUX_DD_SHORTEST, &exponent, &signum, &end)
                       : RuxDoubleDigits(value, precision, RUX_DD_E_FORMAT, &exponent, &signum, &end);
    const char *p = digits;
    if (signum) {
        *dst++ = '-';
    }

    if (exponent < -4 || exponent > 16) {
        *dst++ = *p++;
        if (*p != '\0') {
            *dst++ = '.';
            while (*p != '\0') {
                *dst++ = *p++;
            }
        }
        // Without a precision the shortest form also trims the exponent.
        sprintf(dst, precision == 0 ? "e%+d" : "e%+03d", exponent);
    } else {
        if (exponent < 0) {
            *dst++ = '0';
        }
        for (int i = 0; i <= exponent; i++) {
            *dst++ = *p != '\0' ? *p++ : '0';
        }
        *dst++ = '.';
        if (*p == '\0') {
            *dst++ = '0';
        } else {
            for (int i = -1; i > exponent; i--) {
                *dst++ = '0';
            }
            while (*p != '\0') {
                *dst++ = *p++;
            }
        }
        *dst = '\0';
    }
    Rux_Free(digits);
}

char *RuxPrecTraceProc(Rux_ClientData clientData, Rux_Interp *interp, const char *part1,
                       const char *part2, int flags) {
    int *precisionPtr =
        static_cast<int *>(Rux_GetThreadData(&precisionKey, static_cast<int>(sizeof(int))));
    if (flags & RUX_VTRACE_UNSET) {
        // The trace goes with the variable; the next rux_precision must still
        // mirror the setting.  The name is the global one, never the alias an
        // unset may have come through.
        if ((flags & RUX_TRACE_DESTROYED) && !(flags & RUX_VTRACE_INTERP_GONE)) {
            Rux_TraceVar2(interp, "rux_precision", nullptr,
                          RUX_GLOBAL_ONLY | RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET,
                          RuxPrecTraceProc, clientData);
        }
        return nullptr;
    }
    if (flags & RUX_VTRACE_READ) {
        Rux_SetVar2Ex(interp, part1, part2, Rux_NewIntObj(*precisionPtr),
                      flags & RUX_GLOBAL_ONLY);
        return nullptr;
    }
    // The setting is shared by every interpreter of the thread, so a safe one
    // must not change what the others print.
    if (RuxAsInterp(interp)->flags & INTERP_IS_SAFE) {
        return const_cast<char *>("can't modify precision from a safe interpreter");
    }
    Rux_Obj *valuePtr = Rux_GetVar2Ex(interp, part1, part2, flags & RUX_GLOBAL_ONLY);
    int precision;
    if (valuePtr == nullptr || Rux_GetIntFromObj(nullptr, valuePtr, &precision) != RUX_OK ||
        precision < 0 || precision > kMaxPrecision) {
        return const_cast<char *>("improper value for precision");
    }
    *precisionPtr = precision;
    return nullptr;
}

// Two digits a step, from the end, the length counted first: most numbers
// written are short, and the division by 100 is a multiplication.
int RuxFormatInt(char *buffer, long n) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    int digits = 1;
    // No magnitude reaches 10^19, the last bound, which fits the word.
    for (unsigned long bound = 10; magnitude >= bound; bound *= 10) {
        digits++;
    }
    int len = digits + (n < 0);
    buffer[0] = '-';
    buffer[len] = '\0';
    char *p = buffer + len;
    while (magnitude >= 100) {
        const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (magnitude >= 10) {
        *--p = kPairs[magnitude * 2 + 1];
        *--p = kPairs[magnitude * 2];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return len;
}

// -------------------------------------------------------------------- indexes

int RuxCheckBadOctal(Rux_Interp *interp, const char *value) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value);
    while (IsSpace(*p)) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    if (*p != '0') {
        return 0;
    }
    p++;
    if (*p == 'o' || *p == 'O') {
        p++;
    }
    while (*p >= '0' && *p <= '9') {
        p++;
    }
    while (IsSpace(*p)) {
        p++;
    }
    if (*p != '\0') {
        return 0;
    }
    if (interp != nullptr) {
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        if (Rux_IsShared(resultPtr)) {
            resultPtr = Rux_DuplicateObj(resultPtr);
            Rux_SetObjResult(interp, resultPtr);
        }
        Rux_AppendToObj(resultPtr, " (looks like invalid octal number)", -1);
    }
    return 1;
}

namespace {

// Apart from the two readings that need no call, so that those save no
// registers for the calls here.
[[gnu::noinline]] int GetIntForIndexSlow(Rux_Interp *interp, Rux_Obj *objPtr, int endValue,
                                         int *indexPtr) {
    if (Rux_GetIntFromObj(nullptr, objPtr, indexPtr) == RUX_OK) {
        return RUX_OK;
    }
    // Every other reading, and the message, works on the text.
    if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    if (SetEndOffsetFromAny(nullptr, objPtr) == RUX_OK) {
        *indexPtr = WrapToInt(static_cast<int64_t>(endValue) + objPtr->internalRep.longValue);
        return RUX_OK;
    }

    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    const char *p = bytes;
    while (IsSpace(static_cast<unsigned char>(*p))) {
        p++;
    }
    const char *opPtr;
    if (RuxParseNumber(nullptr, nullptr, nullptr, p, static_cast<int>(bytes + length - p),
                       &opPtr, NUMBER_INTEGER_ONLY | NUMBER_NO_WHITESPACE) == RUX_OK &&
        (*opPtr == '+' || *opPtr == '-') && !IsSpace(static_cast<unsigned char>(opPtr[1]))) {
        Rux_DString first;
        Rux_DStringInit(&first);
        Rux_DStringAppend(&first, p, static_cast<int>(opPtr - p));
        int a, b;
        int code = Rux_GetInt(nullptr, first.string, &a);
        Rux_DStringFree(&first);
        if (code == RUX_OK && Rux_GetInt(nullptr, opPtr + 1, &b) == RUX_OK) {
            int64_t sum = *opPtr == '+' ? static_cast<int64_t>(a) + b : static_cast<int64_t>(a) - b;
            *indexPtr = WrapToInt(sum);
            return RUX_OK;
        }
    }

    if (interp != nullptr) {
        SetBadIndexResult(interp, bytes, "integer?[+-]integer? or end?[+-]integer?");
        RuxCheckBadOctal(interp, strncmp(bytes, "end-", 4) == 0 ? bytes + 4 : bytes);
    }
    return RUX_ERROR;
}

} // namespace

int RuxGetIntForIndex(Rux_Interp *interp, Rux_Obj *objPtr, int endValue, int *indexPtr) {
    // An integer of int's range is the index itself, as its reading would
    // give it.
    if (objPtr->typePtr == &ruxIntType && objPtr->internalRep.longValue >= INT_MIN &&
        objPtr->internalRep.longValue <= INT_MAX) {
        *indexPtr = static_cast<int>(objPtr->internalRep.longValue);
        return RUX_OK;
    }
    // An end offset's text, if it has one, is short and says no more.
    if (objPtr->typePtr == &ruxEndOffsetType) {
        *indexPtr = WrapToInt(static_cast<int64_t>(endValue) + objPtr->internalRep.longValue);
        return RUX_OK;
    }
    return GetIntForIndexSlow(interp, objPtr, endValue, indexPtr);
}

// ------------------------------------------------------ process-global values

Rux_Obj *RuxGetProcessGlobalValue(ProcessGlobalValue *pgvPtr) {
    Rux_Encoding encoding =
        std::atomic_ref<Rux_Encoding>(pgvPtr->encoding).load(std::memory_order_relaxed);
    if (encoding != nullptr && encoding != RuxpPeekSystemEncoding()) {
        Reencode(pgvPtr);
    }
    Rux_HashTable *cacheMap = GetThreadHash(&pgvPtr->key);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(cacheMap, EpochKey(LoadEpoch(pgvPtr)));
    if (hPtr == nullptr) {
        ClearHash(cacheMap);

        Rux_MutexLock(&pgvPtr->mutex);
        if (pgvPtr->value == nullptr && pgvPtr->proc != nullptr) {
            BumpEpoch(pgvPtr);
            pgvPtr->proc(&pgvPtr->value, &pgvPtr->numBytes, &pgvPtr->encoding);
            if (pgvPtr->value == nullptr) {
                Rux_Panic("PGV Initializer did not initialize");
            }
            Rux_CreateExitHandler(FreeProcessGlobalValue, pgvPtr);
        }
        Rux_Obj *value = Rux_NewStringObj(pgvPtr->value, pgvPtr->numBytes);
        int epoch = LoadEpoch(pgvPtr);
        Rux_MutexUnlock(&pgvPtr->mutex);

        int isNew;
        hPtr = Rux_CreateHashEntry(cacheMap, EpochKey(epoch), &isNew);
        Rux_SetHashValue(hPtr, value);
        Rux_IncrRefCount(value);
    }
    return static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
}

void RuxSetProcessGlobalValue(ProcessGlobalValue *pgvPtr, Rux_Obj *newValue,
                              Rux_Encoding encoding) {
    // Referenced first: newValue may be the very copy the cache is about to drop.
    Rux_IncrRefCount(newValue);

    Rux_MutexLock(&pgvPtr->mutex);
    int epoch = BumpEpoch(pgvPtr);
    if (pgvPtr->value != nullptr) {
        Rux_Free(pgvPtr->value);
    } else {
        Rux_CreateExitHandler(FreeProcessGlobalValue, pgvPtr);
    }
    int numBytes;
    const char *bytes = Rux_GetStringFromObj(newValue, &numBytes);
    pgvPtr->value = Rux_Alloc(static_cast<unsigned>(numBytes) + 1);
    memcpy(pgvPtr->value, bytes, static_cast<size_t>(numBytes) + 1);
    pgvPtr->numBytes = numBytes;
    Rux_FreeEncoding(pgvPtr->encoding);
    std::atomic_ref<Rux_Encoding>(pgvPtr->encoding).store(encoding, std::memory_order_relaxed);

    Rux_HashTable *cacheMap = GetThreadHash(&pgvPtr->key);
    ClearHash(cacheMap);
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(cacheMap, EpochKey(epoch), &isNew);
    Rux_SetHashValue(hPtr, newValue);
    Rux_MutexUnlock(&pgvPtr->mutex);
}

void RuxSetObjNameOfExecutable(Rux_Obj *name, Rux_Encoding encoding) {
    RuxSetProcessGlobalValue(&executableName, name, encoding);
}

Rux_Obj *RuxGetObjNameOfExecutable(void) {
    return RuxGetProcessGlobalValue(&executableName);
}

const char *Rux_GetNameOfExecutable(void) {
    int length;
    const char *name = Rux_GetStringFromObj(RuxGetObjNameOfExecutable(), &length);
    return length == 0 ? nullptr : name;
}

// ---------------------------------------------------------------------- other

int *RuxGetPlatform(void) {
    return &ruxPlatform;
}

int RuxReToGlob(Rux_Interp *interp, const char *reStr, int reStrLen, Rux_DString *dsPtr,
                int *exactPtr) {
    Rux_DStringInit(dsPtr);
    int exact;
    const ReToGlobError *error = ReToGlob(reStr, reStrLen, dsPtr, &exact);
    if (error != nullptr) {
        Rux_DStringFree(dsPtr);
        if (interp != nullptr) {
            RuxRaise(interp, {error->message}, {"RUX", "RE2GLOB", error->code});
        }
        return RUX_ERROR;
    }
    if (exactPtr != nullptr) {
        *exactPtr = exact;
    }
    return RUX_OK;
}

} // extern "C"
