// mivoInfo.cpp - the introspection dictionaries of ::mivo::internal::dicts.
//
// The writers are called wherever a class or a member is made or goes; the
// dictionaries' contents come with the info commands that read them.
#include "mivoInt.h"

#include <cstdint>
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

// Takes an inner key from under an outer key; nothing is stored when the
// outer key is absent. Sets *foundPtr to whether it was there.
int RemoveEntry(Rux_Interp *interp, const char *varName, Rux_Obj *outerKey, Rux_Obj *innerKey, bool *foundPtr) {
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
    Rux_Obj *typeWord = ClassTypeWord(interp, classPtr, "MivoDeleteClassesDictInfo");
    if (typeWord == nullptr) {
        return RUX_ERROR;
    }
    Held name(ClassKey(classPtr));
    bool found = false;
    if (RemoveEntry(interp, kClassesDict, typeWord, name.get(), &found) != RUX_OK) {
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
    return RemoveEntry(interp, kObjectsDict, Text("instances"), objectPtr->namePtr, &found);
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
    struct FlagWord {
        int flag;
        const char *word;
    };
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
    std::vector<const char *> words;
    for (const FlagWord &row : kFlagWords) {
        if (flags & row.flag) {
            words.push_back(row.word);
        }
    }
    MivoMemberCode *codePtr = variablePtr->codePtr;
    Entry entry;
    entry.Add("-name", variablePtr->namePtr);
    entry.Add("-fullname", variablePtr->fullNamePtr);
    entry.Add("-init", variablePtr->init);
    entry.Add("-arrayinit", variablePtr->arrayInitPtr);
    entry.AddText("-protection", Mivo_ProtectionStr(variablePtr->protection));
    entry.AddText("-type", type);
    entry.AddWords("-flags", words);
    entry.Add("-code", codePtr != nullptr ? codePtr->bodyPtr : nullptr);
    return WriteEntry(interp, kVariablesDict, ClassKey(classPtr), variablePtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoMemberFunc *memberFuncPtr) {
    struct FlagWord {
        int flag;
        const char *word;
    };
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
    std::vector<const char *> words;
    for (const FlagWord &row : kFlagWords) {
        if (flags & row.flag) {
            words.push_back(row.word);
        }
    }
    Entry entry;
    entry.Add("-name", memberFuncPtr->namePtr);
    entry.Add("-fullname", memberFuncPtr->fullNamePtr);
    entry.AddText("-protection", protection);
    entry.AddText("-type", type);
    entry.AddWords("-flags", words);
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
