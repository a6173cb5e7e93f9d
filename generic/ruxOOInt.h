/*
 * ruxOOInt.h - the records of the object system and the calls its parts
 * and its neighbours share.
 *
 * The class extension reads some fields of these records directly (the
 * object's command and cached name, the first field of a call context,
 * the method and procedure-method records, which it also builds), so the
 * order and width of every field below is an interface between libraries:
 * fields are only ever added at the ends of records nobody else builds.
 */
#ifndef RUX_OO_INT_H
#define RUX_OO_INT_H

#include "ruxInt.h"
#include "ruxOO.h"

RUX_EXTERN_C_BEGIN

typedef struct RuxOOFoundation RuxOOFoundation;
typedef struct RuxOOThreadCounter RuxOOThreadCounter;
typedef struct RuxOOObject RuxOOObject;
typedef struct RuxOOClass RuxOOClass;
typedef struct RuxOOMethod RuxOOMethod;
typedef struct RuxOOCallChain RuxOOCallChain;
typedef struct RuxOOChainEntry RuxOOChainEntry;
typedef struct RuxOOCallContext RuxOOCallContext;
typedef struct RuxOOProcedureMethod RuxOOProcedureMethod;
typedef struct RuxOOForwardMethod RuxOOForwardMethod;

/* ------------------------------------------------------------ lists */

/* Exact-size lists: the array holds count entries, null when empty. */
#define RUX_OO_LIST(type, name)                                               \
    struct {                                                                  \
        int num;                                                              \
        type *list;                                                           \
    } name
/* Growable lists: room for size entries, grown by 8 at a time; entries may
 * be null while their owning class is being torn down. */
#define RUX_OO_VAR_LIST(type, name)                                           \
    struct {                                                                  \
        int num;                                                              \
        int size;                                                             \
        type *list;                                                           \
    } name

/* ------------------------------------------------------- the foundation */

/* One per interpreter, on Interp.objectFoundation. */
struct RuxOOFoundation {
    Rux_Interp *interp;
    RuxOOClass *objectClass; /* oo::object */
    RuxOOClass *classClass;  /* oo::class */
    Rux_Namespace *ooNamespace;
    Rux_Namespace *defineNamespace;    /* null once deleted */
    Rux_Namespace *objdefineNamespace; /* null once deleted */
    Rux_Namespace *helpersNamespace;   /* null once deleted */
    int epoch;                         /* the change epoch of call chains */
    RuxOOThreadCounter *counterBlock;
    Rux_Obj *unknownMethodName; /* "unknown" */
    Rux_Obj *constructorName;   /* "<constructor>" */
    Rux_Obj *destructorName;    /* "<destructor>" */
    Rux_Obj *clonedName;        /* "<cloned>" */
    Rux_Obj *defineName;        /* "::oo::define" */
};

/* Per thread: numbers every object of the thread's interpreters. */
struct RuxOOThreadCounter {
    int nsCount;
};

/* --------------------------------------------------- objects and classes */

/* Object flags. */
#define OBJ_DESTRUCTOR_RUN 0x2
#define OBJ_ROOT_OBJECT 0x1000
#define OBJ_IN_FILTER 0x2000
#define OBJ_CLASS_CACHE 0x4000
#define OBJ_ROOT_CLASS 0x8000

struct RuxOOObject {
    RuxOOFoundation *foundation;
    Rux_Namespace *namespacePtr;
    Rux_Command *command;   /* null from the start of its deletion */
    Rux_Command *myCommand; /* null once deleted */
    RuxOOClass *selfClass;
    Rux_HashTable *methodsPtr; /* name value -> RuxOOMethod, or null */
    RUX_OO_LIST(RuxOOClass *, mixins);
    RUX_OO_LIST(Rux_Obj *, filters);
    RuxOOClass *classPtr; /* this object's class record, when it is a class */
    int refCount;
    int flags;
    int creationEpoch;
    int epoch;
    Rux_HashTable *metadataPtr; /* type -> datum, or null */
    Rux_Obj *cachedNameObj;     /* held; null when not computed */
    Rux_HashTable *chainCache;  /* name value -> RuxOOCallChain, or null */
    Rux_ObjectMapMethodNameProc *mapMethodNameProc;
    RUX_OO_LIST(Rux_Obj *, variables);
    /* Where the object was last placed in its class's instance list: checked
     * before that list is searched, so that removal need not walk it. */
    int instanceIndex;
};

