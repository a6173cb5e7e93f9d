// disassemble.cpp - bytecode as readers see it: the listing of a compiled
// unit, values that name an instruction, and the inner context of the error
// stack, which records the instruction that failed with the operand values
// it was given.
//
// The listing is driven by the operand kinds of the instruction table; only
// the jumps, the pushes and startCommand get notes of their own, so a new
// instruction is listed correctly the moment its row exists.
#include "bytecode/ruxCompile.h"
#include "interp/engine.h"
#include "ruxOOInt.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

// Builds the string form on demand from the opcode in longValue. Opcodes past the table get a
// generated name, so 250, if beyond the last instruction, would read inst_250; the 32-byte buffer
// holds the prefix and the longest 64-bit number.
void UpdateStringOfInstName(Rux_Obj *objPtr) {
    const long opcode = objPtr->internalRep.longValue;
    char buffer[32];
    const char *name = buffer;
    if (opcode <= RUX_LAST_INST_OPCODE) {
        name = ruxInstructionTable[opcode].name;
    } else {
        snprintf(buffer, sizeof buffer, "inst_%ld", opcode);
    }
    const size_t length = strlen(name);
    // The object owns this copy, terminator included, while length leaves the terminator out. The
    // table's name and the stack buffer must not be handed over directly, since neither is heap
    // memory of the object.
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(objPtr->bytes, name, length + 1);
    objPtr->length = static_cast<int>(length);
}

// How many operand words of the instruction at pc the error stack shows.
int InnerContextWords(const unsigned char *pc) {
    const int opcode = *pc;
    // The check must come before both table lookups below, as an opcode past the last row has no
    // entry to read.
    if (opcode > RUX_LAST_INST_OPCODE) {
        return 0;
    }
    const int words = ruxInstructionErrorWords[opcode];
    if (words != RUX_COUNT_N) {
        return words;
    }
    // RUX_COUNT_N marks an instruction whose word count is its own first operand. The operand kind
    // tells whether that count is one byte or four; reading the wrong width would mix in bytes of
    // what follows.
    return static_cast<int>(ruxInstructionTable[opcode].operandKinds[0] == OPERAND_UNSIGNED8
                                ? RuxGetUInt1AtPtr(pc + 1)
                                : RuxGetUInt4AtPtr(pc + 1));
}

// ---------------------------------------------------------------- listing

// Lines are short and bounded: every piece is formatted into a buffer of
// this size before it is appended.
constexpr size_t kLineRoom = 160;

template <typename... Args>
void Append(Rux_Obj *outPtr, const char *format, Args... args) {
    char buffer[kLineRoom];
    int length = snprintf(buffer, sizeof buffer, format, args...);
    if (length < 0) {
        return;
    }
    // snprintf returns the length the full text would have had, not what it wrote. A 200-character
    // result is therefore cut to 159, the buffer less its terminator; without this the append
    // would read past the buffer. Text of open length, such as names, goes to Rux_AppendToObj
    // directly.
    if (static_cast<size_t>(length) >= sizeof buffer) {
        length = static_cast<int>(sizeof buffer) - 1;
    }
    Rux_AppendToObj(outPtr, buffer, length);
}

void AppendText(Rux_Obj *outPtr, const char *text) { Rux_AppendToObj(outPtr, text, -1); }

// Addresses are printed as one "0x" and the hex digits, whatever the
// platform's own pointer conversion puts in front of them.
void AppendAddress(Rux_Obj *outPtr, const void *ptr) {
    Append(outPtr, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(ptr));
}

// The compiled locals in slot order, so that an operand finds its local
// without a walk down the list.
class LocalTable {
  public:
    // A null procedure or a count of zero leaves the table empty, with locals_ null. At must not
    // be called then, and the destructor has nothing to free.
    explicit LocalTable(const Proc *procPtr) {
        if (procPtr == nullptr) {
            return;
        }
        count_ = procPtr->compiledLocalCount;
        if (count_ <= 0) {
            return;
        }
        locals_ = reinterpret_cast<const CompiledLocal **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(CompiledLocal *) * static_cast<size_t>(count_))));
        int i = 0;
        // The walk is bounded by both the list and the count, so a list longer than
        // compiledLocalCount cannot overrun the array. If the list is shorter, the loop below
        // fills the remaining slots with null, which FormatOneInstruction reports as a bad index.
        for (const CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr && i < count_;
             localPtr = localPtr->next) {
            locals_[i++] = localPtr;
        }
        for (; i < count_; i++) {
            locals_[i] = nullptr;
        }
    }
    ~LocalTable() {
        if (locals_ != nullptr) {
            Rux_Free(reinterpret_cast<char *>(locals_));
        }
    }
    // The array belongs to one table; a copy would free it a second time.
    LocalTable(const LocalTable &) = delete;
    LocalTable &operator=(const LocalTable &) = delete;

    // Does no range check: the caller compares the slot with the procedure's compiledLocalCount
    // first, as FormatOneInstruction does.
    const CompiledLocal *At(unsigned int slot) const { return locals_[slot]; }

  private:
    const CompiledLocal **locals_ = nullptr;
    int count_ = 0;
};

