// reglex.cpp - the lexer of the four pattern flavours: advanced, extended,
// basic and literal, with "***" directors, embedded options, the expanded
// form and escapes.
//
// Class shorthands such as \d are lexed by switching the input to a short
// built-in text ("[[:digit:]]") and back, so the parser sees nothing but
// ordinary bracket tokens.
#include "regInt.h"

namespace rux::regex {

namespace {

// Lexical contexts.
enum { L_ERE = 1, L_BRE, L_Q, L_EBND, L_BBND, L_BRACK, L_CEL, L_ECL, L_CCL };

// Texts for use outside a bracket are complete brackets, so the upper-case shorthands can be
// negated with '^'. None contains a backslash, which matters because LexNest can hold only one
// suspended input.
const chr backd[] = {'[', '[', ':', 'd', 'i', 'g', 'i', 't', ':', ']', ']'};
const chr backD[] = {'[', '^', '[', ':', 'd', 'i', 'g', 'i', 't', ':', ']', ']'};
// The br forms are used inside an open bracket and therefore bring no outer brackets: [x\d] reads
// on as if it were [x[:digit:]].
const chr brbackd[] = {'[', ':', 'd', 'i', 'g', 'i', 't', ':', ']'};
const chr backs[] = {'[', '[', ':', 's', 'p', 'a', 'c', 'e', ':', ']', ']'};
const chr backS[] = {'[', '^', '[', ':', 's', 'p', 'a', 'c', 'e', ':', ']', ']'};
const chr brbacks[] = {'[', ':', 's', 'p', 'a', 'c', 'e', ':', ']'};
const chr backw[] = {'[', '[', ':', 'a', 'l', 'n', 'u', 'm', ':', ']', '_', ']'};
const chr backW[] = {'[', '^', '[', ':', 'a', 'l', 'n', 'u', 'm', ':', ']', '_', ']'};
const chr brbackw[] = {'[', ':', 'a', 'l', 'n', 'u', 'm', ':', ']', '_'};
const chr alertName[] = {'a', 'l', 'e', 'r', 't'};
const chr escName[] = {'E', 'S', 'C'};

// The arrays have no terminator, so the end comes from the array's type.
template <size_t N> const chr *EndOf(const chr (&a)[N]) { return a + N; }

bool AtEos(const CompileState *v) { return v->now >= v->stop; }
bool Have(const CompileState *v, int n) { return v->stop - v->now >= n; }
bool Next1(const CompileState *v, chr c) { return !AtEos(v) && *v->now == c; }
bool IsDigit(chr c) { return c >= '0' && c <= '9'; }

// Publishes a token. The value refines the type: the character for PLAINTOK, 1 or 0 for greedy or
// not on a quantifier, for capturing or not on '(' and for positive or negated on '[' and
// LACONTOK.
int Ret(CompileState *v, int t, chr value = 0) {
    v->nexttype = t;
    v->nextvalue = value;
    return 1;
}

int Fail(CompileState *v, int e) {
    SetErr(v, e);
    return 0;
}

void IntoCon(CompileState *v, int c) { v->lexcon = c; }

// Suspends the pattern and reads from begin to end instead; Next goes back once that text is used
// up. There is one save slot, so a second call before then would lose the rest of the pattern.
void LexNest(CompileState *v, const chr *begin, const chr *end) {
    v->savenow = v->now;
    v->savestop = v->stop;
    v->now = begin;
    v->stop = end;
}

// Skips white space and # comments in any mixture. The newline that ends a comment is left for the
// next round, which takes it as white space.
void Skip(CompileState *v) {
    const chr *start = v->now;
    for (;;) {
        while (!AtEos(v) && Rux_UniCharIsSpace(*v->now)) {
            v->now++;
        }
        if (AtEos(v) || *v->now != '#') {
            break;
        }
        while (!AtEos(v) && *v->now != '\n') {
            v->now++;
        }
    }
    if (v->now != start) {
        Note(v, REG_UNONPOSIX);
    }
}

int DigitVal(chr c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reading stops past the last code point, so that \U10FFFF is read whole
// and a longer run of digits is not taken into one huge number.
int LexDigits(CompileState *v, int base, int minlen, int maxlen) {
    int n = 0;
    int len;
    for (len = 0; len < maxlen && !AtEos(v); len++) {
        // The test comes before the next digit is added, so n stays below 17,825,792 and cannot
        // overflow an int, even in the 255-digit decimal case.
        if (n > 0x10FFFF) {
            break;
        }
        int d = DigitVal(*v->now);
        if (d < 0 || d >= base) {
            break;
        }
        v->now++;
        n = n * base + d;
    }
    // The value is returned even when digits are missing, so callers check IsErr before using it.
    if (len < minlen) {
        SetErr(v, REG_EESCAPE);
    }
    return n;
}

chr ChrNamed(CompileState *v, const chr *startp, const chr *endp, chr fallback) {
    int err = v->err;
    int nexttype = v->nexttype;
    v->err = 0;
    (void)Element(v, startp, endp);
    v->err = err;
    v->nexttype = nexttype;
    return fallback;
}

// Settles the flavour before the first token, by changing cflags and moving now past what it has
// read. LexStart picks the starting context from the result.
void Prefixes(CompileState *v) {
    if (v->cflags & REG_LITERAL) {
        return;
    }
    // A director needs a fourth character to say which kind it is. "***=" makes the rest literal,
    // while "***:" switches to advanced syntax and goes on to look for embedded options.
    if (Have(v, 4) && v->now[0] == '*' && v->now[1] == '*' && v->now[2] == '*') {
        switch (v->now[3]) {
        case '?':
            SetErr(v, REG_BADPAT);
            return;
        case '=':
            Note(v, REG_UNONPOSIX);
            v->now += 4;
            v->cflags |= REG_LITERAL;
            v->cflags &= ~(REG_ADVANCED | REG_EXPANDED | REG_NEWLINE);
            return;
        case ':':
            Note(v, REG_UNONPOSIX);
            v->now += 4;
            v->cflags |= REG_ADVANCED;
            break;
        default:
            SetErr(v, REG_BADRPT);
            return;
        }
    }
    // Both parts of REG_ADVANCED must be set, so basic and plain extended patterns never have a
    // leading "(?" read as options.
    if ((v->cflags & REG_ADVANCED) != REG_ADVANCED) {
        return;
    }
    // The letter test separates options such as "(?i)" from "(?:", "(?=" and the like, which are
    // left for Next.
    if (Have(v, 3) && v->now[0] == '(' && v->now[1] == '?' && Rux_UniCharIsAlpha(v->now[2])) {
        Note(v, REG_UNONPOSIX);
        v->now += 2;
        // Letters apply from left to right and later ones win: "(?ic)" ends up case-sensitive. The
        // loop stops at the first non-letter, which has to be ')'.
        for (; !AtEos(v) && Rux_UniCharIsAlpha(*v->now); v->now++) {
            switch (*v->now) {
            case 'b':
                v->cflags &= ~(REG_ADVANCED | REG_LITERAL);
                break;
            case 'c':
                v->cflags &= ~REG_ICASE;
                break;
            case 'e':
                v->cflags |= REG_EXTENDED;
                v->cflags &= ~(REG_ADVFEATURES | REG_LITERAL);
                break;
            case 'i':
                v->cflags |= REG_ICASE;
                break;
            case 'm':
            case 'n':
                v->cflags |= REG_NEWLINE;
                break;
            case 'p':
                v->cflags |= REG_LINESTOP;
                v->cflags &= ~REG_LINEANCHOR;
                break;
            case 'q':
                v->cflags |= REG_LITERAL;
                v->cflags &= ~REG_ADVANCED;
                break;
            case 's':
                v->cflags &= ~REG_NEWLINE;
                break;
            case 't':
                v->cflags &= ~REG_EXPANDED;
                break;
            case 'w':
                v->cflags &= ~REG_LINESTOP;
                v->cflags |= REG_LINEANCHOR;
                break;
            case 'x':
                v->cflags |= REG_EXPANDED;
                break;
            default:
                SetErr(v, REG_BADOPT);
                return;
            }
        }
        if (!Next1(v, ')')) {
            SetErr(v, REG_BADOPT);
            return;
        }
        v->now++;
        // Done after the loop so that the order of letters makes no difference: "(?qx)" and
        // "(?xq)" both end without the expanded form, whose skipping would eat literal blanks.
        if (v->cflags & REG_LITERAL) {
            v->cflags &= ~(REG_EXPANDED | REG_NEWLINE);
        }
    }
}

// One escape of advanced syntax; the backslash is consumed.
int LexEscape(CompileState *v) {
    // Reads without checking for the end, so callers must have made sure that a character follows
    // the backslash.
    chr c = *v->now++;
    // An escaped character that is neither letter nor digit stands for itself: \. is a plain dot.
    if (!Rux_UniCharIsAlnum(c)) {
        return Ret(v, PLAINTOK, c);
    }
    Note(v, REG_UNONPOSIX);
    switch (c) {
    case 'a':
        return Ret(v, PLAINTOK, ChrNamed(v, alertName, EndOf(alertName), '\007'));
    case 'A':
        return Ret(v, SBEGIN);
    case 'b':
        return Ret(v, PLAINTOK, '\b');
    case 'B':
        return Ret(v, PLAINTOK, '\\');
    case 'c':
        Note(v, REG_UUNPORT);
        if (AtEos(v)) {
            return Fail(v, REG_EESCAPE);
        }
        // Keeps the low five bits, so \cA and \ca both give 1.
        return Ret(v, PLAINTOK, (chr)(*v->now++ & 037));
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
        Note(v, REG_ULOCALE);
        // Only reports the letter. Next swaps in the built-in text, as the right one depends on
        // whether a bracket is open.
        return Ret(v, CCLASSS, c);
    case 'e':
        Note(v, REG_UUNPORT);
        return Ret(v, PLAINTOK, ChrNamed(v, escName, EndOf(escName), '\033'));
    case 'f':
        return Ret(v, PLAINTOK, '\f');
    case 'm':
        return Ret(v, '<');
    case 'M':
        return Ret(v, '>');
    case 'n':
        return Ret(v, PLAINTOK, '\n');
    case 'r':
        return Ret(v, PLAINTOK, '\r');
    case 't':
        return Ret(v, PLAINTOK, '\t');
    case 'u': {
        int n = LexDigits(v, 16, 1, 4);
        if (IsErr(v)) {
            return Fail(v, REG_EESCAPE);
        }
        return Ret(v, PLAINTOK, (chr)n);
    }
    case 'U': {
        int n = LexDigits(v, 16, 1, 8);
        if (IsErr(v)) {
            return Fail(v, REG_EESCAPE);
        }
        // A code point above 0xFFFF is replaced by U+FFFD, the replacement character.
        return Ret(v, PLAINTOK, n > 0xFFFF ? (chr)0xFFFD : (chr)n);
    }
    case 'v':
        return Ret(v, PLAINTOK, '\v');
    case 'x': {
        Note(v, REG_UUNPORT);
        // Takes at most two digits: \x414 is 'A' followed by a plain '4'.
        int n = LexDigits(v, 16, 1, 2);
        if (IsErr(v)) {
            return Fail(v, REG_EESCAPE);
        }
        return Ret(v, PLAINTOK, (chr)n);
    }
    case 'y':
        Note(v, REG_ULOCALE);
        return Ret(v, WBDRY);
    case 'Y':
        Note(v, REG_ULOCALE);
        return Ret(v, NWBDRY);
    case 'Z':
        return Ret(v, SEND);
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const chr *save = v->now;
        // Steps back onto the first digit so that LexDigits reads the whole number. save stays
        // just behind that digit.
        v->now--;
        int n = LexDigits(v, 10, 1, 255);
        if (IsErr(v)) {
            return Fail(v, REG_EESCAPE);
        }
        // A single digit is a back reference whatever the number of groups. Longer numbers must
        // name a group seen so far: \12 after 12 groups refers to group 12, but after 3 groups it
        // is octal 012, a newline.
        if (v->now == save || (n > 0 && n <= v->nsubexp)) {
            Note(v, REG_UBACKREF);
            return Ret(v, BACKREF, (chr)n);
        }
        // Not a group number: the digits are an octal character.
        v->now = save;
    }
        [[fallthrough]];
    case '0': {
        Note(v, REG_UUNPORT);
        v->now--;
        int n = LexDigits(v, 8, 1, 3);
        if (IsErr(v)) {
            return Fail(v, REG_EESCAPE);
        }
        // Three octal digits can exceed a byte. \777 is 511, so the last digit is given back and
        // 511 >> 3 = 63 remains: a '?' followed by a plain '7'.
        if (n > 0xFF) {
            v->now--;
            n >>= 3;
        }
        return Ret(v, PLAINTOK, (chr)n);
    }
    default:
        return Fail(v, REG_EESCAPE);
    }
}

// Basic syntax: '*', '^' and '$' are special only in certain places, judged by lasttype or by
// looking ahead, while groups and bounds are written with a backslash.
int BreNext(CompileState *v, chr c) {
    switch (c) {
    case '*':
        // With nothing before it to repeat, as in "*a" or "\(*a\)", the star is an ordinary
        // character.
        if (v->lasttype == EMPTYTOK || v->lasttype == '(' || v->lasttype == '^') {
            return Ret(v, PLAINTOK, c);
        }
        return Ret(v, '*', 1);
    case '[':
        // [[:<:]] and [[:>:]] are word-edge tokens, not brackets. They are taken whole, before the
        // context changes to L_BRACK.
        if (Have(v, 6) && v->now[0] == '[' && v->now[1] == ':' &&
            (v->now[2] == '<' || v->now[2] == '>') && v->now[3] == ':' && v->now[4] == ']' &&
            v->now[5] == ']') {
            c = v->now[2];
            v->now += 6;
            Note(v, REG_UNONPOSIX);
            return Ret(v, c == '<' ? '<' : '>');
        }
        IntoCon(v, L_BRACK);
        if (Next1(v, '^')) {
            v->now++;
            return Ret(v, '[', 0);
        }
        return Ret(v, '[', 1);
    case '.':
        return Ret(v, '.');
    case '^':
        if (v->lasttype == EMPTYTOK) {
            return Ret(v, '^');
        }
        if (v->lasttype == '(') {
            Note(v, REG_UUNSPEC);
            return Ret(v, '^');
        }
        return Ret(v, PLAINTOK, c);
    case '$':
        if (v->cflags & REG_EXPANDED) {
            Skip(v);
        }
        // '$' is an anchor only at the end of the pattern or just before "\)"; in "a$b" it is
        // plain. Blanks are skipped first so that trailing ones in expanded form do not hide the
        // end.
        if (AtEos(v)) {
            return Ret(v, '$');
        }
        if (Have(v, 2) && v->now[0] == '\\' && v->now[1] == ')') {
            Note(v, REG_UUNSPEC);
            return Ret(v, '$');
        }
        return Ret(v, PLAINTOK, c);
    case '\\':
        break;
    default:
        return Ret(v, PLAINTOK, c);
    }
    if (AtEos(v)) {
        return Fail(v, REG_EESCAPE);
    }
    c = *v->now++;
    switch (c) {
    case '{':
        IntoCon(v, L_BBND);
        Note(v, REG_UBOUNDS);
        return Ret(v, '{');
    case '(':
        return Ret(v, '(', 1);
    case ')':
        return Ret(v, ')', c);
    case '<':
        Note(v, REG_UNONPOSIX);
        return Ret(v, '<');
    case '>':
        Note(v, REG_UNONPOSIX);
        return Ret(v, '>');
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        Note(v, REG_UBACKREF);
        return Ret(v, BACKREF, (chr)(c - '0'));
    default:
        if (Rux_UniCharIsAlnum(c)) {
            Note(v, REG_UBSALNUM);
            Note(v, REG_UUNSPEC);
        }
        return Ret(v, PLAINTOK, c);
    }
}

} // namespace

void LexStart(CompileState *v) {
    Prefixes(v);
    if (IsErr(v)) {
        return;
    }
    if (v->cflags & REG_LITERAL) {
        IntoCon(v, L_Q);
    } else if (v->cflags & REG_EXTENDED) {
        IntoCon(v, L_ERE);
    } else {
        IntoCon(v, L_BRE);
    }
    // EMPTYTOK marks the start of the pattern. Next uses it for REG_ANCHORED, and BreNext sees it
    // as lasttype when it judges a leading '*' or '^'.
    v->nexttype = EMPTYTOK;
    Next(v);
}

// Makes the following tokens spell a bracket for one word character. The text opens with '[', so
// it works only in the extended or basic context, where '[' starts a bracket.
void LexWord(CompileState *v) { LexNest(v, backw, EndOf(backw)); }

// Reads one token into nexttype and nextvalue and keeps the previous type in lasttype. Returns 1
// on success and 0 on error; once an error is set, further calls do nothing.
int Next(CompileState *v) {
    if (IsErr(v)) {
        return 0;
    }
    v->lasttype = v->nexttype;
    // The anchor is made up before any input is read, so the first real token comes with the
    // following call.
    if (v->nexttype == EMPTYTOK && (v->cflags & REG_ANCHORED)) {
        return Ret(v, SBEGIN);
    }
    // Must come before the end test below, or the end of a built-in text would pass for the end of
    // the pattern.
    if (v->savenow != nullptr && AtEos(v)) {
        v->now = v->savenow;
        v->stop = v->savestop;
        v->savenow = v->savestop = nullptr;
    }
    if (v->cflags & REG_EXPANDED) {
        // Blanks and '#' keep their meaning inside brackets and literal patterns, so those
        // contexts are left out.
        switch (v->lexcon) {
        case L_ERE:
        case L_BRE:
        case L_EBND:
        case L_BBND:
            Skip(v);
            break;
        }
    }
    // An open bound or bracket makes the end an error. Elsewhere EOS is returned, and again on
    // each further call, as now does not move.
    if (AtEos(v)) {
        switch (v->lexcon) {
        case L_EBND:
        case L_BBND:
            return Fail(v, REG_EBRACE);
        case L_BRACK:
        case L_CEL:
        case L_ECL:
        case L_CCL:
            return Fail(v, REG_EBRACK);
        default:
            return Ret(v, EOS);
        }
    }
    chr c = *v->now++;
    switch (v->lexcon) {
    case L_Q:
        return Ret(v, PLAINTOK, c);
    case L_BRE:
        return BreNext(v, c);
    case L_EBND:
    case L_BBND:
        if (IsDigit(c)) {
            return Ret(v, DIGIT, (chr)(c - '0'));
        }
        if (c == ',') {
            return Ret(v, ',');
        }
        if (c == '}' && v->lexcon == L_EBND) {
            // Contexts do not stack, so the one to return to is named outright: an extended bound
            // goes back to L_ERE, a basic one to L_BRE.
            IntoCon(v, L_ERE);
            if ((v->cflags & REG_ADVFEATURES) && Next1(v, '?')) {
                v->now++;
                Note(v, REG_UNONPOSIX);
                return Ret(v, '}', 0);
            }
            return Ret(v, '}', 1);
        }
        if (c == '\\' && v->lexcon == L_BBND && Next1(v, '}')) {
            v->now++;
            IntoCon(v, L_BRE);
            return Ret(v, '}', 1);
        }
        return Fail(v, REG_BADBR);
    case L_BRACK:
        switch (c) {
        case ']':
            // Directly after the opening, ']' is a member: "[]a]" holds ']' and 'a'. This covers
            // "[^]a]" too, since '^' was consumed along with '['.
            if (v->lasttype == '[') {
                return Ret(v, PLAINTOK, c);
            }
            IntoCon(v, (v->cflags & REG_EXTENDED) ? L_ERE : L_BRE);
            return Ret(v, ']');
        case '\\':
            Note(v, REG_UBBS);
            if (!(v->cflags & REG_ADVFEATURES)) {
                return Ret(v, PLAINTOK, c);
            }
            Note(v, REG_UNONPOSIX);
            if (AtEos(v)) {
                return Fail(v, REG_EESCAPE);
            }
            LexEscape(v);
            if (IsErr(v)) {
                return 0;
            }
            // Of the escapes, only plain characters and \d, \s and \w may stand in a bracket. The
            // negated classes and anchors such as \A are errors here.
            if (v->nexttype == PLAINTOK) {
                return 1;
            }
            if (v->nexttype == CCLASSS) {
                switch (v->nextvalue) {
                case 'd':
                    LexNest(v, brbackd, EndOf(brbackd));
                    break;
                case 's':
                    LexNest(v, brbacks, EndOf(brbacks));
                    break;
                case 'w':
                    LexNest(v, brbackw, EndOf(brbackw));
                    break;
                default:
                    return Fail(v, REG_EESCAPE);
                }
                // The nested text continues the bracket.
                v->nexttype = v->lasttype;
                return Next(v);
            }
            return Fail(v, REG_EESCAPE);
        case '-':
            // A hyphen that comes first or last is a member, as in "[-a]" and "[a-]"; elsewhere it
            // makes a range.
            if (v->lasttype == '[' || Next1(v, ']')) {
                return Ret(v, PLAINTOK, c);
            }
            return Ret(v, RANGE, c);
        case '[':
            if (AtEos(v)) {
                return Fail(v, REG_EBRACK);
            }
            switch (*v->now++) {
            case '.':
                IntoCon(v, L_CEL);
                return Ret(v, COLLEL);
            case '=':
                IntoCon(v, L_ECL);
                Note(v, REG_ULOCALE);
                return Ret(v, ECLASS);
            case ':':
                IntoCon(v, L_CCL);
                Note(v, REG_ULOCALE);
                return Ret(v, CCLASS);
            default:
                // The character after '[' opened nothing special, so it is put back and '[' is an
                // ordinary member.
                v->now--;
                return Ret(v, PLAINTOK, c);
            }
        default:
            return Ret(v, PLAINTOK, c);
        }
    case L_CEL:
    case L_ECL:
    case L_CCL: {
        chr closer = v->lexcon == L_CEL ? '.' : v->lexcon == L_ECL ? '=' : ':';
        // The closer counts only together with ']'; alone it is a plain character of the name.
        if (c == closer && Next1(v, ']')) {
            v->now++;
            IntoCon(v, L_BRACK);
            return Ret(v, END, c);
        }
        return Ret(v, PLAINTOK, c);
    }
    default:
        break;
    }

    // The extended context, also for advanced syntax.
    switch (c) {
    case '|':
        return Ret(v, '|');
    case '*':
    case '+':
    case '?':
        if ((v->cflags & REG_ADVFEATURES) && Next1(v, '?')) {
            v->now++;
            Note(v, REG_UNONPOSIX);
            return Ret(v, c, 0);
        }
        return Ret(v, c, 1);
    case '{':
        if (v->cflags & REG_EXPANDED) {
            Skip(v);
        }
        // Without a digit the brace is literal, as in "a{b". In expanded form blanks are skipped
        // first, so "a{ 2}" is still a bound.
        if (AtEos(v) || !Rux_UniCharIsDigit(*v->now)) {
            Note(v, REG_UBRACES);
            Note(v, REG_UUNSPEC);
            return Ret(v, PLAINTOK, c);
        }
        Note(v, REG_UBOUNDS);
        IntoCon(v, L_EBND);
        return Ret(v, '{');
    case '(':
        if ((v->cflags & REG_ADVFEATURES) && Next1(v, '?')) {
            Note(v, REG_UNONPOSIX);
            v->now++;
            if (AtEos(v)) {
                return Fail(v, REG_BADRPT);
            }
            switch (*v->now++) {
            case ':':
                return Ret(v, '(', 0);
            case '#':
                // The comment ends at the first ')', with no nesting. One that is never closed
                // runs to the end of the pattern without an error.
                while (!AtEos(v) && *v->now != ')') {
                    v->now++;
                }
                if (!AtEos(v)) {
                    v->now++;
                }
                // A comment is no token: the one before it stays the last.
                v->nexttype = v->lasttype;
                return Next(v);
            case '=':
                Note(v, REG_ULOOKAHEAD);
                return Ret(v, LACONTOK, 1);
            case '!':
                Note(v, REG_ULOOKAHEAD);
                return Ret(v, LACONTOK, 0);
            default:
                return Fail(v, REG_BADRPT);
            }
        }
        // Under REG_NOSUB parentheses only group, just like "(?:".
        return Ret(v, '(', (v->cflags & REG_NOSUB) ? 0 : 1);
    case ')':
        if (v->lasttype == '(') {
            Note(v, REG_UUNSPEC);
        }
        return Ret(v, ')', c);
    case '[':
        if (Have(v, 6) && v->now[0] == '[' && v->now[1] == ':' &&
            (v->now[2] == '<' || v->now[2] == '>') && v->now[3] == ':' && v->now[4] == ']' &&
            v->now[5] == ']') {
            c = v->now[2];
            v->now += 6;
            Note(v, REG_UNONPOSIX);
            return Ret(v, c == '<' ? '<' : '>');
        }
        IntoCon(v, L_BRACK);
        if (Next1(v, '^')) {
            v->now++;
            return Ret(v, '[', 0);
        }
        return Ret(v, '[', 1);
    case '.':
        return Ret(v, '.');
    case '^':
        return Ret(v, '^');
    case '$':
        return Ret(v, '$');
    case '\\':
        if (AtEos(v)) {
            return Fail(v, REG_EESCAPE);
        }
        break;
    default:
        return Ret(v, PLAINTOK, c);
    }

    // In plain extended syntax a backslash just makes the next character ordinary: \d is the
    // letter d, with a note that the use is unspecified.
    if (!(v->cflags & REG_ADVFEATURES)) {
        c = *v->now++;
        if (Rux_UniCharIsAlnum(c)) {
            Note(v, REG_UBSALNUM);
            Note(v, REG_UUNSPEC);
        }
        return Ret(v, PLAINTOK, c);
    }
    LexEscape(v);
    if (IsErr(v)) {
        return Fail(v, REG_EESCAPE);
    }
    if (v->nexttype == CCLASSS) {
        // No bracket is open here, so all six shorthands work. "\d+" gives the tokens of
        // "[[:digit:]]" and then, back in the pattern, '+'.
        switch (v->nextvalue) {
        case 'd':
            LexNest(v, backd, EndOf(backd));
            break;
        case 'D':
            LexNest(v, backD, EndOf(backD));
            break;
        case 's':
            LexNest(v, backs, EndOf(backs));
            break;
        case 'S':
            LexNest(v, backS, EndOf(backS));
            break;
        case 'w':
            LexNest(v, backw, EndOf(backw));
            break;
        case 'W':
            LexNest(v, backW, EndOf(backW));
            break;
        }
        // Next copies nexttype into lasttype on entry. Putting the old type back first makes the
        // built-in text appear to follow the token before the escape, not CCLASSS.
        v->nexttype = v->lasttype;
        return Next(v);
    }
    return 1;
}

} // namespace rux::regex
