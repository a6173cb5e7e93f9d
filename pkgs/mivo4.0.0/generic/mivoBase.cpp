// mivoBase.cpp - loading the class extension into an interpreter, its
// per-interpreter record, and ::mivo::finish, which takes it all down again.
//
// Classes are objects of the core's object system: every class is an
// instance of the root class ::mivo::clazz, whose method unknown is how a
// class command creates its objects.  The teardown runs once per
// interpreter, whether ::mivo::finish or the interpreter's deletion comes
// first.
#include "mivoInt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The search runs once: _find_init renames itself away as its first act. If ::mivo::library is
// already set, that directory is the sole candidate; otherwise the list starts with MIVO_LIBRARY
// and goes on to places near the core's library and the executable. The first directory whose
// mivo.rux sources without an error wins, and library is left naming it. An error inside a
// mivo.rux counts like a missing file and moves the search on. The script reads patchLevel, so
// Initialize must have set ::mivo::patchLevel before it is evaluated.
const char *const initScript = R"script(
namespace eval ::mivo {
    proc _find_init {} {
        global env rux_library rux_platform rux_pkgPath
        variable library
        variable patchLevel
        rename _find_init {}
        if {[info exists library]} {
            set dirs [list $library]
        } else {
            set dirs {}
            if {[info exists env(MIVO_LIBRARY)]} {
                lappend dirs $env(MIVO_LIBRARY)
            }
            lappend dirs [file join [file dirname $rux_library] mivo$patchLevel]
            set bindir [file dirname [info nameofexecutable]]
            lappend dirs [file join $bindir .. lib mivo$patchLevel]
            lappend dirs [file join $bindir .. library]
            lappend dirs [file join $bindir .. .. library]
            lappend dirs [file join $bindir .. .. mivo library]
            lappend dirs [file join $bindir .. .. .. mivo library]
            lappend dirs [file join $bindir .. .. mivo-ng mivo library]
            if {$rux_platform(platform) eq "unix"} {
                foreach d $rux_pkgPath {
                    lappend dirs $d [file join $d mivo$patchLevel]
                }
            }
        }
        foreach i $dirs {
            set library $i
            if {![catch {uplevel #0 [list source [file join $i mivo.rux]]}]} {
                return
            }
        }
        set msg "Can't find a usable mivo.rux in the following directories:\n"
        append msg "    $dirs\n"
        append msg "This probably means that Mivo/Rux weren't installed properly.\n"
        append msg "If you know where the Mivo library directory was installed,\n"
        append msg "you can set the environment variable MIVO_LIBRARY to point\n"
        append msg "to the library directory.\n"
        error $msg
    }
    _find_init
}
)script";

// The unset trace's script is built as a list, so that whatever characters
// the object's name holds it stays one word of one command.
const char *const safeInitScript = R"script(
proc ::mivo::local {class name args} {
    set ptr [uplevel 1 [list $class $name {*}$args]]
    uplevel 1 [list set mivo-local-$ptr $ptr]
    set cmd [uplevel 1 [list namespace which -command $ptr]]
    uplevel 1 [list trace variable mivo-local-$ptr u "[list ::mivo::delete object $cmd]; list"]
    return $ptr
}
)script";

// The superclass ::oo::class makes the instances of ::mivo::clazz classes themselves. This must be
// evaluated before AddClassUnknowMethod, which needs the class handle.
const char *const clazzClassScript =
    "set mivoClass [::oo::class create ::mivo::clazz]\n"
    "::oo::define $mivoClass superclass ::oo::class\n";