// Finds a local through the table when there is one, otherwise by walking the list, where the
// position equals the slot number. The walk needs a non-null procedure and gives null if the list
// ends before the slot.
const CompiledLocal *LocalAt(const Proc *procPtr, const LocalTable *tablePtr, unsigned int slot) {
    if (tablePtr != nullptr) {
        return tablePtr->At(slot);
    }
    const CompiledLocal *localPtr = procPtr->firstLocal;
    for (unsigned int i = 0; i < slot && localPtr != nullptr; i++) {
        localPtr = localPtr->next;
    }
    return localPtr;
}

bool IsShortJump(int opcode) {
    return opcode == INST_JUMP1 || opcode == INST_JUMP_TRUE1 || opcode == INST_JUMP_FALSE1;
}

bool IsLongJump(int opcode) {
    return opcode == INST_JUMP4 || opcode == INST_JUMP_TRUE4 || opcode == INST_JUMP_FALSE4;
}

// Writes one line for the instruction at pc and returns its size in bytes, by which AppendCode
// steps to the next one. Operands are printed as they are decoded, while the explanation after the
// # is collected in note or the suffix pointers, because it must follow the last operand.
int FormatOneInstruction(ByteCode *codePtr, const unsigned char *pc, Rux_Obj *outPtr,
                         const LocalTable *tablePtr) {
    const auto pcOffset = static_cast<unsigned int>(pc - codePtr->code);
    const int opcode = *pc;
    if (opcode > RUX_LAST_INST_OPCODE) {
        // Not an instruction of this engine: it has no operands to decode.
        Append(outPtr, "(%u) inst_%d \n", pcOffset, opcode);
        // Counting it as one byte lets the listing go on with the next byte instead of looping on
        // this one.
        return 1;
    }
    const InstructionInfo &info = ruxInstructionTable[opcode];
    const Proc *procPtr = codePtr->procedure;

    Append(outPtr, "(%u) %s ", pcOffset, info.name);

    char note[96] = "";
    size_t noteLength = 0;
    // Adds to what the note already holds, which startCommand needs: its two operands together
    // give "next cmd at pc 40, 2 cmds start here". The length is held to 95 at most, as snprintf
    // may report more than it wrote.
    auto addNote = [&](const char *format, unsigned int value) {
        int n = snprintf(note + noteLength, sizeof note - noteLength, format, value);
        if (n > 0) {
            noteLength = std::min(noteLength + static_cast<size_t>(n), sizeof note - 1);
        }
    };
    // A local's note replaces any other: no instruction both jumps and
    // names a local.
    auto setNote = [&](const char *text) {
        noteLength = std::min(strlen(text), sizeof note - 1);
        memcpy(note, text, noteLength);
    };
    Rux_Obj *suffixPtr = nullptr;
    const CompiledLocal *suffixLocalPtr = nullptr;
    const AuxData *auxPtr = nullptr;

    const unsigned char *operandPtr = pc + 1;
    for (int i = 0; i < info.operandCount; i++) {
        const auto kind = static_cast<OperandKind>(info.operandKinds[i]);
        switch (kind) {
        case OPERAND_SIGNED8: {
            const int value = RuxGetInt1AtPtr(operandPtr);
            if (IsShortJump(opcode)) {
                // A jump distance counts from the jump's own opcode, not from the next
                // instruction. Backward jumps work through unsigned wraparound: at offset 20 with
                // operand -6 the sum is 14.
                addNote("pc %u", pcOffset + static_cast<unsigned int>(value));
            }
            Append(outPtr, "%+d ", value);
            break;
        }
        case OPERAND_SIGNED32: {
            const int value = RuxGetInt4AtPtr(operandPtr);
            if (IsLongJump(opcode)) {
                addNote("pc %u", pcOffset + static_cast<unsigned int>(value));
            } else if (opcode == INST_START_COMMAND) {
                addNote("next cmd at pc %u", pcOffset + static_cast<unsigned int>(value));
            }
            Append(outPtr, "%+d ", value);
            break;
        }
        case OPERAND_UNSIGNED8: {
            const unsigned int value = RuxGetUInt1AtPtr(operandPtr);
            // An index outside the literal table is still printed as a number; it just gets no
            // literal text after it.
            if (opcode == INST_PUSH1 && value < static_cast<unsigned int>(codePtr->literalCount)) {
                suffixPtr = codePtr->literals[value];
            }
            Append(outPtr, "%u ", value);
            break;
        }
        case OPERAND_UNSIGNED32:
        case OPERAND_AUX_INDEX32: {
            const unsigned int value = RuxGetUInt4AtPtr(operandPtr);
            if (opcode == INST_PUSH4 && value < static_cast<unsigned int>(codePtr->literalCount)) {
                suffixPtr = codePtr->literals[value];
            }
            // One command starting here is the usual case and goes without saying; another count
            // is added behind the next-command note, which relies on the signed operand having
            // been decoded first.
            if (opcode == INST_START_COMMAND && value != 1) {
                addNote(", %u cmds start here", value);
            }
            Append(outPtr, "%u ", value);
            // Only remembered here: the aux data prints on a line of its own once the
            // instruction's line is finished.
            if (kind == OPERAND_AUX_INDEX32 && value < static_cast<unsigned int>(codePtr->auxCount)) {
                auxPtr = &codePtr->auxData[value];
            }
            break;
        }
        // List indexes use negative numbers to count from the end. Values from -1 up print as they
        // are, -2 prints as end, and -5 prints as end-3, from -2 - (-5).
        case OPERAND_LIST_INDEX32: {
            const int value = RuxGetInt4AtPtr(operandPtr);
            if (value >= -1) {
                Append(outPtr, "%d ", value);
            } else if (value == -2) {
                AppendText(outPtr, "end ");
            } else {
                Append(outPtr, "end-%d ", -2 - value);
            }
            break;
        }
        case OPERAND_LOCAL_SLOT8:
        case OPERAND_LOCAL_SLOT32: {
            const unsigned int slot = kind == OPERAND_LOCAL_SLOT8 ? RuxGetUInt1AtPtr(operandPtr)
                                                                  : RuxGetUInt4AtPtr(operandPtr);
            // Code without a procedure has no list of locals to consult, so the operand is shown
            // as a bare slot number without a note.
            if (procPtr != nullptr) {
                const auto localCount = static_cast<unsigned int>(procPtr->compiledLocalCount);
                const CompiledLocal *localPtr =
                    slot < localCount ? LocalAt(procPtr, tablePtr, slot) : nullptr;
                // A slot past the count, or one the list has no local for, means the bytecode and
                // its procedure disagree. That stops the program rather than printing a misleading
                // name.
                if (localPtr == nullptr) {
                    Rux_Panic("FormatInstruction: bad local var index %u (%u locals)", slot,
                              localCount);
                }
                // Temporaries have no name, so the slot number stands in. Clearing the note first
                // matters because addNote appends.
                if (localPtr->flags & VF_TEMPORARY) {
                    setNote("");
                    addNote("temp var %u", slot);
                } else {
                    setNote("var ");
                    // The name is kept aside and printed after the note through PrintSourceToObj,
                    // which quotes and escapes it; the fixed note buffer never has to hold it.
                    suffixLocalPtr = localPtr;
                }
            }
            Append(outPtr, "%%v%u ", slot);
            break;
        }
        case OPERAND_NONE:
            break;
        }
        // The step depends on the operand's kind alone, so a kind whose width disagrees with what
        // was emitted would shift the decoding of everything after it.
        operandPtr += RuxOperandWidth(kind);
    }

    // A pushed literal takes precedence over a note. At most 40 bytes of its string, or of a
    // local's name below, are shown.
    if (suffixPtr != nullptr) {
        AppendText(outPtr, "\t# ");
        PrintSourceToObj(outPtr, Rux_GetString(suffixPtr), 40);
    } else if (noteLength > 0) {
        AppendText(outPtr, "\t# ");
        Rux_AppendToObj(outPtr, note, static_cast<int>(noteLength));
        if (suffixLocalPtr != nullptr) {
            PrintSourceToObj(outPtr, suffixLocalPtr->name, 40);
        }
    }
    AppendText(outPtr, "\n");

    // The type and its print function are both optional; aux data lacking either is listed by
    // index only. The printer gets the instruction's offset, so it can work out positions relative
    // to it.
    if (auxPtr != nullptr && auxPtr->type != nullptr && auxPtr->type->printProc != nullptr) {
        AppendText(outPtr, "\t\t[");
        auxPtr->type->printProc(auxPtr->clientData, outPtr, codePtr, pcOffset);
        AppendText(outPtr, "]\n");
    }
    return static_cast<int>(operandPtr - pc);
}

