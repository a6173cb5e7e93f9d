// parse.cpp - the script parser: splits script text into commands, each
// command into words and each word into tokens that say how its value is
// formed.  Nothing is evaluated here.
//
// Every byte is classified by one lookup in ruxCharTypeTable, which base
// keeps with the backslash sequences, since the list syntax reads the same.
//
// Tokens are kept in one flat array per parse record: a word token is
// followed by its components, a variable token by its name and index tokens.
// Any addition may move the array, so a token pointer is never kept across
// one: parsers remember tokens by index.
#include "interp/interpInt.h"

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The first byte from src on that is one of Cs, or end.  Braced words hold
// whole bodies, parsed again at each level of nesting, and comments run to
// the end of their line, so the scan looks at eight bytes at a time: a byte
// equal to c leaves a zero byte in word ^ c, and the lowest byte flagged by
// the zero-byte test is exact.
template <char... Cs> const char *NextOf(const char *src, const char *end) {
#ifdef __SSE2__
    // Where vector registers hold sixteen bytes, a compare per byte sought
    // flags them all at once.
    while (end - src >= 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(text, _mm_set1_epi8(Cs)))), ...);
        if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
            return src + std::countr_zero(static_cast<unsigned>(mask));
        }
        src += 16;
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    // The lowest set bit is the first byte only where the low byte comes first.
    while (std::endian::native == std::endian::little && end - src >= 8) {
        uint64_t word;
        memcpy(&word, src, sizeof(word));
        uint64_t hits = 0;
        ((hits |= ((word ^ (kOnes * static_cast<unsigned char>(Cs))) - kOnes) &
                  ~(word ^ (kOnes * static_cast<unsigned char>(Cs)))),
         ...);
        hits &= kHighs;
        if (hits != 0) {
            return src + std::countr_zero(hits) / 8;
        }
        src += 8;
    }
    for (; src < end; src++) {
        if (((*src == Cs) || ...)) {
            break;
        }
    }
    return src;
}

// What a braced word treats specially: an open or close brace, a backslash.
inline const char *NextBraceSpecial(const char *src, const char *end) {
    return NextOf<'{', '}', '\\'>(src, end);
}

// Skips blanks and backslash-newline pairs, but not newlines: a newline ends
// a command, so the parser must see it.  *typePtr receives the class of the
// byte the scan stopped at (of the last byte looked up when the text ran out).
int ParseWhiteSpace(const char *src, int numBytes, int *incompletePtr, char *typePtr) {
    char type = CHAR_NORMAL;
    const char *p = src;
    while (numBytes > 0) {
        type = static_cast<char>(CHAR_TYPE(*p));
        if (type & CHAR_SPACE) {
            p++;
            numBytes--;
            continue;
        }
        if (*p == '\\' && numBytes >= 2 && p[1] == '\n') {
            p += 2;
            numBytes -= 2;
            if (numBytes == 0) {
                *incompletePtr = 1;
            }
            continue;
        }
        break;
    }
    *typePtr = type;
    return static_cast<int>(p - src);
}

} // namespace

extern "C" {

int RuxParseAllWhiteSpace(const char *src, int numBytes) {
    if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(src));
    }
    const char *p = src;
    int incomplete = 0;
    char type;
    for (;;) {
        int scanned = ParseWhiteSpace(p, numBytes, &incomplete, &type);
        p += scanned;
        numBytes -= scanned;
        if (numBytes == 0 || *p != '\n') {
            break;
        }
        p++;
        numBytes--;
    }
    return static_cast<int>(p - src);
}


} // extern "C"

