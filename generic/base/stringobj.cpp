// stringobj.cpp - string values: text with a cached character count and an
// optional copy of its characters as 16-bit units.
//
// Either form may be missing and is rebuilt on demand; the record also knows
// how much room the string form's buffer has, so appends grow it
// geometrically instead of copying every time.  Pure byte arrays are
// measured, indexed and cut as bytes and never become text here.
#include "base/baseInt.h"
#include "base/listtext.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// Lengths are plain ints and a string form may be INT_MAX bytes long, so the sum of two lengths
// can overflow. Code below therefore compares by subtraction, as in numBytes > kMaxBytes - length,
// or adds in 64 bits before narrowing.
constexpr int kMaxBytes = INT_MAX;
constexpr int kMaxChars = RUX_STRING_MAXCHARS;
// Two limits apply to the 16-bit form. Growing it past kMaxChars panics, while an append whose
// result passes kMaxHeldChars drops the form through KeepUnicodeFor and goes on in the string
// form.
constexpr int kMaxHeldChars = RUX_STRING_MAXHELD;

// Rux_Panic ends in abort, so a caller needs no return value or clean-up after this call.
[[noreturn]] void PanicMaxBytes() {
    Rux_Panic("max size for a Rux value (%d bytes) exceeded", kMaxBytes);
}

[[noreturn]] void PanicMaxChars() {
    Rux_Panic("max length for a Rux unicode value (%d chars) exceeded", kMaxChars);
}

// Takes 64 bits so that a caller can pass the sum of two int counts and narrow it to int after
// this returns.
inline void CheckCharLimit(int64_t numChars) {
    if (numChars > kMaxChars) {
        PanicMaxChars();
    }
}

// Meaningful while the value's type is ruxStringType. Growing the 16-bit form reallocates the
// record itself, so a pointer obtained here must be fetched again after GrowUnicodeBuffer or after
// KeepUnicodeFor has returned false.
inline StringRecord *GetString(Rux_Obj *objPtr) { return RuxGetStringRecord(objPtr); }

// Stores the record pointer and nothing else. A value that gets its first record also needs
// typePtr set, and a record being replaced must already have been freed or moved by realloc.
inline void SetString(Rux_Obj *objPtr, StringRecord *stringPtr) {
    objPtr->internalRep.twoPtrValue.ptr1 = stringPtr;
}

// Room the record may use in the string form's buffer.  The shared empty
// string has none whatever the record says: writing into it would change
// every empty value of the process.
inline int Room(const Rux_Obj *objPtr, const StringRecord *stringPtr) {
    return objPtr->bytes == ruxEmptyStringRep ? 0 : stringPtr->allocated;
}

inline unsigned StringSize(int64_t numChars) {
    return static_cast<unsigned>(RUX_STRING_SIZE(numChars));
}

// Sets maxChars alone. The caller must still fill in numChars, hasUnicode, allocated and the
// terminating zero unit before the record is used.
inline StringRecord *AllocString(int maxChars) {
    auto *stringPtr = reinterpret_cast<StringRecord *>(Rux_Alloc(StringSize(maxChars)));
    stringPtr->maxChars = maxChars;
    return stringPtr;
}

// Whether p points into [start, start + count]: a source handed to an
// append may be the value's own buffer, which the append is about to move.
template <typename T>
inline bool Inside(const T *p, const T *start, int64_t count) {
    // The pointers may belong to unrelated blocks, for which C++ gives no dependable order, so
    // they are compared as integers.
    auto a = reinterpret_cast<uintptr_t>(p);
    auto s = reinterpret_cast<uintptr_t>(start);
    // The end is inclusive, so a pointer at the terminator counts as inside and is carried over
    // when the buffer moves.
    return start != nullptr && a >= s && a <= s + static_cast<uintptr_t>(count) * sizeof(T);
}

// Counts characters with the ASCII prefix taken a byte at a time: most text
// never reaches the general walker.
int CountChars(const char *bytes, int numBytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = 0;
    // A byte below 0xC0 begins no multi-byte sequence and counts as one character, stray
    // continuation bytes included. DecodeChars uses the same bound, which keeps counts and decoded
    // characters in step. For the four bytes 61 62 C3 A9 the loop stops at 2 and the walker gets
    // the last two bytes.
    while (i < numBytes && p[i] < 0xC0) {
        i++;
    }
    if (i == numBytes) {
        return i;
    }
    return i + Rux_NumUtfChars(bytes + i, numBytes - i);
}

// Counts up to the zero unit; null counts as empty. The limit is tested at each step, so an
// overlong array panics before the result could fail to fit an int.
int UnicodeLength(const Rux_UniChar *unicode) {
    int64_t numChars = 0;
    if (unicode != nullptr) {
        while (unicode[numChars] != 0) {
            numChars++;
            CheckCharLimit(numChars);
        }
    }
    return static_cast<int>(numChars);
}

// Bytes a 16-bit character takes in the internal UTF-8 (0 is C0 80).
constexpr int UtfCount(unsigned ch) {
    // 'A' takes 1 byte, U+00E9 takes 2 and U+20AC takes 3. Zero takes 2, so that no zero byte
    // appears inside the text, and each half of a surrogate pair is counted as 3.
    return (ch >= 1 && ch <= 0x7F) ? 1 : (ch <= 0x7FF ? 2 : 3);
}

// Decodes numChars characters of [bytes, bytes + numBytes) into dst.  A
// sequence cut off by the end is decoded from a terminated copy, so nothing
// past the caller's bytes is read and the result matches the decoding of the
// same bytes once they sit in a string form.  Returns the characters written,
// which is fewer than asked when a cached count was summed over pieces that
// split a character between them.
int DecodeChars(const char *bytes, int numBytes, int numChars, Rux_UniChar *dst) {
    const char *p = bytes;
    const char *end = bytes + numBytes;
    int n = 0;
    // Stops at whichever comes first, the characters asked for or the end of the bytes, so a count
    // that is too high cannot push the read past the source.
    for (; n < numChars && p < end; n++) {
        if (static_cast<unsigned char>(*p) < 0xC0) {
            *dst++ = static_cast<unsigned char>(*p++);
        } else if (end - p >= RUX_UTF_MAX) {
            // With at least RUX_UTF_MAX bytes left no sequence can reach past the end, so the
            // source is decoded where it stands.
            p += Rux_UtfToUniChar(p, dst++);
        } else {
            char tail[RUX_UTF_MAX + 1] = {};
            memcpy(tail, p, static_cast<size_t>(end - p));
            p += Rux_UtfToUniChar(tail, dst++);
        }
    }
    return n;
}

// ------------------------------------------------------------ growing