struct RuxOOClass {
    RuxOOObject *thisPtr; /* the object that is this class */
    int refCount;
    int flags; /* OBJ_ROOT_OBJECT or OBJ_ROOT_CLASS */
    RUX_OO_LIST(RuxOOClass *, superclasses);
    RUX_OO_VAR_LIST(RuxOOClass *, subclasses);
    RUX_OO_VAR_LIST(RuxOOObject *, instances);
    RUX_OO_LIST(Rux_Obj *, filters);
    RUX_OO_LIST(RuxOOClass *, mixins);
    RUX_OO_VAR_LIST(RuxOOClass *, mixinSubs);
    Rux_HashTable classMethods; /* name value -> RuxOOMethod */
    RuxOOMethod *constructorPtr;
    RuxOOMethod *destructorPtr;
    Rux_HashTable *metadataPtr;
    RuxOOCallChain *constructorChainPtr;
    RuxOOCallChain *destructorChainPtr;
    Rux_HashTable *classChainCache;
    RUX_OO_LIST(Rux_Obj *, variables);
};

/* ------------------------------------------------------------- methods */

#define PUBLIC_METHOD RUX_OO_PUBLIC_METHOD
#define PRIVATE_METHOD RUX_OO_PRIVATE_METHOD

struct RuxOOMethod {
    const Rux_MethodType *typePtr; /* null: a visibility-only record */
    int refCount;
    Rux_ClientData clientData;
    Rux_Obj *namePtr; /* held; null for constructors and destructors */
    RuxOOObject *declaringObjectPtr;
    RuxOOClass *declaringClassPtr;
    int flags; /* PUBLIC_METHOD, PRIVATE_METHOD */
};

/* Hooks of procedure methods, through which the class extension wraps
 * their calls. */
typedef int(RuxOO_PreCallProc)(Rux_ClientData clientData, Rux_Interp *interp,
                               Rux_ObjectContext context, Rux_CallFrame *framePtr,
                               int *isFinished);
typedef int(RuxOO_PostCallProc)(Rux_ClientData clientData, Rux_Interp *interp,
                                Rux_ObjectContext context, Rux_Namespace *namespacePtr,
                                int result);
typedef void(RuxOO_PmCallbackDeleteProc)(Rux_ClientData clientData);
typedef Rux_ClientData(RuxOO_PmCallbackCloneProc)(Rux_ClientData clientData);
typedef void(RuxOO_ErrorHandlerProc)(Rux_Interp *interp, Rux_Obj *methodNameObj);
typedef Rux_Obj *(RuxOO_FrameInfoHookProc)(Rux_ClientData clientData);

/* The run-in-the-declarer's-namespace bit of a procedure method. */
#define USE_DECLARER_NS 0x80

/* Client data of the method type "method". */
struct RuxOOProcedureMethod {
    int version; /* 0 */
    Proc *procPtr;
    int flags; /* USE_DECLARER_NS */
    int refCount;
    Rux_ClientData clientData; /* the hook data */
    RuxOO_PmCallbackDeleteProc *deleteClientdataProc;
    RuxOO_PmCallbackCloneProc *cloneClientdataProc;
    RuxOO_ErrorHandlerProc *errProc;
    RuxOO_PreCallProc *preCallProc;
    RuxOO_PostCallProc *postCallProc;
    RuxOO_FrameInfoHookProc *gfivProc;
};

