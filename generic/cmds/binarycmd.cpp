// binarycmd.cpp - the binary command: format and scan of byte layouts, and
// the hex, uuencode and base64 encoders and decoders.
//
// format measures its whole result before writing a byte, in 64 bits so that
// no count can wrap the size round, and fills one zeroed byte array.  scan
// reads its fields in place and shares one value per distinct small integer
// while it runs.  Every buffer whose size a script chooses comes from the
// attempt allocator: a size that cannot be had is an error, not the end of
// the process.
#include "ruxInt.h"

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// ------------------------------------------------------------ field specs

constexpr int64_t kCountAll = -1;
// Kept apart from a written count of 0: a bare "a" stands for one byte, while "a0" stands for none
// and still uses up an argument. For the numeric types it also means one plain number, where any
// written count, even 1, means a list.
constexpr int64_t kCountNone = -2;
// A decimal count past the largest int: no field may have it, in format or
// scan, so the command fails on it before anything is sized or read.
constexpr int64_t kCountTooLarge = -3;

// One parsed field. typePtr points into the text of the format itself, so a spec is good only
// while that text stays in place.
struct FieldSpec {
    const char *typePtr; // the type character in the format string
    int textLength;      // bytes of the field as written, type to count
    // The same byte as *typePtr, held unsigned so that a byte of 0x80 or above does not turn
    // negative in the switches.
    unsigned char type;
    // Accepted after any type character, but read only when scan turns bytes into an integer;
    // format ignores it.
    bool isUnsigned;
    int64_t count; // kCountAll, kCountNone, kCountTooLarge or the decimal count
};

// Reads the next field of the format; false at its end.
bool GetFormatSpec(const char **cursorPtr, const char *end, FieldSpec *specPtr) {
    // Works on a copy of the cursor and stores it back on both ways out, so the two passes of
    // format can walk the same string and see the same fields. For "su12 a" the first call gives
    // type s, unsigned, count 12 and textLength 4, and the second gives type a with kCountNone.
    const char *p = *cursorPtr;
    while (p < end && *p == ' ') {
        p++;
    }
    if (p >= end) {
        *cursorPtr = p;
        return false;
    }
    specPtr->typePtr = p;
    // Takes one byte whatever it is; telling whether the type exists is left to the callers'
    // switches.
    specPtr->type = static_cast<unsigned char>(*p++);
    specPtr->isUnsigned = false;
    if (p < end && *p == 'u') {
        specPtr->isUnsigned = true;
        p++;
    }
    if (p < end && *p == '*') {
        specPtr->count = kCountAll;
        p++;
    } else if (p < end && *p >= '0' && *p <= '9') {
        // The total is checked after each digit, so it is at most INT_MAX before the next
        // multiplication by ten and cannot overflow 64 bits.
        int64_t count = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            if (count != kCountTooLarge) {
                count = count * 10 + (*p - '0');
                if (count > INT_MAX) {
                    count = kCountTooLarge;
                }
            }
            // Digits are still consumed after the count is found too large. Otherwise the rest of
            // them would be read as the next field's type, and textLength would not cover the
            // whole count that the error message quotes.
            p++;
        }
        specPtr->count = count;
    } else {
        specPtr->count = kCountNone;
    }
    specPtr->textLength = static_cast<int>(p - specPtr->typePtr);
    *cursorPtr = p;
    return true;
}

// Bytes per value of a numeric type, 0 for the others.
constexpr int NumericWidth(unsigned char type) {
    // The 0 doubles as the test for "not a numeric type" in KnownType, in format and in scan. A
    // new numeric type must be listed here, in FormatNumber and ScanNumber, and in NeedReversing
    // if its byte order is fixed.
    switch (type) {
    case 'c':
        return 1;
    case 's':
    case 'S':
    case 't':
        return 2;
    case 'i':
    case 'I':
    case 'n':
    case 'f':
    case 'r':
    case 'R':
        return 4;
    case 'w':
    case 'W':
    case 'm':
    case 'd':
    case 'q':
    case 'Q':
        return 8;
    default:
        return 0;
    }
}

// Whether a type's bytes run opposite to the host's own order.
constexpr bool NeedReversing(unsigned char type) {
    constexpr bool kHostBig = std::endian::native == std::endian::big;
    // Lower case s, i, w, r and q are little-endian; S, I, W, R and Q are big-endian. What reaches
    // the default, such as t, n, m, f and d, keeps the host's order, and for the single byte of c
    // there is nothing to turn round.
    switch (type) {
    case 's':
    case 'i':
    case 'w':
    case 'r':
    case 'q':
        return kHostBig;
    case 'S':
    case 'I':
    case 'W':
    case 'R':
    case 'Q':
        return !kHostBig;
    default:
        return false;
    }
}

// Copies one number's width bytes between host order and the type's order.
inline void CopyNumber(const void *from, void *to, int width, unsigned char type) {
    // Reversal is its own inverse, so format and scan share this one function: format passes the
    // host value as the source, scan passes the raw bytes. On a little-endian host the value
    // 0x0102 is held as 02 01; type S writes 01 02 and type s copies it as it is. The byte-wise
    // copy also means neither side needs to be aligned.
    if (!NeedReversing(type)) {
        memcpy(to, from, static_cast<size_t>(width));
        return;
    }
    auto *src = static_cast<const unsigned char *>(from);
    auto *dst = static_cast<unsigned char *>(to);
    for (int i = 0; i < width; i++) {
        dst[i] = src[width - 1 - i];
    }
}

// ----------------------------------------------------------------- errors

int NotEnoughArguments(Rux_Interp *interp) {
    RuxSetResultPieces(interp, {"not enough arguments for all format specifiers"});
    return RUX_ERROR;
}

// Shared by format and scan for a type character that neither knows.
int BadField(Rux_Interp *interp, const FieldSpec &spec, const char *end) {
    // The type is one character of the format, however many bytes it takes.
    Rux_UniChar ch;
    int length = 1;
    if (static_cast<unsigned char>(*spec.typePtr) >= 0x80) {
        length = RuxUtfToUniChar(spec.typePtr, &ch);
        // A sequence cut short by the end of the format must not make the message read past it.
        if (length > end - spec.typePtr) {
            length = static_cast<int>(end - spec.typePtr);
        }
    }
    RuxSetResultPieces(interp, {"bad field specifier \"",
                                std::string_view(spec.typePtr, static_cast<size_t>(length)),
                                "\""});
    return RUX_ERROR;
}

int MissingAtCount(Rux_Interp *interp) {
    RuxSetResultPieces(interp, {"missing count for \"@\" field specifier"});
    return RUX_ERROR;
}

// The zero byte is ruled out first because strchr also finds the terminator of its string and
// would take '\0' for a known type.
bool KnownType(unsigned char type) {
    return NumericWidth(type) != 0 || (type != '\0' && strchr("aAbBhHxX@", type) != nullptr);
}