void GrowStringBuffer(Rux_Obj *objPtr, int needed, int flag) {
    // needed is the whole new length without the terminator, and each allocation below adds one
    // byte for it. flag 0 marks an append, which asks for spare room at once; with any other flag
    // spare room is taken only if the buffer already had some.
    StringRecord *stringPtr = GetString(objPtr);
    // The shared empty string is a static character, not a heap block, so it must not reach
    // realloc. Null makes realloc allocate a new buffer instead.
    char *old = objPtr->bytes == ruxEmptyStringRep ? nullptr : objPtr->bytes;
    int length = old == nullptr ? 0 : objPtr->length;
    char *ptr = nullptr;
    int attempt = 0;

    // The first string form of a value encoded from 16-bit characters is
    // sized exactly; appends over-allocate from the start.
    if (flag == 0 || Room(objPtr, stringPtr) > 0) {
        // Doubling keeps the total copying of many small appends proportional to the final length.
        // The test against half the limit keeps 2 * needed within an int.
        if (needed <= kMaxBytes / 2) {
            attempt = 2 * needed;
            ptr = Rux_AttemptRealloc(old, static_cast<unsigned>(attempt) + 1);
        }
        // Doubling was too large or memory refused it, so a smaller reserve is tried: the bytes
        // being added plus 1024, capped at the limit. For a length of 999,000,000 and
        // 1,000,000,000 needed, the attempt falls from 2,000,000,000 to 1,001,001,024.
        if (ptr == nullptr) {
            int64_t extra = std::min<int64_t>(int64_t{kMaxBytes} - needed,
                                              int64_t{needed} - length + 1024);
            attempt = static_cast<int>(needed + extra);
            ptr = Rux_AttemptRealloc(old, static_cast<unsigned>(attempt) + 1);
        }
    }
    // Reached when no spare room was wanted or when both attempts failed; exactly the needed size
    // is then requested.
    if (ptr == nullptr) {
        attempt = needed;
        ptr = Rux_Realloc(old, static_cast<unsigned>(attempt) + 1);
    }
    if (old == nullptr) {
        // A fresh buffer: the empty string form it replaces had no bytes.
        ptr[0] = '\0';
        objPtr->length = 0;
    }
    objPtr->bytes = ptr;
    // The recorded room leaves out the terminator's byte, so Room can be compared directly with a
    // text length. The record has not moved, so callers may keep their record pointer across this
    // call.
    stringPtr->allocated = attempt;
}

// The characters live at the end of the record, so growing them reallocates the whole record, and
// its address may change. Callers reload their pointer afterwards, and a source pointer into the
// old record must be rebased.
void GrowUnicodeBuffer(Rux_Obj *objPtr, int needed) {
    StringRecord *stringPtr = GetString(objPtr);
    StringRecord *ptr = nullptr;
    int attempt = 0;

    // A record with no capacity has not held characters yet and gets exactly what it needs; one
    // that has capacity is probably being appended to and gets more. From capacity 0, needing 5
    // gives 5; needing 6 after that gives 12.
    if (stringPtr->maxChars > 0) {
        if (needed <= kMaxChars / 2) {
            attempt = 2 * needed;
            ptr = reinterpret_cast<StringRecord *>(
                Rux_AttemptRealloc(reinterpret_cast<char *>(stringPtr), StringSize(attempt)));
        }
        if (ptr == nullptr) {
            // The fallback when doubling is refused: room for as many characters as are being
            // added plus 512, without passing kMaxChars.
            int64_t extra = std::min<int64_t>(int64_t{kMaxChars} - needed,
                                              int64_t{needed} - stringPtr->numChars + 512);
            attempt = static_cast<int>(needed + extra);
            ptr = reinterpret_cast<StringRecord *>(
                Rux_AttemptRealloc(reinterpret_cast<char *>(stringPtr), StringSize(attempt)));
        }
    }
    if (ptr == nullptr) {
        attempt = needed;
        ptr = reinterpret_cast<StringRecord *>(
            Rux_Realloc(reinterpret_cast<char *>(stringPtr), StringSize(attempt)));
    }
    ptr->maxChars = attempt;
    SetString(objPtr, ptr);
}

// ------------------------------------------------ converting between forms

// Decodes bytes onto the 16-bit form (onto nothing when it is absent).
void ExtendUnicodeRepWithString(Rux_Obj *objPtr, const char *bytes, int numBytes,
                                int numAppendChars) {
    StringRecord *stringPtr = GetString(objPtr);
    // Without a 16-bit form, numChars is the cached count of the string form or -1, not characters
    // already in place, so decoding starts at position 0.
    int numOrigChars = stringPtr->hasUnicode ? stringPtr->numChars : 0;
    // A count of -1 means unknown. Callers that hold a cached count pass it and save this walk
    // over the text.
    if (numAppendChars == -1) {
        numAppendChars = CountChars(bytes, numBytes);
    }
    int64_t needed = int64_t{numOrigChars} + numAppendChars;
    CheckCharLimit(needed);
    if (needed > stringPtr->maxChars) {
        GrowUnicodeBuffer(objPtr, static_cast<int>(needed));
        stringPtr = GetString(objPtr);
    }
    // The number actually written is what gets recorded, since it can be lower than the number
    // asked for. Taking numAppendChars instead would leave undefined units at the end of the form.
    int decoded = DecodeChars(bytes, numBytes, numAppendChars, stringPtr->unicode + numOrigChars);
    stringPtr->hasUnicode = 1;
    stringPtr->numChars = numOrigChars + decoded;
    stringPtr->unicode[stringPtr->numChars] = 0;
}

void FillUnicodeRep(Rux_Obj *objPtr) {
    StringRecord *stringPtr = GetString(objPtr);
    // Clearing the flag first makes the call below start from position 0. The cached count is
    // passed on as it is; if it is -1, the characters are counted there. The string form must
    // exist.
    stringPtr->hasUnicode = 0;
    ExtendUnicodeRepWithString(objPtr, objPtr->bytes, objPtr->length, stringPtr->numChars);
}

// Encodes characters onto the string form; returns how many were appended.
int ExtendStringRepWithUnicode(Rux_Obj *objPtr, const Rux_UniChar *unicode, int numChars) {
    if (numChars < 0) {
        numChars = UnicodeLength(unicode);
    }
    if (numChars == 0) {
        return 0;
    }
    StringRecord *stringPtr = GetString(objPtr);
    // A missing string form starts out as the shared empty one with no room, so the size test
    // below leads to a real buffer before anything is written.
    if (objPtr->bytes == nullptr) {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        stringPtr->allocated = 0;
    }
    int size = objPtr->length;
    // A character takes at most 3 bytes here, so if the worst case fits, measuring is skipped.
    // With 10 bytes present and 20 characters to add, room for 70 is enough. The first test keeps
    // 3 * numChars from overflowing and so must come first.
    if (!(numChars <= (kMaxBytes - size) / 3 && Room(objPtr, stringPtr) >= size + 3 * numChars)) {
        int64_t total = size;
        for (int i = 0; i < numChars; i++) {
            total += UtfCount(unicode[i]);
        }
        if (total > kMaxBytes) {
            PanicMaxBytes();
        }
        // The exact size may fit where the worst case did not: 10 bytes plus 20 ASCII characters
        // need 30, which a room of 40 holds without growing.
        if (total > Room(objPtr, stringPtr)) {
            // This moves the string buffer and leaves the record where it is, so unicode may point
            // into this same value's 16-bit form, as it does when UpdateStringOfString calls.
            GrowStringBuffer(objPtr, static_cast<int>(total), 1);
        }
    }
    char *dst = objPtr->bytes + objPtr->length;
    for (int i = 0; i < numChars; i++) {
        dst += Rux_UniCharToUtf(unicode[i], dst);
    }
    *dst = '\0';
    // The length comes from where encoding stopped, not from the estimate above, and the
    // terminator has already been written there.
    objPtr->length = static_cast<int>(dst - objPtr->bytes);
    return numChars;
}