// Body of the method unknown, with parameters m and args. A class command followed by a word that
// is no method lands here, with that word in m as the name of the new object. In namespace ::foo,
// the name x is checked as ::foo::x; the global namespace gets no second pair of colons. An
// existing class of that name is deleted first, while another command of that name is an error.
// handleClass runs in the caller's frame, and a failure is passed on with its errorInfo so that
// the trace survives.
const char *const clazzUnknownBody = R"script(
    set mySelf [::oo::Helpers::self]
    if {[::mivo::is class $mySelf]} {
        set namespace [uplevel 1 namespace current]
        set my_namespace $namespace
        if {$my_namespace ne "::"} {
            set my_namespace ${my_namespace}::
        }
        set my_class [::mivo::find classes ${my_namespace}$m]
        if {[string length $my_class] > 0} {
            ::mivo::delete class ${my_namespace}$m
        }
        set cmd [uplevel 1 [list ::info commands ${my_namespace}$m]]
        if {[string length $cmd] > 0} {
            error "command \"$m\" already exists in namespace \"$namespace\""
        }
    }
    set myObj [lindex [info level 0] 0]
    set cmd [list uplevel 1 [list ::mivo::parser::handleClass $myObj $mySelf $m {*}$args]]
    if {[catch $cmd obj]} {
        return -code error -errorinfo $::errorInfo $obj
    }
    return $obj
)script";

// isEnsemble decides how MivoFinishCmd removes the command: through Mivo_EnsembleDeleteCmd when
// true, through Mivo_RenameCommand when false.
struct MivoCmdRow {
    const char *name;
    bool isEnsemble;
};

// Read by the teardown alone; nothing here creates a command. A row whose command does not exist
// at that moment is skipped, so the table may list commands that a script has already removed.
constexpr MivoCmdRow mivoCmds[] = {
    {"::mivo::class", false},
    {"::mivo::find", true},
    {"::mivo::delete", true},
    {"::mivo::is", true},
    {"::mivo::filter", true},
    {"::mivo::forward", true},
    {"::mivo::import::stub", true},
    {"::mivo::mixin", true},
    {"::mivo::parser::delegate", true},
    {"::mivo::type", false},
    {"::mivo::widget", false},
    {"::mivo::widgetadaptor", false},
    {"::mivo::nwidget", false},
    {"::mivo::addoption", false},
    {"::mivo::addobjectoption", false},
    {"::mivo::adddelegatedoption", false},
    {"::mivo::adddelegatedmethod", false},
    {"::mivo::addcomponent", false},
    {"::mivo::setcomponent", false},
    {"::mivo::extendedclass", false},
    {"::mivo::genericclass", false},
};

// Initialize sets these variables to a new empty value apiece. They live in
// ::mivo::internal::dicts, so that namespace has to exist before the loop runs.
constexpr const char *kDictNames[] = {
    "::mivo::internal::dicts::classes",
    "::mivo::internal::dicts::objects",
    "::mivo::internal::dicts::classOptions",
    "::mivo::internal::dicts::classDelegatedOptions",
    "::mivo::internal::dicts::classComponents",
    "::mivo::internal::dicts::classVariables",
    "::mivo::internal::dicts::classFunctions",
    "::mivo::internal::dicts::classDelegatedFunctions",
};

// Maps a class keyword to its flag. The bits are distinct powers of two, so a new row needs the
// next unused bit, 32, to stay separable in a mask.
struct ClassTypeRow {
    const char *word;
    int bit;
};
constexpr ClassTypeRow kClassTypes[] = {
    {"class", 1}, {"type", 2}, {"widget", 4}, {"widgetadaptor", 8}, {"extendedclass", 16},
};

// The pattern "body" is absent because Initialize exports it by itself, ahead of the loop over
// this list.
constexpr const char *kExports[] = {
    "class", "code", "configbody", "delete", "delete_helper", "ensemble", "filter",
    "find", "forward", "local", "mixin", "scope",
};

// Declared early because FreeMivoObjectInfo calls it and stands before its definition.
int MivoFinishCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

// An existing namespace is used as it is: a script may have made it before
// loading, to set ::mivo::library.
void EnsureNamespace(Rux_Interp *interp, const char *name, const char *panicFormat) {
    if (Rux_FindNamespace(interp, name, nullptr, 0) != nullptr) {
        return;
    }
    // Loading cannot go on without these namespaces, so a failure panics instead of returning an
    // error. The format must hold exactly one %s, which receives "::mivo": "%s::methodset" prints
    // as ::mivo::methodset.
    if (Rux_CreateNamespace(interp, name, nullptr, nullptr) == nullptr) {
        Rux_Panic(panicFormat, "::mivo");
    }
}