// One entry of the command-location map, decoded in command order.
class CommandCursor {
  public:
    explicit CommandCursor(const ByteCode *codePtr)
        : codeDeltas_(codePtr->codeDeltas), codeLengths_(codePtr->codeLengths),
          sourceDeltas_(codePtr->sourceDeltas), sourceLengths_(codePtr->sourceLengths) {}

    // Each decode also moves its stream pointer past the item read. Offsets are stored as
    // differences and add up, while lengths are stored whole: code deltas 0, 5 and 7 give offsets
    // 0, 5 and 12. Call it once before reading the fields and no more than commandCount times, as
    // nothing here marks the end of the streams.
    void Next() {
        codeOffset += RuxDecodeCmdLocItem(&codeDeltas_);
        codeLength = RuxDecodeCmdLocItem(&codeLengths_);
        sourceOffset += RuxDecodeCmdLocItem(&sourceDeltas_);
        sourceLength = RuxDecodeCmdLocItem(&sourceLengths_);
    }

    int codeOffset = 0;
    int codeLength = 0;
    int sourceOffset = 0;
    int sourceLength = 0;

  private:
    const unsigned char *codeDeltas_;
    const unsigned char *codeLengths_;
    const unsigned char *sourceDeltas_;
    const unsigned char *sourceLengths_;
};