// ------------------------------------------------------------- appending

void AppendUtfToUtfRep(Rux_Obj *objPtr, const char *bytes, int numBytes) {
    // Returning here keeps a cached character count and a 16-bit form that a later line would
    // discard for no change in the text.
    if (numBytes == 0) {
        return;
    }
    StringRecord *stringPtr = GetString(objPtr);
    if (objPtr->bytes == nullptr) {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        stringPtr->allocated = 0;
    }
    if (numBytes > kMaxBytes - objPtr->length) {
        PanicMaxBytes();
    }
    int newLength = numBytes + objPtr->length;
    if (newLength > Room(objPtr, stringPtr)) {
        // When a value is appended to itself, bytes points into the buffer about to move. Its
        // offset is noted before growing and applied to the new buffer afterwards; otherwise the
        // copy would read freed memory.
        int64_t offset = -1;
        if (objPtr->bytes != ruxEmptyStringRep && Inside(bytes, objPtr->bytes, objPtr->length)) {
            offset = bytes - objPtr->bytes;
        }
        GrowStringBuffer(objPtr, newLength, 0);
        if (offset >= 0) {
            bytes = objPtr->bytes + offset;
        }
    }
    // The text is about to change, so both the count and the 16-bit form are out of date. A caller
    // that knows the new count stores it after this function returns, as Rux_AppendObjToObj does.
    stringPtr->numChars = -1;
    stringPtr->hasUnicode = 0;
    memmove(objPtr->bytes + objPtr->length, bytes, static_cast<size_t>(numBytes));
    objPtr->bytes[newLength] = '\0';
    objPtr->length = newLength;
}

void AppendUtfToUnicodeRep(Rux_Obj *objPtr, const char *bytes, int numBytes) {
    if (numBytes == 0) {
        return;
    }
    // Decoding comes before the string form is dropped because bytes may point into that string
    // form.
    ExtendUnicodeRepWithString(objPtr, bytes, numBytes, -1);
    Rux_InvalidateStringRep(objPtr);
    // The buffer has gone, and room left on record would let a later append write into memory the
    // value no longer has.
    GetString(objPtr)->allocated = 0;
}

// Expects a 16-bit form to be present, since numChars is used as the position where the new
// characters go. A negative appendNumChars means the source ends at a zero unit.
void AppendUnicodeToUnicodeRep(Rux_Obj *objPtr, const Rux_UniChar *unicode, int appendNumChars) {
    if (appendNumChars < 0) {
        appendNumChars = UnicodeLength(unicode);
    }
    if (appendNumChars == 0) {
        return;
    }
    StringRecord *stringPtr = GetString(objPtr);
    int64_t numChars = int64_t{stringPtr->numChars} + appendNumChars;
    CheckCharLimit(numChars);
    if (numChars > stringPtr->maxChars) {
        // The same precaution as for text: a source inside this record is remembered as an offset
        // in characters, because growing moves the record.
        int64_t offset = -1;
        if (Inside(unicode, stringPtr->unicode, stringPtr->numChars)) {
            offset = unicode - stringPtr->unicode;
        }
        GrowUnicodeBuffer(objPtr, static_cast<int>(numChars));
        stringPtr = GetString(objPtr);
        if (offset >= 0) {
            unicode = stringPtr->unicode + offset;
        }
    }
    memmove(stringPtr->unicode + stringPtr->numChars, unicode,
            static_cast<size_t>(appendNumChars) * sizeof(Rux_UniChar));
    stringPtr->unicode[numChars] = 0;
    stringPtr->numChars = static_cast<int>(numChars);
    stringPtr->allocated = 0;
    Rux_InvalidateStringRep(objPtr);
}

void AppendUnicodeToUtfRep(Rux_Obj *objPtr, const Rux_UniChar *unicode, int numChars) {
    numChars = ExtendStringRepWithUnicode(objPtr, unicode, numChars);
    StringRecord *stringPtr = GetString(objPtr);
    // A count of -1 stays unknown. The returned number is added rather than the argument, which
    // may have been negative.
    if (stringPtr->numChars != -1) {
        stringPtr->numChars += numChars;
    }
}

// Whether the value's 16-bit form can hold numChars characters.  One that
// cannot is dropped, the text made from it first, so that an append whose
// result fits a value goes to the string form instead of failing in the
// record's allocation; the count stays, being the text's too.
bool KeepUnicodeFor(Rux_Obj *objPtr, int64_t numChars) {
    if (numChars <= kMaxHeldChars) {
        return true;
    }
    // The text has to be built while the 16-bit form is still there to encode from; clearing the
    // flag first would lose the characters.
    if (objPtr->bytes == nullptr) {
        Rux_GetString(objPtr);
    }
    StringRecord *stringPtr = GetString(objPtr);
    stringPtr->hasUnicode = 0;
    // Shrinking merely gives memory back. If it fails the old record stays in use, with its flag
    // cleared and its capacity still true. If it succeeds the record may have moved, so callers
    // must not use an earlier pointer after a false result.
    auto *smaller = reinterpret_cast<StringRecord *>(
        Rux_AttemptRealloc(reinterpret_cast<char *>(stringPtr), StringSize(0)));
    if (smaller != nullptr) {
        smaller->maxChars = 0;
        smaller->unicode[0] = 0;
        SetString(objPtr, smaller);
    }
    return false;
}

// A piece of an append goes to the 16-bit form when there is a non-empty
// one to keep in step, else to the string form.
void AppendPiece(Rux_Obj *objPtr, const char *bytes, int numBytes) {
    StringRecord *stringPtr = GetString(objPtr);
    // The byte count stands in for the number of new characters: no character takes less than one
    // byte, so the estimate is never too low. An empty 16-bit form is not worth keeping in step,
    // and the piece goes to the string form.
    if (stringPtr->hasUnicode && stringPtr->numChars > 0 &&
        KeepUnicodeFor(objPtr, int64_t{stringPtr->numChars} + numBytes)) {
        AppendUtfToUnicodeRep(objPtr, bytes, numBytes);
    } else {
        AppendUtfToUtfRep(objPtr, bytes, numBytes);
    }
}

