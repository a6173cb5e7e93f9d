// mivoBuiltin.cpp - the built-in methods of every class: their table, the
// commands of ::mivo::builtin that implement them, their installation into
// a class after its body was parsed, and the classic ones: isa, configure,
// cget and chain.
#include "mivoInt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kBuiltinFile = "generic/mivoBuiltin";

// Declared ahead of its body because the table below takes its address, while the body needs
// helpers that come after the table.
int MivoBiClassUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

// One row drives two steps: Mivo_BiInit turns it into a command of ::mivo::builtin, and
// Mivo_InstallBiMethods turns it into a method of a class. A name or usage changed here therefore
// changes both the command and the method.
struct BiMethod {
    const char *name;
    const char *usage;
    // Handed to Mivo_CreateMethod in the place of a method body. The text is a key that begins
    // with "@" and not a script, so it must agree with the name under which the handler is
    // registered.
    const char *registration;
    Rux_ObjCmdProc *proc;
    // Tested with a bitwise and against the class's flags, where one common bit is enough. Mask
    // 12, for example, is 4 + 8, so its row goes into a class that has bit 4 or bit 8 set and is
    // passed over for one that has neither.
    int mask;
};

// Both loops over this table go from top to bottom. The row "unknown" has a key that ends in
// classunknown, and Mivo_BiInit creates the same handler a second time under
// ::mivo::builtin::classunknown, so the two names share one implementation.
const BiMethod BiMethodList[] = {
    {"callinstance", "<instancename>", "@mivo-builtin-callinstance", Mivo_BiCallInstanceCmd, 30},
    {"getinstancevar", "<instancename>", "@mivo-builtin-getinstancevar", Mivo_BiGetInstanceVarCmd, 30},
    {"cget", "-option", "@mivo-builtin-cget", Mivo_BiCgetCmd, 31},
    {"configure", "?-option? ?value -option value...?", "@mivo-builtin-configure", Mivo_BiConfigureCmd, 31},
    {"installcomponent", "<componentName> using <classname> <winpath> ?-option value...?",
     "@mivo-builtin-installcomponent", Mivo_BiInstallComponentCmd, 4},
    {"destroy", "", "@mivo-builtin-destroy", Mivo_BiDestroyCmd, 30},
    {"mivo_hull", "", "@mivo-builtin-mivo_hull", Mivo_BiMivoHullCmd, 12},
    {"info", "???", "@mivo-builtin-info", Mivo_BiInfoCmd, 31},
    {"isa", "className", "@mivo-builtin-isa", Mivo_BiIsaCmd, 23},
    {"mymethod", "", "@mivo-builtin-mymethod", Mivo_BiMyMethodCmd, 30},
    {"myvar", "", "@mivo-builtin-myvar", Mivo_BiMyVarCmd, 30},
    {"myproc", "", "@mivo-builtin-myproc", Mivo_BiMyProcCmd, 30},
    {"mytypemethod", "", "@mivo-builtin-mytypemethod", Mivo_BiMyTypeMethodCmd, 30},
    {"mytypevar", "", "@mivo-builtin-mytypevar", Mivo_BiMyTypeVarCmd, 30},
    {"setget", "varName ?value?", "@mivo-builtin-setget", MivoExtendedSetGet, 16},
    {"unknown", "", "@mivo-builtin-classunknown", MivoBiClassUnknownCmd, 30},
    {"keepcomponentoption", "componentName optionName ?optionName ...?", "@mivo-builtin-keepcomponentoption",
     Mivo_BiKeepComponentOptionCmd, 16},
    {"setupcomponent", "componentName using widgetType widgetPath ?optionName value ...?",
     "@mivo-builtin-setupcomponent", Mivo_BiSetupComponentCmd, 16},
    {"createhull", "widgetType widgetPath ?-class className? ?optionName value ...?", "@mivo-builtin-createhull",
     Mivo_BiCreateHullCmd, 16},
    {"mivo_initoptions", "?optionName value ...?", "@mivo-builtin-initoptions", Mivo_BiInitOptionsCmd, 16},
};
constexpr int BiMethodListLen = sizeof BiMethodList / sizeof BiMethodList[0];
// A row added or dropped without a change of this count stops the build, which makes a change to
// the set of built-in methods a deliberate one.
static_assert(BiMethodListLen == 20);

// ------------------------------------------------------------------
// Unknown words of the extended kinds: forwarding to an inheriting
// component, delegated methods and instance creation.

std::string ShortName(MivoClass *classPtr) { return Rux_GetString(classPtr->namePtr); }

// Returns RUX_ERROR so that a caller can leave with "return SetError(...)". The old result is
// cleared first because Rux_AppendResult adds to whatever is there, and the closing nullptr ends
// its argument list.
int SetError(Rux_Interp *interp, const std::string &message) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, message.c_str(), nullptr);
    return RUX_ERROR;
}

int EvalWordVector(Rux_Interp *interp, std::vector<Rux_Obj *> &words) {
    return MivoEvalWordArray(interp, static_cast<int>(words.size()), words.data());
}

// The key comes back holding one reference, and the caller must give that up with Rux_DecrRefCount
// after the lookup. Searching with a newly made object works because these tables match keys by
// their text and not by the object's address.
Rux_Obj *TableNameKey(const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    return keyPtr;
}

// Exact lookup only: "*" is an ordinary key here, so a caller that wants the catch-all record asks
// for "*" itself. The result is null when the class has no delegation of that name.
MivoDelegatedFunction *FindDelegation(MivoClass *classPtr, const char *name) {
    Rux_Obj *keyPtr = TableNameKey(name);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr != nullptr ? static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// The first delegation, in table order, named name or "*".
MivoDelegatedFunction *FirstMatchingDelegation(MivoClass *classPtr, const char *name) {
    Rux_HashSearch search;
    // Table order is hash order, so where both an exact record and a "*" record exist, either may
    // be met first. The unknown handlers therefore use this result for its name and flags, and
    // fetch the record that is to run through FindDelegation.
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedFunctions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
        const char *recordName = Rux_GetString(recordPtr->namePtr);
        if (std::strcmp(recordName, name) == 0 || std::strcmp(recordName, "*") == 0) {
            return recordPtr;
        }
    }
    return nullptr;
}

// Builds the list of choices from the named delegations and leaves "*" out, since it is no word a
// user can type. With records open, close and "*", and a call of x, the message is: unknown
// subcommand "x": must be open or close. The choices follow hash order.
int UnknownSubcommand(Rux_Interp *interp, MivoClass *classPtr, const char *name) {
    std::string message = std::string("unknown subcommand \"") + name + "\": must be ";
    const char *separator = "";
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedFunctions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
        if (std::strcmp(Rux_GetString(recordPtr->namePtr), "*") != 0) {
            message += separator;
            message += Rux_GetString(recordPtr->namePtr);
            separator = " or ";
        }
    }
    return SetError(interp, message);
}

// The two overloads let ForwardToInheriting take a reader of either kind: the class handler's
// returns a C string that may be null, the object handler's returns a std::string. A null becomes
// an empty text, which the loop treats as a component that holds no command.
std::string TextOr(const char *text) { return text != nullptr ? text : ""; }
std::string TextOr(const std::string &text) { return text; }

constexpr const char *kClassNotFound = "INTERNAL ERROR: MivoBiClassUnknownCmd cannot find class\n";
constexpr const char *kObjectNotFound =
    "INTERNAL ERROR in MivoBiObjectUnknownCmdcannot get ioPtr from infoPtr->objectNames";

// The first inheriting component that holds a command takes the call's
// words from first on; false when none does. A read can run a trace's
// script: the candidates are taken first, and after each read the owner is
// looked up again (live), its record held meanwhile; an owner gone ends the
// call with the handler's message for one it cannot find.
template <typename ReadValue, typename Live>
bool ForwardToInheriting(Rux_Interp *interp, Rux_HashTable *componentsPtr, void *ownerPtr, ReadValue read, Live live,
                         const char *goneMessage, int objc, Rux_Obj *const objv[], int first, int *resultPtr) {
    // The return value tells whether the call was taken, and *resultPtr then holds its outcome.
    // True can thus go with an error, as when the owner vanished. On false *resultPtr is untouched
    // and the caller goes on with its other choices.
    std::vector<MivoComponent *> candidates;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(componentsPtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *componentPtr = static_cast<MivoComponent *>(Rux_GetHashValue(hPtr));
        // Components without this flag are left out, so their variables are not even read and no
        // trace on them runs on behalf of the call.
        if (componentPtr->flags & 0x1) {
            candidates.push_back(componentPtr);
        }
    }
    // The hold keeps the owner's memory in place while reads run scripts, so that live() can still
    // compare its address. Each way out of this function gives the hold up once.
    Mivo_PreserveData(ownerPtr);
    for (MivoComponent *componentPtr : candidates) {
        // The text is copied at once, because live() and the evaluation that follows may change
        // the variable the pointer belongs to.
        std::string value = TextOr(read(componentPtr));
        // This test has to come before the next turn of the loop as well as before the value is
        // used: the remaining candidates are pointers to the owner's component records and must
        // not be read once the owner is gone.
        if (!live()) {
            Mivo_ReleaseData(ownerPtr);
            *resultPtr = SetError(interp, goneMessage);
            return true;
        }
        if (!value.empty()) {
            Mivo_ReleaseData(ownerPtr);
            std::vector<Rux_Obj *> words{Rux_NewStringObj(value.data(), static_cast<int>(value.size()))};
            // The component's command takes the place of the words before first. For an object
            // call with the words unknown, obj, open, x and first 2, a component holding .w gives
            // .w open x. The std::min keeps the range empty, and not reversed, when the call has
            // fewer words than first.
            words.insert(words.end(), objv + std::min(first, objc), objv + objc);
            *resultPtr = EvalWordVector(interp, words);
            return true;
        }
    }
    Mivo_ReleaseData(ownerPtr);
    return false;
}

