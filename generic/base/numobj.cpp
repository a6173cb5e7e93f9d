// numobj.cpp - integer, double and boolean values, and the getters through
// which all code reads a number or a truth value from any value.
//
// Every getter looks at the value's current type first and calls the number
// parser only when that is not a number yet, so reading a number twice costs
// one type comparison the second time.  Booleans are "int" 0 or 1 when the
// library makes them; a boolean word read from a script stays a
// "booleanString" that keeps its text.
#include "base/baseInt.h"

#include <math.h>

#include <string_view>

namespace {

void UpdateStringOfInt(Rux_Obj *objPtr);
void UpdateStringOfDouble(Rux_Obj *objPtr);
int SetIntFromAny(Rux_Interp *interp, Rux_Obj *objPtr);
int SetDoubleFromAny(Rux_Interp *interp, Rux_Obj *objPtr);
int SetBooleanFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

} // namespace

extern "C" {

const Rux_ObjType ruxIntType = {"int", nullptr, nullptr, UpdateStringOfInt, SetIntFromAny};
const Rux_ObjType ruxDoubleType = {"double", nullptr, nullptr, UpdateStringOfDouble,
                                   SetDoubleFromAny};
const Rux_ObjType ruxBooleanType = {"booleanString", nullptr, nullptr, nullptr,
                                    SetBooleanFromAny};
// Registered under the old name so that conversions by name keep working;
// converting through it yields a "booleanString" or "int" value, never one
// of this type.
const Rux_ObjType oldBooleanType = {"boolean", nullptr, nullptr, nullptr, SetBooleanFromAny};

} // extern "C"