// The most characters appending the value can add: its count as a
// "string", else its text's bytes.
int64_t AppendedChars(Rux_Obj *appendObjPtr) {
    if (appendObjPtr->typePtr == &ruxStringType) {
        return Rux_GetCharLength(appendObjPtr);
    }
    int length;
    Rux_GetStringFromObj(appendObjPtr, &length);
    return length;
}

// --------------------------------------------------------- setting forms

// Copies text into a value whose string form and internal form are gone.
void SetStringRep(Rux_Obj *objPtr, const char *bytes, int length) {
    // Null means empty and a negative length means zero-terminated text. The old string form is
    // not freed here, so a caller that still has one must save its pointer first, as
    // Rux_SetStringObj does.
    if (bytes == nullptr) {
        length = 0;
    } else if (length < 0) {
        length = static_cast<int>(strlen(bytes));
    }
    if (length == 0) {
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->length = 0;
        return;
    }
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(objPtr->bytes, bytes, static_cast<size_t>(length));
    objPtr->bytes[length] = '\0';
    objPtr->length = length;
}

// Builds a complete record without touching any value, which lets Rux_SetUnicodeObj copy from the
// very record it is about to free. The capacity is exactly the number of characters.
StringRecord *NewUnicodeRecord(const Rux_UniChar *unicode, int numChars) {
    if (unicode == nullptr) {
        numChars = 0;
    } else if (numChars < 0) {
        numChars = UnicodeLength(unicode);
    }
    CheckCharLimit(numChars);
    StringRecord *stringPtr = AllocString(numChars);
    if (numChars > 0) {
        memcpy(stringPtr->unicode, unicode, static_cast<size_t>(numChars) * sizeof(Rux_UniChar));
    }
    stringPtr->unicode[numChars] = 0;
    stringPtr->numChars = numChars;
    stringPtr->hasUnicode = 1;
    stringPtr->allocated = 0;
    return stringPtr;
}

// Returns 1 on success; 0 is returned by the attempting variant when memory or the limit is
// refused. Whichever form is present decides what length counts: bytes if there is a string form,
// otherwise 16-bit characters.
template <bool kAttempt>
int SetObjLength(Rux_Obj *objPtr, int length) {
    if (objPtr->bytes != nullptr && objPtr->length == length) {
        return 1;
    }
    Rux_ConvertToType(nullptr, objPtr, &ruxStringType);
    StringRecord *stringPtr = GetString(objPtr);

    if (objPtr->bytes != nullptr) {
        // Shrinking keeps the buffer and its room. Growing allocates exactly length plus the
        // terminator, and the added bytes are undefined until the caller fills them.
        if (length > Room(objPtr, stringPtr)) {
            char *old = objPtr->bytes == ruxEmptyStringRep ? nullptr : objPtr->bytes;
            unsigned size = static_cast<unsigned>(length) + 1;
            char *ptr = kAttempt ? Rux_AttemptRealloc(old, size) : Rux_Realloc(old, size);
            if (ptr == nullptr) {
                return 0;
            }
            objPtr->bytes = ptr;
            stringPtr->allocated = length;
        }
        objPtr->length = length;
        objPtr->bytes[length] = '\0';
        // The caller may now write anything into the buffer, so neither the cached count nor the
        // 16-bit form can be relied on.
        stringPtr->numChars = -1;
        stringPtr->hasUnicode = 0;
        return 1;
    }

    // Reached when the value was already a "string" with characters but no text: converting any
    // other type makes its text first and so takes the branch above.
    if (length > kMaxChars) {
        if (kAttempt) {
            return 0;
        }
        PanicMaxChars();
    }
    if (length > stringPtr->maxChars) {
        char *raw = reinterpret_cast<char *>(stringPtr);
        auto *ptr = reinterpret_cast<StringRecord *>(
            kAttempt ? Rux_AttemptRealloc(raw, StringSize(length))
                     : Rux_Realloc(raw, StringSize(length)));
        if (ptr == nullptr) {
            return 0;
        }
        stringPtr = ptr;
        stringPtr->maxChars = length;
        SetString(objPtr, stringPtr);
    }
    stringPtr->numChars = length;
    stringPtr->unicode[length] = 0;
    stringPtr->hasUnicode = 1;
    return 1;
}

// Reverses n bytes from src into dst; the two may be the same buffer.
inline bool IsHighSurrogate(int ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
// U+1F600, for example, is stored as the high half D83D followed by the low half DE00.
inline bool IsLowSurrogate(int ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

void ReverseBytes(char *dst, const char *src, int n) {
    // The buffers must be identical or fully apart. A partial overlap would make the copying
    // branch overwrite bytes it has yet to read.
    if (dst == src) {
        for (int i = 0, j = n - 1; i < j; i++, j--) {
            std::swap(dst[i], dst[j]);
        }
    } else {
        for (int i = 0; i < n; i++) {
            dst[i] = src[n - 1 - i];
        }
    }
}

// ------------------------------------------------------ type operations

void FreeStringInternalRep(Rux_Obj *objPtr) {
    // Frees the record and leaves the string form alone, so a value that has its text goes on as
    // an untyped one.
    Rux_Free(reinterpret_cast<char *>(GetString(objPtr)));
    objPtr->typePtr = nullptr;
}

void DupStringInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    StringRecord *srcStringPtr = GetString(srcPtr);
    // An uncounted string is nothing but its string form, which the copy has.
    if (srcStringPtr->numChars == -1) {
        // The copy stays untyped, because CopyInto leaves the type to this operation. AsString
        // gives it a record when one is next needed.
        return;
    }
    StringRecord *copyStringPtr;
    if (srcStringPtr->hasUnicode) {
        int numChars = srcStringPtr->numChars;
        // The copy inherits spare capacity only up to twice what it holds: with 10 characters, a
        // capacity of 100 becomes 20 and one of 15 stays 15.
        int copyMaxChars = int64_t{srcStringPtr->maxChars} >= 2 * int64_t{numChars}
                               ? 2 * numChars
                               : srcStringPtr->maxChars;
        copyStringPtr = reinterpret_cast<StringRecord *>(Rux_AttemptAlloc(StringSize(copyMaxChars)));
        if (copyStringPtr == nullptr) {
            copyMaxChars = numChars;
            copyStringPtr = reinterpret_cast<StringRecord *>(Rux_Alloc(StringSize(copyMaxChars)));
        }
        copyStringPtr->maxChars = copyMaxChars;
        memcpy(copyStringPtr->unicode, srcStringPtr->unicode,
               static_cast<size_t>(numChars) * sizeof(Rux_UniChar));
        copyStringPtr->unicode[numChars] = 0;
    } else {
        // The source has a count but no 16-bit form, so the copy gets a record without capacity
        // that preserves the count.
        copyStringPtr = AllocString(0);
        copyStringPtr->unicode[0] = 0;
    }
    copyStringPtr->numChars = srcStringPtr->numChars;
    copyStringPtr->hasUnicode = srcStringPtr->hasUnicode;
    // CopyInto allocated the copy's text at exactly its length, so the source's own room figure
    // would overstate the buffer and lead appends to write past it.
    copyStringPtr->allocated = copyPtr->bytes != nullptr ? copyPtr->length : 0;
    SetString(copyPtr, copyStringPtr);
    copyPtr->typePtr = &ruxStringType;
}

void UpdateStringOfString(Rux_Obj *objPtr) {
    StringRecord *stringPtr = GetString(objPtr);
    // Starting from the empty form gives a value with no characters a valid string form too. With
    // no room on record, the encoding that follows sizes the buffer exactly.
    objPtr->bytes = ruxEmptyStringRep;
    objPtr->length = 0;
    stringPtr->allocated = 0;
    if (stringPtr->hasUnicode && stringPtr->numChars > 0) {
        ExtendStringRepWithUnicode(objPtr, stringPtr->unicode, stringPtr->numChars);
    }
}

int SetStringFromAny(Rux_Interp *, Rux_Obj *objPtr) {
    if (objPtr->typePtr == &ruxStringType) {
        return RUX_OK;
    }
    // The text may have to be generated from the old internal form, so it is made before that form
    // is released.
    Rux_GetString(objPtr);
    RuxFreeIntRep(objPtr);
    StringRecord *stringPtr = AllocString(0);
    stringPtr->numChars = -1;
    // The buffer is known to hold at least the present text, so its length is the room that can be
    // claimed.
    stringPtr->allocated = objPtr->length;
    stringPtr->hasUnicode = 0;
    stringPtr->unicode[0] = 0;
    SetString(objPtr, stringPtr);
    objPtr->typePtr = &ruxStringType;
    return RUX_OK;
}

// Does nothing to a value that is already a "string". For another type it replaces the internal
// form, which is why callers test for pure byte arrays first wherever those must stay binary.
inline StringRecord *AsString(Rux_Obj *objPtr) {
    SetStringFromAny(nullptr, objPtr);
    return GetString(objPtr);
}

} // namespace