namespace {

constexpr bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

void SetParseMessage(Rux_Parse *parsePtr, const char *message) {
    if (parsePtr->interp != nullptr) {
        Rux_SetObjResult(parsePtr->interp, Rux_NewStringObj(message, -1));
    }
}

// Records a parse error; the caller still frees the tokens.
int ParseError(Rux_Parse *parsePtr, int kind, const char *message, const char *blamed,
               int incomplete) {
    parsePtr->errorKind = kind;
    parsePtr->terminator = blamed;
    if (incomplete) {
        parsePtr->incomplete = 1;
    }
    SetParseMessage(parsePtr, message);
    return RUX_ERROR;
}

// Brackets and array indices nest the parser on the machine stack, so their
// depth is bounded like evaluation itself: together with the evaluations
// already running it may not pass the interpreter's nesting limit.
constexpr int kDefaultNestingLimit = 1000;
[[gnu::tls_model("initial-exec")]] thread_local int parseDepth;

class NestingGuard {
  public:
    NestingGuard() { ++parseDepth; }
    ~NestingGuard() { --parseDepth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;

    static bool TooDeep(Rux_Interp *interp) {
        if (RuxpMachineStackLow()) {
            return true;
        }
        if (interp == nullptr) {
            return parseDepth > kDefaultNestingLimit;
        }
        const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
        return iPtr->nestingLevel + parseDepth > iPtr->nestingLimit;
    }
};

int NestingError(Rux_Parse *parsePtr, int kind, const char *blamed) {
    ParseError(parsePtr, kind, "too many nested evaluations (infinite loop?)", blamed, 0);
    if (parsePtr->interp != nullptr) {
        Rux_SetErrorCode(parsePtr->interp, "RUX", "LIMIT", "STACK", nullptr);
    }
    return RUX_ERROR;
}

Rux_Token *AddToken(Rux_Parse *parsePtr, int type, const char *start, int length) {
    RuxEnsureParseTokens(parsePtr, 1);
    Rux_Token *tokenPtr = &parsePtr->tokens[parsePtr->tokenCount++];
    tokenPtr->type = type;
    tokenPtr->start = start;
    tokenPtr->length = length;
    tokenPtr->componentCount = 0;
    return tokenPtr;
}

// The record for the commands inside brackets, kept off the machine stack so
// that each level of nested brackets costs the stack only its few frames.
class ScratchParse {
  public:
    ScratchParse() : parsePtr_(reinterpret_cast<Rux_Parse *>(Rux_Alloc(sizeof(Rux_Parse)))) {}
    ~ScratchParse() { Rux_Free(reinterpret_cast<char *>(parsePtr_)); }
    ScratchParse(const ScratchParse &) = delete;
    ScratchParse &operator=(const ScratchParse &) = delete;
    Rux_Parse *operator->() { return parsePtr_; }
    Rux_Parse *get() { return parsePtr_; }