// The component's value names the command; "as" and "using" add their
// words as words, so that no value is ever taken for code.
int RunDelegation(Rux_Interp *interp, MivoClass *classPtr, MivoObject *objectPtr, MivoDelegatedFunction *recordPtr,
                  const char *value, int objc, Rux_Obj *const objv[], int skip, bool star, int cacheFlag) {
    // Words are gathered in the order command, expansion, rest of the call. Until the loop that
    // takes references further down, a word made here has no owner, which is why the early exit in
    // between has to dispose of it.
    std::vector<Rux_Obj *> words;
    // Without "using", the component's value is the command, so an empty or null value is an error
    // at this point. With "using", the expansion below supplies the whole command and the
    // component may be unset.
    if (recordPtr->usingPtr == nullptr) {
        if (value == nullptr || value[0] == '\0') {
            return SetError(interp, std::string("component \"") + Rux_GetString(recordPtr->componentPtr->namePtr) +
                                        "\" is not initialized");
        }
        words.push_back(Rux_NewStringObj(value, -1));
    }
    Rux_Obj *prefixPtr = nullptr;
    if (recordPtr->asPtr != nullptr || recordPtr->usingPtr != nullptr) {
        prefixPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(prefixPtr);
        // The called subcommand is handed to the expansion, which works from it and the record. A
        // call without a subcommand passes an empty text, so objv is not read past its end.
        const char *name = skip < objc ? Rux_GetString(objv[skip]) : "";
        int count = 0;
        Rux_Obj **elements = nullptr;
        if (MivoExpandDelegateAs(interp, objectPtr, classPtr, recordPtr, name, prefixPtr) != RUX_OK ||
            Rux_ListObjGetElements(interp, prefixPtr, &count, &elements) != RUX_OK) {
            Rux_DecrRefCount(prefixPtr);
            // The value word was created without a reference. Taking one and dropping it again
            // frees it, where a plain return would leak it.
            for (Rux_Obj *wordPtr : words) {
                Rux_IncrRefCount(wordPtr);
                Rux_DecrRefCount(wordPtr);
            }
            return RUX_ERROR;
        }
        for (int i = 0; i < count; i++) {
            words.push_back(elements[i]);
        }
        // The expansion stands in for the subcommand, so that word must not be copied again. With
        // value .w, an expansion of insert end, and the call unknown obj add x at skip 2, skip
        // becomes 3 and the words are .w insert end x.
        skip++;
    }
    words.insert(words.end(), objv + std::min(skip, objc), objv + objc);
    // Read now because the script may free the delegation record. The pointer is used again after
    // the call, and then only if the class still stands.
    MivoComponent *componentPtr = recordPtr->componentPtr;
    // The method called may delete the class. The hold keeps the class's flags readable
    // afterwards, and they decide whether its tables may still be touched.
    Mivo_PreserveData(classPtr);
    // Words come from three places: new objects, elements of the expansion list and the caller's
    // arguments. One reference on each keeps them valid through the script and for the look at
    // words[1] after it.
    for (Rux_Obj *wordPtr : words) {
        Rux_IncrRefCount(wordPtr);
    }
    int result = EvalWordVector(interp, words);
    // The script may have deleted the class, and its records with it.
    const bool classGone = (classPtr->flags & (MIVO_CLASS_IS_DELETED | MIVO_CLASS_NS_TEARDOWN)) != 0;
    // A subcommand that went through "*" and succeeded gets a record of its own, so the next call
    // finds it by name. A failed call adds nothing, so mistyped words do not become delegations.
    // The lookup is made again after the script because the script itself may have added the
    // record.
    if (!classGone && result == RUX_OK && star && words.size() > 1 &&
        FindDelegation(classPtr, Rux_GetString(words[1])) == nullptr) {
        MivoDelegatedFunction *cachedPtr = nullptr;
        result = MivoCreateDelegatedFunction(interp, classPtr, words[1], componentPtr, nullptr, nullptr, nullptr,
                                             &cachedPtr);
        if (result == RUX_OK) {
            // The handlers test these flags on the next call. Without MIVO_TYPE_METHOD on a record
            // cached for a class call, MivoBiClassUnknownCmd could take the same word for the name
            // of a new instance.
            cachedPtr->flags |= cacheFlag;
            int isNew = 0;
            Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->delegatedFunctions,
                                                      reinterpret_cast<const char *>(cachedPtr->namePtr), &isNew);
            Rux_SetHashValue(hPtr, cachedPtr);
        }
    }
    // The prefix is 25 characters long, counting its opening quote, which is the 25 used below.
    // For a component .w of class Dlg, the message: wrong # args: should be ".w add x" becomes:
    // wrong # args: should be "Dlg add x". The user then sees the name that was called and not the
    // component's.
    const char *prefix = "wrong # args: should be \"";
    const char *message = Rux_GetStringResult(interp);
    // Only a message that names the component's command is rewritten: one
    // from a "using" target or from deeper down keeps its own words.
    if (!classGone && result == RUX_ERROR && value != nullptr && std::strncmp(message, prefix, 25) == 0 &&
        std::strncmp(message + 25, value, std::strlen(value)) == 0) {
        // The error code of the target stays with the rewritten message.
        std::string rewritten = std::string(message, 25) + ShortName(classPtr) + (message + 25 + std::strlen(value));
        Rux_SetObjResult(interp, Rux_NewStringObj(rewritten.data(), static_cast<int>(rewritten.size())));
    }
    // Released only after the error text was compared and the cache filled, since both may depend
    // on these words. The hold on the class goes last, as the steps above still read the class.
    for (Rux_Obj *wordPtr : words) {
        Rux_DecrRefCount(wordPtr);
    }
    if (prefixPtr != nullptr) {
        Rux_DecrRefCount(prefixPtr);
    }
    Mivo_ReleaseData(classPtr);
    return result;
}

// Reached when a word after the class name is no class-level command: the word is then taken for
// the name of a new instance. The exception is mivo_hull, which is run as a member and creates
// nothing.
int CreateInstance(Rux_Interp *interp, MivoClass *classPtr, int objc, Rux_Obj *const objv[]) {
    if (objc > 1 && std::strcmp(Rux_GetString(objv[1]), "mivo_hull") == 0) {
        // The method is taken from the class's resolved commands and run directly with the call's
        // own words. Falling through to creation would make an instance named mivo_hull.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(objv[1]));
        if (hPtr == nullptr) {
            return SetError(interp, "INTERNAL ERROR cannot find mivo_hull method");
        }
        auto *lookupPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr));
        return Mivo_ExecProc(lookupPtr->memberFuncPtr, interp, objc, objv);
    }
    // The word create is optional, so both forms must give the same call. The words unknown create
    // .d -x 1 use skip 2 and the words unknown .d -x 1 use skip 1; each leaves .d -x 1 after the
    // three leading words.
    int skip = objc > 1 && std::strcmp(Rux_GetString(objv[1]), "create") == 0 ? 2 : 1;
    std::vector<Rux_Obj *> words{objv[0], classPtr->namePtr, Rux_NewStringObj(classPtr->nsPtr->fullName, -1)};
    words.insert(words.end(), objv + std::min(skip, objc), objv + objc);
    // One of these words is new and the others belong to the call or to the class. Construction
    // runs scripts that may drop them, so each is held until Mivo_HandleClass has returned.
    for (Rux_Obj *wordPtr : words) {
        Rux_IncrRefCount(wordPtr);
    }
    Rux_CallFrame frame;
    // The current namespace here is the class's own, by which the class was found. The pushed
    // frame puts the namespace one level up in its place while the instance is made. The frame is
    // popped before anything else happens, on success and on failure alike.
    Mivo_PushCallFrame(interp, &frame, Mivo_GetUplevelNamespace(interp, 1), 0);
    int result = Mivo_HandleClass(classPtr->infoPtr, interp, static_cast<int>(words.size()), words.data());
    Mivo_PopCallFrame(interp);
    for (Rux_Obj *wordPtr : words) {
        Rux_DecrRefCount(wordPtr);
    }
    // On a failed creation the object still under construction is marked, but only when its mark
    // is 0, so a value set earlier is kept.
    MivoObject *constructingPtr = classPtr->infoPtr->constructingObject;
    if (result != RUX_OK && constructingPtr != nullptr && constructingPtr->constructorFailed == 0) {
        constructingPtr->constructorFailed = 1;
    }
    return result;
}

// Choices are tried in a fixed order: the word create, an inheriting component, a delegated type
// method, and last the creation of an instance. A word that nothing claims is therefore an
// instance name, and moving a step changes which words can serve as names.
int MivoBiClassUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    // The class is found by the current namespace, so this handler works only when it runs inside
    // the namespace of the class that was called.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses,
                                            reinterpret_cast<const char *>(Rux_GetCurrentNamespace(interp)));
    if (hPtr == nullptr) {
        return SetError(interp, kClassNotFound);
    }
    auto *classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    // The class is read again after every script a step can run.
    const char *name = objc > 1 ? Rux_GetString(objv[1]) : "";
    // A class may define a member called create. Only where it has none does the word mean
    // instance creation here; otherwise the steps below deal with it like any other word.
    Rux_Obj *createKey = TableNameKey("create");
    const bool createMember =
        Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(createKey)) != nullptr;
    Rux_DecrRefCount(createKey);
    if (std::strcmp(name, "create") == 0 && !createMember) {
        return CreateInstance(interp, classPtr, objc, objv);
    }
    int forwarded = RUX_OK;
    // mivo_hull is kept away from components because CreateInstance answers it from the class's
    // own method.
    if (std::strcmp(name, "mivo_hull") != 0 &&
        ForwardToInheriting(
            interp, &classPtr->components, classPtr,
            [interp](MivoComponent *componentPtr) {
                return Rux_GetVar2(interp, Rux_GetString(componentPtr->namePtr), nullptr, 0);
            },
            [interp, infoPtr, classPtr] {
                Rux_HashEntry *entryPtr = Rux_FindHashEntry(
                    &infoPtr->namespaceClasses, reinterpret_cast<const char *>(Rux_GetCurrentNamespace(interp)));
                // Comparing the pointer as well as finding an entry tells the same class from a
                // new one that took over the namespace while the component was being read.
                return entryPtr != nullptr && Rux_GetHashValue(entryPtr) == classPtr;
            },
            kClassNotFound, objc, objv, 1, &forwarded)) {
        return forwarded;
    }
    MivoDelegatedFunction *firstPtr = FirstMatchingDelegation(classPtr, name);
    if (firstPtr == nullptr) {
        return CreateInstance(interp, classPtr, objc, objv);
    }
    // A match is followed only if it is a type method, or if it was named outright in a class of
    // kind MIVO_ECLASS. A "*" record without MIVO_TYPE_METHOD is for objects, so at class level
    // the word goes to instance creation.
    const bool named = std::strcmp(Rux_GetString(firstPtr->namePtr), "*") != 0;
    if (!((firstPtr->flags & MIVO_TYPE_METHOD) || (named && (classPtr->flags & MIVO_ECLASS)))) {
        return CreateInstance(interp, classPtr, objc, objv);
    }
    MivoDelegatedFunction *recordPtr = FindDelegation(classPtr, name);
    bool star = false;
    MivoDelegatedFunction *starPtr = nullptr;
    // The exact record wins over "*" whatever order the table had above. The star mark is set only
    // when the catch-all was used; it turns on the exception test here and the caching in
    // RunDelegation.
    if (recordPtr == nullptr) {
        starPtr = recordPtr = FindDelegation(classPtr, "*");
        star = recordPtr != nullptr;
    }
    if (recordPtr == nullptr) {
        return CreateInstance(interp, classPtr, objc, objv);
    }
    // Words listed as exceptions of "*" are refused with an error and do not fall through to
    // instance creation, so a mistaken subcommand does not quietly create an object.
    if (star && objc > 1 &&
        Rux_FindHashEntry(&starPtr->exceptions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        return UnknownSubcommand(interp, classPtr, name);
    }
    const char *value = nullptr;
    if (recordPtr->componentPtr != nullptr) {
        MivoVariable *variablePtr = recordPtr->componentPtr->variablePtr;
        // A common component belongs to the class and is read by its bare name in the current
        // namespace. Any other lives in an object, so it can be read only when the call was made
        // from within one. With no context object the value stays null and the call ends in the
        // error below.
        if (variablePtr->flags & MIVO_COMMON) {
            value = Rux_GetVar2(interp, Rux_GetString(recordPtr->componentPtr->namePtr), nullptr, 0);
        } else {
            MivoClass *contextClassPtr = nullptr;
            MivoObject *contextObjectPtr = nullptr;
            Mivo_GetContext(interp, &contextClassPtr, &contextObjectPtr);
            if (contextObjectPtr != nullptr) {
                std::string varName = std::string(Rux_GetString(contextObjectPtr->varsNsNamePtr)) +
                                      Rux_GetString(variablePtr->fullNamePtr);
                value = Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
            }
        }
        if (value == nullptr) {
            return SetError(interp, "INTERNAL ERROR: MivoBiClassUnknownCmd contents of component == NULL\n");
        }
    }
    // The copy keeps the command's name unchanged while the delegation runs. Null is passed on as
    // null and not as an empty text, because it marks a record without a component.
    std::string held = value != nullptr ? value : "";
    return RunDelegation(interp, classPtr, nullptr, recordPtr, value != nullptr ? held.c_str() : nullptr, objc, objv,
                         1, star, MIVO_TYPE_METHOD);
}

