// scancmd.cpp - the scan command: a string read under control of a format,
// in the manner of sscanf, into integers, big integers, doubles and strings.
//
// The format is checked whole before any input is read, so a scan either
// fails on its format without touching a variable or stores every value it
// got.  Numbers go through the one number scanner with the flags of their
// conversion; the scanner tells where it stopped, which is how running out
// of input (-1 from a scan that converted nothing) is told from a mismatch.
#include "ruxInt.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Conversion flags of one specifier.
constexpr int kNoSkip = 0x1;     // "[" and "c" see leading white space
constexpr int kSuppress = 0x2;   // "*": parsed, never stored
constexpr int kUnsigned = 0x4;   // "u"
constexpr int kWidth = 0x8;      // a field width was given
constexpr int kLonger = 0x400;   // "l" or "L"
constexpr int kBig = 0x800;      // "ll"

// Slots kept inline: formats with more values than this are rare.
constexpr int kInlineSlots = 16;

// A scratch array of slots, inline while small.  Its length can come from
// script input (a "%N$" position), so growing it asks the allocator and
// fails with a message instead of ending the process.
template <typename T>
class SlotArray {
  public:
    SlotArray() = default;
    // A copied data_ would still point into the source's inline_, or share its heap block and free
    // it twice, so copying is ruled out.
    SlotArray(const SlotArray &) = delete;
    SlotArray &operator=(const SlotArray &) = delete;
    ~SlotArray() {
        // data_ leaves inline_ once Grow has taken a heap block, so this comparison tells whether
        // there is a block to free.
        if (data_ != inline_) {
            Rux_Free(reinterpret_cast<char *>(data_));
        }
    }

    // Makes the array at least count slots long, new slots zero.
    bool Grow(Rux_Interp *interp, long long count) {
        // The array does not shrink, and a count of 0 succeeds without touching anything.
        if (count <= size_) {
            return true;
        }
        // Up to 16 slots the array is still inline at this point, because size_ only rises;
        // nothing has to be copied and only the new tail is cleared.
        T *newPtr = inline_;
        if (count > kInlineSlots) {
            const unsigned long long bytes = static_cast<unsigned long long>(count) * sizeof(T);
            // The allocator takes an unsigned size, so the product is compared in 64 bits before
            // it is narrowed. With 8-byte slots, 536870912 of them need 4294967296 bytes, one more
            // than UINT_MAX, and are refused instead of wrapping to 0.
            char *block = bytes <= UINT_MAX ? Rux_AttemptAlloc(static_cast<unsigned>(bytes))
                                            : nullptr;
            if (block == nullptr) {
                RuxRaise(interp,
                         {"unable to alloc ", RuxDecimal(static_cast<long long>(bytes)), " bytes"},
                         {"RUX", "MEMORY"});
                return false;
            }
            newPtr = reinterpret_cast<T *>(block);
            if (size_ > 0) {
                // Slots move as raw bytes, which suits the int and pointer slots used here; a T
                // with a constructor or destructor of its own would not survive it.
                memcpy(newPtr, data_, static_cast<size_t>(size_) * sizeof(T));
            }
            if (data_ != inline_) {
                Rux_Free(reinterpret_cast<char *>(data_));
            }
        }
        // Callers rely on the zeroes: a count of 0 means a position not assigned yet, and a null
        // pointer means a slot without a value.
        memset(newPtr + size_, 0, static_cast<size_t>(count - size_) * sizeof(T));
        data_ = newPtr;
        size_ = static_cast<int>(count);
        return true;
    }

    // The index is not checked; the caller keeps it below Size().
    T &operator[](int i) { return data_[i]; }
    int Size() const { return size_; }
    T *Data() { return data_; }

  private:
    T inline_[kInlineSlots];
    T *data_ = inline_;
    int size_ = 0;
};

inline bool IsAsciiDigit(Rux_UniChar ch) { return ch >= '0' && ch <= '9'; }

// Positions and widths are pinned here: far beyond any real count, yet a
// count of slots this large still has its size in bytes in range.
constexpr long long kMaxCount = LLONG_MAX / 16;

// Reads the decimal digits at p.
long long ReadDecimal(const char *p, const char **endPtr) {
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        const int digit = *p - '0';
        // The test is done before multiplying, so the sum cannot overflow, and once pinned the
        // value stays pinned while the remaining digits are still consumed. If the limit were 100,
        // reading digit 1 after 10 would compare 10 with (100 - 1) / 10 = 9 and pin.
        value = value > (kMaxCount - digit) / 10 ? kMaxCount : value * 10 + digit;
    }
    *endPtr = p;
    return value;
}