  private:
    Rux_Parse *parsePtr_;
};

// Skips white space, blank lines and comments before a command.  A comment
// runs to an unescaped newline, so a backslash-newline carries it onto the
// next line.
int ParseComment(const char *src, int numBytes, Rux_Parse *parsePtr) {
    const char *p = src;
    char type;
    while (numBytes > 0) {
        for (;;) {
            int scanned = ParseWhiteSpace(p, numBytes, &parsePtr->incomplete, &type);
            p += scanned;
            numBytes -= scanned;
            if (numBytes == 0 || *p != '\n') {
                break;
            }
            p++;
            numBytes--;
        }
        if (numBytes == 0 || *p != '#') {
            break;
        }
        if (parsePtr->commentStart == nullptr) {
            parsePtr->commentStart = p;
        }
        while (numBytes > 0) {
            const char *stop = NextOf<'\n', '\\'>(p, p + numBytes);
            numBytes -= static_cast<int>(stop - p);
            p = stop;
            if (numBytes == 0) {
                break;
            }
            if (*p == '\\') {
                int scanned = ParseWhiteSpace(p, numBytes, &parsePtr->incomplete, &type);
                if (scanned == 0) {
                    RuxParseBackslash(p, numBytes, &scanned, nullptr);
                }
                p += scanned;
                numBytes -= scanned;
            } else {
                numBytes--;
                p++;
                break;
            }
        }
        parsePtr->commentLength = static_cast<int>(p - parsePtr->commentStart);
    }
    return static_cast<int>(p - src);
}

// Parses the commands after a "[" up to the matching "]" and adds one command
// token spanning both brackets.  The nested commands' own tokens are dropped:
// they are parsed again when the command is evaluated or compiled.
int ParseCommandSubst(const char *open, const char *end, Rux_Parse *parsePtr) {
    const char *src = open + 1;
    NestingGuard guard;
    if (NestingGuard::TooDeep(parsePtr->interp)) {
        return NestingError(parsePtr, PARSE_MISSING_BRACKET, open);
    }
    ScratchParse nested;
    for (;;) {
        if (Rux_ParseCommand(parsePtr->interp, src, static_cast<int>(end - src), 1,
                             nested.get()) != RUX_OK) {
            parsePtr->errorKind = nested->errorKind;
            parsePtr->terminator = nested->terminator;
            parsePtr->incomplete = nested->incomplete;
            return RUX_ERROR;
        }
        src = nested->commandStart + nested->commandLength;
        Rux_FreeParse(nested.get());
        if (nested->terminator < end && *nested->terminator == ']' && !nested->incomplete) {
            break;
        }
        if (src == end) {
            return ParseError(parsePtr, PARSE_MISSING_BRACKET, "missing close-bracket", open, 1);
        }
    }
    AddToken(parsePtr, RUX_TOKEN_COMMAND, open, static_cast<int>(src - open));
    return RUX_OK;
}

// The token loop: adds tokens for the text up to the first byte whose class
// meets mask, performing the substitutions flags allow.  Always adds at least
// one token and leaves terminator where it stopped.
int ParseTokens(const char *src, int numBytes, int mask, int flags, Rux_Parse *parsePtr) {
    const int originalTokens = parsePtr->tokenCount;
    const char *end = src + numBytes;
    while (src < end) {
        int type = CHAR_TYPE(*src);
        if (type & mask) {
            break;
        }
        if ((type & CHAR_SUBST) == 0) {
            const char *runStart = src;
            while (++src < end && !(CHAR_TYPE(*src) & (mask | CHAR_SUBST))) {
            }
            AddToken(parsePtr, RUX_TOKEN_TEXT, runStart, static_cast<int>(src - runStart));
            continue;
        }
        switch (*src) {
        case '$': {
            if (!(flags & RUX_SUBST_VARIABLES)) {
                AddToken(parsePtr, RUX_TOKEN_TEXT, src++, 1);
                break;
            }
            int varIndex = parsePtr->tokenCount;
            if (Rux_ParseVarName(parsePtr->interp, src, static_cast<int>(end - src), parsePtr, 1) !=
                RUX_OK) {
                return RUX_ERROR;
            }
            src += parsePtr->tokens[varIndex].length;
            break;
        }
        case '[': {
            if (!(flags & RUX_SUBST_COMMANDS)) {
                AddToken(parsePtr, RUX_TOKEN_TEXT, src++, 1);
                break;
            }
            int commandIndex = parsePtr->tokenCount;
            if (ParseCommandSubst(src, end, parsePtr) != RUX_OK) {
                return RUX_ERROR;
            }
            src += parsePtr->tokens[commandIndex].length;
            break;
        }
        case '\\': {
            if (!(flags & RUX_SUBST_BACKSLASHES) || end - src == 1) {
                AddToken(parsePtr, RUX_TOKEN_TEXT, src++, 1);
                break;
            }
            int length;
            RuxParseBackslash(src, static_cast<int>(end - src), &length, nullptr);
            if (src[1] == '\n') {
                if (end - src == 2) {
                    parsePtr->incomplete = 1;
                }
                // In a bare word a backslash-newline separates words just as
                // white space does; the command parser skips it as such.
                if (mask & CHAR_SPACE) {
                    goto done;
                }
            }
            AddToken(parsePtr, RUX_TOKEN_BS, src, length);
            src += length;
            break;
        }
        case '\0':
            AddToken(parsePtr, RUX_TOKEN_TEXT, src++, 1);
            break;
        default:
            Rux_Panic("ParseTokens encountered unknown character");
        }
    }
done:
    if (parsePtr->tokenCount == originalTokens) {
        AddToken(parsePtr, RUX_TOKEN_TEXT, src, 0);
    }
    parsePtr->terminator = src;
    return RUX_OK;
}

// A word written {*}literal-list: when every element can be taken from the
// script as it stands, the word is replaced by one simple word per element,
// so the expansion costs nothing at run time.  Returns false when the word
// must be expanded at evaluation time instead.
bool ExpandLiteralWord(Rux_Parse *parsePtr, int wordIndex) {
    Rux_Token *wordPtr = &parsePtr->tokens[wordIndex];
    const int components = wordPtr->componentCount;
    for (int i = 1; i <= components; i++) {
        if (wordPtr[i].type != RUX_TOKEN_TEXT) {
            return false;
        }
    }
    const char *listStart = nullptr;
    const char *listEnd = nullptr;
    int elements = 0;
    if (components > 0) {
        listStart = wordPtr[1].start;
        listEnd = wordPtr[components].start + wordPtr[components].length;
        const char *next = listStart;
        while (next < listEnd) {
            const char *elemStart;
            int size;
            int literal;
            if (RuxFindElement(nullptr, next, static_cast<int>(listEnd - next), &elemStart, &next,
                               &size, &literal) != RUX_OK ||
                !literal) {
                return false;
            }
            if (elemStart < listEnd) {
                elements++;
            }
        }
    }
    if (elements == 0) {
        parsePtr->wordCount--;
        parsePtr->tokenCount = wordIndex;
        return true;
    }

    parsePtr->wordCount += elements - 1;
    int extra = wordIndex + 2 * elements - parsePtr->tokenCount;
    if (extra > 0) {
        RuxEnsureParseTokens(parsePtr, extra);
    }
    Rux_Token *tokenPtr = &parsePtr->tokens[wordIndex];
    const char *next = listStart;
    for (int i = 0; i < elements; i++) {
        const char *elemStart;
        int size;
        RuxFindElement(nullptr, next, static_cast<int>(listEnd - next), &elemStart, &next, &size,
                       nullptr);
        tokenPtr[0].type = RUX_TOKEN_SIMPLE_WORD;
        tokenPtr[0].start = elemStart;
        tokenPtr[0].length = size;
        tokenPtr[0].componentCount = 1;
        tokenPtr[1].type = RUX_TOKEN_TEXT;
        tokenPtr[1].start = elemStart;
        tokenPtr[1].length = size;
        tokenPtr[1].componentCount = 0;
        // A braced or quoted element's word covers its delimiters, as a word
        // written that way in the script would.
        if (elemStart > listStart && (elemStart[-1] == '{' || elemStart[-1] == '"')) {
            tokenPtr[0].start--;
            tokenPtr[0].length += 2;
        }
        tokenPtr += 2;
    }
    parsePtr->tokenCount = wordIndex + 2 * elements;
    return true;
}

// The whole text: a null pointer counts as empty, a negative count means up
// to the null byte.
int TextLength(const char *start, int numBytes) {
    if (start == nullptr) {
        return 0;
    }
    return numBytes < 0 ? static_cast<int>(strlen(start)) : numBytes;
}

// How the public parse calls start: measure the text, begin a fresh parse
// unless appending to one, and refuse empty text.
bool StartParse(Rux_Interp *interp, const char *start, int *numBytesPtr, Rux_Parse *parsePtr,
                int append) {
    *numBytesPtr = TextLength(start, *numBytesPtr);
    if (!append) {
        RuxParseInit(interp, start, *numBytesPtr, parsePtr);
    }
    return *numBytesPtr != 0;
}

int CommandComplete(const char *script, int numBytes) {
    Rux_Parse parse;
    const char *p = script;
    const char *end = script + numBytes;
    int incomplete = 0;
    for (;;) {
        int code = Rux_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse);
        incomplete = parse.incomplete;
        if (code != RUX_OK) {
            break;
        }
        p = parse.commandStart + parse.commandLength;
        Rux_FreeParse(&parse);
        if (p >= end) {
            break;
        }
    }
    return !incomplete;
}

} // namespace

