// encoding.cpp - the registry of encodings, the four built into the library,
// the conversion calls and the search path for encoding files.
//
// An encoding is a named pair of converters counted by its holders; the
// table holds no reference of its own, so the last release unregisters it.
// Converters work on counted text and a counted destination: they stop with
// RUX_CONVERT_FULL before a character that might not fit, and the calls
// around them write the terminator only inside the caller's buffer.
#include "base/baseInt.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

// Guards encodingTable, the refCount and tableEntry of encodings in it, and the swap of the system
// encoding. Retain, Rux_FreeEncoding and Rux_CreateEncoding take it themselves, so code holding it
// changes counts directly or through ReleaseLocked.
Rux_Mutex encodingMutex = nullptr;
Rux_HashTable encodingTable;
// Owns one reference to the encoding it points to. It is atomic so that a plain read of the
// pointer needs no lock, but taking a reference through it has to happen under encodingMutex, or
// the encoding could be released between the read and the count.
std::atomic<Rux_Encoding> systemEncoding{nullptr};
// The "iso8859-1" encoding, set at start-up with the reference its creation gave.
// Rux_SetSystemEncoding falls back to it for a null or empty name.
Rux_Encoding defaultEncoding = nullptr;

void InitializeEncodingSearchPath(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr);

ProcessGlobalValue libraryPath = {0, 0, nullptr, nullptr, RuxpInitLibraryPath, nullptr, nullptr};
ProcessGlobalValue encodingSearchPath = {0,       0,       nullptr, nullptr,
                                         InitializeEncodingSearchPath, nullptr, nullptr};
