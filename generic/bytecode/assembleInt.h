// assembleInt.h - what the two files of the assembler share: the mnemonic
// table, the basic block, and the state of one assembly.
//
// The table says only what the assembly language adds to an instruction
// (its mnemonic, the usage of its operands, how they are read and which
// opcodes they choose between); how many values an instruction reads and
// leaves comes from the instruction set itself, so the two cannot drift.
#ifndef RUX_ASSEMBLE_INT_H
#define RUX_ASSEMBLE_INT_H

#include "ruxCompile.h"

// How a mnemonic's operands are read and which form is emitted.
enum AssemOperandKind {
    ASSEM_NONE,         // no operands
    ASSEM_PUSH,         // a literal; push1 up to index 255, else push4
    ASSEM_LVT,          // a local; the 1-byte form up to slot 255, else the 4-byte one
    ASSEM_LVT1,         // a local in one byte
    ASSEM_LVT4,         // a local in four bytes
    ASSEM_LVT1_SINT1,   // a local in one byte and a signed 1-byte increment
    ASSEM_SINT1,        // a signed 1-byte value
    ASSEM_CONCAT1,      // a count 1..255 in one byte
    ASSEM_COUNT_POS4,   // a count of at least 1 in four bytes
    ASSEM_COUNT_NONNEG4, // a count of at least 0 in four bytes
    ASSEM_LSET_FLAT,    // a count of at least 2 in four bytes
    ASSEM_DICT_SET,     // a count of at least 1 and a local, four bytes each
    ASSEM_DICT_INCR,    // a signed 4-byte increment and a local
    ASSEM_INVOKE,       // a count of at least 1; one byte up to 255, else four
    ASSEM_BEGIN_CATCH,  // the handler's label
    ASSEM_JUMP,         // a label; one-byte offset, widened when out of reach
    ASSEM_JUMP4,        // a label; four-byte offset
    ASSEM_JUMPTABLE,    // a list of value-label pairs
    ASSEM_LABEL,        // defines a label
    ASSEM_EVAL,         // a script or expression, compiled in line when it can be
    ASSEM_INDEX,        // an end-relative list index in four bytes
    ASSEM_REGEXP,       // whether to ignore case, as compile flags
    ASSEM_BOOL,         // a 1-byte flag
    ASSEM_BOOL_LVT4,    // a 1-byte flag and a local in four bytes
    ASSEM_END_CATCH,    // no operands; ends the block
};

struct AssemblerRow {
    const char *name;
    const char *usage; // what a wrong # args message shows after the name
    AssemOperandKind kind;
    int opcode;  // the short form, or the only one; -1 for label
    int opcode4; // the long form of the kinds that choose one, else -1
};

