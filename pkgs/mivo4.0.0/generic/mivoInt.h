/*
 * mivoInt.h - the records and calls that the class extension's files share.
 *
 * The extension is built with USE_RUX_STUBS: every call below into the core,
 * public or internal, goes through a table its stub library bound at load,
 * and the core's own records (call frames, namespaces, procedures, objects)
 * are read with the layouts of ruxInt.h and ruxOOInt.h.
 */
#ifndef MIVO_INT_H
#define MIVO_INT_H

#include "ruxInt.h"
#include "ruxIntDecls.h"
#include "ruxOOInt.h"
#include "ruxOOIntDecls.h"

#define MIVO_VERSION "4.0"
#define MIVO_PATCH_LEVEL "4.0.0"

/* Everything the extension shares between its files stays inside it; only
 * the load entry points are exported (mivo.map). */
#define MIVO_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

/* The load entry points. */
int Mivo_Init(Rux_Interp *interp);
int Mivo_SafeInit(Rux_Interp *interp);

/* ------------------------------------------------------------- stacks */

typedef struct Mivo_Stack {
    Rux_ClientData *values;
    int len;
    int max;
    Rux_ClientData space[5];
} Mivo_Stack;

void Mivo_InitStack(Mivo_Stack *stack);
void Mivo_DeleteStack(Mivo_Stack *stack);
void Mivo_PushStack(Rux_ClientData value, Mivo_Stack *stack);
Rux_ClientData Mivo_PopStack(Mivo_Stack *stack);
Rux_ClientData Mivo_PeekStack(Mivo_Stack *stack);
Rux_ClientData Mivo_GetStackValue(Mivo_Stack *stack, int position);

/* -------------------------------------------------------------- lists */

#define MIVO_VALID_LIST 0x01face10
#define MIVO_LIST_POOL_MAX 200

struct Mivo_List;
typedef struct Mivo_ListElem {
    struct Mivo_List *owner;
    Rux_ClientData value;
    struct Mivo_ListElem *prev;
    struct Mivo_ListElem *next;
} Mivo_ListElem;

typedef struct Mivo_List {
    int validate;
    int num;
    Mivo_ListElem *head;
    Mivo_ListElem *tail;
} Mivo_List;

void Mivo_InitList(Mivo_List *listPtr);
void Mivo_DeleteList(Mivo_List *listPtr);
Mivo_ListElem *Mivo_CreateListElem(Mivo_List *listPtr);
Mivo_ListElem *Mivo_DeleteListElem(Mivo_ListElem *elemPtr);
Mivo_ListElem *Mivo_InsertList(Mivo_List *listPtr, Rux_ClientData value);
Mivo_ListElem *Mivo_InsertListElem(Mivo_ListElem *pos, Rux_ClientData value);
Mivo_ListElem *Mivo_AppendList(Mivo_List *listPtr, Rux_ClientData value);
Mivo_ListElem *Mivo_AppendListElem(Mivo_ListElem *pos, Rux_ClientData value);
void Mivo_SetListValue(Mivo_ListElem *elemPtr, Rux_ClientData value);
void Mivo_FinishList(void);
/* The length of the calling thread's pool of free elements. */
int MivoListPoolLength(void);

/* ------------------------------------- preservation and interpreter state */

void Mivo_EventuallyFree(Rux_ClientData clientData, Rux_FreeProc *freeProc);
void Mivo_PreserveData(Rux_ClientData clientData);
void Mivo_ReleaseData(Rux_ClientData clientData);
Rux_InterpState Mivo_SaveInterpState(Rux_Interp *interp, int status);
int Mivo_RestoreInterpState(Rux_Interp *interp, Rux_InterpState state);
void Mivo_DiscardInterpState(Rux_InterpState state);

/* -------------------------------------------- protection, paths, asserts */

#define MIVO_PUBLIC 1
#define MIVO_PROTECTED 2
#define MIVO_PRIVATE 3
#define MIVO_DEFAULT_PROTECT 4

int Mivo_Protection(Rux_Interp *interp, int newLevel);
void Mivo_ParseNamespPath(const char *name, Rux_DString *buffer, char **head, char **tail);
int Mivo_DecodeScopedCommand(Rux_Interp *interp, const char *name, Rux_Namespace **rNsPtr,
                             char **rCmdPtr);
void Mivo_Assert(const char *expression, const char *fileName, int line);

