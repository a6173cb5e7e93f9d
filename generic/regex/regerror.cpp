// regerror.cpp - the engine's status codes, their names and messages, and
// the freeing of compiled patterns.
//
// A status travels as a plain int from the depths of the compiler or the
// matcher; only the reporter above turns it into text, so the table here is
// the one place that knows the words.
#include "regInt.h"

#include <cstdlib>

namespace rux::regex {

namespace {

struct ErrorRow {
    int code;
    const char *name;
    const char *explain;
};

const ErrorRow rerrs[] = {
    {REG_OKAY, "REG_OKAY", "no errors detected"},
    {REG_NOMATCH, "REG_NOMATCH", "failed to match"},
    {REG_BADPAT, "REG_BADPAT", "invalid regexp (reg version 0.8)"},
    {REG_ECOLLATE, "REG_ECOLLATE", "invalid collating element"},
    {REG_ECTYPE, "REG_ECTYPE", "invalid character class"},
    {REG_EESCAPE, "REG_EESCAPE", "invalid escape \\ sequence"},
    {REG_ESUBREG, "REG_ESUBREG", "invalid backreference number"},
    {REG_EBRACK, "REG_EBRACK", "brackets [] not balanced"},
    {REG_EPAREN, "REG_EPAREN", "parentheses () not balanced"},
    {REG_EBRACE, "REG_EBRACE", "braces {} not balanced"},
    {REG_BADBR, "REG_BADBR", "invalid repetition count(s)"},
    {REG_ERANGE, "REG_ERANGE", "invalid character range"},
    {REG_ESPACE, "REG_ESPACE", "out of memory"},
    {REG_BADRPT, "REG_BADRPT", "quantifier operand invalid"},
    {REG_ASSERT, "REG_ASSERT", "\"can't happen\" -- you found a bug"},
    {REG_INVARG, "REG_INVARG", "invalid argument to regex function"},
    {REG_MIXED, "REG_MIXED", "character widths of regex and string differ"},
    {REG_BADOPT, "REG_BADOPT", "invalid embedded option"},
    {REG_ETOOBIG, "REG_ETOOBIG", "nfa has too many states"},
    {-1, "", "oops"},
};

void FreeCnfaOf(Subre *sr) {
    if (sr->cnfa.nstates != 0) {
        FreeCnfa(&sr->cnfa);
    }
}

// Frees the compiled form; a handle freed twice, or never compiled, is left alone.
void RFree(RegexHandle *re) {
    if (re == nullptr || re->magic != REMAGIC) {
        return;
    }
    CompiledRegex *g = re->guts;
    re->guts = nullptr;
    re->fns = nullptr;
    re->magic = 0;
    if (g == nullptr) {
        return;
    }
    g->magic = 0;
    FreeCm(&g->cmap);
    if (g->tree != nullptr) {
        FreeSubre(nullptr, g->tree);
    }
    if (g->lacons != nullptr) {
        FreeLacons(g->lacons, g->nlacons);
    }
    if (g->search.nstates != 0) {
        FreeCnfa(&g->search);
    }
    if (g->nfa != nullptr) {
        FreeNfa(g->nfa);
    }
    MFree(g);
}

} // namespace

const RegexFunctions regexFunctions = {RFree};

size_t RuxReError(int code, const RegexHandle *, char *buf, size_t size) {
    char convbuf[64];
    const char *msg;
    const ErrorRow *r;
    switch (code) {
    case REG_NAMETOCODE:
        for (r = rerrs; r->code >= 0; r++) {
            if (strcmp(r->name, buf) == 0) {
                break;
            }
        }
        snprintf(convbuf, sizeof(convbuf), "%d", r->code);
        msg = convbuf;
        break;
    case REG_CODETONAME: {
        int icode = atoi(buf);
        for (r = rerrs; r->code >= 0; r++) {
            if (r->code == icode) {
                break;
            }
        }
        if (r->code >= 0) {
            msg = r->name;
        } else {
            snprintf(convbuf, sizeof(convbuf), "REG_%u", (unsigned)icode);
            msg = convbuf;
        }
        break;
    }
    default:
        for (r = rerrs; r->code >= 0; r++) {
            if (r->code == code) {
                break;
            }
        }
        if (r->code >= 0) {
            msg = r->explain;
        } else {
            snprintf(convbuf, sizeof(convbuf), "*** unknown regex error code 0x%x ***", code);
            msg = convbuf;
        }
        break;
    }
    size_t len = strlen(msg) + 1;
    if (size > 0) {
        if (size > len - 1) {
            memcpy(buf, msg, len);
        } else {
            memcpy(buf, msg, size - 1);
            buf[size - 1] = '\0';
        }
    }
    return len;
}

void RuxReFree(RegexHandle *re) {
    if (re == nullptr || re->fns == nullptr) {
        return;
    }
    re->fns->free(re);
}

// Frees a tree; with a work record the nodes wait on its free list for reuse.
void FreeSubre(CompileState *v, Subre *sr) {
    // Long concatenations lean right: walk that side in a loop so that the
    // recursion follows only the nesting of groups, which the parser bounds.
    while (sr != nullptr) {
        if (sr->left != nullptr) {
            FreeSubre(v, sr->left);
        }
        Subre *right = sr->right;
        FreeCnfaOf(sr);
        sr->flags = 0;
        sr->left = sr->right = nullptr;
        if (v != nullptr) {
            sr->left = v->treefree;
            v->treefree = sr;
        } else {
            MFree(sr);
        }
        sr = right;
    }
}

void FreeLacons(Subre *lacons, int n) {
    for (int i = 1; i < n; i++) {
        FreeCnfaOf(&lacons[i]);
    }
    MFree(lacons);
}

} // namespace rux::regex
