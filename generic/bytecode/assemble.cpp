// assemble.cpp - the assembly language: reading a program one instruction at
// a time, checking its operands and emitting its code; the assemble command,
// its in-line compiled form and the "assemblecode" value that caches it.
//
// The assembler writes straight into a compile environment without touching
// the environment's own stack bookkeeping: each basic block counts the depth
// its instructions reach, and only once every path has been checked does the
// environment learn what the whole program needs (assembleflow.cpp).
#include "assembleInt.h"

#include <cstring>

namespace {

// Instructions whose operands run through these helpers are written without
// the environment's stack adjustments; the blocks keep their own.
void EnsureCodeRoom(CompileEnv *envPtr, int bytes) {
    // Both pointers are read afresh on each round, since growing the array may move it; an address
    // into the code taken before this call must not be used after it.
    while (envPtr->codeEnd - envPtr->codeNext < bytes) {
        RuxExpandCodeArray(envPtr);
    }
}

// Operand writers come after the opcode of the same instruction and leave the block's depth alone.
// The stack effect is charged separately, usually through BBAdjustForRow, so a case that emits
// without charging would leave the depth count wrong for what follows.
void BBEmitInt1(AssemblyEnv *assemEnvPtr, int operand) {
    RuxEmitInt1(operand, assemEnvPtr->compileEnv);
}

void BBEmitInt4(AssemblyEnv *assemEnvPtr, int operand) {
    RuxEmitInt4(operand, assemEnvPtr->compileEnv);
}

// The opcode goes through BBEmitOpcode rather than straight to the environment because that is
// where a block learns the line of its first instruction.
void BBEmitInstInt1(AssemblyEnv *assemEnvPtr, int opcode, int operand) {
    BBEmitOpcode(assemEnvPtr, opcode);
    BBEmitInt1(assemEnvPtr, operand);
}

void BBEmitInstInt4(AssemblyEnv *assemEnvPtr, int opcode, int operand) {
    BBEmitOpcode(assemEnvPtr, opcode);
    BBEmitInt4(assemEnvPtr, operand);
}

// The stack effect of one mnemonic with count n, as its row says.
void BBAdjustForRow(AssemblyEnv *assemEnvPtr, const AssemblerRow &row, int count) {
    // Count is the n of instructions whose effect depends on an operand, such as the number of
    // words to join or invoke. Kinds with a fixed effect pass 0.
    BBUpdateStackReqs(assemEnvPtr->lastBlock, RuxCountFor(AssemblerConsumesColumn(row), count),
                      RuxCountFor(AssemblerProducesColumn(row), count));
}

// ---------------------------------------------------------- operand readers

// The value of the next word, which must be fixed by the program's text.
int GetNextOperand(AssemblyEnv *assemEnvPtr, Rux_Token **tokenPtrPtr, Rux_Obj **operandPtr) {
    // On success the caller owns one reference to the returned object and must drop it. On failure
    // the object is released here, and neither the token cursor nor the output pointer is touched,
    // so there is nothing for the caller to clean up.
    Rux_Obj *operandObj = Rux_NewObj();
    Rux_IncrRefCount(operandObj);
    if (!RuxWordKnownAtCompileTime(*tokenPtrPtr, operandObj)) {
        Rux_DecrRefCount(operandObj);
        ReportError(assemEnvPtr, "assembly code may not contain substitutions", "NOSUBST",
                    nullptr);
        return RUX_ERROR;
    }
    *tokenPtrPtr = RuxTokenAfter(*tokenPtrPtr);
    *operandPtr = operandObj;
    return RUX_OK;
}

// Gives the conversion routines an interpreter to complain to when this assembly reports its
// errors, and null when it stays silent.
Rux_Interp *ReportInterp(AssemblyEnv *assemEnvPtr) {
    return AssemblyReports(assemEnvPtr) ? AssemblyInterp(assemEnvPtr) : nullptr;
}

// The operand object is needed just for the conversion, so its reference is dropped before the
// status is looked at; success and failure share that one release. The integer and index readers
// follow the same pattern.
int GetBooleanOperand(AssemblyEnv *assemEnvPtr, Rux_Token **tokenPtrPtr, int *resultPtr) {
    Rux_Obj *operandObj;
    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != RUX_OK) {
        return RUX_ERROR;
    }
    int status = Rux_GetBooleanFromObj(ReportInterp(assemEnvPtr), operandObj, resultPtr);
    Rux_DecrRefCount(operandObj);
    return status;
}

int GetIntegerOperand(AssemblyEnv *assemEnvPtr, Rux_Token **tokenPtrPtr, int *resultPtr) {
    Rux_Obj *operandObj;
    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != RUX_OK) {
        return RUX_ERROR;
    }
    // Accepts whatever the conversion accepts, negative values included. Range limits belong to
    // the caller, which chains one of the Check functions after this one.
    int status = Rux_GetIntFromObj(ReportInterp(assemEnvPtr), operandObj, resultPtr);
    Rux_DecrRefCount(operandObj);
    return status;
}

