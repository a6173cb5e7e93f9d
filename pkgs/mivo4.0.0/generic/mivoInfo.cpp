// mivoInfo.cpp - the introspection dictionaries of ::mivo::internal::dicts
// and the info subcommands.
//
// The writers are called wherever a class or a member is made or goes. They
// read a dictionary variable afresh each time and change only the keys they
// write, so what a script stored there stays, and a value a script shares is
// copied before it is changed.
#include "mivoInt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/* ----------------------------------------------- introspection dictionaries */

namespace {

constexpr const char kClassesDict[] = "::mivo::internal::dicts::classes";
constexpr const char kObjectsDict[] = "::mivo::internal::dicts::objects";
constexpr const char kOptionsDict[] = "::mivo::internal::dicts::classOptions";
constexpr const char kDelegatedOptionsDict[] = "::mivo::internal::dicts::classDelegatedOptions";
constexpr const char kComponentsDict[] = "::mivo::internal::dicts::classComponents";
constexpr const char kVariablesDict[] = "::mivo::internal::dicts::classVariables";
constexpr const char kFunctionsDict[] = "::mivo::internal::dicts::classFunctions";
constexpr const char kDelegatedFunctionsDict[] = "::mivo::internal::dicts::classDelegatedFunctions";

// The dictionaries a class's entries go from, besides classes, in the order
// they are emptied.
constexpr const char *kClassKeyedDicts[] = {
    kOptionsDict, kDelegatedOptionsDict, kVariablesDict, kComponentsDict, kFunctionsDict, kDelegatedFunctionsDict,
};

// Marks no other file reads: a member declared with its body, a variable
// behind a read-only option.
constexpr int kHaveBody = 0x100;
constexpr int kOptionReadOnlyVar = 0x2000;

int AddDictEntry(Rux_Interp *interp, Rux_Obj *dictPtr, const char *key, Rux_Obj *valuePtr) {
    if (valuePtr == nullptr) {
        return RUX_OK;
    }
    Rux_Obj *keyPtr = Rux_NewStringObj(key, -1);
    Rux_IncrRefCount(keyPtr);
    int result = Rux_DictObjPut(interp, dictPtr, keyPtr, valuePtr);
    Rux_DecrRefCount(keyPtr);
    return result;
}

// A value held for the length of a writer: reading or storing a dictionary
// variable can run a trace, and the records the value came from may change
// under it.
class Held {
public:
    explicit Held(Rux_Obj *valuePtr = nullptr) : value_(valuePtr) {
        if (value_ != nullptr) {
            Rux_IncrRefCount(value_);
        }
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    Held(Held &&other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    ~Held() {
        if (value_ != nullptr) {
            Rux_DecrRefCount(value_);
        }
    }
    Rux_Obj *get() const { return value_; }

private:
    Rux_Obj *value_;
};

// The word a set flag of a record stands for.
struct FlagWord {
    int flag;
    const char *word;
};

// The keys of one entry dictionary in the order they are written; a key
// whose value is absent is not written.
class Entry {
public:
    void Add(const char *key, Rux_Obj *valuePtr) {
        if (valuePtr != nullptr) {
            fields_.push_back({key, Held(valuePtr)});
        }
    }
    void AddText(const char *key, const char *text) { Add(key, Rux_NewStringObj(text, -1)); }
    void AddMark(const char *key, bool set) {
        if (set) {
            AddText(key, "1");
        }
    }
    // A list of words, written only when it has any, unless asked for when empty.
    void AddWords(const char *key, const std::vector<const char *> &words, bool evenEmpty = false) {
        if (words.empty() && !evenEmpty) {
            return;
        }
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        for (const char *word : words) {
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(word, -1));
        }
        Add(key, listPtr);
    }
    // The words of the set flags, in the order of the rows.
    template <size_t N> void AddFlagWords(const char *key, int flags, const FlagWord (&rows)[N]) {
        std::vector<const char *> words;
        for (const FlagWord &row : rows) {
            if (flags & row.flag) {
                words.push_back(row.word);
            }
        }
        AddWords(key, words);
    }
    // The keys of a value-keyed table, as a list.
    void AddTableKeys(const char *key, Rux_HashTable *tablePtr, bool evenEmpty = false) {
        if (tablePtr->numEntries == 0 && !evenEmpty) {
            return;
        }
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            Rux_ListObjAppendElement(nullptr, listPtr, reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(tablePtr, hPtr)));
        }
        Add(key, listPtr);
    }
    int WriteInto(Rux_Interp *interp, Rux_Obj *dictPtr) const {
        for (const Field &field : fields_) {
            if (AddDictEntry(interp, dictPtr, field.key, field.value.get()) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        return RUX_OK;
    }

private:
    struct Field {
        const char *key;
        Held value;
    };
    std::vector<Field> fields_;
};

// A value that a script's variable may share: put into a copy then, so that
// the script's own value never changes (and the dictionary calls, which
// refuse a shared value by ending the process, never see one).
Rux_Obj *Unshared(Rux_Obj *valuePtr) { return Rux_IsShared(valuePtr) ? Rux_DuplicateObj(valuePtr) : valuePtr; }

// Frees a copy that was not stored; the variable's own value stays.
void Drop(Rux_Obj *valuePtr) {
    Rux_IncrRefCount(valuePtr);
    Rux_DecrRefCount(valuePtr);
}

// The dictionary of a variable, ready to be changed; null with the message
// when the variable is missing.
Rux_Obj *DictToChange(Rux_Interp *interp, const char *varName) {
    Rux_Obj *valuePtr = Rux_GetVar2Ex(interp, varName, nullptr, 0);
    if (valuePtr == nullptr) {
        Rux_AppendResult(interp, "cannot get dict ", varName, nullptr);
        return nullptr;
    }
    return Unshared(valuePtr);
}

void StoreDict(Rux_Interp *interp, const char *varName, Rux_Obj *dictPtr) {
    Rux_IncrRefCount(dictPtr);
    Rux_SetVar2Ex(interp, varName, nullptr, dictPtr, 0);
    Rux_DecrRefCount(dictPtr);
}

enum class Renewal {
    kReuse,   // an existing entry keeps the keys not written now
    kReplace, // a new entry in the old one's place
    kMove,    // the old entry goes and the new one comes last
};

// The dictionary under a key of a dictionary being changed, itself ready to
// be changed and put back: putting it invalidates the outer string forms, so
// no text of the whole goes stale. Null with the core's message when a value
// on the way is no dictionary.
Rux_Obj *ChildToChange(Rux_Interp *interp, Rux_Obj *parentPtr, Rux_Obj *keyPtr, Renewal renewal) {
    Rux_Obj *childPtr = nullptr;
    if (Rux_DictObjGet(interp, parentPtr, keyPtr, &childPtr) != RUX_OK) {
        return nullptr;
    }
    if (childPtr != nullptr && renewal == Renewal::kReuse) {
        Rux_Obj *ignored = nullptr;
        if (Rux_DictObjGet(interp, childPtr, keyPtr, &ignored) != RUX_OK) {
            return nullptr;
        }
        childPtr = Unshared(childPtr);
    } else {
        if (childPtr != nullptr && renewal == Renewal::kMove) {
            Rux_DictObjRemove(interp, parentPtr, keyPtr);
        }
        childPtr = Rux_NewDictObj();
    }
    if (Rux_DictObjPut(interp, parentPtr, keyPtr, childPtr) != RUX_OK) {
        Drop(childPtr);
        return nullptr;
    }
    return childPtr;
}

// Writes an entry under outer key and inner key of a dictionary variable.
int WriteEntry(Rux_Interp *interp, const char *varName, Rux_Obj *outerKey, Rux_Obj *innerKey, const Entry &entry,
               Renewal renewal) {
    Held outer(outerKey);
    Held inner(innerKey);
    Rux_Obj *dictPtr = DictToChange(interp, varName);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *innerPtr = ChildToChange(interp, dictPtr, outerKey, Renewal::kReuse);
    Rux_Obj *entryPtr = innerPtr == nullptr ? nullptr : ChildToChange(interp, innerPtr, innerKey, renewal);
    if (entryPtr == nullptr || entry.WriteInto(interp, entryPtr) != RUX_OK) {
        Drop(dictPtr);
        return RUX_ERROR;
    }
    StoreDict(interp, varName, dictPtr);
    return RUX_OK;
}

enum class Absent {
    kStore, // the dictionary is stored back all the same
    kLeave, // nothing is stored
};

// Takes an inner key from under an outer key; nothing is stored when the
// outer key is absent. Sets *foundPtr to whether the outer key was there.
int RemoveEntry(Rux_Interp *interp, const char *varName, Rux_Obj *outerKey, Rux_Obj *innerKey, Absent absent,
                bool *foundPtr) {
    Held outer(outerKey);
    Held inner(innerKey);
    *foundPtr = false;
    Rux_Obj *dictPtr = DictToChange(interp, varName);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *innerPtr = nullptr;
    if (Rux_DictObjGet(interp, dictPtr, outerKey, &innerPtr) != RUX_OK) {
        Drop(dictPtr);
        return RUX_ERROR;
    }
    if (innerPtr == nullptr) {
        Drop(dictPtr);
        return RUX_OK;
    }
    *foundPtr = true;
    if (absent == Absent::kLeave) {
        Rux_Obj *entryPtr = nullptr;
        int result = Rux_DictObjGet(interp, innerPtr, innerKey, &entryPtr);
        if (result != RUX_OK || entryPtr == nullptr) {
            Drop(dictPtr);
            return result;
        }
    }
    innerPtr = Unshared(innerPtr);
    if (Rux_DictObjRemove(interp, innerPtr, innerKey) != RUX_OK) {
        Drop(innerPtr);
        Drop(dictPtr);
        return RUX_ERROR;
    }
    Rux_DictObjPut(interp, dictPtr, outerKey, innerPtr);
    StoreDict(interp, varName, dictPtr);
    return RUX_OK;
}

int DeleteClassDictInfo(Rux_Interp *interp, Rux_Obj *classNamePtr, const char *varName) {
    Held name(classNamePtr);
    Rux_Obj *dictPtr = DictToChange(interp, varName);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_DictObjRemove(interp, dictPtr, classNamePtr) != RUX_OK) {
        Drop(dictPtr);
        return RUX_ERROR;
    }
    StoreDict(interp, varName, dictPtr);
    return RUX_OK;
}

// The word of the class's kind, or null with the message.
Rux_Obj *ClassTypeWord(Rux_Interp *interp, MivoClass *classPtr, const char *writer) {
    Rux_HashTable *tablePtr = &classPtr->infoPtr->classTypes;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        if (classPtr->flags & static_cast<int>(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)))) {
            return reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(tablePtr, hPtr));
        }
    }
    Rux_AppendResult(interp, writer, " bad class ", "type for class \"", Rux_GetString(classPtr->fullNamePtr), "\"",
                     nullptr);
    return nullptr;
}

