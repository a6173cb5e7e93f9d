// exprcompile.cpp - the expression compiler: trees of the expression parser
// into stack code, with constant folding; the cache of compiled expressions
// behind Rux_ExprObj; and the ::rux::mathop commands, which build small
// trees over their arguments and run them.
//
// The walk over a tree never recurses: each node's mark says whether its
// left operand, its right operand or its parent comes next, and the pending
// jumps of &&, || and ?: wait in records on the evaluation stack.  When
// optimising, every largest subtree whose operands are all literals is run
// on the spot and only its value is pushed, so a failing one (1/0) becomes
// code that raises its error when the expression runs, not when it compiles.
#include "ruxCompile.h"

#include <array>

namespace {

inline NRCallback *TopCallback(Rux_Interp *interp) {
    return RuxAsInterp(interp)->execEnv->pendingCallbacks;
}

// The instruction of each lexeme that compiles to exactly one; 0 for the
// others, which the walk handles itself.
constexpr std::array<unsigned char, 136> MakeInstructionTable() {
    std::array<unsigned char, 136> table{};
    table[BINARY_PLUS] = INST_ADD;
    table[BINARY_MINUS] = INST_SUB;
    table[MULT] = INST_MULT;
    table[DIVIDE] = INST_DIV;
    table[MOD] = INST_MOD;
    table[LESS] = INST_LT;
    table[GREATER] = INST_GT;
    table[BIT_AND] = INST_BITAND;
    table[BIT_XOR] = INST_BITXOR;
    table[BIT_OR] = INST_BITOR;
    table[LEFT_SHIFT] = INST_LSHIFT;
    table[RIGHT_SHIFT] = INST_RSHIFT;
    table[LEQ] = INST_LE;
    table[GEQ] = INST_GE;
    table[EQUAL] = INST_EQ;
    table[NEQ] = INST_NEQ;
    table[STREQ] = INST_STREQ;
    table[STRNEQ] = INST_STRNEQ;
    table[EXPON] = INST_EXPON;
    table[IN_LIST] = INST_LIST_IN;
    table[NOT_IN_LIST] = INST_LIST_NOT_IN;
    table[UNARY_PLUS] = INST_UPLUS;
    table[UNARY_MINUS] = INST_UMINUS;
    table[NOT] = INST_NOT;
    table[BIT_NOT] = INST_BITNOT;
    return table;
}

constexpr std::array<unsigned char, 136> instruction = MakeInstructionTable();

// A pending jump of a &&, || or ?: node: "?" takes two records, "&&" and
// "||" three, and the records of nested nodes stack on top of them.
struct JumpList {
    JumpFixup jump;
    int depth;   // the stack depth when the operator's code began
    int offset;  // where the false branch of ?: begins
    int convert; // the convert flag of the true branch of ?:
    JumpList *next;
};

JumpList *PushJumps(Rux_Interp *interp, JumpList *topPtr, int count) {
    for (int i = 0; i < count; i++) {
        auto *newPtr = static_cast<JumpList *>(RuxStackAlloc(interp, sizeof(JumpList)));
        newPtr->next = topPtr;
        topPtr = newPtr;
    }
    return topPtr;
}

JumpList *PopJumps(Rux_Interp *interp, JumpList *topPtr, int count) {
    for (int i = 0; i < count; i++) {
        JumpList *nextPtr = topPtr->next;
        RuxStackFree(interp, topPtr);
        topPtr = nextPtr;
    }
    return topPtr;
}

// A value parsed once keeps its internal form where it is used: the shared
// literal takes it over unless it already has one of its own.  A value that
// others hold too (a folded result may be one of the loop's shared boolean
// constants) keeps its form, and the literal gets a copy.
void MoveInternalRep(Rux_Obj *fromPtr, Rux_Obj *toPtr) {
    const Rux_ObjType *typePtr = fromPtr->typePtr;
    if (fromPtr == toPtr || toPtr->typePtr != nullptr || typePtr == nullptr) {
        return;
    }
    if (Rux_IsShared(fromPtr) && typePtr->dupIntRepProc != nullptr) {
        typePtr->dupIntRepProc(fromPtr, toPtr);
        return;
    }
    toPtr->typePtr = typePtr;
    toPtr->internalRep = fromPtr->internalRep;
    if (!Rux_IsShared(fromPtr)) {
        fromPtr->typePtr = nullptr;
    }
}

// Registers a value's text as a shared literal carrying the value's parsed
// form; returns its index.
int RegisterParsedLiteral(CompileEnv *envPtr, Rux_Obj *objPtr) {
    int length;
    char *bytes = Rux_GetStringFromObj(objPtr, &length);
    int index = RuxRegisterLiteral(envPtr, bytes, length, 0);
    MoveInternalRep(objPtr, envPtr->literalArray[index].value);
    return index;
}

// ------------------------------------------------------ the exprcode type

void FreeExprCodeInternalRep(Rux_Obj *objPtr) {
    auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    objPtr->typePtr = nullptr;
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    if (--codePtr->refCount <= 0) {
        RuxCleanupByteCode(codePtr);
    }
}

// A copy carries only the text: compiled code belongs to one value.
void DupExprCodeInternalRep(Rux_Obj *, Rux_Obj *) {}

} // namespace

