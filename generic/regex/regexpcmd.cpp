// regexpcmd.cpp - the regexp and regsub commands.
//
// Both compile through the pattern value (so the compiled form is cached in
// it and in the thread's cache) and match with character offsets; every
// position they report is a character index into the subject.
#include "regInt.h"
#include "interp/builtins.h"

using namespace rux::regex;

namespace {

constexpr const char *regexpUsage = "?-switch ...? exp string ?matchVar? ?subMatchVar ...?";

int Raise(Rux_Interp *interp, const char *message) {
    Rux_SetObjResult(interp, Rux_NewStringObj(message, -1));
    return RUX_ERROR;
}

} // namespace

// Switches come first and only set flags; what follows is the pattern, the subject and the
// variable names. The match loop then runs once, or repeatedly for -all, restarting at offset each
// time. Results go to the named variables, or into one list for -inline. Errors before the
// reference on the subject is taken return directly, later ones go through done.
int Rux_RegexpObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-all",  "-about",      "-indices", "-inline",
                                          "-expanded", "-line",   "-linestop", "-lineanchor",
                                          "-nocase", "-start", "--", nullptr};
    // The values index the options table above, so both must keep the same order: a switch added
    // to one needs its entry at the same position in the other.
    enum {
        REGEXP_ALL, REGEXP_ABOUT, REGEXP_INDICES, REGEXP_INLINE, REGEXP_EXPANDED, REGEXP_LINE,
        REGEXP_LINESTOP, REGEXP_LINEANCHOR, REGEXP_NOCASE, REGEXP_START, REGEXP_LAST
    };
    bool indices = false;
    bool about = false;
    bool doInline = false;
    // Doubles as flag and counter. Without -all it stays 0; with -all it starts at 1 and gains one
    // per match, so the match count is all - 1 and "all <= 1" means nothing has matched yet.
    int all = 0;
    int cflags = REG_ADVANCED;
    Rux_Obj *startIndex = nullptr;
    int i;
    for (i = 1; i < objc; i++) {
        const char *name = Rux_GetString(objv[i]);
        if (name[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "switch", RUX_EXACT, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        bool last = false;
        switch (index) {
        case REGEXP_ALL:
            all = 1;
            break;
        case REGEXP_ABOUT:
            about = true;
            break;
        case REGEXP_INDICES:
            indices = true;
            break;
        case REGEXP_INLINE:
            doInline = true;
            break;
        case REGEXP_EXPANDED:
            cflags |= REG_EXPANDED;
            break;
        case REGEXP_LINE:
            cflags |= REG_NEWLINE;
            break;
        case REGEXP_LINESTOP:
            cflags |= REG_LINESTOP;
            break;
        case REGEXP_LINEANCHOR:
            cflags |= REG_LINEANCHOR;
            break;
        case REGEXP_NOCASE:
            cflags |= REG_ICASE;
            break;
        case REGEXP_START: {
            // With no value after -start, i now equals objc, so the argument count check below
            // fails and the usage message is reported.
            if (++i >= objc) {
                last = true;
                break;
            }
            int temp;
            // This parse only rejects a malformed index early; temp is discarded. The value is
            // read again once the subject's length is known.
            if (RuxGetIntForIndex(interp, objv[i], 0, &temp) != RUX_OK) {
                return RUX_ERROR;
            }
            startIndex = objv[i];
            break;
        }
        case REGEXP_LAST:
            // The break below skips the loop's own increment, so "--" has to be stepped over here
            // for i to land on the pattern.
            i++;
            last = true;
            break;
        }
        if (last) {
            break;
        }
    }
    // -about needs the pattern alone; every other form needs a pattern and a subject.
    if (objc - i < (about ? 1 : 2)) {
        Rux_WrongNumArgs(interp, 1, objv, regexpUsage);
        return RUX_ERROR;
    }
    objc -= i;
    objv += i;
    if (doInline && objc - 2 > 0) {
        return Raise(interp, "regexp match variables not allowed when using -inline");
    }
    if (about) {
        Rux_RegExp re = Rux_GetRegExpFromObj(interp, objv[0], cflags);
        if (re == nullptr) {
            return RUX_ERROR;
        }
        return RuxRegAbout(interp, re) < 0 ? RUX_ERROR : RUX_OK;
    }

    // Keep the subject alive whatever the variables' traces do to it.
    Rux_Obj *objPtr = objv[1];
    if (RuxCheckRead(interp, objPtr, RuxRead::Length) != RUX_OK) {
        return RUX_ERROR;
    }
    int stringLength = Rux_GetCharLength(objPtr);
    int offset = 0;
    if (startIndex != nullptr) {
        if (RuxGetIntForIndex(interp, startIndex, stringLength, &offset) != RUX_OK) {
            return RUX_ERROR;
        }
        // A negative start is pulled up to 0. A start beyond the end is kept, and the loop below
        // has to cope with offset > stringLength.
        if (offset < 0) {
            offset = 0;
        }
    }
    Rux_RegExp re = Rux_GetRegExpFromObj(interp, objv[0], cflags);
    if (re == nullptr) {
        return RUX_ERROR;
    }
    // Taken after the last plain return, so none of those has a reference to give back. From here
    // on each exit must pass through done.
    Rux_IncrRefCount(objPtr);
    objc -= 2;
    objv += 2;
    // How many ranges the matcher must record: -1 for -inline, otherwise one per variable. With no
    // variables it is the value of all, 1 under -all because the loop needs the end of matches[0]
    // to advance, and 0 for a simple yes or no test.
    int numMatchesSaved = doInline ? -1 : objc == 0 ? all : objc;
    Rux_Obj *resultPtr = nullptr;
    int code = RUX_OK;
    for (;;) {
        int eflags = 0;
        if (offset > 0 && offset <= stringLength &&
            RuxCheckRead(interp, objPtr, RuxRead::Index) != RUX_OK) {
            code = RUX_ERROR;
            goto done;
        }
        // The matcher starts at offset, so it has to be told when that is not the beginning of a
        // line, or ^ would match in mid-line. After a newline the flag stays off. The length test
        // comes first so that no character past the end is read.
        if (offset > 0 && (offset > stringLength || Rux_GetUniChar(objPtr, offset - 1) != '\n')) {
            eflags = REG_NOTBOL;
        }
        int match = Rux_RegExpExecObj(interp, re, objPtr, offset, numMatchesSaved, eflags);
        if (match < 0) {
            code = RUX_ERROR;
            goto done;
        }
        if (match == 0) {
            // Nothing matched at all: the result is 0, while -inline leaves the result alone. If
            // earlier rounds of -all did match, control leaves the loop and reports them instead.
            if (all <= 1) {
                if (!doInline) {
                    Rux_SetObjResult(interp, Rux_NewIntObj(0));
                }
                goto done;
            }
            break;
        }
        Rux_RegExpInfo info;
        Rux_RegExpGetInfo(re, &info);
        int count = objc;
        if (doInline) {
            count = info.nsubs + 1;
            // The list is made on the first match only; later rounds append to it. With one group
            // and two matches, -all -inline gives four elements: match, group, match, group.
            if (all <= 1) {
                resultPtr = Rux_NewObj();
                Rux_IncrRefCount(resultPtr);
            }
        }
        for (int j = 0; j < count; j++) {
            Rux_Obj *newPtr;
            if (indices) {
                long start = -1;
                long end = -1;
                // Ranges are relative to offset and their end is exclusive, while the reported end
                // is inclusive. With offset 4 and a range of 1 to 3, the pair is 5 6. A group that
                // took no part, or a variable beyond the last group, gets -1 -1.
                if (j <= info.nsubs && info.matches[j].start >= 0) {
                    start = offset + info.matches[j].start;
                    end = offset + info.matches[j].end - 1;
                }
                Rux_Obj *pair[2] = {Rux_NewLongObj(start), Rux_NewLongObj(end)};
                newPtr = Rux_NewListObj(2, pair);
            } else if (j <= info.nsubs) {
                newPtr = Rux_GetRange(objPtr, offset + (int)info.matches[j].start,
                                      offset + (int)info.matches[j].end - 1);
            } else {
                newPtr = Rux_NewObj();
            }
            if (doInline) {
                if (Rux_ListObjAppendElement(interp, resultPtr, newPtr) != RUX_OK) {
                    // The list did not take the new value, so it is released here.
                    Rux_DecrRefCount(newPtr);
                    code = RUX_ERROR;
                    goto done;
                }
            } else if (Rux_ObjSetVar2(interp, objv[j], nullptr, newPtr, RUX_LEAVE_ERR_MSG) ==
                       nullptr) {
                // Variables set before the failing one keep their new values.
                code = RUX_ERROR;
                goto done;
            }
        }
        if (all == 0) {
            break;
        }
        // Continues after the match, plus one character if the match was empty, as otherwise the
        // same empty match would be found forever. For a* on "baab" the searches start at 0, 1 and
        // 3 and the result is 3; the loop ends once offset reaches the length, so no empty match
        // is tried at the very end.
        offset += (int)info.matches[0].end;
        if (info.matches[0].end == info.matches[0].start) {
            offset++;
        }
        all++;
        if (offset >= stringLength) {
            break;
        }
    }
    if (doInline) {
        // This point is reached only after at least one match, so the list exists.
        Rux_SetObjResult(interp, resultPtr);
    } else {
        Rux_SetObjResult(interp, Rux_NewIntObj(all ? all - 1 : 1));
    }
done:
    if (resultPtr != nullptr) {
        Rux_DecrRefCount(resultPtr);
    }
    Rux_DecrRefCount(objPtr);
    return code;
}

// Two ways to build the result share one ending. Plain text with -all is replaced by a direct
// scan, all else by the regular expression loop. Both leave offset at the first subject character
// not yet copied, and the code after them appends the rest.
int Rux_RegsubObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-all", "-nocase", "-expanded", "-line", "-linestop",
                                          "-lineanchor", "-start", "--", nullptr};
    // Same pairing with the options table as in the regexp command, but with a different set and
    // order, so the two enums are not interchangeable.
    enum {
        REGSUB_ALL, REGSUB_NOCASE, REGSUB_EXPANDED, REGSUB_LINE, REGSUB_LINESTOP,
        REGSUB_LINEANCHOR, REGSUB_START, REGSUB_LAST
    };
    int cflags = REG_ADVANCED;
    bool all = false;
    Rux_Obj *startIndex = nullptr;
    int idx;
    for (idx = 1; idx < objc; idx++) {
        const char *name = Rux_GetString(objv[idx]);
        if (name[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[idx], options, "switch", RUX_EXACT, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        bool last = false;
        switch (index) {
        case REGSUB_ALL:
            all = true;
            break;
        case REGSUB_NOCASE:
            cflags |= REG_ICASE;
            break;
        case REGSUB_EXPANDED:
            cflags |= REG_EXPANDED;
            break;
        case REGSUB_LINE:
            cflags |= REG_NEWLINE;
            break;
        case REGSUB_LINESTOP:
            cflags |= REG_LINESTOP;
            break;
        case REGSUB_LINEANCHOR:
            cflags |= REG_LINEANCHOR;
            break;
        case REGSUB_START: {
            if (++idx >= objc) {
                last = true;
                break;
            }
            int temp;
            if (RuxGetIntForIndex(interp, objv[idx], 0, &temp) != RUX_OK) {
                return RUX_ERROR;
            }
            startIndex = objv[idx];
            break;
        }
        case REGSUB_LAST:
            idx++;
            last = true;
            break;
        }
        if (last) {
            break;
        }
    }
    if (objc - idx < 3 || objc - idx > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "?-switch ...? exp string subSpec ?varName?");
        return RUX_ERROR;
    }
    objc -= idx;
    objv += idx;
    // All three are read as 16-bit characters.
    for (int i = 0; i < 3; i++) {
        if (RuxCheckRead(interp, objv[i], RuxRead::Chars) != RUX_OK) {
            return RUX_ERROR;
        }
    }

    // Clamped below only. A start past the end keeps the matching loop from running, and the
    // subject comes back unchanged with a count of 0.
    int offset = 0;
    if (startIndex != nullptr) {
        int stringLength = Rux_GetCharLength(objv[1]);
        if (RuxGetIntForIndex(interp, startIndex, stringLength, &offset) != RUX_OK) {
            return RUX_ERROR;
        }
        if (offset < 0) {
            offset = 0;
        }
    }

    int numMatches = 0;
    int code = RUX_OK;
    // Stays null until the first match, so a subject without matches is never copied.
    Rux_Obj *resultPtr = nullptr;
    Rux_Obj *objPtr = nullptr;
    Rux_Obj *subPtr = nullptr;
    const Rux_UniChar *wstring;
    int wlen;
    // Replacements can grow the text without bound: each piece is counted
    // before it is added, so that a result whose 16-bit form no allocation
    // could hold is an error, not a panic.
    constexpr int64_t kMaxResultChars = RUX_STRING_MAXHELD;
    int64_t produced = 0;
    bool tooLong = false;
    // Needs resultPtr to exist before the first call. The total never shrinks, so once it passes
    // the limit every later call adds nothing either; the loops run on and tooLong is tested once,
    // after the tail.
    auto appendChars = [&](const Rux_UniChar *chars, int count) {
        produced += count;
        if (produced > kMaxResultChars) {
            tooLong = true;
            return;
        }
        Rux_AppendUnicodeToObj(resultPtr, chars, count);
    };

    // The shortcut holds only if the substitution has no & or backslash and the pattern has none
    // of the listed special characters: "a.b" goes to the regular expression branch, "ab" does
    // not.
    if (all && offset == 0 && strpbrk(Rux_GetString(objv[2]), "&\\") == nullptr &&
        strpbrk(Rux_GetString(objv[0]), "*+?{}()[].\\|^$") == nullptr) {
        // A plain string replaced everywhere needs no regular expression.
        int slen;
        int sublen;
        const Rux_UniChar *wsrc = Rux_GetUnicodeFromObj(objv[0], &slen);
        objPtr = objv[1] == objv[0] ? Rux_DuplicateObj(objv[1]) : objv[1];
        Rux_IncrRefCount(objPtr);
        wstring = Rux_GetUnicodeFromObj(objPtr, &wlen);
        subPtr = (objv[2] == objv[0] || objv[2] == objv[1]) ? Rux_DuplicateObj(objv[2]) : objv[2];
        Rux_IncrRefCount(subPtr);
        const Rux_UniChar *wsubspec = Rux_GetUnicodeFromObj(subPtr, &sublen);
        bool nocase = (cflags & REG_ICASE) != 0;
        // An empty pattern puts the substitution before each character: "abc" with "X" becomes
        // "XaXbXc", with a count of 3. The subject is then fully copied, hence offset = wlen.
        if (slen == 0) {
            if (wlen > 0) {
                resultPtr = Rux_NewUnicodeObj(wstring, 0);
                Rux_IncrRefCount(resultPtr);
                for (int k = 0; k < wlen; k++) {
                    appendChars(wsubspec, sublen);
                    appendChars(wstring + k, 1);
                    numMatches++;
                }
            }
            offset = wlen;
        } else {
            Rux_UniChar first = nocase ? Rux_UniCharToLower(wsrc[0]) : wsrc[0];
            int p = 0;
            int k = 0;
            // k is the position being tried and p the start of the text not yet copied. For
            // "aXbXc" with X replaced by "-", the hit at 1 appends "a-" and the hit at 3 appends
            // "b-"; p ends at 4 and the shared tail adds "c". The bound keeps the comparison
            // inside the subject.
            while (k + slen <= wlen) {
                Rux_UniChar c = nocase ? Rux_UniCharToLower(wstring[k]) : wstring[k];
                bool hit = c == first &&
                           (slen == 1 || (nocase ? Rux_UniCharNcasecmp(wstring + k, wsrc, slen)
                                                 : Rux_UniCharNcmp(wstring + k, wsrc, slen)) == 0);
                if (!hit) {
                    k++;
                    continue;
                }
                if (resultPtr == nullptr) {
                    resultPtr = Rux_NewUnicodeObj(wstring, 0);
                    Rux_IncrRefCount(resultPtr);
                }
                appendChars(wstring + p, k - p);
                appendChars(wsubspec, sublen);
                numMatches++;
                k += slen;
                p = k;
            }
            offset = p;
        }
    } else {
        Rux_RegExp re = Rux_GetRegExpFromObj(interp, objv[0], cflags);
        if (re == nullptr) {
            return RUX_ERROR;
        }
        // Taking the characters of the pattern value itself would discard its
        // compiled form: the subject and substitution are then copies.
        objPtr = objv[1] == objv[0] ? Rux_DuplicateObj(objv[1]) : objv[1];
        Rux_IncrRefCount(objPtr);
        wstring = Rux_GetUnicodeFromObj(objPtr, &wlen);
        subPtr = (objv[2] == objv[0] || objv[2] == objv[1]) ? Rux_DuplicateObj(objv[2]) : objv[2];
        Rux_IncrRefCount(subPtr);
        int wsublen;
        const Rux_UniChar *wsubspec = Rux_GetUnicodeFromObj(subPtr, &wsublen);
        const Rux_UniChar *wend = wsubspec + wsublen;
        // The end position itself is searched too, so a pattern that can match nothing also
        // matches after the last character.
        while (offset <= wlen) {
            int eflags = (offset > 0 && wstring[offset - 1] != '\n') ? REG_NOTBOL : 0;
            // Ten ranges cover the whole match and groups 1 to 9, which is as far as a single
            // digit after a backslash can refer.
            int match = Rux_RegExpExecObj(interp, re, objPtr, offset, 10, eflags);
            if (match < 0) {
                code = RUX_ERROR;
                goto done;
            }
            if (match == 0) {
                break;
            }
            if (numMatches == 0) {
                resultPtr = Rux_NewUnicodeObj(wstring, 0);
                Rux_IncrRefCount(resultPtr);
                // Text before the -start position is never searched but still belongs to the
                // result.
                if (offset > 0) {
                    appendChars(wstring, offset);
                }
            }
            numMatches++;
            Rux_RegExpInfo info;
            Rux_RegExpGetInfo(re, &info);
            int start = (int)info.matches[0].start;
            int end = (int)info.matches[0].end;
            // start is relative to offset, so it is also the length of the unmatched text in front
            // of the match.
            appendChars(wstring + offset, start);

            // wfirst marks the start of literal text not yet written. It is flushed when a
            // reference or an escape turns up. For "<\1>" and a group holding "12", "<" is
            // flushed, "12" is appended, and the ">" follows after the loop.
            const Rux_UniChar *wfirst = wsubspec;
            for (const Rux_UniChar *wsrc = wsubspec; wsrc < wend; wsrc++) {
                int group;
                if (*wsrc == '&') {
                    group = 0;
                } else if (*wsrc == '\\' && wsrc + 1 < wend) {
                    Rux_UniChar ch = wsrc[1];
                    if (ch >= '0' && ch <= '9') {
                        group = ch - '0';
                    } else if (ch == '\\' || ch == '&') {
                        appendChars(wfirst, (int)(wsrc - wfirst));
                        appendChars(&wsrc[1], 1);
                        wsrc++;
                        wfirst = wsrc + 1;
                        continue;
                    } else {
                        // A backslash before any other character stays in the pending literal
                        // text, as does one at the very end.
                        continue;
                    }
                } else {
                    continue;
                }
                if (wfirst != wsrc) {
                    appendChars(wfirst, (int)(wsrc - wfirst));
                }
                // A reference to a group the pattern lacks, or to one that took no part in the
                // match, contributes nothing.
                if (group <= info.nsubs && group < 10) {
                    long subStart = info.matches[group].start;
                    long subEnd = info.matches[group].end;
                    if (subStart >= 0 && subEnd >= 0) {
                        appendChars(wstring + offset + subStart,
                                               (int)(subEnd - subStart));
                    }
                }
                // A backslash reference is two characters long, & only one; the digit must not be
                // taken as literal text.
                if (*wsrc == '\\') {
                    wsrc++;
                }
                wfirst = wsrc + 1;
            }
            if (wfirst < wend) {
                appendChars(wfirst, (int)(wend - wfirst));
            }
            // An empty match right at offset: one subject character is copied and passed over so
            // that the search advances. With -all, x* and "-", the subject "ab" becomes "-a-b-".
            // At the end there is nothing to copy, but offset still moves to wlen + 1, which ends
            // the loop.
            if (end == 0) {
                if (offset < wlen) {
                    appendChars(wstring + offset, 1);
                }
                offset++;
            } else {
                offset += end;
                // An empty match further along, such as (?=b) in "ab", needs the same step, or the
                // next search would find it again.
                if (start == end) {
                    if (offset < wlen) {
                        appendChars(wstring + offset, 1);
                    }
                    offset++;
                }
            }
            if (!all) {
                break;
            }
        }
    }

    if (numMatches == 0) {
        // The subject itself is the result. The extra reference balances the release at done.
        resultPtr = objv[1];
        Rux_IncrRefCount(resultPtr);
    } else if (offset < wlen) {
        appendChars(wstring + offset, wlen - offset);
    }
    // Tested before anything is stored, so a cut-off result reaches neither the variable nor the
    // caller.
    if (tooLong) {
        RuxCheckValueSize(interp, int64_t{INT_MAX} + 1);
        code = RUX_ERROR;
        goto done;
    }
    // With a variable name the text goes there and the command returns the number of replacements;
    // without one it returns the text.
    if (objc == 4) {
        if (Rux_ObjSetVar2(interp, objv[3], nullptr, resultPtr, RUX_LEAVE_ERR_MSG) == nullptr) {
            code = RUX_ERROR;
        } else {
            Rux_SetObjResult(interp, Rux_NewIntObj(numMatches));
        }
    } else {
        Rux_SetObjResult(interp, resultPtr);
    }

done:
    // Each pointer is still null if its stage was not reached, so this cleanup suits every jump to
    // done.
    if (objPtr != nullptr) {
        Rux_DecrRefCount(objPtr);
    }
    if (subPtr != nullptr) {
        Rux_DecrRefCount(subPtr);
    }
    if (resultPtr != nullptr) {
        Rux_DecrRefCount(resultPtr);
    }
    return code;
}