// A field whose count is past the largest int is refused, unless its type
// is already wrong.
int RefuseCount(Rux_Interp *interp, const FieldSpec &spec, const char *end) {
    // A wrong type wins over a wrong count, so "y99999999999" is reported as a bad field
    // specifier, just as "y" alone would be.
    if (!KnownType(spec.type)) {
        return BadField(interp, spec, end);
    }
    return RuxRaise(interp,
                    {"count too large in field specifier \"",
                     std::string_view(spec.typePtr, static_cast<size_t>(spec.textLength)), "\""},
                    {"RUX", "OPERATION", "BINARY", "BADCOUNT"});
}

int TooLarge(Rux_Interp *interp) {
    return RuxRaise(interp,
                    {"result exceeds max size for a Rux value (", RuxDecimal(INT_MAX), " bytes)"},
                    {"RUX", "MEMORY"});
}

int AllocFailed(Rux_Interp *interp, uint64_t size) {
    return RuxRaise(interp,
                    {"unable to alloc ", RuxDecimal(static_cast<long long>(size)), " bytes"},
                    {"RUX", "MEMORY"});
}

// --------------------------------------------------------- result buffers

// A new byte array of length bytes (zeroed when asked), or null with the
// error left when the memory cannot be had.
Rux_Obj *NewByteArrayAttempt(Rux_Interp *interp, int64_t length, bool zero) {
    // Checked before the size is worked out: at most INT_MAX plus a small record header still fits
    // the unsigned argument of the allocator.
    if (length > INT_MAX) {
        TooLarge(interp);
        return nullptr;
    }
    uint64_t size = RUX_BYTEARRAY_SIZE(length);
    auto *recordPtr =
        reinterpret_cast<ByteArrayRecord *>(Rux_AttemptAlloc(static_cast<unsigned>(size)));
    // No value has been made yet at this point, so a failed allocation leaves nothing to release.
    if (recordPtr == nullptr) {
        AllocFailed(interp, size);
        return nullptr;
    }
    recordPtr->used = static_cast<int>(length);
    recordPtr->allocated = static_cast<int>(length);
    // Without zeroing the bytes hold whatever the memory held. A caller that passes false must
    // write all of them, as the encoders do, or lower the used length afterwards, as DecodeResult
    // does.
    if (zero) {
        memset(recordPtr->bytes, 0, static_cast<size_t>(length));
    }
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    // The array becomes the value's sole form; a stale text would otherwise be taken for its
    // string.
    Rux_InvalidateStringRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = recordPtr;
    objPtr->typePtr = &ruxByteArrayType;
    return objPtr;
}

// The address stays good while the value keeps its byte array form. The commands write through it
// only before they hand the value over as the result.
inline unsigned char *BytesOf(Rux_Obj *byteArrayPtr) {
    return RuxGetByteArrayRecord(byteArrayPtr)->bytes;
}

// Drops a result under construction that no one else has seen.
inline void Discard(Rux_Obj *objPtr) {
    // A new value starts with no references, and a lone decrement would not be a matching pair.
    // Going up to one and back to zero frees it along with its buffer.
    Rux_IncrRefCount(objPtr);
    Rux_DecrRefCount(objPtr);
}

// A new value whose text is length bytes still to be written, or null with
// the error left.
Rux_Obj *NewTextAttempt(Rux_Interp *interp, int64_t length, char **textPtr) {
    if (length > INT_MAX) {
        TooLarge(interp);
        return nullptr;
    }
    // The extra byte is for the terminator. The addition is done in unsigned because INT_MAX + 1
    // does not fit an int.
    auto size = static_cast<unsigned>(length) + 1;
    char *text = Rux_AttemptAlloc(size);
    if (text == nullptr) {
        AllocFailed(interp, size);
        return nullptr;
    }
    // Only the terminator is set here; the caller must fill all length bytes before the value is
    // used.
    text[length] = '\0';
    Rux_Obj *objPtr = Rux_NewObj();
    // The buffer now belongs to the value and is released with it.
    objPtr->bytes = text;
    objPtr->length = static_cast<int>(length);
    *textPtr = text;
    return objPtr;
}

// ------------------------------------------------------------------ format

// The field's size in bytes for a count of its own unit.
constexpr int64_t StringFieldBytes(unsigned char type, int64_t count) {
    // Digit fields round up to whole bytes: 9 binary digits take (9 + 7) / 8 = 2 bytes and 3
    // hexadecimal digits take (3 + 1) / 2 = 2. Both passes of format and the scan of digits use
    // this, so a field moves the position by the same amount everywhere.
    switch (type) {
    case 'b':
    case 'B':
        return (count + 7) / 8;
    case 'h':
    case 'H':
        return (count + 1) / 2;
    default:
        return count;
    }
}

// What "*" stands for in a string field: raw fields count the bytes of the
// argument, the digit fields its characters (only 7-bit ones are digits).
int StringFieldLength(unsigned char type, Rux_Obj *argPtr) {
    int length;
    if (type == 'a' || type == 'A') {
        Rux_GetByteArrayFromObj(argPtr, &length);
    } else {
        Rux_GetStringFromObj(argPtr, &length);
    }
    return length;
}

// Both passes of format take the count from here and so agree on the field's size. Counts that are
// too large must have been refused before, since kCountTooLarge would come back as a negative
// count.
int64_t StringFieldCount(const FieldSpec &spec, Rux_Obj *argPtr) {
    if (spec.count == kCountAll) {
        return StringFieldLength(spec.type, argPtr);
    }
    return spec.count == kCountNone ? 1 : spec.count;
}