// The words are this command, the object's name, the subcommand and its arguments, one more in
// front than for the class handler. That is why the subcommand is objv[2] here and the skip given
// to RunDelegation is 2. Unlike the class handler it never creates an instance: a word that
// nothing claims is an error.
int MivoBiObjectUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    Rux_HashEntry *hPtr =
        objc > 1 ? Rux_FindHashEntry(&infoPtr->objectNames, reinterpret_cast<const char *>(objv[1])) : nullptr;
    if (hPtr == nullptr) {
        return SetError(interp, kObjectNotFound);
    }
    auto *objectPtr = static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
    MivoClass *classPtr = objectPtr->classPtr;
    const char *name = objc > 2 ? Rux_GetString(objv[2]) : "";
    // An inheriting component that holds a command takes the call as it
    // stands: nothing is cached and its messages name it.
    int forwarded = RUX_OK;
    if (std::strcmp(name, "mivo_hull") != 0 &&
        ForwardToInheriting(
            interp, &objectPtr->components, objectPtr,
            [interp, objectPtr](MivoComponent *componentPtr) {
                // The read names the class that declared the component's variable, so that a
                // variable of the same name in another class of the hierarchy is not taken by
                // mistake.
                const char *value = Mivo_GetInstanceVar(interp, Rux_GetString(componentPtr->namePtr), objectPtr,
                                                        componentPtr->variablePtr->classPtr);
                std::string text = TextOr(value);
                // A failed read may leave a message behind. It is cleared, because a component
                // without a value is merely passed over and the call goes on.
                Rux_ResetResult(interp);
                return text;
            },
            [infoPtr, objectPtr, objv] {
                Rux_HashEntry *entryPtr =
                    Rux_FindHashEntry(&infoPtr->objectNames, reinterpret_cast<const char *>(objv[1]));
                // The name must still lead to this very record. An object deleted and made anew
                // under the same name during the read counts as gone.
                return entryPtr != nullptr && Rux_GetHashValue(entryPtr) == objectPtr;
            },
            kObjectNotFound, objc, objv, 2, &forwarded)) {
        return forwarded;
    }
    MivoDelegatedFunction *firstPtr = FirstMatchingDelegation(classPtr, name);
    // A subcommand cached after a "*" call inherits its kind from the first matching record:
    // MIVO_TYPE_METHOD if that record has the flag, MIVO_METHOD otherwise.
    const int cacheFlag = firstPtr != nullptr && (firstPtr->flags & MIVO_TYPE_METHOD) ? MIVO_TYPE_METHOD : MIVO_METHOD;
    MivoDelegatedFunction *recordPtr = FindDelegation(classPtr, name);
    bool star = false;
    if (recordPtr == nullptr) {
        recordPtr = FindDelegation(classPtr, "*");
        star = recordPtr != nullptr;
    }
    if (star && Rux_FindHashEntry(&recordPtr->exceptions, reinterpret_cast<const char *>(objv[2])) != nullptr) {
        return UnknownSubcommand(interp, classPtr, name);
    }
    if (recordPtr == nullptr) {
        // No delegation covers the word, so the error quotes it and the object's usage is added to
        // the same result. MivoReportObjectUsage has to come after the opening text.
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "bad option \"", name, "\": should be one of...", nullptr);
        MivoReportObjectUsage(interp, objectPtr, nullptr);
        return RUX_ERROR;
    }
    std::string held;
    const char *value = nullptr;
    if (recordPtr->componentPtr != nullptr) {
        MivoVariable *variablePtr = recordPtr->componentPtr->variablePtr;
        std::string varName;
        if (variablePtr->flags & MIVO_COMMON) {
            // Common components are stored per class and others per object. For class ::ns::Dlg
            // and a common component body, the name built is
            // ::mivo::internal::variables::ns::Dlg::body. Full names are needed because the
            // current namespace need not be the class's own.
            varName = std::string("::mivo::internal::variables") + classPtr->nsPtr->fullName + "::" +
                      Rux_GetString(recordPtr->componentPtr->namePtr);
        } else {
            varName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(variablePtr->fullNamePtr);
        }
        value = Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
        if (value == nullptr) {
            return SetError(interp, "MivoBiObjectUnknownCmd contents of component == NULL\n");
        }
        // As in the class handler, the value is copied before a script runs, and value then points
        // into held, which lives until RunDelegation returns.
        held = value;
        value = held.c_str();
    }
    return RunDelegation(interp, classPtr, objectPtr, recordPtr, value, objc, objv, 2, star, cacheFlag);
}

// The report of a public variable: its option name, its initial value and
// its current value in the object.
Rux_Obj *MivoReportPublicOpt(Rux_Interp *interp, MivoVariable *variablePtr, MivoObject *objectPtr) {
    // The list handed back has no reference yet, and the caller takes it over by storing it in a
    // result or in another list. A variable w with the initial value 10 and the current value 20
    // is reported as: -w 10 20.
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    // The variable must be resolvable from the object's class under its full name, which the
    // assertion demands. The lookup record is needed for leastQualName, the spelling under which
    // the option is shown.
    Rux_HashEntry *hPtr =
        Rux_FindHashEntry(&objectPtr->classPtr->resolveVars, Rux_GetString(variablePtr->fullNamePtr));
    MIVO_ASSERT(hPtr != 0L, kBuiltinFile);
    auto *lookupPtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr));
    Rux_Obj *optionPtr = Rux_NewStringObj("-", -1);
    Rux_AppendToObj(optionPtr, lookupPtr->leastQualName, -1);
    Rux_ListObjAppendElement(nullptr, listPtr, optionPtr);
    Rux_ListObjAppendElement(nullptr, listPtr,
                             variablePtr->init != nullptr ? variablePtr->init : Rux_NewStringObj("<undefined>", -1));
    const char *value = Mivo_GetInstanceVar(interp, Rux_GetString(variablePtr->namePtr), objectPtr,
                                            variablePtr->classPtr);
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1));
    // Clears any message of a failed read, which is reported as <undefined> and not as an error.
    // Because of this a caller must set its own result after this call and not before it.
    Rux_ResetResult(interp);
    return listPtr;
}

// An unknown name and a variable that is not public both give null, so callers answer both with
// the same "unknown option" error. This table is searched by plain text, unlike resolveCmds, which
// takes an object as its key.
MivoVariable *PublicVariable(MivoClass *classPtr, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    MivoVariable *variablePtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
    return variablePtr != nullptr && variablePtr->protection == MIVO_PUBLIC ? variablePtr : nullptr;
}

int ConfigureUsage(Rux_Interp *interp) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "improper usage: should be ", "\"object configure ?-option? ?value -option value...?\"",
                     nullptr);
    return RUX_ERROR;
}

int UnknownOption(Rux_Interp *interp, Rux_Obj *wordPtr) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "unknown option \"", Rux_GetString(wordPtr), "\"", nullptr);
    return RUX_ERROR;
}

void AddConfigErrorLine(Rux_Interp *interp, MivoVariable *variablePtr) {
    char line[200];
    // The limit of 100 characters on the name keeps the line whole: the text before it is 49
    // characters, the text after it 2, so with the closing zero at most 152 of the 200 bytes are
    // used.
    snprintf(line, sizeof line, "\n    (error in configuration of public variable \"%.100s\")",
             Rux_GetString(variablePtr->fullNamePtr));
    Rux_AddErrorInfo(interp, line);
}

// Pairs are applied one by one and there is no rollback across them. In configure -a 1 -b the
// value of -a is stored before the missing value of -b is noticed, and it stays stored. Only the
// pair whose own config code fails is put back.
int ConfigurePairs(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, int objc, Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    for (int i = 1; i < objc; i += 2) {
        if (i + 1 >= objc) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "need option value pair", nullptr);
            return RUX_ERROR;
        }
        const char *word = Rux_GetString(objv[i]);
        MivoVariable *variablePtr = nullptr;
        if (word[0] == '-') {
            // The name is tried first without its dash and then as typed, so that -w finds a
            // variable w and, failing that, one whose name really begins with a dash.
            variablePtr = PublicVariable(classPtr, word + 1);
            if (variablePtr == nullptr) {
                variablePtr = PublicVariable(classPtr, word);
            }
        }
        if (variablePtr == nullptr) {
            return UnknownOption(interp, objv[i]);
        }
        // Built from the object's variable namespace, the defining class and the simple name. With
        // the class ::ns::A and a variable w this ends in ::ns::A::w, so two classes of one
        // hierarchy may each have a w without sharing it.
        std::string storage = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) +
                              Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" +
                              Rux_GetString(variablePtr->namePtr);
        // The old value is copied before the write, since the pointer belongs to the variable that
        // is about to change. The copy is what a failing config code falls back to.
        const char *old = Rux_GetVar2(interp, storage.c_str(), nullptr, 0);
        std::string saved = old != nullptr ? old : "";
        if (Rux_SetVar2(interp, storage.c_str(), nullptr, Rux_GetString(objv[i + 1]), RUX_LEAVE_ERR_MSG) == nullptr) {
            AddConfigErrorLine(interp, variablePtr);
            return RUX_ERROR;
        }
        MivoMemberCode *codePtr = variablePtr->codePtr;
        // A variable with no config code, or with code that was declared but not implemented, is
        // finished once its value is stored.
        if (codePtr == nullptr || (codePtr->flags & MIVO_IMPLEMENT_NONE)) {
            continue;
        }
        // Set on the current call frame before the body runs, so that names in it are looked up
        // through this object's resolver. It is skipped when the interpreter's record asks for the
        // old resolvers.
        if (!infoPtr->useOldResolvers) {
            Mivo_SetCallFrameResolver(interp, objectPtr->resolvePtr);
        }
        Rux_Namespace *savedNs = Rux_GetCurrentNamespace(interp);
        // The config code runs in the namespace of the class that declared the variable, which may
        // be a base of the object's class. The namespace is put back before the result is looked
        // at, so the error path leaves it restored too.
        Mivo_SetCallFrameNamespace(interp, variablePtr->classPtr->nsPtr);
        // Config code may redefine itself. The hold keeps the body that is running from being
        // freed under the evaluation.
        Mivo_PreserveData(codePtr);
        int result = Rux_EvalObjEx(interp, codePtr->bodyPtr, 0);
        Mivo_ReleaseData(codePtr);
        Mivo_SetCallFrameNamespace(interp, savedNs);
        if (result != RUX_OK) {
            AddConfigErrorLine(interp, variablePtr);
            // The new value is in place while the config code runs and is taken back if that
            // fails. The write goes without RUX_LEAVE_ERR_MSG, so that the message of the failed
            // code remains the one reported.
            Rux_SetVar2(interp, storage.c_str(), nullptr, saved.c_str(), 0);
            return result;
        }
        // What a config code returns is dropped, so a successful configure with values gives an
        // empty result.
        Rux_ResetResult(interp);
    }
    return RUX_OK;
}

// Finds the method that is running, then the next class in the hierarchy that has a method of the
// same name, and runs that with chain's own arguments. If no further class has one, the result is
// RUX_OK and nothing is run, so a method may chain without knowing whether it is the last.
int NRBiChainCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "cannot chain functions outside of a class context", nullptr);
        return RUX_ERROR;
    }
    int frameObjc = Mivo_GetCallFrameObjc(interp);
    Rux_Obj *const *frameObjv = Mivo_GetCallFrameObjv(interp);
    if (frameObjv == nullptr || frameObjc == 0) {
        // Without the words of the frame the name of the running method is unknown, so chain does
        // nothing and reports success.
        return RUX_OK;
    }
    // A method's frame has the object's command as its first word and the
    // method as its second, whether or not chain is given arguments.
    int index = MivoFrameCallContext(interp) != nullptr && frameObjc > 1 ? 1 : 0;
    Rux_DString buffer;
    char *head = nullptr;
    char *tail = nullptr;
    // A word such as ::ns::A::show is cut down to show, the name under which the other classes are
    // searched. The tail is copied into name before the buffer is freed. ___constructor_init is
    // turned into constructor, so a chain from there looks for the constructors of the other
    // classes.
    std::string running = Rux_GetString(frameObjv[index]);
    Mivo_ParseNamespPath(running.c_str(), &buffer, &head, &tail);
    std::string name = std::strcmp(tail, "___constructor_init") == 0 ? "constructor" : tail;
    Rux_DStringFree(&buffer);

    Mivo_HierIter iter;
    MivoClass *classPtr = nullptr;
    if (objectPtr != nullptr) {
        Mivo_InitHierIter(&iter, objectPtr->classPtr);
        // With an object the walk starts at the object's own class and stops on the class whose
        // method is running, so the next step gives the one after it. If the iterator gives D, B,
        // A and the method of B is running, the walk stops at B and the search goes on with A.
        do {
            classPtr = Mivo_AdvanceHierIter(&iter);
        } while (classPtr != nullptr && classPtr != contextClass);
    } else {
        Mivo_InitHierIter(&iter, contextClass);
        // Without an object the walk starts at the context class itself, and this step passes over
        // it so that a proc does not chain to itself.
        Mivo_AdvanceHierIter(&iter);
    }
    int result = RUX_OK;
    while ((classPtr = Mivo_AdvanceHierIter(&iter)) != nullptr) {
        MivoMemberFunc *memberFuncPtr = MivoFindFunction(classPtr, name.c_str());
        if (memberFuncPtr == nullptr) {
            continue;
        }
        Rux_Obj *wordsPtr = Mivo_CreateArgs(interp, Rux_GetString(memberFuncPtr->fullNamePtr), objc - 1, objv + 1);
        Rux_IncrRefCount(wordsPtr);
        // Takes the first element off the list that Mivo_CreateArgs built. The array of words is
        // fetched after that and not before, because changing a list may move its elements.
        Rux_ListObjReplace(nullptr, wordsPtr, 0, 1, 0, nullptr);
        int count = 0;
        Rux_Obj **words = nullptr;
        Rux_ListObjGetElements(nullptr, wordsPtr, &count, &words);
        // A constructor is run on the object now under construction as noted in the interpreter's
        // record, other members on the object of the context.
        MivoObject *usedPtr =
            (memberFuncPtr->flags & MIVO_CONSTRUCTOR) ? memberFuncPtr->infoPtr->constructingObject : objectPtr;
        Mivo_PreserveData(memberFuncPtr);
        result = Mivo_EvalMemberCode(interp, memberFuncPtr, usedPtr, count, words);
        Mivo_ReleaseData(memberFuncPtr);
        Rux_DecrRefCount(wordsPtr);
        // Only the nearest implementation runs. If more are to run, that one must chain in its
        // turn.
        break;
    }
    Mivo_DeleteHierIter(&iter);
    return result;
}

} // namespace