// "end" stands for -2 and end-k for -2-k, as the list instructions read them.
int GetListIndexOperand(AssemblyEnv *assemEnvPtr, Rux_Token **tokenPtrPtr, int *resultPtr) {
    Rux_Obj *operandObj;
    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &operandObj) != RUX_OK) {
        return RUX_ERROR;
    }
    // Plain indexes come back as themselves and end-relative ones as negative numbers from -2
    // downwards, so the two can share one four-byte operand: "end-1" gives -3.
    int status = RuxGetIntForIndex(ReportInterp(assemEnvPtr), operandObj, -2, resultPtr);
    Rux_DecrRefCount(operandObj);
    return status;
}

// A qualified name can never be a slot of the frame.
bool NameIsQualified(const char *name, int length) {
    for (int i = 0; i + 2 < length; i++) {
        if (name[i] == ':' && name[i + 1] == ':') {
            return true;
        }
    }
    return false;
}

// Turns a variable name into its slot number in the environment being compiled, asking for the
// slot to be made if the name is new. Fails for a qualified name and where no slot can be had; the
// slot output is written on success alone.
int FindLocalVar(AssemblyEnv *assemEnvPtr, Rux_Token **tokenPtrPtr, int *slotPtr) {
    Rux_Obj *nameObj;
    if (GetNextOperand(assemEnvPtr, tokenPtrPtr, &nameObj) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *name = Rux_GetStringFromObj(nameObj, &length);
    if (NameIsQualified(name, length)) {
        if (AssemblyReports(assemEnvPtr)) {
            // The message quotes the characters of nameObj, so it has to be built before the
            // reference is dropped below.
            RuxRaise(AssemblyInterp(assemEnvPtr), {"variable \"", name, "\" is not local"},
                     {"RUX", "ASSEM", "NONLOCAL", name});
        }
        Rux_DecrRefCount(nameObj);
        return RUX_ERROR;
    }
    // The name pointer belongs to nameObj as well, which is why the lookup comes before the
    // release. A negative slot means that there is no table of locals to put the variable in.
    int slot = RuxFindCompiledLocal(name, length, 1, assemEnvPtr->compileEnv);
    Rux_DecrRefCount(nameObj);
    if (slot < 0) {
        ReportError(assemEnvPtr,
                    "cannot use this instruction to create a variable in a non-proc context",
                    "LVT", nullptr);
        return RUX_ERROR;
    }
    *slotPtr = slot;
    return RUX_OK;
}

// The range checks leave their message in either mode.
int FailRange(AssemblyEnv *assemEnvPtr, const char *message, const char *code) {
    // Unlike ReportError this does not ask whether the assembly reports, so a silent assembly can
    // still leave a message in the interpreter. RuxCompileAssembleCmd resets the result after a
    // failure for that reason.
    return RuxRaise(AssemblyInterp(assemEnvPtr), {message}, {"RUX", "ASSEM", code});
}

// For operands read back as unsigned bytes: 0 to 255 pass. It also guards slot numbers, so a
// variable in slot 256 is refused by instructions that have just a one-byte form.
int CheckOneByte(AssemblyEnv *assemEnvPtr, int value) {
    if (value < 0 || value > 255) {
        return FailRange(assemEnvPtr, "operand does not fit in one byte", "1BYTE");
    }
    return RUX_OK;
}

// For operands read back as signed bytes: -128 to 127 pass, so 200 is refused here although
// CheckOneByte would take it.
int CheckSignedOneByte(AssemblyEnv *assemEnvPtr, int value) {
    if (value < -128 || value > 127) {
        return FailRange(assemEnvPtr, "operand does not fit in one byte", "1BYTE");
    }
    return RUX_OK;
}

int CheckNonNegative(AssemblyEnv *assemEnvPtr, int value) {
    if (value < 0) {
        return FailRange(assemEnvPtr, "operand must be nonnegative", "NONNEGATIVE");
    }
    return RUX_OK;
}

int CheckStrictlyPositive(AssemblyEnv *assemEnvPtr, int value) {
    if (value < 1) {
        return FailRange(assemEnvPtr, "operand must be positive", "POSITIVE");
    }
    return RUX_OK;
}

// How many operand words each kind takes.
int OperandCount(AssemOperandKind kind) {
    // AssembleOneLine compares this number with the words actually given before any operand is
    // read, so the cases there may assume that their words exist. A new kind that takes no operand
    // or two must be listed here, or it falls into the default of one.
    switch (kind) {
    case ASSEM_NONE:
    case ASSEM_END_CATCH:
        return 0;
    case ASSEM_LVT1_SINT1:
    case ASSEM_DICT_SET:
    case ASSEM_DICT_INCR:
    case ASSEM_BOOL_LVT4:
        return 2;
    default:
        return 1;
    }
}

// The line of a word of the command being assembled.
int LineOfWord(const AssemblyEnv *assemEnvPtr, const Rux_Token *tokenPtr) {
    int line = assemEnvPtr->line;
    RuxAdvanceLines(&line, assemEnvPtr->parse->commandStart, tokenPtr->start);
    return line;
}

// Compiles a script or expression in place of its mnemonic.  The compiler
// keeps its own stack bookkeeping in the environment, which is borrowed for
// the occasion and handed back; what the code needs is added to a block of
// its own, so that nothing else moves with its exception ranges.
void CompileEmbeddedScript(AssemblyEnv *assemEnvPtr, Rux_Token *tokenPtr, const AssemblerRow &row) {
    // Used when the operand is a simple word, whose text can be compiled directly. The steps are:
    // borrow the stack counters, open a block, compile, charge the result to the block, put the
    // counters back, move the exception ranges out, and close the block.
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    Rux_Interp *interp = envPtr->interp;
    const int savedStackDepth = envPtr->stackDepth;
    const int savedMaxStackDepth = envPtr->maxStackDepth;
    const int savedRangeCount = envPtr->rangeCount;
    // Starting from zero makes the two counters afterwards read as the net effect and the peak of
    // this script alone, whatever the surrounding code had reached.
    envPtr->stackDepth = 0;
    envPtr->maxStackDepth = 0;

    // If the current block is still empty it is kept and used, so lastBlock has to be read after
    // this call and not before. Either way the block has no instruction in it yet.
    StartBasicBlock(assemEnvPtr, BB_FALLTHRU, nullptr);
    BasicBlock *bbPtr = assemEnvPtr->lastBlock;
    // The compiler takes its line from the environment, so it is pointed at the script's own word,
    // which may stand lines below the mnemonic. The continuation position is passed on alongside
    // it.
    envPtr->line = LineOfWord(assemEnvPtr, tokenPtr);
    bbPtr->startLine = envPtr->line;
    envPtr->nextContinuation = assemEnvPtr->nextContinuation;

    const char *text = tokenPtr[1].start;
    const int length = tokenPtr[1].length;
    switch (row.opcode) {
    case INST_EVAL_STK:
        RuxCompileScript(interp, text, length, envPtr);
        break;
    case INST_EXPR_STK:
        RuxCompileExpr(interp, text, length, envPtr, 1);
        break;
    default:
        Rux_Panic("no ASSEM_EVAL case for %s (%d), can't happen", row.name, row.opcode);
    }

    // The peak is taken as the larger of the two counters, so a final depth above the recorded
    // maximum still counts. A script that peaks at 3 values and leaves 1, in a block entered at 0,
    // gives highDepth 3 and exitDepth 1.
    int used = envPtr->maxStackDepth > envPtr->stackDepth ? envPtr->maxStackDepth
                                                          : envPtr->stackDepth;
    if (bbPtr->exitDepth + used > bbPtr->highDepth) {
        bbPtr->highDepth = bbPtr->exitDepth + used;
    }
    // This must follow the peak calculation, which is relative to the depth the block had before
    // the script ran.
    bbPtr->exitDepth += envPtr->stackDepth;
    envPtr->stackDepth = savedStackDepth;
    envPtr->maxStackDepth = savedMaxStackDepth;

    const int rangeCount = envPtr->rangeCount - savedRangeCount;
    if (rangeCount > 0) {
        // The ranges the compiler appended are copied into the block and then cut off the
        // environment's array. With 4 ranges before and 6 after, entries 4 and 5 move to the
        // block, the base is 4 and the count returns to 4. FreeAssemblyBlocks releases the copy.
        bbPtr->embeddedRangeBase = savedRangeCount;
        bbPtr->embeddedRangeCount = rangeCount;
        bbPtr->embeddedRanges = reinterpret_cast<ExceptionRange *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(ExceptionRange) * static_cast<size_t>(rangeCount))));
        memcpy(bbPtr->embeddedRanges, envPtr->exceptRanges + savedRangeCount,
               sizeof(ExceptionRange) * static_cast<size_t>(rangeCount));
        envPtr->rangeCount = savedRangeCount;
    }
    // Closes the block, so that instructions after the script do not share a block with its
    // exception ranges.
    StartBasicBlock(assemEnvPtr, BB_FALLTHRU, nullptr);
}

