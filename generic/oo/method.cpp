// method.cpp - method records, procedure methods and forward methods.
//
// A method record joins a name and a visibility to a method type and its
// data.  Replacing a method refills its record in place, so a cached call
// chain that holds the record runs the new definition at once.  Procedure
// methods run their body through the procedure engine in a frame of the
// called object's namespace whose client data is the running call context;
// that is how self, next, the declared-variable resolver and the error
// lines find the call.
#include "oo/ooInt.h"
#include "interp/engine.h"

#include <cstring>

namespace {

// ------------------------------------------------------------ helpers

// The record of a name in a method table: a new one, or the existing one
// with its old type data let go.
RuxOOMethod *EntryRecord(Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    // The key is the name object itself. For an existing entry the returned record still carries
    // its old typePtr and clientData, so both callers, Rux_NewInstanceMethod and Rux_NewMethod,
    // overwrite those fields at once and nothing may read them in between.
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, reinterpret_cast<char *>(nameObj), &isNew);
    if (isNew) {
        // The new record starts with a reference count of 1, which stands for the table's hold on
        // it; RuxOODelMethodRef is the counterpart that gives it back.
        RuxOOMethod *mPtr = RuxOONewMethodRecord(nameObj);
        Rux_SetHashValue(hPtr, mPtr);
        return mPtr;
    }
    auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
    // Only the type data is let go here. The record keeps its address, name and reference count,
    // so whoever else holds it still has a valid pointer. A procedure body that is running under
    // the old definition survives, because InvokeProcedureMethod took its own count on the
    // procedure data.
    if (mPtr->typePtr != nullptr && mPtr->typePtr->deleteProc != nullptr) {
        mPtr->typePtr->deleteProc(mPtr->clientData);
    }
    return mPtr;
}

// ----------------------------------------------- procedure-method types

int InvokeProcedureMethod(Rux_ClientData clientData, Rux_Interp *interp,
                          Rux_ObjectContext context, int objc, Rux_Obj *const *objv);
void DeleteProcedureMethod(Rux_ClientData clientData);
int CloneProcedureMethod(Rux_Interp *interp, Rux_ClientData clientData,
                         Rux_ClientData *newClientData);

// The address of this table is also the identity of the kind: RuxOOGetProcFromMethod and
// RuxOOGetMethodBody compare typePtr with it before they cast clientData to RuxOOProcedureMethod.
// A method made with a different type table is therefore not treated as a procedure method there,
// even if its callbacks behave alike.
const Rux_MethodType procMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "method",
                                       InvokeProcedureMethod, DeleteProcedureMethod,
                                       CloneProcedureMethod};

// The interpreter and the method a frame's declarer entry is rendered from.
struct DeclarerRef {
    // Both pointers are borrowed. The struct is embedded in MethodFrameData, so the client data
    // handed to RenderDeclarerName stays valid exactly as long as the call's scratch block does.
    Rux_Interp *interp;
    RuxOOMethod *method;
};

// Scratch of one call of a procedure method, on the evaluation stack.
struct MethodFrameData {
    // Set by RuxPushStackFrame in PushMethodCallFrame. The frame is allocated on the evaluation
    // stack after this block, so it has to be gone before the block itself is freed.
    CallFrame *framePtr;
    ProcErrorProc *errProc;
    // No reference is taken for this name: it belongs either to the method record or to the
    // foundation's constructor and destructor names.
    Rux_Obj *nameObj;
    Command command; // what info frame sees as the running command
    ExtraFrameInfo frameInfo;
    // Each nested call copies this value from the call before it, so whichever call ends last can
    // put the original link back.
    Command *savedCommand; // the procedure's link before any call of it ran
    DeclarerRef declarerRef;
    // The other running calls of the same procedure, older and newer.
    // Coroutines can end calls out of order, so each call unlinks itself
    // rather than putting back what it found: the link never points at a
    // call that has ended.
    MethodFrameData *olderCall;
    MethodFrameData *newerCall;
    // The declarer, held: the body may destroy the class or object that
    // declares it, and its error line and self still name it.
    RuxOOClass *heldClass;
    RuxOOObject *heldObject;
};

// The pointers are stored, not looked up again at release, because the method record may be
// refilled or dropped while the body runs. ReleaseDeclarer then gives back exactly the references
// taken here. For a class method both fields can be set: the class and the object that
// RuxOODeclarerObject yields for it.
void HoldDeclarer(MethodFrameData *fdPtr, RuxOOMethod *mPtr) {
    fdPtr->heldClass = mPtr->declaringClassPtr;
    fdPtr->heldObject = RuxOODeclarerObject(mPtr);
    if (fdPtr->heldClass != nullptr) {
        fdPtr->heldClass->refCount++;
    }
    if (fdPtr->heldObject != nullptr) {
        fdPtr->heldObject->refCount++;
    }
}

// Either field may be null, and each is tested on its own. This may drop the last reference to a
// declarer that was destroyed during the call, so nothing may use the declarer through this block
// afterwards.
void ReleaseDeclarer(MethodFrameData *fdPtr) {
    if (fdPtr->heldObject != nullptr) {
        RuxOODelObjectRef(fdPtr->heldObject);
    }
    if (fdPtr->heldClass != nullptr) {
        RuxOODelClassRef(fdPtr->heldClass);
    }
}

// Runs once the count has reached zero. The procedure goes first, then the extension's client data
// through its own hook if there is one, and the record last, since both earlier steps read their
// pointers from it.
void DeleteProcedureMethodRecord(RuxOOProcedureMethod *pmPtr) {
    RuxProcDeleteProc(pmPtr->procPtr);
    if (pmPtr->deleteClientdataProc != nullptr) {
        pmPtr->deleteClientdataProc(pmPtr->clientData);
    }
    Rux_Free(reinterpret_cast<char *>(pmPtr));
}

// Gives up the method record's share only. If a call is in progress its extra count keeps the data
// alive, and ReleaseCallRecord frees it when that call ends: with one running call the count goes
// 2 to 1 here and 1 to 0 there.
void DeleteProcedureMethod(Rux_ClientData clientData) {
    auto *pmPtr = static_cast<RuxOOProcedureMethod *>(clientData);
    if (--pmPtr->refCount < 1) {
        DeleteProcedureMethodRecord(pmPtr);
    }
}

// The copy gets a record of its own but shares the Proc with the original, body and compiled
// locals included. That sharing is why PushMethodCallFrame resets the bytecode's namespace and why
// CachedVariableFits checks the owner of a cached variable.
int CloneProcedureMethod(Rux_Interp *, Rux_ClientData clientData, Rux_ClientData *newClientData) {
    auto *oldPtr = static_cast<RuxOOProcedureMethod *>(clientData);
    auto *pmPtr =
        reinterpret_cast<RuxOOProcedureMethod *>(Rux_Alloc(sizeof(RuxOOProcedureMethod)));
    memcpy(static_cast<void *>(pmPtr), oldPtr, sizeof(RuxOOProcedureMethod));
    // The byte copy also duplicated the source's count, which may include running calls, so it is
    // reset to the single share of the new method. The Proc gains one count for the extra record
    // that now points to it.
    pmPtr->refCount = 1;
    pmPtr->procPtr->refCount++;
    // At this point clientData still equals the source's pointer; the hook receives that and its
    // result replaces it. Without a hook both records keep the same pointer.
    if (pmPtr->cloneClientdataProc != nullptr) {
        pmPtr->clientData = pmPtr->cloneClientdataProc(pmPtr->clientData);
    }
    *newClientData = pmPtr;
    return RUX_OK;
}

