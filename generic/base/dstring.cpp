// dstring.cpp - dynamic strings: byte buffers that live on the caller's stack
// and move to the heap only when they outgrow their 200 inline bytes.
#include "ruxInt.h"

namespace {

// Grows the buffer so that it holds at least newSpace bytes.
void GrowTo(Rux_DString *dsPtr, int newSpace) {
    if (dsPtr->string == dsPtr->staticSpace) {
        char *newString = Rux_Alloc(static_cast<unsigned>(newSpace));
        memcpy(newString, dsPtr->string, static_cast<size_t>(dsPtr->length));
        dsPtr->string = newString;
    } else {
        dsPtr->string = Rux_Realloc(dsPtr->string, static_cast<unsigned>(newSpace));
    }
    dsPtr->spaceAvl = newSpace;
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
    int newSize = length + dsPtr->length;
    if (newSize >= dsPtr->spaceAvl) {
        GrowTo(dsPtr, newSize * 2);
    }
    memcpy(dsPtr->string + dsPtr->length, bytes, static_cast<size_t>(length));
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
        int newSpace = dsPtr->spaceAvl * 2;
        if (newSpace < length + 1) {
            newSpace = length + 1;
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
