// regcolor.cpp - the colour map: which class ("colour") each 16-bit
// character belongs to.
//
// Colours start as one (white) and split while the pattern is parsed, so
// that every set the pattern names is a union of colours.  The map is a
// 256-entry top block of pointers to 256-colour blocks: high bytes whose
// characters share one colour all point to that colour's solid block, so a
// pattern pays only for the blocks it really mixes.
#include "regInt.h"

namespace rux::regex {

namespace {

// The highest number a 16-bit colour holds, so the descriptor array may grow to 32768 entries, 0
// to 32767.
constexpr int MAXCOLORS = 32767;

bool IsUnused(const ColorDesc *cd) { return (cd->flags & FREECOL) != 0; }

// Changes only the map and returns the old colour; the nchrs counts are the caller's work, as in
// SubColor.
color SetColor(ColorMap *cm, chr c, color co) {
    if (cm->v->err != 0 || co == COLORLESS) {
        return COLORLESS;
    }
    int hi = c >> 8;
    color *b = cm->tree[hi];
    color prev = b[c & 0xFF];
    // A solid block holds its own colour in every entry, so b[0] names the colour that would own
    // it. Writing into it would recolour every high byte that points to it.
    if (b == cm->fill || b == cm->cd[b[0]].block) {
        // Shared block: the character gets a private copy of its block.
        color *nb = (color *)MAlloc(256 * sizeof(color));
        if (nb == nullptr) {
            SetErr(cm->v, REG_ESPACE);
            return COLORLESS;
        }
        memcpy(nb, b, 256 * sizeof(color));
        cm->tree[hi] = nb;
        b = nb;
    }
    b[c & 0xFF] = co;
    return prev;
}

// Takes a number from the free chain, else the next above max, else grows the array: 10
// descriptors, then 20, 40 and so on, cut to 32768. Growing may move the array, so a ColorDesc
// pointer held across this call goes stale; NewSub indexes cm->cd again for that reason.
color NewColor(ColorMap *cm) {
    if (cm->v->err != 0) {
        return COLORLESS;
    }
    color co;
    // White is colour 0 and is never freed, so 0 can mark the end of the free chain.
    if (cm->free != 0) {
        co = cm->free;
        cm->free = cm->cd[co].sub;
    } else if (cm->max < cm->ncds - 1) {
        cm->max++;
        co = (color)cm->max;
    } else {
        if (cm->ncds >= (size_t)MAXCOLORS + 1) {
            // Colour numbers are 16-bit: refuse rather than wrap.
            SetErr(cm->v, REG_ESPACE);
            return COLORLESS;
        }
        size_t n = cm->ncds * 2;
        if (n > (size_t)MAXCOLORS + 1) {
            n = MAXCOLORS + 1;
        }
        ColorDesc *newCd;
        if (cm->cd == cm->cdspace) {
            newCd = (ColorDesc *)MAlloc(n * sizeof(ColorDesc));
            if (newCd != nullptr) {
                memcpy(newCd, cm->cdspace, cm->ncds * sizeof(ColorDesc));
            }
        } else {
            newCd = (ColorDesc *)MRealloc(cm->cd, n * sizeof(ColorDesc));
        }
        if (newCd == nullptr) {
            SetErr(cm->v, REG_ESPACE);
            return COLORLESS;
        }
        cm->cd = newCd;
        cm->ncds = n;
        cm->max++;
        co = (color)cm->max;
    }
    ColorDesc *cd = &cm->cd[co];
    cd->nchrs = 0;
    cd->sub = COLORLESS;
    cd->arcs = nullptr;
    cd->flags = 0;
    cd->block = nullptr;
    return co;
}

// Expects that no character or arc uses co any more. A colour below max goes to the front of the
// free chain, linked through sub. Freeing the highest lowers max past the free colours beneath it:
// with 3 free already, freeing 4 brings max to 2 and takes 3 off the chain.
void FreeColor(ColorMap *cm, color co) {
    if (co == WHITE) {
        return;
    }
    ColorDesc *cd = &cm->cd[co];
    cd->flags = FREECOL;
    if (cd->block != nullptr) {
        MFree(cd->block);
        cd->block = nullptr;
    }
    if ((size_t)co == cm->max) {
        while (cm->max > 0 && IsUnused(&cm->cd[cm->max])) {
            cm->max--;
        }
        // Drop the free colours now above max from the chain.
        while (cm->free != 0 && (size_t)cm->free > cm->max) {
            cm->free = cm->cd[cm->free].sub;
        }
        if (cm->free > 0) {
            color pco = cm->free;
            color nco = cm->cd[pco].sub;
            // Later links above max must go as well, or NewColor could hand out one number twice:
            // from the chain and again by raising max.
            while (nco > 0) {
                if ((size_t)nco > cm->max) {
                    nco = cm->cd[nco].sub;
                    cm->cd[pco].sub = nco;
                } else {
                    pco = nco;
                    nco = cm->cd[pco].sub;
                }
            }
        }
    } else {
        cd->sub = cm->free;
        cm->free = co;
    }
}

// Finds the colour that co's characters move to while the current set is parsed, making it on
// first need. A subcolour's sub is itself, so a character named twice, as in [aa], stays where the
// first mention put it. A colour of one character cannot be split and is its own result.
color NewSub(ColorMap *cm, color co) {
    color sco = cm->cd[co].sub;
    if (sco == COLORLESS) {
        if (cm->cd[co].nchrs == 1) {
            return co;
        }
        sco = NewColor(cm);
        if (sco == COLORLESS) {
            return COLORLESS;
        }
        cm->cd[co].sub = sco;
        cm->cd[sco].sub = sco;
    }
    return sco;
}

void SubBlock(CompileState *v, chr start, NfaState *lp, NfaState *rp) {
    ColorMap *cm = v->cm;
    int hi = start >> 8;
    color *b = cm->tree[hi];
    if (b == cm->fill || b == cm->cd[b[0]].block) {
        color co = b[0];
        color sco = NewSub(cm, co);
        if (sco == COLORLESS || IsErr(v)) {
            return;
        }
        // The subcolour's solid block is built once; further high bytes only point to it.
        if (cm->cd[sco].block == nullptr) {
            color *nb = (color *)MAlloc(256 * sizeof(color));
            if (nb == nullptr) {
                SetErr(v, REG_ESPACE);
                return;
            }
            for (int i = 0; i < 256; i++) {
                nb[i] = sco;
            }
            cm->cd[sco].block = nb;
        }
        cm->tree[hi] = cm->cd[sco].block;
        NewArc(v->nfa, PLAIN, sco, lp, rp);
        cm->cd[co].nchrs -= 256;
        cm->cd[sco].nchrs += 256;
        return;
    }
    // A private block: recolour it run by run.
    int i = 0;
    // A private block with 100 characters of colour 2 followed by 156 of colour 5 takes two turns,
    // and the counts move by 100 and 156.
    while (i < 256 && !IsErr(v)) {
        color co = b[i];
        color sco = NewSub(cm, co);
        if (sco == COLORLESS) {
            return;
        }
        NewArc(v->nfa, PLAIN, sco, lp, rp);
        int j = i;
        while (j < 256 && b[j] == co) {
            b[j] = sco;
            j++;
        }
        if (sco != co) {
            cm->cd[co].nchrs -= (unsigned)(j - i);
            cm->cd[sco].nchrs += (unsigned)(j - i);
        }
        i = j;
    }
}

} // namespace

// The cd, tree and white block pointers lead into the map itself, so a ColorMap must stay at its
// address once set up.
void InitCm(CompileState *v, ColorMap *cm) {
    cm->magic = CMMAGIC;
    cm->v = v;
    cm->ncds = NINLINECDS;
    cm->max = 0;
    cm->free = 0;
    cm->cd = cm->cdspace;
    ColorDesc *cd = &cm->cd[WHITE];
    cd->nchrs = 65536;
    cd->sub = COLORLESS;
    cd->arcs = nullptr;
    cd->flags = 0;
    cd->block = cm->fill;
    for (int i = 0; i < 256; i++) {
        cm->fill[i] = WHITE;
        cm->tree[i] = cm->fill;
    }
}

void FreeCm(ColorMap *cm) {
    cm->magic = 0;
    // Private blocks go first: telling them from solid ones reads b[0], so the solid blocks must
    // still exist.
    for (int i = 0; i < 256; i++) {
        color *b = cm->tree[i];
        if (b != cm->fill && b != cm->cd[b[0]].block) {
            MFree(b);
        }
        cm->tree[i] = cm->fill;
    }
    for (size_t co = 1; co <= cm->max; co++) {
        if (!IsUnused(&cm->cd[co]) && cm->cd[co].block != nullptr) {
            MFree(cm->cd[co].block);
            cm->cd[co].block = nullptr;
        }
    }
    if (cm->cd != cm->cdspace) {
        MFree(cm->cd);
        cm->cd = cm->cdspace;
    }
}

color MaxColor(ColorMap *cm) {
    if (cm->v != nullptr && IsErr(cm->v)) {
        return COLORLESS;
    }
    return (color)cm->max;
}

// Makes a colour that no character has. The count of 1 keeps NewSub from splitting it, and PSEUDO
// keeps Rainbow and ColorComplement from giving it arcs.
color PseudoColor(ColorMap *cm) {
    color co = NewColor(cm);
    if (co == COLORLESS) {
        return COLORLESS;
    }
    cm->cd[co].nchrs = 1;
    cm->cd[co].flags = PSEUDO;
    return co;
}

color SubColor(ColorMap *cm, chr c) {
    color co = GetColor(cm, c);
    color sco = NewSub(cm, co);
    if (sco == COLORLESS || IsErr(cm->v)) {
        return COLORLESS;
    }
    if (co == sco) {
        return co;
    }
    cm->cd[co].nchrs--;
    cm->cd[sco].nchrs++;
    SetColor(cm, c, sco);
    return sco;
}

void SubRange(CompileState *v, chr from, chr to, NfaState *lp, NfaState *rp) {
    ColorMap *cm = v->cm;
    // These are int because f must be able to pass 0xFFFF, where a 16-bit counter would wrap to 0.
    int f = from;
    int t = to;
    // Counts the characters before the next multiple of 256: from 0x0141 it is 0x0200 - 0x0141 =
    // 191, and 0 when the range starts on a block.
    int i = ((f + 255) & ~255) - f;
    for (; f <= t && i > 0; i--, f++) {
        NewArc(v->nfa, PLAIN, SubColor(cm, (chr)f), lp, rp);
    }
    if (f > t) {
        return;
    }
    for (; t - f >= 256 && !IsErr(v); f += 256) {
        SubBlock(v, (chr)f, lp, rp);
    }
    for (; f <= t && !IsErr(v); f++) {
        NewArc(v->nfa, PLAIN, SubColor(cm, (chr)f), lp, rp);
    }
}

// Closes the open subcolours once a set is complete. A parent left without characters hands its
// arcs to the subcolour and is freed. One that kept some gets a parallel arc in the subcolour for
// each of its arcs, since the moved characters must still match wherever they did before.
void OkColors(Nfa *nfa, ColorMap *cm) {
    for (size_t co = 0; co <= cm->max && !IsErr(cm->v); co++) {
        ColorDesc *cd = &cm->cd[co];
        color sco = cd->sub;
        if (IsUnused(cd) || sco == COLORLESS || sco == (color)co) {
            continue;
        }
        ColorDesc *scd = &cm->cd[sco];
        cd->sub = COLORLESS;
        scd->sub = COLORLESS;
        if (cd->nchrs == 0) {
            NfaArc *a;
            while ((a = cd->arcs) != nullptr) {
                UncolorChain(cm, a);
                // Both chain calls find their list through a->co, so the recolouring has to fall
                // between them.
                a->co = sco;
                ColorChain(cm, a);
            }
            FreeColor(cm, (color)co);
        } else {
            for (NfaArc *a = cd->arcs; a != nullptr; a = a->colorchain) {
                NewArc(nfa, a->type, sco, a->from, a->to);
            }
        }
    }
}

void ColorChain(ColorMap *cm, NfaArc *a) {
    ColorDesc *cd = &cm->cd[a->co];
    if (cd->arcs != nullptr) {
        cd->arcs->colorchainRev = a;
    }
    a->colorchain = cd->arcs;
    a->colorchainRev = nullptr;
    cd->arcs = a;
}

void UncolorChain(ColorMap *cm, NfaArc *a) {
    ColorDesc *cd = &cm->cd[a->co];
    NfaArc *prev = a->colorchainRev;
    if (prev == nullptr) {
        cd->arcs = a->colorchain;
    } else {
        prev->colorchain = a->colorchain;
    }
    if (a->colorchain != nullptr) {
        a->colorchain->colorchainRev = prev;
    }
    a->colorchain = nullptr;
    a->colorchainRev = nullptr;
}

void Rainbow(Nfa *nfa, ColorMap *cm, int type, color but, NfaState *from, NfaState *to) {
    for (size_t co = 0; co <= cm->max && !IsErr(cm->v); co++) {
        ColorDesc *cd = &cm->cd[co];
        // An open subcolour is left out: OkColors will copy its parent's new arc to it.
        if (!IsUnused(cd) && cd->sub != (color)co && (color)co != but && !(cd->flags & PSEUDO)) {
            NewArc(nfa, type, (color)co, from, to);
        }
    }
}

// Joins from and to by every real colour for which `of` has no PLAIN arc. Open subcolours are not
// left out here, so OkColors must have run, as it does at the end of Bracket.
void ColorComplement(Nfa *nfa, ColorMap *cm, int type, NfaState *of, NfaState *from,
                     NfaState *to) {
    for (size_t co = 0; co <= cm->max && !IsErr(cm->v); co++) {
        ColorDesc *cd = &cm->cd[co];
        if (!IsUnused(cd) && !(cd->flags & PSEUDO) && FindArc(of, PLAIN, (color)co) == nullptr) {
            NewArc(nfa, type, (color)co, from, to);
        }
    }
}

} // namespace rux::regex