// Reads the width and the size modifier of a specifier whose next character
// is *chPtr, leaving in it the conversion character; returns the width, 0
// when none was given.
long long ParseWidthAndSize(const char **formatPtr, Rux_UniChar *chPtr, int *flagsPtr) {
    const char *format = *formatPtr;
    Rux_UniChar ch = *chPtr;
    long long width = 0;
    if (IsAsciiDigit(ch)) {
        // The digit in ch has already been decoded and is a single byte, so format - 1 is where
        // the number starts. A width written as 0 sets kWidth but returns 0, which the scan treats
        // as no limit.
        width = ReadDecimal(format - 1, &format);
        *flagsPtr |= kWidth;
        format += RuxUtfToUniChar(format, &ch);
    }
    if (ch == 'l' && *format == 'l') {
        *flagsPtr |= kBig;
        // The second "l" is stepped over as a byte before the conversion character is decoded; a
        // lone "l" takes the next branch.
        format++;
        format += RuxUtfToUniChar(format, &ch);
    } else if (ch == 'l' || ch == 'L') {
        *flagsPtr |= kLonger;
        format += RuxUtfToUniChar(format, &ch);
    } else if (ch == 'h') {
        // An "h" is accepted and sets no flag, so "%hd" scans just like "%d".
        format += RuxUtfToUniChar(format, &ch);
    }
    *formatPtr = format;
    *chPtr = ch;
    return width;
}

// Leaves the message and the error code RUX FORMAT code in the interpreter and hands back the
// status for the caller to return.
int FormatError(Rux_Interp *interp, std::string_view message, std::string_view code) {
    return RuxRaise(interp, {message}, {"RUX", "FORMAT", code});
}

