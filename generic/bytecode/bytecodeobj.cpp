// bytecodeobj.cpp - compiled scripts as values: the "bytecode" value type.
//
// A script value keeps its ByteCode as its internal form and the text it was
// compiled from as its string, which is never thrown away while compiled.
// Running frames and procedures hold the ByteCode by its own count, so the
// value may lose its form while the code still runs.
#include "ruxCompile.h"

namespace {

// A copy carries only the text: it compiles again, for its own context,
// when it is evaluated.
void DupByteCodeInternalRep(Rux_Obj *, Rux_Obj *) {}

int SetByteCodeFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    RuxSetByteCodeFromAny(interp, objPtr, nullptr, nullptr);
    return RUX_OK;
}

} // namespace

// The value is untyped before the ByteCode goes: its cleanup may free values
// that lead back here.
extern "C" void RuxFreeByteCodeInternalRep(Rux_Obj *objPtr) {
    auto *codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    objPtr->typePtr = nullptr;
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    if (--codePtr->refCount <= 0) {
        RuxCleanupByteCode(codePtr);
    }
}

extern "C" const Rux_ObjType ruxByteCodeType = {
    "bytecode", RuxFreeByteCodeInternalRep, DupByteCodeInternalRep, nullptr, SetByteCodeFromAny,
};
namespace {
RuxStartupObjType byteCodeAtStartup{&ruxByteCodeType, RUX_TYPE_PLACE_BYTECODE};
} // namespace