void AppendLocals(Rux_Obj *outPtr, const Proc *procPtr) {
    AppendText(outPtr, "  Proc ");
    AppendAddress(outPtr, procPtr);
    Append(outPtr, ", refCt %d, args %d, compiled locals %d\n", procPtr->refCount,
           procPtr->argumentCount, procPtr->compiledLocalCount);
    int i = 0;
    for (const CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next, i++) {
        const int flags = localPtr->flags;
        // Scalar is what remains when neither the array nor the link flag is set. The other words
        // are independent, so one slot can show several of them.
        Append(outPtr, "      slot %d%s%s%s%s%s%s", i,
               (flags & (VF_ARRAY | VF_LINK)) ? "" : ", scalar", (flags & VF_ARRAY) ? ", array" : "",
               (flags & VF_LINK) ? ", link" : "", (flags & VF_ARGUMENT) ? ", arg" : "",
               (flags & VF_TEMPORARY) ? ", temp" : "", (flags & VF_RESOLVED) ? ", resolved" : "");
        if (flags & VF_TEMPORARY) {
            AppendText(outPtr, "\n");
        } else {
            AppendText(outPtr, ", \"");
            // The name goes in by its stored length and bypasses Append, which would cut a long
            // one to its line buffer.
            Rux_AppendToObj(outPtr, localPtr->name, localPtr->nameLength);
            AppendText(outPtr, "\"\n");
        }
    }
}

void AppendRanges(Rux_Obj *outPtr, const ByteCode *codePtr) {
    Append(outPtr, "  Exception ranges %d, depth %d:\n", codePtr->rangeCount,
           codePtr->maxExceptDepth);
    for (int i = 0; i < codePtr->rangeCount; i++) {
        const ExceptionRange &range = codePtr->exceptRanges[i];
        // Checked before printing, because below everything that is not a loop is taken for a
        // catch.
        if (range.type != LOOP_EXCEPTION_RANGE && range.type != CATCH_EXCEPTION_RANGE) {
            Rux_Panic("RuxDisassembleByteCodeObj: bad ExceptionRange type %d", range.type);
        }
        const bool isLoop = range.type == LOOP_EXCEPTION_RANGE;
        // The end shown is the last byte covered, so offset 10 with length 5 reads as pc 10-14.
        // The command map in RuxDisassembleByteCodeObj prints its ranges the same way.
        Append(outPtr, "      %d: level %d, %s, pc %d-%d, ", i, range.nestingLevel,
               isLoop ? "loop" : "catch", range.codeOffset,
               range.codeOffset + range.codeLength - 1);
        if (isLoop) {
            Append(outPtr, "continue %d, break %d\n", range.continueOffset, range.breakOffset);
        } else {
            Append(outPtr, "catch %d\n", range.catchOffset);
        }
    }
}

// Lists instructions from *pcPtr up to (not including) the offset, or to
// the end of the code.
void AppendCode(Rux_Obj *outPtr, ByteCode *codePtr, const unsigned char **pcPtr,
                const unsigned char *endPtr, const LocalTable &locals) {
    const unsigned char *codeEnd = codePtr->code + codePtr->codeLength;
    // A command offset beyond the code must not carry the listing past the last byte.
    if (endPtr > codeEnd) {
        endPtr = codeEnd;
    }
    // The position lives with the caller, so successive calls continue where the last one stopped
    // and no instruction is listed twice. If the end offset is already reached, nothing is
    // printed. Instructions are not split: one that begins before the end is listed whole.
    while (*pcPtr < endPtr) {
        AppendText(outPtr, "    ");
        *pcPtr += FormatOneInstruction(codePtr, *pcPtr, outPtr, &locals);
    }
}

