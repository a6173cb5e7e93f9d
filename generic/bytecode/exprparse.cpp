// exprparse.cpp - the expression parser: expression text into a tree of
// operator nodes for the compiler, or into subexpression and operator tokens
// for callers of Rux_ParseExpr.
//
// One left-to-right pass of operator precedence.  An operator still waiting
// for its right operand sits on a stack threaded through the nodes' parent
// fields, so nesting costs nodes, never machine stack.  Operands that are
// words (variables, command substitutions, quoted and braced words) are read
// by the script parser's routines and stay in its token form; numbers and
// booleans become values on the literal list.
#include "ruxCompile.h"

#include <algorithm>
#include <array>
#include <climits>

static_assert(sizeof(ExprNode) == 16, "ExprNode: three ints and four bytes");
static_assert(BINARY_PLUS == 65 && END == 92 && UNARY_PLUS == 129 && BIT_NOT == 135 &&
                  NUMBER == 193 && QUOTED == 198,
              "lexeme codes are fixed");

namespace {

// The lexeme of a first byte below 128 when that byte decides it alone; 0
// when more text has to be examined.
constexpr std::array<unsigned char, 128> MakeLexemeTable() {
    std::array<unsigned char, 128> table{};
    for (int c = 0; c < 32; c++) {
        table[c] = INVALID;
    }
    for (unsigned char c : {' ', '#', '\'', ';', '@', '\\', ']', '_', '`', '}'}) {
        table[c] = INVALID;
    }
    table[127] = INVALID;
    table['"'] = QUOTED;
    table['$'] = VARIABLE;
    table['%'] = MOD;
    table['('] = OPEN_PAREN;
    table[')'] = CLOSE_PAREN;
    table['+'] = PLUS;
    table[','] = COMMA;
    table['-'] = MINUS;
    table['/'] = DIVIDE;
    table[':'] = COLON;
    table['?'] = QUESTION;
    table['['] = SCRIPT;
    table['^'] = BIT_XOR;
    table['{'] = BRACED;
    table['~'] = BIT_NOT;
    return table;
}

constexpr std::array<unsigned char, 128> Lexeme = MakeLexemeTable();

constexpr std::array<unsigned char, 136> MakePrecedenceTable() {
    std::array<unsigned char, 136> table{};
    auto set = [&table](int prec, std::initializer_list<unsigned char> lexemes) {
        for (unsigned char lexeme : lexemes) {
            table[lexeme] = static_cast<unsigned char>(prec);
        }
    };
    set(1, {END});
    set(2, {START});
    set(3, {CLOSE_PAREN});
    set(4, {OPEN_PAREN});
    set(5, {COMMA});
    set(6, {QUESTION, COLON});
    set(7, {OR});
    set(8, {AND});
    set(9, {BIT_OR});
    set(10, {BIT_XOR});
    set(11, {BIT_AND});
    set(12, {EQUAL, NEQ, STREQ, STRNEQ, IN_LIST, NOT_IN_LIST});
    set(13, {LESS, GREATER, LEQ, GEQ});
    set(14, {LEFT_SHIFT, RIGHT_SHIFT});
    set(15, {BINARY_PLUS, BINARY_MINUS});
    set(16, {MULT, DIVIDE, MOD});
    set(17, {EXPON});
    set(18, {UNARY_PLUS, UNARY_MINUS, FUNCTION, NOT, BIT_NOT});
    return table;
}

constexpr std::array<unsigned char, 136> prec = MakePrecedenceTable();

constexpr int kInitialNodes = 64;

// Quotes of the expression text show at most this many bytes of a piece;
// longer pieces are cut three bytes shorter and marked with an ellipsis.
constexpr int kLimit = 25;
constexpr int kCut = kLimit - 3;

constexpr bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(unsigned char c) { return IsLetter(c) || IsDigit(c); }
constexpr bool IsNameByte(unsigned char c) { return IsAlnum(c) || c == '_'; }

// Decodes one character without reading past the counted text: an incomplete
// sequence at its end is decoded from a copy padded with NULs.
int DecodeChar(const char *src, int rest, Rux_UniChar *chPtr) {
    if (rest < RUX_UTF_MAX && !Rux_UtfCharComplete(src, rest)) {
        char copy[RUX_UTF_MAX + 1] = {};
        memcpy(copy, src, static_cast<size_t>(rest));
        int used = RuxUtfToUniChar(copy, chPtr);
        return used > rest ? rest : used;
    }
    return RuxUtfToUniChar(src, chPtr);
}

// "eq", "ne", "in" and "ni" are operators only when no letter follows, so
// that names such as "int" and "index" stay words.
unsigned char WordOperator(const char *src, int numBytes) {
    if (numBytes < 2 || (numBytes > 2 && IsLetter(static_cast<unsigned char>(src[2])))) {
        return 0;
    }
    switch (src[0]) {
    case 'e':
        return src[1] == 'q' ? STREQ : 0;
    case 'n':
        return src[1] == 'e' ? STRNEQ : src[1] == 'i' ? NOT_IN_LIST : 0;
    case 'i':
        return src[1] == 'n' ? IN_LIST : 0;
    default:
        return 0;
    }
}

void DropValue(Rux_Obj *objPtr) {
    if (objPtr != nullptr) {
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
    }
}

// Appends up to 24 bytes whole; a longer piece is cut to 22 at a character
// boundary and followed by "...".
void AppendCut(Rux_Obj *objPtr, const char *bytes, int length) {
    if (length < kLimit) {
        Rux_AppendToObj(objPtr, bytes, length);
        return;
    }
    Rux_AppendToObj(objPtr, bytes, RuxCutAtCharBoundary(bytes, length, kCut));
    Rux_AppendToObj(objPtr, "...", 3);
}

void AddToken(Rux_Parse *parsePtr, int type, const char *start, int length, int components) {
    RuxEnsureParseTokens(parsePtr, 1);
    Rux_Token *tokenPtr = &parsePtr->tokens[parsePtr->tokenCount++];
    tokenPtr->type = type;
    tokenPtr->start = start;
    tokenPtr->length = length;
    tokenPtr->componentCount = components;
}

class ExprParser {
  public:
    ExprParser(Rux_Interp *interp, const char *text, int length, Rux_Obj *litList,
               Rux_Obj *funcList, Rux_Parse *parsePtr, bool parseOnly)
        : interp_(interp), text_(text), textLength_(length), litList_(litList),
          funcList_(funcList), parsePtr_(parsePtr), parseOnly_(parseOnly), start_(text),
          numBytes_(length) {}
    ~ExprParser() {
        Rux_Free(reinterpret_cast<char *>(nodes_));
        DropValue(literal_);
        if (message_ != nullptr) {
            Rux_DecrRefCount(message_);
        }
    }
    ExprParser(const ExprParser &) = delete;
    ExprParser &operator=(const ExprParser &) = delete;

