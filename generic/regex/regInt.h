// regInt.h - the records the files of the regular-expression engine share.
//
// A pattern is compiled into one NFA whose arcs carry colours (classes of
// 16-bit characters the pattern never tells apart), a tree of the parts the
// matcher must dissect, and compacted NFAs that lazily built DFAs read.  Every
// stage records only its first error in the work record and then does
// nothing more, so the callers test the error once after each step.
#ifndef RUX_REGINT_H
#define RUX_REGINT_H

#include "ruxInt.h"

#include <cstddef>
#include <cstdio>

// Match flags; the compile flags, which other folders pass as well, are in
// ruxInt.h.
enum {
    RUX_REG_NOTBOL = 0x01, RUX_REG_NOTEOL = 0x02, RUX_REG_TRACEDFA = 0x08,
    RUX_REG_SMALLCACHE = 0x20
};

// The pattern description of regexp -about, the engine's error turned into
// the interpreter's, and a match's extended range for partial patterns.
RUX_INT_EXTERN int RuxRegAbout(Rux_Interp *interp, Rux_RegExp regexp);
RUX_INT_EXTERN void RuxRegError(Rux_Interp *interp, const char *prefix, int status);
RUX_INT_EXTERN void RuxRegExpRangeUniChar(Rux_RegExp regexp, int index, int *startPtr,
                                          int *endPtr);

