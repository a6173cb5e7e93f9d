// regnfa.cpp - NFAs of the engine: building, copying, optimising and
// compacting them for the DFA simulation.
//
// Optimising removes empty arcs and pushes anchors and one-character
// look-arounds to the two ends, where they become arcs on the special
// beginning and end colours; what is left is a plain automaton on colours
// plus lookahead-constraint arcs.  Every walk over states uses an explicit
// stack: a long literal is a chain as long as the pattern, and the machine
// stack must not depend on it.
#include "regInt.h"

#include <algorithm>

namespace rux::regex {

namespace {

// The limit applies to the outermost automaton's size, which also counts the states of nested
// automata. NewState tests it before the new state is counted, so a state is still granted at size
// 100000 and the next one, at 100001, is refused.
constexpr int MAXSTATES = 100000;

// A growable stack of states for the walks; null entries are never pushed.
struct StateStack {
    // The stack owns this block and the destructor releases it, so a walk may return from any
    // point without cleaning up.
    NfaState **items = nullptr;
    size_t n = 0;
    size_t cap = 0;
    CompileState *v;
    explicit StateStack(CompileState *vv) : v(vv) {}
    ~StateStack() { MFree(items); }
    // Capacity goes 64, 128, 256 and so on. False means the error is already recorded in v, and a
    // walk then has to stop because the state was not stored.
    bool Push(NfaState *s) {
        if (n == cap) {
            size_t nc = cap == 0 ? 64 : cap * 2;
            // The new pointer stays in a local until it is checked, so a failed growth leaves
            // items pointing at the old block for the destructor.
            NfaState **ni = (NfaState **)MRealloc(items, nc * sizeof(NfaState *));
            if (ni == nullptr) {
                SetErr(v, REG_ESPACE);
                return false;
            }
            items = ni;
            cap = nc;
        }
        items[n++] = s;
        return true;
    }
    // Null signals an empty stack and doubles as the end test of the walk loops, which is why a
    // null state must not be pushed.
    NfaState *Pop() { return n == 0 ? nullptr : items[--n]; }
};

// Walks up through the parents, so the outermost size is the total over the whole nest and
// TooManyStates has a single number to test.
void IncrementSize(Nfa *nfa) {
    for (Nfa *p = nfa; p != nullptr; p = p->parent) {
        p->size++;
    }
}

// Called when a state goes to the free list, so spare states kept for reuse do not count towards
// the limit.
void DecrementSize(Nfa *nfa) {
    for (Nfa *p = nfa; p != nullptr; p = p->parent) {
        p->size--;
    }
}

bool TooManyStates(Nfa *nfa) {
    Nfa *top = nfa;
    while (top->parent != nullptr) {
        top = top->parent;
    }
    return top->size > MAXSTATES;
}

// The optimising passes rewrite arcs until nothing changes; a budget far
// above what any pattern within the state limit needs guarantees an end.
constexpr long OPTBUDGET = 20000000;

// Spends one unit of nfa->work, which starts at zero in NewNfa and is shared by FixEmpties,
// PullBack and PushFwd. Optimize resets growth but not work.
bool Budget(Nfa *nfa) {
    if (++nfa->work > OPTBUDGET) {
        SetErr(nfa->v, REG_ETOOBIG);
        return false;
    }
    return true;
}

// Moving a constraint over another constraint makes a state; a loop made of
// constraints alone (such as "(^$)*") would make them for ever, so the states
// the moves may make are bounded by the automaton's size.
NfaState *ConstraintState(Nfa *nfa) {
    // Optimize sets both numbers just before the constraint passes. The null returned here always
    // comes with a recorded error, which is what Pull and Push test.
    if (++nfa->growth > nfa->growthLimit) {
        SetErr(nfa->v, REG_ETOOBIG);
        return nullptr;
    }
    return NewState(nfa);
}

// Unlinks the state and keeps its memory for NewState. Arcs are not touched, so they must be gone
// already, as in DropState, or be about to die with the automaton, as in FreeNfa.
void FreeState(Nfa *nfa, NfaState *s) {
    if (s->next != nullptr) {
        s->next->prev = s->prev;
    } else {
        nfa->slast = s->prev;
    }
    if (s->prev != nullptr) {
        s->prev->next = s->next;
    } else {
        nfa->states = s->next;
    }
    s->prev = nullptr;
    s->next = nfa->free;
    nfa->free = s;
    s->no = FREESTATE;
    DecrementSize(nfa);
}

// The first arc batch is embedded in the state itself, so only the chained batches are released
// separately before the state.
void DestroyState(NfaState *s) {
    ArcBatch *ab = s->oas.next;
    while (ab != nullptr) {
        ArcBatch *next = ab->next;
        MFree(ab);
        ab = next;
    }
    MFree(s);
}

// Arc storage belongs to the source state. Arcs that were freed are reused first, then the unused
// slots of the embedded batch, and only when both run out is a further batch allocated.
NfaArc *AllocArc(Nfa *nfa, NfaState *s) {
    if (s->free == nullptr && s->noas < ABSIZE) {
        return &s->oas.a[s->noas++];
    }
    if (s->free == nullptr) {
        ArcBatch *ab = (ArcBatch *)MAlloc(sizeof(ArcBatch));
        if (ab == nullptr) {
            SetErr(nfa->v, REG_ESPACE);
            return nullptr;
        }
        ab->next = s->oas.next;
        s->oas.next = ab;
        // Threads the new arcs into the free list through outchain. Each one goes to the front, so
        // the last array element is the first to be handed out.
        for (int i = 0; i < ABSIZE; i++) {
            ab->a[i].type = 0;
            ab->a[i].outchain = s->free;
            s->free = &ab->a[i];
        }
    }
    NfaArc *a = s->free;
    s->free = a->outchain;
    return a;
}

// Marks with `mark` every state reachable from s through out-arcs (or, with
// `backward`, in-arcs) whose tmp is still `okay`.
void MarkWalk(Nfa *nfa, NfaState *s, NfaState *okay, NfaState *mark, bool backward) {
    if (s->tmp != okay) {
        return;
    }
    StateStack st(nfa->v);
    // Marking happens before pushing, so a state is pushed at most once even when many arcs or a
    // loop lead to it.
    s->tmp = mark;
    if (!st.Push(s)) {
        return;
    }
    while ((s = st.Pop()) != nullptr) {
        for (NfaArc *a = backward ? s->ins : s->outs; a != nullptr;
             a = backward ? a->inchain : a->outchain) {
            NfaState *t = backward ? a->from : a->to;
            if (t->tmp == okay) {
                t->tmp = mark;
                if (!st.Push(t)) {
                    return;
                }
            }
        }
    }
}

// Keeps the states that lie on some path from pre to post. The first walk marks with pre what pre
// reaches; the second goes backwards from post through those marks only, so survivors carry post.
// If pre cannot reach post, the second walk does nothing and every unflagged state goes. tmp must
// be null everywhere on entry.
void Cleanup(Nfa *nfa) {
    MarkWalk(nfa, nfa->pre, nullptr, nfa->pre, false);
    MarkWalk(nfa, nfa->post, nfa->pre, nfa->post, true);
    NfaState *nexts;
    for (NfaState *s = nfa->states; s != nullptr && !IsErr(nfa->v); s = nexts) {
        // DropState reuses next as the free-list link, so the successor is read first.
        nexts = s->next;
        if (s->tmp != nfa->post && !s->flag) {
            DropState(nfa, s);
        }
    }
    // Renumbers the survivors from 0 without gaps; Compact uses these numbers as array indexes.
    int n = 0;
    for (NfaState *s = nfa->states; s != nullptr; s = s->next) {
        s->tmp = nullptr;
        s->no = n++;
    }
    nfa->nstates = n;
}

// Removes one empty arc; states it leaves without arcs are dropped by the
// final cleanup, so the state list stays intact for the caller's walk.
void Unempty(Nfa *nfa, NfaArc *a) {
    NfaState *from = a->from;
    NfaState *to = a->to;
    if (from == to) {
        FreeArc(nfa, a);
        return;
    }
    // The side with fewer arcs to duplicate is folded away. With 1 arc out of from and 3 into to,
    // from's in-arcs move to to; with 3 out of from and 1 into to, to's out-arcs move to from.
    bool usefrom = true;
    if (from->nouts > to->nins) {
        usefrom = false;
    } else if (from->nouts == to->nins && from->nins > to->nouts) {
        usefrom = false;
    }
    // The arc goes before the counts are tested, so a count of zero below means it was the last
    // one and the arcs may be moved instead of copied.
    FreeArc(nfa, a);
    if (usefrom) {
        if (from->nouts == 0) {
            MoveIns(nfa, from, to);
        } else {
            CopyIns(nfa, from, to);
        }
    } else {
        if (to->nins == 0) {
            MoveOuts(nfa, to, from);
        } else {
            CopyOuts(nfa, to, from);
        }
    }
}

// Each pass handles the empty arcs it finds; copies made on the way wait for
// the next pass.  Unempty frees only the arc it is given and, when that was
// a state's last out-arc, that state's in-arcs, so the saved next arc stays
// valid.
void FixEmpties(Nfa *nfa) {
    bool progress;
    do {
        progress = false;
        for (NfaState *s = nfa->states; s != nullptr && !IsErr(nfa->v); s = s->next) {
            NfaArc *nexta;
            for (NfaArc *a = s->outs; a != nullptr && !IsErr(nfa->v); a = nexta) {
                nexta = a->outchain;
                if (a->type == EMPTY && Budget(nfa)) {
                    Unempty(nfa, a);
                    progress = true;
                }
            }
        }
    } while (progress && !IsErr(nfa->v));
}

// Verdicts on a constraint meeting a neighbouring arc: the two cannot both hold, the arc by itself
// proves the constraint, or both are needed and must swap places.
enum { INCOMPATIBLE = 1, SATISFIED, COMPATIBLE };

// Examples: a lookbehind for colour 5 against a plain arc of colour 5 is SATISFIED, against colour
// 6 INCOMPATIBLE. Both Pull and Push rely on this table, so a change affects the two directions at
// once.
int CombineArcs(const NfaArc *con, const NfaArc *a) {
    int ct = con->type;
    int at = a->type;
    if (at == PLAIN) {
        if (ct == '^' || ct == '$') {
            return INCOMPATIBLE;
        }
        if (ct == AHEAD || ct == BEHIND) {
            return con->co == a->co ? SATISFIED : INCOMPATIBLE;
        }
        return INCOMPATIBLE;
    }
    if (ct == at && (ct == '^' || ct == '$' || ct == AHEAD || ct == BEHIND)) {
        return con->co == a->co ? SATISFIED : INCOMPATIBLE;
    }
    // Constraints that look in opposite directions say nothing about each other and can be
    // exchanged, as can a LACON. An arc type not listed, EMPTY among them, comes out INCOMPATIBLE
    // and would be deleted, so empties have to be gone before this runs.
    switch (ct) {
    case '^':
    case BEHIND:
        return (at == '$' || at == AHEAD || at == LACON) ? COMPATIBLE : INCOMPATIBLE;
    case '$':
    case AHEAD:
        return (at == '^' || at == BEHIND || at == LACON) ? COMPATIBLE : INCOMPATIBLE;
    default:
        return INCOMPATIBLE;
    }
}

// LACON is left out on purpose of the callers: Pull and Push delete self-loops of these four types
// but keep a LACON loop.
bool IsConstraint(int t) { return t == '^' || t == '$' || t == AHEAD || t == BEHIND; }

// Pulls a '^' or lookbehind constraint back over the arcs into its source.
// Returns 0 when nothing could be done, 1 when done, 2 when done and the
// constraint's original source state is gone.
int Pull(Nfa *nfa, NfaArc *con) {
    // A constraint that loops on one state adds nothing to what is accepted and is simply removed.
    NfaState *from = con->from;
    NfaState *to = con->to;
    if (from == to) {
        FreeArc(nfa, con);
        return 1;
    }
    // A flagged state is an end of the automaton and cannot be folded away. A '^' arc that has
    // reached pre therefore stays, and PullBack turns it into a colour afterwards.
    if (from->flag) {
        return 0;
    }
    if (from->nins == 0) {
        FreeArc(nfa, con);
        return 1;
    }
    NfaArc *nexta;
    // Constraint loops on the source go first; they are also in-arcs of it and would otherwise be
    // combined with con again further down.
    for (NfaArc *a = from->outs; a != nullptr; a = nexta) {
        nexta = a->outchain;
        if (a != con && a->to == from && IsConstraint(a->type)) {
            FreeArc(nfa, a);
        }
    }
    int result = 2;
    // Other arcs still leave the source, so the constraint gets a private copy of it with the same
    // in-arcs. From here on con is the only out-arc of from, and result 1 tells PullBack that the
    // original state survives.
    if (from->nouts > 1) {
        NfaState *s = ConstraintState(nfa);
        if (IsErr(nfa->v)) {
            return 0;
        }
        CopyIns(nfa, from, s);
        CpArc(nfa, con, s, to);
        FreeArc(nfa, con);
        from = s;
        // The old constraint arc was freed; the copy is the only out-arc of the new state.
        con = from->outs;
        result = 1;
    }
    for (NfaArc *a = from->ins; a != nullptr && !IsErr(nfa->v); a = nexta) {
        nexta = a->inchain;
        switch (CombineArcs(con, a)) {
        case INCOMPATIBLE:
            FreeArc(nfa, a);
            break;
        case SATISFIED:
            break;
        case COMPATIBLE: {
            // Swaps the pair: a->from --a--> from --con--> to becomes a->from --con--> s --a-->
            // to. The constraint is now one step nearer to pre and a later round can pull it
            // again.
            NfaState *s = ConstraintState(nfa);
            if (IsErr(nfa->v)) {
                return 0;
            }
            CpArc(nfa, a, s, to);
            CpArc(nfa, con, a->from, s);
            FreeArc(nfa, a);
            break;
        }
        }
    }
    // The arcs still left are the satisfied ones, which need no constraint any more. Dropping from
    // then removes con as well.
    MoveIns(nfa, from, to);
    DropState(nfa, from);
    return result;
}

// The mirror image of Pull for '$' and lookahead constraints.
int Push(Nfa *nfa, NfaArc *con) {
    // Here it is the target state that gets folded away, and a dead end (no out-arcs) makes the
    // constraint pointless, where Pull looks for a source nobody enters.
    NfaState *from = con->from;
    NfaState *to = con->to;
    if (from == to) {
        FreeArc(nfa, con);
        return 1;
    }
    if (to->flag) {
        return 0;
    }
    if (to->nouts == 0) {
        FreeArc(nfa, con);
        return 1;
    }
    NfaArc *nexta;
    for (NfaArc *a = to->ins; a != nullptr; a = nexta) {
        nexta = a->inchain;
        if (a != con && a->from == to && IsConstraint(a->type)) {
            FreeArc(nfa, a);
        }
    }
    int result = 2;
    // Other arcs still enter the target, so a private copy with the same out-arcs takes the
    // constraint and the original stays for the others.
    if (to->nins > 1) {
        NfaState *s = ConstraintState(nfa);
        if (IsErr(nfa->v)) {
            return 0;
        }
        CopyOuts(nfa, to, s);
        CpArc(nfa, con, from, s);
        FreeArc(nfa, con);
        to = s;
        con = to->ins;
        result = 1;
    }
    for (NfaArc *a = to->outs; a != nullptr && !IsErr(nfa->v); a = nexta) {
        nexta = a->outchain;
        switch (CombineArcs(con, a)) {
        case INCOMPATIBLE:
            FreeArc(nfa, a);
            break;
        case SATISFIED:
            break;
        case COMPATIBLE: {
            // The constraint moves past the arc, towards post; left in front
            // of it, it would be pushed over the same arc for ever.
            NfaState *s = ConstraintState(nfa);
            if (IsErr(nfa->v)) {
                return 0;
            }
            CpArc(nfa, a, from, s);
            CpArc(nfa, con, s, a->to);
            FreeArc(nfa, a);
            break;
        }
        }
    }
    MoveOuts(nfa, to, from);
    DropState(nfa, to);
    return result;
}

// Repeats over all states until a round moves nothing. States made on the way join the end of the
// list, so they are met later in the same round or in the next one.
void PullBack(Nfa *nfa) {
    bool progress;
    do {
        progress = false;
        NfaState *nexts;
        for (NfaState *s = nfa->states; s != nullptr && !IsErr(nfa->v); s = nexts) {
            nexts = s->next;
            NfaArc *a = s->outs;
            while (a != nullptr && !IsErr(nfa->v)) {
                if ((a->type == '^' || a->type == BEHIND) && Budget(nfa)) {
                    int r = Pull(nfa, a);
                    if (r == 2) {
                        // s itself is gone; its successor in the list was
                        // not touched.
                        progress = true;
                        break;
                    }
                    if (r == 1) {
                        progress = true;
                        // Pull may have freed or added arcs of s, so the scan starts again from
                        // the first one instead of following a stale link.
                        a = s->outs;
                        continue;
                    }
                }
                a = a->outchain;
            }
        }
    } while (progress && !IsErr(nfa->v));
    if (IsErr(nfa->v)) {
        return;
    }
    NfaArc *nexta;
    // For '^' arcs co is 0 or 1, an index into bos rather than a colour. NewArc inserts at the
    // head of the list, so the saved nexta is not disturbed.
    for (NfaArc *a = nfa->pre->outs; a != nullptr; a = nexta) {
        nexta = a->outchain;
        if (a->type == '^') {
            NewArc(nfa, PLAIN, nfa->bos[a->co], a->from, a->to);
            FreeArc(nfa, a);
        }
    }
}

// Same scheme as PullBack, but each state is scanned through its in-arcs, because Push may remove
// the constraint's target.
void PushFwd(Nfa *nfa) {
    bool progress;
    do {
        progress = false;
        NfaState *nexts;
        for (NfaState *s = nfa->states; s != nullptr && !IsErr(nfa->v); s = nexts) {
            nexts = s->next;
            NfaArc *a = s->ins;
            while (a != nullptr && !IsErr(nfa->v)) {
                if ((a->type == '$' || a->type == AHEAD) && Budget(nfa)) {
                    int r = Push(nfa, a);
                    if (r == 2) {
                        progress = true;
                        break;
                    }
                    if (r == 1) {
                        progress = true;
                        a = s->ins;
                        continue;
                    }
                }
                a = a->inchain;
            }
        }
    } while (progress && !IsErr(nfa->v));
    if (IsErr(nfa->v)) {
        return;
    }
    NfaArc *nexta;
    // Arcs of type '$' that reached post become plain arcs on the end colours. Lookahead arcs into
    // post keep their type, and Compact leaves them out.
    for (NfaArc *a = nfa->post->ins; a != nullptr; a = nexta) {
        nexta = a->inchain;
        if (a->type == '$') {
            NewArc(nfa, PLAIN, nfa->eos[a->co], a->from, a->to);
            FreeArc(nfa, a);
        }
    }
}

// A match always uses one arc for what precedes it and one for what follows, so a path of just two
// arcs, pre to s to post, means that the empty string matches.
long Analyze(Nfa *nfa) {
    if (nfa->pre->outs == nullptr) {
        return REG_UIMPOSSIBLE;
    }
    for (NfaArc *a = nfa->pre->outs; a != nullptr; a = a->outchain) {
        for (NfaArc *aa = a->to->outs; aa != nullptr; aa = aa->outchain) {
            if (aa->to == nfa->post) {
                return REG_UEMPTYMATCH;
            }
        }
    }
    return 0;
}

} // namespace

// Builds four states, post 0, pre 1, init 2 and final 3, with context arcs from pre to init and
// from final to post. The pattern itself goes between init and final. On failure everything made
// so far is freed and null is returned.
Nfa *NewNfa(CompileState *v, ColorMap *cm, Nfa *parent) {
    Nfa *nfa = (Nfa *)MAlloc(sizeof(Nfa));
    if (nfa == nullptr) {
        SetErr(v, REG_ESPACE);
        return nullptr;
    }
    memset(nfa, 0, sizeof(Nfa));
    nfa->cm = cm;
    nfa->v = v;
    nfa->parent = parent;
    // NewArc rejects COLORLESS, so SpecialColors has to supply real colours before PullBack or
    // PushFwd converts any anchor.
    nfa->bos[0] = nfa->bos[1] = COLORLESS;
    nfa->eos[0] = nfa->eos[1] = COLORLESS;
    nfa->post = NewState(nfa);
    if (nfa->post != nullptr) {
        nfa->post->flag = '@';
    }
    nfa->pre = NewState(nfa);
    if (nfa->pre != nullptr) {
        nfa->pre->flag = '>';
    }
    nfa->init = NewState(nfa);
    nfa->final = NewState(nfa);
    // After an error NewState returns null at once, so one test covers the four calls above.
    if (IsErr(v)) {
        FreeNfa(nfa);
        return nullptr;
    }
    Rainbow(nfa, cm, PLAIN, COLORLESS, nfa->pre, nfa->init);
    NewArc(nfa, '^', 1, nfa->pre, nfa->init);
    NewArc(nfa, '^', 0, nfa->pre, nfa->init);
    Rainbow(nfa, cm, PLAIN, COLORLESS, nfa->final, nfa->post);
    NewArc(nfa, '$', 1, nfa->final, nfa->post);
    NewArc(nfa, '$', 0, nfa->final, nfa->post);
    if (IsErr(v)) {
        FreeNfa(nfa);
        return nullptr;
    }
    return nfa;
}

// Empties the state list into the free list and then releases that, so live and spare states share
// one path. FreeState also takes the states off the parents' sizes.
void FreeNfa(Nfa *nfa) {
    NfaState *s;
    while ((s = nfa->states) != nullptr) {
        s->nins = s->nouts = 0; // the arcs die with their states
        FreeState(nfa, s);
    }
    while ((s = nfa->free) != nullptr) {
        nfa->free = s->next;
        DestroyState(s);
    }
    MFree(nfa);
}

// Returns null when an error is already recorded, so a caller can make several states in a row and
// test for the error once.
NfaState *NewState(Nfa *nfa) {
    if (IsErr(nfa->v)) {
        return nullptr;
    }
    if (TooManyStates(nfa)) {
        SetErr(nfa->v, REG_ETOOBIG);
        return nullptr;
    }
    NfaState *s;
    // A recycled state keeps its arc batches and its arc free list; only a fresh block needs those
    // three fields set up.
    if (nfa->free != nullptr) {
        s = nfa->free;
        nfa->free = s->next;
    } else {
        s = (NfaState *)MAlloc(sizeof(NfaState));
        if (s == nullptr) {
            SetErr(nfa->v, REG_ESPACE);
            return nullptr;
        }
        s->oas.next = nullptr;
        s->free = nullptr;
        s->noas = 0;
    }
    s->no = nfa->nstates++;
    s->flag = 0;
    s->nins = 0;
    s->ins = nullptr;
    s->nouts = 0;
    s->outs = nullptr;
    s->tmp = nullptr;
    s->next = nullptr;
    // New states are appended, so a walk in progress over the list still reaches them unless it
    // has already saved a null successor.
    if (nfa->slast != nullptr) {
        nfa->slast->next = s;
    } else {
        nfa->states = s;
    }
    s->prev = nfa->slast;
    nfa->slast = s;
    IncrementSize(nfa);
    return s;
}

// A self-loop sits on both lists, but FreeArc unlinks it from each, so it is freed once.
void DropState(Nfa *nfa, NfaState *s) {
    NfaArc *a;
    while ((a = s->ins) != nullptr) {
        FreeArc(nfa, a);
    }
    while ((a = s->outs) != nullptr) {
        FreeArc(nfa, a);
    }
    FreeState(nfa, s);
}

// Null endpoints are ignored, which lets the result of a failed NewState be passed straight in.
// Arcs behave as a set: a second one with the same type, colour and ends is silently skipped.
void NewArc(Nfa *nfa, int t, color co, NfaState *from, NfaState *to) {
    if (IsErr(nfa->v) || from == nullptr || to == nullptr || co == COLORLESS) {
        if (co == COLORLESS && !IsErr(nfa->v)) {
            SetErr(nfa->v, REG_ASSERT);
        }
        return;
    }
    // A duplicate is on both lists; the shorter is searched, so that fanning
    // a wide state's arcs out to many single states stays linear.
    if (from->nouts <= to->nins) {
        for (NfaArc *a = from->outs; a != nullptr; a = a->outchain) {
            if (a->to == to && a->co == co && a->type == t) {
                return;
            }
        }
    } else {
        for (NfaArc *a = to->ins; a != nullptr; a = a->inchain) {
            if (a->from == from && a->co == co && a->type == t) {
                return;
            }
        }
    }
    NfaArc *a = AllocArc(nfa, from);
    if (a == nullptr) {
        return;
    }
    a->type = t;
    a->co = co;
    a->to = to;
    a->from = from;
    // The arc becomes the head of both lists, so a loop already past the head does not meet arcs
    // it adds itself.
    a->inchain = to->ins;
    a->inchainRev = nullptr;
    if (to->ins != nullptr) {
        to->ins->inchainRev = a;
    }
    to->ins = a;
    a->outchain = from->outs;
    a->outchainRev = nullptr;
    if (from->outs != nullptr) {
        from->outs->outchainRev = a;
    }
    from->outs = a;
    from->nouts++;
    to->nins++;
    a->colorchain = a->colorchainRev = nullptr;
    // Only the outermost automaton registers its arcs by colour. For '^', '$' and LACON arcs co is
    // not a colour, so they stay off the chains.
    if ((t == PLAIN || t == AHEAD || t == BEHIND) && nfa->parent == nullptr) {
        ColorChain(nfa->cm, a);
    }
}

// The arc must be taken off its colour chain before its fields are cleared. Afterwards outchain
// links the free list of the source state, so a loop must save the next arc before calling this.
void FreeArc(Nfa *nfa, NfaArc *victim) {
    NfaState *from = victim->from;
    NfaState *to = victim->to;
    int t = victim->type;
    if ((t == PLAIN || t == AHEAD || t == BEHIND) && nfa->parent == nullptr) {
        UncolorChain(nfa->cm, victim);
    }
    if (victim->outchainRev == nullptr) {
        from->outs = victim->outchain;
    } else {
        victim->outchainRev->outchain = victim->outchain;
    }
    if (victim->outchain != nullptr) {
        victim->outchain->outchainRev = victim->outchainRev;
    }
    from->nouts--;
    if (victim->inchainRev == nullptr) {
        to->ins = victim->inchain;
    } else {
        victim->inchainRev->inchain = victim->inchain;
    }
    if (victim->inchain != nullptr) {
        victim->inchain->inchainRev = victim->inchainRev;
    }
    to->nins--;
    victim->type = 0;
    victim->from = nullptr;
    victim->to = nullptr;
    victim->inchain = nullptr;
    victim->inchainRev = nullptr;
    victim->outchainRev = nullptr;
    victim->outchain = from->free;
    from->free = victim;
}

// Looks at out-arcs only and returns the most recently added match, or null.
NfaArc *FindArc(NfaState *s, int type, color co) {
    for (NfaArc *a = s->outs; a != nullptr; a = a->outchain) {
        if (a->type == type && a->co == co) {
            return a;
        }
    }
    return nullptr;
}

void CpArc(Nfa *nfa, NfaArc *oa, NfaState *from, NfaState *to) {
    NewArc(nfa, oa->type, oa->co, from, to);
}

// Takes the head until the list is empty. old and s must differ: with the same state each copy
// would be a duplicate and the arc would then be freed.
void MoveIns(Nfa *nfa, NfaState *old, NfaState *s) {
    NfaArc *a;
    while ((a = old->ins) != nullptr && !IsErr(nfa->v)) {
        CpArc(nfa, a, a->from, s);
        FreeArc(nfa, a);
    }
}

void CopyIns(Nfa *nfa, NfaState *old, NfaState *s) {
    for (NfaArc *a = old->ins; a != nullptr && !IsErr(nfa->v); a = a->inchain) {
        CpArc(nfa, a, a->from, s);
    }
}

// The two states must differ here as well, for the same reason as in MoveIns.
void MoveOuts(Nfa *nfa, NfaState *old, NfaState *s) {
    NfaArc *a;
    while ((a = old->outs) != nullptr && !IsErr(nfa->v)) {
        CpArc(nfa, a, s, a->to);
        FreeArc(nfa, a);
    }
}

void CopyOuts(Nfa *nfa, NfaState *old, NfaState *s) {
    for (NfaArc *a = old->outs; a != nullptr && !IsErr(nfa->v); a = a->outchain) {
        CpArc(nfa, a, s, a->to);
    }
}

void DelSub(Nfa *nfa, NfaState *lp, NfaState *rp) {
    // Collect the states between lp and rp, then cut their arcs and drop the
    // ones nothing outside leads to.
    StateStack st(nfa->v);
    StateStack all(nfa->v);
    // Marking rp without pushing it stops the walk there, so arcs leaving rp are not cut. The
    // marks rely on tmp being null beforehand.
    rp->tmp = rp;
    lp->tmp = lp;
    st.Push(lp);
    NfaState *s;
    while ((s = st.Pop()) != nullptr) {
        if (!all.Push(s)) {
            break;
        }
        for (NfaArc *a = s->outs; a != nullptr; a = a->outchain) {
            if (a->to->tmp == nullptr) {
                a->to->tmp = a->to;
                if (!st.Push(a->to)) {
                    break;
                }
            }
        }
    }
    // Cutting every out-arc first matters: afterwards nins counts arcs from outside alone, and a
    // state still entered from there is kept.
    for (size_t i = 0; i < all.n; i++) {
        NfaArc *a;
        while ((a = all.items[i]->outs) != nullptr) {
            FreeArc(nfa, a);
        }
    }
    for (size_t i = 0; i < all.n; i++) {
        s = all.items[i];
        s->tmp = nullptr;
        if (s != lp && s->nins == 0) {
            DropState(nfa, s);
        }
    }
    rp->tmp = nullptr;
    lp->tmp = nullptr;
}

// Copies everything between start and stop so that it runs from from to to, with tmp leading from
// each original to its copy. With start equal to stop there is nothing to copy and one empty arc
// joins the two ends.
void DupNfa(Nfa *nfa, NfaState *start, NfaState *stop, NfaState *from, NfaState *to) {
    if (start == stop) {
        NewArc(nfa, EMPTY, 0, from, to);
        return;
    }
    StateStack st(nfa->v);
    StateStack all(nfa->v);
    // Presetting both ends maps them to the given states. stop is not pushed, so what follows it
    // is not duplicated.
    stop->tmp = to;
    start->tmp = from;
    st.Push(start);
    NfaState *s;
    while ((s = st.Pop()) != nullptr && !IsErr(nfa->v)) {
        if (!all.Push(s)) {
            break;
        }
        for (NfaArc *a = s->outs; a != nullptr; a = a->outchain) {
            if (a->to->tmp == nullptr) {
                NfaState *copy = NewState(nfa);
                if (copy == nullptr) {
                    break;
                }
                a->to->tmp = copy;
                if (!st.Push(a->to)) {
                    break;
                }
            }
        }
    }
    if (!IsErr(nfa->v)) {
        // Arcs are copied once all states have their copies, so loops and backward arcs find their
        // target through tmp.
        for (size_t i = 0; i < all.n && !IsErr(nfa->v); i++) {
            s = all.items[i];
            for (NfaArc *a = s->outs; a != nullptr && !IsErr(nfa->v); a = a->outchain) {
                CpArc(nfa, a, s->tmp, a->to->tmp);
            }
        }
    }
    // Clear the copy links, including those of states reached but not yet
    // expanded when an error stopped the walk.
    for (size_t i = 0; i < all.n; i++) {
        s = all.items[i];
        for (NfaArc *a = s->outs; a != nullptr; a = a->outchain) {
            a->to->tmp = nullptr;
        }
        s->tmp = nullptr;
    }
    for (size_t i = 0; i < st.n; i++) {
        st.items[i]->tmp = nullptr;
    }
    stop->tmp = nullptr;
    start->tmp = nullptr;
}

// A nested automaton takes over its parent's colours, so the parent must have been through here
// first.
void SpecialColors(Nfa *nfa) {
    if (nfa->parent == nullptr) {
        nfa->bos[0] = PseudoColor(nfa->cm);
        nfa->bos[1] = PseudoColor(nfa->cm);
        nfa->eos[0] = PseudoColor(nfa->cm);
        nfa->eos[1] = PseudoColor(nfa->cm);
    } else {
        nfa->bos[0] = nfa->parent->bos[0];
        nfa->bos[1] = nfa->parent->bos[1];
        nfa->eos[0] = nfa->parent->eos[0];
        nfa->eos[1] = nfa->parent->eos[1];
    }
}

// The order matters: empties must be gone before the constraint passes, and the last cleanup
// removes states those passes left stranded and renumbers the rest. f may be null; it receives
// headings only.
long Optimize(Nfa *nfa, FILE *f) {
    if (f != nullptr) {
        fprintf(f, "\ninitial cleanup:\n");
    }
    Cleanup(nfa);
    if (f != nullptr) {
        fprintf(f, "\nempties:\n");
    }
    FixEmpties(nfa);
    if (f != nullptr) {
        fprintf(f, "\nconstraints:\n");
    }
    nfa->growth = 0;
    // For 50 states the constraint passes may make 10500 more; the next request fails with
    // REG_ETOOBIG.
    nfa->growthLimit = 10000 + 10L * nfa->nstates;
    PullBack(nfa);
    PushFwd(nfa);
    if (f != nullptr) {
        fprintf(f, "\nfinal cleanup:\n");
    }
    Cleanup(nfa);
    if (IsErr(nfa->v)) {
        return 0;
    }
    return Analyze(nfa);
}

// Lets a match start anywhere by looping on pre. When pre has no plain arc besides those on the
// beginning colours, the pattern is tied to the start and no loop is added.
void MakeSearch(Nfa *nfa) {
    NfaState *pre = nfa->pre;
    NfaArc *a;
    for (a = pre->outs; a != nullptr; a = a->outchain) {
        if (a->type == PLAIN && a->co != nfa->bos[0] && a->co != nfa->bos[1]) {
            break;
        }
    }
    if (a != nullptr) {
        Rainbow(nfa, nfa->cm, PLAIN, COLORLESS, pre, pre);
        NewArc(nfa, PLAIN, nfa->bos[0], pre, pre);
        NewArc(nfa, PLAIN, nfa->bos[1], pre, pre);
    }
    // States right after pre are entered only from pre: the matcher counts
    // them as places where no progress has been made yet.
    NfaState *slist = nullptr;
    for (a = pre->outs; a != nullptr; a = a->outchain) {
        NfaState *s = a->to;
        NfaArc *b;
        for (b = s->ins; b != nullptr; b = b->inchain) {
            if (b->from != pre) {
                break;
            }
        }
        if (b != nullptr && s->tmp == nullptr) {
            // The list runs through tmp, and its last member points to itself. A non-null tmp thus
            // means "already listed", including for the last one.
            s->tmp = slist != nullptr ? slist : s;
            slist = s;
        }
    }
    NfaState *s2;
    for (NfaState *s = slist; s != nullptr; s = s2) {
        NfaState *ns = NewState(nfa);
        if (ns == nullptr) {
            // Unlink what is left so no copy link survives the error.
            for (NfaState *t = s; t != nullptr; t = s2) {
                s2 = t->tmp != t ? t->tmp : nullptr;
                t->tmp = nullptr;
            }
            return;
        }
        // The new state takes over the arcs that do not come from pre. A loop s to s is first
        // copied as ns to s and ends up as the two arcs s to ns and ns to ns.
        CopyOuts(nfa, s, ns);
        NfaArc *b;
        for (NfaArc *x = s->ins; x != nullptr; x = b) {
            b = x->inchain;
            if (x->from != pre) {
                CpArc(nfa, x, x->from, ns);
                FreeArc(nfa, x);
            }
        }
        s2 = s->tmp != s ? s->tmp : nullptr;
        s->tmp = nullptr;
    }
}

// Flattens the automaton into one array in which each state owns a header entry, its sorted arcs
// and an end marker.
void Compact(Nfa *nfa, Cnfa *cnfa) {
    size_t nstates = 0;
    size_t narcs = 0;
    for (NfaState *s = nfa->states; s != nullptr; s = s->next) {
        nstates++;
        // Header and end marker account for the extra 2: states with 3 and 0 out-arcs take 5 + 2 =
        // 7 entries.
        narcs += (size_t)s->nouts + 2;
    }
    cnfa->nstates = 0;
    cnfa->states = (CompactArc **)MAlloc(nstates * sizeof(CompactArc *));
    cnfa->arcs = (CompactArc *)MAlloc(narcs * sizeof(CompactArc));
    if (cnfa->states == nullptr || cnfa->arcs == nullptr) {
        MFree(cnfa->states);
        MFree(cnfa->arcs);
        cnfa->states = nullptr;
        cnfa->arcs = nullptr;
        SetErr(nfa->v, REG_ESPACE);
        return;
    }
    cnfa->nstates = (int)nstates;
    cnfa->pre = nfa->pre->no;
    cnfa->post = nfa->post->no;
    cnfa->bos[0] = nfa->bos[0];
    cnfa->bos[1] = nfa->bos[1];
    cnfa->eos[0] = nfa->eos[0];
    cnfa->eos[1] = nfa->eos[1];
    cnfa->ncolors = MaxColor(nfa->cm) + 1;
    cnfa->flags = 0;
    CompactArc *ca = cnfa->arcs;
    for (NfaState *s = nfa->states; s != nullptr; s = s->next) {
        // Indexing by number needs numbers without gaps. Cleanup provides them, and states added
        // by MakeSearch carry on from nstates.
        cnfa->states[s->no] = ca;
        ca->co = 0;
        ca->to = 0;
        ca++;
        CompactArc *first = ca;
        for (NfaArc *a = s->outs; a != nullptr; a = a->outchain) {
            switch (a->type) {
            case PLAIN:
                ca->co = a->co;
                ca->to = a->to->no;
                ca++;
                break;
            case LACON:
                // Lookaround constraints are numbered above the colours so one field serves both:
                // with 10 colours, constraint 2 is stored as 12.
                ca->co = (color)(cnfa->ncolors + a->co);
                ca->to = a->to->no;
                ca++;
                cnfa->flags |= HASLACONS;
                break;
            default:
                break;
            }
        }
        std::sort(first, ca, [](const CompactArc &x, const CompactArc &y) {
            return x.co != y.co ? x.co < y.co : x.to < y.to;
        });
        // COLORLESS ends the state's arcs, since no arc count is stored.
        ca->co = COLORLESS;
        ca->to = 0;
        ca++;
    }
    // Sets the header flag of the states entered straight from pre, and of pre itself below: the
    // places where no progress has been made yet.
    for (NfaArc *a = nfa->pre->outs; a != nullptr; a = a->outchain) {
        cnfa->states[a->to->no]->co = 1;
    }
    cnfa->states[nfa->pre->no]->co = 1;
}

// Borrowed tables belong to somebody else and are only forgotten. Clearing the pointers makes a
// second call harmless for owned ones.
void FreeCnfa(Cnfa *cnfa) {
    cnfa->nstates = 0;
    if (!(cnfa->flags & BORROWED)) {
        MFree(cnfa->states);
        MFree(cnfa->arcs);
    }
    cnfa->states = nullptr;
    cnfa->arcs = nullptr;
}

} // namespace rux::regex