// Reads the pointer without a type check, so the object must already be known to hold bytecode.
ByteCode *CodeOf(Rux_Obj *objPtr) {
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// Pushing a procedure's frame compiles its body when it is stale, exactly
// as a call would; the frame is popped again before anything runs in it.
// A lambda's frame finds its namespace through the command record given,
// attached for the duration.  The procedure is held meanwhile; the listing
// then shows the count its owners hold, and a procedure its owners let go
// of meanwhile is reported as gone.
int CompileThroughFrame(Rux_Interp *interp, Proc *procPtr, Command *commandPtr, int objc,
                        Rux_Obj *const objv[], bool isLambda) {
    // Keeps the procedure alive while compiling, since that may drop the owners' references to it.
    procPtr->refCount++;
    Command *outerPtr = procPtr->command;
    if (commandPtr != nullptr) {
        procPtr->command = commandPtr;
    }
    int result = ruxproc::PushProcCallFrame(procPtr, interp, objc, objv, isLambda);
    // Only a successful push leaves a frame behind, so popping after a failure would remove
    // somebody else's.
    if (result == RUX_OK) {
        ruxproc::PopProcFrame(interp);
    }
    // Put back on success and failure alike. The lambda's record is freed by its caller right
    // after this returns, and the procedure must not keep pointing at it.
    procPtr->command = outerPtr;
    // Reaching zero means this function held the last reference and has to clean up. A compile
    // error already reported wins over the deletion message. Either way the result is not RUX_OK,
    // which tells callers not to touch procPtr again.
    if (--procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
        return result != RUX_OK ? result
                                : RuxRaise(interp, {"procedure deleted while it was compiled"},
                                           {"RUX", "OPERATION", "DISASSEMBLE", "DELETED"});
    }
    return result;
}

// The common last step of all the disassemble variants. They compile first, so an object of
// another type here is an internal inconsistency and panics, whereas precompiled code is an
// ordinary refusal reported to the script.
int ListCode(Rux_Interp *interp, Rux_Obj *codeObjPtr) {
    if (codeObjPtr->typePtr != &ruxByteCodeType) {
        Rux_Panic("disassemble: compiled code is of type \"%s\"",
                  codeObjPtr->typePtr != nullptr ? codeObjPtr->typePtr->name : "none");
    }
    if (CodeOf(codeObjPtr)->flags & RUX_BYTECODE_PRECOMPILED) {
        return RuxRaise(interp, {"may not disassemble prebuilt bytecode"},
                        {"RUX", "OPERATION", "DISASSEMBLE", "BYTECODE"});
    }
    Rux_SetObjResult(interp, RuxDisassembleByteCodeObj(codeObjPtr));
    return RUX_OK;
}

int DisassembleLambda(Rux_Interp *interp, Rux_Obj *const objv[]) {
    Proc *procPtr;
    Namespace *nsPtr;
    if (RuxGetLambdaFromObj(interp, objv[2], &procPtr, &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A record without a table entry, as a running lambda has.
    auto *cmdPtr = static_cast<Command *>(RuxStackAlloc(interp, sizeof(Command)));
    memset(static_cast<void *>(cmdPtr), 0, sizeof(Command));
    cmdPtr->namespacePtr = nsPtr;
    // The two words from objv[1] on stand in for the words of a call, with the lambda term last.
    // Nothing is run with them; the frame just needs a command line.
    int result = CompileThroughFrame(interp, procPtr, cmdPtr, 2, objv + 1, true);
    RuxStackFree(interp, cmdPtr);
    if (result != RUX_OK) {
        return result;
    }
    return ListCode(interp, procPtr->body);
}

int DisassembleProc(Rux_Interp *interp, Rux_Obj *const objv[]) {
    const char *name = Rux_GetString(objv[2]);
    Proc *procPtr = RuxFindProc(interp, name);
    if (procPtr == nullptr) {
        return RuxRaise(interp, {"\"", name, "\" isn't a procedure"},
                        {"RUX", "LOOKUP", "PROC", name});
    }
    // A null command leaves the procedure's own record in place, and the single word passed is the
    // procedure name.
    if (CompileThroughFrame(interp, procPtr, nullptr, 1, objv + 2, false) != RUX_OK) {
        return RUX_ERROR;
    }
    return ListCode(interp, procPtr->body);
}

// A method of a class (onClass) or of one object, looked up in that
// level's own table only.  A body not yet compiled is compiled for the
// namespace of the object named, through a command record attached to the
// procedure for the duration, as a call would.
int DisassembleMethod(Rux_Interp *interp, Rux_Obj *const objv[], bool onClass) {
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, objv[2]);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_HashTable *tablePtr = oPtr->methodsPtr;
    // Starts from the object's own methods. For a class the table is replaced by the one of the
    // methods it defines, which requires that the object named is a class at all.
    if (onClass) {
        if (oPtr->classPtr == nullptr) {
            const char *name = Rux_GetString(objv[2]);
            return RuxRaise(interp, {"\"", name, "\" is not a class"},
                            {"RUX", "LOOKUP", "CLASS", name});
        }
        tablePtr = &oPtr->classPtr->classMethods;
    }
    // An object may have no method table, which counts as the method not being found.
    Rux_HashEntry *hPtr = tablePtr != nullptr ? Rux_FindHashEntry(tablePtr, objv[3]) : nullptr;
    if (hPtr == nullptr) {
        const char *name = Rux_GetString(objv[3]);
        return RuxRaise(interp, {"unknown method \"", name, "\""},
                        {"RUX", "LOOKUP", "METHOD", name});
    }
    // Methods not backed by a procedure yield null here and have no bytecode to list.
    Proc *procPtr = RuxOOGetProcFromMethod(static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr)));
    if (procPtr == nullptr) {
        return RuxRaise(interp, {"body not available for this kind of method"},
                        {"RUX", "OPERATION", "DISASSEMBLE", "METHODTYPE"});
    }
    // A body that is already bytecode is listed as it stands. Otherwise it is compiled directly,
    // without the frame that CompileThroughFrame pushes, but with the same borrowing of the
    // command pointer and the same extra reference.
    if (procPtr->body->typePtr != &ruxByteCodeType) {
        auto *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
        auto *cmdPtr = static_cast<Command *>(RuxStackAlloc(interp, sizeof(Command)));
        memset(static_cast<void *>(cmdPtr), 0, sizeof(Command));
        cmdPtr->namespacePtr = nsPtr;
        Command *outerPtr = procPtr->command;
        procPtr->command = cmdPtr;
        procPtr->refCount++;
        int result = RuxProcCompileProc(interp, procPtr, procPtr->body, nsPtr, "body of method",
                                        Rux_GetString(objv[3]));
        // The order matters: the old record goes back before the temporary one is freed, and both
        // happen before a possible cleanup of the procedure.
        procPtr->command = outerPtr;
        RuxStackFree(interp, cmdPtr);
        if (--procPtr->refCount <= 0) {
            RuxProcCleanupProc(procPtr);
            return result != RUX_OK ? result
                                    : RuxRaise(interp, {"procedure deleted while it was compiled"},
                                               {"RUX", "OPERATION", "DISASSEMBLE", "DELETED"});
        }
        if (result != RUX_OK) {
            return result;
        }
    }
    return ListCode(interp, procPtr->body);
}