namespace rux::regex {

using chr = Rux_UniChar;
using color = short;

// Compile and match flags under the engine's own names.
constexpr int REG_BASIC = RUX_REG_BASIC;
constexpr int REG_EXTENDED = RUX_REG_EXTENDED;
constexpr int REG_ADVFEATURES = RUX_REG_ADVFEATURES;
constexpr int REG_ADVANCED = RUX_REG_ADVANCED;
constexpr int REG_LITERAL = RUX_REG_LITERAL;
constexpr int REG_ICASE = RUX_REG_ICASE;
constexpr int REG_NOSUB = RUX_REG_NOSUB;
constexpr int REG_EXPANDED = RUX_REG_EXPANDED;
constexpr int REG_LINESTOP = RUX_REG_LINESTOP;
constexpr int REG_LINEANCHOR = RUX_REG_LINEANCHOR;
constexpr int REG_NEWLINE = RUX_REG_NEWLINE;
constexpr int REG_PARTIAL = RUX_REG_PARTIAL;
constexpr int REG_ANCHORED = RUX_REG_ANCHORED;
constexpr int REG_DUMPCOMPILED = RUX_REG_DUMPCOMPILED;
constexpr int REG_CLASSTEST = RUX_REG_CLASSTEST;
constexpr int REG_TRACECOMPILE = RUX_REG_TRACECOMPILE;
constexpr int REG_NOTBOL = RUX_REG_NOTBOL;
constexpr int REG_NOTEOL = RUX_REG_NOTEOL;
constexpr int REG_TRACEDFA = RUX_REG_TRACEDFA;
constexpr int REG_SMALLCACHE = RUX_REG_SMALLCACHE;

// Status codes.
enum {
    REG_OKAY = 0, REG_NOMATCH = 1, REG_BADPAT = 2, REG_ECOLLATE = 3, REG_ECTYPE = 4,
    REG_EESCAPE = 5, REG_ESUBREG = 6, REG_EBRACK = 7, REG_EPAREN = 8, REG_EBRACE = 9,
    REG_BADBR = 10, REG_ERANGE = 11, REG_ESPACE = 12, REG_BADRPT = 13, REG_ASSERT = 15,
    REG_INVARG = 16, REG_MIXED = 17, REG_BADOPT = 18, REG_ETOOBIG = 19,
    REG_NAMETOCODE = 101, REG_CODETONAME = 102,
};

// Information bits of a compiled pattern.
enum : long {
    REG_UBACKREF = 0x0001, REG_ULOOKAHEAD = 0x0002, REG_UBOUNDS = 0x0004, REG_UBRACES = 0x0008,
    REG_UBSALNUM = 0x0010, REG_UPBOTCH = 0x0020, REG_UBBS = 0x0040, REG_UNONPOSIX = 0x0080,
    REG_UUNSPEC = 0x0100, REG_UUNPORT = 0x0200, REG_ULOCALE = 0x0400, REG_UEMPTYMATCH = 0x0800,
    REG_UIMPOSSIBLE = 0x1000, REG_USHORTEST = 0x2000,
};

constexpr color COLORLESS = -1;
constexpr color WHITE = 0;
constexpr int DUPINF = 256; // an unbounded repetition count
constexpr int DUPMAX = 255;

// Arc types.
enum : int {
    PLAIN = 'p', EMPTY = 'n', AHEAD = 'a', BEHIND = 'r', LACON = 'L',
};

struct CompileState;
struct NfaArc;
struct NfaState;

// ---------------------------------------------------------------- colours

struct ColorDesc {
    unsigned nchrs;
    color sub;     // open subcolour, COLORLESS when none; the next free colour when free
    NfaArc *arcs;  // the big NFA's arcs of this colour
    int flags;
    color *block;  // solid block of this colour, or null
};
constexpr int FREECOL = 0x1;
constexpr int PSEUDO = 0x2;
constexpr int NINLINECDS = 10;

struct ColorMap {
    int magic;
    CompileState *v;
    size_t ncds;
    size_t max;
    color free;
    ColorDesc *cd;
    ColorDesc cdspace[NINLINECDS];
    color *tree[256]; // by high byte: the fill block, a solid block or a private block
    color fill[256];
};
constexpr int CMMAGIC = 0x876;

inline color GetColor(const ColorMap *cm, chr c) { return cm->tree[c >> 8][c & 0xFF]; }

// ---------------------------------------------------------------- NFAs

struct NfaArc {
    int type;
    color co;
    NfaState *from;
    NfaState *to;
    NfaArc *outchain;
    NfaArc *inchain;
    // Back links of the two chains, so that freeing an arc of a state with
    // many arcs does not search its lists.
    NfaArc *outchainRev;
    NfaArc *inchainRev;
    NfaArc *colorchain;
    NfaArc *colorchainRev;
};

constexpr int ABSIZE = 10;
struct ArcBatch {
    ArcBatch *next;
    NfaArc a[ABSIZE];
};

struct NfaState {
    int no;
    int flag;
    int nins;
    NfaArc *ins;
    int nouts;
    NfaArc *outs;
    NfaArc *free;
    NfaState *tmp;
    NfaState *next;
    NfaState *prev;
    ArcBatch oas;
    int noas;
};
constexpr int FREESTATE = -1;

struct Nfa {
    NfaState *pre;
    NfaState *init;
    NfaState *final;
    NfaState *post;
    int nstates;
    NfaState *states;
    NfaState *slast;
    NfaState *free;
    ColorMap *cm;
    color bos[2];
    color eos[2];
    int size;
    CompileState *v;
    Nfa *parent;
    long work; // rewriting steps of the optimiser so far
    long growth; // states made by moving constraints, and their bound
    long growthLimit;
};

struct CompactArc {
    color co;
    int to;
};

struct Cnfa {
    int nstates;
    int ncolors;
    int flags;
    int pre;
    int post;
    color bos[2];
    color eos[2];
    CompactArc **states;
    CompactArc *arcs;
};
constexpr int HASLACONS = 0x1;
constexpr int BORROWED = 0x2; // the arrays are another node's, of the same part of the pattern

// ---------------------------------------------------------------- tree

struct Subre {
    char op;
    char flags;
    short id;
    int subno;
    short min;
    short max;
    Subre *left;
    Subre *right;
    NfaState *begin;
    NfaState *end;
    Cnfa cnfa;
    Subre *chain;
};
constexpr char LONGER = 0x01, SHORTER = 0x02, MIXED = 0x04, CAP = 0x08, BACKR = 0x10, INUSE = 0x40;
inline int Up(int f) { return (f & ~(LONGER | SHORTER)) | (((f & LONGER) && (f & SHORTER)) ? MIXED : 0); }
inline int Messy(int f) { return f & (MIXED | CAP | BACKR); }
inline int Pref(int f) { return f & (LONGER | SHORTER); }
inline int Combine(int f1, int f2) { return Up(f1 | f2) | (Pref(f1) ? Pref(f1) : Pref(f2)); }

struct CompiledRegex {
    int magic;
    int cflags;
    long info;
    size_t nsub;
    Subre *tree;
    Cnfa search;
    int ntree;
    ColorMap cmap;
    int (*compare)(const chr *, const chr *, size_t);
    Subre *lacons;
    int nlacons;
    // The pattern's NFA as parsed, kept while some node's compacted NFA is
    // left to be built on first use (RuxReNodeNfa); null otherwise.
    Nfa *nfa;
};
constexpr int GUTSMAGIC = 0xFED9;

struct RegexHandle;
struct RegexFunctions {
    void (*free)(RegexHandle *);
};

struct RegexHandle {
    int magic;
    size_t nsub;
    long info;
    int csize;
    CompiledRegex *guts;
    const RegexFunctions *fns;
};
constexpr int REMAGIC = 0xFED7;

struct MatchDetails {
    long extendStart;
    long extendEnd;
};

// ---------------------------------------------------------------- vectors

struct Cvec {
    int nchrs;
    int chrspace;
    chr *chrs;
    int nranges;
    int rangespace;
    chr *ranges;
};

// ---------------------------------------------------------------- compiling

struct CompileState {
    RegexHandle *re;
    const chr *now;
    const chr *stop;
    const chr *savenow;
    const chr *savestop;
    int err;
    int cflags;
    int lasttype;
    int nexttype;
    chr nextvalue;
    int lexcon;
    int nsubexp;
    Subre **subs;
    size_t nsubs;
    Subre *sub10[10];
    Nfa *nfa;
    ColorMap *cm;
    color nlcolor;
    NfaState *wordchrs;
    Subre *tree;
    Subre *treechain;
    Subre *treefree;
    int ntree;
    Cvec *cv;
    Subre *lacons;
    int nlacons;
    int depth; // parser nesting, bounded so that the machine stack is not exhausted
    FILE *trace;
    long copied;     // states copied into the nodes' NFAs so far
    long copyBudget; // beyond it the nodes' NFAs wait for their first use
    bool deferred;   // some node's NFA waits
};

inline bool IsErr(const CompileState *v) { return v->err != 0; }
// The first error wins, and the lexer then reports the end of the pattern so
// that every parsing loop stops.
inline void SetErr(CompileState *v, int e) {
    if (v->err == 0) {
        v->err = e;
    }
    v->nexttype = 'X';
}
inline void Note(CompileState *v, long bit) { v->re->info |= bit; }

// Memory of the engine: null on exhaustion, which the callers turn into REG_ESPACE.
inline void *MAlloc(size_t n) { return n > 0x7FFFFFF0u ? nullptr : RuxpAlloc((unsigned)n); }
inline void *MRealloc(void *p, size_t n) {
    return n > 0x7FFFFFF0u ? nullptr : RuxpRealloc((char *)p, (unsigned)n);
}
inline void MFree(void *p) {
    if (p != nullptr) {
        RuxpFree((char *)p);
    }
}

// Colour map (regcolor.cpp).
void InitCm(CompileState *v, ColorMap *cm);
void FreeCm(ColorMap *cm);
color MaxColor(ColorMap *cm);
color PseudoColor(ColorMap *cm);
color SubColor(ColorMap *cm, chr c);
void SubRange(CompileState *v, chr from, chr to, NfaState *lp, NfaState *rp);
void OkColors(Nfa *nfa, ColorMap *cm);
void ColorChain(ColorMap *cm, NfaArc *a);
void UncolorChain(ColorMap *cm, NfaArc *a);
void Rainbow(Nfa *nfa, ColorMap *cm, int type, color but, NfaState *from, NfaState *to);
void ColorComplement(Nfa *nfa, ColorMap *cm, int type, NfaState *of, NfaState *from,
                     NfaState *to);

// NFA (regnfa.cpp).
Nfa *NewNfa(CompileState *v, ColorMap *cm, Nfa *parent);
void FreeNfa(Nfa *nfa);
NfaState *NewState(Nfa *nfa);
void DropState(Nfa *nfa, NfaState *s);
void NewArc(Nfa *nfa, int t, color co, NfaState *from, NfaState *to);
void FreeArc(Nfa *nfa, NfaArc *a);
NfaArc *FindArc(NfaState *s, int type, color co);
void CpArc(Nfa *nfa, NfaArc *oa, NfaState *from, NfaState *to);
void MoveIns(Nfa *nfa, NfaState *old, NfaState *s);
void CopyIns(Nfa *nfa, NfaState *old, NfaState *s);
void MoveOuts(Nfa *nfa, NfaState *old, NfaState *s);
void CopyOuts(Nfa *nfa, NfaState *old, NfaState *s);
void DelSub(Nfa *nfa, NfaState *lp, NfaState *rp);
void DupNfa(Nfa *nfa, NfaState *start, NfaState *stop, NfaState *from, NfaState *to);
void SpecialColors(Nfa *nfa);
long Optimize(Nfa *nfa, FILE *f);
void MakeSearch(Nfa *nfa);
void Compact(Nfa *nfa, Cnfa *cnfa);
void FreeCnfa(Cnfa *cnfa);

// Character vectors and classes (regcvec.cpp).
Cvec *NewCvec(int nchrs, int nranges);
void FreeCvec(Cvec *cv);
Cvec *GetCvec(CompileState *v, int nchrs, int nranges);
void AddChr(Cvec *cv, chr c);
void AddRange(Cvec *cv, chr from, chr to);
chr Element(CompileState *v, const chr *startp, const chr *endp);
Cvec *Range(CompileState *v, chr a, chr b, int cases);
Cvec *AllCases(CompileState *v, chr c);
Cvec *Eclass(CompileState *v, chr c, int cases);
Cvec *Cclass(CompileState *v, const chr *startp, const chr *endp, int cases);
int Cmp(const chr *x, const chr *y, size_t len);
int CaseCmp(const chr *x, const chr *y, size_t len);

// Lexer (reglex.cpp).  Token kinds the parser reads.
enum : int {
    EMPTYTOK = 'e', EOS = 'X', PLAINTOK = 'p', DIGIT = 'd', BACKREF = 'b', LACONTOK = 'L',
    SBEGIN = 'A', SEND = 'Z', WBDRY = 'w', NWBDRY = 'W', RANGE = 'R', COLLEL = 'I',
    ECLASS = 'E', CCLASS = 'C', END = 'X' + 1, CCLASSS = 's', CCLASSC = 'c',
};
void LexStart(CompileState *v);
int Next(CompileState *v);
void LexWord(CompileState *v);

// Errors and freeing (regerror.cpp).
extern const RegexFunctions regexFunctions;
size_t RuxReError(int code, const RegexHandle *re, char *buf, size_t size);
void RuxReFree(RegexHandle *re);
void FreeSubre(CompileState *v, Subre *sr);
void FreeLacons(Subre *lacons, int n);

// Compiler and matcher entry points.
int RuxReComp(RegexHandle *re, const chr *pattern, size_t len, int flags);
int RuxReNodeNfa(CompiledRegex *g, Subre *t);
int RuxReExec(RegexHandle *re, const chr *string, size_t len, MatchDetails *details,
              size_t nmatch, Rux_RegExpIndices pmatch[], int flags);

// ---------------------------------------------------------------- DFAs

struct StateSet;
struct ArcRef {
    StateSet *ss;
    color co;
};

struct StateSet {
    unsigned *states;
    unsigned hash;
    int flags;
    ArcRef ins;
    const chr *lastseen;
    StateSet **outs;
    ArcRef *inchain;
};
constexpr int STARTER = 0x1, POSTSTATE = 0x2, LOCKED = 0x4, NOPROGRESS = 0x8;

struct Dfa {
    int nssets;
    int nssused;
    int nstates;
    int ncolors;
    int wordsper;
    StateSet *ssets;
    unsigned *statesarea;
    unsigned *work;
    StateSet **outsarea;
    ArcRef *incarea;
    Cnfa *cnfa;
    ColorMap *cm;
    const chr *lastpost;
    const chr *lastnopr;
    StateSet *search;
    int cptsmalloced;
    void *mallocarea;
};

constexpr int FEWSTATES = 20;
constexpr int FEWCOLORS = 15;
constexpr int WORK = 1;
struct InlineDfaArea {
    Dfa dfa;
    StateSet ssets[FEWSTATES * 2];
    unsigned statesarea[FEWSTATES * 2 + WORK];
    StateSet *outsarea[FEWSTATES * 2 * FEWCOLORS];
    ArcRef incarea[FEWSTATES * 2 * FEWCOLORS];
};

struct MatchState {
    RegexHandle *re;
    CompiledRegex *g;
    int eflags;
    size_t nmatch;
    Rux_RegExpIndices *pmatch;
    MatchDetails *details;
    const chr *start;
    const chr *stop;
    int err;
    long *mem;
    int ladepth; // lookahead checks running inside one another
    InlineDfaArea dfa1;
    InlineDfaArea dfa2;
};

// Match flags the engine reads.
constexpr int REG_NOTBOL_F = 0x01, REG_NOTEOL_F = 0x02, REG_SMALL_F = 0x20;

Dfa *NewDfa(MatchState *v, Cnfa *cnfa, ColorMap *cm, InlineDfaArea *area);
void FreeDfa(Dfa *d);
const chr *Longest(MatchState *v, Dfa *d, const chr *start, const chr *stop, int *hitstopp);
const chr *Shortest(MatchState *v, Dfa *d, const chr *start, const chr *min, const chr *max,
                    const chr **coldp, int *hitstopp);
const chr *LastCold(MatchState *v, Dfa *d);

} // namespace rux::regex

#endif // RUX_REGINT_H