extern "C" const Rux_ObjType exprCodeType = {"exprcode", FreeExprCodeInternalRep,
                                             DupExprCodeInternalRep, nullptr, nullptr};

namespace {

// ------------------------------------------------------ running expressions

// Rux_NRExprObj's completion: the value goes to the caller's value and the
// interpreter result is put back as it was.
int ExprObjCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *savedPtr = static_cast<Rux_Obj *>(data[0]);
    auto *resultPtr = static_cast<Rux_Obj *>(data[1]);
    if (result == RUX_OK) {
        RuxSetDuplicateObj(resultPtr, Rux_GetObjResult(interp));
        Rux_SetObjResult(interp, savedPtr);
    }
    Rux_DecrRefCount(savedPtr);
    return result;
}

// Rux_ExprObj's completion: the caller gets the value with one reference,
// or nothing on failure.
int CopyCallback(Rux_ClientData data[], Rux_Interp *, int result) {
    auto **resultPtrPtr = static_cast<Rux_Obj **>(data[0]);
    auto *resultPtr = static_cast<Rux_Obj *>(data[1]);
    if (result == RUX_OK) {
        *resultPtrPtr = resultPtr;
    } else {
        Rux_DecrRefCount(resultPtr);
    }
    return result;
}

// ------------------------------------------------------- the mathop commands

// The lexeme of an operator command's operator, in its binary form where
// "+" and "-" could be either.
unsigned char OperatorLexeme(const OpCmdClientData *occdPtr) {
    unsigned char lexeme;
    ParseLexeme(occdPtr->op, static_cast<int>(strlen(occdPtr->op)), &lexeme, nullptr);
    if (lexeme == PLUS || lexeme == MINUS) {
        lexeme |= EXPR_BINARY;
    }
    return lexeme;
}

constexpr ExprNode kStartNode = {OT_EMPTY, OT_EMPTY, -1, START, 2, MARK_RIGHT, 1};

constexpr ExprNode OperatorNode(unsigned char lexeme, int left, int right, int parent) {
    return {left, right, parent, lexeme, 0,
            static_cast<unsigned char>(EXPR_CATEGORY(lexeme) == EXPR_UNARY ? MARK_RIGHT
                                                                            : MARK_LEFT),
            1};
}