namespace {

constexpr long kIntRange = 4294967295L; // what an int may read: -UINT_MAX .. UINT_MAX

Rux_Obj *NewNumberObj() {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    objPtr->bytes = nullptr;
    return objPtr;
}

// The common tail of every setter: the old forms go, the new number stays
// without text until somebody asks for it.
void ResetToNumber(Rux_Obj *objPtr) {
    RuxFreeIntRep(objPtr);
    Rux_InvalidateStringRep(objPtr);
}

void SetLong(Rux_Obj *objPtr, long value) {
    ResetToNumber(objPtr);
    objPtr->internalRep.longValue = value;
    objPtr->typePtr = &ruxIntType;
}

void SetDouble(Rux_Obj *objPtr, double value) {
    ResetToNumber(objPtr);
    objPtr->internalRep.doubleValue = value;
    objPtr->typePtr = &ruxDoubleType;
}

void SetStringRep(Rux_Obj *objPtr, const char *text, size_t length) {
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(objPtr->bytes, text, length + 1);
    objPtr->length = static_cast<int>(length);
}

void UpdateStringOfInt(Rux_Obj *objPtr) {
    char buffer[24];
    int length = RuxFormatInt(buffer, objPtr->internalRep.longValue);
    SetStringRep(objPtr, buffer, static_cast<size_t>(length));
}

void UpdateStringOfDouble(Rux_Obj *objPtr) {
    // Room for a sign, 17 digits, a point and a three-digit exponent, or a
    // NaN with its payload.
    char buffer[32];
    Rux_PrintDouble(nullptr, objPtr->internalRep.doubleValue, buffer);
    SetStringRep(objPtr, buffer, strlen(buffer));
}

void Overflow(Rux_Interp *interp, const char *message) {
    if (interp == nullptr) {
        return;
    }
    RuxRaise(interp, {message}, {"ARITH", "IOVERFLOW", message});
}

constexpr char kTooLarge[] = "integer value too large to represent";

// A 0 when the string form is a boolean word; the value then becomes "int"
// (for 0 and 1) or "booleanString" (for the words).
int ParseBoolean(Rux_Obj *objPtr) {
    // No boolean word is too long to be text; the caller reports the size.
    if (RuxCheckRead(nullptr, objPtr, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *str = Rux_GetStringFromObj(objPtr, &length);
    if (length == 0 || length > 5) {
        return RUX_ERROR;
    }

    int newBool;
    const Rux_ObjType *newType = &ruxBooleanType;
    if (str[0] == '0' || str[0] == '1') {
        if (length != 1) {
            return RUX_ERROR;
        }
        newBool = str[0] - '0';
        newType = &ruxIntType;
    } else {
        char lower[6];
        for (int i = 0; i < length; i++) {
            char c = str[i];
            switch (c) {
            case 'A': case 'E': case 'F': case 'L': case 'N': case 'O':
            case 'R': case 'S': case 'T': case 'U': case 'Y':
                c = static_cast<char>(c - 'A' + 'a');
                break;
            case 'a': case 'e': case 'f': case 'l': case 'n': case 'o':
            case 'r': case 's': case 't': case 'u': case 'y':
                break;
            default:
                return RUX_ERROR;
            }
            lower[i] = c;
        }
        std::string_view word(lower, static_cast<size_t>(length));
        auto prefixOf = [&](std::string_view full) { return full.substr(0, word.size()) == word; };
        switch (lower[0]) {
        case 'f':
            if (!prefixOf("false")) return RUX_ERROR;
            newBool = 0;
            break;
        case 'n':
            if (!prefixOf("no")) return RUX_ERROR;
            newBool = 0;
            break;
        case 't':
            if (!prefixOf("true")) return RUX_ERROR;
            newBool = 1;
            break;
        case 'y':
            if (!prefixOf("yes")) return RUX_ERROR;
            newBool = 1;
            break;
        case 'o':
            // A lone "o" could be either word.
            if (length < 2) return RUX_ERROR;
            if (prefixOf("on")) {
                newBool = 1;
            } else if (prefixOf("off")) {
                newBool = 0;
            } else {
                return RUX_ERROR;
            }
            break;
        default:
            return RUX_ERROR;
        }
    }

    RuxFreeIntRep(objPtr);
    objPtr->internalRep.longValue = newBool;
    objPtr->typePtr = newType;
    return RUX_OK;
}

int SetIntFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (objPtr->typePtr == &ruxIntType) {
        return RUX_OK;
    }
    long ignored;
    return Rux_GetLongFromObj(interp, objPtr, &ignored);
}

int SetDoubleFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    return RuxParseNumber(interp, objPtr, "floating-point number", nullptr, -1, nullptr, 0);
}

int SetBooleanFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    // Without text only a 0 or 1 is a boolean: numbers are not boolean words.
    if (objPtr->bytes == nullptr) {
        if (objPtr->typePtr == &ruxIntType) {
            long value = objPtr->internalRep.longValue;
            if (value == 0 || value == 1) {
                return RUX_OK;
            }
            goto badBoolean;
        }
        if (objPtr->typePtr == &ruxDoubleType || objPtr->typePtr == &ruxBignumType) {
            goto badBoolean;
        }
    }
    if (ParseBoolean(objPtr) == RUX_OK) {
        return RUX_OK;
    }

badBoolean:
    if (interp != nullptr) {
        if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        int length;
        const char *str = Rux_GetStringFromObj(objPtr, &length);
        Rux_Obj *msg = Rux_NewStringObj("expected boolean value but got \"", -1);
        Rux_AppendLimitedToObj(msg, str, length, 50, "");
        Rux_AppendToObj(msg, "\"", 1);
        return RuxRaise(interp, msg, {"RUX", "VALUE", "BOOLEAN"});
    }
    return RUX_ERROR;
}

// Runs a getter on a value that borrows the caller's string from the C
// stack; the value must leave as unshared as it came.
template <typename Getter>
int WithStackValue(const char *src, Getter getter) {
    Rux_Obj obj;
    obj.refCount = 1;
    obj.bytes = const_cast<char *>(src);
    obj.length = static_cast<int>(strlen(src));
    obj.typePtr = nullptr;
    int code = getter(&obj);
    if (obj.refCount > 1) {
        Rux_Panic("invalid sharing of Rux_Obj on C stack");
    }
    RuxFreeIntRep(&obj);
    return code;
}

Rux_ThreadDataKey scratchBignumKey;

} // namespace

