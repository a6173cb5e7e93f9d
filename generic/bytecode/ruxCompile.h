// ruxCompile.h - what the files of the bytecode engine share, and what the
// command compilers reach of it: the instruction set, the compile
// environment, the bytecode record and the emitters that fill one from the
// other.
//
// Emitting is the hot path of every compilation, so the emitters are inline
// and take their stack effects from a constant table the compiler can fold.
//
// Only bytecode/ and compilers/ read it.  What running bytecode shares with
// the interpreter core (the evaluation stack, activations, invocations made
// in line) is in interp/engine.h; what other folders call of the engine is
// in ruxInt.h.
#ifndef RUX_COMPILE_H
#define RUX_COMPILE_H

#include "ruxInt.h"

#include <algorithm>
#include <climits>
#include <cstddef>

// ------------------------------------------------------- instruction set

enum OperandKind {
    OPERAND_NONE = 0,
    OPERAND_SIGNED8 = 1,
    OPERAND_SIGNED32 = 2,
    OPERAND_UNSIGNED8 = 3,
    OPERAND_UNSIGNED32 = 4,
    OPERAND_LIST_INDEX32 = 5, // -1 or more from the start; -2 end, -2-n end-n
    OPERAND_LOCAL_SLOT8 = 6,
    OPERAND_LOCAL_SLOT32 = 7,
    OPERAND_AUX_INDEX32 = 8,
};

// The stack effect of rows whose effect depends on their first operand.
#define RUX_STACK_VARIES INT_MIN

#define RUX_MAX_INSTRUCTION_OPERANDS 2

struct InstructionInfo {
    const char *name;
    int length; // opcode byte included
    int stackEffect;
    int operandCount;
    int operandKinds[RUX_MAX_INSTRUCTION_OPERANDS];
};

