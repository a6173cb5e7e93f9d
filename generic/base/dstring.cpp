// dstring.cpp - dynamic strings: byte buffers that live on the caller's stack
// and move to the heap only when they outgrow their 200 inline bytes.
#include "base/baseInt.h"

#include <limits.h>

namespace {

// The room an append of newSize bytes in all asks for: twice the need, but
// never past what an int can count.
int64_t DoubledSpace(int64_t newSize) {
    return newSize * 2 > INT_MAX ? newSize + 1 : newSize * 2;
}

// Grows the buffer so that it holds at least newSpace bytes.  Sizes are
// worked out in 64 bits: doubling a buffer past 1 GB must not wrap, and a
// text that cannot be counted in an int cannot become a value either.
void GrowTo(Rux_DString *dsPtr, int64_t newSpace) {
    if (newSpace > INT_MAX) {
        Rux_Panic("max size for a Rux value (%d bytes) exceeded", INT_MAX);
    }
    if (dsPtr->string == dsPtr->staticSpace) {
        char *newString = Rux_Alloc(static_cast<unsigned>(newSpace));
        memcpy(newString, dsPtr->string, static_cast<size_t>(dsPtr->length));
        dsPtr->string = newString;
    } else {
        dsPtr->string = Rux_Realloc(dsPtr->string, static_cast<unsigned>(newSpace));
    }
    dsPtr->spaceAvl = static_cast<int>(newSpace);
}

} // namespace

extern "C" {

void Rux_DStringInit(Rux_DString *dsPtr) {
    dsPtr->string = dsPtr->staticSpace;
    dsPtr->length = 0;
    dsPtr->spaceAvl = RUX_DSTRING_STATIC_SIZE;
    dsPtr->staticSpace[0] = '\0';
}

char *Rux_DStringAppend(Rux_DString *dsPtr, const char *bytes, int length) {
    if (length < 0) {
        length = static_cast<int>(strlen(bytes));
    }
    int64_t newSize = static_cast<int64_t>(length) + dsPtr->length;
    if (newSize >= dsPtr->spaceAvl) {
        // Appending part of the string to itself: the source moves with the
        // buffer, so find it again by its offset after the growth.
        uintptr_t offset = reinterpret_cast<uintptr_t>(bytes) -
                           reinterpret_cast<uintptr_t>(dsPtr->string);
        bool inside = offset < static_cast<uintptr_t>(dsPtr->spaceAvl);
        GrowTo(dsPtr, DoubledSpace(newSize));
        if (inside) {
            bytes = dsPtr->string + offset;
        }
    }
    memmove(dsPtr->string + dsPtr->length, bytes, static_cast<size_t>(length));
    dsPtr->length += length;
    dsPtr->string[dsPtr->length] = '\0';
    return dsPtr->string;
}

char *Rux_DStringAppendElement(Rux_DString *dsPtr, const char *element) {
    int needSpace = RuxNeedSpace(dsPtr->string, dsPtr->string + dsPtr->length);
    // After a separating space the element is not first, so a "#" cannot
    // start a comment and needs no quoting.
    int flags = needSpace ? ELEMENT_HASH_OK : 0;
    int newSize = dsPtr->length + needSpace + RuxScanElement(element, -1, &flags);
    if (newSize >= dsPtr->spaceAvl) {
        GrowTo(dsPtr, newSize * 2);
    }
    char *dst = dsPtr->string + dsPtr->length;
    if (needSpace) {
        *dst++ = ' ';
        dsPtr->length++;
    }
    dsPtr->length += RuxConvertElement(element, -1, dst, flags);
    dsPtr->string[dsPtr->length] = '\0';
    return dsPtr->string;
}

void Rux_DStringSetLength(Rux_DString *dsPtr, int length) {
    if (length < 0) {
        length = 0;
    }
    if (length >= dsPtr->spaceAvl) {
        int64_t newSpace = static_cast<int64_t>(dsPtr->spaceAvl) * 2;
        if (newSpace < static_cast<int64_t>(length) + 1) {
            newSpace = static_cast<int64_t>(length) + 1;
        } else if (newSpace > INT_MAX) {
            newSpace = INT_MAX;
        }
        GrowTo(dsPtr, newSpace);
    }
    dsPtr->length = length;
    dsPtr->string[length] = '\0';
}

void Rux_DStringFree(Rux_DString *dsPtr) {
    if (dsPtr->string != dsPtr->staticSpace) {
        Rux_Free(dsPtr->string);
    }
    Rux_DStringInit(dsPtr);
}

void Rux_DStringStartSublist(Rux_DString *dsPtr) {
    if (RuxNeedSpace(dsPtr->string, dsPtr->string + dsPtr->length)) {
        Rux_DStringAppend(dsPtr, " {", 2);
    } else {
        Rux_DStringAppend(dsPtr, "{", 1);
    }
}

void Rux_DStringEndSublist(Rux_DString *dsPtr) {
    Rux_DStringAppend(dsPtr, "}", 1);
}

} // extern "C"

// ---------------------------------------------------------------- values

extern "C" {

void RuxDStringAppendObj(Rux_DString *dsPtr, Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    Rux_DStringAppend(dsPtr, bytes, length);
}

void RuxDStringAppendDString(Rux_DString *dsPtr, Rux_DString *toAppendPtr) {
    Rux_DStringAppend(dsPtr, toAppendPtr->string, toAppendPtr->length);
}

Rux_Obj *RuxDStringToObj(Rux_DString *dsPtr) {
    Rux_Obj *objPtr;
    if (dsPtr->length == 0) {
        RuxNewObj(objPtr);
        if (dsPtr->string != dsPtr->staticSpace) {
            Rux_Free(dsPtr->string);
        }
    } else if (dsPtr->string == dsPtr->staticSpace) {
        objPtr = Rux_NewStringObj(dsPtr->string, dsPtr->length);
    } else {
        // A heap buffer already is what a string form needs: hand it over.
        RuxNewObj(objPtr);
        objPtr->bytes = dsPtr->string;
        objPtr->length = dsPtr->length;
    }
    dsPtr->string = dsPtr->staticSpace;
    dsPtr->length = 0;
    dsPtr->spaceAvl = RUX_DSTRING_STATIC_SIZE;
    dsPtr->staticSpace[0] = '\0';
    return objPtr;
}

} // extern "C"
