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

// This is the short form of the patch level below, so a change of the first two numbers has to be
// made in both strings: 4.0 here goes with 4.0.0 there.
#define MIVO_VERSION "4.0"
#define MIVO_PATCH_LEVEL "4.0.0"

/* Everything the extension shares between its files stays inside it; only
 * the load entry points are exported (mivo.map). */
#define MIVO_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

/* The load entry points. */
int Mivo_Init(Rux_Interp *interp);
// Both entry points return an int status and take only the interpreter, so state that must outlive
// the load has to hang off that interpreter or be global to the process. The surrounding extern
// "C" gives them unmangled names that a loader can look up.
int Mivo_SafeInit(Rux_Interp *interp);

/* ------------------------------------------------------------- stacks */

typedef struct Mivo_Stack {
    // The record carries five slots of its own beside this pointer. Once values points at space,
    // the struct must not be copied or moved by plain assignment, because the copy would still
    // point into the old record.
    Rux_ClientData *values;
    int len;
    int max;
    // These slots live inside whatever holds the stack, such as MivoObjectInfo or Mivo_HierIter,
    // so a stack of up to five values fits without a separate allocation. A sixth value, at index
    // 5, lies past the end of this array and needs other storage.
    Rux_ClientData space[5];
} Mivo_Stack;

// Takes raw storage, so it has to run before any other stack call: until then values, len and max
// are indeterminate in a stack declared as a local variable.
void Mivo_InitStack(Mivo_Stack *stack);
// Receives the address of a record that the caller owns and that may be embedded in a larger one,
// so the struct itself is not this call's to free. The stored values are untyped, and whatever
// they point at remains the caller's concern.
void Mivo_DeleteStack(Mivo_Stack *stack);
void Mivo_PushStack(Rux_ClientData value, Mivo_Stack *stack);
// The result is a bare Rux_ClientData with no separate status. A caller that may have pushed null
// must look at len to tell a stored null from an empty stack.
Rux_ClientData Mivo_PopStack(Mivo_Stack *stack);
Rux_ClientData Mivo_PeekStack(Mivo_Stack *stack);
Rux_ClientData Mivo_GetStackValue(Mivo_Stack *stack, int position);

/* -------------------------------------------------------------- lists */

#define MIVO_VALID_LIST 0x01face10
// Caps the pool of free list elements. The pool belongs to a thread and not to a list, so elements
// released by one list can serve another on the same thread.
#define MIVO_LIST_POOL_MAX 200

// The element and the list refer to each other, so one of the two has to be named before it is
// defined.
struct Mivo_List;
typedef struct Mivo_ListElem {
    // The calls that are given only an element, such as Mivo_DeleteListElem and
    // Mivo_InsertListElem, can reach the list's num, head and tail only through this pointer. An
    // element linked into another list without updating it would change the wrong list's count and
    // ends.
    struct Mivo_List *owner;
    Rux_ClientData value;
    struct Mivo_ListElem *prev;
    struct Mivo_ListElem *next;
} Mivo_ListElem;

typedef struct Mivo_List {
    // Goes with MIVO_VALID_LIST, whose value 0x01face10 fits a signed 32-bit int, so comparing the
    // two involves no sign conversion.
    int validate;
    // Has to change together with the links: num, head and tail describe one chain, so code that
    // edits prev and next by hand must keep all three in step.
    int num;
    Mivo_ListElem *head;
    Mivo_ListElem *tail;
} Mivo_List;

void Mivo_InitList(Mivo_List *listPtr);
void Mivo_DeleteList(Mivo_List *listPtr);
Mivo_ListElem *Mivo_CreateListElem(Mivo_List *listPtr);
// Returns an element pointer because the one passed in can no longer be followed after the call. A
// loop that deletes while walking has to go on from the returned pointer and not from
// elemPtr->next.
Mivo_ListElem *Mivo_DeleteListElem(Mivo_ListElem *elemPtr);
Mivo_ListElem *Mivo_InsertList(Mivo_List *listPtr, Rux_ClientData value);
// The position is an element, not a list, so this form cannot start an empty list, which has no
// element to name. Use Mivo_InsertList or Mivo_AppendList for the first value.
Mivo_ListElem *Mivo_InsertListElem(Mivo_ListElem *pos, Rux_ClientData value);
Mivo_ListElem *Mivo_AppendList(Mivo_List *listPtr, Rux_ClientData value);
Mivo_ListElem *Mivo_AppendListElem(Mivo_ListElem *pos, Rux_ClientData value);
void Mivo_SetListValue(Mivo_ListElem *elemPtr, Rux_ClientData value);
// Takes no list, so it can act only on storage shared between lists and cannot delete lists that
// are still in use. Those need their own Mivo_DeleteList.
void Mivo_FinishList(void);
/* The length of the calling thread's pool of free elements. */
int MivoListPoolLength(void);

/* ------------------------------------- preservation and interpreter state */

void Mivo_EventuallyFree(Rux_ClientData clientData, Rux_FreeProc *freeProc);
void Mivo_PreserveData(Rux_ClientData clientData);
void Mivo_ReleaseData(Rux_ClientData clientData);
// The returned state is to be handed to one of the next two calls: Mivo_RestoreInterpState when
// the saved result should come back, Mivo_DiscardInterpState when the newer result should stand. A
// path that does neither leaves the state behind, and a state must not be used again after either
// call.
Rux_InterpState Mivo_SaveInterpState(Rux_Interp *interp, int status);
int Mivo_RestoreInterpState(Rux_Interp *interp, Rux_InterpState state);
void Mivo_DiscardInterpState(Rux_InterpState state);

/* -------------------------------------------- protection, paths, asserts */

#define MIVO_PUBLIC 1
// The protection levels are consecutive numbers, not bits. MIVO_PUBLIC | MIVO_PROTECTED is 1 | 2 =
// 3, which equals MIVO_PRIVATE, so levels must be compared with == or by order and never tested
// with &.
#define MIVO_PROTECTED 2
#define MIVO_PRIVATE 3
// Stands outside the three real levels, as a way to say that none was chosen. Code that orders
// levels must deal with it first, since 4 would otherwise rank as stricter than private.
#define MIVO_DEFAULT_PROTECT 4

int Mivo_Protection(Rux_Interp *interp, int newLevel);
// The name is const while head and tail come back as writable pointers, with the caller's buffer
// as working storage. Keep the buffer until both parts are done with, and copy a part that has to
// live longer.
void Mivo_ParseNamespPath(const char *name, Rux_DString *buffer, char **head, char **tail);
// Delivers two results beside the status, the namespace and the command part, so look at both only
// after the status shows success.
int Mivo_DecodeScopedCommand(Rux_Interp *interp, const char *name, Rux_Namespace **rNsPtr,
                             char **rCmdPtr);
void Mivo_Assert(const char *expression, const char *fileName, int line);