// ------------------------------------------------- error-information lines

// Names longer than this are cut in error lines, so one absurd name cannot
// swamp the trace.
constexpr int kErrorNameLimit = 60;

// Finds the method through the variable frame's client data, so it must run while the method's
// frame is still the current one. With withName set the line names declarer and method; without it
// the word in what takes the method's place, as for constructors and destructors, whose records
// need not have a name.
void AppendMethodErrorLine(Rux_Interp *interp, const char *what, bool withName) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *contextPtr = static_cast<RuxOOCallContext *>(iPtr->variableFrame->clientData);
    RuxOOMethod *mPtr = RuxOOCurrentMethod(contextPtr);
    RuxOOObject *declarerPtr = RuxOODeclarerObject(mPtr);
    if (declarerPtr == nullptr) {
        Rux_Panic("method not declared in class or object");
    }
    // A record has one declaring field set and the other null, as Rux_NewInstanceMethod and
    // Rux_NewMethod fill them, so testing the object field is enough to choose the word.
    const char *kind = mPtr->declaringObjectPtr != nullptr ? "object" : "class";
    int objLength;
    const char *objName = Rux_GetStringFromObj(RuxOOObjectName(interp, declarerPtr), &objLength);
    // The cut is made at a character boundary so that a multibyte character is not split in the
    // message. A plain ASCII name of 75 characters is shown as its first 60 followed by three
    // dots.
    int objShown = RuxCutAtCharBoundary(objName, objLength, kErrorNameLimit);
    const char *objMore = objShown < objLength ? "..." : "";
    if (!withName) {
        Rux_AppendObjToErrorInfo(
            interp, Rux_ObjPrintf("\n    (%s \"%.*s%s\" %s line %d)", kind, objShown, objName,
                                  objMore, what, Rux_GetErrorLine(interp)));
        return;
    }
    // The zero matters for an unnamed method: the length is then not set by the string call, and
    // the line shows an empty method name without dots.
    int nameLength = 0;
    const char *methodName =
        mPtr->namePtr != nullptr ? Rux_GetStringFromObj(mPtr->namePtr, &nameLength) : "";
    int nameShown = RuxCutAtCharBoundary(methodName, nameLength, kErrorNameLimit);
    Rux_AppendObjToErrorInfo(
        interp, Rux_ObjPrintf("\n    (%s \"%.*s%s\" method \"%.*s%s\" line %d)", kind, objShown,
                              objName, objMore, nameShown, methodName,
                              nameShown < nameLength ? "..." : "", Rux_GetErrorLine(interp)));
}

void MethodErrorHandler(Rux_Interp *interp, Rux_Obj *) {
    AppendMethodErrorLine(interp, "method", true);
}

void ConstructorErrorHandler(Rux_Interp *interp, Rux_Obj *) {
    AppendMethodErrorLine(interp, "constructor", false);
}

void DestructorErrorHandler(Rux_Interp *interp, Rux_Obj *) {
    AppendMethodErrorLine(interp, "destructor", false);
}

// ------------------------------------------------------ running a method

Rux_Obj *RenderDeclarerName(Rux_ClientData clientData) {
    auto *refPtr = static_cast<DeclarerRef *>(clientData);
    RuxOOObject *declarerPtr = RuxOODeclarerObject(refPtr->method);
    if (declarerPtr == nullptr) {
        return Rux_NewObj();
    }
    return RuxOOObjectName(refPtr->interp, declarerPtr);
}

// Marks the command records that stand for a running call.
void RunningCallMarker(Rux_ClientData) {}

MethodFrameData *RunningCallOf(Command *cmdPtr) {
    if (cmdPtr == nullptr || cmdPtr->deleteProc != RunningCallMarker) {
        return nullptr;
    }
    return static_cast<MethodFrameData *>(cmdPtr->deleteData);
}

// Points the procedure's command link at this call's record.
void AttachCommandLink(Proc *procPtr, MethodFrameData *fdPtr, Namespace *nsPtr) {
    // The running calls of one Proc form a doubly linked list with the newest at procPtr->command.
    // A first call finds no marker and saves whatever link it met; a recursive call finds its
    // predecessor and copies the saved link from it, so no call saves another call's temporary
    // record as the original.
    MethodFrameData *olderPtr = RunningCallOf(procPtr->command);
    fdPtr->olderCall = olderPtr;
    fdPtr->newerCall = nullptr;
    fdPtr->savedCommand = olderPtr != nullptr ? olderPtr->savedCommand : procPtr->command;
    if (olderPtr != nullptr) {
        olderPtr->newerCall = fdPtr;
    }
    // The record is cleared and then given only what readers of a running command need: the
    // namespace, the frame information and the marker pair. It is not registered in any command
    // table, and its storage is the scratch block itself.
    memset(static_cast<void *>(&fdPtr->command), 0, sizeof(Command));
    fdPtr->command.namespacePtr = nsPtr;
    fdPtr->command.stringProcData = &fdPtr->frameInfo;
    fdPtr->command.objectProcData = &fdPtr->frameInfo;
    fdPtr->command.deleteProc = RunningCallMarker;
    fdPtr->command.deleteData = fdPtr;
    procPtr->command = &fdPtr->command;
}

// Removes this call from the middle or the end of the list. Suppose A, B and C started in that
// order and A ends first: B's olderCall becomes null and the link stays on C. When C ends the link
// moves to B, and when B ends it returns to savedCommand. This must happen before the block is
// freed, because the link and both neighbours may point into it.
void RestoreCommandLink(RuxOOProcedureMethod *pmPtr, MethodFrameData *fdPtr) {
    if (fdPtr->newerCall != nullptr) {
        fdPtr->newerCall->olderCall = fdPtr->olderCall;
    } else {
        pmPtr->procPtr->command =
            fdPtr->olderCall != nullptr ? &fdPtr->olderCall->command : fdPtr->savedCommand;
    }
    if (fdPtr->olderCall != nullptr) {
        fdPtr->olderCall->newerCall = fdPtr->newerCall;
    }
}

