// stringcmd.cpp - the string ensemble and split.
//
// Every index and length a script sees counts characters; bytelength alone
// counts bytes.  Subcommands that walk characters by position (index, range,
// first, last, map) read the value's 16-bit form, which the value keeps once
// made, so repeating them on one string costs the same whatever its length.
// Subcommands that only pass over the text once (is, trim, case mapping,
// split, word boundaries) read the UTF-8 form and leave the value's type
// alone.
#include "ruxInt.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Lengths of values are held in int, so this is the largest byte count a result may have; repeat
// tests against it before it multiplies.
constexpr int kMaxValueBytes = INT_MAX;

// Space, the other ASCII blanks, NUL (in its two-byte form) and the Unicode
// spaces, joiners and marks that text copied from elsewhere tends to carry.
constexpr char kDefaultTrimSet[] =
    "\t\n\v\f\r \xC0\x80"
    "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE1\xA0\x8E"
    "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85"
    "\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\x8B"
    "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xA0\xE3\x80\x80"
    "\xEF\xBB\xBF";
// The compiler ends the literal with a zero byte, which is taken off here. Trim passes this length
// along with the table, so the count has to cover exactly the bytes written above.
constexpr int kDefaultTrimLength = sizeof(kDefaultTrimSet) - 1;
// Changing the table without changing this number stops the build, so an edit that adds or loses a
// byte of a character is noticed.
static_assert(kDefaultTrimLength == 75);

inline void SetIntResult(Rux_Interp *interp, int value) {
    Rux_SetObjResult(interp, Rux_NewIntObj(value));
}

// Whether the word is name or a prefix of it of at least two characters.
bool IsOption(Rux_Obj *wordPtr, std::string_view name) {
    // The length is in bytes. For "-nocase" the words "-n" and "-noc" match, while "-" is too
    // short and "-nocases" is longer than the name, so both are refused before the comparison.
    int length;
    const char *word = Rux_GetStringFromObj(wordPtr, &length);
    return length >= 2 && static_cast<size_t>(length) <= name.size() &&
           name.compare(0, static_cast<size_t>(length), word, static_cast<size_t>(length)) == 0;
}

// Leaves the error in the interpreter and returns the code of RuxRaise, so a caller can return it
// directly. The offending word appears in both the message and the error code list.
int BadOption(Rux_Interp *interp, Rux_Obj *wordPtr, std::string_view choices) {
    std::string_view word = Rux_GetString(wordPtr);
    return RuxRaise(interp, {"bad option \"", word, "\": must be ", choices},
                    {"RUX", "LOOKUP", "INDEX", "option", word});
}

// A new value holding one character, NUL in its two-byte form.
Rux_Obj *NewCharObj(Rux_UniChar ch) {
    // A 16-bit character needs at most three bytes in UTF-8, so four are enough. The length is
    // passed on explicitly, and no terminator has to be written.
    char buf[4];
    return Rux_NewStringObj(buf, Rux_UniCharToUtf(ch, buf));
}