// Checks the whole format against the number of variable names and finds how
// many values it yields.
int ValidateFormat(Rux_Interp *interp, const char *format, int numVars, int *totalSubsPtr) {
    // Counts how many conversions store into each slot. With no variable names it starts empty and
    // grows as conversions are met.
    SlotArray<int> assigned;
    if (!assigned.Grow(interp, numVars)) {
        return RUX_ERROR;
    }
    bool gotXpg = false;
    bool gotSequential = false;
    // The slot of the next stored conversion: set by a "%n$" position, otherwise one past the last
    // one stored.
    long long objIndex = 0;
    // The highest position seen when no variable names are given; it stays 0 with variable names,
    // even if the format uses positions.
    long long xpgSize = 0;
    Rux_UniChar ch = 0;

    // Captures by reference, so the wording depends on whether a position has been seen by the
    // time of the call.
    auto badIndex = [&] {
        return gotXpg ? FormatError(interp, "\"%n$\" argument index out of range", "INDEXRANGE")
                      : FormatError(interp,
                                    "different numbers of variable names and field specifiers",
                                    "FIELDVARMISMATCH");
    };
    auto mixed = [&] {
        return FormatError(interp, "cannot mix \"%\" and \"%n$\" conversion specifiers",
                           "MIXEDSPECTYPES");
    };

    while (*format != '\0') {
        format += RuxUtfToUniChar(format, &ch);
        if (ch != '%') {
            continue;
        }
        format += RuxUtfToUniChar(format, &ch);
        if (ch == '%') {
            continue;
        }
        int flags = 0;
        // A suppressed conversion takes no position and plays no part in the mixing check. In
        // "%*2$d" the 2 is read as a width and the "$" is then rejected as a conversion character.
        if (ch == '*') {
            flags |= kSuppress;
            format += RuxUtfToUniChar(format, &ch);
        } else {
            bool xpg = false;
            if (IsAsciiDigit(ch)) {
                const char *end;
                const long long value = ReadDecimal(format - 1, &end);
                // Digits may be a position or a width, and only the "$" after them tells. Without
                // it, format and ch are left alone so that ParseWidthAndSize reads the same digits
                // again.
                if (*end == '$') {
                    xpg = true;
                    format = end + 1;
                    format += RuxUtfToUniChar(format, &ch);
                    gotXpg = true;
                    if (gotSequential) {
                        return mixed();
                    }
                    // Positions count from 1, so "%0$d" is refused. The upper bound applies only
                    // with variable names; otherwise the position itself decides how many slots
                    // there are.
                    if (value < 1 || (numVars > 0 && value > numVars)) {
                        return badIndex();
                    }
                    objIndex = value - 1;
                    if (numVars == 0 && value > xpgSize) {
                        xpgSize = value;
                    }
                }
            }
            if (!xpg) {
                gotSequential = true;
                // Catches a plain conversion after a positioned one; the gotSequential test above
                // catches the opposite order.
                if (gotXpg) {
                    return mixed();
                }
            }
        }

        ParseWidthAndSize(&format, &ch, &flags);

        // With two variable names, a third plain "%d" arrives with objIndex 2 and fails here,
        // before assigned is indexed past its end.
        if (!(flags & kSuppress) && numVars > 0 && objIndex >= numVars) {
            return badIndex();
        }

        switch (ch) {
        case 'c':
            if (flags & kWidth) {
                return FormatError(interp, "field width may not be specified in %c conversion",
                                   "BADWIDTH");
            }
            [[fallthrough]];
        case 'n':
        case 's':
        case '[':
            // Shared by "c", "n", "s" and "[". An "h" passes, as it leaves no flag behind.
            if (flags & (kLonger | kBig)) {
                char conversion[2] = {static_cast<char>(ch), '\0'};
                return RuxRaise(interp,
                                {"field size modifier may not be specified in %", conversion,
                                 " conversion"},
                                {"RUX", "FORMAT", "BADSIZE"});
            }
            if (ch == '[') {
                // After an optional "^", a "]" that comes first is a member.
                if (*format == '\0') {
                    goto badSet;
                }
                // Each decode inside the set follows a test for the terminator, so a set that is
                // not closed ends in badSet and the walk does not run past the format.
                format += RuxUtfToUniChar(format, &ch);
                if (ch == '^') {
                    if (*format == '\0') {
                        goto badSet;
                    }
                    format += RuxUtfToUniChar(format, &ch);
                }
                // In "[]ab]" and "[^]ab]" the first "]" is stepped over here, and the loop below
                // looks for the one that closes the set.
                if (ch == ']') {
                    if (*format == '\0') {
                        goto badSet;
                    }
                    format += RuxUtfToUniChar(format, &ch);
                }
                while (ch != ']') {
                    if (*format == '\0') {
                        goto badSet;
                    }
                    format += RuxUtfToUniChar(format, &ch);
                }
            }
            break;
        // Reached only by the jumps above, since the case before it ends in a break.
        badSet:
            return FormatError(interp, "unmatched [ in format string", "BRACKET");
        case 'd':
        case 'e':
        case 'f':
        case 'g':
        case 'i':
        case 'o':
        case 'x':
        case 'b':
            break;
        case 'u':
            // A bignum has no fixed size in which a negative number could be shown as unsigned, so
            // "%llu" is refused while "%lu" passes.
            if (flags & kBig) {
                return FormatError(interp, "unsigned bignum scans are invalid", "BADUNSIGNED");
            }
            break;
        default: {
            // A format that ends inside a specifier names no character.
            char buf[RUX_UTF_MAX + 1];
            // Rux_UniCharToUtf returns the number of bytes written, which is where the terminator
            // goes; a zero ch gives an empty name in the message.
            buf[ch == 0 ? 0 : Rux_UniCharToUtf(ch, buf)] = '\0';
            return RuxRaise(interp, {"bad scan conversion character \"", buf, "\""},
                            {"RUX", "FORMAT", "BADTYPE"});
        }
        }

        if (!(flags & kSuppress)) {
            // Happens only without variable names, since otherwise the array already has numVars
            // slots and objIndex was checked against them. Positions grow it straight to the
            // highest one seen, plain conversions by 16 slots at a time.
            if (objIndex >= assigned.Size() &&
                !assigned.Grow(interp, xpgSize > 0 ? xpgSize : assigned.Size() + kInlineSlots)) {
                return RUX_ERROR;
            }
            assigned[static_cast<int>(objIndex)]++;
            objIndex++;
        }
    }

    // Variable names fix the total. Without them "%2$s %5$s" yields 5 values, because the highest
    // position counts, and "%d %d" yields 2. The array has at least this many slots by now, so the
    // loop stays inside it.
    const long long total = numVars > 0 ? numVars : xpgSize > 0 ? xpgSize : objIndex;
    for (long long i = 0; i < total; i++) {
        const int count = assigned[static_cast<int>(i)];
        // Only positions can bring this about, as in "%1$d %1$d"; plain conversions move on to a
        // new slot each time.
        if (count > 1) {
            return FormatError(interp,
                               "variable is assigned by multiple \"%n$\" conversion specifiers",
                               "POLYASSIGNED");
        }
        // Gaps are allowed only for positions without variable names, where they become empty
        // values. With two variable names, "%1$d" alone fails here because xpgSize is 0.
        if (xpgSize == 0 && count == 0) {
            return FormatError(interp, "variable is not assigned by any conversion specifiers",
                               "UNASSIGNED");
        }
    }
    *totalSubsPtr = static_cast<int>(total);
    return RUX_OK;
}

