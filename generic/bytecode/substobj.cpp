// substobj.cpp - texts compiled for subst, cached in their value as
// "substcode".
//
// A compiled form stays valid only for the flags, interpreter, compile epoch,
// namespace (with its resolvers) and local-variable cache it was compiled
// against: variable pieces may have been bound to slots of that cache and
// command pieces to that namespace.  Anything else recompiles.
#include "ruxCompile.h"

#include <cstdint>

namespace {

inline ByteCode *CodeOf(const Rux_Obj *objPtr) {
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

inline int FlagsOf(const Rux_Obj *objPtr) {
    return RuxPtrToInt(objPtr->internalRep.twoPtrValue.ptr2);
}

// The value forgets its form before the ByteCode goes, so cleanup code that
// looks at the value again finds it plain.
void FreeSubstCodeInternalRep(Rux_Obj *objPtr) {
    ByteCode *codePtr = CodeOf(objPtr);
    objPtr->typePtr = nullptr;
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    if (--codePtr->refCount <= 0) {
        RuxCleanupByteCode(codePtr);
    }
}

// A copy carries the text only and compiles again when substituted.
void DupSubstCodeInternalRep(Rux_Obj *, Rux_Obj *) {}

bool StillValid(Interp *iPtr, const Rux_Obj *objPtr, int flags) {
    const ByteCode *codePtr = CodeOf(objPtr);
    const CallFrame *framePtr = iPtr->variableFrame;
    const Namespace *nsPtr =
        framePtr != nullptr ? framePtr->namespacePtr : iPtr->globalNamespace;
    const LocalCache *cachePtr = framePtr != nullptr ? framePtr->localCache : nullptr;
    return FlagsOf(objPtr) == flags && codePtr->interpHandle->ptr == iPtr &&
           codePtr->compileEpoch == iPtr->compileEpoch && codePtr->namespacePtr == nsPtr &&
           codePtr->namespaceEpoch == nsPtr->resolverEpoch &&
           codePtr->localCacheSerial == RuxLocalCacheSerial(cachePtr);
}

} // namespace

extern "C" {

const Rux_ObjType substCodeType = {"substcode", FreeSubstCodeInternalRep,
                                   DupSubstCodeInternalRep, nullptr, nullptr};

ByteCode *CompileSubstObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objPtr->typePtr == &substCodeType) {
        if (StillValid(iPtr, objPtr, flags)) {
            return CodeOf(objPtr);
        }
        FreeSubstCodeInternalRep(objPtr);
    }

    int numBytes;
    const char *bytes = Rux_GetStringFromObj(objPtr, &numBytes);
    auto *envPtr = static_cast<CompileEnv *>(RuxStackAlloc(interp, sizeof(CompileEnv)));
    // A procedure body waiting to be compiled is not this text's procedure.
    Proc *pendingProcedure = iPtr->compiledProcedure;
    iPtr->compiledProcedure = nullptr;
    RuxInitCompileEnv(interp, envPtr, bytes, numBytes, nullptr, 0);
    iPtr->compiledProcedure = pendingProcedure;

    RuxSubstCompile(interp, bytes, numBytes, flags, 1, envPtr);
    RuxEmitOpcode(INST_DONE, envPtr);
    RuxInitByteCodeObj(objPtr, envPtr);
    objPtr->typePtr = &substCodeType;
    objPtr->internalRep.twoPtrValue.ptr2 = RuxIntToPtr(flags);
    RuxFreeCompileEnv(envPtr);
    RuxStackFree(interp, envPtr);

    ByteCode *codePtr = CodeOf(objPtr);
    CallFrame *framePtr = iPtr->variableFrame;
    codePtr->localCacheSerial =
        RuxLocalCacheSerial(framePtr != nullptr ? framePtr->localCache : nullptr);
    return codePtr;
}

int Rux_NRSubstObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    return RuxNRExecuteByteCode(interp, CompileSubstObj(interp, objPtr, flags));
}

Rux_Obj *Rux_SubstObj(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return nullptr;
    }
    NRCallback *rootPtr = RuxAsInterp(interp)->execEnv->pendingCallbacks;
    const int code = RuxNRRunCallbacks(interp, Rux_NRSubstObj(interp, objPtr, flags), rootPtr);
    RuxEndCancellationAtTop(interp);
    if (code != RUX_OK) {
        return nullptr;
    }
    return Rux_GetObjResult(interp);
}

} // extern "C"