// Checks that each of the words can be read so, before anything is read:
// a value too large for that form is an error here, not a panic below.
int CheckReads(Rux_Interp *interp, std::initializer_list<Rux_Obj *> words, RuxRead read) {
    // Stops at the first word that fails, so the error left is that word's. Words may repeat in
    // the list; Trim and split pass their string twice when no second word was given.
    for (Rux_Obj *wordPtr : words) {
        if (RuxCheckRead(interp, wordPtr, read) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// ----------------------------------------------------- compare and equal

// The comparison behind compare and equal: the sign of the order of the two
// values, or for equal only whether they differ.  The cheapest form that
// gives the same answer is picked: bytes of pure byte arrays, 16-bit
// characters when both values already have them, UTF-8 bytes when neither a
// length limit nor case folding needs characters counted.
int CompareValues(Rux_Obj *value1, Rux_Obj *value2, bool checkEq, bool nocase, int reqLength) {
    // A limit of zero leaves nothing to compare, and a value always equals itself. CheckCompared
    // makes the same test first, so neither case needs a form to be readable.
    if (reqLength == 0 || value1 == value2) {
        return 0;
    }

    // The lambda below captures these by reference: each branch must fill in both lengths before
    // it calls order. They count bytes or characters, whichever unit the chosen compare function
    // takes.
    int length1, length2;
    int match;
    auto order = [&](auto compare, const auto *s1, const auto *s2) {
        // For equality without a limit, different lengths already settle the answer. The 1
        // returned means only "different" and says nothing about order, which is why it is tied to
        // checkEq.
        if (checkEq && reqLength < 0 && length1 != length2) {
            return 1;
        }
        int length = std::min(length1, length2);
        if (reqLength > 0 && reqLength < length) {
            length = reqLength;
        } else if (reqLength < 0) {
            // Makes the tie test below succeed when there is no limit. For "abc" and "abcd" the
            // common length is 3 and reqLength becomes 4, so an equal prefix still lets the
            // lengths decide.
            reqLength = length + 1;
        }
        int result = compare(s1, s2, static_cast<unsigned long>(length));
        // When the common part is equal, the shorter value sorts first, but only if the limit
        // reaches past that part. "abc" against "abcd" gives 3 - 4 = -1 with no limit or with
        // -length 10, and 0 with -length 3.
        if (result == 0 && reqLength > length) {
            result = length1 - length2;
        }
        return result;
    };

    // Folding case needs characters, so byte arrays are compared as bytes only without nocase.
    // With it they fall through to the text branch.
    if (!nocase && RuxIsPureByteArray(value1) && RuxIsPureByteArray(value2)) {
        const unsigned char *s1 = Rux_GetByteArrayFromObj(value1, &length1);
        const unsigned char *s2 = Rux_GetByteArrayFromObj(value2, &length2);
        match = order(
            [](const unsigned char *a, const unsigned char *b, unsigned long n) {
                // memcmp wants valid pointers even for a count of zero, so an empty array does not
                // reach it.
                return n == 0 ? 0 : memcmp(a, b, n);
            },
            s1, s2);
    } else if (value1->typePtr == &ruxStringType && value2->typePtr == &ruxStringType &&
               RuxGetStringRecord(value1)->hasUnicode && RuxGetStringRecord(value2)->hasUnicode) {
        // Both values have this form already, so nothing is converted here, and the lengths come
        // back as character counts that a limit can be applied to directly.
        const Rux_UniChar *s1 = Rux_GetUnicodeFromObj(value1, &length1);
        const Rux_UniChar *s2 = Rux_GetUnicodeFromObj(value2, &length2);
        match = nocase ? order(Rux_UniCharNcasecmp, s1, s2) : order(Rux_UniCharNcmp, s1, s2);
    } else {
        const char *s1 = Rux_GetStringFromObj(value1, &length1);
        const char *s2 = Rux_GetStringFromObj(value2, &length2);
        // Byte lengths are good enough here, as there is no limit to count in characters. The
        // other branch has to recount.
        if (reqLength < 0 && !nocase) {
            match = order(RuxpUtfNcmp2, s1, s2);
        } else {
            // The two functions below take their count in characters, and so does reqLength. With
            // byte lengths, a two-byte character such as "é" would count as two against the limit.
            length1 = Rux_NumUtfChars(s1, length1);
            length2 = Rux_NumUtfChars(s2, length2);
            match = nocase ? order(Rux_UtfNcasecmp, s1, s2) : order(Rux_UtfNcmp, s1, s2);
        }
    }
    // The compare functions may return any negative or positive number; scripts are given exactly
    // -1, 0 or 1.
    return match < 0 ? -1 : match > 0;
}

// Whether the two values can be compared in the form CompareValues picks.
int CheckCompared(Rux_Interp *interp, Rux_Obj *value1, Rux_Obj *value2, bool nocase,
                  int reqLength) {
    // These tests repeat the choices of CompareValues in the same order and must change together
    // with it. The cases answered with RUX_OK read nothing or read a form that exists already; the
    // remaining one reads both values as text.
    if (reqLength == 0 || value1 == value2 ||
        (!nocase && RuxIsPureByteArray(value1) && RuxIsPureByteArray(value2))) {
        return RUX_OK;
    }
    if (value1->typePtr == &ruxStringType && value2->typePtr == &ruxStringType &&
        RuxGetStringRecord(value1)->hasUnicode && RuxGetStringRecord(value2)->hasUnicode) {
        return RUX_OK;
    }
    return CheckReads(interp, {value1, value2}, RuxRead::Text);
}

// The options of compare and equal: everything before the last two words.
int CompareOptions(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool *nocasePtr,
                   int *reqLengthPtr) {
    constexpr const char *usage = "?-nocase? ?-length int? string1 string2";
    // Six words is the longest form: the subcommand, -nocase, -length, its number and the two
    // strings.
    if (objc < 3 || objc > 6) {
        return RuxWrongArgs(interp, 1, objv, usage);
    }
    // Stopping before the last two words keeps strings that look like options from being taken as
    // such: "string equal -nocase -nocase" compares two equal strings.
    for (int i = 1; i < objc - 2; i++) {
        if (IsOption(objv[i], "-nocase")) {
            *nocasePtr = true;
        } else if (IsOption(objv[i], "-length")) {
            // The number must itself come before the two strings. In "string compare -length a b"
            // the word after -length is already the first string, so this is a usage error rather
            // than a bad integer.
            if (i + 1 >= objc - 2) {
                return RuxWrongArgs(interp, 1, objv, usage);
            }
            // The increment steps over the number so that the loop does not read it as an option.
            // A negative number is accepted and means no limit, the same as the callers' default
            // of -1.
            if (Rux_GetIntFromObj(interp, objv[++i], reqLengthPtr) != RUX_OK) {
                return RUX_ERROR;
            }
        } else {
            return BadOption(interp, objv[i], "-nocase or -length");
        }
    }
    return RUX_OK;
}

// Runs in three steps whose order matters: the options settle nocase and the limit, CheckCompared
// uses both to decide which form must be readable, and only then does CompareValues read it.
int StringCmpCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    bool nocase = false;
    int reqLength = -1;
    if (CompareOptions(interp, objc, objv, &nocase, &reqLength) != RUX_OK ||
        CheckCompared(interp, objv[objc - 2], objv[objc - 1], nocase, reqLength) != RUX_OK) {
        return RUX_ERROR;
    }
    SetIntResult(interp, CompareValues(objv[objc - 2], objv[objc - 1], false, nocase, reqLength));
    return RUX_OK;
}

// Follows the same steps as StringCmpCmd but asks CompareValues for equality alone, which lets it
// stop at differing lengths. The value it gets back may therefore be tested only against zero.
int StringEqualCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    bool nocase = false;
    int reqLength = -1;
    if (CompareOptions(interp, objc, objv, &nocase, &reqLength) != RUX_OK ||
        CheckCompared(interp, objv[objc - 2], objv[objc - 1], nocase, reqLength) != RUX_OK) {
        return RUX_ERROR;
    }
    int match = CompareValues(objv[objc - 2], objv[objc - 1], true, nocase, reqLength);
    Rux_SetObjResult(interp, Rux_NewBooleanObj(match == 0));
    return RUX_OK;
}

// ------------------------------------------------- measuring and cutting

// Whether the subcommand was given just its string; else the usage error.
bool OneString(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "string");
        return false;
    }
    return true;
}

// Measures the UTF-8 form, making it first if the value has none. For "é" the answer is 2, where
// StringLenCmd gives 1.
int StringBytesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!OneString(interp, objc, objv) || RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    Rux_GetStringFromObj(objv[1], &length);
    SetIntResult(interp, length);
    return RUX_OK;
}

int StringLenCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!OneString(interp, objc, objv) ||
        RuxCheckRead(interp, objv[1], RuxRead::Length) != RUX_OK) {
        return RUX_ERROR;
    }
    SetIntResult(interp, Rux_GetCharLength(objv[1]));
    return RUX_OK;
}

int StringIndexCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "string charIndex");
    }
    if (RuxCheckRead(interp, objv[1], RuxRead::Length) != RUX_OK) {
        return RUX_ERROR;
    }
    // The last index, length - 1, is what the index word is resolved against. For an empty string
    // it is -1, and the range test below then rejects whatever index comes out.
    int length = Rux_GetCharLength(objv[1]);
    int index;
    if (RuxGetIntForIndex(interp, objv[2], length - 1, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    // An index outside the string is no error: the command succeeds without setting a result. For
    // a string of five characters this covers -1 as well as 5.
    if (index < 0 || index >= length) {
        return RUX_OK;
    }
    // Read after the index: the index word may be the string itself, and
    // reading it as an index may have changed its form.
    if (RuxIsPureByteArray(objv[1])) {
        // The byte is copied out and returned as a byte array of length one, so indexing binary
        // data yields binary data and does not convert the string to characters.
        unsigned char byte = Rux_GetByteArrayFromObj(objv[1], nullptr)[index];
        Rux_SetObjResult(interp, Rux_NewByteArrayObj(&byte, 1));
    } else {
        // The check made at the top covered only finding the length. Fetching a character by
        // position is another kind of read and gets its own check before it happens.
        if (RuxCheckRead(interp, objv[1], RuxRead::Index) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, NewCharObj(Rux_GetUniChar(objv[1], index)));
    }
    return RUX_OK;
}

// Reads the first and last index words of range and replace, with the last
// index of the string.
int ReadFirstLast(Rux_Interp *interp, Rux_Obj *const objv[], int *endPtr, int *firstPtr,
                  int *lastPtr) {
    // The index words are resolved only after the length is known, because they may be relative to
    // the end. An empty string gives *endPtr -1. Both indexes are handed back unclamped: the
    // callers treat values outside the string differently.
    if (RuxCheckRead(interp, objv[1], RuxRead::Length) != RUX_OK) {
        return RUX_ERROR;
    }
    *endPtr = Rux_GetCharLength(objv[1]) - 1;
    if (RuxGetIntForIndex(interp, objv[2], *endPtr, firstPtr) != RUX_OK ||
        RuxGetIntForIndex(interp, objv[3], *endPtr, lastPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    return RUX_OK;
}

int StringRangeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        return RuxWrongArgs(interp, 1, objv, "string first last");
    }
    int end, first, last;
    if (ReadFirstLast(interp, objv, &end, &first, &last) != RUX_OK) {
        return RUX_ERROR;
    }
    // Indexes beyond either end are pulled in, so -3 to 99 on a string of five characters becomes
    // 0 to 4. If nothing remains, as for an empty string with its end of -1, no result is set and
    // the string is not read by position.
    first = std::max(first, 0);
    last = std::min(last, end);
    if (last >= first) {
        if (RuxCheckRead(interp, objv[1], RuxRead::Index) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, Rux_GetRange(objv[1], first, last));
    }
    return RUX_OK;
}

int StringReptCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "string count");
    }
    int count;
    if (Rux_GetIntFromObj(interp, objv[2], &count) != RUX_OK) {
        return RUX_ERROR;
    }
    // A single copy is the value itself, handed back before its text is asked for, so it keeps its
    // type and costs no allocation.
    if (count == 1) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }
    if (count > 0 && RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(objv[1], &length);
    if (count <= 0 || length == 0) {
        return RUX_OK;
    }
    // Tests by division so that the product cannot overflow first. For a length of 3 the quotient
    // is 715827882: that count gives 2147483646 bytes and passes, while one more is refused. An
    // empty string has returned already, so the divisor is not zero.
    if (kMaxValueBytes / length < count) {
        return RuxRaise(interp,
                        {"result exceeds max size for a Rux value (", RuxDecimal(kMaxValueBytes),
                         " bytes)"},
                        {"RUX", "MEMORY"});
    }
    int total = count * length;
    // Unsigned, because total may be INT_MAX and the extra byte for the terminator would not fit
    // in an int.
    unsigned blockSize = static_cast<unsigned>(total) + 1;
    // This allocation reports failure by a null pointer, so a huge but permitted size ends in a
    // script error.
    char *block = Rux_AttemptAlloc(blockSize);
    if (block == nullptr) {
        return RuxRaise(interp,
                        {"string size overflow, out of memory allocating ",
                         RuxDecimal(blockSize), " bytes"},
                        {"RUX", "MEMORY"});
    }
    // Copies what is already laid out, so the copies double each time.
    memcpy(block, bytes, static_cast<size_t>(length));
    // With a length of 3 and a count of 5, done goes 3, 6, 12 and then 15, the last chunk being
    // cut to the 3 bytes still missing. A chunk is never longer than done, so source and target do
    // not overlap, as memcpy requires.
    for (int done = length; done < total;) {
        int chunk = std::min(done, total - done);
        memcpy(block + done, block, static_cast<size_t>(chunk));
        done += chunk;
    }
    block[total] = '\0';
    Rux_Obj *resultPtr = Rux_NewObj();
    // The block becomes the text of the value without another copy and belongs to it from here on,
    // so it must not be freed in this function. Text and length have to be set together, before
    // the value is given out.
    resultPtr->bytes = block;
    resultPtr->length = total;
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int StringRplcCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4 || objc > 5) {
        return RuxWrongArgs(interp, 1, objv, "string first last ?string?");
    }
    int end, first, last;
    if (ReadFirstLast(interp, objv, &end, &first, &last) != RUX_OK) {
        return RUX_ERROR;
    }
    // When the range selects nothing the original value is returned and a replacement word is
    // ignored: replacing 5 to 7 in "abc" gives "abc". An empty string, with end at -1, also ends
    // here for a range starting at 0 or later.
    if (last < first || last < 0 || first > end) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }
    // Only first needs clamping, since it sets where the head stops. A last beyond the end merely
    // fails the tail test further down.
    first = std::max(first, 0);
    if (RuxCheckRead(interp, objv[1], RuxRead::Index) != RUX_OK) {
        return RUX_ERROR;
    }
    // The result is built as head, replacement, tail. Replacing 1 to 2 of "abcde" with "X" takes
    // "a", appends "X" and then "de", giving "aXde". With first at 0 the head asks for 0 to -1,
    // that is, no characters.
    Rux_Obj *resultPtr = Rux_GetRange(objv[1], 0, first - 1);
    // The new value is held while it is built, so the release at the end frees it if an append was
    // refused. If it was set as the result, the interpreter holds it as well and it survives.
    Rux_IncrRefCount(resultPtr);
    int code = RUX_OK;
    if (objc == 5) {
        // The size is checked before the append, so a sum that is too long leaves an error and the
        // value as it was. The tail below goes through the same pair of steps.
        code = RuxCheckAppendSize(interp, resultPtr, objv[4]);
        if (code == RUX_OK) {
            Rux_AppendObjToObj(resultPtr, objv[4]);
        }
    }
    if (code == RUX_OK && last < end) {
        Rux_Obj *tailPtr = Rux_GetRange(objv[1], last + 1, end);
        // The tail is a temporary: this reference and the release after the append free it whether
        // or not the append took place.
        Rux_IncrRefCount(tailPtr);
        code = RuxCheckAppendSize(interp, resultPtr, tailPtr);
        if (code == RUX_OK) {
            Rux_AppendObjToObj(resultPtr, tailPtr);
        }
        Rux_DecrRefCount(tailPtr);
    }
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, resultPtr);
    }
    Rux_DecrRefCount(resultPtr);
    return code;
}

// A pure byte array is reversed without going through text, so the text check is skipped for it;
// other values must be readable as text first.
int StringRevCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!OneString(interp, objc, objv) ||
        (!RuxIsPureByteArray(objv[1]) && RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK)) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, RuxStringObjReverse(objv[1]));
    return RUX_OK;
}

// --------------------------------------------------------------- searching

// Reads the optional start index of first and last; the index is read
// before the strings' characters, since the index word may be one of them.
int SearchStart(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int *startPtr) {
    if (objc < 3 || objc > 4) {
        return RuxWrongArgs(interp, 1, objv, "needleString haystackString ?startIndex?");
    }
    // Without a start word *startPtr keeps what the caller put there: 0 for first, INT_MAX for
    // last. An index given is stored as it comes, possibly negative or past the end, and each
    // caller deals with that.
    if (objc == 4) {
        if (RuxCheckRead(interp, objv[2], RuxRead::Length) != RUX_OK) {
            return RUX_ERROR;
        }
        int end = Rux_GetCharLength(objv[2]) - 1;
        return RuxGetIntForIndex(interp, objv[3], end, startPtr);
    }
    return RUX_OK;
}

// Comparing the first character here spares a memcmp call at most positions. The caller must make
// sure that needleLen is above zero and that so many characters are left in the haystack.
inline bool MatchesAt(const Rux_UniChar *haystack, const Rux_UniChar *needle, int needleLen) {
    return haystack[0] == needle[0] &&
           memcmp(haystack, needle, static_cast<size_t>(needleLen) * sizeof(Rux_UniChar)) == 0;
}