// The mnemonics in the order their "bad instruction" message lists them,
// ended by a row with a null name.
inline constexpr AssemblerRow RalInstructionTable[] = {
    {"push", "value", ASSEM_PUSH, INST_PUSH1, INST_PUSH4},
    {"add", "", ASSEM_NONE, INST_ADD, -1},
    {"append", "varname", ASSEM_LVT, INST_APPEND_SCALAR1, INST_APPEND_SCALAR4},
    {"appendArray", "varname", ASSEM_LVT, INST_APPEND_ARRAY1, INST_APPEND_ARRAY4},
    {"appendArrayStk", "", ASSEM_NONE, INST_APPEND_ARRAY_STK, -1},
    {"appendStk", "", ASSEM_NONE, INST_APPEND_STK, -1},
    {"arrayExistsImm", "varname", ASSEM_LVT4, INST_ARRAY_EXISTS_IMM, -1},
    {"arrayExistsStk", "", ASSEM_NONE, INST_ARRAY_EXISTS_STK, -1},
    {"arrayMakeImm", "varname", ASSEM_LVT4, INST_ARRAY_MAKE_IMM, -1},
    {"arrayMakeStk", "", ASSEM_NONE, INST_ARRAY_MAKE_STK, -1},
    {"beginCatch", "label", ASSEM_BEGIN_CATCH, INST_BEGIN_CATCH4, -1},
    {"bitand", "", ASSEM_NONE, INST_BITAND, -1},
    {"bitnot", "", ASSEM_NONE, INST_BITNOT, -1},
    {"bitor", "", ASSEM_NONE, INST_BITOR, -1},
    {"bitxor", "", ASSEM_NONE, INST_BITXOR, -1},
    {"concat", "imm8", ASSEM_CONCAT1, INST_CONCAT1, -1},
    {"coroName", "", ASSEM_NONE, INST_CORO_NAME, -1},
    {"currentNamespace", "", ASSEM_NONE, INST_CURRENT_NAMESPACE, -1},
    {"dictAppend", "varname", ASSEM_LVT4, INST_DICT_APPEND, -1},
    {"dictExists", "count", ASSEM_COUNT_POS4, INST_DICT_EXISTS, -1},
    {"dictExpand", "", ASSEM_NONE, INST_DICT_EXPAND, -1},
    {"dictGet", "count", ASSEM_COUNT_POS4, INST_DICT_GET, -1},
    {"dictIncrImm", "count varName", ASSEM_DICT_INCR, INST_DICT_INCR_IMM, -1},
    {"dictLappend", "varname", ASSEM_LVT4, INST_DICT_LAPPEND, -1},
    {"dictRecombineStk", "", ASSEM_NONE, INST_DICT_RECOMBINE_STK, -1},
    {"dictRecombineImm", "varname", ASSEM_LVT4, INST_DICT_RECOMBINE_IMM, -1},
    {"dictSet", "count varName", ASSEM_DICT_SET, INST_DICT_SET, -1},
    {"dictUnset", "count varName", ASSEM_DICT_SET, INST_DICT_UNSET, -1},
    {"div", "", ASSEM_NONE, INST_DIV, -1},
    {"dup", "", ASSEM_NONE, INST_DUP, -1},
    {"endCatch", "", ASSEM_END_CATCH, INST_END_CATCH, -1},
    {"eq", "", ASSEM_NONE, INST_EQ, -1},
    {"eval", "script", ASSEM_EVAL, INST_EVAL_STK, -1},
    {"evalStk", "", ASSEM_NONE, INST_EVAL_STK, -1},
    {"exist", "varname", ASSEM_LVT4, INST_EXIST_SCALAR, -1},
    {"existArray", "varname", ASSEM_LVT4, INST_EXIST_ARRAY, -1},
    {"existArrayStk", "", ASSEM_NONE, INST_EXIST_ARRAY_STK, -1},
    {"existStk", "", ASSEM_NONE, INST_EXIST_STK, -1},
    {"expon", "", ASSEM_NONE, INST_EXPON, -1},
    {"expr", "expression", ASSEM_EVAL, INST_EXPR_STK, -1},
    {"exprStk", "", ASSEM_NONE, INST_EXPR_STK, -1},
    {"ge", "", ASSEM_NONE, INST_GE, -1},
    {"gt", "", ASSEM_NONE, INST_GT, -1},
    {"incr", "varname", ASSEM_LVT1, INST_INCR_SCALAR1, -1},
    {"incrArray", "varname", ASSEM_LVT1, INST_INCR_ARRAY1, -1},
    {"incrArrayImm", "varName imm8", ASSEM_LVT1_SINT1, INST_INCR_ARRAY1_IMM, -1},
    {"incrArrayStk", "", ASSEM_NONE, INST_INCR_ARRAY_STK, -1},
    {"incrArrayStkImm", "imm8", ASSEM_SINT1, INST_INCR_ARRAY_STK_IMM, -1},
    {"incrImm", "varName imm8", ASSEM_LVT1_SINT1, INST_INCR_SCALAR1_IMM, -1},
    {"incrStk", "", ASSEM_NONE, INST_INCR_SCALAR_STK, -1},
    {"incrStkImm", "imm8", ASSEM_SINT1, INST_INCR_SCALAR_STK_IMM, -1},
    {"infoLevelArgs", "", ASSEM_NONE, INST_INFO_LEVEL_ARGS, -1},
    {"infoLevelNumber", "", ASSEM_NONE, INST_INFO_LEVEL_NUMBER, -1},
    {"invokeStk", "count", ASSEM_INVOKE, INST_INVOKE_STK1, INST_INVOKE_STK4},
    {"jump", "label", ASSEM_JUMP, INST_JUMP1, -1},
    {"jump4", "label", ASSEM_JUMP4, INST_JUMP4, -1},
    {"jumpFalse", "label", ASSEM_JUMP, INST_JUMP_FALSE1, -1},
    {"jumpFalse4", "label", ASSEM_JUMP4, INST_JUMP_FALSE4, -1},
    {"jumpTable", "table", ASSEM_JUMPTABLE, INST_JUMP_TABLE, -1},
    {"jumpTrue", "label", ASSEM_JUMP, INST_JUMP_TRUE1, -1},
    {"jumpTrue4", "label", ASSEM_JUMP4, INST_JUMP_TRUE4, -1},
    {"label", "name", ASSEM_LABEL, -1, -1},
    {"land", "", ASSEM_NONE, INST_LAND, -1},
    {"lappend", "varname", ASSEM_LVT, INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4},
    {"lappendArray", "varname", ASSEM_LVT, INST_LAPPEND_ARRAY1, INST_LAPPEND_ARRAY4},
    {"lappendArrayStk", "", ASSEM_NONE, INST_LAPPEND_ARRAY_STK, -1},
    {"lappendStk", "", ASSEM_NONE, INST_LAPPEND_STK, -1},
    {"le", "", ASSEM_NONE, INST_LE, -1},
    {"lindexMulti", "count", ASSEM_COUNT_POS4, INST_LINDEX_MULTI, -1},
    {"list", "count", ASSEM_COUNT_NONNEG4, INST_LIST, -1},
    {"listIn", "", ASSEM_NONE, INST_LIST_IN, -1},
    {"listIndex", "", ASSEM_NONE, INST_LIST_INDEX, -1},
    {"listIndexImm", "count", ASSEM_INDEX, INST_LIST_INDEX_IMM, -1},
    {"listLength", "", ASSEM_NONE, INST_LIST_LENGTH, -1},
    {"listNotIn", "", ASSEM_NONE, INST_LIST_NOT_IN, -1},
    {"load", "varname", ASSEM_LVT, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4},
    {"loadArray", "varname", ASSEM_LVT, INST_LOAD_ARRAY1, INST_LOAD_ARRAY4},
    {"loadArrayStk", "", ASSEM_NONE, INST_LOAD_ARRAY_STK, -1},
    {"loadStk", "", ASSEM_NONE, INST_LOAD_SCALAR_STK, -1},
    {"lor", "", ASSEM_NONE, INST_LOR, -1},
    {"lsetFlat", "count", ASSEM_LSET_FLAT, INST_LSET_FLAT, -1},
    {"lsetList", "", ASSEM_NONE, INST_LSET_LIST, -1},
    {"lshift", "", ASSEM_NONE, INST_LSHIFT, -1},
    {"lt", "", ASSEM_NONE, INST_LT, -1},
    {"mod", "", ASSEM_NONE, INST_MOD, -1},
    {"mult", "", ASSEM_NONE, INST_MULT, -1},
    {"neq", "", ASSEM_NONE, INST_NEQ, -1},
    {"nop", "", ASSEM_NONE, INST_NOP, -1},
    {"not", "", ASSEM_NONE, INST_NOT, -1},
    {"nsupvar", "varname", ASSEM_LVT4, INST_NSUPVAR, -1},
    {"over", "count", ASSEM_COUNT_NONNEG4, INST_OVER, -1},
    {"pop", "", ASSEM_NONE, INST_POP, -1},
    {"pushReturnCode", "", ASSEM_NONE, INST_PUSH_RETURN_CODE, -1},
    {"pushReturnOpts", "", ASSEM_NONE, INST_PUSH_RETURN_OPTS, -1},
    {"pushResult", "", ASSEM_NONE, INST_PUSH_RESULT, -1},
    {"regexp", "boolean", ASSEM_REGEXP, INST_REGEXP, -1},
    {"resolveCmd", "", ASSEM_NONE, INST_RESOLVE_CMD, -1},
    {"reverse", "count", ASSEM_COUNT_NONNEG4, INST_REVERSE, -1},
    {"rshift", "", ASSEM_NONE, INST_RSHIFT, -1},
    {"store", "varname", ASSEM_LVT, INST_STORE_SCALAR1, INST_STORE_SCALAR4},
    {"storeArray", "varname", ASSEM_LVT, INST_STORE_ARRAY1, INST_STORE_ARRAY4},
    {"storeArrayStk", "", ASSEM_NONE, INST_STORE_ARRAY_STK, -1},
    {"storeStk", "", ASSEM_NONE, INST_STORE_SCALAR_STK, -1},
    {"strcmp", "", ASSEM_NONE, INST_STRCMP, -1},
    {"streq", "", ASSEM_NONE, INST_STREQ, -1},
    {"strfind", "", ASSEM_NONE, INST_STRFIND, -1},
    {"strindex", "", ASSEM_NONE, INST_STRINDEX, -1},
    {"strlen", "", ASSEM_NONE, INST_STRLEN, -1},
    {"strmap", "", ASSEM_NONE, INST_STRMAP, -1},
    {"strmatch", "boolean", ASSEM_BOOL, INST_STRMATCH, -1},
    {"strneq", "", ASSEM_NONE, INST_STRNEQ, -1},
    {"strrange", "", ASSEM_NONE, INST_STRRANGE, -1},
    {"strrfind", "", ASSEM_NONE, INST_STRRFIND, -1},
    {"sub", "", ASSEM_NONE, INST_SUB, -1},
    {"ruxooClass", "", ASSEM_NONE, INST_RUXOO_CLASS, -1},
    {"ruxooIsObject", "", ASSEM_NONE, INST_RUXOO_IS_OBJECT, -1},
    {"ruxooNamespace", "", ASSEM_NONE, INST_RUXOO_NAMESPACE, -1},
    {"ruxooSelf", "", ASSEM_NONE, INST_RUXOO_SELF, -1},
    {"tryCvtToNumeric", "", ASSEM_NONE, INST_TRY_CVT_TO_NUMERIC, -1},
    {"uminus", "", ASSEM_NONE, INST_UMINUS, -1},
    {"unset", "boolean varName", ASSEM_BOOL_LVT4, INST_UNSET_SCALAR, -1},
    {"unsetArray", "boolean varName", ASSEM_BOOL_LVT4, INST_UNSET_ARRAY, -1},
    {"unsetArrayStk", "boolean", ASSEM_BOOL, INST_UNSET_ARRAY_STK, -1},
    {"unsetStk", "boolean", ASSEM_BOOL, INST_UNSET_STK, -1},
    {"uplus", "", ASSEM_NONE, INST_UPLUS, -1},
    {"upvar", "varname", ASSEM_LVT4, INST_UPVAR, -1},
    {"variable", "varname", ASSEM_LVT4, INST_VARIABLE, -1},
    {"verifyDict", "", ASSEM_NONE, INST_VERIFY_DICT, -1},
    {"yield", "", ASSEM_NONE, INST_YIELD, -1},
    {nullptr, nullptr, ASSEM_NONE, -1, -1},
};