// The expression is evaluated in every build, as no switch here turns the macro off, and exactly
// once. The text passed on is the source spelling: with n equal to 0, MIVO_ASSERT(n > 0, "a.cpp")
// calls Mivo_Assert("n > 0", "a.cpp", line). The line comes from the place of use, so the file
// argument must name that same source.
#define MIVO_ASSERT(expr, file)                                                                  \
    ((expr) ? (void)0 : Mivo_Assert(#expr, file, __LINE__))

/* ------------------------------------------------ access to core internals */

Rux_Command *_Rux_GetOriginalCommand(Rux_Command *command);
int _Rux_CreateProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *procName,
                    Rux_Obj *argsPtr, Rux_Obj *bodyPtr, Proc **procPtrPtr);
Rux_ObjCmdProc *_Rux_GetObjInterpProc(void);
void _Rux_ProcDeleteProc(Rux_ClientData clientData);
int Mivo_RenameCommand(Rux_Interp *interp, const char *oldName, const char *newName);
// The frame is storage of the caller and has to stay alive until the matching Mivo_PopCallFrame,
// so a frame on the C stack must be popped before the function that pushed it returns.
int Mivo_PushCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr, Rux_Namespace *nsPtr,
                       int isProcCallFrame);
// Names no frame, so it can only remove the current one. Frames must therefore be popped in
// reverse order of pushing, on error paths as well.
void Mivo_PopCallFrame(Rux_Interp *interp);
void Mivo_GetVariableFullName(Rux_Interp *interp, Rux_Var *variable, Rux_Obj *objPtr);
Rux_Var *Mivo_FindNamespaceVar(Rux_Interp *interp, const char *name, Rux_Namespace *contextNsPtr,
                               int flags);
// Sets three hooks in one call, for commands, for variables and for variables in compiled code. A
// change to one should pass the other two again so that interpreted and compiled lookups keep
// agreeing.
void Mivo_SetNamespaceResolvers(Rux_Namespace *nsPtr, Rux_ResolveCmdProc *cmdProc,
                                Rux_ResolveVarProc *varProc,
                                Rux_ResolveCompiledVarProc *compiledVarProc);
// Hands out the namespace's own table as a pointer. Deleting commands while stepping through it
// can invalidate the search, so collect the entries first or restart after each deletion.
Rux_HashTable *Mivo_GetNamespaceCommandTable(Rux_Namespace *nsPtr);
Rux_HashTable *Mivo_GetNamespaceChildTable(Rux_Namespace *nsPtr);
int Mivo_InitRewriteEnsemble(Rux_Interp *interp, int removed, int inserted, int objc,
                             Rux_Obj *const *objv);
void Mivo_ResetRewriteEnsemble(Rux_Interp *interp, int isRootEnsemble);
// The resolver is an untyped pointer here and in Mivo_SetCallFrameResolver, so the compiler will
// not notice a wrong record. The resolver has to outlive the namespace or frame that refers to it.
int _Rux_SetNamespaceResolver(Rux_Namespace *nsPtr, void *resolverPtr);
int Mivo_SetCallFrameResolver(Rux_Interp *interp, void *resolverPtr);

Rux_CallFrame *Mivo_GetUplevelCallFrame(Rux_Interp *interp, int level);
Rux_Namespace *Mivo_GetUplevelNamespace(Rux_Interp *interp, int level);
Rux_CallFrame *Mivo_ActivateCallFrame(Rux_Interp *interp, Rux_CallFrame *framePtr);
Rux_ClientData Mivo_GetCallFrameClientData(Rux_Interp *interp);
int Mivo_SetCallFrameNamespace(Rux_Interp *interp, Rux_Namespace *nsPtr);
int Mivo_GetCallFrameObjc(Rux_Interp *interp);
// Gives the vector without its length. Read Mivo_GetCallFrameObjc for the same frame and index
// only below that count; pushing or activating another frame between the two calls would pair a
// count with the wrong vector.
Rux_Obj *const *Mivo_GetCallFrameObjv(Rux_Interp *interp);
int Mivo_IsCallFrameArgument(Rux_Interp *interp, const char *name);
Rux_Var *Rux_NewNamespaceVar(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *varName);

/* ------------------------------------------- bridge onto the object system */

void *Mivo_GetCurrentCallbackPtr(Rux_Interp *interp);
// The rootPtr is a mark of the kind that Mivo_GetCurrentCallbackPtr returns. Take the mark before
// queueing callbacks, so that the run stops there and leaves the callbacks of outer calls alone.
int Mivo_NRRunCallbacks(Rux_Interp *interp, void *rootPtr);
Rux_Method Mivo_NewProcClassMethod(Rux_Interp *interp, Rux_Class clsPtr,
                                   RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                                   RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                                   Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                   void **clientData2);
// Differs from Mivo_NewProcClassMethod only in attaching to one object instead of a class. The
// three hooks and clientData outlast this call, since they are needed each time the method runs,
// so clientData must stay valid as long as the method does.
Rux_Method Mivo_NewProcMethod(Rux_Interp *interp, Rux_Object oPtr, RuxOO_PreCallProc *preCallPtr,
                              RuxOO_PostCallProc *postCallPtr, RuxOO_ErrorHandlerProc *errProc,
                              Rux_ClientData clientData, Rux_Obj *nameObj, Rux_Obj *argsObj,
                              Rux_Obj *bodyObj, void **clientData2);
// A forward has no argument list or body, only a prefix of words. The call therefore needs a name
// and that prefix but none of the pre, post and error hooks of the procedure methods.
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
// Here clientData and deleteProc travel together: the procedure is given to release the data when
// the part goes away. Data shared between several parts needs a deleteProc that tolerates more
// than one call, or none at all.
int Mivo_AddEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         const char *usageStr, Rux_ObjCmdProc *objProc, Rux_ClientData clientData,
                         Rux_CmdDeleteProc *deleteProc);
int Mivo_GetEnsemblePart(Rux_Interp *interp, const char *ensName, const char *partName,
                         Rux_CommandInfo *infoPtr);