// Finds the lowest position at or after start where the whole needle fits and matches. The answer
// is -1 for an empty needle, a start past the end, or too little text left.
int StringFirstCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int start = 0;
    if (SearchStart(interp, objc, objv, &start) != RUX_OK ||
        CheckReads(interp, {objv[1], objv[2]}, RuxRead::Chars) != RUX_OK) {
        return RUX_ERROR;
    }
    int needleLen, haystackLen;
    const Rux_UniChar *needle = Rux_GetUnicodeFromObj(objv[1], &needleLen);
    const Rux_UniChar *haystack = Rux_GetUnicodeFromObj(objv[2], &haystackLen);
    int found = -1;
    if (start < haystackLen) {
        start = std::max(start, 0);
        if (needleLen > 0 && needleLen <= haystackLen - start) {
            // The last position tried is the one where the needle still fits: for "ca" in "abcabc"
            // that is 6 - 2 = 4. The match is found at 2, and a search started at 3 tries 3 and 4
            // and gives -1.
            for (int p = start; p <= haystackLen - needleLen; p++) {
                if (MatchesAt(haystack + p, needle, needleLen)) {
                    found = p;
                    break;
                }
            }
        }
    }
    SetIntResult(interp, found);
    return RUX_OK;
}

// Finds the highest position where the needle matches without reaching past the start index. The
// default of INT_MAX lies beyond the end of any haystack and so sets no limit.
int StringLastCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int start = INT_MAX;
    if (SearchStart(interp, objc, objv, &start) != RUX_OK ||
        CheckReads(interp, {objv[1], objv[2]}, RuxRead::Chars) != RUX_OK) {
        return RUX_ERROR;
    }
    int needleLen, haystackLen;
    const Rux_UniChar *needle = Rux_GetUnicodeFromObj(objv[1], &needleLen);
    const Rux_UniChar *haystack = Rux_GetUnicodeFromObj(objv[2], &haystackLen);
    int found = -1;
    if (start >= 0 && needleLen > 0 && needleLen <= haystackLen) {
        int p = haystackLen - needleLen;
        if (start < haystackLen) {
            // The start index bounds the last character of the match, not its first. For "bc" in
            // "abcabc" with start 4, the scan begins at 4 - 2 + 1 = 3 and finds 1, since the match
            // at 4 would end at 5. A start too small for the needle makes p negative, and the loop
            // does not run.
            p = start - needleLen + 1;
        }
        for (; p >= 0; p--) {
            if (MatchesAt(haystack + p, needle, needleLen)) {
                found = p;
                break;
            }
        }
    }
    SetIntResult(interp, found);
    return RUX_OK;
}

// Reads the string and index words of wordstart and wordend; the index is
// clamped by the caller.
int WordIndex(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int *numCharsPtr,
              int *indexPtr) {
    if (objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "string index");
    }
    if (RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[1], &length);
    *numCharsPtr = Rux_NumUtfChars(string, length);
    // The index is resolved against the last character, which is -1 for an empty string. The text
    // pointer above is not used after this call; the callers fetch it anew.
    return RuxGetIntForIndex(interp, objv[2], *numCharsPtr - 1, indexPtr);
}

// Walks back from the index while the characters belong to a word. In "ab cd" index 4 leads to 3.
// An index on a character outside words is its own answer, and 0 is returned for an index at or
// below 0 and for an empty string.
int StringStartCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int numChars, index;
    if (WordIndex(interp, objc, objv, &numChars, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    index = std::min(index, numChars - 1);
    int cur = 0;
    if (index > 0) {
        const char *string = Rux_GetString(objv[1]);
        const char *p = Rux_UtfAtIndex(string, index);
        cur = index;
        Rux_UniChar ch;
        RuxUtfToUniChar(p, &ch);
        if (Rux_UniCharIsWordChar(ch)) {
            while (cur > 0) {
                // The previous character is examined before p and cur move, so both stay on the
                // first character of the word when the loop ends. The test of cur keeps the step
                // from going before the start of the string.
                const char *prev = Rux_UtfPrev(p, string);
                RuxUtfToUniChar(prev, &ch);
                if (!Rux_UniCharIsWordChar(ch)) {
                    break;
                }
                p = prev;
                cur--;
            }
        }
    }
    SetIntResult(interp, cur);
    return RUX_OK;
}

// Returns the position just after the word that holds the index: in "ab cd" index 0 gives 2. An
// index at or past the end gives the number of characters.
int StringEndCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int numChars, index;
    if (WordIndex(interp, objc, objv, &numChars, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    index = std::max(index, 0);
    int cur = numChars;
    if (index < numChars) {
        const char *p = Rux_UtfAtIndex(Rux_GetString(objv[1]), index);
        for (cur = index; cur < numChars; cur++) {
            Rux_UniChar ch;
            int n = RuxUtfToUniChar(p, &ch);
            if (!Rux_UniCharIsWordChar(ch)) {
                break;
            }
            p += n;
        }
        // Nothing was passed, so the character at the index is not part of a word and counts as a
        // word of its own: index 2 in "ab cd", the space, gives 3. As index is below numChars, the
        // result cannot exceed it.
        if (cur == index) {
            cur++;
        }
    }
    SetIntResult(interp, cur);
    return RUX_OK;
}

int StringMatchCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 4) {
        return RuxWrongArgs(interp, 1, objv, "?-nocase? pattern string");
    }
    int flags = 0;
    // With four words the first must be the option. With three it is taken as the pattern, even
    // when it reads "-nocase".
    if (objc == 4) {
        if (!IsOption(objv[1], "-nocase")) {
            return BadOption(interp, objv[1], "-nocase");
        }
        flags = 1;
    }
    // Counting from the end finds the words in both forms. The string is passed before the
    // pattern, the reverse of the order in which a script writes them, and the check takes the
    // same arguments as the match so that it covers the same reads.
    if (RuxCheckMatched(interp, objv[objc - 1], objv[objc - 2], flags) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp,
                     Rux_NewBooleanObj(RuxStringMatchObj(objv[objc - 1], objv[objc - 2], flags)));
    return RUX_OK;
}

// ------------------------------------------------------------------ string map

// One key of a mapping as the scan compares it.
struct MapKey {
    // Points into the 16-bit form of the key's value and owns nothing, so that value must keep its
    // form for as long as the scan uses the key.
    const Rux_UniChar *chars;
    int length;
    // Lower case of the first character, worked out once per key for the quick test at each
    // position. It is 0 when case counts or the key is empty, and is not looked at then.
    Rux_UniChar lowerFirst;
};

// The most characters the 16-bit form of a result can hold.
constexpr int64_t kMaxMappedChars = RUX_STRING_MAXHELD;