// Empty on purpose of its slot: the object metadata type needs a delete procedure, and nothing is
// released through this one. Class metadata has a procedure of its own, MivoDeleteClassMetadata.
void MivoDeleteObjectMetadata(Rux_ClientData) {}

// Builds one metadata type record on the heap. The name pointer is stored as it is, not copied, so
// callers must pass text that outlives the record; both calls here pass string literals.
Rux_ObjectMetadataType *NewMetadataType(const char *name, Rux_ObjectMetadataDeleteProc *deleteProc) {
    auto *typePtr = reinterpret_cast<Rux_ObjectMetadataType *>(Rux_Alloc(sizeof(Rux_ObjectMetadataType)));
    typePtr->version = RUX_OO_METADATA_VERSION_CURRENT;
    typePtr->name = name;
    typePtr->deleteProc = deleteProc;
    typePtr->cloneProc = nullptr;
    return typePtr;
}

// An at-sign word that a method body runs as a command: the registered
// procedure of that name gets the words of this call (argument style) or
// the arguments of the running method (value style).
int MivoCallCCommand(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Steps over the leading at-sign: the word "@foo" looks up the procedure registered as "foo".
    const char *name = Rux_GetString(objv[0]) + 1;
    Rux_CmdProc *argProc = nullptr;
    Rux_ObjCmdProc *objProc = nullptr;
    Rux_ClientData cData = nullptr;
    if (!Mivo_FindC(interp, name, &argProc, &objProc, &cData)) {
        Rux_Obj *resultPtr = Rux_NewStringObj("no such registered C command 1: \"", -1);
        Rux_AppendStringsToObj(resultPtr, name, "\"", nullptr);
        Rux_SetObjResult(interp, resultPtr);
        return RUX_ERROR;
    }
    int result = RUX_OK;
    // Argument style. The array has objc slots: the objc - 1 words after the command name, then a
    // closing null. For "@foo a b", objc is 3 and the procedure gets a count of 2 with a, b, null.
    // The strings still belong to the words in objv, so just the array is freed afterwards.
    if (argProc != nullptr) {
        auto *argv = reinterpret_cast<const char **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(const char *) * static_cast<size_t>(objc))));
        for (int i = 1; i < objc; i++) {
            argv[i - 1] = Rux_GetString(objv[i]);
        }
        argv[objc - 1] = nullptr;
        result = argProc(cData, interp, objc - 1, argv);
        Rux_Free(reinterpret_cast<char *>(argv));
    }
    // Value style. The words of this call are ignored; the running method's words are passed
    // without the first, which is the method's name. If the frame has no words, the count is 0 and
    // the pointer is one past the end of objv, which must not be read through. Should a name have
    // both procedures, both run and this result is the one returned.
    if (objProc != nullptr) {
        int frameObjc = Mivo_GetCallFrameObjc(interp);
        Rux_Obj *const *frameObjv = Mivo_GetCallFrameObjv(interp);
        result = frameObjc > 0 ? objProc(cData, interp, frameObjc - 1, frameObjv + 1)
                               : objProc(cData, interp, 0, objv + objc);
    }
    return result;
}

// Names the hull window that destroying the object under construction
// destroys with it.
int MivoSetHullWindowName(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "windowName");
        return RUX_ERROR;
    }
    // With no object under construction the name is dropped and the command still succeeds.
    if (MivoObject *objectPtr = infoPtr->constructingObject) {
        // The new value is counted before the old one is let go, so naming the same value again
        // cannot free it in between. The object then owns this reference.
        Rux_IncrRefCount(objv[1]);
        if (objectPtr->hullWindowPtr != nullptr) {
            Rux_DecrRefCount(objectPtr->hullWindowPtr);
        }
        objectPtr->hullWindowPtr = objv[1];
    }
    return RUX_OK;
}