// The set of a bracketed conversion.  Members and ranges are at most as many
// as the characters of the set's text, so the arrays are sized from it.
struct ScanCharSet {
    struct Range {
        Rux_UniChar start;
        Rux_UniChar end;
    };
    bool exclude = false;
    Rux_UniChar *chars = nullptr;
    int nchars = 0;
    Range *ranges = nullptr;
    int nranges = 0;
    // chars and ranges may point into these arrays, so a set must not be copied or moved once it
    // is built.
    Rux_UniChar inlineChars[kInlineSlots];
    Range inlineRanges[kInlineSlots];
};

// Builds the set from the format text after "["; returns the text after the
// closing "]".  The format was validated, so the "]" is there.
const char *BuildCharSet(ScanCharSet *cset, const char *format) {
    Rux_UniChar ch;
    int offset = RuxUtfToUniChar(format, &ch);
    if (ch == '^') {
        cset->exclude = true;
        format += offset;
        offset = RuxUtfToUniChar(format, &ch);
    }
    // A first pass with end only counts the set's characters up to the closing "]"; format stays
    // at the start of the members for the second pass.
    const char *end = format + offset;
    if (ch == ']') {
        end += RuxUtfToUniChar(end, &ch);
    }
    int members = 1;
    while (ch != ']') {
        members++;
        end += RuxUtfToUniChar(end, &ch);
    }
    cset->chars = members <= kInlineSlots
                      ? cset->inlineChars
                      : reinterpret_cast<Rux_UniChar *>(
                            Rux_Alloc(static_cast<unsigned>(members) * sizeof(Rux_UniChar)));
    cset->ranges = members <= kInlineSlots
                       ? cset->inlineRanges
                       : reinterpret_cast<ScanCharSet::Range *>(Rux_Alloc(
                             static_cast<unsigned>(members) * sizeof(ScanCharSet::Range)));

    format += RuxUtfToUniChar(format, &ch);
    Rux_UniChar start = ch;
    // A leading "]" or "-" is a plain member. It is also kept in start, so a "-" right after it
    // can still make a range from it.
    if (ch == ']' || ch == '-') {
        cset->chars[cset->nchars++] = ch;
        format += RuxUtfToUniChar(format, &ch);
    }
    // For "a-cx]": "a" is held in start because "-" follows, the "-" then reads "c" and adds the
    // range a to c, "x" becomes a single member, and "]" ends the loop.
    while (ch != ']') {
        if (*format == '-') {
            // Perhaps the first end of a range: added once the next is known.
            start = ch;
        } else if (ch == '-') {
            // A "-" just before the closing "]" is a member itself, and the character held back in
            // start is added along with it.
            if (*format == ']') {
                cset->chars[cset->nchars++] = start;
                cset->chars[cset->nchars++] = ch;
            } else {
                format += RuxUtfToUniChar(format, &ch);
                ScanCharSet::Range &range = cset->ranges[cset->nranges++];
                // The ends are put in order, so "z-a" means the same as "a-z" and CharInSet can
                // rely on start <= end.
                range.start = start < ch ? start : ch;
                range.end = start < ch ? ch : start;
            }
        } else {
            cset->chars[cset->nchars++] = ch;
        }
        format += RuxUtfToUniChar(format, &ch);
    }
    return format;
}