#define MIVO_ASSERT(expr, file)                                                                  \
    ((expr) ? (void)0 : Mivo_Assert(#expr, file, __LINE__))

/* ------------------------------------------------ access to core internals */

Rux_Command *_Rux_GetOriginalCommand(Rux_Command *command);
int _Rux_CreateProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *procName,
                    Rux_Obj *argsPtr, Rux_Obj *bodyPtr, Proc **procPtrPtr);
Rux_ObjCmdProc *_Rux_GetObjInterpProc(void);
void _Rux_ProcDeleteProc(Rux_ClientData clientData);
int Mivo_RenameCommand(Rux_Interp *interp, const char *oldName, const char *newName);
int Mivo_PushCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr, Rux_Namespace *nsPtr,
                       int isProcCallFrame);
void Mivo_PopCallFrame(Rux_Interp *interp);
void Mivo_GetVariableFullName(Rux_Interp *interp, Rux_Var *variable, Rux_Obj *objPtr);
Rux_Var *Mivo_FindNamespaceVar(Rux_Interp *interp, const char *name, Rux_Namespace *contextNsPtr,
                               int flags);
void Mivo_SetNamespaceResolvers(Rux_Namespace *nsPtr, Rux_ResolveCmdProc *cmdProc,
                                Rux_ResolveVarProc *varProc,
                                Rux_ResolveCompiledVarProc *compiledVarProc);
Rux_HashTable *Mivo_GetNamespaceCommandTable(Rux_Namespace *nsPtr);
Rux_HashTable *Mivo_GetNamespaceChildTable(Rux_Namespace *nsPtr);
int Mivo_InitRewriteEnsemble(Rux_Interp *interp, int removed, int inserted, int objc,
                             Rux_Obj *const *objv);
void Mivo_ResetRewriteEnsemble(Rux_Interp *interp, int isRootEnsemble);
int _Rux_SetNamespaceResolver(Rux_Namespace *nsPtr, void *resolverPtr);
int Mivo_SetCallFrameResolver(Rux_Interp *interp, void *resolverPtr);

Rux_CallFrame *Mivo_GetUplevelCallFrame(Rux_Interp *interp, int level);
Rux_Namespace *Mivo_GetUplevelNamespace(Rux_Interp *interp, int level);
Rux_CallFrame *Mivo_ActivateCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr);
Rux_ClientData Mivo_GetCallFrameClientData(Rux_Interp *interp);
int Mivo_SetCallFrameNamespace(Rux_Interp *interp, Rux_Namespace *nsPtr);
int Mivo_GetCallFrameObjc(Rux_Interp *interp);
Rux_Obj *const *Mivo_GetCallFrameObjv(Rux_Interp *interp);
int Mivo_IsCallFrameArgument(Rux_Interp *interp, const char *name);
Rux_Var *Rux_NewNamespaceVar(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *varName);

/* ------------------------------------------- bridge onto the object system */

void *Mivo_GetCurrentCallbackPtr(Rux_Interp *interp);
int Mivo_NRRunCallbacks(Rux_Interp *interp, void *rootPtr);
Rux_Method Mivo_NewProcClassMethod(Rux_Interp *interp, Rux_Class clsPtr,
                                   RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                                   RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                                   Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                   void **clientData2);
Rux_Method Mivo_NewProcMethod(Rux_Interp *interp, Rux_Object oPtr, RuxOO_PreCallProc *preCallPtr,
                              RuxOO_PostCallProc *postCallPtr, RuxOO_ErrorHandlerProc *errProc,
                              Rux_ClientData clientData, Rux_Obj *nameObj, Rux_Obj *argsObj,
                              Rux_Obj *bodyObj, void **clientData2);
Rux_Method Mivo_NewForwardClassMethod(Rux_Interp *interp, Rux_Class clsPtr, int flag,
                                      Rux_Obj *nameObj, Rux_Obj *prefixObj);
int Mivo_PublicObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, Rux_Class clsPtr,
                         int objc, Rux_Obj *const *objv);
int Mivo_InvokeProcedureMethod(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                               Rux_Obj *const *objv);
int Mivo_InvokeEnsembleMethod(Rux_Interp *interp, Rux_Namespace *nsPtr, Rux_Obj *namePtr,
                              Proc *procPtr, int objc, Rux_Obj *const *objv);
int Rux_InvokeClassProcedureMethod(Rux_Interp *interp, Rux_Obj *namePtr, Rux_Namespace *nsPtr,
                                   RuxOOProcedureMethod *pmPtr, int objc, Rux_Obj *const *objv);
Rux_Obj *Mivo_RuxOOObjectName(Rux_Interp *interp, Rux_Object oPtr);
int Mivo_SelfCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const *objv);