/* Client data of the method type "forward". */
struct RuxOOForwardMethod {
    Rux_Obj *prefixObj; /* held; at least one element */
    int fullyQualified; /* the first element begins with "::" */
};

/* A row of the tables of built-in methods; a null name ends a table. */
typedef struct BasicMethodEntry {
    const char *name;
    int isPublic;
    Rux_MethodType definition;
} BasicMethodEntry;

/* --------------------------------------------------------- call chains */

/* Call and chain flags. */
#define CALL_PUBLIC 0x1
#define CALL_PRIVATE 0x2
#define CALL_UNKNOWN 0x4
#define CALL_CONSTRUCTOR 0x8
#define CALL_DESTRUCTOR 0x10
#define CALL_IN_FILTER 0x2000
#define CALL_CLASS_CACHE 0x4000
#define CALL_FORCE_UNKNOWN 0x10000
#define CALL_SETTLED_PRIVATE 0x100000 /* only while a chain is built */
#define CALL_SETTLED_PUBLIC 0x200000  /* only while a chain is built */

struct RuxOOChainEntry {
    RuxOOMethod *mPtr;
    int isFilter;
    RuxOOClass *filterDeclarer;
};

struct RuxOOCallChain {
    int objectCreationEpoch;
    int objectEpoch;
    int epoch; /* -1: an unknown-method chain, never reused */
    int flags;
    int refCount;
    int numChain;
    RuxOOChainEntry *chain; /* staticChain, or the heap past four entries */
    RuxOOChainEntry staticChain[4];
};

/* One running call, on the evaluation stack.  The object stays first. */
struct RuxOOCallContext {
    RuxOOObject *oPtr; /* held */
    int index;         /* the chain position now running */
    int skip;          /* words before the method's own arguments */
    RuxOOCallChain *callPtr; /* held */
};

/* ------------------------------------------- calls shared with neighbours */

/* The interpreter's set-up step and its root record. */
int RuxOOInit(Rux_Interp *interp);
RuxOOFoundation *RuxOOGetFoundation(Rux_Interp *interp);

/* Names and references of objects and classes; a record is freed when its
 * count falls below 1. */
Rux_Obj *RuxOOObjectName(Rux_Interp *interp, RuxOOObject *oPtr);
void RuxOODelObjectRef(RuxOOObject *oPtr);
void RuxOODelClassRef(RuxOOClass *clsPtr);

/* Chains and contexts. */
RuxOOCallContext *RuxOOGetCallContext(RuxOOObject *oPtr, Rux_Obj *methodNameObj, int flags,
                                      Rux_Obj *cacheInThisObj);
RuxOOCallChain *RuxOOGetStereotypeCallChain(RuxOOClass *clsPtr, Rux_Obj *methodNameObj,
                                            int flags);
void RuxOODeleteChain(RuxOOCallChain *callPtr);
void RuxOODeleteChainCache(Rux_HashTable *tablePtr);
void RuxOOStashContext(Rux_Obj *objPtr, RuxOOCallContext *contextPtr);
void RuxOODeleteContext(RuxOOCallContext *contextPtr);
int RuxOOInvokeContext(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]);
int RuxOOIsReachable(RuxOOClass *targetPtr, RuxOOClass *startPtr);
int RuxOOGetSortedMethodList(RuxOOObject *oPtr, int flags, const char ***stringsPtr);
int RuxOOGetSortedClassMethodList(RuxOOClass *clsPtr, int flags, const char ***stringsPtr);
Rux_Obj *RuxOORenderCallChain(Rux_Interp *interp, RuxOOCallChain *callPtr);

/* Dispatch. */
int RuxOOObjectCmdCore(RuxOOObject *oPtr, Rux_Interp *interp, int objc, Rux_Obj *const *objv,
                       int publicPrivate, RuxOOClass *startCls);
int RuxOOInvokeObject(Rux_Interp *interp, Rux_Object object, Rux_Class startCls,
                      int publicPrivate, int objc, Rux_Obj *const *objv);