// Works on command information and not on a name, so the caller has to fetch the Rux_CommandInfo
// first and must not pass a record that a failed lookup left unfilled.
int Mivo_IsEnsemble(Rux_CommandInfo *infoPtr);
// The text goes into objPtr, which the caller supplies and which therefore must not be a value
// that other holders share. The int tells whether there was an ensemble to describe.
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
    // The tables of this record are embedded and not pointed to, so each must be initialised
    // before its first use and the record must stay at one address. Classes, objects, variables
    // and member functions keep infoPtr pointers back to it.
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
    // Holds one of the consecutive levels from MIVO_PUBLIC to MIVO_DEFAULT_PROTECT. Code that
    // changes it for the length of a script has to put the old level back on every way out, or
    // later declarations in this interpreter would take the wrong one.
    int protection;
    int useOldResolvers;
    // These three stacks are shared by nested calls in the interpreter. Each push needs a pop on
    // the error path too, since an entry left behind would be taken for the current one by the
    // outer call.
    Mivo_Stack clsStack;
    Mivo_Stack contextStack;
    Mivo_Stack constructorStack;
    // One pointer, not a stack: creating an object inside another's constructor overwrites it, so
    // code that sets it has to save the previous value and put it back.
    struct MivoObject *constructingObject;
    Rux_ObjectMetadataType *classMetaType;
    Rux_ObjectMetadataType *objectMetaType;
    Rux_Object clazzObject;
    Rux_Class clazzClass;
    struct EnsembleInfo *ensembleInfo;
    struct MivoClass *currOptionClass;
    // Uses the class-type bits from MIVO_CLASS to MIVO_ECLASS, so it can be masked against the
    // flags of a MivoInfoDelegatedCmd row to choose what usage text shows.
    int currClassFlags;
    // Counts the words in unparsedObjv. The two have to be set and cleared together, because a
    // stale count over a replaced vector would read past its end.
    int unparsedObjc;
    Rux_Obj **unparsedObjv;
    int functionFlags;
    int instanceCounter;
    struct MivoDelegatedOption *currDelegatedOption;
    int inOptionHandling;
    // This flag and the next have the form that MivoLoadWidgetScript takes as loadedPtr. They are
    // separate because the two scripts load independently, so success with one says nothing about
    // the other.
    int widgetScriptLoaded;
    int hullScriptLoaded;
    Rux_Obj *unknownNameValue;
    Rux_Obj *unknownArgsValue;
    Rux_Obj *unknownBodyValue;
    // The hook into the core's info ensemble has to be undone later, and both MivoHookInfoEnsemble
    // and MivoUnhookInfoEnsemble receive this record. What the first replaces must be remembered
    // here before it is overwritten, or the second has nothing to put back.
    Rux_Obj *origInfoVarsTarget;
    Rux_Obj *infoEnsembleName;
    Rux_Obj *infoVarsName;
    Rux_Obj *varsWord;
    Rux_Obj *emptyValue;
    /* Set once the teardown ran, so that deleting the interpreter after
     * ::mivo::finish does not repeat it. */
    int finished;
} MivoObjectInfo;

// The string is a lookup key, so setting and fetching the record must both go through this macro.
// A second spelling would compile and simply find nothing.
#define MIVO_INFO_KEY "mivo_data"

// Allocates without an interpreter or the info record, so tying the result to ensembleInfo is left
// to the caller. The finishing call below takes the whole record instead.
struct EnsembleInfo *MivoNewEnsembleInfo(void);
void MivoFinishEnsemble(MivoObjectInfo *infoPtr);

/* ------------------------------------------------------ function tables */

/* A native procedure's address as the member code keeps it. */
typedef void(MivoStubFunc)(void);

/* ------------------------------------------------------ class records */

struct MivoClass;
// The records point at one another in cycles, class to member function and back for example. These
// declarations let pointer fields come before the full definitions.
struct MivoObject;
struct MivoMemberFunc;
struct MivoMemberCode;
struct MivoComponent;
struct MivoDelegatedOption;

/* Class-type bits of MivoClass.flags and of currClassFlags. */
#define MIVO_CLASS 0x1
// The five kinds occupy the low bits 0x1 to 0x10, which together make 0x1f, while the state bits
// start at 0x1000. A widget that is being deleted has 0x4 | 0x1000 = 0x1004, so test the kind with
// & and never by comparing the whole flags word.
#define MIVO_TYPE 0x2
#define MIVO_WIDGET 0x4
#define MIVO_WIDGETADAPTOR 0x8
#define MIVO_ECLASS 0x10
// From here on the bits record progress through creation and deletion, and several can be set at
// once. Set or clear them singly with |= and &= ~, because a plain assignment would lose both the
// kind and the other steps.
#define MIVO_CLASS_IS_DELETED 0x1000
#define MIVO_CLASS_NO_ACCESS_CMD 0x2000
#define MIVO_CLASS_NS_TEARDOWN 0x4000
#define MIVO_CLASS_DELETE_TRACED 0x8000
#define MIVO_CLASS_FREED 0x10000
#define MIVO_CLASS_UNLINKED 0x20000
#define MIVO_CLASS_NS_TORN_DOWN 0x40000
#define MIVO_CLASS_BODY_FAILED 0x200000

/* What a resolver record's client data names: a class or an object. */
typedef struct MivoResolvedInfo {
    // Says which of the two pointers applies. Read it before following either one, and set it
    // whenever a pointer is filled in.
    int kind;
    struct MivoClass *classPtr;
    struct MivoObject *objectPtr;
} MivoResolvedInfo;

// Names a function type, not a pointer type, which is why MivoResolveInfo declares its field with
// an extra star. Mivo_VarAliasProc below has exactly this signature; changing one without the
// other stops the assignment from compiling.
typedef Rux_Var *(MivoVarAliasProc)(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *name,
                                    Rux_ClientData clientData);
typedef Rux_Command *(MivoCmdAliasProc)(Rux_Interp *interp, Rux_Namespace *nsPtr,
                                        const char *name, Rux_ClientData clientData);

typedef struct MivoResolveInfo {
    // A MivoResolveInfo joins the two lookup procedures to the record they receive as client data.
    // Both MivoClass and MivoObject hold one, so the same procedures can serve either and tell
    // them apart by the record's kind.
    MivoVarAliasProc *varProcPtr;
    MivoCmdAliasProc *cmdProcPtr;
    MivoResolvedInfo *clientData;
} MivoResolveInfo;

typedef struct MivoClass {
    // A MivoClass gathers what a class body declares: each kind of member has its own table keyed
    // for lookup, while resolveVars and resolveCmds are derived from those tables. Adding or
    // removing a member therefore also calls for Mivo_BuildVirtualTables, or MivoAddVarLookup for
    // a single variable, before names resolve as expected.
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    Rux_Interp *interp;
    Rux_Namespace *nsPtr;
    Rux_Command *accessCmd;
    Rux_Command *thisCmd;
    MivoObjectInfo *infoPtr;
    // Inheritance is recorded in both directions, here upwards and in derived downwards. Linking
    // or unlinking a class must change both sides, or a deleted class would still be reachable
    // from its neighbour. List values are Rux_ClientData and need a cast back to MivoClass.
    Mivo_List bases;
    Mivo_List derived;
    Rux_HashTable heritage;
    Rux_Obj *initCode;
    Rux_HashTable variables;
    Rux_HashTable options;
    Rux_HashTable components;
    Rux_HashTable functions;
    Rux_HashTable delegatedOptions;
    Rux_HashTable delegatedFunctions;
    Rux_HashTable methodVariables;
    int numInstanceVars;
    Rux_HashTable classCommons;
    // Several keys of this table can lead to one MivoVarLookup, so walking it and freeing each
    // value would free the same lookup repeatedly. MivoDeleteLookupTables is the call that takes
    // it down.
    Rux_HashTable resolveVars;
    Rux_HashTable resolveCmds;
    Rux_HashTable contextCache;
    // These three pointers give direct access to the special functions, which carry
    // MIVO_CONSTRUCTOR, MIVO_DESTRUCTOR and MIVO_CONINIT in their flags. A class need not declare
    // them, so test for null before use.
    struct MivoMemberFunc *constructor;
    struct MivoMemberFunc *destructor;
    struct MivoMemberFunc *constructorInit;
    MivoResolveInfo *resolvePtr;
    Rux_Obj *windowClassPtr;
    Rux_Obj *hullTypePtr;
    // The core's object system knows a class in two roles, as an object and as a class, and these
    // are the two handles. They refer to one entity, so once it is deleted both are dead.
    Rux_Object oPtr;
    Rux_Class clsPtr;
    int numCommons;
    int numVariables;
    int numOptions;
    // A running number gives distinct generated names only while it is never reset or lowered
    // during the life of the class.
    int unique;
    int flags;
    // A plain value and not a MivoMemberFunc like the constructor above, so it has no argument
    // list, protection or flags of its own.
    Rux_Obj *typeConstructor;
} MivoClass;

