// saroDriver.h - what every database driver does alike: holds on its
// records, the words of a native method, the record an object carries, the
// equipping of its script-made classes and the search for its client library.
//
// Header-only, so that a driver still reaches the core through the function
// tables alone. A driver names itself in its messages by the words that
// follow "does not refer to" and "object is not": "a MySQL", "an ODBC".
#ifndef SARO_DRIVER_H
#define SARO_DRIVER_H

#include "rux.h"
#include "ruxOODecls.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace saroDriver {

// The values a driver that describes parameters and columns by these
// words hands out again and again, made once per interpreter.
namespace described {
enum Literal {
    LIT_EMPTY,
    LIT_0,
    LIT_1,
    LIT_DIRECTION,
    LIT_IN,
    LIT_INOUT,
    LIT_NAME,
    LIT_NULLABLE,
    LIT_OUT,
    LIT_PRECISION,
    LIT_SCALE,
    LIT_TYPE,
    LIT__END
};
inline const char *const LiteralValues[] = {"",         "0",   "1",         "direction", "in",   "inout", "name",
                                            "nullable", "out", "precision", "scale",     "type", nullptr};
} // namespace described

// Drops one hold on a record; the last goes through its delete procedure.
template <typename Record> void Drop(Record *record, void (*deleteProc)(Record *)) {
    if (--record->refCount <= 0) {
        deleteProc(record);
    }
}

inline int Refuse(Rux_Interp *interp, const char *message) {
    Rux_SetObjResult(interp, Rux_NewStringObj(message, -1));
    return RUX_ERROR;
}

// The delete procedure of metadata or client data that is one hold on a
// record.
template <typename Record, void (*deleteProc)(Record *)> void DropHold(Rux_ClientData clientData) {
    Drop(static_cast<Record *>(clientData), deleteProc);
}

// The clone procedure of client data that is one hold on a record: the
// copy takes a hold of its own.
template <typename Record> int AddHold(Rux_Interp *, Rux_ClientData oldClientData, Rux_ClientData *newClientData) {
    if (oldClientData != nullptr) {
        static_cast<Record *>(oldClientData)->refCount++;
    }
    *newClientData = oldClientData;
    return RUX_OK;
}

template <const char *message> int RefuseClone(Rux_Interp *interp, Rux_ClientData, Rux_ClientData *) {
    return Refuse(interp, message);
}

// The metadata type of an object's native record: the object's hold goes
// with it, and a copy of the object is refused with `refusal`, since two
// objects cannot share one client-library handle.
template <typename Record, void (*deleteProc)(Record *), const char *refusal>
constexpr Rux_ObjectMetadataType RecordMetadata(const char *name) {
    return Rux_ObjectMetadataType{RUX_OO_METADATA_VERSION_CURRENT, name, DropHold<Record, deleteProc>,
                                  RefuseClone<refusal>};
}

// The words of a native method after the object and method name (or the
// class, "new" or "create" and the object name).
struct Args {
    int skip;
    int count;
    Rux_Obj *const *words;
};
inline Args MethodArgs(Rux_ObjectContext context, int objc, Rux_Obj *const *objv) {
    int skip = Rux_ObjectContextSkippedArgs(context);
    return Args{skip, objc - skip, objv + skip};
}

// A zeroed record with one hold, holding its parent through `parentField`.
template <typename Record, typename Parent> Record *NewRecord(Parent *Record::*parentField, Parent *parent) {
    auto *record = reinterpret_cast<Record *>(Rux_Alloc(sizeof(Record)));
    memset(record, 0, sizeof(Record));
    record->refCount = 1;
    record->*parentField = parent;
    parent->refCount++;
    return record;
}

// The record of type `type` on the object a word names, or null with
// "<name> does not refer to <driver> <what>".
inline void *ParentRecord(Rux_Interp *interp, Rux_Obj *name, const Rux_ObjectMetadataType *type,
                          const char *driver, const char *what) {
    Rux_Object object = Rux_GetObjectFromObj(interp, name);
    if (object == nullptr) {
        return nullptr;
    }
    void *record = Rux_ObjectGetMetadata(object, type);
    if (record == nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetString(name), -1));
        Rux_AppendResult(interp, " does not refer to ", driver, " ", what, static_cast<char *>(nullptr));
    }
    return record;
}

// The statement record of a result set under construction, once its words
// are checked and the next constructor has run; null with a message when
// either fails.  That constructor is a script, which may destroy this
// object or the statement: both are looked up after it.
template <typename StatementRecord>
StatementRecord *ResultSetStatement(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv,
                                    const Rux_ObjectMetadataType *statementType, const char *driver) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 1 && a.count != 2) {
        Rux_WrongNumArgs(interp, a.skip, objv, "statement ?dictionary?");
        return nullptr;
    }
    Rux_Object self = Rux_ObjectContextObject(context);
    Rux_ObjectContextInvokeNext(interp, context, a.skip, objv, a.skip);
    Rux_ResetResult(interp);
    if (Rux_ObjectDeleted(self)) {
        Refuse(interp, "result set destroyed while it was made");
        return nullptr;
    }
    return static_cast<StatementRecord *>(ParentRecord(interp, a.words[0], statementType, driver, "statement"));
}