int DisassembleScript(Rux_Interp *interp, Rux_Obj *scriptPtr) {
    // The conversion takes place in the script object itself, so its bytecode stays with it
    // afterwards and a script already compiled is not compiled again.
    if (scriptPtr->typePtr != &ruxByteCodeType &&
        RuxSetByteCodeFromAny(interp, scriptPtr, nullptr, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    return ListCode(interp, scriptPtr);
}

// What the instruction at pc is when it addresses a top-level unit's slot
// (whose name it sets): the instruction that does it by name, whose name
// errors report, or -1; kTopLevelLoop for the steps of the unit's own
// foreach, whose errors the command would report as its own.
constexpr int kTopLevelLoop = -2;
int TopSlotByName(Interp *iPtr, const unsigned char *pc, Rux_Obj **namePtrPtr) {
    const CallFrame *framePtr = iPtr->variableFrame;
    // Slots of a top-level unit exist only in the root frame. In any other frame, or with no
    // compiled locals, the instruction keeps its own name.
    if (framePtr == nullptr || framePtr != iPtr->rootFrame || framePtr->compiledLocals == nullptr) {
        return -1;
    }
    int byName;
    bool wide = false;
    switch (*pc) {
    // Answered before any slot is examined, since these steps are left out of the error stack
    // altogether.
    case INST_FOREACH_START4:
    case INST_FOREACH_STEP4:
        return kTopLevelLoop;
    // The 4-byte variants set wide and fall through to share the mapping of the 1-byte ones. The
    // flag later selects how the slot operand is read.
    case INST_LOAD_SCALAR4:
        wide = true;
        [[fallthrough]];
    case INST_LOAD_SCALAR1:
        byName = INST_LOAD_STK;
        break;
    case INST_STORE_SCALAR4:
        wide = true;
        [[fallthrough]];
    case INST_STORE_SCALAR1:
        byName = INST_STORE_SCALAR_STK;
        break;
    case INST_INCR_SCALAR1:
        byName = INST_INCR_SCALAR_STK;
        break;
    case INST_INCR_SCALAR1_IMM:
        byName = INST_INCR_SCALAR_STK_IMM;
        break;
    case INST_LAPPEND_SCALAR4:
        wide = true;
        [[fallthrough]];
    case INST_LAPPEND_SCALAR1:
        byName = INST_INVOKE_STK1;
        break;
    default:
        return -1;
    }
    const int index = static_cast<int>(wide ? RuxGetUInt4AtPtr(pc + 1) : RuxGetUInt1AtPtr(pc + 1));
    // The index is tested before the flags are read. A slot without VF_TOP_SLOT is not the unit's,
    // so its instruction is reported unchanged.
    if (index >= framePtr->compiledLocalCount ||
        !(framePtr->compiledLocals[index].flags & VF_TOP_SLOT)) {
        return -1;
    }
    *namePtrPtr = framePtr->localCache->names[index];
    return byName;
}

} // namespace

extern "C" {

// Only the string function is supplied: the value is a plain number, and its name is produced by
// UpdateStringOfInstName when first asked for.
const Rux_ObjType ruxInstNameType = {"instname", nullptr, nullptr, UpdateStringOfInstName,
                                     nullptr};

// Masking to one byte keeps the stored number within 0 to 255, so the name lookup never sees a
// negative index. The string form is dropped so that it will be generated from the number.
Rux_Obj *RuxNewInstNameObj(int opcode) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_InvalidateStringRep(objPtr);
    objPtr->internalRep.longValue = opcode & 0xFF;
    objPtr->typePtr = &ruxInstNameType;
    return objPtr;
}

// Builds a list of the instruction's name followed by its operand values, with tosPtr pointing at
// the topmost stack word. The list is also held by the interpreter in innerContext, so the result
// carries no extra reference for the caller. Null means there is no context to show.
Rux_Obj *RuxGetInnerContext(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    int count = InnerContextWords(pc);
    int opcode = *pc;
    Rux_Obj *namePtr = nullptr;
    if (const int byName = TopSlotByName(iPtr, pc, &namePtr); byName >= 0) {
        opcode = byName;
    } else if (byName == kTopLevelLoop) {
        return nullptr;
    }

    Rux_Obj *resultPtr = iPtr->innerContext;
    // When the interpreter is the only holder, the list is emptied and reused. If something else
    // still refers to it, that holder keeps the old contents and the interpreter moves to a fresh
    // list with a reference of its own.
    if (resultPtr->refCount <= 1) {
        Rux_SetListObj(resultPtr, 0, nullptr);
    } else {
        Rux_DecrRefCount(resultPtr);
        resultPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(resultPtr);
        iPtr->innerContext = resultPtr;
    }

    Rux_ListObjAppendElement(nullptr, resultPtr, RuxNewInstNameObj(opcode));
    if (namePtr != nullptr && opcode == INST_INVOKE_STK1) {
        // lappend, which by name is invoked: its words.
        Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewStringObj("lappend", 7));
        Rux_ListObjAppendElement(nullptr, resultPtr, namePtr);
        // Only the value to append is on the stack; the command word and the variable name were
        // added just above.
        count = 1;
    }
    // Goes from the deepest operand to the top, giving the order in which they were pushed: with a
    // count of 3 it reads tosPtr[-2], tosPtr[-1] and tosPtr[0].
    for (int i = count - 1; i >= 0; i--) {
        Rux_Obj *objPtr = tosPtr[-i];
        if (objPtr == nullptr) {
            Rux_Panic("InnerContext: bad tos -- appending null object");
        }
        if (objPtr->refCount <= 0 || objPtr->refCount == 0x61616161) {
            Rux_Panic("InnerContext: bad tos -- appending freed object %p",
                      static_cast<void *>(objPtr));
        }
        Rux_ListObjAppendElement(nullptr, resultPtr, objPtr);
    }
    return resultPtr;
}

