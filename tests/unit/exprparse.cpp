// exprparse.cpp - the expression parser: lexemes, tree shapes (precedence,
// association, the conditional, function calls), the token form handed to
// Rux_ParseExpr callers, and syntax errors with their messages, quotes of
// the text, error codes and error kinds.
#include "bytecode/ruxCompile.h"

#include <gtest/gtest.h>

#include "support.h"
#include <map>
#include <string>
#include <vector>

namespace {

std::string Str(Rux_Obj *objPtr) {
    int length;
    // The counted length is used, so a NUL byte inside the value does not cut the string short.
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

// The keys are the lexemes of finished trees, in which the plain PLUS and MINUS of the lexer have
// become unary or binary ones; "u+" and "u-" keep them apart in the output. The lookup uses at(),
// so a lexeme that is absent here throws and fails the test.
const std::map<int, std::string> kOperatorNames = {
    {BINARY_PLUS, "+"},  {BINARY_MINUS, "-"}, {COMMA, ","},      {MULT, "*"},
    {DIVIDE, "/"},       {MOD, "%"},          {LESS, "<"},       {GREATER, ">"},
    {BIT_AND, "&"},      {BIT_XOR, "^"},      {BIT_OR, "|"},     {QUESTION, "?"},
    {COLON, ":"},        {LEFT_SHIFT, "<<"},  {RIGHT_SHIFT, ">>"}, {LEQ, "<="},
    {GEQ, ">="},         {EQUAL, "=="},       {NEQ, "!="},       {AND, "&&"},
    {OR, "||"},          {STREQ, "eq"},       {STRNEQ, "ne"},    {EXPON, "**"},
    {IN_LIST, "in"},     {NOT_IN_LIST, "ni"}, {UNARY_PLUS, "u+"}, {UNARY_MINUS, "u-"},
    {OPEN_PAREN, "()"},  {NOT, "!"},          {BIT_NOT, "~"},
};

// A parsed expression with everything ParseExpr hands back, freed at the end.
class Tree {
  public:
    // The text is moved into a member because the tokens in parse point into it. Both lists start
    // without a reference, so one is taken here for the destructor to give back.
    Tree(Rux_Interp *interp, std::string text, bool parseOnly) : text_(std::move(text)) {
        Rux_IncrRefCount(literals_);
        Rux_IncrRefCount(functions_);
        code = ParseExpr(interp, text_.data(), static_cast<int>(text_.size()), &nodes, literals_,
                         functions_, &parse, parseOnly);
    }
    ~Tree() {
        Rux_FreeParse(&parse);
        // The node array is handed over only when parsing succeeds; after a failure this passes a
        // null pointer.
        Rux_Free(reinterpret_cast<char *>(code == RUX_OK ? nodes : nullptr));
        Rux_DecrRefCount(literals_);
        Rux_DecrRefCount(functions_);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    // The tree as nested lists: (operator operands...), literals as their
    // text, words as written, function calls as name(arguments).
    std::string Shape() {
        // The nodes say only that an operand is a literal or a word, not which one, so the walk
        // takes the next entry from each list as it goes. Resetting the positions lets Shape be
        // called again on the same tree. It needs a successful parse, because nodes[0], the start
        // node, leads to the root.
        literalIndex_ = functionIndex_ = 0;
        wordToken_ = parse.tokens;
        return Describe(nodes[0].right);
    }
    std::vector<std::string> Literals() { return Elements(literals_); }
    std::vector<std::string> Functions() { return Elements(functions_); }

    int code;
    ExprNode *nodes = nullptr;
    Rux_Parse parse;

  private:
    static std::vector<std::string> Elements(Rux_Obj *list) {
        int count;
        Rux_Obj **elements;
        // The elements still belong to the list, which is why their text is copied out at once.
        Rux_ListObjGetElements(nullptr, list, &count, &elements);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) {
            out.push_back(Str(elements[i]));
        }
        return out;
    }

    std::string Describe(int operand) {
        // An operand is either the index of a node or one of the OT_ codes. The empty one stands
        // for the missing arguments of a call such as f().
        if (operand == OT_EMPTY) {
            return "";
        }
        if (operand == OT_LITERAL) {
            Rux_Obj *value;
            Rux_ListObjIndex(nullptr, literals_, literalIndex_++, &value);
            return Str(value);
        }
        if (operand == OT_TOKENS) {
            std::string word(wordToken_->start, static_cast<size_t>(wordToken_->length));
            // A word token is followed by its componentCount parts, so one more than that leads to
            // the next word. For "a $b" the parts are a text, a variable and the variable's name,
            // and the step is 4.
            wordToken_ += wordToken_->componentCount + 1;
            return word;
        }
        const ExprNode &node = nodes[operand];
        if (node.lexeme == FUNCTION) {
            Rux_Obj *name;
            // The name is fetched before the arguments are described, so in f(g(1), 2) the outer
            // call takes "f" and the nested one then takes "g".
            Rux_ListObjIndex(nullptr, functions_, functionIndex_++, &name);
            // The right operand of a function node is its open paren. Going straight to what is
            // inside keeps the paren from being shown as a grouping "(() ...)".
            const ExprNode &paren = nodes[node.right];
            return Str(name) + "(" + Describe(paren.right) + ")";
        }
        std::string out = "(" + kOperatorNames.at(node.lexeme);
        if (EXPR_CATEGORY(node.lexeme) == EXPR_BINARY) {
            // The left operand is described in a statement of its own, before the right one.
            // Within a single sum the order of the two calls would be unspecified, and the
            // literals and words could be taken in the wrong order.
            out += " " + Describe(node.left);
        }
        return out + " " + Describe(node.right) + ")";
    }

    std::string text_;
    Rux_Obj *literals_ = Rux_NewObj();
    Rux_Obj *functions_ = Rux_NewObj();
    // Positions in the literal and function lists; with wordToken_ they advance during one Shape
    // call.
    int literalIndex_ = 0;
    int functionIndex_ = 0;
    Rux_Token *wordToken_ = nullptr;
};

class ExprParse : public ::testing::Test {
  protected:
    // A new interpreter for each test, so no result, error code or variable carries over from
    // another one.
    void SetUp() override { interp = Rux_CreateInterp(); }
    void TearDown() override { Rux_DeleteInterp(interp); }

    std::string Result() { return Str(Rux_GetObjResult(interp)); }
    std::string ErrorCode() {
        // The error code is read from the internal structure, where a null pointer means that none
        // was set.
        Rux_Obj *code = reinterpret_cast<Interp *>(interp)->errorCode;
        return code != nullptr ? Str(code) : "<none>";
    }
    std::string ErrorInfo() {
        Rux_Obj *info = reinterpret_cast<Interp *>(interp)->errorInfo;
        return info != nullptr ? Str(info) : "<none>";
    }

    Rux_Interp *interp = nullptr;
};

// ------------------------------------------------------------------ lexemes

struct LexemeCase {
    const char *text;
    // The kind as the lexer alone sees it: "+" is PLUS here, since only the parser knows whether
    // it has one operand or two.
    unsigned char lexeme;
    // Bytes consumed. For quotes, braces, variables and scripts this is the opening character
    // alone, and for an invalid character it is its whole UTF-8 sequence, 2 for "é".
    int length;
};

// Operators take the longest match, so "**2" is EXPON of length 2 and "*2" is MULT of length 1. A
// number directly followed by a word operator ends before it: "1eq1" gives the number "1", while
// "1e5x" is one bareword.
const LexemeCase kLexemes[] = {
    {"", END, 0},
    {"+1", PLUS, 1},
    {"-1", MINUS, 1},
    {"**2", EXPON, 2},
    {"*2", MULT, 1},
    {"==", EQUAL, 2},
    {"=1", INCOMPLETE, 1},
    {"!=", NEQ, 2},
    {"!x", NOT, 1},
    {"&&", AND, 2},
    {"&1", BIT_AND, 1},
    {"||", OR, 2},
    {"|1", BIT_OR, 1},
    {"<<", LEFT_SHIFT, 2},
    {"<=", LEQ, 2},
    {"<1", LESS, 1},
    {">>", RIGHT_SHIFT, 2},
    {">=", GEQ, 2},
    {">1", GREATER, 1},
    {"eq", STREQ, 2},
    {"eq1", STREQ, 2},
    {"ne{a}", STRNEQ, 2},
    {"in$x", IN_LIST, 2},
    {"ni", NOT_IN_LIST, 2},
    // A letter after the word operator makes a name of it.
    {"int(", BAREWORD, 3},
    {"index", BAREWORD, 5},
    {"eqx", BAREWORD, 3},
    {"1eq1", NUMBER, 1},
    {"1in{a}", NUMBER, 1},
    {"12 ", NUMBER, 2},
    {"0x1F+", NUMBER, 4},
    {".5)", NUMBER, 2},
    {"1.5x", NUMBER, 3},
    {"NaN(1)x", NUMBER, 6},
    {"Infinity", NUMBER, 8},
    // A number that letters, digits or "_" continue is one bareword.
    {"1e5x", BAREWORD, 4},
    {"Infx", BAREWORD, 4},
    {"09", BAREWORD, 2},
    {"0b12", BAREWORD, 4},
    {"1a_2+", BAREWORD, 4},
    {"x_1+", BAREWORD, 3},
    {"_x", INVALID, 1},
    {"@", INVALID, 1},
    {"\xC3\xA9x", INVALID, 2},
    {"\"a\"", QUOTED, 1},
    {"{a}", BRACED, 1},
    {"$a", VARIABLE, 1},
    {"[a]", SCRIPT, 1},
    {"(", OPEN_PAREN, 1},
    {")", CLOSE_PAREN, 1},
    {",", COMMA, 1},
    {"?", QUESTION, 1},
    {":", COLON, 1},
    {"~", BIT_NOT, 1},
    {"^", BIT_XOR, 1},
    {"%", MOD, 1},
    {"/", DIVIDE, 1},
};

TEST(ParseLexeme, KindAndLength) {
    for (const LexemeCase &c : kLexemes) {
        std::string text = c.text;
        unsigned char lexeme = 0;
        Rux_Obj *literal = nullptr;
        int length = ParseLexeme(text.data(), static_cast<int>(text.size()), &lexeme, &literal);
        EXPECT_EQ(lexeme, c.lexeme) << text;
        EXPECT_EQ(length, c.length) << text;
        if (lexeme == NUMBER || lexeme == BAREWORD) {
            ASSERT_NE(literal, nullptr) << text;
            // The literal holds exactly the bytes that were consumed, without what follows them.
            EXPECT_EQ(Str(literal), text.substr(0, static_cast<size_t>(length)));
            // The new object has no references yet, so taking one and dropping it is what frees
            // it.
            Rux_IncrRefCount(literal);
            Rux_DecrRefCount(literal);
        }
    }
}

TEST(ParseLexeme, NumbersCarryTheirValue) {
    Rux_Obj *literal = nullptr;
    unsigned char lexeme;
    // Five bytes are given and four consumed; the blank after the number is left for the next
    // call.
    ASSERT_EQ(ParseLexeme("0x10 ", 5, &lexeme, &literal), 4);
    ASSERT_EQ(lexeme, NUMBER);
    Rux_IncrRefCount(literal);
    EXPECT_EQ(literal->typePtr, &ruxIntType);
    EXPECT_EQ(literal->internalRep.longValue, 16);
    // The integer 16 is stored beside the original spelling, and asking for the text does not give
    // "16".
    EXPECT_EQ(Str(literal), "0x10");
    Rux_DecrRefCount(literal);
}

TEST(ParseLexeme, CountedTextIsNotOverrun) {
    // Only "12" of "123" is given, and only the lead byte of a character.
    unsigned char lexeme;
    // A scan that ignored the count would read on to the 3 and return length 3. The null literal
    // pointer shows that a caller may ask for the kind and length alone.
    EXPECT_EQ(ParseLexeme("123", 2, &lexeme, nullptr), 2);
    EXPECT_EQ(lexeme, NUMBER);
    // The byte 0xC3 only begins a character whose second byte lies outside the count, so it does
    // not join the word and the length is 1.
    EXPECT_EQ(ParseLexeme("a\xC3\xA9", 2, &lexeme, nullptr), 1);
    EXPECT_EQ(lexeme, BAREWORD);
    // With all three bytes "eqx" is a bareword; with two, the operator eq is complete.
    EXPECT_EQ(ParseLexeme("eqx", 2, &lexeme, nullptr), 2);
    EXPECT_EQ(lexeme, STREQ);
}

TEST(ParseLexeme, LongRunsOfNumberPrefixesStayOneWord) {
    std::string text;
    // This makes 600,000 bytes in which a number could begin at each "Inf". A scan that went over
    // the rest of the text again at each of them would need billions of steps.
    for (int i = 0; i < 200000; i++) {
        text += "Inf";
    }
    unsigned char lexeme;
    EXPECT_EQ(ParseLexeme(text.data(), static_cast<int>(text.size()), &lexeme, nullptr),
              static_cast<int>(text.size()));
    EXPECT_EQ(lexeme, BAREWORD);
}

// -------------------------------------------------------------- tree shapes

struct ShapeCase {
    const char *text;
    const char *shape;
};

// A conditional is a "?" node whose right operand is the ":" node with the two branches. In
// "1?2:0?3:4" the second conditional is the right operand of the first ":". Arguments are joined
// by left-associative commas, so f(1,2,3) becomes (, (, 1 2) 3), and grouping parens stay visible
// as "()" nodes.
const ShapeCase kShapes[] = {
    // Unary minus binds tighter than "**": -2**2 is (-2)**2.
    {"-2**2", "(** (u- 2) 2)"},
    {"2**3**2", "(** 2 (** 3 2))"},
    {"1-2-3", "(- (- 1 2) 3)"},
    {"1+2*3", "(+ 1 (* 2 3))"},
    {"(1+2)*3", "(* (() (+ 1 2)) 3)"},
    {"1?2:0?3:4", "(? 1 (: 2 (? 0 (: 3 4))))"},
    {"1?2?3:4:5", "(? 1 (: (? 2 (: 3 4)) 5))"},
    {"f(1, $b)", "f((, 1 $b))"},
    {"f()", "f()"},
    {"f(1,2,3)", "f((, (, 1 2) 3))"},
    {"f(g(1), 2)", "f((, g(1) 2))"},
    {"$x(1)+[cmd]", "(+ $x(1) [cmd])"},
    {"\"a $b\" eq {c}", "(eq \"a $b\" {c})"},
    {"1eq1", "(eq 1 1)"},
    {"$a in {x y}", "(in $a {x y})"},
    {"!$a && ~1 || -+2", "(|| (&& (! $a) (~ 1)) (u- (u+ 2)))"},
    {"1 <= 2 == 3 != 4 < 5", "(!= (== (<= 1 2) 3) (< 4 5))"},
    {"1 | 2 ^ 3 & 4 << 5", "(| 1 (^ 2 (& 3 (<< 4 5))))"},
    {"true && no", "(&& true no)"},
    {"int(1.5) + Inf", "(+ int(1.5) Inf)"},
    {" \\\n 1 \n+\t2 ", "(+ 1 2)"},
    {"$x ne [a [b]] ni ${y z}", "(ni (ne $x [a [b]]) ${y z})"},
};

TEST_F(ExprParse, TreeShapes) {
    for (const ShapeCase &c : kShapes) {
        Tree tree(interp, c.text, true);
        // Without a successful parse there are no nodes for Shape to walk, so the test must stop
        // here.
        ASSERT_EQ(tree.code, RUX_OK) << c.text << ": " << Result();
        EXPECT_EQ(tree.Shape(), c.shape) << c.text;
    }
}

TEST_F(ExprParse, FunctionNamesAndLiteralsInOrder) {
    Tree tree(interp, "f(1, g(2.5, yes), 0x10)", true);
    ASSERT_EQ(tree.code, RUX_OK);
    EXPECT_EQ(tree.Functions(), (std::vector<std::string>{"f", "g"}));
    // Literals of the inner and the outer call are mixed in the order of the text, with their
    // spelling kept. Shape relies on this order when it hands them out.
    EXPECT_EQ(tree.Literals(), (std::vector<std::string>{"1", "2.5", "yes", "0x10"}));
}

TEST_F(ExprParse, MarksAndParentLinks) {
    Tree tree(interp, "-(1+2)*f(3)", true);
    ASSERT_EQ(tree.code, RUX_OK);
    const ExprNode &root = tree.nodes[0];
    EXPECT_EQ(root.lexeme, START);
    // The start node has only a right operand, so its walk begins there.
    EXPECT_EQ(root.mark, MARK_RIGHT);
    // Every node reached from the root names its parent and starts its walk
    // on the left (binary) or right (unary) side.
    std::vector<int> pending = {root.right};
    int visited = 0;
    std::vector<int> parents = {0};
    while (!pending.empty()) {
        int index = pending.back();
        int parent = parents.back();
        pending.pop_back();
        parents.pop_back();
        // Negative operands are the OT_ codes for literals, words and nothing; they have no node
        // to check.
        if (index < 0) {
            continue;
        }
        visited++;
        const ExprNode &node = tree.nodes[index];
        EXPECT_EQ(node.parent, parent) << index;
        // A binary node has a left operand that must be visited too. Function names, parens and
        // unary operators have only the right one.
        if (EXPR_CATEGORY(node.lexeme) == EXPR_BINARY) {
            EXPECT_EQ(node.mark, MARK_LEFT);
            pending.push_back(node.left);
            parents.push_back(index);
        } else {
            EXPECT_EQ(node.mark, MARK_RIGHT);
        }
        pending.push_back(node.right);
        parents.push_back(index);
    }
    EXPECT_EQ(visited, 6); // *, u-, (, +, f and its (
}

struct ConstantCase {
    const char *text;
    std::vector<int> flags; // of the nodes after the start node, in order
};

// The flags follow the order in which nodes are created: "(1+2)*$x" has the paren, the plus and
// then the product, where $x clears only the last. Calls are not constant, nor are their paren and
// commas. The ":" goes with the whole conditional, so in "$x?2:3" it is 0 although both branches
// are literals.
const ConstantCase kConstants[] = {
    {"1+2*3", {1, 1}},
    {"1+$x", {0}},
    {"(1+2)*$x", {1, 1, 0}},
    {"f(1)", {0, 0}},
    {"1?2:3", {1, 1}},
    {"1?2:$x", {0, 0}},
    {"$x?2:3", {0, 0}},
    {"f(1,2)", {0, 0, 0}},
};

TEST_F(ExprParse, ConstantFlags) {
    for (const ConstantCase &c : kConstants) {
        Tree tree(interp, c.text, true);
        ASSERT_EQ(tree.code, RUX_OK) << c.text;
        for (size_t i = 0; i < c.flags.size(); i++) {
            // Node 0 is the start node, so flag i belongs to node i + 1.
            EXPECT_EQ(tree.nodes[i + 1].constant, c.flags[i]) << c.text << " node " << i + 1;
        }
    }
}

TEST_F(ExprParse, CompileModeTakesFixedWordsAsLiterals) {
    // The last argument turns parse-only mode off. A word without substitutions then becomes a
    // literal with its final value: the braces are gone, and the backslash sequence in "x\\ty" has
    // become a real tab.
    Tree compiled(interp, "\"a $b\" eq {c} || \"x\\ty\" ne {}", false);
    ASSERT_EQ(compiled.code, RUX_OK);
    EXPECT_EQ(compiled.Literals(), (std::vector<std::string>{"c", "x\ty", ""}));
    // The empty word {} is a literal with empty text, which is why a blank stands before the
    // closing paren.
    EXPECT_EQ(compiled.Shape(), "(|| (eq \"a $b\" c) (ne x\ty ))");
    // The quoted word with a variable in it stays as tokens: one word.
    EXPECT_EQ(compiled.parse.tokens[0].type, RUX_TOKEN_WORD);
    // The word and its parts are all the tokens there are, so the fixed words left none behind.
    EXPECT_EQ(compiled.parse.tokenCount, 1 + compiled.parse.tokens[0].componentCount);
    EXPECT_EQ(compiled.nodes[1].constant, 0); // eq
    // Nodes are numbered as they are created: eq is 1, || is 2 and ne is 3. Both operands of ne
    // are fixed, so it counts as constant.
    EXPECT_EQ(compiled.nodes[3].constant, 1); // ne

    Tree parsed(interp, "\"a $b\" eq {c}", true);
    ASSERT_EQ(parsed.code, RUX_OK);
    // In parse-only mode the braced word stays a token too and keeps its braces in the shape.
    EXPECT_TRUE(parsed.Literals().empty());
    EXPECT_EQ(parsed.Shape(), "(eq \"a $b\" {c})");
}

TEST_F(ExprParse, DeepAndLongExpressionsGrowTheNodeArray) {
    std::string nested = std::string(50000, '(') + "1" + std::string(50000, ')');
    Tree deep(interp, nested, true);
    // Only the return code is checked. Shape calls itself once per level, and nesting this deep
    // could exhaust the call stack.
    EXPECT_EQ(deep.code, RUX_OK);

    std::string signs = std::string(100000, '-') + "1";
    Tree unary(interp, signs, true);
    EXPECT_EQ(unary.code, RUX_OK);

    std::string sum = "1";
    for (int i = 0; i < 300; i++) {
        sum += "+$x";
    }
    Tree wide(interp, sum, true);
    ASSERT_EQ(wide.code, RUX_OK);
    // Each $x brings three tokens, the word, the variable and its name, while the literal 1 brings
    // none.
    EXPECT_EQ(wide.parse.tokenCount, 300 * 3);
}

// --------------------------------------------------------------- token form

std::string Describe(const Rux_Parse &parse) { return testsupport::DescribeTokens(parse); }

struct TokenCase {
    const char *text;
    const char *tokens;
};

// Each entry is the kind, the text and the number of tokens below it. In "1-2-3" the whole has 9:
// its operator, the 6 tokens of "1-2" and the 2 of "3". Grouping parens and outer blanks are left
// out of a subexpression's text, so " ( 1 + 2 ) * 3 " has the operand "1 + 2".
const TokenCase kTokenForms[] = {
    {"-2**2", "sub<-2**2>7|op<**>0|sub<-2>3|op<->0|sub<2>1|text<2>0|sub<2>1|text<2>0"},
    {"2**3**2", "sub<2**3**2>9|op<**>0|sub<2>1|text<2>0|sub<3**2>5|op<**>0|sub<3>1|text<3>0|"
                "sub<2>1|text<2>0"},
    {"1-2-3", "sub<1-2-3>9|op<->0|sub<1-2>5|op<->0|sub<1>1|text<1>0|sub<2>1|text<2>0|"
              "sub<3>1|text<3>0"},
    // A conditional is one subexpression with three operands.
    {"1?2:0?3:4", "sub<1?2:0?3:4>13|op<?>0|sub<1>1|text<1>0|sub<2>1|text<2>0|sub<0?3:4>7|"
                  "op<?>0|sub<0>1|text<0>0|sub<3>1|text<3>0|sub<4>1|text<4>0"},
    // A call has the function name as its operator and one operand per argument.
    {"f(1, $b)", "sub<f(1, $b)>6|op<f>0|sub<1>1|text<1>0|sub<$b>2|variable<$b>1|text<b>0"},
    {"f ( )", "sub<f ( )>1|op<f>0"},
    {"$x(1)+[cmd]", "sub<$x(1)+[cmd]>7|op<+>0|sub<$x(1)>3|variable<$x(1)>2|text<x>0|text<1>0|"
                    "sub<[cmd]>1|command<[cmd]>0"},
    // A word of several pieces keeps its word token under the subexpression.
    {"\"a $b\" eq {c}", "sub<\"a $b\" eq {c}>8|op<eq>0|sub<\"a $b\">4|word<\"a $b\">3|"
                        "text<a >0|variable<$b>1|text<b>0|sub<{c}>1|text<c>0"},
    {" ( 1 + 2 ) * 3 ", "sub<( 1 + 2 ) * 3>9|op<*>0|sub<1 + 2>5|op<+>0|sub<1>1|text<1>0|"
                        "sub<2>1|text<2>0|sub<3>1|text<3>0"},
    {"true", "sub<true>1|text<true>0"},
    {"!1eq1", "sub<!1eq1>7|op<eq>0|sub<!1>3|op<!>0|sub<1>1|text<1>0|sub<1>1|text<1>0"},
};

TEST_F(ExprParse, TokenForm) {
    for (const TokenCase &c : kTokenForms) {
        // The tokens point into this string, so it must stay unchanged until the checks are done.
        std::string text = c.text;
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseExpr(interp, text.data(), static_cast<int>(text.size()), &parse),
                  RUX_OK)
            << text << ": " << Result();
        EXPECT_EQ(Describe(parse), c.tokens) << text;
        EXPECT_EQ(parse.text, text.data());
        EXPECT_EQ(parse.textEnd, text.data() + text.size());
        Rux_FreeParse(&parse);
    }
}

TEST_F(ExprParse, TokenFormOfLongExpressions) {
    // Far more tokens than the record holds inline, and a NUL-ended text.
    std::string text = "1";
    for (int i = 0; i < 100; i++) {
        text += " + $v" + std::to_string(i);
    }
    Rux_Parse parse;
    // A length of -1 means that the text runs up to its NUL.
    ASSERT_EQ(Rux_ParseExpr(interp, text.c_str(), -1, &parse), RUX_OK);
    // Each of the 100 sums has a subexpression and an operator token, the literal 1 has a
    // subexpression and a text, and each variable has three tokens: 200 + 2 + 300 = 502.
    EXPECT_EQ(parse.tokenCount, 100 * 2 + 2 + 100 * 3);
    EXPECT_EQ(parse.tokens[0].type, RUX_TOKEN_SUB_EXPR);
    EXPECT_EQ(parse.tokens[0].length, static_cast<int>(text.size()));
    // The first token covers the whole expression, so its count takes in the 501 tokens after it.
    EXPECT_EQ(parse.tokens[0].componentCount, parse.tokenCount - 1);
    Rux_FreeParse(&parse);
}

// ------------------------------------------------------------------- errors

struct ErrorCase {
    const char *text;
    const char *message;
    const char *errorCode;
    // Kept in the parse record apart from the message, so it can be read even without an
    // interpreter.
    int errorKind;
};

// The mark "_@_" shows where something is missing; when the fault is a piece of the text itself,
// that piece is named instead. "(1" has the kind PARSE_MISSING_PAREN, but a surplus ")" is
// PARSE_SYNTAX, and so is "f(1,", where the missing argument is reported first. Digits wrong for
// an octal or binary number give PARSE_BAD_NUMBER, while "0x1g" is an ordinary bareword error.
const ErrorCase kErrors[] = {
    {"1 +", "missing operand at _@_\nin expression \"1 +_@_\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"1 +* 2", "missing operand at _@_\nin expression \"1 +_@_* 2\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"foo",
     "invalid bareword \"foo\"\nin expression \"foo\";\n"
     "should be \"$foo\" or \"{foo}\" or \"foo(...)\" or ...",
     "RUX PARSE EXPR BAREWORD", PARSE_SYNTAX},
    {"f(a, b)",
     "invalid bareword \"a\"\nin expression \"f(a, b)\";\n"
     "should be \"$a\" or \"{a}\" or \"a(...)\" or ...",
     "RUX PARSE EXPR BAREWORD", PARSE_SYNTAX},
    {"09",
     "invalid bareword \"09\"\nin expression \"09\";\n"
     "should be \"$09\" or \"{09}\" or \"09(...)\" or ... (invalid octal number?)",
     "RUX PARSE EXPR BADNUMBER OCTAL", PARSE_BAD_NUMBER},
    {"1 + 0o8",
     "invalid bareword \"0o8\"\nin expression \"1 + 0o8\";\n"
     "should be \"$0o8\" or \"{0o8}\" or \"0o8(...)\" or ... (invalid octal number?)",
     "RUX PARSE EXPR BADNUMBER OCTAL", PARSE_BAD_NUMBER},
    {"0b12",
     "invalid bareword \"0b12\"\nin expression \"0b12\";\n"
     "should be \"$0b12\" or \"{0b12}\" or \"0b12(...)\" or ... (invalid binary number?)",
     "RUX PARSE EXPR BADNUMBER BINARY", PARSE_BAD_NUMBER},
    {"0x1g",
     "invalid bareword \"0x1g\"\nin expression \"0x1g\";\n"
     "should be \"$0x1g\" or \"{0x1g}\" or \"0x1g(...)\" or ...",
     "RUX PARSE EXPR BAREWORD", PARSE_SYNTAX},
    {"(1", "unbalanced open paren\nin expression \"(1\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_MISSING_PAREN},
    {"1+(", "unbalanced open paren\nin expression \"1+(\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_MISSING_PAREN},
    {"1)", "unbalanced close paren\nin expression \"1)\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_SYNTAX},
    {"(1))", "unbalanced close paren\nin expression \"(1))\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_SYNTAX},
    {")", "unbalanced close paren\nin expression \")\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_SYNTAX},
    {"", "empty expression\nin expression \"\"", "RUX PARSE EXPR EMPTY", PARSE_SYNTAX},
    {" \n\t", "empty expression\nin expression \" \n\t\"", "RUX PARSE EXPR EMPTY", PARSE_SYNTAX},
    {"()", "empty subexpression at _@_\nin expression \"(_@_)\"", "RUX PARSE EXPR EMPTY",
     PARSE_SYNTAX},
    {"f(1,)", "missing function argument at _@_\nin expression \"f(1,_@_)\"",
     "RUX PARSE EXPR MISSING", PARSE_SYNTAX},
    {"f(1,", "missing function argument at _@_\nin expression \"f(1,_@_\"",
     "RUX PARSE EXPR MISSING", PARSE_SYNTAX},
    {"f(,1)", "missing function argument at _@_\nin expression \"f(_@_,1)\"",
     "RUX PARSE EXPR UNBALANCED", PARSE_SYNTAX},
    {"1?2", "missing operator \":\" at _@_\nin expression \"1?2_@_\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"1:2", "unexpected operator \":\" without preceding \"?\"\nin expression \"1:2\"",
     "RUX PARSE EXPR SURPRISE", PARSE_SYNTAX},
    {"1:2+3", "unexpected operator \":\" without preceding \"?\"\nin expression \"1:2+3\"",
     "RUX PARSE EXPR SURPRISE", PARSE_SYNTAX},
    {"(1,2)", "unexpected \",\" outside function argument list\nin expression \"(1,2)\"",
     "RUX PARSE EXPR SURPRISE", PARSE_SYNTAX},
    {"1 2", "missing operator at _@_\nin expression \"1 _@_2\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"$a $b", "missing operator at _@_\nin expression \"$a _@_$b\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"1 !2", "missing operator at _@_\nin expression \"1 _@_!2\"", "RUX PARSE EXPR MISSING",
     PARSE_SYNTAX},
    {"1 @ 2", "invalid character \"@\"\nin expression \"1 @ 2\"", "RUX PARSE EXPR BADCHAR",
     PARSE_SYNTAX},
    {"1 = 2", "incomplete operator \"=\"\nin expression \"1 = 2\"", "RUX PARSE EXPR PARTOP",
     PARSE_SYNTAX},
    {"$ + 1", "invalid character \"$\"\nin expression \"$ + 1\"", "RUX PARSE EXPR BADCHAR",
     PARSE_SYNTAX},
    // The script parser's own messages, blamed where it stopped.
    {"1 + [set a", "missing close-bracket\nin expression \"1 + [set a\"",
     "RUX PARSE EXPR UNBALANCED", PARSE_MISSING_BRACKET},
    {"1 + \"abc", "missing \"\nin expression \"1 + \"abc\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_MISSING_QUOTE},
    {"{abc", "missing close-brace\nin expression \"{abc\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_MISSING_BRACE},
    {"$x(1", "missing )\nin expression \"$x(1\"", "RUX PARSE EXPR UNBALANCED",
     PARSE_MISSING_PAREN},
    {"[set a {b]", "missing close-brace\nin expression \"[set a {b]\"",
     "RUX PARSE EXPR UNBALANCED", PARSE_MISSING_BRACE},
    {"[set a \"b\"c]",
     "extra characters after close-quote\nin expression \"[set a \"b\"c]\"", "RUX PARSE EXPR",
     PARSE_QUOTE_EXTRA},
};

TEST_F(ExprParse, ErrorMessagesCodesAndKinds) {
    for (const ErrorCase &c : kErrors) {
        // Clears what the previous case left, so each message and code checked comes from its own
        // parse.
        Rux_ResetResult(interp);
        std::string text = c.text;
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseExpr(interp, text.data(), static_cast<int>(text.size()), &parse),
                  RUX_ERROR)
            << text;
        EXPECT_EQ(Result(), c.message) << text;
        EXPECT_EQ(ErrorCode(), c.errorCode) << text;
        EXPECT_EQ(parse.errorKind, c.errorKind) << text;
        EXPECT_EQ(parse.tokenCount, 0) << text;
        // After a failure the record holds no tokens and points at its inline array, so these
        // error tests need no Rux_FreeParse.
        EXPECT_EQ(parse.tokens, parse.inlineTokens) << text;
    }
}

TEST_F(ExprParse, ErrorInformationQuotesTheExpression) {
    Rux_Parse parse;
    ASSERT_EQ(Rux_ParseExpr(interp, "1 +", -1, &parse), RUX_ERROR);
    EXPECT_EQ(ErrorInfo(),
              "missing operand at _@_\nin expression \"1 +_@_\"\n"
              "    (parsing expression \"1 +\")");

    Rux_ResetResult(interp);
    ASSERT_EQ(Rux_ParseExpr(interp, "$a + $b + $c + $d + $e + 1 2", -1, &parse), RUX_ERROR);
    // The part before "\n    (" is the message, checked elsewhere. The expression has 28 bytes, of
    // which the trace shows the first 22, up to "$e", followed by "...".
    EXPECT_EQ(ErrorInfo().substr(ErrorInfo().find("\n    (")),
              "\n    (parsing expression \"$a + $b + $c + $d + $e...\")");
}

std::string E(int count) {
    // Each character takes two bytes, so E(12) has 24 bytes.
    std::string out;
    for (int i = 0; i < count; i++) {
        out += "\xC3\xA9";
    }
    return out;
}

struct QuoteCase {
    std::string text;
    std::string message;
};

// Up to 24 bytes are shown whole; anything longer is cut to 22 and marked "...". In the case built
// with E(12), 28 bytes stand before the "@". The last 22 are the quote, two blanks and 19 bytes of
// text, and since 19 would split a character, only 9 characters remain. With E(13) after "@ ", the
// blank leaves 21 bytes, enough for 10.
const QuoteCase kQuotes[] = {
    // 22 bytes before the error and 22 after, each marked as cut.
    {"1 + 2 + 3 + 4 + 5 + 6 + 7 @ 8 + 9 + 10 + 11 + 12 + 13",
     "invalid character \"@\"\n"
     "in expression \"...2 + 3 + 4 + 5 + 6 + 7 @ 8 + 9 + 10 + 11 + 12 ...\""},
    // 24 bytes before and after are shown whole; 25 are cut.
    {"1+3+5+7+9+1+3+5+7+9+1+3 @ 1+3+5+7+9+1+3+5+7+9+1+3",
     "invalid character \"@\"\n"
     "in expression \"1+3+5+7+9+1+3+5+7+9+1+3 @ 1+3+5+7+9+1+3+5+7+9+1+3\""},
    {"1+3+5+7+9+1+3+5+7+9+1+3+ @ +1+3+5+7+9+1+3+5+7+9+1+3",
     "invalid character \"@\"\n"
     "in expression \"...+5+7+9+1+3+5+7+9+1+3+ @ +1+3+5+7+9+1+3+5+7+9+...\""},
    {"1 + 2 + 3 + 4 + 5 + 6 + 7 +",
     "missing operand at _@_\nin expression \"... + 3 + 4 + 5 + 6 + 7 +_@_\""},
    // A long lexeme is cut too, in the message and in the quote.
    {"1 + abcdefghijklmnopqrstuvwxyz",
     "invalid bareword \"abcdefghijklmnopqrstuv...\"\n"
     "in expression \"1 + abcdefghijklmnopqrstuv...\";\n"
     "should be \"$abcdefghijklmnopqrstuv...\" or \"{abcdefghijklmnopqrstuv...}\" or "
     "\"abcdefghijklmnopqrstuv...(...)\" or ..."},
    {"abcdefghijklmnopqrstuvwx",
     "invalid bareword \"abcdefghijklmnopqrstuvwx\"\n"
     "in expression \"abcdefghijklmnopqrstuvwx\";\n"
     "should be \"$abcdefghijklmnopqrstuvwx\" or \"{abcdefghijklmnopqrstuvwx}\" or "
     "\"abcdefghijklmnopqrstuvwx(...)\" or ..."},
    // Cuts fall on character boundaries: "é" is two bytes.
    {"\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
     "\xC3\xA9\" @",
     "invalid character \"@\"\nin expression \"..."
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\" @\""},
    {"\"" + E(12) + "\"  @", "invalid character \"@\"\nin expression \"..." + E(9) + "\"  @\""},
    {"1 @ " + E(13), "invalid character \"@\"\nin expression \"1 @ " + E(10) + "...\""},
};

TEST_F(ExprParse, QuotesOfLongTextAreCut) {
    for (const QuoteCase &c : kQuotes) {
        Rux_ResetResult(interp);
        Rux_Parse parse;
        ASSERT_EQ(Rux_ParseExpr(interp, c.text.data(), static_cast<int>(c.text.size()), &parse),
                  RUX_ERROR)
            << c.text;
        EXPECT_EQ(Result(), c.message) << c.text;
    }
}

TEST_F(ExprParse, FailureHandsBackThePositionBlamed) {
    std::string text = "1 + \"abc";
    Rux_Parse parse;
    ASSERT_EQ(Rux_ParseExpr(interp, text.data(), static_cast<int>(text.size()), &parse),
              RUX_ERROR);
    // Offset 4 is the opening quote, not the end of the text where the closing one was missed.
    EXPECT_EQ(parse.terminator, text.data() + 4);
    EXPECT_EQ(parse.errorKind, PARSE_MISSING_QUOTE);

    text = "1 2";
    ASSERT_EQ(Rux_ParseExpr(interp, text.data(), static_cast<int>(text.size()), &parse),
              RUX_ERROR);
    // Offset 2 is the second operand, the place where an operator was expected.
    EXPECT_EQ(parse.terminator, text.data() + 2);
    EXPECT_EQ(parse.errorKind, PARSE_SYNTAX);
}

TEST(ExprParseNoInterp, ErrorsWithoutAnInterpreterOnlyReport) {
    Rux_Parse parse;
    // With no interpreter to take a message, the return code and errorKind are all the caller
    // gets.
    EXPECT_EQ(Rux_ParseExpr(nullptr, "1 + [a", -1, &parse), RUX_ERROR);
    EXPECT_EQ(parse.errorKind, PARSE_MISSING_BRACKET);
    EXPECT_EQ(Rux_ParseExpr(nullptr, "foo", -1, &parse), RUX_ERROR);
    EXPECT_EQ(parse.errorKind, PARSE_SYNTAX);
    // A null text is refused with an error even though a length of 5 is given, so it is never
    // read.
    EXPECT_EQ(Rux_ParseExpr(nullptr, nullptr, 5, &parse), RUX_ERROR);
    EXPECT_EQ(parse.errorKind, PARSE_SYNTAX);
    EXPECT_EQ(Rux_ParseExpr(nullptr, "1+2", -1, &parse), RUX_OK);
    // The whole and its operator make two tokens, and each of the two literals adds a
    // subexpression and a text.
    EXPECT_EQ(parse.tokenCount, 6);
    Rux_FreeParse(&parse);
}

} // namespace