enum InstructionCode {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    INST_##id = opcode,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

// The count columns of instructions.def, pasted onto RUX_COUNT_; N is the
// count the first operand holds, N1 and N2 that count plus one and two.
enum InstructionCount {
    RUX_COUNT_N2 = -3,
    RUX_COUNT_N1 = -2,
    RUX_COUNT_N = -1,
    RUX_COUNT_0 = 0,
    RUX_COUNT_1 = 1,
    RUX_COUNT_2 = 2,
    RUX_COUNT_3 = 3,
};

constexpr bool RuxCountIsN(int count) { return count < 0; }

// The values a count column stands for when the first operand is n.
constexpr int RuxCountFor(int count, int n) {
    return RuxCountIsN(count) ? n + (RUX_COUNT_N - count) : count;
}

constexpr int RuxStackEffectOf(int pops, int pushes) {
    if (RuxCountIsN(pops) && !RuxCountIsN(pushes)) {
        return RUX_STACK_VARIES;
    }
    return RuxCountFor(pushes, 0) - RuxCountFor(pops, 0);
}

#define RUX_LAST_INST_OPCODE INST_ARRAY_MAKE_IMM

// 163 rows and a final row with a null name.
RUX_INT_EXTERN const InstructionInfo ruxInstructionTable[];

constexpr int RuxOperandWidth(OperandKind kind) {
    switch (kind) {
    case OPERAND_NONE:
        return 0;
    case OPERAND_SIGNED8:
    case OPERAND_UNSIGNED8:
    case OPERAND_LOCAL_SLOT8:
        return 1;
    default:
        return 4;
    }
}

// The columns the specified table has no room for, and the stack effects
// again where the compiler can see them: an emitter given a constant opcode
// then costs no table load.
inline constexpr int ruxInstructionPops[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    RUX_COUNT_##pops,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

inline constexpr int ruxInstructionPushes[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    RUX_COUNT_##pushes,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

inline constexpr int ruxInstructionStackEffects[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    RuxStackEffectOf(RUX_COUNT_##pops, RUX_COUNT_##pushes),
#include "instructions.def"
#undef RUX_INSTRUCTION
};

// Operand words an error in the instruction records on the error stack.
inline constexpr int ruxInstructionErrorWords[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    RUX_COUNT_##words,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

// What a message about a bad operand calls the operator; empty for the
// instructions whose name stands in.
inline constexpr const char *ruxInstructionOperators[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    text,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

/* ------------------------------------------- entering bytecode arguments */

RUX_INT_EXTERN void RuxArgumentBCEnter(Rux_Interp *interp, Rux_Obj **objv,
                                       int objc, ByteCode *codePtr,
                                       CommandFrame *frame, int pcOffset);
RUX_INT_EXTERN void RuxArgumentBCRelease(Rux_Interp *interp,
                                         CommandFrame *frame);

/* ---------------------------------------------------------- substitution */

/* A text compiled for subst: first word its ByteCode (one reference), second
 * the substitution flags it was compiled for.  Not registered. */
RUX_INT_EXTERN const Rux_ObjType substCodeType;
RUX_INT_EXTERN const Rux_ObjType exprCodeType;

/* The value's "substcode" ByteCode for these flags, compiled when the cached
 * one is missing or stale; never fails, errors are raised when it runs. */
RUX_INT_EXTERN ByteCode *CompileSubstObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                         int flags);

/* ----------------------------------------------------- instruction names */

/* Values naming an instruction (never registered by name). */
RUX_INT_EXTERN const Rux_ObjType ruxInstNameType;
RUX_INT_EXTERN Rux_Obj *RuxNewInstNameObj(int opcode);

/* Listings.  The text of the ByteCode a "bytecode" (or like) value holds, a
 * new value with no reference held; empty for a ByteCode already let go. */
RUX_INT_EXTERN Rux_Obj *RuxDisassembleByteCodeObj(Rux_Obj *objPtr);
/* Appends the line of the instruction at pc (and its aux-data line);
 * returns the instruction's length. */
RUX_INT_EXTERN int FormatInstruction(ByteCode *codePtr, const unsigned char *pc,
                                     Rux_Obj *outPtr);
/* Appends text quoted, up to a NUL or maxBytes bytes; escapes the quote and
 * the white-space controls, and shows each byte above ASCII as U+FFFD. */
RUX_INT_EXTERN void PrintSourceToObj(Rux_Obj *outPtr, const char *text,
                                     int maxBytes);

/* ------------------------------------------------------ compiling values */

/* Runs after a script is compiled, before it is packed. */
typedef int(CompileHookProc)(Rux_Interp *interp, CompileEnv *envPtr,
                             Rux_ClientData clientData);

RUX_INT_EXTERN const InstructionInfo *RuxGetInstructionTable(void);
RUX_INT_EXTERN int RuxSetByteCodeFromAny(Rux_Interp *interp, Rux_Obj *objPtr,
                                         CompileHookProc *hookProc,
                                         Rux_ClientData clientData);
RUX_INT_EXTERN void RuxCleanupByteCode(ByteCode *codePtr);
/* The free operation of the value types that hold a ByteCode in their
 * first word: lets go of one reference of it. */
RUX_INT_EXTERN void RuxFreeByteCodeInternalRep(Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxInitAuxDataTypeTable(void);
RUX_INT_EXTERN void RuxFinalizeAuxDataTypeTable(void);

/* -------------------------------------------------------- literal tables */

/* Registration flags. */
#define LITERAL_ON_HEAP 0x1  /* the callee adopts or frees the text */
#define LITERAL_CMD_NAME 0x2

/* One literal: in the global table its count is the number of compiled
 * units using it; in a compilation's literal array the count is -1. */
struct LiteralEntry {
    LiteralEntry *next;
    Rux_Obj *value;
    int refCount;
    Namespace *namespacePtr; /* command-name literals only */
};

RUX_INT_EXTERN int RuxRegisterLiteral(CompileEnv *envPtr, char *bytes,
                                      int length, int flags);
RUX_INT_EXTERN int RuxAddLiteralObj(CompileEnv *envPtr, Rux_Obj *objPtr,
                                    LiteralEntry **litPtrPtr);
RUX_INT_EXTERN LiteralEntry *RuxLookupLiteralEntry(Rux_Interp *interp,
                                                   Rux_Obj *objPtr);
RUX_INT_EXTERN void RuxHideLiteral(Rux_Interp *interp, CompileEnv *envPtr,
                                   int index);

// The serial of a frame's local cache, 0 when it has none: what code compiled
// for that frame keeps (ByteCode.localCacheSerial).
inline unsigned long long RuxLocalCacheSerial(const LocalCache *cachePtr) {
    return cachePtr != nullptr ? cachePtr->serial : 0;
}

// ------------------------------------------- records of a compiled unit

enum ExceptionRangeType {
    LOOP_EXCEPTION_RANGE = 0,  // handles break and continue
    CATCH_EXCEPTION_RANGE = 1, // handles errors
};

// Offsets are from the code start; -1 until the compiler fills them.
struct ExceptionRange {
    int type;
    int nestingLevel;
    int codeOffset;
    int codeLength;
    int breakOffset;
    int continueOffset; // -1: continue is not handled here
    int catchOffset;
    // Where the operand stack stood when the range began: the compiler's
    // depth and how many expansions were pending.  A break or continue that
    // leaves words of unfinished commands behind cuts the stack back to it.
    int stackDepth;
    int expandDepth;
};

typedef Rux_ClientData(AuxDataDupProc)(Rux_ClientData clientData);
typedef void(AuxDataFreeProc)(Rux_ClientData clientData);
typedef void(AuxDataPrintProc)(Rux_ClientData clientData, Rux_Obj *appendObj,
                               ByteCode *codePtr, unsigned int pcOffset);

// Types are static and never freed; any operation may be null.
struct AuxDataType {
    const char *name;
    AuxDataDupProc *dupProc;
    AuxDataFreeProc *freeProc;
    AuxDataPrintProc *printProc;
};

struct AuxData {
    const AuxDataType *type;
    Rux_ClientData clientData;
};

// One command-map entry; -1 until filled.
struct CommandLocation {
    int codeOffset;
    int codeLength;
    int sourceOffset;
    int sourceLength;
};
typedef CommandLocation CmdLocation;

struct CommandWordLines {
    int sourceOffset;
    int wordCount;
    int *lines;          // -1 for a word not known at compile time
    int **continuations; // only while the command is compiled; holds lines then
};

// The line record of one compiled unit, kept in the interpreter's
// bytecodeLines table under its ByteCode.
struct CommandLineInfo {
    int kind;      // LOCATION_BYTECODE, LOCATION_SOURCE or LOCATION_PROC
    int startLine;
    Rux_Obj *path; // LOCATION_SOURCE only, one reference
    CommandWordLines *commands;
    int commandCapacity;
    int commandsUsed;
    Rux_HashTable literalArgs; // invokeStk offset -> index into commands
};

#define COMPILEENV_INIT_CODE_BYTES 250
#define COMPILEENV_INIT_NUM_OBJECTS 60
#define COMPILEENV_INIT_EXCEPT_RANGES 5
#define COMPILEENV_INIT_CMD_MAP_SIZE 40
#define COMPILEENV_INIT_AUX_DATA_SIZE 5

// The working state of one compilation.  Every array starts in the built-in
// space, so a small script compiles without touching the heap.
struct CompileEnv {
    Rux_Interp *interp;
    const char *source; // not owned
    int sourceLength;   // after a script compilation: the bytes compiled
    Proc *procedure;
    int commandCount;
    int exceptDepth;
    int maxExceptDepth;
    int maxStackDepth;
    int stackDepth;
    int expandDepth; // commands with expanded words begun and not yet invoked
    LiteralTable localLitTable;
    unsigned char *codeStart;
    unsigned char *codeNext;
    unsigned char *codeEnd;
    int codeOnHeap;
    LiteralEntry *literalArray;
    int literalCount;
    int literalCapacity;
    int literalsOnHeap;
    ExceptionRange *exceptRanges;
    int rangeCount;
    int rangeCapacity;
    int rangesOnHeap;
    CommandLocation *commandMap;
    int commandMapCapacity;
    int commandMapOnHeap;
    AuxData *auxData;
    int auxCount;
    int auxCapacity;
    int auxOnHeap;
    unsigned char staticCode[COMPILEENV_INIT_CODE_BYTES];
    LiteralEntry staticLiterals[COMPILEENV_INIT_NUM_OBJECTS];
    ExceptionRange staticRanges[COMPILEENV_INIT_EXCEPT_RANGES];
    CommandLocation staticCommandMap[COMPILEENV_INIT_CMD_MAP_SIZE];
    AuxData staticAuxData[COMPILEENV_INIT_AUX_DATA_SIZE];
    CommandLineInfo *lineInfo; // owned until packed into a ByteCode
    ScriptRegion *regions;     // on the heap once there is one
    int regionCount;
    int regionCapacity;
    int line;
    int atCmdStart; // the last instruction is startCommand, or there is none
    int firstInline; // the unit's first command was compiled in line
    ContLineLoc *continuations; // preserved while referenced
    int *nextContinuation;
    // A loop at the top level of a file compiled as one unit: the slots its
    // plain variable names may take (each stands for the global of its
    // name), given only where the unit's code asks for them.  The unit is
    // otherwise compiled as any code outside a procedure.
    Proc *unitProc;
};

// An item of the location map is one signed byte, or this marker and four
// big-endian bytes.
#define RUX_CMD_LOC_LONG_FORM 0xFF

static inline int RuxDecodeCmdLocItem(const unsigned char **pPtr) {
    const unsigned char *p = *pPtr;
    if (*p != RUX_CMD_LOC_LONG_FORM) {
        *pPtr = p + 1;
        return static_cast<signed char>(*p);
    }
    *pPtr = p + 5;
    return static_cast<int>((static_cast<unsigned int>(p[1]) << 24) |
                            (static_cast<unsigned int>(p[2]) << 16) |
                            (static_cast<unsigned int>(p[3]) << 8) | p[4]);
}

// Keys of the literal-argument table are the code offsets of invocations:
// when code moves, the key k of every entry at or after fromOffset becomes
// k + shift(k).  shift sees the keys in increasing order.
template <typename Shift>
void RuxMoveLiteralArgKeys(CommandLineInfo *infoPtr, int fromOffset, Shift shift) {
    Rux_HashTable *tablePtr = &infoPtr->literalArgs;
    if (tablePtr->numEntries == 0) {
        return;
    }
    struct Moved {
        intptr_t key;
        Rux_ClientData value;
    };
    auto *moved = reinterpret_cast<Moved *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Moved) * static_cast<size_t>(tablePtr->numEntries))));
    int count = 0;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto key = RuxPtrToInt<intptr_t>(Rux_GetHashKey(tablePtr, hPtr));
        if (key >= fromOffset) {
            moved[count++] = {key, Rux_GetHashValue(hPtr)};
        }
    }
    // All leave the table before any comes back, so a moved key never meets
    // one still waiting to move.
    for (int i = 0; i < count; i++) {
        Rux_DeleteHashEntry(Rux_FindHashEntry(tablePtr, RuxIntToPtr(moved[i].key)));
    }
    std::sort(moved, moved + count, [](const Moved &a, const Moved &b) { return a.key < b.key; });
    for (int i = 0; i < count; i++) {
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(
            tablePtr, RuxIntToPtr(moved[i].key + shift(static_cast<int>(moved[i].key))), &isNew);
        Rux_SetHashValue(hPtr, moved[i].value);
    }
    Rux_Free(reinterpret_cast<char *>(moved));
}

// --------------------------------------------------------- forward jumps

enum JumpType {
    RUX_UNCONDITIONAL_JUMP = 0,
    RUX_TRUE_JUMP = 1,
    RUX_FALSE_JUMP = 2,
};

struct JumpFixup {
    int jumpType;
    int codeOffset;   // of the jump instruction
    int commandIndex; // first command that starts after the jump
    int rangeIndex;   // first exception range made after the jump
};

#define JUMPFIXUP_INIT_ENTRIES 10

struct JumpFixupArray {
    JumpFixup *fixup;
    int next;
    int end; // grow before appending when next reaches it
    int onHeap;
    JumpFixup staticFixupSpace[JUMPFIXUP_INIT_ENTRIES];
};

// The distance up to which a forward jump keeps its 2-byte form.
#define RUX_JUMP1_THRESHOLD 127

// ----------------------------- aux data made by the command compilers

struct ForeachVarList {
    int varCount;
    int varSlots[1]; // varCount slots
};

// One heap block: the record and its pointer array.
struct ForeachInfo {
    int listCount;
    int firstDataTemp; // list k is held in slot firstDataTemp + k
    int loopCounterTemp;
    ForeachVarList *listVars[1]; // listCount lists
};

struct DictUpdateInfo {
    int length;
    int varIndices[1]; // length slots
};

// Keys are pattern texts; values are offsets from the jumpTable instruction.
struct JumptableInfo {
    Rux_HashTable hashTable;
};

// The entry's value word holds the offset.
static inline int RuxJumptableOffset(Rux_HashEntry *hPtr) {
    return static_cast<int>(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)));
}
static inline void RuxSetJumptableOffset(Rux_HashEntry *hPtr, int offset) {
    Rux_SetHashValue(hPtr, reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(offset)));
}