extern "C" {

// To be run once the interpreter's record exists, as infoPtr becomes the client data of the
// commands and must outlive them. The commands come first, then the info commands, then the
// export, and last the info ensemble is hooked up. The first failure ends the setup and earlier
// steps stay in place.
int Mivo_BiInit(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    if (Rux_FindNamespace(interp, "::mivo::builtin", nullptr, 0) == nullptr &&
        Rux_CreateNamespace(interp, "::mivo::builtin", nullptr, nullptr) == nullptr) {
        return RUX_ERROR;
    }
    for (const BiMethod &row : BiMethodList) {
        Rux_DString buffer;
        Rux_DStringInit(&buffer);
        Rux_DStringAppend(&buffer, "::mivo::builtin::", -1);
        Rux_DStringAppend(&buffer, row.name, -1);
        // infoPtr is the client data that handlers such as Mivo_BiCallInstanceCmd cast back to
        // MivoObjectInfo. The chain command below is created with null instead, because its
        // handler does not use that argument.
        Rux_CreateObjCommand(interp, Rux_DStringValue(&buffer), row.proc, infoPtr, nullptr);
        Rux_DStringFree(&buffer);
    }
    Rux_CreateObjCommand(interp, "::mivo::builtin::chain", Mivo_BiChainCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::builtin::objectunknown", MivoBiObjectUnknownCmd, infoPtr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::builtin::classunknown", MivoBiClassUnknownCmd, infoPtr, nullptr);
    if (MivoInfoInit(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, "::mivo::builtin", nullptr, RUX_LEAVE_ERR_MSG);
    if (nsPtr == nullptr) {
        return RUX_ERROR;
    }
    // The pattern "*" makes the commands of this namespace available for import elsewhere.
    if (Rux_Export(interp, nsPtr, "*", 1) != RUX_OK) {
        return RUX_ERROR;
    }
    return MivoHookInfoEnsemble(interp, infoPtr);
}

// A built-in is added only where neither the class nor one of its bases already has a function of
// that name. A method written by the user therefore takes the place of the built-in, and a derived
// class uses the copy its base received. That is why this runs after the class body was parsed.
int Mivo_InstallBiMethods(Rux_Interp *interp, MivoClass *classPtr) {
    Rux_Obj *scratchPtr = Rux_NewObj();
    Rux_IncrRefCount(scratchPtr);
    int result = RUX_OK;
    for (const BiMethod &row : BiMethodList) {
        // One object serves as the search key for all rows and changes its text each time. The
        // method gets a separate name object below, since a name that changed with the next row
        // would spoil the class's tables.
        Rux_SetStringObj(scratchPtr, row.name, -1);
        bool defined = false;
        Mivo_HierIter iter;
        Mivo_InitHierIter(&iter, classPtr);
        for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr && !defined;
             hPtr = Mivo_AdvanceHierIter(&iter)) {
            defined = Rux_FindHashEntry(&hPtr->functions, reinterpret_cast<const char *>(scratchPtr)) != nullptr;
        }
        Mivo_DeleteHierIter(&iter);
        // Both conditions must hold: the name is still free and the class is of a kind the row
        // serves. The row installcomponent has mask 4, so a class whose flags lack that bit goes
        // without it, though a row with mask 31 may still apply.
        if (defined || !(classPtr->flags & row.mask)) {
            continue;
        }
        Rux_Obj *namePtr = Rux_NewStringObj(row.name, -1);
        Rux_IncrRefCount(namePtr);
        result = Mivo_CreateMethod(interp, classPtr, namePtr, row.usage, row.registration);
        Rux_DecrRefCount(namePtr);
        if (result != RUX_OK) {
            // Installation stops at the first failure and returns that code. Methods of earlier
            // rows stay in the class.
            break;
        }
    }
    Rux_DecrRefCount(scratchPtr);
    return result;
}

int Mivo_BiIsaCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A context without an object, as in a class-level proc, is answered with the usage text,
    // because the question only makes sense for an instance.
    if (objectPtr == nullptr) {
        Rux_AppendResult(interp, "improper usage: should be \"object isa className\"", nullptr);
        return RUX_ERROR;
    }
    if (objc != 2) {
        Rux_AppendResult(interp, "wrong # args: should be \"object ", Rux_GetString(objv[0]), " className\"",
                         nullptr);
        return RUX_ERROR;
    }
    // A name that is no class is an error and does not give 0, so a caller can tell a misspelt
    // class from an object that is not of it.
    MivoClass *classPtr = Mivo_FindClass(interp, Rux_GetString(objv[1]), 1);
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(Mivo_ObjectIsa(objectPtr, classPtr) ? 1 : 0));
    return RUX_OK;
}

// ------------------------------------------------------------------
// Options of the extended kinds: their values live in the object's
// mivo_options array; delegated ones are asked of their component.

static std::string OptionsArray(MivoObject *objectPtr) {
    // The one place that forms the array's name. KeepOption writes through it, ExtendedCget and
    // ReportOption read through it, and the array's elements are named by option.
    return std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + "::mivo_options";
}

static MivoOption *ObjectOption(MivoObject *objectPtr, Rux_Obj *namePtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->options, reinterpret_cast<const char *>(namePtr));
    return hPtr != nullptr ? static_cast<MivoOption *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// The delegation of the option, exact or through "*" when the word is not
// among its exceptions; null when none covers it.
static MivoDelegatedOption *ObjectDelegation(MivoObject *objectPtr, Rux_Obj *namePtr, bool *starPtr) {
    *starPtr = false;
    // An exact record is looked for first and *starPtr stays false. Callers need the difference:
    // the "as" name belongs to a named record, while under "*" the option goes to the component
    // under the name it was typed with.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(namePtr));
    if (hPtr != nullptr) {
        return static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
    }
    Rux_Obj *keyPtr = Rux_NewStringObj("*", 1);
    Rux_IncrRefCount(keyPtr);
    hPtr = Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *recordPtr = static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
    // An option excepted from "*" gives the same null as one with no delegation at all, so callers
    // treat it as undelegated.
    if (Rux_FindHashEntry(&recordPtr->exceptions, reinterpret_cast<const char *>(namePtr)) != nullptr) {
        return nullptr;
    }
    *starPtr = true;
    return recordPtr;
}

// Gives an empty text both for a component that is unset and for one set to nothing. Callers take
// empty to mean that there is no command to ask, and each decides for itself whether that is an
// error.
static std::string ComponentValue(Rux_Interp *interp, MivoObject *objectPtr, MivoComponent *componentPtr) {
    MivoVariable *variablePtr = componentPtr->variablePtr;
    std::string varName;
    if (variablePtr->flags & MIVO_COMMON) {
        varName = std::string("::mivo::internal::variables") + Rux_GetString(variablePtr->classPtr->fullNamePtr) +
                  "::" + Rux_GetString(componentPtr->namePtr);
    } else {
        varName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(variablePtr->fullNamePtr);
    }
    const char *value = Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
    return value != nullptr ? value : "";
}

// The component is asked through a word list: its value is a command name,
// never a script.
// A component that is itself one of our objects answers with its own class
// as the context of the options it is asked about.
static MivoClass *ComponentClass(Rux_Interp *interp, MivoObjectInfo *infoPtr, Rux_Obj *valuePtr) {
    // The conversion fails for a component that is an ordinary command, and the message it may
    // leave is cleared, since that is no error here. The result is then null, which makes
    // OptionClass fall back to the object's own class.
    Rux_Object oPtr = Rux_GetObjectFromObj(interp, valuePtr);
    Rux_ResetResult(interp);
    MivoObject *componentPtr =
        oPtr != nullptr ? static_cast<MivoObject *>(Rux_ObjectGetMetadata(oPtr, infoPtr->objectMetaType)) : nullptr;
    return componentPtr != nullptr ? componentPtr->classPtr : nullptr;
}

// Sets two fields of the interpreter's record for the length of one call: currOptionClass, which
// OptionClass reads, and currDelegatedOption, which ReportOption reads. This is how a component
// that is one of our objects learns on whose behalf it is asked.
static int EvalForComponent(Rux_Interp *interp, MivoObjectInfo *infoPtr, MivoDelegatedOption *delegatedPtr,
                            int objc, Rux_Obj *words[]) {
    MivoClass *savedClass = infoPtr->currOptionClass;
    infoPtr->currOptionClass = ComponentClass(interp, infoPtr, words[0]);
    // Only a delegation with an "as" name is passed on, because only then must the report bear
    // names other than the component's own. In the remaining cases the field is null while the
    // component runs.
    infoPtr->currDelegatedOption = delegatedPtr != nullptr && delegatedPtr->asPtr != nullptr ? delegatedPtr : nullptr;
    if (delegatedPtr != nullptr) {
        // The component's script may remove the delegation. The hold keeps the record valid for as
        // long as currDelegatedOption points to it.
        Mivo_PreserveData(delegatedPtr);
    }
    int result = MivoEvalWordArray(interp, objc, words);
    if (delegatedPtr != nullptr) {
        Mivo_ReleaseData(delegatedPtr);
    }
    // After each call this field is null, while the option class returns to what it was. Code that
    // needs the old delegation afterwards has to save it itself.
    infoPtr->currDelegatedOption = nullptr;
    infoPtr->currOptionClass = savedClass;
    return result;
}

static int AskComponent(Rux_Interp *interp, MivoObject *objectPtr, MivoDelegatedOption *delegatedPtr,
                        const std::string &value, const char *verb, Rux_Obj *optionPtr, Rux_Obj *valuePtr) {
    // The words are the component's command, the verb, the option and, when there is one, the
    // value. A null valuePtr makes it a query of three words, such as .w cget -bg, and the unused
    // fourth slot is not counted.
    Rux_Obj *words[4] = {Rux_NewStringObj(value.data(), static_cast<int>(value.size())), Rux_NewStringObj(verb, -1),
                         optionPtr, valuePtr};
    return EvalForComponent(interp, objectPtr->infoPtr, delegatedPtr, valuePtr != nullptr ? 4 : 3, words);
}

// A "*" method delegation takes the whole configure or cget, unless it
// excepts the verb or its component is still empty; false when it does not.
static bool PassToStarMethod(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, const char *verb,
                             int objc, Rux_Obj *const objv[], int *resultPtr) {
    Rux_Obj *keyPtr = TableNameKey("*");
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    auto *recordPtr = hPtr != nullptr ? static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr)) : nullptr;
    if (recordPtr == nullptr || recordPtr->componentPtr == nullptr) {
        return false;
    }
    // This key is also the verb word of the call below, so its reference is kept until the
    // evaluation is over. Each earlier exit has to drop it too.
    Rux_Obj *verbPtr = TableNameKey(verb);
    const bool excepted = Rux_FindHashEntry(&recordPtr->exceptions, reinterpret_cast<const char *>(verbPtr)) != nullptr;
    if (excepted) {
        Rux_DecrRefCount(verbPtr);
        return false;
    }
    const char *value = MivoGetInstanceVar(interp, Rux_GetString(recordPtr->componentPtr->namePtr), nullptr, objectPtr,
                                           classPtr);
    if (value == nullptr || value[0] == '\0') {
        Rux_ResetResult(interp);
        Rux_DecrRefCount(verbPtr);
        return false;
    }
    std::vector<Rux_Obj *> words{Rux_NewStringObj(value, -1), verbPtr};
    // Starts at 1, because the component's value and the verb stand in for the first word. For a
    // component .w the call configure -a 1 becomes .w configure -a 1. ExtendedCget relies on this
    // when it passes null as its first word.
    for (int i = 1; i < objc; i++) {
        words.push_back(objv[i]);
    }
    *resultPtr = EvalForComponent(interp, objectPtr->infoPtr, nullptr, static_cast<int>(words.size()), words.data());
    Rux_DecrRefCount(verbPtr);
    return true;
}