extern "C" {

// Other code reaches these operations through the table: Rux_GetString calls the update when a
// value has no text, CopyInto the duplication after copying the text, and Rux_ConvertToType the
// conversion.
const Rux_ObjType ruxStringType = {
    "string", FreeStringInternalRep, DupStringInternalRep, UpdateStringOfString, SetStringFromAny,
};

// ------------------------------------------------------- creating, setting

Rux_Obj *Rux_NewStringObj(const char *bytes, int length) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    // The value begins as plain text without a record, so strings that are never counted or
    // indexed do not pay for one.
    SetStringRep(objPtr, bytes, length);
    return objPtr;
}

Rux_Obj *Rux_DbNewStringObj(const char *bytes, int length, const char *, int) {
    return Rux_NewStringObj(bytes, length);
}

Rux_Obj *Rux_NewUnicodeObj(const Rux_UniChar *unicode, int numChars) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    // A null string form means that the text has not been made; Rux_GetString encodes it from the
    // characters on first request.
    objPtr->bytes = nullptr;
    SetString(objPtr, NewUnicodeRecord(unicode, numChars));
    objPtr->typePtr = &ruxStringType;
    return objPtr;
}

void Rux_SetStringObj(Rux_Obj *objPtr, const char *bytes, int length) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetStringObj");
    // The new text is copied before the old forms go: it may lie inside them.
    char *oldBytes = objPtr->bytes;
    SetStringRep(objPtr, bytes, length);
    if (oldBytes != nullptr && oldBytes != ruxEmptyStringRep) {
        Rux_Free(oldBytes);
    }
    RuxFreeIntRep(objPtr);
}

void Rux_SetUnicodeObj(Rux_Obj *objPtr, const Rux_UniChar *unicode, int numChars) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetUnicodeObj");
    // The record is built before the old forms are released because unicode may point into the
    // value's present record.
    StringRecord *stringPtr = NewUnicodeRecord(unicode, numChars);
    RuxFreeIntRep(objPtr);
    Rux_InvalidateStringRep(objPtr);
    SetString(objPtr, stringPtr);
    objPtr->typePtr = &ruxStringType;
}

// For a value holding characters but no text, length is a number of 16-bit characters; otherwise
// it is a number of bytes.
void Rux_SetObjLength(Rux_Obj *objPtr, int length) {
    if (length < 0) {
        Rux_Panic("Rux_SetObjLength: negative length requested: %d (integer overflow?)", length);
    }
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetObjLength");
    SetObjLength<false>(objPtr, length);
}

int Rux_AttemptSetObjLength(Rux_Obj *objPtr, int length) {
    if (length < 0) {
        return 0;
    }
    RUX_CHECK_UNSHARED(objPtr, "Rux_AttemptSetObjLength");
    return SetObjLength<true>(objPtr, length);
}

// ------------------------------------------------------------- reading

int Rux_GetCharLength(Rux_Obj *objPtr) {
    if (RuxIsPureByteArray(objPtr)) {
        int length;
        Rux_GetByteArrayFromObj(objPtr, &length);
        return length;
    }
    StringRecord *stringPtr = AsString(objPtr);
    // -1 means not counted yet, and in that state the string form is present to count from. The
    // result is cached until the text changes.
    if (stringPtr->numChars == -1) {
        stringPtr->numChars = CountChars(objPtr->bytes, objPtr->length);
    }
    return stringPtr->numChars;
}

// The index is used as given, so the caller must keep it within the value.
Rux_UniChar Rux_GetUniChar(Rux_Obj *objPtr, int index) {
    if (RuxIsPureByteArray(objPtr)) {
        return Rux_GetByteArrayFromObj(objPtr, nullptr)[index];
    }
    StringRecord *stringPtr = AsString(objPtr);
    if (!stringPtr->hasUnicode) {
        if (stringPtr->numChars == -1) {
            Rux_GetCharLength(objPtr);
        }
        // As many characters as bytes means each is a single byte, and the index can be used on
        // the text directly. "ab" is read this way; 61 C3 A9 has 2 characters in 3 bytes and is
        // decoded once, after which index 1 gives 00E9.
        if (stringPtr->numChars == objPtr->length) {
            return static_cast<unsigned char>(objPtr->bytes[index]);
        }
        FillUnicodeRep(objPtr);
        stringPtr = GetString(objPtr);
    }
    return stringPtr->unicode[index];
}

Rux_UniChar *Rux_GetUnicodeFromObj(Rux_Obj *objPtr, int *lengthPtr) {
    StringRecord *stringPtr = AsString(objPtr);
    if (!stringPtr->hasUnicode) {
        FillUnicodeRep(objPtr);
        stringPtr = GetString(objPtr);
    }
    if (lengthPtr != nullptr) {
        *lengthPtr = stringPtr->numChars;
    }
    // The result points into the value's record and ends with a zero unit. It stops being valid
    // once the value grows, is changed or loses its internal form.
    return stringPtr->unicode;
}

Rux_UniChar *Rux_GetUnicode(Rux_Obj *objPtr) {
    return Rux_GetUnicodeFromObj(objPtr, nullptr);
}