    // The finished tree, which the caller then owns, or null after an error.
    ExprNode *Parse();
    const char *ErrorPosition() const { return start_; }
    // Leaves the message, error information and error code in the interpreter.
    void Report();

  private:
    ExprNode *Fail(const char *message, const char *code, bool marked);
    ExprNode *Fail(Rux_Obj *message, const char *code);
    ExprNode *FailBareword();
    ExprNode *FailWord();
    bool GrowNodes();
    bool ParseWord(unsigned char lexeme, int *operandPtr);
    int ParseCommandSubst();
    int Constant(int operand) const {
        return operand >= 0 ? nodes_[operand].constant : operand == OT_LITERAL;
    }

    Rux_Interp *interp_;
    const char *text_;
    int textLength_;
    Rux_Obj *litList_;
    Rux_Obj *funcList_;
    Rux_Parse *parsePtr_;
    bool parseOnly_;

    ExprNode *nodes_ = nullptr;
    int nodesAvailable_ = 0;
    int nodesUsed_ = 0;

    // The lexeme being handled: where it starts, its length, its value.
    const char *start_;
    int numBytes_;
    int scanned_ = 0;
    Rux_Obj *literal_ = nullptr;

    // What went wrong; a null message stands for the interpreter result,
    // which a failing word parser left.
    Rux_Obj *message_ = nullptr;
    const char *code_ = nullptr;
    const char *subCode_ = nullptr;
    bool marked_ = false;
    bool bareword_ = false;
};

ExprNode *ExprParser::Fail(const char *message, const char *code, bool marked) {
    if (marked) {
        // The quote shows the mark at the position instead of the lexeme.
        marked_ = true;
        scanned_ = 0;
    }
    return Fail(Rux_NewStringObj(message, -1), code);
}

ExprNode *ExprParser::Fail(Rux_Obj *message, const char *code) {
    message_ = message;
    Rux_IncrRefCount(message_);
    code_ = code;
    return nullptr;
}

ExprNode *ExprParser::FailBareword() {
    Rux_Obj *message = Rux_NewStringObj("invalid bareword \"", -1);
    AppendCut(message, start_, scanned_);
    Rux_AppendToObj(message, "\"", 1);
    bareword_ = true;
    if (start_[0] == '0') {
        // A word that starts like a number and stops at a digit was most
        // likely meant as one: 0b12, 09, 0o8.
        const char *end = start_;
        const char *wordEnd = start_ + scanned_;
        RuxParseNumber(nullptr, nullptr, nullptr, start_, scanned_, &end, 0);
        if (end == start_ + 1 || (end < wordEnd && IsDigit(static_cast<unsigned char>(*end)))) {
            unsigned char second = scanned_ > 1 ? static_cast<unsigned char>(start_[1]) : 0;
            if (second == 'b') {
                subCode_ = "BINARY";
            } else if (second == 'o' || IsDigit(second)) {
                subCode_ = "OCTAL";
            }
            if (subCode_ != nullptr) {
                parsePtr_->errorKind = PARSE_BAD_NUMBER;
            }
        }
    }
    return Fail(message, subCode_ != nullptr ? "BADNUMBER" : "BAREWORD");
}

// A script parser's routine failed: it left the error kind, the position it
// blames and, through the record's interpreter, the message.
ExprNode *ExprParser::FailWord() {
    start_ = parsePtr_->terminator;
    scanned_ = parsePtr_->incomplete ? 1 : 0;
    code_ = parsePtr_->incomplete ? "UNBALANCED" : nullptr;
    return nullptr;
}

bool ExprParser::GrowNodes() {
    // Byte counts are unsigned ints; past this the multiplication would wrap.
    constexpr long kMaxNodes = UINT_MAX / sizeof(ExprNode);
    long size = std::min<long>(2L * nodesUsed_, kMaxNodes);
    ExprNode *newPtr = nullptr;
    while (size > nodesUsed_) {
        newPtr = reinterpret_cast<ExprNode *>(Rux_AttemptRealloc(
            reinterpret_cast<char *>(nodes_), static_cast<unsigned>(size * sizeof(ExprNode))));
        if (newPtr != nullptr) {
            break;
        }
        size = nodesUsed_ + (size - nodesUsed_) / 2;
    }
    if (newPtr == nullptr) {
        scanned_ = 0;
        Fail("not enough memory to parse expression", "NOMEM", false);
        return false;
    }
    nodes_ = newPtr;
    nodesAvailable_ = static_cast<int>(size);
    return true;
}

// Reads the commands after "[" up to the "]" that ends one of them outside
// any unfinished construct, and adds one command token over both brackets.
int ExprParser::ParseCommandSubst() {
    const char *end = start_ + numBytes_;
    const char *src = start_ + 1;
    Rux_Parse nested;
    for (;;) {
        if (Rux_ParseCommand(interp_, src, static_cast<int>(end - src), 1, &nested) != RUX_OK) {
            parsePtr_->errorKind = nested.errorKind;
            parsePtr_->terminator = nested.terminator;
            parsePtr_->incomplete = nested.incomplete;
            FailWord();
            return RUX_ERROR;
        }
        src = nested.commandStart + nested.commandLength;
        Rux_FreeParse(&nested);
        if (nested.terminator < end && *nested.terminator == ']' && !nested.incomplete) {
            break;
        }
        if (src == end) {
            parsePtr_->errorKind = PARSE_MISSING_BRACKET;
            parsePtr_->incomplete = 1;
            scanned_ = 1;
            Fail("missing close-bracket", "UNBALANCED", false);
            return RUX_ERROR;
        }
    }
    scanned_ = static_cast<int>(src - start_);
    AddToken(parsePtr_, RUX_TOKEN_COMMAND, start_, scanned_, 0);
    return RUX_OK;
}

// An operand that is a word: its tokens follow a word token in the parse
// record, unless compiling and its value is fixed by its text, when it joins
// the literals instead.
bool ExprParser::ParseWord(unsigned char lexeme, int *operandPtr) {
    const int wordIndex = parsePtr_->tokenCount;
    AddToken(parsePtr_, RUX_TOKEN_WORD, start_, 0, 0);
    const char *termPtr = nullptr;
    int code = RUX_OK;
    switch (lexeme) {
    case QUOTED:
        code = Rux_ParseQuotedString(nullptr, start_, numBytes_, parsePtr_, 1, &termPtr);
        break;
    case BRACED:
        code = Rux_ParseBraces(nullptr, start_, numBytes_, parsePtr_, 1, &termPtr);
        break;
    case VARIABLE:
        code = Rux_ParseVarName(nullptr, start_, numBytes_, parsePtr_, 1);
        if (code == RUX_OK) {
            const Rux_Token *varPtr = &parsePtr_->tokens[wordIndex + 1];
            if (varPtr->type != RUX_TOKEN_VARIABLE) {
                scanned_ = 1;
                Fail("invalid character \"$\"", "BADCHAR", false);
                return false;
            }
            termPtr = start_ + varPtr->length;
        }
        break;
    default: // SCRIPT
        if (ParseCommandSubst() != RUX_OK) {
            return false;
        }
        termPtr = start_ + scanned_;
        break;
    }
    if (code != RUX_OK) {
        FailWord();
        return false;
    }
    scanned_ = static_cast<int>(termPtr - start_);
    Rux_Token *wordPtr = &parsePtr_->tokens[wordIndex];
    wordPtr->length = scanned_;
    wordPtr->componentCount = parsePtr_->tokenCount - (wordIndex + 1);
    if (!parseOnly_ && (lexeme == QUOTED || lexeme == BRACED) &&
        RuxWordKnownAtCompileTime(wordPtr, nullptr)) {
        Rux_Obj *value = Rux_NewObj();
        RuxWordKnownAtCompileTime(wordPtr, value);
        Rux_ListObjAppendElement(nullptr, litList_, value);
        parsePtr_->tokenCount = wordIndex;
        *operandPtr = OT_LITERAL;
    } else {
        *operandPtr = OT_TOKENS;
    }
    return true;
}

ExprNode *ExprParser::Parse() {
    nodes_ = reinterpret_cast<ExprNode *>(Rux_AttemptAlloc(kInitialNodes * sizeof(ExprNode)));
    if (nodes_ == nullptr) {
        return Fail("not enough memory to parse expression", "NOMEM", false);
    }
    nodesAvailable_ = kInitialNodes;
    nodes_[0] = {OT_EMPTY, OT_EMPTY, -1, START, prec[START], MARK_RIGHT, 1};
    nodesUsed_ = 1;

    int incomplete = 0;      // top of the stack of nodes missing a right operand
    int complete = OT_EMPTY; // the newest finished subtree
    int lastParsed = 0;      // a node index after an operator, an operand code after an operand

    for (;;) {
        int white = RuxParseAllWhiteSpace(start_, numBytes_);
        start_ += white;
        numBytes_ -= white;
        if (nodesUsed_ >= nodesAvailable_ && !GrowNodes()) {
            return nullptr;
        }
        unsigned char lexeme;
        scanned_ = ParseLexeme(start_, numBytes_, &lexeme, &literal_);

        switch (lexeme) {
        case INVALID: {
            Rux_Obj *message = Rux_NewStringObj("invalid character \"", -1);
            Rux_AppendToObj(message, start_, scanned_);
            Rux_AppendToObj(message, "\"", 1);
            return Fail(message, "BADCHAR");
        }
        case INCOMPLETE: {
            Rux_Obj *message = Rux_NewStringObj("incomplete operator \"", -1);
            Rux_AppendToObj(message, start_, scanned_);
            Rux_AppendToObj(message, "\"", 1);
            return Fail(message, "PARTOP");
        }
        case BAREWORD: {
            const char *after = start_ + scanned_;
            int rest = numBytes_ - scanned_;
            int skip = RuxParseAllWhiteSpace(after, rest);
            if (skip < rest && after[skip] == '(') {
                lexeme = FUNCTION;
                Rux_ListObjAppendElement(nullptr, funcList_, literal_);
                literal_ = nullptr;
            } else {
                int ignored;
                if (Rux_GetBooleanFromObj(nullptr, literal_, &ignored) != RUX_OK) {
                    return FailBareword();
                }
                lexeme = BOOLEAN;
            }
            break;
        }
        case PLUS:
        case MINUS:
            // After an operator (or at the start) a sign, after an operand an operation.
            if (lastParsed >= 0) {
                lexeme = lexeme == PLUS ? UNARY_PLUS : UNARY_MINUS;
            } else {
                lexeme = lexeme == PLUS ? BINARY_PLUS : BINARY_MINUS;
            }
            break;
        default:
            break;
        }

        switch (EXPR_CATEGORY(lexeme)) {
        case EXPR_LEAF: {
            if (lastParsed < 0) {
                return Fail("missing operator at _@_", "MISSING", true);
            }
            if (lexeme == NUMBER || lexeme == BOOLEAN) {
                Rux_ListObjAppendElement(nullptr, litList_, literal_);
                literal_ = nullptr;
                complete = lastParsed = OT_LITERAL;
                break;
            }
            if (!ParseWord(lexeme, &complete)) {
                return nullptr;
            }
            lastParsed = complete;
            break;
        }

        case EXPR_UNARY: {
            if (lastParsed < 0) {
                return Fail("missing operator at _@_", "MISSING", true);
            }
            // A function call is never folded: its command may differ at run time.
            const unsigned char constant = lexeme != FUNCTION;
            nodes_[nodesUsed_] = {OT_EMPTY, OT_EMPTY, incomplete, lexeme,
                                  prec[lexeme], MARK_RIGHT, constant};
            incomplete = lastParsed = nodesUsed_++;
            break;
        }

        default: { // EXPR_BINARY, including ")", "," and the end
            if (lastParsed >= 0) {
                // An operator where an operand belongs: say which one is missing.
                const ExprNode &last = nodes_[lastParsed];
                if (lexeme == CLOSE_PAREN && last.lexeme == OPEN_PAREN) {
                    if (nodes_[lastParsed - 1].lexeme == FUNCTION) {
                        // f(): no arguments; the ")" is read again as a
                        // closing paren after an operand.
                        complete = lastParsed = OT_EMPTY;
                        continue;
                    }
                    return Fail("empty subexpression at _@_", "EMPTY", true);
                }
                if (last.precedence > prec[lexeme]) {
                    if (last.lexeme == OPEN_PAREN) {
                        parsePtr_->errorKind = PARSE_MISSING_PAREN;
                        return Fail("unbalanced open paren", "UNBALANCED", false);
                    }
                    if (last.lexeme == COMMA) {
                        return Fail("missing function argument at _@_", "MISSING", true);
                    }
                    if (last.lexeme == START) {
                        return Fail("empty expression", "EMPTY", false);
                    }
                } else if (lexeme == CLOSE_PAREN) {
                    return Fail("unbalanced close paren", "UNBALANCED", false);
                } else if (lexeme == COMMA && last.lexeme == OPEN_PAREN &&
                           nodes_[lastParsed - 1].lexeme == FUNCTION) {
                    return Fail("missing function argument at _@_", "UNBALANCED", true);
                }
                return Fail("missing operand at _@_", "MISSING", true);
            }

            // Every waiting operator that binds at least as tightly takes the
            // finished subtree as its right operand and becomes the subtree.
            int reduced = -1;
            for (;;) {
                ExprNode &node = nodes_[incomplete];
                const bool completeIsColon = complete >= 0 && nodes_[complete].lexeme == COLON;
                if (node.precedence < prec[lexeme]) {
                    break;
                }
                if (node.precedence == prec[lexeme]) {
                    // "**" groups to the right; "?" waits for its ":" branch,
                    // and a ":" branch may hold a further "?".
                    if (lexeme == EXPON || (node.lexeme == QUESTION && !completeIsColon) ||
                        (node.lexeme == COLON && lexeme == QUESTION)) {
                        break;
                    }
                }
                if (node.lexeme == OPEN_PAREN && lexeme != CLOSE_PAREN) {
                    parsePtr_->errorKind = PARSE_MISSING_PAREN;
                    return Fail("unbalanced open paren", "UNBALANCED", false);
                }
                if (node.lexeme == QUESTION && !completeIsColon) {
                    return Fail("missing operator \":\" at _@_", "MISSING", true);
                }
                if (completeIsColon && node.lexeme != QUESTION) {
                    return Fail("unexpected operator \":\" without preceding \"?\"", "SURPRISE",
                                false);
                }
                node.right = complete;
                if (complete >= 0) {
                    nodes_[complete].parent = incomplete;
                }
                node.constant &= Constant(complete);
                if ((node.lexeme == QUESTION || node.lexeme == FUNCTION) && complete >= 0) {
                    // The branches, or the arguments, fold only with their operator.
                    nodes_[complete].constant = node.constant;
                }
                if (incomplete == 0) {
                    ExprNode *tree = nodes_;
                    nodes_ = nullptr;
                    return tree;
                }
                complete = reduced = incomplete;
                incomplete = node.parent;
                if (node.lexeme == OPEN_PAREN) {
                    break;
                }
            }

            if (lexeme == CLOSE_PAREN) {
                if (reduced < 0 || nodes_[reduced].lexeme != OPEN_PAREN) {
                    return Fail("unbalanced close paren", "UNBALANCED", false);
                }
                // The parenthesised subtree is now an operand; ")" makes no node.
                break;
            }
            if (lexeme == COMMA && (nodes_[incomplete].lexeme != OPEN_PAREN ||
                                    nodes_[incomplete - 1].lexeme != FUNCTION)) {
                return Fail("unexpected \",\" outside function argument list", "SURPRISE", false);
            }
            if (complete >= 0 && nodes_[complete].lexeme == COLON) {
                return Fail("unexpected operator \":\" without preceding \"?\"", "SURPRISE", false);
            }
            const unsigned char constant = lexeme != COMMA && Constant(complete);
            nodes_[nodesUsed_] = {complete, OT_EMPTY, incomplete, lexeme,
                                  prec[lexeme], MARK_LEFT, constant};
            if (complete >= 0) {
                nodes_[complete].parent = nodesUsed_;
            }
            incomplete = lastParsed = nodesUsed_++;
            break;
        }
        }

        start_ += scanned_;
        numBytes_ -= scanned_;
    }
}

void ExprParser::Report() {
    if (message_ == nullptr) {
        int length;
        const char *bytes = Rux_GetStringFromObj(Rux_GetObjResult(interp_), &length);
        message_ = Rux_NewStringObj(bytes, length);
        Rux_IncrRefCount(message_);
    }
    Rux_Obj *message = message_;

    // The text around the error: what comes before it, the lexeme blamed,
    // the mark for messages that point at a position, what follows.
    Rux_AppendToObj(message, "\nin expression \"", -1);
    const int before = static_cast<int>(start_ - text_);
    if (before >= kLimit) {
        const char *from = start_ - kCut;
        while (from < start_ && (static_cast<unsigned char>(*from) & 0xC0) == 0x80) {
            from++;
        }
        Rux_AppendToObj(message, "...", 3);
        Rux_AppendToObj(message, from, static_cast<int>(start_ - from));
    } else {
        Rux_AppendToObj(message, text_, before);
    }
    AppendCut(message, start_, scanned_);
    if (marked_) {
        Rux_AppendToObj(message, "_@_", 3);
    }
    AppendCut(message, start_ + scanned_, textLength_ - before - scanned_);
    Rux_AppendToObj(message, "\"", 1);

    if (bareword_) {
        Rux_AppendToObj(message, ";\nshould be \"$", -1);
        AppendCut(message, start_, scanned_);
        Rux_AppendToObj(message, "\" or \"{", -1);
        AppendCut(message, start_, scanned_);
        Rux_AppendToObj(message, "}\" or \"", -1);
        AppendCut(message, start_, scanned_);
        Rux_AppendToObj(message, "(...)\" or ...", -1);
        if (subCode_ != nullptr) {
            Rux_AppendToObj(message,
                            subCode_[0] == 'B' ? " (invalid binary number?)"
                                               : " (invalid octal number?)",
                            -1);
        }
    }
    Rux_SetObjResult(interp_, message);

    Rux_Obj *info = Rux_NewStringObj("\n    (parsing expression \"", -1);
    Rux_IncrRefCount(info);
    AppendCut(info, text_, textLength_);
    Rux_AppendToObj(info, "\")", 2);
    Rux_AppendObjToErrorInfo(interp_, info);
    Rux_DecrRefCount(info);

    Rux_SetErrorCode(interp_, "RUX", "PARSE", "EXPR", code_, subCode_, nullptr);
}

// One subexpression token with its operator token after it; the operator's
// place is filled in when the walk reaches its text, the subexpression's
// extent when the walk leaves it.  Returns the subexpression's index.
int AddSubExpr(Rux_Parse *parsePtr, const char *start) {
    RuxEnsureParseTokens(parsePtr, 2);
    int index = parsePtr->tokenCount;
    AddToken(parsePtr, RUX_TOKEN_SUB_EXPR, start, 0, 0);
    AddToken(parsePtr, RUX_TOKEN_OPERATOR, start, 0, 0);
    return index;
}

// "(", "," and ":" only shape the tree; the start node is its root.
constexpr bool HasTokens(unsigned char lexeme) {
    return lexeme != START && lexeme != OPEN_PAREN && lexeme != COMMA && lexeme != COLON;
}

} // namespace