inline constexpr int kAssemblerRowCount =
    static_cast<int>(sizeof RalInstructionTable / sizeof RalInstructionTable[0]) - 1;

// The count columns of the row's instruction; eval and expr push their
// operand before the instruction that reads it, and label emits nothing.
// countColumn is RUX_COUNT_* as in instructions.def.
constexpr int AssemblerConsumesColumn(const AssemblerRow &row) {
    if (row.kind == ASSEM_EVAL || row.kind == ASSEM_LABEL) {
        return RUX_COUNT_0;
    }
    return ruxInstructionPops[row.opcode];
}

constexpr int AssemblerProducesColumn(const AssemblerRow &row) {
    if (row.kind == ASSEM_EVAL) {
        return RUX_COUNT_1;
    }
    if (row.kind == ASSEM_LABEL) {
        return RUX_COUNT_0;
    }
    return ruxInstructionPushes[row.opcode];
}

// Flags of a BasicBlock.
enum BasicBlockFlag {
    BB_VISITED = 0x1,
    BB_FALLTHRU = 0x2,
    BB_JUMP1 = 0x4,
    BB_JUMPTABLE = 0x8,
    BB_BEGINCATCH = 0x10,
    BB_ENDCATCH = 0x20,
};

// Catch states of a BasicBlock, in the order the catch walk raises them.
enum BasicBlockCatchState {
    BBCS_UNKNOWN = 0,
    BBCS_NOCATCH = 1,
    BBCS_INCATCH = 2,
    BBCS_CAUGHT = 3,
};

