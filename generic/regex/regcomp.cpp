// regcomp.cpp - the compiler driver and the parser: one pass builds the
// pattern's NFA and the tree of the parts the matcher must dissect.
//
// Only messy structure reaches the tree (captures, backreferences, clashes
// of longest and shortest preference); everything else is plain NFA and
// is matched by DFAs alone.  Each tree node keeps the two NFA states that
// delimit its part, from which it gets its own compacted NFA at the end, or,
// past a budget, when a match first needs it.
#include "regInt.h"

#include <algorithm>

namespace rux::regex {

namespace {

enum { PLAIN_KIND = 'p', LACON_KIND = 'L' };

// Nested groups recurse in the parser and in the matcher's dissection: a
// bound keeps both well inside the machine stack.  A run of groups side by
// side nests only in the retrying dissection of patterns with
// backreferences, which is held to twice the bound.
constexpr int MAXDEPTH = 1000;
// Node ids are 16-bit.
constexpr int MAXTREE = 32000;

// Counts one level for its scope and gives it back on every return, also when the bound was hit.
// Both parse and parseqatom hold one, so a nested group costs two levels: an atom inside 499
// groups sits at depth 1000 and passes, while a 500th group fails.
struct DepthGuard {
    CompileState *v;
    explicit DepthGuard(CompileState *vv) : v(vv) {
        if (++v->depth > MAXDEPTH) {
            SetErr(v, REG_ESPACE);
        }
    }
    ~DepthGuard() { v->depth--; }
};

bool See(const CompileState *v, int t) { return v->nexttype == t; }
// Moves on only when the current token is t; otherwise the token stays for the caller to look at.
bool Eat(CompileState *v, int t) { return See(v, t) && Next(v); }
void EmptyArc(CompileState *v, NfaState *x, NfaState *y) { NewArc(v->nfa, EMPTY, 0, x, y); }

Subre *parse(CompileState *v, int stopper, int type, NfaState *init, NfaState *final);
Subre *parsebranch(CompileState *v, int stopper, int type, NfaState *left, NfaState *right,
                   int partial);

// Takes a node from the free list, which is linked through left, or allocates one. Only a fresh
// node is put on treechain, because a reused one is on it already. A cnfa.nstates of 0 means that
// the node has no compacted NFA yet; NfaTree and FreeV rely on that.
Subre *NewSubre(CompileState *v, int op, int flags, NfaState *begin, NfaState *end) {
    Subre *ret = v->treefree;
    if (ret != nullptr) {
        v->treefree = ret->left;
    } else {
        ret = (Subre *)MAlloc(sizeof(Subre));
        if (ret == nullptr) {
            SetErr(v, REG_ESPACE);
            return nullptr;
        }
        ret->chain = v->treechain;
        v->treechain = ret;
    }
    ret->op = (char)op;
    ret->flags = (char)flags;
    ret->id = 0;
    ret->subno = 0;
    ret->min = ret->max = 1;
    ret->left = ret->right = nullptr;
    ret->begin = begin;
    ret->end = end;
    ret->cnfa.nstates = 0;
    ret->cnfa.states = nullptr;
    ret->cnfa.arcs = nullptr;
    return ret;
}

// Grows the table of finished groups by half more than wanted: group 10 gives 10 * 3 / 2 + 1 = 16
// slots. The first table lies inside the CompileState, so it is copied instead of reallocated. New
// slots are null, which is how a backreference sees that a group is not finished.
void MoreSubs(CompileState *v, int wanted) {
    size_t n = (size_t)wanted * 3 / 2 + 1;
    Subre **p;
    if (v->subs == v->sub10) {
        p = (Subre **)MAlloc(n * sizeof(Subre *));
        if (p != nullptr) {
            memcpy(p, v->subs, v->nsubs * sizeof(Subre *));
        }
    } else {
        p = (Subre **)MRealloc(v->subs, n * sizeof(Subre *));
    }
    if (p == nullptr) {
        SetErr(v, REG_ESPACE);
        return;
    }
    v->subs = p;
    for (; v->nsubs < n; v->nsubs++) {
        v->subs[v->nsubs] = nullptr;
    }
}

// Appends a lookahead and returns its index. Index 0 is never handed out, so 0 can report failure:
// the first call allocates two slots and returns 1, the second makes nlacons 3 and returns 2. The
// array may move, so keep the index and not a pointer.
int NewLacon(CompileState *v, NfaState *begin, NfaState *end, int pos) {
    int n;
    Subre *p;
    if (v->nlacons == 0) {
        p = (Subre *)MAlloc(2 * sizeof(Subre));
        n = 1;
        if (p != nullptr) {
            v->nlacons = 2;
        }
    } else {
        p = (Subre *)MRealloc(v->lacons, ((size_t)v->nlacons + 1) * sizeof(Subre));
        n = v->nlacons;
        if (p != nullptr) {
            v->nlacons++;
        }
    }
    if (p == nullptr) {
        SetErr(v, REG_ESPACE);
        return 0;
    }
    v->lacons = p;
    if (n == 1) {
        memset(&p[0], 0, sizeof(Subre));
    }
    Subre *sub = &p[n];
    memset(sub, 0, sizeof(Subre));
    sub->begin = begin;
    sub->end = end;
    sub->subno = pos;
    return n;
}

// Adds arcs for every character and range of cv. The characters go into open subcolours, so the
// caller has to run OkColors once the whole set is in.
void DoVec(CompileState *v, Cvec *cv, NfaState *lp, NfaState *rp) {
    for (int i = 0; i < cv->nchrs && !IsErr(v); i++) {
        NewArc(v->nfa, PLAIN, SubColor(v->cm, cv->chrs[i]), lp, rp);
    }
    for (int i = 0; i < cv->nranges && !IsErr(v); i++) {
        chr from = cv->ranges[i * 2];
        chr to = cv->ranges[i * 2 + 1];
        if (from <= to) {
            SubRange(v, from, to, lp, rp);
        }
    }
}

void OneChr(CompileState *v, chr c, NfaState *lp, NfaState *rp) {
    if (!(v->cflags & REG_ICASE)) {
        NewArc(v->nfa, PLAIN, SubColor(v->cm, c), lp, rp);
        return;
    }
    Cvec *cv = AllCases(v, c);
    if (cv != nullptr) {
        DoVec(v, cv, lp, rp);
    }
}

// Steps over the name inside a bracket element and returns the end of its text. The position is
// noted before each further Next, so it stops behind the last plain token and not behind the
// closing one, which the last Next skips. An empty name gives a result equal to the start, which
// the callers reject.
const chr *ScanPlain(CompileState *v) {
    const chr *endp = v->now;
    Next(v);
    while (See(v, PLAINTOK)) {
        endp = v->now;
        Next(v);
    }
    Next(v);
    return endp;
}

// Parses one item of a bracket: a character, a range, or a named element or class. Items that can
// start a range leave the switch with startc set; classes and equivalence classes add their
// characters and return, so they cannot be an end point.
void BrackPart(CompileState *v, NfaState *lp, NfaState *rp) {
    chr startc;
    chr endc;
    chr c;
    const chr *startp;
    const chr *endp;
    Cvec *cv;
    switch (v->nexttype) {
    case RANGE:
        SetErr(v, REG_ERANGE);
        return;
    case PLAINTOK:
        c = v->nextvalue;
        Next(v);
        // A character with no range after it takes the short way; only range ends go through
        // Element and Range.
        if (!See(v, RANGE)) {
            OneChr(v, c, lp, rp);
            return;
        }
        startc = Element(v, &c, &c + 1);
        if (IsErr(v)) {
            return;
        }
        break;
    case COLLEL:
        startp = v->now;
        endp = ScanPlain(v);
        if (!(startp < endp)) {
            SetErr(v, REG_ECOLLATE);
        }
        if (IsErr(v)) {
            return;
        }
        startc = Element(v, startp, endp);
        if (IsErr(v)) {
            return;
        }
        break;
    case ECLASS:
        startp = v->now;
        endp = ScanPlain(v);
        if (!(startp < endp)) {
            SetErr(v, REG_ECOLLATE);
        }
        if (IsErr(v)) {
            return;
        }
        startc = Element(v, startp, endp);
        if (IsErr(v)) {
            return;
        }
        cv = Eclass(v, startc, v->cflags & REG_ICASE);
        if (cv != nullptr && !IsErr(v)) {
            DoVec(v, cv, lp, rp);
        }
        return;
    case CCLASS:
        startp = v->now;
        endp = ScanPlain(v);
        if (!(startp < endp)) {
            SetErr(v, REG_ECTYPE);
        }
        if (IsErr(v)) {
            return;
        }
        cv = Cclass(v, startp, endp, v->cflags & REG_ICASE);
        if (cv != nullptr && !IsErr(v)) {
            DoVec(v, cv, lp, rp);
        }
        return;
    default:
        SetErr(v, REG_ASSERT);
        return;
    }
    if (See(v, RANGE)) {
        Next(v);
        switch (v->nexttype) {
        case PLAINTOK:
        case RANGE:
            c = v->nextvalue;
            Next(v);
            endc = Element(v, &c, &c + 1);
            if (IsErr(v)) {
                return;
            }
            break;
        case COLLEL:
            startp = v->now;
            endp = ScanPlain(v);
            if (!(startp < endp)) {
                SetErr(v, REG_ECOLLATE);
            }
            if (IsErr(v)) {
                return;
            }
            endc = Element(v, startp, endp);
            if (IsErr(v)) {
                return;
            }
            break;
        default:
            SetErr(v, REG_ERANGE);
            return;
        }
    } else {
        // A lone collating element is handled as a range of one character.
        endc = startc;
    }
    if (startc != endc) {
        Note(v, REG_UUNPORT);
    }
    cv = Range(v, startc, endc, v->cflags & REG_ICASE);
    if (cv != nullptr && !IsErr(v)) {
        DoVec(v, cv, lp, rp);
    }
}

// Parses the items up to the closing bracket and leaves that token for the caller to skip. Colours
// are closed once, after the last item, so that overlapping items of one set share subcolours. The
// loop also ends after an error, since SetErr turns the current token into EOS.
void Bracket(CompileState *v, NfaState *lp, NfaState *rp) {
    Next(v);
    while (!See(v, ']') && !See(v, EOS)) {
        BrackPart(v, lp, rp);
    }
    OkColors(v->nfa, v->cm);
}

// Builds the set between two scratch states and then gives lp and rp the colours the set lacks.
// With REG_LINESTOP the newline joins the set first, so the complement leaves it out.
void CBracket(CompileState *v, NfaState *lp, NfaState *rp) {
    NfaState *left = NewState(v->nfa);
    NfaState *right = NewState(v->nfa);
    if (IsErr(v)) {
        return;
    }
    Bracket(v, left, right);
    if (v->cflags & REG_LINESTOP) {
        NewArc(v->nfa, PLAIN, v->nlcolor, left, right);
    }
    if (!IsErr(v)) {
        ColorComplement(v->nfa, v->cm, PLAIN, left, lp, rp);
    }
    DropState(v->nfa, left);
    DropState(v->nfa, right);
}

// Builds the set of word characters once and keeps its first state, whose arcs name the colours.
// The arcs stay in the big NFA so that OkColors extends them when a later set splits one of those
// colours. Either way the token after the constraint is current at the end, which is why the word
// cases of parseqatom do not call Next.
void WordChrs(CompileState *v) {
    if (v->wordchrs != nullptr) {
        Next(v);
        return;
    }
    NfaState *left = NewState(v->nfa);
    NfaState *right = NewState(v->nfa);
    if (IsErr(v)) {
        return;
    }
    LexWord(v);
    Next(v);
    Bracket(v, left, right);
    Next(v);
    if (IsErr(v)) {
        return;
    }
    v->wordchrs = left;
}

void Word(CompileState *v, int dir, NfaState *lp, NfaState *rp) {
    for (NfaArc *a = v->wordchrs->outs; a != nullptr && !IsErr(v); a = a->outchain) {
        NewArc(v->nfa, dir, a->co, lp, rp);
    }
}

// Holds next to a character outside the word set or at an edge of the string. AHEAD looks at the
// end and BEHIND at the start, and both anchor variants, 1 and 0, are added, as for SBEGIN and
// SEND.
void NonWord(CompileState *v, int dir, NfaState *lp, NfaState *rp) {
    int anchor = dir == AHEAD ? '$' : '^';
    NewArc(v->nfa, anchor, 1, lp, rp);
    NewArc(v->nfa, anchor, 0, lp, rp);
    ColorComplement(v->nfa, v->cm, dir, v->wordchrs, lp, rp);
}

// Reads a repetition count of at most 255. The loop stops once n reaches 255, so n cannot pass 254
// * 10 + 9 and never overflows. "256" leaves the loop as 256 and fails; "2550" stops at 255 with a
// digit left and fails too. Without any digit the result is 0.
int ScanNum(CompileState *v) {
    int n = 0;
    while (See(v, DIGIT) && n < DUPMAX) {
        n = n * 10 + v->nextvalue;
        Next(v);
    }
    if (See(v, DIGIT) || n > DUPMAX) {
        SetErr(v, REG_BADBR);
        return 0;
    }
    return n;
}

// Makes the part between lp and rp repeat m to n times by rewiring and copying it. All arcs out of
// lp and into rp must belong to that part, because they are moved as a whole. Counts are reduced
// to 0, 1, SOME and INF, and each recursion peels off one copy. For {2,4} two copies are required
// and two can be skipped through empty arcs.
void Repeat(CompileState *v, NfaState *lp, NfaState *rp, int m, int n) {
    constexpr int SOME = 2;
    constexpr int INF = 3;
    auto reduce = [](int x) { return x == DUPINF ? INF : x > 1 ? SOME : x; };
    int rm = reduce(m);
    int rn = reduce(n);
    NfaState *s;
    NfaState *s2;
    switch (rm * 4 + rn) {
    case 0 * 4 + 0:
        DelSub(v->nfa, lp, rp);
        EmptyArc(v, lp, rp);
        break;
    case 0 * 4 + 1:
        EmptyArc(v, lp, rp);
        break;
    case 0 * 4 + SOME:
        Repeat(v, lp, rp, 1, n);
        if (!IsErr(v)) {
            EmptyArc(v, lp, rp);
        }
        break;
    // The part becomes a loop on the new state s. Looping on lp or rp themselves would let arcs
    // that belong to their neighbours take part in it.
    case 0 * 4 + INF:
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        MoveOuts(v->nfa, lp, s);
        MoveIns(v->nfa, rp, s);
        EmptyArc(v, lp, s);
        EmptyArc(v, s, rp);
        break;
    case 1 * 4 + 1:
        break;
    // The original moves behind s and a copy takes its place in front. The copy then repeats 1 to
    // n - 1 times, and the empty arc skips it altogether, so x{1,3} is up to two optional copies
    // followed by x.
    case 1 * 4 + SOME:
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        MoveOuts(v->nfa, lp, s);
        DupNfa(v->nfa, s, rp, lp, s);
        if (IsErr(v)) {
            return;
        }
        Repeat(v, lp, s, 1, n - 1);
        if (!IsErr(v)) {
            EmptyArc(v, lp, s);
        }
        break;
    case 1 * 4 + INF:
        s = NewState(v->nfa);
        s2 = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        MoveOuts(v->nfa, lp, s);
        MoveIns(v->nfa, rp, s2);
        EmptyArc(v, lp, s);
        EmptyArc(v, s2, rp);
        EmptyArc(v, s2, s);
        break;
    case SOME * 4 + SOME:
    case SOME * 4 + INF:
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        MoveOuts(v->nfa, lp, s);
        DupNfa(v->nfa, s, rp, lp, s);
        if (IsErr(v)) {
            return;
        }
        // One required copy now stands behind s, so both bounds drop by one, except that an
        // unbounded n stays DUPINF.
        Repeat(v, lp, s, m - 1, rn == INF ? n : n - 1);
        break;
    default:
        SetErr(v, REG_ASSERT);
        break;
    }
}

// The rest of a branch after a messy atom, which the caller parses: it
// becomes the right half of `node` and begins at `begin`.
struct BranchRest {
    // Stays null unless a messy atom is followed by more of the branch, which is how parsebranch
    // learns that a rest is due.
    Subre *node;
    NfaState *begin;
};

// Parses one constraint, or one atom with its quantifier, between lp and rp, and records in `top`,
// the branch's node, what it found. On entry lp has no arcs out and rp none in, so moving those
// arcs later takes exactly this atom. Plain atoms only add flags to `top`; a messy one turns `top`
// into a concatenation.
void parseqatom(CompileState *v, int stopper, int type, NfaState *lp, NfaState *rp,
                Subre *top, BranchRest *rest) {
    DepthGuard guard(v);
    if (IsErr(v)) {
        return;
    }
    NfaState *s;
    NfaState *s2;
    Subre *atom = nullptr;
    Subre *t;
    int atomtype = v->nexttype;
    int subno = 0;
    int cap;
    int m;
    int n;
    int qprefer;
    int f;
    Subre **atomp;

    switch (v->nexttype) {
    // Constraints take no quantifier.
    case '^':
        NewArc(v->nfa, '^', 1, lp, rp);
        // With line anchors the constraint also holds right after a newline: a second arc beside
        // the first gives the alternative.
        if (v->cflags & REG_LINEANCHOR) {
            NewArc(v->nfa, BEHIND, v->nlcolor, lp, rp);
        }
        Next(v);
        return;
    case '$':
        NewArc(v->nfa, '$', 1, lp, rp);
        if (v->cflags & REG_LINEANCHOR) {
            NewArc(v->nfa, AHEAD, v->nlcolor, lp, rp);
        }
        Next(v);
        return;
    case SBEGIN:
        NewArc(v->nfa, '^', 1, lp, rp);
        NewArc(v->nfa, '^', 0, lp, rp);
        Next(v);
        return;
    case SEND:
        NewArc(v->nfa, '$', 1, lp, rp);
        NewArc(v->nfa, '$', 0, lp, rp);
        Next(v);
        return;
    case '<':
        WordChrs(v);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        NonWord(v, BEHIND, lp, s);
        Word(v, AHEAD, s, rp);
        return;
    case '>':
        WordChrs(v);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        Word(v, BEHIND, lp, s);
        NonWord(v, AHEAD, s, rp);
        return;
    // Two parallel paths through a middle state each: non-word then word for the start of a word,
    // word then non-word for its end.
    case WBDRY:
        WordChrs(v);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        NonWord(v, BEHIND, lp, s);
        Word(v, AHEAD, s, rp);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        Word(v, BEHIND, lp, s);
        NonWord(v, AHEAD, s, rp);
        return;
    case NWBDRY:
        WordChrs(v);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        Word(v, BEHIND, lp, s);
        Word(v, AHEAD, s, rp);
        s = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        NonWord(v, BEHIND, lp, s);
        NonWord(v, AHEAD, s, rp);
        return;
    case LACONTOK: {
        // Taken before Next, which may overwrite nextvalue.
        int pos = v->nextvalue;
        Next(v);
        s = NewState(v->nfa);
        s2 = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        // The lookahead's states are not joined to the surrounding NFA, and its tree is dropped
        // since only the NFA is needed. What stays in the pattern is one LACON arc that carries
        // the lookahead's index in place of a colour.
        t = parse(v, ')', LACON_KIND, s, s2);
        if (t != nullptr) {
            FreeSubre(v, t);
        }
        Next(v);
        if (IsErr(v)) {
            return;
        }
        int index = NewLacon(v, s, s2, pos);
        if (IsErr(v)) {
            return;
        }
        NewArc(v->nfa, LACON, (color)index, lp, rp);
        return;
    }
    case '*':
    case '+':
    case '?':
    case '{':
        SetErr(v, REG_BADRPT);
        return;
    default:
        SetErr(v, REG_ASSERT);
        return;
    case ')':
        // A lone closing parenthesis is an ordinary character only if, of the REG_ADVANCED bits,
        // exactly REG_EXTENDED is set; then it falls through to the plain case.
        if ((v->cflags & REG_ADVANCED) != REG_EXTENDED) {
            SetErr(v, REG_EPAREN);
            return;
        }
        Note(v, REG_UPBOTCH);
        [[fallthrough]];
    case PLAINTOK:
        OneChr(v, v->nextvalue, lp, rp);
        OkColors(v->nfa, v->cm);
        if (IsErr(v)) {
            return;
        }
        Next(v);
        break;
    case '[':
        if (v->nextvalue == 1) {
            Bracket(v, lp, rp);
        } else {
            CBracket(v, lp, rp);
        }
        Next(v);
        break;
    case '.':
        Rainbow(v->nfa, v->cm, PLAIN, (v->cflags & REG_LINESTOP) ? v->nlcolor : COLORLESS, lp, rp);
        Next(v);
        break;
    case '(':
        cap = type == LACON_KIND ? 0 : v->nextvalue;
        if (cap) {
            // The number is taken when the group opens, so in ((a)b) the outer group is 1 and the
            // inner one 2.
            v->nsubexp++;
            subno = v->nsubexp;
            if ((size_t)subno >= v->nsubs) {
                MoreSubs(v, subno);
            }
        } else {
            // A group that does not capture then counts as a plain atom, and can avoid the messy
            // way if its contents are plain.
            atomtype = PLAINTOK;
        }
        Next(v);
        s = NewState(v->nfa);
        s2 = NewState(v->nfa);
        if (IsErr(v)) {
            return;
        }
        EmptyArc(v, lp, s);
        EmptyArc(v, s2, rp);
        if (IsErr(v)) {
            return;
        }
        atom = parse(v, ')', PLAIN_KIND, s, s2);
        Next(v);
        if (IsErr(v)) {
            return;
        }
        if (cap) {
            // Entered only once the group is closed, so a backreference inside its own group, as
            // in (a\1), finds null and is refused. The entry is the group's contents and not the
            // capture node, because a backreference copies those states.
            v->subs[subno] = atom;
            t = NewSubre(v, '(', atom->flags | CAP, lp, rp);
            if (IsErr(v)) {
                return;
            }
            t->subno = subno;
            t->left = atom;
            atom = t;
        }
        break;
    case BACKREF:
        if (type == LACON_KIND || v->nextvalue >= v->nsubs || v->subs[v->nextvalue] == nullptr) {
            SetErr(v, REG_ESUBREG);
            return;
        }
        atom = NewSubre(v, 'b', BACKR, lp, rp);
        if (IsErr(v)) {
            return;
        }
        subno = v->nextvalue;
        atom->subno = subno;
        // A placeholder, so that the code below finds an atom between lp and rp to move or delete;
        // the copy of the group replaces it later.
        EmptyArc(v, lp, rp);
        Next(v);
        break;
    }
    if (IsErr(v)) {
        return;
    }

    // The atom may be followed by a quantifier.
    switch (v->nexttype) {
    case '*':
        m = 0;
        n = DUPINF;
        // For the quantifier tokens nextvalue tells the preference: nonzero asks for the longest
        // match, zero for the shortest.
        qprefer = v->nextvalue ? LONGER : SHORTER;
        Next(v);
        break;
    case '+':
        m = 1;
        n = DUPINF;
        qprefer = v->nextvalue ? LONGER : SHORTER;
        Next(v);
        break;
    case '?':
        m = 0;
        n = 1;
        qprefer = v->nextvalue ? LONGER : SHORTER;
        Next(v);
        break;
    case '{':
        Next(v);
        m = ScanNum(v);
        if (Eat(v, ',')) {
            n = See(v, DIGIT) ? ScanNum(v) : DUPINF;
            if (m > n) {
                SetErr(v, REG_BADBR);
                return;
            }
            qprefer = v->nextvalue ? LONGER : SHORTER;
        } else {
            n = m;
            // An exact count leaves no choice of length, so {3} states no preference.
            qprefer = 0;
        }
        if (!See(v, '}')) {
            SetErr(v, REG_BADBR);
            return;
        }
        Next(v);
        break;
    default:
        m = n = 1;
        qprefer = 0;
        break;
    }
    if (IsErr(v)) {
        return;
    }

    // {0} cancels the atom, groups and all.
    if (m == 0 && n == 0) {
        if (atom != nullptr) {
            FreeSubre(v, atom);
        }
        if (atomtype == '(') {
            // A later reference to the cancelled group is refused, though its number stays used:
            // (a){0}\1 fails with REG_ESUBREG.
            v->subs[subno] = nullptr;
        }
        DelSub(v->nfa, lp, rp);
        EmptyArc(v, lp, rp);
        return;
    }

    // Joins this atom's flags to those of the branch so far. In a*b* both want the longest match
    // and the branch stays plain. In a*?b* SHORTER meets LONGER, Up turns the pair into MIXED, and
    // the second atom goes the messy way.
    f = top->flags | qprefer | (atom != nullptr ? atom->flags : 0);
    if (atomtype != '(' && atomtype != BACKREF && !Messy(Up(f))) {
        if (!(m == 1 && n == 1)) {
            Repeat(v, lp, rp, m, n);
        }
        if (atom != nullptr) {
            FreeSubre(v, atom);
        }
        top->flags = (char)f;
        return;
    }

    // The messy way: the atom gets endpoints of its own, a prefix and a
    // bypass, and the rest of the branch is parsed into the tree after it.
    if (atom == nullptr) {
        atom = NewSubre(v, '=', 0, lp, rp);
        if (IsErr(v)) {
            return;
        }
    }
    s = NewState(v->nfa);
    s2 = NewState(v->nfa);
    if (IsErr(v)) {
        return;
    }
    MoveOuts(v->nfa, lp, s);
    MoveIns(v->nfa, rp, s2);
    if (IsErr(v)) {
        return;
    }
    atom->begin = s;
    atom->end = s2;
    s = NewState(v->nfa);  // prefix
    s2 = NewState(v->nfa); // bypass
    if (IsErr(v)) {
        return;
    }
    // Both paths leave lp from here. Unless m is 0 the bypass state gets no way out and stays a
    // dead end.
    EmptyArc(v, lp, s);
    EmptyArc(v, lp, s2);
    if (IsErr(v)) {
        return;
    }

    t = NewSubre(v, '.', Combine(qprefer, atom->flags), lp, rp);
    if (IsErr(v)) {
        return;
    }
    t->left = atom;
    // Points to the link that holds the atom, so that the nodes made below for an optional or
    // repeated atom can be put in above it.
    atomp = &t->left;

    // `top` becomes a concatenation of what came before the atom and the node t, which in turn
    // joins the atom to the rest of the branch. For x(a)y the left half is x, and t holds the
    // group and then y. The left half takes the flags `top` gathered before this atom.
    top->left = NewSubre(v, '=', top->flags, top->begin, lp);
    if (IsErr(v)) {
        return;
    }
    top->op = '.';
    top->right = t;

    if (atomtype == BACKREF) {
        // Copied only now: the skeleton the referenced group lives in is
        // complete, so the copy is too.
        DelSub(v->nfa, atom->begin, atom->end);
        DupNfa(v->nfa, v->subs[subno]->begin, v->subs[subno]->end, atom->begin, atom->end);
        if (IsErr(v)) {
            return;
        }
    }

    if (m == 0) {
        // An optional atom becomes an alternation of the atom and nothing. The second alternative
        // is an empty part from the bypass state to the atom's end. After that the atom itself
        // occurs at least once, so m goes on as 1.
        EmptyArc(v, s2, atom->end);
        f = Combine(qprefer, atom->flags);
        t = NewSubre(v, '|', f, lp, atom->end);
        if (IsErr(v)) {
            return;
        }
        t->left = atom;
        t->right = NewSubre(v, '|', Pref(f), s2, atom->end);
        if (IsErr(v)) {
            return;
        }
        t->right->left = NewSubre(v, '=', 0, s2, atom->end);
        if (IsErr(v)) {
            return;
        }
        *atomp = t;
        atomp = &t->left;
        m = 1;
    }

    if (atomtype == BACKREF) {
        EmptyArc(v, s, atom->begin);
        Repeat(v, atom->begin, atom->end, m, n);
        // A repeated backreference keeps its counts in the node as well as in the NFA. With
        // \1{0,3} the alternation above already covers zero, so the node gets 1 and 3.
        atom->min = (short)m;
        atom->max = (short)n;
        atom->flags |= (char)Combine(qprefer, atom->flags);
    } else if (m == 1 && n == 1) {
        EmptyArc(v, s, atom->begin);
    } else {
        // x{m,n} becomes x{m-1,n-1}x: only the last repetition captures.
        DupNfa(v->nfa, atom->begin, atom->end, s, atom->begin);
        // With (a){2,4} a copy between s and the atom repeats 1 to 3 times, and the original
        // follows it once. With (a)* the alternation has made m 1, so the copy repeats 0 or more
        // times.
        Repeat(v, s, atom->begin, m - 1, n == DUPINF ? n : n - 1);
        f = Combine(qprefer, atom->flags);
        t = NewSubre(v, '.', f, s, atom->end);
        if (IsErr(v)) {
            return;
        }
        t->left = NewSubre(v, '=', Pref(f), s, atom->begin);
        if (IsErr(v)) {
            return;
        }
        t->right = atom;
        *atomp = t;
    }
    if (IsErr(v)) {
        return;
    }

    t = top->right;
    // With more of the branch to come, the right half of t is left for parsebranch to fill.
    // Otherwise an empty part closes the branch at rp and the flags go up at once.
    if (!(See(v, '|') || See(v, stopper) || See(v, EOS))) {
        rest->node = t;
        rest->begin = atom->end;
        return;
    }
    EmptyArc(v, atom->end, rp);
    t->right = NewSubre(v, '=', 0, atom->end, rp);
    if (IsErr(v)) {
        return;
    }
    t->flags |= (char)Combine(t->flags, t->right->flags);
    top->flags |= (char)Combine(top->flags, t->flags);
}

// The flags a finished rest of a branch hands up to the atom before it.
struct PendingRest {
    Subre *top;
    Subre *node;
};

// A messy atom leaves the rest of its branch to be parsed as a branch of its
// own into the right half of a concatenation.  The rests are taken here one
// after another rather than by recursion, so that a long run of groups does
// not nest on the machine stack; their flags are handed up from the last
// back to the first once all are parsed.
Subre *parsebranch(CompileState *v, int stopper, int type, NfaState *left, NfaState *right,
                   int partial) {
    Subre *first = nullptr;
    // Holds the address of the link that receives the next branch node: first the result, later
    // the right half of the concatenation before it.
    Subre **slot = &first;
    PendingRest *pending = nullptr;
    size_t npending = 0;
    size_t cap = 0;
    for (;;) {
        NfaState *lp = left;
        bool seencontent = false;
        Subre *t = NewSubre(v, '=', 0, left, right);
        if (IsErr(v)) {
            break;
        }
        *slot = t;
        BranchRest rest = {nullptr, nullptr};
        while (!See(v, '|') && !See(v, stopper) && !See(v, EOS)) {
            if (seencontent) {
                lp = NewState(v->nfa);
                if (IsErr(v)) {
                    break;
                }
                // What was parsed so far ended at `right`; its arcs move to a new state so that
                // the next atom fits in between. For "ab", a first joins left to right, then left
                // to lp, and b joins lp to right.
                MoveIns(v->nfa, right, lp);
            }
            seencontent = true;
            parseqatom(v, stopper, type, lp, right, t, &rest);
            if (IsErr(v) || rest.node != nullptr) {
                break;
            }
        }
        if (IsErr(v)) {
            break;
        }
        if (rest.node == nullptr) {
            if (!seencontent) {
                // An empty alternative matches the empty string and is noted; the rest of a branch
                // after a messy atom is not one.
                if (!partial) {
                    Note(v, REG_UUNSPEC);
                }
                EmptyArc(v, left, right);
            }
            break;
        }
        if (npending == cap) {
            cap = cap == 0 ? 16 : cap * 2;
            auto *grown = (PendingRest *)MRealloc(pending, cap * sizeof(PendingRest));
            if (grown == nullptr) {
                SetErr(v, REG_ESPACE);
                break;
            }
            pending = grown;
        }
        pending[npending++] = {t, rest.node};
        // The link lies in the tree node and not in the local `rest`, so it stays valid in the
        // next turn.
        slot = &rest.node->right;
        left = rest.begin;
        partial = 1;
    }
    if (!IsErr(v)) {
        // Each node's right half is the `top` of the entry after it, so that one must have its
        // final flags first.
        while (npending > 0) {
            PendingRest &p = pending[--npending];
            p.node->flags |= (char)Combine(p.node->flags, p.node->right->flags);
            p.top->flags |= (char)Combine(p.top->flags, p.node->flags);
        }
    }
    MFree(pending);
    return IsErr(v) ? nullptr : first;
}

// Parses alternatives up to `stopper` into a chain of '|' nodes linked through right, with a
// branch in each left. A single branch is returned without the chain. Several branches without
// messy parts shrink to one '=' node over the same two states, since the NFA alone can match them.
Subre *parse(CompileState *v, int stopper, int type, NfaState *init, NfaState *final) {
    DepthGuard guard(v);
    Subre *branches = NewSubre(v, '|', LONGER, init, final);
    if (IsErr(v)) {
        return nullptr;
    }
    Subre *branch = branches;
    bool firstbranch = true;
    do {
        if (!firstbranch) {
            branch->right = NewSubre(v, '|', LONGER, init, final);
            if (IsErr(v)) {
                return nullptr;
            }
            branch = branch->right;
        }
        firstbranch = false;
        NfaState *left = NewState(v->nfa);
        NfaState *right = NewState(v->nfa);
        if (IsErr(v)) {
            return nullptr;
        }
        EmptyArc(v, init, left);
        EmptyArc(v, right, final);
        if (IsErr(v)) {
            return nullptr;
        }
        branch->left = parsebranch(v, stopper, type, left, right, 0);
        if (IsErr(v)) {
            return nullptr;
        }
        // The alternation itself prefers the longest match, so a branch that prefers the shortest
        // gives 0x01 | 0x02, which Up turns into MIXED: a*?|b is kept as a messy alternation.
        branch->flags |= (char)Up(branch->flags | branch->left->flags);
        // Hands flags that an alternative brings in back to all earlier links, so the first link
        // ends with every flag found in the chain, which is what the Messy test below reads.
        if ((branch->flags & ~branches->flags) != 0) {
            for (Subre *t = branches; t != branch; t = t->right) {
                t->flags |= branch->flags;
            }
        }
    } while (Eat(v, '|'));
    if (!See(v, stopper)) {
        SetErr(v, REG_EPAREN);
        return nullptr;
    }
    if (branch == branches) {
        Subre *t = branch->left;
        branch->left = nullptr;
        FreeSubre(v, branches);
        return t;
    }
    if (!Messy(branches->flags)) {
        FreeSubre(v, branches->left);
        branches->left = nullptr;
        FreeSubre(v, branches->right);
        branches->right = nullptr;
        branches->op = '=';
    }
    return branches;
}

// Numbers the tree in preorder and marks every node in use; right links
// are long chains, walked in a loop.
int NumSt(CompileState *v, Subre *t, int start) {
    int i = start;
    for (; t != nullptr; t = t->right) {
        if (i >= MAXTREE) {
            SetErr(v, REG_ESPACE);
            return i;
        }
        t->id = (short)i++;
        t->flags |= INUSE;
        if (t->left != nullptr) {
            i = NumSt(v, t->left, i);
        }
    }
    return i;
}

// How deep the dissection of a pattern with backreferences recurses: it
// descends into both halves of a concatenation, so a run of groups nests
// as deep as it is long.  Only left halves and alternatives recurse here,
// as deep as groups nest.
int DissectDepth(const Subre *t) {
    int deepest = 0;
    for (int depth = 1; t != nullptr; depth++) {
        int below = 0;
        if (t->op == '|') {
            for (const Subre *alt = t; alt != nullptr; alt = alt->right) {
                below = std::max(below, DissectDepth(alt->left));
            }
        } else if (t->left != nullptr) {
            below = DissectDepth(t->left);
        }
        deepest = std::max(deepest, depth + below);
        t = t->op == '.' ? t->right : nullptr;
    }
    return deepest;
}

// Frees the nodes that NumSt did not mark, so it must run after it. From then on treechain is null
// and the tree alone owns its nodes. The free list is emptied because its nodes lay on the same
// chain.
void CleanSt(CompileState *v) {
    Subre *next;
    for (Subre *t = v->treechain; t != nullptr; t = next) {
        next = t->chain;
        if (!(t->flags & INUSE)) {
            MFree(t);
        }
    }
    v->treechain = nullptr;
    v->treefree = nullptr;
}

// Builds t's compacted NFA from its part of the big NFA.  Given `search`, the
// same optimised automaton with a loop in front becomes the search NFA: t is
// then the root, whose part is the whole pattern.
long NfaNode(CompileState *v, Subre *t, Cnfa *search = nullptr) {
    if (v->trace != nullptr) {
        fprintf(v->trace, "\n\n\n========= TREE NODE %d ==========\n", t->id);
    }
    Nfa *nfa = NewNfa(v, v->cm, v->nfa);
    if (nfa == nullptr) {
        return 0;
    }
    long ret = 0;
    DupNfa(nfa, t->begin, t->end, nfa->init, nfa->final);
    v->copied += nfa->nstates;
    if (!IsErr(v)) {
        SpecialColors(nfa);
        ret = Optimize(nfa, v->trace);
    }
    if (!IsErr(v)) {
        Compact(nfa, &t->cnfa);
    }
    // A concatenation whose left half is empty (the rest of a branch after a
    // group) spans the same part as its right half: they share one NFA.
    Subre *right = t->right;
    if (!IsErr(v) && t->op == '.' && right != nullptr && right->begin == t->begin &&
        right->end == t->end && right->cnfa.nstates == 0) {
        right->cnfa = t->cnfa;
        // The arrays still belong to t; the flag tells that this node only refers to them.
        right->cnfa.flags |= BORROWED;
    }
    if (search != nullptr && !IsErr(v)) {
        if (v->trace != nullptr) {
            fprintf(v->trace, "\n\n\n========= SEARCH ==========\n");
        }
        // Changes the scratch NFA in place, so it has to come after t's own compacted NFA is made.
        MakeSearch(nfa);
        if (!IsErr(v)) {
            Compact(nfa, search);
        }
    }
    FreeNfa(nfa);
    return ret;
}

// Builds the compacted NFAs the matcher runs: the root's (already built),
// both halves of every concatenation and each alternative of an alternation;
// a group's contents and the links of an alternation's chain are never run.
// In a long concatenation every node spans the rest of it, so building them
// all costs time quadratic in the pattern: past a budget proportional to the
// pattern they are left to be built when a match first needs them.  A traced
// compilation builds every node, in tree order.
void NfaTree(CompileState *v, Subre *t, bool wanted) {
    for (; t != nullptr && !IsErr(v); t = t->right) {
        if (t->left != nullptr) {
            NfaTree(v, t->left, t->op == '.' || t->op == '|');
        }
        // A node that already has its NFA is passed over: the root, or a right half that shares
        // its parent's.
        if (t->cnfa.nstates == 0 && (wanted || v->trace != nullptr)) {
            if (v->trace != nullptr || v->copied <= v->copyBudget) {
                NfaNode(v, t);
            } else {
                v->deferred = true;
            }
        }
        // The right half of a concatenation is run by the matcher, but the next link of an
        // alternation is not; its branches are asked for through left.
        wanted = t->op == '.';
    }
}

} // namespace

// Builds one node's NFA after compilation, without regard to the budget. It returns REG_ASSERT if
// the big NFA was not kept. A temporary CompileState is hung into the kept NFA and the colour map
// and unhooked before it goes out of scope, so two calls on one pattern must not overlap.
int RuxReNodeNfa(CompiledRegex *g, Subre *t) {
    if (g->nfa == nullptr) {
        return REG_ASSERT;
    }
    CompileState local;
    memset(&local, 0, sizeof local);
    local.nfa = g->nfa;
    local.cm = &g->cmap;
    local.nlcolor = COLORLESS;
    g->nfa->v = &local;
    g->cmap.v = &local;
    NfaNode(&local, t);
    g->nfa->v = nullptr;
    g->cmap.v = nullptr;
    return local.err;
}

namespace {

// Trace output of the tree, for REG_TRACECOMPILE.
const char *StId(const Subre *t, char *buf, size_t bufsize) {
    if (bufsize < 19) {
        return "unable";
    }
    if (t->id != 0) {
        snprintf(buf, bufsize, "%d", t->id);
    } else {
        snprintf(buf, bufsize, "%p", static_cast<const void *>(t));
    }
    return buf;
}

// Prints a node, then its left part by recursion, then goes along the right links in a loop, so a
// long chain does not nest. `nfapresent` requires that the begin and end states still exist.
void StDump(const Subre *t, FILE *f, bool nfapresent) {
    for (; t != nullptr; t = t->right) {
        char idbuf[50];
        fprintf(f, "%s. `%c'", StId(t, idbuf, sizeof(idbuf)), t->op);
        static const struct {
            char bit;
            const char *text;
        } flagNames[] = {{LONGER, " longest"},       {SHORTER, " shortest"},
                         {MIXED, " hasmixed"},       {CAP, " hascapture"},
                         {BACKR, " hasbackref"}};
        for (const auto &fn : flagNames) {
            if (t->flags & fn.bit) {
                fputs(fn.text, f);
            }
        }
        if (!(t->flags & INUSE)) {
            fputs(" UNUSED", f);
        }
        if (t->subno != 0) {
            fprintf(f, " (#%d)", t->subno);
        }
        if (t->min != 1 || t->max != 1) {
            fprintf(f, " {%d,", t->min);
            if (t->max != DUPINF) {
                fprintf(f, "%d", t->max);
            }
            fputc('}', f);
        }
        if (nfapresent) {
            fprintf(f, " %ld-%ld", (long)t->begin->no, (long)t->end->no);
        }
        if (t->left != nullptr) {
            fprintf(f, " L:%s", StId(t->left, idbuf, sizeof(idbuf)));
        }
        if (t->right != nullptr) {
            fprintf(f, " R:%s", StId(t->right, idbuf, sizeof(idbuf)));
        }
        if (t->cnfa.nstates != 0) {
            fputc('\n', f);
        }
        fputc('\n', f);
        if (t->left != nullptr) {
            StDump(t->left, f, nfapresent);
        }
    }
}

void DumpSt(const Subre *t, FILE *f, bool nfapresent) {
    if (t == nullptr) {
        fputs("null tree\n", f);
    } else {
        StDump(t, f, nfapresent);
    }
    fflush(f);
}

// Frees what v still owns and returns the first error recorded; `err` counts only if there was
// none before. It serves success as well: RuxReComp sets each pointer it has handed over to null,
// so that only leftovers are freed here.
int FreeV(CompileState *v, int err) {
    if (v->re != nullptr) {
        RuxReFree(v->re);
    }
    if (v->subs != v->sub10) {
        MFree(v->subs);
    }
    if (v->nfa != nullptr) {
        FreeNfa(v->nfa);
    }
    if (v->tree != nullptr) {
        // Before the cleanup every node is on the allocation chain; after it
        // the tree owns its nodes alone.
        FreeSubre(v->treechain != nullptr ? v : nullptr, v->tree);
    }
    if (v->treechain != nullptr) {
        Subre *next;
        for (Subre *t = v->treechain; t != nullptr; t = next) {
            next = t->chain;
            if (t->cnfa.nstates != 0) {
                FreeCnfa(&t->cnfa);
            }
            MFree(t);
        }
    }
    if (v->cv != nullptr) {
        FreeCvec(v->cv);
    }
    if (v->lacons != nullptr) {
        FreeLacons(v->lacons, v->nlacons);
    }
    // Comes last, and the first error wins, so FreeV(v, 0) simply reports what an earlier step
    // recorded.
    if (err != 0) {
        SetErr(v, err);
    }
    return v->err;
}

} // namespace

// Runs the stages in order: set up, parse, number and clean the tree, build the NFAs, then move
// the results into the handle. The handle's fields and the zeroed CompileState are set before
// anything can fail, so FreeV can be called at any later point.
int RuxReComp(RegexHandle *re, const chr *string, size_t len, int flags) {
    if (re == nullptr || string == nullptr) {
        return REG_INVARG;
    }
    if ((flags & REG_LITERAL) && (flags & (REG_ADVANCED | REG_EXPANDED | REG_NEWLINE))) {
        return REG_INVARG;
    }
    if (!(flags & REG_EXTENDED) && (flags & REG_ADVFEATURES)) {
        return REG_INVARG;
    }
    CompileState var;
    CompileState *v = &var;
    // Zero is what the later steps start from: no error, no lookaheads, and null for whatever has
    // not been allocated.
    memset(v, 0, sizeof(CompileState));
    v->trace = (flags & REG_TRACECOMPILE) ? stdout : nullptr;
    v->re = re;
    v->now = string;
    v->stop = string + len;
    v->cflags = flags;
    v->subs = v->sub10;
    v->nsubs = 10;
    v->nlcolor = COLORLESS;
    v->nexttype = EMPTYTOK;

    re->magic = REMAGIC;
    re->info = 0;
    re->nsub = 0;
    re->csize = sizeof(chr);
    re->guts = nullptr;
    re->fns = &regexFunctions;

    CompiledRegex *g = (CompiledRegex *)MAlloc(sizeof(CompiledRegex));
    if (g == nullptr) {
        return FreeV(v, REG_ESPACE);
    }
    memset(g, 0, sizeof(CompiledRegex));
    re->guts = g;
    InitCm(v, &g->cmap);
    v->cm = &g->cmap;

    v->nfa = NewNfa(v, v->cm, nullptr);
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    v->cv = NewCvec(100, 20);
    if (v->cv == nullptr) {
        return FreeV(v, REG_ESPACE);
    }

    LexStart(v);
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    if (v->cflags & (REG_LINESTOP | REG_LINEANCHOR)) {
        // Newline gets a colour of its own before parsing. With a count of 1 that colour cannot be
        // split, so nlcolor stays right for the whole pattern.
        v->nlcolor = SubColor(v->cm, '\n');
        OkColors(v->nfa, v->cm);
        if (IsErr(v)) {
            return FreeV(v, 0);
        }
    }

    v->tree = parse(v, EOS, PLAIN_KIND, v->nfa->init, v->nfa->final);
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    SpecialColors(v->nfa);
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    // With highest colour 32000 and nlacons 766 the sum is 32767 and the pattern is refused.
    if (MaxColor(v->cm) + v->nlacons + 1 >= 32767) {
        // Lookahead references ride above the colours in compacted arcs.
        return FreeV(v, REG_ESPACE);
    }
    if (v->trace != nullptr) {
        fprintf(v->trace, "\n\n\n========= RAW ==========\n");
        DumpSt(v->tree, v->trace, true);
    }

    v->ntree = NumSt(v, v->tree, 1);
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    CleanSt(v);
    if ((re->info & REG_UBACKREF) && DissectDepth(v->tree) > 2 * MAXDEPTH) {
        return FreeV(v, REG_ESPACE);
    }
    if (v->trace != nullptr) {
        fprintf(v->trace, "\n\n\n========= TREE FIXED ==========\n");
        DumpSt(v->tree, v->trace, true);
    }

    // Within the budget every node of an ordinary pattern is built at once.
    v->copyBudget = v->nfa->size + 2000;
    // The root's analysis describes the whole pattern.
    re->info |= NfaNode(v, v->tree, &g->search);
    if (!IsErr(v)) {
        NfaTree(v, v->tree, true);
    }
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    // Starts at 1 because slot 0 holds no lookahead. These NFAs are built at once, whatever the
    // budget.
    for (int i = 1; i < v->nlacons; i++) {
        if (v->trace != nullptr) {
            fprintf(v->trace, "\n\n\n========= LA%d ==========\n", i);
        }
        NfaNode(v, &v->lacons[i]);
    }
    if (IsErr(v)) {
        return FreeV(v, 0);
    }
    if (v->tree->flags & SHORTER) {
        Note(v, REG_USHORTEST);
    }

    re->nsub = (size_t)v->nsubexp;
    // From here nothing may fail: the handle is complete, and each pointer moved into g is cleared
    // in v so that the closing FreeV does not free it.
    v->re = nullptr;
    g->magic = GUTSMAGIC;
    g->cflags = v->cflags;
    g->info = re->info;
    g->nsub = re->nsub;
    g->tree = v->tree;
    v->tree = nullptr;
    g->ntree = v->ntree;
    g->compare = (v->cflags & REG_ICASE) ? CaseCmp : Cmp;
    g->lacons = v->lacons;
    v->lacons = nullptr;
    g->nlacons = v->nlacons;
    // The big NFA outlives the compilation only if some node still waits for it. Its link to the
    // local CompileState is cut, as is the colour map's below, because that object ends with this
    // call.
    if (v->deferred) {
        g->nfa = v->nfa;
        g->nfa->v = nullptr;
        v->nfa = nullptr;
    }
    g->cmap.v = nullptr;
    if (flags & REG_TRACECOMPILE) {
        fflush(stdout);
    }
    return FreeV(v, 0);
}

} // namespace rux::regex