// Chooses the name, error handler and namespace, compiles the body and pushes the frame. On
// success the caller owns a linked call with a pushed frame. On failure the link is already undone
// and no frame is left, so the caller has only fdPtr to free.
int PushMethodCallFrame(Rux_Interp *interp, RuxOOCallContext *contextPtr,
                        RuxOOProcedureMethod *pmPtr, int objc, Rux_Obj *const *objv,
                        MethodFrameData *fdPtr) {
    RuxOOFoundation *fPtr = contextPtr->oPtr->foundation;
    auto *nsPtr = reinterpret_cast<Namespace *>(contextPtr->oPtr->namespacePtr);
    RuxOOMethod *mPtr = RuxOOCurrentMethod(contextPtr);
    const char *nameText;
    int chainFlags = contextPtr->callPtr->flags;
    // The kind comes from the call chain, not from the method record, because constructors and
    // destructors may have no name of their own. The text variant is used in compile errors and
    // the object variant when the body runs.
    if (chainFlags & CALL_CONSTRUCTOR) {
        fdPtr->nameObj = fPtr->constructorName;
        nameText = "<constructor>";
        fdPtr->errProc = ConstructorErrorHandler;
    } else if (chainFlags & CALL_DESTRUCTOR) {
        fdPtr->nameObj = fPtr->destructorName;
        nameText = "<destructor>";
        fdPtr->errProc = DestructorErrorHandler;
    } else {
        // An unnamed method reached by an ordinary chain (an extension's)
        // runs under the constructor's name rather than none.
        fdPtr->nameObj = mPtr->namePtr != nullptr ? mPtr->namePtr : fPtr->constructorName;
        nameText = Rux_GetString(fdPtr->nameObj);
        fdPtr->errProc = MethodErrorHandler;
    }
    // An extension's handler replaces the one chosen above for all three kinds of call.
    if (pmPtr->errProc != nullptr) {
        fdPtr->errProc = pmPtr->errProc;
    }
    // Changes where the body resolves its names: the frame runs in the declarer's namespace
    // instead of the called object's. The call context is unchanged, so self and the declared
    // variables still belong to the called object.
    if (pmPtr->flags & USE_DECLARER_NS) {
        RuxOOObject *declarerPtr = RuxOODeclarerObject(mPtr);
        if (declarerPtr != nullptr) {
            nsPtr = reinterpret_cast<Namespace *>(declarerPtr->namespacePtr);
        }
    }

    Proc *procPtr = pmPtr->procPtr;
    fdPtr->frameInfo.length = 2;
    // The link is set before compiling, so the compiler already sees this call's namespace through
    // the procedure's command. Both failure exits below must therefore unlink; otherwise the
    // procedure would keep pointing into a block that the caller frees.
    AttachCommandLink(procPtr, fdPtr, nsPtr);

    // Pure instances share one body: its code is good for each namespace
    // that runs it, as object namespaces never compile commands inline.
    if (procPtr->body->typePtr == &ruxByteCodeType) {
        // Done before RuxProcCompileProc, which is given the same namespace: code last run for
        // another object would otherwise carry that object's namespace into the compile step. A
        // body that has not been compiled yet has no bytecode record to adjust.
        ruxproc::ProcBodyCode(procPtr->body)->namespacePtr = nsPtr;
    }
    int result = RuxProcCompileProc(interp, procPtr, procPtr->body, nsPtr, "body of method",
                                    nameText);
    if (result != RUX_OK) {
        RestoreCommandLink(pmPtr, fdPtr);
        return result;
    }

    result = RuxPushStackFrame(interp, &fdPtr->framePtr, nsPtr, FRAME_IS_PROC | FRAME_IS_METHOD);
    if (result != RUX_OK) {
        // The frame's storage was obtained even though the push failed, and it lies above fdPtr on
        // the evaluation stack, so it is released first.
        RuxStackFree(interp, fdPtr->framePtr);
        RestoreCommandLink(pmPtr, fdPtr);
        return result;
    }
    CallFrame *framePtr = fdPtr->framePtr;
    // Everything that later asks which method is running reads the context from here: both
    // variable resolvers, after checking FRAME_IS_METHOD, and the error line handlers. The
    // argument words are borrowed from the caller and have to outlive the frame.
    framePtr->clientData = contextPtr;
    framePtr->wordCount = objc;
    framePtr->words = objv;
    framePtr->procedure = procPtr;

    // The two fields match the length of 2 set above. The first holds a ready value and needs no
    // callback; the second has a null value and a callback that produces it on demand.
    ExtraFrameField &methodField = fdPtr->frameInfo.fields[0];
    methodField.name = "method";
    methodField.proc = nullptr;
    methodField.clientData = nullptr;
    methodField.value = fdPtr->nameObj;
    ExtraFrameField &declarerField = fdPtr->frameInfo.fields[1];
    declarerField.value = nullptr;
    if (pmPtr->gfivProc != nullptr) {
        declarerField.name = "";
        declarerField.proc = pmPtr->gfivProc;
        declarerField.clientData = pmPtr;
    } else {
        declarerField.name = mPtr->declaringObjectPtr != nullptr ? "object" : "class";
        declarerField.proc = RenderDeclarerName;
        fdPtr->declarerRef.interp = interp;
        // Points at the method record rather than at a name, so a declarer renamed during the call
        // is reported under its name at the time of asking.
        fdPtr->declarerRef.method = mPtr;
        declarerField.clientData = &fdPtr->declarerRef;
    }
    return RUX_OK;
}

// The counterpart of the count taken in InvokeProcedureMethod. If the method was redefined or
// deleted while its body ran, this is the release that frees the old data, so pmPtr must not be
// touched afterwards.
void ReleaseCallRecord(RuxOOProcedureMethod *pmPtr) {
    if (--pmPtr->refCount < 1) {
        DeleteProcedureMethodRecord(pmPtr);
    }
}

// Runs as a callback after the body, whether it succeeded or failed. The three data slots are
// those pushed at the end of InvokeProcedureMethod.
int FinalizePMCall(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *pmPtr = static_cast<RuxOOProcedureMethod *>(data[0]);
    auto *contextPtr = static_cast<RuxOOCallContext *>(data[1]);
    auto *fdPtr = static_cast<MethodFrameData *>(data[2]);
    // The hook sees the body's result and its return value replaces it. It comes before the
    // releases because it needs the record's clientData.
    if (pmPtr->postCallProc != nullptr) {
        result = pmPtr->postCallProc(pmPtr->clientData, interp, contextPtr,
                                     Rux_GetObjectNamespace(contextPtr->oPtr), result);
    }
    // The order is fixed: unlinking reads pmPtr->procPtr, so it precedes the release that may free
    // pmPtr, and the scratch block goes last because unlinking and releasing the declarer both
    // read it.
    RestoreCommandLink(pmPtr, fdPtr);
    ReleaseCallRecord(pmPtr);
    ReleaseDeclarer(fdPtr);
    RuxStackFree(interp, fdPtr);
    return result;
}

