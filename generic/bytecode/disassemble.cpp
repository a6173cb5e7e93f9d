// disassemble.cpp - bytecode as readers see it: values that name an
// instruction, and the inner context of the error stack, which records the
// instruction that failed with the operand values it was given.
#include "bytecode/ruxCompile.h"

#include <cstdio>

namespace {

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
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(objPtr->bytes, name, length + 1);
    objPtr->length = static_cast<int>(length);
}

// How many operand words of the instruction at pc the error stack shows.
int InnerContextWords(const unsigned char *pc) {
    const int opcode = *pc;
    if (opcode > RUX_LAST_INST_OPCODE) {
        return 0;
    }
    const int words = ruxInstructionErrorWords[opcode];
    if (words != RUX_COUNT_N) {
        return words;
    }
    return static_cast<int>(ruxInstructionTable[opcode].operandKinds[0] == OPERAND_UNSIGNED8
                                ? RuxGetUInt1AtPtr(pc + 1)
                                : RuxGetUInt4AtPtr(pc + 1));
}

} // namespace

extern "C" {

const Rux_ObjType ruxInstNameType = {"instname", nullptr, nullptr, UpdateStringOfInstName,
                                     nullptr};

Rux_Obj *RuxNewInstNameObj(int opcode) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_InvalidateStringRep(objPtr);
    objPtr->internalRep.longValue = opcode & 0xFF;
    objPtr->typePtr = &ruxInstNameType;
    return objPtr;
}

Rux_Obj *RuxGetInnerContext(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    const int count = InnerContextWords(pc);

    Rux_Obj *resultPtr = iPtr->innerContext;
    if (resultPtr->refCount <= 1) {
        Rux_SetListObj(resultPtr, 0, nullptr);
    } else {
        Rux_DecrRefCount(resultPtr);
        resultPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(resultPtr);
        iPtr->innerContext = resultPtr;
    }

    Rux_ListObjAppendElement(nullptr, resultPtr, RuxNewInstNameObj(*pc));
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

} // extern "C"