/* ------------------------------------------------------ member records */

#define MIVO_COMMON 0x10
// Bits for MivoVariable and its relatives. The same numbers mean other things in other records:
// 0x20 is MIVO_CONSTRUCTOR in a member function and 0x1000 is MIVO_CLASS_IS_DELETED in a class, so
// never carry flags from one kind of record to another.
#define MIVO_THIS_VAR 0x20
#define MIVO_OPTIONS_VAR 0x40
#define MIVO_SELF_VAR 0x100
#define MIVO_SELFNS_VAR 0x200
#define MIVO_WIN_VAR 0x400
#define MIVO_COMPONENT_VAR 0x800
#define MIVO_HULL_VAR 0x1000
// Easily confused with MIVO_TYPE_VAR below, which is a different bit: a variable with 0x4000 set
// does not satisfy a test for 0x8000.
#define MIVO_TYPE_VARIABLE 0x4000
#define MIVO_TYPE_VAR 0x8000

/* MivoOption.flags: settable only when the object is created. */
#define MIVO_OPTION_READONLY 0x2000

typedef struct MivoVariable {
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    MivoClass *classPtr;
    MivoObjectInfo *infoPtr;
    // Holds the code from the config argument of Mivo_CreateVariable, which many variables do not
    // have, so a null here has to be expected.
    struct MivoMemberCode *codePtr;
    // Separate fields serve a scalar start value and an array's start values, because the two are
    // applied in different ways. A null pointer means no value was given, which is not the same as
    // an empty one.
    Rux_Obj *init;
    Rux_Obj *arrayInitPtr;
    int protection;
    int flags;
    int initted;
} MivoVariable;

typedef struct MivoMethodVariable {
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    MivoClass *classPtr;
    int protection;
    int flags;
    Rux_Obj *defaultValuePtr;
    Rux_Obj *callbackPtr;
} MivoMethodVariable;

typedef struct Mivo_HierIter {
    // One iterator serves one walk: Mivo_InitHierIter, then Mivo_AdvanceHierIter until it gives
    // null, then Mivo_DeleteHierIter. The last is needed even when the walk is left early, since
    // the embedded stack may have outgrown its five inline slots. Do not delete classes during the
    // walk, as the stack holds plain pointers to them.
    MivoClass *current;
    Mivo_Stack stack;
} Mivo_HierIter;

typedef struct MivoOption {
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    Rux_Obj *resourceNamePtr;
    Rux_Obj *classNamePtr;
    MivoClass *classPtr;
    int protection;
    int flags;
    struct MivoMemberCode *codePtr;
    Rux_Obj *defaultValuePtr;
    // The three actions cget, configure and validate each have two fields, one for a fixed method
    // name and one for a variable that holds the name. Code that handles one action has to
    // consider both fields.
    Rux_Obj *cgetMethodPtr;
    Rux_Obj *cgetMethodVarPtr;
    Rux_Obj *configureMethodPtr;
    Rux_Obj *configureMethodVarPtr;
    Rux_Obj *validateMethodPtr;
    Rux_Obj *validateMethodVarPtr;
    // MivoDelegatedOption has an optionPtr leading the other way. When one of the pair is freed,
    // the other's pointer must be cleared or no longer followed.
    struct MivoDelegatedOption *delegatedOptionPtr;
} MivoOption;

typedef struct MivoComponent {
    Rux_Obj *namePtr;
    // The component's value lives in this variable, so a component cannot outlast it. Deleting a
    // variable that a component still names would leave this pointer dangling.
    MivoVariable *variablePtr;
    int flags;
    // Whether any options are kept is held apart from keptOptions, so a reader can tell without
    // searching the table.
    int keepsOptions;
    Rux_HashTable keptOptions;
} MivoComponent;

typedef struct MivoDelegatedFunction {
    Rux_Obj *namePtr;
    MivoComponent *componentPtr;
    Rux_Obj *asPtr;
    Rux_Obj *usingPtr;
    // Names that the delegation leaves out. They matter when one record covers many functions,
    // where each name has to be checked here before it is forwarded.
    Rux_HashTable exceptions;
    int flags;
} MivoDelegatedFunction;

typedef struct MivoDelegatedOption {
    Rux_Obj *namePtr;
    Rux_Obj *resourceNamePtr;
    Rux_Obj *classNamePtr;
    MivoOption *optionPtr;
    MivoComponent *componentPtr;
    Rux_Obj *asPtr;
    Rux_HashTable exceptions;
} MivoDelegatedOption;

/* One name form of resolveVars; shared by every form of one variable. */
typedef struct MivoVarLookup {
    MivoVariable *variablePtr;
    // One lookup is reachable under several names, so this must rise with each table entry made
    // and fall with each removed. Free the lookup only when it reaches zero: three name forms mean
    // a count of 3 and a single free after the third removal.
    int usage;
    int accessible;
    // A bare character pointer without a reference count, so the text must live at least as long
    // as the lookup. Anything that removes the text's owner first leaves it dangling.
    const char *leastQualName;
    int varNum;
} MivoVarLookup;

typedef struct MivoCmdLookup {
    struct MivoMemberFunc *memberFuncPtr;
} MivoCmdLookup;

/* ---------------------------------------- argument lists, member functions */

typedef struct MivoArgList {
    // The order of the chain is the order of the arguments, so a caller's words are matched by
    // walking it from the head. MivoDeleteArgList takes that head and a null nextPtr ends the
    // list.
    struct MivoArgList *nextPtr;
    Rux_Obj *namePtr;
    Rux_Obj *defaultValuePtr;
} MivoArgList;

/* MivoMemberFunc.flags */
#define MIVO_CONSTRUCTOR 0x20
// These bits go in MivoMemberFunc.flags, a field apart from MivoMemberCode.flags below. Read the
// word from the right record: 0x400 is MIVO_BUILTIN in the code and has no meaning among these.
#define MIVO_DESTRUCTOR 0x40
#define MIVO_ARG_SPEC 0x80
#define MIVO_CONINIT 0x200
#define MIVO_MIVO_HULL 0x800
#define MIVO_TYPE_METHOD 0x1000
#define MIVO_METHOD 0x2000

/* MivoMemberCode.flags */
#define MIVO_IMPLEMENT_NONE 0x1
// The bits tell how the code is carried out and therefore which fields apply: a script uses
// bodyPtr, while the ARGCMD and OBJCMD forms use nativeProc. Look here before reading either.
#define MIVO_IMPLEMENT_RUX 0x2
#define MIVO_IMPLEMENT_ARGCMD 0x4
#define MIVO_IMPLEMENT_OBJCMD 0x8
#define MIVO_BUILTIN 0x400