// Maps an encoding name to the directory its file was seen in. It has no initializing procedure:
// FillEncodingFileMap and ReadEncodingFile put whole new dictionaries in place.
ProcessGlobalValue encodingFileMap = {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// ------------------------------------------------------------- lengths

int ByteLength(const char *src) { return static_cast<int>(strlen(src)); }

// Bytes before the first 16-bit zero unit; the text need not be aligned.
int UnitLength(const char *src) {
    const char *p = src;
    // Steps by whole units, so a zero byte on each side of a unit boundary does not end the text:
    // 61 00 00 62 00 00 has length 4, though its bytes 1 and 2 are both zero.
    while (p[0] != 0 || p[1] != 0) {
        p += 2;
    }
    return static_cast<int>(p - src);
}

// ---------------------------------------------------- built-in converters

inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the character at p, starting within the last 3 bytes of the
// source, is cut short; only asked without RUX_ENCODING_LAST.  Bytes after
// the lead that no sequence continues with make it malformed whatever comes
// next: it converts at once, so that a line of Latin-1 text read as UTF-8
// is there as soon as its end of line is.
inline bool Incomplete(const char *p, const char *end, int flags) {
    // The last piece is converted as it stands, since nothing can complete it. Internal characters
    // take at most 3 bytes, so with more than 3 left the one at p cannot be cut off by the end.
    if ((flags & RUX_ENCODING_LAST) || end - p > 3 ||
        Rux_UtfCharComplete(p, static_cast<int>(end - p))) {
        return false;
    }
    // E2 82 at the end of a piece waits for its third byte. E9 0A does not: 0A continues nothing,
    // so the result is false and ReadChar then takes E9 alone.
    for (const char *q = p + 1; q < end; q++) {
        if (!IsCont(static_cast<unsigned char>(*q))) {
            return false;
        }
    }
    return true;
}

// One character of internal text; an incomplete one (possible only at the
// end of the source) is its lead byte alone.
inline int ReadChar(const char *p, const char *end, Rux_UniChar *chPtr) {
    unsigned char b = static_cast<unsigned char>(*p);
    // Bytes below 0xC0 are ASCII or stray continuation bytes; each stands for its own value, so a
    // lone 0x85 reads as U+0085. The completeness test keeps Rux_UtfToUniChar from reading past
    // end.
    if (b < 0xC0 || !Rux_UtfCharComplete(p, static_cast<int>(end - p))) {
        *chPtr = b;
        return 1;
    }
    return Rux_UtfToUniChar(p, chPtr);
}

inline int WriteChar(int ch, char *dst) {
    // Zero is kept out of the short path on purpose: it goes through Rux_UniCharToUtf to get the
    // internal two-byte form, as a bare zero byte would end the internal text early.
    if (ch > 0 && ch < 0x80) {
        *dst = static_cast<char>(ch);
        return 1;
    }
    return Rux_UniCharToUtf(ch, dst);
}

// Remembers where both buffers began, so that a converter can advance its own pointers and report
// the differences once at the end. The converters move src only past characters they have written,
// so on an early stop the read count points at the first character still to do.
struct Counts {
    const char *srcStart;
    char *dstStart;
    int *srcReadPtr, *dstWrotePtr, *dstCharsPtr;
    int Finish(const char *src, const char *dst, int chars, int result) const {
        *srcReadPtr = static_cast<int>(src - srcStart);
        *dstWrotePtr = static_cast<int>(dst - dstStart);
        *dstCharsPtr = chars;
        return result;
    }
};

// Copies bytes unchanged in both directions and counts each byte as a character. It keeps the same
// margin as the UTF-8 converters, clamped at zero for tiny or negative room: with dstLen 9 and 20
// source bytes it copies 7 and reports RUX_CONVERT_FULL.
int IdentityProc(Rux_ClientData, const char *src, int srcLen, int, Rux_EncodingState *, char *dst,
                 int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    int room = dstLen - 2 > 0 ? dstLen - 2 : 0;
    int result = 0;
    if (srcLen > room) {
        srcLen = room;
        result = RUX_CONVERT_FULL;
    }
    if (srcLen > 0) {
        memcpy(dst, src, static_cast<size_t>(srcLen));
    }
    *srcReadPtr = *dstWrotePtr = *dstCharsPtr = srcLen;
    return result;
}

// The high half of a surrogate pair as internal UTF-8 (ED A0..AF xx), and
// the low half (ED B0..BF xx).
inline bool IsHighHalf(const unsigned char *p) {
    // Reads three bytes, so the caller has to know that at least three are left; the same holds
    // for IsLowHalf.
    return p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xAF && IsCont(p[2]);
}
inline bool IsLowHalf(const unsigned char *p) {
    return p[0] == 0xED && p[1] >= 0xB0 && p[1] <= 0xBF && IsCont(p[2]);
}

// External UTF-8 and the internal form differ in U+0000 (C0 80 inside) and
// in characters beyond 16 bits, which live inside as a surrogate pair of
// two 3-byte forms; both directions translate those so that a file read and
// written again keeps its bytes.  Mode 0 converts to the internal form,
// mode 1 from it.
template <int mode>
int UtfToUtfProc(Rux_ClientData, const char *src, int srcLen, int flags, Rux_EncodingState *,
                 char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    const Counts counts{src, dst, srcReadPtr, dstWrotePtr, dstCharsPtr};
    const char *srcEnd = src + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        if constexpr (mode == 0) {
            // Plain ASCII needs no conversion: runs of it are copied eight
            // bytes at a time, within the room the per-character rule gives.
            long run = std::min<long>(srcEnd - src, dstLen - 2 - written) & ~7L;
            long i = 0;
            // The run is cut to whole words and to dstLen - 2 - written, the most ASCII the room
            // check further down would let through. With 20 bytes of ASCII and ample room, 16 go
            // here and 4 one by one.
            for (; i < run; i += 8) {
                uint64_t word;
                // memcpy is used for the load because src may have any alignment.
                memcpy(&word, src + i, sizeof word);
                constexpr uint64_t kLow = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
                // The first operand shows bytes of 0x80 and up in their top bit; the second shows
                // zero bytes, as 00 - 01 borrows and leaves FF. For 0x41 the subtraction gives
                // 0x40 and the top bit stays clear. A borrow can mark a neighbour of a zero byte
                // wrongly, but only when a zero is there, so the decision for the word holds.
                if (((word | ((word - kLow) & ~word)) & kHigh) != 0) {
                    break; // a byte of 0x80 or more, or a NUL
                }
                memcpy(dst + written + i, &word, sizeof word);
            }
            // Only whole words that passed are counted. The word that stopped the loop goes
            // through the single-character code below, and the fast copy is tried again after each
            // character.
            src += i;
            written += static_cast<int>(i);
            chars += static_cast<int>(i);
            if (src == srcEnd) {
                break;
            }
        }
        // Three bytes is the longest form written without a further check of its own; the 4-byte
        // form and the 6-byte pair test for more room before they write.
        if (written > dstLen - 3) {
            result = RUX_CONVERT_FULL;
            break;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(src);
        const long left = srcEnd - src;
        if (p[0] < 0x80) {
            // Only the way in needs this: a zero byte becomes C0 80. On the way out a zero byte is
            // copied as it is, and the next test turns C0 80 back into one zero byte.
            if (mode == 0 && p[0] == 0) {
                dst[written++] = static_cast<char>(0xC0);
                dst[written++] = static_cast<char>(0x80);
            } else {
                dst[written++] = static_cast<char>(p[0]);
            }
            src++;
            chars++;
            continue;
        }
        if (mode == 1 && p[0] == 0xC0 && left >= 2 && p[1] == 0x80) {
            dst[written++] = 0;
            src += 2;
            chars++;
            continue;
        }
        if (mode == 0 && p[0] >= 0xF0 && p[0] <= 0xF4) {
            // U+1F600 arrives as F0 9F 98 80. Less 0x10000 it is 0xF600, whose upper ten bits give
            // D83D and lower ten DE00, written as ED A0 BD ED B8 80.
            if (left >= 4 && IsCont(p[1]) && IsCont(p[2]) && IsCont(p[3])) {
                long cp = (static_cast<long>(p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                          ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                // Turns away overlong forms such as F0 80 80 80 and values past the Unicode range
                // such as F4 90 80 80. Those fall through to the code for malformed input.
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    // Both halves go out in one call or neither does. The four source bytes are
                    // consumed together, so the position reported to the caller could not express
                    // a half-written pair.
                    if (written > dstLen - 6) {
                        result = RUX_CONVERT_FULL;
                        break;
                    }
                    cp -= 0x10000;
                    written += Rux_UniCharToUtf(static_cast<int>(0xD800 + (cp >> 10)), dst + written);
                    written += Rux_UniCharToUtf(static_cast<int>(0xDC00 + (cp & 0x3FF)), dst + written);
                    src += 4;
                    // Inside, the two halves count as two characters; the opposite direction
                    // counts the pair as one.
                    chars += 2;
                    continue;
                }
            } else if (left < 4 && !(flags & RUX_ENCODING_LAST)) {
                // Incomplete only handles forms of up to 3 bytes, so a cut 4-byte form is
                // recognized here. F0 9F at the end of a piece waits for more, while F0 41 can no
                // longer become valid and is converted now.
                bool prefix = true;
                for (long i = 1; i < left; i++) {
                    prefix = prefix && IsCont(p[i]);
                }
                if (prefix) {
                    result = RUX_CONVERT_PARTIAL;
                    break;
                }
            }
        }
        if (Incomplete(src, srcEnd, flags)) {
            result = RUX_CONVERT_PARTIAL;
            break;
        }
        if (mode == 0) {
            // A well-formed sequence is its own internal form.
            int n = 0;
            // Leads C0 and C1, and E0 followed by a byte below A0, would be overlong forms. They
            // are not copied, as the internal text would then hold a second spelling of a shorter
            // character.
            if (p[0] >= 0xC2 && p[0] <= 0xDF && left >= 2 && IsCont(p[1])) {
                n = 2;
            } else if (p[0] >= 0xE0 && p[0] <= 0xEF && left >= 3 && IsCont(p[1]) &&
                       IsCont(p[2]) && (p[0] != 0xE0 || p[1] >= 0xA0)) {
                n = 3;
            }
            if (n != 0) {
                memcpy(dst + written, src, static_cast<size_t>(n));
                written += n;
                src += n;
                chars++;
                continue;
            }
        }
        if (mode == 1 && left >= 3 && IsHighHalf(p)) {
            // The reverse of the split above: ED A0 BD ED B8 80 gives 0x3D and 0x200, and 0x10000
            // + (0x3D << 10) + 0x200 is 0x1F600, written as F0 9F 98 80. A high half not followed
            // by a low half is written as an ordinary 3-byte character.
            if (left >= 6 && IsLowHalf(p + 3)) {
                if (written > dstLen - 4) {
                    result = RUX_CONVERT_FULL;
                    break;
                }
                long cp = 0x10000 + ((static_cast<long>(((p[1] & 0x0F) << 6) | (p[2] & 0x3F))) << 10) +
                          (((p[4] & 0x0F) << 6) | (p[5] & 0x3F));
                dst[written++] = static_cast<char>(0xF0 | (cp >> 18));
                dst[written++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                dst[written++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                dst[written++] = static_cast<char>(0x80 | (cp & 0x3F));
                src += 6;
                chars++;
                continue;
            }
            // Without the last piece a low half may still be on its way.
            if (!(flags & RUX_ENCODING_LAST) && left < 6 &&
                (left == 3 || (p[3] == 0xED && (left == 4 || (p[4] >= 0xB0 && p[4] <= 0xBF))))) {
                // Nothing of the high half is consumed, so the caller has to pass these 3 to 5
                // bytes again in front of the next piece. Written now, the half would go out as 3
                // bytes of its own and the pair could not be joined later.
                result = RUX_CONVERT_PARTIAL;
                break;
            }
        }
        Rux_UniChar ch;
        // On the way in, what is left here is malformed, and each such byte becomes the character
        // of its value: a lone E9 turns into C3 A9. On the way out this is the normal path for
        // multi-byte characters.
        src += ReadChar(src, srcEnd, &ch);
        if (mode == 1 && ch == 0) {
            dst[written++] = 0;
        } else {
            written += Rux_UniCharToUtf(ch, dst + written);
        }
        chars++;
    }
    return counts.Finish(src, dst + written, chars, result);
}

int UnicodeToUtfProc(Rux_ClientData, const char *src, int srcLen, int, Rux_EncodingState *,
                     char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    const Counts counts{src, dst, srcReadPtr, dstWrotePtr, dstCharsPtr};
    int result = 0;
    // An odd last byte is half a unit and stays unread: of 5 bytes, 4 are converted and
    // RUX_CONVERT_PARTIAL is returned. If the room runs out first, RUX_CONVERT_FULL replaces that
    // result, and the next call meets the odd byte again.
    if (srcLen & 1) {
        result = RUX_CONVERT_PARTIAL;
        srcLen--;
    }
    const char *srcEnd = src + srcLen;
    int written = 0, chars = 0;
    while (src < srcEnd) {
        if (written > dstLen - 3) {
            result = RUX_CONVERT_FULL;
            break;
        }
        Rux_UniChar ch;
        // Units are in the byte order of the machine. memcpy copes with a source at an odd
        // address.
        memcpy(&ch, src, sizeof ch);
        src += sizeof ch;
        written += WriteChar(ch, dst + written);
        chars++;
    }
    return counts.Finish(src, dst + written, chars, result);
}

// Writes one 16-bit unit for each internal character. Characters beyond 16 bits need no special
// case, since their two internal halves come out as the two units of a surrogate pair.
int UtfToUnicodeProc(Rux_ClientData, const char *src, int srcLen, int flags, Rux_EncodingState *,
                     char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    const Counts counts{src, dst, srcReadPtr, dstWrotePtr, dstCharsPtr};
    const char *srcEnd = src + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        if (written > dstLen - 2) {
            result = RUX_CONVERT_FULL;
            break;
        }
        if (Incomplete(src, srcEnd, flags)) {
            result = RUX_CONVERT_PARTIAL;
            break;
        }
        Rux_UniChar ch;
        src += ReadChar(src, srcEnd, &ch);
        // The destination may be unaligned, so the unit is copied rather than stored through a
        // cast pointer.
        memcpy(dst + written, &ch, sizeof ch);
        written += static_cast<int>(sizeof ch);
        chars++;
    }
    return counts.Finish(src, dst + written, chars, result);
}

} // namespace

extern "C" {

// Each byte is its own code point, so no input is invalid. Bytes from 0x80 up grow to two, as E9
// to C3 A9; the room check still asks for three, like the other converters to internal text.
int Iso88591ToUtfProc(Rux_ClientData, const char *src, int srcLen, int, Rux_EncodingState *,
                      char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    const Counts counts{src, dst, srcReadPtr, dstWrotePtr, dstCharsPtr};
    const char *srcEnd = src + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        if (written > dstLen - 3) {
            result = RUX_CONVERT_FULL;
            break;
        }
        written += WriteChar(static_cast<unsigned char>(*src++), dst + written);
        chars++;
    }
    return counts.Finish(src, dst + written, chars, result);
}

int Iso88591FromUtfProc(Rux_ClientData, const char *src, int srcLen, int flags,
                        Rux_EncodingState *, char *dst, int dstLen, int *srcReadPtr,
                        int *dstWrotePtr, int *dstCharsPtr) {
    const Counts counts{src, dst, srcReadPtr, dstWrotePtr, dstCharsPtr};
    const char *srcEnd = src + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        if (written > dstLen - 1) {
            result = RUX_CONVERT_FULL;
            break;
        }
        if (Incomplete(src, srcEnd, flags)) {
            result = RUX_CONVERT_PARTIAL;
            break;
        }
        Rux_UniChar ch;
        int len = ReadChar(src, srcEnd, &ch);
        if (ch > 0xFF) {
            if (flags & RUX_ENCODING_STRICT) {
                result = RUX_CONVERT_UNMAPPED;
                break;
            }
            ch = '?';
        }
        src += len;
        dst[written++] = static_cast<char>(ch);
        chars++;
    }
    return counts.Finish(src, dst + written, chars, result);
}

} // extern "C"