RUX_INT_EXTERN const AuxDataType ruxForeachInfoType;
// The record of a compiled lmap: a ForeachInfo in all but the command a
// failed assignment to a loop variable is reported for.  Not registered:
// by name it is a ForeachInfo.
RUX_INT_EXTERN const AuxDataType ruxLmapInfoType;
RUX_INT_EXTERN const AuxDataType ruxDictUpdateInfoType;
RUX_INT_EXTERN const AuxDataType ruxJumptableInfoType;

// --------------------------------------------- environment and records

// Doubles one of an environment's arrays: the first growth leaves the
// built-in space for the heap, later ones reallocate.
template <typename T>
void RuxGrowCompileArray(T *&array, int &capacity, int &onHeap, int used) {
    if (capacity > INT_MAX / 2 || static_cast<size_t>(capacity) * 2 * sizeof(T) > UINT_MAX) {
        Rux_Panic("compile array of %d entries cannot grow", capacity);
    }
    int newCapacity = capacity * 2;
    auto bytes = static_cast<unsigned int>(sizeof(T) * static_cast<size_t>(newCapacity));
    if (onHeap) {
        array = reinterpret_cast<T *>(Rux_Realloc(reinterpret_cast<char *>(array), bytes));
    } else {
        T *newArray = reinterpret_cast<T *>(Rux_Alloc(bytes));
        memcpy(static_cast<void *>(newArray), array, sizeof(T) * static_cast<size_t>(used));
        array = newArray;
        onHeap = 1;
    }
    capacity = newCapacity;
}