extern "C" {

void RuxParseInit(Rux_Interp *interp, const char *start, int numBytes, Rux_Parse *parsePtr) {
    parsePtr->commentStart = nullptr;
    parsePtr->commentLength = 0;
    parsePtr->commandStart = nullptr;
    parsePtr->commandLength = 0;
    parsePtr->wordCount = 0;
    parsePtr->tokens = parsePtr->inlineTokens;
    parsePtr->tokenCount = 0;
    parsePtr->tokensAllocated = RUX_PARSE_INLINE_TOKENS;
    parsePtr->errorKind = PARSE_OK;
    parsePtr->text = start;
    parsePtr->textEnd = start + numBytes;
    parsePtr->interp = interp;
    parsePtr->terminator = parsePtr->textEnd;
    parsePtr->incomplete = 0;
}

void Rux_FreeParse(Rux_Parse *parsePtr) {
    if (parsePtr->tokens != parsePtr->inlineTokens) {
        Rux_Free(reinterpret_cast<char *>(parsePtr->tokens));
        parsePtr->tokens = parsePtr->inlineTokens;
        parsePtr->tokensAllocated = RUX_PARSE_INLINE_TOKENS;
    }
}

void RuxGrowParseTokens(Rux_Parse *parsePtr, int append) {
    long needed = static_cast<long>(parsePtr->tokenCount) + append;
    if (needed <= parsePtr->tokensAllocated) {
        return;
    }
    if (needed > RUX_MAX_PARSE_TOKENS) {
        Rux_Panic("max # of tokens for a Rux parse (%d) exceeded", RUX_MAX_PARSE_TOKENS);
    }
    const bool inlineTokens = parsePtr->tokens == parsePtr->inlineTokens;
    char *oldPtr = inlineTokens ? nullptr : reinterpret_cast<char *>(parsePtr->tokens);
    auto bytes = [](long count) { return static_cast<unsigned>(count * sizeof(Rux_Token)); };

    // Doubling keeps a long script linear; when that much memory is not to
    // be had, settle for a little headroom before giving up.
    long allocated = 2 * needed < RUX_MAX_PARSE_TOKENS ? 2 * needed : RUX_MAX_PARSE_TOKENS;
    char *newPtr = inlineTokens ? Rux_AttemptAlloc(bytes(allocated))
                                : Rux_AttemptRealloc(oldPtr, bytes(allocated));
    if (newPtr == nullptr) {
        allocated = needed + append + 42;
        if (allocated > RUX_MAX_PARSE_TOKENS) {
            allocated = RUX_MAX_PARSE_TOKENS;
        }
        newPtr = inlineTokens ? Rux_Alloc(bytes(allocated)) : Rux_Realloc(oldPtr, bytes(allocated));
    }
    if (inlineTokens) {
        memcpy(newPtr, parsePtr->inlineTokens,
               static_cast<size_t>(parsePtr->tokenCount) * sizeof(Rux_Token));
    }
    parsePtr->tokens = reinterpret_cast<Rux_Token *>(newPtr);
    parsePtr->tokensAllocated = static_cast<int>(allocated);
}

int Rux_ParseCommand(Rux_Interp *interp, const char *start, int numBytes, int nested,
                     Rux_Parse *parsePtr) {
    if (start == nullptr && numBytes != 0) {
        // Leave the record consistent so that a caller inspecting it is safe.
        RuxParseInit(interp, nullptr, 0, parsePtr);
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj("can't parse a NULL pointer", -1));
        }
        return RUX_ERROR;
    }
    numBytes = TextLength(start, numBytes);
    RuxParseInit(interp, start, numBytes, parsePtr);
    const int terminators = CHAR_COMMAND_END | (nested ? CHAR_CLOSE_BRACKET : 0);
    const char *src = start;
    const char *end = start + numBytes;

    src += ParseComment(src, numBytes, parsePtr);
    if (src == end && nested) {
        parsePtr->incomplete = 1;
    }
    parsePtr->commandStart = src;

    for (;;) {
        char type;
        src += ParseWhiteSpace(src, static_cast<int>(end - src), &parsePtr->incomplete, &type);
        if (src == end) {
            parsePtr->terminator = src;
            break;
        }
        if (type & terminators) {
            parsePtr->terminator = src++;
            break;
        }

        const int wordIndex = parsePtr->tokenCount;
        AddToken(parsePtr, RUX_TOKEN_WORD, src, 0);
        parsePtr->wordCount++;
        bool expandWord = false;
        bool quoted;
        for (;;) {
            const char *termPtr;
            quoted = false;
            if (*src == '"') {
                quoted = true;
                if (Rux_ParseQuotedString(interp, src, static_cast<int>(end - src), parsePtr, 1,
                                          &termPtr) != RUX_OK) {
                    goto error;
                }
                src = termPtr;
            } else if (*src == '{') {
                if (Rux_ParseBraces(interp, src, static_cast<int>(end - src), parsePtr, 1,
                                    &termPtr) != RUX_OK) {
                    goto error;
                }
                src = termPtr;
                const Rux_Token *prefixPtr = &parsePtr->tokens[wordIndex + 1];
                if (!expandWord && parsePtr->tokenCount == wordIndex + 2 &&
                    prefixPtr->length == 1 && prefixPtr->start[0] == '*' && src < end) {
                    int ignored = 0;
                    char nextType;
                    if (ParseWhiteSpace(src, static_cast<int>(end - src), &ignored, &nextType) ==
                            0 &&
                        !(nextType & CHAR_COMMAND_END)) {
                        parsePtr->tokenCount--;
                        expandWord = true;
                        continue;
                    }
                }
            } else {
                if (ParseTokens(src, static_cast<int>(end - src), CHAR_SPACE | terminators,
                                RUX_SUBST_ALL, parsePtr) != RUX_OK) {
                    goto error;
                }
                src = parsePtr->terminator;
            }
            break;
        }

        Rux_Token *wordPtr = &parsePtr->tokens[wordIndex];
        wordPtr->length = static_cast<int>(src - wordPtr->start);
        wordPtr->componentCount = parsePtr->tokenCount - (wordIndex + 1);
        if (expandWord) {
            if (!ExpandLiteralWord(parsePtr, wordIndex)) {
                parsePtr->tokens[wordIndex].type = RUX_TOKEN_EXPAND_WORD;
            }
        } else if (wordPtr->componentCount == 1 && wordPtr[1].type == RUX_TOKEN_TEXT) {
            wordPtr->type = RUX_TOKEN_SIMPLE_WORD;
        }

        int scanned = ParseWhiteSpace(src, static_cast<int>(end - src), &parsePtr->incomplete,
                                      &type);
        if (scanned > 0) {
            src += scanned;
            continue;
        }
        if (src == end) {
            parsePtr->terminator = src;
            break;
        }
        if (type & terminators) {
            parsePtr->terminator = src++;
            break;
        }
        if (quoted) {
            ParseError(parsePtr, PARSE_QUOTE_EXTRA, "extra characters after close-quote", src, 0);
        } else {
            ParseError(parsePtr, PARSE_BRACE_EXTRA, "extra characters after close-brace", src, 0);
        }
        goto error;
    }
    parsePtr->commandLength = static_cast<int>(src - parsePtr->commandStart);
    return RUX_OK;