namespace {

// The table record of "iso8859-1", so that escape encodings can take it as
// a sub-table: page 0 maps every byte to itself both ways.
Rux_UniChar latin1Page[256];
// Both directions use the same page list, because the mapping is its own inverse. Pages 1 to 255
// are the shared empty page, so no character above U+00FF finds a byte.
Rux_UniChar *latin1Pages[256];
TableEncodingRecord latin1Record;

void InitLatin1Record() {
    for (int i = 0; i < 256; i++) {
        latin1Page[i] = static_cast<Rux_UniChar>(i);
        latin1Pages[i] = ruxEmptyEncodingPage;
    }
    latin1Pages[0] = latin1Page;
    latin1Record.fallbackCode = '?';
    memset(latin1Record.leadBytes, 0, sizeof latin1Record.leadBytes);
    latin1Record.toCharPages = latin1Pages;
    latin1Record.fromCharPages = latin1Pages;
}

// ------------------------------------------------------------ registry

// Called with encodingMutex held; the free procedure runs after it is
// released (through *freePtr), since it may release sub-tables itself.
bool ReleaseLocked(Rux_Encoding encoding) {
    // A count below one means a release without a matching reference, so the process is stopped
    // before the memory is used further.
    if (encoding->refCount < 1) {
        Rux_Panic("FreeEncoding: refcount problem !!!");
    }
    if (--encoding->refCount > 0) {
        return false;
    }
    // tableEntry is null for an encoding whose name was taken over by a newer one. Without this
    // test, its last release would remove the newer encoding from the table.
    if (encoding->tableEntry != nullptr) {
        Rux_DeleteHashEntry(encoding->tableEntry);
        encoding->tableEntry = nullptr;
    }
    return true;
}

// To be called only once ReleaseLocked has returned true: by then the encoding is out of the table
// and no lookup can reach it. freeProc comes first, as the record it may need hangs on the
// encoding.
void Destroy(Rux_Encoding encoding) {
    if (encoding->freeProc != nullptr) {
        encoding->freeProc(encoding->clientData);
    }
    Rux_Free(encoding->name);
    Rux_Free(reinterpret_cast<char *>(encoding));
}

// The caller must already hold a reference or know that someone does for the length of the call;
// the lock orders the counting but cannot bring back an encoding already destroyed.
Rux_Encoding Retain(Rux_Encoding encoding) {
    RuxMutexGuard guard(&encodingMutex);
    encoding->refCount++;
    return encoding;
}

void SetUnknownEncoding(Rux_Interp *interp, const char *name) {
    if (interp != nullptr) {
        RuxSetResultPieces(interp, {"unknown encoding \"", name, "\""});
        Rux_SetErrorCode(interp, "RUX", "LOOKUP", "ENCODING", name, nullptr);
    }
}

// ------------------------------------------------------- the value type

void FreeEncodingIntRep(Rux_Obj *objPtr);
void DupEncodingIntRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr);