RUX_INT_EXTERN void RuxInitCompileEnv(Rux_Interp *interp, CompileEnv *envPtr,
                                      const char *source, int numBytes,
                                      const CommandFrame *invoker, int word);
RUX_INT_EXTERN void RuxFreeCompileEnv(CompileEnv *envPtr);
RUX_INT_EXTERN void RuxInitByteCodeObj(Rux_Obj *objPtr, CompileEnv *envPtr);
/* Sets the code's invokes field: whether an instruction invokes a command. */
RUX_INT_EXTERN void RuxCodeInvokes(ByteCode *codePtr);
RUX_INT_EXTERN void RuxFreeCommandLineInfo(CommandLineInfo *infoPtr);
RUX_INT_EXTERN void RuxEnterCmdStartData(CompileEnv *envPtr, int cmdIndex,
                                         int sourceOffset, int codeOffset);
RUX_INT_EXTERN void RuxEnterCmdExtentData(CompileEnv *envPtr, int cmdIndex,
                                          int sourceLength, int codeLength);
RUX_INT_EXTERN void RuxRegisterAuxDataType(const AuxDataType *typePtr);
RUX_INT_EXTERN const AuxDataType *RuxGetAuxDataType(const char *typeName);

// ------------------------------------------------------------- emission

RUX_INT_EXTERN void RuxExpandCodeArray(CompileEnv *envPtr);
// Records that the code from codeOffset to the write position runs the word
// whose text starts at script as a script of the command parsePtr holds.
RUX_INT_EXTERN void RuxAddScriptRegion(CompileEnv *envPtr, Rux_Parse *parsePtr, int codeOffset,
                                       const char *script, const char *note,
                                       int ownerCatches = 0);
