// utf.cpp - UTF-8 of 16-bit characters: conversions, walking and counting,
// case mapping, character classes and comparisons.
//
// Every character fits in at most three bytes and U+0000 travels as C0 80, so
// a NUL byte always ends text.  Decoding never fails: a byte that does not
// start a complete sequence stands for the character of its own value, which
// reads stray Latin-1 bytes the way their writer most likely meant them.
#include "base/baseInt.h"
#include "uniTables.h"

#include <climits>

namespace {

using namespace rux::unicode;

constexpr Rux_UniChar kReplacement = 0xFFFD;

// Bits of a group word below the case delta.
constexpr int32_t kCategoryMask = 0x1F;
constexpr int32_t kTitlePair = 0x20;
constexpr int32_t kHasLower = 0x40;
constexpr int32_t kHasUpper = 0x80;

enum Category : int {
    UNASSIGNED, UPPERCASE_LETTER, LOWERCASE_LETTER, TITLECASE_LETTER,
    MODIFIER_LETTER, OTHER_LETTER, NON_SPACING_MARK, ENCLOSING_MARK,
    COMBINING_SPACING_MARK, DECIMAL_DIGIT_NUMBER, LETTER_NUMBER, OTHER_NUMBER,
    SPACE_SEPARATOR, LINE_SEPARATOR, PARAGRAPH_SEPARATOR, CONTROL, FORMAT,
    PRIVATE_USE, SURROGATE, CONNECTOR_PUNCTUATION, DASH_PUNCTUATION,
    OPEN_PUNCTUATION, CLOSE_PUNCTUATION, INITIAL_QUOTE_PUNCTUATION,
    FINAL_QUOTE_PUNCTUATION, OTHER_PUNCTUATION, MATH_SYMBOL, CURRENCY_SYMBOL,
    MODIFIER_SYMBOL, OTHER_SYMBOL
};

constexpr uint32_t Bit(int category) { return 1u << category; }

constexpr uint32_t Span(int first, int last) {
    uint32_t mask = 0;
    for (int c = first; c <= last; c++) {
        mask |= Bit(c);
    }
    return mask;
}

// Each class is a set of categories, so a test is one lookup and one bit test.
constexpr uint32_t kAlphaMask = Span(UPPERCASE_LETTER, OTHER_LETTER);
constexpr uint32_t kAlnumMask = kAlphaMask | Bit(DECIMAL_DIGIT_NUMBER);
constexpr uint32_t kWordMask = kAlnumMask | Bit(CONNECTOR_PUNCTUATION);
constexpr uint32_t kControlMask = Span(CONTROL, PRIVATE_USE);
constexpr uint32_t kPunctMask = Span(CONNECTOR_PUNCTUATION, OTHER_PUNCTUATION);
constexpr uint32_t kGraphMask =
    Span(UPPERCASE_LETTER, OTHER_NUMBER) | Span(CONNECTOR_PUNCTUATION, OTHER_SYMBOL);
constexpr uint32_t kPrintMask =
    Span(UPPERCASE_LETTER, PARAGRAPH_SEPARATOR) | Span(CONNECTOR_PUNCTUATION, OTHER_SYMBOL);
constexpr uint32_t kSpaceMask = Span(SPACE_SEPARATOR, PARAGRAPH_SEPARATOR);

// Length of the character each first byte starts.
constexpr auto totalBytes = [] {
    struct Table {
        unsigned char n[256];
    } t{};
    for (int b = 0; b < 256; b++) {
        t.n[b] = (b >= 0xC0 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : 1;
    }
    return t;
}();

constexpr bool InRange(int ch) { return static_cast<unsigned>(ch) <= 0xFFFF; }

// Codes outside the 16-bit range are no character at all: group word 0.
constexpr int32_t GroupWord(int ch) {
    if (!InRange(ch)) {
        return 0;
    }
    return groups[groupMap[pageMap[ch >> kPageShift] | (ch & kOffsetMask)]];
}

constexpr int CategoryOf(int ch) { return GroupWord(ch) & kCategoryMask; }

constexpr int Delta(int32_t word) { return word >> 8; }

constexpr bool InClass(int ch, uint32_t mask) { return (mask >> CategoryOf(ch)) & 1; }

constexpr int UtfCount(int ch) {
    if (ch > 0 && ch < 0x80) {
        return 1;
    }
    if (ch >= 0 && ch <= 0x7FF) {
        return 2;
    }
    return 3;
}

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

const unsigned char *Bytes(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}

// Decodes one character of counted text, never looking at end or beyond: a
// sequence cut off by end reads as if the text stopped there, so its lead
// byte stands for itself.
int DecodeBounded(const unsigned char *s, const unsigned char *end, Rux_UniChar *chPtr) {
    unsigned b = s[0];
    ptrdiff_t avail = end - s;
    if (b >= 0xC0 && b < 0xE0) {
        if (avail >= 2 && IsContinuation(s[1])) {
            *chPtr = static_cast<Rux_UniChar>(((b & 0x1F) << 6) | (s[1] & 0x3F));
            return 2;
        }
    } else if (b >= 0xE0 && b < 0xF0) {
        if (avail >= 3 && IsContinuation(s[1]) && IsContinuation(s[2])) {
            *chPtr = static_cast<Rux_UniChar>(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) |
                                              (s[2] & 0x3F));
            return 3;
        }
    }
    *chPtr = static_cast<Rux_UniChar>(b);
    return 1;
}

// Whether the character at s is a well-formed beginning that end cuts short.
bool CutOff(const unsigned char *s, const unsigned char *end) {
    if (end - s >= totalBytes.n[*s]) {
        return false;
    }
    for (const unsigned char *p = s + 1; p < end; p++) {
        if (!IsContinuation(*p)) {
            return false;
        }
    }
    return true;
}

// The working length a dynamic string is stretched to before characters are
// written into it: the generous size when it fits an int, else the tight one.
int Presize(int oldLength, int count, int unitBytes) {
    long long generous = (static_cast<long long>(oldLength) + count + 1) * unitBytes;
    if (generous <= INT_MAX) {
        return static_cast<int>(generous);
    }
    long long tight = oldLength + (static_cast<long long>(count) + 1) * unitBytes;
    if (tight > INT_MAX) {
        Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    }
    return static_cast<int>(tight);
}

using MapProc = Rux_UniChar (*)(int ch);

// Maps text in place; a character whose mapping needs more bytes keeps its
// own bytes, so the write position never overtakes the read position.
int MapInPlace(char *str, MapProc firstMap, MapProc restMap) {
    char *src = str;
    char *dst = str;
    MapProc map = firstMap;
    while (*src != '\0') {
        Rux_UniChar ch;
        int len = RuxUtfToUniChar(src, &ch);
        Rux_UniChar mapped = map(ch);
        if (UtfCount(mapped) > len) {
            for (int i = 0; i < len; i++) {
                dst[i] = src[i];
            }
            dst += len;
        } else {
            dst += Rux_UniCharToUtf(mapped, dst);
        }
        src += len;
        map = restMap;
    }
    *dst = '\0';
    return static_cast<int>(dst - str);
}

// The first numChars characters of two texts, compared by code, or by the
// code of their lower-case forms.
template <bool kFoldCase>
int UtfCompareChars(const char *cs, const char *ct, unsigned long numChars) {
    for (; numChars != 0; numChars--) {
        // A count that outruns either text stops at its terminator.
        bool atEnd = *cs == '\0' || *ct == '\0';
        Rux_UniChar c1, c2;
        cs += RuxUtfToUniChar(cs, &c1);
        ct += RuxUtfToUniChar(ct, &c2);
        if (c1 != c2) {
            if constexpr (kFoldCase) {
                c1 = Rux_UniCharToLower(c1);
                c2 = Rux_UniCharToLower(c2);
            }
            if (c1 != c2) {
                return c1 - c2;
            }
        }
        if (atEnd) {
            return 0;
        }
    }
    return 0;
}

} // namespace

