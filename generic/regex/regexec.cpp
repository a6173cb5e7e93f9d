// regexec.cpp - the matcher: where the leftmost match lies, and where its
// groups lie inside it.
//
// The text is never backtracked over character by character: the search
// DFA finds where the earliest match ends and how far back it can begin,
// the whole-pattern DFA fixes start and end, and only then, when groups
// are wanted, the subexpression tree is dissected by splitting spans with
// the DFAs of its parts.  Backreferences need the retrying dissection,
// whose failures feed back into the choice of the match end.
#include "regInt.h"

namespace rux::regex {

namespace {

// Up to these sizes RuxReExec keeps the groups and the retry memory on its own frame; beyond them
// it goes to the heap.
constexpr size_t LOCALMAT = 20;
constexpr int LOCALMEM = 40;

Rux_ThreadDataKey matchKey;

// Starts at 1 because entry 0 is the whole match, which the finders set themselves.
void ZapSubexpressions(Rux_RegExpIndices *p, size_t n) {
    for (size_t i = 1; i < n; i++) {
        p[i].start = -1;
        p[i].end = -1;
    }
}

// Resets t, its left subtrees and its chain of right siblings. A zero in mem means not yet tried
// for every kind of node, so after this a dissection starts afresh and sees no group from a failed
// attempt.
void ZapSubtree(MatchState *v, Subre *t) {
    for (; t != nullptr; t = t->right) {
        if (v->mem != nullptr) {
            v->mem[t->id] = 0;
        }
        if (t->op == '(' && (size_t)t->subno < v->nmatch) {
            v->pmatch[t->subno].start = -1;
            v->pmatch[t->subno].end = -1;
        }
        if (t->left != nullptr) {
            ZapSubtree(v, t->left);
        }
    }
}

// Stores the span as offsets from v->start. Groups beyond the room the caller gave are dropped.
void SubSet(MatchState *v, Subre *sub, const chr *begin, const chr *end) {
    size_t n = (size_t)sub->subno;
    if (n >= v->nmatch) {
        return;
    }
    v->pmatch[n].start = begin - v->start;
    v->pmatch[n].end = end - v->start;
}

// The DFA of a node's part of the pattern; compiling may have left the
// node's NFA to be built now, at its first use.
Dfa *NodeDfa(MatchState *v, Subre *t, InlineDfaArea *area) {
    if (t->cnfa.nstates == 0) {
        int status = RuxReNodeNfa(v->g, t);
        if (status != REG_OKAY) {
            if (v->err == 0) {
                v->err = status;
            }
            return nullptr;
        }
    }
    return NewDfa(v, &t->cnfa, &v->g->cmap, area);
}

int Dissect(MatchState *v, Subre *t, const chr *begin, const chr *end);
int CDissect(MatchState *v, Subre *t, const chr *begin, const chr *end);

// Where a concatenation's span splits: the left half's preferred end from
// which the right half matches the rest.
int ConcatenationSplit(MatchState *v, Subre *t, const chr *begin, const chr *end,
                       const chr **midp) {
    // Both halves' DFAs can be live together, hence the two thread areas. They are freed before
    // Dissect goes down into a half, so each level can use the same areas again.
    Dfa *d = NodeDfa(v, t->left, &v->dfa1);
    if (d == nullptr) {
        return v->err;
    }
    // The left half's preference sets the order of trial: from its shortest end upwards or from
    // its longest downwards. stop is the last end that can be tried.
    bool shorter = (t->left->flags & SHORTER) != 0;
    const chr *stop = shorter ? end : begin;
    const chr *mid = shorter ? Shortest(v, d, begin, begin, end, nullptr, nullptr)
                             : Longest(v, d, begin, end, nullptr);
    if (mid == nullptr) {
        FreeDfa(d);
        // The caller has established that the whole span matches, so a left half without any end
        // is an internal contradiction and not a failed match.
        return v->err != 0 ? v->err : REG_ASSERT;
    }
    // The whole span matches, so when the left half can end in one place
    // only the right half matches from there: its DFA, which in a run of
    // groups spans the rest of the pattern, is then not needed.
    const chr *other = shorter ? Longest(v, d, begin, end, nullptr)
                               : Shortest(v, d, begin, begin, end, nullptr, nullptr);
    if (v->err != 0 || other == mid) {
        FreeDfa(d);
        *midp = mid;
        // When the two ends coincide v->err is still 0, so this return serves both success and
        // error.
        return v->err;
    }
    Dfa *d2 = NodeDfa(v, t->right, &v->dfa2);
    if (d2 == nullptr) {
        FreeDfa(d);
        return v->err;
    }
    // For (a*)(ab) on "aab" the longest left end is 2, but the right half cannot match the
    // remaining "b". Longest with stop 1 then gives 1, and "ab" matches the rest. Each step moves
    // mid strictly onwards, so the loop ends at stop at the latest.
    while (Longest(v, d2, mid, end, nullptr) != end) {
        if (v->err != 0 || mid == stop) {
            FreeDfa(d);
            FreeDfa(d2);
            return v->err != 0 ? v->err : REG_ASSERT;
        }
        mid = shorter ? Shortest(v, d, begin, mid + 1, end, nullptr, nullptr)
                      : Longest(v, d, begin, mid - 1, nullptr);
        if (mid == nullptr) {
            FreeDfa(d);
            FreeDfa(d2);
            return v->err != 0 ? v->err : REG_ASSERT;
        }
    }
    FreeDfa(d);
    FreeDfa(d2);
    *midp = mid;
    return REG_OKAY;
}

// The first alternative of the chain at t that matches the whole span.
int AlternationChoice(MatchState *v, Subre *t, const chr *begin, const chr *end,
                      Subre **chosenp) {
    for (; t != nullptr; t = t->right) {
        Dfa *d = NodeDfa(v, t->left, &v->dfa1);
        if (d == nullptr) {
            return v->err;
        }
        // The run is bounded by end, so reaching end exactly is the test for matching the whole
        // span. Alternatives are tried in pattern order, and the first that fits wins.
        const chr *e = Longest(v, d, begin, end, nullptr);
        FreeDfa(d);
        if (v->err != 0) {
            return v->err;
        }
        if (e == end) {
            *chosenp = t->left;
            return REG_OKAY;
        }
    }
    return REG_ASSERT;
}

// Only the left halves of concatenations recurse, as deep as groups nest;
// everything else, the long chain of right halves that a run of groups
// makes in particular, is followed in the loop.
int Dissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    for (;;) {
        int status;
        switch (t->op) {
        case '=':
            return REG_OKAY;
        case '(':
            // The group can be recorded on the way down, because this dissection never takes back
            // a choice. CDissect has to wait until the body has succeeded.
            SubSet(v, t, begin, end);
            t = t->left;
            break;
        case '.': {
            const chr *mid = begin;
            status = ConcatenationSplit(v, t, begin, end, &mid);
            if (status == REG_OKAY) {
                status = Dissect(v, t->left, begin, mid);
            }
            if (status != REG_OKAY) {
                return status;
            }
            t = t->right;
            begin = mid;
            break;
        }
        case '|':
            status = AlternationChoice(v, t, begin, end, &t);
            if (status != REG_OKAY) {
                return status;
            }
            break;
        // Backreference nodes, op 'b', are known to CDissect only; patterns flagged as having them
        // go through ComplicatedFind.
        default:
            return REG_ASSERT;
        }
    }
}

// Runs the search DFA once to get close, the earliest match end, and cold, the first start worth
// trying. The whole-pattern DFA is then tried at each start from there, and the first that matches
// is the leftmost. The two DFAs share dfa1, so the first is freed before the second is made.
int SimpleFind(MatchState *v, Cnfa *cnfa, ColorMap *cm) {
    const chr *cold = nullptr;
    Dfa *s = NewDfa(v, &v->g->search, cm, &v->dfa1);
    if (s == nullptr) {
        return v->err;
    }
    const chr *close = Shortest(v, s, v->start, v->start, v->stop, &cold, nullptr);
    FreeDfa(s);
    if (v->err != 0) {
        return v->err;
    }
    // Written before the no-match return, so that a caller of a partial match learns even then
    // from where more text could matter. If no cold point is known, that place is the end of the
    // text.
    if (v->g->cflags & REG_PARTIAL) {
        v->details->extendStart = (cold != nullptr ? cold : v->stop) - v->start;
        v->details->extendEnd = v->stop - v->start;
    }
    if (close == nullptr) {
        return REG_NOMATCH;
    }
    // Without wanted positions the search DFA's answer is enough, and the second pass is saved.
    if (v->nmatch == 0) {
        return REG_OKAY;
    }
    const chr *open = cold;
    cold = nullptr;
    Dfa *d = NewDfa(v, cnfa, cm, &v->dfa1);
    if (d == nullptr) {
        return v->err;
    }
    const chr *begin;
    const chr *end = nullptr;
    for (begin = open; begin <= close; begin++) {
        int hitend;
        if (v->g->tree->flags & SHORTER) {
            end = Shortest(v, d, begin, begin, v->stop, nullptr, &hitend);
        } else {
            end = Longest(v, d, begin, v->stop, &hitend);
        }
        if (v->err != 0) {
            FreeDfa(d);
            return v->err;
        }
        // From here on cold is the first start whose run reached the end of the text, a closer
        // answer for extendStart than the search DFA gave.
        if (hitend && cold == nullptr) {
            cold = begin;
        }
        if (end != nullptr) {
            break;
        }
    }
    FreeDfa(d);
    // The search DFA has promised a match, so finding none at any start means that the two
    // automata disagree.
    if (end == nullptr) {
        return REG_ASSERT;
    }
    v->pmatch[0].start = begin - v->start;
    v->pmatch[0].end = end - v->start;
    if (v->g->cflags & REG_PARTIAL) {
        v->details->extendStart = (cold != nullptr ? cold : v->stop) - v->start;
        v->details->extendEnd = v->stop - v->start;
    }
    if (v->nmatch == 1) {
        return REG_OKAY;
    }
    // Dissect sets only the groups it passes through; those in an alternative not taken must read
    // -1.
    ZapSubexpressions(v->pmatch, v->nmatch);
    return Dissect(v, v->g->tree, begin, end);
}

// Concatenation whose halves may have to be retried at other midpoints.
int CConcatDissect(MatchState *v, Subre *t, const chr *begin, const chr *end);
int CReversedDissect(MatchState *v, Subre *t, const chr *begin, const chr *end);

// Tries the midpoints in order of preference until both halves dissect. mem[t->id] keeps the
// current midpoint as its offset from begin plus one, so that 0 can mean not started: a midpoint
// at begin is stored as 1. The DFAs come from the heap because they stay live while the halves
// recurse, and the thread's areas hold the two outer DFAs meanwhile.
int CConcat(MatchState *v, Subre *t, const chr *begin, const chr *end, bool reversed) {
    Dfa *d = NodeDfa(v, t->left, nullptr);
    if (d == nullptr) {
        return v->err;
    }
    Dfa *d2 = nullptr;
    auto done = [&](int status) {
        FreeDfa(d);
        if (d2 != nullptr) {
            FreeDfa(d2);
        }
        return status;
    };
    // As in the simple dissection: a left half that can end in one place
    // only needs no check of the right half's DFA there.
    const chr *shortest = Shortest(v, d, begin, begin, end, nullptr, nullptr);
    // If there is no shortest end there is no end at all, and the second run is skipped. Both are
    // then null, and the test for a null mid below gives no match.
    const chr *longest = shortest != nullptr ? Longest(v, d, begin, end, nullptr) : nullptr;
    if (v->err != 0) {
        return done(v->err);
    }
    bool unique = shortest == longest;
    const chr *mid;
    if (v->mem[t->id] == 0) {
        mid = reversed ? shortest : longest;
        if (mid == nullptr) {
            return done(REG_NOMATCH);
        }
        v->mem[t->id] = (mid - begin) + 1;
    } else {
        mid = begin + (v->mem[t->id] - 1);
    }
    for (;;) {
        // With a unique left end the right half is known to match, so e starts as end and the
        // second DFA is never built.
        const chr *e = end;
        if (!unique) {
            if (d2 == nullptr && (d2 = NodeDfa(v, t->right, nullptr)) == nullptr) {
                return done(v->err);
            }
            e = Longest(v, d2, mid, end, nullptr);
            if (v->err != 0) {
                return done(v->err);
            }
        }
        if (e == end) {
            // The left half goes first, so that its groups are set when a backreference in the
            // right half looks at them.
            int er = CDissect(v, t->left, begin, mid);
            if (er == REG_OKAY) {
                er = CDissect(v, t->right, mid, end);
                if (er == REG_OKAY) {
                    return done(REG_OKAY);
                }
            }
            // Only a plain mismatch leads to the next midpoint; an error ends the whole
            // dissection.
            if (er != REG_NOMATCH) {
                return done(er);
            }
        }
        // The last possible midpoint has failed. Stepping further would leave the span.
        if (reversed ? mid == end : mid == begin) {
            return done(REG_NOMATCH);
        }
        mid = reversed ? Shortest(v, d, begin, mid + 1, end, nullptr, nullptr)
                       : Longest(v, d, begin, mid - 1, nullptr);
        if (mid == nullptr) {
            return done(v->err != 0 ? v->err : REG_NOMATCH);
        }
        // The new midpoint needs both halves untried again, and groups set by the failed attempt
        // must not be visible to backreferences in the next one.
        v->mem[t->id] = (mid - begin) + 1;
        ZapSubtree(v, t->left);
        ZapSubtree(v, t->right);
    }
}

// The order of midpoints follows the left half's preference, as in ConcatenationSplit.
int CConcatDissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    if (t->left->flags & SHORTER) {
        return CReversedDissect(v, t, begin, end);
    }
    return CConcat(v, t, begin, end, false);
}

int CReversedDissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    return CConcat(v, t, begin, end, true);
}

// Checks that the span is made of whole repeats of the text that group n captured. A group that
// has not been set matches nothing, not even an empty span.
int CBackrefDissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    size_t n = (size_t)t->subno;
    if (v->pmatch[n].start == -1) {
        return REG_NOMATCH;
    }
    // The span is fixed and allows a single outcome, so a second try fails at once until
    // ZapSubtree clears the mark.
    if (v->mem[t->id] != 0) {
        return REG_NOMATCH;
    }
    v->mem[t->id] = 1;
    const chr *paren = v->start + v->pmatch[n].start;
    size_t len = (size_t)(v->pmatch[n].end - v->pmatch[n].start);
    // An empty capture fits an empty span only. It must be handled before the loop, which would
    // never advance with len 0.
    if (len == 0) {
        return begin == end ? REG_OKAY : REG_NOMATCH;
    }
    if ((size_t)(end - begin) < len) {
        return REG_NOMATCH;
    }
    // The last place where a whole copy still fits, so compare never reads beyond end. With len 2
    // and a span of 6, p visits 0, 2 and 4 and ends at 6 with count 3. With a span of 5, p ends at
    // 4 at best and the test against end fails.
    const chr *stop = end - len;
    int count = 0;
    int max = t->max;
    const chr *p;
    for (p = begin; p <= stop && (count < max || max == DUPINF); p += len) {
        if (v->g->compare(paren, p, len) != 0) {
            break;
        }
        count++;
    }
    if (p != end) {
        return REG_NOMATCH;
    }
    if (t->min <= count && (count <= max || max == DUPINF)) {
        return REG_OKAY;
    }
    return REG_NOMATCH;
}