struct BasicBlock {
    int firstOffset;
    int startOffset;
    int startLine;
    int jumpAt;
    int jumpLine;
    BasicBlock *prev;
    BasicBlock *reachedFrom;
    BasicBlock *next;
    Rux_Obj *jumpLabel;
    int entryDepth;
    int lowDepth;
    int highDepth;
    int exitDepth;
    int catchState;
    int catchDepth;
    BasicBlock *enclosingCatch;
    int embeddedRangeBase;
    int embeddedRangeCount;
    ExceptionRange *embeddedRanges;
    Rux_HashTable *jumpTableMirror;
    int flags;
};

struct AssemblyEnv {
    CompileEnv *compileEnv;
    Rux_Parse *parse;
    Rux_HashTable labels;
    BasicBlock *firstBlock;
    BasicBlock *lastBlock;
    int line;
    int *nextContinuation;
    int maxDepth;
    int flags;
    // The whole program, for the lines and command texts of messages.
    const char *program;
};

// The messages are left only when the code is assembled to run now.
inline bool AssemblyReports(const AssemblyEnv *assemEnvPtr) {
    return (assemEnvPtr->flags & RUX_EVAL_DIRECT) != 0;
}

inline Rux_Interp *AssemblyInterp(const AssemblyEnv *assemEnvPtr) {
    return assemEnvPtr->compileEnv->interp;
}