RUX_INT_EXTERN void RuxEmitForwardJump(CompileEnv *envPtr, int jumpType,
                                       JumpFixup *fixupPtr);
RUX_INT_EXTERN int RuxFixupForwardJump(CompileEnv *envPtr, JumpFixup *fixupPtr,
                                       int distance, int threshold);
RUX_INT_EXTERN void RuxInitJumpFixupArray(JumpFixupArray *fixupArrayPtr);
RUX_INT_EXTERN void RuxExpandJumpFixupArray(JumpFixupArray *fixupArrayPtr);
RUX_INT_EXTERN void RuxFreeJumpFixupArray(JumpFixupArray *fixupArrayPtr);
RUX_INT_EXTERN int RuxCreateExceptRange(int type, CompileEnv *envPtr);
RUX_INT_EXTERN int RuxCreateAuxData(Rux_ClientData clientData,
                                    const AuxDataType *typePtr,
                                    CompileEnv *envPtr);
RUX_INT_EXTERN int RuxFindCompiledLocal(const char *name, int nameLength,
                                        int create, CompileEnv *envPtr);
/* The slot of a plain scalar name (a new temporary for a null name) that a
 * top-level unit gives it, made when missing; elsewhere as
 * RuxFindCompiledLocal with create set. */
RUX_INT_EXTERN int RuxFindUnitLocal(const char *name, int nameLength,
                                    CompileEnv *envPtr);