// A native method called on an object its constructor never equipped (a
// copy of the class made by hand, say) has no record to work on.
inline int NoRecord(Rux_Interp *interp, const char *driver, const char *what) {
    Rux_SetObjResult(interp, Rux_NewStringObj("object is not ", -1));
    Rux_AppendResult(interp, driver, " ", what, static_cast<char *>(nullptr));
    return RUX_ERROR;
}

template <typename Record> Record *RecordOf(Rux_ObjectContext context, const Rux_ObjectMetadataType *type) {
    return static_cast<Record *>(Rux_ObjectGetMetadata(Rux_ObjectContextObject(context), type));
}

// The record of a native method's object, or null with the error.
template <typename Record>
Record *MethodRecord(Rux_Interp *interp, Rux_ObjectContext context, const Rux_ObjectMetadataType *type,
                     const char *driver, const char *what) {
    auto *record = RecordOf<Record>(context, type);
    if (record == nullptr) {
        NoRecord(interp, driver, what);
    }
    return record;
}

// The record of a method that takes no words, or null with the error. A
// driver whose usage message ends in a space after the method name passes
// "" as the usage.
template <typename Record>
Record *RecordOfNoArgsMethod(Rux_Interp *interp, Rux_ObjectContext context, int objc, Rux_Obj *const *objv,
                             const Rux_ObjectMetadataType *type, const char *driver, const char *what,
                             const char *usage = nullptr) {
    Args a = MethodArgs(context, objc, objv);
    if (a.count != 0) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return nullptr;
    }
    return MethodRecord<Record>(interp, context, type, driver, what);
}

// The dictionary of every connection option but the aliases (rows with
// `aliasFlag`), each value read back by `query`, as the result.
template <typename Option, typename Connection>
int ListOptions(Rux_Interp *interp, Connection *cdata, const Option *options, int aliasFlag,
                Rux_Obj *(*query)(Connection *, Rux_Interp *, int)) {
    Rux_Obj *result = Rux_NewObj();
    Rux_IncrRefCount(result);
    for (int row = 0; options[row].name != nullptr; row++) {
        if (options[row].flags & aliasFlag) {
            continue;
        }
        Rux_Obj *value = query(cdata, interp, row);
        if (value == nullptr) {
            Rux_DecrRefCount(result);
            return RUX_ERROR;
        }
        Rux_DictObjPut(nullptr, result, Rux_NewStringObj(options[row].name, -1), value);
    }
    Rux_SetObjResult(interp, result);
    Rux_DecrRefCount(result);
    return RUX_OK;
}