// Gives the five words of an option report: name, resource name, class name, default and current
// value. emptyDefault decides how a missing default looks: empty in the full listing, <undefined>
// when a single option is asked for.
static Rux_Obj *ReportOption(Rux_Interp *interp, MivoOption *optionPtr, MivoObject *objectPtr, bool emptyDefault) {
    const char *value = Rux_GetVar2(interp, OptionsArray(objectPtr).c_str(), Rux_GetString(optionPtr->namePtr), 0);
    // Asked on behalf of a delegating option, the report bears its names.
    MivoDelegatedOption *asPtr = objectPtr->infoPtr->currDelegatedOption;
    // Stands in for a resource or class name that the delegation does not give, so that the list
    // keeps its five places. It is held while the list is built and released afterwards, as it may
    // have ended up unused.
    Rux_Obj *empty = Rux_NewObj();
    Rux_IncrRefCount(empty);
    Rux_Obj *words[5] = {asPtr != nullptr ? asPtr->namePtr : optionPtr->namePtr,
                         asPtr != nullptr ? (asPtr->resourceNamePtr != nullptr ? asPtr->resourceNamePtr : empty)
                                          : optionPtr->resourceNamePtr,
                         asPtr != nullptr ? (asPtr->classNamePtr != nullptr ? asPtr->classNamePtr : empty)
                                          : optionPtr->classNamePtr,
                         optionPtr->defaultValuePtr != nullptr
                             ? optionPtr->defaultValuePtr
                             : Rux_NewStringObj(emptyDefault ? "" : "<undefined>", -1),
                         Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1)};
    Rux_Obj *reportPtr = Rux_NewListObj(5, words);
    Rux_DecrRefCount(empty);
    return reportPtr;
}

// Tells whether the object was removed from the interpreter's table of objects. It reads a field
// of the object to reach that table, so the caller must hold the object with Mivo_PreserveData
// while scripts run.
static bool ObjectGone(MivoObject *objectPtr) {
    return Rux_FindHashEntry(&objectPtr->infoPtr->objects, reinterpret_cast<const char *>(objectPtr)) == nullptr;
}


// Runs an option's validate, configure or cget method.  A type's methods
// are no commands of its namespace; while an option is handled the class
// resolver lets the bare method name reach the member.
static int RunOptionHandler(Rux_Interp *interp, MivoObjectInfo *infoPtr, int objc, Rux_Obj *words[]) {
    // The old value is saved and not assumed to be 0: a handler may configure another option, and
    // the inner call must not switch the resolver's special lookup off for the outer one.
    int saved = infoPtr->inOptionHandling;
    infoPtr->inOptionHandling = 1;
    int result = MivoEvalWordArray(interp, objc, words);
    infoPtr->inOptionHandling = saved;
    return result;
}

// A validate or configure method gets the option and its new value, in the
// namespace of the class that defines it.
static int RunOptionMethod(Rux_Interp *interp, MivoObjectInfo *infoPtr, Rux_Obj *methodPtr, Rux_Namespace *nsPtr,
                           Rux_Obj *optionPtr, Rux_Obj *valuePtr) {
    Rux_Namespace *savedNs = Rux_GetCurrentNamespace(interp);
    // The namespace is changed on the current call frame and not on a new one, so it must be put
    // back whatever the method returned.
    Mivo_SetCallFrameNamespace(interp, nsPtr);
    Rux_Obj *words[3] = {methodPtr, optionPtr, valuePtr};
    int result = RunOptionHandler(interp, infoPtr, 3, words);
    Mivo_SetCallFrameNamespace(interp, savedNs);
    return result;
}

static Rux_Namespace *OptionNamespace(MivoObject *objectPtr, MivoOption *optionPtr) {
    // An option with no class of its own falls back to the object's class.
    return (optionPtr->classPtr != nullptr ? optionPtr->classPtr : objectPtr->classPtr)->nsPtr;
}

// One option of the object's own: read-only after creation, validated, then
// handed to its configure method or stored.  The option is held: the
// methods may redefine it, and the object may go while they run.
static int SetOwnOption(Rux_Interp *interp, MivoObject *objectPtr, MivoOption *optionPtr, Rux_Obj *wordPtr,
                        Rux_Obj *valuePtr) {
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    // Creation is recognised by an object being under construction in the interpreter's record.
    // Outside of it a read-only option is refused before its validate method can run.
    if ((optionPtr->flags & MIVO_OPTION_READONLY) && infoPtr->constructingObject == nullptr) {
        return SetError(interp, std::string("option \"") + Rux_GetString(optionPtr->namePtr) +
                                    "\" can only be set at instance creation");
    }
    Mivo_PreserveData(optionPtr);
    int result = RUX_OK;
    // Validation runs before anything is stored or handed on, so a refused value leaves the option
    // as it was and the validator's message becomes the error.
    if (optionPtr->validateMethodPtr != nullptr) {
        result = RunOptionMethod(interp, infoPtr, optionPtr->validateMethodPtr, OptionNamespace(objectPtr, optionPtr),
                                 wordPtr, valuePtr);
    }
    // If the validate method deleted the object, there is nothing left to store in. The call ends
    // with success, and the caller makes its own ObjectGone test.
    if (result == RUX_OK && ObjectGone(objectPtr)) {
        Mivo_ReleaseData(optionPtr);
        return RUX_OK;
    }
    Rux_Obj *methodPtr = optionPtr->configureMethodPtr;
    Rux_Namespace *nsPtr = OptionNamespace(objectPtr, optionPtr);
    std::string methodName;
    // When the option names a variable that holds the method's name, that method is used in place
    // of configureMethodPtr. It is looked up among the commands of the object's class and runs in
    // the namespace of the class that defines it, which can differ from the option's class.
    if (result == RUX_OK && optionPtr->configureMethodVarPtr != nullptr) {
        const char *varName = Rux_GetString(optionPtr->configureMethodVarPtr);
        const char *name = MivoGetInstanceVar(interp, varName, nullptr, objectPtr, optionPtr->classPtr);
        if (name == nullptr) {
            result = SetError(interp, std::string("configure cannot get value for") + " configuremethodvar \"" +
                                          varName + "\"");
        } else {
            methodName = name;
            Rux_Obj *keyPtr = TableNameKey(name);
            Rux_HashEntry *hPtr =
                Rux_FindHashEntry(&objectPtr->classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
            Rux_DecrRefCount(keyPtr);
            if (hPtr == nullptr) {
                result = SetError(interp, "cannot find method \"" + methodName + "\" found in configuremethodvar");
            } else {
                nsPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr->classPtr->nsPtr;
                methodPtr = Rux_NewStringObj(methodName.data(), static_cast<int>(methodName.size()));
            }
        }
    }
    if (result == RUX_OK && methodPtr != nullptr) {
        // The method's name may be a new object with no reference or one that belongs to the
        // option. The reference frees the first kind after the call and keeps the second alive if
        // the method redefines the option.
        Rux_IncrRefCount(methodPtr);
        // When there is a configure method the value is not stored here: writing it to
        // mivo_options is left to that method. Only an option without one goes to the
        // MivoSetInstanceVar call below.
        result = RunOptionMethod(interp, infoPtr, methodPtr, nsPtr, wordPtr, valuePtr);
        Rux_DecrRefCount(methodPtr);
    } else if (result == RUX_OK &&
               MivoSetInstanceVar(interp, "mivo_options", Rux_GetString(optionPtr->namePtr), Rux_GetString(valuePtr),
                                  objectPtr, optionPtr->classPtr) == nullptr) {
        result = RUX_ERROR;
    }
    if (result == RUX_OK) {
        Rux_ResetResult(interp);
    }
    Mivo_ReleaseData(optionPtr);
    return result;
}

// RUX_CONTINUE hands the words in *unparsedPtr (the first word and the pairs
// left over) to the configure of public variables.

static int ExtendedConfigureHeld(Rux_Interp *interp, MivoObject *objectPtr, int objc, Rux_Obj *const objv[],
                                 std::vector<Rux_Obj *> *unparsedPtr);

// The object is held while its components run: one may delete it, and what
// is left of the call then stops.
static int ExtendedConfigure(Rux_Interp *interp, MivoObject *objectPtr, int objc, Rux_Obj *const objv[],
                             std::vector<Rux_Obj *> *unparsedPtr) {
    Mivo_PreserveData(objectPtr);
    int result = ExtendedConfigureHeld(interp, objectPtr, objc, objv, unparsedPtr);
    Mivo_ReleaseData(objectPtr);
    return result;
}

static MivoClass *OptionClass(MivoObject *objectPtr) {
    MivoClass *classPtr = objectPtr->infoPtr->currOptionClass;
    // While EvalForComponent asks this object on behalf of another, the noted class counts.
    // Otherwise it is the object's own class.
    return classPtr != nullptr ? classPtr : objectPtr->classPtr;
}

// Works in four stages: a "*" method delegation may take the whole call, a call without options
// lists them, a call for one option or one pair may go to a component, and what is left is applied
// pair by pair. RUX_CONTINUE means that public variables have still to be tried.
static int ExtendedConfigureHeld(Rux_Interp *interp, MivoObject *objectPtr, int objc, Rux_Obj *const objv[],
                                 std::vector<Rux_Obj *> *unparsedPtr) {
    MivoClass *classPtr = OptionClass(objectPtr);
    int passed = RUX_OK;
    if (PassToStarMethod(interp, objectPtr, classPtr, "configure", objc, objv, &passed)) {
        return passed;
    }
    if (objc == 1) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_HashSearch search;
        // Keeps the names already reported, so that an option kept from a component does not
        // appear a second time beside the object's own option of that name.
        Rux_HashTable seen;
        Rux_InitObjHashTable(&seen);
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->options, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *optionPtr = static_cast<MivoOption *>(Rux_GetHashValue(hPtr));
            int isNew = 0;
            Rux_CreateHashEntry(&seen, reinterpret_cast<const char *>(optionPtr->namePtr), &isNew);
            Rux_ListObjAppendElement(nullptr, listPtr, ReportOption(interp, optionPtr, objectPtr, true));
        }
        // Taken before the first component is asked, so that the list survives the scripts and can
        // be dropped on an early return.
        Rux_IncrRefCount(listPtr);
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->delegatedOptions, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *delegatedPtr = static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
            std::string value = ComponentValue(interp, objectPtr, delegatedPtr->componentPtr);
            // A component that is not yet created has nothing to report and is left out. In the
            // full listing this is no error, unlike a request for one option.
            if (value.empty()) {
                continue;
            }
            const bool star = std::strcmp(Rux_GetString(delegatedPtr->namePtr), "*") == 0;
            // For a named delegation one option is asked for, under its "as" name if it has one.
            // For "*" the component is asked for its complete list, so the call has two words and
            // the null third one is not passed.
            Rux_Obj *asPtr = star ? nullptr : delegatedPtr->asPtr != nullptr ? delegatedPtr->asPtr : delegatedPtr->namePtr;
            Rux_Obj *words[3] = {Rux_NewStringObj(value.data(), static_cast<int>(value.size())),
                                 Rux_NewStringObj("configure", -1), asPtr};
            int result = MivoEvalWordArray(interp, star ? 2 : 3, words);
            // A component may fail, or may delete this object while it answers. In both cases the
            // table being walked can no longer be trusted, so the listing is given up and the
            // component's result code returned.
            if (result != RUX_OK || ObjectGone(objectPtr)) {
                Rux_DeleteHashTable(&seen);
                Rux_DecrRefCount(listPtr);
                return result;
            }
            Rux_Obj *reportsPtr = Rux_GetObjResult(interp);
            Rux_IncrRefCount(reportsPtr);
            int reportCount = 0;
            Rux_Obj **reports = nullptr;
            // The full answer of a "*" component is a list of reports, whereas the answer for one
            // option is itself a single report. Pointing reports at that one object lets the same
            // loop serve both.
            if (star) {
                Rux_ListObjGetElements(nullptr, reportsPtr, &reportCount, &reports);
            } else {
                reportCount = 1;
                reports = &reportsPtr;
            }
            for (int i = 0; i < reportCount; i++) {
                int wordCount = 0;
                Rux_Obj **reportWords = nullptr;
                // Skips what is not a proper list, an empty report and an option that the
                // delegation excepts. A "*" delegation that excepts -bg thus leaves -bg out,
                // although the component reports it.
                if (Rux_ListObjGetElements(nullptr, reports[i], &wordCount, &reportWords) != RUX_OK || wordCount == 0 ||
                    Rux_FindHashEntry(&delegatedPtr->exceptions, reinterpret_cast<const char *>(reportWords[0])) !=
                        nullptr) {
                    continue;
                }
                MivoComponent *componentPtr = delegatedPtr->componentPtr;
                // Once a component keeps options, only those kept are shown, and each at most
                // once. Marking the name in seen and finding it already there drops the later
                // report. Components that do not keep options skip this test.
                if (componentPtr->keepsOptions) {
                    Rux_Obj *namePtr = star ? reportWords[0] : delegatedPtr->namePtr;
                    int isNew = 0;
                    if (Rux_FindHashEntry(&componentPtr->keptOptions, reinterpret_cast<const char *>(namePtr)) ==
                        nullptr) {
                        continue;
                    }
                    Rux_CreateHashEntry(&seen, reinterpret_cast<const char *>(namePtr), &isNew);
                    if (!isNew) {
                        continue;
                    }
                }
                if (!star && delegatedPtr->asPtr != nullptr) {
                    // Reported under the delegating option's own names.
                    Rux_Obj *renamedPtr = Rux_NewListObj(0, nullptr);
                    Rux_Obj *names[3] = {delegatedPtr->namePtr, delegatedPtr->resourceNamePtr, delegatedPtr->classNamePtr};
                    Rux_ListObjReplace(nullptr, renamedPtr, 0, 0, 3, names);
                    // The first three words were replaced by the delegating option's names, and
                    // the rest, default and current value, are the component's. From a report of
                    // five words, two are copied.
                    if (wordCount > 3) {
                        Rux_ListObjReplace(nullptr, renamedPtr, 3, 0, wordCount - 3, reportWords + 3);
                    }
                    Rux_ListObjAppendElement(nullptr, listPtr, renamedPtr);
                    continue;
                }
                Rux_ListObjAppendElement(nullptr, listPtr, reports[i]);
            }
            Rux_DecrRefCount(reportsPtr);
        }
        Rux_DeleteHashTable(&seen);
        Rux_SetObjResult(interp, listPtr);
        Rux_DecrRefCount(listPtr);
        return RUX_OK;
    }
    bool star = false;
    MivoDelegatedOption *delegatedPtr = ObjectDelegation(objectPtr, objv[1], &star);
    MivoOption *optionPtr = ObjectOption(objectPtr, objv[1]);
    // The object's own record is set aside only if the component keeps the option and no class in
    // the hierarchy defines it. An option that a class declares for itself therefore stays the
    // object's.
    if (delegatedPtr != nullptr && delegatedPtr->componentPtr != nullptr && delegatedPtr->componentPtr->keepsOptions &&
        Rux_FindHashEntry(&delegatedPtr->componentPtr->keptOptions, reinterpret_cast<const char *>(objv[1])) !=
            nullptr &&
        !MivoOptionInHierarchy(classPtr, objv[1])) {
        // A kept option is the component's, whatever the object holds.
        optionPtr = nullptr;
    }
    // One option or one pair that the object does not hold itself goes straight to the component,
    // whose answer becomes the result of this call. Calls with more words go to the loop below,
    // since their pairs may belong to different components.
    if (objc <= 3 && delegatedPtr != nullptr && optionPtr == nullptr) {
        std::string value = ComponentValue(interp, objectPtr, delegatedPtr->componentPtr);
        if (value.empty()) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "INTERNAL ERROR component \"", Rux_GetString(delegatedPtr->componentPtr->namePtr),
                             "\" not found", " or not set in MivoExtendedConfigure delegated option", nullptr);
            return RUX_ERROR;
        }
        // An "as" name applies to a delegation by name only. Under "*" the option is passed on as
        // typed, and no delegation is noted, so the component reports it under its own names.
        Rux_Obj *asPtr = !star && delegatedPtr->asPtr != nullptr ? delegatedPtr->asPtr : objv[1];
        return AskComponent(interp, objectPtr, star ? nullptr : delegatedPtr, value, "configure", asPtr,
                            objc == 3 ? objv[2] : nullptr);
    }
    if (objc == 2) {
        MivoObjectInfo *infoPtr = objectPtr->infoPtr;
        MivoDelegatedOption *savedPtr = infoPtr->currDelegatedOption;
        if (optionPtr == nullptr) {
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->options, reinterpret_cast<const char *>(objv[1]));
            if (hPtr == nullptr) {
                // The option is unknown here. unparsedPtr is still empty, so Mivo_BiConfigureCmd
                // goes on with the original words and looks for a public variable.
                return RUX_CONTINUE;
            }
            optionPtr = static_cast<MivoOption *>(Rux_GetHashValue(hPtr));
            // The option was found in the class and not in the object, so its report must bear its
            // own names. The delegation noted for the outer call is set aside and put back right
            // after the report is built.
            infoPtr->currDelegatedOption = nullptr;
        }
        Rux_SetObjResult(interp, ReportOption(interp, optionPtr, objectPtr, false));
        infoPtr->currDelegatedOption = savedPtr;
        return RUX_OK;
    }
    // Each pair goes to the first taker: an option of the object, then a delegation of that exact
    // name, and otherwise the list of unparsed words. Pairs applied before an error remain
    // applied.
    for (int i = 1; i < objc; i += 2) {
        if (i + 1 >= objc) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "need option value pair", nullptr);
            return RUX_ERROR;
        }
        optionPtr = ObjectOption(objectPtr, objv[i]);
        if (optionPtr != nullptr) {
            int result = SetOwnOption(interp, objectPtr, optionPtr, objv[i], objv[i + 1]);
            // A handler that deleted the object ends the loop with its own result, because the
            // next pair would be looked up in the tables of an object that is gone.
            if (result != RUX_OK || ObjectGone(objectPtr)) {
                return result;
            }
            continue;
        }
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(objv[i]));
        if (hPtr != nullptr) {
            delegatedPtr = static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
            std::string value = ComponentValue(interp, objectPtr, delegatedPtr->componentPtr);
            if (value.empty()) {
                Rux_ResetResult(interp);
                Rux_AppendResult(interp, "INTERNAL ERROR component not ", "found or not set in MivoExtendedConfigure ",
                                 "delegated option", nullptr);
                return RUX_ERROR;
            }
            Rux_Obj *asPtr = delegatedPtr->asPtr != nullptr ? delegatedPtr->asPtr : objv[i];
            int result = AskComponent(interp, objectPtr, delegatedPtr, value, "configure", asPtr, objv[i + 1]);
            if (result != RUX_OK || ObjectGone(objectPtr)) {
                return result;
            }
            continue;
        }
        // The first word is copied once, so that the leftovers have the shape of a configure call
        // again. From configure -a 1 -b 2 with only -a known here, they are configure -b 2.
        if (unparsedPtr->empty()) {
            unparsedPtr->push_back(objv[0]);
        }
        unparsedPtr->push_back(objv[i]);
        unparsedPtr->push_back(objv[i + 1]);
    }
    return unparsedPtr->empty() ? RUX_OK : RUX_CONTINUE;
}