// Emits a jump-like instruction that ends the block and names a label.
void EmitBlockEnd(AssemblyEnv *assemEnvPtr, const AssemblerRow &row, int opcode, bool wide,
                  Rux_Obj *labelObj, int flags) {
    BasicBlock *bbPtr = assemEnvPtr->lastBlock;
    // Taken before anything is emitted, so it is the offset of the opcode itself and not of its
    // operand. The operand is written as zero, because the label may not have been defined yet;
    // the block remembers the label by name.
    bbPtr->jumpAt = RuxCurrCodeOffset(assemEnvPtr->compileEnv);
    bbPtr->jumpLine = assemEnvPtr->line;
    if (wide) {
        BBEmitInstInt4(assemEnvPtr, opcode, 0);
    } else {
        BBEmitInstInt1(assemEnvPtr, opcode, 0);
    }
    // The stack effect has to be charged before the next block is started, since lastBlock moves
    // on and the effect would land in the wrong block.
    BBAdjustForRow(assemEnvPtr, row, 0);
    StartBasicBlock(assemEnvPtr, flags, labelObj);
}

// Assembles the single command held in the parse: looks up its mnemonic, checks the word count,
// then reads operands and emits by the kind of the row. The caller must skip commands without
// words. Operands are checked before their instruction is emitted, except for a jump table, whose
// contents are read after the opcode.
int AssembleOneLine(AssemblyEnv *assemEnvPtr) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    Rux_Interp *interp = envPtr->interp;
    Rux_Parse *parsePtr = assemEnvPtr->parse;
    Rux_Token *tokenPtr = parsePtr->tokens;

    Rux_Obj *instNameObj;
    if (GetNextOperand(assemEnvPtr, &tokenPtr, &instNameObj) != RUX_OK) {
        return RUX_ERROR;
    }
    int index;
    // The match is exact, so mnemonics cannot be abbreviated. The index found selects the row that
    // drives everything below.
    if (Rux_GetIndexFromObjStruct(ReportInterp(assemEnvPtr), instNameObj, RalInstructionTable,
                                  sizeof(AssemblerRow), "instruction", RUX_EXACT,
                                  &index) != RUX_OK) {
        Rux_DecrRefCount(instNameObj);
        return RUX_ERROR;
    }
    const AssemblerRow &row = RalInstructionTable[index];
    // The mnemonic is itself a word, hence the minus one. Its object is held until after this
    // check because the usage message is built from it.
    if (parsePtr->wordCount - 1 != OperandCount(row.kind)) {
        if (AssemblyReports(assemEnvPtr)) {
            Rux_WrongNumArgs(interp, 1, &instNameObj, row.usage[0] != '\0' ? row.usage : nullptr);
        }
        Rux_DecrRefCount(instNameObj);
        return RUX_ERROR;
    }
    Rux_DecrRefCount(instNameObj);

    int status = RUX_OK;
    int value = 0;
    int slot = 0;
    Rux_Obj *operandObj = nullptr;

    switch (row.kind) {
    case ASSEM_NONE:
        BBEmitOpcode(assemEnvPtr, row.opcode);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_END_CATCH:
        BBEmitOpcode(assemEnvPtr, row.opcode);
        BBAdjustForRow(assemEnvPtr, row, 0);
        // The instruction is the last of its block, so the end of the catch falls on a block
        // boundary where the flag can mark it.
        StartBasicBlock(assemEnvPtr, BB_ENDCATCH | BB_FALLTHRU, nullptr);
        break;

    case ASSEM_PUSH: {
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        int length;
        const char *bytes = Rux_GetStringFromObj(operandObj, &length);
        // The helper charges the pushed value itself, so there is no BBAdjustForRow here; adding
        // one would count the value twice.
        BBEmitPushLiteral(assemEnvPtr, bytes, length);
        break;
    }

    case ASSEM_LVT:
        if (FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK) {
            return RUX_ERROR;
        }
        // Slot 255 still takes the short form, while slot 256 takes the row's second opcode with a
        // four-byte operand. The stack effect is the same for both.
        if (slot <= 255) {
            BBEmitInstInt1(assemEnvPtr, row.opcode, slot);
        } else {
            BBEmitInstInt4(assemEnvPtr, row.opcode4, slot);
        }
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_LVT1:
        if (FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK ||
            CheckOneByte(assemEnvPtr, slot) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, slot);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_LVT4:
        if (FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, slot);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_LVT1_SINT1:
        // Operands are read in the order they are written, each reader moving tokenPtr to the next
        // word. The chain stops at the first failure, before any code is written.
        if (FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK ||
            CheckOneByte(assemEnvPtr, slot) != RUX_OK ||
            GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckSignedOneByte(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, slot);
        BBEmitInt1(assemEnvPtr, value);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_SINT1:
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckSignedOneByte(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_CONCAT1:
        // The two checks together allow 1 to 255. Zero passes the first and is refused by the
        // second, with the message about positive operands.
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckOneByte(assemEnvPtr, value) != RUX_OK ||
            CheckStrictlyPositive(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, value);
        // The operand doubles as the count for the stack effect, so the number of values the block
        // is charged with follows the number the instruction was given.
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_COUNT_POS4:
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckStrictlyPositive(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_COUNT_NONNEG4:
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckNonNegative(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_LSET_FLAT:
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        // This check goes through ReportError and so is silent when the assembly does not report,
        // unlike the range helpers used by the neighbouring cases.
        if (value < 2) {
            ReportError(assemEnvPtr, "operand must be >=2", "OPERAND>=2", nullptr);
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_DICT_SET:
        // The count comes first in the source and in the code, followed by the slot, which takes
        // four bytes and therefore needs no upper limit here.
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckStrictlyPositive(assemEnvPtr, value) != RUX_OK ||
            FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBEmitInt4(assemEnvPtr, slot);
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_DICT_INCR:
        // The number is an amount and not a count: it may be zero or negative, and the stack
        // effect does not depend on it, hence the 0 passed to the row.
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBEmitInt4(assemEnvPtr, slot);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_INVOKE:
        if (GetIntegerOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            CheckStrictlyPositive(assemEnvPtr, value) != RUX_OK) {
            return RUX_ERROR;
        }
        // A count of 255 words fits the short instruction; 256 switches to the wide one. In both
        // cases the count also sets how many values the block consumes.
        if (value <= 255) {
            BBEmitInstInt1(assemEnvPtr, row.opcode, value);
        } else {
            BBEmitInstInt4(assemEnvPtr, row.opcode4, value);
        }
        BBAdjustForRow(assemEnvPtr, row, value);
        break;

    case ASSEM_BEGIN_CATCH:
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        // The label names where control goes when something is caught, while normal flow continues
        // into the next block, which is why the fall-through flag is set as well.
        EmitBlockEnd(assemEnvPtr, row, row.opcode, true, operandObj, BB_BEGINCATCH | BB_FALLTHRU);
        break;

    case ASSEM_JUMP:
    case ASSEM_JUMP4: {
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        const bool wide = row.kind == ASSEM_JUMP4;
        const bool always = row.opcode == INST_JUMP1 || row.opcode == INST_JUMP4;
        // An unconditional jump has no path into the next block, so it gets no fall-through flag.
        // The short form is marked with BB_JUMP1, since its distance must fit one byte. A short
        // conditional jump thus carries both flags, a wide unconditional one neither.
        EmitBlockEnd(assemEnvPtr, row, row.opcode, wide, operandObj,
                     (always ? 0 : BB_FALLTHRU) | (wide ? 0 : BB_JUMP1));
        break;
    }

    case ASSEM_JUMPTABLE: {
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        BasicBlock *bbPtr = assemEnvPtr->lastBlock;
        bbPtr->jumpAt = RuxCurrCodeOffset(envPtr);
        bbPtr->jumpLine = assemEnvPtr->line;
        auto *infoPtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
        Rux_InitHashTable(&infoPtr->hashTable, RUX_STRING_KEYS);
        // The table is created empty and handed to the environment at once. If reading the labels
        // fails below, it is released with the environment's other auxiliary data and must not be
        // freed here.
        int auxIndex = RuxCreateAuxData(infoPtr, &ruxJumptableInfoType, envPtr);
        BBEmitInstInt4(assemEnvPtr, row.opcode, auxIndex);
        BBAdjustForRow(assemEnvPtr, row, 0);
        status = CreateMirrorJumpTable(assemEnvPtr, operandObj);
        if (status == RUX_OK) {
            // The block is closed just on success. After a failure the error status goes back to
            // the caller, which gives up the whole program and frees its blocks.
            StartBasicBlock(assemEnvPtr, BB_JUMPTABLE | BB_FALLTHRU, nullptr);
        }
        break;
    }

    case ASSEM_LABEL:
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        status = DefineLabel(assemEnvPtr, operandObj);
        break;

    case ASSEM_EVAL:
        // A simple word can be compiled on the spot from its source text. A word that is constant
        // but needs processing first, such as one with backslash sequences, goes the longer way:
        // its value is pushed and evaluated at run time.
        if (tokenPtr->type == RUX_TOKEN_SIMPLE_WORD) {
            CompileEmbeddedScript(assemEnvPtr, tokenPtr, row);
            break;
        }
        if (GetNextOperand(assemEnvPtr, &tokenPtr, &operandObj) != RUX_OK) {
            return RUX_ERROR;
        }
        if (row.opcode != INST_EVAL_STK && row.opcode != INST_EXPR_STK) {
            Rux_Panic("no ASSEM_EVAL case for %s (%d), can't happen", row.name, row.opcode);
        }
        {
            // The pushed text and the instruction that reads it together
            // leave the one value the row promises.
            int length;
            const char *bytes = Rux_GetStringFromObj(operandObj, &length);
            BBEmitPushLiteral(assemEnvPtr, bytes, length);
            BBEmitOpcode(assemEnvPtr, row.opcode);
            // The push has already added one value. Consuming it and producing the result leaves
            // the depth where the push put it, one higher than before the command.
            BBUpdateStackReqs(assemEnvPtr->lastBlock, 1, 1);
        }
        break;

    case ASSEM_INDEX:
        if (GetListIndexOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt4(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_REGEXP:
        if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        // Advanced syntax always; case folding on request.
        BBEmitInstInt1(assemEnvPtr, row.opcode, value ? 11 : 3);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_BOOL:
        if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, value);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    case ASSEM_BOOL_LVT4:
        if (GetBooleanOperand(assemEnvPtr, &tokenPtr, &value) != RUX_OK ||
            FindLocalVar(assemEnvPtr, &tokenPtr, &slot) != RUX_OK) {
            return RUX_ERROR;
        }
        BBEmitInstInt1(assemEnvPtr, row.opcode, value);
        BBEmitInt4(assemEnvPtr, slot);
        BBAdjustForRow(assemEnvPtr, row, 0);
        break;

    default:
        Rux_Panic("Instruction \"%s\" could not be found, can't happen\n", row.name);
    }

    // Early returns above are taken while operandObj is still null. Once a case has filled it,
    // that case must leave by break so that the reference is dropped here; blocks that keep a
    // label hold a reference of their own.
    if (operandObj != nullptr) {
        Rux_DecrRefCount(operandObj);
    }
    return status;
}

// ------------------------------------------------------------ the value type

// A copy carries no code: it is assembled again where it is run.
void DupAssembleCodeInternalRep(Rux_Obj *, Rux_Obj *) {}

// What a failed assembly had handed the environment, which no ByteCode
// will take over now.
void ReleaseUnpackedEnv(CompileEnv *envPtr, int auxFrom) {
    // Entries below auxFrom belong to whatever was compiled before and are left alone. The count
    // is cut back afterwards so that nothing frees the same entries again.
    for (int i = auxFrom; i < envPtr->auxCount; i++) {
        const AuxDataType *typePtr = envPtr->auxData[i].type;
        if (typePtr != nullptr && typePtr->freeProc != nullptr) {
            typePtr->freeProc(envPtr->auxData[i].clientData);
        }
    }
    envPtr->auxCount = auxFrom;
}

} // namespace

// ------------------------------------------------------------ block helpers

BasicBlock *AllocBB(AssemblyEnv *assemEnvPtr) {
    // Makes a block starting at the current code offset but does not link it in; that is left to
    // the caller. The compile environment and line of the assembly must be set before the first
    // call.
    auto *bbPtr = reinterpret_cast<BasicBlock *>(Rux_Alloc(sizeof(BasicBlock)));
    memset(bbPtr, 0, sizeof(BasicBlock));
    bbPtr->firstOffset = RuxCurrCodeOffset(assemEnvPtr->compileEnv);
    bbPtr->startOffset = bbPtr->firstOffset;
    // A provisional line, replaced when the first instruction is emitted or when the block is kept
    // by StartBasicBlock.
    bbPtr->startLine = assemEnvPtr->line + 1;
    // Zero is a valid code offset, so the fields that mean "no jump" and "no ranges" need -1 after
    // the memset. The depths and pointers are right as zero.
    bbPtr->jumpAt = -1;
    bbPtr->jumpLine = -1;
    bbPtr->embeddedRangeBase = -1;
    return bbPtr;
}

// Frees the whole chain along with what the blocks own: a reference to the jump label, the copied
// exception ranges, and the mirror table with a reference for each label in it. It works on a
// half-built chain too, since unset pointers are null.
void FreeAssemblyBlocks(AssemblyEnv *assemEnvPtr) {
    BasicBlock *bbPtr = assemEnvPtr->firstBlock;
    while (bbPtr != nullptr) {
        // Read before the block is freed, because the link lies inside it.
        BasicBlock *nextPtr = bbPtr->next;
        if (bbPtr->jumpLabel != nullptr) {
            Rux_DecrRefCount(bbPtr->jumpLabel);
        }
        if (bbPtr->embeddedRanges != nullptr) {
            Rux_Free(reinterpret_cast<char *>(bbPtr->embeddedRanges));
        }
        if (Rux_HashTable *mirrorPtr = bbPtr->jumpTableMirror) {
            Rux_HashSearch search;
            for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(mirrorPtr, &search); hPtr != nullptr;
                 hPtr = Rux_NextHashEntry(&search)) {
                Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
            }
            Rux_DeleteHashTable(mirrorPtr);
            Rux_Free(reinterpret_cast<char *>(mirrorPtr));
        }
        Rux_Free(reinterpret_cast<char *>(bbPtr));
        bbPtr = nextPtr;
    }
    assemEnvPtr->firstBlock = nullptr;
    assemEnvPtr->lastBlock = nullptr;
}

// An empty current block is simply kept, so no block is ever empty unless it
// is the last.
void StartBasicBlock(AssemblyEnv *assemEnvPtr, int flags, Rux_Obj *jumpLabel) {
    BasicBlock *currPtr = assemEnvPtr->lastBlock;
    // The flags and label passed in are dropped on this path. A caller that needs them recorded
    // must have emitted an instruction into the block first, as the jump and catch cases do.
    if (RuxCurrCodeOffset(assemEnvPtr->compileEnv) == currPtr->firstOffset) {
        currPtr->startLine = assemEnvPtr->line;
        return;
    }
    BasicBlock *newPtr = AllocBB(assemEnvPtr);
    // The flags and the label describe how the finished block ends, so they go on the old block
    // and not on the new one. The label gets its own reference, independent of the caller's.
    currPtr->flags |= flags;
    if (jumpLabel != nullptr) {
        currPtr->jumpLabel = jumpLabel;
        Rux_IncrRefCount(jumpLabel);
    }
    currPtr->next = newPtr;
    newPtr->prev = currPtr;
    assemEnvPtr->lastBlock = newPtr;
}

void BBEmitOpcode(AssemblyEnv *assemEnvPtr, int opcode) {
    CompileEnv *envPtr = assemEnvPtr->compileEnv;
    BasicBlock *bbPtr = assemEnvPtr->lastBlock;
    // An offset equal to the block's start means this is its first instruction, so the block takes
    // the line of the current command.
    if (RuxCurrCodeOffset(envPtr) == bbPtr->firstOffset) {
        bbPtr->startLine = assemEnvPtr->line;
    }
    EnsureCodeRoom(envPtr, 1);
    RuxWriteOpcode(opcode, envPtr);
}

void BBEmitPushLiteral(AssemblyEnv *assemEnvPtr, const char *bytes, int length) {
    // Literals are numbered by the environment, so the size of the push depends on how many it
    // already holds: index 255 still fits the one-byte form, index 256 needs four.
    int literal = RuxRegisterLiteral(assemEnvPtr->compileEnv, const_cast<char *>(bytes), length, 0);
    if (literal <= 255) {
        BBEmitInstInt1(assemEnvPtr, INST_PUSH1, literal);
    } else {
        BBEmitInstInt4(assemEnvPtr, INST_PUSH4, literal);
    }
    BBUpdateStackReqs(assemEnvPtr->lastBlock, 0, 1);
}

// Depths are relative to the block's entry. Consumption is applied first, so the low mark shows
// how many values must already be there: consuming 2 and producing 1 from depth 0 gives lowDepth
// -2 and exitDepth -1, with highDepth still 0.
void BBUpdateStackReqs(BasicBlock *bbPtr, int consumed, int produced) {
    int depth = bbPtr->exitDepth - consumed;
    if (depth < bbPtr->lowDepth) {
        bbPtr->lowDepth = depth;
    }
    depth += produced;
    if (depth > bbPtr->highDepth) {
        bbPtr->highDepth = depth;
    }
    bbPtr->exitDepth = depth;
}

void AddBasicBlockRangeToErrorInfo(AssemblyEnv *assemEnvPtr, const BasicBlock *bbPtr) {
    Rux_Interp *interp = AssemblyInterp(assemEnvPtr);
    // One integer object serves for both line numbers. The range ends at the line where the next
    // block starts, or at the end of the program for the last block.
    Rux_Obj *lineObj = Rux_NewIntObj(bbPtr->startLine);
    Rux_IncrRefCount(lineObj);
    Rux_AddErrorInfo(interp, "\n    in assembly code between lines ");
    Rux_AppendObjToErrorInfo(interp, lineObj);
    Rux_AddErrorInfo(interp, " and ");
    if (bbPtr->next != nullptr) {
        Rux_SetIntObj(lineObj, bbPtr->next->startLine);
        Rux_AppendObjToErrorInfo(interp, lineObj);
    } else {
        Rux_AddErrorInfo(interp, "end of assembly code");
    }
    Rux_DecrRefCount(lineObj);
}

void ReportError(AssemblyEnv *assemEnvPtr, const char *message, const char *code,
                 const char *detail) {
    // Silent assembly still fails through the status its callers return; just the message and
    // error code are left out.
    if (!AssemblyReports(assemEnvPtr)) {
        return;
    }
    Rux_Interp *interp = AssemblyInterp(assemEnvPtr);
    if (detail == nullptr) {
        RuxRaise(interp, {message}, {"RUX", "ASSEM", code});
    } else {
        RuxRaise(interp, {message}, {"RUX", "ASSEM", code, detail});
    }
}

extern "C" {

// The value holds a ByteCode in the same place as ordinary compiled scripts do, so their release
// function is reused. The separate type keeps the two kinds of cached code from being taken for
// each other.
const Rux_ObjType assembleCodeType = {
    "assemblecode", RuxFreeByteCodeInternalRep, DupAssembleCodeInternalRep, nullptr, nullptr,
};

// Assembles length bytes of text into envPtr and returns a status; the code is appended without a
// closing instruction. RUX_EVAL_DIRECT makes syntax errors and their context show up in the
// interpreter. On failure the literals and auxiliary data already handed to envPtr stay there for
// the caller to deal with.
int RuxAssembleCode(CompileEnv *envPtr, const char *text, int length, int flags) {
    Rux_Interp *interp = envPtr->interp;
    auto *assemEnvPtr = static_cast<AssemblyEnv *>(RuxStackAlloc(interp, sizeof(AssemblyEnv)));
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    assemEnvPtr->compileEnv = envPtr;
    assemEnvPtr->parse = parsePtr;
    Rux_InitHashTable(&assemEnvPtr->labels, RUX_STRING_KEYS);
    assemEnvPtr->line = envPtr->line;
    assemEnvPtr->nextContinuation = envPtr->nextContinuation;
    assemEnvPtr->maxDepth = 0;
    assemEnvPtr->flags = flags;
    assemEnvPtr->program = text;
    // AllocBB reads the compile environment and the line, so both are filled in before this. The
    // first block must exist before the loop, since emitting code works on lastBlock.
    assemEnvPtr->firstBlock = AllocBB(assemEnvPtr);
    assemEnvPtr->firstBlock->startLine = 1;
    assemEnvPtr->lastBlock = assemEnvPtr->firstBlock;

    Rux_Interp *parseInterp = (flags & RUX_EVAL_DIRECT) ? interp : nullptr;
    int status = RUX_OK;
    const char *p = text;
    int bytesLeft = length;
    while (bytesLeft > 0) {
        // A null interpreter keeps a syntax error quiet during in-line compilation, where the same
        // text will be parsed again when the command runs.
        if (Rux_ParseCommand(parseInterp, p, bytesLeft, 0, parsePtr) != RUX_OK) {
            if (parseInterp != nullptr) {
                Rux_LogCommandInfo(interp, text, parsePtr->commandStart,
                                   RuxCommandTextLength(parsePtr));
            }
            status = RUX_ERROR;
            break;
        }
        // The line is advanced in two steps, first over the space before the command and later
        // over the command itself, so that it stands at the command's first line while the command
        // is assembled.
        RuxAdvanceLines(&assemEnvPtr->line, p, parsePtr->commandStart);
        if (assemEnvPtr->nextContinuation != nullptr) {
            RuxAdvanceContinuations(&assemEnvPtr->line, &assemEnvPtr->nextContinuation,
                                    static_cast<int>(parsePtr->commandStart - envPtr->source));
        }
        // Commands without words are passed over. A failure is logged before the parse is freed,
        // since the log needs the command's position from it.
        if (parsePtr->wordCount > 0 && AssembleOneLine(assemEnvPtr) != RUX_OK) {
            if (parseInterp != nullptr) {
                Rux_LogCommandInfo(interp, text, parsePtr->commandStart,
                                   RuxCommandTextLength(parsePtr));
            }
            Rux_FreeParse(parsePtr);
            status = RUX_ERROR;
            break;
        }
        const char *next = parsePtr->commandStart + parsePtr->commandLength;
        // The distance is measured from p and so includes whatever preceded the command: 2 bytes
        // of space and a command of 5 bytes take 7 off bytesLeft.
        bytesLeft -= static_cast<int>(next - p);
        RuxAdvanceLines(&assemEnvPtr->line, parsePtr->commandStart, next);
        p = next;
        Rux_FreeParse(parsePtr);
    }

    if (status == RUX_OK) {
        // Checks that span blocks wait until the whole program has been read, because a jump may
        // name a label defined further on.
        status = FinishAssembly(assemEnvPtr);
    }
    // Success and failure meet here, so everything built above is released on one path. The stack
    // allocations go back in the reverse of the order they were made, as a stack allocator
    // requires.
    FreeAssemblyBlocks(assemEnvPtr);
    Rux_DeleteHashTable(&assemEnvPtr->labels);
    RuxStackFree(interp, parsePtr);
    RuxStackFree(interp, assemEnvPtr);
    return status;
}

// The assembled form of a program value, from its cache when valid; null
// with the error left in the interpreter when the program is at fault.
static ByteCode *CompileAssembleObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    Namespace *nsPtr = framePtr != nullptr ? framePtr->namespacePtr : iPtr->globalNamespace;
    LocalCache *cachePtr = framePtr != nullptr ? framePtr->localCache : nullptr;

    if (objPtr->typePtr == &assembleCodeType) {
        auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
        // Cached code is reused just while everything it was built against still holds: the
        // interpreter, its compile epoch, the namespace and its resolver epoch, and the frame's
        // table of locals. The last matters because variable names have become slot numbers, which
        // mean nothing in a frame laid out differently.
        if (codePtr->interpHandle->ptr == iPtr && codePtr->compileEpoch == iPtr->compileEpoch &&
            codePtr->namespacePtr == nsPtr && codePtr->namespaceEpoch == nsPtr->resolverEpoch &&
            codePtr->localCacheSerial == RuxLocalCacheSerial(cachePtr)) {
            return codePtr;
        }
        RuxFreeByteCodeInternalRep(objPtr);
    }

    int length;
    const char *source = Rux_GetStringFromObj(objPtr, &length);
    auto *envPtr = static_cast<CompileEnv *>(RuxStackAlloc(interp, sizeof(CompileEnv)));
    RuxInitCompileEnv(interp, envPtr, source, length, nullptr, 0);
    if (RuxAssembleCode(envPtr, source, length, RUX_EVAL_DIRECT) != RUX_OK) {
        // No ByteCode was made to take over the literal references, so they are returned one by
        // one before the environment goes. In the in-line case they stay with the enclosing
        // script's environment, which lives on.
        for (int i = 0; i < envPtr->literalCount; i++) {
            RuxReleaseLiteral(interp, envPtr->literalArray[i].value);
        }
        ReleaseUnpackedEnv(envPtr, 0);
        RuxFreeCompileEnv(envPtr);
        RuxStackFree(interp, envPtr);
        return nullptr;
    }
    // Ends the program so that it can run by itself. The in-line form has no such instruction, as
    // control goes on into the rest of the enclosing script.
    RuxEmitOpcode(INST_DONE, envPtr);
    RuxInitByteCodeObj(objPtr, envPtr);
    // Changing the type after the ByteCode is installed is what lets the test at the top recognise
    // the value next time; otherwise the program would be assembled again on every run.
    objPtr->typePtr = &assembleCodeType;
    RuxFreeCompileEnv(envPtr);
    RuxStackFree(interp, envPtr);

    auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    // Stored with the same function the cache test calls, so an unchanged frame layout compares
    // equal on the next run.
    codePtr->localCacheSerial = RuxLocalCacheSerial(cachePtr);
    return codePtr;
}

int RuxNRAssembleObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "bytecodeList");
        return RUX_ERROR;
    }
    ByteCode *codePtr = CompileAssembleObj(interp, objv[1]);
    if (codePtr == nullptr) {
        int nameLength;
        const char *name = Rux_GetStringFromObj(objv[0], &nameLength);
        // The assembler has already left its message and code in the interpreter; this adds the
        // command's name and the line to the trace.
        Rux_AppendObjToErrorInfo(
            interp, Rux_ObjPrintf("\n    (\"%.*s\" body, line %d)", nameLength, name,
                                  Rux_GetErrorLine(interp)));
        return RUX_ERROR;
    }
    return RuxNRExecuteByteCode(interp, codePtr);
}