// Appends to resultPtr the string with every match of a key replaced by its
// value; at each position the first key in mapping order that matches wins.
// Returns false, with the error left, when the result would be too long.
bool MapString(Rux_Interp *interp, Rux_Obj *resultPtr, const Rux_UniChar *string, int length,
               Rux_Obj *const *mapElems, int mapElemc, bool nocase) {
    const Rux_UniChar *end = string + length;
    // Start of the text not yet appended to the result. Unmatched characters gather between here
    // and the scan position and are appended in one piece at the next match or at the end.
    const Rux_UniChar *copied = string;
    // Replacements can grow the text without bound: each one is counted
    // before it is made, so that a script gets an error, not a panic.
    int64_t produced = 0;
    bool tooLong = false;
    auto matches = [&](const Rux_UniChar *p, const MapKey &key) {
        // An empty key never matches. If it did, the scan would not move forward after a
        // replacement and would not end.
        if (key.length <= 0 || end - p < key.length) {
            return false;
        }
        if (*p != key.chars[0] && !(nocase && Rux_UniCharToLower(*p) == key.lowerFirst)) {
            return false;
        }
        // The test of the first character has settled this case already.
        if (key.length == 1) {
            return true;
        }
        auto n = static_cast<unsigned long>(key.length);
        return (nocase ? Rux_UniCharNcasecmp(key.chars, p, n) : Rux_UniCharNcmp(key.chars, p, n)) ==
               0;
    };
    auto replace = [&](const Rux_UniChar *&p, const MapKey &key, Rux_Obj *valuePtr) {
        // Counts the waiting text and the new value, but not the text after the match, which is
        // added in the last test. In "abcab" with "ab" mapped to "X", the count is 1 after the
        // first match and 1 + 1 + 1 = 3 after the second, for "XcX".
        produced += (p - copied) + Rux_GetCharLength(valuePtr);
        if (produced > kMaxMappedChars) {
            tooLong = true;
            // Moving to the end stops the scan loop that called this. Nothing is appended, and
            // tooLong carries the failure to the test after the loops.
            p = end;
            return;
        }
        if (copied != p) {
            Rux_AppendUnicodeToObj(resultPtr, copied, static_cast<int>(p - copied));
        }
        p += key.length;
        copied = p;
        Rux_AppendObjToObj(resultPtr, valuePtr);
    };
    auto keyOf = [&](Rux_Obj *keyPtr) {
        MapKey key;
        key.chars = Rux_GetUnicodeFromObj(keyPtr, &key.length);
        key.lowerFirst = nocase && key.length > 0 ? Rux_UniCharToLower(key.chars[0]) : 0;
        return key;
    };

    // A single pair needs no table of keys. A key that is empty or longer than the string cannot
    // match, so the string is copied whole.
    if (mapElemc == 2) {
        MapKey key = keyOf(mapElems[0]);
        if (key.length == 0 || key.length > length) {
            Rux_AppendUnicodeToObj(resultPtr, string, length);
            return true;
        }
        for (const Rux_UniChar *p = string; p < end;) {
            if (matches(p, key)) {
                replace(p, key, mapElems[1]);
            } else {
                p++;
            }
        }
    } else {
        int numKeys = mapElemc / 2;
        // Keys are prepared once rather than at each position. The memory comes from the
        // interpreter's stack and is given back below before the function can return.
        auto *keys = static_cast<MapKey *>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(MapKey)) * numKeys));
        for (int k = 0; k < numKeys; k++) {
            keys[k] = keyOf(mapElems[2 * k]);
        }
        for (const Rux_UniChar *p = string; p < end;) {
            int k = 0;
            // Mapping order decides, not key length: with "a" to "1" and then "ab" to "2", the
            // string "abc" becomes "1bc". A longer key has to come before its own prefix to take
            // effect.
            while (k < numKeys && !matches(p, keys[k])) {
                k++;
            }
            if (k < numKeys) {
                replace(p, keys[k], mapElems[2 * k + 1]);
            } else {
                p++;
            }
        }
        RuxStackFree(interp, keys);
    }
    if (tooLong || produced + (end - copied) > kMaxMappedChars) {
        // Called only for the error it leaves: a size one above INT_MAX does not fit. The partly
        // filled resultPtr remains the caller's to release.
        RuxCheckValueSize(interp, int64_t{INT_MAX} + 1);
        return false;
    }
    if (copied != end) {
        Rux_AppendUnicodeToObj(resultPtr, copied, static_cast<int>(end - copied));
    }
    return true;
}

int StringMapCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 4) {
        return RuxWrongArgs(interp, 1, objv, "?-nocase? charMap string");
    }
    bool nocase = false;
    if (objc == 4) {
        if (!IsOption(objv[1], "-nocase")) {
            return BadOption(interp, objv[1], "-nocase");
        }
        nocase = true;
    }
    Rux_Obj *mapPtr = objv[objc - 2];
    Rux_Obj *sourcePtr = objv[objc - 1];
    int code = RUX_OK;

    // A dictionary without text is read in its own order without being
    // turned into a list.
    int mapElemc;
    Rux_Obj **mapElems;
    Rux_Obj **dictElems = nullptr;
    // With no text present, the pairs are taken straight from the dictionary. One that has text
    // goes through the list branch instead.
    if (mapPtr->typePtr == &ruxDictType && mapPtr->bytes == nullptr) {
        int size;
        Rux_DictObjSize(interp, mapPtr, &size);
        if (size == 0) {
            Rux_SetObjResult(interp, sourcePtr);
            return RUX_OK;
        }
        mapElemc = 2 * size;
        dictElems = static_cast<Rux_Obj **>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *)) * mapElemc));
        Rux_DictSearch search;
        int done;
        // The first call fills the first pair and the loop the remaining ones. The size read above
        // fixes how many there are, so done is not consulted.
        Rux_DictObjFirst(interp, mapPtr, &search, &dictElems[0], &dictElems[1], &done);
        for (int i = 2; i < mapElemc; i += 2) {
            Rux_DictObjNext(&search, &dictElems[i], &dictElems[i + 1], &done);
        }
        Rux_DictObjDone(&search);
        mapElems = dictElems;
    } else {
        // The array belongs to the list value and is not copied. It stays usable only while mapPtr
        // keeps its list form, which is why the source must not be that same value.
        if (Rux_ListObjGetElements(interp, mapPtr, &mapElemc, &mapElems) != RUX_OK) {
            return RUX_ERROR;
        }
        if (mapElemc == 0) {
            Rux_SetObjResult(interp, sourcePtr);
            return RUX_OK;
        }
        // An odd count leaves the last key without a value. All three returns in this branch come
        // before anything that needs cleaning up.
        if (mapElemc & 1) {
            return RuxRaise(interp, {"char map list unbalanced"},
                            {"RUX", "OPERATION", "MAP", "UNBALANCED"});
        }
    }

    // The string's characters would replace the mapping's elements if both
    // were one value.
    bool copiedSource = sourcePtr == mapPtr;
    // The copy is made before the source is read as characters, and its reference is dropped at
    // the end.
    if (copiedSource) {
        sourcePtr = Rux_DuplicateObj(sourcePtr);
        Rux_IncrRefCount(sourcePtr);
    }
    // Keys are read as 16-bit characters; a value is counted before it is
    // appended, and one too long for the result then fails the count.
    code = RuxCheckRead(interp, sourcePtr, RuxRead::Chars);
    // Even positions hold keys and odd ones their replacements. The loop stops at the first
    // failure, whose error is the one reported.
    for (int i = 0; i < mapElemc && code == RUX_OK; i++) {
        code = RuxCheckRead(interp, mapElems[i], i % 2 == 0 ? RuxRead::Chars : RuxRead::Text);
    }
    int length = 0;
    const Rux_UniChar *string =
        code == RUX_OK ? Rux_GetUnicodeFromObj(sourcePtr, &length) : nullptr;
    // A failed check leaves length at 0, so both an error and an empty string skip the scan and go
    // on to the cleanup. For the empty string no result is set.
    if (length > 0) {
        // The zero length makes an empty value that starts in 16-bit form, ready for the pieces
        // MapString appends.
        Rux_Obj *resultPtr = Rux_NewUnicodeObj(string, 0);
        if (MapString(interp, resultPtr, string, length, mapElems, mapElemc, nocase)) {
            Rux_SetObjResult(interp, resultPtr);
        } else {
            // The new value has no owner yet; taking a reference and dropping it frees it.
            Rux_IncrRefCount(resultPtr);
            Rux_DecrRefCount(resultPtr);
            code = RUX_ERROR;
        }
    }
    if (copiedSource) {
        Rux_DecrRefCount(sourcePtr);
    }
    if (dictElems != nullptr) {
        // Given back last because it was taken first: the key table in MapString comes from the
        // same stack and has been released by then.
        RuxStackFree(interp, dictElems);
    }
    return code;
}