// Each alternative has its own state in mem. UNTRIED gets the DFA test first, TRYING has passed it
// and may be dissected again on a retry, and TRIED is skipped. Passing the DFA does not settle the
// matter, since a backreference inside can still fail.
int CAlternationDissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    enum { UNTRIED = 0, TRYING = 1, TRIED = 2 };
    for (; t != nullptr; t = t->right) {
        if (v->mem[t->id] == TRIED) {
            continue;
        }
        if (v->mem[t->id] == UNTRIED) {
            Dfa *d = NodeDfa(v, t->left, nullptr);
            if (d == nullptr) {
                return v->err;
            }
            const chr *e = Longest(v, d, begin, end, nullptr);
            FreeDfa(d);
            if (v->err != 0) {
                return v->err;
            }
            if (e != end) {
                v->mem[t->id] = TRIED;
                continue;
            }
            v->mem[t->id] = TRYING;
        }
        int er = CDissect(v, t->left, begin, end);
        // Both success and errors leave here; only a mismatch moves on to the next alternative.
        if (er != REG_NOMATCH) {
            return er;
        }
        v->mem[t->id] = TRIED;
    }
    return REG_NOMATCH;
}

// The retrying counterpart of Dissect. REG_NOMATCH is an ordinary answer here and sends the caller
// on to its next choice; any other failure goes straight up.
int CDissect(MatchState *v, Subre *t, const chr *begin, const chr *end) {
    switch (t->op) {
    case '=':
        return REG_OKAY;
    case '(': {
        int er = CDissect(v, t->left, begin, end);
        if (er == REG_OKAY) {
            // Recorded only once the body has matched, so a failed attempt leaves this group as it
            // was.
            SubSet(v, t, begin, end);
        }
        return er;
    }
    case '.':
        return CConcatDissect(v, t, begin, end);
    case 'b':
        return CBackrefDissect(v, t, begin, end);
    case '|':
        return CAlternationDissect(v, t, begin, end);
    default:
        return REG_ASSERT;
    }
}