const Rux_ObjType encodingType = {"encoding", FreeEncodingIntRep, DupEncodingIntRep, nullptr,
                                  nullptr};

void FreeEncodingIntRep(Rux_Obj *objPtr) {
    Rux_FreeEncoding(static_cast<Rux_Encoding>(objPtr->internalRep.otherValuePtr));
    objPtr->typePtr = nullptr;
}

// The copy holds the very encoding of the source: a newer one registered
// under the same name since must not change what the copy names.
void DupEncodingIntRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    dupPtr->internalRep.otherValuePtr =
        Retain(static_cast<Rux_Encoding>(srcPtr->internalRep.otherValuePtr));
    dupPtr->typePtr = &encodingType;
}

// ------------------------------------------------------- search path

bool IsDirectory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void InitializeEncodingSearchPath(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr) {
    Rux_Obj *searchPath = Rux_NewObj();
    Rux_IncrRefCount(searchPath);
    // The library path is held while dirs is in use, since that array belongs to the list.
    Rux_Obj *libPath = RuxGetLibraryPath();
    Rux_IncrRefCount(libPath);
    int numDirs = 0;
    Rux_Obj **dirs = nullptr;
    Rux_ListObjGetElements(nullptr, libPath, &numDirs, &dirs);
    Rux_DString dir;
    Rux_DStringInit(&dir);
    for (int i = 0; i < numDirs; i++) {
        Rux_DStringSetLength(&dir, 0);
        RuxDStringAppendObj(&dir, dirs[i]);
        Rux_DStringAppend(&dir, "/encoding", -1);
        // For a library directory "/usr/lib/x" the candidate is "/usr/lib/x/encoding". Candidates
        // that are not directories are left out, so the result may be an empty list.
        if (IsDirectory(Rux_DStringValue(&dir))) {
            Rux_ListObjAppendElement(nullptr, searchPath,
                                     Rux_NewStringObj(Rux_DStringValue(&dir), Rux_DStringLength(&dir)));
        }
    }
    Rux_DStringFree(&dir);
    Rux_DecrRefCount(libPath);

    int numBytes;
    const char *bytes = Rux_GetStringFromObj(searchPath, &numBytes);
    *lengthPtr = numBytes;
    *valuePtr = Rux_Alloc(static_cast<unsigned>(numBytes) + 1);
    // The path is handed out as the text of the list; the extra byte copies its terminator.
    memcpy(*valuePtr, bytes, static_cast<size_t>(numBytes) + 1);
    Rux_DecrRefCount(searchPath);

    Rux_MutexLock(&libraryPath.mutex);
    *encodingPtr = libraryPath.encoding;
    Rux_MutexUnlock(&libraryPath.mutex);
    // The encoding of the library path goes along with the text and gets a reference of its own
    // here, separate from the one libraryPath has.
    if (*encodingPtr != nullptr) {
        Retain(*encodingPtr);
    }
}