Rux_Obj *Rux_GetRange(Rux_Obj *objPtr, int first, int last) {
    // Indexes are clamped to the value, so a range past either end yields
    // what lies inside it instead of reading outside the buffers.
    if (first < 0) {
        first = 0;
    }
    if (RuxIsPureByteArray(objPtr)) {
        int length;
        unsigned char *bytes = Rux_GetByteArrayFromObj(objPtr, &length);
        // With 5 bytes, a range of 3 to 9 becomes 3 to 4 and yields 2 bytes. An empty range takes
        // its pointer from the start, so a large first is not added to the buffer address.
        last = std::min(last, length - 1);
        int count = last < first ? 0 : last - first + 1;
        return Rux_NewByteArrayObj(bytes + (count > 0 ? first : 0), count);
    }

    int numChars = Rux_GetCharLength(objPtr);
    StringRecord *stringPtr = GetString(objPtr);
    last = std::min(last, numChars - 1);
    int count = last < first ? 0 : last - first + 1;

    // Text made of single-byte characters is cut by position and needs no 16-bit form.
    if (!stringPtr->hasUnicode && numChars == objPtr->length) {
        Rux_Obj *newObjPtr = Rux_NewStringObj(objPtr->bytes + (count > 0 ? first : 0), count);
        // The piece has one character per byte as well, so its count is recorded now instead of
        // being computed later.
        AsString(newObjPtr)->numChars = newObjPtr->length;
        return newObjPtr;
    }
    if (!stringPtr->hasUnicode) {
        FillUnicodeRep(objPtr);
        stringPtr = GetString(objPtr);
    }
    return Rux_NewUnicodeObj(stringPtr->unicode + (count > 0 ? first : 0), count);
}

// ------------------------------------------------------------- appending

void Rux_AppendLimitedToObj(Rux_Obj *objPtr, const char *bytes, int length, int limit,
                            const char *ellipsis) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendLimitedToObj");
    if (bytes == nullptr) {
        length = 0;
    } else if (length < 0) {
        length = static_cast<int>(strlen(bytes));
    }
    if (length == 0) {
        return;
    }

    // limit bounds the bytes this call adds, not the length of the whole value.
    int toCopy = length;
    if (length > limit) {
        if (ellipsis == nullptr) {
            ellipsis = "...";
        }
        // The cut is moved back to the start of a character. With limit 10 and "...", from is 8;
        // for ASCII text the previous character starts at 7, and 7 bytes plus 3 of ellipsis make
        // 10. When from is 0 or less, none of the text is copied and the ellipsis stands alone.
        int64_t from = int64_t{limit} + 1 - static_cast<int64_t>(strlen(ellipsis));
        toCopy = from <= 0 ? 0 : static_cast<int>(Rux_UtfPrev(bytes + from, bytes) - bytes);
    }

    // AppendPiece reads the record, so the value must be a "string" before the first piece.
    AsString(objPtr);
    AppendPiece(objPtr, bytes, toCopy);
    if (toCopy == length) {
        return;
    }
    AppendPiece(objPtr, ellipsis, static_cast<int>(strlen(ellipsis)));
}

void Rux_AppendToObj(Rux_Obj *objPtr, const char *bytes, int length) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendToObj");
    // No int length exceeds kMaxBytes, so the text is never shortened and the ellipsis goes
    // unused.
    Rux_AppendLimitedToObj(objPtr, bytes, length, kMaxBytes, nullptr);
}

void Rux_AppendUnicodeToObj(Rux_Obj *objPtr, const Rux_UniChar *unicode, int length) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendUnicodeToObj");
    if (length == 0) {
        return;
    }
    StringRecord *stringPtr = AsString(objPtr);
    if (stringPtr->hasUnicode) {
        // The fit test below needs a real count; a negative length would make the result look
        // smaller than it is.
        if (length < 0) {
            length = UnicodeLength(unicode);
        }
        if (!KeepUnicodeFor(objPtr, int64_t{stringPtr->numChars} + length)) {
            AppendUnicodeToUtfRep(objPtr, unicode, length);
            return;
        }
        AppendUnicodeToUnicodeRep(objPtr, unicode, length);
    } else {
        AppendUnicodeToUtfRep(objPtr, unicode, length);
    }
}

void Rux_AppendObjToObj(Rux_Obj *objPtr, Rux_Obj *appendObjPtr) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendObjToObj");
    if (appendObjPtr->bytes == ruxEmptyStringRep) {
        return;
    }

    // Binary onto binary (or onto nothing) stays binary: no text is built.
    if (RuxIsPureByteArray(appendObjPtr) &&
        (RuxIsPureByteArray(objPtr) || objPtr->bytes == ruxEmptyStringRep)) {
        int lengthSrc, lengthDst;
        unsigned char *bytesSrc = Rux_GetByteArrayFromObj(appendObjPtr, &lengthSrc);
        Rux_GetByteArrayFromObj(objPtr, &lengthDst);
        // The sum is tested by subtraction because lengthSrc + lengthDst could overflow an int.
        if (lengthSrc > kMaxBytes - lengthDst) {
            PanicMaxBytes();
        }
        RuxAppendBytesToByteArray(objPtr, bytesSrc, lengthSrc);
        return;
    }

    StringRecord *stringPtr = AsString(objPtr);
    if (stringPtr->hasUnicode && !KeepUnicodeFor(objPtr, int64_t{stringPtr->numChars} +
                                                             AppendedChars(appendObjPtr))) {
        // KeepUnicodeFor may have moved the record while shrinking it, so the earlier pointer
        // cannot be used.
        stringPtr = GetString(objPtr);
    }
    if (stringPtr->hasUnicode) {
        // A "string" hands over its characters directly. Another type is read through its text and
        // so keeps its internal form. Appending a value to itself works here because
        // AppendUnicodeToUnicodeRep rebases a source inside its own record.
        if (appendObjPtr->typePtr == &ruxStringType) {
            int numChars;
            Rux_UniChar *unicode = Rux_GetUnicodeFromObj(appendObjPtr, &numChars);
            AppendUnicodeToUnicodeRep(objPtr, unicode, numChars);
        } else {
            int length;
            const char *bytes = Rux_GetStringFromObj(appendObjPtr, &length);
            AppendUtfToUnicodeRep(objPtr, bytes, length);
        }
        return;
    }

    int length;
    const char *bytes = Rux_GetStringFromObj(appendObjPtr, &length);
    // The joined count is worked out beforehand because AppendUtfToUtfRep resets it to -1. Counts
    // of 3 and 4 give 7 without walking the text; if either is unknown, so is the sum.
    int numChars = stringPtr->numChars;
    if (numChars >= 0 && appendObjPtr->typePtr == &ruxStringType &&
        GetString(appendObjPtr)->numChars >= 0) {
        numChars += GetString(appendObjPtr)->numChars;
    } else {
        numChars = -1;
    }
    AppendUtfToUtfRep(objPtr, bytes, length);
    if (numChars >= 0) {
        GetString(objPtr)->numChars = numChars;
    }
}