bool CharInSet(const ScanCharSet *cset, Rux_UniChar ch) {
    bool match = false;
    for (int i = 0; i < cset->nchars && !match; i++) {
        match = cset->chars[i] == ch;
    }
    for (int i = 0; i < cset->nranges && !match; i++) {
        match = cset->ranges[i].start <= ch && ch <= cset->ranges[i].end;
    }
    // An excluded set inverts the outcome of both searches, so a character found in neither list
    // is accepted.
    return cset->exclude ? !match : match;
}

void ReleaseCharSet(ScanCharSet *cset) {
    // Both arrays were placed by the same test on members, so checking chars is enough to know
    // where ranges lives.
    if (cset->chars != cset->inlineChars) {
        Rux_Free(reinterpret_cast<char *>(cset->chars));
        Rux_Free(reinterpret_cast<char *>(cset->ranges));
    }
}

// Returns stringEnd when nothing but white space is left; callers compare with it to notice the
// end of input.
const char *SkipSpace(const char *string, const char *stringEnd) {
    while (string < stringEnd) {
        Rux_UniChar ch;
        const int offset = RuxUtfToUniChar(string, &ch);
        if (!Rux_UniCharIsSpace(ch)) {
            break;
        }
        string += offset;
    }
    return string;
}

// Saturates a scanned integer to a machine long; "u" shows a negative one as
// its unsigned 64-bit text.
void NormaliseInteger(Rux_Obj *objPtr, int flags, bool negative) {
    // "ll" conversions keep the value as scanned, whatever its size.
    if (flags & kBig) {
        return;
    }
    long value;
    // The conversion fails when the number does not fit a long. The sign comes from the caller,
    // since the value itself cannot be read here.
    if (Rux_GetLongFromObj(nullptr, objPtr, &value) != RUX_OK) {
        value = negative ? LONG_MIN : LONG_MAX;
    }
    // With a 64-bit long, "-1" under "%u" becomes the text 18446744073709551615. That is 20
    // digits, which fits buf with its terminator.
    if ((flags & kUnsigned) && value < 0) {
        char buf[24];
        const int length = snprintf(buf, sizeof(buf), "%lu", static_cast<unsigned long>(value));
        Rux_SetStringObj(objPtr, buf, length);
    } else {
        Rux_SetLongObj(objPtr, value);
    }
}

} // namespace