// Every "*.enc" file of the search path by name; earlier directories win.
void FillEncodingFileMap() {
    Rux_Obj *map = Rux_NewDictObj();
    Rux_IncrRefCount(map);
    Rux_Obj *searchPath = Rux_GetEncodingSearchPath();
    Rux_IncrRefCount(searchPath);
    int numDirs = 0;
    Rux_Obj **dirs = nullptr;
    Rux_ListObjGetElements(nullptr, searchPath, &numDirs, &dirs);
    Rux_DString file;
    Rux_DStringInit(&file);
    // Runs backwards because a later put replaces an earlier one: with directories A and B both
    // holding x.enc, B is stored first and A then overwrites it.
    for (int i = numDirs - 1; i >= 0; i--) {
        const char *dirName = Rux_GetString(dirs[i]);
        DIR *dirPtr = opendir(dirName);
        if (dirPtr == nullptr) {
            continue;
        }
        while (struct dirent *entry = readdir(dirPtr)) {
            size_t len = strlen(entry->d_name);
            // A file called just ".enc" has no name left and is skipped. "cp1252.enc" is 10 bytes
            // long, so its first 6 become the key.
            if (len <= 4 || strcmp(entry->d_name + len - 4, ".enc") != 0) {
                continue;
            }
            Rux_DStringSetLength(&file, 0);
            Rux_DStringAppend(&file, dirName, -1);
            Rux_DStringAppend(&file, "/", 1);
            Rux_DStringAppend(&file, entry->d_name, -1);
            struct stat info;
            // stat follows links, so a link to a regular file counts, while a directory with a
            // matching name does not. Unreadable files are not listed.
            if (stat(Rux_DStringValue(&file), &info) != 0 || !S_ISREG(info.st_mode) ||
                access(Rux_DStringValue(&file), R_OK) != 0) {
                continue;
            }
            // A name that another directory has too is in the map already:
            // the dictionary keeps its own key and this one must go.
            Rux_Obj *name = Rux_NewStringObj(entry->d_name, static_cast<int>(len - 4));
            Rux_IncrRefCount(name);
            Rux_DictObjPut(nullptr, map, name, dirs[i]);
            Rux_DecrRefCount(name);
        }
        closedir(dirPtr);
    }
    Rux_DStringFree(&file);
    Rux_DecrRefCount(searchPath);
    RuxSetProcessGlobalValue(&encodingFileMap, map, nullptr);
    Rux_DecrRefCount(map);
}

// Set once by start-up, before the encodings are published to other threads.
RuxEncodingFileReader *encodingFileReader = nullptr;

int ReadInDirectory(Rux_Obj *dir, Rux_Obj *fileName, Rux_Obj *textPtr) {
    // With no reader set, each directory answers that the file is missing, so a lookup ends as an
    // unknown encoding.
    if (encodingFileReader == nullptr) {
        return RUX_ENCODING_FILE_MISSING;
    }
    return encodingFileReader(dir, fileName, textPtr);
}

// Whether the directory is still on the search path: the very value first,
// then its text.
bool OnSearchPath(Rux_Obj *dir, int numDirs, Rux_Obj *const dirs[]) {
    for (int i = 0; i < numDirs; i++) {
        if (dirs[i] == dir) {
            return true;
        }
    }
    // The search path may have been rebuilt from new values with the same text, so the pointer
    // test alone would drop entries that still hold.
    int length;
    const char *text = Rux_GetStringFromObj(dir, &length);
    for (int i = 0; i < numDirs; i++) {
        int otherLength;
        const char *other = Rux_GetStringFromObj(dirs[i], &otherLength);
        if (otherLength == length && memcmp(other, text, static_cast<size_t>(length)) == 0) {
            return true;
        }
    }
    return false;
}

// A null encoding means the system one, taken with a reference so that a change of system encoding
// in another thread cannot free it during the conversion. An encoding passed in leaves *heldPtr
// null, and the closing Rux_FreeEncoding then does nothing.
inline Rux_Encoding OrSystem(Rux_Encoding encoding, Rux_Encoding *heldPtr) {
    if (encoding == nullptr) {
        encoding = *heldPtr = Rux_GetEncoding(nullptr, nullptr);
    }
    return encoding;
}

// One piece of a conversion in either direction.  The converter's room
// leaves space for the terminator, which is written only inside the
// caller's buffer, however small.
int Convert(Rux_Encoding encoding, bool toUtf, const char *src, int srcLen, int flags,
            Rux_EncodingState *statePtr, char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr,
            int *dstCharsPtr) {
    Rux_Encoding held = nullptr;
    encoding = OrSystem(encoding, &held);
    if (src == nullptr) {
        src = "";
        srcLen = 0;
    } else if (srcLen < 0) {
        // External text is measured by the rule of its encoding, up to a zero byte or a zero
        // 16-bit unit. Internal text holds U+0000 as C0 80, so strlen finds its real end.
        srcLen = toUtf ? encoding->lengthProc(src) : static_cast<int>(strlen(src));
    }
    Rux_EncodingState state = nullptr;
    // Without a state there is nothing to carry over to a later call, so the text is treated as
    // complete and a cut character at its end is converted rather than left waiting.
    if (statePtr == nullptr) {
        flags |= RUX_ENCODING_FIRST | RUX_ENCODING_LAST;
        statePtr = &state;
    }
    int srcRead, dstWrote, dstChars;
    srcReadPtr = srcReadPtr != nullptr ? srcReadPtr : &srcRead;
    dstWrotePtr = dstWrotePtr != nullptr ? dstWrotePtr : &dstWrote;
    dstCharsPtr = dstCharsPtr != nullptr ? dstCharsPtr : &dstChars;
    // Internal text ends with one zero byte, external text with as many as the encoding asks for.
    // For 10 bytes of "unicode" output the converter gets 8, and the terminator takes the last two
    // if all 8 are filled.
    int nullSize = toUtf ? 1 : encoding->nullSize;
    int result = (toUtf ? encoding->toUtfProc : encoding->fromUtfProc)(
        encoding->clientData, src, srcLen, flags, statePtr, dst, dstLen - nullSize, srcReadPtr,
        dstWrotePtr, dstCharsPtr);
    for (int i = 0; i < nullSize && *dstWrotePtr + i < dstLen; i++) {
        dst[*dstWrotePtr + i] = '\0';
    }
    Rux_FreeEncoding(held);
    return result;
}