// Three nested choices: close from the search DFA, then begin from its cold point up to close,
// then the match end for that begin. The DFA accepts ends without knowing what the groups
// captured, so each one has to be confirmed by CDissect. coldp is filled in on every return for
// the partial-match report.
int ComplicatedFindLoop(MatchState *v, Cnfa *, ColorMap *, Dfa *d, Dfa *s, const chr **coldp) {
    const chr *cold = nullptr;
    const chr *close = v->start;
    const chr *prevclose = nullptr;
    bool shorter = (v->g->tree->flags & SHORTER) != 0;
    do {
        close = Shortest(v, s, close, close, v->stop, &cold, nullptr);
        // The search and the whole-pattern DFA agree, so a second round never
        // finds the same end; the test only guards against looping.
        if (close == nullptr || (prevclose != nullptr && close <= prevclose)) {
            break;
        }
        prevclose = close;
        const chr *open = cold;
        cold = nullptr;
        for (const chr *begin = open; begin <= close; begin++) {
            const chr *estart = begin;
            const chr *estop = v->stop;
            for (;;) {
                int hitend;
                const chr *end = shorter ? Shortest(v, d, begin, estart, estop, nullptr, &hitend)
                                         : Longest(v, d, begin, estop, &hitend);
                if (v->err != 0) {
                    *coldp = cold;
                    return v->err;
                }
                if (hitend && cold == nullptr) {
                    cold = begin;
                }
                if (end == nullptr) {
                    break;
                }
                // Each candidate end starts from a blank state. Without this, nodes marked as
                // tried for the previous end would refuse at once, and old captures could satisfy
                // a backreference.
                ZapSubexpressions(v->pmatch, v->nmatch);
                ZapSubtree(v, v->g->tree);
                int er = CDissect(v, v->g->tree, begin, end);
                if (er == REG_OKAY) {
                    if (v->nmatch > 0) {
                        v->pmatch[0].start = begin - v->start;
                        v->pmatch[0].end = end - v->start;
                    }
                    *coldp = cold;
                    return REG_OKAY;
                }
                if (er != REG_NOMATCH) {
                    // Dissection can return a code without having put it in v->err, so it is
                    // stored here as well.
                    v->err = er;
                    *coldp = cold;
                    return er;
                }
                if (shorter ? end == estop : end == begin) {
                    *coldp = cold;
                    return REG_NOMATCH;
                }
                // Same start, next end: upwards from the failed one when short matches are
                // preferred, otherwise downwards. If the longest end 7 fails, the next run may
                // reach 6 at most.
                if (shorter) {
                    estart = end + 1;
                } else {
                    estop = end - 1;
                }
            }
        }
    } while (close < v->stop);
    *coldp = cold;
    return REG_NOMATCH;
}