// Sets the initted state of the mivo_hull variable for a named object, or for the object under
// construction when the name is empty. A failed check leaves a message and changes nothing.
int MivoCheckSetMivoHull(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                         Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 3) {
        Rux_AppendResult(interp, "MivoCheckSetMivoHull wrong # args should be ",
                         "<objectName> <value>", nullptr);
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[1]);
    MivoObject *objectPtr = infoPtr->constructingObject;
    if (name[0] != '\0') {
        // A name that is given must be in the table; there is no falling back to the object under
        // construction when the lookup misses.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->objectNames, objv[1]);
        if (hPtr == nullptr) {
            Rux_AppendResult(interp, "MivoCheckSetMivoHull cannot find object\"", name, "\"", nullptr);
            return RUX_ERROR;
        }
        objectPtr = static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
    } else if (objectPtr == nullptr) {
        Rux_AppendResult(interp, "MivoCheckSetMivoHull cannot find object", nullptr);
        return RUX_ERROR;
    }
    // The variable is reached through the object's class, so the state written below sits on the
    // class's variable record and not on the object.
    MivoVariable *variablePtr = MivoHullVariable(objectPtr->classPtr);
    if (variablePtr == nullptr) {
        Rux_AppendResult(interp, "MivoCheckSetMivoHull cannot find mivo_hull", " variable for object \"",
                         name, "\"", nullptr);
        return RUX_ERROR;
    }
    const char *value = Rux_GetString(objv[2]);
    // Whole strings are compared, so "02" is refused as well as "1".
    if (std::strcmp(value, "2") != 0 && std::strcmp(value, "0") != 0) {
        Rux_AppendResult(interp, "MivoCheckSetMivoHull bad value \"", value, "\"", nullptr);
        return RUX_ERROR;
    }
    // Just "0" and "2" get this far, so subtracting the character '0' yields exactly 0 or 2.
    variablePtr->initted = value[0] - '0';
    return RUX_OK;
}

// Gives the root class its method unknown. The record keeps one reference to the name, the
// arguments and the body until MivoFinishCmd releases them; a non-null name value also tells the
// teardown that there is a method to delete.
void AddClassUnknowMethod(Rux_Interp *interp, MivoObjectInfo *infoPtr, Rux_Class clsPtr) {
    infoPtr->unknownNameValue = Rux_NewStringObj("unknown", -1);
    Rux_IncrRefCount(infoPtr->unknownNameValue);
    infoPtr->unknownArgsValue = Rux_NewStringObj("m args", -1);
    Rux_IncrRefCount(infoPtr->unknownArgsValue);
    infoPtr->unknownBodyValue = Rux_NewStringObj(clazzUnknownBody, -1);
    Rux_IncrRefCount(infoPtr->unknownBodyValue);
    void *token = nullptr;
    if (Mivo_NewProcClassMethod(interp, clsPtr, nullptr, nullptr, nullptr, nullptr,
                                infoPtr->unknownNameValue, infoPtr->unknownArgsValue,
                                infoPtr->unknownBodyValue, &token) == nullptr) {
        Rux_Panic("cannot add class method unknown");
    }
}

// Takes the pointer by reference and nulls it, so releasing twice, or releasing a value that was
// never set, does nothing.
void ReleaseValue(Rux_Obj *&objPtr) {
    if (objPtr != nullptr) {
        Rux_DecrRefCount(objPtr);
        objPtr = nullptr;
    }
}

// Detaches the unknown handler from an ensemble and leaves the ensemble itself in place. A name
// that is no ensemble is passed over. The temporary name needs its own reference for the length of
// the lookup.
void ClearEnsembleHandler(Rux_Interp *interp, const char *name) {
    Rux_Obj *namePtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(namePtr);
    Rux_Command *token = Rux_FindEnsemble(interp, namePtr, 0);
    if (token != nullptr) {
        Rux_SetEnsembleUnknownHandler(interp, token, nullptr);
    }
    Rux_DecrRefCount(namePtr);
}

// Runs when the interpreter's associated data is deleted. The record is handed to MivoFinishCmd
// directly, since a lookup by key may no longer find it. If a script has already called
// ::mivo::finish, that call returns at once; either way this releases the reference held for the
// associated data.
void FreeMivoObjectInfo(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    MivoFinishCmd(infoPtr, interp, 0, nullptr);
    Mivo_ReleaseData(infoPtr);
}