// The growing conversion into a dynamic string of both directions.
char *ConvertDString(Rux_Encoding encoding, bool toUtf, const char *src, int srcLen,
                     Rux_DString *dsPtr) {
    // The string is set up afresh, so one that still owns storage must not be passed in. The
    // result lives in it, and the caller frees it.
    Rux_DStringInit(dsPtr);
    Rux_Encoding held = nullptr;
    encoding = OrSystem(encoding, &held);
    if (src == nullptr) {
        src = "";
        srcLen = 0;
    } else if (srcLen < 0) {
        srcLen = toUtf ? encoding->lengthProc(src) : static_cast<int>(strlen(src));
    }
    Rux_EncodingConvertProc *proc = toUtf ? encoding->toUtfProc : encoding->fromUtfProc;
    Rux_EncodingState state = nullptr;
    int flags = RUX_ENCODING_FIRST | RUX_ENCODING_LAST;
    char *dst = Rux_DStringValue(dsPtr);
    int room = dsPtr->spaceAvl - 1;
    int soFar;
    for (;;) {
        int srcRead, dstWrote, dstChars;
        int result = proc(encoding->clientData, src, srcLen, flags, &state, dst, room, &srcRead,
                          &dstWrote, &dstChars);
        soFar = static_cast<int>(dst + dstWrote - Rux_DStringValue(dsPtr));
        // Other results end the loop as well. RUX_ENCODING_LAST is set throughout, so the
        // converters here do not wait for the rest of a cut UTF-8 character.
        if (result != RUX_CONVERT_FULL) {
            break;
        }
        // Later rounds go on with the same text and state, so they must not look like a new start
        // to a converter that keeps state.
        flags &= ~RUX_ENCODING_FIRST;
        src += srcRead;
        srcLen -= srcRead;
        // In the first round the output went into the initial buffer while the recorded length was
        // still zero. Setting it makes those bytes part of the string before it grows, and gives
        // the doubling something to double.
        if (Rux_DStringLength(dsPtr) == 0) {
            Rux_DStringSetLength(dsPtr, room);
        }
        // With a length of 199 and 197 bytes written, the new length is 399 and the next round has
        // 399 - 197 - 1 = 201 bytes of room. The value pointer is fetched again because growing
        // may move the buffer.
        Rux_DStringSetLength(dsPtr, 2 * Rux_DStringLength(dsPtr) + 1);
        dst = Rux_DStringValue(dsPtr) + soFar;
        room = Rux_DStringLength(dsPtr) - soFar - 1;
    }
    // Setting the final length supplies one zero byte. A 16-bit encoding needs two, so the string
    // is first made one byte longer, which leaves a second zero behind the first.
    if (!toUtf && encoding->nullSize == 2) {
        Rux_DStringSetLength(dsPtr, soFar + 1);
        Rux_DStringValue(dsPtr)[soFar] = 0;
    }
    Rux_DStringSetLength(dsPtr, soFar);
    Rux_FreeEncoding(held);
    return Rux_DStringValue(dsPtr);
}

} // namespace

// Static storage, so its entries are zero from the start and InitLatin1Record can point to it
// without filling it.
Rux_UniChar ruxEmptyEncodingPage[256];
int encodingsInitialized = 0;

extern "C" {

// ------------------------------------------------------------ registry

void RuxInitEncodingSubsystem(void) {
    if (encodingsInitialized) {
        return;
    }
    {
        RuxMutexGuard guard(&encodingMutex);
        // The lock covers only the table set-up; Rux_CreateEncoding below takes it for itself.
        Rux_InitHashTable(&encodingTable, RUX_STRING_KEYS);
    }
    InitLatin1Record();
    const Rux_EncodingType builtins[] = {
        {"identity", IdentityProc, IdentityProc, nullptr, nullptr, 1},
        {"utf-8", UtfToUtfProc<0>, UtfToUtfProc<1>, nullptr, nullptr, 1},
        {"unicode", UnicodeToUtfProc, UtfToUnicodeProc, nullptr, nullptr, 2},
    };
    for (const Rux_EncodingType &type : builtins) {
        // The returned reference is kept by nobody in particular, which is what holds these
        // encodings in the table when users release theirs.
        Rux_CreateEncoding(&type);
    }
    // The two converters ignore their client data; the record is there for code that looks the
    // encoding up as a table. It is static, hence no free procedure.
    const Rux_EncodingType latin1 = {"iso8859-1", Iso88591ToUtfProc, Iso88591FromUtfProc, nullptr,
                                     &latin1Record, 1};
    defaultEncoding = Rux_CreateEncoding(&latin1);
    // The encoding now has two references, one for defaultEncoding and one for systemEncoding, so
    // replacing the system encoding does not destroy the default.
    systemEncoding.store(Retain(defaultEncoding), std::memory_order_release);
    encodingsInitialized = 1;
}

void RuxFinalizeEncodingSubsystem(void) {
    RuxMutexGuard guard(&encodingMutex);
    encodingsInitialized = 0;
    Rux_Encoding system = systemEncoding.exchange(nullptr, std::memory_order_acq_rel);
    if (system != nullptr && ReleaseLocked(system)) {
        Destroy(system);
    }
    Rux_HashSearch search;
    Rux_HashEntry *hPtr;
    while ((hPtr = Rux_FirstHashEntry(&encodingTable, &search)) != nullptr) {
        auto *encoding = static_cast<Rux_Encoding>(Rux_GetHashValue(hPtr));
        if (ReleaseLocked(encoding)) {
            Destroy(encoding);
        }
    }
    Rux_DeleteHashTable(&encodingTable);
    defaultEncoding = nullptr;
}

// Gives no reference, so the pointer does not keep the encoding alive. Code that goes on to use
// the encoding should take it with Rux_GetEncoding.
Rux_Encoding RuxpPeekSystemEncoding(void) {
    return systemEncoding.load(std::memory_order_acquire);
}

Rux_Encoding Rux_CreateEncoding(const Rux_EncodingType *typePtr) {
    auto *encoding = reinterpret_cast<Rux_Encoding>(Rux_Alloc(sizeof(struct Rux_Encoding_)));
    size_t nameLen = strlen(typePtr->encodingName);
    encoding->name = Rux_Alloc(static_cast<unsigned>(nameLen) + 1);
    memcpy(encoding->name, typePtr->encodingName, nameLen + 1);
    encoding->toUtfProc = typePtr->toUtfProc;
    encoding->fromUtfProc = typePtr->fromUtfProc;
    encoding->freeProc = typePtr->freeProc;
    encoding->nullSize = typePtr->nullSize;
    encoding->clientData = typePtr->clientData;
    encoding->lengthProc = typePtr->nullSize == 1 ? ByteLength : UnitLength;
    // This one reference belongs to the caller; the table entry adds none.
    encoding->refCount = 1;

    // The record is filled in completely before the lock is taken, as other threads can find it
    // once the entry has its value.
    RuxMutexGuard guard(&encodingMutex);
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&encodingTable, typePtr->encodingName, &isNew);
    if (!isNew) {
        // The older encoding lives on for its holders, unnamed.
        static_cast<Rux_Encoding>(Rux_GetHashValue(hPtr))->tableEntry = nullptr;
    }
    encoding->tableEntry = hPtr;
    Rux_SetHashValue(hPtr, encoding);
    return encoding;
}

