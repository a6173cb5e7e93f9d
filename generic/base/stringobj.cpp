// stringobj.cpp - string values with 16-bit characters.
#include "ruxInt.h"

// Placeholder: the operations of string values come with this area.
extern "C" const Rux_ObjType ruxStringType = {"string", nullptr, nullptr, nullptr, nullptr};

// Interim constructor so lower layers can build messages; the full string
// value calls come with this area.
extern "C" Rux_Obj *Rux_NewStringObj(const char *bytes, int length) {
    if (length < 0) {
        length = bytes == nullptr ? 0 : static_cast<int>(strlen(bytes));
    }
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    if (length > 0) {
        objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(objPtr->bytes, bytes, static_cast<size_t>(length));
        objPtr->bytes[length] = '\0';
        objPtr->length = length;
    }
    return objPtr;
}