extern "C" {

int Rux_ScanObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "string format ?varName ...?");
        return RUX_ERROR;
    }
    const char *format = Rux_GetString(objv[2]);
    // Zero variable names selects the inline form, in which the values come back as a list instead
    // of being stored.
    const int numVars = objc - 3;
    int totalVars = 0;
    // The main loop below does not check the format again: closed sets, known conversion
    // characters and slot numbers in range all rest on this call.
    if (ValidateFormat(interp, format, numVars, &totalVars) != RUX_OK) {
        return RUX_ERROR;
    }
    SlotArray<Rux_Obj *> objs;
    if (!objs.Grow(interp, totalVars)) {
        return RUX_ERROR;
    }

    int stringLength;
    const char *const baseString = Rux_GetStringFromObj(objv[1], &stringLength);
    const char *const stringEnd = baseString + stringLength;
    const char *string = baseString;
    int objIndex = 0;
    int nconversions = 0;
    bool underflow = false;
    Rux_UniChar ch;
    Rux_UniChar sch;

    // Takes a reference for the slot and moves to the next one. Validation has made sure that the
    // slot exists and that no other conversion fills it; overwriting a filled slot would lose its
    // reference.
    auto store = [&](Rux_Obj *objPtr) {
        Rux_IncrRefCount(objPtr);
        objs[objIndex++] = objPtr;
    };

    while (*format != '\0') {
        format += RuxUtfToUniChar(format, &ch);
        // White space in the format matches any amount of input white space, including none, so it
        // cannot fail or count as running out of input.
        if (Rux_UniCharIsSpace(ch)) {
            string = SkipSpace(string, stringEnd);
            continue;
        }
        bool literal = ch != '%';
        if (!literal) {
            format += RuxUtfToUniChar(format, &ch);
            literal = ch == '%';
        }
        if (literal) {
            if (string >= stringEnd) {
                underflow = true;
                break;
            }
            string += RuxUtfToUniChar(string, &sch);
            if (ch != sch) {
                break;
            }
            continue;
        }

        int flags = 0;
        if (ch == '*') {
            flags |= kSuppress;
            format += RuxUtfToUniChar(format, &ch);
        } else if (IsAsciiDigit(ch)) {
            const char *end;
            const long long value = ReadDecimal(format - 1, &end);
            // As in ValidateFormat, digits without a "$" are a width and are left for
            // ParseWidthAndSize.
            if (*end == '$') {
                format = end + 1;
                format += RuxUtfToUniChar(format, &ch);
                objIndex = static_cast<int>(value - 1);
            }
        }
        // Widths past the input's length mean the same as no limit.
        const long long width = ParseWidthAndSize(&format, &ch, &flags);

        // Handled before the end-of-input test, so "%d%n" on "12" still stores 12 and then 2, the
        // distance in bytes from the start of the string.
        if (ch == 'n') {
            if (!(flags & kSuppress)) {
                store(Rux_NewIntObj(static_cast<int>(string - baseString)));
            }
            nconversions++;
            continue;
        }
        // Leading white space is skipped below before the number scanner runs, so the scanner is
        // told not to accept any itself.
        int parseFlags = NUMBER_NO_WHITESPACE;
        switch (ch) {
        case 'd':
            parseFlags |= NUMBER_DECIMAL_ONLY;
            break;
        case 'u':
            parseFlags |= NUMBER_DECIMAL_ONLY;
            flags |= kUnsigned;
            break;
        case 'i':
            parseFlags |= NUMBER_SCAN_PREFIXES;
            break;
        case 'o':
            parseFlags |= NUMBER_OCTAL_ONLY | NUMBER_SCAN_PREFIXES;
            break;
        case 'x':
            parseFlags |= NUMBER_HEX_ONLY;
            break;
        case 'b':
            parseFlags |= NUMBER_BINARY_ONLY;
            break;
        case 'c':
        case '[':
            flags |= kNoSkip;
            break;
        default:
            break;
        }

        // Leaves the whole scan, not just this conversion; values stored so far are still
        // delivered.
        if (string >= stringEnd) {
            underflow = true;
            break;
        }
        if (!(flags & kNoSkip)) {
            string = SkipSpace(string, stringEnd);
            if (string >= stringEnd) {
                underflow = true;
                break;
            }
        }

        const long long remaining = stringEnd - string;
        // The number of bytes the number scanner may read. With 10 bytes left, a width of 3 gives
        // 3, and a width of 0 or 50 gives 10.
        const int limit = static_cast<int>(width > 0 && width < remaining ? width : remaining);
        // A break inside the switch leaves only the switch, so a failed conversion sets this to
        // end the loop afterwards.
        bool stop = false;
        switch (ch) {
        case 's':
        case '[': {
            ScanCharSet cset;
            if (ch == '[') {
                // Needed even for a suppressed conversion, because it also moves format past the
                // closing "]".
                format = BuildCharSet(&cset, format);
            }
            // For "s" and "[" the width counts characters rather than bytes, hence a separate
            // counter from limit.
            long long left = width > 0 ? width : LLONG_MAX;
            const char *end = string;
            while (end < stringEnd && left > 0) {
                const int offset = RuxUtfToUniChar(end, &sch);
                if (ch == 's' ? Rux_UniCharIsSpace(sch) != 0 : !CharInSet(&cset, sch)) {
                    break;
                }
                end += offset;
                left--;
            }
            if (ch == '[') {
                ReleaseCharSet(&cset);
                // A set that matches nothing is a mismatch. "s" needs no such test: white space
                // has been skipped and input remains, so it takes at least one character.
                if (end == string) {
                    stop = true;
                    break;
                }
            }
            if (!(flags & kSuppress)) {
                store(Rux_NewStringObj(string, static_cast<int>(end - string)));
            }
            string = end;
            break;
        }
        case 'c':
            string += RuxUtfToUniChar(string, &sch);
            if (!(flags & kSuppress)) {
                // The value is the character's code as an integer, so "%c" on "A" gives 65.
                store(Rux_NewIntObj(sch));
            }
            break;
        case 'e':
        case 'f':
        case 'g': {
            Rux_Obj *objPtr = Rux_NewDoubleObj(0.0);
            // The scan's own reference keeps the object alive until the release below, which frees
            // it unless store has taken a second one.
            Rux_IncrRefCount(objPtr);
            const char *end;
            double value = 0.0;
            if (RuxParseNumber(nullptr, objPtr, nullptr, string, limit, &end,
                               NUMBER_DECIMAL_ONLY | NUMBER_NO_WHITESPACE) != RUX_OK) {
                // Stopping at the limit counts as running out of input, and stopping before it as
                // a mismatch. The limit may come from the width, so a number cut short by its
                // width also counts as running out.
                underflow = end == string + limit;
                stop = true;
            } else if (!(flags & kSuppress) &&
                       Rux_GetDoubleFromObj(nullptr, objPtr, &value) != RUX_OK) {
                // A NaN reads as a number but is no double a scan can give.
                stop = true;
            } else {
                string = end;
                if (!(flags & kSuppress)) {
                    // Rewrites the object as a double, so that is what gets stored however the
                    // scanner held the number.
                    Rux_SetDoubleObj(objPtr, value);
                    store(objPtr);
                }
            }
            Rux_DecrRefCount(objPtr);
            break;
        }
        default: {
            // The integer conversions.
            Rux_Obj *objPtr = Rux_NewLongObj(0);
            Rux_IncrRefCount(objPtr);
            const char *end;
            if (RuxParseNumber(nullptr, objPtr, nullptr, string, limit, &end,
                               NUMBER_INTEGER_ONLY | parseFlags) != RUX_OK) {
                underflow = end == string + limit;
                stop = true;
            } else {
                if (!(flags & kSuppress)) {
                    // The sign is read from the first character of the number, so this has to come
                    // before string moves to end.
                    NormaliseInteger(objPtr, flags, *string == '-');
                    store(objPtr);
                }
                string = end;
            }
            Rux_DecrRefCount(objPtr);
            break;
        }
        }
        if (stop) {
            break;
        }
        // Suppressed conversions count too. "%*d %d" on "5" runs out of input after one
        // conversion, so the result is 0 stored values rather than -1.
        nconversions++;
    }

    int code = RUX_OK;
    Rux_Obj *resultPtr = nullptr;
    if (numVars > 0) {
        int stored = 0;
        for (int i = 0; i < totalVars; i++) {
            // The slot of a conversion that was not reached: its variable keeps whatever value it
            // had.
            if (objs[i] == nullptr) {
                continue;
            }
            stored++;
            // Only the first failure speaks; the later stores are still made.
            if (Rux_ObjSetVar2(interp, objv[i + 3], nullptr, objs[i],
                               code == RUX_OK ? RUX_LEAVE_ERR_MSG : 0) == nullptr) {
                code = RUX_ERROR;
            }
            // The slot's reference is dropped whether or not the variable could be set.
            Rux_DecrRefCount(objs[i]);
        }
        if (code == RUX_OK) {
            // -1 needs both conditions: the input ran out and nothing had been converted. A
            // mismatch on the first conversion gives 0.
            resultPtr = Rux_NewIntObj(underflow && nconversions == 0 ? -1 : stored);
        }
    } else if (underflow && nconversions == 0) {
        for (int i = 0; i < totalVars; i++) {
            if (objs[i] != nullptr) {
                Rux_DecrRefCount(objs[i]);
            }
        }
        // Running out of input before any conversion gives an empty value, not a list of empty
        // elements, so a script can tell the two apart.
        resultPtr = Rux_NewObj();
    } else if (totalVars == 0) {
        resultPtr = Rux_NewObj();
    } else {
        // Every empty slot shares one empty value.
        Rux_Obj *emptyPtr = Rux_NewObj();
        // Held for the length of this branch so that emptyPtr is released properly even if no slot
        // needs it. With three slots and one filled, it has 3 references before the list is built:
        // this one and two from slots.
        Rux_IncrRefCount(emptyPtr);
        for (int i = 0; i < totalVars; i++) {
            if (objs[i] == nullptr) {
                Rux_IncrRefCount(emptyPtr);
                objs[i] = emptyPtr;
            }
        }
        // The slots keep their references until the list has been built, so the elements stay
        // alive during the call.
        resultPtr = RuxNewListObjAttempt(interp, totalVars, objs.Data());
        for (int i = 0; i < totalVars; i++) {
            Rux_DecrRefCount(objs[i]);
        }
        Rux_DecrRefCount(emptyPtr);
        // Tested after the releases, so a list that could not be made still leaves no slot holding
        // a reference.
        if (resultPtr == nullptr) {
            code = RUX_ERROR;
        }
    }
    // After a failure resultPtr is null and the interpreter's result is left as it is, which keeps
    // the message of a failed variable store.
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, resultPtr);
    }
    return code;
}

} // extern "C"