/* Methods. */
void RuxOODelMethodRef(RuxOOMethod *method);
Rux_Method RuxOONewBasicMethod(Rux_Interp *interp, RuxOOClass *clsPtr,
                               const BasicMethodEntry *dcm);
Rux_Method RuxOONewProcInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int flags,
                                      Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                      RuxOOProcedureMethod **pmPtrPtr);
Rux_Method RuxOONewProcMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int flags,
                              Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                              RuxOOProcedureMethod **pmPtrPtr);
Rux_Method RuxOONewProcInstanceMethodEx(Rux_Interp *interp, Rux_Object oPtr,
                                        RuxOO_PreCallProc *preCallPtr,
                                        RuxOO_PostCallProc *postCallPtr,
                                        RuxOO_ErrorHandlerProc *errProc,
                                        Rux_ClientData clientData, Rux_Obj *nameObj,
                                        Rux_Obj *argsObj, Rux_Obj *bodyObj, int flags,
                                        void **internalTokenPtr);
Rux_Method RuxOONewProcMethodEx(Rux_Interp *interp, Rux_Class clsPtr,
                                RuxOO_PreCallProc *preCallPtr, RuxOO_PostCallProc *postCallPtr,
                                RuxOO_ErrorHandlerProc *errProc, Rux_ClientData clientData,
                                Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                int flags, void **internalTokenPtr);
Rux_Method RuxOOMakeProcInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int flags,
                                       Rux_Obj *nameObj, Rux_Obj *argsObj, Rux_Obj *bodyObj,
                                       const Rux_MethodType *typePtr, Rux_ClientData clientData,
                                       Proc **procPtrPtr);
Rux_Method RuxOOMakeProcMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int flags,
                               Rux_Obj *nameObj, const char *namePtr, Rux_Obj *argsObj,
                               Rux_Obj *bodyObj, const Rux_MethodType *typePtr,
                               Rux_ClientData clientData, Proc **procPtrPtr);
Proc *RuxOOGetProcFromMethod(RuxOOMethod *mPtr);
Rux_Obj *RuxOOGetMethodBody(Rux_Method method);
void RuxOOSetupVariableResolver(Rux_Namespace *nsPtr);
Rux_Method RuxOONewForwardInstanceMethod(Rux_Interp *interp, RuxOOObject *oPtr, int isPublic,
                                         Rux_Obj *nameObj, Rux_Obj *prefixObj);
Rux_Method RuxOONewForwardMethod(Rux_Interp *interp, RuxOOClass *clsPtr, int isPublic,
                                 Rux_Obj *nameObj, Rux_Obj *prefixObj);
Rux_Obj *RuxOOGetFwdFromMethod(RuxOOMethod *mPtr);

/* Creation. */
int RuxNRNewObjectInstance(Rux_Interp *interp, Rux_Class cls, const char *nameStr,
                           const char *nsNameStr, int objc, Rux_Obj *const *objv, int skip,
                           Rux_Object *objectPtr);

/* Moving along a running chain. */
int RuxNRObjectContextInvokeNext(Rux_Interp *interp, Rux_ObjectContext context, int objc,
                                 Rux_Obj *const *objv, int skip);

/* Definitions. */
Rux_Object RuxOOGetDefineCmdContext(Rux_Interp *interp);
void RuxOOObjectSetFilters(RuxOOObject *oPtr, int numFilters, Rux_Obj *const *filters);
void RuxOOClassSetFilters(Rux_Interp *interp, RuxOOClass *classPtr, int numFilters,
                          Rux_Obj *const *filters);
void RuxOOObjectSetMixins(RuxOOObject *oPtr, int numMixins, RuxOOClass *const *mixins);
void RuxOOClassSetMixins(Rux_Interp *interp, RuxOOClass *classPtr, int numMixins,
                         RuxOOClass *const *mixins);
int RuxOODefineMixinObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]);

RUX_EXTERN_C_END

#endif /* RUX_OO_INT_H */