static int ExtendedCget(Rux_Interp *interp, MivoObject *objectPtr, Rux_Obj *wordPtr) {
    // PassToStarMethod reads its words from the second on, so the first can be null.
    Rux_Obj *const words[2] = {nullptr, wordPtr};
    int passed = RUX_OK;
    if (PassToStarMethod(interp, objectPtr, OptionClass(objectPtr), "cget", 2, words, &passed)) {
        return passed;
    }
    bool star = false;
    MivoDelegatedOption *delegatedPtr = ObjectDelegation(objectPtr, wordPtr, &star);
    MivoOption *optionPtr = ObjectOption(objectPtr, wordPtr);
    // An option that the object holds itself wins over a delegation. Only one it does not hold is
    // asked of the component, and then an unset component is an error, as there is no value to
    // give.
    if (delegatedPtr != nullptr && optionPtr == nullptr) {
        std::string value = ComponentValue(interp, objectPtr, delegatedPtr->componentPtr);
        if (value.empty()) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "component \"", Rux_GetString(delegatedPtr->componentPtr->namePtr),
                             "\" is undefined, needed for option \"", Rux_GetString(wordPtr), "\"", nullptr);
            return RUX_ERROR;
        }
        Rux_Obj *asPtr = !star && delegatedPtr->asPtr != nullptr ? delegatedPtr->asPtr : wordPtr;
        return AskComponent(interp, objectPtr, star ? nullptr : delegatedPtr, value, "cget", asPtr, nullptr);
    }
    if (optionPtr == nullptr) {
        // Neither an option nor a delegation: Mivo_BiCgetCmd then tries the name as a public
        // variable.
        return RUX_CONTINUE;
    }
    // A cget method computes the answer, so the stored value in mivo_options is not consulted when
    // there is one.
    if (optionPtr->cgetMethodPtr != nullptr) {
        Rux_Obj *words[2] = {optionPtr->cgetMethodPtr, wordPtr};
        return RunOptionHandler(interp, objectPtr->infoPtr, 2, words);
    }
    const char *value = Rux_GetVar2(interp, OptionsArray(objectPtr).c_str(), Rux_GetString(optionPtr->namePtr), 0);
    Rux_SetObjResult(interp, Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1));
    return RUX_OK;
}

int Mivo_BiConfigureCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        return ConfigureUsage(interp);
    }
    MivoClass *classPtr = objectPtr->classPtr;
    // Declared out here because objv may be pointed at its data below. Inside the block it would
    // be destroyed while those words are still in use.
    std::vector<Rux_Obj *> unparsed;
    // Classes of the MIVO_CLASS kind have only public variables and skip the option stage. For the
    // others RUX_CONTINUE leads on to the variables, either with the leftover pairs or with the
    // original words if none were collected.
    if (!(classPtr->flags & MIVO_CLASS)) {
        int code = ExtendedConfigure(interp, objectPtr, objc, objv, &unparsed);
        if (code != RUX_CONTINUE) {
            return code;
        }
        if (!unparsed.empty()) {
            objc = static_cast<int>(unparsed.size());
            objv = unparsed.data();
        }
    }
    int result = RUX_OK;
    if (objc == 1) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Mivo_HierIter iter;
        Mivo_InitHierIter(&iter, classPtr);
        // The listing covers the class and its bases, and a variable is reported once for each
        // class that declares it. The result is set after the walk, because MivoReportPublicOpt
        // clears the interpreter's result each time.
        for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr; hPtr = Mivo_AdvanceHierIter(&iter)) {
            Rux_HashSearch search;
            for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&hPtr->variables, &search); entryPtr != nullptr;
                 entryPtr = Rux_NextHashEntry(&search)) {
                auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(entryPtr));
                if (variablePtr->protection == MIVO_PUBLIC) {
                    Rux_ListObjAppendElement(nullptr, listPtr, MivoReportPublicOpt(interp, variablePtr, objectPtr));
                }
            }
        }
        Mivo_DeleteHierIter(&iter);
        Rux_SetObjResult(interp, listPtr);
    } else if (objc == 2) {
        const char *word = Rux_GetString(objv[1]);
        if (word[0] != '-') {
            result = ConfigureUsage(interp);
        } else if (MivoVariable *variablePtr = PublicVariable(classPtr, word + 1)) {
            Rux_SetObjResult(interp, MivoReportPublicOpt(interp, variablePtr, objectPtr));
        } else {
            result = UnknownOption(interp, objv[1]);
        }
    } else {
        result = ConfigurePairs(interp, objectPtr, classPtr, objc, objv);
    }
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    if (infoPtr->unparsedObjc > 0) {
        Rux_Free(reinterpret_cast<char *>(infoPtr->unparsedObjv));
        // The count is cleared together with the pointer: it is what the test above looks at, so
        // the array is not freed again by a later configure.
        infoPtr->unparsedObjc = 0;
        infoPtr->unparsedObjv = nullptr;
    }
    return result;
}

int Mivo_BiCgetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr || objc != 2) {
        Rux_AppendResult(interp, "improper usage: should be \"object cget -option\"", nullptr);
        return RUX_ERROR;
    }
    if (!(objectPtr->classPtr->flags & MIVO_CLASS)) {
        int code = ExtendedCget(interp, objectPtr, objv[1]);
        if (code != RUX_CONTINUE) {
            return code;
        }
    }
    const char *word = Rux_GetString(objv[1]);
    // The first character is dropped before the lookup. The test for an empty word comes first,
    // because word + 1 would otherwise point behind the closing zero.
    MivoVariable *variablePtr = word[0] != '\0' ? PublicVariable(objectPtr->classPtr, word + 1) : nullptr;
    if (variablePtr == nullptr) {
        return UnknownOption(interp, objv[1]);
    }
    const char *value = Mivo_GetInstanceVar(interp, Rux_GetString(variablePtr->namePtr), objectPtr,
                                            variablePtr->classPtr);
    Rux_SetObjResult(interp, Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1));
    return RUX_OK;
}

int Mivo_BiChainCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Hands the work to NRBiChainCmd through the interpreter's non-recursive call interface, so
    // chain can also be used where a plain command procedure is expected.
    return Rux_NRCallObjProc(interp, NRBiChainCmd, clientData, objc, objv);
}