// assemble.cpp
BasicBlock *AllocBB(AssemblyEnv *assemEnvPtr);
void FreeAssemblyBlocks(AssemblyEnv *assemEnvPtr);
void StartBasicBlock(AssemblyEnv *assemEnvPtr, int flags, Rux_Obj *jumpLabel);
void BBEmitOpcode(AssemblyEnv *assemEnvPtr, int opcode);
void BBUpdateStackReqs(BasicBlock *bbPtr, int consumed, int produced);
void BBEmitPushLiteral(AssemblyEnv *assemEnvPtr, const char *bytes, int length);
void AddBasicBlockRangeToErrorInfo(AssemblyEnv *assemEnvPtr, const BasicBlock *bbPtr);
void ReportError(AssemblyEnv *assemEnvPtr, const char *message, const char *code,
                 const char *detail);

// assembleflow.cpp
int CreateMirrorJumpTable(AssemblyEnv *assemEnvPtr, Rux_Obj *jumps);
int DefineLabel(AssemblyEnv *assemEnvPtr, Rux_Obj *nameObj);
int FinishAssembly(AssemblyEnv *assemEnvPtr);

// Assembles a program into the environment: 0 when the code is there,
// leaving one value on the stack; 1 when the program is at fault.
RUX_INT_EXTERN int RuxAssembleCode(CompileEnv *envPtr, const char *text, int length, int flags);

// The value type that caches a program's ByteCode (not registered by name).
RUX_INT_EXTERN const Rux_ObjType assembleCodeType;

#endif // RUX_ASSEMBLE_INT_H