// Sets up one call and hands the body to the procedure engine without waiting for it; cleanup is
// left to FinalizePMCall. The scratch therefore lives on the interpreter's evaluation stack and
// not in C locals, which are gone by the time the body runs.
int InvokeProcedureMethod(Rux_ClientData clientData, Rux_Interp *interp,
                          Rux_ObjectContext context, int objc, Rux_Obj *const *objv) {
    auto *pmPtr = static_cast<RuxOOProcedureMethod *>(clientData);
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);

    // While the interpreter goes, bodies are skipped but the chain still
    // runs, so that native implementations further on get their turn.
    if (Rux_InterpDeleted(interp)) {
        return RuxNRObjectContextInvokeNext(interp, context, objc, objv,
                                            contextPtr->skip);
    }

    auto *fdPtr = static_cast<MethodFrameData *>(RuxStackAlloc(interp, sizeof(MethodFrameData)));
    int result = PushMethodCallFrame(interp, contextPtr, pmPtr, objc, objv, fdPtr);
    if (result != RUX_OK) {
        RuxStackFree(interp, fdPtr);
        return result;
    }
    // The body may redefine or delete its own method, which drops the method record's share of
    // pmPtr. This count keeps the procedure alive until the call ends. It is taken only after the
    // push succeeded, so the early return above has nothing to give back.
    pmPtr->refCount++;
    HoldDeclarer(fdPtr, RuxOOCurrentMethod(contextPtr));

    // The hook runs with the method's frame already pushed, so it can inspect or fill that frame.
    // It can end the call early either by returning an error or by setting isFinished; in both
    // cases the body and postCallProc are skipped.
    if (pmPtr->preCallProc != nullptr) {
        int isFinished = 0;
        result = pmPtr->preCallProc(pmPtr->clientData, interp, contextPtr,
                                    reinterpret_cast<Rux_CallFrame *>(fdPtr->framePtr),
                                    &isFinished);
        if (result != RUX_OK || isFinished) {
            // FinalizePMCall is not scheduled yet, so its cleanup is repeated here together with
            // popping the frame, which the procedure core will not get to do. The frame goes
            // before fdPtr because it lies above it on the evaluation stack.
            RestoreCommandLink(pmPtr, fdPtr);
            RuxPopStackFrame(interp);
            ReleaseCallRecord(pmPtr);
            ReleaseDeclarer(fdPtr);
            RuxStackFree(interp, fdPtr);
            return result;
        }
    }

    // Must be queued before the body is started: callbacks run last in, first out, so whatever the
    // procedure core queues on top completes before this cleanup.
    Rux_NRAddCallback(interp, FinalizePMCall, pmPtr, contextPtr, fdPtr, nullptr);
    return RuxNRInterpProcCore(interp, fdPtr->nameObj, contextPtr->skip, fdPtr->errProc);
}

// Where the body of a method starts in its source file: the fourth word
// of the defining command (method name args body).  Every procedure gets an
// entry, null when nothing is known, so that the interpreter's deletion can
// tell a procedure that outlives it that it is gone.
void RecordBodyLocation(Rux_Interp *interp, Proc *procPtr) {
    // Counting starts at zero, so for a command such as "method greet {who} {...}" word 3 is the
    // braced body.
    constexpr int kBodyWord = 3;
    Interp *iPtr = RuxAsInterp(interp);
    CommandFrame *storedPtr = nullptr;
    if (iPtr->commandFrame != nullptr) {
        // Works on a copy, because RuxGetSrcInfoForPc rewrites the frame from a bytecode position
        // to a source position and the live frame must keep its own kind.
        CommandFrame copy = *iPtr->commandFrame;
        if (copy.kind == LOCATION_BYTECODE) {
            RuxGetSrcInfoForPc(&copy);
        } else if (copy.kind == LOCATION_SOURCE && copy.path != nullptr) {
            // After this branch a source frame holds one counted reference to its path on either
            // route, which the single release further down balances. The stored record takes a
            // separate reference of its own.
            Rux_IncrRefCount(copy.path);
        }
        if (copy.kind == LOCATION_SOURCE) {
            // A location is kept only if the command has at least four words and the body's line
            // is known; a negative line marks a word whose position could not be determined.
            if (copy.lines != nullptr && copy.lineCount > kBodyWord &&
                copy.lines[kBodyWord] >= 0) {
                storedPtr = reinterpret_cast<CommandFrame *>(Rux_Alloc(sizeof(CommandFrame)));
                memset(static_cast<void *>(storedPtr), 0, sizeof(CommandFrame));
                storedPtr->kind = LOCATION_SOURCE;
                // Only the body's own line is stored, as a one-element array at index 0.
                storedPtr->level = -1;
                storedPtr->lines = reinterpret_cast<int *>(Rux_Alloc(sizeof(int)));
                storedPtr->lines[0] = copy.lines[kBodyWord];
                storedPtr->lineCount = 1;
                storedPtr->path = copy.path;
                if (storedPtr->path != nullptr) {
                    Rux_IncrRefCount(storedPtr->path);
                }
            }
            if (copy.path != nullptr) {
                Rux_DecrRefCount(copy.path);
            }
        }
    }
    int isNew;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(iPtr->procBodyLines, reinterpret_cast<char *>(procPtr), &isNew);
    // An entry under this Proc address may already exist. With nothing new to store it is left as
    // it is; otherwise the old record is freed along with its line array and path reference before
    // being replaced.
    if (!isNew) {
        auto *oldPtr = static_cast<CommandFrame *>(Rux_GetHashValue(hPtr));
        if (storedPtr == nullptr) {
            return;
        }
        if (oldPtr != nullptr) {
            if (oldPtr->kind == LOCATION_SOURCE && oldPtr->path != nullptr) {
                Rux_DecrRefCount(oldPtr->path);
            }
            Rux_Free(reinterpret_cast<char *>(oldPtr->lines));
            Rux_Free(reinterpret_cast<char *>(oldPtr));
        }
    }
    Rux_SetHashValue(hPtr, storedPtr);
}