// Scratch space of an operator command on the evaluation stack, given back
// in reverse order of taking.
template <typename T>
class StackArray {
  public:
    StackArray(Rux_Interp *interp, int count)
        : interp_(interp),
          items_(static_cast<T *>(RuxStackAlloc(interp, static_cast<int>(sizeof(T)) * count))) {}
    ~StackArray() { RuxStackFree(interp_, items_); }
    StackArray(const StackArray &) = delete;
    StackArray &operator=(const StackArray &) = delete;
    T &operator[](int i) { return items_[i]; }
    T *get() { return items_; }

  private:
    Rux_Interp *interp_;
    T *items_;
};

// Runs a tree whose operands are the given values, in the order the walk
// meets them.
int RunOperatorTree(Rux_Interp *interp, ExprNode *nodes, Rux_Obj **operands) {
    Rux_Obj **cursor = operands;
    return ExecConstantExprTree(interp, nodes, 0, &cursor);
}

// The operators with an identity: no operand gives the identity, one gives
// identity op x (x ** 1 for "**"), more a chain, nested to the left except
// for "**", which groups to the right.
int VariadicOp(const OpCmdClientData *occdPtr, Rux_Interp *interp, int objc,
               Rux_Obj *const objv[]) {
    const unsigned char lexeme = OperatorLexeme(occdPtr);
    if (objc == 1) {
        Rux_SetObjResult(interp, Rux_NewIntObj(occdPtr->identity));
        return RUX_OK;
    }
    if (objc == 2) {
        Rux_Obj *identityPtr = lexeme == DIVIDE ? Rux_NewDoubleObj(1.0)
                                                : Rux_NewIntObj(occdPtr->identity);
        Rux_IncrRefCount(identityPtr);
        Rux_Obj *operands[2];
        if (lexeme == EXPON) {
            operands[0] = objv[1];
            operands[1] = identityPtr;
        } else {
            operands[0] = identityPtr;
            operands[1] = objv[1];
        }
        ExprNode nodes[2] = {kStartNode, OperatorNode(lexeme, OT_LITERAL, OT_LITERAL, 0)};
        nodes[0].right = 1;
        int code = RunOperatorTree(interp, nodes, operands);
        Rux_DecrRefCount(identityPtr);
        return code;
    }

    // Node k (1 to n-1) is the k-th operation from the left.
    const int operations = objc - 2;
    StackArray<ExprNode> nodes(interp, operations + 1);
    nodes[0] = kStartNode;
    for (int k = 1; k <= operations; k++) {
        if (lexeme == EXPON) {
            nodes[k] = OperatorNode(lexeme, OT_LITERAL, k < operations ? k + 1 : OT_LITERAL, k - 1);
        } else {
            nodes[k] = OperatorNode(lexeme, k > 1 ? k - 1 : OT_LITERAL, OT_LITERAL,
                                    k < operations ? k + 1 : 0);
        }
    }
    nodes[0].right = lexeme == EXPON ? 1 : operations;
    return RunOperatorTree(interp, nodes.get(), const_cast<Rux_Obj **>(objv + 1));
}

} // namespace