typedef struct MivoMemberCode {
    int flags;
    int minArgs;
    int maxArgs;
    Rux_Obj *usagePtr;
    Rux_Obj *argsPtr;
    Rux_Obj *bodyPtr;
    MivoArgList *argListPtr;
    // The generic type only stores the address. C++ leaves a call through the wrong function type
    // undefined, so cast back to the real signature first, with MIVO_IMPLEMENT_ARGCMD and
    // MIVO_IMPLEMENT_OBJCMD telling the two apart.
    MivoStubFunc *nativeProc;
    Rux_ClientData nativeClientData;
} MivoMemberCode;

typedef struct MivoMemberFunc {
    // The function and its code are separate records, each with its own argument data. That lets a
    // declaration exist before its body and lets Mivo_ChangeMemberFunc replace the body while the
    // class and the method handle stay.
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    MivoClass *classPtr;
    int protection;
    int flags;
    MivoObjectInfo *infoPtr;
    // Replaced when the body is redefined, so do not keep a copy of this pointer across a call
    // that can run scripts without holding the code by preservation.
    MivoMemberCode *codePtr;
    Rux_Command *accessCmd;
    int minArgs;
    int maxArgs;
    Rux_Obj *usagePtr;
    Rux_Obj *builtinArgsPtr;
    Rux_Obj *argsPtr;
    MivoArgList *argListPtr;
    MivoClass *declaringClassPtr;
    Rux_Method methodPtr;
} MivoMemberFunc;

/* ------------------------------------------- call contexts and objects */

typedef struct MivoCallContext {
    int objectFlags;
    Rux_Namespace *nsPtr;
    struct MivoObject *objectPtr;
    MivoMemberFunc *memberFuncPtr;
    // A context can be shared by calls that are still running, so it is freed only when this falls
    // to zero. Each holder must give back exactly the one reference it took.
    int refCount;
} MivoCallContext;

typedef struct MivoObject {
    MivoClass *classPtr;
    Rux_Command *accessCmd;
    // Unlike the other tables these two are pointers, so they can exist for just the time that
    // construction or destruction needs them. Check for null before searching; a missing table and
    // an empty one are different states.
    Rux_HashTable *constructedClasses;
    Rux_HashTable *destructedClasses;
    Rux_HashTable instanceVars;
    Rux_HashTable options;
    Rux_HashTable components;
    Rux_HashTable methodVariables;
    Rux_HashTable delegatedOptions;
    Rux_HashTable delegatedFunctions;
    Rux_HashTable contextCache;
    Rux_Obj *namePtr;
    Rux_Obj *fullNamePtr;
    Rux_Obj *tempNamePtr;
    Rux_Interp *interp;
    MivoObjectInfo *infoPtr;
    // The variables' namespace is kept by name, not by pointer, so it has to be looked up before
    // use. If the namespace has been deleted, that lookup fails instead of yielding a dangling
    // pointer.
    Rux_Obj *varsNsNamePtr;
    Rux_Object oPtr;
    MivoResolveInfo *resolvePtr;
    int flags;
    // Lets deletion notice calls still running on the object. Each increment needs its decrement
    // on error returns too, otherwise the object would never become free to go.
    int callRefCount;
    Rux_Obj *hullWindowPtr;
    int destructorHasBeenCalled;
    int componentTraceOff;
    int constructorFailed;
    /* The component variables the object traces, untraced when it is freed. */
    Rux_Obj *componentTraces;
} MivoObject;

/* ------------------------------------------------ class records (calls) */

int Mivo_CreateClass(Rux_Interp *interp, const char *path, MivoObjectInfo *infoPtr,
                     MivoClass **rPtr);
int Mivo_DeleteClass(Rux_Interp *interp, MivoClass *classPtr);
// With autoload nonzero the search may run ::auto_load, and so arbitrary script code that can
// create or delete classes. Class pointers fetched earlier should be looked up again or held
// across such a call. A null result means no class.
MivoClass *Mivo_FindClass(Rux_Interp *interp, const char *path, int autoload);
Rux_Namespace *Mivo_FindClassNamespace(Rux_Interp *interp, const char *path);
int Mivo_IsClassNamespace(Rux_Namespace *nsPtr);
int Mivo_IsClass(Rux_Command *cmdPtr);
int Mivo_HandleClass(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]);
void MivoDeleteClassMetadata(Rux_ClientData clientData);
/* Evaluates ::auto_load with the name as one word, so no name runs as code. */
int MivoAutoLoad(Rux_Interp *interp, const char *name);

int Mivo_CreateVariable(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                        const char *init, const char *config, MivoVariable **variablePtrPtr);
// Takes an option record already filled in, unlike Mivo_CreateVariable, which builds the record
// from its parts and hands it back through a pointer.
int Mivo_CreateOption(Rux_Interp *interp, MivoClass *classPtr, MivoOption *optionPtr);
int Mivo_CreateMethodVariable(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                              Rux_Obj *defaultPtr, Rux_Obj *callbackPtr,
                              MivoMethodVariable **recordPtrPtr);
const char *Mivo_GetCommonVar(Rux_Interp *interp, const char *name, MivoClass *classPtr);
void Mivo_InitHierIter(Mivo_HierIter *iter, MivoClass *classPtr);
MivoClass *Mivo_AdvanceHierIter(Mivo_HierIter *iter);
void Mivo_DeleteHierIter(Mivo_HierIter *iter);
// The argument is untyped, so the compiler accepts any pointer. It must be the record the name
// says, here a MivoVariable; MivoDeleteComponent and MivoDeleteDelegatedFunction are the typed
// exceptions.
void Mivo_DeleteVariable(void *clientData);
void MivoDeleteOption(void *clientData);
void Mivo_DeleteMemberFunc(void *clientData);
void MivoDeleteComponent(MivoComponent *componentPtr);
void MivoDeleteDelegatedOption(void *clientData);
void MivoDeleteDelegatedFunction(MivoDelegatedFunction *recordPtr);

/* ------------------------------------------------------------ resolvers */

void Mivo_BuildVirtualTables(MivoClass *classPtr);
/* Frees the lookups of resolveVars and resolveCmds and deletes both tables. */
void MivoDeleteLookupTables(MivoClass *classPtr);
int Mivo_ClassCmdResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int flags,
                          Rux_Command **rPtr);
int Mivo_ClassVarResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int flags,
                          Rux_Var **rPtr);
// The name comes with a length because it may be part of a longer text. Use only its first length
// bytes and do not rely on a terminator there.
int Mivo_ClassCompiledVarResolver(Rux_Interp *interp, const char *name, int length,
                                  Rux_Namespace *nsPtr, Rux_CompiledVarResolution **rPtr);
int Mivo_ParseVarResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int flags,
                          Rux_Var **rPtr);
void MivoSetParserResolver(Rux_Namespace *nsPtr);
/* The count of entries in a class's resolveVars and resolveCmds; for the C tests. */
int MivoLookupCounts(MivoClass *classPtr, int *numVars, int *numCmds);

/* -------------------------------------- argument lists, parser helpers */

int MivoCreateArgList(Rux_Interp *interp, const char *str, int *minArgsPtr, int *maxArgsPtr,
                      Rux_Obj **usagePtr, MivoArgList **listPtrPtr, MivoMemberFunc *memberFuncPtr,
                      const char *commandName);