// Creates the Proc and records its source position; on error the message is left in the
// interpreter. The command link starts as null because a method body has no command of its own,
// and that null is what the first call's AttachCommandLink saves.
int MakeProc(Rux_Interp *interp, const char *procName, Rux_Obj *argsObj, Rux_Obj *bodyObj,
             Proc **procPtrPtr) {
    if (RuxCreateProc(interp, nullptr, procName, argsObj, bodyObj, procPtrPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    (*procPtrPtr)->command = nullptr;
    RecordBodyLocation(interp, *procPtrPtr);
    return RUX_OK;
}

// Zero filling leaves every hook null, which InvokeProcedureMethod and PushMethodCallFrame read as
// not present. The count of 1 belongs to the method record that will own it, and visibility flags
// are masked out because they are kept on that record.
RuxOOProcedureMethod *NewProcedureMethodRecord(int flags) {
    auto *pmPtr =
        reinterpret_cast<RuxOOProcedureMethod *>(Rux_Alloc(sizeof(RuxOOProcedureMethod)));
    memset(static_cast<void *>(pmPtr), 0, sizeof(RuxOOProcedureMethod));
    pmPtr->version = 0;
    pmPtr->refCount = 1;
    pmPtr->flags = flags & USE_DECLARER_NS;
    return pmPtr;
}

// -------------------------------------------------- declared variables

// One compiled local that may name a declared variable.
struct DeclaredVarResolveInfo {
    // Must stay the first member: the engine passes around a pointer to the header, and the fetch
    // and delete callbacks cast it back to the whole struct.
    Rux_CompiledVarResolution header;
    Rux_Obj *variableName;
    Rux_Var *cachedVariable; // one reference held, or null
};

void DropCachedVariable(DeclaredVarResolveInfo *infoPtr) {
    Rux_Var *varPtr = infoPtr->cachedVariable;
    if (varPtr == nullptr) {
        return;
    }
    // The field is cleared before the reference is dropped, so the record never points at a
    // variable that the cleanup call may free.
    infoPtr->cachedVariable = nullptr;
    RuxLetGoVar(varPtr);
    RuxCleanupVar(varPtr, nullptr);
}

// A cached variable serves only the object whose namespace holds it: a
// copied object's method shares its procedure, and with it this record.
bool CachedVariableFits(Rux_Var *varPtr, RuxOOObject *oPtr) {
    // The test for a vanished table entry must come first, since the owning table of such a
    // variable can no longer be consulted. A variable that was unset and removed is therefore
    // looked up afresh.
    return !RuxIsVarEntryGone(varPtr) &&
           RuxVarHashTableOf(varPtr)->namespacePtr ==
               reinterpret_cast<Namespace *>(oPtr->namespacePtr);
}

// The variable names that bind in the running method: the object's own
// declarations for a method of the object, else its declaring class's.
[[gnu::always_inline]] inline bool DeclaredNamesOf(RuxOOCallContext *contextPtr, int *countPtr,
                                                   Rux_Obj ***namesPtr) {
    RuxOOMethod *mPtr = RuxOOCurrentMethod(contextPtr);
    if (mPtr->declaringClassPtr == nullptr) {
        *countPtr = contextPtr->oPtr->variables.num;
        *namesPtr = contextPtr->oPtr->variables.list;
        return true;
    }
    *countPtr = mPtr->declaringClassPtr->variables.num;
    *namesPtr = mPtr->declaringClassPtr->variables.list;
    return false;
}

[[gnu::always_inline]] inline Rux_Obj *MatchDeclaredName(int count, Rux_Obj **names,
                                                         const char *wanted, int length) {
    for (int i = 0; i < count; i++) {
        int candidateLength;
        const char *candidate = Rux_GetStringFromObj(names[i], &candidateLength);
        // Lengths are compared before bytes, so "count" does not match "counter" and names
        // containing null bytes compare correctly.
        if (candidateLength == length && memcmp(candidate, wanted, static_cast<size_t>(length)) == 0) {
            return names[i];
        }
    }
    return nullptr;
}

// The object's variable of a declared name, made (and held by the
// declaration) on first use.
[[gnu::always_inline]] inline Rux_Var *DeclaredVariable(RuxOOObject *oPtr, Rux_Obj *nameObj) {
    auto *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
    int isNew;
    Rux_Var *varPtr = VarHashCreateVar(&nsPtr->varTable, nameObj, &isNew);
    // A variable that already exists is returned untouched. A new one is marked and held once, so
    // that it stays in the namespace table even while it has no value.
    if (isNew) {
        varPtr->flags |= VF_DECLARED;
        RuxHoldVar(varPtr);
    }
    return varPtr;
}

// Called when a method frame binds one of its compiled locals. It returns the object's variable,
// or null to leave the local an ordinary one, which happens outside a method frame and for names
// that are not declared.
Rux_Var *ProcedureMethodCompiledVarConnect(Rux_Interp *interp, Rux_CompiledVarResolution *rPtr) {
    auto *infoPtr = reinterpret_cast<DeclaredVarResolveInfo *>(rPtr);
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    if (framePtr == nullptr || !(framePtr->frameFlags & FRAME_IS_METHOD)) {
        return nullptr;
    }
    auto *contextPtr = static_cast<RuxOOCallContext *>(framePtr->clientData);
    RuxOOObject *oPtr = contextPtr->oPtr;
    if (infoPtr->cachedVariable != nullptr) {
        if (CachedVariableFits(infoPtr->cachedVariable, oPtr)) {
            return infoPtr->cachedVariable;
        }
        DropCachedVariable(infoPtr);
    }

    RuxOOMethod *mPtr = RuxOOCurrentMethod(contextPtr);
    int count;
    Rux_Obj **names;
    // This decides both whose declarations apply and whether the result may be cached. A class
    // method's procedure runs for many instances, each with its own variable, so caching one there
    // would rarely fit the next call.
    bool fromObject = mPtr->declaringClassPtr == nullptr;
    if (fromObject) {
        count = oPtr->variables.num;
        names = oPtr->variables.list;
    } else {
        count = mPtr->declaringClassPtr->variables.num;
        names = mPtr->declaringClassPtr->variables.list;
    }
    int length;
    const char *wanted = Rux_GetStringFromObj(infoPtr->variableName, &length);
    Rux_Obj *matchObj = nullptr;
    for (int i = 0; i < count; i++) {
        int candidateLength;
        const char *candidate = Rux_GetStringFromObj(names[i], &candidateLength);
        if (candidateLength == length && memcmp(candidate, wanted, static_cast<size_t>(length)) == 0) {
            matchObj = names[i];
            break;
        }
    }
    if (matchObj == nullptr) {
        return nullptr;
    }

    Rux_Var *varPtr = DeclaredVariable(oPtr, matchObj);
    if (fromObject) {
        infoPtr->cachedVariable = varPtr;
        // The cache holds a reference of its own on top of the declaration's, and
        // DropCachedVariable gives it back.
        RuxHoldVar(varPtr);
    }
    return varPtr;
}

void ProcedureMethodCompiledVarDelete(Rux_CompiledVarResolution *rPtr) {
    auto *infoPtr = reinterpret_cast<DeclaredVarResolveInfo *>(rPtr);
    DropCachedVariable(infoPtr);
    Rux_DecrRefCount(infoPtr->variableName);
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

// Whether a name has the form of an array element: "(" somewhere and a
// final ")".
bool LooksLikeElement(const char *name, int length) {
    // The shortest match is "()", with length 2. For "a(b)" the last byte is ")" and the search
    // covers the first three bytes; "a)" fails because no "(" is found.
    if (length < 2 || name[length - 1] != ')') {
        return false;
    }
    return memchr(name, '(', static_cast<size_t>(length - 1)) != nullptr;
}

int ProcedureMethodCompiledVarResolver(Rux_Interp *, const char *name, int length,
                                       Rux_Namespace *, Rux_CompiledVarResolution **rPtrPtr) {
    // The text is copied into an object first because name comes with a length and need not end
    // there, while strstr needs a terminated string. On success the record keeps this reference
    // until ProcedureMethodCompiledVarDelete.
    Rux_Obj *nameObj = Rux_NewStringObj(name, length);
    Rux_IncrRefCount(nameObj);
    int nameLength;
    const char *text = Rux_GetStringFromObj(nameObj, &nameLength);
    if (strstr(text, "::") != nullptr || LooksLikeElement(text, nameLength)) {
        Rux_DecrRefCount(nameObj);
        // Qualified names and array elements are passed on to the usual lookup. Any other name
        // gets a record, declared or not, because the declarations are consulted only when a call
        // binds its locals; they can change after compilation.
        return RUX_CONTINUE;
    }
    auto *infoPtr =
        reinterpret_cast<DeclaredVarResolveInfo *>(Rux_Alloc(sizeof(DeclaredVarResolveInfo)));
    infoPtr->header.fetchProc = ProcedureMethodCompiledVarConnect;
    infoPtr->header.deleteProc = ProcedureMethodCompiledVarDelete;
    infoPtr->variableName = nameObj;
    infoPtr->cachedVariable = nullptr;
    *rPtrPtr = &infoPtr->header;
    return RUX_OK;
}

// The runtime counterpart of the compiled resolver, for names looked up by text. It answers from
// the declarations on every call without a cache, and RUX_CONTINUE lets the normal variable lookup
// proceed.
int ProcedureMethodVarResolver(Rux_Interp *interp, const char *name, Rux_Namespace *, int,
                               Rux_Var **varPtrPtr) {
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    if (framePtr == nullptr || !(framePtr->frameFlags & FRAME_IS_METHOD)) {
        return RUX_CONTINUE;
    }
    auto *contextPtr = static_cast<RuxOOCallContext *>(framePtr->clientData);
    int count;
    Rux_Obj **names;
    DeclaredNamesOf(contextPtr, &count, &names);
    // Checked before the name is examined, so methods without declared variables skip the string
    // scans.
    if (count == 0) {
        return RUX_CONTINUE;
    }
    const int length = static_cast<int>(strlen(name));
    if (strstr(name, "::") != nullptr || LooksLikeElement(name, length)) {
        return RUX_CONTINUE;
    }
    Rux_Obj *matchObj = MatchDeclaredName(count, names, name, length);
    if (matchObj == nullptr) {
        return RUX_CONTINUE;
    }
    *varPtrPtr = DeclaredVariable(contextPtr->oPtr, matchObj);
    return RUX_OK;
}

// ------------------------------------------------------ forward methods

int InvokeForwardMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context,
                        int objc, Rux_Obj *const *objv);
void DeleteForwardMethod(Rux_ClientData clientData);
int CloneForwardMethod(Rux_Interp *interp, Rux_ClientData clientData,
                       Rux_ClientData *newClientData);

const Rux_MethodType fwdMethodType = {RUX_OO_METHOD_VERSION_CURRENT, "forward",
                                      InvokeForwardMethod, DeleteForwardMethod,
                                      CloneForwardMethod};

// The words of the call with the first toRewrite replaced by the inserted
// ones, on the evaluation stack, each held; the rewrite is recorded so that
// usage messages of the target show what the caller wrote.
Rux_Obj **InitEnsembleRewrite(Rux_Interp *interp, int objc, Rux_Obj *const *objv, int toRewrite,
                              int rewriteLength, Rux_Obj *const *rewriteObjs, int *lengthPtr) {
    // With four words in the call, two of them replaced, and a prefix of three, the new length is
    // 3 + 4 - 2 = 5: the three prefix words, then the last two words of the call.
    int length = rewriteLength + objc - toRewrite;
    auto **argObjs = static_cast<Rux_Obj **>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *) * static_cast<size_t>(length))));
    memcpy(argObjs, rewriteObjs, sizeof(Rux_Obj *) * static_cast<size_t>(rewriteLength));
    memcpy(argObjs + rewriteLength, objv + toRewrite,
           sizeof(Rux_Obj *) * static_cast<size_t>(objc - toRewrite));
    for (int i = 0; i < length; i++) {
        // The words need their own references: the target may redefine the forward, which frees
        // the prefix list, while these words are still in use.
        Rux_IncrRefCount(argObjs[i]);
    }
    // The outermost rewrite is cleared once the target has run, so that it
    // cannot colour the usage messages of later commands.
    if (RuxInitRewriteEnsemble(interp, toRewrite, rewriteLength, objv)) {
        Rux_NRAddCallback(interp, RuxClearRootEnsemble, nullptr, nullptr, nullptr, nullptr);
    }
    *lengthPtr = length;
    return argObjs;
}

