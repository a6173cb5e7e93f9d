// listsyntax.cpp - list text: splitting it into elements, and writing any
// string as one element that splits back to exactly that string.
//
// An element is written bare, in braces, or with backslash escapes.
// RuxScanElement chooses the form and an upper bound of its size in one pass,
// so that writers of list text allocate once; RuxConvertElement then writes
// the element in that form.
#include "base/baseInt.h"
#include "listtext.h"

#include <climits>
#include <cstdlib>

namespace {

// A newline is tested by itself, so it separates elements whatever class CHAR_TYPE gives it.
inline bool IsListSpace(char c) { return (CHAR_TYPE(c) & CHAR_SPACE) || c == '\n'; }

// A null src is empty whatever length says, and *src is read only when a negative length marks the
// string as NUL-terminated.
bool IsEmptyElement(const char *src, int length) {
    return src == nullptr || length == 0 || (length < 0 && *src == '\0');
}

// A null interp still yields RUX_ERROR, only without a message, so callers can return this result
// directly.
int ListError(Rux_Interp *interp, const char *message, const char *reason) {
    if (interp != nullptr) {
        RuxRaise(interp, {message}, {"RUX", "VALUE", "LIST", reason});
    }
    return RUX_ERROR;
}

// What follows a closing brace or quote is shown up to the next white space,
// but never more than 20 bytes of it.
int JunkError(Rux_Interp *interp, const char *enclosure, const char *junk, const char *limit) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    const char *stop = junk;
    // The bound is tested before the byte is read, since junk may run right up to limit with no
    // terminator there.
    while (stop < limit && stop - junk < 20 && !IsListSpace(*stop)) {
        stop++;
    }
    char message[100];
    // The precision is what ends the copy of junk, which is not terminated at stop. With at most
    // 20 bytes of it and "braces" or "quotes" as enclosure, the text stays below 80 bytes.
    snprintf(message, sizeof(message), "list element in %s followed by \"%.*s\" instead of space",
             enclosure, static_cast<int>(stop - junk), junk);
    return ListError(interp, message, "JUNK");
}

// A panic hook may return; going on from an impossible size would write past
// the buffer, so these panics never return.
[[noreturn]] void FatalPanic(const char *message) {
    Rux_Panic("%s", message);
    abort();
}

// One element more than separating runs, less a leading and a trailing run,
// which separate nothing.  Every list parsed goes through here once, so the
// two ways its end can be given are two loops.
template <bool kBounded>
int CountListRuns(const char *&p, const char *end) {
    // The callers' p is moved by reference and ends at the end of the text, which is how
    // RuxMaxListLength learns where an unbounded list stops.
    auto more = [&]() {
        if constexpr (kBounded) {
            return p < end;
        } else {
            return *p != '\0';
        }
    };
    int count = 0;
    if (more()) {
        // Starting from the state of the first byte keeps a leading run from counting as a
        // separator. For " a b " the count goes 1, 2, 3, and the trailing run takes it back to 2;
        // text of white space alone ends at 0.
        bool inSpace = IsListSpace(*p);
        count = 1;
        for (; more(); p++) {
            bool space = IsListSpace(*p);
            // Adds 1 only on the first byte of a run, so "a  b" still counts as 2.
            count += space && !inSpace;
            inSpace = space;
        }
        count -= inSpace;
    }
    return count;
}

} // namespace