extern "C" {

// ------------------------------------------------------------- compiling

void CompileExprTree(Rux_Interp *interp, ExprNode *nodes, int index, Rux_Obj ***litObjvPtr,
                     Rux_Obj **funcObjv, Rux_Token *tokenPtr, CompileEnv *envPtr, int optimize) {
    ExprNode *const rootPtr = nodes + index;
    ExprNode *nodePtr = rootPtr;
    JumpList *jumpPtr = nullptr;
    int numWords = 0;
    // Set while the value on the stack may still be a string that reads as
    // a number, which the end of the expression must then convert.
    int convert = 1;

    for (;;) {
        int next;
        if (nodePtr->mark == MARK_LEFT) {
            next = nodePtr->left;
            switch (nodePtr->lexeme) {
            case QUESTION:
                jumpPtr = PushJumps(interp, jumpPtr, 2);
                jumpPtr->depth = envPtr->stackDepth;
                convert = 1;
                break;
            case AND:
            case OR:
                jumpPtr = PushJumps(interp, jumpPtr, 3);
                jumpPtr->depth = envPtr->stackDepth;
                break;
            default:
                break;
            }
        } else if (nodePtr->mark == MARK_RIGHT) {
            next = nodePtr->right;
            switch (nodePtr->lexeme) {
            case FUNCTION: {
                Rux_DString name;
                Rux_DStringInit(&name);
                Rux_DStringAppend(&name, RUX_MATHFUNC_RELATIVE_PREFIX, -1);
                int length;
                const char *function = Rux_GetStringFromObj(*funcObjv++, &length);
                Rux_DStringAppend(&name, function, length);
                RuxEmitPush(RuxRegisterLiteral(envPtr, Rux_DStringValue(&name),
                                               Rux_DStringLength(&name), LITERAL_CMD_NAME),
                            envPtr);
                Rux_DStringFree(&name);
                // The words of an enclosing call wait in the node until this
                // call is finished.
                nodePtr->left = numWords;
                numWords = 2;
                break;
            }
            case QUESTION:
                RuxEmitForwardJump(envPtr, RUX_FALSE_JUMP, &jumpPtr->jump);
                break;
            case COLON:
                RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &jumpPtr->next->jump);
                envPtr->stackDepth = jumpPtr->depth;
                jumpPtr->offset = RuxCurrCodeOffset(envPtr);
                jumpPtr->convert = convert;
                convert = 1;
                break;
            case AND:
                RuxEmitForwardJump(envPtr, RUX_FALSE_JUMP, &jumpPtr->jump);
                break;
            case OR:
                RuxEmitForwardJump(envPtr, RUX_TRUE_JUMP, &jumpPtr->jump);
                break;
            default:
                break;
            }
        } else {
            switch (nodePtr->lexeme) {
            case START:
            case QUESTION:
                if (convert && nodePtr == rootPtr) {
                    RuxEmitOpcode(INST_TRY_CVT_TO_NUMERIC, envPtr);
                }
                break;
            case OPEN_PAREN:
                break;
            case FUNCTION:
                if (numWords < 255) {
                    RuxEmitInstInt1(INST_INVOKE_STK1, numWords, envPtr);
                } else {
                    RuxEmitInstInt4(INST_INVOKE_STK4, numWords, envPtr);
                }
                numWords = nodePtr->left;
                convert = 1;
                break;
            case COMMA:
                numWords++;
                break;
            case COLON: {
                // The ":" node closes the "?" above it, whose records are on top.
                JumpList *endJumpPtr = jumpPtr->next;
                if (RuxFixupForwardJumpToHere(envPtr, &endJumpPtr->jump, RUX_JUMP1_THRESHOLD)) {
                    jumpPtr->offset += 3;
                }
                RuxFixupForwardJump(envPtr, &jumpPtr->jump,
                                    jumpPtr->offset - jumpPtr->jump.codeOffset,
                                    RUX_JUMP1_THRESHOLD);
                convert |= jumpPtr->convert;
                envPtr->stackDepth = jumpPtr->depth + 1;
                jumpPtr = PopJumps(interp, jumpPtr, 2);
                break;
            }
            case AND:
            case OR: {
                // Both operands tested: the result is always 1 or 0, never
                // the operand values.
                const bool isAnd = nodePtr->lexeme == AND;
                JumpList *rightJumpPtr = jumpPtr->next;
                JumpList *endJumpPtr = rightJumpPtr->next;
                RuxEmitForwardJump(envPtr, isAnd ? RUX_FALSE_JUMP : RUX_TRUE_JUMP,
                                   &rightJumpPtr->jump);
                RuxEmitPush(RuxRegisterLiteral(envPtr, const_cast<char *>(isAnd ? "1" : "0"), 1, 0),
                            envPtr);
                RuxEmitForwardJump(envPtr, RUX_UNCONDITIONAL_JUMP, &endJumpPtr->jump);
                if (RuxFixupForwardJumpToHere(envPtr, &rightJumpPtr->jump, RUX_JUMP1_THRESHOLD)) {
                    endJumpPtr->jump.codeOffset += 3;
                }
                if (RuxFixupForwardJumpToHere(envPtr, &jumpPtr->jump, RUX_JUMP1_THRESHOLD)) {
                    endJumpPtr->jump.codeOffset += 3;
                }
                RuxEmitPush(RuxRegisterLiteral(envPtr, const_cast<char *>(isAnd ? "0" : "1"), 1, 0),
                            envPtr);
                RuxFixupForwardJumpToHere(envPtr, &endJumpPtr->jump, RUX_JUMP1_THRESHOLD);
                convert = 0;
                envPtr->stackDepth = jumpPtr->depth + 1;
                jumpPtr = PopJumps(interp, jumpPtr, 3);
                break;
            }
            default:
                RuxEmitOpcode(instruction[nodePtr->lexeme], envPtr);
                convert = 0;
                break;
            }
            if (nodePtr == rootPtr) {
                return;
            }
            nodePtr = nodes + nodePtr->parent;
            continue;
        }

        nodePtr->mark++;
        switch (next) {
        case OT_EMPTY:
            // A function called without arguments: its name is the only word.
            numWords = 1;
            break;
        case OT_LITERAL: {
            Rux_Obj *literalPtr = *(*litObjvPtr)++;
            if (optimize) {
                RuxEmitPush(RegisterParsedLiteral(envPtr, literalPtr), envPtr);
            } else {
                // Unshared, so the value itself is pushed with its parsed form.
                RuxEmitPush(RuxAddLiteralObj(envPtr, literalPtr, nullptr), envPtr);
            }
            break;
        }
        case OT_TOKENS:
            RuxCompileTokens(interp, tokenPtr + 1, tokenPtr->componentCount, envPtr);
            tokenPtr += tokenPtr->componentCount + 1;
            break;
        default:
            if (optimize && nodes[next].constant) {
                Rux_InterpState savedState = Rux_SaveInterpState(interp, RUX_OK);
                if (ExecConstantExprTree(interp, nodes, next, litObjvPtr) == RUX_OK) {
                    Rux_Obj *valuePtr = Rux_GetObjResult(interp);
                    int literal = valuePtr->bytes != nullptr
                                      ? RegisterParsedLiteral(envPtr, valuePtr)
                                      : RuxAddLiteralObj(envPtr, valuePtr, nullptr);
                    RuxEmitPush(literal, envPtr);
                } else {
                    RuxCompileSyntaxError(interp, envPtr);
                }
                Rux_RestoreInterpState(interp, savedState);
                convert = 0;
            } else {
                nodePtr = nodes + next;
            }
            break;
        }
    }
}

