// regdfa.cpp - DFAs built lazily from compacted NFAs, with a bounded cache
// of state sets.
//
// A DFA state is a set of NFA states, computed on first need and kept with
// its transitions, so a warm cache reads one pointer per character.  When
// the cache is full, a set not seen for a while is recycled; the starter
// set is locked.  Small automata live in preallocated areas, so that the
// common match allocates nothing.
#include "regInt.h"

#include <alloca.h>

namespace rux::regex {

namespace {

// State n is bit n % 32 of word n / 32, so state 37 is bit 5 of word 1.
inline bool IsBSet(const unsigned *v, int n) { return (v[n / 32] >> (n % 32)) & 1u; }
inline void BSet(unsigned *v, int n) { v[n / 32] |= 1u << (n % 32); }

// XOR is cheap but not unique: the words 1, 2 and 2, 1 both hash to 3. For sets of several words
// an equal hash is therefore a hint only, and Hit compares the words as well.
unsigned HashOf(const unsigned *uv, int n) {
    unsigned h = 0;
    for (int i = 0; i < n; i++) {
        h ^= uv[i];
    }
    return h;
}

// With a single word the hash is the set itself, which is what lets Hit skip the memcmp when nw is
// 1. The two must keep agreeing on this.
inline unsigned HashVec(const unsigned *uv, int n) { return n == 1 ? uv[0] : HashOf(uv, n); }

inline bool Hit(unsigned h, const unsigned *bv, const StateSet *ss, int nw) {
    return ss->hash == h &&
           (nw == 1 || memcmp(bv, ss->states, (size_t)nw * sizeof(unsigned)) == 0);
}

// Keeps the first error, so that failures met while unwinding do not hide the cause. Many
// functions here return nullptr both for no match and for failure; v->err is what tells the two
// apart.
void ErrM(MatchState *v, int e) {
    if (v->err == 0) {
        v->err = e;
    }
}

// Hands out unused slots in order, and reuses an old one only when none is left. A reused slot
// comes back with its old states, flags and arcs, which GetVacantSs must still unlink.
StateSet *PickSs(MatchState *v, Dfa *d, const chr *cp, const chr *start) {
    if (d->nssused < d->nssets) {
        int i = d->nssused++;
        StateSet *ss = &d->ssets[i];
        // Slot i owns fixed slices of the shared arrays: wordsper words of states and ncolors
        // entries each of outs and inchain. They stay with the slot when it is reused, so the
        // pointers are set just once.
        ss->states = &d->statesarea[(size_t)i * d->wordsper];
        ss->flags = 0;
        ss->ins.ss = nullptr;
        ss->ins.co = WHITE;
        ss->outs = &d->outsarea[(size_t)i * d->ncolors];
        ss->inchain = &d->incarea[(size_t)i * d->ncolors];
        for (int j = 0; j < d->ncolors; j++) {
            ss->outs[j] = nullptr;
            ss->inchain[j].ss = nullptr;
        }
        ss->lastseen = nullptr;
        return ss;
    }
    const chr *ancient;
    // Sets seen recently are spared. With nssets 30 and cp 50 characters past start, ancient is at
    // 30: a set last seen at 29 may go, one seen at 30 stays. Near the start the subtraction would
    // reach before start, so ancient is held there.
    if (cp - start > d->nssets * 2 / 3) {
        ancient = cp - d->nssets * 2 / 3;
    } else {
        ancient = start;
    }
    StateSet *end = &d->ssets[d->nssets];
    // The scan goes on behind the slot reused last and wraps to the front in the second loop,
    // which spreads reuse over the cache.
    for (StateSet *ss = d->search; ss < end; ss++) {
        if ((ss->lastseen == nullptr || ss->lastseen < ancient) && !(ss->flags & LOCKED)) {
            d->search = ss + 1;
            return ss;
        }
    }
    for (StateSet *ss = d->ssets; ss < d->search; ss++) {
        if ((ss->lastseen == nullptr || ss->lastseen < ancient) && !(ss->flags & LOCKED)) {
            d->search = ss + 1;
            return ss;
        }
    }
    // Reached when each set is either locked or too recently seen.
    ErrM(v, REG_ASSERT);
    return nullptr;
}

// Empties the slot chosen by PickSs. Cached transitions are bare pointers to slots, so the arcs in
// and out must go before the slot takes another state set, or an old arc would lead to the wrong
// set. The caller fills in states, hash and flags.
StateSet *GetVacantSs(MatchState *v, Dfa *d, const chr *cp, const chr *start) {
    StateSet *ss = PickSs(v, d, cp, start);
    if (ss == nullptr) {
        return nullptr;
    }
    // Drop the cached transitions into ss.
    while (ss->ins.ss != nullptr) {
        StateSet *p = ss->ins.ss;
        color c = ss->ins.co;
        p->outs[c] = nullptr;
        // Arcs into a set form a list threaded through their sources: inchain[c] of the source
        // names the next arc. It has to be read before it is cleared.
        ss->ins = p->inchain[c];
        p->inchain[c].ss = nullptr;
    }
    // And those out of it, unlinking each from its target's in-chain.
    for (int i = 0; i < d->ncolors; i++) {
        StateSet *p = ss->outs[i];
        if (p == nullptr) {
            continue;
        }
        // The arc from ss may stand anywhere in the in-chain of p. At the head p->ins itself moves
        // on; otherwise the chain is walked to the link naming ss and colour i. Arcs from ss to
        // itself were already removed by the loop above.
        if (p->ins.ss == ss && p->ins.co == i) {
            p->ins = ss->inchain[i];
        } else {
            ArcRef *ap = &p->ins;
            while (ap->ss != nullptr && !(ap->ss == ss && ap->co == i)) {
                ap = &ap->ss->inchain[ap->co];
            }
            if (ap->ss != nullptr) {
                *ap = ss->inchain[i];
            }
        }
        ss->outs[i] = nullptr;
        ss->inchain[i].ss = nullptr;
    }
    // This set may hold the only record of the latest match end. Its position is folded into
    // lastpost, where Longest begins its final comparison, before the slot changes meaning.
    if ((ss->flags & POSTSTATE) && ss->lastseen != d->lastpost &&
        (d->lastpost == nullptr || d->lastpost < ss->lastseen)) {
        d->lastpost = ss->lastseen;
    }
    // The same rescue for the no-progress position that LastCold reports.
    if ((ss->flags & NOPROGRESS) && ss->lastseen != d->lastnopr &&
        (d->lastnopr == nullptr || d->lastnopr < ss->lastseen)) {
        d->lastnopr = ss->lastseen;
    }
    return ss;
}

// Starts a run at start. The starter set takes slot 0 on the first run and is locked there, so
// later runs on the same Dfa find it with its cached arcs.
StateSet *Initialize(MatchState *v, Dfa *d, const chr *start) {
    StateSet *ss;
    if (d->nssused > 0 && (d->ssets[0].flags & STARTER)) {
        ss = &d->ssets[0];
    } else {
        ss = GetVacantSs(v, d, start, start);
        if (ss == nullptr) {
            return nullptr;
        }
        for (int i = 0; i < d->wordsper; i++) {
            ss->states[i] = 0;
        }
        BSet(ss->states, d->cnfa->pre);
        ss->hash = HashVec(ss->states, d->wordsper);
        ss->flags = STARTER | LOCKED | NOPROGRESS;
    }
    // Transitions stay valid from run to run, but positions do not: a leftover lastseen would pass
    // for a match end or a cold point of this run.
    for (int i = 0; i < d->nssused; i++) {
        d->ssets[i].lastseen = nullptr;
    }
    ss->lastseen = start;
    d->lastpost = nullptr;
    d->lastnopr = nullptr;
    return ss;
}

// Tells whether constraint co holds at cp. Colours above ncolors number the constraints: with
// ncolors 12, colour 14 is lacons[2]. The body may read up to v->stop, whatever stop the outer run
// has. False can also mean an error, so the caller must look at v->err.
bool CheckLaConstraint(MatchState *v, Cnfa *pcnfa, const chr *cp, color co) {
    int n = co - pcnfa->ncolors;
    Subre *sub = &v->g->lacons[n];
    // Lookahead bodies are small as a rule; the outermost check keeps its
    // area on this frame, nested ones (a lookahead inside a lookahead) take
    // theirs from the heap so that the machine stack stays small.
    InlineDfaArea *area = nullptr;
    if (v->ladepth == 0) {
        area = (InlineDfaArea *)alloca(sizeof(InlineDfaArea));
    }
    Dfa *d = NewDfa(v, &sub->cnfa, &v->g->cmap, area);
    if (d == nullptr) {
        ErrM(v, REG_ESPACE);
        return false;
    }
    v->ladepth++;
    const chr *end = Longest(v, d, cp, v->stop, nullptr);
    v->ladepth--;
    FreeDfa(d);
    if (v->err != 0) {
        return false;
    }
    // A nonzero subno asks for the body to match, zero asks for it not to.
    return sub->subno ? end != nullptr : end == nullptr;
}

// Computes the set reached from css on co: plain arcs first, then states behind satisfied
// lookaheads, then a cache lookup or a fresh slot. For a text character, cp is the position after
// it. Returns nullptr when no state is reached, and also on error.
StateSet *Miss(MatchState *v, Dfa *d, StateSet *css, color co, const chr *cp,
               const chr *start) {
    if (css->outs[co] != nullptr) {
        return css->outs[co];
    }
    Cnfa *cnfa = d->cnfa;
    for (int i = 0; i < d->wordsper; i++) {
        d->work[i] = 0;
    }
    bool ispost = false;
    bool noprogress = true;
    bool gotstate = false;
    for (int i = 0; i < d->nstates; i++) {
        if (!IsBSet(css->states, i)) {
            continue;
        }
        // Entry 0 of a state is no arc; its co is the no-progress mark tested below. The arcs from
        // entry 1 on must be sorted by colour, since the scan stops at the first larger one: with
        // arcs on 2, 5 and 9 and co 5, it ends at 9.
        for (CompactArc *ca = cnfa->states[i] + 1; ca->co != COLORLESS; ca++) {
            if (ca->co == co) {
                BSet(d->work, ca->to);
                gotstate = true;
                if (ca->to == cnfa->post) {
                    ispost = true;
                }
                if (!cnfa->states[ca->to]->co) {
                    noprogress = false;
                }
            } else if (ca->co > co) {
                break;
            }
        }
    }
    bool dolacons = gotstate && (cnfa->flags & HASLACONS);
    bool sawlacons = false;
    // A state added late may have constraint arcs of its own and a lower number than the current
    // i, so passes repeat until one adds nothing. Each repeat follows an added state, so the loop
    // ends.
    while (dolacons) {
        dolacons = false;
        for (int i = 0; i < d->nstates; i++) {
            if (!IsBSet(d->work, i)) {
                continue;
            }
            for (CompactArc *ca = cnfa->states[i] + 1; ca->co != COLORLESS; ca++) {
                if (ca->co <= cnfa->ncolors) {
                    continue;
                }
                // Noted before the check, because a constraint that fails here may hold elsewhere
                // and lead to another set.
                sawlacons = true;
                if (IsBSet(d->work, ca->to)) {
                    continue;
                }
                if (!CheckLaConstraint(v, cnfa, cp, ca->co)) {
                    if (v->err != 0) {
                        return nullptr;
                    }
                    continue;
                }
                BSet(d->work, ca->to);
                dolacons = true;
                if (ca->to == cnfa->post) {
                    ispost = true;
                }
                if (!cnfa->states[ca->to]->co) {
                    noprogress = false;
                }
            }
        }
    }
    if (!gotstate) {
        return nullptr;
    }
    unsigned h = HashVec(d->work, d->wordsper);
    StateSet *p = nullptr;
    for (int i = 0; i < d->nssused; i++) {
        if (Hit(h, d->work, &d->ssets[i], d->wordsper)) {
            p = &d->ssets[i];
            break;
        }
    }
    if (p == nullptr) {
        p = GetVacantSs(v, d, cp, start);
        if (p == nullptr) {
            return nullptr;
        }
        memcpy(p->states, d->work, (size_t)d->wordsper * sizeof(unsigned));
        p->hash = h;
        p->flags = ispost ? POSTSTATE : 0;
        if (noprogress) {
            p->flags |= NOPROGRESS;
        }
    }
    // A transition that read a lookahead constraint depends on the place.
    if (!sawlacons) {
        css->outs[co] = p;
        // Pushes the arc on the front of the in-chain of p, saving the old head in the source
        // first. GetVacantSs relies on finding every cached arc there.
        css->inchain[co] = p->ins;
        p->ins.ss = css;
        p->ins.co = co;
    }
    return p;
}

// The context before a run. At the start of the text a pseudo-colour stands in, chosen by whether
// the caller says a line begins there; further on the preceding character is read.
inline color PriorColor(MatchState *v, Dfa *d, const chr *cp) {
    if (cp == v->start) {
        return d->cnfa->bos[(v->eflags & REG_NOTBOL_F) ? 0 : 1];
    }
    return GetColor(d->cm, cp[-1]);
}

} // namespace

// Prepares an empty cache for cnfa. A small automaton lives in area, or in one heap block of that
// layout when area is null; a larger one gets separate arrays. An area serves one live Dfa at a
// time. Returns nullptr with v->err set when memory runs out.
Dfa *NewDfa(MatchState *v, Cnfa *cnfa, ColorMap *cm, InlineDfaArea *area) {
    int nss = cnfa->nstates * 2;
    // Rounded up: 32 states fit one word, 33 need two.
    int wordsper = (cnfa->nstates + 31) / 32;
    Dfa *d;
    if (nss <= FEWSTATES && cnfa->ncolors <= FEWCOLORS) {
        if (area == nullptr) {
            area = (InlineDfaArea *)MAlloc(sizeof(InlineDfaArea));
            if (area == nullptr) {
                ErrM(v, REG_ESPACE);
                return nullptr;
            }
            area->dfa.mallocarea = area;
        } else {
            area->dfa.mallocarea = nullptr;
        }
        d = &area->dfa;
        d->ssets = area->ssets;
        d->statesarea = area->statesarea;
        d->work = &d->statesarea[nss];
        d->outsarea = area->outsarea;
        d->incarea = area->incarea;
        d->cptsmalloced = 0;
        // Room for the small cache even when 2 x states is below it.
        nss = FEWSTATES * 2;
        d->nssets = (v->eflags & REG_SMALL_F) ? 7 : cnfa->nstates * 2;
    } else {
        d = (Dfa *)MAlloc(sizeof(Dfa));
        if (d == nullptr) {
            ErrM(v, REG_ESPACE);
            return nullptr;
        }
        d->ssets = (StateSet *)MAlloc((size_t)nss * sizeof(StateSet));
        d->statesarea = (unsigned *)MAlloc(((size_t)nss + WORK) * wordsper * sizeof(unsigned));
        d->work = d->statesarea != nullptr ? &d->statesarea[(size_t)nss * wordsper] : nullptr;
        d->outsarea = (StateSet **)MAlloc((size_t)nss * cnfa->ncolors * sizeof(StateSet *));
        d->incarea = (ArcRef *)MAlloc((size_t)nss * cnfa->ncolors * sizeof(ArcRef));
        // This and mallocarea are set before the allocations are checked, because FreeDfa reads
        // both when it clears up a partial Dfa.
        d->cptsmalloced = 1;
        d->mallocarea = d;
        if (d->ssets == nullptr || d->statesarea == nullptr || d->outsarea == nullptr ||
            d->incarea == nullptr) {
            FreeDfa(d);
            ErrM(v, REG_ESPACE);
            return nullptr;
        }
        d->nssets = (v->eflags & REG_SMALL_F) ? 7 : nss;
    }
    if (d->nssets < 1) {
        d->nssets = 1;
    }
    if (d->nssets > nss) {
        d->nssets = nss;
    }
    d->nssused = 0;
    d->nstates = cnfa->nstates;
    d->ncolors = cnfa->ncolors;
    d->wordsper = wordsper;
    d->cnfa = cnfa;
    d->cm = cm;
    d->lastpost = nullptr;
    d->lastnopr = nullptr;
    d->search = d->ssets;
    return d;
}

// mallocarea names the block that holds d itself, or is null when the caller owns the area. It
// must go last, since the array pointers are read from d.
void FreeDfa(Dfa *d) {
    if (d->cptsmalloced) {
        MFree(d->ssets);
        MFree(d->statesarea);
        MFree(d->outsarea);
        MFree(d->incarea);
    }
    MFree(d->mallocarea);
}

// Returns the latest match end between start and stop, or nullptr for none or an error. The run
// goes on until the DFA is stuck or the text is used up; the ends are read afterwards from the
// lastseen marks.
const chr *Longest(MatchState *v, Dfa *d, const chr *start, const chr *stop, int *hitstopp) {
    const chr *cp = start;
    // A match end shows only after one more character is read. For a* on "aab", reading b puts
    // lastseen at 3, and 3 - 1 gives the end 2. So the scan goes one past stop, except at the end
    // of the text, where the eos colour takes that part.
    const chr *realstop = stop == v->stop ? stop : stop + 1;
    StateSet *css = Initialize(v, d, start);
    if (css == nullptr) {
        return nullptr;
    }
    if (hitstopp != nullptr) {
        *hitstopp = 0;
    }
    css = Miss(v, d, css, PriorColor(v, d, cp), cp, start);
    if (css == nullptr) {
        return nullptr;
    }
    css->lastseen = cp;
    ColorMap *cm = d->cm;
    while (cp < realstop) {
        color co = GetColor(cm, *cp);
        StateSet *ss = css->outs[co];
        if (ss == nullptr) {
            ss = Miss(v, d, css, co, cp + 1, start);
            if (ss == nullptr) {
                break;
            }
        }
        cp++;
        ss->lastseen = cp;
        css = ss;
    }
    if (v->err != 0) {
        return nullptr;
    }
    // The eos colour consumes no character, so a match found here ends at cp itself, without the
    // step back. hitstopp reports that the run was still alive at the end of the text, match or
    // not.
    if (cp == v->stop && stop == v->stop) {
        if (hitstopp != nullptr) {
            *hitstopp = 1;
        }
        color co = d->cnfa->eos[(v->eflags & REG_NOTEOL_F) ? 0 : 1];
        StateSet *ss = Miss(v, d, css, co, cp, start);
        if (v->err != 0) {
            return nullptr;
        }
        if (ss != nullptr && (ss->flags & POSTSTATE)) {
            return cp;
        }
        if (ss != nullptr) {
            ss->lastseen = cp;
        }
    }
    // The latest end may belong to a recycled set, kept in lastpost, or to a live one, so both are
    // compared.
    const chr *post = d->lastpost;
    for (int i = 0; i < d->nssused; i++) {
        StateSet *ss = &d->ssets[i];
        if ((ss->flags & POSTSTATE) && ss->lastseen != nullptr && post != ss->lastseen &&
            (post == nullptr || post < ss->lastseen)) {
            post = ss->lastseen;
        }
    }
    if (post != nullptr) {
        return post - 1;
    }
    return nullptr;
}

// Returns the earliest match end from min to max, or nullptr. Unlike Longest it stops at the first
// accepting set, and it sets hitstopp only when the text ran out without a match. A run that gets
// stuck leaves *coldp as it was, so callers set it beforehand.
const chr *Shortest(MatchState *v, Dfa *d, const chr *start, const chr *min, const chr *max,
                    const chr **coldp, int *hitstopp) {
    const chr *cp = start;
    // The same one-character delay: with min 3, an accepting set counts from cp 4 on and is
    // returned as 3.
    const chr *realmin = min == v->stop ? min : min + 1;
    const chr *realmax = max == v->stop ? max : max + 1;
    StateSet *css = Initialize(v, d, start);
    if (css == nullptr) {
        return nullptr;
    }
    if (hitstopp != nullptr) {
        *hitstopp = 0;
    }
    css = Miss(v, d, css, PriorColor(v, d, cp), cp, start);
    if (css == nullptr) {
        return nullptr;
    }
    css->lastseen = cp;
    StateSet *ss = css;
    ColorMap *cm = d->cm;
    while (cp < realmax) {
        color co = GetColor(cm, *cp);
        ss = css->outs[co];
        if (ss == nullptr) {
            ss = Miss(v, d, css, co, cp + 1, start);
            if (ss == nullptr) {
                break;
            }
        }
        cp++;
        ss->lastseen = cp;
        css = ss;
        if ((ss->flags & POSTSTATE) && cp >= realmin) {
            break;
        }
    }
    if (ss == nullptr) {
        return nullptr;
    }
    if (coldp != nullptr) {
        *coldp = LastCold(v, d);
    }
    if ((ss->flags & POSTSTATE) && cp > min) {
        cp--;
    } else if (cp == v->stop && max == v->stop) {
        color co = d->cnfa->eos[(v->eflags & REG_NOTEOL_F) ? 0 : 1];
        ss = Miss(v, d, css, co, cp, start);
        if ((ss == nullptr || !(ss->flags & POSTSTATE)) && hitstopp != nullptr) {
            *hitstopp = 1;
        }
    }
    if (ss == nullptr || !(ss->flags & POSTSTATE)) {
        return nullptr;
    }
    return cp;
}

// The last position at which the run had made no progress, from live and recycled sets, or
// v->start if there is none. The finders take it as the first start worth trying.
const chr *LastCold(MatchState *v, Dfa *d) {
    const chr *nopr = d->lastnopr;
    if (nopr == nullptr) {
        nopr = v->start;
    }
    for (int i = 0; i < d->nssused; i++) {
        StateSet *ss = &d->ssets[i];
        if ((ss->flags & NOPROGRESS) && ss->lastseen != nullptr && nopr < ss->lastseen) {
            nopr = ss->lastseen;
        }
    }
    return nopr;
}

} // namespace rux::regex