// Receives the array and its length as queued by InvokeForwardMethod and passes the target's
// result through unchanged.
int FinalizeForwardCall(Rux_ClientData data[], Rux_Interp *interp, int result) {
    RuxReleaseStackValues(interp, RuxPtrToInt(data[1]), static_cast<Rux_Obj **>(data[0]));
    return result;
}

int InvokeForwardMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context,
                        int objc, Rux_Obj *const *objv) {
    auto *fwdPtr = static_cast<RuxOOForwardMethod *>(clientData);
    auto *contextPtr = static_cast<RuxOOCallContext *>(context);
    int prefixLength;
    Rux_Obj **prefixObjs;
    // No interpreter is needed for errors, as NewForwardRecord has already accepted the prefix as
    // a non-empty list. That also guarantees that argObjs[0] below is the first word of the
    // prefix.
    Rux_ListObjGetElements(nullptr, fwdPtr->prefixObj, &prefixLength, &prefixObjs);
    int length;
    // The skip count covers the leading words that named the object and method, so only the real
    // arguments follow the prefix.
    Rux_Obj **argObjs = InitEnsembleRewrite(interp, objc, objv, contextPtr->skip, prefixLength,
                                            prefixObjs, &length);
    Command *cmdPtr = nullptr;
    // A relative target is looked up from the called object's namespace, not the caller's. A name
    // starting with "::" means the same everywhere and needs no such lookup, so cmdPtr stays null.
    if (!fwdPtr->fullyQualified) {
        cmdPtr = reinterpret_cast<Command *>(Rux_FindCommand(
            interp, Rux_GetString(argObjs[0]), contextPtr->oPtr->namespacePtr, 0));
    }
    // Queued after the rewrite's own callback, so it runs first and releases the words before the
    // rewrite record is cleared.
    Rux_NRAddCallback(interp, FinalizeForwardCall, argObjs, RuxIntToPtr(length), nullptr, nullptr);
    return RuxNREvalObjv(interp, length, argObjs, RUX_EVAL_INVOKE, cmdPtr);
}

void DeleteForwardMethod(Rux_ClientData clientData) {
    auto *fwdPtr = static_cast<RuxOOForwardMethod *>(clientData);
    Rux_DecrRefCount(fwdPtr->prefixObj);
    Rux_Free(reinterpret_cast<char *>(fwdPtr));
}

int CloneForwardMethod(Rux_Interp *, Rux_ClientData clientData, Rux_ClientData *newClientData) {
    auto *oldPtr = static_cast<RuxOOForwardMethod *>(clientData);
    auto *fwdPtr = reinterpret_cast<RuxOOForwardMethod *>(Rux_Alloc(sizeof(RuxOOForwardMethod)));
    // The prefix list is shared by reference, and each record releases its own count in
    // DeleteForwardMethod.
    fwdPtr->prefixObj = oldPtr->prefixObj;
    Rux_IncrRefCount(fwdPtr->prefixObj);
    fwdPtr->fullyQualified = oldPtr->fullyQualified;
    *newClientData = fwdPtr;
    return RUX_OK;
}