extern "C" {

void RuxExpectedIntegerError(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (interp == nullptr || RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
        return;
    }
    int length;
    const char *text = Rux_GetStringFromObj(objPtr, &length);
    RuxRaise(interp, {"expected integer but got \"", {text, static_cast<size_t>(length)}, "\""},
             {"RUX", "VALUE", "INTEGER"});
}

// ------------------------------------------------------------ constructors

Rux_Obj *Rux_NewIntObj(int intValue) {
    return Rux_NewLongObj(intValue);
}

Rux_Obj *Rux_NewLongObj(long longValue) {
    Rux_Obj *objPtr = NewNumberObj();
    objPtr->internalRep.longValue = longValue;
    objPtr->typePtr = &ruxIntType;
    return objPtr;
}

Rux_Obj *Rux_DbNewLongObj(long longValue, const char *, int) {
    return Rux_NewLongObj(longValue);
}

Rux_Obj *Rux_NewWideIntObj(Rux_WideInt wideValue) {
    return Rux_NewLongObj(wideValue);
}

Rux_Obj *Rux_DbNewWideIntObj(Rux_WideInt wideValue, const char *, int) {
    return Rux_NewLongObj(wideValue);
}

Rux_Obj *Rux_NewBooleanObj(int boolValue) {
    return Rux_NewLongObj(boolValue != 0);
}

Rux_Obj *Rux_DbNewBooleanObj(int boolValue, const char *, int) {
    return Rux_NewLongObj(boolValue != 0);
}

Rux_Obj *Rux_NewDoubleObj(double doubleValue) {
    Rux_Obj *objPtr = NewNumberObj();
    objPtr->internalRep.doubleValue = doubleValue;
    objPtr->typePtr = &ruxDoubleType;
    return objPtr;
}

Rux_Obj *Rux_DbNewDoubleObj(double doubleValue, const char *, int) {
    return Rux_NewDoubleObj(doubleValue);
}

// ----------------------------------------------------------------- setters

void Rux_SetIntObj(Rux_Obj *objPtr, int intValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetIntObj");
    SetLong(objPtr, intValue);
}

void Rux_SetLongObj(Rux_Obj *objPtr, long longValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetLongObj");
    SetLong(objPtr, longValue);
}

void Rux_SetWideIntObj(Rux_Obj *objPtr, Rux_WideInt wideValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetWideIntObj");
    SetLong(objPtr, wideValue);
}

void Rux_SetBooleanObj(Rux_Obj *objPtr, int boolValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetBooleanObj");
    SetLong(objPtr, boolValue != 0);
}

void Rux_SetDoubleObj(Rux_Obj *objPtr, double doubleValue) {
    RUX_CHECK_UNSHARED(objPtr, "Rux_SetDoubleObj");
    SetDouble(objPtr, doubleValue);
}

// ----------------------------------------------------------------- getters

int Rux_GetLongFromObj(Rux_Interp *interp, Rux_Obj *objPtr, long *longPtr) {
    for (;;) {
        if (objPtr->typePtr == &ruxIntType) {
            *longPtr = objPtr->internalRep.longValue;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxDoubleType) {
            RuxExpectedIntegerError(interp, objPtr);
            return RUX_ERROR;
        }
        if (objPtr->typePtr == &ruxBignumType) {
            // Magnitudes up to 2^64 - 1 are read, those from 2^63 up wrapping.
            mp_int big;
            RuxUnpackBignum(objPtr, &big);
            Rux_WideUInt magnitude;
            if (RuxBignumMagnitude(&big, &magnitude)) {
                *longPtr = static_cast<long>(big.sign == MP_NEG ? 0 - magnitude : magnitude);
                return RUX_OK;
            }
            Overflow(interp, kTooLarge);
            return RUX_ERROR;
        }
        if (RuxParseNumber(interp, objPtr, "integer", nullptr, -1, nullptr,
                           NUMBER_INTEGER_ONLY) != RUX_OK) {
            return RUX_ERROR;
        }
    }
}

int Rux_GetWideIntFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_WideInt *widePtr) {
    long value;
    if (Rux_GetLongFromObj(interp, objPtr, &value) != RUX_OK) {
        return RUX_ERROR;
    }
    *widePtr = value;
    return RUX_OK;
}

int Rux_GetIntFromObj(Rux_Interp *interp, Rux_Obj *objPtr, int *intPtr) {
    long value;
    if (objPtr->typePtr == &ruxIntType) {
        value = objPtr->internalRep.longValue;
    } else if (Rux_GetLongFromObj(interp, objPtr, &value) != RUX_OK) {
        return RUX_ERROR;
    }
    if (value < -kIntRange || value > kIntRange) {
        Overflow(interp, "integer value too large to represent as non-long integer");
        return RUX_ERROR;
    }
    *intPtr = static_cast<int>(static_cast<unsigned int>(value));
    return RUX_OK;
}