void MivoDeleteArgList(MivoArgList *listPtr);
const char *Mivo_ProtectionStr(int level);
int Mivo_EvalArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
Rux_Obj *Mivo_CreateArgs(Rux_Interp *interp, const char *string, int objc, Rux_Obj *const objv[]);
/* The elements of a list of words that a callback was given. */
Rux_Obj *const *MivoWordsOf(Rux_Obj *listPtr, int *objcPtr);
/* Evaluates the words, each held for the duration. */
int MivoEvalWordArray(Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
// Passes a command through to the ensemble called name. The functionName is extra, so that
// messages can name the caller and not only the ensemble.
int MivoEnsembleSubCmd(Rux_ClientData clientData, Rux_Interp *interp, const char *name, int objc,
                       Rux_Obj *const *objv, const char *functionName);
Rux_Obj *MivoCapitalize(const char *str);
char *MivoTraceUnsetVar(Rux_ClientData clientData, Rux_Interp *interp, const char *name1,
                        const char *name2, int flags);

/* ------------------------------------------------------------- parser */

int Mivo_ParseInit(Rux_Interp *interp, MivoObjectInfo *infoPtr);
int MivoClassBaseCmd(Rux_ClientData clientData, Rux_Interp *interp, int flags, int objc,
                     Rux_Obj *const objv[], MivoClass **classPtrPtr);
int Mivo_ClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int MivoGenericClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                        Rux_Obj *const objv[]);
int Mivo_ClassInheritCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassProtectionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassConstructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassDestructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassProcCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassCommonCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ClassTypeVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                              Rux_Obj *const objv[]);
// Has the info record in place of client data and two more parameters, so it cannot be registered
// as a command itself. It lets the command procedures share the work while choosing the protection
// and receiving the variable.
int MivoClassCommonCmd(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                       int protection, MivoVariable **variablePtrPtr);
int MivoInitClassCommon(Rux_Interp *interp, MivoClass *classPtr, MivoVariable *variablePtr,
                        const char *initStr);
// Class and object are both parameters because options can be declared in a class body or added to
// one object. The result comes through optionPtrPtr, and entering it in the right table is then up
// to the caller.
int MivoParseOption(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                    MivoClass *classPtr, struct MivoObject *objectPtr, MivoOption **optionPtrPtr);
int MivoHandleClassComponent(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                             MivoComponent **componentPtrPtr);
int MivoCreateDelegatedFunction(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                                MivoComponent *componentPtr, Rux_Obj *asPtr, Rux_Obj *usingPtr, Rux_Obj *exceptPtr,
                                MivoDelegatedFunction **recordPtrPtr);
int Mivo_HandleDelegateMethodCmd(Rux_Interp *interp, struct MivoObject *objectPtr, MivoClass *classPtr,
                                 MivoDelegatedFunction **recordPtrPtr, int objc, Rux_Obj *const objv[]);
int Mivo_HandleDelegateOptionCmd(Rux_Interp *interp, struct MivoObject *objectPtr, MivoClass *classPtr,
                                 MivoDelegatedOption **recordPtrPtr, int objc, Rux_Obj *const objv[]);
// The semicolon is part of the macro, so its uses below stand without one.
// MIVO_BODY_CMD(Mivo_ClassOptionCmd) becomes a complete prototype with the four usual command
// parameters.
#define MIVO_BODY_CMD(name) int name(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
MIVO_BODY_CMD(Mivo_ClassOptionCmd)
MIVO_BODY_CMD(Mivo_ClassComponentCmd)
MIVO_BODY_CMD(Mivo_ClassTypeComponentCmd)
MIVO_BODY_CMD(Mivo_ClassDelegateMethodCmd)
MIVO_BODY_CMD(Mivo_ClassDelegateTypeMethodCmd)
MIVO_BODY_CMD(Mivo_ClassDelegateOptionCmd)
MIVO_BODY_CMD(Mivo_ClassFilterCmd)
MIVO_BODY_CMD(Mivo_ClassForwardCmd)
MIVO_BODY_CMD(Mivo_ClassMixinCmd)
MIVO_BODY_CMD(Mivo_ClassMethodVariableCmd)
MIVO_BODY_CMD(Mivo_ClassTypeConstructorCmd)
MIVO_BODY_CMD(Mivo_ClassHullTypeCmd)
MIVO_BODY_CMD(Mivo_ClassWidgetClassCmd)
MIVO_BODY_CMD(Mivo_TypeClassCmd)
MIVO_BODY_CMD(Mivo_ExtendedClassCmd)
MIVO_BODY_CMD(Mivo_NWidgetCmd)
MIVO_BODY_CMD(Mivo_AddOptionCmd)
#undef MIVO_BODY_CMD
int MivoCheckForInitializedComponents(Rux_Interp *interp, MivoClass *classPtr,
                                      MivoObject *objectPtr);
void MivoDelObjectInfo(void *clientData);

/* ---------------------------------------------------- member functions */

int MivoCreateMemberFunc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                         const char *arglist, const char *body, MivoMemberFunc **memberFuncPtrPtr,
                         int flags);
// Same arguments as MivoCreateMemberFunc apart from the flags. Call the longer form when the
// function needs bits such as MIVO_TYPE_METHOD from the start.
int Mivo_CreateMemberFunc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                          const char *arglist, const char *body, MivoMemberFunc **memberFuncPtrPtr);
int MivoCreateMethod(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                     const char *arglist, const char *body, MivoMemberFunc **memberFuncPtrPtr);
int Mivo_CreateMethod(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                      const char *arglist, const char *body);
int Mivo_CreateProc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                    const char *arglist, const char *body);
int MivoCreateMemberCode(Rux_Interp *interp, MivoClass *classPtr, const char *arglist,
                         const char *body, MivoMemberCode **codePtrPtr, Rux_Obj *namePtr,
                         int flags);
int Mivo_CreateMemberCode(Rux_Interp *interp, MivoClass *classPtr, const char *arglist,
                          const char *body, MivoMemberCode **codePtrPtr);
void Mivo_DeleteMemberCode(void *clientData);
int Mivo_ChangeMemberFunc(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr, const char *arglist,
                          const char *body);
int Mivo_GetMemberCode(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr);
// Compares two chains, as is needed when a body is redefined and its arguments must agree with the
// declared ones. An empty list is a null pointer, so either side may be null.
int EquivArgLists(Rux_Interp *interp, MivoArgList *oldList, MivoArgList *newList);
int Mivo_BodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ConfigBodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]);
/* The command a built-in's registration string runs, in a new value. */
Rux_Obj *MivoBuiltinCommand(const char *registration);

/* ----------------------------- calls that objects and methods provide */

int MivoCheckCallMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext contextPtr,
                        Rux_CallFrame *framePtr, int *isFinished);
// Receives the result of the finished call and returns a status of its own, which is how a failure
// noticed during cleanup can replace a success. A caller must go on with the returned value and
// not with the one it passed.
int MivoAfterCallMethod(Rux_ClientData clientData, Rux_Interp *interp,
                        Rux_ObjectContext contextPtr, Rux_Namespace *nsPtr, int result);