// Appends a quoted excerpt with control characters escaped. The limit counts bytes read from the
// text, not bytes written, and a terminator ends it sooner. Null text, a zero limit and a negative
// one all give a pair of quotes.
void PrintSourceToObj(Rux_Obj *outPtr, const char *text, int maxBytes) {
    if (text == nullptr) {
        AppendText(outPtr, "\"\"");
        return;
    }
    // The longest rendering of a byte is the three of the replacement
    // character; the excerpt is built whole and appended once.
    char buffer[64];
    size_t used = 0;
    auto flush = [&] {
        Rux_AppendToObj(outPtr, buffer, static_cast<int>(used));
        used = 0;
    };
    auto put = [&](const char *piece, size_t length) {
        // Empties the buffer before a piece that would not fit, so no escape is ever split. The
        // opening quote and 21 replacement characters fill the 64 bytes exactly; the 22nd causes a
        // flush.
        if (used + length > sizeof buffer) {
            flush();
        }
        memcpy(buffer + used, piece, length);
        used += length;
    };
    put("\"", 1);
    for (int i = 0; i < maxBytes && text[i] != '\0'; i++) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"':
            put("\\\"", 2);
            break;
        case '\f':
            put("\\f", 2);
            break;
        case '\n':
            put("\\n", 2);
            break;
        case '\r':
            put("\\r", 2);
            break;
        case '\t':
            put("\\t", 2);
            break;
        case '\v':
            put("\\v", 2);
            break;
        default:
            if (byte < 0x80) {
                put(reinterpret_cast<const char *>(&text[i]), 1);
            } else {
                // Read as a signed byte, such a byte is no character code.
                put("\xEF\xBF\xBD", 3);
            }
            break;
        }
    }
    put("\"", 1);
    flush();
}

// Formats a single instruction for outside callers. Without a LocalTable each named slot costs a
// walk down the list, which is cheaper than building a table for one line.
int FormatInstruction(ByteCode *codePtr, const unsigned char *pc, Rux_Obj *outPtr) {
    return FormatOneInstruction(codePtr, pc, outPtr, nullptr);
}