/* ---------------------------------------------------------- ensembles */

struct EnsembleInfo;
int Mivo_EnsembleInit(Rux_Interp *interp);
int Mivo_CreateEnsemble(Rux_Interp *interp, const char *ensName);
int Mivo_AddEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         const char *usageStr, Rux_ObjCmdProc *objProc, Rux_ClientData clientData,
                         Rux_CmdDeleteProc *deleteProc);
int Mivo_GetEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         Rux_CommandInfo *infoPtr);
int Mivo_IsEnsemble(Rux_CommandInfo *infoPtr);
int Mivo_GetEnsembleUsage(Rux_Interp *interp, const char *ensName, Rux_Obj *objPtr);
int Mivo_GetEnsembleUsageForObj(Rux_Interp *interp, Rux_Obj *ensObjPtr, Rux_Obj *objPtr);
int Mivo_EnsembleErrorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                          Rux_Obj *const objv[]);
int Mivo_EnsembleDeleteCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]);
/* Whether FindEnsemblePart, on the ensemble of that name, would resolve the
 * part word; fills the part's name in partName.  For the C tests. */
int MivoFindEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         const char **foundName);
int MivoEnsembleUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]);

/* ------------------------------------------------ per-interpreter record */

typedef struct MivoObjectInfo {
    Rux_Interp *interp;
    Rux_HashTable objects;
    Rux_HashTable objectCmds;
    Rux_HashTable objectNames;
    Rux_HashTable classes;
    Rux_HashTable nameClasses;
    Rux_HashTable namespaceClasses;
    Rux_HashTable methodsByProc;
    Rux_HashTable instances;
    Rux_HashTable instanceNames;
    Rux_HashTable classTypes;
    int protection;
    int useOldResolvers;
    Mivo_Stack clsStack;
    Mivo_Stack contextStack;
    Mivo_Stack constructorStack;
    struct MivoObject *constructingObject;
    Rux_ObjectMetadataType *classMetaType;
    Rux_ObjectMetadataType *objectMetaType;
    Rux_Object clazzObject;
    Rux_Class clazzClass;
    struct EnsembleInfo *ensembleInfo;
    struct MivoClass *currOptionClass;
    int currClassFlags;
    int unparsedObjc;
    Rux_Obj **unparsedObjv;
    int functionFlags;
    int instanceCounter;
    struct MivoDelegatedOption *currDelegatedOption;
    int inOptionHandling;
    int widgetScriptLoaded;
    int hullScriptLoaded;
    Rux_Obj *unknownNameValue;
    Rux_Obj *unknownArgsValue;
    Rux_Obj *unknownBodyValue;
    Rux_Obj *origInfoVarsTarget;
    Rux_Obj *infoEnsembleName;
    Rux_Obj *infoVarsName;
    Rux_Obj *varsWord;
    Rux_Obj *emptyValue;
    /* Set once the teardown ran, so that deleting the interpreter after
     * ::mivo::finish does not repeat it. */
    int finished;
} MivoObjectInfo;

#define MIVO_INFO_KEY "mivo_data"

struct EnsembleInfo *MivoNewEnsembleInfo(void);
void MivoFinishEnsemble(MivoObjectInfo *infoPtr);

/* ------------------------------------------------------ function tables */

#define MIVO_STUBS_EPOCH 0
#define MIVO_STUBS_REVISION 144
#define MIVO_STUB_SLOTS 26
#define MIVO_INT_STUB_SLOTS 178

typedef void(MivoStubFunc)(void);
typedef struct MivoStubHooks {
    const struct MivoIntStubs *mivoIntStubs;
} MivoStubHooks;
typedef struct MivoStubs {
    unsigned int magic;
    int epoch;
    int revision;
    const MivoStubHooks *hooks;
    MivoStubFunc *slots[MIVO_STUB_SLOTS];
} MivoStubs;
typedef struct MivoIntStubs {
    unsigned int magic;
    int epoch;
    int revision;
    const void *hooks;
    MivoStubFunc *slots[MIVO_INT_STUB_SLOTS];
} MivoIntStubs;
extern const MivoStubs mivoStubs;
extern const MivoIntStubs mivoIntStubs;

/* The stand-ins of the class parser and the built-in methods. */
int Mivo_ParseInit(Rux_Interp *interp, MivoObjectInfo *infoPtr);
int Mivo_BiInit(Rux_Interp *interp, MivoObjectInfo *infoPtr);

} // extern "C"

#endif /* MIVO_INT_H */
