// listtext.h - what the readers and writers of list text share: the string
// forms of lists and dictionaries, Rux_Merge and the concatenations.
//
// Writing takes two passes over the elements: the first measures each one
// and chooses its quoting, the second writes it.  The choices wait in between
// in flags that small counts keep on the stack.
#ifndef RUX_BASE_LISTTEXT_H
#define RUX_BASE_LISTTEXT_H

#include "base/baseInt.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// A panic hook may return; going on from an impossible size would write past
// the buffer, so this never returns.
[[noreturn]] inline void RuxListTextTooLarge() {
    Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    abort();
}

// A list or dictionary with no text yet: writing its text would write the
// texts of its elements first.
inline bool RuxTextWaitsOnElements(const Rux_Obj *objPtr) {
    return objPtr->bytes == nullptr &&
           (objPtr->typePtr == &ruxListType || objPtr->typePtr == &ruxDictType);
}

class RuxElementFlags {
public:
    explicit RuxElementFlags(int count)
        : flags_(count <= kLocal ? local_
                                 : reinterpret_cast<int *>(Rux_Alloc(
                                       static_cast<unsigned>(count) * sizeof(int)))) {}
    ~RuxElementFlags() {
        if (flags_ != local_) {
            Rux_Free(reinterpret_cast<char *>(flags_));
        }
    }
    RuxElementFlags(const RuxElementFlags &) = delete;
    RuxElementFlags &operator=(const RuxElementFlags &) = delete;
    int &operator[](int i) { return flags_[i]; }

private:
    static constexpr int kLocal = 20;
    int local_[kLocal];
    int *flags_;
};

// forEach(visit) must call visit(bytes, length) once for each of the count
// elements (count at least 1), in the same order both times it is called; a
// length of -1 runs to the NUL.  Returns the text from Rux_Alloc, NUL-ended,
// with its length in *lengthPtr, or null when the text would pass the
// largest int: the caller decides whether that panics.
template <typename ForEach>
char *RuxJoinElements(int count, ForEach &&forEach, int *lengthPtr) {
    RuxElementFlags flags(count);
    long long bytesNeeded = 0;
    bool tooLarge = false;
    int i = 0;
    forEach([&](const char *elem, int length) {
        if (tooLarge) {
            return;
        }
        // An element takes at least its own bytes: a text that passes the
        // limit with them alone is not scanned further.
        if (bytesNeeded + length > INT_MAX) {
            tooLarge = true;
            return;
        }
        flags[i] = i > 0 ? ELEMENT_HASH_OK : 0;
        bytesNeeded += RuxScanElement(elem, length, &flags[i]);
        tooLarge = bytesNeeded > INT_MAX;
        i++;
    });
    if (tooLarge || bytesNeeded > static_cast<long long>(INT_MAX) - count + 1) {
        return nullptr;
    }
    bytesNeeded += count;

    char *bytes = Rux_Alloc(static_cast<unsigned>(bytesNeeded));
    char *dst = bytes;
    i = 0;
    forEach([&](const char *elem, int length) {
        dst += RuxConvertElement(elem, length, dst, flags[i] | (i > 0 ? ELEMENT_HASH_OK : 0));
        *dst++ = ' ';
        i++;
    });
    dst[-1] = '\0';
    *lengthPtr = static_cast<int>(dst - 1 - bytes);
    return bytes;
}

// An element cut out of list text, with no references yet: literal bytes are
// copied as they are, others with their backslash sequences replaced.
inline Rux_Obj *RuxNewListElement(const char *start, int size, int literal) {
    Rux_Obj *elemPtr;
    RuxNewObj(elemPtr);
    if (size > 0) {
        char *bytes = Rux_Alloc(static_cast<unsigned>(size) + 1);
        int length;
        if (literal) {
            memcpy(bytes, start, static_cast<size_t>(size));
            bytes[size] = '\0';
            length = size;
        } else {
            length = RuxCopyAndCollapse(size, start, bytes);
        }
        if (length == 0) {
            Rux_Free(bytes);
        } else {
            elemPtr->bytes = bytes;
            elemPtr->length = length;
        }
    }
    return elemPtr;
}

// Cuts the white space off both ends of an element being concatenated, but
// keeps the byte that a final backslash escapes.  Returns the length left.
inline int RuxTrimConcatElement(const char **elementPtr, int length) {
    static constexpr char kTrimSet[] = " \f\v\r\t\n";
    constexpr int kTrimLength = sizeof(kTrimSet) - 1;
    int trim = RuxTrimLeft(*elementPtr, length, kTrimSet, kTrimLength);
    *elementPtr += trim;
    length -= trim;
    trim = RuxTrimRight(*elementPtr, length, kTrimSet, kTrimLength);
    if (trim > 0 && (*elementPtr)[length - trim - 1] == '\\') {
        trim--;
    }
    return length - trim;
}

#endif