// The record of a forward, or null with the error left.
RuxOOForwardMethod *NewForwardRecord(Rux_Interp *interp, Rux_Obj *prefixObj) {
    int prefixLength;
    if (Rux_ListObjLength(interp, prefixObj, &prefixLength) != RUX_OK) {
        return nullptr;
    }
    if (prefixLength < 1) {
        RuxRaise(interp, {"method forward prefix must be non-empty"}, {"RUX", "OO", "BAD_FORWARD"});
        return nullptr;
    }
    Rux_Obj *firstObj;
    Rux_ListObjIndex(nullptr, prefixObj, 0, &firstObj);
    const char *first = Rux_GetString(firstObj);
    auto *fwdPtr = reinterpret_cast<RuxOOForwardMethod *>(Rux_Alloc(sizeof(RuxOOForwardMethod)));
    fwdPtr->prefixObj = prefixObj;
    // Worked out once so that a call need not inspect the name again. Reading first[1] is fine for
    // an empty word, because the test stops at first[0].
    fwdPtr->fullyQualified = first[0] == ':' && first[1] == ':';
    Rux_IncrRefCount(prefixObj);
    return fwdPtr;
}

// The extension forms of procedure methods: the caller's hooks on a method
// made the ordinary way.
Rux_Method WithHooks(Rux_Method method, RuxOOProcedureMethod *pmPtr, int flags,
                     RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                     RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                     void **internalTokenPtr) {
    // When creation failed pmPtr is null as well, since the makers fill it in only on success, so
    // this test must precede every use of it.
    if (method == nullptr) {
        return nullptr;
    }
    pmPtr->flags = flags & USE_DECLARER_NS;
    pmPtr->preCallProc = preCallPtr;
    pmPtr->postCallProc = postCallPtr;
    pmPtr->errProc = errProc;
    pmPtr->clientData = clientData;
    if (internalTokenPtr != nullptr) {
        *internalTokenPtr = pmPtr;
    }
    return method;
}

} // namespace

extern "C" {

// A null name is allowed and gives an unnamed record, as used for constructors and destructors.
// Type, data, flags and declarer are left zero for the caller to fill in.
RuxOOMethod *RuxOONewMethodRecord(Rux_Obj *nameObj) {
    auto *mPtr = reinterpret_cast<RuxOOMethod *>(Rux_Alloc(sizeof(RuxOOMethod)));
    memset(static_cast<void *>(mPtr), 0, sizeof(RuxOOMethod));
    mPtr->refCount = 1;
    mPtr->namePtr = nameObj;
    if (nameObj != nullptr) {
        Rux_IncrRefCount(nameObj);
    }
    return mPtr;
}

// ------------------------------------------------------- method records

Rux_Method Rux_NewInstanceMethod(Rux_Interp *, Rux_Object object, Rux_Obj *nameObj, int flags,
                                 const Rux_MethodType *typePtr, Rux_ClientData clientData) {
    RuxOOObject *oPtr = object;
    RuxOOMethod *mPtr;
    // An unnamed method enters no table, so the returned record is the only handle on it and the
    // caller becomes responsible for its reference.
    if (nameObj == nullptr) {
        mPtr = RuxOONewMethodRecord(nullptr);
    } else {
        if (oPtr->methodsPtr == nullptr) {
            oPtr->methodsPtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
            Rux_InitObjHashTable(oPtr->methodsPtr);
        }
        // Also when the table is there but was emptied: the object had gone
        // back to sharing its class's chains.
        oPtr->flags &= ~OBJ_CLASS_CACHE;
        mPtr = EntryRecord(oPtr->methodsPtr, nameObj);
    }
    mPtr->typePtr = typePtr;
    mPtr->clientData = clientData;
    mPtr->flags = flags & (PUBLIC_METHOD | PRIVATE_METHOD);
    mPtr->declaringObjectPtr = oPtr;
    mPtr->declaringClassPtr = nullptr;
    // The change count of this one object is enough, because a method of its own affects no other
    // object. Rux_NewMethod raises the foundation's count instead, as a class's methods reach all
    // its instances and subclasses.
    oPtr->epoch++;
    return mPtr;
}

Rux_Method Rux_NewMethod(Rux_Interp *, Rux_Class cls, Rux_Obj *nameObj, int flags,
                         const Rux_MethodType *typePtr, Rux_ClientData clientData) {
    RuxOOClass *clsPtr = cls;
    RuxOOMethod *mPtr = nameObj == nullptr ? RuxOONewMethodRecord(nullptr)
                                           : EntryRecord(&clsPtr->classMethods, nameObj);
    mPtr->typePtr = typePtr;
    mPtr->clientData = clientData;
    mPtr->flags = flags & (PUBLIC_METHOD | PRIVATE_METHOD);
    mPtr->declaringObjectPtr = nullptr;
    mPtr->declaringClassPtr = clsPtr;
    clsPtr->thisPtr->foundation->epoch++;
    return mPtr;
}

// Accepts null. Only the last holder tears the record down, and the type's deleteProc runs before
// the name and the record go.
void RuxOODelMethodRef(RuxOOMethod *mPtr) {
    if (mPtr == nullptr || --mPtr->refCount > 0) {
        return;
    }
    if (mPtr->typePtr != nullptr && mPtr->typePtr->deleteProc != nullptr) {
        mPtr->typePtr->deleteProc(mPtr->clientData);
    }
    if (mPtr->namePtr != nullptr) {
        Rux_DecrRefCount(mPtr->namePtr);
    }
    Rux_Free(reinterpret_cast<char *>(mPtr));
}

Rux_Method RuxOONewBasicMethod(Rux_Interp *interp, RuxOOClass *clsPtr,
                               const BasicMethodEntry *dcm) {
    Rux_Obj *nameObj = Rux_NewStringObj(dcm->name, -1);
    // Holds the name across the call; the method record takes its own reference, so this one can
    // be dropped right after.
    Rux_IncrRefCount(nameObj);
    Rux_Method method = Rux_NewMethod(interp, clsPtr, nameObj, dcm->isPublic ? PUBLIC_METHOD : 0,
                                      &dcm->definition, nullptr);
    Rux_DecrRefCount(nameObj);
    return method;
}

Rux_Obj *Rux_MethodName(Rux_Method method) { return method->namePtr; }

// Compares type tables by address. The client data is written only on a match, so a caller must
// not read it after a result of 0.
int Rux_MethodIsType(Rux_Method method, const Rux_MethodType *typePtr,
                     Rux_ClientData *clientDataPtr) {
    if (method->typePtr != typePtr) {
        return 0;
    }
    if (clientDataPtr != nullptr) {
        *clientDataPtr = method->clientData;
    }
    return 1;
}

int Rux_MethodIsPublic(Rux_Method method) { return (method->flags & PUBLIC_METHOD) ? 1 : 0; }

Rux_Object Rux_MethodDeclarerObject(Rux_Method method) { return method->declaringObjectPtr; }

Rux_Class Rux_MethodDeclarerClass(Rux_Method method) { return method->declaringClassPtr; }

// ---------------------------------------------------- procedure methods

Rux_Method RuxOOMakeProcInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int flags,
                                       Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                       const Rux_MethodType *typePtr, Rux_ClientData clientData,
                                       Proc **procPtrPtr) {
    if (MakeProc(interp, Rux_GetString(nameObj), argsObj, bodyObj, procPtrPtr) != RUX_OK) {
        return nullptr;
    }
    return Rux_NewInstanceMethod(interp, oPtr, nameObj, flags, typePtr, clientData);
}