extern "C" {

int ParseLexeme(const char *start, int numBytes, unsigned char *lexemePtr,
                Rux_Obj **literalPtr) {
    if (numBytes == 0) {
        *lexemePtr = END;
        return 0;
    }
    const unsigned char byte = static_cast<unsigned char>(start[0]);
    if (byte < 128 && Lexeme[byte] != 0) {
        *lexemePtr = Lexeme[byte];
        return 1;
    }
    const char next = numBytes > 1 ? start[1] : '\0';
    switch (byte) {
    case '!':
        *lexemePtr = next == '=' ? NEQ : NOT;
        return next == '=' ? 2 : 1;
    case '&':
        *lexemePtr = next == '&' ? AND : BIT_AND;
        return next == '&' ? 2 : 1;
    case '*':
        *lexemePtr = next == '*' ? EXPON : MULT;
        return next == '*' ? 2 : 1;
    case '=':
        *lexemePtr = next == '=' ? EQUAL : INCOMPLETE;
        return next == '=' ? 2 : 1;
    case '|':
        *lexemePtr = next == '|' ? OR : BIT_OR;
        return next == '|' ? 2 : 1;
    case '<':
        *lexemePtr = next == '<' ? LEFT_SHIFT : next == '=' ? LEQ : LESS;
        return next == '<' || next == '=' ? 2 : 1;
    case '>':
        *lexemePtr = next == '>' ? RIGHT_SHIFT : next == '=' ? GEQ : GREATER;
        return next == '>' || next == '=' ? 2 : 1;
    case 'e':
    case 'i':
    case 'n':
        if (unsigned char op = WordOperator(start, numBytes)) {
            *lexemePtr = op;
            return 2;
        }
        break;
    default:
        break;
    }

    const char *const textEnd = start + numBytes;
    Rux_Obj *literal = literalPtr != nullptr ? Rux_NewObj() : nullptr;
    const char *end = start;
    if (RuxParseNumber(nullptr, literal, nullptr, start, numBytes, &end, NUMBER_NO_WHITESPACE) ==
        RUX_OK) {
        bool isNumber = end == textEnd || !IsNameByte(static_cast<unsigned char>(*end));
        if (!isNumber) {
            // Integers are written in letters and digits alone, so a byte of
            // anything else marks a double such as 1.5 or NaN(1), which no
            // name can continue.  Otherwise the number stands only before a
            // word operator (1eq1); in every other case the whole run is one
            // bareword, so Inf followed by letters can still name a function.
            auto notAlnum = [](char c) { return !IsAlnum(static_cast<unsigned char>(c)); };
            isNumber = std::any_of(start, end, notAlnum) ||
                       WordOperator(end, static_cast<int>(textEnd - end)) != 0;
        }
        if (isNumber) {
            const int length = static_cast<int>(end - start);
            if (literal != nullptr) {
                // The scanner fills in the internal form only; the text is
                // the number as written.
                RuxFreeString(literal);
                literal->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
                memcpy(literal->bytes, start, static_cast<size_t>(length));
                literal->bytes[length] = '\0';
                literal->length = length;
                *literalPtr = literal;
            }
            *lexemePtr = NUMBER;
            return length;
        }
    }

    Rux_UniChar ch;
    const char *p = start + DecodeChar(start, numBytes, &ch);
    if (!IsAlnum(static_cast<unsigned char>(ch & 0xFF))) {
        DropValue(literal);
        *lexemePtr = INVALID;
        return static_cast<int>(p - start);
    }
    while (p < textEnd) {
        int used = DecodeChar(p, static_cast<int>(textEnd - p), &ch);
        if (!IsNameByte(static_cast<unsigned char>(ch & 0xFF))) {
            break;
        }
        p += used;
    }
    const int length = static_cast<int>(p - start);
    if (literal != nullptr) {
        Rux_SetStringObj(literal, start, length);
        *literalPtr = literal;
    }
    *lexemePtr = BAREWORD;
    return length;
}

int ParseExpr(Rux_Interp *interp, const char *start, int numBytes, ExprNode **opTreePtr,
              Rux_Obj *litList, Rux_Obj *funcList, Rux_Parse *parsePtr, int parseOnly) {
    if (start == nullptr) {
        start = "";
        numBytes = 0;
    } else if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(start));
    }
    RuxParseInit(interp, start, numBytes, parsePtr);
    ExprParser parser(interp, start, numBytes, litList, funcList, parsePtr, parseOnly != 0);
    ExprNode *tree = parser.Parse();
    if (tree != nullptr) {
        *opTreePtr = tree;
        return RUX_OK;
    }
    Rux_FreeParse(parsePtr);
    parsePtr->tokenCount = 0;
    if (parsePtr->errorKind == PARSE_OK) {
        parsePtr->errorKind = PARSE_SYNTAX;
    }
    parsePtr->terminator = parser.ErrorPosition();
    if (interp != nullptr) {
        parser.Report();
    }
    return RUX_ERROR;
}