void MivoProcErrorProc(Rux_Interp *interp, Rux_Obj *procNameObj);
int Mivo_ExecMethod(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]);
int Mivo_ExecProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
Rux_Var *Mivo_VarAliasProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *name,
                           Rux_ClientData clientData);
Rux_Command *Mivo_CmdAliasProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *name,
                               Rux_ClientData clientData);
// Returns only a status. A caller that needs the new record has to look it up by name, for example
// with Mivo_FindObject, and only after success.
int MivoCreateObject(Rux_Interp *interp, const char *name, MivoClass *classPtr, int objc,
                     Rux_Obj *const objv[]);
int Mivo_DeleteObject(Rux_Interp *interp, MivoObject *objectPtr);
int Mivo_InstallBiMethods(Rux_Interp *interp, MivoClass *classPtr);
int Mivo_BiInit(Rux_Interp *interp, MivoObjectInfo *infoPtr);
int MivoCreateComponent(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, int flags,
                        MivoComponent **componentPtrPtr);
int Mivo_IsStub(Rux_Command *cmdPtr);
// A registered procedure may be of the argument-string kind or the object kind, hence two outputs
// with one shared client data. Test which procedure pointer was filled before calling either.
int Mivo_FindC(Rux_Interp *interp, const char *name, Rux_CmdProc **argProcPtr,
               Rux_ObjCmdProc **objProcPtr, Rux_ClientData *cDataPtr);
int MivoMapMethodName(Rux_Interp *interp, Rux_Object oPtr, Rux_Class *startClsPtr,
                      Rux_Obj *methodObj);

/* ------------------------------------ objects, invocation, construction */

int Mivo_CanAccess2(MivoClass *classPtr, int protection, Rux_Namespace *nsPtr);
int Mivo_CanAccess(MivoMemberFunc *memberFuncPtr, Rux_Namespace *nsPtr);
int Mivo_CanAccessFunc(MivoMemberFunc *memberFuncPtr, Rux_Namespace *nsPtr);
/* The core call context of the current frame when it is a method's, else null. */
Rux_ObjectContext MivoFrameCallContext(Rux_Interp *interp);
MivoMemberFunc *MivoFindFunction(MivoClass *classPtr, const char *name);
int MivoCheckCallProc(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext contextPtr,
                      Rux_CallFrame *framePtr, int *isFinished);
// The first two integers have no names here, so the compiler cannot help with their order; result
// is the last of the three.
int Mivo_ReportFuncErrors(Rux_Interp *interp, int, int, int result);
int Mivo_EvalMemberCode(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr, MivoObject *objectPtr,
                        int objc, Rux_Obj *const objv[]);
int Mivo_GetContext(Rux_Interp *interp, MivoClass **classPtrPtr, MivoObject **objectPtrPtr);
void Mivo_GetMemberFuncUsage(MivoMemberFunc *memberFuncPtr, MivoObject *objectPtr, Rux_Obj *objPtr);
int Mivo_InvokeMethodIfExists(Rux_Interp *interp, const char *name, MivoClass *classPtr,
                              MivoObject *objectPtr, int objc, Rux_Obj *const objv[]);
int Mivo_ConstructBase(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, int objc,
                       Rux_Obj *const objv[]);
int MivoObjectCmd(MivoMemberFunc *memberFuncPtr, Rux_Interp *interp, Rux_Object oPtr,
                  Rux_Class clsPtr, int objc, Rux_Obj *const objv[]);
int MivoObjectUnknownCommand(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                             Rux_Obj *const objv[]);
int Mivo_DestructObject(Rux_Interp *interp, MivoObject *objectPtr, int flags);
void MivoDeleteObjectVariablesNamespace(Rux_Interp *interp, MivoObject *objectPtr);
int Mivo_FindObject(Rux_Interp *interp, const char *name, MivoObject **rObjPtr);
int Mivo_IsObject(Rux_Command *cmdPtr);
int Mivo_ObjectIsa(MivoObject *objectPtr, MivoClass *classPtr);
// Takes the array name and element separately, while Mivo_GetInstanceVar takes one name. The
// returned text is not the caller's to free, and it should be copied before anything can change
// the variable.
const char *MivoGetInstanceVar(Rux_Interp *interp, const char *name1, const char *name2,
                               MivoObject *objectPtr, MivoClass *classPtr);
const char *Mivo_GetInstanceVar(Rux_Interp *interp, const char *name, MivoObject *objectPtr,
                                MivoClass *classPtr);
void MivoReportObjectUsage(Rux_Interp *interp, MivoObject *objectPtr, Rux_Namespace *callerNsPtr);
MivoObject *MivoObjectOfCommand(MivoObjectInfo *infoPtr, Rux_Command *cmdPtr);
int Mivo_BiIsaCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiConfigureCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiCgetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiChainCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ThisCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_FindClassesCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_FindObjectsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_DelClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_DelObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ScopeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_CodeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_IsClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_IsObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_FilterAddCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_FilterDeleteCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ForwardAddCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ForwardDeleteCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_MixinAddCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_MixinDeleteCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int MivoAddObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr);
// The counterpart of MivoAddObjectsDictInfo, so it needs an object whose names are still intact
// and must run before the record is freed.
int MivoDeleteObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr);

/* The dictionaries of ::mivo::internal::dicts: each writer returns 1 with a
 * message appended to the result when a variable is missing or no
 * dictionary, and its callers go on regardless. */
int MivoAddClassesDictInfo(Rux_Interp *interp, MivoClass *classPtr);
int MivoDeleteClassesDictInfo(Rux_Interp *interp, MivoClass *classPtr);
int MivoAddClassVariableDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoVariable *variablePtr);
int MivoAddOptionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoOption *optionPtr);
int MivoAddClassComponentDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoComponent *componentPtr);
int MivoAddClassDelegatedFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr,
                                          MivoDelegatedFunction *recordPtr);
int MivoAddDelegatedOptionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoDelegatedOption *recordPtr);
int MivoAddClassFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoMemberFunc *memberFuncPtr);

/* The subcommands of info delegated, one row each {full command name, usage,
 * procedure, class kinds whose usage shows it}, ended by a row without a name. */
typedef struct MivoInfoDelegatedCmd {
    // A null here ends the table, so check it before reading the other fields of a row.
    const char *name;
    const char *usage;
    Rux_ObjCmdProc *proc;
    int flags;
} MivoInfoDelegatedCmd;
// Declared without a size, so sizeof cannot give the number of rows here and loops must rely on
// the end row. The explicit extern matters as well: a const array in C++ is otherwise private to
// its source file.
extern const MivoInfoDelegatedCmd infoCmdsDelegated2[];
void MivoGetInfoDelegatedUsage(Rux_Interp *interp, Rux_Obj *objPtr, MivoObjectInfo *infoPtr);
int Mivo_BiInfoDelegatedMethodsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedTypeMethodsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                       Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedOptionsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                      Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiInfoDelegatedUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_ErrorDelegatedInfoCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