// Both DFAs live through the whole search, so their caches stay warm from one start to the next.
// This occupies both thread areas, and nothing below may use them.
int ComplicatedFind(MatchState *v, Cnfa *cnfa, ColorMap *cm) {
    Dfa *s = NewDfa(v, &v->g->search, cm, &v->dfa1);
    if (s == nullptr) {
        return v->err;
    }
    Dfa *d = NewDfa(v, cnfa, cm, &v->dfa2);
    if (d == nullptr) {
        FreeDfa(s);
        return v->err;
    }
    const chr *cold = nullptr;
    int ret = ComplicatedFindLoop(v, cnfa, cm, d, s, &cold);
    FreeDfa(d);
    FreeDfa(s);
    // Done whatever the result, so that a failed match reports the cold point too.
    if (v->g->cflags & REG_PARTIAL) {
        v->details->extendStart = (cold != nullptr ? cold : v->stop) - v->start;
        v->details->extendEnd = v->stop - v->start;
    }
    return ret;
}

} // namespace

// Checks the handle, fills the thread's MatchState, runs one of the two finders and passes the
// groups back. Matches on one thread cannot nest, because they would share that state.
int RuxReExec(RegexHandle *re, const chr *string, size_t len, MatchDetails *details,
              size_t nmatch, Rux_RegExpIndices pmatch[], int flags) {
    if (re == nullptr || string == nullptr || re->magic != REMAGIC) {
        return REG_INVARG;
    }
    if (re->csize != (int)sizeof(chr)) {
        return REG_MIXED;
    }
    CompiledRegex *g = re->guts;
    if ((g->cflags & REG_PARTIAL) && details == nullptr) {
        return REG_INVARG;
    }
    // Such a pattern is known to match nothing, so no state is set up and pmatch and details stay
    // untouched.
    if (g->info & REG_UIMPOSSIBLE) {
        return REG_NOMATCH;
    }
    MatchState *v = (MatchState *)Rux_GetThreadData(&matchKey, (int)sizeof(MatchState));
    // A lookahead body matched inside a running match would reuse the
    // thread's areas; the engine never does that, and checks say so here.
    if (v->re != nullptr) {
        return REG_ASSERT;
    }
    bool backref = (g->info & REG_UBACKREF) != 0;
    if (g->cflags & REG_NOSUB) {
        nmatch = 0;
    }
    // Marks the thread's state as busy. Each return from here on has to clear it again, or the
    // next match on this thread ends in REG_ASSERT.
    v->re = re;
    v->g = g;
    v->eflags = flags;
    v->details = details;
    v->err = 0;
    v->mem = nullptr;
    v->ladepth = 0;
    v->start = string;
    v->stop = string + len;
    Rux_RegExpIndices mat[LOCALMAT];
    long mem[LOCALMEM];
    if (backref) {
        // Dissection with backreferences needs every group of the pattern, even if the caller
        // asked for fewer or none. It therefore works in a private array of nsub + 1 entries.
        v->nmatch = g->nsub + 1;
        if (v->nmatch <= LOCALMAT) {
            v->pmatch = mat;
        } else {
            v->pmatch = (Rux_RegExpIndices *)MAlloc(v->nmatch * sizeof(Rux_RegExpIndices));
        }
        if (v->pmatch == nullptr) {
            v->re = nullptr;
            return REG_ESPACE;
        }
        if (g->ntree <= LOCALMEM) {
            v->mem = mem;
        } else {
            v->mem = (long *)MAlloc((size_t)g->ntree * sizeof(long));
        }
        if (v->mem == nullptr) {
            if (v->pmatch != mat) {
                MFree(v->pmatch);
            }
            v->re = nullptr;
            return REG_ESPACE;
        }
        for (int i = 0; i < g->ntree; i++) {
            v->mem[i] = 0;
        }
    } else {
        v->nmatch = nmatch;
        v->pmatch = pmatch;
    }
    int st = backref ? ComplicatedFind(v, &g->tree->cnfa, &g->cmap)
                     : SimpleFind(v, &g->tree->cnfa, &g->cmap);
    // Copies back what both sides have room for; entries beyond the pattern's groups stay at -1.
    // With nmatch 5 and two groups, entries 0 to 2 are copied and 3 and 4 read -1.
    if (st == REG_OKAY && v->pmatch != pmatch && nmatch > 0) {
        ZapSubexpressions(pmatch, nmatch);
        size_t n = nmatch < v->nmatch ? nmatch : v->nmatch;
        memcpy(pmatch, v->pmatch, n * sizeof(Rux_RegExpIndices));
    }
    // Comparing the pointers tells a heap block from the caller's array and from the one on this
    // frame; only the first is freed.
    if (v->pmatch != pmatch && v->pmatch != mat) {
        MFree(v->pmatch);
    }
    if (v->mem != nullptr && v->mem != mem) {
        MFree(v->mem);
    }
    v->re = nullptr;
    return st;
}

} // namespace rux::regex