void ConvertTreeToTokens(const char *start, int numBytes, ExprNode *nodes, Rux_Token *tokenPtr,
                         Rux_Parse *parsePtr) {
    const char *const end = start + numBytes;
    auto skipWhiteSpace = [&start, end] {
        start += RuxParseAllWhiteSpace(start, static_cast<int>(end - start));
    };
    // Steps over the operator at the text position, noting where it lies.
    auto scanOperator = [&](Rux_Token *operatorPtr) {
        skipWhiteSpace();
        unsigned char lexeme;
        int scanned = ParseLexeme(start, static_cast<int>(end - start), &lexeme, nullptr);
        if (operatorPtr != nullptr) {
            operatorPtr->start = start;
            operatorPtr->length = scanned;
        }
        start += scanned;
    };

    // A node's left field, once its left operand is under way, holds the
    // index of its subexpression token.
    ExprNode *nodePtr = nodes;
    for (;;) {
        const bool tokens = HasTokens(nodePtr->lexeme);
        int operand;
        switch (nodePtr->mark) {
        case MARK_LEFT:
            operand = nodePtr->left;
            if (tokens) {
                skipWhiteSpace();
                nodePtr->left = AddSubExpr(parsePtr, start);
            }
            nodePtr->mark = MARK_RIGHT;
            break;
        case MARK_RIGHT:
            operand = nodePtr->right;
            if (EXPR_CATEGORY(nodePtr->lexeme) == EXPR_UNARY) {
                if (tokens) {
                    skipWhiteSpace();
                    nodePtr->left = AddSubExpr(parsePtr, start);
                }
                if (nodePtr->lexeme != START) {
                    scanOperator(tokens ? &parsePtr->tokens[nodePtr->left + 1] : nullptr);
                }
            } else {
                scanOperator(tokens ? &parsePtr->tokens[nodePtr->left + 1] : nullptr);
            }
            nodePtr->mark = MARK_PARENT;
            break;
        default:
            if (nodePtr->lexeme == OPEN_PAREN) {
                scanOperator(nullptr);
            }
            if (tokens) {
                Rux_Token *subExprPtr = &parsePtr->tokens[nodePtr->left];
                subExprPtr->length = static_cast<int>(start - subExprPtr->start);
                subExprPtr->componentCount = parsePtr->tokenCount - (nodePtr->left + 1);
            }
            if (nodePtr == nodes) {
                return;
            }
            nodePtr = nodes + nodePtr->parent;
            continue;
        }

        if (operand >= 0) {
            nodePtr = nodes + operand;
            continue;
        }
        if (operand == OT_LITERAL) {
            skipWhiteSpace();
            unsigned char lexeme;
            int scanned = ParseLexeme(start, static_cast<int>(end - start), &lexeme, nullptr);
            RuxEnsureParseTokens(parsePtr, 2);
            AddToken(parsePtr, RUX_TOKEN_SUB_EXPR, start, scanned, 1);
            AddToken(parsePtr, RUX_TOKEN_TEXT, start, scanned, 0);
            start += scanned;
        } else if (operand == OT_TOKENS) {
            const int toCopy = tokenPtr->componentCount + 1;
            if (tokenPtr->componentCount == tokenPtr[1].componentCount + 1) {
                // One element: the word token itself becomes the subexpression.
                RuxEnsureParseTokens(parsePtr, toCopy);
                Rux_Token *copyPtr = &parsePtr->tokens[parsePtr->tokenCount];
                memcpy(copyPtr, tokenPtr, static_cast<size_t>(toCopy) * sizeof(Rux_Token));
                copyPtr->type = RUX_TOKEN_SUB_EXPR;
                parsePtr->tokenCount += toCopy;
            } else {
                RuxEnsureParseTokens(parsePtr, toCopy + 1);
                AddToken(parsePtr, RUX_TOKEN_SUB_EXPR, tokenPtr->start, tokenPtr->length, toCopy);
                memcpy(&parsePtr->tokens[parsePtr->tokenCount], tokenPtr,
                       static_cast<size_t>(toCopy) * sizeof(Rux_Token));
                parsePtr->tokenCount += toCopy;
            }
            start = tokenPtr->start + tokenPtr->length;
            tokenPtr += toCopy;
        }
    }
}

int Rux_ParseExpr(Rux_Interp *interp, const char *start, int numBytes, Rux_Parse *parsePtr) {
    if (start == nullptr) {
        start = "";
        numBytes = 0;
    } else if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(start));
    }
    Rux_Obj *litList = Rux_NewObj();
    Rux_Obj *funcList = Rux_NewObj();
    Rux_IncrRefCount(litList);
    Rux_IncrRefCount(funcList);
    Rux_Parse exprParse;
    ExprNode *opTree = nullptr;
    int code = ParseExpr(interp, start, numBytes, &opTree, litList, funcList, &exprParse, 1);
    RuxParseInit(interp, start, numBytes, parsePtr);
    if (code == RUX_OK) {
        ConvertTreeToTokens(start, numBytes, opTree, exprParse.tokens, parsePtr);
    } else {
        parsePtr->terminator = exprParse.terminator;
        parsePtr->errorKind = exprParse.errorKind;
    }
    Rux_FreeParse(&exprParse);
    Rux_DecrRefCount(funcList);
    Rux_DecrRefCount(litList);
    Rux_Free(reinterpret_cast<char *>(opTree));
    return code;
}

} // extern "C"