/* The info ensemble: ::mivo::builtin::Info and the built-in method info. */
int MivoInfoInit(Rux_Interp *interp);
void MivoDeleteInfoSubCmd(Rux_ClientData clientData);
void MivoGetInfoUsage(Rux_Interp *interp, Rux_Obj *objPtr, MivoObjectInfo *infoPtr);
/* Point the core's info ensemble at the extension's, and back. */
int MivoHookInfoEnsemble(Rux_Interp *interp, MivoObjectInfo *infoPtr);
// Has no status to report, as it belongs to teardown. It must run while the info record still
// exists, since the values needed to undo the hook are read from there.
void MivoUnhookInfoEnsemble(Rux_Interp *interp, MivoObjectInfo *infoPtr);
#define MIVO_INFO_CMD(name) int name(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
MIVO_INFO_CMD(Mivo_BiInfoCmd)
MIVO_INFO_CMD(Mivo_BiInfoArgsCmd)
MIVO_INFO_CMD(Mivo_BiInfoBodyCmd)
MIVO_INFO_CMD(Mivo_BiInfoClassCmd)
MIVO_INFO_CMD(Mivo_BiInfoComponentCmd)
MIVO_INFO_CMD(Mivo_BiInfoComponentsCmd)
MIVO_INFO_CMD(Mivo_BiInfoDefaultCmd)
MIVO_INFO_CMD(Mivo_BiInfoDelegatedCmd)
MIVO_INFO_CMD(Mivo_BiInfoExtendedClassCmd)
MIVO_INFO_CMD(Mivo_BiInfoFunctionCmd)
MIVO_INFO_CMD(Mivo_BiInfoHeritageCmd)
MIVO_INFO_CMD(Mivo_BiInfoHullTypeCmd)
MIVO_INFO_CMD(Mivo_BiInfoInheritCmd)
MIVO_INFO_CMD(Mivo_BiInfoInstancesCmd)
MIVO_INFO_CMD(Mivo_BiInfoMethodCmd)
MIVO_INFO_CMD(Mivo_BiInfoMethodsCmd)
MIVO_INFO_CMD(Mivo_BiInfoOptionCmd)
MIVO_INFO_CMD(Mivo_BiInfoOptionsCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypeCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypeMethodCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypeMethodsCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypesCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypeVariableCmd)
MIVO_INFO_CMD(Mivo_BiInfoTypeVarsCmd)
MIVO_INFO_CMD(Mivo_BiInfoVariableCmd)
MIVO_INFO_CMD(Mivo_BiInfoVariablesCmd)
MIVO_INFO_CMD(Mivo_BiInfoVarsCmd)
MIVO_INFO_CMD(Mivo_BiInfoUnknownCmd)
MIVO_INFO_CMD(Mivo_BiInfoWidgetCmd)
MIVO_INFO_CMD(Mivo_BiInfoWidgetadaptorCmd)
MIVO_INFO_CMD(Mivo_DefaultInfoCmd)
#undef MIVO_INFO_CMD

/* ---------------- components, destroy, instances, my-commands, hulls, widgets */

int Mivo_BiInstallComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiDestroyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiCallInstanceCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiGetInstanceVarCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMyTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMyMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMyProcCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMyTypeVarCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMyVarCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiMivoHullCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiCreateHullCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiSetupComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiInitOptionsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_BiKeepComponentOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_WidgetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_WidgetAdaptorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
/* Sources a widget script of the library once per interpreter: "mivoWidget.rux"
 * or "mivoHullCmds.rux", the second reporting each failed candidate; the
 * flag is set only after a success, so a failed search is tried again. */
int MivoLoadWidgetScript(Rux_Interp *interp, const char *fileName, int *loadedPtr);
/* The steps of creation that widgets and widget adaptors add. */
int MivoWidgetInstallHull(Rux_Interp *interp, struct MivoObject *objectPtr, int objc, Rux_Obj *const objv[]);
// Returns a value where its two neighbours return a status, so failure can only show as a null
// pointer, which has to be checked before the name is used.
Rux_Obj *MivoWidgetAdaptorTempName(Rux_Interp *interp, struct MivoObject *objectPtr);
int MivoWidgetAdaptorInitOptions(Rux_Interp *interp, struct MivoObject *objectPtr);

/* Ensemble definitions, registered native procedures and auto-load stubs. */
int Mivo_EnsembleCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_EnsPartCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_RegisterC(Rux_Interp *interp, const char *name, Rux_CmdProc *proc, Rux_ClientData clientData,
                   Rux_CmdDeleteProc *deleteProc);
int Mivo_RegisterObjC(Rux_Interp *interp, const char *name, Rux_ObjCmdProc *proc, Rux_ClientData clientData,
                      Rux_CmdDeleteProc *deleteProc);
int Mivo_StubCreateCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_StubExistsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
/* A slot of mivoIntStubs whose command comes with the per-object commands. */
int Mivo_AddComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

/* ------------------------- delegation at creation, extended configure */

Rux_Method Mivo_NewForwardObjectMethod(Rux_Interp *interp, Rux_Object oPtr, int flag, Rux_Obj *nameObj,
                                       Rux_Obj *prefixObj);
/* The variable that holds the component's value for the object. */
Rux_Obj *MivoComponentVarName(MivoObject *objectPtr, MivoComponent *componentPtr);
// Builds the command words by adding to listPtr, which the caller provides and which must
// therefore be unshared. The name is a separate parameter because one record can stand for several
// functions.
int MivoExpandDelegateAs(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr,
                         MivoDelegatedFunction *recordPtr, const char *name, Rux_Obj *listPtr);
int MivoDelegateFunction(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, Rux_Obj *valuePtr,
                         MivoDelegatedFunction *recordPtr);
int MivoDelegationInstall(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr);
/* Writes of the component's variable then forward the object's delegations anew. */
void MivoTraceComponent(Rux_Interp *interp, MivoObject *objectPtr, MivoComponent *componentPtr);
int MivoDelegatedOptionsInstall(Rux_Interp *interp, MivoClass *classPtr);
// The writing partner of MivoGetInstanceVar, with the same split of the name. The result is what
// the variable holds afterwards, which traces can make different from value, and null reports
// failure.
const char *MivoSetInstanceVar(Rux_Interp *interp, const char *name1, const char *name2, const char *value,
                               MivoObject *objectPtr, MivoClass *classPtr);
int MivoExtendedSetGet(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_AddObjectOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_AddDelegatedOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_AddDelegatedFunctionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_AddComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int Mivo_SetComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
void MivoAddVarLookup(MivoClass *classPtr, MivoVariable *variablePtr);
/* Whether the class or one of its bases declares the option. */
bool MivoOptionInHierarchy(MivoClass *classPtr, Rux_Obj *namePtr);

/* ------------------------------------------ the guard of the hull variable */
/* The class's record of its "mivo_hull" variable, or null. */
MivoVariable *MivoHullVariable(MivoClass *classPtr);

} // extern "C"

#include <string>

/* The "-errorline" return option of the error just raised, when it has one;
 * for the body lines that class and ensemble bodies add to errors. */
bool MivoErrorLineOption(Rux_Interp *interp, int result, std::string *linePtr);

#include "mivoDecls.h"

#endif /* MIVO_INT_H */