// Reached in two ways: as the command ::mivo::finish, whose client data is null, and from
// FreeMivoObjectInfo with the record as client data. The lookup by key serves the first, the
// fallback the second.
int MivoFinishCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    if (infoPtr == nullptr) {
        infoPtr = static_cast<MivoObjectInfo *>(clientData);
    }
    if (infoPtr == nullptr || infoPtr->finished) {
        return RUX_OK;
    }
    // Set before the first step, so a nested call made while commands and namespaces are being
    // deleted finds the work taken and returns.
    infoPtr->finished = 1;
    // Keeps the record in place until the last step that reads it; Rux_Release below is the match.
    Rux_Preserve(infoPtr);
    // Each step goes on whatever the one before it left in the result.
    Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
    for (const MivoCmdRow &row : mivoCmds) {
        if (Rux_FindCommand(interp, row.name, nullptr, 0) == nullptr) {
            continue;
        }
        if (row.isEnsemble) {
            // Mivo_EnsembleDeleteCmd takes its arguments as a command would: the first word stands
            // for the command's own name, the second names the ensemble. Both are counted here
            // because new values start without an owner.
            Rux_Obj *words[2] = {Rux_NewStringObj("my", -1), Rux_NewStringObj(row.name, -1)};
            Rux_IncrRefCount(words[0]);
            Rux_IncrRefCount(words[1]);
            Mivo_EnsembleDeleteCmd(nullptr, interp, 2, words);
            Rux_DecrRefCount(words[0]);
            Rux_DecrRefCount(words[1]);
        } else {
            Mivo_RenameCommand(interp, row.name, "");
        }
    }
    ClearEnsembleHandler(interp, "::mivo::builtin::Info::delegated");
    // The tables of classes and objects stay until the record is freed:
    // classes and objects outlive the finish, and their teardown reads them.
    Rux_DeleteHashTable(&infoPtr->classTypes);
    // Comes after the command loop, which has already dealt with ::mivo::parser::delegate inside
    // this namespace.
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, "::mivo::parser", nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
    if (Rux_FindNamespace(interp, "::mivo::builtin::Info", nullptr, 0) != nullptr) {
        ClearEnsembleHandler(interp, "::mivo::builtin::Info");
    }
    // The info ensemble is put back only where the built-ins changed it.
    MivoUnhookInfoEnsemble(interp, infoPtr);
    // These values go after MivoUnhookInfoEnsemble, which is still given the record that holds
    // them.
    ReleaseValue(infoPtr->infoEnsembleName);
    ReleaseValue(infoPtr->infoVarsName);
    ReleaseValue(infoPtr->varsWord);
    ReleaseValue(infoPtr->emptyValue);
    // The name value is null if loading stopped before the method was added, and then there is
    // nothing to delete. The result of the script is not looked at, as the saved state is put back
    // at the end.
    if (infoPtr->unknownNameValue != nullptr) {
        Rux_Eval(interp, "::oo::define ::mivo::clazz deletemethod unknown");
    }
    ReleaseValue(infoPtr->unknownNameValue);
    ReleaseValue(infoPtr->unknownArgsValue);
    ReleaseValue(infoPtr->unknownBodyValue);
    MivoFinishEnsemble(infoPtr);
    Mivo_DeleteStack(&infoPtr->clsStack);
    Mivo_DeleteStack(&infoPtr->contextStack);
    Mivo_DeleteStack(&infoPtr->constructorStack);
    Mivo_FinishList();
    // Whatever the steps left in the result is replaced by what the caller had before, so the
    // teardown does not show through.
    Mivo_RestoreInterpState(interp, state);
    Rux_Release(infoPtr);
    // Drops the first of the two references taken in Initialize. The second stays until the
    // associated data is deleted, so after a script's ::mivo::finish the record remains valid for
    // classes and objects that are still alive.
    Mivo_ReleaseData(infoPtr);
    return RUX_OK;
}