int Rux_GetDoubleFromObj(Rux_Interp *interp, Rux_Obj *objPtr, double *doublePtr) {
    for (;;) {
        if (objPtr->typePtr == &ruxDoubleType) {
            if (isnan(objPtr->internalRep.doubleValue)) {
                if (interp != nullptr) {
                    RuxRaise(interp, {"floating point value is Not a Number"},
                             {"RUX", "VALUE", "DOUBLE", "NAN"});
                }
                return RUX_ERROR;
            }
            *doublePtr = objPtr->internalRep.doubleValue;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxIntType) {
            *doublePtr = static_cast<double>(objPtr->internalRep.longValue);
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxBignumType) {
            mp_int big;
            RuxUnpackBignum(objPtr, &big);
            *doublePtr = RuxBignumToDouble(&big);
            return RUX_OK;
        }
        if (RuxParseNumber(interp, objPtr, "floating-point number", nullptr, -1, nullptr, 0) !=
            RUX_OK) {
            return RUX_ERROR;
        }
    }
}

int Rux_GetBooleanFromObj(Rux_Interp *interp, Rux_Obj *objPtr, int *boolPtr) {
    for (;;) {
        if (objPtr->typePtr == &ruxIntType) {
            *boolPtr = objPtr->internalRep.longValue != 0;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxBooleanType) {
            *boolPtr = static_cast<int>(objPtr->internalRep.longValue);
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxDoubleType) {
            double value;
            if (Rux_GetDoubleFromObj(interp, objPtr, &value) != RUX_OK) {
                return RUX_ERROR;
            }
            *boolPtr = value != 0.0;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxBignumType) {
            // Never zero: zero is always an "int".
            *boolPtr = 1;
            return RUX_OK;
        }
        // Any number is a boolean as well: zero is false, the rest true.
        if (ParseBoolean(objPtr) != RUX_OK &&
            RuxParseNumber(interp, objPtr, "boolean value", nullptr, -1, nullptr, 0) != RUX_OK) {
            return RUX_ERROR;
        }
    }
}

int RuxGetNumberFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_ClientData *clientDataPtr,
                        int *typePtr) {
    for (;;) {
        if (objPtr->typePtr == &ruxDoubleType) {
            *clientDataPtr = &objPtr->internalRep.doubleValue;
            *typePtr = isnan(objPtr->internalRep.doubleValue) ? RUX_NUMBER_NAN : RUX_NUMBER_DOUBLE;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxIntType) {
            *clientDataPtr = &objPtr->internalRep.longValue;
            *typePtr = RUX_NUMBER_LONG;
            return RUX_OK;
        }
        if (objPtr->typePtr == &ruxBignumType) {
            // Lent, not copied: the next call on this thread overwrites it.
            auto *bigPtr = static_cast<mp_int *>(Rux_GetThreadData(&scratchBignumKey, sizeof(mp_int)));
            RuxUnpackBignum(objPtr, bigPtr);
            *clientDataPtr = bigPtr;
            *typePtr = RUX_NUMBER_BIG;
            return RUX_OK;
        }
        if (RuxParseNumber(interp, objPtr, "number", nullptr, -1, nullptr, 0) != RUX_OK) {
            return RUX_ERROR;
        }
    }
}

// ---------------------------------------------------- string-only getters

int Rux_GetInt(Rux_Interp *interp, const char *src, int *intPtr) {
    return WithStackValue(src, [&](Rux_Obj *objPtr) { return Rux_GetIntFromObj(interp, objPtr, intPtr); });
}

int Rux_GetDouble(Rux_Interp *interp, const char *src, double *doublePtr) {
    return WithStackValue(src, [&](Rux_Obj *objPtr) {
        return Rux_GetDoubleFromObj(interp, objPtr, doublePtr);
    });
}

// Converts by type rather than through Rux_GetBooleanFromObj, so that only
// 0, 1 and the boolean words are accepted here.
int Rux_GetBoolean(Rux_Interp *interp, const char *src, int *boolPtr) {
    return WithStackValue(src, [&](Rux_Obj *objPtr) {
        int code = Rux_ConvertToType(interp, objPtr, &ruxBooleanType);
        if (code == RUX_OK) {
            *boolPtr = static_cast<int>(objPtr->internalRep.longValue);
        }
        return code;
    });
}

} // extern "C"