Rux_Method RuxOOMakeProcMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int flags,
                               Rux_Obj *nameObj, const char *namePtr, Rux_Obj *argsObj,
                               Rux_Obj *bodyObj, const Rux_MethodType *typePtr,
                               Rux_ClientData clientData, Proc **procPtrPtr) {
    if (MakeProc(interp, namePtr, argsObj, bodyObj, procPtrPtr) != RUX_OK) {
        return nullptr;
    }
    return Rux_NewMethod(interp, clsPtr, nameObj, flags, typePtr, clientData);
}

Rux_Method RuxOONewProcInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int flags,
                                      Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                      RuxOOProcedureMethod **pmPtrPtr) {
    int argsLength;
    // Rejects a malformed argument list before the record is allocated. After that the only
    // failure left is in making the procedure, and then the plain record is freed directly, as no
    // method owns it yet.
    if (Rux_ListObjLength(interp, argsObj, &argsLength) != RUX_OK) {
        return nullptr;
    }
    RuxOOProcedureMethod *pmPtr = NewProcedureMethodRecord(flags);
    Rux_Method method = RuxOOMakeProcInstanceMethod(interp, oPtr, flags, nameObj, argsObj, bodyObj,
                                                    &procMethodType, pmPtr, &pmPtr->procPtr);
    if (method == nullptr) {
        Rux_Free(reinterpret_cast<char *>(pmPtr));
        return nullptr;
    }
    if (pmPtrPtr != nullptr) {
        *pmPtrPtr = pmPtr;
    }
    return method;
}

Rux_Method RuxOONewProcMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int flags,
                              Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                              RuxOOProcedureMethod **pmPtrPtr) {
    Rux_Obj *emptyArgsObj = nullptr;
    const char *procName;
    // A null argument list is the sign for a destructor and is replaced by an empty list; a list
    // with a null name means a constructor. These names serve only the procedure's messages, while
    // the method record itself keeps nameObj as given.
    if (argsObj == nullptr) {
        emptyArgsObj = Rux_NewObj();
        Rux_IncrRefCount(emptyArgsObj);
        argsObj = emptyArgsObj;
        procName = "<destructor>";
    } else {
        int argsLength;
        if (Rux_ListObjLength(interp, argsObj, &argsLength) != RUX_OK) {
            return nullptr;
        }
        procName = nameObj == nullptr ? "<constructor>" : Rux_GetString(nameObj);
    }
    RuxOOProcedureMethod *pmPtr = NewProcedureMethodRecord(flags);
    Rux_Method method = RuxOOMakeProcMethod(interp, clsPtr, flags, nameObj, procName, argsObj,
                                            bodyObj, &procMethodType, pmPtr, &pmPtr->procPtr);
    if (emptyArgsObj != nullptr) {
        Rux_DecrRefCount(emptyArgsObj);
    }
    if (method == nullptr) {
        Rux_Free(reinterpret_cast<char *>(pmPtr));
        return nullptr;
    }
    if (pmPtrPtr != nullptr) {
        *pmPtrPtr = pmPtr;
    }
    return method;
}

Rux_Method RuxOONewProcInstanceMethodEx(Rux_Interp *interp, Rux_Object oPtr,
                                        RuxOO_PreCallProc *preCallPtr,
                                        RuxOO_PostCallProc *postCallPtr,
                                        RuxOO_ErrorHandlerProc *errProc,
                                        Rux_ClientData clientData, Rux_Obj *nameObj,
                                        Rux_Obj *argsObj, Rux_Obj *bodyObj, int flags,
                                        void **internalTokenPtr) {
    RuxOOProcedureMethod *pmPtr = nullptr;
    Rux_Method method =
        RuxOONewProcInstanceMethod(interp, oPtr, flags, nameObj, argsObj, bodyObj, &pmPtr);
    return WithHooks(method, pmPtr, flags, preCallPtr, postCallPtr, errProc, clientData,
                     internalTokenPtr);
}

Rux_Method RuxOONewProcMethodEx(Rux_Interp *interp, Rux_Class clsPtr,
                                RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                                RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                                Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                int flags, void **internalTokenPtr) {
    RuxOOProcedureMethod *pmPtr = nullptr;
    Rux_Method method =
        RuxOONewProcMethod(interp, clsPtr, flags, nameObj, argsObj, bodyObj, &pmPtr);
    return WithHooks(method, pmPtr, flags, preCallPtr, postCallPtr, errProc, clientData,
                     internalTokenPtr);
}

Proc *RuxOOGetProcFromMethod(RuxOOMethod *mPtr) {
    if (mPtr->typePtr != &procMethodType) {
        return nullptr;
    }
    return static_cast<RuxOOProcedureMethod *>(mPtr->clientData)->procPtr;
}

Rux_Obj *RuxOOGetMethodBody(Rux_Method method) {
    if (method->typePtr != &procMethodType) {
        return nullptr;
    }
    Rux_Obj *bodyObj = static_cast<RuxOOProcedureMethod *>(method->clientData)->procPtr->body;
    // Called for its side effect: a body that has been compiled may have no string form at the
    // moment, and asking for it makes sure the returned object has one.
    Rux_GetString(bodyObj);
    return bodyObj;
}

void RuxOOSetupVariableResolver(Rux_Namespace *nsPtr) {
    Rux_ResolverProcs resolvers;
    Rux_GetNamespaceResolvers(nsPtr, &resolvers);
    // A namespace that already has a compiled-variable resolver is left alone, so calling this
    // twice is harmless. The null argument means that command lookup is not affected.
    if (resolvers.compiledVarResProc == nullptr) {
        Rux_SetNamespaceResolvers(nsPtr, nullptr, ProcedureMethodVarResolver,
                                  ProcedureMethodCompiledVarResolver);
    }
}

// ------------------------------------------------------ forward methods

Rux_Method RuxOONewForwardInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int isPublic,
                                         Rux_Obj *nameObj, Rux_Obj *prefixObj) {
    // The prefix is checked first, so a bad one leaves any existing method of this name in place.
    // Ownership of the new record passes to the method, whose type releases it through
    // DeleteForwardMethod.
    RuxOOForwardMethod *fwdPtr = NewForwardRecord(interp, prefixObj);
    if (fwdPtr == nullptr) {
        return nullptr;
    }
    return Rux_NewInstanceMethod(interp, oPtr, nameObj, isPublic, &fwdMethodType, fwdPtr);
}

Rux_Method RuxOONewForwardMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int isPublic,
                                 Rux_Obj *nameObj, Rux_Obj *prefixObj) {
    RuxOOForwardMethod *fwdPtr = NewForwardRecord(interp, prefixObj);
    if (fwdPtr == nullptr) {
        return nullptr;
    }
    return Rux_NewMethod(interp, clsPtr, nameObj, isPublic, &fwdMethodType, fwdPtr);
}

// Returns the prefix list itself without adding a reference, or null for a method that is not a
// forward. A caller that keeps it beyond the method's life must take a reference.
Rux_Obj *RuxOOGetFwdFromMethod(RuxOOMethod *mPtr) {
    if (mPtr->typePtr != &fwdMethodType) {
        return nullptr;
    }
    return static_cast<RuxOOForwardMethod *>(mPtr->clientData)->prefixObj;
}

} // extern "C"
