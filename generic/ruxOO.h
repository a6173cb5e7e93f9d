/*
 * ruxOO.h - the object system as extensions see it: the handles of objects,
 * classes, methods and running calls, the two kinds of type record that
 * extensions define (method types and metadata types), and the calls of
 * the object system's public function table.
 *
 * An extension never links these by name: it binds to the table with
 * RuxOOInitializeStubs and calls through it (ruxOODecls.h).  The core and
 * its own packages call them directly.
 */
#ifndef RUX_OO_H
#define RUX_OO_H

#include "rux.h"

RUX_EXTERN_C_BEGIN

/* Handles: each points at the record of ruxOOInt.h that bears the name. */
typedef struct RuxOOObject *Rux_Object;
typedef struct RuxOOClass *Rux_Class;
typedef struct RuxOOMethod *Rux_Method;
typedef struct RuxOOCallContext *Rux_ObjectContext;

/* Operations of a method type: run the method (the words are the whole
 * call; Rux_ObjectContextSkippedArgs tells where its own arguments
 * begin), release the type's data, copy it for a copied object. */
typedef int(Rux_MethodCallProc)(Rux_ClientData clientData, Rux_Interp *interp,
                                Rux_ObjectContext context, int objc,
                                Rux_Obj *const *objv);
typedef void(Rux_MethodDeleteProc)(Rux_ClientData clientData);
typedef int(Rux_CloneProc)(Rux_Interp *interp, Rux_ClientData oldClientData,
                           Rux_ClientData *newClientData);
typedef void(Rux_ObjectMetadataDeleteProc)(Rux_ClientData clientData);

/* The kinds of method: a static record per kind.  A method whose type
 * has no clone operation shares its data with its copies. */
typedef struct Rux_MethodType {
    int version; /* RUX_OO_METHOD_VERSION_CURRENT */
    const char *name;
    Rux_MethodCallProc *callProc;
    Rux_MethodDeleteProc *deleteProc; /* or null */
    Rux_CloneProc *cloneProc;         /* or null */
} Rux_MethodType;

#define RUX_OO_METHOD_VERSION_CURRENT 1

/* The kinds of data an extension hangs on objects and classes; the
 * record's address is the key the data is kept under. */
typedef struct Rux_ObjectMetadataType {
    int version; /* RUX_OO_METADATA_VERSION_CURRENT */
    const char *name;
    Rux_ObjectMetadataDeleteProc *deleteProc; /* required */
    Rux_CloneProc *cloneProc;                 /* or null: the copy shares it */
} Rux_ObjectMetadataType;
typedef Rux_ObjectMetadataType Rux_MetadataType;

#define RUX_OO_METADATA_VERSION_CURRENT 1

/* An object's method-name mapper: may rewrite the name value in place and
 * choose the class where the call starts; break means "no mapping". */
typedef int(Rux_ObjectMapMethodNameProc)(Rux_Interp *interp, Rux_Object object,
                                         Rux_Class *startClsPtr,
                                         Rux_Obj *methodNameObj);

/* Method flags as the calls below take them. */
#define RUX_OO_PUBLIC_METHOD 0x1
#define RUX_OO_PRIVATE_METHOD 0x2

/* The public table, in slot order. */
RUX_EXTERN Rux_Object Rux_CopyObjectInstance(Rux_Interp *interp, Rux_Object sourceObject,
                                             const char *targetName,
                                             const char *targetNamespaceName);
RUX_EXTERN Rux_Object Rux_GetClassAsObject(Rux_Class clazz);
RUX_EXTERN Rux_Class Rux_GetObjectAsClass(Rux_Object object);
RUX_EXTERN Rux_Command *Rux_GetObjectCommand(Rux_Object object);
RUX_EXTERN Rux_Object Rux_GetObjectFromObj(Rux_Interp *interp, Rux_Obj *objPtr);
RUX_EXTERN Rux_Namespace *Rux_GetObjectNamespace(Rux_Object object);
RUX_EXTERN Rux_Class Rux_MethodDeclarerClass(Rux_Method method);
RUX_EXTERN Rux_Object Rux_MethodDeclarerObject(Rux_Method method);
RUX_EXTERN int Rux_MethodIsPublic(Rux_Method method);
RUX_EXTERN int Rux_MethodIsType(Rux_Method method, const Rux_MethodType *typePtr,
                                Rux_ClientData *clientDataPtr);
RUX_EXTERN Rux_Obj *Rux_MethodName(Rux_Method method);
RUX_EXTERN Rux_Method Rux_NewInstanceMethod(Rux_Interp *interp, Rux_Object object,
                                            Rux_Obj *nameObj, int flags,
                                            const Rux_MethodType *typePtr,
                                            Rux_ClientData clientData);
RUX_EXTERN Rux_Method Rux_NewMethod(Rux_Interp *interp, Rux_Class cls, Rux_Obj *nameObj,
                                    int flags, const Rux_MethodType *typePtr,
                                    Rux_ClientData clientData);
RUX_EXTERN Rux_Object Rux_NewObjectInstance(Rux_Interp *interp, Rux_Class cls,
                                            const char *nameStr, const char *nsNameStr,
                                            int objc, Rux_Obj *const *objv, int skip);
RUX_EXTERN int Rux_ObjectDeleted(Rux_Object object);
RUX_EXTERN int Rux_ObjectContextIsFiltering(Rux_ObjectContext context);
RUX_EXTERN Rux_Method Rux_ObjectContextMethod(Rux_ObjectContext context);
RUX_EXTERN Rux_Object Rux_ObjectContextObject(Rux_ObjectContext context);
RUX_EXTERN int Rux_ObjectContextSkippedArgs(Rux_ObjectContext context);
RUX_EXTERN Rux_ClientData Rux_ClassGetMetadata(Rux_Class clazz,
                                               const Rux_ObjectMetadataType *typePtr);
RUX_EXTERN void Rux_ClassSetMetadata(Rux_Class clazz, const Rux_ObjectMetadataType *typePtr,
                                     Rux_ClientData metadata);
RUX_EXTERN Rux_ClientData Rux_ObjectGetMetadata(Rux_Object object,
                                                const Rux_ObjectMetadataType *typePtr);
RUX_EXTERN void Rux_ObjectSetMetadata(Rux_Object object, const Rux_ObjectMetadataType *typePtr,
                                      Rux_ClientData metadata);
RUX_EXTERN int Rux_ObjectContextInvokeNext(Rux_Interp *interp, Rux_ObjectContext context,
                                           int objc, Rux_Obj *const *objv, int skip);
RUX_EXTERN Rux_ObjectMapMethodNameProc *Rux_ObjectGetMethodNameMapper(Rux_Object object);
RUX_EXTERN void Rux_ObjectSetMethodNameMapper(Rux_Object object,
                                              Rux_ObjectMapMethodNameProc *mapMethodNameProc);
RUX_EXTERN void Rux_ClassSetConstructor(Rux_Interp *interp, Rux_Class clazz, Rux_Method method);
RUX_EXTERN void Rux_ClassSetDestructor(Rux_Interp *interp, Rux_Class clazz, Rux_Method method);
RUX_EXTERN Rux_Obj *Rux_GetObjectName(Rux_Interp *interp, Rux_Object object);

RUX_EXTERN_C_END

#endif /* RUX_OO_H */