Rux_Obj *Text(const char *text) { return Rux_NewStringObj(text, -1); }

Rux_Obj *ClassKey(MivoClass *classPtr) { return classPtr->fullNamePtr; }

} // namespace

extern "C" {

int MivoAddClassesDictInfo(Rux_Interp *interp, MivoClass *classPtr) {
    Rux_Obj *typeWord = ClassTypeWord(interp, classPtr, "MivoAddClassesDictInfo");
    if (typeWord == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *heritagePtr = Rux_NewListObj(0, nullptr);
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *p = Mivo_AdvanceHierIter(&iter); p != nullptr; p = Mivo_AdvanceHierIter(&iter)) {
        Rux_ListObjAppendElement(nullptr, heritagePtr, p->fullNamePtr);
    }
    Mivo_DeleteHierIter(&iter);
    Entry entry;
    entry.Add("-name", classPtr->namePtr);
    entry.Add("-fullname", classPtr->fullNamePtr);
    entry.Add("-heritage", heritagePtr);
    entry.Add("-widget", classPtr->windowClassPtr);
    entry.Add("-hulltype", classPtr->hullTypePtr);
    entry.Add("-typeconstructor", classPtr->typeConstructor);
    return WriteEntry(interp, kClassesDict, typeWord, ClassKey(classPtr), entry, Renewal::kMove);
}

int MivoDeleteClassesDictInfo(Rux_Interp *interp, MivoClass *classPtr) {
    // The finish empties the table of kinds, and the classes it leaves go
    // later with their namespaces: the command that deletes one then gets no
    // message about a kind the extension no longer knows.
    if (classPtr->infoPtr->finished) {
        return RUX_OK;
    }
    Rux_Obj *typeWord = ClassTypeWord(interp, classPtr, "MivoDeleteClassesDictInfo");
    if (typeWord == nullptr) {
        return RUX_ERROR;
    }
    Held name(ClassKey(classPtr));
    bool found = false;
    if (RemoveEntry(interp, kClassesDict, typeWord, name.get(), Absent::kStore, &found) != RUX_OK) {
        return RUX_ERROR;
    }
    if (found) {
        for (const char *varName : kClassKeyedDicts) {
            DeleteClassDictInfo(interp, name.get(), varName);
        }
    }
    return RUX_OK;
}

int MivoAddObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr) {
    Rux_Obj *commandPtr = nullptr;
    if (objectPtr->accessCmd != nullptr) {
        commandPtr = Rux_NewObj();
        Rux_GetCommandFullName(interp, objectPtr->accessCmd, commandPtr);
    }
    Entry entry;
    entry.Add("-name", objectPtr->namePtr);
    entry.Add("-origname", objectPtr->namePtr);
    entry.Add("-class", objectPtr->classPtr->fullNamePtr);
    entry.Add("-hullwindow", objectPtr->hullWindowPtr);
    entry.Add("-varns", objectPtr->varsNsNamePtr);
    entry.Add("-command", commandPtr);
    return WriteEntry(interp, kObjectsDict, Text("instances"), objectPtr->namePtr, entry, Renewal::kReplace);
}

int MivoDeleteObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr) {
    bool found = false;
    return RemoveEntry(interp, kObjectsDict, Text("instances"), objectPtr->namePtr, Absent::kLeave, &found);
}

int MivoAddOptionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoOption *optionPtr) {
    Entry entry;
    entry.Add("-name", optionPtr->namePtr);
    entry.Add("-fullname", optionPtr->fullNamePtr);
    entry.Add("-resource", optionPtr->resourceNamePtr);
    entry.Add("-class", optionPtr->classNamePtr);
    entry.Add("-default", optionPtr->defaultValuePtr);
    entry.AddMark("-readonly", optionPtr->flags & MIVO_OPTION_READONLY);
    entry.Add("-cgetmethod", optionPtr->cgetMethodPtr);
    entry.Add("-cgetmethodvar", optionPtr->cgetMethodVarPtr);
    entry.Add("-configuremethod", optionPtr->configureMethodPtr);
    entry.Add("-configuremethodvar", optionPtr->configureMethodVarPtr);
    entry.Add("-validatemethod", optionPtr->validateMethodPtr);
    entry.Add("-validatemethodvar", optionPtr->validateMethodVarPtr);
    return WriteEntry(interp, kOptionsDict, ClassKey(classPtr), optionPtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddDelegatedOptionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoDelegatedOption *recordPtr) {
    Entry entry;
    entry.Add("-name", recordPtr->namePtr);
    entry.Add("-resource", recordPtr->resourceNamePtr);
    entry.Add("-class", recordPtr->classNamePtr);
    entry.Add("-component", recordPtr->componentPtr != nullptr ? recordPtr->componentPtr->namePtr : nullptr);
    entry.Add("-as", recordPtr->asPtr);
    entry.AddTableKeys("-except", &recordPtr->exceptions);
    return WriteEntry(interp, kDelegatedOptionsDict, ClassKey(classPtr), recordPtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassComponentDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoComponent *componentPtr) {
    Entry entry;
    entry.Add("-name", componentPtr->namePtr);
    entry.Add("-variable", componentPtr->variablePtr != nullptr ? componentPtr->variablePtr->fullNamePtr : nullptr);
    entry.AddMark("-inherit", componentPtr->flags & 0x1);
    entry.AddMark("-public", componentPtr->flags & 0x2);
    if (componentPtr->keepsOptions) {
        entry.AddTableKeys("-keptoptions", &componentPtr->keptOptions, true);
    }
    return WriteEntry(interp, kComponentsDict, ClassKey(classPtr), componentPtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassVariableDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoVariable *variablePtr) {
    static constexpr FlagWord kFlagWords[] = {
        {MIVO_THIS_VAR, "this"},         {MIVO_SELF_VAR, "self"},      {MIVO_SELFNS_VAR, "selfns"},
        {MIVO_WIN_VAR, "win"},           {MIVO_COMPONENT_VAR, "component"}, {MIVO_OPTIONS_VAR, "mivo_options"},
        {MIVO_HULL_VAR, "mivo_hull"},    {kOptionReadOnlyVar, "option_read_only"},
    };
    const int flags = variablePtr->flags;
    const char *type = (flags & MIVO_TYPE_VAR)        ? "typevariable"
                       : (flags & MIVO_TYPE_VARIABLE) ? "variable"
                       : (flags & MIVO_COMMON)        ? "common"
                                                      : "variable";
    MivoMemberCode *codePtr = variablePtr->codePtr;
    Entry entry;
    entry.Add("-name", variablePtr->namePtr);
    entry.Add("-fullname", variablePtr->fullNamePtr);
    entry.Add("-init", variablePtr->init);
    entry.Add("-arrayinit", variablePtr->arrayInitPtr);
    entry.AddText("-protection", Mivo_ProtectionStr(variablePtr->protection));
    entry.AddText("-type", type);
    entry.AddFlagWords("-flags", flags, kFlagWords);
    entry.Add("-code", codePtr != nullptr ? codePtr->bodyPtr : nullptr);
    return WriteEntry(interp, kVariablesDict, ClassKey(classPtr), variablePtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoMemberFunc *memberFuncPtr) {
    static constexpr FlagWord kFlagWords[] = {
        {MIVO_CONSTRUCTOR, "constructor"}, {MIVO_DESTRUCTOR, "destructor"}, {MIVO_ARG_SPEC, "have_args"},
        {kHaveBody, "have_body"},             {MIVO_CONINIT, "constructor_init"},
    };
    const int flags = memberFuncPtr->flags;
    const char *protection = memberFuncPtr->protection == MIVO_PRIVATE     ? "private"
                             : memberFuncPtr->protection == MIVO_PROTECTED ? "protected"
                             : memberFuncPtr->protection == MIVO_PUBLIC    ? "public"
                                                                           : "";
    const char *type = (flags & MIVO_TYPE_METHOD) ? "typemethod"
                       : (flags & MIVO_METHOD)    ? "method"
                       : (flags & MIVO_COMMON)    ? "common"
                                                  : "";
    Entry entry;
    entry.Add("-name", memberFuncPtr->namePtr);
    entry.Add("-fullname", memberFuncPtr->fullNamePtr);
    entry.AddText("-protection", protection);
    entry.AddText("-type", type);
    entry.AddFlagWords("-flags", flags, kFlagWords);
    if (MivoMemberCode *codePtr = memberFuncPtr->codePtr) {
        entry.Add("-body", codePtr->bodyPtr);
        entry.Add("-args", codePtr->argsPtr);
        entry.Add("-usage", codePtr->usagePtr);
        if (codePtr->flags & MIVO_BUILTIN) {
            entry.AddWords("-codeflags", {"builtin"});
        }
    }
    return WriteEntry(interp, kFunctionsDict, ClassKey(classPtr), memberFuncPtr->namePtr, entry, Renewal::kMove);
}

int MivoAddClassDelegatedFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoDelegatedFunction *recordPtr) {
    MivoComponent *componentPtr = recordPtr->componentPtr;
    Entry entry;
    entry.Add("-name", recordPtr->namePtr);
    entry.Add("-component", componentPtr != nullptr && componentPtr->variablePtr != nullptr
                                ? componentPtr->variablePtr->fullNamePtr
                                : nullptr);
    entry.Add("-as", recordPtr->asPtr);
    entry.Add("-using", recordPtr->usingPtr);
    entry.AddTableKeys("-except", &recordPtr->exceptions);
    return WriteEntry(interp, kDelegatedFunctionsDict, ClassKey(classPtr), recordPtr->namePtr, entry,
                      Renewal::kReuse);
}

} // extern "C"

/* -------------------------------------------------------- delegated info */

namespace {

// Every kind but the plain class delegates.
constexpr int kDelegatingKinds = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR | MIVO_ECLASS;

MivoClass *ClassOfNamespace(MivoObjectInfo *infoPtr, Rux_Namespace *nsPtr) {
    if (nsPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    return hPtr == nullptr ? nullptr : static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
}

MivoClass *ClassNamed(MivoObjectInfo *infoPtr, const char *fullName) {
    Held name(Rux_NewStringObj(fullName, -1));
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses, reinterpret_cast<const char *>(name.get()));
    return hPtr == nullptr ? nullptr : static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
}

Rux_Obj *ComponentName(MivoComponent *componentPtr) {
    return componentPtr == nullptr ? nullptr : componentPtr->namePtr;
}

// What one delegation, of an option or of a method, tells.
struct Delegation {
    Rux_Obj *namePtr = nullptr;
    Rux_Obj *asPtr = nullptr;
    Rux_Obj *componentPtr = nullptr;
    Rux_Obj *usingPtr = nullptr;
    Rux_Obj *classNamePtr = nullptr;
    Rux_Obj *resourceNamePtr = nullptr;
    Rux_HashTable *exceptions = nullptr;
};

Delegation OfOption(MivoDelegatedOption *recordPtr) {
    Delegation d;
    d.namePtr = recordPtr->namePtr;
    d.asPtr = recordPtr->asPtr;
    d.componentPtr = ComponentName(recordPtr->componentPtr);
    d.classNamePtr = recordPtr->classNamePtr;
    d.resourceNamePtr = recordPtr->resourceNamePtr;
    d.exceptions = &recordPtr->exceptions;
    return d;
}

Delegation OfFunction(MivoDelegatedFunction *recordPtr) {
    Delegation d;
    d.namePtr = recordPtr->namePtr;
    d.asPtr = recordPtr->asPtr;
    d.componentPtr = ComponentName(recordPtr->componentPtr);
    d.usingPtr = recordPtr->usingPtr;
    d.exceptions = &recordPtr->exceptions;
    return d;
}

enum class Field { kAs, kClass, kComponent, kExceptions, kName, kResource, kUsing };

Rux_Obj *FieldValue(const Delegation &d, Field field) {
    auto orEmpty = [](Rux_Obj *valuePtr) { return valuePtr != nullptr ? valuePtr : Rux_NewObj(); };
    switch (field) {
    case Field::kAs:
        return orEmpty(d.asPtr);
    case Field::kClass:
        return orEmpty(d.classNamePtr);
    case Field::kComponent:
        return orEmpty(d.componentPtr);
    case Field::kName:
        return orEmpty(d.namePtr);
    case Field::kResource:
        return orEmpty(d.resourceNamePtr);
    case Field::kUsing:
        return orEmpty(d.usingPtr);
    case Field::kExceptions:
        break;
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(d.exceptions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        Rux_ListObjAppendElement(nullptr, listPtr, reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(d.exceptions, hPtr)));
    }
    return listPtr;
}

// A detail subcommand: its hint, its switch words in index order with the
// field of each, and the fields shown when no switch is given.
struct Detail {
    const char *sub;
    const char *middle;
    const char *const *words;
    const Field *fields;
    const Field *defaults;
    int count;
};

constexpr const char *kOptionSwitches[] = {"-as", "-class", "-component", "-exceptions", "-name", "-resource", nullptr};
constexpr Field kOptionFields[] = {Field::kAs, Field::kClass, Field::kComponent,
                                   Field::kExceptions, Field::kName, Field::kResource};
constexpr Field kOptionDefaults[] = {Field::kName, Field::kResource, Field::kClass,
                                     Field::kComponent, Field::kAs, Field::kExceptions};
constexpr const char *kMethodSwitches[] = {"-as", "-component", "-exceptions", "-name", "-using", nullptr};
constexpr Field kMethodFields[] = {Field::kAs, Field::kComponent, Field::kExceptions, Field::kName, Field::kUsing};
constexpr Field kMethodDefaults[] = {Field::kName, Field::kComponent, Field::kAs, Field::kUsing, Field::kExceptions};

constexpr Detail kOptionDetail = {"option", "\n  namespace eval className { info delegated option", kOptionSwitches, kOptionFields,
                                  kOptionDefaults, 6};
constexpr Detail kMethodDetail = {"method", "\n  namespace eval className { info delegated method", kMethodSwitches, kMethodFields,
                                  kMethodDefaults, 5};
constexpr Detail kTypeMethodDetail = {"typemethod", "\n  namespace eval className { info delegated type method", kMethodSwitches,
                                      kMethodFields, kMethodDefaults, 5};

int StrictContext(Rux_Interp *interp, const Detail &detail, Rux_Obj *const objv[], MivoClass **classPtrPtr,
                  MivoObject **objectPtrPtr) {
    if (Mivo_GetContext(interp, classPtrPtr, objectPtrPtr) != RUX_OK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "\nget info like this instead: ", detail.middle, Rux_GetString(objv[0]), "... }",
                         nullptr);
        return RUX_ERROR;
    }
    if (*objectPtrPtr != nullptr) {
        *classPtrPtr = (*objectPtrPtr)->classPtr;
    }
    return RUX_OK;
}

int NoClassFor(Rux_Interp *interp, Rux_Namespace *nsPtr) {
    Rux_AppendResult(interp, "cannot find class name for namespace \"", nsPtr->fullName, "\"", nullptr);
    return RUX_ERROR;
}

// The switch words after the name, each as the field it names; the fields
// shown by default when there are none.
int ReadSwitches(Rux_Interp *interp, const Detail &detail, int objc, Rux_Obj *const objv[],
                 std::vector<Field> *fieldsPtr) {
    if (objc > detail.count) {
        std::string usage = std::string("wrong # args: should be \"info delegated ") + detail.sub + " name";
        for (int i = 0; i < detail.count; i++) {
            usage += " ?";
            usage += detail.words[i];
            usage += "?";
        }
        Rux_AppendResult(interp, usage.c_str(), "\"", nullptr);
        return RUX_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        int index = 0;
        if (Rux_GetIndexFromObj(interp, objv[i], detail.words, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        fieldsPtr->push_back(detail.fields[index]);
    }
    if (fieldsPtr->empty()) {
        fieldsPtr->assign(detail.defaults, detail.defaults + detail.count);
    }
    return RUX_OK;
}

int Describe(Rux_Interp *interp, const Detail &detail, const Delegation &d, int objc, Rux_Obj *const objv[]) {
    std::vector<Field> fields;
    if (ReadSwitches(interp, detail, objc, objv, &fields) != RUX_OK) {
        return RUX_ERROR;
    }
    if (fields.size() == 1) {
        Rux_SetObjResult(interp, FieldValue(d, fields[0]));
        return RUX_OK;
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    for (Field field : fields) {
        Rux_ListObjAppendElement(nullptr, listPtr, FieldValue(d, field));
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// The names of the delegations over the hierarchy from a class that the
// filter takes.
template <typename Record, typename Filter>
Rux_Obj *HierarchyNames(MivoClass *classPtr, Rux_HashTable MivoClass::*table, Filter takes) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *p = Mivo_AdvanceHierIter(&iter); p != nullptr; p = Mivo_AdvanceHierIter(&iter)) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&(p->*table), &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *recordPtr = static_cast<Record *>(Rux_GetHashValue(hPtr));
            if (takes(recordPtr)) {
                Rux_ListObjAppendElement(nullptr, listPtr, recordPtr->namePtr);
            }
        }
    }
    Mivo_DeleteHierIter(&iter);
    return listPtr;
}

enum class ListKind { kOptions, kMethods, kTypeMethods };

int ListDelegations(Rux_Interp *interp, int objc, Rux_Obj *const objv[], ListKind kind) {
    if (objc > 2) {
        const char *usage = kind == ListKind::kOptions ? "options ?pattern?"
                            : kind == ListKind::kMethods ? "methods ?pattern?"
                                                         : "typemethods ?pattern?";
        Rux_AppendResult(interp, "wrong # args should be: info delegated ", usage, nullptr);
        return RUX_ERROR;
    }
    const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr != nullptr) {
        classPtr = objectPtr->classPtr;
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    if (classPtr->flags & kDelegatingKinds) {
        Rux_HashTable *tablePtr = kind == ListKind::kOptions ? &classPtr->delegatedOptions : &classPtr->delegatedFunctions;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            Delegation d;
            if (kind == ListKind::kOptions) {
                d = OfOption(static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr)));
            } else {
                auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
                if (((recordPtr->flags & MIVO_TYPE_METHOD) != 0) != (kind == ListKind::kTypeMethods)) {
                    continue;
                }
                d = OfFunction(recordPtr);
            }
            if (pattern != nullptr && !Rux_StringMatch(Rux_GetString(d.namePtr), pattern)) {
                continue;
            }
            Rux_Obj *pair[] = {d.namePtr, FieldValue(d, Field::kComponent)};
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewListObj(2, pair));
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int DelegatedMethodDetail(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                          bool typeMethod) {
    const Detail &detail = typeMethod ? kTypeMethodDetail : kMethodDetail;
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (StrictContext(interp, detail, objv, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    if (objectPtr == nullptr) {
        classPtr = ClassOfNamespace(infoPtr, Mivo_GetUplevelNamespace(interp, 1));
        if (classPtr == nullptr) {
            classPtr = ClassNamed(infoPtr, currentPtr->fullName);
        }
        if (classPtr == nullptr) {
            return NoClassFor(interp, currentPtr);
        }
    }
    const int mark = typeMethod ? MIVO_TYPE_METHOD : MIVO_METHOD;
    if (objc < 2) {
        Rux_SetObjResult(interp, HierarchyNames<MivoDelegatedFunction>(
                                     classPtr, &MivoClass::delegatedFunctions,
                                     [mark](MivoDelegatedFunction *recordPtr) { return (recordPtr->flags & mark) != 0; }));
        return RUX_OK;
    }
    Rux_HashTable *tablePtr = objectPtr != nullptr ? &objectPtr->delegatedFunctions : &classPtr->delegatedFunctions;
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, reinterpret_cast<const char *>(objv[1]));
    auto *recordPtr = hPtr == nullptr ? nullptr : static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
    if (recordPtr == nullptr || !(recordPtr->flags & mark)) {
        // Without an object the table searched is the class's, and so is the
        // name the message gives.
        Rux_AppendResult(interp, "\"", Rux_GetString(objv[1]),
                         typeMethod ? "\" isn't a delegated typemethod in " : "\" isn't a delegated method in ",
                         objectPtr != nullptr ? "object \"" : "class \"",
                         Rux_GetString(objectPtr != nullptr ? objectPtr->namePtr : classPtr->fullNamePtr), "\"",
                         nullptr);
        return RUX_ERROR;
    }
    return Describe(interp, detail, OfFunction(recordPtr), objc - 2, objv + 2);
}

} // namespace

extern "C" {

const MivoInfoDelegatedCmd infoCmdsDelegated2[] = {
    {"::mivo::builtin::Info::delegated::methods", "?pattern?", Mivo_BiInfoDelegatedMethodsCmd, 0x1e},
    {"::mivo::builtin::Info::delegated::typemethods", "?pattern?", Mivo_BiInfoDelegatedTypeMethodsCmd, 0x1e},
    {"::mivo::builtin::Info::delegated::options", "?pattern?", Mivo_BiInfoDelegatedOptionsCmd, 0x1e},
    {"::mivo::builtin::Info::delegated::method", "methodName", Mivo_BiInfoDelegatedMethodCmd, 0x10},
    {"::mivo::builtin::Info::delegated::typemethod", "methodName", Mivo_BiInfoDelegatedTypeMethodCmd, 0x10},
    {"::mivo::builtin::Info::delegated::option", "methodName", Mivo_BiInfoDelegatedOptionCmd, 0x10},
    {"::mivo::builtin::Info::delegated::unknown", "", Mivo_BiInfoDelegatedUnknownCmd, 0x1e},
    {"::mivo::builtin::Info::delegated::@error", "", Mivo_ErrorDelegatedInfoCmd, 0},
    {nullptr, nullptr, nullptr, 0},
};

void MivoGetInfoDelegatedUsage(Rux_Interp *interp, Rux_Obj *objPtr, MivoObjectInfo *infoPtr) {
    MivoClass *classPtr = ClassOfNamespace(infoPtr, Rux_GetCurrentNamespace(interp));
    if (classPtr == nullptr) {
        return;
    }
    const char *separator = "  ";
    bool trailer = false;
    for (const MivoInfoDelegatedCmd *rowPtr = infoCmdsDelegated2; rowPtr->name != nullptr; rowPtr++) {
        const char *shortName = std::strrchr(rowPtr->name, ':') + 1;
        if (std::strcmp(shortName, "unknown") == 0) {
            continue;
        }
        if (std::strcmp(shortName, "@error") == 0) {
            trailer = true;
            continue;
        }
        if (!(classPtr->flags & rowPtr->flags)) {
            continue;
        }
        Rux_AppendStringsToObj(objPtr, separator, "info ", shortName, nullptr);
        if (*rowPtr->usage != '\0') {
            Rux_AppendStringsToObj(objPtr, " ", rowPtr->usage, nullptr);
        }
        separator = "\n  ";
    }
    if (trailer) {
        Rux_AppendToObj(objPtr, "\n...and others described on the man page", -1);
    }
}

int Mivo_BiInfoDelegatedUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_Obj *messagePtr = Rux_NewStringObj("wrong # args: should be one of...\n", -1);
    MivoGetInfoDelegatedUsage(interp, messagePtr, static_cast<MivoObjectInfo *>(clientData));
    Rux_SetObjResult(interp, messagePtr);
    return RUX_ERROR;
}

int Mivo_ErrorDelegatedInfoCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Mivo_BiInfoDelegatedUnknownCmd(clientData, interp, objc, objv);
}

int Mivo_BiInfoDelegatedOptionsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ListDelegations(interp, objc, objv, ListKind::kOptions);
}

int Mivo_BiInfoDelegatedMethodsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ListDelegations(interp, objc, objv, ListKind::kMethods);
}

int Mivo_BiInfoDelegatedTypeMethodsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ListDelegations(interp, objc, objv, ListKind::kTypeMethods);
}

int Mivo_BiInfoDelegatedOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (StrictContext(interp, kOptionDetail, objv, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Namespace *uplevelPtr = Mivo_GetUplevelNamespace(interp, 1);
    classPtr = ClassOfNamespace(infoPtr, uplevelPtr);
    if (classPtr == nullptr) {
        return NoClassFor(interp, uplevelPtr != nullptr ? uplevelPtr : Rux_GetCurrentNamespace(interp));
    }
    if (objc < 2) {
        Rux_SetObjResult(interp, HierarchyNames<MivoDelegatedOption>(classPtr, &MivoClass::delegatedOptions,
                                                                     [](MivoDelegatedOption *) { return true; }));
        return RUX_OK;
    }
    // The table searched is the object's own: without an object there is
    // none.
    if (objectPtr == nullptr) {
        Rux_AppendResult(interp, "cannot access object-specific info without an object context", nullptr);
        return RUX_ERROR;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "\"", Rux_GetString(objv[1]), "\" isn't an option in object \"",
                         Rux_GetString(objectPtr->namePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    return Describe(interp, kOptionDetail, OfOption(static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr))),
                    objc - 2, objv + 2);
}

int Mivo_BiInfoDelegatedMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return DelegatedMethodDetail(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, false);
}

int Mivo_BiInfoDelegatedTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                      Rux_Obj *const objv[]) {
    return DelegatedMethodDetail(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, true);
}

} // extern "C"