error:
    Rux_FreeParse(parsePtr);
    parsePtr->commandLength = static_cast<int>(end - parsePtr->commandStart);
    return RUX_ERROR;
}

int Rux_ParseVarName(Rux_Interp *interp, const char *start, int numBytes, Rux_Parse *parsePtr,
                     int append) {
    if (!StartParse(interp, start, &numBytes, parsePtr, append)) {
        return RUX_ERROR;
    }
    const char *end = start + numBytes;
    const char *src = start + 1;

    RuxEnsureParseTokens(parsePtr, 2);
    const int varIndex = parsePtr->tokenCount;
    AddToken(parsePtr, RUX_TOKEN_VARIABLE, start, 0);
    if (src == end) {
        goto justADollarSign;
    }

    if (*src == '{') {
        const char *open = src++;
        const char *close = static_cast<const char *>(memchr(src, '}', static_cast<size_t>(end - src)));
        if (close == nullptr) {
            ParseError(parsePtr, PARSE_MISSING_VAR_BRACE, "missing close-brace for variable name",
                       open, 1);
            Rux_FreeParse(parsePtr);
            return RUX_ERROR;
        }
        AddToken(parsePtr, RUX_TOKEN_TEXT, src, static_cast<int>(close - src));
        src = close + 1;
    } else {
        const char *nameStart = src;
        while (src < end) {
            Rux_UniChar ch;
            int used;
            int rest = static_cast<int>(end - src);
            if (rest < RUX_UTF_MAX && !Rux_UtfCharComplete(src, rest)) {
                char copy[RUX_UTF_MAX + 1] = {};
                memcpy(copy, src, static_cast<size_t>(rest));
                used = RuxUtfToUniChar(copy, &ch);
                if (used > rest) {
                    used = rest;
                }
            } else {
                used = RuxUtfToUniChar(src, &ch);
            }
            if (IsNameByte(static_cast<unsigned char>(ch & 0xFF))) {
                src += used;
                continue;
            }
            if (*src == ':' && rest > 1 && src[1] == ':') {
                src += 2;
                while (src < end && *src == ':') {
                    src++;
                }
                continue;
            }
            break;
        }
        bool index = src < end && *src == '(';
        if (src == nameStart && !index) {
            goto justADollarSign;
        }
        AddToken(parsePtr, RUX_TOKEN_TEXT, nameStart, static_cast<int>(src - nameStart));
        if (index) {
            const char *open = src;
            NestingGuard guard;
            if (NestingGuard::TooDeep(parsePtr->interp)) {
                NestingError(parsePtr, PARSE_MISSING_PAREN, open);
                Rux_FreeParse(parsePtr);
                return RUX_ERROR;
            }
            if (ParseTokens(open + 1, static_cast<int>(end - open - 1), CHAR_CLOSE_PAREN,
                            RUX_SUBST_ALL, parsePtr) != RUX_OK) {
                Rux_FreeParse(parsePtr);
                return RUX_ERROR;
            }
            if (parsePtr->terminator >= end || *parsePtr->terminator != ')') {
                ParseError(parsePtr, PARSE_MISSING_PAREN, "missing )", open, 1);
                Rux_FreeParse(parsePtr);
                return RUX_ERROR;
            }
            src = parsePtr->terminator + 1;
        }
    }
    parsePtr->tokens[varIndex].length = static_cast<int>(src - start);
    parsePtr->tokens[varIndex].componentCount = parsePtr->tokenCount - (varIndex + 1);
    return RUX_OK;

justADollarSign:
    parsePtr->tokens[varIndex].type = RUX_TOKEN_TEXT;
    parsePtr->tokens[varIndex].length = 1;
    parsePtr->tokenCount = varIndex + 1;
    return RUX_OK;
}