int ExecConstantExprTree(Rux_Interp *interp, ExprNode *nodes, int index, Rux_Obj ***litObjvPtr) {
    auto *envPtr = static_cast<CompileEnv *>(RuxStackAlloc(interp, sizeof(CompileEnv)));
    RuxInitCompileEnv(interp, envPtr, nullptr, 0, nullptr, 0);
    CompileExprTree(interp, nodes, index, litObjvPtr, nullptr, nullptr, envPtr, 0);
    RuxEmitOpcode(INST_DONE, envPtr);
    Rux_Obj *byteCodeObj = Rux_NewObj();
    Rux_IncrRefCount(byteCodeObj);
    RuxInitByteCodeObj(byteCodeObj, envPtr);
    // Dropping the holder then frees the code once the loop is done with it.
    byteCodeObj->typePtr = &exprCodeType;
    RuxFreeCompileEnv(envPtr);
    RuxStackFree(interp, envPtr);

    auto *codePtr = static_cast<ByteCode *>(byteCodeObj->internalRep.twoPtrValue.ptr1);
    NRCallback *rootPtr = TopCallback(interp);
    int code = RuxNRExecuteByteCode(interp, codePtr);
    code = RuxNRRunCallbacks(interp, code, rootPtr);
    Rux_DecrRefCount(byteCodeObj);
    return code;
}

