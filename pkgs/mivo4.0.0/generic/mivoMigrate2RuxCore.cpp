// mivoMigrate2RuxCore.cpp - what the class extension reads and writes of the
// core's call frames and namespace variables.
//
// Frames are walked through their caller-variable links, as uplevel counts
// levels, so a method that runs uplevel'd code sees the frames its caller
// sees.
#include "mivoInt.h"

#include <cstring>

namespace {

// Reaches into the core's internal structures by casting the opaque handles that the extension
// passes around. The getters start from the interpreter's current frame and answer null or zero
// when there is none. Mivo_ActivateCallFrame changes which frame variables are resolved in and
// returns the previous one, which the caller has to keep in order to put it back.
// Rux_NewNamespaceVar gives out a namespace variable together with a hold that the caller must
// drop later.
Interp *AsInterp(Rux_Interp *interp) { return reinterpret_cast<Interp *>(interp); }

} // namespace

extern "C" {

// Level 0 is the current frame and level 2 follows callerVariableFrame twice. A level deeper than
// the chain ends in null rather than in an error.
Rux_CallFrame *Mivo_GetUplevelCallFrame(Rux_Interp *interp, int level) {
    if (level < 0) {
        return nullptr;
    }
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    while (level-- > 0 && framePtr != nullptr) {
        framePtr = framePtr->callerVariableFrame;
    }
    return reinterpret_cast<Rux_CallFrame *>(framePtr);
}

Rux_Namespace *Mivo_GetUplevelNamespace(Rux_Interp *interp, int level) {
    auto *framePtr = reinterpret_cast<CallFrame *>(Mivo_GetUplevelCallFrame(interp, level));
    return framePtr == nullptr ? nullptr : reinterpret_cast<Rux_Namespace *>(framePtr->namespacePtr);
}

// Only variableFrame is swapped; currentFrame stays, so the other functions here go on answering
// for the same frame.
Rux_CallFrame *Mivo_ActivateCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr) {
    CallFrame *oldFramePtr = AsInterp(interp)->variableFrame;
    AsInterp(interp)->variableFrame = reinterpret_cast<CallFrame *>(framePtr);
    return reinterpret_cast<Rux_CallFrame *>(oldFramePtr);
}

Rux_ClientData Mivo_GetCallFrameClientData(Rux_Interp *interp) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    return framePtr == nullptr ? nullptr : framePtr->clientData;
}

Rux_ObjectContext MivoFrameCallContext(Rux_Interp *interp) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    // A frame's clientData is a method context only when FRAME_IS_METHOD is set, so the flag is
    // tested before the cast.
    return framePtr != nullptr && (framePtr->frameFlags & FRAME_IS_METHOD)
               ? static_cast<Rux_ObjectContext>(framePtr->clientData)
               : nullptr;
}

// Returns 1 when there is no frame to change and 0 on success.
int Mivo_SetCallFrameNamespace(Rux_Interp *interp, Rux_Namespace *nsPtr) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    if (framePtr == nullptr) {
        return 1;
    }
    framePtr->namespacePtr = reinterpret_cast<Namespace *>(nsPtr);
    return 0;
}

int Mivo_GetCallFrameObjc(Rux_Interp *interp) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    return framePtr == nullptr ? 0 : framePtr->wordCount;
}

Rux_Obj *const *Mivo_GetCallFrameObjv(Rux_Interp *interp) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    return framePtr == nullptr ? nullptr : framePtr->words;
}

int Mivo_IsCallFrameArgument(Rux_Interp *interp, const char *name) {
    CallFrame *framePtr = AsInterp(interp)->currentFrame;
    if (framePtr == nullptr || !(framePtr->frameFlags & FRAME_IS_PROC) ||
        framePtr->procedure == nullptr) {
        return 0;
    }
    int nameLength = static_cast<int>(std::strlen(name));
    for (CompiledLocal *localPtr = framePtr->procedure->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next) {
        // The first character and the length are compared before the full strcmp, which rejects
        // most locals cheaply.
        if ((localPtr->flags & VF_ARGUMENT) && localPtr->name[0] == name[0] &&
            localPtr->nameLength == nameLength && std::strcmp(localPtr->name, name) == 0) {
            return 1;
        }
    }
    return 0;
}

// Nothing to install: the core offers no per-frame resolvers.
int Mivo_SetCallFrameResolver(Rux_Interp *interp, void *) {
    return AsInterp(interp)->currentFrame == nullptr;
}

Rux_Var *Rux_NewNamespaceVar(Rux_Interp *, Rux_Namespace *nsPtr, const char *varName) {
    if (nsPtr == nullptr || varName == nullptr) {
        return nullptr;
    }
    auto *namespacePtr = reinterpret_cast<Namespace *>(nsPtr);
    int isNew = 0;
    Rux_Var *varPtr = RuxVarHashCreateVar(&namespacePtr->varTable, varName, &isNew);
    if (varPtr == nullptr) {
        return nullptr;
    }
    // The first declaration takes a hold for the namespace, and each call takes another for its
    // caller. A new variable therefore leaves with two holds, and a repeated call adds one.
    if (!(varPtr->flags & VF_DECLARED)) {
        varPtr->flags |= VF_DECLARED;
        RuxHoldVar(varPtr);
    }
    RuxHoldVar(varPtr);
    return varPtr;
}

} // extern "C"