// Reads the number valuePtr holds and stores it at *cursorPtr in the type's
// layout, moving the cursor past it.
int FormatNumber(Rux_Interp *interp, unsigned char type, Rux_Obj *valuePtr,
                 unsigned char **cursorPtr) {
    // The caller must have made sure that width bytes are free at the cursor. On an error the
    // cursor stays where it was.
    int width = NumericWidth(type);
    switch (type) {
    case 'd':
    case 'q':
    case 'Q':
    case 'f':
    case 'r':
    case 'R': {
        // The first try passes no interpreter, so a failure leaves no message while it is still
        // open whether the value is a NaN.
        double value;
        // A NaN cannot be read as a number, yet is one.
        if (Rux_GetDoubleFromObj(nullptr, valuePtr, &value) != RUX_OK) {
            // A value that failed to read and is not held as a double is simply not a number; it
            // is read once more, now with the interpreter, to leave the message. One held as a
            // double is the NaN, and its stored value is taken directly.
            if (valuePtr->typePtr != &ruxDoubleType) {
                return Rux_GetDoubleFromObj(interp, valuePtr, &value);
            }
            value = valuePtr->internalRep.doubleValue;
        }
        if (width == 8) {
            CopyNumber(&value, *cursorPtr, 8, type);
        } else {
            float single;
            // A double beyond the range of a float is held to the largest float of its sign, since
            // converting it would be undefined or give an infinity. Infinities are clamped too:
            // 1e300 and +Inf both become FLT_MAX. A NaN fails the comparison and goes through the
            // cast.
            if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
                single = value > 0 ? FLT_MAX : -FLT_MAX;
            } else {
                single = static_cast<float>(value);
            }
            CopyNumber(&single, *cursorPtr, 4, type);
        }
        break;
    }
    case 'w':
    case 'W':
    case 'm': {
        Rux_WideInt value;
        if (Rux_GetWideIntFromObj(interp, valuePtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        CopyNumber(&value, *cursorPtr, 8, type);
        break;
    }
    case 'c':
    case 's':
    case 'S':
    case 't':
    case 'i':
    case 'I':
    case 'n': {
        long value;
        // A value already held as an integer is read straight from its internal form, which saves
        // the call for long lists of numbers.
        if (valuePtr->typePtr == &ruxIntType) {
            value = valuePtr->internalRep.longValue;
        } else if (Rux_GetLongFromObj(interp, valuePtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        // Wider values keep their low bits.
        auto bits = static_cast<unsigned long>(value);
        // With c, the value 300 (0x12C) is stored as 0x2C, and -1 as 0xFF. Narrowing goes through
        // an unsigned type, where dropping high bits is well defined.
        if (width == 1) {
            **cursorPtr = static_cast<unsigned char>(bits);
        } else if (width == 2) {
            auto half = static_cast<uint16_t>(bits);
            CopyNumber(&half, *cursorPtr, 2, type);
        } else {
            auto word = static_cast<uint32_t>(bits);
            CopyNumber(&word, *cursorPtr, 4, type);
        }
        break;
    }
    default:
        // Reached only if a type has a width in NumericWidth but no case here, because the first
        // pass has refused types without a width.
        Rux_Panic("unexpected fallthrough");
    }
    *cursorPtr += width;
    return RUX_OK;
}

int BinaryFormatCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "formatString ?arg ...?");
        return RUX_ERROR;
    }
    // Makes sure that the format can be had as text before it is read, so that a text too long to
    // make ends as an error.
    if (RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int formatLength;
    const char *format = Rux_GetStringFromObj(objv[1], &formatLength);
    const char *end = format + formatLength;
    FieldSpec spec;

    // First pass: the size of the result and a check of every argument.
    // Positions never pass the largest value, so no sum below overflows.
    int arg = 2;
    // p is the write position and m the furthest point reached so far. X and @ can move p back, so
    // the size of the result is m and not the final p. For "a3X2a1", p goes 3, 1, 2 while m stays
    // 3; with the arguments abc and z the result is "azc".
    int64_t p = 0, m = 0;
    for (const char *cursor = format; GetFormatSpec(&cursor, end, &spec);) {
        if (spec.count == kCountTooLarge) {
            return RefuseCount(interp, spec, end);
        }
        switch (spec.type) {
        case 'a':
        case 'A':
        case 'b':
        case 'B':
        case 'h':
        case 'H':
            if (arg >= objc) {
                return NotEnoughArguments(interp);
            }
            // The argument is read as bytes or text, made from its text
            // unless it is bytes already, which may be too long to make.
            if (spec.count != 0 && !RuxIsPureByteArray(objv[arg]) &&
                RuxCheckRead(interp, objv[arg], RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            p += StringFieldBytes(spec.type, StringFieldCount(spec, objv[arg++]));
            break;
        case 'x':
            if (spec.count == kCountAll) {
                RuxSetResultPieces(interp, {"cannot use \"*\" in format string with \"x\""});
                return RUX_ERROR;
            }
            p += spec.count == kCountNone ? 1 : spec.count;
            break;
        case 'X': {
            // For "*" this is the negative marker until the next test replaces it with p, which
            // moves to the start. A count larger than the position also stops at the start.
            int64_t count = spec.count == kCountNone ? 1 : spec.count;
            if (spec.count == kCountAll || count > p) {
                count = p;
            }
            // The furthest point has to be saved before stepping back, or the bytes beyond the new
            // position would not be allocated.
            m = std::max(m, p);
            p -= count;
            break;
        }
        case '@':
            // Updated before p is chosen, because "@*" goes to the furthest point reached, and
            // that may be the present position.
            m = std::max(m, p);
            if (spec.count == kCountNone) {
                return MissingAtCount(interp);
            }
            p = spec.count == kCountAll ? m : spec.count;
            break;
        default: {
            int width = NumericWidth(spec.type);
            if (width == 0) {
                return BadField(interp, spec, end);
            }
            if (arg >= objc) {
                return NotEnoughArguments(interp);
            }
            int64_t count = 1;
            // With a count or "*" the argument is a list. It may be longer than the count, and the
            // extra elements are not used; a shorter list is an error here, so the second pass can
            // index its elements without testing.
            if (spec.count != kCountNone) {
                int listc;
                Rux_Obj **listv;
                if (Rux_ListObjGetElements(interp, objv[arg], &listc, &listv) != RUX_OK) {
                    return RUX_ERROR;
                }
                count = spec.count == kCountAll ? listc : spec.count;
                if (count > listc) {
                    RuxSetResultPieces(interp,
                                       {"number of elements in list does not match count"});
                    return RUX_ERROR;
                }
            }
            arg++;
            // Counts and list lengths are at most INT_MAX and widths at most 8, so the product is
            // far inside 64 bits.
            p += width * count;
            break;
        }
        }
        // Tested after every field, which keeps p within INT_MAX when the next field adds to it.
        if (p > INT_MAX) {
            return TooLarge(interp);
        }
    }
    // Covers a format whose last field ends at the furthest point, since m is otherwise brought up
    // to date only at X and @.
    m = std::max(m, p);
    if (m == 0) {
        Rux_SetObjResult(interp, Rux_NewObj());
        return RUX_OK;
    }

    // Zeroed because the format may skip over bytes that no field writes: "@4c" leaves the first
    // four bytes as zeros.
    Rux_Obj *resultPtr = NewByteArrayAttempt(interp, m, true);
    if (resultPtr == nullptr) {
        return RUX_ERROR;
    }
    unsigned char *buffer = BytesOf(resultPtr);

    // Second pass: the fields, written where the first pass measured them.
    arg = 2;
    // c plays the part of p in the first pass and h that of m. The moves must match the first pass
    // step for step, because nothing below checks c against the size of the buffer.
    int64_t c = 0, h = 0;
    for (const char *cursor = format; GetFormatSpec(&cursor, end, &spec);) {
        // A count of 0 writes nothing, but a field that takes an argument must still pass over it.
        // "@0" is exempt since it is a real move, back to the start.
        if (spec.count == 0 && spec.type != '@') {
            if (spec.type != 'x' && spec.type != 'X') {
                arg++;
            }
            continue;
        }
        switch (spec.type) {
        case 'a':
        case 'A': {
            int64_t count = StringFieldCount(spec, objv[arg]);
            int length;
            // The count was worked out first, and for "*" that read the argument as bytes as well,
            // so count and length agree there.
            const unsigned char *src = Rux_GetByteArrayFromObj(objv[arg++], &length);
            int64_t copied = std::min<int64_t>(count, length);
            memcpy(buffer + c, src, static_cast<size_t>(copied));
            // A short argument is filled up to the count, with spaces for A and zeros for a: "A5"
            // of abc gives abc and two spaces. The fill is written even for zeros, because after
            // an X or @ there may be older bytes in its place.
            if (spec.type == 'A') {
                memset(buffer + c + copied, ' ', static_cast<size_t>(count - copied));
            } else {
                memset(buffer + c + copied, 0, static_cast<size_t>(count - copied));
            }
            c += count;
            break;
        }
        case 'b':
        case 'B':
        case 'h':
        case 'H': {
            int64_t count = StringFieldCount(spec, objv[arg]);
            int length;
            const char *str = Rux_GetStringFromObj(objv[arg++], &length);
            // Digits past the count are neither used nor checked: "b2" accepts "10xyz".
            int64_t used = std::min<int64_t>(count, length);
            bool bits = spec.type == 'b' || spec.type == 'B';
            bool highFirst = spec.type == 'B' || spec.type == 'H';
            int perByte = bits ? 8 : 2;
            int shift = bits ? 1 : 4;
            int64_t start = c;
            // Collects one byte of output. For B and H digits enter from the right and move up;
            // for b and h they enter at the top and move down, so that the first digit ends in the
            // lowest bits once the byte is full.
            unsigned value = 0;
            for (int64_t i = 0; i < used; i++) {
                int digit;
                if (bits) {
                    digit = str[i] == '0' ? 0 : str[i] == '1' ? 1 : -1;
                } else {
                    digit = RuxHexDigitValue(str[i]);
                }
                if (digit < 0) {
                    // The result is dropped before the message is made; str belongs to the
                    // argument and is not affected.
                    Discard(resultPtr);
                    RuxSetResultPieces(interp, {"expected ", bits ? "binary" : "hexadecimal",
                                                " string but got \"",
                                                std::string_view(str, static_cast<size_t>(length)),
                                                "\" instead"});
                    return RUX_ERROR;
                }
                if (highFirst) {
                    value = (value << shift) | static_cast<unsigned>(digit);
                } else {
                    value = (value >> shift) | (static_cast<unsigned>(digit) << (8 - shift));
                }
                if ((i + 1) % perByte == 0) {
                    buffer[c++] = static_cast<unsigned char>(value);
                    value = 0;
                }
            }
            if (int rest = static_cast<int>(used % perByte); rest != 0) {
                // A last byte that is not full is moved by the places it lacks. For "101" five are
                // missing: type B holds 101 and shifts left to 10100000, type b holds 10100000 and
                // shifts right to 00000101.
                int missing = (perByte - rest) * shift;
                value = highFirst ? value << missing : value >> missing;
                buffer[c] = static_cast<unsigned char>(value);
            }
            // The position moves by the size for the full count, not for the digits present: "b16"
            // of a single digit writes one byte and moves two.
            c = start + StringFieldBytes(spec.type, count);
            break;
        }
        case 'x': {
            int64_t count = spec.count == kCountNone ? 1 : spec.count;
            // Written although the buffer began as zeros, since an earlier field may have filled
            // these bytes before an X or @ moved back over them.
            memset(buffer + c, 0, static_cast<size_t>(count));
            c += count;
            break;
        }
        case 'X':
            // h must take in the present position before the move, for the sake of a later "@*".
            h = std::max(h, c);
            if (spec.count == kCountAll) {
                c = 0;
            } else {
                c = std::max<int64_t>(0, c - (spec.count == kCountNone ? 1 : spec.count));
            }
            break;
        case '@':
            h = std::max(h, c);
            c = spec.count == kCountAll ? h : spec.count;
            break;
        default: {
            // FormatNumber moves this cursor past what it writes, so after a list c lands behind
            // the last element.
            unsigned char *out = buffer + c;
            if (spec.count == kCountNone) {
                if (FormatNumber(interp, spec.type, objv[arg], &out) != RUX_OK) {
                    // The first pass looked at the list lengths but not at the numbers themselves,
                    // so a bad number shows up here, with part of the result already written.
                    Discard(resultPtr);
                    return RUX_ERROR;
                }
            } else {
                int listc;
                Rux_Obj **listv;
                if (Rux_ListObjGetElements(interp, objv[arg], &listc, &listv) != RUX_OK) {
                    Discard(resultPtr);
                    return RUX_ERROR;
                }
                int64_t count = spec.count == kCountAll ? listc : spec.count;
                for (int64_t i = 0; i < count; i++) {
                    if (FormatNumber(interp, spec.type, listv[i], &out) != RUX_OK) {
                        Discard(resultPtr);
                        return RUX_ERROR;
                    }
                }
            }
            arg++;
            c = out - buffer;
            break;
        }
        }
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// -------------------------------------------------------------------- scan

// One shared value per distinct small integer of a scan; past this many the
// cache costs more than it saves.
constexpr int kMaxCachedNumbers = 260;

// Maps an integer to the value made for it and holds one reference to each such value. It lives
// for one scan, and its destructor gives the references back on every way out of the command.
struct ScanNumberCache {
    Rux_HashTable table;
    bool active = true;

    ScanNumberCache() { Rux_InitHashTable(&table, RUX_ONE_WORD_KEYS); }
    ~ScanNumberCache() { DeleteScanNumberCache(this); }
    // A copy would share the table's entries and release the same values twice.
    ScanNumberCache(const ScanNumberCache &) = delete;
    ScanNumberCache &operator=(const ScanNumberCache &) = delete;

    static void DeleteScanNumberCache(ScanNumberCache *cachePtr) {
        // The table may already have been dropped when it grew past its limit; the flag keeps the
        // destructor from deleting it again.
        if (!cachePtr->active) {
            return;
        }
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&cachePtr->table, &search);
             entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
            auto *valuePtr = static_cast<Rux_Obj *>(Rux_GetHashValue(entryPtr));
            // The entry that crosses the limit is created before a value is stored in it, so the
            // table can hold one entry without a value.
            if (valuePtr != nullptr) {
                Rux_DecrRefCount(valuePtr);
            }
        }
        Rux_DeleteHashTable(&cachePtr->table);
        cachePtr->active = false;
    }
};

Rux_Obj *CachedNumber(ScanNumberCache *cachePtr, long value) {
    // Once dropped the cache stays off for the rest of the scan, and each number gets a value of
    // its own.
    if (!cachePtr->active) {
        return Rux_NewLongObj(value);
    }
    int isNew;
    Rux_HashEntry *entryPtr = Rux_CreateHashEntry(
        &cachePtr->table, reinterpret_cast<const void *>(static_cast<intptr_t>(value)), &isNew);
    if (!isNew) {
        return static_cast<Rux_Obj *>(Rux_GetHashValue(entryPtr));
    }
    // The 261st distinct number ends the cache: all its references go, including the entry just
    // made. Values already put into variables or lists live on through the references held there.
    if (cachePtr->table.numEntries > kMaxCachedNumbers) {
        ScanNumberCache::DeleteScanNumberCache(cachePtr);
        return Rux_NewLongObj(value);
    }
    Rux_Obj *valuePtr = Rux_NewLongObj(value);
    // This reference belongs to the cache. The caller gets the value without one of its own and
    // must take one if the value is to outlive the cache.
    Rux_IncrRefCount(valuePtr);
    Rux_SetHashValue(entryPtr, valuePtr);
    return valuePtr;
}

// The value of one number at buffer, in the type's layout.
Rux_Obj *ScanNumber(const unsigned char *buffer, unsigned char type, bool isUnsigned,
                    ScanNumberCache *cachePtr) {
    switch (type) {
    case 'c':
        // Narrowing to int8_t brings the sign in: the byte 0xFF scans as -1 with c and as 255 with
        // cu.
        return CachedNumber(cachePtr, isUnsigned ? long{buffer[0]}
                                                 : long{static_cast<int8_t>(buffer[0])});
    case 's':
    case 'S':
    case 't': {
        uint16_t half;
        CopyNumber(buffer, &half, 2, type);
        return CachedNumber(cachePtr, isUnsigned ? long{half} : long{static_cast<int16_t>(half)});
    }
    case 'i':
    case 'I':
    case 'n': {
        uint32_t word;
        CopyNumber(buffer, &word, 4, type);
        if (isUnsigned) {
            // An unsigned 32-bit value may be too large for a long where that has 32 bits, so it
            // goes into a wide integer and past the cache, whose keys are longs.
            return Rux_NewWideIntObj(static_cast<Rux_WideInt>(word));
        }
        return CachedNumber(cachePtr, long{static_cast<int32_t>(word)});
    }
    case 'w':
    case 'W':
    case 'm': {
        uint64_t wide;
        CopyNumber(buffer, &wide, 8, type);
        if (isUnsigned) {
            // Values from 2^63 up do not fit the signed wide integer, so with the unsigned flag
            // the number is built as a big integer.
            mp_int big;
            if (mp_init_u64(&big, wide) != MP_OKAY) {
                Rux_Panic("unable to make a big integer");
            }
            return Rux_NewBignumObj(&big);
        }
        return Rux_NewWideIntObj(static_cast<Rux_WideInt>(wide));
    }
    case 'f':
    case 'r':
    case 'R': {
        float single;
        CopyNumber(buffer, &single, 4, type);
        return Rux_NewDoubleObj(static_cast<double>(single));
    }
    case 'd':
    case 'q':
    case 'Q': {
        double value;
        CopyNumber(buffer, &value, 8, type);
        return Rux_NewDoubleObj(value);
    }
    default:
        Rux_Panic("unexpected fallthrough");
    }
    return nullptr;
}

// The digits of a b, B, h or H field of count digits at data.
Rux_Obj *ScanDigits(Rux_Interp *interp, const unsigned char *data, unsigned char type,
                    int64_t count) {
    char *text;
    // A count of eight digits per byte can pass INT_MAX for large data. That is refused in there
    // with the error left, which the caller passes on as kError.
    Rux_Obj *valuePtr = NewTextAttempt(interp, count, &text);
    if (valuePtr == nullptr) {
        return nullptr;
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    // The byte 0x1E is written as 01111000 by b, 00011110 by B, e1 by h and 1e by H. The lower
    // case types start from the low end of each byte, the upper case ones from the high end.
    switch (type) {
    case 'b':
        for (int64_t i = 0; i < count; i++) {
            text[i] = static_cast<char>('0' + ((data[i / 8] >> (i % 8)) & 1));
        }
        break;
    case 'B':
        for (int64_t i = 0; i < count; i++) {
            text[i] = static_cast<char>('0' + ((data[i / 8] >> (7 - i % 8)) & 1));
        }
        break;
    case 'h':
        for (int64_t i = 0; i < count; i++) {
            text[i] = kHexDigits[(data[i / 2] >> (i % 2 ? 4 : 0)) & 15];
        }
        break;
    default:
        for (int64_t i = 0; i < count; i++) {
            text[i] = kHexDigits[(data[i / 2] >> (i % 2 ? 0 : 4)) & 15];
        }
        break;
    }
    return valuePtr;
}

// kStop is not an error: it ends the scan with the variables set so far, while kError means that a
// message has been left.
enum class ScanStep { kSet, kStop, kError };

// Makes the value of one variable-taking field at position *pPtr of the n
// data bytes and moves the position past it; kStop when the field does not
// fit the bytes that remain.
ScanStep ScanField(Rux_Interp *interp, const FieldSpec &spec, const unsigned char *data, int n,
                   int64_t *pPtr, ScanNumberCache *cachePtr, Rux_Obj **valuePtrPtr) {
    int64_t p = *pPtr;
    // The scan loop keeps the position between 0 and n, so this is never negative.
    int64_t remaining = n - p;
    switch (spec.type) {
    case 'a':
    case 'A': {
        int64_t count = spec.count == kCountAll ? remaining
                        : spec.count == kCountNone ? 1
                                                   : spec.count;
        if (count > remaining) {
            return ScanStep::kStop;
        }
        int64_t kept = count;
        if (spec.type == 'A') {
            // Trailing spaces and zero bytes are stripped from the value, but the position still
            // moves by the full count: "A5" on ab, two spaces and a zero byte gives "ab" and moves
            // five.
            while (kept > 0 && (data[p + kept - 1] == ' ' || data[p + kept - 1] == '\0')) {
                kept--;
            }
        }
        *valuePtrPtr = Rux_NewByteArrayObj(data + p, static_cast<int>(kept));
        *pPtr = p + count;
        return ScanStep::kSet;
    }
    case 'b':
    case 'B':
    case 'h':
    case 'H': {
        int perByte = (spec.type == 'b' || spec.type == 'B') ? 8 : 2;
        int64_t count = spec.count == kCountAll ? remaining * perByte
                        : spec.count == kCountNone ? 1
                                                   : spec.count;
        // The limit is in digits: two remaining bytes satisfy up to 16 binary or 4 hexadecimal
        // digits.
        if (count > remaining * perByte) {
            return ScanStep::kStop;
        }
        *valuePtrPtr = ScanDigits(interp, data + p, spec.type, count);
        if (*valuePtrPtr == nullptr) {
            return ScanStep::kError;
        }
        *pPtr = p + StringFieldBytes(spec.type, count);
        return ScanStep::kSet;
    }
    default: {
        int width = NumericWidth(spec.type);
        if (spec.count == kCountNone) {
            if (remaining < width) {
                return ScanStep::kStop;
            }
            *valuePtrPtr = ScanNumber(data + p, spec.type, spec.isUnsigned, cachePtr);
            *pPtr = p + width;
            return ScanStep::kSet;
        }
        // "*" takes as many whole values as fit and leaves the remainder unread: with 11 bytes
        // left, "i*" gives two numbers and moves 8 bytes.
        int64_t count = spec.count == kCountAll ? remaining / width : spec.count;
        if (count * width > remaining) {
            return ScanStep::kStop;
        }
        // A zero count, or a "*" with too few bytes for one value, still sets the variable, to an
        // empty value, and the position does not move.
        if (count == 0) {
            *valuePtrPtr = Rux_NewObj();
            return ScanStep::kSet;
        }
        if (count > INT_MAX) {
            TooLarge(interp);
            return ScanStep::kError;
        }
        Rux_Obj *listPtr = RuxNewListObjAttempt(interp, static_cast<int>(count), nullptr);
        if (listPtr == nullptr) {
            return ScanStep::kError;
        }
        ListRecord *listRepPtr = ListRepPtr(listPtr);
        for (int64_t i = 0; i < count; i++) {
            Rux_Obj *elemPtr = ScanNumber(data + p, spec.type, spec.isUnsigned, cachePtr);
            // The reference is taken at once: the next number may make the cache drop its own,
            // which would free an element that nothing else holds.
            Rux_IncrRefCount(elemPtr);
            listRepPtr->elements[i] = elemPtr;
            p += width;
        }
        // Set when all the elements are in place, since the slots are filled directly and not
        // through the list functions.
        listRepPtr->elemCount = static_cast<int>(count);
        *valuePtrPtr = listPtr;
        *pPtr = p;
        return ScanStep::kSet;
    }
    }
}

int BinaryScanCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "value formatString ?varName ...?");
        return RUX_ERROR;
    }
    // Declared ahead of the loop so that one cache serves all the fields, and each return below
    // releases it.
    ScanNumberCache cache;
    int n;
    const unsigned char *data = Rux_GetByteArrayFromObj(objv[1], &n);
    int formatLength;
    const char *format = Rux_GetStringFromObj(objv[2], &formatLength);
    const char *end = format + formatLength;

    int arg = 3;
    int64_t p = 0;
    FieldSpec spec;
    for (const char *cursor = format; GetFormatSpec(&cursor, end, &spec);) {
        if (spec.count == kCountTooLarge) {
            return RefuseCount(interp, spec, end);
        }
        switch (spec.type) {
        case '@':
            if (spec.count == kCountNone) {
                return MissingAtCount(interp);
            }
            // Moves past either end are held to 0 or n instead of failing, so a later field finds
            // nothing left and stops the scan.
            p = (spec.count == kCountAll || spec.count > n) ? n : spec.count;
            continue;
        case 'x': {
            int64_t count = spec.count == kCountNone ? 1 : spec.count;
            // Compared with the bytes left rather than by adding first; p ends at n at the most.
            p = (spec.count == kCountAll || count > n - p) ? n : p + count;
            continue;
        }
        case 'X': {
            int64_t count = spec.count == kCountNone ? 1 : spec.count;
            p = (spec.count == kCountAll || count > p) ? 0 : p - count;
            continue;
        }
        case 'a':
        case 'A':
        case 'b':
        case 'B':
        case 'h':
        case 'H':
            break;
        default:
            if (NumericWidth(spec.type) == 0) {
                return BadField(interp, spec, end);
            }
            break;
        }
        // Tested before the field is read: a missing variable is an error even where the data has
        // run out as well.
        if (arg >= objc) {
            return NotEnoughArguments(interp);
        }
        Rux_Obj *valuePtr;
        ScanStep step = ScanField(interp, spec, data, n, &p, &cache, &valuePtr);
        if (step == ScanStep::kError) {
            return RUX_ERROR;
        }
        if (step == ScanStep::kStop) {
            // Leaves the loop, as this is outside the switch. Fields after one that does not fit
            // are not looked at, so an unknown type further on is not reported.
            break;
        }
        if (Rux_ObjSetVar2(interp, objv[arg], nullptr, valuePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
            return RUX_ERROR;
        }
        arg++;
        // A trace on the variable may have read the value as something else
        // and let its bytes go; the text they came from still gives them.
        data = Rux_GetByteArrayFromObj(objv[1], &n);
    }
    // The number of variables set. With 3 bytes of data and the format "ss", the second field does
    // not fit and the result is 1.
    Rux_SetObjResult(interp, Rux_NewLongObj(arg - 3));
    return RUX_OK;
}

// ---------------------------------------------------------------- encoders

constexpr char HexDigits[] = "0123456789abcdef";
// The value 0 is written as the grave accent, never as a space, so that a
// line does not lose it to trimming; the accent pads as well.
constexpr char UueDigits[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`";
// As in the table above, index 64 holds the pad character, which lets one encoder write both
// alphabets.
constexpr char B64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// 64 digits, the pad and the terminator make 66; a lost or doubled character in either table stops
// the build.
static_assert(sizeof(UueDigits) == 66 && sizeof(B64Digits) == 66);

int BinaryEncodeHex(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "data");
        return RUX_ERROR;
    }
    auto *digits = static_cast<const char *>(clientData);
    int n;
    const unsigned char *data = Rux_GetByteArrayFromObj(objv[1], &n);
    // Widened before doubling, as twice a large int would overflow; the allocator then refuses
    // what is past INT_MAX. The loop writes two digits per byte, high half first, so 0x4F becomes
    // "4f" and all the bytes are filled.
    Rux_Obj *resultPtr = NewByteArrayAttempt(interp, int64_t{n} * 2, false);
    if (resultPtr == nullptr) {
        return RUX_ERROR;
    }
    unsigned char *out = BytesOf(resultPtr);
    for (int i = 0; i < n; i++) {
        *out++ = static_cast<unsigned char>(digits[data[i] >> 4]);
        *out++ = static_cast<unsigned char>(digits[data[i] & 15]);
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int BinaryEncode64(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                   Rux_Obj *const objv[]) {
    // The command word, pairs of option and value, and the data always make an even number of
    // words.
    if (objc < 2 || objc % 2 != 0) {
        Rux_WrongNumArgs(interp, 1, objv, "?-maxlen len? ?-wrapchar char? data");
        return RUX_ERROR;
    }
    static const char *const options[] = {"-maxlen", "-wrapchar", nullptr};
    // The client data is the digit table, and it is all that tells uuencode from base64.
    auto *digits = reinterpret_cast<const unsigned char *>(clientData);
    // 0 means no line breaks; a negative -maxlen has the same effect, because both uses test for
    // more than 0.
    int lineLength = 0;
    Rux_Obj *wrapPtr = nullptr;
    for (int i = 1; i < objc - 1; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", RUX_EXACT, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            if (Rux_GetIntFromObj(interp, objv[i + 1], &lineLength) != RUX_OK) {
                return RUX_ERROR;
            }
        } else {
            wrapPtr = objv[i + 1];
            int wrapLength;
            Rux_GetByteArrayFromObj(wrapPtr, &wrapLength);
            if (wrapLength == 0) {
                // An empty separator switches wrapping off. A -maxlen that follows turns it on
                // again, but then zero bytes are added at each break, so the output is the same.
                lineLength = 0;
            }
        }
    }

    int n;
    const unsigned char *data = Rux_GetByteArrayFromObj(objv[objc - 1], &n);
    if (n == 0) {
        Rux_SetObjResult(interp, Rux_NewObj());
        return RUX_OK;
    }
    // Read after the options: reading one as an integer may have let the
    // separator's bytes go.
    const unsigned char *wrap = reinterpret_cast<const unsigned char *>("\n");
    int wrapLength = 1;
    if (wrapPtr != nullptr) {
        wrap = Rux_GetByteArrayFromObj(wrapPtr, &wrapLength);
    }

    // Four digits per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    int64_t size = (int64_t{n} + 2) / 3 * 4;
    if (lineLength > 0 && lineLength < size) {
        int64_t lines = size / lineLength;
        // No separator follows the last line. With 8 digits, a line length of 3 gives lines of 3,
        // 3 and 2 and so 2 separators; a length of 4 divides evenly and gives 2 - 1 = 1.
        size += (size % lineLength == 0 ? lines - 1 : lines) * wrapLength;
    }
    Rux_Obj *resultPtr = NewByteArrayAttempt(interp, size, false);
    if (resultPtr == nullptr) {
        return RUX_ERROR;
    }
    unsigned char *out = BytesOf(resultPtr);
    unsigned char *limit = out + size;
    int sinceWrap = 0;
    // Writes one digit and, when that fills a line, the separator. The panics guard the size
    // worked out above: hitting one means that the size and this loop disagree.
    auto put = [&](unsigned char digit) {
        if (out >= limit) {
            Rux_Panic("limit hit");
        }
        *out++ = digits[digit];
        // Nothing is added once the output is full, which is what keeps a separator from following
        // the last line.
        if (lineLength > 0 && out < limit && ++sinceWrap == lineLength) {
            if (wrapLength > limit - out) {
                Rux_Panic("limit hit");
            }
            memcpy(out, wrap, static_cast<size_t>(wrapLength));
            out += wrapLength;
            sinceWrap = 0;
        }
    };
    for (int i = 0; i < n; i += 3) {
        unsigned b0 = data[i];
        // Bytes missing from the last group count as zero, so that the digit holding the last real
        // bits is well defined.
        unsigned b1 = i + 1 < n ? data[i + 1] : 0;
        unsigned b2 = i + 2 < n ? data[i + 2] : 0;
        put(static_cast<unsigned char>(b0 >> 2));
        put(static_cast<unsigned char>(((b0 & 3) << 4) | (b1 >> 4)));
        // Digits with no data behind them become index 64, the pad. The single byte 0x41 gives 16,
        // 16, 64, 64, which is "QQ==" in base64.
        put(static_cast<unsigned char>(i + 1 < n ? ((b1 & 15) << 2) | (b2 >> 6) : 64));
        put(static_cast<unsigned char>(i + 2 < n ? b2 & 63 : 64));
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// ---------------------------------------------------------------- decoders

inline bool IsDecodeSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What a decoder starts from: its words checked, the text of its data (the
// last word) and a result with room for three bytes per started group of
// four characters (one per started pair for hex).
struct Decoding {
    bool strict;
    const char *data;
    int n;
    Rux_Obj *resultPtr;
    unsigned char *out;
};

int StartDecoding(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int groupChars,
                  int groupBytes, Decoding *decodingPtr) {
    // The words are the command, an optional -strict and the data.
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "data");
        return RUX_ERROR;
    }
    static const char *const options[] = {"-strict", nullptr};
    decodingPtr->strict = false;
    if (objc == 3) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[1], options, "option", RUX_EXACT, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        decodingPtr->strict = true;
    }
    decodingPtr->data = Rux_GetStringFromObj(objv[objc - 1], &decodingPtr->n);
    // Rounds up to whole groups: 5 characters of base64 give (5 + 3) / 4 * 3 = 6 bytes, 3 of
    // hexadecimal give 2. White space counts as well, so the room can be more than needed but not
    // less, and the decoders write without testing for space.
    int64_t room = (int64_t{decodingPtr->n} + groupChars - 1) / groupChars * groupBytes;
    decodingPtr->resultPtr = NewByteArrayAttempt(interp, room, false);
    if (decodingPtr->resultPtr == nullptr) {
        return RUX_ERROR;
    }
    decodingPtr->out = BytesOf(decodingPtr->resultPtr);
    return RUX_OK;
}

// Fails a decoder on the character at offset pos of its data.
int BadCharacter(Rux_Interp *interp, Rux_Obj *resultPtr, const char *what, const char *data,
                 int n, int pos) {
    // Takes over the unfinished result, so the caller just returns. The position in the message is
    // a byte offset from 0.
    Discard(resultPtr);
    int length = 1;
    if (static_cast<unsigned char>(data[pos]) >= 0x80) {
        Rux_UniChar ch;
        // A character cut off by the end of the data is quoted only as far as the data goes.
        length = std::min(RuxUtfToUniChar(data + pos, &ch), n - pos);
    }
    RuxSetResultPieces(interp, {what, " \"",
                                std::string_view(data + pos, static_cast<size_t>(length)),
                                "\" at position ", RuxDecimal(pos)});
    return RUX_ERROR;
}

// Ends a decoder with the bytes written before out.
int DecodeResult(Rux_Interp *interp, Rux_Obj *resultPtr, const unsigned char *out) {
    ByteArrayRecord *recordPtr = RuxGetByteArrayRecord(resultPtr);
    // The array was made for the largest possible result; lowering the used length hides the bytes
    // that were not written.
    recordPtr->used = static_cast<int>(out - recordPtr->bytes);
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int BinaryDecodeHex(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Decoding d;
    if (StartDecoding(interp, objc, objv, 2, 1, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    // Copies the fields, so out moves on here while d.out stays at the start of the buffer.
    auto [strict, data, n, resultPtr, out] = d;
    unsigned value = 0;
    bool half = false;
    for (int pos = 0; pos < n; pos++) {
        int digit = RuxHexDigitValue(data[pos]);
        if (digit < 0) {
            // White space may stand anywhere, even between the two digits of a byte, unless
            // -strict was given.
            if (strict || !IsDecodeSpace(static_cast<unsigned char>(data[pos]))) {
                return BadCharacter(interp, resultPtr, "invalid hexadecimal digit", data, n, pos);
            }
            continue;
        }
        value = (value << 4) | static_cast<unsigned>(digit);
        // The second digit of a pair completes a byte: "4f" goes through 4 to 0x4F. A digit left
        // without a partner at the end writes nothing.
        if (half) {
            *out++ = static_cast<unsigned char>(value);
            value = 0;
        }
        half = !half;
    }
    return DecodeResult(interp, resultPtr, out);
}

int BinaryDecodeUu(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Decoding d;
    if (StartDecoding(interp, objc, objv, 4, 3, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    // Plain copies, not a structured binding: the output cursor is captured
    // by the lambda below, which not every compiler allows for a binding.
    const bool strict = d.strict;
    const char *data = d.data;
    const int n = d.n;
    Rux_Obj *resultPtr = d.resultPtr;
    unsigned char *out = d.out;
    unsigned group[4] = {0, 0, 0, 0};
    int k = 0;
    // Packs four 6-bit values into three bytes and writes the first count of them. The casts cut
    // off the bits that belong to the byte before.
    auto emit = [&](int count) {
        unsigned char bytes[3] = {
            static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)),
            static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2)),
            static_cast<unsigned char>((group[2] << 6) | group[3]),
        };
        memcpy(out, bytes, static_cast<size_t>(count));
        out += count;
    };
    for (int pos = 0; pos < n; pos++) {
        auto c = static_cast<unsigned char>(data[pos]);
        // '!' (0x21) is 1, '_' (0x5F) is 63, and the grave accent (0x60) wraps round to 0 through
        // the mask. A space is not taken as a digit: it is skipped, or refused with -strict.
        if (c >= 0x21 && c <= 0x60) {
            group[k++] = (c - 0x20u) & 63u;
            if (k == 4) {
                emit(3);
                k = 0;
            }
        } else if (strict || !IsDecodeSpace(c)) {
            return BadCharacter(interp, resultPtr, "invalid uuencode character", data, n, pos);
        }
    }
    // An unfinished group of k characters carries k - 1 whole bytes: two give one byte, three give
    // two. One alone has just 6 bits and gives none.
    if (k >= 2) {
        for (int i = k; i < 4; i++) {
            // The array still holds the values of the group before, which would otherwise leak
            // into the bytes emitted.
            group[i] = 0;
        }
        emit(k - 1);
    }
    return DecodeResult(interp, resultPtr, out);
}

// The pad is not a digit and gives -1 like any other character, so the decoder has to test for it
// separately.
inline int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

int BinaryDecode64(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Decoding d;
    if (StartDecoding(interp, objc, objv, 4, 3, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    // Plain copies, not a structured binding: the output cursor is captured
    // by the lambda below, which not every compiler allows for a binding.
    const bool strict = d.strict;
    const char *data = d.data;
    const int n = d.n;
    Rux_Obj *resultPtr = d.resultPtr;
    unsigned char *out = d.out;
    // Four characters of 6 bits fill the low 24 bits, pads adding zeros.
    uint32_t value = 0;
    int k = 0;    // characters of the group, pads included
    int pads = 0; // pads of the group
    bool ended = false;
    // Writes from the top byte down, one byte less for each pad. "QUI=" gathers 0x414200 with one
    // pad, so 0x41 and 0x42 are written and the zero byte is not.
    auto emit = [&]() {
        for (int i = 0; i < 3 - pads; i++) {
            *out++ = static_cast<unsigned char>(value >> (16 - 8 * i));
        }
    };
    for (int pos = 0; pos < n; pos++) {
        auto c = static_cast<unsigned char>(data[pos]);
        int digit = Base64Value(c);
        if (ended) {
            // Only white space may follow the group that held a pad.
            if (strict || !IsDecodeSpace(c)) {
                return BadCharacter(interp, resultPtr, "invalid base64 character", data, n, pos);
            }
            continue;
        }
        // After a pad no digit is taken in the same group; it falls through to the error below.
        if (digit >= 0 && pads == 0) {
            value = (value << 6) | static_cast<uint32_t>(digit);
        } else if (c == '=' && (pads == 0 || k >= 2)) {
            // The first pad of a group is taken at any place, a further one only when two
            // characters came before it: "AB==" passes, while "==" fails on its second character.
            value <<= 6;
            pads++;
        } else if (!strict && IsDecodeSpace(c)) {
            // Skips the count below as well, so white space does not use up a place in the group.
            continue;
        } else {
            return BadCharacter(interp, resultPtr, "invalid base64 character", data, n, pos);
        }
        if (++k == 4) {
            emit();
            // Has to be set before pads is cleared for the next group.
            ended = pads > 0;
            value = 0;
            k = 0;
            pads = 0;
        }
    }
    // Data may end without its pads. The missing characters are added as pads, so "QUI" decodes
    // like "QUI=", to two bytes; a single left-over character gives nothing.
    if (k >= 2) {
        for (; k < 4; k++) {
            value <<= 6;
            pads++;
        }
        emit();
    }
    return DecodeResult(interp, resultPtr, out);
}

// --------------------------------------------------------------- ensembles

Rux_ClientData Digits(const char *table) { return const_cast<char *>(table); }

// encode and decode have no procedure of their own; ensembles made under those names serve them.
const EnsembleMapEntry binaryMap[] = {
    {"format", BinaryFormatCmd, nullptr, nullptr, nullptr, 0},
    {"scan", BinaryScanCmd, nullptr, nullptr, nullptr, 0},
    {"encode", nullptr, nullptr, nullptr, nullptr, 0},
    {"decode", nullptr, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// uuencode and base64 share one procedure and differ in the table passed. Upper and lower case of
// the names aside, the decoders below need no table and get null.
const EnsembleMapEntry encodeMap[] = {
    {"hex", BinaryEncodeHex, nullptr, nullptr, Digits(HexDigits), 0},
    {"uuencode", BinaryEncode64, nullptr, nullptr, Digits(UueDigits), 0},
    {"base64", BinaryEncode64, nullptr, nullptr, Digits(B64Digits), 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

const EnsembleMapEntry decodeMap[] = {
    {"hex", BinaryDecodeHex, nullptr, nullptr, nullptr, 0},
    {"uuencode", BinaryDecodeUu, nullptr, nullptr, nullptr, 0},
    {"base64", BinaryDecode64, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

// Makes the outer ensemble first, as the names of the other two lie within it, and hands back the
// outer command alone.
Rux_Command *RuxInitBinaryCmd(Rux_Interp *interp) {
    Rux_Command *binaryEnsemble = RuxMakeEnsemble(interp, "binary", binaryMap);
    RuxMakeEnsemble(interp, "binary encode", encodeMap);
    RuxMakeEnsemble(interp, "binary decode", decodeMap);
    return binaryEnsemble;
}
