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
    switch (opcode) {
    case INST_INVOKE_STK1:
        return static_cast<int>(RuxGetUInt1AtPtr(pc + 1));
    case INST_INVOKE_STK4:
        return static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
    case INST_EXPR_STK:
    case INST_UPLUS:
    case INST_UMINUS:
    case INST_BITNOT:
    case INST_NOT:
    case INST_TRY_CVT_TO_NUMERIC:
    case INST_STRLEN:
    case INST_EXPAND_STK_TOP:
    case INST_RETURN_STK:
        return 1;
    case INST_STREQ:
    case INST_STRNEQ:
    case INST_STRCMP:
    case INST_STRINDEX:
    case INST_STRMATCH:
    case INST_EXPON:
    case INST_LIST_IN:
    case INST_LIST_NOT_IN:
    case INST_REGEXP:
    case INST_RETURN_IMM:
    case INST_SYNTAX:
        return 2;
    default:
        // The binary operators bitor ... mod are one run of opcodes.
        return opcode >= INST_BITOR && opcode <= INST_MOD ? 2 : 0;
    }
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