Rux_Obj *RuxDisassembleByteCodeObj(Rux_Obj *objPtr) {
    ByteCode *codePtr = CodeOf(objPtr);
    Rux_Obj *outPtr = Rux_NewObj();
    // Code without references is not read any further; the caller gets an empty object instead of
    // a listing.
    if (codePtr->refCount <= 0) {
        return outPtr;
    }
    auto *iPtr = static_cast<Interp *>(codePtr->interpHandle->ptr);
    Proc *procPtr = codePtr->procedure;

    AppendText(outPtr, "ByteCode ");
    AppendAddress(outPtr, codePtr);
    Append(outPtr, ", refCt %u, epoch %u, interp ", static_cast<unsigned int>(codePtr->refCount),
           static_cast<unsigned int>(codePtr->compileEpoch));
    AppendAddress(outPtr, iPtr);
    // The interpreter pointer may be null, in which case its epoch shows as 0. Printing both
    // epochs lets a reader compare the code's with the interpreter's.
    Append(outPtr, " (epoch %u)\n",
           static_cast<unsigned int>(iPtr != nullptr ? iPtr->compileEpoch : 0));

    AppendText(outPtr, "  Source ");
    PrintSourceToObj(outPtr, codePtr->source, std::min(codePtr->sourceLength, 55));
    Append(outPtr, "\n  Cmds %d, src %d, inst %d, litObjs %u, aux %d, stkDepth %u, code/src %.2f\n",
           codePtr->commandCount, codePtr->sourceLength, codePtr->codeLength,
           static_cast<unsigned int>(codePtr->literalCount), codePtr->auxCount,
           static_cast<unsigned int>(codePtr->maxStackDepth), 0.0);

    if (procPtr != nullptr) {
        AppendLocals(outPtr, procPtr);
    }
    if (codePtr->rangeCount > 0) {
        AppendRanges(outPtr, codePtr);
    }

    // Built once for the whole listing and passed to each AppendCode call, so that procedures with
    // many locals are not walked again for each operand.
    const LocalTable locals(procPtr);
    const unsigned char *pc = codePtr->code;
    const unsigned char *codeEnd = codePtr->code + codePtr->codeLength;
    // With no commands there is no map to decode, and the code is listed in one run.
    if (codePtr->commandCount <= 0) {
        AppendCode(outPtr, codePtr, &pc, codeEnd, locals);
        return outPtr;
    }

    Append(outPtr, "  Commands %d:", codePtr->commandCount);
    CommandCursor map(codePtr);
    for (int i = 0; i < codePtr->commandCount; i++) {
        map.Next();
        // Two entries go on each line: even values of i start a new one, odd values continue it.
        // Commands are numbered from 1.
        Append(outPtr, "%s%4d: pc %d-%d, src %d-%d", (i % 2 == 0) ? "\n   " : "     ", i + 1,
               map.codeOffset, map.codeOffset + map.codeLength - 1, map.sourceOffset,
               map.sourceOffset + map.sourceLength - 1);
    }
    AppendText(outPtr, "\n");

    // A second cursor is needed because the first has been read to its end and cannot go back.
    CommandCursor commands(codePtr);
    for (int i = 0; i < codePtr->commandCount; i++) {
        commands.Next();
        // First lists what remains before this command's code, then prints its heading, so each
        // heading stands above the instructions that start there. The shared pc carries on from
        // one command to the next.
        AppendCode(outPtr, codePtr, &pc, codePtr->code + commands.codeOffset, locals);
        Append(outPtr, "  Command %d: ", i + 1);
        // Bytes of source left from the command's start. The excerpt is limited by this, by the
        // command's length and by 55, and an offset outside the source shows as empty quotes.
        const int available = codePtr->sourceLength - commands.sourceOffset;
        PrintSourceToObj(outPtr,
                         commands.sourceOffset >= 0 && available > 0
                             ? codePtr->source + commands.sourceOffset
                             : nullptr,
                         std::min(std::min(commands.sourceLength, available), 55));
        AppendText(outPtr, "\n");
    }
    // Lists what follows the last heading, which the loop leaves over because it stops at each
    // command's start.
    AppendCode(outPtr, codePtr, &pc, codeEnd, locals);
    return outPtr;
}

int Rux_DisassembleObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The enum below must keep the order of this table, since the index found here is cast
    // straight to it.
    static const char *const types[] = {"lambda", "method", "objmethod", "proc", "script",
                                        nullptr};
    enum Type { LAMBDA, METHOD, OBJMETHOD, PROC, SCRIPT };
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "type ...");
        return RUX_ERROR;
    }
    int type;
    if (Rux_GetIndexFromObj(interp, objv[1], types, "type", 0, &type) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (static_cast<Type>(type)) {
    case LAMBDA:
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "lambdaTerm");
            return RUX_ERROR;
        }
        return DisassembleLambda(interp, objv);
    case METHOD:
        if (objc != 4) {
            Rux_WrongNumArgs(interp, 2, objv, "className methodName");
            return RUX_ERROR;
        }
        return DisassembleMethod(interp, objv, true);
    case OBJMETHOD:
        if (objc != 4) {
            Rux_WrongNumArgs(interp, 2, objv, "objectName methodName");
            return RUX_ERROR;
        }
        return DisassembleMethod(interp, objv, false);
    case PROC:
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "procName");
            return RUX_ERROR;
        }
        return DisassembleProc(interp, objv);
    case SCRIPT:
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "script");
            return RUX_ERROR;
        }
        return DisassembleScript(interp, objv[2]);
    }
    return RUX_ERROR;
}

} // extern "C"