RUX_NR_OBJ_PROC(Rux_AssembleObjCmd, RuxNRAssembleObjCmd)

// Only a program fixed by the script's text can be assembled in line; any
// failure leaves the command to be invoked, which reports it when it runs.
int RuxCompileAssembleCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return RUX_ERROR;
    }
    Rux_Token *tokenPtr = RuxTokenAfter(parsePtr->tokens);
    // The word's text is assembled directly from the source, so it must stand there unchanged,
    // without substitutions or backslash sequences.
    if (tokenPtr->type != RUX_TOKEN_SIMPLE_WORD) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    lines.Set(envPtr, 1);
    // The environment may already hold auxiliary data from earlier commands of the script. The
    // count marks where this program's own entries begin, so that a failure releases those and no
    // others.
    const int savedAuxCount = envPtr->auxCount;
    if (RuxAssembleCode(envPtr, tokenPtr[1].start, tokenPtr[1].length, 0) != RUX_OK) {
        ReleaseUnpackedEnv(envPtr, savedAuxCount);
        // Range checks write a message even when the assembly is silent. Clearing it keeps an
        // abandoned attempt from leaving an error behind in a compilation that carries on.
        Rux_ResetResult(interp);
        return RUX_ERROR;
    }
    return RUX_OK;
}

} // extern "C"