Rux_Encoding Rux_GetEncoding(Rux_Interp *interp, const char *name) {
    if (name == nullptr) {
        // Reading the pointer and raising the count happen under one lock. Rux_SetSystemEncoding
        // swaps under the same lock and releases the old encoding afterwards, so the one read here
        // still has its reference.
        RuxMutexGuard guard(&encodingMutex);
        Rux_Encoding system = systemEncoding.load(std::memory_order_relaxed);
        system->refCount++;
        return system;
    }
    {
        RuxMutexGuard guard(&encodingMutex);
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&encodingTable, name);
        if (hPtr != nullptr) {
            auto *encoding = static_cast<Rux_Encoding>(Rux_GetHashValue(hPtr));
            encoding->refCount++;
            return encoding;
        }
    }
    // The lock has been given up by now: file reading would block other threads' lookups, and
    // registering an encoding takes the lock again.
    return LoadEncodingFile(interp, name);
}

void Rux_FreeEncoding(Rux_Encoding encoding) {
    if (encoding == nullptr) {
        return;
    }
    bool last;
    {
        RuxMutexGuard guard(&encodingMutex);
        last = ReleaseLocked(encoding);
    }
    if (last) {
        Destroy(encoding);
    }
}

// The name is the encoding's own storage, not a copy, so it lasts only as long as the encoding
// does.
const char *Rux_GetEncodingName(Rux_Encoding encoding) {
    if (encoding == nullptr) {
        encoding = systemEncoding.load(std::memory_order_acquire);
    }
    return encoding->name;
}

void Rux_GetEncodingNames(Rux_Interp *interp) {
    Rux_HashTable names;
    Rux_InitObjHashTable(&names);
    Rux_Obj *result = Rux_NewObj();
    // An encoding may be both registered and present as a file, such as "iso8859-1" with
    // iso8859-1.enc. The table of names lets it into the result once.
    auto add = [&](Rux_Obj *nameObj) {
        int isNew;
        Rux_CreateHashEntry(&names, nameObj, &isNew);
        if (isNew) {
            Rux_ListObjAppendElement(nullptr, result, nameObj);
        }
    };
    {
        RuxMutexGuard guard(&encodingMutex);
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&encodingTable, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            add(Rux_NewStringObj(static_cast<Rux_Encoding>(Rux_GetHashValue(hPtr))->name, -1));
        }
    }
    // Every file of the search path is listed, loaded or not.
    {
        // Reads the directories anew on each call, so files added since are seen. It has to run
        // outside the lock, because working out the search path for the first time may call
        // Retain, which takes it.
        FillEncodingFileMap();
        Rux_Obj *map = RuxGetProcessGlobalValue(&encodingFileMap);
        Rux_DictSearch search;
        Rux_Obj *key;
        int done = 1;
        if (Rux_DictObjFirst(nullptr, map, &search, &key, nullptr, &done) == RUX_OK) {
            for (; !done; Rux_DictObjNext(&search, &key, nullptr, &done)) {
                add(key);
            }
            Rux_DictObjDone(&search);
        }
    }
    Rux_DeleteHashTable(&names);
    Rux_SetObjResult(interp, result);
}

int Rux_SetSystemEncoding(Rux_Interp *interp, const char *name) {
    Rux_Encoding encoding;
    if (name == nullptr || *name == '\0') {
        encoding = Retain(defaultEncoding);
    } else {
        // The new reference is obtained before anything changes, so an unknown name leaves the
        // system encoding as it was. On success that reference passes to systemEncoding.
        encoding = Rux_GetEncoding(interp, name);
        if (encoding == nullptr) {
            return RUX_ERROR;
        }
    }
    Rux_Encoding old;
    {
        RuxMutexGuard guard(&encodingMutex);
        old = systemEncoding.exchange(encoding, std::memory_order_acq_rel);
    }
    // Releases the reference systemEncoding had. This comes after the guard has ended, since
    // Rux_FreeEncoding locks for itself.
    Rux_FreeEncoding(old);
    return RUX_OK;
}

int Rux_GetEncodingFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Encoding *encodingPtr) {
    const char *name = Rux_GetString(objPtr);
    // A value that already has this type keeps its encoding without a new lookup, even if another
    // has been registered under the name since.
    if (objPtr->typePtr != &encodingType) {
        Rux_Encoding encoding = Rux_GetEncoding(interp, name);
        if (encoding == nullptr) {
            return RUX_ERROR;
        }
        // The old internal form goes only after the lookup has succeeded, so on failure the value
        // is unchanged. Its text was fetched above, before the form it might be made from is
        // dropped.
        RuxFreeIntRep(objPtr);
        objPtr->internalRep.otherValuePtr = encoding;
        objPtr->typePtr = &encodingType;
    }
    *encodingPtr = Retain(static_cast<Rux_Encoding>(objPtr->internalRep.otherValuePtr));
    return RUX_OK;
}

// ------------------------------------------------------------ search path

Rux_Obj *Rux_GetEncodingSearchPath(void) { return RuxGetProcessGlobalValue(&encodingSearchPath); }

int Rux_SetEncodingSearchPath(Rux_Obj *searchPath) {
    int length;
    // Asking for the length is a check that the value is a proper list. The file map is not
    // cleared here; ReadEncodingFile compares its entries with the current path when it uses them.
    if (Rux_ListObjLength(nullptr, searchPath, &length) != RUX_OK) {
        return RUX_ERROR;
    }
    RuxSetProcessGlobalValue(&encodingSearchPath, searchPath, nullptr);
    return RUX_OK;
}

Rux_Obj *RuxGetLibraryPath(void) { return RuxGetProcessGlobalValue(&libraryPath); }