extern "C" {

// ------------------------------------------------------------- splitting

int RuxFindElement(Rux_Interp *interp, const char *list, int listLength,
                   const char **elementPtr, const char **nextPtr, int *sizePtr,
                   int *literalPtr) {
    // On success the element's bounds, the start of the next element and the literal mark go out
    // through the pointers at the end; an error return leaves all of them untouched.
    const char *p = list;
    const char *limit = list + listLength;
    while (p < limit && IsListSpace(*p)) {
        p++;
    }
    const char *elemStart = p;
    // This default serves a bare element that runs to the end of the list. When only white space
    // is left, start and end both equal limit, giving size 0 at limit.
    const char *elemEnd = limit;
    int literal = 1;

    if (p < limit) {
        // At most one of openBraces and inQuotes is set, by the first byte alone; with neither,
        // the element is bare.
        int openBraces = 0;
        bool inQuotes = false;
        if (*p == '{') {
            openBraces = 1;
            p++;
        } else if (*p == '"') {
            inQuotes = true;
            p++;
        }
        // The opening brace or quote is left out of the element. In "{a {b} c} d" the element is
        // the 7 bytes "a {b} c", and the next pointer ends up on "d".
        elemStart = p;
        bool ended = false;
        while (p < limit && !ended) {
            char c = *p;
            // Every byte that matters here has a class of its own.
            if (CHAR_TYPE(c) == CHAR_NORMAL) {
                p++;
                continue;
            }
            switch (c) {
            // Depth is counted only in a braced element. In a bare or quoted one, braces are plain
            // text and need not balance.
            case '{':
                if (openBraces != 0) {
                    openBraces++;
                }
                p++;
                break;
            case '}':
                if (openBraces == 1) {
                    // elemEnd stays on the closing brace, which is thus excluded, while p moves
                    // past it to check that white space or the end follows.
                    elemEnd = p++;
                    if (p < limit && !IsListSpace(*p)) {
                        return JunkError(interp, "braces", p, limit);
                    }
                    ended = true;
                } else {
                    if (openBraces > 1) {
                        openBraces--;
                    }
                    p++;
                }
                break;
            case '\\': {
                // Inside braces a backslash stays as written, so the element remains literal.
                // Elsewhere the caller has to run the text through RuxCopyAndCollapse.
                if (openBraces == 0) {
                    literal = 0;
                }
                // The whole sequence goes at once, so an escaped brace, quote
                // or space never ends the element.
                int numRead;
                // Only the length of the sequence is wanted, so no destination is passed; limit -
                // p keeps the parser inside the list.
                RuxParseBackslash(p, static_cast<int>(limit - p), &numRead, nullptr);
                p += numRead;
                break;
            }
            case '"':
                // A quote ends only an element that began with one; in a bare or braced element it
                // is content.
                if (inQuotes) {
                    elemEnd = p++;
                    if (p < limit && !IsListSpace(*p)) {
                        return JunkError(interp, "quotes", p, limit);
                    }
                    ended = true;
                } else {
                    p++;
                }
                break;
            default:
                // White space ends a bare element only. p stays on it, and the skip after the loop
                // consumes it.
                if (IsListSpace(c) && openBraces == 0 && !inQuotes) {
                    elemEnd = p;
                    ended = true;
                } else {
                    p++;
                }
                break;
            }
        }
        // Reaching limit is a normal end for a bare element, whose elemEnd is already limit, but
        // an error for an enclosed one.
        if (!ended) {
            if (openBraces != 0) {
                return ListError(interp, "unmatched open brace in list", "BRACE");
            }
            if (inQuotes) {
                return ListError(interp, "unmatched open quote in list", "QUOTE");
            }
        }
        // Trailing white space is consumed here so that the next pointer is either at an element
        // or exactly at limit, which lets a caller loop until it reaches the end.
        while (p < limit && IsListSpace(*p)) {
            p++;
        }
    }

    if (elementPtr != nullptr) {
        *elementPtr = elemStart;
    }
    if (nextPtr != nullptr) {
        *nextPtr = p;
    }
    if (sizePtr != nullptr) {
        *sizePtr = static_cast<int>(elemEnd - elemStart);
    }
    if (literalPtr != nullptr) {
        *literalPtr = literal;
    }
    return RUX_OK;
}

// Returns the length without the terminator, so dst needs room for one byte more than the
// collapsed text. The four bytes a\tb become three: "a", a tab and "b".
int RuxCopyAndCollapse(int count, const char *src, char *dst) {
    char *out = dst;
    while (count > 0) {
        // Text between backslashes is copied in whole runs; if count is still positive after a
        // run, src stands on a backslash.
        const char *bs = static_cast<const char *>(memchr(src, '\\', static_cast<size_t>(count)));
        int run = bs == nullptr ? count : static_cast<int>(bs - src);
        memcpy(out, src, static_cast<size_t>(run));
        out += run;
        src += run;
        count -= run;
        if (count > 0) {
            int numRead;
            out += RuxParseBackslash(src, count, &numRead, out);
            src += numRead;
            count -= numRead;
        }
    }
    *out = '\0';
    return static_cast<int>(out - dst);
}

// The result is an upper bound, not the exact number of elements, because white space inside
// braces or quotes counts too: "{a b}" gives 2 but holds one element. A negative numBytes means
// NUL-terminated text.
int RuxMaxListLength(const char *bytes, int numBytes, const char **endPtr) {
    const char *p = bytes;
    const int count = numBytes < 0 ? CountListRuns<false>(p, nullptr)
                                   : CountListRuns<true>(p, bytes + numBytes);
    if (endPtr != nullptr) {
        *endPtr = p;
    }
    return count;
}

// On success the caller gets one block holding both pointers and strings, to be released with a
// single Rux_Free of argv. On error the block is freed here and neither argcPtr nor argvPtr is
// written.
int Rux_SplitList(Rux_Interp *interp, const char *listStr, int *argcPtr, const char ***argvPtr) {
    const char *end;
    // The extra slot holds the closing null pointer. For "a {b c}" the bound is 3, so there are 4
    // slots, of which two elements and the null use 3.
    int size = RuxMaxListLength(listStr, -1, &end) + 1;
    size_t length = static_cast<size_t>(end - listStr);
    // One block: the pointer array, then every element's text.  Elements are
    // separated or enclosed, and collapsing never lengthens them, so the list's
    // own length plus one terminator is enough.
    size_t arrayBytes = static_cast<size_t>(size) * sizeof(char *);
    const char **argv =
        reinterpret_cast<const char **>(Rux_Alloc(static_cast<unsigned>(arrayBytes + length + 1)));
    char *out = reinterpret_cast<char *>(argv) + arrayBytes;

    const char *p = listStr;
    int i = 0;
    while (p < end) {
        const char *element;
        int elSize;
        int literal;
        if (RuxFindElement(interp, p, static_cast<int>(end - p), &element, &p, &elSize, &literal) !=
            RUX_OK) {
            Rux_Free(reinterpret_cast<char *>(argv));
            return RUX_ERROR;
        }
        // Happens when the list is nothing but white space: the element found is empty and sits at
        // the end, so it must not be stored. The result is then argc 0 with argv[0] null.
        if (element == end) {
            break;
        }
        // Keeps the last slot free for the null pointer, so a mismatch between the count and the
        // parse ends in an error and not in a write into the text area.
        if (i >= size - 1) {
            Rux_Free(reinterpret_cast<char *>(argv));
            if (interp != nullptr) {
                RuxRaise(interp, {"internal error in Rux_SplitList"},
                         {"RUX", "INTERNAL", "Rux_SplitList"});
            }
            return RUX_ERROR;
        }
        argv[i++] = out;
        if (literal) {
            memcpy(out, element, static_cast<size_t>(elSize));
            out += elSize;
            *out++ = '\0';
        } else {
            // RuxCopyAndCollapse writes a terminator but does not count it; the 1 steps over it to
            // where the next string starts.
            out += RuxCopyAndCollapse(elSize, element, out) + 1;
        }
    }
    argv[i] = nullptr;
    *argcPtr = i;
    *argvPtr = argv;
    return RUX_OK;
}

// ------------------------------------------------------ writing elements

int RuxScanElement(const char *src, int length, int *flagPtr) {
    // *flagPtr works both ways. It brings in the caller's restrictions and takes back those
    // restrictions plus the chosen form, without ELEMENT_ANY.
    int flags = *flagPtr & (ELEMENT_NO_BRACES | ELEMENT_HASH_OK | ELEMENT_ANY);
    int callerFlags = flags & (ELEMENT_NO_BRACES | ELEMENT_HASH_OK);
    // Nothing else can stand for an empty element, so it is written as {} even under
    // ELEMENT_NO_BRACES. Returning here also ensures that *p can be read below.
    if (IsEmptyElement(src, length)) {
        *flagPtr = callerFlags | ELEMENT_BRACE;
        return 2;
    }
    size_t n = length < 0 ? strlen(src) : static_cast<size_t>(length);
    const char *p = src;
    const char *end = src + n;

    // extra: the bytes that escaping would add.
    long long extra = 0;
    // Counts braces seen outside backslash pairs, so that the form which leaves them unescaped can
    // take them off extra again.
    long long braceCount = 0;
    int nestingLevel = 0;
    // forbidBare and bracesImpossible are hard limits; the two prefer flags only decide between
    // forms that would both work.
    bool forbidBare = false;
    bool bracesImpossible = false;
    bool preferBrace = false;
    bool preferEscape = false;

    // RuxFindElement takes a first brace or quote as an opening one, so such text cannot go bare
    // even if its braces balance.
    if (*p == '{' || *p == '"') {
        forbidBare = true;
        preferBrace = true;
    }
    for (; p < end; p++) {
        switch (*p) {
        case '{':
            extra++;
            nestingLevel++;
            braceCount++;
            break;
        case '}':
            extra++;
            braceCount++;
            // A total of zero is not enough: "}{" ends at level 0, but its first brace would close
            // the enclosing pair too early.
            if (--nestingLevel < 0) {
                bracesImpossible = true;
            }
            break;
        case ']':
        case '"':
            extra++;
            forbidBare = true;
            preferEscape = true;
            break;
        case '[': case '$': case ';':
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            extra++;
            forbidBare = true;
            preferBrace = true;
            break;
        case '\\':
            extra++;
            if (p + 1 == end) {
                // Inside braces it would swallow the closing brace.
                bracesImpossible = true;
                break;
            }
            // Both bytes need escaping, so two bytes become four: an escaped backslash, then a
            // backslash and "n".
            if (p[1] == '\n') {
                // Braces would not keep it: the parser turns it into a space.
                extra++;
                bracesImpossible = true;
                p++;
                break;
            }
            // The pair is stepped over together because the parser does the same inside braces: an
            // escaped brace must not change nestingLevel. Both bytes count in extra, since the
            // escaped form writes a backslash before each.
            if (p[1] == '{' || p[1] == '}' || p[1] == '\\') {
                extra++;
                p++;
            }
            forbidBare = true;
            preferBrace = true;
            break;
        default:
            break;
        }
    }
    if (nestingLevel != 0) {
        bracesImpossible = true;
    }

    // The sums are kept in long long so that the comparison with INT_MAX below sees the true size
    // and not a wrapped int.
    long long bytes = static_cast<long long>(n);
    // A leading "#" costs one byte as an escape and two as a pair of braces, hence the different
    // multiples below.
    int hashQuote = (*src == '#' && !(flags & ELEMENT_HASH_OK)) ? 1 : 0;
    bool noBraces = (flags & ELEMENT_NO_BRACES) != 0;
    long long needed;
    int form;
    if (bracesImpossible) {
        form = ELEMENT_ESCAPE;
        needed = bytes + extra + hashQuote;
    } else {
        if (flags & ELEMENT_ANY) {
            // The caller may write with other flags than it gets back, so the
            // size must also cover escaping; a minimum of 2 covers braces.
            if (extra < 2) {
                extra = 2;
            }
            noBraces = true;
        }
        // Chosen when quotes or closing brackets are the only obstacle. The braces balance here
        // and may stay: a"b{c} has 6 bytes, extra 3 and braceCount 2, so 7 are needed for a\"b{c}.
        if (forbidBare && preferEscape && !preferBrace) {
            form = ELEMENT_ESCAPE_KEEP_BRACES;
            needed = bytes + extra - braceCount + hashQuote;
            // Under ELEMENT_NO_BRACES, RuxConvertElement switches this form to full escaping, so
            // the braces have to be paid for after all.
            if (noBraces) {
                needed += braceCount;
            }
        } else if (forbidBare) {
            form = ELEMENT_BRACE;
            needed = noBraces ? bytes + extra + hashQuote : bytes + 2;
        } else {
            form = 0;
            needed = bytes + 2 * hashQuote;
        }
    }
    if (needed > INT_MAX) {
        FatalPanic("RuxScanElement: string length overflow");
    }
    *flagPtr = callerFlags | form;
    return static_cast<int>(needed);
}

// The flags must come from a scan of the same text, since dst is written without a bound. Returns
// the bytes written and adds no terminator.
int RuxConvertElement(const char *src, int length, char *dst, int flags) {
    // ELEMENT_ESCAPE_KEEP_BRACES doubles as the mask for the form; it contains the bits of
    // ELEMENT_BRACE and ELEMENT_ESCAPE, so the test below catches both forms that can leave braces
    // in the output.
    int form = flags & ELEMENT_ESCAPE_KEEP_BRACES;
    if ((flags & ELEMENT_NO_BRACES) && (form & ELEMENT_BRACE)) {
        form = ELEMENT_ESCAPE;
    }
    if (IsEmptyElement(src, length)) {
        dst[0] = '{';
        dst[1] = '}';
        return 2;
    }
    size_t n = length < 0 ? strlen(src) : static_cast<size_t>(length);
    const char *p = src;
    const char *end = src + n;
    char *out = dst;

    // A first "#" would read as a comment when the list is run as a script.
    if (*p == '#' && !(flags & ELEMENT_HASH_OK)) {
        // Full escaping handles the "#" itself and leaves the rest to the loop. The other forms
        // switch to braces, so #x becomes {#x}, which is what the scan reserved two bytes for.
        if (form == ELEMENT_ESCAPE) {
            *out++ = '\\';
            *out++ = '#';
            p++;
        } else {
            form = ELEMENT_BRACE;
        }
    }
    if (form == 0) {
        memcpy(out, p, static_cast<size_t>(end - p));
        return static_cast<int>(out - dst + (end - p));
    }
    if (form == ELEMENT_BRACE) {
        *out++ = '{';
        memcpy(out, p, static_cast<size_t>(end - p));
        out += end - p;
        *out++ = '}';
        return static_cast<int>(out - dst);
    }
    bool escapeBraces = form == ELEMENT_ESCAPE;
    for (; p < end; p++) {
        switch (*p) {
        case ']': case '[': case '$': case ';': case ' ': case '\\': case '"':
            *out++ = '\\';
            break;
        case '{': case '}':
            if (escapeBraces) {
                *out++ = '\\';
            }
            break;
        // These are written as letters, not as a backslash before the raw byte, because the parser
        // reads a backslash and a real newline as a space. The continue skips the plain copy after
        // the switch.
        case '\f': *out++ = '\\'; *out++ = 'f'; continue;
        case '\n': *out++ = '\\'; *out++ = 'n'; continue;
        case '\r': *out++ = '\\'; *out++ = 'r'; continue;
        case '\t': *out++ = '\\'; *out++ = 't'; continue;
        case '\v': *out++ = '\\'; *out++ = 'v'; continue;
        default:
            break;
        }
        *out++ = *p;
    }
    return static_cast<int>(out - dst);
}

int Rux_ScanCountedElement(const char *src, int length, int *flagPtr) {
    // Callers of the public functions may convert with flags other than those returned, so
    // ELEMENT_ANY asks for a size that covers that.
    int flags = ELEMENT_ANY;
    int needed = RuxScanElement(src, length, &flags);
    *flagPtr = flags;
    return needed;
}

int Rux_ScanElement(const char *src, int *flagPtr) {
    return Rux_ScanCountedElement(src, -1, flagPtr);
}

// Unlike RuxConvertElement this adds a terminator, so dst needs one byte more than the scan
// reported. The return value leaves it out.
int Rux_ConvertCountedElement(const char *src, int length, char *dst, int flags) {
    int written = RuxConvertElement(src, length, dst, flags);
    dst[written] = '\0';
    return written;
}

int Rux_ConvertElement(const char *src, char *dst, int flags) {
    return Rux_ConvertCountedElement(src, -1, dst, flags);
}

int RuxNeedSpace(const char *start, const char *end) {
    // Returns 1 when a space must precede an element appended to the text from start up to end;
    // empty text needs none.
    if (end == start) {
        return 0;
    }
    end--;
    // Open sublists: the next element goes straight after their brace.
    while (*end == '{') {
        if (end == start) {
            return 0;
        }
        end--;
    }
    if (IsListSpace(*end) && (end == start || end[-1] != '\\')) {
        return 0;
    }
    return 1;
}

// --------------------------------------------------- string-level calls

char *Rux_Merge(int argc, const char *const *argv) {
    // Even the empty result is allocated, so the caller owns and frees it the same way in every
    // case.
    if (argc <= 0) {
        char *result = Rux_Alloc(1);
        result[0] = '\0';
        return result;
    }
    if (argc >= (1 << 30)) {
        RuxListTextTooLarge();
    }
    int length;
    char *result = RuxJoinElements(
        argc,
        [argc, argv](auto &&visit) {
            for (int i = 0; i < argc; i++) {
                // The length -1 marks each argument as NUL-terminated.
                visit(argv[i], -1);
            }
        },
        &length);
    if (result == nullptr) {
        RuxListTextTooLarge();
    }
    return result;
}

char Rux_Backslash(const char *src, int *readPtr) {
    char buf[RUX_UTF_MAX];
    Rux_UniChar ch;
    Rux_UtfBackslash(src, readPtr, buf);
    RuxUtfToUniChar(buf, &ch);
    // Only the low 8 bits survive, so a code point of 0x141 comes back as 0x41.
    return static_cast<char>(ch & 0xFF);
}

// Returns how many bytes to drop from the front and changes nothing: "  ab" with a trim set of " "
// gives 2. Characters are compared whole, so a multibyte one is never partly trimmed by a match on
// some of its bytes.
int RuxTrimLeft(const char *bytes, int numBytes, const char *trim, int numTrim) {
    // The decoder gets no length, so both strings need a terminator at exactly their stated
    // length.
    if (bytes[numBytes] != '\0' || trim[numTrim] != '\0') {
        FatalPanic("RuxTrimLeft works only on null-terminated strings");
    }
    if (numBytes == 0 || numTrim == 0) {
        return 0;
    }
    const char *p = bytes;
    const char *end = bytes + numBytes;
    while (p < end) {
        Rux_UniChar ch1;
        int len = RuxUtfToUniChar(p, &ch1);
        bool found = false;
        for (const char *q = trim, *qEnd = trim + numTrim; q < qEnd && !found;) {
            Rux_UniChar ch2;
            q += RuxUtfToUniChar(q, &ch2);
            found = ch1 == ch2;
        }
        if (!found) {
            break;
        }
        p += len;
    }
    // An incomplete character at the end may decode past end; the clamp keeps the result within
    // numBytes.
    return static_cast<int>((p < end ? p : end) - bytes);
}

int RuxTrimRight(const char *bytes, int numBytes, const char *trim, int numTrim) {
    if (bytes[numBytes] != '\0' || trim[numTrim] != '\0') {
        FatalPanic("RuxTrimRight works only on null-terminated strings");
    }
    if (numBytes == 0 || numTrim == 0) {
        return 0;
    }
    const char *p = bytes + numBytes;
    while (p > bytes) {
        // Steps back one whole character, so the decoder starts on its first byte. p moves to q
        // only after a match and so marks the end of the text to keep.
        const char *q = Rux_UtfPrev(p, bytes);
        Rux_UniChar ch1;
        RuxUtfToUniChar(q, &ch1);
        bool found = false;
        for (const char *t = trim, *tEnd = trim + numTrim; t < tEnd && !found;) {
            Rux_UniChar ch2;
            t += RuxUtfToUniChar(t, &ch2);
            found = ch1 == ch2;
        }
        if (!found) {
            break;
        }
        p = q;
    }
    // The count is in bytes, not characters, and equals numBytes when everything was trimmed.
    return static_cast<int>(bytes + numBytes - p);
}

char *Rux_Concat(int argc, const char *const *argv) {
    int total = 0;
    for (int i = 0; i < argc; i++) {
        size_t length = argv[i] == nullptr ? 0 : strlen(argv[i]);
        // Comparing with the space left below INT_MAX avoids an addition that could overflow. A
        // null argument counts as length 0 and is skipped in the copy loop.
        if (length > static_cast<size_t>(INT_MAX - total)) {
            FatalPanic("Rux_Concat: max size of Rux value exceeded");
        }
        total += static_cast<int>(length);
    }
    // Room for a space after every argument but the last, and the terminator;
    // with no arguments at all the terminator still needs its byte.
    int room = argc > 0 ? argc : 1;
    if (total > INT_MAX - room) {
        FatalPanic("Rux_Concat: max size of Rux value exceeded");
    }
    char *result = Rux_Alloc(static_cast<unsigned>(total + room));
    char *out = result;
    for (int i = 0; i < argc; i++) {
        const char *element = argv[i];
        if (element == nullptr) {
            continue;
        }
        // The pointer goes in by address because trimming at the front moves it; the copy below
        // uses the moved pointer with the returned length.
        int elemLength = RuxTrimConcatElement(&element, static_cast<int>(strlen(element)));
        if (elemLength == 0) {
            continue;
        }
        // The space goes before an element, and only once something has been written, so skipped
        // arguments leave no doubled, leading or trailing separator: "a", "" and "b" give "a b".
        if (out != result) {
            *out++ = ' ';
        }
        memcpy(out, element, static_cast<size_t>(elemLength));
        out += elemLength;
    }
    *out = '\0';
    return result;
}

} // extern "C"