// The optional precision and scale that end the words of `paramtype`
// from word i; a word after them gives the wrong-arguments error.
inline int ParamPrecisionScale(Rux_Interp *interp, const Args &a, Rux_Obj *const *objv, int i, const char *usage,
                               int *precision, int *scale) {
    *precision = 0;
    *scale = 0;
    if (i < a.count) {
        if (Rux_GetIntFromObj(interp, a.words[i], precision) != RUX_OK) {
            return RUX_ERROR;
        }
        i++;
    }
    if (i < a.count) {
        if (Rux_GetIntFromObj(interp, a.words[i], scale) != RUX_OK) {
            return RUX_ERROR;
        }
        i++;
    }
    if (i != a.count) {
        Rux_WrongNumArgs(interp, a.skip, objv, usage);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// "unknown parameter "<wanted>": must be a, b or c", naming every bind
// variable of the statement.
inline int UnknownParameter(Rux_Interp *interp, const char *wanted, Rux_Obj *const *names, int count) {
    Rux_Obj *message = Rux_NewStringObj("unknown parameter \"", -1);
    Rux_AppendToObj(message, wanted, -1);
    Rux_AppendToObj(message, "\": must be ", -1);
    for (int j = 0; j < count; j++) {
        Rux_AppendObjToObj(message, names[j]);
        if (j + 2 < count) {
            Rux_AppendToObj(message, ", ", 2);
        } else if (j + 2 == count) {
            Rux_AppendToObj(message, " or ", 4);
        }
    }
    Rux_SetObjResult(interp, message);
    return RUX_ERROR;
}

// The type of a method with no delete or clone procedure of its own.
constexpr Rux_MethodType PlainMethod(const char *name, Rux_MethodCallProc *call) {
    return Rux_MethodType{RUX_OO_METHOD_VERSION_CURRENT, name, call, nullptr, nullptr};
}

// A method made under a name of its own, with client data that tells
// apart the forms one procedure serves; unexported when the script layer's
// own methods are its only callers.
struct SharedMethod {
    const char *name;
    const Rux_MethodType *type;
    intptr_t clientData;
    int flags = RUX_OO_PUBLIC_METHOD;
};
inline const SharedMethod NoShared[] = {{nullptr, nullptr, 0}};

struct ClassEquipment {
    const char *className;
    const Rux_MethodType *constructor;
    const Rux_MethodType *const *methods;
    const SharedMethod *shared;
};

inline void AddMethod(Rux_Interp *interp, Rux_Class cls, const char *name, const Rux_MethodType *type,
                      Rux_ClientData clientData, int flags = RUX_OO_PUBLIC_METHOD) {
    Rux_Obj *nameObj = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(nameObj);
    Rux_NewMethod(interp, cls, nameObj, flags, type, clientData);
    Rux_DecrRefCount(nameObj);
}

// Gives the class its native constructor and methods. The constructor of
// type `holder` keeps the per-interpreter record as its client data and a
// hold on it.
template <typename PerInterp>
int EquipClass(Rux_Interp *interp, const ClassEquipment &equipment, PerInterp *pidata,
               const Rux_MethodType *holder) {
    Rux_Obj *nameObj = Rux_NewStringObj(equipment.className, -1);
    Rux_IncrRefCount(nameObj);
    Rux_Object object = Rux_GetObjectFromObj(interp, nameObj);
    Rux_DecrRefCount(nameObj);
    if (object == nullptr) {
        return RUX_ERROR;
    }
    Rux_Class cls = Rux_GetObjectAsClass(object);
    if (cls == nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj(equipment.className, -1));
        Rux_AppendResult(interp, " is not a class", static_cast<char *>(nullptr));
        return RUX_ERROR;
    }
    Rux_ClientData constructorData = nullptr;
    if (equipment.constructor == holder) {
        constructorData = pidata;
        pidata->refCount++;
    }
    Rux_Method constructor =
        Rux_NewMethod(interp, cls, nullptr, RUX_OO_PUBLIC_METHOD, equipment.constructor, constructorData);
    Rux_ClassSetConstructor(interp, cls, constructor);
    for (const SharedMethod *shared = equipment.shared; shared->name != nullptr; shared++) {
        AddMethod(interp, cls, shared->name, shared->type, reinterpret_cast<Rux_ClientData>(shared->clientData),
                  shared->flags);
    }
    for (const Rux_MethodType *const *type = equipment.methods; *type != nullptr; type++) {
        AddMethod(interp, cls, (*type)->name, *type, nullptr);
    }
    return RUX_OK;
}

// Equips every class of the table in turn, up to the first that fails.
template <typename PerInterp, size_t count>
int EquipClasses(Rux_Interp *interp, const ClassEquipment (&classes)[count], PerInterp *pidata,
                 const Rux_MethodType *holder) {
    for (const ClassEquipment &equipment : classes) {
        if (EquipClass(interp, equipment, pidata, holder) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// The extension of shared libraries, with a hold the caller releases, or
// null with the error.
inline Rux_Obj *SharedLibExtension(Rux_Interp *interp) {
    if (Rux_EvalEx(interp, "::info sharedlibextension", -1, RUX_EVAL_GLOBAL) != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *extension = Rux_GetObjResult(interp);
    Rux_IncrRefCount(extension);
    return extension;
}

// Rux_LoadFile of base + extension + suffix as a bare name, for the
// loader's own search; the interpreter result holds the loader's message
// when it fails.
inline int LoadByName(Rux_Interp *interp, const char *base, Rux_Obj *extension, const char *suffix,
                      const char *const *symbols, void *table, Rux_LoadHandle *handle) {
    Rux_Obj *path = Rux_NewStringObj(base, -1);
    Rux_AppendObjToObj(path, extension);
    Rux_AppendToObj(path, suffix, -1);
    Rux_IncrRefCount(path);
    Rux_ResetResult(interp);
    int code = Rux_LoadFile(interp, path, symbols, RUX_LOAD_SEARCH, table, handle);
    Rux_DecrRefCount(path);
    return code;
}

// Tries every base name with every suffix, in that order, until one loads;
// the code is the last try's.
inline int LoadFirstOf(Rux_Interp *interp, const char *const *bases, const char *const *suffixes,
                       const char *const *symbols, void *table, Rux_LoadHandle *handle) {
    Rux_Obj *extension = SharedLibExtension(interp);
    if (extension == nullptr) {
        return RUX_ERROR;
    }
    int code = RUX_ERROR;
    for (int i = 0; bases[i] != nullptr && code == RUX_ERROR; i++) {
        for (int j = 0; suffixes[j] != nullptr && code == RUX_ERROR; j++) {
            code = LoadByName(interp, bases[i], extension, suffixes[j], symbols, table, handle);
        }
    }
    Rux_DecrRefCount(extension);
    return code;
}

} // namespace saroDriver

#endif // SARO_DRIVER_H