// ------------------------------------------------------------------- string is

// The classes in the order the bad-class message lists them.
enum IsClass {
    // The position in this list must equal the position in kIsClasses, because StringIsCmd uses
    // the table index directly as one of these constants. A new class has to go into the same
    // place in both.
    CLASS_ALNUM, CLASS_ALPHA, CLASS_ASCII, CLASS_CONTROL, CLASS_BOOLEAN, CLASS_DIGIT,
    CLASS_DOUBLE, CLASS_ENTIER, CLASS_FALSE, CLASS_GRAPH, CLASS_INTEGER, CLASS_LIST,
    CLASS_LOWER, CLASS_PRINT, CLASS_PUNCT, CLASS_SPACE, CLASS_TRUE, CLASS_UPPER,
    CLASS_WIDEINTEGER, CLASS_WORDCHAR, CLASS_XDIGIT,
};

// The closing nullptr marks the end of the table for Rux_GetIndexFromObj.
constexpr const char *kIsClasses[] = {
    "alnum", "alpha", "ascii", "control", "boolean", "digit", "double", "entier",
    "false", "graph", "integer", "list", "lower", "print", "punct", "space",
    "true", "upper", "wideinteger", "wordchar", "xdigit", nullptr,
};

int UniCharIsAscii(int ch) { return ch >= 0 && ch < 0x80; }

// The range is tested before the cast, since narrowing would make other characters look like
// digits: 0x141 would become 0x41, the letter "A".
int UniCharIsHexDigit(int ch) { return ch >= 0 && ch < 0x80 && RuxHexDigitValue(static_cast<char>(ch)) >= 0; }

using CharPredicate = int (*)(int ch);

// Gives the test for classes decided one character at a time. The classes that parse the value as
// a whole have their own cases in StringIsCmd and get nullptr here; a new class needs either a
// predicate or a case there, because the result is called without a check.
CharPredicate PredicateOf(int index) {
    switch (index) {
    case CLASS_ALNUM: return Rux_UniCharIsAlnum;
    case CLASS_ALPHA: return Rux_UniCharIsAlpha;
    case CLASS_ASCII: return UniCharIsAscii;
    case CLASS_CONTROL: return Rux_UniCharIsControl;
    case CLASS_DIGIT: return Rux_UniCharIsDigit;
    case CLASS_GRAPH: return Rux_UniCharIsGraph;
    case CLASS_LOWER: return Rux_UniCharIsLower;
    case CLASS_PRINT: return Rux_UniCharIsPrint;
    case CLASS_PUNCT: return Rux_UniCharIsPunct;
    case CLASS_SPACE: return Rux_UniCharIsSpace;
    case CLASS_UPPER: return Rux_UniCharIsUpper;
    case CLASS_WORDCHAR: return Rux_UniCharIsWordChar;
    case CLASS_XDIGIT: return UniCharIsHexDigit;
    default: return nullptr;
    }
}

inline bool IsEmptyString(Rux_Obj *objPtr) {
    int length;
    Rux_GetStringFromObj(objPtr, &length);
    return length == 0;
}

// Parses the value as a number and tells whether the number covers it all.
// A number that stops short is not what the value holds: its form is dropped
// and *failPtr says where the parse stopped.
bool WholeNumber(Rux_Obj *objPtr, int flags, int *failPtr) {
    int length;
    // Fetching the text first also makes sure it exists: the number form may be dropped below, and
    // the text must then still hold the value.
    const char *string = Rux_GetStringFromObj(objPtr, &length);
    const char *stop;
    if (RuxParseNumber(nullptr, objPtr, nullptr, nullptr, -1, &stop, flags) != RUX_OK) {
        *failPtr = 0;
        return false;
    }
    // The parse may succeed on a leading part. If it stops after the "12" of "12abc", the value
    // does not count as a number and *failPtr becomes 2.
    if (stop == string + length) {
        return true;
    }
    *failPtr = static_cast<int>(stop - string);
    // Parsing has stored the number of the leading part in the value. Left there, later code would
    // take "12abc" for 12.
    RuxFreeIntRep(objPtr);
    return false;
}

// Where a text stops being a list: the characters before the element that
// fails, white space before it skipped.
int ListFailIndex(Rux_Obj *objPtr) {
    int length;
    const char *string = Rux_GetStringFromObj(objPtr, &length);
    const char *end = string + length;
    const char *p = string;
    // Steps over one well-formed element at a time. In "a b {c" the elements "a" and "b" pass, the
    // open brace fails, and the result is 4.
    while (p < end) {
        const char *elemStart, *nextElem;
        if (RuxFindElement(nullptr, p, static_cast<int>(end - p), &elemStart, &nextElem, nullptr,
                           nullptr) != RUX_OK) {
            while (p < end && RuxIsSpaceProc(*p)) {
                p++;
            }
            break;
        }
        p = nextElem;
    }
    // The position was found in bytes, while scripts count characters.
    return Rux_NumUtfChars(string, static_cast<int>(p - string));
}

int StringIsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || objc > 6) {
        return RuxWrongArgs(interp, 1, objv, "class ?-strict? ?-failindex var? str");
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], kIsClasses, "class", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    static constexpr const char *options[] = {"-strict", "-failindex", nullptr};
    bool strict = false;
    Rux_Obj *failVarPtr = nullptr;
    // Covers the words between the class and the string. The string is left out, so one that reads
    // "-strict" is still tested as data.
    for (int i = 2; i < objc - 1; i++) {
        int option;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != RUX_OK) {
            return RUX_ERROR;
        }
        if (option == 0) {
            strict = true;
        } else {
            // The variable name must come before the string; otherwise -failindex has taken the
            // last word's place and the usage error is given.
            if (i + 1 >= objc - 1) {
                return RuxWrongArgs(interp, 2, objv, "?-strict? ?-failindex var? str");
            }
            failVarPtr = objv[++i];
        }
    }

    Rux_Obj *objPtr = objv[objc - 1];
    if (index != CLASS_LIST && RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    bool result = true;
    // Counted in characters. It stays 0 for a failed boolean test and for an empty string refused
    // by -strict.
    int failAt = 0;
    switch (index) {
    case CLASS_BOOLEAN:
    case CLASS_TRUE:
    case CLASS_FALSE:
        // Passing no interpreter keeps a failed conversion from leaving an error message, since
        // "no" is an ordinary answer here. The empty string is not a boolean but passes every
        // class but list this way unless -strict is given.
        if (Rux_ConvertToType(nullptr, objPtr, &ruxBooleanType) != RUX_OK) {
            result = !strict && IsEmptyString(objPtr);
        } else if (index != CLASS_BOOLEAN) {
            int value = 0;
            Rux_GetBooleanFromObj(nullptr, objPtr, &value);
            // The value is a boolean by now, so it remains to see which one: "yes" passes for true
            // and fails for false.
            result = (value != 0) == (index == CLASS_TRUE);
        }
        break;
    case CLASS_DOUBLE:
    case CLASS_ENTIER: {
        const Rux_ObjType *typePtr = objPtr->typePtr;
        // A value that already holds a number of a fitting type passes without its text being
        // parsed.
        if (typePtr == &ruxIntType || typePtr == &ruxBignumType ||
            (index == CLASS_DOUBLE && typePtr == &ruxDoubleType)) {
            break;
        }
        if (IsEmptyString(objPtr)) {
            result = !strict;
            break;
        }
        result = WholeNumber(objPtr, index == CLASS_ENTIER ? NUMBER_INTEGER_ONLY : 0, &failAt);
        break;
    }
    case CLASS_INTEGER:
    case CLASS_WIDEINTEGER: {
        int intValue;
        Rux_WideInt wideValue;
        if (index == CLASS_INTEGER ? Rux_GetIntFromObj(nullptr, objPtr, &intValue) == RUX_OK
                                   : Rux_GetWideIntFromObj(nullptr, objPtr, &wideValue) == RUX_OK) {
            break;
        }
        if (IsEmptyString(objPtr)) {
            result = !strict;
            break;
        }
        result = false;
        // A whole integer that failed the reader is one too large for it.
        if (failVarPtr != nullptr && WholeNumber(objPtr, NUMBER_INTEGER_ONLY, &failAt)) {
            failAt = -1;
        }
        break;
    }
    case CLASS_LIST: {
        int length;
        if (Rux_ListObjLength(nullptr, objPtr, &length) != RUX_OK) {
            result = false;
            if (failVarPtr != nullptr) {
                failAt = ListFailIndex(objPtr);
            }
        }
        break;
    }
    default: {
        CharPredicate predicate = PredicateOf(index);
        int length;
        const char *p = Rux_GetStringFromObj(objPtr, &length);
        if (length == 0) {
            result = !strict;
            break;
        }
        // p advances by bytes while failAt counts characters, and it is raised only after a
        // character has passed. Testing "12a4" for digits stops with failAt at 2.
        for (const char *end = p + length; p < end; failAt++) {
            Rux_UniChar ch;
            p += RuxUtfToUniChar(p, &ch);
            if (!predicate(ch)) {
                result = false;
                break;
            }
        }
        break;
    }
    }

    // The variable is written only when the test fails; after a success it keeps its old value. If
    // it cannot be set, the command ends in that error instead of answering.
    if (!result && failVarPtr != nullptr &&
        Rux_ObjSetVar2(interp, failVarPtr, nullptr, Rux_NewIntObj(failAt), RUX_LEAVE_ERR_MSG) ==
            nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(result));
    return RUX_OK;
}

// ---------------------------------------------------------------- case mapping

using CaseMap = int (*)(char *str);

// Converts the whole string, or characters first..last of it, with map.  A
// title-cased range starts with the title case of its first character.
int ChangeCase(Rux_Interp *interp, int objc, Rux_Obj *const objv[], CaseMap map) {
    if (objc < 2 || objc > 4) {
        return RuxWrongArgs(interp, 1, objv, "string ?first? ?last?");
    }
    if (RuxCheckRead(interp, objv[1], RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[1], &length);
    if (objc == 2) {
        // The conversion works in place, so it is given a fresh copy and not the caller's value.
        // It returns the new length in bytes, which may differ from the old one and is then set on
        // the copy.
        Rux_Obj *resultPtr = Rux_NewStringObj(string, length);
        Rux_SetObjLength(resultPtr, map(Rux_GetString(resultPtr)));
        Rux_SetObjResult(interp, resultPtr);
        return RUX_OK;
    }

    int end = Rux_GetCharLength(objv[1]) - 1;
    int first, last;
    if (RuxGetIntForIndex(interp, objv[2], end, &first) != RUX_OK) {
        return RUX_ERROR;
    }
    first = std::max(first, 0);
    // With a first index alone the range is that one character: upper-casing "abcdef" at 2 gives
    // "abCdef".
    last = first;
    if (objc == 4 && RuxGetIntForIndex(interp, objv[3], end, &last) != RUX_OK) {
        return RUX_ERROR;
    }
    last = std::min(last, end);
    if (last < first) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }

    // The pointer is fetched again because the length and the index words were read since the
    // first fetch, and an index word may be this same value.
    string = Rux_GetStringFromObj(objv[1], &length);
    const char *start = Rux_UtfAtIndex(string, first);
    const char *stop = Rux_UtfAtIndex(start, last - first + 1);
    // The copy ends where the range ends, because map is given no length and runs up to the
    // terminator. For "abcdef" from 1 to 3 in upper case the copy is "abcd", the part from offset
    // 1 becomes "BCD", and "ef" is appended unchanged, giving "aBCDef".
    Rux_Obj *resultPtr = Rux_NewStringObj(string, static_cast<int>(stop - string));
    char *bytes = Rux_GetString(resultPtr);
    int offset = static_cast<int>(start - string);
    // The length is set from what map returned before the tail goes on, so the tail follows
    // directly even if the range has become shorter.
    Rux_SetObjLength(resultPtr, offset + map(bytes + offset));
    Rux_AppendToObj(resultPtr, stop, static_cast<int>(string + length - stop));
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int StringLowerCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ChangeCase(interp, objc, objv, Rux_UtfToLower);
}

int StringUpperCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ChangeCase(interp, objc, objv, Rux_UtfToUpper);
}

int StringTitleCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ChangeCase(interp, objc, objv, Rux_UtfToTitle);
}

// -------------------------------------------------------------------- trimming

enum TrimSides { TRIM_LEFT = 1, TRIM_RIGHT = 2 };