thread_local int ruxExprCompileDepth;

void RuxCompileExpr(Rux_Interp *interp, const char *script, int numBytes, CompileEnv *envPtr,
                    int optimize) {
    struct DepthGuard {
        DepthGuard() { ++ruxExprCompileDepth; }
        ~DepthGuard() { --ruxExprCompileDepth; }
    } depthGuard;
    if (script == nullptr) {
        script = "";
        numBytes = 0;
    } else if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(script));
    }
    Rux_Obj *litList = Rux_NewObj();
    Rux_Obj *funcList = Rux_NewObj();
    Rux_IncrRefCount(litList);
    Rux_IncrRefCount(funcList);
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    ExprNode *opTree = nullptr;

    if (ParseExpr(interp, script, numBytes, &opTree, litList, funcList, parsePtr, 0) != RUX_OK) {
        RuxCompileSyntaxError(interp, envPtr);
    } else {
        int white = RuxParseAllWhiteSpace(script, numBytes);
        RuxAdvanceLines(&envPtr->line, script, script + white);
        int litObjc, funcObjc;
        Rux_Obj **litObjv;
        Rux_Obj **funcObjv;
        Rux_ListObjGetElements(nullptr, litList, &litObjc, &litObjv);
        Rux_ListObjGetElements(nullptr, funcList, &funcObjc, &funcObjv);
        CompileExprTree(interp, opTree, 0, &litObjv, funcObjv, parsePtr->tokens, envPtr, optimize);
    }

    Rux_FreeParse(parsePtr);
    RuxStackFree(interp, parsePtr);
    Rux_DecrRefCount(funcList);
    Rux_DecrRefCount(litList);
    Rux_Free(reinterpret_cast<char *>(opTree));
}

// ----------------------------------------------------- compiled expressions

ByteCode *CompileExprObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    Namespace *nsPtr = framePtr != nullptr ? framePtr->namespacePtr : iPtr->globalNamespace;
    LocalCache *cachePtr = framePtr != nullptr ? framePtr->localCache : nullptr;

    if (objPtr->typePtr == &exprCodeType) {
        auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
        if (codePtr->interpHandle->ptr == iPtr && codePtr->compileEpoch == iPtr->compileEpoch &&
            codePtr->namespacePtr == nsPtr && codePtr->namespaceEpoch == nsPtr->resolverEpoch &&
            codePtr->localCacheSerial == RuxLocalCacheSerial(cachePtr)) {
            return codePtr;
        }
        FreeExprCodeInternalRep(objPtr);
    }

    int length;
    const char *string = Rux_GetStringFromObj(objPtr, &length);
    auto *envPtr = static_cast<CompileEnv *>(RuxStackAlloc(interp, sizeof(CompileEnv)));
    RuxInitCompileEnv(interp, envPtr, string, length, nullptr, 0);
    RuxCompileExpr(interp, string, length, envPtr, 1);
    if (envPtr->codeNext == envPtr->codeStart) {
        RuxEmitPush(RuxRegisterLiteral(envPtr, const_cast<char *>("0"), 1, 0), envPtr);
    }
    RuxEmitOpcode(INST_DONE, envPtr);
    RuxInitByteCodeObj(objPtr, envPtr);
    objPtr->typePtr = &exprCodeType;
    RuxFreeCompileEnv(envPtr);
    RuxStackFree(interp, envPtr);

    auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    codePtr->localCacheSerial = RuxLocalCacheSerial(cachePtr);
    return codePtr;
}

int Rux_NRExprObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *resultPtr) {
    Rux_Obj *savedPtr = Rux_GetObjResult(interp);
    Rux_IncrRefCount(savedPtr);
    ByteCode *codePtr = CompileExprObj(interp, objPtr);
    Rux_NRAddCallback(interp, ExprObjCallback, savedPtr, resultPtr, nullptr, nullptr);
    return RuxNRExecuteByteCode(interp, codePtr);
}