int MivoExtendedSetGet(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr || objc < 2) {
        return SetError(interp, "improper usage: should be \"object setget varName ?value?\"");
    }
    // Only names declared as method variables can be reached this way. Any other variable of the
    // object is refused by name, even if it exists.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->methodVariables, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        return SetError(interp, std::string("no such methodvariable \"") + Rux_GetString(objv[1]) + "\"");
    }
    auto *recordPtr = static_cast<MivoMethodVariable *>(Rux_GetHashValue(hPtr));
    // The record leads to the class that declared the variable, and both the read and the write
    // use that class, so a derived object reaches the right one of two variables with the same
    // name.
    MivoClass *classPtr = recordPtr->classPtr;
    const char *name = Rux_GetString(objv[1]);
    if (objc == 2) {
        const char *value = MivoGetInstanceVar(interp, name, nullptr, objectPtr, classPtr);
        if (value == nullptr) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, Rux_NewStringObj(value, -1));
        return RUX_OK;
    }
    // Taken before the callback, since both records are looked at after it: the object's table of
    // objects and the class's flags decide whether the value may still be stored.
    Mivo_PreserveData(objectPtr);
    Mivo_PreserveData(classPtr);
    int result = RUX_OK;
    bool store = true;
    if (recordPtr->callbackPtr != nullptr) {
        // The callback gets the variable's name and the new value before anything is stored, so a
        // read of the variable inside it still gives the old value.
        Rux_Obj *words[3] = {recordPtr->callbackPtr, objv[1], objv[2]};
        result = MivoEvalWordArray(interp, 3, words);
        // The callback vetoes the change only by returning the integer 0. An answer that is no
        // integer, such as an empty one, leaves keep at 1 and the value is stored. A veto is no
        // error: the call succeeds with an empty result.
        long keep = 1;
        if (result == RUX_OK && Rux_GetLongFromObj(nullptr, Rux_GetObjResult(interp), &keep) == RUX_OK && keep == 0) {
            store = false;
        }
        // The callback may have deleted the object or its class.
        if (result == RUX_OK && (Rux_FindHashEntry(&objectPtr->infoPtr->objects,
                                                   reinterpret_cast<const char *>(objectPtr)) == nullptr ||
                                 (classPtr->flags & MIVO_CLASS_IS_DELETED))) {
            store = false;
        }
    }
    if (result == RUX_OK && store) {
        result = MivoSetInstanceVar(interp, name, nullptr, Rux_GetString(objv[2]), objectPtr, classPtr) != nullptr
                     ? RUX_OK
                     : RUX_ERROR;
    }
    if (result == RUX_OK) {
        Rux_ResetResult(interp);
    }
    Mivo_ReleaseData(classPtr);
    Mivo_ReleaseData(objectPtr);
    return result;
}

// Looks at the options declared by the class and its bases, not at those an object gained later.
// ExtendedConfigureHeld relies on that to tell a declared option from one that was only kept from
// a component.
bool MivoOptionInHierarchy(MivoClass *classPtr, Rux_Obj *namePtr) {
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    bool found = false;
    for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr && !found; hPtr = Mivo_AdvanceHierIter(&iter)) {
        found = Rux_FindHashEntry(&hPtr->options, reinterpret_cast<const char *>(namePtr)) != nullptr;
    }
    Mivo_DeleteHierIter(&iter);
    return found;
}

} // extern "C"

// ------------------------------------------------------------------
// Components, destroy, instances, the my-commands and the hull commands
// of types, widgets, widget adaptors and extended classes.  The widget
// forms of these commands come from the script library: the native ones
// load it and call again by the same name.

namespace {

constexpr const char *kVariablesNs = "::mivo::internal::variables";
constexpr int kComponentKinds = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR;
// Wider than kComponentKinds by MIVO_ECLASS. Destroy accepts this set, while installcomponent
// accepts only the narrower one.
constexpr int kExtendedKinds = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR | MIVO_ECLASS;

// The loader of a widget script.  It names itself after the file, removes
// itself, and searches the library directory alone once ::mivo::library is
// set; every word of a path goes through list, so no directory runs as code.
constexpr const char *kLoaderScript = R"script(
namespace eval ::mivo {
    proc _find_@KIND@_init {} {
        rename _find_@KIND@_init {}
        global env rux_library rux_platform rux_pkgPath
        variable library
        variable patchLevel
        if {[info exists library]} {
            set dirs [list $library]
        } else {
            if {![catch {uplevel #0 [list source -rsrc mivo]}]} {
                return
            }
            set dirs {}
            if {[info exists env(MIVO_LIBRARY)]} {
                lappend dirs $env(MIVO_LIBRARY)
            }
            if {[info exists rux_library]} {
                lappend dirs [file join [file dirname $rux_library] mivo$patchLevel]
            }
            set bindir [file dirname [info nameofexecutable]]
            lappend dirs [file join . library] [file join $bindir .. lib mivo$patchLevel] \
                [file join $bindir .. library] [file join $bindir .. .. library] \
                [file join $bindir .. .. mivo library] [file join $bindir .. .. .. mivo library] \
                [file join $bindir .. .. mivo-ng mivo library]
            set paths [expr {[info exists rux_pkgPath] ? $rux_pkgPath : {}}]
            set unix [expr {[info exists rux_platform(platform)] && $rux_platform(platform) eq "unix"}]
            if {$unix && [info exists rux_platform(os)] && $rux_platform(os) eq "Darwin"} {
                foreach d $paths {
                    lappend dirs [file join $d mivo$patchLevel]
                }
            }
            if {$unix} {
                foreach d $paths {
                    lappend dirs $d [file join $d mivo$patchLevel]
                }
            }
        }
        foreach i $dirs {
            set library $i
            if {![catch {uplevel #0 [list source [file join $i @FILE@]]} msg]} {
                return
            }
            @REPORT@
        }
        error "Can't find a usable @FILE@ in the following directories:\n    $dirs\nThis probably means that Mivo/Rux weren't installed properly.\nIf you know where the Mivo library directory was installed,\nyou can set the environment variable MIVO_LIBRARY to point\nto the library directory.\n"
    }
    _find_@KIND@_init
}
)script";

// The order of the members matters: callers unpack it as [ok, classPtr, objectPtr]. Even when ok
// is true objectPtr may be null, as in a type method, so callers that need an object test for it
// separately.
struct ContextOf {
    bool ok;
    MivoClass *classPtr;
    MivoObject *objectPtr;
};

// The running method's class and object; false with the message set.
ContextOf Context(Rux_Interp *interp) {
    ContextOf context{false, nullptr, nullptr};
    context.ok = Mivo_GetContext(interp, &context.classPtr, &context.objectPtr) == RUX_OK;
    return context;
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, so a replacement that contains the marker is
    // not replaced again and the loop ends. The marker must not be empty, since an empty text is
    // found at every position.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

int Fail(Rux_Interp *interp, const std::string &message) {
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewStringObj(message.data(), static_cast<int>(message.size())));
    return RUX_ERROR;
}

std::string Text(Rux_Obj *objPtr) { return Rux_GetString(objPtr); }

int EvalWords(Rux_Interp *interp, std::vector<Rux_Obj *> words) {
    return MivoEvalWordArray(interp, static_cast<int>(words.size()), words.data());
}

Rux_Obj *NewText(const std::string &text) { return Rux_NewStringObj(text.data(), static_cast<int>(text.size())); }

// Asked of the interpreter when needed and not remembered, so a command that was renamed is
// reached by its present name. The text is copied before the object that held it is released.
std::string CommandFullName(Rux_Interp *interp, Rux_Command *cmdPtr) {
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_IncrRefCount(namePtr);
    Rux_GetCommandFullName(interp, cmdPtr, namePtr);
    std::string name = Rux_GetString(namePtr);
    Rux_DecrRefCount(namePtr);
    return name;
}

int NoContextClass(Rux_Interp *interp, MivoObject *objectPtr) {
    // An object whose command is already gone is reported with an empty name, because without the
    // command there is no name to ask for.
    std::string name = objectPtr != nullptr && objectPtr->accessCmd != nullptr
                           ? Rux_GetCommandName(interp, objectPtr->accessCmd)
                           : "";
    return Fail(interp, "cannot find context class for object \"" + name + "\"");
}

// A list of a first word, then the call's words from the given one on.
Rux_Obj *PrefixList(Rux_Obj *firstPtr, int objc, Rux_Obj *const objv[], int from) {
    // The list has no reference yet and is taken over by the result it is set as. With first word
    // ::ns::A, the call mytypemethod show x and from 1, it is ::ns::A show x. When from is not
    // below objc, the list has just the first word.
    Rux_Obj *listPtr = Rux_NewListObj(1, &firstPtr);
    if (from < objc) {
        Rux_ListObjReplace(nullptr, listPtr, 1, 0, objc - from, objv + from);
    }
    return listPtr;
}

int CallInstance(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return Fail(interp, "wrong # args: should be \"" + Text(objv[0]) + " <instanceName>");
    }
    // The key is the instance name that mymethod put in the callback, not the command's name. The
    // command is looked up from the record, so a callback still reaches an object that has been
    // renamed since.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->instances, reinterpret_cast<const char *>(objv[1]));
    auto *objectPtr = hPtr != nullptr ? static_cast<MivoObject *>(Rux_GetHashValue(hPtr)) : nullptr;
    // An object whose command is already gone is no longer an instance.
    if (objectPtr == nullptr || objectPtr->accessCmd == nullptr) {
        return Fail(interp, "no such instanceName \"" + Text(objv[1]) + "\"");
    }
    std::vector<Rux_Obj *> words{NewText(CommandFullName(interp, objectPtr->accessCmd))};
    // The words after the instance name are passed on as they are. callinstance with the instance
    // name, add and 5 runs the object's command with add 5. With no further words the command is
    // called alone.
    words.insert(words.end(), objv + 2, objv + objc);
    return EvalWords(interp, words);
}

int LoadHullScript(MivoObjectInfo *infoPtr, Rux_Interp *interp) {
    // The flag lives in the interpreter's record, so the script is loaded once for each
    // interpreter and not once for each class or object.
    return MivoLoadWidgetScript(interp, "mivoHullCmds.rux", &infoPtr->hullScriptLoaded);
}

// The hull commands that the script library answers: once it is loaded the
// call is made again, and the library's command of that name takes it.
int HullRedispatch(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The context is asked for before the script is loaded, so a call from outside a class fails
    // without loading anything. The class and object themselves are not used.
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (LoadHullScript(static_cast<MivoObjectInfo *>(clientData), interp) != RUX_OK) {
        return RUX_ERROR;
    }
    // The same words are evaluated again, so the name in objv[0] must by now lead to the library's
    // command. The load in front of this call is therefore essential, and it costs only a test of
    // the flag on later calls.
    return MivoEvalWordArray(interp, objc, objv);
}

// A name of the form that my-commands return: the class namespace, "::"
// and the word, followed by the rest of the call's words.
int ClassQualifiedList(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *usage) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        return Fail(interp, usage);
    }
    // Inside class ::ns::A the call myproc show x gives the list ::ns::A::show x. The word is
    // joined to the namespace without a check that such a proc or variable exists.
    Rux_Obj *namePtr = NewText(std::string(classPtr->nsPtr->fullName) + "::" + Text(objv[1]));
    Rux_SetObjResult(interp, PrefixList(namePtr, objc, objv, 2));
    return RUX_OK;
}

// The context object's instance name, or null with the message set.
Rux_Obj *InstanceName(Rux_Interp *interp, MivoObject *objectPtr) {
    // The table is keyed by the object's address and not by a name. The object returned belongs to
    // the table and comes without a new reference, so a caller must not release it.
    Rux_HashEntry *hPtr =
        Rux_FindHashEntry(&objectPtr->infoPtr->instanceNames, reinterpret_cast<const char *>(objectPtr));
    if (hPtr == nullptr) {
        Fail(interp, "cannot find context object in objectInstances");
        return nullptr;
    }
    return static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
}

bool ObjectLive(MivoObject *objectPtr) {
    // The counterpart of ObjectGone, with the same condition: the object's memory must be held by
    // the caller, since the table is reached through it.
    return Rux_FindHashEntry(&objectPtr->infoPtr->objects, reinterpret_cast<const char *>(objectPtr)) != nullptr;
}

// One option kept of a component: recorded as kept, delegated when the
// object has no delegation for it yet, and its value read once from the
// component into the object's options array.
void KeepOption(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, MivoComponent *componentPtr,
                Rux_Obj *optionPtr) {
    int isNew = 0;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(&componentPtr->keptOptions, reinterpret_cast<const char *>(optionPtr), &isNew);
    // The table's reference is taken only for a new entry. Keeping the same option twice changes
    // nothing and takes no second reference.
    if (isNew) {
        Rux_IncrRefCount(optionPtr);
        Rux_SetHashValue(hPtr, optionPtr);
    }
    if (Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(optionPtr)) != nullptr) {
        // An existing delegation is left alone, with its own component and names, and the
        // component is not asked for the value again.
        return;
    }
    auto *recordPtr = reinterpret_cast<MivoDelegatedOption *>(Rux_Alloc(sizeof(MivoDelegatedOption)));
    // Zeroed memory means that there is no "as", resource or class name, so the option is passed
    // to the component under its own name. The table of exceptions has to be set up all the same,
    // because the configure listing searches it.
    std::memset(recordPtr, 0, sizeof(MivoDelegatedOption));
    Rux_InitObjHashTable(&recordPtr->exceptions);
    recordPtr->namePtr = optionPtr;
    Rux_IncrRefCount(optionPtr);
    recordPtr->componentPtr = componentPtr;
    // The hold is the object's, given up when it is freed.
    Mivo_PreserveData(recordPtr);
    Mivo_EventuallyFree(recordPtr, MivoDeleteDelegatedOption);
    hPtr = Rux_CreateHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(recordPtr->namePtr),
                               &isNew);
    Rux_SetHashValue(hPtr, recordPtr);
    const char *value = MivoGetInstanceVar(interp, Rux_GetString(componentPtr->namePtr), nullptr, objectPtr, classPtr);
    // With a component that is still empty the delegation stands but no value is read, and the
    // option is missing from mivo_options for now.
    if (value == nullptr || value[0] == '\0') {
        Rux_ResetResult(interp);
        return;
    }
    // The component's value is a command name, asked as a word.
    if (EvalWords(interp, {Rux_NewStringObj(value, -1), Rux_NewStringObj("cget", -1), optionPtr}) == RUX_OK &&
        ObjectLive(objectPtr)) {
        // The answer is copied before the variable is written, because a trace on the array may
        // change the interpreter's result. A component that fails leaves no value, and its message
        // is cleared below.
        std::string text = Rux_GetStringResult(interp);
        Rux_SetVar2(interp, OptionsArray(objectPtr).c_str(), Rux_GetString(optionPtr), text.c_str(), 0);
    }
    Rux_ResetResult(interp);
}

} // namespace