static inline int RuxCurrCodeOffset(const CompileEnv *envPtr) {
    return static_cast<int>(envPtr->codeNext - envPtr->codeStart);
}

// The maximum is raised only before a decrease; every unit ends with done,
// which lowers the depth, so the maximum is right when the unit is packed.
static inline void RuxAdjustStackDepth(int delta, CompileEnv *envPtr) {
    if (delta < 0 && envPtr->stackDepth > envPtr->maxStackDepth) {
        envPtr->maxStackDepth = envPtr->stackDepth;
    }
    envPtr->stackDepth += delta;
}

static inline void RuxUpdateStackReqs(int opcode, int firstOperand, CompileEnv *envPtr) {
    int delta = ruxInstructionStackEffects[opcode];
    if (delta == RUX_STACK_VARIES) {
        delta = 1 - firstOperand;
    }
    if (delta != 0) {
        RuxAdjustStackDepth(delta, envPtr);
    }
}

static inline void RuxStoreInt1AtPtr(int value, unsigned char *p) {
    *p = static_cast<unsigned char>(value);
}

static inline void RuxStoreInt4AtPtr(int value, unsigned char *p) {
    unsigned int u = static_cast<unsigned int>(value);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

static inline int RuxGetInt1AtPtr(const unsigned char *p) {
    return static_cast<signed char>(*p);
}

static inline unsigned int RuxGetUInt1AtPtr(const unsigned char *p) { return *p; }

static inline unsigned int RuxGetUInt4AtPtr(const unsigned char *p) {
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
           (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

static inline int RuxGetInt4AtPtr(const unsigned char *p) {
    return static_cast<int>(RuxGetUInt4AtPtr(p));
}

static inline void RuxWriteOpcode(int opcode, CompileEnv *envPtr) {
    *envPtr->codeNext++ = static_cast<unsigned char>(opcode);
    envPtr->atCmdStart = opcode == INST_START_COMMAND;
}

static inline void RuxEmitOpcode(int opcode, CompileEnv *envPtr) {
    if (envPtr->codeNext == envPtr->codeEnd) {
        RuxExpandCodeArray(envPtr);
    }
    RuxWriteOpcode(opcode, envPtr);
    RuxUpdateStackReqs(opcode, 0, envPtr);
}

static inline void RuxEmitInstInt1(int opcode, int operand, CompileEnv *envPtr) {
    if (envPtr->codeEnd - envPtr->codeNext < 2) {
        RuxExpandCodeArray(envPtr);
    }
    RuxWriteOpcode(opcode, envPtr);
    RuxStoreInt1AtPtr(operand, envPtr->codeNext++);
    RuxUpdateStackReqs(opcode, operand, envPtr);
}

static inline void RuxEmitInstInt4(int opcode, int operand, CompileEnv *envPtr) {
    if (envPtr->codeEnd - envPtr->codeNext < 5) {
        RuxExpandCodeArray(envPtr);
    }
    RuxWriteOpcode(opcode, envPtr);
    RuxStoreInt4AtPtr(operand, envPtr->codeNext);
    envPtr->codeNext += 4;
    RuxUpdateStackReqs(opcode, operand, envPtr);
}

// Second operands of the two-operand instructions.
static inline void RuxEmitInt1(int operand, CompileEnv *envPtr) {
    if (envPtr->codeNext == envPtr->codeEnd) {
        RuxExpandCodeArray(envPtr);
    }
    RuxStoreInt1AtPtr(operand, envPtr->codeNext++);
}

static inline void RuxEmitInt4(int operand, CompileEnv *envPtr) {
    if (envPtr->codeEnd - envPtr->codeNext < 4) {
        RuxExpandCodeArray(envPtr);
    }
    RuxStoreInt4AtPtr(operand, envPtr->codeNext);
    envPtr->codeNext += 4;
}

static inline void RuxEmitInstInt4Int4(int opcode, int first, int second, CompileEnv *envPtr) {
    RuxEmitInstInt4(opcode, first, envPtr);
    RuxEmitInt4(second, envPtr);
}

static inline void RuxEmitInstInt1Int4(int opcode, int first, int second, CompileEnv *envPtr) {
    RuxEmitInstInt1(opcode, first, envPtr);
    RuxEmitInt4(second, envPtr);
}

static inline void RuxEmitInstInt1Int1(int opcode, int first, int second, CompileEnv *envPtr) {
    RuxEmitInstInt1(opcode, first, envPtr);
    RuxEmitInt1(second, envPtr);
}

static inline void RuxEmitPush(int literalIndex, CompileEnv *envPtr) {
    if (literalIndex <= 255) {
        RuxEmitInstInt1(INST_PUSH1, literalIndex, envPtr);
    } else {
        RuxEmitInstInt4(INST_PUSH4, literalIndex, envPtr);
    }
}

// Pushes a text as a literal shared through the literal tables.
static inline void RuxPushLiteral(CompileEnv *envPtr, const char *bytes, int length) {
    RuxEmitPush(RuxRegisterLiteral(envPtr, const_cast<char *>(bytes), length, 0), envPtr);
}

// The script compiler's generic invocation; expression function calls
// switch forms at 255 words and choose their own.
static inline void RuxEmitInvoke(int wordCount, CompileEnv *envPtr) {
    if (wordCount <= 255) {
        RuxEmitInstInt1(INST_INVOKE_STK1, wordCount, envPtr);
    } else {
        RuxEmitInstInt4(INST_INVOKE_STK4, wordCount, envPtr);
    }
}

static inline void RuxEmitConcat(int pieceCount, CompileEnv *envPtr) {
    while (pieceCount > 255) {
        RuxEmitInstInt1(INST_CONCAT1, 255, envPtr);
        pieceCount -= 254;
    }
    if (pieceCount > 1) {
        RuxEmitInstInt1(INST_CONCAT1, pieceCount, envPtr);
    }
}

static inline int RuxFixupForwardJumpToHere(CompileEnv *envPtr, JumpFixup *fixupPtr,
                                            int threshold) {
    return RuxFixupForwardJump(envPtr, fixupPtr, RuxCurrCodeOffset(envPtr) - fixupPtr->codeOffset,
                               threshold);
}

// The compiler of a range opens and closes it around the range's code and
// keeps the nesting depth; these do the bookkeeping the same way each time.
static inline void RuxExceptionRangeStarts(CompileEnv *envPtr, int rangeIndex) {
    envPtr->exceptDepth++;
    if (envPtr->exceptDepth > envPtr->maxExceptDepth) {
        envPtr->maxExceptDepth = envPtr->exceptDepth;
    }
    ExceptionRange &range = envPtr->exceptRanges[rangeIndex];
    range.codeOffset = RuxCurrCodeOffset(envPtr);
    range.stackDepth = envPtr->stackDepth;
    range.expandDepth = envPtr->expandDepth;
}

static inline void RuxExceptionRangeEnds(CompileEnv *envPtr, int rangeIndex) {
    envPtr->exceptDepth--;
    ExceptionRange *rangePtr = &envPtr->exceptRanges[rangeIndex];
    rangePtr->codeLength = RuxCurrCodeOffset(envPtr) - rangePtr->codeOffset;
}

// Points one of a range's targets (breakOffset, continueOffset, catchOffset)
// at the current position.
static inline void RuxExceptionRangeTarget(CompileEnv *envPtr, int rangeIndex,
                                           int ExceptionRange::*target) {
    envPtr->exceptRanges[rangeIndex].*target = RuxCurrCodeOffset(envPtr);
}


// ------------------------------------------------ the words of a command

// The word after a word token and its components.
static inline Rux_Token *RuxTokenAfter(Rux_Token *tokenPtr) {
    return tokenPtr + tokenPtr->componentCount + 1;
}

// The line information of the words of the command a compile procedure was
// given.  The command's entry in the line record is the last one in use
// when the procedure is called; commands nested in its words append entries
// of their own after it, so the index is taken once, on entry, and every
// word is read through it.
class CommandLines {
  public:
    explicit CommandLines(const CompileEnv *envPtr)
        : index_(envPtr->lineInfo != nullptr ? envPtr->lineInfo->commandsUsed - 1 : -1) {}

    // Makes word the one whose nested commands and continuation lines the
    // next compiled code reports.
    void Set(CompileEnv *envPtr, int word) const {
        if (const CommandWordLines *entryPtr = Entry(envPtr, word)) {
            envPtr->line = entryPtr->lines[word];
            envPtr->nextContinuation =
                entryPtr->continuations != nullptr ? entryPtr->continuations[word] : nullptr;
        }
    }

    // The line and continuation cursor of a word, for the helpers that take
    // them as arguments.
    int Line(const CompileEnv *envPtr, int word) const {
        const CommandWordLines *entryPtr = Entry(envPtr, word);
        return entryPtr != nullptr ? entryPtr->lines[word] : envPtr->line;
    }

    int *Continuation(const CompileEnv *envPtr, int word) const {
        const CommandWordLines *entryPtr = Entry(envPtr, word);
        if (entryPtr == nullptr) {
            return envPtr->nextContinuation;
        }
        return entryPtr->continuations != nullptr ? entryPtr->continuations[word] : nullptr;
    }

  private:
    // Null when there is no entry (code compiled outside a command) or no
    // such word.
    const CommandWordLines *Entry(const CompileEnv *envPtr, int word) const {
        if (index_ < 0) {
            return nullptr;
        }
        const CommandWordLines &entry = envPtr->lineInfo->commands[index_];
        return word >= 0 && word < entry.wordCount ? &entry : nullptr;
    }

    int index_;
};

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

/* ---------------------------------------------- compiling and running code */

/* Script and word compiler. */
RUX_INT_EXTERN void RuxCompileScript(Rux_Interp *interp, const char *script,
                                     int numBytes, CompileEnv *envPtr);
RUX_INT_EXTERN void RuxCompileTokens(Rux_Interp *interp, Rux_Token *tokenPtr,
                                     int count, CompileEnv *envPtr);
RUX_INT_EXTERN void RuxCompileVarSubst(Rux_Interp *interp, Rux_Token *tokenPtr,
                                       CompileEnv *envPtr);
RUX_INT_EXTERN void RuxCompileCmdWord(Rux_Interp *interp, Rux_Token *tokenPtr,
                                      int count, CompileEnv *envPtr);
RUX_INT_EXTERN void RuxCompileExprWords(Rux_Interp *interp, Rux_Token *tokenPtr,
                                        int numWords, CompileEnv *envPtr);
RUX_INT_EXTERN int RuxWordKnownAtCompileTime(Rux_Token *tokenPtr, Rux_Obj *valuePtr);

/* Helpers shared by the compile procedures of commands. */
RUX_INT_EXTERN void RuxCompileSyntaxError(Rux_Interp *interp, CompileEnv *envPtr);

/* Expression compiler. */
/* The expressions being compiled on this thread, one inside another. */
RUX_INT_EXTERN thread_local int ruxExprCompileDepth;
RUX_INT_EXTERN void RuxCompileExpr(Rux_Interp *interp, const char *script,
                                   int numBytes, CompileEnv *envPtr, int optimize);
/* Compiles the subtree at index; *litObjvPtr is advanced over the literals
 * it consumes, function names and word tokens are consumed in order. */
RUX_INT_EXTERN void CompileExprTree(Rux_Interp *interp, ExprNode *nodes, int index,
                                    Rux_Obj ***litObjvPtr, Rux_Obj **funcObjv,
                                    Rux_Token *tokenPtr, CompileEnv *envPtr,
                                    int optimize);
/* Compiles and runs a subtree of literal operands; the value or the error
 * is left in the interpreter. */
RUX_INT_EXTERN int ExecConstantExprTree(Rux_Interp *interp, ExprNode *nodes,
                                        int index, Rux_Obj ***litObjvPtr);

/* Substitution compiler: the run-time meaning of subst. */
RUX_INT_EXTERN void RuxSubstCompile(Rux_Interp *interp, const char *bytes,
                                    int numBytes, int flags, int line,
                                    CompileEnv *envPtr);

/* Running bytecode. */


/* The compiled form of an expression value, from its cache when valid. */
RUX_INT_EXTERN ByteCode *CompileExprObj(Rux_Interp *interp, Rux_Obj *objPtr);

/* Source locations of running bytecode. */
/* Adds to the error information what an error at pc leaves behind: the
 * command there and the commands whose script words it is in. */
RUX_INT_EXTERN void RuxLogBytecodeError(Rux_Interp *interp, ByteCode *codePtr,
                                        const unsigned char *pc, Rux_Obj **tosPtr,
                                        int alreadyLogged);
RUX_INT_EXTERN const char *RuxGetSrcInfoForCmd(Rux_Interp *interp, int *lengthPtr);
RUX_INT_EXTERN ExceptionRange *GetExceptRangeForPc(const unsigned char *pc, int catchOnly,
                                                   ByteCode *codePtr);

#endif // RUX_COMPILE_H
