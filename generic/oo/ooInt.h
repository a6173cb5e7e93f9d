/*
 * ooInt.h - what the files of the object system share among themselves
 * and nobody else calls.
 *
 * oo.cpp       the foundation, object and class records and their teardown
 * call.cpp     call chains, dispatch and call contexts
 * method.cpp   method records, procedure methods, forward methods
 * basic.cpp    creation, copying, metadata, the built-in methods,
 *              next, nextto, self and oo::copy
 * define.cpp   oo::define, oo::objdefine and the slots
 * info.cpp     info object and info class
 * stubinit.cpp the object system's function tables
 */
#ifndef RUX_OO_OOINT_H
#define RUX_OO_OOINT_H

#include "ruxOOInt.h"
#include "interp/interpInt.h"

RUX_EXTERN_C_BEGIN

/* Records (oo.cpp). */
RuxOOObject *RuxOOAllocObject(Rux_Interp *interp, const char *nameStr, const char *nsNameStr);
RuxOOClass *RuxOOAllocClass(Rux_Interp *interp, RuxOOObject *useThisObj);
void RuxOOAddToInstances(RuxOOObject *oPtr, RuxOOClass *clsPtr);
void RuxOORemoveFromInstances(RuxOOObject *oPtr, RuxOOClass *clsPtr);
void RuxOOAddToSubclasses(RuxOOClass *subPtr, RuxOOClass *superPtr);
void RuxOORemoveFromSubclasses(RuxOOClass *subPtr, RuxOOClass *superPtr);
void RuxOOAddToMixinSubs(RuxOOClass *subPtr, RuxOOClass *mixinPtr);
void RuxOORemoveFromMixinSubs(RuxOOClass *subPtr, RuxOOClass *mixinPtr);

/* The command procedures of objects (call.cpp); AllocObject installs them
 * and Rux_GetObjectFromObj recognises objects by the first. */
int RuxOOPublicObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                         Rux_Obj *const objv[]);
int RuxOOPublicNRObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]);
int RuxOOPrivateObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                          Rux_Obj *const objv[]);
int RuxOOPrivateNRObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                            Rux_Obj *const objv[]);

/* A method record holding a reference to its name (which may be null)
 * (method.cpp). */
RuxOOMethod *RuxOONewMethodRecord(Rux_Obj *nameObj);

/* Metadata (basic.cpp): every holder's teardown releases through these. */
void RuxOOReleaseMetadata(Rux_HashTable *metadataPtr);

/* The built-in methods (basic.cpp), which the foundation installs. */
extern const BasicMethodEntry ruxOOObjectMethods[];
extern const BasicMethodEntry ruxOOClassMethods[];
extern const Rux_MethodType ruxOOClassConstructorType;
/* The body of oo::object's <cloned> method. */
extern const char ruxOOClonedBody[];

/* The helper commands of method bodies and oo::copy (basic.cpp). */
Rux_ObjCmdProc RuxOONextObjCmd;
Rux_ObjCmdProc RuxOONextToObjCmd;
Rux_ObjCmdProc RuxOOSelfObjCmd;
Rux_ObjCmdProc RuxOOCopyObjectCmd;

/* Definitions (define.cpp). */
typedef struct DefineCmdEntry {
    const char *name;
    Rux_ObjCmdProc *objProc;
    int isInstance;
} DefineCmdEntry;
extern const DefineCmdEntry ruxOODefineCmds[];
extern const DefineCmdEntry ruxOOObjdefCmds[];
Rux_ObjCmdProc RuxOODefineObjCmd;
Rux_ObjCmdProc RuxOOObjDefObjCmd;
Rux_ObjCmdProc RuxOOUnknownDefinition;
/* A class-level change: moves the change epoch only when something uses
 * the class. */
void RuxOOBumpGlobalEpoch(Rux_Interp *interp, RuxOOClass *classPtr);
void RuxOORecomputeClassCacheFlag(RuxOOObject *oPtr);
/* The slot class and objects, and the commands that give them their
 * script-level operations: rows of words ended by a null word, the table by
 * a row that starts with one. */
int RuxOODefineSlots(RuxOOFoundation *fPtr);
extern const char *const ruxOOSlotCommands[][7];
int RuxOORunSlotCommands(Rux_Interp *interp);

/* Introspection (info.cpp). */
void RuxOOInitInfo(Rux_Interp *interp);

/* The function tables (stubinit.cpp); RuxOOInit publishes the first. */
extern const struct RuxOOStubs ruxOOStubs;

RUX_EXTERN_C_END

#ifdef __cplusplus
/* The method a call context is running. */
inline RuxOOMethod *RuxOOCurrentMethod(RuxOOCallContext *contextPtr) {
    return contextPtr->callPtr->chain[contextPtr->index].mPtr;
}

/* The object that declares a method: the class's own object for a class
 * method. */
inline RuxOOObject *RuxOODeclarerObject(RuxOOMethod *mPtr) {
    if (mPtr->declaringObjectPtr != nullptr) {
        return mPtr->declaringObjectPtr;
    }
    if (mPtr->declaringClassPtr != nullptr) {
        return mPtr->declaringClassPtr->thisPtr;
    }
    return nullptr;
}

/* The lists that sit under the same name on class and object records, for
 * code that serves both kinds of record. */
struct RuxOOFilterList {
    template <typename Record> static auto &Of(Record *record) { return record->filters; }
};
struct RuxOOMixinList {
    template <typename Record> static auto &Of(Record *record) { return record->mixins; }
};
struct RuxOOSuperclassList {
    template <typename Record> static auto &Of(Record *record) { return record->superclasses; }
};
struct RuxOOVariableList {
    template <typename Record> static auto &Of(Record *record) { return record->variables; }
};

/* Such a list as a value: the names it holds, or the names of the classes
 * it holds (a place a class being torn down left empty is skipped). */
inline Rux_Obj *RuxOONameList(Rux_Interp *, int count, Rux_Obj *const *values) {
    return Rux_NewListObj(count, values);
}
Rux_Obj *RuxOONameList(Rux_Interp *interp, int count, RuxOOClass *const *classes);
#endif

#endif /* RUX_OO_OOINT_H */