// Shared by the three trim commands, which differ only in the sides they pass. With two words the
// built-in set is used, and the check below then looks at the string twice.
int Trim(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int sides) {
    if (objc < 2 || objc > 3) {
        return RuxWrongArgs(interp, 1, objv, "string ?chars?");
    }
    if (CheckReads(interp, {objv[1], objv[objc - 1]}, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *trimSet = kDefaultTrimSet;
    int trimLength = kDefaultTrimLength;
    if (objc == 3) {
        trimSet = Rux_GetStringFromObj(objv[2], &trimLength);
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[1], &length);
    // Left goes first and shortens what right works on, so a string made up entirely of trimmed
    // characters is not taken off twice. For "  ab " left removes 2 of 5 bytes and right 1 of the
    // remaining 3, which leaves "ab".
    if (sides & TRIM_LEFT) {
        int left = RuxTrimLeft(string, length, trimSet, trimLength);
        string += left;
        length -= left;
    }
    if (sides & TRIM_RIGHT) {
        length -= RuxTrimRight(string, length, trimSet, trimLength);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(string, length));
    return RUX_OK;
}

int StringTrimCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Trim(interp, objc, objv, TRIM_LEFT | TRIM_RIGHT);
}

int StringTrimLCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Trim(interp, objc, objv, TRIM_LEFT);
}

int StringTrimRCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Trim(interp, objc, objv, TRIM_RIGHT);
}

// Each row gives the subcommand, the function that runs it and, where there is one, the function
// that compiles it. The row with a null name ends the table.
constexpr EnsembleMapEntry stringImplMap[] = {
    {"bytelength", StringBytesCmd, nullptr, nullptr, nullptr, 0},
    {"compare", StringCmpCmd, RuxCompileStringCmpCmd, nullptr, nullptr, 0},
    {"equal", StringEqualCmd, RuxCompileStringEqualCmd, nullptr, nullptr, 0},
    {"first", StringFirstCmd, RuxCompileStringFirstCmd, nullptr, nullptr, 0},
    {"index", StringIndexCmd, RuxCompileStringIndexCmd, nullptr, nullptr, 0},
    {"is", StringIsCmd, nullptr, nullptr, nullptr, 0},
    {"last", StringLastCmd, RuxCompileStringLastCmd, nullptr, nullptr, 0},
    {"length", StringLenCmd, RuxCompileStringLenCmd, nullptr, nullptr, 0},
    {"map", StringMapCmd, RuxCompileStringMapCmd, nullptr, nullptr, 0},
    {"match", StringMatchCmd, RuxCompileStringMatchCmd, nullptr, nullptr, 0},
    {"range", StringRangeCmd, RuxCompileStringRangeCmd, nullptr, nullptr, 0},
    {"repeat", StringReptCmd, nullptr, nullptr, nullptr, 0},
    {"replace", StringRplcCmd, nullptr, nullptr, nullptr, 0},
    {"reverse", StringRevCmd, nullptr, nullptr, nullptr, 0},
    {"tolower", StringLowerCmd, nullptr, nullptr, nullptr, 0},
    {"toupper", StringUpperCmd, nullptr, nullptr, nullptr, 0},
    {"totitle", StringTitleCmd, nullptr, nullptr, nullptr, 0},
    {"trim", StringTrimCmd, nullptr, nullptr, nullptr, 0},
    {"trimleft", StringTrimLCmd, nullptr, nullptr, nullptr, 0},
    {"trimright", StringTrimRCmd, nullptr, nullptr, nullptr, 0},
    {"wordend", StringEndCmd, nullptr, nullptr, nullptr, 0},
    {"wordstart", StringStartCmd, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// ----------------------------------------------------------------------- split

// Each character its own element; equal characters share one value.
void SplitChars(Rux_Obj *listPtr, const char *string, int length) {
    // Keyed by the character code itself, so finding a repeated character does not compare text.
    Rux_HashTable charObjs;
    Rux_InitHashTable(&charObjs, RUX_ONE_WORD_KEYS);
    for (const char *p = string, *end = string + length; p < end;) {
        Rux_UniChar ch;
        int n = RuxUtfToUniChar(p, &ch);
        int isNew;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&charObjs, RuxIntToPtr(ch), &isNew);
        Rux_Obj *elemPtr;
        if (isNew) {
            elemPtr = Rux_NewStringObj(p, n);
            // The table takes no reference of its own. The append below gives the value to the
            // list, which keeps it alive for later repeats: "aba" makes two values and three
            // elements.
            Rux_SetHashValue(entryPtr, elemPtr);
        } else {
            elemPtr = static_cast<Rux_Obj *>(Rux_GetHashValue(entryPtr));
        }
        Rux_ListObjAppendElement(nullptr, listPtr, elemPtr);
        p += n;
    }
    // Frees the table alone; the values stay with the list.
    Rux_DeleteHashTable(&charObjs);
}

} // namespace

extern "C" {

Rux_Command *RuxInitStringCmd(Rux_Interp *interp) {
    return RuxMakeEnsemble(interp, "string", stringImplMap);
}

int Rux_SplitObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 3) {
        return RuxWrongArgs(interp, 1, objv, "string ?splitChars?");
    }
    if (CheckReads(interp, {objv[1], objv[objc - 1]}, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    // The default set has four characters of one byte each, matching the length below.
    const char *splitChars = " \n\t\r";
    int splitLength = 4;
    if (objc == 3) {
        splitChars = Rux_GetStringFromObj(objv[2], &splitLength);
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[1], &length);
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    // An empty string gives an empty list. Without this return, the append at the end would give a
    // list with one empty element.
    if (length == 0) {
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    if (splitLength == 0) {
        SplitChars(listPtr, string, length);
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }

    const char *end = string + length;
    const char *elemStart = string;
    // A separator of one byte can be searched for bytewise, since in UTF-8 such a byte does not
    // occur inside a longer character. A single character of several bytes takes the general
    // branch.
    if (splitLength == 1) {
        char sep = splitChars[0];
        // Splitting "a,,b" at the comma appends "a" and an empty element here and leaves "b" for
        // the append after the loop. Neighbouring separators are thus not merged.
        while (const void *hit = memchr(elemStart, sep, static_cast<size_t>(end - elemStart))) {
            const char *p = static_cast<const char *>(hit);
            Rux_ListObjAppendElement(nullptr, listPtr,
                                     Rux_NewStringObj(elemStart, static_cast<int>(p - elemStart)));
            elemStart = p + 1;
        }
    } else {
        const char *splitEnd = splitChars + splitLength;
        for (const char *p = string; p < end;) {
            Rux_UniChar ch;
            int n = RuxUtfToUniChar(p, &ch);
            for (const char *s = splitChars; s < splitEnd;) {
                Rux_UniChar sep;
                s += RuxUtfToUniChar(s, &sep);
                // A character that equals one in the set ends the element. Leaving the inner loop
                // at once keeps a set that names a character twice from cutting twice at the same
                // place.
                if (sep == ch) {
                    Rux_ListObjAppendElement(
                        nullptr, listPtr,
                        Rux_NewStringObj(elemStart, static_cast<int>(p - elemStart)));
                    elemStart = p + n;
                    break;
                }
            }
            p += n;
        }
    }
    // Appends what follows the last separator, even if that is nothing: "a," gives "a" and an
    // empty element. The list is therefore one longer than the number of separators found.
    Rux_ListObjAppendElement(nullptr, listPtr,
                             Rux_NewStringObj(elemStart, static_cast<int>(end - elemStart)));
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

} // extern "C"