int Rux_ParseBraces(Rux_Interp *interp, const char *start, int numBytes, Rux_Parse *parsePtr,
                    int append, const char **termPtr) {
    if (!StartParse(interp, start, &numBytes, parsePtr, append)) {
        return RUX_ERROR;
    }
    const char *end = start + numBytes;
    const int startIndex = parsePtr->tokenCount;
    // The text token being gathered is counted only once it is known to stay.
    RuxEnsureParseTokens(parsePtr, 1);
    Rux_Token *textPtr = &parsePtr->tokens[parsePtr->tokenCount];
    textPtr->type = RUX_TOKEN_TEXT;
    textPtr->start = start + 1;
    textPtr->componentCount = 0;

    int level = 1;
    for (const char *src = start + 1; src < end; src++) {
        src = NextBraceSpecial(src, end);
        if (src == end) {
            break;
        }
        switch (*src) {
        case '{':
            level++;
            break;
        case '}':
            if (--level == 0) {
                textPtr->length = static_cast<int>(src - textPtr->start);
                if (textPtr->length != 0 || parsePtr->tokenCount == startIndex) {
                    parsePtr->tokenCount++;
                }
                if (termPtr != nullptr) {
                    *termPtr = src + 1;
                }
                return RUX_OK;
            }
            break;
        case '\\': {
            int length;
            RuxParseBackslash(src, static_cast<int>(end - src), &length, nullptr);
            if (length > 1 && src[1] == '\n') {
                // The one substitution braces make: a continued line reads as
                // a single space, so it gets a token of its own.
                if (end - src == 2) {
                    parsePtr->incomplete = 1;
                }
                textPtr->length = static_cast<int>(src - textPtr->start);
                if (textPtr->length != 0) {
                    parsePtr->tokenCount++;
                }
                AddToken(parsePtr, RUX_TOKEN_BS, src, length);
                RuxEnsureParseTokens(parsePtr, 1);
                textPtr = &parsePtr->tokens[parsePtr->tokenCount];
                textPtr->type = RUX_TOKEN_TEXT;
                textPtr->start = src + length;
                textPtr->componentCount = 0;
            }
            src += length - 1;
            break;
        }
        default:
            break;
        }
    }

    ParseError(parsePtr, PARSE_MISSING_BRACE, "missing close-brace", start, 1);
    if (parsePtr->interp != nullptr) {
        // An unbalanced brace is most often one written in a comment, where
        // the parser of braced words does not treat it as commented out.
        bool openBrace = false;
        for (const char *p = end - 1; p > start; p--) {
            if (*p == '{') {
                openBrace = true;
            } else if (*p == '\n') {
                openBrace = false;
            } else if (*p == '#' && openBrace && RuxIsSpaceProc(p[-1])) {
                SetParseMessage(parsePtr,
                                "missing close-brace: possible unbalanced brace in comment");
                break;
            }
        }
    }
    Rux_FreeParse(parsePtr);
    return RUX_ERROR;
}