extern "C" {

// ------------------------------------------------------------ conversions

int Rux_UniCharToUtf(int ch, char *buf) {
    if (ch > 0 && ch < 0x80) {
        buf[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch >= 0 && ch <= 0x7FF) {
        buf[0] = static_cast<char>(0xC0 | (ch >> 6));
        buf[1] = static_cast<char>(0x80 | (ch & 0x3F));
        return 2;
    }
    if (!InRange(ch)) {
        ch = kReplacement;
    }
    buf[0] = static_cast<char>(0xE0 | (ch >> 12));
    buf[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (ch & 0x3F));
    return 3;
}

int Rux_UtfToUniChar(const char *src, Rux_UniChar *chPtr) {
    // A continuation byte is only looked at after another one, so a NUL
    // terminator stops the sequence before anything past it is read.
    const unsigned char *s = Bytes(src);
    unsigned b = s[0];
    if (b >= 0xC0 && b < 0xE0) {
        if (IsContinuation(s[1])) {
            *chPtr = static_cast<Rux_UniChar>(((b & 0x1F) << 6) | (s[1] & 0x3F));
            return 2;
        }
    } else if (b >= 0xE0 && b < 0xF0) {
        if (IsContinuation(s[1]) && IsContinuation(s[2])) {
            *chPtr = static_cast<Rux_UniChar>(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) |
                                              (s[2] & 0x3F));
            return 3;
        }
    }
    *chPtr = static_cast<Rux_UniChar>(b);
    return 1;
}

char *Rux_UniCharToUtfDString(const Rux_UniChar *uniStr, int uniLength, Rux_DString *dsPtr) {
    if (uniLength < 0) {
        uniLength = Rux_UniCharLen(uniStr);
    }
    int oldLength = dsPtr->length;
    Rux_DStringSetLength(dsPtr, Presize(oldLength, uniLength, 3));
    char *start = dsPtr->string + oldLength;
    char *w = start;
    for (int i = 0; i < uniLength; i++) {
        w += Rux_UniCharToUtf(uniStr[i], w);
    }
    Rux_DStringSetLength(dsPtr, oldLength + static_cast<int>(w - start));
    return dsPtr->string + oldLength;
}

Rux_UniChar *Rux_UtfToUniCharDString(const char *src, int length, Rux_DString *dsPtr) {
    if (length < 0) {
        length = static_cast<int>(strlen(src));
    }
    int oldLength = dsPtr->length;
    Rux_DStringSetLength(dsPtr, Presize(oldLength, length, 2));
    // The old text may have an odd length, so units are stored bytewise.
    char *start = dsPtr->string + oldLength;
    char *w = start;
    const unsigned char *p = Bytes(src);
    const unsigned char *end = p + length;
    while (p < end) {
        Rux_UniChar ch;
        if (*p < 0xC0) {
            ch = *p++;
        } else {
            p += DecodeBounded(p, end, &ch);
        }
        memcpy(w, &ch, sizeof ch);
        w += sizeof ch;
    }
    const Rux_UniChar zero = 0;
    memcpy(w, &zero, sizeof zero);
    Rux_DStringSetLength(dsPtr, oldLength + static_cast<int>(w - start));
    return reinterpret_cast<Rux_UniChar *>(dsPtr->string + oldLength);
}

// --------------------------------------------------- walking and counting

int Rux_UtfCharComplete(const char *src, int length) {
    return length >= totalBytes.n[Bytes(src)[0]];
}

int Rux_NumUtfChars(const char *src, int length) {
    int count = 0;
    Rux_UniChar ch;
    if (length < 0) {
        while (*src != '\0') {
            src += RuxUtfToUniChar(src, &ch);
            count++;
        }
        return count;
    }
    const unsigned char *p = Bytes(src);
    const unsigned char *end = p + length;
    while (p < end) {
        if (*p < 0xC0) {
            p++;
        } else if (CutOff(p, end)) {
            // The caller's range ends inside this character; it still counts.
            count++;
            break;
        } else {
            p += DecodeBounded(p, end, &ch);
        }
        count++;
    }
    return count;
}

const char *Rux_UtfFindFirst(const char *src, int ch) {
    while (true) {
        Rux_UniChar found;
        int len = RuxUtfToUniChar(src, &found);
        if (found == ch) {
            return src;
        }
        if (*src == '\0') {
            return nullptr;
        }
        src += len;
    }
}

const char *Rux_UtfFindLast(const char *src, int ch) {
    const char *last = nullptr;
    while (true) {
        Rux_UniChar found;
        int len = RuxUtfToUniChar(src, &found);
        if (found == ch) {
            last = src;
        }
        if (*src == '\0') {
            return last;
        }
        src += len;
    }
}

const char *Rux_UtfNext(const char *src) {
    Rux_UniChar ch;
    return src + RuxUtfToUniChar(src, &ch);
}

const char *Rux_UtfPrev(const char *src, const char *start) {
    ptrdiff_t room = src - start;
    if (room <= 0) {
        return start;
    }
    for (ptrdiff_t back = 1; back <= RUX_UTF_MAX && back <= room; back++) {
        unsigned char b = Bytes(src - back)[0];
        if (b < 0x80) {
            return src - 1;
        }
        if (b >= 0xC0) {
            return src - back;
        }
    }
    // Only continuation bytes within reach: step back one byte.
    return src - 1;
}

Rux_UniChar Rux_UniCharAtIndex(const char *src, int index) {
    if (index < 0) {
        return 0;
    }
    Rux_UniChar ch = 0;
    while (true) {
        // An index past the end yields the terminator's character, 0.
        if (*src == '\0') {
            return 0;
        }
        src += RuxUtfToUniChar(src, &ch);
        if (index-- == 0) {
            return ch;
        }
    }
}

const char *Rux_UtfAtIndex(const char *src, int index) {
    Rux_UniChar ch;
    while (index-- > 0 && *src != '\0') {
        src += RuxUtfToUniChar(src, &ch);
    }
    return src;
}

int Rux_UtfBackslash(const char *src, int *readPtr, char *dst) {
    // No sequence reads past a NUL, so a bound of 128 is safe without
    // measuring the string; only a backslash-newline followed by a long run
    // of blanks can use it all, and that one is measured again in full.
    constexpr int kLimit = 128;
    int numRead;
    int result = RuxParseBackslash(src, kLimit, &numRead, dst);
    if (numRead == kLimit) {
        result = RuxParseBackslash(src, static_cast<int>(strlen(src)), &numRead, dst);
    }
    if (readPtr != nullptr) {
        *readPtr = numRead;
    }
    return result;
}

int Rux_UniCharLen(const Rux_UniChar *uniStr) {
    int len = 0;
    while (uniStr[len] != 0) {
        len++;
    }
    return len;
}

// ----------------------------------------------------------- case mapping

int Rux_UtfToUpper(char *str) {
    return MapInPlace(str, Rux_UniCharToUpper, Rux_UniCharToUpper);
}

int Rux_UtfToLower(char *str) {
    return MapInPlace(str, Rux_UniCharToLower, Rux_UniCharToLower);
}

int Rux_UtfToTitle(char *str) {
    return MapInPlace(str, Rux_UniCharToTitle, Rux_UniCharToLower);
}

Rux_UniChar Rux_UniCharToUpper(int ch) {
    if (!InRange(ch)) {
        return kReplacement;
    }
    int32_t word = GroupWord(ch);
    return static_cast<Rux_UniChar>((word & kHasUpper) ? ch - Delta(word) : ch);
}

Rux_UniChar Rux_UniCharToLower(int ch) {
    if (!InRange(ch)) {
        return kReplacement;
    }
    int32_t word = GroupWord(ch);
    return static_cast<Rux_UniChar>((word & kHasLower) ? ch + Delta(word) : ch);
}

Rux_UniChar Rux_UniCharToTitle(int ch) {
    if (!InRange(ch)) {
        return kReplacement;
    }
    int32_t word = GroupWord(ch);
    if (word & kTitlePair) {
        // Upper and lower members of a three-member set sit on either side
        // of their title-case form.
        return static_cast<Rux_UniChar>((word & kHasUpper) ? ch - 1 : ch + 1);
    }
    if ((word & (kTitlePair | kHasLower | kHasUpper)) == kHasUpper) {
        return static_cast<Rux_UniChar>(ch - Delta(word));
    }
    return static_cast<Rux_UniChar>(ch);
}

// -------------------------------------------------------- character classes

int Rux_UniCharIsAlnum(int ch) { return InClass(ch, kAlnumMask); }
int Rux_UniCharIsAlpha(int ch) { return InClass(ch, kAlphaMask); }
int Rux_UniCharIsControl(int ch) { return InClass(ch, kControlMask); }
int Rux_UniCharIsDigit(int ch) { return CategoryOf(ch) == DECIMAL_DIGIT_NUMBER; }
int Rux_UniCharIsGraph(int ch) { return InClass(ch, kGraphMask); }
int Rux_UniCharIsLower(int ch) { return CategoryOf(ch) == LOWERCASE_LETTER; }
int Rux_UniCharIsPrint(int ch) { return InClass(ch, kPrintMask); }
int Rux_UniCharIsPunct(int ch) { return InClass(ch, kPunctMask); }
int Rux_UniCharIsUpper(int ch) { return CategoryOf(ch) == UPPERCASE_LETTER; }
int Rux_UniCharIsWordChar(int ch) { return InClass(ch, kWordMask); }

int Rux_UniCharIsSpace(int ch) {
    // ASCII follows the C library's six white-space bytes whatever the
    // locale says; a few format characters act as spaces in practice.
    if (static_cast<unsigned>(ch) < 0x80) {
        return ch == ' ' || (ch >= '\t' && ch <= '\r');
    }
    if (ch == 0x85 || ch == 0x200B || ch == 0x2060 || ch == 0xFEFF) {
        return 1;
    }
    return InClass(ch, kSpaceMask);
}

// ------------------------------------------------------------ comparisons

int RuxpUtfNcmp2(const char *cs, const char *ct, unsigned long numBytes) {
    const unsigned char *s = Bytes(cs);
    const unsigned char *t = Bytes(ct);
    for (; numBytes != 0; numBytes--, s++, t++) {
        if (*s != *t) {
            break;
        }
    }
    if (numBytes == 0) {
        return 0;
    }
    // U+0000 travels as C0 80 but must order before every other character.
    int c1 = (s[0] == 0xC0 && s[1] == 0x80) ? 0 : s[0];
    int c2 = (t[0] == 0xC0 && t[1] == 0x80) ? 0 : t[0];
    return c1 - c2;
}

int Rux_UtfNcmp(const char *cs, const char *ct, unsigned long numChars) {
    return UtfCompareChars<false>(cs, ct, numChars);
}

int Rux_UtfNcasecmp(const char *cs, const char *ct, unsigned long numChars) {
    return UtfCompareChars<true>(cs, ct, numChars);
}

int Rux_UniCharNcmp(const Rux_UniChar *us, const Rux_UniChar *ut, unsigned long numChars) {
    // By code, not by stored bytes: on a little-endian machine the bytes of
    // U+0100 would otherwise sort before those of U+0001.
    for (unsigned long i = 0; i < numChars; i++) {
        if (us[i] != ut[i]) {
            return us[i] - ut[i];
        }
    }
    return 0;
}

int Rux_UniCharNcasecmp(const Rux_UniChar *us, const Rux_UniChar *ut, unsigned long numChars) {
    for (unsigned long i = 0; i < numChars; i++) {
        if (us[i] != ut[i]) {
            Rux_UniChar c1 = Rux_UniCharToLower(us[i]);
            Rux_UniChar c2 = Rux_UniCharToLower(ut[i]);
            if (c1 != c2) {
                return c1 - c2;
            }
        }
    }
    return 0;
}

} // extern "C"
