// regcvec.cpp - character sets for brackets and case folding: character
// vectors, the named classes, collating-element names and the compare
// functions of backreferences.
//
// The compile work record owns one vector that every set-building call
// reuses, so a pattern full of brackets allocates a vector once.
#include "regInt.h"
#include "regClassTables.h"

namespace rux::regex {

namespace {

// Pairs a spelled-out collating element name with the byte it stands for, as Element looks it up.
struct CharName {
    const char *name;
    char code;
};

// Several names may share one code, as NUL-style abbreviations and long names do: "BEL" and
// "alert" both give 7, "period" and "full-stop" both give '.'. Lookup runs from name to code and
// is case-sensitive, so aliases are harmless but a repeated name would only ever yield its first
// entry. Letters need no entry, because Element returns a single character before it consults this
// table.
const CharName cnames[] = {
    {"NUL", '\0'}, {"SOH", '\001'}, {"STX", '\002'}, {"ETX", '\003'}, {"EOT", '\004'},
    {"ENQ", '\005'}, {"ACK", '\006'}, {"BEL", '\007'}, {"alert", '\007'}, {"BS", '\010'},
    {"backspace", '\b'}, {"HT", '\011'}, {"tab", '\t'}, {"LF", '\012'}, {"newline", '\n'},
    {"VT", '\013'}, {"vertical-tab", '\v'}, {"FF", '\014'}, {"form-feed", '\f'},
    {"CR", '\015'}, {"carriage-return", '\r'}, {"SO", '\016'}, {"SI", '\017'},
    {"DLE", '\020'}, {"DC1", '\021'}, {"DC2", '\022'}, {"DC3", '\023'}, {"DC4", '\024'},
    {"NAK", '\025'}, {"SYN", '\026'}, {"ETB", '\027'}, {"CAN", '\030'}, {"EM", '\031'},
    {"SUB", '\032'}, {"ESC", '\033'}, {"IS4", '\034'}, {"FS", '\034'}, {"IS3", '\035'},
    {"GS", '\035'}, {"IS2", '\036'}, {"RS", '\036'}, {"IS1", '\037'}, {"US", '\037'},
    {"space", ' '}, {"exclamation-mark", '!'}, {"quotation-mark", '"'},
    {"number-sign", '#'}, {"dollar-sign", '$'}, {"percent-sign", '%'}, {"ampersand", '&'},
    {"apostrophe", '\''}, {"left-parenthesis", '('}, {"right-parenthesis", ')'},
    {"asterisk", '*'}, {"plus-sign", '+'}, {"comma", ','}, {"hyphen", '-'},
    {"hyphen-minus", '-'}, {"period", '.'}, {"full-stop", '.'}, {"slash", '/'},
    {"solidus", '/'}, {"zero", '0'}, {"one", '1'}, {"two", '2'}, {"three", '3'},
    {"four", '4'}, {"five", '5'}, {"six", '6'}, {"seven", '7'}, {"eight", '8'},
    {"nine", '9'}, {"colon", ':'}, {"semicolon", ';'}, {"less-than-sign", '<'},
    {"equals-sign", '='}, {"greater-than-sign", '>'}, {"question-mark", '?'},
    {"commercial-at", '@'}, {"left-square-bracket", '['}, {"backslash", '\\'},
    {"reverse-solidus", '\\'}, {"right-square-bracket", ']'}, {"circumflex", '^'},
    {"circumflex-accent", '^'}, {"underscore", '_'}, {"low-line", '_'},
    {"grave-accent", '`'}, {"left-brace", '{'}, {"left-curly-bracket", '{'},
    {"vertical-line", '|'}, {"right-brace", '}'}, {"right-curly-bracket", '}'},
    {"tilde", '~'}, {"DEL", '\177'},
};

// The position of a name here is its class number, so this order must match the enum below entry
// for entry. Adding a class means changing both lists at the same place and giving Cclass a case
// for it.
const char *const classNames[] = {"alnum", "alpha", "ascii", "blank", "cntrl", "digit", "graph",
                                  "lower", "print", "punct", "space", "upper", "xdigit"};
enum {
    CC_ALNUM, CC_ALPHA, CC_ASCII, CC_BLANK, CC_CNTRL, CC_DIGIT, CC_GRAPH, CC_LOWER, CC_PRINT,
    CC_PUNCT, CC_SPACE, CC_UPPER, CC_XDIGIT
};

// A character class as generated data: inclusive first-to-last ranges plus characters listed
// singly. It only points at the arrays in the classes namespace and owns nothing.
struct Table {
    const classes::Range *ranges;
    int nranges;
    const uint16_t *chars;
    int nchars;
};

// Pastes the class name into four identifiers, so alpha picks up alphaRanges, alphaRangeCount,
// alphaChars and alphaCharCount, in the field order of Table.
#define RUX_REG_TABLE(n)                                                                    \
    Table { classes::n##Ranges, classes::n##RangeCount, classes::n##Chars, classes::n##CharCount }
const Table alphaTable = RUX_REG_TABLE(alpha);
const Table digitTable = RUX_REG_TABLE(digit);
const Table punctTable = RUX_REG_TABLE(punct);
const Table lowerTable = RUX_REG_TABLE(lower);
const Table upperTable = RUX_REG_TABLE(upper);
const Table graphTable = RUX_REG_TABLE(graph);
const Table spaceTable = RUX_REG_TABLE(space);
const Table controlTable = RUX_REG_TABLE(control);
#undef RUX_REG_TABLE

// Appends the chosen halves of a table to a vector the caller has already sized. AddRange and
// AddChr drop whatever does not fit, so the capacity passed to GetCvec has to cover the sum of all
// tables added. skipRanges leaves out that many leading ranges and has no effect on the single
// characters.
void AddTable(Cvec *cv, const Table &t, bool ranges, bool chars, int skipRanges = 0) {
    if (ranges) {
        for (int i = skipRanges; i < t.nranges; i++) {
            AddRange(cv, t.ranges[i].first, t.ranges[i].last);
        }
    }
    if (chars) {
        for (int i = 0; i < t.nchars; i++) {
            AddChr(cv, t.chars[i]);
        }
    }
}

// Converts a name of 16-bit characters to bytes; names here are ASCII, and
// anything else simply fails to match.
bool NameBytes(const chr *startp, const chr *endp, char *buf, size_t size) {
    size_t n = (size_t)(endp - startp);
    // One byte is kept for the terminator, so a 64-byte buffer takes names of up to 63 characters.
    if (n >= size) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // A zero inside the name would end the string early and let strcmp match a mere prefix, so
        // it is refused along with values that would not survive narrowing to a byte.
        if (startp[i] == 0 || startp[i] > 0x7E) {
            return false;
        }
        buf[i] = (char)startp[i];
    }
    buf[n] = '\0';
    return true;
}

} // namespace

// Header, characters and ranges share one allocation, which is why a single MFree releases
// everything. A range takes two slots: for 4 characters and 3 ranges there are 10 slots, with chrs
// at slots 0 to 3 and ranges at 4 to 9. Returns null when memory runs out and leaves reporting
// that to the caller.
Cvec *NewCvec(int nchrs, int nranges) {
    size_t nc = (size_t)nchrs + (size_t)nranges * 2;
    size_t n = sizeof(Cvec) + nc * sizeof(chr);
    Cvec *cv = (Cvec *)MAlloc(n);
    if (cv == nullptr) {
        return nullptr;
    }
    cv->chrspace = nchrs;
    cv->chrs = (chr *)(cv + 1);
    cv->ranges = cv->chrs + nchrs;
    cv->rangespace = nranges;
    cv->nchrs = 0;
    cv->nranges = 0;
    return cv;
}

void FreeCvec(Cvec *cv) { MFree(cv); }

// Hands out the compile state's own vector, emptied, with room for at least the given counts. The
// result stays owned by v and is overwritten or freed by the next call, so a caller must finish
// with one set before building another and must not free it.
Cvec *GetCvec(CompileState *v, int nchrs, int nranges) {
    // Both capacities have to suffice, since the two areas are not interchangeable: a vector made
    // for 12 characters and no ranges cannot serve a request for a single range.
    if (v->cv != nullptr && nchrs <= v->cv->chrspace && nranges <= v->cv->rangespace) {
        v->cv->nchrs = 0;
        v->cv->nranges = 0;
        return v->cv;
    }
    if (v->cv != nullptr) {
        FreeCvec(v->cv);
    }
    // The assignment also covers failure: v->cv becomes null rather than keeping a pointer to the
    // block just freed.
    v->cv = NewCvec(nchrs, nranges);
    if (v->cv == nullptr) {
        SetErr(v, REG_ESPACE);
    }
    return v->cv;
}

// A full vector ignores the character without reporting it, and duplicates are stored as given.
void AddChr(Cvec *cv, chr c) {
    if (cv->nchrs < cv->chrspace) {
        cv->chrs[cv->nchrs++] = c;
    }
}

void AddRange(Cvec *cv, chr from, chr to) {
    if (cv->nranges < cv->rangespace) {
        // Range i occupies slots 2i and 2i+1, low end first, and both ends belong to the set.
        cv->ranges[cv->nranges * 2] = from;
        cv->ranges[cv->nranges * 2 + 1] = to;
        cv->nranges++;
    }
}

// Resolves the text of a collating element to one character. A single character stands for itself;
// anything longer is looked up by name. Zero is returned on failure but is also the proper result
// for "NUL", so the error recorded in v is what tells the two apart.
chr Element(CompileState *v, const chr *startp, const chr *endp) {
    if (endp - startp == 1) {
        return *startp;
    }
    Note(v, REG_ULOCALE);
    char buf[64];
    if (NameBytes(startp, endp, buf, sizeof(buf))) {
        for (const CharName &cn : cnames) {
            if (strcmp(cn.name, buf) == 0) {
                return (chr)(unsigned char)cn.code;
            }
        }
    }
    // Reached by unknown names, by names too long or not plain ASCII, and by an empty name, which
    // matches no entry.
    SetErr(v, REG_ECOLLATE);
    return 0;
}

// Builds the set for a range whose ends are both included. Equal ends are valid and give one
// character; a reversed pair is an error. Without case folding one range entry is enough, but with
// it each character is expanded separately, because the other case forms need not lie next to each
// other.
Cvec *Range(CompileState *v, chr a, chr b, int cases) {
    if (a != b && !(a < b)) {
        SetErr(v, REG_ERANGE);
        return nullptr;
    }
    if (!cases) {
        Cvec *cv = GetCvec(v, 0, 1);
        if (cv == nullptr) {
            return nullptr;
        }
        AddRange(cv, a, b);
        return cv;
    }
    // Every character brings at most three more forms.
    int nchrs = 4 * ((int)b - (int)a + 1);
    // For 'a' to 'c' this reserves 12 slots and fills 6: each letter adds itself and its capital,
    // while its title form equals the capital and is skipped.
    Cvec *cv = GetCvec(v, nchrs, 0);
    if (cv == nullptr) {
        return nullptr;
    }
    // The counter is an int because a 16-bit one would wrap to zero after 0xFFFF and never exceed
    // an upper end of that value.
    for (int c = a; c <= b; c++) {
        chr ch = (chr)c;
        AddChr(cv, ch);
        chr lc = Rux_UniCharToLower(ch);
        chr uc = Rux_UniCharToUpper(ch);
        chr tc = Rux_UniCharToTitle(ch);
        if (lc != ch) {
            AddChr(cv, lc);
        }
        if (uc != ch) {
            AddChr(cv, uc);
        }
        if (tc != ch && tc != uc) {
            AddChr(cv, tc);
        }
    }
    return cv;
}

// Collects the distinct lower, upper and title forms. For 'a' the title form equals 'A', so two
// characters result; for '5' all three agree and only one is added. Three slots are enough for
// letters with a separate title form.
Cvec *AllCases(CompileState *v, chr c) {
    chr lc = Rux_UniCharToLower(c);
    chr uc = Rux_UniCharToUpper(c);
    chr tc = Rux_UniCharToTitle(c);
    Cvec *cv = GetCvec(v, 3, 0);
    if (cv == nullptr) {
        return nullptr;
    }
    if (tc != uc) {
        AddChr(cv, tc);
    }
    AddChr(cv, lc);
    if (uc != lc) {
        AddChr(cv, uc);
    }
    return cv;
}

// An equivalence class is just the character, or its case forms when cases is set. The exception
// is REG_CLASSTEST, under which 'x' is made equivalent to 'y' so that a class with more than one
// member exists to be exercised.
Cvec *Eclass(CompileState *v, chr c, int cases) {
    if ((v->cflags & REG_CLASSTEST) && c == 'x') {
        Cvec *cv = GetCvec(v, 4, 0);
        if (cv == nullptr) {
            return nullptr;
        }
        AddChr(cv, 'x');
        AddChr(cv, 'y');
        if (cases) {
            AddChr(cv, 'X');
            AddChr(cv, 'Y');
        }
        return cv;
    }
    if (cases) {
        return AllCases(v, c);
    }
    Cvec *cv = GetCvec(v, 1, 0);
    if (cv != nullptr) {
        AddChr(cv, c);
    }
    return cv;
}

// Turns a class name into a set: the name gives an index, and the matching case sizes the shared
// vector and fills it from the tables. Each case must request room for exactly the parts it adds,
// or more. An unknown name records REG_ECTYPE and returns null; a failed allocation also returns
// null, with the error set by GetCvec.
Cvec *Cclass(CompileState *v, const chr *startp, const chr *endp, int cases) {
    char buf[16];
    int index = -1;
    if (NameBytes(startp, endp, buf, sizeof(buf))) {
        for (int i = 0; i < (int)(sizeof(classNames) / sizeof(classNames[0])); i++) {
            if (strcmp(classNames[i], buf) == 0) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) {
        SetErr(v, REG_ECTYPE);
        return nullptr;
    }
    if (cases && (index == CC_LOWER || index == CC_UPPER)) {
        index = CC_ALNUM;
    }
    Cvec *cv = nullptr;
    switch (index) {
    case CC_PRINT:
        cv = GetCvec(v, spaceTable.nchars + graphTable.nchars,
                     spaceTable.nranges + graphTable.nranges);
        if (cv != nullptr) {
            // Print is graph plus space without the first range of the space table. The capacity
            // above still counts that range, so one slot stays unused.
            AddTable(cv, spaceTable, true, true, 1);
            AddTable(cv, graphTable, true, true);
        }
        break;
    case CC_ALNUM:
        cv = GetCvec(v, alphaTable.nchars, alphaTable.nranges + digitTable.nranges);
        if (cv != nullptr) {
            // Only the ranges of the digit table are added, which is why the request above counts
            // no digit characters.
            AddTable(cv, alphaTable, false, true);
            AddTable(cv, alphaTable, true, false);
            AddTable(cv, digitTable, true, false);
        }
        break;
    case CC_ALPHA:
        cv = GetCvec(v, alphaTable.nchars, alphaTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, alphaTable, true, true);
        }
        break;
    case CC_ASCII:
        cv = GetCvec(v, 0, 1);
        if (cv != nullptr) {
            AddRange(cv, 0, 0x7F);
        }
        break;
    case CC_BLANK:
        cv = GetCvec(v, 2, 0);
        if (cv != nullptr) {
            AddChr(cv, '\t');
            AddChr(cv, ' ');
        }
        break;
    case CC_CNTRL:
        cv = GetCvec(v, controlTable.nchars, controlTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, controlTable, true, true);
        }
        break;
    case CC_DIGIT:
        cv = GetCvec(v, 0, digitTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, digitTable, true, false);
        }
        break;
    case CC_PUNCT:
        cv = GetCvec(v, punctTable.nchars, punctTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, punctTable, true, true);
        }
        break;
    case CC_XDIGIT:
        cv = GetCvec(v, 0, 3);
        if (cv != nullptr) {
            // Both letter cases are listed outright, so the result does not depend on cases.
            AddRange(cv, '0', '9');
            AddRange(cv, 'a', 'f');
            AddRange(cv, 'A', 'F');
        }
        break;
    case CC_SPACE:
        cv = GetCvec(v, spaceTable.nchars, spaceTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, spaceTable, true, true);
        }
        break;
    case CC_LOWER:
        cv = GetCvec(v, lowerTable.nchars, lowerTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, lowerTable, true, true);
        }
        break;
    case CC_UPPER:
        cv = GetCvec(v, upperTable.nchars, upperTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, upperTable, true, true);
        }
        break;
    case CC_GRAPH:
        cv = GetCvec(v, graphTable.nchars, graphTable.nranges);
        if (cv != nullptr) {
            AddTable(cv, graphTable, true, true);
        }
        break;
    }
    return cv;
}

// len counts characters, not bytes. The memcmp result is reduced to 0 for equal and 1 for
// different, since its sign would depend on byte order and says nothing about character order.
int Cmp(const chr *x, const chr *y, size_t len) {
    return memcmp(x, y, len * sizeof(chr)) != 0;
}

// Same contract as Cmp, with characters also equal when their lower-case forms agree. Identical
// characters skip the conversion, and a length of zero compares equal.
int CaseCmp(const chr *x, const chr *y, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (x[i] != y[i] && Rux_UniCharToLower(x[i]) != Rux_UniCharToLower(y[i])) {
            return 1;
        }
    }
    return 0;
}

} // namespace rux::regex