void Rux_AppendStringsToObjVA(Rux_Obj *objPtr, va_list argList) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_AppendStringsToObj");
    // The argument list must end with a null pointer, which is what stops the loop.
    while (const char *bytes = va_arg(argList, const char *)) {
        Rux_AppendToObj(objPtr, bytes, -1);
    }
}

void Rux_AppendStringsToObj(Rux_Obj *objPtr, ...) {
    va_list argList;
    va_start(argList, objPtr);
    Rux_AppendStringsToObjVA(objPtr, argList);
    va_end(argList);
}

// --------------------------------------------------------------- reversal

Rux_Obj *RuxStringObjReverse(Rux_Obj *objPtr) {
    if (RuxIsPureByteArray(objPtr)) {
        int length;
        unsigned char *from = Rux_GetByteArrayFromObj(objPtr, &length);
        // An unshared value is reversed in place and returned itself; a shared one stays untouched
        // and a new value is returned. Callers must therefore go on with the result, not the
        // argument.
        if (!Rux_IsShared(objPtr)) {
            ReverseBytes(reinterpret_cast<char *>(from), reinterpret_cast<char *>(from), length);
            return objPtr;
        }
        Rux_Obj *newObjPtr = Rux_NewByteArrayObj(nullptr, length);
        unsigned char *to = Rux_GetByteArrayFromObj(newObjPtr, nullptr);
        ReverseBytes(reinterpret_cast<char *>(to), reinterpret_cast<char *>(from), length);
        return newObjPtr;
    }

    StringRecord *stringPtr = AsString(objPtr);
    Rux_Obj *resultPtr = objPtr;

    if (stringPtr->hasUnicode) {
        int numChars = stringPtr->numChars;
        Rux_UniChar *from = stringPtr->unicode;
        Rux_UniChar *to = from;
        if (!Rux_IsShared(objPtr)) {
            for (int i = 0, j = numChars - 1; i < j; i++, j--) {
                std::swap(from[i], from[j]);
            }
        } else {
            // A value made from one character has a 16-bit form and no text, so Rux_SetObjLength
            // below counts in characters. Starting from an empty text value, it would size bytes
            // instead.
            const Rux_UniChar one = 0;
            resultPtr = Rux_NewUnicodeObj(&one, 1);
            Rux_SetObjLength(resultPtr, numChars);
            // Read after the length was set, because growing the record may have moved it.
            to = GetString(resultPtr)->unicode;
            for (int i = 0; i < numChars; i++) {
                to[i] = from[numChars - 1 - i];
            }
        }
        // A character beyond U+FFFF is a high and a low surrogate; reversed
        // unit by unit they come out low first, and are put back in order.
        for (int i = 0; i + 1 < numChars; i++) {
            if (IsLowSurrogate(to[i]) && IsHighSurrogate(to[i + 1])) {
                // The units 0061 D83D DE00 reverse to DE00 D83D 0061, and the swap restores D83D
                // DE00 0061. The extra step then passes over the pair just mended.
                std::swap(to[i], to[i + 1]);
                i++;
            }
        }
    }

    // A new value built above has no text, so this part is skipped for it. An unshared value
    // holding both forms has both reversed, which keeps them in agreement.
    if (resultPtr->bytes != nullptr) {
        int length = objPtr->length;
        char *from = objPtr->bytes;
        if (Rux_IsShared(objPtr)) {
            resultPtr = Rux_NewObj();
            Rux_SetObjLength(resultPtr, length);
        }
        char *to = resultPtr->bytes;
        // With one character per byte the final reversal is enough. Otherwise, 61 C3 A9 first
        // becomes 61 A9 C3 and then C3 A9 61: the order of characters is turned while the bytes of
        // each stay in sequence.
        if (stringPtr->numChars == -1 || stringPtr->numChars < length) {
            // Multi-byte characters are turned around where they stand first,
            // so the final reversal of all bytes puts them back in order.
            int numChars = 0;
            for (int i = 0; i < length; numChars++) {
                Rux_UniChar ch;
                // A sequence cut off by the end of the text is limited to the bytes that remain.
                int n = std::min(RuxUtfToUniChar(from + i, &ch), length - i);
                if (IsHighSurrogate(ch) && i + n < length) {
                    // The two halves of a surrogate pair turn as one character.
                    Rux_UniChar low;
                    int m = std::min(RuxUtfToUniChar(from + i + n, &low), length - i - n);
                    if (IsLowSurrogate(low)) {
                        // The pair is turned as one run of bytes but counted as two characters,
                        // matching how the 16-bit form would hold it.
                        n += m;
                        numChars++;
                    }
                }
                ReverseBytes(to + i, from + i, n);
                i += n;
            }
            // The walk has counted the characters anyway, so the source's record keeps the number.
            stringPtr->numChars = numChars;
            // The half-turned text now lies in the destination, so the last reversal has to read
            // from there and runs in place.
            from = to;
        }
        ReverseBytes(to, from, length);
    }
    return resultPtr;
}

} // extern "C"

// Reports an error to the interpreter where the append functions themselves would panic, so
// callers can test a size before committing to it. The 64-bit argument holds the sum of two int
// lengths; exactly INT_MAX bytes still passes.
int RuxCheckValueSize(Rux_Interp *interp, long long numBytes) {
    if (numBytes <= kMaxBytes) {
        return RUX_OK;
    }
    return RuxRaise(interp, {"max size for a Rux value (", RuxDecimal(kMaxBytes), " bytes) exceeded"},
                    {"RUX", "MEMORY"});
}

extern "C" int RuxTextCanBeMade(Rux_Obj *objPtr) {
    if (objPtr->typePtr == &ruxByteArrayType) {
        // 0x00 and 0x80..0xFF take two bytes of text each.
        const ByteArrayRecord *byteArrayPtr = RuxGetByteArrayRecord(objPtr);
        int used = byteArrayPtr->used;
        // Text is at most twice as long as the bytes, so up to half the limit no scan is needed.
        // Beyond that, each byte that takes two adds one: 00 41 FF gives 3 + 2 = 5.
        if (used <= kMaxBytes / 2) {
            return 1;
        }
        int64_t size = used;
        for (int i = 0; i < used; i++) {
            size += (byteArrayPtr->bytes[i] == 0 || byteArrayPtr->bytes[i] >= 0x80);
        }
        return size <= kMaxBytes;
    }
    if (objPtr->typePtr == &ruxStringType && GetString(objPtr)->hasUnicode) {
        const StringRecord *stringPtr = GetString(objPtr);
        // Each character takes at most 3 bytes, so up to a third of the limit the text fits
        // without being measured.
        if (stringPtr->numChars <= kMaxBytes / 3) {
            return 1;
        }
        int64_t size = 0;
        for (int i = 0; i < stringPtr->numChars; i++) {
            size += UtfCount(stringPtr->unicode[i]);
        }
        return size <= kMaxBytes;
    }
    // For other types, and for strings without a 16-bit form, nothing is measured and the answer
    // is yes.
    return 1;
}