void RuxSetLibraryPath(Rux_Obj *pathPtr) {
    int length;
    if (Rux_ListObjLength(nullptr, pathPtr, &length) != RUX_OK) {
        return;
    }
    RuxSetProcessGlobalValue(&libraryPath, pathPtr, nullptr);
}

const char *Rux_GetDefaultEncodingDir(void) {
    // Stays null for an empty search path, which makes the result null. Otherwise the text belongs
    // to the first list element and must not be freed by the caller.
    Rux_Obj *first = nullptr;
    Rux_ListObjIndex(nullptr, Rux_GetEncodingSearchPath(), 0, &first);
    return first == nullptr ? nullptr : Rux_GetString(first);
}

void Rux_SetDefaultEncodingDir(const char *path) {
    // Works on a copy, as the list returned by the getter is shared. Replacing zero elements at
    // index 0 puts the new directory in front and keeps the others.
    Rux_Obj *searchPath = Rux_DuplicateObj(Rux_GetEncodingSearchPath());
    Rux_IncrRefCount(searchPath);
    Rux_Obj *dir = Rux_NewStringObj(path, -1);
    if (Rux_ListObjReplace(nullptr, searchPath, 0, 0, 1, &dir) == RUX_OK) {
        Rux_SetEncodingSearchPath(searchPath);
    } else {
        // If the list did not take the new value, nobody else owns it, and this release frees it.
        Rux_DecrRefCount(dir);
    }
    Rux_DecrRefCount(searchPath);
}

void RuxSetEncodingFileReader(RuxEncodingFileReader *readerPtr) { encodingFileReader = readerPtr; }

// The file map remembers where each name was found, so that a later load
// opens its file at once; a directory that has left the search path since
// is forgotten and the path searched again.
int ReadEncodingFile(Rux_Interp *interp, const char *name, Rux_Obj *textPtr) {
    Rux_Obj *nameObj = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(nameObj);
    Rux_Obj *fileName = Rux_ObjPrintf("%s.enc", name);
    Rux_IncrRefCount(fileName);
    Rux_Obj *searchPath = Rux_GetEncodingSearchPath();
    // The path and the map are held for the whole call, since both can be replaced in the process
    // while dirs and dir still point into them.
    Rux_IncrRefCount(searchPath);
    Rux_Obj *map = RuxGetProcessGlobalValue(&encodingFileMap);
    Rux_IncrRefCount(map);
    int numDirs = 0;
    Rux_Obj **dirs = nullptr;
    if (Rux_ListObjGetElements(nullptr, searchPath, &numDirs, &dirs) != RUX_OK) {
        numDirs = 0;
    }

    int found = RUX_ENCODING_FILE_MISSING;
    Rux_Obj *dir = nullptr;
    if (Rux_DictObjGet(nullptr, map, nameObj, &dir) == RUX_OK && dir != nullptr) {
        if (OnSearchPath(dir, numDirs, dirs)) {
            // If the file has gone from the remembered directory, found stays at missing and the
            // loop below tries the whole path.
            found = ReadInDirectory(dir, fileName, textPtr);
        } else {
            // The stored dictionary is shared, so the change is made in a copy that then replaces
            // it.
            Rux_Obj *copy = Rux_DuplicateObj(map);
            Rux_IncrRefCount(copy);
            Rux_DictObjRemove(nullptr, copy, nameObj);
            RuxSetProcessGlobalValue(&encodingFileMap, copy, nullptr);
            Rux_DecrRefCount(copy);
        }
    }
    for (int i = 0; found == RUX_ENCODING_FILE_MISSING && i < numDirs; i++) {
        found = ReadInDirectory(dirs[i], fileName, textPtr);
        // Any other answer ends the search, even one that is not a success, so a file found in an
        // earlier directory hides those of the same name further on. The directory is remembered
        // for the next load.
        if (found != RUX_ENCODING_FILE_MISSING) {
            Rux_Obj *copy = Rux_DuplicateObj(map);
            Rux_IncrRefCount(copy);
            Rux_DictObjPut(nullptr, copy, nameObj, dirs[i]);
            RuxSetProcessGlobalValue(&encodingFileMap, copy, nullptr);
            Rux_DecrRefCount(copy);
        }
    }
    Rux_DecrRefCount(map);
    Rux_DecrRefCount(searchPath);
    Rux_DecrRefCount(fileName);
    Rux_DecrRefCount(nameObj);
    // Only a missing file gets its message here; other results go back to the caller without one.
    if (found == RUX_ENCODING_FILE_MISSING) {
        SetUnknownEncoding(interp, name);
    }
    return found;
}

// ------------------------------------------------------------ conversion

int Rux_ExternalToUtf(Rux_Interp *, Rux_Encoding encoding, const char *src, int srcLen, int flags,
                      Rux_EncodingState *statePtr, char *dst, int dstLen, int *srcReadPtr,
                      int *dstWrotePtr, int *dstCharsPtr) {
    return Convert(encoding, true, src, srcLen, flags, statePtr, dst, dstLen, srcReadPtr,
                   dstWrotePtr, dstCharsPtr);
}

int Rux_UtfToExternal(Rux_Interp *, Rux_Encoding encoding, const char *src, int srcLen, int flags,
                      Rux_EncodingState *statePtr, char *dst, int dstLen, int *srcReadPtr,
                      int *dstWrotePtr, int *dstCharsPtr) {
    return Convert(encoding, false, src, srcLen, flags, statePtr, dst, dstLen, srcReadPtr,
                   dstWrotePtr, dstCharsPtr);
}

char *Rux_ExternalToUtfDString(Rux_Encoding encoding, const char *src, int srcLen,
                               Rux_DString *dsPtr) {
    return ConvertDString(encoding, true, src, srcLen, dsPtr);
}

char *Rux_UtfToExternalDString(Rux_Encoding encoding, const char *src, int srcLen,
                               Rux_DString *dsPtr) {
    return ConvertDString(encoding, false, src, srcLen, dsPtr);
}

// A length of -1 would have a 16-bit encoding look for a zero unit, which a
// string the system terminated with one zero byte need not have.
char *RuxNativeToUtfDString(const char *native, Rux_DString *dsPtr) {
    return ConvertDString(nullptr, true, native, static_cast<int>(strlen(native)), dsPtr);
}

} // extern "C"