extern "C" {

int MivoLoadWidgetScript(Rux_Interp *interp, const char *fileName, int *loadedPtr) {
    if (*loadedPtr) {
        // Checked first, so calling this before each use is cheap. The flag is set only after a
        // successful load, and a failed one is therefore tried again at the next call.
        return RUX_OK;
    }
    const bool hull = std::strcmp(fileName, "mivoHullCmds.rux") == 0;
    std::string script = kLoaderScript;
    // The markers in the template are filled in here. For mivoHullCmds.rux the loader is
    // _find_hull_init and prints the error of each directory that did not work; for any other file
    // it is _find_widget_init and stays quiet until all directories have failed.
    ReplaceAll(script, "@KIND@", hull ? "hull" : "widget");
    ReplaceAll(script, "@FILE@", fileName);
    ReplaceAll(script, "@REPORT@", hull ? "puts stderr \"MSG!$msg!\"" : "");
    int result = Rux_EvalEx(interp, script.c_str(), static_cast<int>(script.size()), 0);
    if (result == RUX_OK) {
        *loadedPtr = 1;
    }
    return result;
}

int Mivo_BiInstallComponentCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        return Fail(interp, "improper usage: should be \"object installcomponent \"");
    }
    if (objc < 5) {
        // Drops the first two characters of the command's name, so ::a::b is shown as a::b. A name
        // of two characters or fewer is shown as nothing and not read past its end.
        const char *first = Rux_GetString(objv[0]);
        return Fail(interp, std::string("wrong # args: should be \"") + (std::strlen(first) > 2 ? first + 2 : "") +
                                " <componentName> using <widgetClassName> <widgetPathName>"
                                " ?-option value -option value ...?\"");
    }
    if (classPtr == nullptr) {
        return NoContextClass(interp, objectPtr);
    }
    if (!(classPtr->flags & kComponentKinds)) {
        return Fail(interp, "no such method \"installcomponent\"");
    }
    if (Rux_FindHashEntry(&classPtr->components, reinterpret_cast<const char *>(objv[1])) == nullptr) {
        // A name that is no component of the class is an error only if the object delegates
        // options. With none delegated, the call succeeds and does nothing.
        if (objectPtr->delegatedOptions.numEntries == 0) {
            return RUX_OK;
        }
        return Fail(interp, "class \"" + Text(classPtr->namePtr) + "\" has no component \"" + Text(objv[1]) + "\"");
    }
    if (classPtr->flags & MIVO_TYPE) {
        if (std::strcmp(Rux_GetString(objv[2]), "using") != 0) {
            return Fail(interp, "usage: installcomponent <componentName> using <widgetType> <widgetPath> "
                                "?-option value ...?");
        }
        // The script below may delete the class: its variable's name is
        // made first.
        std::string varName = std::string(kVariablesNs) + Text(classPtr->fullNamePtr) + "::" + Text(objv[1]);
        // A type creates its component by running the words from the fourth on. installcomponent c
        // using button .b -text x runs button .b -text x, and what that returns is stored as the
        // component's value.
        int result = Rux_EvalObjv(interp, objc - 3, objv + 3, 0);
        if (result != RUX_OK) {
            return result;
        }
        // Copied before the write, which may run traces that replace the result. The result is
        // then cleared, so the command itself returns nothing.
        std::string created = Rux_GetStringResult(interp);
        Rux_SetVar2(interp, varName.c_str(), nullptr, created.c_str(), 0);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // For the widget kinds the call goes to the command of this name in ::mivo::builtin, under its
    // full name so that a method of the same name in the class is not found instead.
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::mivo::builtin::installcomponent", -1)};
    words.insert(words.end(), objv + 1, objv + objc);
    return EvalWords(interp, words);
}

int Mivo_BiDestroyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (classPtr == nullptr) {
        return NoContextClass(interp, objectPtr);
    }
    // With arguments, or in a class of another kind, the call is meant for the global destroy
    // command. destroy .a .b is run as uplevel #0 destroy .a .b, outside the class's namespace,
    // where the name would lead back to this method.
    if (objc > 1 || !(classPtr->flags & kExtendedKinds)) {
        std::vector<Rux_Obj *> words{Rux_NewStringObj("uplevel", -1), Rux_NewStringObj("#0", -1),
                                     Rux_NewStringObj("destroy", -1)};
        words.insert(words.end(), objv + 1, objv + objc);
        return EvalWords(interp, words);
    }
    if (objectPtr != nullptr) {
        // Deleting the command runs the destructors; a second destroy of
        // an object whose command is already gone has nothing left to do.
        if (objectPtr->accessCmd != nullptr) {
            // The name is copied into a string first, because the rename to an empty name deletes
            // the command and with it the object.
            std::string name = CommandFullName(interp, objectPtr->accessCmd);
            Mivo_RenameCommand(interp, name.c_str(), "");
        }
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // With no object the call came from the type itself, and what is destroyed is the class. It is
    // held, because this very method belongs to it and is still running.
    Mivo_PreserveData(classPtr);
    int result = Mivo_DeleteClass(interp, classPtr);
    Mivo_ReleaseData(classPtr);
    return result;
}

// Callbacks made by mymethod run from anywhere, so the instance is found
// through the interpreter's record, not through a class context.
int Mivo_BiCallInstanceCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return CallInstance(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv);
}

int Mivo_BiGetInstanceVarCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Shares CallInstance with callinstance, so the words after the instance name are a call to
    // the object and not a direct look at a variable.
    return CallInstance(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv);
}

int Mivo_BiMyTypeMethodCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        return Fail(interp, "usage: mytypemethod <name>");
    }
    // The class's namespace is also the name of its command, so the list can be run from anywhere:
    // mytypemethod show x in ::ns::A gives ::ns::A show x. The method's name is included because
    // the copy starts at the second word.
    Rux_SetObjResult(interp, PrefixList(Rux_NewStringObj(classPtr->nsPtr->fullName, -1), objc, objv, 1));
    return RUX_OK;
}

int Mivo_BiMyMethodCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    // In a type method there is no instance to call back, so the answer is an empty list and not
    // an error. Mivo_BiMyVarCmd does the same.
    if (objectPtr == nullptr) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    Rux_Obj *instancePtr = InstanceName(interp, objectPtr);
    if (instancePtr == nullptr) {
        return RUX_ERROR;
    }
    // The list names the instance and not its command. mymethod add 5 gives
    // ::mivo::builtin::callinstance, the instance name, add and 5, and the command is found only
    // when the callback runs. Built as a list, arguments with spaces stay single words.
    Rux_Obj *words[2] = {Rux_NewStringObj("::mivo::builtin::callinstance", -1), instancePtr};
    Rux_Obj *listPtr = Rux_NewListObj(2, words);
    if (objc > 1) {
        Rux_ListObjReplace(nullptr, listPtr, 2, 0, objc - 1, objv + 1);
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int Mivo_BiMyProcCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ClassQualifiedList(interp, objc, objv, "usage: myproc <name>");
}

int Mivo_BiMyTypeVarCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ClassQualifiedList(interp, objc, objv, "usage: mytypevar <name>");
}

// The variable of the running method's class in this object, named so that
// it reads the same from every namespace: its class's full name takes the
// place of the simple one, which would miss the variable of a class inside
// a namespace.
int Mivo_BiMyVarCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // Asked only as a check that the object is registered: the name itself is not used, and the
    // error message is already set.
    if (InstanceName(interp, objectPtr) == nullptr) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        return Fail(interp, "usage: myvar <name>");
    }
    Rux_SetObjResult(interp, NewText(Text(objectPtr->varsNsNamePtr) + Text(classPtr->fullNamePtr) + "::" +
                                     Text(objv[1])));
    return RUX_OK;
}

int Mivo_BiMivoHullCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    const char *value = objectPtr != nullptr ? MivoGetInstanceVar(interp, "mivo_hull", nullptr, objectPtr, classPtr)
                                             : nullptr;
    // A missing object or an unset variable gives an empty answer and not an error. The value is
    // copied before the reset, which clears any message left by a failed read.
    std::string hull = value != nullptr ? value : "";
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, NewText(hull));
    return RUX_OK;
}

int Mivo_BiCreateHullCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // createhull, setupcomponent and mivo_initoptions share this path. They differ only in the
    // name in objv[0], which picks the library's command when the call is repeated.
    return HullRedispatch(clientData, interp, objc, objv);
}

int Mivo_BiSetupComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return HullRedispatch(clientData, interp, objc, objv);
}

int Mivo_BiInitOptionsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return HullRedispatch(clientData, interp, objc, objv);
}

int Mivo_BiKeepComponentOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The script is loaded even though the work below is done natively, and this happens before
    // the context is checked, unlike in HullRedispatch.
    if (LoadHullScript(static_cast<MivoObjectInfo *>(clientData), interp) != RUX_OK) {
        return RUX_ERROR;
    }
    auto [ok, classPtr, objectPtr] = Context(interp);
    if (!ok) {
        return RUX_ERROR;
    }
    if (objc < 3) {
        return Fail(interp, "wrong # args, should be: keepcomponentoption component option ?option ...?");
    }
    if (objectPtr == nullptr) {
        return RUX_OK;
    }
    // Searched in the object's own table of components, which includes what its classes gave it,
    // and not in the table of the running class.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->components, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        return Fail(interp, "keepcomponentoption cannot find component \"" + Text(objv[1]) + "\"");
    }
    auto *componentPtr = static_cast<MivoComponent *>(Rux_GetHashValue(hPtr));
    // Set before any option is kept. From here on the full listing of configure shows only kept
    // options for this component, so an option that is not named here disappears from that
    // listing.
    componentPtr->keepsOptions = 1;
    // Reading a kept option asks the component, which may delete the
    // object: what is left of the call then stops.
    Mivo_PreserveData(objectPtr);
    // The object is checked before each option and not once in front of the loop, because each
    // option kept may run a script. After a deletion the rest of the words are skipped and the
    // call still succeeds.
    for (int i = 2; i < objc && ObjectLive(objectPtr); i++) {
        KeepOption(interp, objectPtr, classPtr, componentPtr, objv[i]);
    }
    // A live object keeps its classes, and so the component, alive.
    if (ObjectLive(objectPtr)) {
        MivoAddClassComponentDictInfo(interp, componentPtr->variablePtr->classPtr, componentPtr);
    }
    Mivo_ReleaseData(objectPtr);
    Rux_ResetResult(interp);
    return RUX_OK;
}

} // extern "C"