// The common part of both entry points. The order matters: function tables, namespaces, the
// record, the root class, the subsystems that use them, and last the package, so that it is not
// announced unless the steps checked before it succeeded.
int Initialize(Rux_Interp *interp) {
    if (Rux_InitStubs(interp, "8.6", 0) == nullptr) {
        return RUX_ERROR;
    }
    // Must follow Rux_InitStubs, because RuxOOInitializeStubs itself calls the core through the
    // pointer that Rux_InitStubs sets.
    if (RuxOOInitializeStubs(interp, "1.0") == nullptr) {
        return RUX_ERROR;
    }
    EnsureNamespace(interp, "::mivo", "Mivo: cannot create namespace: \"%s\" \n");
    EnsureNamespace(interp, "::mivo::methodset", "Mivo: cannot create namespace: \"%s::methodset\" \n");
    EnsureNamespace(interp, "::mivo::internal::dicts",
                    "Mivo: cannot create namespace: \"%s::internal::dicts\" \n");

    // Registered without client data: the record does not exist yet, and MivoFinishCmd finds it
    // later through the associated data.
    Rux_CreateObjCommand(interp, "::mivo::finish", MivoFinishCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::methodset::callCCommand", MivoCallCCommand, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::methodset::objectUnknownCommand", MivoObjectUnknownCommand,
                         nullptr, nullptr);

    auto *infoPtr = reinterpret_cast<MivoObjectInfo *>(Rux_Alloc(sizeof(MivoObjectInfo)));
    // Zeroing gives the teardown its starting state: finished is 0, and values not yet made are
    // null, which ReleaseValue and the test of unknownNameValue depend on.
    std::memset(infoPtr, 0, sizeof(MivoObjectInfo));
    infoPtr->interp = interp;
    infoPtr->classMetaType = NewMetadataType("MivoClass", MivoDeleteClassMetadata);
    infoPtr->objectMetaType = NewMetadataType("MivoObject", MivoDeleteObjectMetadata);

    // Tables with one-word keys compare the pointer itself, so a key must be the very same
    // address. The object-keyed ones, such as objectNames, are looked up with a word from a
    // script.
    Rux_InitHashTable(&infoPtr->objects, RUX_ONE_WORD_KEYS);
    Rux_InitHashTable(&infoPtr->objectCmds, RUX_ONE_WORD_KEYS);
    Rux_InitObjHashTable(&infoPtr->objectNames);
    Rux_InitHashTable(&infoPtr->classes, RUX_ONE_WORD_KEYS);
    Rux_InitObjHashTable(&infoPtr->nameClasses);
    Rux_InitHashTable(&infoPtr->namespaceClasses, RUX_ONE_WORD_KEYS);
    Rux_InitHashTable(&infoPtr->methodsByProc, RUX_ONE_WORD_KEYS);
    Rux_InitObjHashTable(&infoPtr->instances);
    Rux_InitHashTable(&infoPtr->instanceNames, RUX_ONE_WORD_KEYS);
    Rux_InitObjHashTable(&infoPtr->classTypes);
    infoPtr->ensembleInfo = MivoNewEnsembleInfo();
    infoPtr->protection = MIVO_DEFAULT_PROTECT;
    infoPtr->currClassFlags = 0;
    infoPtr->emptyValue = Rux_NewObj();
    Rux_IncrRefCount(infoPtr->emptyValue);

    for (const char *name : kDictNames) {
        Rux_SetVar2Ex(interp, name, nullptr, Rux_NewObj(), 0);
    }
    for (const ClassTypeRow &row : kClassTypes) {
        // The loop's own reference covers the insertion and is dropped after it. The bit is stored
        // in the hash value itself, not behind a pointer: "widget" yields 4, and a reader casts it
        // back to an integer.
        Rux_Obj *wordPtr = Rux_NewStringObj(row.word, -1);
        Rux_IncrRefCount(wordPtr);
        int isNew = 0;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(&infoPtr->classTypes, wordPtr, &isNew);
        Rux_SetHashValue(hPtr, reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(row.bit)));
        Rux_DecrRefCount(wordPtr);
    }
    const char *resolvers = getenv("MIVO_USE_OLD_RESOLVERS");
    // An unset variable means 1. When set, its number is used: "0" gives 0, and text that does not
    // begin with a number also gives 0 through atoi.
    infoPtr->useOldResolvers = resolvers != nullptr ? atoi(resolvers) : 1;

    Mivo_InitStack(&infoPtr->clsStack);
    Mivo_InitStack(&infoPtr->contextStack);
    Mivo_InitStack(&infoPtr->constructorStack);
    // From here on, deleting the interpreter leads to FreeMivoObjectInfo and so to the full
    // teardown, even if a later step of loading fails.
    Rux_SetAssocData(interp, MIVO_INFO_KEY, FreeMivoObjectInfo, infoPtr);
    // This reference belongs to the extension's working life and is let go at the end of
    // MivoFinishCmd.
    Mivo_PreserveData(infoPtr);
    // The associated data holds one more, let go when it is deleted: a
    // script's ::mivo::finish and the deletion of the commands before it
    // must not free the record that deletion still reads.
    Mivo_PreserveData(infoPtr);

    if (Rux_Eval(interp, clazzClassScript) != RUX_OK) {
        Rux_Panic("cannot create Mivo root class ::mivo::clazz");
    }
    Rux_Obj *clazzNamePtr = Rux_NewStringObj("::mivo::clazz", -1);
    Rux_IncrRefCount(clazzNamePtr);
    // The object handle and, below, the class handle denote the same ::mivo::clazz; both are kept
    // in the record so that later code need not look it up by name.
    infoPtr->clazzObject = Rux_GetObjectFromObj(interp, clazzNamePtr);
    Rux_DecrRefCount(clazzNamePtr);
    if (infoPtr->clazzObject == nullptr) {
        Rux_AppendResult(interp, "MIVO: cannot get Object for ::mivo::clazz for class \"",
                         "::mivo::clazz", "\"", nullptr);
        return RUX_ERROR;
    }
    infoPtr->clazzClass = Rux_GetObjectAsClass(infoPtr->clazzObject);
    AddClassUnknowMethod(interp, infoPtr, infoPtr->clazzClass);

    if (Mivo_EnsembleInit(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    Mivo_ParseInit(interp, infoPtr);
    if (Mivo_BiInit(interp, infoPtr) != RUX_OK) {
        return RUX_ERROR;
    }

    Rux_Namespace *mivoNs = Rux_FindNamespace(interp, "::mivo", nullptr, RUX_LEAVE_ERR_MSG);
    if (mivoNs == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_Export(interp, mivoNs, "body", 1) != RUX_OK) {
        return RUX_ERROR;
    }
    for (const char *pattern : kExports) {
        if (Rux_Export(interp, mivoNs, pattern, 0) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    // Unlike ::mivo::finish, these two carry the record as client data and use it without a null
    // test, so they are created after it is filled in.
    Rux_CreateObjCommand(interp, "::mivo::internal::commands::sethullwindowname",
                         MivoSetHullWindowName, infoPtr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::internal::commands::checksetmivohull",
                         MivoCheckSetMivoHull, infoPtr, nullptr);
    Rux_SetVar2Ex(interp, "::mivo::version", nullptr, Rux_NewStringObj(MIVO_VERSION, -1), 0);
    // Has to be set before Mivo_Init evaluates its script, which builds directory names such as
    // mivo$patchLevel from it.
    Rux_SetVar2Ex(interp, "::mivo::patchLevel", nullptr, Rux_NewStringObj(MIVO_PATCH_LEVEL, -1), 0);

    auto *stubsPtr = const_cast<MivoStubs *>(&mivoStubs);
    // The package is provided under both spellings with the same version and function table, so a
    // script or extension may require either. The cast drops const just to fit the parameter type.
    if (Rux_PkgProvideEx(interp, "Mivo", MIVO_PATCH_LEVEL, stubsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_PkgProvideEx(interp, "mivo", MIVO_PATCH_LEVEL, stubsPtr);
}

} // namespace

// Entry point that also loads the script library: if no directory holds a usable mivo.rux, the
// error raised by the search becomes the result of loading.
MIVO_EXPORT int Mivo_Init(Rux_Interp *interp) {
    if (Initialize(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_Eval(interp, initScript);
}

// Entry point that does the same setup but looks for no library directory: its script sources no
// file and just defines ::mivo::local.
MIVO_EXPORT int Mivo_SafeInit(Rux_Interp *interp) {
    if (Initialize(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_Eval(interp, safeInitScript);
}