int Rux_ParseQuotedString(Rux_Interp *interp, const char *start, int numBytes,
                          Rux_Parse *parsePtr, int append, const char **termPtr) {
    if (!StartParse(interp, start, &numBytes, parsePtr, append)) {
        return RUX_ERROR;
    }
    const char *end = start + numBytes;
    if (ParseTokens(start + 1, numBytes - 1, CHAR_QUOTE, RUX_SUBST_ALL, parsePtr) != RUX_OK) {
        Rux_FreeParse(parsePtr);
        return RUX_ERROR;
    }
    if (parsePtr->terminator >= end) {
        ParseError(parsePtr, PARSE_MISSING_QUOTE, "missing \"", start, 1);
        Rux_FreeParse(parsePtr);
        return RUX_ERROR;
    }
    if (termPtr != nullptr) {
        *termPtr = parsePtr->terminator + 1;
    }
    return RUX_OK;
}

int Rux_CommandComplete(const char *script) {
    return CommandComplete(script, TextLength(script, -1));
}

int RuxObjCommandComplete(Rux_Obj *objPtr) {
    int length;
    const char *script = Rux_GetStringFromObj(objPtr, &length);
    return CommandComplete(script, length);
}

// Tokens for subst.  When the text does not parse, the error is saved for
// the caller to raise after the good prefix has been substituted, so that
// subst reports it at the place where substitution stopped.
void RuxSubstParse(Rux_Interp *interp, const char *bytes, int numBytes, int flags,
                   Rux_Parse *parsePtr, Rux_InterpState *statePtr) {
    numBytes = TextLength(bytes, numBytes);
    RuxParseInit(interp, bytes, numBytes, parsePtr);
    if (ParseTokens(bytes, numBytes, 0, flags, parsePtr) == RUX_OK) {
        return;
    }
    *statePtr = Rux_SaveInterpState(interp, RUX_ERROR);

    int length = numBytes;
    do {
        Rux_FreeParse(parsePtr);
        parsePtr->tokenCount = 0;
        parsePtr->errorKind = PARSE_OK;
        parsePtr->incomplete = 0;
        length = static_cast<int>(parsePtr->terminator - bytes);
    } while (ParseTokens(bytes, length, 0, flags, parsePtr) != RUX_OK);

    const char *term = parsePtr->terminator;
    switch (*term) {
    case '{':
        // A missing "}" in ${name}: the tokens before it stand.
        break;
    case '(':
        // An unfinished array index: drop the variable it belongs to, unless
        // the "(" follows a bare "$" and so was never part of a variable.
        if (term > bytes && term[-1] == '$') {
            break;
        }
        if (parsePtr->tokenCount < 2 ||
            parsePtr->tokens[parsePtr->tokenCount - 2].type != RUX_TOKEN_VARIABLE ||
            parsePtr->tokens[parsePtr->tokenCount - 1].type != RUX_TOKEN_TEXT) {
            Rux_Panic("RuxSubstParse: programming error");
        }
        parsePtr->tokenCount -= 2;
        break;
    case '[': {
        // Run the commands that parse before reporting the one that does not.
        const char *src = term + 1;
        const char *end = bytes + numBytes;
        const char *lastTerm = nullptr;
        ScratchParse nested;
        while (src < end) {
            if (Rux_ParseCommand(nullptr, src, static_cast<int>(end - src), 0, nested.get()) !=
                RUX_OK) {
                break;
            }
            Rux_FreeParse(nested.get());
            lastTerm = nested->terminator;
            src = nested->commandStart + nested->commandLength;
        }
        if (lastTerm != nullptr) {
            // Like "]", the last command's terminator closes the token.
            AddToken(parsePtr, RUX_TOKEN_COMMAND, term, static_cast<int>(lastTerm - term) + 1);
        }
        break;
    }
    default:
        Rux_Panic("bad parse in RuxSubstParse: %c", *term);
    }
}

int RuxIsLocalScalar(const char *name, int numBytes) {
    if (numBytes <= 0) {
        return 1;
    }
    const char *last = name + numBytes - 1;
    for (const char *p = name; p <= last; p++) {
        int type = CHAR_TYPE(*p);
        if (type != CHAR_NORMAL && type != CHAR_COMMAND_END) {
            return 0;
        }
        if (*p == '(') {
            if (*last == ')') {
                return 0;
            }
        } else if (*p == ':' && p < last && p[1] == ':') {
            return 0;
        }
    }
    return 1;
}

} // extern "C"
