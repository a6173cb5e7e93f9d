// listtext.h - writing a run of elements as list text: the string forms of
// lists and dictionaries and Rux_Merge all do it the same way.
//
// Two passes over the elements: the first measures each one and chooses its
// quoting, the second writes it.  The choices wait in between in flags that
// small counts keep on the stack.
#ifndef RUX_BASE_LISTTEXT_H
#define RUX_BASE_LISTTEXT_H

#include "ruxInt.h"

#include <climits>
#include <cstdlib>

// A panic hook may return; going on from an impossible size would write past
// the buffer, so this never returns.
[[noreturn]] inline void RuxListTextTooLarge() {
    Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    abort();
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
// with its length in *lengthPtr.
template <typename ForEach>
char *RuxJoinElements(int count, ForEach &&forEach, int *lengthPtr) {
    RuxElementFlags flags(count);
    long long bytesNeeded = 0;
    int i = 0;
    forEach([&](const char *elem, int length) {
        flags[i] = i > 0 ? ELEMENT_HASH_OK : 0;
        bytesNeeded += RuxScanElement(elem, length, &flags[i]);
        if (bytesNeeded > INT_MAX) {
            RuxListTextTooLarge();
        }
        i++;
    });
    if (bytesNeeded > static_cast<long long>(INT_MAX) - count + 1) {
        RuxListTextTooLarge();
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

#endif