int Rux_ExprObj(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj **resultPtrPtr) {
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    NRCallback *rootPtr = TopCallback(interp);
    Rux_Obj *resultPtr = Rux_NewObj();
    Rux_IncrRefCount(resultPtr);
    Rux_NRAddCallback(interp, CopyCallback, resultPtrPtr, resultPtr, nullptr, nullptr);
    int result = Rux_NRExprObj(interp, objPtr, resultPtr);
    result = RuxNRRunCallbacks(interp, result, rootPtr);
    RuxEndCancellationAtTop(interp);
    return result;
}

// ------------------------------------------------------ the mathop commands

int RuxSingleOpCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                   Rux_Obj *const objv[]) {
    auto *occdPtr = static_cast<const OpCmdClientData *>(clientData);
    if (objc != 1 + occdPtr->operandCount) {
        Rux_WrongNumArgs(interp, 1, objv, occdPtr->expected);
        return RUX_ERROR;
    }
    const unsigned char lexeme = OperatorLexeme(occdPtr);
    ExprNode nodes[2] = {kStartNode,
                         objc == 2 ? OperatorNode(lexeme, OT_EMPTY, OT_LITERAL, 0)
                                   : OperatorNode(lexeme, OT_LITERAL, OT_LITERAL, 0)};
    nodes[0].right = 1;
    return RunOperatorTree(interp, nodes, const_cast<Rux_Obj **>(objv + 1));
}

int RuxSortingOpCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    auto *occdPtr = static_cast<const OpCmdClientData *>(clientData);
    if (objc < 3) {
        Rux_SetObjResult(interp, Rux_NewBooleanObj(1));
        return RUX_OK;
    }
    const unsigned char lexeme = OperatorLexeme(occdPtr);
    if (objc == 3) {
        ExprNode nodes[2] = {kStartNode, OperatorNode(lexeme, OT_LITERAL, OT_LITERAL, 0)};
        nodes[0].right = 1;
        return RunOperatorTree(interp, nodes, const_cast<Rux_Obj **>(objv + 1));
    }

    // ((a<b && b<c) && c<d) ...: each inner operand is read by two
    // comparisons, and the first false pair ends the run.
    const int pairs = objc - 2;
    StackArray<Rux_Obj *> operands(interp, 2 * pairs);
    for (int i = 0; i < pairs; i++) {
        operands[2 * i] = objv[1 + i];
        operands[2 * i + 1] = objv[2 + i];
    }
    StackArray<ExprNode> nodes(interp, 2 * pairs);
    nodes[0] = kStartNode;
    nodes[1] = OperatorNode(lexeme, OT_LITERAL, OT_LITERAL, -1);
    int top = 1;
    for (int i = 1; i < pairs; i++) {
        const int andIndex = 2 * i;
        const int compareIndex = andIndex + 1;
        nodes[andIndex] = OperatorNode(AND, top, compareIndex, -1);
        nodes[compareIndex] = OperatorNode(lexeme, OT_LITERAL, OT_LITERAL, andIndex);
        nodes[top].parent = andIndex;
        top = andIndex;
    }
    nodes[0].right = top;
    nodes[top].parent = 0;
    return RunOperatorTree(interp, nodes.get(), operands.get());
}

int RuxVariadicOpCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]) {
    return VariadicOp(static_cast<const OpCmdClientData *>(clientData), interp, objc, objv);
}

int RuxNoIdentOpCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    auto *occdPtr = static_cast<const OpCmdClientData *>(clientData);
    if (objc == 1) {
        Rux_WrongNumArgs(interp, 1, objv, occdPtr->expected);
        return RUX_ERROR;
    }
    return VariadicOp(occdPtr, interp, objc, objv);
}

} // extern "C"