int RuxCheckReadSlow(Rux_Interp *interp, Rux_Obj *objPtr, RuxRead read) {
    // One byte over the limit makes the size check fail every time, so each refusal below carries
    // the same message and error code.
    auto tooLarge = [interp] { return RuxCheckValueSize(interp, int64_t{kMaxBytes} + 1); };
    // Measured and indexed as bytes; only their text and its characters
    // are made from the bytes.
    if (RuxIsPureByteArray(objPtr)) {
        if (read == RuxRead::Length || read == RuxRead::Index) {
            return RUX_OK;
        }
        // The 16-bit form of a byte array has one character per byte, so its byte count is what
        // must stay within the held limit.
        if (!RuxTextCanBeMade(objPtr) ||
            (read == RuxRead::Chars && RuxGetByteArrayRecord(objPtr)->used > kMaxHeldChars)) {
            return tooLarge();
        }
        return RUX_OK;
    }
    if (objPtr->bytes == nullptr &&
        !(RuxTextWaitsOnElements(objPtr) ? RuxAttemptNestedTexts(objPtr)
                                         : RuxTextCanBeMade(objPtr))) {
        return tooLarge();
    }
    if (read == RuxRead::Text || read == RuxRead::Length) {
        return RUX_OK;
    }
    if (objPtr->typePtr == &ruxStringType && GetString(objPtr)->hasUnicode) {
        return RUX_OK;
    }
    // Text of single bytes is indexed without a 16-bit form.
    int numChars = Rux_GetCharLength(objPtr);
    // The exception for Index mirrors Rux_GetUniChar, which reads single-byte text directly.
    // Reading all characters would need the 16-bit form, which cannot hold this many.
    if (numChars <= kMaxHeldChars || (read == RuxRead::Index && numChars == objPtr->length)) {
        return RUX_OK;
    }
    return tooLarge();
}

// A result of -1 means that the case does not qualify and the target is unchanged, so the caller
// has to append another way. Otherwise the result is RUX_OK, or RUX_ERROR when the joined text
// would be too long.
int RuxAppendTextFast(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *appendObjPtr) {
    // Needs a "string" target with text and no 16-bit form. A value appended to itself is turned
    // away, so the source cannot be the buffer being extended.
    if (objPtr->typePtr != &ruxStringType || objPtr->bytes == nullptr ||
        objPtr->length > kMaxHeldChars || GetString(objPtr)->hasUnicode || appendObjPtr == objPtr) {
        return -1;
    }
    if (appendObjPtr->bytes == nullptr) {
        if (appendObjPtr->typePtr != &ruxIntType) {
            return -1;
        }
        Rux_GetString(appendObjPtr);
    }
    const int numBytes = appendObjPtr->length;
    if (numBytes > kMaxHeldChars) {
        return -1;
    }
    if (RuxCheckValueSize(interp, static_cast<long long>(objPtr->length) + numBytes) != RUX_OK) {
        return RUX_ERROR;
    }
    if (numBytes == 0) {
        return RUX_OK;
    }
    StringRecord *stringPtr = GetString(objPtr);
    // The sum of the two cached counts is taken before appending, since the slower path below
    // resets the target's count to -1. It is stored at the end for both paths.
    int numChars = stringPtr->numChars;
    if (numChars >= 0 && appendObjPtr->typePtr == &ruxStringType &&
        GetString(appendObjPtr)->numChars >= 0) {
        numChars += GetString(appendObjPtr)->numChars;
    } else {
        numChars = -1;
    }
    const int newLength = objPtr->length + numBytes;
    // With enough room the bytes are copied straight in; otherwise the general append grows the
    // buffer with room to spare, so that following calls can take the short way.
    if (newLength > Room(objPtr, stringPtr)) {
        AppendUtfToUtfRep(objPtr, appendObjPtr->bytes, numBytes);
        stringPtr = GetString(objPtr);
    } else {
        memmove(objPtr->bytes + objPtr->length, appendObjPtr->bytes, static_cast<size_t>(numBytes));
        objPtr->bytes[newLength] = '\0';
        objPtr->length = newLength;
        stringPtr->hasUnicode = 0;
    }
    stringPtr->numChars = numChars;
    return RUX_OK;
}

// Follows Rux_AppendObjToObj's choice of form, so that what is measured is
// what would be appended to; only the text a value already needs is made.
int RuxCheckAppendSize(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *appendObjPtr) {
    // An empty source adds nothing, so the append is allowed without looking at the target.
    if (appendObjPtr->bytes == ruxEmptyStringRep) {
        return RUX_OK;
    }
    // Text onto text with no 16-bit form, the usual append: only the joined
    // length can fail.  An integer's text is short and always made.
    if (objPtr->bytes != nullptr && objPtr->length <= kMaxHeldChars &&
        !(objPtr->typePtr == &ruxStringType && GetString(objPtr)->hasUnicode)) {
        if (appendObjPtr->bytes == nullptr && appendObjPtr->typePtr == &ruxIntType) {
            Rux_GetString(appendObjPtr);
        }
        if (appendObjPtr->bytes != nullptr && appendObjPtr->length <= kMaxHeldChars) {
            return RuxCheckValueSize(interp, static_cast<long long>(objPtr->length) +
                                                 appendObjPtr->length);
        }
    }
    // Two byte arrays are joined as bytes, so their lengths are compared with the limit and no
    // text is made.
    if (RuxIsPureByteArray(appendObjPtr) &&
        (RuxIsPureByteArray(objPtr) || objPtr->bytes == ruxEmptyStringRep)) {
        int lengthSrc, lengthDst;
        Rux_GetByteArrayFromObj(appendObjPtr, &lengthSrc);
        Rux_GetByteArrayFromObj(objPtr, &lengthDst);
        return RuxCheckValueSize(interp, static_cast<long long>(lengthSrc) + lengthDst);
    }
    // Onto a 16-bit form that can hold the result the characters are
    // appended there; past what it can hold the texts are joined.
    if (objPtr->typePtr == &ruxStringType && GetString(objPtr)->hasUnicode) {
        // AppendedChars below may build the source's text, so whether that text can exist is
        // checked first.
        if (RuxCheckRead(interp, appendObjPtr, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        // When the joined characters fit the 16-bit form, the append stays there and the length of
        // the target's text does not matter.
        if (GetString(objPtr)->numChars + AppendedChars(appendObjPtr) <= kMaxHeldChars) {
            return RUX_OK;
        }
    }
    // From here the two texts would be joined. Both must be possible to make before the lengths
    // are read, because reading them builds any text that is missing.
    if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK ||
        RuxCheckRead(interp, appendObjPtr, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int lengthDst, lengthSrc;
    Rux_GetStringFromObj(objPtr, &lengthDst);
    Rux_GetStringFromObj(appendObjPtr, &lengthSrc);
    return RuxCheckValueSize(interp, static_cast<long long>(lengthSrc) + lengthDst);
}
