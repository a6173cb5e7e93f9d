/*
 * ruxCompile.h - declarations shared by the files of the bytecode engine:
 * what the compilers build and read, kept out of the core's internal header.
 */
#ifndef RUX_COMPILE_H
#define RUX_COMPILE_H

#include "ruxInt.h"

/* ------------------------------------------------------ expression parser */

/*
 * Lexeme codes.  The two top bits give the category, so a single mask tells
 * an operand from a unary or a binary operator; the codes below 64 are
 * decided by context or are errors.
 */
#define EXPR_LEAF 0xC0
#define EXPR_UNARY 0x80
#define EXPR_BINARY 0x40
#define EXPR_CATEGORY(lexeme) ((lexeme) & 0xC0)

enum ExprLexeme : unsigned char {
    PLUS = 1,       /* before context is known */
    MINUS = 2,      /* before context is known */
    BAREWORD = 3,
    INCOMPLETE = 4, /* "=" alone */
    INVALID = 5,

    BINARY_PLUS = EXPR_BINARY | 1,
    BINARY_MINUS,
    COMMA,
    MULT,
    DIVIDE,
    MOD,
    LESS,
    GREATER,
    BIT_AND,
    BIT_XOR,
    BIT_OR,
    QUESTION,
    COLON,
    LEFT_SHIFT,
    RIGHT_SHIFT,
    LEQ,
    GEQ,
    EQUAL,
    NEQ,
    AND,
    OR,
    STREQ,
    STRNEQ,
    EXPON,
    IN_LIST,
    NOT_IN_LIST,
    CLOSE_PAREN,
    END,

    UNARY_PLUS = EXPR_UNARY | 1,
    UNARY_MINUS,
    FUNCTION, /* a bareword followed by "(" */
    START,    /* root of every tree */
    OPEN_PAREN,
    NOT,
    BIT_NOT,

    NUMBER = EXPR_LEAF | 1,
    SCRIPT, /* command substitution */
    BOOLEAN,
    BRACED,
    VARIABLE,
    QUOTED,
};

/* What left and right hold when they are not a node index. */
#define OT_EMPTY -1   /* a function called without arguments */
#define OT_TOKENS -2  /* the next word of the token list */
#define OT_LITERAL -3 /* the next value of the literal list */

/* ExprNode.mark: where a walk goes next from the node. */
#define MARK_LEFT 0
#define MARK_RIGHT 1
#define MARK_PARENT 2

/* One node of an expression tree; node 0 is the start node. */
struct ExprNode {
    int left;
    int right;
    int parent; /* the stack of incomplete nodes while parsing */
    unsigned char lexeme;
    unsigned char precedence;
    unsigned char mark;
    unsigned char constant; /* the subtree can be evaluated when compiling */
};

/*
 * On success *opTreePtr is the node array (Rux_Free it); literals, function
 * names and the words of the other operands are appended, in the order they
 * appear, to litList, funcList and parsePtr's tokens.  parsePtr is
 * initialised here; on failure its tokens are already freed.
 */
RUX_INT_EXTERN int ParseExpr(Rux_Interp *interp, const char *start,
                             int numBytes, ExprNode **opTreePtr,
                             Rux_Obj *litList, Rux_Obj *funcList,
                             Rux_Parse *parsePtr, int parseOnly);
/* Returns the bytes scanned; *literalPtr gets a new value (no reference
 * taken) for numbers and barewords. */
RUX_INT_EXTERN int ParseLexeme(const char *start, int numBytes,
                               unsigned char *lexemePtr, Rux_Obj **literalPtr);
/* Walks the tree once (its marks are used up) and appends the token form. */
RUX_INT_EXTERN void ConvertTreeToTokens(const char *start, int numBytes,
                                        ExprNode *nodes, Rux_Token *tokenPtr,
                                        Rux_Parse *parsePtr);

#endif /* RUX_COMPILE_H */
